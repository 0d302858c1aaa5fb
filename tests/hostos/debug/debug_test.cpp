// Debug registration, category switches and buginf gating.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/debug/debug.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos_test.h"

namespace {

// Checks that debug text is printed just when the record it is issued under is switched on.
// Records are set up with an index, their table is registered under a path, and a category is then
// switched by path and index or a record directly by its address. Printed text is captured, and
// the tests read it back to see what got through. The last test covers instances built on top of
// this, whose points can print, trace into one of two buffers, or both.
class DebugTest : public lctest::HostosTest {
 protected:
  // Returns the captured texts in the order they were printed. Text that was held back by a switch
  // never gets an index here.
  static std::vector<std::string> output() {
    std::vector<std::string> out;
    for (size_t i = 0; i < debug_ctl_output_count(); ++i) {
      char buf[4096];
      EXPECT_GE(debug_ctl_output(i, buf, sizeof buf), 0);
      out.emplace_back(buf);
    }
    return out;
  }
};

// The forwarding library's three 24-byte flag records, registered as its start-up does.
debug_event_rec g_events, g_errors, g_init;

TEST_F(DebugTest, FlagRecordsRegisterUnderTheirPathAndSwitchOnAndOff) {
  // The third argument is the category number within the table. Only g_events is passed to the
  // registration below, yet switching category 1 under that path turns g_errors on.
  ASSERT_EQ(debug_init_event(&g_events, &g_events, 0, 7, "events", 1), 0);
  ASSERT_EQ(debug_init_event(&g_errors, &g_events, 1, 7, "error", 1), 0);
  ASSERT_EQ(debug_init_event(&g_init, &g_events, 2, 7, "init", 1), 0);
  EXPECT_STREQ(g_errors.name, "error");
  EXPECT_EQ(g_errors.index, 1u);
  EXPECT_EQ(g_errors.level, 7u);
  // A freshly set-up record is off, so nothing prints until its category is switched.
  EXPECT_EQ(g_errors.enabled, 0u);
  ASSERT_EQ(debug_register("/debug/fwdlib/api/", &g_events, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(debug_ctl_table("/debug/fwdlib/api/"), &g_events);

  // buginf answers 0 when the record is off and a positive number when it printed; the tests rely
  // on this to tell the two apart.
  EXPECT_EQ(buginf(&g_errors, 0, 1, "\n%s: return value = %s", "velkor_fwdlib_client_debug_init", "x"), 0);
  EXPECT_EQ(debug_ctl_set_category("/debug/fwdlib/api/", 1, 1), 0);
  EXPECT_NE(g_errors.enabled, 0u);
  EXPECT_GT(buginf(&g_errors, 0, 1, "\n%s: return value = %s", "velkor_fwdlib_client_debug_init", "x"), 0);
  EXPECT_EQ(buginf(&g_init, 0, 1, "\n%s: DEBUG_CLEANUP", "f"), 0);  // still off
  EXPECT_EQ(debug_ctl_set_category("/debug/fwdlib/api/", 1, 0), 0);
  EXPECT_EQ(buginf(&g_errors, 0, 1, "off again"), 0);
  // Of the four calls above, one fell in the time its category was on. The leading line break of
  // the format is kept as it is.
  EXPECT_EQ(output(), (std::vector<std::string>{"\nvelkor_fwdlib_client_debug_init: return value = x"}));

  // Set-up gave the indexes 0 to 2, so category 5 is unknown and answers the same error as an
  // unknown path.
  EXPECT_EQ(debug_ctl_set_category("/debug/fwdlib/api/", 5, 1), ENOENT);
  EXPECT_EQ(debug_ctl_set_category("/debug/nothere/", 0, 1), ENOENT);
  EXPECT_EQ(debug_cleanup("/debug/fwdlib/api/"), 0);
  EXPECT_EQ(debug_ctl_table("/debug/fwdlib/api/"), nullptr);
  // The first clean-up removed the path, so a second one finds nothing. Clean-up is therefore not
  // repeatable without an error.
  EXPECT_EQ(debug_cleanup("/debug/fwdlib/api/"), ENOENT);
}

TEST_F(DebugTest, BuginfPrintsOnlyThroughRealEnabledEntries) {
  // A host's table of 192-byte category records: enabled when word 1 is non-zero.
  struct Category {
    // 24 words of 8 bytes make the 192, which puts the enable word at byte 8 of the record.
    uint64_t words[24];
  };
  static Category table[6] = {};
  table[4].words[1] = 1;
  // The low 32 bits are zero, so a check that looked at just that half of the word would wrongly
  // treat the record as off.
  table[5].words[1] = 0xffffffff00000000ull;  // any non-zero enable word counts
  table[1].words[0] = 1;                      // the first word is not the switch
  struct Case {
    const void *entry;
    bool prints;
  } cases[] = {
      {nullptr, false},
      {reinterpret_cast<const void *>(uintptr_t{8}), false},  // "no table": addresses below 4096
      {reinterpret_cast<const void *>(uintptr_t{4095}), false},
      {&table[1], false},
      {&table[4], true},
      {&table[5], true},
  };
  for (const auto &c : cases) {
    // Clearing on each pass makes the count of 0 or 1 belong to the current entry. It also means
    // that only the text of the last entry, table[5], is left for the check after the loop.
    debug_ctl_output_clear();
    int n = buginf(c.entry, 0, 1, "vEther EA DLL: %s %d - %s", "dpa_vee_fn", 42, "msg");
    EXPECT_EQ(n > 0, c.prints);
    EXPECT_EQ(debug_ctl_output_count(), c.prints ? 1u : 0u);
  }
  EXPECT_EQ(output(), (std::vector<std::string>{"vEther EA DLL: dpa_vee_fn 42 - msg"}));

  // This table was never registered; the record's own address is enough to switch it.
  debug_ctl_set_entry(&table[4], 0);
  EXPECT_EQ(table[4].words[1], 0u);
  EXPECT_EQ(buginf(&table[4], 0, 1, "x"), 0);
  debug_ctl_set_entry(&table[2], 1);
  EXPECT_EQ(table[2].words[1], 1u);
  // Switching on writes the enable word and leaves the first word alone.
  EXPECT_EQ(table[2].words[0], 0u);
}

TEST_F(DebugTest, RegistrationRulesAndInjectedFailures) {
  static uint64_t qos_table[20][3] = {};
  // Used for its address alone, which must come back as the handle of the registration.
  int evm = 0;
  EXPECT_EQ(debug_register("/debug/qos/control/hardware", qos_table, &evm, 0, 0, 0, 0), 0);
  EXPECT_EQ(debug_ctl_handle("/debug/qos/control/hardware"), &evm);
  EXPECT_EQ(debug_register("/debug/qos/control/hardware", qos_table, &evm, 0, 0, 0, 0), 0);  // again: fine
  static uint64_t other[3] = {};
  // Repeating a registration with the same table is accepted, but a different table under a taken
  // path is refused.
  EXPECT_EQ(debug_register("/debug/qos/control/hardware", other, nullptr, 0, 0, 0, 0), EEXIST);
  EXPECT_EQ(debug_register("", other, nullptr, 0, 0, 0, 0), EINVAL);
  EXPECT_EQ(debug_register(nullptr, other, nullptr, 0, 0, 0, 0), EINVAL);
  EXPECT_EQ(debug_register("/debug/x/", nullptr, nullptr, 0, 0, 0, 0), EINVAL);
  EXPECT_EQ(debug_register(std::string(300, 'p').c_str(), other, nullptr, 0, 0, 0, 0), EINVAL);

  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, hostos_ctl_key_name("/debug/fwdlib/api/"), 0x4C212200, 0,
                        HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(debug_register("/debug/fwdlib/api/", other, nullptr, 0, 0, 0, 0), 0x4C212200);
  // An injected failure answers its code unchanged and registers nothing under the path.
  EXPECT_EQ(debug_ctl_table("/debug/fwdlib/api/"), nullptr);
  EXPECT_EQ(debug_register("/debug/dnx_ether_ea_lib/", other, nullptr, 0, 0, 0, 0), 0);  // others unaffected
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(debug_register("/debug/any/", other, nullptr, 0, 0, 0, 0), 5);
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, HOSTOS_CTL_ANY, 0, 0, 0);
  // This path had a failure of its own, armed until cleared. It registers now, so clearing with
  // the any-key has ended that one as well.
  EXPECT_EQ(debug_register("/debug/fwdlib/api/", other, nullptr, 0, 0, 0, 0), 0);

  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_CTL_ANY, 22, 0, HOSTOS_CTL_UNTIL_CLEARED);
  debug_event_rec r{};
  // A marker value: still finding 9 afterwards shows that the failed set-up did not write to the
  // record.
  r.enabled = 9;
  EXPECT_EQ(debug_init_event(&r, &r, 0, 7, "fatal", 1), 22);
  EXPECT_EQ(r.enabled, 9u);  // untouched on failure
  hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(debug_init_event(&r, nullptr, 0, 7, "fatal", 1), EINVAL);
  EXPECT_EQ(debug_init_event(nullptr, &r, 0, 7, "fatal", 1), EINVAL);
}

}  // namespace

