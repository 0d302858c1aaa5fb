// Fixture of the debug shell suites: runs one command line through zerud_phy_debug into a fresh buffer.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/thread/thread_ctl.h"
#include "vega_test.h"

namespace debugtest {

struct Result {
  int rc;
  int32_t size;     // *size after the call
  std::string out;  // the first size bytes of the buffer (empty when size is out of range)
  bool terminated;  // a NUL right after them
};

// Non-overlapping occurrences of needle.
inline size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

class DebugTest : public vegatest::VegaTest {
 protected:
  static Result run(const std::string &cmd, uint32_t instance = 0, uint8_t port = 0, int32_t capacity = 1 << 18) {
    std::vector<char> buf(static_cast<size_t>(capacity), 'X');
    int32_t size = capacity;
    Result r{zerud_phy_debug(instance, port, cmd.c_str(), buf.data(), &size), size, {}, false};
    if (size >= 0 && size < capacity) {
      r.out.assign(buf.data(), static_cast<size_t>(size));
      r.terminated = buf[static_cast<size_t>(size)] == '\0';
    }
    return r;
  }
  // Interface 0 on every lane of die 0 with partners at snr_mdb, lanes ready: histograms and checkers work.
  static void lanes_up(uint32_t snr_mdb = 25000) { vegatest::all_lanes_up(snr_mdb); }
  // Runs "fsm" on another thread while this one holds the context mutex: the command announces its wait to the
  // host's monitor from line (the build's own) and only then blocks, with nothing attached, and completes once
  // the mutex is released.
  void expect_busy_mutex_announced(int line) {
    hostos_ptd_log_clear();
    ASSERT_EQ(pthread_mutex_lock(&ctx_.mutex), 0);  // held by this thread, so the command's thread finds it busy
    Result r{};
    std::thread cmd([&] { r = run("fsm"); });
    while (hostos_ptd_open_blocks() == 0) sched_yield();
    EXPECT_EQ(ctx_.print_buf, nullptr);  // still waiting: nothing attached
    ASSERT_EQ(pthread_mutex_unlock(&ctx_.mutex), 0);
    cmd.join();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind("CMD fsm found \n", 0), 0u);
    hostos_ptd_record rec[8];
    ASSERT_EQ(hostos_ptd_log(rec, 8), 2u);
    EXPECT_EQ(rec[0].kind, HOSTOS_PTD_MUTEX_SET);
    EXPECT_EQ(rec[0].object, &ctx_.mutex);
    EXPECT_STREQ(rec[0].fn, "zerud_phy_debug");
    EXPECT_EQ(rec[0].line, line);
    EXPECT_EQ(rec[1].kind, HOSTOS_PTD_MUTEX_UNSET);
    EXPECT_EQ(hostos_ptd_open_blocks(), 0);
    EXPECT_EQ(hostos_ptd_unbalanced(), 0);
  }
  // Final register address of a channel's copy of a per-channel register on die 0.
  static uint32_t chan_addr(uint32_t channel, uint32_t addr) { return vega_reg_channel_addr(0, channel, addr); }
  // Nobody holds the context's shell mutex.
  bool mutex_free() {
    if (pthread_mutex_trylock(&ctx_.mutex) != 0) return false;
    pthread_mutex_unlock(&ctx_.mutex);
    return true;
  }
  // A missing buffer, size or command, or a size of 0 or less: -1 and the one report, nothing written, nothing
  // held, no print buffer left behind (both builds' shells).
  void expect_bad_arguments_refused() {
    char buf[64];
    struct Case {
      const char *what;
      const char *command;
      char *out;
      int32_t size;
      bool size_given;
    } cases[] = {{"NULL out", "fsm", nullptr, 64, true},
                 {"NULL size", "fsm", buf, 0, false},
                 {"size 0", "fsm", buf, 0, true},
                 {"negative size", "fsm", buf, -5, true},
                 {"NULL command", nullptr, buf, 64, true}};
    for (const Case &c : cases) {
      hostos_phyhost_log_clear();
      memset(buf, 'X', sizeof buf);
      int32_t size = c.size;
      EXPECT_EQ(zerud_phy_debug(0, 0, c.command, c.out, c.size_given ? &size : nullptr), -1) << c.what;
      EXPECT_EQ(size, c.size) << c.what;
      EXPECT_EQ(buf[0], 'X') << c.what;
      EXPECT_EQ(logs(), std::vector<std::string>{"zerud_phy_debug: [CRITICAL]Invalid output buffer or command\n"})
          << c.what;
      EXPECT_TRUE(mutex_free()) << c.what;
      EXPECT_EQ(ctx_.print_buf, nullptr) << c.what;
    }
  }
};

}  // namespace debugtest
