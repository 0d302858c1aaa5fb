// The snooping library's entry pool and OLE storage in the core's shared memory, driven through its exported
// functions (as the bridging and snooping handlers call them) on a core started by the driver. Each scenario runs
// in a process of its own; the pool lives as long as the run directory.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/rundir/rundir.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "l2snoop_support.h"
#include "tests/support/hostos_test.h"

namespace l2snoop_pool {

using namespace l2snoop_test;
using sn::dnx_l2fib_leaf_ctx_type;
using sn::dnx_l2fib_shm_entry_type;
using sn::dnx_l2fib_shm_ole_summary_type;
using sn::dnx_l2fib_shm_ole_type;
using sn::dnx_l2fib_xid_ctx_type;

constexpr uint32_t kNoEntry = 0x46e9ea00u;
constexpr uint32_t kNoShm = 0xc6e98200u;

// The pool's front door, as the other libraries find it.
struct pool_api {
  uint32_t (*alloc)(uint32_t, void *, uint32_t);
  void (*free)(uint32_t);
  void (*valid)(uint32_t, void *, uint32_t);
  void (*rewrite)(uint32_t, void *, uint32_t, const dnx_l2fib_shm_ole_type *);
  void (*copy)(const dnx_l2fib_shm_ole_summary_type *, sn::dnx_l2fib_shm_ole_block_summary_type *);
  uint32_t (*add)(dnx_l2fib_leaf_ctx_type *, dnx_l2fib_xid_ctx_type *);
  uint32_t (*remove)(dnx_l2fib_leaf_ctx_type *, dnx_l2fib_xid_ctx_type *);
  uint32_t (*modify)(dnx_l2fib_leaf_ctx_type *, dnx_l2fib_xid_ctx_type *);

  static pool_api get() {
    return {sym<decltype(alloc)>("dnx_l2fib_allocate_shm_entry_index"),
            sym<decltype(free)>("dnx_l2fib_free_shm_entry_index"),
            sym<decltype(valid)>("dnx_l2fib_update_shm_entry_info"),
            sym<decltype(rewrite)>("dnx_l2fib_update_shm_ole_block"),
            sym<decltype(copy)>("dnx_l2fib_snoop_shm_get_ole_block_summary"),
            sym<decltype(add)>("dnx_l2fib_shm_create_xid"),
            sym<decltype(remove)>("dnx_l2fib_shm_delete_xid"),
            sym<decltype(modify)>("dnx_l2fib_shm_modify_xid")};
  }
};

dnx_l2fib_shm_entry_type *pool() { return sn::pool_of(l2fib_shm_get_platform_info()); }
uint32_t &hint() { return l2fib_shm_get_platform_info()->next_free; }

sn::dnx_l2mc_addr_type v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  sn::dnx_l2mc_addr_type r{};
  r.family = sn::FAMILY_IPV4;
  r.addr[0] = a;
  r.addr[1] = b;
  r.addr[2] = c;
  r.addr[3] = d;
  return r;
}

// A route (S,G) in bridge 7 without a pool entry yet.
dnx_l2fib_leaf_ctx_type route(uint32_t bridge = 7) {
  dnx_l2fib_leaf_ctx_type l{};
  l.source = v4(10, 0, 0, 1);
  l.group = v4(239, 1, 1, 1);
  l.bridge_id = bridge;
  l.egress_mcid = 0x5001;
  return l;
}

dnx_l2fib_xid_ctx_type port_xid(uint32_t id, uint32_t ifh) {
  dnx_l2fib_xid_ctx_type x{};
  x.xid = id;
  x.ifh = ifh;
  x.npu = 1;
  std::fill(std::begin(x.ole_loc), std::end(x.ole_loc), sn::kNoLocation);
  return x;
}

dnx_l2fib_shm_entry_type &entry_of(const dnx_l2fib_leaf_ctx_type &l) { return pool()[l.pool_index]; }
dnx_l2fib_shm_ole_summary_type *summary_of(const dnx_l2fib_leaf_ctx_type &l) {
  return static_cast<dnx_l2fib_shm_ole_summary_type *>(entry_of(l).ole_summary);
}
const dnx_l2fib_shm_ole_type &ole_at(const dnx_l2fib_leaf_ctx_type &l, uint32_t loc) {
  return summary_of(l)->block[loc / 64]->ole[loc % 64];
}

size_t syslogs(const char *mnemonic) {
  size_t n = 0;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0) n++;
  }
  return n;
}

// ---- Entries ----

