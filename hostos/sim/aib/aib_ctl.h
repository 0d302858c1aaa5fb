/* Test control of the adjacency-base stand-in.
 *
 * The stand-in holds one adjacency store that both tables show. Tests seed adjacencies per (interface, protocol,
 * address); the client calls then find them, set their bridge-port data and force their re-download, which the
 * store counts per adjacency and logs per entry. A removed adjacency stays in the store marked incomplete, so an
 * entry a caller still holds answers AIB_ENTRY_REMOVED. Client ids rise for the life of the process; forgetting
 * the clients (an AIB restart) makes every id held so far unknown until its client registers again.
 *
 * Ops of the control kit and their keys: HOSTOS_AIB_OP_MAP_TABLE and _GET_SHM_TABLE (table id; a failed get
 * answers NULL), _REGISTER (hostos_ctl_key_name of the client name; fails with -1 and errno err), _LOOKUP
 * (interface; answers NULL), _UPD_BPORT (the adjacency's interface), _BULK_FORCE_UPD (client id), _IP_ADDR_SET,
 * _BUNDLE_INIT and _GET_INJ_INFO (no key). A failing call answers err and changes nothing; err may be one of the
 * AIB's own answers (AIB_ENTRY_REMOVED, AIB_NO_CHANGE) to script it. The reset empties the store, forgets the
 * clients and the mappings, the logs and the injections. */
#ifndef HOSTOS_SIM_AIB_CTL_H
#define HOSTOS_SIM_AIB_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/aib/aib.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_aib_op {
  HOSTOS_AIB_OP_MAP_TABLE = 0,
  HOSTOS_AIB_OP_GET_SHM_TABLE,
  HOSTOS_AIB_OP_REGISTER,
  HOSTOS_AIB_OP_LOOKUP,
  HOSTOS_AIB_OP_UPD_BPORT,
  HOSTOS_AIB_OP_BULK_FORCE_UPD,
  HOSTOS_AIB_OP_IP_ADDR_SET,
  HOSTOS_AIB_OP_BUNDLE_INIT,
  HOSTOS_AIB_OP_GET_INJ_INFO,
  HOSTOS_AIB_OP_COUNT
} hostos_aib_op;
HOSTOS_API int hostos_aib_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_aib_ctl_calls(int op);
HOSTOS_API void hostos_aib_ctl_reset(void);

/* Seeds a complete adjacency of interface ifh for protocol and address (len bytes, at most AIB_ADDR_MAX) with
 * the handle its packets are injected on. A removed one of the same key is completed again in place (its
 * bridge-port data kept). 0; EEXIST (a complete one exists); EINVAL (NULL address with len > 0, len too long). */
HOSTOS_API int hostos_aib_adj_add(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len,
                                  uint32_t inject_ifh);
/* Marks an adjacency removed (incomplete). 0, or ENOENT. */
HOSTOS_API int hostos_aib_adj_remove(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len);
/* A copy of an adjacency (complete or not) and how often it was force-updated. 0, ENOENT, or EINVAL (NULL out). */
HOSTOS_API int hostos_aib_adj_get(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len,
                                  aib_adj *out, uint32_t *forced);

/* The AIB restarts: every client id handed out so far becomes unknown. */
HOSTOS_API void hostos_aib_forget_clients(void);
/* The id a name is registered under now, or -1. */
HOSTOS_API int hostos_aib_client_id(const char *client_name);

/* Entries of accepted force updates, in order: how many, and entry i with its client id. 0, or ENOENT. */
HOSTOS_API size_t hostos_aib_forced_count(void);
HOSTOS_API int hostos_aib_forced_at(size_t i, int *client_id, aib_force_upd_entry *out);

/* The arguments of the last lookup (the key's AIB_KEY_LEN bytes as given). 0, or ENOENT before any. */
HOSTOS_API int hostos_aib_last_lookup(uint32_t *ifh, uint8_t key[AIB_KEY_LEN], uint32_t *protocol,
                                      uint32_t *flags);

/* VRF tables: ital_shm_lookup_tbl answers vrf_id for tbl_id (added or replaced) until the reset; the lookups
 * asked so far. */
HOSTOS_API int hostos_aib_ital_add(uint32_t tbl_id, uint32_t vrf_id);
HOSTOS_API uint64_t hostos_aib_ital_lookups(void);

HOSTOS_END_DECLS

#endif
