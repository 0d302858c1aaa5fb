// The bridge handler (the BRIDGE slot): a bridge's context kept in step with the core's PI data, the bridge in
// hardware, its pool entry and flood list, the EVPN OLEs and bridge ports that follow its flags, and the card-wide
// MAC ageing time that follows the bridges.
#include <cstdlib>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// Each action hands its own value to the storm-control handler. On CREATE that call follows the
// hardware create, and on DELETE it precedes the hardware delete.
constexpr uint32_t kCreateOp = 0, kModifyOp = 1, kDeleteOp = 2;  // storm-control operations

// One request of the handler: what it read, what it saved for a roll-back, and the ageing decision.
struct brg_req {
  dnx_l2fib_common_ctx_type *ctx;
  void *obj;
  uint32_t action;
  l2fib_bridge_pi pi;
  // The lasting bridge context, taken from the PI data by begin. It is null until then.
  dnx_l2fib_brg_ctx_type *brg;
  trans_ids ids;
  // This and the three old_ values are taken before the new feature block overwrites the context.
  // They are used to detect changes and to roll back.
  uint64_t saved_flags_b;
  uint32_t old_aging;
  uint16_t old_flood_mode;
  bool old_field95;
  // Set when the bridge asks for a longer ageing time than the card is using.
  bool raise = false;
  // Set when the bridge whose value the card is using lowers it or goes away, so that the card's
  // value has to be worked out again.
  bool reevaluate = false;
};

uint32_t aging_of(const dnx_l2fib_brg_ctx_type &b) { return b.feature.head.word[2]; }
// Returns a reference, so callers can also write to the feature block kept in the context.
uint32_t &flags_a(dnx_l2fib_brg_ctx_type &b) { return b.feature.head.flags_a; }
uint64_t flags_b(const dnx_l2fib_brg_ctx_type &b) { return b.feature.head.flags_b; }
bool has(const dnx_l2fib_brg_ctx_type &b, uint32_t flag) { return (b.flags & flag) != 0; }
void put(dnx_l2fib_brg_ctx_type &b, uint32_t flag, bool on) {
  if (on)
    b.flags |= flag;
  else
    b.flags &= ~flag;
}
// The mask is converted to the word's type before it is inverted. Inverting a 32-bit mask first
// would give zeros in the upper half when widened, and clearing one bit of a 64-bit word would
// wipe its top 32 bits.
template <class W, class M>
void put_bits(W &word, M mask, bool on) {
  if (on)
    word |= mask;
  else
    word &= ~static_cast<W>(mask);
}

// Either the explicit flag or a MAC-limit stop in mode 2 disables it. b.mode is filled by
// dnx_l2fib_vpls_brg_upd_pd_ctx, so CREATE evaluates this after that call.
bool evpn_uu_disabled(const dnx_l2fib_brg_ctx_type &b) {
  const uint32_t fa = b.feature.head.flags_a;
  return (flags_b(b) & FB_EVPN_UU_DISABLED) != 0 || ((fa & FA_MAC_LIMIT_LEARN_DISABLE) != 0 && b.mode == 2);
}

// Flags B bits 43 and 48 as the bridge keeps them.
void copy_b_bits(dnx_l2fib_brg_ctx_type &b) {
  put(b, BRG_F_FEAT_B_43, (flags_b(b) & FB_BIT43) != 0);
  put(b, BRG_F_FEAT_B_48, (flags_b(b) & FB_BIT48) != 0);
}

// Walks the EVPN multicast OLEs of the bridge's EVPN leaf, if it has one.
uint32_t evpn_ole_walk(brg_req &r) {
  void *leaf = nullptr;
  // A bridge without a leaf, or one whose leaf can't be read, has nothing to walk and counts as
  // success.
  if (l2fib_access_field(OBJ_BRIDGE, r.obj, kEvpnLeafField, &leaf) != 0 || leaf == nullptr) return 0;
  // The walk gets a pointer to this local copy, which is valid only until the function returns.
  uint32_t id = r.ids.id;
  return l2fib_walk_children(OBJ_EVPN_MCAST_LEAF, leaf, dnx_l2fib_vpls_evpn_ole_update, &id);
}

