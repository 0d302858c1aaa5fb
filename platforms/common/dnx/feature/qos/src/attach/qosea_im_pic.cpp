// PIC notifications of the interface manager: the traffic-manager objects of remote physical interfaces, built
// from the port information code other cards publish for them. Runs on the host's event thread.
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_im_wire.h"
#include "qosea_tp.h"

namespace {

// Keeps this node's traffic-manager objects for remote interfaces in step with the port
// information codes (PICs) that their own nodes publish. The handler walks a message twice: first
// to measure and count the whole records, then to let collect turn each record into at most one
// slot. When the last record has been read, act takes the slots in message order and creates or
// deletes queues, maps and tree entries. Slots and add flags are two arrays with one shared index.
// Failures are logged and end the record or slot concerned, and the handler still returns 0.
constexpr uint16_t kMsgAttr = 20;
constexpr uint32_t kIntfTypeAt = 12;
// Stands for "node not known". collect refuses a PIC with this node, and it also replaces the
// partner id when that lookup fails, so the partner test then excludes no further node.
constexpr uint32_t kNoNode = 0xffffffffu;
constexpr int32_t kPicTypePort = 1;
constexpr int32_t kPicTypeSubIntf = 4;

using qosea_im_wire::get16;
using qosea_im_wire::get32;
using qosea_im_wire::kMsgHeaderLen;
using qosea_im_wire::kMsgTypeAt;
using qosea_im_wire::kPicTypes;
using qosea_im_wire::kTypeSubIntf;

// PIC speed code -> kbps; index 0 stands for every code outside the table.
constexpr uint64_t kPicSpeedKbps[] = {100000000ULL, 1000000ULL,   10000000ULL,  25000000ULL, 40000000ULL,
                                      50000000ULL,  100000000ULL, 200000000ULL, 400000000ULL};

// One remote interface whose PIC changed.
struct pic_slot {
  uint32_t ifh;
  uint32_t local;
  uint64_t pic;
  uint32_t node;
  uint32_t rsvd[5];
};

// The port fields of a PIC; the connection map already multiplied out.
struct pic_port {
  int32_t type = 0;
  int32_t speed = 0;
  uint8_t npu = 0;
  uint8_t core = 0;
  uint16_t sysport = 0;
  uint16_t pp_port = 0;
  int32_t voq = 0;
  int32_t conn_index = 0;
  // Connection index times the largest fabric access processor id count the HAL reports: with 64,
  // index 3 gives 192. Index 0 gives 0, which act and the PIC choice read as a port without
  // connections.
  uint32_t conn_map = 0;
};

// The map is worked out even when the library call fails, so callers must look at the returned
// code before they use any field.
int decode(uint64_t pic, pic_port *p) {
  const int rc = dpa_fwdlib_get_port_from_pic(pic, &p->type, &p->speed, &p->npu, &p->core, &p->sysport, nullptr,
                                              &p->pp_port, &p->voq, &p->conn_index, nullptr);
  p->conn_map = static_cast<uint32_t>(p->conn_index) * fia_hal_get_max_fapid();
  return rc;
}

// The record at `off` when it is whole inside the message: its length covers its header and its attributes and
// fits in what is left. Otherwise 0 (the batch ends there).
uint32_t record_len(const uint8_t *notif, uint32_t len, uint32_t off) {
  // The caller keeps off at or below len, so this unsigned subtraction cannot wrap.
  if (len - off < IMC_ATTR_NOTIF_REC_HDR) return 0;
  const uint32_t rec_len = get32(notif + off);
  // Compared with what is left rather than as off + rec_len, which could wrap. With len 100 and
  // off 60, a length of 0xfffffff0 is refused as larger than 40, while the sum would come out as
  // 44.
  if (rec_len < IMC_ATTR_NOTIF_REC_HDR || rec_len > len - off) return 0;
  const uint32_t count = get32(notif + off + 8);
  // Dividing the room avoids a product of count and attribute size that could overflow. Bytes left
  // over after the attributes are allowed: the value blocks lie there.
  if (count > (rec_len - IMC_ATTR_NOTIF_REC_HDR) / sizeof(imc_attr_notif_attr)) return 0;
  return rec_len;
}

// The PIC value block an attribute points to, as an entry of the client library; false when the block does not
// lie whole inside the record, after its attributes.
bool pic_entry(const uint8_t *rec, uint32_t rec_len, uint32_t at, imc_attr_entry *e) {
  // The product cannot overflow because record_len has already bounded the attribute count by the
  // record's length.
  const uint32_t min_at = IMC_ATTR_NOTIF_REC_HDR + get32(rec + 8) * static_cast<uint32_t>(sizeof(imc_attr_notif_attr));
  // The order matters: at must be known to lie within the record before it is subtracted from the
  // length. The last test leaves room for the 8-byte length word that opens the block.
  if (at < min_at || at > rec_len || rec_len - at < sizeof(uint64_t)) return false;
  uint64_t vlen;
  memcpy(&vlen, rec + at, sizeof vlen);
  // With 20 bytes left from at, the length word takes 8 and the value may have at most 12.
  if (vlen > rec_len - at - sizeof(uint64_t)) return false;
  *e = imc_attr_entry{0, 0, const_cast<uint8_t *>(rec + at)};
  // The entry borrows the message's bytes, so it may be used only while the notification buffer
  // lives and must not be freed as a block of its own.
  return true;
}

void remote_delete_tree(uint32_t ifh) { dpa_qosea_if_tree_interface_lookup_n_remove(QOSEA_IF_TREE_REMOTE, ifh, 0); }

// Programs the VOQs that were waiting for this remote interface. act calls it last on a port add,
// once the interface exists.
void pending_voqs(uint32_t ifh) {
  dpa_qosea_if_tree_interface_process(QOSEA_IF_TREE_REMOTE, ifh, 0, dpa_qosea_distrib_consumer_pending_intf_voq_prog,
                                      nullptr);
}

// Phase 2 for one slot.
void act(const pic_slot &s, uint32_t add, uint32_t idx) {
  if (s.ifh == 0) {
    QOSEA_DBG(INT, __LINE__, "PIC at idx %u contains NULL ifh", idx);
    QOSEA_TRC_EVT(qosea::tp::int_im_pic_handler_118, idx);
    return;
  }
  // The slot carries the raw PIC, so it is decoded again here for the full set of port fields.
  pic_port p;
  if (const int rc = decode(s.pic, &p)) {
    QOSEA_DBG(ERR, __LINE__, "dpa_fwdlib_get_port_from_pic for ifh 0%x PIC=0x%lx failed: ERR = %s", s.ifh,
              (unsigned long)s.pic, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_11c, s.ifh, s.pic, rc);
    return;
  }
  // Restricted to port adds: a delete needs no connection map and must still remove what an
  // earlier add built, and a sub-interface add does not use the map.
  if (add != 0 && p.type == kPicTypePort && p.conn_map == 0) {
    QOSEA_DBG(INT, __LINE__, "PIC notification for ifh 0%x came from remote standby.. Ignoring it", s.ifh);
    QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_125, s.ifh);
    return;
  }
  // Zeroed first, so credit_size stays 0 unless the PIC yields a credit below.
  dpa_qosea_voq_create_req req{};
  req.ifh = s.ifh;
  // The cast to 32 bits loses nothing: the largest table value is 400000000. A negative speed code
  // turns into a huge unsigned one and gets the default speed.
  req.max_bw_kbps = static_cast<uint32_t>(dpa_qosea_pic_speed_kbps(static_cast<uint32_t>(p.speed)));
  req.npu = p.npu;
  req.core = p.core;
  req.sys_port = p.sysport;
  req.pp_port = p.pp_port;
  // Rack and slot come from the publishing node's id. The slot may be replaced just below by half
  // the NPU number, so NPUs 6 and 7 both give slot 3.
  if (const int rc = nodeid_extract_fields2(s.node, nullptr, &req.rack, nullptr, &req.slot, nullptr)) {
    QOSEA_DBG(ERR, __LINE__, "nodeid_extract_fields2 of node 0x%x for ifh 0x%x failed: %s", s.node, s.ifh,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_11d, s.ifh, s.node, rc);
    return;
  }
  // Where the slot is not in the node id, the NPU unit carries it.
  if (syspro_qosea_get_is_slot_num_derived_from_npu()) req.slot = (static_cast<uint32_t>(p.npu) >> 1) & 0x7f;
  const uint32_t voq = static_cast<uint32_t>(p.voq);
  // A sub-interface gets a system-port-to-VOQ map entry here and no remote interface of its own.
  if (p.type == kPicTypeSubIntf) {
    if (add != 0) {
      if (const uint32_t rc = dpa_qosea_destmap_remote_create_from_pic(s.ifh, 0, req.sys_port, voq, req.pp_port,
                                                                        req.slot, req.npu, req.core, req.rack))
        QOSEA_DBG(ERR, __LINE__, "qosea remote sysport-to-voq map create failed : %s", cerr_strerror(rc));
      return;
    }
    // Teardown goes from the queue to the map to the tree entry. A failing step is logged and the
    // next one still runs, so one error does not keep the rest alive.
    if (const uint32_t rc = dpa_qosea_default_queue_del(s.ifh, 0, 0, 0, 0))
      QOSEA_DBG(ERR, __LINE__, "qosea pic_hdlr: remote voq delete before intf delete : %s", cerr_strerror(rc));
    if (const uint32_t rc = dpa_qosea_destmap_remote_delete(s.ifh, 0))
      QOSEA_DBG(ERR, __LINE__, "qosea pic_hdlr: remote sysport-to-voq map delete : %s", cerr_strerror(rc));
    remote_delete_tree(s.ifh);
    return;
  }
  if (p.type != kPicTypePort) return;
  if (add == 0) {
    if (const uint32_t rc = dpa_qosea_default_queue_del(s.ifh, 0, 0, 0, 0)) {
      QOSEA_DBG(ERR, __LINE__, "qosea pic_hdlr: remote voq delete before intf delete : %s", cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_122, s.ifh, s.pic, rc);
    }
    remote_delete_tree(s.ifh);
    return;
  }
  // A repeated add finds the interface and skips the creation, but still goes on to the pending
  // VOQs.
  if (!dpa_qosea_is_tm_intf_exist(s.ifh)) {
    int32_t credit = 0;
    // A failing lookup or a credit of 0 leaves the request's credit_size at 0.
    if (dnx_fwdlib_get_remote_credit_size_from_pic(s.pic, &credit) == 0 && credit != 0)
      req.credit_size = static_cast<uint32_t>(credit);
    // After a failed create the pending VOQs are left alone, since there is no interface to
    // program them on.
    if (const uint32_t rc = dpa_qosea_tm_remote_intf_create(&req, voq, p.conn_map, 0, 0)) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_tm_remote_intf_create for ifh 0x%x PIC=0x%lx failed: ERR = %s", s.ifh,
                (unsigned long)s.pic, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_121, s.ifh, s.pic, rc);
      return;
    }
  }
  pending_voqs(s.ifh);
}

