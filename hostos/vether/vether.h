/* The vether server: the Ethernet agents bind to it on their event manager and tell it of the virtual Ethernet
 * interfaces they create, modify and delete, of the end of their replay and of card insertion and removal.
 *
 * Records are passed as bytes with their length; the server copies what it needs before the call returns. The
 * server's replay and delete-all requests run on the manager given to bind. Results: 0, EINVAL (a null record with
 * a length, a null manager), ENOTCONN (no bind yet), or the server's code. */
#ifndef HOSTOS_VETHER_H
#define HOSTOS_VETHER_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The server asks the client to send all its interfaces again. Runs on the bound manager's thread. */
typedef void (*vether_replay_fn)(void *ctx);
/* The server has dropped every interface of the client. Runs on the bound manager's thread. */
typedef void (*vether_delete_all_fn)(void *ctx);

/* Binds the client on `evm`; a later bind replaces the earlier callbacks. */
HOSTOS_API int vether_server_bind(void *evm, vether_replay_fn replay, vether_delete_all_fn delete_all, void *ctx);
HOSTOS_API int vether_interface_create(const void *rec, uint32_t len);
HOSTOS_API int vether_interface_modify(const void *rec, uint32_t len);
HOSTOS_API int vether_interface_delete(const void *rec, uint32_t len);
HOSTOS_API int vether_replay_end(void);
HOSTOS_API int vether_oir_notify(const void *rec, uint32_t len);

/* The size of the Ethernet counter record that vether_map_dnx_rmon_to_kq_rmon fills: 64-bit counters, the first
 * 176 bytes the generic interface counters; the 32-bit word at byte 148 is the caller's (carrier transitions) and
 * never written by the mapping. */
#define VETHER_KQ_RMON_SIZE 1304u
/* Maps count raw NPU counters (as srm_dpa_dpc_stats_read_with_ts gives them) into the 1304-byte record `rec`, using
 * the 304-byte RMON value definitions `defs`. Only the record's mapped words are written. 0, or EINVAL for a null
 * pointer or a count of 0. Synchronous, any thread. */
HOSTOS_API int vether_map_dnx_rmon_to_kq_rmon(const uint64_t *raw, void *rec, const void *defs, uint32_t count);

HOSTOS_END_DECLS

#endif
