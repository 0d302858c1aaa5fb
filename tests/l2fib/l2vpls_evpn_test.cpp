// EVPN IP/MAC routes, multicast leaves and their OLEs through the bridging service's EVPN slot, as the core calls
// it: routes reach the adjacency-base stand-in, leaves and OLEs the hardware-abstraction recorder, both answering
// as the real services do unless a case scripts otherwise.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/debug/debug_ctl.h"
#include "hostos/sim/aib/aib_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_evpn.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"

namespace vpls_evpn_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2test::sym;
using l2vpls::pd;
using l2vpls::put_global;
using l2vpls::start;

constexpr const char *kEvents = "dnx-l2fib/vpls/events", *kErrors = "dnx-l2fib/vpls/errors";
constexpr unsigned kEvpnSlot = 23;
constexpr uint32_t kBd = 40, kBvi = 0xb40, kSubifh = 0x4101, kBportId = 77;
constexpr uint32_t kRefused = 0x4b62f000u, kHalBusy = 0xc513a600u, kRetry = 0x8513800bu;
constexpr uint32_t kPortDown = 11;

uint32_t evpn(uint32_t type, uint32_t action, void *obj) {
  return l2::driver_call(L2FIB_SVC_VPLS, kEvpnSlot, type, action, obj);
}
size_t n_calls(const char *name) { return hal::calls(name).size(); }
size_t n_points(uint32_t point) {
  return l2test::points(kEvents, point).size() + l2test::points(kErrors, point).size();
}

// A bridge (object id = bridge id, as the core registers it) with its BVI, and a bridge port on it.
struct bridge_port {
  void *bridge;
  dnx_l2fib_brg_ctx_type *brg;
  void *port;
  dnx_l2fib_bport_ctx_type *bp;
  void *seg;
};
bridge_port make_bridge_port(uint32_t seg_type = OBJ_VNI, bool with_subifh = true, uint32_t seg_id = 500) {
  bridge_port w{};
  w.bridge = l2::builder::object(OBJ_BRIDGE, kBd);
  l2::builder::set32(w.bridge, kBridgeIdField, kBd);
  l2::builder::set32(w.bridge, kBridgeBviIfhField, kBvi);
  w.brg = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, w.bridge);
  w.brg->state = kStateCreated;
  w.brg->bridge_id = kBd;
  w.port = l2::builder::object(OBJ_BRIDGE_PORT, kBportId);
  l2::builder::parent(w.port, w.bridge);
  if (with_subifh) l2::builder::subifh(w.port, kSubifh);
  w.seg = l2::builder::object(seg_type, seg_id);
  l2::builder::seg1(w.port, w.seg);
  w.bp = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, w.port);
  w.bp->state = kStateCreated;
  return w;
}

// ---- IP/MAC routes ----

const uint8_t kV4[4] = {10, 0, 0, 9};
const uint8_t kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct route {
  void *obj;
  ipmac_pd *pd;
  const uint8_t *addr;
  uint32_t len;
  uint32_t proto;
};
// A route under the bridge (its first parent) and the port. The address field always holds 16 bytes: an IPv4
// route's bytes past its 4 are filler the key must not take.
route make_route(const bridge_port &w, uint32_t type, uint32_t id, uint32_t subifh = kSubifh) {
  void *o = l2::builder::object(type, id);
  l2::builder::parent(o, w.bridge);
  l2::builder::parent(o, w.port);
  const bool v6 = type == OBJ_EVPN_IPV6_MAC;
  ipmac_info info{};
  std::memcpy(info.mac, kMac, sizeof kMac);
  std::memset(info.ip, 0xee, sizeof info.ip);
  std::memcpy(info.ip, v6 ? kV6 : kV4, v6 ? 16 : 4);
  info.subifh = subifh;
  info.pd = pd<ipmac_pd>(type, o);
  l2::builder::set_block(o, kIpmacInfoField, &info, sizeof info);
  return {o, static_cast<ipmac_pd *>(info.pd), v6 ? kV6 : kV4, v6 ? 16u : 4u,
          v6 ? uint32_t{AIB_PROTO_IPV6} : uint32_t{AIB_PROTO_IPV4}};
}

// The BVI's adjacency for the route's host, as the AIB holds it before any update.
bool seed(const route &r) { return hostos_aib_adj_add(kBvi, r.proto, r.addr, r.len, 0) == 0; }

aib_adj adj_of(const route &r) {
  aib_adj a{};
  uint32_t forced = 0;
  (void)hostos_aib_adj_get(kBvi, r.proto, r.addr, r.len, &a, &forced);
  a.pad[0] = static_cast<uint8_t>(forced);  // the test's own use of the copy: how often it was forced down
  return a;
}

