// The handlers of snooped multicast state under a bridge: its tables, its leaves (one L2 multicast route each), the
// bridge itself (a BVI or bit-49 change replays the leaves), and the leaf show.
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/queue/queue.h"
#include "snoop_internal.h"

using namespace l2fib::snoop;
namespace tp = l2fib::tp;
using l2fib::dnx_l2fib_brg_ctx_type;
using snoop::trace;

namespace {

// A failed PI read: (failing field, object type, action, PI object, code, code).
template <uint64_t Id>
void pi_failed(uint32_t field, uint32_t type, uint32_t action, void *obj, uint32_t rc) {
  // The code is passed twice, as in trace_rc: once for its text and once for its number.
  trace<Id>(uint64_t{field}, uint64_t{type}, uint64_t{action}, reinterpret_cast<uint64_t>(obj), uint64_t{rc},
            uint64_t{rc});
}

// A null bridge reads as one with no flags set.
uint64_t flags_b(const dnx_l2fib_brg_ctx_type *b) { return b != nullptr ? b->feature.head.flags_b : 0; }

// Filled by offset through kTableList, so a moved or resized field needs its offset changed there
// too.
struct tbl_pi {
  dnx_l2fib_tbl_ctx_type *ctx;  // 0
  uint32_t pi157;               // 8
  uint32_t pi158;               // 12
};
constexpr l2fib_field_place kTableList[] = {{snoop::PI_PD, 0}, {snoop::PI_TBL_157, 8}, {snoop::PI_TBL_158, 12}};

// Same scheme with kLeafList. The explicit pad keeps the key at offset 16, which the assertion
// below enforces together with the key's size.
struct leaf_pi {
  dnx_l2fib_leaf_ctx_type *ctx;  //  0
  uint32_t bridge_id;            //  8
  uint32_t pad;
  leaf_key key;                  // 16: 56 bytes
};
static_assert(sizeof(leaf_key) == 56 && offsetof(leaf_pi, key) == 16);
constexpr l2fib_field_place kLeafList[] = {
    {snoop::PI_PD, 0}, {snoop::PI_LEAF_BRIDGE, 8}, {snoop::PI_LEAF_KEY, 16}};

// The record is only pointed to; it belongs to the PI side, and the leaf keeps this pointer
// between MODIFYs.
struct mgid_pi {
  const leaf_mgid_record *rec;  // 0
  uint32_t pi161;               // 8
};
constexpr l2fib_field_place kMgidList[] = {{snoop::PI_LEAF_MGID, 0}, {snoop::PI_LEAF_161, 8}};

// The offsets are those of snoop::brg_pi. The three tables are consecutive PI fields, 167 to 169,
// and land in table[0] to table[2] at 88, 96 and 104.
constexpr l2fib_field_place kBridgeList[] = {
    {snoop::PI_PD, 0},          {snoop::PI_BRG_94, 8},           {snoop::PI_BRG_DESC, 16},
    {snoop::PI_BRG_FEATURE, 32}, {snoop::PI_BRG_TABLE_1, 88},     {snoop::PI_BRG_TABLE_1 + 1, 96},
    {snoop::PI_BRG_TABLE_1 + 2, 104}};

// The parent of an object when it has the wanted type: its code, or `wrong` when the type differs.
uint32_t parent_of(uint32_t type, void *obj, uint32_t want, uint32_t wrong, void **parent) {
  uint32_t ptype = 0;
  *parent = nullptr;
  // A failed lookup passes on the core's own code; `wrong` is kept for a lookup that worked but
  // gave another type or a null parent.
  if (const uint32_t rc = l2fib_get_parent(type, obj, 0, &ptype, parent)) return rc;
  return ptype == want && *parent != nullptr ? 0 : wrong;
}

// The leaf's key and addresses, set at its CREATE.
uint32_t set_addresses(dnx_l2fib_leaf_ctx_type &l, const leaf_key &key) {
  l.key = key;
  // The copied key still carries the pointer of the key it came from, so it is turned to the
  // leaf's own bytes. A leaf context copied elsewhere as a whole would therefore still point into
  // the original.
  l.key.addr = l.key.bytes;
  l.prefix_len = key.prefix_len;
  const uint8_t *b = l.key.bytes;
  switch (key.protocol) {
    case PROTO_IPV4:
      l.group.family = l.source.family = FAMILY_IPV4;
      std::memcpy(l.group.addr, b, 4);
      std::memcpy(l.source.addr, b + 4, 4);
      return 0;
    case PROTO_IPV6:
      l.group.family = l.source.family = FAMILY_IPV6;
      std::memcpy(l.group.addr, b, 16);
      std::memcpy(l.source.addr, b + 16, 16);
      return 0;
    case PROTO_L2:
      // An L2 group has no source, so the MAC is kept whole in l2_group, behind a family byte, and
      // also split over the two address fields. For 01:00:5e:01:02:03 the source holds 01:00:5e
      // and the group 01:02:03, which lets the text and trace code treat it like any other route.
      l.l2_group[0] = FAMILY_MAC;
      std::memcpy(l.l2_group + 1, b, 6);
      l.source.family = l.group.family = FAMILY_HALF_MAC;
      std::memcpy(l.source.addr + 1, b, 3);
      std::memcpy(l.group.addr + 1, b + 3, 3);
      return 0;
    // The key has already been written at this point; the leaf handler clears the context again on
    // this code.
    default: return snoop::ERR_PROTOCOL;
  }
}

// Takes down what the leaf holds in the order list, route, pool entry. A failed route delete does
// not stop the cleanup: its code is kept, the pool entry is still given back, and the code is
// returned at the end.
uint32_t leaf_delete(dnx_l2fib_leaf_ctx_type &l, const snoop::route_text &t) {
  uint32_t route_rc = 0;
  if ((l.mgid_flags & MGID_ACTIVE) != 0) {
    // The flag is cleared only when the delete succeeded, so the leaf goes on recording a list
    // that is still programmed. A failure here is not reported to the caller.
    if (l.olist_programmed != 0 && dnx_l2fib_snoop_delete_olist(&l, t.src, t.grp) == 0) l.olist_programmed = 0;
    route_rc = dnx_l2fib_snoop_delete_l2mc_route(&l, t.src, t.grp);
  }
  // The flag guards against freeing twice, or freeing index 0 for a leaf whose allocation failed.
  // Index, summary pointer and flag are cleared together so that none of them outlives the entry.
  if (l.entry_allocated != 0) {
    dnx_l2fib_free_shm_entry_index(l.pool_index);
    l.pool_index = 0;
    l.ole_summary = nullptr;
    l.entry_allocated = 0;
  }
  l.ingress_mcid = 0;
  // State 4 is set even when the route delete failed; the done trace below is written only on
  // success.
  l.state = 4;
  if (route_rc != 0) return route_rc;
  trace<tp::snoop_leaf_done>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{l2fib::ACT_DELETE});
  return 0;
}

