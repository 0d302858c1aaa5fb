/* The optics message server: the outside server through which clients ask the optics client library for
 * hardware information, hardware actions and skip-creation notices.
 *
 * Requests are dispatched on the thread of the event manager given to optics_srvr_ipc_init, one at a time. For
 * each request the server calls the library's exported entry point with an interface-handle array and the request
 * buffer:
 *   OPTICS_SRVR_REQ_GET_HW_INFO   -> optics_driver_get_hw_info(ifhandles, request)
 *   OPTICS_SRVR_REQ_HW_ACTION     -> optics_driver_trig_hw_action(ifhandles, request)
 *   OPTICS_SRVR_REQ_SKIP_INTF     -> optics_driver_skip_intf_creation_done(request)
 * The handle array always holds one entry per whole 8,064-byte record the request buffer carries after its
 * 24-byte header (at least one entry), so an entry point that checks the record count against the request's
 * length never reads past either.
 *
 * While an entry point runs, optics_srvr_current_request tells it the request's length, the connection it
 * came in on and the peer on that connection: replies go back on that connection, and the library decides with
 * the peer identity who may change the card's state. clnt_ctx_info is the table of the three known clients
 * (requester type 3 -> client 1, 4 -> client 2, other -> 0), each with its connection (0 = not connected).
 *
 * Statistics clear (hardware action type 3) and skip-creation requests change the card's state: the library
 * checks them with peer_policy (service OPTICS_SRVR_POLICY_SERVICE, class port_control) against that identity.
 *
 * Results: 0 or an errno value. Every call may be made from any thread. */
#ifndef HOSTOS_MSGSERVER_H
#define HOSTOS_MSGSERVER_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"

HOSTOS_BEGIN_DECLS

#define OPTICS_SRVR_CHANNEL "/dev/controllers/OPTICS"
#define OPTICS_SRVR_MAX_CLIENTS 3
#define OPTICS_SRVR_POLICY_SERVICE "optics_msgserver"

/* Request header and record layout shared by both sides. */
#define OPTICS_SRVR_HDR_SIZE 24u
#define OPTICS_SRVR_RECORD_SIZE 8064u
#define OPTICS_SRVR_REQ_WORD_OFF 0u
#define OPTICS_SRVR_REQUESTER_OFF 8u
#define OPTICS_SRVR_COUNT_OFF 12u
#define OPTICS_SRVR_ACTION_TYPE_OFF 8060u /* within a record */
#define OPTICS_SRVR_ACTION_STATS_CLEAR 3u

/* Request kinds. */
enum optics_srvr_req_kind {
  OPTICS_SRVR_REQ_GET_HW_INFO = 1,
  OPTICS_SRVR_REQ_HW_ACTION = 2,
  OPTICS_SRVR_REQ_SKIP_INTF = 3,
};

/* One known client of the server. */
typedef struct optics_srvr_clnt_ctx {
  uint32_t connection; /* connection id; 0 = not connected */
  uint32_t reserved;
} optics_srvr_clnt_ctx_t;

/* Written by the server as clients connect and leave; read on the server's event-manager thread. */
HOSTOS_API extern optics_srvr_clnt_ctx_t clnt_ctx_info[OPTICS_SRVR_MAX_CLIENTS];

/* What the server knows of the request an entry point is serving. */
typedef struct optics_srvr_req_info {
  uint32_t connection; /* the connection the request came in on */
  uint32_t kind;       /* enum optics_srvr_req_kind */
  uint64_t length;     /* bytes of the request buffer */
  uint64_t n_ifhandles;/* entries of the handle array */
  peer_identity_t peer;/* who is on that connection, as the socket reports it */
} optics_srvr_req_info_t;

#ifdef __cplusplus
static_assert(sizeof(optics_srvr_clnt_ctx_t) == 8, "optics_srvr_clnt_ctx_t layout");
static_assert(sizeof(optics_srvr_req_info_t) == 40, "optics_srvr_req_info_t layout");
#else
_Static_assert(sizeof(optics_srvr_clnt_ctx_t) == 8, "optics_srvr_clnt_ctx_t layout");
_Static_assert(sizeof(optics_srvr_req_info_t) == 40, "optics_srvr_req_info_t layout");
#endif

/* Starts serving channel_name on evm (a manager, either face). EINVAL for a NULL argument or an empty name, ENOMEM
 * out of memory (the server as it was).
 * A second call moves the server to the new manager and name; connections stay. */
HOSTOS_API int optics_srvr_ipc_init(void *evm, const char *channel_name, uint8_t instance);

/* Sends size bytes of buf to a connection. EINVAL for NULL buf, size 0 or over 16 MiB; ENOTCONN for a
 * connection that does not exist (or left); ENOMEM out of memory (nothing sent). */
HOSTOS_API int optics_serv_send_data(const void *buf, uint32_t connection, uint32_t size);

/* 0 and *out when request is the buffer being dispatched on the calling thread; ENOENT otherwise (also for
 * a pointer inside it), EINVAL for NULL arguments. */
HOSTOS_API int optics_srvr_current_request(const void *request, optics_srvr_req_info_t *out);

HOSTOS_END_DECLS

#endif
