/* Test control of the PM engine stand-in: inits, ports with their controller information and provisioning, the
 * database nodes (framed by guard bytes, every byte outside the client's offsets checked), the records set, and
 * the parameter-information callback run on its init's event manager.
 *
 * Failure injection and call counts with the meaning of ctl.h; the key is the interface handle (HOSTOS_CTL_ANY for
 * every handle and for pm_ui_init_hardware and pm_ui_port_provision, whose key is the handle in the controller
 * information). A failed call returns err and changes nothing. */
#ifndef HOSTOS_SIM_PM_CTL_H
#define HOSTOS_SIM_PM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/pm/pm.h"

HOSTOS_BEGIN_DECLS

HOSTOS_API void hostos_pm_ctl_reset(void);
enum hostos_pm_op {
  HOSTOS_PM_OP_INIT,
  HOSTOS_PM_OP_PORT_CREATE,
  HOSTOS_PM_OP_PORT_DELETE,
  HOSTOS_PM_OP_PORT_PROVISION,
  HOSTOS_PM_OP_SEARCH_NODE,
  HOSTOS_PM_OP_SET_OPTICS,
  HOSTOS_PM_OP_SET_FEC,
  HOSTOS_PM_OP_SET_OTN,
  HOSTOS_PM_OP_COUNT
};
HOSTOS_API int hostos_pm_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_pm_ctl_calls(int op);

typedef struct hostos_pm_init {
  void *evm;
  uint32_t nodeid, layers;
  pm_param_info_cb_fn cb;
  char client_name[32];
  uint32_t zero;
} hostos_pm_init;
HOSTOS_API size_t hostos_pm_inits(void);
HOSTOS_API int hostos_pm_init_get(size_t i, hostos_pm_init *out);

typedef struct hostos_pm_port {
  uint16_t intf_type;
  uint8_t ctrl_info[PM_CTRL_INFO_SIZE]; /* as created, then as last provisioned */
  uint32_t provisions;
  uint32_t spa_nodeid;                  /* of the last provisioning */
  uint8_t admin_state;
  uint32_t optics_sets, fec_sets, otn_sets;
  uint8_t optics[PM_OPTICS_PRIM_SIZE];  /* the last records set */
  uint8_t fec[PM_FEC_PRIM_SIZE];
  uint8_t otn[PM_OTN_PRIM_SIZE];
} hostos_pm_port;
/* 0, or -1 when no port has the handle. */
HOSTOS_API int hostos_pm_port_get(uint32_t ifhandle, hostos_pm_port *out);
HOSTOS_API size_t hostos_pm_ports(void);
/* Copies the handle's node (PM_NODE_SIZE bytes): 0, or -1 when it has none. */
HOSTOS_API int hostos_pm_node_get(uint32_t ifhandle, void *out);
/* Fills the handle's node with a known pattern (0xa5), so the check below sees every write after it. */
HOSTOS_API void hostos_pm_node_fill(uint32_t ifhandle);
/* The first byte offset of the node (relative to its start; negative before it, PM_NODE_SIZE and up after it,
 * within the guards) that differs from the pattern and lies outside the client's offsets, or INT32_MIN when none;
 * -1 is never a valid answer of a clean node, so INT32_MIN means clean. */
HOSTOS_API int32_t hostos_pm_node_stray_write(uint32_t ifhandle);
/* Runs the init's parameter-information callback on that init's event manager (another thread must dispatch it)
 * and waits for it: its result, or -1 when no init has the manager. */
HOSTOS_API int hostos_pm_param_info(void *evm, uint32_t layer, uint32_t ifhandle, uint32_t sub_port,
                                    uint32_t supp_out[PM_PARAM_SUPP_WORDS], uint8_t thr_out[PM_THRESHOLD_SIZE]);

HOSTOS_END_DECLS

#endif
