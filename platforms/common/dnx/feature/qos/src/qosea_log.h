// Trace points of the record and window code, written through the agent's diagnostics (qosea_debug.h), which
// also gives the debug prints (QOSEA_DBG).
#pragma once

#include <stdint.h>

#include <type_traits>

#include "qosea_debug.h"

// One argument word: integers as they are, pointers as their address.
template <class T>
inline uint64_t qosea_word(T v) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
  else
    return static_cast<uint64_t>(v);
}

template <class... A>
inline void qosea_trace_words(int buffer, uint64_t id, A... a) {
  qosea_trace(buffer, id, qosea_word(a)...);
}

#define QOSEA_TRC_ERR(id, ...) qosea_trace_words(QOSEA_TR_ERR, (id)__VA_OPT__(, ) __VA_ARGS__)
#define QOSEA_TRC_EVT(id, ...) qosea_trace_words(QOSEA_TR_EVT, (id)__VA_OPT__(, ) __VA_ARGS__)

#include "hostos/cerr/cerr.h"
#include "qosea_syslog.h"

// INIT_ERROR: "Failed to initialize the DPA QoS EA module: %s Error Code 0x%x (%s)".
inline void qosea_syslog_init_error(const char *text, uint32_t code) {
  QOSEA_SYSLOG(init_error, text, code, cerr_strerror(code));
}
