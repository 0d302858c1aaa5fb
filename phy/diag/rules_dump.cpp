// The text dump of an interface rules record, section by section. It reads the record, the package, the versions,
// the two training clock sources and the AN master channel's training algorithm bits.
#include "core/fields.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

const char *const name = "vega_interface_rules_dump";

constexpr uint32_t host_clk_src = 0x1e009e;
constexpr uint32_t line_clk_src = 0x1e009f;
constexpr uint32_t host_lt_algorithm = 0x1e9a4a;
constexpr uint32_t line_lt_algorithm = 0x1e4a4a;

const char *tf(bool v) { return v ? "true" : "false"; }
const char *tf_cap(bool v) { return v ? "True" : "False"; }
const char *yn(bool v) { return v ? "Y" : "."; }

#ifdef VEGA_BUILD_V0
const char *const technology_texts[VEGA_KRAN_AN_TECHNOLOGIES_V0] = {
    "10gbase_kr", "25gbase_kr", "40gbase_kr4", "40gbase_cr4", "50gbase_kr", "100gbase_kr2", "100gbase_kr4",
    "200gbase_kr4"};

const vega_kran_an_capability_t &technology(const vega_kran_an_rules_v0 &an, int slot) {
  const vega_kran_an_capability_t *slots[VEGA_KRAN_AN_TECHNOLOGIES_V0] = {
      &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
      &an.an_50gbase_kr,   &an.an_100gbase_kr2, &an.an_100gbase_kr4, &an.an_200gbase_kr4};
  return *slots[slot];
}

// The older record keeps one AFE trim per side: 2 is 0 dB, anything else the -4 dB default.
const char *afe_text(const VEGA_AFE_TRIM &v) { return raw(v) == VEGA_AFE_TRIM_0dB ? "0dB" : "-4dB"; }
#else
const char *const technology_texts[VEGA_KRAN_AN_TECHNOLOGIES] = {
    "10gbase_kr",   "25gbase_kr",   "40gbase_kr4",  "40gbase_cr4",  "50gbase_kr",  "50gbase_kr2",
    "100gbase_kr2", "100gbase_kr4", "100gbase_cr4", "200gbase_kr4", "400gbase_kr8"};

const vega_kran_an_capability_t &technology(const vega_kran_an_rules_t &an, int slot) {
  const vega_kran_an_capability_t *slots[VEGA_KRAN_AN_TECHNOLOGIES] = {
      &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
      &an.an_50gbase_kr,   &an.an_50gbase_kr2,  &an.an_100gbase_kr2, &an.an_100gbase_kr4,
      &an.an_100gbase_cr4, &an.an_200gbase_kr4, &an.an_400gbase_kr8};
  return *slots[slot];
}

void header_and_versions(uint32_t die) {
  ZERUD_PRINTF(name, "\n\n\nDie ID# 0x%x : vega_interface_rules_dump \n\n", die);
  ZERUD_PRINTF(name, "Chip package type %d\n", static_cast<int>(vega_package_get_type(die)));
  char text[80] = {};
  vega_version(text, sizeof text);
  ZERUD_PRINTF(name, "\n%s", text);
  vega_version_firmware(die, text, sizeof text);
  ZERUD_PRINTF(name, "\n%s\n", text);
}
#endif

void channel_row(const char *label, uint8_t bitmap) {
  ZERUD_PRINTF(name, "%s", label);
  for (int c = 0; c < 8; ++c) ZERUD_PRINTF(name, "| %c ", (bitmap >> c) & 1 ? 'Y' : '-');
}

