// EVPN main ports and split-horizon groups through the bridging service's slots, as the core calls them: the PD
// records after each action, and the label and peer-id objects the hardware layer holds afterwards.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_evpn_shg.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"

namespace vpls_evpn_shg_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2vpls::start;

constexpr const char *kEvents = "dnx-l2fib/vpls/events", *kErrors = "dnx-l2fib/vpls/errors";
constexpr uint32_t kFail = 0x4b62f000u, kMainSlot = 14, kShgSlot = 15;
constexpr const char *kLocalCreate = "dnx_l2fib_l2evpnactlocalshl_create",
                     *kLocalUpdate = "dnx_l2fib_l2evpnactlocalshl_update",
                     *kLocalDelete = "dnx_l2fib_l2evpnactlocalshl_delete",
                     *kPeerCreate = "dnx_l2fib_l2evpnactremotepeerid_create",
                     *kPeerDelete = "dnx_l2fib_l2evpnactremotepeerid_delete",
                     *kRemoteCreate = "dnx_l2fib_l2evpnactremoteshl_create",
                     *kRemoteUpdate = "dnx_l2fib_l2evpnactremoteshl_update",
                     *kRemoteDelete = "dnx_l2fib_l2evpnactremoteshl_delete",
                     *kVesUpdate = "dnx_l2fib_l2evpnactremote_ves_shl_update";

size_t n_calls(const char *name) { return hal::calls(name).size(); }

// The layer's calls from `from` on (the service init makes its own first).
std::vector<hal::call> since(size_t from) {
  auto log = hal::log();
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())));
  return log;
}

// ---- Main ports ----

struct mp_values {
  uint32_t flags;
  uint16_t half;
  uint32_t word;
  uint16_t esi;
  uint32_t shl;
};

void set_info(void *o, const mp_values &v) {
  uint8_t b[20] = {};
  std::memcpy(b + 0, &v.flags, 4);
  std::memcpy(b + 4, &v.half, 2);
  std::memcpy(b + 6, &v.word, 4);
  std::memcpy(b + 12, &v.esi, 2);
  std::memcpy(b + 16, &v.shl, 4);
  l2::builder::set_block(o, 193, b, sizeof b);
}

// A main port with two spanning-tree instances below it.
struct mport {
  void *obj;
  evpn_mainport_pd *pd;
  void *msti[2];
};

mport make_mport(uint32_t id, uint32_t ifh, const mp_values &v) {
  mport m{};
  m.obj = l2::builder::object(OBJ_BRIDGE_MAIN_PORT, id);
  l2::builder::set32(m.obj, 154, ifh);
  l2::builder::set32(m.obj, 155, 0x123456a5u);
  set_info(m.obj, v);
  for (uint32_t i = 0; i < 2; i++) {
    m.msti[i] = l2::builder::object(OBJ_MSTI_MAIN_PORT, id * 10 + i);
    l2::builder::parent(m.msti[i], m.obj);
  }
  m.pd = l2vpls::pd<evpn_mainport_pd>(OBJ_BRIDGE_MAIN_PORT, m.obj);
  return m;
}

uint32_t mainport(uint32_t action, void *o) {
  return l2::driver_call(L2FIB_SVC_VPLS, kMainSlot, OBJ_BRIDGE_MAIN_PORT, action, o);
}

// The local label objects the layer holds for one main port's record.
std::vector<hal::shl_object> local_of(const evpn_mainport_pd *pd) {
  std::vector<hal::shl_object> out;
  for (const auto &o : hal::local_shl_objects())
    if (o.record == pd) out.push_back(o);
  return out;
}

// The walks of the port's instances since the reset, by walk action.
size_t msti_walks(const mport &m, uint32_t action) {
  size_t n = 0;
  for (const auto &w : l2::recorded().msti_walks)
    if (w.mport_pd == m.pd && w.action == action && (w.child == m.msti[0] || w.child == m.msti[1])) n++;
  return n;
}

