// The PFC watchdog's poll on the virtual clock, the push of drops since the last clear, the configuration that
// turns polling on and off, the operator actions, and the thread as start-up makes it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "hostos/evm/evm_ctl.h"
#include "pfcwd_support.h"
#include "qosea_tp.h"

namespace qoseatest {
namespace {

// Drives the watchdog's poll by moving a virtual clock and draining the event manager on the
// test's own thread, so a tick has finished before its result is checked. Ports are placed in the
// store, added to the table by message, and sometimes given drop counts written straight into
// their entries; outcomes are read back from the store's objects, its call log and the captured
// announcements. A first tick has to come before the short ones, because they are too short to
// reach the initial expiry. The last two tests start the real thread instead, and post a step
// behind their own messages to learn when those have been handled.
class PfcwdPoll : public PfcwdTest {
 protected:
  // The first tick comes 30 s after the set-up, every later one 100 ms after the one before.
  void first_tick() {
    hostos_clock_advance_ms(30000);
    run();
  }
  void tick() {
    hostos_clock_advance_ms(100);
    run();
  }
};

TEST_F(PfcwdPoll, APortThatStaysInvalidIsReadTwentyOneTimesThenLeftAlone) {
  start();
  port(kPortA, "A", 0);
  add(kPortA);
  // Baseline taken after the add, so that reads made while adding the port are not counted as poll
  // reads.
  const size_t before = l1_reads(kPortA);
  std::vector<uint32_t> read_at;
  first_tick();
  if (l1_reads(kPortA) > before) read_at.push_back(1);
  // The first tick is number 1, hence the start at 2. Running on to 1000 leaves 385 ticks after
  // the last expected read at 615, enough to show that the reads have stopped and not merely
  // slowed down again.
  for (uint32_t t = 2; t <= 1000; ++t) {
    const size_t n = l1_reads(kPortA);
    tick();
    // A tick is listed once however many reads it makes, so the list gives the ticks that read,
    // not the number of reads.
    if (l1_reads(kPortA) > n) read_at.push_back(t);
  }
  // At the first tick, then six more each 99 idle ticks after the one before, then fourteen on consecutive ticks.
  std::vector<uint32_t> want = {1, 101, 201, 301, 401, 501, 601};
  // Seven spaced reads plus these fourteen give the twenty-one of the test's name.
  for (uint32_t t = 602; t <= 615; ++t) want.push_back(t);
  EXPECT_EQ(read_at, want);
  EXPECT_EQ(entry(kPortA)->valid, 0u);
}

TEST_F(PfcwdPoll, APortThatBecomesValidIsPolledAnnouncedAndPushed) {
  start();
  // Joined before the port is added: join_group clears the capture at its end, so whatever is
  // announced from here on is what the test sees.
  join_group();
  port(kPortA, "A", 0);
  add(kPortA);
  ASSERT_EQ(count(), 1u);
  first_tick();
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 0u);
  // Changes the store alone and delivers no notification, so the poll's own re-reading is the only
  // way the entry can learn of the new mode.
  set_pfc(kPortA, 1);
  // Counting the first tick as 1, these hundred end at tick 101, the second read in the schedule
  // pinned by the test above.
  for (int i = 0; i < 100; ++i) tick();  // the second retry
  const pfc_intf_entry *a = entry(kPortA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->valid, 1u);
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 1u);
  // Exactly one pair: the add with mode 0 announced nothing, and the ticks before the retry did
  // not either.
  EXPECT_EQ(announced(), (std::vector<std::pair<uint32_t, uint32_t>>{{kPortA, 1}}));
  pushed p{};
  ASSERT_TRUE(read_pushed(a->npu, kPortA, &p));
  EXPECT_EQ(p.flags, QOSEA_PFCWD_PUSH_POLL);
}

