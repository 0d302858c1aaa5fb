// The statistics thread: its start, its event manager and 30-second timer, and the collection pass of one tick
// (local interfaces of every NPU, the local PFC drops to the watchdog, the remote interfaces).
#pragma once

#include <stdint.h>

struct dpa_qosea_oper_ctx;
struct if_qos;

inline constexpr uint32_t QOSEA_STATS_PERIOD_S = 30;
inline constexpr int QOSEA_STATS_LEAF_TYPE = 0;
inline constexpr uint32_t QOSEA_STATS_EVM_FLAGS = 0x38000004;
inline constexpr const char *QOSEA_STATS_EVM_NAME = "/dev/dnx_qosea_stats";
inline constexpr uint32_t QOSEA_STATS_BUFFER_SIZE = 8192;
// How long the pass waits, after giving an NPU mutex up, for the waiting thread to take it.
inline constexpr uint32_t QOSEA_STATS_HANDOFF_BOUND_MS = 100;

// 0 when the thread runs, else the error of the thread start (the caller raises INIT_ERROR).
uint32_t dpa_qosea_stats_thread_create(dpa_qosea_oper_ctx *octx);
// The thread body: returns only when its set-up or its event loop fails.
void *dpa_qosea_stats_datarate_thread(void *octx);
// The pulse handler of the 30-second leaf (ctx: oper_ctx).
int dpa_qosea_stats_timer_hdlr(void *evm, void *ctx, int code, int value);
// One collection pass.
void dpa_qosea_datarate_timer_hdlr(dpa_qosea_oper_ctx *octx);
// Whether the pass reads a record this tick.
bool dpa_qosea_stats_record_selected(const if_qos *rec, uint32_t ingress_due, uint32_t egress_due);

// Test hooks: the thread's manager while the thread holds it (else null); stop the thread and wait for its end
// (its manager and timer go with it; nothing when it was not started).
void *qosea_stats_thread_evm(void);
void qosea_stats_thread_stop(void);
// Test hook: the next start of the thread finds no memory for its loop buffer (the heap has no injection).
void qosea_stats_thread_fail_buffer(void);
// Test hook: fn(rec, arg) runs on the pass's thread, under the NPU mutex, for each record just before the pass
// hands it to the data-rate update (null: none).
void qosea_stats_pass_observe(void (*fn)(if_qos *rec, void *arg), void *arg);
