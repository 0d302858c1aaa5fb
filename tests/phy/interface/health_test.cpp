// Health check of a die, in both builds' programs: the walk over a healthy simulated die (per build, its firmware
// version stamped), each check's failure, the walk's edges (no sections, empty and wide channel ranges, a widened
// column, texts cut to their widths) and its cost; the older build's firmware minimum, loop wait, hitless-mux
// column, liveness and temperature.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "fec_bringup.h"
#include "vega_test.h"

namespace {

constexpr uint32_t fw_build = vreg::fw_build, fw_major_minor = vreg::fw_major_minor, fw_mode = vreg::fw_mode;
constexpr uint32_t fw_status = vreg::fw_status, mcu_control = vreg::mcu_control, hmux_source = vreg::egress_source;

class Health : public vegatest::VegaTest {
 protected:
  // One duplex interface on channel 0 with RS544 on both receive sides, lanes up; the firmware publishes an API
  // version (the simulated one does not by itself): 2.16.68, or in the older build the older firmware's version
  // 0.27.878 with API 0.27.830.
  void healthy() {
    ASSERT_EQ(vegatest::bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544), 0);
    if (vegatest::older) set_version(0x001b, 878);
    hostos_retimer_poke(0, vreg::api_major_minor, vegatest::per_build(0x0210, 0x001b));
    hostos_retimer_poke(0, vreg::api_build, vegatest::per_build(0x0044, 830));
  }
  static void set_version(uint16_t major_minor, uint16_t build) {
    hostos_retimer_poke(0, fw_major_minor, major_minor);
    hostos_retimer_poke(0, fw_build, build);
  }
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000u; }
  static uint32_t at(uint32_t channel, uint32_t addr) { return vega_reg_channel_addr(0, channel, addr); }
  std::string walk(uint32_t first, uint32_t last, uint16_t sections, int *rc) {
    capture_stream();
    *rc = vega_diags_check_status(0, first, last, sections, true);
    return stream_text();
  }
};

const char banner[] =
    "================================================================================\n"
    "Vega Diagnostic Check (die=0)\n"
    "--------------------------------------------------------------------------------\n"
    "  channel.start = 0\n  channel.end   = 7\n  sections      = ff\n"
    "================================================================================\n\n";
const char note[] = "\n  -- Possible Errors Detected in this Section! --\n";

TEST_F(Health, HealthyDie) {
  healthy();
  const std::string idle_rows = "  1|  .|  .|  .|  .|\n  2|  .|  .|  .|  .|\n  3|  .|  .|  .|  .|\n"
                                "  4|  .|  .|  .|  .|\n  5|  .|  .|  .|  .|\n  6|  .|  .|  .|  .|\n"
                                "  7|  .|  .|  .|  .|\n";
  const std::string g = "---+-------+-------+----------+-------+----------+--------+-----+-----+----+\n";
  const std::string s = "---+---+---+---+---+\n";
  const std::string rx = "---+----------+---+--------+-------+-------+-------+\n";
  const std::string eg = "---+------+------+------+------+-------+---------+----------+--------+---------+----------+\n";
  const std::string tx = "---+---+--------+-------+--------+-------+\n";
  const std::string in = "---+------+------+------+------+-------+---------+----------+---------+----------+\n";
  const std::string want =
      std::string(banner) + "Global Status\n" + g +
      "Ch#|Reg Acc|FW Mode|    FW Ver|FW Excp|   API Ver|Loop Cnt|Stall| MBOX|SELF|\n" + g +
      vegatest::per_build("  0|   good|   acc0| 1.63.2086|     No|   2.16.68|    Good|   No|    0|   0|\n",
                          "  0|   good|   acc0|  0.27.878|     No|  0.27.830|    Good|   No|    0|   0|\n") +
      g + "\n" +
      "Channels in Service\n" + s + "Ch#|HRX|LTX|LRX|HTX|\n" + s + "  0|  Y|  Y|  Y|  Y|\n" + idle_rows + s + "\n" +
      "HRX PMD Receive Status\n" + rx + "Ch#|   OP.MODE|ENC|PLL Lock|Sig Det|DSP Rdy|FW Lock|\n" + rx +
      "  0| Dplx Rtmr|PAM|     Yes|    Yes|    Yes|   8900|\n" + rx + "\n" +
      "Egress FEC/PCS Status (Host RX to Line TX)\n" + eg +
      "Ch#|FSM.RX|FSM.TX|FEC.RX|FEC.TX|Aligned|Ln Dn Int|Ln Up Ints|HMUX Pos|Tail Errs|Stats Errs|\n" + eg +
      "  0|     a|     7| RS544|Bypass|    Yes|       No|       Yes|  Master|       No|      None|\n" + eg + "\n" +
      "LTX PMD Transmit Status\n" + tx + "Ch#|ENC|PLL Lock|FW Lock|TXD.Alrm|Squelch|\n" + tx +
      "  0|PAM|     Yes|   8a00|       0|      0|\n" + tx + "\n" +
      "LRX PMD Receive Status\n" + rx + "Ch#|   OP.MODE|ENC|PLL Lock|Sig Det|DSP Rdy|FW Lock|\n" + rx +
      "  0| Dplx Rtmr|PAM|     Yes|    Yes|    Yes|   8900|\n" + rx + "\n" +
      "Ingress FEC/PCS Status (Line RX to Host TX)\n" + in +
      "Ch#|FSM.RX|FSM.TX|FEC.RX|FEC.TX|Aligned|Ln Dn Int|Ln Up Ints|Tail Errs|Stats Errs|\n" + in +
      "  0|     a|     7| RS544|Bypass|    Yes|       No|       Yes|       No|      None|\n" + in + "\n" +
      "HTX PMD Transmit Status\n" + tx + "Ch#|ENC|PLL Lock|FW Lock|TXD.Alrm|Squelch|\n" + tx +
      "  0|PAM|     Yes|   8a00|       0|      0|\n" + tx + "\n";
  int rc = 1;
  EXPECT_EQ(walk(0, 7, 0xff, &rc), want);
  EXPECT_EQ(rc, 0);
  // The register-access check leaves the scratch register holding its last pattern.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::iram_crc_lo), 0x7fff);
  // With the print flag clear: the same result and nothing printed.
  capture_stream();
  EXPECT_EQ(vega_diags_check_status(0, 0, 7, 0xff, false), 0);
  EXPECT_EQ(stream_text(), "");
}

