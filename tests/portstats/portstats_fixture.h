// What the port statistics suites share: a fresh run directory, the library's process-wide state forgotten after
// each case (its thread joined first), the debug instance printing, and the prints read back.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos_test.h"
#include "portstats.h"

namespace pstest {

// The collector's probe of stats_lock, from a thread that does not hold it: non-zero when the lock is free.
inline int stats_lock_free(void *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return 1;
  int rc = pthread_mutex_trylock(&ctx->stats_lock.mutex);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&ctx->stats_lock.mutex);
  if (rc == 0) pthread_mutex_unlock(&ctx->stats_lock.mutex);
  return rc != EBUSY;
}

class PortstatsTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_scol_ctl_lock_probe(stats_lock_free, nullptr);
    ed_ctl_set_printing(&portstats::debug, 1);
    debug_ctl_output_clear();
  }
  void TearDown() override {
    // Every answer of the library's handlers kept the collector's contract.
    hostos_scol_violation v[4]{};
    const size_t n = hostos_scol_violations(v, 4);
    EXPECT_EQ(0u, n) << "first: kind " << v[0].kind << ", rc " << v[0].rc << ", on demand " << v[0].ondemand;
    portstats::reset_for_tests();
    hostos_ctl_reset_all();
    hostos_scol_ctl_lock_probe(nullptr, nullptr);
    HostosTest::TearDown();
  }
  // A new run of the card: the library's handles forgotten, the stand-ins reset and the window's file removed.
  static void fresh_window() {
    portstats::reset_window_for_tests();
    hostos_ctl_reset_all();
    shmwin_ctl_remove("ether_stats");
    debug_ctl_output_clear();
  }
  static std::vector<std::string> prints() {
    std::vector<std::string> out;
    for (size_t i = 0; i < debug_ctl_output_count(); ++i) {
      char buf[4096];
      if (debug_ctl_output(i, buf, sizeof buf) >= 0) out.emplace_back(buf);
    }
    return out;
  }
  static bool printed_containing(const std::string &part) {
    for (const std::string &p : prints())
      if (p.find(part) != std::string::npos) return true;
    return false;
  }
  static bool printed(const std::string &text) {
    for (const std::string &p : prints())
      if (p == text) return true;
    return false;
  }
};

// The window's records in key order.
inline std::vector<eth_stats_shm_info_type> window_records() {
  std::vector<eth_stats_shm_info_type> out;
  eth_stats_shm_walk_arg walk{[](eth_stats_shm_info_type *rec, void *u) {
                                static_cast<std::vector<eth_stats_shm_info_type> *>(u)->push_back(*rec);
                                return 0;
                              },
                              &out};
  velkor_eth_stats_walk_shm_db(&walk);
  return out;
}

inline uint32_t window_id() {
  void *base = nullptr, *hdr = nullptr;
  size_t size = 0;
  uint32_t id = 0;
  shmwin_platform_info("ether_stats", &base, &size);
  shmwin_open_persist("ether_stats", 0, base, size, sizeof(eth_stats_shm_hdr_type), &hdr, &id);
  return id;
}

inline size_t window_used_blocks() {
  shmwin_heap_info info{};
  shmwin_ctl_heap_check(window_id(), &info);
  return info.used_blocks;
}

}  // namespace pstest
