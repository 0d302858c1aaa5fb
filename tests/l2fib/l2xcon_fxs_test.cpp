// Flexible cross-connects as the core reaches them: ACs and PWs of switching type 20 through the point-to-point
// slots (4 and 5) of the cross-connect record, the PW's ACs through the core's walk, the engine real and the
// hardware recorder keeping what is programmed. One process per scenario.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib_child.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_fxs_test {

using namespace l2xc;
using namespace l2fib;
namespace hal = hostos::l2hal;

constexpr uint32_t kInjected = 0x4b62f000u;
constexpr uint32_t kXcBind = 3, kXcModify = 1, kXcUnbind = 4;

// A flexible PW (fields 49 VLAN-aware, 50 multi-homed) under a bound nexthop.
struct fx_pw {
  void *pw, *nh;
  dnx_l2fib_nhop_ctx_type *nrec;
};
fx_pw make_fx_pw(uint32_t id, uint32_t xid, uint32_t vlan_aware = 0, uint32_t multi_homed = 0) {
  pw_cfg p;
  p.sw = 20;
  p.xid = xid;
  fx_pw x{};
  x.pw = make_pw(id, p);
  l2::builder::set32(x.pw, 49, vlan_aware);
  l2::builder::set32(x.pw, 50, multi_homed);
  x.nh = make_nhop(id + 1, &x.nrec);
  l2::builder::parent(x.pw, x.nh);
  return x;
}

void names(void *ac, uint32_t field, void *obj) { l2::builder::set_pointer(ac, field, obj); }

dnx_l2fib_ac_ctx_type *ac_of(void *o) { return pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o); }
dnx_l2fib_pw_ctx_type *pw_of(void *o) { return pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, o); }

// What the recorder holds for an AC: programmed toward pw with flag ls, or (pw null) nothing programmed.
bool xc_is(void *ac_obj, void *pw_obj, uint32_t ls) {
  hal::xc_entry e{};
  const bool have = hal::xc_of(ac_of(ac_obj), &e);
  if (pw_obj == nullptr) return !have;
  return have && e.pw == pw_of(pw_obj) && e.local_switching == ls;
}

// The actions of the cross-connect modifies since `from`.
std::vector<uint64_t> xc_actions(size_t from) {
  std::vector<uint64_t> out;
  const auto calls = hal::calls("dnx_l2fib_hal_l2xc_atom_modify");
  for (size_t i = from; i < calls.size(); i++) out.push_back(calls[i].args[1].value);
  return out;
}

size_t syslogs_with(const char *mnemonic, const std::string &text) {
  size_t n = 0;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0 &&
        std::string(m.text).find(text) != std::string::npos)
      n++;
  }
  return n;
}

size_t events(uint32_t point) { return l2test::points("dnx-l2fib/atom/events", point).size(); }
size_t errors(uint32_t point) { return l2test::points("dnx-l2fib/atom/errors", point).size(); }