LC_CHILD(snoop_pool_entries) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  dnx_l2fib_shm_entry_type *p = pool();
  l2fib::dnx_l2fib_brg_ctx_type brg[12] = {};

  // An empty pool hands out 1, then 2.
  for (uint32_t i = 1; i <= 10; i++) {
    brg[i].bridge_id = 100 + i;
    SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &brg[i], 900 + i) == 0);
    SNOOP_CHECK(brg[i].pool_index == i && p[i].state == 1 && p[i].own_index == i && p[i].msg_type == 0);
    SNOOP_CHECK(brg[i].ole_summary == p[i].ole_summary && brg[i].ole_summary != nullptr);
    auto *s = static_cast<dnx_l2fib_shm_ole_summary_type *>(p[i].ole_summary);
    SNOOP_CHECK(s->block[0] != nullptr && s->num_blocks == 1 && s->current == 0);
  }
  SNOOP_CHECK(hint() == 11);
  // Trace of a bridge's entry: index, bridge, 0, transaction.
  const auto ev = snoop_records("events");
  const auto it = std::find_if(ev.begin(), ev.end(), [](const l2snoop_test::trace_rec &r) { return r.id == ((4ull << 32) | 1137); });
  SNOOP_CHECK(it != ev.end() && it->words == (std::vector<uint64_t>{1, 101, 0, 901}));

  // Freeing clears the entry but leaves the hint; allocation goes on at 11, 12.
  api.free(3);
  SNOOP_CHECK(p[3].state == 0 && p[3].ole_summary == nullptr && p[3].ole_count == 0 && p[3].own_index == 0);
  SNOOP_CHECK(hint() == 11);
  api.free(102400);  // past the pool: nothing
  SNOOP_CHECK(hint() == 11 && p[4].state == 1);
  l2fib::dnx_l2fib_brg_ctx_type b11{}, b12{}, blast{}, bwrap{};
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &b11, 0) == 0 && b11.pool_index == 11);
  // Entries 13 to 102,398 in use (as a pool image leaves them; the window cannot hold a summary for each).
  for (uint32_t i = 13; i < 102399; i++) p[i].state = 1;
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &b12, 0) == 0 && b12.pool_index == 12 && hint() == 102399);
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &blast, 0) == 0 && blast.pool_index == 102399);
  SNOOP_CHECK(hint() == 3);  // wrapped to the freed one
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &bwrap, 0) == 0 && bwrap.pool_index == 3);
  // That was the last free entry: the hint is 0 and the next allocation fails.
  SNOOP_CHECK(hint() == 0);
  l2fib::dnx_l2fib_brg_ctx_type none{};
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &none, 0) == kNoEntry && none.pool_index == 0);
  // A freed entry is found by the search.
  api.free(2);
  SNOOP_CHECK(hint() == 0);
  l2fib::dnx_l2fib_brg_ctx_type again{};
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &again, 0) == 0 && again.pool_index == 2 && hint() == 0);
  // A hint read back past the pool, or naming an entry in use, is not followed.
  api.free(5);
  for (uint32_t bad : {102400u, 0xffffffffu, 4u}) {
    hint() = bad;
    l2fib::dnx_l2fib_brg_ctx_type b{};
    SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &b, 0) == 0 && b.pool_index == 5);
    api.free(5);
  }
  // The entry-info slot marks valid; other types are ignored.
  p[6].state = 2;
  api.valid(l2fib::OBJ_BRIDGE, &brg[6], 0);
  SNOOP_CHECK(p[6].state == 1);
  p[6].state = 2;
  api.valid(l2fib::OBJ_MCAST_TABLE, &brg[6], 0);
  SNOOP_CHECK(p[6].state == 2);
  l2::driver_stop();
  return 0;
}