// CREATE copies the PI into the record; a label (not 0, not 0x100001) becomes a label object; every create walks
// the instances with action 0 and leaves state 1.
LC_CHILD(evpn_mainport_create) {
  CHILD_CHECK(start());
  struct row {
    uint32_t shl;
    bool object;
  };
  const row rows[] = {{0x100001u, false}, {0, false}, {0x100000u, true}, {1, true}};
  uint32_t id = 1;
  for (const row &r : rows) {
    const mport m = make_mport(id, 0x3000 + id, {0x80000011u, 0xbeef, 0xa1b2c3d4u, 0x0707, r.shl});
    const size_t creates = n_calls(kLocalCreate);
    CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
    CHILD_CHECK(m.pd->in_use == 1 && m.pd->state == EVPN_CREATED && (m.pd->call_flags & MP_CALL_FAILED) == 0);
    CHILD_CHECK(m.pd->ifh == 0x3000 + id && m.pd->pi155 == 0xa5 && m.pd->flags == 0x80000011u &&
                m.pd->info_half == 0xbeef && m.pd->info_word == 0xa1b2c3d4u && m.pd->esi_id == 0x0707 &&
                m.pd->local_shl == r.shl);
    CHILD_CHECK(n_calls(kLocalCreate) == creates + (r.object ? 1 : 0));
    const auto objs = local_of(m.pd);
    CHILD_CHECK(objs.size() == (r.object ? 1u : 0u));
    if (r.object) CHILD_CHECK(objs[0].label == r.shl && objs[0].ifh == 0x3000 + id);
    CHILD_CHECK(msti_walks(m, 0) == 2 && msti_walks(m, 1) == 0);
    id++;
  }
  CHILD_CHECK(hal::calls(kLocalCreate).at(0).args[0].value == ACT_CREATE);
  // The walk's trace: interface, flags, transaction id.
  const auto t75 = l2test::points(kEvents, 75);
  CHILD_CHECK(t75.size() == 4 && t75[0].words[0] == 0x3001 && t75[0].words[1] == 0x80000011u);
  l2::driver_stop();
  return 0;
}

// A refused label create puts back the label, ESI id and flags the record held, marks the record for the core's
// retry and answers the failure; the instances are walked all the same. The retry clears the mark.
LC_CHILD(evpn_mainport_create_refused) {
  CHILD_CHECK(start());
  const mport m = make_mport(1, 0x3001, {0x11, 1, 2, 7, 0x100001u});
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
  set_info(m.obj, {0x22, 3, 4, 8, 9000});
  hal::script_nth(kLocalCreate, 1, kFail);
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == kFail);
  CHILD_CHECK(m.pd->local_shl == 0x100001u && m.pd->esi_id == 7 && m.pd->flags == 0x11);
  CHILD_CHECK((m.pd->call_flags & MP_CALL_FAILED) != 0 && m.pd->state == EVPN_CREATED);
  CHILD_CHECK(local_of(m.pd).empty() && msti_walks(m, 0) == 4);
  const auto t83 = l2test::points(kErrors, 83);
  CHILD_CHECK(t83.size() == 1 && t83[0].words[0] == ACT_CREATE && t83[0].words[2] == 9000 && t83[0].words[3] == kFail);
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
  CHILD_CHECK(m.pd->local_shl == 9000 && m.pd->esi_id == 8 && m.pd->flags == 0x22 &&
              (m.pd->call_flags & MP_CALL_FAILED) == 0);
  CHILD_CHECK(local_of(m.pd).size() == 1 && local_of(m.pd)[0].label == 9000);
  l2::driver_stop();
  return 0;
}

