/* What the operation-queue part offers the others: the operation queue and its timers, the request records,
 * the breakout requests, the completions and their follow-ups (port mode, media type, module init, port speed). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_cfg_item.h"
#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_port_caps.h"
#include "optics_port_place.h"
#include "optics_req_rec.h"
#include "optics_speed.h"
#include "xcvr/xcvr_module_types.h"

/* Controller requests as the operation queue builds them (the records themselves are the core's, optics_req_rec.h):
 * a port's create entry, the delete of a port's interfaces, a port's position.
 *
 * Runs on the main event thread. A NULL result means n was 0 or memory ran short; nothing is left allocated. */
#ifdef __cplusplus
extern "C" {
#endif

/* Fills create entry i of req for the port: name parts, speed, breakout lanes, capability and init blocks.
 * 0; 22 when the request, the entry or the port is missing; 12 when a lane array cannot be allocated. */
int optics_fill_port_capabilities(optics_driver_controller_create_type *req, uint32_t idx, optics_ctx *port,
                                  uint32_t bo_type, uint32_t op_type, uint32_t ctrl);
/* Queues the delete of every interface of the port (9 elements); verify_info, when given, makes it a port-mode
 * change that keeps its batch. The queue's result, or 12 when the request cannot be allocated. */
uint32_t optics_delete_port_intfs(optics_ctx *port, uint32_t ctrl, port_op_req **out, void *verify_info);
/* The port's position from the platform layer, or 0 for an unknown slot or a port outside the controller. */
uint32_t get_optics_position(uint32_t slot, uint32_t port, uint32_t ctrl);

#ifdef __cplusplus
}
#endif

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
/* A batch item handed from the queued deletes of op_type that carry it to another request: each of them gives it up
 * (its pointer cleared), so that their settlement resumes nothing. Whether any still carried it. NULL: 0. */
int optics_op_give_up_delete_item(const void *verify_info, uint32_t op_type);

/* The kind of the last breakout operation queued on the port: 0 none, 1 breakout create, 2 breakout delete, 3 a
 * delete for module removal or card down. 0 for a port outside the records. */
uint32_t optics_get_last_breakout_op(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);

/* Called when a port's last queued operation ends while the manager is stopping and no controller of any card has
 * queued work left. Start-up's wiring sets the shutdown's check; none: nothing is told. */
typedef void (*optics_op_drained_fn)(void);
void optics_op_queue_set_drained_cb(optics_op_drained_fn fn);

/* Answers the card command a request's held port-mode record was proxied for (NULL: nothing) and releases the
 * record; the caller clears its pointer. Start-up's wiring sets the request server's answer;
 * none: the record is left alone. */
typedef void (*optics_op_proxy_resume_fn)(void *sysdb_info);
void optics_op_queue_set_proxy_resume(optics_op_proxy_resume_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_op_drained_fn optics_op_queue_get_drained_cb(void);
optics_op_proxy_resume_fn optics_op_queue_get_proxy_resume(void);
void optics_op_proxy_resume(void *sysdb_info);

#ifdef __cplusplus
}
#endif

/* Operation completion and the operation-complete timers.
 *
 * Main event thread only: the timer tree's expiry arrives as an event of the main event manager.
 *
 * Every started operation's timer leaf and its context have one owner, the entry whose `op_timer` holds the leaf
 * (the context names it back); optics_op_timer_release is the only way they are freed. */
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

/* The operation queue's completions: the three done handlers the client library's callback table hands the
 * interface manager's answers to (main event thread). */
#ifdef __cplusplus
extern "C" {
#endif

void optics_driver_controller_create_done(optics_driver_controller_create_type *req);
void optics_controller_delete_done_cb(optics_driver_controller_delete_type *req);
void optics_controller_update_done_cb(optics_driver_controller_update_type *req);

#ifdef __cplusplus
}
#endif

