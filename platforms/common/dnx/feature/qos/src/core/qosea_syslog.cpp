// The fault handler that stops the agent on a window it cannot trust.
#include "qosea_syslog.h"

#include <assert.h>
#include <stdlib.h>

extern "C" {

// glibc's assertion report, declared here because NDEBUG builds hide it; the stop must happen in every build.
void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) noexcept
    __attribute__((noreturn));

void dpa_qosea_fault_handler(dnx_qosea_fault_en kind, char *text) {
  if (!qosea_fault_record(kind, text)) return;
  __assert_fail("0", __FILE__, __LINE__, "void dpa_qosea_fault_handler(dnx_qosea_fault_en, char *)");
}

}  // extern "C"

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
