// Port control and diagnostic requests, checked against the simulated card's port state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dispatch_fixture.h"
#include "optics_faults.h"
#include "optics_coh_records.h"

namespace disptest {
namespace {

// Requests are packed by byte offset, sent with ask, and judged by the returned status or data
// together with what the simulated card and the port records hold afterwards. The diagnostics
// fixture below extends this one with a shorter request layout and with recognisable port blocks.
// Steps within a test build on each other: a breakout type, a missing module or a fault set early
// still holds for later requests, so their order matters. The platform-call log is cleared before
// a request whose calls are looked up, and port set-up that a request depends on is written after
// start. Each test ends by checking that its requests, refused ones included, were answered
// exactly once.
class PortCtlTest : public DispatchTest {
 protected:
  // A failed lookup fails the test but still returns, with the structure zero-filled beforehand,
  // so callers never compare uninitialised fields.
  static hostos_card_port_info info(uint32_t port) {
    hostos_card_port_info i{};
    EXPECT_EQ(0, hostos_card_port_info_get(0, port, &i));
    return i;
  }
  // The last field is one byte at offset 40, so a full request is 41 bytes long. A sub-port of -1
  // travels as 0xffffffff.
  static Req admin2(uint16_t port, uint32_t state, int32_t subport = 0) {
    return Req{}.u32(20, 0).u16(24, port).u16(26, 0).u32(28, (uint32_t)subport).u16(32, kSlot).u32(36, state).u8(40, 0xf);
  }
  static Req ifname(uint32_t state, const std::string &name) {
    Req r;
    r.u32(20, 0).u32(24, state);
    // Offsets count from 20 bytes before the body, so the name at offset 28 starts at body byte 8.
    // The extra byte leaves room for the terminator, which the copy below does not write itself.
    r.size(28 + name.size() + 1);
    memcpy(r.body.data() + 8, name.c_str(), name.size());
    return r;
  }
  // The lane the last admin-state-by-name platform call was given (the card logs it as the call's out value).
  static int64_t last_ifname_lane() {
    // Searches from the newest entry back, so an older call cannot hide the latest one. The result
    // is -1 when the log holds no such call, which lets a test tell "not called" from lane 0.
    hostos_card_call c{};
    for (size_t i = hostos_card_log_size(); i-- > 0;)
      if (hostos_card_log_get(i, &c) == 0 && c.kind == HOSTOS_CARD_PORT_OP &&
          c.op == OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME)
        return (int64_t)c.out;
    return -1;
  }
  // Folds the valid flag and the state into one number: 0 means the entry is not valid, 100 a
  // valid state 0 and 101 a valid state 1. Without the offset, a stored state 0 would look like an
  // entry that was not written.
  uint32_t coh_admin(uint32_t port, uint32_t entry) {
    const optics_shmem_data &c = p(port)->restart_rec->coh;
    return c.is_valid_client_admin_state[entry] != 0 ? c.client_admin_state[entry] + 100 : 0;
  }
};

TEST_F(PortCtlTest, AdminStateClearsHiBerMergesAndRespectsThePowerBudget) {
  // Raised first so that the request has something to clear; otherwise the check after it would
  // pass without any clearing.
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, OPTICS_FM_FAULT_HI_BER, "RAISE", 1, 1));
  hostos_card_log_clear();
  EXPECT_EQ(0, ask(DISPATCH_SET_ADMIN_STATE, admin2(1, 0)).status);
  EXPECT_FALSE(declared(p(1), OPTICS_FM_FAULT_HI_BER));
  EXPECT_EQ(0u, info(1).admin_state);
  EXPECT_EQ(100u, coh_admin(1, 0)) << "entry 0 without breakout";

  EXPECT_EQ(0, ask(DISPATCH_SET_ADMIN_STATE, admin2(1, 1)).status);
  EXPECT_EQ(1u, info(1).admin_state);

