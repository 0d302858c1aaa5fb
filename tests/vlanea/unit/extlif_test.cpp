// Extended LIFs: one per NPU of an interface, their index array through full lists, and the result walk that
// trusts nothing the object client answers.
#include "builders_fixture.h"

namespace extlif_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;

constexpr uint32_t kBvi = 0x05000100, kBvi2 = 0x05000200;
constexpr uint32_t kPort = 0x01000100, kSub = 0x01000101, kSub2 = 0x01000102;

class Extlif : public BuildersTest {
 protected:
  // The interface handle fills the upper 32 bits and the NPU number the lower ones, so kBvi on NPU
  // 1 becomes 0x0500010000000001. The cast has to come before the shift, because shifting a 32-bit
  // value by 32 is undefined.
  static uint64_t key(uint32_t ifh, uint32_t npu) { return (static_cast<uint64_t>(ifh) << 32) | npu; }
  static uint64_t xf(uint32_t ifh, uint32_t npu, const char *name) {
    return field(DPA_TABLE_ID_EXTLIF, key(ifh, npu), 8, name);
  }
  static size_t extlifs() { return hostos_npuobj_ctl_count(DPA_TABLE_ID_EXTLIF); }
  // The valid mask is the same for each policy built here, so cases differ only by type, flags and
  // parent; the other fields stay zero.
  static eth_intf_policy_ext_type plcy(uint32_t type, uint8_t flags = 0, uint32_t parent = 0) {
    eth_intf_policy_ext_type p{};
    p.valid_mask = 0xefffd;
    p.intf_type = type;
    p.flags = flags;
    p.parent = parent;
    return p;
  }
  // Writes the object straight into the simulated table, without the create call, so that the
  // update tests have something to find. Its mask holds just the NPU's own bit, as a created
  // extlif's does. A failed assertion leaves only this helper, not the calling test.
  static void seed(uint32_t ifh, uint32_t npu) {
    const uint64_t k = key(ifh, npu), mask = 1ull << npu;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_EXTLIF, &k, 8, "npu_mask", 0, &mask, 8));
  }
};

TEST_F(Extlif, ABviOnEveryAvailableNpu) {
  // Mask 0x3 offers NPUs 0 and 1, hence the two objects counted below for a single interface.
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x3));
  const eth_intf_policy_ext_type p[] = {plcy(10)};
  const uint32_t ifhs[] = {kBvi};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 1, ifhs, p, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(2u, extlifs());
  for (uint32_t npu : {0u, 1u}) {
    SCOPED_TRACE(npu);
    EXPECT_EQ(3u, xf(kBvi, npu, "intf_type"));
    EXPECT_EQ(2u, xf(kBvi, npu, "ifh_type"));
    // Each object carries its own NPU's bit, 1 for NPU 0 and 2 for NPU 1, not the card's whole
    // mask 0x3.
    EXPECT_EQ(1ull << npu, xf(kBvi, npu, "npu_mask"));
    EXPECT_EQ(0u, xf(kBvi, npu, "lif"));
    EXPECT_EQ(0u, xf(kBvi, npu, "ipv4_acl_id"));
    EXPECT_EQ(~0ull, xf(kBvi, npu, "orphan_flag"));
  }
}

TEST_F(Extlif, FieldsByType) {
  const struct {
    uint32_t type;
    uint8_t flags;
    uint64_t intf_type, ifh_type, qos_id, orphan, l2_acl;
  } cases[] = {
      {11, 0, 16, 1, ~0ull, 1, ~0ull},    // PWHE
      {25, 0, 14, 1, 255, ~0ull, ~0ull},  // CPRIoE
      {26, 0, 15, 1, 255, ~0ull, ~0ull},  // CemoHundredGigE
      {4, 2, ~0ull, 2, ~0ull, 1, 0},      // an L2 bundle
      {1, 0, ~0ull, 1, ~0ull, ~0ull, ~0ull},
  };
  uint32_t ifh = 0x07000100;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh handle for each row, starting at 0x07000200, keeps the rows' objects apart in the
    // table, which is not reset between them.
    ifh += 0x100;
    // The record's 0x4 has only bit 2 set, which is why the fields are read back on NPU 2.
    record(ifh, 0x4);
    const eth_intf_policy_ext_type p[] = {plcy(c.type, c.flags)};
    uint32_t status[] = {0};
    ASSERT_EQ(0u, dnx_ether_ea_extlif_create(c.type, 1, &ifh, p, status));
    EXPECT_EQ(0u, status[0]);
    EXPECT_EQ(c.intf_type, xf(ifh, 2, "intf_type"));
    EXPECT_EQ(c.ifh_type, xf(ifh, 2, "ifh_type"));
    EXPECT_EQ(c.qos_id, xf(ifh, 2, "qos_id"));
    EXPECT_EQ(c.orphan, xf(ifh, 2, "orphan_flag"));
    EXPECT_EQ(c.l2_acl, xf(ifh, 2, "l2_acl_id"));
    EXPECT_EQ(0u, xf(ifh, 2, "policer"));
  }
}

