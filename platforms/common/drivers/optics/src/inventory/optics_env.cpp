// Environment poller: the per-card context and its timer tree on the main event manager. Each DOM tick polls one
// port of the card in round-robin order (reads its monitoring record, maps its alarms, reports its sensors) and
// reports the LED state of every port; the alarm poll thread runs the same poller every 15th poll of a port.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <atomic>

#include "hostos/evm/evm.h"
#include "hostos/thread/thread.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_speed.h"
#include "xcvr/xcvr_module_types.h"

namespace {

#define ENV_TRACE(...) optics_trace(OPTICS_TRACE_ENV, __VA_ARGS__)
#define ENV_ERR(...) optics_trace(OPTICS_TRACE_ENV_ERR, __VA_ARGS__)

constexpr uint32_t k40G = 40000000, k100G = 100000000, k200G = 200000000, k400G = 400000000, k800G = 800000000;

// One context per card for the life of the process; written on the main thread, read by the pollers and by the
// inventory thread's setters.
optics_env_ctx *g_env[OPTICS_MAX_CARDS];
// The LED leaf is one per process, in the tree of the card that started it.
void *g_led_leaf;
std::atomic<bool> g_led_started{false};

optics_env_ctrl_ctx *env_ctrl(uint32_t card, uint32_t ctrl) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  return e == nullptr || ctrl >= OPTICS_MAX_CTRL ? nullptr : &e->ctrl[ctrl];
}

bool present(uint32_t state) { return OPTICS_STATE_IS_PRESENT(state); }

// The port's DOM mutex: a try first; a wait is announced to the mutex monitor under the poller's name.
void dom_lock(optics_ctx *p, int line) {
  if (pthread_mutex_trylock(&p->dom_lock) == 0) return;
  ptd_set_mutex_block(&p->dom_lock, "optics_lib_env_inv_poller", line);
  pthread_mutex_lock(&p->dom_lock);
  ptd_unset_mutex_block();
}

// Lanes the poller reports, by the port's speed and lane modes.
uint32_t poll_lanes(const optics_driver_ctx *ctx, const Optics_Ctrl_ctx *ctl, optics_ctx *p, uint32_t port) {
  if (port < ctl->start_port) return 1;
  const uint32_t speed = optics_get_port_speed(ctl->pd_hw_type, p);
  const bool modes = ctx->lane_mode_per_port != 0;
  switch (speed) {
    case k40G: return 4;
    case k100G:
      if (!modes) return 4;
      if (p->lane_mode_override != 0) return 2;
      return p->lane_mode == 1 ? 1 : p->lane_mode == 2 ? 2 : 4;
    case k200G:
    case k400G:
    case k800G:
      if (!modes) return 8;
      return p->lane_mode == 1 ? 1 : p->lane_mode == 4 ? 4 : 8;
    default: return 1;
  }
}

// The DOM-poll gate: true to poll; *failed when the operation failed.
bool gate_open(optics_ctx *p, optics_pd_ctrl_id key, uint32_t port, bool *failed) {
  *failed = false;
  auto gate = (optics_pd_dom_poll_gate_fn)p->pd_port_ops[OPTICS_PORT_OP_DOM_POLL_GATE];
  if (gate == nullptr) return true;
  uint32_t poll = 0;
  if (gate(key, port, &poll) != 0) {
    *failed = true;
    return false;
  }
  return poll == 1;
}

// Reads the port's monitoring record: 0, or the failure.
int dom_read(optics_ctx *p, optics_pd_ctrl_id key, uint32_t port, optics_hw_status_alarms *dom) {
  if (p->fw_upgrade_in_progress != 0) return CERR_POSIX_EBUSY;
  const uint32_t t = p->optics_type;
  const bool stored = t == QSFP_TYPE_DD_400G_ZR_S || t == QSFP_TYPE_DD_400G_ZRP ||
                      (t == QSFP_TYPE_DD_400G_KRV_ZRP && p->hw_status != nullptr && p->hw_status->coh_data_valid != 0);
  if (stored && p->hw_status != nullptr) {
    OPTICS_COH_HW_GUARD(p);
    memcpy(dom, p->hw_status->status, sizeof *dom);
    return 0;
  }
  auto read = (optics_pd_hw_status_get_fn)p->pd_port_ops[OPTICS_PORT_OP_GET_ALARMS_PM];
  if (read == nullptr) return 0;
  const int rc = read(key, port, dom, 0);
  if (rc != 0 && p->hw_status != nullptr) {
    OPTICS_COH_HW_GUARD(p);
    p->hw_status->coh_data_valid = 0;
  }
  return rc;
}

