// The port-interface database stand-in: the ifinfo record's packed fields, the bulk calls with their per-entry
// results, and the handle helpers answering from the interface manager's table.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "hostos/pidb/pidb.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos_test.h"

namespace {

constexpr uint32_t kPort = 0x1000;     // main port, NPU 1
constexpr uint32_t kSub = 0x1001;      // sub-interface of kPort
constexpr uint32_t kSub2 = 0x1002;     // another, L2
constexpr uint32_t kBundle = 0x2000;   // bundle, spa id 0x155
constexpr uint32_t kMember0 = 0x1100;  // members of kBundle, slots 0 and 1
constexpr uint32_t kMember1 = 0x1200;
constexpr uint32_t kRemote = 0x3000;   // on another card
constexpr uint32_t kVirtual = 0x4000;

// Fields not named here stay zero, so a row is local, has spa id 0 and is not L2 until the caller
// changes it. The name comes from the handle, such as "if1000".
hostos_im_intf row(uint32_t ifh, uint16_t type, uint32_t parent = 0, uint8_t npu = 0) {
  hostos_im_intf i{};
  i.ifh = ifh;
  std::snprintf(i.name, sizeof i.name, "if%x", ifh);
  i.im_type = type;
  i.parent = parent;
  i.npu = npu;
  return i;
}

// Fills the interface manager's table only. No database record exists yet, so each test makes the
// ones it needs by seed, put or a bulk call, and can count records from zero.
class Pidb : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    auto port = row(kPort, 24, 0, 1);
    port.local_port_id = 0x33;
    ASSERT_EQ(0, hostos_im_add(&port));
    auto sub = row(kSub, HOSTOS_IM_TYPE_SUBINTF, kPort, 1);
    ASSERT_EQ(0, hostos_im_add(&sub));
    auto sub2 = row(kSub2, HOSTOS_IM_TYPE_SUBINTF, kPort, 1);
    sub2.created_as_l2 = 1;
    ASSERT_EQ(0, hostos_im_add(&sub2));
    auto bundle = row(kBundle, HOSTOS_IM_TYPE_BUNDLE, 0, 2);
    bundle.spa_id = 0x155;
    ASSERT_EQ(0, hostos_im_add(&bundle));
    auto m0 = row(kMember0, 24, 0, 2), m1 = row(kMember1, 24, 0, 3);
    ASSERT_EQ(0, hostos_im_add(&m0));
    ASSERT_EQ(0, hostos_im_add(&m1));
    // The order of the two calls gives the member ids: kMember0 gets 0 and kMember1 gets 1, which
    // the spa id test relies on.
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle, kMember0, 3));
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle, kMember1, 3));
    auto remote = row(kRemote, 24);
    remote.remote = 1;
    ASSERT_EQ(0, hostos_im_add(&remote));
    auto virt = row(kVirtual, HOSTOS_IM_TYPE_VIRTUAL);
    ASSERT_EQ(0, hostos_im_add(&virt));
  }
};

// The packed words sit where the QoS and VLAN readers take them: golden bytes of one record.
TEST_F(Pidb, IfinfoPackedFieldsAtTheirBits) {
  hostos_pidb_entry e{};
  e.info.ifh = kSub;
  dpa_ifinfo_set_port_id(&e.info, 0xbeef);
  dpa_ifinfo_set_sys_port_id(&e.info, 0x7abc);
  dpa_ifinfo_set_spa_id(&e.info, 0x2d5);
  dpa_ifinfo_set_spa_member_id(&e.info, 0x41);
  dpa_ifinfo_set_voq(&e.info, 0x1a5a5);
  e.info.rif = 0x1234;
  e.info.lif = 0xcafef00d;
  e.info.npu_mask = 0x8000000000000005ull;
  e.info.gport = 0x0badcafe;
  ASSERT_EQ(0, hostos_pidb_put(&e));

  uint8_t raw[120];
  // The filler has bits set where the checks expect zeros. If the read left bit 31 of the word at
  // 4 or the low bits of the word at 12 unwritten, they would show up as nonzero.
  std::memset(raw, 0xee, sizeof raw);
  ASSERT_EQ(0, dpa_ifh_2_ifinfo(kSub, 0, 0, reinterpret_cast<dpa_pidb_ifinfo *>(raw)));
  // The readers assemble fields from byte offsets and not through the struct, so a changed layout
  // cannot hide behind matching accessors. They copy with memcpy because offset 4 is not aligned
  // for a 64-bit load, and the expected values assume little-endian order.
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(raw[o] | raw[o + 1] << 8); };
  auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, raw + o, 4); return v; };
  auto u64 = [&](size_t o) { uint64_t v; std::memcpy(&v, raw + o, 8); return v; };
  // The same field is read in two ways: the u16 at 6 is the upper half of the u32 at 4, so its
  // bits 0-14 are bits 16-30 of the word.
  EXPECT_EQ(0x7abcu, u16(6) & 0x7fff);               // system port: low 15 bits of the u16 at 6
  EXPECT_EQ(0xbeefu, u32(4) & 0xffff);               // port: bits 0-15 of the second word
  EXPECT_EQ(0x7abcu, (u32(4) >> 16) & 0x7fff);       // system port: bits 16-30
  EXPECT_EQ(0u, u32(4) >> 31);
  // Bit 40 of a u64 that starts at byte 4 is bit 0 of byte 9. The member id lies just before it in
  // byte 8, so a wrong mask in one setter would damage the other field.
  EXPECT_EQ(0x2d5u, (u64(4) >> 40) & 0x3ff);         // spa id: bits 40-49 of the u64 at 4
  // 0x1a5a5 needs all 17 bits; shifted by 7 it is stored as 0xd2d280, and the 7 bits below it must
  // stay clear.
  EXPECT_EQ(0x1a5a5u, (u32(12) >> 7) & 0x1ffff);     // VOQ: bits 7-23 of the word at 12
  EXPECT_EQ(0u, u32(12) & 0x7f);
  EXPECT_EQ(0x1234u, u32(24) & 0xffff);
  EXPECT_EQ(0xcafef00du, u32(28));
  EXPECT_EQ(0x8000000000000005ull, u64(64));
  EXPECT_EQ(0x0badcafeu, u32(88));
  EXPECT_EQ(0x41u, raw[8] & 0x7f);                   // spa member id: 7 bits

  // Setters move only their field.
  ASSERT_EQ(0, dpa_pidb_set_sys_port_id(kSub, 0x11));
  // All ten bits are set to 1, so an overflow into a neighbour would change the member id 0x41
  // checked below.
  ASSERT_EQ(0, dpa_pidb_set_spa_id_gport(kSub, 0x3ff, 7));
  dpa_pidb_ifinfo r{};
  ASSERT_EQ(0, dpa_ifh_2_ifinfo(kSub, 0, 0, &r));
  EXPECT_EQ(0x11u, dpa_ifinfo_sys_port_id(&r));
  EXPECT_EQ(0xbeefu, dpa_ifinfo_port_id(&r));
  EXPECT_EQ(0x3ffu, dpa_ifinfo_spa_id(&r));
  EXPECT_EQ(0x41u, dpa_ifinfo_spa_member_id(&r));
  EXPECT_EQ(7u, r.gport);
  // 0x8000 needs a 16th bit and the field has 15, so the value is refused and not cut down.
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_set_sys_port_id(kSub, 0x8000));
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dpa_ifh_2_ifinfo(0x9999, 0, 0, &r));
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_ifh_2_ifinfo(kSub, 0, 0, nullptr));
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dpa_pidb_set_lif(0x9999, 1));
}

