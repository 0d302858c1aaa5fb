// Every locking operation of the signal path with each of its lock calls failing in turn (a failed lock is never
// followed by an unlock), and the limits of caller counts and indexes: the limit works, one past it is refused.
#include <string.h>

#include <string>
#include <vector>

#include "signal_test.h"

namespace {

using Op = vegatest::LockOp;

// Runs signal-path calls under forced lock failures and at the edges of their argument ranges. The
// first test names each call in a table of lambdas and hands the table to a shared helper, which
// makes the lock calls fail. The second calls the functions directly and judges a refusal by three
// signs: the -1 result, untouched output variables, and request or lock counters that did not
// move. Both rely on the simulated die 0, whose counters keep running between calls, so each check
// compares with a value taken just before.
class SignalLocks : public vegatest::VegaTest {
 protected:
  // The histogram entry that switches to level 13 puts back a literal 22, so the two numbers must
  // be changed together.
  uint32_t fw_level() const override { return 22; }
};

// The lambdas drop the return values on purpose: with a lock failing, the result differs from call
// to call, and only the pairing of locks and unlocks is judged.
TEST_F(SignalLocks, NeverFollowedByAnUnlock) {
  vega_tx_fir_t fir{};
  const int16_t taps[7] = {0, 0, 0, 1000, 0, 0, 0};
  const uint16_t coeffs[7] = {};
  const uint8_t ctle[8] = {};
  const uint32_t command = 1;
  uint16_t u16 = 0;
  uint32_t a = 0, b = 0, c = 0;
  uint8_t ab[11] = {};
  vega_rx_dsp_ffe_taps_t ffe;
  std::vector<uint32_t> hist(160), map(128 * 160);
  // The flat buffer of 128 * 160 words is viewed as rows of 160, so eye[r][c] is map[r * 160 + c].
  // The vector keeps ownership and must outlive each call that uses eye.
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  // The eye dump entry writes a real file, so it needs a writable directory; /tmp serves when
  // HOSTOS_ROOT is not set.
  const std::string path = std::string(getenv("HOSTOS_ROOT") ? getenv("HOSTOS_ROOT") : "/tmp") + "/eye_locks.txt";
  // Every lambda captures by reference, so the locals above have to stay alive until the helper
  // returns. Entries run against the same buffers and may overwrite what an earlier one left
  // there.
  const std::vector<Op> ops = {
      {"vega_tx_fir_query", [&] { vega_tx_fir_query(0, 1, VEGA_INTF_HTX, &fir); }},
      {"vega_tx_fir_set", [&] { vega_tx_fir_set(0, 1, VEGA_INTF_HTX, &fir); }},
      {"vega_tx_fir_7tap_lin_set", [&] { vega_tx_fir_7tap_lin_set(0, 1, VEGA_INTF_LTX, taps); }},
      {"vega_tx_fir_7tap_lin_set_taps", [&] { vega_tx_fir_7tap_lin_set_taps(0, 1, VEGA_INTF_LTX, coeffs, true); }},
      {"vega_mcu_msg_7tap_coeffs_set", [&] { vega_mcu_msg_7tap_coeffs_set(0, 1, VEGA_INTF_LTX, coeffs); }},
      {"vega_mcu_msg_vega_tx_fir_set", [&] { vega_mcu_msg_vega_tx_fir_set(0, 1, VEGA_INTF_LTX); }},
      {"vega_tx_squelch", [&] { vega_tx_squelch(0, 1, VEGA_INTF_HTX, true); }},
      {"vega_tx_squelch_channels", [&] { vega_tx_squelch_channels(0, 0x3, VEGA_INTF_HTX, true); }},
      {"vega_tx_invert_toggle", [&] { vega_tx_invert_toggle(0, 1, VEGA_INTF_HTX); }},
      {"vega_rx_invert_toggle", [&] { vega_rx_invert_toggle(0, 1, VEGA_INTF_LRX); }},
      {"vega_tx_fir_query_dump", [&] { vega_tx_fir_query_dump(0, 1, VEGA_INTF_HTX); }},
      {"vega_tx_fir_query_dump_all", [&] { vega_tx_fir_query_dump_all(0); }},
      {"vega_tx_fir_7tap_lin_query_dump", [&] { vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HTX); }},
      {"vega_tx_fir_3tap_lut_query_dump", [&] { vega_tx_fir_3tap_lut_query_dump(0, 1, VEGA_INTF_HTX); }},
      {"vega_diag_get_ctle_code", [&] { vega_diag_get_ctle_code(0, 0, VEGA_INTF_HRX); }},
      {"vega_diag_get_afe_trim", [&] { vega_diag_get_afe_trim(0, 0, VEGA_INTF_HRX); }},
      {"vega_rx_ctle_get", [&] { vega_rx_ctle_get(0, 1, VEGA_INTF_HRX); }},
      {"vega_interface_ctle_update", [&] { vega_interface_ctle_update(0, 1, VEGA_INTF_HRX, 1, ctle); }},
      {"vega_mcu_msg_send_ctle_commands",
       [&] { vega_mcu_msg_send_ctle_commands(0, 1, VEGA_INTF_HRX, &command, 1, 1, ctle); }},
      {"vega_an_set_tx_params", [&] { vega_an_set_tx_params(0, 1, VEGA_INTF_LRX, 1); }},
      {"vega_an_set_port_shut", [&] { vega_an_set_port_shut(0, 1, VEGA_INTF_LRX, 1); }},
      {"vega_an_get_lp_rx_params", [&] { vega_an_get_lp_rx_params(0, 1, VEGA_INTF_LRX, &u16); }},
      {"vega_an_query_rx_lp_num_pages", [&] { vega_an_query_rx_lp_num_pages(0, 1, VEGA_INTF_LRX, &a); }},
      {"vega_an_query_rx_lp_page", [&] { vega_an_query_rx_lp_page(0, 1, VEGA_INTF_LRX, 0, &a, &b); }},
      {"vega_kran_get_an_result", [&] { vega_kran_get_an_result(0, 0, VEGA_INTF_LRX, &a, &b); }},
      {"vega_kran_get_an_ability", [&] { vega_kran_get_an_ability(0, 0, VEGA_INTF_LRX, ab); }},
      {"vega_kran_get_base_page_codeword", [&] { vega_kran_get_base_page_codeword(0, 0, VEGA_INTF_LRX); }},
      {"vega_rx_dsp_snr_mon_en", [&] { vega_rx_dsp_snr_mon_en(0, 1, VEGA_INTF_LRX, 1); }},
      {"vega_rx_dsp_snr_mon_cfg", [&] { vega_rx_dsp_snr_mon_cfg(0, 1, VEGA_INTF_LRX, 2, 1); }},
      {"vega_rx_dsp_snr_read_value", [&] { vega_rx_dsp_snr_read_value(0, 1, VEGA_INTF_LRX); }},
      {"vega_rx_dsp_snr_read_db", [&] { vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_LRX); }},
      {"vega_rx_dsp_snr_read_db_fixp", [&] { vega_rx_dsp_snr_read_db_fixp(0, 1, VEGA_INTF_LRX); }},
      {"vega_rx_dsp_snr_pam4eye_read_db_fixp",
       [&] { vega_rx_dsp_snr_pam4eye_read_db_fixp(0, 1, VEGA_INTF_LRX, &a, &b, &c); }},
      {"vega_rx_dsp_ffe_taps_query", [&] { vega_rx_dsp_ffe_taps_query(0, 1, VEGA_INTF_LRX, 0, &ffe); }},
      {"vega_rx_dsp_ffe_taps_query_dump", [&] { vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 0); }},
      {"vega_rx_dsp_set_mu", [&] { vega_rx_dsp_set_mu(0, 1, VEGA_INTF_LRX, 4, 1); }},
      {"vega_rx_dsp_freeze", [&] { vega_rx_dsp_freeze(0, 1, VEGA_INTF_LRX); }},
      {"vega_rx_dsp_get_histogram firmware", [&] { vega_rx_dsp_get_histogram(0, 1, VEGA_INTF_LRX, 3, hist.data()); }},
      {"vega_rx_dsp_get_histogram direct",
       [&] {
         // At level 13 the HRX histogram takes the direct path instead of the firmware one. The
         // level goes back to 22 inside the lambda, because the entries after it expect the
         // fixture's level.
         hostos_retimer_set_level(0, 13);
         vega_rx_dsp_get_histogram(0, 1, VEGA_INTF_HRX, 3, hist.data());
         hostos_retimer_set_level(0, 22);
       }},
      {"vega_rx_dsp_get_histogram_bypass",
       [&] { vega_rx_dsp_get_histogram_bypass(0, 1, VEGA_INTF_LRX, 3, hist.data()); }},
      {"vega_dsp_hist_query_dump", [&] { vega_dsp_hist_query_dump(0, 1, VEGA_INTF_LRX, 3); }},
      {"vega_rx_dsp_eyemon_query", [&] { vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 1, 2, 1); }},
      {"vega_rx_dsp_eyemon_query_dump",
       [&] { vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, 1, 2, 1, path.c_str()); }},
  };
  vegatest::expect_no_unlock_after_failed_lock(ops, [] { hostos_phyhost_log_clear(); });
}