// Both families: the key, the protection from either port flag, the forced download, no-change and delete.
LC_CHILD(vpls_evpn_ipmac_routes) {
  CHILD_CHECK(start());
  bridge_port w = make_bridge_port();
  const route routes[] = {make_route(w, OBJ_EVPN_IPV4_MAC, 1), make_route(w, OBJ_EVPN_IPV6_MAC, 2)};
  for (const route &r : routes) CHILD_CHECK(seed(r));
  struct step {
    uint32_t action;
    uint64_t bp_flags;
    uint32_t want_intf, want_prot, forced;
    bool no_change;
  } steps[] = {
      {ACT_CREATE, BP_F_L2FRR_PROTECTED, kSubifh, 1, 1, false},
      {ACT_MODIFY, BP_F_L2FRR_PROTECTED, kSubifh, 1, 1, true},  // the AIB says nothing changed: no download
      {ACT_MODIFY, 1ull << 25, kSubifh, 1, 1, true},             // protected through the other bit
      {ACT_MODIFY, BP_F_BUNDLE, kSubifh, 0, 2, false},
      {ACT_DELETE, BP_F_L2FRR_PROTECTED, 0, 0, 3, false},  // a DELETE reads no port
  };
  for (const route &r : routes) {
    for (const step &s : steps) {
      w.bp->flags = s.bp_flags;
      const size_t no_change = n_points(540);
      const uint32_t before = r.pd->trans_id;
      CHILD_CHECK(evpn(r.len == 4 ? OBJ_EVPN_IPV4_MAC : OBJ_EVPN_IPV6_MAC, s.action, r.obj) == 0);
      const aib_adj a = adj_of(r);
      CHILD_CHECK(a.bport_ifh == s.want_intf && a.bport_protected == s.want_prot && a.pad[0] == s.forced);
      CHILD_CHECK(n_points(540) == no_change + (s.no_change ? 1 : 0));
      CHILD_CHECK(s.action == ACT_CREATE || r.pd->trans_id != before);
      // The key: the address, zeros up to byte 16, the length in byte 16; looked up on the BVI.
      uint32_t ifh = 0, proto = 0, flags = 9;
      uint8_t key[AIB_KEY_LEN];
      CHILD_CHECK(hostos_aib_last_lookup(&ifh, key, &proto, &flags) == 0);
      uint8_t want[AIB_KEY_LEN] = {};
      std::memcpy(want, r.addr, r.len);
      want[AIB_ADDR_MAX] = static_cast<uint8_t>(r.len);
      CHILD_CHECK(ifh == kBvi && proto == r.proto && flags == 0 && std::memcmp(key, want, sizeof key) == 0);
    }
    // The forced entry names the BVI and the address with its length, for the one client.
    aib_force_upd_entry e{};
    int client = -1;
    CHILD_CHECK(hostos_aib_forced_at(hostos_aib_forced_count() - 1, &client, &e) == 0);
    CHILD_CHECK(client == hostos_aib_client_id("dnx-l2fib") && e.ifh == kBvi && e.len == r.len &&
                e.zero[0] == 0 && e.zero[1] == 0 && std::memcmp(e.addr, r.addr, r.len) == 0);
  }
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_REGISTER) == 1 && hostos_aib_ctl_calls(HOSTOS_AIB_OP_MAP_TABLE) == 1);
  CHILD_CHECK(l2test::points(kEvents, 547).size() == 2 * 3 * 2);  // two rows per downloaded update
  l2::driver_stop();
  return 0;
}

