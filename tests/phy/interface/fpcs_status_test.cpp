// FEC/PCS status: interface codes and state texts, the lanes an interface reports behind the hitless mux, the
// alignment interrupts and the loss-of-alignment check, the interface and die-wide tables, the source-word getters.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "fec_bringup.h"
#include "vega_test.h"

namespace {

class FpcsStatus : public vegatest::VegaTest {
 protected:
  void bring_up() { ASSERT_EQ(vegatest::bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544), 0); }
};

TEST_F(FpcsStatus, CodesAndTexts) {
  for (uint32_t intf : {0u, 1u, 2u, 3u, 4u, 8u, 12u, 0xffffffffu})
    EXPECT_EQ(vega_is_ingress(intf), intf == 1 || intf == 8) << intf;
  const char *const texts[] = {"Bypass", "PCS", "Firecode", "RS528", "RS544", "", "", "", "", "", "", "", "", "", "", ""};
  for (uint32_t st = 0; st < 16; ++st) EXPECT_STREQ(vega_dbg_translate_fec_state(st), texts[st]) << st;
  EXPECT_STREQ(vega_dbg_translate_fec_state(0xffffffffu), "");
  // The source-word getters, by the channel's rebase.
  hostos_retimer_poke(0, vreg::egress_source + 3, 0x0465);
  hostos_retimer_poke(0, vreg::ingress_source + 3, 0x0187);
  EXPECT_EQ(vega_efp_status2_get_master_channel(0, 3), 5);
  EXPECT_EQ(vega_efp_status2_get_partner_channel(0, 3), 6);
  EXPECT_EQ(vega_ifp_status2_get_master_channel(0, 3), 7);
  EXPECT_EQ(vega_ifp_status2_get_partner_channel(0, 3), 8);
  EXPECT_EQ(vega_ifp_status2_get_master_channel(0, 11), 5) << "channel 11 is the other copy: the egress word";
  vega_fpcs_reset_assert(0, 0, 0);
  vega_fpcs_reset_deassert(0, 0, 0);
}

TEST_F(FpcsStatus, LanesOfAnInterface) {
  // HRX channel 2: egress source word m = 1, p = 3; the ingress word of lane p gives the ingress state.
  struct Case {
    uint16_t egress_source;
    uint16_t ingress_state;  // bits 8-11 of the ingress source word of p
    bool mux;
    uint16_t position;
    uint8_t active;
    uint32_t position_out;
    int32_t eg, eg_other, in, in_other;
  };
  const Case cases[] = {
      {0x0431, 4, false, 0, 1, 0, 1, -1, 3, -1},
      {0x0431, 4, true, 0, 1, 0, 1, 5, 7, 3},
      {0x0431, 4, true, 1, 1, 1, 1, 5, 3, 7},
      {0x0431, 4, true, 2, 1, 2, 1, -1, 1, -1},
      {0x0431, 4, true, 3, 1, 2, 1, -1, 1, -1},
      {0x0031, 4, true, 1, 0, 0, 0, 0, 0, 0},
      {0x0731, 3, false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.egress_source << "/" << c.mux << "/" << c.position);
    hostos_retimer_poke(0, vreg::egress_source + 2, c.egress_source);
    hostos_retimer_poke(0, vreg::ingress_source + 3, static_cast<uint16_t>(c.ingress_state << 8));
    hostos_retimer_poke(0, vreg::hrx_word + 2, c.mux ? 2 : 0);
    hostos_retimer_poke(0, vreg::egress_status + 2, static_cast<uint16_t>(c.position << 8));
    vega_fpcs_status_t st;
    memset(&st, 0xee, sizeof st);
    ASSERT_EQ(vega_interface_fpcs_get_status(0, 2, &st), 0);
    EXPECT_EQ(st.active, c.active);
    EXPECT_EQ(st.hmux_enabled, c.mux ? 1 : 0);
    EXPECT_EQ(st.hmux_position, c.position_out);
    EXPECT_EQ(st.egress_mode, (c.egress_source >> 8) & 0xfu);
    EXPECT_EQ(st.ingress_mode, c.ingress_state);
    EXPECT_EQ(st.egress_master, 1u);
    EXPECT_EQ(st.ingress_partner, 3u);
    EXPECT_EQ(st.egress_master_alt, c.active && c.mux ? 5u : 0u);
    EXPECT_EQ(st.ingress_partner_alt, c.active && c.mux ? 7u : 0u);
    EXPECT_EQ(st.egress_lane, c.eg);
    EXPECT_EQ(st.egress_other_lane, c.eg_other);
    EXPECT_EQ(st.ingress_lane, c.in);
    EXPECT_EQ(st.ingress_other_lane, c.in_other);
  }
  // Egress state 7: inactive with lanes 0, yet the statistics of lane 0 are latched for both directions (states
  // other than 0 and 15); state 15 counts as active and latches none.
  for (uint16_t state : {7, 15}) {
    hostos_retimer_poke(0, vreg::egress_source + 2, static_cast<uint16_t>(state << 8 | 0x31));
    hostos_retimer_poke(0, vreg::ingress_source + 3, static_cast<uint16_t>(state << 8));
    hostos_retimer_poke(0, vreg::egress_source, 0);
    hostos_retimer_poke(0, vreg::ingress_source, 0);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    vega_fpcs_status_t st;
    ASSERT_EQ(vega_interface_fpcs_get_status(0, 2, &st), 0);
    hostos_retimer_log_enable(0);
    EXPECT_EQ(st.active, state == 7 ? 0 : 1);
    EXPECT_EQ(vegatest::writes_to(vreg::host_fec_snapshot).size(), state == 7 ? 2u : 0u);
    EXPECT_EQ(vegatest::writes_to(vreg::fec_snapshot).size(), state == 7 ? 2u : 0u);
  }
}