// Phase 1 for one record: 1 when it gives a slot.
int collect(const uint8_t *rec, uint32_t rec_len, pic_slot *slot, uint32_t *add) {
  // Without its own node id the agent cannot tell local from remote, so the record is dropped. A
  // missing partner id is tolerated.
  uint32_t me = 0;
  if (const int rc = platform_get_my_nodeid(&me)) {
    QOSEA_DBG(ERR, __LINE__, "platform_get_my_nodeid failed: %s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_handle_attr_event_118, rc);
    return 0;
  }
  uint32_t partner = kNoNode;
  if (const int rc = platform_get_my_partner_node(&partner)) {
    QOSEA_DBG(ERR, __LINE__, "platform_get_my_partner_node failed: %s", cerr_strerror(rc));
    partner = kNoNode;
  }
  const uint32_t ifh = get32(rec + 4);
  if (!dpa_qosea_is_supported_pic_intf_type(get16(rec + kIntfTypeAt))) {
    QOSEA_DBG(INT, __LINE__, "Notify msg not for Phy intf");
    return 0;
  }
  const uint32_t count = get32(rec + 8);
  // Set anew by each PIC attribute, so the last one decides: a remote PIC followed by one of this
  // node gives no slot.
  bool valid = false;
  for (uint32_t i = 0; i < count; i++) {
    imc_attr_notif_attr a;
    // Copied out because the record's bytes carry no alignment.
    memcpy(&a, rec + IMC_ATTR_NOTIF_REC_HDR + i * sizeof a, sizeof a);
    if (a.attr != IMC_ATTR_PIC) {
      QOSEA_DBG(INT, __LINE__, "no PIC attr included");
      continue;
    }
    imc_attr_entry e{};
    uint32_t present = 0;
    pic_slot s{};
    // A block that does not fit in the record gets an error code of its own, so both failures
    // share the path below. Either one drops the whole record, even after an earlier good PIC.
    const uint32_t rc = pic_entry(rec, rec_len, a.value, &e) ? dpa_qosea_ifh_pic_details_extract(&e, &s.pic, &s.node,
                                                                                                  &present)
                                                             : static_cast<uint32_t>(IMC_ERR_BAD_ARG);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "Failed to get PIC at attr idx %d ifh 0x%x: Err:  %s.", (int)i, ifh, cerr_strerror(rc));
      return 0;
    }
    *add = present;
    // PICs of this node and of its partner are not remote and must not produce remote objects.
    valid = s.node != kNoNode && s.node != me && s.node != partner;
    if (valid) *slot = pic_slot{ifh, 0, s.pic, s.node, {}};
  }
  if (!valid) {
    QOSEA_DBG(INT, __LINE__, "no valid PIC update");
    return 0;
  }
  QOSEA_DBG(INT, __LINE__, "pic %s for remote ifh 0x%x ", *add != 0 ? "Add" : "Delete", ifh);
  return 1;
}

}  // namespace

