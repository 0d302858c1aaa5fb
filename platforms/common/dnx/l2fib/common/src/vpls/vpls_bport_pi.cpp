// A bridge port's PI record (its own fields, its bridge's, its attachment's context, its main port's spanning-tree
// context and an AC's EVPN backup) and the copy of that record into the bridge-port context.
#include "hostos/common/c_entry.h"
#include "hostos/syslog/syslog.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "vpls_bport.h"
#include "vpls_internal.h"

// Reads the core's data for a bridge port into a per-request record, then copies that record into
// the port's lasting context. The reader fills the record part by part as the select mask asks.
// The copy runs in two halves, identity and attachment first, then learning, main port and
// split-horizon values, because the second half tests flags that the first one sets. Differences
// from the context are collected as bits in the record's changes word. Reading is not free of side
// effects: the segment part also updates backup flags and labels in the context.
extern "C" const eqo_msg_rec_type *eqo_msg_rec_plat_l2fib_vpls_mac_cfg_pw_config_err_getfn(void);

namespace {

using namespace l2fib;
using vpls::bit_row;
using vpls::kNoChange;

// Pseudowire segments carry the OBJ_ATOM object type, so segment comparisons and field reads for a
// PW use this alias.
constexpr uint32_t kSegPw = OBJ_ATOM;
// The record's kind, not the segment's object type, picks the work of the copy: 1 goes to copy_ac,
// 2 to copy_pw, 5 only leaves its xid in the bridge context, and other values are refused.
constexpr uint32_t kKindAc = 1, kKindPw = 2, kKindXid = 5;
// The load-balance option given to a PW that is up with a flow label and to a PWHE port; it
// replaces the platform-wide option there.
constexpr uint32_t kLbOptionPw = 3;
// Lives in the context's byte_flags, not in its flags word. It starts from the low bit of
// field118, but copy_learning may override it afterwards.
constexpr uint8_t kByteFlag118 = 1u << 3;

// Source words of the bridge-port flag copies.
enum bp_src : uint8_t { SRC_FLAGS_A = 0, SRC_FLAGS_B, SRC_MAINPORT };

// Bridge-port flags from the port's feature flags, before the attachment is looked at.
constexpr bit_row kEfpFlags[] = {
    {SRC_FLAGS_A, 2, 5, kNoChange},
    {SRC_FLAGS_B, 30, 20, kNoChange},
    {SRC_FLAGS_A, 4, 6, 3},
    {SRC_FLAGS_B, 47, 36, kNoChange},
};
// ... and after it.
constexpr bit_row kPortFlags[] = {
    {SRC_FLAGS_A, 11, 7, kNoChange}, {SRC_FLAGS_A, 12, 11, kNoChange}, {SRC_FLAGS_A, 0, 8, kNoChange},
    {SRC_FLAGS_A, 15, 33, kNoChange}, {SRC_FLAGS_A, 16, 34, kNoChange}, {SRC_FLAGS_A, 17, 35, kNoChange},
};
// SRC_MAINPORT is 2, so the source array given with this table needs three slots, with the main
// port's flags in the last one.
constexpr bit_row kMainPortFlags[] = {{SRC_MAINPORT, 4, 16, 5}};

// Pairs a bridge field number with the place in the port's record where its value lands. Field 0
// is the bridge's context pointer. The reader takes the count from the array, so a new row needs
// no other change there.
const l2fib_field_place kBridgeFields[] = {
    {140, offsetof(l2fib_bridge_port, bridge_feature)},
    {174, offsetof(l2fib_bridge_port, bvi_info)},
    {0, offsetof(l2fib_bridge_port, bridge_ctx)},
};

// Only adds bits, so changes found by different steps of one request pile up in the record.
// Nothing here clears the word.
void change(l2fib_bridge_port *rec, uint16_t bits) { rec->changes = static_cast<uint16_t>(rec->changes | bits); }

// The word is widened to 64 bits, so a 32-bit flags word can be passed as well. n must stay below
// 64, since a larger shift is undefined.
bool has_bit(uint64_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

// The record keeps the main port's context as an untyped pointer. It may be null, for example when
// read_mainport found no context, so users must check the result.
const dnx_l2fib_mport_ctx_type *mport_of(const l2fib_bridge_port *rec) {
  return static_cast<const dnx_l2fib_mport_ctx_type *>(rec->mainport_ctx);
}

// A missing main-port context counts as not capable, which sends the EVPN backup down the path
// that stores labels in the port's context.
bool l2frr_capable(const l2fib_bridge_port *rec) {
  const dnx_l2fib_mport_ctx_type *m = mport_of(rec);
  return m != nullptr && (m->flags & MP_F_L2FRR_CAPABLE) != 0;
}

// Reads the port's own fields in one bulk call and then one optional field. A failed bulk read
// ends the request, while a failed read of field 235 is only traced and the result is still 0.
uint32_t read_own(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec, uint32_t id) {
  uint32_t failed = 0;
  if (uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kBridgePortFields, rec,
                                          static_cast<uint32_t>(std::size(kBridgePortFields)), &failed)) {
    vpls::trace<tp::vpls_bport_get_pi_data_373>(uint64_t{rec->xid}, uint64_t{failed}, uint64_t{action},
                                                uint64_t{type}, uint64_t{rc}, uint64_t{id});
    return rc;
  }
  // The feature flags come from the record, so this test has to follow the bulk read. With bit 47
  // clear this step leaves field235 as it was, and the later copy takes it over either way.
  if (has_bit(rec->feature.head.flags_b, 47)) {
    if (uint32_t rc = l2fib_access_field(type, obj, 235, &rec->field235))
      vpls::trace<tp::vpls_bport_get_pi_data_374>(uint64_t{rec->xid}, uint64_t{235}, int64_t{rc}, int64_t{rc},
                                                  uint64_t{0}, uint64_t{id});
  }
  return 0;
}

// Finds the parent bridge first, then reads its fields into the port's record. read_segment uses
// the bridge_feature filled here, so the bridge part has to be read before the segment part.
uint32_t read_bridge(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec, uint32_t id) {
  void *brg = nullptr;
  if (uint32_t rc = l2fib_get_parent_by_type(type, obj, OBJ_BRIDGE, &brg)) {
    vpls::trace<tp::vpls_bport_get_pi_data_375>(uint64_t{OBJ_BRIDGE}, uint64_t{type}, uint64_t{action},
                                                uint64_t{rec->xid}, uint64_t{id});
    return rc;
  }
  uint32_t failed = 0;
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_BRIDGE, action, brg, kBridgeFields, rec,
                                          static_cast<uint32_t>(std::size(kBridgeFields)), &failed)) {
    VPLS_DEBUG(vpls::DBG_ERROR, "Failed access fieldtype %d objtype %s  action %s %p: %s ", failed,
               obj_type_name(OBJ_BRIDGE), action_name(action), brg, "error");
    vpls::trace<tp::vpls_bport_get_pi_data_376>(uint64_t{rec->xid}, uint64_t{failed}, uint64_t{action},
                                                uint64_t{rc}, uint64_t{rec->bridge_id}, uint64_t{id});
    return rc;
  }
  return 0;
}