  // A sub-port picks entry 1 + sub-port; one beyond the eight is refused before anything is written.
  p(2)->bo_type = 5;
  EXPECT_EQ(0, ask(DISPATCH_SET_ADMIN_STATE, admin2(2, 1, 3)).status);
  EXPECT_EQ(101u, coh_admin(2, 4));
  // These are the values just outside 0 to 7.
  for (int32_t bad : {8, -1}) {
    EXPECT_EQ(22, ask(DISPATCH_SET_ADMIN_STATE, admin2(2, 0, bad)).status) << bad;
  }
  // Entry 0 is where sub-port -1 would land (1 + -1 = 0), so a write made before the range check
  // would show here as 100.
  EXPECT_EQ(0u, coh_admin(2, 0));

  // The merge happens without a module; the state is then refused.
  p(3)->state = OPTICS_STATE_NO_MODULE;
  EXPECT_EQ(2, ask(DISPATCH_SET_ADMIN_STATE, admin2(3, 1)).status);
  EXPECT_EQ(101u, coh_admin(3, 0));

  // A budgeted controller without granted power: 2, no platform call.
  card()->controller[0].power_budget_feature_enabled = 1;
  p(0)->restart_rec->power_budget_granted = 0;
  // Cleared so that the count below covers this one request and not the earlier successful ones.
  hostos_card_log_clear();
  EXPECT_EQ(2, ask(DISPATCH_SET_ADMIN_STATE, admin2(0, 1)).status);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ADMIN_STATE));
  EXPECT_EQ(22, ask(DISPATCH_SET_ADMIN_STATE, admin2(9, 1)).status);
  // Cutting at 40 drops just the last byte of the 41.
  EXPECT_EQ(22, ask(DISPATCH_SET_ADMIN_STATE, admin2(1, 1).size(40)).status) << "short";
  expect_each_answered_once();
}

TEST_F(PortCtlTest, AdminStateByNameChecksTheNameAgainstThePort) {
  start(queuetest::card_text(8));
  p(5)->ifh_count = 1;
  // Speeds are in kbit/s: 100000000 is 100G and agrees with the HundredGigE prefix, as 25000000
  // does with TwentyFiveGigE on port 6.
  p(5)->if_speed = 100000000;
  hostos_card_log_clear();
  EXPECT_EQ(0, ask(DISPATCH_ADMIN_STATE_BY_IFNAME, ifname(1, "HundredGigE0_3_0_5")).status);
  EXPECT_EQ(1u, info(5).admin_state);
  EXPECT_EQ(0, last_ifname_lane()) << "a name without sub-port passes lane 0";

  p(6)->bo_type = 5;
  // Sub-port 3 uses handle index 4, so five handles are the fewest that reach it.
  p(6)->ifh_count = 5;
  p(6)->if_speed = 25000000;
  EXPECT_EQ(0, ask(DISPATCH_ADMIN_STATE_BY_IFNAME, ifname(0, "TwentyFiveGigE0_3_0_6_3")).status);
  EXPECT_EQ(100u, coh_admin(6, 4)) << "lane 3: entry 4";
  EXPECT_EQ(3, last_ifname_lane());
  // The rows run in order and their changes add up. The first lowers port 6 to four handles; the
  // second restores five, so that from there the breakout type alone is the reason for the
  // refusal. Port 5 keeps its 100G speed throughout, which is what makes the TenGigE name
  // mismatch.
  struct Row {
    const char *name;
    std::function<void()> arrange;
    std::string ifname;
    int32_t status;
  } rows[] = {
      {"four handles are too few for sub-port 3", [this] { p(6)->ifh_count = 4; }, "TwentyFiveGigE0_3_0_6_3", 2},
      {"no breakout", [this] { p(6)->bo_type = 0; p(6)->ifh_count = 5; }, "TwentyFiveGigE0_3_0_6_3", 2},
      {"breakout 1", [this] { p(6)->bo_type = 1; }, "TwentyFiveGigE0_3_0_6_3", 2},
      {"breakout 255", [this] { p(6)->bo_type = 255; }, "TwentyFiveGigE0_3_0_6_3", 2},
      {"speed differs", [] {}, "TenGigE0_3_0_5", 2},
      {"interfaces not created", [this] { p(7)->ifh_count = 0; }, "HundredGigE0_3_0_7", 11},
      {"unknown slot", [] {}, "HundredGigE0_4_0_5", 22},
      {"port out of range", [] {}, "HundredGigE0_3_0_9", 22},
      {"no port number", [] {}, "HundredGigE0_3_0", 22},
      {"unknown prefix", [] {}, "Bundle-Ether0_3_0_5", 22},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    r.arrange();
    // Without this, the lane of an earlier accepted call would still be found and -1 could not
    // prove a refusal.
    hostos_card_log_clear();
    EXPECT_EQ(r.status, ask(DISPATCH_ADMIN_STATE_BY_IFNAME, ifname(1, r.ifname)).status);
    EXPECT_EQ(-1, last_ifname_lane()) << "refused before the platform call";
  }
  Req unterminated = ifname(1, "HundredGigE0_3_0_5");
  // Removes the terminator byte, leaving all the characters of a name that was accepted above.
  unterminated.body.pop_back();
  EXPECT_EQ(22, ask(DISPATCH_ADMIN_STATE_BY_IFNAME, unterminated).status);
  expect_each_answered_once();
}

