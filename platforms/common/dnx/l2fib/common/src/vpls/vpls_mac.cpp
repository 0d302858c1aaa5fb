// Static, EVPN and BVI MACs of bridges: the working record is filled from the MAC, its bridge and bridge port and
// handed to the hardware layer with the MAC's PD context (or an image of it); the PI side and the MAC event log
// hear about each change. A restarted process replays the table and ends the replay from a one-shot timer.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_mac.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bridge.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"
#include "vpls_mac.h"

extern "C" {
// The replay refresh timer's own id: the ager pulse timer keeps dnx_l2fib_vpls_mac_timerid to itself.
timer_t dnx_l2fib_vpls_mac_refresh_timerid = nullptr;
}

namespace {

using namespace l2fib;

// Return values private to this file: port_target answers kRetry and evpn_update answers
// kNoDestination, and both travel unchanged through program to the caller of the MAC handler.
constexpr uint32_t kRetry = 11, kNoDestination = 22;
// Message types for the PI queue. kMsgSixth is a fixed sixth argument of the enqueue call and not
// a type, so its sharing the value 19 with kMsgDelete ties nothing together and either can change
// alone.
constexpr uint32_t kMsgUpdate = 18, kMsgDelete = 19, kMsgReplayEnd = 23, kMsgSixth = 19;
// Event log codes are numbered apart from the PI messages: the end of a replay is 22 here but 23
// as a message.
constexpr uint32_t kLogCreate = 8, kLogModify = 9, kLogDelete = 10, kLogReplayEnd = 22;
// The reason handed to the all-bridge walk: 2 when a replay starts, 3 when the refresh timer ends
// it.
constexpr uint32_t kResyncReplay = 2, kResyncRefresh = 3;
constexpr int kRefreshSeconds = 360, kAsyncType = 128;
constexpr uint32_t kBridgeHasBvi = 1u << 25;
constexpr uint32_t kNhopBound = 2;
enum bp_kind : uint8_t { KIND_AC = 1, KIND_PW = 2, KIND_EVPN4 = 4, KIND_EVPN5 = 5 };

// Each row pairs a PI field id with the offset in l2fib_bridge_mac where its value lands, so a
// row's field and the member's type have to agree in size.
constexpr l2fib_field_place kMacFields[] = {
    {0, offsetof(l2fib_bridge_mac, pd)},           {129, offsetof(l2fib_bridge_mac, xid)},
    {130, offsetof(l2fib_bridge_mac, bd_id)},      {173, offsetof(l2fib_bridge_mac, field173)},
    {128, offsetof(l2fib_bridge_mac, mac)},        {131, offsetof(l2fib_bridge_mac, field131)},
    {134, offsetof(l2fib_bridge_mac, static_cfg)}, {133, offsetof(l2fib_bridge_mac, program)},
    {137, offsetof(l2fib_bridge_mac, skip)},       {175, offsetof(l2fib_bridge_mac, is_bvi_mac)},
    {176, offsetof(l2fib_bridge_mac, bvi2)},       {192, offsetof(l2fib_bridge_mac, info)},
};
// Read from the bridge port object but stored in the same working record as the MAC's own fields,
// hence offsets into l2fib_bridge_mac again.
constexpr l2fib_field_place kBportFields[] = {
    {0, offsetof(l2fib_bridge_mac, bport)},
    {124, offsetof(l2fib_bridge_mac, bp_port)},
    {121, offsetof(l2fib_bridge_mac, bp_kind)},
};

// Packs two MAC bytes, high byte first, for the trace rows; i runs from 0 to 2. For
// 00:11:22:33:44:55, i = 1 gives 0x2233.
uint64_t mac_word(const uint8_t *m, int i) { return static_cast<uint64_t>(m[2 * i]) << 8 | m[2 * i + 1]; }

bool is_evpn(uint8_t kind) { return kind == KIND_EVPN4 || kind == KIND_EVPN5; }

// Climbs from the MAC to its bridge port, then across to the segment attached to that port and its
// PD context. Each step needs the pointer found by the one before. A port whose PD context is null
// counts as a failed read, so callers that get 0 back may use r->bport.
uint32_t read_bridge_port(void *obj, l2fib_bridge_mac *r) {
  void *bp = nullptr;
  if (l2fib_get_parent_by_type(OBJ_BRIDGE_MAC, obj, OBJ_BRIDGE_PORT, &bp) != 0 || bp == nullptr) return ERR_NO_PARENT;
  if (dnx_l2fib_get_pi_data(OBJ_BRIDGE_PORT, ACT_MODIFY, bp, kBportFields, r, std::size(kBportFields), nullptr) != 0 ||
      r->bport == nullptr)
    return ERR_PI_FIELD;
  uint32_t seg_type = 0;
  if (l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, bp, &seg_type, &r->seg) != 0) return ERR_NO_PARENT;
  return l2fib_access_field(seg_type, r->seg, 0, &r->seg_pd) != 0 ? ERR_PI_FIELD : 0;
}

