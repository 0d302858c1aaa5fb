// The NPU object store: writes and reads per table, codes, sharing, reference checks, allocators, walks,
// transaction ids, snapshots, injection, batch lists, notifications, bad input and restarts.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos_test.h"

namespace {

// Exercises the NPU object store as a client would: construct an object, set its key and fields,
// create, update, get or delete it, then destroy it. The hostos_npuobj_ctl calls reach the same
// store from the test's side, by table id, raw key bytes and field name, to seed values, script
// failures, read counts and look at the call log. The fixture adds nothing to HostosTest. Tests
// compare exact counts, handle numbers and first allocator values, so they need a store that holds
// the default profile and nothing left over from another test.
class NpuObjTest : public lctest::HostosTest {};

// Starting from a zeroed key leaves the parts not named here, such as spi_id and for_etm_rcy, at
// zero. Tests also pass this struct to the control calls as raw bytes with its full size, so a
// part left unset would name a different port.
dpa_tmport_key tm_key(uint32_t intf, uint32_t aggr = 0) {
  dpa_tmport_key k{};
  k.intf = intf;
  k.aggr_intf = aggr;
  return k;
}

// A TM port created with grid allocation (or with its own base); its VOQ base, or UINT32_MAX on failure.
uint32_t make_port(uint32_t intf, uint32_t unit = 0, const uint32_t *given_base = nullptr) {
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(intf));
  dpa_tmport_set_ifh(p, intf);
  dpa_tmport_set_unit(p, unit);
  dpa_tmport_set_grid_alloc(p, 1);
  // Left unset, the base is chosen by grid allocation. Setting it before the create makes the port
  // one that brings its own base.
  if (given_base) dpa_tmport_set_voq_base(p, *given_base);
  // This value survives unless the create returns 0, so callers see one answer for a refusal of
  // whatever kind. A test that needs the return code itself builds the port by hand.
  uint32_t base = UINT32_MAX;
  // The create puts the granted base into the client object, so it can be read from p without a
  // get.
  if (dpa_tmport_create(p) == 0) dpa_tmport_get_voq_base(p, &base);
  dpa_tmport_dtor(p);
  return base;
}

// Deletes by key through a client object of its own, so the object that created the port need not
// exist any more. The return code is passed on untouched because callers compare it with specific
// refusal codes.
int delete_port(uint32_t intf) {
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(intf));
  const int rc = dpa_tmport_delete(p);
  dpa_tmport_dtor(p);
  return rc;
}

