// EVPN multicast leaves (a bridge's inclusive multicast over an EVPN or VNI bridge port) and their OLEs (one
// remote peer each), programmed through the hardware-abstraction layer.
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/syspro/syspro.h"
#include "l2fib/l2fib_evpn.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bridge.h"
#include "vpls_evpn.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

constexpr uint32_t kEvpnSegment = OBJ_EVPN, kVniSegment = OBJ_VNI;
constexpr uint32_t kHalBusy = 0xc513a600u;   // the layer's answer that marks bit 0
constexpr uint32_t kOleRetry = 0x8513800bu;  // makes the core retry the OLE
// The segment's block is read as raw bytes at this offset, so a change to that block's layout must
// be matched here.
constexpr size_t kSegByteAt = 48;
constexpr uint32_t kInfoFlag15 = 1u << 15;

// ---- Leaves ----

struct leaf_req {
  // One leaf request: the action, the PI info as read, the platform record taken from that info,
  // and the transaction ids. The helpers below take it by const reference but still write through
  // pd.
  uint32_t action;
  evpn_leaf_info info;
  evpn_leaf_pd *pd;
  trans_ids ids;
};

// Returns the code it is given, so a check can trace and leave in one statement. The handle is
// whatever value explains the refusal: an object type, a state, the PI flags or the action.
uint32_t leaf_refuse(const leaf_req &q, uint32_t handle, uint32_t rc) {
  vpls::trace<tp::vpls_evpn_mcast_leaf_handler_523>(q.action, uint64_t{q.info.bridge_id}, uint64_t{handle},
                                                     uint64_t{q.info.bport_id}, uint64_t{rc}, uint64_t{rc},
                                                     uint64_t{q.ids.id});
  return rc;
}

uint32_t leaf_missing(const leaf_req &q, uint32_t handle) {
  vpls::trace<tp::vpls_evpn_mcast_leaf_handler_513>(q.action, uint64_t{q.info.bridge_id}, uint64_t{handle},
                                                     uint64_t{ERR_PI_FIELD}, uint64_t{ERR_PI_FIELD});
  return ERR_PI_FIELD;
}

// A hardware error is traced but not passed on, so the leaf's request still succeeds. The call
// gets nothing but the record, so flags, segment and bridge must be filled in beforehand.
void leaf_hw(const leaf_req &q) {
  const uint32_t rc = dnx_l2fib_hal_evpn_leaf_upd(q.pd);
  if (rc != 0)
    vpls::trace<tp::vpls_evpn_mcast_leaf_handler_516>(uint64_t{q.info.bport_id}, q.pd, uint64_t{q.info.bridge_id},
                                                       uint64_t{rc}, uint64_t{rc}, uint64_t{q.ids.id});
  else
    vpls::trace<tp::vpls_evpn_mcast_leaf_handler_518>(q.action, uint64_t{q.pd->flags}, q.pd,
                                                       uint64_t{q.info.bridge_id}, uint64_t{q.ids.prev},
                                                       uint64_t{q.ids.id});
}

// The bridge-port object holding a PD block: the core hands out contexts by id, segments by object.
struct bport_search {
  // Input and result of one walk: the block to look for, and the object that owns it, which stays
  // null if there is no match.
  const void *pd;
  void *obj;
};
// Returns 0 even for a bridge port whose block cannot be read, so that one bad object does not
// turn into a walk error. A match is reported through the answer.
uint32_t bport_by_pd(uint32_t type, void *child, void *data, uint32_t *answer) {
  auto *s = static_cast<bport_search *>(data);
  void *pd = nullptr;
  if (l2fib_access_field(type, child, 0, &pd) == 0 && pd == s->pd) {
    s->obj = child;
    *answer = 1;
  }
  return 0;
}

