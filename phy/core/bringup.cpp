// Interface bring-up: init (request 0x1e), the in-service claim, the lane registers of the rules and request 0x20
// with the hitless-mux, quality-check and LOS settings each firmware level takes separately.
#include "core/fields.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/internal.h"
#include "core/bringup_variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t level_hmux_update = 10;
constexpr uint32_t all_interfaces = 0xffffffffu;
constexpr uint32_t max_channel = 7;
constexpr int default_fw_timeout_ms = 5000;
constexpr uint32_t side_disable_settle_ms = 100;  // the older firmware's wait after clearing side_disable

struct InService {
  uint32_t addr;
  uint8_t vega_channels_t::*member;
};
// Checked in this order for each channel; the index picks the side's text.
constexpr InService in_service[] = {
    {reg::in_service_hrx, &vega_channels_t::hrx},
    {reg::in_service_lrx, &vega_channels_t::lrx},
    {reg::in_service_htx, &vega_channels_t::htx},
    {reg::in_service_ltx, &vega_channels_t::ltx},
};

void report_in_service(size_t side, uint32_t n) {
  static const char *const name = "vega_interface_enter_operational_state";
  switch (side) {
    case 0: ZERUD_LOG(name, "%s: [CRITICAL]HRX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    case 1: ZERUD_LOG(name, "%s: [CRITICAL]LRX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    case 2: ZERUD_LOG(name, "%s: [CRITICAL]HTX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    default: ZERUD_LOG(name, "%s: [CRITICAL]LTX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
  }
}

// True when a channel of the rules is already claimed (reported).
bool in_service_conflict(const uint16_t bitmaps[4], const vega_channels_t &ch) {
  for (uint32_t n = 0; n <= max_channel; ++n) {
    for (size_t s = 0; s < 4; ++s) {
      if ((bitmaps[s] >> n) & (ch.*in_service[s].member >> n) & 1u) {
        report_in_service(s, n);
        return true;
      }
    }
  }
  return false;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_interface_init(uint32_t die, uint32_t hrx_channel, const vega_rules *rules) {
  static const char *const name = "vega_interface_init";
  bool version_check = older_build;
  // The older firmware takes the interface number as it comes.
  if (!older_build && hrx_channel > max_channel && hrx_channel != all_interfaces) {
    ZERUD_LOG(name, "%s: [CRITICAL]hrx_channel must be either 0xffffffff or less than number of channels.\n");
    return -1;
  }
  int timeout = default_fw_timeout_ms;
  if (rules) {
    if (vega_interface_check_rules(die, rules)) return -1;
    timeout = static_cast<int>(rules->fw_dwld_timeout);
    version_check = flag(rules->fw_warn_if_mismatched);
  }
  vega_init_api_version(die);
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_write(die, reg::side_disable, 0);
  if constexpr (older_build) ZERUD_MDELAY(side_disable_settle_ms);
  int rc = vega_mcu_block_application_mode(die, timeout);
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Cannot run vega_init unless the device is in application FW mode\n");
  } else {
    if (version_check) vega_check_firmware_version(die);
    rc = vega_mcu_msg_vega_init(die, hrx_channel);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_msg_vega_init(uint32_t die, uint32_t hrx_channel) {
  static const char *const name = "vega_mcu_msg_vega_init";
  const uint32_t head[2] = {msg_header(0x1e, 2), hrx_channel};
  uint32_t reply[2] = {};
  Reply r;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, 2, nullptr, 0);
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed calling vega_msg_send\n");
  } else {
    r.rc = vega_msg_recv(die, reply, 2, &r.id, &r.type, &r.length, &r.status);
    if (r.status != 1) {
      // The firmware's init status is not trusted yet: reported, then taken as success.
      ZERUD_LOG(name, "%s: [WARNING]Ignoring invalid failure code from the firmware init message for now\n");
      r.status = 1;
    }
    if constexpr (older_build) {
      if (r.rc == 0 && r.id == header_id(head[0])) {
        rc = r.type == 0x1f ? 0 : -1;
        if (rc) ZERUD_LOG(name, "%s: [CRITICAL]Incorrect response from the firmware, type=%d\n", r.type);
      } else {
        ZERUD_LOG(name, "%s: [CRITICAL]die = %d, rc = %d, status = %d, req_id = %d, resp_id = %d, resp_type=%d\n",
                  static_cast<int>(die), static_cast<int>(r.status), r.rc, header_id(head[0]), r.id, r.type);
        rc = -1;
      }
    } else {
      r.sent_id = header_id(head[0]);
      rc = check_reply(die, name, r, 0x1f);
    }
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_interface_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  static const char *const name = "vega_interface_enter_operational_state";
  if (!rules) return -1;
  if (hrx_channel > max_channel || !((rules->channels.hrx >> hrx_channel) & 1u)) {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't create interface, HRX channel should be part of rules.channels.hrx\n");
    return -1;
  }
  if (vega_interface_check_rules(die, rules)) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  uint16_t bitmaps[4];
  for (size_t s = 0; s < 4; ++s) bitmaps[s] = vega_reg_read(die, in_service[s].addr);
  if (in_service_conflict(bitmaps, rules->channels)) {
    lock.release();
    return -1;
  }
  // From here every step runs: a partial bring-up is reported and its channels stay claimed until init.
  int rc = 0;
  // The older firmware takes the mux, quality-check and LOS rules with the request itself.
  if (!older_build && level >= level_hmux_update) rc |= vega_interface_hmux_rules_update(die, hrx_channel, &rules->hmux);
  rc |= vega_rules_send(die, rules);
  if (flag(rules->show_debug_info)) vega_interface_rules_dump(die, rules);
  rc |= vega_mcu_msg_vega_enter_operational_state(die, hrx_channel, rules);
  rc |= enter_settings_update(die, level, hrx_channel, *rules);
  for (size_t s = 0; s < 4; ++s)
    vega_reg_write(die, in_service[s].addr, bitmaps[s] | rules->channels.*in_service[s].member);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rules_send(uint32_t die, vega_rules *rules) {
  if (!rules) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  write_rules_lanes(die, *rules);
  return lock.release() ? -1 : 0;
}


bool vega_interface_is_enter_operational_state_pending(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return true;
  const uint16_t v = vega_reg_read(die, reg::operational_request);
  if (lock.release()) return true;
  return (v >> 15) & 1u;
}

int vega_interface_is_side_active(const vega_operational_mode *mode, bool *host_active, bool *line_active) {
  if (!mode || !host_active || !line_active) return -1;
  *host_active = false;
  *line_active = false;
  const uint32_t m = raw(*mode);
  if (m == VEGA_OPERATIONAL_MODE_IDLE) return -1;
  if (m > VEGA_OPERATIONAL_MODE_DUAL_PCS) return 0;
  // Modes 0-12: host carries traffic in all but Line PRBS, Line Loopback and Line PCS; line in all but the host
  // ones.
  constexpr uint32_t host_modes = 0x1bb7;  // 0, 1, 2, 4, 5, 7, 8, 9, 11, 12
  constexpr uint32_t line_modes = 0x176f;  // 0, 1, 2, 3, 5, 6, 8, 9, 10, 12
  *host_active = (host_modes >> m) & 1u;
  *line_active = (line_modes >> m) & 1u;
  return 0;
}

}  // extern "C"