// The outputs are overwritten by each PIC that reads well. If PIC 0 reads but is not chosen and
// PIC 1 fails to read, they still hold PIC 0 while the failure of PIC 1 is returned, so use them
// only after a 0.
uint32_t dpa_qosea_ifh_pic_details_extract(const imc_attr_entry *value, uint64_t *pic, uint32_t *node,
                                           uint32_t *present) {
  uint32_t count = 0;
  const int crc = imc_pic_get_count(value, &count);
  if (crc != 0 || count == 0) {
    QOSEA_DBG(ERR, __LINE__, "RX: invalid PIC info: local_pic_count %u rc=%s", count, cerr_strerror(crc));
    return crc != 0 ? static_cast<uint32_t>(crc) : QOSEA_NO_LOCAL_PIC;
  }
  int last = 0;
  for (uint32_t i = 0; i < count; i++) {
    imc_pic_desc d{};
    uint32_t n = kNoNode;
    last = imc_pic_get_node(value, i, &n, &d);
    if (last != 0) {
      QOSEA_DBG(ERR, __LINE__, "imc_pic_get_node of PIC %u failed: %s", i, cerr_strerror(last));
      QOSEA_TRC_ERR(qosea::tp::int_err_ifh_pic_details_extract_119, last);
      continue;
    }
    // A descriptor without PIC data counts as PIC 0.
    uint64_t v = 0;
    if (d.pic != nullptr) memcpy(&v, d.pic, sizeof v);
    *pic = v;
    *node = n;
    *present = d.present;
    pic_port p;
    // A type-1 PIC with VOQ base 1024 and connection map 0 is passed over in favour of a later
    // one; another type that decodes is taken at once.
    if (decode(v, &p) == 0 && (p.type != kPicTypePort || (p.voq != 0 && p.conn_map != 0))) return 0;
  }
  return static_cast<uint32_t>(last);
}