// A leaf's entry carries its route's class: default route 1, (*,G) 2, (S,G) 3.
LC_CHILD(snoop_pool_leaf_types) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  struct row {
    sn::dnx_l2mc_addr_type s, g;
    uint32_t type;
    const char *stext, *gtext;
  };
  sn::dnx_l2mc_addr_type v6_any{}, v6_all{}, v6_src{};
  v6_any.family = v6_all.family = v6_src.family = sn::FAMILY_IPV6;
  v6_all.addr[0] = 0xff;
  v6_src.addr[0] = 0x20;
  v6_src.addr[15] = 1;
  const row kRows[] = {
      {v4(0, 0, 0, 0), v4(224, 0, 0, 0), 1, "0.0.0.0", "224.0.0.0"},
      {v4(0, 0, 0, 0), v4(239, 1, 1, 1), 2, "0.0.0.0", "239.1.1.1"},
      {v4(10, 0, 0, 1), v4(239, 1, 1, 1), 3, "10.0.0.1", "239.1.1.1"},
      {v6_any, v6_all, 1, "::", "ff00::"},
      {v6_src, v6_all, 3, "2000::1", "ff00::"},
  };
  for (const row &r : kRows) {
    dnx_l2fib_leaf_ctx_type l = route();
    l.source = r.s;
    l.group = r.g;
    SNOOP_CHECK(api.alloc(l2fib::OBJ_MCAST_LEAF, &l, 77) == 0);
    SNOOP_CHECK(entry_of(l).msg_type == r.type && l.ole_summary == entry_of(l).ole_summary);
    // The trace: index, source and group as text, type, transaction.
    bool found = false;
    const auto ev = snoop_records("events");
    for (const l2snoop_test::trace_rec &e : ev)
      if (e.id == ((6ull << 40) | (5ull << 32) | 1136) && e.words.size() == 5 && e.words[0] == l.pool_index &&
          e.words[3] == r.type && e.words[4] == 77)
        found = true;
    SNOOP_CHECK(found);
    const char *(*text)(const sn::dnx_l2mc_addr_type *) = sym<decltype(text)>("dnx_l2mc_ipaddr_string");
    SNOOP_CHECK(std::strcmp(text(&r.s), r.stext) == 0 && std::strcmp(text(&r.g), r.gtext) == 0);
  }
  l2::driver_stop();
  return 0;
}

// The core's shared memory runs out: the summary (1134) or the block (1135); a summary whose block cannot be had
// is given back.
LC_CHILD(snoop_pool_shm_exhausted) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  void *probe = l2fib_shm_alloc(sizeof(dnx_l2fib_shm_ole_summary_type));
  l2fib_shm_free(probe);
  for (int skip : {0, 1}) {
    SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, ENOMEM, skip, 1) == 0);
    l2fib::dnx_l2fib_brg_ctx_type b{};
    SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &b, 0) == kNoShm);
    SNOOP_CHECK(b.pool_index == 0 && pool()[1].state == 0 && pool()[1].ole_summary == nullptr);
    const uint64_t point = skip == 0 ? 1134 : 1135;
    const auto ev = snoop_records("errors");
    SNOOP_CHECK(!ev.empty() && ev.back().id == ((2ull << 32) | point) && ev.back().words[1] == kNoShm);
    // Nothing stays in the arena: the next block of that size is where the probe was.
    void *again = l2fib_shm_alloc(sizeof(dnx_l2fib_shm_ole_summary_type));
    SNOOP_CHECK(again == probe);
    l2fib_shm_free(again);
  }
  l2::driver_stop();
  return 0;
}

// ---- OLE storage ----

// Flood lists: the whole list replaced by its non-EVPN records, at most 768, with their words.
LC_CHILD(snoop_pool_flood_list) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  l2fib::dnx_l2fib_brg_ctx_type b{};
  b.bridge_id = 9;
  SNOOP_CHECK(api.alloc(l2fib::OBJ_BRIDGE, &b, 0) == 0);
  dnx_l2fib_shm_entry_type &e = pool()[b.pool_index];

  std::vector<dnx_l2fib_shm_ole_type> recs(800 + 40);
  for (uint32_t i = 0; i < recs.size(); i++) {
    dnx_l2fib_shm_ole_type &r = recs[i];
    r = {0x100 + i, 0x200 + i, 0xffffffffu, 3, 4, 0x300 + i, 0x400 + i, 7, 0x500 + i, 0x600 + i, 0x700 + i, i};
    if (i % 21 == 20) r.flags = sn::OLE_EVPN;  // 40 EVPN records among 840: never stored, never counted
    else r.flags = 0xffffffffu & ~sn::OLE_EVPN;
  }
  api.rewrite(l2fib::OBJ_BRIDGE, &b, static_cast<uint32_t>(recs.size()), recs.data());
  auto *s = static_cast<dnx_l2fib_shm_ole_summary_type *>(e.ole_summary);
  SNOOP_CHECK(e.state == 1 && e.ole_count == 768 && e.fwd_count == 768 && s->current == 12 && s->num_blocks == 12);
  sn::dnx_l2fib_shm_ole_block_summary_type copy{};
  std::memset(&copy, 0xee, sizeof copy);
  api.copy(s, &copy);
  SNOOP_CHECK(copy.current == 12 && copy.zero == 0);
  for (uint32_t k = 0; k < 12; k++)
    SNOOP_CHECK(copy.block[k] == s->block[k] && copy.used[k] == 64 && copy.next_free[k] == 64);
  // The first stored record is record 0; the one at location 20 is record 21 (record 20 is EVPN).
  const dnx_l2fib_shm_ole_type &o = s->block[0]->ole[20];
  SNOOP_CHECK(o.out_intf == 0x100 + 21 && o.bundle_parent == 0x200 + 21 && o.l2intf_ref == 0x300 + 21 &&
              o.l2port_ref == 0x400 + 21 && o.xid == 0x500 + 21 && o.pw_encap_id == 0x600 + 21 &&
              o.bvi_fgid == 0x700 + 21 && o.count == 21);
  SNOOP_CHECK(o.kind == 0 && o.evpn_encap_id == 0 && o.word7 == 0);
  // NPU, bundle, PW and PW type copied; EVPN, the fast-convergence bit and bit 31 not; state forwarding.
  SNOOP_CHECK(o.flags == (0x0001ffffu | (1u << 19) | (7u << 20) | (2u << 23)));

  // A rewrite that cannot get its summary leaves the entry in state 2 without a list; the next one completes.
  SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1) == 0);
  api.rewrite(l2fib::OBJ_BRIDGE, &b, 3, recs.data());
  SNOOP_CHECK(e.state == 2 && e.ole_summary == nullptr && e.ole_count == 0);
  api.rewrite(l2fib::OBJ_BRIDGE, &b, 3, recs.data());
  SNOOP_CHECK(e.state == 1 && e.ole_count == 3 && e.fwd_count == 3);
  // An empty list leaves an entry without a summary; the summary copy of none is all zero.
  api.rewrite(l2fib::OBJ_BRIDGE, &b, 0, recs.data());
  SNOOP_CHECK(e.state == 1 && e.ole_count == 0 && e.ole_summary == nullptr);
  std::memset(&copy, 0xee, sizeof copy);
  api.copy(nullptr, &copy);
  const sn::dnx_l2fib_shm_ole_block_summary_type zero{};
  SNOOP_CHECK(std::memcmp(&copy, &zero, sizeof copy) == 0);
  l2::driver_stop();
  return 0;
}