// What stops a route before the AIB, what the AIB answers, and a registration the AIB lost.
LC_CHILD(vpls_evpn_ipmac_answers) {
  CHILD_CHECK(start());
  bridge_port w = make_bridge_port();
  route r = make_route(w, OBJ_EVPN_IPV4_MAC, 1);
  CHILD_CHECK(seed(r));
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_CREATE, r.obj) == 0 && adj_of(r).pad[0] == 1);
  const int first = hostos_aib_client_id("dnx-l2fib");
  CHILD_CHECK(first >= 0);

  // The AIB restarted: the download fails once, the client registers again and the retry goes through.
  hostos_aib_forget_clients();
  w.bp->flags = BP_F_L2FRR_PROTECTED;
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_MODIFY, r.obj) == 0);
  const int second = hostos_aib_client_id("dnx-l2fib");
  CHILD_CHECK(second >= 0 && second != first && adj_of(r).pad[0] == 2);
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_REGISTER) == 2 &&
              hostos_aib_ctl_calls(HOSTOS_AIB_OP_BULK_FORCE_UPD) == 3);

  // The AIB's answers: removed and no-change are successes, anything else is the route's failure.
  struct answer {
    int op;
    int err;
    uint32_t want;
    uint32_t point;
  } answers[] = {
      {HOSTOS_AIB_OP_UPD_BPORT, static_cast<int>(AIB_ENTRY_REMOVED), 0, 542},
      {HOSTOS_AIB_OP_UPD_BPORT, static_cast<int>(AIB_NO_CHANGE), 0, 540},
      {HOSTOS_AIB_OP_UPD_BPORT, 5, 5, 541},
      {HOSTOS_AIB_OP_BULK_FORCE_UPD, static_cast<int>(AIB_ENTRY_REMOVED), 0, 542},
      {HOSTOS_AIB_OP_BULK_FORCE_UPD, 5, 5, 541},  // both tries fail
  };
  for (const answer &a : answers) {
    CHILD_CHECK(hostos_aib_ctl_fail(a.op, HOSTOS_CTL_ANY, a.err, 0, 2) == 0);
    const size_t seen = n_points(a.point);
    w.bp->flags = adj_of(r).bport_protected != 0 ? 0 : uint64_t{BP_F_L2FRR_PROTECTED};  // a real change each time
    CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_MODIFY, r.obj) == a.want);
    CHILD_CHECK(n_points(a.point) == seen + 1);
    CHILD_CHECK(hostos_aib_ctl_fail(a.op, HOSTOS_CTL_ANY, 0, 0, 0) == 0);
  }

  // No adjacency for the host: already gone, nothing to do.
  CHILD_CHECK(hostos_aib_adj_remove(kBvi, AIB_PROTO_IPV4, kV4, 4) == 0);
  const uint64_t updates = hostos_aib_ctl_calls(HOSTOS_AIB_OP_UPD_BPORT);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_MODIFY, r.obj) == 0);
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_UPD_BPORT) == updates);
  CHILD_CHECK(seed(r));

  // Before the AIB: a route without a sub-interface, a port not programmed yet, missing pieces.
  const uint64_t lookups = hostos_aib_ctl_calls(HOSTOS_AIB_OP_LOOKUP);
  route no_sub = make_route(w, OBJ_EVPN_IPV4_MAC, 3, 0);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_CREATE, no_sub.obj) == 0 && no_sub.pd->trans_id == 0);
  w.bp->state = kStateNone;
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_MODIFY, r.obj) == kPortDown);
  w.bp->state = kStateCreated;
  route stranger = make_route(w, OBJ_EVPN_IPV4_MAC, 4, 0x9999);  // no bridge port has this sub-interface
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_CREATE, stranger.obj) == ERR_PI_FIELD);
  void *orphan = l2::builder::object(OBJ_EVPN_IPV4_MAC, 5);
  ipmac_info info{};
  info.subifh = kSubifh;
  info.pd = pd<ipmac_pd>(OBJ_EVPN_IPV4_MAC, orphan);
  l2::builder::set_block(orphan, kIpmacInfoField, &info, sizeof info);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_CREATE, orphan) == ERR_PI_FIELD);
  info.pd = nullptr;
  l2::builder::set_block(orphan, kIpmacInfoField, &info, sizeof info);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_CREATE, orphan) == ERR_PI_FIELD);
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_LOOKUP) == lookups);
  // A bridge without its BVI handle.
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_BRIDGE} << 32) | kBridgeBviIfhField,
                                    static_cast<int>(kRefused), 0, 1) == 0);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, ACT_DELETE, r.obj) == ERR_NO_BRIDGE_CTX);
  // Another object type on the slot.
  CHILD_CHECK(evpn(OBJ_EVPN_SHG, ACT_CREATE, r.obj) == ERR_NOT_HANDLED && n_points(551) == 1);
  l2::driver_stop();
  return 0;
}

// Without the AIB table a route fails as its dependency not created, and the next one maps it.
LC_CHILD(vpls_evpn_ipmac_no_table) {
  CHILD_CHECK(start());
  bridge_port w = make_bridge_port();
  route r = make_route(w, OBJ_EVPN_IPV6_MAC, 1);
  CHILD_CHECK(seed(r));
  CHILD_CHECK(hostos_aib_ctl_fail(HOSTOS_AIB_OP_GET_SHM_TABLE, AIB_TABLE_CLIENT, 5, 0, 1) == 0);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV6_MAC, ACT_CREATE, r.obj) == ERR_DEP_NOT_CREATED && n_points(544) == 1);
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_LOOKUP) == 0);
  CHILD_CHECK(evpn(OBJ_EVPN_IPV6_MAC, ACT_CREATE, r.obj) == 0 && adj_of(r).bport_ifh == kSubifh);
  l2::driver_stop();
  return 0;
}

// With BVI egress mode 2 the routes are left alone.
LC_CHILD(vpls_evpn_ipmac_bvi_mode2) {
  CHILD_CHECK(start());
  CHILD_CHECK(put_global("bvi_egress_1_pass", 2) == 0);
  bridge_port w = make_bridge_port();
  route r = make_route(w, OBJ_EVPN_IPV4_MAC, 1);
  CHILD_CHECK(seed(r));
  for (uint32_t a : {ACT_CREATE, ACT_MODIFY, ACT_DELETE}) CHILD_CHECK(evpn(OBJ_EVPN_IPV4_MAC, a, r.obj) == 0);
  CHILD_CHECK(hostos_aib_ctl_calls(HOSTOS_AIB_OP_LOOKUP) == 0 && r.pd->trans_id == 0 && adj_of(r).bport_ifh == 0);
  l2::driver_stop();
  return 0;
}

