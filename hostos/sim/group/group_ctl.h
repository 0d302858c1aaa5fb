/* Test control of the group-messaging stand-in.
 *
 * In-process bus (the default): every group_create in the process joins the named group as a member on the
 * local node (the platform's node id, or the node a test sets). A test joins as any node through an endpoint,
 * sends crafted messages to a group (stamped with the endpoint's identity), captures whole what reaches the
 * endpoint, and makes members leave and nodes go down; members whose notification mask takes the event get a
 * type-48 message (mask bit 0x10 takes NEW_MBR and DEL_MBR, 0x100 takes NODE_DN, 0x200 and 0x400, the others
 * their own bit; endpoints get every event). Endpoints' captures of type-48 messages hold the record itself.
 *
 * Bus between processes (hostos_group_set_bus_dir): each member of this process listens on a UNIX stream socket
 * "<dir>/<group>@<node>.<member>" created 0600; sends go as frames (group_frame_internal.h) to every socket of the
 * group in the directory, read on the receiving member's event manager. A frame over the maximum is refused at the
 * sender (GROUP_ERR_TOO_BIG) and dropped at the receiver; a malformed frame closes that link. The unfinished frames
 * of all of a process's links hold at most twice the maximum together (each counts its announced length from its
 * header on, and holds no more than the bytes received): a frame the rest would not fit closes its link, and so does
 * a frame that got no byte for 10 s on the clock. Membership events go between processes too: a member's creation
 * (NEW_MBR), hostos_group_end_member (DEL_MBR) and hostos_group_node_down (NODE_DN, not to the down node's sockets)
 * reach the members of the other processes on the bus as type-48 frames carrying the record, and their handlers as an
 * in-process event (under the same mask). Endpoints are in-process only.
 *
 * Failure injection and call counts with the meaning of ctl.h. */
#ifndef HOSTOS_SIM_GROUP_CTL_H
#define HOSTOS_SIM_GROUP_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/group/group.h"

HOSTOS_BEGIN_DECLS

/* Key: the group name's key (hostos_ctl_key_name) for create; the destination node of a send (GROUP_ALL_NODES for
 * a send to all, the first node of a vector); the receiving node for a delivery (the message to that node is
 * dropped, the send still answers 0). err is never 0 (EINVAL). */
typedef enum hostos_group_op {
  HOSTOS_GROUP_OP_CREATE = 0,
  HOSTOS_GROUP_OP_SET_NOTIFY,
  HOSTOS_GROUP_OP_GET_MEMBERID,
  HOSTOS_GROUP_OP_SEND,          /* group_send and group_send_nodeset */
  HOSTOS_GROUP_OP_DELIVER,
  HOSTOS_GROUP_OP_COUNT
} hostos_group_op;
HOSTOS_API int hostos_group_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_group_ctl_calls(int op);
/* Ends every member, endpoint and link, drops messages not yet delivered, forgets the captures and settings. */
HOSTOS_API void hostos_group_ctl_reset(void);

/* The node (16-bit) of this process's members from now on; 0 goes back to the platform's node id. */
HOSTOS_API void hostos_group_set_local_node(uint16_t node);
/* Deliveries from now on wait delay_ms on the clock (0: at once). */
HOSTOS_API void hostos_group_set_delay_ms(uint64_t delay_ms);
/* The largest payload (default 32 MiB; 0 goes back to it). */
HOSTOS_API void hostos_group_set_max_frame(uint32_t max);

/* ---- Test endpoints (in-process) ---- */

/* Joins group `name` as a member on node; returns the endpoint's member id (> 0), or -22. Members with the
 * NEW_MBR bit get the event. */
HOSTOS_API int hostos_group_join(const char *name, uint16_t node);
/* The endpoint leaves (DEL_MBR to the others). 0, or 2 for an unknown endpoint. */
HOSTOS_API int hostos_group_leave(const char *name, uint32_t member);
/* Every member on node leaves; the others get NODE_DN (down node = node). Returns how many left. */
HOSTOS_API size_t hostos_group_node_down(uint16_t node);
/* A member of group_create leaves, as if its process ended (gid as handed out). */
HOSTOS_API int hostos_group_end_member(uint32_t gid);
/* Sends from an endpoint: to every other member (node GROUP_ALL_NODES) or the members on node; message type
 * type. Returns the number of members it was handed to, or -22. */
HOSTOS_API int hostos_group_ep_send(const char *name, uint32_t member, uint16_t node, uint32_t type,
                                    const void *data, uint32_t len);

/* Messages that reached endpoints, in order (captured whole, on the sending call's thread). */
typedef struct hostos_group_msg {
  uint32_t member;   /* the receiving endpoint */
  uint32_t type;
  uint32_t sender;   /* the stamped sender word */
  uint32_t len;
} hostos_group_msg;
HOSTOS_API size_t hostos_group_captured(void);
/* Copies up to cap payload bytes of capture index; returns its length, or -1 for a bad index. */
HOSTOS_API int64_t hostos_group_captured_get(size_t index, hostos_group_msg *msg, void *buf, size_t cap);
HOSTOS_API void hostos_group_captured_clear(void);

/* Live members of a group (endpoints included). */
HOSTOS_API size_t hostos_group_members(const char *name);
/* Deliveries waiting for their delay or posted and not yet run. */
HOSTOS_API size_t hostos_group_pending(void);

/* ---- Bus between processes ---- */

/* The bus directory (an existing directory; NULL or "" ends bus mode). Members created afterwards listen there.
 * 0, or 2 for a missing directory. */
HOSTOS_API int hostos_group_set_bus_dir(const char *dir);
/* Frames dropped at this process's receivers (oversized or empty) and links closed for a malformed frame, a
 * frame over the budget or an idle unfinished frame. */
HOSTOS_API uint64_t hostos_group_frames_dropped(void);
HOSTOS_API uint64_t hostos_group_links_closed(void);
/* Bytes the unfinished frames of this process's links count against their budget now. */
HOSTOS_API uint64_t hostos_group_frames_held(void);
/* Sockets of other members of the group in the bus directory. */
HOSTOS_API size_t hostos_group_bus_peers(const char *name);

HOSTOS_END_DECLS

#endif
