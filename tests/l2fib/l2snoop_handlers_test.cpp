// The snooping service's handlers driven as the core drives them: objects built in the core stand-in, each action
// through the service's slot on the core's thread, and what reaches the NPU object store, the pool, the IRB
// notifications and the show record checked against values worked out from the input. Each scenario runs in a
// process of its own.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "l2snoop_support.h"
#include "tests/support/hostos_test.h"
#include "tests/support/run_program.h"

namespace l2snoop_handlers {

using namespace l2snoop_test;
using sn::dnx_l2fib_leaf_ctx_type;
using sn::dnx_l2fib_xid_ctx_type;

constexpr unsigned kSnoop = L2FIB_SVC_SNOOP;
constexpr uint32_t kBd = 7;
constexpr uint64_t kT1 = 1ull << 12, kT2 = 1ull << 17, kBvi = 1ull << 25, kBit49 = 1ull << 49;
constexpr uint32_t kActive = 0x3;  // the route wanted and its list active

// ---- The core's objects ----

template <class T>
T *pd(uint32_t type, void *obj) {
  void *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? static_cast<T *>(p) : nullptr;
}

struct descriptor {
  const void *data;
  uint32_t len;
  uint32_t pad;
};

// A bridge with its tables: the PI fields the snooping service reads, the bridge context's feature flags B.
struct bridge {
  void *obj = nullptr;
  void *tables[3] = {};
  l2fib::dnx_l2fib_brg_ctx_type *ctx = nullptr;
  uint8_t desc_data[32] = {};

  void table_bits(uint64_t bits) {
    l2fib::feature_block f{};
    f.head.flags_b = bits;
    l2::builder::set_block(obj, 140, &f, sizeof f);
  }
  void desc_len(uint32_t len) {
    const descriptor d{desc_data, len, 0};
    l2::builder::set_block(obj, 104, &d, sizeof d);
  }
  void flags(uint64_t fb) { ctx->feature.head.flags_b = fb; }
};

uint32_t call(unsigned slot, uint32_t type, uint32_t action, void *obj) {
  return l2::driver_call(kSnoop, slot, type, action, obj);
}

// Objects keep their test-side records (multicast-group records) at fixed addresses.
std::deque<sn::leaf_mgid_record> &mgids() {
  static std::deque<sn::leaf_mgid_record> d;
  return d;
}

bridge make_bridge(uint32_t id, int tables = 2, uint64_t fb = 0) {
  bridge b;
  b.obj = l2::builder::object(l2fib::OBJ_BRIDGE, id);
  b.ctx = pd<l2fib::dnx_l2fib_brg_ctx_type>(l2fib::OBJ_BRIDGE, b.obj);
  b.ctx->bridge_id = id;
  b.flags(fb);
  l2::builder::set32(b.obj, 94, 0);
  b.desc_len(32);
  uint64_t bits = 0;
  constexpr uint64_t kBits[3] = {kT1, kT2, 1ull << 22};
  for (int i = 0; i < 3; i++) {
    if (i < tables) {
      b.tables[i] = l2::builder::object(l2fib::OBJ_MCAST_TABLE, id * 10 + i);
      l2::builder::parent(b.tables[i], b.obj);
      l2::builder::set32(b.tables[i], 157, 100 + i);
      l2::builder::set32(b.tables[i], 158, 200 + i);
      bits |= kBits[i];
    }
    l2::builder::set_pointer(b.obj, 167 + i, b.tables[i]);
  }
  b.table_bits(bits);
  for (int i = 0; i < tables; i++)
    if (call(L2FIB_SLOT_mcast_table, l2fib::OBJ_MCAST_TABLE, l2fib::ACT_CREATE, b.tables[i]) != 0) b.obj = nullptr;
  return b;
}

sn::leaf_key key_v4(std::array<uint8_t, 4> s, std::array<uint8_t, 4> g, uint64_t plen = 32) {
  sn::leaf_key k{};
  k.protocol = sn::PROTO_IPV4;
  k.prefix_len = plen;
  std::memcpy(k.bytes, g.data(), 4);
  std::memcpy(k.bytes + 4, s.data(), 4);
  return k;
}

sn::leaf_key key_v6(const uint8_t *s, const uint8_t *g, uint64_t plen) {
  sn::leaf_key k{};
  k.protocol = sn::PROTO_IPV6;
  k.prefix_len = plen;
  std::memcpy(k.bytes, g, 16);
  std::memcpy(k.bytes + 16, s, 16);
  return k;
}

// A leaf under a table, created through the slot; its multicast-group record is the test's.
struct leaf {
  void *obj = nullptr;
  sn::leaf_mgid_record *mgid = nullptr;
  dnx_l2fib_leaf_ctx_type *ctx() const { return pd<dnx_l2fib_leaf_ctx_type>(l2fib::OBJ_MCAST_LEAF, obj); }
  uint32_t modify(uint32_t egress, uint32_t flags) const {
    mgid->egress_mcid = egress;
    mgid->flags = flags;
    return call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_MODIFY, obj);
  }
  uint32_t remove() const { return call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_DELETE, obj); }
};

leaf make_leaf(void *table, uint32_t id, const sn::leaf_key &k, uint32_t bd = kBd, uint32_t *rc = nullptr) {
  leaf l;
  l.obj = l2::builder::object(l2fib::OBJ_MCAST_LEAF, id);
  l2::builder::parent(l.obj, table);
  l2::builder::set32(l.obj, 162, bd);
  l2::builder::set_block(l.obj, 159, &k, sizeof k);
  l.mgid = &mgids().emplace_back();
  l2::builder::set_pointer(l.obj, 160, l.mgid);
  l2::builder::set32(l.obj, 161, 0x5a);
  const uint32_t r = call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_CREATE, l.obj);
  if (rc != nullptr) *rc = r;
  return l;
}

// A bridge port under the bridge, with its split-horizon group.
void *make_bport(const bridge &b, uint32_t id, uint8_t shg = 0) {
  void *bp = l2::builder::object(l2fib::OBJ_BRIDGE_PORT, id);
  l2::builder::parent(bp, b.obj);
  pd<l2fib::dnx_l2fib_bport_ctx_type>(l2fib::OBJ_BRIDGE_PORT, bp)->shg = shg;
  return bp;
}

// The interface mapper's record of an interface: a port on a node, or a bundle.
void map_port(uint32_t ifh, uint32_t node, uint8_t npu) {
  dpa_pm_ifh_rec r{};
  r.port_key = ifh;
  r.node_id = node;
  r.unit = npu;
  hostos_portmapper_set(ifh, &r);
}
void map_bundle(uint32_t ifh, uint32_t node) {
  dpa_pm_ifh_rec r{};
  r.port_key = ifh;
  r.sub_ifh = PM_REC_MAPPED;
  r.bundle_ifh = ifh;
  r.node_id = node;
  hostos_portmapper_set(ifh, &r);
}

// An XID of a leaf on a bridge port, with its PI fields; CREATE through the slot.
void *make_xid(const leaf &l, void *bp, uint32_t id, uint32_t ifh, uint32_t f207 = 0, uint32_t ndf = 0,
               uint32_t *rc = nullptr) {
  void *x = l2::builder::object(l2fib::OBJ_MCAST_XID, id);
  l2::builder::parent(x, l.obj);  // the first parent: the leaf
  l2::builder::parent(x, bp);
  l2::builder::set32(x, 163, id);
  l2::builder::set32(x, 164, ifh);
  for (uint32_t f : {204u, 205u, 206u, 208u, 209u}) l2::builder::set32(x, f, 0);
  l2::builder::set32(x, 207, f207);
  l2::builder::set32(x, 210, 0);
  l2::builder::set_pointer(x, 165, bp);
  l2::builder::set32(x, 166, ndf);
  const uint32_t r = call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_CREATE, x);
  if (rc != nullptr) *rc = r;
  return x;
}
dnx_l2fib_xid_ctx_type *xctx(void *x) { return pd<dnx_l2fib_xid_ctx_type>(l2fib::OBJ_MCAST_XID, x); }

