// The snooping pool as a restart finds it: a first part builds an image in the core's window (a bridge with a
// flood list, two routes with XIDs, one of them an EVPN peer's), the input then overwrites what a crash or a stray
// write could leave in the fields the pool reads back (states, counts, current blocks, next-free slots, used
// counts, XID locations, the hint, entry indexes, OLE flags, a route's prefix length and address families), and then
// drives allocate, free, add, remove, modify, flood-list rewrite, summary copy, a route's outgoing list, its IRB
// notification and its bundle hash over it. Nothing may read or write outside its blocks.
//
// Input: a byte n, then n changes of 6 bytes (kind, which, 32-bit value), then one byte per operation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/common/ctl.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/shm/shm_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "snoop_internal.h"

namespace {

using namespace l2fib::snoop;

// A failed check aborts the process, so the fuzzer sees a crash and keeps the input that caused
// it.
void check(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "l2snoop_pool_image_fuzz: check at line %d failed\n", line);
  std::abort();
}
#define CHECK(ok) check((ok), __LINE__)

// XIDs 0 to 2 belong to the first route and 3 to 5 to the second; build and leaf_of both rely on
// this split.
constexpr uint32_t kXids = 6;
// Routes that build gives no entry, kept for operation 0 to allocate.
constexpr uint32_t kSpareLeaves = 4;

struct image {
  l2fib::dnx_l2fib_brg_ctx_type brg;
  dnx_l2fib_leaf_ctx_type leaf[2];
  dnx_l2fib_leaf_ctx_type spare[kSpareLeaves];
  dnx_l2fib_xid_ctx_type xid[kXids];
  std::vector<dnx_l2fib_shm_ole_type> flood;
};

dnx_l2mc_addr_type v4(uint8_t a, uint8_t d) {
  dnx_l2mc_addr_type r{};
  r.family = FAMILY_IPV4;
  r.addr[0] = a;
  r.addr[3] = d;
  return r;
}

// The key has to match the bridge's id and the iml and peer_ip of XID 5 in build, which is the
// EVPN peer's.
void evpn_list() {
  dpa_l2bridgeolist *o = dpa_l2bridgeolist_ctor(64);
  CHECK(o != nullptr);
  dpa_l2bridgeolist_key key{};
  key.bridge_id = 8;
  key.iml = 16;
  key.peer_ip = 0x0a000009;
  dpa_l2bridgeolist_set_key(o, key);
  dpa_l2bridgeolist_set_bdl_npu_mask(o, 0x6);
  dpa_l2bridgeolist_set_intf(o, 0x7000);
  dpa_l2bridgeolist_set_encap_id_1(o, 0x8000);
  CHECK(dpa_l2bridgeolist_create(o) == 0);
  dpa_l2bridgeolist_dtor(o);
}

// A fresh window with the image in it.
void build(image &im) {
  // The old window goes before the platform pointer is fetched again, so no damage from the
  // previous input survives in it.
  hostos_ctl_reset_all();
  shmwin_ctl_remove(L2FIB_SHM_WINDOW);
  platf_ctx = l2fib_shm_get_platform_info();
  CHECK(platf_ctx != nullptr);
  // Operation 7 flips this global, so it is put back here for an input to replay the same way.
  evpn_fc_enabled = 0;
  evpn_list();
  im = image{};
  im.brg.bridge_id = 8;
  CHECK(dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_BRIDGE, &im.brg, 1) == 0);
  im.flood.resize(70);
  // Every ninth entry is an EVPN one: 0, 9 and so on up to 63, eight of the 70.
  for (uint32_t i = 0; i < im.flood.size(); i++) im.flood[i] = {0x100 + i, 0, i % 9 == 0 ? OLE_EVPN : 1u, 0, 0,
                                                                0x100 + i, 0x100 + i, 0, i, 0, 0, 0};
  dnx_l2fib_update_shm_ole_block(l2fib::OBJ_BRIDGE, &im.brg, 70, im.flood.data());
  for (uint32_t l = 0; l < 2; l++) {
    im.leaf[l].key.protocol = PROTO_IPV4;
    im.leaf[l].prefix_len = 32;
    im.leaf[l].entry_allocated = 1;
    im.leaf[l].source = v4(l == 0 ? 0 : 10, 1);
    im.leaf[l].group = v4(239, 1);
    im.leaf[l].bridge_id = 8;
  }
  for (uint32_t i = 0; i < kXids; i++) {
    dnx_l2fib_xid_ctx_type &x = im.xid[i];
    x.xid = i + 1;
    x.ifh = 0x1000 + i;
    x.npu = static_cast<uint8_t>(i);
    x.ndf = i == 2;
    x.is_bundle = i == 4;
    x.parent_ifh = i == 4 ? x.ifh : 0;
    x.selected_member = 0x2000;
    if (i == 5) {
      x.flags = XID_F_EVPN;
      x.iml = 16;
      x.peer_ip = 0x0a000009;
    }
    // Set before the create call, since a new XID has no place in any block yet.
    std::fill(std::begin(x.ole_loc), std::end(x.ole_loc), kNoLocation);
    CHECK(dnx_l2fib_shm_create_xid(&im.leaf[i < 3 ? 0 : 1], &x) == 0);
  }
}