TEST_F(PfcwdPoll, APushReportsDropsSinceTheLastClearAndMovesABackwardsCounterDown) {
  start();
  port(kPortA, "A", 1);
  port(kPortB, "B", 1);
  add(kPortA);
  add(kPortB);
  pfc_intf_entry *a = entry(kPortA);
  // Node 5 reported {5, 0, 7}; at the last clear it had {2, 0, 9} (its counters went back since).
  a->node_drop_count = 2;
  a->node_drops[0].node = 5;
  const uint64_t now[8] = {5, 0, 7}, cleared[8] = {2, 0, 9};
  // Both arrays hold eight 64-bit counters, one per class, with the unnamed ones zero. Class 0
  // went from 2 to 5, so 3 is pushed; class 2 stands at 7 below its cleared value 9, so 0 is
  // pushed instead of a wrapped difference.
  memcpy(a->node_drops[0].drops, now, sizeof now);
  memcpy(a->node_drops[0].last_cleared, cleared, sizeof cleared);
  a->node_drops[1].node = 6;  // all zero
  first_tick();
  pushed p{};
  ASSERT_TRUE(read_pushed(a->npu, kPortA, &p));
  EXPECT_EQ(p.flags, QOSEA_PFCWD_PUSH_POLL);
  // In a pushed record the ifh field carries the reporting node's number, not an interface.
  EXPECT_EQ(p.frames[0].ifh, 5u);
  const std::vector<uint64_t> frames(p.frames[0].taildrop, p.frames[0].taildrop + 8);
  const std::vector<uint64_t> last(p.cleared[0].taildrop, p.cleared[0].taildrop + 8);
  EXPECT_EQ(frames, (std::vector<uint64_t>{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(last, (std::vector<uint64_t>{2, 0, 7, 0, 0, 0, 0, 0})) << "last-cleared moved down to the counter";
  EXPECT_EQ(a->node_drops[0].last_cleared[2], 7u);
  EXPECT_EQ(p.frames[1].ifh, 6u);
  for (uint64_t v : p.frames[1].taildrop) EXPECT_EQ(v, 0u);
  // The created mark is kept per NPU and PP port, outside the port's table entry.
  EXPECT_EQ(pfc_stat_entry[a->npu][a->pp_port], QOSEA_PFC_STAT_CREATED);

  // Later pushes update the object in place.
  a->node_drops[0].drops[0] = 6;
  tick();
  ASSERT_TRUE(read_pushed(a->npu, kPortA, &p));
  // 6 now less 2 at the last clear. The cleared value for class 0 was not moved by the first push.
  EXPECT_EQ(p.frames[0].taildrop[0], 4u);
  EXPECT_EQ(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_QOSPFCSTATS, HOSTOS_NPUOBJ_CREATE)), 2u)
      << "one create per port";
}

TEST_F(PfcwdPoll, AFailingPushEndsTheTicksPass) {
  start();
  port(kPortA, "A", 1);
  port(kPortB, "B", 1);
  add(kPortA);
  add(kPortB);
  // Same key layout as read_pushed uses: the NPU unit in the upper 32 bits, the interface in the
  // lower. The failure is bound to this key, so port B's own create is not the one that fails.
  const uint64_t key_a = (static_cast<uint64_t>(entry(kPortA)->npu) << 32) | kPortA;
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_QOSPFCSTATS, HOSTOS_NPUOBJ_CREATE),
                                   hostos_npuobj_ctl_key(DPA_TABLE_ID_QOSPFCSTATS, &key_a, 8), 0x4f9b0001, 0, 1),
            0);
  first_tick();
  pushed p{};
  EXPECT_FALSE(read_pushed(entry(kPortA)->npu, kPortA, &p));
  EXPECT_FALSE(read_pushed(entry(kPortB)->npu, kPortB, &p)) << "the pass ended at the failure";
  // The failure is spent after one create. The failed create must not leave the port marked as
  // created, or this tick could not bring A's object into being.
  tick();
  EXPECT_TRUE(read_pushed(entry(kPortA)->npu, kPortA, &p));
  EXPECT_TRUE(read_pushed(entry(kPortB)->npu, kPortB, &p));
}

