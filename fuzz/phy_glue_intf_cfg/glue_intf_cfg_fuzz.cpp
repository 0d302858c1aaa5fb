// Host records of any content through every port operation: bring-up (with or without the download), the
// signal-integrity defaults with any count, the FEC and AN updates, the squelch and hardware queries, the QC
// update and tear-down, against the host stub and the simulated retimer. No die lock may stay held, nothing
// outside the port object's eight cache slots may change, every slot is free after the tear-down, and the run
// ends within a bounded virtual time; the sanitizers watch the rest.
//
// Input: [0] action (mod 3), [1-2] count (little-endian int16), [3] board variant (int8), [4] bit 0 the port,
// bit 1 is_line_side, bit 2 the QC update flag, bit 3 a mis-identified device; then the record's bytes
// (zeros past the end of the input).
#include <cstdint>
#include <cstring>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 600ull * 1000000000ull;
constexpr size_t head = 5;

using phyfuzz::check;
using phyfuzz::ctx;

char print_buffer[1 << 16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < head) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  hostos_retimer_add_die(0, &cfg);
  hostos_retimer_add_die(1, &cfg);
  if (data[4] & 8) hostos_retimer_poke(data[4] & 1, vreg::chip_id_lo, 0x211);
  phyfuzz::print_into(print_buffer, sizeof print_buffer);

  const uint8_t action = data[0] % 3;
  const int count = static_cast<int16_t>(data[1] | data[2] << 8);
  const uint8_t which = data[4] & 1;
  zerud_si_settings_wrapper w;
  memset(&w, 0, sizeof w);
  memcpy(&w.cfg, data + head, size - head < sizeof w.cfg ? size - head : sizeof w.cfg);

  memset(ctx.ports, 0, sizeof ctx.ports);
  zerud_phy_port &port = ctx.ports[0][which];
  port.valid = 1;
  port.port = which;
  port.log_cb = hostos_phyhost_port_log;
  port.board_variant = static_cast<int8_t>(data[3]);
  // Everything around the port object's cache: the other ports of the context.
  static zerud_phy_port others[ZERUD_MAX_INSTANCES][ZERUD_PORTS_PER_INSTANCE];
  memcpy(others, ctx.ports, sizeof others);

  const uint64_t t0 = hostos_clock_mono_ns();
  zerud_phy_intf_cfg *rec = &w.cfg;
  zerud_phy_interface_init(&port, action, rec);
  zerud_update_si_settings(&w, count);
  zerud_phy_interface_init(&port, 0, rec);
  zerud_phy_fec_autoneg_update(&port, rec);
  rec->fec_update ^= 1;
  zerud_phy_fec_autoneg_update(&port, rec);
  zerud_phy_autoneg_update(&port, rec);
  zerud_phy_get_tx_rx_squelch(&port, rec);
  zerud_phy_snr_update(&port, rec, (data[4] >> 1) & 1, (data[4] >> 2) & 1);
  zerud_phy_get_hw_config(&port, rec);
  zerud_phy_interface_disable(&port, rec);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  for (vega_rules *slot : port.rules_cache) check(slot == nullptr);
  // Apart from the port's own fw_downloaded and cache slots, no byte of the context's ports moved.
  others[0][which].fw_downloaded = port.fw_downloaded;
  check(memcmp(others, ctx.ports, sizeof others) == 0);
  ctx.print_buf = nullptr;
  return 0;
}