// The bridge port's first segment must be a VNI or an EVPN with a readable PD block.
uint32_t leaf_segment(const leaf_req &q, uint32_t *seg_type) {
  // The leaf's bport must already be set, as it is the key of the search. The walk's own result
  // can be ignored because a search without a match leaves the object null, which is tested next.
  bport_search s{q.pd->bport, nullptr};
  (void)l2fib_walk_all_objects_by_type(OBJ_BRIDGE_PORT, bport_by_pd, &s);
  void *seg = nullptr;
  void *seg_pd = nullptr;
  // The tests run in this order because each depends on the one before: the object gives the
  // segment, the segment type decides how its block is read. Any failure refuses the leaf with the
  // same code.
  if (s.obj == nullptr || l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, s.obj, seg_type, &seg) != 0 || seg == nullptr ||
      (*seg_type != kVniSegment && *seg_type != kEvpnSegment) ||
      l2fib_access_field(*seg_type, seg, 0, &seg_pd) != 0 || seg_pd == nullptr)
    return leaf_refuse(q, *seg_type, ERR_NOT_HANDLED);
  // Stored only after all the checks; leaf_create() reads the segment byte through it.
  q.pd->seg_pd = seg_pd;
  return 0;
}

// Resolves bridge, bridge port and segment in turn, sets the type flags from the segment, programs
// the hardware and only then marks the leaf created. An early return leaves the state as it was,
// and the entry point sets LEAF_F_FAILED, so OLEs below do not take the leaf for a ready parent.
uint32_t leaf_create(const leaf_req &q) {
  evpn_leaf_pd &pd = *q.pd;
  // The ids are recorded before any check, so the trace of a later delete can name the bridge even
  // if this create is refused.
  pd.in_use = 1;
  pd.pi_flags = q.info.pi_flags;
  pd.bport_id = q.info.bport_id;
  pd.bridge_id = q.info.bridge_id;
  const uint32_t max_bd = syspro_scale_l2vpn_cap_get_max_bd_system();
  // Valid ids run from 0 to max_bd - 1: with a limit of 1000, 999 passes and 1000 is refused
  // before it is used for a lookup.
  if (q.info.bridge_id >= max_bd) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: invalid bd_id %u", "dnx_l2fib_evpn_mcast_leaf_handler", q.info.bridge_id);
    vpls::trace<tp::vpls_evpn_mcast_leaf_handler_517>(q.action, uint64_t{q.info.bridge_id}, uint64_t{max_bd},
                                                       uint64_t{ERR_RANGE}, uint64_t{ERR_RANGE}, uint64_t{q.ids.prev},
                                                       uint64_t{q.ids.id});
    return ERR_RANGE;
  }
  auto *brg = static_cast<dnx_l2fib_brg_ctx_type *>(l2fib_get_plat_ctx_by_id(OBJ_BRIDGE, q.info.bridge_id));
  if (brg == nullptr) return leaf_missing(q, OBJ_BRIDGE);
  pd.bridge = brg;
  pd.bridge_handle = brg;
  // A bridge context can exist before the bridge itself is created; the leaf is refused until
  // then.
  if (brg->state != kStateCreated) return leaf_refuse(q, OBJ_BRIDGE, ERR_NOT_HANDLED);
  pd.bport = static_cast<dnx_l2fib_bport_ctx_type *>(l2fib_get_plat_ctx_by_id(OBJ_BRIDGE_PORT, q.info.bport_id));
  if (pd.bport == nullptr) return leaf_missing(q, OBJ_BRIDGE_PORT);
  uint32_t seg_type = 0;
  if (uint32_t rc = leaf_segment(q, &seg_type)) return rc;
  // At least one type bit must be set in the PI flags. Which segment flag the leaf gets is decided
  // by the segment found, not by these bits.
  if ((q.info.pi_flags & kLeafPiTypeMask) == 0) return leaf_refuse(q, q.info.pi_flags, ERR_TYPE_VALUE);
  // The flags are added to what the record holds, so bits from an earlier request survive. Only an
  // EVPN segment is asked about hardware support. Without it the leaf is still created, but modify
  // and delete skip the hardware and its OLEs end with success and no work.
  if (seg_type == kVniSegment) {
    pd.flags |= LEAF_F_VNI;
    pd.seg_byte = 0;
  } else {
    pd.flags |= LEAF_F_EVPN;
    if (dnx_l2fib_hal_object_type_supported(kEvpnSegment) == 0)
      pd.flags |= LEAF_F_HW_UNAVAILABLE;
    else
      pd.seg_byte = static_cast<const uint8_t *>(pd.seg_pd)[kSegByteAt];
  }
  if ((pd.flags & LEAF_F_HW_UNAVAILABLE) == 0)
    leaf_hw(q);
  else
    vpls::trace<tp::vpls_evpn_mcast_leaf_handler_511>(q.action, uint64_t{q.info.bridge_id}, uint64_t{q.info.bport_id},
                                                       uint64_t{seg_type}, uint64_t{pd.flags}, uint64_t{q.ids.id});
  pd.state = kStateCreated;
  return 0;
}