// Code 3 gives 25000000. The table has nine entries, so code 9 is the first outside it and gives
// 100000000, as code 0 does.
uint64_t dpa_qosea_pic_speed_kbps(uint32_t speed_code) {
  return speed_code < sizeof kPicSpeedKbps / sizeof kPicSpeedKbps[0] ? kPicSpeedKbps[speed_code] : kPicSpeedKbps[0];
}

// The type is compared at its full 32 bits, so 65551 does not pass for 15. Sub-interfaces count
// only on centralized platforms or with hierarchical QoS enabled.
extern "C" int dpa_qosea_is_supported_pic_intf_type(uint32_t intf_type) {
  for (uint16_t t : kPicTypes)
    if (t == intf_type) return 1;
  if (intf_type == kTypeSubIntf && (syspro_config_get_is_platform_centralized() || dpa_is_hqos_enabled())) return 1;
  QOSEA_DBG(INT, __LINE__, "ifType(%d) in PIC notification is not physical/vlan intf\n", (int)intf_type);
  return 0;
}

extern "C" int dpa_qosea_im_pic_handler(void *, const uint8_t *notif, uint32_t len) {
  // The length test also keeps len - off from wrapping in the loop below, where off starts at the
  // header's length.
  if (notif == nullptr || len < kMsgHeaderLen) {
    QOSEA_DBG(ERR, __LINE__, "PIC notification of %u bytes is shorter than its header", len);
    QOSEA_TRC_ERR(qosea::tp::int_err_handle_attr_event_118, len);
    return 0;
  }
  const uint16_t opcode = get16(notif + kMsgTypeAt);
  // The records that lie whole in the message; a bad one ends the batch.
  uint32_t n = 0;
  uint32_t off = kMsgHeaderLen;
  // An accepted record is at least a header long and no longer than the rest, so the loop moves
  // forward and off stays within len.
  while (len - off >= IMC_ATTR_NOTIF_REC_HDR) {
    const uint32_t rec_len = record_len(notif, len, off);
    if (rec_len == 0) {
      QOSEA_DBG(ERR, __LINE__, "Bad PIC record at %u of %u", off, len);
      QOSEA_TRC_ERR(qosea::tp::int_err_handle_attr_event_118, off);
      break;
    }
    n++;
    off += rec_len;
  }
  QOSEA_DBG(INT, __LINE__, "Handling IM PIC notification. Num intf %d. notify msg. opcode=0x%x ", (int)n, opcode);
  if (n == 0) return 0;
  // n is the upper bound: each record gives one slot or none.
  auto *slots = static_cast<pic_slot *>(calloc(n, sizeof(pic_slot)));
  if (slots == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Failed to allocate pic info array for %d interfaces", (int)n);
    QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_11a, n);
    return 0;
  }
  auto *adds = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  if (adds == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Failed to allocate handler operation array for %d interfaces", (int)n);
    QOSEA_TRC_ERR(qosea::tp::int_err_im_pic_handler_11b, n);
    free(slots);
    return 0;
  }
  uint32_t used = 0, added = 0, deleted = 0;
  off = kMsgHeaderLen;
  for (uint32_t r = 0; r < n; r++) {
    // Read without a new check, because the first walk accepted exactly these n records.
    const uint32_t rec_len = get32(notif + off);
    // A refused record does not advance used, so whatever it left in its place is overwritten by
    // the next accepted one. Other opcodes collect nothing.
    if (opcode == kMsgAttr && collect(notif + off, rec_len, &slots[used], &adds[used]) != 0) {
      (adds[used] != 0 ? added : deleted)++;
      used++;
    }
    off += rec_len;
  }
  QOSEA_TRC_EVT(qosea::tp::int_im_pic_handler_116, used, added, deleted);
  // Starts when all records are read, so the objects change in message order and the counts are
  // traced before the first change.
  for (uint32_t i = 0; i < used; i++) act(slots[i], adds[i], i);
  free(adds);
  free(slots);
  return 0;
}
