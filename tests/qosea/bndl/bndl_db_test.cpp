// The bundle database: contexts in the two arrays, the active list, member slots with their state and bandwidth,
// the sub-interface lists, a second life after a restart and the stops of a damaged database.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/pidb/pidb.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_tp.h"
#include "qosea_world.h"

namespace bndl_db_test {

namespace {

using namespace qoseatest;

// Exercises the database of bundle contexts that lives in a shared-memory window, checking both
// return codes and the context fields themselves. Most tests create contexts on the world that
// SetUp brings up, feed them member lists built with the members helper, and read bandwidth, masks
// and counts back from the context. The restart tests run a first life in a child process that
// leaves its window behind, then start a second life on it, either in another child or in the test
// process. Window contents, injected faults and the respawn count can outlive a step, so the
// fixture and the tests reset them explicitly.
constexpr uint32_t kBundle = 0x6000, kSubA = 0x6001, kSubB = 0x6002, kBundle2 = 0x7000, kBundle3 = 0x8000;
// Members: {handle, NPU, core}.
struct member_row {
  uint32_t ifh;
  uint8_t npu, core;
};
// Both NPUs have one member on each core, so a per-core figure shows which member it came from.
// The position in this table is not the member's slot in the database; each test picks the slots
// itself.
constexpr member_row kMbrs[] = {{0x6100, 0, 1}, {0x6200, 0, 0}, {0x6300, 2, 0}, {0x6400, 2, 1}};

// Defines the interfaces only. No member is attached to a bundle here, so a test decides
// membership through the member lists it passes. The child processes call this too, because
// sub-interface handles must resolve to their parent there as well.
void bndl_interfaces() {
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  world_intf(kSubA, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  world_intf(kSubB, "Bundle-Ether1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  world_intf(kBundle2, "Bundle-Ether2", HOSTOS_IM_TYPE_BUNDLE, 0);
  world_intf(kBundle3, "Bundle-Ether3", HOSTOS_IM_TYPE_BUNDLE, 0);
  int i = 0;
  for (const member_row &m : kMbrs) {
    std::string name = "HundredGigE0/0/" + std::to_string(m.npu) + "/" + std::to_string(i++);
    interface_spec spec{m.ifh, name.c_str(), 30};
    spec.npu = m.npu;
    spec.core = m.core;
    add_interface(spec);
    // Bit 59 carries the core: 0x6100 on core 1 gets 1 << 59 with 0x10, while 0x6200 on core 0
    // gets just 0x10. The cast comes first because shifting a 32-bit int by 59 is undefined.
    hostos_im_set_pic(m.ifh, (static_cast<uint64_t>(m.core) << 59) | 0x10);
  }
}

// Member information as the member notifications build it: one attribute record per member.
struct members {
  // Three parallel arrays, where entry i of each describes the same member. add() extends all of
  // them together, and the database reports its verdict on each member in status.
  std::vector<uint32_t> ifh;
  std::vector<mbr_info_attr> attr;
  std::vector<uint32_t> status;
  mbr_info info{};
  void add(uint32_t h, uint16_t idx, uint8_t npu, uint64_t kbps, uint32_t active) {
    ifh.push_back(h);
    attr.push_back(mbr_info_attr{idx, kbps, npu, active, 1});
    status.push_back(0);
  }
  mbr_info *get() {
    // The structure points into the vectors, and a later add() may move their storage. Call get()
    // again after adding members rather than keeping an earlier result.
    info = {ifh.data(), attr.data(), status.data(), static_cast<uint16_t>(ifh.size()),
            static_cast<uint16_t>(ifh.size())};
    return &info;
  }
};

// One NPU's bandwidth in kbps, in total and for each core. The valid flags go with the core
// figures: a core that contributes nothing is expected with 0 kbps and flag 0.
struct npu_bw {
  uint64_t intf, core0, core1;
  uint32_t valid0, valid1;
};

npu_bw bw_of(const dpa_qosea_bndl_ctx *b, uint8_t npu) {
  const bundle_npu_ctx &p = b->npu[npu];
  return {p.intf_kbps, p.core_intf_kbps[0], p.core_intf_kbps[1], p.core_bw_valid[0], p.core_bw_valid[1]};
}

void expect_bw(const dpa_qosea_bndl_ctx *b, uint8_t npu, const npu_bw &want) {
  const npu_bw got = bw_of(b, npu);
  EXPECT_EQ(got.intf, want.intf);
  EXPECT_EQ(got.core0, want.core0);
  EXPECT_EQ(got.core1, want.core1);
  EXPECT_EQ(got.valid0, want.valid0);
  EXPECT_EQ(got.valid1, want.valid1);
}

// Both flags are needed to select the second array. Marking without dual policy, queueing with
// dual policy, and a null pointer all select the first one.
dpa_qosea_pol_type_info marking_kind() {
  dpa_qosea_pol_type_info p{};
  p.marking = 1;
  p.dual_policy = 1;
  return p;
}

class QoseaBndlDb : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    bndl_interfaces();
    for (const member_row &m : kMbrs) ASSERT_EQ(hostos_im_set_bandwidth(m.ifh, 10000), 0);
  }
  void TearDown() override {
    world_down();
    // Removes faults that a test armed but did not use up. The respawn count goes back to 1 and
    // the variable is removed, since child processes inherit the environment and a later first
    // life would otherwise start as a restart.
    hostos_shm_ctl_reset();
    hostos_procmgr_ctl_set_respawn_count(1);
    unsetenv("HOSTOS_RESPAWN_COUNT");
    QoseaTest::TearDown();
  }
  // Uses EXPECT because fatal gtest assertions only work in functions returning void. On failure
  // the test goes on with whatever the call left in b, so callers that dereference the result
  // check it for null first.
  dpa_qosea_bndl_ctx *create(uint32_t ifh, const dpa_qosea_pol_type_info *pti = nullptr) {
    dpa_qosea_bndl_ctx *b = nullptr;
    EXPECT_EQ(dpa_qosea_bundle_ctx_create(ifh, &b, pti), 0u);
    return b;
  }
  // Counts the allocated blocks in the window's heap. Comparing the count before and after an
  // operation shows whether it gave back what it took.
  static size_t used_blocks() {
    shmwin_heap_info info{};
    EXPECT_EQ(shmwin_ctl_heap_check(dpa_qosea_shmwin_context_get()->id, &info), 0);
    return info.used_blocks;
  }
};

TEST_F(QoseaBndlDb, SubInterfacesFindAndShareTheirMainInterfacesContext) {
  dpa_qosea_bndl_ctx *b = nullptr;
  EXPECT_EQ(dpa_qosea_bndl_ctx_find(kSubA, &b, nullptr), QOSEA_BUNDLE_NO_CTX);
  // Created through 0x6001 but stored under the parent handle 0x6000, which is why the other
  // sub-interface and the bundle itself lead to the same context.
  dpa_qosea_bndl_ctx *created = create(kSubA);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->bndl_ifh, kBundle);
  for (uint32_t ifh : {kSubA, kSubB, kBundle}) {
    b = nullptr;
    EXPECT_EQ(dpa_qosea_bndl_ctx_find(ifh, &b, nullptr), 0u) << std::hex << ifh;
    EXPECT_EQ(b, created);
  }
  // The marking array of a dual-policy interface is a separate one.
  const dpa_qosea_pol_type_info mk = marking_kind();
  EXPECT_EQ(dpa_qosea_bndl_ctx_find(kSubB, &b, &mk), QOSEA_BUNDLE_NO_CTX);
  dpa_qosea_bndl_ctx *second = create(kSubB, &mk);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, created);
  // The second context is slot 0 of the other array, so the two arrays hand out their slots
  // independently.
  EXPECT_EQ(static_cast<void *>(second), dpa_qosea_shmwin_context_get()->bundle_array1);
  // A queueing-kind context, or a marking one without dual policy, selects the first array.
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  q.dual_policy = 1;
  EXPECT_EQ(dpa_qosea_bndl_ctx_find(kSubA, &b, &q), 0u);
  EXPECT_EQ(b, created);
  q = {};
  q.marking = 1;
  EXPECT_EQ(dpa_qosea_bndl_ctx_find(kSubA, &b, &q), 0u);
  EXPECT_EQ(b, created);
}