// The lane map the firmware reports for a brought-up interface follows its rules: each receive lane names the
// lane heading its datapath and the other side's lane that carries it, read back through the exported getters
// and the interface status. Expected lanes are worked out from the rules by hand.
TEST_F(FpcsStatus, LaneMapFollowsTheInterfaceRules) {
  struct Lane {
    uint32_t lane, head, carrier;
  };
  struct Case {
    const char *what;
    uint8_t hrx, ltx, lrx, htx;
    uint8_t ltx_source[8], htx_source[8];
    std::vector<Lane> egress, ingress;
  };
  const Case cases[] = {
      {"four lanes each side, straight", 0x0f, 0x0f, 0x0f, 0x0f, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
       {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
       {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
      {"upper four lanes", 0xf0, 0xf0, 0xf0, 0xf0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
       {{4, 4, 4}, {5, 5, 5}, {7, 7, 7}},
       {{4, 4, 4}, {6, 6, 6}}},
      {"host lanes 0-3 onto line lanes 4-7", 0x0f, 0xf0, 0xf0, 0x0f, {0, 1, 2, 3, 4, 5, 6, 7},
       {0, 1, 2, 3, 4, 5, 6, 7},
       {{0, 0, 4}, {1, 1, 5}, {3, 3, 7}},
       {{4, 4, 0}, {7, 7, 3}}},
      {"crossbar swaps pairs", 0x0f, 0x0f, 0x0f, 0x0f, {1, 0, 3, 2, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
       {{0, 0, 1}, {1, 1, 0}, {2, 2, 3}, {3, 3, 2}},
       {{0, 0, 0}, {3, 3, 3}}},
      // Two host lanes a line lane: LTX j sends the pair headed by HRX 2j; HTX j sends LRX j / 2.
      {"eight host lanes onto four line lanes", 0xff, 0x0f, 0x0f, 0xff, {0, 2, 4, 6, 0xff, 0xff, 0xff, 0xff},
       {0, 0, 1, 1, 2, 2, 3, 3},
       {{0, 0, 0}, {1, 0, 0}, {2, 2, 1}, {3, 2, 1}, {4, 4, 2}, {5, 4, 2}, {6, 6, 3}, {7, 6, 3}},
       {{0, 0, 0}, {1, 1, 2}, {3, 3, 6}}},
      {"two line lanes, crossbar naming none", 0x03, 0x03, 0x03, 0x03, {0xff, 0xff, 2, 3, 4, 5, 6, 7},
       {0, 1, 2, 3, 4, 5, 6, 7},
       {{0, 0, 0}, {1, 1, 1}},
       {{0, 0, 0}, {1, 1, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    replace_die(true);  // a fresh die: each case claims its lanes afresh
    hostos_retimer_lane_timing(0, 0, 0, 0);
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, c.hrx, c.ltx, c.lrx, c.htx);
    vega_interface_rules_set_xbar(&r, c.htx_source, c.ltx_source);
    r.lrx.fec.mode = r.hrx.fec.mode = VEGA_FEC_MODE_DECODE;
    r.lrx.fec.type = r.hrx.fec.type = VEGA_FEC_TYPE_RS544;
    const uint32_t first = static_cast<uint32_t>(__builtin_ctz(c.hrx));
    ASSERT_EQ(vega_interface_enter_operational_state(0, first, &r), 0);
    for (const Lane &l : c.egress) {
      EXPECT_EQ(vega_efp_status2_get_master_channel(0, l.lane), l.head) << "HRX lane " << l.lane;
      EXPECT_EQ(vega_efp_status2_get_partner_channel(0, l.lane), l.carrier) << "HRX lane " << l.lane;
    }
    for (const Lane &l : c.ingress) {
      EXPECT_EQ(vega_ifp_status2_get_master_channel(0, l.lane), l.head) << "LRX lane " << l.lane;
      EXPECT_EQ(vega_ifp_status2_get_partner_channel(0, l.lane), l.carrier) << "LRX lane " << l.lane;
    }
    // The interface status reads the same map: the egress head of the first HRX lane and its line lane.
    vega_fpcs_status_t st;
    ASSERT_EQ(vega_interface_fpcs_get_status(0, first, &st), 0);
    EXPECT_EQ(st.egress_master, c.egress.front().head);
    EXPECT_EQ(st.ingress_partner, c.egress.front().carrier);
    EXPECT_EQ(st.egress_mode, 4u) << "RS544";
    EXPECT_EQ(st.ingress_mode, 4u) << "RS544";
  }
}

TEST_F(FpcsStatus, AlignmentInterrupts) {
  // One lane's bits, for every interface code: HRX names the bit by the lane, the others through the order.
  struct Case {
    uint32_t lane, intf;
    uint16_t written;
  };
  const Case cases[] = {{2, 1, 0x1010}, {2, 2, 0x1010}, {2, 8, 0x1010}, {2, 4, 0x0404}, {7, 4, 0x8080},
                        {0, 0, 0x4040}, {9, 4, 0},      {9, 1, 0}};
  for (const Case &c : cases) {
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    EXPECT_EQ(vega_fpcs_clear_alignment_interrupt(0, c.lane, c.intf), 0);
    hostos_retimer_log_enable(0);
    EXPECT_EQ(vegatest::writes_to(vreg::fec_align_latched), std::vector<uint16_t>{c.written})
        << c.lane << "/" << c.intf;
    EXPECT_TRUE(vegatest::writes_to(vreg::host_fec_align_latched).empty());
  }

  // An interface on channel 0: its lanes came up (gains latched); clearing leaves no loss; a partner leaving the
  // LRX lane latches a loss, found until cleared.
  bring_up();
  EXPECT_EQ(vega_interface_fpcs_clear_alignment_interrupts(0, 0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::fec_align_latched) & 0x4040, 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::host_fec_align_latched) & 0x0101, 0);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 0);
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0};
  hostos_retimer_partner(0, VEGA_INTF_LRX, 0, &gone);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 1);
  hostos_retimer_partner(0, VEGA_INTF_LRX, 0, nullptr);
  EXPECT_EQ(vega_interface_fpcs_clear_alignment_interrupts(0, 0), 0);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 0);
  // An interface that does not exist: the rules query fails.
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 5), 1);
  EXPECT_EQ(vega_interface_fpcs_clear_alignment_interrupts(0, 5), -1);

  // The egress side with the hitless mux: channel 0 is a master channel, skipped while the slave is active.
  hostos_retimer_poke(0, vreg::host_fec_align_latched, 0x0100);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 1);
  vega_hmux_rules_t mux{};
  mux.mode = VEGA_HMUX_RGB;
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &mux), 0);
  struct Pos {
    uint32_t position;
    uint8_t lost;
  };
  for (const Pos &p : {Pos{0, 1}, Pos{1, 0}, Pos{2, 0}}) {
    hostos_retimer_hmux_status(0, 8, p.position, 0, 1);  // the ingress word of LRX channel 0
    EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), p.lost) << p.position;
  }
  // Pattern as the default position: only the ingress side is examined.
  mux.mode = VEGA_HMUX_DISABLED;
  mux.default_position = VEGA_HMUX_SWITCH_TO_PATTERN;
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &mux), 0);
  vega_rules r;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &r), 0);
  ASSERT_EQ(r.hmux.default_position, VEGA_HMUX_SWITCH_TO_PATTERN);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 0);
  hostos_retimer_poke(0, vreg::fec_align_latched, 0x4000);  // the ingress side still counts
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 1);
}

