// Port properties and the operation-flow requests of the dispatcher: operation complete and type, card type,
// dying-gasp completion, admin event manager query, media type change, OIR disable/enable and the NPU host-TX reset
// report.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "optics_events.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_servers.h"

using optics_dispatch::allowed;
using optics_dispatch::find_ctrl;
using optics_dispatch::find_port;
using optics_dispatch::get_u16;
using optics_dispatch::get_u32;
using optics_dispatch::get_subport_req;
using optics_dispatch::get_u8;
using optics_dispatch::PortRef;
using optics_dispatch::reply;
using optics_dispatch::SubportReq;

namespace {

// Caps the count a request may claim before anything is allocated for it. At 1024 a list request
// needs 25 + 3 x 1024 = 3097 bytes, and a property request 24 + 12 x 1024 = 12312.
constexpr uint32_t kMaxListEntries = 1024;
// Bytes per entry of a port property request. port_props reads three 16-bit fields of it: the port
// at offset 0, the instance at 2 and the slot at 8.
constexpr size_t kPropEntry = 12;
constexpr uint32_t kMaxHtxRetries = 10;

// Card types whose PHYs need a synchronised init: the platform's choice of two codes per class (board enumeration
// values); the second class only on ports below 32.
constexpr uint32_t kPhySyncAllPorts[] = {57, 58};
constexpr uint32_t kPhySyncLowPorts[] = {74, 75};
constexpr uint32_t kPhySyncLowPortLimit = 32;

// Takes the array by reference with its size, so a list that does not have exactly two codes fails
// to compile.
bool in_list(const uint32_t (&list)[2], uint32_t v) { return list[0] == v || list[1] == v; }

// The three byte lists (ports, instances, slots) of codes 3, 8 and 22, checked against the bytes received.
struct PortLists {
  // Entry i of the three vectors together names one port. After read_lists returns 0 each vector
  // holds exactly count entries, which is what lets the handlers index all three with one loop
  // variable.
  std::vector<uint8_t> ports, instances, slots;
  uint8_t flag = 0;
  int32_t count = 0;
};

// Codes 3 and 8: count at 20 (signed), flag at 24, the lists from 25. Code 22: count at 20, lists from 24, flag
// after them. Either way the request must hold 25 + 3 x count bytes. 0, 22 for a count out of range or a short
// request, 12 without memory.
int read_lists(const event_msg_t *msg, bool flag_after, PortLists *out) {
  uint32_t raw = 0;
  if (!get_u32(msg, OPTICS_DISPATCH_HDR, &raw)) return CERR_POSIX_EINVAL;
  const int32_t count = (int32_t)raw;
  // The sign test comes first, so that a raw value such as 0xffffffff is refused as -1 and never
  // reaches the cast below.
  if (count < 0 || (uint32_t)count > kMaxListEntries) return CERR_POSIX_EINVAL;
  // The total is the same in both layouts, since the flag takes one byte before or after the
  // lists. With count 2 it is 31: codes 3 and 8 have the flag at 24, ports at 25, instances at 27
  // and slots at 29; code 22 has instances at 24, ports at 26, slots at 28 and the flag at 30.
  const uint64_t need = 25 + 3 * (uint64_t)count;
  if (need > msg->len) return CERR_POSIX_EINVAL;
  const uint8_t *d = static_cast<const uint8_t *>(msg->data);
  const size_t first = flag_after ? 24 : 25;
  // The callers are C entry points of the dispatcher, so an allocation failure is turned into a
  // status here and does not leave as an exception.
  try {
    out->ports.resize((size_t)count);
    out->instances.resize((size_t)count);
    out->slots.resize((size_t)count);
  } catch (...) {
    return CERR_POSIX_ENOMEM;
  }
  // Code 22 lists instances first, codes 3 and 8 ports first.
  std::vector<uint8_t> &a = flag_after ? out->instances : out->ports;
  std::vector<uint8_t> &b = flag_after ? out->ports : out->instances;
  // An empty list is valid and copies nothing. The test is needed because data() of an empty
  // vector may be null, which memcpy does not accept even for zero bytes.
  if (count > 0) {
    memcpy(a.data(), d + first, (size_t)count);
    memcpy(b.data(), d + first + (size_t)count, (size_t)count);
    memcpy(out->slots.data(), d + first + 2 * (size_t)count, (size_t)count);
  }
  // With the flag last, its offset depends on the count: for count 2 it is 24 + 3 x 2 = 30, the
  // last byte that the length check covered.
  out->flag = flag_after ? d[first + 3 * (size_t)count] : d[24];
  out->count = count;
  // Outside centralized mode the node's own slot stands for every entry.
  for (uint8_t &s : out->slots) s = (uint8_t)optics_dispatch::request_slot(s);
  return 0;
}

// ---- Port properties ----

uint32_t quad_speed_of(const PortRef &r) {
  auto quad_index = optics_pd_card_op_port_quad(r.card->card_ops);
  if (quad_index == nullptr) return 0;
  const int idx = quad_index(r.key(), r.port_num);
  // Index 0 means that the port belongs to no quad with a speed of its own, so quad_speed[0] is
  // never read here.
  if (idx == 0) return 0;
  // The platform's answer picks a record entry: one beyond the records gives no speed.
  if (idx < 0 || idx >= OPTICS_MAX_QUADS) {
    OPTICS_TRACE_ERROR("Controller %u Port %u: quad index %d out of range\n", r.ctrl_idx, r.port_num, idx);
    return 0;
  }
  // The speeds are in kbit/s. Any other setting is reported as 0, just as for a port without a
  // quad.
  switch (r.ctrl->quad_speed[idx]) {
    case OPTICS_QUAD_SPEED_10G:
      return 10000000;
    case OPTICS_QUAD_SPEED_25G:
      return 25000000;
    default:
      return 0;
  }
}

// Gives 300 for a present port that the platform reports at exactly 1000000 kbit/s (1G), and 0 for
// everything else. A failed speed query is only traced and also gives 0, so it does not cost the
// client the rest of the record.
uint32_t carrier_delay_of(const PortRef &r) {
  if (!r.present() || r.port->speed_query_flags == 0) return 0;
  auto speed = optics_pd_port_op_get_optics_speed(r.port->pd_port_ops);
  if (speed == nullptr) return 0;
  uint32_t kbps = 0;
  const int rc = speed(r.key(), r.port_num, &kbps);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %u Port %u in get_optics_speed failed, rc=%d\n", r.ctrl_idx, r.port_num, rc);
    return 0;
  }
  return kbps == 1000000 ? 300 : 0;
}

