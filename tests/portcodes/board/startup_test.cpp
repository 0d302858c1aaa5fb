// Library start-up on the line card, on a route processor and with a failing board query; the board port model
// and the board queries that read it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board_fixture.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/time/time_ctl.h"
#include "model.h"
#include "portcodes/portcodes.h"

namespace {

using boardtest::Card;
using portcodes::model::card;

using Startup = Card;

// Some tables grow with the NPU count and others do not. B02 has 12 entries for one NPU and 36 for
// three, and the configurable board has 2 x 54 = 108, while A11 keeps 28 entries in each of its 4
// bays with one NPU or two.
TEST_F(Startup, LineCardBuildsOneTablePerBayFromTheCatalogue) {
  const struct {
    uint32_t board;
    int npus;
    uint32_t bays, entries;
  } cases[] = {
      {VELKOR_BOARD_BAY_1, 2, 4, 112},   {VELKOR_BOARD_PPB_1, 1, 1, 20},  {VELKOR_BOARD_B02, 3, 1, 36},
      {VELKOR_BOARD_B02, 1, 1, 12},      {VELKOR_BOARD_A11, 1, 4, 28},    {VELKOR_BOARD_A11, 2, 4, 28},
      {VELKOR_BOARD_B04, 1, 4, 40},      {VELKOR_BOARD_C01, 1, 1, 32},    {VELKOR_BOARD_P66, 1, 1, 66},
      {VELKOR_BOARD_CONFIGURABLE, 2, 1, 108}, {VELKOR_BOARD_UNKNOWN, 3, 1, 18}, {VELKOR_PA_2, 1, 1, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " D=" + std::to_string(c.npus));
    // Start-up does nothing once the library has started, so without this reset the second row
    // would still see the first row's board.
    portcodes::model::reset_for_tests();
    board(c.board, c.npus);
    ASSERT_EQ(0, start());
    const auto &r = card();
    EXPECT_EQ(1u, r.initialised);
    EXPECT_EQ(1u, r.ready);
    EXPECT_EQ(80, r.card_type);
    EXPECT_EQ(2, r.init_state);
    EXPECT_EQ(c.board, r.board_type);
    EXPECT_EQ(1u, r.slices_valid);
    EXPECT_EQ(1u, r.npus_per_slot);
    EXPECT_EQ(c.npus, r.num_npus);
    EXPECT_EQ(c.npus, r.num_slices);
    // This has to stop the test on a mismatch, because the loop below indexes slot_ports with the
    // expected bay count.
    ASSERT_EQ(c.bays, portcodes::model::bay_count());
    ASSERT_NE(nullptr, r.slot_ports);
    EXPECT_EQ(c.board, r.slot_ports[0].bay_type);
    for (uint32_t b = 0; b < c.bays; ++b) {
      EXPECT_EQ(c.entries, r.slot_ports[b].entry_count);
      portcodes::model::port_entry *e = nullptr;
      // Asks for the last valid index, which shows that the table really reaches its stated size.
      EXPECT_EQ(0, portcodes::model::entry(b, c.entries - 1, &e));
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(0u, e->unit);  // zero-filled
    }
  }
}

// The platform is switched to a board with a different bay count and table size before the second
// start. A rebuild would change the recorded type, and the saved pointer shows that the tables
// were not allocated again.
TEST_F(Startup, SecondStartChangesNothing) {
  board(VELKOR_BOARD_A04, 2);
  ASSERT_EQ(0, start());
  auto *tables = card().slot_ports;
  board(VELKOR_BOARD_BAY_1, 1);
  EXPECT_EQ(0, dpa_fwdlib_init());
  EXPECT_EQ(0, dpa_fwdlib_wait_for_slice_ready());
  EXPECT_EQ(tables, card().slot_ports);
  EXPECT_EQ(static_cast<uint32_t>(VELKOR_BOARD_A04), card().board_type);
}

TEST_F(Startup, WaitForSliceReadyStartsTheLibraryAndAlwaysAnswersZero) {
  board(VELKOR_BOARD_A01, 1);
  // Called without start() first: the call itself has to bring the library up, which the slice
  // count read below confirms.
  EXPECT_EQ(0, dpa_fwdlib_wait_for_slice_ready());
  EXPECT_TRUE(portcodes::model::started());
  uint8_t slices = 0;
  EXPECT_EQ(0, velkor_fwdlib_get_num_local_slices(&slices));
  EXPECT_EQ(1, slices);
}

// Having no slices is a valid state here, not an error. slices_valid is 1, so the slice query
// succeeds with 0, whereas a failed board query leaves slices_valid at 0 and makes the same call
// return 22.
TEST_F(Startup, RouteProcessorWithoutDataPathHasNoTables) {
  ASSERT_EQ(0, hostos_platform_use_profile("rp"));
  ASSERT_EQ(0, start());
  const auto &r = card();
  EXPECT_EQ(1u, r.initialised);
  EXPECT_EQ(0, r.num_npus);
  EXPECT_EQ(0, r.num_slices);
  EXPECT_EQ(1u, r.slices_valid);
  EXPECT_EQ(1u, r.npus_per_slot);
  EXPECT_EQ(0, r.init_state);
  EXPECT_NE(80, r.card_type);
  EXPECT_EQ(nullptr, r.slot_ports);
  uint8_t slices = 0xee;
  EXPECT_EQ(0, velkor_fwdlib_get_num_local_slices(&slices));
  EXPECT_EQ(0, slices);
  portcodes::model::port_entry *e = nullptr;
  // There is no table array at all on this card, so the lookup must refuse even bay 0, port 0
  // before it touches the pointer.
  EXPECT_EQ(22, portcodes::model::entry(0, 0, &e));
}

// Here the registration error is handed back to the caller, although the library still counts as
// started. A line card treats a debug failure differently: it logs it and start-up returns 0.
TEST_F(Startup, RouteProcessorReportsTheDebugRegistrationFailure) {
  ASSERT_EQ(0, hostos_platform_use_profile("rp"));
  // The failure is limited to the library's own debug path and stays armed until cleared, so the
  // reset at the end of the test is needed.
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, hostos_ctl_key_name("/debug/fwdlib/api/"), EIO, 0,
                        HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(EIO, start());
  EXPECT_TRUE(portcodes::model::started());
  hostos_debug_ctl_reset();
}

TEST_F(Startup, RouteProcessorWithDataPathIsALineCard) {
  ASSERT_EQ(0, hostos_platform_use_profile("rp_dp"));
  board(VELKOR_BOARD_A08, 2);
  ASSERT_EQ(0, start());
  EXPECT_EQ(80, card().card_type);
  // A08 has 18 entries here with two NPUs and also 18 with one in a later test, so its table does
  // not scale with the NPU count.
  EXPECT_EQ(18u, card().slot_ports[0].entry_count);
}

// The library still comes up, with one bay whose table has no entries. That differs from the route
// processor, where there is no bay array at all, but a port lookup answers 22 in both cases.
TEST_F(Startup, FailedBoardQueryLeavesEmptyTablesAndStillStarts) {
  board(VELKOR_BOARD_A04, 2);
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY,
                                        EIO, 0, 1));
  ASSERT_EQ(0, start());
  const auto &r = card();
  EXPECT_EQ(1u, r.initialised);
  EXPECT_EQ(0u, r.slices_valid);
  EXPECT_EQ(0, r.num_npus);
  EXPECT_EQ(0, r.num_slices);
  EXPECT_EQ(1u, r.npus_per_slot);
  ASSERT_EQ(1u, portcodes::model::bay_count());
  EXPECT_EQ(0u, r.slot_ports[0].entry_count);
  portcodes::model::port_entry *e = nullptr;
  EXPECT_EQ(22, portcodes::model::entry(0, 0, &e));
  uint8_t slices = 0xee;
  EXPECT_EQ(22, velkor_fwdlib_get_num_local_slices(&slices));
  // The slice count is set to 0 even though the call returns 22, so a caller that ignores the
  // error sees no slices rather than an old value.
  EXPECT_EQ(0, slices);
}

