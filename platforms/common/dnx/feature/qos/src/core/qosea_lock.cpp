// Lock wrappers and small services.
#include "qosea_codes.h"
#include "qosea_lock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "hostos/cerr/cerr.h"
#include "portcodes/portcodes.h"
#include "qosea_classify.h"
#include "qosea_shm.h"
#include "qosea_debug.h"
#include "qosea_tp.h"

namespace {

// The value of EBUSY on Linux: what trylock returns when another thread holds the mutex.
constexpr int kBusy = 16;

// Returns true for a null pointer after tracing it; the line argument tells which caller's check
// failed.
bool null_mutex(const pthread_mutex_t *mutex, int line) {
  if (mutex) return false;
  QOSEA_TRC_ERR(qosea::tp::util_err_mutex_null, line);
  return true;
}

// Read once; 0 means not yet read.
uint32_t g_local_voq_pool_start = 0;

bool gen2_native_without_hqos() {
  return platform_lib_is_asic_family_gen2(0) == 1 && platform_is_npu_in_native_mode() == 1 && !dpa_is_hqos_enabled();
}

// Carries the output pointer through the walk's void context; it must have room for the 8 bytes
// the callback writes.
struct bwr_walk {
  uint8_t *result;
};

// Runs on one class of the policy walk. Each type 8 action with data overwrites the previous copy,
// so the last one met wins; with none, the buffer keeps its earlier content.
int bwr_class_cb(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *w = static_cast<bwr_walk *>(ctx);
  void *pclass = stack && depth < PLWKR_WALK_MAX_DEPTH ? stack->level[depth].pclass_hd : nullptr;
  if (!pclass || !w || !w->result) return QOSEA_NULL_POINTER;
  uint32_t type = 0, extra = 0;
  void *data = nullptr;
  // The returned handle is the cursor for the next call: null starts the iteration and a null
  // result ends it.
  for (void *a = plwkr_pclass_get_next_paction_data(pclass, nullptr, 6, &type, &data, &extra); a;
       a = plwkr_pclass_get_next_paction_data(pclass, a, 6, &type, &data, &extra)) {
    if (type == 8 && data) memcpy(w->result, data, 8);
  }
  return 0;
}

}  // namespace

// Back to the "not yet read" value, so the next local VOQ check that passes the platform gate asks
// syspro again.
void qosea_local_voq_pool_forget(void) { g_local_voq_pool_start = 0; }

extern "C" {

int dpa_qosea_pthread_mutex_init(pthread_mutex_t *mutex) {
  if (null_mutex(mutex, 2849)) {
    QOSEA_DBG(ERR, 2849, "Input mutex is NULL");
    return QOSEA_NULL_POINTER;
  }
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, 2);
  // An attribute holds one type, so this later call decides it: the mutex is recursive, and a
  // holder may lock again but must unlock once per lock.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) {
    // Only the mutex itself: the caller's storage may be a bare pthread_mutex_t, not a whole stored area.
    memset(static_cast<void *>(mutex), 0, sizeof *mutex);
    rc = pthread_mutex_init(mutex, &attr);
    // A busy result leads to one destroy and one retry. The zeroing wipes the lock state, so no
    // thread may hold or wait on the mutex here.
    if (rc == kBusy) {
      rc = pthread_mutex_destroy(mutex);
      if (rc != 0) {
        QOSEA_DBG(ERR, 2868, "Failed to destroy mutex %p err=%s", static_cast<void *>(mutex), strerror(rc));
        QOSEA_TRC_ERR(qosea::tp::util_err_mutex_destroy, reinterpret_cast<uintptr_t>(mutex), rc);
      } else {
        memset(static_cast<void *>(mutex), 0, sizeof *mutex);
        rc = pthread_mutex_init(mutex, &attr);
      }
    }
  }
  if (rc != 0) {
    QOSEA_DBG(ERR, 2883, "Failed to init mutex %p err=%s", static_cast<void *>(mutex), strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_mutex_init, reinterpret_cast<uintptr_t>(mutex), rc);
  }
  return rc;
}

// Tries without blocking first, so the mutex is registered as a blocking point only when the
// thread really has to wait. The caller owns the lock only if 0 is returned.
int dpa_qosea_pthread_mutex_lock(pthread_mutex_t *mutex) {
  if (null_mutex(mutex, __LINE__)) return QOSEA_NULL_POINTER;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == kBusy) {
    ptd_set_mutex_block(mutex, "dpa_qosea_pthread_mutex_lock", 2940);
    rc = pthread_mutex_lock(mutex);
    ptd_unset_mutex_block();
  }
  if (rc != 0) {
    QOSEA_DBG(ERR, 2944, "Unable to lock mutex. Error: %s", strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_lock, rc);
  }
  return rc;
}