// The bridge port's IP/MAC walk after a protection change reaches the walk callback, which answers 2 per route.
LC_CHILD(vpls_evpn_ipmac_walk) {
  CHILD_CHECK(start());
  auto **records = sym<void **>("dnx_l2fib_vpls_debug");
  for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) debug_ctl_set_entry(records[i], 1);
  using fecs_fn = uint32_t (*)(uint32_t, dnx_l2fib_brg_ctx_type *, dnx_l2fib_ac_ctx_type *,
                               dnx_l2fib_bport_ctx_type *, void *, dnx_l2fib_mport_ctx_type *, void *);
  auto fecs = sym<fecs_fn>("dnx_l2fib_vpls_bport_af_fecs");
  bridge_port w = make_bridge_port(OBJ_AC);
  w.brg->bvi_ifh = kBvi;
  w.bp->kind = 1;  // an AC port
  w.bp->v4_lif = 0x11;
  make_route(w, OBJ_EVPN_IPV4_MAC, 1);
  make_route(w, OBJ_EVPN_IPV4_MAC, 2);
  dnx_l2fib_mport_ctx_type mp{};
  mp.flags = MP_F_PROTECTED;
  int rec = 0;
  CHILD_CHECK(fecs(ACT_CREATE, w.brg, pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg), w.bp, &rec, &mp, w.port) == 0);
  CHILD_CHECK(l2::walk_answers() == (std::vector<uint32_t>{2, 2}));
  CHILD_CHECK(l2vpls::prints_with("vpls: EVPN L2FRR: ipmac walk cb entered obj: EVPN IPv4/MAC") == 2);
  // Past the table of types the name is "UNKNOWN".
  auto cb = sym<l2fib_walk_fn>("dnx_l2fib_bport_ipmac_walk_cb");
  uint32_t answer = 0;
  CHILD_CHECK(cb(OBJ_TYPE_COUNT, nullptr, nullptr, &answer) == 0 && answer == 2);
  CHILD_CHECK(l2vpls::prints_with("ipmac walk cb entered obj: UNKNOWN") == 1);
  CHILD_CHECK(cb(OBJ_EVPN_IPV6_MAC, nullptr, nullptr, nullptr) == 0);
  l2::driver_stop();
  return 0;
}

// ---- Multicast leaves ----

struct leaf {
  void *obj;
  evpn_leaf_pd *pd;
};
leaf make_leaf(uint32_t id, uint32_t bd, uint32_t bport, uint32_t pi_flags) {
  void *o = l2::builder::object(OBJ_EVPN_MCAST_LEAF, id);
  evpn_leaf_info info{};
  info.pi_flags = pi_flags;
  info.bridge_id = bd;
  info.bport_id = bport;
  info.pd = pd<evpn_leaf_pd>(OBJ_EVPN_MCAST_LEAF, o);
  l2::builder::set_block(o, kEvpnLeafInfoField, &info, sizeof info);
  return {o, static_cast<evpn_leaf_pd *>(info.pd)};
}
uint32_t leaf_call(uint32_t action, const leaf &l) { return evpn(OBJ_EVPN_MCAST_LEAF, action, l.obj); }

// A leaf over a VNI port and one over an EVPN port: every member of the record and the layer's call.
LC_CHILD(vpls_evpn_leaf_create) {
  CHILD_CHECK(start());
  bridge_port w = make_bridge_port(OBJ_VNI);
  leaf l = make_leaf(1, kBd, kBportId, 0x1000);
  CHILD_CHECK(leaf_call(ACT_CREATE, l) == 0);
  const evpn_leaf_pd &p = *l.pd;
  CHILD_CHECK(p.in_use == 1 && p.state == kStateCreated && p.pi_flags == 0x1000 && p.bridge == w.brg &&
              p.bridge_handle == w.brg && p.bport == w.bp && p.seg_pd == pd<uint8_t>(OBJ_VNI, w.seg) &&
              p.bridge_id == kBd && p.bport_id == kBportId && p.seg_byte == 0 && p.flags == LEAF_F_VNI);
  auto calls = hal::calls("dnx_l2fib_hal_evpn_leaf_upd");
  CHILD_CHECK(calls.size() == 1 && calls[0].args[0].block == l.pd);
  evpn_leaf_pd seen{};
  std::memcpy(&seen, calls[0].args[0].snapshot.data(), sizeof seen);
  CHILD_CHECK(seen.flags == LEAF_F_VNI && seen.bridge_id == kBd && seen.trans_id == p.trans_id);

  // EVPN port: flag bit 1 and the segment's byte 48.
  l2::builder::remove(w.bridge);
  l2::builder::remove(w.port);
  bridge_port e = make_bridge_port(OBJ_EVPN, false);
  pd<uint8_t>(OBJ_EVPN, e.seg)[48] = 0x5a;
  leaf l2 = make_leaf(2, kBd, kBportId, 0x4000);
  CHILD_CHECK(leaf_call(ACT_CREATE, l2) == 0);
  CHILD_CHECK(l2.pd->flags == LEAF_F_EVPN && l2.pd->seg_byte == 0x5a && l2.pd->state == kStateCreated);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_object_type_supported").back().args[0].value == OBJ_EVPN);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_evpn_leaf_upd") == 2);
  l2::driver_stop();
  return 0;
}

