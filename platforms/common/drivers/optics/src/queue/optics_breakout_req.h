/* The breakout requests that follow a module's insertion or removal, a configuration or a completion: the breakout a
 * module implies, deletes and creates of a port's breakout interfaces queued on its controller, the two-way
 * breakout decision and the power budget of an inserted module.
 *
 * They run on their caller's thread (the insertion's, or the main event thread for configuration and completions)
 * and take no lock. */
#ifndef OPTICS_BREAKOUT_REQ_H
#define OPTICS_BREAKOUT_REQ_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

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

#endif
