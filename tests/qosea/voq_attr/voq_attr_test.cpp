// TM port attributes and the COS/TC inheritance, asserted on the objects the NPU object store holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_classify.h"
#include "qosea_tp.h"
#include "qosea_voq_attr.h"
#include "qosea_world.h"

namespace voq_attr_test {

namespace {

using namespace qoseatest;

// Three sub-interfaces under one main interface, plus a port of its own. The walk over
// sub-interfaces is expected in the order A, B, C, which both the recorded list and the failure
// case depend on.
constexpr uint32_t kMain = 0x1000, kSubA = 0x1001, kSubB = 0x1002, kSubC = 0x1003, kOther = 0x2000;
// An arbitrary refusal injected into the object store; the case that uses it expects a different
// code back, so the two must not be made equal.
constexpr uint32_t kRefused = 0x4f9c0a00u;

uint32_t tbl(const char *name) { return hostos_npuobj_ctl_table_id(name); }

// The key goes to the store as raw bytes, so the members not named here have to be zero for a
// lookup to match.
dpa_tmport_key port_key(uint32_t intf, uint32_t aggr = 0, uint64_t spi = 0) {
  dpa_tmport_key k{};
  k.intf = intf;
  k.aggr_intf = aggr;
  k.spi_id = spi;
  return k;
}

// Writing one field is enough to make the port exist, and its other fields then read as 0.
// Attribute writes do not create a port, so each case seeds the ports it expects to be updated.
void seed_port(const dpa_tmport_key &k, const char *field, uint32_t v) {
  ASSERT_EQ(hostos_npuobj_ctl_put(tbl("tmport"), &k, sizeof k, field, 0, &v, sizeof v), 0) << field;
}

// A numeric field of a TM port; ~0 when the port or field cannot be read.
uint64_t port_field(const dpa_tmport_key &k, const char *field) {
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(tbl("tmport"), &k, sizeof k, field, 0, 0, &v) != 0) return ~0ull;
  return v;
}

// Interface in the low half, aggregate in the high half: member 0x2000 with sub-interface 0x1002
// gives 0x0000100200002000. The cast must come before the shift, since shifting a 32-bit value by
// 32 is undefined.
uint64_t dm_key(uint32_t intf, uint32_t aggr) { return intf | static_cast<uint64_t>(aggr) << 32; }

void seed_destmap(uint32_t intf, uint32_t aggr, uint32_t tc) {
  const uint64_t k = dm_key(intf, aggr);
  ASSERT_EQ(hostos_npuobj_ctl_put(tbl("destmap"), &k, sizeof k, "tc_match_flags", 0, &tc, sizeof tc), 0);
}

// Returns ~0 for a map that cannot be read. No case expects that value, so a missing map fails the
// comparison instead of passing as cleared flags.
uint64_t destmap_tc(uint32_t intf, uint32_t aggr) {
  const uint64_t k = dm_key(intf, aggr);
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(tbl("destmap"), &k, sizeof k, "tc_match_flags", 0, 0, &v) != 0) return ~0ull;
  return v;
}

// A running total, so cases compare it before and after a call. It catches a write that happens to
// store the value already there, which reading the flags back would miss.
uint64_t destmap_updates() { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(tbl("destmap"), HOSTOS_NPUOBJ_UPDATE)); }

// The record comes from calloc, so it has to go back through free and not delete.
struct rec_free {
  void operator()(sub_ifhs_data *p) const { free(p); }
};
// Zeroed memory makes a new record an empty list (count 0) that is not marked as a bundle's;
// p_match starts at 0 too, and cases that want no flags of the interface's own set it to 0xFF.
std::unique_ptr<sub_ifhs_data, rec_free> new_rec() {
  return std::unique_ptr<sub_ifhs_data, rec_free>(static_cast<sub_ifhs_data *>(calloc(1, sizeof(sub_ifhs_data))));
}

