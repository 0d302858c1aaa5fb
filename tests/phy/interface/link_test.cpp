// Link status of all sides and its table, the crossbar query and dump, the firmware state words, the forced
// relock and the channel re-mapping table, against the simulated lanes.
#include <string.h>

#include <string>

#include "link_table.h"
#include "vega_test.h"

namespace {

class Link : public vegatest::VegaTest {
 protected:
  // Puts die 0 into service as a duplex retimer with the same channel map on all four sides. Bit i
  // is channel i, so 0x0f means channels 0 to 3. EXPECT is used because gtest's ASSERT macros need
  // a void function; after a failure the test goes on.
  vega_rules bring_up(uint8_t map) {
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, map, map, map, map);
    EXPECT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    return r;
  }
};

using vegatest::link_table;

TEST_F(Link, MixedLanesGoldenTable) {
  // Channels 0-3 in service with all times 0: up at once, except LRX 1 (partner gone) and HRX 2 (NRZ partner
  // for a PAM4 lane). FIFO word of HTX channel 3 with bits 8 and 9 (revision B: both A flags, both B flags).
  hostos_retimer_lane_timing(0, 0, 0, 0);
  // The zero lane times must be set before this, since the query below runs without any wait.
  bring_up(0x0f);
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0}, nrz = {1, 1, 20000, 0};
  hostos_retimer_partner(0, VEGA_INTF_LRX, 1, &gone);
  hostos_retimer_partner(0, VEGA_INTF_HRX, 2, &nrz);
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 3, vreg::htx_alarm), 0x0300);
  vega_link_status_t s;
  ASSERT_EQ(vega_link_status_query(0, &s), 0);
  vega_link_status_t want;
  memset(&want, 0, sizeof want);
  for (int i = 0; i < 4; ++i) {
    want.hrx_pll_lock[i] = want.hrx_pll_lock_det[i] = want.lrx_pll_lock[i] = want.lrx_pll_lock_det[i] = 1;
    want.htx_pll_lock[i] = want.htx_pll_lock_det[i] = want.ltx_pll_lock[i] = want.ltx_pll_lock_det[i] = 1;
    want.htx_fw_lock[i] = want.ltx_fw_lock[i] = 1;
    // A lane with a bad partner keeps its PLL flags but loses signal detect, DSP ready and
    // firmware lock. The egress lanes stay locked.
    const bool hrx_up = i != 2, lrx_up = i != 1;
    want.hrx_sig_det[i] = want.hrx_dsp_ready[i] = want.hrx_fw_lock[i] = hrx_up;
    want.lrx_sig_det[i] = want.lrx_dsp_ready[i] = want.lrx_fw_lock[i] = lrx_up;
  }
  want.htx_fifoa_empty[3] = want.htx_fifoa_full[3] = want.htx_fifob_empty[3] = want.htx_fifob_full[3] = 1;
  // The record was never initialised, so a match also shows that the query writes the entries of
  // channels out of service.
  EXPECT_EQ(memcmp(&s, &want, sizeof s), 0);
  capture_buffer(16384);
  ASSERT_EQ(vega_link_status_query_dump(0), 0);
  // The two flags say whether the FIFO lines of HTX and of LTX are expected in the table.
  EXPECT_EQ(buffer_text(), link_table(0, want, true, true));
}

TEST_F(Link, RevisionAFifoBits) {
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.rev_b = 0;
  cfg.app_running = 1;
  cfg.fw_level = 20;
  ASSERT_EQ(hostos_retimer_add_die(0, &cfg), 0);
  // On revision A a bit stands for a single flag, whereas bits 8 and 9 on revision B raise the
  // empty and full flags of both FIFOs, as in the test above.
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 5, vreg::ltx_alarm), 0x0100);  // bit 8: FIFOA full only
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 6, vreg::ltx_alarm), 0x0a00);  // bits 9, 11: FIFOA and FIFOB empty
  vega_link_status_t s;
  ASSERT_EQ(vega_link_status_query(0, &s), 0);
  EXPECT_EQ(s.ltx_fifoa_full[5], 1);
  EXPECT_EQ(s.ltx_fifoa_empty[5], 0);
  EXPECT_EQ(s.ltx_fifoa_empty[6], 1);
  EXPECT_EQ(s.ltx_fifob_empty[6], 1);
  EXPECT_EQ(s.ltx_fifob_full[6], 0);
}

