// A nexthop MODIFY: what counts as a change (one row per rule) and, for an IP nexthop, which dependants are run
// again through the core's walk: VPWS and VPLS pseudowires (with the MAC back-walk), MACs, EVPN OLEs and AC
// BACKUP objects. One process per scenario.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "l2fib_child.h"
#include "l2xcon_nhop_support.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_nhop_walk_test {

using namespace l2nh;
using namespace l2fib;
namespace hal = hostos::l2hal;

// One rule of the change detection: the block before and after, and the flags the stored record ends with.
struct change_row {
  const char *name;
  std::function<void(dnx_l2fib_nhop_ctx_type &)> before, after;
  uint32_t rc;
  uint16_t flags;            // bits 0, 6, 7, 11 and 12 as the copy leaves them
  bool ldi_changed = false;  // point 282
  uint32_t key_type = 1;
};

void none(dnx_l2fib_nhop_ctx_type &) {}

LC_CHILD(xcon_nhop_change_rules) {
  CHILD_CHECK(l2xc::start());
  CHILD_CHECK(hostos_syspro_set("grid_get_max_ecmp_path_num", 8) == 0);
  constexpr uint16_t F0 = NH_F_FEC_CHANGED, F6 = NH_F_PATHS_CHANGED, F7 = NH_F_ECD_FLAGS_CHANGED,
                     F11 = NH_F_HFEC_SWAPPED, F12 = NH_F_LOCAL_LABEL_CHANGED;
  const change_row rows[] = {
      {"nothing", none, none, 0, 0},
      {"paths", none, [](auto &e) { e.num_paths = 3; }, 0, F6},
      {"ecd flag 0", none, [](auto &e) { e.ecd_flags = 0x01; }, 0, F7},
      {"ecd flag 4", none, [](auto &e) { e.ecd_flags = 0x10; }, 0, F7},
      {"ecd flag 6", none, [](auto &e) { e.ecd_flags = 0x40; }, 0, F7},
      {"ecd flag 1", none, [](auto &e) { e.ecd_flags = 0x02; }, 0, 0},
      {"te handle", none, [](auto &e) { e.te_ifh = 0x3333; }, 0, F0},
      {"fec key part", none, [](auto &e) { e.fec_key.bytes[11] ^= 1; }, 0, F0},
      {"ldi key", none, [](auto &e) { e.ldi_hfec_key.bytes[0] ^= 1; }, 0, 0},
      {"ecd hfec on", none, [](auto &e) { e.is_ecd_hfec = 1; }, 0, F0},
      {"ecd hfec key", [](auto &e) { e.is_ecd_hfec = 1; },
       [](auto &e) { e.is_ecd_hfec = 1; e.ecd_hfec_key.bytes[2] ^= 1; }, 0, F0},
      {"ecd hfec, paths only", [](auto &e) { e.is_ecd_hfec = 1; },
       [](auto &e) { e.is_ecd_hfec = 1; e.num_paths = 4; }, 0, F7},
      {"ecd hfec, paths and push label", [](auto &e) { e.is_ecd_hfec = 1; },
       [](auto &e) { e.is_ecd_hfec = 1; e.num_paths = 4; e.parent_push_label_valid = 1; }, 0, F0 | F6 | F7},
      {"ecd hfec, te handle and nothing else", [](auto &e) { e.is_ecd_hfec = 1; },
       [](auto &e) { e.is_ecd_hfec = 1; e.te_ifh = 1; }, 0, F7},
      {"local label", none, [](auto &e) { e.local_label = 0x54321; }, 0, F12},
      {"kinds swapped", [](auto &e) { e.is_ecd_hfec = 1; },
       [](auto &e) { e.is_ecd_hfec = 0; e.is_ldi_hfec = 1; e.ldi_hfec_key.bytes[0] ^= 1; }, 0, F0 | F11, true},
      {"both kinds", none, [](auto &e) { e.is_ecd_hfec = 1; e.is_ldi_hfec = 1; }, 22, 0},
      {"ipv6 key of an SRv6 core", none, [](auto &e) { e.ipv6_fec_key.bytes[3] ^= 1; }, 0, F0, false, 8},
      {"ipv6 key otherwise", none, [](auto &e) { e.ipv6_fec_key.bytes[3] ^= 1; }, 0, 0},
  };
  // The recursive rule is seen through the fetch; the word at 1692 keeps these rows off it.
  dnx_l2fib_global_ctx.rfec_disable = 1;
  uint32_t id = 800;
  for (const change_row &r : rows) {
    std::fprintf(stderr, "row: %s\n", r.name);
    dnx_l2fib_nhop_ctx_type e = base_ecd();
    r.before(e);
    void *nh = make_nh(id++, r.key_type, r.key_type == 8 ? 0x222 : kAddr, e);
    CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0);
    dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
    dnx_l2fib_nhop_ctx_type e2 = e;
    r.after(e2);
    set_ecd(nh, e2);
    const size_t ldi = count_points(kNhEvents, 282);
    CHILD_CHECK(nh_call(ACT_MODIFY, nh) == r.rc);
    if (r.rc != 0) {
      CHILD_CHECK(pd->te_ifh == e.te_ifh && pd->is_ecd_hfec == e.is_ecd_hfec);
      continue;
    }
    CHILD_CHECK((pd->flags & (F0 | F6 | F7 | F11 | F12)) == r.flags);
    CHILD_CHECK((pd->flags & NH_F_HW_UPDATE_PENDING) == 0);
    CHILD_CHECK(count_points(kNhEvents, 282) == ldi + (r.ldi_changed ? 1 : 0));
    CHILD_CHECK(pd->te_ifh == e2.te_ifh && pd->num_paths == e2.num_paths && pd->local_label == e2.local_label);
  }
  // Internal label and iid changes count as a FEC change.
  dnx_l2fib_nhop_ctx_type e = base_ecd();
  void *lab = make_nh(id++, 4, 0x100, e);
  void *iid = make_nh(id++, 8, 0x222, e);
  for (void *nh : {lab, iid}) CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0);
  CHILD_CHECK(nh_call(ACT_MODIFY, lab) == 0 && nh_pd(lab)->internal_label == 0x100 &&
              (nh_pd(lab)->flags & NH_F_FEC_CHANGED) != 0);
  l2::builder::set32(iid, 222, 0x223);
  CHILD_CHECK(nh_call(ACT_MODIFY, iid) == 0 && nh_pd(iid)->iid == 0x223 && (nh_pd(iid)->flags & NH_F_FEC_CHANGED));
  // A recursive nexthop is always a FEC change.
  dnx_l2fib_global_ctx.rfec_disable = 0;
  dnx_l2fib_nhop_ctx_type re = base_ecd();
  re.is_ldi_hfec = 1;
  seed_group(re, 1, 0, {path_seed{}}, 5);
  void *rec = make_nh(id++, 1, kAddr, re);
  CHILD_CHECK(nh_call(ACT_CREATE, rec) == 0 && nh_call(ACT_BIND, rec) == 0);
  CHILD_CHECK(nh_call(ACT_MODIFY, rec) == 0 && (nh_pd(rec)->flags & NH_F_FEC_CHANGED) != 0);
  // A fetch that fails is returned, the stored record left as it was.
  seed_group(re, 0, 0, {}, 5);
  const size_t failed = count_points(kNhEvents, 312);
  CHILD_CHECK(nh_call(ACT_MODIFY, rec) == ERR_ARG_OR_STATE && count_points(kNhEvents, 312) == failed + 1);
  CHILD_CHECK(nh_pd(rec)->rec.num_primary == 1);
  return finish();
}

