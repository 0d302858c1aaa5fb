// Classification and fan-out.
#include <string.h>

#include <vector>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_bndl.h"
#include "qosea_classify.h"
#include "qosea_fixture.h"
#include "qosea_types.h"
#include "qosea_world.h"

namespace classify_test {

namespace {

using namespace qoseatest;

// Checks how interface handles are sorted into kinds, turned into directions and NPU masks, and
// fanned out into calls per member and per NPU. The fixture registers a fixed set of simulated
// interfaces, and the tests then ask about them by handle alone. Tests that walk a bundle's
// members call bundle() first, since the fan-out and the expansion read the context it builds.
// Failures and lookup counts come from the simulator's control functions, so a test can check both
// the returned code and what was left untouched.
constexpr uint32_t kPort = 0x1000, kSub = 0x1001, kL2Port = 0x2000, kL2Sub = 0x2001, kBundle = 0x6000,
                   kBundleSub = 0x6001, kL2BundleSub = 0x6002, kVirt = 0x5000;
constexpr uint32_t kMbr[3] = {0x6100, 0x6200, 0x6300};

class QoseaClassify : public QoseaTest {
 protected:
  // After the name, the arguments are the interface type, its NPU, its parent and the L2 flag. The
  // 2 given for kPort is what later tests see as mask 1 << 2 and as the NPU of its single action
  // call.
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kPort, "HundredGigE0/0/0/0", 1, 2);
    world_intf(kSub, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 2, kPort);
    world_intf(kL2Port, "HundredGigE0/0/0/1", 1, 0, 0, 1);
    world_intf(kL2Sub, "HundredGigE0/0/0/1.5", HOSTOS_IM_TYPE_SUBINTF, 0, kL2Port, 1);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kBundleSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
    world_intf(kL2BundleSub, "Bundle-Ether1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle, 1);
    world_intf(kVirt, "tunnel-te1", HOSTOS_IM_TYPE_VIRTUAL, 0);
  }
  // The world is taken down before the base fixture, the reverse of the set-up order.
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // The bundle's context: members 0 and 1 on NPU 0 (slots 0 and 1), member 2 on NPU 3 (slot 0).
  dpa_qosea_bndl_ctx *bundle() {
    dpa_qosea_bndl_ctx *b = nullptr;
    EXPECT_EQ(dpa_qosea_bundle_ctx_create(kBundle, &b, nullptr), 0u);
    uint32_t ifh[3] = {kMbr[0], kMbr[1], kMbr[2]};
    // The first field is the slot and the third the NPU: {1, 0, 0, 0, 1} is slot 1 on NPU 0, and
    // {0, 0, 3, 0, 1} is slot 0 on NPU 3. Slots are counted per NPU, so two members can share slot
    // 0.
    mbr_info_attr attr[3] = {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {0, 0, 3, 0, 1}};
    uint32_t status[3] = {};
    mbr_info info{ifh, attr, status, 3, 3};
    EXPECT_EQ(dpa_qosea_bndl_mbrs_add(&info, b, nullptr, 0), 0u);
    // Two members on NPU 0 set one bit between them, so three members give the mask 0x9.
    EXPECT_EQ(b->npu_mask, (1u << 0) | (1u << 3));
    return b;
  }
};

TEST_F(QoseaClassify, EaTypesFromTheInterfaceManager) {
  struct Row {
    uint32_t ifh, type;
  } rows[] = {{kPort, DNX_QOSEA_L3_MAIN_IF},        {kSub, DNX_QOSEA_L3_SUB_IF},
              {kL2Port, DNX_QOSEA_L2_MAIN_IF},      {kL2Sub, DNX_QOSEA_L2_SUB_IF},
              {kBundle, DNX_QOSEA_BUNDLE_IF},       {kBundleSub, DNX_QOSEA_BUNDLE_SUB_IF},
              {kL2BundleSub, DNX_QOSEA_L2_BUNDLE_SUB_IF}};
  for (const Row &r : rows) {
    // 99 is none of the expected types, so a call that returned 0 without writing its output would
    // fail the comparison.
    uint32_t t = 99;
    ASSERT_EQ(dpa_qosea_ifh_2_ea_intf_type(r.ifh, &t), 0u) << std::hex << r.ifh;
    EXPECT_EQ(t, r.type) << std::hex << r.ifh;
  }
  // The l2transport attribute alone makes a bundle an L2 bundle.
  const uint32_t on = 1;
  // The same handle was classified as DNX_QOSEA_BUNDLE_IF in the loop above, so the changed answer
  // below also shows that the type is worked out afresh and not remembered from the first
  // question.
  ASSERT_EQ(hostos_im_set_group_attr(kBundle, 30, 58, &on, sizeof(on)), 0);
  uint32_t t = 0;
  ASSERT_EQ(dpa_qosea_ifh_2_ea_intf_type(kBundle, &t), 0u);
  EXPECT_EQ(t, DNX_QOSEA_L2_BUNDLE_IF);
  EXPECT_EQ(dpa_qosea_ifh_2_ea_intf_type(kBundle, nullptr), QOSEA_NULL_POINTER);
  EXPECT_STREQ(dpa_qosea_ea_intf_type_str(8), "L2BundleSubIf");
  EXPECT_STREQ(dpa_qosea_ea_intf_type_str(10), "InvalidIf");
}

// kBundleSub and kSub have the same interface manager type and differ in their parent, so the
// answer for a sub-interface has to come from the parent.
TEST_F(QoseaClassify, TypeTwentyFiveIsABundleOnlyUnderABundle) {
  // The start value 7 and the order of the questions (1, 0, 1) make each expected answer differ
  // from what the flag held before, so an unwritten output is noticed.
  uint32_t flag = 7;
  ASSERT_EQ(dpa_qosea_ifh_is_bundle(kBundleSub, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(dpa_qosea_ifh_is_bundle(kSub, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(dpa_qosea_ifh_is_bundle(kBundle, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_NE(dpa_qosea_ifh_is_bundle(0x9999, &flag), 0u);  // unknown to the interface manager
}

TEST_F(QoseaClassify, Conversions) {
  uint32_t v = 9;
  EXPECT_EQ(dpa_qosea_im_caps_2_dir(165, &v), 0u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(dpa_qosea_im_caps_2_dir(166, &v), 0u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(dpa_qosea_im_caps_2_dir(167, &v), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_im_caps_2_ma_caps_type(166, &v), 0u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(dpa_qosea_im_caps_2_ma_caps_type(164, &v), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_ma_caps_type_2_dir(2, &v), QOSEA_INVALID_INPUT);
  // The conversions do not all reverse each other. Value 2 goes to client direction 2 and FM
  // direction 2, but client direction 2 comes back as 1, the same as client direction 1. The back
  // column holds that folded result.
  struct Row {
    uint32_t in, client, back, fm;
  } rows[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 1, 2}};
  for (const Row &r : rows) {
    EXPECT_EQ(dpa_qosea_dir_2_client_dir(r.in), r.client);
    EXPECT_EQ(dpa_qosea_ma_caps_type_2_client_dir(r.in), r.client);
    EXPECT_EQ(dpa_qosea_client_dir_2_dir(r.in), r.back);
    EXPECT_EQ(dpa_qosea_client_dir_2_ma_caps_type(r.in), r.back);
    EXPECT_EQ(dpa_qosea_dir_2_fm_dir(r.in), r.fm);
  }
  struct Encap {
    uint32_t target, encap, rc;
  } encaps[] = {{0, 4, 0}, {2, 2, 0}, {3, 1, 0}, {1, 0, QOSEA_INVALID_INPUT}};
  for (const Encap &e : encaps) {
    uint32_t out = 0;
    EXPECT_EQ(dpa_qosea_client_encap_type_get(e.target, &out), e.rc) << e.target;
    // The output is compared on success alone; for the refused target 1 the table's encap value is
    // a filler.
    if (e.rc == 0) {
      EXPECT_EQ(out, e.encap);
    }
  }
}

TEST_F(QoseaClassify, AVirtualInterfaceIsOnEveryNpu) {
  uint64_t mask = 0;
  ASSERT_EQ(dpa_qosea_ifh_2_npu_mask(kVirt, &mask), 0u);
  // The expected mask is read from the simulator instead of being written out, so the check
  // follows whatever set of NPUs is configured as available.
  EXPECT_EQ(mask, syspro_config_get_avail_npu_mask());
  ASSERT_EQ(dpa_qosea_ifh_2_npu_mask(kPort, &mask), 0u);
  EXPECT_EQ(mask, 1u << 2);
  // Asked for a single NPU, an interface that is on several answers with NPU 0 and that NPU's
  // context. The start value 9 shows that the 0 was written.
  uint8_t npu = 9;
  npu_ctx *ctx = nullptr;
  ASSERT_EQ(dpa_qosea_ifh_2_npu_id_and_npu_ctx(kVirt, &npu, &ctx), 0u);
  EXPECT_EQ(npu, 0);
  EXPECT_EQ(ctx, world_npu(0));
  uint64_t kbps = 0;
  // The last two outputs may be null, while a null bandwidth output is refused below. The expected
  // 104857600 is 100 * 1024 * 1024.
  ASSERT_EQ(dpa_qosea_intf_bw_get(kVirt, 0, DNX_QOSEA_L3_MAIN_IF, &kbps, nullptr, nullptr), 0u);
  EXPECT_EQ(kbps, 104857600u);
  EXPECT_EQ(dpa_qosea_intf_bw_get(kVirt, 0, 0, nullptr, nullptr, nullptr), QOSEA_NULL_POINTER);
  uint64_t local = 0;
  ASSERT_EQ(dpa_qosea_local_npus_mask_get(&local), 0u);
  EXPECT_EQ(local, 0xffu);
}

// A statistics registration's two questions in one step: from the view when it holds them, else asked; the bundle
// flag only when asked for, and a failed bundle question ends the step before the virtual one.
TEST_F(QoseaClassify, ViewKindAnswersFromTheViewElseAsks) {
  // 9 is neither true nor false, so finding it again after the first call proves that a bundle
  // flag which was not asked for is not written.
  uint32_t bundle = 9;
  bool virt = false;
  // The count stays the same across the first call, so the virtual question on its own does not
  // use this lookup. That is why failing the lookup further down hits the bundle question.
  const uint64_t asked = hostos_im_ctl_calls(HOSTOS_IM_CALL_S_GET_TYPE);
  ASSERT_EQ(dpa_qosea_view_kind(dpa_qosea_intf_view_bare(kVirt), false, &bundle, &virt), 0u);
  EXPECT_TRUE(virt);
  EXPECT_EQ(bundle, 9u);
  EXPECT_EQ(hostos_im_ctl_calls(HOSTOS_IM_CALL_S_GET_TYPE), asked);
  ASSERT_EQ(dpa_qosea_view_kind(dpa_qosea_intf_view_bare(kBundleSub), true, &bundle, &virt), 0u);
  EXPECT_EQ(bundle, 1u);
  EXPECT_FALSE(virt);
  // A view holding both facts is believed over the records (a plain port said to be a virtual bundle).
  dpa_qosea_intf_view v = dpa_qosea_intf_view_bare(kPort);
  v.is_bundle = true;
  v.is_virtual = true;
  // The two bits in known mark the fields above as answered; the view is believed through them,
  // and with both set the lookup count does not move.
  v.known = QOSEA_VIEW_BUNDLE | QOSEA_VIEW_VIRTUAL;
  const uint64_t before = hostos_im_ctl_calls(HOSTOS_IM_CALL_S_GET_TYPE);
  bundle = 0;
  virt = false;
  ASSERT_EQ(dpa_qosea_view_kind(v, true, &bundle, &virt), 0u);
  EXPECT_EQ(bundle, 1u);
  EXPECT_TRUE(virt);
  EXPECT_EQ(hostos_im_ctl_calls(HOSTOS_IM_CALL_S_GET_TYPE), before);
  // The bundle question's failure is the step's code; the virtual flag is left as it was.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_S_GET_TYPE, kVirt, IMC_ERR_NO_MEMORY, 0, 1), 0);
  // kVirt is virtual, so a step that went on after the failed bundle question would turn this flag
  // true.
  virt = false;
  EXPECT_EQ(dpa_qosea_view_kind(dpa_qosea_intf_view_bare(kVirt), true, &bundle, &virt),
            static_cast<uint32_t>(IMC_ERR_NO_MEMORY));
  EXPECT_FALSE(virt);
}

TEST_F(QoseaClassify, BitmapRuns) {
  // Each run of set bits becomes a pair of first and last bit: 0x63 has bits 0, 1, 5 and 6 set and
  // gives {0, 1} and {5, 6}. An empty map still reports one run, {0, 0}. With too few pairs the
  // call is refused, but the pairs that fit are filled: 0x55 leaves {0, 0} and {2, 2}.
  struct Row {
    uint64_t map;
    uint32_t pairs, rc, runs;
    std::vector<uint8_t> out;
  } rows[] = {
      {0xF0, 4, 0, 1, {4, 7}},
      {0, 4, 0, 1, {0, 0}},
      {0x63, 4, 0, 2, {0, 1, 5, 6}},
      {0x7ull << 60, 4, 0, 1, {60, 62}},
      {0x8000000000000001ull, 4, 0, 2, {0, 0, 63, 63}},
      {0x55, 2, QOSEA_INVALID_INPUT, 0, {0, 0, 2, 2}},  // four runs, room for two
  };
  for (const Row &r : rows) {
    // Four spare bytes past the pairs keep the fill value 0xEE unless the call writes beyond its
    // room.
    std::vector<uint8_t> buf(2 * r.pairs + 4, 0xEE);
    uint32_t runs = 99;
    EXPECT_EQ(dpa_qosea_bitmap_to_minmax(r.map, buf.data(), r.pairs, &runs), r.rc) << std::hex << r.map;
    if (r.rc == 0) {
      EXPECT_EQ(runs, r.runs) << std::hex << r.map;
    }
    for (size_t i = 0; i < r.out.size(); ++i) EXPECT_EQ(buf[i], r.out[i]) << std::hex << r.map << " " << i;
    for (size_t i = 2 * r.pairs; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << "written past the pairs";
  }
}

struct ActionLog {
  std::vector<std::pair<uint32_t, uint8_t>> calls;  // member (0: the bundle itself), NPU
  // Zero-based index of the call that is to fail; -1 matches no call.
  int fail_call = -1;
  uint32_t fail_rc = 0x4f9b0000;
};

// The call is logged before the failure is decided, so a failing call is counted too. With
// fail_call 1, the second call makes the size 2, and 2 - 1 matches. The cast to int keeps the
// comparison with -1 signed.
uint32_t classify_action(uint32_t, uint32_t, uint32_t mbr, uint8_t npu, uint32_t, void *actx,
                         const dpa_qosea_pol_type_info *) {
  auto *log = static_cast<ActionLog *>(actx);
  log->calls.push_back({mbr, npu});
  return static_cast<int>(log->calls.size()) - 1 == log->fail_call ? log->fail_rc : 0;
}

TEST_F(QoseaClassify, BundleFanOutOrders) {
  bundle();
  ActionLog first, after;
  ASSERT_EQ(dpa_qosea_intf_action(kBundle, 5, 1, 0, classify_action, &first, nullptr), 0u);
  using C = std::vector<std::pair<uint32_t, uint8_t>>;
  // The fourth argument 0 puts the bundle's own call ahead of its members within each NPU, and 1
  // puts it after them. NPUs are finished one at a time, so the bundle shows up once for NPU 0 and
  // once for NPU 3.
  EXPECT_EQ(first.calls, (C{{0, 0}, {kMbr[0], 0}, {kMbr[1], 0}, {0, 3}, {kMbr[2], 3}}));
  ASSERT_EQ(dpa_qosea_intf_action(kBundle, 5, 1, 1, classify_action, &after, nullptr), 0u);
  EXPECT_EQ(after.calls, (C{{kMbr[0], 0}, {kMbr[1], 0}, {0, 0}, {kMbr[2], 3}, {0, 3}}));
  ActionLog failing;
  // Index 1 is the call for the first member. The walk ends there, with two of the five calls
  // made.
  failing.fail_call = 1;
  EXPECT_EQ(dpa_qosea_intf_action(kBundle, 5, 1, 0, classify_action, &failing, nullptr), 0x4f9b0000u);
  EXPECT_EQ(failing.calls.size(), 2u);
  EXPECT_EQ(dpa_qosea_intf_action(kBundle, 5, 1, 0, nullptr, &failing, nullptr), QOSEA_NULL_POINTER);
}

// Every NPU of a virtual interface is tried; the first failure is the one returned.
TEST_F(QoseaClassify, PerNpuFanOutKeepsTheFirstFailure) {
  // Mask 0x3 leaves NPUs 0 and 1, so two logged calls mean that the failure on the first did not
  // end the walk, unlike in the bundle fan-out.
  ASSERT_EQ(hostos_syspro_set("config_get_avail_npu_mask", 0x3), 0);
  ActionLog log;
  log.fail_call = 0;
  EXPECT_EQ(dpa_qosea_intf_action(kVirt, 5, 0, 0, classify_action, &log, nullptr), 0x4f9b0000u);
  EXPECT_EQ(log.calls.size(), 2u);
  ActionLog ok;
  EXPECT_EQ(dpa_qosea_intf_action(kPort, 5, 0, 0, classify_action, &ok, nullptr), 0u);
  EXPECT_EQ(ok.calls, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 2}}));
}

TEST_F(QoseaClassify, ExpansionKeepsMembersAddedBeforeTheBufferFills) {
  bundle();
  dpa_qosea_gbuf g{};
  const uint32_t types[] = {DNX_QOSEA_L3_MAIN_IF, DNX_QOSEA_BUNDLE_IF};
  ASSERT_EQ(dpa_qosea_alloc_gbuf_mem(&g, 2, types), 0u);
  // The buffer is sized from the types before any member is looked up: one place for the port, and
  // the profile's largest member count for the bundle.
  EXPECT_EQ(g.array_sz, 1 + dnx_qosea_lag_profile.max_members);
  g.array_sz = 3;  // room for the port and two of the bundle's three members
  const uint32_t ifhs[] = {kPort, kBundle};
  uint32_t results[2] = {0, 0};
  // The call itself returns 0 although the bundle does not fit; the shortage is reported in that
  // input's own result.
  ASSERT_EQ(dpa_qosea_expand_interfaces(2, ifhs, types, nullptr, results, &g, nullptr), 0u);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], QOSEA_NULL_POINTER);
  ASSERT_EQ(g.count, 3u);
  EXPECT_EQ(g.mbr_ifh[1], kMbr[0]);
  EXPECT_EQ(g.mbr_ifh[2], kMbr[1]);
  EXPECT_EQ(g.ea_type[2], static_cast<uint32_t>(DNX_QOSEA_BUNDLE_MEMBER_IF));
  // in_idx leads from an output place back to its input, here entry 1, the bundle.
  EXPECT_EQ(g.in_idx[2], 1u);
  dpa_qosea_free_gbuf_mem(&g);
  EXPECT_EQ(g.in_ifh, nullptr);
  EXPECT_EQ(g.array_sz, 0u);
}

TEST_F(QoseaClassify, ExpansionSkipsByTheFlags) {
  dpa_qosea_gbuf g{};
  const uint32_t types[] = {0, 0, 0, 0};
  ASSERT_EQ(dpa_qosea_alloc_gbuf_mem(&g, 4, types), 0u);
  const uint32_t ifhs[] = {kPort, kSub, kL2Port, kL2Sub};
  // An input whose result is already non-zero is skipped and keeps its code. Of the four, kPort
  // drops out for its 0 in egress, kSub for its 1 in marking and kL2Sub for this 7, which leaves
  // kL2Port.
  uint32_t results[4] = {0, 0, 0, 7};
  const uint32_t egress[] = {0, 1, 1, 1};
  const uint32_t marking[] = {0, 1, 0, 0};
  ASSERT_EQ(dpa_qosea_expand_interfaces(4, ifhs, types, egress, results, &g, marking), 0u);
  ASSERT_EQ(g.count, 1u);
  EXPECT_EQ(g.in_ifh[0], kL2Port);
  EXPECT_EQ(results[3], 7u);
  dpa_qosea_free_gbuf_mem(&g);
}

}  // namespace

}  // namespace classify_test