// One table's round through its own accessors: get/update of a missing object, create, create again, update of
// one field keeping the other, get with both, delete (once per use: a second create of a shared rate profile is one
// more use), delete again.
#define CRUD_ROUND(T, KEY, FA, FB, V, USES, DELMISS)                                                    \
  {#T, [] {                                                                                         \
     dpa_##T *o = dpa_##T##_ctor();                                                                 \
     ASSERT_NE(nullptr, o);                                                                         \
     ASSERT_EQ(0, dpa_##T##_set_key(o, KEY));                                                       \
     EXPECT_EQ(DPA_RC_NOT_FOUND, (uint32_t)dpa_##T##_get(o));                                       \
     EXPECT_EQ(DPA_RC_NOT_FOUND, (uint32_t)dpa_##T##_update(o));                                    \
     dpa_##T##_set_##FA(o, (V)11);                                                                  \
     dpa_##T##_set_##FB(o, (V)22);                                                                  \
     EXPECT_EQ(0, dpa_##T##_create(o));                                                             \
     EXPECT_EQ(DPA_RC_EXISTS, (uint32_t)dpa_##T##_create(o));                                       \
     dpa_##T##_dtor(o);                                                                             \
     o = dpa_##T##_ctor();                                                                          \
     dpa_##T##_set_key(o, KEY);                                                                     \
     dpa_##T##_set_##FA(o, (V)33);                                                                  \
     EXPECT_EQ(0, dpa_##T##_update(o));                                                             \
     dpa_##T##_dtor(o);                                                                             \
     o = dpa_##T##_ctor();                                                                          \
     dpa_##T##_set_key(o, KEY);                                                                     \
     ASSERT_EQ(0, dpa_##T##_get(o));                                                                \
     V a = 0, b = 0;                                                                                \
     dpa_##T##_get_##FA(o, &a);                                                                     \
     dpa_##T##_get_##FB(o, &b);                                                                     \
     EXPECT_EQ((V)33, a) << "updated";                                                              \
     if (std::string(#FA) != #FB) {                                                                 \
       EXPECT_EQ((V)22, b) << "an update changes only the marked fields";                           \
     }                                                                                              \
     EXPECT_EQ(1, dpa_##T##_is_set_##FB(o));                                                        \
     for (int use = 0; use < (USES); use++) EXPECT_EQ(0, dpa_##T##_delete(o)) << "use " << use;     \
     EXPECT_EQ((uint32_t)(DELMISS), (uint32_t)dpa_##T##_delete(o));                                 \
     EXPECT_EQ(DPA_RC_NOT_FOUND, (uint32_t)dpa_##T##_get(o));                                       \
     dpa_##T##_dtor(o);                                                                             \
   }}

// One row of the table-by-table round: the name labels failures in the trace, the function runs
// the round.
struct CrudCase {
  const char *table;
  // The lambda made by CRUD_ROUND captures nothing, so it converts to a plain function pointer. A
  // failed ASSERT inside it returns from that lambda alone, and the loop goes on with the next
  // table.
  void (*round)();
};

dpa_tmcos_key cos_key() {
  dpa_tmcos_key k{};
  k.intf = 0x100;
  k.cos = 3;
  return k;
}
// Filled by position, so the values depend on the order of the members in the key struct.
dpa_tmportstats_key stats_key() { return dpa_tmportstats_key{0x80, 28, 1, 0}; }
dpa_policer_key pol_key() {
  dpa_policer_key k{};
  k.ifh = 0x200;
  k.spi_id = 7;
  k.npu_id = 1;
  return k;
}
dpa_npu_key npu_key() { return dpa_npu_key{1, 0}; }
// Callers vary max_byte alone, so equal arguments name the same shared profile and different ones
// name separate objects. The first wred_array byte is nonzero so that reading the record back can
// be told from reading zeros.
dpa_tmrateprofile_key rp_key(uint32_t max_byte) {
  dpa_tmrateprofile_key k{};
  k.max_byte = max_byte;
  k.cos = 2;
  k.wred_array[0] = 0xaa;
  return k;
}

TEST_F(NpuObjTest, EveryQosTableCreatesReadsUpdatesAndDeletes) {
  // For tmport the round creates port_speed 11 and port_shaper 22, updates port_speed to 33
  // through a fresh object, and expects 33 and 22 back. Rows that name one field twice, such as
  // npu with tcam_type, store 22 and then 33, so the macro skips the check for an untouched second
  // field. destmap passes its own code for deleting a missing object, where the other rows share
  // one.
  const CrudCase cases[] = {
      CRUD_ROUND(tmport, tm_key(0x100), port_speed, port_shaper, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(tmcos, cos_key(), weight, min_bw_ratio, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(schedtree, tm_key(0x100), max_bw, min_bw, uint64_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(destmap, (uint64_t)0x100, intf, unit, uint32_t, 1, DPA_RC_DESTMAP_NOT_FOUND),
      CRUD_ROUND(tmremotecredit, 9u, remote_credits, fap_id, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(tmportstats, stats_key(), npu_mask, npu_mask, uint64_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(global, 5u, max_trunks, hqos_enable, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(npu, npu_key(), tcam_type, tcam_type, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(tmrateprofile, rp_key(4096), port_speed, port_speed, uint32_t, 2, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(policer, pol_key(), cir, pir, uint64_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(l3if, 0x300u, parent_ifh, unit, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(l2port, 0x300u, l2_port_update_op, policer_cascade_entry, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(l2intf, 0x300u, l2_intf_update_op, policer_cascade_entry, uint32_t, 1, DPA_RC_DEL_NOT_FOUND),
      CRUD_ROUND(extlif, (uint64_t)0x300 << 32 | 1, l2_intf_update_op, policer_cascade_entry, uint32_t, 1,
                 DPA_RC_DEL_NOT_FOUND),
  };
  for (const CrudCase &c : cases) {
    SCOPED_TRACE(c.table);
    // Several rounds use equal key values, such as 0x300 for l3if, l2port and l2intf. They do not
    // collide, because keys are looked up within their own table.
    c.round();
  }
}

TEST_F(NpuObjTest, LagPortsGetIdsAndSlotsAndAMissingDeleteHasItsOwnCode) {
  // The constructor takes the number of slots and answers null when it is out of range. The sizes
  // accepted in this test are 4 and 64.
  EXPECT_EQ(nullptr, dpa_lagport_ctor(0));
  EXPECT_EQ(nullptr, dpa_lagport_ctor(65)) << "beyond the schema's 64 slots";
  dpa_lagport *a = dpa_lagport_ctor(64);
  dpa_lagport_set_key(a, 0x500);
  // Slot 63 is the last index of a 64-slot object, so this covers the upper edge of the array.
  dpa_lagport_set_mifh(a, 63, 0x501);
  dpa_lagport_set_active(a, 63, 1);
  ASSERT_EQ(0, dpa_lagport_create(a));
  uint16_t lag = 0;
  uint32_t gport = 0, mifh = 0;
  // The create hands the allocated id and gport back in the client object; no get comes in
  // between.
  dpa_lagport_get_lag_id(a, &lag);
  dpa_lagport_get_gport(a, &gport);
  EXPECT_NE(0, lag);
  // The gport is the LAG id with 0x0c000000 set above it, so an id of 1 would give 0x0c000001.
  EXPECT_EQ(0x0c000000u | lag, gport);
  // This object has 4 slots and reads one that was created with 64. The get itself succeeds; the
  // smaller capacity shows when slot 4 or higher is named through b.
  dpa_lagport *b = dpa_lagport_ctor(4);
  dpa_lagport_set_key(b, 0x500);
  ASSERT_EQ(0, dpa_lagport_get(b));
  EXPECT_EQ(EINVAL, dpa_lagport_get_mifh(b, 63, &mifh)) << "slot beyond this client object's capacity";
  EXPECT_EQ(EINVAL, dpa_lagport_set_weight(b, 4, 1));
  // Object a still has its 64 slots, so the index refused for b is valid here.
  EXPECT_EQ(0, dpa_lagport_get_mifh(a, 63, &mifh));
  EXPECT_EQ(0x501u, mifh);
  dpa_lagport *c = dpa_lagport_ctor(64);
  dpa_lagport_set_key(c, 0x600);
  ASSERT_EQ(0, dpa_lagport_create(c));
  uint16_t lag2 = 0;
  dpa_lagport_get_lag_id(c, &lag2);
  EXPECT_NE(lag, lag2);
  // The object was created through a and is deleted through b: the key decides, not the client
  // object.
  EXPECT_EQ(0, dpa_lagport_delete(b));
  EXPECT_EQ(DPA_RC_LAGPORT_NOT_FOUND, static_cast<uint32_t>(dpa_lagport_delete(b)));
  // Object b has done no create or update, yet it carries a transaction id, and the refused second
  // delete does not leave it at zero.
  uint64_t trans = 0;
  EXPECT_EQ(0, dpa_lagport_get_trans_id(b, &trans));
  EXPECT_NE(0u, trans);
  for (auto *o : {a, b, c}) dpa_lagport_dtor(o);
}

// A member's MTU is kept by its member number: an update names only the members it sets, so the others and the
// LAG's own MTU stay as they were.
TEST_F(NpuObjTest, LagPortMemberMtusAreKeptByMemberNumber) {
  dpa_lagport *lag = dpa_lagport_ctor(64);
  dpa_lagport_set_key(lag, 0x700);
  dpa_lagport_set_flags(lag, 2);
  dpa_lagport_set_mtu(lag, 9000);
  ASSERT_EQ(0, dpa_lagport_create(lag));
  dpa_lagport_dtor(lag);
  // A new client object for each call means an update carries one member's MTU and nothing from
  // the calls before, so keeping the other members is left to the store.
  const auto member_update = [](uint32_t member, uint32_t mtu) {
    dpa_lagport *u = dpa_lagport_ctor(64);
    dpa_lagport_set_key(u, 0x700);
    dpa_lagport_set_flags(u, 8);
    EXPECT_EQ(0, dpa_lagport_set_member_mtu(u, member, mtu));
    EXPECT_EQ(0, dpa_lagport_update(u));
    dpa_lagport_dtor(u);
  };
  // Member 5 is written on both sides of member 63, so the test covers overwriting a member as
  // well as keeping one. The end state is 4014 for member 5, 9014 for member 63 and 0 for the rest
  // that are read.
  member_update(5, 1514);
  member_update(63, 9014);
  member_update(5, 4014);

  dpa_lagport *back = dpa_lagport_ctor(64);
  dpa_lagport_set_key(back, 0x700);
  ASSERT_EQ(0, dpa_lagport_get(back));
  uint32_t v = 0;
  EXPECT_EQ(0, dpa_lagport_get_member_mtu(back, 5, &v));
  EXPECT_EQ(4014u, v);
  EXPECT_EQ(0, dpa_lagport_get_member_mtu(back, 63, &v));
  EXPECT_EQ(9014u, v);
  EXPECT_EQ(0, dpa_lagport_get_member_mtu(back, 6, &v));
  EXPECT_EQ(0u, v) << "a member never set";
  EXPECT_EQ(0, dpa_lagport_get_mtu(back, &v));
  EXPECT_EQ(9000u, v) << "the LAG's own MTU is not a member's";
  EXPECT_EQ(EINVAL, dpa_lagport_set_member_mtu(back, 64, 1500)) << "a member number beyond the slots";
  uint64_t ctl = 0;
  const uint32_t key = 0x700;
  // Reads element 63 from the store by field name and index, which checks what is held apart from
  // what the client getter reports.
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &key, 4, "member_mtu", 63, 0, &ctl));
  EXPECT_EQ(9014u, ctl);
  dpa_lagport_dtor(back);
}

TEST_F(NpuObjTest, ACreateOfAnExistingKeyAnswersTheTablesExistsCode) {
  ASSERT_NE(UINT32_MAX, make_port(0x10));
  // The second create is refused because the key exists, and make_port turns that refusal into
  // UINT32_MAX.
  EXPECT_EQ(UINT32_MAX, make_port(0x10));
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(0x10));
  EXPECT_EQ(DPA_RC_EXISTS, static_cast<uint32_t>(dpa_tmport_create(p)));
  // The answer for an existing key can be changed per table: after this call the same create
  // answers 17 in place of DPA_RC_EXISTS. The value 18 is not accepted.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_exists_code(DPA_TABLE_ID_TMPORT, 17));
  EXPECT_EQ(17, dpa_tmport_create(p));
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_set_exists_code(DPA_TABLE_ID_TMPORT, 18));
  dpa_tmport_dtor(p);
}

// A table whose create replaces (the client's create option 1) writes the marked fields over what is there.
TEST_F(NpuObjTest, ACreateOfATableThatReplacesRewritesTheObject) {
  dpa_l2vpnstats *o = dpa_l2vpnstats_ctor();
  ASSERT_NE(nullptr, o);
  dpa_l2vpnstats_set_key(o, 0x40001);
  dpa_l2vpnstats_set_npu_mask(o, 0x1);
  dpa_l2vpnstats_set_ac_ifh(o, 0x100);
  ASSERT_EQ(0, dpa_l2vpnstats_create(o));
  uint64_t first = 0, second = 0;
  dpa_l2vpnstats_get_trans_id(o, &first);
  // Clears the client object so that the next create carries npu_mask and no ac_ifh. If ac_ifh
  // were still marked, finding 0x100 at the end would not show that unmarked fields are kept.
  dpa_l2vpnstats_init(o);
  dpa_l2vpnstats_set_key(o, 0x40001);
  dpa_l2vpnstats_set_npu_mask(o, 0x3);
  EXPECT_EQ(0x4f908011, dpa_l2vpnstats_create(o));  // without the option the key exists
  // With the option set, the create that was just refused goes through and is given a later
  // transaction id than the first one.
  dpa_l2vpnstats_set_create_opt(o, 1);
  EXPECT_EQ(0, dpa_l2vpnstats_create(o));
  dpa_l2vpnstats_get_trans_id(o, &second);
  EXPECT_GT(second, first);
  const uint32_t key = 0x40001;
  uint64_t v = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2VPNSTATS, &key, sizeof key, "npu_mask", 0, 0, &v));
  EXPECT_EQ(0x3u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2VPNSTATS, &key, sizeof key, "ac_ifh", 0, 0, &v));
  EXPECT_EQ(0x100u, v);  // unmarked fields stay
  // The replacement was made in place; no second object appeared under the key.
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VPNSTATS));
  dpa_l2vpnstats_dtor(o);
}

TEST_F(NpuObjTest, AWalkFromTheZeroKeyGivesEveryObjectInKeyOrder) {
  // Inserted out of order, with keys whose little-endian bytes would sort differently.
  const uint64_t keys[] = {0x0000000100000200ull, 0x0000000000000300ull, 0x0000000200000001ull,
                           0x0000000000000100ull};
  // Sorting by little-endian bytes would put 0x100000200 (00 02 ...) ahead of 0x300 (00 03 ...).
  // Sorting by number gives 0x100, 0x300, 0x100000200, 0x200000001, which is the order expected
  // below.
  for (uint64_t k : keys) {
    dpa_destmap *d = dpa_destmap_ctor();
    dpa_destmap_set_key(d, k);
    dpa_destmap_set_intf(d, static_cast<uint32_t>(k));
    ASSERT_EQ(0, dpa_destmap_create(d));
    dpa_destmap_dtor(d);
  }
  dpa_destmap *w = dpa_destmap_ctor();
  // No object has key 0, so the walk starts at the lowest key stored, 0x100.
  dpa_destmap_set_key(w, 0);
  std::vector<uint64_t> seen;
  // Each successful step loads the object it found into w, key included, and the key is copied out
  // before the next step moves on. The loop ends on the first nonzero code.
  for (int rc = dpa_destmap_get_first(w); rc == 0; rc = dpa_destmap_get_next(w)) {
    uint64_t k = 0;
    dpa_destmap_get_key(w, &k);
    seen.push_back(k);
  }
  // Asking again after the end gives the same answer and does not start the walk over.
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(dpa_destmap_get_next(w)));
  EXPECT_EQ((std::vector<uint64_t>{0x100, 0x300, 0x0000000100000200ull, 0x0000000200000001ull}), seen);
  dpa_destmap_dtor(w);
}

TEST_F(NpuObjTest, DestinationMapsGetSystemPortsUnlessGiven) {
  dpa_destmap *a = dpa_destmap_ctor();
  dpa_destmap_set_key(a, 1);
  // Sets a field but no system port id, so the store has to allocate one, while the map with key 2
  // brings its own 77.
  dpa_destmap_set_rack(a, 0);
  ASSERT_EQ(0, dpa_destmap_create(a));
  dpa_destmap *b = dpa_destmap_ctor();
  dpa_destmap_set_key(b, 2);
  dpa_destmap_set_sys_port_id(b, 77);
  ASSERT_EQ(0, dpa_destmap_create(b));
  dpa_destmap *r = dpa_destmap_ctor();
  uint32_t pa = 0, pb = 0;
  // Both maps are read through a third object, so the ids come from the store and not from what a
  // or b still holds. Setting a new key is enough to point r at the other map.
  dpa_destmap_set_key(r, 1);
  ASSERT_EQ(0, dpa_destmap_get(r));
  dpa_destmap_get_sys_port_id(r, &pa);
  dpa_destmap_set_key(r, 2);
  ASSERT_EQ(0, dpa_destmap_get(r));
  dpa_destmap_get_sys_port_id(r, &pb);
  EXPECT_GE(pa, HOSTOS_NPUOBJ_SYSPORT_FIRST);
  EXPECT_EQ(77u, pb);
  for (auto *o : {a, b, r}) dpa_destmap_dtor(o);
}

TEST_F(NpuObjTest, RateProfilesAreSharedByKeyAndGoWithTheirLastUse) {
  dpa_tmrateprofile *a = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile *b = dpa_tmrateprofile_ctor();
  const dpa_tmrateprofile_key k = rp_key(8192);
  dpa_tmrateprofile_set_key(a, k);
  dpa_tmrateprofile_set_key(b, k);
  ASSERT_EQ(0, dpa_tmrateprofile_create(a));
  // DPA_RC_EXISTS is a working answer for this table: the call still adds a use to the shared
  // profile and fills in its handle. A caller that took it for a failure and skipped the later
  // delete would leave the profile behind.
  EXPECT_EQ(DPA_RC_EXISTS, static_cast<uint32_t>(dpa_tmrateprofile_create(b)));
  uint64_t ha = 0, hb = 0;
  dpa_tmrateprofile_get_hdl(a, &ha);
  dpa_tmrateprofile_get_hdl(b, &hb);
  EXPECT_NE(0u, ha);
  EXPECT_EQ(ha, hb) << "the existing handle is handed back";
  uint32_t uses = 0;
  // Asks the store for the use count alone; the null pointer leaves out the handle.
  ASSERT_EQ(0, hostos_npuobj_ctl_object(DPA_TABLE_ID_TMRATEPROFILE, &k, sizeof k, nullptr, &uses));
  EXPECT_EQ(2u, uses);
  // The configured values come from the key; the programmed ones may differ.
  uint32_t max_byte = 0, hw_max = 0;
  ASSERT_EQ(0, dpa_tmrateprofile_get(a));
  // The value was never set as a field, only as part of the key. It comes back both as the
  // configured and as the programmed maximum, since nothing has given the hardware side another
  // value.
  dpa_tmrateprofile_get_max_byte(a, &max_byte);
  dpa_tmrateprofile_get_hw_max_byte(a, &hw_max);
  EXPECT_EQ(8192u, max_byte);
  EXPECT_EQ(8192u, hw_max);
  uint8_t wred[48] = {};
  EXPECT_EQ(0, dpa_tmrateprofile_get_wred_array(a, wred, sizeof wred));
  EXPECT_EQ(0xaa, wred[0]);
  // The length has to match the 48-byte record exactly; a shorter buffer is refused, not filled in
  // part.
  EXPECT_EQ(EINVAL, dpa_tmrateprofile_get_wred_array(a, wred, 47)) << "wrong length";

  // Each delete takes off one use, whichever client object asks. The first goes from 2 to 1 and
  // keeps the profile, the second goes from 1 to 0 and removes it.
  EXPECT_EQ(0, dpa_tmrateprofile_delete(a));
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMRATEPROFILE)) << "one use left";
  EXPECT_EQ(0, dpa_tmrateprofile_delete(b));
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMRATEPROFILE));
  dpa_tmrateprofile_dtor(a);
  dpa_tmrateprofile_dtor(b);
}

TEST_F(NpuObjTest, ATmPortUsedByADestinationMapRefusesDeletionUntilTheMapGoes) {
  const uint32_t base = make_port(0x20);
  ASSERT_NE(UINT32_MAX, base);
  dpa_destmap *d = dpa_destmap_ctor();
  // The map's key holds the aggregate in the upper 32 bits and the interface in the lower, giving
  // 0x0000009900000020. The same two numbers are set again as fields below.
  dpa_destmap_set_key(d, (uint64_t)0x99 << 32 | 0x20);
  dpa_destmap_set_intf(d, 0x20);
  dpa_destmap_set_aggr_intf(d, 0x99);
  // The map carries the port's base times 8. The port is also named by intf and in the key, and
  // this test does not separate which of these makes the reference.
  dpa_destmap_set_voq_base(d, base * 8);
  ASSERT_EQ(0, dpa_destmap_create(d));
  EXPECT_EQ(DPA_RC_TMPORT_REFERENCED, static_cast<uint32_t>(delete_port(0x20)));
  // The refused delete must leave the port in place.
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT));
  ASSERT_EQ(0, dpa_destmap_delete(d));
  EXPECT_EQ(0, delete_port(0x20));
  dpa_destmap_dtor(d);
}

TEST_F(NpuObjTest, VoqBasesAreGrantedOnTheGridAndNeverReusedWhileHeld) {
  std::vector<uint32_t> bases;
  for (uint32_t i = 0; i < 5; i++) bases.push_back(make_port(0x40 + i));
  for (uint32_t b : bases) EXPECT_GE(b, HOSTOS_NPUOBJ_VOQ_FIRST);
  // Sorts a copy, because adjacent_find sees only neighbouring duplicates while the original order
  // is needed further down, where bases[2] stands for port 0x42.
  std::vector<uint32_t> sorted = bases;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "distinct while held";
  // Connection maps are multiples of the FAP-id range.
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(0x40));
  ASSERT_EQ(0, dpa_tmport_get(p));
  uint32_t conn = 0;
  dpa_tmport_get_conn_map(p, &conn);
  // Checked apart from the remainder below, since a connection map of 0 would pass that test too.
  EXPECT_NE(0u, conn);
  EXPECT_EQ(0u, conn % fia_hal_get_max_fapid());
  dpa_tmport_dtor(p);
  // A freed base may come back, but only once it is free.
  ASSERT_EQ(0, delete_port(0x42));
  // A key not used before shows that the freed base went back to the pool and is not tied to the
  // port that held it.
  const uint32_t again = make_port(0x50);
  EXPECT_EQ(bases[2], again);
  EXPECT_EQ(bases[1] == again || bases[3] == again, false);
  // Another unit has a pool of its own.
  EXPECT_EQ(HOSTOS_NPUOBJ_VOQ_FIRST, make_port(0x60, 1));
  // A remote port keeps its base unless a grant is scripted; local switching with the all-ones base takes none.
  const uint32_t given = 0x300;
  EXPECT_EQ(given, make_port(0x70, 0, &given));
  // The scripted grant replaces the base that the next remote port brings, so port 0x71 ends with
  // 0x444 and not 0x300.
  hostos_npuobj_ctl_grant_voq(0x444);
  EXPECT_EQ(0x444u, make_port(0x71, 0, &given));
  dpa_tmport *l = dpa_tmport_ctor();
  dpa_tmport_set_key(l, tm_key(0x72));
  dpa_tmport_set_grid_alloc(l, 1);
  dpa_tmport_set_local_voq_switching(l, 1);
  dpa_tmport_set_voq_base(l, 0xffffffffu);
  // The grant is queued ahead of a port that should not use it. If the local port took it, the
  // remote port made at the end would not receive 0x555.
  hostos_npuobj_ctl_grant_voq(0x555);
  ASSERT_EQ(0, dpa_tmport_create(l));
  uint32_t none = 0;
  dpa_tmport_get_voq_base(l, &none);
  EXPECT_EQ(0xffffffffu, none);
  // The all-ones base alone would not prove that allocation was skipped, so the connection map
  // must be unmarked as well.
  EXPECT_EQ(0, dpa_tmport_is_set_conn_map(l)) << "nothing allocated";
  dpa_tmport_dtor(l);
  EXPECT_EQ(0x555u, make_port(0x73, 0, &given)) << "the grant was left for a remote port";
}

TEST_F(NpuObjTest, TransactionIdsCountUpPerTable) {
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(0x1));
  // The ids start at some value t1 given by this create. The two updates get t1 + 1 and t1 + 2
  // even though a destmap is created between them.
  ASSERT_EQ(0, dpa_tmport_create(p));
  uint64_t t1 = 0, t2 = 0, t3 = 0, created = 0;
  dpa_tmport_get_trans_id(p, &t1);
  dpa_tmport_set_port_speed(p, 100);
  ASSERT_EQ(0, dpa_tmport_update(p));
  dpa_tmport_get_trans_id(p, &t2);
  // A write to another table does not move this table's counter.
  dpa_destmap *d = dpa_destmap_ctor();
  dpa_destmap_set_key(d, 1);
  ASSERT_EQ(0, dpa_destmap_create(d));
  dpa_tmport_set_port_speed(p, 200);
  ASSERT_EQ(0, dpa_tmport_update(p));
  dpa_tmport_get_trans_id(p, &t3);
  // The id of the create is kept apart from that of the latest write, so it still equals t1 after
  // two updates.
  dpa_tmport_get_create_trans_id(p, &created);
  EXPECT_LT(0u, t1);
  EXPECT_EQ(t1 + 1, t2);
  EXPECT_EQ(t2 + 1, t3);
  EXPECT_EQ(t1, created);
  hostos_npuobj_call last{};
  // The log counts from 0, so the newest call is at size minus 1. It must be the second update,
  // and it names port_speed as the one field written, with the key left out of the list.
  ASSERT_EQ(0, hostos_npuobj_ctl_log_entry(hostos_npuobj_ctl_log_size() - 1, &last));
  EXPECT_EQ(t3, last.trans_id);
  EXPECT_STREQ("port_speed", last.fields);
  // No client has bound in this test, and writes made without a binding are logged under this
  // name.
  EXPECT_STREQ("unbound", last.client);
  EXPECT_EQ(DPA_TABLE_ID_TMPORT, last.table_id);
  dpa_tmport_dtor(p);
  dpa_destmap_dtor(d);
}

TEST_F(NpuObjTest, ProgrammedValuesAreReadWithGetOption8) {
  ASSERT_NE(UINT32_MAX, make_port(0x5));
  const dpa_tmport_key k = tm_key(0x5);
  const uint32_t hw = 0x123;
  // Changes the programmed copy alone, leaving the configured port_shaper at 0, so the two kinds
  // of read can be told apart.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_TMPORT, &k, sizeof k, "port_shaper", 0, &hw, sizeof hw));
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, k);
  // Starts at 1 so that the expected 0 has to be written by the getter.
  uint32_t v = 1;
  ASSERT_EQ(0, dpa_tmport_get(p));
  dpa_tmport_get_port_shaper(p, &v);
  EXPECT_EQ(0u, v) << "configured";
  dpa_tmport_set_getopt(p, DPA_GETOPT_HW);
  ASSERT_EQ(0, dpa_tmport_get(p));
  dpa_tmport_get_port_shaper(p, &v);
  EXPECT_EQ(hw, v) << "programmed";
  // The hardware option set earlier is still in place on p, so this also shows that the database
  // choice wins when both are given.
  dpa_tmport_set_db_oper(p, DPA_DB_OPER_DB);
  ASSERT_EQ(0, dpa_tmport_get(p));
  dpa_tmport_get_port_shaper(p, &v);
  EXPECT_EQ(0u, v) << "the database copy";
  dpa_tmport_dtor(p);
}

TEST_F(NpuObjTest, StatisticsCountersMoveWhenScripted) {
  const dpa_tmportstats_key k = stats_key();
  dpa_tmportstats *s = dpa_tmportstats_ctor();
  dpa_tmportstats_set_key(s, k);
  // The index works out as 41. This baseline field is written by the client, while stats_val_sdk
  // at the same index is moved by the control calls below.
  dpa_tmportstats_set_stats_val_kq_ea(s, 3 * 12 + 5, 100);
  ASSERT_EQ(0, dpa_tmportstats_create(s));
  // Amounts are added to the live counter and do not replace it: 0 plus 40 plus 2 gives the 42
  // read back. Index 96 is beyond the array and is refused.
  ASSERT_EQ(0, hostos_npuobj_ctl_add(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_sdk", 3 * 12 + 5, 40));
  ASSERT_EQ(0, hostos_npuobj_ctl_add(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_sdk", 3 * 12 + 5, 2));
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_add(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_sdk", 96, 1));
  // Empties the client object, key included, so the key must be set again before the get, and the
  // values checked afterwards can only come from the store.
  ASSERT_EQ(0, dpa_tmportstats_init(s));
  dpa_tmportstats_set_key(s, k);
  ASSERT_EQ(0, dpa_tmportstats_get(s));
  uint64_t live = 0, base = 0;
  dpa_tmportstats_get_stats_val_sdk(s, 3 * 12 + 5, &live);
  dpa_tmportstats_get_stats_val_kq_ea(s, 3 * 12 + 5, &base);
  EXPECT_EQ(42u, live);
  EXPECT_EQ(100u, base);
  dpa_tmportstats_dtor(s);
}

TEST_F(NpuObjTest, TheDefaultProfileSeedsTheGlobalAndNpuObjects) {
  dpa_global *g = dpa_global_ctor();
  dpa_global_set_key(g, 0);
  ASSERT_EQ(0, dpa_global_get(g));
  uint32_t trunks = 0;
  // The marks tell a seeded field from one that was never written, which reading a plain 0 could
  // not.
  EXPECT_EQ(1, dpa_global_is_set_max_trunks(g));
  dpa_global_get_max_trunks(g, &trunks);
  EXPECT_EQ(1024u, trunks);
  EXPECT_EQ(0, dpa_global_is_set_hqos_enable(g)) << "not seeded";
  dpa_global_dtor(g);
  dpa_npu *n = dpa_npu_ctor();
  dpa_npu_set_key(n, dpa_npu_key{0, 0});
  ASSERT_EQ(0, dpa_npu_get_first(n));
  uint32_t tcam = 0;
  dpa_npu_get_tcam_type(n, &tcam);
  EXPECT_EQ(2u, tcam);
  dpa_npu_dtor(n);
  // A test seeds its own values.
  const uint32_t zero = 0, hqos = 1;
  // Adds a field to the object the default profile already made. The value's length is passed
  // along and has to fit the field.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &zero, 4, "hqos_enable", 0, &hqos, 4));
  uint64_t v = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_GLOBAL, &zero, 4, "hqos_enable", 0, 0, &v));
  EXPECT_EQ(1u, v);
}

TEST_F(NpuObjTest, SnapshotDiffShowsLeftoversByTableAndKey) {
  // Diffs compare the store as it is then with this moment, so the snapshot has to come before the
  // first change. The default profile's objects are in it and do not show up as leftovers.
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_GE(snap, 0);
  for (uint32_t i = 1; i <= 3; i++) ASSERT_NE(UINT32_MAX, make_port(i));
  dpa_destmap *d = dpa_destmap_ctor();
  dpa_destmap_set_key(d, 0x77);
  ASSERT_EQ(0, dpa_destmap_create(d));
  char buf[1024];
  // The return value counts the objects that differ: three ports and one map.
  EXPECT_EQ(4, hostos_npuobj_ctl_diff(snap, buf, sizeof buf));
  for (uint32_t i = 1; i <= 3; i++) ASSERT_EQ(0, delete_port(i));
  ASSERT_EQ(0, dpa_destmap_delete(d));
  // After the deletes the store matches the snapshot again, although transaction ids were used up
  // in between.
  EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, buf, sizeof buf)) << buf;
  EXPECT_STREQ("", buf);
  // One leftover, and one changed object.
  ASSERT_NE(UINT32_MAX, make_port(9));
  const uint32_t zero = 0, model = 3;
  // The global object with key 0 was in the snapshot, so a new field value makes it a changed
  // object, marked with a tilde, while the new port is an added one, marked with a plus.
  hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &zero, 4, "ingress_qos_model", 0, &model, 4);
  EXPECT_EQ(2, hostos_npuobj_ctl_diff(snap, buf, sizeof buf));
  EXPECT_NE(nullptr, strstr(buf, "+ tmport {intf=0x9,aggr_intf=0x0,spi_id=0x0,for_etm_rcy=0x0}\n")) << buf;
  EXPECT_NE(nullptr, strstr(buf, "~ global 0x0\n")) << buf;
  // An unknown snapshot gives -1, which cannot be mistaken for 0, the answer for no differences.
  EXPECT_EQ(-1, hostos_npuobj_ctl_diff(snap + 1, buf, sizeof buf));
  dpa_destmap_dtor(d);
}

TEST_F(NpuObjTest, InjectedCodesComeBackExactlyWhereAsked) {
  const dpa_tmport_key k = tm_key(0x30);
  // Turns the raw key bytes into the value that injection matches on.
  const uint64_t key = hostos_npuobj_ctl_key(DPA_TABLE_ID_TMPORT, &k, sizeof k);
  // HOSTOS_CTL_ANY is what a failed conversion returns and also what matches every key, so going
  // on with it would make the injection below hit port 0x31 as well.
  ASSERT_NE(HOSTOS_CTL_ANY, key);
  // The second create of this key fails once with the no-resource code; other keys are untouched.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_TMPORT, HOSTOS_NPUOBJ_CREATE), key,
                                      DPA_RC_TMPORT_NO_RESOURCE, 1, 1));
  // The last two arguments above are one call to skip and one call to fail. Creating 0x31 does not
  // count towards them because the key differs; then the first create of 0x30 is skipped, the
  // second fails and the third succeeds.
  EXPECT_NE(UINT32_MAX, make_port(0x31));
  EXPECT_NE(UINT32_MAX, make_port(0x30)) << "first call skipped";
  ASSERT_EQ(0, delete_port(0x30));
  EXPECT_EQ(UINT32_MAX, make_port(0x30)) << "second call fails";
  // Port 0x31 is still there, so the count is 1 and taking one off leaves 0.
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT) - 1) << "nothing created by the failed call";
  EXPECT_NE(UINT32_MAX, make_port(0x30)) << "only once";
  hostos_npuobj_call last{};
  const size_t n = hostos_npuobj_ctl_log_size();
  // The newest entry is the create that worked, so the failed one is just before it. An injected
  // failure is logged with its code and uses no transaction id.
  ASSERT_EQ(0, hostos_npuobj_ctl_log_entry(n - 2, &last));
  EXPECT_EQ(DPA_RC_TMPORT_NO_RESOURCE, last.rc);
  EXPECT_EQ(0u, last.trans_id);
  // Every QoS special code, on any key, for delete.
  const uint32_t specials[] = {DPA_RC_TMPORT_NO_RESOURCE, DPA_RC_STATS_END, DPA_RC_QOS_2400, DPA_RC_QOS_0A00,
                               DPA_RC_QOS_CE1C, DPA_RC_TMPORT_REFERENCED};
  for (uint32_t code : specials) {
    // Nothing is skipped and one call fails, so each injection is used up by the delete that
    // follows it. Port 0x31 survives the whole loop, which the successful delete after it
    // confirms.
    hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_TMPORT, HOSTOS_NPUOBJ_DELETE), HOSTOS_CTL_ANY,
                           static_cast<int>(code), 0, 1);
    EXPECT_EQ(code, static_cast<uint32_t>(delete_port(0x31)));
  }
  EXPECT_EQ(0, delete_port(0x31));
  // A constructor that fails yields no object.
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_POLICER, HOSTOS_NPUOBJ_CTOR), HOSTOS_CTL_ANY, 12, 0, 1);
  EXPECT_EQ(nullptr, dpa_policer_ctor());
  dpa_policer *p = dpa_policer_ctor();
  EXPECT_NE(nullptr, p);
  dpa_policer_dtor(p);
  // The constructor call that was made to fail is counted as well.
  EXPECT_EQ(2u, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_POLICER, HOSTOS_NPUOBJ_CTOR)));
}