// The egress multicast id moved: the old list is emptied, the route moved and the list programmed under the new one.
uint32_t leaf_migrate(dnx_l2fib_leaf_ctx_type &l, uint32_t egress, const snoop::route_text &t) {
  trace<tp::snoop_leaf_egress_changed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{l.egress_mcid},
                                       uint64_t{egress});
  // The list is removed while the leaf still carries the old egress id, so this must stay ahead of
  // the assignment below. Its result is ignored, and the flag is cleared either way because a new
  // list is created under the new id.
  if (l.olist_programmed != 0) {
    (void)dnx_l2fib_snoop_delete_olist(&l, t.src, t.grp);
    l.olist_programmed = 0;
  }
  l.egress_mcid = egress;
  // The route is moved before the new list is programmed, and a failure here returns without
  // touching the list.
  if (const uint32_t rc = dnx_l2fib_snoop_update_l2mc_route(&l, t.src, t.grp)) {
    trace<tp::snoop_leaf_route_update_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if (const uint32_t rc = dnx_l2fib_snoop_create_olist(&l, t.src, t.grp)) {
    trace<tp::snoop_leaf_olist_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  trace<tp::snoop_leaf_egress_moved>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{egress});
  return 0;
}

// Brings the leaf in line with its bridge and its multicast-group record: first the bridge flags,
// then the record, the route, the outgoing list and finally the IRB notification. The first
// failing step returns, except that a list failure is tolerated for a leaf without XIDs.
uint32_t leaf_modify(dnx_l2fib_leaf_ctx_type &l, const dnx_l2fib_brg_ctx_type &brg, uint32_t type, void *obj,
                     const snoop::route_text &t) {
  const uint32_t bvi = (flags_b(&brg) & snoop::FB_BVI) != 0 ? 1 : 0;
  // Compared before l.bvi is overwritten, since the old value is gone after the next line.
  bool bvi_changed = l.bvi != bvi;
  l.bvi = bvi;
  // Kept so that the old value can be put back if the IRB notification fails.
  const uint32_t old49 = l.bridge_flag49;
  l.bridge_flag49 = (flags_b(&brg) & snoop::FB_BIT49) != 0 ? 1 : 0;

  SNOOP_MAIN(snoop::DBG_ENTRY, "get pi leaf mgid: entered\n");
  mgid_pi m{};
  uint32_t failed = 0;
  if (const uint32_t rc = dnx_l2fib_get_pi_data(type, l2fib::ACT_MODIFY, obj, kMgidList, &m, 2, &failed)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "get pi leaf mgid: Failed access fieldtype %ld objtype %s  action %s %p: %s\n",
               static_cast<long>(failed), l2fib::obj_type_name(type), l2fib::action_name(l2fib::ACT_MODIFY), obj,
               cerr_strerror(rc));
    pi_failed<tp::snoop_pi_leaf_mgid_failed>(failed, type, l2fib::ACT_MODIFY, obj, rc);
    trace<tp::snoop_leaf_mgid_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  SNOOP_MAIN(snoop::DBG_ENTRY, "update pd data: entered\n");
  // The pointer and pi161 are taken over only when the record itself is another one. The flags and
  // the egress id are read from the record on every MODIFY, so changes made in place are seen too.
  if (m.rec != l.mgid_data) {
    l.mgid_data = const_cast<leaf_mgid_record *>(m.rec);
    l.pi161 = static_cast<uint8_t>(m.pi161);
  }
  // The null pointer has been stored by now, so the leaf no longer refers to the previous record
  // when this returns.
  if (m.rec == nullptr) {
    trace<tp::snoop_leaf_no_mgid>(uint64_t{l.bridge_id}, t.src, t.grp);
    return snoop::ERR_NO_MGID;
  }
  l.mgid_flags = static_cast<uint8_t>(m.rec->flags & 0xff);
  const uint32_t egress = m.rec->egress_mcid;

  // This is where a leaf gets its route: CREATE only prepares the context. The route is made after
  // l.bvi was set, so a BVI change needs no separate update and bvi_changed is dropped.
  if ((l.mgid_flags & MGID_WANTED) != 0 && l.route_created == 0) {
    if (const uint32_t rc = dnx_l2fib_snoop_create_l2mc_route(&l, egress, t.src, t.grp)) return rc;
    bvi_changed = false;
  }
  // An existing route whose egress id differs from the record's is migrated. With 100 in the leaf
  // and 200 in the record, the list under 100 goes, the route is updated and a list under 200 is
  // created. Migration updates the route anyway, so a BVI change is looked at only in the other
  // branch.
  if (l.route_created != 0 && egress != l.egress_mcid) {
    if (const uint32_t rc = leaf_migrate(l, egress, t)) return rc;
  } else {
    const uint32_t rc = dnx_l2fib_snoop_create_olist(&l, t.src, t.grp);
    // Without XIDs there is nothing the list could have lost.
    if (rc != 0 && l.xid_count != 0) return rc;
    if (bvi_changed && l.route_created != 0)
      if (const uint32_t urc = dnx_l2fib_snoop_update_l2mc_route(&l, t.src, t.grp)) return urc;
  }
  // Sent on every MODIFY under a bridge with a BVI, not just when a flag changed. It comes last,
  // after the route and list steps have gone through.
  if (l.bvi != 0) {
    if (const uint32_t rc = dnx_l2mc_irb_nfn_route_update(type, &l, obj, t.src, t.grp)) {
      trace<tp::snoop_leaf_irb_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
      // Restores the earlier bit so the leaf does not record a value whose notification failed.
      l.bridge_flag49 = old49;
      return rc;
    }
  }
  trace<tp::snoop_leaf_done>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{l2fib::ACT_MODIFY});
  return 0;
}

