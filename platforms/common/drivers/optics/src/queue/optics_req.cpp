// Controller request records for the operation queue.
#include "optics_queue.h"

#include <stdio.h>
#include <stdlib.h>

#include "hostos/ctrace/ctrace.h"
#include "optics_driver_lib.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_req_rec.h"

namespace {

// Lanes of a breakout entry and the port speed it implies: set only without a module unless `always`.
struct BoLanes {
  uint32_t bo_type;
  uint32_t lane_speed;
  uint8_t lanes;
  // 0 leaves the port record's speed as it is, so only the interface speed follows the lanes.
  uint32_t port_speed;
  bool always;
};
// Speeds are held in kbit/s: 100 * kGbit is 100000000, and the largest here, 800 * kGbit, still
// fits the signed 32-bit speed of an entry.
constexpr uint32_t kGbit = 1000000;
// Row 7, for example, gives two lanes of 100G and, when no module is present, a port speed of
// 400G; rows 8 and 15 set the port speed even with a module in place.
constexpr BoLanes kBoLanes[] = {
    {3, 10 * kGbit, 4, 0, false},        {5, 25 * kGbit, 4, 0, false},       {6, 50 * kGbit, 2, 0, false},
    {7, 100 * kGbit, 2, 400 * kGbit, false}, {8, 100 * kGbit, 2, 200 * kGbit, true}, {9, 100 * kGbit, 4, 400 * kGbit, false},
    {10, 50 * kGbit, 8, 400 * kGbit, false}, {11, 100 * kGbit, 1, 400 * kGbit, false}, {12, 100 * kGbit, 3, 400 * kGbit, false},
    {13, 100 * kGbit, 8, 800 * kGbit, false}, {14, 400 * kGbit, 2, 800 * kGbit, false}, {15, 200 * kGbit, 2, 400 * kGbit, true},
};

// The lane row of a breakout; any breakout without a row runs no lanes at the port's own speed.
BoLanes bo_lanes(uint32_t bo_type, uint32_t port_speed) {
  for (const BoLanes &b : kBoLanes)
    if (b.bo_type == bo_type) return b;
  // With 0 lanes and port speed 0, the caller makes an empty subport list and leaves the port
  // record's speed alone.
  return {bo_type, port_speed, 0, 0, false};
}

// The speed an entry starts from: the port's own while controllers are still being initialised, else the port
// speed rules, replaced by the port's default when the card does not support it.
uint32_t entry_speed(const optics_card_ctx *card, optics_ctx *p, uint32_t ctrl) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  uint32_t s = ctx->ctrl_init_pending ? p->speed : optics_get_port_speed(card->board_type, p);
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(ctrl, card->slot);
  auto supported = optics_pd_card_op_speed_supported(card->card_ops);
  // The check is optional: without the hook the speed is accepted as it is, and without a
  // default-speed hook an unsupported speed is kept.
  if (supported != nullptr && supported(key, p->port, s, card->slot) == 0) {
    if (auto get_default = optics_pd_port_op_get_default_speed(p->pd_port_ops)) get_default(key, p->port, &s);
  }
  // A restart record with the transceiver disabled overrides everything above: its saved speed is
  // used without the card's support check.
  optics_port_restart_rec *rr = p->restart_rec;
  if (rr != nullptr && rr->transceiver_disable) {
    s = rr->old_speed;
    optics_chkpt_save_port_restart_data(p);
    // Only the port record's breakout changes here; the caller works from its own bo_type
    // argument, already written to the request. A saved 400G on a module that defaults to 2x200
    // marks the port 2X200, for instance.
    if (s == 400 * kGbit && OPTICS_TYPE_DEFAULT_2X200(p->optics_type)) p->bo_type = OPTICS_BO_2X200;
    if (s == 200 * kGbit && OPTICS_TYPE_DEFAULT_2X100(p->optics_type)) p->bo_type = OPTICS_BO_2X100;
    OPTICS_TRACE("speed set to %d from oldspeed as transceiver is disabled\n", (int)s);
  }
  return s;
}

// The presence bit is set for false as well, so a field explicitly turned off differs from one
// never given.
void set_init_bool(vexl_optics_icpe_intf_init_data &init, uint8_t &field, uint32_t bit, bool v) {
  field = v ? 1 : 0;
  vexl_set(init.vexl_present, bit);
}

}  // namespace