// MODIFY copies everything but the label, then moves the label object from the old value to the new one, walks
// with action 1 and answers 0 even when the label call is refused.
LC_CHILD(evpn_mainport_modify) {
  CHILD_CHECK(start());
  struct row {
    uint32_t from, to;
    const char *call;  // the one label call the change makes, or none
    bool object_after;
  };
  const row rows[] = {
      {5000, 0, kLocalDelete, false},        {5000, 0x100001u, kLocalDelete, false},
      {5000, 6000, kLocalUpdate, true},      {0, 5000, kLocalCreate, true},
      {0x100001u, 5000, kLocalCreate, true}, {0x100001u, 0, nullptr, false},
      {5000, 5000, nullptr, true},
  };
  uint32_t id = 1;
  for (const row &r : rows) {
    const mport m = make_mport(id, 0x3000 + id, {0x11, 1, 2, 7, r.from});
    CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
    const size_t before = hal::log().size();
    set_info(m.obj, {0x44, 5, 6, 9, r.to});
    l2::builder::set32(m.obj, 154, 0x4000 + id);
    CHILD_CHECK(mainport(ACT_MODIFY, m.obj) == 0);
    std::vector<std::string> label_calls;
    const auto log = hal::log();
    for (size_t i = before; i < log.size(); i++) label_calls.push_back(log[i].name);
    CHILD_CHECK(label_calls == (r.call ? std::vector<std::string>{r.call} : std::vector<std::string>{}));
    if (r.call != nullptr) CHILD_CHECK(log.back().args[0].value == ACT_MODIFY);
    // From no label to no label the record keeps the value it had.
    CHILD_CHECK(m.pd->local_shl == (r.call != nullptr || is_label(r.to) ? r.to : r.from) && m.pd->ifh == 0x4000 + id && m.pd->flags == 0x44 &&
                m.pd->info_half == 5 && m.pd->info_word == 6 && m.pd->esi_id == 9);
    const auto objs = local_of(m.pd);
    CHILD_CHECK(objs.size() == (r.object_after ? 1u : 0u));
    if (r.object_after) CHILD_CHECK(objs[0].label == r.to);
    CHILD_CHECK(msti_walks(m, 1) == 2);
    id++;
  }
  // A refused label call is traced; the modify still answers 0 and leaves no retry mark.
  const mport m = make_mport(id, 0x3000 + id, {0x11, 1, 2, 7, 5000});
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
  set_info(m.obj, {0x11, 1, 2, 7, 7000});
  hal::script(kLocalUpdate, kFail);
  CHILD_CHECK(mainport(ACT_MODIFY, m.obj) == 0);
  CHILD_CHECK((m.pd->call_flags & MP_CALL_FAILED) == 0 && local_of(m.pd).at(0).label == 5000);
  const auto t77 = l2test::points(kErrors, 77);
  CHILD_CHECK(t77.size() == 1 && t77[0].words[0] == 0x3000 + id && t77[0].words[1] == 7000);
  l2::driver_stop();
  return 0;
}

// The refresh on its own: a change from one label to another reports it; nothing else does.
LC_CHILD(evpn_mainport_lshl_refresh) {
  CHILD_CHECK(start());
  using refresh_fn = void (*)(uint32_t, evpn_mainport_pd *, const mainport_info *, uint32_t *);
  auto refresh = l2test::sym<refresh_fn>("l2fib_hal_mainport_lshl_refresh");
  CHILD_CHECK(refresh != nullptr);
  struct row {
    uint32_t from, to, changed, stored;
  };
  for (const row &r : {row{5000, 6000, 1, 6000}, row{5000, 0, 0, 0}, row{0, 5000, 0, 5000},
                       row{5000, 5000, 0, 5000}, row{0x100001u, 0, 0, 0x100001u}}) {
    evpn_mainport_pd pd{};
    pd.local_shl = r.from;
    mainport_info info{};
    std::memcpy(info.bytes + 16, &r.to, 4);
    uint32_t changed = 0;
    refresh(ACT_MODIFY, &pd, &info, &changed);
    CHILD_CHECK(changed == r.changed && pd.local_shl == r.stored);
  }
  // Without a record or information nothing is called.
  const size_t calls = hal::log().size();
  mainport_info info{};
  uint32_t changed = 0;
  refresh(ACT_MODIFY, nullptr, &info, &changed);
  evpn_mainport_pd pd{};
  pd.local_shl = 5000;
  refresh(ACT_MODIFY, &pd, nullptr, &changed);
  CHILD_CHECK(hal::log().size() == calls && pd.local_shl == 5000 && changed == 0);
  l2::driver_stop();
  return 0;
}

// DELETE removes the label object and zeroes the label and ESI id; a refused delete restores them and marks the
// record. Actions the port has no use for answer 0 after taking an id.
LC_CHILD(evpn_mainport_delete) {
  CHILD_CHECK(start());
  const mport m = make_mport(1, 0x3001, {0x11, 1, 2, 7, 5000});
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
  hal::script_nth(kLocalDelete, 1, kFail);
  CHILD_CHECK(mainport(ACT_DELETE, m.obj) == kFail);
  CHILD_CHECK(m.pd->local_shl == 5000 && m.pd->esi_id == 7 && m.pd->flags == 0x11 &&
              (m.pd->call_flags & MP_CALL_FAILED) != 0 && m.pd->state == EVPN_DELETED);
  CHILD_CHECK(local_of(m.pd).size() == 1);
  CHILD_CHECK(mainport(ACT_DELETE, m.obj) == 0);
  CHILD_CHECK(m.pd->local_shl == 0 && m.pd->esi_id == 0 && (m.pd->call_flags & MP_CALL_FAILED) == 0 &&
              m.pd->state == EVPN_DELETED && local_of(m.pd).empty());
  CHILD_CHECK(hal::calls(kLocalDelete).back().args[0].value == ACT_DELETE);
  // A delete walks nothing.
  CHILD_CHECK(msti_walks(m, 0) == 2 && l2::recorded().msti_walks.size() == 2);

  const uint32_t id = m.pd->trans_id;
  const size_t calls = hal::log().size();
  CHILD_CHECK(mainport(ACT_BIND, m.obj) == 0 && m.pd->trans_id == id + 1 && hal::log().size() == calls);
  CHILD_CHECK(l2test::points(kErrors, 85).size() == 1);
  l2::driver_stop();
  return 0;
}

