// Controller create completion: handles and breakout types stored, the update that carries the new interfaces,
// which ports' operations complete, CoherentDSP creates, late completions and the early ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "done_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "optics_coh_records.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"

namespace donetest {
namespace {

// Runs the create completion in two ways and then reads the traces it leaves. Some tests queue a
// create with add_create_req_to_list and let run() carry it through the simulated interface
// manager. Others build a finished request with create_copy and pass it straight to
// optics_driver_controller_create_done. Either way the results are read from the port records
// p(q), the length of each port's operation queue, the log of sends and the trace lines. SetUp
// starts a four-port card before each test, so a test that needs other modules starts again with
// its own card text.
class CreateDoneTest : public DoneTest {
 protected:
  void SetUp() override {
    DoneTest::SetUp();
    start(queuetest::card_text(4));
  }
  // Puts an interface into the simulated interface manager ahead of a create, so that the create
  // meets a name that already exists. The ASSERT returns only from this helper, so a failed add is
  // reported but the calling test goes on.
  static void im_knows(const char *name, uint32_t ifh) {
    hostos_im_intf i{};
    i.ifh = ifh;
    snprintf(i.name, sizeof i.name, "%s", name);
    i.im_type = OPTICS_INTF_TYPE_OPTICS;
    ASSERT_EQ(0, hostos_im_add(&i));
  }
};

// The port starts with its main interface only: handle 0x50 and a count of 1. The four lanes must
// be added behind it without moving it, which gives a count of 5.
TEST_F(CreateDoneTest, FourLaneBreakoutStoresLanesBehindTheMainHandleAndUpdatesFiveInterfaces) {
  p(0)->ifhandles[0] = 0x50;
  p(0)->ifh_count = 1;
  for (uint32_t k = 0; k < 4; ++k) {
    char name[64];
    snprintf(name, sizeof name, "Optics0_3_0_0_%u", k);
    hostos_im_answer a{};
    a.handle = 0x100 + k;
    // Scripting the answer by name ties lane k to handle 0x100 + k, so the checks below show the
    // order of the lanes and not just that four handles arrived.
    ASSERT_EQ(0, hostos_im_script_name(name, &a, 1));
  }
  optics_driver_controller_create_type *req = optics_create_req_alloc(1, 0);
  ASSERT_EQ(0, optics_fill_port_capabilities(req, 0, p(0), OPTICS_BO_4X25, 1, 0));
  ASSERT_EQ(0u, add_create_req_to_list(req, 0));
  run();

  // Index 0 belongs to the main interface and lane k is kept at index k + 1, so lane 3 with handle
  // 0x103 ends up at index 4.
  EXPECT_EQ((std::vector<uint32_t>{0x50, 0x100, 0x101, 0x102, 0x103}),
            std::vector<uint32_t>(p(0)->ifhandles, p(0)->ifhandles + 5));
  EXPECT_EQ(5, p(0)->ifh_count);
  EXPECT_EQ((uint32_t)OPTICS_BO_4X25, p(0)->bo_type);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ((uint32_t)OPTICS_BO_4X25, info.bo_type) << "the retimer gets the new breakout";
  // The update lists the handles in another order than the port record, where the main handle
  // comes first.
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x50}), send_handles(last_send(OPTICS_IM_ATTR_UPDATE)))
      << "lanes first, then the main interface";
  EXPECT_EQ(1u, queue_len(0)) << "new interfaces: the operation runs until it is reported complete";
}

// The console tells what became of a create: the interfaces made with their handles, the ports up, and the ports
// whose interfaces came back without a handle (the library's mark of a failure).
// The module reads of a completion's capability blocks overlap (a module read may wait long), one per block: the
// lanes of a breakout and its main interface each read again. Every port keeps its own cage's readings.
TEST_F(CreateDoneTest, ModuleReadsOfTheUpdateOverlapAndEachPortKeepsItsOwn) {
  // Replaces the card from SetUp with one whose four ports hold modules of a described kind, since
  // the test is about what is read from them.
  start(queuetest::card_text(4, "", "", "module 0 0-3 kind=cmis app=17,28,0x84,1 type=195 speed=400000000\n"));
  hostos_card_set_module_reader(optest::cage_numbered_reader());
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(OPTICS_STATE_IS_PRESENT(p(i)->state)) << i;
  // Has to be set before the completion runs. The peak checked below reaches 4 only if a read for
  // each of the four ports is under way at the same moment; reads made one after another would
  // peak at 1.
  hostos_card_ctl_status_read_rendezvous(4);
  optics_driver_controller_create_done(create_copy({one(0, 0x120), one(1, 0x121), one(2, 0x122), one(3, 0x123)}));
  EXPECT_EQ(4u, hostos_card_ctl_status_reads_peak()) << "the four ports read at once";
  // Cage i is expected to read i + 1, so port 2 must hold 3.0. A reading stored in the wrong port
  // by overlapping reads would show up as another port's number.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<float>(i + 1), p(i)->hw_readings[0]) << i;
  EXPECT_EQ((std::vector<uint32_t>{0x120, 0x121, 0x122, 0x123}), send_handles(last_send(OPTICS_IM_ATTR_UPDATE)));
}