TEST_F(PortCtlTest, TxDisableAutonegSynceAndPhyMode) {
  Req tx;
  tx.u32(20, 0).u16(24, 2).u16(26, 0).u16(32, kSlot).u32(36, 1).u32(40, 0x3);
  EXPECT_EQ(0, ask(DISPATCH_ADMIN_STATE, tx).status);
  EXPECT_EQ(1u, info(2).tx_disabled);
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TX_DISABLE, 0, 1));
  start(queuetest::card_text(4, "", " phys=2"));
  // Reuses the request that succeeded on port 2 and changes the port alone, so the different
  // status comes from the operation withdrawn for port 1.
  tx.u16(24, 1);
  EXPECT_EQ(95, ask(DISPATCH_ADMIN_STATE, tx).status) << "a present port without the operation";

  Req an;
  an.u16(20, 2).u16(22, 0).u32(24, 2).u16(28, kSlot).u32(32, 17).u32(36, 1);
  EXPECT_EQ(0, ask(DISPATCH_SET_LINESIDE_AUTONEG, an).status);
  EXPECT_EQ(1u, info(2).lineside_an);

  EXPECT_EQ(0, ask(DISPATCH_SET_SYNCE, Req{}.u8(20, 3).u8(21, 4).u16(22, 2).u16(24, 0).u16(30, kSlot)).status);
  EXPECT_EQ(3u, info(2).synce[0]);
  EXPECT_EQ(4u, info(2).synce[1]);
  Answer a = ask(DISPATCH_GET_SYNCE, Req{}.u16(20, 2).u16(22, 0).u16(28, kSlot));
  EXPECT_EQ(0, a.status);
  // The first two bytes are the values set just above, read back in the same order.
  EXPECT_EQ((std::vector<uint8_t>{3, 4, 0, 0, 0x04, 0x03, 0, 0x5e}), a.data);
  a = ask(DISPATCH_GET_SYNCE, Req{}.u16(20, 9).u16(22, 0).u16(28, kSlot));
  EXPECT_EQ(22, a.status);
  EXPECT_EQ(std::vector<uint8_t>(8, 0), a.data) << "eight zero bytes on a failed lookup";

  // Sub-ports by breakout type.
  struct Row {
    uint32_t bo;
    // Number of sub-ports accepted, counted from 0. Breakout 4 takes 0 to 9 and refuses 10, which
    // is why the loop runs to 10; a count of 0 means that even sub-port 0 is refused.
    uint32_t valid;
  } rows[] = {{0, 1}, {3, 4}, {4, 10}, {5, 4}, {10, 8}, {11, 1}, {12, 3}, {13, 0}, {14, 0}, {255, 0}};
  for (const Row &r : rows) {
    p(1)->bo_type = r.bo;
    for (uint32_t sub = 0; sub <= 10; ++sub) {
      const Answer m = ask(DISPATCH_SET_PHY_MODE, Req{}.u16(20, 1).u16(22, 0).u32(24, sub).u16(28, kSlot).u32(32, 7));
      EXPECT_EQ(sub < r.valid ? 0 : 95, m.status) << "breakout " << r.bo << " sub-port " << sub;
    }
  }
  // Index 9 is reached by the breakout 4 row alone, so this shows that its highest sub-port was
  // really written with the requested 7.
  EXPECT_EQ(7u, info(1).phy_mode[9]);
  expect_each_answered_once();
}

