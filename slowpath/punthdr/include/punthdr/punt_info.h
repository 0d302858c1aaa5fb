/* The punt-info record: what the punt parsers condense a punted packet's NPU system headers into. Other processes
 * (the packet-path host and its clients) read these 32 bytes as they stand, so the layout is fixed by shifts and
 * masks over plain words, never by compiler bit-fields.
 *
 * Field-width rule: every length and offset is worked out in 32-bit signed values. A parse whose header length or
 * forwarded-header offset would leave [0, packet length] or exceed 255 (the byte fields below), or whose trap code
 * is 256 (the byte cannot hold it; its trap-table row drops anyway), fails with 14 and the packet is dropped and
 * counted; the record's fields never hold a cut value.
 *
 * Header bit numbering: bit 0 is the most significant bit of a header's first byte; a field at bits a-b is an
 * unsigned big-endian number whose most significant bit is bit a. */
#ifndef PUNTHDR_PUNT_INFO_H
#define PUNTHDR_PUNT_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PUNTHDR_ASSERT static_assert
#define PUNTHDR_INLINE inline
#else
#define PUNTHDR_ASSERT _Static_assert
#define PUNTHDR_INLINE static inline
#endif

typedef struct dnx_fwd_punt_info {
  uint64_t word0;      /* 0: DNX_PI_WORD0_FIELDS */
  uint64_t word1;      /* 8: DNX_PI_WORD1_FIELDS */
  uint32_t punt_flags; /* 16: DNX_PI_FLAG_FIELDS */
  uint8_t hdr_len;        /* 20: system-header length, from byte 14 of the carrier */
  uint8_t fwd_hdr_offset; /* 21: forwarded header's offset from the same origin */
  uint8_t pph_fwd_offset; /* 22 */
  uint8_t tm_action;      /* 23 */
  uint8_t rack;           /* 24 */
  uint8_t trap_code;      /* 25 */
  uint8_t subtype;        /* 26 */
  uint8_t punt_reason;    /* 27 */
  uint8_t pkt_type;       /* 28 */
  uint8_t tail[3];        /* 29: DNX_PI_TAIL_FIELDS, least significant bit first */
} dnx_fwd_punt_info;

PUNTHDR_ASSERT(sizeof(dnx_fwd_punt_info) == 32, "punt-info record is 32 bytes");
PUNTHDR_ASSERT(offsetof(dnx_fwd_punt_info, word1) == 8 && offsetof(dnx_fwd_punt_info, punt_flags) == 16 &&
                   offsetof(dnx_fwd_punt_info, hdr_len) == 20 && offsetof(dnx_fwd_punt_info, fwd_hdr_offset) == 21 &&
                   offsetof(dnx_fwd_punt_info, pph_fwd_offset) == 22 && offsetof(dnx_fwd_punt_info, tm_action) == 23 &&
                   offsetof(dnx_fwd_punt_info, rack) == 24 && offsetof(dnx_fwd_punt_info, trap_code) == 25 &&
                   offsetof(dnx_fwd_punt_info, subtype) == 26 && offsetof(dnx_fwd_punt_info, punt_reason) == 27 &&
                   offsetof(dnx_fwd_punt_info, pkt_type) == 28 && offsetof(dnx_fwd_punt_info, tail) == 29,
               "punt-info byte offsets");

/* Packed fields: X(name, shift, width), bits counted from the least significant bit. */
#define DNX_PI_WORD0_FIELDS(X) \
  X(in_lif, 0, 19) X(out_lif, 19, 19) X(src_sysport, 38, 16) X(src_slot, 54, 4) X(fwd_code, 58, 4) X(snoop_code, 62, 2)
/* vsi_fd: `vsi` with the two bits above it, where an 18-bit forwarding domain lands. */
#define DNX_PI_WORD1_FIELDS(X) \
  X(src_pp_port, 0, 11) X(udh_flag, 11, 1) X(in_rif, 12, 18) X(vsi, 30, 16) X(vsi_fd, 30, 18) X(pkt_size, 48, 14)
#define DNX_PI_FLAG_FIELDS(X)                                                                                        \
  X(trap_qualifier, 0, 19) X(src_port_hi, 19, 1) X(tc, 20, 3) X(slot_invalid, 23, 1) X(alt_trap_space, 24, 1)        \
  X(no_l2_header, 25, 1) X(oam_ts_taken, 26, 1) X(double_header, 27, 1) X(carrier_flag6, 28, 1) X(oam_punt, 29, 1) \
  X(mpls_ethertype, 30, 1) X(terminator_inlif, 31, 1)
#define DNX_PI_TAIL_FIELDS(X)                                                                                  \
  X(trap_attr, 0, 7) X(gre_mpls, 7, 1) X(oam_lif_valid, 8, 1) X(unit, 9, 5) X(ase_mark, 14, 3) X(fwd_layer, 17, 5) \
  X(udh_marker, 22, 1)