// Two failures are treated differently: a missing parent object is returned as an error, but a
// parent without a context is a normal state and gives 0.
uint32_t read_mainport(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec, uint32_t id) {
  void *mp = nullptr;
  if (uint32_t rc = l2fib_get_parent_by_type(type, obj, OBJ_MSTI_MAIN_PORT, &mp)) {
    vpls::trace<tp::vpls_bport_get_pi_data_377>(uint64_t{OBJ_MSTI_MAIN_PORT}, uint64_t{type}, uint64_t{rec->xid},
                                                uint64_t{rec->ifh}, int64_t{rc}, int64_t{rc}, uint64_t{id});
    return rc;
  }
  const uint32_t rc = l2fib_access_field(OBJ_MSTI_MAIN_PORT, mp, 0, &rec->mainport_ctx);
  // An error and a null pointer are handled alike. With the pointer forced to null, copy_mainport
  // skips its work and l2frr_capable answers false, instead of either using a half-filled value.
  if (rc != 0 || rec->mainport_ctx == nullptr) {
    // The spanning-tree side may not have made it yet: the port is read without it.
    rec->mainport_ctx = nullptr;
    VPLS_DEBUG(vpls::DBG_DETAIL, "msti context not created yet,fieldtype,%d,objtype,%s,action,%s,%p,rc,%s", 0,
               obj_type_name(OBJ_MSTI_MAIN_PORT), action_name(action), mp, rc != 0 ? "error" : "none");
    vpls::trace<tp::vpls_bport_get_pi_data_378>(uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{rc},
                                                uint64_t{rec->xid}, uint64_t{rec->ifh}, uint64_t{id});
  }
  return 0;
}

// Used on the error exits of the EVPN backup lookup. It withdraws the encapsulation flag and the
// record's valid mark, but leaves BP_F_EVPN_BACKUP and the stored labels alone.
void clear_backup(l2fib_bridge_port *rec) {
  if (rec->ctx != nullptr) rec->ctx->flags &= ~BP_F_L2FRR_ENCAP;
  rec->backup_valid = 0;
}

