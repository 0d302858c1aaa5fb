// The outgoing bridge ports of a route (MCAST XIDs): each joins its leaf's ring and, when it or its pinned bundle
// member is on this card, has its OLE in the leaf's pool entry. A bridge port's change re-pins and rebuilds them.
#include <array>
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/queue/queue.h"
#include "snoop_internal.h"

using namespace l2fib::snoop;
namespace tp = l2fib::tp;
using snoop::trace;

namespace {

enum install_kind : uint32_t { INSTALL_CREATE = 0, INSTALL_MODIFY = 1, INSTALL_DELETE = 2 };

// The raw attributes of one XID as dnx_l2fib_get_pi_data writes them, by byte offset and not by
// member name. The layout must therefore match kXidList exactly: the 8-byte pointer puts xid at 8,
// and the five words that are only read hold the place of 16 to 35, so that f207 lands at 36 and
// evpn at 40.
struct xid_pi {
  dnx_l2fib_xid_ctx_type *ctx;  //  0
  uint32_t xid;                 //  8
  uint32_t ifh;                 // 12
  uint32_t f204, f206, f205, f208, f209;  // 16-32: read, not used
  uint32_t f207;                // 36
  uint32_t evpn;                // 40
};
// Each entry pairs a field id with its offset in xid_pi. Note that 206 comes before 205, in step
// with the member order of the struct. The reader is told the number of entries as a literal 10,
// so a new entry must also change that call.
constexpr l2fib_field_place kXidList[] = {
    {snoop::PI_PD, 0},      {snoop::PI_XID_ID, 8},  {snoop::PI_XID_IFH, 12}, {snoop::PI_XID_204, 16},
    {snoop::PI_XID_206, 20}, {snoop::PI_XID_205, 24}, {snoop::PI_XID_208, 28}, {snoop::PI_XID_209, 32},
    {snoop::PI_XID_207, 36}, {snoop::PI_XID_EVPN, 40}};

// What an EVPN OLE object tells of its peer (its field 189).
struct evpn_ole_info {
  uint32_t peer_ip;
  uint32_t iml;
  // Gates the record: the create path copies peer_ip and iml only when this is nonzero.
  uint32_t present;
  // Pads the record to 64 bytes (12 + 52). l2fib_access_field is given no buffer size, so the
  // struct has to be as large as what the field read writes.
  uint8_t rest[52];
};

// Builds the table of the reflected CRC-32 polynomial and then byte-swaps each entry, because
// calculate_crc32 shifts left and indexes by the top byte. For n = 128, seven plain shifts bring c
// to 1, the eighth gives 0xedb88320, and the stored entry is 0x2083b8ed.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[n] = __builtin_bswap32(c);
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Returns 1 only when the lookup succeeds, the parent has the wanted type and it is not null. A
// result of 0 can come with *rc still 0, when the parent is absent or of another type, so callers
// must test the return value and not *rc alone.
uint32_t parent_of(uint32_t type, void *obj, uint32_t want, uint32_t *rc, void **parent) {
  uint32_t ptype = 0;
  *parent = nullptr;
  *rc = l2fib_get_parent(type, obj, 0, &ptype, parent);
  return *rc == 0 && ptype == want && *parent != nullptr;
}

// A route's leaf and table above an XID; 0 with the leaf, or the code after the trace of the failing step.
uint32_t route_of(void *obj, dnx_l2fib_leaf_ctx_type **leaf) {
  void *leaf_obj = nullptr, *table_obj = nullptr;
  uint32_t rc = 0;
  if (!parent_of(l2fib::OBJ_MCAST_XID, obj, l2fib::OBJ_MCAST_LEAF, &rc, &leaf_obj)) {
    trace<tp::snoop_xid_no_leaf>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if ((rc = snoop::pd_of(l2fib::OBJ_MCAST_LEAF, leaf_obj, leaf)) != 0) {
    trace<tp::snoop_xid_leaf_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if (*leaf == nullptr) {
    trace<tp::snoop_xid_no_leaf_ctx>(uint64_t{snoop::ERR_XID_NO_ROUTE}, uint64_t{snoop::ERR_XID_NO_ROUTE});
    return snoop::ERR_XID_NO_ROUTE;
  }
  if (!parent_of(l2fib::OBJ_MCAST_LEAF, leaf_obj, l2fib::OBJ_MCAST_TABLE, &rc, &table_obj)) {
    trace<tp::snoop_xid_no_table>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  // The table context is only checked for existence. Its contents are not read and the caller gets
  // nothing but the leaf.
  dnx_l2fib_tbl_ctx_type *table = nullptr;
  if ((rc = snoop::pd_of(l2fib::OBJ_MCAST_TABLE, table_obj, &table)) != 0) {
    trace<tp::snoop_xid_table_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if (table == nullptr) {
    trace<tp::snoop_xid_no_table_ctx>(uint64_t{snoop::ERR_XID_NO_ROUTE}, uint64_t{snoop::ERR_XID_NO_ROUTE});
    return snoop::ERR_XID_NO_ROUTE;
  }
  return 0;
}

// The XID leaves the ring. The leaf's head never stays on a freed node: it moves to the successor, or to none when
// this was the last node.
void leave_ring(dnx_l2fib_leaf_ctx_type &l, dnx_l2fib_xid_ctx_type &x) {
  // The caller must have checked that ring_node is set. The successor is read before
  // dlqueue_remove unlinks the node, and a node whose next is itself is the only one in the ring.
  // With A and B in the ring and A as head, removing A makes B the head; removing B next leaves
  // the head null.
  auto *node = static_cast<dlqueue_node *>(x.ring_node);
  if (l.xid_ring == node) l.xid_ring = node->next != node ? node->next : nullptr;
  dlqueue_remove(node);
  std::free(node);
  x.ring_node = nullptr;
  // The test keeps the unsigned count from wrapping below zero.
  if (l.xid_count != 0) l.xid_count--;
}

// Allocates a node that points back at the XID and links it to the leaf. The context must stay at
// its address while it is on the ring, and must not be on one already, since ring_node is
// overwritten. If the allocation fails, neither the leaf nor the XID has been changed.
uint32_t join_ring(dnx_l2fib_leaf_ctx_type &l, dnx_l2fib_xid_ctx_type &x) {
  auto *node = static_cast<dlqueue_node *>(std::calloc(1, sizeof(dlqueue_node)));
  if (node == nullptr) return snoop::ERR_NO_OBJECT;
  dlqueue_init(node, &x);
  // The first node becomes the head, linked to itself by dlqueue_init; later nodes are linked in
  // next to the head, which stays where it is.
  if (l.xid_ring == nullptr)
    l.xid_ring = node;
  else
    dlqueue_insert(node, static_cast<dlqueue_node *>(l.xid_ring));
  x.ring_node = node;
  l.xid_count++;
  return 0;
}

// Puts a new XID on its leaf's ring and programs its OLE. The bundle fields are set first because
// the pinning step reads them, and the ring is joined before either step that can fail, so an XID
// whose pinning or programming failed is still on the ring, where a later delete finds it through
// ring_node.
uint32_t install_create(dnx_l2fib_leaf_ctx_type &l, dnx_l2fib_xid_ctx_type &x, const dpa_pm_ifh_rec &rec,
                        const snoop::route_text &t) {
  // For an EVPN XID the helper never asks the mapper, so rec is all zeros: no bundle or parent is
  // taken from it, and npu becomes 0.
  const bool evpn = (x.flags & XID_F_EVPN) != 0;
  if (!evpn && rec.bundle_ifh != 0) {
    SNOOP_MAIN(snoop::DBG_XID, "Setting is_bundle TRUE\n");
    x.is_bundle = 1;
    x.parent_ifh = rec.bundle_ifh;
  } else if (!evpn && rec.sub_ifh != 0) {
    x.parent_ifh = rec.port_key;
  }
  x.npu = rec.unit;
  // A first assumption that holds for a non-bundle XID, since the helper has already turned away
  // interfaces on other nodes. For a bundle, the pinning below overwrites both installed and npu.
  x.installed = 1;
  if (const uint32_t rc = join_ring(l, x)) return rc;
  if (x.is_bundle != 0) {
    uint32_t changed = 0;
    if (const uint32_t rc = dnx_l2fib_get_bundle_pin_down_member(&l, &x, &changed)) {
      SNOOP_MAIN(snoop::DBG_ERROR, "%s: Failed to get pin down for ifh 0x%x, (%s,%s)\n", __func__, x.ifh, t.src, t.grp);
      trace<tp::snoop_xid_pin_failed>(uint64_t{x.ifh}, uint64_t{rc}, uint64_t{rc});
      trace<tp::snoop_xid_pin_failed_route>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc});
      return rc;
    }
    // A bundle pinned to a member on another card is a success, not an error. The XID stays on the
    // ring without an OLE, and a later bridge-port walk can program it if the pin moves to this
    // card.
    if (x.installed == 0) {
      SNOOP_MAIN(snoop::DBG_XID, "%s: pin down for ifh 0x%x, (%s,%s) is %#x not local\n", __func__, x.ifh, t.src,
                 t.grp, x.selected_member);
      trace<tp::snoop_xid_pin_not_local>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{x.ifh},
                                         uint64_t{x.selected_member});
      return 0;
    }
    trace<tp::snoop_xid_pin_local>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{x.ifh}, uint64_t{x.selected_member});
  }
  if (const uint32_t rc = dnx_l2fib_shm_create_xid(&l, &x)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "%s: Failed to program xid, ifh 0x%x, (%s,%s)\n", __func__, x.ifh, t.src, t.grp);
    trace<tp::snoop_xid_add_failed>(uint64_t{x.ifh}, uint64_t{rc}, uint64_t{rc});
    trace<tp::snoop_xid_add_failed_route>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc});
    return rc;
  }
  trace<tp::snoop_xid_added>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{x.ifh}, uint64_t{x.ole_loc[0]});
  return 0;
}

