// A leaf's NPU objects: its route (IPv4, or IPv6 with a compid shared per source address), its outgoing list built
// from the forwarding OLEs of its pool entry, and the IRB side's notifications of routes and flood lists.
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/bitmask/bitmask.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "hostos/time/hostos_time.h"
#include "snoop_internal.h"

using namespace l2fib::snoop;
namespace tp = l2fib::tp;
using snoop::trace;

// Bridge id, source, source mask, group and group mask at four bytes each: 5 * 4 = 20. Padding or
// a changed field stops the build here instead of sending the NPU a shifted key.
static_assert(sizeof(dpa_l2ipmcroute_key) == 20, "IPv4 route key: five words");
// Four bytes of bridge id, then four 16-byte arrays, so the offsets run 4, 20, 36, 52 and the key
// ends at 68.
static_assert(sizeof(dpa_l2ip6mcroute_key) == 68 && offsetof(dpa_l2ip6mcroute_key, src) == 4 &&
                  offsetof(dpa_l2ip6mcroute_key, src_mask) == 20 && offsetof(dpa_l2ip6mcroute_key, grp) == 36 &&
                  offsetof(dpa_l2ip6mcroute_key, grp_mask) == 52,
              "IPv6 route key layout");

namespace {

using ole = dnx_l2fib_shm_ole_type;

#define SNOOP_OLE(cat, fmt, ...) SNOOP_DEBUG(cat, "SNOOP-OLE: ", fmt, ##__VA_ARGS__)
#define SNOOP_ROUTE(cat, fmt, ...) SNOOP_DEBUG(cat, "SNOOP-ROUTE: ", fmt, ##__VA_ARGS__)
#define SNOOP_IRB(cat, fmt, ...) SNOOP_DEBUG(cat, "SNOOP: ", fmt, ##__VA_ARGS__)

// A zero source address stands for "any source" in the key builders and in dnx_l2mc_is_SG_route; n
// = 0 also counts as zero.
bool all_zero(const uint8_t *p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The key that create, update and delete share, so the leaf's bridge, addresses and prefix length
// must be the same in all three for them to reach one route. The group is copied as it stands,
// without applying its mask.
dpa_l2ipmcroute_key v4_key(const dnx_l2fib_leaf_ctx_type &l) {
  dpa_l2ipmcroute_key k{};
  k.bridge_id = l.bridge_id;
  k.src = be32(l.source.addr);
  // A source has no prefix length: it is matched in full, or, when zero, not at all through a zero
  // mask.
  k.src_mask = k.src != 0 ? 0xffffffffu : 0;
  k.grp = be32(l.group.addr);
  uint8_t m[4];
  snoop::prefix_mask(l.prefix_len, m, 4);
  k.grp_mask = be32(m);
  return k;
}

// Same rules as v4_key, with the addresses kept as bytes in network order, so no conversion is
// needed.
dpa_l2ip6mcroute_key v6_key(const dnx_l2fib_leaf_ctx_type &l) {
  dpa_l2ip6mcroute_key k{};
  k.bridge_id = l.bridge_id;
  std::memcpy(k.src, l.source.addr, 16);
  if (!all_zero(l.source.addr, 16)) std::memset(k.src_mask, 0xff, 16);
  std::memcpy(k.grp, l.group.addr, 16);
  snoop::prefix_mask(l.prefix_len, k.grp_mask, 16);
  return k;
}

// A route object named by the leaf's key (an IPv4 one also by its bridge); empty when none can be constructed.
ofa::object<dpa_l2ipmcroute> v4_object(const dnx_l2fib_leaf_ctx_type &l) {
  ofa::object<dpa_l2ipmcroute> o;
  // The object tests false when construction failed. The caller has to repeat this test, since an
  // empty object is returned as it is.
  if (o) {
    (void)dpa_l2ipmcroute_set_key(o.get(), v4_key(l));
    (void)dpa_l2ipmcroute_set_l2bridge_refkey(o.get(), l.bridge_id);
  }
  return o;
}
// The bridge reference is not set here, unlike in v4_object: create_v6 adds it, while update and
// delete name the route by its key alone.
ofa::object<dpa_l2ip6mcroute> v6_object(const dnx_l2fib_leaf_ctx_type &l) {
  ofa::object<dpa_l2ip6mcroute> o;
  if (o) (void)dpa_l2ip6mcroute_set_key(o.get(), v6_key(l));
  return o;
}

// The getter is picked at compile time from the object's type; a type outside these three yields
// 0. Read it while the object still exists, as the id is held there.
template <class T>
uint64_t trans_of(const ofa::object<T> &o) {
  uint64_t id = 0;
  if constexpr (std::is_same_v<T, dpa_l2ipmcroute>) (void)dpa_l2ipmcroute_get_trans_id(o.get(), &id);
  if constexpr (std::is_same_v<T, dpa_l2ip6mcroute>) (void)dpa_l2ip6mcroute_get_trans_id(o.get(), &id);
  if constexpr (std::is_same_v<T, dpa_l2mcolist>) (void)dpa_l2mcolist_get_trans_id(o.get(), &id);
  return id;
}

// A failed NPU request of a route: (bridge, source, group, code, NPU transaction id).
template <uint64_t Id, class T>
uint32_t route_failed(const dnx_l2fib_leaf_ctx_type &l, const char *src, const char *grp, uint32_t rc,
                      const ofa::object<T> &o) {
  // Handing rc back lets a caller trace and return in one statement, before its object goes out of
  // scope.
  trace<Id>(uint64_t{l.bridge_id}, src, grp, uint64_t{rc}, trans_of(o));
  return rc;
}

// ---- Compids: one per distinct IPv6 source, in a tree in the core's arena ----

void *tree_alloc(size_t size) { return l2fib_shm_alloc(size); }
void tree_release(void *p) { l2fib_shm_free(p); }

// The tree this process registered its callbacks for (a tree found in the window after a restart gets them once).
avl_tree *registered_tree = nullptr;

// The descriptor's compid tree, made on first use; null when it cannot be had or is torn (never followed then).
avl_tree *compid_tree() {
  // The root lives in the shared descriptor and outlasts the process, while registered_tree starts
  // as null in each new process. Comparing the two tells a tree made or adopted here from one left
  // by an earlier run.
  dnx_l2fib_snoop_sess_desc_type *d = cmn_sess_desc;
  if (d == nullptr) return nullptr;
  auto *t = static_cast<avl_tree *>(d->compid_root);
  if (t == nullptr) {
    // The first trace argument tells the cases apart: 1 for a tree that could not be made, 2 below
    // for one that could not be adopted. The root stays null here, so the next call tries again.
    if (const int rc = avl_tree_init_shm(dnx_l2fib_snoop_route_key_compare, tree_alloc, tree_release, 0, &t)) {
      trace<tp::snoop_compid_tree_unusable>(uint64_t{1}, uint64_t(rc));
      return nullptr;
    }
    d->compid_root = t;
    registered_tree = t;
    return t;
  }
  // Function addresses from an earlier process mean nothing in this one, so the callbacks are
  // registered before the tree is checked or searched.
  if (t != registered_tree) {
    int rc = avl_tree_init_fns_shm(dnx_l2fib_snoop_route_key_compare, tree_alloc, tree_release, 0, nullptr, t);
    if (rc == 0) rc = avl_tree_check_shm_sanity(t);
    if (rc != 0) {
      trace<tp::snoop_compid_tree_unusable>(uint64_t{2}, uint64_t(rc));
      return nullptr;
    }
    // Reached only after both steps succeeded; after a failure the next call repeats registration
    // and check.
    registered_tree = t;
  }
  return t;
}

// A stack node with just the source filled in is enough as a search key, because
// dnx_l2fib_snoop_route_key_compare reads no other field.
compid_node *find_compid(avl_tree *t, const uint8_t *source) {
  compid_node key{};
  std::memcpy(key.source, source, 16);
  void *found = nullptr;
  return avl_tree_search(t, AVL_SEARCH_EXACT, &key, &found, nullptr) == 0 ? static_cast<compid_node *>(found)
                                                                          : nullptr;
}

// Keeps bitmap and count in step. Compid 10 is byte 1, mask 0x04. The bit's old state is not
// checked, so setting one that is already set would count it twice; link_compid passes a bit just
// found clear.
void set_bit(dnx_l2fib_snoop_sess_desc_type &d, uint32_t n, bool on) {
  const auto bit = static_cast<uint8_t>(1u << (n % 8));
  if (on) {
    d.compid_bitmap[n / 8] |= bit;
    d.compids_in_use++;
  } else {
    d.compid_bitmap[n / 8] &= static_cast<uint8_t>(~bit);
    // Stops at zero, so the unsigned count cannot wrap.
    if (d.compids_in_use != 0) d.compids_in_use--;
  }
}

// Finds the source's node or makes one, and copies its compid to the leaf. route_count is left
// alone: create_v6 raises it once the NPU has accepted the route, and until then a zero count
// means the NPU has yet to be told to create the compid.
compid_node *link_compid(dnx_l2fib_leaf_ctx_type &l, const char *src, const char *grp) {
  avl_tree *t = compid_tree();
  // Trace reason: 1 when the bitmap is full, 2 when there is no tree or the node could not be
  // allocated or inserted.
  uint32_t where = 2;
  compid_node *node = t != nullptr ? find_compid(t, l.source.addr) : nullptr;
  if (t != nullptr && node == nullptr) {
    dnx_l2fib_snoop_sess_desc_type &d = *cmn_sess_desc;
    // A negative result means that no bit among the kCompids is clear.
    const int32_t bit = bitmask_find_first_clear_hint(d.compid_bitmap, kCompids, 0);
    if (bit < 0) {
      where = 1;
    } else {
      // The bit is taken before the node is allocated and given back below if allocation or
      // insertion fails, so a failed attempt leaves bitmap and count as they were.
      set_bit(d, static_cast<uint32_t>(bit), true);
      void *mem = nullptr;
      if (avl_tree_allocate_object(t, &mem, sizeof(compid_node)) == 0 && mem != nullptr) {
        node = static_cast<compid_node *>(mem);
        // Compid and source are filled in before the insert, since the comparison places the node
        // by its source.
        node->compid = static_cast<uint32_t>(bit);
        std::memcpy(node->source, l.source.addr, 16);
        // A node that did not get into the tree has no other holder, so it is freed at once.
        if (avl_tree_insert(t, node, 0) != 0) {
          (void)avl_tree_free_object(t, node);
          node = nullptr;
        }
      }
      if (node == nullptr) set_bit(d, static_cast<uint32_t>(bit), false);
    }
  }
  if (node == nullptr) {
    trace<tp::snoop_compid_link_failed>(uint64_t{where}, uint64_t{l.bridge_id}, src, grp);
    return nullptr;
  }
  // Update and delete send the compid from the leaf, without looking in the tree for it.
  l.compid = node->compid;
  trace<tp::snoop_compid_linked>(uint64_t{l.bridge_id}, src, grp, reinterpret_cast<uint64_t>(node),
                                 uint64_t{cmn_sess_desc->compids_in_use}, uint64_t{node->compid},
                                 uint64_t{node->route_count});
  return node;
}

// One route less on the leaf's compid; the last one gives the compid back. Whether the NPU is to delete it.
bool unlink_compid(const dnx_l2fib_leaf_ctx_type &l, const char *src, const char *grp) {
  // Counterpart of link_compid and of the count raised in create_v6. With no tree or no node it
  // returns false, so the NPU is not asked to delete a compid.
  avl_tree *t = compid_tree();
  compid_node *node = t != nullptr ? find_compid(t, l.source.addr) : nullptr;
  if (node == nullptr) {
    trace<tp::snoop_compid_unlink_failed>(uint64_t{19}, uint64_t{19});
    return false;
  }
  bool drop = false;
  // A node already at zero stays there and is handled as the last one, instead of wrapping to a
  // huge count.
  if (node->route_count != 0) node->route_count--;
  // Copied now so that the trace at the end need not read the node after it has left the tree;
  // there the pointer serves as a number.
  const uint32_t compid = node->compid, left = node->route_count;
  if (left == 0) {
    // The range check keeps a bad value in shared memory from indexing past the bitmap.
    if (compid < kCompids) set_bit(*cmn_sess_desc, compid, false);
    drop = true;
    if (avl_tree_delete(t, node, 0) != 0) trace<tp::snoop_compid_unlink_failed>(uint64_t{14}, uint64_t{14});
  }
  trace<tp::snoop_compid_unlinked>(uint64_t{l.bridge_id}, src, grp, reinterpret_cast<uint64_t>(node),
                                   uint64_t{cmn_sess_desc->compids_in_use}, uint64_t{compid}, uint64_t{left});
  return drop;
}

// ---- Routes ----

void route_done(dnx_l2fib_leaf_ctx_type &l, uint32_t fgid, uint32_t vsi, uint32_t egress, const char *src,
                const char *grp) {
  // Called after the NPU has accepted the route, so a failed create leaves these fields untouched.
  // Later route updates send the two multicast ids from here, and program_olist also needs the
  // vsi.
  l.ingress_mcid = fgid;
  l.vsi = vsi;
  l.egress_mcid = egress;
  l.route_created = 1;
  trace<tp::snoop_route_created>(uint64_t{l.bridge_id}, src, grp, uint64_t{egress}, uint64_t{fgid},
                                 uint64_t{l.bvi});
}

// The compid comes first because the route object carries it. Two groups from one source show the
// count at work: the first create sends create_del_compid 1 and leaves 1, the second sends 0 and
// leaves 2. On deletion the first sends 0 and the second, reaching zero, sends 1.
uint32_t create_v6(dnx_l2fib_leaf_ctx_type &l, uint32_t egress, const char *src, const char *grp) {
  compid_node *node = link_compid(l, src, grp);
  if (node == nullptr) return snoop::ERR_NO_COMPID;
  ofa::object<dpa_l2ip6mcroute> o = v6_object(l);
  if (!o) return snoop::ERR_NO_OBJECT;
  (void)dpa_l2ip6mcroute_set_l2bridge_refkey(o.get(), l.bridge_id);
  (void)dpa_l2ip6mcroute_set_egr_mc_id(o.get(), egress);
  (void)dpa_l2ip6mcroute_set_bvi_if_configured(o.get(), static_cast<uint8_t>(l.bvi));
  (void)dpa_l2ip6mcroute_set_compid(o.get(), l.compid);
  (void)dpa_l2ip6mcroute_set_create_del_compid(o.get(), node->route_count == 0 ? 1 : 0);
  if (const uint32_t rc = dpa_l2ip6mcroute_create(o.get()))
    return route_failed<tp::snoop_route_v6_create_failed>(l, src, grp, rc, o);
  // The NPU's choices are read back from the same object once the create has succeeded.
  uint32_t fgid = 0, vsi = 0;
  (void)dpa_l2ip6mcroute_get_fgid(o.get(), &fgid);
  (void)dpa_l2ip6mcroute_get_vsi(o.get(), &vsi);
  // Raised after success, so if the first create fails, the next route from this source finds the
  // count still at zero and asks for the compid again.
  node->route_count++;
  route_done(l, fgid, vsi, egress, src, grp);
  return 0;
}

// Needs no compid: the source address goes straight into the key, so the compid tree and the
// leaf's compid are not touched.
uint32_t create_v4(dnx_l2fib_leaf_ctx_type &l, uint32_t egress, const char *src, const char *grp) {
  ofa::object<dpa_l2ipmcroute> o = v4_object(l);
  if (!o) return snoop::ERR_NO_OBJECT;
  (void)dpa_l2ipmcroute_set_egr_mc_id(o.get(), egress);
  (void)dpa_l2ipmcroute_set_create_opt(o.get(), 1);
  (void)dpa_l2ipmcroute_set_bvi_if_configured(o.get(), static_cast<uint8_t>(l.bvi));
  if (const uint32_t rc = dpa_l2ipmcroute_create(o.get()))
    return route_failed<tp::snoop_route_v4_create_failed>(l, src, grp, rc, o);
  uint32_t fgid = 0, vsi = 0;
  (void)dpa_l2ipmcroute_get_fgid(o.get(), &fgid);
  (void)dpa_l2ipmcroute_get_vsi(o.get(), &vsi);
  route_done(l, fgid, vsi, egress, src, grp);
  return 0;
}

// ---- Outgoing lists ----

// The forwarding OLEs of the leaf's entry, in block and slot order, up to the first block not allocated.
std::vector<const ole *> forwarding_oles(const dnx_l2fib_leaf_ctx_type &l) {
  // The pointers lead into the shared pool entry, not to copies; use them within the call that
  // collected them, before the entry can change or be freed.
  std::vector<const ole *> out;
  // A leaf without an entry gives an empty list, which the callers treat like an entry with no
  // forwarding OLE.
  const dnx_l2fib_shm_entry_type *e = l.entry_allocated != 0 ? snoop::pool_entry(l.pool_index) : nullptr;
  const auto *s = e != nullptr ? static_cast<const dnx_l2fib_shm_ole_summary_type *>(e->ole_summary) : nullptr;
  if (s == nullptr) return out;
  // Slots in other states are skipped, so list indexes are dense and need not equal slot numbers.
  // Once kMaxOles are collected, further ones are left out.
  for (uint32_t b = 0; b < kBlocks && s->block[b] != nullptr; b++)
    for (const ole &o : s->block[b]->ole)
      if (ole_state(o) == OLE_FORWARDING && out.size() < kMaxOles) out.push_back(&o);
  return out;
}

// The list is keyed by the leaf's egress id and carries its token as password. count has to agree
// with the number of interfaces the object was constructed for.
void olist_head(dpa_l2mcolist *o, const dnx_l2fib_leaf_ctx_type &l, uint32_t count, bool change) {
  (void)dpa_l2mcolist_set_key(o, l.egress_mcid);
  (void)dpa_l2mcolist_set_password_change(o, change ? 1 : 0);
  (void)dpa_l2mcolist_set_password(o, l.olist_token);
  (void)dpa_l2mcolist_set_intf_count(o, count);
}

// Fills slot i, which must be below the count given to the object's constructor.
void olist_intf(dpa_l2mcolist *o, uint32_t i, const ole &x) {
  (void)dpa_l2mcolist_set_npu_id(o, i, static_cast<uint8_t>(x.flags & OLE_NPU_MASK));
  (void)dpa_l2mcolist_set_o_intf(o, i, x.out_intf);
  (void)dpa_l2mcolist_set_is_bundle(o, i, (x.flags & OLE_BUNDLE) != 0 ? 1 : 0);
  // Zero means that the OLE has no port reference, so the field is left unset.
  if (x.l2port_ref != 0) (void)dpa_l2mcolist_set_l2port_refkey(o, i, x.l2port_ref);
  // An EVPN OLE is described by its encapsulation id, another by its layer 2 interface reference.
  // The branch not taken has its flag and encapsulation id set to zero explicitly.
  if ((x.flags & OLE_EVPN) != 0) {
    (void)dpa_l2mcolist_set_is_evpn(o, i, 1);
    (void)dpa_l2mcolist_set_evpn_encap_id(o, i, x.evpn_encap_id);
    (void)dpa_l2mcolist_set_l2_encap_id(o, i, 0);
  } else {
    (void)dpa_l2mcolist_set_is_evpn(o, i, 0);
    (void)dpa_l2mcolist_set_l2intf_refkey(o, i, x.l2intf_ref);
    (void)dpa_l2mcolist_set_evpn_encap_id(o, i, 0);
  }
}

// Sends the complete list, not a difference. Ingress id and vsi come from the leaf, so the route
// must have been created first.
uint32_t program_olist(dnx_l2fib_leaf_ctx_type &l, const std::vector<const ole *> &oles, const char *src,
                       const char *grp) {
  const auto n = static_cast<uint32_t>(oles.size());
  // The object is sized for n interfaces, which bounds the indexes used in the loop.
  ofa::object<dpa_l2mcolist> o(n);
  if (!o) return snoop::ERR_NO_OBJECT;
  // The password is marked as changed while the leaf has no list programmed. An empty list resets
  // that state, so the next non-empty one marks it again.
  olist_head(o.get(), l, n, l.olist_programmed == 0);
  (void)dpa_l2mcolist_set_ing_mc_id(o.get(), l.ingress_mcid);
  (void)dpa_l2mcolist_set_vsi(o.get(), l.vsi);
  for (uint32_t i = 0; i < n; i++) {
    SNOOP_DEBUG(snoop::DBG_INIT, "SNOOP-OLE: ",
                "create leaf olist: Intf 0x%x added to leaf egr_fgid %d bd_id %d(S,G): (%s, %s) at index %d\n",
                oles[i]->out_intf, l.egress_mcid, l.bridge_id, src, grp, i);
    olist_intf(o.get(), i, *oles[i]);
  }
  const uint32_t rc = dpa_l2mcolist_update(o.get());
  if (rc != 0) {
    // The trace point is a template argument, so the choice between the two needs a branch, not a
    // variable.
    if (n != 0) return route_failed<tp::snoop_olist_update_failed>(l, src, grp, rc, o);
    return route_failed<tp::snoop_olist_empty_failed>(l, src, grp, rc, o);
  }
  // Written after success only: a failed update keeps the old state, and a retry sends the same
  // password_change value.
  l.olist_programmed = n != 0 ? 1 : 0;
  if (n != 0)
    SNOOP_OLE(snoop::DBG_OLE,
              "create leaf olist: Olist update for leaf modify success, leaf egr_fgid %d bd_id %d (S,G): (%s, %s), "
              "rc is %d\n",
              l.egress_mcid, l.bridge_id, src, grp, rc);
  return 0;
}

std::atomic<uint64_t> token_counter{0};

}  // namespace

// Sets the leading plen bits, capped at the mask's width. For plen 20 and four bytes, the bits per
// byte are 8, 8, 4, 0, and shifting 0xff00 right by them and keeping the low byte gives ff ff f0
// 00.
void snoop::prefix_mask(uint64_t plen, uint8_t *mask, size_t bytes) {
  const uint64_t bits = std::min<uint64_t>(plen, bytes * 8);
  for (size_t i = 0; i < bytes; i++) {
    // The comparison comes before the subtraction because both are unsigned and would wrap past
    // the prefix's end.
    const uint64_t in = bits > i * 8 ? std::min<uint64_t>(bits - i * 8, 8) : 0;
    mask[i] = static_cast<uint8_t>(0xff00u >> in);
  }
}

// Returned by value, so the texts last as long as the caller keeps the struct; pointers into a
// temporary do not outlive its statement.
snoop::route_text snoop::texts_of(const dnx_l2fib_leaf_ctx_type &leaf) {
  route_text t{};
  (void)dnx_l2mc_ipaddr_st_to_str(&leaf.source, t.src);
  (void)dnx_l2mc_ipaddr_st_to_str(&leaf.group, t.grp);
  return t;
}

// The result is never zero, whichever way it was drawn.
uint64_t snoop::draw_olist_token() {
  uint64_t v = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting for the entropy pool; a short read is
  // treated as a failure too.
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    // No entropy to be had: a per-process count mixed with the process's start (splitmix64).
    static const uint64_t start = fts_get_stamp_fast();
    // The stamp is taken once, on the first fallback. The atomic count gives concurrent callers
    // different inputs, and the mixing steps are reversible, so different counts give different
    // values of v within the process.
    uint64_t z = start + 0x9e3779b97f4a7c15ull * (token_counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  // Zero is replaced by 1.
  return v != 0 ? v : 1;
}

extern "C" {

// Orders nodes by source bytes alone, so compid and route_count may change in place without
// disturbing the tree. memcmp promises just a sign, hence the mapping to the tree's own constants.
// A null on either side compares as equal.
int dnx_l2fib_snoop_route_key_compare(const void *a, const void *b) {
  if (a == nullptr || b == nullptr) return AVL_CMP_EQUAL;
  const int c = std::memcmp(static_cast<const compid_node *>(a)->source, static_cast<const compid_node *>(b)->source,
                            16);
  return c < 0 ? AVL_CMP_LESS : c == 0 ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

// egress is a parameter because the leaf's own egress_mcid is written by route_done after success.
// Call this before creating the outgoing list, which relies on the ids stored here.
uint32_t dnx_l2fib_snoop_create_l2mc_route(dnx_l2fib_leaf_ctx_type *leaf, uint32_t egress, const char *src,
                                           const char *grp) {
  if (leaf == nullptr) return snoop::ERR_ARG;
  uint32_t rc = 0;
  switch (leaf->key.protocol) {
    case PROTO_IPV6: rc = create_v6(*leaf, egress, src, grp); break;
    case PROTO_IPV4: rc = create_v4(*leaf, egress, src, grp); break;
    default:
      trace<tp::snoop_route_create_bad_proto>(uint64_t{leaf->key.protocol}, uint64_t{snoop::ERR_PROTOCOL});
      return snoop::ERR_PROTOCOL;
  }
  return rc;
}

// Pushes the leaf's current ids and BVI to an existing route and writes nothing back to the leaf.
// For IPv6 the compid is sent with create_del_compid 0: the source is unchanged, so the tree and
// its counts are left alone.
uint32_t dnx_l2fib_snoop_update_l2mc_route(dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp) {
  if (leaf == nullptr) return snoop::ERR_ARG;
  dnx_l2fib_leaf_ctx_type &l = *leaf;
  if (l.key.protocol == PROTO_IPV6) {
    ofa::object<dpa_l2ip6mcroute> o = v6_object(l);
    if (!o) return snoop::ERR_NO_OBJECT;
    (void)dpa_l2ip6mcroute_set_egr_mc_id(o.get(), l.egress_mcid);
    (void)dpa_l2ip6mcroute_set_fgid(o.get(), l.ingress_mcid);
    (void)dpa_l2ip6mcroute_set_bvi_if_configured(o.get(), static_cast<uint8_t>(l.bvi));
    (void)dpa_l2ip6mcroute_set_create_del_compid(o.get(), 0);
    (void)dpa_l2ip6mcroute_set_compid(o.get(), l.compid);
    if (const uint32_t rc = dpa_l2ip6mcroute_update(o.get()))
      return route_failed<tp::snoop_route_v6_update_failed>(l, src, grp, rc, o);
    return 0;
  }
  if (l.key.protocol == PROTO_IPV4) {
    ofa::object<dpa_l2ipmcroute> o = v4_object(l);
    if (!o) return snoop::ERR_NO_OBJECT;
    (void)dpa_l2ipmcroute_set_egr_mc_id(o.get(), l.egress_mcid);
    (void)dpa_l2ipmcroute_set_fgid(o.get(), l.ingress_mcid);
    (void)dpa_l2ipmcroute_set_bvi_if_configured(o.get(), static_cast<uint8_t>(l.bvi));
    if (const uint32_t rc = dpa_l2ipmcroute_update(o.get()))
      return route_failed<tp::snoop_route_v4_update_failed>(l, src, grp, rc, o);
    return 0;
  }
  trace<tp::snoop_route_update_bad_proto>(uint64_t{l.key.protocol}, uint64_t{snoop::ERR_PROTOCOL});
  return snoop::ERR_PROTOCOL;
}

// Removes the route from the NPU but leaves the leaf's fields, route_created among them, as they
// were.
uint32_t dnx_l2fib_snoop_delete_l2mc_route(dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp) {
  if (leaf == nullptr) return snoop::ERR_ARG;
  dnx_l2fib_leaf_ctx_type &l = *leaf;
  if (l.key.protocol == PROTO_IPV6) {
    ofa::object<dpa_l2ip6mcroute> o = v6_object(l);
    // Tested before the unlink, so a missing object does not cost the compid a count.
    if (!o) return snoop::ERR_NO_OBJECT;
    // Has to run before the request is filled in, since its result decides whether the NPU deletes
    // the compid along with the route.
    const bool drop = unlink_compid(l, src, grp);
    (void)dpa_l2ip6mcroute_set_create_del_compid(o.get(), drop ? 1 : 0);
    (void)dpa_l2ip6mcroute_set_compid(o.get(), l.compid);
    if (const uint32_t rc = dpa_l2ip6mcroute_delete(o.get()))
      return route_failed<tp::snoop_route_v6_delete_failed>(l, src, grp, rc, o);
    return 0;
  }
  if (l.key.protocol == PROTO_IPV4) {
    // The key and bridge set by v4_object are all this request carries.
    ofa::object<dpa_l2ipmcroute> o = v4_object(l);
    if (!o) return snoop::ERR_NO_OBJECT;
    if (const uint32_t rc = dpa_l2ipmcroute_delete(o.get()))
      return route_failed<tp::snoop_route_v4_delete_failed>(l, src, grp, rc, o);
    return 0;
  }
  trace<tp::snoop_route_delete_bad_proto>(uint64_t{l.key.protocol}, uint64_t{snoop::ERR_PROTOCOL});
  return snoop::ERR_PROTOCOL;
}

// Rebuilds the list from the pool entry on each call, so it serves for changes and for withdrawal
// as well as for first creation.
uint32_t dnx_l2fib_snoop_create_olist(dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp) {
  if (leaf == nullptr) return snoop::ERR_ARG;
  dnx_l2fib_leaf_ctx_type &l = *leaf;
  const std::vector<const ole *> oles = forwarding_oles(l);
  const auto n = static_cast<uint32_t>(oles.size());
  SNOOP_OLE(snoop::DBG_OLE, "%s: bd_id: %d egr_fgid: %d (S,G): (%s, %s), intf_count: %d, xid_xnt: %d\n", __func__,
            l.bridge_id, l.egress_mcid, src, grp, n, l.xid_count);
  trace<tp::snoop_olist_create>(uint64_t{l.bridge_id}, uint64_t{l.egress_mcid}, src, grp, uint64_t{n},
                                uint64_t{l.xid_count}, uint64_t{l.ingress_mcid});
  uint32_t rc = 0;
  // An empty list is sent only to withdraw one. With n = 0 and olist_programmed = 1 it goes out
  // and clears the flag; a second call with n = 0 then sends nothing. Without MGID_ACTIVE the NPU
  // is not called.
  if ((l.mgid_flags & MGID_ACTIVE) != 0 && (n != 0 || l.olist_programmed != 0)) rc = program_olist(l, oles, src, grp);
  // Tested after programming because program_olist changes the flag: a leaf whose list was just
  // withdrawn qualifies as well as one that had none.
  if (rc == 0 && n == 0 && l.bvi != 0 && l.olist_programmed == 0)
    dnx_l2fib_update_shm_entry_info(l2fib::OBJ_MCAST_LEAF, &l, 0);
  return rc;
}

// Empties the list through an update with zero interfaces, under the same key and token and
// without a password change. olist_programmed is not modified here.
uint32_t dnx_l2fib_snoop_delete_olist(dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp) {
  if (leaf == nullptr) return snoop::ERR_ARG;
  ofa::object<dpa_l2mcolist> o(0);
  if (!o) return snoop::ERR_NO_OBJECT;
  olist_head(o.get(), *leaf, 0, false);
  const uint32_t rc = dpa_l2mcolist_update(o.get());
  if (rc != 0)
    trace<tp::snoop_olist_delete_failed>(src, grp, uint64_t{leaf->egress_mcid}, uint64_t{rc}, trans_of(o));
  return rc;
}

// Builds the message from the leaf and its pool entry; the second bridge field is the bridge id
// plus kIrbBridgeOffset. A null leaf and a leaf without an entry both give ERR_ARG.
uint32_t dnx_l2mc_irb_nfn_route_update(uint32_t, dnx_l2fib_leaf_ctx_type *leaf, void *, const char *src,
                                       const char *grp) {
  SNOOP_IRB(snoop::DBG_ENTRY, "irb nfn route update: entered\n");
  dnx_l2fib_shm_entry_type *e = leaf != nullptr ? snoop::pool_entry(leaf->pool_index) : nullptr;
  if (e == nullptr) return snoop::ERR_ARG;
  // Counted in the shared entry before the type is checked, so a message that is then not sent
  // still uses up a number.
  e->notif_num++;
  irb_message m{};
  m.bridge_id = leaf->bridge_id;
  m.bridge_752 = leaf->bridge_id + kIrbBridgeOffset;
  m.pool_index = leaf->pool_index;
  m.notif_num = e->notif_num;
  // EVPN OLEs are left out: 5 forwarding with 2 EVPN gives 3. The min keeps inconsistent counts
  // from wrapping, so 1 with 3 gives 0.
  m.ole_count = static_cast<uint16_t>(e->fwd_count - std::min(e->evpn_fwd_count, e->fwd_count));
  m.msg_type = e->msg_type;
  m.flags = static_cast<uint16_t>((leaf->key.protocol == PROTO_IPV4 ? IRB_F_IPV4 : 0) |
                                  (leaf->key.protocol == PROTO_IPV6 ? IRB_F_IPV6 : 0) |
                                  (leaf->bridge_flag49 != 0 ? IRB_F_BIT49 : 0));
  // Types above MSG_S_G do not belong to a route: they are traced and skipped, and the caller sees
  // success.
  if (m.msg_type > MSG_S_G) {
    trace<tp::snoop_irb_route_invalid>(uint64_t{m.bridge_id}, src, grp, uint64_t{m.pool_index},
                                       uint64_t{m.notif_num}, uint64_t{m.ole_count}, uint64_t{m.msg_type});
    return 0;
  }
  const uint32_t rc = l2fib_notify_mroute_data(&m);
  // Traced whether or not the notification succeeded; its result goes to the caller.
  trace<tp::snoop_irb_route_sent>(uint64_t{m.bridge_id}, src, grp, uint64_t{m.pool_index}, uint64_t{m.notif_num},
                                  uint64_t{m.ole_count}, uint64_t{m.msg_type});
  return rc;
}

// The bridge's counterpart of the route notification, with the same notif_num rule but its own
// accepted type, MSG_FLOOD.
uint32_t dnx_l2fib_irb_nfn_flood_update(l2fib::dnx_l2fib_brg_ctx_type *brg, void *) {
  SNOOP_IRB(snoop::DBG_ENTRY, "irb nfn flood update: entered\n");
  dnx_l2fib_shm_entry_type *e = brg != nullptr ? snoop::pool_entry(brg->pool_index) : nullptr;
  if (e == nullptr) return snoop::ERR_ARG;
  e->notif_num++;
  irb_message m{};
  m.bridge_id = brg->bridge_id;
  m.bridge_752 = brg->bridge_id + kIrbBridgeOffset;
  m.word8 = brg->bridge_id + syspro_grid_get_rif_res_pool_bank_3_min();
  m.pool_index = brg->pool_index;
  m.notif_num = e->notif_num;
  // The full forwarding count, EVPN included, unlike in the route message.
  m.ole_count = e->fwd_count;
  m.msg_type = e->msg_type;
  // The IPv4 and IPv6 bits come from the bridge's two IRB flood flags here, since a flood list has
  // no protocol of its own.
  m.flags = static_cast<uint16_t>(((brg->flags & l2fib::BRG_F_IRB_FLOOD_0) != 0 ? IRB_F_IPV4 : 0) |
                                  ((brg->flags & l2fib::BRG_F_IRB_FLOOD_1) != 0 ? IRB_F_IPV6 : 0) |
                                  ((brg->feature.head.flags_b & snoop::FB_BIT49) != 0 ? IRB_F_BIT49 : 0));
  // Another type is logged and skipped with 0, so the caller cannot tell it from a delivered
  // message.
  if (m.msg_type != MSG_FLOOD) {
    SNOOP_IRB(snoop::DBG_ERROR, "snoop: Invalid irb data\n");
    return 0;
  }
  const uint32_t rc = l2fib_notify_mroute_flood_data(&m);
  SNOOP_IRB(snoop::DBG_ENTRY,
            "flood: irb nfn flood update BD: %zu shm_index: %zu trans_id: %zu ole_cnt: %zu irb_nfn_msg_type: %zu \n",
            size_t{m.bridge_id}, size_t{m.pool_index}, size_t{m.notif_num}, size_t{m.ole_count}, size_t{m.msg_type});
  return rc;
}

// Returns 1 for a non-zero source. For IPv4 just the first four bytes are examined, so leftovers
// in the other twelve do not matter. The group is checked for null and otherwise not used.
uint32_t dnx_l2mc_is_SG_route(const dnx_l2mc_addr_type *source, const dnx_l2mc_addr_type *group) {
  if (source == nullptr || group == nullptr) return 0;
  return all_zero(source->addr, source->family == FAMILY_IPV4 ? 4 : 16) ? 0 : 1;
}

// Returns the text's length. No size is passed, so buf must have room for 46 bytes, the longest
// IPv6 text with its terminator.
size_t dnx_l2mc_ipaddr_st_to_str(const dnx_l2mc_addr_type *a, char *buf) {
  if (buf == nullptr) return 0;
  // Leaves an empty string, and a length of 0, if a conversion below writes nothing.
  buf[0] = '\0';
  if (a == nullptr) {
    std::snprintf(buf, 46, "NULL addr pointer");
    return std::strlen(buf);
  }
  const uint8_t *b = a->addr;
  switch (a->family) {
    // Prints bytes 1 to 3 and skips byte 0.
    case FAMILY_HALF_MAC: std::snprintf(buf, 16, "%02x:%02x:%02x", b[1], b[2], b[3]); break;
    case FAMILY_IPV4: (void)kq_inet_ntop(AF_INET, b, buf, 16); break;
    case FAMILY_IPV6: (void)kq_inet_ntop(AF_INET6, b, buf, 46); break;
    // A MAC's text is 17 characters: a 16-byte bound would cut its last digit.
    case FAMILY_MAC: std::snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]); break;
    // An unknown family still gives readable text, so a trace can show the bad value.
    default: std::snprintf(buf, 46, "Unknown addr family:%d", a->family); break;
  }
  return std::strlen(buf);
}

}  // extern "C"
