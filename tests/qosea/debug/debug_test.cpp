// The agent's debug categories and trace buffers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/clock/clock.h"
#include "qosea_codes.h"
#include "qosea_debug.h"
#include "qosea_syslog.h"
#include "qosea_tp.h"
#include "qosea_fixture.h"

namespace debug_test {

namespace {

class QoseaDebugTest : public qoseatest::QoseaTest {};

// Reads the captured debug output back in the order it was printed. A line whose read returns a
// negative value is left out, so the result can be shorter than the reported count.
std::vector<std::string> debug_lines() {
  std::vector<std::string> out;
  char buf[512];
  for (size_t i = 0; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0) out.emplace_back(buf);
  return out;
}

using qoseatest::trace_ids;

TEST_F(QoseaDebugTest, TwentyCategoriesRegisteredInOrderUnderTheHardwarePath) {
  struct row {
    const char *keyword;
  };
  // The position in this list is the category's index: entry i of the table must carry keyword i
  // and index i. The loop below runs to DNX_QOSEA_DEBUG_COUNT, so the list needs at least that
  // many keywords or the test reads past its end.
  const char *const keywords[] = {"error", "if_tree", "internal", "misc",  "stats",  "scol",  "edm",
                                  "util",  "util_e",  "vrfy",     "rate",  "rate_e", "caps",  "cmap",
                                  "pwalk", "pmod",    "action",   "bundle", "distribution", "spi"};
  // Only the address matters here. Init receives it as the owner's handle, and the same pointer
  // must come back when the path is looked up.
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
    // Registration leaves each category switched off, so nothing prints until a switch is set.
    EXPECT_EQ(e.enabled, 0u);
    EXPECT_EQ(e.level, 7u);
    EXPECT_EQ(e.arg5, 2u);
    EXPECT_EQ(e.arg6, 2u);
    EXPECT_EQ(e.arg7, 5u);
    // The entries are linked through next as well as laid out in an array: entry 0 points to entry
    // 1 and so on, and the last one ends the chain with null.
    EXPECT_EQ(e.next, i + 1 < DNX_QOSEA_DEBUG_COUNT ? &dnx_qosea_debug_flags[i + 1] : nullptr);
  }
  EXPECT_EQ(dpa_qosea_debug_cleanup(), 0);
  // Cleanup has to take the path out of the registry, not just clear the entries, so the lookup
  // now finds no table.
  EXPECT_EQ(debug_ctl_table("/debug/qos/control/hardware"), nullptr);
}

TEST_F(QoseaDebugTest, PrintsCarryPrefixFunctionAndLineOnlyWhenTheCategoryIsOn) {
  // Lines captured earlier would break the exact comparisons below, so the capture starts empty.
  debug_ctl_output_clear();
  QOSEA_DBG(INT, 83, "value %d", 1);
  EXPECT_TRUE(debug_lines().empty());
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_INT], 1);
  QOSEA_DBG(INT, 83, "value %d", 2);
  // INT is on at this point but UTIL_EXT is not, which shows that each category obeys its own
  // switch. This call must leave no line, so "plain" appears once in the expected output although
  // it is printed twice.
  QOSEA_DBG(UTIL_EXT, 7, "plain");
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_UTIL_EXT], 1);
  QOSEA_DBG(UTIL_EXT, 7, "plain");
  // The switches live in a global table, so both go back to off before the test ends.
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_INT], 0);
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_UTIL_EXT], 0);
  // The prefix carries the name of the enclosing function, and googletest compiles a TEST_F body
  // into a method called TestBody. The numbers 83 and 7 are the ones passed to the macro, not the
  // source lines of the calls.
  const std::string fn = "TestBody";
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"INT: " + fn + ":83:value 2", "UTIL_EXT: " + fn + ":7:plain"}));
}