uint32_t leaf_action(const leaf_req &q) {
  evpn_leaf_pd &pd = *q.pd;
  // Read before the switch, so it describes the leaf as earlier requests left it. Create tests the
  // flag again itself, after it may have set it.
  const bool hw = (pd.flags & LEAF_F_HW_UNAVAILABLE) == 0;
  switch (q.action) {
    case ACT_CREATE:
      return leaf_create(q);
    case ACT_MODIFY:
      // A modify sends the existing record to the hardware again; it copies no values from the PI.
      if (pd.state != kStateCreated) return leaf_refuse(q, pd.state, ERR_NOT_HANDLED);
      if (hw) leaf_hw(q);
      return 0;
    case ACT_DELETE:
      vpls::trace<tp::vpls_evpn_mcast_leaf_handler_521>(q.action, uint64_t{pd.bridge_id}, uint64_t{q.ids.id});
      // A leaf marked failed is sent to the hardware as well, even if it never reached the created
      // state.
      if (hw && (pd.state == kStateCreated || (pd.flags & LEAF_F_FAILED) != 0)) {
        // The hardware call takes no action argument, so a delete differs from an update by what
        // the record holds: the low three flag bits are cleared first.
        pd.flags &= static_cast<uint8_t>(~0x7u);
        leaf_hw(q);
      }
      pd.state = kStateDeleted;
      return 0;
    default:
      return leaf_refuse(q, q.action, ERR_ARG_OR_STATE);
  }
}

// ---- OLEs ----

struct ole_req {
  // One OLE request. The leaf and next hop start out null and are filled in by ole_prepare(): a
  // null leaf after success means there is nothing to program, and the next hop is set for create
  // and modify only.
  uint32_t type;
  uint32_t action;
  void *obj;
  evpn_ole_info info;
  evpn_ole_pd *pd;
  evpn_leaf_pd *leaf = nullptr;
  const dnx_l2fib_nhop_ctx_type *nh = nullptr;
  uint32_t peer = 0;
  trans_ids ids{};
};

// The flags are read and written through helpers, and the cast is needed because the OR is done in
// int.
void ole_mark(evpn_ole_pd &pd, uint16_t bits) { set_ole_flags(pd, static_cast<uint16_t>(ole_flags(pd) | bits)); }

// Marks the record and hands the code back, so that each failing path is one return statement. The
// mark stays until ole_hw() succeeds.
uint32_t ole_fail(ole_req &q, uint32_t rc) {
  ole_mark(*q.pd, OLE_F_FAILED);
  return rc;
}

// The info-derived flag bits: info bit 15, the bridge's EVPN flood bit.
uint16_t ole_info_bits(const ole_req &q) {
  // Reads through the leaf's bridge, so it may run only after ole_prepare() has refused a leaf
  // without one.
  uint16_t f = 0;
  if ((q.info.flags & kInfoFlag15) != 0) f |= OLE_F_INFO_15;
  if ((q.leaf->bridge->feature.head.flags_b & FB_EVPN_FLOOD) != 0) f |= OLE_F_BRIDGE_FLOOD;
  return f;
}