TEST_F(Startup, TraceAndDebugFailuresAreLoggedAndStartUpGoesOn) {
  board(VELKOR_BOARD_A01, 1);
  // Empties the log so that the search below finds only messages from this start-up.
  syslog_ctl_clear();
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED);
  ASSERT_EQ(0, start());
  hostos_debug_ctl_reset();
  bool logged = false;
  // Searches the whole log, since other messages may come before or after the one wanted.
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    ASSERT_EQ(0, syslog_ctl_get(i, &m));
    // The injected error is EIO, but the message says 22: debug set-up replaces the cause with its
    // own code before start-up logs it.
    if (std::strstr(m.text, "Velkor fwdlib failed to init debug. rc = 22") != nullptr) {
      logged = true;
      EXPECT_EQ(3, m.severity);
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(12u, card().slot_ports[0].entry_count);
}

// Slices and NPUs differ on purpose here, 3 against 2, to show which one sizes the table: 3 slices
// x 20 ports = 60 entries, where 2 NPUs would give 40.
TEST_F(Startup, DataDrivenBoardTakesTheSystemDefinitions) {
  board(VELKOR_BOARD_DATA_DRIVEN, 1);
  profile("sysdef", "1");
  profile("sysdef_num_slices", "3");
  profile("sysdef_num_npus", "2");
  profile("sysdef_npus_per_slot", "4");
  profile("sysdef_max_ports_per_unit", "20");
  profile("sysdef_num_ports.0", "20");
  profile("sysdef_max_ports_per_npu", "77");
  ASSERT_EQ(0, start());
  EXPECT_EQ(3, card().num_slices);
  EXPECT_EQ(2, card().num_npus);
  EXPECT_EQ(4u, card().npus_per_slot);
  EXPECT_EQ(60u, card().slot_ports[0].entry_count);
  uint16_t n = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_num_port_per_npu(0, &n));
  EXPECT_EQ(20, n);
  // The profile gives a port count for unit 0 only, so unit 1 counts as missing even though the
  // board reports two NPUs.
  EXPECT_EQ(22, dpa_fwdlib_get_num_port_per_npu(1, &n));
  EXPECT_EQ(0, dpa_fwdlib_get_max_port_per_npu(0, &n));
  EXPECT_EQ(77, n);
  uint8_t id = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_absolute_npu_id(2, 1, &id));
  // With 4 NPUs per slot, slot 2 and NPU 1 give 2 x 4 + 1 = 9.
  EXPECT_EQ(9, id);
  // A failing system-definitions query answers "no such unit" once; the next call asks again.
  ASSERT_EQ(0,
            hostos_platform_ctl_fail(hostos_platform_ctl_op("fwdlib_sysdef_get_num_ports"), HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(22, dpa_fwdlib_get_num_port_per_npu(0, &n));
  EXPECT_EQ(0, dpa_fwdlib_get_num_port_per_npu(0, &n));
  EXPECT_EQ(20, n);
  // Values the system definitions cannot hold are refused with the profile unchanged.
  EXPECT_EQ(EINVAL, hostos_platform_set("sysdef_num_slices", "256"));
  EXPECT_EQ(EINVAL, hostos_platform_set("sysdef_num_ports.16", "1"));
  // Both refused values above left the profile usable, so unit 0 is still answered.
  EXPECT_EQ(0, dpa_fwdlib_get_num_port_per_npu(0, &n));
}

// System definitions are present but lose to the catalogue for a board it lists: one slice of 50
// ports would give 50 entries, and the table has 18.
TEST_F(Startup, ListedDataDrivenBoardKeepsItsCatalogueTable) {
  board(VELKOR_BOARD_A08, 1);
  profile("sysdef", "1");
  profile("sysdef_num_slices", "1");
  profile("sysdef_max_ports_per_unit", "50");
  ASSERT_EQ(0, start());
  EXPECT_EQ(18u, card().slot_ports[0].entry_count);
}

TEST_F(Startup, PortsPerUnit) {
  uint16_t n = 0xeeee;
  EXPECT_EQ(11, dpa_fwdlib_get_num_port_per_npu(0, &n));
  // The null check comes before the started check: the same call with a valid pointer answers 11
  // at this point, and this one answers 22.
  EXPECT_EQ(22, dpa_fwdlib_get_num_port_per_npu(0, nullptr));
  EXPECT_EQ(0xeeee, n);
  // A refused unit can leave the output in two ways. J2_4 sets it to 0 for unit 2, while P66
  // leaves it untouched for unit 1. A01 and the unknown board give 6 even for units far above the
  // NPU count. The count is also not the table size: C01 reports 44 here but has 32 table entries.
  const struct {
    uint32_t board;
    uint8_t unit;
    int rc;
    uint16_t count;  // 0xeeee: untouched
  } cases[] = {
      {VELKOR_BOARD_J2_4, 0, 0, 18},        {VELKOR_BOARD_J2_4, 1, 0, 12},      {VELKOR_BOARD_J2_4, 2, 22, 0},
      {VELKOR_BOARD_J2_5, 7, 22, 0},        {VELKOR_BOARD_P66, 0, 0, 66},       {VELKOR_BOARD_P66, 1, 22, 0xeeee},
      {VELKOR_BOARD_J2_8, 0, 0, 30},        {VELKOR_BOARD_A01, 5, 0, 6},        {VELKOR_BOARD_C01, 0, 0, 44},
      {VELKOR_BOARD_CONFIGURABLE, 3, 0, 54}, {VELKOR_BOARD_UNKNOWN, 9, 0, 6},   {VELKOR_BOARD_BAY_1, 0, 0, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " unit " + std::to_string(c.unit));
    portcodes::model::reset_for_tests();
    board(c.board, 1);
    ASSERT_EQ(0, start());
    // Preset again for each row, otherwise an untouched output would show the previous board's
    // count.
    n = 0xeeee;
    EXPECT_EQ(c.rc, dpa_fwdlib_get_num_port_per_npu(c.unit, &n));
    EXPECT_EQ(c.count, n);
  }
}

// No start-up and no model reset happen in this test, yet the answer follows each board() call, so
// it cannot come from the model.
TEST_F(Startup, MaximumPortAsksThePlatformEachTime) {
  uint16_t m = 0;
  EXPECT_EQ(22, dpa_fwdlib_get_max_port_per_npu(0, nullptr));
  const struct {
    uint32_t board;
    int rc;
    uint16_t max;
  } cases[] = {{VELKOR_BOARD_A01, 0, 25}, {VELKOR_BOARD_P54, 0, 128}, {VELKOR_BOARD_J2_9, 0, 97},
               {VELKOR_BOARD_C15, 22, 0}, {VELKOR_PA_Q3, 22, 0},      {VELKOR_BOARD_CONFIGURABLE, 0, 1},
               {VELKOR_BOARD_R01, 22, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(portcodes::catalogue::of(c.board).name);
    board(c.board);
    m = 0;
    EXPECT_EQ(c.rc, dpa_fwdlib_get_max_port_per_npu(0, &m));
    EXPECT_EQ(c.max, m);
  }
  // A failed query answers for an unknown board, which has no maximum.
  board(VELKOR_BOARD_A01);
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY,
                                        EIO, 0, 1));
  EXPECT_EQ(22, dpa_fwdlib_get_max_port_per_npu(0, &m));
}

