// The statistics thread on a card (not a simulation platform): started with the platform's two signals blocked
// while the host's thread keeps its mask, every collector and NetIO callback on it, and the host's creates and
// deletes meeting its flush at both locks.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "portstats_fixture.h"

namespace {

using pstest::PortstatsTest;

struct seen_on_thread {
  std::atomic<int> done{0};
  char name[32] = {};
  pthread_t id{};
  sigset_t mask{};
};

void look(void *arg) {
  auto *s = static_cast<seen_on_thread *>(arg);
  pthread_getname_np(pthread_self(), s->name, sizeof s->name);
  s->id = pthread_self();
  pthread_sigmask(SIG_BLOCK, nullptr, &s->mask);
  s->done = 1;
}

class StatsThread : public PortstatsTest {
 protected:
  void TearDown() override {
    // The thread is stopped and joined before the context, the window and the stand-ins' records go.
    if (velkor_eth_stat_ctx != nullptr) {
      EXPECT_EQ(0, hostos_evm_ctl_stop_and_wait(velkor_eth_stat_ctx->evm, 5000));
    }
    EXPECT_EQ(0, portstats::stop_stats_thread());
    PortstatsTest::TearDown();
  }
  // The answer was taken: read under reg_lock, which the callback holds while it sets the flag.
  static bool init_done(eth_stats_ctx_t *ctx) {
    if (vether_stats_lock(&ctx->reg_lock) != 0) return false;
    const bool done = ctx->stats_init_done != 0;
    vether_stats_unlock(&ctx->reg_lock);
    return done;
  }
  static void wait_for(const std::function<bool()> &cond) {
    while (!cond()) sched_yield();
  }
};

TEST_F(StatsThread, StartsMaskedAndRunsEveryCallback) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  ASSERT_EQ(0, sigismember(&before, SIGRTMIN + 6)) << "the test thread starts with the signals open";
  hostos_scol_types_hold(1);
  ASSERT_EQ(0u, vether_plat_stats_init(1));
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(0, sigismember(&after, SIGRTMIN + 6));
  EXPECT_EQ(0, sigismember(&after, SIGRTMIN + 10));
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;

  seen_on_thread s;
  ASSERT_EQ(0, hostos_evm_post(ctx->evm, look, &s));
  wait_for([&] { return s.done.load() != 0; });
  EXPECT_STREQ("eth stats thd", s.name);
  EXPECT_FALSE(pthread_equal(s.id, pthread_self()));
  EXPECT_EQ(1, sigismember(&s.mask, SIGRTMIN + 6));
  EXPECT_EQ(1, sigismember(&s.mask, SIGRTMIN + 10));

  // The NetIO open and the type answer run there too: the binding appears and the answer is taken.
  wait_for([&] { return hostos_netio_bindings() == 1; });
  scol_stats_type t{};
  memcpy(t.daemon, "Ether", 5);
  memcpy(t.type, "Detailed", 8);
  t.id = 77;
  ASSERT_EQ(0, hostos_scol_types_deliver(1, &t));
  wait_for([&] { return init_done(ctx); });
  EXPECT_EQ(77u, ctx->stats_type_id);
}

// The host's thread creates and deletes while the statistics thread flushes the pending work of the answer.
TEST_F(StatsThread, TheHostsThreadAndTheFlushMeetAtBothLocks) {
  hostos_scol_types_hold(1);
  ASSERT_EQ(0u, vether_plat_stats_init(1));
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  std::vector<uint32_t> ifhs;
  for (uint32_t i = 1; i <= 40; i++) ifhs.push_back(0x1000 + i);
  vether_stat_handle_t out[40] = {};
  // No NPU objects: each create stops at its handle, after its records; the window holds the pending work.
  for (uint32_t i = 0; i < 20; i++) (void)vether_plat_intf_stats_create(1, &ifhs[i], nullptr, nullptr, &out[i], nullptr);
  scol_stats_type t{};
  memcpy(t.daemon, "Ether", 5);
  memcpy(t.type, "Detailed", 8);
  t.id = 5;
  ASSERT_EQ(0, hostos_scol_types_deliver(1, &t));
  for (uint32_t i = 20; i < 40; i++) (void)vether_plat_intf_stats_create(1, &ifhs[i], nullptr, nullptr, &out[i], nullptr);
  for (uint32_t i = 0; i < 40; i += 2) EXPECT_EQ(0u, vether_plat_intf_stats_delete(1, &ifhs[i], nullptr));
  wait_for([&] { return init_done(ctx); });
  // Every odd interface ends registered, every even one not, whichever side ran first.
  ASSERT_EQ(0, vether_stats_lock(&ctx->reg_lock));
  for (uint32_t i = 0; i < 40; i++)
    EXPECT_EQ(i % 2, hostos_scol_id_registered(ctx->scol_cb_hdl, 5, ifhs[i])) << std::hex << ifhs[i];
  vether_stats_unlock(&ctx->reg_lock);
}

// The collector polls on the statistics thread while the host's thread creates and deletes interfaces: every answer
// is released, and the records an answer points at stay until its release (stats_lock from handler to free).
TEST_F(StatsThread, PollsOnTheThreadMeetTheHostsCreatesAndDeletes) {
  hostos_scol_types_hold(1);
  ASSERT_EQ(0u, vether_plat_stats_init(1));
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  scol_stats_type t{};
  memcpy(t.daemon, "Ether", 5);
  memcpy(t.type, "Detailed", 8);
  t.id = 9;
  ASSERT_EQ(0, hostos_scol_types_deliver(1, &t));
  wait_for([&] { return init_done(ctx); });
  constexpr uint32_t kPolls = 60;
  for (uint32_t i = 0; i < kPolls; i++) {
    if (i % 2 == 0) {
      ASSERT_EQ(0, hostos_scol_poll(ctx->scol_cb_hdl, 0, 4096));
    } else {
      const stats_type_td req[2] = {{2, 1, 0x2000 + i % 8, 0, 0, 0, nullptr}, {9, 1, 0x2000 + (i + 3) % 8, 0, 0, 0, nullptr}};
      ASSERT_EQ(0, hostos_scol_poll_request(ctx->scol_cb_hdl, 2, req));
    }
    uint32_t ifh = 0x2000 + i % 8;
    vether_stat_handle_t out = 0;
    (void)vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr);  // no NPU object: stops at it
    ifh = 0x2000 + (i + 4) % 8;
    (void)vether_plat_intf_stats_delete(1, &ifh, nullptr);
  }
  wait_for([&] { return hostos_scol_polls(nullptr, 0) == kPolls; });
  std::vector<hostos_scol_poll_rec> polls(kPolls);
  ASSERT_EQ(kPolls, hostos_scol_polls(polls.data(), polls.size()));
  for (const auto &p : polls) {
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(1, p.free_called);
    EXPECT_EQ(0, p.decode_errors);
  }
  EXPECT_EQ(1, pstest::stats_lock_free(nullptr));
}

}  // namespace