void binding_and_hmux(const vega_rules &r) {
  ZERUD_PRINTF(name,
               "\nInterface Initialization Rules\n  Operational mode:         %s\n  Ref clock:                %d kHz\n"
               "  Data rate:                %d kHz\n  IEEE Demap:               %d\n",
               vega_dbg_translate_operational_mode(raw(r.operational_mode)), static_cast<int>(r.ref_clk),
               static_cast<int>(r.data_rate), flag(r.ieee_demap) ? 1 : 0);
  ZERUD_PRINTF(name, "\nChannel Binding\n");
  ZERUD_PRINTF(name, "  -----+---+---+---+---+---+---+---+---\n");
  ZERUD_PRINTF(name, "  Intf | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7\n");
  ZERUD_PRINTF(name, "  -----+---+---+---+---+---+---+---+---\n");
  channel_row("  HRX  ", r.channels.hrx);
  channel_row("\n  HTX  ", r.channels.htx);
  channel_row("\n  LRX  ", r.channels.lrx);
  channel_row("\n  LTX  ", r.channels.ltx);

  const vega_hmux_rules_t &h = r.hmux;
  ZERUD_PRINTF(name, "\n\nHitless Mux:\n");
  ZERUD_PRINTF(name, "  Mode:           %s\n", vega_dbg_translate_hmux_mode(raw(h.mode)));
  ZERUD_PRINTF(name, "  Default:        %s\n", vega_dbg_translate_hmux_position(raw(h.default_position)));
#ifdef VEGA_BUILD_V0
  ZERUD_PRINTF(name, "  Broadcast:      %s\n", tf(flag(h.broadcast_enable)));
#endif
  ZERUD_PRINTF(name, "  Pattern Select: %s\n", vega_dbg_translate_hmux_pattern(raw(h.pattern_sel)));
  ZERUD_PRINTF(name, "  Timer\n");
  ZERUD_PRINTF(name, "    enable:               %s\n", tf(flag(h.timer.enable)));
  ZERUD_PRINTF(name, "    interrupt on timeout: %s\n", tf(flag(h.timer.interrupt_on_timeout)));
#ifdef VEGA_BUILD_V0
  ZERUD_PRINTF(name, "    timeout_to_lf:        %us\n", static_cast<unsigned>(h.timer.timeout_to_lf));
#else
  ZERUD_PRINTF(name, "    timeout_squelch_en:   %s\n", tf(flag(h.timer.timeout_squelch_en)));
  ZERUD_PRINTF(name, "    timeout_to_lf:        %u sec\n", static_cast<unsigned>(h.timer.timeout_to_lf));
  ZERUD_PRINTF(name, "    timeout_to_lf_in_ms:  %u msec\n", static_cast<unsigned>(h.timer.timeout_to_lf_in_ms));
#endif
}

void fec_xbar_invert(const vega_rules &r) {
  ZERUD_PRINTF(name, "\nFEC Configuration:\n");
  ZERUD_PRINTF(name,
               "  -----+---------------------+---------------------\n       | Ingress             | Egress\n"
               "  -----+----------+----------+----------+----------\n       | LRX      | HTX      | HRX      | LTX\n"
               "  -----+----------+----------+----------+----------\n  Mode | %8s | %8s | %8s | %8s\n"
               "  Type | %8s | %8s | %8s | %8s\n  -----+----------+----------+----------+----------\n",
               vega_dbg_translate_fec_mode(raw(r.lrx.fec.mode)), vega_dbg_translate_fec_mode(raw(r.htx.fec.mode)),
               vega_dbg_translate_fec_mode(raw(r.hrx.fec.mode)), vega_dbg_translate_fec_mode(raw(r.ltx.fec.mode)),
               vega_dbg_translate_fec_type(raw(r.lrx.fec.type)), vega_dbg_translate_fec_type(raw(r.htx.fec.type)),
               vega_dbg_translate_fec_type(raw(r.hrx.fec.type)), vega_dbg_translate_fec_type(raw(r.ltx.fec.type)));
  ZERUD_PRINTF(name, "\n");

  ZERUD_PRINTF(name, "TX Crossbar Mapping\n");
#ifdef VEGA_BUILD_V0
  // The older dump shows the two main maps only.
  ZERUD_PRINTF(name, "     Ch # |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n");
  ZERUD_PRINTF(name, "  --------+----+----+----+----+----+----+----+----\n");
  const struct {
    const char *label;
    const uint8_t *map;
  } rows[] = {{"  Host TX ", r.xbar.htx}, {"\n  Line TX ", r.xbar.ltx}};
#else
  ZERUD_PRINTF(name, "     Ch #      |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n");
  ZERUD_PRINTF(name, "  -------------+----+----+----+----+----+----+----+----\n");
  const struct {
    const char *label;
    const uint8_t *map;
  } rows[] = {{"  Host TX      ", r.xbar.htx},
              {"\n  Host TX Lpbk ", r.xbar.htx_lpbk},
              {"\n  Line TX      ", r.xbar.ltx},
              {"\n  Line TX Lpbk ", r.xbar.ltx_lpbk}};
#endif
  for (const auto &row : rows) {
    ZERUD_PRINTF(name, "%s", row.label);
    for (int c = 0; c < 8; ++c) {
      if (row.map[c] == 0xff)
        ZERUD_PRINTF(name, "| -- ");
      else
#ifdef VEGA_BUILD_V0
        ZERUD_PRINTF(name, "| %2x ", row.map[c]);
#else
        ZERUD_PRINTF(name, "| %02x ", row.map[c]);
#endif
    }
  }
#ifndef VEGA_BUILD_V0

  ZERUD_PRINTF(name, "\n\n\nInvert Channel Configurations\n");
  ZERUD_PRINTF(name, "     LTX    |   LRX    |   HTX    |   HRX    |\n");
  ZERUD_PRINTF(name, "  ----------+----------+----------+----------+\n");
  ZERUD_PRINTF(name, "     0x%02x   |   0x%02x   |   0x%02x   |   0x%02x   |\n", r.ltx.invert_chan, r.lrx.invert_chan,
               r.htx.invert_chan, r.hrx.invert_chan);
#endif
}