class QoseaVoqAttr : public QoseaTest {
 protected:
  // Interfaces are registered before the world comes up, and tracing is started because several
  // cases count the entries in the error trace.
  void SetUp() override {
    QoseaTest::SetUp();
    world_intf(kMain, "HundredGigE0/0/0/0", 1, 0);
    world_intf(kSubA, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kSubB, "HundredGigE0/0/0/0.2", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kSubC, "HundredGigE0/0/0/0.3", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kOther, "HundredGigE0/0/0/1", 1, 0);
    ASSERT_EQ(world_up(), 0u);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    // 0x55 is a marker that no case passes as flags, so a map still holding it was not written.
    for (uint32_t s : {kSubA, kSubB, kSubC}) seed_destmap(s, 0, 0x55);
  }
  void TearDown() override {
    world_down();
    // The buffers belong to this case's run directory.
    qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
    qos_ea_ltr_ptr = nullptr;
    QoseaTest::TearDown();
  }
  // An egress policy record on NPU 0.
  if_qos *egress(uint32_t ifh, uint32_t ea_type, uint32_t is_tc_range, uint8_t match_flags, uint32_t parent = 0) {
    if_qos *r = world_record(ifh, 1, 0, ea_type, nullptr, 0, parent);
    // A fatal assertion cannot be used in a function that returns a value, so the null record is
    // reported here and the return below keeps it from being dereferenced.
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    r->is_tc_range = is_tc_range;
    r->match_flags = match_flags;
    // The database keeps this very record and not a copy: a case that changes a field through the
    // returned pointer changes what the agent sees next.
    EXPECT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), r), 0u);
    return r;
  }
};

// COS 1 to 7 use reference n + 1, so 3 goes to refhdl4 and 7 to refhdl8. COS 0, and values past 7
// such as 8 and 200, fall to refhdl1.
TEST_F(QoseaVoqAttr, RateProfileReferencesFollowTheCosMapping) {
  const dpa_tmport_key k = port_key(kMain);
  seed_port(k, "port_speed", 100000);
  struct row {
    uint32_t cos;
    const char *field;
  };
  const row rows[] = {{0, "tmrateprofile_refhdl1"}, {8, "tmrateprofile_refhdl1"}, {1, "tmrateprofile_refhdl2"},
                      {7, "tmrateprofile_refhdl8"}, {3, "tmrateprofile_refhdl4"}, {200, "tmrateprofile_refhdl1"}};
  uint64_t h = 0x40800000010ull;
  for (const row &r : rows) {
    // A new handle for each row: COS 0 and 8 share a field, so with a fixed handle the second
    // write could fail unnoticed.
    ++h;
    ASSERT_EQ(dpa_qosea_intf_rate_profile_set(kMain, 0, 0, 0, r.cos, h), 0u) << r.cos;
    EXPECT_EQ(port_field(k, r.field), h) << r.cos;
    // Every plain attribute write leaves the match flags at 0xFF.
    EXPECT_EQ(port_field(k, "tc_match_flags"), 0xFFu);
    uint64_t got = 0;
    uint32_t speed = 0;
    // Reading back by COS has to choose the same field as the write, and it returns the port's
    // seeded speed along with the handle.
    ASSERT_EQ(dpa_qosea_intf_rate_profile_obj_handle_get(kMain, 0, 0, 0, r.cos, &got, &speed), 0u);
    EXPECT_EQ(got, h) << r.cos;
    EXPECT_EQ(speed, 100000u);
  }
}

TEST_F(QoseaVoqAttr, AttributeWritesNameThePortByItsTmKey) {
  // A shared instance's port lives under its own interface without aggregate; a plain one under (ifh, aggr).
  const dpa_tmport_key spi = port_key(kOther, 0, 0x77);
  const dpa_tmport_key plain = port_key(kSubA, kMain);
  seed_port(spi, "port_speed", 1);
  seed_port(plain, "port_speed", 1);
  // With a nonzero instance id the key is built from kOther and 0x77, and kSubA and kMain play no
  // part. With id 0, as in the profile write below, the key is (kSubA, kMain).
  ASSERT_EQ(dpa_qosea_intf_voq_compensation_set(kSubA, kMain, 0x77, kOther, -24), 0u);
  // Both sides are cut to 32 bits, so the comparison does not depend on how the store widens a
  // negative number to 64.
  EXPECT_EQ(static_cast<uint32_t>(port_field(spi, "voq_compensation")), static_cast<uint32_t>(-24));
  EXPECT_EQ(port_field(plain, "voq_compensation"), 0u);
  ASSERT_EQ(dpa_qosea_intf_voq_ips_profile_set(kSubA, kMain, 0, 0, 0xC0), 0u);
  EXPECT_EQ(port_field(plain, "cos_prio_bmap"), 0xC0u);
  EXPECT_EQ(port_field(spi, "cos_prio_bmap"), 0u);
  // A port that is not there: the object client's code, traced as an error.
  const size_t errs = trace_ids("qos_ea/errors").size();
  // The port of kSubB was never seeded. The write reports it as not found, without creating it,
  // and leaves exactly one error entry.
  EXPECT_EQ(dpa_qosea_intf_voq_ips_profile_set(kSubB, kMain, 0, 0, 0xC0), DPA_RC_NOT_FOUND);
  EXPECT_EQ(trace_ids("qos_ea/errors").size(), errs + 1);
}