// One XID's OLE in a route's entry: slots in order, a released slot taken next, the current block as blocks fill.
LC_CHILD(snoop_pool_xid_slots) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  dnx_l2fib_leaf_ctx_type l = route();
  std::vector<dnx_l2fib_xid_ctx_type> x;
  for (uint32_t i = 0; i < 200; i++) x.push_back(port_xid(i + 1, 0x1000 + i));
  // The first add gives the leaf its entry.
  SNOOP_CHECK(api.add(&l, &x[0]) == 0 && l.entry_allocated == 1 && l.pool_index == 1 && entry_of(l).msg_type == 3);
  for (uint32_t i = 1; i < 3; i++) SNOOP_CHECK(api.add(&l, &x[i]) == 0);
  for (uint32_t i = 0; i < 3; i++) SNOOP_CHECK(x[i].ole_loc[0] == i && x[i].ole_loc[1] == sn::kNoLocation);
  // The slot as written: a port without a parent.
  const dnx_l2fib_shm_ole_type &o = ole_at(l, 1);
  SNOOP_CHECK(o.out_intf == 0x1001 && o.l2intf_ref == 0x1001 && o.l2port_ref == 0x1001 && o.kind == 1 &&
              o.xid == 2 && o.flags == (1u | (2u << 23)));
  SNOOP_CHECK(api.remove(&l, &x[1]) == 0 && sn::ole_state(ole_at(l, 1)) == 0 && entry_of(l).ole_count == 2);
  SNOOP_CHECK(api.add(&l, &x[3]) == 0 && x[3].ole_loc[0] == 1);
  SNOOP_CHECK(api.add(&l, &x[4]) == 0 && x[4].ole_loc[0] == 3);
  // Fill block 0: the current block moves to 1, not yet allocated.
  for (uint32_t i = 5; i < 65; i++) SNOOP_CHECK(api.add(&l, &x[i]) == 0);  // x[i] at i - 1
  dnx_l2fib_shm_ole_summary_type *s = summary_of(l);
  SNOOP_CHECK(s->block[0]->next_free == 64 && s->block[0]->used == 64 && s->current == 1 && s->block[1] == nullptr);
  // A slot freed in the full block makes it current again (the current one is not allocated).
  SNOOP_CHECK(api.remove(&l, &x[10]) == 0 && s->current == 0 && s->block[0]->next_free == 9);
  SNOOP_CHECK(api.add(&l, &x[66]) == 0 && x[66].ole_loc[0] == 9 && s->current == 1);
  // Block 1 gets one OLE, then a slot of block 0 is freed: block 1 stays current; when it fills, the earlier
  // block with room comes before a new one.
  SNOOP_CHECK(api.add(&l, &x[67]) == 0 && x[67].ole_loc[0] == 64);
  SNOOP_CHECK(api.remove(&l, &x[20]) == 0 && s->current == 1 && s->block[0]->next_free == 19);
  for (uint32_t i = 68; i < 131; i++) SNOOP_CHECK(api.add(&l, &x[i]) == 0);
  SNOOP_CHECK(s->block[1]->next_free == 64 && s->current == 0);
  SNOOP_CHECK(api.add(&l, &x[131]) == 0 && x[131].ole_loc[0] == 19 && s->current == 2 && s->block[2] == nullptr);
  SNOOP_CHECK(api.add(&l, &x[132]) == 0 && x[132].ole_loc[0] == 128 && s->num_blocks == 3);
  SNOOP_CHECK(entry_of(l).ole_count == 129 && entry_of(l).fwd_count == 129);
  // Removing an XID without a location changes nothing.
  dnx_l2fib_xid_ctx_type stray = port_xid(500, 0x5000);
  const dnx_l2fib_shm_entry_type before = entry_of(l);
  SNOOP_CHECK(api.remove(&l, &stray) == 0 && std::memcmp(&before, &entry_of(l), sizeof before) == 0);
  // A location that names another XID's OLE is not released either.
  stray.ole_loc[0] = 0;
  SNOOP_CHECK(api.remove(&l, &stray) == 0 && sn::ole_state(ole_at(l, 0)) == 2);
  l2::driver_stop();
  return 0;
}

