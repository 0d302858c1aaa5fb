// Controller creates: envelopes and names per interface, handles written back, re-sends, malformed replies,
// the resync sequences around creates.
#include <gtest/gtest.h>

#include <algorithm>

#include "../iclient_support/iclient_fixture.h"

namespace iclient {
namespace {

using Create = LibTest;

// Owns one decoded record. The free callback must stay std::free, since decode() allocates with
// std::malloc. rec starts zeroed so the destructor has a defined record to release even when
// nothing was decoded. Pass it by reference: a copy would release the same pointers a second time.
struct decoded_create {
  vexl_icpe_ext_intf_create_data rec{};
  ~decoded_create() { vexl_icpe_ext_intf_create_data_free_ext(&rec, [](void *p, void *) { std::free(p); }, nullptr, 0); }
};

// Decodes an envelope the stand-in recorded; fails the test when it does not decode.
void decode(const std::vector<uint8_t> &bytes, decoded_create &out) {
  // The allocator never asks malloc for zero bytes, because malloc(0) may return null and that
  // could read as a failed allocation. A failed assertion here returns from this helper only, so
  // the calling test still runs on with whatever rec holds.
  ASSERT_EQ(0, vexl_icpe_ext_intf_create_data_decode_ext(
                   &out.rec, bytes.data(), bytes.size(), [](uint64_t n, void *) { return std::malloc(n ? n : 1); },
                   nullptr, 0));
}

// The first entry has no lanes and gives one interface; the second has flag 2 and four lanes and
// gives four, hence five envelopes in one create. Each name is scripted with its own handle, so a
// handle written back to the wrong position shows up in the final comparison.
TEST_F(Create, TwoEntriesSendFiveEnvelopesAndWriteBackMainAndLaneHandles) {
  start();
  const char *lanes[] = {"Optics0_1_0_4_0", "Optics0_1_0_4_1", "Optics0_1_0_4_2", "Optics0_1_0_4_3"};
  hostos_im_answer a{};
  a.handle = 0x50;
  a.second = 100000000;
  a.has_second = 1;
  ASSERT_EQ(0, hostos_im_script_name("Optics0_1_0_3", &a, 1));
  for (int j = 0; j < 4; j++) {
    a.handle = 0x100 + j;
    a.second = 25000000;
    ASSERT_EQ(0, hostos_im_script_name(lanes[j], &a, 1));
  }
  auto *req = make_create({{.slot = 1, .port = 3, .speed = 100000000},
                           {.flag = 2, .slot = 1, .port = 4, .speed = 25000000, .lanes = {0, 1, 2, 3}}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);  // the library works on its own copy
  EXPECT_TRUE(rec().creates.empty()) << "the reply comes later, on the event thread";
  run();

  // S is the resync start, C the create and E the resync end. The start comes first, so the create
  // is send number 1 and its envelopes are read from there.
  EXPECT_EQ("SCE", send_kinds());
  const auto intfs = sent_intfs(1);
  ASSERT_EQ(5u, intfs.size());
  const std::vector<std::string> names = {"Optics0_1_0_3", lanes[0], lanes[1], lanes[2], lanes[3]};
  const std::vector<uint32_t> speeds = {100000000, 25000000, 25000000, 25000000, 25000000};
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[i], intfs[i].name);
    EXPECT_EQ(122, intfs[i].type);
    decoded_create d;
    decode(intfs[i].data, d);
    EXPECT_EQ(0, d.rec.shared.f1);
    EXPECT_EQ(1, d.rec.shared.f2);
    EXPECT_TRUE(vexl_has(d.rec.shared.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_f9));
    EXPECT_EQ(1, d.rec.shared.f9) << "op_type 1 is an insertion";
    // Replication data is expected only when phys_as_virtual is set, which
    // VirtualInterfacesCarryTheNodeIdForReplication covers.
    EXPECT_FALSE(vexl_has(d.rec.shared.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_replicate_data));
    EXPECT_EQ(speeds[i], d.rec.optics.init_data.speed);
    EXPECT_TRUE(vexl_has(d.rec.optics.init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f5));
    EXPECT_FALSE(vexl_has(d.rec.optics.init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8));
  }
  ASSERT_EQ(1u, rec().creates.size());
  EXPECT_EQ((std::vector<uint32_t>{0x50, 0x100, 0x101, 0x102, 0x103}), rec().creates[0].handles);
  EXPECT_EQ(speeds, rec().creates[0].speeds);
  // The interface manager holds what was created.
  hostos_im_intf row{};
  // 0x102 was scripted for the third lane, so the stored row must carry lanes[2].
  ASSERT_EQ(0, hostos_im_get(0x102, &row));
  EXPECT_STREQ(lanes[2], row.name);
}

// Which entries stand for one interface per lane, and how they are named.
TEST_F(Create, LaneBreakoutRulesDecideInterfacesAndNames) {
  struct row {
    const char *what;
    entry_spec e;
    std::vector<std::string> names;
  };
  // Lanes split an entry only with flag 2 and a speed below the 800000000 row; otherwise the entry
  // stays one interface. The last row shows the name parts in order: rack 1, slot 2, instance 3,
  // port 9, then the lane number itself, so lanes 4 and 6 end in _4 and _6 rather than in _0 and
  // _1.
  const row rows[] = {
      {"no lanes: no interface", {.flag = 2, .port = 7, .speed = 25000000, .lanes = {}}, {}},
      {"800G breakout is one interface", {.flag = 2, .port = 7, .speed = 800000000, .lanes = {0, 1}}, {"Optics0_0_0_7"}},
      {"flag 1 at a lane speed", {.flag = 1, .port = 7, .speed = 10000000, .lanes = {0, 1}}, {"Optics0_0_0_7"}},
      {"2x400G lanes keep their numbers",
       {.flag = 2, .rack = 1, .slot = 2, .instance = 3, .port = 9, .speed = 400000000, .lanes = {4, 6}},
       {"Optics1_2_3_9_4", "Optics1_2_3_9_6"}},
  };
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_im_sends_clear();
    // The plain entry for port 1 goes in front so that a row yielding no interface still makes a
    // valid create. This is why every count below is one more than the row's names and why the
    // row's own interfaces start at index 1.
    auto *req = make_create({{.port = 1}, r.e});
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
    run();
    // The create is looked up by attribute, not by a fixed index: the first round has a resync
    // start ahead of it, later rounds do not.
    const auto intfs = sent_intfs(find_send(IMCA_ATTR_CREATE));
    ASSERT_EQ(1 + r.names.size(), intfs.size());
    for (size_t i = 0; i < r.names.size(); i++) EXPECT_EQ(r.names[i], intfs[1 + i].name);
    ASSERT_FALSE(rec().creates.empty());
    EXPECT_EQ(1 + r.names.size(), rec().creates.back().handles.size());
    EXPECT_NE(0u, rec().creates.back().handles[0]);
  }
}

