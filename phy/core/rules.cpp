// The interface rules record: defaults, setters, the FEC text parser and the 1.25 Gb/s check.
#include <string.h>

#include <initializer_list>

#include "core/fields.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t rate_1g25 = 1250000;
// The parser holds mode and type texts in 8-byte buffers.
constexpr size_t fec_text_max = 7;

void rx_defaults(vega_interface_rx_rules_t &rx) {
  rx.signalling = VEGA_SIGNAL_MODE_PAM;
  rx.dsp_mode = VEGA_DSP_MODE_SLC1;
  rx.gray_mapping = true;
#ifdef VEGA_BUILD_V0
  // One AFE trim for the whole side.
  rx.afe_trim = VEGA_AFE_TRIM_NEG_4dB;
  for (int c = 0; c < 8; ++c) rx.ctle[c] = 2;
#else
  rx.ffe_1g_en = true;
  for (int c = 0; c < 8; ++c) {
    rx.ctle[c] = 2;
    rx.afe_trim_array[c] = VEGA_AFE_TRIM_NEG_4dB;
  }
#endif
  rx.vga_tracking_en = true;
  rx.fec.mode = VEGA_FEC_MODE_BYPASS;
  rx.fec.type = VEGA_FEC_TYPE_RS544;
}

void tx_defaults(vega_interface_tx_rules_t &tx) {
  tx.signalling = VEGA_SIGNAL_MODE_PAM;
  tx.lut_mode = VEGA_TX_LUT_3TAP;
  tx.gray_mapping = true;
  for (int c = 0; c < 8; ++c) {
    tx.swing[c] = 4;
    tx.main_tap[c] = 1000;
    tx.inner_eye1[c] = 1000;
    tx.inner_eye2[c] = 2000;
  }
  tx.fec.mode = VEGA_FEC_MODE_BYPASS;
  tx.fec.type = VEGA_FEC_TYPE_RS544;
}

void qc_defaults(vega_lrx_qc_rule_t &qc) {
  qc.dis = true;
#ifdef VEGA_BUILD_V0
  qc.ber_threshold = 6;  // 1e-2
  qc.snr_threshold = 17000;
  qc.slicer_err_limit = 80;
}

// The older record keeps no surrogate, no training cache flags and no default target SNR.
void kran_defaults(vega_kran_rules_t &k) {
  k.an.mode = VEGA_AN_MODE_IEEE;
  k.an.retry_threshold = 10;
  k.training.clk_src = VEGA_KRAN_TRAIN_RECOVERED_CLOCK;
  k.training.retry_threshold = 10;
}
#else
  qc.hist_dis = true;
  qc.hist_data_mode_dis = true;
  qc.bringup_retry_pass_max = 1;
  qc.teardown_retry_fail_max = 5;
  qc.snr_threshold = 17000;
}

void kran_defaults(vega_kran_side_rules_t &k) {
  k.an.surrogate = VEGA_AN_SURROGATE_MASTER;
  k.an.mode = VEGA_AN_MODE_IEEE;
  k.an.retry_threshold = 10;
  k.training.clk_src = VEGA_KRAN_TRAIN_RECOVERED_CLOCK;
  k.training.retry_threshold = 10;
  for (int c = 0; c < 8; ++c) k.training.target_snr[c] = 24700;
  k.training.ctle_cache = true;
  k.training.honor_ieee_link_time = true;
}
#endif

#ifdef VEGA_BUILD_V0
// The first characters of a word, at most fec_text_max of them: only the leading characters decide, so a longer
// word is decided (and named in reports) as its first fec_text_max characters.
struct FecWord {
  char text[fec_text_max + 1] = {};
  FecWord(const char *src, size_t len) { memcpy(text, src, len < fec_text_max ? len : fec_text_max); }
};