// Every helper answers from the table, refuses a NULL output and an unknown handle, and fails on injection
// for its handle only.
TEST_F(Pidb, HandleHelpersAnswerFromTheInterfaceTable) {
  // Only these three handles get a record. kPort, kVirtual and the bundle members have none, so
  // what the helpers say about them comes from the interface table.
  ASSERT_EQ(0, hostos_pidb_seed(kSub));
  ASSERT_EQ(0, hostos_pidb_seed(kSub2));
  ASSERT_EQ(0, hostos_pidb_seed(kBundle));
  uint32_t v = 0;
  uint16_t spa = 0, mbr = 0;
  EXPECT_EQ(0, ifh_2_local_parent_ifh(kSub, &v)); EXPECT_EQ(kPort, v);
  // A port without a parent is a success with value 0, not an error; callers have to test the
  // value as well as the result. The bundle parent below behaves alike.
  EXPECT_EQ(0, ifh_2_local_parent_ifh(kPort, &v)); EXPECT_EQ(0u, v);
  EXPECT_EQ(0, ifh_2_bundle_parent(kMember1, &v)); EXPECT_EQ(kBundle, v);
  EXPECT_EQ(0, ifh_2_bundle_parent(kPort, &v)); EXPECT_EQ(0u, v);
  EXPECT_EQ(0, ifh_2_interface_type(kVirtual, &v)); EXPECT_EQ(78u, v);
  EXPECT_EQ(0, ifh_2_interface_type(kBundle, &v)); EXPECT_EQ(28u, v);
  EXPECT_EQ(0, ifh_2_interface_type(kSub, &v)); EXPECT_EQ(25u, v);
  uint32_t unit = 0, port = 0;
  EXPECT_EQ(0, ifh_2_port_id(kPort, &unit, &port)); EXPECT_EQ(1u, unit); EXPECT_EQ(0x33u, port);
  // The spa id 0x155 is stored on the bundle alone; the member inherits it and adds its own slot
  // number.
  EXPECT_EQ(0, ifh_2_spa_id(kMember1, &spa, &mbr)); EXPECT_EQ(0x155, spa); EXPECT_EQ(1, mbr);
  // The member id output may be null, while a null spa id output is refused further down.
  EXPECT_EQ(0, ifh_2_spa_id(kBundle, &spa, nullptr)); EXPECT_EQ(0x155, spa);
  EXPECT_EQ(0, ifh_2_npu_id(kMember1, &v)); EXPECT_EQ(3u, v);
  uint64_t mask = 0;
  // The mask is built from the NPU number: NPU 2 gives 1 << 2, which is 4.
  EXPECT_EQ(0, ifh_2_npu_mask(kMember0, &mask)); EXPECT_EQ(1ull << 2, mask);
  // A bundle has no single NPU, so its mask is read from the record: 0x0c stands for NPUs 2 and 3,
  // those of its two members.
  ASSERT_EQ(0, dpa_pidb_set_npu_mask(kBundle, 0x0c));
  EXPECT_EQ(0, ifh_2_npu_mask(kBundle, &mask)); EXPECT_EQ(0x0cull, mask);
  // n carries the array's capacity in and the number of handles out.
  uint32_t list[4] = {}, n = 4;
  EXPECT_EQ(0, ifh_2_all_sub_ints(kPort, list, &n));
  ASSERT_EQ(2u, n); EXPECT_EQ(kSub, list[0]); EXPECT_EQ(kSub2, list[1]);
  n = 1;
  // When the array is too small the call fails but still reports the 2 entries needed, so a caller
  // can retry with enough room.
  EXPECT_EQ(PIDB_ERR_BAD_ARG, ifh_2_all_sub_ints(kPort, list, &n)); EXPECT_EQ(2u, n);
  EXPECT_EQ(0, ifh_cnt_l2_sub_ints(kPort, &v)); EXPECT_EQ(1u, v);
  EXPECT_EQ(0, ifh_is_subinterface(kSub, &v)); EXPECT_EQ(1u, v);
  EXPECT_EQ(0, ifh_is_subinterface(kPort, &v)); EXPECT_EQ(0u, v);
  EXPECT_EQ(0, ifh_is_bundle_member(kMember0, &v)); EXPECT_EQ(1u, v);
  EXPECT_EQ(0, ifh_is_bundle_member(kSub, &v)); EXPECT_EQ(0u, v);
  EXPECT_EQ(0, ifh_is_local_interface(kPort, &v)); EXPECT_EQ(1u, v);
  EXPECT_EQ(0, ifh_is_local_interface(kRemote, &v)); EXPECT_EQ(0u, v);

  // VLAN reference: the call works; its own result says whether there is one.
  pidb_vlan_ref ref{};
  int32_t res = 0;
  // Two results have to be checked: the call returns 0 because it worked, while res says that no
  // reference is stored.
  EXPECT_EQ(0, ifh_2_vlan_ref(kSub, &ref, &res)); EXPECT_EQ(PIDB_ERR_NOT_FOUND, res);
  const pidb_vlan_ref want{100, 200, 2, 1, 2};
  ASSERT_EQ(0, dpa_pidb_set_vlan_ref(kSub, &want, nullptr));
  EXPECT_EQ(0, ifh_2_vlan_ref(kSub, &ref, &res)); EXPECT_EQ(0, res);
  EXPECT_EQ(100, ref.outer_vlan); EXPECT_EQ(200, ref.inner_vlan);
  // Differs from the accepted reference in its third field, 7 where that one has 2, and the setter
  // turns it down.
  const pidb_vlan_ref bad_tpid{1, 0, 7, 1, 1};
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_set_vlan_ref(kSub, &bad_tpid, nullptr));

  // Record-backed readers.
  EXPECT_EQ(0, ifh_2_l2_lif(kSub, &v)); EXPECT_EQ(0xffffffffu, v);
  ASSERT_EQ(0, dpa_pidb_set_l2_lif(kSub, 0x44, 0x55, 0x66, 0x77));
  EXPECT_EQ(0, ifh_2_l2_lif(kSub, &v)); EXPECT_EQ(0x44u, v);
  ASSERT_EQ(0, dpa_pidb_set_etype(kSub, 1, 0x88a8));
  uint32_t kind = 0;
  uint16_t tpid = 0;
  EXPECT_EQ(0, ifh_2_etype(kSub, &kind, &tpid)); EXPECT_EQ(1u, kind); EXPECT_EQ(0x88a8, tpid);
  // One step up and one down return the count to 0. The next decrement is refused, since an
  // unsigned count would otherwise wrap to 0xffffffff.
  ASSERT_EQ(0, dpa_pidb_incr_dot1ad_subs(kSub));
  EXPECT_EQ(0, ifh_2_dot1ad_subs_count(kSub, &v)); EXPECT_EQ(1u, v);
  ASSERT_EQ(0, dpa_pidb_decr_dot1ad_subs(kSub));
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_decr_dot1ad_subs(kSub));  // never below zero
  ASSERT_EQ(0, dpa_pidb_set_local_member(kBundle, kMember1));
  EXPECT_EQ(0, ifh_2_local_member(kBundle, &v)); EXPECT_EQ(kMember1, v);
  pidb_port_attrs attrs{};
  EXPECT_EQ(0, ifh_2_port_attrs(kSub2, &attrs));
  // The VLAN agent's type: an L2 sub-interface of a port.
  EXPECT_EQ(2u, attrs.intf_type); EXPECT_EQ(kPort, attrs.parent); EXPECT_EQ(1u, attrs.is_l2);

  // Unknown handle, NULL output, injected failure for one handle.
  EXPECT_EQ(IMC_ERR_ABSENT, ifh_2_npu_id(0x9999, &v));
  EXPECT_EQ(IMC_ERR_ABSENT, ifh_2_lif(0x9999, &v));
  EXPECT_EQ(IMC_ERR_BAD_ARG, ifh_2_npu_id(kPort, nullptr));
  EXPECT_EQ(IMC_ERR_BAD_ARG, ifh_2_spa_id(kPort, nullptr, nullptr));
  EXPECT_EQ(IMC_ERR_BAD_ARG, ifh_is_subinterface(kPort, nullptr));
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SPA_ID, kMember1, 0x4f9b0001, 0, 1));
  EXPECT_EQ(0x4f9b0001, ifh_2_spa_id(kMember1, &spa, &mbr));
  EXPECT_EQ(0, ifh_2_spa_id(kMember1, &spa, &mbr));
  // One call is let through and the one after it fails, whatever the handle, so the three calls
  // below give 0, 5 and 0.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE, HOSTOS_CTL_ANY, 5, 1, 1));
  EXPECT_EQ(0, ifh_is_local_interface(kPort, &v));
  EXPECT_EQ(5, ifh_is_local_interface(kPort, &v));
  EXPECT_EQ(0, ifh_is_local_interface(kPort, &v));
  // Two calls before the injection and three after it: a call that fails by injection is counted
  // too.
  EXPECT_EQ(5u, hostos_pidb_ctl_calls(HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE));
}