// Resolves the object attached to the port, reads its context, and then brings the context's
// backup state in line with the flags. It relies on feature, bridge_feature and ctx already being
// in the record.
uint32_t read_segment(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec, uint32_t id) {
  uint32_t seg_type = 0;
  void *seg = nullptr;
  if (uint32_t rc = l2fib_get_seg1_by_seg2(type, obj, &seg_type, &seg)) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed getting segment1 info for bridge port, err: %s",
               "dnx_l2fib_vpls_bport_get_pi_data", "error");
    vpls::trace<tp::vpls_bport_get_pi_data_379>(uint64_t{type}, uint64_t{rec->xid}, int64_t{rc}, int64_t{rc});
    return rc;
  }
  // For other segment types seg_ctx is not written and keeps whatever the record held before.
  if (seg_type == OBJ_AC || seg_type == kSegPw) {
    if (uint32_t rc = l2fib_access_field(seg_type, seg, 0, &rec->seg_ctx)) {
      vpls::trace<tp::vpls_bport_get_pi_data_380>(uint64_t{rec->xid}, int64_t{rc}, int64_t{rc}, uint64_t{id});
      return rc;
    }
  }
  // Everything below writes to the port's context, so a MAC flush, or a record without a context,
  // ends here with success.
  if (action == ACT_MAC_FLUSH || rec->ctx == nullptr) return 0;
  dnx_l2fib_bport_ctx_type *bp = rec->ctx;
  // Bit 43 on either the bridge or the port is enough. The context is touched only when the answer
  // moves, so repeating the same request raises no change bit.
  const bool configured = has_bit(rec->bridge_feature.head.flags_b, 43) || has_bit(rec->feature.head.flags_b, 43);
  if (configured != ((bp->flags & BP_F_BACKUP_CONFIGURED) != 0)) {
    change(rec, BP_CH_BACKUP_CONFIGURED);
    bp->flags = configured ? bp->flags | BP_F_BACKUP_CONFIGURED : bp->flags & ~BP_F_BACKUP_CONFIGURED;
  }
  if (seg_type != OBJ_AC) return 0;
  // With the port's bit 33 set the AC's own backup data decides. Without it, a backup left from
  // earlier is withdrawn below.
  if (has_bit(rec->feature.head.flags_b, 33)) return dnx_l2fib_evpn_get_ac_bkup_info(seg, rec, id);
  // The change bit is raised only if a backup was in place. Zeroing the labels matters later: a
  // usable backup has a non-zero frr_label, so when one is next stored in the context it differs
  // from 0 and is reported as a label change.
  if ((bp->flags & BP_F_EVPN_BACKUP) != 0) {
    change(rec, BP_CH_EVPN_BACKUP);
    bp->flags &= ~BP_F_EVPN_BACKUP;
    bp->evi_label = 0;
    bp->nh_local_label = 0;
  }
  return 0;
}

// The PW's bridge-port work of the copy: its nexthop and context, then the load-balance option.
uint32_t copy_pw(uint32_t action, dnx_l2fib_bport_ctx_type *bp, void *seg, l2fib_bridge_port *rec) {
  // Set before the early return, because copy_rest tests this flag even when the PW's nexthop and
  // context are not looked at.
  bp->flags |= BP_F_PW;
  // On a CREATE, or a MODIFY while the context's state is 1, the nexthop and PW context are not
  // demanded. The load-balance option is then left as it was.
  if (action == ACT_CREATE || (action == ACT_MODIFY && bp->state == 1)) return 0;
  void *nh = nullptr;
  // A lookup error and a null parent both become ERR_NO_NHOP, so the caller does not see the
  // lookup's own code.
  if (l2fib_get_parent_by_type(kSegPw, seg, OBJ_NHOP, &nh) != 0 || nh == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: error retrieving parent NHOP xid: %d - %s",
               "dnx_l2fib_bport_update_efp_properties", rec->xid, "no nexthop");
    vpls::trace<tp::vpls_bport_update_efp_properties_391>(uint64_t{rec->xid}, uint64_t{bp->trans_id});
    return ERR_NO_NHOP;
  }
  void *nh_ctx = nullptr;
  if (uint32_t rc = l2fib_access_field(OBJ_NHOP, nh, 0, &nh_ctx)) {
    vpls::trace<tp::vpls_bport_update_efp_properties_392>(uint64_t{rec->xid}, uint64_t{rec->ifh},
                                                          uint64_t{rec->bridge_id}, uint64_t{rc},
                                                          uint64_t{bp->trans_id});
    return rc;
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (uint32_t rc = l2fib_access_field(kSegPw, seg, 0, &pw)) {
    vpls::trace<tp::vpls_bport_update_efp_properties_393>(uint64_t{kSegPw}, uint64_t{rec->xid}, int64_t{rc},
                                                          int64_t{rc}, uint64_t{bp->trans_id});
    return rc;
  }
  // A null context needs its own check: dnx_l2fib_bport_update_global_properties accepts null and
  // would quietly choose the platform's option.
  if (pw == nullptr) {
    vpls::trace<tp::vpls_bport_update_efp_properties_394>(uint64_t{rec->xid}, int64_t{ERR_NO_SEG_CTX},
                                                          int64_t{ERR_NO_SEG_CTX}, uint64_t{bp->trans_id});
    return ERR_NO_SEG_CTX;
  }
  dnx_l2fib_bport_update_global_properties(bp, pw);
  return 0;
}

