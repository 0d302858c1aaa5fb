// The entry pool in the core's platform block and the OLE summaries and blocks in the core's arena: allocation
// with the next-free hint, the free-slot search, the flood-list rewrite and one XID's OLE in a route's entry.
// Everything here survives a restart in shared memory, so every index read back from it (the hint, an entry
// index, a current block, a next-free slot, a location) is taken only after its range is checked.
#include <algorithm>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syslog/syslog.h"
#include "l2fib/l2fib_ctx.h"
#include "snoop_internal.h"
#include "snoop_msgs.h"

using namespace l2fib::snoop;
using snoop::trace;
using snoop::trace_rc;

namespace {

using entry = dnx_l2fib_shm_entry_type;
using summary = dnx_l2fib_shm_ole_summary_type;
using block = dnx_l2fib_shm_ole_block_type;
using ole = dnx_l2fib_shm_ole_type;

// Fields a rewrite copies from a flood-list record: NPU, bundle, PW and PW type.
constexpr uint32_t kFloodFlags = OLE_NPU_MASK | OLE_BUNDLE | OLE_PW | OLE_PW_TYPE_MASK;

entry *pool() { return platf_ctx != nullptr ? pool_of(platf_ctx) : nullptr; }

// The entry an index names; null for an index the pool does not have (or entry 0, never allocated).
entry *entry_at(uint32_t index) { return snoop::pool_entry(index); }

uint32_t *pool_index_of(uint32_t type, void *ctx) {
  if (ctx == nullptr) return nullptr;
  if (type == l2fib::OBJ_BRIDGE) return &static_cast<l2fib::dnx_l2fib_brg_ctx_type *>(ctx)->pool_index;
  if (type == l2fib::OBJ_MCAST_LEAF) return &static_cast<dnx_l2fib_leaf_ctx_type *>(ctx)->pool_index;
  return nullptr;
}

entry *entry_of(uint32_t type, void *ctx) {
  const uint32_t *i = pool_index_of(type, ctx);
  return i != nullptr ? entry_at(*i) : nullptr;
}

summary *summary_of(const entry &e) { return static_cast<summary *>(e.ole_summary); }

// A current block index past the last block means every block is full; a next-free slot past the last slot
// means the block is full.
uint32_t current_of(const summary &s) { return std::min(s.current, kBlocks); }
uint32_t next_free_of(const block &b) { return std::min<uint32_t>(b.next_free, kSlots); }

// The slot of a location, or null when the location is none or its block is not there.
ole *slot_at(summary *s, uint32_t loc) {
  if (s == nullptr || loc >= kMaxOles) return nullptr;
  block *b = s->block[loc / kSlots];
  return b != nullptr ? &b->ole[loc % kSlots] : nullptr;
}

// A count read back from shared memory never wraps below 0.
uint16_t less_one(uint16_t n) { return n != 0 ? static_cast<uint16_t>(n - 1) : 0; }

// The first free entry of [from, to), or 0.
uint32_t first_free(const entry *p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i++)
    if (p[i].state == ENTRY_FREE) return i;
  return 0;
}

// Release one slot: its state goes, the block and the entry count one OLE less and the block's next-free takes
// the slot when it is lower (or when the block was full, which makes the block current again if no block is).
void release_slot(entry &e, summary &s, uint32_t loc) {
  block &b = *s.block[loc / kSlots];
  const uint32_t slot = loc % kSlots;
  set_ole_state(b.ole[slot], OLE_FREE);
  if (b.used != 0) b.used--;
  if (b.next_free >= kSlots) {
    b.next_free = static_cast<uint8_t>(slot);
    if (s.current >= kBlocks || s.block[s.current] == nullptr) s.current = loc / kSlots;
  } else if (slot < b.next_free) {
    b.next_free = static_cast<uint8_t>(slot);
  }
  e.ole_count = less_one(e.ole_count);
}

