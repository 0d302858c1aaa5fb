/* Adjacency information base (AIB) client: the adjacency table in shared memory, client registration, lookups
 * of an interface's adjacency by protocol and address key, the bridge-port data of an adjacency and its forced
 * re-download, the bundle library's injection information, and the IP address record helper.
 *
 * Calls are synchronous and callable from any thread (the table is shared between processes); no call takes a
 * callback. Results are 0 or a code: the POSIX values of hostos/cerr/cerr.h or the AIB answers below. */
#ifndef HOSTOS_AIB_H
#define HOSTOS_AIB_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Answers of the update calls. Both are outcomes, not faults: the adjacency went away since the lookup, or the
 * update would change nothing. */
#define AIB_ENTRY_REMOVED 0x4b629a00u
#define AIB_NO_CHANGE 17u

/* Table ids of aib_map_table / aib_get_shm_table: the client table (mapped with aib_map_table) and the bundle
 * library's view (available after dnx_aib_api_bundle_init). Both show the same adjacencies. */
#define AIB_TABLE_CLIENT 0u
#define AIB_TABLE_BUNDLE 1u

/* Protocol values of a lookup. */
#define AIB_PROTO_L2 6u
#define AIB_PROTO_IPV4 12u
#define AIB_PROTO_IPV6 19u

/* Lookup flags: AIB_LOOKUP_ANY_STATE also returns incomplete entries (flag AIB_ADJ_F_INCOMPLETE set), which the
 * caller then treats as it sees fit; without it only complete entries are found. */
#define AIB_LOOKUP_ANY_STATE 0x2u

/* Address families of ip_addr_set. */
#define AIB_AF_INET 2u
#define AIB_AF_INET6 10u

/* The lookup key: the address bytes (at most 16) with the address length in the last byte. */
#define AIB_ADDR_MAX 16
#define AIB_KEY_LEN 17

#ifdef __cplusplus
#define AIB_ASSERT static_assert
#else
#define AIB_ASSERT _Static_assert
#endif

/* The adjacency table (opaque). */
typedef struct aib_shm_table aib_shm_table;

/* One adjacency of the table. flags bit 0: incomplete (not resolved, or removed). */
#define AIB_ADJ_F_INCOMPLETE 0x1u
typedef struct aib_adj {
  uint32_t flags;                 /* @0 */
  uint32_t ifh;                   /* @4 the interface (a BVI's handle) holding the adjacency */
  uint32_t protocol;              /* @8 AIB_PROTO_* */
  uint8_t key[AIB_KEY_LEN];       /* @12 */
  uint8_t pad[3];                 /* @29 */
  uint32_t bport_ifh;             /* @32 bridge-port data: the bridge port's interface, 0 none */
  uint32_t bport_protected;       /* @36 bridge-port data: protection flag */
  uint32_t inject_ifh;            /* @40 the handle packets to this adjacency are injected on */
} aib_adj;
AIB_ASSERT(sizeof(aib_adj) == 44, "aib_adj size");
AIB_ASSERT(offsetof(aib_adj, key) == 12, "aib_adj key");
AIB_ASSERT(offsetof(aib_adj, bport_ifh) == 32, "aib_adj bport_ifh");
AIB_ASSERT(offsetof(aib_adj, inject_ifh) == 40, "aib_adj inject_ifh");

/* One entry of aib_adj_bulk_force_upd. */
typedef struct aib_force_upd_entry {
  uint32_t ifh;                   /* @0 */
  uint32_t zero[2];               /* @4 */
  uint8_t addr[AIB_ADDR_MAX];     /* @12 */
  uint8_t len;                    /* @28 address length */
  uint8_t pad[3];
} aib_force_upd_entry;
AIB_ASSERT(sizeof(aib_force_upd_entry) == 32, "aib_force_upd_entry size");
AIB_ASSERT(offsetof(aib_force_upd_entry, addr) == 12, "aib_force_upd_entry addr");
AIB_ASSERT(offsetof(aib_force_upd_entry, len) == 28, "aib_force_upd_entry len");

/* The bundle library's injection information of an adjacency. */
typedef struct aib_intf_inj_info {
  uint32_t inject_ifh;            /* @0 */
  uint32_t adj_ifh;               /* @4 */
} aib_intf_inj_info;
AIB_ASSERT(sizeof(aib_intf_inj_info) == 8, "aib_intf_inj_info size");

