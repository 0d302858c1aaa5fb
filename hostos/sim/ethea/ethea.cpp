// Ethernet execution-agent host stand-in: the policy decoder and comparer over the stand-in's encoded form, and
// the interface database.
#include "hostos/ethea/ethea.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/ethea/ethea_ctl.h"

// Answers policy decode and compare calls from a self-contained encoded buffer, and keeps
// interface records in a map ordered by handle. The map owns the records; callers, parents and
// children hold plain pointers to them, which end with removal or reset. One mutex guards the
// records together with the recorded masks and the orphan count. Decode and the context, child
// count and iterate calls pass the control object before they look at their arguments, so an armed
// error wins over EINVAL.
struct eth_ea_idb {
  uint32_t ifh = 0;
  uint32_t intf_type = 0;
  eth_ea_idb *parent = nullptr;
  std::vector<eth_ea_idb *> children;
  void *plat_ctx = nullptr;
};

namespace {

struct db_state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_ETHEA_OP_COUNT};
  std::map<uint32_t, std::unique_ptr<eth_ea_idb>> records;  // in handle order: the order of get_next
  std::vector<uint32_t> masks;
  size_t orphaned = 0;
};

db_state &db() {
  static db_state *s = new db_state;  // never destroyed: a plug-in may still call in while the process exits
  return *s;
}

// Gives null when the magic or the version does not match. The fields are read at once, so callers
// must turn a null enc away first.
const hostos_ethea_enc_head *head_of(const eth_if_plcy_enc_type *enc) {
  auto *h = reinterpret_cast<const hostos_ethea_enc_head *>(enc);
  return h->magic == HOSTOS_ETHEA_ENC_MAGIC && h->version == 1 ? h : nullptr;
}

const eth_intf_policy_ext_type *image_of(const hostos_ethea_enc_head *h) {
  return reinterpret_cast<const eth_intf_policy_ext_type *>(reinterpret_cast<const uint8_t *>(h) + sizeof *h);
}

// The ranges follow head and image, 16 + 376 = 392 bytes in. Outer ranges come first, so the inner
// ones begin outer_ranges entries after this pointer.
const eth_vlan_range_type *ranges_of(const hostos_ethea_enc_head *h) {
  return reinterpret_cast<const eth_vlan_range_type *>(reinterpret_cast<const uint8_t *>(h) + sizeof *h +
                                                       sizeof(eth_intf_policy_ext_type));
}