// Fills the whole record from the info and the next hop; the hardware call and the state change
// follow in ole_hw().
void ole_create(ole_req &q) {
  evpn_ole_pd &pd = *q.pd;
  pd.in_use = 1;
  pd.peer_ip = q.peer;
  pd.leaf = q.leaf;
  // The flag word is rebuilt from nothing except the busy and failed marks, which must last until
  // the hardware layer has answered.
  uint16_t f = static_cast<uint16_t>(ole_flags(pd) & (OLE_F_HAL_BUSY | OLE_F_FAILED));
  f |= ole_info_bits(q);
  pd.word88 = q.info.word88;
  pd.fec_key = q.nh->fec_key;
  pd.num_paths = q.nh->num_paths;
  pd.local_label = q.nh->local_label;
  pd.ll_encap_key = q.nh->local_label_encap_key;
  std::memcpy(pd.addr, q.info.addr, sizeof pd.addr);
  pd.word112 = q.info.word112;
  // A nonzero word112 selects the second address, otherwise iml is used. The unused one is zeroed
  // so that a record used before carries no stale value.
  if (q.info.word112 != 0) {
    f |= OLE_F_ADDRESSED;
    std::memcpy(pd.addr2, q.info.addr2, sizeof pd.addr2);
    pd.iml = 0;
  } else {
    pd.iml = q.info.iml;
    std::memset(pd.addr2, 0, sizeof pd.addr2);
  }
  set_ole_flags(pd, f);
}

// Copies a value only if its bytes differ and tells whether it did. Both arguments must have
// exactly the same type for T to be deduced, hence the explicit uint32_t for the path count below.
// The comparison covers padding too, so a padded type could report a change that is none.
template <class T>
bool refresh(T &held, const T &now) {
  if (std::memcmp(&held, &now, sizeof held) == 0) return false;
  held = now;
  return true;
}

// Takes over the new values and returns 1 if one that matters to the configuration differs. The
// result is passed to the hardware layer as a hint; the call is made even when it is 0.
uint32_t ole_modify(ole_req &q) {
  evpn_ole_pd &pd = *q.pd;
  // Stored without a comparison, so a different peer address alone does not count as a change.
  pd.peer_ip = q.peer;
  bool changed = false;
  // With word112 set, only that word and the second address are compared. The next hop's values,
  // the label and the flags keep what the record holds.
  if (q.info.word112 != 0) {
    changed = refresh(pd.word112, q.info.word112);
    // Done by hand because refresh() assigns its value, which an array does not allow.
    if (std::memcmp(pd.addr2, q.info.addr2, sizeof pd.addr2) != 0) {
      std::memcpy(pd.addr2, q.info.addr2, sizeof pd.addr2);
      changed = true;
    }
    return changed ? 1 : 0;
  }
  // Keys and paths follow the next hop without counting as a configuration change.
  (void)refresh(pd.fec_key, q.nh->fec_key);
  (void)refresh(pd.ll_encap_key, q.nh->local_label_encap_key);
  (void)refresh(pd.num_paths, uint32_t{q.nh->num_paths});
  // The refresh stands on the left and the bitwise OR does not short-circuit, so each value is
  // taken over even if an earlier one has already changed.
  changed = refresh(pd.local_label, q.nh->local_label) | changed;
  changed = refresh(pd.iml, q.info.iml) | changed;
  changed = refresh(pd.word88, q.info.word88) | changed;
  const uint16_t held = ole_flags(pd);
  const uint16_t bits = ole_info_bits(q);
  // Only the recomputed bits are replaced; marks such as OLE_F_FAILED stay. If the record holds
  // OLE_F_FAILED and OLE_F_INFO_15 and info bit 15 is now clear, the failed mark remains, the
  // other goes, and the OLE counts as changed.
  const uint16_t now = static_cast<uint16_t>((held & ~(OLE_F_INFO_15 | kOleBridgeBits)) | bits);
  if (now != held) {
    set_ole_flags(pd, now);
    changed = true;
  }
  return changed ? 1 : 0;
}