// Each row injects one failure into a healthy die: the section shows the cell and the note, the call fails, and
// with the print flag clear it fails alike without a word. A row holds in both builds or names its build.
TEST_F(Health, EachFailure) {
  enum class Rows { both, current, older };
  struct Case {
    Rows build;
    const char *what;
    uint16_t sections;
    std::function<void()> inject;
    const char *cell;  // as printed, with its column's padding
  };
  const Case cases[] = {
      {Rows::both, "register access", 0x01, [] { hostos_retimer_stick(0, vreg::iram_crc_lo, 0); }, "|failed!|"},
      {Rows::both, "mode", 0x01, [] { hostos_retimer_stick(0, 0x1ee061, 0xbcdd); }, "|  bcdd!|"},
      {Rows::current, "old firmware, revision B", 0x01,
       [] {
         hostos_retimer_poke(0, vreg::fw_major_minor, 0x013f);
         hostos_retimer_poke(0, vreg::fw_build, 2085);
       },
       "|1.63.2085!|"},
      {Rows::both, "old firmware, revision A", 0x01,
       [] {
         hostos_retimer_poke(0, vreg::chip_id_hi, 0x7640);
         hostos_retimer_poke(0, vreg::fw_major_minor, 0x0013);
         hostos_retimer_poke(0, vreg::fw_build, 712);
       },
       "| 0.19.712!|"},
      {Rows::current, "firmware version cut to its width", 0x01,
       [] {
         hostos_retimer_poke(0, vreg::fw_major_minor, 0x013e);
         hostos_retimer_poke(0, vreg::fw_build, 12345);
       },
       "|1.62.12345|"},
      {Rows::both, "exception", 0x01,
       [] {
         hostos_retimer_stick(0, vreg::fw_status, static_cast<uint16_t>(hostos_retimer_peek(0, vreg::fw_status) | 2));
       },
       "|   Yes!|"},
      {Rows::current, "API version 0", 0x01,
       [] {
         hostos_retimer_poke(0, vreg::api_major_minor, 0);
         hostos_retimer_poke(0, vreg::api_build, 0);
       },
       "|    0.0.0!|"},
      {Rows::both, "stuck loop counter", 0x01, [] { hostos_retimer_stick(0, 0x1ee064, 5); }, "|  Stuck!|"},
      {Rows::both, "stall", 0x01, [] { hostos_retimer_stick(0, 0x1ee001, 1); }, "| Yes!|"},
      {Rows::both, "mailbox level", 0x01, [] { hostos_retimer_stick(0, 0x1ee00b, 0x300); }, "| 300!|"},
      {Rows::current, "op mode 15", 0x10, [] { hostos_retimer_stick(0, 0x1ee06a, 0x893c); }, "|      Idle|"},
      {Rows::both, "PLL", 0x10, [] { hostos_retimer_stick(0, at(0, 0x1e410d), 3); }, "|     No!|"},
      {Rows::current, "signal detect", 0x04, [] { hostos_retimer_stick(0, at(8, 0x1e422e), 0); }, "|    No!|"},
      {Rows::current, "DSP", 0x10, [] { hostos_retimer_stick(0, at(0, 0x1e4206), 0); }, "|    No!|"},
      {Rows::current, "TXD alarm", 0x20, [] { hostos_retimer_poke(0, at(0, 0x1e292d), 0x0100); }, "|    100!|"},
      {Rows::current, "FW lock register", 0x08, [] { hostos_retimer_stick(0, at(0, 0x1e112b), 0x8000); }, "|  8000!|"},
      {Rows::both, "FSM states", 0x80, [] { hostos_retimer_poke(0, 0x1ee07a, 0x0031); }, "|    3!|    1!|"},
      {Rows::current, "alignment with FEC on", 0x80, [] { hostos_retimer_stick(0, at(0, 0x1e8825), 0); }, "|    No!|"},
      {Rows::current, "lane-down interrupt", 0x40, [] { hostos_retimer_poke(0, 0x1ed805, 0x0100); }, "|     Yes!|"},
      {Rows::current, "lane-up interrupt", 0x80, [] { hostos_retimer_stick(0, 0x1e8807, 0); }, "|       No!|"},
      {Rows::current, "tail errors", 0x80,
       [] {
         hostos_retimer_fec_burst(0, VEGA_INTF_LRX, 0, 12000, 0.1);
         vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX);
         hostos_clock_advance_ms(10);
       },
       "|     Yes!|+UncorErr!|"},
      {Rows::current, "statistics: not aligned", 0x80, [] { hostos_retimer_stick(0, at(0, 0x1e8825), 0); },
       "|+NotAlign!|"},
      {Rows::current, "statistics: idle errors", 0x80,
       [] {
         hostos_retimer_poke(0, at(0, vreg::fec_control), 0x1080);
         hostos_retimer_fec_counts(0, HOSTOS_RETIMER_FEC_INGRESS, 0, 3, 0, 0, nullptr);
       },
       "| +IdleErr!|"},
      {Rows::older, "firmware 0.27.877 on revision B", 0x01, [] { set_version(0x001b, 877); }, "| 0.27.877!|"},
      {Rows::older, "both version words 0", 0x01, [] { set_version(0, 0); }, "|    0.0.0!|"},
      {Rows::older, "HRX firmware lock word: value in width - 1, then !", 0x04,
       [] { hostos_retimer_stick(0, vreg::hrx_word, 0x8000); }, "|  8000!|"},
      {Rows::older, "LTX firmware lock word", 0x08, [] { hostos_retimer_stick(0, at(0, 0x1e112b), 0x0a00); },
       "|   a00!|"},
      {Rows::older, "HTX squelch", 0x20, [] { hostos_retimer_stick(0, at(0, 0x1e2917), 0x0001); }, "|     1!|"},
  };
  const Rows skipped = vegatest::older ? Rows::current : Rows::older;
  for (const Case &c : cases) {
    if (c.build == skipped) continue;
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    healthy();
    c.inject();
    int rc = 0;
    const std::string text = walk(0, 7, c.sections, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(text.find(c.cell), std::string::npos) << text;
    EXPECT_NE(text.find(note), std::string::npos) << text;
    if (c.build == Rows::current) continue;  // some of these failures are read away by the walk (tail errors)
    capture_stream();
    EXPECT_EQ(vega_diags_check_status(0, 0, 7, c.sections, false), -1);
    EXPECT_EQ(stream_text(), "");
  }
}

