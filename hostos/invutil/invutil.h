/* Inventory entity-id utilities: the two forms of an entity id and the conversions between them.
 *
 * `inv_eid` (70 bytes) is the inventory form: rack and slot, a level count (1..16) and up to 16 four-byte levels.
 * `morl_eid` (40 bytes) is the admin-plane form the inventory and fault services take: rack, slot and controller
 * words with presence bits, and a heap array of tail elements, one per level.
 *
 * Packing of a level (ours): a level is one big-endian 32-bit word that carries a whole tail element,
 *   bits 31-28 type (byte 0)        bits 27-24 attr >> 8 (byte 52; its low byte must be 0)
 *   bits 23-20 flags (byte 60)      bits 19-14 sub_type (byte 36)
 *   bits 13-9  sub_index (byte 40)  bits 8-0   index (byte 56)
 * so convert and convert back are exact for every element whose fields fit these widths (every id this system
 * builds); an element that does not fit is refused. Rack and slot must fit 16 bits.
 *
 * Every function with a result answers INV_UTIL_OK (100) on success; a refused input is INV_UTIL_EINVAL. Every
 * tail array is released with inv_util_free_morl_tsi (one id) or inv_util_free_morl_eid (an array of ids). */
#ifndef HOSTOS_INVUTIL_H
#define HOSTOS_INVUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define INV_UTIL_OK 100
#define INV_UTIL_EINVAL 22
#define INV_EID_MAX_LEVELS 16

typedef struct inv_eid {
    uint16_t rack;
    uint16_t slot;
    uint8_t level_count;  /* 4 */
    uint8_t reserved;
    uint8_t level[INV_EID_MAX_LEVELS][4]; /* 6 */
} inv_eid;

/* One tail element of a morl_eid. */
typedef struct morl_eid_elem {
    uint32_t type;       /* 0 */
    uint8_t reserved4[32];
    uint32_t sub_type;   /* 36 */
    uint32_t sub_index;  /* 40 */
    uint8_t reserved44[8];
    uint16_t attr;       /* 52 */
    uint16_t reserved54;
    uint32_t index;      /* 56 */
    uint8_t flags;       /* 60 */
    uint8_t reserved61[3];
} morl_eid_elem;

/* Presence bits of morl_eid.present. */
#define MORL_EID_HAS_RACK 0x02
#define MORL_EID_HAS_SLOT 0x04
#define MORL_EID_HAS_CTRL 0x08

typedef struct morl_eid {
    uint32_t lead;        /* 0 */
    uint32_t rack;        /* 4 */
    uint32_t slot;        /* 8 */
    uint32_t controller;  /* 12 */
    uint32_t word16;      /* 16 */
    uint32_t reserved20;
    morl_eid_elem *elem;  /* 24: tail elements, or NULL */
    uint32_t elem_count;  /* 32 */
    uint8_t present;      /* 36 */
    uint8_t reserved37[3];
} morl_eid;

#ifdef __cplusplus
static_assert(sizeof(inv_eid) == 70 && offsetof(inv_eid, level_count) == 4 && offsetof(inv_eid, level) == 6,
              "inv_eid layout");
static_assert(sizeof(morl_eid_elem) == 64 && offsetof(morl_eid_elem, sub_type) == 36 &&
                  offsetof(morl_eid_elem, sub_index) == 40 && offsetof(morl_eid_elem, attr) == 52 &&
                  offsetof(morl_eid_elem, index) == 56 && offsetof(morl_eid_elem, flags) == 60,
              "morl_eid_elem layout");
static_assert(sizeof(morl_eid) == 40 && offsetof(morl_eid, rack) == 4 && offsetof(morl_eid, slot) == 8 &&
                  offsetof(morl_eid, controller) == 12 && offsetof(morl_eid, word16) == 16 &&
                  offsetof(morl_eid, elem) == 24 && offsetof(morl_eid, elem_count) == 32 &&
                  offsetof(morl_eid, present) == 36,
              "morl_eid layout");
#endif

/* Inventory form to admin-plane form: allocates `to`'s tail elements (one per level). INV_UTIL_OK; EINVAL for a
 * null pointer, a level count outside 1..16 or a level that does not convert; ENOMEM when allocation fails. `to`
 * is overwritten (a tail it held is not released). */
HOSTOS_API int inv_util_convert_eid_to_morl_eid(const inv_eid *from, morl_eid *to);
/* Admin-plane form back to inventory form: INV_UTIL_OK; EINVAL for a null pointer, 0 or more than 16 elements or
 * an element that does not fit the packing. */
HOSTOS_API int inv_util_convert_morl_eid_to_eid(const morl_eid *from, inv_eid *to);
/* merged = container's levels followed by id's levels (rack and slot of the container). EINVAL when the total
 * exceeds 16 levels or an input is malformed. */
HOSTOS_API int inv_util_merge_eid(const inv_eid *container, const inv_eid *id, inv_eid *merged);
/* Deep copy (the copy owns a tail of its own). */
HOSTOS_API int inv_util_copy_morl_eid_to_morl_eid(const morl_eid *from, morl_eid *to);
/* Copies `len` bytes (at most sizeof(inv_eid)). */
HOSTOS_API int inv_util_copy_eid_to_eid(const inv_eid *from, inv_eid *to, size_t len);
/* Releases the id's tail elements; the id is left without tail. NULL is ignored. */
HOSTOS_API void inv_util_free_morl_tsi(morl_eid *id);
/* A zeroed array of `count` ids (NULL for 0 or on failure); released with inv_util_free_morl_eid. */
HOSTOS_API morl_eid *inv_util_alloc_morl_eid(size_t count);
HOSTOS_API void inv_util_free_morl_eid(morl_eid *ids, size_t count);
/* INV_UTIL_OK when well formed: level count 1..16 and every level converts. */
HOSTOS_API int inv_util_sanitize_eid(const inv_eid *id);
HOSTOS_API void inv_util_set_eid_slot_number(inv_eid *id, uint16_t slot);
HOSTOS_API void inv_util_set_eid_rack_number(inv_eid *id, uint16_t rack);
/* Text of an id for traces ("<bad eid>" for a malformed one); a buffer of the calling thread, valid until the
 * thread's next call of the same function. */
HOSTOS_API const char *inv_util_dump_morl_eid_to_string(const morl_eid *id);
HOSTOS_API const char *inv_util_dump_inv_eid_to_string(const inv_eid *id);
/* 0 when equal (rack, slot, level count and the used levels), else non-zero; NULLs compare by address. */
HOSTOS_API int inv_eid_compare(const inv_eid *a, const inv_eid *b);

HOSTOS_END_DECLS

#endif
