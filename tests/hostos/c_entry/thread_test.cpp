// Threads and message queues out of memory: a name, a queue or a message is taken whole or not at all.
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>

#include <cerrno>
#include <string>

#include "all_or_nothing.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos_test.h"

namespace {

using ThreadOutOfMemory = lctest::HostosTest;

// Renames the calling thread, opens a queue and sends one message, each with failing allocations
// until the call works. The queue opened in the second step carries the third, so the steps depend
// on their order. Snapshots read back the name, the waiter count and the queued-message count.
TEST_F(ThreadOutOfMemory, NamesQueuesAndMessagesAreWholeOrNothing) {
  const pthread_t self = pthread_self();
  const auto name = [&] {
    char full[64] = {};
    const int rc = hostos_thread_full_name(self, full, sizeof full);
    char os[16] = {};
    pthread_getname_np(self, os, sizeof os);
    return std::to_string(rc) + " " + full + " | " + os;
  };
  // Gives the thread a known name first, so a failed rename has something to preserve in both the
  // full and the system name.
  ASSERT_EQ(0, set_thread_name(self, "c_entry_test"));
  lctest::expect_all_or_nothing([&] { return set_thread_name(self, "an optics driver thread name"); }, name, ENOMEM,
                                0);
  // The system name holds 15 characters plus the terminator, so it is cut to "an optics drive"
  // while the full name is kept apart.
  EXPECT_EQ("0 an optics driver thread name | an optics drive", name());

  constexpr const char *kQueue = "/c_entry_oom_queue_name";
  mq_attr attr{};
  attr.mq_maxmsg = 4;
  attr.mq_msgsize = 128;
  mqd_t q = -1;
  const auto queue = [&] { return hostos_mq_waiters(kQueue); };
  lctest::expect_all_or_nothing(
      [&] {
        q = osag_mq_open(kQueue, O_CREAT | O_RDWR, 0600, &attr);
        return q == (mqd_t)-1 ? errno : 0;
      },
      queue, ENOMEM, 0);

  const std::string msg(100, 'm');
  const auto queued = [&] {
    mq_attr now{};
    osag_mq_getattr(q, &now);
    return now.mq_curmsgs;
  };
  lctest::expect_all_or_nothing([&] { return osag_mq_send(q, msg.data(), msg.size(), 1) == 0 ? 0 : errno; }, queued,
                                ENOMEM, 0);
  // The buffer matches mq_msgsize: a receive into fewer than 128 bytes is refused even for this
  // 100-byte message.
  char buf[128];
  EXPECT_EQ((ssize_t)msg.size(), osag_mq_receive(q, buf, sizeof buf, nullptr));
  EXPECT_EQ(0, osag_mq_close(q));
  EXPECT_EQ(0, osag_mq_unlink(kQueue));
}

}  // namespace