/* The breakout requests that follow a module's insertion or removal, a configuration or a completion: the breakout a
 * module implies, deletes and creates of a port's breakout interfaces queued on its controller, the two-way
 * breakout decision and the power budget of an inserted module.
 *
 * They run on their caller's thread (the insertion's, or the main event thread for configuration and completions)
 * and take no lock. */
#ifdef __cplusplus
extern "C" {
#endif

/* Kind of an insertion or removal event. */
typedef enum optics_oir_type_t {
  OPTICS_OIR_REGULAR = 0,
  OPTICS_OIR_SIM_REGULAR = 1,
  OPTICS_OIR_SIM_SPEED_CHANGE = 2
} optics_oir_type_t;

/* The breakout a module type implies: 200-203 give 8; 212, 213 give 15; 214-216, 218, 219 give 14; else 0. */
uint32_t optics_bo_type_of_module(uint32_t optics_type);
/* A zeroed reference entry whose `reference` is ref: 0, or 12 ("Failed to create reference intf op. no mem\n"). */
int optics_ref_op_create(port_op_req *ref, port_op_req **out);
/* Queues the deletion of the interfaces of the port's breakout (op type 1, 2 or 7): a cerrno code; *out (when
 * given) receives the queued request on success. release_power gives the module's extra power back first. */
int optics_breakout_delete(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t ref_port, uint32_t op_type,
                           void *verify_info, void *sysdb_info, optics_driver_controller_delete_type **out,
                           uint32_t release_power);
/* Queues the creation of the port's interfaces at the breakout: a cerrno code (the queue's result). */
int optics_breakout_create(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t bo_type, void *verify_info,
                           void *sysdb_info, uint32_t with_cfg);
/* Decides whether the module moves the port to or from a two-way breakout: 1 when nothing was done (the caller
 * goes on), 0 when a delete or a create was queued (its error, when nonzero, in *err). kind and sim_speed are the
 * insertion's. */
int optics_breakout_2x_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t *err, uint32_t kind,
                               uint32_t sim_speed, void *verify_info);
/* 1 when the inserted module stays out of the card's power budget, 0 when it takes part. */
int optics_power_budget_check(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);

#ifdef __cplusplus
}
namespace optics {
/* The module power of the port's block A (watts at byte 268); 0 for a value that is not a finite number. */
float module_power(const optics_ctx &port);
/* The extra power above the default draw in percent of the controller's budget unit, rounded up; a unit of 0 is
 * traced and the unscaled value (power - default) * 100 is given. 0 when the module needs no extra power. */
uint32_t extra_power_percent(const Optics_Ctrl_ctx &ctrl, uint32_t port, float power, float default_draw);
/* Gives the percentage back through the platform's power-budget hook (one-element lists, count 1). */
int release_power(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t percent);
}  // namespace optics
#endif

/* Media type change of a port. The change runs in three phases: the manager tears the old module state down once
 * the controller update carrying the change completed (optics_driver_preconfig_media_type); a client then sends
 * the local media-type-change request twice, first to have the port brought up with the new media type (done
 * flag 0), then to say the change is done (done flag 1) (optics_media_type_change_handler).
 *
 * Main event thread only (update completion and local request dispatch). The change holds its port's queue head
 * from phase 1 to phase 3 under a 40-second operation timer, so that a client that never answers cannot stall the
 * port: when the timer expires the change ends as phase 3 ends it. */