TEST_F(Create, CoherentDspEnvelopeCarriesParentAndBandwidthOnlyWhenGiven) {
  struct row {
    uint32_t parent, payload, wrapper;
  };
  // Zero means not given. The rows cover each value alone as well as combined, so a presence bit
  // that follows the wrong value is caught: {0, 0, 105000000} must mark wrapper_bw but neither
  // payload_bw nor parent_ifh.
  const row rows[] = {{0, 0, 0}, {0x50, 0, 0}, {0x50, 100000000, 0}, {0, 0, 105000000}, {0x51, 1, 2}};
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.parent << " " << r.payload << " " << r.wrapper);
    hostos_im_sends_clear();
    auto *req = make_create({{.slot = 2, .port = 5, .speed = 400000000, .parent_ifh = r.parent}}, 186, 3);
    req->payload_bw = r.payload;
    req->wrapper_bw = r.wrapper;
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
    run();
    const auto intfs = sent_intfs(find_send(IMCA_ATTR_CREATE));
    ASSERT_EQ(1u, intfs.size());
    EXPECT_EQ("CoherentDSP0_2_0_5", intfs[0].name);
    EXPECT_EQ(186, intfs[0].type);
    decoded_create d;
    decode(intfs[0].data, d);
    const auto &sh = d.rec.shared;
    // Both f9 and f10 are 1 for op type 3 with type 186. The same op type with type 122 leaves
    // both absent, as the table in OpTypeAndRollbackShapeTheSharedPart shows, so the mapping
    // depends on the interface type too.
    EXPECT_EQ(1, sh.f9);
    EXPECT_EQ(1, sh.f10);
    EXPECT_EQ(r.parent != 0, vexl_has(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_parent_ifh));
    if (r.parent != 0) {
      EXPECT_EQ(r.parent, sh.parent_ifh);
    }
    const auto &otu = d.rec.otu;
    // These four values are the same for every row; neither the parent nor the bandwidths change
    // them.
    EXPECT_EQ(0x6000u, otu.f2);
    EXPECT_EQ(6, otu.f3);
    EXPECT_EQ(0x4000u, otu.f6);
    EXPECT_EQ(1, otu.f12);
    EXPECT_EQ(r.payload != 0, vexl_has(otu.f13.vexl_present, vexl_otu_bw_info__bit_payload_bw));
    EXPECT_EQ(r.wrapper != 0, vexl_has(otu.f13.vexl_present, vexl_otu_bw_info__bit_wrapper_bw));
    if (r.payload != 0) {
      EXPECT_EQ(r.payload, otu.f13.payload_bw);
    }
    if (r.wrapper != 0) {
      EXPECT_EQ(r.wrapper, otu.f13.wrapper_bw);
    }
    // f21 is marked as soon as one of the two bandwidths is given. For {0x50, 0, 0} it stays
    // absent although a parent is present.
    EXPECT_EQ(r.payload != 0 || r.wrapper != 0, vexl_has(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f21));
    EXPECT_EQ(400000000u, d.rec.optics.init_data.speed);
  }
}

