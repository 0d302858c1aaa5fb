// Port initialisation on one worker thread per port queues the same create as the serial initialisation, its
// entries in port order whatever order the workers finish in; the workers' own rules (skip flags, the early port
// mode) hold. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_ctrl_init.h"

namespace ctrltest {
namespace {

// Eight ports of mixed port modes and modules; no skip flags and no port mode 7, where the two ways differ.
std::string card_text(uint32_t threads, const std::string &extra = "") {
  return "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=8 threads=" + std::to_string(threads) +
         "\nport 0 0-7 speed=400000000 speeds=100000000,400000000\n"
         "port 0 1 mode=9\nport 0 2 mode=8 deleted_modes=8\nport 0 3 mode=4 deleted_modes=4\nport 0 5 mode=10\n"
         "module 0 0-2 type=200 speed=400000000\nmodule 0 5-6 speed=400000000\n" + extra;
}

const std::vector<Entry> kWant = {{0, 0, 0, 0}, {0, 0, OPTICS_BO_2X100, 2}, {0, 1, 0, 0}, {0, 1, OPTICS_BO_3X100, 3},
                                  {0, 2, 0, 0}, {0, 4, 0, 0}, {0, 5, 0, 0}, {0, 5, OPTICS_BO_4X100, 4},
                                  {0, 6, 0, 0}, {0, 7, 0, 0}};

class CtrlThreadsTest : public CtrlTest {};

TEST_F(CtrlThreadsTest, SerialInitialisationQueuesTheExpectedCreate) {
  start(card_text(0));
  ASSERT_EQ(0, optics_card_init_controllers(0));
  EXPECT_EQ(kWant, queued(0, 0));
}

TEST_F(CtrlThreadsTest, ThreadedInitialisationQueuesTheSameCreate) {
  start(card_text(1));
  ASSERT_EQ(0, optics_card_init_controllers(0));
  EXPECT_EQ(kWant, queued(0, 0));
  for (uint32_t p = 0; p < 8; ++p) {
    EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0: Optics " + std::to_string(p) + " Init START")) << p;
    EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0: Optics " + std::to_string(p) + " Init END")) << p;
  }
  EXPECT_EQ(7u, lines_starting("optics", "port ")) << "every port with a main entry (not the deleted port 3)";
  EXPECT_EQ(5u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT)) << "the ports with modules";
}

TEST_F(CtrlThreadsTest, WorkersHonourTheSkipFlagsAndTheEarlyPortMode) {
  start(card_text(1, "port 0 6 skip_port=1\n"));
  card()->controller[0].early_port_cfg = 1;
  port(0, 7)->port_mode_skip_intf = 1;
  ASSERT_EQ(0, optics_card_init_controllers(0));
  std::vector<Entry> want;
  for (const Entry &e : kWant)
    if (e.port != 6 && e.port != 7) want.push_back(e);
  EXPECT_EQ(want, queued(0, 0));
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0 Port 7: Skip interface creation due to port mode"));
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 6)) << "a skipped port is initialised all the same";
  // The early port mode ran on the workers: once a port that is not deleted, none for the deleted ones.
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_MODE_CONFIG, 0, 0));
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_MODE_CONFIG, 0, 2));
}

TEST_F(CtrlThreadsTest, AWorkerThatCannotStartInitialisesItsPortInPlace) {
  start(card_text(1));
  optics_workers_stop();  // the workers the start left idle end: a port's job needs a thread start again
  // Every start fails: which port would meet a single failure depends on when an earlier worker falls idle.
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, HOSTOS_CTL_UNTIL_CLEARED);
  ASSERT_EQ(0, optics_card_init_controllers(0));
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(kWant, queued(0, 0));
  for (int p : {0, 2, 7})
    EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port " + std::to_string(p) +
                                                         ": init thread create failed, rc 11, initialising in place"))
        << p;
}

std::string cmis_card(uint32_t threads) {
  return "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=8 threads=" + std::to_string(threads) +
         "\nport 0 0-7 speed=400000000 speeds=100000000,400000000\n"
         "module 0 0-7 kind=cmis app=17,28,0x84,1 type=195 speed=400000000\n";
}

// The first reading of every entry's capability block (x10 in member f29), by port.
std::vector<int> first_readings(optics_driver_controller_create_type *req) {
  std::vector<int> v;
  for (int32_t i = 0; req != nullptr && i < req->bulk_count; ++i) v.push_back(req->intf_attr_array[i].capabilities.f29);
  return v;
}
const std::vector<int> kEachCagesOwn = {10, 20, 30, 40, 50, 60, 70, 80};