TEST_F(NpuObjTest, PolicersAreNamedByKeyOrHandle) {
  dpa_policer *p = dpa_policer_ctor();
  dpa_policer_set_key(p, pol_key());
  dpa_policer_set_cir(p, 1000);
  ASSERT_EQ(0, dpa_policer_create(p));
  uint64_t hdl = 0;
  dpa_policer_get_hdl(p, &hdl);
  // A handle is the table id in the upper 32 bits and a number within the table in the lower ones;
  // the first policer gets 1.
  EXPECT_EQ((uint64_t)DPA_TABLE_ID_POLICER << 32 | 1, hdl);
  dpa_policer *q = dpa_policer_ctor();
  // The handle takes the place of a key: q is never given one, and update, get and delete all find
  // the policer.
  ASSERT_EQ(0, dpa_policer_set_hdl(q, hdl));
  dpa_policer_set_pir(q, 2000);
  ASSERT_EQ(0, dpa_policer_update(q));
  // Reads back both rates: cir as the create through p stored it, and pir as added by the update
  // through q.
  ASSERT_EQ(0, dpa_policer_get(q));
  uint64_t cir = 0, pir = 0;
  dpa_policer_get_cir(q, &cir);
  dpa_policer_get_pir(q, &pir);
  EXPECT_EQ(1000u, cir);
  EXPECT_EQ(2000u, pir);
  ASSERT_EQ(0, dpa_policer_delete(q));
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(dpa_policer_get(q))) << "the handle is gone";
  dpa_policer_dtor(p);
  dpa_policer_dtor(q);
}