// Fills the working record. With parents false it stops after the MAC's own fields, which is
// enough for the walks that just look at the PD context and flags; with parents true it also
// resolves the bridge and, where there is one to read, the bridge port.
uint32_t get_pi_data(uint32_t action, void *obj, bool parents, l2fib_bridge_mac *r) {
  uint32_t failed = 0;
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_BRIDGE_MAC, action, obj, kMacFields, r, std::size(kMacFields), &failed)) {
    vpls::trace<tp::vpls_mac_get_pi_data_557>(uint64_t{failed}, reinterpret_cast<uint64_t>(obj), uint64_t{action},
                                              uint64_t{rc}, uint64_t{rc}, uint64_t{0});
    return rc;
  }
  if (!parents) return 0;
  void *brg = nullptr;
  if (uint32_t rc = l2fib_get_parent_by_type(OBJ_BRIDGE_MAC, obj, OBJ_BRIDGE, &brg)) return rc;
  if (uint32_t rc = l2fib_access_field(OBJ_BRIDGE, brg, 0, &r->bridge)) return rc;
  // Skipped and BVI MACs succeed without a bridge port, so bport, bp_kind and seg keep the zeros
  // the caller put in the record. Later code relies on this: a bp_kind of 0 matches no AC, PW or
  // EVPN case.
  if (r->skip != 0 || r->is_bvi_mac != 0 || r->bvi2 != 0) return 0;
  return read_bridge_port(obj, r);
}

// ---- The PI side and the event log ----

void tell_pi(uint32_t msg, const l2fib_bridge_mac &r) {
  // Reports go out on a node that is both RP and datapath, and then for MACs with bit 6 set and
  // bit 7 clear; both bits set, or neither, sends nothing.
  if (platform_am_i_rp_plus_datapath() == 0 || (r.info.flags & (MAC_F_BIT6 | MAC_F_BIT7)) != MAC_F_BIT6) return;
  dnx_l2fib_enqueue_mac_msg_to_pi(msg, 1, r.bd_id, 0, r.mac, kMsgSixth, 0);
}

// Takes ownership of rec: a successful enqueue passes it to the logger queue, a failed one frees
// it here. A null rec is accepted so that callers can leave the report of a failed allocation to
// this function.
void log_record(mac_log_rec *rec) {
  if (rec == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Memory allocation for mac_log event failed", "dnx_l2fib_vpls_mac_handler");
    return;
  }
  // The log keeps whole seconds, so the nanosecond clock is divided down: 5,900,000,000 ns is
  // stored as 5.
  rec->entry.time = static_cast<int64_t>(hostos_clock_wall_ns() / 1000000000ull);
  if (int rc = event_queue_enqueue(dnx_l2fib_mac_event_logger_queue, rec); rc != 0) {
    std::free(rec);
    VPLS_DEBUG(vpls::DBG_ERROR, "MAC EVENT LOG : %s:  event_queue_enqueue failed %d ", "dnx_l2fib_vpls_mac_handler",
               rc);
  }
}