TEST_F(PfcwdPoll, ASpuriousPulseDoesNotStopThePoll) {
  start();
  port(kPortA, "A", 1);
  add(kPortA);
  // A pulse while nothing has expired: logged, and the poll goes on at its pace.
  dpa_qosea_pfcwd_timer_hdlr(evm_, &oper_ctx, 0, 0);
  // A pulse without a context must be tolerated as well.
  dpa_qosea_pfcwd_timer_hdlr(evm_, nullptr, 0, 0);
  // Far less than the 30 s the first tick otherwise takes, so a push found after this step can
  // only come from the timer having been re-armed by the pulses.
  hostos_clock_advance_ms(100);
  run();
  pushed p{};
  EXPECT_TRUE(read_pushed(entry(kPortA)->npu, kPortA, &p)) << "re-armed for 100 ms";
  const uint32_t unit = entry(kPortA)->npu;
  entry(kPortA)->node_drops[0].node = 1;
  entry(kPortA)->node_drop_count = 1;
  entry(kPortA)->node_drops[0].drops[0] = 42;
  tick();
  ASSERT_TRUE(read_pushed(unit, kPortA, &p));
  EXPECT_EQ(p.frames[0].taildrop[0], 42u) << "later ticks still run";
}

// An expired leaf of another type on the poll's tree is stopped: left expired it would stay the first one the
// pulses find, and the poll would never run again.
TEST_F(PfcwdPoll, AnExpiredLeafOfAnotherTypeIsStoppedAndThePollGoesOn) {
  // Tracing has to be up before the leaf expires, otherwise there would be no error row to count.
  ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  start();
  port(kPortA, "A", 1);
  add(kPortA);
  first_tick();
  pfc_intf_entry *a = entry(kPortA);
  a->node_drop_count = 1;
  a->node_drops[0].node = 1;
  // A delay of 0 makes the leaf expired at once, so the next run has to deal with it. The test
  // keeps the pointer, checks that the leaf was stopped, and frees it at the end.
  void *alien = hostos_evm_ctl_inject_leaf(oper_ctx.pfcwd_info->timer.tree, 0, nullptr);
  ASSERT_NE(alien, nullptr);
  run();
  const std::vector<uint64_t> errors = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), uint64_t{qosea::tp::pfcwd_err_timer_leaf_type}), 1);
  EXPECT_EQ(mgd_timer_leaf_running(alien), 0);
  // Two different values on two ticks: the second cannot be satisfied by an object left over from
  // the first, so the poll must have run both times.
  for (uint64_t drops = 5; drops <= 6; ++drops) {
    a->node_drops[0].drops[0] = drops;
    tick();
    pushed p{};
    ASSERT_TRUE(read_pushed(a->npu, kPortA, &p));
    EXPECT_EQ(p.frames[0].taildrop[0], drops);
  }
  mgd_timer_leaf_free(alien);
}

// ---- configuration ----

TEST_F(PfcwdPoll, TheGlobalStateTurnsEveryPortsPollingAndTheSettingsUpdateTheGlobalObject) {
  start();
  port(kPortA, "A", 1);
  port(kPortB, "B", 1);
  add(kPortA);
  add(kPortB);
  struct step {
    uint32_t state;
    uint64_t poll;
  };
  // State 0, not configured, polls just as 2 does. It follows a 1 so that the poll flag has to
  // change from 0 to 1 and cannot simply remain from an earlier step.
  for (const step s : {step{1, 0}, step{2, 1}, step{1, 0}, step{0, 1}}) {
    ether_gl_pfc_cfg cfg{};
    cfg.wd_state = s.state;
    cfg.change_mask = ETHER_PFC_GL_CHG_STATE;
    ASSERT_EQ(hostos_ethpfc_ctl_deliver_cfg(&cfg), 0);
    run();
    EXPECT_EQ(l1(kPortA, "wd_poll_enable"), s.poll) << "state " << s.state;
    EXPECT_EQ(l1(kPortB, "wd_poll_enable"), s.poll) << "state " << s.state;
    // Key 0 is the global object; ports use their ifh as key. The flags describe the latest update
    // only and do not add up over the steps.
    EXPECT_EQ(wd(0, "flags"), QOSEA_PFCWD_UPD_STATE);
  }
  // Each changed setting with exactly its flag; unchanged ones pass as 0.
  ether_gl_pfc_cfg cfg{};
  cfg.wd_interval = 200;
  cfg.wd_auto_mult = 3;
  // Set without its mask bit, so the 9 must not reach the object: it is read back as 0 below.
  cfg.wd_fixed_mult = 9;
  cfg.change_mask = ETHER_PFC_GL_CHG_INTERVAL | ETHER_PFC_GL_CHG_AUTO_MULT;
  ASSERT_EQ(hostos_ethpfc_ctl_deliver_cfg(&cfg), 0);
  run();
  EXPECT_EQ(wd(0, "flags"), QOSEA_PFCWD_UPD_INTERVAL | QOSEA_PFCWD_UPD_AUTO_MULT);
  dpa_pfc_watchdog *o = dpa_pfc_watchdog_ctor();
  dpa_pfc_watchdog_set_key(o, 0);
  ASSERT_EQ(dpa_pfc_watchdog_get(o), 0);
  pfcwd_global_cfg g{};
  dpa_pfc_watchdog_get_global_cfg(o, &g);
  dpa_pfc_watchdog_dtor(o);
  EXPECT_EQ(g.interval, 200u);
  EXPECT_EQ(g.auto_mult, 3u);
  EXPECT_EQ(g.fixed_mult, 0u);
}