TEST_F(NpuObjTest, ReferencesBetweenObjectsAreSetByKeyOrByObject) {
  dpa_tmport *port = dpa_tmport_ctor();
  dpa_tmport_set_key(port, tm_key(0x11, 0x22));
  dpa_tmcos *cos = dpa_tmcos_ctor();
  dpa_tmcos_set_key(cos, cos_key());
  // Copies the key out of the port object. The port is never created in the store, so a reference
  // needs no existing target at this point.
  ASSERT_EQ(0, ofa_tmcos_set_tmport_obj_tmport_refkey(cos, port));
  dpa_tmport_key got{};
  ASSERT_EQ(0, dpa_tmcos_get_tmport_refkey(cos, &got));
  EXPECT_EQ(0x11u, got.intf);
  EXPECT_EQ(0x22u, got.aggr_intf);
  dpa_tmport *keyless = dpa_tmport_ctor();
  EXPECT_EQ(EINVAL, ofa_tmcos_set_tmport_obj_tmport_refkey(cos, keyless)) << "a keyless object names nothing";
  char text[512];
  ASSERT_EQ(0, dpa_tmcos_get_item_formatted(cos, text, sizeof text));
  EXPECT_NE(nullptr, strstr(text, "tmcos{key={intf=0x100,"));
  // The reference is printed as the bytes of the key, lowest byte first: 0x11 becomes 11000000 and
  // is followed by 22 from aggr_intf. The search matches the start of that string only.
  EXPECT_NE(nullptr, strstr(text, "tmport_refkey=1100000022"));
  dpa_tmport_dtor(port);
  dpa_tmport_dtor(keyless);
  dpa_tmcos_dtor(cos);
}

TEST_F(NpuObjTest, BadArgumentsAreRefusedWithACode) {
  uint32_t v = 0;
  EXPECT_EQ(EINVAL, dpa_tmport_create(nullptr));
  EXPECT_EQ(EINVAL, dpa_tmport_get_ifh(nullptr, &v));
  dpa_tmport *p = dpa_tmport_ctor();
  EXPECT_EQ(EINVAL, dpa_tmport_get_ifh(p, nullptr));
  EXPECT_EQ(EINVAL, dpa_tmport_create(p)) << "no key";
  // The answer is normally 0 or 1, so an error is given as a negative number to keep it apart from
  // a set field.
  EXPECT_EQ(-EINVAL, dpa_tmport_is_set_ifh(nullptr));
  // An object of another table.
  EXPECT_EQ(EINVAL, dpa_destmap_create(reinterpret_cast<dpa_destmap *>(p)));
  EXPECT_EQ(EINVAL, dpa_tmport_set_hdl(p, 0));
  // Setting a handle checks its form, not that the object exists: 0 is refused at once, while
  // number 7 of the right table is accepted and fails later, when it is used.
  ASSERT_EQ(0, dpa_tmport_set_hdl(p, (uint64_t)DPA_TABLE_ID_TMPORT << 32 | 7));
  EXPECT_EQ(EINVAL, dpa_tmport_create(p)) << "a create by handle";
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(dpa_tmport_get(p))) << "an unknown handle";
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT));
  char small[4];
  // Output that does not fit is shortened and still answers 0, so a caller cannot tell from the
  // code that text is missing.
  EXPECT_EQ(0, dpa_tmport_get_item_formatted(p, small, sizeof small)) << "cut, never overrun";
  EXPECT_EQ(EINVAL, dpa_tmport_get_item_formatted(p, nullptr, 10));
  dpa_tmport_dtor(p);
  // Released: every call refuses it rather than touching it.
  EXPECT_EQ(EINVAL, dpa_tmport_set_ifh(p, 1));
  // A second release of the same object and a release of null must both pass quietly.
  dpa_tmport_dtor(p);
  dpa_tmport_dtor(nullptr);
  // Test control: unknown table, key of the wrong length, unknown field.
  const uint32_t k = 1;
  // Both conversions fail, one for an unknown table and one because a tmport key is longer than 4
  // bytes, and both answer with the wildcard value.
  EXPECT_EQ(HOSTOS_CTL_ANY, hostos_npuobj_ctl_key(9999, &k, 4));
  EXPECT_EQ(HOSTOS_CTL_ANY, hostos_npuobj_ctl_key(DPA_TABLE_ID_TMPORT, &k, 4));
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &k, 4, "nope", 0, &v, 4));
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &k, 4, "max_trunks", 0, &v, 2));
  // The global object with key 1 does not exist, because the two refused puts above did not make
  // it. Programmed values can be set only on an object that is there, hence ENOENT and not EINVAL.
  EXPECT_EQ(ENOENT, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_GLOBAL, &k, 4, "max_trunks", 0, &v, 4));
  EXPECT_EQ(-1, hostos_npuobj_ctl_dump(DPA_TABLE_ID_DESTMAP, &k, 4, nullptr, 0));
  EXPECT_EQ(0u, hostos_npuobj_ctl_table_id("nope"));
  // The table name is also accepted with its dpa_ prefix, and an unknown name gives 0.
  EXPECT_EQ(DPA_TABLE_ID_L2PORT, hostos_npuobj_ctl_table_id("dpa_l2port"));
  uint64_t h = 0;
  EXPECT_EQ(EINVAL, ofa_table_bind("voq_cl", 1, nullptr, &h, nullptr, 0));
  const char *unknown[] = {"nosuchtable"};
  EXPECT_EQ(EINVAL, ofa_table_bind("voq_cl", 1, unknown, &h, nullptr, 0));
  EXPECT_EQ(EINVAL, dpa_bind(nullptr));
}

TEST_F(NpuObjTest, AReplayWindowMarksTheObjectsItRefreshed) {
  for (uint32_t i = 1; i <= 3; i++) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, i);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
  }
  // Opening the window marks the three objects that exist as stale; a write to one of them inside
  // the window takes the mark off.
  ASSERT_EQ(0, dpa_l2intf_replay_start());
  EXPECT_EQ(3u, hostos_npuobj_ctl_stale(DPA_TABLE_ID_L2INTF));
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 2);
  dpa_l2intf_set_l2_intf_update_op(o, 1);
  // Refreshes object 2, so 1 and 3 stay stale. Object 4, created next inside the window, was never
  // stale, which leaves two stale objects out of four.
  ASSERT_EQ(0, dpa_l2intf_update(o));
  dpa_l2intf_set_key(o, 4);
  ASSERT_EQ(0, dpa_l2intf_create(o));
  ASSERT_EQ(0, dpa_l2intf_replay_end());
  EXPECT_EQ(2u, hostos_npuobj_ctl_stale(DPA_TABLE_ID_L2INTF)) << "1 and 3 were not replayed";
  EXPECT_EQ(4u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2INTF)) << "the window itself removes nothing";
  dpa_l2intf_set_l2_intf_update_op(o, 2);
  ASSERT_EQ(0, dpa_l2intf_update(o));
  EXPECT_EQ(2u, hostos_npuobj_ctl_stale(DPA_TABLE_ID_L2INTF)) << "a write after the window refreshes nothing";
  dpa_l2intf_dtor(o);
}

TEST_F(NpuObjTest, ACreateInsideAReplayWindowTakesTheObjectItFindsAsMadeAgain) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 7);
  dpa_l2intf_set_admin_up(o, 0);
  ASSERT_EQ(0, dpa_l2intf_create(o));
  uint64_t hdl = 0;
  ASSERT_EQ(0, dpa_l2intf_get_hdl(o, &hdl));
  // The same call is made twice with different answers: refused here, and accepted once the window
  // is open.
  EXPECT_EQ(DPA_RC_EXISTS, static_cast<uint32_t>(dpa_l2intf_create(o))) << "outside a window";
  ASSERT_EQ(0, dpa_l2intf_replay_start());
  dpa_l2intf_set_admin_up(o, 1);
  // Inside the window the create succeeds on the existing object, writes admin_up over the old 0
  // and keeps the handle. It also counts as a refresh, so no stale object is left at the end.
  EXPECT_EQ(0, dpa_l2intf_create(o));
  uint64_t again = 0;
  ASSERT_EQ(0, dpa_l2intf_get_hdl(o, &again));
  EXPECT_EQ(hdl, again) << "the same object, not a second one";
  ASSERT_EQ(0, dpa_l2intf_replay_end());
  EXPECT_EQ(0u, hostos_npuobj_ctl_stale(DPA_TABLE_ID_L2INTF));
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2INTF));
  uint64_t up = 0;
  const uint32_t key = 7;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2INTF, &key, 4, "admin_up", 0, 0, &up));
  EXPECT_EQ(1u, up) << "the replay's fields are written";
  dpa_l2intf_dtor(o);
}

// ---- Batch lists ----

