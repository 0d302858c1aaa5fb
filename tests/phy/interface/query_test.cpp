// Rules and interface queries and the link-ready waits against the simulated firmware and its lanes.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

class Query : public vegatest::VegaTest {
 protected:
  // One interface on HRX 0-3 (and the same channels of the other sides), brought up.
  vega_rules bring_up(uint32_t hrx = 0, uint8_t map = 0x0f) {
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, map, map, map, map);
    EXPECT_EQ(vega_interface_init(0, hrx, &r), 0);
    EXPECT_EQ(vega_interface_enter_operational_state(0, hrx, &r), 0);
    return r;
  }
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000; }
};

TEST_F(Query, RefusalsAndReplyFaults) {
  bring_up();
  vega_rules r;
  memset(&r, 0x5a, sizeof r);
  EXPECT_EQ(vega_interface_rules_query(0, 8, &r), -1);
  EXPECT_EQ(log_count("hrx_channel cannot exceed maximum number of channels."), 1u);
  for (size_t i = 0; i < sizeof r; ++i) ASSERT_EQ(reinterpret_cast<unsigned char *>(&r)[i], 0x5a) << i;

  // A reply for another interface: -1 without a text.
  const size_t logs_before = logs().size();
  uint32_t reply[70] = {0xDA270000u | 70, 1, 3};
  hostos_retimer_mbox_script(0, 0x26, reply, 70, 1);
  EXPECT_EQ(vega_mcu_msg_vega_query_rules(0, 0, &r), -1);
  EXPECT_EQ(logs().size(), logs_before);

  // A reply cut short after the channels: the check word reads as missing, its text and -1, and the register
  // part is still read for the channels it named.
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 0, vreg::htx_fir_taps), 0x1234);
  const uint32_t short_reply[8] = {0xDA270000u | 8, 1, 0, 0, 0, 0, 0x000f000f, 0x000f000f};
  hostos_retimer_mbox_script(0, 0x26, short_reply, 8, 1);
  EXPECT_EQ(vega_interface_rules_query(0, 0, &r), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_query_rules: [CRITICAL]Unexpected check code from the query message"), 1u);
  EXPECT_EQ(r.channels.htx, 0x0f);
  EXPECT_EQ(r.htx.pre_tap[0], 0x1234);
  EXPECT_EQ(r.fw_dwld_timeout, 5000u);
}

TEST_F(Query, AfeReadBackByLevelAndVersion) {
  struct Case {
    uint32_t level;
    uint32_t version;
    VEGA_AFE_TRIM trim;       // expected afe_trim
    VEGA_AFE_TRIM entry;      // expected afe_trim_array[0]
  };
  // Sent: trim 6, entries 3. Level 16-18 read 5 bits of the register, which holds the trim (6 ^ 0x80).
  const Case cases[] = {
      {15, 0x0022040D, VEGA_AFE_TRIM_UNKNOWN, VEGA_AFE_TRIM_UNKNOWN},
      {15, 0x0022040E, static_cast<VEGA_AFE_TRIM>(6), static_cast<VEGA_AFE_TRIM>(3)},
      {16, 0x0022040D, VEGA_AFE_TRIM_UNKNOWN, static_cast<VEGA_AFE_TRIM>(6)},
      {18, 0x0022040D, VEGA_AFE_TRIM_UNKNOWN, static_cast<VEGA_AFE_TRIM>(6)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " version " << std::hex << c.version);
    hostos_retimer_set_level(0, c.level);
    hostos_retimer_set_versions(0, c.version, 0x1105);
    ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 1, 1, 1, 1);
    r.hrx.afe_trim = static_cast<VEGA_AFE_TRIM>(6);
    for (auto &t : r.hrx.afe_trim_array) t = static_cast<VEGA_AFE_TRIM>(3);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    vega_rules back;
    ASSERT_EQ(vega_interface_rules_query(0, 0, &back), 0);
    EXPECT_EQ(back.hrx.afe_trim, c.trim);
    EXPECT_EQ(back.hrx.afe_trim_array[0], c.entry);
  }
}

