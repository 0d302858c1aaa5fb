// The older build's own rules defaults and FEC text parser (core/rules_variant.h).
#include <string.h>

#include <initializer_list>

#include "core/fields.h"
#include "core/rules_variant.h"

namespace VEGA_NS {
namespace {

void older_qc_defaults(vega_lrx_qc_rule_t &qc) {
  qc.dis = true;
  qc.ber_threshold = 6;  // 1e-2
  qc.snr_threshold = 17000;
  qc.slicer_err_limit = 80;
}

// The older record keeps no surrogate, no training cache flags and no default target SNR.
void older_kran_defaults(vega_kran_rules_t &k) {
  k.an.mode = VEGA_AN_MODE_IEEE;
  k.an.retry_threshold = 10;
  k.training.clk_src = VEGA_KRAN_TRAIN_RECOVERED_CLOCK;
  k.training.retry_threshold = 10;
}

// The first characters of a word, at most fec_text_max of them: only the leading characters decide, so a longer
// word is decided (and named in reports) as its first fec_text_max characters.
struct FecWord {
  char text[fec_text_max + 1] = {};
  FecWord(const char *src, size_t len) { memcpy(text, src, len < fec_text_max ? len : fec_text_max); }
};

// One side's FEC text. 0, or -1 after the report.
}  // namespace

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

void rules_variant_defaults(vega_rules &r) {
  for (vega_interface_rx_rules_t *rx : {&r.hrx, &r.lrx}) {
    // One AFE trim for the whole side.
    rx->afe_trim = VEGA_AFE_TRIM_NEG_4dB;
    for (int c = 0; c < 8; ++c) rx->ctle[c] = 2;
  }
  older_qc_defaults(r.lrx_qc);
  r.fw_warn_if_mismatched = true;
  older_kran_defaults(r.kran.host);
  older_kran_defaults(r.kran.line);
}

}  // namespace VEGA_NS
