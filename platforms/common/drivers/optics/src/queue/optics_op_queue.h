/* The per-port operation queue: every controller create, delete and update goes through it, one running
 * operation per port; a bulk request starts when all its ports are free.
 *
 * Main event thread only (module initialisation workers started by add_update_req_to_list touch only their own
 * port and are joined before it returns). Every enqueue operation consumes the request it is given.
 *
 * Liveness: an entry is started at most once and only at the head of its port; a copy of a request that already
 * went out is dropped when it reaches the head; an enqueue that fails part-way takes back what it appended. A head
 * entry either runs or holds a timer that will start or fail it: an operation's timer, or the wait timer of a head
 * that cannot start yet (a bulk request whose other ports are busy, a reference entry).
 *
 * The entries one enqueue makes of a bulk request (create, delete or update) share its arrays (each owns only the
 * request's head record, whose batch handles it clears on its own): no port's entry copies the whole request. An
 * entry that changes its arrays takes its own copy of them first (optics_op_own_request). */
#ifndef OPTICS_OP_QUEUE_H
#define OPTICS_OP_QUEUE_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, 0x40829200 (sent with a batch handle), 12, 22 (a port outside the records), or the client library's code. */
uint32_t add_create_req_to_list(optics_driver_controller_create_type *req, uint32_t keep_batch);
/* 0 or 0x40829200; *out (may be NULL) gets the last entry made. */
uint32_t add_delete_req_to_list(optics_driver_controller_delete_type *req, port_op_req **out, uint32_t keep_batch);
/* 0, 0x40829200, 12, 22 or the client library's code. */
uint32_t add_update_req_to_list(optics_driver_controller_update_type *req);

/* Appends the entry at the tail of the port's queue and sets the port's pending bit. */
void add_pending_op_req_to_per_port_list(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, port_op_req *req);
/* Removes and frees the head of the port's queue with its request (and its timer, if it still has one). */
void remove_req_from_op_list(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx);
/* Sets (done 0) or clears the port's pending bit and moves the card's driver state; the last clear of a shutdown
 * ends it. */
void optics_update_port_op_bitmap(Optics_Ctrl_ctx *ctrl, uint32_t port, uint32_t done);
/* Traces one entry. */
void optics_op_queue_dump(uint32_t port, uint32_t idx, const port_op_req *req);

/* Starts the head of the port's queue when it may run now; an empty queue records op type 0. */
void optics_start_next_op(optics_ctx *port, uint32_t ctrl_idx);

/* Frees a queue entry's request (whichever it holds) and the entry. Its timer must already be released. */
void optics_op_req_free(port_op_req *req);
/* Gives the entry a request of its own, arrays included, in place of the one it shares with the other entries of
 * its enqueue (nothing to do for one it owns already): before its arrays change. 0, or 12 with the entry as it
 * was. */
int optics_op_own_request(port_op_req *req);
/* A proxied card command handed from the queued requests that carry it to another one: every queued request
 * gives it up (its pointer cleared), so that only the new holder answers it. NULL: nothing. */
void optics_op_give_up_sysdb(const void *sysdb_info);
/* Whether a queued request still carries the proxied card command (a request copy's record is valid only then). */
int optics_op_holds_sysdb(const void *sysdb_info);

/* The kind of the last breakout operation queued on the port: 0 none, 1 breakout create, 2 breakout delete, 3 a
 * delete for module removal or card down. 0 for a port outside the records. */
uint32_t optics_get_last_breakout_op(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);

/* Called when a port's last queued operation ends while the manager is stopping and no controller of any card has
 * queued work left. The shutdown registers its check as the process starts; none: nothing is told. */
typedef void (*optics_op_drained_fn)(void);
void optics_op_queue_set_drained_cb(optics_op_drained_fn fn);

/* Answers the card command a request's held port-mode record was proxied for (NULL: nothing) and releases the
 * record; the caller clears its pointer. The request server registers its answer as the process starts; none:
 * the record is left alone. */
typedef void (*optics_op_proxy_resume_fn)(void *sysdb_info);
void optics_op_queue_set_proxy_resume(optics_op_proxy_resume_fn fn);
void optics_op_proxy_resume(void *sysdb_info);

#ifdef __cplusplus
}
#endif

#endif
