// Lock wrappers every mutex of the agent goes through, and the small services the other sources lean on.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>


// Bytes the agent's stored layouts keep for each mutex (the platform's mutex size); a pthread_mutex_t fits in it.
#define QOSEA_MUTEX_AREA 136
static_assert(sizeof(pthread_mutex_t) <= QOSEA_MUTEX_AREA, "a mutex fits its stored area");

// A mutex in a stored record: its stored area, whatever the C library's mutex takes.
union qosea_mutex_slot {
  pthread_mutex_t m;
  uint8_t raw[QOSEA_MUTEX_AREA];
};

extern "C" {

// Recursive, process-private. A mutex left initialised by an earlier process (EBUSY) is destroyed and made
// again. 0, 0x4f9ba000 for null, else the failing step's errno.
int dpa_qosea_pthread_mutex_init(pthread_mutex_t *mutex);
// The mutex monitor is told about the wait only when the lock is contended.
int dpa_qosea_pthread_mutex_lock(pthread_mutex_t *mutex);
int dpa_qosea_pthread_mutex_timedlock(pthread_mutex_t *mutex, uint32_t seconds);
int dpa_qosea_pthread_mutex_unlock(pthread_mutex_t *mutex);

// asctime of the local time into buf (size taken as 8 bits); the length the text has, or 0 when a conversion
// fails.
int dpa_qosea_timestamp_get(time_t t, char *buf, uint32_t size);
// Queue descriptors for a queue of qsize bytes: 32 below 8192, else qsize / 256, at most 524288.
uint32_t dpa_qosea_get_qdesc_from_qsize(uint32_t qsize);
// The parent bandwidth-remaining configuration of a policy: the first 8 data bytes of the last type-8 action.
int dpa_qosea_get_bwr_data(void *policy_map, uint8_t result[16]);
// Whether the interface is an egress-traffic-manager port (second-generation ASIC in native mode, no HQoS).
int dpa_qosea_is_etm_port(uint32_t ifh);
int dpa_qosea_is_etm_enabled(uint32_t ifh);
// Whether the VOQ is one of the local pool of a second-generation ASIC in native mode without HQoS.
int dpa_qosea_is_local_voq(uint32_t voq);

}  // extern "C"

// Forgets the cached local VOQ pool start (tests start each case on a fresh cache).
void qosea_local_voq_pool_forget(void);

extern "C" {

// The NPU unit and core that own a VOQ (unit 9, core 0 unless the VOQ is a local one of a port); a failing step
// ends the lookup with what was set so far. Defined beside the classification it asks (qosea_classify.cpp).
void dpa_qosea_voq_to_npu_core(uint32_t ifh, uint32_t voq, uint8_t *unit, uint8_t *core);

}  // extern "C"

// The hand-off of a contended mutex to a thread that announced its wait: the holder, having unlocked, waits until
// the waiter's flag reads 0 (it holds the mutex) or bound_ms pass; the waiter signals once it holds the mutex. One
// turn per slot (the NPU id), in process memory: the flag itself may be in the window, the wait never is.
void dpa_qosea_mutex_handoff_wait(uint32_t slot, const uint32_t *waiting, uint32_t bound_ms);
void dpa_qosea_mutex_handoff_signal(uint32_t slot);
