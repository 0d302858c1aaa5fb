// The syslog records, their rate-limit records and getters, and the fault handler that stops the agent on a
// window it cannot trust.
#include "qosea_syslog.h"

#include <assert.h>
#include <stdlib.h>

extern "C" {

// glibc's assertion report, declared here because NDEBUG builds hide it; the stop must happen in every build.
void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) noexcept
    __attribute__((noreturn));

// Turns the message catalogue into data by expanding it several times, then offers the fault
// handler that uses three of the messages. The limit records come first because the message
// records take their addresses, and the position enum comes before the message records because
// their ids are built from it.
#define QOSEA_LIMIT_0(lower)
#define QOSEA_LIMIT_1(lower) eqo_msg_limit_type eqo_msg_limit_dpa_qosea_##lower = {60, 0, 0, 0, 0};
// The catalogue's limited column, 0 or 1, is pasted onto the macro name, so a message with 0 gets
// no limit record.
#define QOSEA_LIMIT_DEF(lower, upper, sev, limited, group, format) QOSEA_LIMIT_##limited(lower)
QOSEA_SYSLOG_CATALOGUE(QOSEA_LIMIT_DEF)
#undef QOSEA_LIMIT_DEF

enum qosea_syslog_pos {
#define QOSEA_SYSLOG_POS(lower, upper, sev, limited, group, format) QOSEA_SYSLOG_POS_##lower,
  QOSEA_SYSLOG_CATALOGUE(QOSEA_SYSLOG_POS)
#undef QOSEA_SYSLOG_POS
  QOSEA_SYSLOG_COUNT
};
// This catches a changed number of messages but not a changed order, which would silently renumber
// the ids.
static_assert(QOSEA_SYSLOG_COUNT == 19, "nineteen messages");

#define QOSEA_LIMIT_PTR_0(lower) nullptr
#define QOSEA_LIMIT_PTR_1(lower) &eqo_msg_limit_dpa_qosea_##lower
// The id is the base plus the catalogue position: database_corrupted is at position 3 and gets
// 0x19090003. Its severity 3 is stored as 0x30000.
#define QOSEA_REC_DEF(lower, upper, sev, limited, group, format)                                                   \
  const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_##lower = {                                                         \
      0, format, QOSEA_LIMIT_PTR_##limited(lower), "DPA_QOSEA", group, #upper, static_cast<uint64_t>(sev) << 16, 0, \
      QOSEA_SYSLOG_ID_BASE + QOSEA_SYSLOG_POS_##lower};                                                            \
  const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_##lower##_getfn(void) { return &eqo_msg_rec_dpa_qosea_##lower; }
QOSEA_SYSLOG_CATALOGUE(QOSEA_REC_DEF)
#undef QOSEA_REC_DEF

#define QOSEA_LIMIT_GETFN_0(lower)
#define QOSEA_LIMIT_GETFN_1(lower) \
  eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_##lower##_getfn(void) { return &eqo_msg_limit_dpa_qosea_##lower; }
#define QOSEA_LIMIT_GETFN(lower, upper, sev, limited, group, format) QOSEA_LIMIT_GETFN_##limited(lower)
QOSEA_SYSLOG_CATALOGUE(QOSEA_LIMIT_GETFN)
#undef QOSEA_LIMIT_GETFN

void dpa_qosea_fault_handler(dnx_qosea_fault_en kind, char *text) {
  // The message has to go out first, since __assert_fail does not return. An unknown kind leaves
  // the agent running.
  if (!qosea_fault_record(kind, text)) return;
  __assert_fail("0", __FILE__, __LINE__, "void dpa_qosea_fault_handler(dnx_qosea_fault_en, char *)");
}

}  // extern "C"

// Called directly, this raises the message and lets the process go on; the stop is in
// dpa_qosea_fault_handler alone.
bool qosea_fault_record(dnx_qosea_fault_en kind, const char *text) {
  switch (kind) {
    case DNX_QOSEA_FAULT_ERROR:
      QOSEA_SYSLOG(shmwin_error, text);
      return true;
    case DNX_QOSEA_FAULT_CRITICAL:
      QOSEA_SYSLOG(shmwin_critical_error, text);
      return true;
    case DNX_QOSEA_FAULT_DB_CORRUPTED:
      QOSEA_SYSLOG(database_corrupted, text);
      return true;
    default:
      return false;
  }
}