// A handle of 0 marks an entry as failed. The total counts the entries of the completion, not the
// ports of the card: the last case has three entries and prints "none of 3". The handles are shown
// as first and last, so 0x120-0x123 also appears when only those two were made, and neighbouring
// ports are folded, so 0, 1 and 3 become 0-1,3.
TEST_F(CreateDoneTest, TheOutcomeIsPrintedWithHandlesPortsUpAndFailures) {
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    const char *line;
  } cases[] = {
      {"all made", {one(0, 0x120), one(1, 0x121), one(2, 0x122), one(3, 0x123)},
       "opticsmgr: slot 3 controller 0: 4 of 4 interfaces created (handles 0x120-0x123), 4 port(s) up\n"},
      {"some failed", {one(0, 0x120), one(1, 0), one(2, 0), one(3, 0x123)},
       "opticsmgr: slot 3 controller 0: 2 of 4 interfaces created (handles 0x120-0x123), 2 port(s) up; 2 failed on "
       "port(s) 1-2\n"},
      {"none made", {one(0, 0), one(1, 0), one(3, 0)},
       "opticsmgr: slot 3 controller 0: none of 3 interfaces created, no port up; 3 failed on port(s) 0-1,3\n"},
  };
  // The cases share one card with no reset between them. In the second case ports 1 and 2 count as
  // failed although the first case had given them handles, so the summary has to come from the
  // entries at hand.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    optics_driver_controller_create_done(create_copy(c.entries));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
  }
}