void init_create(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  // Used without a null check because begin refuses requests that lack the flood-group record. Its
  // entries 0 to 4 become fg1 to fg5.
  const flood_group_rec &fg = *r.pi.fg->rec;
  b.valid = 1;
  b.bridge_id = r.pi.bridge_id;
  b.vsi = fg.vsi;
  b.fg1 = fg.fg[0];
  b.fg2 = fg.fg[1];
  b.fg3 = fg.fg[2];
  b.fg4 = fg.fg[3];
  b.fg5 = fg.fg[4];
  b.flood_mode = fg.flood_mode;
  b.spare = 0;
  b.sc_profile_word = 0xffffffffu;
  put(b, BRG_F_MAC_LIMIT_LEARN_DISABLE, (flags_a(b) & FA_MAC_LIMIT_LEARN_DISABLE) != 0);
  // The sense is inverted: the context's flag is set when the feature bit is clear.
  put(b, BRG_F_EVPN_FLOOD_DISABLED, (flags_b(b) & FB_EVPN_FLOOD) == 0);
  // Only a strictly larger value counts. With 300 in use, a bridge asking for 600 raises it and
  // one asking for 300 does not.
  r.raise = aging_of(b) > dnx_l2fib_vpls_mac_ager_value;
}

// The flags a CREATE takes from the feature block once the context is filled.
void create_flags(dnx_l2fib_brg_ctx_type &b) {
  put(b, BRG_F_EVPN_UU_DISABLED, evpn_uu_disabled(b));
  copy_b_bits(b);
  put(b, BRG_F_FEAT_A_2_3, (flags_a(b) & FA_BIT2) != 0);
  if ((flags_a(b) & FA_FLOOD_DISABLED) != 0) {
    flags_a(b) |= FA_FLOOD_DISABLED;
    b.flags |= BRG_F_FLOOD_DISABLED;
  }
  put(b, BRG_F_FEAT_A_19, (flags_a(b) & FA_BIT19) != 0);
}