// The module reads of a controller's entries overlap (a module read may wait long), and every block still holds its
// own cage's readings, whether the ports were initialised in place or on workers.
class CtrlReadsTest : public CtrlThreadsTest {
 protected:
  void expect_overlapping_reads(uint32_t threads) {
    start(cmis_card(threads));
    hostos_card_set_module_reader(optest::cage_numbered_reader());
    hostos_card_ctl_status_read_rendezvous(8);
    ASSERT_EQ(0, optics_card_init_controllers(0));
    EXPECT_EQ(8u, hostos_card_ctl_status_reads_peak()) << "all eight cages read at once";
    EXPECT_EQ(kEachCagesOwn, first_readings(head_create(0, 0)));
  }
};

TEST_F(CtrlReadsTest, SerialInitialisationReadsTheModulesSideBySide) { expect_overlapping_reads(0); }
TEST_F(CtrlReadsTest, ThreadedInitialisationReadsTheModulesSideBySide) { expect_overlapping_reads(1); }

// A card's controllers are initialised in two rounds (every controller up to its module reads, then every
// controller's entries), so that the reads of all their cages overlap, not one controller's after another's.
TEST_F(CtrlReadsTest, TheModulesOfEveryControllerOfTheCardAreReadSideBySide) {
  start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=8\nctrl 1 start=0 ports=8 threads=1\n"
        "port 0 0-7 speed=400000000 speeds=100000000,400000000\nport 1 0-7 speed=400000000 speeds=100000000,400000000\n"
        "module 0 0-7 kind=cmis app=17,28,0x84,1 type=195 speed=400000000\n"
        "module 1 0-7 kind=cmis app=17,28,0x84,1 type=195 speed=400000000\n");
  hostos_card_set_module_reader(optest::cage_numbered_reader());
  hostos_card_ctl_status_read_rendezvous(16);
  ASSERT_EQ(0, optics_card_init_controllers(0));
  EXPECT_EQ(16u, hostos_card_ctl_status_reads_peak()) << "the sixteen cages of both controllers read at once";
  EXPECT_EQ(kEachCagesOwn, first_readings(head_create(0, 0)));
  EXPECT_EQ(kEachCagesOwn, first_readings(head_create(1, 0)));
}

// The reads a create's completion fills from start when the create is queued: the completion that comes back later
// does not wait for its modules again (here every read fails from the moment the create is queued, and the
// blocks still hold each cage's own readings).
TEST_F(CtrlReadsTest, ACompletionFillsFromTheReadsStartedWhenItsCreateWasQueued) {
  start(cmis_card(0));
  hostos_card_set_module_reader(optest::cage_numbered_reader());
  ASSERT_EQ(0, optics_card_init_controllers(0));
  optics_workers_stop();  // every read started so far has run
  for (uint32_t p = 0; p < 8; ++p) port(0, p)->hw_readings[0] = 0;
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ), HOSTOS_CTL_ANY,
                                    5, 0, 1000));
  run();
  ASSERT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE)) << "the completion's update";
  for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(static_cast<float>(p + 1), port(0, p)->hw_readings[0]) << p;
}

// Only cages with a module are read ahead: an empty cage's fill answers at once, and a worker for it would cost a
// thread start per port of the card.
TEST_F(CtrlThreadsTest, EmptyCagesGetNoReadAhead) {
  start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=8 threads=0\n"
        "port 0 0-7 speed=400000000 speeds=100000000,400000000\n"
        "module 0 0-3 kind=cmis app=17,28,0x84,1 type=195 speed=400000000\n");
  hostos_card_set_module_reader(optest::cage_numbered_reader());
  hostos_card_ctl_status_read_rendezvous(4);
  const uint64_t starts = hostos_thread_ctl_calls(HOSTOS_THREAD_OP_CREATE);
  ASSERT_EQ(0, optics_card_init_controllers(0));
  EXPECT_EQ(4u, hostos_card_ctl_status_reads_peak()) << "the four modules still read at once";
  EXPECT_LE(hostos_thread_ctl_calls(HOSTOS_THREAD_OP_CREATE) - starts, 4u) << "a worker at most per module";
  EXPECT_EQ((std::vector<int>{10, 20, 30, 40, 0, 0, 0, 0}), first_readings(head_create(0, 0)));
}

// Without workers each fill reads for itself, one after another, to the same blocks.
TEST_F(CtrlThreadsTest, WithoutWorkersEachEntryReadsItsOwnModule) {
  start(cmis_card(0));
  hostos_card_set_module_reader(optest::cage_numbered_reader());
  hostos_card_ctl_status_read_rendezvous(1);
  optics_workers_stop();  // no worker the start left idle takes a read
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1000));
  ASSERT_EQ(0, optics_card_init_controllers(0));
  EXPECT_EQ(1u, hostos_card_ctl_status_reads_peak());
  EXPECT_EQ(kEachCagesOwn, first_readings(head_create(0, 0)));
}

}  // namespace
}  // namespace ctrltest
