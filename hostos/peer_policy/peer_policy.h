/* Who may ask a server for what. Every server hands each request's peer identity, as its transport reports it,
 * to peer_policy_check before acting on the request.
 *
 * Rules:
 *   - a local client (uid and pid from the socket) must run as root or as the platform user;
 *   - requests of a destructive class (port control, firmware, card) also need the client's uid on the service's
 *     allow-list;
 *   - a node-to-node message must come from a current member of the group (the caller passes the member list),
 *     and, when the request names an interface, from the node that owns it.
 *
 * Settings (settings.h):
 *   "tarvo.eqo.kq.platform.peer_policy.platform_uid"          the platform user (default: this process's uid)
 *   "tarvo.eqo.kq.platform.peer_policy.<service>.<class>"     allow-list of one class ("port_control",
 *   "tarvo.eqo.kq.platform.peer_policy.<service>"             "firmware", "card", "clear"), else of the service:
 *                                                            uids and the word "platform", separated by commas
 *                                                            or blanks. Absent: the platform user alone.
 * A list holding anything else allows nobody (a typo must not open the door).
 *
 * A refused request is answered with PEER_POLICY_REFUSED (1, EPERM) and reported to the trace hook with a text
 * naming the requester. */
#ifndef HOSTOS_PEER_POLICY_H
#define HOSTOS_PEER_POLICY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define PEER_POLICY_ALLOWED 0
#define PEER_POLICY_REFUSED 1 /* EPERM */

/* Request classes. */
enum peer_request_class {
  PEER_CLASS_READ = 0,
  PEER_CLASS_PORT_CONTROL = 1,
  PEER_CLASS_FIRMWARE = 2,
  PEER_CLASS_CARD = 3,
  PEER_CLASS_CLEAR = 4, /* clearing counters kept for others */
};

/* How the peer reached the server. */
enum peer_kind {
  PEER_LOCAL = 1, /* a local channel: uid and pid */
  PEER_NODE = 2,  /* a node-to-node message: node id */
};

/* The peer as the transport reports it. */
typedef struct peer_identity {
  uint32_t kind; /* enum peer_kind */
  uint32_t uid;
  int32_t pid;
  uint32_t node_id;
} peer_identity_t;

/* One request to decide. */
typedef struct peer_request {
  const char *service;   /* the server's name: letters, digits, "_" and "-" */
  uint32_t req_class;    /* enum peer_request_class */
  const uint32_t *members; /* node-to-node: the group's current members */
  size_t n_members;
  uint32_t owner_node;   /* node-to-node: owner of the interface the request names; 0 when it names none */
} peer_request_t;

#ifdef __cplusplus
static_assert(sizeof(peer_identity_t) == 16, "peer_identity_t layout");
static_assert(sizeof(peer_request_t) == 40, "peer_request_t layout");
#else
_Static_assert(sizeof(peer_identity_t) == 16, "peer_identity_t layout");
_Static_assert(sizeof(peer_request_t) == 40, "peer_request_t layout");
#endif

/* PEER_POLICY_ALLOWED or PEER_POLICY_REFUSED. Missing or malformed arguments refuse, as does running out of
 * memory (without a line to the trace hook). */
HOSTOS_API int peer_policy_check(const peer_identity_t *peer, const peer_request_t *req);

/* Called for every refusal, on the deciding thread, with a one-line text naming the requester. NULL removes it. */
typedef void (*peer_policy_trace_fn)(void *ctx, const peer_identity_t *peer, const peer_request_t *req,
                                     const char *text);
HOSTOS_API void peer_policy_set_trace(peer_policy_trace_fn fn, void *ctx);

/* Name of a request class ("read", "port_control", "firmware", "card", "clear"), or NULL. */
HOSTOS_API const char *peer_policy_class_name(uint32_t req_class);

HOSTOS_END_DECLS

#endif