// Fills in the bridge data and reserves a pool entry, but programs no route or list; leaf_modify
// does that once the record asks for it. The handler has already reset the context and set the
// addresses.
uint32_t leaf_create(dnx_l2fib_leaf_ctx_type &l, const dnx_l2fib_brg_ctx_type &brg, uint32_t bridge_id,
                     const snoop::route_text &t) {
  l.bridge_id = bridge_id;
  l.bvi = (flags_b(&brg) & snoop::FB_BVI) != 0 ? 1 : 0;
  l.olist_token = snoop::draw_olist_token();
  const uint32_t rc = dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_MCAST_LEAF, &l, 0);
  // On failure entry_allocated keeps its reset value, so a later DELETE does not free an entry.
  // The leaf is still marked created below, and the code is returned after that.
  if (rc == 0)
    l.entry_allocated = 1;
  else
    trace<tp::snoop_leaf_entry_failed>(uint64_t{bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
  l.route_created = 0;
  l.created = 1;
  l.state = 1;
  if (rc != 0) return rc;
  trace<tp::snoop_leaf_done>(uint64_t{bridge_id}, t.src, t.grp, uint64_t{l2fib::ACT_CREATE});
  return 0;
}

// Walks up from a leaf to its table and bridge; the failure point (1-8) and its code, or 0.
struct leaf_path {
  leaf_pi pi{};
  dnx_l2fib_tbl_ctx_type *table = nullptr;
  dnx_l2fib_brg_ctx_type *bridge = nullptr;
  uint32_t failed_field = 0;
};
// *point is set ahead of each step, so on failure it names the step: 1 reading the leaf's PI
// fields, 2 its context, 3 its table, 4 and 5 the table's context, 6 the bridge, 7 and 8 the
// bridge's context. After success it stays at 8, so only the return code tells the two apart.
uint32_t walk_up(uint32_t type, uint32_t action, void *obj, leaf_path &p, uint32_t *point) {
  *point = 1;
  if (const uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kLeafList, &p.pi, 3, &p.failed_field)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "get pi leaf data: Failed access fieldtype %ld objtype %s  action %s %p: %s\n",
               static_cast<long>(p.failed_field), l2fib::obj_type_name(type), l2fib::action_name(action), obj,
               cerr_strerror(rc));
    pi_failed<tp::snoop_pi_leaf_failed>(p.failed_field, type, action, obj, rc);
    return rc;
  }
  *point = 2;
  if (p.pi.ctx == nullptr) return snoop::ERR_NO_LEAF_CTX;
  void *table = nullptr, *bridge = nullptr;
  *point = 3;
  if (const uint32_t rc = parent_of(type, obj, l2fib::OBJ_MCAST_TABLE, snoop::ERR_NOT_TABLE, &table)) return rc;
  *point = 4;
  if (const uint32_t rc = snoop::pd_of(l2fib::OBJ_MCAST_TABLE, table, &p.table)) return rc;
  *point = 5;
  if (p.table == nullptr) return snoop::ERR_NO_PARENT_CTX;
  *point = 6;
  if (const uint32_t rc = parent_of(l2fib::OBJ_MCAST_TABLE, table, l2fib::OBJ_BRIDGE, snoop::ERR_NOT_BRIDGE, &bridge))
    return rc;
  *point = 7;
  if (const uint32_t rc = snoop::pd_of(l2fib::OBJ_BRIDGE, bridge, &p.bridge)) return rc;
  *point = 8;
  if (p.bridge == nullptr) return snoop::ERR_LEAF_NO_BRIDGE;
  return 0;
}

