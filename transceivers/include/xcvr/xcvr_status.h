/* Status codes of the transceiver libraries' entry points. The values are the platform's error numbers, which
 * callers compare against; they never change. */
#ifndef XCVR_STATUS_H
#define XCVR_STATUS_H

#include "hostos/cerr/cerr.h"

enum xcvr_status {
  XCVR_OK = 0,
  XCVR_E_AGAIN = CERR_POSIX_EAGAIN,         /* 11: not ready yet (port not initialised, module not identified) */
  XCVR_E_NOMEM = CERR_POSIX_ENOMEM,         /* 12 */
  XCVR_E_FAULT = CERR_POSIX_EFAULT,         /* 14: a platform service failed (trace buffers) */
  XCVR_E_INVAL = CERR_POSIX_EINVAL,         /* 22: bad handle, argument or register address */
  XCVR_E_NOTSUP = CERR_POSIX_EOPNOTSUPP     /* 95: the module or table has no such operation */
};

#ifdef __cplusplus
static_assert(XCVR_E_AGAIN == 11 && XCVR_E_NOMEM == 12 && XCVR_E_FAULT == 14 && XCVR_E_INVAL == 22 &&
                  XCVR_E_NOTSUP == 95,
              "the libraries' status values are a contract");
#endif

#endif
