// The current build's own rules defaults, FEC text parser and loopback crossbar setter (core/rules_variant.h).
#include <string.h>

#include <initializer_list>

#include "core/fields.h"
#include "core/rules_variant.h"

namespace VEGA_NS {
namespace {

// Sets only these fields and leaves the rest of the rule as it was. If teardown_snr_threshold is
// still zero when the rule is configured, vega_rx_qc_cfg derives it as 16000 from this 17000.
void current_qc_defaults(vega_lrx_qc_rule_t &qc) {
  qc.dis = true;
  qc.hist_dis = true;
  qc.hist_data_mode_dis = true;
  qc.bringup_retry_pass_max = 1;
  qc.teardown_retry_fail_max = 5;
  qc.snr_threshold = 17000;
}

void current_kran_defaults(vega_kran_side_rules_t &k) {
  k.an.surrogate = VEGA_AN_SURROGATE_MASTER;
  k.an.mode = VEGA_AN_MODE_IEEE;
  k.an.retry_threshold = 10;
  k.training.clk_src = VEGA_KRAN_TRAIN_RECOVERED_CLOCK;
  k.training.retry_threshold = 10;
  // The target is held per channel, so all eight entries need filling.
  for (int c = 0; c < 8; ++c) k.training.target_snr[c] = 24700;
  k.training.ctle_cache = true;
  k.training.honor_ieee_link_time = true;
}

}  // namespace

// One side's FEC text. 0, or -1 after the report.
int parse_fec(const char *text, vega_fec_rules_t &fec) {
  static const char *const name = "vega_interface_rules_set_fec";
  // The first '+' splits mode from type, and without one the type is empty. In "E+528" the mode is
  // "E" and the type "528", which gives ENCODE with RS528.
  const char *plus = strchr(text, '+');
  const size_t mode_len = plus ? static_cast<size_t>(plus - text) : strlen(text);
  const char *type_src = plus ? plus + 1 : "";
  const size_t type_len = strlen(type_src);
  char mode[fec_text_max + 1] = {};
  char type[fec_text_max + 1] = {};
  // The buffers are zero-filled and one byte longer than the limit, so a text that passes this
  // test remains terminated after memcpy.
  if (mode_len > fec_text_max) {
    ZERUD_LOG(name, "%s: [CRITICAL]Unknown FEC mode %s\n", text);
    return -1;
  }
  memcpy(mode, text, mode_len);
  // Bypass and passthrough need no type: they return before it is looked at and leave fec.type
  // unchanged.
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
  // The type is tested before the mode, so an empty text is reported as a type error; "+528" is
  // what reaches the empty mode report.
  if (type[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC type\n");
    return -1;
  }
  if (mode[0] == '\0') {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't parse the input FEC mode\n");
    return -1;
  }
  // The second character decides before the first does, so 'F' selects Firecode only when the
  // second is neither '2' nor '4'.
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
  // fec.type is already stored here, so an unknown mode returns -1 with the type changed.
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


// Lays this build's values over r and touches nothing else in it. Both receive sides, both QC
// rules and both KRAN sides get the same values.
void rules_variant_defaults(vega_rules &r) {
  for (vega_interface_rx_rules_t *rx : {&r.hrx, &r.lrx}) {
    rx->ffe_1g_en = true;
    for (int c = 0; c < 8; ++c) {
      rx->ctle[c] = 2;
      rx->afe_trim_array[c] = VEGA_AFE_TRIM_NEG_4dB;
    }
  }
  current_qc_defaults(r.lrx_qc);
  current_qc_defaults(r.hrx_qc);
  current_kran_defaults(r.kran.host);
  current_kran_defaults(r.kran.line);
}

}  // namespace VEGA_NS

// The [8] in the parameters is only a pointer to the compiler, so the caller must supply eight
// readable bytes for each; the lengths are therefore spelled out below. Neither the pointers nor
// the channel numbers are checked.
extern "C" void vega_interface_rules_set_loopback_xbar(vega_rules *rules, const uint8_t htx_lpbk[8],
                                                      const uint8_t ltx_lpbk[8]) {
  memcpy(rules->xbar.htx_lpbk, htx_lpbk, 8);
  memcpy(rules->xbar.ltx_lpbk, ltx_lpbk, 8);
}