// One side's FEC text. 0, or -1 after the report.
int parse_fec(const char *text, vega_fec_rules_t &fec) {
  static const char *const name = "vega_interface_rules_set_fec";
  const char *plus = strchr(text, '+');
  const char *type_src = plus ? plus + 1 : "";
  const FecWord mode(text, plus ? static_cast<size_t>(plus - text) : strlen(text));
  const FecWord type(type_src, strlen(type_src));
  if (mode.text[0] == 'B') {
    fec.mode = VEGA_FEC_MODE_BYPASS;
    return 0;
  }
  if (mode.text[0] == 'P') {
    fec.mode = VEGA_FEC_MODE_PASSTHROUGH;
    return 0;
  }
  if (type.text[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC type\n");
    return -1;
  }
  if (mode.text[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC mode\n");
    return -1;
  }
  // "RS528" and "528" name the same code: the rule reads what follows a leading "RS".
  const char *t = strncmp(type.text, "RS", 2) == 0 ? type.text + 2 : type.text;
  if (t[0] != '\0' && t[1] == '2')
    fec.type = VEGA_FEC_TYPE_RS528;
  else if (t[0] != '\0' && t[1] == '4')
    fec.type = VEGA_FEC_TYPE_RS544;
  else if (t[0] == 'F')
    fec.type = VEGA_FEC_TYPE_FIRECODE;
  else {
    ZERUD_LOG(name, "%s: [CRITICAL]Uknown FEC type %s\n", type.text);
    return -1;
  }
  // The type stays stored when the mode is refused.
  if (mode.text[0] == 'E')
    fec.mode = VEGA_FEC_MODE_ENCODE;
  else if (mode.text[0] == 'D')
    fec.mode = VEGA_FEC_MODE_DECODE;
  else {
    ZERUD_LOG(name, "%s: [CRITICAL]Uknown FEC mode %s\n", mode.text);
    return -1;
  }
  return 0;
}
#else
// One side's FEC text. 0, or -1 after the report.
int parse_fec(const char *text, vega_fec_rules_t &fec) {
  static const char *const name = "vega_interface_rules_set_fec";
  const char *plus = strchr(text, '+');
  const size_t mode_len = plus ? static_cast<size_t>(plus - text) : strlen(text);
  const char *type_src = plus ? plus + 1 : "";
  const size_t type_len = strlen(type_src);
  char mode[fec_text_max + 1] = {};
  char type[fec_text_max + 1] = {};
  if (mode_len > fec_text_max) {
    ZERUD_LOG(name, "%s: [CRITICAL]Unknown FEC mode %s\n", text);
    return -1;
  }
  memcpy(mode, text, mode_len);
  if (mode[0] == 'B') {
    fec.mode = VEGA_FEC_MODE_BYPASS;
    return 0;
  }
  if (mode[0] == 'P') {
    fec.mode = VEGA_FEC_MODE_PASSTHROUGH;
    return 0;
  }
  if (type_len > fec_text_max) {
    ZERUD_LOG(name, "%s: [CRITICAL]Unknown FEC type %s\n", type_src);
    return -1;
  }
  memcpy(type, type_src, type_len);
  if (type[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC type\n");
    return -1;
  }
  if (mode[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC mode\n");
    return -1;
  }
  if (type[1] == '2')
    fec.type = VEGA_FEC_TYPE_RS528;
  else if (type[1] == '4')
    fec.type = VEGA_FEC_TYPE_RS544;
  else if (type[0] == 'F')
    fec.type = VEGA_FEC_TYPE_FIRECODE;
  else {
    ZERUD_LOG(name, "%s: [CRITICAL]Unknown FEC type %s\n", type);
    return -1;
  }
  if (mode[0] == 'E')
    fec.mode = VEGA_FEC_MODE_ENCODE;
  else if (mode[0] == 'D')
    fec.mode = VEGA_FEC_MODE_DECODE;
  else {
    ZERUD_LOG(name, "%s: [CRITICAL]Unknown FEC mode %s\n", mode);
    return -1;
  }
  return 0;
}

#endif

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_interface_rules_set_default(uint32_t, vega_operational_mode mode, vega_rules *rules) {
  if (!rules) {
    ZERUD_LOG("vega_interface_rules_set_default", "%s: [CRITICAL]rules cannot be NULL!\n");
    return -1;
  }
  // Cleared first, padding included: the glue compares records byte for byte.
  memset(rules, 0, sizeof *rules);
  rules->operational_mode = mode;
  rules->ref_clk = 156250;
  rules->data_rate = 26562500;
  qc_defaults(rules->lrx_qc);
#ifdef VEGA_BUILD_V0
  rules->fw_warn_if_mismatched = true;
#else
  qc_defaults(rules->hrx_qc);
#endif
  rules->fw_dwld_timeout = 5000;
  rules->ieee_demap = true;
  rx_defaults(rules->hrx);
  rx_defaults(rules->lrx);
  tx_defaults(rules->htx);
  tx_defaults(rules->ltx);
  for (uint8_t c = 0; c < 8; ++c)
    rules->xbar.htx[c] = rules->xbar.ltx[c] = rules->xbar.htx_lpbk[c] = rules->xbar.ltx_lpbk[c] = c;
  rules->gearbox.mode = VEGA_GEARBOX_DISABLED;
  rules->channels = vega_channels_t{0xff, 0xff, 0xff, 0xff};
  kran_defaults(rules->kran.host);
  kran_defaults(rules->kran.line);
  return 0;
}

void vega_interface_rules_set_channels(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx, uint8_t htx) {
  rules->channels.hrx = hrx;
  rules->channels.ltx = ltx;
  rules->channels.lrx = lrx;
  rules->channels.htx = htx;
}

void vega_interface_rules_set_inversions(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx, uint8_t htx) {
  rules->hrx.invert_chan = hrx;
  rules->ltx.invert_chan = ltx;
  rules->lrx.invert_chan = lrx;
  rules->htx.invert_chan = htx;
}

void vega_interface_rules_set_xbar(vega_rules *rules, const uint8_t htx[8], const uint8_t ltx[8]) {
  memcpy(rules->xbar.htx, htx, 8);
  memcpy(rules->xbar.ltx, ltx, 8);
#ifdef VEGA_BUILD_V0
  // The older firmware takes the loopback path's crossbar from the same maps.
  memcpy(rules->xbar.htx_lpbk, htx, 8);
  memcpy(rules->xbar.ltx_lpbk, ltx, 8);
#endif
}

#ifndef VEGA_BUILD_V0
void vega_interface_rules_set_loopback_xbar(vega_rules *rules, const uint8_t htx_lpbk[8], const uint8_t ltx_lpbk[8]) {
  memcpy(rules->xbar.htx_lpbk, htx_lpbk, 8);
  memcpy(rules->xbar.ltx_lpbk, ltx_lpbk, 8);
}
#endif

void vega_interface_rules_set_signalling(vega_rules *rules, VEGA_SIGNAL_MODE host, VEGA_SIGNAL_MODE line) {
  rules->hrx.signalling = rules->htx.signalling = host;
  rules->lrx.signalling = rules->ltx.signalling = line;
  rules->hrx.gray_mapping = rules->htx.gray_mapping = host != VEGA_SIGNAL_MODE_NRZ;
  rules->lrx.gray_mapping = rules->ltx.gray_mapping = line != VEGA_SIGNAL_MODE_NRZ;
}

void vega_interface_rules_set_gen_pattern(vega_rules *rules, VEGA_HMUX_PATTERN pattern) {
  rules->hmux.default_position = VEGA_HMUX_SWITCH_TO_PATTERN;
  rules->hmux.pattern_sel = pattern;
}

int vega_interface_rules_set_fec(vega_rules *rules, const char *hrx, const char *ltx, const char *lrx,
                                 const char *htx) {
  if (!rules || !hrx || !ltx || !lrx || !htx) {
    ZERUD_LOG("vega_interface_rules_set_fec", "%s: [CRITICAL]Input arguments cannot be NULL\n");
    return -1;
  }
  const struct {
    const char *text;
    vega_fec_rules_t *fec;
  } sides[] = {{hrx, &rules->hrx.fec}, {ltx, &rules->ltx.fec}, {lrx, &rules->lrx.fec}, {htx, &rules->htx.fec}};
  for (const auto &s : sides)
    if (parse_fec(s.text, *s.fec)) return -1;
  return 0;
}

void vega_interface_rules_set_default_taps(vega_rules *rules, int16_t pre, int16_t main_tap, int16_t post) {
  for (vega_interface_tx_rules_t *tx : {&rules->htx, &rules->ltx})
    for (int c = 0; c < 8; ++c) {
      tx->pre_tap[c] = pre;
      tx->main_tap[c] = main_tap;
      tx->post_tap[c] = post;
    }
}

int vega_interface_check_rules(uint32_t die, const vega_rules *rules) {
  static const char *const name = "vega_interface_check_rules";
  if (!rules) return -1;
  if (rules->data_rate != rate_1g25) return 0;
  const uint32_t modes =
      raw(rules->hrx.fec.mode) | raw(rules->lrx.fec.mode) | raw(rules->htx.fec.mode) | raw(rules->ltx.fec.mode);
  if (vega_hw_rev(die) == VEGA_CHIP_ID_REV_B) {
    if (modes < 2) return 0;
    ZERUD_LOG(name, "%s: [CRITICAL]1G mode does not support FEC.\n");
    return -1;
  }
  if (modes == 0) return 0;
  ZERUD_LOG(name, "%s: [CRITICAL]1G mode does not support FEC/PCS on the Rev A hardware.\n");
  return -1;
}

}  // extern "C"