// The AC's bridge-port work of the copy: the port's class from the interface type, then its properties.
uint32_t copy_ac(uint32_t action, dnx_l2fib_bport_ctx_type *bp, void *obj, void *seg, l2fib_bridge_port *rec) {
  // The previous mask and slots are kept as the old ones before anything can fail, so a call that
  // stops at a later step has already replaced the earlier old values.
  bp->old_npu_mask = bp->new_npu_mask;
  bp->old_slots[0] = bp->new_slots[0];
  bp->old_slots[1] = bp->new_slots[1];
  uint32_t main_ifh = 0;
  // Field 2 of the AC is the main interface's handle. The interface type is looked up for that
  // handle, not for the AC's own, and it also becomes parent_ifh.
  if (uint32_t rc = l2fib_access_field(OBJ_AC, seg, 2, &main_ifh)) {
    VPLS_DEBUG(vpls::DBG_ERROR,
               "%s: l2fib_access_field failed Unexpected Action (%s) for Object(%s) for XID (0x%x) : %s",
               "dnx_l2fib_bport_update_efp_properties", action_name(action), obj_type_name(OBJ_AC), rec->xid,
               "error");
    vpls::trace<tp::vpls_bport_update_efp_properties_387>(uint64_t{action}, uint64_t{rec->ifh}, uint64_t{2},
                                                          uint64_t{rec->xid}, uint64_t{rc}, uint64_t{bp->trans_id});
    return rc;
  }
  uint16_t if_type = 0;
  if (uint32_t rc = dnx_l2fib_vpls_get_iftype_from_imc(dnx_l2fib_im_conn_gdp, main_ifh, &if_type)) {
    VPLS_DEBUG(vpls::DBG_ERROR,
               "dpa_l2fib_vpls_get_iftype_from_imc failed. Unable to obtain interface type for ifh:0x%x(<<CH%08x>>). "
               "Action (%s) for Object(%s) for XID (0x%x) : %s",
               main_ifh, main_ifh, action_name(action), obj_type_name(OBJ_AC), rec->xid, "error");
    vpls::trace<tp::vpls_bport_update_efp_properties_388>(uint64_t{OBJ_AC}, uint64_t{main_ifh}, int64_t{rc},
                                                          int64_t{rc}, uint64_t{bp->trans_id});
    return rc;
  }
  // The three class flags are cleared together and one is set again, so exactly one holds
  // afterwards. A type that is neither bundle nor PWHE counts as a local physical port.
  bp->flags &= ~(BP_F_LOCAL_PHY | BP_F_BUNDLE | BP_F_PWHE);
  bp->flags |= if_type == vpls::kIfTypeBundle ? BP_F_BUNDLE : if_type == vpls::kIfTypePwhe ? BP_F_PWHE : BP_F_LOCAL_PHY;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  // These are the cases in which the AC's context may be absent. The read is still tried, and its
  // result is used if it succeeds.
  const bool unchecked = action == ACT_CREATE || (action == ACT_MODIFY && bp->state == 1);
  const uint32_t rc = l2fib_access_field(OBJ_AC, seg, 0, &ac);
  if (!unchecked && rc != 0) {
    vpls::trace<tp::vpls_bport_update_efp_properties_390>(uint64_t{action}, uint64_t{rec->xid});
    return rc;
  }
  if (!unchecked && ac == nullptr) {
    vpls::trace<tp::vpls_bport_update_efp_properties_389>(uint64_t{action}, uint64_t{0}, uint64_t{0},
                                                          uint64_t{bp->trans_id});
    return ERR_NO_AC_CTX;
  }
  // Only the unchecked cases get here with an error. The pointer is set to null so that nothing
  // from the failed read is passed to the two calls below.
  if (rc != 0) ac = nullptr;
  // A PWHE port skips this: its ac_ifh stays at the 0 that dnx_l2fib_bport_update_efp_properties
  // wrote, and parent_ifh keeps its old value.
  if ((bp->flags & (BP_F_LOCAL_PHY | BP_F_BUNDLE)) != 0) {
    bp->ac_ifh = rec->ifh;
    bp->parent_ifh = main_ifh;
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: bport ctx flags: bundle_port=%d, local_phy_port=%d, ac ifh=0x%x, parent_ifh=0x%x",
               "dnx_l2fib_bport_update_efp_properties", (bp->flags & BP_F_BUNDLE) != 0 ? 1 : 0,
               (bp->flags & BP_F_LOCAL_PHY) != 0 ? 1 : 0, bp->ac_ifh, bp->parent_ifh);
  }
  // Must follow the class flags, since the load-balance option is picked from them. The AC context
  // passed here is not read as a PW context, because BP_F_PW was cleared before copy_ac ran.
  dnx_l2fib_bport_update_global_properties(bp, ac);
  return dnx_l2fib_vpls_ac_set_properties(action, bp, ac, obj, bp->ac_ifh, rec->bridge_ctx, bp->trans_id);
}