TEST_F(PfcwdPoll, RemovedItemsTurnTheWatchdogOnAndPfcOffAnnounced) {
  start();
  join_group();
  port(kPortA, "A", 1);
  add(kPortA);
  // The port's item uses 0 for off, unlike the intf_cfg record in the store, where 1 is off and 2
  // is on.
  const uint32_t off = 0;
  ASSERT_EQ(hostos_sysdb_ctl_item_change("/cfg/if/act/A/ether/pfc/pfc-wd", SYSDB_DATATYPE_UINT32, &off, 4), 0);
  run();
  EXPECT_EQ(entry(kPortA)->pfc_wd, 0u);
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 0u);
  EXPECT_TRUE(announced().empty()) << "the watchdog setting is not announced";
  ASSERT_EQ(hostos_sysdb_ctl_item_remove("/cfg/if/act/A/ether/pfc/pfc-wd"), 0);
  run();
  EXPECT_EQ(entry(kPortA)->pfc_wd, 1u) << "a removed watchdog item means on";
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 1u);

  // The mode is already 1 from the store and the add announced nothing, so the first pair expected
  // at the end comes from this item change, although the value stays the same.
  const uint32_t on = 1;
  ASSERT_EQ(hostos_sysdb_ctl_item_change("/cfg/if/act/A/ether/pfc/pfc", SYSDB_DATATYPE_UINT32, &on, 4), 0);
  run();
  ASSERT_EQ(hostos_sysdb_ctl_item_remove("/cfg/if/act/A/ether/pfc/pfc"), 0);
  run();
  EXPECT_EQ(entry(kPortA)->pfc, 0u) << "a removed PFC item means off";
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 0u);
  EXPECT_EQ(dpa_qosea_get_pfc_mode_for_ifh(kPortA), 0u);
  EXPECT_EQ(announced(), (std::vector<std::pair<uint32_t, uint32_t>>{{kPortA, 1}, {kPortA, 0}}));
}