TEST_F(Extlif, NpuSetsAndFailedQueries) {
  // The port's mask 0x5 means NPUs 0 and 2. The sub-interface's own record has mask 0 and names
  // the port as its parent, so its two extlifs can only come from the parent's set.
  port(kPort, 0, 1, 0, 0x5);
  record(kSub, 0, 0, 0, kPort);
  const eth_intf_policy_ext_type p[] = {plcy(2, 2, kPort), plcy(2, 2, 0x0f000000)};
  const uint32_t ifhs[] = {kSub, kSub2};
  uint32_t status[] = {0, 0};
  // The call itself returns 0 although one interface fails: failures of single interfaces are
  // reported in the status array, so a caller has to look at both.
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(2, 2, ifhs, p, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_NE(0u, status[1]);  // its parent is unknown
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::extlif_parent_mask_failed).size());
  EXPECT_EQ(0x1u, xf(kSub, 0, "npu_mask"));
  EXPECT_EQ(0x4u, xf(kSub, 2, "npu_mask"));
  EXPECT_EQ(2u, extlifs());

  // A BVI on a card without available NPUs: nothing to create, nothing failed.
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0));
  const eth_intf_policy_ext_type bp[] = {plcy(10)};
  const uint32_t bvi[] = {kBvi};
  uint32_t bs[] = {0};
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 1, bvi, bp, bs));
  EXPECT_EQ(0u, bs[0]);
  // Still the two objects of the sub-interface above; the BVI added none.
  EXPECT_EQ(2u, extlifs());
}

TEST_F(Extlif, AFullListStartsTheNextWithItsInterface) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x3));
  // Two BVIs on two NPUs make four objects. The first list takes both of kBvi and NPU 0 of kBvi2,
  // and the second starts with NPU 1 of kBvi2 at index 0. If the new list's index array did not
  // start with the interface in progress, the failure would be charged to kBvi.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(3));
  // The fourth object (the second BVI's NPU 1) fails: it must land on the second BVI.
  const uint64_t k = key(kBvi2, 1);
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_EXTLIF, HOSTOS_NPUOBJ_CREATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_EXTLIF, &k, 8), 0x4f9c0a00, 0, 1));
  const eth_intf_policy_ext_type p[] = {plcy(10), plcy(10)};
  const uint32_t ifhs[] = {kBvi, kBvi2};
  uint32_t status[] = {0, 0};
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 2, ifhs, p, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(0x4f9c0a00u, status[1]);  // the second NPU failed although the first went through
  // The failed object is absent and the other three stay: kBvi2 keeps its extlif on NPU 0 in spite
  // of its error status.
  EXPECT_EQ(3u, extlifs());
  const auto tp = records_of("ether_ea/error", vlanea::tp::extlif_create_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ(kBvi2, tp[0].words[0]);
  EXPECT_EQ(1u, tp[0].words[1]);
}

TEST_F(Extlif, MaskBitsBeyondTheCardAreLeftOut) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_max_num_npus", 2));
  // With at most two NPUs, bit 40 lies beyond the card. It is traced with the interface, the bit
  // and the limit, and does not turn the interface's status into an error.
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", (1ull << 40) | 0x3));
  const eth_intf_policy_ext_type p[] = {plcy(10)};
  const uint32_t ifhs[] = {kBvi};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 1, ifhs, p, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(2u, extlifs());
  const auto tp = records_of("ether_ea/error", vlanea::tp::extlif_npu_beyond_max);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kBvi, 40, 2}), tp[0].words);

  // The update walks the same way.
  const uint64_t masks[] = {(1ull << 63) | 0x1};
  const ofa_rewrite_info in[] = {{0x11, {}, 100, 200, {}, 0x8100}};
  seed(kSub, 0);
  const uint32_t subs[] = {kSub};
  uint32_t st[] = {0};
  ASSERT_EQ(0u, dnx_ether_ea_sub_intf_extlif_update(1, subs, st, masks, in));
  EXPECT_EQ(0u, st[0]);
  EXPECT_EQ(200u, xf(kSub, 0, "l2_rewrite_inner_vlan"));
  EXPECT_EQ(2u, xf(kSub, 0, "ifh_type"));
}

