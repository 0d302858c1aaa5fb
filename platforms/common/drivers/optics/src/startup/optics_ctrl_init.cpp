// Controller initialisation: the platform layer brings each controller up, the manager reads module presence,
// initialises the ports and queues one bulk create for their Optics interfaces.
#include "optics_ctrl_init.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/platform/platform.h"
#include "hostos/thread/thread.h"
#include "optics_breakout.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_im.h"
#include "optics_lookup.h"
#include "optics_port_caps.h"
#include "optics_queue.h"
#include "optics_servers.h"
#include "optics_syslog_catalogue.h"

namespace {

// Port modes in which a port the card deletes still keeps its main interface.
constexpr uint32_t kModesKeepingDeletedPorts[] = {2, 3, 8, 9, 10, 12};

// Breakout each port mode presets before the port is initialised.
struct ModePreset {
  uint32_t mode;
  uint32_t bo_type;
};
constexpr ModePreset kModeBreakouts[] = {
    {3, OPTICS_BO_GAUI_2X100}, {4, OPTICS_BO_2X100}, {5, OPTICS_BO_4X10}, {6, OPTICS_BO_4X25},
    {8, OPTICS_BO_1X100},      {9, OPTICS_BO_3X100}, {10, OPTICS_BO_4X100},
};

constexpr uint32_t kPortMode4x10Odd = 7;

bool keeps_deleted_port(uint32_t mode) {
  for (uint32_t m : kModesKeepingDeletedPorts)
    if (m == mode) return true;
  return false;
}

struct MallocDeleter {
  void operator()(void *p) const { free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, MallocDeleter>;

template <class T>
Owned<T> zeroed(size_t n) {
  return Owned<T>(static_cast<T *>(calloc(n, sizeof(T))));
}

// One controller's initialisation from the presence read on. A card's controllers run it in two halves (all first
// halves, then all second halves) so that the module reads of their entries overlap.
struct CtrlInit {
  CtrlInit(optics_card_ctx *c, Optics_Ctrl_ctx *t, optics_pd_ctrl_id k) : card(c), ctrl(t), key(k) {}
  CtrlInit(const CtrlInit &) = delete;
  CtrlInit &operator=(const CtrlInit &) = delete;
  ~CtrlInit() {
    optics_read_ahead_drop(ahead);
    optics_free_create_req(req);
  }

  optics_card_ctx *card;
  Optics_Ctrl_ctx *ctrl;
  optics_pd_ctrl_id key;
  uint64_t presence[3] = {};
  optics_driver_controller_create_type *req = nullptr;
  Owned<uint32_t> deleted;  // per port (index port - start_port): deleted in its port mode
  uint32_t n = 0;           // entries filled
  // Between the halves: how the entries are filled, each port's module speed (threaded only), the ports that get
  // entries and the reads of their readings under way.
  optics::EntryRules rules{};
  Owned<uint32_t> speeds;
  std::vector<optics_ctx *> entry_ports;
  optics_read_ahead *ahead = nullptr;
  int rc = 0;        // the first half's failure, reported by the second
  bool ports = false;  // the first half reached the ports (presence read)

  uint32_t first() const { return ctrl->start_port; }
  uint32_t end() const { return (uint32_t)ctrl->start_port + ctrl->num_ports; }
  optics_ctx &port(uint32_t p) { return ctrl->optics[p]; }
  bool is_deleted(uint32_t p) const { return deleted.get()[p - first()] != 0; }
};

// Reads which cages hold modules and records them; false when the ports cannot be initialised.
bool read_presence(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  auto presence_get = optics_pd_ctrl_op_presence_get(ctrl.pd_ctrl_ops);
  if (presence_get == nullptr) {
    OPTICS_TRACE("Controller %d: No Port Presence Fn\n", (int)ctrl.idx);
    return false;
  }
  const int rc = presence_get(ci.key, 0, ci.presence);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d: Optics Presence Get failed. rc 0x%x\n", (int)ctrl.idx, (unsigned)rc);
    char node[32] = "";
    nodeid_to_str_external(ci.card->nodeid, node, sizeof node);
    const eqo_msg_rec_type *msg = eqo_msg_rec_optics_optics_presence_failure_getfn();
    eqo_errmsg(msg, OPTICS_SYSLOG_CRIT, node, (int)ctrl.start_port, (int)ctrl.start_port + (int)ctrl.num_ports - 1,
               cerr_strerror((uint32_t)rc));
    return false;
  }
  const int crc = optics_chkpt_save_port_presence(&ctrl, ci.presence);
  if (crc != 0)
    OPTICS_TRACE_ERROR("Controller %d: Optics Presence Save failed. rc 0x%x\n", (int)ctrl.idx, (unsigned)crc);
  for (int w = 0; w < 3; ++w)
    OPTICS_TRACE("Controller %d: Optics Presence bitmap[%d]: 0x%lx\n", (int)ctrl.idx, w,
                 (unsigned long)ci.presence[w]);
  return crc == 0;
}

// Port state from presence and the restart record, the port mode's breakout preset, the power grant without a
// power budget, and whether the card deletes the port in its port mode.
void prepare_ports(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  for (uint32_t p = ci.first(); p < ci.end(); ++p) {
    optics_ctx &port = ci.port(p);
    uint32_t present = 0;
    if (optics_driver_pd_chk_optics_present(ci.key, p, &present, ci.presence) != 0) present = 0;
    if (!present) (void)port_event(&port, OPTICS_PORT_EV_CLEAR);
    else if (port.restart_rec != nullptr && port.restart_rec->transceiver_disable)
      (void)port_event(&port, OPTICS_PORT_EV_INSERT_DISABLED);
    else (void)port_event(&port, OPTICS_PORT_EV_INSERT);
    OPTICS_TRACE(" setting optics state to   %d for port %d \n", (int)port.state, (int)p);
    for (const ModePreset &m : kModeBreakouts)
      if (m.mode == port.port_mode) port.bo_type = m.bo_type;
    OPTICS_TRACE("BO check port %d , bo_type %d POWER_BUDGET %d\n", (int)p, (int)port.bo_type,
                 (int)ctrl.power_budget_feature_enabled);
    if (!ctrl.power_budget_feature_enabled) optics_set_port_power_granted(&port, 1);
    ci.deleted.get()[p - ci.first()] =
        optics_pd_port_deleted_in_mode(ci.card->idx, ctrl.board_type, port.port_mode, ctrl.idx, p) != 0 ? 1 : 0;
  }
}

// The port's module speed; a port without the operation runs at 0.
uint32_t module_speed(CtrlInit &ci, optics_ctx &port) {
  uint32_t speed = 0;
  auto get_speed = optics_pd_port_op_get_optics_speed(port.pd_port_ops);
  if (get_speed == nullptr) {
    OPTICS_TRACE("Controller %d Port %d: No optics speed Fn, speed 0\n", (int)ci.ctrl->idx, (int)port.port);
    return 0;
  }
  if (get_speed(ci.key, port.port, &speed) != 0) speed = 0;
  return speed;
}

void port_mode_cfg_traced(CtrlInit &ci, optics_ctx &port) {
  const int rc = optics_port_mode_cfg(&port);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Controller %d Port %d: Cfg failed rc 0x%x\n", (int)ci.ctrl->idx, (int)port.port,
                       (unsigned)rc);
}

// Controllers other than the first tell the clients about ports whose quad runs 10G.
void quad_speed_notice(CtrlInit &ci, optics_ctx &port) {
  if (ci.ctrl->idx == 0) return;
  auto port_quad = optics_pd_card_op_port_quad(ci.card->card_ops);
  if (port_quad == nullptr) return;
  const int q = port_quad(ci.key, port.port);
  if (q < 0 || q >= OPTICS_MAX_QUADS || ci.ctrl->quad_speed[q] != OPTICS_QUAD_SPEED_10G) return;
  optics_notify_clients_speed_change(ci.card->slot, port.port, ci.ctrl->idx, 1,
                                     OPTICS_STATE_IS_PRESENT(port.state) ? 1 : 0);
}

// The module readings of the ports that will get entries are read ahead side by side, and the reads left under
// way: a module's read may wait long (a CMIS status read polls half a second for an admin notification), and a
// card of many ports would otherwise wait for them one after another.
void start_entry_reads(CtrlInit &ci, const optics::EntryRules &rules) {
  ci.rules = rules;
  ci.entry_ports.reserve(ci.ctrl->num_ports);
  for (uint32_t p = ci.first(); p < ci.end(); ++p)
    if (optics::gets_entries(&ci.port(p), ci.is_deleted(p), rules)) ci.entry_ports.push_back(&ci.port(p));
  ci.ahead = optics_read_ahead_start(ci.entry_ports.data(), static_cast<uint32_t>(ci.entry_ports.size()));
}

// The entries of every port, in port order, from the readings read ahead.
int fill_entries(CtrlInit &ci) {
  optics_read_ahead_take(ci.ahead);
  ci.ahead = nullptr;
  const uint32_t *speeds = ci.speeds.get();
  int rc = 0;
  for (uint32_t p = ci.first(); p < ci.end() && rc == 0; ++p) {
    const uint32_t speed = speeds != nullptr ? speeds[p - ci.first()] : 0;
    rc = optics::add_port_entries(ci.req, &ci.n, &ci.port(p), ci.ctrl->idx, ci.is_deleted(p), ci.rules, speed);
  }
  optics_forget_port_readings();
  return rc;
}

int init_serial(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  for (uint32_t p = ci.first(); p < ci.end(); ++p) {
    if (ci.port(p).pd_skip_port) continue;
    const int rc = optics_port_init(&ci.port(p));
    if (rc != 0) OPTICS_TRACE_ERROR("Controller %d Port %d: Port Init failed.  rc %d\n", (int)ctrl.idx, (int)p, rc);
  }
  const optics::EntryRules rules{true, false, false, false, nullptr};
  for (uint32_t p = ci.first(); p < ci.end(); ++p) {
    optics_ctx &port = ci.port(p);
    if (ctrl.early_port_cfg && !ci.is_deleted(p)) port_mode_cfg_traced(ci, port);
    optics_port_mode_mismatch_alarm(&port, module_speed(ci, port));
    quad_speed_notice(ci, port);
  }
  start_entry_reads(ci, rules);
  return 0;
}

// Runs a port's worker where it could not get a thread of its own.
void run_inline(optics_port_init_arg &a) { optics_port_init_thread(&a); }

int init_threaded(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  const uint32_t count = ctrl.num_ports;
  Owned<optics_work_ticket> tids = zeroed<optics_work_ticket>(count);
  if (!tids) {
    OPTICS_TRACE_ERROR("Mem allocation failed for TID array\n");
    return CERR_POSIX_ENOMEM;
  }
  Owned<optics_port_init_arg> args = zeroed<optics_port_init_arg>(count);
  if (!args) {
    OPTICS_TRACE_ERROR("Mem allocation failed for optics init array\n");
    return CERR_POSIX_ENOMEM;
  }
  Owned<uint8_t> started = zeroed<uint8_t>(count);
  if (!started) {
    OPTICS_TRACE_ERROR("Mem allocation failed for TID array\n");
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < count; ++i) {
    optics_port_init_arg &a = args.get()[i];
    a.port = &ci.port(ci.first() + i);
    a.deleted = ci.deleted.get()[i];
    const int rc = optics_work_start(&tids.get()[i], optics_port_init_thread, &a);
    if (rc == 0) {
      started.get()[i] = 1;
    } else {
      OPTICS_TRACE_ERROR("Controller %d Port %d: init thread create failed, rc %d, initialising in place\n",
                         (int)ctrl.idx, (int)a.port->port, rc);
      run_inline(a);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (started.get()[i]) optics_work_wait(&tids.get()[i]);
    const optics_port_init_arg &a = args.get()[i];
    if (a.rc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: Port Init failed.  rc %d\n", (int)ctrl.idx, (int)a.port->port, a.rc);
  }
  const optics::EntryRules rules{false, true, true, false, nullptr};
  ci.speeds = zeroed<uint32_t>(count);
  if (!ci.speeds) {
    OPTICS_TRACE_ERROR("Mem allocation failed for optics init array\n");
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t p = ci.first(); p < ci.end(); ++p) {
    optics_ctx &port = ci.port(p);
    const uint32_t speed = module_speed(ci, port);
    ci.speeds.get()[p - ci.first()] = speed;
    optics_port_mode_mismatch_alarm(&port, speed);
  }
  start_entry_reads(ci, rules);
  return 0;
}

// After a restart the interface manager may still hold every interface: the create then only resyncs them.
void mark_resync(CtrlInit &ci) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (!ctx->restart_flag) {
    OPTICS_TRACE("optics-driver fresh start\n");
    return;
  }
  if (optics_verify_if_in_im(ci.req->intf_attr_array, ci.n) != 0) {
    optics_set_first_ctrl_init_pending();
    ci.req->is_resync = 1;
    OPTICS_TRACE("optics-driver respawned and all interfaces present in DB, hence reducing timer to 40 sec\n");
  } else {
    OPTICS_TRACE("optics-driver respawned and NOT all interfaces present in DB\n");
  }
}

// Ports of a controller whose presence is known, up to the reads of their readings. 0 or 12/22 (the request and
// the deleted-ports array go with the controller's record of the initialisation).
int init_ports(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  ci.req = optics_create_req_alloc(2u * ctrl.num_ports, ctrl.idx);
  if (ci.req == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller create\n");
    return CERR_POSIX_ENOMEM;
  }
  ci.req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  ci.deleted = zeroed<uint32_t>(ctrl.num_ports);
  if (!ci.deleted) {
    OPTICS_TRACE_ERROR("Mem allocation failed for port disabled array\n");
    return CERR_POSIX_ENOMEM;
  }
  prepare_ports(ci);
  return ctrl.use_port_threads ? init_threaded(ci) : init_serial(ci);
}

// The entries and the queued create of a controller whose ports were initialised. 0 or 12/22.
int fill_and_create(CtrlInit &ci) {
  Optics_Ctrl_ctx &ctrl = *ci.ctrl;
  if (const int rc = fill_entries(ci)) return rc;
  ci.req->bulk_count = (int32_t)ci.n;
  // Sized for two entries a port (a breakout's own): the request keeps only the entries filled.
  optics_create_req_trim(ci.req, ci.n);
  mark_resync(ci);
  if (!ctrl.early_port_cfg)
    for (uint32_t p = ci.first(); p < ci.end(); ++p)
      if (!ci.is_deleted(p)) port_mode_cfg_traced(ci, ci.port(p));
  const uint32_t n = ci.n;
  const uint32_t qrc = add_create_req_to_list(ci.req, 0);
  ci.req = nullptr;
  if (qrc != 0) OPTICS_TRACE_ERROR("Controller %d: create of %u interfaces not queued, rc %u\n", (int)ctrl.idx, n, qrc);
  else printf("opticsmgr: slot %u controller %u: bulk create of %u interfaces queued\n", ci.card->slot, ctrl.idx, n);
  // The completion fills the same ports' blocks again: their reads start now, beside the other controllers'.
  if (qrc == 0)
    optics_read_ahead_for_completion(&ctrl, ci.entry_ports.data(), static_cast<uint32_t>(ci.entry_ports.size()));
  if (auto enable = optics_pd_ctrl_op_oir_detect_enable(ctrl.pd_ctrl_ops)) {
    const int erc = enable(ci.key, 0);
    if (erc != 0) OPTICS_TRACE_ERROR("Controller %d: Optics oir detect failed. rc 0x%x\n", (int)ctrl.idx, (unsigned)erc);
  }
  if (auto notif = optics_pd_ctrl_op_event_notif_register(ctrl.pd_ctrl_ops)) {
    const int nrc = notif(ci.key, 0);
    if (nrc != 0)
      OPTICS_TRACE_ERROR("Controller %d: Optics event notif registration. rc 0x%x\n", (int)ctrl.idx, (unsigned)nrc);
    optics_chkpt_save_pd_data();
  }
  OPTICS_TRACE("Optics controller create successful\n");
  optics::boot_trace("Slot %d Optics controller create success", (int)ci.card->slot, 0);
  return 0;
}

// A controller record that belongs to a built card, with a port range inside the records.
bool ctrl_of_card(const Optics_Ctrl_ctx *ctrl) {
  if (ctrl == nullptr || ctrl->card == nullptr) return false;
  const optics_card_ctx *card = ctrl->card;
  return card == optics_card_by_idx((int)card->idx) && ctrl->idx < OPTICS_MAX_CTRL &&
         ctrl == &card->controller[ctrl->idx] && (uint32_t)ctrl->start_port + ctrl->num_ports <= OPTICS_MAX_PORTS;
}

// Why a walk gives a port no entry, in the order the rules are checked.
enum class Skip { kNone, kPlatform, kPortMode, kDeleted, kOddMode7 };
Skip skip_of(const optics_ctx *port, bool deleted, const optics::EntryRules &rules) {
  if (rules.skip_flags && port->pd_skip_port) return Skip::kPlatform;
  if (rules.skip_flags && port->port_mode_skip_intf) return Skip::kPortMode;
  if (deleted && !keeps_deleted_port(port->port_mode)) return Skip::kDeleted;
  if (rules.odd_mode7_skipped && port->port_mode == kPortMode4x10Odd &&
      optics_port_num_is_odd(port->controller->board_type, port->port))
    return Skip::kOddMode7;
  return Skip::kNone;
}

}  // namespace

namespace optics {

bool gets_entries(const optics_ctx *port, bool deleted, const EntryRules &rules) {
  return skip_of(port, deleted, rules) == Skip::kNone;
}

int add_port_entries(optics_driver_controller_create_type *req, uint32_t *n, optics_ctx *port, uint32_t ctrl_idx,
                     bool deleted, const EntryRules &rules, uint32_t speed) {
  switch (skip_of(port, deleted, rules)) {
    case Skip::kNone:
      break;
    case Skip::kPortMode:
      OPTICS_TRACE("Controller %d Port %d: Skip interface creation due to port mode\n", (int)ctrl_idx,
                   (int)port->port);
      return 0;
    case Skip::kDeleted:
      if (rules.trace_deleted_skip)
        OPTICS_TRACE("Handling skip check port %d,port_mode %d\n ", (int)port->port, (int)port->port_mode);
      return 0;
    default:
      return 0;
  }
  int rc = optics_fill_port_capabilities(req, *n, port, OPTICS_BO_NONE, OP_TYPE_OIR, ctrl_idx);
  if (rc != 0) return rc;
  if (rules.after_main != nullptr) rules.after_main(port);
  const bool breakout = !deleted && optics_portmode_bo_valid(port) &&
                        optics_verify_breakout(port->bo_type, port->controller->card->idx, ctrl_idx, port->port, 0);
  if (rules.trace_main)
    OPTICS_TRACE("port %d ,optics bo %d , port_mode %d, skip_breakout_create %d speed %d\n", (int)port->port,
                 (int)port->bo_type, (int)port->port_mode, breakout ? 0 : 1, (int)speed);
  if (breakout) {
    ++*n;
    rc = optics_fill_port_capabilities(req, *n, port, port->bo_type, OP_TYPE_OIR, ctrl_idx);
    if (rc != 0) return rc;
  }
  ++*n;
  return 0;
}

}  // namespace optics

extern "C" {

void *optics_port_init_thread(void *arg) {
  auto *a = static_cast<optics_port_init_arg *>(arg);
  if (a == nullptr || a->port == nullptr || a->port->controller == nullptr) return nullptr;
  optics_ctx *port = a->port;
  const Optics_Ctrl_ctx *ctrl = port->controller;
  OPTICS_TRACE("Controller %d: Optics %d Init START\n", (int)ctrl->idx, (int)port->port);
  a->rc = optics_port_init(port);
  if (ctrl->early_port_cfg && !a->deleted) a->rc = optics_port_mode_cfg(port);
  OPTICS_TRACE("Controller %d: Optics %d Init END\n", (int)ctrl->idx, (int)port->port);
  return nullptr;
}

}  // extern "C"

namespace {

// The first half of a controller's initialisation: the platform layer's init, presence and the ports, with the
// reads of their readings left under way; a failure is kept for the second half.
void ctrl_begin(CtrlInit &ci) {
  Optics_Ctrl_ctx *ctrl = ci.ctrl;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx *card = ci.card;
  const uint32_t phy_mode =
      card->restart_slice != nullptr ? card->restart_slice->card_restart.default_phy_mode : 0;
  OPTICS_TRACE("Controller %d default_phy_mode %d START\n", (int)ctrl->idx, (int)phy_mode);
  if (auto ctrl_init = optics_pd_ctrl_op_ctrl_init(ctrl->pd_ctrl_ops)) {
    const int rc = ctrl_init(ci.key, 0, phy_mode, ctx->pd_shmem, ctx->pd_shmem_size);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Controller %d: Optics Init failed. rc 0x%x\n", (int)ctrl->idx, (unsigned)rc);
      ci.rc = rc;
      return;
    }
    if (ctx->post_fo_pending) {
      optics_driver_lib_init_post_fo(ctx->evh, (uint8_t)(ctx->instance_valid ? ctx->instance : 0));
      ctx->post_fo_pending = 0;
    }
    optics_chkpt_save_pd_data();
  }
  optics::boot_trace("Slot %d Ctrl %d Initialized", (int)card->slot, (int)ctrl->idx);
  if (read_presence(ci)) {
    ci.ports = true;
    ci.rc = init_ports(ci);
  }
}

// The second half: the entries, the queued create and the controller's records. 0 or the first failure.
int ctrl_end(CtrlInit &ci) {
  Optics_Ctrl_ctx *ctrl = ci.ctrl;
  if (ci.rc != 0) return ci.rc;
  if (ci.ports) {
    const int rc = fill_and_create(ci);
    if (rc != 0) return rc;
  }
  ctrl->present = 1;
  ctrl->init_done = 1;
  const int rc = optics_chkpt_save_ctrl(ctrl);
  OPTICS_TRACE("Controller %d END\n", (int)ctrl->idx);
  return rc;
}

}  // namespace