TEST_F(PortCtlTest, FecModeAndPhySpeed) {
  auto fec = [](uint8_t mode, uint32_t lane) {
    // The fields are packed: the one-byte mode at 32 leaves those after it at odd offsets, and the
    // request ends at byte 43.
    return Req{}.u32(20, 1).u32(24, 2).u32(28, 3).u8(32, mode).u16(33, 1).u16(35, 0).u32(37, lane).u16(41, kSlot);
  };
  // A marker that differs from the requested mode 2 and from the 1 read back later, so each
  // outcome can be told apart.
  p(1)->fec_enable = 9;
  EXPECT_EQ(0, ask(DISPATCH_UPDATE_FEC_MODE, fec(2, 3)).status);
  EXPECT_EQ(2u, info(1).lane_fec[3]);
  EXPECT_EQ(9u, p(1)->fec_enable) << "a taken mode changes no stored value";
  EXPECT_EQ(0u, p(1)->lane_fec[3]);
  // A refused mode reads the port's FEC back.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_UPDATE_FEC), HOSTOS_CARD_KEY(0, 1), 5, 0, 1);
  EXPECT_EQ(0, ask(DISPATCH_UPDATE_FEC_MODE, fec(2, 3)).status);
  // The request asked for 2 and the stored value was 9, so 1 can only have come from the
  // read-back. The status is still 0 although the card refused the mode.
  EXPECT_EQ(1u, p(1)->fec_enable);
  EXPECT_EQ(1u, p(1)->lane_fec[3]);
  // Lanes run from 0 to 7, so 8 is the first one out of range.
  EXPECT_EQ(22, ask(DISPATCH_UPDATE_FEC_MODE, fec(2, 8)).status) << "eight lanes";
  EXPECT_EQ(22, ask(DISPATCH_UPDATE_FEC_MODE, fec(2, 3).size(42)).status) << "short";

  // Port 1 runs 100G only: 40G is unsupported, raised once, and cleared by the next supported request.
  start(queuetest::card_text(4, "", " phys=2", "port 0 1 speeds=100000000\n"));
  auto speed = [](uint32_t kbps) {
    return Req{}.u16(20, 1).u16(22, 0).u16(28, kSlot).u32(32, 17).u32(36, kbps).u32(40, 0);
  };
  // Expected lists of fault changes following a speed request. A raise and a clear both appear as
  // the fault's code, so the declared checks tell which of them happened; an empty list means no
  // change.
  const std::vector<uint32_t> unsup{OPTICS_FM_FAULT_SPEED_CFG_UNSUP}, none;
  const char *const speed_req = "Setting phy_speed to ";
  EXPECT_EQ(0, ask(DISPATCH_SET_PHY_SPEED, speed(40000000)).status);
  EXPECT_TRUE(declared(p(1), OPTICS_FM_FAULT_SPEED_CFG_UNSUP));
  EXPECT_EQ(unsup, declared_since(speed_req, "Ctrl 0 Port 1"));
  EXPECT_EQ(0, ask(DISPATCH_SET_PHY_SPEED, speed(40000000)).status);
  EXPECT_TRUE(declared(p(1), OPTICS_FM_FAULT_SPEED_CFG_UNSUP));
  EXPECT_EQ(none, declared_since(speed_req, "Ctrl 0 Port 1")) << "raised once";
  EXPECT_EQ(0, ask(DISPATCH_SET_PHY_SPEED, speed(100000000)).status);
  EXPECT_FALSE(declared(p(1), OPTICS_FM_FAULT_SPEED_CFG_UNSUP));
  EXPECT_EQ(unsup, declared_since(speed_req, "Ctrl 0 Port 1")) << "the clear";
  EXPECT_EQ(0, ask(DISPATCH_SET_PHY_SPEED, speed(100000000)).status);
  EXPECT_EQ(none, declared_since(speed_req, "Ctrl 0 Port 1")) << "nothing left to clear";
  p(1)->state = OPTICS_STATE_NO_MODULE;
  // The speed is one the port supports, so the missing module alone causes the 2.
  EXPECT_EQ(2, ask(DISPATCH_SET_PHY_SPEED, speed(100000000)).status);
  expect_each_answered_once();
}