TEST_F(PfcwdPoll, AfterARestartAGlobalSettingWhoseItemIsGoneIsResetOnce) {
  start();
  // The NPU kept state on, interval 50, shut multiplier 4 from before; the database still has the state only.
  dpa_pfc_watchdog *o = dpa_pfc_watchdog_ctor();
  dpa_pfc_watchdog_set_key(o, 0);
  // The last two fields hold 0xFFFFFFFF, the value a reset writes, and 0. Neither earns a flag
  // below, so the update names just the two settings that really were reset.
  const pfcwd_global_cfg kept{2, 50, 4, 0xFFFFFFFFu, 0};
  dpa_pfc_watchdog_set_global_cfg(o, kept);
  dpa_pfc_watchdog_set_flags(o, 0);
  ASSERT_EQ(dpa_pfc_watchdog_update(o), 0);
  const uint32_t two = 2;
  ASSERT_EQ(hostos_sysdb_ctl_item_set("/cfg/gl/ether/pfc/pfc-wd", SYSDB_DATATYPE_UINT32, &two, 4), 0);
  port(kPortA, "A", 1);
  port(kPortB, "B", 1);
  // The re-sync add is what triggers the comparison with the database, so the kept object and the
  // surviving state item both have to be in place before it.
  add(kPortA, 1);
  pfcwd_global_cfg g{};
  ASSERT_EQ(dpa_pfc_watchdog_get(o), 0);
  dpa_pfc_watchdog_get_global_cfg(o, &g);
  EXPECT_EQ(g.state, 2u) << "its item is there: the NPU's value stays";
  EXPECT_EQ(g.interval, 0xFFFFFFFFu) << "its item is gone: reset";
  EXPECT_EQ(g.shut_mult, 0xFFFFFFFFu);
  EXPECT_EQ(wd(0, "flags"), QOSEA_PFCWD_UPD_INTERVAL | QOSEA_PFCWD_UPD_SHUT_MULT);
  EXPECT_EQ(entry(kPortA)->pfc_wd_gl, 1u);
  // Once per process: a later re-sync add does not check again.
  dpa_pfc_watchdog_set_global_cfg(o, kept);
  // Puts interval 50 back although its item is still missing. A second check would reset it to
  // 0xFFFFFFFF again, so finding 50 after the next re-sync add proves that no check took place.
  ASSERT_EQ(dpa_pfc_watchdog_update(o), 0);
  add(kPortB, 1);
  ASSERT_EQ(dpa_pfc_watchdog_get(o), 0);
  dpa_pfc_watchdog_get_global_cfg(o, &g);
  EXPECT_EQ(g.interval, 50u);
  dpa_pfc_watchdog_dtor(o);
}

TEST_F(PfcwdPoll, OperatorActionsUpdateTheObjectsAndAClearRestartsTheDropCount) {
  start();
  port(kPortA, "A", 1);
  add(kPortA);
  pfc_intf_entry *a = entry(kPortA);
  a->node_drop_count = 2;
  a->node_drops[0].node = 1;
  a->node_drops[1].node = 2;
  for (uint32_t c = 0; c < 8; ++c) {
    a->node_drops[0].drops[c] = 10 + c;
    a->node_drops[1].drops[c] = 20 + c;
  }
  ASSERT_EQ(hostos_ethpfc_ctl_action(HOSTOS_ETHPFC_RESET_QUEUE, nullptr, kPortA, 3), 0);
  run();
  EXPECT_EQ(wd(kPortA, "flags"), QOSEA_PFCWD_UPD_RESET_QUEUE);
  EXPECT_EQ(wd(kPortA, "traffic_class"), 3u);
  ASSERT_EQ(hostos_ethpfc_ctl_action(HOSTOS_ETHPFC_CLEAR_WD_STATS, nullptr, kPortA, 5), 0);
  run();
  EXPECT_EQ(wd(kPortA, "flags"), QOSEA_PFCWD_UPD_CLEAR_STATS);
  EXPECT_EQ(wd(kPortA, "traffic_class"), 5u);

  // Class 2 of the first node stands at 10 + 2 = 12, which becomes its cleared value; class 3
  // keeps 0.
  ASSERT_EQ(hostos_ethpfc_ctl_action(HOSTOS_ETHPFC_CLEAR_IF_STATS, nullptr, kPortA, 2), 0);
  run();
  EXPECT_EQ(l1(kPortA, "flags"), QOSEA_PFCWD_UPD_CLEAR_STATS);
  EXPECT_EQ(l1(kPortA, "traffic_class"), 2u);
  EXPECT_EQ(a->node_drops[0].last_cleared[2], 12u);
  EXPECT_EQ(a->node_drops[0].last_cleared[3], 0u) << "one class only";

  // Here 255 selects all eight classes. The clear also pushes by itself, without a tick, which is
  // why the flag is the drops one and not the poll one.
  ASSERT_EQ(hostos_ethpfc_ctl_action(HOSTOS_ETHPFC_CLEAR_IF_STATS, nullptr, kPortA, 255), 0);
  run();
  pushed p{};
  ASSERT_TRUE(read_pushed(a->npu, kPortA, &p));
  EXPECT_EQ(p.flags, QOSEA_PFCWD_PUSH_DROPS);
  for (int n = 0; n < 2; ++n)
    for (uint32_t c = 0; c < 8; ++c) {
      EXPECT_EQ(p.frames[n].taildrop[c], 0u);
      EXPECT_EQ(a->node_drops[n].last_cleared[c], a->node_drops[n].drops[c]);
    }

  // Class 0 was cleared at 10 and now differs from its counter, so a clear wrongly taken would
  // show as 99. Delivering the action still returns 0; the refusal is visible in the table alone.
  a->node_drops[0].drops[0] = 99;
  ASSERT_EQ(hostos_ethpfc_ctl_action(HOSTOS_ETHPFC_CLEAR_IF_STATS, nullptr, kPortA, 9), 0);
  run();
  EXPECT_EQ(a->node_drops[0].last_cleared[0], 10u) << "traffic class 9 refused";
}

