// Completion of a controller update: each port finishes the work the update stood for (a speed change, a
// media-type change, a port-mode change, a module initialisation). The port's queued operation itself is
// completed by the dispatcher's completion or its timer.
//
// Main event thread only. The request copy is this handler's from the call on and is released on every path.
#include "optics_cfg_item.h"
#include "optics_done_internal.h"
#include "optics_driver_lib.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_op_internal.h"
#include "optics_queue.h"
#include "optics_req_rec.h"

namespace {

const optics_cfg_item *item_of(const optics_driver_controller_update_type *u) {
  return static_cast<const optics_cfg_item *>(u->verify_info);
}

void speed_done(const optics_driver_controller_update_type *u, uint32_t c, uint32_t p, optics_ctx *rec) {
  optics_speed_set_complete(c, p, rec, item_of(u));
  rec->speed = optics_get_port_speed(0, rec);
}

void port_done(const optics_driver_controller_update_type *u, int k, uint32_t c, uint32_t p, optics_ctx *rec) {
  const bool deleting = optics_done::delete_option(u->verify_info, u->sysdb_info);
  switch (u->op_type) {
    case OP_TYPE_OIR:
      if (u->speed_chg != 0) {
        speed_done(u, c, p, rec);
        if (deleting) rec->is_speed_changed = 0;
        optics_inv_register_fru((uint8_t)c, rec);
      } else if (u->media_type_chg != 0) {
        (void)optics_driver_preconfig_media_type((uint32_t)k, c, p);
      } else if (u->is_port_mode_chg != 0) {
        optics_port_mode_change_handler((uint32_t)k, c, p, u->is_port_mode_chg, OP_TYPE_OIR, u->verify_info,
                                        u->sysdb_info);
      }
      break;
    case OP_TYPE_PORT_MODE_CHG:
      optics_port_mode_change_handler((uint32_t)k, c, p, u->is_port_mode_chg, OP_TYPE_PORT_MODE_CHG, u->verify_info,
                                      u->sysdb_info);
      break;
    case OP_TYPE_SPEED_CHG:
      // An item being deleted no longer holds a configured speed: the fault is judged without it first.
      if (deleting) {
        rec->is_speed_changed = 0;
        optics_check_port_speed_supported((uint32_t)k, c, p);
      }
      speed_done(u, c, p, rec);
      optics_inv_register_fru((uint8_t)c, rec);
      break;
    case OP_TYPE_MEDIA_TYPE_CHG:
      (void)optics_driver_preconfig_media_type((uint32_t)k, c, p);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" void optics_controller_update_done_cb(optics_driver_controller_update_type *u) {
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("No cntrl update type in controller update cb fn\n");
    return;
  }
  if (u->slot_num_optics_update_type == nullptr) {
    OPTICS_TRACE_ERROR("No slot num array in update type in controller update cb fn\n");
    optics_free_update_req(u);
    return;
  }
  const int32_t count = u->bulk_count;
  const int k = count > 0 ? optics_get_card_idx_from_slot(u->slot_num_optics_update_type[0]) : -1;
  if (count > 0 && k < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from update req. slot %d index 0\n", (int)u->slot_num_optics_update_type[0]);
    optics_free_update_req(u);
    return;
  }
  OPTICS_TRACE("Controller update done cb for %d ports\n", (int)count);
  // The copy's proxied card command belongs to the queued update it came from; once that was settled the record was
  // answered and released, and the copy's pointer is stale.
  if (u->sysdb_info != nullptr && !optics_op_holds_sysdb(u->sysdb_info)) u->sysdb_info = nullptr;
  const bool numbered = u->controller_num_optics_update_type != nullptr && u->optics_num_optics_update_type != nullptr;
  for (int32_t i = 0; i < count && numbered; ++i) {
    const uint32_t c = u->controller_num_optics_update_type[i];
    const uint32_t p = u->optics_num_optics_update_type[i];
    optics_ctx *rec = optics_op::port_rec(k, c, p, "optics_controller_update_done_cb");
    OPTICS_TRACE("Controller update done cb for controller: %d port: %d optics: %p op_type: %d speed_chg: %d "
                 "media_type_chg: %d, port_mode_chng %d\n",
                 (int)c, (int)p, (void *)rec, (int)u->op_type, (int)u->speed_chg, (int)u->media_type_chg,
                 (int)u->is_port_mode_chg);
    if (rec != nullptr) port_done(u, k, c, p, rec);
  }
  optics_free_update_req(u);
  OPTICS_TRACE("Controller update done cb for %d ports, freed memory\n", (int)count);
}