// Lives on the bridge handler's stack, so it is valid only while the walk runs. Mode 0 stands for
// a bit-49 change and 1 for a BVI change alone; the callback skips leaves for anything higher.
struct walk_ctx {
  uint32_t mode;
  void *platf;
  dnx_l2fib_common_ctx_type *cmn;
};

uint32_t replay_leaves(void *table, walk_ctx &w) {
  // A null table means there is nothing to replay and counts as success.
  if (table == nullptr) return 0;
  return l2fib_walk_children_by_type(l2fib::OBJ_MCAST_TABLE, l2fib::OBJ_MCAST_LEAF, table,
                                     dnx_l2fib_snoop_brg_leaf_walk_cb, &w);
}

void fill_xid(xid_show_record &r, const dnx_l2fib_xid_ctx_type &x) {
  r.state = x.state;
  r.ifh = x.ifh;
  r.xid = x.xid;
  r.shg = x.shg;
  r.npu = x.npu;
  r.is_bundle = x.is_bundle;
  r.parent_ifh = x.parent_ifh;
  r.member = x.selected_member;
  r.flag5 = (x.flags & XID_F_PI207) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// `out` must have the layout of snoop::brg_pi, since kBridgeList writes its seven fields at fixed
// offsets. A failure is printed and traced here, so callers only pass the code on.
uint32_t dnx_l2fib_snoop_get_pi_brg_data(uint32_t type, uint32_t action, void *obj, void *out) {
  uint32_t failed = 0;
  const uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kBridgeList, out, 7, &failed);
  if (rc != 0) {
    SNOOP_MAIN(snoop::DBG_ERROR, "get pi brg data: Failed access fieldtype %ld objtype %s  action %s %p: %s \n",
               static_cast<long>(failed), l2fib::obj_type_name(type), l2fib::action_name(action), obj,
               cerr_strerror(rc));
    pi_failed<tp::snoop_pi_brg_failed>(failed, type, action, obj, rc);
  }
  return rc;
}

