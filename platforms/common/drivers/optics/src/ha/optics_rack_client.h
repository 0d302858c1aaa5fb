/* The standby's client of the active manager's rack-scope optics service: it finds the active's endpoint in the
 * service directory, connects to it, applies the op-type and module insertion/removal updates the active pushes
 * to its own port records, tells its local clients of insertions and removals, and acknowledges each update.
 *
 * Only the active peer is trusted: the client connects once, to the endpoint on the partner node, and applies
 * updates only from that connection after checking every field; a refused update changes nothing and is
 * acknowledged with 22. Callbacks run on the main event thread; no lock is taken. */
#ifndef OPTICS_RACK_CLIENT_H
#define OPTICS_RACK_CLIENT_H

#include <stdint.h>

#include "hostos/optics_srv/optics_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The client handle, NULL when there is none; set only after a successful connect. */
extern optics_srv_handle_t *rack_srv_handle;

/* Creates the client, sets its callbacks and starts the directory lookup (failures are traced). An existing
 * client is kept. */
void optics_rack_client_open(void);
/* Disconnects and destroys the client, if any. */
void optics_rack_client_close(void);

void optics_rack_srv_connect_cb(optics_srv_handle_t *h, int status);
void optics_rack_srv_disconnect_cb(optics_srv_handle_t *h, int status);
void optics_rack_srv_error_cb(optics_srv_handle_t *h, int error);
void optics_rack_srv_endpoint_filter_cb(optics_srv_handle_t *h, const optics_srv_ds_entry *list, int count);
void optics_rack_srv_op_type_cb(optics_srv_handle_t *h, const vexl_op_type *msg, void *req_ctx);
void optics_rack_srv_oir_event_cb(optics_srv_handle_t *h, const vexl_optics_oir_event *msg, void *req_ctx);

/* Forgets the handle and the chosen peer (tests start again in the same process). */
void optics_rack_client_reset(void);

#ifdef __cplusplus
}
#endif

#endif