// Each refusal of a CREATE: its code, bit 3 set, the state left, no hardware call.
LC_CHILD(vpls_evpn_leaf_refusals) {
  CHILD_CHECK(start());
  CHILD_CHECK(hostos_syspro_set("scale_l2vpn_cap_get_max_bd_system", 100) == 0);
  [[maybe_unused]] bridge_port vni = make_bridge_port(OBJ_VNI);  // the bridge port the leaves name
  void *ac_port = l2::builder::object(OBJ_BRIDGE_PORT, kBportId + 1);
  l2::builder::seg1(ac_port, l2::builder::object(OBJ_AC, 501));
  pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, ac_port)->state = kStateCreated;
  void *cold = l2::builder::object(OBJ_BRIDGE, kBd + 1);  // a bridge not created yet
  pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, cold)->state = kStateNone;
  void *top = l2::builder::object(OBJ_BRIDGE, 100);  // at the system's limit
  pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, top)->state = kStateCreated;
  struct refusal {
    const char *what;
    uint32_t bd, bport, pi_flags, want;
  } refusals[] = {
      {"bridge id at the limit", 100, kBportId, 0x1000, ERR_RANGE},
      {"no such bridge", kBd + 2, kBportId, 0x1000, ERR_PI_FIELD},
      {"bridge not created", kBd + 1, kBportId, 0x1000, ERR_NOT_HANDLED},
      {"no such bridge port", kBd, kBportId + 9, 0x1000, ERR_PI_FIELD},
      {"port over an AC", kBd, kBportId + 1, 0x1000, ERR_NOT_HANDLED},
      {"neither type bit", kBd, kBportId, 0x2fff, ERR_TYPE_VALUE},
  };
  uint32_t id = 10;
  for (const refusal &r : refusals) {
    leaf l = make_leaf(++id, r.bd, r.bport, r.pi_flags);
    if (leaf_call(ACT_CREATE, l) != r.want || l.pd->state != kStateNone || (l.pd->flags & LEAF_F_FAILED) == 0) {
      std::fprintf(stderr, "%s\n", r.what);
      return __LINE__;
    }
  }
  CHILD_CHECK(n_calls("dnx_l2fib_hal_evpn_leaf_upd") == 0);
  // One below the limit goes through; a success clears bit 3.
  leaf ok = make_leaf(30, kBd, kBportId, 0x5000);
  ok.pd->flags = LEAF_F_FAILED;
  CHILD_CHECK(leaf_call(ACT_CREATE, ok) == 0 && ok.pd->flags == LEAF_F_VNI);
  CHILD_CHECK(hostos_syspro_set("scale_l2vpn_cap_get_max_bd_system", kBd) == 0);
  CHILD_CHECK(leaf_call(ACT_CREATE, make_leaf(31, kBd, kBportId, 0x1000)) == ERR_RANGE);
  l2::driver_stop();
  return 0;
}

// MODIFY needs a created leaf; DELETE programs only what the layer has; layer failures are traced, never returned.
LC_CHILD(vpls_evpn_leaf_lifecycle) {
  CHILD_CHECK(start());
  make_bridge_port(OBJ_VNI);
  leaf l = make_leaf(1, kBd, kBportId, 0x1000);
  const char *upd = "dnx_l2fib_hal_evpn_leaf_upd";
  CHILD_CHECK(leaf_call(ACT_MODIFY, l) == ERR_NOT_HANDLED && (l.pd->flags & LEAF_F_FAILED) != 0);
  CHILD_CHECK(leaf_call(ACT_BIND, l) == ERR_ARG_OR_STATE);
  CHILD_CHECK(n_calls(upd) == 0);
  hal::script(upd, kRefused);
  CHILD_CHECK(leaf_call(ACT_CREATE, l) == 0 && l.pd->state == kStateCreated && l.pd->flags == LEAF_F_VNI);
  CHILD_CHECK(leaf_call(ACT_MODIFY, l) == 0 && n_calls(upd) == 2 && n_points(516) == 2);
  hal::script(upd, 0);
  // DELETE of a created leaf clears bits 0-2 before the layer sees it.
  l.pd->flags |= 0x1;
  CHILD_CHECK(leaf_call(ACT_DELETE, l) == 0 && l.pd->state == kStateDeleted && l.pd->flags == 0);
  auto last = hal::calls(upd).back();
  CHILD_CHECK(n_calls(upd) == 3 && last.args[0].snapshot[65] == 0);
  // Again: nothing left to program.
  CHILD_CHECK(leaf_call(ACT_DELETE, l) == 0 && n_calls(upd) == 3);
  // A deleted leaf whose last call failed is programmed once more.
  CHILD_CHECK(leaf_call(ACT_MODIFY, l) == ERR_NOT_HANDLED);
  CHILD_CHECK(leaf_call(ACT_DELETE, l) == 0 && n_calls(upd) == 4 && l.pd->flags == 0);
  l2::driver_stop();
  return 0;
}

// ---- OLEs ----

constexpr uint8_t kPeer[4] = {192, 0, 2, 7};
constexpr uint32_t kIml = 0x1e001, kWord88 = 0x88;

struct ole_world {
  bridge_port w;
  leaf l;
  void *nh_obj;
  dnx_l2fib_nhop_ctx_type *nh;
  void *obj;
  evpn_ole_pd *pd;
  evpn_ole_info info;
};
void set_info(ole_world &o) { l2::builder::set_block(o.obj, kEvpnOleInfoField, &o.info, sizeof o.info); }