VEGA_CURRENT_TEST_F(Health, WalkEdges) {
  healthy();
  int rc = 1;
  // No sections: the banner only.
  EXPECT_EQ(walk(0, 7, 0, &rc), std::string(banner).replace(std::string(banner).find("= ff"), 4, "= 0"));
  EXPECT_EQ(rc, 0);
  // Last below first: heads and closing lines, no rows, no note, even on a failing die.
  hostos_retimer_stick(0, vreg::fw_mode, 0xbcdd);
  std::string text = walk(5, 2, 0x03, &rc);
  const std::string g = "---+-------+-------+----------+-------+----------+--------+-----+-----+----+\n";
  EXPECT_NE(text.find("Global Status\n" + g + "Ch#|Reg Acc|FW Mode|    FW Ver|FW Excp|   API Ver|Loop Cnt|Stall| MBOX|"
                      "SELF|\n" + g + g + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(note), std::string::npos);
  EXPECT_EQ(rc, 0);
  // "Global Status" has no row for a first channel of 8 to 31; channels past 31 are in no mask, and a last
  // channel of 0xFFFFFFFF ends.
  text = walk(8, 0xFFFFFFFFu, 0x01, &rc);
  EXPECT_EQ(text.find("\n  8|"), std::string::npos);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vega_diags_check_status(0, 30, 40, 0x02, false), 0);
  EXPECT_EQ(vega_diags_check_status(0, 0, 0xFFFFFFFFu, 0x02, false), 0);
  hostos_retimer_unstick(0, vreg::fw_mode);
  // A side with nothing in service: head, no rows.
  hostos_retimer_poke(0, vreg::in_service_ltx, 0);
  text = walk(0, 7, 0x08, &rc);
  EXPECT_EQ(text.find("  0|PAM"), std::string::npos);

  // A column widened to 40 in the writable table: the check still gets at most 31 characters, the column keeps 40.
  vega_diag_field_t &f = g_vega_diag_fields[0].fields[0];
  const uint32_t saved = f.width;
  f.width = 40;
  text = walk(0, 0, 0x01, &rc);
  f.width = saved;
  EXPECT_NE(text.find("  0|" + std::string(36, ' ') + "good|"), std::string::npos) << text;
  EXPECT_EQ(rc, 0);
}