// MAC-limit mode, the learning-disable action and the learning bits that follow from them.
void copy_learning(dnx_l2fib_bport_ctx_type *bp, l2fib_bridge_port *rec) {
  // Raises BP_CH_FLAG31 on each call, even when the flag already had the wanted value.
  auto set31 = [&](bool on) {
    bp->flags = on ? bp->flags | BP_F_MAC_LIMIT_LEARN_DISABLED : bp->flags & ~BP_F_MAC_LIMIT_LEARN_DISABLED;
    change(rec, BP_CH_FLAG31);
  };
  const bool byte118 = (rec->field118 & 1u) != 0;
  if (byte118 != ((bp->byte_flags & kByteFlag118) != 0)) {
    bp->byte_flags = static_cast<uint8_t>(byte118 ? bp->byte_flags | kByteFlag118 : bp->byte_flags & ~kByteFlag118);
    change(rec, BP_CH_FIELD118);
  }
  // Judged with the action flag of the previous pass, as the new one is taken only below. If the
  // mode goes from 0 to 2 while the action is newly switched on, this step first clears the
  // learn-disabled flag and the next step sets it.
  if (rec->mac_limit_mode != bp->mac_limit_mode) {
    bp->mac_limit_mode = rec->mac_limit_mode;
    if ((bp->flags & BP_F_LEARN_DISABLE_ACTION) != 0) {
      bp->byte_flags = static_cast<uint8_t>(bp->byte_flags & ~kByteFlag118);
      set31(bp->mac_limit_mode == 2);
    } else {
      set31(false);
    }
  }
  const bool action = has_bit(rec->feature.head.flags_a, 9);
  // When the action is switched on the byte flag is cleared, and when it is switched off the byte
  // flag is set. The learn-disabled flag follows the action only in mode 2.
  if (action != ((bp->flags & BP_F_LEARN_DISABLE_ACTION) != 0)) {
    bp->flags = action ? bp->flags | BP_F_LEARN_DISABLE_ACTION : bp->flags & ~BP_F_LEARN_DISABLE_ACTION;
    change(rec, BP_CH_LEARN_DISABLE);
    bp->byte_flags = static_cast<uint8_t>(action ? bp->byte_flags & ~kByteFlag118 : bp->byte_flags | kByteFlag118);
    if (bp->mac_limit_mode == 2) set31(action);
  }
  const dnx_l2fib_brg_ctx_type *brg = rec->bridge_ctx;
  // Takes bits 16 and 17 as one value. 0x10000 gives 1 and 0x30000 gives 3, which both pass below,
  // while 0x20000 gives 2 and does not, so bit 16 decides.
  const uint32_t a16 = (rec->feature.head.flags_a >> 16) & 3u;
  // The bridge's side is read from its context, not from the bridge fields in the record. A port
  // without a bridge context counts as not learning.
  const bool learn = brg != nullptr && has_bit(brg->feature.head.flags_a, 14) &&
                     !has_bit(brg->feature.head.flags_a, 19) && (a16 == 1 || a16 == 3);
  if (learn != ((bp->flags & BP_F_BRIDGE_LEARN) != 0)) {
    bp->flags = learn ? bp->flags | BP_F_BRIDGE_LEARN : bp->flags & ~BP_F_BRIDGE_LEARN;
    change(rec, BP_CH_FLAG32);
  }
}

// Without a main-port context the function returns at once, and the values copied from an earlier
// one stay in place.
void copy_mainport(dnx_l2fib_bport_ctx_type *bp, l2fib_bridge_port *rec) {
  const dnx_l2fib_mport_ctx_type *m = mport_of(rec);
  if (m == nullptr) return;
  // The context has room for the first of the main port's two words.
  bp->mainport_word = m->word[0];
  // Mode 5 is stored as 2 when the port has BP_F_FEAT_B_47. Any other mode, or mode 5 without the
  // flag, is stored unchanged.
  bp->mainport_mode = m->mode == 5 && (bp->flags & BP_F_FEAT_B_47) != 0 ? 2 : m->mode;
  if (m->group != bp->mainport_group) {
    bp->mainport_group = m->group;
    change(rec, BP_CH_MAINPORT_GROUP);
  }
  // The two zeros fill the slots of the port's own flag words, which this table does not use. The
  // changes word is passed because this row names a change bit.
  const uint64_t src[] = {0, 0, m->flags};
  bp->flags = vpls::copy_bits(kMainPortFlags, src, bp->flags, &rec->changes);
}

