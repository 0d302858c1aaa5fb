// The agent's debug categories and trace buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"

namespace {

class QoseaDebugTest : public qoseatest::QoseaTest {};

std::vector<std::string> debug_lines() {
  std::vector<std::string> out;
  char buf[512];
  for (size_t i = 0; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0) out.emplace_back(buf);
  return out;
}

std::vector<uint64_t> trace_ids(const char *buffer) {
  std::vector<uint64_t> ids;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<uint64_t> *>(ctx)->push_back(r->id);
        return 0;
      },
      &ids);
  return ids;
}

TEST_F(QoseaDebugTest, TwentyCategoriesRegisteredInOrderUnderTheHardwarePath) {
  struct row {
    const char *keyword;
  };
  const char *const keywords[] = {"error", "if_tree", "internal", "misc",  "stats",  "scol",  "edm",
                                  "util",  "util_e",  "vrfy",     "rate",  "rate_e", "caps",  "cmap",
                                  "pwalk", "pmod",    "action",   "bundle", "distribution", "spi"};
  int evm_stand_in = 0;
  ASSERT_EQ(dpa_qosea_debug_init(&evm_stand_in), 0);
  EXPECT_EQ(debug_ctl_table("/debug/qos/control/hardware"), dnx_qosea_debug_flags);
  EXPECT_EQ(debug_ctl_handle("/debug/qos/control/hardware"), &evm_stand_in);
  EXPECT_EQ(dpa_qosea_debug_get_flags(), dnx_qosea_debug_flags);
  for (int i = 0; i < DNX_QOSEA_DEBUG_COUNT; i++) {
    const dnx_qosea_debug_entry &e = dnx_qosea_debug_flags[i];
    SCOPED_TRACE(i);
    EXPECT_STREQ(e.keyword, keywords[i]);
    EXPECT_EQ(e.index, static_cast<uint32_t>(i));
    EXPECT_EQ(e.enabled, 0u);
    EXPECT_EQ(e.level, 7u);
    EXPECT_EQ(e.arg5, 2u);
    EXPECT_EQ(e.arg6, 2u);
    EXPECT_EQ(e.arg7, 5u);
    EXPECT_EQ(e.next, i + 1 < DNX_QOSEA_DEBUG_COUNT ? &dnx_qosea_debug_flags[i + 1] : nullptr);
  }
  EXPECT_EQ(dpa_qosea_debug_cleanup(), 0);
  EXPECT_EQ(debug_ctl_table("/debug/qos/control/hardware"), nullptr);
}

TEST_F(QoseaDebugTest, PrintsCarryPrefixFunctionAndLineOnlyWhenTheCategoryIsOn) {
  debug_ctl_output_clear();
  QOSEA_DBG(INT, 83, "value %d", 1);
  EXPECT_TRUE(debug_lines().empty());
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_INT], 1);
  QOSEA_DBG(INT, 83, "value %d", 2);
  QOSEA_DBG(UTIL_EXT, 7, "plain");
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_UTIL_EXT], 1);
  QOSEA_DBG(UTIL_EXT, 7, "plain");
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_INT], 0);
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_UTIL_EXT], 0);
  const std::string fn = "TestBody";
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"INT: " + fn + ":83:value 2", "UTIL_EXT: " + fn + ":7:plain"}));
}

// Both buffers open: traces reach them whatever the debug switches say.
LC_CHILD(qosea_ltrace_both) {
  qoseatest::use_card();
  if (dpa_qosea_ltrace_init() != 0 || qos_ea_ltr_ptr != qos_ea_ltr) return 1;
  qosea_trace(QOSEA_TR_EVT, 0x1000000);
  qosea_trace(QOSEA_TR_ERR, 0x201000022, 0x7e8000000000ull, 0x10000000);
  const auto evts = trace_ids("qos_ea/int_evts");
  const auto errs = trace_ids("qos_ea/errors");
  if (evts != std::vector<uint64_t>{0x1000000}) return 2;
  if (errs != std::vector<uint64_t>{0x201000022}) return 3;
  return 0;
}

// The internal-events buffer cannot open: the pointer stays null and the code comes back.
LC_CHILD(qosea_ltrace_int_evts_fails) {
  qoseatest::use_card();
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("qos_ea/int_evts"), ENOSPC, 0, 1);
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 1);
  if (dpa_qosea_ltrace_init() != ENOSPC) return 1;
  if (qos_ea_ltr_ptr != nullptr) return 2;
  const auto lines = debug_lines();
  if (lines.size() != 1 || lines[0].find("ERR: dpa_qosea_ltrace_init:") != 0 ||
      lines[0].find("ltrace init for internal events file failed, error: ") == std::string::npos)
    return 3;
  return 0;
}

TEST_F(QoseaDebugTest, TraceBuffersOpenTogetherOrLeaveThePointerNull) {
  EXPECT_EQ(lctest::run_child("qosea_ltrace_both"), 0);
  EXPECT_EQ(lctest::run_child("qosea_ltrace_int_evts_fails"), 0);
}

}  // namespace