void log_event(bool logging, const l2fib_bridge_mac &r, uint32_t type, uint32_t result) {
  // EVPN MACs are not logged, nor are BVI MACs, whose bp_kind stays 0.
  if (!logging || (r.bp_kind != KIND_AC && r.bp_kind != KIND_PW)) return;
  auto *rec = static_cast<mac_log_rec *>(std::calloc(1, sizeof(mac_log_rec)));
  if (rec != nullptr) {
    std::memcpy(rec->mac, r.mac, sizeof rec->mac);
    rec->entry.xcid = r.bd_id;
    // The log field is 16 bits wide, so the upper half of the xid is lost: 0x12345 is logged as
    // 0x2345.
    rec->entry.vsi = static_cast<uint16_t>(r.xid);
    rec->entry.is_pw = r.bp_kind == KIND_PW ? 1 : 0;
    std::memcpy(rec->entry.rsv48, &r.static_cfg, sizeof r.static_cfg);
    rec->entry.event = type;
    rec->entry.result = result;
  }
  log_record(rec);
}

// Ends a replay towards both listeners. The PI message is sent whatever the node's role and even
// with event logging off; the log record follows if logging is on. It carries no MAC, just the end
// code and flags set to 1.
void replay_done() {
  dnx_l2fib_enqueue_mac_msg_to_pi(kMsgReplayEnd, 1, 0, 0, nullptr, kMsgSixth, 0);
  vpls::trace<tp::vpls_mac_replay_done_566>(uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0});
  if (mac_event_log_debugging == 0) return;
  auto *rec = static_cast<mac_log_rec *>(std::calloc(1, sizeof(mac_log_rec)));
  if (rec != nullptr) {
    rec->entry.flags = 1;
    rec->entry.event = kLogReplayEnd;
  }
  log_record(rec);
}

// ---- EVPN destinations ----

uint32_t label_and_ldi(dnx_l2fib_mac_ctx_type *t, const l2fib_bridge_mac &r, uint32_t action) {
  // On the create path this label stays in bd_word until the hardware call has returned;
  // programmed() then overwrites it with the bridge domain id.
  t->bd_word = r.info.label;
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  if (t->dest_type != MAC_DEST_EVPN_REMOTE && r.info.nhop == nullptr) return ERR_PI_FIELD;
  if (l2fib_access_field(OBJ_NHOP, r.info.nhop, 0, &nh) != 0 || nh == nullptr) {
    vpls::trace<tp::vpls_evpn_get_label_and_ldi_560>(uint64_t{OBJ_NHOP}, uint64_t{r.xid}, uint64_t{t->trans_id});
    return ERR_PI_FIELD;
  }
  // An unbound next hop is not an error: both keys are cleared and 0 is returned, so the MAC is
  // still handed to the hardware layer without a forwarding key. A later modify reads the next hop
  // again and picks up its keys once the state is 2.
  if (nh->state != kNhopBound) {
    std::memset(t->fec_key, 0, sizeof t->fec_key);
    std::memset(t->ipv6_fec_key, 0, sizeof t->ipv6_fec_key);
    vpls::trace<tp::vpls_evpn_get_label_and_ldi_559>(uint64_t{action}, uint64_t{r.xid}, mac_word(r.mac, 0),
                                                     mac_word(r.mac, 1), mac_word(r.mac, 2), uint64_t{t->trans_id});
    return 0;
  }
  // An all-zero ECD key means none is set. A non-zero one wins over the plain keys, even for SRv6,
  // and bit 0 of ecd records which sort was taken. Without it, SRv6 fills ipv6_fec_key and the
  // rest fill fec_key; the other key stays zero because the target record arrives cleared.
  static constexpr fec_key_rec kZero{};
  if (std::memcmp(&nh->ecd_hfec_key, &kZero, sizeof kZero) != 0) {
    std::memcpy(t->fec_key, &nh->ecd_hfec_key, sizeof t->fec_key);
    t->ecd |= 1u;
  } else {
    if ((t->flags & MACC_SRV6) != 0)
      std::memcpy(t->ipv6_fec_key, &nh->ipv6_fec_key, sizeof t->ipv6_fec_key);
    else
      std::memcpy(t->fec_key, &nh->fec_key, sizeof t->fec_key);
    t->ecd &= static_cast<uint8_t>(~1u);
  }
  t->paths = static_cast<uint8_t>(nh->num_paths);
  t->ipv4 = nh->ipv4_addr;
  return 0;
}