// Bundles and sub-interfaces, the NDF flag and fast convergence, the 768th OLE and a duplicate add.
LC_CHILD(snoop_pool_xid_states) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  auto *fc = sym<uint32_t *>("evpn_fc_enabled");
  dnx_l2fib_leaf_ctx_type l = route();
  // Kinds: a bundle, a bundle's sub-interface, a port's sub-interface.
  dnx_l2fib_xid_ctx_type bundle = port_xid(1, 0x2000), bsub = port_xid(2, 0x2001), psub = port_xid(3, 0x3001);
  bundle.is_bundle = bsub.is_bundle = 1;
  bundle.parent_ifh = 0x2000;
  bsub.parent_ifh = 0x2000;
  bundle.selected_member = bsub.selected_member = 0x2100;
  bundle.npu = bsub.npu = 4;
  psub.parent_ifh = 0x3000;
  for (auto *x : {&bundle, &bsub, &psub}) SNOOP_CHECK(api.add(&l, x) == 0);
  const dnx_l2fib_shm_ole_type &ob = ole_at(l, 0), &obs = ole_at(l, 1), &ops = ole_at(l, 2);
  SNOOP_CHECK(ob.out_intf == 0x2100 && ob.l2port_ref == 0x2100 && ob.l2intf_ref == 0x2000 && ob.kind == 3 &&
              ob.flags == (4u | sn::OLE_BUNDLE | (2u << 23)));
  SNOOP_CHECK(obs.kind == 4 && obs.out_intf == 0x2100 && obs.l2intf_ref == 0x2001);
  SNOOP_CHECK(ops.kind == 2 && ops.out_intf == 0x3001 && ops.l2port_ref == 0x3000 && ops.l2intf_ref == 0x3001);

  // Not the designated forwarder: present, not counted; the flag clears and a modify makes it forward.
  dnx_l2fib_xid_ctx_type ndf = port_xid(4, 0x4000);
  ndf.ndf = 1;
  SNOOP_CHECK(api.add(&l, &ndf) == 0 && sn::ole_state(ole_at(l, 3)) == 1 && entry_of(l).fwd_count == 3);
  SNOOP_CHECK(api.modify(&l, &ndf) == 0 && entry_of(l).fwd_count == 3);  // no change
  ndf.ndf = 0;
  SNOOP_CHECK(api.modify(&l, &ndf) == 0 && sn::ole_state(ole_at(l, 3)) == 2 && entry_of(l).fwd_count == 4);
  ndf.ndf = 1;
  SNOOP_CHECK(api.modify(&l, &ndf) == 0 && sn::ole_state(ole_at(l, 3)) == 1 && entry_of(l).fwd_count == 3);
  // Under fast convergence every OLE forwards, and bit 18 copies the port's flag 33.
  *fc = 1;
  l2fib::dnx_l2fib_bport_ctx_type bp{};
  bp.flags = l2fib::BP_F_FEAT_A_15;
  dnx_l2fib_xid_ctx_type fcx = port_xid(5, 0x5000);
  fcx.ndf = 1;
  fcx.bport_ctx = &bp;
  SNOOP_CHECK(api.add(&l, &fcx) == 0 && sn::ole_state(ole_at(l, 4)) == 2 && (ole_at(l, 4).flags & sn::OLE_FC_BPORT));
  SNOOP_CHECK(api.modify(&l, &ndf) == 0 && sn::ole_state(ole_at(l, 3)) == 2);
  *fc = 0;

  // Added again while its OLE is live: one syslog, the old OLE released, exactly one OLE for the XID.
  const size_t dup0 = syslogs("DUP_OLE_ADD_ATTEMPT");
  const uint16_t count0 = entry_of(l).ole_count;
  SNOOP_CHECK(api.add(&l, &bundle) == 0);
  SNOOP_CHECK(syslogs("DUP_OLE_ADD_ATTEMPT") == dup0 + 1 && entry_of(l).ole_count == count0);
  int live = 0;
  for (uint32_t loc = 0; loc < 64; loc++) live += sn::ole_state(ole_at(l, loc)) != 0 && ole_at(l, loc).xid == 1;
  SNOOP_CHECK(live == 1);
  syslog_ctl_msg m{};
  SNOOP_CHECK(syslog_ctl_get(syslog_ctl_count() - 1, &m) == 0);
  SNOOP_CHECK(std::strcmp(m.text, "Duplicate OLE Addition OLD_IFH:[00002100], NEW_IFH:[00002100], XID:(00000001), "
                                  "BD-ID:[7], MCID:[20481], S,G:[10.0.0.1,239.1.1.1]") == 0);

  // 768 OLEs: the next add is refused with a rate-limited syslog and answers 0.
  std::vector<dnx_l2fib_xid_ctx_type> more;
  for (uint32_t i = 0; i < 768; i++) more.push_back(port_xid(1000 + i, 0x10000 + i));
  for (uint32_t i = 0; entry_of(l).ole_count < 768; i++) SNOOP_CHECK(api.add(&l, &more[i]) == 0);
  SNOOP_CHECK(summary_of(l)->current == 12);
  const size_t over0 = syslogs("ERR_EXCEED_MAXIMUM_OLE");
  dnx_l2fib_xid_ctx_type extra = port_xid(9999, 0x9999);
  SNOOP_CHECK(api.add(&l, &extra) == 0 && extra.ole_loc[0] == sn::kNoLocation && entry_of(l).ole_count == 768);
  SNOOP_CHECK(api.add(&l, &extra) == 0);
  SNOOP_CHECK(syslogs("ERR_EXCEED_MAXIMUM_OLE") == over0 + 1);  // the second within the minute is held back
  SNOOP_CHECK(syslog_ctl_get(syslog_ctl_count() - 1, &m) == 0 &&
              std::strcmp(m.text, "(10.0.0.1,239.1.1.1) Exceeds Maximum OLE 768 supported in the LC.") == 0);
  // A released slot takes the next add again.
  SNOOP_CHECK(api.remove(&l, &psub) == 0 && api.add(&l, &extra) == 0 && extra.ole_loc[0] == 2);
  l2::driver_stop();
  return 0;
}

