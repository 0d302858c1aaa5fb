// Event connections: open on the manager's thread, up/down/error events, reconnection with the open callback run
// again, retry delays on the virtual clock, injected open results, destroy.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "evm_thread.h"
#include "hostos/clock/clock.h"
#include "msg_fixture.h"

namespace {

using lctest::MsgTest;

constexpr uint32_t UP = EVENT_CONN_EV_UP, DOWN = EVENT_CONN_EV_DOWN, ERR = EVENT_CONN_EV_ERROR;

// Scripted service side: the open callback returns results in turn (the last one from then on).
struct Probe {
  // Must not be empty: probe_open takes size() - 1 as its last index, and that would wrap around
  // for an empty list.
  std::vector<int> results{42};
  int opens = 0;
  std::vector<uint32_t> events;
  std::vector<std::thread::id> threads;
  event_conn_t *conn = nullptr;
  event_conn_t *seen_conn = nullptr;
};

int probe_open(void *ctx) {
  auto *p = static_cast<Probe *>(ctx);
  p->threads.push_back(std::this_thread::get_id());
  // The index stops at the last entry. With results {-1, -1, 7} the calls return -1, -1, 7, 7 and
  // so on. A negative result is a failed open, and any other becomes the id of the connection.
  size_t i = std::min<size_t>((size_t)p->opens, p->results.size() - 1);
  p->opens++;
  return p->results[i];
}

int probe_notify(event_conn_t *c, uint32_t ev, void *ctx) {
  auto *p = static_cast<Probe *>(ctx);
  // The thread lists have no lock. They are filled on the manager's thread and may be read
  // elsewhere only after that thread has been joined.
  p->threads.push_back(std::this_thread::get_id());
  p->events.push_back(ev);
  p->seen_conn = c;
  return 0;
}

class EventConnTest : public MsgTest {
 protected:
  void SetUp() override {
    MsgTest::SetUp();
    evm_ = make_evm("/dev/optics_im_owner");
  }
  // The subscription is made before the open so that the first up event is not missed. The
  // connection gets &p as its callback context, so p must stay alive while the manager can still
  // run callbacks for it.
  void start(Probe &p, uint32_t mask = 0x7000, uint32_t flags = 6) {
    ASSERT_EQ(event_conn_create(&p.conn, evm_, probe_open, &p, flags), 0);
    ASSERT_EQ(event_conn_notify(p.conn, mask, probe_notify), 0);
    ASSERT_EQ(event_conn_open(p.conn), 0);
  }
  hostos_event_conn_state_t state(event_conn_t *c) {
    hostos_event_conn_state_t s{};
    EXPECT_EQ(hostos_event_conn_ctl_state(c, &s), 0);
    return s;
  }
  // Dispatches on the calling thread until nothing is ready. Retries wait on the virtual clock, so
  // they run here only after a test has advanced it.
  void run() { hostos_evm_run_until_idle(evm_); }
  void *evm_ = nullptr;
};

TEST_F(EventConnTest, UpDownAndErrorReopenWithTheOpenCallbackAgain) {
  Probe p;
  start(p);
  EXPECT_EQ(p.opens, 0);  // nothing runs on the caller's thread before the manager dispatches
  run();
  EXPECT_EQ(p.opens, 1);
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP}));
  EXPECT_EQ(p.seen_conn, p.conn);
  auto s = state(p.conn);
  EXPECT_TRUE(s.up);
  EXPECT_EQ(s.id, 42);
  EXPECT_EQ(s.flags, 6u);

  // Down: the event, then the reopen after the retry delay.
  ASSERT_EQ(hostos_event_conn_ctl_down(p.conn), 0);
  run();
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN}));
  EXPECT_FALSE(state(p.conn).up);
  // The first down has already been handled, so there is no live connection left to take down.
  EXPECT_EQ(hostos_event_conn_ctl_down(p.conn), -1);
  EXPECT_EQ(errno, ENOTCONN);
  // The steps of 999 ms and 1 ms show that the retry is due at exactly 1000 ms and not earlier.
  hostos_clock_advance_ms(999);
  run();
  EXPECT_EQ(p.opens, 1);
  hostos_clock_advance_ms(1);
  run();
  EXPECT_EQ(p.opens, 2);
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN, UP}));

  ASSERT_EQ(hostos_event_conn_ctl_error(p.conn), 0);
  run();
  hostos_clock_advance_ms(1000);
  run();
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN, UP, ERR, UP}));

  // The caller's own error signal reconnects at once.
  EXPECT_EQ((uint32_t)event_conn_error(p.conn), EVENT_CONN_OPEN_PENDING);
  // The clock has not moved since the last step, so this reopen did not go through the retry
  // delay.
  run();
  EXPECT_EQ(p.opens, 4);
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN, UP, ERR, UP, ERR, UP}));
  s = state(p.conn);
  // The four attempts are the first open, the one after the down, the one after the injected error
  // and the one after the caller's own error. The events array counts up, down and error in that
  // order: 4, 1 and 2.
  EXPECT_EQ(s.attempts, 4u);
  EXPECT_EQ(s.ups, 4u);
  EXPECT_EQ(s.events[0], 4u);
  EXPECT_EQ(s.events[1], 1u);
  EXPECT_EQ(s.events[2], 2u);
}

