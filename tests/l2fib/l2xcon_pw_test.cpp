// The point-to-point PW handler as the core calls it (slot 5 of the cross-connect record): its context from the
// nexthop record, its port and FEC through the engine library, the cross-connect toward its AC, a SPAN first
// segment and the PLE road. One process per scenario.
#include <cstring>

#include <gtest/gtest.h>

#include "hostos/shm/shm_ctl.h"
#include "l2fib_child.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_pw_test {

using namespace l2xc;
using namespace l2fib;

constexpr uint32_t kInjected = 0x4b62f000u;

uint64_t key_of(const uint8_t *k) {
  uint64_t v = 0;
  std::memcpy(&v, k, sizeof v);
  return v;
}

LC_CHILD(xcon_pw_context) {
  CHILD_CHECK(start());
  l2fib_shm_get_platform_info()->lb_option = 7;
  pw_cfg p;
  p.cw[2] = 1;  // field 37
  pair x = make_pair(600, ac_cfg{}, p);
  x.nrec->is_ecd_hfec = 1;
  x.nrec->parent_push_label_valid = 1;

  // CREATE: the record, no hardware.
  uint32_t t = counter();
  CHILD_CHECK(pw_call(ACT_CREATE, x.pw) == 0);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw);
  uint64_t first = 0;
  std::memcpy(&first, pw, sizeof first);
  CHILD_CHECK(first == 1 && pw->state == 1 && pw->trans_id == t && counter() == t + 1);
  CHILD_CHECK(pw->xid == 0x80012345u && pw->xid19 == 0x12345 && pw->pw_type == 5);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 0 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  const auto v = last_call("dnx_l2fib_hal_atom_pw_validation");
  CHILD_CHECK(v.args[1].snapshot.size() == 48 && v.args[2].value == ACT_CREATE);
  uint32_t pi_xid = 0;
  std::memcpy(&pi_xid, v.args[1].snapshot.data() + 8, 4);
  CHILD_CHECK(pi_xid == 0x80012345u);

  // MODIFY of an unbound PW: a transaction id, nothing else.
  t = counter();
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(pw->trans_id == t && counter() == t + 1 && pw->imp_label == 0);

  // BIND with the AC created but not bound: port and FEC, no cross-connect, state 2, the record from the nexthop.
  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, x.ac);
  t = counter();
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0);
  CHILD_CHECK(pw->state == 2 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 1);
  CHILD_CHECK(last_call("dnx_l2fib_hal_atom_pwe_port_create").args[0].value == reinterpret_cast<uint64_t>(pw));
  CHILD_CHECK(pw->imp_label == 3000 && pw->disp_label == 4000 && pw->xid19 == 0x12345);
  CHILD_CHECK(pw->flags == (1u | 4u | 8u | 32u));
  CHILD_CHECK(pw->lb_type == 7 && pw->nh_label == 24001 && pw->nh_ipv4 == 0x0a000001);
  CHILD_CHECK(pw->srv6_core == 0 && pw->hfec_swapped == 0 && pw->is_ldi_hfec == 0 && pw->nh_paths == 2);
  CHILD_CHECK(key_of(pw->igp_fec_key) == 0xf200000000000022ull && pw->push_label == 16011);
  CHILD_CHECK(pw->nhop == x.nrec && pw->is_flex_or_tp == 1);
  // The FEC in use is the nexthop's own key (no second-level load balancing on this card).
  CHILD_CHECK(key_of(pw->fec_key_in_use) == 0xf200000000000022ull);
  const auto p49 = l2test::points("dnx-l2fib/atom/events", 49);
  CHILD_CHECK(p49.size() == 1 && p49[0].words == (std::vector<uint64_t>{0x80012345u, 3000, 4000, 1,
                                                                        reinterpret_cast<uint64_t>(pw), t, t - 2}));
  // The AC's BIND then programs the pair.
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 1 && ac->state == 2);

  // MODIFY with nothing changed: no port modify; the cross-connect toward the AC.
  t = counter();
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_modify") == 0);
  auto m = last_call("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(m.args[0].value == OBJ_ATOM && m.args[1].value == ACT_MODIFY && m.args[2].value == 0 &&
              m.args[3].value == reinterpret_cast<uint64_t>(ac) && m.args[4].value == reinterpret_cast<uint64_t>(pw) &&
              m.args[5].value == 0 && m.args[6].value == t);

  // The FEC key record changed (no ECD HFEC now): the port is modified; a failed modify marks byte 241.
  x.nrec->is_ecd_hfec = 0;
  hostos::l2hal::script_nth("dnx_l2fib_hal_atom_pwe_port_modify", 1, kInjected);
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == kInjected);
  CHILD_CHECK(pw->port_modify_failed == 1 && key_of(pw->igp_fec_key) == 0xf100000000000011ull && pw->push_label == 0);
  // Unchanged now, but the layer asks for the modify: done, byte 241 back to 0, then the cross-connect.
  // The layer only ever sets the flag.
  hostos::l2hal::effect("dnx_l2fib_is_hal_atom_pw_modify_required",
                        [](const std::vector<uint64_t> &a) { *reinterpret_cast<uint8_t *>(a[4]) = 1; });
  size_t xc = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  t = counter();
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(pw->port_modify_failed == 0 && n_calls("dnx_l2fib_hal_atom_pwe_port_modify") == 2);
  CHILD_CHECK(last_call("dnx_l2fib_hal_atom_pwe_port_modify").args[1].value == t);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == xc + 1);
  // The layer's own mark (PW bit 4 with bit 2 of byte 168, no HFEC swap) ends the modify after the port.
  hostos::l2hal::effect("dnx_l2fib_hal_atom_pwe_port_modify", [](const std::vector<uint64_t> &a) {
    auto *r = reinterpret_cast<dnx_l2fib_pw_ctx_type *>(a[0]);
    r->flags |= PW_F_REC_FEC;
    r->hal_status |= 4;
  });
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == xc + 1);
  hostos::l2hal::effect("dnx_l2fib_is_hal_atom_pw_modify_required", {});
  hostos::l2hal::effect("dnx_l2fib_hal_atom_pwe_port_modify", {});
  pw->flags &= ~PW_F_REC_FEC;

  // An LDI HFEC of a nexthop that is not multi-homed asks for the port modify; a multi-homed one does not.
  const size_t ports = n_calls("dnx_l2fib_hal_atom_pwe_port_modify");
  x.nrec->is_ldi_hfec = 1;
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0 && n_calls("dnx_l2fib_hal_atom_pwe_port_modify") == ports + 1);
  x.nrec->flags |= NH_F_MULTI_HOMED;
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0 && n_calls("dnx_l2fib_hal_atom_pwe_port_modify") == ports + 1);
  CHILD_CHECK(pw->flags & PW_F_MULTI_HOMED);
  x.nrec->flags &= ~NH_F_MULTI_HOMED;
  x.nrec->is_ldi_hfec = 0;

  // A disposition label past 20 bits skips programming, unless the nexthop is an SRv6 core.
  l2::builder::set32(x.pw, 31, 0x100000);
  xc = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(pw->disp_label == 4000 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == xc);
  l2::builder::set32(x.pw, 31, 4000);
  x.nrec->flags |= NH_F_SRV6_CORE;
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(pw->srv6_core == 1 && key_of(pw->ipv6_fec_key) == 0xf300000000000033ull);
  l2::builder::set32(x.pw, 31, 0x100000);
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);
  CHILD_CHECK(pw->disp_label == 0x100000 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == xc + 2);

  // An SRv6-core pseudowire has neither port nor FEC: UNBIND deletes nothing.
  const size_t destroys = n_calls("dnx_l2fib_hal_atom_pwe_port_destroy");
  CHILD_CHECK(pw_call(ACT_UNBIND, x.pw) == 0);
  CHILD_CHECK(pw->state == 3 && n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == destroys);
  CHILD_CHECK(last_call("dnx_l2fib_hal_l2xc_atom_modify").args[1].value == ACT_UNBIND);
  const size_t creates = n_calls("dnx_l2fib_hal_atom_pwe_port_create");
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == creates);
  x.nrec->flags &= ~NH_F_SRV6_CORE;
  l2::builder::set32(x.pw, 31, 4000);
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0);  // back over MPLS

  // UNBIND ends with the port delete (destroy and FEC release), a destroy failure printed only.
  hostos::l2hal::script("dnx_l2fib_hal_atom_pwe_port_destroy", kInjected);
  CHILD_CHECK(pw_call(ACT_UNBIND, x.pw) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == destroys + 1 && pw->state == 3);
  hostos::l2hal::script("dnx_l2fib_hal_atom_pwe_port_destroy", 0);

  // DELETE: XID word cleared, state 4, no hardware; an action past PARENT CHANGE is refused.
  CHILD_CHECK(pw_call(ACT_DELETE, x.pw) == 0 && pw->xid19 == 0 && pw->state == 4);
  CHILD_CHECK(pw_call(ACT_MAC_FLUSH, x.pw) == ERR_NOT_HANDLED);
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_pw_failures) {
  CHILD_CHECK(start());
  // A parent of another type than NHOP.
  void *bridge = l2::builder::object(OBJ_BRIDGE, 700);
  void *ac = make_ac(701, ac_cfg{});
  void *pw = make_pw(702, pw_cfg{});
  l2::builder::parent(pw, bridge);
  l2::builder::seg1(pw, ac);
  CHILD_CHECK(ac_call(ACT_CREATE, ac) == 0 && pw_call(ACT_CREATE, pw) == 0);
  CHILD_CHECK(pw_call(ACT_BIND, pw) == ERR_NO_PARENT);
  auto *rec = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw);
  CHILD_CHECK(rec->state == 1 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 0);
  const auto p59 = l2test::points("dnx-l2fib/atom/errors", 59);
  CHILD_CHECK(p59.size() == 1 && p59[0].words[1] == OBJ_BRIDGE && p59[0].words[3] == ERR_NO_PARENT);

  // The nexthop's record unreadable, or the nexthop not bound.
  pair x = make_pair(710, ac_cfg{}, pw_cfg{});
  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0 && ac_call(ACT_BIND, x.ac) == 0 && pw_call(ACT_CREATE, x.pw) == 0);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, uint64_t{OBJ_NHOP} << 32, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == ERR_NO_NHOP);
  x.nrec->state = 1;
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == ERR_DEP_NOT_CREATED);
  x.nrec->state = 2;
  auto *pw2 = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw);
  CHILD_CHECK(pw2->state == 1 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 0);

  // A cross-connect that fails on BIND deletes the port again (destroy and FEC release) and leaves the state.
  hostos::l2hal::script("dnx_l2fib_hal_l2xc_atom_modify", kInjected);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == kInjected);
  CHILD_CHECK(pw2->state == 1 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 1);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == 1);
  hostos::l2hal::script("dnx_l2fib_hal_l2xc_atom_modify", 0);
  // A port that cannot be made: its code, the state left.
  hostos::l2hal::script_nth("dnx_l2fib_hal_atom_pwe_port_create", 2, kInjected);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == kInjected && pw2->state == 1);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0 && pw2->state == 2);

  // UNBIND whose first-segment lookup fails still deletes the port.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, uint64_t{OBJ_AC} << 32, static_cast<int>(kInjected), 0, 1);
  const size_t xc = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(pw_call(ACT_UNBIND, x.pw) == 0);
  CHILD_CHECK(pw2->state == 3 && n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == 2);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == xc);

  // A VLAN-aware multi-homed flexible pseudowire takes its labels and load balancing, nothing of the nexthop.
  pw2->flags |= PW_F_MULTI_HOMED | PW_F_VLAN_AWARE_FXS;
  pw2->nh_label = 0xdead;
  l2::builder::set32(x.pw, 30, 3333);
  set_185(x.pw, 3, 0, 0);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0);
  CHILD_CHECK(pw2->imp_label == 3333 && pw2->lb_type == 3 && pw2->nh_label == 0xdead && !(pw2->flags & PW_F_FLOW_LABEL));

  // A first segment that is neither an AC nor a SPAN object: MODIFY and BIND change the transaction id only.
  void *other = l2::builder::object(OBJ_BRIDGE_PORT, 720);
  void *pw3 = make_pw(721, pw_cfg{});
  l2::builder::parent(pw3, x.nh);
  l2::builder::seg1(pw3, other);
  CHILD_CHECK(pw_call(ACT_CREATE, pw3) == 0);
  auto *r3 = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw3);
  for (uint32_t a : {ACT_MODIFY, ACT_BIND}) {
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(r3), reinterpret_cast<uint8_t *>(r3) + sizeof *r3);
    const uint32_t t = counter();
    CHILD_CHECK(pw_call(a, pw3) == 0);
    CHILD_CHECK(r3->trans_id == t);
    std::memcpy(before.data() + offsetof(dnx_l2fib_pw_ctx_type, trans_id), &r3->trans_id, 4);
    CHILD_CHECK(std::memcmp(before.data(), r3, sizeof *r3) == 0);
  }
  const auto p6 = l2test::points("dnx-l2fib/atom/errors", 6);
  CHILD_CHECK(p6.size() == 2 && p6[0].words[0] == OBJ_ATOM && p6[0].words[2] == OBJ_BRIDGE_PORT);

  // The platform block cannot be had: the context update's 0x4b628e00, nothing programmed.
  const size_t ports = n_calls("dnx_l2fib_hal_atom_pwe_port_create");
  hostos_l2fib_ctl_close_window();
  hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, 0, 0, HOSTOS_CTL_UNTIL_CLEARED);
  pw2->flags = 0;
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == ERR_NO_COMMON_CTX);
  CHILD_CHECK(pw2->state == 2 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == ports);
  const auto p57 = l2test::points("dnx-l2fib/atom/errors", 57);
  CHILD_CHECK(p57.size() == 1 && p57[0].words[1] == ERR_NO_COMMON_CTX);
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_pw_span) {
  CHILD_CHECK(start());
  void *span = l2::builder::object(OBJ_SPAN, 800);
  l2::builder::set32(span, 28, 0x4321);
  dnx_l2fib_nhop_ctx_type *nrec = nullptr;
  void *nh = make_nhop(801, &nrec);
  void *pw = make_pw(802, pw_cfg{});
  l2::builder::parent(pw, nh);
  l2::builder::seg1(pw, span);
  CHILD_CHECK(pw_call(ACT_CREATE, pw) == 0);
  auto *rec = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw);
  auto *pseudo = pd<dnx_l2fib_ac_ctx_type>(OBJ_SPAN, span);
  std::memset(pseudo, 0x5a, 144);  // whatever was there goes at BIND
  CHILD_CHECK(pw_call(ACT_BIND, pw) == 0);
  uint64_t first = 0;
  std::memcpy(&first, pseudo, sizeof first);
  CHILD_CHECK(first == 1 && pseudo->glif == 0x4321 && pseudo->state == 2 && pseudo->flags == 0x800008u);
  CHILD_CHECK(pseudo->ac_ifh == 0 && pseudo->xid == 0);
  CHILD_CHECK(rec->state == 2 && rec->xid19 == 0x4321 && (rec->flags & PW_F_SPAN) && rec->span_local_label == 24002);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 1 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);

  // No SPAN XID: refused before anything is programmed.
  void *span2 = l2::builder::object(OBJ_SPAN, 810);
  l2::builder::set32(span2, 28, 0xFFFFFFFFu);
  void *pw2 = make_pw(811, pw_cfg{});
  l2::builder::parent(pw2, nh);
  l2::builder::seg1(pw2, span2);
  CHILD_CHECK(pw_call(ACT_CREATE, pw2) == 0);
  CHILD_CHECK(pw_call(ACT_BIND, pw2) == ERR_SPAN_FIELD);
  CHILD_CHECK(pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw2)->state == 1);
  // A SPAN pseudowire whose nexthop is not bound: no port.
  l2::builder::set32(span2, 28, 0x99);
  nrec->state = 1;
  CHILD_CHECK(pw_call(ACT_BIND, pw2) == ERR_DEP_NOT_CREATED);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 1);
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_pw_ple) {
  CHILD_CHECK(start());
  ac_cfg c;
  c.seg = 24;
  c.ple = 1;
  pw_cfg p;
  p.ple_label = 0;
  const pair x = make_pair(900, c, p);
  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0 && pw_call(ACT_CREATE, x.pw) == 0);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, x.ac);
  // A PLE label of 0 is refused whatever the state.
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == ERR_RANGE && pw->state == 1);
  // With the AC not bound: state 2, nothing in hardware.
  set_185(x.pw, 0, 0, 77);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0 && pw->state == 2 && pw->ple_label == 77);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_bind") == 0 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 0);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && n_calls("dnx_l2fib_hal_ple_bind") == 1);
  // MODIFY of the bound pair binds again; UNBIND of the bound AC unbinds it, state 3, no port delete.
  CHILD_CHECK(pw_call(ACT_MODIFY, x.pw) == 0 && n_calls("dnx_l2fib_hal_ple_bind") == 2);
  const auto pb = l2test::points("dnx-l2fib/atom/events", 0x34u << 16 | 5);
  CHILD_CHECK(pb.size() == 1 && pb[0].words == (std::vector<uint64_t>{0x80012345u, 77}));
  CHILD_CHECK(pw_call(ACT_UNBIND, x.pw) == 0 && pw->state == 3);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_unbind") == 1 &&
              last_call("dnx_l2fib_hal_ple_unbind").args[0].value == reinterpret_cast<uint64_t>(ac));
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_destroy") == 0);
  l2::driver_stop();
  return 0;
}

}  // namespace xcon_pw_test

class L2XconPw : public lctest::HostosTest {};
TEST_F(L2XconPw, ContextFromTheNexthopPortAndCrossConnect) { EXPECT_EQ(0, lctest::run_child("xcon_pw_context")); }
TEST_F(L2XconPw, FailuresLeaveTheStateAndThePort) { EXPECT_EQ(0, lctest::run_child("xcon_pw_failures")); }
TEST_F(L2XconPw, SpanFirstSegment) { EXPECT_EQ(0, lctest::run_child("xcon_pw_span")); }
TEST_F(L2XconPw, PleRoad) { EXPECT_EQ(0, lctest::run_child("xcon_pw_ple")); }