// The poll of one port after its record was chosen: read, map, notify. The sensor record is shared with the
// inventory thread's setters and with the other poller thread: it is touched only under the DOM mutex of the port
// at the record's index; the platform read and the fault mapping run outside it.
void poll_port(uint32_t card, uint32_t ctrl, uint32_t idx, optics_env_port_ctx *rec) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx((int)card, ctrl);
  optics_ctx *owner = optics_port_by_idx((int)card, ctrl, idx);
  if (ctl == nullptr || owner == nullptr) return;
  dom_lock(owner, __LINE__);
  const uint32_t port = rec->port;
  const bool known = rec->ids_known == 1;
  pthread_mutex_unlock(&owner->dom_lock);
  optics_ctx *p = optics_port_by_idx((int)card, ctrl, port);
  if (p == nullptr) return;
  const optics_pd_ctrl_id key = optics_pd_key(ctl->card, ctrl);
  bool failed = false;
  if (!gate_open(p, key, port, &failed)) return;
  const uint32_t lanes = poll_lanes(ctx, ctl, p, idx);
  optics_hw_status_alarms dom;
  memset(&dom, 0, sizeof dom);
  int rc = 0;
  if (known) {
    rc = dom_read(p, key, port, &dom);
    if (rc == 0) {
      optics_chkpt_save_port_hw_sts(p, &dom);
      // A record claims up to 255 lanes; the sensor record has room for eight.
      const uint8_t dom_lanes = dom.lane_count > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : dom.lane_count;
      const optics_env_port_key k{port, dom_lanes, (uint8_t)ctrl, (uint8_t)card};
      optics_env_port_ctx *got = nullptr;
      dom_lock(owner, __LINE__);
      rec->lane_count = dom_lanes;
      rec->ext_count = dom.vdm_valid;
      rc = optics_env_port_ctx_get(&k, dom.vdm_valid, (uint8_t)lanes, &got);
      pthread_mutex_unlock(&owner->dom_lock);
    }
    if (rc == 0) {
      rc = optics_pfm_alarm_update(card, ctrl, port, &dom, p);
      if (p->coh_cfg != nullptr && p->dsp_cfg != nullptr && OPTICS_TYPE_IS_COHERENT(p->optics_type))
        optics_pm_ptah_port_recover(p);
    }
  }
  if (rc != 0) ENV_ERR("optics lib env dom read failed for port %d, rc %d\n", (int)port, rc);
  dom_lock(owner, __LINE__);
  if (rc == 0 && rec->registered == 1) {
    rec->temp_offset_enabled = p->temp_offset_enable;
    rec->temp_offset = p->temp_offset;
    uint32_t valid = 0;
    for (uint32_t l = 0; l < rec->lane_count && l < OPTICS_ENV_LANES; ++l) valid |= dom.lane_mask[l] == 0;
    const optics_env_ctx *e = optics_env_ctx_of(card);
    void *h = reinterpret_cast<void *>((uintptr_t)(e != nullptr ? e->cpmi_handle : 0));
    if (optics_env_notify_bulk(h, rec, &dom, nullptr, valid, lanes) != 0) {
      ENV_ERR("Failed to notify bulk sensor data for port %d", (int)rec->port);
      ENV_ERR("optics_lib_env_notify_sensor_data failed for port %d", (int)idx);
    }
    optics_inv_eeprom_changed(p, &dom);
  }
  pthread_mutex_unlock(&owner->dom_lock);
}

