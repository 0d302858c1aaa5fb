// Helpers of the signal-path suites: requests the simulated firmware took, the access log of a register and the
// chip address of a lane's copy of a register.
#pragma once

#include <string>
#include <vector>

#include "vega_test.h"

namespace sigtest {

// The two sides of a die as the suites pass them.
constexpr uint32_t line = 1, host = 4;
// A receive lane's mode word.
constexpr uint32_t rx_mode = vreg::lrx_mode;

// The words of completed request i.
inline std::vector<uint32_t> request(size_t i) { return vegatest::mbox_request(0, i); }
inline size_t requests() { return hostos_retimer_mbox_request_count(0); }
inline std::vector<uint32_t> last_request() { return vegatest::last_mbox_request(); }

// Values written to addr in the access log, in order.
inline std::vector<uint16_t> writes_to(uint32_t addr) {
  std::vector<uint16_t> out;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.write && e.addr == addr) out.push_back(e.value);
  return out;
}
// Accesses of any kind to addr in the access log.
inline size_t accesses_to(uint32_t addr) {
  size_t n = 0;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) n += e.addr == addr;
  return n;
}

// The chip address of a register of channel c (8-15: the second copy), by the model's own table.
inline uint32_t at(uint32_t c, uint32_t addr) { return hostos_retimer_chip_address(c, addr); }
inline uint16_t peek(uint32_t c, uint32_t addr) { return hostos_retimer_peek(0, at(c, addr)); }
inline void poke(uint32_t c, uint32_t addr, uint16_t v) { hostos_retimer_poke(0, at(c, addr), v); }

}  // namespace sigtest
