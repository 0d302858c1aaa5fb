/* The PM engine: performance-monitoring ports per interface handle, their database nodes and the current values a
 * client hands in; it asks its client, per layer, which parameters are supported and their default thresholds.
 *
 * Threads: every entry is synchronous and may be called from any thread. The parameter-information callback runs
 * only on the event manager given to pm_ui_init_hardware. Results are 0 or the engine's error code (22 for a bad
 * argument, 2 for an unknown handle, 17 for a handle that already has a port). */
#ifndef HOSTOS_PM_H
#define HOSTOS_PM_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Record sizes. */
#define PM_CTRL_INFO_SIZE 92    /* controller information: name 0-63, handle at 64, 16-bit type at 68 */
#define PM_OPTICS_PRIM_SIZE 436
#define PM_FEC_PRIM_SIZE 688
#define PM_OTN_PRIM_SIZE 24
#define PM_NODE_SIZE 2916       /* a database node, as far as clients write it */
#define PM_PARAM_SUPP_WORDS 64  /* supported-parameter flags, 32-bit words */
#define PM_THRESHOLD_SIZE 1024  /* default-threshold record */

/* Parameter information: layer, supported-parameter flags out, pointer to the 32-bit interface handle, the
 * sub-port, default thresholds out. 0 or 22. */
typedef int (*pm_param_info_cb_fn)(uint32_t layer, void *param_supp, void *hw_ctx, void *sub_port, void *thresholds);

typedef struct pm_ui_init_info {
  const char *client_name;
  uint32_t zero;
} pm_ui_init_info;

HOSTOS_API int pm_ui_init_hardware(void *evm, uint32_t nodeid, uint32_t layers, pm_param_info_cb_fn cb,
                                   const pm_ui_init_info *info);
HOSTOS_API int pm_ui_port_create(uint16_t intf_type, uint32_t ifhandle, const void *ctrl_info);
HOSTOS_API int pm_ui_port_delete(uint32_t ifhandle);
HOSTOS_API int pm_ui_port_provision(uint32_t spa_nodeid, const void *ctrl_info, uint8_t admin_state);
/* The engine's node of a handle (PM_NODE_SIZE bytes the client may write at the offsets it owns), or NULL. */
HOSTOS_API void *pm_ui_db_search_node(uint32_t ifhandle);
HOSTOS_API int pm_ui_set_optics_prim(uint32_t ifhandle, const void *rec, uint32_t flag);
HOSTOS_API int pm_ui_set_fec_prim(uint32_t ifhandle, const void *rec, uint32_t flag);
HOSTOS_API int pm_ui_set_otn_prim(uint32_t ifhandle, const void *rec, uint32_t flag);

HOSTOS_END_DECLS

#endif
