// In-process POSIX message queues: the FPD upgrade queue's sizes, hand-over between threads, blocking on empty
// and full queues (observed through the waiter count, never by sleeping), ordering, errors and injected faults.
#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos_test.h"

namespace {

// Drives the osag_mq calls as two sides of a named queue would: one descriptor creates the queue,
// and others open it by the same name or share the descriptor across threads. Cases that need a
// blocked thread start it, wait until the queue reports a waiter, and only then make the call that
// releases it. Nearly all cases use this one name, so state left in the queue or in the fault
// controls would carry over; the fixture resets both sides of that after every case.
constexpr const char *kUpg = "/optics_fpd_upg";

class MqTest : public ::testing::Test {
 protected:
  // Cases leave descriptors open and queues linked, so the reset is what lets the next case begin
  // with the same name.
  void TearDown() override { hostos_thread_ctl_reset(); }

  // The FPD upgrade queue: read-write, created, 0770, 38 messages of 360 bytes.
  static mqd_t open_upgrade_queue(int extra = 0) {
    struct mq_attr attr = {};
    attr.mq_maxmsg = 38;
    attr.mq_msgsize = 360;
    // extra is ORed into the flags: with O_EXCL the same open fails on an existing queue instead
    // of joining it.
    return osag_mq_open(kUpg, O_RDWR | O_CREAT | extra, 0770, &attr);
  }

