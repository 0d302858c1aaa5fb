// The feature manager's start-up: the init call as the feature manager takes it, the seven lookup types in order,
// and a refusal that stops the start-up where it happened.
#include "hostos/ltrace/ltrace_ctl.h"
#include "match_support.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_tp.h"

namespace fm_init_test {

namespace {

using namespace qoseamatch;

class FmInit : public MatchTest {
 protected:
  static constexpr uint32_t kTypes[7] = {7, 8, 9, 10, 11, 6, 13};
};

TEST_F(FmInit, InitThenTheSevenLookupTypes) {
  oper_ctx.board.max_classes_per_policy = 255;
  oper_ctx.max_intfs_with_policies = 3000;
  ASSERT_EQ(dpa_qosea_fm_lib_init(&oper_ctx), 0u);
  uint32_t client = 0;
  char name[32] = {};
  dpa_fm_init_params params;
  memset(&params, 0x5a, sizeof params);
  ASSERT_EQ(hostos_featmgr_ctl_init(&client, name, sizeof name, &params), 1);
  EXPECT_EQ(client, 1u);
  EXPECT_STREQ(name, "DNX_QOSEA_FM");
  dpa_fm_init_params want{};
  want.max_classes_per_policy = 255;
  want.max_intfs_with_policy = 3000;
  want.word0 = 0;
  want.word1 = 1;
  EXPECT_EQ(memcmp(&params, &want, sizeof want), 0) << "the 72-byte record: two limits, 0, 1, the rest zero";
  ASSERT_EQ(hostos_featmgr_ctl_lookups(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    uint32_t type = 0;
    dpa_fm_lookup_opts opts;
    ASSERT_EQ(hostos_featmgr_ctl_lookup(i, &type, &opts), 0);
    EXPECT_EQ(type, kTypes[i]);
    dpa_fm_lookup_opts expect{};
    if (type >= 7 && type <= 10) expect.word[4] = 1;
    EXPECT_EQ(memcmp(&opts, &expect, sizeof expect), 0);
  }
}

TEST_F(FmInit, LimitsAboveSixteenBitsAreHeldAtTheLargest) {
  oper_ctx.board.max_classes_per_policy = 512;
  oper_ctx.max_intfs_with_policies = 70000;
  ASSERT_EQ(dpa_qosea_fm_lib_init(&oper_ctx), 0u);
  dpa_fm_init_params params{};
  ASSERT_EQ(hostos_featmgr_ctl_init(nullptr, nullptr, 0, &params), 1);
  EXPECT_EQ(params.max_classes_per_policy, 512);
  EXPECT_EQ(params.max_intfs_with_policy, 0xffff);
}

TEST_F(FmInit, TheFirstRefusalStopsTheStartUp) {
  for (int pos = 0; pos < 7; ++pos) {
    SCOPED_TRACE(pos);
    hostos_featmgr_ctl_reset();
    // The positions count the enable calls since the reset.
    ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ENABLE_LOOKUP, static_cast<uint64_t>(pos), 0x4f90f0aa, 0, 1), 0);
    EXPECT_EQ(dpa_qosea_fm_lib_init(&oper_ctx), 0x4f90f0aau);
    EXPECT_EQ(hostos_featmgr_ctl_lookups(), static_cast<size_t>(pos));
    EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ENABLE_LOOKUP), static_cast<uint64_t>(pos) + 1);
  }
  hostos_featmgr_ctl_reset();
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_INIT, HOSTOS_CTL_ANY, 0x4f90f0ab, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_fm_lib_init(&oper_ctx), 0x4f90f0abu);
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ENABLE_LOOKUP), 0u);
  EXPECT_EQ(dpa_qosea_fm_lib_init(nullptr), 0x4f9ba000u);
}

// The refused position and its lookup type go to the errors buffer (INT-ERR 514), the success to the events
// (INT 516).
LC_CHILD(qosea_fm_init_traces) {
  qoseatest::use_card();
  if (qoseatest::world_up() != 0 || dpa_qosea_ltrace_init() != 0) return 1;
  if (dpa_qosea_fm_lib_init(&oper_ctx) != 0) return 2;
  if (hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ENABLE_LOOKUP, 7 + 5, 0x4f90f0aa, 0, 1) != 0) return 3;
  if (dpa_qosea_fm_lib_init(&oper_ctx) != 0x4f90f0aau) return 4;
  if (qoseatest::trace_ids("qos_ea/int_evts") != std::vector<uint64_t>{0x1000204ull}) return 5;
  if (qoseatest::trace_ids("qos_ea/errors") != std::vector<uint64_t>{0x302000202ull}) return 6;
  // Its words name the position of the refused call and its lookup type, then the code.
  std::vector<uint64_t> words;
  ltrace_ctl_records(
      "qos_ea/errors",
      [](const ltrace_show_record *r, void *ctx) {
        auto *w = static_cast<std::vector<uint64_t> *>(ctx);
        w->assign(r->words, r->words + r->nwords);
        return 0;
      },
      &words);
  if (words != std::vector<uint64_t>{5, 6, 0x4f90f0aau}) return 7;
  qoseatest::world_down();
  return 0;
}

TEST_F(FmInit, StartUpTraces) {
  EXPECT_EQ(qosea::tp::int_fm_initialized, 0x1000204ull);
  EXPECT_EQ(qosea::tp::int_err_fm_enable_lookup, 0x302000202ull);
  EXPECT_EQ(qoseatest::run_child_apart("qosea_fm_init_traces"), 0);
}

}  // namespace

}  // namespace fm_init_test