LC_CHILD(xcon_fxs_ac_start) {
  CHILD_CHECK(start());
  // Refusals of the common start, before any record change or hardware call.
  struct row {
    const char *what;
    std::function<void(void *)> twist;
    uint32_t rc;
  };
  const row rows[] = {
      {"no tags", [](void *o) { const uint8_t n = 0; l2::builder::set_block(o, 22, &n, 1); }, 22},
      {"three tags", [](void *o) { const uint8_t n = 3; l2::builder::set_block(o, 22, &n, 1); }, 22},
      {"field 20", [](void *) { hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 20, kInjected, 0, 1); },
       kInjected},
      {"field 22", [](void *) { hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 22, kInjected, 0, 1); },
       kInjected},
      {"field 23", [](void *) { hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 23, kInjected, 0, 1); },
       kInjected},
      {"field 24 with two tags",
       [](void *o) {
         const uint8_t n = 2;
         l2::builder::set_block(o, 22, &n, 1);
         hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 24, kInjected, 0, 1);
       },
       kInjected},
      {"segment 24", [](void *o) { l2::builder::set32(o, 5, 24); }, ERR_NOT_HANDLED},
      {"segment 22", [](void *o) { l2::builder::set32(o, 5, 22); }, ERR_NOT_HANDLED},
  };
  uint32_t id = 100;
  for (const row &r : rows) {
    void *o = make_fx_ac(id++, fx_cfg{});
    r.twist(o);
    ac_of(o)->state = 9;
    const size_t creates = n_calls("dnx_l2fib_hal_l2xc_atom_create");
    const uint32_t t = counter();
    if (ac_call(ACT_CREATE, o) != r.rc || ac_of(o)->state != 9 || counter() != t ||
        n_calls("dnx_l2fib_hal_l2xc_atom_create") != creates) {
      std::fprintf(stderr, "row: %s\n", r.what);
      return __LINE__;
    }
  }
  // One tag: field 24 is not read (its failure does not matter).
  void *one = make_fx_ac(id++, fx_cfg{});
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 24, kInjected, 0, 1);
  CHILD_CHECK(ac_call(ACT_CREATE, one) == 0 && ac_of(one)->inner_vlan == 0);
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 2ull << 32 | 24, kInjected, 0, 0) == 0);

  // The interface by segment type.
  const std::pair<uint32_t, uint32_t> segs[] = {{1, 0x1001}, {3, 0x1001}, {4, 0x1001}, {21, 0x1001}, {2, 0x1000}};
  for (auto [seg, ifh] : segs) {
    fx_cfg c;
    c.seg = seg;
    void *o = make_fx_ac(id++, c);
    CHILD_CHECK(ac_call(ACT_CREATE, o) == 0 && ac_of(o)->ac_ifh == ifh);
  }

  // CREATE: the record as the layer sees it, then the MAC and the state.
  fx_cfg c;
  c.tags = 2;
  c.outer = 200;
  c.inner = 0xFFF;
  void *o = make_fx_ac(id++, c);
  const uint32_t t = counter();
  CHILD_CHECK(ac_call(ACT_CREATE, o) == 0);
  auto *ac = ac_of(o);
  uint64_t first = 0;
  std::memcpy(&first, ac, sizeof first);
  CHILD_CHECK(first == 1 && ac->trans_id == t && ac->state == 1 && ac->ac_type == 20);
  CHILD_CHECK(ac->field20 == 0x55 && ac->glif == 0x2345 && ac->xid == 0x2345 && ac->slot == 0x77);
  CHILD_CHECK(ac->ac_ifh == 0x1001 && ac->main_ifh == 0x1000);
  CHILD_CHECK(ac->flags == ((1u << 3) | (1u << 9) | (1u << 29)));
  CHILD_CHECK(ac->tag_count == 2 && ac->outer_vlan == 200 && ac->inner_vlan == 0xFFF);
  const uint8_t ff[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  CHILD_CHECK(std::memcmp(ac->iw_mac, ff, 6) == 0);
  const auto cr = last_call("dnx_l2fib_hal_l2xc_atom_create");
  CHILD_CHECK(cr.args[0].value == reinterpret_cast<uint64_t>(ac) && cr.args[1].value == 1 && cr.args[2].value == t);
  CHILD_CHECK(reinterpret_cast<const dnx_l2fib_ac_ctx_type *>(cr.args[0].snapshot.data())->state == 0);
  CHILD_CHECK(l2test::syslogs("FXS_SECOND_TAG_ANY_NORMALIZATION_VLAN_ERR") == 0);

  // The same on a second-generation NPU: the core's record, 0x4b628c00, state 0, no hardware.
  CHILD_CHECK(hostos_platform_set("gen2", "1") == 0);
  void *g = make_fx_ac(id++, c);
  const size_t creates = n_calls("dnx_l2fib_hal_l2xc_atom_create");
  CHILD_CHECK(ac_call(ACT_CREATE, g) == ERR_TYPE_VALUE && ac_of(g)->state == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_create") == creates);
  CHILD_CHECK(syslogs_with("FXS_SECOND_TAG_ANY_NORMALIZATION_VLAN_ERR",
                           "(outer vlan 200,inner vlan 4095) on interface 0x1001") == 1);
  syslog_ctl_msg m{};
  CHILD_CHECK(syslog_ctl_get(syslog_ctl_count() - 1, &m) == 0 && m.severity == 3);
  // A single tag, or another inner VLAN, is accepted there.
  c.inner = 0xFFE;
  CHILD_CHECK(ac_call(ACT_CREATE, make_fx_ac(id++, c)) == 0);
  CHILD_CHECK(hostos_platform_set("gen2", "0") == 0);

  // A failing hardware create: its code, state 0.
  void *f = make_fx_ac(id++, fx_cfg{});
  hal::script_key("dnx_l2fib_hal_l2xc_atom_create", ac_of(f), kInjected);
  CHILD_CHECK(ac_call(ACT_CREATE, f) == kInjected && ac_of(f)->state == 0);
  CHILD_CHECK(errors(143) == 0 && events(143) == 1 && events(144) == 1);
  l2::driver_stop();
  return 0;
}

// A created AC and a created PW under a bound nexthop, the AC naming the PW.
struct world {
  void *ac;
  fx_pw pw;
};
world make_world(uint32_t id, uint32_t xid, uint32_t pw_xid, uint32_t vlan_aware = 0, uint32_t multi_homed = 0) {
  fx_cfg c;
  c.xid = xid;
  world w{make_fx_ac(id, c), make_fx_pw(id + 1, pw_xid, vlan_aware, multi_homed)};
  names(w.ac, 16, w.pw.pw);
  // The PW's BIND takes its multi-homed bit from the nexthop.
  if (multi_homed != 0) w.pw.nrec->flags |= NH_F_MULTI_HOMED;
  return w;
}
bool create(const world &w) { return ac_call(ACT_CREATE, w.ac) == 0 && pw_call(ACT_CREATE, w.pw.pw) == 0; }

LC_CHILD(xcon_fxs_bind) {
  CHILD_CHECK(start());
  // Without a pseudowire: bound, nothing programmed.
  fx_cfg c;
  void *lone = make_fx_ac(100, c);
  CHILD_CHECK(ac_call(ACT_CREATE, lone) == 0 && ac_call(ACT_BIND, lone) == 0);
  CHILD_CHECK(ac_of(lone)->state == 2 && ac_of(lone)->hw_xc_state == 0 && xc_is(lone, nullptr, 0));

  // With a bound pseudowire: programmed with local switching 0, the PW's XID kept by the layer, the nexthop's
  // FEC key (ECD HFEC key when is_ecd_hfec) in the AC.
  world w = make_world(110, 0x3001, 0x80012345u);
  w.pw.nrec->is_ecd_hfec = 1;
  CHILD_CHECK(create(w) && pw_call(ACT_BIND, w.pw.pw) == 0 && pw_of(w.pw.pw)->state == 2);
  CHILD_CHECK(xc_is(w.ac, nullptr, 0));  // the AC was not bound when its PW was
  ac_of(w.ac)->flags |= AC_F_UNBOUND_DROP;
  CHILD_CHECK(ac_call(ACT_BIND, w.ac) == 0);
  auto *ac = ac_of(w.ac);
  CHILD_CHECK(ac->state == 2 && ac->hw_xc_state == 2 && !(ac->flags & AC_F_UNBOUND_DROP));
  CHILD_CHECK(xc_is(w.ac, w.pw.pw, 0) && ac->pw_xid == 0x12345 && pw_of(w.pw.pw)->ac_count == 1);
  CHILD_CHECK(std::memcmp(ac->fec_key, w.pw.nrec->ecd_hfec_key.bytes, 12) == 0);
  // A second BIND returns at once.
  const size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_BIND, w.ac) == 0 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == mods);

  // A cross-connect left programmed (its unbind failed at UNBIND) is reported and programmed again.
  hal::script_nth("dnx_l2fib_hal_l2xc_atom_modify", mods + 1, kInjected);
  CHILD_CHECK(ac_call(ACT_UNBIND, w.ac) == 0 && ac->state == 3 && ac->hw_xc_state == 2 && xc_is(w.ac, w.pw.pw, 0));
  const size_t before = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_BIND, w.ac) == 0 && ac->state == 2 && ac->hw_xc_state == 2);
  CHILD_CHECK(xc_actions(before) == (std::vector<uint64_t>{kXcUnbind, kXcBind}) && xc_is(w.ac, w.pw.pw, 0));
  CHILD_CHECK(syslogs_with("INTERNAL_ERROR", "ac xid:0x3001 bound in hw") == 1);
  CHILD_CHECK(pw_of(w.pw.pw)->ac_count == 1);
  // Without is_ecd_hfec a MODIFY takes the nexthop's own FEC key.
  w.pw.nrec->is_ecd_hfec = 0;
  CHILD_CHECK(ac_call(ACT_MODIFY, w.ac) == 0 && std::memcmp(ac->fec_key, w.pw.nrec->fec_key.bytes, 12) == 0);
  CHILD_CHECK(std::memcmp(w.pw.nrec->fec_key.bytes, w.pw.nrec->ecd_hfec_key.bytes, 12) != 0);

  // A multi-homed pseudowire whose nexthop is not bound: bound, nothing programmed.
  world mh = make_world(120, 0x3002, 0x80000077u, 0, 1);
  CHILD_CHECK(create(mh) && pw_call(ACT_BIND, mh.pw.pw) == 0);
  mh.pw.nrec->state = 3;
  CHILD_CHECK(ac_call(ACT_BIND, mh.ac) == 0 && ac_of(mh.ac)->state == 2 && xc_is(mh.ac, nullptr, 0));

  // A failing bind: its code, the state as it was.
  world f = make_world(130, 0x3003, 0x80000078u);
  CHILD_CHECK(create(f) && pw_call(ACT_BIND, f.pw.pw) == 0);
  hal::script_key("dnx_l2fib_hal_l2xc_atom_modify", ac_of(f.ac), kInjected);
  CHILD_CHECK(ac_call(ACT_BIND, f.ac) == kInjected && ac_of(f.ac)->state == 1 && xc_is(f.ac, nullptr, 0));
  CHILD_CHECK(ac_of(f.ac)->hw_xc_state != 2);
  l2::driver_stop();
  return 0;
}

