// Any platform alarm record through the alarm-to-fault mapping: any lane count, masks and words, any port state
// and any stored flags. Nothing may crash or read past the record, and only indexes of the mapping may be
// declared.
//
// Input: the 2,152-byte record, one byte of port state (bit 7: a DSP layer; bit 6: host PM; low bits: state),
// then a 407-bit image of the stored flags (missing bytes are zero).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostos/sim/fm/fm_ctl.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "tests/opticsmgr/support/one_port_rig.h"

namespace {

bool mapped(uint32_t i) {
  if (i >= 5 && i <= 228) return true;
  if (i == 277 || (i >= 239 && i <= 244) || (i >= 246 && i <= 259) || i == 264 || (i >= 267 && i <= 273))
    return true;
  for (uint32_t k = 0; k < 4; ++k)
    if (i >= 278 + 24 * k && i <= 280 + 24 * k) return true;
  return false;
}

struct Allowed {
  uint64_t tag[512] = {};
};

const Allowed &allowed() {
  static const Allowed *a = [] {
    auto *t = new Allowed;
    for (uint32_t i = 1; i <= 406; ++i) {
      uint32_t type = 0;
      uint64_t tag = 0;
      uint16_t level = 0;
      if (mapped(i) && optics_pfm_fault_info_get(i, &type, &tag, &level) == 0 && tag < 512) t->tag[tag] = 1;
    }
    return t;
  }();
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::OnePortRig &g = optest::one_port_rig();
  hostos_fm_ctl_reset();
  optics_hw_status_alarms rec{};
  memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  size_t pos = sizeof rec;
  const uint8_t state = pos < size ? data[pos] : 0;
  ++pos;
  g.port->state = state & 0x3f;
  g.port->dsp_present = (state >> 7) & 1;
  g.port->is_host_pm_supported = (state >> 6) & 1;
  g.coh.optics_ptah_admin_state = (uint8_t)(state & 1);
  for (uint32_t i = 0; i < OPTICS_MAX_FAULTS; ++i) {
    const size_t byte = pos + i / 8;
    g.flags[i].declared = byte < size ? (uint8_t)((data[byte] >> (i % 8)) & 1) : 0;
  }
  optics_pfm_alarm_update(0, 0, 0, &rec, g.port);
  const size_t n = hostos_fm_declared_count();
  for (size_t i = 0; i < n; ++i) {
    hostos_fm_fault f{};
    if (hostos_fm_declared_get(i, &f) != 0 || f.fault_tag >= 512 || !allowed().tag[f.fault_tag]) abort();
  }
  return 0;
}