// ---- The store ----

uint32_t tid(const char *t) { return hostos_npuobj_ctl_table_id(t); }

uint64_t stored(const char *table, const void *key, size_t len, const char *field, uint32_t slot = 0) {
  uint64_t v = 0xdeadbeef;
  if (hostos_npuobj_ctl_get(tid(table), key, len, field, slot, 0, &v) != 0) return 0xdeadbeef;
  return v;
}
uint64_t olist(uint32_t egress, const char *field, uint32_t slot = 0) {
  return stored("l2mcolist", &egress, sizeof egress, field, slot);
}

// Calls of one operation on a table, as logged.
size_t logged(const char *table, int oper) {
  size_t n = 0;
  hostos_npuobj_call e{};
  for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++)
    if (hostos_npuobj_ctl_log_entry(i, &e) == 0 && e.table_id == tid(table) && e.oper == oper) n++;
  return n;
}
// The key of the last call of an operation on a table.
std::vector<uint8_t> last_key(const char *table, int oper) {
  hostos_npuobj_call e{}, hit{};
  for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++)
    if (hostos_npuobj_ctl_log_entry(i, &e) == 0 && e.table_id == tid(table) && e.oper == oper) hit = e;
  return {hit.key, hit.key + hit.key_len};
}

dpa_l2ipmcroute_key v4_route(const leaf &l) {
  dpa_l2ipmcroute_key k{};
  std::memcpy(&k, last_key("l2ipmcroute", HOSTOS_NPUOBJ_CREATE).data(), sizeof k);
  (void)l;
  return k;
}

// ---- Traces and the pool ----

bool traced(const char *kind, uint32_t point) {
  for (const l2snoop_test::trace_rec &r : snoop_records(kind))
    if ((r.id & 0xffffffffu) == point) return true;
  return false;
}
sn::dnx_l2fib_shm_entry_type &entry(uint32_t index) { return sn::pool_of(l2fib_shm_get_platform_info())[index]; }

std::vector<uint8_t> mroutes_since(size_t from) {
  const auto all = l2::recorded().mroute;
  return from < all.size() ? all.back() : std::vector<uint8_t>{};
}
size_t mroute_count() { return l2::recorded().mroute.size(); }

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t u16_at(const std::vector<uint8_t> &b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

uint32_t node_id() { return *sym<uint32_t *>("my_node_id"); }

// ---- Tables ----

LC_CHILD(snoop_tables) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1);
  SNOOP_CHECK(b.obj != nullptr);
  const auto *t = pd<sn::dnx_l2fib_tbl_ctx_type>(l2fib::OBJ_MCAST_TABLE, b.tables[0]);
  SNOOP_CHECK(t->valid == 1 && t->state == 1 && t->pi157 == 100 && t->pi158 == 200);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_table, l2fib::OBJ_MCAST_TABLE, l2fib::ACT_DELETE, b.tables[0]) == 0);
  SNOOP_CHECK(t->state == 4 && t->valid == 1);

  void *bare = l2::builder::object(l2fib::OBJ_MCAST_TABLE, 900);
  l2::builder::parent(bare, b.obj);
  l2::builder::set32(bare, 157, 1);
  l2::builder::set32(bare, 158, 1);
  l2::builder::empty_pd(bare);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_table, l2fib::OBJ_MCAST_TABLE, l2fib::ACT_CREATE, bare) == 0x46e9cc00u);

  // Under a bridge port: the lookup answered, the type is wrong: 0, traced, the context untouched.
  void *odd = l2::builder::object(l2fib::OBJ_MCAST_TABLE, 901);
  l2::builder::parent(odd, make_bport(b, 50));
  l2::builder::set32(odd, 157, 1);
  l2::builder::set32(odd, 158, 1);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_table, l2fib::OBJ_MCAST_TABLE, l2fib::ACT_CREATE, odd) == 0);
  SNOOP_CHECK(traced("errors", 1057));
  SNOOP_CHECK(pd<sn::dnx_l2fib_tbl_ctx_type>(l2fib::OBJ_MCAST_TABLE, odd)->valid == 0);
  l2::driver_stop();
  return 0;
}

// ---- Leaves: CREATE ----

LC_CHILD(snoop_leaf_create) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1, kBvi);
  const uint8_t s6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t g6[16] = {0xff, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  uint32_t rc = 1;

  leaf v4 = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}, 24), kBd, &rc);
  SNOOP_CHECK(rc == 0);
  const dnx_l2fib_leaf_ctx_type *l = v4.ctx();
  SNOOP_CHECK(l->source.family == 12 && l->group.family == 12 && l->source.addr[0] == 10 && l->source.addr[3] == 1);
  SNOOP_CHECK(l->group.addr[0] == 239 && l->group.addr[3] == 1 && l->prefix_len == 24 && l->bridge_id == kBd);
  SNOOP_CHECK(l->key.addr == l->key.bytes);  // pointing into the leaf's own copy
  SNOOP_CHECK(l->created == 1 && l->state == 1 && l->entry_allocated == 1 && l->bvi == 1 && l->route_created == 0);
  SNOOP_CHECK(l->pool_index != 0 && entry(l->pool_index).state == 1 && entry(l->pool_index).msg_type == 3);
  SNOOP_CHECK(l->olist_token != 0);

  leaf v6 = make_leaf(b.tables[0], 2, key_v6(s6, g6, 128), kBd, &rc);
  SNOOP_CHECK(rc == 0);
  l = v6.ctx();
  SNOOP_CHECK(l->source.family == 19 && std::memcmp(l->source.addr, s6, 16) == 0 &&
              std::memcmp(l->group.addr, g6, 16) == 0);

  sn::leaf_key mac{};
  mac.protocol = sn::PROTO_L2;
  const uint8_t m[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
  std::memcpy(mac.bytes, m, 6);
  leaf l2 = make_leaf(b.tables[0], 3, mac, kBd, &rc);
  SNOOP_CHECK(rc == 0);
  l = l2.ctx();
  SNOOP_CHECK(l->l2_group[0] == 50 && std::memcmp(l->l2_group + 1, m, 6) == 0);
  SNOOP_CHECK(l->source.family == 0 && l->source.addr[0] == 0 && std::memcmp(l->source.addr + 1, m, 3) == 0);
  SNOOP_CHECK(l->group.family == 0 && l->group.addr[0] == 0 && std::memcmp(l->group.addr + 1, m + 3, 3) == 0);
  // Each leaf draws a token of its own.
  SNOOP_CHECK(v4.ctx()->olist_token != v6.ctx()->olist_token && v6.ctx()->olist_token != l->olist_token);

  sn::leaf_key bad = key_v4({1, 1, 1, 1}, {239, 0, 0, 1});
  bad.protocol = 4;
  leaf l4 = make_leaf(b.tables[0], 4, bad, kBd, &rc);
  SNOOP_CHECK(rc == 0x46e9e800u && traced("errors", 1064));
  const auto *raw = reinterpret_cast<const uint8_t *>(l4.ctx());
  SNOOP_CHECK(std::all_of(raw, raw + sizeof(dnx_l2fib_leaf_ctx_type), [](uint8_t c) { return c == 0; }));

  // The walk up refuses a leaf whose parent is not a table, and a table without a bridge above it.
  void *stray = l2::builder::object(l2fib::OBJ_MCAST_LEAF, 5);
  l2::builder::parent(stray, b.obj);
  l2::builder::set32(stray, 162, kBd);
  const sn::leaf_key k = key_v4({0, 0, 0, 0}, {239, 0, 0, 2});
  l2::builder::set_block(stray, 159, &k, sizeof k);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_CREATE, stray) == 0x46e98000u);
  SNOOP_CHECK(traced("errors", 1063));
  l2::driver_stop();
  return 0;
}

