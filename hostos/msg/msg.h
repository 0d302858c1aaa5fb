/* Lightweight messages on named channels, standard clients, client events, and event connections.
 *
 * A manager with a name ("/dev/optics_driver_0", "/dev/chan/ether_stat", ...) is a channel: the first
 * event_message_attach on it binds a UNIX-domain socket at that platform path under the run directory, so a
 * client in another process can connect by name. Every handler runs on the thread that dispatches the manager it
 * was attached to, one message at a time, and learns the peer's uid and pid as the kernel reports them.
 *
 * What a handler sees of a request: a 20-byte header written by the message layer, then the sender's bytes, the
 * whole at most the first-receive size (4096 by default); the rest is fetched with msg_read. Every request is
 * answered exactly once, by msg_reply or msg_error; a second answer is refused (ESRCH).
 *
 * No client can hold a server: answers and events are queued per connection and written when its socket is
 * writable, never waited for (a client that leaves more than 1 MiB unread is cut off); a server takes at most 512
 * connections, 256 of one user; a connection holds at most 32 MiB of received requests, and received requests
 * with the answers and events still queued for their clients hold at most 64 MiB all together: the connection
 * past a limit is closed (a slow reader's queued output is dropped). At the descriptor limit a pending client is closed at once rather
 * than left waiting. Nothing here ever raises SIGPIPE. */
#ifndef HOSTOS_MSG_H
#define HOSTOS_MSG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- Codes and constants callers branch on ---- */

/* event_conn_open / event_conn_error: the open is pending and will be retried; counts as success. */
#define EVENT_CONN_OPEN_PENDING 0x21200e00u

/* Events of an event connection (event_conn_notify masks). Some callers name 0x2000 "error" and 0x4000
 * "closed"; the values are what matters. */
#define EVENT_CONN_EV_UP 0x1000u
#define EVENT_CONN_EV_DOWN 0x2000u
#define EVENT_CONN_EV_ERROR 0x4000u

/* event_message_attach with this type installs the manager's default handler (standard messages and every
 * type without its own handler go there). */
#define MSG_TYPE_DEFAULT 0u
/* Standard messages, handed to the default handler, which passes them to msg_std_msg. Types below 0x1000 are
 * the layer's own: they cannot be attached, and a client sending one gets EINVAL. */
#define MSG_STD_OPEN 0x101u
#define MSG_STD_CLOSE 0x102u
#define MSG_TYPE_RESERVED_END 0x1000u

#define MSG_STD_VERSION 0x43420601u
#define MSG_HDR_SIZE 20u
#define MSG_SIGEV_SIZE 64u
/* Largest message the layer carries either way. */
#define MSG_MAX_SIZE (16u * 1024u * 1024u)

/* The layer's header at the start of every request a handler sees (little-endian words). */
typedef struct msg_hdr {
  uint32_t type;   /* message type */
  uint32_t len;    /* full length, header included */
  uint32_t kind;   /* layer-internal frame kind */
  uint32_t seq;    /* per-connection request number */
  uint32_t aux;    /* status of a reply, value of an event */
} msg_hdr_t;
#ifdef __cplusplus
static_assert(sizeof(msg_hdr_t) == MSG_HDR_SIZE, "message header is 20 bytes");
#else
_Static_assert(sizeof(msg_hdr_t) == MSG_HDR_SIZE, "message header is 20 bytes");
#endif

/* ---- Server side ---- */

/* A received message, as a handler gets it. */
typedef struct event_msg {
  uint32_t clinfo;    /* the client's handle: replies, reads and client data go through it */
  uint32_t type;      /* message type (MSG_STD_OPEN / MSG_STD_CLOSE for standard messages) */
  void *data;         /* the first receive: header, then the sender's bytes; writable */
  uint64_t len;       /* bytes in data */
  uint64_t srcmsglen; /* the sender's full length (as msg_get_clinfo_m_srcmsglen) */
  pid_t pid;          /* the peer, as the transport reports it */
  uid_t uid;
  void *ctx;          /* as attached */
} event_msg_t;

/* The return value is not used by the layer. */
typedef int (*event_msg_handler_t)(event_msg_t *msg, void *ctx);