// The dependants of an IP nexthop, in the order the core added them.
struct ip_world {
  void *nh, *vpws, *vpls, *bp, *bp_mac, *mac, *ole, *acb;
  dnx_l2fib_nhop_ctx_type *pd;
};

ip_world make_ip_world(uint32_t id) {
  ip_world w{};
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  w.nh = make_nh(id, 1, kAddr, e);
  w.pd = nh_pd(w.nh);
  w.vpws = l2xc::make_pw(id + 1, l2xc::pw_cfg{});
  l2xc::pw_cfg vc;
  vc.sw = 11;
  vc.xid = 0xa1234;
  w.vpls = l2xc::make_pw(id + 2, vc);
  // The bridging service's PI fields of a PW.
  for (uint32_t f : {40u, 213u}) l2::builder::set32(w.vpls, f, 0);
  const uint16_t half = 0;
  l2::builder::set_block(w.vpls, 41, &half, 2);
  l2::builder::set_block(w.vpls, 42, &half, 2);
  l2::builder::set32(w.vpls, 29, vc.xid);
  void *brg = l2::builder::object(OBJ_BRIDGE, id + 3);
  w.bp = l2::builder::object(OBJ_BRIDGE_PORT, id + 4);
  l2::builder::parent(w.bp, brg);
  l2::builder::parent(w.vpls, w.bp);
  l2::builder::seg1(w.bp, w.vpls);
  l2test::pd_of<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, w.bp)->state = 2;
  l2test::pd_of<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, brg)->bridge_id = 7;
  w.bp_mac = l2::builder::object(OBJ_BRIDGE_MAC, id + 5);  // its PI fields are missing: its walk fails
  l2::builder::parent(w.bp_mac, w.bp);
  w.mac = l2::builder::object(OBJ_BRIDGE_MAC, id + 6);
  w.ole = l2::builder::object(OBJ_EVPN_MCAST_OLE, id + 7);
  w.acb = l2::builder::object(OBJ_AC_BACKUP, id + 8);
  for (void *c : {w.vpws, w.vpls, w.mac, w.ole, w.acb}) l2::builder::parent(c, w.nh);
  return w;
}

