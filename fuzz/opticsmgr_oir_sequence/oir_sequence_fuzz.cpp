// Insertion and removal sequences on four ports of a described card: module insertions of any type and power
// (NaN, negative and huge included), removals, transceiver disable and enable, OIR disable and enable, simulated
// speed changes, the two-way breakout decision, breakout and speed items applied to a port and the completions of
// what the steps queued. After every sequence
// each port's state is 0-3 and a port without a module has no raised fault; the ports are then emptied, so nothing
// may leak.
//
// Input: one byte per step (low 3 bits the action, bits 3-4 the port), followed by that action's argument byte
// (action 7 with bit 7 of the argument set: a configuration item, bit 5 breakout or speed, bits 3-4 the event, bit 6
// insertion-style, bits 0-2 the value).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "hostos/platform/platform.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_config.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kTypes[] = {17, 0, 200, 207, 212, 214, 219, 220};
constexpr uint32_t kSpeeds[] = {0, 1000000, 25000000, 100000000, 200000000, 400000000, 800000000, 0xFFFFFFFFu};
constexpr float kPowers[] = {0.0f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), 1e30f, 3.5f, 0.5f};

uint8_t next(const uint8_t *data, size_t size, size_t &pos) { return pos < size ? data[pos++] : 0; }

int oir(uint32_t q, int inserted, optics_oir_type_t kind, uint32_t speed, int from_config) {
  return optics_oir_disable_filter(0, 0, q, inserted, kind, speed, from_config);
}

void insert_module(uint32_t q, uint8_t arg) {
  hostos_card_module m{kTypes[arg & 7], kSpeeds[(arg >> 3) & 7], "FUZZ"};
  hostos_card_insert_module(0, q, &m);
  uint8_t a[OPTICS_HW_INFO_SIZE];
  memset(a, arg, sizeof a);  // a serial without NUL, any mode word
  const float power = kPowers[(arg >> 5) & 7];
  memcpy(a + 268, &power, sizeof power);
  hostos_card_set_port_blocks(0, q, nullptr, a, (arg & 0x80) != 0 ? a : nullptr);
  oir(q, 1, OPTICS_OIR_REGULAR, 0, 0);
}

// A breakout or speed item of a one-item batch straight into its apply handler, on the port's interface name (the
// manager without an instance number for the lookup, as the configuration sees it).
void config_item(uint32_t q, uint8_t arg) {
  static const char *const kBreakouts[] = {"4x25", "4x10", "2x100", "8x50", "2x400", "1x100", "", "9x9"};
  static const char *const kSpeedNames[] = {"10G", "25G", "100G", "none", "400G", "1G", "", "fast"};
  static const uint32_t kEvents[] = {SYSDB_EVENT_SET, SYSDB_EVENT_MODIFY, SYSDB_EVENT_DELETE, SYSDB_EVENT_SET};
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx &card = ctx->card[0];
  const bool breakout = (arg & 0x20) != 0;
  const char *value = breakout ? kBreakouts[arg & 7] : kSpeedNames[arg & 7];
  const hostos_sysdb_val v{SYSDB_DATATYPE_STRING, value, static_cast<uint32_t>(strlen(value))};
  const hostos_sysdb_val none{};
  const uint32_t event = kEvents[(arg >> 3) & 3];
  const std::string path =
      "/cfg/if/act/Optics0_3_0_" + std::to_string(q) + (breakout ? "/Breakout/breakout" : "/Speed/speed");
  sysdb_vrfn_item_t *item = hostos_sysdb_ctl_item_build(path.c_str(), event, event == SYSDB_EVENT_SET ? &none : &v,
                                                        event == SYSDB_EVENT_DELETE ? &none : &v, nullptr,
                                                        (arg & 0x40) != 0 ? SYSDB_ITEM_OPT_INSERTION : 0, 1, 1, 1);
  sysdb_backend_ifname_t rec{};
  snprintf(rec.name, sizeof rec.name, "Optics0_3_0_%u", q);
  void *keys[1] = {&rec};
  const uint32_t instance_valid = ctx->instance_valid, nodeid = card.nodeid;
  ctx->instance_valid = 0;
  card.nodeid = nodeid_create(0, 3, 0);
  ctx->initialized = 1;
  card.controller[0].init_done = 1;
  (void)(breakout ? optics_cfg_breakout_apply(item, nullptr, keys) : optics_cfg_speed_apply(item, nullptr, keys));
  ctx->instance_valid = instance_valid;
  card.nodeid = nodeid;
}

