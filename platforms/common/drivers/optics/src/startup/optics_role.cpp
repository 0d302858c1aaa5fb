// The process-manager connection of the reload path, card shutdown, and the switch to active or standby.
#include "optics_role.h"

#include <unistd.h>

#include <cstring>

#include "hostos/ptah/ptah.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_ctrl_replay.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_hooks.h"
#include "optics_servers.h"
#include "optics_startup.h"

namespace {

// Ties the process to the process manager and turns its notifications into driver work.
// optics_pm_connect installs the callbacks and connects; the connect callback registers for
// notifications and declares the process ready; the notify callback filters the codes and hands
// each event to the shutdown or role-change handler. A numbered instance starts its engines when a
// role arrives, any other at connect time. The handlers share the driver context, whose card
// records must be built before the first call that walks them.
processmgr_handle_t *g_pm_handle = nullptr;
// The alarm and PM engines start once per process, whatever the number of role changes.
bool g_ptah_pm_init_done = false;

// Zeroed first, so fields not set here go out as 0. The ready and the shutdown-completed messages
// both use it and so carry the same identity.
processmgr_proc_info_t proc_record() {
  processmgr_proc_info_t rec;
  memset(&rec, 0, sizeof rec);
  rec.pid = (int32_t)getpid();
  rec.proc_kind = PROCESSMGR_PROC_KIND;
  return rec;
}

// Returns the process manager's code, 0 for success; the connect callback traces a failure and
// carries on.
int pm_register(processmgr_handle_t *h, uint32_t type, uint64_t ctx) {
  processmgr_reg_info_t reg;
  memset(&reg, 0, sizeof reg);
  reg.pid = (int32_t)getpid();
  reg.proc_kind = PROCESSMGR_PROC_KIND;
  reg.reg_type = type;
  reg.ctx = ctx;
  reg.param = PROCESSMGR_REG_PARAM;
  return processmgr_register(h, &reg);
}

// May give a null pointer, which both role switches check before they touch the card.
optics_card_ctx *instance_card(optics_driver_ctx *ctx) { return optics_card_by_idx((int)ctx->instance); }

// The completion is sent on the handle the notification came with, and a failure to send it is
// only traced.
void card_shutdown(processmgr_handle_t *h) {
  OPTICS_TRACE("Received shutdown notification from PM");
  // Starts the shutdown of every controller; the checkpoint tables go when the last queued operation is done.
  optics_driver_uninit(0);
  optics_srv_clear_card_cmd_pending();
  const processmgr_proc_info_t rec = proc_record();
  if (processmgr_proc_shutdown_completed(h, &rec) == 0)
    OPTICS_TRACE("Sent shutdown completed notification to PM");
  else
    OPTICS_TRACE_ERROR("Failed to notify shutdown complete to PM");
}

void become_active(optics_driver_ctx *ctx) {
  OPTICS_TRACE("HA role change notif role: ACTIVE(0x%x) Old Role(0x%x), slot %d", OPTICS_HA_ROLE_ACTIVE,
               ctx->ha_role, (int)ctx->instance);
  // The old role must be saved before the new one overwrites it, because the switchover test below
  // reads it.
  ctx->ha_old_role = ctx->ha_role;
  ctx->ha_role = OPTICS_HA_ROLE_ACTIVE;
  // True only for standby to active. A first role, or active announced again, gives false and
  // skips both switchover blocks.
  const bool switchover = ctx->ha_old_role == OPTICS_HA_ROLE_STANDBY;
  optics_chkpt_init();
  optics_card_ctx *card = instance_card(ctx);
  if (switchover) {
    // A switchover counts as a restart from here on: optics_im_resync_end_cb does nothing while
    // this flag is 0.
    ctx->restart_flag = 1;
    ctx->ctrl_init_pending = 1;
    // Operations are stored by number minus one, as build_card_ops fills them, and under a generic
    // function type, hence the cast back before the call. A missing card or an empty entry skips
    // the operation.
    optics_pd_switchover_fn op = card ? (optics_pd_switchover_fn)card->card_ops[OPTICS_CARD_OP_SWITCHOVER - 1] : nullptr;
    if (op != nullptr) op(ctx->instance, 0);
  }
  // Does nothing after a switchover from standby, since become_standby has already started the
  // engines in this process.
  optics_ptah_pm_init();
  // During a port-mode sync the registrations wait: startup_wire_hooks gives the request server
  // this same function to call at the end of the sync.
  if (!ctx->port_mode_sync_wait) optics_sysdb_and_edm_init();
  if (switchover) {
    ptah_al_standby_go_active();
    optics_install_standby_fvt(OPTICS_HA_ROLE_ACTIVE);
    ctx->post_fo_pending = 1;
  }
  optics_pfm_set_ha_role(OPTICS_HA_ROLE_ACTIVE);
  // The standby's client of the active goes before this manager serves the rack itself.
  optics_rack_client_close();
  optics_srv_init(ctx->evh, 1);
}

void become_standby(optics_driver_ctx *ctx) {
  OPTICS_TRACE("HA role change notif role: STANDBY(0x%x) Old Role(0x%x) slot %d", OPTICS_HA_ROLE_STANDBY,
               ctx->ha_role, (int)ctx->instance);
  ctx->ha_old_role = ctx->ha_role;
  ctx->ha_role = OPTICS_HA_ROLE_STANDBY;
  optics_chkpt_init();
  optics_ptah_pm_init();
  optics_install_standby_fvt(OPTICS_HA_ROLE_STANDBY);
  optics_pfm_set_ha_role(OPTICS_HA_ROLE_STANDBY);
  optics_rack_client_open();
  optics_standby_prepare(ctx);
  optics_card_ctx *card = instance_card(ctx);
  // Without a card record the role, the standby function table and the rack client are already in
  // place; only the driver state and the SecY start are skipped.
  if (card == nullptr) return;
  optics_set_driver_state(card, OPTICS_DRIVER_STATE_INIT_SUCCESS);
  OPTICS_TRACE("Spawning secy thread on standby");
  optics_secy_init_rec rec;
  memset(&rec, 0, sizeof rec);
  // The controller-initialisation record read the standby way: 1, the slot, the controller count, no port
  // counts, and the card's default PHY mode in the last word.
  rec.instance_valid = 1;
  rec.instance = card->slot;
  rec.num_controllers = card->num_controllers;
  // The restart slice is null when the card was built without restart memory; the mode is then 0.
  rec.zero = card->restart_slice ? card->restart_slice->card_restart.default_phy_mode : 0;
  const int rc = optics_driver_secy_init(rec);
  if (rc != 0) OPTICS_TRACE_ERROR("SecY Driver initialization failed, rc=%d", rc);
}

// The connect callback registers for role changes only with a numbered instance, so the first test
// is a second guard. The new role is read only once the flag says the notification carries one.
void role_change(optics_driver_ctx *ctx, const processmgr_notif_t *n) {
  if (!ctx->instance_valid) {
    OPTICS_TRACE("Non-centralized. No role change handling");
    return;
  }
  if ((n->flags & PROCESSMGR_NOTIF_ROLE_INFO) == 0) {
    OPTICS_TRACE_ERROR("received HA role notification withoutHA role info");
    return;
  }
  if (n->new_role == OPTICS_HA_ROLE_ACTIVE)
    become_active(ctx);
  else if (n->new_role == OPTICS_HA_ROLE_STANDBY)
    become_standby(ctx);
  else
    OPTICS_TRACE_ERROR("HA role change notif role: Unknown role(0x%x)", n->new_role);
}

}  // namespace

