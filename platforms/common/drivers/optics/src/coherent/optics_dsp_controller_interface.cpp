// CoherentDSP controllers of coherent ports: bulk and single creates, deletes, their completions, the wrapper
// bandwidth, module swaps at insertion, debug requests, the PM/alarm ports of both layers and the CoherentDSP
// capability defaults.
#include "optics_coherent.h"

#include <stdio.h>
#include <stdlib.h>

#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_port_caps.h"
#include "optics_req_rec.h"
#include "xcvr/xcvr_module_types.h"

using namespace optics_coh;

namespace {

// Bandwidths here are in kbit/s, so 400000000 is 400 Gbit/s. The value goes out as the payload
// bandwidth of each create and is also the wrapper bandwidth for breakout types that the table in
// optics_coh_dsp_wrapper_bw does not cover.
constexpr uint32_t kPayloadBw = 400000000;
constexpr uint32_t kIntfDsp = 186;

void trace_bo(const optics_ctx *p) {
  OPTICS_TRACE("Optics %d Inst %d update bo_type %d\n", (int)p->port, (int)inst_of(p), (int)p->bo_type);
}

// A one-entry delete of a CoherentDSP handle, sent and released: the library's result or 12.
int send_dsp_delete(uint32_t ifh, uint32_t bo_type, uint32_t port, uint32_t ctrl, uint32_t slot, uint32_t op_type) {
  // The request belongs to this function: it is released after the send whatever the library
  // answers, so only the result code reaches the caller. A failed allocation gives 12 with nothing
  // sent.
  optics_driver_controller_delete_type *d = optics_delete_req_alloc(1);
  if (d == nullptr) return CERR_POSIX_ENOMEM;
  d->ifhandle_array[0] = ifh;
  d->brkt_delete_type[0] = bo_type;
  d->optics_num_optics_delete_type[0] = port;
  d->controller_num_optics_delete_type[0] = ctrl;
  d->slot_num_optics_delete_type[0] = slot;
  d->intf_type = kIntfDsp;
  d->op_type = op_type;
  const int rc = optics_driver_controller_delete(d);
  optics_free_delete_req(d);
  return rc;
}

// The Optics controller's capability update of an insertion: only entry 0 is filled.
void send_insert_caps_update(optics_ctx *p) {
  // A port whose ifh_count is 0 still asks for one entry, so the writes to index 0 below have
  // room.
  optics_driver_controller_update_type *u = optics_update_req_alloc(p->ifh_count != 0 ? p->ifh_count : 1);
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update during OIR insertion for port %d\n", (int)p->port);
    return;
  }
  u->ifhandle_array[0] = main_ifh(p);
  u->slot_num_optics_update_type[0] = slot_of(p);
  if (optics_fill_port_hw_status(p, &u->capabilities_array[0], 1) != 0)
    OPTICS_TRACE_ERROR("Failed to populate capabilities array during DSP optics insertion for port %d\n",
                       (int)p->port);
  u->capabilities_valid = 1;
  const int rc = optics_driver_controller_update(u);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Optics controller update failed during coh_dsp insertion for port %d, err %u\n", (int)p->port,
                       (unsigned)rc);
  optics_free_update_req(u);
}

// The core's handle lookups answer for a port's CoherentDSP handle too; the record is this code's.
int dsp_handle_of(const optics_ctx *port, uint32_t *ifh) {
  // A return of 1 means the port has a CoherentDSP record, not that a controller exists: the
  // handle is 0 before the first create completes and again after a delete. A return of 0 leaves
  // *ifh untouched.
  if (port->dsp_cfg == nullptr) return 0;
  *ifh = port->dsp_cfg->dsp_ifhandle;
  return 1;
}

}  // namespace

extern "C" void optics_coh_wire_hooks(void) {
  optics_lookup_set_dsp_handle_reader(dsp_handle_of);
  // The core's capability fill leaves a coherent port's coherent members to this code.
  optics_caps_set_coherent_fill(optics_coh_dsp_fill_capabilities);
}