// Selects the bridge for a remainder of 0, else a route: 5 gives 5 % 3 = 2, the second route.
// Change 8 can store any pool index, so one out of range yields null and callers must test for it.
dnx_l2fib_shm_entry_type *entry(image &im, uint32_t which) {
  const uint32_t idx = which % 3 == 0 ? im.brg.pool_index : im.leaf[which % 3 - 1].pool_index;
  return idx < kPoolEntries ? &pool_of(platf_ctx)[idx] : nullptr;
}

dnx_l2fib_leaf_ctx_type &leaf_of(image &im, uint32_t x) { return im.leaf[x < 3 ? 0 : 1]; }

// The entry, summary and block are resolved before the switch, so a new pool index from kind 8
// redirects only later changes and operations. With which = 5 the entry is the second route's and
// the block is 1 % kBlocks.
void change(image &im, uint8_t kind, uint8_t which, uint32_t v) {
  dnx_l2fib_shm_entry_type *e = entry(im, which);
  auto *s = e != nullptr ? static_cast<dnx_l2fib_shm_ole_summary_type *>(e->ole_summary) : nullptr;
  dnx_l2fib_shm_ole_block_type *b = s != nullptr ? s->block[(which >> 2) % kBlocks] : nullptr;
  switch (kind % 12) {
    case 0: if (e) e->state = v; break;
    case 1: if (e) e->ole_count = static_cast<uint16_t>(v); break;
    case 2: if (e) e->fwd_count = static_cast<uint16_t>(v); break;
    case 3: if (s) s->current = v; break;
    case 4: if (b) b->next_free = static_cast<uint8_t>(v); break;
    case 5: if (b) b->used = static_cast<uint8_t>(v); break;
    case 6: im.xid[which % kXids].ole_loc[0] = v; break;
    case 7: platf_ctx->next_free = v; break;
    case 8:
      if (which % 3 == 0) im.brg.pool_index = v;
      else im.leaf[which % 3 - 1].pool_index = v;
      break;
    // The slot is reduced to stay inside the block, while the flags take the whole value.
    case 9: if (b) b->ole[v % kSlots].flags = v; break;
    case 10: im.leaf[which % 2].prefix_len = v; break;
    // One value feeds several fields: 0x00020A04 gives source family 4, group family 10, and 2 for
    // both the protocol and the EVPN count.
    case 11:
      im.leaf[which % 2].source.family = static_cast<uint8_t>(v);
      im.leaf[which % 2].group.family = static_cast<uint8_t>(v >> 8);
      im.leaf[which % 2].key.protocol = v >> 16;
      if (e) e->evpn_fwd_count = static_cast<uint16_t>(v >> 16);
      break;
  }
}