#ifdef __cplusplus
extern "C" {
#endif

/* Seconds the clients have for phases 2 and 3. */
#define OPTICS_MEDIA_TYPE_TIMEOUT_SEC 40

/* Phase 1 for a port of a card: clears the port's faults and uninitialises its module. 0, or the platform layer's
 * code of the failed uninitialisation (the change then ends at once). */
uint32_t optics_driver_preconfig_media_type(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* Phases 2 (done 0) and 3 (done nonzero) of the port named by slot, port and controller. A request for an unknown
 * slot, or for a port whose queue head is not a media type change, changes nothing. */
void optics_media_type_change_handler(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t done);

/* 1 when the queue entry holds a media type change (an update with media_type_chg or of operation type 9). */
int optics_media_type_is_change(const port_op_req *req);
/* Resumes and forgets the port's pending media type batch, if any. */
void optics_media_type_batch_resume(optics_ctx *port);

#ifdef __cplusplus
}
#endif

/* Module initialisation of the ports of a controller update: the configured speed is pushed to the platform
 * layer, then the module is de-initialised and initialised again, one short-lived worker per port when the
 * controller runs port threads, inline otherwise. Workers touch only their own port through the platform layer
 * and are joined by their starter before the update is sent. */
#ifdef __cplusplus
extern "C" {
#endif

/* One worker's argument, in an array owned by the starter; the transceiver configuration worker reads `disable`,
 * this one ignores it. */
typedef struct optics_port_thread_arg {
  optics_ctx *port;
  uint32_t disable;
} optics_port_thread_arg;

/* Worker body: uninitialise then initialise the port's module when one is present. Always returns NULL. */
void *optics_controller_module_init_thread(void *arg);

/* 1 when the update re-initialises the port's module: the port has set_speed and the update is a configured
 * speed change, or an insertion/removal update of a port whose configured speed applies. */
int optics_module_init_qualifies(const optics_driver_controller_update_type *req, const optics_ctx *port);
/* Pushes the port's configured speed, unless a configured speed change removes it (item event bit 4). */
void optics_module_init_set_speed(const optics_driver_controller_update_type *req, optics_ctx *port);

/* Re-initialises the port's module when the platform says the speed needs it, then queues a one-interface
 * controller update (op type 1, speed change) carrying the speed: the queue's result, 0 for a port without
 * interfaces, 22 for a port outside the records, 12 without memory. */
int optics_port_reinit_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t speed);

#ifdef __cplusplus
}


namespace optics {
/* The platform's set-speed of the port (item handed on): its answer, 95 for a platform without the operation (the
 * module then keeps running as it is). */
int port_set_speed(const PortPlace &pp, uint32_t speed, void *item);
/* Update entry i: the port's first interface up at the speed (speed 0 with the speed-none byte when mark_none), the
 * module re-initialised first when the platform needs it. */
void speed_update_entry(optics_driver_controller_update_type *u, uint32_t i, const PortPlace &pp, uint32_t speed,
                        bool mark_none);
}  // namespace optics
#endif

/* Port-mode changes after their first half completed: the re-creation that follows a port-mode delete, the
 * follow-up that gives the neighbouring ports their new speed, capabilities or breakout, and the removal of
 * port-mode deletes that queued up behind a completed one.
 *
 * Main event thread only (inside a completion callback). Ports computed from a port (its neighbours, its peer)
 * are used only when they lie in the controller's range; a follow-up that would leave it is traced and refused. */
#ifdef __cplusplus
extern "C" {
#endif

/* Builds and queues the follow-up request of a completed port-mode request for the port: flag is the request's
 * is_port_mode_chg (0 changes nothing), op_type the operation type the follow-up carries, verify_info and
 * sysdb_info the batch handles it hands on. */
void optics_port_mode_change_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t flag,
                                     uint32_t op_type, void *verify_info, void *sysdb_info);
/* Drops the port-mode deletes queued right behind each port's completed port-mode delete; a batch that only a
 * dropped entry carried is resumed (its card command answered) before the entry goes. */
void optics_remove_intermediate_reqs(const optics_driver_controller_delete_type *req);
/* The delete completion's port-mode branch: queues the re-creation of the ports by the first port's mode,
 * refreshes its coherent defaults and registers the ports with the inventory. 0, or 12 when the whole delete
 * completion must end at once (no memory for a 400G non-strict re-creation). */
int optics_port_mode_recreate(const optics_driver_controller_delete_type *req);

/* ---- Port-mode configuration ---- */

