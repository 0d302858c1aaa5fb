// Destination maps, the kept inheritance record, LAG ports and remote credits, asserted on the objects the NPU
// object store holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea.h"
#include "qosea_destmap.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_tp.h"
#include "qosea_world.h"

namespace destmap_test {

namespace {

using namespace qoseatest;

// kSub is registered under kPort in SetUp, and kMain is the main interface that bundle_entry names
// for kBundle.
constexpr uint32_t kPort = 0x3000, kSub = 0x3001, kOtherPort = 0x3100, kBundle = 0x6000, kMain = 0x6100;
// SetUp never registers these member handles with the interface world; the tests use them purely
// as keys of destination maps and LAG slots.
constexpr uint32_t kMbrA = 0x4000, kMbrB = 0x4001, kMbrC = 0x4002;

uint32_t table_of(const char *name) { return hostos_npuobj_ctl_table_id(name); }
uint64_t calls_of(const char *name, int oper) { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table_of(name), oper)); }

// Packs the destination map key with the interface in the low 32 bits and the aggregate in the
// high 32. For kMbrA in kBundle that gives 0x0000600000004000. The cast has to come before the
// shift, because shifting a 32-bit value by 32 is undefined.
uint64_t dkey(uint32_t intf, uint32_t aggr) { return intf | static_cast<uint64_t>(aggr) << 32; }

// Any nonzero answer from the store counts as absent, so false does not tell a missing map from a
// failed lookup.
bool has_destmap(uint32_t intf, uint32_t aggr) {
  const uint64_t k = dkey(intf, aggr);
  uint64_t h = 0;
  uint32_t uses = 0;
  return hostos_npuobj_ctl_object(table_of("destmap"), &k, sizeof k, &h, &uses) == 0;
}

// Answers all ones when the map or the field cannot be read, so a comparison with an expected
// value fails instead of passing on a stale zero.
uint64_t dm_field(uint32_t intf, uint32_t aggr, const char *field) {
  const uint64_t k = dkey(intf, aggr);
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(table_of("destmap"), &k, sizeof k, field, 0, 0, &v) != 0) return ~0ull;
  return v;
}

// Writes the field through the store's control interface, without going through the code under
// test. A failed ASSERT in this void helper returns from the helper only; the calling test runs
// on.
void put_destmap(uint32_t intf, uint32_t aggr, const char *field, uint32_t v) {
  const uint64_t k = dkey(intf, aggr);
  ASSERT_EQ(hostos_npuobj_ctl_put(table_of("destmap"), &k, sizeof k, field, 0, &v, sizeof v), 0);
}

// The TM port key has three parts, and the shared instance is one of them: the same interface and
// aggregate under another spi is a different port. DeleteLeavesAMapItsTmPortStillUses depends on
// this.
void put_port(uint32_t intf, uint32_t aggr, uint64_t spi, const char *field, uint32_t v) {
  dpa_tmport_key k{};
  k.intf = intf;
  k.aggr_intf = aggr;
  k.spi_id = spi;
  ASSERT_EQ(hostos_npuobj_ctl_put(table_of("tmport"), &k, sizeof k, field, 0, &v, sizeof v), 0);
}

// The slot picks the element of a per-member field such as "active" or "mifh"; fields of the port
// itself are read with the default 0. A failed read gives all ones, as in dm_field.
uint64_t lag_field(uint32_t key, const char *field, uint32_t slot = 0) {
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(table_of("lagport"), &key, sizeof key, field, slot, 0, &v) != 0) return ~0ull;
  return v;
}

bool has_lag(uint32_t key) {
  uint64_t h = 0;
  uint32_t uses = 0;
  return hostos_npuobj_ctl_object(table_of("lagport"), &key, sizeof key, &h, &uses) == 0;
}

// The tables and operations of the store's call log, in order, for the tables named.
std::vector<std::string> call_order() {
  std::vector<std::string> out;
  hostos_npuobj_call c;
  for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); ++i) {
    // Entries written by the client "seed" are skipped, so the order shows what the code under
    // test did and not prepared state.
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || strcmp(c.client, "seed") == 0) continue;
    // Any other operation maps to null and is dropped below, so extra reads by the code under test
    // do not disturb the expected sequences.
    const char *op = c.oper == HOSTOS_NPUOBJ_CREATE ? "create" : c.oper == HOSTOS_NPUOBJ_UPDATE ? "update"
                     : c.oper == HOSTOS_NPUOBJ_DELETE ? "delete" : nullptr;
    if (op == nullptr) continue;
    if (c.table_id == table_of("destmap")) out.push_back(std::string("destmap ") + op);
    if (c.table_id == table_of("lagport")) out.push_back(std::string("lagport ") + op);
  }
  return out;
}

