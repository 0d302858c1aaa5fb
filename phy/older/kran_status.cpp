// The older build's AN and LT status getters: each reads the channel's own lane block, and the abilities come from the
// caller's record.
#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "core/kran_regs.h"
#include "vega/vega_interface.h"
#include "vega/vega_kran.h"
#include "vega/vega_rules.h"
#include "vega/vega_v0.h"  // its declaration exports the AN enable getter defined here

namespace VEGA_NS {

// HRX and LTX read the ingress copy (channel + 8).
uint16_t kran_status_read(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t SideRegs::*which) {
  return vega_reg_channel_read(die, vega_channel_rebase_to_ingress(channel, intf), regs_of(intf).*which);
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_kran_get_an_result(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t result[2]) {
  VEGA_INTF_GUARD(intf, -1);
  const uint16_t v = kran_status_read(die, channel, intf, &SideRegs::an_status);
  result[0] = (v >> 6) & 0xfu;
  result[1] = (v >> 4) & 3u;
  return 0;
}

uint32_t vega_kran_get_an_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return (kran_status_read(die, channel, intf, &SideRegs::an_status) & 0x0c00u) != 0 ? 1u : 0u;
}

int vega_kran_get_an_ability(uint32_t, uint32_t side, const vega_rules *rules, uint8_t abilities[8]) {
  const auto &an = (side == 1 ? rules->kran.line : rules->kran.host).an;
  if (raw(an.mode) != 0) return 0;
  const vega_kran_an_capability_t *slots[8] = {&an.an_10gbase_kr,   &an.an_25gbase_kr,  &an.an_40gbase_kr4,
                                               &an.an_40gbase_cr4,  &an.an_50gbase_kr,  &an.an_100gbase_kr2,
                                               &an.an_100gbase_kr4, &an.an_200gbase_kr4};
  for (uint32_t i = 0; i < 8; ++i) abilities[i] = flag(slots[i]->advertize) ? 1 : 0;
  return 0;
}

uint32_t vega_kran_get_an_enable_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return (kran_status_read(die, channel, intf, &SideRegs::an_status) >> 15) & 1u;
}

}  // extern "C"