// Action and argument come from overlapping bits of one byte: 43 gives action 3 and argument 5,
// which deletes XID 5 from the second route.
void operate(image &im, uint8_t op) {
  const uint32_t arg = op >> 3;
  dnx_l2fib_xid_ctx_type &x = im.xid[arg % kXids];
  dnx_l2fib_shm_ole_block_summary_type copy;
  switch (op % 10) {
    case 0: {
      // Arguments 1 and 5 both pick spare route 1, so a route that already had an allocation can
      // come back with another source.
      dnx_l2fib_leaf_ctx_type &l = im.spare[arg % kSpareLeaves];
      l.source = v4(10, static_cast<uint8_t>(arg));
      l.group = v4(224, 0);
      (void)dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_MCAST_LEAF, &l, arg);
      break;
    }
    // An argument such as 3 frees index 12297, taken from no entry; the others free the chosen
    // entry's own index, or 0 when there is none.
    case 1: dnx_l2fib_free_shm_entry_index(arg % 4 == 3 ? arg * 4099 : (entry(im, arg) ? entry(im, arg)->own_index : 0)); break;
    case 2: (void)dnx_l2fib_shm_create_xid(&leaf_of(im, arg % kXids), &x); break;
    case 3: (void)dnx_l2fib_shm_delete_xid(&leaf_of(im, arg % kXids), &x); break;
    case 4:
      // The flip gives the modify call a real difference to carry, and it stays for later
      // operations.
      x.ndf ^= 1u;
      (void)dnx_l2fib_shm_modify_xid(&leaf_of(im, arg % kXids), &x);
      break;
    case 5: {
      // The argument is at most 31, so the count runs from 0, an empty list, to 899.
      const uint32_t n = (arg * 29) % 900;
      // The list starts with 70 entries and never shrinks, so back() is valid and the data always
      // covers n entries.
      if (im.flood.size() < n) im.flood.resize(n, im.flood.back());
      dnx_l2fib_update_shm_ole_block(arg % 2 ? l2fib::OBJ_BRIDGE : l2fib::OBJ_MCAST_LEAF,
                                     arg % 2 ? static_cast<void *>(&im.brg) : static_cast<void *>(&im.leaf[1]), n,
                                     im.flood.data());
      break;
    }
    case 6:
      if (dnx_l2fib_shm_entry_type *e = entry(im, arg))
        dnx_l2fib_snoop_shm_get_ole_block_summary(static_cast<dnx_l2fib_shm_ole_summary_type *>(e->ole_summary),
                                                  &copy);
      break;
    case 7:
      evpn_fc_enabled ^= 1u;
      dnx_l2fib_update_shm_entry_info(l2fib::OBJ_MCAST_LEAF, &im.leaf[arg % 2], 0);
      break;
    case 8: {
      dnx_l2fib_leaf_ctx_type &l = im.leaf[arg % 2];
      // The argument's bits overlap here too: 6 means the first route, programmed, with a BVI and
      // MCID 0x5006.
      l.mgid_flags = MGID_ACTIVE;
      l.olist_programmed = (arg >> 1) & 1;
      l.bvi = (arg >> 2) & 1;
      l.egress_mcid = 0x5000 + (arg & 7);
      (void)dnx_l2fib_snoop_create_olist(&l, "s", "g");
      break;
    }
    case 9: {
      dnx_l2fib_leaf_ctx_type &l = im.leaf[arg % 2];
      (void)dnx_l2mc_irb_nfn_route_update(l2fib::OBJ_MCAST_LEAF, &l, nullptr, "s", "g");
      (void)dnx_l2fib_irb_nfn_flood_update(&im.brg, nullptr);
      (void)dnx_l2mc_route_hash_compute(&l.source, &l.group, arg);
      // 46 bytes hold the longest IPv6 text and its terminator; change 11 may have left any family
      // value in these addresses.
      char text[46];
      (void)dnx_l2mc_ipaddr_st_to_str(&l.source, text);
      (void)dnx_l2mc_ipaddr_st_to_str(&l.group, text);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool root = fuzzsupport::use_private_root("l2snoop_pool_image");
  CHECK(root);
  static image im;
  build(im);
  size_t pos = 0;
  const size_t n = size > 0 ? data[pos++] : 0;
  // Stops when fewer than six bytes remain, and those become operations: with n = 2 and nine bytes
  // in all, one change is made and the last two bytes are operations.
  for (size_t i = 0; i < n && pos + 6 <= size; i++, pos += 6) {
    uint32_t v = 0;
    // Copied because the value may lie at an unaligned address.
    std::memcpy(&v, data + pos + 2, sizeof v);
    change(im, data[pos], data[pos + 1], v);
  }
  for (; pos < size; pos++) operate(im, data[pos]);
  // The pool is left whole: every entry frees.
  for (uint32_t i = 0; i < 3; i++)
    if (dnx_l2fib_shm_entry_type *e = entry(im, i)) dnx_l2fib_free_shm_entry_index(e->own_index);
  // Entries taken by spare routes may still be held here; the next build removes the window they
  // are in.
  return 0;
}
