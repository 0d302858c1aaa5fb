// The agent's diagnostics: its two trace buffers, the debug gate of its prints and the small exported utilities.
#include <cstring>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"
#include "mainportea.h"
#include "mainportea_port.h"
#include "hostos/sim/vether/vether_ctl.h"

namespace {

// Checks the agent's diagnostic helpers by calling them directly, without creating an interface.
// The trace buffers are globals that outlive a test, so they are closed before and after each one,
// and a test that needs them opens them itself. Results are read back through the host's syslog,
// trace and debug controls, which SetUp resets first. Counts that grow during a test are compared
// with a value taken beforehand or cleared between rounds.
class MainPortDiag : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    dpa_veea_ltrace_close();
  }
  void TearDown() override {
    dpa_veea_ltrace_close();
    lctest::HostosTest::TearDown();
  }
  static std::vector<std::string> syslog_texts() {
    std::vector<std::string> out;
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m{};
      syslog_ctl_get(i, &m);
      out.emplace_back(m.text);
    }
    return out;
  }
  static size_t records(const char *buffer) {
    size_t n = 0;
    // The comma expression counts the record and then returns 0; the counter travels through the
    // untyped context pointer because the callback cannot capture.
    ltrace_ctl_records(
        buffer, [](const ltrace_show_record *, void *c) { return ++*static_cast<size_t *>(c), 0; }, &n);
    return n;
  }
};

// The error buffer is opened first. If it fails, both stay closed after one attempt; if the event
// buffer fails, the error buffer stays open after two. Either way init reports failure and leaves
// one syslog message.
TEST_F(MainPortDiag, BuffersOpenInOrderAndAFirstFailureSkipsTheSecond) {
  ASSERT_EQ(0u, dpa_veea_ltrace_init());
  EXPECT_NE(nullptr, dpa_veea_get_error_ltrace());
  EXPECT_EQ(dnx_veea_trace_err, dpa_veea_get_error_ltrace());
  EXPECT_EQ(dnx_veea_trace_event, dpa_veea_get_eve_ltrace());
  EXPECT_NE(nullptr, dpa_veea_get_eve_ltrace());
  dpa_veea_ltrace_close();
  EXPECT_EQ(nullptr, dpa_veea_get_error_ltrace());
  EXPECT_EQ(nullptr, dpa_veea_get_eve_ltrace());

  struct Row {
    const char *fail;
    const char *text;
    bool err_open, event_open;
  };
  const Row rows[] = {
      {"veea/error", "dpa_veea_ltrace_init: Failed to initiate err ltrace buffer: ", false, false},
      {"veea/event", "dpa_veea_ltrace_init: Failed to initiate event ltrace buffer: ", true, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fail);
    hostos_ctl_reset_all();
    // The failure is bound to the buffer's name, so each row breaks exactly one of the two opens.
    ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name(r.fail), ENOSPC, 0, 1));
    EXPECT_NE(0u, dpa_veea_ltrace_init());
    EXPECT_EQ(r.err_open, dpa_veea_get_error_ltrace() != nullptr);
    EXPECT_EQ(r.event_open, dpa_veea_get_eve_ltrace() != nullptr);
    // The second buffer is not even tried after the first failed.
    EXPECT_EQ(r.err_open ? 2u : 1u, hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_INIT));
    const std::vector<std::string> said = syslog_texts();
    ASSERT_EQ(1u, said.size());
    // Position 0 means that the message begins with this text; what follows it is not compared.
    EXPECT_EQ(0u, said[0].find(r.text)) << said[0];
    // Needed for the second row, which leaves the error buffer open.
    dpa_veea_ltrace_close();
  }
}

// The sizes belong together: both buffers have 80 bytes for each entry, 4096 * 80 = 327680 and
// 16384 * 80 = 1310720. Whoever changes one number has to change the other.
TEST_F(MainPortDiag, BufferGeometryIsTheContract) {
  const hostos::trace_rows::buffer &err = mainportea::kTraceBuffers[0], &ev = mainportea::kTraceBuffers[1];
  EXPECT_STREQ("veea/error", err.name);
  EXPECT_EQ(4096u, err.entries);
  EXPECT_EQ(327680u, err.bytes);
  EXPECT_STREQ("veea/event", ev.name);
  EXPECT_EQ(16384u, ev.entries);
  EXPECT_EQ(1310720u, ev.bytes);
  for (const auto *b : {&err, &ev}) {
    EXPECT_EQ(64, b->str_max);
    EXPECT_EQ(5120, b->str_area);
  }
}

