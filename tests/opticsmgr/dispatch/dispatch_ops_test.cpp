// Port properties and the operation-flow requests, sent by a client over the manager's channel.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "dispatch_fixture.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "optics_queue.h"
#include "portcodes/portcodes.h"

namespace disptest {
namespace {

// The forwarding library reads the manager's record through the one declaration, not a copy of its layout.
static_assert(std::is_same_v<velkor_fwdlib_port_props, optics_port_prop>);

// Holds the helpers that build a port-properties request and pick single records out of its
// answer.
class PortPropTest : public DispatchTest {
 protected:
  // A request of entries {port, instance, slot}.
  static Req props(const std::vector<std::array<uint16_t, 3>> &entries) {
    // The count is at offset 20 and each entry takes 12 bytes from offset 24: port at 0, instance
    // at 2 and slot at 8 within the entry. The bytes between are left zero, and the final size()
    // adds the entry's tail, so two entries make a message of 48 bytes.
    Req r;
    r.u32(20, (uint32_t)entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      r.u16(24 + 12 * i, entries[i][0]).u16(26 + 12 * i, entries[i][1]).u16(32 + 12 * i, entries[i][2]);
    r.size(24 + 12 * entries.size());
    return r;
  }
  static optics_port_prop rec(const Answer &a, size_t i) {
    // The record is copied out because the answer is a plain byte vector with no alignment
    // promise. When the answer is too short the record stays all zero, so a zero field alone does
    // not prove that a record arrived; the status or the data size does.
    optics_port_prop out{};
    if (a.data.size() >= (i + 1) * sizeof out) memcpy(&out, a.data.data() + i * sizeof out, sizeof out);
    return out;
  }
};

TEST_F(PortPropTest, RecordsCarryThePortsValuesInRequestOrder) {
  // The fields get mostly different values, so a record that mixes two of them up is noticed.
  optics_ctx *p2 = p(2);
  p2->lane_settings.pre = 11;
  p2->lane_settings.lp_dfe = 12;
  p2->lane_settings.post3 = 13;
  p2->cr_mode = 4;
  p2->cr_mode_override = 6;
  p2->fec_enable = 1;
  p2->line_fec = 77;
  p2->port_mode = 6;
  p2->media_type = 2;
  p2->fips = 1;
  p2->an_enable = 1;
  strcpy(p2->optics_type_str, "QSFP28 100G LR4");
  // Port 9 does not exist on this four-port card. It is asked first, so that finding port 2 in the
  // second record shows that a bad entry keeps its place and does not end the request.
  const Answer a = ask(DISPATCH_PORT_PROP, props({{9, 0, kSlot}, {2, 0, kSlot}}));
  ASSERT_EQ(0, a.status);
  ASSERT_EQ(2 * OPTICS_DISPATCH_PROPS_SIZE, a.data.size());
  const std::vector<uint8_t> zero(OPTICS_DISPATCH_PROPS_SIZE, 0);
  EXPECT_TRUE(std::equal(zero.begin(), zero.end(), a.data.begin())) << "an entry out of range gives a zero record";
  const optics_port_prop r = rec(a, 1);
  EXPECT_EQ(p2->optics_type, r.optics_type);
  EXPECT_EQ(get_optics_position(kSlot, 2, 0), r.npu_position);
  EXPECT_EQ(1u, r.inserted);
  EXPECT_EQ(11u, r.pre);
  EXPECT_EQ(12u, r.lp_dfe);
  EXPECT_EQ(13u, r.post3);
  EXPECT_EQ(6u, r.cr_mode) << "the override wins";
  EXPECT_EQ(1u, r.fec_type);
  EXPECT_EQ(77u, r.fec_line_side);
  EXPECT_EQ(6u, r.port_mode);
  EXPECT_EQ(2u, r.media_type);
  EXPECT_EQ(1u, r.fips);
  EXPECT_EQ(1u, r.autoneg);
  EXPECT_EQ(0x10u, r.card_type);
  EXPECT_EQ(1u, r.is_power_budget_granted) << "no power budget on the controller";
  EXPECT_STREQ("QSFP28 100G LR4", r.type_str);
  EXPECT_EQ(0u, r.flags);
  EXPECT_EQ(0, r.ingress_p2p_delay);
  EXPECT_EQ(0, r.ts_adjust);
  expect_each_answered_once();
}

TEST_F(PortPropTest, FecRulesFollowTheBreakout) {
  // Each row gives the port's breakout, FEC switch, FEC kind and number of interface handles, then
  // the type and enable values expected in the record. With breakout 5 and FEC on, kinds 4 and 2
  // give types 4 and 2, and another kind gives type 1. With a single handle the kind is ignored:
  // kind 2 then gives 1 and 1, not 2 and 0.
  struct Row {
    const char *name;
    uint32_t bo, fec_enable, fec_kind, ifh_count;
    uint32_t want_type, want_enable;
  } rows[] = {
      {"4x10", 3, 1, 0, 2, 2, 0},         {"4x25 FEC off", 5, 0, 4, 4, 0, 0}, {"4x25 kind 4", 5, 1, 4, 4, 4, 1},
      {"4x25 kind 2", 5, 1, 2, 4, 2, 0},  {"4x25 other", 5, 1, 9, 4, 1, 1},   {"4x25 one handle", 5, 1, 2, 1, 1, 1},
      {"no breakout", 0, 0, 2, 1, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    optics_ctx *q = p(1);
    q->bo_type = r.bo;
    q->fec_enable = r.fec_enable;
    q->fec_kind = r.fec_kind;
    q->ifh_count = (uint8_t)r.ifh_count;
    const optics_port_prop got = rec(ask(DISPATCH_PORT_PROP, props({{1, 0, kSlot}})), 0);
    EXPECT_EQ(r.want_type, got.fec_type);
    EXPECT_EQ(r.want_enable, got.fec_enable);
    EXPECT_EQ(r.bo, got.breakout_type);
  }
}

TEST_F(PortPropTest, QuadSpeedCarrierDelayPendingBreakoutAndPhySync) {
  // Port 0 sits in quad 1 (code 1: 25G); port 3 in no quad and holds a 1G module.
  start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
        "port 0 0 quad=1\nmodule 0 0-2 speed=100000000\nmodule 0 3 speed=1000000\n");
  // Set after start(), which builds the card anew. Quad 1 is the one that the card text assigns to
  // port 0.
  card()->controller[0].quad_speed[1] = OPTICS_QUAD_SPEED_25G;
  Answer a = ask(DISPATCH_PORT_PROP, props({{0, 0, kSlot}, {3, 0, kSlot}}));
  // Speeds are in kbit/s, so 25G reads 25000000; the same unit is used for the modules in the card
  // text.
  EXPECT_EQ(25000000u, rec(a, 0).quad_speed);
  EXPECT_EQ(0u, rec(a, 1).quad_speed);

  // The 1G module counts only on a port that allows the speed query.
  p(3)->speed_query_flags = 1;
  // Nothing but the query flag differs between this request and the next, so the change from 300
  // to 0 comes from the flag and not from the module.
  EXPECT_EQ(300u, rec(ask(DISPATCH_PORT_PROP, props({{3, 0, kSlot}})), 0).carrier_delay);
  p(3)->speed_query_flags = 0;
  EXPECT_EQ(0u, rec(ask(DISPATCH_PORT_PROP, props({{3, 0, kSlot}})), 0).carrier_delay);

  // With the pending-breakout flag the head of the queue tells the breakout.
  ASSERT_EQ(0u, add_update_req_to_list(update_req({2})));
  ASSERT_NE(nullptr, p(2)->op_list);
  // The queued operation says breakout 5 while the port itself says 0, so the record shows which
  // of the two was read. Without the flag it is the port's own value.
  p(2)->op_list->breakout_type = 5;
  p(2)->bo_type = 0;
  EXPECT_EQ(0u, rec(ask(DISPATCH_PORT_PROP, props({{2, 0, kSlot}})), 0).breakout_type);
  ctx_->pending_breakout = 1;
  EXPECT_EQ(5u, rec(ask(DISPATCH_PORT_PROP, props({{2, 0, kSlot}})), 0).breakout_type);

  // The card types that need a synchronised PHY init: one class on every port, one below port 32.
  struct Row {
    uint32_t card_type;
    uint8_t want;
  } rows[] = {{57, 1}, {58, 1}, {74, 1}, {75, 1}, {0x10, 0}};
  for (const Row &r : rows) {
    // The type is read from the controller for each request, so changing it here is enough and the
    // card need not be restarted.
    card()->controller[0].board_type = r.card_type;
    EXPECT_EQ(r.want, rec(ask(DISPATCH_PORT_PROP, props({{1, 0, kSlot}})), 0).need_phy_init_sync) << r.card_type;
  }
}

// Byte 112 is the card's skip-mirror answer for the controller's card type, 0 on a card without the operation.
TEST_F(PortPropTest, SkipMirrorComesFromTheCardOperation) {
  EXPECT_EQ(0u, rec(ask(DISPATCH_PORT_PROP, props({{2, 0, kSlot}})), 0).skip_mirror_port) << "no operation";
  start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
        "port 0 2 skip_mirror=1\nmodule 0 0-3 speed=100000000\n");
  // Cleared after the restart, so the calls counted below belong to this one request.
  hostos_card_log_clear();
  const Answer a = ask(DISPATCH_PORT_PROP, props({{1, 0, kSlot}, {2, 0, kSlot}}));
  ASSERT_EQ(0, a.status);
  EXPECT_EQ(0u, rec(a, 0).skip_mirror_port);
  EXPECT_EQ(1u, rec(a, 1).skip_mirror_port);
  // Checks the raw byte at offset 112 of the second record besides the struct field, because
  // clients depend on the position.
  EXPECT_EQ(1, a.data[OPTICS_DISPATCH_PROPS_SIZE + 112]);
  // One call for each entry of the request; the loop below then looks at the argument of each.
  ASSERT_EQ(2u, calls(HOSTOS_CARD_CARD_OP, 5));
  for (size_t i = 0; i < hostos_card_log_size(); ++i) {
    hostos_card_call c{};
    ASSERT_EQ(0, hostos_card_log_get(i, &c));
    if (c.kind == HOSTOS_CARD_CARD_OP && c.op == 5) {
      EXPECT_EQ(0x10u, c.arg) << "asked with the controller's card type";
    }
  }
}

// The platform's quad index picks an entry of the controller's 15 quad speeds: any other index gives no speed.
TEST_F(PortPropTest, AQuadIndexBeyondTheRecordsGivesNoSpeed) {
  start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
        "port 0 0 quad=14\nport 0 1 quad=15\nport 0 2 quad=4294967295\nmodule 0 0-3 speed=100000000\n");
  // All 15 entries hold a valid speed, so the zeros expected for ports 1 and 2 cannot come from an
  // empty entry.
  for (uint32_t q = 0; q < OPTICS_MAX_QUADS; ++q) card()->controller[0].quad_speed[q] = OPTICS_QUAD_SPEED_10G;
  const Answer a = ask(DISPATCH_PORT_PROP, props({{0, 0, kSlot}, {1, 0, kSlot}, {2, 0, kSlot}}));
  ASSERT_EQ(0, a.status);
  EXPECT_EQ(10000000u, rec(a, 0).quad_speed) << "the last entry";
  EXPECT_EQ(0u, rec(a, 1).quad_speed);
  EXPECT_EQ(0u, rec(a, 2).quad_speed);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 1: quad index 15 out of range"));
  // The unsigned 4294967295 from the card text is printed as a signed 32-bit number, hence -1.
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 2: quad index -1 out of range"));
}

// A request longer than the first receive is completed with msg_read.
TEST_F(PortPropTest, ALongRequestIsReadWhole) {
  ASSERT_EQ(0, hostos_msg_ctl_set_rcvsize(64));
  std::vector<std::array<uint16_t, 3>> entries;
  // Twenty entries make a message of 24 + 12 * 20 = 264 bytes. With the receive size at 64, the
  // remaining 200 have to be read separately, which the trace line checked below confirms.
  for (uint16_t i = 0; i < 20; ++i) entries.push_back({(uint16_t)(i % 4), 0, kSlot});
  const Answer a = ask(DISPATCH_PORT_PROP, props(entries));
  ASSERT_EQ(0, a.status);
  ASSERT_EQ(20 * OPTICS_DISPATCH_PROPS_SIZE, a.data.size());
  // Each record must be filled, including those whose entries lay beyond the first 64 bytes.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(1u, rec(a, i).inserted) << i;
  size_t found = 0;
  for (const std::string &l : optest::trace_lines("optics"))
    found += l.rfind("Message buffer allocated for client 0x", 0) == 0 && l.find(": 64 received, 200 read") != std::string::npos;
  EXPECT_EQ(1u, found);
  // A failed read of the rest ends the request with 22 and no records, still answered.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_READ, HOSTOS_CTL_ANY, EIO, 0, 1));
  // The failure is armed for one read. EIO is the layer's error; the client sees 22 all the same.
  const Answer failed = ask(DISPATCH_PORT_PROP, props(entries));
  EXPECT_EQ(22, failed.status);
  EXPECT_TRUE(failed.data.empty());
  size_t read_failures = 0;
  for (const std::string &l : optest::trace_lines("optics_err"))
    read_failures += l.rfind("msg_read failed for client 0x", 0) == 0;
  EXPECT_EQ(1u, read_failures);
  expect_each_answered_once();
}

// Failures end the request with a status and no records, answered once.
TEST_F(PortPropTest, RefusalsAreAnsweredOnceWithoutRecords) {
  strcpy(p(1)->optics_type_str, std::string(63, 'n').c_str());
  EXPECT_EQ(0, ask(DISPATCH_PORT_PROP, props({{1, 0, kSlot}})).status) << "63 characters fit";
  // Fills the whole array and leaves no terminator, so the name has no end inside its field. The
  // "long type name" row relies on this; the request above, with a terminated name, was still
  // accepted.
  memset(p(1)->optics_type_str, 'n', sizeof p(1)->optics_type_str);
  // The count is tested against the length and against a limit of its own. Count 3 needs 60 bytes
  // and gets 48. Count 1025 comes with all its entries, so the length cannot be the reason for its
  // refusal. For count -1, 24 + 12 * 0xffffffff would wrap to 12 in 32 bits and look shorter than
  // the 40 bytes sent. Count 0 is valid and gives an empty answer.
  struct Row {
    const char *name;
    Req req;
    int32_t status;
  } rows[] = {
      {"instance 16", props({{1, 16, kSlot}}), 22},
      {"unknown slot", props({{1, 0, 9}}), 22},
      {"long type name", props({{1, 0, kSlot}}), 22},
      {"count beyond the entries", Req{}.u32(20, 3).size(24 + 12 * 2), 22},
      {"count 1025", Req{}.u32(20, 1025).size(24 + 12 * 1025), 22},
      {"count -1", Req{}.u32(20, 0xffffffffu).size(40), 22},
      {"no count", Req{}.size(22), 22},
      {"count 0", Req{}.u32(20, 0), 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const Answer a = ask(DISPATCH_PORT_PROP, r.req);
    EXPECT_EQ(r.status, a.status);
    EXPECT_TRUE(a.data.empty());
  }
  expect_each_answered_once();
}

// ---- Operation requests ----

class OpsTest : public DispatchTest {
 protected:
  // Code 22: count, instances, ports, slots, then the flag.
  static Req oir(const std::vector<uint8_t> &ports, uint8_t disable, uint8_t slot = kSlot) {
    // The flag comes after the lists here, unlike in lists(). For two ports the instances are at
    // 24 and 25, the ports at 26 and 27, the slots at 28 and 29 and the flag at 30.
    Req r;
    const size_t n = ports.size();
    r.u32(20, (uint32_t)n);
    for (size_t i = 0; i < n; ++i) r.u8(24 + i, 0).u8(24 + n + i, ports[i]).u8(24 + 2 * n + i, slot);
    r.u8(24 + 3 * n, disable);
    return r;
  }
};

TEST_F(OpsTest, OpCompleteEndsTheListedOperationsAndClearsTheirFips) {
  // One queued request covers both ports, and the completion below names both.
  ASSERT_EQ(0u, add_update_req_to_list(update_req({1, 2})));
  p(1)->fips = 1;
  p(2)->fips = 1;
  p(3)->fips = 1;
  ASSERT_NE(nullptr, p(1)->op_list);
  EXPECT_EQ(0, ask(DISPATCH_OP_COMPLETE, lists({1, 2}, 0)).status);
  EXPECT_EQ(nullptr, p(1)->op_list);
  EXPECT_EQ(nullptr, p(2)->op_list);
  EXPECT_EQ(0u, p(1)->fips);
  EXPECT_EQ(0u, p(2)->fips);
  EXPECT_EQ(1u, p(3)->fips) << "a port not listed keeps its flag";
  // Two ports need 25 + 6 bytes, so 25 + 5 is one short. Count 1025 is sent at full length, which
  // leaves the limit as the reason. For count -1, 25 + 3 * 0xffffffff would wrap to 22 in 32 bits,
  // less than the 64 sent.
  struct Row {
    const char *name;
    Req req;
  } rows[] = {{"count -1", Req{}.u32(20, 0xffffffffu).size(64)},
              {"count beyond the lists", lists({1, 2}, 0).size(25 + 5)},
              {"count 1025", Req{}.u32(20, 1025).size(25 + 3 * 1025)}};
  for (const Row &r : rows) EXPECT_EQ(22, ask(DISPATCH_OP_COMPLETE, r.req).status) << r.name;
  expect_each_answered_once();
}

TEST_F(OpsTest, OpTypeAnswersTheFirstPortsOperation) {
  ASSERT_EQ(0u, add_update_req_to_list(update_req({1}, OP_TYPE_MEDIA_TYPE_CHG)));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({2}, 1)));
  // Port 3 has no operation queued. Swapping the first two ports in the second request changes the
  // answer, which shows that the first entry decides it.
  Answer a = ask(DISPATCH_OP_TYPE_INFO, lists({1, 2, 3}, 0));
  EXPECT_EQ(0, a.status);
  EXPECT_EQ((uint32_t)OP_TYPE_MEDIA_TYPE_CHG, a.word(0));
  a = ask(DISPATCH_OP_TYPE_INFO, lists({2, 1, 3}, 0));
  EXPECT_EQ(1u, a.word(0));
  a = ask(DISPATCH_OP_TYPE_INFO, Req{}.u32(20, 0xffffffffu).size(40));
  EXPECT_EQ(22, a.status);
  // Unlike the port properties, a refusal here still carries a word, with all bits set.
  EXPECT_EQ(0xffffffffu, a.word(0));
}