/* Port modes of a port record (`port_mode`). */
#define OPTICS_PORTMODE_NONE 0u
#define OPTICS_PORTMODE_40_100 1u
#define OPTICS_PORTMODE_400G 2u
#define OPTICS_PORTMODE_2x100_PAM4 3u
#define OPTICS_PORTMODE_2x100 4u
#define OPTICS_PORTMODE_4x10 5u
#define OPTICS_PORTMODE_4x25 6u
#define OPTICS_PORTMODE_4x10_4x25G 7u
#define OPTICS_PORTMODE_1x100 8u
#define OPTICS_PORTMODE_3x100 9u
#define OPTICS_PORTMODE_4x100 10u
#define OPTICS_PORTMODE_400G_NON_STRICT 11u
#define OPTICS_PORTMODE_50G 12u
#define OPTICS_PORTMODE_25G 13u
#define OPTICS_PORTMODE_INVALID 15u

/* The port-mode record: what a port-mode change is asked with, from a configuration item or a card command. The
 * core reads it as `sysdb_info` by member (event, options). The card command's proxy record begins with it. The
 * three texts are owned by the record (malloc'd; NULL when absent) and released with optics_port_mode_info_free. */
typedef struct optics_port_mode_info {
  uint32_t event;    /* 0: SYSDB_EVENT_* bits (0x1 set, 0x2 modify, 0x4 delete) */
  uint8_t options;   /* 4: 0x4 handle as an insertion or removal, 0x8 rollback */
  uint8_t reserved5[3];
  char *del_value;   /* 8 */
  char *old_value;   /* 16 */
  char *new_value;   /* 24 */
} optics_port_mode_info;
#ifdef __cplusplus
static_assert(offsetof(optics_port_mode_info, event) == 0, "port-mode record event");
static_assert(offsetof(optics_port_mode_info, options) == 4, "port-mode record options byte");
static_assert(offsetof(optics_port_mode_info, del_value) == 8 && offsetof(optics_port_mode_info, old_value) == 16 &&
                  offsetof(optics_port_mode_info, new_value) == 24,
              "port-mode record texts");
static_assert(sizeof(optics_port_mode_info) == 32, "port-mode record");
#endif

/* Releases the three texts of the record (not the record); NULL is ignored. */
void optics_port_mode_info_clear(optics_port_mode_info *rec);

/* Small rules the core uses when it re-creates interfaces after a port-mode change. */
/* The port's lowest bit (the board is not used): in port mode 7 the odd ports have no interface. */
uint32_t optics_port_num_is_odd(uint32_t board_type, uint32_t port);
/* The peer of a port on the board 0x6002020C: port + 21 for an even port, + 19 for an odd one. */
uint32_t optics_portmode_peer_port(uint32_t port);

/* The port-mode record (`sysdb_info`) of the port-mode code; a card command's proxy record begins with it. */
typedef optics_port_mode_info optics_sysdb_info;

#ifdef __cplusplus
}
#endif

/* The port-speed fault and the completion of a configured speed change; the speed itself is the core's
 * (optics_speed.h), the capability block too (optics_port_caps.h).
 *
 * Every function runs on the main event thread or on the port's own worker thread and touches only that port's
 * record, fault flags and checkpoint. Port records are checked as optics_port.h says. */
#ifdef __cplusplus
extern "C" {
#endif

/* Raises or clears the port-speed fault from the configured speed against the module's (raises again even when
 * raised). verify_info: the configuration item that asked, or NULL; an item that neither sets nor modifies never
 * raises. */
void optics_port_speed_unsup_alarm(optics_ctx *port, const optics_cfg_item *verify_info);
/* Raises or clears the port-speed fault from the module's speed against what the port allows. */
void optics_check_port_speed_supported(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* Finishes a configured speed change once its controller update completed: interface speed, fault, coherent
 * defaults, hardware information, breakout and checkpoint. */
void optics_speed_set_complete(uint32_t ctrl_idx, uint32_t port, optics_ctx *p, const optics_cfg_item *verify_info);

#ifdef __cplusplus
}
#endif