TEST_F(MainPortDiag, SpeedCodeToInterfaceType) {
  // The index is the speed code. Codes 1 to 8 have a type; 0 and the codes from 9 on answer 0,
  // tried here with 9, 10 and 255.
  const uint32_t want[] = {0, 15, 30, 197, 87, 198, 73, 204, 205, 0, 0};
  for (uint32_t code = 0; code < std::size(want); code++)
    EXPECT_EQ(want[code], dpa_vee_speed_2_pfi_iftype(static_cast<uint8_t>(code))) << code;
  EXPECT_EQ(0u, dpa_vee_speed_2_pfi_iftype(255));
}

// The first index is written and the end is not: 1 and 4 set the elements 1, 2 and 3. An empty
// range and a reversed one, such as 4 and 1, write nothing.
TEST_F(MainPortDiag, SetStatusWritesTheHalfOpenRangeOnly) {
  struct Row {
    uint32_t first, end;
    uint32_t want[5];
  };
  const Row rows[] = {
      {1, 4, {9, 7, 7, 7, 9}},
      {2, 2, {9, 9, 9, 9, 9}},
      {4, 1, {9, 9, 9, 9, 9}},
      {0, 5, {7, 7, 7, 7, 7}},
  };
  for (const Row &r : rows) {
    // Filled with 9 so that a write outside the range shows up.
    uint32_t status[5] = {9, 9, 9, 9, 9};
    dpa_vee_set_status(status, 7, r.first, r.end);
    EXPECT_EQ(0, std::memcmp(r.want, status, sizeof status)) << r.first << ".." << r.end;
  }
}

TEST_F(MainPortDiag, DisabledCategoriesPrintNothingWhileTracesAndSyslogGoOn) {
  ASSERT_EQ(0u, dpa_veea_ltrace_init());
  // Off and on run through the same calls; only the number of prints may differ between the
  // rounds.
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    debug_ctl_output_clear();
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[0], on);
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], on);
    syslog_ctl_clear();
    // The trace buffer is not cleared between the rounds, so each one is measured from its own
    // starting count.
    const size_t before = records("veea/error");
    VEE_ERR("failed to decode for intf %s (ifh:0x%x) %s ", "HundredGigE0/0/0/1", 0x100u, "x");
    VEE_EVT("vee create %d interfaces ", 2);
    mainportea::trace<mainportea::tp::init_fwdlib_failed>(22u);
    eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_port_pfc_llfc_unsupported_coexist_getfn(), 4, "HundredGigE0/0/0/1");
    EXPECT_EQ(before + 1, records("veea/error"));
    EXPECT_EQ(1u, syslog_ctl_count());
    ASSERT_EQ(on ? 2u : 0u, debug_ctl_output_count());
    if (on) {
      char text[512];
      // Entry 1 is the second print, the event one. TestBody is the name googletest gives the
      // function holding a test's code, so the prefix is seen to name the caller.
      debug_ctl_output(1, text, sizeof text);
      EXPECT_NE(nullptr, std::strstr(text, "vEther EA DLL: TestBody ")) << text;
      EXPECT_NE(nullptr, std::strstr(text, " - vee create 2 interfaces ")) << text;
    }
  }
}

TEST_F(MainPortDiag, APropertyChangeForAPortWithoutInterfaceAnswers2AndTouchesNothing) {
  mainportea::reset_state_for_tests();
  velkor_fwdlib_port_props props{};
  props.optics_type = 537;
  props.inserted = 1;
  // No interface at (0, 5); a unit or PP port beyond the table is none either.
  for (auto [unit, pp] : {std::pair<uint8_t, uint16_t>{0, 5}, {8, 5}, {0, 256}, {255, 65535}})
    EXPECT_EQ(2, dpa_vee_port_properties_change_cb(unit, pp, props)) << int{unit} << "," << pp;
  // One check for all four calls: none of them reached the vether server.
  EXPECT_EQ(0u, hostos_vether_ctl_calls(HOSTOS_VETHER_OP_OIR));
}

}  // namespace