// A port without its PD record answers 0; an unreadable field answers its code; a failed walk is traced only.
LC_CHILD(evpn_mainport_bad_records) {
  CHILD_CHECK(start());
  const mport bare = make_mport(1, 0x3001, {0, 0, 0, 0, 5000});
  l2::builder::empty_pd(bare.obj);
  CHILD_CHECK(mainport(ACT_CREATE, bare.obj) == 0);
  const auto t79 = l2test::points(kErrors, 79);
  CHILD_CHECK(t79.size() == 1 && t79[0].words == (std::vector<uint64_t>{ACT_CREATE, 0x3001, 5000}));

  const mport m = make_mport(2, 0x3002, {0, 0, 0, 0, 5000});
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_BRIDGE_MAIN_PORT} << 32) | 193, kFail, 0, 1);
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == kFail);
  CHILD_CHECK(l2test::points(kErrors, 81).size() == 1 && m.pd->state == 0 && n_calls(kLocalCreate) == 0);

  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, OBJ_MSTI_MAIN_PORT, kFail, 0, 1);
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0 && m.pd->state == EVPN_CREATED && local_of(m.pd).size() == 1);
  const auto t74 = l2test::points(kErrors, 74);
  CHILD_CHECK(t74.size() == 1 && t74[0].words == (std::vector<uint64_t>{0x3002, OBJ_MSTI_MAIN_PORT, kFail, kFail}));
  l2::driver_stop();
  return 0;
}

// ---- Split-horizon groups ----

constexpr uint32_t kPeerA = 0x0a000001u, kPeerB = 0x0a000002u, kAcIfh = 0x5100, kMainIfh = 0x5200;

void set_shg(void *o, uint32_t peer, uint32_t shl, uint32_t ves = 0) {
  evpn_shg_info info{};
  info.peer_ip = peer;
  info.remote_shl = shl;
  info.ves = ves;
  l2::builder::set_block(o, kFieldEvpnShgInfo, &info, sizeof info);
}

struct group {
  void *obj;
  evpn_shg_pd *pd;
};

group make_shg(uint32_t id, void *parent, uint32_t peer, uint32_t shl, uint32_t ves = 0) {
  group g{l2::builder::object(OBJ_EVPN_SHG, id), nullptr};
  if (parent != nullptr) l2::builder::parent(g.obj, parent);
  set_shg(g.obj, peer, shl, ves);
  g.pd = l2vpls::pd<evpn_shg_pd>(OBJ_EVPN_SHG, g.obj);
  return g;
}

// A bridge port whose AC interface is kAcIfh.
void *make_bport(uint32_t id) {
  void *bp = l2::builder::object(OBJ_BRIDGE_PORT, id);
  l2vpls::pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, bp)->ac_ifh = kAcIfh;
  return bp;
}

uint32_t shg(uint32_t action, const group &g) {
  return l2::driver_call(L2FIB_SVC_VPLS, kShgSlot, OBJ_EVPN_SHG, action, g.obj);
}

std::vector<hal::shl_object> remote_of(const evpn_shg_pd *pd) {
  std::vector<hal::shl_object> out;
  for (const auto &o : hal::remote_shl_objects())
    if (o.record == pd) out.push_back(o);
  return out;
}

uint32_t peer_ids(uint32_t peer) {
  const auto ids = hal::peer_id_objects();
  const auto it = ids.find(peer);
  return it == ids.end() ? 0 : it->second;
}

