// What a bridge hands on: its flood list into its pool entry (and to the IRB side with a BVI), its EVPN flooding
// flags to the EVPN multicast OLEs, and its pool entry to the bridge show.
#include <cstdlib>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;
using snoop::dnx_l2fib_shm_ole_type;
using vpls::flood_entry;

// Carries bridge state outward through three entries that do not call each other and keep nothing
// between calls. The flood path copies the bridge's flood queue into a temporary array, writes it
// to the pool entry and, for a BVI bridge, then calls the IRB side. The EVPN path goes from an OLE
// to its multicast leaf, takes the bridge from that leaf and reprograms the OLE with it. The show
// path allocates a record, fills it from the bridge context and the pool, and passes it on in the
// reply.
constexpr uint32_t kNoMemory = 12;
// Either bit in flags_b is enough to make a BVI bridge send its full flood list instead of the
// single entry.
constexpr uint64_t kSnoopBits = FB_SNOOP_12 | FB_SNOOP_17;

// The entries the pool entry is to hold: the list in queue order, or with a single BVI entry at most one entry
// that stands for the bridge's flood group. *count 0 hands back no array.
dnx_l2fib_shm_ole_type *flood_entries(dnx_l2fib_brg_ctx_type &b, bool bvi, bool single, uint32_t *count) {
  // Read once, because this count decides which branch runs, sizes the array and bounds the copy.
  const uint32_t listed = b.flood.count;
  *count = 0;
  if (bvi && (listed == 0 || single)) {
    if (!single || listed == 0) return nullptr;
    auto *one = static_cast<dnx_l2fib_shm_ole_type *>(std::calloc(1, sizeof(dnx_l2fib_shm_ole_type)));
    if (one == nullptr) return nullptr;
    // The flood group id takes the place of the individual entries, so the queue is not walked
    // here.
    one->bvi_fgid = b.fg1;
    one->count = 1;
    *count = 1;
    return one;
  }
  if (listed == 0) return nullptr;
  auto *all = static_cast<dnx_l2fib_shm_ole_type *>(std::calloc(listed, sizeof(dnx_l2fib_shm_ole_type)));
  if (all == nullptr) return nullptr;
  // The queue may yield fewer entries than its count, so n counts what was really copied and
  // becomes *count. The n < listed test keeps a longer queue from writing past the array.
  uint32_t n = 0;
  for (void *e = queue_get_next(&b.flood, nullptr); e != nullptr && n < listed; e = queue_get_next(&b.flood, e))
    all[n++] = static_cast<flood_entry *>(e)->ole;
  *count = n;
  return all;
}

uint32_t notify_flood_data(dnx_l2fib_brg_ctx_type *brg, void *obj) {
  if (brg == nullptr) return ERR_NO_BRIDGE_CTX;
  dnx_l2fib_brg_ctx_type &b = *brg;
  const uint8_t mode = dnx_l2fib_get_bvi_mcast_op_mode();
  const uint64_t fb = b.feature.head.flags_b;
  const bool bvi = (fb & FB_BVI) != 0;
  // For example, a BVI bridge with five listed entries, neither snoop bit and mode 1 sends one
  // entry holding fg1. With mode 0, or with a snoop bit set, the same bridge sends all five.
  const bool single = bvi && (fb & kSnoopBits) == 0 && mode != 0;
  // A null array is also the normal result for an empty list. This flag tells the two apart: null
  // counts as out of memory when entries were due.
  const bool sends_some = bvi ? (single && b.flood.count != 0) : b.flood.count != 0;
  uint32_t count = 0;
  dnx_l2fib_shm_ole_type *entries = flood_entries(b, bvi, single, &count);
  if (sends_some && entries == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Malloc failed for bridge %d flood list", "dnx_l2fib_vpls_bvi_notify_flood_data",
               b.bridge_id);
    return kNoMemory;
  }
  // Both pool calls take the same count, so the entry's information and its block of entries
  // agree. With nothing to send they get count 0 and a null array.
  dnx_l2fib_update_shm_entry_info(OBJ_BRIDGE, &b, count);
  dnx_l2fib_update_shm_ole_block(OBJ_BRIDGE, &b, count, entries);
  // The array belongs to this function and is done with once the pool calls return; freeing null
  // does nothing.
  std::free(entries);
  // The pool entry is already written at this point, so an error from the IRB side is returned
  // without undoing it.
  return bvi ? dnx_l2fib_irb_nfn_flood_update(&b, obj) : 0;
}

