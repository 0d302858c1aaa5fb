// Board insertion and removal: the handler's checks of what the platform reports, the controller an insertion
// builds and initialises, the delete a removal queues, the checkpoint records it forgets, and repeated cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "ctrl_fixture.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/pm/pm_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "optics_board_oir.h"
#include "optics_coh_records.h"
#include "optics_ctrl_init.h"
#include "optics_ha.h"

namespace ctrltest {
namespace {

// Controller 0 on the card; controller 2 is a board of four ports with modules in the first two.
constexpr char kBoardCard[] =
    "card slot=3 board_type=0x10 board_rev=1\n"
    "ctrl 0 start=0 ports=2\nctrl 2 start=0 ports=4 phys=1 board=1\n"
    "port 0 0-1 speed=100000000\nport 2 0-3 speed=100000000\nphy 2 0 ports=0,1,2,3\n"
    "module 2 0-1 speed=100000000\n";
// Must match the "ctrl 2", "port 2", "phy 2" and "module 2" lines of kBoardCard.
constexpr uint32_t kBoard = 2;
// Differs from the card's own board_type=0x10, so finding it in the controller record shows that
// it came from the insertion event.
constexpr uint32_t kBoardType = 0x77;

// Starts every test with controller 0 initialised, the board described to the simulator but not
// inserted, and empty logs.
class BoardTest : public CtrlTest {
 protected:
  void SetUp() override {
    CtrlTest::SetUp();
    start(kBoardCard);
    ASSERT_EQ(1u, card()->num_controllers) << "the board is not there at start-up";
    ASSERT_EQ(0, optics_card_init_controllers(0));
    drain();
    // Cleared only after the drain, so that the counts in the tests start from the test's own
    // events and not from start-up's.
    hostos_card_log_clear();
    hostos_im_sends_clear();
    listener();
  }
  void TearDown() override {
    // Drops an output that a test armed but did not use up, so it cannot describe the board of the
    // next test.
    hostos_card_set_next_output(nullptr, 0);
    CtrlTest::TearDown();
  }
  // The third argument is the event: 0 inserts and 1 removes. The key joins controller and slot,
  // so a test can aim at another controller of the same slot.
  static int insert(uint32_t ctrl = kBoard) { return optics_card_oir_handler(OPTICS_PD_KEY(ctrl, kSlot), 0, 0, kBoardType); }
  static int remove(uint32_t ctrl = kBoard) { return optics_card_oir_handler(OPTICS_PD_KEY(ctrl, kSlot), 0, 1, kBoardType); }
  Optics_Ctrl_ctx &board() { return card()->controller[kBoard]; }
  // The card-insertion notices told to the clients: {slot, controller, inserted}.
  std::vector<std::vector<uint32_t>> notices() {
    std::vector<std::vector<uint32_t>> out;
    for (const optest::ClientEvent &e : heard(1)) {
      EXPECT_EQ(0u, e.port);
      out.push_back({e.slot, e.ctrl, e.first});
    }
    return out;
  }
  // Records of the controller in the Restart table (its key carries the controller in bits 16 to 19).
  static size_t restart_records_of(uint32_t ctrl) {
    // For example, key 0x20001 has 2 in bits 16 to 19 and counts for controller 2. A record that
    // cannot be read is left out of the count.
    size_t n = 0;
    for (size_t i = 0; i < chkpt_ctl_records(0, OPTICS_CHKPT_TBL_RESTART); ++i) {
      uint32_t key = 0;
      std::vector<uint8_t> buf(4096);
      // The length goes in as the room in the buffer and may be changed by the call, so it is set
      // afresh for each record.
      size_t len = buf.size();
      if (chkpt_ctl_record(0, OPTICS_CHKPT_TBL_RESTART, i, &key, nullptr, buf.data(), &len) == 0 &&
          ((key >> 16) & 0xfu) == ctrl)
        n++;
    }
    return n;
  }
  // The delete waiting behind the head of the board's port.
  optics_driver_controller_delete_type *waiting_delete(uint32_t p) {
    // An insertion puts its create at the head and a removal queues behind it, so the delete is
    // the second entry as long as nothing drains the queue. Null means that there is no second
    // entry or that it carries no delete.
    const port_op_req *h = port(kBoard, p)->op_list;
    return h != nullptr && h->next != nullptr ? h->next->delete_req : nullptr;
  }