  // Spins until exactly n threads are blocked on the queue, so the caller's next step is known to
  // meet a waiting thread. There is no timeout, so n must be a count the case is sure to reach.
  static void wait_for_waiters(const char *name, int n) {
    while (hostos_mq_waiters(name) != n) sched_yield();
  }
};

TEST_F(MqTest, TheUpgradeQueueHandsAMessageToABlockedReceiver) {
  mqd_t q = open_upgrade_queue();
  ASSERT_NE(q, (mqd_t)-1) << strerror(errno);
  struct mq_attr attr;
  ASSERT_EQ(osag_mq_getattr(q, &attr), 0);
  EXPECT_EQ(attr.mq_maxmsg, 38);
  EXPECT_EQ(attr.mq_msgsize, 360);
  EXPECT_EQ(attr.mq_curmsgs, 0);

  std::string got;
  // Starts at a priority nobody sends, so the 0 checked at the end must have been written by the
  // receive.
  unsigned prio = 99;
  std::thread receiver([&] {
    mqd_t r = osag_mq_open(kUpg, O_RDWR);
    ASSERT_NE(r, (mqd_t)-1);
    // The buffer must hold at least the queue's message size of 360, whatever the length of the
    // message that arrives; 359 is refused in BadCallsFailWithPosixErrors.
    char buf[364];
    ssize_t n = osag_mq_receive(r, buf, sizeof buf, &prio);
    ASSERT_GT(n, 0);
    got.assign(buf, n);
    osag_mq_close(r);
  });
  // Sending before this point could leave the message queued for a receiver that never blocked,
  // and the hand-over would go untested.
  wait_for_waiters(kUpg, 1);
  std::string msg(360, '\0');
  // Steps of 7 wrap at 256 without repeating inside any 256-byte run (byte 36 is 252, byte 37 is
  // 3), so a shifted or cut copy would not compare equal.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7);
  ASSERT_EQ(osag_mq_send(q, msg.data(), msg.size(), 0), 0);
  receiver.join();
  EXPECT_EQ(got, msg);
  EXPECT_EQ(prio, 0u);
  EXPECT_EQ(osag_mq_close(q), 0);
}

TEST_F(MqTest, AFullQueueBlocksTheSenderUntilAMessageIsTaken) {
  mqd_t q = open_upgrade_queue();
  ASSERT_NE(q, (mqd_t)-1);
  char msg[360] = {};
  for (int i = 0; i < 38; ++i) {
    // The first byte numbers the messages 0 to 37, which fills all 38 slots; the sender thread's
    // message is number 38.
    msg[0] = static_cast<char>(i);
    ASSERT_EQ(osag_mq_send(q, msg, sizeof msg, 0), 0);
  }
  std::thread sender([&] {
    char last[360] = {};
    last[0] = 38;
    EXPECT_EQ(osag_mq_send(q, last, sizeof last, 0), 0);
  });
  wait_for_waiters(kUpg, 1);
  char buf[364];
  ASSERT_EQ(osag_mq_receive(q, buf, sizeof buf, nullptr), 360);
  // Message 0 leaves and frees one slot, which the blocked sender fills. After the join the queue
  // is full again, with messages 1 to 38.
  EXPECT_EQ(buf[0], 0);
  sender.join();
  struct mq_attr attr;
  ASSERT_EQ(osag_mq_getattr(q, &attr), 0);
  EXPECT_EQ(attr.mq_curmsgs, 38);
  for (int i = 1; i <= 38; ++i) {
    ASSERT_EQ(osag_mq_receive(q, buf, sizeof buf, nullptr), 360);
    EXPECT_EQ(buf[0], i) << "arrival order within one priority";
  }
}

TEST_F(MqTest, HigherPrioritiesComeFirstAndEqualOnesInOrder) {
  mqd_t q = open_upgrade_queue();
  ASSERT_NE(q, (mqd_t)-1);
  struct {
    const char *text;
    unsigned prio;
  } sent[] = {{"a0", 0}, {"b5", 5}, {"c0", 0}, {"d5", 5}, {"e1", 1}};
  // strlen leaves out the terminator, so each message is two bytes: a letter for the sending order
  // and a digit equal to its priority.
  for (auto &s : sent) ASSERT_EQ(osag_mq_send(q, s.text, strlen(s.text), s.prio), 0);
  std::vector<std::string> order;
  char buf[364];
  unsigned prio;
  for (int i = 0; i < 5; ++i) {
    ssize_t n = osag_mq_receive(q, buf, sizeof buf, &prio);
    ASSERT_EQ(n, 2);
    order.emplace_back(buf, n);
    EXPECT_EQ(prio, static_cast<unsigned>(buf[1] - '0'));
  }
  // Priority 5 comes first as b5, d5, then e1, then priority 0 as a0, c0; within a priority the
  // sending order holds.
  EXPECT_EQ(order, (std::vector<std::string>{"b5", "d5", "e1", "a0", "c0"}));
}

TEST_F(MqTest, NonBlockingDescriptorsSayEagainInsteadOfWaiting) {
  struct mq_attr attr = {};
  // With a single slot, one message takes the queue from empty to full, so both refusals can be
  // checked without threads.
  attr.mq_maxmsg = 1;
  attr.mq_msgsize = 8;
  mqd_t q = osag_mq_open("/nb", O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
  ASSERT_NE(q, (mqd_t)-1);
  char buf[8];
  errno = 0;
  EXPECT_EQ(osag_mq_receive(q, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(osag_mq_send(q, "x", 1, 0), 0);
  EXPECT_EQ(osag_mq_send(q, "y", 1, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(osag_mq_getattr(q, &attr), 0);
  EXPECT_EQ(attr.mq_flags & O_NONBLOCK, O_NONBLOCK);
}

TEST_F(MqTest, BadCallsFailWithPosixErrors) {
  mqd_t q = open_upgrade_queue();
  ASSERT_NE(q, (mqd_t)-1);
  // Neither open passes O_CREAT: both join the queue made above, each with only one direction
  // allowed.
  mqd_t ro = osag_mq_open(kUpg, O_RDONLY);
  mqd_t wo = osag_mq_open(kUpg, O_WRONLY);
  ASSERT_NE(ro, (mqd_t)-1);
  ASSERT_NE(wo, (mqd_t)-1);
  char big[400] = {};
  char buf[364];
  // Each of these attribute sets leaves one field at zero, so the open can fail only for that
  // field.
  struct mq_attr zero_msgs = {};
  zero_msgs.mq_msgsize = 8;
  struct mq_attr zero_size = {};
  zero_size.mq_maxmsg = 4;
  // The result is a long so that descriptors, byte counts and plain status codes can all be
  // compared with -1.
  struct Case {
    const char *what;
    std::function<long()> call;
    int err;
  } cases[] = {
      {"message longer than the queue's", [&] { return osag_mq_send(q, big, 361, 0); }, EMSGSIZE},
      {"receive buffer shorter than the queue's", [&] { return (long)osag_mq_receive(q, buf, 359, nullptr); },
       EMSGSIZE},
      {"send on a read-only descriptor", [&] { return osag_mq_send(ro, "x", 1, 0); }, EBADF},
      {"receive on a write-only descriptor", [&] { return (long)osag_mq_receive(wo, buf, sizeof buf, nullptr); },
       EBADF},
      {"a kernel descriptor", [&] { return osag_mq_send((mqd_t)0, "x", 1, 0); }, EBADF},
      {"priority out of range", [&] { return osag_mq_send(q, "x", 1, MQ_PRIO_MAX); }, EINVAL},
      {"name without a slash", [] { return (long)osag_mq_open("optics_fpd_upg", O_RDWR | O_CREAT, 0600, nullptr); },
       EINVAL},
      {"name with a second slash", [] { return (long)osag_mq_open("/dev/q", O_RDWR | O_CREAT, 0600, nullptr); },
       EINVAL},
      {"bare slash", [] { return (long)osag_mq_open("/", O_RDWR | O_CREAT, 0600, nullptr); }, EINVAL},
      {"no messages", [&] { return (long)osag_mq_open("/z1", O_RDWR | O_CREAT, 0600, &zero_msgs); }, EINVAL},
      {"no message size", [&] { return (long)osag_mq_open("/z2", O_RDWR | O_CREAT, 0600, &zero_size); }, EINVAL},
      {"missing queue", [] { return (long)osag_mq_open("/absent", O_RDWR); }, ENOENT},
      {"exclusive create of an existing queue", [] { return (long)open_upgrade_queue(O_EXCL); }, EEXIST},
      {"unlink of a missing queue", [] { return (long)osag_mq_unlink("/absent"); }, ENOENT},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing errno keeps the previous case's error from passing as this one's.
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, c.err);
  }
  ASSERT_EQ(osag_mq_close(ro), 0);
  EXPECT_EQ(osag_mq_close(ro), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(osag_mq_send(ro, "x", 1, 0), -1) << "a closed descriptor";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(MqTest, RecreatingAtStartGivesAnEmptyQueueWhileOldDescriptorsKeepTheirs) {
  mqd_t old = open_upgrade_queue();
  ASSERT_NE(old, (mqd_t)-1);
  ASSERT_EQ(osag_mq_send(old, "stale", 5, 0), 0);
  // Unlinking removes only the name. A plain open then finds nothing, and the O_EXCL create below
  // succeeds only because the name is free again.
  ASSERT_EQ(osag_mq_unlink(kUpg), 0);
  EXPECT_EQ(osag_mq_open(kUpg, O_RDWR), (mqd_t)-1);
  mqd_t fresh = open_upgrade_queue(O_EXCL);
  ASSERT_NE(fresh, (mqd_t)-1);
  struct mq_attr attr;
  ASSERT_EQ(osag_mq_getattr(fresh, &attr), 0);
  EXPECT_EQ(attr.mq_curmsgs, 0);
  char buf[364];
  EXPECT_EQ(osag_mq_receive(old, buf, sizeof buf, nullptr), 5) << "the unlinked queue lives on for its users";
}

TEST_F(MqTest, InjectedFaultsFailTheNextCalls) {
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_OPEN, HOSTOS_CTL_ANY, EINVAL, 0, 1);
  errno = 0;
  EXPECT_EQ(open_upgrade_queue(), (mqd_t)-1);
  EXPECT_EQ(errno, EINVAL);
  mqd_t q = open_upgrade_queue();
  ASSERT_NE(q, (mqd_t)-1) << "one shot";

  // A count of -1 keeps the fault armed for every send until the call with error 0 and count 0
  // disarms it.
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_SEND, HOSTOS_CTL_ANY, EINVAL, 0, -1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(osag_mq_send(q, "x", 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_SEND, HOSTOS_CTL_ANY, 0, 0, 0);
  ASSERT_EQ(osag_mq_send(q, "x", 1, 0), 0);
  struct mq_attr attr;
  ASSERT_EQ(osag_mq_getattr(q, &attr), 0);
  EXPECT_EQ(attr.mq_curmsgs, 1) << "failed sends queued nothing";

  // The fault strikes before anything is taken from the queue, so the receive after it still gets
  // the one-byte message.
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_RECEIVE, HOSTOS_CTL_ANY, EBADF, 0, 1);
  char buf[364];
  EXPECT_EQ(osag_mq_receive(q, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(osag_mq_receive(q, buf, sizeof buf, nullptr), 1) << "the message is still there";

  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_UNLINK, HOSTOS_CTL_ANY, EACCES, 0, 1);
  EXPECT_EQ(osag_mq_unlink(kUpg), -1);
  EXPECT_EQ(errno, EACCES);
  // The failed unlink left the name in place, so this one still finds it; afterwards the waiter
  // count for the name is -1, not 0.
  EXPECT_EQ(osag_mq_unlink(kUpg), 0);
  EXPECT_EQ(hostos_mq_waiters(kUpg), -1);
}

}  // namespace