// The IP counters as points 256 and 258 give them: 16-bit counters packed per dependant kind (VPWS, VPLS, MAC,
// OLE), AC BACKUP's callbacks and runs in the last word of 256.
struct ip_counts {
  std::vector<uint64_t> w256, w258;
};
ip_counts last_counts() {
  const auto a = l2test::points(kNhEvents, 256), c = l2test::points(kNhErrors, 258);
  if (a.empty() || c.empty()) return {};
  return {a.back().words, c.back().words};
}
uint64_t pack(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
}

uint32_t pw_trans(void *pw) { return l2test::pd_of<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw)->trans_id; }

LC_CHILD(xcon_nhop_ip_walk) {
  CHILD_CHECK(l2xc::start());
  ip_world w = make_ip_world(900);
  CHILD_CHECK(l2xc::pw_call(ACT_CREATE, w.vpws) == 0);
  CHILD_CHECK(nh_call(ACT_CREATE, w.nh) == 0 && nh_call(ACT_BIND, w.nh) == 0);

  // A changed FEC key: every dependant kind is run again.
  dnx_l2fib_nhop_ctx_type e = base_ecd();
  set_key(e.fec_key, 0xf100000000000099ull, 0x11);
  set_ecd(w.nh, e);
  const uint32_t vpls_before = pw_trans(w.vpls);
  const size_t validations = l2xc::n_calls("dnx_l2fib_hal_atom_pw_validation");
  size_t answers_from = l2::walk_answers().size();
  CHILD_CHECK(nh_call(ACT_MODIFY, w.nh) == 0);
  CHILD_CHECK(std::memcmp(w.pd->fec_key.bytes, e.fec_key.bytes, 12) == 0);
  const auto v = hal::calls("dnx_l2fib_hal_atom_pw_validation");
  CHILD_CHECK(v.size() == validations + 1 && v.back().args[2].value == ACT_MODIFY);
  CHILD_CHECK(pw_trans(w.vpls) != vpls_before);
  ip_counts c = last_counts();
  CHILD_CHECK(c.w256.size() == 3 && c.w258.size() == 5);
  CHILD_CHECK(c.w256[0] == pack(1, 1, 1, 1) && c.w256[1] == pack(1, 1, 1, 1) && c.w256[2] == pack(1, 0, 0, 0));
  // The VPLS PW's back-walk found a MAC it could not read, and so did the MAC itself; the OLE hangs under no
  // multicast leaf, so the bridging library's update of it fails.
  CHILD_CHECK(c.w258[0] == pack(0, 1, 1, 1));
  auto answers = l2::walk_answers();
  // Nexthop walk: VPWS 0, VPLS 2; the bridge port's MAC walk 1 (its failure) recorded in between; MAC 2, OLE 2
  // (its failure), AC BACKUP 0.
  CHILD_CHECK((std::vector<uint32_t>(answers.begin() + answers_from, answers.end()) ==
               std::vector<uint32_t>{0, 1, 2, 2, 2, 0}));
  CHILD_CHECK(count_points(kNhErrors, 316) == 1);

  // The L2 LDI HFEC already took the change: no back-walk.
  auto *vpls_pd = l2test::pd_of<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, w.vpls);
  vpls_pd->is_ldi_hfec = 1;
  vpls_pd->flags |= PW_F_REC_FEC;
  vpls_pd->hal_status |= 4;
  set_key(e.fec_key, 0xf100000000000098ull, 0x11);
  set_ecd(w.nh, e);
  CHILD_CHECK(nh_call(ACT_MODIFY, w.nh) == 0 && count_points(kNhEvents, 266) == 1);
  c = last_counts();
  CHILD_CHECK(c.w258[0] == pack(0, 0, 1, 1));

  // Only the local label: a new encapsulation first, the VPLS PW and the OLE run again, AC BACKUP answered 2, the
  // VPWS PW and the MAC left alone, the old encapsulation deleted last.
  const uint64_t old_key = 0x00B123450A000001ull, new_key = 0x00B543210A000001ull;
  CHILD_CHECK(encap_exists(old_key) && w.pd->local_label_encap_key == old_key);
  e.local_label = 0x54321;
  set_ecd(w.nh, e);
  const size_t log_from = hostos_npuobj_ctl_log_size();
  const uint32_t vpls_trans = pw_trans(w.vpls), vpws_trans = pw_trans(w.vpws);
  answers_from = l2::walk_answers().size();
  CHILD_CHECK(nh_call(ACT_MODIFY, w.nh) == 0);
  CHILD_CHECK(w.pd->local_label_encap_key == new_key && encap_exists(new_key) && !encap_exists(old_key));
  CHILD_CHECK(pw_trans(w.vpls) != vpls_trans && pw_trans(w.vpws) == vpws_trans);
  c = last_counts();
  CHILD_CHECK(c.w256[0] == pack(1, 1, 1, 1) && c.w256[1] == pack(0, 1, 0, 1) && c.w256[2] == pack(1, 1, 0, 0));
  answers = l2::walk_answers();
  CHILD_CHECK(answers.back() == 2);
  // In the store's log: the new one created before the old one is deleted.
  size_t created_at = 0, deleted_at = 0;
  for (size_t i = log_from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call call{};
    uint64_t k = 0;
    if (hostos_npuobj_ctl_log_entry(i, &call) != 0 || call.table_id != table("mplsnh") || call.key_len != 8) continue;
    std::memcpy(&k, call.key, 8);
    if (call.oper == HOSTOS_NPUOBJ_CREATE && k == new_key) created_at = i + 1;
    if (call.oper == HOSTOS_NPUOBJ_DELETE && k == old_key) deleted_at = i + 1;
  }
  CHILD_CHECK(created_at != 0 && deleted_at > created_at);
  CHILD_CHECK(live_objects() == 0);
  return finish();
}