TEST_F(QoseaVoqAttr, VoqBaseReadsCountQueuesAndWriteOnlyOnSuccess) {
  const dpa_tmport_key k = port_key(kMain);
  seed_port(k, "voq_base", 40);
  seed_port(k, "conn_map", 0x1234);
  uint32_t base = 7, map = 9;
  dpa_qosea_get_voq_base(kMain, 0, 0, 0, &base);
  // The port stores its base in groups of eight queues, so 40 is returned as 320. The connection
  // map is handed back as it is stored.
  EXPECT_EQ(base, 320u);
  base = 7;
  dpa_qosea_get_voq_base_conn_map(kMain, 0, &base, &map, 0, 0);
  EXPECT_EQ(base, 320u);
  EXPECT_EQ(map, 0x1234u);
  base = 7;
  map = 9;
  // kOther has no port at this point, so both outputs must keep their old values 7 and 9. Its port
  // is seeded only further down, and moving that up would break this check.
  dpa_qosea_get_voq_base_conn_map(kOther, 0, &base, &map, 0, 0);
  EXPECT_EQ(base, 7u);
  EXPECT_EQ(map, 9u);

  // The statistics key: a sub-interface under an underlying interface names (ul_ifh, ifh).
  seed_port(port_key(kMain, kSubA), "voq_base", 41);
  base = 0;
  EXPECT_EQ(dpa_qosea_voq_stats_key_get(kSubA, kMain, 0, 0, &base), 0u);
  EXPECT_EQ(base, 328u);
  EXPECT_EQ(dpa_qosea_voq_stats_key_get(kMain, 0, 0, 0, &base), 0u);
  EXPECT_EQ(base, 320u);
  // A port with base 0 exists but has no queues to name, so it gets a code different from the one
  // for a port that is absent.
  seed_port(port_key(kOther), "voq_base", 0);
  EXPECT_EQ(dpa_qosea_voq_stats_key_get(kOther, 0, 0, 0, &base), 0x4f9b8200u);
  EXPECT_EQ(dpa_qosea_voq_stats_key_get(kSubB, 0, 0, 0, &base), DPA_RC_NOT_FOUND);
}

TEST_F(QoseaVoqAttr, TmPortExistsOnlyWhenKeyedByTheInterfaceAlone) {
  // These two ports exist, but one has an aggregate in its key and the other an instance id, so a
  // lookup by interface alone misses both. Together with kOther that makes three misses, each
  // leaving one error entry.
  seed_port(port_key(kSubA, kMain), "port_speed", 1);
  seed_port(port_key(kSubB, 0, 0x42), "port_speed", 1);
  seed_port(port_key(kMain), "port_speed", 1);
  EXPECT_EQ(dpa_qosea_is_tm_intf_exist(kMain), 1);
  const size_t errs = trace_ids("qos_ea/errors").size();
  EXPECT_EQ(dpa_qosea_is_tm_intf_exist(kSubA), 0);
  EXPECT_EQ(dpa_qosea_is_tm_intf_exist(kSubB), 0);
  EXPECT_EQ(dpa_qosea_is_tm_intf_exist(kOther), 0);
  EXPECT_EQ(trace_ids("qos_ea/errors").size(), errs + 3);
}

TEST_F(QoseaVoqAttr, TcConfigOnASubInterfaceSetsOnlyItsPort) {
  seed_port(port_key(kSubA), "port_speed", 1);
  // The parent's policy has flags that could be inherited (0x0A), which makes the unchanged maps
  // below meaningful: configuring a sub-interface writes the given 0xFE to its port and starts no
  // inheritance.
  egress(kMain, DNX_QOSEA_L3_MAIN_IF, 1, 0x0A);
  const uint64_t before = destmap_updates();
  EXPECT_EQ(dpa_qosea_cos_tc_config(kSubA, 0, 0, 0, 1, 0xFE, 0, 0, 0), 0u);
  EXPECT_EQ(port_field(port_key(kSubA), "tc_match_flags"), 0xFEu);
  EXPECT_EQ(destmap_updates(), before);
  for (uint32_t s : {kSubA, kSubB, kSubC}) EXPECT_EQ(destmap_tc(s, 0), 0x55u);
}

