// Recursive nexthops: the resolved group read into the recursive-nexthop block, one MPLS encapsulation per path and
// their keys, and how BIND, MODIFY and UNBIND of a BGP-labelled nexthop make, keep and delete them. One process per
// scenario.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "l2fib_child.h"
#include "l2xcon_nhop_support.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_rec_nhop_test {

using namespace l2nh;
using namespace l2fib;

constexpr uint32_t kEcmpMax = 16;

using rec_fn = uint32_t (*)(dnx_l2fib_nhop_ctx_type *, uint32_t);

uint32_t on_core(rec_fn fn, dnx_l2fib_nhop_ctx_type *r, uint32_t trans) {
  uint32_t rc = 0;
  l2::driver_run([&] { rc = fn(r, trans); });
  return rc;
}

struct group_row {
  const char *name;
  uint32_t primary, backup;
  std::vector<path_seed> paths;
  uint64_t npu_trans;        // the group's transaction id in the NPU (the FIB's is 5)
  bool seed = true;
  uint32_t rc;
  uint16_t want_primary, want_backup;
  uint8_t want_flags;
  std::vector<uint32_t> labels;  // the path records' labels (the rest stay zero)
};

path_seed eei(uint64_t label, uint64_t nhg = 0, uint32_t port = 0, uint64_t protect = 0) {
  path_seed p;
  p.eei_set = true;
  p.eei = label;
  p.nhg = nhg;
  p.port = port;
  p.protect = protect;
  return p;
}
path_seed via_encap(uint64_t key, uint64_t eei_label = 0, bool eei_set = false) {
  path_seed p;
  p.encap = key;
  p.eei = eei_label;
  p.eei_set = eei_set;
  return p;
}

