// Health check of a die: the walk over a healthy simulated die, each check's failure, the walk's edges (no
// sections, empty and wide channel ranges, a widened column, texts cut to their widths) and its cost.
#include <string.h>

#include <functional>
#include <string>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

class Health : public vegatest::VegaTest {
 protected:
  // One duplex interface on channel 0 with RS544 on both receive sides, lanes up; the firmware publishes an API
  // version (the simulated one does not by itself).
  void healthy() {
    hostos_retimer_lane_timing(0, 0, 0, 0);
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 1, 1, 1, 1);
    r.lrx.fec.mode = r.hrx.fec.mode = VEGA_FEC_MODE_DECODE;
    r.lrx.fec.type = r.hrx.fec.type = VEGA_FEC_TYPE_RS544;
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    hostos_retimer_poke(0, 0x1ee05f, 0x0210);
    hostos_retimer_poke(0, 0x1ee05e, 0x0044);
  }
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
      "  0|   good|   acc0| 1.63.2086|     No|   2.16.68|    Good|   No|    0|   0|\n" + g + "\n" +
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
  EXPECT_EQ(hostos_retimer_peek(0, 0x80007), 0x7fff);
  // With the print flag clear: the same result and nothing printed.
  capture_stream();
  EXPECT_EQ(vega_diags_check_status(0, 0, 7, 0xff, false), 0);
  EXPECT_EQ(stream_text(), "");
}

// Each row injects one failure into a healthy die: the section shows the cell, the note, and the call fails.
TEST_F(Health, EachFailure) {
  struct Case {
    const char *what;
    uint16_t sections;
    std::function<void()> inject;
    const char *cell;  // as printed, with its column's padding
  };
  const Case cases[] = {
      {"register access", 0x01, [] { hostos_retimer_stick(0, 0x80007, 0); }, "|failed!|"},
      {"mode", 0x01, [] { hostos_retimer_stick(0, 0x1ee061, 0xbcdd); }, "|  bcdd!|"},
      {"old firmware, revision B", 0x01,
       [] {
         hostos_retimer_poke(0, 0x1ee053, 0x013f);
         hostos_retimer_poke(0, 0x1ee052, 2085);
       },
       "|1.63.2085!|"},
      {"old firmware, revision A", 0x01,
       [] {
         hostos_retimer_poke(0, 0x80003, 0x7640);
         hostos_retimer_poke(0, 0x1ee053, 0x0013);
         hostos_retimer_poke(0, 0x1ee052, 712);
       },
       "| 0.19.712!|"},
      {"firmware version cut to its width", 0x01,
       [] {
         hostos_retimer_poke(0, 0x1ee053, 0x013e);
         hostos_retimer_poke(0, 0x1ee052, 12345);
       },
       "|1.62.12345|"},
      {"exception", 0x01, [] { hostos_retimer_stick(0, 0x1ee068, static_cast<uint16_t>(hostos_retimer_peek(0, 0x1ee068) | 2)); },
       "|   Yes!|"},
      {"API version 0", 0x01,
       [] {
         hostos_retimer_poke(0, 0x1ee05f, 0);
         hostos_retimer_poke(0, 0x1ee05e, 0);
       },
       "|    0.0.0!|"},
      {"stuck loop counter", 0x01, [] { hostos_retimer_stick(0, 0x1ee064, 5); }, "|  Stuck!|"},
      {"stall", 0x01, [] { hostos_retimer_stick(0, 0x1ee001, 1); }, "| Yes!|"},
      {"mailbox level", 0x01, [] { hostos_retimer_stick(0, 0x1ee00b, 0x300); }, "| 300!|"},
      {"op mode 15", 0x10, [] { hostos_retimer_stick(0, 0x1ee06a, 0x893c); }, "|      Idle|"},
      {"PLL", 0x10, [] { hostos_retimer_stick(0, at(0, 0x1e410d), 3); }, "|     No!|"},
      {"signal detect", 0x04, [] { hostos_retimer_stick(0, at(8, 0x1e422e), 0); }, "|    No!|"},
      {"DSP", 0x10, [] { hostos_retimer_stick(0, at(0, 0x1e4206), 0); }, "|    No!|"},
      {"TXD alarm", 0x20, [] { hostos_retimer_poke(0, at(0, 0x1e292d), 0x0100); }, "|    100!|"},
      {"FW lock register", 0x08, [] { hostos_retimer_stick(0, at(0, 0x1e112b), 0x8000); }, "|  8000!|"},
      {"FSM states", 0x80, [] { hostos_retimer_poke(0, 0x1ee07a, 0x0031); }, "|    3!|    1!|"},
      {"alignment with FEC on", 0x80, [] { hostos_retimer_stick(0, at(0, 0x1e8825), 0); }, "|    No!|"},
      {"lane-down interrupt", 0x40, [] { hostos_retimer_poke(0, 0x1ed805, 0x0100); }, "|     Yes!|"},
      {"lane-up interrupt", 0x80, [] { hostos_retimer_stick(0, 0x1e8807, 0); }, "|       No!|"},
      {"tail errors", 0x80,
       [] {
         hostos_retimer_fec_burst(0, VEGA_INTF_LRX, 0, 12000, 0.1);
         vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX);
         hostos_clock_advance_ms(10);
       },
       "|     Yes!|+UncorErr!|"},
      {"statistics: not aligned", 0x80, [] { hostos_retimer_stick(0, at(0, 0x1e8825), 0); }, "|+NotAlign!|"},
      {"statistics: idle errors", 0x80,
       [] {
         hostos_retimer_poke(0, at(0, 0x1e89c0), 0x1080);
         hostos_retimer_fec_counts(0, HOSTOS_RETIMER_FEC_INGRESS, 0, 3, 0, 0, nullptr);
       },
       "| +IdleErr!|"},
  };
  for (const Case &c : cases) {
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
  }
}