#ifndef VEGA_BUILD_V0
void qc_table(const vega_rules &r) {
  const vega_lrx_qc_rule_t &h = r.hrx_qc, &l = r.lrx_qc;
  ZERUD_PRINTF(name, "\n\n\nHRX and LRX QC Rules Configurations\n");
  ZERUD_PRINTF(name,
               "                      |     HRX    |     LRX \n  --------------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Retry Threshold     | %10s | %10d\n", "N.A.", l.retry_threshold);
  ZERUD_PRINTF(name, "  Pause               | %10s | %10s\n", tf_cap(flag(h.pause)), tf_cap(flag(l.pause)));
  ZERUD_PRINTF(name, "  Disable             | %10s | %10s\n", tf_cap(flag(h.dis)), tf_cap(flag(l.dis)));
  ZERUD_PRINTF(name, "  Data Md Disable     | %10s | %10s\n", tf_cap(flag(h.data_mode_dis)),
               tf_cap(flag(l.data_mode_dis)));
  ZERUD_PRINTF(name, "  Hist Disable        | %10s | %10s\n", tf_cap(flag(h.hist_dis)), tf_cap(flag(l.hist_dis)));
  ZERUD_PRINTF(name, "  Hist Data Md Disable| %10s | %10s\n", tf_cap(flag(h.hist_data_mode_dis)),
               tf_cap(flag(l.hist_data_mode_dis)));
  ZERUD_PRINTF(name, "  Full SNR Range      | %10s | %10s\n", tf_cap(flag(h.full_snr_range)),
               tf_cap(flag(l.full_snr_range)));
  ZERUD_PRINTF(name, "  BringUp Pass Max    | %10d | %10d\n", h.bringup_retry_pass_max, l.bringup_retry_pass_max);
  ZERUD_PRINTF(name, "  TearDn Fail Max     | %10d | %10d\n", h.teardown_retry_fail_max, l.teardown_retry_fail_max);
  ZERUD_PRINTF(name, "  SNR Threshold       | %10d | %10d\n", h.snr_threshold, l.snr_threshold);
  ZERUD_PRINTF(name, "  SNR Threshld TearDn | %10d | %10d\n", h.teardown_snr_threshold, l.teardown_snr_threshold);
  ZERUD_PRINTF(name, "  Interrupt No TearDn | %10s | %10s\n", tf_cap(flag(h.interrupt_no_teardown)),
               tf_cap(flag(l.interrupt_no_teardown)));
  ZERUD_PRINTF(name, "\n");
}

#endif