// Settles the FEC fields of a record from the fec_enable that fill_prop has already copied in, and
// may overwrite it. Two breakout types with at least two interfaces have rules of their own; these
// return early and leave fec_line_side as it was initialised. For example, type 5 with FEC enabled
// and fec_kind 2 is reported as fec_type 2 with fec_enable 0.
void fec_rules(const PortRef &r, uint32_t bo_type, optics_port_prop *rec) {
  const optics_ctx *p = r.port;
  if (r.present() && p->ifh_count >= 2 && bo_type == 5) {
    if (rec->fec_enable == 0)
      rec->fec_type = 0;
    else if (p->fec_kind == 4)
      rec->fec_type = 4;
    else if (p->fec_kind == 2) {
      rec->fec_type = 2;
      rec->fec_enable = 0;
    } else
      rec->fec_type = 1;
    return;
  }
  // This breakout type ignores the port's own FEC setting: the answer is fec_type 2 with
  // fec_enable 0 whatever was configured.
  if (r.present() && p->ifh_count >= 2 && bo_type == 3) {
    rec->fec_enable = 0;
    rec->fec_type = 2;
    return;
  }
  rec->fec_type = rec->fec_enable != 0 ? 1 : 0;
  rec->fec_line_side = p->line_fec;
}

// One record: 0, or 22 for a type name that does not fit.
int fill_prop(const PortRef &r, uint16_t req_port, optics_port_prop *rec) {
  const optics_ctx *p = r.port;
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // The length is bounded by the source field, so a name that fills it without a terminator is not
  // read past its end. A name as long as the record's field is refused as well, because one byte
  // must stay free for the terminator.
  const size_t name_len = strnlen(p->optics_type_str, sizeof p->optics_type_str);
  if (name_len >= sizeof rec->type_str) {
    OPTICS_TRACE_ERROR(
        "Failed to initialize qsfp port type string. QSFP_PORT_TYPE_STR_MAX_LEN (%d) is not enough to store type_str "
        "of length %d\n",
        (int)sizeof rec->type_str, (int)name_len);
    return CERR_POSIX_EINVAL;
  }
  // While a breakout is pending and the port has an operation queued, the breakout type comes from
  // that operation and not from the port's current value. The FEC rules below use the same choice,
  // so the record is consistent in itself.
  const uint32_t bo_type = ctx->pending_breakout != 0 && p->op_list != nullptr ? p->op_list->breakout_type
                                                                             : p->bo_type;
  rec->optics_type = p->optics_type;
  rec->npu_position = get_optics_position(r.slot, r.port_num, r.ctrl_idx);
  rec->inserted = r.present() ? 1 : 0;
  const optics_lane_settings &ls = p->lane_settings;
  rec->pre = ls.pre;
  rec->main = ls.main;
  rec->post = ls.post;
  rec->driver = ls.driver;
  rec->fec_enable = p->fec_enable;
  rec->dfe = ls.dfe;
  rec->lp_dfe = ls.lp_dfe;
  rec->br_dfe = ls.br_dfe;
  // A non-zero override wins over the port's own mode; 0 means that no override is set.
  rec->cr_mode = p->cr_mode_override != 0 ? p->cr_mode_override : p->cr_mode;
  rec->fec_supported = (uint8_t)p->fec_supported;
  rec->carrier_delay = carrier_delay_of(r);
  rec->quad_speed = quad_speed_of(r);
  const uint32_t card_type = r.ctrl->board_type;
  // With card type 74, port 31 gives 1 and port 32 gives 0; with card type 57 the port number does
  // not matter. The port compared is the one named in the request.
  rec->need_phy_init_sync =
      in_list(kPhySyncAllPorts, card_type) || (in_list(kPhySyncLowPorts, card_type) && req_port < kPhySyncLowPortLimit)
          ? 1
          : 0;
  rec->pre2 = ls.pre2;
  rec->post2 = ls.post2;
  rec->post3 = ls.post3;
  rec->breakout_type = bo_type;
  rec->card_type = card_type;
  // The platform function is optional. Without it the field keeps the value the record was
  // initialised with.
  if (auto skip_mirror = optics_pd_card_op_skip_mirror_port(r.card->card_ops))
    rec->skip_mirror_port = skip_mirror(card_type, r.key(), r.port_num);
  rec->port_mode = p->port_mode;
  rec->is_coherent_optics = optics_is_coh_type_207(p->optics_type) || optics_is_coh_type_208(p->optics_type) ||
                                    optics_is_coh_type_220(p->optics_type)
                                ? 1
                                : 0;
  rec->fips = p->fips;
  rec->media_type = p->media_type;
  // With the power budget feature off every port counts as granted. With it on, the restart record
  // decides, and a port without such a record counts as not granted.
  rec->is_power_budget_granted =
      r.ctrl->power_budget_feature_enabled == 0 ? 1 : (p->restart_rec != nullptr ? p->restart_rec->power_budget_granted : 0);
  // Copies the characters only: the terminator is the zero already in the record, so fill_prop
  // must be given a freshly initialised one.
  memcpy(rec->type_str, p->optics_type_str, name_len);
  rec->autoneg = p->an_enable;
  // Must come after fec_enable is set above, since the rules read it, and before the trace, which
  // shows the final values.
  fec_rules(r, bo_type, rec);
  OPTICS_TRACE("Inst %d\n", (int)r.ctrl_idx);
  OPTICS_TRACE(
      "Port %u type %u pos %u ins %u fec %u/%u/%u line %u cr %u bo %u card 0x%x mode %u quad %u delay %u sync %u "
      "media %u fips %u pwr %u an %u str %s\n",
      r.port_num, rec->optics_type, rec->npu_position, rec->inserted, rec->fec_enable, rec->fec_type,
      rec->fec_supported, rec->fec_line_side, rec->cr_mode, rec->breakout_type, rec->card_type, rec->port_mode,
      rec->quad_speed, rec->carrier_delay, rec->need_phy_init_sync, rec->media_type, rec->fips,
      rec->is_power_budget_granted, rec->autoneg, rec->type_str);
  return 0;
}