TEST_F(NpuObjTest, BatchListsRunInOrderAndARefusedObjectStaysTheCallers) {
  // Three places are just enough for the objects below, so a fourth enqueue meets a full list.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(3));
  ofa_batch_list *list = ofa_batch_list_ctor();
  ASSERT_NE(nullptr, list);
  // Keeps the pointers for the enqueues only. Once an enqueue is accepted the object belongs to
  // the list and is released along with it, so this vector must not free anything.
  std::vector<dpa_l2port *> objs;
  for (uint32_t i = 0; i < 3; i++) {
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, 0x700 + i);
    objs.push_back(o);
  }
  // The middle one updates a port that does not exist.
  ASSERT_EQ(0, ofa_client_l2port_batch_enq(list, objs[0], OFA_BATCH_OP_CREATE));
  ASSERT_EQ(0, ofa_client_l2port_batch_enq(list, objs[1], OFA_BATCH_OP_UPDATE));
  ASSERT_EQ(0, ofa_client_l2port_batch_enq(list, objs[2], OFA_BATCH_OP_CREATE));
  dpa_l2port *extra = dpa_l2port_ctor();
  EXPECT_EQ(DPA_RC_BATCH_FULL, static_cast<uint32_t>(ofa_client_l2port_batch_enq(list, extra, 1)));
  dpa_l2port_dtor(extra);  // still ours: released here exactly once (ASan would see a double free)
  // The list is still full at this point, yet the answer is EINVAL, so the operation is checked
  // before the room.
  EXPECT_EQ(EINVAL, ofa_client_l2port_batch_enq(list, objs[0], 9)) << "unknown op";

  // By default the run stops at the first failure and returns its code. The first create and the
  // failed update each leave a result; the third object is not tried, which is why two results are
  // counted.
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(ofa_batch_list_send(list)));
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2PORT)) << "stopped at the failure";
  int n = 0;
  while (ofa_batch_list_iterate(list)) n++;
  EXPECT_EQ(2, n);

  ASSERT_EQ(0, ofa_batch_list_set_continue_on_error(list, 1));
  // Sends the same three entries a second time. The first create now meets its own object from the
  // first run, the update still finds nothing, and the third create is reached at last, giving
  // exists, not found and 0.
  ofa_batch_list_send(list);
  std::vector<uint32_t> rcs, ops;
  // Iteration starts from the first result again after the new send and ends with null.
  for (ofa_client_base *r; (r = ofa_batch_list_iterate(list));) {
    EXPECT_EQ(DPA_TABLE_ID_L2PORT, ofa_client_base_get_table_id(r));
    rcs.push_back(ofa_client_base_get_rc(r));
    ops.push_back(ofa_client_base_get_table_op(r));
    // A result gives its object only to the accessor of its own table; another table's accessor
    // gets null.
    EXPECT_NE(nullptr, ofa_l2port_get_obj_from_base(r));
    EXPECT_EQ(nullptr, ofa_l2intf_get_obj_from_base(r)) << "not of that table";
  }
  EXPECT_EQ((std::vector<uint32_t>{DPA_RC_EXISTS, DPA_RC_NOT_FOUND, 0}), rcs);
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 1}), ops);
  EXPECT_EQ(nullptr, ofa_l2port_get_obj_from_base(nullptr));
  EXPECT_EQ(0u, ofa_client_base_get_rc(reinterpret_cast<ofa_client_base *>(&n))) << "not a result";
  // Releases the list together with the objects it took over, so the pointers in objs are dead
  // after this.
  ofa_batch_list_dtor_all(list);
}

TEST_F(NpuObjTest, BatchResultsCanBeMadeToMisbehave) {
  // Two objects are sent in each round. Mode 0 behaves normally, mode 1 returns two results with
  // the wrong table id, mode 2 loses a result and mode 3 returns one too many.
  const struct {
    int mode;
    size_t results;
    bool right_id;
  } cases[] = {{0, 2, true}, {1, 2, false}, {2, 1, true}, {3, 3, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(0, hostos_npuobj_ctl_batch_misbehave(c.mode));
    ofa_batch_list *list = ofa_batch_list_ctor();
    for (uint32_t i = 0; i < 2; i++) {
      dpa_extlif *o = dpa_extlif_ctor();
      // Objects from earlier rounds stay in the store, so the keys move on by two per mode: 0x800
      // and 0x801 for mode 0, 0x806 and 0x807 for mode 3. Repeated keys would make the creates
      // fail.
      dpa_extlif_set_key(o, (uint64_t)(0x800 + i + c.mode * 2) << 32);
      ASSERT_EQ(0, ofa_client_extlif_batch_enq(list, o, OFA_BATCH_OP_CREATE));
    }
    // The send reports success in each mode; what goes wrong shows only in the results.
    EXPECT_EQ(0, ofa_batch_list_send(list));
    size_t n = 0;
    for (ofa_client_base *r; (r = ofa_batch_list_iterate(list)); n++)
      EXPECT_EQ(c.right_id, ofa_client_base_get_table_id(r) == DPA_TABLE_ID_EXTLIF);
    EXPECT_EQ(c.results, n);
    ofa_batch_list_dtor_all(list);
  }
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_batch_misbehave(4));
}

// ---- Bindings, notifications, writers ----

struct Received {
  // Filled by the callback on whichever thread runs the event manager and read by the test's own
  // thread, hence the atomics.
  std::atomic<int> count{0};
  std::atomic<uint32_t> type{0};
  std::atomic<uint64_t> mask{0};
  std::atomic<uint32_t> npu{0};
  // A plain field, which holds up because the test joins the delivering thread before reading it.
  std::thread::id thread;
};

// Matches the callback type of a binding; ctx is the pointer given to dpa_bind_opt_set_ctx, here
// the test's Received object, which has to outlive its deliveries.
void on_notify(void *ctx, const dpa_notify_msg *msg) {
  auto *r = static_cast<Received *>(ctx);
  r->thread = std::this_thread::get_id();
  r->type = msg->type;
  r->mask = dpa_notify_msg_get_npu_mask(msg);
  r->npu = dpa_notify_msg_get_npu_id(msg);
  // Raised last, so that a thread which sees the new count also sees the fields stored before it.
  r->count++;
}

TEST_F(NpuObjTest, NotificationsRunOnTheBindersEventManagerNotInTheInjectingCall) {
  void *evm = hostos_evm_new("npuobj-binder");
  Received got;
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  dpa_bind_opt_set_evm(opt, evm);
  dpa_bind_opt_set_client_name(opt, "dnx_vether_ea");
  const char *tables[] = {"l1port"};
  dpa_bind_opt_set_interested_tables(opt, tables, 1);
  dpa_bind_opt_set_notif_cb(opt, on_notify, 24);
  dpa_bind_opt_set_ctx(opt, &got);
  ASSERT_EQ(0, dpa_bind(opt));
  // The options can be released as soon as the bind returns; the binding goes on working without
  // them.
  dpa_bind_opt_dtor(opt);
  // A binding without a callback gets nothing.
  dpa_bind_opt *quiet = dpa_bind_opt_ctor();
  dpa_bind_opt_set_client_name(quiet, "VLAN EA");
  dpa_bind_opt_set_notif_cb(quiet, nullptr, 24);
  ASSERT_EQ(0, dpa_bind(quiet));
  dpa_bind_opt_dtor(quiet);

  // Returns how many bindings the message was queued for: the first one, and not the one with a
  // null callback. Nothing is delivered until the event manager runs.
  EXPECT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_UP, 3, 0, nullptr));
  EXPECT_EQ(0, got.count.load()) << "never inside the injecting call";
  std::thread::id runner;
  // Runs the event manager on a separate thread so that the thread id recorded by the callback can
  // be matched to the runner and told apart from the injecting thread.
  std::thread t([&] {
    runner = std::this_thread::get_id();
    hostos_evm_run_until_idle(evm);
  });
  t.join();
  ASSERT_EQ(1, got.count.load());
  EXPECT_EQ(runner, got.thread);
  EXPECT_NE(std::this_thread::get_id(), got.thread);
  EXPECT_EQ(DPA_NOTIFY_NPU_UP, got.type.load());
  EXPECT_EQ(3u, got.npu.load());
  // A message that names a table reaches only bindings that listed it, and this one listed l1port.
  // The NPU_UP message above named no table and was not filtered.
  EXPECT_EQ(0, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 0x5, "l2port")) << "not interested";
  EXPECT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 0x5, "l1port"));
  std::thread t2([&] { hostos_evm_run_until_idle(evm); });
  t2.join();
  EXPECT_EQ(0x5u, got.mask.load());
  // The quiet binding is counted although it receives nothing, and index 1 below shows that
  // bindings are listed in the order they were made.
  EXPECT_EQ(2u, hostos_npuobj_ctl_bindings());
  char name[32];
  ASSERT_EQ(0, hostos_npuobj_ctl_binding(1, name, sizeof name, nullptr));
  EXPECT_STREQ("VLAN EA", name);
  // A notification still queued when the store resets is dropped, not delivered to a stale context.
  hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, nullptr);
  // The message is queued first and the store reset after it. Running the event manager once more
  // must leave the count at 2.
  hostos_npuobj_ctl_reset();
  std::thread t3([&] { hostos_evm_run_until_idle(evm); });
  t3.join();
  EXPECT_EQ(2, got.count.load());
  event_manager_destroy(evm);
}

TEST_F(NpuObjTest, TheTableBindingNamesTheWriterAndTheWriterCheckFindsStrangers) {
  const char *tables[] = {"tmport", "destmap", "lagport"};
  uint64_t h = 0;
  ASSERT_EQ(0, ofa_table_bind("voq_cl", 3, tables, &h, nullptr, 0));
  EXPECT_NE(0u, h);
  ASSERT_NE(UINT32_MAX, make_port(0x1));
  hostos_npuobj_call last{};
  ASSERT_EQ(0, hostos_npuobj_ctl_log_entry(hostos_npuobj_ctl_log_size() - 1, &last));
  // The bind made above is what puts this name on the write; without one the log says unbound.
  EXPECT_STREQ("voq_cl", last.client);
  char buf[512];
  // Returns the number of areas that wrote the field and lists their names. Writers are reported
  // by area, so the client voq_cl appears as qos.
  EXPECT_EQ(1, hostos_npuobj_ctl_writers(DPA_TABLE_ID_TMPORT, "grid_alloc", buf, sizeof buf));
  EXPECT_STREQ("qos", buf);
  EXPECT_EQ(0, hostos_npuobj_ctl_check_writers(buf, sizeof buf)) << buf;
  // Another agent writing a QoS-owned field is caught.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_client_area("VLAN EA", "vlan"));
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  dpa_bind_opt_set_client_name(opt, "VLAN EA");
  // From here on writes are credited to this client instead of voq_cl.
  ASSERT_EQ(0, dpa_bind(opt));
  dpa_bind_opt_dtor(opt);
  dpa_l2port *p = dpa_l2port_ctor();
  dpa_l2port_set_key(p, 0x10);
  dpa_l2port_set_policer_cascade_entry(p, 1);
  // The store accepts the write itself. Ownership is judged afterwards by the writer check, which
  // gives one line per stray write with table, field and area.
  ASSERT_EQ(0, dpa_l2port_create(p));
  dpa_l2port_dtor(p);
  EXPECT_EQ(1, hostos_npuobj_ctl_check_writers(buf, sizeof buf));
  EXPECT_STREQ("l2port.policer_cascade_entry by vlan\n", buf);
}

namespace {
// Makes the given client the one that later writes are credited to; the most recent bind counts. A
// failed ASSERT leaves this helper only, not the test that called it.
void bind_as(const char *client) {
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  dpa_bind_opt_set_client_name(opt, client);
  ASSERT_EQ(0, dpa_bind(opt));
  dpa_bind_opt_dtor(opt);
}
uint32_t l2intf_get(uint32_t key, int (*getter)(const dpa_l2intf *, uint32_t *)) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, key);
  // The same odd value stands for an object that is missing and for a getter that fails, so
  // neither can pass for a field that really holds 0.
  uint32_t v = 0xdeadbeef;
  if (dpa_l2intf_get(o) != 0 || getter(o, &v) != 0) v = 0xdeadbeef;
  dpa_l2intf_dtor(o);
  return v;
}
}  // namespace