 public:
  // The controller layer's output for this card with the board's block changed by `edit`.
  template <class Edit>
  void next_output(Edit edit) {
    // Builds the same output the simulator would give for kBoardCard, so the edit is the only
    // difference. The function is public because the rows' lambdas call it through a BoardTest
    // reference, which does not reach protected members. A failed build returns from here without
    // arming anything.
    auto out = std::make_unique<optics_pd_init_output>();
    memset(static_cast<void *>(out.get()), 0, sizeof *out);
    char err[128];
    ASSERT_EQ(0, hostos_card_build_output(kBoardCard, strlen(kBoardCard), out.get(), err, sizeof err)) << err;
    edit(*out);
    hostos_card_set_next_output(out.get(), 0);
  }
};

// Controller ids, events and board states the handler refuses or ignores: nothing changes, nobody is told.
TEST_F(BoardTest, RefusedEventsChangeNothing) {
  // 22 is EINVAL. Controllers 0 and 16 are refused just outside the accepted ids, for both events;
  // an unknown event is ignored and gives 0.
  struct Row {
    const char *name;
    optics_pd_ctrl_id key;
    uint32_t event;
    int rc;
  } rows[] = {
      {"removal of controller 0", OPTICS_PD_KEY(0, kSlot), 1, 22},
      {"removal of controller 16", OPTICS_PD_KEY(16, kSlot), 1, 22},
      {"insertion of controller 0", OPTICS_PD_KEY(0, kSlot), 0, 22},
      {"insertion of controller 16", OPTICS_PD_KEY(16, kSlot), 0, 22},
      {"insertion of controller 0xffffffff", OPTICS_PD_KEY(0xffffffffu, kSlot), 0, 22},
      {"unknown slot", OPTICS_PD_KEY(kBoard, 9), 0, 22},
      {"removal of a board not present", OPTICS_PD_KEY(kBoard, kSlot), 1, 22},
      {"unknown event", OPTICS_PD_KEY(kBoard, kSlot), 2, 0},
  };
  // The rows share one card, so each depends on the rows before it having changed nothing.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.rc, optics_card_oir_handler(r.key, 0, r.event, kBoardType));
    EXPECT_EQ(1u, card()->num_controllers);
    EXPECT_EQ(1u, card()->controller[0].present);
    EXPECT_EQ(0u, board().present);
    // The refusal has to come before the platform layer is asked to initialise anything.
    EXPECT_EQ(0u, hostos_card_log_count(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CTRL_PD_INIT, -1, -1));
    EXPECT_TRUE(notices().empty());
  }
}

// The controller layer's event reaches the handler on the main event manager; the board comes up like start-up's
// controllers: its records, its ports initialised, its create queued, the clients told.
TEST_F(BoardTest, AnInsertionBuildsAndInitialisesTheBoard) {
  // The handler is called through the registered record here, not directly as insert() does, so
  // the event crosses the event manager. Until run() dispatches it, nothing has happened to the
  // board.
  optics_controller_hal_rec hal{};
  hal.card_oir_handler = optics_card_oir_handler;
  hal.evm = evm_;
  ASSERT_EQ(0, optics_driver_controller_hal_init(&hal));
  ASSERT_EQ(0, hostos_card_board_event(kBoard, 0, kBoardType));
  run();

  optics_pd_init_input in{};
  uint8_t rec[24];
  ASSERT_EQ(1, hostos_card_last_input(&in, rec));
  // Only the first 12 of the 24 bytes are compared: three 32-bit words, in this order.
  const uint32_t want_rec[3] = {kSlot, kBoard, kBoardType};
  EXPECT_EQ(0, memcmp(rec, want_rec, sizeof want_rec)) << "board record {slot, controller, board type}";
  EXPECT_EQ(evm_, in.evm);
  EXPECT_NE(nullptr, in.oir_cb);
  EXPECT_EQ(nullptr, in.fru_unregister_all) << "slot 3 stays empty";
  EXPECT_EQ(nullptr, in.chkpt_save_pd_data);

  EXPECT_EQ(1u, board().present);
  EXPECT_EQ(1u, board().init_done);
  EXPECT_EQ(kBoardType, board().board_type);
  EXPECT_EQ(4u, board().num_ports);
  EXPECT_EQ(1u, board().num_phys);
  // The PHY has to point back at the card's own controller record, not at a temporary one used
  // while building.
  EXPECT_EQ(&board(), board().phy[0].controller);
  EXPECT_EQ(2u, card()->num_controllers);
  // ctrl_order is indexed by position, not by controller number: the board takes position 1, after
  // controller 0.
  EXPECT_EQ(kBoard, card()->ctrl_order[1]);
  EXPECT_TRUE(OPTICS_STATE_IS_PRESENT(port(kBoard, 0)->state));
  EXPECT_EQ(OPTICS_STATE_NO_MODULE, port(kBoard, 3)->state);
  // One entry for each of the four ports, with or without a module, and all of them go out in the
  // single create counted below.
  const std::vector<Entry> want = {{kBoard, 0, 0, 0}, {kBoard, 1, 0, 0}, {kBoard, 2, 0, 0}, {kBoard, 3, 0, 0}};
  EXPECT_EQ(want, queued(kBoard, 0));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{kSlot, kBoard, 1}}), notices());
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CALLBACK, HOSTOS_CARD_CB_BOARD, -1, -1));

  // A second insertion stops early: the platform init count and the notice count below both stay
  // at 1.
  EXPECT_EQ(CERR_POSIX_EINVAL, insert()) << "already present";
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CTRL_PD_INIT, -1, -1));
  EXPECT_EQ(1u, notices().size());
}

