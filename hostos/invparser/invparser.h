/* Inventory description parser: answers queries over a card's or a module's inventory description by entity
 * type, subtype and a third value with lists of inventory entity ids (hostos/invutil/invutil.h), and gives the
 * data of one entity.
 *
 * A description is chosen by the open request (hardware types, versions, PID, slot). Handles stay valid until
 * closed; the data records a handle gives belong to it and live until it is closed. Lists are handed over in one
 * heap block that the caller releases (inv_parser_free_eid_tree, or free()).
 *
 * Threads: every call is synchronous and may be made from any thread; one handle is used by one thread at a
 * time. Error codes are hostos/cerr/cerr.h values. */
#ifndef HOSTOS_INVPARSER_H
#define HOSTOS_INVPARSER_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/invutil/invutil.h"

HOSTOS_BEGIN_DECLS

#define INV_PARSER_PID_MAX 37 /* with its terminator */

/* Open request: 72 bytes, zero-filled by the caller. */
typedef struct inv_parser_open_req {
  uint32_t pi_hw_type; /* 0 */
  uint32_t pd_hw_type; /* 4 */
  uint32_t hw_major;   /* 8 */
  uint32_t hw_minor;   /* 12 */
  char pid[40];        /* 16: at most INV_PARSER_PID_MAX bytes with the terminator */
  uint32_t slot;       /* 56 */
  uint8_t reserved60[12];
} inv_parser_open_req;

/* Data of one entity. */
typedef struct inv_eid_data {
  const char *name;
  const char *description;
  uint32_t owner;
  uint64_t max_bw;
  uint32_t oper_bw;
  uint32_t port_index;
} inv_eid_data;

#ifdef __cplusplus
static_assert(sizeof(inv_parser_open_req) == 72 && offsetof(inv_parser_open_req, pd_hw_type) == 4 &&
                  offsetof(inv_parser_open_req, hw_major) == 8 && offsetof(inv_parser_open_req, hw_minor) == 12 &&
                  offsetof(inv_parser_open_req, pid) == 16 && offsetof(inv_parser_open_req, slot) == 56,
              "inventory parser open request");
#endif

/* Once per process with the caller's lightweight event manager: 0, or EINVAL for NULL. */
HOSTOS_API int inv_parser_hal_init(void *levm);
/* The description the request selects: a handle, or NULL (no such description, a NULL request, or no memory). */
HOSTOS_API void *inv_parser_hal_open_file(const inv_parser_open_req *req);
/* Entities of (type, subtype, third): 0 with *count ids in one heap block at *list (NULL when none); EINVAL for
 * an unknown handle or NULL output, EOVERFLOW when more than 65,535 entities match. The outputs are written only on
 * success. */
HOSTOS_API int inv_parser_hal_get_eid_by_type_subtype(void *handle, uint32_t type, uint32_t subtype, uint32_t third,
                                                      uint16_t *count, inv_eid **list);
/* Data of the entity whose id equals eid (all 70 bytes): 0 and *data (owned by the handle); ENOENT when the
 * description has no such entity, EINVAL for an unknown handle or NULL output. */
HOSTOS_API int inv_parser_hal_get_eid_data(void *handle, inv_eid eid, inv_eid_data **data);
/* 0, or EINVAL for an unknown handle. */
HOSTOS_API int inv_parser_hal_close_file(void *handle);
/* Releases a list (NULL is ignored). */
HOSTOS_API void inv_parser_free_eid_tree(inv_eid *list);

HOSTOS_END_DECLS

#endif