TEST_F(Create, OpTypeAndRollbackShapeTheSharedPart) {
  struct row {
    uint32_t op, rollback;
    int f9;  // -1: absent
    int f10;
  };
  // Op type 1 gives f9 = 1, op types 2, 5, 6 and 7 give an explicit 0, and 3, 8 and 0 leave it
  // out, so absent and zero must be told apart. The rollback flag alone does not bring f10: {1, 1}
  // and {3, 1} have none, while {5, 1} and {6, 1} do.
  const row rows[] = {{1, 0, 1, -1}, {1, 1, 1, -1}, {2, 0, 0, -1}, {5, 1, 0, 1}, {6, 1, 0, 1},
                      {7, 0, 0, -1}, {3, 1, -1, -1}, {8, 0, -1, -1}, {0, 1, -1, -1}};
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "op " << r.op << " rollback " << r.rollback);
    hostos_im_sends_clear();
    auto *req = make_create({{.port = 2}}, 122, r.op);
    req->rollback_flag = r.rollback;
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
    run();
    decoded_create d;
    decode(sent_intfs(find_send(IMCA_ATTR_CREATE))[0].data, d);
    const auto &sh = d.rec.shared;
    EXPECT_EQ(r.f9 >= 0, vexl_has(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_f9));
    if (r.f9 >= 0) {
      EXPECT_EQ(r.f9, sh.f9);
    }
    EXPECT_EQ(r.f10 >= 0, vexl_has(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_f10));
  }
}