LC_CHILD(xcon_rec_nhop_data) {
  CHILD_CHECK(l2xc::start());
  auto get = l2test::sym<rec_fn>("dnx_l2fib_get_rec_nhop_data");
  CHILD_CHECK(get != nullptr && hostos_syspro_set("grid_get_max_ecmp_path_num", kEcmpMax) == 0);
  seed_encap(0xE1, 0x777, 0x55);
  std::vector<path_seed> twelve;
  for (uint32_t i = 0; i < 12; i++) twelve.push_back(eei(100 + i));
  const group_row rows[] = {
      {"one primary one backup", 1, 1, {eei(100, 0xA1, 7, 0x1111), eei(200, 0xA2, 8, 0x2222)}, 5, true, 0, 1, 1,
       REC_F_PROTECTED, {100, 200}},
      {"two primary one backup", 2, 1, {eei(100), eei(200), eei(300)}, 6, true, 0, 2, 0, REC_F_MULTI_PRIMARY,
       {100, 200}},
      {"one primary alone", 1, 0, {eei(0xFFFFF)}, 5, true, 0, 1, 0, 0, {0xFFFFF}},
      {"twelve primary", 12, 0, twelve, 5, true, 0, 8, 0, REC_F_MULTI_PRIMARY,
       {100, 101, 102, 103, 104, 105, 106, 107}},
      // A 21-bit EEI label is not used: the encapsulation's label, else the parent push label, else 0.
      {"wide labels", 3, 0, {via_encap(0xE1, 0x100000, true), eei(0x100000), path_seed{}}, 5, true, 0, 3, 0,
       REC_F_MULTI_PRIMARY, {0x777, 16011, 16011}},
      {"older in the NPU", 2, 0, {eei(100), eei(200)}, 4, true, 11, 0, 0, 0, {}},
      {"no primary", 0, 2, {eei(100), eei(200)}, 5, true, ERR_ARG_OR_STATE, 0, 0, 0, {}},
      {"encapsulation missing", 4, 0, {eei(1), eei(2), eei(3), via_encap(0xE2)}, 5, true, DPA_RC_NOT_FOUND, 4, 0,
       REC_F_MULTI_PRIMARY, {1, 2, 3}},
      {"no group", 1, 0, {}, 5, false, DPA_RC_NOT_FOUND, 0, 0, 0, {}},
  };
  uint32_t n = 0;
  for (const group_row &r : rows) {
    std::fprintf(stderr, "row: %s\n", r.name);
    dnx_l2fib_nhop_ctx_type rec = base_ecd();
    rec.ipv4_addr = kAddr;
    rec.parent_push_label_valid = r.labels.size() == 3 && r.labels[1] == 16011;
    set_key(rec.fec_key, 0xf100000000000100ull + n++, 0x11);
    if (r.seed) seed_group(rec, r.primary, r.backup, r.paths, r.npu_trans);
    rec.flags = NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED | NH_F_ECD_FLAGS_CHANGED | NH_F_ECD_VALID;
    const dnx_l2fib_nhop_ctx_type before = rec;
    const size_t wide = count_points(kNhErrors, 270);
    const uint32_t rc = on_core(get, &rec, 42);
    CHILD_CHECK(rc == r.rc);
    CHILD_CHECK(hostos_npuobj_ctl_last_ctor_slots(table("ipnhgroup")) == kEcmpMax && live_objects() == 0);
    if (r.rc == 11 || r.rc == ERR_ARG_OR_STATE || !r.seed) {
      CHILD_CHECK(std::memcmp(&rec.rec, &before.rec, sizeof rec.rec) == 0);
      const uint16_t flags = r.rc == ERR_ARG_OR_STATE ? uint16_t{NH_F_ECD_VALID} : before.flags;
      CHILD_CHECK(rec.flags == flags);
      continue;
    }
    CHILD_CHECK(rec.rec.num_primary == r.want_primary && rec.rec.num_backup == r.want_backup);
    CHILD_CHECK(rec.rec.flags == r.want_flags);
    CHILD_CHECK(std::memcmp(rec.rec.ldi_hfec_key.bytes, rec.ldi_hfec_key.bytes, 12) == 0);
    for (uint32_t i = 0; i < kRecMaxPaths; i++) {
      const rec_path &p = rec.rec.paths[i];
      CHILD_CHECK(p.bgp_label == (i < r.labels.size() ? r.labels[i] : 0));
      CHILD_CHECK(p.label_word2 == (r.labels.size() == 3 && i == 0 && r.labels[0] == 0x777 ? 0x55u : 0u));
    }
    CHILD_CHECK(count_points(kNhErrors, 270) == wide + (r.primary > 8 ? 1 : 0));
  }
  // The path's group key, port and protection handle.
  dnx_l2fib_nhop_ctx_type rec = base_ecd();
  set_key(rec.fec_key, 0xf100000000000100ull, 0x11);
  CHILD_CHECK(on_core(get, &rec, 42) == 0);
  uint64_t nhg = 0;
  std::memcpy(&nhg, rec.rec.paths[1].nhg_key.bytes, 8);
  CHILD_CHECK(nhg == 0xA2 && rec.rec.paths[1].port == 8 && rec.rec.paths[1].protect_hdl == 0x2222);
  const auto p270 = l2test::points(kNhErrors, 270);
  CHILD_CHECK(p270.size() == 1 && p270[0].words[1] == 12 && p270[0].words[2] == 8);
  return finish();
}