extern "C" {

uint32_t optics_coh_dsp_wrapper_bw(uint32_t bo_type) {
  static const uint32_t kBw[] = {200000000, 400000000, 400000000, 400000000, 100000000, 300000000};  // types 7..12
  // Both bounds are tested before the subtraction, which keeps the unsigned index inside the six
  // entries. Type 11 gives index 4 and 100000000, type 12 gives index 5 and 300000000, while types
  // 6 and 13 fall outside and get 400000000.
  return bo_type >= OPTICS_BO_GAUI_2X100 && bo_type <= OPTICS_BO_3X100 ? kBw[bo_type - OPTICS_BO_GAUI_2X100]
                                                                        : kPayloadBw;
}

void optics_coh_dsp_fill_create_req(uint32_t ctrl_num, optics_ctx *port, uint32_t index,
                                    optics_driver_controller_create_type *req) {
  if (port == nullptr) return;
  // bulk_count must already be larger than index when this is called, because it is the only bound
  // on the two arrays written below. A refused entry leaves both the request and the port's create
  // state unchanged.
  if (req == nullptr || index >= (uint32_t)req->bulk_count) {
    OPTICS_TRACE_ERROR("Cant create DSP Controller create req forcntrl %d, fport %d, parent-ifh 0x%x, index %d \n",
                       (int)ctrl_num, (int)port->port, main_ifh(port), (int)index);
    return;
  }
  const optics_card_ctx *card = card_of(port);
  uint32_t inst = inst_of(port), fport = port->port;
  // The platform may number controllers and ports differently from the manager. The translated
  // pair is taken only when the operation exists and returns 0; otherwise the manager's own
  // numbers go out. The completion maps the entry's instance and port back through
  // optics_translate_ctrl_port, so the two directions have to agree.
  auto translate = port->controller != nullptr
                       ? optics_pd_ctrl_op_translate_slot_port(port->controller->pd_ctrl_ops)
                       : nullptr;
  if (translate != nullptr) {
    uint32_t res[3] = {0, inst, fport};
    if (translate(key_of(port), fport, res) == 0) {
      inst = res[1];
      fport = res[2];
    }
  }
  // The controller number here stays the manager's own, unlike the instance in the attribute
  // entry, which may have been translated.
  req->contr_array[index] = ctrl_num;
  optics_driver_intf_attr_type &e = req->intf_attr_array[index];
  e.port = (uint8_t)fport;
  e.slot = (uint8_t)(card != nullptr ? card->slot : 0);
  e.instance = (uint8_t)inst;
  e.speed = (int32_t)port->speed;
  e.parent_ifh = main_ifh(port);
  req->op_type = 1;
  req->intf_type = kIntfDsp;
  req->payload_bw = kPayloadBw;
  trace_bo(port);
  // The request carries one wrapper bandwidth for all its entries, so in a bulk create each fill
  // overwrites the value of the one before. The update sent on completion has a separate value for
  // each port, taken from that port's own breakout type.
  req->wrapper_bw = optics_coh_dsp_wrapper_bw(port->bo_type);
  OPTICS_TRACE("DSP Controller create req for,cntrl %d, fport %d, bo_type %d wrapper_bw %u parent-ifh 0x%x, index %d \n",
               (int)ctrl_num, (int)port->port, (int)port->bo_type, (unsigned)req->wrapper_bw, main_ifh(port),
               (int)index);
  // The state is recorded while the entry is filled, which puts the checkpoint ahead of the send:
  // a restart in between finds the create marked as requested.
  if (port->dsp_cfg != nullptr) {
    port->dsp_cfg->create_del_state = OPTICS_DSP_CREATE_REQ;
    optics_chkpt_save_dsp_cfg(port);
  }
}

void optics_coh_dsp_send_create_req(optics_driver_controller_create_type *req) {
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("Cant send DSP Controller create req \n");
    return;
  }
  OPTICS_TRACE("DSP Controller create req done\n");
  (void)optics_driver_controller_create(req);  // the completion tells the outcome
}

int optics_coh_dsp_controller_create(optics_ctx *port, uint32_t ctrl_num) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  optics_driver_controller_create_type *req = optics_create_req_alloc(1, ctrl_num);
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("DSP Controller create mem failed for port %d\n", (int)port->port);
    return CERR_POSIX_ENOMEM;
  }
  optics_coh_dsp_fill_create_req(ctrl_num, port, 0, req);
  req->bulk_count = 1;
  optics_coh_dsp_send_create_req(req);
  // The send leaves ownership with its caller, so the request is freed here even if the library
  // refused it. The completion releases the request it is handed itself, with a different
  // function.
  optics_create_req_free(req);
  return 0;
}

