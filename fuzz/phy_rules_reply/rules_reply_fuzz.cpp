// Firmware answers to the interface queries: at a fuzzer-chosen level the 0x27, 0x29 and 0x2b replies are the
// simulated firmware's own (after a real bring-up) or scripted raw words, and the crossbar registers are the
// fuzzer's. The rules query, the interfaces query and the state-machine dump return within a bounded virtual
// time and leave no die lock held; the sanitizers watch the rest.
//
// Input: [0] level (low 5 bits), [1] flags (bit 0 script 0x27, bit 1 script 0x29, bit 2 script 0x2b, bit 3 bring
// interface hrx up first, bit 4 set the crossbar registers), [2] hrx channel (mod 9: 8 is out of range), [3]
// words of the 0x27 script (mod 128), [4] words of the 0x29 script (mod 32), then little-endian words: the 0x27
// script, the 0x29 script, 16 crossbar words (the LTX datapath selectors, then the HTX ones), and the rest the
// 0x2b script (at most 80). Scripts are raw reply words, header first.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 60ull * 1000000000ull;

using phyfuzz::check;
using phyfuzz::ctx;
using phyfuzz::le32;

std::vector<char> print_buffer(1 << 16);

void bring_up(uint32_t hrx) {
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  const uint8_t map = static_cast<uint8_t>(1u << hrx);
  vega_interface_rules_set_channels(&r, map, map, map, map);
  vega_interface_enter_operational_state(0, hrx, &r);
}

// Takes n words from the front of the pool.
std::vector<uint32_t> take(std::vector<uint32_t> &pool, size_t n) {
  n = n < pool.size() ? n : pool.size();
  std::vector<uint32_t> out(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
  pool.erase(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.fw_level = data[0] & 31u;
  hostos_retimer_add_die(0, &cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());

  const uint8_t flags = data[1];
  const uint32_t hrx = data[2] % 9u;
  std::vector<uint32_t> pool;
  for (size_t i = 5; i + 4 <= size; i += 4) pool.push_back(le32(data + i));
  const std::vector<uint32_t> rules = take(pool, data[3] % 128u);
  const std::vector<uint32_t> slots = take(pool, data[4] % 32u);
  const std::vector<uint32_t> xbar = take(pool, (flags & 16) ? 16 : 0);
  const std::vector<uint32_t> fsm = take(pool, 80);

  if ((flags & 8) && hrx < 8) bring_up(hrx);
  if (flags & 1) hostos_retimer_mbox_script(0, 0x26, rules.data(), rules.size(), -1);
  if (flags & 2) hostos_retimer_mbox_script(0, 0x28, slots.data(), slots.size(), -1);
  if (flags & 4) hostos_retimer_mbox_script(0, 0x2a, fsm.data(), fsm.size(), -1);
  for (size_t k = 0; k < xbar.size(); ++k)
    hostos_retimer_poke(0, (k < 8 ? vreg::ltx_datapath : vreg::htx_datapath - 8u) + static_cast<uint32_t>(k),
                        static_cast<uint16_t>(xbar[k]));

  const uint64_t t0 = hostos_clock_mono_ns();
  vega_rules out;
  vega_interface_rules_query(0, hrx, &out);
  vega_interface_status_t st[8];
  memset(st, 0, sizeof st);
  vega_interfaces_query(0, st);
  vega_interfaces_dump(0, st);
  vega_dbg_fsm_query_dump(0);
  vega_interface_is_link_ready(0, hrx, 0xf, nullptr);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