// Failed or untrustworthy descriptions of the board: the board is not built, the clients are told all the same.
TEST_F(BoardTest, ABoardThatCannotBeDescribedIsNotBuiltButStillReported) {
  struct Row {
    const char *name;
    void (*arm)(BoardTest &);
    const char *trace;
  } rows[] = {
      {"platform layer fails",
       [](BoardTest &) {
         // Fails one call with error 5, which is the rc 0x5 expected in the trace.
         hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CTRL_PD_INIT), HOSTOS_CTL_ANY, 5, 0, 1);
       },
       "Optics Driver PD init failed.  rc 0x5"},
      {"ports beyond the records",
       [](BoardTest &t) {
         t.next_output([](optics_pd_init_output &o) {
           // Each number is acceptable alone, but 100 + 5 = 105 runs past the 104 port records, so
           // the check has to use the sum.
           o.ctrl[kBoard].start_port = 100;
           o.ctrl[kBoard].num_ports = 5;
         });
       },
       "Ctrl 2: Optics PD has 5 optical ports, starting at 100, per controller. We only support a max of 104, "
       "starting at 0"},
      {"too many PHYs",
       [](BoardTest &t) { t.next_output([](optics_pd_init_output &o) { o.ctrl[kBoard].num_phys = 33; }); },
       "Ctrl 2: Optics PD has 33 retimers per controller. We only support a max of 32"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Without this the notices of earlier rows would add up and the single notice expected below
    // would not match.
    forget_heard();
    r.arm(*this);
    // The handler answers 0 although no board results; the trace line and the untouched controller
    // record are what show the failure.
    EXPECT_EQ(0, insert());
    hostos_card_set_next_output(nullptr, 0);
    EXPECT_TRUE(optest::has_trace_line("optics_err", r.trace));
    EXPECT_EQ(0u, board().present);
    EXPECT_EQ(1u, card()->num_controllers);
    EXPECT_EQ(nullptr, port(kBoard, 0)->op_list);
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{kSlot, kBoard, 1}}), notices());
  }
}

TEST_F(BoardTest, AnOutputOfAnotherCardIsTracedAndTheHandlersCardKept) {
  // Slot 5 is no card of this test, so the lookup by node id gives -1, while the handler was
  // called for card 0.
  next_output([](optics_pd_init_output &o) { o.card_nodeid = nodeid_create(0, 5, 0); });
  EXPECT_EQ(0, insert());
  EXPECT_TRUE(optest::has_trace_line("optics_err",
                                     "Card Idx mismatch. OIR CB: 0 PD INIT: -1 Assume OIR CB is correct"));
  EXPECT_EQ(1u, board().present);
  EXPECT_EQ(card(), board().card);
}