// The bundle's entry names kBundle as both interface and aggregate. In the arrays the tests pass
// it comes first, with the members after it, so reply 0 belongs to the bundle and reply k to
// member k.
dpa_qosea_bulk_dest_entry bundle_entry(uint32_t type = QOSEA_BULK_LAGPORT_UPDATE) {
  dpa_qosea_bulk_dest_entry e{};
  e.ifh = kBundle;
  e.aggr_intf = kBundle;
  e.main_ifh = kMain;
  e.type = type;
  return e;
}
// The slot comes from mbr_index and not from the position in the array; main_ifh and type stay
// zero for members.
dpa_qosea_bulk_dest_entry member_entry(uint32_t ifh, uint8_t slot, uint8_t weight, uint8_t npu) {
  dpa_qosea_bulk_dest_entry e{};
  e.ifh = ifh;
  e.aggr_intf = kBundle;
  e.mbr_index = slot;
  e.weight = weight;
  e.npu_id = npu;
  return e;
}

class QoseaDestmap : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    world_intf(kPort, "HundredGigE0/0/0/0", 1, 0);
    world_intf(kSub, "HundredGigE0/0/0/0.5", HOSTOS_IM_TYPE_SUBINTF, 0, kPort);
    world_intf(kOtherPort, "HundredGigE0/0/0/1", 1, 0);
    ASSERT_EQ(world_up(), 0u);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    // The kept inheritance record is a process-wide pointer, so one left by an earlier case could
    // be applied to a map created here. It is dropped both before and after each case.
    dpa_qosea_dist_sub_ifhs_drop();
  }
  void TearDown() override {
    dpa_qosea_dist_sub_ifhs_drop();
    world_down();
    // The buffers belong to this case's run directory.
    qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
    // Cleared together with the two buffers above, so that no later case traces through a pointer
    // into a run directory that is gone.
    qos_ea_ltr_ptr = nullptr;
    QoseaTest::TearDown();
  }
  // A LAG port of kBundle with members in slots 0.. (and their destination maps).
  void existing_lag(const std::vector<uint32_t> &members) {
    // Builds the bundle with the CREATE type, then one map per member under kBundle, and only then
    // the port. Tests that count creates must allow for these calls, while UPDATE counts start
    // from zero after it.
    std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(QOSEA_BULK_LAGPORT_CREATE)};
    for (size_t i = 0; i < members.size(); ++i) {
      e.push_back(member_entry(members[i], static_cast<uint8_t>(i), 1, 0));
      dpa_qosea_destmap_entry dm{members[i], kBundle, members[i], 0, 0};
      // Starts at zero for every member, so the nonzero check below proves that this very create
      // returned a port.
      uint16_t sys_port = 0;
      ASSERT_EQ(dpa_qosea_destmap_create(&dm, &sys_port, 0), 0u);
      ASSERT_NE(sys_port, 0);
    }
    // These replies are passed in zeroed, without the system ports just obtained. Tests built on
    // this helper should therefore not expect the members' "sys_port" in the LAG port to match
    // their maps.
    std::vector<dpa_qosea_bulk_dest_reply> r(e.size());
    // The two counts are bundles and members separately, unlike dpa_qosea_lagport_update, which
    // takes the total number of entries including the bundle.
    ASSERT_EQ(dpa_qosea_lagport_create_update(e.data(), 1, static_cast<uint32_t>(members.size()), r.data()), 0u);
  }
};

