// Completion of a controller delete: the ports forget the deleted handles, and the second half of the change the
// delete began runs by its operation type (re-creation after an insertion or a quad change, the breakout's speed
// follow-up and retimer restore, a card's sensor buffer, the port-mode re-creation), then the inventory refresh.
//
// Main event thread only. The request copy is this handler's from the call on and is released on every path.
#include <stdlib.h>

#include "optics_breakout.h"
#include "optics_cfg_item.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_done_internal.h"
#include "optics_driver_lib.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_op_internal.h"
#include "optics_queue.h"
#include "optics_req_rec.h"

namespace {

using optics_done::G;
using optics_op::Place;

// Bytes of the port's hardware information that cache the FEC setting per subport.
constexpr size_t kSubportFecAt = 171;
constexpr size_t kSubportFecLen = 8;

// An entry of the request resolved to its port: false when no card has its slot (traced as the caller names it)
// or its numbers are outside the records.
bool resolve(const optics_driver_controller_delete_type *r, int32_t i, const char *no_card_fmt, Place &pl) {
  const int found = optics_op::place_of(r->slot_num_optics_delete_type[i], r->controller_num_optics_delete_type[i],
                                        r->optics_num_optics_delete_type[i], "optics_controller_delete_done_cb", pl);
  if (found < 0) OPTICS_TRACE_ERROR(no_card_fmt, (int)r->slot_num_optics_delete_type[i], (int)i);
  return found == 0;
}

constexpr char kNoCard[] = "Can't find card idx from del req. slot %d index %d\n";

optics_card_ctx *card_of(const Place &pl) { return &optics_get_driver_ctx()->card[pl.card]; }

void update_ifh_count(const optics_driver_controller_delete_type *r) {
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    const int found =
        optics_op::place_of(r->slot_num_optics_delete_type[i], r->controller_num_optics_delete_type[i] & 0xffffu,
                            r->optics_num_optics_delete_type[i] & 0xffffu, "optics_update_ifhcount", pl);
    if (found < 0) OPTICS_TRACE_ERROR("[optics_update_ifhcount] Can't find card idx from del req. del idx %d\n", (int)i);
    if (found != 0) continue;
    optics_ctx *p = pl.rec;
    const uint32_t bo = p->bo_type;
    if (r->op_type == OP_TYPE_BREAKOUT || p->breakout_in_progress != 0) {
      OPTICS_TRACE("[optics_update_ifhcount] Update IFH cnt to 1 for BO.  delele req op_type %d. bo_in_prog %d\n",
                   (int)r->op_type, (int)p->breakout_in_progress);
      p->ifh_count = 1;
    } else if (r->op_type == OP_TYPE_PORT_MODE_CHG &&
               (bo == OPTICS_BO_GAUI_2X100 || bo == OPTICS_BO_4X100 || bo == OPTICS_BO_1X100 || bo == OPTICS_BO_3X100)) {
      p->ifh_count = 1;
    } else {
      for (uint32_t h = 0; h < optics_done::ifh_used(p); ++h) p->ifhandles[h] = 0;
      p->ifh_count = 0;
    }
  }
}