// The block after a full current one: a later allocated block with room (up to the first one not allocated),
// an earlier block with room, the first later block not allocated yet, or none (12).
uint32_t next_current(const summary &s, uint32_t cur) {
  for (uint32_t j = cur + 1; j < kBlocks && s.block[j] != nullptr; j++)
    if (s.block[j]->next_free < kSlots) return j;
  for (uint32_t j = 0; j < cur; j++)
    if (s.block[j] != nullptr && s.block[j]->next_free < kSlots) return j;
  for (uint32_t j = cur + 1; j < kBlocks; j++)
    if (s.block[j] == nullptr) return j;
  return kBlocks;
}

const char *addr_text(const dnx_l2mc_addr_type &a) { return dnx_l2mc_ipaddr_string(&a); }

}  // namespace

entry *snoop::pool_entry(uint32_t index) {
  entry *p = pool();
  return p != nullptr && index != 0 && index < kPoolEntries ? &p[index] : nullptr;
}

extern "C" {

// The entry's summary and first block. A summary whose block cannot be had is given back: nothing is stored.
__attribute__((visibility("hidden"))) uint32_t snoop_shm_allocate_ole_block_info(entry *e) {
  if (e == nullptr) return snoop::ERR_ARG;
  auto *s = static_cast<summary *>(l2fib_shm_alloc(sizeof(summary)));
  if (s == nullptr) {
    trace_rc<l2fib::tp::snoop_shm_summary_alloc_failed>(snoop::ERR_SHM);
    return snoop::ERR_SHM;
  }
  auto *b = static_cast<block *>(l2fib_shm_alloc(sizeof(block)));
  if (b == nullptr) {
    trace_rc<l2fib::tp::snoop_shm_block_alloc_failed>(snoop::ERR_SHM);
    l2fib_shm_free(s);
    return snoop::ERR_SHM;
  }
  s->block[0] = b;
  s->num_blocks = 1;
  s->current = 0;
  e->ole_summary = s;
  return 0;
}

__attribute__((visibility("hidden"))) void dnx_l2fib_snoop_shm_free_ole_block_info(entry *e) {
  if (summary *s = summary_of(*e)) {
    uint32_t freed = 0;
    for (block *&b : s->block) {
      if (b == nullptr) continue;
      l2fib_shm_free(b);
      b = nullptr;
      if (s->num_blocks != 0) s->num_blocks--;
      freed++;
    }
    SNOOP_SHM(snoop::DBG_ENTRY, "%s: Freed %d blocks and ole_info_ptr %p ,route_index %d\n", __func__, freed,
              static_cast<void *>(s), e->own_index);
    l2fib_shm_free(s);
    e->ole_summary = nullptr;
  }
  e->ole_count = 0;
}

// The next free location of the entry: (current block, its next-free slot), after which the block's next-free
// and the current block move on. Block 12 (slot 64) says every block is full.
__attribute__((visibility("hidden"))) uint32_t dnx_l2fib_shm_get_free_ole_location(summary *s, uint32_t *blk,
                                                                                  uint32_t *slot) {
  if (s == nullptr) return snoop::ERR_ARG;
  // A current block found full (only a damaged image has one) moves on like a block filled now; at most once
  // per block.
  for (uint32_t tries = 0; tries <= kBlocks; tries++) {
    const uint32_t cur = current_of(*s);
    if (cur == kBlocks) break;
    if (s->block[cur] == nullptr) {
      auto *b = static_cast<block *>(l2fib_shm_alloc(sizeof(block)));
      if (b == nullptr) {
        SNOOP_SHM(snoop::DBG_ERROR, "%s: Allocation failed at index %d\n", __func__, cur);
        return snoop::ERR_SHM;
      }
      s->block[cur] = b;
      s->num_blocks++;
    }
    block &b = *s->block[cur];
    const uint32_t h = next_free_of(b);
    if (h >= kSlots) {
      b.next_free = kSlots;
      s->current = next_current(*s, cur);
      continue;
    }
    *blk = cur;
    *slot = h;
    for (uint32_t j = h + 1; j < kSlots; j++)
      if (ole_state(b.ole[j]) == OLE_FREE) {
        b.next_free = static_cast<uint8_t>(j);
        return 0;
      }
    if (h != 0 && b.used <= kSlots - 2)
      for (uint32_t j = 0; j < h; j++)
        if (ole_state(b.ole[j]) == OLE_FREE) {
          b.next_free = static_cast<uint8_t>(j);
          return 0;
        }
    b.next_free = kSlots;
    s->current = next_current(*s, cur);
    return 0;
  }
  s->current = kBlocks;
  *blk = kBlocks;
  *slot = kSlots;
  return 0;
}

}  // extern "C"