// EVPN XIDs: the OLE the NPU's bridge outgoing list holds for the peer.
LC_CHILD(snoop_pool_evpn) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  dnx_l2fib_leaf_ctx_type l = route(21);
  SNOOP_CHECK(api.alloc(l2fib::OBJ_MCAST_LEAF, &l, 0) == 0);
  l.entry_allocated = 1;
  auto program = [](uint32_t iml, uint32_t peer, uint64_t mask, bool set_mask) {
    dpa_l2bridgeolist *o = dpa_l2bridgeolist_ctor(64);
    dpa_l2bridgeolist_key key{};
    key.bridge_id = 21;
    key.iml = iml;
    key.peer_ip = peer;
    dpa_l2bridgeolist_set_key(o, key);
    if (set_mask) dpa_l2bridgeolist_set_bdl_npu_mask(o, mask);
    dpa_l2bridgeolist_set_intf(o, 0x7700 + iml);
    dpa_l2bridgeolist_set_encap_id_1(o, 0x8800 + iml);
    const int rc = dpa_l2bridgeolist_create(o);
    dpa_l2bridgeolist_dtor(o);
    return rc;
  };
  SNOOP_CHECK(program(1, 0x0a000001, 0b1010, true) == 0);
  SNOOP_CHECK(program(2, 0x0a000002, 1ull << 9, true) == 0);
  SNOOP_CHECK(program(3, 0x0a000003, 0, false) == 0);
  auto evpn = [](uint32_t id, uint32_t iml, uint32_t peer) {
    dnx_l2fib_xid_ctx_type x = port_xid(id, 0x6000 + id);
    x.flags = sn::XID_F_EVPN;
    x.iml = iml;
    x.peer_ip = peer;
    return x;
  };
  dnx_l2fib_xid_ctx_type a = evpn(1, 1, 0x0a000001), far = evpn(2, 2, 0x0a000002), nomask = evpn(3, 3, 0x0a000003),
                         missing = evpn(4, 4, 0x0a000004);
  SNOOP_CHECK(api.add(&l, &a) == 0 && a.ole_loc[0] == 0);
  const dnx_l2fib_shm_ole_type &o = ole_at(l, 0);
  SNOOP_CHECK(o.out_intf == 0x0a000001 && o.l2intf_ref == 0x7701 && o.l2port_ref == 0x7701 &&
              o.evpn_encap_id == 0x8801 && o.xid == 1 && o.flags == (3u | sn::OLE_EVPN | (2u << 23)));
  SNOOP_CHECK(entry_of(l).fwd_count == 1 && entry_of(l).evpn_fwd_count == 1 && entry_of(l).ole_count == 1);
  // No NPU among 0-7, or no list yet: nothing added, answer 0.
  SNOOP_CHECK(api.add(&l, &far) == 0 && far.ole_loc[0] == sn::kNoLocation);
  SNOOP_CHECK(api.add(&l, &missing) == 0 && missing.ole_loc[0] == sn::kNoLocation && entry_of(l).ole_count == 1);
  // Without a mask the NPU is 0.
  SNOOP_CHECK(api.add(&l, &nomask) == 0 && nomask.ole_loc[0] == 1 && (ole_at(l, 1).flags & 0xffffu) == 0);
  // NDF moves both counts; removal frees the location.
  a.ndf = 1;
  SNOOP_CHECK(api.modify(&l, &a) == 0 && entry_of(l).fwd_count == 1 && entry_of(l).evpn_fwd_count == 1);
  SNOOP_CHECK(api.remove(&l, &a) == 0 && a.ole_loc[0] == sn::kNoLocation && entry_of(l).evpn_fwd_count == 1);
  SNOOP_CHECK(entry_of(l).ole_count == 1);
  l2::driver_stop();
  return 0;
}