VEGA_CURRENT_TEST_F(Health, Table) {
  struct Sec {
    const char *title;
    uint32_t bit, intf, count, fields;
  };
  const Sec secs[8] = {{"Global Status", 0x01, 0xFFFF, 1, 9},
                       {"Channels in Service", 0x02, 0xFFFF, 8, 4},
                       {"HRX PMD Receive Status", 0x04, 4, 8, 6},
                       {"Egress FEC/PCS Status (Host RX to Line TX)", 0x40, 4, 8, 10},
                       {"LTX PMD Transmit Status", 0x08, 2, 8, 5},
                       {"LRX PMD Receive Status", 0x10, 1, 8, 6},
                       {"Ingress FEC/PCS Status (Line RX to Host TX)", 0x80, 1, 8, 9},
                       {"HTX PMD Transmit Status", 0x20, 8, 8, 5}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(g_vega_diag_fields[i].title, secs[i].title);
    EXPECT_EQ(g_vega_diag_fields[i].section_bit, secs[i].bit);
    EXPECT_EQ(g_vega_diag_fields[i].intf, secs[i].intf);
    EXPECT_EQ(g_vega_diag_fields[i].channel_count, secs[i].count);
    EXPECT_EQ(g_vega_diag_fields[i].field_count, secs[i].fields);
  }
  // The register columns with their masks and expected values.
  struct Reg {
    int section, field;
    uint32_t addr;
    uint16_t mask, expect;
    const char *hint;
  };
  const Reg regs[] = {{0, 8, 0x1ee04d, 0, 0, "s"},
                      {2, 5, 0x1ee072, 0x8F00, 0x8900, "x"},
                      {4, 2, 0x1e112b, 0x8F00, 0x8A00, "x"},
                      {4, 4, 0x1e1117, 0x0001, 0, "x"},
                      {5, 5, 0x1ee06a, 0x8F00, 0x8900, "x"},
                      {7, 2, 0x1e292b, 0x8F00, 0x8A00, "x"},
                      {7, 4, vreg::htx_squelch, 0x0001, 0, "x"}};
  for (const Reg &r : regs) {
    const vega_diag_field_t &f = g_vega_diag_fields[r.section].fields[r.field];
    EXPECT_EQ(f.reg_addr, r.addr);
    EXPECT_EQ(f.reg_mask, r.mask);
    EXPECT_EQ(f.reg_expect, r.expect);
    EXPECT_STREQ(f.format, r.hint);
    EXPECT_EQ(f.check, nullptr);
  }
  EXPECT_EQ(g_vega_diag_fields[3].fields[7].check, &vega_diag_chk_fec_hmux_status);
  EXPECT_EQ(g_vega_diag_fields[6].fields[7].check, &vega_diag_chk_fec_tail_int);
  EXPECT_EQ(g_vega_diag_fields[2].fields[4].format[0], 'x');
  EXPECT_EQ(g_vega_diag_fields[5].fields[4].format[0], 's');
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(vega_channel_order(c, VEGA_INTF_LRX), g_vega_ingress_order[c]);
    EXPECT_EQ(vega_channel_order(c, VEGA_INTF_HTX), g_vega_ingress_order[c]);
    EXPECT_EQ(vega_channel_order(c, VEGA_INTF_HRX), c);
  }
  // A check on its own cuts its text to the size it is given.
  char cell[8];
  memset(cell, 'x', sizeof cell);
  hostos_retimer_stick(0, vreg::iram_crc_lo, 0);
  EXPECT_FALSE(vega_diag_chk_reg_access(0, 0, 0, cell, 3));
  EXPECT_STREQ(cell, "fai");
}