int dpa_qosea_pthread_mutex_timedlock(pthread_mutex_t *mutex, uint32_t seconds) {
  if (!mutex || seconds == 0) {
    QOSEA_TRC_ERR(qosea::tp::util_err_timedlock_args, reinterpret_cast<uintptr_t>(mutex), seconds);
    return QOSEA_NULL_POINTER;
  }
  struct timespec deadline;
  // pthread_mutex_timedlock takes an absolute time, so the relative wait is added to the current
  // one: 5 seconds asked at 1000 gives a deadline of 1005.
  hostos_clock_wall_ts(&deadline);
  deadline.tv_sec += seconds;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == kBusy) {
    ptd_set_mutex_block(mutex, "dpa_qosea_pthread_mutex_timedlock", 2917);
    rc = pthread_mutex_timedlock(mutex, &deadline);
    ptd_unset_mutex_block();
  }
  if (rc != 0) {
    QOSEA_DBG(ERR, 2921, "Unable to lock mutex with timeout %u seconds. Error: %s", seconds, strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_timedlock, seconds, rc);
  }
  return rc;
}

int dpa_qosea_pthread_mutex_unlock(pthread_mutex_t *mutex) {
  if (null_mutex(mutex, __LINE__)) return QOSEA_NULL_POINTER;
  const int rc = pthread_mutex_unlock(mutex);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2966, "Unable to unlock mutex. Error: %s", strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_unlock, rc);
  }
  return rc;
}

// Returns the full text length as snprintf counts it, even if the buffer took less, or 0 with the
// buffer untouched when conversion fails. The text keeps asctime_r's trailing newline.
int dpa_qosea_timestamp_get(time_t t, char *buf, uint32_t size) {
  struct tm tm;
  char text[64];
  if (!localtime_r(&t, &tm) || !asctime_r(&tm, text)) return 0;
  const size_t n = static_cast<uint8_t>(size);
  return snprintf(n ? buf : nullptr, n, "%s", text);
}

uint32_t dpa_qosea_get_qdesc_from_qsize(uint32_t qsize) {
  // The floor meets the division without a jump: 8191 gives 32 and 8192 / 256 is also 32. The cap
  // of 0x80000 (524288) is reached at a qsize of 0x8000000.
  uint32_t qdesc = qsize < 8192 ? 32 : qsize / 256;
  const uint32_t calculated = qdesc;
  if (qdesc > 0x80000) qdesc = 0x80000;
  QOSEA_DBG(UTIL, 4094, "qsize %d cal qdesc_size %d ret qdesc_size %d ", static_cast<int>(qsize),
            static_cast<int>(calculated), static_cast<int>(qdesc));
  return qdesc;
}

int dpa_qosea_get_bwr_data(void *policy_map, uint8_t result[16]) {
  uint8_t buf[16] = {};
  bwr_walk w{buf};
  const int rc = plwkr_policy_map_do_for_all_classes2(policy_map, nullptr, bwr_class_cb, nullptr, nullptr, &w, 6);
  if (rc != 0) QOSEA_DBG(ERR, 4172, "%s Unable to get parent bwr cfg for policy rc = %s", __func__, strerror(rc));
  // Copied even after a failed walk, so check the return code first. The callback fills only the
  // first 8 bytes; the other 8 stay zero.
  if (result) memcpy(result, buf, sizeof buf);
  return rc;
}

// A failed lookup also returns 0, so callers cannot tell it from a port without ETM.
int dpa_qosea_is_etm_port(uint32_t ifh) {
  if (!gen2_native_without_hqos()) return 0;
  int32_t etm = 0;
  if (dpa_fwdlib_get_etm_from_ifh(ifh, &etm) != 0) {
    QOSEA_DBG(ERR, 4443, "fwdlib api to fetch etm failed ifh:%x", ifh);
    return 0;
  }
  return etm != 0;
}

int dpa_qosea_is_etm_enabled(uint32_t ifh) { return dpa_qosea_is_etm_port(ifh); }

int dpa_qosea_is_local_voq(uint32_t voq) {
  if (!gen2_native_without_hqos()) return 0;
  // Cached after the first nonzero read. With a start of 1000, VOQ 1000 is local and 999 is not.
  if (g_local_voq_pool_start == 0) g_local_voq_pool_start = syspro_qosea_get_local_voq_pool_start();
  return voq >= g_local_voq_pool_start;
}

}  // extern "C"
