/* Software packet path host: the packet context its nodes work on, and the context operations.
 *
 * The context record is the host's; the members below are the ones the slow-path libraries use, at the offsets
 * the host gives them. A packet's bytes run from `data` for `data_len` bytes (the carrier header of a punted
 * packet first); the host leaves room before `data` for headers to be prepended. Context operations run on the
 * packet thread that owns the context, take no lock and never allocate. */
#ifndef HOSTOS_SPP_H
#define HOSTOS_SPP_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#ifdef __cplusplus
#define SPP_ASSERT static_assert
#else
#define SPP_ASSERT _Static_assert
#endif

#define SPP_CTX_PUNT_INFO_SIZE 32u
#define SPP_CTX_OAM_TS_OFF 64u
#define SPP_CTX_OAM_TS_SIZE 6u
/* Flag bits of spp_ctx.flags. */
#define SPP_CTX_FLAG_OAM_LIF_VALID 0x1u
#define SPP_CTX_FLAG_SECOND 0x2u
/* The kind the context is marked with for a port-mapper result of kind 78. */
#define SPP_CTX_KIND_78 78u

typedef struct spp_ctx {
  uint8_t *data;            /* 0: first byte of the packet */
  uint32_t data_len;        /* 8 */
  uint16_t l2_offset;       /* 12 */
  uint16_t fwd_hdr_offset;  /* 14 */
  uint16_t l3_offset;       /* 16: the third offset */
  uint8_t status;           /* 18 */
  uint8_t kind;             /* 19: set by the classify node (SPP_CTX_KIND_78, ...) */
  uint32_t flags;           /* 20: SPP_CTX_FLAG_* */
  uint8_t punt_info[SPP_CTX_PUNT_INFO_SIZE]; /* 24: the punt-info record, as the parser wrote it */
  uint64_t timestamp;       /* 56: item 16, seconds << 32 | nanoseconds */
  uint8_t oam_ts[SPP_CTX_OAM_TS_SIZE]; /* 64: an OAM-TS image */
  uint16_t strip;           /* 70: item 1, bytes to strip */
  uint32_t in_ifh;          /* 72: input interface handle */
  uint32_t out_ifh;         /* 76: output interface handle */
  uint32_t map_ifh;         /* 80: the port mapper's handle A as the context keeps it */
  uint32_t rx_ifh;          /* 84: the interface the packet arrived on */
  uint32_t vrf_handle;      /* 88: the chosen entry of the mapper's handle array */
  uint16_t vlan;            /* 92: the VLAN slot */
  uint16_t vlan_next;       /* 94: the slot after it */
  uint32_t fwd_domain;      /* 96 */
  uint16_t map_value;       /* 100: the mapper's 16-bit value (its VLAN field) */
  uint16_t map_kind;        /* 102: the mapper's kind when it is not 78 */
  uint8_t punt_reason;      /* 104 */
  uint8_t subtype;          /* 105 */
  uint8_t dest;             /* 106 */
  uint8_t proto;            /* 107 */
  uint8_t type;             /* 108 */
  uint8_t mode;             /* 109: item 23 */
  uint16_t cpu_value;       /* 110: item 6 */
  uint16_t ts_offset;       /* 112: item 15 */
  uint8_t ts_in_data;       /* 114: item 19 */
  uint8_t mark;             /* 115: set by the classify node */
  uint32_t punt_decode_key; /* 116 */
  uint32_t headroom;        /* 120: free bytes before data */
  uint32_t reserved;        /* 124 */
  /* What the classify node keeps for a re-punt toward the route processor. */
  uint32_t rp_values[2];    /* 128: two values a re-punt carries in its extension block */
  uint32_t rp_ifh;          /* 136: the handle of CPU-header bytes 28-31 */
  uint8_t pkt_kind;         /* 140: 20, 21, 22 PTP over Ethernet, IPv4, IPv6; 1 OAM */
  uint8_t oam_kind;         /* 141: the OAM kind (88 delay measurement) */
  uint8_t cpu_mark;         /* 142: bit 0, the CPU-header mark */
  uint8_t src_byte;         /* 143: the source the extension block names */
} spp_ctx;
SPP_ASSERT(sizeof(spp_ctx) == 144, "context record is 144 bytes");
SPP_ASSERT(offsetof(spp_ctx, punt_info) == 24 && offsetof(spp_ctx, timestamp) == 56, "punt-info area at 24");
SPP_ASSERT(offsetof(spp_ctx, oam_ts) == SPP_CTX_OAM_TS_OFF, "OAM-TS image at context bytes 64-69");
SPP_ASSERT(offsetof(spp_ctx, rp_values) == 128 && offsetof(spp_ctx, src_byte) == 143, "re-punt slots");
SPP_ASSERT(offsetof(spp_ctx, in_ifh) == 72 && offsetof(spp_ctx, vlan) == 92 && offsetof(spp_ctx, punt_reason) == 104 &&
               offsetof(spp_ctx, punt_decode_key) == 116,
           "context slots");

/* Context items. */
#define SPP_ITEM_STRIP 1u      /* 16 bits */
#define SPP_ITEM_CPU_VALUE 6u  /* 16 bits */
#define SPP_ITEM_TS_OFFSET 15u /* 16 bits */
#define SPP_ITEM_TIMESTAMP 16u /* 64 bits */
#define SPP_ITEM_TS_IN_DATA 19u /* 8 bits */
#define SPP_ITEM_MODE 23u      /* 8 bits */

/* An item's value (cut to 32 bits); 0 for an item the context does not have. */
HOSTOS_API uint32_t ctx_get_u32(const spp_ctx *ctx, uint32_t item);
/* Set an item (the value cut to its width): 0, or 22 for an unknown item or a NULL context. */
HOSTOS_API int ctx_set_u8(spp_ctx *ctx, uint32_t item, uint8_t value);
HOSTOS_API int ctx_set_u32(spp_ctx *ctx, uint32_t item, uint32_t value);
HOSTOS_API int ctx_set_u64(spp_ctx *ctx, uint32_t item, uint64_t value);
/* Prepends len bytes before data (data moves back, data_len grows): 0, 28 (ENOSPC) when the headroom is short,
 * 22 for a NULL argument. */
HOSTOS_API int ctx_insert_head(spp_ctx *ctx, const void *bytes, uint32_t len);
/* Copies len bytes at offset of the data into buf: 0, or 22 when they do not lie inside the packet. */
HOSTOS_API int ctx_read(const spp_ctx *ctx, uint32_t offset, void *buf, uint32_t len);
/* Writes len bytes at offset of the data: 0, or 22 when they do not lie inside the packet. */
HOSTOS_API int ctx_write(spp_ctx *ctx, uint32_t offset, const void *bytes, uint32_t len);

HOSTOS_END_DECLS

#endif