TEST_F(QoseaBndlDb, TheActiveListEndsAtTheHighestUsedSlot) {
  dpa_qosea_bndl_ctx *s0 = create(kBundle), *s1 = create(kBundle2), *s2 = create(kBundle3);
  ASSERT_TRUE(s0 && s1 && s2);
  EXPECT_EQ(s1 - s0, 1);
  EXPECT_EQ(s2 - s0, 2);
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 3u);
  EXPECT_EQ(dpa_qosea_bundle_ctx_delete(s2, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 2u);
  s2 = create(kBundle3);
  EXPECT_EQ(dpa_qosea_bundle_ctx_delete(s1, nullptr), 0u);
  // The count is the highest used slot plus one, not the number of contexts: slots 0 and 2 are in
  // use here, and it stays 3. A loop over the active list therefore has to skip free slots in the
  // middle.
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 3u);
  dpa_qosea_bndl_ctx *b = nullptr;
  EXPECT_EQ(dpa_qosea_bndl_ctx_find(kBundle3, &b, nullptr), 0u);
  EXPECT_EQ(b, s2);
  // The freed middle slot is the next one taken; deleting the last two lowers the list past both.
  EXPECT_EQ(create(kBundle2), s1);
  EXPECT_EQ(dpa_qosea_bundle_ctx_delete(s1, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_bundle_ctx_delete(s2, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 1u);
  const dpa_qosea_pol_type_info mk = marking_kind();
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(&mk), 0u);
}

