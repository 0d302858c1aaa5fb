// Fixture of the debug shell suites: runs one command line through zerud_phy_debug into a fresh buffer.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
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
  static void lanes_up(uint32_t snr_mdb = 25000) {
    for (uint32_t side : {VEGA_INTF_LRX, VEGA_INTF_HRX})
      for (uint32_t c = 0; c < 8; ++c) {
        hostos_retimer_partner_cfg p{1, 0, snr_mdb, 0};
        ASSERT_EQ(hostos_retimer_partner(0, side, c, &p), 0);
      }
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    hostos_sleep_ms(HOSTOS_RETIMER_LANE_PLL_MS + HOSTOS_RETIMER_LANE_DSP_MS + HOSTOS_RETIMER_LANE_READY_MS + 1);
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
