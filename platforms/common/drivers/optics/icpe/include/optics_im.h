/* The optics client library's layer towards the interface manager: the event connection, owner-channel sends
 * (by name, by handle, resync), lookups, and the notifications that turn into library calls. Everything runs on
 * the event manager given in the connection parameters. */
#ifndef OPTICS_IM_H
#define OPTICS_IM_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/msg/msg.h"
#include "hostos/im/im.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct optics_im_conn_params {
  char client_name[OPTICS_IFNAME_SIZE]; /* "OPTICS_DRIVER_%d" */
  void *evm;
} optics_im_conn_params;

/* Reply handler of a send: the reply record and the send's context. */
typedef void (*optics_im_complete_resp_cb)(imca_reply_info_type *reply, void *ctx);

/* Connection state. */
extern OPTICS_LIB_API event_conn_t *optics_owner_chan_im_event_conn;
extern OPTICS_LIB_API imc_conn *optics_im_conn_ctx;
extern OPTICS_LIB_API imc_conn *optics_im_conn_ctx_local;
extern OPTICS_LIB_API uint32_t optics_im_cb_h;
/* 1 while both connections are bound and registered; sends fail with 22 while it is 0. */
extern OPTICS_LIB_API uint32_t is_im_active;

OPTICS_LIB_API int optics_im_init(const optics_im_conn_params *params);
OPTICS_LIB_API int optics_im_uninit(void);
OPTICS_LIB_API int optics_im_req_by_name(char **names, uint32_t intf_type, void *envelopes, size_t total_size,
                                         uint32_t attr, void *ctx, uint32_t count, optics_im_complete_resp_cb cb);
OPTICS_LIB_API int optics_im_update_req_by_ifhandle(uint32_t *ifhandles, uint32_t intf_type,
                                                    vexl_icpe_ext_intf_update_nfn_data *records, size_t total_size,
                                                    uint32_t attr, void *ctx, uint32_t count,
                                                    optics_im_complete_resp_cb cb);
OPTICS_LIB_API int optics_im_server_resync_op(uint32_t op);
OPTICS_LIB_API int optics_interface_find(char (*names)[OPTICS_IFNAME_SIZE], uint8_t *results, uint32_t count);
OPTICS_LIB_API int optics_get_ifname(uint32_t ifh, char name[OPTICS_IFNAME_SIZE]);
OPTICS_LIB_API int optics_im_is_initialized(void);
OPTICS_LIB_API int optics_verify_if_in_im(optics_driver_intf_attr_type *entries, uint32_t count);
OPTICS_LIB_API void optics_im_default_resp_cb(imca_reply_info_type *reply, void *ctx);
/* The registered notification handler (len: the notification's length in bytes). Returns 0. */
OPTICS_LIB_API int optics_im_notification_hdlr(void *ctx, const uint8_t *notif, uint32_t len);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
