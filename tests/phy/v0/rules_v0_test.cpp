// The older build's interface rules record: its defaults, the setters, the line quality-check registers and the
// lane registers the record is programmed into.
#include <string.h>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks the interface rules record from its defaults through its setters to the registers it ends
// up in. The fixture fills a default duplex retimer record; tests alter it, send it with
// vega_rules_send and read the chip back with peeks or the per-channel helper. Sending programs
// the bound channels and the line quality check, and may also write back into the record. Failure
// of the lock is tested for both sending and querying, neither of which may leave traces.
class RulesV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
  }
  static uint16_t chan(uint32_t ch, uint32_t addr) { return vega_reg_channel_read(0, ch, addr); }
  vega_rules rules_{};
};

// Used for the host and line receive sides alike. A ctle_code of 0 goes together with per-channel
// CTLE values of 2; a nonzero code replaces those when the record is sent.
void expect_rx_defaults(const vega_interface_rx_rules_t &rx) {
  EXPECT_EQ(rx.signalling, VEGA_SIGNAL_MODE_PAM);
  EXPECT_EQ(rx.dsp_mode, VEGA_DSP_MODE_SLC1);
  EXPECT_TRUE(rx.gray_mapping);
  EXPECT_FALSE(rx.dfe_precoder_en);
  EXPECT_EQ(rx.ctle_code, 0);
  for (uint8_t c : rx.ctle) EXPECT_EQ(c, 2);
  EXPECT_EQ(rx.afe_trim, VEGA_AFE_TRIM_NEG_4dB);
  EXPECT_TRUE(rx.vga_tracking_en);
  EXPECT_EQ(rx.invert_chan, 0);
  EXPECT_FALSE(rx.ac_coupling_bypass);
  EXPECT_EQ(rx.fec.mode, VEGA_FEC_MODE_BYPASS);
  EXPECT_EQ(rx.fec.type, VEGA_FEC_TYPE_RS544);
}

// Used for both transmit sides. The tap and eye values here reappear as register contents in the
// lane test, so a change of default has to be made in both places.
void expect_tx_defaults(const vega_interface_tx_rules_t &tx) {
  EXPECT_EQ(tx.lut_mode, VEGA_TX_LUT_3TAP);
  EXPECT_TRUE(tx.gray_mapping);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(tx.swing[c], 4);
    EXPECT_EQ(tx.pre_tap[c], 0);
    EXPECT_EQ(tx.main_tap[c], 1000);
    EXPECT_EQ(tx.post_tap[c], 0);
    EXPECT_EQ(tx.inner_eye1[c], 1000);
    EXPECT_EQ(tx.inner_eye2[c], 2000);
  }
  EXPECT_EQ(tx.fec.mode, VEGA_FEC_MODE_BYPASS);
  EXPECT_EQ(tx.fec.type, VEGA_FEC_TYPE_RS544);
}

TEST_F(RulesV0, DefaultsOfModeZero) {
  const vega_rules &r = rules_;
  EXPECT_EQ(r.operational_mode, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER);
  EXPECT_EQ(r.ref_clk, 156250u);
  EXPECT_EQ(r.data_rate, 26562500u);
  EXPECT_EQ(r.fw_dwld_timeout, 5000u);
  EXPECT_TRUE(r.fw_warn_if_mismatched);
  EXPECT_TRUE(r.ieee_demap);
  EXPECT_FALSE(r.show_debug_info);
  EXPECT_EQ(r.vddr_tx, 0u);
  EXPECT_FALSE(r.lrx_qc.retry);
  EXPECT_FALSE(r.lrx_qc.pause);
  // The check is off by default although its thresholds are filled in, so enabling it needs only
  // this flag changed.
  EXPECT_TRUE(r.lrx_qc.dis);
  EXPECT_FALSE(r.lrx_qc.data_mode_dis);
  EXPECT_EQ(r.lrx_qc.ber_threshold, 6u);
  EXPECT_EQ(r.lrx_qc.snr_threshold, 17000);
  EXPECT_EQ(r.lrx_qc.slicer_err_limit, 80u);
  EXPECT_EQ(r.channels.hrx, 0xff);
  EXPECT_EQ(r.channels.htx, 0xff);
  EXPECT_EQ(r.channels.lrx, 0xff);
  EXPECT_EQ(r.channels.ltx, 0xff);
  // Identity mapping for both the crossbar and its loopback; sources in the record count from 0.
  for (uint8_t c = 0; c < 8; ++c) {
    EXPECT_EQ(r.xbar.htx[c], c);
    EXPECT_EQ(r.xbar.ltx[c], c);
    EXPECT_EQ(r.xbar.htx_lpbk[c], c);
    EXPECT_EQ(r.xbar.ltx_lpbk[c], c);
  }
  for (const vega_interface_rx_rules_t *rx : {&r.hrx, &r.lrx}) expect_rx_defaults(*rx);
  for (const vega_interface_tx_rules_t *tx : {&r.htx, &r.ltx}) expect_tx_defaults(*tx);
  for (const vega_kran_rules_t *k : {&r.kran.host, &r.kran.line}) {
    EXPECT_FALSE(k->an.enable);
    EXPECT_EQ(k->an.retry_threshold, 10);
    EXPECT_FALSE(k->training.enable);
    EXPECT_EQ(k->training.retry_threshold, 10);
    EXPECT_EQ(k->training.clk_src, VEGA_KRAN_TRAIN_RECOVERED_CLOCK);
    for (uint16_t snr : k->training.target_snr) EXPECT_EQ(snr, 0);
  }
  EXPECT_EQ(r.hmux.mode, 0);
  EXPECT_EQ(r.advanced.lrx_timeout, 0u);
}