TEST_F(QoseaDestmap, LocalCreateProgramsTheMapAndReturnsItsSystemPort) {
  // The rack is seeded on the TM port of the VOQ owner, which is where the create is expected to
  // find it.
  put_port(kPort, 0, 0, "rack", 3);
  dpa_qosea_destmap_entry e{kPort, 0, kPort, 0, 0x99};
  uint16_t sys_port = 0;
  ASSERT_EQ(dpa_qosea_destmap_create(&e, &sys_port, 0), 0u);
  // The store holds no destination map before this, so the create gets the first system port the
  // simulator hands out.
  EXPECT_EQ(sys_port, HOSTOS_NPUOBJ_SYSPORT_FIRST);
  EXPECT_EQ(dm_field(kPort, 0, "sys_port_id"), sys_port);
  EXPECT_EQ(dm_field(kPort, 0, "rack"), 3u);
  EXPECT_EQ(dm_field(kPort, 0, "default_voq_intf_or_spi_intf"), kPort);
  EXPECT_EQ(dm_field(kPort, 0, "spi_id"), 0x99u);

  // Again: the map is there, which is success, with the same port.
  uint16_t again = 0;
  EXPECT_EQ(dpa_qosea_destmap_create(&e, &again, 0), 0u);
  EXPECT_EQ(again, sys_port);
  EXPECT_EQ(hostos_npuobj_ctl_count(table_of("destmap")), 1u);

  // No TM port of the VOQ owner: this card's rack.
  dpa_qosea_destmap_entry other{kOtherPort, 0, kOtherPort, 0, 0};
  // No port was seeded for kOtherPort, so the rack falls back to the one in the global context,
  // not to the 3 seen above.
  ASSERT_EQ(dpa_qosea_destmap_create(&other, &again, 0), 0u);
  const ofa_global_ctx *g = ofa_get_global_ctx();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(dm_field(kOtherPort, 0, "rack"), g->rack);

  // An update marks the flags for the inheritance to set.
  ASSERT_EQ(dpa_qosea_destmap_create(&other, &again, 1), 0u);
  // 0xFF is what the last argument of 1 leaves when there is no parent record to inherit from.
  EXPECT_EQ(dm_field(kOtherPort, 0, "tc_match_flags"), 0xFFu);
}

TEST_F(QoseaDestmap, CreateFailuresAreReportedAndLeaveTheSystemPort) {
  const uint32_t codes[] = {DPA_RC_ALLOC_EXHAUSTED, DPA_RC_QOS_2400};
  for (uint32_t code : codes) {
    // The failure is armed for one call and set again in each round, so each code is tested on its
    // own.
    ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table_of("destmap"), HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                                     static_cast<int>(code), 0, 1),
              0);
    dpa_qosea_destmap_entry e{kPort, 0, kPort, 0, 0};
    // A marker value: if it is still there after the call, the failed create did not write its
    // output.
    uint16_t sys_port = 0xBEEF;
    EXPECT_EQ(dpa_qosea_destmap_create(&e, &sys_port, 0), code);
    EXPECT_EQ(sys_port, 0xBEEF);
    EXPECT_FALSE(has_destmap(kPort, 0));
    const auto errs = trace_ids("qos_ea/errors");
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ(errs.back(), qosea::tp::int_err_destmap_create);
    // With 1 as the last argument the remote call expects an existing map. The failed create left
    // none, so it answers not found and creates nothing.
    EXPECT_EQ(dpa_qosea_destmap_remote_create(kPort, 0, 0, kPort, 0, 0, 1), DPA_RC_NOT_FOUND);
  }
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table_of("destmap"), HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_QOS_2400), 0, 1),
            0);
  // With 0 as the last argument the same function does create, and the store's code comes back
  // unchanged.
  EXPECT_EQ(dpa_qosea_destmap_remote_create(kPort, kBundle, 5, kOtherPort, 2000, 1, 0), DPA_RC_QOS_2400);
  EXPECT_FALSE(has_destmap(kPort, kBundle));
}

TEST_F(QoseaDestmap, RemoteMapsCarryTheGivenPortAndPicDetails) {
  EXPECT_EQ(dpa_qosea_destmap_remote_create(kPort, kBundle, 5, kOtherPort, 2000, 1, 0), 0u);
  EXPECT_EQ(dm_field(kPort, kBundle, "sys_port_id"), 2000u);
  EXPECT_EQ(dm_field(kPort, kBundle, "spi_id"), 5u);
  EXPECT_EQ(dm_field(kPort, kBundle, "default_voq_intf_or_spi_intf"), kOtherPort);
  EXPECT_EQ(dm_field(kPort, kBundle, "rack"), 1u);
  // Repeating the identical create is success, just as for local maps.
  EXPECT_EQ(dpa_qosea_destmap_remote_create(kPort, kBundle, 5, kOtherPort, 2000, 1, 0), 0u);

  EXPECT_EQ(dpa_qosea_destmap_remote_create_from_pic(kOtherPort, 0, 1500, 256, 12, 4, 1, 1, 2), 0u);
  struct row {
    const char *field;
    uint64_t value;
  };
  // Each value is distinct where possible, so that swapped arguments show up; unit and core are
  // both 1 and would not reveal a swap between them.
  for (const row &r : {row{"sys_port_id", 1500}, row{"voq_base", 256}, row{"pp_port", 12}, row{"slot", 4},
                       row{"unit", 1}, row{"core", 1}, row{"rack", 2}})
    EXPECT_EQ(dm_field(kOtherPort, 0, r.field), r.value) << r.field;
  EXPECT_EQ(dpa_qosea_destmap_remote_create_from_pic(kOtherPort, 0, 1500, 256, 12, 4, 1, 1, 2), 0u);

  EXPECT_EQ(dpa_qosea_destmap_remote_delete(kPort, kBundle), 0u);
  EXPECT_FALSE(has_destmap(kPort, kBundle));
  EXPECT_EQ(dpa_qosea_destmap_remote_delete(kPort, kBundle), 0u);  // gone already: done
}

