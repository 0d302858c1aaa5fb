// Policer base and statistics ids of an ingress record: the id blocks of the peering model, the policer group of a
// bundle or of policer-statistics resource management, and the cascade entry on a main or sub-interface's NPU
// object, each with its release.
#include <errno.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea.h"
#include "qosea_bank.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_rsrc.h"
#include "qosea_tm.h"
#include "qosea_flags.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"
#include "rsrc_world.h"

namespace polbase_test {

namespace {

using namespace qoseatest;

// Interface handles that the fixture registers for every test. The sub-interface names kPbMain as
// its parent, and the bundle stands alone.
constexpr uint32_t kPbMain = 0x4000, kPbSub = 0x4001, kPbBundle = 0x4100;

// Puts a main interface, a sub-interface and a bundle into the world before each test. Records and
// NPU objects are left to the tests, because several of them depend on an object being absent or
// on a setting made before the record is programmed.
class PolbaseTest : public rsrctest::RsrcWorld {
 protected:
  void SetUp() override {
    RsrcWorld::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the registrations below would run on a half-built world.
    if (HasFatalFailure()) return;
    world_intf(kPbMain, "HundredGigE0/0/0/4", 1, 0);
    world_intf(kPbSub, "HundredGigE0/0/0/4.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPbMain);
    world_intf(kPbBundle, "Bundle-Ether4", HOSTOS_IM_TYPE_BUNDLE, 0);
    ASSERT_EQ(hostos_im_set_pic(kPbMain, 1), 0);
  }
  // Builds a record with the given number of classes. It returns a value, so it cannot use ASSERT
  // macros; a null record is reported here without being dereferenced, and callers still have to
  // assert on the pointer before using it.
  static if_qos *ingress(uint32_t ifh, uint32_t ea_type, uint32_t classes, uint32_t parent = 0) {
    if_qos *r = world_record(ifh, 0, 0, ea_type, nullptr, 0, parent);
    EXPECT_NE(r, nullptr);
    if (r != nullptr) r->num_classes = classes;
    return r;
  }
  // Switches the world to the peering model. It writes the model to the global NPU object, sets
  // the flag, then initializes NPU 0's bank again with the entry count the pool already has. The
  // final assertion confirms that the code under test sees peering as on.
  static void peering() {
    const uint32_t key = 0, model = 1;
    ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("global"), &key, sizeof key, "ingress_qos_model", 0,
                                    &model, sizeof model),
              0);
    is_peering_enabled = 1;
    dpa_qosea_res_bank_per_npu_init(0, res_bank->pool[0][0].entry_count);
    ASSERT_EQ(dpa_qosea_is_peering_acl_enabled(), 1);
  }
  // Writes one 32-bit field of an NPU object. The key is passed as raw bytes with the size of K,
  // so the argument's type must match the table's key exactly; a wider integer would form a
  // different key.
  template <class K>
  static void put(const char *table, const K &key, const char *field, uint32_t v) {
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table(table), &key, sizeof key, field, 0, &v, sizeof v), 0);
  }
};