// Two NPUs with 40 ports each give 80 entries. The highest port number 47 gives a maximum of 48,
// as ports count from 0.
TEST_F(Startup, ConfigurableBoardSettings) {
  board(VELKOR_BOARD_CONFIGURABLE, 2);
  // Both settings must be in place before start-up, because that is when the table is sized.
  setting("tarvo.eqo.kq.portmap.nports", "40");
  setting("tarvo.eqo.kq.portmap.nnpuports", "47");
  ASSERT_EQ(0, start());
  EXPECT_EQ(80u, card().slot_ports[0].entry_count);
  uint16_t v = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_num_port_per_npu(1, &v));
  EXPECT_EQ(40, v);
  EXPECT_EQ(0, dpa_fwdlib_get_max_port_per_npu(0, &v));
  EXPECT_EQ(48, v);
  // Read once: a later change is not seen.
  setting("tarvo.eqo.kq.portmap.nnpuports", "9");
  EXPECT_EQ(0, dpa_fwdlib_get_max_port_per_npu(0, &v));
  EXPECT_EQ(48, v);
}

// These answers need no start-up, so the test never calls start(). The slice query at the end is
// the contrast: it does need it, and refuses.
TEST_F(Startup, FixedAnswers) {
  uint8_t n = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_num_local_npus(&n));
  EXPECT_EQ(8, n);
  EXPECT_EQ(0, dpa_fwdlib_get_npu_num_bmt_idx(&n));
  EXPECT_EQ(32, n);
  uint64_t mask = 0;
  dpa_fwdlib_get_lc_trap_npu_mask(&mask);
  EXPECT_EQ(1u, mask);
  EXPECT_EQ(0, dpa_fwdlib_port_init(nullptr));
  EXPECT_EQ(0, dpa_fwdlib_port_delete(1, 0, 0, 0));
  EXPECT_EQ(0, dnx_fwdlib_is_internal_fc_supported_port("x", nullptr, 1));
  for (int rc : {dpa_fwdlib_get_cardtype(), dnx_fwdlib_get_bp_port(), dpa_fwdlib_get_num_local_fabricq_per_port(),
                 dpa_fwdlib_get_slice_breakout_info()})
    EXPECT_EQ(95, rc);
  pthread_mutexattr_t attr;
  // The attribute has to be initialised before the library call, which only adds the robust flag
  // to it. Reading the flag back shows that it was really set, since a new attribute is not robust
  // by default.
  pthread_mutexattr_init(&attr);
  EXPECT_EQ(0, dpa_fwdlib_pthread_mutexattr_setrobust(&attr));
  int robust = 0;
  pthread_mutexattr_getrobust(&attr, &robust);
  EXPECT_EQ(PTHREAD_MUTEX_ROBUST, robust);
  pthread_mutexattr_destroy(&attr);
  EXPECT_STREQ("olp0", dpa_fwdlib_get_olp_intf());
  EXPECT_STREQ("bfd0", dnx_fwdlib_get_bfd_intf());
  uint8_t slices = 0;
  EXPECT_EQ(22, velkor_fwdlib_get_num_local_slices(&slices));  // not started
}