// Each helper, one row: an injection for its handle fails it with the injected code.
TEST_F(Pidb, EveryHelperFailsOnInjection) {
  ASSERT_EQ(0, hostos_pidb_seed(kSub));
  uint32_t v = 0, list[4];
  uint16_t s16 = 0;
  uint64_t u64 = 0;
  pidb_vlan_ref ref{};
  int32_t res = 0;
  pidb_port_attrs attrs{};
  // One signature wide enough for every helper lets the table hold plain function pointers. Each
  // lambda names the outputs it needs and swallows the others with "auto...", so a new helper only
  // needs a new row.
  struct Row {
    hostos_pidb_op op;
    int (*call)(uint32_t *, uint16_t *, uint64_t *, pidb_vlan_ref *, int32_t *, pidb_port_attrs *, uint32_t *);
  };
  const Row rows[] = {
      {HOSTOS_PIDB_OP_LOCAL_PARENT_IFH, [](uint32_t *v, auto...) { return ifh_2_local_parent_ifh(kSub, v); }},
      {HOSTOS_PIDB_OP_BUNDLE_PARENT, [](uint32_t *v, auto...) { return ifh_2_bundle_parent(kSub, v); }},
      {HOSTOS_PIDB_OP_INTERFACE_TYPE, [](uint32_t *v, auto...) { return ifh_2_interface_type(kSub, v); }},
      {HOSTOS_PIDB_OP_PORT_ID, [](uint32_t *v, auto...) { return ifh_2_port_id(kSub, v, nullptr); }},
      {HOSTOS_PIDB_OP_SPA_ID, [](uint32_t *, uint16_t *s, auto...) { return ifh_2_spa_id(kSub, s, nullptr); }},
      {HOSTOS_PIDB_OP_NPU_ID, [](uint32_t *v, auto...) { return ifh_2_npu_id(kSub, v); }},
      {HOSTOS_PIDB_OP_NPU_MASK, [](uint32_t *, uint16_t *, uint64_t *m, auto...) { return ifh_2_npu_mask(kSub, m); }},
      {HOSTOS_PIDB_OP_VLAN_REF,
       [](uint32_t *, uint16_t *, uint64_t *, pidb_vlan_ref *r, int32_t *e, auto...) {
         return ifh_2_vlan_ref(kSub, r, e);
       }},
      {HOSTOS_PIDB_OP_ALL_SUB_INTS,
       [](uint32_t *v, uint16_t *, uint64_t *, pidb_vlan_ref *, int32_t *, pidb_port_attrs *, uint32_t *l) {
         *v = 4;
         // v holds the capacity of the caller's four-entry list on entry and the count on return,
         // so it has to be set again before each call.
         return ifh_2_all_sub_ints(kSub, l, v);
       }},
      {HOSTOS_PIDB_OP_CNT_L2_SUB_INTS, [](uint32_t *v, auto...) { return ifh_cnt_l2_sub_ints(kSub, v); }},
      {HOSTOS_PIDB_OP_LOCAL_MEMBER, [](uint32_t *v, auto...) { return ifh_2_local_member(kSub, v); }},
      {HOSTOS_PIDB_OP_DOT1AD_SUBS_COUNT, [](uint32_t *v, auto...) { return ifh_2_dot1ad_subs_count(kSub, v); }},
      {HOSTOS_PIDB_OP_ETYPE, [](uint32_t *v, uint16_t *s, auto...) { return ifh_2_etype(kSub, v, s); }},
      {HOSTOS_PIDB_OP_L2_LIF, [](uint32_t *v, auto...) { return ifh_2_l2_lif(kSub, v); }},
      {HOSTOS_PIDB_OP_LIF, [](uint32_t *v, auto...) { return ifh_2_lif(kSub, v); }},
      {HOSTOS_PIDB_OP_PORT_ATTRS,
       [](uint32_t *, uint16_t *, uint64_t *, pidb_vlan_ref *, int32_t *, pidb_port_attrs *a, uint32_t *) {
         return ifh_2_port_attrs(kSub, a);
       }},
      {HOSTOS_PIDB_OP_ETHER_STAT_HANDLE,
       [](uint32_t *, uint16_t *, uint64_t *m, auto...) { return ifh_2_ether_stat_handle(kSub, m); }},
      {HOSTOS_PIDB_OP_IS_SUBINTERFACE, [](uint32_t *v, auto...) { return ifh_is_subinterface(kSub, v); }},
      {HOSTOS_PIDB_OP_IS_BUNDLE_MEMBER, [](uint32_t *v, auto...) { return ifh_is_bundle_member(kSub, v); }},
      {HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE, [](uint32_t *v, auto...) { return ifh_is_local_interface(kSub, v); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.op);
    // A clean call comes first, to show that the later failure is due to the injection and not to
    // the arguments.
    EXPECT_EQ(0, r.call(&v, &s16, &u64, &ref, &res, &attrs, list));
    ASSERT_EQ(0, hostos_pidb_ctl_fail(r.op, kSub, 0x4f9b0002, 0, 1));
    ASSERT_EQ(0, hostos_pidb_ctl_fail(r.op, kPort, 0x4f9b0003, 0, 1));  // another handle's stays armed
    // Only the failure armed for kSub may answer here; getting 0x4f9b0003 would mean that the
    // helper ignores the handle. The call after it succeeds because the injection was good for one
    // use.
    EXPECT_EQ(0x4f9b0002, r.call(&v, &s16, &u64, &ref, &res, &attrs, list));
    EXPECT_EQ(0, r.call(&v, &s16, &u64, &ref, &res, &attrs, list));
  }
}

// The VLAN agent's bulk add in both forms, with exists answers and a failure of one entry.
TEST_F(Pidb, BulkAddPerEntryResults) {
  // Handles, parents, entries and results are parallel arrays: index i in each of them belongs to
  // the same sub-interface.
  const uint32_t ifhs[2] = {kSub, kSub2};
  const uint32_t parents[2] = {kPort, kPort};
  dpa_pidb_subif_entry entries[2]{};
  entries[0] = {25, 0, {}, 10, 0, 0x8100, {}, 0, 0, 0, 0};
  entries[1] = {25, 1, {}, 20, 30, 0x88a8, {}, 1, 0, 1, 0};
  uint64_t words[2]{};
  // Starting from 99 shows that a 0 was written by the call and not just left over.
  uint32_t results[2] = {99, 99}, tail = 0;
  dpa_pidb_if_entry_bulk_rec rec{};
  // This form, version 2 with kind 25, takes the parents in arr72 and the entries in entries88.
  // The BVI form below uses version 4 and passes its entries in arr72.
  rec.version = 2;
  rec.ifhs = ifhs;
  rec.words = words;
  rec.results = results;
  rec.count = 2;
  rec.tail = &tail;
  rec.kind = 25;
  rec.word68 = 1;
  rec.arr72 = parents;
  rec.entries88 = entries;
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD_ENTRY, kSub2, 0x4f000007, 0, 1));
  // The call itself returns 0 although one entry fails, so a caller that skips results would miss
  // the failure.
  ASSERT_EQ(0, dpa_pidb_if_entry_bulk_add(&rec));
  EXPECT_EQ(0u, results[0]);
  EXPECT_EQ(0x4f000007u, results[1]);
  EXPECT_EQ(1u, hostos_pidb_count());
  // The same request again turns the results round: kSub now exists, while kSub2, never stored by
  // the first pass, is added because its injection is used up.
  ASSERT_EQ(0, dpa_pidb_if_entry_bulk_add(&rec));
  EXPECT_EQ(static_cast<uint32_t>(PIDB_ERR_EXISTS), results[0]);
  EXPECT_EQ(0u, results[1]);
  dpa_pidb_ifinfo r{};
  ASSERT_EQ(0, dpa_ifh_2_ifinfo(kSub2, 0, 0, &r));
  EXPECT_EQ(kPort, r.parent_ifh);
  EXPECT_EQ(25u, r.intf_type);
  EXPECT_EQ(20, r.vlan_id_outer);
  EXPECT_EQ(30, r.vlan_id_inner);
  // The flags come together from several places: the entry asked for L2, bundle sub-interface and
  // default, while the sub-interface and local bits are added by the bulk call.
  EXPECT_EQ(PIDB_IF_SUB | PIDB_IF_L2 | PIDB_IF_BUNDLE_SUB | PIDB_IF_DEFAULT | PIDB_IF_LOCAL, r.flags);

  // BVI form.
  const uint32_t bvi = 0x5000;
  dpa_pidb_bvi_entry be{};
  // 0x4e is 78, the type number the interface helper gives for kVirtual.
  be.kind = 0x4e;
  be.npu_mask = 0x3;
  uint32_t bres = 9;
  dpa_pidb_if_entry_bulk_rec brec{};
  brec.version = 4;
  brec.ifhs = &bvi;
  brec.words = words;
  brec.results = &bres;
  brec.count = 1;
  brec.kind = 0x4e;
  brec.word68 = 3;
  brec.arr72 = &be;
  ASSERT_EQ(0, dpa_pidb_if_entry_bulk_add(&brec));
  EXPECT_EQ(0u, bres);
  uint32_t cnt = 0, list[4], n = 4;
  EXPECT_EQ(0, pidb_get_cnt_bvi_ifh(&cnt)); EXPECT_EQ(1u, cnt);
  EXPECT_EQ(0, pidb_get_all_bvi_ifh(list, &n)); EXPECT_EQ(bvi, list[0]);

  // Malformed records change nothing.
  dpa_pidb_if_entry_bulk_rec bad = rec;
  bad.kind = 7;
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_if_entry_bulk_add(&bad));
  bad = rec;
  bad.entries88 = nullptr;
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_if_entry_bulk_add(&bad));
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_if_entry_bulk_add(nullptr));

  // Delete: done, absent (exists code), injected per entry.
  const uint32_t del[3] = {kSub, 0x7777, kSub2};
  uint32_t st[3] = {}, ok = 0;
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_DELETE_ENTRY, kSub2, 0x4f000008, 0, 1));
  ASSERT_EQ(0, dpa_pidb_if_entry_bulk_delete(del, 3, st, &ok));
  EXPECT_EQ(0u, st[0]);
  EXPECT_EQ(static_cast<uint32_t>(PIDB_ERR_EXISTS), st[1]);
  EXPECT_EQ(0x4f000008u, st[2]);
  EXPECT_EQ(1u, ok);
  // A delete that failed must leave its record in place.
  EXPECT_EQ(0, hostos_pidb_get(kSub2, nullptr));
  EXPECT_NE(0, hostos_pidb_get(kSub, nullptr));
}

