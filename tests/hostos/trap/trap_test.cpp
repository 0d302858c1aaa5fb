// The trap-API and LPTS stand-ins: their documented defaults, per-key overrides, counts and the reset.
#include <gtest/gtest.h>

#include "hostos/sim/lpts/lpts_ctl.h"
#include "hostos/sim/trap/trap_ctl.h"
#include "hostos_test.h"

namespace {

class TrapApi : public lctest::HostosTest {};

// By default the code is the id plus the second argument, so (18, 1) gives 19, while the
// out-of-range id 256 gives DNX_TRAP_CODE_MAX. An override applies to one id and second-argument
// pair: mapping (18, 1) leaves (18, 0) alone.
TEST_F(TrapApi, DefaultsOverridesAndReset) {
  EXPECT_EQ(18, dnx_trap_id_to_trap_code(18, 0));
  EXPECT_EQ(19, dnx_trap_id_to_trap_code(18, 1));
  EXPECT_EQ(DNX_TRAP_CODE_MAX, dnx_trap_id_to_trap_code(255, 1));
  EXPECT_EQ(DNX_TRAP_CODE_MAX, dnx_trap_id_to_trap_code(256, 0));
  ASSERT_EQ(0, hostos_trap_map(18, 1, 47));
  EXPECT_EQ(47, dnx_trap_id_to_trap_code(18, 1));
  EXPECT_EQ(18, dnx_trap_id_to_trap_code(18, 0));
  EXPECT_EQ(EINVAL, hostos_trap_map(256, 0, 1));
  EXPECT_EQ(EINVAL, hostos_trap_map(1, 0, 257));
  EXPECT_STREQ("TRAP_85", dnx_trap_code_str(85));
  ASSERT_EQ(0, hostos_trap_set_name(85, "FLP_IPV4_TTL1"));
  EXPECT_STREQ("FLP_IPV4_TTL1", dnx_trap_code_str(85));
  EXPECT_STREQ("", dnx_trap_code_str(257));
  // Counts the six lookups above, overridden and out-of-range ones included; refused
  // hostos_trap_map calls add nothing.
  EXPECT_EQ(6u, hostos_trap_ctl_calls(HOSTOS_TRAP_OP_ID_TO_CODE));
  EXPECT_EQ(3u, hostos_trap_ctl_calls(HOSTOS_TRAP_OP_CODE_STR));
  EXPECT_EQ(EINVAL, hostos_trap_ctl_fail(HOSTOS_TRAP_OP_ID_TO_CODE, HOSTOS_CTL_ANY, 5, 0, 1));
  hostos_ctl_reset_all();
  EXPECT_EQ(19, dnx_trap_id_to_trap_code(18, 1));
  EXPECT_STREQ("TRAP_85", dnx_trap_code_str(85));
  // The reset zeroed the count too, so only the lookup just made is seen.
  EXPECT_EQ(1u, hostos_trap_ctl_calls(HOSTOS_TRAP_OP_ID_TO_CODE));
}

TEST_F(TrapApi, LptsDefaultTableAndOverride) {
  EXPECT_EQ(-1, hostos_lpts_last_qualifier());
  EXPECT_EQ(1u, lpts_l3_pkt_lookup(0));
  EXPECT_EQ(1u, lpts_l3_pkt_lookup(127));
  EXPECT_EQ(2u, lpts_l3_pkt_lookup(128));
  EXPECT_EQ(20u, lpts_l3_pkt_lookup(255));
  hostos_lpts_set(7, 3);
  EXPECT_EQ(3u, lpts_l3_pkt_lookup(7));
  EXPECT_EQ(7, hostos_lpts_last_qualifier());
  // Four default lookups and the overridden one; hostos_lpts_set is not counted.
  EXPECT_EQ(5u, hostos_lpts_ctl_calls(HOSTOS_LPTS_OP_L3_PKT_LOOKUP));
  hostos_ctl_reset_all();
  EXPECT_EQ(1u, lpts_l3_pkt_lookup(7));
}

}  // namespace
