/* Register access of the retimer die: die word, interface codes, channel rebase, plain and per-channel reads,
 * writes and read-modify-writes, the host's lock and rmw hooks, and the porting layer.
 *
 * Die word: bits 8 and up name the PHY instance, bits 0-3 the die in its package. Bits 4-7 are cleared before
 * every host register callback; the lock, unlock and rmw hooks get the word exactly as the caller passed it.
 * Channels: 0-7 a lane in the block's channel order, 8-15 the same lane in the block's second copy, 255 the
 * block's default instance. */
#ifndef VEGA_REGS_H
#define VEGA_REGS_H

#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Interface codes (bit values; some operations take an OR of them). C++ sees the type with its underlying
 * integer fixed, so a value a C caller passes outside the four codes is still a value the library can read: every
 * exported function taking a vega_intf_t refuses one with the report "<function>: [CRITICAL]intf <value> is not
 * LRX (1), LTX (2), HRX (4) or HTX (8)" and its failure answer (-1, false, 0; 0xffff and 0xff for the CTLE getters,
 * VEGA_DSP_MODE_SLC1 and VEGA_AFE_TRIM_UNKNOWN for the mode getters; vega_channel_is_link_ready sets *out to -1),
 * before any register access. The channel arithmetic (rebase, swizzle, package channel range) answers for such a
 * value as for any code it does not name. */
#ifdef __cplusplus
typedef enum : uint32_t {
#else
typedef enum {
#endif
  VEGA_INTF_LRX = 1, /* line-side receiver */
  VEGA_INTF_LTX = 2, /* line-side transmitter */
  VEGA_INTF_HRX = 4, /* host-side receiver */
  VEGA_INTF_HTX = 8, /* host-side transmitter */
} vega_intf_t;

/* Descriptor of one register block. */
typedef struct vega_channel_info_t {
  int num_channels;    /* instances of the block: 1, 4 or 8 */
  int default_channel; /* channel taken for channel 255 */
  int stride;          /* address distance between two instances */
  int block_id;        /* 0-40; selects the pair formulas */
  int ingress_offset;  /* added to the address for channels 8-15 */
} vega_channel_info_t;
VEGA_STATIC_ASSERT(sizeof(vega_channel_info_t) == 20, "block descriptor size");
VEGA_STATIC_ASSERT(offsetof(vega_channel_info_t, ingress_offset) == 16, "block descriptor layout");

/* Lock and unlock hooks: non-zero means failure. */
typedef int (*vega_lock_fn)(uint32_t die);
/* Read-modify-write hook used in place of the library's own read and write. */
typedef void (*vega_rmw_fn)(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask);

/* Channel order tables, one byte per channel 0-7. */
VEGA_API extern const uint8_t g_vega_ingress_order[8]; /* 6, 7, 4, 5, 2, 3, 0, 1 */
VEGA_API extern const uint8_t g_vega_egress_order[8];  /* 0 .. 7 */
VEGA_API extern const uint8_t order[8];                /* 6, 7, 4, 5, 2, 3, 0, 1 */

/* Block descriptor of addr; block 0 when no range holds it. Never NULL. Pure lookup. */
VEGA_API const vega_channel_info_t *vega_channel_info(uint32_t addr);

/* Rewrites *channel and *addr to the channel's copy of the register and returns the address's block descriptor.
 * The channel is not range-checked: it only computes an address. die is not consulted. */
VEGA_API const vega_channel_info_t *vega_intf_channel_rebase(uint32_t die, uint32_t *channel, uint32_t *addr);

/* channel + 8 for VEGA_INTF_HRX and VEGA_INTF_LTX, else channel. */
VEGA_API uint32_t vega_channel_rebase_to_ingress(uint32_t channel, vega_intf_t intf);

/* For VEGA_INTF_HTX or VEGA_INTF_LRX and channel 0-7: 6, 7, 4, 5, 2, 3, 0, 1 applied; else channel. */
VEGA_API uint32_t vega_channel_swizzle(uint32_t channel, vega_intf_t intf);

/* The die word unchanged. */
VEGA_API uint32_t vega_reg_channel_to_die(uint32_t die);

/* The rebased address of (channel, addr). */
VEGA_API uint32_t vega_reg_channel_addr(uint32_t die, uint32_t channel, uint32_t addr);

/* One host read; the callback's status is ignored. 0 when the read fails or no callback is registered. */
VEGA_API uint16_t vega_reg_read(uint32_t die, uint32_t addr);

/* One host write of the low 16 bits; the write callback's status (0 when none is registered). */
VEGA_API int vega_reg_write(uint32_t die, uint32_t addr, uint32_t value);

/* Locked read-merge-write: new = (value & mask) | (old & ~mask & 0xffff), low 16 bits written; returns new
 * (bits of value & mask above 15 stay in it), or 0 when the rmw hook did the work. A failing lock is reported
 * and the access still made; no unlock follows it. A failing unlock is reported; the result stands. */
VEGA_API uint32_t vega_reg_rmw(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask);

/* The per-channel forms: rebase, then the plain operation. */
VEGA_API uint16_t vega_reg_channel_read(uint32_t die, uint32_t channel, uint32_t addr);
VEGA_API int vega_reg_channel_write(uint32_t die, uint32_t channel, uint32_t addr, uint32_t value);
VEGA_API uint32_t vega_reg_channel_rmw(uint32_t die, uint32_t channel, uint32_t addr, uint32_t value, uint32_t mask);

/* Calls the lock hook when set: 0, or the hook's non-zero result after the "[CRITICAL]" report. */
VEGA_API int vega_lock(uint32_t die);
/* Calls the unlock hook when set: 0, or the hook's non-zero result after the report. */
VEGA_API int vega_unlock(uint32_t die);

/* Process-wide hooks; NULL unsets. The host's lock must be re-entrant for the holding thread, one release per
 * take: locked operations nest. */
VEGA_API void vega_set_callback_for_lock(vega_lock_fn fn);
VEGA_API void vega_set_callback_for_unlock(vega_lock_fn fn);
VEGA_API void vega_set_callback_for_rmw(vega_rmw_fn fn);

/* ---- Porting layer ---- */

/* Sleeps on the platform clock. */
VEGA_API void ZERUD_UDELAY(uint32_t us);
/* Sleeps ms milliseconds; the microsecond product is 64-bit, so long sleeps do not wrap. */
VEGA_API void ZERUD_MDELAY(uint32_t ms);
/* Copies up to and including src's terminator, never more than n bytes, and zero-fills the rest of n. A source
 * of n or more characters leaves dst unterminated. Returns dst. */
VEGA_API char *ZERUD_STRNCPY(char *dst, const char *src, uint32_t n);
/* Fills count bytes; returns p. */
VEGA_API void *ZERUD_MEMSET(void *p, int c, uint32_t count);
/* Absolute value. */
VEGA_API int ZERUD_ABS(int v);
/* Reverses the four bytes, whatever the host order. */
VEGA_API uint32_t ZERUD_NTOHL(uint32_t v);
/* Rotate the sum right by one bit, add the byte; 0 for length 0. */
VEGA_API uint32_t zerud_checksum(const uint8_t *data, uint32_t len);

VEGA_END_DECLS

#endif