TEST_F(Link, DisabledSidesAndPrbsModes) {
  hostos_retimer_lane_timing(0, 0, 0, 0);
  bring_up(0xff);
  hostos_retimer_poke(0, vreg::side_disable, 0xf);
  vega_link_status_t s;
  // Filled with 0xff so that a flag the query skips for a disabled side shows up as non-zero.
  memset(&s, 0xff, sizeof s);
  ASSERT_EQ(vega_link_status_query(0, &s), 0);
  vega_link_status_t zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);
  capture_buffer(16384);
  ASSERT_EQ(vega_link_status_print(0, &s), 0);
  EXPECT_EQ(buffer_text(), link_table(0, zero, true, true));
  // Every HRX word in a PRBS mode: the HTX FIFO lines go; the LTX ones follow the LRX words.
  for (uint32_t i = 0; i < 8; ++i) hostos_retimer_poke(0, vreg::hrx_word + i, static_cast<uint16_t>((3 + i % 3) << 2));
  capture_buffer(16384);
  // The record is the same as before. The HTX lines disappear because the print call looks at the
  // lane words on the chip, which now hold modes 3, 4 and 5 from bit 2 upwards.
  ASSERT_EQ(vega_link_status_print(0, &s), 0);
  EXPECT_EQ(buffer_text(), link_table(0, zero, false, true));
  for (uint32_t i = 0; i < 8; ++i) hostos_retimer_poke(0, vreg::lrx_word + i, 5 << 2);
  // Mode 6 in channel 0 alone brings the HTX lines back, though the other seven HRX words still
  // hold modes 3 to 5.
  hostos_retimer_poke(0, vreg::hrx_word, 6 << 2);
  capture_buffer(16384);
  ASSERT_EQ(vega_link_status_print(0, &s), 0);
  EXPECT_EQ(buffer_text(), link_table(0, zero, true, false));
}