// Besides the entry, this updates the port record (speed, if_speed, and on some paths bo_type and
// hw_info_applied). Later steps override earlier ones: the starting speed, then the breakout's
// lane speed, then the rules that zero the entry's speed. A return of 12 comes after the port
// speeds were already written.
extern "C" int optics_fill_port_capabilities(optics_driver_controller_create_type *req, uint32_t idx, optics_ctx *p,
                                             uint32_t bo_type, uint32_t op_type, uint32_t ctrl) {
  if (req == nullptr || p == nullptr || req->intf_attr_array == nullptr || req->bulk_count <= 0 ||
      idx >= (uint32_t)req->bulk_count || p->controller == nullptr || p->controller->card == nullptr)
    return CERR_POSIX_EINVAL;
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx *card = p->controller->card;
  optics_driver_intf_attr_type &e = req->intf_attr_array[idx];
  // A failure here is only traced; the entry is still completed and queued.
  if (optics_fill_port_hw_status(p, &e.capabilities, bo_type == 0 ? 1 : 0) != 0)
    OPTICS_TRACE_ERROR("Failed to populate capabilities array during controller create for port %d\n", (int)p->port);
  uint32_t inst = ctrl;
  uint32_t port = p->port;
  // The platform may number the port differently on the wire. Without the hook, or when it fails,
  // the caller's numbers stand.
  if (auto location = optics_pd_ctrl_op_port_location_get(p->controller->pd_ctrl_ops)) {
    uint32_t res[3] = {0, ctrl, p->port};
    if (location(OPTICS_PD_KEY(ctrl, card->slot), p->port, res) == 0) {
      inst = res[1];
      port = res[2];
    }
  }
  req->breakout_array[idx] = bo_type;
  // The request array keeps the caller's controller number, while the entry's instance and port
  // carry the translated ones.
  req->contr_array[idx] = ctrl;
  e.slot = (uint8_t)card->slot;
  e.port = (uint8_t)port;
  e.instance = (uint8_t)inst;
  req->op_type = op_type;
  req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  set_init_bool(e.init_data, e.init_data.f8, vexl_optics_icpe_intf_init_data__bit_f8,
                bo_type == 0 && ctx->xcvr_disable_supported != 0);

  const uint32_t s = entry_speed(card, p, ctrl);
  // A speed change with no configured speed left sends 0 instead of the computed speed, and the
  // port record takes that 0 too.
  e.speed = p->is_speed_changed && p->config_speed == 0 ? 0 : (int32_t)s;
  p->speed = p->if_speed = (uint32_t)e.speed;
  OPTICS_TRACE("Optics port %d, qsfp type %s breakout type %d speed %d\n", (int)p->port,
               optics_speed_name((uint32_t)e.speed), (int)bo_type, (int)e.speed);
  char boot[96];
  snprintf(boot, sizeof boot, "Slot %d Port %d QSFP type %s", (int)card->slot, (int)p->port,
           optics_speed_name(p->speed));
  epm_trace(1, boot);
  epm_trace(4, boot);

  if (bo_type != 0) {
    // Traced for bo_type 7 without a module: the entry gets speed 100000000, subport_count 2 and
    // subports 0 and 1; if_speed becomes 100G and the port's speed 400G. With a module present the
    // port's speed stays as set above.
    const BoLanes row = bo_lanes(bo_type, p->speed);
    // Lane arrays from an earlier fill are released first, since the allocation below replaces
    // their pointers.
    optics::free_entry_lanes(e);
    if (!optics::alloc_entry_lanes(e, row.lanes)) return CERR_POSIX_ENOMEM;
    e.flag = 2;
    e.speed = (int32_t)row.lane_speed;
    e.subport_count = row.lanes;
    for (uint8_t l = 0; l < row.lanes; ++l) e.subport_array[l] = l;
    p->if_speed = row.lane_speed;
    if (row.port_speed != 0 && (row.always || !OPTICS_STATE_IS_PRESENT(p->state))) p->speed = row.port_speed;
  }

  // Otherwise these three fields are not touched, so their presence bits are not set here.
  if (p->nominal_speed == 400 * kGbit || p->nominal_speed == 800 * kGbit || p->coherent_word != 0 ||
      (ctx->no_default_2x100 != 0 && p->nominal_speed == 100 * kGbit)) {
    set_init_bool(e.init_data, e.init_data.f5, vexl_optics_icpe_intf_init_data__bit_f5, true);
    set_init_bool(e.init_data, e.init_data.f6, vexl_optics_icpe_intf_init_data__bit_f6, true);
    set_init_bool(e.init_data, e.init_data.f7, vexl_optics_icpe_intf_init_data__bit_f7, true);
  }

  const bool skip_rule = p->skip_intf_create != 0;
  // Only the entry's speed is zeroed in either branch; the port record keeps the speeds set above.
  // A restart or a breakout takes the first branch, so an absent interface handle does not hold it
  // back.
  if ((ctx->no_default_2x100 == 0 && p->skip_intf_create2 == 0) || ctx->restart_flag != 0 || bo_type != 0) {
    if (skip_rule) {
      e.speed = 0;
      OPTICS_TRACE("Optics port %d, Skip intf creation\n", (int)p->port);
    }
  } else if (p->ifhandles[0] == 0) {
    // First start of a port the platform leaves to its configuration: no interface until it is configured.
    e.speed = 0;
    p->hw_info_applied = 0;
  }
  OPTICS_TRACE("Optics port %d breakout type %d speed %d intf_attr_array[%d].speed %d restarted %s ifhandle 0x%x\n",
               (int)p->port, (int)bo_type, (int)p->speed, (int)idx, (int)e.speed,
               ctx->restart_flag ? "TRUE" : "FALSE", p->ifhandles[0]);
  return 0;
}