TEST_F(QoseaDestmap, DeleteLeavesAMapItsTmPortStillUses) {
  put_destmap(kMbrA, kBundle, "rack", 0);
  put_port(kMbrA, kBundle, 0, "port_speed", 1);
  dpa_qosea_destmap_del_entry e{kMbrA, kBundle, 0};
  // The call reports success although the map stays: a TM port with the same interface, aggregate
  // and instance 0 still needs it. The zero delete count shows that the store was not even asked.
  EXPECT_EQ(dpa_qosea_destmap_delete(&e), 0u);
  EXPECT_TRUE(has_destmap(kMbrA, kBundle));
  EXPECT_EQ(calls_of("destmap", HOSTOS_NPUOBJ_DELETE), 0u);

  // Under a shared instance the port is keyed by the instance.
  dpa_qosea_destmap_del_entry spi{kMbrA, kBundle, 0x31};
  // The seeded port lies under instance 0, so a lookup under 0x31 finds no user and the map is
  // deleted. The repeat below finds no map, which is also success.
  EXPECT_EQ(dpa_qosea_destmap_delete(&spi), 0u);
  EXPECT_FALSE(has_destmap(kMbrA, kBundle));
  EXPECT_EQ(dpa_qosea_destmap_delete(&spi), 0u);

  put_destmap(kMbrB, kBundle, "rack", 0);
  // kMbrB has no TM port, so its delete does reach the store and meets this failure.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table_of("destmap"), HOSTOS_NPUOBJ_DELETE), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_QOS_2400), 0, 1),
            0);
  dpa_qosea_destmap_del_entry b{kMbrB, kBundle, 0};
  EXPECT_EQ(dpa_qosea_destmap_delete(&b), DPA_RC_QOS_2400);
  EXPECT_TRUE(has_destmap(kMbrB, kBundle));
}

TEST_F(QoseaDestmap, SubInterfaceMapInheritsItsParentsTcRangeFlags) {
  if_qos *parent = world_record(kPort, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(parent, nullptr);
  parent->is_tc_range = 1;
  parent->match_flags = 0x06;
  // The parent's record must be in the database before the sub-interface's map is created, since
  // the create reads the flags from there. kPort itself needs no destination map.
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), parent), 0u);
  dpa_qosea_destmap_entry e{kSub, 0, kSub, 0, 0};
  uint16_t sys_port = 0;
  ASSERT_EQ(dpa_qosea_destmap_create(&e, &sys_port, 0), 0u);
  EXPECT_NE(sys_port, 0);
  EXPECT_EQ(dm_field(kSub, 0, "tc_match_flags"), 0x06u);
}