// The main-port agent's bulk create: the port record's words land in the ifinfo, the id comes back, a second
// create answers 17 and the physical listings filter by NPU.
TEST_F(Pidb, BulkCreateAndPhysicalListings) {
  const uint32_t ifh = kPort;
  const char *name = "HundredGigE0/0/0/1";
  const char *const names[1] = {name};
  uint32_t result = 99, one = 1, id = 0;
  const uint8_t unit = 1;
  dpa_pidb_port_rec prec{};
  // The port id goes in the low 16 bits and the system port id above it, so the word is 0x04560123
  // and the two ids come back apart.
  prec.port_word = 0x0123u | (0x0456u << 16);
  prec.ilkn_channel = 9;
  // Uses bit 16 as well, so a VOQ field cut to 16 bits would return 0x40.
  prec.voq_base = 0x10040;
  prec.intf_type = 24;
  prec.npu_mask = 0x2;
  dpa_pidb_bulk_create_req req{};
  req.count = 1;
  req.ifhs = &ifh;
  req.names = names;
  req.results = &result;
  req.one = 1;
  req.one_word = &one;
  req.units = &unit;
  req.pidb_ids = &id;
  req.records = &prec;
  ASSERT_EQ(0, dpa_pidb_bulk_create(&req, 0, 0));
  EXPECT_EQ(0u, result);
  EXPECT_NE(0u, id);
  dpa_pidb_ifinfo r{};
  ASSERT_EQ(0, dpa_ifh_2_ifinfo(kPort, 0, 0, &r));
  EXPECT_EQ(0x123u, dpa_ifinfo_port_id(&r));
  EXPECT_EQ(0x456u, dpa_ifinfo_sys_port_id(&r));
  EXPECT_EQ(0x10040u, dpa_ifinfo_voq(&r));
  EXPECT_EQ(9u, r.ilkn_channel);
  EXPECT_EQ(0x2ull, r.npu_mask);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kPort, &e));
  EXPECT_STREQ(name, e.name);
  // A duplicate does not fail the call; only the entry's own result changes, to 17.
  ASSERT_EQ(0, dpa_pidb_bulk_create(&req, 0, 0));
  EXPECT_EQ(17u, result);
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_bulk_create(nullptr, 0, 0));

  uint32_t cnt = 9, list[2], n = 2;
  // A port is listed when its mask shares a bit with the one asked for: 0x2 has none in common
  // with 0x1 but one with 0x6.
  EXPECT_EQ(0, pidb_get_cnt_phy_ifh_specific_npus(0x1, &cnt)); EXPECT_EQ(0u, cnt);
  EXPECT_EQ(0, pidb_get_cnt_phy_ifh_specific_npus(0x6, &cnt)); EXPECT_EQ(1u, cnt);
  EXPECT_EQ(0, pidb_get_phy_ifh_specific_npus(0x2, list, &n)); EXPECT_EQ(1u, n); EXPECT_EQ(kPort, list[0]);
  EXPECT_EQ(0, pidb_get_cnt_phy_ifh(&cnt)); EXPECT_EQ(1u, cnt);
  ASSERT_EQ(0, hostos_pidb_seed(kSub));
  EXPECT_EQ(0, pidb_get_cnt_all_ifh(&cnt)); EXPECT_EQ(2u, cnt);
  // Room for one handle while two records exist: the call fails and n tells the size needed.
  n = 1;
  EXPECT_EQ(PIDB_ERR_BAD_ARG, pidb_get_all_ifh(list, &n)); EXPECT_EQ(2u, n);
  EXPECT_EQ(PIDB_ERR_BAD_ARG, pidb_get_cnt_all_ifh(nullptr));

  // A nonnull dummy that stands in for a handle; it does not point to usable memory.
  dpa_pidb_ea_open_info open{reinterpret_cast<void *>(0x1), 2};
  EXPECT_EQ(0, dpa_pidb_ea_open(&open));
  open.mode = 9;
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_ea_open(&open));
  EXPECT_EQ(PIDB_ERR_BAD_ARG, dpa_pidb_ea_open(nullptr));
  uint32_t mode = 0;
  // The two refused opens are not counted, and the mode recorded is still that of the good one.
  EXPECT_EQ(1u, hostos_pidb_opens(&mode, nullptr));
  EXPECT_EQ(2u, mode);
}