// ---- Leaves: routes and lists ----

// Two local ports on the bridge, XIDs of `l` on them.
struct ports {
  void *bp[2];
  void *xid[2];
};
ports local_xids(const bridge &b, const leaf &l, uint32_t first_id) {
  ports p{};
  for (int i = 0; i < 2; i++) {
    const uint32_t ifh = 0x1000u + 0x10u * static_cast<uint32_t>(i);
    map_port(ifh, node_id(), static_cast<uint8_t>(i));
    p.bp[i] = make_bport(b, first_id + i);
    p.xid[i] = make_xid(l, p.bp[i], first_id + 100 + i, ifh);
  }
  return p;
}

LC_CHILD(snoop_leaf_modify) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1);
  leaf a = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  const ports p = local_xids(b, a, 20);
  SNOOP_CHECK(a.ctx()->xid_count == 2);

  // The first MODIFY that wants the route creates it, then programs the list with both ports.
  SNOOP_CHECK(a.modify(0x5001, kActive) == 0);
  SNOOP_CHECK(logged("l2ipmcroute", HOSTOS_NPUOBJ_CREATE) == 1);
  const dpa_l2ipmcroute_key k = v4_route(a);
  SNOOP_CHECK(k.bridge_id == kBd && k.src == 0x0a000001u && k.src_mask == 0xffffffffu && k.grp == 0xef010101u &&
              k.grp_mask == 0xffffffffu);
  SNOOP_CHECK(stored("l2ipmcroute", &k, sizeof k, "egr_mc_id") == 0x5001 &&
              stored("l2ipmcroute", &k, sizeof k, "create_opt") == 1 &&
              stored("l2ipmcroute", &k, sizeof k, "l2bridge_refkey") == kBd);
  const dnx_l2fib_leaf_ctx_type *l = a.ctx();
  SNOOP_CHECK(l->route_created == 1 && l->egress_mcid == 0x5001 && l->olist_programmed == 1);
  SNOOP_CHECK(l->ingress_mcid == stored("l2ipmcroute", &k, sizeof k, "fgid") && l->ingress_mcid != 0);
  SNOOP_CHECK(l->vsi == stored("l2ipmcroute", &k, sizeof k, "vsi") && l->vsi != 0);
  SNOOP_CHECK(olist(0x5001, "intf_count") == 2 && olist(0x5001, "ing_mc_id") == l->ingress_mcid &&
              olist(0x5001, "vsi") == l->vsi);
  SNOOP_CHECK(olist(0x5001, "o_intf", 0) == 0x1000 && olist(0x5001, "o_intf", 1) == 0x1010);
  SNOOP_CHECK(olist(0x5001, "npu_id", 1) == 1 && olist(0x5001, "l2intf_refkey", 0) == 0x1000 &&
              olist(0x5001, "is_evpn", 0) == 0 && olist(0x5001, "is_bundle", 0) == 0);
  // The password is the leaf's token: no address of this process.
  const uint64_t token = l->olist_token;
  SNOOP_CHECK(olist(0x5001, "password") == token);
  SNOOP_CHECK(token != reinterpret_cast<uint64_t>(l) && token != reinterpret_cast<uint64_t>(a.obj));

  // The same record again: no second route, the list written again (password unchanged).
  const size_t updates = logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE);
  SNOOP_CHECK(a.modify(0x5001, kActive) == 0);
  SNOOP_CHECK(logged("l2ipmcroute", HOSTOS_NPUOBJ_CREATE) == 1 && logged("l2ipmcroute", HOSTOS_NPUOBJ_UPDATE) == 0);
  SNOOP_CHECK(logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE) == updates + 1);

  // The egress moves: the old list emptied, the route moved, the list programmed under the new id.
  SNOOP_CHECK(a.modify(0x5002, kActive) == 0);
  SNOOP_CHECK(olist(0x5001, "intf_count") == 0 && olist(0x5002, "intf_count") == 2);
  SNOOP_CHECK(stored("l2ipmcroute", &k, sizeof k, "egr_mc_id") == 0x5002 &&
              stored("l2ipmcroute", &k, sizeof k, "fgid") == l->ingress_mcid);
  SNOOP_CHECK(traced("events", 1059) && traced("events", 1062) && a.ctx()->egress_mcid == 0x5002);

  // A list failure is the leaf's failure only when the leaf has XIDs.
  const uint32_t egress2 = 0x5002;
  const uint64_t list_key = hostos_npuobj_ctl_key(tid("l2mcolist"), &egress2, 4);
  const int list_update = HOSTOS_NPUOBJ_OP(tid("l2mcolist"), HOSTOS_NPUOBJ_UPDATE);
  SNOOP_CHECK(hostos_npuobj_ctl_fail(list_update, list_key, 0x4f90ee00, 0, 1) == 0);
  SNOOP_CHECK(a.modify(0x5002, kActive) == 0x4f90ee00u && traced("errors", 1119));
  leaf lone = make_leaf(b.tables[0], 2, key_v4({0, 0, 0, 0}, {239, 2, 2, 2}));
  SNOOP_CHECK(lone.modify(0x6001, kActive) == 0);
  // No interfaces and no list yet: nothing is written.
  SNOOP_CHECK(olist(0x6001, "intf_count") == 0xdeadbeef);

  // A list the route does not want active is never written.
  leaf idle = make_leaf(b.tables[0], 3, key_v4({0, 0, 0, 0}, {239, 3, 3, 3}));
  (void)local_xids(b, idle, 40);
  SNOOP_CHECK(idle.modify(0x7001, 0x1) == 0 && idle.ctx()->route_created == 1);
  SNOOP_CHECK(olist(0x7001, "intf_count") == 0xdeadbeef);

  // No multicast-group record.
  l2::builder::set_pointer(idle.obj, 160, nullptr);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_MODIFY, idle.obj) == 0x46e9c800u);
  SNOOP_CHECK(traced("errors", 1066));

  // DELETE of the active leaf: list emptied, route deleted, entry freed; of the inactive one only the entry.
  const uint32_t idx = a.ctx()->pool_index;
  const size_t deletes = logged("l2ipmcroute", HOSTOS_NPUOBJ_DELETE);
  for (void *x : p.xid) SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_DELETE, x) == 0);
  SNOOP_CHECK(a.ctx()->xid_count == 0 && olist(0x5002, "intf_count") == 2);  // the list follows at the next write
  // Without XIDs the emptying write's failure is traced, not returned.
  SNOOP_CHECK(hostos_npuobj_ctl_fail(list_update, list_key, 0x4f90ee00, 0, 1) == 0);
  SNOOP_CHECK(a.modify(0x5002, kActive) == 0 && traced("errors", 1118) && olist(0x5002, "intf_count") == 2);
  SNOOP_CHECK(a.remove() == 0);
  SNOOP_CHECK(olist(0x5002, "intf_count") == 0 && logged("l2ipmcroute", HOSTOS_NPUOBJ_DELETE) == deletes + 1);
  SNOOP_CHECK(hostos_npuobj_ctl_count(tid("l2ipmcroute")) == 2 && entry(idx).state == 0);
  SNOOP_CHECK(a.ctx()->state == 4 && a.ctx()->entry_allocated == 0 && a.ctx()->ingress_mcid == 0);
  sn::leaf_mgid_record off{0x7002, 0x1};
  leaf quiet = make_leaf(b.tables[0], 6, key_v4({0, 0, 0, 0}, {239, 6, 6, 6}));
  const uint32_t qidx = quiet.ctx()->pool_index;
  *quiet.mgid = off;
  SNOOP_CHECK(quiet.remove() == 0 && entry(qidx).state == 0 && logged("l2ipmcroute", HOSTOS_NPUOBJ_DELETE) == deletes + 1);
  l2::driver_stop();
  return 0;
}