extern "C" {

int optics_pm_connect(optics_driver_ctx *ctx) {
  if (ctx == nullptr || ctx->evh == nullptr) {
    OPTICS_TRACE_ERROR("ctx or ctx->evh cannot be NULL");
    return CERR_POSIX_EINVAL;
  }
  processmgr_handle_t *h = nullptr;
  int rc = processmgr_handle_create(&h, event_manager_levm_get(ctx->evh), 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Failed in processmgr_handle_create, rc %d", rc);
    return rc;
  }
  // All callbacks are set before the connect call, so its outcome cannot arrive while one is still
  // missing.
  processmgr_set_connect_callback(h, optics_pm_connect_cb);
  processmgr_set_disconnect_callback(h, optics_pm_disconnect_cb);
  processmgr_set_resp_proc_ready_callback(h, optics_pm_proc_ready_resp_cb);
  processmgr_set_error_callback(h, optics_pm_error_cb);
  processmgr_set_notify_register_callback(h, optics_pm_notify_cb);
  rc = processmgr_connect(h, 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Failed to connect to PM for notifications, rc %d", rc);
    // The handle belongs to this function until the connect succeeds; g_pm_handle is set only
    // afterwards and so does not keep a destroyed one.
    processmgr_handle_destroy(h);
    return rc;
  }
  g_pm_handle = h;
  // step_reload has already set the active role and prepared the checkpoint tables for this case,
  // which leaves these two steps of become_active.
  if (!ctx->instance_valid) {
    // No role change will ever come: the engines and registrations start now.
    optics_ptah_pm_init();
    optics_sysdb_and_edm_init();
  }
  OPTICS_TRACE("Successfully connected with processmgr for card notificaiton");
  return 0;
}

// A failed connection registers nothing and does not declare the process ready. A failed
// registration, in contrast, does not hold back the ready message.
void optics_pm_connect_cb(processmgr_handle_t *h, int32_t status, uint64_t ctx) {
  if (status != 0) {
    OPTICS_TRACE_ERROR("PM Connection failed with Status %d", status);
    return;
  }
  OPTICS_TRACE("Connected to PM, init PM registration info");
  if (optics_get_driver_ctx()->instance_valid) {
    if (pm_register(h, PROCESSMGR_REG_ROLE_CHANGE, ctx) == 0)
      OPTICS_TRACE("Successfully registered with PM for Node Role Change Notif");
    else
      OPTICS_TRACE_ERROR("Failed to register with PM for Node Role Change Notif");
  }
  if (pm_register(h, PROCESSMGR_REG_CARD_SHUTDOWN, ctx) == 0)
    OPTICS_TRACE("Successfully registered with PM for card Shutdown Notif");
  else
    OPTICS_TRACE_ERROR("Failed to register with PM for card Shutdown Notif");
  const processmgr_proc_info_t rec = proc_record();
  // Sent after the registrations have been requested. The code returned here covers only the
  // request; the process manager's verdict arrives in optics_pm_proc_ready_resp_cb.
  const int rc = processmgr_proc_ready(h, &rec, ctx);
  if (rc != 0) OPTICS_TRACE_ERROR("Failed to set process ready (capi_rc=%d)", rc);
}

void optics_pm_disconnect_cb(processmgr_handle_t *, int32_t status) {
  if (status == 0)
    OPTICS_TRACE("Disconnected from PM CAPI service");
  else
    OPTICS_TRACE_ERROR("Failed to disconnect from PM (status=%d)", status);
}

void optics_pm_proc_ready_resp_cb(processmgr_handle_t *, const processmgr_resp_t *resp, uint64_t, int32_t rc) {
  // A missing response becomes all ones, so it takes the error branch instead of passing for
  // status 0.
  const uint64_t status = resp ? resp->status : ~0ull;
  if (status == 0)
    OPTICS_TRACE("PM Declared process ready");
  else
    OPTICS_TRACE_ERROR("Failed to declare process ready (status=%lx, capi_rc=%d)", (unsigned long)status, rc);
}

void optics_pm_error_cb(processmgr_handle_t *, int32_t err) {
  OPTICS_TRACE_ERROR("Received generic error code %d from PM", err);
}

void optics_pm_notify_cb(processmgr_handle_t *h, const processmgr_notif_t *notif) {
  if (notif == nullptr) return;
  // Bit 9 marks a notification with an event; with it cleared only the informational code is expected.
  if ((notif->code & ~0x200ull) != PROCESSMGR_NOTIF_INFO) {
    OPTICS_TRACE_ERROR("PM notification failure: 0x%lx", (unsigned long)notif->code);
    return;
  }
  // Only the informational code, with or without bit 9, gets this far; the plain one is dropped
  // without counting as an error.
  if (notif->code != PROCESSMGR_NOTIF_EVENT) {
    OPTICS_TRACE("Ignore PM notification: 0x%lx", (unsigned long)notif->code);
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (notif->reg_type == PROCESSMGR_REG_CARD_SHUTDOWN)
    card_shutdown(h);
  else if (notif->reg_type == PROCESSMGR_REG_ROLE_CHANGE)
    role_change(ctx, notif);
  else
    OPTICS_TRACE_ERROR("Invalid reg_type(0x%x) for register cb", notif->reg_type);
}

// A failed configuration registration is traced and the cards are still handled.
void optics_sysdb_and_edm_init(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (optics_sysdb_cfg_init(ctx->evh) != 0) OPTICS_TRACE_ERROR("Optics SysDB init failed");
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    optics_card_ctx &card = ctx->card[k];
    if (!card.present) continue;
    // The same deferred_init field holds optics_card_controllers_init on a first start, so a card
    // has one deferred function at a time and a later assignment replaces the earlier.
    if (ctx->defer_ctrl_init || card.pending_cfg_count)
      card.deferred_init = optics_edm_npu_cfg_init;
    else
      optics_edm_npu_cfg_init(k);
  }
}

// Takes a card index only to fit deferred_init. The two registrations are independent: the second
// is tried even when the first fails.
void optics_edm_npu_cfg_init(uint32_t) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  int rc = optics_phy_edm_init(ctx->evh);
  if (rc != 0) OPTICS_TRACE_ERROR("PHY EDM initialization failed, rc=%d", rc);
  rc = optics_npu_cfg_client_init(ctx);
  if (rc != 0) OPTICS_TRACE_ERROR("npu cfg client init failed. rc %d", rc);
}