// The parent decides the interface word and its kind; the GLOBAL object, a parent of another type and no parent
// program nothing.
LC_CHILD(evpn_shg_parents) {
  CHILD_CHECK(start());
  const mport m = make_mport(1, kMainIfh, {0, 0, 0, 0, 0});
  CHILD_CHECK(mainport(ACT_CREATE, m.obj) == 0);
  struct row {
    void *parent;
    uint32_t rc, kind, ifh;
    bool programmed;
  };
  const row rows[] = {
      {make_bport(2), 0, SHG_PARENT_BRIDGE_PORT, kAcIfh, true},
      {m.obj, 0, SHG_PARENT_MAIN_PORT, kMainIfh, true},
      {l2::builder::object(OBJ_GLOBAL, 3), 0, 0, 0, false},
      {l2::builder::object(OBJ_BRIDGE, 4), 0, 0, 0, false},
      {nullptr, L2FIB_ERR_NOT_FOUND, 0, 0, false},
  };
  uint32_t id = 10, peer = kPeerA;
  for (const row &r : rows) {
    const group g = make_shg(id++, r.parent, peer, 7000);
    const size_t calls = hal::log().size();
    CHILD_CHECK(shg(ACT_CREATE, g) == r.rc);
    CHILD_CHECK((hal::log().size() > calls) == r.programmed);
    CHILD_CHECK(g.pd->parent_kind == r.kind && g.pd->parent_ifh == r.ifh);
    CHILD_CHECK(g.pd->state == (r.programmed ? EVPN_CREATED : 0u));
    CHILD_CHECK(g.pd->peer_ip == (r.programmed ? peer : 0u) && g.pd->remote_shl == (r.programmed ? 7000u : 0u));
    CHILD_CHECK(peer_ids(peer) == (r.programmed ? 1u : 0u) && remote_of(g.pd).size() == (r.programmed ? 1u : 0u));
    if (r.programmed) {
      const auto walks = l2::recorded().shg_walks;
      CHILD_CHECK(!walks.empty() && walks.back().parent == r.parent && walks.back().shg_pd == g.pd &&
                  walks.back().action == 0);
      CHILD_CHECK(remote_of(g.pd)[0].ifh == r.ifh && remote_of(g.pd)[0].peer == peer);
    }
    peer++;
  }
  l2::driver_stop();
  return 0;
}

// CREATE stores a pair with a zero half and programs nothing; a whole pair gets its peer id, then its label (the
// VES form for a VES group) and the instance walk.
LC_CHILD(evpn_shg_create) {
  CHILD_CHECK(start());
  const size_t base = hal::log().size();
  void *bp = make_bport(1);
  for (const auto &[peer, shl] : {std::pair{kPeerA, 0u}, std::pair{0u, 7000u}}) {
    const group g = make_shg(peer + shl, bp, peer, shl);
    CHILD_CHECK(shg(ACT_CREATE, g) == 0);
    CHILD_CHECK(g.pd->state == EVPN_CREATED && g.pd->peer_ip == peer && g.pd->remote_shl == shl &&
                g.pd->parent_ifh == kAcIfh && g.pd->parent_kind == SHG_PARENT_BRIDGE_PORT);
  }
  CHILD_CHECK(since(base).empty() && l2::recorded().shg_walks.empty());

  const group g = make_shg(2, bp, kPeerA, 7000);
  CHILD_CHECK(shg(ACT_CREATE, g) == 0 && g.pd->state == EVPN_CREATED);
  const auto log = since(base);
  CHILD_CHECK(log.size() == 2 && log[0].name == kPeerCreate && log[1].name == kRemoteCreate);
  CHILD_CHECK(log[0].args[0].value == 0 && log[0].args[1].value == kPeerA && log[0].args[2].value == g.pd->trans_id);
  CHILD_CHECK(log[1].args[0].value == ACT_CREATE && log[1].args[1].block == g.pd);
  CHILD_CHECK(peer_ids(kPeerA) == 1 && remote_of(g.pd).size() == 1 && remote_of(g.pd)[0].label == 7000);

  const group ves = make_shg(3, bp, kPeerB, 7100, 1);
  CHILD_CHECK(shg(ACT_CREATE, ves) == 0);
  CHILD_CHECK(n_calls(kRemoteCreate) == 1 && n_calls(kVesUpdate) == 1 &&
              hal::calls(kVesUpdate)[0].args[0].value == ACT_CREATE);
  CHILD_CHECK(peer_ids(kPeerB) == 1 && remote_of(ves.pd).size() == 1 && l2::recorded().shg_walks.size() == 2);
  l2::driver_stop();
  return 0;
}