/* Attach handler to message type (MSG_TYPE_DEFAULT: the default handler) on a manager (either face). The first
 * attach on a named manager binds its channel. 0, or -1 with errno (EINVAL bad arguments or a reserved type,
 * EEXIST already attached, EADDRINUSE another live server holds the name). */
HOSTOS_API int event_message_attach(void *evm, uint32_t type, event_msg_handler_t handler, void *ctx);

/* Handler record of msg_std_msg: zero except the version word and the two handlers. */
typedef struct msg_std_handlers {
  uint32_t version;               /* MSG_STD_VERSION */
  uint32_t flags;                 /* 0 */
  int (*open)(uint32_t clinfo);   /* 1 accept, 0 refuse */
  int (*close)(uint32_t clinfo);  /* result ignored */
  void *reserved[6];
} msg_std_handlers_t;

/* Serve a standard message from a default handler. Open: runs open; accepted clients get their answer here, a
 * refusal is answered with ECONNREFUSED unless open answered with msg_error itself. Close: runs close. Any other
 * message is answered ENOSYS and gives -1/ENOSYS. data/size are the handler's buffer (only checked). 0 or -1. */
HOSTOS_API int msg_std_msg(uint32_t clinfo, void *data, size_t size, const msg_std_handlers_t *rec);

/* Answer the client's current request with a status and a body (len may be 0). Never blocks: 0 once queued, or
 * -1 with errno (ESRCH: no request waits for an answer, e.g. a second reply; EPIPE: the client left; ENOBUFS: the
 * client has not read what it was sent before and is cut off; either way the request counts as answered). */
HOSTOS_API int msg_reply(uint32_t clinfo, int32_t status, const void *body, size_t len);
/* Answer with an error: the client's call fails with err. Same results as msg_reply. */
HOSTOS_API int msg_error(uint32_t clinfo, int err);

/* The sender's full length of the current request, or -1 with errno (ESRCH: none). */
HOSTOS_API int msg_get_clinfo_m_srcmsglen(uint32_t clinfo);
/* Copy up to len bytes of the current request, from byte offset of the sender's message (header included).
 * Returns the bytes copied (less than len at the end of the message), or -1 with errno (ESRCH no request,
 * EINVAL offset past the end). */
HOSTOS_API int msg_read(uint32_t clinfo, void *buf, size_t len, size_t offset);

/* Per-client datum (one pointer). 0 / -1 (EINVAL unknown client). */
HOSTOS_API int msg_clinfo_save_datum(uint32_t clinfo, void *datum);
/* The datum; NULL with errno EINVAL for an unknown client, NULL with errno 0 when none was saved. */
HOSTOS_API void *msg_clinfo_get_datum(uint32_t clinfo);
/* Keep the client's handle valid after its message (and its connection) ends; counted. 0 / -1. */
HOSTOS_API int msg_clinfo_hold(uint32_t clinfo);
/* Release one hold; a closed client is forgotten when the last hold goes. 0 / -1 (EINVAL: not held). */
HOSTOS_API int msg_clinfo_unhold(uint32_t clinfo);

/* Send the client an event: the sigev (64 bytes) it supplied and a 32-bit value. Any thread, never blocks. 0 when
 * queued, or -1 with errno (EINVAL unknown client or a sigev not made by a client, EPIPE the client left, ENOBUFS
 * the client is not reading and is cut off). */
HOSTOS_API int msg_send_event_value(uint32_t clinfo, const void *sigev, uint32_t value);

/* The peer's identity as the transport reported it when the client connected. 0 / -1 (EINVAL). */
HOSTOS_API int hostos_msg_clinfo_peer(uint32_t clinfo, uid_t *uid, pid_t *pid);

/* ---- Event connections (to outside services) ---- */

typedef struct event_conn event_conn_t;
/* Called on the manager's thread at each (re)connection attempt: the connection id / fd to watch, or -1 (the
 * connection stays down and the attempt is retried later). */
typedef int (*event_conn_open_fn)(void *ctx);
/* Called on the manager's thread for each subscribed event (EVENT_CONN_EV_*). ctx is the create ctx. */
typedef int (*event_conn_notify_fn)(event_conn_t *conn, uint32_t event, void *ctx);

/* Create a connection on a manager (either face). flags are kept as given (callers pass 2 or 6).
 * 0 or an error code (EINVAL, ENOMEM). */