TEST_F(QoseaBndlDb, ParentsAreListedInSlotOrderUpToTheMaximum) {
  create(kBundle);
  create(kBundle2);
  create(kBundle3);
  const dpa_qosea_pol_type_info mk = marking_kind();
  create(0x9000, &mk);  // never listed
  // The count starts at 99 so that a call that forgets to write it is noticed.
  uint32_t out[4] = {}, count = 99;
  // Three parents exist but only two are asked for. The third entry stays 0, which shows that
  // nothing is written past the given maximum.
  EXPECT_EQ(dpa_qosea_bundle_parents_get(out, 2, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[0], kBundle);
  EXPECT_EQ(out[1], kBundle2);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(dpa_qosea_bundle_parents_get(out, 4, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[2], kBundle3);
}

TEST_F(QoseaBndlDb, MemberBandwidthFollowsTheActiveMembers) {
  dpa_qosea_bndl_ctx *b = create(kBundle);
  ASSERT_NE(b, nullptr);
  // Member 0 sits on core 1, member 1 on core 0, both on NPU 0 with 10000 kbps.
  struct step {
    const char *what;
    int member;      // index into kMbrs
    bool add;        // through the member add, else a state report
    uint32_t active;
    // The figures are the sum over the active members, so 10000 on each core makes 20000. When the
    // last active member goes down, the old figures stay while active_mbrs drops to 0. The next
    // member to come up replaces them, which moves the 10000 from core 1 to core 0 in the last
    // row.
    npu_bw want;
    uint8_t active_mbrs;
  } steps[] = {
      {"first active member on core 1", 0, true, 1, {10000, 0, 10000, 0, 1}, 1},
      {"second active member on core 0", 1, true, 1, {20000, 10000, 10000, 1, 1}, 2},
      {"the core-0 member goes inactive", 1, false, 0, {10000, 0, 10000, 0, 1}, 1},
      {"the last member goes inactive", 0, false, 0, {10000, 0, 10000, 0, 1}, 0},
      {"a member comes back", 1, false, 1, {10000, 10000, 0, 1, 0}, 1},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(s.what);
    const member_row &m = kMbrs[s.member];
    if (s.add) {
      members mi;
      // Members 0 and 1 go into slots 3 and 4. The state reports below must name the same slots,
      // because they identify a member by NPU and slot and not by handle.
      mi.add(m.ifh, static_cast<uint16_t>(s.member + 3), m.npu, 10000, s.active);
      uint64_t mask = 0;
      ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, &mask, 0), 0u);
      EXPECT_EQ(mask, 1u);
    } else {
      uint32_t no_update = 0;
      ASSERT_EQ(dpa_qosea_mbr_state_update(b, m.npu, static_cast<uint16_t>(s.member + 3), s.active, &no_update), 0u);
      // The flag follows the member's state and not the bandwidth: it stays 0 even in the fourth
      // step, where the state changes but the figures do not.
      EXPECT_EQ(no_update, 0u);
    }
    expect_bw(b, 0, s.want);
    EXPECT_EQ(b->npu[0].active_mbrs, s.active_mbrs);
    EXPECT_EQ(b->npu[0].core_ifkbps_vaild, 1u);
  }
  EXPECT_EQ(b->npu[0].num_mbrs, 2u);
  // Slots 3 and 4 are in use, yet 64 is expected. The field is an upper bound for walking the
  // slots, not the highest slot in use.
  EXPECT_EQ(b->npu[0].max_mbr_idx, 64u);
  EXPECT_EQ(b->npu_mask, 1u);
  // The getters the bandwidth lookup reads.
  uint64_t kbps = 0;
  // A sub-interface handle works here because the lookup goes through its main interface's
  // context.
  EXPECT_EQ(dpa_qosea_bndl_intf_kbps_get(kSubA, 0, &kbps, nullptr), 0u);
  EXPECT_EQ(kbps, 10000u);
  dpa_qosea_ifh_core_npu pc{};
  EXPECT_EQ(dpa_qosea_bndl_intf_kbps_get_per_core(kBundle, 0, &pc, nullptr), 0u);
  EXPECT_EQ(pc.ifh, kBundle);
  EXPECT_EQ(pc.ifh_core[0].ifh_kbps, 10000u);
  EXPECT_EQ(pc.core_bw_valid[0], 1u);
  EXPECT_EQ(pc.core_bw_valid[1], 0u);
  EXPECT_EQ(dpa_qosea_bndl_intf_kbps_get(kBundle2, 0, &kbps, nullptr), QOSEA_BUNDLE_NO_CTX);
}