// ---- Diagnostics ----

class DiagTest : public PortCtlTest {
 protected:
  // The port is a single byte, wide enough to name port 200, which has no record.
  static Req diag(uint8_t port, uint8_t lane = 0) { return Req{}.u8(21, kSlot).u8(22, 0).u8(23, port).u8(24, lane); }
  // Blocks the port answers: the status filled with `fill`, block A and B with their kind words at 256.
  static void blocks(uint32_t port, uint8_t fill, uint32_t kind_a, uint32_t kind_b) {
    // Each block has its own filler, so one byte of a reply shows which block was copied. Byte 796
    // of the status stands out from the fill because the PHY details reply takes a lane number
    // from it.
    std::vector<uint8_t> st(2152, fill), a(272, 0xaa), b(272, 0xbb);
    st[796] = 0x42;
    memcpy(a.data() + 256, &kind_a, 4);
    memcpy(b.data() + 256, &kind_b, 4);
    ASSERT_EQ(0, hostos_card_set_port_blocks(0, port, st.data(), a.data(), b.data()));
  }
};

TEST_F(DiagTest, PhyDetailsGiveLaneNumbersAndTheChosenBlock) {
  p(1)->bo_type = 5;
  p(1)->ifhandles[0] = 0x500;
  p(1)->ifhandles[3] = 0x503;
  p(1)->ifh_count = 5;
  p(1)->lane_fec[0] = 4;
  blocks(1, 0x11, 3, 0);
  // Port 2 in 2x100: four lanes per sub-interface, so its second sub-interface starts at lane index 4.
  p(2)->bo_type = OPTICS_BO_2X100;
  p(2)->ifhandles[0] = 0x600;
  p(2)->ifhandles[2] = 0x602;
  p(2)->ifh_count = 3;
  blocks(2, 0x11, 0, 3);
  struct Row {
    uint32_t ifh;
    uint8_t lane_idx, lane_no;
    uint8_t block;
  } rows[] = {{0x500, 255, 0x42, 0xbb}, {0x503, 2, 3, 0xbb}, {0x602, 4, 8, 0xaa}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.ifh);
    const Answer a = ask(DISPATCH_PHY_DETAILS, Req{}.u32(20, r.ifh));
    ASSERT_EQ(2456u, a.data.size());
    EXPECT_EQ(r.lane_idx, a.data[0]);
    EXPECT_EQ(r.lane_no, a.data[1]);
    EXPECT_EQ(0x11, a.data[8]);
    // The status begins at byte 8 and is 2152 bytes long, so the chosen block starts at 8 + 2152 =
    // 2160.
    EXPECT_EQ(r.block, a.data[2160]) << "block A's word 3 picks block B, any other word block A";
  }
  const Answer none = ask(DISPATCH_PHY_DETAILS, Req{}.u32(20, 0x999));
  EXPECT_EQ(std::vector<uint8_t>(2456, 0), none.data);
  // A port without the information read (then without both reads) sends the zeroed reply.
  for (int op : {OPTICS_PD_OP_HW_INFO, OPTICS_PD_OP_HW_STATUS_GET}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, op, 0, 1));
    start(queuetest::card_text(4, "", " phys=2"));
    p(1)->bo_type = 5;
    p(1)->ifhandles[0] = 0x500;
    p(1)->ifh_count = 1;
    // The blocks are filled with non-zero bytes, so an all-zero reply proves that nothing was
    // copied from them.
    blocks(1, 0x11, 3, 0);
    const Answer a = ask(DISPATCH_PHY_DETAILS, Req{}.u32(20, 0x500));
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(std::vector<uint8_t>(2456, 0), a.data);
  }
  expect_each_answered_once();
}

