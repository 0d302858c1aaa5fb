// Any platform monitoring record and sensor-record state through the bulk sensor notification against the
// simulated inventory service: any floats (NaN, infinities, huge values), lane counts 0..255, flags everywhere.
// Nothing may crash or write past a record, and the service must be handed at most eight lanes and one header per
// sensor.
//
// Input: the 2,152-byte record, then (missing bytes are zero) the sensor record's lane count and extended count,
// 8 + 8 + 8 + 2 + 22 previous statuses, the temperature offset enable and offset, the fan-control rate (four
// bytes), the some-lane-valid flag and the poller's lane count. The record's first word doubles as the test value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"
#include "optics_startup.h"
#include "tests/opticsmgr/support/tagged_eid.h"

namespace {

struct Rig {
  void *levm = nullptr;
  void *handle = nullptr;
  optics_env_port_ctx rec{};
};

morl_eid make_id(uint32_t tag, uint32_t n) { return optest::tagged_morl_eid(tag, n); }

Rig &rig() {
  static Rig *r = [] {
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    auto *g = new Rig;
    g->levm = levm_create("env_sensors_fuzz");
    cpmi_handle_create(&g->handle, g->levm, 0);
    g->rec.voltage_eid = make_id(0x71, 0);
    g->rec.temp_eid = make_id(0x72, 0);
    for (uint32_t i = 0; i < OPTICS_ENV_LANE_EIDS; ++i) g->rec.bias_eid[i] = make_id(0x73, i);
    for (uint32_t i = 0; i < OPTICS_ENV_LANE_EIDS; ++i) g->rec.power_eid[i] = make_id(0x74, i);
    for (uint32_t i = 0; i < OPTICS_ENV_EXT_PARAMS; ++i) g->rec.ext_eid[i] = make_id(0x75, i);
    return g;
  }();
  return *r;
}

struct Reader {
  const uint8_t *data;
  size_t size, pos;
  uint8_t byte() { return pos < size ? data[pos++] : (pos++, 0); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &g = rig();
  hostos_cpmi_ctl_reset();
  optics_hw_status_alarms dom{};
  if (size > 0) memcpy(&dom, data, size < sizeof dom ? size : sizeof dom);
  Reader in{data, size, sizeof dom};
  optics_env_port_ctx &r = g.rec;
  r.lane_count = in.byte();
  r.ext_count = in.byte();
  for (uint32_t &s : r.bias_status) s = in.byte();
  for (uint32_t &s : r.rx_status) s = in.byte();
  for (uint32_t &s : r.tx_status) s = in.byte();
  r.temp_status = in.byte();
  r.volt_status = in.byte();
  for (uint32_t &s : r.ext_status) s = in.byte();
  r.temp_offset_enabled = in.byte();
  r.temp_offset = in.byte();
  uint32_t rate = 0;
  for (int i = 0; i < 4; ++i) rate = rate << 8 | in.byte();
  optics_get_driver_ctx()->fan_ctrl_offset = rate;
  const uint32_t valid = in.byte();
  const uint32_t lanes = in.byte();
  r.test_val = 0;
  if (size >= sizeof r.test_val) memcpy(&r.test_val, data, sizeof r.test_val);
  if (optics_env_build_bulk(g.handle, &r, &dom, valid, lanes) != 0) abort();  // the simulator accepts every request
  hostos_cpmi_bulk b{};
  if (hostos_cpmi_last_bulk(&b) != 0) abort();
  const uint32_t l = r.lane_count > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : r.lane_count;
  const uint32_t ext = r.ext_count != 0 ? OPTICS_ENV_EXT_PARAMS : 0;
  if (b.bias_count != l || b.power_count != 2 * l || b.ext_count != ext || b.hdr_count != 3 * l + 2 + ext) abort();
  // Evaluated statuses are codes 0..4; a masked lane or an unevaluated sensor keeps what it had.
  for (uint32_t i = 0; i < l; ++i)
    if (dom.lane_mask[i] == 0 && r.bias_status[i] > OPTICS_ENV_ST_HIGH_ALARM) abort();
  return 0;
}