// The fields of one valid-mask group, as bytes to compare.
struct group_view {
  // Fields are appended raw, without separators. Two views compare meaningfully only when both
  // were built for the same bit and so in the same order.
  std::vector<uint8_t> bytes;
  void add(const void *p, size_t n) {
    auto *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// A bit without a case yields an empty view, and two empty views are equal: a group listed in
// compared_groups but not handled here would report only its appearing or vanishing, not a changed
// value.
group_view view(const hostos_ethea_enc_head *h, uint32_t bit) {
  group_view v;
  const eth_intf_policy_ext_type *r = image_of(h);
  switch (bit) {
    case ETH_PLCY_VALID_L2_FLAGS:
      v.add(&r->flags, 1);
      v.add(&r->xconnect_id, 4);
      break;
    case ETH_PLCY_VALID_L2_PROTO:
      v.add(&r->l2_proto, 1);
      break;
    case ETH_PLCY_VALID_MAC:
      v.add(r->mac, 6);
      break;
    case ETH_PLCY_VALID_ENCAP:
      v.add(&r->encap, 1);
      v.add(&r->tag_count, 1);
      v.add(r->tags, sizeof r->tags);
      // The counts must be part of the view because the range bytes do not show where outer ends
      // and inner begins: outer A, B with inner C has the same range bytes as outer A with inner
      // B, C.
      v.add(&h->outer_ranges, 2);
      v.add(&h->inner_ranges, 2);
      v.add(ranges_of(h), (size_t{h->outer_ranges} + h->inner_ranges) * sizeof(eth_vlan_range_type));
      break;
    case ETH_PLCY_VALID_REWRITE:
      v.add(&r->rewrite_pops, 1);
      v.add(&r->rewrite_pushes, 1);
      v.add(r->push_tags, sizeof r->push_tags);
      break;
    case ETH_PLCY_VALID_ADMIN:
      v.add(&r->admin_up, 1);
      break;
    case ETH_PLCY_VALID_TUNNEL_ETYPE:
      v.add(&r->tunnel_etype, 2);
      break;
    case ETH_PLCY_VALID_L3_MTU:
      v.add(&r->l3_mtu, 2);
      break;
    default:
      break;
  }
  return v;
}

// The interface type and the parent of the image belong to no group here, so a change in those
// alone is not reported.
constexpr uint32_t compared_groups[] = {ETH_PLCY_VALID_L2_FLAGS, ETH_PLCY_VALID_L2_PROTO,    ETH_PLCY_VALID_MAC,
                                        ETH_PLCY_VALID_ENCAP,    ETH_PLCY_VALID_REWRITE,     ETH_PLCY_VALID_ADMIN,
                                        ETH_PLCY_VALID_TUNNEL_ETYPE, ETH_PLCY_VALID_L3_MTU};

}  // namespace

extern "C" {

int eth_if_plcy_decode(const eth_if_plcy_enc_type *enc, uint32_t mask, eth_intf_policy_ext_type *out,
                       void * /*reserved*/) {
  return hostos::c_entry([&]() -> int {
    db_state &s = db();
    std::lock_guard l(s.mu);
    // Recorded ahead of the checks, so a decode that then fails still leaves its mask in the list.
    s.masks.push_back(mask);
    if (auto err = s.ctl.enter(HOSTOS_ETHEA_OP_DECODE, reinterpret_cast<uintptr_t>(enc))) return *err;
    if (enc == nullptr || out == nullptr) return EINVAL;
    const hostos_ethea_enc_head *h = head_of(enc);
    if (h == nullptr) return EINVAL;
    // The whole image is copied and only valid_mask is filtered: an image mask of 0x7 asked for
    // with 0x5 gives 0x5, while the fields of the dropped group still hold their values in out.
    std::memcpy(out, image_of(h), sizeof *out);
    out->valid_mask &= mask;
    out->outer_range_count = h->outer_ranges;
    out->inner_range_count = h->inner_ranges;
    // These point into the encoded buffer rather than to a copy, so enc must outlive any use of
    // out. With 3 outer and 2 inner ranges, outer starts at entry 0 and inner at entry 3.
    out->outer_ranges = h->outer_ranges != 0 ? ranges_of(h) : nullptr;
    out->inner_ranges = h->inner_ranges != 0 ? ranges_of(h) + h->outer_ranges : nullptr;
    return 0;
  });
}

// Returns the bits of mask whose group differs. A null or unrecognised policy counts as one with
// no valid groups, so against it each valid group of the other side that mask asks for is
// reported, and two such policies give 0.
uint32_t eth_if_plcy_compare(const eth_if_plcy_enc_type *new_plcy, const eth_if_plcy_enc_type *old_plcy,
                             uint32_t mask, uint32_t /*flags*/) {
  return hostos::c_entry_or<uint32_t>(mask, mask, [&]() -> uint32_t {
    db().ctl.enter(HOSTOS_ETHEA_OP_COMPARE);  // counted only: a comparison has no failure to report
    const hostos_ethea_enc_head *n = new_plcy != nullptr ? head_of(new_plcy) : nullptr;
    const hostos_ethea_enc_head *o = old_plcy != nullptr ? head_of(old_plcy) : nullptr;
    uint32_t changed = 0;
    for (uint32_t bit : compared_groups) {
      if ((mask & bit) == 0) continue;
      const bool in_new = n != nullptr && (image_of(n)->valid_mask & bit) != 0;
      const bool in_old = o != nullptr && (image_of(o)->valid_mask & bit) != 0;
      // A group present on one side only is a change whatever its bytes. Values are compared only
      // when both sides have it, since the fields of an invalid group carry no meaning.
      if (in_new != in_old) {
        changed |= bit;
      } else if (in_new && view(n, bit).bytes != view(o, bit).bytes) {
        changed |= bit;
      }
    }
    return changed;
  });
}

int eth_ea_db_get_plat_ctx_ptr(eth_ea_idb_h_type idb, void **ctx) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  // A null record is entered under key 0, which lets the control object see the call before the
  // argument check refuses it.
  if (auto err = s.ctl.enter(HOSTOS_ETHEA_OP_DB_GET_CTX, idb != nullptr ? idb->ifh : 0)) return *err;
  if (idb == nullptr || ctx == nullptr) return EINVAL;
  *ctx = idb->plat_ctx;
  return 0;
}

int eth_ea_db_set_plat_ctx_ptr(eth_ea_idb_h_type idb, void *ctx) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_ETHEA_OP_DB_SET_CTX, idb != nullptr ? idb->ifh : 0)) return *err;
  if (idb == nullptr) return EINVAL;
  // Only the pointer is replaced. The old context is not freed, so the caller must release it
  // first; storing null clears the record.
  idb->plat_ctx = ctx;
  return 0;
}

int eth_ea_db_count_children(eth_ea_idb_h_type idb, uint32_t *count) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_ETHEA_OP_DB_COUNT_CHILDREN, idb != nullptr ? idb->ifh : 0)) return *err;
  if (idb == nullptr || count == nullptr) return EINVAL;
  *count = static_cast<uint32_t>(idb->children.size());
  return 0;
}

