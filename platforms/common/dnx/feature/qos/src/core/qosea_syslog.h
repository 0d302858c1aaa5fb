// The agent's syslog messages (qosea.syslog: 19 records, ids 0x19090000 up; qosea_msgs.h, generated from it,
// declares them), how to raise one, and the fault handler.
#pragma once

#include "hostos/syslog/syslog.h"
#include "qosea.h"
#include "qosea_msgs.h"

// Raises a catalogue message at its own severity: QOSEA_SYSLOG(init_error, "text", rc, strerr).
#define QOSEA_SYSLOG(lower, ...)                                                                             \
  eqo_errmsg(&eqo_msg_rec_dpa_qosea_##lower, EQO_MSG_SEVERITY(&eqo_msg_rec_dpa_qosea_##lower) __VA_OPT__(, ) \
             __VA_ARGS__)

// Fault kinds of the agent's own stored state. Every int is a value of the type (a caller may pass a kind this
// agent does not know, which the handler ignores).
typedef enum dnx_qosea_fault_en : int {
  DNX_QOSEA_FAULT_ERROR = 1,
  DNX_QOSEA_FAULT_CRITICAL = 2,
  DNX_QOSEA_FAULT_DB_CORRUPTED = 3,
} dnx_qosea_fault_en;

extern "C" {
// Raises the kind's record (SHMWIN_ERROR, SHMWIN_CRITICAL_ERROR, DATABASE_CORRUPTED) with `text` and stops the
// process, so that the process manager restarts the agent on a fresh window. Another kind does nothing.
void dpa_qosea_fault_handler(dnx_qosea_fault_en kind, char *text);
}

// Raises the kind's record with text at its own severity; false (nothing raised) for a kind the agent does not know.
bool qosea_fault_record(dnx_qosea_fault_en kind, const char *text);