// Without interfaces the delete names each port once; it waits behind the board's create.
TEST_F(BoardTest, RemovingABoardWithoutInterfacesDeletesOneElementPerPort) {
  // Nothing is drained between insertion and removal: the create must still be at the head for
  // waiting_delete to find the delete behind it.
  ASSERT_EQ(0, insert());
  ASSERT_EQ(0, remove());
  optics_driver_controller_delete_type *d = waiting_delete(0);
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(4, d->bulk_count);
  EXPECT_EQ(OP_TYPE_CARD_DELETE, d->op_type);
  for (uint32_t i = 0; i < 4; ++i) {
    // Handle 0 stands for a port without interfaces, so slot, controller and port are what
    // identify the element.
    EXPECT_EQ(0u, d->ifhandle_array[i]);
    EXPECT_EQ(kSlot, d->slot_num_optics_delete_type[i]);
    EXPECT_EQ(kBoard, d->controller_num_optics_delete_type[i]);
    EXPECT_EQ(i, d->optics_num_optics_delete_type[i]);
  }
  EXPECT_EQ(0u, board().present);
  EXPECT_EQ(0u, board().board_type);
  EXPECT_EQ(OPTICS_STATE_NO_MODULE, port(kBoard, 0)->state);
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{kSlot, kBoard, 1}, {kSlot, kBoard, 0}}), notices());
}

// Every handle of every port is deleted, nine of a port included.
TEST_F(BoardTest, RemovingABoardDeletesEveryHandle) {
  ASSERT_EQ(0, insert());
  port(kBoard, 0)->ifh_count = 1;
  port(kBoard, 0)->ifhandles[0] = 0x100;
  // Ports 1 and 3 keep no handles. Once some port has one, the ports without handles add no
  // element, so the delete holds 1 + 9 = 10 and not 12.
  port(kBoard, 2)->ifh_count = 9;
  for (uint32_t x = 0; x < 9; ++x) port(kBoard, 2)->ifhandles[x] = 0x200 + x;
  ASSERT_EQ(0, remove());
  // Port 2's queue leads to the same request that carries port 0's handle as its first element.
  optics_driver_controller_delete_type *d = waiting_delete(2);
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(10, d->bulk_count);
  std::vector<uint32_t> handles(d->ifhandle_array, d->ifhandle_array + 10);
  std::vector<uint32_t> want = {0x100};
  for (uint32_t x = 0; x < 9; ++x) want.push_back(0x200 + x);
  EXPECT_EQ(want, handles);
  EXPECT_EQ(0u, d->optics_num_optics_delete_type[0]);
  for (uint32_t i = 1; i < 10; ++i) EXPECT_EQ(2u, d->optics_num_optics_delete_type[i]) << i;
  EXPECT_EQ(OP_TYPE_CARD_DELETE, d->op_type);
}

// The board's fault flags and restart records leave the checkpoint, on all 104 port positions; other
// controllers' records stay.
TEST_F(BoardTest, RemovingABoardForgetsItsCheckpointedPortState) {
  ASSERT_EQ(0, insert());
  optics_restart_card_slice &slice = restart_->card[0];
  // Port 103 is the last of the 104 positions and far beyond the board's four ports, so a cleanup
  // that stopped at num_ports would leave its record behind.
  for (uint32_t p : {0u, 3u, 103u}) {
    optics_pfm_alarm_flag &f = slice.port_alarm_flags[kBoard][p][17];
    f.declared = 1;
    ASSERT_EQ(0, optics_chkpt_save_pfm_alarm(0, kBoard, p, 17, &f, 1));
    ASSERT_NE(0u, f.chkpt_objid);
  }
  port(kBoard, 1)->restart_rec->old_speed = 100 * G;
  ASSERT_EQ(0, optics_chkpt_save_port_restart_data(port(kBoard, 1)));
  // Controller 0 gets a flag and a restart record of its own, to catch a cleanup that reaches past
  // the board.
  optics_pfm_alarm_flag &ctrl0_flag = slice.port_alarm_flags[0][0][17];
  ctrl0_flag.declared = 1;
  ASSERT_EQ(0, optics_chkpt_save_pfm_alarm(0, 0, 0, 17, &ctrl0_flag, 1));
  ASSERT_EQ(0, optics_chkpt_save_port_restart_data(port(0, 1)));
  const size_t others = restart_records_of(0);
  // At least the three flags and the one port record saved above.
  ASSERT_GE(restart_records_of(kBoard), 4u);

  ASSERT_EQ(0, remove());
  EXPECT_EQ(0u, restart_records_of(kBoard));
  EXPECT_EQ(others, restart_records_of(0));
  for (uint32_t p : {0u, 3u, 103u}) {
    // The memory copy has to be cleared along with the checkpoint; a kept object id would name a
    // record that is gone.
    EXPECT_EQ(0u, slice.port_alarm_flags[kBoard][p][17].declared) << p;
    EXPECT_EQ(0u, slice.port_alarm_flags[kBoard][p][17].chkpt_objid) << p;
  }
  EXPECT_EQ(0u, port(kBoard, 1)->restart_rec->old_speed);
  EXPECT_EQ(0u, port(kBoard, 1)->restart_rec->chkpt_objid);
  EXPECT_EQ(1u, ctrl0_flag.declared);
  EXPECT_NE(0u, port(0, 1)->restart_rec->chkpt_objid);
}