int eth_ea_db_iterate_children(eth_ea_idb_h_type idb, eth_ea_db_child_fn fn, void *ctx, uint32_t /*flags*/) {
  return hostos::c_entry([&]() -> int {
    std::vector<eth_ea_idb *> children;
    {
      db_state &s = db();
      std::lock_guard l(s.mu);
      if (auto err = s.ctl.enter(HOSTOS_ETHEA_OP_DB_ITERATE, idb != nullptr ? idb->ifh : 0)) return *err;
      if (idb == nullptr || fn == nullptr) return EINVAL;
      // The walk uses a snapshot: children added by a callback are not visited, and the records in
      // it must stay in the database until the walk is over. Calling fn under the lock would
      // deadlock, as std::mutex is not recursive.
      children = idb->children;
    }
    // Outside the lock: the callback calls back into the database.
    for (eth_ea_idb *c : children)
      if (int rc = fn(c, ctx); rc != 0) return rc;
    return 0;
  });
}

// Steps by handle value, not by position: with records 5, 9 and 12, null gives 5, 5 gives 9 and 12
// gives null. prev is dereferenced, so it must not have been removed yet.
eth_ea_idb_h_type eth_ea_db_get_next(eth_ea_idb_h_type prev) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  auto it = prev == nullptr ? s.records.begin() : s.records.upper_bound(prev->ifh);
  return it == s.records.end() ? nullptr : it->second.get();
}

uint32_t eth_ea_db_get_if_handle(eth_ea_idb_h_type idb) { return idb != nullptr ? idb->ifh : 0; }

// ---- Test control ----

int hostos_ethea_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return db().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ethea_ctl_calls(int op) { return db().ctl.calls.calls(op); }

size_t hostos_ethea_decode_masks(uint32_t *out, size_t max) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  for (size_t i = 0; i < max && i < s.masks.size() && out != nullptr; i++) out[i] = s.masks[i];
  return s.masks.size();
}

eth_ea_idb_h_type hostos_ethea_db_add(uint32_t ifh, uint32_t intf_type, eth_ea_idb_h_type parent) {
  return hostos::c_entry([&]() -> eth_ea_idb_h_type {
    db_state &s = db();
    std::lock_guard l(s.mu);
    // A taken handle is refused before anything is linked, so the parent's list stays as it was.
    if (s.records.count(ifh) != 0) return nullptr;
    auto rec = std::make_unique<eth_ea_idb>();
    rec->ifh = ifh;
    rec->intf_type = intf_type;
    rec->parent = parent;
    if (parent != nullptr) parent->children.push_back(rec.get());
    // Taken before the move below, which leaves rec empty.
    eth_ea_idb *p = rec.get();
    s.records.emplace(ifh, std::move(rec));
    return p;
  });
}

eth_ea_idb_h_type hostos_ethea_db_find(uint32_t ifh) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  auto it = s.records.find(ifh);
  return it == s.records.end() ? nullptr : it->second.get();
}

// Unlinks the record in both directions before erasing it, because the erase destroys it. Its
// children stay in the database without a parent, and a context it still holds is counted but not
// freed.
int hostos_ethea_db_remove(eth_ea_idb_h_type idb) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  auto it = idb != nullptr ? s.records.find(idb->ifh) : s.records.end();
  // The pointer must match as well as the handle, so a different record under the same handle is
  // not dropped by mistake.
  if (it == s.records.end() || it->second.get() != idb) return ENOENT;
  if (idb->plat_ctx != nullptr) s.orphaned++;
  if (idb->parent != nullptr) std::erase(idb->parent->children, idb);
  for (eth_ea_idb *c : idb->children) c->parent = nullptr;
  s.records.erase(it);
  return 0;
}

void *hostos_ethea_db_ctx(eth_ea_idb_h_type idb, uint8_t out[4]) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  if (idb == nullptr) return nullptr;
  // Four bytes are read through the stored pointer, so a context must be at least that large.
  // Without a context, out is left untouched.
  if (idb->plat_ctx != nullptr && out != nullptr) std::memcpy(out, idb->plat_ctx, 4);
  return idb->plat_ctx;
}

size_t hostos_ethea_db_ctx_held(void) {
  db_state &s = db();
  std::lock_guard l(s.mu);
  return static_cast<size_t>(std::count_if(s.records.begin(), s.records.end(),
                                           [](const auto &r) { return r.second->plat_ctx != nullptr; }));
}

size_t hostos_ethea_db_ctx_orphaned(void) {
  std::lock_guard l(db().mu);
  return db().orphaned;
}

}  // extern "C"

// The database and masks; the harness resets its own part (ethea_host.cpp).
void hostos_ethea_db_reset() {
  db_state &s = db();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  // Destroys the records, so handles given out earlier must not be used after a reset. Contexts
  // still held are neither freed nor counted as orphans.
  s.records.clear();
  s.masks.clear();
  s.orphaned = 0;
}