TEST_F(Link, Crossbar) {
  vega_xbar_rules_t x;
  memset(&x, 0xee, sizeof x);
  ASSERT_EQ(vega_xbar_default(&x), 0);
  vegatest::expect_identity_xbar(x);
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
  // Neither map is its own inverse, so mixing up channel and source would make the comparison
  // fail.
  const uint8_t htx[8] = {3, 0, 6, 7, 1, 2, 5, 4}, ltx[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  vega_interface_rules_set_xbar(&r, htx, ltx);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  ASSERT_EQ(vega_xbar_query(0, &x), 0);
  EXPECT_EQ(memcmp(x.htx, htx, 8), 0);
  EXPECT_EQ(memcmp(x.ltx, ltx, 8), 0);
  EXPECT_EQ(x.htx_lpbk[0], 0) << "loop-back arrays untouched";
  // An HTX source beyond the lane order is kept as read.
  hostos_retimer_poke(0, vreg::htx_datapath + 2, 12 << 1);  // HTX channel order[2] = 4
  ASSERT_EQ(vega_xbar_query(0, &x), 0);
  // The source starts at bit 1 of the word, so 12 << 1 reads as 12. Channel 5 must keep the source
  // 2 it was given above.
  EXPECT_EQ(x.htx[4], 12);
  EXPECT_EQ(x.htx[5], 2);
}

TEST_F(Link, CrossbarDump) {
  // The high byte describes the upper half and the low byte the lower one. In both, bit 0 picks
  // upper or lower, the lane starts at bit 1 and bit 4 means loop: 17 = 16 + 0 * 2 + 1 is LOOP
  // lane 0 upper, 6 = 3 * 2 is THRU lane 3 lower.
  hostos_retimer_poke(0, vreg::htx_datapath, 17 << 8 | 6);
  hostos_retimer_poke(0, vreg::htx_clock, 0xa5c3);
  // A channel takes three bits and the first register ends with channel 4, at bit 4 * 3 = 12.
  // Channel 7 is therefore in the second register, at bit (7 - 5) * 3 = 6.
  hostos_retimer_poke(0, vreg::xbar_loop_htx, 1 | 2 << 3 | 7 << 12);  // loop: channel 0 = 1, 1 = 2, 4 = 7
  hostos_retimer_poke(0, vreg::xbar_thru_htx + 1, 5 << 6);            // through: channel 7 = 5
  hostos_retimer_poke(0, vreg::htx_gating, 0x1234);
  capture_buffer(16384);
  vega_dbg_xbar_dump(0, 7);  // anything but 2 is HTX
  std::string want =
      "HTX Crossbar (die=0)\n----------------------------------------------------------------\n"
      " Channel | GCK/Clocking|     Datapath\n         +-------------+------------------+---------------------\n"
      "         | LOOP | THRU |     Upper        | Lower\n --------+-------------+------------------+------------"
      "---------\n";
  const int loop[8] = {1, 2, 0, 0, 7, 0, 0, 0}, thru[8] = {0, 0, 0, 0, 0, 0, 0, 5};
  for (int k = 0; k < 8; ++k) {
    char line[128];
    snprintf(line, sizeof line, " %7d | %4d | %4d", k, loop[k], thru[k]);
    want += line;
    // The data path word was poked for channel 0 alone; the other seven read 0, which decodes as
    // THRU lane 0 lower.
    want += k == 0 ? " | LOOP LN#0 upper  | THRU LN#3 lower \n" : " | THRU LN#0 lower  | THRU LN#0 lower \n";
  }
  want +=
      "\nXBAR Clock Enables:\n   CLK.LPBK_EN   = 0xa5 (MMD30_GCK_HTX_CLK_CFG.LPBK_EN)\n   CLK.REFCLK_EN = 0xc3 "
      "(MMD30_GCK_HTK_CLK_CFG.REFCLK_EN)\nXBAR Clock Gating:\n   THRU          = 0x12 (HTX_TX_TOP_XBAR_CG_CFG[15:8])\n"
      "   LOOP          = 0x34 (HTX_TX_TOP_XBAR_CG_CFG[7:0])\n\nRegister References:\n   * GCK.LOOP    = "
      "MMD30_GCK_HTX_LB_XBAR_CFG/CFG1\n   * GCK.THRU    = MMD30_GCK_LTX_XBAR_CFG/CFG1 (due to naming error)\n   * "
      "DPATH       = HTX_TX_TOP_XBAR_TX[0-7]_CFG\n\n";
  EXPECT_EQ(buffer_text(), want);
  capture_buffer(16384);
  vega_dbg_xbar_dump(0, VEGA_INTF_LTX);
  EXPECT_EQ(buffer_text().rfind("LTX Crossbar (die=0)\n", 0), 0u);
  // The two dumps name each other's through register: the HTX text above carries the LTX name, so
  // the HTX name is expected here.
  EXPECT_NE(buffer_text().find("MMD30_GCK_HTX_XBAR_CFG/CFG1 (due to naming error)"), std::string::npos);
}

TEST_F(Link, FsmWords) {
  uint32_t w[64];
  for (uint32_t i = 0; i < 64; ++i) w[i] = 0xabc00000u + i;
  hostos_retimer_fsm_words(0, w, 64);
  uint32_t got[64] = {};
  ASSERT_EQ(vega_dbg_fsm_query(0, got, 64), 0);
  EXPECT_EQ(memcmp(got, w, sizeof w), 0);
  EXPECT_EQ(vega_dbg_fsm_query(0, got, 10), -1) << "a reply beyond the caller's room";
  // The second word is passed with a length of 0 and acts as a guard that must keep its value.
  uint32_t none[2] = {0x5a5a5a5a, 0x5a5a5a5a};
  EXPECT_EQ(vega_dbg_fsm_query(0, none + 1, 0), -1) << "no room at all";
  EXPECT_EQ(none[1], 0x5a5a5a5au) << "nothing written into a buffer of no words";
  capture_buffer(16384);
  ASSERT_EQ(vega_dbg_fsm_query_dump(0), 0);
  std::string want = "Firmware FSM State\n==================\n";
  for (uint32_t i = 0; i < 64; ++i) {
    char line[32];
    // The left column is a byte offset, four per word, so word 3 prints as 0000000c: abc00003.
    snprintf(line, sizeof line, "%08x: %08x\n", 4 * i, w[i]);
    want += line;
  }
  EXPECT_EQ(buffer_text(), want);
  // A failed query prints 64 lines all the same.
  hostos_retimer_mbox_fault(0, 0x2a, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x2c, 1);
  capture_buffer(16384);
  EXPECT_EQ(vega_dbg_fsm_query_dump(0), -1);
  // Request 0x2a expects reply type 0x2b, logged as 43; the fault sends 0x2c, logged as 44.
  EXPECT_EQ(log_count("Response message does not match, expect_resp_type = 43, resp_type = 44"), 1u);
  size_t lines = 0;
  for (char c : buffer_text()) lines += c == '\n';
  EXPECT_EQ(lines, 66u);
}

TEST_F(Link, ForcedRelock) {
  hostos_retimer_lane_timing(0, 0, 0, 0);
  bring_up(0x0f);
  // An HRX channel has to be rebased to ingress before the relock address is formed; LRX channel 1
  // further down is used as it is.
  const uint32_t control = vega_reg_channel_addr(0, vega_channel_rebase_to_ingress(2, VEGA_INTF_HRX), vreg::lrx_relock);
  EXPECT_EQ(vega_dbg_force_dsp_relock(0, 2, VEGA_INTF_HRX), 0);
  // Bit 4 forces the relock and must be clear again when the call returns, as the lane locks only
  // once released.
  EXPECT_EQ(hostos_retimer_peek(0, control) & 0x10u, 0u);
  hostos_retimer_lane lane;
  ASSERT_EQ(hostos_retimer_lane_state(0, VEGA_INTF_HRX, 2, &lane), 0);
  EXPECT_TRUE(lane.signal_detect) << "locked again once released";
  // Never unlocking: the warning, -1, and the bit still cleared.
  hostos_retimer_relock_drop_us(0, UINT32_MAX);
  // With the largest drop time the lane does not unlock, so the wait runs into its timeout. The
  // bit has to be cleared on this path too.
  EXPECT_EQ(vega_dbg_force_dsp_relock(0, 1, VEGA_INTF_LRX), -1);
  EXPECT_EQ(log_count("Forced DSP relock did not un-lock within timeout period"), 1u);
  EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, 1, vreg::lrx_relock)) & 0x10u, 0u);
}