// ---- Restart ----

// A first life allocates, programs and dies without a word; the second attaches through the init callback.
LC_CHILD(snoop_pool_first_life) {
  SNOOP_CHECK(start_core());
  const pool_api api = pool_api::get();
  static dnx_l2fib_leaf_ctx_type l = route();
  static dnx_l2fib_xid_ctx_type x[3] = {port_xid(1, 0x100), port_xid(2, 0x200), port_xid(3, 0x300)};
  for (auto &xi : x) SNOOP_CHECK(api.add(&l, &xi) == 0);
  auto *desc = *sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  desc->compid_bitmap[7] = 0x81;
  std::ofstream out(std::string(hostos_root()) + "/first_life");
  out << reinterpret_cast<uintptr_t>(desc) << ' ' << l.pool_index << ' ' << reinterpret_cast<uintptr_t>(l.ole_summary)
      << ' ' << reinterpret_cast<uintptr_t>(summary_of(l)->block[0]) << '\n';
  out.close();
  raise(SIGKILL);
  return 1;
}

LC_CHILD(snoop_pool_second_life) {
  std::ifstream in(std::string(hostos_root()) + "/first_life");
  uintptr_t desc = 0, summary = 0, block = 0;
  uint32_t index = 0;
  SNOOP_CHECK(in >> desc >> index >> summary >> block);
  SNOOP_CHECK(load_core());
  auto callback = sym<uint32_t (*)(dnx_l2fib_common_ctx_type *)>("dnx_l2fib_snoop_init_callback");
  SNOOP_CHECK(callback(&dnx_l2fib_global_ctx) == 0);
  auto *d = *sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  SNOOP_CHECK(reinterpret_cast<uintptr_t>(d) == desc && d->compid_bitmap[7] == 0x81);
  const dnx_l2fib_shm_entry_type &e = pool()[index];
  SNOOP_CHECK(e.state == 1 && e.ole_count == 3 && reinterpret_cast<uintptr_t>(e.ole_summary) == summary);
  auto *s = static_cast<dnx_l2fib_shm_ole_summary_type *>(e.ole_summary);
  SNOOP_CHECK(reinterpret_cast<uintptr_t>(s->block[0]) == block);
  for (uint32_t i = 0; i < 3; i++)
    SNOOP_CHECK(s->block[0]->ole[i].xid == i + 1 && s->block[0]->ole[i].out_intf == 0x100 * (i + 1) &&
                sn::ole_state(s->block[0]->ole[i]) == 2);
  // The core's own answer reads the same entry.
  uint32_t st = 0, type = 0, notif = 0;
  void *sp = nullptr;
  SNOOP_CHECK(dnx_l2fib_get_shm_entry_info(index, &st, &type, &notif, &sp) == 0 && st == 1 && type == 3 &&
              reinterpret_cast<uintptr_t>(sp) == summary);
  l2::driver_stop();
  return 0;
}