// A stale token: the list refuses a write that keeps its password with another one.
LC_CHILD(snoop_olist_password) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1);
  leaf a = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  (void)local_xids(b, a, 20);
  SNOOP_CHECK(a.modify(0x5001, kActive) == 0);
  const uint64_t first = a.ctx()->olist_token;
  // The leaf goes and comes back under the same egress id: a fresh token takes the list over.
  SNOOP_CHECK(a.remove() == 0);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_leaf, l2fib::OBJ_MCAST_LEAF, l2fib::ACT_CREATE, a.obj) == 0);
  SNOOP_CHECK(a.ctx()->olist_token != first);
  (void)local_xids(b, a, 60);
  SNOOP_CHECK(a.modify(0x5001, kActive) == 0 && olist(0x5001, "password") == a.ctx()->olist_token);
  // A writer still holding the earlier leaf's token is refused.
  dpa_l2mcolist *o = dpa_l2mcolist_ctor(0);
  SNOOP_CHECK(o != nullptr);
  (void)dpa_l2mcolist_set_key(o, 0x5001);
  (void)dpa_l2mcolist_set_password_change(o, 0);
  (void)dpa_l2mcolist_set_password(o, first);
  (void)dpa_l2mcolist_set_intf_count(o, 0);
  SNOOP_CHECK(dpa_l2mcolist_update(o) == DPA_RC_OLIST_PASSWORD);
  dpa_l2mcolist_dtor(o);
  SNOOP_CHECK(olist(0x5001, "intf_count") == 2);
  l2::driver_stop();
  return 0;
}

// An EVPN peer's XID beside a local port: the list carries is-EVPN and the peer's encapsulation at its index only.
LC_CHILD(snoop_evpn_list) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1, kBvi);
  leaf l = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  dpa_l2bridgeolist *peer = dpa_l2bridgeolist_ctor(64);
  dpa_l2bridgeolist_key pk{};
  pk.bridge_id = kBd;
  pk.iml = 16;
  pk.peer_ip = 0x0a000009;
  (void)dpa_l2bridgeolist_set_key(peer, pk);
  (void)dpa_l2bridgeolist_set_bdl_npu_mask(peer, 0x2);
  (void)dpa_l2bridgeolist_set_intf(peer, 0x7000);
  (void)dpa_l2bridgeolist_set_encap_id_1(peer, 0x8000);
  SNOOP_CHECK(dpa_l2bridgeolist_create(peer) == 0);
  dpa_l2bridgeolist_dtor(peer);

  map_port(0x1000, node_id(), 0);
  (void)make_xid(l, make_bport(b, 20), 101, 0x1000);
  void *ole = l2::builder::object(l2fib::OBJ_EVPN_MCAST_OLE, 30);
  const uint32_t info[3] = {0x0a000009, 16, 1};  // peer, IML, present
  l2::builder::set_block(ole, 189, info, sizeof info);
  void *x = l2::builder::object(l2fib::OBJ_MCAST_XID, 102);
  l2::builder::parent(x, l.obj);
  l2::builder::parent(x, make_bport(b, 21));
  l2::builder::parent(x, ole);
  for (uint32_t f : {163u, 164u, 204u, 205u, 206u, 207u, 208u, 209u, 166u}) l2::builder::set32(x, f, f == 163 ? 102 : 0);
  l2::builder::set32(x, 210, 1);
  l2::builder::set_pointer(x, 165, l2::builder::object(l2fib::OBJ_BRIDGE_PORT, 22));
  // A bridge port outside any bridge: the lookup's code.
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_CREATE, x) == L2FIB_ERR_NOT_FOUND);
  SNOOP_CHECK(traced("errors", 1071));
  l2::builder::set_pointer(x, 165, make_bport(b, 23));
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_CREATE, x) == 0);
  SNOOP_CHECK(xctx(x)->peer_ip == 0x0a000009 && xctx(x)->iml == 16 && (xctx(x)->flags & sn::XID_F_EVPN) != 0);
  const sn::dnx_l2fib_shm_entry_type &e = entry(l.ctx()->pool_index);
  SNOOP_CHECK(e.ole_count == 2 && e.fwd_count == 2 && e.evpn_fwd_count == 1);

  const size_t before = mroute_count();
  SNOOP_CHECK(l.modify(0x5001, kActive) == 0 && olist(0x5001, "intf_count") == 2);
  SNOOP_CHECK(olist(0x5001, "is_evpn", 0) == 0 && olist(0x5001, "evpn_encap_id", 0) == 0 &&
              olist(0x5001, "l2intf_refkey", 0) == 0x1000 && olist(0x5001, "o_intf", 0) == 0x1000);
  SNOOP_CHECK(olist(0x5001, "is_evpn", 1) == 1 && olist(0x5001, "evpn_encap_id", 1) == 0x8000 &&
              olist(0x5001, "l2_encap_id", 1) == 0 && olist(0x5001, "npu_id", 1) == 1 &&
              olist(0x5001, "o_intf", 1) == 0x0a000009 && olist(0x5001, "l2port_refkey", 1) == 0x7000);
  // The route notification counts the forwarding OLEs that are not EVPN peers'.
  SNOOP_CHECK(mroute_count() == before + 1 && u16_at(mroutes_since(before), 20) == 1);
  l2::driver_stop();
  return 0;
}

// ---- IRB notifications ----