uint32_t evpn_update(uint32_t action, dnx_l2fib_mac_ctx_type *t, const l2fib_bridge_mac &r) {
  // A modify needs the MAC to be programmed already. The state is read from t, so do_modify has to
  // carry the state bits into its fresh image before calling here.
  if (action == ACT_MODIFY && mac_state(t->flags) != MACC_PROGRAMMED) {
    vpls::trace<tp::vpls_evpn_mac_update_565>(uint64_t{action}, uint64_t{r.xid}, uint64_t{t->trans_id});
    return ERR_NOT_HANDLED;
  }
  // Both bits are cleared first so they mirror this request's flags and not an earlier one's.
  t->flags &= ~(MACC_SRV6 | MACC_BIT8);
  if ((r.info.flags & MAC_F_BIT17) != 0) t->flags |= MACC_BIT8;
  if ((r.info.flags & MAC_F_SRV6) != 0) t->flags |= MACC_SRV6;
  // The local flag is tested first and wins over a remote port or SRv6; such a MAC needs just its
  // port and no next hop. With none of the three set there is nowhere to forward to, and the
  // caller gets kNoDestination.
  if ((r.info.flags & MAC_F_LOCAL) != 0) {
    t->dest_type = MAC_DEST_LOCAL;
    t->port = r.info.port;
    return 0;
  }
  if ((r.info.word0 & MAC_INFO_REMOTE_PORT) != 0) {
    t->dest_type = MAC_DEST_EVPN_REMOTE;
    t->bd_word = r.info.port;
  } else if ((r.info.flags & MAC_F_SRV6) != 0) {
    t->dest_type = MAC_DEST_EVPN_REMOTE;
  } else {
    return kNoDestination;
  }
  return label_and_ldi(t, r, action);
}

// ---- Programming ----

struct request {
  uint32_t action;
  uint32_t id;
  bool logging;
  // A snapshot taken once per request, while pd, bp and brg point at live contexts. bp is null for
  // a BVI MAC, because its bridge port is not read.
  l2fib_bridge_mac r;
  dnx_l2fib_mac_ctx_type *pd;
  dnx_l2fib_bport_ctx_type *bp;
  dnx_l2fib_brg_ctx_type *brg;
};

// The create flag and the notify bit of an AC or PW MAC; 0 on success, 11 for a PW port not bound yet.
uint32_t port_target(const request &q, dnx_l2fib_mac_ctx_type *t, uint32_t *create) {
  const uint32_t f = q.r.info.flags;
  const bool rp_dp = (f & MAC_F_BIT6) != 0 && platform_am_i_rp_plus_datapath() != 0;
  // A pseudowire can be programmed once its port is in state 2; before that the request ends with
  // kRetry and the hardware layer is not called.
  if (q.r.bp_kind == KIND_PW && (q.bp == nullptr || q.bp->state != 2)) {
    vpls::trace<tp::vpls_mac_handler_574>(uint64_t{q.r.xid}, uint64_t{0}, uint64_t{0}, uint64_t{kRetry},
                                          uint64_t{kRetry}, uint64_t{0}, uint64_t{q.id});
    return kRetry;
  }
  if ((f & MAC_F_NOTIFY) != 0) t->flags |= MACC_NOTIFY;
  if (q.r.bp_kind == KIND_PW) {
    *create = ((f & MAC_F_BIT6) != 0 && (f & MAC_F_BIT7) != 0) || rp_dp ? 1 : 0;
    return 0;
  }
  // A configured static MAC takes the bridge port's own port, others the port reported with the
  // MAC. The RP-plus-datapath branch below overrides this: a static MAC with bit 6 set and bit 7
  // clear ends up with info.port there.
  t->port = q.r.static_cfg != 0 ? q.r.bp_port : q.r.info.port;
  if ((f & MAC_F_BIT7) != 0) {
    *create = 1;
  } else if (rp_dp) {
    *create = 1;
    t->port = q.r.info.port;
  } else {
    *create = 0;
    if ((f & MAC_F_LOCAL) != 0) t->dest_type = MAC_DEST_LOCAL;
  }
  return 0;
}