TEST_F(RulesV0, IdleModeDiffersOnlyInTheModeAndNullIsRefused) {
  vega_rules idle;
  // Filling the record with 0xa5 first exposes any byte the call fails to write, since stack
  // memory might happen to be zero.
  memset(&idle, 0xa5, sizeof idle);
  ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_IDLE, &idle), 0);
  EXPECT_EQ(idle.operational_mode, VEGA_OPERATIONAL_MODE_IDLE);
  // The mode is made equal so that the byte comparison covers all the rest of the record.
  idle.operational_mode = rules_.operational_mode;
  // Padding included: the whole record is cleared before the defaults.
  EXPECT_EQ(memcmp(&idle, &rules_, sizeof idle), 0);

  EXPECT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, nullptr), -1);
  EXPECT_EQ(log_count("vega_interface_rules_set_default: [CRITICAL]rules cannot be NULL!"), 1u);
}

TEST_F(RulesV0, SettersTakeTheirSidesInOrder) {
  vegatest::expect_side_setters(rules_);

  // One call sets a side's crossbar and its loopback alike.
  const uint8_t host[8] = {7, 6, 5, 4, 3, 2, 1, 0}, line[8] = {0xff, 1, 0xff, 3, 0xff, 5, 0xff, 7};
  // The entries of 0xff must be stored as given, neither replaced nor skipped.
  vega_interface_rules_set_xbar(&rules_, host, line);
  EXPECT_EQ(memcmp(rules_.xbar.htx, host, 8), 0);
  EXPECT_EQ(memcmp(rules_.xbar.htx_lpbk, host, 8), 0);
  EXPECT_EQ(memcmp(rules_.xbar.ltx, line, 8), 0);
  EXPECT_EQ(memcmp(rules_.xbar.ltx_lpbk, line, 8), 0);
}

TEST_F(RulesV0, QualityCheckRegisterImages) {
  ASSERT_EQ(vega_rules_send(0, &rules_), 0);
  // The word is built from the slicer limit in bits 0 to 6, the BER code in bits 7 to 11 and the
  // flags above: 80 is 0x50, 6 << 7 is 0x300 and the disable flag is 0x2000, together 0x2350.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_control), 0x2350);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_counts), 17000);

  // Only the low 5 and 7 bits of the thresholds reach the chip.
  vega_lrx_qc_rule_t all = {true, true, true, true, 0xffffffe0u | 31u, 1234, 0xffffff80u | 127u};
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  // Both thresholds are passed with all 32 bits set. Five and seven ones plus the four flags fill
  // the word as 0xffff, and the query below returns 31 and 127, not the oversized inputs.
  EXPECT_EQ(vega_lrx_qc_cfg(0, &all), 0);
  EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);  // no lock of its own
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_control), 0xffff);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_counts), 1234);

  vega_lrx_qc_rule_t back{};
  ASSERT_EQ(vega_lrx_qc_query(0, &back), 0);
  EXPECT_TRUE(back.retry && back.pause && back.dis && back.data_mode_dis);
  EXPECT_EQ(back.ber_threshold, 31u);
  EXPECT_EQ(back.slicer_err_limit, 127u);
  EXPECT_EQ(back.snr_threshold, 1234);
}