int optics_coh_dsp_controller_delete(optics_ctx *port, uint32_t ctrl_num, uint32_t op_type) {
  if (port == nullptr || port->dsp_cfg == nullptr || port->coh_cfg == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t ifh = dsp_ifh(port);
  OPTICS_TRACE("delete CoherentDSP cntrl ifhandle 0x%x, fport %d\n", ifh, (int)port->port);
  // Without a handle the call ends before any port is deleted or any state changes, so asking for
  // a delete twice does no harm once the first has completed and cleared the handle.
  if (ifh == 0) return CERR_POSIX_EINVAL;
  // One layer's flag is enough to start the deletion, since each call below handles the Optics and
  // the CoherentDSP layer together. Layer 2 selects the alarm ports and layer 1 the PM ports. They
  // go before the controller they are tied to, and a failure in either does not stop the
  // controller's delete.
  if (port->dsp_cfg->dsp_ptah_port_created || port->coh_cfg->opt_ptah_port_created)
    optics_pm_ptah_port_create_delete(port, 0, 2);
  if (port->dsp_cfg->dsp_pm_port_created || port->coh_cfg->opt_pm_port_created)
    optics_pm_ptah_port_create_delete(port, 0, 1);
  // Set ahead of the send, so that it cannot overwrite the deleted state that the completion
  // stores.
  port->dsp_cfg->create_del_state = OPTICS_DSP_DELETE_REQ;
  const int rc = send_dsp_delete(ifh, port->bo_type, port->port, ctrl_num, slot_of(port), op_type);
  if (rc == CERR_POSIX_ENOMEM)
    OPTICS_TRACE_ERROR("DSP Controller delete alloc mem failed for port %d\n", (int)port->port);
  return rc;
}

void optics_driver_coh_dsp_controller_create_done(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  // A missing array or a count of 0 or less becomes n = 0, which leaves card_idx at -1 and leads
  // to the exit that only releases the request.
  const int n = req->bulk_count > 0 && req->intf_attr_array != nullptr ? req->bulk_count : 0;
  // The slot of entry 0 decides the card for the whole request, so a bulk create must not mix
  // ports of different cards.
  const int card_idx = n > 0 ? optics_get_card_idx_from_slot(req->intf_attr_array[0].slot) : -1;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_driver_controller_update_type *u = nullptr;
  if (card_idx < 0) {
    OPTICS_TRACE_ERROR("Can't find valid card idx\n");
  } else if ((u = optics_update_req_alloc((uint32_t)n)) == nullptr) {
    // Out of memory here ends this completion only; the controllers keep their state 1 and get no update.
    OPTICS_TRACE_ERROR("No mem for intf update resync data");
  } else if ((u->wrapper_bw = static_cast<uint32_t *>(calloc((size_t)n, sizeof(uint32_t)))) == nullptr) {
    OPTICS_TRACE_ERROR("calloc failed for %s \n", "wrapper_bw alloc failed");
    optics_free_update_req(u);
    u = nullptr;
  }
  if (u == nullptr) {
    optics_free_create_req(req);
    return;
  }
  // i walks the request and j the update, so entries that are skipped or have no handle leave no
  // gaps. With three entries of which the second has handle 0, entries 0 and 2 land at update
  // indexes 0 and 1, and bulk_count becomes 2.
  int j = 0;
  uint32_t last_port = 0;
  for (int i = 0; i < n; i++) {
    optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    uint32_t ctrl = 0, fport = 0;
    optics_translate_ctrl_port(ctx, (uint32_t)card_idx, e.instance, e.port, &ctrl, &fport);
    optics_ctx *p = optics_port_by_idx(card_idx, ctrl, fport);
    if (ctrl >= OPTICS_MAX_CTRL || fport >= OPTICS_MAX_PORTS || p == nullptr || p->dsp_cfg == nullptr ||
        p->coh_cfg == nullptr) {
      OPTICS_TRACE_ERROR("Invalid contrller_num/opticsi_num %d/%d in cntroller create cb fn\n", (int)ctrl, (int)fport);
      // A controller the interface manager made for an entry the manager cannot place would stay orphaned.
      if (e.ifh != 0) send_dsp_delete(e.ifh, 0, fport, ctrl, e.slot, 1);
      optics::free_entry_lanes(e);
      continue;
    }
    last_port = fport;
    // The mark stays up from here until the PM and alarm ports have been created at the end of the
    // iteration. An early exit added in between would have to clear it.
    p->coh_cfg->port_oper_inprogress = 1;
    if (e.ifh != 0) {
      optics_dsp_cfg *d = p->dsp_cfg;
      d->dsp_ifhandle = e.ifh;
      d->intf_type = kIntfDsp;
      snprintf(d->name, sizeof d->name, "CoherentDSP%d_%d_%d_%d", 0, 0, (int)ctrl, (int)fport);
      u->ifhandle_array[j] = e.ifh;
      trace_bo(p);
      // Taken from the breakout type at completion time, so a change made since the create was
      // sent is picked up.
      u->wrapper_bw[j] = optics_coh_dsp_wrapper_bw(p->bo_type);
      u->slot_num_optics_update_type[j] = e.slot;
      u->wrapper_bw_valid = 1;
      u->controller_state_array[j] = 1;
      OPTICS_TRACE("Optics %d Inst %d bw %u BW update\n", (int)fport, (int)ctrl, (unsigned)u->wrapper_bw[j]);
      j++;
      optics_chkpt_save_dsp_cfg(p);
      d->create_del_state = OPTICS_DSP_CREATED;
    } else {
      OPTICS_TRACE_ERROR("ifhandle NULL for port %d\n", (int)fport);
    }
    optics::free_entry_lanes(e);
    if (optics_shmem_data *sd = shmem(p)) {
      // The lock covers only this block. It has to be released before
      // optics_pm_ptah_port_create_delete below, which takes the same mutex to store the hardware
      // status. dsp_pm_enable also has to be set by then, because that function reads it as the
      // admin state of the CoherentDSP PM port.
      OPTICS_COH_HW_GUARD(p);
      sd->dsp_pm_enable = 1;
      sd->pm_flags |= 0x10u;
      optics_chkpt_save_port_restart_data(p);
    }
    OPTICS_TRACE("Inst %d, Port %d, Optics ifhandle 0x%x dsp ifh : 0x%x\n", (int)ctrl, (int)fport, main_ifh(p),
                 dsp_ifh(p));
    // Layer 3 is both bits, alarm ports and PM ports. A failure is traced only: the controller
    // keeps its handle, and its entry in the update still goes out.
    const uint32_t rc = optics_pm_ptah_port_create_delete(p, 1, 3);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics pm,ptah port create failed, err 0x%x\n", (int)ctrl, (int)fport, rc);
    p->coh_cfg->port_oper_inprogress = 0;
  }
  // The end of a resync is reported once per request, after the loop has recreated the alarm ports
  // of all its entries.
  if (req->is_resync) {
    OPTICS_TRACE("DSP_INTF resync for port %d\n", (int)last_port);
    optics_ptah_resync_end();
  }
  u->state_valid = 1;
  u->bulk_count = j;
  const int rc = optics_driver_controller_update(u);
  optics_free_update_req(u);
  if (rc != 0) OPTICS_TRACE_ERROR("Optics controller update failed, err 0x%x\n", (unsigned)rc);
  // Released last, because the loop reads the entries and the resync flag from it.
  optics_free_create_req(req);
  OPTICS_TRACE("Controller create done cb for %d ports, freed allocated memory\n", n);
}

void optics_coh_dsp_delete_done(optics_driver_controller_delete_type *req) {
  if (req == nullptr || req->bulk_count <= 0 || req->slot_num_optics_delete_type == nullptr ||
      req->controller_num_optics_delete_type == nullptr || req->optics_num_optics_delete_type == nullptr)
    return;
  for (int i = 0; i < req->bulk_count; i++) {
    // Each entry finds its card from its own slot, and one that cannot be placed does not stop the
    // rest. The controller and port numbers are used without translation, since send_dsp_delete
    // stored them in the manager's numbering.
    const int card_idx = optics_get_card_idx_from_slot(req->slot_num_optics_delete_type[i]);
    if (card_idx < 0) {
      OPTICS_TRACE_ERROR("Can't find card idx from del req. slot %d index %d\n",
                         (int)req->slot_num_optics_delete_type[i], i);
      continue;
    }
    optics_ctx *p = optics_port_by_idx(card_idx, req->controller_num_optics_delete_type[i],
                                       req->optics_num_optics_delete_type[i]);
    if (p == nullptr || p->dsp_cfg == nullptr) continue;
    // The zero handle is what allows a new controller later: both the insertion handling and the
    // debug create test it before they send a create.
    p->dsp_cfg->dsp_ifhandle = 0;
    p->dsp_cfg->create_del_state = OPTICS_DSP_DELETED;
    optics_chkpt_save_dsp_cfg(p);
  }
}

void optics_coh_dsp_bw_update(optics_ctx *port) {
  if (port == nullptr) return;
  optics_driver_controller_update_type *u = optics_update_req_alloc(1);
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update for port %d\n", (int)port->port);
    return;
  }
  // The handle is not tested here; the capability fill calls this function only after checking
  // that it is not 0.
  u->ifhandle_array[0] = dsp_ifh(port);
  u->wrapper_bw_valid = 1;
  // The bandwidth array is allocated separately from the update request. Nothing here frees it
  // directly; that is left to optics_free_update_req, on the error path as well as after the send.
  u->wrapper_bw = static_cast<uint32_t *>(calloc(1, sizeof(uint32_t)));
  if (u->wrapper_bw == nullptr) {
    OPTICS_TRACE_ERROR("calloc failed for %s \n", "wrapper_bw alloc failed");
    optics_free_update_req(u);
    return;
  }
  trace_bo(port);
  u->wrapper_bw[0] = optics_coh_dsp_wrapper_bw(port->bo_type);
  u->slot_num_optics_update_type[0] = slot_of(port);
  const int rc = optics_driver_controller_update(u);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Coh  controller update failed for port %d, err %u\n", (int)port->port, (unsigned)rc);
  optics_free_update_req(u);
}