// The cut is greedy: as many blocks of eight as fit, then at most one each of four, two and one.
// Thirteen classes give 8 + 4 + 1, seven give 4 + 2 + 1, and sixteen give two eights with no
// remainder.
TEST_F(PolbaseTest, PeeringCutsTheClassesIntoBlocksOfEightThenFourTwoOne) {
  peering();
  const struct {
    uint32_t classes;
    std::vector<uint32_t> sizes;
  } rows[] = {{13, {8, 4, 1}}, {7, {4, 2, 1}}, {16, {8, 8}}, {1, {1}}};
  for (const auto &c : rows) {
    if_qos *r = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, c.classes);
    ASSERT_NE(r, nullptr);
    // Non-zero markers, so that the zeros expected after the create prove it writes both bases in
    // peering mode rather than leaving them untouched.
    r->policer_base = r->stats_base = 99;
    ASSERT_EQ(dpa_qosea_policer_base_create(r, 1), 0u) << c.classes;
    ASSERT_EQ(r->peering_pol_block_count, c.sizes.size()) << c.classes;
    ASSERT_NE(r->peering_pol_table, nullptr);
    // The table is read as one flat array of ids, in block order. For thirteen classes, entries 0
    // to 7 come from the first block, 8 to 11 from the second and 12 from the third, so k keeps
    // running across blocks.
    const uint32_t *ids = reinterpret_cast<const uint32_t *>(r->peering_pol_table);
    uint32_t k = 0;
    std::vector<uint32_t> firsts;
    for (uint32_t b = 0; b < r->peering_pol_block_count; ++b) {
      EXPECT_EQ(r->peering_pol_blocks[b].size, c.sizes[b]) << c.classes << " block " << b;
      firsts.push_back(r->peering_pol_blocks[b].first_id);
      for (uint32_t i = 0; i < r->peering_pol_blocks[b].size; ++i, ++k)
        EXPECT_EQ(ids[k], r->peering_pol_blocks[b].first_id + i) << c.classes << " id " << k;
    }
    EXPECT_EQ(k, c.classes);
    EXPECT_EQ(r->policer_base, 0u);
    EXPECT_EQ(r->stats_base, 0u);
    // Released blocks are handed out again.
    ASSERT_EQ(dpa_qosea_policer_base_create(r, 0), 0u);
    EXPECT_EQ(r->peering_pol_block_count, 0u);
    EXPECT_EQ(r->peering_pol_table, nullptr);
    ASSERT_EQ(dpa_qosea_policer_base_create(r, 1), 0u);
    std::vector<uint32_t> again;
    for (uint32_t b = 0; b < r->peering_pol_block_count; ++b) again.push_back(r->peering_pol_blocks[b].first_id);
    // Both lists are sorted because only the set of blocks has to match; the bank may hand them
    // out in a different order the second time.
    std::sort(firsts.begin(), firsts.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, firsts) << c.classes;
    // Gives the blocks back so that the next row does not start with ids still reserved by this
    // one.
    ASSERT_EQ(dpa_qosea_policer_base_create(r, 0), 0u);
  }
}

TEST_F(PolbaseTest, PeeringRefusesACutBeyondTheBlockRecordsBeforeReservingAny) {
  peering();
  // 529 classes cut into 66 blocks of eight and one of one, 67 in all.
  if_qos *r = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, 8 * 66 + 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dpa_qosea_policer_base_create(r, 1), 0x4f9b8200u);
  EXPECT_EQ(r->peering_pol_block_count, 0u);
  EXPECT_EQ(r->peering_pol_table, nullptr);
  // Nothing was taken: a small policy gets the first block a fresh bank gives.
  if_qos *a = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, 8);
  ASSERT_EQ(dpa_qosea_policer_base_create(a, 1), 0u);
  const uint32_t first = a->peering_pol_blocks[0].first_id;
  ASSERT_EQ(dpa_qosea_policer_base_create(a, 0), 0u);
  if_qos *b = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, 8);
  ASSERT_EQ(dpa_qosea_policer_base_create(b, 1), 0u);
  EXPECT_EQ(b->peering_pol_blocks[0].first_id, first);
  dpa_qosea_policer_base_create(b, 0);
}

TEST_F(PolbaseTest, ABundleGetsAPolicerGroupOnItsStatisticsBlockAndGivesBothBack) {
  // The group size checked below is 9, one more than this limit of 8, even though the record has
  // only three classes.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", 8), 0);
  if_qos *r = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, 3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 1), 0u);
  uint32_t base = 0, size = 0;
  ASSERT_EQ(hostos_qosclient_ctl_policer_group(kPbBundle, 0, 0, &base, &size), 0);
  EXPECT_EQ(size, 9u);
  EXPECT_NE(r->stats_base, 0u);
  // For a bundle, the policer base, the statistics base and the group's base in the client are all
  // the same id.
  EXPECT_EQ(r->policer_base, r->stats_base);
  EXPECT_EQ(base, r->stats_base);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);  // no cascade entry for a bundle
  const uint32_t stats = r->stats_base;
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 0), 0u);
  EXPECT_NE(hostos_qosclient_ctl_policer_group(kPbBundle, 0, 0, &base, &size), 0);
  EXPECT_EQ(r->policer_base, 0u);
  EXPECT_EQ(r->stats_base, 0u);
  // The statistics block went back: the next group takes it again.
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 1), 0u);
  EXPECT_EQ(r->stats_base, stats);
  dpa_qosea_policer_base_create(r, 0);
}

