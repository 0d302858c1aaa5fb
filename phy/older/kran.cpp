// The older build's AN and LT rule setters and the KR entry points its firmware does not offer. The setters only
// fill the caller's record; the values reach the chip with the record in the enter-operational-state request.
#include "core/intf_arg.h"
#include "core/internal.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t side_line = 1;
constexpr uint32_t fec_entries = 3;

template <class Rules>
auto &kran_side(Rules &rules, uint32_t side) {
  return side == side_line ? rules.kran.line : rules.kran.host;
}

// The ability a technology code names; NULL for the codes that name none (3, below 1, above 9).
template <class An>
vega_kran_an_capability_t *technology(An &an, uint32_t code) {
  switch (code) {
    case 1: return &an.an_10gbase_kr;
    case 2: return &an.an_25gbase_kr;
    case 4: return &an.an_40gbase_cr4;
    case 5: return &an.an_40gbase_kr4;
    case 6: return &an.an_50gbase_kr;
    case 7: return &an.an_100gbase_kr2;
    case 8: return &an.an_100gbase_kr4;
    case 9: return &an.an_200gbase_kr4;
    default: return nullptr;
  }
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_kran_set_an_enable(uint32_t, uint32_t master, uint32_t side, vega_rules *rules, bool enable) {
  auto &an = kran_side(*rules, side).an;
  an.enable = enable;
  an.master = master;
  return 0;
}

int vega_kran_set_an_mode(uint32_t, uint32_t side, vega_rules *rules, VEGA_AN_MODE mode) {
  kran_side(*rules, side).an.mode = mode;
  return 0;
}

int vega_kran_set_an_params(uint32_t, uint32_t side, vega_rules *rules, uint32_t technology_code, uint32_t fec_index,
                            bool capable, bool request, bool passthroughs) {
  // The ability's FEC array has three entries: a larger index would write past it.
  if (fec_index >= fec_entries) return -1;
  vega_kran_an_capability_t *ability = technology(kran_side(*rules, side).an, technology_code);
  if (!ability) return 0;
  ability->advertize = true;
  ability->fec[fec_index] = vega_kran_an_fec_ability_t{capable, request, passthroughs};
  return 0;
}

// The second argument does not choose a side: training is always set on the line side.
int vega_kran_set_lt_enable(uint32_t, uint32_t, vega_rules *rules, bool enable) {
  rules->kran.line.training.enable = enable;
  return 0;
}

int vega_kran_wait_for_an_with_timeout(uint32_t, uint32_t, vega_intf_t intf, int32_t) {
  VEGA_INTF_GUARD(intf, -1);
  return 2;
}
int vega_kran_is_an_done(uint32_t, uint32_t, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  return 2;
}
int vega_kran_get_an_results(uint32_t, uint32_t, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  return -1;
}
int vega_kran_an_probe(uint32_t, uint32_t, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  return 0;
}
int vega_kran_an_restart(uint32_t, uint32_t, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  return 0;
}
int vega_kran_lt_tune_term(uint32_t, uint32_t, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  return 0;
}

}  // extern "C"