TEST_F(Query, ChannelMap) {
  EXPECT_EQ(vega_interface_channel_map(2, 5), 0x3c);
  EXPECT_EQ(vega_interface_channel_map(5, 2), 0);
  EXPECT_EQ(vega_interface_channel_map(6, 9), 0xc0);
  EXPECT_EQ(vega_interface_channel_map(6, 255), 0xc0);
  EXPECT_EQ(vega_interface_channel_map(0, 255), 0xff);
  EXPECT_EQ(vega_interface_channel_map(9, 255), 0);
}

TEST_F(Query, InterfacesAndTheirMaps) {
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_FORWARD_GEARBOX, &r);
  vega_interface_rules_set_channels(&r, 0x03, 0x03, 0x03, 0x03);
  const uint8_t htx[8] = {5, 4, 2, 3, 4, 5, 6, 7}, ltx[8] = {7, 6, 2, 3, 4, 5, 6, 7};
  vega_interface_rules_set_xbar(&r, htx, ltx);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 1, &r), 0);
  vega_interface_status_t st[8];
  memset(st, 0, sizeof st);
  ASSERT_EQ(vega_interfaces_query(0, st), 0);
  EXPECT_TRUE(st[1].active);
  EXPECT_EQ(st[1].hrx_channel, 1u);
  EXPECT_EQ(st[1].operational_mode, 1u);
  EXPECT_EQ(st[1].hrx_channels, 0x03);
  EXPECT_EQ(st[1].hrx_map, 0x03);
  EXPECT_EQ(st[1].htx_map, 0x30);  // sources 5 and 4
  EXPECT_EQ(st[1].ltx_map, 0xc0);  // sources 7 and 6
  EXPECT_FALSE(st[0].active);
  EXPECT_EQ(st[0].hrx_channel, 255u);
  EXPECT_EQ(st[0].htx_map, 0);

  // Scripted slots: mode code 4 folds the HRX bitmap; crossbar entries of 8 or more add nothing.
  uint32_t reply[18] = {0xDA290000u | 18, 1};
  reply[2] = 0x84000003u;                // slot 0: active, mode code 4, HRX channel 3
  reply[3] = 0x30000000u | 0x0300u | 3;  // HRX 0x30, LRX 0x03, HTX 0x03
  hostos_retimer_mbox_script(0, 0x28, reply, 18, 1);
  hostos_retimer_poke(0, vreg::htx_datapath + 6, 12 << 1);  // HTX channel 0's source lane 12
  ASSERT_EQ(vega_interfaces_query(0, st), 0);
  EXPECT_EQ(st[0].hrx_map, 0x33);
  EXPECT_EQ(st[0].lrx_map, 0x03);
  EXPECT_EQ(st[0].htx_map, 0x10);  // channel 0's source 12 adds nothing; channel 1's is 4
}