// A member carries the same ids as its bundle but does not own the group. De-programming the
// member must therefore clear its own state only, or the bundle would lose a group that is still
// in use.
TEST_F(PolbaseTest, ABundleMembersDeprogramLeavesItsBundlesGroupAlone) {
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", 8), 0);
  if_qos *b = ingress(kPbBundle, DNX_QOSEA_BUNDLE_IF, 3);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(dpa_qosea_policer_base_create(b, 1), 0u);
  world_intf(0x4200, "HundredGigE0/0/0/9", 1, 0);
  if_qos *m = world_record(0x4200, 0, 0, DNX_QOSEA_BUNDLE_MEMBER_IF, nullptr, kPbBundle, 0);
  ASSERT_NE(m, nullptr);
  m->policer_base = m->stats_base = b->stats_base;
  // Set by hand, since the member was never programmed here; the de-program then has state to
  // clear. A first argument of 1 to the program call means de-program, and 0 means program.
  m->hw_status_flag = 0x05;
  ASSERT_EQ(dpa_qosea_resource_program(1, m), 0u);
  EXPECT_EQ(m->hw_status_flag, 0u);
  uint32_t base = 0, size = 0;
  EXPECT_EQ(hostos_qosclient_ctl_policer_group(kPbBundle, 0, 0, &base, &size), 0);
  EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 1u);
  // The bundle's own de-program releases it.
  b->hw_status_flag = 0x05;
  ASSERT_EQ(dpa_qosea_resource_program(1, b), 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 0u);
}

// The entry id has to agree in three places: the client, the record and the interface's NPU
// object. Main interfaces use the l2port table and sub-interfaces l2intf, each with its own
// operation field and attach and detach values.
TEST_F(PolbaseTest, CascadeEntriesGoOnTheInterfaceObjectAndComeOffAtRelease) {
  // Both objects must exist beforehand, because the create fails when the interface has no object.
  put("l2port", kPbMain, "policer_cascade_entry", 0);
  put("l2intf", kPbSub, "policer_cascade_entry", 0);
  const struct {
    uint32_t ifh, ea_type, parent;
    const char *table, *op_field;
    uint32_t attach_op, detach_op;
  } rows[] = {
      {kPbMain, DNX_QOSEA_L3_MAIN_IF, 0, "l2port", "l2_port_update_op", 9, 10},
      {kPbSub, DNX_QOSEA_L3_SUB_IF, kPbMain, "l2intf", "l2_intf_update_op", 16, 32},
  };
  for (const auto &c : rows) {
    if_qos *r = ingress(c.ifh, c.ea_type, 2, c.parent);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(dpa_qosea_policer_base_stat_id_create(r), 0u) << c.table;
    uint32_t entry = 0;
    ASSERT_EQ(hostos_qosclient_ctl_policer_entry(c.ifh, 0, 0, &entry), 0) << c.table;
    EXPECT_NE(entry, 0u);
    EXPECT_EQ(r->policer_cascade_entry, entry);
    EXPECT_EQ(tm_field(c.table, c.ifh, "policer_cascade_entry"), entry) << c.table;
    EXPECT_EQ(tm_field(c.table, c.ifh, c.op_field), c.attach_op) << c.table;
    EXPECT_EQ(dpa_qosea_policer_base_create(r, 1), 0u);  // the other mechanism does nothing here
    EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 0u);
    EXPECT_EQ(dpa_qosea_policer_base_stat_id_delete(r), 0u);
    EXPECT_EQ(hostos_qosclient_ctl_policer_entry(c.ifh, 0, 0, &entry), ENOENT) << c.table;
    // Release leaves the object in place: it writes the detach operation and zeroes the entry
    // field.
    EXPECT_EQ(tm_field(c.table, c.ifh, c.op_field), c.detach_op) << c.table;
    EXPECT_EQ(tm_field(c.table, c.ifh, "policer_cascade_entry"), 0u) << c.table;
    EXPECT_EQ(r->policer_cascade_entry, 0u);
  }
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);
}