// Runs only after dnx_l2fib_bport_update_efp_properties has succeeded, so both pointers are
// non-null and BP_F_PW already describes the present attachment.
void copy_rest(dnx_l2fib_bport_ctx_type *bp, l2fib_bridge_port *rec) {
  bp->field115 = rec->field115;
  const uint64_t src[] = {rec->feature.head.flags_a, rec->feature.head.flags_b, 0};
  // No changes word is passed, as none of the rows in this table names a change bit.
  bp->flags = vpls::copy_bits(kPortFlags, src, bp->flags);
  const dnx_l2fib_brg_ctx_type *brg = rec->bridge_ctx;
  // A PW port with a MAC-limit mode of its own on a bridge in mode 0 is only reported. The copy
  // goes on and stores the mode.
  if ((bp->flags & BP_F_PW) != 0 && rec->mac_limit_mode != 0 && brg != nullptr && brg->mode == 0)
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_mac_cfg_pw_config_err_getfn(), 3);
  copy_learning(bp, rec);
  copy_mainport(bp, rec);
  // The record's value is cut to eight bits for the comparison as well as for the store. Otherwise
  // a value such as 0x101 would be stored as 1 and look changed on each pass.
  if (static_cast<uint8_t>(rec->shg) != bp->shg) {
    bp->shg = static_cast<uint8_t>(rec->shg);
    change(rec, BP_CH_SHG);
  }
  bp->feature = rec->feature.head;
  if (bp->npus_allocated != 0)
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: XID 0x%x resources were allocated on np 0x%x", "dnx_l2fib_vpls_bport_set_ctx",
               bp->xid, bp->npus_allocated);
}

}  // namespace

extern "C" {

// Reads the parts named in select in a fixed order, because later parts use what earlier ones put
// in the record. The first failure ends the read and leaves the parts already filled as they are.
// A part that is not selected keeps the caller's values.
uint32_t dnx_l2fib_vpls_bport_get_pi_data(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec,
                                          uint32_t select, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (rec == nullptr) return ERR_ARG_OR_STATE;
    if ((select & BP_SEL_OWN) != 0) {
      if (uint32_t rc = read_own(type, action, obj, rec, trans_id)) return rc;
    }
    if ((select & BP_SEL_BRIDGE) != 0) {
      if (uint32_t rc = read_bridge(type, action, obj, rec, trans_id)) return rc;
    }
    // kind has to be valid by now, either from the port's own fields or from the caller. The main
    // port is read before the segment because the backup lookup asks it for the L2FRR capability.
    if ((select & BP_SEL_MAINPORT) != 0 && action != ACT_DELETE && rec->kind == kKindAc) {
      if (uint32_t rc = read_mainport(type, action, obj, rec, trans_id)) return rc;
    }
    if ((select & BP_SEL_SEGMENT) != 0) return read_segment(type, action, obj, rec, trans_id);
    return 0;
  });
}