class SignalLimits : public vegatest::VegaTest {};

TEST_F(SignalLimits, CountsAndIndexesAtTheirLimits) {
  const uint32_t commands[4] = {1, 2, 3, 4};
  const uint8_t ctle[8] = {};
  // One accepted and one refused call follow, and the count may rise by exactly one: the refused
  // call must not send a shortened request.
  size_t before = sigtest::requests();
  EXPECT_EQ(vega_mcu_msg_send_ctle_commands(0, 0, VEGA_INTF_LRX, commands, 3, 9, ctle), 0);
  // Eight words in all: two leading words, the three commands, the 9, and two zero words for the
  // eight zero bytes of ctle.
  EXPECT_EQ(sigtest::last_request(),
            (std::vector<uint32_t>{0xDA3C0008, 0x01000003, 1, 2, 3, 9, 0, 0}));
  EXPECT_EQ(vega_mcu_msg_send_ctle_commands(0, 0, VEGA_INTF_LRX, commands, 4, 9, ctle), -1);
  EXPECT_EQ(sigtest::requests(), before + 1);

  // The rules getters with a channel past the eighth entry read a zeroed record.
  EXPECT_EQ(vega_diag_get_ctle(0, 8, VEGA_INTF_HRX), 0xff);
  EXPECT_EQ(vega_diag_get_afe_trim(0, 8, VEGA_INTF_HRX), 0);
  EXPECT_EQ(vega_diag_get_ctle_code(0, 8, VEGA_INTF_LRX), 0);
  EXPECT_EQ(vega_diag_get_dsp_mode(0, 8, VEGA_INTF_LRX), 0);
  // The largest 32-bit channel catches a bound check that wraps, for instance one that adds to the
  // channel before comparing.
  EXPECT_EQ(vega_diag_get_afe_trim(0, 0xffffffffu, VEGA_INTF_LRX), 0);

  // Post-FEC steps: 14 is the last fit index, 15 the largest bin count.
  const double observed[15] = {1e-3, 1e-5, 1e-7, 1e-9, 1e-11, 1e-13, 1e-15, 1e-17, 1e-19, 1e-21, 1e-23, 1e-25, 1e-27,
                               1e-29, 1e-31};
  double tail[20];
  // The -1 values are sentinels. The accepted fit overwrites them, so snr is set again before the
  // refused one, which has to leave it alone.
  double snr = -1, p = -1;
  EXPECT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, observed, 1, 14), 0);
  snr = -1;
  EXPECT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, observed, 1, 15), -1);
  EXPECT_EQ(snr, -1.0);
  // The array has 16 entries, one more than the largest accepted count, so the refused call with
  // 16 still points at real memory.
  const uint32_t bins[16] = {1000, 100, 10, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  double est[20] = {}, obs[15], high = -1, rms = -1, r2 = -1;
  EXPECT_EQ(vega_compute_rsbinprob_rsquare(3, 20, 2, 0, 1, 15, bins, 0, 100000, est, &high, &rms, &r2, obs), 0);
  high = -1;
  EXPECT_EQ(vega_compute_rsbinprob_rsquare(3, 20, 2, 0, 1, 16, bins, 0, 100000, est, &high, &rms, &r2, obs), -1);
  EXPECT_EQ(high, -1.0);
  // A window of 0 is refused even though the other arguments are those of the accepted call.
  EXPECT_EQ(vega_compute_rsbinprob_rsquare(0, 20, 2, 0, 1, 15, bins, 0, 100000, est, &high, &rms, &r2, obs), -1);

  // Eye offsets within -63..63 and a positive step: checked before anything is touched.
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  struct Scan {
    int start, end, step;
    bool ok;
  };
  // The end is exclusive and only offsets really visited count. 63 to 64 visits 63 alone and
  // passes; 62 to 65 by 2 reaches 64 and fails; 1 to 64 by 62 visits 1 and 63; 1 to 66 by 64
  // reaches 65. A step of 0 or less is refused only if there is something to scan, so the empty
  // ranges 3 to 3 and 5 to 1 pass.
  const Scan scans[] = {{-63, -62, 1, true}, {-64, -62, 1, false}, {63, 64, 1, true},  {62, 65, 2, false},
                        {1, 64, 62, true},   {1, 66, 64, false},  {1, 2, 0, false},   {1, 2, -1, false},
                        {3, 3, 0, true},     {5, 1, -2, true}};
  for (const Scan &s : scans) {
    SCOPED_TRACE(testing::Message() << s.start << " " << s.end << " " << s.step);
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    const int rc = vega_rx_dsp_eyemon_query(0, 0, VEGA_INTF_HRX, 3, eye, s.start, s.end, s.step);
    if (s.ok) {
      // An accepted scan is recognised by its taking a lock, whatever rc says. This holds for the
      // two empty ranges as well.
      EXPECT_GT(hostos_phyhost_lock_calls(0), locks);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
      // The dump has to apply the same range check ahead of its lock, so the counter must still
      // equal the value taken before the query.
      EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 0, VEGA_INTF_HRX, 3, s.start, s.end, s.step, "/nonexistent/x"), -1);
      EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
    }
  }
}

}  // namespace