// A refused peer id or label leaves the record holding what it held and no object of the new pair behind.
LC_CHILD(evpn_shg_create_refused) {
  CHILD_CHECK(start());
  void *bp = make_bport(1);
  const group g = make_shg(2, bp, kPeerA, 7000);
  hal::script_nth(kPeerCreate, 1, kFail);
  CHILD_CHECK(shg(ACT_CREATE, g) == kFail);
  CHILD_CHECK(g.pd->peer_ip == 0 && g.pd->remote_shl == 0 && g.pd->state == 0 && n_calls(kRemoteCreate) == 0);
  CHILD_CHECK(l2test::points(kErrors, 96).size() == 1);

  hal::script_nth(kRemoteCreate, 1, kFail);
  CHILD_CHECK(shg(ACT_CREATE, g) == kFail);
  CHILD_CHECK(g.pd->peer_ip == 0 && g.pd->remote_shl == 0 && g.pd->state == 0);
  CHILD_CHECK(peer_ids(kPeerA) == 0 && remote_of(g.pd).empty());
  CHILD_CHECK(l2test::points(kErrors, 103).size() == 1);

  CHILD_CHECK(shg(ACT_CREATE, g) == 0);
  CHILD_CHECK(peer_ids(kPeerA) == 1 && remote_of(g.pd).size() == 1 && g.pd->state == EVPN_CREATED);
  l2::driver_stop();
  return 0;
}

// A changed pair moves the peer id when the peer changed and updates the label; the same pair again changes
// nothing; a refused update puts the old pair back.
LC_CHILD(evpn_shg_modify_changed) {
  CHILD_CHECK(start());
  void *bp = make_bport(1);
  const group g = make_shg(2, bp, kPeerA, 7000);
  CHILD_CHECK(shg(ACT_CREATE, g) == 0);

  set_shg(g.obj, kPeerB, 7100);
  CHILD_CHECK(shg(ACT_MODIFY, g) == 0);
  CHILD_CHECK(hal::calls(kPeerDelete).at(0).args[1].value == kPeerA &&
              hal::calls(kPeerCreate).at(1).args[1].value == kPeerB);
  CHILD_CHECK(hal::calls(kRemoteUpdate).at(0).args[0].value == ACT_MODIFY);
  CHILD_CHECK(peer_ids(kPeerA) == 0 && peer_ids(kPeerB) == 1);
  CHILD_CHECK(remote_of(g.pd).size() == 1 && remote_of(g.pd)[0].peer == kPeerB && remote_of(g.pd)[0].label == 7100);
  CHILD_CHECK(l2::recorded().shg_walks.back().action == 1);

  const size_t calls = hal::log().size();
  CHILD_CHECK(shg(ACT_MODIFY, g) == 0 && hal::log().size() == calls);

  set_shg(g.obj, kPeerB, 7200);
  CHILD_CHECK(shg(ACT_MODIFY, g) == 0);
  CHILD_CHECK(n_calls(kPeerDelete) == 1 && n_calls(kPeerCreate) == 2 && n_calls(kRemoteUpdate) == 2);
  CHILD_CHECK(remote_of(g.pd)[0].label == 7200 && g.pd->remote_shl == 7200);

  set_shg(g.obj, kPeerB, 7300);
  hal::script(kRemoteUpdate, kFail);
  CHILD_CHECK(shg(ACT_MODIFY, g) == kFail);
  CHILD_CHECK(g.pd->peer_ip == kPeerB && g.pd->remote_shl == 7200 && remote_of(g.pd)[0].label == 7200);
  l2::driver_stop();
  return 0;
}