TEST_F(Health, WalkEdges) {
  healthy();
  int rc = 1;
  // No sections: the banner only.
  EXPECT_EQ(walk(0, 7, 0, &rc), std::string(banner).replace(std::string(banner).find("= ff"), 4, "= 0"));
  EXPECT_EQ(rc, 0);
  // Last below first: heads and closing lines, no rows, no note, even on a failing die.
  hostos_retimer_stick(0, 0x1ee061, 0xbcdd);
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
  hostos_retimer_unstick(0, 0x1ee061);
  // A side with nothing in service: head, no rows.
  hostos_retimer_poke(0, 0x1ee0a1, 0);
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

TEST_F(Health, Table) {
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
  const Reg regs[] = {{0, 8, 0x1ee04d, 0, 0, "s"},           {2, 5, 0x1ee072, 0x8F00, 0x8900, "x"},
                      {4, 2, 0x1e112b, 0x8F00, 0x8A00, "x"}, {4, 4, 0x1e1117, 0x0001, 0, "x"},
                      {5, 5, 0x1ee06a, 0x8F00, 0x8900, "x"}, {7, 2, 0x1e292b, 0x8F00, 0x8A00, "x"},
                      {7, 4, 0x1e2917, 0x0001, 0, "x"}};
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
  hostos_retimer_stick(0, 0x80007, 0);
  EXPECT_FALSE(vega_diag_chk_reg_access(0, 0, 0, cell, 3));
  EXPECT_STREQ(cell, "fai");
}

// Host accesses of one walk of all sections on a healthy die (the register-access check alone makes 50 x 32
// writes and reads; the loop check sleeps 100 ms of virtual time).
TEST_F(Health, AccessCount) {
  healthy();
  const vegatest::Traffic before = vegatest::traffic();
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(vega_diags_check_status(0, 0, 7, 0xff, false), 0);
  const vegatest::Traffic after = vegatest::traffic();
  const uint64_t n = after.reads + after.writes - before.reads - before.writes;
  EXPECT_EQ(hostos_clock_mono_ns() - t0, 100000000u) << "the loop check's sleep";
  RecordProperty("health_walk_accesses", static_cast<int>(n));
  printf("health walk of all sections, one interface: %llu host accesses\n", static_cast<unsigned long long>(n));
  EXPECT_GE(n, 50u * 32u * 2u);
  EXPECT_LE(n, 50u * 32u * 2u + 600u);
}

}  // namespace
