/* The forwarder: a client registers under a name and hears, through its notifier, when the forwarder's
 * connection opens and closes; a client may also name the local port behind an interface.
 *
 * The notifier runs on the event manager the client registered with, never on the caller's thread. */
#ifndef HOSTOS_FWD_H
#define HOSTOS_FWD_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Connection events handed to the notifier (any other value may come too and means nothing to the clients). */
#define FWD_EVENT_CONNECT 0x1000u
#define FWD_EVENT_DISCONNECT 0x2000u
#define FWD_EVENT_CLOSE 0x4000u

/* event: the event code; ctx: the registration's context. The result is ignored. Runs on the registering
 * manager's thread. */
typedef int (*fwd_notify_fn)(uint32_t event, void *ctx);

/* Registers the client `name` on `evm` (a manager from event_manager_create). A later registration under the same
 * name replaces the earlier one. 0, EINVAL (null name, unknown manager, null notifier), or the forwarder's code. */
HOSTOS_API int fwd_register(const char *name, void *evm, fwd_notify_fn notifier, void *ctx);

/* Names the local port id behind interface `ifh`; flags: the callers' 0. 0, EINVAL (handle 0), or the
 * forwarder's code. */
HOSTOS_API int fwd_specify_plim_interface(uint32_t ifh, uint16_t local_port_id, uint32_t flags);

HOSTOS_END_DECLS

#endif
