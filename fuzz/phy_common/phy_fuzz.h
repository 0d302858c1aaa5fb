// Shared set-up of the PHY fuzz targets: one simulated retimer behind the library's register, lock and log hooks,
// on the virtual clock, attached once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "phy/core/build.h"
#include "vega/vega.h"
#include "vega_regmap.h"

// Registers by their names in the chip's register catalogue (the targets link vega_regmap).
namespace vreg = ::vega_regmap::reg;

namespace phyfuzz {

inline zerud_sdk_ctx ctx;

// A broken promise of the library ends the run so the fuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

inline uint32_t le32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Returns true on the first call only, so a target can add set-up of its own.
inline bool attach_once() {
  static bool done = false;
  if (done) return false;
  done = true;
  hostos_clock_set_virtual(1);
  ctx.log_cb = hostos_phyhost_log;
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  return true;
}

// Each input starts from clean stand-ins; the die's settings (a running application at level 20) are the caller's
// to adjust before `hostos_retimer_add_die`.
inline hostos_retimer_die_cfg fresh_die_cfg() {
  hostos_retimer_ctl_reset();
  hostos_phyhost_ctl_reset();
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  cfg.fw_level = 20;
  return cfg;
}

// Adds die 0 from cfg; a target built on the older library talks to the older firmware personality.
inline void add_die(const hostos_retimer_die_cfg &cfg) {
  hostos_retimer_add_die(0, &cfg);
  if (VEGA_NS::older_build) hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
}

// The library prints into buf (size bytes) from its start.
inline void print_into(char *buf, size_t size) {
  ctx.print_buf = buf;
  ctx.print_buf_size = static_cast<uint32_t>(size);
  ctx.print_buf_used = 0;
}

}  // namespace phyfuzz