// The port attributes' type is the VLAN agent's, read from what the record holds unless one was given.
TEST_F(Pidb, PortAttributesGiveTheVlanAgentsInterfaceType) {
  struct row {
    const char *what;
    uint32_t flags, record_type, port_type, want;
  };
  // Flags and record type decide the result while port_type is 0; the last row shows that a
  // nonzero port_type wins. The plain port keeps type 1 despite its L2 flag, which is reported
  // apart in is_l2.
  const row rows[] = {
      {"L2 sub-interface of a port", PIDB_IF_SUB | PIDB_IF_L2, PIDB_INTF_SUBINTF, 0, 2},
      {"L3 sub-interface of a port", PIDB_IF_SUB, PIDB_INTF_SUBINTF, 0, 3},
      {"L2 sub-interface of a bundle", PIDB_IF_SUB | PIDB_IF_L2 | PIDB_IF_BUNDLE_SUB, PIDB_INTF_SUBINTF, 0, 5},
      {"L3 sub-interface of a bundle", PIDB_IF_SUB | PIDB_IF_BUNDLE_SUB, PIDB_INTF_SUBINTF, 0, 6},
      {"BVI", 0, PIDB_INTF_BVI, 0, 10},
      {"bundle", PIDB_IF_BUNDLE, PIDB_INTF_BUNDLE, 0, 4},
      {"CPRI port", PIDB_IF_CPRI | PIDB_IF_PHYSICAL, 0, 0, 25},
      {"port", PIDB_IF_PHYSICAL | PIDB_IF_L2, 0, 0, 1},
      {"given: PWHE", 0, 0, 11, 11},
  };
  uint32_t ifh = 0x7000;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_pidb_entry e{};
    // Every row gets its own handle, and none of them is in the interface table, so the attributes
    // can only come from the record just put.
    e.info.ifh = ++ifh;
    e.info.flags = r.flags;
    e.info.intf_type = r.record_type;
    e.info.parent_ifh = 0x42;
    e.port_type = r.port_type;
    ASSERT_EQ(0, hostos_pidb_put(&e));
    pidb_port_attrs attrs{};
    ASSERT_EQ(0, ifh_2_port_attrs(ifh, &attrs));
    EXPECT_EQ(r.want, attrs.intf_type);
    EXPECT_EQ(0x42u, attrs.parent);
    EXPECT_EQ((r.flags & PIDB_IF_L2) ? 1u : 0u, attrs.is_l2);
  }
}