#define DNX_PI_MASK(width) ((width) >= 64 ? ~0ull : ((1ull << (width)) - 1ull))

PUNTHDR_INLINE uint32_t dnx_pi_tail(const dnx_fwd_punt_info *r) {
  return (uint32_t)r->tail[0] | (uint32_t)r->tail[1] << 8 | (uint32_t)r->tail[2] << 16;
}
PUNTHDR_INLINE void dnx_pi_set_tail(dnx_fwd_punt_info *r, uint32_t v) {
  r->tail[0] = (uint8_t)v;
  r->tail[1] = (uint8_t)(v >> 8);
  r->tail[2] = (uint8_t)(v >> 16);
}

/* dnx_pi_<name>(rec) reads a field; dnx_pi_set_<name>(rec, value) writes it (the value cut to the width). */
#define DNX_PI_WORD_ACCESSORS(member, name, shift, width)                                                    \
  PUNTHDR_INLINE uint64_t dnx_pi_##name(const dnx_fwd_punt_info *r) {                                       \
    return (r->member >> (shift)) & DNX_PI_MASK(width);                                                     \
  }                                                                                                         \
  PUNTHDR_INLINE void dnx_pi_set_##name(dnx_fwd_punt_info *r, uint64_t v) {                                 \
    r->member = (r->member & ~(DNX_PI_MASK(width) << (shift))) | ((v & DNX_PI_MASK(width)) << (shift));     \
  }
#define DNX_PI_W0(name, shift, width) DNX_PI_WORD_ACCESSORS(word0, name, shift, width)
#define DNX_PI_W1(name, shift, width) DNX_PI_WORD_ACCESSORS(word1, name, shift, width)
#define DNX_PI_FL(name, shift, width)                                                                         \
  PUNTHDR_INLINE uint32_t dnx_pi_##name(const dnx_fwd_punt_info *r) {                                        \
    return (uint32_t)((r->punt_flags >> (shift)) & DNX_PI_MASK(width));                                      \
  }                                                                                                          \
  PUNTHDR_INLINE void dnx_pi_set_##name(dnx_fwd_punt_info *r, uint64_t v) {                                  \
    r->punt_flags = (uint32_t)((r->punt_flags & ~(DNX_PI_MASK(width) << (shift))) |                          \
                               ((v & DNX_PI_MASK(width)) << (shift)));                                       \
  }
#define DNX_PI_TL(name, shift, width)                                                                         \
  PUNTHDR_INLINE uint32_t dnx_pi_##name(const dnx_fwd_punt_info *r) {                                        \
    return (uint32_t)((dnx_pi_tail(r) >> (shift)) & DNX_PI_MASK(width));                                     \
  }                                                                                                          \
  PUNTHDR_INLINE void dnx_pi_set_##name(dnx_fwd_punt_info *r, uint64_t v) {                                  \
    dnx_pi_set_tail(r, (uint32_t)((dnx_pi_tail(r) & ~(DNX_PI_MASK(width) << (shift))) |                      \
                                  ((v & DNX_PI_MASK(width)) << (shift))));                                   \
  }
DNX_PI_WORD0_FIELDS(DNX_PI_W0)
DNX_PI_WORD1_FIELDS(DNX_PI_W1)
DNX_PI_FLAG_FIELDS(DNX_PI_FL)
DNX_PI_TAIL_FIELDS(DNX_PI_TL)
#undef DNX_PI_W0
#undef DNX_PI_W1
#undef DNX_PI_FL
#undef DNX_PI_TL
#undef DNX_PI_WORD_ACCESSORS

/* Header field at wire bits [first, first + width) of h, width 1 to 57. */
PUNTHDR_INLINE uint64_t dnx_hdr_bits(const uint8_t *h, unsigned first, unsigned width) {
  const unsigned last = first + width - 1;
  uint64_t v = 0;
  for (unsigned b = first / 8; b <= last / 8; b++) v = v << 8 | h[b];
  return (v >> (7 - last % 8)) & DNX_PI_MASK(width);
}

/* Writes v, cut to width, at wire bits [first, first + width) of h; neighbouring bits keep their values. */
PUNTHDR_INLINE void dnx_hdr_set_bits(uint8_t *h, unsigned first, unsigned width, uint64_t v) {
  v &= DNX_PI_MASK(width);
  for (unsigned i = 0; i < width; i++) {
    const unsigned bit = first + width - 1 - i;
    const uint8_t m = (uint8_t)(0x80u >> (bit % 8));
    h[bit / 8] = (uint8_t)(((v >> i) & 1u) ? (h[bit / 8] | m) : (h[bit / 8] & ~m));
  }
}

#ifdef __cplusplus
}
#endif

#endif