// Bridge-port modify: the port's XIDs are walked with nothing of their own to carry.
struct bp_walk_ctx {
  // Handed to the walk as its context, but dnx_l2mc_xid_walker_fn leaves that argument unnamed and
  // works from the XID object alone.
  void *bridge_port;
};

}  // namespace

extern "C" {

// A plain array with C linkage, filled from kCrcTable because a std::array cannot initialise it
// directly. CRC_ROW expands to 4 entries and CRC_16 to 16, so the sixteen uses cover 0 to 255; the
// last, CRC_16(240), ends at index 255.
const uint32_t crc_table[256] = {
#define CRC_ROW(i) kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3]
#define CRC_16(i) CRC_ROW(i), CRC_ROW(i + 4), CRC_ROW(i + 8), CRC_ROW(i + 12)
    CRC_16(0),   CRC_16(16),  CRC_16(32),  CRC_16(48),  CRC_16(64),  CRC_16(80),  CRC_16(96),  CRC_16(112),
    CRC_16(128), CRC_16(144), CRC_16(160), CRC_16(176), CRC_16(192), CRC_16(208), CRC_16(224), CRC_16(240),
#undef CRC_16
#undef CRC_ROW
};
static_assert(sizeof(crc_table) == 1024);

// Processes the most significant byte first with swapped table entries, so the result is the usual
// CRC-32 with its bytes reversed: for the text "123456789" the usual value is 0xcbf43926 and this
// returns 0x2639f4cb. Only the low 16 bits of len count, so 65536 is treated as empty and gives 0,
// as null data does.
uint32_t calculate_crc32(const void *data, uint32_t len) {
  const auto n = static_cast<uint16_t>(len);
  if (n == 0 || data == nullptr) return 0;
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t c = 0xffffffffu;
  for (uint16_t i = 0; i < n; i++) c = (c << 8) ^ crc_table[(c >> 24) ^ p[i]];
  return c ^ 0xffffffffu;
}

// Packs source, group and interface into a zeroed key and hashes it. The group's family picks the
// layout: for IPv4 the parts sit at 0, 4 and 8 and 12 bytes are hashed; otherwise they sit at 0,
// 16 and 32 and 36 bytes are hashed. A null source or one of another family leaves zeros, so a
// route without a source still hashes consistently. The interface handle goes in with the host's
// byte order.
uint32_t dnx_l2mc_route_hash_compute(const dnx_l2mc_addr_type *source, const dnx_l2mc_addr_type *group,
                                     uint32_t ifh) {
  uint8_t buf[36] = {};
  if (source != nullptr && source->family == FAMILY_IPV4) std::memcpy(buf, source->addr, 4);
  if (source != nullptr && source->family == FAMILY_IPV6) std::memcpy(buf, source->addr, 16);
  if (group != nullptr && group->family == FAMILY_IPV4) {
    std::memcpy(buf + 4, group->addr, 4);
    std::memcpy(buf + 8, &ifh, 4);
    return calculate_crc32(buf, 12);
  }
  if (group != nullptr && group->family == FAMILY_IPV6) std::memcpy(buf + 16, group->addr, 16);
  std::memcpy(buf + 32, &ifh, 4);
  return calculate_crc32(buf, 36);
}

// Chooses the bundle member that carries this route and records it in selected_member, installed
// and npu. All three are overwritten, so an OLE that was programmed under the old pin must be
// deleted before the call. Apart from null arguments it returns 0, even when no member is found;
// callers learn the outcome from installed.
uint32_t dnx_l2fib_get_bundle_pin_down_member(dnx_l2fib_leaf_ctx_type *leaf, dnx_l2fib_xid_ctx_type *xid,
                                              uint32_t *changed) {
  if (leaf == nullptr || xid == nullptr || changed == nullptr) {
    SNOOP_MAIN(snoop::DBG_ERROR, "%s: invalid input args, xid_ctx: %p, leaf_ctx: %p, is_changed: %p\n", __func__,
               static_cast<void *>(xid), static_cast<void *>(leaf), static_cast<void *>(changed));
    return snoop::ERR_PIN_ARGS;
  }
  *changed = 0;
  if (xid->is_bundle == 0) {
    SNOOP_MAIN(snoop::DBG_XID, "%s: called for non bundle case %#x\n", __func__, xid->ifh);
    return 0;
  }
  const snoop::route_text t = snoop::texts_of(*leaf);
  // The key holds only the route and the XID's own handle, so the hash stays the same for the life
  // of the XID. A pin moves only when the bundle lookup gives another answer for that same hash.
  const uint32_t hash = dnx_l2mc_route_hash_compute(&leaf->source, &leaf->group, xid->ifh);
  SNOOP_MAIN(snoop::DBG_XID, "SNOOP: (%s, %s) ifh %#x, xid %#x hash value is %u\n", t.src, t.grp, xid->ifh, xid->xid,
             hash);
  uint32_t member = 0, npu = 0, local = 0, id = 0;
  l2fib_bundle *b = nullptr;
  uint32_t rc = dnx_l2fib_bundle_get(xid->parent_ifh, &b, &id);
  if (rc == 0) rc = dnx_l2fib_bundle_get_hash_member_ifhandle(b, hash, &member, &npu, &local);
  if (rc != 0) {
    SNOOP_MAIN(snoop::DBG_ERROR, "%s: Error getting underlying member for (S,G):(%s,%s), bundle ifh: 0x%x\n",
               __func__, t.src, t.grp, xid->parent_ifh);
    // Clears whatever a failed lookup may have written, so the XID ends up with no member and not
    // installed. The error is logged but not returned.
    member = npu = local = 0;
  }
  if (local != 0 && member != xid->selected_member) {
    SNOOP_MAIN(snoop::DBG_XID, "%s: (S,G):(%s,%s), b_ifh: %#x, ul_ifh: %#x is local but old ul_ifh: %#x\n", __func__,
               t.src, t.grp, xid->parent_ifh, member, xid->selected_member);
    // Reports only a move from one known member to a different local one. Going from 0x10 to a
    // local 0x20 sets it; a first pin (old value 0) or a move to a member on another card leaves
    // it 0.
    if (xid->selected_member != 0) *changed = 1;
  } else {
    SNOOP_MAIN(snoop::DBG_XID, "%s: (S,G):(%s,%s), b_ifh: %#x, ul_ifh: %#x is %s and is %s as old ul_ifh: %#x\n",
               __func__, t.src, t.grp, xid->parent_ifh, member, local != 0 ? "local" : "not local",
               member == xid->selected_member ? "same" : "not same", xid->selected_member);
  }
  xid->selected_member = member;
  xid->installed = local != 0 ? 1 : 0;
  xid->npu = static_cast<uint8_t>(npu);
  return 0;
}

// Applies one install_kind to an XID. Non-EVPN XIDs first pass a locality check through the
// interface mapper; EVPN ones skip it and go straight to the switch. A return of 0 can also mean
// that there was nothing to do on this card.
uint32_t dnx_l2fib_snoop_xid_handler_helper(dnx_l2fib_xid_ctx_type *xid, dnx_l2fib_leaf_ctx_type *leaf,
                                            uint32_t kind) {
  if (xid == nullptr || leaf == nullptr) return snoop::ERR_ARG;
  dnx_l2fib_xid_ctx_type &x = *xid;
  dnx_l2fib_leaf_ctx_type &l = *leaf;
  const bool evpn = (x.flags & XID_F_EVPN) != 0;
  SNOOP_MAIN(snoop::DBG_XID, "dnx_l2fib_snoop_xid_handler_helper, EVPN OLE %d\n", evpn ? 1 : 0);
  const snoop::route_text t = snoop::texts_of(l);
  dpa_pm_ifh_rec rec{};
  if (!evpn) {
    SNOOP_MAIN(snoop::DBG_ENTRY, "xid handler helper: entered\n");
    const int mrc = dpa_ifh_mapper(x.ifh, &rec);
    if (mrc != 0) {
      trace<tp::snoop_xid_mapper_failed>(uint64_t{x.ifh}, uint64_t(mrc), uint64_t(mrc));
      // A delete goes on although the mapper does not know the interface, because removal relies
      // only on what is stored in the XID and the leaf. Create and modify need the mapper's answer
      // and stop here.
      if (kind != INSTALL_DELETE) return static_cast<uint32_t>(mrc);
    } else if (kind != INSTALL_DELETE && rec.bundle_ifh == 0 && rec.node_id != my_node_id) {
      trace<tp::snoop_xid_not_local>(uint64_t{x.ifh}, uint64_t{rec.node_id});
      return 0;
    }
    // An XID that was passed over as not local at create never got a ring node, so its delete has
    // nothing to undo.
    if (kind == INSTALL_DELETE && x.ring_node == nullptr) {
      SNOOP_MAIN(snoop::DBG_XID,
                 "SKIP delete a NOT LOCAL xid                         ifhandle:0x%x, BD: %d, Leaf(%s,%s)\n", x.ifh,
                 l.bridge_id, t.src, t.grp);
      return 0;
    }
    SNOOP_MAIN(snoop::DBG_XID,
               "xid helper: leaf bd %d fgid %d (S,G): (%s, %s) and xid ifhandle 0x%x and action %d\n", l.bridge_id,
               l.ingress_mcid, t.src, t.grp, x.ifh, kind);
    trace<tp::snoop_xid_helper>(uint64_t{l.bridge_id}, uint64_t{l.ingress_mcid}, t.src, t.grp, uint64_t{kind},
                                uint64_t{x.ifh});
  }
  switch (kind) {
    case INSTALL_DELETE:
      // Repeats the ring check for EVPN XIDs, which bypass the one above.
      if (x.ring_node == nullptr) return 0;
      leave_ring(l, x);
      trace<tp::snoop_xid_removed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{x.ifh});
      // Only an installed XID has an OLE to free; a bundle pinned elsewhere was on the ring
      // without one. The ring node is already gone at this point, so if the free fails, a repeated
      // delete returns 0 at the ring check.
      if (x.installed != 0) {
        if (const uint32_t rc = dnx_l2fib_shm_delete_xid(&l, &x)) {
          SNOOP_MAIN(snoop::DBG_ERROR, "%s: Failed to free xid, ifh 0x%x, (%s,%s)\n", __func__, x.ifh, t.src, t.grp);
          return rc;
        }
      }
      return 0;
    case INSTALL_MODIFY:
      if (const uint32_t rc = dnx_l2fib_shm_modify_xid(&l, &x)) {
        SNOOP_MAIN(snoop::DBG_ERROR, "%s: Failed to modify xid, ifh 0x%x, (%s,%s)\n", __func__, x.ifh, t.src, t.grp);
        return rc;
      }
      return 0;
    // Any kind other than delete and modify is handled as a create.
    default: return install_create(l, x, rec, t);
  }
}