void optics_ptah_pm_init(void) {
  if (g_ptah_pm_init_done) return;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const char *name = optics_prog_short_name();
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    // alarm_pm_ready is set while the records of a coherent card are built, so other cards get no
    // engines.
    if (!card.present || !card.alarm_pm_ready) continue;
    int rc = optics_ptah_init(k, name, ctx->instance_valid ? ctx->instance : 0);
    if (rc == 0)
      OPTICS_TRACE("Optics Ptah Init done");
    else
      OPTICS_TRACE_ERROR("Optics Ptah Alarm HW Init failed: rc%x", (unsigned)rc);
    // Runs even when the alarm engine failed to start; neither failure stops the remaining cards.
    rc = optics_pme_init(card.nodeid, name, 0);
    if (rc == 0)
      OPTICS_TRACE("Optics pmengine Init done");
    else
      OPTICS_TRACE_ERROR("Optics pmengine init failed: rc%x", (unsigned)rc);
  }
  // Set whatever the results, even if no card qualified: a later role change does not try again,
  // so the cards must be described before the first call.
  g_ptah_pm_init_done = true;
}

// optics_driver_ctx_reset calls this before it destroys the event manager the handle was created
// on; the next start then initialises the engines again.
void optics_ha_reset(void) {
  g_pm_handle = nullptr;
  g_ptah_pm_init_done = false;
}

}  // extern "C"