LC_CHILD(snoop_irb) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1, kBvi | kBit49);
  struct row {
    std::array<uint8_t, 4> s, g;
    uint32_t type;
  };
  const row kRows[] = {{{0, 0, 0, 0}, {224, 0, 0, 0}, 1}, {{0, 0, 0, 0}, {239, 1, 1, 1}, 2},
                       {{10, 0, 0, 1}, {239, 1, 1, 1}, 3}};
  uint32_t id = 1;
  for (const row &r : kRows) {
    leaf l = make_leaf(b.tables[0], id++, key_v4(r.s, r.g));
    const size_t before = mroute_count();
    SNOOP_CHECK(l.modify(0x5000 + id, kActive) == 0 && mroute_count() == before + 1);
    const std::vector<uint8_t> m = mroutes_since(before);
    const dnx_l2fib_leaf_ctx_type *c = l.ctx();
    // Byte for byte: bridge, bridge + 752, 0, entry, its number (first notification: 1), no forwarding OLE, the
    // route's class, IPv4 with the bit-49 flag.
    SNOOP_CHECK(m.size() == 32 && u32_at(m, 0) == kBd && u32_at(m, 4) == kBd + 752 && u32_at(m, 8) == 0);
    SNOOP_CHECK(u32_at(m, 12) == c->pool_index && u32_at(m, 16) == 1 && u16_at(m, 20) == 0 && u16_at(m, 22) == 0);
    SNOOP_CHECK(u32_at(m, 24) == r.type && u16_at(m, 28) == 0x5 && u16_at(m, 30) == 0);
  }
  // An entry of a type past the route classes: nothing sent, the number still moves.
  leaf odd = make_leaf(b.tables[0], id++, key_v4({10, 0, 0, 2}, {239, 9, 9, 9}));
  entry(odd.ctx()->pool_index).msg_type = 4;
  const size_t before = mroute_count();
  SNOOP_CHECK(odd.modify(0x5100, kActive) == 0 && mroute_count() == before);
  SNOOP_CHECK(entry(odd.ctx()->pool_index).notif_num == 1 && traced("errors", 1025));

  // A refused notification gives the leaf back its earlier bit-49 flag.
  leaf l = make_leaf(b.tables[0], id++, key_v4({10, 0, 0, 3}, {239, 8, 8, 8}));
  b.flags(kBvi);
  SNOOP_CHECK(l.modify(0x5200, kActive) == 0 && l.ctx()->bridge_flag49 == 0);
  b.flags(kBvi | kBit49);
  SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_MROUTE, HOSTOS_CTL_ANY, 0x4b600600, 0, 1) == 0);
  SNOOP_CHECK(l.modify(0x5200, kActive) == 0x4b600600u && l.ctx()->bridge_flag49 == 0 && traced("errors", 1069));
  SNOOP_CHECK(l.modify(0x5200, kActive) == 0 && l.ctx()->bridge_flag49 == 1);

  // The flood notification of a bridge entry (type 0) and nothing for another type.
  auto alloc = sym<uint32_t (*)(uint32_t, void *, uint32_t)>("dnx_l2fib_allocate_shm_entry_index");
  auto flood = sym<uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, void *)>("dnx_l2fib_irb_nfn_flood_update");
  SNOOP_CHECK(alloc(l2fib::OBJ_BRIDGE, b.ctx, 0) == 0);
  b.ctx->flags = l2fib::BRG_F_IRB_FLOOD_1;
  entry(b.ctx->pool_index).fwd_count = 3;
  entry(b.ctx->pool_index).notif_num = 41;
  const size_t n0 = mroute_count();
  SNOOP_CHECK(flood(b.ctx, b.obj) == 0 && mroute_count() == n0 + 1);
  const std::vector<uint8_t> f = mroutes_since(n0);
  // bank-3 minimum of the RIF pool: 0x3000 on this card.
  SNOOP_CHECK(u32_at(f, 0) == kBd && u32_at(f, 4) == kBd + 752 && u32_at(f, 8) == kBd + 0x3000);
  SNOOP_CHECK(u32_at(f, 12) == b.ctx->pool_index && u32_at(f, 16) == 42 && u16_at(f, 20) == 3 && u32_at(f, 24) == 0);
  SNOOP_CHECK(u16_at(f, 28) == (0x2 | 0x4));
  entry(b.ctx->pool_index).msg_type = 2;
  SNOOP_CHECK(flood(b.ctx, b.obj) == 0 && mroute_count() == n0 + 1 && entry(b.ctx->pool_index).notif_num == 43);

  // Ten texts stay valid; the eleventh call takes the first buffer again.
  auto text = sym<const char *(*)(const sn::dnx_l2mc_addr_type *)>("dnx_l2mc_ipaddr_string");
  const char *first = text(nullptr);
  for (int i = 0; i < 9; i++) (void)text(nullptr);
  SNOOP_CHECK(text(nullptr) == first);
  l2::driver_stop();
  return 0;
}

// ---- IPv6 routes and compids ----

LC_CHILD(snoop_compids) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 2);
  const uint8_t s[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t g1[16] = {0xff, 0x0e}, g2[16] = {0xff, 0x0e};
  g1[15] = 1;
  g2[15] = 2;
  leaf a = make_leaf(b.tables[1], 1, key_v6(s, g1, 64));
  leaf c = make_leaf(b.tables[1], 2, key_v6(s, g2, 128));
  auto *desc = *sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  SNOOP_CHECK(desc != nullptr && desc->compids_in_use == 0);

  SNOOP_CHECK(a.modify(0x8001, kActive) == 0);
  const std::vector<uint8_t> ka = last_key("l2ip6mcroute", HOSTOS_NPUOBJ_CREATE);
  SNOOP_CHECK(ka.size() == 68);
  // Group mask of /64: eight 0xff bytes, then zeros; source mask all ones.
  SNOOP_CHECK(std::all_of(ka.begin() + 52, ka.begin() + 60, [](uint8_t v) { return v == 0xff; }));
  SNOOP_CHECK(std::all_of(ka.begin() + 60, ka.end(), [](uint8_t v) { return v == 0; }));
  SNOOP_CHECK(std::all_of(ka.begin() + 20, ka.begin() + 36, [](uint8_t v) { return v == 0xff; }));
  SNOOP_CHECK(stored("l2ip6mcroute", ka.data(), 68, "create_del_compid") == 1 &&
              stored("l2ip6mcroute", ka.data(), 68, "compid") == 0);
  SNOOP_CHECK(desc->compids_in_use == 1 && (desc->compid_bitmap[0] & 1) == 1 && a.ctx()->compid == 0);

  SNOOP_CHECK(c.modify(0x8002, kActive) == 0);
  const std::vector<uint8_t> kc = last_key("l2ip6mcroute", HOSTOS_NPUOBJ_CREATE);
  SNOOP_CHECK(stored("l2ip6mcroute", kc.data(), 68, "create_del_compid") == 0 &&
              stored("l2ip6mcroute", kc.data(), 68, "compid") == 0 && desc->compids_in_use == 1);

  // Whether the store still holds compid 0: a route naming it without making it is accepted only then.
  auto store_holds_0 = [] {
    dpa_l2ip6mcroute *o = dpa_l2ip6mcroute_ctor();
    dpa_l2ip6mcroute_key k{};
    k.bridge_id = 999;
    (void)dpa_l2ip6mcroute_set_key(o, k);
    (void)dpa_l2ip6mcroute_set_compid(o, 0);
    (void)dpa_l2ip6mcroute_set_create_del_compid(o, 0);
    const uint32_t rc = dpa_l2ip6mcroute_create(o);
    if (rc == 0) (void)dpa_l2ip6mcroute_delete(o);
    dpa_l2ip6mcroute_dtor(o);
    return rc == 0;
  };
  SNOOP_CHECK(a.remove() == 0 && desc->compids_in_use == 1 && (desc->compid_bitmap[0] & 1) == 1);
  SNOOP_CHECK(store_holds_0());
  SNOOP_CHECK(c.remove() == 0 && desc->compids_in_use == 0 && desc->compid_bitmap[0] == 0);
  SNOOP_CHECK(!store_holds_0());
  SNOOP_CHECK(traced("events", 1129) && traced("events", 1121));

  // Every compid in use: a new source fails with 14 and the bitmap is what it was.
  std::memset(desc->compid_bitmap, 0xff, sizeof desc->compid_bitmap);
  desc->compids_in_use = 4096;
  uint8_t s2[16] = {0x20, 0x01};
  s2[15] = 9;
  leaf d = make_leaf(b.tables[1], 3, key_v6(s2, g1, 128));
  SNOOP_CHECK(d.modify(0x8003, 0x1) == 14 && traced("errors", 1120));
  SNOOP_CHECK(desc->compids_in_use == 4096 &&
              std::all_of(std::begin(desc->compid_bitmap), std::end(desc->compid_bitmap),
                          [](uint8_t v) { return v == 0xff; }));
  // One bit free in the middle: it is the one taken.
  desc->compid_bitmap[300] = 0xef;
  desc->compids_in_use = 4095;
  SNOOP_CHECK(d.modify(0x8003, 0x1) == 0 && d.ctx()->compid == 2404 && desc->compid_bitmap[300] == 0xff);

  // IPv4 keys: (0.0.0.0, 239.1.1.1)/32 has no source mask; /0 no group mask.
  leaf z = make_leaf(b.tables[0], 4, key_v4({0, 0, 0, 0}, {239, 1, 1, 1}));
  SNOOP_CHECK(z.modify(0x8004, 0x1) == 0);
  dpa_l2ipmcroute_key k4 = v4_route(z);
  SNOOP_CHECK(k4.src == 0 && k4.src_mask == 0 && k4.grp == 0xef010101u && k4.grp_mask == 0xffffffffu);
  leaf z0 = make_leaf(b.tables[0], 5, key_v4({0, 0, 0, 0}, {239, 1, 1, 2}, 0));
  SNOOP_CHECK(z0.modify(0x8005, 0x1) == 0 && v4_route(z0).grp_mask == 0);
  l2::driver_stop();
  return 0;
}