TEST_F(QoseaVoqAttr, TcConfigOnAMainInterfaceInheritsPerTheFlags) {
  seed_port(port_key(kMain), "port_speed", 1);
  egress(kSubC, DNX_QOSEA_L3_SUB_IF, 0, 0, kMain);  // a sub-interface with its own policy
  struct row {
    uint8_t flags;
    int32_t skip;
    int32_t main_del;
    uint64_t expect_a;  // kSubA's flags after
  };
  // The second row sets both switches, which shows that skip wins over the removal of the main
  // policy.
  const row rows[] = {
      {0, 0, 0, 0x55},     // nothing to take away and no removal: no inheritance
      {0, 1, 1, 0x55},     // skipped
      {0, 0, 1, 0},        // the main policy is gone: the sub-interfaces lose the flags
      {0x0C, 0, 0, 0x0C},  // new flags pass on
  };
  for (const row &r : rows) {
    // Seeded again for each row, because the third row leaves zeros that would otherwise carry
    // over into the fourth.
    for (uint32_t s : {kSubA, kSubB, kSubC}) seed_destmap(s, 0, 0x55);
    EXPECT_EQ(dpa_qosea_cos_tc_config(kMain, 0, 0, 0, 1, r.flags, 0, r.skip, r.main_del), 0u);
    // The interface's own port is written in each row, including those where the sub-interfaces
    // are left alone.
    EXPECT_EQ(port_field(port_key(kMain), "tc_match_flags"), r.flags);
    EXPECT_EQ(destmap_tc(kSubA, 0), r.expect_a) << int(r.flags) << " " << r.skip << " " << r.main_del;
    EXPECT_EQ(destmap_tc(kSubB, 0), r.expect_a);
    EXPECT_EQ(destmap_tc(kSubC, 0), 0x55u);  // its own policy decides
  }
}

TEST_F(QoseaVoqAttr, TcConfigReportsTheRefusedPortUpdateAsItsOwnCode) {
  seed_port(port_key(kMain), "port_speed", 1);
  const int upd = HOSTOS_NPUOBJ_OP(tbl("tmport"), HOSTOS_NPUOBJ_UPDATE);
  // The update of the port comes before the inheritance, so refusing it must leave the
  // sub-interfaces at 0x55. The general refusal is replaced by 0x4f9aea00, while DPA_RC_QOS_2400
  // below comes back unchanged.
  ASSERT_EQ(hostos_npuobj_ctl_fail(upd, HOSTOS_CTL_ANY, static_cast<int>(kRefused), 0, 1), 0);
  EXPECT_EQ(dpa_qosea_cos_tc_config(kMain, 0, 0, 0, 1, 0x0C, 0, 0, 0), 0x4f9aea00u);
  EXPECT_EQ(destmap_tc(kSubA, 0), 0x55u);
  ASSERT_EQ(hostos_npuobj_ctl_fail(upd, HOSTOS_CTL_ANY, static_cast<int>(DPA_RC_QOS_2400), 0, 1), 0);
  EXPECT_EQ(dpa_qosea_cos_tc_config(kMain, 0, 0, 0, 1, 0x0C, 0, 0, 0), DPA_RC_QOS_2400);
}

TEST_F(QoseaVoqAttr, ClearAllSparesOwnPoliciesButADistributedWalkRecordsThem) {
  egress(kSubB, DNX_QOSEA_L3_SUB_IF, 0, 0, kMain);
  // 0xFF asks for removal and is not stored as such: the maps of kSubA and kSubC end at 0, and
  // kSubB keeps 0x55 because it has a policy of its own.
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMain, 0, 1, 0xFF, 0, nullptr, 0), 0u);
  EXPECT_EQ(destmap_tc(kSubA, 0), 0u);
  EXPECT_EQ(destmap_tc(kSubB, 0), 0x55u);
  EXPECT_EQ(destmap_tc(kSubC, 0), 0u);

  for (uint32_t s : {kSubA, kSubC}) seed_destmap(s, 0, 0x55);
  auto rec = new_rec();
  const uint64_t before = destmap_updates();
  // With a record and the last argument set, the walk only lists the sub-interfaces and writes no
  // map. kSubB is listed here although the direct walk passed it over.
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMain, 0, 1, 0xFF, 0, rec.get(), 1), 0u);
  EXPECT_EQ(destmap_updates(), before);
  ASSERT_EQ(rec->count, 3u);
  EXPECT_EQ(std::vector<uint32_t>(rec->sub_ifhs, rec->sub_ifhs + 3), (std::vector<uint32_t>{kSubA, kSubB, kSubC}));
  EXPECT_EQ(rec->is_tc_range, 1u);
  EXPECT_EQ(rec->is_bun_subif, 0u);
  EXPECT_EQ(rec->parent_ifh, 0u);
}