// The next port of the round robin, or false at a controller boundary (the cursor then moves on).
bool next_port(optics_env_ctx *e, uint32_t card, uint32_t *ctrl_out, uint32_t *port_out) {
  if (e->cur_ctrl > 15) {
    e->cur_ctrl = 0;
    e->ctrl[0].cursor = 0;
    *ctrl_out = 0;
    *port_out = 0;
    return e->ctrl[0].port_count > 0;
  }
  const uint32_t c = e->cur_ctrl;
  optics_env_ctrl_ctx &ec = e->ctrl[c];
  const Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx((int)card, c);
  int32_t cur = ec.cursor + 1;
  while (ctl != nullptr && cur < (int32_t)ec.port_count && cur < OPTICS_MAX_PORTS &&
         !present(ctl->optics[cur].state))
    cur++;
  if (ctl == nullptr || ec.port_count == 0 || cur >= (int32_t)ec.port_count || cur >= OPTICS_MAX_PORTS) {
    ec.cursor = -1;
    e->cur_ctrl = c + 1;
    return false;
  }
  ec.cursor = cur;
  *ctrl_out = c;
  *port_out = (uint32_t)cur;
  return true;
}

void led_reports(optics_env_ctx *e, uint32_t card) {
  optics_card_ctx *cr = optics_card_by_idx((int)card);
  if (cr == nullptr) return;
  void *h = reinterpret_cast<void *>((uintptr_t)e->cpmi_handle);
  for (uint32_t c = 0; c < OPTICS_MAX_CTRL; ++c) {
    Optics_Ctrl_ctx &ctl = cr->controller[c];
    auto get = (optics_pd_led_state_get_fn)ctl.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET];
    if (ctl.num_led_eids == 0 || get == nullptr) continue;
    const optics_pd_ctrl_id key = optics_pd_key(cr, c);
    const uint32_t count = e->ctrl[c].port_count;
    for (uint32_t port = ctl.start_port; port < (uint32_t)ctl.start_port + count && port < OPTICS_MAX_PORTS; ++port) {
      uint32_t state = 0;
      get(key, port, &state);
      if (optics_env_notify_led(card, h, &e->ctrl[c], port, state) != 0)
        ENV_ERR("Failed to notify led sensor data for port %d", (int)port);
    }
  }
}

mgd_timer_interval_t tick_interval() {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx->dom_tick[0] != 0 || ctx->dom_tick[1] != 0) return {ctx->dom_tick[0], ctx->dom_tick[1]};
  return {0, OPTICS_ENV_TICK_NS};
}

void dom_tick(optics_env_ctx *e, uint32_t card, void *leaf) {
  mgd_timer_leaf_stop(leaf);
  const mgd_timer_interval_t next = tick_interval();
  uint32_t c = 0, port = 0;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (next_port(e, card, &c, &port)) {
    optics_env_port_ctx *rec = &e->ctrl[c].ports[port];
    optics_ctx *p = optics_port_by_idx((int)card, c, port);
    if (p != nullptr) {
      dom_lock(p, __LINE__);
      rec->port = port;
      pthread_mutex_unlock(&p->dom_lock);
    }
    const bool skip = ctx->initialized == 0 || p == nullptr || p->fw_upgrade_in_progress != 0 ||
                      ((port & 1) != 0 && p->port_mode == 2);
    if (!skip) {
      const optics_pd_ctrl_id key = optics_pd_key(p->controller->card, c);
      bool failed = false;
      // A failing gate skips this port only: the ticks, and with them the LED reports, go on.
      if (gate_open(p, key, port, &failed))
        optics_lib_env_inv_poller(card, c, port);
      else if (failed)
        ENV_ERR("DOM poll gate failed for port %d\n", (int)port);
      auto periodic = (optics_pd_port_fn)p->pd_port_ops[OPTICS_PORT_OP_PERIODIC];
      if (periodic != nullptr && present(p->state) && p->periodic_enable != 0) periodic(key, port);
    }
  }
  led_reports(e, card);
  mgd_timer_leaf_start(leaf, next);
}

}  // namespace