TEST_F(PfcwdTest, OnlyTheWatchdogWritesTheGlobalObjectAndThePollFlag) {
  const char *tables[] = {"pfc_watchdog", "l1port", "qospfcstats"};
  uint64_t bind = 0;
  // Binds the three tables under a client name before the watchdog writes to them, as the writer
  // check reports by client area.
  ASSERT_EQ(ofa_table_bind("voq_cl", 3, tables, &bind, evm_, 0), 0);
  start();
  port(kPortA, "A", 1);
  add(kPortA);
  ether_gl_pfc_cfg cfg{};
  cfg.change_mask = ETHER_PFC_GL_CHG_STATE | ETHER_PFC_GL_CHG_INTERVAL;
  ASSERT_EQ(hostos_ethpfc_ctl_deliver_cfg(&cfg), 0);
  run();
  char buf[512] = {};
  EXPECT_EQ(hostos_npuobj_ctl_check_writers(buf, sizeof buf), 0) << buf;
  // The main-port agent writing the poll flag is another area's write.
  ASSERT_EQ(hostos_npuobj_ctl_set_client_area("mainport_cl", "mainport"), 0);
  // tables + 1 with a count of 1 binds "l1port" alone for the second client.
  ASSERT_EQ(ofa_table_bind("mainport_cl", 1, tables + 1, &bind, evm_, 0), 0);
  dpa_l1port *p = dpa_l1port_ctor();
  dpa_l1port_set_key(p, kPortA);
  dpa_l1port_set_wd_poll_enable(p, 0);
  ASSERT_EQ(dpa_l1port_update(p), 0);
  dpa_l1port_dtor(p);
  EXPECT_EQ(hostos_npuobj_ctl_check_writers(buf, sizeof buf), 1);
  EXPECT_NE(strstr(buf, "l1port.wd_poll_enable by mainport"), nullptr) << buf;
}

// ---- the thread, and three threads at the table ----

bool thread_named(const char *name) {
  // Reads the thread names the Linux kernel lists for this process. Names there are cut to 15
  // characters, which "pfc_watchdog" fits. A directory that cannot be opened gives false, and a
  // thread that ends before its comm file is read is skipped.
  DIR *d = opendir("/proc/self/task");
  bool found = false;
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    if (std::getline(comm, n) && n == name) found = true;
  }
  if (d != nullptr) closedir(d);
  return found;
}