TEST_F(QoseaBndlDb, RepeatedReportsOfAnUnchangedStateChangeNoBandwidth) {
  dpa_qosea_bndl_ctx *b = create(kBundle);
  ASSERT_NE(b, nullptr);
  // Two inactive members on NPU 2: the NPU's bandwidth is theirs, each counted once.
  members mi;
  mi.add(kMbrs[2].ifh, 0, 2, 10000, 0);
  // SetUp gave this interface 10000 kbps, but the record says 5000. The expected 5000 on core 1
  // shows that the member record's figure is the one counted.
  mi.add(kMbrs[3].ifh, 1, 2, 5000, 0);
  uint64_t mask = 0;
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, &mask, 1), 0u);
  EXPECT_EQ(mask, 1u << 2);
  // With no active member the inactive ones are summed instead: 10000 on core 0 and 5000 on core 1
  // make 15000.
  const npu_bw both = {15000, 10000, 5000, 1, 1};
  expect_bw(b, 2, both);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (uint16_t idx : {0, 1}) {
      uint32_t no_update = 0;
      ASSERT_EQ(dpa_qosea_mbr_state_update(b, 2, idx, 0, &no_update), 0u);
      EXPECT_EQ(no_update, 1u);
    }
    expect_bw(b, 2, both);
  }
  // The same member added again is not counted twice either.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, &mask, 0), 0u);
  EXPECT_EQ(b->npu[2].num_mbrs, 2u);
  expect_bw(b, 2, both);
  // A repeated active report is no update.
  ASSERT_EQ(dpa_qosea_mbr_state_update(b, 2, 0, 1, nullptr), 0u);
  uint32_t no_update = 0;
  ASSERT_EQ(dpa_qosea_mbr_state_update(b, 2, 0, 1, &no_update), 0u);
  EXPECT_EQ(no_update, 1u);
  // As soon as one member is active, the inactive ones no longer count. The total falls from 15000
  // to 10000 and core 1 loses both its figure and its valid flag.
  expect_bw(b, 2, {10000, 10000, 0, 1, 0});
}

TEST_F(QoseaBndlDb, MemberAndNpuIdsOutsideTheArraysAreRefused) {
  dpa_qosea_bndl_ctx *b = create(kBundle);
  ASSERT_NE(b, nullptr);
  const uint16_t max = static_cast<uint16_t>(dnx_qosea_lag_profile.max_members);
  const uint8_t npus = static_cast<uint8_t>(oper_ctx.num_oper_npu_ctx);
  members mi;
  // The first entry's slot is one past the end of the member array, the second entry's NPU is one
  // past the last NPU, and the third uses the last valid slot.
  mi.add(kMbrs[0].ifh, max, 0, 10000, 1);
  mi.add(kMbrs[1].ifh, 0, npus, 10000, 1);
  mi.add(kMbrs[2].ifh, static_cast<uint16_t>(max - 1), 2, 10000, 1);
  uint64_t mask = 0;
  // The call as a whole returns 0 although two of the three members are refused. A caller has to
  // read the status array to learn which members were recorded, and the mask names only the NPU
  // that took one.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, &mask, 0), 0u);
  EXPECT_EQ(mi.status[0], QOSEA_INVALID_INPUT);
  EXPECT_EQ(mi.status[1], QOSEA_INVALID_INPUT);
  EXPECT_EQ(mi.status[2], 0u);
  EXPECT_EQ(mask, 1u << 2);
  EXPECT_EQ(b->npu[0].num_mbrs, 0u);
  EXPECT_EQ(b->npu[2].member_array[max - 1].mbr_ifh, kMbrs[2].ifh);
  EXPECT_EQ(dpa_qosea_mbr_state_update(b, 2, max, 0, nullptr), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_mbr_state_update(b, npus, 0, 0, nullptr), QOSEA_INVALID_INPUT);
  uint16_t idx = 0;
  EXPECT_EQ(dpa_qosea_mbr_idx_get(b, kMbrs[2].ifh, 2, &idx), 0u);
  EXPECT_EQ(idx, max - 1);
  // The lookup by handle reports an NPU out of range and a handle it cannot find with the same
  // code, unlike the state update, which answers QOSEA_INVALID_INPUT.
  EXPECT_EQ(dpa_qosea_mbr_idx_get(b, kMbrs[2].ifh, npus, &idx), QOSEA_INCONSISTENT_DB);
  EXPECT_EQ(dpa_qosea_mbr_idx_get(b, kMbrs[0].ifh, 2, &idx), QOSEA_INCONSISTENT_DB);
  // The removal of out-of-range members touches nothing.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_rem(mi.get(), b, nullptr), 0u);
  EXPECT_EQ(b->bndl_ifh, 0u);  // the only recorded member went, and with it the context
}