// The whole request: the received bytes, or the sender's full message completed with msg_read. 0, 22 or 12.
int whole_request(const event_msg_t *msg, std::vector<uint8_t> *buf) {
  const int full = msg_get_clinfo_m_srcmsglen(msg->clinfo);
  const uint8_t *d = static_cast<const uint8_t *>(msg->data);
  // A negative length, or one no larger than what was received, means there is nothing further to
  // fetch, and the received bytes are used as they are.
  if (full < 0 || (uint64_t)full <= msg->len) {
    buf->assign(d, d + msg->len);
    return 0;
  }
  try {
    buf->assign(d, d + msg->len);
    buf->resize((size_t)full);
  } catch (...) {
    OPTICS_TRACE_ERROR("Failed to malloc message buffer for client 0x%x\n", msg->clinfo);
    return CERR_POSIX_ENOMEM;
  }
  const size_t rest = (size_t)full - msg->len;
  // The read continues where the received part stops. With 1000 of 1224 bytes received, it asks
  // for 224 bytes at message offset 1000 and places them at the same offset of the buffer.
  const int n = msg_read(msg->clinfo, buf->data() + msg->len, rest, msg->len);
  // A short read is refused outright: the tail would still hold the zeros from resize, and these
  // would be parsed as entries for port 0, instance 0.
  if (n < 0 || (size_t)n != rest) {
    OPTICS_TRACE_ERROR("msg_read failed for client 0x%x\n", msg->clinfo);
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("Message buffer allocated for client 0x%x: %zu received, %d read\n", msg->clinfo, (size_t)msg->len, n);
  return 0;
}

// Builds the value from single bytes, so the entry needs no alignment and the host's byte order
// does not matter: 0x34, 0x12 gives 0x1234.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (uint16_t)p[1] << 8); }

// Every record of the request, or the status that ends it without records.
int port_props(const event_msg_t *msg, std::vector<optics_port_prop> *out) {
  std::vector<uint8_t> req;
  int rc = whole_request(msg, &req);
  if (rc != 0) return rc;
  // The count field must be wholly present before it is read; the entries are checked against the
  // real size only once the count is known.
  if (req.size() < OPTICS_DISPATCH_HDR + 4) return CERR_POSIX_EINVAL;
  const uint8_t *d = req.data();
  const uint32_t count = (uint32_t)d[20] | (uint32_t)d[21] << 8 | (uint32_t)d[22] << 16 | (uint32_t)d[23] << 24;
  // The product is taken in 64 bits so that it cannot wrap. Three entries need 24 + 12 x 3 = 60
  // bytes; extra bytes after them are accepted and ignored.
  if (count > kMaxListEntries || 24 + kPropEntry * (uint64_t)count > req.size()) return CERR_POSIX_EINVAL;
  try {
    // All records exist from the start, so record i answers entry i even when an earlier port was
    // passed over.
    out->assign(count, optics_port_prop{});
  } catch (...) {
    OPTICS_TRACE_ERROR("Failed to calloc port properties array\n");
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = d + 24 + kPropEntry * i;
    const uint16_t port = le16(e);
    const uint16_t inst = le16(e + 2);
    // A bad instance ends the whole request, unlike a bad port further down, which only leaves its
    // own record blank.
    if (inst >= OPTICS_MAX_CTRL) {
      OPTICS_TRACE_ERROR("Invalid inst %d in get_port_prop \n", (int)inst);
      return CERR_POSIX_EINVAL;
    }
    PortRef r = find_ctrl("get_port_prop", le16(e + 8), inst);
    if (r.status != 0) return r.status;
    // Port numbers are absolute: a controller with start_port 4 and num_ports 8 takes 4 to 11. The
    // last test keeps the number inside the optics array, which is indexed directly and not
    // relative to start_port.
    if (port < r.ctrl->start_port || port >= (uint32_t)r.ctrl->start_port + r.ctrl->num_ports ||
        port >= OPTICS_MAX_PORTS) {
      OPTICS_TRACE_ERROR("Invalid port %d inst %d in get_port_prop \n", (int)port, (int)inst);
      continue;
    }
    // find_ctrl was asked for the controller only. The port half is filled in here, because
    // fill_prop and its helpers read both the port number and the port record from r.
    r.port_num = port;
    r.port = &r.ctrl->optics[port];
    rc = fill_prop(r, port, &(*out)[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

// Permission is checked before any byte of the request is parsed. As in the other handlers here, a
// failure reaches the client through the reply status, while the handler itself returns 0.
int get_port_prop(event_msg_t *msg, void *) {
  std::vector<optics_port_prop> recs;
  int status = allowed(msg, DISPATCH_PORT_PROP);
  if (status == 0) status = port_props(msg, &recs);
  // A request ended early still gets its answer (status, no records): the client is waiting for it.
  if (status != 0) recs.clear();
  if (msg_reply(msg->clinfo, status, recs.data(), recs.size() * sizeof(optics_port_prop)) != 0)
    OPTICS_TRACE_ERROR("msg_reply failed to client 0x%x, rc = %d (%s)\n", msg->clinfo, errno,
                       cerr_strerror((uint32_t)errno));
  return 0;
}

int optics_dispatch_op_complete(event_msg_t *msg, void *) {
  PortLists l;
  int status = allowed(msg, DISPATCH_OP_COMPLETE);
  if (status == 0) status = read_lists(msg, false, &l);
  if (status == CERR_POSIX_ENOMEM) OPTICS_TRACE_ERROR("No memory to handle port op complete\n");
  if (status == 0) {
    // Only a flag of exactly 1 is passed on as 1; any other value counts as 0. The slots have
    // already been mapped by read_lists.
    optics_op_processing_done(l.slots.data(), l.ports.data(), l.instances.data(), l.count, 1, l.flag == 1 ? 1 : 0);
    // The finished ports' FIPS flags go with their operation.
    for (int32_t i = 0; i < l.count; ++i) {
      const PortRef r = find_port("op complete", l.slots[(size_t)i], l.instances[(size_t)i], l.ports[(size_t)i]);
      // An entry that resolves to no port is skipped and does not change the status sent back.
      if (r.status == 0) r.port->fips = 0;
    }
  }
  reply(msg, "DISPATCH_OP_COMPLETE", status, nullptr, 0);
  return 0;
}

// Answers one operation type for the whole list. Only the first entry's slot is used, so the ports
// of one request are looked up as belonging to a single card.
int optics_dispatch_get_op_type(event_msg_t *msg, void *) {
  PortLists l;
  int status = allowed(msg, DISPATCH_OP_TYPE_INFO);
  if (status == 0) status = read_lists(msg, false, &l);
  // The value handed to the reply when the request is refused, so the four-byte body is always
  // defined.
  uint32_t op_type = 0xffffffffu;
  if (status == CERR_POSIX_ENOMEM) OPTICS_TRACE_ERROR("No memory to handle request op type info\n");
  if (status == 0) {
    // With an empty list there is no slots[0] to read; slot 0 is then mapped the same way as a
    // received slot.
    op_type = optics_driver_get_op_type(l.count > 0 ? l.slots[0] : optics_dispatch::request_slot(0), l.ports.data(),
                                        l.instances.data(), l.count, l.flag);
    OPTICS_TRACE("op type for request cnt %d is %d\n", (int)l.count, (int)op_type);
  }
  uint8_t body[4];
  optics_dispatch::put_u32(body, op_type);
  reply(msg, "DISPATCH_OP_TYPE_INFO", status, body, sizeof body);
  return 0;
}

// The request carries the instance at 20 and the slot at 24, each 32 bits wide. A refused request
// is answered with a status and no body, since r.ctrl is usable only when find_ctrl returned
// status 0.
int get_card_type(event_msg_t *msg, void *) {
  uint32_t inst = 0;
  uint32_t slot = 0;
  int status = allowed(msg, DISPATCH_CARD_TYPE);
  if (status == 0 && (!get_u32(msg, 20, &inst) || !get_u32(msg, 24, &slot))) status = CERR_POSIX_EINVAL;
  PortRef r;
  if (status == 0) {
    r = find_ctrl("DISPATCH_CARD_TYPE", slot, inst);
    status = r.status;
  }
  if (status != 0) {
    reply(msg, "DISPATCH_CARD_TYPE", status, nullptr, 0);
    return 0;
  }
  uint8_t body[4];
  optics_dispatch::put_u32(body, r.ctrl->board_type);
  reply(msg, "DISPATCH_CARD_TYPE", 0, body, sizeof body);
  return 0;
}

// Needs 26 bytes: a 32-bit result at 20, the index at 24 and the opcode at 25. The reply says
// whether the report was accepted; the result carried in it goes on to optics_dg_vrf_complete and
// does not affect the status.
int optics_dispatch_dg_vrf_op_complete(event_msg_t *msg, void *) {
  uint32_t result = 0;
  uint8_t index = 0;
  uint8_t opcode = 0;
  int status = allowed(msg, DISPATCH_DG_VRF_OP_COMPLETE);
  if (status == 0 && (!get_u32(msg, 20, &result) || !get_u8(msg, 24, &index) || !get_u8(msg, 25, &opcode)))
    status = CERR_POSIX_EINVAL;
  if (status == 0) {
    OPTICS_TRACE("DG VRF complete fia_rc %x index %u opcode %u \n", result, index, opcode);
    optics_dg_vrf_complete(result, index, opcode);
  }
  reply(msg, "DISPATCH_DG_VRF_OP_COMPLETE", status, nullptr, 0);
  return 0;
}

int optics_dispatch_get_admin_evm_req(event_msg_t *msg, void *) {
  const int status = allowed(msg, DISPATCH_ADMIN_EVM_REQ);
  // A refused client gets 0 in the body together with the error status, and the driver context is
  // not consulted.
  const uint8_t flag = status == 0 ? (uint8_t)optics_get_driver_ctx()->use_admin_evm : 0;
  OPTICS_TRACE("Getting admin state evm requirement, open_admin_evm = %d\n", (int)flag);
  reply(msg, "DISPATCH_ADMIN_EVM_REQ", status, &flag, 1);
  return 0;
}

int optics_dispatch_media_type_chg(event_msg_t *msg, void *) {
  uint8_t port = 0, inst = 0, slot = 0, done = 0;
  int status = allowed(msg, DISPATCH_MEDIA_TYPE_CHG);
  if (status == 0 && (!get_u8(msg, 20, &port) || !get_u8(msg, 21, &inst) || !get_u8(msg, 22, &slot) ||
                      !get_u8(msg, 23, &done)))
    status = CERR_POSIX_EINVAL;
  if (status == 0) {
    OPTICS_TRACE("DISPATCH_MEDIA_TYPE_CHG port %d instance %u media_type_chg_done %d\n", (int)port, inst, (int)done);
    const uint32_t s = optics_dispatch::request_slot(slot);
    // The mapped slot is also written back into the message, so whoever reads the message later
    // sees the slot that was acted on. The byte is known to exist because get_u8 has just read it.
    static_cast<uint8_t *>(msg->data)[22] = (uint8_t)s;
    // The instance is checked here, before the change is handed on. The handler's outcome is not
    // part of the reply.
    if (inst >= OPTICS_MAX_CTRL) {
      OPTICS_TRACE_ERROR("DISPATCH_MEDIA_TYPE_CHG: invalid instance %u\n", inst);
      status = CERR_POSIX_EINVAL;
    } else {
      optics_media_type_change_handler(s, port, inst, done);
    }
  }
  reply(msg, "DISPATCH_MEDIA_TYPE_CHG", status, nullptr, 0);
  return 0;
}

}  // extern "C"

namespace {

void trace_presence(uint32_t ctrl, const uint64_t words[3]) {
  for (int i = 0; i < 3; ++i)
    OPTICS_TRACE("Ctrl %d: Optics Presence bitmap[%d]: 0x%lx\n", (int)ctrl, i, (unsigned long)words[i]);
}

// An enabled dirty port: what changed while events were dropped goes through the gate now.
void reconcile(int card_idx, const PortRef &r) {
  auto presence = optics_pd_ctrl_op_presence_get(r.ctrl->pd_ctrl_ops);
  const int c = (int)r.ctrl_idx;
  const int p = (int)r.port_num;
  // Without a presence function, or when the query fails below, nothing is replayed; the port is
  // enabled all the same, because oir_one cleared its flag beforehand.
  if (presence == nullptr) {
    OPTICS_TRACE_ERROR("Ctrl %d: No Port Presence Fn\n", c);
    return;
  }
  uint64_t words[3] = {0, 0, 0};
  const int rc = presence(r.key(), 0, words);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Ctrl %d: Optics Presence Get failed. rc 0x%x\n", c, rc);
    return;
  }
  trace_presence(r.ctrl_idx, words);
  uint32_t now = 0;
  optics_driver_pd_chk_optics_present(r.key(), r.port_num, &now, words);
  // Presence as the record had it, taken before any replay. Together with the current state it
  // gives four cases: gone now but recorded, a removal; absent in both, nothing; present in both,
  // a removal and an insertion; present now but not recorded, an insertion.
  const bool was = r.present();
  const uint32_t k = (uint32_t)card_idx;
  if (now == 0 && was) {
    OPTICS_TRACE("Ctrl %d Port %d : Optics removed during OIR disable\n", c, p);
    const int xcvr_disabled = r.port->restart_rec != nullptr && r.port->restart_rec->transceiver_disable != 0;
    optics_oir_disable_filter(k, r.ctrl_idx, r.port_num, 0, OPTICS_OIR_REGULAR, 0, xcvr_disabled);
  } else if (now == 0) {
    OPTICS_TRACE("Ctrl %d Port %d : Optics inserted and removed during OIR disable. Nothing to do here.\n", c, p);
  } else if (was) {
    OPTICS_TRACE("Ctrl %d Port %d : Optics removed and inserted during OIR disable\n", c, p);
    // Presence is the same at both ends, yet the port is dirty, so the module may have been
    // exchanged. The removal must come first: the insertion then starts from an empty port, and
    // the port ends as present.
    optics_oir_disable_filter(k, r.ctrl_idx, r.port_num, 0, OPTICS_OIR_REGULAR, 0, 0);
    optics_oir_disable_filter(k, r.ctrl_idx, r.port_num, 1, OPTICS_OIR_REGULAR, 0, 0);
  } else {
    OPTICS_TRACE("Ctrl %d Port %d : Optics inserted during OIR disable\n", c, p);
    optics_oir_disable_filter(k, r.ctrl_idx, r.port_num, 1, OPTICS_OIR_REGULAR, 0, 0);
  }
}

// Switches one port and tolerates repeats. Disabling a port twice leaves its dirty flag alone, so
// a change noted since the first disable is not lost; enabling one that is not disabled does
// nothing.
void oir_one(const PortRef &r, bool disable) {
  optics_ctx *port = r.port;
  const int c = (int)r.ctrl_idx;
  const int p = (int)r.port_num;
  if (disable) {
    if (port->oir_disabled == 0) {
      port->oir_disabled = 1;
      // Each disable period starts with a clear flag. Enabling does not reset it, so without this
      // line a change from an earlier period would trigger another replay.
      port->oir_dirty = 0;
      OPTICS_TRACE("Ctrl %d Port %d OIR disabled\n", c, p);
    } else {
      OPTICS_TRACE("Ctrl %d Port %d OIR is already disabled\n", c, p);
    }
    return;
  }
  if (port->oir_disabled != 1) {
    OPTICS_TRACE("Ctrl %d Port %d OIR is already enabled\n", c, p);
    return;
  }
  // Cleared before reconcile, so that the replayed events meet a port that is already enabled.
  port->oir_disabled = 0;
  if (port->oir_dirty == 1) reconcile(r.card_idx, r);
  OPTICS_TRACE("Ctrl %d Port %d OIR enabled\n", c, p);
}

}  // namespace

extern "C" {

// Works in two passes: every entry's instance and port are checked first, then the ports are
// switched in list order. One flag covers the whole list: non-zero disables, zero enables.
int optics_dispatch_oir_enable(event_msg_t *msg, void *) {
  PortLists l;
  int status = allowed(msg, DISPATCH_OIR_ENABLE);
  if (status == 0) status = read_lists(msg, true, &l);
  // Instances and ports pick records: a list naming one beyond them is refused before anything is written.
  for (int32_t i = 0; status == 0 && i < l.count; ++i) {
    if (l.instances[(size_t)i] >= OPTICS_MAX_CTRL || l.ports[(size_t)i] >= OPTICS_MAX_PORTS) {
      OPTICS_TRACE_ERROR("DISPATCH_OIR_ENABLE: entry %d names instance %d port %d\n", (int)i, (int)l.instances[(size_t)i],
                         (int)l.ports[(size_t)i]);
      status = CERR_POSIX_EINVAL;
    }
  }
  if (status == 0) {
    OPTICS_TRACE("Batch size %d, oir_disable_flag %d\n", (int)l.count, (int)l.flag);
    for (int32_t i = 0; i < l.count; ++i) {
      const size_t n = (size_t)i;
      // A slot without a card ends the walk. Ports handled before it keep their new state, and the
      // status stays 0.
      if (optics_get_card_idx_from_slot(l.slots[n]) < 0) {
        OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)l.slots[n]);
        break;
      }
      // A port outside its controller's range is passed over.
      const PortRef r = find_port("DISPATCH_OIR_ENABLE", l.slots[n], l.instances[n], l.ports[n]);
      if (r.status != 0) continue;
      oir_one(r, l.flag != 0);
    }
  }
  reply(msg, "DISPATCH_OIR_ENABLE", status, nullptr, 0);
  return 0;
}

// Takes the result of a host-TX reset. On 0 it runs the platform's link monitor, whose return code
// becomes the reply status; on any other result it asks for another attempt through a client
// event, up to a limit. The retry count is kept in the port record between reports.
int optics_dispatch_npu_htx_reset_complete(event_msg_t *msg, void *) {
  SubportReq q;
  int status = allowed(msg, DISPATCH_NPU_HTX_RESET_COMPLETE);
  if (status == 0 && !get_subport_req(msg, &q)) status = CERR_POSIX_EINVAL;
  const uint16_t port = q.port, inst = q.inst, slot = q.slot;
  const uint32_t subport = q.subport, raw = q.word;
  if (status != 0) {
    reply(msg, "DISPATCH_NPU_HTX_RESET_COMPLETE", status, nullptr, 0);
    return 0;
  }
  int32_t result = (int32_t)raw;
  OPTICS_TRACE("Slot %d Inst %d Port %d subport %d result %d npu htx reset complete\n", (int)slot, (int)inst,
               (int)port, (int)subport, (int)result);
  const PortRef r = find_port("npu htx reset complete", slot, inst, port);
  if (r.status != 0) {
    OPTICS_TRACE_ERROR("Invalid port %d in npu htx reset complete\n", (int)port);
    reply(msg, "DISPATCH_NPU_HTX_RESET_COMPLETE", r.status, nullptr, 0);
    return 0;
  }
  auto monitor = optics_pd_port_op_port_link_monitor(r.port->pd_port_ops);
  if (monitor == nullptr) {
    status = CERR_POSIX_EINVAL;
    // Forces the success branch at the end: without a link monitor the client gets 22, the retry
    // count is cleared and no retry event is sent.
    result = 0;
  } else if (result == 0) {
    OPTICS_TRACE("Ctrl %d Port %d Subport %d result %d: invoking PD _port_link_monitor\n", (int)inst, (int)port,
                 (int)subport, (int)result);
    status = monitor(r.key(), r.port_num);
    if (status != 0)
      OPTICS_TRACE_ERROR("Ctrl %d Port %d Subport %d result %d: invoking PD _port_link_monitor failed. rc %d\n",
                         (int)inst, (int)port, (int)subport, (int)result, status);
  }
  // The reporting client is answered before the retry event goes out. The status does not tell it
  // whether a retry follows.
  reply(msg, "DISPATCH_NPU_HTX_RESET_COMPLETE", status, nullptr, 0);
  optics_ctx *p = r.port;
  if (result == 0) {
    p->npu_host_tx_reset_retry = 0;
  } else if (p->npu_host_tx_reset_retry < kMaxHtxRetries) {
    p->npu_host_tx_reset_retry++;
    // Uses the slot that find_port resolved, not the one in the request. The null filter makes the
    // event go to clients of any name.
    optics_notify_clients((uint8_t)r.slot, (uint8_t)port, (uint8_t)inst, 0, 0, OPTICS_CLIENT_EV_NPU_PORT, nullptr);
  } else {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d Subport %d result %d: NPU HTX Reset Max of %d reached\n", (int)inst,
                       (int)port, (int)subport, (int)result, (int)kMaxHtxRetries);
    p->npu_host_tx_reset_retry = 0;
  }
  return 0;
}

}  // extern "C"
