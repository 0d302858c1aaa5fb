// Until the lock and VOQ services land: the recursive mutex of the records and the ETM-port test.
#include <errno.h>
#include <string.h>

#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "portcodes/portcodes.h"
#include "qosea_locks.h"
#include "qosea_types.h"

// Wraps pthread mutexes so that a null pointer returns an error code and other results pass
// through, and tests whether an interface is an ETM port.
uint32_t dpa_qosea_pthread_mutex_init(pthread_mutex_t *mutex) {
  if (mutex == nullptr) return QOSEA_NULL_POINTER;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread may lock again what it already holds, but must unlock once per lock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  memset(mutex, 0, sizeof(*mutex));
  int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return static_cast<uint32_t>(rc);
}

uint32_t dpa_qosea_pthread_mutex_lock(pthread_mutex_t *mutex) {
  if (mutex == nullptr) return QOSEA_NULL_POINTER;
  return static_cast<uint32_t>(pthread_mutex_lock(mutex));
}

uint32_t dpa_qosea_pthread_mutex_unlock(pthread_mutex_t *mutex) {
  if (mutex == nullptr) return QOSEA_NULL_POINTER;
  return static_cast<uint32_t>(pthread_mutex_unlock(mutex));
}

int dpa_qosea_is_etm_port(uint32_t ifh) {
  // The forwarding library is asked only in native mode, with HQoS off, on a gen2 ASIC; a failed
  // lookup also answers 0.
  if (!platform_is_npu_in_native_mode() || dpa_is_hqos_enabled() || !platform_lib_is_asic_family_gen2(0)) return 0;
  int32_t etm = 0;
  return dpa_fwdlib_get_etm_from_ifh(ifh, &etm) == 0 && etm != 0 ? 1 : 0;
}
