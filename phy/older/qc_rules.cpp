// The older build's line QC rule setter and getter.
#include "core/fields.h"
#include "core/internal.h"
#include "diag/qc_regs.h"
#include "vega/vega_qc.h"

using namespace VEGA_NS;

extern "C" {

// The older chip holds the whole line rule in two registers; the configuration takes no lock.
int vega_lrx_qc_cfg(uint32_t die, const vega_lrx_qc_rule_t *rule) {
  if (!rule) return 0;
  // Flags are read as the bytes the caller left in them.
  const auto b = [](const bool &v) { return flag(v) ? 1u : 0u; };
  vega_reg_write(die, qc_control,
                 (rule->slicer_err_limit & 0x7fu) | (rule->ber_threshold & 0x1fu) << 7 | b(rule->data_mode_dis) << 12 |
                     b(rule->dis) << 13 | b(rule->pause) << 14 | b(rule->retry) << 15);
  vega_reg_write(die, qc_counts, rule->snr_threshold);
  return 0;
}

int vega_lrx_qc_query(uint32_t die, vega_lrx_qc_rule_t *rule) {
  if (!rule) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint16_t c = vega_reg_read(die, qc_control);
  const uint16_t snr = vega_reg_read(die, qc_counts);
  if (lock.release()) return -1;
  rule->retry = (c >> 15) & 1u;
  rule->pause = (c >> 14) & 1u;
  rule->dis = (c >> 13) & 1u;
  rule->data_mode_dis = (c >> 12) & 1u;
  rule->ber_threshold = (c >> 7) & 0x1fu;
  rule->slicer_err_limit = c & 0x7fu;
  rule->snr_threshold = snr;
  return 0;
}

}  // extern "C"