// Second half of a create, run once the context is filled in. The flag is set before the helper
// runs and stays set if it fails, while state tells whether the create went through.
uint32_t dnx_l2fib_snoop_xid_create_complete(dnx_l2fib_xid_ctx_type *xid, dnx_l2fib_leaf_ctx_type *leaf) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "xid create complete: entered\n");
  if (xid == nullptr || leaf == nullptr) return snoop::ERR_ARG;
  xid->flags |= XID_F_CREATE_COMPLETE;
  if (const uint32_t rc = dnx_l2fib_snoop_xid_handler_helper(xid, leaf, INSTALL_CREATE)) {
    const snoop::route_text t = snoop::texts_of(*leaf);
    trace<tp::snoop_xid_complete_failed>(t.src, t.grp, leaf->prefix_len, uint64_t{leaf->bridge_id},
                                         uint64_t{xid->xid}, uint64_t{xid->ifh});
    trace<tp::snoop_xid_complete_rc>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  // Also reached when the helper returned 0 without programming anything, so state 1 does not mean
  // that an OLE exists; installed and ring_node tell that.
  xid->state = 1;
  return 0;
}

// Entry point for changes to an XID object. It reads the attributes, resolves the route above the
// XID and the forwarder flag, then hands delete and modify to the helper, while create first
// rebuilds the context from scratch. Actions other than these three return 0 after the lookups.
uint32_t dnx_l2fib_snoop_xid_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action, void *obj) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "xid handler: entered\n");
  SNOOP_MAIN(snoop::DBG_ENTRY, "get pi xid data: entered\n");
  xid_pi pi{};
  uint32_t failed = 0;
  if (const uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kXidList, &pi, 10, &failed)) {
    SNOOP_MAIN(snoop::DBG_ERROR, "get pi xid data: Failed access fieldtype %ld objtype %s  action %s %p: %s\n",
               static_cast<long>(failed), l2fib::obj_type_name(type), l2fib::action_name(action), obj,
               cerr_strerror(rc));
    trace<tp::snoop_pi_xid_failed>(uint64_t{failed}, uint64_t{type}, uint64_t{action},
                                   reinterpret_cast<uint64_t>(obj), uint64_t{rc}, uint64_t{rc});
    trace<tp::snoop_xid_pi_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  // Field 207 counts only once the descriptor's gate opens it.
  if (cmn_sess_desc == nullptr || cmn_sess_desc->xid_flag_gate == 0) pi.f207 = 0;
  if (pi.ctx == nullptr) {
    trace<tp::snoop_xid_no_ctx>(uint64_t{type}, uint64_t{action}, reinterpret_cast<uint64_t>(obj));
    return snoop::ERR_NO_XID_CTX;
  }
  SNOOP_MAIN(snoop::DBG_XID, "xid handler:  ifhandle as 0x%x and action %d\n", pi.ifh, action);
  void *bp_obj = nullptr;
  l2fib::dnx_l2fib_bport_ctx_type *bp = nullptr;
  // Only a create needs the bridge port, for shg and bport_ctx; for the other actions bp stays
  // null and is not used.
  if (action == l2fib::ACT_CREATE) {
    SNOOP_MAIN(snoop::DBG_ENTRY, "get pi xid pw dp data: entered\n");
    uint32_t rc = l2fib_access_field(type, obj, snoop::PI_XID_BP, &bp_obj);
    if (rc != 0 || bp_obj == nullptr) {
      rc = rc != 0 ? rc : snoop::ERR_NO_BPORT;
      SNOOP_MAIN(snoop::DBG_ERROR,
                 "get pi xid pw dp data: Failed access L2FIB_FIELD_MCAST_XID_BP, objtype %s, action %s upd_ctx=%p: "
                 "%s\n",
                 l2fib::obj_type_name(type), l2fib::action_name(action), obj, cerr_strerror(rc));
      trace<tp::snoop_pi_xid_bp_failed>(uint64_t{type}, uint64_t{action}, reinterpret_cast<uint64_t>(obj),
                                        uint64_t{rc}, uint64_t{rc});
    } else if ((rc = snoop::pd_of(l2fib::OBJ_BRIDGE_PORT, bp_obj, &bp)) != 0 || bp == nullptr) {
      rc = rc != 0 ? rc : snoop::ERR_NO_XID_CTX;
      SNOOP_MAIN(snoop::DBG_ERROR,
                 "get pi xid pw dp data: Failed BP platform data get objtype %s action %s upd_ctx=%p: %s\n",
                 "BRIDGE PORT", "CREATE", bp_obj, cerr_strerror(rc));
      trace<tp::snoop_pi_xid_bp_pd_failed>(uint64_t{l2fib::OBJ_BRIDGE_PORT}, uint64_t{action},
                                           reinterpret_cast<uint64_t>(bp_obj), uint64_t{rc}, uint64_t{rc});
    }
    // Every branch above that leaves bp null has put a nonzero code in rc, so from here on a
    // create can dereference bp.
    if (rc != 0) {
      trace<tp::snoop_xid_bp_failed>(uint64_t{rc}, uint64_t{rc});
      return rc;
    }
  }
  dnx_l2fib_leaf_ctx_type *leaf = nullptr;
  // The null test is needed as well as the code: route_of can return 0 without a leaf when the
  // parent lookup succeeds but gives no parent of the leaf type. The handler then returns 0 and
  // does nothing.
  if (const uint32_t rc = route_of(obj, &leaf); rc != 0 || leaf == nullptr) return rc;
  const snoop::route_text t = snoop::texts_of(*leaf);
  uint32_t ndf = 0;
  if (const uint32_t rc = l2fib_access_field(type, obj, snoop::PI_XID_NDF, &ndf)) {
    trace<tp::snoop_xid_ndf_failed>(uint64_t{pi.xid}, uint64_t{leaf->bridge_id}, t.src, t.grp, uint64_t{action});
    return rc;
  }
  SNOOP_MAIN(snoop::DBG_XID, "xid handler Action: %d xid ifh %lx, is_NDF_flag set:'%c'\n", action,
             static_cast<unsigned long>(pi.ifh), ndf != 0 ? 'Y' : 'N');
  trace<tp::snoop_xid_called>(uint64_t{pi.xid}, uint64_t{pi.ifh}, uint64_t{action}, uint64_t{leaf->bridge_id}, t.src,
                              t.grp, uint64_t{ndf});
  dnx_l2fib_xid_ctx_type &x = *pi.ctx;
  switch (action) {
    case l2fib::ACT_DELETE:
      if (const uint32_t rc = dnx_l2fib_snoop_xid_handler_helper(&x, leaf, INSTALL_DELETE)) {
        trace<tp::snoop_xid_delete_failed>(t.src, t.grp, leaf->prefix_len, uint64_t{leaf->bridge_id}, uint64_t{x.xid},
                                           uint64_t{x.ifh});
        trace<tp::snoop_xid_delete_rc>(uint64_t{rc}, uint64_t{rc});
        return rc;
      }
      x.state = 4;
      return 0;
    case l2fib::ACT_MODIFY:
      // Under fast convergence the OLE keeps forwarding whatever the designated-forwarder election says.
      if (evpn_fc_enabled == 0) x.ndf = ndf;
      return dnx_l2fib_snoop_xid_handler_helper(&x, leaf, INSTALL_MODIFY);
    case l2fib::ACT_CREATE: break;
    default: return 0;
  }
  // Wipes everything, ring_node and installed included, so the context must not be on a ring at
  // this point. The OLE locations then get their explicit "none" marker in place of the zeros.
  x = dnx_l2fib_xid_ctx_type{};
  std::fill(std::begin(x.ole_loc), std::end(x.ole_loc), kNoLocation);
  SNOOP_MAIN(snoop::DBG_XID, " XID IFH 0x%x, EVPN OLE %d, ID 0x%x\n", pi.ifh, pi.evpn & 1, pi.xid);
  x.xid = pi.xid;
  x.ifh = pi.ifh;
  x.shg = bp->shg;
  // Only bit 0 of each attribute counts; a value of 2 would set neither flag.
  if ((pi.evpn & 1) != 0) x.flags |= XID_F_EVPN;
  if ((pi.f207 & 1) != 0) x.flags |= XID_F_PI207;
  x.bport_ctx = bp;
  x.ndf = ndf;
  SNOOP_MAIN(snoop::DBG_ENTRY, "xid create helper: entered\n");
  // Values 0 to 2 are accepted. The refusal comes before the ring is joined, so no ring entry or
  // OLE has to be undone.
  if (x.shg >= 3) {
    trace<tp::snoop_xid_shg_refused>(uint64_t{x.xid}, uint64_t{x.shg}, uint64_t{snoop::ERR_SHG});
    return snoop::ERR_SHG;
  }
  SNOOP_MAIN(snoop::DBG_ENTRY, "get brg ctx from bport: entered\n");
  void *brg_obj = nullptr;
  // The bridge is looked up only to refuse a port that has none; nothing is read from its context.
  if (const uint32_t rc = l2fib_get_parent_by_type(l2fib::OBJ_BRIDGE_PORT, bp_obj, l2fib::OBJ_BRIDGE, &brg_obj)) {
    trace<tp::snoop_bport_brg_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  l2fib::dnx_l2fib_brg_ctx_type *brg = nullptr;
  const uint32_t brc = snoop::pd_of(l2fib::OBJ_BRIDGE, brg_obj, &brg);
  if (brc != 0 || brg == nullptr) {
    const uint32_t rc = brc != 0 ? brc : snoop::ERR_BPORT_NO_BRIDGE;
    trace<tp::snoop_bport_brg_ctx_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  SNOOP_MAIN(snoop::DBG_XID, "EVPN OLE %d\n", (x.flags & XID_F_EVPN) != 0 ? 1 : 0);
  // The peer data is optional. The && chain reads the record only once the object is found, and a
  // failure at any step leaves peer_ip and iml at the 0 from the reset while the create goes on.
  if ((x.flags & XID_F_EVPN) != 0) {
    void *ole_obj = nullptr;
    evpn_ole_info info{};
    if (l2fib_get_parent_by_type(type, obj, l2fib::OBJ_EVPN_MCAST_OLE, &ole_obj) == 0 && ole_obj != nullptr &&
        l2fib_access_field(l2fib::OBJ_EVPN_MCAST_OLE, ole_obj, snoop::PI_EVPN_OLE_INFO, &info) == 0 &&
        info.present != 0) {
      x.peer_ip = info.peer_ip;
      x.iml = info.iml;
    }
  }
  return dnx_l2fib_snoop_xid_create_complete(&x, leaf);
}

// Run for each XID under a changed bridge port. It re-pins a bundle XID and rebuilds its OLE,
// rebuilds the OLE of an EVPN XID, then refreshes the leaf's output list and, when the leaf has a
// bvi, its IRB route. The answer is 1 only when the XID or leaf context is missing, and 0 on every
// other path.
uint32_t dnx_l2mc_xid_walker_fn(uint32_t type, void *obj, void *, uint32_t *answer) {
  uint32_t dummy = 0;
  uint32_t &out = answer != nullptr ? *answer : dummy;
  out = 0;
  SNOOP_MAIN(snoop::DBG_ENTRY, "xid walker: entered\n");
  if (type != l2fib::OBJ_MCAST_XID) return snoop::ERR_ARG;
  dnx_l2fib_xid_ctx_type *xp = nullptr;
  if (snoop::pd_of(type, obj, &xp) != 0 || xp == nullptr) {
    out = 1;
    return snoop::ERR_WALK_NO_CTX;
  }
  void *leaf_obj = nullptr, *table_obj = nullptr;
  uint32_t rc = 0;
  if (!parent_of(type, obj, l2fib::OBJ_MCAST_LEAF, &rc, &leaf_obj)) {
    trace<tp::snoop_walker_no_leaf>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  dnx_l2fib_leaf_ctx_type *lp = nullptr;
  if (snoop::pd_of(l2fib::OBJ_MCAST_LEAF, leaf_obj, &lp) != 0 || lp == nullptr) {
    out = 1;
    return snoop::ERR_WALK_NO_CTX;
  }
  if (!parent_of(l2fib::OBJ_MCAST_LEAF, leaf_obj, l2fib::OBJ_MCAST_TABLE, &rc, &table_obj)) {
    trace<tp::snoop_walker_no_table>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  dnx_l2fib_tbl_ctx_type *table = nullptr;
  if ((rc = snoop::pd_of(l2fib::OBJ_MCAST_TABLE, table_obj, &table)) != 0) {
    trace<tp::snoop_walker_table_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  if (table == nullptr) return snoop::ERR_NO_PARENT_CTX;
  dnx_l2fib_xid_ctx_type &x = *xp;
  dnx_l2fib_leaf_ctx_type &l = *lp;
  const snoop::route_text t = snoop::texts_of(l);
  bool not_local = false;
  uint32_t result = 0;
  if (x.is_bundle != 0) {
    const uint32_t was_local = x.installed;
    // Must come before the re-pin, while selected_member and npu still describe the existing OLE.
    // A failure is only traced, and the XID is pinned again all the same.
    if ((rc = dnx_l2fib_shm_delete_xid(&l, &x)) != 0)
      trace<tp::snoop_walker_delete_failed>(uint64_t{l.pool_index}, t.src, t.grp, uint64_t{l.bridge_id},
                                            uint64_t{l.egress_mcid}, uint64_t{x.parent_ifh}, uint64_t{rc});
    uint32_t changed = 0;
    if ((rc = dnx_l2fib_get_bundle_pin_down_member(&l, &x, &changed)) != 0) {
      trace<tp::snoop_walker_pin_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
      return rc;
    }
    // The old OLE is gone and no new one is made. The output list is then left alone, but the IRB
    // update further down still runs.
    if (x.installed == 0) {
      trace<tp::snoop_walker_not_local>(t.src, t.grp, uint64_t{l.egress_mcid}, uint64_t{x.parent_ifh},
                                        uint64_t{x.selected_member}, uint64_t{changed}, uint64_t{was_local});
      not_local = true;
    } else {
      if ((rc = dnx_l2fib_shm_create_xid(&l, &x)) != 0) {
        trace<tp::snoop_walker_create_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
        return rc;
      }
      trace<tp::snoop_walker_readded>(t.src, t.grp, uint64_t{l.ingress_mcid}, uint64_t{x.ifh},
                                      uint64_t{x.selected_member}, uint64_t{changed}, uint64_t{was_local});
    }
  }
  // Reached by bundle XIDs pinned to this card and by every non-bundle XID.
  if (!not_local) {
    // install_create never sets is_bundle on an EVPN XID, so the branch above does not rebuild it
    // and it is done here. Both results are dropped, so the output list is refreshed either way.
    if ((x.flags & XID_F_EVPN) != 0) {
      (void)dnx_l2fib_shm_delete_xid(&l, &x);
      (void)dnx_l2fib_shm_create_xid(&l, &x);
    }
    if ((rc = dnx_l2fib_snoop_create_olist(&l, t.src, t.grp)) != 0) {
      trace<tp::snoop_walker_olist_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
      // The error counts only for a leaf without a bvi. If the list step returns 5, the walker
      // returns 5 when bvi is 0, but goes on to the IRB update and returns 0 otherwise.
      if (l.bvi == 0) result = rc;
    }
  }
  if (l.bvi != 0) {
    if ((rc = dnx_l2mc_irb_nfn_route_update(l2fib::OBJ_MCAST_LEAF, &l, leaf_obj, t.src, t.grp)) != 0) {
      if (not_local)
        trace<tp::snoop_walker_irb_failed>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{l.ingress_mcid},
                                           uint64_t{l.egress_mcid}, uint64_t{rc}, uint64_t{rc});
      else
        trace<tp::snoop_walker_irb_failed2>(uint64_t{l.bridge_id}, t.src, t.grp, uint64_t{rc}, uint64_t{rc});
    }
    // For a leaf with a bvi, a failed output list or IRB update shows only in the traces and is
    // not passed to the walk.
    result = 0;
  }
  return result;
}

// Reacts to a bridge port change by walking the XIDs below that port. The argument is an
// xid_update_record naming both the bridge and the port: the bridge decides whether there is
// multicast state to update, the port is where the walk starts.
uint32_t dnx_l2fib_snoop_bp_mod_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action, void *arg) {
  SNOOP_MAIN(snoop::DBG_ENTRY, "bp mod handler: entered\n");
  const auto *rec = static_cast<const xid_update_record *>(arg);
  if (rec == nullptr) return snoop::ERR_MISSING;
  snoop::brg_pi b{};
  if (const uint32_t rc = dnx_l2fib_snoop_get_pi_brg_data(l2fib::OBJ_BRIDGE, action, rec->bridge, &b)) return rc;
  if (b.ctx == nullptr) return snoop::ERR_MISSING;
  const uint64_t fb = snoop::pi_flags_b(b);
  // None of the three table bits is set, so the bridge has no multicast table and there is nothing
  // to refresh.
  if ((fb & (snoop::kTableBits[0] | snoop::kTableBits[1] | snoop::kTableBits[2])) == 0) return 0;
  uint32_t last = 0;
  // Checks that each table the bridge flags has a platform context before any XID is touched. A
  // table without one ends the handler with the lookup's code, which is 0 if the lookup itself
  // succeeded. After a full pass last is 0, so the action test below returns success for actions
  // that need no walk.
  for (int i = 0; i < 3; i++) {
    if ((fb & snoop::kTableBits[i]) == 0) continue;
    dnx_l2fib_tbl_ctx_type *t = nullptr;
    last = snoop::pd_of(l2fib::OBJ_MCAST_TABLE, b.table[i], &t);
    if (last != 0 || t == nullptr) return last;
  }
  if (action != l2fib::ACT_MODIFY && action != l2fib::ACT_BIND && action != l2fib::ACT_UNBIND) return last;
  SNOOP_MAIN(snoop::DBG_ENTRY, "walk xid list: entered\n");
  l2fib::dnx_l2fib_bport_ctx_type *bp = nullptr;
  uint32_t rc = snoop::pd_of(l2fib::OBJ_BRIDGE_PORT, rec->bridge_port, &bp);
  if (rc != 0 || bp == nullptr) {
    SNOOP_MAIN(snoop::DBG_ERROR,
               "walk xid list: Error getting PD bport context from pi context (%p/%p), rc = 0x%x\n",
               rec->bridge_port, static_cast<void *>(bp), rc);
    trace<tp::snoop_walk_bport_failed>(reinterpret_cast<uint64_t>(rec->bridge_port), reinterpret_cast<uint64_t>(bp),
                                       uint64_t{rc}, uint64_t{rc});
    // A port whose lookup succeeds but which has no platform context is traced and then counts as
    // success; only a failed lookup goes on to the error return.
    if (rc == 0) return 0;
  } else {
    bp_walk_ctx w{rec->bridge_port};
    rc = l2fib_walk_children_by_type(l2fib::OBJ_BRIDGE_PORT, l2fib::OBJ_MCAST_XID, rec->bridge_port,
                                     dnx_l2mc_xid_walker_fn, &w);
    if (rc != 0) {
      SNOOP_MAIN(snoop::DBG_ERROR, "walk xid list: Unable to walk XIDs, rc = 0x%x, pi_bport_ctx (%p/%p)\n", rc,
                 rec->bridge_port, static_cast<void *>(bp));
      trace<tp::snoop_walk_xids_failed>(reinterpret_cast<uint64_t>(rec->bridge_port), reinterpret_cast<uint64_t>(bp),
                                        uint64_t{rc}, uint64_t{rc});
    }
  }
  if (rc != 0) {
    SNOOP_MAIN(snoop::DBG_ERROR, "bp mod handler: Failed to modify PW route: %s\n", cerr_strerror(rc));
    trace<tp::snoop_bp_mod_failed>(uint64_t{rc}, uint64_t{rc});
    return rc;
  }
  return 0;
}

}  // extern "C"