// A01 has one NPU per slot, so slot 200 and NPU 100 give 200 x 1 + 100 = 300. The result is cut to
// 8 bits without an error, leaving 300 - 256 = 44.
TEST_F(Startup, AbsoluteNpuIdIsEightBitArithmetic) {
  board(VELKOR_BOARD_A01, 2);
  ASSERT_EQ(0, start());
  uint8_t id = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_absolute_npu_id(200, 100, &id));
  EXPECT_EQ(static_cast<uint8_t>(300), id);
}

// Registration works without start-up and is undone by the cleanup call. When creating the events
// fails, the caller gets 22 and not the injected EIO, which is the code the start-up log message
// shows.
TEST_F(Startup, DebugRegistrationUnderTheLibraryPath) {
  ASSERT_EQ(0, velkor_fwdlib_client_debug_init());
  EXPECT_EQ(&_fwdlib_events, debug_ctl_table("/debug/fwdlib/api/"));
  EXPECT_EQ(0, velkor_fwdlib_client_debug_cleanup());
  EXPECT_EQ(nullptr, debug_ctl_table("/debug/fwdlib/api/"));
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(22, velkor_fwdlib_client_debug_init());
  hostos_debug_ctl_reset();
}

// CFM delay measurement: the route processors' boards first, then the card's own board.
TEST_F(Startup, CfmAsksTheRouteProcessorsFirst) {
  int32_t req = -1;
  board(VELKOR_BOARD_A01);
  profile("node_board_type.16", std::to_string(VELKOR_BOARD_R01).c_str());
  // The card's own board query is made to fail for the rest of the test. Any call that still
  // succeeds must therefore have been decided by slot 16 or 17 alone.
  ASSERT_EQ(0,
            hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type"), HOSTOS_CTL_ANY, EIO, 0, -1));
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(1, req);
  // A route processor that answers "not required" also settles the matter: the result is 0, and
  // neither slot 17 nor the card is asked.
  profile("node_board_type.16", std::to_string(VELKOR_BOARD_A16).c_str());
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(0, req);
  // Slot 16 unknown to the catalogue's CFM column: slot 17 decides.
  profile("node_board_type.16", std::to_string(VELKOR_BOARD_A02).c_str());
  profile("node_board_type.17", std::to_string(VELKOR_BOARD_R02).c_str());
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(1, req);
  // Neither decides: the card's own board query fails and its error comes back, the output untouched.
  profile("node_board_type.17", nullptr);
  // Reset to a value no answer uses, so the check after the failing call can tell that nothing was
  // written.
  req = -1;
  EXPECT_EQ(EIO, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(-1, req);
  // Takes back the standing failure set at the top, which would not run out by itself.
  hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type"), HOSTOS_CTL_ANY, 0, 0, 0);
}

// No route processor board is set, so the card decides. The configurable board takes the answer
// from its setting, while A01 looks at the time-of-day unit: 0 while it runs and 1 once it has
// stopped.
TEST_F(Startup, CfmOnTheCardItself) {
  int32_t req = -1;
  board(VELKOR_BOARD_CONFIGURABLE);
  setting("tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd", "1");
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(1, req);

  board(VELKOR_BOARD_A01);
  ASSERT_EQ(0, hostos_ptp_set_tod(1000, 5));
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(0, req);  // the time-of-day unit runs: hardware stamps
  hostos_ptp_stop_tod();
  EXPECT_EQ(0, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  EXPECT_EQ(1, req);
  syslog_ctl_clear();
  // An error from the clock is different from a stopped clock: it goes back to the caller as EIO
  // instead of turning into "software stamps required".
  hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_INIT, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(EIO, dpa_fwdlib_cfm_dm_sw_ts_reqd(&req));
  // Must stop the test if the log is empty, since the index count - 1 below would otherwise wrap
  // round to a huge value.
  ASSERT_GE(syslog_ctl_count(), 1u);
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(syslog_ctl_count() - 1, &m));
  EXPECT_STREQ("1588 TOD init failed", m.text);
  EXPECT_EQ(6, m.severity);
  hostos_time_ctl_reset();
}

// Every (bay, port) is checked against the bay count and the bay's table before it indexes the model.
TEST_F(Startup, PortModelRefusesIndexesOutsideTheTables) {
  // Each limit is tried with the last valid index and the first one past it, such as 111 and 112
  // on BAY_1. C01 port 44 is refused too: 44 is its port count per unit, but the table holds 32
  // entries and that is what bounds the index.
  const struct {
    uint32_t board;
    uint32_t bay, port;
    int rc;
  } cases[] = {
      {VELKOR_BOARD_A01, 0, 11, 0},   {VELKOR_BOARD_A01, 0, 12, 22},  {VELKOR_BOARD_A01, 1, 0, 22},
      {VELKOR_BOARD_A01, 4, 0, 22},   {VELKOR_BOARD_BAY_1, 3, 111, 0}, {VELKOR_BOARD_BAY_1, 4, 0, 22},
      {VELKOR_BOARD_BAY_1, 0, 112, 22}, {VELKOR_BOARD_C01, 0, 31, 0},  {VELKOR_BOARD_C01, 0, 32, 22},
      {VELKOR_BOARD_C01, 0, 44, 22},  {VELKOR_BOARD_P66, 0, 65, 0},    {VELKOR_BOARD_P66, 0, 66, 22},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " bay " + std::to_string(c.bay) + " port " +
                 std::to_string(c.port));
    portcodes::model::reset_for_tests();
    board(c.board, 1);
    ASSERT_EQ(0, start());
    portcodes::model::port_entry *e = nullptr;
    EXPECT_EQ(c.rc, portcodes::model::entry(c.bay, c.port, &e));
    // The pointer is set exactly when the call succeeds, so on a refusal it stays null and cannot
    // be used by mistake.
    EXPECT_EQ(c.rc == 0, e != nullptr);
  }
}

// Where the rule is a division, the ports per unit are the divisor: A01 has 6, so port 17 gives 17
// / 6 = 2, and the configurable board has 54, so port 60 gives 1. J2_4 does not follow a plain
// division: port 14 is on unit 1 but port 26 is back on unit 0. With one NPU the rule is skipped,
// so port 14 gives 0 there.
TEST_F(Startup, UnitOfAFrontPort) {
  const struct {
    uint32_t board;
    int npus;
    uint8_t bay, port, sub, unit;
  } cases[] = {
      {VELKOR_BOARD_A01, 1, 0, 17, 0, 0},        {VELKOR_BOARD_A01, 2, 0, 17, 0, 2},
      {VELKOR_BOARD_PARITY, 2, 0, 3, 5, 1},      {VELKOR_BOARD_B07, 2, 0, 30, 0, 1},
      {VELKOR_BOARD_B07, 2, 1, 7, 0, 2},         {VELKOR_BOARD_B19, 2, 2, 13, 0, 2},
      // One NPU: unit 0 whatever the board's rule.
      {VELKOR_BOARD_J2_4, 1, 0, 14, 0, 0},       {VELKOR_BOARD_B02, 1, 0, 0, 0, 0},
      {VELKOR_BOARD_J2_4, 2, 0, 14, 0, 1},       {VELKOR_BOARD_J2_4, 2, 0, 26, 0, 0},
      {VELKOR_BOARD_B02, 2, 0, 20, 0, 0},        {VELKOR_BOARD_B02, 3, 0, 18, 0, 0},
      {VELKOR_BOARD_CONFIGURABLE, 2, 0, 60, 0, 1}, {VELKOR_BOARD_P66, 2, 0, 65, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " port " + std::to_string(c.port));
    portcodes::model::reset_for_tests();
    board(c.board, c.npus);
    ASSERT_EQ(0, start());
    // Preset to a value no row expects, so an expected unit 0 proves that the output was written.
    uint8_t unit = 0xee;
    EXPECT_EQ(0, dpa_fwdlib_get_unit(0, c.bay, c.port, c.sub, &unit));
    EXPECT_EQ(c.unit, unit);
  }
}

// With its settings absent or zero the configurable board divides by nothing: unit 0, no crash.
TEST_F(Startup, ConfigurableBoardWithNothingToDivideByTakesUnitZero) {
  // Two NPUs are needed for this test: with one, the unit is 0 before the divisor is ever looked
  // at.
  board(VELKOR_BOARD_CONFIGURABLE, 2);
  // A negative port count is treated as no ports, which gives an empty table rather than a huge
  // one.
  setting("tarvo.eqo.kq.portmap.nports", "-5");
  ASSERT_EQ(0, start());
  EXPECT_EQ(0u, card().slot_ports[0].entry_count);
  uint8_t unit = 0xee;
  EXPECT_EQ(0, dpa_fwdlib_get_unit(0, 0, 200, 0, &unit));
  EXPECT_EQ(0, unit);
  // No SFP port count configured: interface-name ports are not folded.
  char name[DPA_FWDLIB_IFNAME_SIZE] = {};
  EXPECT_EQ(0, velkor_fwdlib_encode_port_ifname(name, 0, 3, 1, 60, 255, 0, 6));
  // Port 60 appears in the name unchanged, since without an SFP port count there is nothing to
  // reduce it by.
  EXPECT_STREQ("HundredGigE0_3_0_60", name);
  // A data-driven board whose system definitions give no ports per unit.
  portcodes::model::reset_for_tests();
  board(VELKOR_BOARD_DATA_DRIVEN, 1);
  profile("sysdef", "1");
  // Again more than one NPU, so that the unit really depends on the missing ports-per-unit value
  // and not on the single-NPU shortcut.
  profile("sysdef_num_npus", "2");
  ASSERT_EQ(0, start());
  EXPECT_EQ(0, dpa_fwdlib_get_unit(0, 0, 7, 0, &unit));
  EXPECT_EQ(0, unit);
}

}  // namespace