TEST_F(Create, VirtualInterfacesCarryTheNodeIdForReplication) {
  // This has to be set before start(), because the choice of a virtual server bind checked below
  // is made while starting.
  ASSERT_EQ(0, hostos_platform_set("phys_as_virtual", "1"));
  uint32_t node = 0;
  ASSERT_EQ(0, platform_get_my_nodeid(&node));
  // A zero node id could not be told from a field that was never filled, so the comparison below
  // needs a nonzero one.
  ASSERT_NE(0u, node);
  start();
  EXPECT_EQ(1u, hostos_im_server_binds(IMC_BIND_TYPE_VIRTUAL));
  auto *req = make_create({{.port = 2}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  decoded_create d;
  decode(sent_intfs(1)[0].data, d);
  ASSERT_EQ(1u, d.rec.shared.replicate_data.node_id_count);
  EXPECT_EQ(node, d.rec.shared.replicate_data.node_id[0]);
  EXPECT_EQ(1u, d.rec.shared.f15);
  EXPECT_EQ(1u, d.rec.shared.f16);
}

TEST_F(Create, PlatformLayerRewritesSlotAndInstanceOfTheCopyOnly) {
  // The rule matches on speed: entries at 400000000 move to slot 9, instance 2. The first entry
  // therefore goes from 0_1_0_3 to 0_9_2_3, while the second, at 100000000, keeps 0_1_0_4.
  hostos_card_set_slot_inst_rule(400000000, 9, 2);
  start();
  auto *req = make_create({{.slot = 1, .port = 3, .speed = 400000000}, {.slot = 1, .port = 4, .speed = 100000000}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  // Must be read before free_create() releases the request.
  EXPECT_EQ(1, req->intf_attr_array[0].slot) << "the manager's request is not touched";
  free_create(req);
  run();
  const auto intfs = sent_intfs(1);
  ASSERT_EQ(2u, intfs.size());
  EXPECT_EQ("Optics0_9_2_3", intfs[0].name);
  EXPECT_EQ("Optics0_1_0_4", intfs[1].name);
}

TEST_F(Create, RefusedRequestsLeaveNothingBehind) {
  start();
  EXPECT_EQ(22, optics_driver_controller_create(nullptr));
  auto *req = make_create({{.port = 1}});
  // One request serves all the count checks: zero and negative counts are refused with 22, which
  // is EINVAL. The real count of 1 is put back before the request is sent and freed.
  req->bulk_count = 0;
  EXPECT_EQ(22, optics_driver_controller_create(req));
  req->bulk_count = -3;
  EXPECT_EQ(22, optics_driver_controller_create(req));
  req->bulk_count = 1;
  // The interface manager refuses the send itself: the error comes back and nothing is pending.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, IMCA_ATTR_CREATE, IMC_ERR_BAD_ARG, 0, 1));
  // A send refused at once is reported through the return value alone. No create-done follows
  // after run(), so a caller must not wait for one.
  EXPECT_EQ(IMC_ERR_BAD_ARG, optics_driver_controller_create(req));
  free_create(req);
  run();
  EXPECT_TRUE(rec().creates.empty());
  EXPECT_EQ(0u, hostos_im_replies_pending());
}

TEST_F(Create, InterfaceManagerErrorsResendTheWholeRequest) {
  start();
  hostos_im_answer bad{};
  bad.error = IMC_ERR_NO_MEMORY;
  // Only port 2 fails, and it fails twice, yet both entries travel again each time. That makes one
  // first create and two re-sends, each followed by its own resync end, while the start is sent
  // once: S, then CE three times.
  ASSERT_EQ(0, hostos_im_script_name("Optics0_0_0_2", &bad, 2));
  auto *req = make_create({{.port = 1}, {.port = 2}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  EXPECT_EQ("SCECECE", send_kinds());
  ASSERT_EQ(1u, rec().creates.size());
  for (uint32_t h : rec().creates[0].handles) EXPECT_NE(0u, h);
}

TEST_F(Create, RetryLimitEndsInExactlyOneFailedCreateDone) {
  start();
  // The error stays in force for every reply until it is reset further down, so the request can
  // only end by running out of re-sends.
  ASSERT_EQ(0, hostos_im_reply_error(IMC_ERR_NO_MEMORY, -1));
  auto *req = make_create({{.port = 1}, {.flag = 2, .port = 2, .speed = 25000000, .lanes = {0, 1}}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  size_t creates = 0;
  // Adds one for each create among the sends and skips the resync messages between them.
  for (size_t i = 0; i < hostos_im_sends(); i++) creates += sent(i).attr == IMCA_ATTR_CREATE;
  EXPECT_EQ(1u + OPTICS_CREATE_RETRY_MAX, creates);
  ASSERT_EQ(1u, rec().creates.size());
  // Failure is reported as zero handles, one per interface and not per entry: one for port 1 and
  // two for the lanes of port 2.
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), rec().creates[0].handles);
  // The port's queue moves on: the next create goes through.
  ASSERT_EQ(0, hostos_im_reply_error(0, 0));
  // This create only completes if the exhausted request no longer blocks the queue; a nonzero
  // handle shows that it was answered normally.
  req = make_create({{.port = 3}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  ASSERT_EQ(2u, rec().creates.size());
  EXPECT_NE(0u, rec().creates[1].handles[0]);
}

TEST_F(Create, CoherentDspResendWaitsOneHundredMilliseconds) {
  start();
  hostos_im_answer bad{};
  bad.error = IMC_ERR_NO_MEMORY;
  // Three bad answers cause three re-sends, each after a 100 ms wait, so the clock must move by
  // exactly 300. The exact comparison works because the time is virtual.
  ASSERT_EQ(0, hostos_im_script_name("CoherentDSP0_0_0_1", &bad, 3));
  auto *req = make_create({{.port = 1}}, 186);
  const uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  EXPECT_EQ(300u, hostos_clock_mono_ms() - t0);
  ASSERT_EQ(1u, rec().creates.size());
}

// Replies a peer can get wrong: the request completes with a failure and the process goes on.
TEST_F(Create, MalformedRepliesCompleteWithFailure) {
  const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t truncated[] = {0x08, 0x80};
  const uint8_t only_second[] = {0x10, 0x05};  // field 2 without the handle
  struct row {
    const char *what;
    hostos_im_answer a;
  };
  // The answer keeps only the pointer, so the byte arrays must live as long as the rows that refer
  // to them.
  auto raw = [](const uint8_t *p, uint32_t n) {
    hostos_im_answer a{};
    a.raw = p;
    a.raw_len = n;
    return a;
  };
  hostos_im_answer no_data{};
  no_data.no_data = 1;
  const row rows[] = {
      {"garbage", raw(garbage, sizeof garbage)},
      {"truncated varint", raw(truncated, sizeof truncated)},
      {"no field 1", raw(only_second, sizeof only_second)},
      {"no data", no_data},
  };
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Both records are cleared each round, so the checks for exactly one create sent and one
    // create-done count this row alone.
    rec().creates.clear();
    hostos_im_sends_clear();
    ASSERT_EQ(0, hostos_im_script_name("Optics0_0_0_2", &r.a, 1));
    auto *req = make_create({{.port = 1}, {.port = 2}});
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
    run();
    const std::string kinds = send_kinds();
    EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), 'C')) << "no re-send mends a reply that cannot be read";
    ASSERT_EQ(1u, rec().creates.size());
    // Only port 2 got the bad reply, but port 1 loses its handle too: one unreadable answer fails
    // the whole request.
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), rec().creates[0].handles);
  }
}

TEST_F(Create, ResyncAfterFreshStart) {
  start();
  // run() is not called in this test, so the recorded order is what the calls themselves send,
  // before any reply is handled. The first create gives SCE, the second CE, and the third, with
  // resync_end_send set, just C.
  for (int i = 0; i < 2; i++) {
    auto *req = make_create({{.port = static_cast<uint8_t>(i)}});
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
  }
  // A create that a CoherentDSP create follows is not followed by an end.
  auto *req = make_create({{.port = 9}});
  req->resync_end_send = 1;
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  EXPECT_EQ("SCECEC", send_kinds());
  // The call succeeds without sending anything, as the unchanged string on the next check shows.
  EXPECT_EQ(0, optics_driver_trigger_im_resync_end()) << "already ended";
  EXPECT_EQ("SCECEC", send_kinds());
}

TEST_F(Create, ResyncAfterRestartWaitsForTheManager) {
  // The second argument selects the restart case: the start still precedes the first create, but
  // creates no longer bring their own end.
  start(0, 1);
  for (int i = 0; i < 2; i++) {
    auto *req = make_create({{.port = static_cast<uint8_t>(i)}});
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
  }
  EXPECT_EQ("SCC", send_kinds());
  EXPECT_EQ(0, optics_driver_trigger_im_resync_end());
  EXPECT_EQ("SCCE", send_kinds());
  auto *req = make_create({{.port = 5}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  // Once the manager has triggered the end, a later create is followed by an end again, and no
  // second start is sent.
  EXPECT_EQ("SCCECE", send_kinds());
}

TEST_F(Create, ResyncEndWithPendingCoherentDspFollowsItsCreate) {
  start(0, 1);
  // The mark must be in place before the end is triggered, otherwise the trigger would send the
  // end at once, as in the test above. The trigger still returns 0 while the end is held back.
  optics_driver_mark_coh_dsp_sync(1);
  auto *req = make_create({{.port = 1}});
  req->resync_end_send = 1;
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  EXPECT_EQ(0, optics_driver_trigger_im_resync_end());
  EXPECT_EQ("SC", send_kinds()) << "the end waits for the CoherentDSP create";
  req = make_create({{.port = 1, .parent_ifh = 0x50}}, 186);
  ASSERT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  optics_driver_mark_coh_dsp_sync(0);
  // The string is read after the mark is cleared, so this fixes the order, CoherentDSP create
  // before end, and not which of the two last calls sends the end.
  EXPECT_EQ("SCCE", send_kinds());
}

TEST_F(Create, FailedResyncStartIsTriedAgainWithTheNextCreate) {
  start();
  ASSERT_EQ(0,
            hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, 0x100 + IMCA_OP_RESYNC_START, IMC_ERR_NOT_BOUND, 0, 1));
  // The first create goes out and returns 0 although its start failed, giving only C. The second
  // sends the start first and is then followed by an end, giving SCE.
  for (int i = 0; i < 2; i++) {
    auto *req = make_create({{.port = static_cast<uint8_t>(i)}});
    ASSERT_EQ(0, optics_driver_controller_create(req));
    free_create(req);
  }
  // No end while no start went out; the second create sends the start.
  EXPECT_EQ("CSCE", send_kinds());
}

}  // namespace
}  // namespace iclient
