/* Test control of the message layer and the event connections: inspection logs, fault injection, connection
 * up/down/error injection. */
#ifndef HOSTOS_MSG_CTL_H
#define HOSTOS_MSG_CTL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/msg/msg.h"

HOSTOS_BEGIN_DECLS

/* Close every channel and client connection, forget every event connection, clear logs, faults and settings. Call
 * between tests, before the managers go away. */
HOSTOS_API void hostos_msg_ctl_reset(void);

/* Calls that are counted and can be made to fail (ctl.h); none has a key. */
enum hostos_msg_op {
  HOSTOS_MSG_OP_ATTACH,
  HOSTOS_MSG_OP_REPLY,
  HOSTOS_MSG_OP_ERROR,
  HOSTOS_MSG_OP_SRCMSGLEN,
  HOSTOS_MSG_OP_READ,
  HOSTOS_MSG_OP_SAVE_DATUM,
  HOSTOS_MSG_OP_GET_DATUM,
  HOSTOS_MSG_OP_HOLD,
  HOSTOS_MSG_OP_UNHOLD,
  HOSTOS_MSG_OP_SEND_EVENT,
  HOSTOS_MSG_OP_CONN_CREATE,
  HOSTOS_MSG_OP_CONN_NOTIFY,
  HOSTOS_MSG_OP_CONN_OPEN,  /* err is the code event_conn_open returns; EVENT_CONN_OPEN_PENDING still opens */
  HOSTOS_MSG_OP_CONN_ERROR,
  HOSTOS_MSG_OP_COUNT
};
/* Failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY). Failing calls do nothing
 * else (a failing msg_reply leaves the request unanswered). */
HOSTOS_API int hostos_msg_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_msg_ctl_calls(int op);

/* Size of the first receive handed to handlers (header included); the rest is read with msg_read. */
HOSTOS_API int hostos_msg_ctl_set_rcvsize(size_t bytes);

/* Bind a channel for a manager under a name explicitly (managers without a name of their own). 0 / -1. */
HOSTOS_API int hostos_msg_channel_bind(void *evm, const char *name);
/* Close a manager's channel and its client connections (close handlers do not run). 0 / -1 (ENOENT). */
HOSTOS_API int hostos_msg_channel_close(void *evm);

/* One request as the layer saw it, and its answers. */
typedef struct hostos_msg_req_log {
  uint64_t req_id;    /* from 1, in arrival order */
  uint32_t clinfo;
  uint32_t type;      /* MSG_STD_OPEN for a client's open */
  uint32_t srcmsglen;
  uint32_t replies;   /* answers sent: 0 still waiting, 1 answered */
  uint32_t refused;   /* further answers refused */
  int32_t status;     /* status of the reply, or the error of msg_error */
  uint32_t reply_len; /* body bytes of the reply */
  uint8_t is_error;   /* answered by msg_error */
  uint8_t peer_gone;  /* the client had left when the answer was sent */
  uint8_t pad[2];
  pid_t pid;
  uid_t uid;
} hostos_msg_req_log_t;

/* Copy up to max entries (oldest first); returns how many there are. */
HOSTOS_API size_t hostos_msg_ctl_requests(hostos_msg_req_log_t *out, size_t max);

typedef struct hostos_msg_event_log {
  uint32_t clinfo;
  uint32_t code;   /* the sigev's code */
  uint32_t value;
  int32_t result;  /* 0 sent, else the errno of the failure */
} hostos_msg_event_log_t;
HOSTOS_API size_t hostos_msg_ctl_events(hostos_msg_event_log_t *out, size_t max);

typedef struct hostos_msg_clinfo_state {
  int open;          /* the connection is up */
  int holds;
  int pending;       /* a request waits for its answer */
  void *datum;
  pid_t pid;
  uid_t uid;
} hostos_msg_clinfo_state_t;
/* 0, or -1 (EINVAL) for a client the layer no longer knows. */
HOSTOS_API int hostos_msg_ctl_clinfo(uint32_t clinfo, hostos_msg_clinfo_state_t *out);

/* A test's stand-in for a client of another process: from now on the layer reports this uid and pid as the
 * connection's peer (to handlers, hostos_msg_clinfo_peer and the logs). 0 / -1 (EINVAL unknown client). */
HOSTOS_API int hostos_msg_ctl_set_peer(uint32_t clinfo, uid_t uid, pid_t pid);
/* The newest connection the layer took on the channel of evm (0 when none is open): the client a test has just
 * opened, when nothing else connects meanwhile. */
HOSTOS_API uint32_t hostos_msg_ctl_newest_client(void *evm);
/* What the caps count now, all connections together: received requests (their bytes and record cost, and the
 * receive buffers) and the answers and events still queued for their clients. */
HOSTOS_API size_t hostos_msg_ctl_buffered(void);

/* ---- Event connections ---- */

typedef struct hostos_event_conn_state {
  void *evm;
  event_conn_open_fn open_cb;
  void *ctx;
  uint32_t flags;
  uint32_t mask;        /* subscribed events */
  int opened;           /* event_conn_open was called */
  int up;
  int id;               /* last result of the open callback while up, else -1 */
  uint32_t attempts;    /* open callback runs */
  uint32_t ups;         /* successful opens */
  uint32_t events[3];   /* deliveries of UP, DOWN, ERROR */
} hostos_event_conn_state_t;

/* Connection down (EVENT_CONN_EV_DOWN) / error (EVENT_CONN_EV_ERROR): delivered on the manager's thread, then
 * a reconnection after the retry delay. 0 / -1 (EINVAL unknown, ENOTCONN not up). */
HOSTOS_API int hostos_event_conn_ctl_down(event_conn_t *conn);
HOSTOS_API int hostos_event_conn_ctl_error(event_conn_t *conn);
/* The service is back: open now (posted) instead of waiting for the retry delay. 0 / -1. */
HOSTOS_API int hostos_event_conn_ctl_up(event_conn_t *conn);
/* Delay before a failed open or a lost connection is tried again, on the one clock (default 1000 ms). */
HOSTOS_API void hostos_event_conn_ctl_set_retry_ms(uint64_t ms);
/* Also treat a hang-up on the fd the open callback returned as the connection going down. 0 / -1. */
HOSTOS_API int hostos_event_conn_ctl_watch_fd(event_conn_t *conn, int on);
HOSTOS_API int hostos_event_conn_ctl_state(event_conn_t *conn, hostos_event_conn_state_t *out);
/* Live connections (creation order); returns how many there are. */
HOSTOS_API size_t hostos_event_conn_ctl_list(event_conn_t **out, size_t max);

HOSTOS_END_DECLS

#endif