// Fills the context, creates the bridge in hardware, sets up storm control and takes a pool entry.
// The state moves to created only at the end, which is how brg_handler tells a failed create from
// one that only lacks its pool entry.
uint32_t brg_create(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  init_create(r);
  if (uint32_t rc = dnx_l2fib_vpls_brg_upd_pd_ctx(&b, &r.pi, nullptr, ACT_CREATE, r.obj, OBJ_BRIDGE)) {
    vpls::trace<tp::vpls_brg_handler_473>(uint64_t{b.bridge_id}, r.brg, uint64_t{b.bvi_ifh}, uint64_t{b.vsi},
                                          uint64_t{rc}, uint64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  create_flags(b);
  // A failed hardware create leaves the bridge marked valid but not created.
  if (uint32_t rc = dnx_l2fib_hal_vpls_brg_create(&b, r.obj)) return rc;
  if (uint32_t rc = dnx_l2fib_storm_control_bridge_handler(r.ctx, &b.feature, &b, r.obj, kCreateOp)) {
    vpls::trace<tp::vpls_brg_handler_474>(uint64_t{b.bridge_id}, uint64_t{rc}, uint64_t{b.fg1}, r.obj,
                                          uint64_t{r.ids.id});
    return rc;
  }
  uint32_t result = 0;
  // A bridge that already owns a pool entry keeps its index and flood list. Initializing the list
  // again would lose the elements queued on it.
  if (b.pool_allocated == 0) {
    b.pool_index = 0;
    b.ole_summary = nullptr;
    const uint32_t rc = dnx_l2fib_allocate_shm_entry_index(OBJ_BRIDGE, &b, r.ids.id);
    if (rc == 0) {
      b.pool_allocated = 1;
      // The list is set up only together with a pool entry, and brg_delete drains it under the
      // same condition.
      queue_init(&b.flood, vpls::kFloodListMax);
      vpls::trace<tp::vpls_brg_handler_476>(OBJ_BRIDGE, uint64_t{b.bridge_id}, uint64_t{b.pool_index},
                                            uint64_t{b.pool_allocated}, uint64_t{b.fg1}, uint64_t{r.ids.id});
    } else {
      // The bridge stays created in hardware; the pool's error is the answer.
      vpls::trace<tp::vpls_brg_handler_475>(OBJ_BRIDGE, uint64_t{b.bridge_id}, uint64_t{rc});
      result = rc;
    }
  }
  b.state = kStateCreated;
  return result;
}

// The flooding, unknown-unicast and EVPN-flooding changes of a MODIFY, each pushed to the EVPN OLEs.
uint32_t modify_flood_flags(brg_req &r, bool *evpn_changed) {
  // Compares the new settings in the feature block with the flags kept from the last pass, and
  // walks the EVPN OLEs only where a change has an effect.
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  const bool uu_disabled = evpn_uu_disabled(b);
  const bool flood_off = (flags_a(b) & FA_FLOOD_DISABLED) != 0;
  if (has(b, BRG_F_FLOOD_DISABLED) != flood_off) {
    put(b, BRG_F_FLOOD_DISABLED, flood_off);
    put_bits(flags_a(b), FA_FLOOD_DISABLED, flood_off);
    // With unknown unicast already disabled, a change of the general flooding flag is recorded but
    // not pushed to the OLEs.
    if (!uu_disabled) {
      if (uint32_t rc = evpn_ole_walk(r)) {
        vpls::trace<tp::vpls_brg_handler_480>(ACT_MODIFY, uint64_t{b.bridge_id}, uint64_t{flood_off},
                                              uint64_t{rc}, uint64_t{r.ids.id});
        return rc;
      }
    }
  }
  if (has(b, BRG_F_EVPN_UU_DISABLED) != uu_disabled) {
    put(b, BRG_F_EVPN_UU_DISABLED, uu_disabled);
    // The mirror case: while flooding is off altogether, a change of the unknown-unicast flag
    // needs no walk. The flooding flag tested here was already brought up to date above.
    if (!has(b, BRG_F_FLOOD_DISABLED)) {
      if (uint32_t rc = evpn_ole_walk(r)) {
        vpls::trace<tp::vpls_brg_handler_481>(uint64_t{b.bridge_id}, uint64_t{rc}, uint64_t{rc},
                                              uint64_t{r.ids.id});
        return rc;
      }
    }
  }
  const bool evpn_flood_off = (flags_b(b) & FB_EVPN_FLOOD) == 0;
  if (has(b, BRG_F_EVPN_FLOOD_DISABLED) != evpn_flood_off) {
    put(b, BRG_F_EVPN_FLOOD_DISABLED, evpn_flood_off);
    // This change is pushed whatever the other two flags say. It also sets evpn_changed, which
    // makes brg_modify walk the bridge's ports.
    if (uint32_t rc = evpn_ole_walk(r)) {
      vpls::trace<tp::vpls_brg_handler_482>(uint64_t{b.fg1}, uint64_t{b.bridge_id}, uint64_t{rc}, uint64_t{rc},
                                            uint64_t{r.ids.id});
      return rc;
    }
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s(): Successfully updated EVPN OLE for evpn unknown unicast disabled = %d ",
               "dnx_l2fib_vpls_brg_handler", uu_disabled ? 1 : 0);
    *evpn_changed = true;
  }
  return 0;
}

// The flood-mode change of a MODIFY: the hardware hears the egress flood group whenever the mode moves.
uint32_t modify_flood_mode(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  const flood_group_rec &fg = *r.pi.fg->rec;
  const uint16_t old_mode = b.flood_mode;
  b.flood_mode = fg.flood_mode;
  // Only moves between 0 and the egress mode count. For any other pair the mode is stored and sent
  // without touching fg5.
  const bool to_ingress = old_mode == kFloodModeEgress && fg.flood_mode == 0;
  const bool to_egress = old_mode == 0 && fg.flood_mode == kFloodModeEgress;
  if (to_ingress) {
    b.fg5 = fg.fg[4];
    b.flags |= BRG_F_FLOOD_MODE_CHANGED;
  }
  if (uint32_t rc = dnx_l2fib_hal_vpls_brg_modify(&b, r.obj)) {
    vpls::trace<tp::vpls_brg_handler_484>(uint64_t{b.bridge_id}, uint64_t{rc}, uint64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  if (!to_egress) return 0;
  b.fg5 = fg.fg[4];
  b.flags |= BRG_F_FLOOD_MODE_CHANGED;
  if (uint32_t rc = dnx_l2fib_hal_vpls_brg_modify(&b, r.obj)) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: flood mode %s: hardware modify failed", "dnx_l2fib_vpls_brg_handler",
               "OFA_BD_FLOOD_MODE_EGRESS");
    vpls::trace<tp::vpls_brg_handler_485>(ACT_MODIFY, uint64_t{b.bridge_id}, uint64_t{b.fg5},
                                          uint64_t{b.flood_mode}, uint64_t{rc}, uint64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  return 0;
}

// Restores only the parts of the context that a retry has to see as unchanged. With the old BVI
// bit back in place, the next MODIFY finds the difference again and repeats the port walk. Nothing
// is undone in hardware here.
void roll_back(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  put_bits(b.feature.head.flags_b, uint64_t{FB_BVI}, (r.saved_flags_b & FB_BVI) != 0);
  b.flood_mode = r.old_flood_mode;
  b.flags &= ~BRG_F_FLOOD_MODE_CHANGED;
  put(b, BRG_F_FIELD95, r.old_field95);
}

// The first half of a MODIFY: the checks, the tree and storm control, and the flags that need no roll-back.
uint32_t modify_prepare(brg_req &r, bool *evpn_changed, bool *flag25_changed) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  // A MODIFY needs a bridge that was fully created and has the same id. Otherwise it ends before
  // anything is sent to hardware.
  if (b.bridge_id != r.pi.bridge_id || b.state != kStateCreated) {
    vpls::trace<tp::vpls_brg_handler_477>(OBJ_BRIDGE, uint64_t{r.pi.bridge_id}, uint64_t{b.bridge_id},
                                          uint64_t{b.state}, uint64_t{ERR_NOT_HANDLED}, uint64_t{ERR_NOT_HANDLED},
                                          uint64_t{r.ids.id});
    return ERR_NOT_HANDLED;
  }
  if (has(b, BRG_F_P2MP_PTREE)) {
    if (uint32_t rc = dnx_l2fib_hal_vpls_bridge_ptree_modify(r.obj, &b)) {
      vpls::trace<tp::vpls_brg_handler_478>(uint64_t{b.bridge_id}, r.obj, uint64_t{rc}, r.brg, uint64_t{r.ids.id});
      return rc;
    }
  }
  if (uint32_t rc = dnx_l2fib_storm_control_bridge_handler(r.ctx, &b.feature, &b, r.obj, kModifyOp)) {
    vpls::trace<tp::vpls_brg_handler_479>(uint64_t{b.bridge_id}, uint64_t{rc}, uint64_t{rc}, uint64_t{b.vsi},
                                          uint64_t{0}, uint64_t{r.ids.id});
    return rc;
  }
  const uint32_t fa = flags_a(b);
  // Either cause is enough: learning switched off by configuration or stopped by the MAC limit.
  put(b, BRG_F_MAC_LEARN_DISABLED, (fa & (FA_MAC_LIMIT_LEARN_DISABLE | FA_MAC_LEARN_DISABLED)) != 0);
  VPLS_DEBUG(vpls::DBG_DETAIL, "%s,mac_learning_disabled,%d,mac_learn_disable_by_mac_limit_reach_action,%d",
             "dnx_l2fib_vpls_brg_handler", has(b, BRG_F_MAC_LEARN_DISABLED) ? 1 : 0,
             (fa & FA_MAC_LIMIT_LEARN_DISABLE) != 0 ? 1 : 0);
  copy_b_bits(b);
  const bool bit2 = (fa & FA_BIT2) != 0;
  if (has(b, BRG_F_FEAT_A_2_3) != bit2) {
    put(b, BRG_F_FEAT_A_2_3, bit2);
    put_bits(flags_a(b), FA_BIT2, bit2);
  }
  if (uint32_t rc = modify_flood_flags(r, evpn_changed)) return rc;
  const uint32_t aging = aging_of(b);
  r.raise = dnx_l2fib_vpls_mac_ager_value < aging;
  // True only if the card runs on this bridge's former value and the bridge now asks for less.
  // With 600 in use, a drop from 600 to 400 asks for a new evaluation; with 900 in use it does
  // not, as another value governs. At 300 or below nothing is re-evaluated.
  r.reevaluate = dnx_l2fib_vpls_mac_ager_value > 300 && dnx_l2fib_vpls_mac_ager_value == r.old_aging &&
                 aging < r.old_aging;
  const bool a19 = (flags_a(b) & FA_BIT19) != 0;
  if (has(b, BRG_F_FEAT_A_19) != a19) {
    put(b, BRG_F_FEAT_A_19, a19);
    *flag25_changed = true;
  }
  return 0;
}

// Prepares flags, updates the context, changes the hardware, informs the BVI and finally walks the
// ports if needed. From the hardware step on, a failure also rolls the context back.
uint32_t brg_modify(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  bool evpn_changed = false, flag25_changed = false;
  if (uint32_t rc = modify_prepare(r, &evpn_changed, &flag25_changed)) return rc;
  if (uint32_t rc = dnx_l2fib_vpls_brg_upd_pd_ctx(&b, &r.pi, nullptr, ACT_MODIFY, r.obj, OBJ_BRIDGE)) {
    vpls::trace<tp::vpls_brg_handler_483>(ACT_MODIFY, uint64_t{rc}, uint64_t{b.bridge_id}, uint64_t{rc},
                                          uint64_t{r.ids.id});
    return rc;
  }
  if (uint32_t rc = modify_flood_mode(r)) {
    roll_back(r);
    return rc;
  }
  if (uint32_t rc = dnx_l2fib_vpls_bvi_notify_flood_data(nullptr, &b, r.obj)) {
    vpls::trace<tp::vpls_brg_handler_486>(uint64_t{b.bridge_id}, uint64_t{b.pool_index}, r.brg, uint64_t{rc},
                                          uint64_t{rc}, uint64_t{r.ids.id});
    roll_back(r);
    return rc;
  }
  uint32_t rc = 0;
  // The exclusive-or shows a BVI bit that moved in either direction, so both gaining and losing a
  // BVI reach the ports.
  if (evpn_changed || flag25_changed || ((flags_b(b) ^ r.saved_flags_b) & FB_BVI) != 0) {
    l2fib_walk_data walk{0, OBJ_BRIDGE_PORT, WALK_BRIDGE_MODIFY, 0};
    rc = l2fib_walk_children_by_type(OBJ_BRIDGE, OBJ_BRIDGE_PORT, r.obj, dnx_l2fib_bport_walk, &walk);
    if (rc != 0) vpls::trace<tp::vpls_brg_handler_487>();
  }
  // Cleared only after the BVI call and the port walk, so both still find the departing BVI's ids
  // in the context.
  if ((flags_b(b) & FB_BVI) == 0) {
    b.bvi_ifh = 0;
    b.bvi_lif = 0;
  }
  if (rc != 0) roll_back(r);
  return rc;
}

// Takes over ownership of each element and releases it with free, so whatever is queued must come
// from malloc. A null from the queue ends the loop.
void drain_flood_list(dnx_l2fib_brg_ctx_type &b) {
  while (void *e = queue_dequeue(&b.flood)) std::free(e);
}

// Storm control and the BVI data come first because their failure ends the request while the
// bridge still exists in hardware. After that point the delete runs to its end.
uint32_t brg_delete(brg_req &r) {
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  r.ids = take_trans_id(r.ctx, &b.trans_id, ACT_DELETE);
  // Unlike MODIFY, this does not demand the created state, so a bridge whose create stopped
  // halfway can still be deleted.
  if (b.bridge_id != r.pi.bridge_id) {
    vpls::trace<tp::vpls_brg_handler_488>();
    return ERR_NOT_HANDLED;
  }
  if (uint32_t rc = dnx_l2fib_storm_control_bridge_handler(r.ctx, &b.feature, &b, r.obj, kDeleteOp)) {
    vpls::trace<tp::vpls_brg_handler_489>(uint64_t{0}, uint64_t{b.pool_index}, uint64_t{b.bridge_id},
                                          uint64_t{(flags_b(b) & FB_BVI) != 0}, uint64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  // The BVI's ids are read again so that the context holds present values when the hardware delete
  // is called with it.
  if ((flags_b(b) & FB_BVI) != 0) {
    const bvi_info *bvi = nullptr;
    const uint32_t rc = l2fib_access_field(OBJ_BRIDGE, r.obj, kBridgeBviField, &bvi);
    if (rc != 0 || bvi == nullptr) {
      vpls::trace<tp::vpls_brg_handler_490>(uint64_t{b.bridge_id}, uint64_t{b.bvi_ifh}, uint64_t{b.bvi_lif},
                                            uint64_t{rc}, uint64_t{rc}, uint64_t{r.ids.id});
      return ERR_NO_BRIDGE_CTX;
    }
    b.bvi_ifh = bvi->ifh;
    b.bvi_lif = bvi->lif;
    b.bvi_word = bvi->word;
  }
  (void)dnx_l2fib_hal_vpls_brg_delete(&b);
  // Posted whatever the hardware delete answered, since its result is dropped.
  dnx_l2fib_enqueue_mac_msg_to_pi(FLUSH_BRIDGE, 1, b.bridge_id, 0, nullptr, FLUSH_MAC_DELETE, 0);
  VPLS_DEBUG(vpls::DBG_DETAIL, "%s: MAC FLUSH after Delete, bridge id %d", "dnx_l2fib_vpls_brg_handler",
             b.bridge_id);
  vpls::trace<tp::vpls_brg_handler_491>(r.brg, uint64_t{b.bridge_id}, uint64_t{0}, uint64_t{r.ids.id});
  // The index and the flood list are released only if they were obtained. Clearing the mark keeps
  // a second DELETE from freeing the index twice.
  if (b.pool_allocated != 0) {
    vpls::trace<tp::vpls_brg_handler_492>(uint64_t{b.bridge_id}, uint64_t{b.pool_index}, uint64_t{0},
                                          uint64_t{r.ids.id});
    dnx_l2fib_free_shm_entry_index(b.pool_index);
    b.pool_allocated = 0;
    drain_flood_list(b);
  }
  b.state = kStateDeleted;
  // The bridge that leaves may be the one that set the card's value. With 600 in use and 600 on
  // this bridge a new evaluation is needed; with 300 on both it is not.
  r.reevaluate = dnx_l2fib_vpls_mac_ager_value >= 301 && dnx_l2fib_vpls_mac_ager_value == aging_of(b);
  return 0;
}

// Reads the request and takes its transaction id; nullopt-like: false with *rc set when the request ends here.
bool begin(brg_req &r, uint32_t *rc) {
  uint32_t failed = 0;
  *rc = dnx_l2fib_get_pi_data(OBJ_BRIDGE, r.action, r.obj, kBridgeFields, &r.pi, std::size(kBridgeFields), &failed);
  if (*rc != 0) {
    vpls::trace<tp::vpls_brg_handler_468>(uint64_t{failed}, uint64_t{*rc}, uint64_t{*rc}, uint64_t{0},
                                          uint64_t{r.action});
    return false;
  }
  if (r.pi.ctx == nullptr) {
    vpls::trace<tp::vpls_brg_handler_469>(uint64_t{r.pi.bridge_id}, uint64_t{0}, uint64_t{ERR_NO_BRIDGE_CTX},
                                          uint64_t{ERR_NO_BRIDGE_CTX}, uint64_t{r.action});
    *rc = ERR_NO_BRIDGE_CTX;
    return false;
  }
  r.brg = r.pi.ctx;
  if (r.pi.fg == nullptr || r.pi.fg->rec == nullptr) {
    vpls::trace<tp::vpls_brg_handler_470>(r.action, uint64_t{r.pi.bridge_id}, r.pi.fg,
                                          r.pi.fg != nullptr ? r.pi.fg->rec : nullptr,
                                          uint64_t{r.pi.fg != nullptr ? r.pi.fg->len : 0u}, uint64_t{r.brg->trans_id});
    *rc = ERR_NO_FLOOD_GROUP;
    return false;
  }
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  // The old values have to be saved before the feature block is replaced below. Otherwise old and
  // new would be the same and no change of ageing or BVI would be seen.
  r.saved_flags_b = flags_b(b);
  r.old_aging = aging_of(b);
  r.old_flood_mode = b.flood_mode;
  r.old_field95 = has(b, BRG_F_FIELD95);
  // From here on b.feature holds the requested settings while b.flags still describes the last
  // applied ones. MODIFY finds its changes by comparing the two.
  b.feature = r.pi.feature;
  r.ids = take_trans_id(r.ctx, &b.trans_id, r.action);
  vpls::trace<tp::vpls_brg_handler_471>(uint64_t{r.pi.bridge_id}, uint64_t{r.ids.id});
  return true;
}

// Runs one request: begin loads it, the action does its work, then the context is stamped and the
// card's ageing time follows if raise or reevaluate was set. A failed MODIFY or DELETE returns
// before the last two steps, while a failed flush or an unknown action still gets its stamp.
uint32_t brg_handler(dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *obj) {
  brg_req r{ctx, obj, action, {}, nullptr, {}, 0, 0, 0, false};
  uint32_t rc = 0;
  if (!begin(r, &rc)) return rc;
  switch (action) {
    case ACT_CREATE:
      rc = brg_create(r);
      // The state is tested instead of rc, because a create that failed only at the pool entry
      // leaves a working bridge that must still count for the ageing time.
      if (r.brg->state != kStateCreated) return rc;
      break;
    case ACT_MODIFY:
      if ((rc = brg_modify(r)) != 0) return rc;
      break;
    case ACT_DELETE:
      if ((rc = brg_delete(r)) != 0) return rc;
      break;
    case ACT_MAC_FLUSH:
      rc = dnx_l2fib_bridge_flush(r.brg, obj);
      break;
    default:
      vpls::trace<tp::vpls_brg_handler_493>(uint64_t{r.brg->bridge_id}, uint64_t{r.ids.id});
      rc = ERR_NOT_HANDLED;
      break;
  }
  dnx_l2fib_brg_ctx_type &b = *r.brg;
  b.stamp = fts_get_stamp_fast();
  vpls::trace<tp::vpls_brg_handler_494>(uint64_t{b.pool_index}, uint64_t{b.bridge_id}, uint64_t{b.state}, action,
                                        uint64_t{r.ids.id});
  // On the gen2 ASIC family the card's ageing time is not updated here, whatever the bridge asks
  // for.
  if ((!r.raise && !r.reevaluate) || platform_lib_is_asic_family_gen2(0) != 0) return rc;
  const uint32_t age_rc = vpls::update_mac_age_time(ctx, b, r.raise, r.reevaluate);
  // The action's own error takes precedence; an ageing error is returned only if the action
  // succeeded.
  return rc != 0 ? rc : age_rc;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_brg_handler(void *, dnx_l2fib_common_ctx_type *ctx, uint32_t, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return brg_handler(ctx, action, obj); });
}

// Moves PI fields into the context and derives flags from them. Most feature bits are read from
// the context's own block, so the caller must have stored the new one there first, as begin does.
uint32_t dnx_l2fib_vpls_brg_upd_pd_ctx(dnx_l2fib_brg_ctx_type *brg, const l2fib_bridge_pi *pi, void *,
                                       uint32_t action, void *obj, uint32_t type) {
  return hostos::c_entry([&]() -> uint32_t {
    if (brg == nullptr || pi == nullptr) return ERR_NO_BRIDGE_CTX;
    dnx_l2fib_brg_ctx_type &b = *brg;
    // Compared before the new value is stored on the next line. On CREATE there is no earlier
    // value to compare with, so the flag is raised for MODIFY only.
    if (action == ACT_MODIFY && pi->field96 != b.field96) b.flags |= BRG_F_FIELD96_CHANGED;
    b.field96 = pi->field96;
    b.mode = pi->mode;
    b.field103 = pi->field103;
    const bool f95 = pi->field95 != 0;
    put(b, BRG_F_FIELD95, f95);
    if ((pi->feature.head.flags_b & FB_BVI) != 0) {
      const bvi_info *bvi = nullptr;
      // A bridge that claims a BVI but has no data for it is refused. The fields stored above stay
      // changed, and the flags below are not derived.
      if (l2fib_access_field(type, obj, kBridgeBviField, &bvi) != 0 || bvi == nullptr) {
        vpls::trace<tp::vpls_brg_upd_pd_ctx_460>();
        return ERR_NO_BRIDGE_CTX;
      }
      b.bvi_ifh = bvi->ifh;
      b.bvi_lif = bvi->lif;
      b.bvi_word = bvi->word;
      // The global id is the local one moved by a fixed base, so LIF 5 becomes the base plus 5.
      b.bvi_glif = bvi->lif + kBviGlobalLifBase;
    }
    // With field95 set, only the low eight bits take part in the two-bit test below: 0x1234
    // becomes 0x34.
    const uint32_t fa = f95 ? (flags_a(b) & 0xffu) : flags_a(b);
    put(b, BRG_F_FIELD95_OR_A11, f95 || (flags_a(b) & FA_BIT11) != 0);
    put(b, BRG_F_FEAT_A_2_3, (fa & (FA_BIT2 | FA_UU_FLOOD_DISABLED)) == (FA_BIT2 | FA_UU_FLOOD_DISABLED));
    // Mode 1 sets only the first of these two flags, modes 2 and 3 set both, and any other mode
    // clears both.
    put(b, BRG_F_MODE_9, b.mode >= 1 && b.mode <= 3);
    put(b, BRG_F_MODE_10, b.mode == 2 || b.mode == 3);
    // Keeps the low 16 bits, so 70000 would be held as 4464. The full value remains in the feature
    // block, and the card-wide comparisons use that one.
    b.aging16 = static_cast<uint16_t>(aging_of(b));
    return 0;
  });
}

}  // extern "C"