// The target record for the kind of the MAC's bridge port; `other` answers a kind no case takes.
uint32_t fill_target(const request &q, dnx_l2fib_mac_ctx_type *t, uint32_t *create, uint32_t other) {
  *create = 0;
  if (is_evpn(q.r.bp_kind)) {
    // A configured static MAC is refused on an EVPN port before any destination is worked out.
    if (q.r.static_cfg != 0) return ERR_ARG_OR_STATE;
    return evpn_update(q.action, t, q.r);
  }
  if (q.r.bp_kind == KIND_AC || q.r.bp_kind == KIND_PW) return port_target(q, t, create);
  if (other != 0)
    vpls::trace<tp::vpls_mac_handler_571>(uint64_t{q.r.bp_kind}, uint64_t{other}, uint64_t{other}, uint64_t{q.id});
  return other;
}

// Runs after the hardware accepted the MAC and brings the PD context in line. It edits q.pd in
// place, so do_modify must store its new image first or these changes would be overwritten.
void programmed(const request &q, uint32_t create) {
  tell_pi(kMsgUpdate, q.r);
  q.pd->bd_word = q.r.bd_id;
  // The port kind sits in the flags from bit 9 up: kind 5 becomes 0xA00. Old kind and static bits
  // are masked out first, since OR alone would mix them with the new ones.
  q.pd->flags = (q.pd->flags & ~(MACC_KIND | MACC_STATIC)) | (uint32_t{q.r.bp_kind} << 9) |
                (q.r.static_cfg != 0 ? MACC_STATIC : 0u);
  // Set on create alone; a modify keeps the state that its image copied from the context.
  if (q.action == ACT_CREATE) q.pd->flags = (q.pd->flags & ~MACC_STATE) | (MACC_PROGRAMMED << 2);
  if (create == 1 && (q.pd->flags & MACC_NOTIFY) != 0) dnx_l2fib_enqueue_mac_msg_to_pi(kMsgDelete, 1, q.r.bd_id, 0,
                                                                                        q.r.mac, kMsgSixth, 0);
  vpls::trace<tp::vpls_mac_handler_580>(uint64_t{q.action}, uint64_t{q.r.bp_kind}, uint64_t{q.r.xid},
                                        mac_word(q.r.mac, 0), mac_word(q.r.mac, 1), mac_word(q.r.mac, 2));
}

uint32_t hw_failed(const request &q, uint32_t rc) {
  vpls::trace<tp::vpls_mac_get_pi_data_553>(uint64_t{OBJ_BRIDGE_PORT}, uint64_t{OBJ_BRIDGE_MAC}, uint64_t{q.r.bd_id},
                                            uint64_t{rc}, uint64_t{rc}, uint64_t{0}, uint64_t{q.id});
  return rc;
}

// The PI side and the log hear of the delete whatever the hardware answered, with the log carrying
// the result. The context moves to the deleted state on success alone, so after a failure it still
// shows its earlier state.
uint32_t do_delete(const request &q) {
  const uint32_t rc = dnx_l2fib_hal_vpls_mac_delete(ACT_DELETE, &q.r, q.id);
  tell_pi(kMsgDelete, q.r);
  log_event(q.logging, q.r, kLogDelete, rc);
  if (rc != 0) return hw_failed(q, rc);
  q.pd->flags = (q.pd->flags & ~MACC_STATE) | (MACC_DELETED << 2);
  return 0;
}

uint32_t do_modify(const request &q) {
  const bool was_static = (q.pd->flags & MACC_STATIC) != 0;
  // A switch between static and dynamic removes the old hardware entry first. Its result is
  // dropped, so a failure here does not stop the MAC from being written again below.
  if (was_static != (q.r.static_cfg != 0)) (void)dnx_l2fib_hal_vpls_mac_delete(ACT_MODIFY, &q.r, q.id);
  // The new target is built in a separate image and copied over the context after the hardware
  // took it, so a failed modify leaves the stored context as it was. State and static bits alone
  // are carried over; notify, SRv6 and the rest are worked out afresh.
  dnx_l2fib_mac_ctx_type image{};
  image.flags = q.pd->flags & (MACC_STATE | MACC_STATIC);
  // A MAC on a port of another kind is not programmed.
  if (!is_evpn(q.r.bp_kind) && q.r.bp_kind != KIND_AC && q.r.bp_kind != KIND_PW) return 0;
  uint32_t create = 0;
  if (uint32_t rc = fill_target(q, &image, &create, 0)) return rc;
  // A change of bit 8 on an EVPN MAC also needs the old entry gone first, and here a failed delete
  // does end the modify.
  if (is_evpn(q.r.bp_kind) && ((image.flags ^ q.pd->flags) & MACC_BIT8) != 0)
    if (uint32_t rc = dnx_l2fib_hal_vpls_mac_delete(ACT_MODIFY, &q.r, q.id)) return rc;
  if (uint32_t rc = dnx_l2fib_hal_vpls_mac_create(ACT_MODIFY, q.bp, q.brg, &q.r, &image, create, q.id))
    return hw_failed(q, rc);
  if (!was_static) (void)dnx_l2fib_hal_vpls_mac_move_modify(&q.r);
  image.trans_id = q.id;
  *q.pd = image;
  log_event(q.logging, q.r, kLogModify, 0);
  programmed(q, create);
  return 0;
}