// Re-initialises the module of a port whose quad changed speed.
void quad_reinit(const Place &pl, uint32_t op_type) {
  optics_card_ctx *card = card_of(pl);
  Optics_Ctrl_ctx *ctrl = &card->controller[pl.ctrl];
  optics_ctx *p = pl.rec;
  const optics_pd_ctrl_id key = optics_done::key_of(card, pl.ctrl);
  if (auto port_quad = optics_pd_card_op_port_quad(card->card_ops)) {
    const int q = port_quad(OPTICS_PD_KEY(0, card->slot), p->port);
    if (q < 0 || q >= OPTICS_MAX_QUADS) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: quad %d outside the controller's quads, no quad handling\n",
                         (int)pl.ctrl, (int)pl.port, q);
    } else if (q != 0) {
      if (auto set_speed = optics_pd_port_op_set_speed(p->pd_port_ops)) {
        if (ctrl->quad_speed[q] == OPTICS_QUAD_SPEED_10G) (void)set_speed(key, pl.port, 10 * G, nullptr);
        else if (ctrl->quad_speed[q] == OPTICS_QUAD_SPEED_25G) (void)set_speed(key, pl.port, 25 * G, nullptr);
      }
    }
  }
  int rc = 0;
  if (auto port_init = optics_pd_port_op_port_init(p->pd_port_ops)) rc = port_init(key, pl.port, p->an_info);
  if (rc != 0) {
    if (rc == CERR_POSIX_EOPNOTSUPP && p->alarm_flags != nullptr &&
        p->alarm_flags[OPTICS_FM_FAULT_UNSUPPORTED].declared == 0) {
      const int frc = optics_pfm_declare_fault((uint32_t)pl.card, pl.ctrl, OPTICS_FM_FAULT_UNSUPPORTED, "RAISE", 1,
                                               p->port);
      if (frc != 0 && op_type == OP_TYPE_OIR)
        OPTICS_TRACE_ERROR("Failed to rasie fault for typeOPTICS_FM_FAULT_UNSUPPORTED for port %d with rc %d\n",
                           (int)p->port, frc);
      else if (frc != 0)
        OPTICS_TRACE_ERROR("Failed to raise fault fortype OPTICS_FM_FAULT_UNSUPPORTEDfor port %d with rc %d\n",
                           (int)p->port, frc);
    } else {
      OPTICS_TRACE_ERROR("Controller %d Port %d, quad change sfp init failed\n", (int)pl.ctrl, (int)pl.port);
    }
  }
  for (size_t b = 0; b < kSubportFecLen; ++b) p->hw_info[kSubportFecAt + b] = (uint8_t)(p->fec_enable & 0xffu);
  if (auto mode_config = optics_pd_port_op_port_mode_config(p->pd_port_ops)) {
    const int mrc = mode_config(key, pl.port, p->bo_type, card);
    if (mrc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: Port mode config failed 0x%x\n", (int)pl.ctrl, (int)pl.port,
                         (unsigned)mrc);
  }
}

// A record of a controller the card does not have: a create cannot name it, and an element left blank for it
// would queue work on a port that no completion of the create names.
bool undescribed(const Place &pl) {
  if (pl.rec->controller != nullptr && pl.rec->controller->card != nullptr) return false;
  OPTICS_TRACE_ERROR("Controller %d Port %d: not on the card, not re-created\n", (int)pl.ctrl, (int)pl.port);
  return true;
}

// Registers every port of the request with the inventory, with an optional trace per port.
void register_all(const optics_driver_controller_delete_type *r, const char *trace_fmt) {
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, kNoCard, pl)) continue;
    if (trace_fmt != nullptr) OPTICS_TRACE(trace_fmt, (int)pl.port);
    optics_inv_register_fru((uint8_t)pl.ctrl, pl.rec);
  }
}