uint32_t peer_ip_of(const evpn_ole_info &info) {
  uint32_t ip = 0;
  // Takes bytes 12 to 15 of the address in stored order, with no byte swap. Using memcpy avoids
  // any need for the field to be aligned.
  std::memcpy(&ip, info.addr + 12, sizeof ip);
  return ip;
}

// Each step needs the one before it: OLE information, OLE state, leaf, then the leaf's bridge. The
// failures below set *answer to 1, while a foreign type or an OLE not yet created returns 0 and
// leaves the caller's 0 in place.
uint32_t ole_update(uint32_t type, void *child, uint32_t trans_id, uint32_t *answer) {
  if (type != OBJ_EVPN_MCAST_OLE) return 0;
  evpn_ole_info info{};
  uint32_t rc = l2fib_access_field(type, child, kEvpnOleInfoField, &info);
  // A successful read can still give no context, and the next step dereferences it, so both cases
  // return ERR_PI_FIELD. The real code goes to the trace alone.
  if (rc != 0 || info.ole_ctx == nullptr) {
    vpls::trace<tp::vpls_evpn_ole_update_453>(uint64_t{rc}, uint64_t{kEvpnOleInfoField}, uint64_t{trans_id});
    *answer = 1;
    return ERR_PI_FIELD;
  }
  const auto *ole = static_cast<const evpn_ctx_head *>(info.ole_ctx);
  const uint32_t peer = peer_ip_of(info);
  // An OLE that is not in the created state is traced and skipped without an error, unlike a leaf
  // in the same condition further down.
  if (ole->state != kStateCreated) {
    vpls::trace<tp::vpls_evpn_ole_update_454>(child, uint64_t{peer}, uint64_t{ole->state},
                                              uint64_t{ERR_DEP_NOT_CREATED}, uint64_t{trans_id});
    return 0;
  }
  uint32_t parent_type = 0;
  void *leaf_ctx = nullptr;
  rc = dnx_l2fib_vpls_get_evpn_mcast_leaf(child, &parent_type, &leaf_ctx, peer, ACT_MODIFY, trans_id, 0, 0, info.iml);
  if (rc != 0) {
    vpls::trace<tp::vpls_evpn_ole_update_455>(uint64_t{info.iml}, ACT_MODIFY, uint64_t{rc}, uint64_t{rc},
                                              uint64_t{peer}, uint64_t{trans_id});
    *answer = 1;
    return ERR_PI_FIELD;
  }
  const auto *leaf = static_cast<const evpn_ctx_head *>(leaf_ctx);
  // The lookup can succeed without a usable leaf. The bridge pointer is tested too, because the
  // update takes it and the failure trace reads its bridge_id.
  if (leaf == nullptr || leaf->state != kStateCreated || leaf->bridge == nullptr) {
    vpls::trace<tp::vpls_evpn_ole_update_456>(uint64_t{peer}, child, uint64_t{ERR_DEP_NOT_CREATED}, uint64_t{0},
                                              uint64_t{trans_id});
    *answer = 1;
    return ERR_DEP_NOT_CREATED;
  }
  // Here the update's own code is returned, not replaced by ERR_PI_FIELD as in the earlier steps.
  rc = dnx_l2fib_hal_evpn_ole_upd(ACT_MODIFY, info.ole_ctx, leaf->bridge, 1, trans_id);
  if (rc != 0) {
    vpls::trace<tp::vpls_evpn_ole_update_457>(ACT_MODIFY, info.ole_ctx, uint64_t{leaf->bridge->bridge_id},
                                              uint64_t{info.iml}, uint64_t{rc}, uint64_t{trans_id});
    vpls::trace<tp::vpls_evpn_ole_update_458>(type, uint64_t{1}, uint64_t{peer}, uint64_t{rc}, uint64_t{rc},
                                              uint64_t{trans_id});
    *answer = 1;
  }
  return rc;
}