int optics_coh_dsp_optics_insert(optics_ctx *port, uint32_t ctrl_num, uint32_t prev_optics_type, uint32_t prev_speed,
                                 uint32_t new_speed, uint32_t xcvr_enable) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  const bool now_coh = is_coh(port);
  const bool was_coh = OPTICS_TYPE_IS_COHERENT(prev_optics_type);
  const int fp = port->port;
  OPTICS_TRACE("Controller_num %d Port %d: prev_optics_type 0x%x,prev_speed %d, new_speed %d, CohDsp ifhandle 0x%x \n",
               (int)ctrl_num, fp, prev_optics_type, (int)prev_speed, (int)new_speed, dsp_ifh(port));
  // This case comes before the comparison of old and new module: an enabled transceiver with a
  // coherent module and no dsp_present mark gets its controller whatever was plugged in before and
  // at whatever speed.
  if (xcvr_enable && now_coh && port->dsp_present == 0) {
    OPTICS_TRACE("Controller_num %d Port %d: transceiver enabled for dsp type optics create dsp cntrl \n",
                 (int)ctrl_num, fp);
    const int rc = optics_coh_dsp_controller_create(port, ctrl_num);
    port->dsp_present = 1;
    return rc;
  }
  // From here the mark follows the module now inserted, while the cases below decide from the
  // previous type what has to be sent.
  port->dsp_present = now_coh ? 1 : 0;
  if (was_coh && !now_coh) {
    OPTICS_TRACE("Controller_num %d Port %d: coherent optics was removed,and non-coherent optics is inserted, delete "
                 "cntrl \n",
                 (int)ctrl_num, fp);
    return optics_coh_dsp_controller_delete(port, ctrl_num, 1);
  }
  if (was_coh && now_coh) {
    OPTICS_TRACE("Controller_num %d Port %d: coherent optics was removed,and coherent optics is inserted \n",
                 (int)ctrl_num, fp);
    // A coherent module replaced by another keeps the existing controller, so nothing is sent.
    // Only a port left without a handle gets the capability update and then a create.
    if (dsp_ifh(port) != 0) return 0;
    OPTICS_TRACE("Controller_num %d Port %d: coherent controller null,\ncreate cntrl \n", (int)ctrl_num, fp);
    send_insert_caps_update(port);
    return optics_coh_dsp_controller_create(port, ctrl_num);
  }
  // Only an unchanged speed leads to a create here. If the speed differs, for example a prev_speed
  // of 100 and a new_speed of 400, the function returns 0 and sends nothing.
  if (!was_coh && now_coh && new_speed == prev_speed) {
    OPTICS_TRACE("Controller_num %d Port %d: same speed non-coherent optics was removed, and coherent optics is "
                 "inserted,create cntrl \n",
                 (int)ctrl_num, fp);
    send_insert_caps_update(port);
    return optics_coh_dsp_controller_create(port, ctrl_num);
  }
  return 0;
}