TEST_F(DiagTest, RegisterEepromAndInternalDetailsHaveFixedSizes) {
  Answer a = ask(DISPATCH_OPER_REG_DETAILS, diag(1, 2));
  ASSERT_EQ(12772u, a.data.size());
  EXPECT_EQ(256u, a.word(12760));
  EXPECT_EQ(0u, a.word(12764));
  EXPECT_NE(0, a.data[0]) << "the dump text";
  p(2)->state = OPTICS_STATE_NO_MODULE;
  a = ask(DISPATCH_OPER_REG_DETAILS, diag(2));
  std::vector<uint8_t> only_flag(12772, 0);
  // With no module, this byte is the sole non-zero one: neither dump text nor a length is sent.
  only_flag[12768] = 1;
  EXPECT_EQ(only_flag, a.data);

  a = ask(DISPATCH_OPER_PHY_EEPROM, diag(1));
  ASSERT_EQ(9012u, a.data.size());
  EXPECT_EQ(256u, a.word(9008));
  a = ask(DISPATCH_OPER_PHY_EEPROM, diag(2));
  // Here the missing module of port 2 is reported in the word at 4, ahead of the data at 8.
  EXPECT_EQ(1u, a.word(4));

  blocks(1, 0x22, 3, 0);
  a = ask(DISPATCH_OPER_INTERNAL_DETAILS, diag(1));
  ASSERT_EQ(2432u, a.data.size());
  EXPECT_EQ(0x22, a.data[0]);
  // Block A's word is 3, which would pick block B in the PHY details reply. Here block B's word is
  // 0, so block A is sent; the next call swaps the words and gets block B.
  EXPECT_EQ(0xaa, a.data[2152]) << "block B's word decides here";
  EXPECT_EQ(1u, a.word(2424));
  blocks(1, 0x22, 0, 3);
  EXPECT_EQ(0xbb, ask(DISPATCH_OPER_INTERNAL_DETAILS, diag(1)).data[2152]);
  // Port 2 still has no module, so even the word at 2424, which was 1 for port 1, stays 0.
  EXPECT_EQ(std::vector<uint8_t>(2432, 0), ask(DISPATCH_OPER_INTERNAL_DETAILS, diag(2)).data);
  EXPECT_EQ(std::vector<uint8_t>(9012, 0), ask(DISPATCH_OPER_PHY_EEPROM, diag(200)).data) << "port beyond the records";

  Answer q = ask(DISPATCH_QSA_SFP_STATE, Req{}.u32(20, kSlot).u32(24, 1));
  EXPECT_EQ(0, q.status);
  EXPECT_EQ(std::vector<uint8_t>{1}, q.data);
  EXPECT_EQ(2, ask(DISPATCH_QSA_SFP_STATE, Req{}.u32(20, kSlot).u32(24, 2)).status);
  expect_each_answered_once();
}

// The reply holds at most 8,999 EEPROM bytes; the count tells how many were read.
TEST_F(DiagTest, AnEepromLongerThanTheReplyIsCutAndCounted) {
  // One length lies beyond the limit and one exactly on it, to catch a cut that is off by one.
  start(queuetest::card_text(4, "", " phys=2", "port 0 1 eeprom_len=10000\nport 0 2 eeprom_len=8999\n"));
  const Answer a = ask(DISPATCH_OPER_PHY_EEPROM, diag(1));
  ASSERT_EQ(9012u, a.data.size());
  EXPECT_EQ(10000u, a.word(9008));
  EXPECT_EQ(0u, a.word(0));
  EXPECT_EQ(0u, a.word(4));
  // The simulated EEPROM holds the low byte of each index: 4000 gives 160 and 8998 gives 38. Index
  // 8998 is the last that fits.
  for (size_t i : {256u, 4000u, 8998u}) EXPECT_EQ((uint8_t)i, a.data[8 + i]) << "EEPROM byte " << i;
  // The data area spans bytes 8 to 9007, one more than the 8,999 copied, and that last byte must
  // stay zero.
  EXPECT_EQ(0, a.data[8 + 8999]) << "nothing past the 8,999 bytes";
  const Answer exact = ask(DISPATCH_OPER_PHY_EEPROM, diag(2));
  EXPECT_EQ(8999u, exact.word(9008));
  EXPECT_EQ((uint8_t)8998, exact.data[8 + 8998]);
  expect_each_answered_once();
}

}  // namespace
}  // namespace disptest
