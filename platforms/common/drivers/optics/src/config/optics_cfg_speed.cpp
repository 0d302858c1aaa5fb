// The speed item's apply handler with its batch. Main event
// thread only: the speed batch is static and not locked.
#include <string.h>

#include <string>
#include <vector>

#include "optics_cfg_item_loc.h"
#include "optics_events.h"
#include "optics_inventory.h"
#include "optics_queue.h"

namespace {

using namespace optics::cfgitem;
using optics::PortPlace;

constexpr uint32_t kSpeedUnknown = 0xFFFFFFFFu;
constexpr uint32_t k1G = 1000000, k10G = 10000000, k25G = 25000000, k40G = 40000000, k50G = 50000000,
                   k100G = 100000000;

// The ports a speed batch changes, listed from its first speed item to its last. Lists exist per sequence number:
// a batch whose first speed item is not item 1 still has them, and a new sequence number drops what an
// interrupted batch left.
struct Listed {
  uint32_t card, ctrl, port, speed;
};
struct SpeedBatch {
  bool open = false;
  uint32_t seq = 0;
  std::vector<Listed> ports;
};
SpeedBatch g_speed;

void open_batch(const sysdb_vrfn_item_t *item) {
  if (g_speed.open && g_speed.seq == item->sequence_num) return;
  g_speed = SpeedBatch{};
  g_speed.open = true;
  g_speed.seq = item->sequence_num;
  g_speed.ports.reserve(item->batch_size);
}

// The interface speed once a configured speed is removed.
uint32_t speed_after_delete(const optics_ctx &p, bool present, uint32_t module_speed, int set_rc, uint32_t prev) {
  const uint32_t def = p.default_speed;
  if (!present || module_speed > def) return def;
  if (set_rc != 0) return module_speed;
  if (prev == k10G && def == k50G) return k25G;
  if (prev == k1G && def == k50G) return k10G;
  if (prev == k40G || prev == k100G) return k100G;
  return def;
}

void reregister_inventory(const PortPlace &pp) {
  optics_inv_unregister_fru(pp.ctrl->idx, pp.port);
  optics_inv_register_fru(pp.ctrl->idx, pp.port);
}

// The new interface speed of the item's port, or false when the port is not listed.
bool speed_change(const PortPlace &pp, sysdb_vrfn_item_t *item, const std::string &value, uint32_t &new_speed) {
  optics_ctx &p = *pp.port;
  const uint32_t prev = p.speed;
  const bool present = OPTICS_STATE_IS_PRESENT(p.state);
  uint32_t module_speed = 0;
  if (present)
    if (auto get = optics_pd_port_op_get_optics_speed(p.pd_port_ops))
      if (get(pp.key, p.port, &module_speed) != 0) module_speed = 0;
  const uint32_t ev = item->whichevent;
  if (ev & SYSDB_EVENT_SET) {
    p.is_speed_changed = 1;
    (void)optics::port_set_speed(pp, p.config_speed, nullptr);
    if (!p.speed_applied && p.config_speed == 0) {
      p.speed_applied = 1;
      p.speed = 0;
      optics_port_speed_unsup_alarm(&p, item);
      reregister_inventory(pp);
      return false;
    }
    if (p.config_speed == prev && p.speed_applied) return false;
    p.speed_applied = 1;
    new_speed = p.config_speed;
    return true;
  }
  if (ev & SYSDB_EVENT_DELETE) {
    optics_port_speed_unsup_alarm(&p, item);
    p.is_speed_changed = 0;
    const int rc = optics::port_set_speed(pp, kSpeedUnknown, nullptr);
    new_speed = speed_after_delete(p, present, module_speed, rc, prev);
    if (new_speed == prev) return false;
    // The port runs the computed speed from now on, not the removed one.
    p.is_speed_changed = 1;
    p.config_speed = new_speed;
    return true;
  }
  if (ev & SYSDB_EVENT_MODIFY) {
    p.is_speed_changed = 1;
    if (item->old_value.data == nullptr || value_text(&item->old_value) == value) return false;
    (void)optics::port_set_speed(pp, p.config_speed, item);
    new_speed = p.config_speed;
    return new_speed != prev;
  }
  return false;
}

void recompute_speed(const PortPlace &pp) {
  if (pp.port->controller == nullptr) {
    OPTICS_TRACE_ERROR("Port %d has no controller, speed not recomputed", (int)pp.port->port);
    return;
  }
  pp.port->speed = optics_get_port_speed(pp.ctrl->board_type, pp.port);
}

// The last item: one bulk update for every listed port.
int send_speed_batch(sysdb_vrfn_item_t *item) {
  std::vector<Listed> listed;
  listed.swap(g_speed.ports);
  g_speed = SpeedBatch{};
  if (listed.empty()) return 0;
  optics_driver_controller_update_type *u = optics_update_req_alloc((uint32_t)listed.size());
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update for %d ports\n", (int)listed.size());
    return CERR_POSIX_ENOMEM;
  }
  uint32_t n = 0;
  for (const Listed &l : listed) {
    PortPlace pp;
    if (!optics::port_place(l.card, l.ctrl, l.port, "optics_cfg_speed_apply", pp)) continue;
    optics::speed_update_entry(u, n++, pp, l.speed, true);
  }
  u->bulk_count = (int32_t)n;
  u->state_valid = 1;
  u->capabilities_valid = 1;
  const bool as_oir = (item->options & SYSDB_ITEM_OPT_INSERTION) != 0;
  u->op_type = as_oir ? OP_TYPE_OIR : OP_TYPE_SPEED_CHG;
  u->verify_info = as_oir ? nullptr : item;
  u->rollback_flag = (item->options & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1 : 0;
  u->speed_chg = 1;
  return (int)add_update_req_to_list(u);
}

}  // namespace

namespace optics {

void speed_batch_reset() { g_speed = SpeedBatch{}; }

}  // namespace optics

extern "C" {

int optics_cfg_speed_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  if (const int rc = apply_locate(ifname, loc)) return rc;
  PortPlace pp;
  if (!optics::port_place(loc.p, "optics_cfg_speed_apply", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *pp.port;
  const bool del = (item->whichevent & SYSDB_EVENT_DELETE) != 0;
  const std::string value = value_text(del ? &item->old_value : &item->new_value);
  p.config_speed = optics_speed_from_str(value.c_str());
  open_batch(item);
  uint32_t new_speed = 0;
  const bool last = item->item_num == item->batch_size;
  if (speed_change(pp, item, value, new_speed)) {
    optics_inv_unregister_fru(pp.ctrl->idx, &p);
    g_speed.ports.push_back(Listed{(uint32_t)loc.card, loc.ctrl, loc.port, new_speed});
    if (!last) return 0;
  }
  recompute_speed(pp);
  if (!last) return 0;
  return send_speed_batch(item);
}

}  // extern "C"