TEST_F(FpcsStatus, Tables) {
  bring_up();
  // Ingress channel 1 has a second server lane (ID 2, AML), every other server lane reads ID 31.
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 1, vreg::fec_server2), 0x1f42);
  hostos_clock_advance_ms(1000);
  capture_stream();
  ASSERT_EQ(vega_interface_fpcs_status_query_dump(0, 0), 0);
  EXPECT_EQ(stream_text(), vegatest::rs544_interface_fec_status)
      << "the dump queries again: the second window is empty; the ingress row is the interface's own line lane";

  // Interfaces 1-7 do not exist: their rules queries fail, so the result is non-zero; the rows print all the same.
  capture_stream();
  EXPECT_EQ(vega_fpcs_status_query_dump(0), -1);
  const std::string text = stream_text();
  const std::string sep =
      "----+-----------+---+---------+-------+---------+-------+-----------+---------+-----+--------+---+---+--------"
      "--+----------+-----+\n";
  const std::string head =
      "\nFEC/PCS Status (die=0x0)\n"
      "=================================================================================================================="
      "================\n"
      "Ch# | Operation | RX PMD              | FEC/PCS                               | TX PMD               | AN-LT  "
      "                   |\n";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  const std::string egress = sep + "Egress (Host RX  ---> Line TX) + AN-LT @ Line Side\n" + sep +
                             "  0 | Dplx Rtmr |PAM| Y Y Y Y |9(DATA)|   RS544 | Y . . |  0  0 Y Y | Mst   . | Y Y | "
                             "a(DATA)|PAM| . |0(RESET  )|0(IDLE   )|    Y|\n"
                             "  1 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . . . |  0 1f . . | Mst   . | . . | "
                             "0(PWDN)|PAM| . |0(RESET  )|0(IDLE   )|    .|\n";
  EXPECT_NE(text.find(egress), std::string::npos) << text;
  // LNUP reads 0x1ed805 at the ingress order in both sections: egress lane 0's gain shows on row 6.
  EXPECT_NE(text.find("  6 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . Y . |"), std::string::npos);
  const std::string ingress1 =
      "  1 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . . . |  0 1f . . |   .   . | . . | 0(PWDN)|PAM| . "
      "|0(RESET  )|0(IDLE   )|    .|\n"
      "    |           |   |         |       |         |       |  2  2 Y . |         |     |        |   |  \n"
      "  2 | Dplx Rtmr |";
  EXPECT_NE(text.find(ingress1), std::string::npos) << text;
  EXPECT_EQ(text.find("|  2  2 Y . |"), text.rfind("|  2  2 Y . |")) << "one continuation row only";
  const std::string tail = sep + "\nTerminology:\n  ENCD = Encoding (PAM vs NRZ)    ALGN = Alignment\n";
  EXPECT_NE(text.find(tail), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 62), "  PTN  = Hitless Mux Pattern (if in pattern generation mode)\n\n");
}

// Host accesses of one die-wide status table with one interface in service.
TEST_F(FpcsStatus, AccessCount) {
  bring_up();
  const vegatest::Traffic before = vegatest::traffic();
  capture_stream();
  vega_fpcs_status_query_dump(0);
  const vegatest::Traffic after = vegatest::traffic();
  const uint64_t n = after.reads + after.writes - before.reads - before.writes;
  RecordProperty("fpcs_status_table_accesses", static_cast<int>(n));
  printf("die-wide FEC/PCS status table: %llu host accesses\n", static_cast<unsigned long long>(n));
  EXPECT_GE(n, 16u * 21u) << "at least the registers of every row";
}

}  // namespace