// Decides whether the AC has a usable EVPN backup and where to keep it: in the record when the
// main port is L2FRR capable, otherwise in the port's context with change bits. A usable backup
// needs valid data, a non-zero label and a nexthop in state 2.
uint32_t dnx_l2fib_evpn_get_ac_bkup_info(void *ac_obj, l2fib_bridge_port *rec, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (rec == nullptr || rec->ctx == nullptr) return ERR_ARG_OR_STATE;
    dnx_l2fib_bport_ctx_type *bp = rec->ctx;
    const char *fn = "dnx_l2fib_evpn_get_ac_bkup_info";
    const l2fib_ac_bkup_info *info = nullptr;
    if (uint32_t rc = l2fib_access_field(OBJ_AC, ac_obj, 223, &info)) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s() ac_bkup_info field is missing\n", fn);
      clear_backup(rec);
      return rc;
    }
    vpls::trace<tp::vpls_evpn_get_ac_bkup_info_371>(uint64_t{rec->ifh}, uint64_t{(bp->flags & BP_F_EVPN_BACKUP) != 0},
                                                    uint64_t{bp->evi_label}, uint64_t{trans_id});
    const bool frr = l2frr_capable(rec);
    bool backup = false;
    // Missing or invalid backup data is not an error. backup stays false and the code below
    // withdraws a backup that was in place.
    if (info != nullptr && info->valid != 0 && info->frr_label != 0 && info->nhop != nullptr) {
      const dnx_l2fib_nhop_ctx_type *nh = nullptr;
      // Once the backup data is valid, a nexthop without a context is an error. A read that
      // succeeds with a null pointer is turned into ERR_NO_NHOP so that it can't be returned as 0.
      if (uint32_t rc = l2fib_access_field(OBJ_NHOP, info->nhop, 0, &nh); rc != 0 || nh == nullptr) {
        VPLS_DEBUG(vpls::DBG_ERROR, "%s() ac_bkup is valid for ac ifh 0x%x, but l2nhop_ctx is not found", fn,
                   rec->ifh);
        clear_backup(rec);
        return rc != 0 ? rc : ERR_NO_NHOP;
      }
      if (nh->state == 2) {
        backup = true;
        if (frr) {
          rec->backup_frr_label = info->frr_label;
          rec->backup_local_label = nh->local_label;
          VPLS_DEBUG(vpls::DBG_DETAIL, "\n%s: Success: ac_bkup_valid=%d,frr_label=%d, nh_local_label:%d bp_ifh:0x%x",
                     fn, 1, info->frr_label, nh->local_label, rec->ifh);
        } else {
          // The comparisons must come before the stores. With 100 stored and 200 arriving,
          // BP_CH_EVI_LABEL is raised and 200 is kept; the same 200 next time raises nothing.
          if (info->frr_label != bp->evi_label) change(rec, BP_CH_EVI_LABEL);
          if (nh->local_label != bp->nh_local_label) change(rec, BP_CH_NH_LABEL);
          bp->evi_label = info->frr_label;
          bp->nh_local_label = nh->local_label;
          rec->backup_nh_encap = nh->local_label_encap_key;
          VPLS_DEBUG(vpls::DBG_DETAIL, "%s,bkup_valid=%d,evi_label=0x%x,nh_local_label=0x%x,bp_ifh=0x%x", fn, 1,
                     bp->evi_label, bp->nh_local_label, rec->ifh);
        }
      }
    }
    const bool had = (bp->flags & BP_F_EVPN_BACKUP) != 0;
    // A capable port keeps its backup in the record only. If the context still has one from a time
    // when the port was not capable, it is withdrawn and reported.
    if (frr) {
      rec->backup_valid = backup ? 1 : 0;
      if (had) {
        change(rec, BP_CH_EVPN_BACKUP);
        bp->flags &= ~BP_F_EVPN_BACKUP;
      }
      return 0;
    }
    if (had != backup) change(rec, BP_CH_EVPN_BACKUP);
    bp->flags = backup ? bp->flags | BP_F_EVPN_BACKUP : bp->flags & ~BP_F_EVPN_BACKUP;
    vpls::trace<tp::vpls_evpn_get_ac_bkup_info_372>(uint64_t{OBJ_AC}, uint64_t{rec->ifh}, uint64_t{bp->evi_label},
                                                    uint64_t{bp->nh_local_label}, int64_t{0},
                                                    uint64_t{rec->changes}, uint64_t{trans_id});
    return 0;
  });
}

// Copies identity and flags first, then does the work that depends on the port's kind. On failure
// the fields copied so far stay in the context.
uint32_t dnx_l2fib_bport_update_efp_properties(uint32_t action, dnx_l2fib_bport_ctx_type *bp, void *obj,
                                               l2fib_bridge_port *rec) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr || rec == nullptr) return ERR_ARG_OR_STATE;
    bp->xid = rec->xid;
    // Without LIF data in the record the context keeps the LIFs it already has.
    if (rec->lifs != nullptr) {
      bp->v4_lif = rec->lifs->v4_lif;
      bp->v6_lif = rec->lifs->v6_lif;
    }
    bp->bridge_id = rec->bridge_id;
    bp->kind = rec->kind;
    // Reset on each pass; copy_ac fills it again for local and bundle ports only.
    bp->ac_ifh = 0;
    const uint64_t src[] = {rec->feature.head.flags_a, rec->feature.head.flags_b, 0};
    bp->flags = vpls::copy_bits(kEfpFlags, src, bp->flags, &rec->changes);
    bp->flags = rec->l2frr_configured != 0 ? bp->flags | BP_F_L2FRR_CONFIGURED : bp->flags & ~BP_F_L2FRR_CONFIGURED;
    bp->field235 = rec->field235;
    // Cleared before the kind is looked at, so a port that no longer is a PW loses the flag.
    // copy_pw sets it again.
    bp->flags &= ~BP_F_PW;
    uint32_t seg_type = 0;
    void *seg = nullptr;
    uint32_t rc = l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, obj, &seg_type, &seg);
    if (rc != 0) {
      vpls::trace<tp::vpls_bport_update_efp_properties_386>(uint64_t{action}, uint64_t{OBJ_BRIDGE_PORT},
                                                            uint64_t{rec->xid}, uint64_t{0}, int64_t{rc},
                                                            int64_t{rc}, uint64_t{bp->trans_id});
    } else if (rec->kind == kKindXid) {
      // This kind leaves its xid in the bridge's context, not just in its own. A missing bridge
      // context is accepted and the result is still 0.
      if (rec->bridge_ctx != nullptr) rec->bridge_ctx->bp5_xid = rec->xid;
    } else if (rec->kind == kKindPw) {
      rc = copy_pw(action, bp, seg, rec);
    } else if (rec->kind == kKindAc) {
      rc = copy_ac(action, bp, obj, seg, rec);
    } else {
      vpls::trace<tp::vpls_bport_update_efp_properties_395>(uint64_t{rec->kind}, uint64_t{rec->ifh},
                                                            int64_t{ERR_ARG_OR_STATE}, int64_t{ERR_ARG_OR_STATE},
                                                            uint64_t{bp->trans_id});
      rc = ERR_ARG_OR_STATE;
    }
    if (rc != 0)
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed to copy segment1 info: objtype %s action %s err: %s ",
                 "dnx_l2fib_bport_update_efp_properties", obj_type_name(seg_type), action_name(action), "error");
    return rc;
  });
}

