// The current build's AN and LT status getters: each reads the AN master lane of the side the rules name.
#include <string.h>

#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "core/kran_regs.h"
#include "vega/vega_interface.h"
#include "vega/vega_kran.h"
#include "vega/vega_rules.h"

namespace VEGA_NS {
namespace {

// Only LRX selects the line side; other values get the host side. The result refers into r, so r
// must outlive it.
const vega_kran_side_rules_t &side_of(const vega_rules &r, vega_intf_t intf) {
  return intf == VEGA_INTF_LRX ? r.kran.line : r.kran.host;
}

// The rules of interface hrx (zeroed when the query refuses) and its result.
int rules_of(uint32_t die, uint32_t hrx, vega_rules *r) {
  // Cleared first so that a query that writes nothing leaves an.master at 0, and the register read
  // that follows goes to channel 0 instead of a random one.
  memset(r, 0, sizeof *r);
  return vega_interface_rules_query(die, hrx, r);
}

}  // namespace

// The member pointer picks the register within the side's set, so one function serves different
// status words. The query's result is dropped: callers cannot tell a failed query from a real
// reading.
uint16_t kran_status_read(uint32_t die, uint32_t hrx, vega_intf_t intf, uint32_t SideRegs::*which) {
  vega_rules r;
  rules_of(die, hrx, &r);
  return vega_reg_channel_read(die, side_of(r, intf).an.master, regs_of(intf).*which);
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_kran_get_an_result(uint32_t die, uint32_t hrx, vega_intf_t intf, uint32_t *technology, uint32_t *fec) {
  VEGA_INTF_GUARD(intf, -1);
  if (!hrx_channel_ok(hrx, "vega_kran_get_an_result")) return -1;
  vega_rules r;
  const int rc = rules_of(die, hrx, &r);
  // Both outputs come from this one read, so they belong together. For v = 0x0160, technology is 5
  // and fec is 2. They are written even when rc reports a failed query.
  const uint16_t v = vega_reg_channel_read(die, side_of(r, intf).an.master, regs_of(intf).an_status);
  *technology = (v >> 6) & 0xfu;
  *fec = (v >> 4) & 3u;
  return rc;
}

uint32_t vega_kran_get_an_status(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return (kran_status_read(die, hrx, intf, &SideRegs::an_status) >> 10) & 7u;
}

int vega_kran_get_an_ability(uint32_t die, uint32_t hrx, vega_intf_t intf, uint8_t abilities[11]) {
  VEGA_INTF_GUARD(intf, -1);
  if (!hrx_channel_ok(hrx, "vega_kran_get_an_ability")) return -1;
  vega_rules r;
  const int rc = rules_of(die, hrx, &r);
  const vega_kran_an_rules_t &an = side_of(r, intf).an;
  // The position here is the index in the caller's array. The pointers refer into the local r and
  // are used only inside this call.
  const vega_kran_an_capability_t *slots[11] = {&an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,
                                                &an.an_40gbase_cr4,  &an.an_50gbase_kr,   &an.an_50gbase_kr2,
                                                &an.an_100gbase_kr2, &an.an_100gbase_kr4, &an.an_100gbase_cr4,
                                                &an.an_200gbase_kr4, &an.an_400gbase_kr8};
  const uint32_t mode = raw(an.mode);
  for (uint32_t i = 0; i < 11; ++i) {
    // In mode 1, for instance, only abilities[1] and abilities[5] are written. The rest keep the
    // caller's bytes, so clear the array beforehand if stale values matter.
    const bool named = mode == 0 ? i != 5 : mode == 1 ? (i == 1 || i == 5) : i == 10;
    if (named) abilities[i] = flag(slots[i]->advertize) ? 1 : 0;
  }
  return rc;
}

// The state machines and the partner's base page are read only by the current build.
uint16_t vega_kran_get_an_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  // ch is used as the lane itself, with no rules query to translate it, unlike hrx in the status
  // getters.
  return vega_reg_channel_read(die, ch, regs_of(intf).an_state);
}

uint16_t vega_kran_get_lt_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return vega_reg_channel_read(die, ch, regs_of(intf).lt_state);
}

uint64_t vega_kran_get_base_page_codeword(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  vega_rules r;
  rules_of(die, hrx, &r);
  const bool line = intf == VEGA_INTF_LRX || intf == VEGA_INTF_LTX;
  const bool rx = intf == VEGA_INTF_LRX || intf == VEGA_INTF_HRX;
  // After this test the remaining case is HTX, which reads the host's tx_page.
  if (!line && !rx && intf != VEGA_INTF_HTX) return 0;
  const SideRegs &s = line ? line_regs : host_regs;
  const uint32_t low = rx ? s.rx_page : s.tx_page;
  const uint32_t m = (line ? r.kran.line : r.kran.host).an.master;
  // Held in 64 bits because shifting a promoted 16-bit value by 32 would be undefined. Words 1, 2
  // and 3, high to low, give 0x000100020003.
  const uint64_t high = vega_reg_channel_read(die, m, low + 2);
  const uint64_t middle = vega_reg_channel_read(die, m, low + 1);
  return high << 32 | middle << 16 | vega_reg_channel_read(die, m, low);
}

}  // extern "C"