extern "C" {

// The alarm poll thread of a coherent card runs the DOM poller too; the coherent code sits below this one.
void optics_env_wire_hooks(void) { optics_ptah_set_env_poller(optics_lib_env_inv_poller); }

optics_env_ctx *optics_env_ctx_of(uint32_t card) { return card < OPTICS_MAX_CARDS ? g_env[card] : nullptr; }

int optics_env_lib_init(uint32_t card, uint32_t ctrl, uint32_t port_count, uint32_t first_port,
                        uint32_t first_poll_s) {
  ENV_TRACE("Optics env inited");
  if (card >= OPTICS_MAX_CARDS || ctrl >= OPTICS_MAX_CTRL || port_count > OPTICS_MAX_PORTS) return CERR_POSIX_EINVAL;
  optics_env_ctx *e = g_env[card];
  if (e != nullptr) {
    ENV_TRACE("Env lib init already done. Skipping re-init.");
  } else {
    e = static_cast<optics_env_ctx *>(calloc(1, sizeof *e));
    if (e != nullptr) e->ctrl = static_cast<optics_env_ctrl_ctx *>(calloc(OPTICS_MAX_CTRL, sizeof *e->ctrl));
    if (e == nullptr || e->ctrl == nullptr) {
      ENV_ERR("Calloc failed for env lib context");
      free(e);
      g_env[card] = nullptr;
      return CERR_POSIX_ENOMEM;
    }
    g_env[card] = e;
  }
  optics_env_ctrl_ctx &ec = e->ctrl[ctrl];
  if (ec.ports == nullptr && port_count > 0) {
    ec.ports = static_cast<optics_env_port_ctx *>(calloc(port_count, sizeof *ec.ports));
    if (ec.ports == nullptr) {
      ENV_ERR("Calloc failed for nv optics ctx");
      return CERR_POSIX_ENOMEM;
    }
    for (uint32_t i = 0; i < port_count; ++i) ec.ports[i].port = first_port + i;
  }
  ec.port_count = ec.ports != nullptr ? port_count : 0;
  e->first_poll_s = first_poll_s;
  ec.cursor = -1;
  const optics_card_ctx *cr = optics_card_by_idx((int)card);
  ec.slot = cr != nullptr ? cr->slot : 0;
  return 0;
}

int optics_lib_snmp_timer_init(uint32_t card) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  if (e == nullptr) return CERR_POSIX_EINVAL;
  if (e->tree != nullptr) return 0;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  void *event = nullptr;
  if (event_async_attach_event(ctx->evh, 128, optics_env_poll_timer_hdlr, optics_card_by_idx((int)card), &event) < 0 ||
      (e->tree = mgd_timer_tree_new(event, 0)) == nullptr) {
    ENV_ERR("[optics_lib_snmp_timer_init]Failed to create timer tree.\n");
    return CERR_POSIX_ENOMEM;
  }
  ENV_TRACE("[optics_lib_snmp_timer_init]Successfully created timer tree\n");
  return 0;
}

void optics_env_init(uint32_t card, uint32_t ctrl) {
  const Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx((int)card, ctrl);
  if (ctl == nullptr) {
    ENV_ERR("DOM init fail, ctx null");
    return;
  }
  ENV_TRACE("DOM init with num_optics: %d\n", ctl->num_ports);
  const int rc = optics_env_lib_init(card, ctrl, ctl->num_ports, ctl->start_port, OPTICS_ENV_FIRST_POLL_S);
  if (rc != 0) {
    ENV_ERR("DOM init fail, env init failrc %d\n", rc);
    return;
  }
  optics_lib_snmp_timer_init(card);
}

int optics_env_port_timer_start(uint32_t card) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  if (e == nullptr) {
    ENV_ERR("DOM init fail,pd env start failrc %d\n", CERR_POSIX_EINVAL);
    return 2;
  }
  if (e->dom_leaf_started != 0) return 0;
  if (e->dom_leaf == nullptr &&
      (e->tree == nullptr ||
       (e->dom_leaf = mgd_timer_leaf_new(e->tree, 0, OPTICS_ENV_LEAF_DOM, nullptr)) == nullptr)) {
    ENV_ERR("Failed to create leaf timer\n");
    return CERR_POSIX_ENOMEM;
  }
  mgd_timer_leaf_start(e->dom_leaf, mgd_timer_interval_t{e->first_poll_s, 0});
  e->dom_leaf_started = 1;
  return 0;
}