// ---- XIDs ----

LC_CHILD(snoop_xids) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1);
  leaf l = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  uint32_t rc = 1;
  map_port(0x2000, node_id(), 1);
  void *bp = make_bport(b, 20, 2);
  void *x = make_xid(l, bp, 101, 0x2000, 1, 0, &rc);
  SNOOP_CHECK(rc == 0);
  dnx_l2fib_xid_ctx_type *xc = xctx(x);
  // Field 207 counts only through the descriptor's gate (0 at init).
  SNOOP_CHECK(xc->state == 1 && xc->xid == 101 && xc->ifh == 0x2000 && xc->shg == 2 && xc->npu == 1);
  SNOOP_CHECK((xc->flags & sn::XID_F_CREATE_COMPLETE) != 0 && (xc->flags & sn::XID_F_PI207) == 0);
  SNOOP_CHECK(xc->installed == 1 && xc->ring_node != nullptr && l.ctx()->xid_count == 1);
  const sn::dnx_l2fib_shm_entry_type &e = entry(l.ctx()->pool_index);
  SNOOP_CHECK(e.ole_count == 1 && e.fwd_count == 1 && xc->ole_loc[0] == 0);
  auto *desc = *sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  desc->xid_flag_gate = 1;
  map_port(0x2010, node_id(), 0);
  void *x2 = make_xid(l, make_bport(b, 21), 102, 0x2010, 1);
  SNOOP_CHECK((xctx(x2)->flags & sn::XID_F_PI207) != 0 && e.ole_count == 2);

  // Split-horizon group 3 is refused.
  map_port(0x2020, node_id(), 0);
  (void)make_xid(l, make_bport(b, 22, 3), 103, 0x2020, 0, 0, &rc);
  SNOOP_CHECK(rc == 0x46e9da00u && traced("errors", 1073) && l.ctx()->xid_count == 2);

  // A port on another card joins neither ring nor pool; its DELETE only marks it deleted.
  map_port(0x3000, node_id() + 0x100, 0);
  void *far = make_xid(l, make_bport(b, 23), 104, 0x3000, 0, 0, &rc);
  SNOOP_CHECK(rc == 0 && xctx(far)->ring_node == nullptr && l.ctx()->xid_count == 2 && e.ole_count == 2);
  SNOOP_CHECK(traced("events", 1075));
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_DELETE, far) == 0);
  SNOOP_CHECK(xctx(far)->state == 4 && l.ctx()->xid_count == 2 && e.ole_count == 2);

  // MODIFY changes the OLE's state from the NDF flag; under fast convergence the flag stays and the OLE forwards.
  l2::builder::set32(x, 166, 1);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_MODIFY, x) == 0);
  SNOOP_CHECK(xc->ndf == 1 && e.fwd_count == 1 && e.ole_count == 2);
  uint32_t *fc = sym<uint32_t *>("evpn_fc_enabled");
  *fc = 1;
  l2::builder::set32(x, 166, 0);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_MODIFY, x) == 0);
  SNOOP_CHECK(xc->ndf == 1 && e.fwd_count == 2);
  *fc = 0;

  // DELETE leaves the ring and takes the OLE out.
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_DELETE, x) == 0);
  SNOOP_CHECK(xc->state == 4 && xc->ring_node == nullptr && l.ctx()->xid_count == 1 && e.ole_count == 1);
  l2::driver_stop();
  return 0;
}

// The ring never keeps a freed head, and the show walks it in ring order.
LC_CHILD(snoop_ring_and_show) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1);
  leaf l = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  auto show = [&](std::string *out) {
    return l2::driver_show(kSnoop, L2FIB_SLOT_snoop_show, l2fib::OBJ_MCAST_LEAF, l.obj, 0, out);
  };
  map_port(0x4000, node_id(), 0);
  void *one = make_xid(l, make_bport(b, 30), 201, 0x4000);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_DELETE, one) == 0);
  SNOOP_CHECK(l.ctx()->xid_ring == nullptr && l.ctx()->xid_count == 0);
  std::string rec;
  SNOOP_CHECK(show(&rec) == 0 && rec.size() == 680);

  void *x[3];
  for (uint32_t i = 0; i < 3; i++) {
    map_port(0x4100 + i, node_id(), static_cast<uint8_t>(i));
    x[i] = make_xid(l, make_bport(b, 31 + i, static_cast<uint8_t>(i)), 301 + i, 0x4100 + i);
  }
  SNOOP_CHECK(l.modify(0x5001, kActive) == 0);
  SNOOP_CHECK(show(&rec) == 0 && rec.size() == 812);
  const auto *r = reinterpret_cast<const sn::leaf_show_record *>(rec.data());
  const dnx_l2fib_leaf_ctx_type *c = l.ctx();
  SNOOP_CHECK(std::memcmp(r->leaf, c, sizeof *c) == 0 && r->state == 1 && r->bridge_id == kBd && r->prefix_len == 32);
  SNOOP_CHECK(r->is_v4 == 1 && r->source.addr[0] == 10 && r->group.addr[0] == 239 && r->xid_count16 == 3);
  SNOOP_CHECK(r->ingress_mcid == c->ingress_mcid && r->egress_mcid == 0x5001 && r->vsi == c->vsi);
  SNOOP_CHECK(r->xid_count == 3 && r->olist_programmed == 1 && r->route_created == 1 && r->entry_allocated == 1);
  SNOOP_CHECK(r->pool_index == c->pool_index);
  // The core's reading of the entry: state, message type (3), notification number (0), summary.
  const sn::dnx_l2fib_shm_entry_type &e = entry(c->pool_index);
  SNOOP_CHECK(r->entry_first == 1 && r->entry_second == 3 && r->entry_third == 0 &&
              r->entry_summary == reinterpret_cast<uint64_t>(e.ole_summary));
  SNOOP_CHECK(r->summary.block[0] != nullptr && r->summary.used[0] == 3 && r->summary.next_free[0] == 3);
  // Ring order from the head's successor: the second, the third, then the head.
  const auto *xr = reinterpret_cast<const sn::xid_show_record *>(rec.data() + 680);
  SNOOP_CHECK(xr[0].xid == 302 && xr[1].xid == 303 && xr[2].xid == 301);
  SNOOP_CHECK(xr[0].ifh == 0x4101 && xr[0].shg == 1 && xr[0].npu == 1 && xr[0].state == 1 && xr[1].shg == 2);

  // The head leaves: the ring goes on from its successor, two XIDs in ring order.
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_xid, l2fib::OBJ_MCAST_XID, l2fib::ACT_DELETE, x[0]) == 0);
  SNOOP_CHECK(show(&rec) == 0 && rec.size() == 680 + 88);
  xr = reinterpret_cast<const sn::xid_show_record *>(rec.data() + 680);
  SNOOP_CHECK(xr[0].xid == 303 && xr[1].xid == 302);

  // Without a pool entry, 460 to 679 stay zero.
  SNOOP_CHECK(l.remove() == 0 && show(&rec) == 0);
  SNOOP_CHECK(std::all_of(rec.begin() + 460, rec.begin() + 680, [](char v) { return v == 0; }));

  // Missing arguments.
  auto fn = sym<l2fib_show_fn>("dnx_l2fib_snoop_show_handler");
  l2fib_show_reply reply{};
  SNOOP_CHECK(fn(nullptr, l2fib::OBJ_MCAST_LEAF, l.obj, nullptr, &reply, 0) == 0x46e98e00u);
  SNOOP_CHECK(fn(&reply, l2fib::OBJ_MCAST_LEAF, nullptr, nullptr, &reply, 0) == 0x46e98e00u);
  SNOOP_CHECK(fn(&reply, l2fib::OBJ_MCAST_LEAF, l.obj, nullptr, nullptr, 0) == 0x46e98e00u);
  l2::driver_stop();
  return 0;
}

