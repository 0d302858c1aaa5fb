// The older build's device record: its defaults by package, the die start (vega_init) and the bring-up of all
// channels from one record (vega_enter_operational_state), with the record's quality check, advanced words and
// the bonded host channel's rules carried into what the chip and the firmware get.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

constexpr uint32_t package_reg = vreg::package;
constexpr uint32_t qc_control = vreg::qc_control, qc_snr = vreg::qc_counts;
constexpr uint32_t hrx_afe = vreg::hrx_afe_older, hrx_ctle = vreg::hrx_ctle, lrx_ctle = vreg::lrx_ctle;
constexpr uint32_t htx_control = vreg::htx_fir_control, ltx_control = vreg::ltx_fir_control,
                   htx_main_tap = vreg::htx_fir_taps + 1;

class DeviceRulesV0 : public vegatest::VegaTest {
 protected:
  // Defaults on a die whose package register reads code.
  vega_device_rules_v0 defaults(uint16_t code) {
    hostos_retimer_poke(0, package_reg, code);
    vega_device_rules_v0 d;
    memset(&d, 0xee, sizeof d);
    EXPECT_EQ(vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &d), 0);
    return d;
  }
  static uint16_t chan_reg(uint32_t ch, uint32_t base) { return hostos_retimer_peek(0, vega_reg_channel_addr(0, ch, base)); }
  // The last enter-operational-state request die 0's firmware took.
  static std::vector<uint32_t> last_enter_request() {
    const auto all = vegatest::mbox_requests(0x20);
    return all.empty() ? std::vector<uint32_t>{} : all.back();
  }
};

bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST_F(DeviceRulesV0, DefaultsFollowThePackageRegister) {
  struct Case {
    uint16_t reg;
    uint32_t package;
    uint32_t first_host;  // host entries below it stay zero
  };
  // Only bits 0-5 name the package; codes 0-2 give packages 1-3, any other none.
  const Case cases[] = {{0x0000, 1, 0}, {0x0001, 2, 4}, {0x0002, 3, 0}, {0x0003, 0, 0},
                        {0x003f, 0, 0}, {0xffc1, 2, 4}, {0x0040, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reg);
    const vega_device_rules_v0 d = defaults(c.reg);
    EXPECT_EQ(d.package, c.package);
    for (uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      for (const vega_rx_chan_rules_v0 *rx : {&d.lrx[k], &d.hrx[k]}) {
        if (rx == &d.hrx[k] && k < c.first_host) {
          EXPECT_TRUE(all_zero(rx, sizeof *rx));
          continue;
        }
        EXPECT_EQ(rx->signalling, VEGA_SIGNAL_MODE_PAM);
        EXPECT_EQ(rx->dsp_mode, VEGA_DSP_MODE_SLC1);
        EXPECT_TRUE(rx->gray_mapping);
        EXPECT_FALSE(rx->dfe_precoder_en);
        EXPECT_EQ(rx->ctle_code, 2);
        EXPECT_FALSE(rx->invert);
        EXPECT_EQ(rx->afe_trim, VEGA_AFE_TRIM_NEG_4dB);
        EXPECT_TRUE(rx->vga_tracking_en);
        EXPECT_FALSE(rx->ac_coupling_bypass);
        // No FEC defaults in the device entries, unlike the interface record.
        EXPECT_EQ(rx->fec.mode, VEGA_FEC_MODE_BYPASS);
        EXPECT_EQ(rx->fec.type, VEGA_FEC_TYPE_FIRECODE);
      }
      for (const vega_tx_chan_rules_v0 *tx : {&d.ltx[k], &d.htx[k]}) {
        if (tx == &d.htx[k] && k < c.first_host) {
          EXPECT_TRUE(all_zero(tx, sizeof *tx));
          continue;
        }
        EXPECT_FALSE(tx->squelch_lock);
        EXPECT_EQ(tx->signalling, VEGA_SIGNAL_MODE_PAM);
        EXPECT_EQ(tx->lut_mode, VEGA_TX_LUT_7TAP_LIN);
        EXPECT_TRUE(tx->gray_mapping);
        EXPECT_FALSE(tx->precoder_en || tx->invert || tx->const_vpk);
        EXPECT_EQ(tx->swing, 4u);
        EXPECT_EQ(tx->pre_tap, 0);
        EXPECT_EQ(tx->main_tap, 1000);
        EXPECT_EQ(tx->post_tap, 0);
        EXPECT_EQ(tx->inner_eye1, 1000);
        EXPECT_EQ(tx->inner_eye2, 2000);
        EXPECT_EQ(tx->fec.mode, VEGA_FEC_MODE_BYPASS);
        EXPECT_EQ(tx->fec.type, VEGA_FEC_TYPE_FIRECODE);
      }
    }
  }
}