TEST_F(QoseaVoqAttr, ParentFlagsReachSubInterfacesOnlyFromATcRangePolicy) {
  if_qos *main = egress(kMain, DNX_QOSEA_L3_MAIN_IF, 0, 0x06);
  ASSERT_NE(main, nullptr);
  // The flags in the call (0xFE) are not what gets written. The parent record's 0x06 is passed on,
  // and only once that record is a TC range policy.
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMain, 0, 0, 0xFE, 0, nullptr, 0), 0u);
  for (uint32_t s : {kSubA, kSubB, kSubC}) EXPECT_EQ(destmap_tc(s, 0), 0x55u);
  main->is_tc_range = 1;
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMain, 0, 0, 0xFE, 0, nullptr, 0), 0u);
  for (uint32_t s : {kSubA, kSubB, kSubC}) EXPECT_EQ(destmap_tc(s, 0), 0x06u);
}

TEST_F(QoseaVoqAttr, SubInterfaceTakesItsParentsFlagsIntoItsOwnMap) {
  egress(kMain, DNX_QOSEA_L3_MAIN_IF, 1, 0x30);
  // Called directly on a sub-interface, the inheritance looks up to the parent's record: kSubA
  // gets 0x30 from there and not the 0xFE of the call.
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kSubA, 0, 0, 0xFE, 0, nullptr, 0), 0u);
  EXPECT_EQ(destmap_tc(kSubA, 0), 0x30u);
  EXPECT_EQ(destmap_tc(kSubB, 0), 0x55u);  // the walk of siblings is not run for a sub-interface
}

TEST_F(QoseaVoqAttr, FailedSubInterfaceUpdateEndsTheWalkWithItsCode) {
  const int upd = HOSTOS_NPUOBJ_OP(tbl("destmap"), HOSTOS_NPUOBJ_UPDATE);
  // One update passes and the second is refused: kSubA is already written, kSubB fails, and kSubC
  // is never reached. What was written before the failure is not rolled back.
  ASSERT_EQ(hostos_npuobj_ctl_fail(upd, HOSTOS_CTL_ANY, static_cast<int>(DPA_RC_QOS_CE1C), 1, 1), 0);
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMain, 0, 1, 0x0C, 0, nullptr, 0), DPA_RC_QOS_CE1C);
  EXPECT_EQ(destmap_tc(kSubA, 0), 0x0Cu);
  EXPECT_EQ(destmap_tc(kSubB, 0), 0x55u);
  EXPECT_EQ(destmap_tc(kSubC, 0), 0x55u);
}

TEST_F(QoseaVoqAttr, DistributedRecordProgramsItsListAndRefusesAnOverlongCount) {
  auto rec = new_rec();
  // 0xFF means there are no flags for the interface's own map. With an empty list as well, the
  // call has nothing to write and succeeds.
  rec->p_match = 0xFF;
  const uint64_t before = destmap_updates();
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x0C, 0, rec.get()), 0u);
  EXPECT_EQ(destmap_updates(), before);

  // One more than the limit is refused as a whole, before a single map is written.
  rec->count = DPA_QOSEA_MAX_SUB_IFHS + 1;
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x0C, 0, rec.get()), 0x4f9b8200u);
  EXPECT_EQ(destmap_updates(), before);

  rec->count = 2;
  rec->sub_ifhs[0] = kSubA;
  rec->sub_ifhs[1] = kSubB;
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x0C, 0, rec.get()), 0u);
  EXPECT_EQ(destmap_tc(kSubA, 0), 0x0Cu);
  EXPECT_EQ(destmap_tc(kSubB, 0), 0x0Cu);

  // Bundle-member sub-interfaces are keyed under the member; a missing map is reported, the loop goes on.
  seed_destmap(kOther, kSubB, 0x55);
  rec->is_bun_subif = 1;
  // The result is that of the last entry. No map is seeded for (kOther, kSubA), yet the call
  // returns 0 because kSubB after it succeeds; with kSubC in last place the miss is returned.
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x03, kOther, rec.get()), 0u);
  EXPECT_EQ(destmap_tc(kOther, kSubB), 0x03u);
  rec->sub_ifhs[1] = kSubC;
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x03, kOther, rec.get()), DPA_RC_NOT_FOUND);

  // A sub-interface policy's own flags go to the interface's map.
  rec->is_bun_subif = 0;
  rec->count = 1;
  rec->p_match = 0x21;
  // SetUp seeds only the sub-interfaces, so the main interface needs a map here before its flags
  // can be updated.
  seed_destmap(kMain, 0, 0x55);
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMain, 0, 0x03, 0, rec.get()), 0u);
  EXPECT_EQ(destmap_tc(kMain, 0), 0x21u);
}