// The OLE's parent leaf and its next hop; 0 with q.leaf null when the leaf has no hardware (nothing to do).
uint32_t ole_prepare(ole_req &q) {
  uint32_t parent_type = 0;
  void *leaf = nullptr;
  // The lookup tells a missing parent from a missing context, but both end as ERR_PI_FIELD here;
  // the trace keeps the original code.
  uint32_t rc = dnx_l2fib_vpls_get_evpn_mcast_leaf(q.obj, &parent_type, &leaf, q.peer, q.action, q.ids.id, 0, 0,
                                                   q.info.iml);
  if (rc != 0 || leaf == nullptr) {
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_535>(parent_type, uint64_t{q.peer}, uint64_t{q.info.iml},
                                                      uint64_t{0}, uint64_t{rc}, uint64_t{rc}, uint64_t{q.ids.id});
    return ole_fail(q, ERR_PI_FIELD);
  }
  auto *l = static_cast<evpn_leaf_pd *>(leaf);
  // Tested before the state, so an OLE under such a leaf succeeds without being programmed, and
  // its own state does not move.
  if ((l->flags & LEAF_F_HW_UNAVAILABLE) != 0) return 0;
  if (l->state != kStateCreated || l->bridge == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: parent not created", "dnx_l2fib_evpn_mcast_ole_handler");
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_533>(parent_type, uint64_t{q.peer}, uint64_t{l->bridge_id},
                                                      uint64_t{q.info.iml}, uint64_t{ERR_DEP_NOT_CREATED},
                                                      uint64_t{ERR_DEP_NOT_CREATED});
    return ole_fail(q, ERR_DEP_NOT_CREATED);
  }
  // A delete needs no next hop, so an OLE can still be removed when its next hop cannot be read.
  if (q.action == ACT_CREATE || q.action == ACT_MODIFY) {
    const dnx_l2fib_nhop_ctx_type *nh = nullptr;
    if (q.info.nhop == nullptr || l2fib_access_field(OBJ_NHOP, q.info.nhop, 0, &nh) != 0 || nh == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: no nHop", "dnx_l2fib_evpn_mcast_ole_handler");
      vpls::trace<tp::vpls_evpn_mcast_ole_handler_528>(q.action, uint64_t{q.peer}, uint64_t{ERR_PI_FIELD},
                                                        uint64_t{ERR_PI_FIELD}, uint64_t{q.ids.prev},
                                                        uint64_t{q.ids.id});
      return ole_fail(q, ERR_PI_FIELD);
    }
    q.nh = nh;
    uint64_t key = 0;
    // Takes the first eight bytes of the key for the trace; memcpy avoids an unaligned or wrongly
    // typed read.
    std::memcpy(&key, nh->fec_key.bytes, sizeof key);
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_529>(q.type, q.action, uint64_t{q.info.iml}, uint64_t{q.peer},
                                                      uint64_t{l->bridge_id}, uint64_t{q.ids.id});
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_526>(uint64_t{l->bridge_id}, key, uint64_t{q.peer},
                                                      uint64_t{nh->te_ifh}, uint64_t{nh->num_paths},
                                                      uint64_t{q.ids.id});
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_525>(q.type, uint64_t{nh->ecd_flags}, uint64_t{nh->local_label},
                                                      uint64_t{q.ids.id});
  }
  // Set last, so that no earlier return can leave a leaf that the caller would go on to program.
  q.leaf = l;
  return 0;
}

