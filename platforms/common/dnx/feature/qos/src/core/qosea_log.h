// Trace points of the record and window code, written through the agent's diagnostics (qosea_debug.h), which
// also gives the debug prints (QOSEA_DBG).
#pragma once

#include <stdint.h>

#include "qosea_debug.h"

#include "hostos/cerr/cerr.h"
#include "qosea_syslog.h"

// INIT_ERROR: "Failed to initialize the DPA QoS EA module: %s Error Code 0x%x (%s)".
inline void qosea_syslog_init_error(const char *text, uint32_t code) {
  QOSEA_SYSLOG(init_error, text, code, cerr_strerror(code));
}
