/* Operation completion and the operation-complete timers.
 *
 * Main event thread only: the timer tree's expiry arrives as an event of the main event manager.
 *
 * Every started operation's timer leaf and its context have one owner, the entry whose `op_timer` holds the leaf
 * (the context names it back); optics_op_timer_release is the only way they are freed. */
#ifndef OPTICS_OP_TIMER_H
#define OPTICS_OP_TIMER_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds an operation may run before its timer completes it; the short one while a restart or replay runs. */
#define OPTICS_OP_TIMEOUT_SEC 1200
#define OPTICS_OP_TIMEOUT_SHORT_SEC 40
/* Seconds a head that cannot start yet waits before it is started or failed: long enough for every operation
 * running when its wait began to have completed or timed out. */
#define OPTICS_OP_WAIT_SEC (2 * OPTICS_OP_TIMEOUT_SEC)

/* Context of one operation's timer: the ports its completion names, in completion numbering (slot, instance and
 * port as the controller's translate_slot_port reads them). */
typedef struct port_op_ctx {
  uint8_t *slot;
  uint8_t *port;
  uint8_t *ctrl;
  uint32_t count;
  port_op_req *owner; /* the entry whose op_timer is this context's leaf */
  optics_ctx *wait_port; /* a wait timer: the port whose head owner is (count 0); NULL: an operation's */
} port_op_ctx;

/* The timer tree on the main event manager: 0, or 12. */
int optics_op_complete_timer_init(void *evm);
/* Arms the entry's timer and records, forwards and checkpoints its ports' operation type: the leaf (the caller
 * stores it in op_timer), or NULL when the operation runs without a timer. */
void *optics_op_timer_setup(port_op_req *req);
/* The same with the given duration. A timer the entry still holds (its wait) is released first. */
void *optics_op_timer_setup_secs(port_op_req *req, uint64_t secs);
/* Gives the head of the port that cannot start now its wait timer (op_timer, `waiting` set): at expiry the head is
 * started if it can be, else failed as a refused start is. 0, or 12 (traced; the head waits untimed). */
int optics_op_wait_timer_arm(port_op_req *head, optics_ctx *port);
/* Expiry handler of the tree. */
void optics_op_complete_timer_hdlr(void);
/* Stops and frees the entry's timer leaf and context, if it has one, and clears op_timer. */
void optics_op_timer_release(port_op_req *req);

/* Completion of the operation of the listed ports (bytes, one element per interface). */
void optics_op_processing_done(const uint8_t *slots, const uint8_t *ports, const uint8_t *instances, int32_t count,
                               uint32_t free_timer, uint32_t is_create);
/* 1 when an entry other than the request's own copies still carries its verify_info; kind 1 create, 2 delete,
 * 3 update. */
int optics_verify_info_in_other_ports(Optics_Ctrl_ctx *ctrl, uint32_t port, const void *req, uint32_t kind);
/* The operation type of the first listed port's running operation, its saved type, or 22 for an unknown slot. */
uint32_t optics_driver_get_op_type(uint32_t slot, const uint8_t *ports, const uint8_t *instances, int32_t count,
                                   uint8_t is_create);

/* The tree, for tests that look at armed leaves (NULL before init). */
void *optics_op_timer_tree(void);

#ifdef __cplusplus
}
#endif

#endif