// Plain delete (insertion or removal, quad change): the ports' interfaces are built again. False when the
// rebuild request cannot be allocated: the completion ends at once.
bool plain(optics_driver_controller_delete_type *r) {
  uint32_t last_ctrl = 0;
  if (r->extra_arg1 != 0) {
    for (int32_t i = 0; i < r->bulk_count; ++i) {
      Place pl;
      if (!resolve(r, i, kNoCard, pl)) continue;
      quad_reinit(pl, OP_TYPE_OIR);
      last_ctrl = pl.ctrl;
    }
  }
  if (r->is_port_mode_chg != 0) {
    OPTICS_TRACE(" Handling operations->is_port_mode_chg\n ");
    optics_remove_intermediate_reqs(r);
  }
  const uint64_t want = 2ull * (uint32_t)(r->bulk_count > 0 ? r->bulk_count : 0);
  optics_driver_controller_create_type *n = want <= UINT32_MAX ? optics_create_req_alloc((uint32_t)want, last_ctrl) : nullptr;
  if (n == nullptr) {
    OPTICS_TRACE_ERROR("Failed to allocate a create ptr\n");
    return false;
  }
  n->intf_type = OPTICS_INTF_TYPE_OPTICS;
  uint32_t idx = 0;
  Place prev;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, kNoCard, pl) || undescribed(pl)) continue;
    optics_ctx *p = pl.rec;
    const uint32_t board = card_of(pl)->controller[pl.ctrl].board_type;
    if (optics_pd_port_deleted_in_mode((uint32_t)pl.card, board, p->port_mode, pl.ctrl, pl.port)) {
      OPTICS_TRACE("Handling skip check port %d,port_mode %d\n ", (int)pl.port, (int)p->port_mode);
      continue;
    }
    if (p->port_mode == 7 && optics_port_num_is_odd(board, pl.port)) {
      OPTICS_TRACE("4x10G 4x25G mode. Unused port deleted. No need to create\n");
      continue;
    }
    if (p->breakout_in_progress != 0) {
      OPTICS_TRACE("OIR. Port %d. Breakout In Progress. Skip processing as create is already in queue\n",
                   (int)p->port);
      continue;
    }
    const bool mode_456 = p->port_mode == 4 || p->port_mode == 5 || p->port_mode == 6;
    if (mode_456 || (p->bo_type != 0 && optics_done::is_2x_family(p->optics_type) && !pl.same(prev))) {
      OPTICS_TRACE("Handling default creation port %d op_type %d \n", (int)p->port, (int)r->op_type);
      (void)optics_fill_port_capabilities(n, idx, p, 0, r->op_type, pl.ctrl);
      ++idx;
    }
    if (p->port_mode == 4) p->bo_type = OPTICS_BO_2X100;
    else if (p->port_mode == 5) p->bo_type = OPTICS_BO_4X10;
    else if (p->port_mode == 6) p->bo_type = OPTICS_BO_4X25;
    if (!pl.same(prev)) {
      const int rc = optics_fill_port_capabilities(n, idx, p, p->bo_type, r->op_type, pl.ctrl);
      ++idx;
      if (rc != 0)
        OPTICS_TRACE_ERROR("Quad config create construction failed for  Controller :%d optics:%d, rc:%d\n",
                           (int)pl.ctrl, (int)pl.port, rc);
    }
    prev = pl;
  }
  if (idx == 0) {
    OPTICS_TRACE_ERROR("No create. free create ptr\n");
    optics_free_create_req(n);
  } else {
    OPTICS_TRACE("Handling create pointer idx %d \n", (int)idx);
    n->bulk_count = (int32_t)idx;
    // The batch item moves to the re-creation, whose completion resumes it: the delete's queued copies give it up.
    // Once they have all settled it is the re-creation's only if their settlement did not resume it already.
    const auto *item = static_cast<const optics_cfg_item *>(r->verify_info);
    const bool held = optics_op_give_up_delete_item(item, OP_TYPE_OIR) != 0;
    n->verify_info = held || (item != nullptr && item->delete_resume == 0) ? r->verify_info : nullptr;
    r->verify_info = nullptr;
    // The delete's proxied card command stays the delete's: its settlement answers it (and the server releases
    // it), before or after this reply. Handed on, it would be answered a second time, or after its release.
    n->sysdb_info = nullptr;
    (void)add_create_req_to_list(n, 0);
  }
  if (r->extra_arg1 != 0) register_all(r, nullptr);
  if (r->is_port_mode_chg != 0) register_all(r, "Handling inv post port_mode for port %d \n");
  return true;
}