TEST_F(DeviceRulesV0, DeviceDefaults) {
  const vega_device_rules_v0 d = defaults(0);
  EXPECT_EQ(d.operational_mode, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER);
  EXPECT_EQ(d.ref_clk_mode, 0u);
  EXPECT_EQ(d.ref_clk, 156250u);
  EXPECT_EQ(d.data_rate, 26562500u);
  EXPECT_FALSE(d.lrx_qc.retry || d.lrx_qc.pause || d.lrx_qc.data_mode_dis);
  EXPECT_TRUE(d.lrx_qc.dis);
  EXPECT_EQ(d.lrx_qc.ber_threshold, 6u);
  EXPECT_EQ(d.lrx_qc.snr_threshold, 17000);
  EXPECT_EQ(d.lrx_qc.slicer_err_limit, 80u);
  EXPECT_TRUE(d.show_debug_info);
  EXPECT_EQ(d.fw_dwld_timeout, 5000u);
  EXPECT_EQ(d.vddr_tx, 0u);
  EXPECT_TRUE(d.ieee_demap);
  EXPECT_TRUE(d.fw_warn_if_mismatched);
  EXPECT_TRUE(all_zero(&d.xbar, sizeof d.xbar));
  EXPECT_TRUE(all_zero(&d.hmux, sizeof d.hmux));
  EXPECT_EQ(d.advanced.lrx_timeout, 1024u);
  EXPECT_EQ(d.advanced.lrx_threshold, 12);
  EXPECT_FALSE(d.advanced.tia_opt_dis);
  EXPECT_EQ(d.advanced.reserved1, 0u);
  EXPECT_EQ(d.advanced.reserved2, 0u);

  // The whole record is cleared first, padding included: whatever it held, the defaults compare equal.
  vega_device_rules_v0 other;
  memset(&other, 0x11, sizeof other);
  ASSERT_EQ(vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &other), 0);
  EXPECT_EQ(memcmp(&d, &other, sizeof d), 0);
  ASSERT_EQ(vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_IDLE, &other), 0);
  EXPECT_EQ(other.operational_mode, VEGA_OPERATIONAL_MODE_IDLE);

  EXPECT_EQ(vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, nullptr), -1);
  EXPECT_EQ(log_count("vega_rules_set_default: [CRITICAL]rules cannot be NULL!\n"), 1u);
}

TEST_F(DeviceRulesV0, InitStartsTheDie) {
  vega_device_rules_v0 d = defaults(0);
  hostos_retimer_set_versions(0, 0x00010002, 0);  // not the version this build expects
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  const size_t inits = vegatest::mbox_requests(0x1e).size();
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(vega_init(0, &d), 0);
  hostos_retimer_log_enable(0);
  EXPECT_GE(hostos_clock_mono_ns() - t0, 100000000u) << "100 ms after 0x1e000a is cleared";
  EXPECT_EQ(vegatest::writes_to(vreg::side_disable), std::vector<uint16_t>{0});
  EXPECT_EQ(vegatest::writes_to(vreg::api_build), std::vector<uint16_t>{830});
  const auto req = vegatest::mbox_requests(0x1e);
  ASSERT_EQ(req.size(), inits + 1);
  ASSERT_EQ(req.back().size(), 2u);
  EXPECT_EQ(req.back()[1], 0xffffffffu) << "the init goes to every interface";
  EXPECT_EQ(log_count("[WARNING]MCU Firmware may not be compatible with API"), 1u);

  // The version is compared only when the record asks.
  d.fw_warn_if_mismatched = false;
  ASSERT_EQ(vega_init(0, &d), 0);
  EXPECT_EQ(log_count("[WARNING]MCU Firmware may not be compatible with API"), 1u);
}

