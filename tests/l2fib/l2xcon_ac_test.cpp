// The point-to-point AC handler as the core calls it (slot 4 of the cross-connect record), with the engine library
// real and the hardware-abstraction recorder answering as the real layer. One process per scenario.
#include <cstring>

#include <gtest/gtest.h>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib_child.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_ac_test {

using namespace l2xc;
using namespace l2fib;

constexpr uint32_t kInjected = 0x4b62f000u;

// Segment types and the handle each one programs.
struct seg_row {
  uint32_t seg, ple;
  uint32_t rc;
  bool sub;  // the sub-interface handle, else the main one
};
const seg_row kSegRows[] = {
    {1, 0, 0, true},  {3, 0, 0, true}, {4, 0, 0, true}, {21, 0, 0, true}, {2, 0, 0, false},
    {24, 0, 0, false},  // no PLE flag: an ordinary AC on the main handle
    {25, 0, ERR_NOT_HANDLED, false}, {0, 0, ERR_NOT_HANDLED, false}, {22, 0, ERR_NOT_HANDLED, false},
};

LC_CHILD(xcon_ac_create) {
  CHILD_CHECK(start());
  uint32_t id = 100;
  for (const seg_row &r : kSegRows) {
    ac_cfg c;
    c.seg = r.seg;
    c.lag = 1;
    c.local = r.seg == 1 ? 1 : 0;
    void *o = make_ac(id++, c);
    auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o);
    ac->state = 9;  // left over: CREATE starts from a zeroed record
    const uint32_t t0 = counter();
    const size_t creates = n_calls("dnx_l2fib_hal_l2xc_atom_create");
    CHILD_CHECK(ac_call(ACT_CREATE, o) == r.rc);
    if (r.rc != 0) {
      CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_create") == creates);
      continue;
    }
    uint64_t first = 0;
    std::memcpy(&first, ac, sizeof first);
    CHILD_CHECK(first == 1);
    CHILD_CHECK(ac->trans_id == t0 && counter() == t0 + 1);
    CHILD_CHECK(ac->glif == 0x2345 && ac->xid == 0x2345);
    CHILD_CHECK(ac->ac_ifh == (r.sub ? 0x1001u : 0x1000u) && ac->main_ifh == 0x1000);
    CHILD_CHECK(ac->flags == ((1u << 3) | (1u << 9) | (r.seg == 1 ? 1u << 29 : 0u)));
    CHILD_CHECK(ac->slot == 0x77 && ac->ac_type == 5 && ac->state == 1);
    const uint8_t ff[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    CHILD_CHECK(std::memcmp(ac->iw_mac, ff, 6) == 0);
    const auto call = last_call("dnx_l2fib_hal_l2xc_atom_create");
    CHILD_CHECK(call.args[0].value == reinterpret_cast<uint64_t>(ac) && call.args[1].value == 0 &&
                call.args[2].value == t0);
    // The layer saw the record before the MAC and the state were set.
    CHILD_CHECK(call.args[0].snapshot.size() >= sizeof(dnx_l2fib_ac_ctx_type));
    CHILD_CHECK(reinterpret_cast<const dnx_l2fib_ac_ctx_type *>(call.args[0].snapshot.data())->state == 0);
  }

  // A failing hardware create: its code, state 0.
  void *o = make_ac(200, ac_cfg{});
  hostos::l2hal::script_nth("dnx_l2fib_hal_l2xc_atom_create", n_calls("dnx_l2fib_hal_l2xc_atom_create") + 1,
                            kInjected);
  CHILD_CHECK(ac_call(ACT_CREATE, o) == kInjected);
  CHILD_CHECK(pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o)->state == 0);

  // An XID of another card; no PD record; an unreadable PI field; an unreadable switching type.
  hostos::l2hal::script("dnx_l2fib_hal_is_xid_valid", 0);
  CHILD_CHECK(ac_call(ACT_CREATE, o) == ERR_XID_INVALID);
  hostos::l2hal::script("dnx_l2fib_hal_is_xid_valid", 1);
  void *empty = make_ac(201, ac_cfg{});
  l2::builder::empty_pd(empty);
  CHILD_CHECK(ac_call(ACT_CREATE, empty) == ERR_NO_AC_CTX);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_AC} << 32) | 19, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(ac_call(ACT_MODIFY, o) == kInjected);
  const auto p11 = l2test::points("dnx-l2fib/atom/errors", 11);
  CHILD_CHECK(p11.size() == 1 && p11[0].words == (std::vector<uint64_t>{ACT_MODIFY, 19, kInjected, kInjected}));
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_AC} << 32) | 1, static_cast<int>(kInjected), 1, 1);
  CHILD_CHECK(ac_call(ACT_MODIFY, o) == kInjected);  // the PI read takes field 1 first, then the lone read fails

  // Actions above UNBIND are traced and answered 0 without touching the record.
  auto *rec = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o);
  std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(rec), reinterpret_cast<uint8_t *>(rec) + sizeof *rec);
  for (uint32_t a : {ACT_PARENT_CHANGE, ACT_MAC_FLUSH, ACT_BATCH_END}) CHILD_CHECK(ac_call(a, o) == 0);
  CHILD_CHECK(std::memcmp(before.data(), rec, sizeof *rec) == 0);
  const auto p36 = l2test::points("dnx-l2fib/atom/errors", 36);
  CHILD_CHECK(p36.size() == 3 && p36[0].words == (std::vector<uint64_t>{ACT_PARENT_CHANGE, 0x2345, ERR_NOT_HANDLED,
                                                                        ERR_NOT_HANDLED}));
  l2::driver_stop();
  return 0;
}