// Breakout removed: a speed that changed meanwhile is followed up, then the retimers are restored.
void breakout_removed(optics_driver_controller_delete_type *r) {
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, "Can't find card idx from pst brkt del reqslot %d index %d\n", pl)) continue;
    optics_card_ctx *card = card_of(pl);
    optics_ctx *p = pl.rec;
    optics_port_restart_rec *s = p->restart_rec;
    if (s != nullptr && s->old_speed != s->new_speed) {
      OPTICS_TRACE("Handling speed change operation post breakout delete, old speed = %d, new speed = %d for port "
                   "%d\n",
                   (int)s->old_speed, (int)s->new_speed, (int)pl.port);
      if (s->new_speed == 0) {
        uint32_t def = 0;
        if (auto get_default = optics_pd_port_op_get_default_speed(p->pd_port_ops))
          (void)get_default(optics_done::key_of(card, pl.ctrl), pl.port, &def);
        if (def == s->old_speed) {
          OPTICS_TRACE("Old speed matches with default speed for the port %d, so skip oir handling operation \n",
                       (int)pl.port);
          continue;
        }
      }
      if (p->breakout_in_progress != 0) {
        if (optics_done::is_2x_family(p->optics_type)) {
          OPTICS_TRACE("Port %d. Deleted old BO interface. Existing optics is 2x. skip handling as should already "
                       "creating 2x interfaces\n",
                       (int)pl.port);
          continue;
        }
        if (s->new_speed == 0) {
          OPTICS_TRACE("Port %d. Deleted old BO interface. Existing port speed is 0.  This can be due to no optics "
                       "present. skip handling as should already creating default interfaces\n",
                       (int)pl.port);
          continue;
        }
      }
      if (r->verify_info != nullptr)
        for (port_op_req *e = p->op_list; e != nullptr; e = e->next)
          optics_remove_verify_info_from_reqs(e, r->verify_info);
      uint32_t err = 0;
      const int rc = optics_breakout_2x_handler((uint32_t)pl.card, pl.ctrl, pl.port, &err, 0, 0, r->verify_info);
      if (err != 0)
        OPTICS_TRACE_ERROR("Controller %d Port %d: OIR insertion 2x100G/2x200G special handling failed 0x%x post "
                           "breakout delete\n",
                           (int)pl.ctrl, (int)pl.port, (unsigned)err);
      if (rc == 1) {
        const uint32_t drc = optics_delete_port_intfs(p, pl.ctrl, nullptr, r->verify_info);
        if (drc != 0 && drc != (uint32_t)OPTICS_BATCH_SUSPENDED)
          OPTICS_TRACE_ERROR("OIR handling failed for port %d post breakout delete, err %u\n", (int)p->port, drc);
      }
      OPTICS_TRACE("Triggered oir delete for port %d because there is a speed mismatch\n", (int)pl.port);
      s->old_speed = s->new_speed;
      optics_chkpt_save_port_restart_data(p);
      optics_coh_hwinfo_default_update(pl.ctrl, p);
    }
    if (p->dsp_cfg != nullptr && p->dsp_cfg->dsp_ifhandle != 0) {
      OPTICS_TRACE("Update coherent controller wrappr_bw for port %d\n ", (int)pl.port);
      optics_coh_dsp_bw_update(p);
    }
    optics_check_port_speed_supported((uint32_t)pl.card, pl.ctrl, pl.port);
    optics_done::mismatch_check(card, pl.ctrl, p);
  }
  Place last;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, kNoCard, pl) || pl.same(last)) continue;
    last = pl;
    optics_card_ctx *card = card_of(pl);
    if (auto apply = optics_pd_card_op_breakout_apply(card->card_ops))
      (void)apply(optics_done::key_of(card, pl.ctrl), pl.port, 0);
    OPTICS_TRACE("configure retimer breakout for, controller %d,optics-num %d, oper-idx %d \n", (int)pl.ctrl,
                 (int)pl.port, (int)i);
  }
}

void card_removed(const optics_driver_controller_delete_type *r) {
  if (r->bulk_count < 1) return;
  const int k = optics_get_card_idx_from_slot(r->slot_num_optics_delete_type[0]);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from del req. slot %d index 0\n", (int)r->slot_num_optics_delete_type[0]);
    return;
  }
  const uint32_t c = r->controller_num_optics_delete_type[0];
  (void)optics_env_port_buf_free((uint32_t)k, c);
  OPTICS_TRACE("Controller %d polling cleanup done\n", (int)c);
}