uint32_t brg_show(uint32_t type, void *obj, l2fib_show_reply *reply, uint32_t trans_id) {
  dnx_l2fib_brg_ctx_type *brg = nullptr;
  const uint32_t rc = l2fib_access_field(type, obj, 0, &brg);
  // The reply is left untouched on this path, and rc is returned as it came.
  if (rc != 0 || brg == nullptr) {
    vpls::trace<tp::vpls_brg_show_handler_495>(type, uint64_t{0}, uint64_t{0}, obj, uint64_t{rc}, uint64_t{rc},
                                               uint64_t{trans_id});
    return rc;
  }
  // A show that cannot have its record fails alone; the process goes on.
  auto *rec = static_cast<brg_show_rec *>(std::calloc(1, sizeof(brg_show_rec)));
  if (rec == nullptr) {
    vpls::trace<tp::vpls_brg_show_handler_495>(type, uint64_t{brg->bridge_id}, uint64_t{0}, obj, uint64_t{kNoMemory},
                                               uint64_t{kNoMemory}, uint64_t{trans_id});
    return kNoMemory;
  }
  // The record is not freed here: it leaves with the reply, and the flag marks it as data to be
  // freed. The flag is ORed in so that bits already set in the reply survive.
  reply->data = rec;
  reply->len = sizeof(brg_show_rec);
  reply->flags |= L2FIB_SHOW_FREE_DATA;
  rec->pool_allocated = brg->pool_allocated;
  rec->pool_index = brg->pool_index;
  // For other bridges the entry and summary fields keep the zeros from calloc; pool_index means
  // something only while pool_allocated is set.
  if ((brg->feature.head.flags_b & FB_BVI) != 0 && brg->pool_allocated != 0) {
    (void)dnx_l2fib_get_shm_entry_info(brg->pool_index, &rec->entry_b, &rec->entry_a, &rec->entry_c, &rec->ole_block);
    // The pool read above fills rec->ole_block, so the summary has to come after it.
    const auto *summary = static_cast<const snoop::dnx_l2fib_shm_ole_summary_type *>(rec->ole_block);
    dnx_l2fib_snoop_shm_get_ole_block_summary(summary, &rec->summary);
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_bvi_notify_flood_data(void *, dnx_l2fib_brg_ctx_type *brg, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return notify_flood_data(brg, obj); });
}

uint32_t dnx_l2fib_vpls_evpn_ole_update(uint32_t type, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t {
    // A caller may pass no answer pointer; the local takes the writes so that ole_update can store
    // without checking.
    uint32_t ignored = 0;
    uint32_t *ans = answer != nullptr ? answer : &ignored;
    *ans = 0;
    // The first 32-bit word of the walk data is used as the transaction id, and 0 stands in when
    // there is no data.
    const uint32_t trans_id = data != nullptr ? *static_cast<const uint32_t *>(data) : 0;
    return ole_update(type, child, trans_id, ans);
  });
}

uint32_t dnx_l2fib_vpls_brg_show_handler(void *arg, uint32_t type, void *obj, void *, l2fib_show_reply *reply,
                                         uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: show_handler", "dnx_l2fib_vpls_brg_show_handler");
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered", "dnx_l2fib_vpls_brg_show_handler");
    // arg is tested but not used further; one error code covers all three missing arguments.
    if (arg == nullptr || obj == nullptr || reply == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Null arguments rcvd", "dnx_l2fib_vpls_brg_show_handler");
      return ERR_NO_COMMON_CTX;
    }
    return brg_show(type, obj, reply, trans_id);
  });
}

}  // extern "C"
