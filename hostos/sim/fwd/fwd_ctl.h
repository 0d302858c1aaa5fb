/* Test control of the forwarder stand-in: registrations, connection events delivered on the registering manager,
 * the recorded port namings, failure injection and call counts (ctl.h). */
#ifndef HOSTOS_SIM_FWD_CTL_H
#define HOSTOS_SIM_FWD_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/fwd/fwd.h"

HOSTOS_BEGIN_DECLS

/* Key: the client name through hostos_ctl_key_name (register), the handle (plim). A failing call returns err and
 * records nothing. */
typedef enum hostos_fwd_op {
  HOSTOS_FWD_OP_REGISTER = 0,
  HOSTOS_FWD_OP_SPECIFY_PLIM,
  HOSTOS_FWD_OP_COUNT
} hostos_fwd_op;
HOSTOS_API int hostos_fwd_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_fwd_ctl_calls(int op);
/* Forgets registrations, namings, injections and counts; events posted before the reset are dropped. */
HOSTOS_API void hostos_fwd_ctl_reset(void);

/* Whether `name` is registered (1/0); its manager through evm when given. */
HOSTOS_API int hostos_fwd_registered(const char *name, void **evm);
/* Posts `event` to the notifier of `name` on its registering manager. 0, ENOENT (not registered, or its manager
 * is gone). */
HOSTOS_API int hostos_fwd_deliver(const char *name, uint32_t event);

/* Port namings that went through since the reset, in order: index -> handle, port, flags. 0, or ENOENT. */
HOSTOS_API size_t hostos_fwd_plim_count(void);
HOSTOS_API int hostos_fwd_plim_get(size_t index, uint32_t *ifh, uint16_t *local_port_id, uint32_t *flags);

HOSTOS_END_DECLS

#endif