// ---- Bundles: pinning and the bridge-port walk ----

// The member a route pins, worked out here: zlib's CRC-32 of the route's hash input, its bytes reversed, modulo
// the local members.
uint32_t expected_hash(std::array<uint8_t, 4> s, std::array<uint8_t, 4> g, uint32_t ifh) {
  uint8_t buf[12] = {};
  std::memcpy(buf, s.data(), 4);
  std::memcpy(buf + 4, g.data(), 4);
  std::memcpy(buf + 8, &ifh, 4);
  return __builtin_bswap32(static_cast<uint32_t>(crc32(0, buf, 12)));
}

LC_CHILD(snoop_pinning) {
  SNOOP_CHECK(start_core());
  auto crc = sym<uint32_t (*)(const void *, uint32_t)>("calculate_crc32");
  SNOOP_CHECK(crc("123456789", 9) == 0x2639f4cbu && crc("", 0) == 0);
  // The route hash: bytes 0-11 for an IPv4 group, all 36 for IPv6 (source at 0, group at 16, interface at 32).
  auto hash = sym<uint32_t (*)(const sn::dnx_l2mc_addr_type *, const sn::dnx_l2mc_addr_type *, uint32_t)>(
      "dnx_l2mc_route_hash_compute");
  sn::dnx_l2mc_addr_type s6{19, {0x20, 0x01, 0x0d, 0xb8}}, g6{19, {0xff, 0x0e}};
  s6.addr[15] = 1;
  g6.addr[15] = 0x42;
  uint8_t in36[36] = {};
  std::memcpy(in36, s6.addr, 16);
  std::memcpy(in36 + 16, g6.addr, 16);
  const uint32_t ifh6 = 0x12345678;
  std::memcpy(in36 + 32, &ifh6, 4);
  SNOOP_CHECK(hash(&s6, &g6, ifh6) == __builtin_bswap32(static_cast<uint32_t>(crc32(0, in36, 36))));
  const sn::dnx_l2mc_addr_type s4{12, {10, 0, 0, 1}}, g4{12, {239, 1, 1, 1}};
  SNOOP_CHECK(hash(&s4, &g4, ifh6) == expected_hash({10, 0, 0, 1}, {239, 1, 1, 1}, ifh6));
  const uint32_t *table = sym<const uint32_t *>("crc_table");
  SNOOP_CHECK(table[1] == __builtin_bswap32(0x77073096u) && table[255] == __builtin_bswap32(0x2d02ef8du));

  constexpr uint32_t kBundle = 0x9000, kM1 = 0x9001, kM2 = 0x9002;
  l2::add_bundle(kBundle, 1, {{kM1, 0, true}, {kM2, 1, true}});
  map_bundle(kBundle, node_id());
  bridge b = make_bridge(kBd, 1, kBvi);
  void *bp = make_bport(b, 40);
  const std::array<uint8_t, 4> src{10, 0, 0, 1};
  // Two groups whose hashes pick different members.
  std::array<uint8_t, 4> g1{239, 1, 1, 1}, g2{239, 1, 1, 2};
  for (uint8_t last = 2; expected_hash(src, g1, kBundle) % 2 == expected_hash(src, g2, kBundle) % 2; last++)
    g2[3] = last;
  leaf l1 = make_leaf(b.tables[0], 1, key_v4(src, g1));
  leaf l2 = make_leaf(b.tables[0], 2, key_v4(src, g2));
  void *x1 = make_xid(l1, bp, 501, kBundle);
  void *x2 = make_xid(l2, bp, 502, kBundle);
  const uint32_t want1 = expected_hash(src, g1, kBundle) % 2 == 0 ? kM1 : kM2;
  const uint32_t want2 = want1 == kM1 ? kM2 : kM1;
  SNOOP_CHECK(xctx(x1)->is_bundle == 1 && xctx(x1)->parent_ifh == kBundle && xctx(x1)->installed == 1);
  SNOOP_CHECK(xctx(x1)->selected_member == want1 && xctx(x2)->selected_member == want2);
  SNOOP_CHECK(entry(l1.ctx()->pool_index).ole_count == 1 && traced("events", 1080));
  SNOOP_CHECK(l1.modify(0x5001, kActive) == 0 && olist(0x5001, "o_intf", 0) == want1 &&
              olist(0x5001, "is_bundle", 0) == 1);

  auto bp_mod = [&](uint32_t action) {
    uint8_t rec[64] = {};
    const uint32_t one = 1;
    std::memcpy(rec, &one, 4);
    std::memcpy(rec + 4, &one, 4);
    std::memcpy(rec + 12, &kBd, 4);
    std::memcpy(rec + 48, &b.obj, 8);
    std::memcpy(rec + 56, &bp, 8);
    return l2::driver_call(kSnoop, action == l2fib::ACT_UNBIND ? L2FIB_SLOT_pw : L2FIB_SLOT_ac,
                           l2fib::OBJ_BRIDGE_PORT, action, rec);
  };
  // The same member set pins the same member again; other actions walk nothing.
  SNOOP_CHECK(bp_mod(l2fib::ACT_MODIFY) == 0 && xctx(x1)->selected_member == want1);
  const size_t answers = l2::walk_answers().size();
  SNOOP_CHECK(bp_mod(l2fib::ACT_CREATE) == 0 && l2::walk_answers().size() == answers);

  // The member set changes: one local member left. The route that pinned the other re-pins it, stays local, its
  // OLE re-added and its list reprogrammed.
  l2::set_bundle_members(kBundle, {{want2, 0, true}, {want1, 1, false}});
  const size_t lists = logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE);
  const size_t notes = mroute_count();
  SNOOP_CHECK(bp_mod(l2fib::ACT_BIND) == 0);
  SNOOP_CHECK(xctx(x1)->selected_member == want2 && xctx(x1)->installed == 1 && xctx(x2)->selected_member == want2);
  SNOOP_CHECK(olist(0x5001, "o_intf", 0) == want2 && logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE) > lists);
  SNOOP_CHECK(entry(l1.ctx()->pool_index).ole_count == 1 && traced("events", 1046) && mroute_count() == notes + 2);

  // Every member on another card: the OLEs leave the pool and the routes are only notified.
  l2::set_bundle_members(kBundle, {{kM1, 0, false}, {kM2, 1, false}});
  const size_t lists2 = logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE);
  SNOOP_CHECK(bp_mod(l2fib::ACT_UNBIND) == 0);
  SNOOP_CHECK(xctx(x1)->installed == 0 && entry(l1.ctx()->pool_index).ole_count == 0 &&
              entry(l2.ctx()->pool_index).ole_count == 0);
  SNOOP_CHECK(logged("l2mcolist", HOSTOS_NPUOBJ_UPDATE) == lists2 && mroute_count() == notes + 4);
  SNOOP_CHECK(traced("events", 1047));

  // The walker refuses another object type; the modify handler a bridge without its context.
  auto walker = sym<uint32_t (*)(uint32_t, void *, void *, uint32_t *)>("dnx_l2mc_xid_walker_fn");
  uint32_t answer = 9;
  SNOOP_CHECK(walker(l2fib::OBJ_MCAST_LEAF, x1, nullptr, &answer) == 0x46e98800u && answer == 0);
  auto pin = sym<uint32_t (*)(dnx_l2fib_leaf_ctx_type *, dnx_l2fib_xid_ctx_type *, uint32_t *)>(
      "dnx_l2fib_get_bundle_pin_down_member");
  SNOOP_CHECK(pin(nullptr, xctx(x1), &answer) == 22);
  l2::driver_stop();
  return 0;
}