// Only field 59 changed: nothing compared changed, so nothing is walked or copied.
LC_CHILD(xcon_nhop_unchanged) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  void *nh = make_nh(950, 5, 0x59, e);
  void *pw = l2xc::make_pw(951, l2xc::pw_cfg{});
  l2::builder::parent(pw, nh);
  CHILD_CHECK(l2xc::pw_call(ACT_CREATE, pw) == 0);
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0 && nh_pd(nh)->field59 == 0x59);
  l2::builder::set32(nh, 59, 0x60);
  const uint64_t walks = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WALK);
  const size_t hal_calls = hal::log().size();
  const uint64_t npu = hostos_npuobj_ctl_log_size();
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
  CHILD_CHECK(nh_pd(nh)->field59 == 0x59 && hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WALK) == walks);
  CHILD_CHECK(hal::log().size() == hal_calls + 1 && hal::log().back().name == "dnx_l2fib_hal_query_nhop_data_size");
  CHILD_CHECK(hostos_npuobj_ctl_log_size() == npu);
  return finish();
}

class L2XconNhopWalk : public lctest::HostosTest {};

TEST_F(L2XconNhopWalk, ChangeRules) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_change_rules")); }
TEST_F(L2XconNhopWalk, IpDependantsRunAgain) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_ip_walk")); }
TEST_F(L2XconNhopWalk, NothingComparedChanged) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_unchanged")); }

}  // namespace xcon_nhop_walk_test