uint32_t do_create(const request &q) {
  // The clear also wipes the transaction id that program() has just taken, which is why q.id is
  // written back straight after.
  std::memset(q.pd, 0, dnx_l2fib_get_obj_data_size(OBJ_BRIDGE_MAC, 0));
  q.pd->trans_id = q.id;
  q.pd->flags = 1;
  uint32_t create = 0;
  // A MAC with bvi2 set has no bridge port, so the target record is not filled, create stays 0 and
  // bp goes to the hardware layer as null. It requires the bridge to have its BVI flag set
  // already.
  if (q.r.bvi2 != 0) {
    if ((q.brg->flags & kBridgeHasBvi) == 0) {
      vpls::trace<tp::vpls_mac_handler_571>(uint64_t{q.r.bd_id}, uint64_t{ERR_NO_PARENT}, uint64_t{ERR_NO_PARENT},
                                            uint64_t{q.id});
      return ERR_NO_PARENT;
    }
  } else if (uint32_t rc = fill_target(q, q.pd, &create, ERR_NOT_HANDLED)) {
    return rc;
  }
  const uint32_t rc = dnx_l2fib_hal_vpls_mac_create(ACT_CREATE, q.bp, q.brg, &q.r, q.pd, create, q.id);
  log_event(q.logging, q.r, kLogCreate, rc);
  if (rc != 0) return hw_failed(q, rc);
  programmed(q, create);
  return 0;
}

// Common path for create, modify and delete: read the record, drop MACs that are not to be
// programmed, check the contexts, take a transaction id, then branch. Returning 0 for a dropped
// MAC means it is no error and uses up no id.
uint32_t program(uint32_t action, void *obj) {
  request q{};
  q.action = action;
  q.logging = mac_event_log_debugging != 0;
  if (uint32_t rc = get_pi_data(action, obj, true, &q.r)) return rc;
  if (q.r.program == 0 || q.r.skip != 0) return 0;
  q.pd = q.r.pd;
  q.brg = static_cast<dnx_l2fib_brg_ctx_type *>(q.r.bridge);
  q.bp = static_cast<dnx_l2fib_bport_ctx_type *>(q.r.bport);
  if (q.pd == nullptr || q.brg == nullptr) {
    vpls::trace<tp::vpls_mac_get_pi_data_555>(uint64_t{OBJ_BRIDGE}, uint64_t{OBJ_BRIDGE_MAC}, uint64_t{action},
                                              uint64_t{0}, uint64_t{ERR_NO_AC_CTX}, uint64_t{ERR_NO_AC_CTX},
                                              uint64_t{0});
    return ERR_NO_AC_CTX;
  }
  const trans_ids t = take_trans_id(dnx_l2fib_vpls_global_ctx, &q.pd->trans_id, action);
  q.id = t.id;
  vpls::trace<tp::vpls_mac_handler_575>(uint64_t{OBJ_BRIDGE_MAC}, uint64_t{action}, mac_word(q.r.mac, 0),
                                        mac_word(q.r.mac, 1), mac_word(q.r.mac, 2), uint64_t{t.prev}, uint64_t{t.id});
  vpls::trace<tp::vpls_mac_handler_576>(uint64_t{OBJ_BRIDGE_MAC}, uint64_t{action}, uint64_t{q.r.xid},
                                        uint64_t{q.r.bd_id}, uint64_t{q.r.static_cfg}, uint64_t{q.r.is_bvi_mac});
  // The bridge's own BVI MAC is handled by one hardware call for whichever action came in, so it
  // must leave before the switch; it gets no log record and no state change here.
  if (q.r.is_bvi_mac != 0) return dnx_l2fib_hal_update_bvi_mac(q.brg, q.r.mac, action);
  switch (action) {
    case ACT_DELETE:
      return do_delete(q);
    case ACT_MODIFY:
      return do_modify(q);
    case ACT_CREATE:
      return do_create(q);
    default:
      return ERR_NOT_HANDLED;
  }
}