TEST_F(Query, InterfacesDumpText) {
  bring_up(2, 0x0c);
  capture_buffer(8192);
  EXPECT_EQ(vega_interfaces_query_dump(0), 0);
  std::string want =
      "Interfaces\n====================\n"
      "  Number | HRX Channel | Active | Operational Mode | Is Ready | Has Exc | Channels\n"
      "         |             |        |                  |          |         | HRX | LTX | LRX | HTX\n"
      "  -------+-------------+--------+------------------+----------+---------+-----+-----+-----+----\n";
  for (int i = 0; i < 8; ++i) {
    char line[160];
    if (i == 2)
      snprintf(line, sizeof line, "  %6d |  %10x | %6s | %-16s | %-8s | %-7s | %3x | %3x | %3x | %3x\n", i, 2u, "True",
               "Duplex Retimer", "False", "False", 0xcu, 0xcu, 0xcu, 0xcu);
    else
      snprintf(line, sizeof line, "  %6d |  ---------- | %6s | %-16s | %-8s | %-7s | %3x | %3x | %3x | %3x\n", i,
               "False", "Duplex Retimer", "False", "False", 0u, 0u, 0u, 0u);
    want += line;
  }
  EXPECT_EQ(buffer_text(), want);
  // A failed request prints a cleared table.
  capture_buffer(8192);
  hostos_retimer_mbox_fault(0, 0x28, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  EXPECT_EQ(vega_interfaces_query_dump(0), -1);
  EXPECT_NE(buffer_text().find("  %6d |  %10x |"), 0u);
  EXPECT_EQ(buffer_text().find("True"), std::string::npos);
}

TEST_F(Query, ChannelLinkReady) {
  int out = 7;
  EXPECT_FALSE(vega_channel_is_link_ready(0, 0, static_cast<vega_intf_t>(3), &out));
  EXPECT_EQ(out, -1);
  EXPECT_FALSE(vega_channel_is_link_ready(0, 2, VEGA_INTF_LTX, &out));
  EXPECT_EQ(out, 0);
  const uint64_t reads = hostos_retimer_access_count(0, 0);
  EXPECT_EQ(vega_channel_wait_for_link_ready(0, 0, VEGA_INTF_HRX, 0), -1);
  EXPECT_EQ(vega_channel_wait_for_link_ready(0, 0, VEGA_INTF_HRX, -5), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 0), reads);

  // 0xffff needs all four sides in one round; the lock is held throughout.
  bring_up(0, 0x01);
  hostos_retimer_lane_timing(0, 1, 1, 1);
  const uint64_t t0 = now_ms();
  EXPECT_EQ(vega_channel_wait_for_link_ready(0, 0, 0xffff, 100000), 0);
  EXPECT_GE(now_ms() - t0, 3u);
  EXPECT_TRUE(vega_channel_is_link_ready(0, 0, VEGA_INTF_LTX, &out));
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0};
  hostos_retimer_partner(0, VEGA_INTF_LRX, 0, &gone);
  EXPECT_EQ(vega_channel_wait_for_link_ready(0, 0, VEGA_INTF_HRX, 3000), 0);
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  EXPECT_EQ(vega_channel_wait_for_link_ready(0, 0, 0xffff, 3000), -1);
  EXPECT_EQ(hostos_phyhost_lock_calls(0) - locks, 1u);
}

TEST_F(Query, InterfaceWait) {
  // Lanes ready 40 ms after the bring-up: about 40 rounds, the lock released between them.
  hostos_retimer_lane_timing(0, 10, 20, 10);
  bring_up();
  const uint64_t t0 = now_ms();
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 100000), 0);
  const uint64_t waited = now_ms() - t0;
  EXPECT_GE(waited, 39u);
  EXPECT_LE(waited, 42u);
  EXPECT_GE(hostos_phyhost_lock_calls(0) - locks, 40u);
  EXPECT_TRUE(vega_interface_is_link_ready(0, 0, 0xf, nullptr));
  int out = 9;
  EXPECT_TRUE(vega_interface_is_link_ready(0, 0, 0xf, &out));
  EXPECT_EQ(out, 0);

  // Timeout 0 on a ready interface: the rules query's result, here a reply cut short after the channels.
  const uint32_t short_reply[8] = {0xDA270000u | 8, 1, 0, 0, 0, 0, 0x000f000f, 0x000f000f};
  hostos_retimer_mbox_script(0, 0x26, short_reply, 8, 1);
  const uint64_t t_short = now_ms();
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 100000), -1);
  EXPECT_EQ(now_ms(), t_short) << "ready in the first round";
  EXPECT_EQ(log_count("Interface is not active"), 0u);
  EXPECT_EQ(vega_wait_for_link_ready(0, 0), 0);

  // A detached partner: never ready. 3000 us: three sleeps, -1.
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0};
  hostos_retimer_partner(0, VEGA_INTF_HRX, 2, &gone);
  uint64_t t1 = now_ms();
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 3000), -1);
  EXPECT_EQ(now_ms() - t1, 3u);
  // Only the line side asked: ready.
  EXPECT_EQ(vega_interface_wait_for_link_ready_with_mask(0, 0, 0, VEGA_INTF_LRX | VEGA_INTF_LTX), 0);
  // Negative: no poll.
  t1 = now_ms();
  const uint64_t reads = hostos_retimer_addr_count(0, vreg::hrx_word, 0);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, -1), -1);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::hrx_word, 0), reads);
  EXPECT_EQ(now_ms(), t1);
  // The partner back: signal detect again, then the DSP and ready times.
  hostos_retimer_partner(0, VEGA_INTF_HRX, 2, nullptr);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 100000), 0);

  // An interface not in service, and one named beyond the channels.
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 5, 1000), -1);
  EXPECT_EQ(log_count("Interface is not active, can't wait for link ready"), 1u);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 8, 1000), -1);
}