// Checks the table's context, its parent and the bridge's context before acting, whatever the
// action is. Only CREATE and DELETE then write the table's context.
uint32_t dnx_l2fib_snoop_tbl_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                     void *obj) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "tbl handler: entered\n");
  SNOOP_MAIN(snoop::DBG_ENTRY, "get pi tbl data: entered\n");
  tbl_pi pi{};
  uint32_t failed = 0;
  if (const uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kTableList, &pi, 3, &failed)) {
    pi_failed<tp::snoop_pi_tbl_failed>(failed, type, action, obj, rc);
    SNOOP_MAIN(snoop::DBG_ERROR, "tbl handler: get PI leaf %s (%lu)\n", cerr_strerror(rc),
               static_cast<unsigned long>(rc));
    trace<tp::snoop_tbl_pi_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if (pi.ctx == nullptr) {
    SNOOP_MAIN(snoop::DBG_ERROR, "tbl handler: Null PD Context objtype %ld  action %ld %p: %s\n",
               static_cast<long>(type), static_cast<long>(action), obj, cerr_strerror(snoop::ERR_NO_TABLE_CTX));
    trace<tp::snoop_tbl_null_pd>(uint64_t{type}, uint64_t{action}, reinterpret_cast<uint64_t>(obj));
    return snoop::ERR_NO_TABLE_CTX;
  }
  void *bridge = nullptr;
  uint32_t ptype = 0;
  const uint32_t prc = l2fib_get_parent(type, obj, 0, &ptype, &bridge);
  if (prc != 0 || ptype != l2fib::OBJ_BRIDGE) {
    SNOOP_MAIN(snoop::DBG_ERROR, "tbl handler: Failed Unexpected Action (%s) for Object(%s) : %s\n",
               l2fib::action_name(action), l2fib::obj_type_name(type), cerr_strerror(prc));
    trace<tp::snoop_tbl_parent_failed>(uint64_t{action}, uint64_t{type}, uint64_t{prc});
    return prc;
  }
  dnx_l2fib_brg_ctx_type *brg = nullptr;
  if (const uint32_t rc = snoop::pd_of(l2fib::OBJ_BRIDGE, bridge, &brg)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "tbl handler: Failed access fieldtype %ld objtype %s  action %s %p: %s \n", 0L,
               l2fib::obj_type_name(l2fib::OBJ_BRIDGE), l2fib::action_name(action), bridge, cerr_strerror(rc));
    trace<tp::snoop_tbl_brg_failed>(uint64_t{0}, uint64_t{l2fib::OBJ_BRIDGE}, uint64_t{action},
                                    reinterpret_cast<uint64_t>(bridge), uint64_t{rc});
    return rc;
  }
  if (brg == nullptr) return snoop::ERR_NO_PARENT_CTX;
  if (action == l2fib::ACT_DELETE) {
    // DELETE just marks the state; the context's other fields stay readable.
    pi.ctx->state = 4;
  } else if (action == l2fib::ACT_CREATE) {
    *pi.ctx = dnx_l2fib_tbl_ctx_type{};
    // CREATE has just reset the context, which also drops the bridge flags that the bridge handler
    // remembers in it.
    pi.ctx->valid = 1;
    pi.ctx->pi157 = pi.pi157;
    pi.ctx->pi158 = pi.pi158;
    pi.ctx->state = 1;
  }
  return 0;
}