// Quad reconfiguration: modules re-initialised and every port re-created without breakout. False when the
// request cannot be allocated: the completion ends at once.
bool quad_recreate(optics_driver_controller_delete_type *r) {
  Place last;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, kNoCard, pl)) continue;
    quad_reinit(pl, OP_TYPE_QUAD_RECONFIG);
    last = pl;
  }
  optics_driver_controller_create_type *n =
      r->bulk_count > 0 ? optics_create_req_alloc((uint32_t)r->bulk_count, last.ctrl) : nullptr;
  if (n == nullptr) {
    OPTICS_TRACE_ERROR("Failed to allocate a create ptr\n");
    return false;
  }
  uint32_t idx = 0;
  for (int32_t i = 0; i < r->bulk_count && last.card >= 0; ++i) {
    const uint32_t c = r->controller_num_optics_delete_type[i];
    const uint32_t q = r->optics_num_optics_delete_type[i];
    Place pl;
    pl.rec = optics_op::port_rec(last.card, c, q, "optics_controller_delete_done_cb");
    pl.card = last.card;
    pl.ctrl = c;
    pl.port = q;
    if (pl.rec == nullptr || undescribed(pl)) continue;
    const int rc = optics_fill_port_capabilities(n, idx++, pl.rec, 0, OP_TYPE_QUAD_RECONFIG, c);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Quad config create construction failed for  Controller :%d optics:%d, rc:%d\n", (int)c,
                         (int)q, rc);
  }
  if (idx == 0) {
    // Nothing to re-create: the proxied card command stays the delete's, whose settlement answers it.
    optics_free_create_req(n);
    register_all(r, nullptr);
    return true;
  }
  n->bulk_count = (int32_t)idx;
  n->verify_info = r->verify_info;
  // Settling a quad change's delete answers nothing: its proxied card command moves to the re-creation, whose
  // settlement answers it; the delete's queued copies give it up.
  n->sysdb_info = r->sysdb_info;
  optics_op_give_up_sysdb(r->sysdb_info);
  r->sysdb_info = nullptr;
  (void)add_create_req_to_list(n, 0);
  register_all(r, nullptr);
  return true;
}

// Every distinct port of the request tells the inventory its interfaces went.
void inventory_refresh(const optics_driver_controller_delete_type *r) {
  Place prev;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    Place pl;
    if (!resolve(r, i, kNoCard, pl)) {
      if (pl.card < 0) break;
      continue;
    }
    if (pl.same(prev)) continue;
    prev = pl;
    optics_ctx *p = pl.rec;
    if (p->breakout_in_progress == 0) {
      p->bo_type = 0;
      p->if_speed = p->speed;
    }
    OPTICS_TRACE("Skipping controller create and updating the inventory since controller is already present for "
                 "port %d with speed %s\n",
                 (int)pl.port, optics_speed_name(p->if_speed));
    if (optics_done::inv_send(OPTICS_INV_CMD_PORT_DELETED, pl.ctrl, pl.port, p) == CERR_POSIX_ENOMEM) {
      OPTICS_TRACE_ERROR("No mem for inv thread data\n");
      break;
    }
  }
}

}  // namespace

extern "C" void optics_controller_delete_done_cb(optics_driver_controller_delete_type *r) {
  if (r == nullptr || optics_get_driver_ctx() == nullptr) {
    OPTICS_TRACE_ERROR("No cntrl delete type in controller delete cb fn\n");
    optics_free_delete_req(r);
    return;
  }
  if (r->intf_type == OPTICS_INTF_TYPE_COH_DSP) {
    OPTICS_TRACE("CoherentDSP cntrl delete done\n");
    optics_coh_dsp_delete_done(r);
    optics_free_delete_req(r);
    return;
  }
  // A copy without its arrays names no port: nothing to do but release it.
  if (r->slot_num_optics_delete_type == nullptr || r->controller_num_optics_delete_type == nullptr ||
      r->optics_num_optics_delete_type == nullptr)
    r->bulk_count = 0;
  update_ifh_count(r);
  bool go_on = true;
  switch (r->op_type) {
    case OP_TYPE_OIR: go_on = plain(r); break;
    case OP_TYPE_BREAKOUT: breakout_removed(r); break;
    case OP_TYPE_CARD_DELETE: card_removed(r); break;
    case OP_TYPE_QUAD_RECONFIG: go_on = quad_recreate(r); break;
    case OP_TYPE_PORT_MODE_CHG: go_on = optics_port_mode_recreate(r) == 0; break;
    default: break;
  }
  const int32_t count = r->bulk_count;
  if (go_on) inventory_refresh(r);
  optics_free_delete_req(r);
  if (go_on) OPTICS_TRACE("Controller delete done cb for %d ports, freed memory\n", (int)count);
}