TEST_F(EventConnTest, AFailedOpenStaysDownAndIsRetried) {
  Probe p;
  p.results = {-1, -1, 7};
  start(p, DOWN | ERR, 2);  // a subscriber of down and error only hears no up
  run();
  EXPECT_EQ(p.opens, 1);
  EXPECT_FALSE(state(p.conn).up);
  // The second open fails again and the third returns 7. Each retry needs its own 1000 ms, so a
  // pass adds exactly one open.
  for (int i = 2; i <= 3; i++) {
    hostos_clock_advance_ms(1000);
    run();
    EXPECT_EQ(p.opens, i);
  }
  auto s = state(p.conn);
  EXPECT_TRUE(s.up);
  EXPECT_EQ(s.id, 7);
  EXPECT_TRUE(p.events.empty());
  // Once up, no more attempts.
  hostos_clock_advance_ms(10000);
  run();
  EXPECT_EQ(p.opens, 3);

  // With no delay, the failed reopen and its retry both happen inside one run. Setting opens back
  // to 0 makes the new result list start at its first entry: -1, then 8.
  hostos_event_conn_ctl_set_retry_ms(0);
  p.results = {-1, 8};
  p.opens = 0;
  ASSERT_EQ(hostos_event_conn_ctl_down(p.conn), 0);
  run();
  EXPECT_EQ(p.events, (std::vector<uint32_t>{DOWN}));
  EXPECT_EQ(p.opens, 2);
  EXPECT_EQ(state(p.conn).id, 8);
}

TEST_F(EventConnTest, InjectedOpenResults) {
  struct Case {
    uint32_t code;
    uint32_t returned;
    int opens_after_run, opens_after_retry;
  } cases[] = {
      {EVENT_CONN_OPEN_PENDING, EVENT_CONN_OPEN_PENDING, 0, 1},  // pending: opened later
      {0x4f9c0e00u, 0x4f9c0e00u, 0, 0},                          // refused: never opened
  };
  for (const auto &k : cases) {
    Probe p;
    ASSERT_EQ(event_conn_create(&p.conn, evm_, probe_open, &p, 2), 0);
    // The last two arguments skip no call and fail one. The callback does not run for that open;
    // what happens later depends on the code, since pending is followed by a retry after 1000 ms
    // and the refusal is final.
    ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, (int)k.code, 0, 1), 0);
    EXPECT_EQ((uint32_t)event_conn_open(p.conn), k.returned);
    run();
    EXPECT_EQ(p.opens, k.opens_after_run);
    hostos_clock_advance_ms(1000);
    run();
    EXPECT_EQ(p.opens, k.opens_after_retry) << std::hex << k.code;
    // p goes out of scope at the end of the pass, so the connection that holds its address must be
    // destroyed first.
    EXPECT_EQ(event_conn_destroy(p.conn), 0);
  }
}

TEST_F(EventConnTest, NothingRunsAfterDestroy) {
  Probe p;
  // The open keeps failing, so a retry is waiting on the clock when the connection is destroyed.
  // Moving 5000 ms past its due time shows that it was dropped.
  p.results = {-1};
  start(p);
  run();
  EXPECT_EQ(p.opens, 1);
  event_conn_t *list[4];
  EXPECT_EQ(hostos_event_conn_ctl_list(list, 4), 1u);
  EXPECT_EQ(list[0], p.conn);
  ASSERT_EQ(event_conn_destroy(p.conn), 0);
  hostos_clock_advance_ms(5000);
  run();
  EXPECT_EQ(p.opens, 1);
  EXPECT_EQ(hostos_event_conn_ctl_list(list, 4), 0u);

  // A connection destroyed while its open is queued.
  Probe q;
  start(q);
  ASSERT_EQ(event_conn_destroy(q.conn), 0);
  run();
  EXPECT_EQ(q.opens, 0);
  EXPECT_EQ(event_conn_destroy(q.conn), EINVAL);
  EXPECT_EQ(event_conn_open(q.conn), EINVAL);
  EXPECT_EQ(event_conn_notify(q.conn, UP, probe_notify), EINVAL);
}

