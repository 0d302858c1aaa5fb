/* Test control of the optics dispatch stand-in: which driver instances exist, the fake manager's per-port
 * records and per-bay card types, failures, injected events and connection states, and the manager requests
 * recorded after the mapping of optics_dispatch.h. */
#ifndef HOSTOS_PLATFORM_OPTICS_DISPATCH_CTL_H
#define HOSTOS_PLATFORM_OPTICS_DISPATCH_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/optics_dispatch/optics_dispatch.h"

HOSTOS_BEGIN_DECLS

/* Forgets everything: no instance present, no records, no registrations (forwarding clients closed), fake
 * manager everywhere. */
HOSTOS_API void hostos_optics_dispatch_ctl_reset(void);
/* Driver instance present (its context gets a registration function) or absent. */
HOSTOS_API int hostos_optics_dispatch_set_instance(uint32_t instance, int present);
/* Forwarding mode of one driver instance (off by default: the fake manager answers). On: the instance talks to
 * the real optics manager on "/dev/optics_driver_<instance>". Its registration opens a client there, sends the
 * registration request (code 1) with the client's name and a sigev, and returns the reply's status (or the
 * transport's errno); operations are translated as optics_dispatch.h says (op 2 -> request 0, 12 -> 11, 21 -> 21)
 * and the replies copied into the request's buffers; the manager's events are decoded from the event value (type
 * bits 0-3, present bits 8-11, bay = controller bits 16-19, port bits 20-27) and handed to the registration's
 * event handler on its event manager; a lost connection reaches the connection-state callback as state 2.
 * pump_evm: the manager that serves the channel when this thread dispatches it (it is run while a call waits),
 * or NULL when another thread serves it. Forwarded requests are logged and fail under injection like the fake
 * manager's. Applies to registrations made afterwards. 0, or EINVAL for a bad instance. */
HOSTOS_API int hostos_optics_dispatch_set_forward(uint32_t instance, int on, void *pump_evm);

/* Failure injection and call counts with the meaning of ctl.h; err is never 0 (EINVAL). A failing registration
 * returns err (and gives it as the result); a failing request returns err with nothing answered. */
enum hostos_optics_dispatch_op {
  HOSTOS_OPTICS_DISPATCH_OP_REGISTER,     /* an instance's registration function; key: the instance */
  HOSTOS_OPTICS_DISPATCH_OP_PORT_PROPS,   /* request 2, port properties; key: HOSTOS_CTL_ANY */
  HOSTOS_OPTICS_DISPATCH_OP_CARD_TYPE,    /* request 12, a bay's card type; key: HOSTOS_CTL_ANY */
  HOSTOS_OPTICS_DISPATCH_OP_PRESENCE_ACK, /* request 21, presence acknowledgement; key: HOSTOS_CTL_ANY */
  HOSTOS_OPTICS_DISPATCH_OP_COUNT
};
HOSTOS_API int hostos_optics_dispatch_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_optics_dispatch_ctl_calls(int op);

/* The manager's port-properties record of (port, bay); ports without one answer an all-zero record. */
HOSTOS_API int hostos_optics_dispatch_set_props(uint16_t port, uint16_t bay, const uint8_t rec[OPTICS_DISPATCH_PROPS_SIZE]);
HOSTOS_API int hostos_optics_dispatch_set_card_type(uint16_t bay, uint32_t card_type);

/* A registration as the stand-in saw it. */
typedef struct hostos_optics_dispatch_reg {
  uint32_t instance;
  char client[64];
  void *evm;
  uint32_t c7, c1;
  int has_event_cb;
} hostos_optics_dispatch_reg;
/* Successful registrations since the reset; copies number index (0 or -1 when there is none). */
HOSTOS_API size_t hostos_optics_dispatch_registrations(void);
HOSTOS_API int hostos_optics_dispatch_registration(size_t index, hostos_optics_dispatch_reg *out);

/* A manager request, after the mapping. */
typedef struct hostos_optics_dispatch_request {
  uint32_t code;      /* 0, 11, 21 */
  uint32_t count;
  uint16_t port;
  uint16_t instance;  /* the bay */
  uint16_t slot;
  uint8_t done;
  int result;         /* what the operation returned */
} hostos_optics_dispatch_request;
HOSTOS_API size_t hostos_optics_dispatch_requests(void);
HOSTOS_API int hostos_optics_dispatch_request_at(size_t index, hostos_optics_dispatch_request *out);

/* Manager event (value: bits 0-3 the type) for (port, controller index, first flag), delivered to the event
 * handler of every registration that gave one, posted to the event manager that registration named: it runs
 * when that manager dispatches. Returns the number of deliveries posted (none for a registration without one). */
HOSTOS_API int hostos_optics_dispatch_event(uint16_t port, uint16_t bay, uint8_t present, uint32_t value);
/* Connection state delivered to every registration's connection callback, posted like events; returns the
 * deliveries posted. */
HOSTOS_API int hostos_optics_dispatch_conn_state(uint32_t state);

HOSTOS_END_DECLS

#endif