TEST_F(NpuObjTest, TheL2InterfaceOperationWordAndItsSecondWriter) {
  ASSERT_EQ(0, hostos_npuobj_ctl_set_client_area("VLAN EA", "vlan"));
  bind_as("VLAN EA");
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 0x500);
  // Writing the VSI here, even as 0, makes the vlan area a writer of that field. The l2 area
  // becomes the second one with the update below.
  dpa_l2intf_set_vsi(o, 0);
  ASSERT_EQ(0, dpa_l2intf_create(o));
  dpa_l2intf_dtor(o);

  // The bridging service sets the BVI with its LIFs, the VSI and the L2FRR LIF in one update.
  bind_as("l2fib_cl");
  // Sends one update from a new object, so the operation word and the fields set by the callback
  // are all it carries. The code is returned unchecked because some calls below expect a refusal.
  auto update = [](uint32_t op, auto &&set) {
    dpa_l2intf *u = dpa_l2intf_ctor();
    dpa_l2intf_set_key(u, 0x500);
    set(u);
    dpa_l2intf_set_l2_intf_update_op(u, op);
    const int rc = dpa_l2intf_update(u);
    dpa_l2intf_dtor(u);
    return rc;
  };
  // The operation word is a set of bits, 0x9200 in this call, and asks for several actions in one
  // update. Further down 0x1000 is used alone with the VSI, 0x400 takes the BVI away and 0x10000
  // takes the L2FRR LIF away.
  ASSERT_EQ(0, update(0x200 | 0x1000 | 0x8000, [](dpa_l2intf *u) {
              dpa_l2intf_set_bvi_intf(u, 0x3000);
              dpa_l2intf_set_gport_id_lif_v4uc(u, 0x11);
              dpa_l2intf_set_gport_id_lif_v6uc(u, 0x12);
              dpa_l2intf_set_vsi(u, 7);
              dpa_l2intf_set_gport_id_lif_l2frr(u, 0x13);
            }));
  EXPECT_EQ(0x3000u, l2intf_get(0x500, dpa_l2intf_get_bvi_intf));
  EXPECT_EQ(0x11u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_v4uc));
  EXPECT_EQ(0x12u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_v6uc));
  EXPECT_EQ(7u, l2intf_get(0x500, dpa_l2intf_get_vsi));
  EXPECT_EQ(0x13u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_l2frr));
  char buf[512];
  // Two areas share this field, and the check after it still finds no stray writer, so both are
  // accepted for it.
  EXPECT_EQ(2, hostos_npuobj_ctl_writers(DPA_TABLE_ID_L2INTF, "vsi", buf, sizeof buf));
  EXPECT_STREQ("l2,vlan", buf);
  EXPECT_EQ(0, hostos_npuobj_ctl_check_writers(buf, sizeof buf)) << buf;

  // Removing the BVI takes its LIFs with it and leaves the rest; removing it again is refused, changing nothing.
  ASSERT_EQ(0, update(0x400, [](dpa_l2intf *) {}));
  EXPECT_EQ(0u, l2intf_get(0x500, dpa_l2intf_get_bvi_intf));
  EXPECT_EQ(0u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_v4uc));
  EXPECT_EQ(0u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_v6uc));
  EXPECT_EQ(7u, l2intf_get(0x500, dpa_l2intf_get_vsi));
  // Two actions go into one update and the first cannot be done, as the BVI is already gone. The
  // VSI action must then be dropped too, so the value stays 7 and does not become 0.
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(update(0x400 | 0x1000, [](dpa_l2intf *u) { dpa_l2intf_set_vsi(u, 0); })));
  EXPECT_EQ(7u, l2intf_get(0x500, dpa_l2intf_get_vsi));
  ASSERT_EQ(0, update(0x10000, [](dpa_l2intf *) {}));
  EXPECT_EQ(0u, l2intf_get(0x500, dpa_l2intf_get_gport_id_lif_l2frr));
  // Removing a LIF that is not there has a code of its own, unlike the not-found answer for the
  // BVI.
  EXPECT_EQ(DPA_RC_ALLOC_EXHAUSTED, static_cast<uint32_t>(update(0x10000, [](dpa_l2intf *) {})));

  // A third agent writing the VLAN agent's VSI is a stranger.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_client_area("QOS EA", "qos"));
  bind_as("QOS EA");
  // The update succeeds and the VSI does change; the area is named only by the check that follows.
  ASSERT_EQ(0, update(0x1000, [](dpa_l2intf *u) { dpa_l2intf_set_vsi(u, 9); }));
  EXPECT_EQ(1, hostos_npuobj_ctl_check_writers(buf, sizeof buf));
  EXPECT_STREQ("l2intf.vsi by qos\n", buf);
}

TEST_F(NpuObjTest, TheGlobalContextCarriesThisCardsRack) {
  const ofa_global_ctx *ctx = ofa_get_global_ctx();
  ASSERT_NE(nullptr, ctx);
  uint32_t node = 0, rack = 0, slot = 0, inst = 0;
  ASSERT_EQ(0, platform_get_my_nodeid(&node));
  // Splits this card's node id into its parts. Only the rack is compared, the other two are there
  // because the call fills them all.
  ASSERT_EQ(0, nodeid_extract_fields(node, &rack, &slot, &inst));
  EXPECT_EQ(rack, ctx->rack);
}

TEST_F(NpuObjTest, ReadersOnOtherThreadsSeeWholeObjectsWhileTheEventThreadWrites) {
  ASSERT_NE(UINT32_MAX, make_port(0x1));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    dpa_tmport *r = dpa_tmport_ctor();
    dpa_tmport_set_key(r, tm_key(0x1));
    while (!stop) {
      // A failed read is skipped and tried again, so only complete reads are compared.
      if (dpa_tmport_get(r) != 0) continue;
      uint32_t a = 0, b = 0;
      dpa_tmport_get_port_speed(r, &a);
      dpa_tmport_get_port_shaper(r, &b);
      // The writer sets both fields to the same number in one update, so a difference means the
      // reader saw half of it.
      if (a != b) torn++;
    }
    dpa_tmport_dtor(r);
  });
  dpa_tmport *w = dpa_tmport_ctor();
  dpa_tmport_set_key(w, tm_key(0x1));
  for (uint32_t i = 0; i < 2000; i++) {
    dpa_tmport_set_port_speed(w, i);
    dpa_tmport_set_port_shaper(w, i);
    ASSERT_EQ(0, dpa_tmport_update(w));
  }
  // Has to come before the join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  dpa_tmport_dtor(w);
  EXPECT_EQ(0, torn.load()) << "an update is seen whole or not at all";
}

// ---- Restart ----

LC_CHILD(npuobj_first_life) {
  dpa_tmrateprofile *rp = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile_set_key(rp, rp_key(1000));
  if (dpa_tmrateprofile_create(rp) != 0) return 2;
  // The second create adds a use, so the next process must find a count of 2.
  if (static_cast<uint32_t>(dpa_tmrateprofile_create(rp)) != DPA_RC_EXISTS) return 3;
  if (make_port(0x90) != HOSTOS_NPUOBJ_VOQ_FIRST) return 4;
  dpa_policer *p = dpa_policer_ctor();
  dpa_policer_set_key(p, pol_key());
  if (dpa_policer_create(p) != 0) return 5;
  // SIGKILL cannot be caught, so neither destructors nor exit handlers run. What the second
  // process finds must have been stored by the time each call returned.
  raise(SIGKILL);  // no clean-up of any kind
  // Reached only if the signal did not end the process, in which case the parent sees 1 and not
  // the expected -1.
  return 1;
}

// Exit 0 when the first life's objects, handles, use counts and allocations are all there.
int check_second_life() {
  const dpa_tmrateprofile_key k = rp_key(1000);
  uint64_t hdl = 0;
  uint32_t uses = 0;
  // Each check returns a number of its own, so the child's exit code tells the parent which part
  // of the state was lost.
  if (hostos_npuobj_ctl_object(DPA_TABLE_ID_TMRATEPROFILE, &k, sizeof k, &hdl, &uses) != 0) return 10;
  if (uses != 2 || hdl != ((uint64_t)DPA_TABLE_ID_TMRATEPROFILE << 32 | 1)) return 11;
  dpa_tmport *t = dpa_tmport_ctor();
  dpa_tmport_set_key(t, tm_key(0x90));
  uint32_t base = 0;
  if (dpa_tmport_get(t) != 0 || dpa_tmport_get_voq_base(t, &base) != 0 || base != HOSTOS_NPUOBJ_VOQ_FIRST) return 12;
  dpa_tmport_dtor(t);
  // Were the allocations lost, this port would get HOSTOS_NPUOBJ_VOQ_FIRST a second time.
  if (make_port(0x91) != HOSTOS_NPUOBJ_VOQ_FIRST + 1) return 13;  // the first life's base is still held
  dpa_policer *p = dpa_policer_ctor();
  // Finds the policer by handle without giving its key, so handles must stay valid across
  // processes.
  if (dpa_policer_set_hdl(p, (uint64_t)DPA_TABLE_ID_POLICER << 32 | 1) != 0 || dpa_policer_get(p) != 0) return 14;
  dpa_policer_dtor(p);
  // The new life goes on counting.
  dpa_tmrateprofile *rp = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile_set_key(rp, rp_key(2000));
  uint64_t h2 = 0;
  // The lower half of the handle must be 2: the first life used 1, and the count goes on from
  // there.
  if (dpa_tmrateprofile_create(rp) != 0 || dpa_tmrateprofile_get_hdl(rp, &h2) != 0 || (h2 & 0xffffffff) != 2)
    return 15;
  dpa_tmrateprofile_dtor(rp);
  return 0;
}

LC_CHILD(npuobj_second_life) { return check_second_life(); }

TEST_F(NpuObjTest, ASecondProcessFindsWhatAKilledFirstOneLeft) {
  // The answer is -1 for a child that was killed by a signal and the exit code for one that ended
  // by itself.
  EXPECT_EQ(-1, lctest::run_child("npuobj_first_life")) << "killed";
  EXPECT_EQ(0, lctest::run_child("npuobj_second_life"));
  // This process, restarted, finds them too (and what the second life added).
  hostos_npuobj_ctl_restart();
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMRATEPROFILE));
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT));
  // The reset empties the store for good.
  hostos_npuobj_ctl_reset();
  // Restarting right after the reset shows that the stored copy is empty too, not just the one in
  // memory.
  hostos_npuobj_ctl_restart();
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT));
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_GLOBAL)) << "the default profile";
}

TEST_F(NpuObjTest, TheJournalIsCompactedWhenAProcessStartsAndKeepsCountingAfterwards) {
  dpa_tmport *p = dpa_tmport_ctor();
  dpa_tmport_set_key(p, tm_key(0x1));
  dpa_tmport_set_grid_alloc(p, 1);
  ASSERT_EQ(0, dpa_tmport_create(p));
  // Each update adds to the journal, though only the last value matters, so the file grows far
  // beyond what one port needs.
  for (uint32_t i = 0; i < 500; i++) {
    dpa_tmport_set_port_speed(p, i);
    ASSERT_EQ(0, dpa_tmport_update(p));
  }
  uint64_t before = 0;
  // Read before the second port is made and deleted. Those two writes take before + 1 and before +
  // 2, so the next update of p must get before + 3.
  dpa_tmport_get_trans_id(p, &before);
  ASSERT_NE(UINT32_MAX, make_port(0x2));
  ASSERT_EQ(0, delete_port(0x2));  // its trans id and handle must not come back either
  const std::string journal = root() + NPUOBJ_JOURNAL_PATH;
  // Gives the journal's length in bytes by seeking to its end. The early return is written as -1L
  // so that both return paths have the same type, which the lambda needs.
  const auto size_of = [&] {
    FILE *f = fopen(journal.c_str(), "rb");
    if (!f) return -1L;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fclose(f);
    return n;
  };
  const long grown = size_of();
  // The first restart shrinks the long journal. The second loads the shrunken one and shows that
  // it is complete and does not grow again.
  for (int life = 0; life < 2; life++) {
    SCOPED_TRACE(life);
    hostos_npuobj_ctl_restart();
    EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_TMPORT));
    // Some 503 port writes went in and one port is left, so a fiftieth of the old size leaves
    // ample room for the default profile's objects.
    EXPECT_LT(size_of(), grown / 50) << "one record per object";
  }
  ASSERT_EQ(0, dpa_tmport_get(p));
  uint32_t speed = 0, base = 0;
  dpa_tmport_get_port_speed(p, &speed);
  dpa_tmport_get_voq_base(p, &base);
  EXPECT_EQ(499u, speed);
  EXPECT_EQ(HOSTOS_NPUOBJ_VOQ_FIRST, base);
  // The client object p was made before the restarts and still works, because it names the port by
  // key.
  ASSERT_EQ(0, dpa_tmport_update(p));
  uint64_t after = 0;
  dpa_tmport_get_trans_id(p, &after);
  EXPECT_EQ(before + 3, after) << "counting goes on past the deleted port's create and delete";
  dpa_tmport *q = dpa_tmport_ctor();
  dpa_tmport_set_key(q, tm_key(0x3));
  ASSERT_EQ(0, dpa_tmport_create(q));
  uint64_t hdl = 0;
  dpa_tmport_get_hdl(q, &hdl);
  // Port 0x1 had number 1 and the deleted port 0x2 had number 2. The count has to survive
  // compaction even though no record of port 0x2 itself is needed any more.
  EXPECT_EQ(3u, hdl & 0xffffffffu) << "handles are not reused";
  dpa_tmport_dtor(p);
  dpa_tmport_dtor(q);
}

}  // namespace