// ---- The bridge handler ----

LC_CHILD(snoop_bridge) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 2);
  leaf a = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 1}, {239, 1, 1, 1}));
  leaf c = make_leaf(b.tables[1], 2, key_v4({10, 0, 0, 2}, {239, 1, 1, 2}));
  SNOOP_CHECK(a.modify(0x5001, kActive) == 0 && c.modify(0x5002, kActive) == 0);
  auto brg = [&](uint32_t action) { return call(L2FIB_SLOT_bridge, l2fib::OBJ_BRIDGE, action, b.obj); };

  // Bit 49 flips: every leaf of both tables runs MODIFY again (answer 2 each) and takes the flag.
  b.flags(kBit49);
  size_t answers = l2::walk_answers().size();
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0 && l2::walk_answers().size() == answers + 2);
  SNOOP_CHECK(a.ctx()->bridge_flag49 == 1 && c.ctx()->bridge_flag49 == 1);
  SNOOP_CHECK((pd<sn::dnx_l2fib_tbl_ctx_type>(l2fib::OBJ_MCAST_TABLE, b.tables[0])->bridge_flag & 1) == 1);
  // Nothing changed: no walk.
  answers = l2::walk_answers().size();
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0 && l2::walk_answers().size() == answers);
  // The BVI appears: the leaves run again, the routes are updated with it and notified.
  b.flags(kBit49 | kBvi);
  const size_t notes = mroute_count();
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0 && l2::walk_answers().size() == answers + 2);
  SNOOP_CHECK(a.ctx()->bvi == 1 && logged("l2ipmcroute", HOSTOS_NPUOBJ_UPDATE) == 2 && mroute_count() == notes + 2);
  // A leaf's failure is the walk's: the results are OR-ed.
  l2::builder::set_pointer(c.obj, 160, nullptr);
  b.flags(kBvi);
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0x46e9c800u);

  // No table bit: nothing read, no leaf touched.
  b.table_bits(0);
  b.flags(kBit49);
  answers = l2::walk_answers().size();
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0 && l2::walk_answers().size() == answers);
  // A descriptor of another length.
  b.table_bits(kT1 | kT2);
  b.desc_len(16);
  SNOOP_CHECK(brg(l2fib::ACT_MODIFY) == 0x46e98e00u && l2::walk_answers().size() == answers);
  // The walk callback without its context.
  auto cb = sym<uint32_t (*)(uint32_t, void *, void *, uint32_t *)>("dnx_l2fib_snoop_brg_leaf_walk_cb");
  uint32_t answer = 0;
  SNOOP_CHECK(cb(l2fib::OBJ_MCAST_LEAF, a.obj, nullptr, &answer) == 0x46e98800u && answer == 1);
  l2::driver_stop();
  return 0;
}

class L2SnoopHandlers : public lctest::HostosTest {};

// ---- The buffers the handlers wrote, shown by the trace show program ----

// A table under a bridge port, a route notification of an entry past the route classes and a refused IRB
// notification: every record of the module's buffers decodes, none prints raw, and these three read as worked out.
LC_CHILD(snoop_buffers_show_decoded) {
  SNOOP_CHECK(start_core());
  bridge b = make_bridge(kBd, 1, kBvi | kBit49);
  void *odd_table = l2::builder::object(l2fib::OBJ_MCAST_TABLE, 901);
  l2::builder::parent(odd_table, make_bport(b, 50));
  l2::builder::set32(odd_table, 157, 1);
  l2::builder::set32(odd_table, 158, 1);
  SNOOP_CHECK(call(L2FIB_SLOT_mcast_table, l2fib::OBJ_MCAST_TABLE, l2fib::ACT_CREATE, odd_table) == 0);
  leaf odd = make_leaf(b.tables[0], 1, key_v4({10, 0, 0, 2}, {239, 9, 9, 9}));
  entry(odd.ctx()->pool_index).msg_type = 4;
  SNOOP_CHECK(odd.modify(0x5100, kActive) == 0);
  leaf l = make_leaf(b.tables[0], 2, key_v4({10, 0, 0, 3}, {239, 8, 8, 8}));
  SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_MROUTE, HOSTOS_CTL_ANY, CERR_POSIX_EBUSY, 0, 1) == 0);
  SNOOP_CHECK(l.modify(0x5200, kActive) == CERR_POSIX_EBUSY);
  const uint32_t pool = odd.ctx()->pool_index;
  l2::driver_stop();
  const lctest::ProgramRun run = lctest::run_program(L2TRACEDUMP_PATH, {"-i", "0/0/CPU0", "-4", "-R", "-E", "-T", "-C"});
  if (run.status != 0 || !run.err.empty() || run.out.find(": id 0x") != std::string::npos)
    std::fprintf(stderr, "status %d\nout:\n%serr:\n%s", run.status, run.out.c_str(), run.err.c_str());
  SNOOP_CHECK(run.status == 0 && run.err.empty() && run.out.find(": id 0x") == std::string::npos);
  SNOOP_CHECK(run.out.find("TP1025,irb_nfn_route_update,invalid data,bd,7,10.0.0.2,239.9.9.9,shm_index," +
                           std::to_string(pool) + ",trans_id,1,ole_cnt,0,irb_nfn_msg_type,4\n") != std::string::npos);
  SNOOP_CHECK(run.out.find("TP1057,snoop_tbl_handler,l2fib_get_parent_by_type failed,action,CREATE,objtype,") !=
              std::string::npos);
  SNOOP_CHECK(run.out.find("TP1069,snoop_leaf_handler,irb update failed,bd_id,7,(S,G),(10.0.0.3,239.8.8.8),rc,"
                           "Device or resource busy,16\n") != std::string::npos);
  return 0;
}


TEST_F(L2SnoopHandlers, TablesCreateDeleteAndRefuse) { EXPECT_EQ(0, lctest::run_child("snoop_tables")); }
TEST_F(L2SnoopHandlers, LeafCreateByProtocol) { EXPECT_EQ(0, lctest::run_child("snoop_leaf_create")); }
TEST_F(L2SnoopHandlers, LeafModifyRoutesListsAndDelete) { EXPECT_EQ(0, lctest::run_child("snoop_leaf_modify")); }
TEST_F(L2SnoopHandlers, OutgoingListRefusesAStaleToken) { EXPECT_EQ(0, lctest::run_child("snoop_olist_password")); }
TEST_F(L2SnoopHandlers, EvpnPeerInTheOutgoingList) { EXPECT_EQ(0, lctest::run_child("snoop_evpn_list")); }
TEST_F(L2SnoopHandlers, IrbNotifications) { EXPECT_EQ(0, lctest::run_child("snoop_irb")); }
TEST_F(L2SnoopHandlers, Ipv6CompidsAndRouteKeys) { EXPECT_EQ(0, lctest::run_child("snoop_compids")); }
TEST_F(L2SnoopHandlers, XidsJoinTheRingAndThePool) { EXPECT_EQ(0, lctest::run_child("snoop_xids")); }
TEST_F(L2SnoopHandlers, RingHeadAndLeafShow) { EXPECT_EQ(0, lctest::run_child("snoop_ring_and_show")); }
TEST_F(L2SnoopHandlers, BundlePinningAndBridgePortWalk) { EXPECT_EQ(0, lctest::run_child("snoop_pinning")); }
TEST_F(L2SnoopHandlers, BridgeReplaysItsLeaves) { EXPECT_EQ(0, lctest::run_child("snoop_bridge")); }
TEST_F(L2SnoopHandlers, BuffersShowDecoded) { EXPECT_EQ(0, lctest::run_child("snoop_buffers_show_decoded")); }

}  // namespace l2snoop_handlers
