/* The vether server: the Ethernet agents bind to it on their event manager and tell it of the virtual Ethernet
 * interfaces they create, modify and delete, of the end of their replay and of card insertion and removal.
 *
 * Records have the server's fixed layouts; the server copies what it needs before the call returns. The server's
 * replay and delete-all requests run on the manager given to bind. Results: 0, EINVAL (a null record or name, a
 * count other than 1, a null manager), ENOTCONN (no bind yet), or the server's code. */
#ifndef HOSTOS_VETHER_H
#define HOSTOS_VETHER_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The server asks the client to send all its interfaces again. Runs on the bound manager's thread. */
typedef void (*vether_replay_fn)(void *ctx);
/* The server has dropped every interface of the client. Runs on the bound manager's thread. */
typedef void (*vether_delete_all_fn)(void *ctx);

/* Interface record of a create (224 bytes). */
typedef struct vether_intf_create_rec {
  uint32_t ifh;              /* 0 */
  uint16_t rack;             /* 4 */
  uint16_t slot;             /* 6 */
  uint16_t instance;         /* 8 */
  uint16_t port;             /* 10 */
  uint16_t subport_low;      /* 12: low 8 bits of the sub-port */
  uint16_t subport_flag;     /* 14 */
  uint16_t subport;          /* 16, then zeros */
  uint8_t reserved18[14];
  uint8_t ilkn_channel;      /* 32: low 8 bits */
  uint8_t reserved33[7];
  uint8_t settings[112];     /* 40: the client's port settings record, fia_state filled */
  char name[64];             /* 152 */
  uint32_t reserved216;      /* 216: 0 */
  uint32_t pad220;
} vether_intf_create_rec;

/* Interface record of a modify (280 bytes): the client's own layout, kept as bytes here. */
#define VETHER_INTF_MODIFY_REC_SIZE 280u

/* Interface record of a delete (44 bytes). */
typedef struct vether_intf_delete_rec {
  uint32_t ifh;           /* 0 */
  uint32_t parent_ifh;    /* 4 */
  uint8_t reserved8[28];
  uint8_t ilkn_channel;   /* 36 */
  uint8_t reserved37[3];
  uint32_t reserved40;    /* 40: 0 */
} vether_intf_delete_rec;

/* A card's module inserted (present non-zero) or removed. */
typedef struct vether_oir_rec {
  uint32_t ifh;
  uint8_t present;
  uint8_t pad[3];
} vether_oir_rec;

#ifdef __cplusplus
static_assert(sizeof(vether_intf_create_rec) == 224 && offsetof(vether_intf_create_rec, subport) == 16 &&
                  offsetof(vether_intf_create_rec, ilkn_channel) == 32 &&
                  offsetof(vether_intf_create_rec, settings) == 40 && offsetof(vether_intf_create_rec, name) == 152 &&
                  offsetof(vether_intf_create_rec, reserved216) == 216,
              "vether create record");
static_assert(sizeof(vether_intf_delete_rec) == 44 && offsetof(vether_intf_delete_rec, ilkn_channel) == 36 &&
                  offsetof(vether_intf_delete_rec, reserved40) == 40,
              "vether delete record");
static_assert(offsetof(vether_oir_rec, present) == 4, "OIR record");
#endif

/* Binds the client `name` on `evm` (the platform's argument list: the zeros are the server's own options, passed
 * as 0). The replay and delete-all callbacks run on `evm` with `ctx`; a later bind replaces the earlier one. */
HOSTOS_API int vether_server_bind(void *evm, uint32_t opt1, const char *name, uint32_t opt3, uint32_t opt4,
                                  uint32_t opt5, vether_replay_fn replay, uint32_t opt7,
                                  vether_delete_all_fn delete_all, uint32_t opt9, void *ctx);
/* count records of the kind each call names (the agents send one at a time). The server copies them. */
HOSTOS_API int vether_interface_create(uint32_t count, const vether_intf_create_rec *recs);
HOSTOS_API int vether_interface_modify(uint32_t count, const void *recs /* count x 280 bytes */);
HOSTOS_API int vether_interface_delete(uint32_t count, const vether_intf_delete_rec *recs);
HOSTOS_API int vether_replay_end(void);
HOSTOS_API int vether_oir_notify(const vether_oir_rec *rec);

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