TEST_F(DeviceRulesV0, InitWithoutTheApplication) {
  vega_device_rules_v0 d = defaults(0);
  hostos_retimer_stick(0, vreg::fw_mode, 0);  // neither application nor a boot mode
  const size_t inits = vegatest::mbox_requests(0x1e).size();
  // The record's timeout bounds the wait; the die word is reported in decimal as the caller passed it.
  d.fw_dwld_timeout = 30;
  EXPECT_EQ(vega_init(0x10, &d), -1);
  EXPECT_EQ(log_count("[CRITICAL]Timed-out waiting for MCU to run Application code, timeout=30 (ms)"), 1u);
  EXPECT_EQ(log_count("vega_init: [CRITICAL]Cannot run vega_init unless the device 16 is in application FW mode\n"),
            1u);
  EXPECT_EQ(vegatest::mbox_requests(0x1e).size(), inits) << "no init request without the application";
  hostos_retimer_unstick(0, vreg::fw_mode);

  EXPECT_EQ(vega_init(0, nullptr), -1);
  EXPECT_EQ(log_count("vega_init: [CRITICAL]rules cannot be NULL!\n"), 1u);
}

TEST_F(DeviceRulesV0, EnterOnTheReverseGearboxPackage) {
  vega_device_rules_v0 d = defaults(1);  // package 2: host entries 0-3 hold nothing
  ASSERT_EQ(d.package, 2u);
  d.show_debug_info = false;
  d.lrx[0].ctle_code = 0x123;  // every LRX channel takes its low 8 bits
  d.hrx[5].invert = true;
  d.htx[7].squelch_lock = true;  // the last channel's decides for the side
  d.ltx[0].squelch_lock = true;
  d.advanced.reserved1 = 0x11223344;
  d.advanced.reserved2 = 0x55667788;
  d.hmux.mode = VEGA_HMUX_AUTO;
  d.hmux.default_position = VEGA_HMUX_SWITCH_TO_SLAVE;
  d.hmux.broadcast_enable = true;
  d.hmux.pattern_sel = VEGA_HMUX_PATTERN_REMOTE_FAULT;
  d.hmux.timer = {true, true, 9};  // not carried
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_enter_operational_state(0, &d), 0);
  hostos_retimer_log_enable(0);

  // The record's quality check reaches the chip (the defaults: disabled, BER code 6, slicer 80, SNR 17000).
  EXPECT_EQ(vegatest::writes_to(qc_control), std::vector<uint16_t>{0x2350});
  EXPECT_EQ(vegatest::writes_to(qc_snr), std::vector<uint16_t>{17000});
  for (uint32_t ch = 0; ch < 8; ++ch) {
    SCOPED_TRACE(ch);
    // The host side runs with entry 4's rules on every channel: AFE trim -4 dB, CTLE 2, 7-tap linear LUT with
    // gray mapping; swing and taps stay per channel (zero below 4).
    EXPECT_EQ((chan_reg(ch, hrx_afe) >> 5) & 0x1f, 4);
    EXPECT_EQ(chan_reg(ch, hrx_ctle) & 0x3f, 2);
    EXPECT_EQ(chan_reg(ch, lrx_ctle) & 0x3f, 0x23);
    const uint16_t swing = ch >= 4 ? 4u << 7 : 0;
    EXPECT_EQ(chan_reg(ch, htx_control), 0x8000 | swing | 1u << 3 | 2u << 1);
    EXPECT_EQ(chan_reg(ch, htx_main_tap), ch >= 4 ? 1000 : 0);
    EXPECT_EQ(chan_reg(ch, ltx_control), 4u << 7 | 1u << 3 | 2u << 1);
  }

  const std::vector<uint32_t> w = last_enter_request();
  ASSERT_EQ(w.size(), 65u) << "revision B at level 20 carries the timer word";
  EXPECT_EQ(w[2], 0u) << "interface 0";
  EXPECT_EQ(w[6], 0x00ff00ffu);
  EXPECT_EQ(w[7], 0x00ff00ffu);
  for (int k = 8; k < 16; ++k) EXPECT_EQ(w[k], 0u) << "default crossbar entries are 0";
  EXPECT_EQ(w[16], 1u << 5 | 1u << 30 | 1u << 31) << "HRX: inversion from every entry, VGA and gray from entry 4";
  EXPECT_EQ(w[17], 1u << 30 | 1u << 31);
  EXPECT_EQ(w[60], 3u << 24 | 1u << 16 | 1u << 9 | 3u);
  EXPECT_EQ(w[61], 0u) << "the timer settings stay behind";
  EXPECT_EQ(w[62], 0x11223344u);
  EXPECT_EQ(w[63], 0x55667788u);
  EXPECT_EQ(w[64], 0xc001c0deu);
  // No AN or training: the kran blocks are zero.
  EXPECT_EQ(w[20], 0u);
  EXPECT_EQ(w[40], 0u);
}