// Resolves the leaf, its table and its bridge first, then hands over to one routine per action.
// The bridge handler's replay arrives here as well, as a MODIFY for each leaf it walks.
uint32_t dnx_l2fib_snoop_leaf_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                      void *obj) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "snoop_leaf_handler: enter\n");
  SNOOP_MAIN(snoop::DBG_ENTRY, "get pi leaf data: entered\n");
  leaf_path p;
  uint32_t point = 0;
  if (const uint32_t rc = walk_up(type, action, obj, p, &point)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "leaf handler: failed_at:%d, %s (%lu)\n", static_cast<int>(point),
               cerr_strerror(rc), static_cast<unsigned long>(rc));
    trace<tp::snoop_leaf_failed_at>(uint64_t{point}, uint64_t{type}, uint64_t{action},
                                    reinterpret_cast<uint64_t>(obj), uint64_t{rc});
    return rc;
  }
  dnx_l2fib_leaf_ctx_type &l = *p.pi.ctx;
  if (action == l2fib::ACT_CREATE) {
    l = dnx_l2fib_leaf_ctx_type{};
    // Addresses are derived at CREATE only; later actions rely on what the context has kept.
    if (set_addresses(l, p.pi.key) != 0) {
      // set_addresses stores the key before it looks at the protocol, so the context is reset once
      // more to leave no half-filled leaf.
      l = dnx_l2fib_leaf_ctx_type{};
      SNOOP_MAIN(snoop::DBG_ERROR, "leaf handler: Leaf creation error, rc=%s, l2fmpx_proto_pfi = %ld\n",
                 cerr_strerror(snoop::ERR_PROTOCOL), static_cast<long>(p.pi.key.protocol));
      trace<tp::snoop_leaf_bad_protocol>(uint64_t{action}, uint64_t{snoop::ERR_PROTOCOL},
                                         uint64_t{p.pi.key.protocol});
      return snoop::ERR_PROTOCOL;
    }
  }
  // At CREATE the context does not hold the bridge id yet, because leaf_create stores it later, so
  // it is taken from the PI data.
  const uint32_t bridge_id = action == l2fib::ACT_CREATE ? p.pi.bridge_id : l.bridge_id;
  // The texts live on this stack frame and are shared by the routines below, which therefore must
  // not keep pointers to them.
  const snoop::route_text t = snoop::texts_of(l);
  SNOOP_MAIN(snoop::DBG_OLE, "snoop_leaf_handler: called with leaf bd %d (S,G): (%s, %s) action as 0x%x\n",
             bridge_id, t.src, t.grp, action);
  trace<tp::snoop_leaf_called>(uint64_t{bridge_id}, t.src, t.grp, l.prefix_len, uint64_t{action});
  switch (action) {
    case l2fib::ACT_DELETE: return leaf_delete(l, t);
    case l2fib::ACT_MODIFY: return leaf_modify(l, *p.bridge, type, obj, t);
    case l2fib::ACT_CREATE: return leaf_create(l, *p.bridge, bridge_id, t);
    // Other actions change nothing, but are traced and succeed.
    default:
      trace<tp::snoop_leaf_done>(uint64_t{bridge_id}, t.src, t.grp, uint64_t{action});
      return 0;
  }
}

// Turns a visited leaf into a MODIFY, so the leaf handler reads the bridge's current flags itself
// and the walk need not pass them.
uint32_t dnx_l2fib_snoop_brg_leaf_walk_cb(uint32_t type, void *leaf, void *ctx, uint32_t *answer) {
  auto *w = static_cast<walk_ctx *>(ctx);
  // The answer is written only when its pointer is present, so a missing one still yields an error
  // code.
  if (leaf == nullptr || w == nullptr || answer == nullptr) {
    if (answer != nullptr) *answer = 1;
    return snoop::ERR_ARG;
  }
  if (w->mode > 1) return 0;
  *answer = 2;
  return dnx_l2fib_snoop_leaf_handler(w->platf, w->cmn, type, l2fib::ACT_MODIFY, leaf);
}