#ifdef VEGA_BUILD_V0
void rx_table(const vega_interface_rx_rules_t &rx, uint8_t bitmap) {
  ZERUD_PRINTF(name,
               "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     | CTLE | AFE Trim | VGA Track\n"
               "  ---+---------+----------+--------+----------+--------------+------+----------+----------\n");
  for (int c = 0; c < 8; ++c) {
    if (!((bitmap >> c) & 1)) continue;
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %12s | %4x | %8s | %9s\n", c,
                 vega_dbg_translate_signalling(raw(rx.signalling)), tf_cap(flag(rx.gray_mapping)),
                 tf_cap((rx.invert_chan >> c) & 1), tf_cap(flag(rx.dfe_precoder_en)),
                 vega_dbg_translate_dsp_mode(raw(rx.dsp_mode)), rx.ctle[c], afe_text(rx.afe_trim),
                 tf_cap(flag(rx.vga_tracking_en)));
  }
}
#else
void rx_table(const vega_interface_rx_rules_t &rx, uint8_t bitmap, const vega_kran_training_rules_t &lt) {
  ZERUD_PRINTF(name,
               "     |         |          |        |          |              |      |          |           |       "
               "  |         |           | Extended  |\n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     "
               "| CTLE | AFE Trim | VGA Track | PPM Trk | PGA ATT | CTLE tune | link time |\n  ---+---------+-------"
               "---+--------+----------+--------------+------+----------+-----------+---------+---------+-----------"
               "+-----------|\n");
  for (int c = 0; c < 8; ++c) {
    if (!((bitmap >> c) & 1)) continue;
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %12s | %4x | %8s | %9s | %7d | %7s | %9s | %9s |\n", c,
                 vega_dbg_translate_signalling(raw(rx.signalling)), tf_cap(flag(rx.gray_mapping)),
                 tf_cap((rx.invert_chan >> c) & 1), tf_cap(flag(rx.dfe_precoder_en)),
                 vega_dbg_translate_dsp_mode(raw(rx.dsp_mode)), rx.ctle[c],
                 vega_dbg_translate_afe_trim(raw(rx.afe_trim_array[c])), tf_cap(flag(rx.vga_tracking_en)),
                 static_cast<int>(rx.ppm_tracking), tf_cap(flag(rx.pga_att_en)), tf_cap(flag(lt.ctle_tune)),
                 tf_cap(flag(lt.extended_link_time_en)));
  }
}

#endif

void tx_table(const vega_interface_tx_rules_t &tx, uint8_t bitmap) {
#ifdef VEGA_BUILD_V0
  ZERUD_PRINTF(name,
               "     |         |          |        |          |           | Taps              |             |     "
               "    \n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre | Main | Post | Inner Eye   "
               "| Tx Swing\n  ---+---------+----------+--------+----------+-----------+-----+------+------+---------"
               "----+---------\n");
#else
  ZERUD_PRINTF(name,
               "     |         |          |        |          |           | Taps               |             |     "
               "    \n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre  | Main | Post | Inner Eye   "
               "| Tx Swing\n  ---+---------+----------+--------+----------+-----------+------+------+------+---------"
               "----+---------\n");
#endif
  for (int c = 0; c < 8; ++c) {
    if (!((bitmap >> c) & 1)) continue;
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %8s | %3d | %4d | %4d | %4d | %4d | %8s\n", c,
                 vega_dbg_translate_signalling(raw(tx.signalling)), tf_cap(flag(tx.gray_mapping)),
                 tf_cap((tx.invert_chan >> c) & 1), tf_cap(flag(tx.precoder_en)),
                 vega_dbg_translate_lut_mode(raw(tx.lut_mode)), tx.pre_tap[c], tx.main_tap[c], tx.post_tap[c],
                 tx.inner_eye1[c], tx.inner_eye2[c], vega_dbg_translate_tx_swing(tx.swing[c]));
  }
}