TEST_F(Extlif, UpdatesOfL2SubInterfaces) {
  seed(kSub, 1);
  seed(kSub, 3);
  seed(kSub2, 1);
  // 0xa selects NPUs 1 and 3. The first interface was seeded on both, the second on NPU 1 alone.
  const uint64_t masks[] = {0xa, 0xa, 0};
  const ofa_rewrite_info in[] = {{0x22, {}, 5, 77, {}, 0}, {0x11, {}, 5, 88, {}, 0}, {}};
  const uint32_t ifhs[] = {kSub, kSub2, 0x01000103};
  uint32_t status[] = {0, 0, 0};
  ASSERT_EQ(0u, dnx_ether_ea_sub_intf_extlif_update(3, ifhs, status, masks, in));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(DPA_RC_NOT_FOUND, status[1]);  // no extlif on its NPU 3
  EXPECT_EQ(0u, status[2]);                // mask 0: nothing to update
  EXPECT_EQ(77u, xf(kSub, 1, "l2_rewrite_inner_vlan"));
  EXPECT_EQ(77u, xf(kSub, 3, "l2_rewrite_inner_vlan"));
  // NPU 1 took the new VLAN even though NPU 3 failed: an interface with an error status may be
  // partly updated.
  EXPECT_EQ(88u, xf(kSub2, 1, "l2_rewrite_inner_vlan"));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::extlif_update_failed).size());
}

TEST_F(Extlif, OutsideResultsFailTheirInterfaces) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x3));
  const eth_intf_policy_ext_type p[] = {plcy(10), plcy(10)};
  const uint32_t ifhs[] = {kBvi, kBvi2};
  const struct {
    int mode;
    std::vector<uint32_t> status;
    uint64_t point;
  } cases[] = {
      {1, {5, 5}, vlanea::tp::extlif_bad_result},    // every result names another table
      {2, {0, 5}, vlanea::tp::extlif_result_count},  // the last result is missing
      {3, {0, 0}, vlanea::tp::extlif_result_count},  // one result too many
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    // Clears the objects of the previous row, which would otherwise collide with the same keys.
    // The available NPU mask set above the loop survives this.
    hostos_npuobj_ctl_reset();
    ASSERT_EQ(0, hostos_npuobj_ctl_batch_misbehave(c.mode));
    // Traces add up over the rows, and two rows share a trace point, so only growth beyond this
    // count proves that this row traced.
    const size_t before = records_of("ether_ea/error", c.point).size();
    uint32_t status[] = {0, 0};
    ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 2, ifhs, p, status));
    // Four objects are sent, and the last belongs to NPU 1 of kBvi2. When its result is missing,
    // only kBvi2 may fail, and it must not keep the initial 0, which would read as success. A
    // surplus result is traced but changes no status.
    EXPECT_EQ(c.status, std::vector<uint32_t>(status, status + 2));
    EXPECT_LT(before, records_of("ether_ea/error", c.point).size());
  }
}

TEST_F(Extlif, AnEnqueueRefusalFailsOnlyItsInterface) {
  // One NPU per interface makes the second enqueue that of kBvi2.
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x1));
  // The second enqueue is refused with something other than "list full".
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_EXTLIF, HOSTOS_NPUOBJ_BATCH_ENQ), HOSTOS_CTL_ANY,
                                      EINVAL, 1, 1));
  const eth_intf_policy_ext_type p[] = {plcy(10), plcy(10), plcy(10)};
  const uint32_t ifhs[] = {kBvi, kBvi2, 0x05000300};
  uint32_t status[] = {0, 0, 0};
  ASSERT_EQ(0u, dnx_ether_ea_extlif_create(10, 3, ifhs, p, status));
  // The refusal's own code becomes the status, and the third interface is still enqueued after it.
  EXPECT_EQ((std::vector<uint32_t>{0, EINVAL, 0}), std::vector<uint32_t>(status, status + 3));
  EXPECT_EQ(2u, extlifs());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::extlif_enq_refused).size());
}

}  // namespace extlif_cases