namespace {

// A library's debug instance as the port statistics library fills it.
ed_instance make_instance() {
  // The buffer handles start out null and are filled in by ed_init, which has to run before a
  // point is used.
  ed_instance inst{};
  inst.name = "edtest_velkor";
  inst.module = 0x25;  // only the low five bits reach the id
  inst.buf[0] = {16384, 2014, "edtest_velkor/debug", nullptr};
  inst.buf[1] = {16384, 2014, "edtest_velkor/slow", nullptr};
  return inst;
}

// Ids, words and the print/trace switches of a point: printed texts go through buginf under the instance's switch,
// a trace-only-when-printed point leaves no record while it is silent, and slow-path points go to the second buffer.
TEST_F(DebugTest, InstancePointsPrintAndTraceWithTheirIds) {
  ed_instance inst = make_instance();
  ASSERT_EQ(0, ed_init(&inst));
  ASSERT_NE(nullptr, inst.buf[0].handle);
  ASSERT_NE(nullptr, inst.buf[1].handle);
  EXPECT_EQ(&inst.sw, debug_ctl_table("/debug/edtest_velkor/"));
  // 0x25 keeps 5 of its low five bits, and 5 shifted left by 23 is 0x02800000. With the top bit
  // and point number 10 that gives 0x8280000a.
  EXPECT_EQ(0x8280000aull, ED_TRACE_ID(0x25, 10) & 0xffffffffull);
  EXPECT_EQ(7ull, ED_TRACE_ID(0x25, 10) >> 32);

  // The third number is the point id by which records are looked up below. The last one picks the
  // buffer: 1 for the first, 2 for the slow-path one.
  static const ed_point loud{1, 0, 10, 100, 1}, quiet{0, 1, 11, 101, 1}, slow{1, 0, 12, 102, 2};
  // The trace keeps the address of a string argument and not its characters, so the text is static
  // and outlives the records.
  static const char text[] = "x";
  // Printing is off, so no text appears, but the point is still traced: this call is the first of
  // the two records found for id 10.
  ed_print_debug(&inst, &loud, "rc %#x ifh %u, %s, %ld", 0x2f908002u, 7u, text, -2L);
  EXPECT_TRUE(output().empty()) << "the switch is off";
  ed_ctl_set_printing(&inst, 1);
  ed_print_debug(&inst, &loud, "rc %#x ifh %u, %s, %ld", 0x11u, 8u, text, -3L);
  ed_print_debug(&inst, &quiet, "never %d", 1);
  ed_slow_debugs(&inst, &slow, "slow %zu", static_cast<size_t>(928));
  EXPECT_EQ((std::vector<std::string>{"rc 0x11 ifh 8, x, -3", "slow 928"}), output());
  ed_ctl_set_printing(&inst, 0);
  ed_print_debug(&inst, &quiet, "never %d", 2);

  // Room for 4 records of 7 words each, so w[7] is the first word of the second record.
  uint64_t w[4 * 7] = {};
  ASSERT_EQ(2u, ed_ctl_point_records(&inst, 0, 10, w, 4));
  EXPECT_EQ(0x2f908002u, w[0]);
  EXPECT_EQ(7u, w[1]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(text), w[2]);
  // A negative long is stored over the full 64 bits, so it compares equal to -2 widened to 64
  // bits.
  EXPECT_EQ(static_cast<uint64_t>(-2LL), w[3]);
  EXPECT_EQ(0u, w[4]) << "missing words are 0";
  EXPECT_EQ(0x11u, w[7]);
  EXPECT_EQ(0u, ed_ctl_point_records(&inst, 0, 11, w, 4)) << "a silent trace-only-when-printed point";
  ASSERT_EQ(1u, ed_ctl_point_records(&inst, 1, 12, w, 4));
  EXPECT_EQ(928u, w[0]);
  EXPECT_EQ(0u, ed_ctl_point_records(&inst, 0, 12, w, 4));
  EXPECT_EQ(EINVAL, ed_init(nullptr));
}

}  // namespace