// A pair removed by a MODIFY takes its label and peer id with it, so the same pair coming back is created again and
// a DELETE leaves nothing of the peer.
LC_CHILD(evpn_shg_removed_pair) {
  CHILD_CHECK(start());
  void *bp = make_bport(1);
  const group g = make_shg(2, bp, kPeerA, 7000);
  CHILD_CHECK(shg(ACT_CREATE, g) == 0);
  set_shg(g.obj, kPeerA, 0);
  CHILD_CHECK(shg(ACT_MODIFY, g) == 0);
  CHILD_CHECK(peer_ids(kPeerA) == 0 && remote_of(g.pd).empty());
  CHILD_CHECK(g.pd->peer_ip == 0 && g.pd->remote_shl == 0 && g.pd->state == EVPN_CREATED);
  CHILD_CHECK(hal::calls(kRemoteDelete).at(0).args[0].value == ACT_MODIFY &&
              l2::recorded().shg_walks.back().action == 2);

  set_shg(g.obj, kPeerA, 7000);
  CHILD_CHECK(shg(ACT_MODIFY, g) == 0);
  CHILD_CHECK(peer_ids(kPeerA) == 1 && remote_of(g.pd).size() == 1 && remote_of(g.pd)[0].label == 7000);
  CHILD_CHECK(hal::calls(kRemoteCreate).back().args[0].value == ACT_MODIFY);

  CHILD_CHECK(shg(ACT_DELETE, g) == 0);
  CHILD_CHECK(peer_ids(kPeerA) == 0 && remote_of(g.pd).empty() && g.pd->state == EVPN_DELETED);
  CHILD_CHECK(hal::calls(kRemoteDelete).back().args[0].value == ACT_DELETE);

  // Removed, then deleted: nothing is left and the delete has nothing to undo.
  const group h = make_shg(3, bp, kPeerB, 7100);
  CHILD_CHECK(shg(ACT_CREATE, h) == 0);
  set_shg(h.obj, kPeerB, 0);
  CHILD_CHECK(shg(ACT_MODIFY, h) == 0);
  const size_t deletes = n_calls(kPeerDelete) + n_calls(kRemoteDelete);
  CHILD_CHECK(shg(ACT_DELETE, h) == 0);
  CHILD_CHECK(n_calls(kPeerDelete) + n_calls(kRemoteDelete) == deletes && h.pd->state == EVPN_DELETED);
  CHILD_CHECK(peer_ids(kPeerB) == 0 && remote_of(h.pd).empty() && hal::peer_id_objects().empty());

  // A refused removal answers its code and the record still holds the pair the hardware holds.
  const group k = make_shg(4, bp, kPeerA, 7200);
  CHILD_CHECK(shg(ACT_CREATE, k) == 0);
  set_shg(k.obj, 0, 7200);
  hal::script(kRemoteDelete, kFail);
  CHILD_CHECK(shg(ACT_MODIFY, k) == kFail);
  CHILD_CHECK(k.pd->peer_ip == kPeerA && k.pd->remote_shl == 7200 && peer_ids(kPeerA) == 1 &&
              remote_of(k.pd).size() == 1);
  l2::driver_stop();
  return 0;
}

// A DELETE whose pair is not the record's deletes nothing; actions other than the three are refused.
LC_CHILD(evpn_shg_delete_mismatch) {
  CHILD_CHECK(start());
  void *bp = make_bport(1);
  const group g = make_shg(2, bp, kPeerA, 7000);
  CHILD_CHECK(shg(ACT_CREATE, g) == 0);
  for (const auto &[peer, shl] : {std::pair{kPeerA, 7100u}, std::pair{kPeerB, 7000u}}) {
    set_shg(g.obj, peer, shl);
    CHILD_CHECK(shg(ACT_DELETE, g) == 0);
  }
  CHILD_CHECK(n_calls(kPeerDelete) == 0 && n_calls(kRemoteDelete) == 0 && g.pd->state == EVPN_CREATED);
  CHILD_CHECK(peer_ids(kPeerA) == 1 && remote_of(g.pd).size() == 1);
  const auto t108 = l2test::points(kEvents, 108);
  CHILD_CHECK(t108.size() == 2 && t108[1].words[0] == kPeerB && t108[1].words[1] == kPeerA &&
              t108[1].words[2] == ACT_DELETE && t108[1].words[3] == kAcIfh);
  CHILD_CHECK(shg(ACT_BIND, g) == ERR_NOT_HANDLED && l2test::points(kErrors, 89).size() == 1);
  l2::driver_stop();
  return 0;
}

// A group without its PD record answers 0; an unreadable record answers its code.
LC_CHILD(evpn_shg_bad_records) {
  CHILD_CHECK(start());
  const size_t base = hal::log().size();
  void *bp = make_bport(1);
  const group g = make_shg(2, bp, kPeerA, 7000);
  l2::builder::empty_pd(g.obj);
  CHILD_CHECK(shg(ACT_CREATE, g) == 0 && l2test::points(kErrors, 86).size() == 1);
  const group h = make_shg(3, bp, kPeerA, 7000);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_EVPN_SHG} << 32) | kFieldEvpnShgInfo, kFail, 0, 1);
  CHILD_CHECK(shg(ACT_CREATE, h) == kFail && l2test::points(kErrors, 88).size() == 1);
  CHILD_CHECK(since(base).empty());
  l2::driver_stop();
  return 0;
}