extern "C" uint32_t optics_delete_port_intfs(optics_ctx *p, uint32_t ctrl, port_op_req **out, void *verify_info) {
  if (p == nullptr || p->controller == nullptr || p->controller->card == nullptr) return CERR_POSIX_EINVAL;
  optics_driver_controller_delete_type *req = optics_delete_req_alloc(OPTICS_MAX_IFH);
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("Controller delete alloc mem failed for port %d\n", (int)p->port);
    return CERR_POSIX_ENOMEM;
  }
  const uint32_t slot = p->controller->card->slot;
  // The clamp keeps the count within the request's fixed-size arrays.
  const uint32_t count = p->ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : p->ifh_count;
  const bool has_intfs = count != 0;
  // Every element gets the port's place, even past the real interface count; bulk_count, set
  // below, tells how many count.
  for (uint32_t i = 0; i < OPTICS_MAX_IFH; ++i) {
    req->slot_num_optics_delete_type[i] = slot;
    req->controller_num_optics_delete_type[i] = ctrl;
    req->optics_num_optics_delete_type[i] = p->port;
    if (!has_intfs) OPTICS_TRACE("Adding del req for ctrl%d, port %d without ifh\n", (int)ctrl, (int)p->port);
  }
  req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  if (!has_intfs) {
    req->op_type = OP_TYPE_OIR;
    // The queue consumes the request whatever it returns, so it must not be touched or freed
    // afterwards.
    return add_delete_req_to_list(req, out, 0);
  }
  if (p->op_list == nullptr) {
    // The queue refills the handles of a delete that has to wait when it starts.
    for (uint32_t i = 0; i < OPTICS_MAX_IFH; ++i) {
      req->ifhandle_array[i] = p->ifhandles[i];
      req->brkt_delete_type[i] = p->bo_type;
    }
    // A port with 4 interfaces sends 4, although the arrays were filled to their full size.
    req->bulk_count = (int32_t)count;
  }
  req->op_type = verify_info != nullptr ? OP_TYPE_PORT_MODE_CHG : OP_TYPE_OIR;
  req->verify_info = verify_info;
  req->sysdb_info = nullptr;
  return add_delete_req_to_list(req, out, verify_info != nullptr ? 1 : 0);
}

extern "C" uint32_t get_optics_position(uint32_t slot, uint32_t port, uint32_t ctrl) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return 0;
  }
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)slot);
    return 0;
  }
  // An out-of-range controller reads element 0 merely to stay inside the array; the check below
  // then refuses it.
  const uint8_t first = ctx->card[k].controller[ctrl < OPTICS_MAX_CTRL ? ctrl : 0].start_port;
  const uint8_t n = ctx->card[k].controller[ctrl < OPTICS_MAX_CTRL ? ctrl : 0].num_ports;
  // Ports are numbered across the controller's own window: start_port 4 with num_ports 8 accepts 4
  // to 11. The last test bounds the index into the port records.
  if (ctrl >= OPTICS_MAX_CTRL || port < first || port >= (uint32_t)(uint8_t)(first + n) || port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Invalid port number %d in get_optics_position\n", (int)port);
    return 0;
  }
  return ctx->card[k].controller[ctrl].optics[port].position;
}