// Object ids from `base`, so that a case can build several (the bridge and its port keep theirs).
ole_world make_ole(uint32_t seg_type, uint32_t base = 0) {
  ole_world o{};
  o.w = make_bridge_port(seg_type, true, 500 + base);
  o.w.brg->feature.head.flags_b = FB_EVPN_FLOOD;
  o.l = make_leaf(1 + base, kBd, kBportId, 0x1000);
  o.nh_obj = l2::builder::object(OBJ_NHOP, 60 + base);
  o.nh = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, o.nh_obj);
  for (uint8_t i = 0; i < 12; i++) o.nh->fec_key.bytes[i] = static_cast<uint8_t>(0xa0 + i);
  o.nh->num_paths = 3;
  o.nh->local_label = 24001;
  o.nh->local_label_encap_key = 0x1122334455667788ull;
  o.nh->te_ifh = 0x7e;
  o.obj = l2::builder::object(OBJ_EVPN_MCAST_OLE, 2 + base);
  l2::builder::parent(o.obj, o.l.obj);
  o.pd = pd<evpn_ole_pd>(OBJ_EVPN_MCAST_OLE, o.obj);
  o.info.flags = 1u << 15;
  o.info.iml = kIml;
  std::memcpy(o.info.addr + 12, kPeer, 4);
  o.info.word88 = kWord88;
  o.info.nhop = o.nh_obj;
  o.info.ole_ctx = o.pd;
  set_info(o);
  return o;
}
uint32_t ole_call(uint32_t action, const ole_world &o) { return evpn(OBJ_EVPN_MCAST_OLE, action, o.obj); }

struct upd_args {
  uint64_t action, bridge, changed, trans;
};
upd_args last_upd() {
  const hal::call c = hal::calls("dnx_l2fib_hal_evpn_ole_upd").back();
  return {c.args[0].value, c.args[2].value, c.args[3].value, c.args[4].value};
}

// CREATE under a VNI leaf and an EVPN leaf: every member of the record; the peer swapped only under VNI.
LC_CHILD(vpls_evpn_ole_create) {
  CHILD_CHECK(start());
  uint32_t base = 0;
  for (uint32_t seg : {uint32_t{OBJ_VNI}, uint32_t{OBJ_EVPN}}) {
    ole_world o = make_ole(seg, base += 10);
    CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0);
    CHILD_CHECK(ole_call(ACT_CREATE, o) == 0);
    const evpn_ole_pd &p = *o.pd;
    uint32_t raw = 0;
    std::memcpy(&raw, kPeer, 4);
    const uint32_t want_peer = seg == OBJ_VNI ? __builtin_bswap32(raw) : raw;
    CHILD_CHECK(p.in_use == 1 && p.state == kStateCreated && p.peer_ip == want_peer && p.iml == kIml &&
                p.leaf == o.l.pd && std::memcmp(&p.fec_key, &o.nh->fec_key, 12) == 0 && p.num_paths == 3 &&
                p.local_label == 24001 && p.ll_encap_key == 0x1122334455667788ull && p.word88 == kWord88 &&
                p.word112 == 0 && std::memcmp(p.addr, o.info.addr, 16) == 0);
    const uint8_t zero[16] = {};
    CHILD_CHECK(std::memcmp(p.addr2, zero, 16) == 0);
    CHILD_CHECK(ole_flags(p) == (OLE_F_INFO_15 | OLE_F_BRIDGE_FLOOD));
    const upd_args u = last_upd();
    CHILD_CHECK(u.action == ACT_CREATE && u.bridge == reinterpret_cast<uint64_t>(o.w.brg) && u.changed == 0 &&
                u.trans == p.trans_id);
    l2::builder::remove(o.w.port);
    l2::builder::remove(o.w.bridge);
  }
  // Described by the two addresses: bit 8, no IML label, the second address kept.
  ole_world o = make_ole(OBJ_EVPN, base += 10);
  CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0);
  o.info.word112 = 0x112;
  std::memset(o.info.addr2, 0x6c, 16);
  o.info.flags = 0;
  o.w.brg->feature.head.flags_b = 0;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_CREATE, o) == 0);
  CHILD_CHECK(ole_flags(*o.pd) == OLE_F_ADDRESSED && o.pd->iml == 0 && o.pd->word112 == 0x112 &&
              o.pd->addr2[0] == 0x6c && o.pd->addr2[15] == 0x6c);
  l2::driver_stop();
  return 0;
}