TEST_F(RulesV0, LaneRegistersOfTheBoundChannels) {
  // The masks go in the order HRX, LTX, LRX, HTX, not by side. This binds HRX channels 0 and 2,
  // LTX channel 1, LRX channel 0 and HTX channel 7, which is why the checks below look at those
  // channels.
  vega_interface_rules_set_channels(&rules_, 0x05, 0x02, 0x01, 0x80);
  rules_.hrx.signalling = VEGA_SIGNAL_MODE_NRZ;
  rules_.hrx.dsp_mode = VEGA_DSP_MODE_DFE1_RC_DFE2;
  rules_.hrx.dfe_precoder_en = true;
  rules_.hrx.ctle_code = 0x123;
  rules_.hrx.afe_trim = VEGA_AFE_TRIM_0dB;
  rules_.ltx.squelch_lock = true;
  rules_.ltx.swing[1] = 6;
  rules_.ltx.const_vpk = true;
  rules_.ltx.signalling = VEGA_SIGNAL_MODE_NRZ;
  rules_.ltx.invert_chan = 0x02;
  rules_.ltx.gray_mapping = false;
  rules_.ltx.lut_mode = VEGA_TX_LUT_7TAP_LIN;
  rules_.ltx.precoder_en = true;
  rules_.ltx.pre_tap[1] = -7;
  // Bits outside 0xd83b of the RX control word are replaced, bit 13 is set.
  vega_reg_channel_write(0, 0, vreg::hrx_mode, 0xffff);
  // Starting one channel from all ones and the other from zeros shows both that foreign bits are
  // kept and that the record's own bits are set.
  vega_reg_channel_write(0, 2, vreg::hrx_mode, 0x0000);
  vega_reg_channel_write(0, 0, vreg::hrx_ctle, 0xffc0);
  vega_reg_channel_write(0, 0, vreg::hrx_afe_older, 0xffff);
  ASSERT_EQ(vega_rules_send(0, &rules_), 0);

  const uint16_t fields = 1u << 10 | 7u << 6 | 1u << 2 | 0x2000u;
  // The kept bits 0xd83b and the fields 0x25c4 give 0xfdff on channel 0; channel 2, started from
  // zero, holds just 0x25c4.
  EXPECT_EQ(chan(0, vreg::hrx_mode), (0xffff & 0xd83b) | fields);
  EXPECT_EQ(chan(2, vreg::hrx_mode), fields);
  // Only the low six bits of the code fit the field, so 0x123 is programmed as 0x23, and the upper
  // bits already in the register stay.
  EXPECT_EQ(chan(0, vreg::hrx_ctle), 0xffc0 | 0x23);
  EXPECT_EQ(chan(2, vreg::hrx_ctle) & 0x3f, 0x23);
  // Sending changes the caller's record: the code actually programmed is stored for each bound HRX
  // channel, replacing the default 2.
  EXPECT_EQ(rules_.hrx.ctle[0], 0x23);
  EXPECT_EQ(rules_.hrx.ctle[2], 0x23);
  EXPECT_EQ(rules_.hrx.ctle[1], 2);  // not programmed, not stored
  // The trim sits in bits 5 to 9. Code 2 there turns 0xffff into 0xfc5f, leaving the bits around
  // it as they were.
  EXPECT_EQ(chan(0, vreg::hrx_afe_older), (0xffff & ~0x3e0) | 2u << 5);

  // The swing starts at bit 7, here 6 in place of the default 4 seen on HTX channel 7 below.
  EXPECT_EQ(chan(1, vreg::ltx_fir_control), 1u << 15 | 6u << 7 | 1u << 6 | 1u << 5 | 1u << 4 | 2u << 1);
  EXPECT_EQ(chan(1, vreg::ltx_encoding) & 0x8, 0x8);
  // Negative taps are stored in two's complement, -7 as 0xfff9, so the word must be read back as
  // signed. The main tap follows at offset 1 and the second inner eye at offset 4.
  EXPECT_EQ(static_cast<int16_t>(chan(1, vreg::ltx_fir_taps)), -7);
  EXPECT_EQ(chan(1, vreg::ltx_fir_taps + 1), 1000);
  EXPECT_EQ(chan(1, vreg::ltx_fir_taps + 4), 2000);
  // HTX channel 7 only: the defaults' control word.
  EXPECT_EQ(chan(7, vreg::htx_fir_control), 4u << 7 | 1u << 3);
  // Channel 6 is unbound, so its main tap must still be 0 and not the default 1000.
  EXPECT_EQ(chan(6, vreg::htx_fir_taps + 1), 0);
}

TEST_F(RulesV0, FailedLockWritesNothing) {
  vega_interface_rules_set_channels(&rules_, 0x01, 0x01, 0x01, 0x01);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 1);
  EXPECT_EQ(vega_rules_send(0, &rules_), -1);
  // A send that got through would have left the SNR threshold 17000 here and 1000 in the main tap.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_counts), 0);
  EXPECT_EQ(chan(0, vreg::htx_fir_taps + 1), 0);
  vega_lrx_qc_rule_t back = rules_.lrx_qc;
  // The register is set to all ones so that a query which read it despite the failed lock would
  // visibly alter the record.
  hostos_retimer_poke(0, vreg::qc_control, 0xffff);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 1);
  EXPECT_EQ(vega_lrx_qc_query(0, &back), -1);
  EXPECT_EQ(memcmp(&back, &rules_.lrx_qc, sizeof back), 0);
}

}  // namespace