// Two ACs on their own pseudowires; the caller links them through field 25.
struct pair2 {
  world a, b;
};
pair2 make_pair2(uint32_t id) {
  pair2 p{make_world(id, 0x4001, 0x80000101u), make_world(id + 10, 0x4002, 0x80000102u)};
  names(p.a.ac, 25, p.b.ac);
  names(p.b.ac, 25, p.a.ac);
  return p;
}
bool bound(const pair2 &p) {
  return create(p.a) && create(p.b) && pw_call(ACT_BIND, p.a.pw.pw) == 0 && pw_call(ACT_BIND, p.b.pw.pw) == 0;
}
bool paired(void *ac_obj, void *peer_obj) {
  const auto *ac = ac_of(ac_obj);
  return ac->ls_state == 2 && ac->ls_xid == ac_of(peer_obj)->glif && hal::locsw_peer_of(ac) == ac_of(peer_obj);
}
// Both bound, B's BIND pairing them.
bool pair_bound(const pair2 &p) {
  return bound(p) && ac_call(ACT_BIND, p.a.ac) == 0 && ac_call(ACT_BIND, p.b.ac) == 0 && paired(p.a.ac, p.b.ac);
}
// An AC on its own pseudowire, both bound.
bool bound_alone(const world &w) {
  return create(w) && pw_call(ACT_BIND, w.pw.pw) == 0 && ac_call(ACT_BIND, w.ac) == 0;
}
void name_each_other(void *a, void *b) {
  names(a, 25, b);
  names(b, 25, a);
}
bool unpaired(void *ac_obj) {
  const auto *ac = ac_of(ac_obj);
  return ac->ls_state != 2 && ac->ls_xid == 0 && hal::locsw_peer_of(ac) == nullptr;
}

