// Two threads on one die, one asking for quality-check statistics and one for the hitless-mux rules: each
// exchange holds the die lock across its request and reply, so every thread gets its own reply.
#include <thread>

#include "vega_test.h"

namespace {

class InterfaceThreads : public vegatest::VegaTest {};

TEST_F(InterfaceThreads, StatisticsAndHmuxRulesGetTheirOwnReplies) {
  const uint32_t w[6] = {0x8441, 0x00010203, 0x11112222, 0x33334444, 0x0506, 0x77778888};
  hostos_retimer_qc_stats(0, 4, 2, w, 6);
  const uint32_t held[2] = {0x11300300u, 0x000001f4u};
  ASSERT_EQ(hostos_retimer_hmux_hold(0, 5, held), 0);
  int stats_bad = 0, hmux_bad = 0, raw_bad = 0;
  std::thread stats([&] {
    for (int i = 0; i < 100; ++i) {
      vega_rx_qc_stats_t s{};
      if (vega_rx_qc_stats_query(0, 2, 4, &s) != 0 || s.build_up_snr_pass_last != 0x1111 ||
          s.tear_down_snr_fail_min != 0x8888)
        ++stats_bad;
      uint32_t raw[9] = {};
      if (vega_mcu_msg_vega_query_rx_qc_stats(0, 2, 4, raw, 9) != 0 || raw[3] != 0x33334444u) ++raw_bad;
    }
  });
  std::thread hmux([&] {
    for (int i = 0; i < 100; ++i) {
      vega_hmux_rules_t r{};
      if (vega_interface_hmux_rules_query(0, 5, &r) != 0 || r.mode != VEGA_HMUX_MANUAL ||
          r.timer.timeout_to_lf_in_ms != 500)
        ++hmux_bad;
    }
  });
  stats.join();
  hmux.join();
  EXPECT_EQ(stats_bad, 0);
  EXPECT_EQ(raw_bad, 0);
  EXPECT_EQ(hmux_bad, 0);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 300u);
}

}  // namespace