// Notices a changed BVI or bit 49 by comparing the bridge with the values remembered in the first
// table's context, and replays the leaves only on a difference. A repeated MODIFY with the same
// flags therefore costs no walk.
uint32_t dnx_l2fib_snoop_brg_handler(void *platf, dnx_l2fib_common_ctx_type *cmn, uint32_t type, uint32_t action,
                                     void *obj) {
  snoop::brg_pi b{};
  if (const uint32_t rc = dnx_l2fib_snoop_get_pi_brg_data(type, action, obj, &b)) return rc;
  if (b.ctx == nullptr) return snoop::ERR_MISSING;
  // These bits come from the PI block and tell which tables exist. Bit 49 and the BVI below are
  // read from the bridge's platform context, the same place leaf_modify reads them from.
  const uint64_t pi_bits = snoop::pi_flags_b(b);
  if ((pi_bits & (snoop::FB_TABLE_1 | snoop::FB_TABLE_2 | snoop::FB_TABLE_3)) == 0) return 0;
  if (b.desc.data == nullptr || b.desc.len != 32) return snoop::ERR_MISSING;
  dnx_l2fib_tbl_ctx_type *tables[3] = {};
  for (int i = 0; i < 3; i++) {
    // Entries for unflagged tables stay null, which the code below uses as the sign that a table
    // is absent.
    if ((pi_bits & snoop::kTableBits[i]) == 0) continue;
    const uint32_t rc = snoop::pd_of(l2fib::OBJ_MCAST_TABLE, b.table[i], &tables[i]);
    // A flagged table without a context ends the handler before any replay; rc is 0 when the read
    // itself worked.
    if (rc != 0 || tables[i] == nullptr) return rc;
  }
  // The first table holds the remembered flags, so without it there is nothing to compare with and
  // no replay.
  if (action != l2fib::ACT_MODIFY || tables[0] == nullptr) return 0;
  dnx_l2fib_tbl_ctx_type &first = *tables[0];
  const uint32_t bit49 = (flags_b(b.ctx) & snoop::FB_BIT49) != 0 ? 1 : 0;
  const uint32_t bvi = (flags_b(b.ctx) & snoop::FB_BVI) != 0 ? 1 : 0;
  walk_ctx w{0, platf, cmn};
  if ((first.bridge_flag & 1) != bit49) {
    // Only bit 0 is replaced: a bridge_flag of 6 with bit 49 set becomes 7, and the other bits
    // survive.
    first.bridge_flag = (first.bridge_flag & ~1u) | bit49;
    // The BVI is recorded along with bit 49, so one replay covers both changes and the next MODIFY
    // does not start another for the BVI.
    if (first.bvi_flag != bvi) first.bvi_flag = bvi;
  } else if (first.bvi_flag != bvi) {
    first.bvi_flag = bvi;
    w.mode = 1;
  } else {
    return 0;
  }
  void *second = tables[1] != nullptr ? b.table[1] : nullptr;
  // The bitwise OR runs both walks even if one fails. The result is nonzero when either failed,
  // but two different codes blend into one, so it is good for a zero test rather than for a
  // lookup.
  return replay_leaves(b.table[0], w) | replay_leaves(second, w);
}