int optics_env_led_timer_start(uint32_t card) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  if (e == nullptr || e->tree == nullptr) {
    ENV_ERR("Failed to create leaf timer, timer tree it not initialized\n");
    return CERR_POSIX_EINVAL;
  }
  if (g_led_started.load()) return 0;
  if ((g_led_leaf = mgd_timer_leaf_new(e->tree, 0, OPTICS_ENV_LEAF_LED, nullptr)) == nullptr) {
    ENV_ERR("Failed to create leaf timer\n");
    return CERR_POSIX_ENOMEM;
  }
  mgd_timer_leaf_start(g_led_leaf, mgd_timer_interval_t{OPTICS_ENV_FIRST_POLL_S, 0});
  g_led_started = true;
  return 0;
}

int optics_env_poll_timer_hdlr(void *, void *card_rec, int, int) {
  if (card_rec == nullptr) {
    ENV_ERR("poll timer hdlr NULL ap");
    return 0;
  }
  const uint32_t card = static_cast<optics_card_ctx *>(card_rec)->idx;
  optics_env_ctx *e = optics_env_ctx_of(card);
  void *leaf = e != nullptr && e->tree != nullptr ? mgd_timer_tree_first_expired(e->tree) : nullptr;
  if (leaf == nullptr) {
    ENV_ERR("mgd_timer_tree_first_expired fail");
    return 0;
  }
  const int type = mgd_timer_leaf_get_type(leaf);
  if (type == OPTICS_ENV_LEAF_LED) return 0;  // the LED leaf only marks that LED reporting started
  if (type != OPTICS_ENV_LEAF_DOM) {
    ENV_ERR("mgd_timer_leaf_get_type, got incorrect timer type %d", type);
    return 0;
  }
  dom_tick(e, card, leaf);
  return 0;
}

void optics_lib_env_inv_poller(uint32_t card, uint32_t ctrl, uint32_t port) {
  optics_env_ctrl_ctx *ec = env_ctrl(card, ctrl);
  // The alarm poll passes port numbers, which run past the records when the controller's first port is not 0.
  if (ec == nullptr || ec->ports == nullptr || port >= ec->port_count) {
    ENV_ERR("No sensor record for port %d ctrl %d\n", (int)port, (int)ctrl);
    return;
  }
  poll_port(card, ctrl, port, &ec->ports[port]);
}

int optics_env_port_buf_free(uint32_t card, uint32_t ctrl) {
  optics_env_ctrl_ctx *ec = env_ctrl(card, ctrl);
  if (ec == nullptr) return 0;
  for (uint32_t i = 0; i < ec->port_count && ec->ports != nullptr; ++i) {
    optics_env_port_ctx &r = ec->ports[i];
    for (morl_eid *m : {&r.voltage_eid, &r.temp_eid}) inv_util_free_morl_tsi(m);
    for (morl_eid &m : r.bias_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : r.power_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : r.ext_eid) inv_util_free_morl_tsi(&m);
  }
  free(ec->ports);
  ec->ports = nullptr;
  ec->port_count = 0;
  return 0;
}

int optics_env_set_test_val(uint32_t card, uint32_t port, uint32_t ctrl, uint32_t value) {
  optics_env_ctrl_ctx *ec = env_ctrl(card, ctrl);
  if (ec == nullptr || ec->ports == nullptr || port >= ec->port_count) {
    ENV_ERR("env ctx for port %d ctrl %d is NULL\n", (int)port, (int)ctrl);
    return CERR_POSIX_EINVAL;
  }
  ec->ports[port].test_val = (float)value;
  ENV_TRACE("env ctx for port %d ctrl %d test_val %u \n", (int)port, (int)ctrl, value);
  return 0;
}

void optics_env_reset(void) {
  if (g_led_leaf != nullptr) mgd_timer_leaf_free(g_led_leaf);
  for (optics_env_ctx *&e : g_env) {
    if (e == nullptr) continue;
    if (e->dom_leaf != nullptr) mgd_timer_leaf_free(e->dom_leaf);
    for (uint32_t c = 0; c < OPTICS_MAX_CTRL; ++c) {
      optics_env_port_buf_free((uint32_t)(&e - g_env), c);
      for (morl_eid &m : e->ctrl[c].led_eid) inv_util_free_morl_tsi(&m);
    }
    free(e->ctrl);
    free(e);
    e = nullptr;
  }
  g_led_leaf = nullptr;
  g_led_started = false;
}

}  // extern "C"