// A second MODIFY: configuration-changed 0 with nothing changed, 1 for each of the changes that count.
LC_CHILD(vpls_evpn_ole_modify) {
  CHILD_CHECK(start());
  ole_world o = make_ole(OBJ_VNI);
  CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0 && ole_call(ACT_CREATE, o) == 0);
  struct change {
    const char *what;
    void (*apply)(ole_world &);
    uint64_t changed;
  } changes[] = {
      {"nothing", [](ole_world &) {}, 0},
      {"IML label", [](ole_world &w) { w.info.iml++; }, 1},
      {"local label", [](ole_world &w) { w.nh->local_label++; }, 1},
      {"info flag 15", [](ole_world &w) { w.info.flags ^= 1u << 15; }, 1},
      {"bridge flood bit", [](ole_world &w) { w.w.brg->feature.head.flags_b ^= FB_EVPN_FLOOD; }, 1},
      {"word 88", [](ole_world &w) { w.info.word88++; }, 1},
      {"FEC key and paths only", [](ole_world &w) { w.nh->fec_key.bytes[0] ^= 0xff; w.nh->num_paths = 5; }, 0},
  };
  for (const change &c : changes) {
    c.apply(o);
    set_info(o);
    if (ole_call(ACT_MODIFY, o) != 0 || last_upd().changed != c.changed || last_upd().action != ACT_MODIFY) {
      std::fprintf(stderr, "%s\n", c.what);
      return __LINE__;
    }
  }
  // The refreshed record follows the next hop.
  CHILD_CHECK(o.pd->num_paths == 5 && std::memcmp(&o.pd->fec_key, &o.nh->fec_key, 12) == 0 &&
              o.pd->iml == kIml + 1 && o.pd->word88 == kWord88 + 1 && o.pd->local_label == 24002);
  // Described by addresses: word 112 and the second address count, nothing else is refreshed.
  o.info.word112 = 1;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == 0 && last_upd().changed == 1);
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == 0 && last_upd().changed == 0);
  o.info.addr2[3] = 9;
  o.nh->local_label = 1;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == 0 && last_upd().changed == 1 && o.pd->local_label == 24002);
  // The nexthop handler's re-run is a MODIFY.
  auto nhop_update = sym<uint32_t (*)(void *)>("dnx_l2fib_vpls_evpn_mcast_ole_nhop_update");
  const size_t before = n_calls("dnx_l2fib_hal_evpn_ole_upd");
  uint32_t rc = 0;
  l2::driver_run([&] { rc = nhop_update(o.obj); });
  CHILD_CHECK(rc == 0 && n_calls("dnx_l2fib_hal_evpn_ole_upd") == before + 1 && last_upd().action == ACT_MODIFY);
  l2::driver_run([&] { rc = nhop_update(nullptr); });
  CHILD_CHECK(rc == 22);
  // DELETE: nothing refreshed, changed 0, state 4; a MODIFY after it is not programmed.
  o.info.iml = 5;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_DELETE, o) == 0 && o.pd->state == kStateDeleted && last_upd().changed == 0 &&
              o.pd->iml == kIml + 1);
  const size_t after = n_calls("dnx_l2fib_hal_evpn_ole_upd");
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == 0 && n_calls("dnx_l2fib_hal_evpn_ole_upd") == after);
  l2::driver_stop();
  return 0;
}

// What stops an OLE and how a failure marks it until the next success.
LC_CHILD(vpls_evpn_ole_failures) {
  CHILD_CHECK(start());
  ole_world o = make_ole(OBJ_VNI);
  const char *upd = "dnx_l2fib_hal_evpn_ole_upd";
  // The leaf is not created yet.
  CHILD_CHECK(ole_call(ACT_CREATE, o) == ERR_DEP_NOT_CREATED && ole_flags(*o.pd) == OLE_F_FAILED);
  CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0);
  // No next hop, then one the core cannot read.
  o.info.nhop = nullptr;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_CREATE, o) == ERR_PI_FIELD);
  o.info.nhop = o.nh_obj;
  set_info(o);
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, uint64_t{OBJ_NHOP} << 32, static_cast<int>(kRefused), 0,
                                    1) == 0);
  CHILD_CHECK(ole_call(ACT_CREATE, o) == ERR_PI_FIELD && n_calls(upd) == 0 && o.pd->state == kStateNone);
  // The layer busy: bits 0 and 1 and the code that makes the core retry; another failure: bit 1 only.
  hal::script_nth(upd, 1, kHalBusy);
  CHILD_CHECK(ole_call(ACT_CREATE, o) == kRetry && ole_flags(*o.pd) == (OLE_F_HAL_BUSY | OLE_F_FAILED |
                                                                         OLE_F_INFO_15 | OLE_F_BRIDGE_FLOOD));
  CHILD_CHECK(o.pd->state == kStateNone && n_points(530) == 1);
  CHILD_CHECK(ole_call(ACT_CREATE, o) == 0 && ole_flags(*o.pd) == (OLE_F_INFO_15 | OLE_F_BRIDGE_FLOOD));
  hal::script_nth(upd, 3, kRefused);
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == kRetry && (ole_flags(*o.pd) & 0x3) == OLE_F_FAILED);
  CHILD_CHECK(ole_call(ACT_BIND, o) == ERR_ARG_OR_STATE && n_calls(upd) == 3);
  // No information, or no context in it.
  o.info.ole_ctx = nullptr;
  set_info(o);
  CHILD_CHECK(ole_call(ACT_MODIFY, o) == ERR_PI_FIELD);
  // An OLE without a parent leaf; the leaf lookup's own argument check.
  void *lone = l2::builder::object(OBJ_EVPN_MCAST_OLE, 9);
  evpn_ole_info li{};
  li.ole_ctx = pd<evpn_ole_pd>(OBJ_EVPN_MCAST_OLE, lone);
  li.nhop = o.nh_obj;
  l2::builder::set_block(lone, kEvpnOleInfoField, &li, sizeof li);
  CHILD_CHECK(evpn(OBJ_EVPN_MCAST_OLE, ACT_CREATE, lone) == ERR_PI_FIELD);
  using leaf_fn = uint32_t (*)(void *, uint32_t *, void **, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t);
  auto get_leaf = sym<leaf_fn>("dnx_l2fib_vpls_get_evpn_mcast_leaf");
  uint32_t ptype = 0, r1 = 0, r2 = 0, r3 = 0;
  void *found = nullptr;
  l2::driver_run([&] {
    r1 = get_leaf(o.obj, nullptr, &found, 0, ACT_MODIFY, 1, 0, 0, 0);
    r2 = get_leaf(lone, &ptype, &found, 0, ACT_MODIFY, 1, 0, 0, 0);
    r3 = get_leaf(o.obj, &ptype, &found, 0, ACT_MODIFY, 1, 0, 0, 0);
  });
  CHILD_CHECK(r1 == ERR_ARG_OR_STATE && r2 == ERR_PI_FIELD);
  CHILD_CHECK(r3 == 0 && ptype == OBJ_EVPN_MCAST_LEAF && found == o.l.pd);
  l2::driver_stop();
  return 0;
}

