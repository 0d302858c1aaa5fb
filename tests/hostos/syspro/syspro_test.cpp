// The system resource profile stand-in: every query answers its profile's value through its own entry point,
// profiles differ where their names say, overrides and injections act per name and per call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos_test.h"

namespace {

class SysproTest : public lctest::HostosTest {};

// Calls the query of `op` through its exported function with fixed arguments.
uint64_t call_query(int op) {
  // The cases are generated from the catalogue, so a query added there is called here without
  // further work. One with a new argument shape needs its own SYSPRO_TEST_ARGS macro, or the file
  // does not compile.
  switch (op) {
// Each shape expands to a parenthesised argument list, which is pasted directly behind the
// function name to form the call.
#define SYSPRO_TEST_ARGS_NONE ()
#define SYSPRO_TEST_ARGS_RACK_ID (0, 1)
#define SYSPRO_TEST_ARGS_TM_PORT (0, 1, 5, 1)
#define SYSPRO_TEST_ARGS_RW (1, 1, 0, 0x8100, 0x8100, 1)
// The name is used twice, for the operation constant and for the function, so a constant paired
// with another query's function would show as a wrong value.
#define SYSPRO_TEST_CALL(name, type, shape) \
  case HOSTOS_SYSPRO_OP_##name:             \
    return static_cast<uint64_t>(syspro_##name SYSPRO_TEST_ARGS_##shape);
    SYSPRO_CATALOGUE(SYSPRO_TEST_CALL)
#undef SYSPRO_TEST_CALL
  }
  // Reached for a number outside the catalogue; all bits set.
  return ~0ull;
}

// What a query of `op` answers for a stored value: yes/no queries give 1 or 0, 32-bit ones the low bits.
uint64_t as_result(int op, uint64_t v) {
  // Repeats the cut to the result type that the function under test makes. A stored 42 becomes 1
  // for a yes/no query, and 0x100000007 becomes 7 for a 32-bit one. The type is told apart by its
  // name as text, because one expression has to serve for all types.
  switch (op) {
#define SYSPRO_TEST_CUT(name, type, shape) \
  case HOSTOS_SYSPRO_OP_##name:            \
    return static_cast<uint64_t>(static_cast<SYSPRO_T_##type>(std::strcmp(#type, "BOOL") == 0 ? (v != 0) : v));
    SYSPRO_CATALOGUE(SYSPRO_TEST_CUT)
#undef SYSPRO_TEST_CUT
  }
  return ~0ull;
}

// Walks all profiles and, within each, all queries, comparing the function's answer with the value
// listed for that profile. Names are looked up both with and without the syspro_ prefix.
TEST_F(SysproTest, EveryQueryOfEveryProfileAnswersThroughItsOwnFunction) {
  // The two literal counts make a change to the catalogue or to the profiles visible here, where
  // it has to be confirmed by hand.
  ASSERT_EQ(HOSTOS_SYSPRO_OP_COUNT, 103);
  ASSERT_EQ(hostos_syspro_profile_count(), 9);
  for (int p = 0; p < hostos_syspro_profile_count(); p++) {
    const char *profile = hostos_syspro_profile_name(p);
    ASSERT_EQ(hostos_syspro_use_profile(profile), 0);
    EXPECT_STREQ(hostos_syspro_profile(), profile);
    for (int op = 0; op < HOSTOS_SYSPRO_OP_COUNT; op++) {
      const char *name = hostos_syspro_op_name(op);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(hostos_syspro_op(name), op);
      EXPECT_EQ(hostos_syspro_op(("syspro_" + std::string(name)).c_str()), op);
      uint64_t want = 0;
      ASSERT_EQ(hostos_syspro_profile_value(profile, name, &want), 0);
      EXPECT_EQ(call_query(op), as_result(op, want)) << profile << " " << name;
      // Each query is called once per profile, so after profile index p the count is p + 1.
      // Switching profiles does not clear the counters.
      EXPECT_EQ(hostos_syspro_ctl_calls(op), static_cast<uint64_t>(p + 1));
    }
  }
  // The first number past the end has no name, and an unknown name has no number.
  EXPECT_EQ(hostos_syspro_op_name(HOSTOS_SYSPRO_OP_COUNT), nullptr);
  EXPECT_EQ(hostos_syspro_op("syspro_no_such_query"), -1);
}

// Each row states the full set of values that tell the profiles apart, so a switch that leaks into
// another profile is noticed as well as one that is missing.
TEST_F(SysproTest, ProfilesSwitchWhatTheirNamesSay) {
  struct row {
    const char *profile;
    uint32_t centralized, dual, rm_in_sdk, tcam, eight_queue_hqos, pq8, ext_lif, tamrik, npus, l3_per_npu;
  };
  const row rows[] = {
      {"distributed", 0, 0, 0, 0, 0, 0, 0, 0, 8, 4096}, {"centralized", 1, 0, 0, 0, 0, 0, 0, 0, 2, 4096},
      {"hqos", 0, 0, 0, 0, 1, 0, 0, 0, 8, 4096},        {"8p", 0, 0, 0, 0, 1, 1, 0, 0, 8, 4096},
      {"peering", 0, 1, 0, 0, 0, 0, 0, 0, 8, 4096},     {"rm_in_sdk", 0, 0, 1, 0, 0, 0, 0, 0, 8, 4096},
      {"tcam", 0, 0, 0, 1, 0, 0, 0, 0, 8, 4096},        {"gen2", 0, 0, 0, 0, 0, 0, 1, 0, 8, 4096},
      {"router17", 1, 0, 0, 0, 0, 0, 0, 1, 1, 2048},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.profile);
    ASSERT_EQ(hostos_syspro_use_profile(r.profile), 0);
    EXPECT_EQ(syspro_config_get_is_platform_centralized(), static_cast<int>(r.centralized));
    EXPECT_EQ(syspro_qosea_get_is_dual_policy_supported(), static_cast<int>(r.dual));
    EXPECT_EQ(syspro_qosea_get_is_rm_in_sdk(), static_cast<int>(r.rm_in_sdk));
    EXPECT_EQ(syspro_qosea_get_tcam_based_classification(0, 0), static_cast<int>(r.tcam));
    EXPECT_EQ(syspro_config_get_is_eight_queue_hqos_supported(), static_cast<int>(r.eight_queue_hqos));
    EXPECT_EQ(syspro_qosea_get_is_8pq_hqos_supported(), static_cast<int>(r.pq8));
    EXPECT_EQ(syspro_config_get_extended_lif_supported(0, 0), static_cast<int>(r.ext_lif));
    EXPECT_EQ(syspro_helper_get_platform_is_tamrik(), static_cast<int>(r.tamrik));
    EXPECT_EQ(syspro_config_get_max_num_npus(), r.npus);
    // The mask must have one bit set for each NPU, for example eight for "distributed" and one for
    // "router17".
    EXPECT_EQ(__builtin_popcountll(syspro_config_get_avail_npu_mask()), static_cast<int>(r.npus));
    EXPECT_EQ(syspro_qosea_get_max_layer3_intfs_per_npu(), r.l3_per_npu);
  }
  EXPECT_EQ(hostos_syspro_use_profile("no_such_profile"), EINVAL);
  EXPECT_EQ(hostos_syspro_use_profile(nullptr), EINVAL);
  // The two refused switches leave the profile of the last row in use.
  EXPECT_STREQ(hostos_syspro_profile(), "router17");
}

// The first override does not fit 32 bits and is cut to 7; the second is set without the prefix
// and reads as 1 because it is not zero. Both belong to the name, not to the profile in use when
// they were set.
TEST_F(SysproTest, OverrideHoldsAcrossProfilesUntilUnsetAndIsCutToTheResultType) {
  ASSERT_EQ(hostos_syspro_set("syspro_qosea_get_max_classes_per_policy", 0x100000007ull), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 42), 0);
  EXPECT_EQ(syspro_qosea_get_max_classes_per_policy(), 7u);
  EXPECT_EQ(syspro_qosea_get_is_dual_policy_supported(), 1);
  ASSERT_EQ(hostos_syspro_use_profile("hqos"), 0);
  EXPECT_EQ(syspro_qosea_get_max_classes_per_policy(), 7u);
  ASSERT_EQ(hostos_syspro_unset("qosea_get_max_classes_per_policy"), 0);
  // With the override gone, the answer is the one of the profile now in use, "hqos".
  EXPECT_EQ(syspro_qosea_get_max_classes_per_policy(), 256u);
  EXPECT_EQ(hostos_syspro_set("qosea_get_nothing", 1), EINVAL);
  EXPECT_EQ(hostos_syspro_unset(nullptr), EINVAL);
  uint64_t v = 0;
  EXPECT_EQ(hostos_syspro_profile_value("hqos", "qosea_get_is_dual_policy_supported", &v), 0);
  EXPECT_EQ(v, 0u) << "profile values ignore overrides";
  EXPECT_EQ(hostos_syspro_profile_value("nope", "qosea_get_min_cir", &v), EINVAL);
  // The reset goes back to the default profile and also drops the second override, which was never
  // unset.
  hostos_syspro_ctl_reset();
  EXPECT_STREQ(hostos_syspro_profile(), "distributed");
  EXPECT_EQ(syspro_qosea_get_is_dual_policy_supported(), 0);
}

TEST_F(SysproTest, RewriteQuestionsAnswerFromTheTableForTheirExactArguments) {
  EXPECT_EQ(1, syspro_config_get_is_rw_supported(2, 0, 1, 0x9100, 0x8100, 0)) << "supported by default";
  // The first six arguments are those of the question and the last is the answer to give. The same
  // question with a final 1 instead of 0 keeps the default.
  ASSERT_EQ(0, hostos_syspro_set_rw(2, 0, 1, 0x9100, 0x8100, 0, 0));
  EXPECT_EQ(0, syspro_config_get_is_rw_supported(2, 0, 1, 0x9100, 0x8100, 0));
  EXPECT_EQ(1, syspro_config_get_is_rw_supported(2, 0, 1, 0x9100, 0x8100, 1));
  hostos_syspro_ctl_reset();
  EXPECT_EQ(1, syspro_config_get_is_rw_supported(2, 0, 1, 0x9100, 0x8100, 0));
}

// An injection names the query, the argument to match, the errno, how many matching calls to let
// pass and how many to fail. A failed call answers 0, so errno is what tells it from a real zero.
TEST_F(SysproTest, InjectedFailureAnswersZeroWithErrnoForTheMatchingCallsOnly) {
  const int op = HOSTOS_SYSPRO_OP_config_get_num_cores;
  // For NPU 3, one call passes and the next two fail. The calls below use NPUs 3, 2, 3, 3, 3 and
  // answer 2, 2, 0, 0, 2; the call for NPU 2 neither uses up the skip nor fails.
  ASSERT_EQ(hostos_syspro_ctl_fail(op, 3, EIO, 1, 2), 0);
  EXPECT_EQ(syspro_config_get_num_cores(0, 3), 2u) << "first matching call skipped";
  EXPECT_EQ(syspro_config_get_num_cores(0, 2), 2u) << "another NPU";
  // Cleared so that the EIO read below can only come from the next call.
  errno = 0;
  EXPECT_EQ(syspro_config_get_num_cores(0, 3), 0u);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(syspro_config_get_num_cores(0, 3), 0u);
  EXPECT_EQ(syspro_config_get_num_cores(0, 3), 2u) << "count used up";
  // All five calls count, whether they were answered or failed.
  EXPECT_EQ(hostos_syspro_ctl_calls(op), 5u);

  // With no argument to match and no limit on the number, the failure lasts until it is taken
  // back.
  ASSERT_EQ(hostos_syspro_ctl_fail(HOSTOS_SYSPRO_OP_qosea_get_max_cir, HOSTOS_CTL_ANY, ENOENT, 0,
                                   HOSTOS_CTL_UNTIL_CLEARED),
            0);
  EXPECT_EQ(syspro_qosea_get_max_cir(), 0u);
  EXPECT_EQ(syspro_qosea_get_max_cir(), 0u);
  EXPECT_EQ(syspro_qosea_get_min_burst(), 1u) << "other queries unaffected";
  // An injection with errno 0 and count 0 removes the one in place, and the profile's value
  // returns.
  ASSERT_EQ(hostos_syspro_ctl_fail(HOSTOS_SYSPRO_OP_qosea_get_max_cir, HOSTOS_CTL_ANY, 0, 0, 0), 0);
  EXPECT_EQ(syspro_qosea_get_max_cir(), 400000000u);
  // The operation count is one past the last valid number, so it is refused.
  EXPECT_EQ(hostos_syspro_ctl_fail(HOSTOS_SYSPRO_OP_COUNT, HOSTOS_CTL_ANY, EIO, 0, 1), EINVAL);
}

}  // namespace
