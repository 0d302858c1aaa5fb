// The member-list NPU mask on its own: what the lists as the host hands them give, lookup by lookup.
#include <gtest/gtest.h>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos_test.h"
#include "vlanea_internal.h"

namespace member_mask_cases {

// Seeds the interface manager with four handles before each case: three on NPUs 0, 3 and 7, and
// 0x900 on NPU 9, which the mask function refuses. 0x555 is left out, so looking it up fails.
class MemberMask : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    for (const auto &[ifh, npu] : {std::pair<uint32_t, uint8_t>{0x100, 0}, {0x200, 3}, {0x300, 7}, {0x900, 9}}) {
      hostos_im_intf r{};
      r.ifh = ifh;
      r.npu = npu;
      ASSERT_EQ(0, hostos_im_add(&r));
    }
  }
};

TEST_F(MemberMask, ListsAndLookupsGiveTheirMaskOrTheFirstFailure) {
  const uint32_t fine[] = {0x100, 0x200, 0x300}, beyond[] = {0x100, 0x900, 0x200},
                 unknown_second[] = {0x200, 0x555, 0x100};
  struct row {
    const char *what;
    eth_ea_ul_mbrs_type list;
    bool null_list, null_out;
    uint32_t rc;
    uint64_t mask;  // what the output holds after the call
  };
  // Handles are taken in list order and each adds bit 1 << npu: 0x1 + 0x8 + 0x80 = 0x89. A failure
  // keeps the bits gathered so far, so 0x200 after the bad 0x900 never adds its 0x8.
  const row rows[] = {
      {"members on NPUs 0, 3 and 7", {3, fine}, false, false, 0, 0x89},
      {"an empty list", {0, nullptr}, false, false, 0, 0},
      {"a member on NPU 9 ends it, the bits before stay", {3, beyond}, false, false, 22, 0x1},
      {"an unknown member ends it with the lookup's code", {3, unknown_second}, false, false, IMC_ERR_ABSENT, 0x8},
      {"a count without handles", {2, nullptr}, false, false, 0xffffffff, 0},
      {"no list", {1, fine}, true, false, 0xffffffff, 0x1234},
      {"no output", {1, fine}, false, true, 0xffffffff, 0x1234},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // The preset value shows whether the output was touched: a null list leaves 0x1234, while a
    // count without handles clears it to 0.
    uint64_t mask = 0x1234;
    EXPECT_EQ(r.rc, dnx_eth_bdl_pwhe_get_npu_mask(r.null_list ? nullptr : &r.list, r.null_out ? nullptr : &mask));
    EXPECT_EQ(r.mask, mask);
  }
}

}  // namespace member_mask_cases