// Host accesses and virtual time of one walk of all sections on a healthy die (the register-access check alone
// makes 50 x 32 writes and reads; the loop check sleeps 100 ms of virtual time, the older one waits 500 ms).
TEST_F(Health, AccessCount) {
  healthy();
  const vegatest::Traffic before = vegatest::traffic();
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(vega_diags_check_status(0, 0, 7, 0xff, false), 0);
  const uint64_t t1 = hostos_clock_mono_ns();
  const vegatest::Traffic after = vegatest::traffic();
  const uint64_t n = after.reads + after.writes - before.reads - before.writes;
  if (vegatest::older)
    EXPECT_EQ(t1 / 1000000u - t0 / 1000000u, 500u) << "the loop check's wait";
  else
    EXPECT_EQ(t1 - t0, 100000000u) << "the loop check's sleep";
  RecordProperty("health_walk_accesses", static_cast<int>(n));
  printf("%s walk of all sections, one interface: %llu host accesses\n",
         vegatest::per_build("health", "older health"), static_cast<unsigned long long>(n));
  EXPECT_GE(n, 50u * 32u * 2u);
  EXPECT_LE(n, 50u * 32u * 2u + 600u);
}

// ---- The older build's own cases ----

// Makes the outermost release of call fail (its last unlock; the nested ones before it pass): a dry run counts
// its lock calls first.
void fail_last_unlock(const std::function<void()> &call) {
  const uint64_t before = hostos_phyhost_lock_calls(0);
  call();
  const int nested = static_cast<int>(hostos_phyhost_lock_calls(0) - before) - 1;
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, -1, nested, 1);
}

using HealthV0 = Health;

std::string banner_of(uint32_t first, uint32_t last, const char *sections) {
  char mid[160];
  snprintf(mid, sizeof mid, "  channel.start = %u\n  channel.end   = %u\n  sections      = %s\n", first, last, sections);
  return "================================================================================\n"
         "Vega Diagnostic Check (die=0)\n"
         "--------------------------------------------------------------------------------\n" +
         std::string(mid) + "================================================================================\n\n";
}
const std::string global_rule = "---+-------+-------+----------+-------+----------+--------+-----+-----+----+\n";
const std::string global_head = "Ch#|Reg Acc|FW Mode|    FW Ver|FW Excp|   API Ver|Loop Cnt|Stall| MBOX|SELF|\n";


VEGA_OLDER_TEST_F(HealthV0, FirmwareMinimumAndTheInlineVersion) {
  healthy();
  struct Case {
    bool rev_b;
    uint16_t major_minor, build;
    bool pass;
    const char *text;
  };
  const Case cases[] = {
      {true, 0x001b, 878, true, "0.27.878"},   {true, 0x001b, 877, false, "0.27.877!"},
      {true, 0x001c, 0, true, "0.28.0"},       {true, 0, 0, false, "0.0.0!"},
      {true, 0x0013, 713, false, "0.19.713!"}, {false, 0x0013, 713, true, "0.19.713"},
      {false, 0x0013, 712, false, "0.19.712!"}, {false, 0, 1, false, "0.0.1!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    hostos_retimer_poke(0, vreg::chip_id_hi, c.rev_b ? 0x7650 : 0x7640);
    set_version(c.major_minor, c.build);
    char cell[32];
    memset(cell, 'x', sizeof cell);
    EXPECT_EQ(vega_diag_chk_fw_ver(0, 0, 0, cell, 10), c.pass);
    EXPECT_STREQ(cell, c.text);
    EXPECT_EQ(vega_mcu_get_inline_firmware_version(0), c.rev_b ? 0x1b036eu : 0x1302c9u);
  }
}

VEGA_OLDER_TEST_F(HealthV0, LoopCheckWaitsHalfASecond) {
  healthy();
  char cell[32];
  uint64_t t0 = now_ms();
  EXPECT_TRUE(vega_diag_chk_fw_loop(0, 0, 0, cell, 8));
  EXPECT_EQ(now_ms() - t0, 500u);
  EXPECT_STREQ(cell, "Good");
  hostos_retimer_loop_counter(0, 0x1234, 0);
  t0 = now_ms();
  EXPECT_FALSE(vega_diag_chk_fw_loop(0, 0, 0, cell, 8));
  EXPECT_EQ(now_ms() - t0, 500u);
  EXPECT_STREQ(cell, "Stuck!");
}

VEGA_OLDER_TEST_F(HealthV0, HitlessMuxPositionColumn) {
  healthy();
  // The older names: four positions, "???" for any other.
  const struct {
    int32_t position;
    const char *name;
  } names[] = {{0, "Master"}, {1, "Slave"}, {2, "Pattern"}, {3, "State"}, {4, "???"}, {6, "???"}, {-1, "???"}};
  for (const auto &n : names) EXPECT_STREQ(vega_dbg_translate_hmux_position(n.position), n.name) << n.position;

  // A mux lane that is another channel shows "--" and passes; the lane's own position otherwise.
  const uint32_t source = at(0, hmux_source);
  const uint16_t own = hostos_retimer_peek(0, source);
  struct Case {
    const char *what;
    uint16_t source;
    uint16_t position_bits;  // bits 8-9 of the channel's FEC state word
    const char *cell;
  };
  const Case cases[] = {
      {"own lane, master", own, 0x000, "|  Master|"},
      {"another lane", static_cast<uint16_t>((own & 0xfff0u) | 3u), 0x100, "|      --|"},
      {"own lane, slave", own, 0x100, "|   Slave|"},
      {"own lane, pattern", own, 0x200, "| Pattern|"},
  };
  const uint32_t state = vega_reg_channel_addr(0, 8, vreg::ingress_status);
  const uint16_t state0 = hostos_retimer_peek(0, state);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_retimer_poke(0, source, c.source);
    hostos_retimer_poke(0, state, static_cast<uint16_t>((state0 & ~0x300u) | c.position_bits));
    char cell[32];
    EXPECT_TRUE(vega_diag_chk_fec_hmux_status(0, 0, VEGA_INTF_HRX, cell, 8));
    int rc = 1;
    const std::string text = walk(0, 0, 0x40, &rc);
    EXPECT_NE(text.find(c.cell), std::string::npos) << text;
  }
}