LC_CHILD(xcon_fxs_locsw) {
  CHILD_CHECK(start());
  // The first BIND finds its remote unbound: its pseudowire only. The second pairs both.
  pair2 p = make_pair2(100);
  CHILD_CHECK(bound(p));
  CHILD_CHECK(ac_call(ACT_BIND, p.a.ac) == 0 && unpaired(p.a.ac) && xc_is(p.a.ac, p.a.pw.pw, 0));
  CHILD_CHECK(ac_call(ACT_BIND, p.b.ac) == 0 && ac_of(p.b.ac)->state == 2);
  CHILD_CHECK(paired(p.a.ac, p.b.ac) && paired(p.b.ac, p.a.ac));
  CHILD_CHECK(xc_is(p.a.ac, p.a.pw.pw, 1) && xc_is(p.b.ac, p.b.pw.pw, 1));
  CHILD_CHECK(ac_of(p.a.ac)->hw_xc_state == 2 && ac_of(p.b.ac)->hw_xc_state == 2);

  // MODIFY of a pair that still names each other: both entries refreshed, then the AC's own cross-connect.
  size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  const size_t lsmods = n_calls("dnx_l2fib_hal_fxs_locsw_modify");
  CHILD_CHECK(ac_call(ACT_MODIFY, p.a.ac) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_fxs_locsw_modify") == lsmods + 2 && xc_actions(mods) == std::vector<uint64_t>{kXcModify});
  const auto lm = hal::calls("dnx_l2fib_hal_fxs_locsw_modify");
  CHILD_CHECK(lm[lsmods].args[0].value == reinterpret_cast<uint64_t>(ac_of(p.a.ac)) &&
              lm[lsmods + 1].args[0].value == reinterpret_cast<uint64_t>(ac_of(p.b.ac)));
  CHILD_CHECK(xc_is(p.a.ac, p.a.pw.pw, 1));

  // The remote now names a third AC: A is no longer capable, its local switching goes, its cross-connect stays
  // toward its pseudowire without local switching. B keeps its own entry.
  void *third = make_fx_ac(200, fx_cfg{});
  names(p.b.ac, 25, third);
  mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_MODIFY, p.a.ac) == 0);
  CHILD_CHECK(unpaired(p.a.ac) && ac_of(p.a.ac)->ls_state == 3 && xc_is(p.a.ac, p.a.pw.pw, 0));
  CHILD_CHECK(xc_actions(mods) == std::vector<uint64_t>{kXcModify} && paired(p.b.ac, p.a.ac));

  // A again pairs once B names it back (a MODIFY of a capable AC not switched locally).
  names(p.b.ac, 25, p.a.ac);
  CHILD_CHECK(ac_call(ACT_MODIFY, p.a.ac) == 0 && paired(p.a.ac, p.b.ac) && xc_is(p.a.ac, p.a.pw.pw, 1));

  // UNBIND of one of a pair that names each other: its cross-connect and both entries go, the peer keeps its
  // cross-connect, re-programmed without local switching.
  CHILD_CHECK(ac_call(ACT_UNBIND, p.a.ac) == 0 && ac_of(p.a.ac)->state == 3);
  CHILD_CHECK(unpaired(p.a.ac) && unpaired(p.b.ac) && ac_of(p.b.ac)->ls_state == 3);
  CHILD_CHECK(xc_is(p.a.ac, nullptr, 0) && ac_of(p.a.ac)->hw_xc_state == 3 && xc_is(p.b.ac, p.b.pw.pw, 0));
  CHILD_CHECK(!(ac_of(p.a.ac)->flags & AC_F_UNBOUND_DROP));

  // A changed peer: A paired with B, then B's place taken by C, which names A back.
  pair2 q = make_pair2(300);
  CHILD_CHECK(pair_bound(q));
  world c = make_world(330, 0x4003, 0x80000103u);
  CHILD_CHECK(bound_alone(c));
  name_each_other(c.ac, q.a.ac);
  const size_t unb = n_calls("dnx_l2fib_hal_fxs_locsw_unbind");
  CHILD_CHECK(ac_call(ACT_MODIFY, q.a.ac) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_fxs_locsw_unbind") == unb + 1 && paired(q.a.ac, c.ac) && paired(c.ac, q.a.ac));
  CHILD_CHECK(xc_is(c.ac, c.pw.pw, 1) && xc_is(q.a.ac, q.a.pw.pw, 1));

  // A's peer B paired with D since, and names A again before its own MODIFY: A's MODIFY refreshes A's entry only;
  // B's entry and record stay with D until B's MODIFY moves them.
  pair2 s = make_pair2(400);
  CHILD_CHECK(pair_bound(s));
  world d = make_world(430, 0x4004, 0x80000104u);
  CHILD_CHECK(bound_alone(d));
  name_each_other(d.ac, s.b.ac);
  CHILD_CHECK(ac_call(ACT_MODIFY, s.b.ac) == 0 && paired(s.b.ac, d.ac) && paired(d.ac, s.b.ac));
  names(s.b.ac, 25, s.a.ac);
  CHILD_CHECK(ac_call(ACT_MODIFY, s.a.ac) == 0 && paired(s.a.ac, s.b.ac) && paired(s.b.ac, d.ac));
  CHILD_CHECK(ac_call(ACT_MODIFY, s.b.ac) == 0 && paired(s.b.ac, s.a.ac) && paired(s.a.ac, s.b.ac));
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_fxs_locsw_failures) {
  CHILD_CHECK(start());
  // The peer's entry refused: the peer's cross-connect back to local switching 0, the failure returned, the AC's
  // state unchanged with its own entry.
  pair2 p = make_pair2(100);
  CHILD_CHECK(bound(p) && ac_call(ACT_BIND, p.a.ac) == 0);
  hal::script_key("dnx_l2fib_hal_fxs_locsw_bind", ac_of(p.a.ac), kInjected);
  const size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_BIND, p.b.ac) == kInjected && ac_of(p.b.ac)->state == 1);
  CHILD_CHECK(unpaired(p.a.ac) && xc_is(p.a.ac, p.a.pw.pw, 0));
  CHILD_CHECK(paired(p.b.ac, p.a.ac) && xc_is(p.b.ac, p.b.pw.pw, 1));
  // B's bind, then A's refresh to 1 and back to 0.
  CHILD_CHECK(xc_actions(mods) == (std::vector<uint64_t>{kXcBind, kXcModify, kXcModify}));
  const auto calls = hal::calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(calls[mods + 1].args[2].value == 1 && calls[mods + 2].args[2].value == 0);

  // An AC whose remote names a third AC is not capable: its pseudowire only.
  world x = make_world(200, 0x5001, 0x80000201u);
  world y = make_world(210, 0x5002, 0x80000202u);
  void *z = make_fx_ac(220, fx_cfg{});
  names(x.ac, 25, y.ac);
  names(y.ac, 25, z);
  CHILD_CHECK(create(x) && create(y) && pw_call(ACT_BIND, x.pw.pw) == 0 && ac_call(ACT_BIND, y.ac) == 0);
  const size_t lsb = n_calls("dnx_l2fib_hal_fxs_locsw_bind");
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && unpaired(x.ac) && xc_is(x.ac, x.pw.pw, 0));
  CHILD_CHECK(n_calls("dnx_l2fib_hal_fxs_locsw_bind") == lsb && events(117) == 1);

  // A cycle of three and an AC naming itself before it is bound are not capable either.
  world r = make_world(300, 0x6001, 0x80000301u);
  names(r.ac, 25, r.ac);
  CHILD_CHECK(create(r) && pw_call(ACT_BIND, r.pw.pw) == 0 && ac_call(ACT_BIND, r.ac) == 0 && unpaired(r.ac));
  l2::driver_stop();
  return 0;
}

