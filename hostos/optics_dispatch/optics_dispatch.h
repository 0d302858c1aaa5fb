/* Optics dispatch library: the client side of the optics manager's request protocol as the forwarding library
 * reaches it.
 *
 * Operations the clients send and the manager's local request codes they are mapped onto:
 *   2  port properties   -> request 0, count 1, entry {port, instance = bay, slot = own card slot}
 *   12 card type of a bay -> request 11, {instance = bay, slot}
 *   21 acknowledgement    -> request 21, {port, instance = bay, slot, done = present} (media-type change ack)
 * Manager events reach the client's event handler as (0, port, bay = controller index, 0, present = first
 * flag, event type = bits 0-3 of the event value). Ports and bays are in optics numbering.
 *
 * Calls are synchronous and may be made from any thread; results are 0 or an errno value. The connection-state
 * callback and the event handler run on the thread of the event manager given at registration. */
#ifndef HOSTOS_OPTICS_DISPATCH_H
#define HOSTOS_OPTICS_DISPATCH_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define OPTICS_DISPATCH_INSTANCES 3u
#define OPTICS_DISPATCH_PROPS_SIZE 192u

/* Connection-state callback: (context, pointer to the state, unused) -> the state. States 2 and 4: link lost. */
typedef uint32_t (*optics_dispatch_conn_cb)(void *ctx, const uint32_t *state, void *unused);
/* Event handler: (word, port, bay, word, present, event type). */
typedef void (*optics_dispatch_event_cb)(uint32_t w1, uint32_t port, uint32_t bay, uint32_t w4, uint32_t present,
                                         uint32_t type);
/* Registration: (event manager, client name, connection callback, 7, event handler or NULL, handle out, result
 * out, 1) -> 0 or an error (12 out of memory: nothing registered). */
typedef int (*optics_dispatch_register_fn)(void *evm, const char *client, optics_dispatch_conn_cb conn_cb,
                                           uint32_t c7, optics_dispatch_event_cb event_cb, void **handle,
                                           int64_t *result, uint32_t c1);

typedef struct optics_dispatch_ctx {
  optics_dispatch_register_fn register_fn; /* NULL: the instance is absent */
  void *reserved[3];
} optics_dispatch_ctx;

/* Fills ctx for driver instance 0..2. 0, or 22 for a bad argument. */
HOSTOS_API int optics_dispatch_dll_init(optics_dispatch_ctx *ctx, uint32_t instance);
/* One operation on a registered handle; the reply lands in the buffers the request points to. 0, 22 (bad
 * handle, request or operation, count other than 1), 12 (out of memory: nothing answered), or the manager's
 * error. */
HOSTOS_API int optics_dispatch_op(void *handle, void *request, uint32_t op);

HOSTOS_END_DECLS

#endif