TEST_F(QoseaBndlDb, RemovingTheLastMembersResetsTheNpuAndDeletesTheContext) {
  dpa_qosea_bndl_ctx *b = create(kBundle);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(dpa_qosea_bndl_ctx_subif_add(kSubA, 1, b), 0u);
  // Taken after the list node exists and before any member is added. Adding members must not
  // allocate from the window, or the comparison with with_node - 1 at the end would not hold.
  const size_t with_node = used_blocks();
  members mi;
  mi.add(kMbrs[0].ifh, 0, 0, 10000, 1);
  mi.add(kMbrs[2].ifh, 4, 2, 10000, 1);
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, nullptr, 0), 0u);
  EXPECT_EQ(b->npu_mask, 0x5u);
  members first;
  first.add(kMbrs[0].ifh, 0, 0, 10000, 1);
  // NPU 0 loses its only member, so its bit leaves the mask (0x5 becomes 0x4) and its figures go
  // back to zero. The context stays because NPU 2 still has a member.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_rem(first.get(), b, nullptr), 0u);
  EXPECT_EQ(b->npu_mask, 0x4u);
  EXPECT_EQ(b->npu[0].num_mbrs, 0u);
  EXPECT_EQ(b->npu[0].max_mbr_idx, 0u);
  EXPECT_EQ(b->npu[0].intf_kbps, 0u);
  EXPECT_EQ(b->npu[0].member_array[0].mbr_ifh, 0u);
  EXPECT_EQ(b->bndl_ifh, kBundle);
  // A member whose slot holds another handle is not removed.
  members other;
  other.add(0x6999, 4, 2, 10000, 1);
  // The removal needs both slot and handle to match. Slot 4 holds 0x6300, so 0x6999 is passed over
  // and the call still returns 0.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_rem(other.get(), b, nullptr), 0u);
  EXPECT_EQ(b->npu[2].num_mbrs, 1u);
  members last;
  last.add(kMbrs[2].ifh, 4, 2, 10000, 1);
  // The last member takes the context with it, even though kSubA is still listed. The slot stays
  // in the array, so b can still be read and shows handle 0, the mark of a free slot.
  ASSERT_EQ(dpa_qosea_bndl_mbrs_rem(last.get(), b, nullptr), 0u);
  EXPECT_EQ(b->bndl_ifh, 0u);
  EXPECT_EQ(b->sub_if_list[1].count, 0u);
  EXPECT_EQ(used_blocks(), with_node - 1);  // the list node went back to the window
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 0u);
}

TEST_F(QoseaBndlDb, ASubInterfaceIsListedOncePerDirection) {
  dpa_qosea_bndl_ctx *b = create(kBundle);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dpa_qosea_bndl_ctx_in_use(b), 0);
  // The second add of the same sub-interface succeeds without a new node, so the count is 2 after
  // kSubB and not 3.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(dpa_qosea_bndl_ctx_subif_add(kSubA, 0, b), 0u);
  ASSERT_EQ(dpa_qosea_bndl_ctx_subif_add(kSubB, 0, b), 0u);
  EXPECT_EQ(b->sub_if_list[0].count, 2u);
  EXPECT_EQ(b->sub_if_list[1].count, 0u);
  // The flag has to be back at 0 after each list change. A restart that finds it set treats the
  // list as corrupted and moves the whole window aside.
  EXPECT_EQ(b->sub_if_list_busy, 0u);
  EXPECT_EQ(dpa_qosea_bndl_ctx_in_use(b), 1);
  bundle_subif_node *n = dpa_qosea_bndl_ctx_subif_find(kSubB, 0, b);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ifh, kSubB);
  EXPECT_EQ(dpa_qosea_bndl_ctx_subif_find(kSubB, 1, b), nullptr);
  // A failed node allocation adds nothing.
  ASSERT_EQ(hostos_shm_ctl_fail(SHMWIN_FAULT_MALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_bndl_ctx_subif_add(kSubA, 1, b), QOSEA_SHMWIN_ALLOC_FAILED);
  EXPECT_EQ(b->sub_if_list[1].count, 0u);
  // The failed add must clear the flag as well, or the next restart would discard the window over
  // a list that never changed.
  EXPECT_EQ(b->sub_if_list_busy, 0u);
}

TEST_F(QoseaBndlDb, EveryTakenSlotAnswersNoFreeSlotForAnyArraySize) {
  for (uint32_t trunks : {32u, 1024u}) {
    SCOPED_TRACE(trunks);
    world_down();
    shmwin_ctl_remove("dpa_qosea_shm");  // a new array size needs a new window
    ASSERT_EQ(world_up(trunks), 0u);
    const uint32_t max = dpa_qosea_shmwin_context_get()->max_bundles;
    // The array has at least 64 slots: 32 trunks still give 64, while 1024 give 1024.
    EXPECT_EQ(max, trunks < 64 ? 64u : trunks);
    // No interface is defined for these handles, so none of them resolves to a shared parent and
    // each takes a slot of its own.
    for (uint32_t i = 0; i < max; ++i) ASSERT_NE(create(0x100000 + i), nullptr) << i;
    dpa_qosea_bndl_ctx *b = nullptr;
    EXPECT_EQ(dpa_qosea_bundle_ctx_create(0x200000, &b, nullptr), QOSEA_BUNDLE_NO_SLOT);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), max);
    EXPECT_EQ(dpa_qosea_bndl_ctx_find(0x100000 + max - 1, &b, nullptr), 0u);
  }
}