// A parent's L2 sub-interface count follows every way a record comes, changes parent or flags, and goes.
TEST_F(Pidb, TheL2SubInterfaceCountFollowsEveryChangeOfTheRecords) {
  // Builds a record directly from its parent and flags, because these handles are unknown to the
  // interface table and could not be seeded from it.
  auto sub = [](uint32_t ifh, uint32_t parent, bool l2) {
    hostos_pidb_entry e{};
    e.info.ifh = ifh;
    e.info.parent_ifh = parent;
    e.info.flags = PIDB_IF_SUB | (l2 ? PIDB_IF_L2 : 0);
    return e;
  };
  // Returns the counts of kPort and kBundle in that order. Both are read after each change, so a
  // move that raises one count without lowering the other is noticed.
  auto counts = [] {
    uint32_t port = 99, bundle = 99;
    EXPECT_EQ(0, ifh_cnt_l2_sub_ints(kPort, &port));
    EXPECT_EQ(0, ifh_cnt_l2_sub_ints(kBundle, &bundle));
    return std::vector<uint32_t>{port, bundle};
  };
  // Handles 0x7000 to 0x7002 are L2 and 0x7003 is not, which gives 3 for the port.
  for (uint32_t i = 0; i < 4; ++i) {
    const auto e = sub(0x7000 + i, kPort, i != 3);
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  EXPECT_EQ((std::vector<uint32_t>{3, 0}), counts()) << "three L2 of four";
  ASSERT_EQ(0, dpa_pidb_set_parent(0x7000, kBundle));
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), counts()) << "one moved to the bundle";
  // 0x7001 leaves the count and 0x7003 joins it, so the port stays at 2 with a different pair
  // behind the number.
  ASSERT_EQ(0, dpa_pidb_set_l2_flag(0x7001, 0));
  ASSERT_EQ(0, dpa_pidb_set_l2_flag(0x7003, 1));
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), counts()) << "one L2 less, one more";
  // Replacing a record has to take the old one out of its parent's count before the new one is
  // added; otherwise the port would still show 2.
  const auto moved = sub(0x7002, kBundle, true);
  ASSERT_EQ(0, hostos_pidb_put(&moved));
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), counts()) << "a record put over another takes its parent";
  // One child of each parent goes, so both counts fall by one.
  const uint32_t del[2] = {0x7000, 0x7003};
  uint32_t st[2] = {}, ok = 0;
  ASSERT_EQ(0, dpa_pidb_if_entry_bulk_delete(del, 2, st, &ok));
  ASSERT_EQ(2u, ok);
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), counts());
  ASSERT_EQ(0, hostos_pidb_remove(0x7002));
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), counts());
  // 0x7001 already has this parent, and it is not L2 at this point, so setting the parent again
  // must not change a count; the flag set next adds the 1.
  ASSERT_EQ(0, dpa_pidb_set_parent(0x7001, kPort));
  ASSERT_EQ(0, dpa_pidb_set_l2_flag(0x7001, 1));
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), counts());
  hostos_pidb_ctl_reset();
  EXPECT_EQ(0, hostos_pidb_seed(kSub2));
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), counts()) << "a reset forgets them; a seeded L2 sub-interface counts";
}

