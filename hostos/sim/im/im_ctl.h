/* Test control of the interface-manager simulator: the interface table, its attributes, failure injection and
 * inspection. One table serves every interface-manager call of the stand-in. */
#ifndef HOSTOS_SIM_IM_CTL_H
#define HOSTOS_SIM_IM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/sim/im/im.h"

HOSTOS_BEGIN_DECLS

/* Database kinds an interface is visible on (bits of hostos_im_intf.dbs). */
#define HOSTOS_IM_DB_4 0x1u
#define HOSTOS_IM_DB_8 0x2u
#define HOSTOS_IM_DB_ALL 0x3u

/* Attributes with a meaning in the simulator. */
#define HOSTOS_IM_ATTR_MTU 2u
#define HOSTOS_IM_ATTR_MAC 10u
#define HOSTOS_IM_ATTR_BW_KBPS 28u   /* 32-bit kbps, as notified */
#define HOSTOS_IM_ATTR_PIC 60u       /* 64-bit PIC, read through imc_pic_get_node */
#define HOSTOS_IM_ATTR_BW 128u       /* 64-bit bandwidth, as queried */
#define HOSTOS_IM_ATTR_ETM 131u      /* byte 0 bit 0: the interface is on an ETM port */
#define HOSTOS_IM_ATTR_MAX_LEN 64u

/* Interface types the stand-in gives a meaning. */
#define HOSTOS_IM_TYPE_SUBINTF 25u
#define HOSTOS_IM_TYPE_BUNDLE 28u
#define HOSTOS_IM_TYPE_VIRTUAL 78u

#define HOSTOS_IM_MAX_MEMBERS 64u

/* One row of the table. Fields the database calls do not read (EA type, NPU, spa id, local port id, L2 and
 * virtual flags, bundle members) are there for the control-server calls. */
typedef struct hostos_im_intf {
  uint32_t ifh;
  char name[IMC_IFNAME_SIZE];
  uint16_t im_type;
  uint16_t ea_type;
  uint32_t parent;       /* control parent, 0 for none */
  uint32_t dbs;          /* HOSTOS_IM_DB_* bits; 0 means HOSTOS_IM_DB_ALL */
  uint8_t npu;
  uint8_t core;
  uint16_t spa_id;
  uint32_t pic_node;     /* node reported with the PIC */
  uint8_t has_cid;
  uint32_t cid;
  uint32_t local_port_id;
  uint8_t created_as_l2;
  uint8_t is_virtual;
  uint32_t flags;
} hostos_im_intf;

/* Empties the table, forgets failures and counters, sets the default handle format and drops every
 * connection (connections handed out before become invalid). */
HOSTOS_API void hostos_im_reset(void);

/* Adds or replaces the row of intf->ifh (handle 0 is refused: 22). */
HOSTOS_API int hostos_im_add(const hostos_im_intf *intf);
/* 0, or 2 (ENOENT) when absent. Attributes and memberships go with the row. */
HOSTOS_API int hostos_im_remove(uint32_t ifh);
/* Copies the row out; 2 when absent. */
HOSTOS_API int hostos_im_get(uint32_t ifh, hostos_im_intf *out);
HOSTOS_API size_t hostos_im_count(void);

/* Attribute values (1 to HOSTOS_IM_ATTR_MAX_LEN bytes); 22 for a bad length, 2 for an unknown handle. */
HOSTOS_API int hostos_im_set_attr(uint32_t ifh, uint16_t attr, const void *value, size_t len);
HOSTOS_API int hostos_im_clear_attr(uint32_t ifh, uint16_t attr);
/* Copies up to len bytes; returns the value's length, or -1 when absent. */
HOSTOS_API int hostos_im_get_attr(uint32_t ifh, uint16_t attr, void *value, size_t len);
/* Convenience: attribute 60 (the PIC). */
HOSTOS_API int hostos_im_set_pic(uint32_t ifh, uint64_t pic);
/* Bandwidth in kbps, served both as attribute 128 (64-bit) and attribute 28 (32-bit, saturated). */
HOSTOS_API int hostos_im_set_bandwidth(uint32_t ifh, uint64_t kbps);

/* Bundle members and their states (3 = active). Adding a present member updates its state. */
HOSTOS_API int hostos_im_bundle_add_member(uint32_t bundle, uint32_t member, uint8_t state);
HOSTOS_API int hostos_im_bundle_remove_member(uint32_t bundle, uint32_t member);
/* Copies at most cap members; returns the number of members, or -1 for an unknown bundle. */
HOSTOS_API int hostos_im_bundle_members(uint32_t bundle, uint32_t *members, uint8_t *states, size_t cap);

/* The handle format imc_ifhandle_get_format reports (default: rack 8 bits at 24, slot 8 at 16, instance 4 at
 * 12). Each width must be 1 to 31 and width + shift at most 32 (else 22). */
HOSTOS_API int hostos_im_set_format(const imc_ifh_format *fmt);

/* Calls of the stand-in, for failure injection and counting. */
typedef enum hostos_im_call {
  HOSTOS_IM_CALL_DB_BIND = 0,
  HOSTOS_IM_CALL_DB_UNBIND,
  HOSTOS_IM_CALL_GET_TYPE,
  HOSTOS_IM_CALL_PARENT_LOOKUP,
  HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP,
  HOSTOS_IM_CALL_ATTR_QUERY,
  HOSTOS_IM_CALL_PIC_GET_NODE,
  HOSTOS_IM_CALL_GET_FORMAT,
  HOSTOS_IM_CALL_TO_CID,
  HOSTOS_IM_CALL_IFNAME,
  HOSTOS_IM_CALL_COUNT_ /* not a call */
} hostos_im_call;

/* Any handle (or, for imc_db_bind, any kind). */
#define HOSTOS_IM_ANY_KEY 0xffffffffu

/* The next `times` calls of `call` whose key matches fail with `error` (times < 0: until cleared). The key is
 * the handle for per-handle calls (the first handle of a multi-handle call, or any of them for
 * imc_attr_query with flag 1, where only that handle's entry fails), the kind for imc_db_bind; other calls
 * match only HOSTOS_IM_ANY_KEY. A later injection for the same call and key replaces the earlier one. */
HOSTOS_API int hostos_im_fail(hostos_im_call call, uint32_t key, int32_t error, int times);
HOSTOS_API void hostos_im_clear_failures(void);

/* Calls made of `call` since the reset (failed ones included). */
HOSTOS_API uint64_t hostos_im_calls(hostos_im_call call);
/* Successful binds of a database kind since the reset, and connections bound now. */
HOSTOS_API uint64_t hostos_im_binds(uint32_t kind);
HOSTOS_API size_t hostos_im_live_connections(void);

HOSTOS_END_DECLS

#endif
