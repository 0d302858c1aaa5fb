/* Group messaging between nodes: a process joins a named group as a member and sends messages to every other
 * member, to the members on one node, or to the nodes of a node vector; membership events tell members of nodes
 * that join, leave or go down.
 *
 * Node ids of the group layer are 16 bits: bits 8-23 of the platform node id, (rack << 8) | slot. The sender word
 * a handler gets is stamped by the group layer from the sending member's identity (high 16 bits its node id, low
 * 16 bits its member id), never taken from the payload.
 *
 * Results: 0 or a code: GROUP_ERR_BAD_ARG (22) for a NULL or out-of-range argument or an unknown group id,
 * GROUP_ERR_TOO_BIG (EMSGSIZE, 90) for a message over the configured maximum, ENOMEM. Handlers run on the thread
 * of the event manager given to group_create, never inside a call; the message is valid during the call. */
#ifndef HOSTOS_GROUP_H
#define HOSTOS_GROUP_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#ifdef __cplusplus
#define GROUP_ASSERT static_assert
#else
#define GROUP_ASSERT _Static_assert
#endif

#define GROUP_ERR_BAD_ARG 22
#define GROUP_ERR_TOO_BIG 90

/* Every member (node argument of group_send). */
#define GROUP_ALL_NODES 0xffffu
/* Message types a handler sees: data, and membership events. */
#define GROUP_MSG_DATA 1u
#define GROUP_MSG_MEMBERSHIP 48u
/* Membership events (bits of the notification mask). */
#define GROUP_EV_NEW_MBR 0x10u
#define GROUP_EV_DEL_MBR 0x20u
#define GROUP_EV_NODE_DN 0x100u
#define GROUP_EV_0x200 0x200u
#define GROUP_EV_0x400 0x400u
#define GROUP_EV_0x4000 0x4000u
#define GROUP_EV_0x8000 0x8000u
#define GROUP_EV_0x10000 0x10000u

/* The membership record: a type-48 message points to a pointer to it. */
typedef struct group_notification {
  uint32_t event;           /* 0: GROUP_EV_* */
  uint8_t pad4[22];
  uint16_t member_node;     /* 26: the node of the member that joined or left */
  uint8_t pad28[6];
  uint16_t node;            /* 34: the node the event is about */
  uint8_t pad36[84];
  uint32_t down_node;       /* 120: the node that went down (NODE_DN) */
  uint32_t member_id;       /* 124: the member that joined or left */
} group_notification;
GROUP_ASSERT(sizeof(group_notification) >= 124, "notification is at least 124 bytes");
GROUP_ASSERT(offsetof(group_notification, member_node) == 26, "member node at 26");
GROUP_ASSERT(offsetof(group_notification, node) == 34, "node at 34");
GROUP_ASSERT(offsetof(group_notification, down_node) == 120, "down node at 120");

/* msg, type (GROUP_MSG_*), length, group id, flags, tag, sender word. */
typedef void (*group_handler_fn)(void *msg, uint32_t type, uint32_t len, uint32_t gid, uint32_t flags, uint32_t tag,
                                 uint32_t sender);

/* The 16-byte node vector of group_send_nodeset: a count and up to seven node ids. */
typedef struct group_node_vector {
  uint16_t count;
  uint16_t nodes[7];
} group_node_vector;
GROUP_ASSERT(sizeof(group_node_vector) == 16, "node vector is 16 bytes");

/* Joins the group `name` as a new member; *gid names the membership. attr: the attribute word (0x00010004),
 * kept. 22 for a NULL name, handler, manager or output. */
HOSTOS_API int group_create(const char *name, uint32_t flags, const uint32_t *attr, group_handler_fn handler,
                            void *evm, uint32_t *gid, uint32_t reserved);
/* Membership events whose bit is in mask reach the handler as type 48 (0: none). */
HOSTOS_API int group_set_notify(uint32_t gid, uint32_t mask);
HOSTOS_API int group_get_memberid(uint32_t gid, uint32_t *member);
/* Adds node to the vector (zeroed first by the caller or grp_snv_clear); kind: kept (9). 22 when full. */
HOSTOS_API int gsp_snv_add_node(uint16_t node, group_node_vector *vec, uint32_t kind);
HOSTOS_API int grp_snv_clear(group_node_vector *vec);
/* Sends len bytes (1..the maximum) to every other member (node 0 or GROUP_ALL_NODES) or to the members on node
 * (member 0: all of them, else that member). flags: kept. 0 once handed to every addressed member. */
HOSTOS_API int group_send(uint32_t gid, uint16_t node, uint32_t member, const void *data, uint32_t len,
                          uint32_t flags);
/* Sends to the members on the vector's nodes (not the sender). a, b: kept. */
HOSTOS_API int group_send_nodeset(uint32_t gid, const group_node_vector *vec, const void *data, uint32_t len,
                                  uint32_t a, uint32_t b);
HOSTOS_END_DECLS

#endif