TEST_F(QoseaBndlDb, AFailedAllocationFreesTheEarlierSlotsArrays) {
  // A fresh array in a copy of the header, initialised with the third allocation failing, then the eleventh.
  dpa_qosea_shmwin_hdr hdr = *dpa_qosea_shmwin_context_get();
  // The copy gets a small array of its own, so the failing initialisation leaves the live
  // database's slots alone.
  hdr.max_bundles = 4;
  ASSERT_EQ(dpa_qosea_shmwin_alloc(&hdr.bundle_array, 4 * sizeof(dpa_qosea_bndl_ctx)), 0);
  // Initialising a slot takes one allocation for the slot plus one for each NPU.
  const uint32_t per_slot = 1 + oper_ctx.num_oper_npu_ctx;
  // The skip count is the number of allocations that succeed first. 2 fails inside the first slot,
  // per_slot + 2 inside the second, and 2 * per_slot at the first allocation of the third, when
  // two slots are complete.
  for (int skip : {2, static_cast<int>(per_slot) + 2, static_cast<int>(2 * per_slot)}) {
    SCOPED_TRACE(skip);
    // Measured after the four-slot array was allocated, so the array is not expected to be freed.
    // Only what the initialisation itself took has to come back.
    const size_t before = used_blocks();
    ASSERT_EQ(hostos_shm_ctl_fail(SHMWIN_FAULT_MALLOC, HOSTOS_CTL_ANY, ENOMEM, skip, 1), 0);
    EXPECT_EQ(dpa_qosea_bndl_db_init(&hdr, 0, &oper_ctx), QOSEA_SHMWIN_ALLOC_FAILED);
    EXPECT_EQ(used_blocks(), before);
    auto *arr = static_cast<dpa_qosea_bndl_ctx *>(hdr.bundle_array);
    // The npu pointers of the freed slots must be null too, since a null pointer marks a slot as
    // not initialised and a stale one would lead into freed memory.
    for (int s = 0; s < 4; ++s) EXPECT_EQ(arr[s].npu, nullptr) << s;
  }
}

TEST_F(QoseaBndlDb, MemberStateFallsBackToTheMarkingArray) {
  ASSERT_EQ(hostos_im_bundle_add_member(kBundle, kMbrs[1].ifh, 3), 0);
  uint16_t id = 99;
  // The state lookup gets only handles and finds the slot through this id, so the member has to be
  // added under the same one.
  ASSERT_EQ(ifh_2_spa_id(kMbrs[1].ifh, nullptr, &id), 0);
  const dpa_qosea_pol_type_info mk = marking_kind();
  dpa_qosea_bndl_ctx *b = create(kBundle, &mk);
  ASSERT_NE(b, nullptr);
  members mi;
  mi.add(kMbrs[1].ifh, id, 0, 10000, 1);
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(mi.get(), b, nullptr, 0), 0u);
  // Starts at 7, which is no valid state, so a lookup that returns 0 without writing the result is
  // caught.
  uint32_t active = 7;
  EXPECT_EQ(dpa_qosea_mbr_intf_state_get(kBundle, kMbrs[1].ifh, 0, &active), 0u);
  EXPECT_EQ(active, 1u);
  // A context in the first array wins, with the member's state there.
  create(kBundle);
  EXPECT_EQ(dpa_qosea_mbr_intf_state_get(kBundle, kMbrs[1].ifh, 0, &active), 0u);
  EXPECT_EQ(active, 0u);
  EXPECT_EQ(dpa_qosea_mbr_intf_state_get(kBundle2, kMbrs[1].ifh, 0, &active), QOSEA_BUNDLE_NO_CTX);
}