// Binds the PW as the core would before the AC: CREATE then BIND (port and FEC, no cross-connect yet).
int bind_pw_first(const pair &x) {
  CHILD_CHECK(pw_call(ACT_CREATE, x.pw) == 0);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0);
  CHILD_CHECK(pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw)->state == 2);
  return 0;
}

LC_CHILD(xcon_ac_pair) {
  CHILD_CHECK(start());
  // The interworking AC: the layer marks it at create, as the real one does for an IP-interworking circuit.
  hostos::l2hal::effect("dnx_l2fib_hal_l2xc_atom_create", [](const std::vector<uint64_t> &a) {
    reinterpret_cast<dnx_l2fib_ac_ctx_type *>(a[0])->flags |= AC_F_IP_IW | AC_F_IW_MAC_NEW;
  });
  ac_cfg c;
  c.iw = 2;
  c.main_ifh = 0x5000;
  c.sub_ifh = 0x5001;
  const pair x = make_pair(300, c, pw_cfg{});
  l2::builder::set_pointer(x.ac, 170, kAdjRemote);
  // The AC's handle is a bundle: its load-balancing bytes go in twice.
  hostos_im_intf bundle{};
  bundle.ifh = 0x5001;
  std::snprintf(bundle.name, sizeof bundle.name, "Bundle-Ether7.1");
  bundle.is_virtual = 1;
  CHILD_CHECK(hostos_im_add(&bundle) == 0);

  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, x.ac);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw);

  // MODIFY of a created, unbound AC: only the statistics binding (its object in the store), no cross-connect.
  const uint32_t stats_table = hostos_npuobj_ctl_table_id("l2vpnstats");
  const uint64_t stats0 = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(stats_table, HOSTOS_NPUOBJ_CREATE));
  uint32_t t = counter();
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == 0);
  CHILD_CHECK(ac->trans_id == t && counter() == t + 1);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(stats_table, HOSTOS_NPUOBJ_CREATE)) == stats0 + 1);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(stats_table, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                         static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == kInjected);

  // BIND before the pseudowire is bound: state 2, drop bit clear, no cross-connect; the PW's BIND then skips it
  // too (the AC counts as bound: the cross-connect goes with the PW's BIND).
  ac->flags |= AC_F_UNBOUND_DROP;
  CHILD_CHECK(pw_call(ACT_CREATE, x.pw) == 0);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0);
  CHILD_CHECK(ac->state == 2 && !(ac->flags & AC_F_UNBOUND_DROP));
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  const auto p30 = l2test::points("dnx-l2fib/atom/events", 30);
  CHILD_CHECK(p30.size() == 1 && p30[0].words[0] == 0x2345 && p30[0].words[1] == 1);
  // Now the PW binds with the AC bound: port, FEC and the cross-connect with BIND.
  t = counter();
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0);
  CHILD_CHECK(pw->state == 2 && n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 1);
  auto m = last_call("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(m.args[0].value == OBJ_ATOM && m.args[1].value == ACT_BIND && m.args[2].value == 0 &&
              m.args[3].value == reinterpret_cast<uint64_t>(ac) && m.args[4].value == reinterpret_cast<uint64_t>(pw) &&
              m.args[5].value == 0 && m.args[6].value == t);

  // A second BIND: 0 at once after clearing the drop bit.
  ac->flags |= AC_F_UNBOUND_DROP;
  const size_t modifies = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0);
  CHILD_CHECK(!(ac->flags & AC_F_UNBOUND_DROP) && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == modifies);

  // MODIFY of the bound pair: load-balancing bytes (at 72 and 73 for a bundle), the interworking MAC, then the
  // cross-connect with the remote adjacency.
  const uint8_t mac_str[12] = {'x', 'x', 'x', 'x', 0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 'y', 'y'};
  struct {
    const uint8_t *data;
    uint32_t len;
  } s{mac_str, 12};
  l2::builder::set_block(x.ac, 7, &s, sizeof s);
  t = counter();
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == 0);
  CHILD_CHECK(ac->lb_type == 0x11 && ac->lb_value == 0x22);
  const uint8_t mac[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  CHILD_CHECK(std::memcmp(ac->iw_mac, mac, 6) == 0 && !(ac->flags & AC_F_IW_MAC_NEW));
  m = last_call("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(m.args[0].value == OBJ_AC && m.args[1].value == ACT_MODIFY && m.args[2].value == 0 &&
              m.args[3].value == reinterpret_cast<uint64_t>(ac) && m.args[4].value == reinterpret_cast<uint64_t>(pw) &&
              m.args[5].value == 1 && m.args[6].value == t);
  const auto p62 = l2test::points("dnx-l2fib/atom/events", 62);
  CHILD_CHECK(p62.size() == 1 && p62[0].words == (std::vector<uint64_t>{0x5001, 0x2345, 0x001b, 0x2c3d, 0x4e5f}));
  // The same MAC again leaves bit 25 alone.
  ac->flags |= AC_F_IW_MAC_NEW;
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == 0);
  CHILD_CHECK(ac->flags & AC_F_IW_MAC_NEW);

  // Strings that cannot hold the MAC, or are longer than 60, are refused before any programming; nothing of
  // them is read (a 5-byte buffer under AddressSanitizer) and the stored MAC stays.
  for (uint32_t len : {61u, 5u, 9u}) {
    std::vector<uint8_t> bytes(len, 0xee);
    s = {bytes.data(), len};
    l2::builder::set_block(x.ac, 7, &s, sizeof s);
    const size_t before = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
    CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == ERR_ARG_OR_STATE);
    CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == before);
    CHILD_CHECK(std::memcmp(ac->iw_mac, mac, 6) == 0 && (ac->flags & AC_F_IW_MAC_NEW));
    const auto p63 = l2test::points("dnx-l2fib/atom/errors", 63);
    CHILD_CHECK(!p63.empty() && p63.back().words == (std::vector<uint64_t>{0x5001, 0x2345, len, ERR_ARG_OR_STATE,
                                                                           ERR_ARG_OR_STATE}));
  }
  std::vector<uint8_t> ten = {0, 0, 0, 0, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
  s = {ten.data(), 10};
  l2::builder::set_block(x.ac, 7, &s, sizeof s);
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == 0);
  CHILD_CHECK(ac->iw_mac[0] == 0xa0 && ac->iw_mac[5] == 0xa5 && !(ac->flags & AC_F_IW_MAC_NEW));

  // UNBIND of the bound pair: the drop, bit 22; again: 0 at once.
  t = counter();
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0);
  CHILD_CHECK(ac->state == 3 && (ac->flags & AC_F_UNBOUND_DROP));
  m = last_call("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(m.args[1].value == ACT_UNBIND && m.args[5].value == 1 && m.args[6].value == t);
  const size_t after_unbind = n_calls("dnx_l2fib_hal_l2xc_atom_modify");
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0 && n_calls("dnx_l2fib_hal_l2xc_atom_modify") == after_unbind);

  // BIND whose cross-connect fails: the code, state unchanged.
  hostos::l2hal::script_nth("dnx_l2fib_hal_l2xc_atom_modify", after_unbind + 1, kInjected);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == kInjected);
  CHILD_CHECK(ac->state == 3);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && ac->state == 2);

  // DELETE whose hardware delete fails: 0, state 4.
  hostos::l2hal::script("dnx_l2fib_hal_l2xc_atom_delete", kInjected);
  CHILD_CHECK(ac_call(ACT_DELETE, x.ac) == 0 && ac->state == 4);
  CHILD_CHECK(last_call("dnx_l2fib_hal_l2xc_atom_delete").args[0].value == reinterpret_cast<uint64_t>(ac));
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_ac_lookups) {
  CHILD_CHECK(start());
  // UNBIND with the pseudowire unbound: state 3, no drop.
  const pair x = make_pair(400, ac_cfg{}, pw_cfg{});
  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0 && pw_call(ACT_CREATE, x.pw) == 0);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, x.ac);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && ac->state == 2);
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0);
  CHILD_CHECK(ac->state == 3 && !(ac->flags & AC_F_UNBOUND_DROP));
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  const auto p31 = l2test::points("dnx-l2fib/atom/events", 31);
  CHILD_CHECK(p31.size() == 1 && p31[0].words[1] == 1);

  // A parent of another type than ATOM, and an ATOM parent without a PD record: the lookup's codes, traced; the
  // bound AC's MODIFY answers 0 after the statistics update.
  void *bridge = l2::builder::object(OBJ_BRIDGE, 401);
  void *ac2 = make_ac(402, ac_cfg{});
  l2::builder::parent(ac2, bridge);
  CHILD_CHECK(ac_call(ACT_CREATE, ac2) == 0 && ac_call(ACT_BIND, ac2) == 0);
  CHILD_CHECK(ac_call(ACT_MODIFY, ac2) == 0);
  auto p21 = l2test::points("dnx-l2fib/atom/events", 21);
  CHILD_CHECK(p21.size() == 1 && p21[0].words[1] == ERR_NO_PARENT);
  const auto p9 = l2test::points("dnx-l2fib/atom/errors", 9);
  CHILD_CHECK(!p9.empty() && p9.back().words[1] == OBJ_BRIDGE);
  void *pw3 = make_pw(403, pw_cfg{});
  l2::builder::empty_pd(pw3);
  void *ac3 = make_ac(404, ac_cfg{});
  l2::builder::parent(ac3, pw3);
  CHILD_CHECK(ac_call(ACT_CREATE, ac3) == 0 && ac_call(ACT_BIND, ac3) == 0);
  CHILD_CHECK(ac_call(ACT_MODIFY, ac3) == 0);
  p21 = l2test::points("dnx-l2fib/atom/events", 21);
  CHILD_CHECK(p21.size() == 2 && p21[1].words[1] == ERR_NO_SEG_CTX);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_modify") == 0);
  l2::driver_stop();
  return 0;
}