// ---- Replay ----

int refresh_pulse(void *, void *ctx, int, int) {
  dnx_l2fib_vpls_mac_refresh_timer_hdlr(nullptr, static_cast<dnx_l2fib_common_ctx_type *>(ctx));
  return 0;
}

// On a first start (count 1), or when the count can't be read, there is nothing to replay and the
// end is announced at once. Otherwise the timer is armed before the bridges are walked, because
// its expiry is what announces the end; if arming fails, the walk is not started.
uint32_t replay() {
  vpls::trace<tp::vpls_mac_handler_581>();
  int count = 0;
  if (sysmgr_get_respawn_count(&count) != 0 || count == 1) {
    replay_done();
    return 0;
  }
  dnx_l2fib_common_ctx_type *ctx = dnx_l2fib_vpls_global_ctx;
  if (uint32_t rc = dnx_l2fib_vpls_mac_refresh_init_timer(ctx != nullptr ? ctx->evm : nullptr, ctx)) return rc;
  l2fib_walk_data w{0, OBJ_BRIDGE, kResyncReplay, 0};
  return dnx_l2fib_vpls_all_bridge_resync(nullptr, &w);
}

uint32_t refresh_failed() {
  vpls::trace<tp::vpls_mac_refresh_init_timer_567>(uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{ERR_TIMER},
                                                   uint64_t{ERR_TIMER}, uint64_t{0});
  return ERR_TIMER;
}

// The steps depend on each other: the attach yields the pulse code, the code goes into the
// sigevent, and the timer is created with that sigevent. ctx must outlive the timer, since the
// pulse hands it back. Any failure is traced and returned as ERR_TIMER.
uint32_t init_timer(void *evm, dnx_l2fib_common_ctx_type *ctx) {
  static const char *const fn = "dnx_l2fib_vpls_mac_refresh_init_timer";
  const int code = event_async_attach(evm, kAsyncType, refresh_pulse, ctx);
  if (code < 0) {
    VPLS_DEBUG(vpls::DBG_INIT, "%s: event_async_attach failed: %d", fn, code);
    return refresh_failed();
  }
  struct sigevent sev{};
  if (int rc = event_init_sigevent(code, &sev); rc != 0) {
    VPLS_DEBUG(vpls::DBG_INIT, "%s: event_init_sigevent failed: %d", fn, rc);
    return refresh_failed();
  }
  if (hostos_timer_create(CLOCK_REALTIME, &sev, &dnx_l2fib_vpls_mac_refresh_timerid) != 0) {
    VPLS_DEBUG(vpls::DBG_INIT, "%s: Couldn't create timer :%s", fn, std::strerror(errno));
    return refresh_failed();
  }
  // The interval stays zero, so the timer fires once, 360 seconds from now; flags of 0 make the
  // time relative.
  struct itimerspec when{};
  when.it_value.tv_sec = kRefreshSeconds;
  if (hostos_timer_settime(dnx_l2fib_vpls_mac_refresh_timerid, 0, &when, nullptr) != 0) {
    VPLS_DEBUG(vpls::DBG_INIT, "%s: Unable to set timer", fn);
    return refresh_failed();
  }
  VPLS_DEBUG(vpls::DBG_INIT, "%s: Timer created at %llu", fn, static_cast<unsigned long long>(fts_get_stamp_fast()));
  return 0;
}

// ---- Walks ----

struct nhop_walk_rec {
  // Keeps failure at byte 40 of the record the walk passes as data.
  uint8_t rsv0[40];
  uint32_t failure;  // 40
};