#ifdef VEGA_BUILD_V0
void an_table(const vega_kran_an_rules_v0 &h, const vega_kran_an_rules_v0 &l) {
  ZERUD_PRINTF(name, "\nKR Rules\n");
  ZERUD_PRINTF(name,
               "  =========================================\n  Auto Negotiation\n"
               "  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "                  |     Host   |     Line\n  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Enable          | %10s | %10s\n", yn(flag(h.enable)), yn(flag(l.enable)));
  if (!flag(h.enable) && !flag(l.enable)) return;
  ZERUD_PRINTF(name, "  Master (RX)     | %10x | %10x\n", h.master, l.master);
  ZERUD_PRINTF(name, "  Retry Threshold | %10d | %10d\n", h.retry_threshold, l.retry_threshold);
  ZERUD_PRINTF(name, "  AN Mode         | %10s | %10s\n", vega_dbg_translate_an_mode(raw(h.mode)),
               vega_dbg_translate_an_mode(raw(l.mode)));
  ZERUD_PRINTF(name, "  Capabilities:   |            |\n");
  for (int t = 0; t < VEGA_KRAN_AN_TECHNOLOGIES_V0; ++t) {
    const vega_kran_an_capability_t &a = technology(h, t), &b = technology(l, t);
    ZERUD_PRINTF(name, "    %s\n", technology_texts[t]);
    ZERUD_PRINTF(name, "        advertize | %10s | %10s\n", yn(flag(a.advertize)), yn(flag(b.advertize)));
    ZERUD_PRINTF(name, "        FEC       | FC 528 544 | FC 528 544\n");
    const struct {
      const char *label;
      bool vega_kran_an_fec_ability_t::*member;
    } rows[] = {{"          capable |", &vega_kran_an_fec_ability_t::capable},
                {"          request |", &vega_kran_an_fec_ability_t::request},
                {"          passthru|", &vega_kran_an_fec_ability_t::passthroughs}};
    for (const auto &row : rows)
      ZERUD_PRINTF(name, "%s %2s %3s %3s | %2s %3s %3s\n", row.label,
                   yn(flag(a.fec[0].*row.member)), yn(flag(a.fec[1].*row.member)), yn(flag(a.fec[2].*row.member)),
                   yn(flag(b.fec[0].*row.member)), yn(flag(b.fec[1].*row.member)), yn(flag(b.fec[2].*row.member)));
  }
  ZERUD_PRINTF(name, "  Other:          |            |\n");
  ZERUD_PRINTF(name, "        pause     | %10x | %10x\n", h.an_pause_ability, l.an_pause_ability);
  ZERUD_PRINTF(name, "        fault     | %10x | %10x\n", h.an_remote_fault, l.an_remote_fault);
}

void training_table(const vega_kran_training_rules_v0 &a, const vega_kran_training_rules_v0 &b) {
  ZERUD_PRINTF(name,
               "  =========================================\n  Training\n"
               "  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "                  |     Host   |     Line\n  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Enable          | %10s | %10s\n", yn(flag(a.enable)), yn(flag(b.enable)));
  ZERUD_PRINTF(name, "  Clk Src         | %10d | %10d\n", static_cast<int>(raw(a.clk_src)),
               static_cast<int>(raw(b.clk_src)));
  ZERUD_PRINTF(name, "  Retry Threshold | %10d | %10d\n", a.retry_threshold, b.retry_threshold);
}
#else
void an_table(const vega_kran_an_rules_t &h, const vega_kran_an_rules_t &l) {
  ZERUD_PRINTF(name, "\nAN-LT Rules\n");
  ZERUD_PRINTF(name,
               "  =========================================\n  Auto Negotiation\n"
               "  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "                  |     Host   |     Line\n  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  HMUX restart    | %10s | %10s\n", yn(flag(h.hmux_rstrt_linkdn)), yn(flag(l.hmux_rstrt_linkdn)));
  ZERUD_PRINTF(name, "  Enable          | %10s | %10s\n", yn(flag(h.enable)), yn(flag(l.enable)));
  ZERUD_PRINTF(name, "  Probe           | %10s | %10s\n", yn(flag(h.probe)), yn(flag(l.probe)));
  ZERUD_PRINTF(name, "  Link_time_budget| %10x | %10x\n", h.link_time_budget, l.link_time_budget);
  ZERUD_PRINTF(name, "  ANLT Split Die  | %10s | %10s\n", yn(flag(h.split_die)), yn(flag(l.split_die)));
  if (!flag(h.enable) && !flag(l.enable)) return;
  ZERUD_PRINTF(name, "  Master (RX)     | %10x | %10x\n", h.master, l.master);
  ZERUD_PRINTF(name, "  Retry Threshold | %10d | %10d\n", h.retry_threshold, l.retry_threshold);
  ZERUD_PRINTF(name, "  AN Mode         | %10s | %10s\n", vega_dbg_translate_an_mode(raw(h.mode)),
               vega_dbg_translate_an_mode(raw(l.mode)));
  ZERUD_PRINTF(name, "  Capabilities:   |            |\n");
  for (int t = 0; t < VEGA_KRAN_AN_TECHNOLOGIES; ++t) {
    const vega_kran_an_capability_t &a = technology(h, t), &b = technology(l, t);
    ZERUD_PRINTF(name, "    %s\n", technology_texts[t]);
    ZERUD_PRINTF(name, "        advertize | %10s | %10s\n", yn(flag(a.advertize)), yn(flag(b.advertize)));
    ZERUD_PRINTF(name, "        FEC       | FC 528 544 | FC 528 544\n");
    ZERUD_PRINTF(name, "          capable | %2s %3s %3s | %2s %3s %3s\n", yn(flag(a.fec[0].capable)),
                 yn(flag(a.fec[1].capable)), yn(flag(a.fec[2].capable)), yn(flag(b.fec[0].capable)),
                 yn(flag(b.fec[1].capable)), yn(flag(b.fec[2].capable)));
    ZERUD_PRINTF(name, "          request | %2s %3s %3s | %2s %3s %3s\n", yn(flag(a.fec[0].request)),
                 yn(flag(a.fec[1].request)), yn(flag(a.fec[2].request)), yn(flag(b.fec[0].request)),
                 yn(flag(b.fec[1].request)), yn(flag(b.fec[2].request)));
  }
  ZERUD_PRINTF(name, "  Other:          |            |\n");
}

const char *clk_src_text(uint16_t v) {
  if (v & 0x1) return "REF_CLK";
  if (v & 0x100) return "LPBK_CLK";
  return "RECOV_CLK";
}

void training_table(uint32_t die, const vega_kran_side_rules_t &h, const vega_kran_side_rules_t &l) {
  const vega_kran_training_rules_t &a = h.training, &b = l.training;
  ZERUD_PRINTF(name,
               "  ===========================================\n  Training\n"
               "  ----------------------+------------+-----------\n");
  ZERUD_PRINTF(name,
               "                        |     Host   |     Line\n"
               "  ----------------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Enable                | %10s | %10s\n", yn(flag(a.enable)), yn(flag(b.enable)));
  ZERUD_PRINTF(name, "  Train Terminate       | %10s | %10s\n", yn(flag(a.tune_term)), yn(flag(b.tune_term)));
  ZERUD_PRINTF(name, "  CTLE Tune             | %10s | %10s\n", yn(flag(a.ctle_tune)), yn(flag(b.ctle_tune)));
  ZERUD_PRINTF(name, "  CTLE Cache            | %10s | %10s\n", yn(flag(a.ctle_cache)), yn(flag(b.ctle_cache)));
  ZERUD_PRINTF(name, "  Extended link time    | %10d | %10d\n", a.extended_link_time, b.extended_link_time);
  ZERUD_PRINTF(name, "  Honor ieee link time  | %10s | %10s\n", yn(flag(a.honor_ieee_link_time)),
               yn(flag(b.honor_ieee_link_time)));
  ZERUD_PRINTF(name, "  PAM4 FIR Scan         | %10s | %10s\n", yn(flag(a.pam4_fir_scan)), yn(flag(b.pam4_fir_scan)));
  ZERUD_PRINTF(name, "  Clk Src               | %10s | %10s\n", clk_src_text(vega_reg_read(die, host_clk_src)),
               clk_src_text(vega_reg_read(die, line_clk_src)));
  const uint16_t ha = vega_reg_channel_read(die, h.an.master, host_lt_algorithm);
  const uint16_t la = vega_reg_channel_read(die, l.an.master, line_lt_algorithm);
  auto bit = [](uint16_t v, int n, const char *set, const char *clear) { return (v >> n) & 1 ? set : clear; };
  ZERUD_PRINTF(name, "  Algorithm             |\n");
  ZERUD_PRINTF(name, "     Init               | %10s | %10s\n", bit(ha, 2, "USER_INIT", "IEEE_INIT"),
               bit(la, 2, "USER_INIT", "IEEE_INIT"));
  ZERUD_PRINTF(name, "     Tune Step          | %10s | %10s\n", bit(ha, 3, "LG_STEP", "SM_STEP"),
               bit(la, 3, "LG_STEP", "SM_STEP"));
  ZERUD_PRINTF(name, "     Preset             | %10s | %10s\n", bit(ha, 4, "SEND", "SKIP"), bit(la, 4, "SEND", "SKIP"));
  ZERUD_PRINTF(name, "     Fir Step           | %10s | %10s\n", bit(ha, 5, "LG STEP", "SM STEP"),
               bit(la, 5, "LG STEP", "SM STEP"));
  ZERUD_PRINTF(name, "  Algorithm duty cycle  | %10x | %10x\n", a.algorithm_duty_cycle, b.algorithm_duty_cycle);
  ZERUD_PRINTF(name, "  Retry Threshold       | %10d | %10d\n", a.retry_threshold, b.retry_threshold);
}

void target_snr(const vega_rules &r) {
  ZERUD_PRINTF(name, "\n\n  Target SNR \n");
  ZERUD_PRINTF(name, "   Ch #      |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7\n");
  ZERUD_PRINTF(name, "  -----------+-------+-------+-------+-------+-------+-------+-------+-------\n");
  const struct {
    const char *label;
    const uint16_t *snr;
    const uint8_t *xbar;
  } rows[] = {{"   Host      ", r.kran.host.training.target_snr, r.xbar.htx},
              {"\n   Line      ", r.kran.line.training.target_snr, r.xbar.ltx}};
  for (const auto &row : rows) {
    ZERUD_PRINTF(name, "%s", row.label);
    for (int c = 0; c < 8; ++c) {
      if (row.xbar[c] == 0xff)
        ZERUD_PRINTF(name, "| -- ");
      else
        ZERUD_PRINTF(name, "| %5d ", row.snr[c]);
    }
  }
}

#endif

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" void vega_interface_rules_dump(uint32_t die, const vega_rules *rules) {
  if (!rules) return;
  const vega_rules &r = *rules;
#ifdef VEGA_BUILD_V0
  (void)die;
  binding_and_hmux(r);
  fec_xbar_invert(r);
  ZERUD_PRINTF(name, "\n\nHRX Rules\n");
  rx_table(r.hrx, r.channels.hrx);
  ZERUD_PRINTF(name, "\nHTX Rules\n");
  tx_table(r.htx, r.channels.htx);
  ZERUD_PRINTF(name, "\n\nLRX Rules\n");
  rx_table(r.lrx, r.channels.lrx);
  ZERUD_PRINTF(name, "\nLTX Rules\n");
  tx_table(r.ltx, r.channels.ltx);
  an_table(r.kran.host.an, r.kran.line.an);
  training_table(r.kran.host.training, r.kran.line.training);
#else
  header_and_versions(die);
  binding_and_hmux(r);
  fec_xbar_invert(r);
  qc_table(r);
  ZERUD_PRINTF(name, "\n\nHRX Rules\n");
  rx_table(r.hrx, r.channels.hrx, r.kran.host.training);
  ZERUD_PRINTF(name, "\nHTX Rules\n");
  tx_table(r.htx, r.channels.htx);
  ZERUD_PRINTF(name, "\n\nLRX Rules\n");
  rx_table(r.lrx, r.channels.lrx, r.kran.line.training);
  ZERUD_PRINTF(name, "\nLTX Rules\n");
  tx_table(r.ltx, r.channels.ltx);
  an_table(r.kran.host.an, r.kran.line.an);
  training_table(die, r.kran.host, r.kran.line);
  target_snr(r);
#endif
}