// The cross-connect update through a bound, programmed AC's MODIFY: what the layer is asked, in order.
LC_CHILD(xcon_fxs_xc_update) {
  CHILD_CHECK(start());
  struct row {
    const char *what;
    uint32_t multi_homed;
    std::function<void(world &, world &)> twist;  // (this AC's world, another bound PW's world)
    std::vector<uint64_t> actions;
    bool programmed;  // after the MODIFY
    bool toward_other;
  };
  const row rows[] = {
      {"same PW", 0, [](world &, world &) {}, {kXcModify}, true, false},
      {"another PW", 0, [](world &w, world &o) { names(w.ac, 16, o.pw.pw); }, {kXcUnbind, kXcBind}, true, true},
      {"PW gone", 0, [](world &w, world &) { l2::builder::remove(w.pw.pw); }, {kXcUnbind}, false, false},
      {"nexthop of a multi-homed PW not bound", 1, [](world &w, world &) { w.pw.nrec->state = 3; }, {kXcUnbind},
       false, false},
      {"multi-homed PW without nexthop", 1, [](world &w, world &) { l2::builder::remove(w.pw.nh); }, {}, true,
       false},
  };
  uint32_t id = 100;
  for (const row &r : rows) {
    world w = make_world(id, 0x7000 + id, 0x80000000u + id, 0, r.multi_homed);
    world o = make_world(id + 10, 0x7010 + id, 0x80000010u + id);
    id += 20;
    bool ok = create(w) && create(o) && pw_call(ACT_BIND, w.pw.pw) == 0 && pw_call(ACT_BIND, o.pw.pw) == 0 &&
              ac_call(ACT_BIND, w.ac) == 0 && xc_is(w.ac, w.pw.pw, 0);
    void *old_pw_rec = pw_of(w.pw.pw);
    r.twist(w, o);
    const size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
    ok = ok && ac_call(ACT_MODIFY, w.ac) == 0 && xc_actions(mods) == r.actions;
    hal::xc_entry e{};
    const bool have = hal::xc_of(ac_of(w.ac), &e);
    ok = ok && have == r.programmed && (ac_of(w.ac)->hw_xc_state == 2) == r.programmed;
    if (r.programmed) ok = ok && e.pw == (r.toward_other ? pw_of(o.pw.pw) : old_pw_rec);
    if (r.toward_other) ok = ok && ac_of(w.ac)->pw_xid == pw_of(o.pw.pw)->xid19 && pw_of(o.pw.pw)->ac_count == 1;
    if (!ok) {
      std::fprintf(stderr, "row: %s\n", r.what);
      return __LINE__;
    }
  }
  // A bound MODIFY is refused by a statistics failure first; an unbound one stops after it (point 145).
  world s = make_world(500, 0x7500, 0x80000500u);
  CHILD_CHECK(create(s));
  const uint32_t stats_table = hostos_npuobj_ctl_table_id("l2vpnstats");
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(stats_table, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                         static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(ac_call(ACT_MODIFY, s.ac) == kInjected);
  const size_t e145 = events(145);
  CHILD_CHECK(ac_call(ACT_MODIFY, s.ac) == 0 && events(145) == e145 + 1);
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_fxs_unbind_delete) {
  CHILD_CHECK(start());
  world w = make_world(100, 0x8001, 0x80000801u);
  CHILD_CHECK(create(w));
  // Not bound: nothing.
  CHILD_CHECK(ac_call(ACT_UNBIND, w.ac) == 0 && ac_of(w.ac)->state == 1);
  // Bound and programmed: marked to drop, unprogrammed, state 3.
  CHILD_CHECK(pw_call(ACT_BIND, w.pw.pw) == 0 && ac_call(ACT_BIND, w.ac) == 0 && xc_is(w.ac, w.pw.pw, 0));
  CHILD_CHECK(ac_call(ACT_UNBIND, w.ac) == 0 && ac_of(w.ac)->state == 3 && (ac_of(w.ac)->flags & AC_F_UNBOUND_DROP));
  CHILD_CHECK(xc_is(w.ac, nullptr, 0) && ac_of(w.ac)->hw_xc_state == 3 && pw_of(w.pw.pw)->ac_count == 0);
  // Without a pseudowire: state 3, drop bit.
  void *lone = make_fx_ac(110, fx_cfg{});
  CHILD_CHECK(ac_call(ACT_CREATE, lone) == 0 && ac_call(ACT_BIND, lone) == 0 && ac_call(ACT_UNBIND, lone) == 0);
  CHILD_CHECK(ac_of(lone)->state == 3 && ac_of(lone)->hw_xc_state == 3 && (ac_of(lone)->flags & AC_F_UNBOUND_DROP));
  // PARENT CHANGE: 0, point 154, nothing else.
  const size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_PARENT_CHANGE, w.ac) == 0 && errors(154) == 1 && ac_of(w.ac)->state == 3);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == mods);
  // DELETE whose hardware delete fails: 0, state 4.
  hal::script("dnx_l2fib_hal_l2xc_atom_delete", kInjected);
  CHILD_CHECK(ac_call(ACT_DELETE, w.ac) == 0 && ac_of(w.ac)->state == 4 && errors(152) == 1);
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_fxs_pw) {
  CHILD_CHECK(start());
  // CREATE: fields 49 and 50 into flags bits 21 and 20, PW type 20; an unreadable one is returned with state 0.
  const fx_pw va = make_fx_pw(100, 0x80000901u, 1, 1);
  CHILD_CHECK(pw_call(ACT_CREATE, va.pw) == 0);
  auto *vp = pw_of(va.pw);
  CHILD_CHECK(vp->state == 1 && vp->pw_type == 20 && vp->xid == 0x80000901u && vp->xid19 == 0x901);
  CHILD_CHECK((vp->flags & (3u << 20)) == (3u << 20));
  const fx_pw only49 = make_fx_pw(110, 0x80000902u, 1, 0);
  CHILD_CHECK(pw_call(ACT_CREATE, only49.pw) == 0 && (pw_of(only49.pw)->flags & (3u << 20)) == (1u << 21));
  const fx_pw bad = make_fx_pw(120, 0x80000903u);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, 3ull << 32 | 50, kInjected, 0, 1);
  CHILD_CHECK(pw_call(ACT_CREATE, bad.pw) == kInjected && pw_of(bad.pw)->state == 0);
  // An action above 5.
  CHILD_CHECK(pw_call(ACT_MAC_FLUSH, va.pw) == ERR_NOT_HANDLED);

  // A VLAN-aware multi-homed PW checks each AC's own nexthop (AC field 21): only the AC over a bound one is
  // programmed at the PW's BIND.
  fx_cfg c1, c2;
  c1.xid = 0x9001;
  c2.xid = 0x9002;
  void *a1 = make_fx_ac(130, c1);
  void *a2 = make_fx_ac(131, c2);
  dnx_l2fib_nhop_ctx_type *n1 = nullptr, *n2 = nullptr;
  void *nh1 = make_nhop(132, &n1);
  void *nh2 = make_nhop(133, &n2);
  n2->state = 3;
  for (auto [a, nh] : {std::pair{a1, nh1}, std::pair{a2, nh2}}) {
    names(a, 16, va.pw);
    names(a, 21, nh);
    CHILD_CHECK(ac_call(ACT_CREATE, a) == 0 && ac_call(ACT_BIND, a) == 0);
  }
  const size_t ports = n_calls("dnx_l2fib_hal_atom_pwe_port_create");
  CHILD_CHECK(pw_call(ACT_BIND, va.pw) == 0 && vp->state == 2);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == ports + 1);
  CHILD_CHECK(xc_is(a1, va.pw, 0) && xc_is(a2, nullptr, 0) && vp->ac_count == 1);

  // MODIFY: a disposition label of 0x100000 touches no AC; otherwise each programmed AC is refreshed.
  size_t mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  l2::builder::set32(va.pw, 31, 0x100000);
  CHILD_CHECK(pw_call(ACT_MODIFY, va.pw) == 0 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == mods);
  CHILD_CHECK(events(156) == 1);
  l2::builder::set32(va.pw, 31, 4000);
  CHILD_CHECK(pw_call(ACT_MODIFY, va.pw) == 0 && xc_actions(mods) == std::vector<uint64_t>{kXcModify});
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_l2xc_atom_modify").back().args[3].value ==
              reinterpret_cast<uint64_t>(ac_of(a1)));
  // MODIFY of an unbound PW: point 155.
  CHILD_CHECK(pw_call(ACT_MODIFY, only49.pw) == 0 && errors(155) == 1);

  // UNBIND: every programmed AC unbound, state 3, the port delete's result.
  hal::script("dnx_l2fib_hal_atom_pwe_port_destroy", 0);
  mods = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(pw_call(ACT_UNBIND, va.pw) == 0 && vp->state == 3);
  CHILD_CHECK(xc_actions(mods) == std::vector<uint64_t>{kXcUnbind} && xc_is(a1, nullptr, 0));
  CHILD_CHECK(ac_of(a1)->hw_xc_state == 3 && n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == 1);

  // BIND programs every bound AC of a plain PW; a walk that fails deletes the port again and is returned.
  world w = make_world(200, 0x9101, 0x80000a01u);
  fx_cfg c3;
  c3.xid = 0x9102;
  void *a3 = make_fx_ac(210, c3);
  names(a3, 16, w.pw.pw);
  CHILD_CHECK(create(w) && ac_call(ACT_CREATE, a3) == 0 && ac_call(ACT_BIND, w.ac) == 0 && ac_call(ACT_BIND, a3) == 0);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, OBJ_AC, kInjected, 0, 1);
  const size_t destroys = n_calls("dnx_l2fib_hal_atom_pwe_port_destroy");
  CHILD_CHECK(pw_call(ACT_BIND, w.pw.pw) == kInjected && pw_of(w.pw.pw)->state == 1);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == destroys + 1);
  CHILD_CHECK(pw_call(ACT_BIND, w.pw.pw) == 0 && xc_is(w.ac, w.pw.pw, 0) && xc_is(a3, w.pw.pw, 0));
  CHILD_CHECK(pw_of(w.pw.pw)->ac_count == 2 && events(133) >= 2);
  // DELETE clears the XID word.
  CHILD_CHECK(pw_call(ACT_DELETE, w.pw.pw) == 0 && pw_of(w.pw.pw)->state == 4 && pw_of(w.pw.pw)->xid19 == 0);
  l2::driver_stop();
  return 0;
}