// The ids the QoS trace decoder reads for the bundle rows.
TEST(QoseaBndlTrace, BundleTracePointIdsAreTheDecodersContract) {
  namespace tp = qosea::tp;
  // The values are written out so that renumbering a trace point fails here. The last three hex
  // digits repeat the number in the name, as in bndl_bndl_ctx_find_50 and 0x050, and the err rows
  // have 1c where the others have 1b.
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::bndl_bndl_ctx_create_10, 0x11b000010ull},       {tp::bndl_err_bndl_ctx_create_10, 0x11c000010ull},
      {tp::bndl_bndl_ctx_find_50, 0x11b000050ull},         {tp::bndl_bndl_mbrs_add_80, 0x31b000080ull},
      {tp::bndl_bndl_mbrs_rem_70, 0x31b000070ull},         {tp::bndl_mbr_state_update_1f0, 0x21b0001f0ull},
      {tp::bndl_mbr_state_update_1f1, 0x1b0001f1ull},      {tp::bndl_mbr_state_update_1f3, 0x1b0001f3ull},
      {tp::bndl_bndl_if_qos_pre_120, 0x21b000120ull},      {tp::bndl_mbr_info_process_1c1, 0x31b0001c1ull},
      {tp::bndl_per_npu_caps_add_103, 0x21b000103ull},     {tp::bndl_err_bndl_db_int_check_a0, 0x1c0000a0ull},
      {tp::bndl_err_bndl_db_int_b1, 0x11c0000b1ull},       {tp::bndl_err_caps_add_bndl_110, 0x31c000110ull},
      {tp::bndl_err_mbr_idx_get_190, 0x21c000190ull},      {tp::bndl_err_mbr_info_process_1c2, 0x21c0001c2ull},
      {tp::bndl_err_dpa_qosea_caps_remove_process_spi_513, 0x31c000513ull},
      {tp::bndl_err_dpa_fwdlib_get_core_from_ifh_514, 0x31c000514ull},
      {tp::bndl_collect_mbr_interfaces_510, 0x31b000510ull},  {tp::bndl_process_ul_intf_notif_511, 0x21b000511ull},
      {tp::bndl_err_ul_intf_notif_180, 0x1c000180ull},        {tp::bndl_err_ul_intf_notif_181, 0x1c000181ull},
      {tp::bndl_err_ul_intf_notif_182, 0x1c000182ull},        {tp::bndl_err_ul_intf_notif_183, 0x21c000183ull},
      {tp::bndl_err_ul_intf_notif_184, 0x11c000184ull},       {tp::bndl_err_ul_intf_notif_185, 0x1021c000185ull},
      {tp::bndl_err_ul_intf_notif_186, 0x11c000186ull},       {tp::bndl_err_ul_intf_notif_187, 0x21c000187ull},
      {tp::bndl_err_ifh_2_npu_id_and_npu_ctx_509, 0x31c000509ull},
      {tp::bndl_err_process_ul_intf_notif_511, 0x31c000511ull},
      {tp::bndl_err_collect_mbr_interfaces_512, 0x31c000512ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

// ---- restart ----

// First life: a bundle with a sub-interface on each list, members on NPUs 0 and 2; the named damage.
LC_CHILD(qosea_bndl_first_life) {
  use_card();
  // Each step that can fail returns its own number, so the exit status tells which one it was. The
  // function ends without world_down, leaving the window for the next life to find.
  if (world_up() != 0) return 10;
  bndl_interfaces();
  for (const member_row &m : kMbrs) hostos_im_set_bandwidth(m.ifh, 10000);
  dpa_qosea_bndl_ctx *b = nullptr;
  if (dpa_qosea_bundle_ctx_create(kSubA, &b, nullptr) != 0) return 11;
  b->main_caps[0] = 1;
  if (dpa_qosea_bndl_ctx_subif_add(kSubA, 0, b) != 0 || dpa_qosea_bndl_ctx_subif_add(kSubB, 1, b) != 0) return 12;
  members mi;
  mi.add(kMbrs[0].ifh, 0, 0, 10000, 1);
  // This member is inactive but alone on NPU 2, so its 10000 kbps still count. The second life
  // checks for that figure.
  mi.add(kMbrs[2].ifh, 5, 2, 10000, 0);
  if (dpa_qosea_bndl_mbrs_add(mi.get(), b, nullptr, 1) != 0) return 13;
  const std::string what = args.empty() ? "" : args[0];
  auto *arr = static_cast<dpa_qosea_bndl_ctx *>(dpa_qosea_shmwin_context_get()->bundle_array);
  // Slot 0 is the one in use. The flag is set after all the valid content is written, as if the
  // process had ended in the middle of a list change.
  if (what == "used_busy") arr[0].sub_if_list_busy = 1;
  if (what == "fresh_busy") {
    arr[5].npu = nullptr;  // a slot the initialisation never reached
    arr[5].sub_if_list_busy = 1;
  }
  return 0;
}

// Second life: everything the first life recorded is there and works.
LC_CHILD(qosea_bndl_second_life) {
  use_card();
  bndl_interfaces();
  // The restart flag is checked before the window is opened, because opening may clear it when the
  // stored window is not kept.
  if (world_contexts() != 0 || oper_ctx.is_restart != 1) return 10;
  if (world_window() != 0) return 11;
  dpa_qosea_bndl_ctx *b = nullptr;
  if (dpa_qosea_bndl_ctx_find(kSubB, &b, nullptr) != 0 || b->bndl_ifh != kBundle) return 12;
  if (b->main_caps[0] != 1 || b->npu_mask != 0x5) return 13;
  if (dpa_qosea_bndl_ctx_subif_find(kSubA, 0, b) == nullptr || dpa_qosea_bndl_ctx_subif_find(kSubB, 1, b) == nullptr)
    return 14;
  if (b->sub_if_list[0].count != 1 || b->sub_if_list[1].count != 1) return 15;
  if (b->npu[0].member_array[0].mbr_ifh != kMbrs[0].ifh || b->npu[0].member_array[0].mbr_active != 1) return 16;
  if (b->npu[2].member_array[5].mbr_ifh != kMbrs[2].ifh || b->npu[2].intf_kbps != 10000) return 17;
  if (b->npu[0].intf_kbps != 10000 || b->npu[0].active_mbrs != 1) return 18;
  if (dpa_qosea_bndl_active_cnt(nullptr) != 1) return 19;
  // The kept slots work on: a new context takes the next slot.
  dpa_qosea_bndl_ctx *c = nullptr;
  if (dpa_qosea_bundle_ctx_create(kBundle2, &c, nullptr) != 0 || c != b + 1) return 20;
  return 0;
}

// A second life whose LAG profile gives another array size: the stored database cannot serve it, so the window goes
// aside (with its record) and the start goes on with a fresh one of the new size.
LC_CHILD(qosea_bndl_other_size) {
  use_card();
  bndl_interfaces();
  if (world_contexts(1024) != 0) return 10;
  if (world_window() != 0) return 11;
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // The flag was set by the respawn count but must read 0 now: with a fresh window there is
  // nothing to recover, and the rest of the start has to run as a first one.
  if (h == nullptr || h->max_bundles != 1024 || oper_ctx.is_restart != 0) return 12;
  dpa_qosea_bndl_ctx *b = nullptr;
  if (dpa_qosea_bndl_ctx_find(kSubB, &b, nullptr) == 0) return 13;
  return dpa_qosea_bndl_active_cnt(nullptr) == 0 ? 0 : 14;
}

// Returns the whole log under the test's root. If the file does not exist the result is an empty
// string, so a search in it fails as an ordinary expectation.
std::string bndl_messages(const std::string &root) {
  std::ifstream in(root + "/var/log/messages");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(QoseaBndlDb, ASecondLifeKeepsEveryContextMemberAndListNode) {
  world_down();
  ASSERT_EQ(lctest::run_child("qosea_bndl_first_life"), 0);
  // Set between the two children on purpose: the first must start as a new process, and the second
  // inherits the value 2 and starts as a restart.
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_bndl_second_life"), 0);
}

TEST_F(QoseaBndlDb, ASecondLifeWithAnotherArraySizeStartsOnAFreshWindow) {
  world_down();
  ASSERT_EQ(lctest::run_child("qosea_bndl_first_life"), 0);
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_bndl_other_size"), 0);
  const std::string log = bndl_messages(root());
  EXPECT_NE(log.find("%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR"), std::string::npos) << log;
  // 256 is the array size that the first life got from world_up without an argument.
  EXPECT_NE(log.find("Stored bundle database of 256 bundles, 1024 configured"), std::string::npos) << log;
  EXPECT_NE(log.find("moved aside"), std::string::npos) << log;
}

TEST_F(QoseaBndlDb, ABusySubInterfaceListAtRestartMovesTheWindowAside) {
  world_down();
  for (const char *what : {"used_busy", "fresh_busy"}) {
    SCOPED_TRACE(what);
    shmwin_ctl_remove("dpa_qosea_shm");  // each first life starts on a new window
    ASSERT_EQ(lctest::run_child("qosea_bndl_first_life", {what}), 0);
    // The second life runs in this process, so the count is set through the control call and not
    // through the environment.
    hostos_procmgr_ctl_set_respawn_count(2);
    // Both rounds expect the same kind of critical message, so the limit is set to 0 before it can
    // hold one back.
    syslog_ctl_set_rate_limit(0);
    bndl_interfaces();
    testing::internal::CaptureStderr();
    ASSERT_EQ(world_contexts(), 0u);
    EXPECT_EQ(world_window(), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("moved aside"), std::string::npos) << err;
    EXPECT_EQ(oper_ctx.is_restart, 0u) << "a fresh window";
    dpa_qosea_bndl_ctx *b = nullptr;
    EXPECT_NE(dpa_qosea_bndl_ctx_find(kSubB, &b, nullptr), 0u);
    const std::string log = bndl_messages(root());
    // The message names the handle stored in the damaged slot. Slot 0 belongs to the bundle and
    // gives 0x6000, while slot 5 was never used and gives 0x0.
    const char *text = strcmp(what, "used_busy") == 0 ? "bundle context sub if list is corrupted for bundle ifh (0x6000) "
                                                      : "bundle context sub if list is corrupted for bundle ifh (0x0) ";
    EXPECT_NE(log.find("%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find(text), std::string::npos) << log;
    world_down();
    // Resets the simulation for the next round, including the respawn count, so that its first
    // life is not taken for a restart. The card and the library's connection then have to be set
    // up again, as SetUp does.
    hostos_ctl_reset_all();
    use_card();
    fwdlib_imc_attr_conn = nullptr;
  }
}

}  // namespace

}  // namespace bndl_db_test