void check(const optest::QueueRig &rig) {
  for (uint32_t q = 0; q < kPorts; ++q) {
    const optics_ctx *p = rig.port(0, q);
    if (p->state > OPTICS_STATE_PRESENT_INIT) abort();
    if (p->state != OPTICS_STATE_NO_MODULE || p->alarm_flags == nullptr) continue;
    for (uint32_t f = 0; f < OPTICS_MAX_FAULTS; ++f)
      if (p->alarm_flags[f].declared == 1) abort();
  }
}

// Every port back to empty and idle for the next input.
void reset(optest::QueueRig &rig) {
  for (uint32_t q = 0; q < kPorts; ++q) {
    optics_ctx *p = rig.port(0, q);
    p->oir_disabled = 0;
    p->oir_dirty = 0;
    if (p->restart_rec != nullptr) p->restart_rec->transceiver_disable = 0;
    if (p->state == OPTICS_STATE_XCVR_DISABLED) p->state = OPTICS_STATE_PRESENT;
    oir(q, 0, OPTICS_OIR_REGULAR, 0, 0);
    p->state = OPTICS_STATE_NO_MODULE;
    p->bo_type = OPTICS_BO_NONE;
    p->port_mode = 0;
    p->ifh_count = 0;
    p->sim_speed_chg = 0;
    p->sim_speed = 0;
    p->fw_upgrade_in_progress = 0;
    for (uint32_t f = 0; f < OPTICS_MAX_FAULTS && p->alarm_flags != nullptr; ++f) p->alarm_flags[f].declared = 0;
  }
  rig.run();
  rig.drain();
  optics_cfg_batches_reset();
  optics_workers_stop();  // no worker of this input runs on into the next
  optest::QueueRig::forget_records();  // the stand-ins' records of this input (its configuration items too) go with it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::QueueRig &rig = optest::queue_rig(1, kPorts);
  optest::QueueRig::forget_records();
  size_t pos = 0;
  while (pos < size) {
    const uint8_t op = next(data, size, pos);
    const uint8_t arg = next(data, size, pos);
    const uint32_t q = (op >> 3) & 3u;
    optics_ctx *p = rig.port(0, q);
    switch (op & 7) {
      case 0:
        insert_module(q, arg);
        break;
      case 1:
        hostos_card_remove_module(0, q);
        oir(q, 0, OPTICS_OIR_REGULAR, 0, 0);
        break;
      case 2:  // transceiver disable (the caller sets the flag before and the state after) or enable
        if ((arg & 1) != 0 && p->restart_rec != nullptr) {
          p->restart_rec->transceiver_disable = 1;
          oir(q, 0, OPTICS_OIR_REGULAR, 0, 1);
          p->state = OPTICS_STATE_XCVR_DISABLED;
        } else if (p->restart_rec != nullptr) {
          p->restart_rec->transceiver_disable = 0;
          oir(q, 1, OPTICS_OIR_REGULAR, 0, 1);
        }
        break;
      case 3:  // OIR disable, or enable with the dirty port's difference replayed
        if ((arg & 1) != 0) {
          p->oir_disabled = 1;
          p->oir_dirty = 0;
        } else {
          p->oir_disabled = 0;
          if (p->oir_dirty != 0) oir(q, (arg & 2) != 0 ? 1 : 0, OPTICS_OIR_REGULAR, 0, 0);
        }
        break;
      case 4:
        oir(q, 1, OPTICS_OIR_SIM_SPEED_CHANGE, kSpeeds[arg & 7], 0);
        break;
      case 5:  // the interface manager answers what went out
        rig.run();
        break;
      case 6: {
        p->ifh_count = (uint8_t)(arg % (OPTICS_MAX_IFH + 1));
        for (uint8_t i = 0; i < p->ifh_count; ++i) p->ifhandles[i] = 0x100 + 0x10 * q + i;
        p->bo_type = (arg >> 4) == 15 ? OPTICS_BO_2X200 : (arg >> 4);
        p->port_mode = (arg >> 6) & 3;
        uint32_t err = 0;
        optics_breakout_2x_handler(0, 0, q, &err, (arg & 1) != 0 ? 2 : 0, kSpeeds[(arg >> 1) & 7], nullptr);
        break;
      }
      default:
        if ((arg & 0x80) != 0) {
          config_item(q, arg);
          break;
        }
        optics_power_budget_check(0, 0, q);
        optics_breakout_delete(0, 0, q, (arg >> 2) & 3, (arg & 1) != 0 ? OP_TYPE_OIR : OP_TYPE_BREAKOUT, nullptr,
                               nullptr, nullptr, (arg >> 1) & 1);
        break;
    }
  }
  rig.run();
  check(rig);
  reset(rig);
  return 0;
}