namespace {

// The slot the entry's next OLE takes and its location; null when every block is full (*rc 0) or the next block
// cannot be had (*rc the code).
ole *take_slot(const char *fn, summary *s, uint32_t *loc, uint32_t *rc) {
  uint32_t blk = 0, slot = 0;
  *rc = dnx_l2fib_shm_get_free_ole_location(s, &blk, &slot);
  if (*rc != 0 || blk == kBlocks) {
    SNOOP_SHM(snoop::DBG_ERROR, "%s: Break: rc 0x%x, block_id %d\n", fn, *rc, blk);
    return nullptr;
  }
  *loc = blk * kSlots + slot;
  return slot_at(s, *loc);
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_allocate_shm_entry_index(uint32_t type, void *ctx, uint32_t trans_id) {
  if (platf_ctx == nullptr) return snoop::ERR_NO_PLATF;
  uint32_t *index_word = pool_index_of(type, ctx);
  if (index_word == nullptr) return snoop::ERR_ARG;
  entry *p = pool();
  uint32_t &hint = platf_ctx->next_free;
  // A hint past the pool, or one naming an entry in use, is not followed: two owners of one entry would corrupt
  // both; the search finds a free one.
  if (hint == 0 || hint >= kPoolEntries || p[hint].state != ENTRY_FREE) {
    const uint32_t found = first_free(p, 1, kPoolEntries);
    if (found == 0) {
      SNOOP_SHM(snoop::DBG_ERROR, "%s: No Free route entry index[0] Available rc 0x%x, index:%d\n", __func__,
                snoop::ERR_NO_ENTRY, 0);
      hint = 0;
      return snoop::ERR_NO_ENTRY;
    }
    hint = found;
  }
  const uint32_t idx = hint;
  SNOOP_SHM(snoop::DBG_ENTRY, "Allocate shm entry index %d\n", idx);
  entry &e = p[idx];
  e.own_index = static_cast<uint16_t>(idx);
  if (const uint32_t rc = snoop_shm_allocate_ole_block_info(&e)) return rc;
  e.state = ENTRY_VALID;
  *index_word = idx;
  if (type == l2fib::OBJ_BRIDGE) {
    auto *brg = static_cast<l2fib::dnx_l2fib_brg_ctx_type *>(ctx);
    brg->ole_summary = e.ole_summary;
    e.msg_type = MSG_FLOOD;
    trace<l2fib::tp::snoop_shm_bridge_entry>(uint64_t{idx}, uint64_t{brg->bridge_id}, uint64_t{0},
                                             uint64_t{trans_id});
  } else {
    auto *leaf = static_cast<dnx_l2fib_leaf_ctx_type *>(ctx);
    uint32_t msg = 0;
    dnx_l2mc_get_irb_nfn_msg_type(leaf, &msg);
    e.msg_type = msg;
    leaf->ole_summary = summary_of(e);
    trace<l2fib::tp::snoop_shm_leaf_entry>(uint64_t{idx}, addr_text(leaf->source), addr_text(leaf->group),
                                           uint64_t{msg}, uint64_t{trans_id});
  }
  uint32_t next = first_free(p, idx + 1, kPoolEntries);
  if (next == 0) next = first_free(p, 1, idx);
  hint = next;
  if (next == 0)
    SNOOP_SHM(snoop::DBG_ENTRY,
              "%s: Allocated last free route entry index[%d]. No more route entry is available rc 0x%x, index:%d\n",
              __func__, idx, snoop::ERR_NO_ENTRY, idx);
  return 0;
}

void dnx_l2fib_free_shm_entry_index(uint32_t index) {
  SNOOP_SHM(snoop::DBG_ENTRY, "%s: Free shm entry index %d\n", __func__, index);
  entry *p = pool();
  if (p == nullptr || index >= kPoolEntries) return;
  entry &e = p[index];
  e.state = ENTRY_FREE;
  dnx_l2fib_snoop_shm_free_ole_block_info(&e);
  std::memset(reinterpret_cast<uint8_t *>(&e) + 4, 0, sizeof(entry) - 4);
}

void dnx_l2fib_update_shm_entry_info(uint32_t type, void *ctx, uint32_t) {
  if (entry *e = entry_of(type, ctx)) e->state = ENTRY_VALID;
}

void dnx_l2fib_update_shm_ole_block(uint32_t type, void *ctx, uint32_t count, const ole *oles) {
  SNOOP_SHM(snoop::DBG_ENTRY, "Update shm ole block: entered\n");
  entry *ep = entry_of(type, ctx);
  if (ep == nullptr) return;
  entry &e = *ep;
  const uint32_t index = e.own_index;
  e.state = ENTRY_REWRITE;
  SNOOP_SHM(snoop::DBG_ENTRY, "%s: Updating all OLEs of route at route_index %d\n", __func__, index);
  dnx_l2fib_snoop_shm_free_ole_block_info(&e);
  e.fwd_count = 0;
  const uint32_t n = oles != nullptr ? (count & 0xffffu) : 0;
  for (uint32_t i = 0; i < n; i++) {
    const ole &r = oles[i];
    if ((r.flags & OLE_EVPN) != 0) continue;
    if (e.ole_summary == nullptr && snoop_shm_allocate_ole_block_info(&e) != 0) return;  // stays in rewrite
    summary *s = summary_of(e);
    uint32_t loc = 0, rc = 0;
    ole *o = take_slot(__func__, s, &loc, &rc);
    if (o == nullptr) break;  // every block full, or no memory for the next one
    *o = ole{};
    o->out_intf = r.out_intf;
    o->bundle_parent = r.bundle_parent;
    o->l2intf_ref = r.l2intf_ref;
    o->l2port_ref = r.l2port_ref;
    o->xid = r.xid;
    o->pw_encap_id = r.pw_encap_id;
    o->bvi_fgid = r.bvi_fgid;
    o->count = r.count;
    o->flags = r.flags & kFloodFlags;
    set_ole_state(*o, OLE_FORWARDING);
    e.ole_count++;
    e.fwd_count++;
    s->block[loc / kSlots]->used++;
  }
  e.state = ENTRY_VALID;
  SNOOP_SHM(snoop::DBG_ENTRY, "%s: route_index %d, ole_block_info_ptr %p, num_oles %d/%d\n", __func__, index,
            e.ole_summary, e.ole_count, e.fwd_count);
  if (type == l2fib::OBJ_MCAST_LEAF) {
    auto *leaf = static_cast<dnx_l2fib_leaf_ctx_type *>(ctx);
    SNOOP_SHM(snoop::DBG_OLE, " %s: update_shm_ole_block (%s, %s), shm_index:%d, ole_cnt:%d\n", __func__,
              addr_text(leaf->source), addr_text(leaf->group), index, e.ole_count);
  } else {
    SNOOP_SHM(snoop::DBG_OLE, " %s: update_shm_ole_block BD(%d), shm_index:%d, ole_cnt:%d\n", __func__,
              static_cast<l2fib::dnx_l2fib_brg_ctx_type *>(ctx)->bridge_id, index, e.ole_count);
  }
}

void dnx_l2fib_snoop_shm_get_ole_block_summary(const summary *s, dnx_l2fib_shm_ole_block_summary_type *copy) {
  if (copy == nullptr) return;
  *copy = {};
  if (s == nullptr) return;
  copy->current = s->current;
  for (uint32_t i = 0; i < kBlocks; i++) {
    copy->block[i] = s->block[i];
    if (s->block[i] == nullptr) continue;
    copy->used[i] = s->block[i]->used;
    copy->next_free[i] = s->block[i]->next_free;
  }
}

void dnx_l2fib_snoop_shm_xid_create_sanity_check(dnx_l2fib_leaf_ctx_type *leaf, dnx_l2fib_xid_ctx_type *xid,
                                                 uint32_t) {
  if (leaf == nullptr || xid == nullptr) return;
  entry *e = entry_at(leaf->pool_index);
  if (e == nullptr) return;
  summary *s = summary_of(*e);
  const uint32_t loc = xid->ole_loc[0];
  ole *o = slot_at(s, loc);
  if (o == nullptr || (o->flags & OLE_EVPN) != 0 || ole_state(*o) == OLE_FREE || o->xid != xid->xid) return;
  if (ole_state(*o) == OLE_FORWARDING) e->fwd_count = less_one(e->fwd_count);
  eqo_errmsg(eqo_msg_rec_l2fib_snoop_velkor_dup_ole_add_attempt_getfn(), 6, o->out_intf,
             xid->is_bundle != 0 ? xid->selected_member : 0u, xid->xid, leaf->bridge_id, leaf->egress_mcid,
             addr_text(leaf->source), addr_text(leaf->group));
  release_slot(*e, *s, loc);
}

// An EVPN XID's OLE: the peer's outgoing-list entry as the NPU holds it, on the highest local NPU of its mask.
__attribute__((visibility("hidden"))) uint32_t dnx_l2fib_snoop_shm_create_evpn_xid(dnx_l2fib_leaf_ctx_type *leaf,
                                                                                  dnx_l2fib_xid_ctx_type *xid) {
  SNOOP_SHM(snoop::DBG_XID, "%s: Entered (S,G):(%s,%s), xid: 0x%x, shm_index %d\n", __func__,
            addr_text(leaf->source), addr_text(leaf->group), xid->xid, leaf->pool_index);
  entry *ep = entry_at(leaf->pool_index);
  if (ep == nullptr) return snoop::ERR_ARG;
  entry &e = *ep;
  ole rec{};
  const bool ndf = xid->ndf != 0;
  if (e.ole_summary == nullptr)
    if (const uint32_t rc = snoop_shm_allocate_ole_block_info(&e)) return rc;
  std::fill(std::begin(xid->ole_loc), std::end(xid->ole_loc), kNoLocation);

  ofa::object<dpa_l2bridgeolist> obj(64);
  if (!obj) return CERR_POSIX_ENOMEM;
  dpa_l2bridgeolist_key key{};
  key.bridge_id = leaf->bridge_id;
  key.iml = xid->iml;
  key.peer_ip = xid->peer_ip;
  (void)dpa_l2bridgeolist_set_key(obj.get(), key);
  SNOOP_SHM(snoop::DBG_XID, "%s: Bridge id %d, IML %d key.peer_ip 0x%x\n", __func__, key.bridge_id, key.iml,
            key.peer_ip);
  if (dpa_l2bridgeolist_get(obj.get()) != 0) {
    SNOOP_SHM(snoop::DBG_XID, "%s: EVPN OLE not ready yet, skipping\n", __func__);
    return 0;
  }
  rec.out_intf = xid->peer_ip;
  uint64_t mask = 1;
  if (dpa_l2bridgeolist_is_set_bdl_npu_mask(obj.get())) (void)dpa_l2bridgeolist_get_bdl_npu_mask(obj.get(), &mask);
  uint32_t intf = 0, encap = 0;
  (void)dpa_l2bridgeolist_get_intf(obj.get(), &intf);
  (void)dpa_l2bridgeolist_get_encap_id_1(obj.get(), &encap);
  for (uint32_t npu = 0; npu < 8; npu++) {
    if ((mask & (1ull << npu)) == 0) continue;
    rec.flags = npu | OLE_EVPN;
    set_ole_state(rec, ndf ? OLE_PRESENT : OLE_FORWARDING);
    rec.l2intf_ref = intf;
    rec.l2port_ref = intf;
    rec.evpn_encap_id = encap;
    rec.xid = xid->xid;
  }
  if (e.ole_count >= kMaxOles) {
    SNOOP_SHM(snoop::DBG_ERROR, "%s: We have less OLEs than required, skipping DB add\n", __func__);
    eqo_errmsg(eqo_msg_rec_l2fib_snoop_velkor_err_exceed_maximum_ole_getfn(), 6, addr_text(leaf->source),
               addr_text(leaf->group), static_cast<int>(kMaxOles));
    return 0;
  }
  if ((mask & 0xffu) == 0) {
    SNOOP_SHM(snoop::DBG_XID, "%s: OLE xid: 0x%x is non-local\n", __func__, xid->xid);
    return 0;
  }
  summary *s = summary_of(e);
  uint32_t loc = 0, rc = 0;
  ole *o = take_slot(__func__, s, &loc, &rc);
  if (o == nullptr) return rc;
  *o = rec;
  xid->ole_loc[0] = loc;
  s->block[loc / kSlots]->used++;
  e.ole_count++;
  if (!ndf) {
    e.fwd_count++;
    e.evpn_fwd_count++;
  }
  SNOOP_SHM(snoop::DBG_XID, "%s: Added EVPN OLE xid: 0x%x at location %d\n", __func__, xid->xid, loc);
  return 0;
}

uint32_t dnx_l2fib_shm_create_xid(dnx_l2fib_leaf_ctx_type *leaf, dnx_l2fib_xid_ctx_type *xid) {
  if (platf_ctx == nullptr || leaf == nullptr || xid == nullptr) return snoop::ERR_ARG;
  if ((xid->flags & XID_F_EVPN) != 0) return dnx_l2fib_snoop_shm_create_evpn_xid(leaf, xid);
  if (entry_at(leaf->pool_index) == nullptr || leaf->entry_allocated == 0) {
    SNOOP_SHM(snoop::DBG_ENTRY, "%s: Route not allocated for leaf %p, shm_index:%d, is_bvi:%d\n", __func__,
              static_cast<void *>(leaf), leaf->pool_index, leaf->bvi);
    if (const uint32_t rc = dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_MCAST_LEAF, leaf, 0)) return rc;
    leaf->entry_allocated = 1;
  }
  entry &e = *entry_at(leaf->pool_index);
  if (e.ole_summary == nullptr)
    if (const uint32_t rc = snoop_shm_allocate_ole_block_info(&e)) return rc;
  if (e.ole_count >= kMaxOles) {
    eqo_errmsg(eqo_msg_rec_l2fib_snoop_velkor_err_exceed_maximum_ole_getfn(), 6, addr_text(leaf->source),
               addr_text(leaf->group), static_cast<int>(kMaxOles));
    return 0;
  }
  dnx_l2fib_snoop_shm_xid_create_sanity_check(leaf, xid, e.ole_count);
  std::fill(std::begin(xid->ole_loc), std::end(xid->ole_loc), kNoLocation);
  summary *s = summary_of(e);
  uint32_t loc = 0, rc = 0;
  ole *o = take_slot(__func__, s, &loc, &rc);
  if (o == nullptr) return rc;
  *o = ole{};
  o->flags = xid->npu;
  if (xid->is_bundle != 0) {
    o->out_intf = xid->selected_member;
    o->flags |= OLE_BUNDLE;
    o->l2port_ref = xid->selected_member;
    o->kind = xid->parent_ifh == xid->ifh ? KIND_BUNDLE : KIND_BUNDLE_SUBIF;
  } else {
    o->out_intf = xid->ifh;
    o->l2port_ref = xid->parent_ifh != 0 ? xid->parent_ifh : xid->ifh;
    o->kind = xid->parent_ifh != 0 ? KIND_PORT_SUBIF : KIND_PORT;
  }
  o->l2intf_ref = xid->ifh;
  o->xid = xid->xid;
  bool forwarding = xid->ndf == 0;
  if (evpn_fc_enabled != 0) {
    // Under fast convergence every OLE forwards; the port's own flag tells the data path which to use.
    const auto *bp = static_cast<const l2fib::dnx_l2fib_bport_ctx_type *>(xid->bport_ctx);
    if (bp != nullptr && (bp->flags & l2fib::BP_F_FEAT_A_15) != 0) o->flags |= OLE_FC_BPORT;
    forwarding = true;
  }
  set_ole_state(*o, forwarding ? OLE_FORWARDING : OLE_PRESENT);
  if (forwarding) e.fwd_count++;
  e.ole_count++;
  xid->ole_loc[0] = loc;
  s->block[loc / kSlots]->used++;
  SNOOP_SHM(snoop::DBG_XID, "%s: ifh 0x%x added in location %d, shm_index %d\n", __func__, xid->ifh, loc,
            leaf->pool_index);
  return 0;
}

uint32_t dnx_l2fib_shm_delete_xid(dnx_l2fib_leaf_ctx_type *leaf, dnx_l2fib_xid_ctx_type *xid) {
  if (platf_ctx == nullptr || leaf == nullptr || xid == nullptr) return snoop::ERR_ARG;
  const bool evpn = (xid->flags & XID_F_EVPN) != 0;
  if (evpn)
    SNOOP_SHM(snoop::DBG_XID, "%s: Entered (S,G):(%s,%s), xid: 0x%x, shm_index %d\n", "dnx_l2fib_snoop_shm_delete_evpn_xid",
              addr_text(leaf->source), addr_text(leaf->group), xid->xid, leaf->pool_index);
  entry *e = entry_at(leaf->pool_index);
  summary *s = e != nullptr ? summary_of(*e) : nullptr;
  const uint32_t loc = xid->ole_loc[0];
  ole *o = slot_at(s, loc);
  if (o == nullptr) {
    if (evpn)
      SNOOP_SHM(snoop::DBG_XID, "%s: Looks like OLE with xid 0x%x is already freed, continue\n",
                "dnx_l2fib_snoop_shm_delete_evpn_xid", xid->xid);
    return 0;
  }
  const uint32_t st = ole_state(*o);
  if (st == OLE_FREE || o->xid != xid->xid) return 0;
  if (st == OLE_FORWARDING) {
    e->fwd_count = less_one(e->fwd_count);
    if (evpn) e->evpn_fwd_count = less_one(e->evpn_fwd_count);
  }
  release_slot(*e, *s, loc);
  if (evpn) {
    SNOOP_SHM(snoop::DBG_XID, "%s: Marked OLE with xid: 0x%x as FREE\n", "dnx_l2fib_snoop_shm_delete_evpn_xid",
              xid->xid);
    xid->ole_loc[0] = kNoLocation;
  }
  return 0;
}

uint32_t dnx_l2fib_shm_modify_xid(dnx_l2fib_leaf_ctx_type *leaf, dnx_l2fib_xid_ctx_type *xid) {
  if (platf_ctx == nullptr || leaf == nullptr || xid == nullptr) return snoop::ERR_ARG;
  const uint32_t want = evpn_fc_enabled != 0 || xid->ndf == 0 ? OLE_FORWARDING : OLE_PRESENT;
  entry *e = entry_at(leaf->pool_index);
  ole *o = slot_at(e != nullptr ? summary_of(*e) : nullptr, xid->ole_loc[0]);
  if (o == nullptr) return 0;
  const uint32_t st = ole_state(*o);
  if (st == OLE_FREE || st == want || o->xid != xid->xid) return 0;
  const bool evpn = (xid->flags & XID_F_EVPN) != 0;
  if (want == OLE_FORWARDING) {
    e->fwd_count++;
    if (evpn) e->evpn_fwd_count++;
  } else if (st == OLE_FORWARDING) {
    e->fwd_count = less_one(e->fwd_count);
    if (evpn) e->evpn_fwd_count = less_one(e->evpn_fwd_count);
  }
  SNOOP_SHM(snoop::DBG_XID, "%s: Changed state of OLE with ifhandle 0x%x to %d\n", __func__, xid->ifh, want);
  set_ole_state(*o, want);
  return 0;
}

}  // extern "C"
