/* Interface-manager client, stood in: the database calls of the interface manager as its clients make them.
 *
 * Every answer comes from one interface table held by the simulator (im_ctl.h fills it and injects failures).
 * The same table is meant to serve the control-server calls later (owner channel, notifications, attribute
 * registration); only the database calls are here so far.
 *
 * Connections: imc_db_bind hands out a connection of a database kind (4 and 8 are the two kinds the forwarding
 * library uses). An interface's type and control parent are registered on the kinds its table row names; asked
 * on another kind it has type 0 and no parent. Attributes and names are served on every kind. Connections stay
 * valid until imc_db_unbind or hostos_im_reset.
 *
 * Results: 0, or an IMC_ERR_* code (the interface manager's own error family). Heap blocks that a query hands
 * out are the caller's, released with free(). Safe to call from several threads at once. */
#ifndef HOSTOS_SIM_IM_H
#define HOSTOS_SIM_IM_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Error codes of the interface manager. */
#define IMC_ERR_BAD_ARG 0x409a0200
#define IMC_ERR_NO_MEMORY 0x409a0300
#define IMC_ERR_NOT_BOUND 0x409a0400
#define IMC_ERR_ABSENT 0x409a0600 /* no such interface, attribute or parent */

/* Database selector of a bind record. */
#define IMC_DB_SELECTOR 12u
/* Database kinds. */
#define IMC_DB_KIND_4 4u
#define IMC_DB_KIND_8 8u

/* The largest name, NUL included. */
#define IMC_IFNAME_SIZE 64

typedef struct imc_conn imc_conn;

/* Bind record: the database selector (IMC_DB_SELECTOR) and where the connection is stored. */
typedef struct imc_db_bind_info {
  uint32_t selector;
  imc_conn **conn;
} imc_db_bind_info;

/* Binds a connection of `kind` (4 or 8); stores it in *info->conn and in *out (either may be NULL, not both). */
HOSTOS_API int imc_db_bind(const imc_db_bind_info *info, uint32_t kind, imc_conn **out);
HOSTOS_API int imc_db_unbind(imc_conn *conn, uint32_t flags);

/* Keys and results of the one-handle lookups: pointers to the caller's handle and outputs. */
typedef struct imc_ifh_key {
  const uint32_t *ifh;
} imc_ifh_key;

typedef struct imc_type_result {
  uint32_t *scratch;
  uint16_t *type;
} imc_type_result;

typedef struct imc_parent_result {
  uint32_t *scratch;
  uint32_t *parent;
} imc_parent_result;

/* Types of count handles; an interface the connection's kind does not know has type 0. flags: 0. */
HOSTOS_API int imc_interface_get_type(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t flags,
                                      imc_type_result *results);
/* Control parents of count handles; IMC_ERR_ABSENT for an interface without one. mode: 2. */
HOSTOS_API int imc_control_parent_interface_lookup(imc_conn *conn, uint32_t count, const imc_ifh_key *keys,
                                                   uint32_t mode, imc_parent_result *results);

/* One attribute of one handle, looked up through its control parents (the interface's own value first).
 * The value is copied into buffer (at most buffer_len bytes); value is then buffer, or NULL when no interface
 * on the way up has the attribute (status 0 all the same). */
typedef struct imc_attr_lookup {
  uint32_t ifh;
  uint16_t attr;
  uint8_t *buffer;
  uint32_t buffer_len;
  const uint8_t *value;  /* out */
  uint32_t value_len;    /* out */
} imc_attr_lookup;
/* mode: 6. */
HOSTOS_API int imc_control_parent_attr_lookup(imc_conn *conn, uint32_t mode, imc_attr_lookup *req);

typedef struct imc_attr_req {
  const uint32_t *ifhs;
  uint16_t attr;
  uint32_t reserved; /* 0 */
} imc_attr_req;

/* Per-handle entry of a flag-1 query (16 bytes): a status, the node of the value, and a heap block (or NULL)
 * holding the value, which the caller frees. */
typedef struct imc_attr_entry {
  int32_t status;
  uint32_t node;
  void *block;
} imc_attr_entry;

typedef struct imc_attr_result {
  void *values;      /* flag 1: count imc_attr_entry; flag 0: count values of value_size bytes each */
  int32_t *statuses; /* count per-handle statuses (may be NULL) */
  uint32_t value_size; /* flag 0 only */
} imc_attr_result;

/* One attribute of count handles. With flag 0 each value is copied (zero-padded or cut to value_size) and a
 * handle without it fails the whole query with IMC_ERR_ABSENT. With flag 1 each handle gets an entry; a handle
 * without the attribute has status IMC_ERR_ABSENT in the entry and in statuses. */
HOSTOS_API int imc_attr_query(imc_conn *conn, uint32_t count, const imc_attr_req *req, uint32_t flag,
                              imc_attr_result *result);

/* The PIC in a flag-1 entry of attribute 60. */
typedef struct imc_pic_desc {
  uint8_t present;
  const uint64_t *pic; /* inside the entry's block */
} imc_pic_desc;
HOSTOS_API int imc_pic_get_node(const imc_attr_entry *entry, uint32_t flags, uint32_t *node, imc_pic_desc *desc);

/* Bit widths and shifts of the rack, slot and instance fields of a handle. */
typedef struct imc_ifh_format {
  uint8_t rack_width, rack_shift;
  uint8_t slot_width, slot_shift;
  uint8_t inst_width, inst_shift;
} imc_ifh_format;
HOSTOS_API int imc_ifhandle_get_format(imc_ifh_format *fmt);
/* The CID of a handle; IMC_ERR_ABSENT for a handle without one. */
HOSTOS_API int imc_ifhandle_to_cid(uint32_t ifh, uint32_t *cid);
/* The name of a handle into name (IMC_IFNAME_SIZE bytes). flags: 0. */
HOSTOS_API int imc_s_interface_name(imc_conn *conn, uint32_t ifh, uint32_t flags, char name[IMC_IFNAME_SIZE]);

HOSTOS_END_DECLS

#endif
