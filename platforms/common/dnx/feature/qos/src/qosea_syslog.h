// The agent's syslog catalogue: 19 messages, ids 0x19090000 up in this order. X(lower, UPPER, severity, limited,
// group, format); the seven limited ones have a rate-limit record of 60 seconds.
#pragma once

#include "hostos/syslog/syslog.h"
#include "qosea.h"

#define QOSEA_SYSLOG_ID_BASE 0x19090000u

/* clang-format off */
#define QOSEA_SYSLOG_CATALOGUE(X)                                                                                  \
  X(bandwidth_range, BANDWIDTH_RANGE, 3, 0, "QOS ", "Policy: %s level %u Class %s : %s")                           \
  X(bandwidth_ratio, BANDWIDTH_RATIO, 3, 0, "QOS", "Policy: %s level %u (parent class name: %s): %s")              \
  X(bandwidth_remaining_ratio, BANDWIDTH_REMAINING_RATIO, 3, 0, "QOS",                                             \
    "Policy: %s level %u (parent class name: %s): %s")                                                             \
  X(database_corrupted, DATABASE_CORRUPTED, 3, 1, "QOS", "Internal database corruption error: %s")                 \
  X(database_reset_failure, DATABASE_RESET_FAILURE, 3, 1, "QOS",                                                   \
    "Failed to reset the database after a modify rollback failure on interface: %s (ifh: 0x%x), direction: %s, "   \
    "error: %s")                                                                                                   \
  X(debug_init_fail, DEBUG_INIT_FAIL, 6, 0, "QOS", "Failed to initialize debug utility within QoS EA.  Error %s ")  \
  X(failure_during_modify, FAILURE_DURING_MODIFY, 3, 1, "QOS",                                                     \
    "Error encountered during policy modification on interface: %s (ifh: 0x%x), direction: %s, error: %s")         \
  X(im_caps_resync_failure, IM_CAPS_RESYNC_FAILURE, 3, 1, "QOS",                                                   \
    "Error encountered during capsulation resynchronization with Interface Manager for interface: %s (ifh: 0x%x), " \
    "direction: %s, error: %s")                                                                                    \
  X(inconsistency, INCONSISTENCY, 6, 0, "QOS",                                                                     \
    "Inconsistency in %s interface. Please run the \"show qos inconsistency ...\" CLI for more information")        \
  X(init_error, INIT_ERROR, 3, 0, "QOS", "Failed to initialize the DPA QoS EA module: %s Error Code 0x%x (%s)")     \
  X(ltrace_init_fail, LTRACE_INIT_FAIL, 6, 0, "QOS", "Failed to initialize ltrace within QoS EA. Error %s ")        \
  X(policy_warning, POLICY_WARNING, 3, 0, "QOS",                                                                   \
    "Though policy is applied, Bandwidth Over-Subscription with multiple priorty levels is not a supported "       \
    "configuration")                                                                                               \
  X(rollback_failure_during_modify, ROLLBACK_FAILURE_DURING_MODIFY, 3, 1, "QOS",                                   \
    "Error encountered during rollback of policy modification on interface: %s (ifh: 0x%x), direction: %s, "       \
    "error: %s")                                                                                                   \
  X(shmwin_critical_error, SHMWIN_CRITICAL_ERROR, 2, 1, "QOS", "Shared memory window critical error: %s")          \
  X(shmwin_error, SHMWIN_ERROR, 3, 1, "QOS", "Shared memory window error: %s")                                     \
  X(voq_msg_error, VOQ_MSG_ERROR, 3, 0, "QOS", "%s : The VOQ message received is corrupted or invalid.")            \
  X(voq_processing_error, VOQ_PROCESSING_ERROR, 3, 0, "QOS",                                                       \
    "Error encountered while processing VOQ information for remote interface: %s (ifh: 0x%x), error: %s")          \
  X(voq_prog_error, VOQ_PROG_ERROR, 3, 0, "QOS",                                                                   \
    "Failed to program VOQs for remote interface: %s (ifh: 0x%x), VOQ number %u, error: %s")                       \
  X(voq_reset_error, VOQ_RESET_ERROR, 3, 0, "QOS",                                                                 \
    "Failed to reset the VOQs for remote interface: %s (ifh: 0x%x), VOQ number %u, error: %s")
/* clang-format on */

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