// The walk callbacks called as the core calls them, with records they cannot use.
LC_CHILD(xcon_fxs_walk_callbacks) {
  CHILD_CHECK(start());
  using cb = uint32_t (*)(uint32_t, void *, void *, uint32_t *);
  const char *const kNames[] = {"dnx_l2fib_fxs_pw_ac_bind_hdlr", "dnx_l2fib_fxs_pw_ac_unbind_hdlr",
                                "dnx_l2fib_fxs_pw_ac_modify_hdlr"};
  void *no_pd = make_fx_ac(100, fx_cfg{});
  l2::builder::empty_pd(no_pd);
  world w = make_world(110, 0xa001, 0x80000b01u);
  CHILD_CHECK(create(w) && ac_call(ACT_BIND, w.ac) == 0);
  l2::builder::remove(w.pw.pw);  // the AC's pseudowire is gone
  uint32_t trans = 7;
  for (const char *name : kNames) {
    const cb fn = l2test::sym<cb>(name);
    CHILD_CHECK(fn != nullptr);
    uint32_t control = 5;
    CHILD_CHECK(fn(OBJ_ATOM, w.ac, &trans, &control) == 0 && control == 0);
    control = 5;
    CHILD_CHECK(fn(OBJ_AC, no_pd, &trans, &control) == 0 && control == 0);
    control = 5;
    CHILD_CHECK(fn(OBJ_AC, w.ac, &trans, &control) == 0 && control == 0);
  }
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  l2::driver_stop();
  return 0;
}

}  // namespace xcon_fxs_test

class L2XconFxs : public lctest::HostosTest {};
TEST_F(L2XconFxs, AcStartRefusalsAndCreate) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_ac_start")); }
TEST_F(L2XconFxs, AcBind) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_bind")); }
TEST_F(L2XconFxs, LocalSwitchingPairs) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_locsw")); }
TEST_F(L2XconFxs, LocalSwitchingFailuresAndIncapableRemotes) {
  EXPECT_EQ(0, lctest::run_child("xcon_fxs_locsw_failures"));
}
TEST_F(L2XconFxs, CrossConnectUpdateOnModify) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_xc_update")); }
TEST_F(L2XconFxs, UnbindDeleteAndOtherActions) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_unbind_delete")); }
TEST_F(L2XconFxs, PwHandlerAndItsWalks) { EXPECT_EQ(0, lctest::run_child("xcon_fxs_pw")); }
TEST_F(L2XconFxs, WalkCallbacksGoOnPastWhatTheyCannotUse) {
  EXPECT_EQ(0, lctest::run_child("xcon_fxs_walk_callbacks"));
}