// The PLE road: segment type 24 with the PLE flag.
LC_CHILD(xcon_ac_ple) {
  CHILD_CHECK(start());
  ac_cfg c;
  c.seg = 24;
  c.ple = 1;
  pw_cfg p;
  p.ple_label = 0x1234;
  const pair x = make_pair(500, c, p);
  const uint32_t t0 = counter();
  CHILD_CHECK(ac_call(ACT_CREATE, x.ac) == 0);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, x.ac);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, x.pw);
  CHILD_CHECK(counter() == t0);  // the PLE AC road takes no transaction id
  CHILD_CHECK(ac->state == 1 && ac->flags == ((1u << 3) | (1u << 31)) && ac->ac_ifh == 0x1001 &&
              ac->main_ifh == 0x1000 && ac->glif == 0x2345 && ac->xid == 0x2345 && ac->slot == 0x77);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_create") == 0);
  const auto req = l2test::points("dnx-l2fib/atom/events", 0x33u << 16 | 1);
  CHILD_CHECK(req.size() == 1 && req[0].words == (std::vector<uint64_t>{ACT_CREATE, 0x2345}));

  // BIND with the PW not bound: state 2, no hardware; the PW's BIND then finds the AC bound and binds the circuit.
  CHILD_CHECK(pw_call(ACT_CREATE, x.pw) == 0);
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && ac->state == 2);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_bind") == 0);
  CHILD_CHECK(pw->ple_label == 0x1234 && pw->ple_label_changed == 1);
  CHILD_CHECK(pw_call(ACT_BIND, x.pw) == 0 && pw->state == 2);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_bind") == 1);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_atom_pwe_port_create") == 0);  // a PLE circuit has no PW port

  // MODIFY of the bound pair: the bind again, with the label-changed byte only when the label changed.
  const size_t modifies0 = n_calls("dnx_l2fib_hal_ple_bind");
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == 0 && pw->ple_label_changed == 0);
  auto b = last_call("dnx_l2fib_hal_ple_bind");
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_bind") == modifies0 + 1 && b.args[0].value == OBJ_AC &&
              b.args[1].value == reinterpret_cast<uint64_t>(ac) && b.args[2].value == reinterpret_cast<uint64_t>(pw));
  struct label_row {
    uint32_t label, rc;
    uint8_t changed;
  };
  const label_row kLabels[] = {{0xFFFFF, 0, 1}, {0xFFFFF, 0, 0}, {0, ERR_RANGE, 1}, {0x100000, ERR_RANGE, 1},
                               {1, 0, 1}};
  for (const label_row &r : kLabels) {
    set_185(x.pw, 1, 0, r.label);
    const size_t before = n_calls("dnx_l2fib_hal_ple_bind");
    CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == r.rc);
    CHILD_CHECK(pw->ple_label == r.label && pw->ple_label_changed == r.changed);
    CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_bind") == before + (r.rc == 0 ? 1 : 0));
  }
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_ATOM} << 32) | 185, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == ERR_PI_FIELD);

  // A bind failure on MODIFY is returned.
  hostos::l2hal::script_nth("dnx_l2fib_hal_ple_bind", n_calls("dnx_l2fib_hal_ple_bind") + 1, kInjected);
  CHILD_CHECK(ac_call(ACT_MODIFY, x.ac) == kInjected);

  // UNBIND of the bound pair: unbound in hardware, state 3, drop set; again: 0 at once.
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0);
  CHILD_CHECK(ac->state == 3 && (ac->flags & AC_F_UNBOUND_DROP));
  CHILD_CHECK(n_calls("dnx_l2fib_hal_ple_unbind") == 1 &&
              last_call("dnx_l2fib_hal_ple_unbind").args[0].value == reinterpret_cast<uint64_t>(ac));
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0 && n_calls("dnx_l2fib_hal_ple_unbind") == 1);
  // With the PW unbound: state 3 and the drop, no hardware.
  CHILD_CHECK(ac_call(ACT_BIND, x.ac) == 0 && ac->state == 2 && !(ac->flags & AC_F_UNBOUND_DROP));
  pw->state = 3;
  CHILD_CHECK(ac_call(ACT_UNBIND, x.ac) == 0);
  CHILD_CHECK(ac->state == 3 && (ac->flags & AC_F_UNBOUND_DROP) && n_calls("dnx_l2fib_hal_ple_unbind") == 1);
  CHILD_CHECK(ac_call(ACT_DELETE, x.ac) == 0 && ac->state == 4);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_l2xc_atom_delete") == 0);
  // Only the PW took ids: CREATE, BIND, and its PLE road's BIND once more.
  CHILD_CHECK(counter() == t0 + 3);
  l2::driver_stop();
  return 0;
}

}  // namespace xcon_ac_test

class L2XconAc : public lctest::HostosTest {};
TEST_F(L2XconAc, CreateBySegmentTypeAndRefusals) { EXPECT_EQ(0, lctest::run_child("xcon_ac_create")); }
TEST_F(L2XconAc, BoundPairModifyUnbindAndInterworkingMac) { EXPECT_EQ(0, lctest::run_child("xcon_ac_pair")); }
TEST_F(L2XconAc, PseudowireLookupFailures) { EXPECT_EQ(0, lctest::run_child("xcon_ac_lookups")); }
TEST_F(L2XconAc, PleRoad) { EXPECT_EQ(0, lctest::run_child("xcon_ac_ple")); }