// Both buffers open: traces reach them whatever the debug switches say.
LC_CHILD(qosea_ltrace_both) {
  qoseatest::use_card();
  // Success means two things: a zero return, and the pointer aimed at qos_ea_ltr. Each check in
  // these children returns a different number, so the exit value tells which step failed.
  if (dpa_qosea_ltrace_init() != 0 || qos_ea_ltr_ptr != qos_ea_ltr) return 1;
  QOSEA_TRC_EVT(qosea::tp::int_ltrace_done);
  QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_6, 0x7e8000000000ull, 0x10000000);
  const auto evts = trace_ids("qos_ea/int_evts");
  const auto errs = trace_ids("qos_ea/errors");
  // Each buffer must hold exactly the one trace written to it. An event that also landed among the
  // errors, or the reverse, would make one of the two lists longer and fail the comparison.
  if (evts != std::vector<uint64_t>{0x1000000}) return 2;
  if (errs != std::vector<uint64_t>{0x202000006}) return 3;
  return 0;
}

// The internal-events buffer cannot open: the pointer stays null and the code comes back.
LC_CHILD(qosea_ltrace_int_evts_fails) {
  qoseatest::use_card();
  // The failure is armed before init runs and is tied to the name of the internal-events buffer,
  // so it is that buffer's open which reports ENOSPC.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("qos_ea/int_evts"), ENOSPC, 0, 1);
  // The message checked below is printed under the ERR category, which must be on for the line to
  // be captured at all.
  debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 1);
  if (dpa_qosea_ltrace_init() != ENOSPC) return 1;
  if (qos_ea_ltr_ptr != nullptr) return 2;
  const auto lines = debug_lines();
  // Exactly one line is expected. It must begin with the category and function, while the message
  // may sit anywhere after that, so the source line number and the error text at the end are left
  // free.
  if (lines.size() != 1 || lines[0].find("ERR: dpa_qosea_ltrace_init:") != 0 ||
      lines[0].find("ltrace init for internal events file failed, error: ") == std::string::npos)
    return 3;
  return 0;
}

// The two cases need different starting states, since one ends with qos_ea_ltr_ptr set and the
// other expects it null, so each runs as a child of its own. A result of 0 means that all of the
// child's checks held.
TEST_F(QoseaDebugTest, TraceBuffersOpenTogetherOrLeaveThePointerNull) {
  EXPECT_EQ(lctest::run_child("qosea_ltrace_both"), 0);
  EXPECT_EQ(lctest::run_child("qosea_ltrace_int_evts_fails"), 0);
}

// One expected syslog record. The name serves twice: as the tail of the exported symbol names and,
// in upper case, as the mnemonic. The severity is the plain number, before the shift applied in
// the record, and limited says whether a rate-limit record must exist.
struct syslog_row {
  const char *name;  // lower-case mnemonic
  uint64_t id;
  int severity;
  bool limited;
  const char *group;
  const char *format;
};