TEST_F(Query, WaitSkipsAndPathCheck) {
  hostos_retimer_lane_timing(0, 0, 0, 0);
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 0x11, 0x11, 0x11, 0x11);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  ASSERT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);
  // HRX lane 0 down (partner gone): not ready, unless the mux is RGB, which ignores HRX channels 0-3.
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0};
  hostos_retimer_partner(0, VEGA_INTF_HRX, 0, &gone);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), -1);
  vega_hmux_rules_t rgb{};
  rgb.mode = VEGA_HMUX_RGB;
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &rgb), 0);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);
  hostos_retimer_partner(0, VEGA_INTF_HRX, 0, nullptr);
  vega_hmux_rules_t off{};
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &off), 0);
  ASSERT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);

  // The path check of HRX channel 4 (word bit 0): the line path of lane a (bits 4-7) and the host path of lane b
  // (bits 0-3) must be up.
  const uint32_t word4 = vreg::hrx_word + 4;
  hostos_retimer_poke(0, word4, static_cast<uint16_t>(hostos_retimer_peek(0, word4) | 1u));
  hostos_retimer_poke(0, vreg::egress_source + 4, 0x04);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);
  hostos_retimer_poke(0, vreg::egress_source + 4, 0x14);  // LRX lane 1 is not in service
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), -1);
  hostos_retimer_poke(0, vreg::egress_source + 4, 0x0c);  // a lane marked not ready
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), -1);
  // Mux bit with position 1: channel 4 goes on with the offset 4, so lane b = 4 is read as channel 8, the other
  // copy of the host path status.
  hostos_retimer_poke(0, vreg::egress_source + 4, 0x04);
  hostos_retimer_poke(0, word4, static_cast<uint16_t>(hostos_retimer_peek(0, word4) | 3u));
  hostos_retimer_hmux_status(0, 4, 1, 0, 0);
  const uint64_t other_copy = hostos_retimer_addr_count(0, vega_reg_channel_addr(0, 8, vreg::host_fec_server0), 0);
  vega_interface_wait_for_link_ready(0, 0, 0);
  EXPECT_EQ(hostos_retimer_addr_count(0, vega_reg_channel_addr(0, 8, vreg::host_fec_server0), 0), other_copy + 1);
  // Position 0 skips channels 4-7 entirely.
  hostos_retimer_hmux_status(0, 4, 0, 0, 0);
  hostos_retimer_poke(0, vreg::egress_source + 4, 0x0c);
  EXPECT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);
}

// The cost of the two most used operations in host accesses: one rules query at level 23 (a mailbox exchange
// of about 110 words and the register read-back) and one round of the interface wait.
TEST_F(Query, AccessCounts) {
  hostos_retimer_set_level(0, 23);
  hostos_retimer_lane_timing(0, 0, 0, 0);
  bring_up(0, 0xff);
  vega_rules r;
  vegatest::Traffic before = vegatest::traffic();
  ASSERT_EQ(vega_interface_rules_query(0, 0, &r), 0);
  vegatest::Traffic after = vegatest::traffic();
  const uint64_t query = after.reads + after.writes - before.reads - before.writes;
  before = after;
  ASSERT_EQ(vega_interface_wait_for_link_ready(0, 0, 0), 0);
  after = vegatest::traffic();
  const uint64_t wait = after.reads + after.writes - before.reads - before.writes - query;
  RecordProperty("rules_query_accesses", static_cast<int>(query));
  RecordProperty("wait_round_accesses", static_cast<int>(wait));
  printf("rules query at level 23: %llu host accesses; one wait round: %llu more\n",
         static_cast<unsigned long long>(query), static_cast<unsigned long long>(wait));
  EXPECT_GE(query, 500u);
  EXPECT_LE(query, 900u);
  EXPECT_LE(wait, 64u) << "at most eight channels of four sides, with the path check";
}

}  // namespace