// No l2port object is put here, so the create has nothing to attach to. It must fail and leave
// neither an entry in the client nor an id in the record.
TEST_F(PolbaseTest, AMissingInterfaceObjectFailsTheCascadeEntryAndTakesNone) {
  if_qos *r = ingress(kPbMain, DNX_QOSEA_L3_MAIN_IF, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(dpa_qosea_policer_base_stat_id_create(r), 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);
  EXPECT_EQ(r->policer_cascade_entry, 0u);
}

TEST_F(PolbaseTest, AFailingObjectUpdateGivesTheCascadeEntryBack) {
  put("l2port", kPbMain, "policer_cascade_entry", 0);
  // The object exists, so it is the update that fails. The injected code 5 must come back
  // unchanged as the create's result.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("l2port"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, 5, 0, 1),
            0);
  if_qos *r = ingress(kPbMain, DNX_QOSEA_L3_MAIN_IF, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dpa_qosea_policer_base_stat_id_create(r), 5u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);
}

// With this setting on, a main interface is treated like a bundle: the cascade create succeeds
// without taking an entry, and the base create makes a group instead.
TEST_F(PolbaseTest, PolicerStatisticsResourceManagementGivesAMainInterfaceAGroupAndNoCascadeEntry) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_policer_stats_rm_enabled", 1), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", 8), 0);
  put("l2port", kPbMain, "policer_cascade_entry", 0);
  if_qos *r = ingress(kPbMain, DNX_QOSEA_L3_MAIN_IF, 2);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policer_base_stat_id_create(r), 0u);
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 1), 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);
  uint32_t base = 0, size = 0;
  ASSERT_EQ(hostos_qosclient_ctl_policer_group(kPbMain, 0, 0, &base, &size), 0);
  EXPECT_EQ(base, r->policer_base);
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 0), 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 0u);
}

TEST_F(PolbaseTest, AFailedGroupCreationIsUndoneAndItsStatisticsBlockReleased) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_policer_stats_rm_enabled", 1), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", 8), 0);
  if_qos *r = ingress(kPbMain, DNX_QOSEA_L3_MAIN_IF, 2);
  ASSERT_NE(r, nullptr);
  // The bases stay set on failure, so the release finds the block.
  ASSERT_EQ(hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_GROUP_CREATE, kPbMain, 7, 0, 1), 0);
  // Called directly, the create does not clean up after itself. The caller has to follow the
  // failure with a release, which succeeds although no group was made.
  EXPECT_EQ(dpa_qosea_policer_base_create(r, 1), 7u);
  const uint32_t stats = r->stats_base;
  EXPECT_NE(stats, 0u);
  EXPECT_EQ(r->policer_base, stats);
  ASSERT_EQ(dpa_qosea_policer_base_create(r, 0), 0u);
  EXPECT_EQ(r->stats_base, 0u);
  // Through the programming: the failure undoes everything and answers the group's code.
  ASSERT_EQ(hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_GROUP_CREATE, kPbMain, 7, 0, 1), 0);
  // Here the programming does that release itself, so the record ends with a zero statistics base.
  // The injected failure hits one group creation only, which is why it was armed again for this
  // call and why the next program succeeds.
  EXPECT_EQ(dpa_qosea_resource_program(0, r), 7u);
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, 0u);
  EXPECT_EQ(r->stats_base, 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 0u);
  // Nothing is left reserved: the next program takes the same block.
  ASSERT_EQ(dpa_qosea_resource_program(0, r), 0u);
  EXPECT_EQ(r->stats_base, stats);
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_group_count(), 0u);
}

}  // namespace

}  // namespace polbase_test