// The syslog catalogue: each record through its getter, the exported record itself, and the limit record.
LC_CHILD(snoop_syslog_catalogue) {
  SNOOP_CHECK(load_core());
  struct row {
    const char *name, *mnemonic, *format;
    uint64_t id;
    bool limited;
  };
  const row kRows[] = {
      {"dup_ole_add_attempt", "DUP_OLE_ADD_ATTEMPT",
       "Duplicate OLE Addition OLD_IFH:[%08x], NEW_IFH:[%08x], XID:(%08x), BD-ID:[%d], MCID:[%d], S,G:[%s,%s]",
       0x18a10017, false},
      {"err_exceed_maximum_ole", "ERR_EXCEED_MAXIMUM_OLE", "(%s,%s) Exceeds Maximum OLE %d supported in the LC.",
       0x18a10018, true},
  };
  for (const row &r : kRows) {
    const std::string rec = std::string("eqo_msg_rec_l2fib_snoop_velkor_") + r.name;
    auto getter = sym<eqo_msg_rec_type *(*)()>((rec + "_getfn").c_str());
    SNOOP_CHECK(getter != nullptr && getter() == sym<const eqo_msg_rec_type *>(rec.c_str()));
    const eqo_msg_rec_type *m = getter();
    SNOOP_CHECK(m->id == r.id && EQO_MSG_SEVERITY(m) == 6 && std::strcmp(m->mnemonic, r.mnemonic) == 0);
    SNOOP_CHECK(std::strcmp(m->facility, "L2FIB_SNOOP_VELKOR") == 0 && std::strcmp(m->category, "PLATFORM") == 0);
    SNOOP_CHECK(std::strcmp(m->format, r.format) == 0);
    SNOOP_CHECK((m->limit != nullptr) == r.limited);
  }
  auto limit = sym<eqo_msg_limit_type *(*)()>("eqo_msg_limit_l2fib_snoop_velkor_err_exceed_maximum_ole_getfn");
  SNOOP_CHECK(limit != nullptr && limit()->interval_s == 60 &&
              limit() == sym<eqo_msg_limit_type *>("eqo_msg_limit_l2fib_snoop_velkor_err_exceed_maximum_ole"));
  SNOOP_CHECK(sym<eqo_msg_rec_type *(*)()>("eqo_msg_rec_l2fib_snoop_velkor_err_exceed_maximum_ole_getfn")()->limit ==
              limit());
  l2::driver_stop();
  return 0;
}

class L2SnoopPool : public lctest::HostosTest {};

TEST_F(L2SnoopPool, EntriesAllocateWithTheHintAndWrap) { EXPECT_EQ(0, lctest::run_child("snoop_pool_entries")); }

TEST_F(L2SnoopPool, LeafEntriesCarryTheRouteClass) { EXPECT_EQ(0, lctest::run_child("snoop_pool_leaf_types")); }

TEST_F(L2SnoopPool, SharedMemoryExhaustionLeavesNothingBehind) {
  EXPECT_EQ(0, lctest::run_child("snoop_pool_shm_exhausted"));
}

TEST_F(L2SnoopPool, FloodListRewrite) { EXPECT_EQ(0, lctest::run_child("snoop_pool_flood_list")); }

TEST_F(L2SnoopPool, XidSlotsAndCurrentBlock) { EXPECT_EQ(0, lctest::run_child("snoop_pool_xid_slots")); }

TEST_F(L2SnoopPool, XidKindsStatesLimitAndDuplicate) { EXPECT_EQ(0, lctest::run_child("snoop_pool_xid_states")); }

TEST_F(L2SnoopPool, EvpnXids) { EXPECT_EQ(0, lctest::run_child("snoop_pool_evpn")); }

TEST_F(L2SnoopPool, SyslogCatalogue) { EXPECT_EQ(0, lctest::run_child("snoop_syslog_catalogue")); }

TEST_F(L2SnoopPool, SurvivesARestartAtTheSameAddresses) {
  EXPECT_NE(0, lctest::run_child("snoop_pool_first_life"));  // killed
  EXPECT_EQ(0, lctest::run_child("snoop_pool_second_life"));
}

}  // namespace l2snoop_pool