// ---- Records that outlive their client ----

// One main port made by a bulk create (its statistics handle set afterwards), a second under it, a third deleted.
LC_CHILD(pidb_first_life) {
  // Runs in a child process. Each failed step returns its own number, so the exit code tells which
  // one broke.
  const uint32_t ifh = kPort;
  uint32_t result = 99, id = 0;
  dpa_pidb_port_rec prec{};
  prec.ilkn_channel = 7;
  prec.npu_mask = 0x2;
  dpa_pidb_bulk_create_req req{};
  req.count = 1;
  req.ifhs = &ifh;
  req.results = &result;
  req.pidb_ids = &id;
  req.records = &prec;
  // The id must be 1, because the test emptied the database first and this is the first create;
  // the test later expects the next create to give 2.
  if (dpa_pidb_bulk_create(&req, 0, 0) != 0 || result != 0 || id != 1) return 2;
  if (dpa_pidb_set_ether_stat_handle(kPort, 0xabc) != 0) return 3;
  hostos_pidb_entry e{};
  e.info.ifh = kSub;
  if (hostos_pidb_put(&e) != 0 || dpa_pidb_set_parent(kSub, kPort) != 0) return 4;
  // The entry is reused with only its handle changed; it exists just to be deleted, so the test
  // can see that deletions last too.
  e.info.ifh = kSub2;
  if (hostos_pidb_put(&e) != 0) return 5;
  uint32_t status = 9, ok = 0;
  if (dpa_pidb_if_entry_bulk_delete(&e.info.ifh, 1, &status, &ok) != 0 || ok != 1) return 6;
  // SIGKILL cannot be caught, so no destructors, exit handlers or buffer flushes run. What
  // survives is what each call had already handed to the system.
  raise(SIGKILL);  // no clean-up of any kind
  return 1;
}