uint32_t dnx_l2fib_vpls_bport_set_ctx(uint32_t action, dnx_l2fib_bport_ctx_type *bp, void *obj,
                                      l2fib_bridge_port *rec) {
  return hostos::c_entry([&]() -> uint32_t {
    // The null checks for bp and rec happen inside this call, so copy_rest may use both without
    // testing them.
    if (uint32_t rc = dnx_l2fib_bport_update_efp_properties(action, bp, obj, rec)) return rc;
    copy_rest(bp, rec);
    return 0;
  });
}

// Chooses the load-balance option from the context's flags, testing PW first, then bundle, then
// PWHE. seg_ctx is read as a PW context only in the PW case. A port with none of these flags keeps
// its option.
void dnx_l2fib_bport_update_global_properties(dnx_l2fib_bport_ctx_type *bp, void *seg_ctx) {
  const char *fn = "dnx_l2fib_bport_update_global_properties";
  if (bp == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: bport_ctx is NULL", fn);
    return;
  }
  const dnx_l2fib_shm_platf_ctx_type *p = l2fib_shm_get_platform_info();
  // Without platform data the option is left unchanged for all ports, including those that would
  // get the fixed PW value.
  if (p == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Null platform context", fn);
    return;
  }
  if ((bp->flags & BP_F_PW) != 0) {
    const auto *pw = static_cast<const dnx_l2fib_pw_ctx_type *>(seg_ctx);
    // Both conditions are needed: a PW in state 2 with the flow-label flag gets option 3, while
    // one in state 1 with the same flag gets the platform's option.
    const bool flow = pw != nullptr && pw->state == 2 && (pw->flags & PW_F_FLOW_LABEL) != 0;
    bp->lb_option = flow ? kLbOptionPw : p->lb_option;
  } else if ((bp->flags & BP_F_BUNDLE) != 0) {
    bp->lb_option = p->lb_option;
  } else if ((bp->flags & BP_F_PWHE) != 0) {
    bp->lb_option = kLbOptionPw;
  }
  VPLS_DEBUG(vpls::DBG_DETAIL, "%s: global LB option :%d", fn, bp->lb_option);
}

// Gives back the context of the port's attachment through one of two pointers. Both are cleared
// first, so on success at most one is set, and callers must test which.
uint32_t dnx_l2fib_vpls_bport_get_efp_ctx(dnx_l2fib_bport_ctx_type *bp, void *obj, dnx_l2fib_ac_ctx_type **ac,
                                          dnx_l2fib_pw_ctx_type **pw, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr || ac == nullptr || pw == nullptr) return ERR_ARG_OR_STATE;
    *ac = nullptr;
    *pw = nullptr;
    uint32_t seg_type = 0;
    void *seg = nullptr;
    if (uint32_t rc = l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, obj, &seg_type, &seg)) {
      vpls::trace<tp::vpls_bport_get_efp_ctx_396>(uint64_t{bp->xid}, uint64_t{rc});
      return rc;
    }
    // An EVPN attachment has neither an AC nor a PW context to offer, so the call succeeds with
    // both pointers null.
    if (seg_type == OBJ_EVPN) return 0;
    // The context's flag selects the output, not seg_type, so the port must have been through the
    // copy before this call.
    if ((bp->flags & BP_F_PW) != 0) {
      if (uint32_t rc = l2fib_access_field(seg_type, seg, 0, pw)) {
        vpls::trace<tp::vpls_bport_get_efp_ctx_397>(uint64_t{bp->xid}, int64_t{rc}, int64_t{rc}, uint64_t{trans_id});
        return rc;
      }
      if (*pw == nullptr) {
        vpls::trace<tp::vpls_bport_get_efp_ctx_398>(uint64_t{bp->state}, uint64_t{bp->xid}, uint64_t{trans_id});
        return ERR_NO_SEG_CTX;
      }
      return 0;
    }
    if (uint32_t rc = l2fib_access_field(seg_type, seg, 0, ac)) {
      vpls::trace<tp::vpls_bport_get_efp_ctx_399>(uint64_t{bp->xid}, uint64_t{rc});
      return rc;
    }
    if (*ac == nullptr) {
      vpls::trace<tp::vpls_bport_get_efp_ctx_400>(uint64_t{bp->state}, int64_t{ERR_NO_AC_CTX}, uint64_t{trans_id});
      return ERR_NO_AC_CTX;
    }
    return 0;
  });
}

}  // extern "C"