VEGA_OLDER_TEST_F(HealthV0, WalkEdges) {
  healthy();
  int rc = 1;
  // No sections: the banner only.
  EXPECT_EQ(walk(0, 7, 0, &rc), banner_of(0, 7, "0"));
  EXPECT_EQ(rc, 0);
  // Last below first: heads and closing lines, no rows and no note, even on a failing die.
  hostos_retimer_stick(0, fw_mode, 0xbcdd);
  std::string text = walk(5, 2, 0x03, &rc);
  EXPECT_EQ(text, banner_of(5, 2, "3") + "Global Status\n" + global_rule + global_head + global_rule + global_rule +
                      "\nChannels in Service\n---+---+---+---+---+\nCh#|HRX|LTX|LRX|HTX|\n---+---+---+---+---+\n"
                      "---+---+---+---+---+\n\n");
  EXPECT_EQ(rc, 0);
  // A first channel of 8 shows no Global Status row and runs none of its checks (no loop wait).
  uint64_t t0 = now_ms();
  text = walk(8, 9, 0x01, &rc);
  EXPECT_EQ(now_ms() - t0, 0u);
  EXPECT_EQ(text.find("\n  8|"), std::string::npos) << text;
  EXPECT_EQ(rc, 0);
  hostos_retimer_unstick(0, fw_mode);
  // A last channel of 0xFFFFFFFF ends after the mask's channels; channels of 32 and more are in no mask.
  text = walk(0, 0xFFFFFFFFu, 0x02, &rc);
  EXPECT_NE(text.find("\n  7|"), std::string::npos);
  EXPECT_EQ(text.find("\n  8|"), std::string::npos);
  EXPECT_EQ(rc, 0);
  hostos_retimer_poke(0, vreg::in_service_hrx, 0xffff);
  EXPECT_EQ(vega_diags_check_status(0, 32, 0xFFFFFFFFu, 0x04, false), 0);
  text = walk(30, 40, 0x02, &rc);
  EXPECT_EQ(text.find("|  Y|"), std::string::npos);
  EXPECT_EQ(text.find("\n 30|"), std::string::npos) << "the Channels in Service mask is channels 0-7";
}

// A check that records the cell size it was given and fills the whole cell it was promised.
int given_size = -1;
bool record_size(uint32_t, uint32_t, uint32_t, char *cell, int size) {
  given_size = size;
  memset(cell, 'w', static_cast<size_t>(size));
  cell[size] = 0;
  return true;
}

// The table is the host's to change: a width of 40 still gives a check 31 characters (its cell holds 32), and a
// count of 20 shows the 14 columns a section has, never what lies behind them.
VEGA_OLDER_TEST_F(HealthV0, WritableTableStaysInsideTheCellAndTheColumns) {
  healthy();
  const vega_diag_section_t saved = g_vega_diag_fields[0];
  g_vega_diag_fields[0].fields[0] = vega_diag_field_t{0, 0, 0, "Wide", "s", 40, record_size};
  g_vega_diag_fields[0].field_count = 20;
  int rc = 1;
  const std::string text = walk(0, 0, 0x01, &rc);
  g_vega_diag_fields[0] = saved;
  EXPECT_EQ(given_size, 31);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(text.find("\n  0|" + std::string(9, ' ') + std::string(31, 'w') + "|"), std::string::npos) << text;
  const std::string rule = "---+" + std::string(40, '-') + global_rule.substr(11);
  EXPECT_NE(text.find("Global Status\n" + rule + "Ch#|" + std::string(36, ' ') + "Wide" + global_head.substr(11) +
                      rule),
            std::string::npos)
      << text;
  // A width whose low 16 bits are 0 hides the column.
  g_vega_diag_fields[0].fields[8].width = 0x10000;
  const std::string hidden = walk(0, 0, 0x01, &rc);
  g_vega_diag_fields[0] = saved;
  EXPECT_EQ(hidden.find("SELF"), std::string::npos);
}