TEST_F(QoseaDestmap, KeptRecordAppliesOnlyToTheMapItWasKeptFor) {
  // 0x55 differs from both the kept match (0x0C) and the kept parent match (0xFF), so any early
  // application of the record would be visible.
  put_destmap(kSub, 0, "tc_match_flags", 0x55);
  auto *rec = static_cast<sub_ifhs_data *>(calloc(1, sizeof(sub_ifhs_data)));
  ASSERT_NE(rec, nullptr);
  rec->p_match = 0xFF;
  rec->match = 0x0C;
  rec->count = 1;
  rec->sub_ifhs[0] = kSub;
  // Kept for interface kPort with aggregate 0; both must match before a create applies it.
  ASSERT_EQ(dpa_qosea_dist_sub_ifhs_keep(rec, kPort, 0), 0u);
  // The caller's record is freed at once while the kept one is applied later, so keeping has to
  // take a copy.
  free(rec);
  ASSERT_NE(dist_sub_ifhs_data, nullptr);

  uint16_t sys_port = 0;
  dpa_qosea_destmap_entry other{kOtherPort, 0, kOtherPort, 0, 0};
  ASSERT_EQ(dpa_qosea_destmap_create(&other, &sys_port, 0), 0u);
  EXPECT_NE(dist_sub_ifhs_data, nullptr);
  EXPECT_EQ(dm_field(kSub, 0, "tc_match_flags"), 0x55u);
  // The right interface under the wrong aggregate: a check on the interface alone would apply the
  // record here.
  dpa_qosea_destmap_entry same_ifh_other_aggr{kPort, kBundle, kPort, 0, 0};
  ASSERT_EQ(dpa_qosea_destmap_create(&same_ifh_other_aggr, &sys_port, 0), 0u);
  EXPECT_NE(dist_sub_ifhs_data, nullptr);
  EXPECT_EQ(dm_field(kSub, 0, "tc_match_flags"), 0x55u);

  dpa_qosea_destmap_entry target{kPort, 0, kPort, 0, 0};
  // The exact target: the create writes 0x0C to kSub's map, then releases the record and clears
  // the pointer, so it is applied once.
  ASSERT_EQ(dpa_qosea_destmap_create(&target, &sys_port, 0), 0u);
  EXPECT_EQ(dist_sub_ifhs_data, nullptr);
  EXPECT_EQ(dm_field(kSub, 0, "tc_match_flags"), 0x0Cu);
}

TEST_F(QoseaDestmap, LagCreateWritesMembersReferenceAndAnswersIdAndGport) {
  // Slots 3 and 0 are given out of order and with a gap, so that writing by array position instead
  // of by mbr_index would fail.
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(QOSEA_BULK_LAGPORT_CREATE),
                                           member_entry(kMbrA, 3, 2, 0), member_entry(kMbrB, 0, 5, 1)};
  std::vector<dpa_qosea_bulk_dest_reply> r(3);
  // The replies are also input here: this call takes each member's system port from its reply
  // entry and creates no member maps itself.
  r[1].sys_port = 1100;
  r[2].sys_port = 1101;
  ASSERT_EQ(dpa_qosea_lagport_create_update(e.data(), 1, 2, r.data()), 0u);
  EXPECT_EQ(lag_field(kBundle, "create_opt"), 1u);
  EXPECT_EQ(lag_field(kBundle, "lag_id_rid_level"), dnx_qosea_lag_profile.lag_id_level);
  EXPECT_EQ(lag_field(kBundle, "main_intf_lagport_refkey"), kMain);
  EXPECT_EQ(lag_field(kBundle, "is_main"), 0u);
  struct slot_row {
    uint32_t slot, mifh, sys_port, npu, weight;
  };
  for (const slot_row &s : {slot_row{3, kMbrA, 1100, 0, 2}, slot_row{0, kMbrB, 1101, 1, 5}}) {
    EXPECT_EQ(lag_field(kBundle, "active", s.slot), 1u) << s.slot;
    EXPECT_EQ(lag_field(kBundle, "mifh", s.slot), s.mifh);
    EXPECT_EQ(lag_field(kBundle, "sys_port", s.slot), s.sys_port);
    EXPECT_EQ(lag_field(kBundle, "mbr_npu_id", s.slot), s.npu);
    EXPECT_EQ(lag_field(kBundle, "weight", s.slot), s.weight);
  }
  // Slot 1 lies in the gap between the members and must stay inactive.
  EXPECT_EQ(lag_field(kBundle, "active", 1), 0u);
  const uint64_t id = lag_field(kBundle, "lag_id");
  EXPECT_EQ(r[0].sys_port, id);
  // The gport is the LAG id with 0x0c000000 set above it; an id of 5 would give 0x0c000005.
  EXPECT_EQ(r[0].gport, 0x0c000000u | id);
  const auto evts = trace_ids("qos_ea/int_evts");
  EXPECT_EQ(std::count(evts.begin(), evts.end(), qosea::tp::int_lagport_write), 1);

  // Created again: nothing is written and the port is reported as it is.
  const uint64_t writes = calls_of("lagport", HOSTOS_NPUOBJ_CREATE) + calls_of("lagport", HOSTOS_NPUOBJ_UPDATE);
  std::vector<dpa_qosea_bulk_dest_reply> r2(3);
  // The member count is 0 this time, yet slot 3 is still active afterwards: an existing port is
  // not rewritten to match the request.
  ASSERT_EQ(dpa_qosea_lagport_create_update(e.data(), 1, 0, r2.data()), 0u);
  EXPECT_EQ(calls_of("lagport", HOSTOS_NPUOBJ_CREATE) + calls_of("lagport", HOSTOS_NPUOBJ_UPDATE), writes);
  EXPECT_EQ(r2[0].sys_port, id);
  EXPECT_EQ(lag_field(kBundle, "active", 3), 1u);
}