// Answers with one zeroed block: a leaf_show_record followed directly by one xid_show_record per
// XID. The block is handed to the reply and not freed here.
uint32_t dnx_l2fib_snoop_show_handler(void *arg, uint32_t type, void *obj, void *, l2fib_show_reply *reply,
                                      uint32_t) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "show handler: entered\n");
  if (arg == nullptr || obj == nullptr || reply == nullptr) {
    trace<tp::snoop_show_bad_args>(uint64_t{snoop::ERR_MISSING}, uint64_t{snoop::ERR_MISSING});
    return snoop::ERR_MISSING;
  }
  trace<tp::snoop_show_entered>(uint64_t{type});
  dnx_l2fib_leaf_ctx_type *leaf = nullptr;
  const uint32_t arc = snoop::pd_of(l2fib::OBJ_MCAST_LEAF, obj, &leaf);
  if (arc != 0 || leaf == nullptr) {
    trace<tp::snoop_show_access_failed>(uint64_t{0}, uint64_t{type}, reinterpret_cast<uint64_t>(obj), uint64_t{arc},
                                        uint64_t{arc});
    // A leaf that simply has no context is no error: the reply stays untouched and 0 is returned.
    // A failed read is reported as ERR_NO_LEAF_CTX, with the original code only in the trace.
    return arc != 0 ? snoop::ERR_NO_LEAF_CTX : 0;
  }
  // Read once, so the block's size, the counts in the record and the loop bound agree.
  const uint32_t n = leaf->xid_count;
  const size_t size = sizeof(leaf_show_record) + sizeof(xid_show_record) * n;
  auto *mem = static_cast<uint8_t *>(std::calloc(1, size));
  if (mem == nullptr) {
    trace<tp::snoop_show_no_memory>(uint64_t{12}, uint64_t{size});
    return 12;
  }
  reply->data = mem;
  reply->len = size;
  reply->flags |= L2FIB_SHOW_FREE_DATA;
  auto *r = reinterpret_cast<leaf_show_record *>(mem);
  r->state = leaf->state;
  r->bridge_id = leaf->bridge_id;
  r->prefix_len = leaf->prefix_len;
  r->is_v4 = leaf->source.family == FAMILY_IPV4 ? 1 : 0;
  r->source = leaf->source;
  r->group = leaf->group;
  // Holds the low 16 bits of the count; xid_count below carries it in full.
  r->xid_count16 = static_cast<uint16_t>(n);
  r->flag49 = leaf->bridge_flag49 & 1;
  r->ingress_mcid = leaf->ingress_mcid;
  r->egress_mcid = leaf->egress_mcid;
  r->vsi = leaf->vsi;
  // An absolute address inside this block, right behind the leaf record, so it holds only as long
  // as the block is not moved or freed.
  r->xids_addr = reinterpret_cast<uint64_t>(mem + sizeof(leaf_show_record));
  r->xid_count = n;
  r->olist_programmed = leaf->olist_programmed;
  r->route_created = leaf->route_created;
  r->bvi = leaf->bvi;
  r->entry_allocated = leaf->entry_allocated;
  r->pool_index = leaf->pool_index;
  // Without a pool entry, or when its lookup fails, the entry fields keep the zeros from calloc.
  if (leaf->entry_allocated != 0) {
    uint32_t first = 0, second = 0, third = 0;
    void *summary = nullptr;
    if (dnx_l2fib_get_shm_entry_info(leaf->pool_index, &first, &second, &third, &summary) == 0) {
      r->entry_first = first;
      r->entry_second = second;
      r->entry_third = third;
      r->entry_summary = reinterpret_cast<uint64_t>(summary);
      if (summary != nullptr) {
        dnx_l2fib_shm_ole_block_summary_type copy{};
        dnx_l2fib_snoop_shm_get_ole_block_summary(static_cast<const dnx_l2fib_shm_ole_summary_type *>(summary),
                                                  &copy);
        // The summary is gathered in a local and copied as bytes, so its place in the record needs
        // no particular alignment.
        std::memcpy(&mem[offsetof(leaf_show_record, summary)], &copy, sizeof copy);
      }
    }
  }
  // A raw image of the context. Pointers in it, such as key.addr, still lead to the live leaf and
  // not into this block.
  std::memcpy(r->leaf, leaf, kLeafCtxSize);
  // At most the XID count along the ring, whatever the ring holds.
  auto *xids = reinterpret_cast<xid_show_record *>(mem + sizeof(leaf_show_record));
  const auto *head = static_cast<const dlqueue_node *>(leaf->xid_ring);
  const dlqueue_node *node = head != nullptr ? head->next : nullptr;
  // Starts behind the head, which carries no XID. A node without data still uses up its index, so
  // its record stays zero and the total remains n.
  for (uint32_t i = 0; i < n && node != nullptr; i++, node = node->next)
    if (node->data != nullptr) fill_xid(xids[i], *static_cast<const dnx_l2fib_xid_ctx_type *>(node->data));
  const snoop::route_text t = snoop::texts_of(*leaf);
  trace<tp::snoop_show_done>(uint64_t{leaf->bridge_id}, uint64_t{leaf->ingress_mcid}, t.src, t.grp, uint64_t{n});
  return 0;
}

}  // extern "C"