namespace {

// The VLAN agent's tables in one batch as its create road fills one: an L3 interface with a grid id and a TM-port
// reference, a placeholder for an interface that already failed, the FHRP object with a VRID record, and the
// bundle's lagport MTU update; results come back in enqueue order with the tables' ids.
TEST_F(NpuObjTest, VlanObjectsOfOneBatchComeBackInOrderWithTheirRecords) {
  dpa_lagport *lag = dpa_lagport_ctor(64);
  dpa_lagport_set_key(lag, 0x900);
  // The bundle must exist before the batch is sent, because its entry in the batch is an update.
  ASSERT_EQ(0, dpa_lagport_create(lag));
  dpa_lagport_dtor(lag);

  ofa_batch_list *list = ofa_batch_list_ctor();
  ASSERT_NE(nullptr, list);
  dpa_l3intf *l3 = dpa_l3intf_ctor();
  dpa_l3intf_set_key(l3, 0x901);
  dpa_l3intf_set_tmport_refkey(l3, tm_key(0x901));
  // The top bit of the interface id is set on purpose, so a sign extension or a lost high bit
  // would show when the grid id is read back.
  dpa_l3intf_set_gid(l3, ofa_l3intf_grid_encode(0xfedcba98u, 0));
  dpa_l3intf_set_l3a_mac_addr(l3, 0x0000aabbccddeeffull);
  ASSERT_EQ(0, ofa_client_l3intf_batch_enq(list, l3, OFA_BATCH_OP_CREATE));
  // The placeholder is queued without a key. It takes up a place in the results and leaves nothing
  // in its table.
  ASSERT_EQ(0, ofa_client_dummytable_batch_enq(list, dpa_dummytable_ctor(), OFA_BATCH_OP_CREATE));
  dpa_fhrp *fh = dpa_fhrp_ctor();
  dpa_fhrp_set_key(fh, 0x901);
  dpa_fhrp_set_l3intf_refkey(fh, 0x901);
  uint8_t vrids[288] = {};
  // Marks the first and the last byte of the 288, so a copy that is cut short or shifted fails the
  // comparison.
  vrids[0] = 0x81;
  vrids[287] = 0x7e;
  ASSERT_EQ(0, dpa_fhrp_set_new_v4_vrid_bmap(fh, vrids, sizeof vrids));
  ASSERT_EQ(0, ofa_client_fhrp_batch_enq(list, fh, OFA_BATCH_OP_CREATE));
  dpa_lagport *mtu = dpa_lagport_ctor(64);
  dpa_lagport_set_key(mtu, 0x900);
  dpa_lagport_set_flags(mtu, 2);
  dpa_lagport_set_mtu(mtu, 9014);
  ASSERT_EQ(0, ofa_client_lagport_batch_enq(list, mtu, OFA_BATCH_OP_UPDATE));
  ASSERT_EQ(0, ofa_batch_list_send(list));
  std::vector<uint32_t> tables;
  for (ofa_client_base *r; (r = ofa_batch_list_iterate(list));) {
    EXPECT_EQ(0u, ofa_client_base_get_rc(r));
    tables.push_back(ofa_client_base_get_table_id(r));
  }
  // One id per queued object in the order of the enqueues: l3intf, dummytable, fhrp, lagport.
  EXPECT_EQ((std::vector<uint32_t>{47, 309, 342, 95}), tables);
  // Also releases l3, fh, mtu and the placeholder, so the checks below use new objects.
  ofa_batch_list_dtor_all(list);
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_DUMMYTABLE)) << "a placeholder keeps nothing";

  dpa_l3intf *back = dpa_l3intf_ctor();
  dpa_l3intf_set_key(back, 0x901);
  ASSERT_EQ(0, dpa_l3intf_get(back));
  uint64_t gid = 0, mac = 0;
  dpa_l3intf_get_gid(back, &gid);
  dpa_l3intf_get_l3a_mac_addr(back, &mac);
  EXPECT_EQ(0xfedcba98ull, gid) << "no bit of the interface id lost";
  EXPECT_EQ(0x0000aabbccddeeffull, mac);
  dpa_l3intf_dtor(back);
  dpa_fhrp *fback = dpa_fhrp_ctor();
  dpa_fhrp_set_key(fback, 0x901);
  ASSERT_EQ(0, dpa_fhrp_get(fback));
  uint8_t got[288] = {};
  ASSERT_EQ(0, dpa_fhrp_get_new_v4_vrid_bmap(fback, got, sizeof got));
  EXPECT_EQ(0, std::memcmp(vrids, got, sizeof got));
  dpa_fhrp_dtor(fback);
  const uint32_t lag_key = 0x900;
  uint64_t flags = 0, lag_mtu = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &lag_key, sizeof lag_key, "flags", 0, 0, &flags));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &lag_key, sizeof lag_key, "mtu", 0, 0, &lag_mtu));
  EXPECT_EQ(2u, flags);
  EXPECT_EQ(9014u, lag_mtu);
}

// Records handed by value (match lists, rewrites) and the VLAN-range key record survive the store byte for byte.
TEST_F(NpuObjTest, CreatesOfVlanObjectsAllocateTheirLifs) {
  dpa_l2intf *a = dpa_l2intf_ctor(), *b = dpa_l2intf_ctor();
  dpa_l2intf_set_key(a, 0x500);
  // Bits 0 and 2 are set in the mask, which is why entries 0 and 2 of the outgoing LIFs are filled
  // further down and entry 1 stays 0.
  dpa_l2intf_set_npu_mask(a, 0x5);
  dpa_l2intf_set_key(b, 0x501);
  dpa_l2intf_set_gport_lif(b, 0x777);  // given: kept
  ASSERT_EQ(0, dpa_l2intf_create(a));
  ASSERT_EQ(0, dpa_l2intf_create(b));
  uint32_t ga = 0, gb = 0, ea = 0, eb = 0, pa = 0;
  uint32_t out[64] = {};
  // The allocated values are read from the objects the creates were called on; no get is needed.
  dpa_l2intf_get_gport_lif(a, &ga);
  dpa_l2intf_get_encap_id(a, &ea);
  dpa_l2intf_get_phy_gport_id(a, &pa);
  // The record is handled as bytes, so the array of 64 numbers is passed as a 256-byte buffer.
  dpa_l2intf_get_local_out_lif(a, reinterpret_cast<uint8_t *>(out), sizeof out);
  dpa_l2intf_get_gport_lif(b, &gb);
  dpa_l2intf_get_encap_id(b, &eb);
  EXPECT_NE(0u, ga);
  EXPECT_NE(0u, pa);
  EXPECT_EQ(0x777u, gb);
  EXPECT_NE(ea, eb);
  EXPECT_NE(0u, out[0]);
  EXPECT_NE(0u, out[2]);
  EXPECT_NE(out[0], out[2]);
  EXPECT_EQ(0u, out[1]);
  dpa_l2intf_dtor(a);
  dpa_l2intf_dtor(b);

  dpa_l2port *p = dpa_l2port_ctor();
  dpa_l2port_set_key(p, 0x500);
  ASSERT_EQ(0, dpa_l2port_create(p));
  dpa_l2port_dtor(p);
  // A new object replaces the one used for the create, so the LIF read below must come from the
  // store.
  p = dpa_l2port_ctor();
  dpa_l2port_set_key(p, 0x500);
  ASSERT_EQ(0, dpa_l2port_get(p));  // readable by get too
  uint32_t lif = 0;
  dpa_l2port_get_lif(p, &lif);
  EXPECT_NE(0u, lif);
  dpa_l2port_dtor(p);

  dpa_l3intf *l3 = dpa_l3intf_ctor();
  dpa_l3intf_set_key(l3, 0x600);
  ASSERT_EQ(0, dpa_l3intf_create(l3));
  uint32_t id = 0;
  dpa_l3intf_get_l3a_intf_id(l3, &id);
  EXPECT_NE(0u, id);
  dpa_l3intf_dtor(l3);
}

TEST_F(NpuObjTest, VlanRecordsAndRangeKeysRoundTrip) {
  l2intf_match_encap_list outer{};
  outer.entries[0] = 100;
  // Fills a high index as well as index 0, so that the memcmp over the whole record covers its far
  // end too.
  outer.entries[767] = 0x5a;
  outer.count = 64;
  outer.any_range = 1;
  ofa_rewrite_info rw{};
  rw.op = 0x11;
  rw.vlan1 = 200;
  rw.vlan2 = 300;
  rw.tpid = 0x88a8;
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 0xa01);
  dpa_l2intf_set_match_encap_list(o, outer);
  dpa_l2intf_set_rewrite_info_ingress(o, rw);
  ASSERT_EQ(0, dpa_l2intf_create(o));
  dpa_l2intf_dtor(o);
  dpa_l2intf *r = dpa_l2intf_ctor();
  dpa_l2intf_set_key(r, 0xa01);
  ASSERT_EQ(0, dpa_l2intf_get(r));
  l2intf_match_encap_list got{};
  ofa_rewrite_info grw{};
  ASSERT_EQ(0, dpa_l2intf_get_match_encap_list(r, &got));
  ASSERT_EQ(0, dpa_l2intf_get_rewrite_info_ingress(r, &grw));
  EXPECT_EQ(0, std::memcmp(&outer, &got, sizeof got));
  EXPECT_EQ(0x11, grw.op);
  EXPECT_EQ(300, grw.vlan2);
  EXPECT_EQ(0x88a8u, grw.tpid);
  EXPECT_EQ(1, dpa_l2intf_is_set_match_encap_list(r));
  // The inner list was never written, and a get must not mark it as set.
  EXPECT_EQ(0, dpa_l2intf_is_set_match_encap_list_inner(r)) << "never written";
  dpa_l2intf_dtor(r);

  // The same VLAN range as outer and as inner range of one member: two objects.
  for (uint8_t inner : {0, 1}) {
    dpa_l2vlanrange *v = dpa_l2vlanrange_ctor();
    dpa_l2vlanrange_key k{};
    // Packs the member into the low 32 bits, the first VLAN into bits 32 to 47 and the last into
    // bits 48 to 63: 100 to 199 on 0xa00 gives 0x00c7006400000a00.
    k.range = (100ull << 32) | (199ull << 48) | 0xa00;
    // The only difference between the two keys; without it the second create would meet the first
    // object.
    k.inner = inner;
    dpa_l2vlanrange_set_key(v, k);
    dpa_l2vlanrange_set_l2port_refkey(v, 0xa00);
    EXPECT_EQ(0, dpa_l2vlanrange_create(v));
    dpa_l2vlanrange_dtor(v);
  }
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE));
}

TEST_F(NpuObjTest, VlanRangesHoldWhatTheirGroupsCapacityAllows) {
  auto create = [](uint16_t low, uint64_t mask, uint8_t inner) {
    dpa_l2vlanrange *v = dpa_l2vlanrange_ctor();
    dpa_l2vlanrange_key k{};
    // Each range runs from low to low + 10, so calls with different low values give different
    // keys: 100 stands for 100 to 110 on member 0xb00.
    k.range = (static_cast<uint64_t>(low) << 32) | (static_cast<uint64_t>(low + 10) << 48) | 0xb00;
    k.inner = inner;
    dpa_l2vlanrange_set_key(v, k);
    dpa_l2vlanrange_set_npu_mask(v, mask);
    const int rc = dpa_l2vlanrange_create(v);
    dpa_l2vlanrange_dtor(v);
    return rc;
  };
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_set_capacity(DPA_TABLE_ID_L2INTF, 0x1, 0, 2)) << "no capacity hook";
  // Limits the group with NPU mask 0x1 and inner 0 to two objects. Other groups are left without a
  // limit.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_capacity(DPA_TABLE_ID_L2VLANRANGE, 0x1, 0, 2));
  EXPECT_EQ(0, create(100, 0x1, 0));
  EXPECT_EQ(0, create(200, 0x1, 0));
  EXPECT_EQ(static_cast<int>(DPA_RC_TMPORT_NO_RESOURCE), create(300, 0x1, 0));
  EXPECT_EQ(0, create(300, 0x1, 1)) << "the inner ranges are a group of their own";
  EXPECT_EQ(0, create(300, 0x2, 0)) << "so are other NPU masks";
  // Two outer ranges, one inner range and one with the other mask; the refused create added
  // nothing.
  EXPECT_EQ(4u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE));
  hostos_npuobj_ctl_reset();
  // The same three creates now all succeed, so both the objects and the limit are gone.
  for (uint16_t low : {100, 200, 300}) EXPECT_EQ(0, create(low, 0x1, 0)) << "the reset forgets capacities";
}

