// Ready names of outside callers: up to four 64-byte names with their handles, on an active and then a standby
// manager. A name may only write the handle slot or DSP handle it names; every other byte of the port records
// stays as it was.
//
// Input: one byte of name count (0-3 plus one), then per name a 32-bit handle and 64 name bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "optics_coh_records.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/hwinfo_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::HwInfoRig &g = optest::hwinfo_rig(4);
  if (size < 1) return 0;
  const uint32_t n = 1u + (data[0] & 3u);
  std::vector<uint32_t> handles(n, 0);
  std::vector<char> names(n * OPTICS_IFNAME_SIZE, 0);
  size_t pos = 1;
  for (uint32_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < 4 && pos < size; ++k, ++pos) handles[i] |= uint32_t{data[pos]} << (8 * k);
    for (size_t k = 0; k < OPTICS_IFNAME_SIZE && pos < size; ++k, ++pos) names[i * OPTICS_IFNAME_SIZE + k] = static_cast<char>(data[pos]);
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Everything a name may not touch: the records around the handle slots.
  std::vector<optics_ctx> before(g.ports);
  for (uint32_t q = 0; q < g.ports; ++q) memcpy(static_cast<void *>(&before[q]), g.port(q), sizeof(optics_ctx));
  for (uint32_t role : {OPTICS_HA_ROLE_ACTIVE, OPTICS_HA_ROLE_STANDBY}) {
    ctx->ha_role = role;
    optics_controller_ready_cb(n, handles.data(), reinterpret_cast<char(*)[OPTICS_IFNAME_SIZE]>(names.data()));
  }
  for (uint32_t q = 0; q < g.ports; ++q) {
    optics_ctx now;
    memcpy(static_cast<void *>(&now), g.port(q), sizeof now);
    memcpy(now.ifhandles, before[q].ifhandles, sizeof now.ifhandles);
    if (memcmp(&now, &before[q], sizeof now) != 0) abort();
    memcpy(g.port(q)->ifhandles, before[q].ifhandles, sizeof now.ifhandles);
    g.port(q)->dsp_cfg->dsp_ifhandle = 0;
  }
  return 0;
}