// The ids run without a gap from 0x19090000 to 0x19090012, which makes 19 rows, seven of them
// limited. Groups and formats are compared exactly, spelling and trailing spaces included, so
// don't tidy the texts here alone.
const syslog_row kSyslogRows[] = {
    {"bandwidth_range", 0x19090000, 3, false, "QOS ", "Policy: %s level %u Class %s : %s"},
    {"bandwidth_ratio", 0x19090001, 3, false, "QOS", "Policy: %s level %u (parent class name: %s): %s"},
    {"bandwidth_remaining_ratio", 0x19090002, 3, false, "QOS", "Policy: %s level %u (parent class name: %s): %s"},
    {"database_corrupted", 0x19090003, 3, true, "QOS", "Internal database corruption error: %s"},
    {"database_reset_failure", 0x19090004, 3, true, "QOS",
     "Failed to reset the database after a modify rollback failure on interface: %s (ifh: 0x%x), direction: %s, "
     "error: %s"},
    {"debug_init_fail", 0x19090005, 6, false, "QOS", "Failed to initialize debug utility within QoS EA.  Error %s "},
    {"failure_during_modify", 0x19090006, 3, true, "QOS",
     "Error encountered during policy modification on interface: %s (ifh: 0x%x), direction: %s, error: %s"},
    {"im_caps_resync_failure", 0x19090007, 3, true, "QOS",
     "Error encountered during capsulation resynchronization with Interface Manager for interface: %s (ifh: 0x%x), "
     "direction: %s, error: %s"},
    {"inconsistency", 0x19090008, 6, false, "QOS",
     "Inconsistency in %s interface. Please run the \"show qos inconsistency ...\" CLI for more information"},
    {"init_error", 0x19090009, 3, false, "QOS", "Failed to initialize the DPA QoS EA module: %s Error Code 0x%x (%s)"},
    {"ltrace_init_fail", 0x1909000a, 6, false, "QOS", "Failed to initialize ltrace within QoS EA. Error %s "},
    {"policy_warning", 0x1909000b, 3, false, "QOS",
     "Though policy is applied, Bandwidth Over-Subscription with multiple priorty levels is not a supported "
     "configuration"},
    {"rollback_failure_during_modify", 0x1909000c, 3, true, "QOS",
     "Error encountered during rollback of policy modification on interface: %s (ifh: 0x%x), direction: %s, error: "
     "%s"},
    {"shmwin_critical_error", 0x1909000d, 2, true, "QOS", "Shared memory window critical error: %s"},
    {"shmwin_error", 0x1909000e, 3, true, "QOS", "Shared memory window error: %s"},
    {"voq_msg_error", 0x1909000f, 3, false, "QOS", "%s : The VOQ message received is corrupted or invalid."},
    {"voq_processing_error", 0x19090010, 3, false, "QOS",
     "Error encountered while processing VOQ information for remote interface: %s (ifh: 0x%x), error: %s"},
    {"voq_prog_error", 0x19090011, 3, false, "QOS",
     "Failed to program VOQs for remote interface: %s (ifh: 0x%x), VOQ number %u, error: %s"},
    {"voq_reset_error", 0x19090012, 3, false, "QOS",
     "Failed to reset the VOQs for remote interface: %s (ifh: 0x%x), VOQ number %u, error: %s"},
};