TEST_F(OpsTest, CardTypeAdminFlagAndDyingGaspCompletion) {
  // The instance is at offset 20 and the slot at 24; the last of the refusals below ends before
  // the slot.
  Answer a = ask(DISPATCH_CARD_TYPE, Req{}.u32(20, 0).u32(24, kSlot));
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(0x10u, a.word(0));
  EXPECT_EQ(22, ask(DISPATCH_CARD_TYPE, Req{}.u32(20, 0).u32(24, 9)).status) << "no card in slot 9";
  EXPECT_EQ(22, ask(DISPATCH_CARD_TYPE, Req{}.u32(20, 16).u32(24, kSlot)).status) << "instance 16";
  EXPECT_EQ(22, ask(DISPATCH_CARD_TYPE, Req{}.u32(20, 0)).status) << "short";

  // Bit 8 is set as well, to show that the answer is a single byte and the rest of the flag is not
  // sent.
  ctx_->use_admin_evm = 0x101;
  a = ask(DISPATCH_ADMIN_EVM_REQ, Req{});
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(std::vector<uint8_t>{1}, a.data) << "the flag's low byte";

  // The result 0xabc is 2748 in the traces below. Being non-zero it reports a failed VRF, yet the
  // request itself is answered 0, because the dispatcher's part was to hand it on.
  EXPECT_EQ(0, ask(DISPATCH_DG_VRF_OP_COMPLETE, Req{}.u32(20, 0xabc).u8(24, 3).u8(25, 2)).status);
  // The dying-gasp service takes the completion (result, index, opcode from the request).
  EXPECT_TRUE(optest::has_trace_line("optics", "dying_gasp vrf in fia done rc 2748 index:3 opcode:2"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp vrf failed in fia error 2748 index:3 opcode:2"));
  expect_each_answered_once();
}

// The configuration batch held by a media type change is resumed once, when the client says it is done.
TEST_F(OpsTest, MediaTypeRequestsDriveTheChangeToItsEnd) {
  queuetest::Batch batch;
  known(0x1001);
  p(1)->ifhandles[0] = 0x61;
  p(1)->ifh_count = 1;
  ASSERT_EQ(0u, add_update_req_to_list(update_req({1}, OP_TYPE_MEDIA_TYPE_CHG)));
  // Parks the batch on the port. From here resumes_of() tells whether the change has let it go.
  p(1)->media_type_sysdb_batch = &batch.item;
  run();
  // Four single bytes: port, instance, slot and the done flag. Done 0 leaves the batch held, and
  // the request at the end of the test lacks the flag byte altogether.
  auto req21 = [](uint8_t done) { return Req{}.u8(20, 1).u8(21, 0).u8(22, kSlot).u8(23, done); };
  EXPECT_EQ(0, ask(DISPATCH_MEDIA_TYPE_CHG, req21(0)).status);
  EXPECT_EQ(0u, resumes_of(&batch.item));
  EXPECT_EQ(0, ask(DISPATCH_MEDIA_TYPE_CHG, req21(1)).status);
  EXPECT_EQ(1u, resumes_of(&batch.item));
  EXPECT_EQ(0, ask(DISPATCH_MEDIA_TYPE_CHG, req21(1)).status);
  EXPECT_EQ(1u, resumes_of(&batch.item)) << "exactly once";
  EXPECT_EQ(22, ask(DISPATCH_MEDIA_TYPE_CHG, Req{}.u8(20, 1).u8(21, 0).u8(22, kSlot)).status) << "short";
}

// The insertions and removals the handling ran, in order, from its trace: port, inserted, from_config.
std::vector<std::array<uint32_t, 3>> oir_events() {
  std::vector<std::array<uint32_t, 3>> got;
  for (const std::string &l : optest::trace_lines("optics")) {
    char what[16] = {};
    char loc[32] = {};
    unsigned kind = 0, from_config = 0;
    // Both widths leave room for the terminator in their arrays. Lines that do not give all four
    // values, such as other messages about optics, are skipped.
    if (sscanf(l.c_str(), "Optics OIR %15[a-z], port %31[0-9/], SIM-OIR %u from ClI %u", what, loc, &kind,
               &from_config) != 4)
      continue;
    // The location is a path of numbers separated by slashes, and the port is the last of them.
    const char *last = strrchr(loc, '/');
    got.push_back({(uint32_t)strtoul(last != nullptr ? last + 1 : loc, nullptr, 10),
                   strcmp(what, "inserted") == 0 ? 1u : 0u, from_config});
  }
  return got;
}

TEST_F(OpsTest, OirDisableAndEnableReconcileTheFourPresenceCases) {
  EXPECT_EQ(0, ask(DISPATCH_OIR_ENABLE, oir({0, 1, 2, 3}, 1)).status);
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(1u, p(q)->oir_disabled) << q;
  // While disabled: port 0's module was exchanged, port 1's removed, port 2 (empty) had one inserted and removed
  // again, port 3 (empty) got one.
  p(2)->state = OPTICS_STATE_NO_MODULE;
  // A port's state is what the manager last knew, and the card's presence is what is there now.
  // Ports 0 and 1 are known with a module, 2 and 3 without; after the two calls below, 0 and 3
  // have one and 1 and 2 do not. That covers the four combinations.
  p(3)->state = OPTICS_STATE_NO_MODULE;
  ASSERT_EQ(0, hostos_card_set_present(0, 1, 0));
  ASSERT_EQ(0, hostos_card_set_present(0, 2, 0));
  // The flag that something changed during the disable is set by hand; a port without it is not
  // reconciled, as the last part of the test shows.
  for (uint32_t q = 0; q < 4; ++q) p(q)->oir_dirty = 1;
  EXPECT_EQ(0, ask(DISPATCH_OIR_ENABLE, oir({0, 1, 2, 3}, 0)).status);
  // Each entry is port, inserted, from_config. Port 0 gets a removal before its insertion, so the
  // old module is closed before the new one is taken up, and port 2 gets no event.
  const std::vector<std::array<uint32_t, 3>> want = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {3, 1, 0}};
  EXPECT_EQ(want, oir_events());
  EXPECT_TRUE(optest::has_trace_line("optics", "Ctrl 0 Port 2 : Optics inserted and removed during OIR disable. "
                                               "Nothing to do here."));
  for (uint32_t q = 0; q < 4; ++q) {
    EXPECT_EQ(0u, p(q)->oir_disabled) << q;
    EXPECT_EQ(1u, p(q)->oir_dirty) << "enable leaves the dirty flag";
  }
  // A clean port only changes its flag; an enabled one is left.
  const size_t events = oir_events().size();
  ask(DISPATCH_OIR_ENABLE, oir({0}, 1));
  ask(DISPATCH_OIR_ENABLE, oir({0}, 0));
  ask(DISPATCH_OIR_ENABLE, oir({0}, 0));
  EXPECT_EQ(events, oir_events().size());
  EXPECT_TRUE(optest::has_trace_line("optics", "Ctrl 0 Port 0 OIR is already enabled"));
}

TEST_F(OpsTest, OirRequestsStopAtAnUnknownSlotAndRefuseBadLists) {
  Req mixed;
  // Instances 0 and 0, ports 1 and 2, slots 9 and kSlot, then the disable flag at offset 30. The
  // bad slot comes first, so the good second entry shows whether the loop went on.
  mixed.u32(20, 2).u8(24, 0).u8(25, 0).u8(26, 1).u8(27, 2).u8(28, 9).u8(29, kSlot).u8(30, 1);
  EXPECT_EQ(0, ask(DISPATCH_OIR_ENABLE, mixed).status);
  EXPECT_EQ(0u, p(2)->oir_disabled) << "the loop ended at the first entry's unknown slot";
  struct Row {
    const char *name;
    Req req;
  } rows[] = {{"count -1", Req{}.u32(20, 0xffffffffu).size(64)},
              {"no flag byte", oir({1}, 1).size(24 + 3)},
              {"port 200 after a good entry", oir({1, 200}, 1)}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(22, ask(DISPATCH_OIR_ENABLE, r.req).status);
  }
  // Port 1 stood before port 200 in the last row and is still enabled, so a bad port refuses the
  // list before any entry is applied. An unknown slot is different: it ends the loop, but the
  // answer is 0.
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, p(q)->oir_disabled) << q;
  expect_each_answered_once();
}