// The lane speed alone does not settle the type: 50G lanes mean 8X50 on a 400G port but 2X50 on a
// 100G port. The handle count is the number of lanes, capped at eight, plus one for the main
// interface.
TEST_F(CreateDoneTest, LaneSpeedGivesTheBreakoutTypeAndAtMostEightLanesAreKept) {
  struct Case {
    const char *name;
    uint32_t port_speed;
    int32_t lane_speed;
    uint32_t lanes;
    uint32_t want_bo;
    uint32_t want_count;
  } cases[] = {
      {"4x10G", 100 * G, 10 * (int32_t)G, 4, OPTICS_BO_4X10, 5},
      {"50G lanes on a 400G port", 400 * G, 50 * (int32_t)G, 8, OPTICS_BO_8X50, 9},
      {"50G lanes on a 100G port", 100 * G, 50 * (int32_t)G, 2, OPTICS_BO_2X50, 3},
      {"ten lanes keep eight", 400 * G, 50 * (int32_t)G, 10, OPTICS_BO_8X50, 9},
      {"unknown lane speed keeps the breakout", 100 * G, 1 * (int32_t)G, 2, OPTICS_BO_4X25, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    optics_ctx *q = p(2);
    // The cases reuse port 2, so old handles are wiped and the breakout is set back to 4X25.
    // Without that, the last case, which expects the breakout to be left alone, would find 8X50
    // from the case before it.
    memset(q->ifhandles, 0, sizeof q->ifhandles);
    q->speed = c.port_speed;
    q->bo_type = OPTICS_BO_4X25;
    Entry e;
    e.port = 2;
    e.flag = 2;
    e.speed = c.lane_speed;
    for (uint32_t k = 0; k < c.lanes; ++k) e.lane_ifh.push_back(0x200 + k);
    optics_driver_controller_create_done(create_copy({e}));
    EXPECT_EQ(c.want_bo, q->bo_type);
    EXPECT_EQ(c.want_count, q->ifh_count);
    // Checks the last handle kept. With ten lanes the count is 9, so index 8 must hold 0x207, the
    // eighth lane; 0x208 and 0x209 are dropped.
    EXPECT_EQ(0x200u + c.want_count - 2, q->ifhandles[c.want_count - 1]);
  }
}

// Two creates that differ in one point: port 1's interface is registered beforehand and port 2's
// is not. Only the second leaves its operation in the queue after run().
TEST_F(CreateDoneTest, KnownInterfacesCompleteAtOnceNewOnesKeepRunning) {
  im_knows("Optics0_3_0_1", 0x61);
  ASSERT_EQ(0u, add_create_req_to_list(known_create({1}), 0));
  ASSERT_EQ(0u, add_create_req_to_list(known_create({2}), 0));
  run();
  EXPECT_EQ(0x61u, p(1)->ifhandles[0]);
  EXPECT_EQ(0u, queue_len(1)) << "already in the interface manager: nothing more will report it complete";
  EXPECT_EQ(1u, queue_len(2));
  EXPECT_EQ(1u, lines_with("optics", "Intf wasn't in IM DB to begin with"));
}

TEST_F(CreateDoneTest, AResyncCompletesEveryEntryAndEndsTheReplayAndItsLateTwinChangesNothing) {
  im_knows("Optics0_3_0_0", 0x70);
  im_knows("Optics0_3_0_3", 0x73);
  queue_create({0, 3});
  // Set by hand so that the completion has a replay to end; the flag must read 0 afterwards.
  replay_in_progress = 1;
  const Entry a = one(0, 0x70);
  const Entry b = one(3, 0x73);
  optics_driver_controller_create_done(create_copy({a, b}, OPTICS_INTF_TYPE_OPTICS, 1, 1));
  EXPECT_EQ(0, replay_in_progress);
  EXPECT_EQ(0u, queue_len(0) + queue_len(3));
  // Puts an update where the create used to be, so that the late copy meets an operation of
  // another kind at the head of port 0.
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  port_op_req *head = p(0)->op_list;
  ASSERT_NE(nullptr, head);
  // The library's own copy of the same create arrives now: the update at the head is not its to finish.
  hostos_im_hold_replies(0);
  hostos_im_release_replies();
  run();
  // Comparing the pointer shows that the very same operation is still at the head, which a queue
  // length of 1 would not prove.
  EXPECT_EQ(head, p(0)->op_list);
  EXPECT_EQ(1u, leaves().size()) << "the update keeps its timer";
  // One line for each port the late copy names: port 0 has the update at its head and port 3 has
  // an empty queue.
  EXPECT_EQ(2u, lines_with("optics", "no create of this request at the head"));
}

// Here the timer, not a resync, finishes the create first. The reply is released only after an
// update has taken the head of the queue, and must leave that update and its timer alone.
TEST_F(CreateDoneTest, ALateCompletionAfterTheTimerFreesNothingTwice) {
  im_knows("Optics0_3_0_0", 0x70);
  queue_create({0});
  advance_s(OPTICS_OP_TIMEOUT_SEC);
  ASSERT_EQ(0u, queue_len(0)) << "the timer completed the create";
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  port_op_req *head = p(0)->op_list;
  hostos_im_hold_replies(0);
  hostos_im_release_replies();
  run();
  EXPECT_EQ(head, p(0)->op_list) << "an update runs there now";
  EXPECT_NE(nullptr, head->op_timer);
  EXPECT_EQ(1u, leaves().size());
  EXPECT_EQ(1u, lines_with("optics", "no create of this request at the head"));
}

// The handle from the completion wins over the one in the port record. The count stays at 1,
// because the handle is replaced and not added.
TEST_F(CreateDoneTest, ADifferentHandleIsReplacedWithAnErrorNamingBoth) {
  p(1)->ifhandles[0] = 0x77;
  const Entry e = one(1, 0x88);
  optics_driver_controller_create_done(create_copy({e}));
  EXPECT_EQ(0x88u, p(1)->ifhandles[0]);
  EXPECT_EQ(1, p(1)->ifh_count);
  EXPECT_EQ(1u, lines_with("optics_err", "Inst 0, port 1, DB-Ifhandle 0x77, IM-Ifhandle 0x88"));
  // The same handle again is no conflict.
  optics_driver_controller_create_done(create_copy({e}));
  // The trace is counted from the start of the test, so a total still at 1 means the second
  // completion logged no conflict.
  EXPECT_EQ(1u, lines_with("optics_err", "DB-Ifhandle"));
}

TEST_F(CreateDoneTest, ASpeedReportedForAPortWithoutModuleIsTaken) {
  p(3)->state = OPTICS_STATE_NO_MODULE;
  p(3)->if_speed = 100 * G;
  Entry e = one(3, 0x93);
  e.speed = 100 * (int32_t)G;
  // The entry carries two speeds, and it is this one, 400G, that must reach both speed fields of
  // the port; the 100G above must not.
  e.ifspeed = 400 * G;
  optics_driver_controller_create_done(create_copy({e}));
  EXPECT_EQ(400 * G, p(3)->if_speed);
  EXPECT_EQ(400 * G, p(3)->speed);
  EXPECT_EQ(1u, lines_with("optics", "Speed currently in optics_driver 100G and speed we got from optics_ma 400G"));
}

// The entry names port 0 with handle 0x99, yet no port may store it: the interface type of the
// request decides before any port record is written.
TEST_F(CreateDoneTest, ACoherentDspCreateIsHandedOnWithoutTouchingAnyPort) {
  const Entry e = one(0, 0x99);
  optics_driver_controller_create_done(create_copy({e}, OPTICS_INTF_TYPE_COH_DSP));
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, p(q)->ifhandles[0]) << q;
  EXPECT_EQ(1u, lines_with("optics", "received DSP controller create done"));
}