TEST_F(QoseaDestmap, LagSlotBeyondTheProfileIsRefusedBeforeAnyWrite) {
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  ASSERT_GT(max, 0u);
  // Slots are 8 bits wide. With a maximum of 256 the cast below would wrap to slot 0, a valid one,
  // and the refusal would not be tested.
  ASSERT_LT(max, 256u);
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(QOSEA_BULK_LAGPORT_CREATE), member_entry(kMbrA, 0, 1, 0),
                                           member_entry(kMbrB, static_cast<uint8_t>(max), 1, 0)};
  std::vector<dpa_qosea_bulk_dest_reply> r(3);
  // Valid slots run from 0 to max - 1, so max is the first bad one. The entry for kMbrA is valid,
  // but nothing is written for it either, because all slots are checked first.
  EXPECT_EQ(dpa_qosea_lagport_create_update(e.data(), 1, 2, r.data()), 0x4f9c005fu);
  EXPECT_FALSE(has_lag(kBundle));
  EXPECT_TRUE(call_order().empty());
}

TEST_F(QoseaDestmap, LagUpdateOfANewBundleCreatesMemberMapsThenThePort) {
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(), member_entry(kMbrA, 0, 1, 0), member_entry(kMbrB, 1, 1, 0)};
  std::vector<dpa_qosea_bulk_dest_reply> r(3);
  ASSERT_EQ(dpa_qosea_lagport_update(e.data(), 3, r.data()), 0u);
  // Member maps come first because the LAG port stores the system ports that their creation
  // returns.
  EXPECT_EQ(call_order(), (std::vector<std::string>{"destmap create", "destmap create", "lagport create"}));
  EXPECT_EQ(lag_field(kBundle, "create_opt"), 1u);
  for (uint32_t k : {1u, 2u}) {
    EXPECT_EQ(r[k].sys_port, dm_field(e[k].ifh, kBundle, "sys_port_id"));
    // Entry k sits in slot k - 1, since the two members were given slots 0 and 1 behind the
    // bundle's entry.
    EXPECT_EQ(lag_field(kBundle, "sys_port", k - 1), r[k].sys_port);
    EXPECT_NE(r[k].sys_port, 0);
  }
  EXPECT_EQ(dm_field(kMbrA, kBundle, "default_voq_intf_or_spi_intf"), kMbrA);
  EXPECT_EQ(r[0].gport, 0x0c000000u | lag_field(kBundle, "lag_id"));
}

TEST_F(QoseaDestmap, LagUpdateWithOnlyTheBundleRemovesEveryMember) {
  existing_lag({kMbrA, kMbrB});
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry()};
  std::vector<dpa_qosea_bulk_dest_reply> r(1);
  // A count of 1 means the bundle alone, which is a request for an empty member list: every slot
  // is cleared and the old members' maps are deleted.
  ASSERT_EQ(dpa_qosea_lagport_update(e.data(), 1, r.data()), 0u);
  for (uint32_t s = 0; s < dnx_qosea_lag_profile.max_members; ++s) EXPECT_EQ(lag_field(kBundle, "active", s), 0u) << s;
  EXPECT_FALSE(has_destmap(kMbrA, kBundle));
  EXPECT_FALSE(has_destmap(kMbrB, kBundle));
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 0);

  // A bundle whose LAG port is gone: the read's code.
  ASSERT_EQ(dpa_qosea_lagport_delete(&e[0], 0), 0u);
  // With no members to add, the update does not create a missing port, unlike the update of a new
  // bundle that brings members.
  EXPECT_EQ(dpa_qosea_lagport_update(e.data(), 1, r.data()), DPA_RC_NOT_FOUND);
}