// The only place where an OLE reaches the hardware and where its state moves. The state follows a
// success only, so a failed create does not count as created and a failed delete keeps its old
// state.
uint32_t ole_hw(ole_req &q, uint32_t changed) {
  evpn_ole_pd &pd = *q.pd;
  const uint32_t rc = dnx_l2fib_hal_evpn_ole_upd(q.action, q.pd, q.leaf->bridge, changed, q.ids.id);
  if (rc != 0) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: HAL OLE processing failed", "dnx_l2fib_evpn_mcast_ole_handler");
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_530>(q.action, uint64_t{pd.iml}, uint64_t{pd.peer_ip}, q.pd,
                                                      uint64_t{rc}, uint64_t{rc}, uint64_t{q.ids.id});
    // The raw answer is compared before it is replaced: whatever the hardware error, the core
    // receives kOleRetry.
    if (rc == kHalBusy) ole_mark(pd, OLE_F_HAL_BUSY);
    return ole_fail(q, kOleRetry);
  }
  if (q.action == ACT_CREATE) pd.state = kStateCreated;
  if (q.action == ACT_DELETE) pd.state = kStateDeleted;
  vpls::trace<tp::vpls_evpn_mcast_ole_handler_536>(uint64_t{pd.peer_ip}, uint64_t{pd.state}, q.pd, uint64_t{changed},
                                                    uint64_t{q.leaf->bridge_id}, uint64_t{q.ids.id});
  // One success clears both marks, whichever earlier request set them.
  set_ole_flags(pd, static_cast<uint16_t>(ole_flags(pd) & ~(OLE_F_HAL_BUSY | OLE_F_FAILED)));
  return 0;
}

// Runs an OLE request in fixed order: read the info, find leaf and next hop, update the record,
// program the hardware. Each step relies on the one before.
uint32_t ole(uint32_t type, uint32_t action, void *obj) {
  ole_req q{type, action, obj, {}, nullptr};
  const uint32_t rc = l2fib_access_field(type, obj, kEvpnOleInfoField, &q.info);
  if (rc != 0 || q.info.ole_ctx == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: failed to read ole info", "dnx_l2fib_evpn_mcast_ole_handler");
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_531>(uint64_t{0}, obj, uint64_t{rc}, uint64_t{rc}, uint64_t{0});
    return ERR_PI_FIELD;
  }
  q.pd = static_cast<evpn_ole_pd *>(q.info.ole_ctx);
  // The peer is bytes 12 to 15 of the address, copied in memory order.
  std::memcpy(&q.peer, q.info.addr + 12, sizeof q.peer);
  q.ids = take_trans_id(dnx_l2fib_vpls_global_ctx, &q.pd->trans_id, action);
  // A modify that arrives before the create has succeeded is dropped with 0 and leaves no failed
  // mark.
  if (action == ACT_MODIFY && q.pd->state != kStateCreated) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: OLE object is not in created state", "dnx_l2fib_evpn_mcast_ole_handler");
    vpls::trace<tp::vpls_evpn_mcast_ole_handler_532>(action, uint64_t{q.pd->state}, uint64_t{q.info.iml},
                                                      uint64_t{q.peer}, uint64_t{q.ids.id});
    return 0;
  }
  if (uint32_t prc = ole_prepare(q)) return prc;
  if (q.leaf == nullptr) return 0;
  // The byte order depends on the leaf's kind, so the swap must wait for ole_prepare() and come
  // before the record stores the peer: 0x0100000a becomes 0x0a000001. Traces made during the
  // preparation show the unswapped value.
  if ((q.leaf->flags & LEAF_F_VNI) != 0) q.peer = __builtin_bswap32(q.peer);
  uint32_t changed = 0;
  switch (action) {
    case ACT_CREATE:
      ole_create(q);
      break;
    case ACT_MODIFY:
      changed = ole_modify(q);
      break;
    // The record is left as it is, so the hardware layer can still see what was programmed.
    case ACT_DELETE:
      break;
    default:
      vpls::trace<tp::vpls_evpn_mcast_ole_handler_534>(obj, uint64_t{ERR_ARG_OR_STATE}, uint64_t{ERR_ARG_OR_STATE},
                                                        uint64_t{q.ids.id});
      return ole_fail(q, ERR_ARG_OR_STATE);
  }
  return ole_hw(q, changed);
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_evpn_mcast_leaf_handler(uint32_t type, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    leaf_req q{action, {}, nullptr, {}};
    const uint32_t rc = l2fib_access_field(type, obj, kEvpnLeafInfoField, &q.info);
    if (rc != 0 || q.info.pd == nullptr) {
      vpls::trace<tp::vpls_evpn_mcast_leaf_handler_514>(obj, uint64_t{kEvpnLeafInfoField}, uint64_t{rc},
                                                         uint64_t{rc}, uint64_t{0});
      return ERR_PI_FIELD;
    }
    q.pd = static_cast<evpn_leaf_pd *>(q.info.pd);
    q.ids = take_trans_id(dnx_l2fib_vpls_global_ctx, &q.pd->trans_id, action);
    vpls::trace<tp::vpls_evpn_mcast_leaf_handler_515>(action, uint64_t{q.info.bridge_id}, uint64_t{q.info.bport_id},
                                                       uint64_t{q.info.pi_flags}, uint64_t{q.ids.id});
    // The failed bit is updated only after the action has run, because a delete reads the bit left
    // by the previous request.
    const uint32_t res = leaf_action(q);
    if (res != 0)
      q.pd->flags |= LEAF_F_FAILED;
    else
      q.pd->flags &= static_cast<uint8_t>(~LEAF_F_FAILED);
    return res;
  });
}