// One encapsulation per path through the engine, keyed by label and address; a failed path does not stop the
// others and the last call decides the result.
LC_CHILD(xcon_rec_nhop_encaps) {
  CHILD_CHECK(l2xc::start());
  auto create = l2test::sym<rec_fn>("dnx_l2fib_rec_nhop_bgp_encap_create");
  CHILD_CHECK(create != nullptr);
  dnx_l2fib_nhop_ctx_type rec = base_ecd();
  rec.ipv4_addr = kAddr;
  rec.rec.num_primary = 2;
  rec.rec.num_backup = 1;
  const uint32_t labels[] = {0x10, 0x20010, 0x30};
  for (int i = 0; i < 3; i++) rec.rec.paths[i].bgp_label = labels[i];
  rec.rec.paths[2].label_word2 = 0x66;
  rec.rec.encap_keys[5] = 0xdead;
  const uint32_t t = table("mplsnh");
  const uint64_t k1 = rec_key(0x20010, kAddr);
  CHILD_CHECK(k1 == 0xF1A200100A000001ull && rec_key(0x10, kAddr) == 0xF1A000100A000001ull);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_CREATE), hostos_npuobj_ctl_key(t, &k1, sizeof k1),
                         0x4f908044, 0, 1);
  CHILD_CHECK(on_core(create, &rec, 9) == 0);
  CHILD_CHECK(rec.rec.encap_keys[0] == rec_key(0x10, kAddr) && rec.rec.encap_keys[1] == 0 &&
              rec.rec.encap_keys[2] == rec_key(0x30, kAddr));
  for (int i = 3; i < 8; i++) CHILD_CHECK(rec.rec.encap_keys[i] == 0);
  CHILD_CHECK(encaps() == 2 && !encap_exists(k1) && live_objects() == 0);
  // What each object carries: the path's label entry alone, no NPU mask, PWE parameters or split-horizon group,
  // no chain.
  for (int i : {0, 2}) {
    const uint64_t key = rec.rec.encap_keys[i];
    CHILD_CHECK(encap_field(key, "num_labels") == 1 && encap_field(key, "npu_mask") == 0 &&
                encap_field(key, "pwe_params") == 0 && encap_field(key, "shg_id") == 0);
    CHILD_CHECK(encap_field(key, "use_chain_encap") == 0 || encap_field(key, "use_chain_encap") == ~0ull);
    dpa_mplsnh *o = dpa_mplsnh_ctor();
    uint8_t la[80] = {};
    CHILD_CHECK(dpa_mplsnh_set_key(o, key) == 0 && dpa_mplsnh_get(o) == 0 &&
                dpa_mplsnh_get_label_array(o, la, sizeof la) == 0);
    dpa_mplsnh_dtor(o);
    uint32_t w[2];
    std::memcpy(w, la, 8);
    CHILD_CHECK(w[0] == labels[i] && w[1] == (i == 2 ? 0x66u : 0u));
  }
  // The last path failing decides the result.
  const uint64_t k2 = rec_key(0x30, kAddr);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_CREATE), hostos_npuobj_ctl_key(t, &k2, sizeof k2),
                         0x4f908045, 0, 1);
  CHILD_CHECK(on_core(create, &rec, 10) == 0x4f908045u && rec.rec.encap_keys[0] != 0 && rec.rec.encap_keys[2] == 0);
  // Counts past the block's eight paths make eight.
  rec.rec.num_primary = 200;
  rec.rec.num_backup = 100;
  CHILD_CHECK(on_core(create, &rec, 11) == 0 && encaps() == 4);
  CHILD_CHECK(l2test::points(kNhEvents, 260).size() == 3 + 3 + 8);
  return finish();
}