int optics_coh_dsp_debug_req(uint32_t card_idx, uint32_t ctrl_num, uint32_t port_num, uint32_t is_create) {
  if (ctrl_num >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Coherent DSP debug req for invalid cntrl %d\n", (int)ctrl_num);
    return CERR_POSIX_EINVAL;
  }
  const Optics_Ctrl_ctx *ctrl = optics_ctrl_by_idx((int)card_idx, ctrl_num);
  // The port must lie in the controller's own range: with start_port 4 and num_ports 4, ports 4 to
  // 7 pass and 3 and 8 are refused.
  if (ctrl == nullptr || port_num < ctrl->start_port || port_num >= (uint32_t)ctrl->start_port + ctrl->num_ports ||
      port_num >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Coherent DSP debug req for invalid port %d\n", (int)port_num);
    return CERR_POSIX_EINVAL;
  }
  optics_ctx *p = optics_port_by_idx((int)card_idx, ctrl_num, port_num);
  const uint32_t ifh = dsp_ifh(p);
  // A create needs a zero handle and a delete a non-zero one. The other two combinations fall
  // through to the trace and 22, which prevents a second controller on the port.
  if (is_create && ifh == 0) return optics_coh_dsp_controller_create(p, ctrl_num);
  if (!is_create && ifh != 0) return optics_coh_dsp_controller_delete(p, ctrl_num, 1);
  OPTICS_TRACE_ERROR("Coherent DSP debug invalid request, port %d, ifhandle 0x%x, is_create %d\n", (int)port_num, ifh,
                     (int)is_create);
  return CERR_POSIX_EINVAL;
}