std::string upper(const char *s) {
  std::string u(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char &c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

// The records as the shipped library exports them: each getter hands out its own record, byte for byte.
TEST_F(QoseaDebugTest, NineteenSyslogRecordsSevenLimitsAndTheirGettersAsExported) {
  // RTLD_NOW resolves the library's functions at load, so an unresolved one fails here with the
  // dlerror text rather than at a later call.
  void *lib = dlopen(QOSEA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  int limited = 0;
  for (const syslog_row &r : kSyslogRows) {
    SCOPED_TRACE(r.name);
    // The symbol names are built from the row: init_error gives eqo_msg_rec_dpa_qosea_init_error
    // for the record, and the same name with _getfn appended for its getter.
    const std::string rec_name = std::string("eqo_msg_rec_dpa_qosea_") + r.name;
    auto *rec = static_cast<const eqo_msg_rec_type *>(dlsym(lib, rec_name.c_str()));
    auto getfn = reinterpret_cast<const eqo_msg_rec_type *(*)()>(dlsym(lib, (rec_name + "_getfn").c_str()));
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(getfn, nullptr);
    EXPECT_EQ(getfn(), rec);
    EXPECT_EQ(rec->reserved0, 0u);
    EXPECT_STREQ(rec->format, r.format);
    EXPECT_STREQ(rec->facility, "DPA_QOSEA");
    EXPECT_STREQ(rec->category, r.group);
    EXPECT_EQ(rec->mnemonic, upper(r.name));
    // The record keeps the severity above the low 16 bits, so severity 3 is stored as 0x30000.
    EXPECT_EQ(rec->severity, static_cast<uint64_t>(r.severity) << 16);
    EXPECT_EQ(rec->reserved1, 0u);
    EXPECT_EQ(rec->id, r.id);
    const std::string lim_name = std::string("eqo_msg_limit_dpa_qosea_") + r.name;
    auto *lim = static_cast<eqo_msg_limit_type *>(dlsym(lib, lim_name.c_str()));
    auto lim_getfn = reinterpret_cast<eqo_msg_limit_type *(*)()>(dlsym(lib, (lim_name + "_getfn").c_str()));
    // An unlimited message must export neither a limit record nor its getter, so null from dlsym
    // is the wanted result here, and the record's own limit pointer is null too.
    if (!r.limited) {
      EXPECT_EQ(rec->limit, nullptr);
      EXPECT_EQ(lim, nullptr);
      EXPECT_EQ(lim_getfn, nullptr);
      continue;
    }
    limited++;
    ASSERT_NE(lim, nullptr);
    ASSERT_NE(lim_getfn, nullptr);
    EXPECT_EQ(rec->limit, lim);
    EXPECT_EQ(lim_getfn(), lim);
    uint64_t words[4];
    // The limit record is compared as four 64-bit words, 32 bytes in all: the first holds 60 and
    // the others are zero. OR-ing the three words gives zero only if each of them is zero.
    memcpy(words, lim, sizeof words);
    EXPECT_EQ(words[0], 60u);
    EXPECT_EQ(words[1] | words[2] | words[3], 0u);
  }
  EXPECT_EQ(limited, 7);
  // The records and their strings belong to the library, so it is closed only after the last of
  // them has been read.
  dlclose(lib);
}

TEST_F(QoseaDebugTest, FaultHandlerIgnoresKindsItDoesNotKnow) {
  char text[] = "nothing";
  // The values 4 and 0 are the kinds tried here, and neither may produce a syslog message.
  dpa_qosea_fault_handler(static_cast<dnx_qosea_fault_en>(4), text);
  dpa_qosea_fault_handler(static_cast<dnx_qosea_fault_en>(0), text);
  EXPECT_EQ(syslog_ctl_count(), 0u);
}

TEST_F(QoseaDebugTest, ErrorTextsNameTheAgentsCodes) {
  ASSERT_EQ(dpa_qosea_error_texts_register(), 0);
  EXPECT_STREQ(cerr_strerror(0x4f9b8200), "invalid input");
  EXPECT_STREQ(cerr_strerror(0x4f9b9600), "out of memory");
  EXPECT_STREQ(cerr_strerror(0x4f9aa600), "no local PIC");
  EXPECT_STREQ(cerr_strerror(0x4f84e400), "EXP already mapped to another traffic class on a CEM interface");
// Expands to one check for each row of QOSEA_CODES, so a row added there is covered without an
// edit here. The literal checks above pin four values independently of that list.
#define QOSEA_TEST_CODE(name, value, text) EXPECT_STREQ(cerr_strerror(value), text);
  QOSEA_CODES(QOSEA_TEST_CODE)
#undef QOSEA_TEST_CODE
}

// The ids the QoS trace decoder reads: each catalogue row against the id its writers have always used.
TEST_F(QoseaDebugTest, TracePointIdsAreTheDecodersContract) {
  namespace tp = qosea::tp;
  // The expected ids are written out as numbers, so renumbering a constant fails here. Some differ
  // only in their upper digits, such as 0x121000201 and 0x222000201, and nearly all exceed 32
  // bits, so the full 64-bit value is compared.
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::int_ltrace_done, 0x1000000ull},
      {tp::util_timer_init, 0x221000000ull},          {tp::util_timer_done, 0x121000001ull},
      {tp::util_err_timer_params, 0x322000000ull},    {tp::util_err_timer_attach, 0x122000001ull},
      {tp::util_err_timer_tree, 0x122000002ull},      {tp::util_err_timer_leaf, 0x122000003ull},
      {tp::util_err_hash_insert_input, 0x322000100ull}, {tp::util_err_hash_index, 0x322000101ull},
      {tp::util_err_hash_overflow, 0x122000102ull},   {tp::util_err_hash_bucket_input, 0x322000103ull},
      {tp::util_err_hash_lookup_input, 0x422000104ull}, {tp::util_err_hash_underflow, 0x122000108ull},
      {tp::util_err_hash_null_table, 0x122000109ull}, {tp::util_err_hash_null_callback, 0x72200010bull},
      {tp::util_if_qos_table_created, 0x221000200ull}, {tp::util_if_qos_table_reinit, 0x121000201ull},
      {tp::util_err_if_qos_table_input, 0x222000201ull}, {tp::util_err_if_qos_table_reinit, 0x122000202ull},
      {tp::util_err_mutex_null, 0x122000227ull},      {tp::util_err_mutex_init, 0x222000228ull},
      {tp::util_err_mutex_destroy, 0x222000400ull},   {tp::util_err_timedlock_args, 0x22200022aull},
      {tp::util_err_timedlock, 0x22200022bull},       {tp::util_err_lock, 0x12200022cull},
      {tp::util_err_unlock, 0x12200022dull},          {tp::util_err_voq_physical, 0x32200024cull},
      {tp::util_err_voq_subintf, 0x32200024dull},     {tp::util_err_voq_parent, 0x32200024eull},
      {tp::util_err_voq_unit, 0x32200024full},        {tp::util_err_voq_core, 0x322000250ull},
      {tp::util_err_dpa_qosea_ifh_2_npu_mask_21c, 0x32200021cull},         {tp::util_ple_map_set, 0x521000211ull},
      {tp::util_ple_map_cleared, 0x521000212ull},     {tp::util_cem_target_counted, 0x421000216ull},
      {tp::util_cem_targets_reset, 0x221000217ull},   {tp::util_cem_internal_ask, 0x321000215ull},
      {tp::util_cem_internal_ifh, 0x40321000213ull},  {tp::util_cem_exp_sent, 0x721000214ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

// Passed to the handler as its context. It keeps the timer next to the counter so that the handler
// can reach the tree, and it must outlive the running timer.
struct timer_probe {
  dpa_qosea_timer timer{};
  int fired = 0;
};

int probe_handler(void *, void *ctx, int, int) {
  auto *p = static_cast<timer_probe *>(ctx);
  while (void *leaf = mgd_timer_tree_first_expired(p->timer.tree)) {
    p->fired++;
    // Restarting the leaf does two jobs: it takes the leaf out of the expired ones, which lets the
    // loop end, and it arms the next 30-second period. Without it the second firing in the test
    // below would not come.
    mgd_timer_leaf_start(leaf, mgd_timer_interval_t{30, 0});
  }
  return 0;
}

TEST_F(QoseaDebugTest, PeriodicTimerFiresOnTheVirtualClockOnTheOwnersManager) {
  void *evm = event_manager_create(0, "qosea_timer_owner", 0, nullptr);
  ASSERT_NE(evm, nullptr);
  timer_probe p;
  ASSERT_EQ(dpa_qosea_timer_init(evm, &p.timer, 1, 30, probe_handler, &p), 0);
  ASSERT_NE(p.timer.tree, nullptr);
  ASSERT_NE(p.timer.leaf, nullptr);
  EXPECT_EQ(mgd_timer_leaf_get_type(p.timer.leaf), 1);
  // One millisecond short of the 30-second period, so nothing may fire yet. The single millisecond
  // added next completes the 30000 and gives the first firing.
  hostos_clock_advance_ms(29999);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(p.fired, 0);
  hostos_clock_advance_ms(1);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(p.fired, 1);
  // A full period after the first firing, this one depends on the restart made inside the handler.
  hostos_clock_advance_ms(30000);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(p.fired, 2);
  // The leaf is released before the event manager that its timer was set up on.
  mgd_timer_leaf_free(p.timer.leaf);
  event_manager_destroy(evm);
}

TEST_F(QoseaDebugTest, TimerRefusesBadTypeOrNullsWithoutTouchingTheRecord) {
  dpa_qosea_timer t;
  // The fill pattern makes a write visible: if a refused call stored anything in tree or leaf,
  // even null, the pointer would no longer read as repeated 0xab bytes.
  memset(&t, 0xab, sizeof t);
  int ctx = 0;
  struct row {
    dpa_qosea_timer *timer;
    int type;
    void *ctx;
  };
  // Each row breaks one argument: a type above the range, a type below it, a null record and a
  // null context. Type 1 is accepted in the test above, so 2 is the first value past it.
  const row rows[] = {{&t, 2, &ctx}, {&t, -1, &ctx}, {nullptr, 0, &ctx}, {&t, 0, nullptr}};
  for (const row &r : rows) {
    EXPECT_EQ(dpa_qosea_timer_init(nullptr, r.timer, r.type, 30, probe_handler, r.ctx), 0x4f9ba000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.tree), 0xababababababababull);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.leaf), 0xababababababababull);
  }
}

}  // namespace

}  // namespace debug_test