// The status refresh, as a table: delete when either half is 0, create when the record holds nothing, update when
// either differs.
LC_CHILD(evpn_shg_status_refresh) {
  CHILD_CHECK(start());
  using status_fn = void (*)(uint32_t, const evpn_shg_pd *, uint32_t, uint32_t, uint32_t *, uint32_t *, uint32_t *);
  auto status = l2test::sym<status_fn>("l2fib_hal_evpn_shg_status_refresh");
  CHILD_CHECK(status != nullptr);
  struct row {
    uint32_t held_peer, held_shl, peer, shl, create, update, remove;
  };
  const row rows[] = {
      {0, 0, kPeerA, 7000, 1, 0, 0},       {kPeerA, 7000, kPeerA, 7000, 0, 0, 0},
      {kPeerA, 7000, kPeerB, 7000, 0, 1, 0}, {kPeerA, 7000, kPeerA, 7100, 0, 1, 0},
      {kPeerA, 0, kPeerA, 7000, 0, 1, 0},  {kPeerA, 7000, 0, 7000, 0, 0, 1},
      {kPeerA, 7000, kPeerA, 0, 0, 0, 1},  {0, 0, 0, 0, 0, 0, 1},
  };
  for (const row &r : rows) {
    evpn_shg_pd pd{};
    pd.peer_ip = r.held_peer;
    pd.remote_shl = r.held_shl;
    uint32_t c = 9, u = 9, d = 9;
    status(0, &pd, r.peer, r.shl, &c, &u, &d);
    CHILD_CHECK(c == r.create && u == r.update && d == r.remove);
  }
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_evpn_shg_test

class L2VplsEvpnShg : public lctest::HostosTest {};
TEST_F(L2VplsEvpnShg, MainPortCreateByLabel) { EXPECT_EQ(0, lctest::run_child("evpn_mainport_create")); }
TEST_F(L2VplsEvpnShg, MainPortRefusedCreateRestores) {
  EXPECT_EQ(0, lctest::run_child("evpn_mainport_create_refused"));
}
TEST_F(L2VplsEvpnShg, MainPortModifyMovesTheLabel) { EXPECT_EQ(0, lctest::run_child("evpn_mainport_modify")); }
TEST_F(L2VplsEvpnShg, MainPortLabelRefresh) { EXPECT_EQ(0, lctest::run_child("evpn_mainport_lshl_refresh")); }
TEST_F(L2VplsEvpnShg, MainPortDeleteAndOtherActions) { EXPECT_EQ(0, lctest::run_child("evpn_mainport_delete")); }
TEST_F(L2VplsEvpnShg, MainPortMissingRecordFieldOrWalk) {
  EXPECT_EQ(0, lctest::run_child("evpn_mainport_bad_records"));
}
TEST_F(L2VplsEvpnShg, GroupParentDecides) { EXPECT_EQ(0, lctest::run_child("evpn_shg_parents")); }
TEST_F(L2VplsEvpnShg, GroupCreate) { EXPECT_EQ(0, lctest::run_child("evpn_shg_create")); }
TEST_F(L2VplsEvpnShg, GroupRefusedCreateLeavesNothing) {
  EXPECT_EQ(0, lctest::run_child("evpn_shg_create_refused"));
}
TEST_F(L2VplsEvpnShg, GroupChangedPair) { EXPECT_EQ(0, lctest::run_child("evpn_shg_modify_changed")); }
TEST_F(L2VplsEvpnShg, GroupRemovedPairLeavesNoObject) { EXPECT_EQ(0, lctest::run_child("evpn_shg_removed_pair")); }
TEST_F(L2VplsEvpnShg, GroupDeleteMismatchAndOtherActions) {
  EXPECT_EQ(0, lctest::run_child("evpn_shg_delete_mismatch"));
}
TEST_F(L2VplsEvpnShg, GroupMissingRecordOrField) { EXPECT_EQ(0, lctest::run_child("evpn_shg_bad_records")); }
TEST_F(L2VplsEvpnShg, GroupStatusRefresh) { EXPECT_EQ(0, lctest::run_child("evpn_shg_status_refresh")); }