// A BGP-labelled nexthop through the handler: its encapsulations made at BIND, kept or replaced by MODIFY, each
// deleted once at UNBIND, and nothing of anybody else's touched.
LC_CHILD(xcon_rec_nhop_handler) {
  CHILD_CHECK(l2xc::start());
  CHILD_CHECK(hostos_syspro_set("grid_get_max_ecmp_path_num", kEcmpMax) == 0);
  is_npu_j2_comp_mode = 1;
  const uint32_t t = table("mplsnh");
  const uint64_t other = 0xF1A000100A000002ull;  // the same label over another nexthop
  seed_encap(other, 0x10, 0);
  dnx_l2fib_nhop_ctx_type e = base_ecd();
  e.is_ldi_hfec = 1;
  seed_group(e, 2, 0, {eei(0x10), eei(0x20010)}, 5);
  void *nh = make_nh(760, 1, kAddr, e);
  dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0);
  const uint64_t a = rec_key(0x10, kAddr), b = rec_key(0x20010, kAddr), local = 0x00B123450A000001ull;
  CHILD_CHECK(pd->state == 2 && pd->rec.num_primary == 2 && pd->rec.encap_keys[0] == a && pd->rec.encap_keys[1] == b);
  CHILD_CHECK(encaps() == 4 && encap_exists(a) && encap_exists(b) && encap_exists(local) && encap_exists(other));

  // UNBIND: its own three go, the other nexthop's stays; the recursive block is kept.
  uint64_t deletes = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE));
  CHILD_CHECK(nh_call(ACT_UNBIND, nh) == 0);
  CHILD_CHECK(encaps() == 1 && encap_exists(other) && pd->rec.num_primary == 2 && pd->state == 3);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE)) == deletes + 3);
  // BIND makes them again.
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0 && encaps() == 4 && encap_exists(a) && encap_exists(b));

  // MODIFY with the same labels deletes nothing (the re-made keys are the kept ones).
  deletes = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE));
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE)) == deletes);
  CHILD_CHECK(encaps() == 4 && encap_exists(a) && encap_exists(b) && (pd->flags & NH_F_FEC_CHANGED) != 0);

  // MODIFY changing the second path's label: the first path's object stays, the second's old one goes.
  seed_group(e, 2, 0, {eei(0x10), eei(0x30)}, 6);
  const uint64_t c = rec_key(0x30, kAddr);
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
  CHILD_CHECK(encap_exists(a) && !encap_exists(b) && encap_exists(c) && encaps() == 4);
  CHILD_CHECK(pd->rec.encap_keys[0] == a && pd->rec.encap_keys[1] == c && pd->rec.paths[1].bgp_label == 0x30);

  // Two paths with one label share one object; UNBIND deletes it once.
  seed_group(e, 2, 0, {eei(0x30), eei(0x30)}, 7);
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
  CHILD_CHECK(encap_exists(c) && !encap_exists(a) && encaps() == 3);
  deletes = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE));
  CHILD_CHECK(nh_call(ACT_UNBIND, nh) == 0 && encaps() == 1);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_DELETE)) == deletes + 2);

  // A group the NPU has in an older version: BIND answers 11 without completing, nothing made.
  seed_group(e, 2, 0, {eei(0x10), eei(0x20)}, 4);
  const size_t completed = count_points(kNhEvents, 321);
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 11 && pd->state == 3 && encaps() == 1);
  CHILD_CHECK(count_points(kNhEvents, 321) == completed);

  // The common word at 1692 set: no group is read, no recursive encapsulation made.
  dnx_l2fib_global_ctx.rfec_disable = 1;
  const uint64_t gets = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table("ipnhgroup"), HOSTOS_NPUOBJ_GET));
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0 && pd->state == 2);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table("ipnhgroup"), HOSTOS_NPUOBJ_GET)) == gets);
  CHILD_CHECK(encaps() == 2 && encap_exists(local));
  dnx_l2fib_global_ctx.rfec_disable = 0;

  // Without the comp mode the paths are read into the block but no encapsulation is made for them.
  is_npu_j2_comp_mode = 0;
  seed_group(e, 2, 0, {eei(0x40), eei(0x50)}, 8);
  void *nh2 = make_nh(761, 1, kAddr + 1, e);
  CHILD_CHECK(nh_call(ACT_CREATE, nh2) == 0 && nh_call(ACT_BIND, nh2) == 0);
  dnx_l2fib_nhop_ctx_type *pd2 = nh_pd(nh2);
  CHILD_CHECK(pd2->rec.num_primary == 2 && pd2->rec.paths[1].bgp_label == 0x50 && pd2->rec.encap_keys[0] == 0);
  CHILD_CHECK(encaps() == 3 && !encap_exists(rec_key(0x40, kAddr + 1)) && encap_exists(local + 1));
  CHILD_CHECK(live_objects() == 0);
  return finish();
}

class L2XconRecNhop : public lctest::HostosTest {};

TEST_F(L2XconRecNhop, GroupIntoTheBlock) { EXPECT_EQ(0, lctest::run_child("xcon_rec_nhop_data")); }
TEST_F(L2XconRecNhop, EncapsulationPerPath) { EXPECT_EQ(0, lctest::run_child("xcon_rec_nhop_encaps")); }
TEST_F(L2XconRecNhop, KeptAndDeletedKeys) { EXPECT_EQ(0, lctest::run_child("xcon_rec_nhop_handler")); }

}  // namespace xcon_rec_nhop_test