/* An IP address. */
typedef struct aib_ip_addr {
  uint32_t family;                /* @0 AIB_AF_INET or AIB_AF_INET6 */
  uint32_t len;                   /* @4 4 or 16 */
  uint8_t addr[AIB_ADDR_MAX];     /* @8 */
} aib_ip_addr;
AIB_ASSERT(sizeof(aib_ip_addr) == 24, "aib_ip_addr size");

/* Maps the client table into this process. 0, or EINVAL (another table id), ENOMEM. */
HOSTOS_API int aib_map_table(uint32_t table_id);
/* The table of an id: AIB_TABLE_CLIENT once mapped, AIB_TABLE_BUNDLE once the bundle library is initialised;
 * NULL otherwise. */
HOSTOS_API aib_shm_table *aib_get_shm_table(uint32_t table_id);
/* Registers a client by name: its id (>= 0), or -1 with errno EINVAL (NULL or empty name). A registration lasts
 * until the AIB forgets its clients (a restart of the AIB); registering again gives a new id. */
HOSTOS_API int aib_register(const char *client_name);
/* The adjacency of interface ifh for protocol and key (AIB_KEY_LEN bytes, the first key[16] of them compared), or
 * NULL: none, bad arguments (NULL table or key, length above AIB_ADDR_MAX, flags other than 0 or
 * AIB_LOOKUP_ANY_STATE). The entry stays valid while the table is mapped. */
HOSTOS_API aib_adj *aib_client_adj_tbl_lookup(aib_shm_table *table, uint32_t ifh, const uint8_t *key,
                                              uint32_t protocol, uint32_t flags);
/* Sets an adjacency's bridge-port data (interface, protection flag). 0; AIB_NO_CHANGE when it already holds
 * exactly these; AIB_ENTRY_REMOVED for an incomplete or unknown entry; EINVAL for NULL. */
HOSTOS_API int dnx_aib_upd_self_ppinfo_bport(uint32_t bport_ifh, aib_adj *adj, uint32_t is_protected);
/* Re-downloads count adjacencies, each named by (interface, address, length), for a registered client. 0;
 * ENOENT for a client id not registered (ask again after aib_register); AIB_ENTRY_REMOVED when an entry names no
 * complete adjacency (those before it are done); EINVAL for count 0, NULL entries or a length above
 * AIB_ADDR_MAX. */
HOSTOS_API int aib_adj_bulk_force_upd(int client_id, uint32_t count, const aib_force_upd_entry *entries);
/* Fills out from family (AIB_AF_INET: 4 bytes, AIB_AF_INET6: 16 bytes) and the address bytes. 0, or EINVAL
 * (another family, NULL). */
HOSTOS_API int ip_addr_set(aib_ip_addr *out, uint32_t family, const uint8_t *bytes);
/* Initialises the bundle library (mode 1) once per process; again is a no-op. 0, or EINVAL (another mode). */
HOSTOS_API int dnx_aib_api_bundle_init(uint32_t mode);
/* The injection information of an adjacency (mode 1); ctx is the caller's packet context, passed through. 0;
 * EAGAIN before dnx_aib_api_bundle_init; AIB_ENTRY_REMOVED for an incomplete or unknown entry; EINVAL (NULL
 * info or entry, another mode). */
HOSTOS_API int dnx_aib_get_intf_inj_info(void *ctx, uint32_t mode, aib_intf_inj_info *info, const aib_adj *entry);

/* VRF tables of the adjacency base's table store: the record of a table id (rsi_c_tbl_id_encode2 of
 * hostos/time). 0, ENOENT for a table id the store does not hold, EINVAL for NULL. */
typedef struct ital_tbl_info {
  uint32_t tbl_id;                /* @0 */
  uint32_t vrf_id;                /* @4 the VRF the table belongs to */
} ital_tbl_info;
AIB_ASSERT(sizeof(ital_tbl_info) == 8, "ital_tbl_info size");
HOSTOS_API int ital_shm_lookup_tbl(uint32_t tbl_id, ital_tbl_info *out);

HOSTOS_END_DECLS

#endif