VEGA_OLDER_TEST_F(HealthV0, LockFailures) {
  healthy();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 1);
  capture_stream();
  EXPECT_EQ(vega_diags_check_status(0, 0, 7, 0xff, true), -1);
  EXPECT_EQ(stream_text(), "");
  EXPECT_EQ(log_count("vega_lock: [CRITICAL]Could not obtain lock on die 0\n"), 1u);
  // A refused release fails the walk whatever its checks gave.
  fail_last_unlock([] { vega_diags_check_status(0, 0, 7, 0x02, false); });
  EXPECT_EQ(vega_diags_check_status(0, 0, 7, 0x02, false), -1);
  EXPECT_EQ(log_count("vega_unlock: [CRITICAL]Could not release lock on die 0\n"), 1u);
  hostos_phyhost_ctl_reset();
}

class LivenessV0 : public vegatest::VegaTest {};

std::string liveness_dump(const char *mode_line, const char *loop_line, bool stalled) {
  return std::string("\nERROR: FW on die 0x00000000 not running ok, dumping state:\n") + mode_line +
         "  - FW hit NO unrecoverable exceptions\n" + loop_line +
         (stalled ? "  - MCU is stalled\n" : "  - MCU is NOT stalled\n") + "\n";
}

VEGA_OLDER_TEST_F(LivenessV0, WhatItFindsAndWhatItSays) {
  struct Case {
    const char *what;
    std::function<void()> inject;
    bool ok;
    std::string text;
  };
  const char *const moving = "  - FW loop count incrementing\n";
  const Case cases[] = {
      {"healthy", [] {}, true, ""},
      {"0xBCCD with a moving counter", [] { hostos_retimer_stick(0, fw_mode, 0xBCCD); }, false,
       liveness_dump("  - FW NOT in application mode, mode = Bootloader Direct Download (0XBCCD)\n", moving, false)},
      {"0xBCCE", [] { hostos_retimer_stick(0, fw_mode, 0xBCCE); }, false,
       liveness_dump("  - FW NOT in application mode, mode = Bootloader Boot from EEPROM (0XBCCE)\n", moving, false)},
      {"the boot loader's real word", [] { hostos_retimer_stick(0, fw_mode, 0xBCDD); }, false,
       liveness_dump("  - FW NOT in application mode, mode = (UNKNOWN)0xbcdd\n", moving, false)},
      {"stuck counter", [] { hostos_retimer_loop_counter(0, 0x1234, 0); }, false,
       liveness_dump("  - FW in APPLICATION (0xACC0) mode\n", "  - FW loop counter not incrementing, stuck at 0x1234\n",
            false)},
      {"stalled", [] { hostos_retimer_stick(0, mcu_control, 1); }, false,
       liveness_dump("  - FW in APPLICATION (0xACC0) mode\n", moving, true)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.inject();
    capture_stream();
    EXPECT_EQ(vega_is_fw_running_ok(0), c.ok);
    EXPECT_EQ(stream_text(), c.text);
    // A refused release changes nothing of the answer: an unhealthy firmware is never reported healthy.
    fail_last_unlock([] { vega_is_fw_running_ok(0); });
    EXPECT_EQ(vega_is_fw_running_ok(0), c.ok);
    EXPECT_EQ(log_count("vega_unlock: [CRITICAL]Could not release lock on die 0\n"), 1u);
    hostos_phyhost_ctl_reset();
  }
  // An exception is named.
  hostos_retimer_stick(0, fw_status, static_cast<uint16_t>(hostos_retimer_peek(0, fw_status) | 2));
  capture_stream();
  EXPECT_FALSE(vega_is_fw_running_ok(0));
  EXPECT_NE(stream_text().find("  - FW hit an unrecoverable exception and cannot continue\n"), std::string::npos);
  // A refused lock: nothing read or printed, and no vouching for the firmware.
  hostos_retimer_unstick(0, fw_status);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 1);
  const uint64_t reads = vegatest::traffic().reads;
  capture_stream();
  EXPECT_FALSE(vega_is_fw_running_ok(0));
  EXPECT_EQ(vegatest::traffic().reads, reads);
  EXPECT_EQ(stream_text(), "");
  hostos_phyhost_ctl_reset();
}