// Sub-interfaces of a bundle are reached through a member: keyed {member, sub-interface}, recorded as bundle ones.
TEST_F(QoseaVoqAttr, BundleSubInterfacesAreKeyedUnderTheMember) {
  // The call names only the member; the sub-interfaces belong to the bundle and are found through
  // the membership added below. The map of the first one has the key 0x0000600200006001.
  constexpr uint32_t kBundle = 0x6000, kMember = 0x6001, kBsub1 = 0x6002, kBsub2 = 0x6003;
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  world_intf(kMember, "HundredGigE0/0/0/7", 1, 0);
  world_intf(kBsub1, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  world_intf(kBsub2, "Bundle-Ether1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  ASSERT_EQ(hostos_im_bundle_add_member(kBundle, kMember, 3), 0);
  for (uint32_t s : {kBsub1, kBsub2}) seed_destmap(kMember, s, 0x55);

  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMember, 0, 1, 0x0C, kMember, nullptr, 0), 0u);
  EXPECT_EQ(destmap_tc(kMember, kBsub1), 0x0Cu);
  EXPECT_EQ(destmap_tc(kMember, kBsub2), 0x0Cu);

  auto rec = new_rec();
  const uint64_t before = destmap_updates();
  EXPECT_EQ(dpa_qosea_cos_tc_inherit(kMember, 0, 1, 0x0C, kMember, rec.get(), 1), 0u);
  EXPECT_EQ(destmap_updates(), before);
  ASSERT_EQ(rec->count, 2u);
  EXPECT_EQ(rec->sub_ifhs[0], kBsub1);
  EXPECT_EQ(rec->sub_ifhs[1], kBsub2);
  EXPECT_EQ(rec->is_bun_subif, 1u);
  // The bundle is recorded as the parent here, where the walk from a main interface left this
  // field at 0.
  EXPECT_EQ(rec->parent_ifh, kBundle);

  // The receiving card applies the record under the member again.
  for (uint32_t s : {kBsub1, kBsub2}) seed_destmap(kMember, s, 0x55);
  // Only the (member, sub-interface) maps are seeded. 0xFF keeps the call from updating a map of
  // the member itself, which does not exist.
  rec->p_match = 0xFF;
  EXPECT_EQ(dpa_qosea_distrib_cos_tc_inherit(kMember, 0, 0x0C, kMember, rec.get()), 0u);
  EXPECT_EQ(destmap_tc(kMember, kBsub1), 0x0Cu);
  EXPECT_EQ(destmap_tc(kMember, kBsub2), 0x0Cu);
}

// The ids the QoS trace decoder reads for the VOQ attribute, LAG port and destination-map rows.
TEST(QoseaVoqTraceRows, RowsKeepTheDecodersIds) {
  namespace tp = qosea::tp;
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::int_lagport_write, 0x301000700ull},       {tp::int_destmap_deleted, 0x201000701ull},
      {tp::int_lagport_deleted, 0x201000702ull},     {tp::int_err_is_tm_intf_exist, 0x20200031bull},
      {tp::int_err_lagport_update, 0x302000329ull},  {tp::int_err_lagport_create, 0x30200032aull},
      {tp::int_err_lagport_delete, 0x30200032bull},  {tp::int_err_voq_attr_update, 0x40200032cull},
      {tp::int_err_lag_mbr_destmap, 0x30200032dull}, {tp::int_err_destmap_delete, 0x302000331ull},
      {tp::int_err_destmap_create, 0x302000332ull},
  };
  // The assertion prints its values in decimal, so the expected id is added in hex to make the
  // failing row easy to find in the table.
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

}  // namespace

}  // namespace voq_attr_test