// On a layer without EVPN objects the leaf is kept in software and its OLEs succeed without programming.
LC_CHILD(vpls_evpn_no_hw_support) {
  CHILD_CHECK(start());
  ole_world o = make_ole(OBJ_EVPN);
  hal::script("dnx_l2fib_hal_object_type_supported", 0);
  CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0);
  CHILD_CHECK(o.l.pd->flags == (LEAF_F_EVPN | LEAF_F_HW_UNAVAILABLE) && o.l.pd->state == kStateCreated);
  for (uint32_t a : {ACT_CREATE, ACT_MODIFY, ACT_DELETE}) CHILD_CHECK(ole_call(a, o) == 0);
  CHILD_CHECK(leaf_call(ACT_MODIFY, o.l) == 0 && leaf_call(ACT_DELETE, o.l) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_evpn_leaf_upd") == 0 && n_calls("dnx_l2fib_hal_evpn_ole_upd") == 0);
  CHILD_CHECK(o.l.pd->state == kStateDeleted);
  l2::driver_stop();
  return 0;
}

// The bridge's EVPN OLE walk reaches a created OLE through its leaf and programs it as changed.
LC_CHILD(vpls_evpn_bridge_ole_walk) {
  CHILD_CHECK(start());
  ole_world o = make_ole(OBJ_VNI);
  CHILD_CHECK(leaf_call(ACT_CREATE, o.l) == 0 && ole_call(ACT_CREATE, o) == 0);
  auto walk_cb = sym<l2fib_walk_fn>("dnx_l2fib_vpls_evpn_ole_update");
  uint32_t trans = 4242, rc = 1;
  l2::driver_run([&] { rc = l2fib_walk_children(OBJ_EVPN_MCAST_LEAF, o.l.obj, walk_cb, &trans); });
  CHILD_CHECK(rc == 0 && l2::walk_answers().back() == 0);
  const upd_args u = last_upd();
  CHILD_CHECK(u.action == ACT_MODIFY && u.bridge == reinterpret_cast<uint64_t>(o.w.brg) && u.changed == 1 &&
              u.trans == trans);
  l2::driver_stop();
  return 0;
}

class L2VplsEvpn : public lctest::HostosTest {};

TEST_F(L2VplsEvpn, IpMacRoutesUpdateTheBviAdjacency) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ipmac_routes")); }
TEST_F(L2VplsEvpn, IpMacAnswersAndLostRegistration) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ipmac_answers")); }
TEST_F(L2VplsEvpn, IpMacWithoutTheAdjacencyTable) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ipmac_no_table")); }
TEST_F(L2VplsEvpn, IpMacIgnoredInBviModeTwo) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ipmac_bvi_mode2")); }
TEST_F(L2VplsEvpn, BridgePortWalkReachesTheRouteCallback) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ipmac_walk")); }
TEST_F(L2VplsEvpn, LeafCreateFillsTheRecord) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_leaf_create")); }
TEST_F(L2VplsEvpn, LeafCreateRefusals) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_leaf_refusals")); }
TEST_F(L2VplsEvpn, LeafModifyAndDelete) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_leaf_lifecycle")); }
TEST_F(L2VplsEvpn, OleCreateFillsTheRecord) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ole_create")); }
TEST_F(L2VplsEvpn, OleModifyReportsWhatChanged) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ole_modify")); }
TEST_F(L2VplsEvpn, OleFailuresAndTheirMarks) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_ole_failures")); }
TEST_F(L2VplsEvpn, NoHardwareSupportForEvpn) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_no_hw_support")); }
TEST_F(L2VplsEvpn, BridgeOleWalkProgramsTheOle) { EXPECT_EQ(0, lctest::run_child("vpls_evpn_bridge_ole_walk")); }

}  // namespace vpls_evpn_test