uint32_t dnx_l2fib_evpn_mcast_ole_handler(uint32_t type, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return ole(type, action, obj); });
}

// The handler reads the OLE's info and next hop afresh. If only the keys or the path count moved,
// the change hint is 0 but the hardware is still called with the new values. An OLE not yet
// created is left alone and 0 is returned.
uint32_t dnx_l2fib_vpls_evpn_mcast_ole_nhop_update(void *ole_obj) {
  if (ole_obj == nullptr) return CERR_POSIX_EINVAL;
  return dnx_l2fib_evpn_mcast_ole_handler(OBJ_EVPN_MCAST_OLE, ACT_MODIFY, ole_obj);
}

// Goes from the OLE to its parent object and from there to the parent's context. Action, peer, iml
// and transaction id serve the traces only.
uint32_t dnx_l2fib_vpls_get_evpn_mcast_leaf(void *ole_obj, uint32_t *parent_type, void **leaf_ctx, uint32_t peer_ip,
                                            uint32_t action, uint32_t trans_id, uint32_t, uint32_t, uint32_t iml) {
  return hostos::c_entry([&]() -> uint32_t {
    if (parent_type == nullptr || leaf_ctx == nullptr) return ERR_ARG_OR_STATE;
    *leaf_ctx = nullptr;
    void *parent = nullptr;
    uint32_t rc = l2fib_get_parent(OBJ_EVPN_MCAST_OLE, ole_obj, 0, parent_type, &parent);
    uint32_t res = 0;
    if (rc != 0 || parent == nullptr)
      res = ERR_PI_FIELD;
    else if ((rc = l2fib_access_field(*parent_type, parent, 0, leaf_ctx)) != 0 || *leaf_ctx == nullptr)
      res = ERR_NO_BRIDGE_CTX;
    if (res != 0) {
      // Both codes are traced because they can differ: a parent lookup that succeeds but yields
      // null has rc 0 and a nonzero result.
      vpls::trace<tp::vpls_get_evpn_mcast_leaf_509>(action, uint64_t{iml}, uint64_t{peer_ip}, uint64_t{rc},
                                                    uint64_t{res}, uint64_t{0}, uint64_t{trans_id});
      return res;
    }
    vpls::trace<tp::vpls_get_evpn_mcast_leaf_510>(*parent_type, action, *leaf_ctx, uint64_t{peer_ip},
                                                  uint64_t{trans_id});
    return 0;
  });
}

}  // extern "C"
