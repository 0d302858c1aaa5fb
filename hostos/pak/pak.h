/* NetIO packets and their buffer headers.
 *
 * A packet's bytes run from `start` for `length` bytes; `head` is its current header position inside them. The
 * buffer header is the platform's per-packet record: named fields through the accessors, and a few raw 32-bit
 * words at fixed bytes. Calls run on the packet's thread, take no lock and never allocate. */
#ifndef HOSTOS_PAK_H
#define HOSTOS_PAK_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#ifdef __cplusplus
#define PAK_ASSERT static_assert
#else
#define PAK_ASSERT _Static_assert
#endif

/* The platform's buffer header: 320 bytes. Raw words (host order) at the offsets below; the named fields live
 * elsewhere in it and are reached only through dnx_buffhdr_get_field / dnx_buffhdr_set_field. */
#define DNX_BUFFHDR_SIZE 320u
#define DNX_BUFFHDR_WORD_40 40u
#define DNX_BUFFHDR_WORD_48 48u
#define DNX_BUFFHDR_PKT_KIND 72u
#define DNX_BUFFHDR_WORD_284 284u
#define DNX_BUFFHDR_FALLBACK_IFH 288u
#define DNX_BUFFHDR_WORD_292 292u
#define DNX_BUFFHDR_WORD_300 300u
typedef struct dnx_buffhdr {
  uint8_t bytes[DNX_BUFFHDR_SIZE];
} dnx_buffhdr;
PAK_ASSERT(sizeof(dnx_buffhdr) == DNX_BUFFHDR_SIZE, "buffer header is 320 bytes");

/* An unknown field id. */
#define DNX_BUFFHDR_ERR_FIELD 0xa6f10001u

typedef struct netio_pak {
  uint8_t *start;       /* first byte of the packet */
  uint8_t *head;        /* current header position, inside [start, start + length] */
  uint32_t length;      /* bytes from start */
  dnx_buffhdr *buffhdr; /* the packet's buffer header */
} netio_pak;

/* Copies up to len bytes from start + offset into buf: the number copied (0 past the end or for a NULL argument). */
HOSTOS_API uint32_t pak_netio_read(const netio_pak *pak, uint32_t offset, void *buf, uint32_t len);
/* The packet's helper area of a kind (64 bytes); NULL when it has none of that kind. */
HOSTOS_API uint8_t *pak_netio_hssd_get_ptr(netio_pak *pak, uint32_t hssd_id);
/* The helper-area kind of MPLS packets. */
HOSTOS_API uint32_t get_mpls_hssd_id(void);

/* A named field, host order, width bytes of the field (1, 2, 4, 6 or 16 as the id gives) through value:
 * 0, DNX_BUFFHDR_ERR_FIELD for an unknown id, 22 for a NULL argument. Field ids and widths:
 *   0 8 bits, 3 16, 7 8, 8 32, 9 32, 10 32, 11 16 bytes, 14 6 bytes, 18 8, 20 32, 21 32, 25 8, 32 8, 33 32,
 *   34 32, 35 8, 39 32, 40 8, 41 8, 43 8, 47 8, 48 8, 49 16. */
HOSTOS_API int dnx_buffhdr_get_field(const dnx_buffhdr *hdr, uint32_t field, void *value);
HOSTOS_API int dnx_buffhdr_set_field(dnx_buffhdr *hdr, uint32_t field, const void *value);
/* The width in bytes of a field id; 0 for an unknown id. */
HOSTOS_API uint32_t dnx_buffhdr_field_size(uint32_t field);

HOSTOS_END_DECLS

#endif