TEST_F(QoseaDestmap, LagUpdateReplacesMembersAndDropsTheOldOnesMaps) {
  existing_lag({kMbrA, kMbrB});
  // kMbrB moves from slot 1 to slot 0 and kMbrC takes slot 1. The old members must be compared by
  // interface and not by slot, or kMbrB's map would be dropped although it stays.
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(), member_entry(kMbrB, 0, 1, 0), member_entry(kMbrC, 1, 1, 0)};
  std::vector<dpa_qosea_bulk_dest_reply> r(3);
  ASSERT_EQ(dpa_qosea_lagport_update(e.data(), 3, r.data()), 0u);
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 0);
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrB), 1);
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrC), 1);
  EXPECT_FALSE(has_destmap(kMbrA, kBundle));
  EXPECT_TRUE(has_destmap(kMbrB, kBundle));
  EXPECT_TRUE(has_destmap(kMbrC, kBundle));
  // Removal and addition go out in a single write of the port, with no intermediate member list in
  // between.
  EXPECT_EQ(calls_of("lagport", HOSTOS_NPUOBJ_UPDATE), 1u);
}

TEST_F(QoseaDestmap, MemberMapFailureStopsTheUpdateWithoutTouchingThePort) {
  existing_lag({kMbrA});
  // Armed after existing_lag, whose own map creation would otherwise use up the single failure.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table_of("destmap"), HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_ALLOC_EXHAUSTED), 0, 1),
            0);
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(), member_entry(kMbrB, 0, 1, 0)};
  std::vector<dpa_qosea_bulk_dest_reply> r(2);
  // The update itself answers 11; the store's real code is found in the failing member's reply.
  EXPECT_EQ(dpa_qosea_lagport_update(e.data(), 2, r.data()), 11u);
  EXPECT_EQ(r[1].code, DPA_RC_ALLOC_EXHAUSTED);
  EXPECT_EQ(calls_of("lagport", HOSTOS_NPUOBJ_UPDATE), 0u);
  // The request would have put kMbrB in slot 0, where kMbrA sits. The old member and its map
  // survive because the port is written only after all member maps succeed.
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 1);
  EXPECT_TRUE(has_destmap(kMbrA, kBundle));
}

TEST_F(QoseaDestmap, LagUpdateWithMoreMembersThanSlotsIsRefusedFirst) {
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry()};
  // The loop adds max + 1 members. The modulo keeps each slot number valid, so it is the count
  // that gets refused and not a slot: with a maximum of 16, the last member would get slot 0
  // again.
  for (uint32_t i = 0; i <= max; ++i) e.push_back(member_entry(0x8000 + i, static_cast<uint8_t>(i % max), 1, 0));
  std::vector<dpa_qosea_bulk_dest_reply> r(e.size());
  EXPECT_EQ(dpa_qosea_lagport_update(e.data(), static_cast<uint32_t>(e.size()), r.data()), 0x4f9c005fu);
  EXPECT_TRUE(call_order().empty());
  EXPECT_EQ(hostos_npuobj_ctl_count(table_of("destmap")), 0u);
  // At the limit it fits.
  e.pop_back();
  r.resize(e.size());
  // After the pop there are exactly max members, each in its own slot from 0 to max - 1.
  EXPECT_EQ(dpa_qosea_lagport_update(e.data(), static_cast<uint32_t>(e.size()), r.data()), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_count(table_of("destmap")), max);
}

TEST_F(QoseaDestmap, LagDeleteCodesAndMemberMaps) {
  dpa_qosea_bulk_dest_entry b = bundle_entry(QOSEA_BULK_LAGPORT_DELETE);
  EXPECT_EQ(dpa_qosea_lagport_delete(&b, 0), 0u);  // no LAG port: nothing to do
  EXPECT_EQ(dpa_qosea_lagport_delete(&b, 1), 0u);

  existing_lag({kMbrA, kMbrB});
  // One failing delete: the port stays and the code is returned, and the next delete goes through.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table_of("lagport"), HOSTOS_NPUOBJ_DELETE), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_QOS_2400), 0, 1),
            0);
  EXPECT_EQ(dpa_qosea_lagport_delete(&b, 0), DPA_RC_QOS_2400);
  EXPECT_TRUE(has_lag(kBundle));

  b.type = QOSEA_BULK_LAGPORT_DELETE_DESTMAPS;
  // The second argument of 1 also deletes the maps of the members, which are read from the port
  // and not passed by the caller.
  EXPECT_EQ(dpa_qosea_lagport_delete(&b, 1), 0u);
  EXPECT_FALSE(has_lag(kBundle));
  EXPECT_FALSE(has_destmap(kMbrA, kBundle));
  EXPECT_FALSE(has_destmap(kMbrB, kBundle));
  const auto order = call_order();
  ASSERT_FALSE(order.empty());
  // The log ends with a map, so the port's delete is not the last step: the maps still go after
  // the port that refers to them.
  EXPECT_EQ(order.back(), "destmap delete");
}