class TemperatureV0 : public vegatest::VegaTest {
 protected:
  // The words of the last 0x34 request die 0's firmware took.
  static uint32_t last_request() {
    const auto reqs = vegatest::mbox_requests(0x34);
    return reqs.empty() || reqs.back().empty() ? 0 : reqs.back()[0];
  }
};

VEGA_OLDER_TEST_F(TemperatureV0, TheFirmwaresValueUnchanged) {
  const uint32_t raws[] = {40, 0, 7, 254, 255, 300, static_cast<uint32_t>(-3)};
  uint8_t previous_id = 0;
  bool first = true;
  for (uint32_t raw : raws) {
    SCOPED_TRACE(raw);
    hostos_retimer_set_temperature(0, raw);
    int32_t t = 12345, m = 12345;
    EXPECT_EQ(vega_diags_temperature_query(0, &t), 0);
    EXPECT_EQ(t, static_cast<int32_t>(raw));
    // The header: the request number, type 0x34, one word; each request takes the next number.
    const uint32_t head = last_request();
    EXPECT_EQ(head & 0x00ffffffu, 0x340001u);
    const uint8_t id = static_cast<uint8_t>(head >> 24);
    if (!first) {
      EXPECT_EQ(id, static_cast<uint8_t>(previous_id + 1));
    }
    first = false;
    previous_id = id;
    EXPECT_EQ(vega_mcu_msg_vega_query_temperature(0, &m), 0);
    EXPECT_EQ(m, static_cast<int32_t>(raw));
    previous_id = static_cast<uint8_t>(last_request() >> 24);
  }
  EXPECT_EQ(vega_diags_temperature_query(0, nullptr), -1);
}

VEGA_OLDER_TEST_F(TemperatureV0, BadRepliesAndLocks) {
  struct Case {
    const char *what;
    int kind;
    uint32_t arg;
    bool silent;
  };
  const Case cases[] = {
      {"foreign id", HOSTOS_RETIMER_MBOX_WRONG_ID, 0x00, true},
      {"other type", HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x37, true},
      {"status 0", HOSTOS_RETIMER_MBOX_STATUS, 0, true},
      {"status 2", HOSTOS_RETIMER_MBOX_STATUS, 2, true},
      {"header only", HOSTOS_RETIMER_MBOX_SHORT, 0, true},
      {"no reply", HOSTOS_RETIMER_MBOX_SILENCE, 0, false},
  };
  hostos_retimer_set_temperature(0, 40);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    // A foreign id: one that is not the next request's number.
    uint32_t arg = c.arg;
    if (c.kind == HOSTOS_RETIMER_MBOX_WRONG_ID) {
      int32_t probe = 0;
      ASSERT_EQ(vega_diags_temperature_query(0, &probe), 0);
      arg = static_cast<uint8_t>((last_request() >> 24) + 7);
    }
    hostos_retimer_mbox_fault(0, 0x34, c.kind, arg, 1);
    int32_t t = 999;
    EXPECT_EQ(vega_diags_temperature_query(0, &t), -1);
    EXPECT_EQ(t, 999);
    if (c.silent) {
      EXPECT_TRUE(logs().empty());
    }
  }
  // A refused lock: nothing sent, nothing stored.
  const size_t sent = vegatest::mbox_requests(0x34).size();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 1);
  int32_t t = 999;
  EXPECT_EQ(vega_diags_temperature_query(0, &t), -1);
  EXPECT_EQ(t, 999);
  EXPECT_EQ(vegatest::mbox_requests(0x34).size(), sent);
  hostos_phyhost_ctl_reset();
  // A refused release: -1, though the reading is already stored.
  fail_last_unlock([&] { vega_diags_temperature_query(0, &t); });
  t = 999;
  EXPECT_EQ(vega_diags_temperature_query(0, &t), -1);
  EXPECT_EQ(t, 40);
  hostos_phyhost_ctl_reset();
}

}  // namespace

namespace {

class LockFailureHealthV0 : public vegatest::VegaTest {};

// Each lock call of these operations failing in turn: never followed by an unlock, nothing left held.
VEGA_OLDER_TEST_F(LockFailureHealthV0, NeverFollowedByAnUnlock) {
  int32_t t = 0;
  const std::vector<vegatest::LockOp> ops = {
      {"vega_diags_check_status", [] { vega_diags_check_status(0, 0, 7, 0xff, true); }},
      {"vega_is_fw_running_ok", [] { vega_is_fw_running_ok(0); }},
      {"vega_diags_temperature_query", [&] { vega_diags_temperature_query(0, &t); }},
      {"vega_mcu_msg_vega_query_temperature", [&] { vega_mcu_msg_vega_query_temperature(0, &t); }},
  };
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
    hostos_retimer_poke(0, vreg::in_service_hrx, 0x01);  // one HRX channel in service: the hitless-mux check locks too
  });
}

}  // namespace