extern "C" {

int optics_controllers_init(Optics_Ctrl_ctx *ctrl) {
  if (!ctrl_of_card(ctrl)) {
    OPTICS_TRACE_ERROR("optics_controllers_init: not a controller of a built card\n");
    return CERR_POSIX_EINVAL;
  }
  CtrlInit ci{ctrl->card, ctrl, optics_pd_key(ctrl->card, ctrl->idx)};
  ctrl_begin(ci);
  return ctrl_end(ci);
}

int optics_card_init_controllers(uint32_t card_idx) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr) return CERR_POSIX_EINVAL;
  optics_set_driver_state(card, OPTICS_DRIVER_STATE_INIT_IN_PROG);
  int total = 0;
  // Every controller's first half, then every second half: the module reads of all the card's ports overlap.
  std::vector<std::unique_ptr<CtrlInit>> inits;
  for (uint32_t i = 0; i < card->num_controllers && i < OPTICS_MAX_CTRL; ++i) {
    OPTICS_TRACE("Controller %d: Init started\n", (int)i);
    Optics_Ctrl_ctx *ctrl = &card->controller[i];
    std::unique_ptr<CtrlInit> ci(ctrl_of_card(ctrl) ? new (std::nothrow) CtrlInit(card, ctrl, optics_pd_key(card, i))
                                                    : nullptr);
    if (ci != nullptr) ctrl_begin(*ci);
    inits.push_back(std::move(ci));
  }
  for (size_t i = 0; i < inits.size(); ++i) {
    const int rc = inits[i] != nullptr ? ctrl_end(*inits[i]) : optics_controllers_init(&card->controller[i]);
    inits[i].reset();
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Controller %d: Init failed. rc2 0x%x\n", (int)i, (unsigned)rc);
      total |= rc;
    }
  }
  if (total != 0) optics_set_driver_state(card, OPTICS_DRIVER_STATE_INIT_FAILURE);
  ctx->ctrl_init_pending = 0;
  return total;
}

void optics_card_controllers_init(uint32_t card_idx) {
  if (optics_card_init_controllers(card_idx) != 0) OPTICS_TRACE_ERROR("Optics Controllers init failed\n");
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  optics_secy_init_rec rec{};
  rec.instance_valid = ctx->instance_valid;
  rec.instance = ctx->instance;
  if (card != nullptr) {
    rec.num_controllers = card->num_controllers;
    for (uint32_t i = 0; i < card->num_controllers && i < OPTICS_MAX_CTRL; ++i)
      rec.num_ports[i] = card->controller[i].num_ports;
  }
  const int rc = optics_driver_secy_init(rec);
  if (rc != 0) OPTICS_TRACE_ERROR("SecY Driver initialization failed, rc %d\n", rc);
}

}  // extern "C"