TEST_F(NpuObjTest, VridTableUpdatesActByTheirType) {
  const uint32_t ifh = 0x700;
  uint8_t v4[288] = {}, v6[288] = {}, rsvd[288] = {}, got[288] = {};
  v4[0] = 0x02;
  v6[1] = 0x04;
  rsvd[2] = 0x08;
  // Each update is sent from a new object, so it holds only what the callback sets and nothing
  // left from an earlier step.
  auto table = [&](auto fill) {
    dpa_fhrp *o = dpa_fhrp_ctor();
    dpa_fhrp_set_key(o, ifh);
    fill(o);
    const int rc = dpa_fhrp_update(o);
    dpa_fhrp_dtor(o);
    return rc;
  };
  auto read = [&](int (*get)(const dpa_fhrp *, uint8_t *, size_t)) {
    dpa_fhrp *o = dpa_fhrp_ctor();
    dpa_fhrp_set_key(o, ifh);
    // The buffer is shared by all reads, so it is cleared first; otherwise bytes of an earlier
    // record could pass for this one.
    std::memset(got, 0, sizeof got);
    EXPECT_EQ(0, dpa_fhrp_get(o));
    get(o, got, sizeof got);
    dpa_fhrp_dtor(o);
    return std::vector<uint8_t>(got, got + sizeof got);
  };
  dpa_fhrp *c = dpa_fhrp_ctor();
  dpa_fhrp_set_key(c, ifh);
  // The mask that the type 2 update later moves into old_npu_mask.
  dpa_fhrp_set_npu_mask(c, 0x1);
  ASSERT_EQ(0, dpa_fhrp_create(c));
  dpa_fhrp_dtor(c);
  // Type 1 with the reserved record only: nothing terminated yet.
  ASSERT_EQ(0, table([&](dpa_fhrp *o) {
    // Without a new record in the update there is nothing to take over, so the current IPv4 record
    // must read as all zeros.
    dpa_fhrp_set_updt_type(o, 1);
    dpa_fhrp_set_rsvd_vrid_bmap(o, rsvd, sizeof rsvd);
  }));
  EXPECT_EQ(std::vector<uint8_t>(rsvd, rsvd + 288), read(dpa_fhrp_get_rsvd_vrid_bmap));
  EXPECT_EQ(std::vector<uint8_t>(288, 0), read(dpa_fhrp_get_current_v4_vrid_bmap));
  // Type 1 with new records: they become the terminated ones.
  ASSERT_EQ(0, table([&](dpa_fhrp *o) {
    dpa_fhrp_set_updt_type(o, 1);
    // The records are sent as new and read back as current: applying the update moves them over.
    dpa_fhrp_set_new_v4_vrid_bmap(o, v4, sizeof v4);
    dpa_fhrp_set_new_v6_vrid_bmap(o, v6, sizeof v6);
  }));
  EXPECT_EQ(std::vector<uint8_t>(v4, v4 + 288), read(dpa_fhrp_get_current_v4_vrid_bmap));
  EXPECT_EQ(std::vector<uint8_t>(v6, v6 + 288), read(dpa_fhrp_get_current_v6_vrid_bmap));
  // Type 2: a new NPU mask, the previous one kept.
  ASSERT_EQ(0, table([&](dpa_fhrp *o) {
    dpa_fhrp_set_updt_type(o, 2);
    // Mask 0x6 replaces 0x1, and the 0x1 is kept in old_npu_mask.
    dpa_fhrp_set_npu_mask(o, 0x6);
  }));
  uint64_t mask = 0, old = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &ifh, 4, "npu_mask", 0, 0, &mask));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &ifh, 4, "old_npu_mask", 0, 1, &old));
  EXPECT_EQ(0x6u, mask);
  EXPECT_EQ(0x1u, old);
  EXPECT_EQ(std::vector<uint8_t>(v4, v4 + 288), read(dpa_fhrp_get_current_v4_vrid_bmap)) << "a move keeps them";
}

TEST_F(NpuObjTest, StatisticsObjectsKeepLiveCountersInTheHardwareAndBaselinesInTheDatabase) {
  dpa_policerstats_key k{};
  k.id = 0x1000;
  k.npu = 1;
  k.stats_type = 27;
  k.offset = 3;
  // The first numbers are all different, so a value read back shows its source: 100 from the
  // database, 500 from the hardware, 40 from the baseline.
  const policerstats_val db{100, 1, 0, 0, 0, 0}, hw{500, 5, 0, 0, 0, 0}, base{40, 0, 0, 0, 0, 0};
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "stats_val_sdk", 0, &db, sizeof db));
  // Must follow the put, because programmed values can be given only to an object that exists.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "stats_val_sdk", 0, &hw, sizeof hw));
  // A write without the hardware-update flag: the baseline, into the database only.
  dpa_policerstats *w = dpa_policerstats_ctor();
  dpa_policerstats_set_key(w, k);
  dpa_policerstats_set_stats_val_kq(w, base);
  ASSERT_EQ(0, dpa_policerstats_update(w));
  // Reads through a new object each time, so the options of one read do not carry over to the
  // next.
  const auto read = [&](bool db_oper, policerstats_val *live, policerstats_val *kq) {
    dpa_policerstats *r = dpa_policerstats_ctor();
    dpa_policerstats_set_key(r, k);
    if (db_oper) dpa_policerstats_set_db_oper(r, DPA_DB_OPER_DB);
    ASSERT_EQ(0, dpa_policerstats_get(r));
    dpa_policerstats_get_stats_val_sdk(r, live);
    dpa_policerstats_get_stats_val_kq(r, kq);
    dpa_policerstats_dtor(r);
  };
  struct row {
    const char *what;
    bool refresh_first, db_oper;
    uint64_t live_green, kq_green;
  };
  // The order matters: the last row copies the hardware value into the database for good, so the
  // row that expects the older 100 has to run before it.
  const row rows[] = {
      {"hardware read: live from the hardware, baseline from the database", false, false, 500, 40},
      {"database read: the copy of the last refresh", false, true, 100, 40},
      {"database read after a hardware update", true, true, 500, 40},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.refresh_first) {
      // With the flag set, the update brings the live counters from the hardware into the
      // database, which turns 100 into 500. The baseline is still held in w and stays at 40.
      dpa_policerstats_set_hw_update(w, 1);
      ASSERT_EQ(0, dpa_policerstats_update(w));
    }
    policerstats_val live{}, kq{};
    read(r.db_oper, &live, &kq);
    EXPECT_EQ(live.green_bytes, r.live_green);
    EXPECT_EQ(kq.green_bytes, r.kq_green);
  }
  dpa_policerstats_dtor(w);
}

}  // namespace

namespace {

// The port statistics table: keyed by handle | 30 << 32, a missing object's code, the handle the store gives and
// the one a test makes it answer, the stored carrier base written back by an update.
TEST_F(NpuObjTest, PortStatisticsObjectsAndTheirHandles) {
  // Works out as 0x0000001e00001234, with 30 in the upper half and the handle in the lower.
  const uint64_t key = 0x1234u | (uint64_t{30} << 32);
  dpa_l1portstats *o = dpa_l1portstats_ctor();
  dpa_l1portstats_set_key(o, key);
  EXPECT_EQ(DPA_RC_NOT_FOUND, static_cast<uint32_t>(dpa_l1portstats_get(o)));
  dpa_l1portstats_set_npu_id(o, 2);
  ASSERT_EQ(0, dpa_l1portstats_create(o));
  dpa_l1portstats_dtor(o);

  const uint32_t table = hostos_npuobj_ctl_table_id("l1portstats");
  // An unknown name would give 0, and the calls below would then act on no table.
  ASSERT_NE(0u, table);
  uint64_t hdl = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_object(table, &key, sizeof key, &hdl, nullptr));
  EXPECT_NE(0u, hdl);
  // The counter was never written, so adding 5 gives the total of 5 that the client reads.
  ASSERT_EQ(0, hostos_npuobj_ctl_add(table, &key, sizeof key, "carrier_transition_count", 0, 5));

  o = dpa_l1portstats_ctor();
  dpa_l1portstats_set_key(o, key);
  ASSERT_EQ(0, dpa_l1portstats_get(o));
  uint64_t got = 0;
  uint8_t npu = 0;
  uint32_t total = 0;
  dpa_l1portstats_get_hdl(o, &got);
  dpa_l1portstats_get_npu_id(o, &npu);
  dpa_l1portstats_get_carrier_transition_count(o, &total);
  EXPECT_EQ(hdl, got);
  EXPECT_EQ(2u, npu);
  EXPECT_EQ(5u, total);
  // Stores the total just read as the baseline; the live counter is a separate field and is not
  // touched.
  dpa_l1portstats_set_carrier_transition_count_kq(o, total);
  ASSERT_EQ(0, dpa_l1portstats_update(o));
  dpa_l1portstats_dtor(o);
  uint64_t base = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(table, &key, sizeof key, "carrier_transition_count_kq", 0, 0, &base));
  EXPECT_EQ(5u, base);

  // Makes the store answer with a handle of 0 from now on, while the object can still be read by
  // key.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_handle(table, &key, sizeof key, 0));
  o = dpa_l1portstats_ctor();
  dpa_l1portstats_set_key(o, key);
  ASSERT_EQ(0, dpa_l1portstats_get(o));
  // Set to 1 first so that the expected 0 has to come from the getter.
  got = 1;
  dpa_l1portstats_get_hdl(o, &got);
  EXPECT_EQ(0u, got) << "answered without a handle";
  dpa_l1portstats_dtor(o);
  // The handle's value is used as a key here: it has the right length but names no object, so the
  // answer is ENOENT.
  EXPECT_EQ(ENOENT, hostos_npuobj_ctl_set_handle(table, &hdl, sizeof hdl, 7));
}

// Client objects constructed and not destroyed, per table and in all; the slot count a constructor was asked for,
// refused or not; and a seeded object's transaction id as its reads give it.
TEST_F(NpuObjTest, LiveClientsAndTheCapacityAsked) {
  const uint32_t groups = hostos_npuobj_ctl_table_id("ipnhgroup"), encaps = hostos_npuobj_ctl_table_id("mplsnh");
  // Table 0 stands for all tables together. The starting number is kept so that the checks below
  // measure only what this test constructs.
  const size_t all = hostos_npuobj_ctl_live_clients(0);
  EXPECT_EQ(0u, hostos_npuobj_ctl_last_ctor_slots(groups));
  dpa_ipnhgroup *g = dpa_ipnhgroup_ctor(12);
  dpa_mplsnh *m1 = dpa_mplsnh_ctor(), *m2 = dpa_mplsnh_ctor();
  ASSERT_TRUE(g != nullptr && m1 != nullptr && m2 != nullptr);
  EXPECT_EQ(12u, hostos_npuobj_ctl_last_ctor_slots(groups));
  // The refused size is recorded as the last one asked for, but no object comes of it, so the live
  // count stays at 1.
  EXPECT_EQ(nullptr, dpa_ipnhgroup_ctor(65));
  EXPECT_EQ(65u, hostos_npuobj_ctl_last_ctor_slots(groups));
  EXPECT_EQ(1u, hostos_npuobj_ctl_live_clients(groups));
  EXPECT_EQ(2u, hostos_npuobj_ctl_live_clients(encaps));
  EXPECT_EQ(all + 3, hostos_npuobj_ctl_live_clients(0));
  dpa_mplsnh_dtor(m1);
  dpa_ipnhgroup_dtor(g);
  EXPECT_EQ(0u, hostos_npuobj_ctl_live_clients(groups));
  // Object m2 is the one still alive; it is kept for the read below.
  EXPECT_EQ(all + 1, hostos_npuobj_ctl_live_clients(0));

  const uint64_t key = 0x00B0000100000001ull;
  const uint32_t one = 1;
  // Creates the object from the test's side, without a client create, so its transaction id can be
  // chosen freely.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(encaps, &key, sizeof key, "num_labels", 0, &one, 4));
  ASSERT_EQ(0, hostos_npuobj_ctl_set_trans_id(encaps, &key, sizeof key, 77));
  dpa_mplsnh_set_key(m2, key);
  ASSERT_EQ(0, dpa_mplsnh_get(m2));
  uint64_t trans = 0;
  dpa_mplsnh_get_trans_id(m2, &trans);
  EXPECT_EQ(77u, trans);
  dpa_mplsnh_dtor(m2);
  const uint64_t other = key + 1;
  // A key with no object gives ENOENT and an unknown table gives EINVAL, while the live count of
  // an unknown table is simply 0.
  EXPECT_EQ(ENOENT, hostos_npuobj_ctl_set_trans_id(encaps, &other, sizeof other, 1));
  EXPECT_EQ(EINVAL, hostos_npuobj_ctl_set_trans_id(9999, &other, sizeof other, 1));
  EXPECT_EQ(0u, hostos_npuobj_ctl_live_clients(9999));
}

}  // namespace