TEST_F(PfcwdTest, StartUpStartsTheNamedThreadWithoutTouchingTheCallersSignals) {
  sigset_t before, after;
  // With a null set the call changes nothing and just reports the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_EQ(dpa_qosea_pfc_watchdog_init(&oper_ctx, evm_), 0u);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGRTMIN + 6), sigismember(&before, SIGRTMIN + 6));
  EXPECT_EQ(sigismember(&after, SIGRTMIN + 10), sigismember(&before, SIGRTMIN + 10));
  // The thread names itself and makes its queue; an add then reaches the table through it.
  void *wd_evm = nullptr;
  // The manager is null until the thread has made it. The bound turns a thread that never comes up
  // into a failed assertion instead of a hang.
  for (int i = 0; i < 1000000 && wd_evm == nullptr; ++i) {
    std::this_thread::yield();
    wd_evm = qosea_pfcwd_thread_evm();
  }
  ASSERT_NE(wd_evm, nullptr);
  EXPECT_TRUE(thread_named("pfc_watchdog"));
  // The port must be in the store before the message goes out, since the thread may handle the add
  // at once.
  port(kPortA, "A", 1);
  std::atomic<bool> done{false};
  dpa_qosea_pfcwd_send_msg(kPortA, kAggr, 1, 0);
  // Events of one manager run in order: when this posted step runs, the add before it has been handled.
  ASSERT_EQ(hostos_evm_post(
                wd_evm, [](void *c) { static_cast<std::atomic<bool> *>(c)->store(true); }, &done),
            0);
  for (int i = 0; i < 100000 && !done.load(); ++i) std::this_thread::yield();
  ASSERT_TRUE(done.load());
  EXPECT_EQ(dpa_qosea_get_pfc_mode_for_ifh(kPortA), 1u);
  // The fixture's tear-down calls this again, so a second stop with no thread left has to work.
  qosea_pfcwd_stop();
  // A joined thread can stay listed for a moment: the kernel wakes the joiner before it drops the task.
  for (int i = 0; i < 2000 && thread_named("pfc_watchdog"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(thread_named("pfc_watchdog")) << "joined before the table was freed";
}

TEST_F(PfcwdTest, NotificationsDropMessagesAndModeLookupsFromThreeThreads) {
  ASSERT_EQ(dpa_qosea_pfc_watchdog_init(&oper_ctx, evm_), 0u);
  void *wd_evm = nullptr;
  while (wd_evm == nullptr) {
    std::this_thread::yield();
    wd_evm = qosea_pfcwd_thread_evm();
  }
  const uint32_t ports[] = {kPortA, kPortB, kPortC};
  const char *names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    port(ports[i], names[i], 1);
    dpa_qosea_pfcwd_send_msg(ports[i], kAggr, 1, 0);
  }
  std::atomic<bool> stop{false};
  // Looks modes up without taking the table lock itself, while the watchdog thread changes the
  // entries and this test's thread feeds it.
  std::thread lookups([&] {
    uint64_t sum = 0;
    while (!stop.load())
      for (uint32_t p : ports) sum += dpa_qosea_get_pfc_mode_for_ifh(p);
    EXPECT_GE(sum, 0u);
  });
  // Nodes 0 to 19 each report ten times, for ports A and C. The settings flip between 0 and 1, and
  // in a given round the PFC and watchdog changes hit different ports: round 0 takes A and B,
  // round 2 takes C and A.
  for (uint32_t round = 0; round < 200; ++round) {
    const dpa_qosea_distrib_pfc_drop_st r[] = {drop_record(kPortA, {round}), drop_record(kPortC, {round})};
    dnx_qosea_pfcwd_send_stats_msg(r, sizeof r, round % 20, 2);
    const uint32_t v = round & 1;
    sysdb_notification_t n{"pfc", SYSDB_DATATYPE_UINT32, SYSDB_EVENT_MODIFY, &v, 4};
    // The handler's context is the interface number itself carried in a pointer, not an address to
    // follow.
    dpa_qosea_pfc_sysdb_notif_hdlr(&n, reinterpret_cast<void *>(static_cast<uintptr_t>(ports[round % 3])));
    dpa_qosea_pfcwd_sysdb_notif_hdlr(&n, reinterpret_cast<void *>(static_cast<uintptr_t>(ports[(round + 1) % 3])));
  }
  stop.store(true);
  lookups.join();
  std::atomic<bool> done{false};
  // Posted after the last round, so once it has run, the messages queued before it are in the
  // table.
  ASSERT_EQ(hostos_evm_post(
                wd_evm, [](void *c) { static_cast<std::atomic<bool> *>(c)->store(true); }, &done),
            0);
  while (!done.load()) std::this_thread::yield();
  // The watchdog thread is still running, so the entry is looked up and its count copied under the
  // lock; the pointer is not used after the unlock.
  pthread_mutex_lock(qosea_pfcwd_table_lock());
  const pfc_intf_entry *a = qosea_pfcwd_find(kPortA, nullptr);
  const uint32_t nodes = a != nullptr ? a->node_drop_count : 0;
  pthread_mutex_unlock(qosea_pfcwd_table_lock());
  EXPECT_EQ(nodes, QOSEA_PFCWD_MAX_NODES) << "twenty nodes reported: sixteen kept";
}

}  // namespace
}  // namespace qoseatest