TEST_F(BoardTest, RepeatedInsertionsListTheBoardOnce) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(0, insert()) << i;
    ASSERT_EQ(0, remove()) << i;
  }
  ASSERT_EQ(0, insert());
  // Has to stop the test here, because the set below reads num_controllers entries of ctrl_order
  // and a larger count would run past its end.
  ASSERT_LE(card()->num_controllers, OPTICS_MAX_CTRL);
  EXPECT_EQ(2u, card()->num_controllers);
  // The set drops repeats, so its size equals the count only if no controller is listed twice.
  std::set<uint8_t> listed(card()->ctrl_order, card()->ctrl_order + card()->num_controllers);
  EXPECT_EQ(card()->num_controllers, listed.size()) << "no duplicates";
  EXPECT_EQ((std::set<uint8_t>{0, kBoard}), listed);
  EXPECT_EQ(1u, board().present);
}

// A coherent card's board gets the coherent records (the same hardware-status record as start-up gives), its own
// alarm library and PM engine on the board's node id; its removal closes the board's test events.
TEST_F(CtrlTest, ACoherentBoardStartsItsAlarmAndPmEngines) {
  ctx_->nodeid = nodeid_create(0, kSlot, 0);
  start(std::string("card slot=3 board_type=0x10 board_rev=1 coherent=1\n") +
        "ctrl 0 start=0 ports=1\nctrl 2 start=0 ports=2 board=1\nport 0 0 speed=100000000\n"
        "port 2 0-1 speed=100000000\n");
  ASSERT_EQ(0, optics_card_init_controllers(0));
  drain();
  // The card's start-up may already have started engines. Records are numbered from 0, so these
  // counts are also the indexes of the board's new records.
  const size_t ptah_before = hostos_ptah_inits(), pm_before = hostos_pm_inits();
  void *card_ptah = card()->ptah_evm;
  ASSERT_EQ(0, optics_card_oir_handler(OPTICS_PD_KEY(kBoard, kSlot), 0, 0, kBoardType));
  Optics_Ctrl_ctx &b = card()->controller[kBoard];
  // Covers every port record of the controller, not just the two ports the board has.
  for (const optics_ctx &p : b.optics) ASSERT_TRUE(p.coh_cfg != nullptr && p.dsp_cfg != nullptr && p.hw_status != nullptr);
  EXPECT_EQ(1u, b.pm_engine_started);
  ASSERT_EQ(ptah_before + 1, hostos_ptah_inits());
  hostos_ptah_init pi{};
  ASSERT_EQ(0, hostos_ptah_init_get(ptah_before, &pi));
  EXPECT_STREQ("optics_driver_0", pi.client_name);
  ASSERT_EQ(pm_before + 1, hostos_pm_inits());
  hostos_pm_init mi{};
  ASSERT_EQ(0, hostos_pm_init_get(pm_before, &mi));
  uint32_t board_node = 0;
  // The expected node id is derived from the card's node id and the controller number, so the PM
  // engine must not run on the card's own.
  ASSERT_EQ(0, nodeid_spa_nodeid_for_nodeid(card()->nodeid, kBoard, &board_node));
  EXPECT_EQ(board_node, mi.nodeid);
  EXPECT_EQ(1u, b.init_done);

  ASSERT_EQ(0, optics_card_oir_handler(OPTICS_PD_KEY(kBoard, kSlot), 0, 1, kBoardType));
  EXPECT_EQ(0u, b.pm_engine_started);
  EXPECT_TRUE(optest::has_trace_line("optics", "Cleaning up alarm simulation test infra for mpa slot 2"));
  // Ends the manager only if the insertion put a new one in the card's place; otherwise this would
  // end the card's own. The saved pointer is put back below for the teardown that follows.
  if (card()->ptah_evm != card_ptah) optest::end_card_manager(card()->ptah_evm);
  optest::end_card_manager(mi.evm);
  card()->ptah_evm = card_ptah;
}

}  // namespace
}  // namespace ctrltest