HOSTOS_API int event_conn_create(event_conn_t **conn, void *evm, event_conn_open_fn open_cb, void *ctx,
                                 uint32_t flags);
/* Subscribe handler to the events in mask. 0 or an error code. */
HOSTOS_API int event_conn_notify(event_conn_t *conn, uint32_t mask, event_conn_notify_fn handler);
/* Start opening: the open callback runs later on the manager's thread. 0, EVENT_CONN_OPEN_PENDING (not up now,
 * retried), or an error code (EINVAL, EALREADY). */
HOSTOS_API int event_conn_open(event_conn_t *conn);
/* Signal an error: the connection goes down (EVENT_CONN_EV_ERROR to the subscriber) and is opened again at once.
 * EVENT_CONN_OPEN_PENDING, or an error code. */
HOSTOS_API int event_conn_error(event_conn_t *conn);
/* Close and free; nothing of it runs afterwards. 0 or EINVAL. */
HOSTOS_API int event_conn_destroy(event_conn_t *conn);

/* ---- Client side (tests, client stand-ins) ---- */

typedef struct hostos_msg_client hostos_msg_client_t;

/* Connect to the channel of that name and wait for the server's open answer. pump_evm: a manager the calling
 * thread dispatches itself (the server in the same thread); it is run while waiting. NULL when another thread or
 * process serves. Waiting blocks on the socket only, at most timeout_ms (< 0: no limit). NULL with errno
 * (ENOENT no such channel, ECONNREFUSED or the server's error when refused, ETIMEDOUT). */
HOSTOS_API hostos_msg_client_t *hostos_msg_client_open(const char *name, void *pump_evm, int timeout_ms);
HOSTOS_API void hostos_msg_client_close(hostos_msg_client_t *c);

/* Send a request of that type with body (the handler sees the header, then body). 0 / -1 (errno). */
HOSTOS_API int hostos_msg_client_send(hostos_msg_client_t *c, uint32_t type, const void *body, size_t len);
/* Wait for the answer to the last request sent. A reply gives 0, its status in *status and its body copied to
 * buf (at most cap bytes; *len gets the full body length). An error answer gives -1 with errno = its error;
 * ETIMEDOUT, EPIPE (server gone) likewise. Events arriving meanwhile are kept. */
HOSTOS_API int hostos_msg_client_wait_reply(hostos_msg_client_t *c, int32_t *status, void *buf, size_t cap,
                                            size_t *len, int timeout_ms);
/* send + wait_reply. */
HOSTOS_API int hostos_msg_client_call(hostos_msg_client_t *c, uint32_t type, const void *body, size_t blen,
                                      int32_t *status, void *buf, size_t cap, size_t *len, int timeout_ms);

/* A 64-byte sigev for this client, carrying code; hand it to the server in a registration request. */
HOSTOS_API void hostos_msg_client_sigev(hostos_msg_client_t *c, uint32_t code, void *sigev);
/* Take the oldest event (its sigev code and value), waiting at most timeout_ms. 0, or -1 (ETIMEDOUT, EPIPE). */
HOSTOS_API int hostos_msg_client_wait_event(hostos_msg_client_t *c, uint32_t *code, uint32_t *value,
                                            int timeout_ms);

/* Event delivery: (ctx, sigev code, value) for an event; once the server has gone, a last call with gone = 1
 * (code and value 0). */
typedef void (*hostos_msg_client_event_fn)(void *ctx, int gone, uint32_t code, uint32_t value);
/* From now on the client's events (those already kept included) are handed to fn on the thread that dispatches
 * evm, in order, instead of being kept for hostos_msg_client_wait_event; the server's going is told once. The
 * socket is watched on evm, so events arrive while nobody calls; a call waiting for a reply on another thread
 * reads the socket itself and hands the events it meets to evm, so neither disturbs the other. Deliveries carry
 * no reference to the client: a close leaves them harmless. Once set, close the client on evm's thread (or while
 * evm is not dispatching). 0, or -1 with errno EINVAL (no client, fn NULL, evm not a manager, delivery already
 * set). */
HOSTOS_API int hostos_msg_client_deliver_events(hostos_msg_client_t *c, void *evm, hostos_msg_client_event_fn fn,
                                                void *ctx);

HOSTOS_END_DECLS

#endif