TEST_F(OpsTest, HostTxResetFailuresAreRetriedTenTimes) {
  // The result is a signed number sent in the last word, so -5 travels as 0xfffffffb.
  auto report = [](int32_t result) {
    return Req{}.u16(20, 1).u16(22, 0).u32(24, 0).u16(28, kSlot).u32(32, (uint32_t)result);
  };
  // Has to be in place before the first report, since the test counts the retry events that it
  // hears.
  listener();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, ask(DISPATCH_NPU_HTX_RESET_COMPLETE, report(-5)).status);
  EXPECT_EQ(10u, heard(5).size());
  EXPECT_EQ(10u, p(1)->npu_host_tx_reset_retry);
  EXPECT_EQ(0, ask(DISPATCH_NPU_HTX_RESET_COMPLETE, report(-5)).status);
  EXPECT_EQ(10u, heard(5).size()) << "the eleventh asks no more";
  // Giving up also clears the counter, so a later failure starts again with a full set of ten
  // retries.
  EXPECT_EQ(0u, p(1)->npu_host_tx_reset_retry);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Ctrl 0 Port 1 Subport 0 result -5: NPU HTX Reset Max of 10 reached"));
  // Port 9 is beyond this card's four ports, so the report is refused even though its result is 0.
  EXPECT_EQ(22, ask(DISPATCH_NPU_HTX_RESET_COMPLETE, Req{}.u16(20, 9).u16(22, 0).u32(24, 0).u16(28, kSlot).u32(32, 0))
                    .status);
}

}  // namespace
}  // namespace disptest