TEST_F(EventConnTest, CallbacksRunOnTheDispatchingThreadOnly) {
  Probe p;
  lctest::EvmThread th(evm_);
  start(p);
  // Each sync waits until the work queued so far has run. Without it the next step could overtake
  // the previous one and the event order below would not be fixed.
  th.sync();
  ASSERT_EQ(hostos_event_conn_ctl_down(p.conn), 0);
  th.sync();
  hostos_clock_advance_ms(1000);  // the clock moves on this thread; the reopen still runs on the manager's
  th.sync();
  EXPECT_EQ((uint32_t)event_conn_error(p.conn), EVENT_CONN_OPEN_PENDING);
  th.sync();
  // Joining the thread makes it possible to read p here without a lock.
  th.stop();
  EXPECT_EQ(p.opens, 3);
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN, UP, ERR, UP}));
  // Three opens and five notifications each recorded their thread, which makes 8.
  ASSERT_EQ(p.threads.size(), 8u);
  for (auto id : p.threads) EXPECT_EQ(id, th.id());
}

TEST_F(EventConnTest, AHangUpOnTheWatchedConnectionTakesItDown) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Probe p;
  // The first open returns a real descriptor as the id, which is what the watch needs. The second
  // fails, so the connection stays down after the hang-up.
  p.results = {sv[0], -1};
  ASSERT_EQ(event_conn_create(&p.conn, evm_, probe_open, &p, 6), 0);
  ASSERT_EQ(hostos_event_conn_ctl_watch_fd(p.conn, 1), 0);
  ASSERT_EQ(event_conn_notify(p.conn, 0x7000, probe_notify), 0);
  ASSERT_EQ(event_conn_open(p.conn), 0);
  run();
  EXPECT_TRUE(state(p.conn).up);
  close(sv[1]);  // the service goes away
  run();
  EXPECT_EQ(p.events, (std::vector<uint32_t>{UP, DOWN}));
  EXPECT_FALSE(state(p.conn).up);
  // The reopen after a hang-up waits for the retry delay too, just as after an injected down.
  hostos_clock_advance_ms(1000);
  run();
  EXPECT_EQ(p.opens, 2);
  // The test made the socket pair, so it closes this end itself once the connection is finished
  // with it.
  close(sv[0]);
}

TEST_F(EventConnTest, CallsCheckTheirArgumentsAndInjectedFailures) {
  Probe p;
  event_conn_t *c = nullptr;
  EXPECT_EQ(event_conn_create(nullptr, evm_, probe_open, &p, 6), EINVAL);
  EXPECT_EQ(event_conn_create(&c, nullptr, probe_open, &p, 6), EINVAL);
  // The address of an ordinary object is not taken for a manager; the call answers EINVAL.
  EXPECT_EQ(event_conn_create(&c, &p, probe_open, &p, 6), EINVAL);
  EXPECT_EQ(event_conn_create(&c, evm_, nullptr, &p, 6), EINVAL);
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_CREATE, HOSTOS_CTL_ANY, ENOMEM, 0, 1), 0);
  EXPECT_EQ(event_conn_create(&c, evm_, probe_open, &p, 6), ENOMEM);
  // The levm face is accepted too.
  ASSERT_EQ(event_conn_create(&c, event_manager_levm_get(evm_), probe_open, &p, 6), 0);
  EXPECT_EQ(event_conn_notify(c, UP, nullptr), EINVAL);
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_NOTIFY, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  EXPECT_EQ(event_conn_notify(c, UP, probe_notify), EIO);
  EXPECT_EQ(event_conn_error(c), EINVAL);  // never opened
  EXPECT_EQ(event_conn_open(c), 0);
  // The first open is only queued at this point, yet a second one is already refused.
  EXPECT_EQ(event_conn_open(c), EALREADY);
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_ERROR, HOSTOS_CTL_ANY, 0x4f9c0e00, 0, 1), 0);
  EXPECT_EQ((uint32_t)event_conn_error(c), 0x4f9c0e00u);
  run();
  EXPECT_EQ(p.opens, 1);
  EXPECT_EQ(hostos_event_conn_ctl_state(nullptr, nullptr), -1);
}

}  // namespace