TEST_F(CreateDoneTest, ACoherentPortGetsItsCoherentDspCreateAfterTheUpdate) {
  p(1)->coh_cfg = static_cast<optics_coh_cfg *>(calloc(1, sizeof(optics_coh_cfg)));
  p(1)->optics_type = 207;
  const Entry e = one(1, 0x51);
  optics_driver_controller_create_done(create_copy({e}));
  EXPECT_STREQ("Optics0_0_0_1", p(1)->coh_cfg->ctrl_info.name);
  EXPECT_EQ(0x51u, p(1)->coh_cfg->ctrl_info.ifhandle);
  EXPECT_EQ(OPTICS_INTF_TYPE_OPTICS, p(1)->coh_cfg->ctrl_info.intf_type);
  const int update = last_send(OPTICS_IM_ATTR_UPDATE);
  const int create = last_send(OPTICS_IM_ATTR_CREATE);
  // last_send gives -1 when nothing of that kind was sent. Without this check a missing update
  // would still pass the order test below, since any create position is greater than -1.
  ASSERT_GE(update, 0);
  ASSERT_GT(create, update) << "the CoherentDSP create goes after the update";
  const std::vector<std::string> names = send_names(create);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(0u, names[0].find("CoherentDSP")) << names[0];
  EXPECT_EQ(1u, lines_with("optics_err", "start DSP controller create"));
}

TEST_F(CreateDoneTest, EveryHandledPortLosesItsSpeedOverride) {
  for (uint32_t q : {0u, 1u}) {
    p(q)->speed_override_valid = 1;
    p(q)->speed_override = 40 * G;
  }
  const Entry a = one(0, 0x40);
  const Entry b = one(1, 0x41);
  optics_driver_controller_create_done(create_copy({a, b}));
  for (uint32_t q : {0u, 1u}) {
    EXPECT_EQ(0u, p(q)->speed_override_valid) << q;
    EXPECT_EQ(0u, p(q)->speed_override) << q;
  }
}

// An entry that names a controller beyond the records ends the completion early: what it handled is kept, the
// ports it names whose head holds the create are completed, nothing leaks and nothing is sent.
TEST_F(CreateDoneTest, AnEntryBeyondTheControllersEndsTheCompletionWithoutLeavingItsPortsBusy) {
  queue_create({0, 1});
  p(1)->speed_override_valid = 1;
  const Entry a = one(1, 0x31);
  Entry b;
  b.port = 0;
  // Controller 16 is the one beyond the records. The entry comes second in the copy, so port 1 is
  // fully handled before the completion stops.
  b.instance = 16;
  b.ifh = 0x30;
  // Empties the log of sends, so that the -1 expected at the end speaks of this completion alone.
  hostos_im_sends_clear();
  optics_driver_controller_create_done(create_copy({a, b}));
  EXPECT_EQ(1u, lines_with("optics_err", "Invalid contrller_num/opticsi_num 16/0 in cntroller create cb fn"));
  EXPECT_EQ(0u, queue_len(1));
  EXPECT_EQ(0x31u, p(1)->ifhandles[0]);
  EXPECT_EQ(0u, p(1)->speed_override_valid);
  EXPECT_EQ(-1, last_send(OPTICS_IM_ATTR_UPDATE));
}

// Each case spoils one field of an otherwise valid copy. A new copy is built every time because
// the completion releases the one it is given, even when it refuses it, so r must not be used
// after the call.
TEST_F(CreateDoneTest, MalformedCopiesAreReleasedAndRefused) {
  struct Case {
    const char *name;
    void (*spoil)(optics_driver_controller_create_type *);
    const char *trace;
  } cases[] = {
      {"no entries", [](optics_driver_controller_create_type *r) { r->bulk_count = 0; },
       "Invalid count 0 in cntrl create cb"},
      {"unknown slot", [](optics_driver_controller_create_type *r) { r->intf_attr_array[0].slot = 9; },
       "Invalid card idx for Cntrl create done"},
      {"port beyond the records", [](optics_driver_controller_create_type *r) { r->intf_attr_array[0].port = 200; },
       "Invalid contrller_num/opticsi_num 0/200"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Entry e = one(0, 0x10);
    optics_driver_controller_create_type *r = create_copy({e});
    c.spoil(r);
    optics_driver_controller_create_done(r);
    EXPECT_EQ(1u, lines_with("optics_err", c.trace));
  }
  optics_driver_controller_create_done(nullptr);
  EXPECT_EQ(1u, lines_with("optics_err", "No cntrl create type or interface attr array"));
}

}  // namespace
}  // namespace donetest