TEST_F(QoseaDestmap, MemberCheckAnswersOnlyForAReadablePortThatHasIt) {
  // There is no LAG port yet, and the check answers 0 rather than an error code.
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 0);
  existing_lag({});
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 0);
  // The second call finds the port already there; the helper's assertions require that to succeed
  // as well.
  existing_lag({});
  // Slot 5 with all lower slots empty: the search must not stop at the first inactive slot.
  std::vector<dpa_qosea_bulk_dest_entry> e{bundle_entry(), member_entry(kMbrA, 5, 1, 0)};
  std::vector<dpa_qosea_bulk_dest_reply> r(2);
  ASSERT_EQ(dpa_qosea_lagport_update(e.data(), 2, r.data()), 0u);
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrA), 1);
  EXPECT_EQ(dpa_qosea_check_mbr_in_lagport(kBundle, kMbrB), 0);
  uint32_t members[64] = {};
  uint16_t n = 0;
  uint32_t gport = 0;
  ASSERT_EQ(dpa_qosea_lagport_mbrs_get(kBundle, &gport, &n, members), 0u);
  EXPECT_EQ(n, 1);
  // The list is packed, so the member in slot 5 comes out at index 0.
  EXPECT_EQ(members[0], kMbrA);
  EXPECT_EQ(gport, lag_field(kBundle, "gport"));
}

TEST_F(QoseaDestmap, RemoteCreditIsCreatedOnceWithTheRequestedSize) {
  uint32_t fap = 0;
  // The object's key is the FAP id worked out from rack, slot and unit, so the test asks the same
  // address service for it.
  ASSERT_EQ(fia_hal_get_fapid(0, 1, 0, &fap), 0);
  // The last argument selects the size: 0 gives 2240 credits, 1 gives 6144.
  EXPECT_EQ(dpa_qosea_tm_remote_credit_set(0, 1, 0, 0), 0u);
  uint64_t credits = 0;
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap, sizeof fap, "remote_credits", 0, 0, &credits), 0);
  EXPECT_EQ(credits, 2240u);
  uint64_t slot = 0;
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap, sizeof fap, "slot", 0, 0, &slot), 0);
  EXPECT_EQ(slot, 1u);
  // The FAP has its object: a request with the other size changes nothing.
  EXPECT_EQ(dpa_qosea_tm_remote_credit_set(0, 1, 0, 1), 0u);
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap, sizeof fap, "remote_credits", 0, 0, &credits), 0);
  EXPECT_EQ(credits, 2240u);
  // The second request succeeded without another create, so the first size set for a FAP stays.
  EXPECT_EQ(calls_of("tmremotecredit", HOSTOS_NPUOBJ_CREATE), 1u);

  uint32_t fap2 = 0;
  ASSERT_EQ(fia_hal_get_fapid(0, 2, 0, &fap2), 0);
  EXPECT_EQ(dpa_qosea_tm_remote_credit_set(0, 2, 0, 1), 0u);
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap2, sizeof fap2, "remote_credits", 0, 0, &credits), 0);
  EXPECT_EQ(credits, 6144u);
  // A FAP that cannot be named: the address service's code, no object.
  EXPECT_NE(dpa_qosea_tm_remote_credit_set(0xFFFF, 0xFFFF, 0xFFFF, 1), 0u);
  // Only the FAPs of slots 1 and 2 have objects; the refused request left nothing behind.
  EXPECT_EQ(hostos_npuobj_ctl_count(table_of("tmremotecredit")), 2u);

  // From a VOQ create request: its rack, slot, unit and credit value.
  dpa_qosea_voq_create_req req{};
  req.rack = 0;
  req.slot = 3;
  req.npu = 1;
  req.credit_size = 1;
  uint32_t fap3 = 0;
  // Slot 3 and unit 1 name a FAP not used above, so the object read below can only come from this
  // request.
  ASSERT_EQ(fia_hal_get_fapid(0, 3, 1, &fap3), 0);
  EXPECT_EQ(dpa_qosea_tm_set_remote_credit_size(&req), 0u);
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap3, sizeof fap3, "remote_credits", 0, 0, &credits), 0);
  EXPECT_EQ(credits, 6144u);
  uint64_t unit = 0;
  ASSERT_EQ(hostos_npuobj_ctl_get(table_of("tmremotecredit"), &fap3, sizeof fap3, "unit", 0, 0, &unit), 0);
  EXPECT_EQ(unit, 1u);
}

}  // namespace

}  // namespace destmap_test