TEST_F(Pidb, RecordsOutliveAKilledClient) {
  // Must come before the child starts: it expects an empty database, and the count of 2 below
  // would be off with older records present.
  hostos_pidb_ctl_reset();
  // A child that got past the kill or stopped at a failed step would return a positive number; -1
  // stands for the signal.
  ASSERT_EQ(-1, lctest::run_child("pidb_first_life")) << "killed";
  hostos_pidb_ctl_restart();  // this process now starts as the next client would
  // Kept as a lambda because it runs twice, after the kill and again after the damaged tail, and
  // both times must find the same two records.
  const auto check = [] {
    EXPECT_EQ(2u, hostos_pidb_count());
    dpa_pidb_ifinfo port{};
    ASSERT_EQ(0, dpa_ifh_2_ifinfo(kPort, 0, 0, &port));
    EXPECT_EQ(7u, port.ilkn_channel);
    EXPECT_EQ(0x2u, port.npu_mask);
    uint64_t stats = 0;
    // The statistics handle was set by a separate call after the create, so this shows that later
    // changes are kept and not just new records.
    EXPECT_EQ(0, ifh_2_ether_stat_handle(kPort, &stats));
    EXPECT_EQ(0xabcu, stats);
    pidb_port_attrs attrs{};
    ASSERT_EQ(0, ifh_2_port_attrs(kSub, &attrs));
    EXPECT_EQ(kPort, attrs.parent);
    EXPECT_NE(0, hostos_pidb_get(kSub2, nullptr)) << "the deleted record stays deleted";
  };
  check();
  // A record a kill cut short is dropped, and what follows it is appended after the last whole one.
  char path[4096];
  ASSERT_EQ(0, hostos_path("/var/run/pidb/records.journal", path, sizeof path));
  {
    std::ofstream torn(path, std::ios::binary | std::ios::app);
    // The length is given explicitly because the bytes contain zeros, at which a plain string
    // would end. The inner block closes the stream, so the bytes are in the file before the
    // restart reads it.
    torn.write("\x40\x00\x00\x00\x01\x02", 6);
  }
  hostos_pidb_ctl_restart();
  check();
  // If this change were appended behind the torn bytes, the next restart would stop at them and
  // return the old 0xabc.
  ASSERT_EQ(0, dpa_pidb_set_ether_stat_handle(kPort, 0xdef));
  hostos_pidb_ctl_restart();
  uint64_t stats = 0;
  EXPECT_EQ(0, ifh_2_ether_stat_handle(kPort, &stats));
  EXPECT_EQ(0xdefu, stats);
  // Ids go on from the first life's.
  const uint32_t ifh = kBundle;
  uint32_t result = 99, id = 0;
  dpa_pidb_port_rec prec{};
  dpa_pidb_bulk_create_req req{};
  req.count = 1;
  req.ifhs = &ifh;
  req.results = &result;
  req.pidb_ids = &id;
  req.records = &prec;
  ASSERT_EQ(0, dpa_pidb_bulk_create(&req, 0, 0));
  // Only bulk creates used up an id so far: the records put by the child took none, so the count
  // goes on from 1 to 2 even across restarts.
  EXPECT_EQ(2u, id);
  // The reset empties the database for good.
  hostos_pidb_ctl_reset();
  // The restart reads the stored state again, so the 0 below shows that the reset emptied the
  // journal and not just the copy in memory.
  hostos_pidb_ctl_restart();
  EXPECT_EQ(0u, hostos_pidb_count());
}

}  // namespace
