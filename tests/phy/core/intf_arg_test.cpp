// Side codes at the C boundary: every exported function that takes a vega_intf_t refuses a value outside the four
// codes with a report naming itself and the value and its failure answer, before any register access; the four
// codes pass the guard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "vega_test.h"

// Calls the functions of a table with side codes outside the four defined ones and checks that
// each refuses before the die is touched. A table entry pairs a function's name with a call that
// looks for that function's own failure answer; the main test runs every entry against every bad
// value and compares the log and the register traffic around the call. A second test sends the
// valid codes through three of the functions to show that they reach the die. The last one goes
// through C wrappers, which take the side as a plain unsigned value.
extern "C" int intf_arg_c_squelch(unsigned value);
extern "C" int intf_arg_c_link_ready(unsigned value, int *out);
extern "C" unsigned long intf_arg_c_size(void);

namespace {

using IntfArg = vegatest::VegaTest;

// One exported call with side v; true when its answer is the refusal the header documents.
struct IntfCall {
  // Must match the function's name to the letter, as the expected report is built from it.
  const char *name;
  // True when the call gave its failure answer, which differs by function: -1, 0, false, 0xff,
  // 0xffff or an enumerator.
  std::function<bool(vega_intf_t)> refused;
};

// An entry here is what puts a function under the refusal test; the test itself needs no change
// for a new one.
const IntfCall kIntfCalls[] = {
    {"vega_tx_squelch", [](vega_intf_t v) { return vega_tx_squelch(0, 0, v, true) == -1; }},
    {"vega_tx_squelch_channels", [](vega_intf_t v) { return vega_tx_squelch_channels(0, 0x3, v, true) == -1; }},
    {"vega_tx_fir_query", [](vega_intf_t v) {
       vega_tx_fir_t fir{};
       return vega_tx_fir_query(0, 0, v, &fir) == -1;
     }},
    {"vega_tx_invert_toggle", [](vega_intf_t v) { return vega_tx_invert_toggle(0, 0, v) == -1; }},
    {"vega_tx_fir_7tap_lin_query_dump", [](vega_intf_t v) { return vega_tx_fir_7tap_lin_query_dump(0, v) == -1; }},
    {"vega_tx_fir_3tap_lut_query_dump", [](vega_intf_t v) {
       vega_tx_fir_3tap_lut_query_dump(0, 0, v);
       return true;  // void: the report and the untouched die say it
     }},
    {"vega_tx_is_squelched", [](vega_intf_t v) { return !vega_tx_is_squelched(0, 0, v); }},
    {"vega_diag_get_ctle_code", [](vega_intf_t v) { return vega_diag_get_ctle_code(0, 0, v) == 0xffff; }},
    {"vega_diag_get_ctle", [](vega_intf_t v) { return vega_diag_get_ctle(0, 0, v) == 0xff; }},
    {"vega_diag_get_dsp_mode", [](vega_intf_t v) { return vega_diag_get_dsp_mode(0, 0, v) == VEGA_DSP_MODE_SLC1; }},
    {"vega_diag_get_afe_trim",
     [](vega_intf_t v) { return vega_diag_get_afe_trim(0, 0, v) == VEGA_AFE_TRIM_UNKNOWN; }},
    {"vega_rx_ctle_get", [](vega_intf_t v) { return vega_rx_ctle_get(0, 0, v) == 0; }},
    {"vega_hmux_query_position", [](vega_intf_t v) { return vega_hmux_query_position(0, 0, v) == 0; }},
    {"vega_hmux_switch",
     [](vega_intf_t v) { return vega_hmux_switch(0, 0, v, VEGA_HMUX_SWITCH_TO_SLAVE) == -1; }},
    {"vega_mcu_msg_send_hmux_commands", [](vega_intf_t v) {
       const uint32_t commands[1] = {3};
       return vega_mcu_msg_send_hmux_commands(0, 0, v, commands, 1) == -1;
     }},
    {"vega_an_set_port_shut", [](vega_intf_t v) { return vega_an_set_port_shut(0, 0, v, 1) == -1; }},
    {"vega_mcu_an_query_rx_lp_num_pages", [](vega_intf_t v) {
       // Preset to 7 to show that a refused call leaves the caller's count alone.
       uint32_t count = 7;
       return vega_mcu_an_query_rx_lp_num_pages(0, 0, v, &count) == -1 && count == 7;
     }},
    {"vega_kran_get_an_result", [](vega_intf_t v) {
       // Both outputs must keep their preset 9 when the call is refused.
       uint32_t tech = 9, fec = 9;
       return vega_kran_get_an_result(0, 0, v, &tech, &fec) == -1 && tech == 9 && fec == 9;
     }},
    {"vega_kran_get_an_status", [](vega_intf_t v) { return vega_kran_get_an_status(0, 0, v) == 0; }},
    {"vega_kran_get_an_fsm_state", [](vega_intf_t v) { return vega_kran_get_an_fsm_state(0, 0, v) == 0; }},
    {"vega_kran_get_base_page_codeword",
     [](vega_intf_t v) { return vega_kran_get_base_page_codeword(0, 0, v) == 0; }},
    {"vega_mcu_msg_7tap_coeffs_set", [](vega_intf_t v) {
       // Real storage is passed, so the refusal cannot be put down to a null pointer.
       const uint16_t coeffs[7] = {};
       return vega_mcu_msg_7tap_coeffs_set(0, 0, v, coeffs) == -1;
     }},
    {"vega_rx_dsp_get_histogram", [](vega_intf_t v) {
       uint32_t hist[VEGA_HIST_BINS] = {};
       return vega_rx_dsp_get_histogram(0, 0, v, 0, hist) == -1;
     }},
    {"vega_dsp_hist_ascii_plot", [](vega_intf_t v) {
       const uint32_t hist[VEGA_HIST_BINS] = {};
       return vega_dsp_hist_ascii_plot(0, 0, v, hist) == -1;
     }},
    {"vega_dbg_force_dsp_relock", [](vega_intf_t v) { return vega_dbg_force_dsp_relock(0, 0, v) == -1; }},
    {"vega_rx_dsp_snr_mon_en", [](vega_intf_t v) { return vega_rx_dsp_snr_mon_en(0, 0, v, 1) == -1; }},
    {"vega_rx_dsp_snr_mon_enabled", [](vega_intf_t v) { return !vega_rx_dsp_snr_mon_enabled(0, 0, v); }},
    {"vega_rx_dsp_snr_read_value", [](vega_intf_t v) { return vega_rx_dsp_snr_read_value(0, 0, v) == 0; }},
    {"vega_rx_pam_read_mode", [](vega_intf_t v) { return vega_rx_pam_read_mode(0, 0, v) == 0; }},
    {"vega_rx_dsp_snr_read_db", [](vega_intf_t v) { return vega_rx_dsp_snr_read_db(0, 0, v) == 0.0; }},
    {"vega_channel_is_link_ready", [](vega_intf_t v) {
       // Unlike the page count and result queries above, this call does write its output when it
       // refuses: 5 becomes -1.
       int out = 5;
       return !vega_channel_is_link_ready(0, 0, v, &out) && out == -1;
     }},
};

// Values a C caller can pass: none, an OR of two codes, the next bit, the top bit, all ones.
constexpr uint32_t kBadSides[] = {0, 3, 16, 0x80000000u, 0xffffffffu};

// The value is printed in unsigned decimal, so 0x80000000 appears as 2147483648. The colon after
// the name keeps vega_tx_squelch from matching a report of vega_tx_squelch_channels.
std::string refusal(const char *name, uint32_t v) {
  return std::string(name) + ": [CRITICAL]intf " + std::to_string(v) + " is not LRX (1), LTX (2), HRX (4) or HTX (8)";
}

TEST_F(IntfArg, EveryExportedCallRefusesASideOutsideTheFourCodesBeforeTouchingTheDie) {
  for (const IntfCall &call : kIntfCalls) {
    for (uint32_t v : kBadSides) {
      SCOPED_TRACE(std::string(call.name) + " intf " + std::to_string(v));
      // Taken anew for each call, so a stray register access is pinned to the function and value
      // that caused it.
      const vegatest::Traffic before = vegatest::traffic();
      EXPECT_TRUE(call.refused(static_cast<vega_intf_t>(v)));
      // Each pair of name and value comes up once, so a count of 1 means that this call reported
      // exactly once.
      EXPECT_EQ(log_count(refusal(call.name, v)), 1u);
      const vegatest::Traffic after = vegatest::traffic();
      EXPECT_EQ(after.reads, before.reads);
      EXPECT_EQ(after.writes, before.writes);
    }
  }
}

TEST_F(IntfArg, TheFourCodesPassTheGuard) {
  for (vega_intf_t v : {VEGA_INTF_LRX, VEGA_INTF_LTX, VEGA_INTF_HRX, VEGA_INTF_HTX}) {
    SCOPED_TRACE(static_cast<uint32_t>(v));
    const vegatest::Traffic before = vegatest::traffic();
    vega_tx_is_squelched(0, 0, v);
    vega_kran_get_an_fsm_state(0, 0, v);
    // Must change from 5 to 0, the answer for a link that is not ready, and not to the -1 of a
    // refusal.
    int out = 5;
    vega_channel_is_link_ready(0, 0, v, &out);
    EXPECT_EQ(out, 0);
    EXPECT_GT(vegatest::traffic().reads, before.reads) << "the die was read";
  }
  EXPECT_EQ(log_count("[CRITICAL]intf "), 0u);
}

TEST_F(IntfArg, ACallerWrittenInCIsRefusedAlike) {
  EXPECT_EQ(intf_arg_c_size(), sizeof(vega_intf_t)) << "C and C++ pass the same word";
  EXPECT_EQ(intf_arg_c_squelch(99), -1);
  EXPECT_EQ(log_count(refusal("vega_tx_squelch", 99)), 1u);
  int out = 0;
  // The report shows 0x40 as 64. A return value of 0 also fits a link that is not ready, so it is
  // the output of -1 that marks the refusal.
  EXPECT_EQ(intf_arg_c_link_ready(0x40, &out), 0);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(log_count(refusal("vega_channel_is_link_ready", 0x40)), 1u);
  intf_arg_c_link_ready(VEGA_INTF_LRX, &out);
  EXPECT_EQ(out, 0) << "a code the guard passes reaches the die";
  // The two reports are those for 99 and 0x40; the valid code added none.
  EXPECT_EQ(log_count("[CRITICAL]intf "), 2u);
}

}  // namespace