void optics_coh_dsp_fill_capabilities(optics_ctx *port, vexl_optics_icpe_intf_capabilities_data *c) {
  if (port == nullptr || c == nullptr) return;
  // A port without a restart record counts as enabled; only a record with transceiver_disable set
  // makes a present module look absent.
  const bool present = OPTICS_STATE_IS_PRESENT(port->state) &&
                       (port->restart_rec == nullptr || port->restart_rec->transceiver_disable == 0);
  OPTICS_TRACE("Update COHDSP Capabilities port %d calc_optics_present %d\n", (int)port->port, present ? 1 : 0);
  if (present) vexl_optics_icpe_intf_capabilities_data_set_module_present(c, 1);
  const optics_card_ctx *card = card_of(port);
  if (present && is_coh(port) && card != nullptr &&
      !optics_pd_port_deleted_in_mode(card->idx, port->controller->board_type, port->port_mode, inst_of(port),
                                      port->port)) {
    // The module type is tested before the breakout, so a QSFP_TYPE_DD_400G_KRV_ZRP module gets 0
    // even on a 1X100 port. Other modules get -30 on 1X100 and -100 on the remaining breakouts.
    const int32_t tx = port->optics_type == QSFP_TYPE_DD_400G_KRV_ZRP ? 0 : port->bo_type == OPTICS_BO_1X100 ? -30 : -100;
    vexl_optics_icpe_intf_capabilities_data_set_f9(c, tx);
    vexl_optics_icpe_intf_capabilities_data_set_f11(c, 2);
    vexl_optics_icpe_intf_capabilities_data_set_f15(c, 0);
    vexl_optics_icpe_intf_capabilities_data_set_f18(c, -160001);
    vexl_optics_icpe_intf_capabilities_data_set_f19(c, 160001);
    vexl_optics_icpe_intf_capabilities_data_set_f26(c, 98);
    vexl_optics_icpe_intf_capabilities_data_set_f37(c, -160000);
    vexl_optics_icpe_intf_capabilities_data_set_f38(c, 160000);
    vexl_optics_icpe_intf_capabilities_data_set_f40(c, 900);
    vexl_optics_icpe_intf_capabilities_data_set_f42(c, 8000);
    vexl_optics_icpe_intf_capabilities_data_set_f86(c, 1);
    // Filling the block has a side effect: a port with a live controller is also sent its current
    // wrapper bandwidth.
    if (dsp_ifh(port) != 0) {
      OPTICS_TRACE("Optics %d Inst %d bo_type %d BW update\n", (int)port->port, (int)inst_of(port),
                   (int)port->bo_type);
      optics_coh_dsp_bw_update(port);
    }
  }
  // These defaults are written for an absent or non-coherent module too. None of them touches a
  // field set in the coherent block above, so neither group overwrites the other.
  vexl_optics_icpe_intf_capabilities_data_set_f1(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f2(c, 97);
  vexl_optics_icpe_intf_capabilities_data_set_f3(c, 61);
  vexl_optics_icpe_intf_capabilities_data_set_f7(c, -150);
  vexl_optics_icpe_intf_capabilities_data_set_f8(c, 50);
  vexl_optics_icpe_intf_capabilities_data_set_f12(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f14(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f16(c, -160000);
  vexl_optics_icpe_intf_capabilities_data_set_f17(c, 160000);
  vexl_optics_icpe_intf_capabilities_data_set_f20(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f24(c, 0);
  vexl_optics_icpe_intf_capabilities_data_set_f25(c, 100);
  vexl_optics_icpe_intf_capabilities_data_set_f28(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f30(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f32(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f39(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f41(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f43(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f44(c, 0);
  vexl_optics_icpe_intf_capabilities_data_set_f45(c, 8000);
  vexl_optics_icpe_intf_capabilities_data_set_f46(c, 0);
  vexl_optics_icpe_intf_capabilities_data_set_f47(c, 4000);
  vexl_optics_icpe_intf_capabilities_data_set_f57(c, 786464);
  vexl_optics_icpe_intf_capabilities_data_set_f63(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f64(c, 1);
  vexl_optics_icpe_intf_capabilities_data_set_f85(c, 28);
  vexl_optics_icpe_intf_capabilities_data_set_f119(c, 1);
}

uint32_t optics_pm_ptah_port_create_delete(optics_ctx *port, uint32_t is_create, uint32_t layer) {
  if (port == nullptr) {
    OPTICS_TRACE_ERROR("Optics context NULL\n");
    return CERR_POSIX_EINVAL;
  }
  uint32_t card_idx = 0, ctrl = 0, fport = 0;
  uint8_t lane = 0, is_dsp = 0;
  // The Optics handle must resolve to a port before anything is created or deleted. The controller
  // and port numbers found here serve the traces and the TAS recovery at the end.
  int rc = optics_get_ctrl_port_by_ifh(main_ifh(port), &card_idx, &ctrl, &fport, &lane, &is_dsp);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Fetch port number failed. err 0x%x\n", (unsigned)rc);
    return (uint32_t)rc;
  }
  OPTICS_TRACE("Inst %d, Port %d, layer %d is_create %d Optics pm ptah port create del\n", (int)ctrl, (int)fport,
               (int)layer, (int)is_create);
  // A delete handles the alarm ports first, then the PM ports, and returns from this branch, so it
  // never reaches the admin state updates or the TAS recovery.
  if (!is_create) {
    if (layer & 2u) {
      rc = optics_ptah_delete_port(port);
      if (rc == 0)
        OPTICS_TRACE("Inst %d Port %d, port deleted from ptah db \n", (int)ctrl, (int)fport);
      else
        OPTICS_TRACE_ERROR("Optics ptah inst %d port %d delete failed, err 0x%x\n", (int)ctrl, (int)fport,
                           (unsigned)rc);
    }
    if (layer & 1u) {
      uint32_t node = 0;
      optics_ptah_get_nodeid(port, &node);
      rc = optics_pme_port_create_delete(port, 0);
      if (rc != 0) {
        OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics pmengine port delete failed, err 0x%x\n", (int)ctrl, (int)fport,
                           (unsigned)rc);
        return (uint32_t)rc;
      }
      OPTICS_TRACE("Inst %d Port %d, port deleted from pm db \n", (int)ctrl, (int)fport);
    }
    return (uint32_t)rc;
  }
  int failed = 0;
  if (layer & 2u) {
    rc = optics_ptah_create_port(port);
    if (rc == 0) {
      OPTICS_TRACE("Inst %d, Port %d, Optics ptah port create success\n", (int)ctrl, (int)fport);
      // New alarm ports are enabled at once, CoherentDSP (type 1) and then Optics (type 0). The PM
      // ports further down instead take their admin state from the enable flags in the restart
      // record.
      optics_pm_ptah_admin_state_update(port, 1, 1, 2);
      optics_pm_ptah_admin_state_update(port, 1, 0, 2);
    } else {
      OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics ptah port create failed, err 0x%x\n", (int)ctrl, (int)fport,
                         (unsigned)rc);
      // An alarm port failure is remembered for the closing trace and does not keep the PM ports
      // from being created.
      failed = rc;
    }
  }
  if (layer & 1u) {
    uint32_t node = 0;
    optics_ptah_get_nodeid(port, &node);
    rc = optics_pme_port_create_delete(port, 1);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics PME port create failed, err 0x%x\n", (int)ctrl, (int)fport,
                         (unsigned)rc);
      failed = rc;
    } else {
      OPTICS_TRACE("Inst %d, Port %d, Optics PME port create success \n", (int)ctrl, (int)fport);
      const optics_shmem_data *sd = shmem(port);
      // Without a restart record both PM ports are set to admin state 0.
      optics_pm_ptah_admin_state_update(port, sd != nullptr && sd->dsp_pm_enable ? 1 : 0, 1, 1);
      optics_pm_ptah_admin_state_update(port, sd != nullptr && sd->optics_pm_enable ? 1 : 0, 0, 1);
      auto read = optics_pd_port_op_get_hw_status(port->pd_port_ops);
      optics_hw_status_alarms st{};
      // A fresh status is read so that the new PM ports start with current values. A platform
      // without this operation gives CERR_POSIX_EOPNOTSUPP, and like any failed read that ends the
      // function before the TAS recovery.
      rc = read != nullptr ? read(key_of(port), port->port, &st, 0) : CERR_POSIX_EOPNOTSUPP;
      if (rc != 0) {
        OPTICS_TRACE_ERROR("Optics hw status read failed. err 0x%x \n", (unsigned)rc);
        return (uint32_t)rc;
      }
      // This call takes the hardware-status mutex itself, so it has to stay outside the guarded
      // block that follows. Only the status is stored; the alarm bitmaps are not rebuilt here.
      optics_set_coh_hw_status_alarms_pme_counters(port, &st, OPTICS_COH_STORE_STATUS);
      if (port->hw_status != nullptr) {
        OPTICS_COH_HW_GUARD(port);  // the poll thread converts into the same engine nodes
        optics_pme_counters_update(port, &st);
      }
    }
  }
  const optics_coh_cfg *cc = port->coh_cfg;
  const optics_dsp_cfg *dc = port->dsp_cfg;
  if (failed != 0)
    OPTICS_TRACE_ERROR("PM PTAH Admin state update failed port %d inst %d  admin_st_optics %d admin_state_dsp %d rc "
                       "%d\n",
                       (int)fport, (int)ctrl, cc ? cc->optics_pm_admin_state : 0, dc ? dc->otu_pm_admin_state : 0,
                       failed);
  else
    OPTICS_TRACE("Inst %d, Port %dadmin_st_optics %d admin_state_dsp %d pm/ptah admin state  update success\n",
                 (int)ctrl, (int)fport, cc ? cc->optics_pm_admin_state : 0, dc ? dc->otu_pm_admin_state : 0);
  optics_shmem_data *sd = shmem(port);
  if (sd != nullptr && sd->tas_flags != 0 && sd->tas_recovery_pending != 0) {
    OPTICS_TRACE("Inst %d, Port %d Resume TAS recovery\n", (int)ctrl, (int)fport);
    // Cleared before the call, because optics_tas_recovery can leave the recovery pending again
    // when it finds no port; clearing afterwards would lose that mark.
    sd->tas_recovery_pending = 0;
    optics_tas_recovery(ctrl, port);
  }
  return (uint32_t)rc;
}

}  // extern "C"
