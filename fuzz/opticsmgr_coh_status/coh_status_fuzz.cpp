// Any coherent status record from the platform through the bitmap trace, the store with its bitmaps, the
// hardware-status reply of both layers and the PM counter conversion. Nothing may crash, read past the record or
// the reply, or write a PM node word outside the ones the engine gives its client.
//
// Input: the 2,152-byte record, then one byte of settings (bit 0 Optics PM, bit 1 CoherentDSP PM, bits 2-4 the
// client mode) and two bytes of lane range (first, end; any value).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hostos/sim/pm/pm_ctl.h"
#include "optics_coherent.h"
#include "optics_hw_status_alarms.h"
#include "tests/opticsmgr/coherent/coh_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::CohRig &g = optest::coh_rig();
  static const bool once = (g.ports(), true);
  (void)once;
  optics_hw_status_alarms rec{};
  memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  size_t pos = sizeof rec;
  auto byte = [&](size_t i) { return pos + i < size ? data[pos + i] : (uint8_t)0; };
  optics_ctx *p = g.port;
  optics_shmem_data &sd = g.rr.coh;
  sd.optics_pm_enable = byte(0) & 1;
  sd.dsp_pm_enable = (byte(0) >> 1) & 1;
  sd.traffic.client_mode = (byte(0) >> 2) & 7;
  p->is_host_pm_supported = 1;
  p->dsp_present = 1;
  optics_coh_alarm_bmap_trace(p, &rec);
  optics_set_coh_hw_status_alarms_pme_counters(p, &rec, OPTICS_COH_STORE_STATUS | OPTICS_COH_STORE_BITMAPS);
  for (uint32_t layer : {0u, 1u}) {
    optics_hw_info_rec reply{};
    optics_coh_fill_hw_status(&rec, &reply, p, byte(1), byte(2), layer);
    if (reply.lane_count > OPTICS_HW_LANES) abort();
  }
  hostos_pm_node_fill(optest::kRigOptIfh);
  hostos_pm_node_fill(optest::kRigDspIfh);
  optics_pme_counters_update(p, &rec);
  if (hostos_pm_node_stray_write(optest::kRigOptIfh) != INT32_MIN ||
      hostos_pm_node_stray_write(optest::kRigDspIfh) != INT32_MIN)
    abort();
  return 0;
}
