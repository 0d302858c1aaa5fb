// Concurrency: the timer-driven enable against status polls on the same port, and deletion against a firing
// timer. Run under the thread sanitizer these show any unguarded access to the port or the page select.
#include <atomic>
#include <thread>

#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

class Threads : public QsfpTest {};

TEST_F(Threads, TimerEnableConcurrentWithStatusPollsKeepsThePageRight) {
  desc.dev_tech = 0x44;  // cooled: a 10 s cool time
  load();
  create(0);
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x0F), 0);
  ASSERT_EQ(port->pending_lanes, 0x0F);
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0}, bad{0};
  std::thread poller([&] {
    while (!stop.load()) {
      qsfp_port_hw_status_rec r{};
      int rc = qsfp_port_hw_status(port, &r);
      if (rc != 0) bad.fetch_add(1);
      char buf[2048];
      if (qsfp_port_dom_info(port, buf, 3, sizeof buf) != 0) bad.fetch_add(1);
      polls.fetch_add(1);
    }
  });
  // This thread is the event manager's: the expiry runs here while the poller works on the same port.
  while (polls.load() < 1) std::this_thread::yield();
  advance_and_fire(10000);
  while (polls.load() < 3) std::this_thread::yield();
  stop = true;
  poller.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(port->cool_done, 1u);
  EXPECT_EQ(peek(0, 86), 0x00);
  EXPECT_EQ(init_done_calls, 1);
  // The module's page select and the library's cache agree, and are back on page 0.
  EXPECT_EQ(hostos_module_page_select(mod), 0);
  EXPECT_EQ(port->cur_page, 0u);
}

TEST_F(Threads, DeleteWhileTheTimerFires) {
  desc.dev_tech = 0x44;
  for (int round = 0; round < 4; ++round) {
    load();
    create(0);
    ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x0F), 0);
    void *h = port;
    std::thread deleter([h, round] {
      if (round % 2) std::this_thread::yield();
      EXPECT_EQ(qsfp_port_delete(h), 0);
    });
    advance_and_fire(10000);  // the expiry runs here, on the event manager's thread
    deleter.join();
    EXPECT_EQ(qsfp_port_delete(port), 22);  // stale now
    port = nullptr;
  }
}

}  // namespace
}  // namespace qsfptest