TEST_F(Link, ChannelOrderAndStubs) {
  capture_buffer(4096);
  const uint64_t accesses = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1);
  vega_dbg_channel_order_dump();
  // The ingress order is its own inverse: 0 maps to 6 and 6 to 0, 2 to 4 and 4 to 2. The same
  // table therefore serves both directions.
  EXPECT_EQ(buffer_text(),
            "Vega Internal Channel Re-mapping\n================================\n  Ch# | Egress     | Ingress\n"
            "      | HRX to LTX | LRX to HTX\n------+------------+-----------\n"
            "    0 |          0 | 6\n    1 |          1 | 7\n    2 |          2 | 4\n    3 |          3 | 5\n"
            "    4 |          4 | 2\n    5 |          5 | 3\n    6 |          6 | 0\n    7 |          7 | 1\n\n");
  EXPECT_EQ(hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1), accesses);
  // From here on the calls return -1 or false without touching a register, and enabling progress
  // does not change what vega_show_progress returns.
  EXPECT_EQ(vega_interface_link_status_query_dump(0, 0), -1);
  EXPECT_EQ(vega_interface_loopback_set(0, 0, 1, true), -1);
  EXPECT_EQ(vega_channel_link_status_query_dump(0, 0), -1);
  EXPECT_FALSE(vega_show_progress());
  vega_show_progress_enable(true);
  EXPECT_FALSE(vega_show_progress());
  EXPECT_EQ(hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1), accesses);
}

// The model's own block table agrees with the library's rebase on the worked examples.
TEST_F(Link, ModelAddressesAgreeWithTheRebase) {
  struct Case {
    uint32_t channel, addr, want;
  };
  // The step between channels depends on the block: channels 3 and 11 of lrx_prbs_armed land
  // 0x4000 apart, channels 0 and 8 of 0x1e4000 land 0x2000 apart, and channel 1 of hrx_word is
  // just the next word.
  const Case cases[] = {{2, vreg::ltx_squelch, 0x1e1217},
                        {10, vreg::htx_prbs_path, 0x1e1200},
                        {0, vreg::htx_prbs_path, 0x1e2c00},
                        {255, 0x1e1100, 0x1e1500},
                        {3, vreg::lrx_prbs_armed, 0x1e6601},
                        {11, vreg::lrx_prbs_armed, 0x1ea601},
                        {8, 0x1e4000, 0x1e9000},
                        {0, 0x1e4000, 0x1e7000},
                        {7, vreg::host_fec_server0, 0x1ed905},
                        {1, vreg::hrx_word, vreg::hrx_word + 1}};
  for (const Case &c : cases) {
    // Model and library are both held against fixed addresses, not just against each other, so a
    // mistake shared by the two would still fail.
    EXPECT_EQ(hostos_retimer_chip_address(c.channel, c.addr), c.want) << c.channel << " @ " << std::hex << c.addr;
    EXPECT_EQ(vega_reg_channel_addr(0, c.channel, c.addr), c.want) << c.channel << " @ " << std::hex << c.addr;
  }
}

}  // namespace