// Reprograms one MAC after a change of its next hop. A failure is stored in the walk's record,
// sets the answer to 1 and is returned; on success the answer is left untouched.
uint32_t nhop_walk(void *child, void *data, uint32_t *answer) {
  auto fail = [&](uint32_t rc) {
    if (data != nullptr) static_cast<nhop_walk_rec *>(data)->failure = rc;
    if (answer != nullptr) *answer = 1;
    return rc;
  };
  if (data == nullptr) return fail(ERR_ARG_OR_STATE);
  l2fib_bridge_mac r{};
  if (uint32_t rc = get_pi_data(ACT_MODIFY, child, false, &r)) return fail(rc);
  if (r.pd == nullptr) return fail(ERR_NO_AC_CTX);
  // A MAC not yet programmed, or already deleted, is passed over as a success, since there is no
  // entry to refresh.
  if (mac_state(r.pd->flags) != MACC_PROGRAMMED) return 0;
  if (uint32_t rc = program(ACT_MODIFY, child)) {
    vpls::trace<tp::vpls_nhop_mac_walk_cb_569>(uint64_t{r.xid}, uint64_t{r.bd_id}, uint64_t{0}, uint64_t{rc},
                                               uint64_t{rc}, uint64_t{0}, uint64_t{r.pd->trans_id});
    return fail(rc);
  }
  return 0;
}

// Changes nothing, just answers the walk: 2 for a MAC that has the local flag without bit 7,
// otherwise 0. The answer is set to 0 first so that error returns leave it defined too.
uint32_t l2frr_walk(void *child, uint32_t *answer) {
  if (answer != nullptr) *answer = 0;
  l2fib_bridge_mac r{};
  if (uint32_t rc = get_pi_data(ACT_MODIFY, child, false, &r)) return rc;
  if (r.pd == nullptr) return ERR_NO_AC_CTX;
  if ((r.info.flags & (MAC_F_BIT7 | MAC_F_LOCAL)) == MAC_F_LOCAL) {
    if (answer != nullptr) *answer = 2;
    vpls::trace<tp::vpls_l2frr_570>(uint64_t{r.bd_id}, uint64_t{r.pd->dest_type}, uint64_t{r.info.flags},
                                    uint64_t{r.pd->port}, uint64_t{r.pd->trans_id});
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_mac_handler(void *, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                    void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    // Three actions are answered here without reading a MAC record; the rest go to program(),
    // which needs obj to be a bridge MAC.
    switch (action) {
      case ACT_MAC_INFO:
        return 0;
      case ACT_MAC_COUNT:
        return dnx_l2fib_hal_vpls_mac_count(ctx, type, obj);
      case ACT_MAC_TBL_REPLAY:
        return replay();
      default:
        return program(action, obj);
    }
  });
}

uint32_t dnx_l2fib_nhop_mac_walk_cb(uint32_t, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t { return nhop_walk(child, data, answer); });
}

uint32_t dnx_l2fib_l2frr_mac_walk_cb(uint32_t, void *child, void *, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t { return l2frr_walk(child, answer); });
}

uint32_t dnx_l2fib_vpls_mac_refresh_init_timer(void *evm, dnx_l2fib_common_ctx_type *ctx) {
  return hostos::c_entry([&]() -> uint32_t { return init_timer(evm, ctx); });
}

// Walks the bridges a second time and then ends the replay. The walk's result is ignored so that
// the end is announced even if a bridge failed. Both arguments are unused.
void dnx_l2fib_vpls_mac_refresh_timer_hdlr(void *, dnx_l2fib_common_ctx_type *) {
  hostos::c_entry([&] {
    l2fib_walk_data w{0, OBJ_BRIDGE, kResyncRefresh, 0};
    (void)dnx_l2fib_vpls_all_bridge_resync(nullptr, &w);
    replay_done();
  });
}

uint32_t dnx_l2fib_vpls_mac_show_handler(void *, uint32_t, void *, void *, l2fib_show_reply *, uint32_t) { return 0; }

// Writes the dotted form, such as 0011.2233.4455: 14 characters and the terminator. buf must have
// room for 16 bytes, the size given to snprintf, and mac must point at six.
void dnx_l2fib_macstring(const uint8_t *mac, char *buf) {
  std::snprintf(buf, 16, "%02x%02x.%02x%02x.%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}
}