TEST_F(DeviceRulesV0, EnterCarriesTheQualityCheckAndTheCrossbar) {
  vega_device_rules_v0 d = defaults(0);
  d.show_debug_info = false;
  d.lrx_qc = {true, true, true, true, 31, 1234, 127};
  for (uint8_t k = 0; k < 8; ++k) d.xbar.htx[k] = static_cast<uint8_t>(7 - k);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_enter_operational_state(0, &d), 0);
  hostos_retimer_log_enable(0);
  EXPECT_EQ(vegatest::writes_to(qc_control), std::vector<uint16_t>{0xffff});
  EXPECT_EQ(vegatest::writes_to(qc_snr), std::vector<uint16_t>{1234});
  const std::vector<uint32_t> w = last_enter_request();
  ASSERT_GE(w.size(), 16u);
  EXPECT_EQ(w[8], 0x00010203u);
  EXPECT_EQ(w[9], 0x04050607u);
  // On package 1 the host side takes entry 0.
  EXPECT_EQ((chan_reg(0, hrx_afe) >> 5) & 0x1f, 4);
}

TEST_F(DeviceRulesV0, EnterResults) {
  vega_device_rules_v0 d = defaults(0);
  // A failed request still leaves the registers programmed; the result shows it.
  d.show_debug_info = false;
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_enter_operational_state(0, &d), -1);
  EXPECT_EQ(hostos_retimer_peek(0, qc_control), 0x2350);

  // The dump comes first, also when the lock then fails (its firmware line takes the first lock).
  d.show_debug_info = true;
  hostos_retimer_poke(0, qc_control, 0);
  capture_stream();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 1, 1);
  EXPECT_EQ(vega_enter_operational_state(0, &d), -1);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  EXPECT_EQ(stream_text().rfind("\nAPI Version 0.27.830\n", 0), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, qc_control), 0) << "nothing written without the lock";
  EXPECT_EQ(log_count("[CRITICAL]Could not obtain lock on die 0"), 1u);

  EXPECT_EQ(vega_enter_operational_state(0, nullptr), -1);
  EXPECT_EQ(log_count("vega_enter_operational_state: [CRITICAL]rules cannot be NULL!\n"), 1u);
}

}  // namespace

namespace {

// A record of any bytes (enumerations outside their codes, flags other than 1) is printed and passed on as the
// bytes say, without undefined behaviour (the sanitizer builds check the loads).
TEST_F(DeviceRulesV0, AnyBytesPassOn) {
  vega_device_rules_v0 d;
  memset(&d, 0xff, sizeof d);
  d.show_debug_info = false;
  capture_stream();
  vega_dbg_dump_rules(0, &d);
  const std::string text = stream_text();
  for (const char *want : {"  Operational mode:         Invalid Op Mode\n", "  IEEE demap:               True\n",
                           "  Package:                  Invalid package type\n",
                           "     0 | Invalid DSP Mode | Invalid Signalling Mode |     True |         True | 00000ffff |   "
                           "True |     -4dB |      True\n",
                           "      -1 |       -1 |       -1 | 65535 | 65535 |  Unknown\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  vega_enter_operational_state(0, &d);
  const std::vector<uint32_t> w = last_enter_request();
  ASSERT_GE(w.size(), 20u);
  EXPECT_EQ(w[3], 0xffu | 0xfu << 24 | 1u << 31) << "mode, VDDR and demap as the bytes say";
  EXPECT_EQ(w[16], 0xffu | 0xffu << 8 | 0xffu << 16 | 7u << 29);
}

}  // namespace
