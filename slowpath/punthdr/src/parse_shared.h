// What both punt parsers read with: the packet's bounds, fields at wire bit positions, the carrier fields, the
// Ethertype walk and the offset range the record's byte fields can hold.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hostos/spp/spp.h"
#include "hostos/trap/trap.h"
#include "punthdr_internal.h"

namespace punthdr {

inline constexpr uint64_t kTs34 = 0x3FFFFFFFFull;
inline constexpr int kFheiLen[4] = {0, 3, 5, 8};

// The packet as the parser sees it: bytes from the carrier header's first byte.
struct frame {
  const uint8_t *p;
  int32_t len;
  bool has(int32_t off, int32_t n) const { return off >= 0 && n >= 0 && off <= len && n <= len - off; }
};

// A field at fixed wire bits: the byte loop unrolls at compile time.
template <unsigned First, unsigned Width>
inline uint64_t bits(const uint8_t *h) {
  static_assert(Width >= 1 && (First + Width - 1) / 8 - First / 8 < 8, "field spans at most eight bytes");
  uint64_t v = 0;
  for (unsigned b = First / 8; b <= (First + Width - 1) / 8; b++) v = v << 8 | h[b];
  return (v >> (7 - (First + Width - 1) % 8)) & DNX_PI_MASK(Width);
}
// Eight header bytes as one big-endian number; the caller has checked all eight lie inside the packet.
inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
// The field at wire bits [First, First + Width) out of w, the load_be64 at byte Base of the header.
template <unsigned First, unsigned Width, unsigned Base = 0>
inline uint64_t field(uint64_t w) {
  static_assert(Width >= 1 && First >= 8 * Base && First + Width <= 8 * Base + 64, "field inside the load");
  return (w >> (8 * Base + 64 - First - Width)) & DNX_PI_MASK(Width);
}
// The leading FTMH fields both NPU generations carry at the same bits, from the header's first eight bytes.
inline void ftmh_common_fields(uint64_t lo, dnx_fwd_punt_info *rec) {
  dnx_pi_set_pkt_size(rec, field<0, 14>(lo));
  dnx_pi_set_tc(rec, field<14, 3>(lo));
  dnx_pi_set_src_sysport(rec, field<17, 16>(lo));
  rec->tm_action = uint8_t(field<43, 2>(lo));
}
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be48(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | p[i];
  return v;
}

inline bool is_ip(uint16_t t) { return t == 0x0800 || t == 0x86DD; }
inline bool is_mpls(uint16_t t) { return t == 0x8847 || t == 0x8848; }
inline bool one_of(uint32_t v, std::initializer_list<uint32_t> l) {
  for (uint32_t x : l)
    if (v == x) return true;
  return false;
}

// The trap code of an FHEI's trap id: false for a code the record's byte cannot hold.
inline bool set_trap_code(uint32_t trap_id, dnx_fwd_punt_info *rec) {
  const int code = dnx_trap_id_to_trap_code(trap_id, dnx_pi_alt_trap_space(rec));
  if (code < 0 || code > 255) return false;
  rec->trap_code = uint8_t(code);
  return true;
}

// Zeroes the record and takes the carrier's punt fields (bytes 9-11); false when the carrier is cut.
inline bool carrier_fields(const frame &f, dnx_fwd_punt_info *rec) {
  *rec = dnx_fwd_punt_info{};
  if (!f.has(0, kCarrierLen)) return false;
  const uint8_t u = f.p[11];
  dnx_pi_set_unit(rec, ((u & 0x1F) + 15) % 32);
  dnx_pi_set_alt_trap_space(rec, (u >> 5) & 1);
  dnx_pi_set_carrier_flag6(rec, (u >> 6) & 1);
  dnx_pi_set_src_slot(rec, f.p[10] & 0xF);
  dnx_pi_set_slot_invalid(rec, f.p[10] > 15);
  rec->rack = f.p[9];
  return true;
}

struct l2 {
  uint16_t type = 0;
  int32_t len = 0;
};

// Ethertype walk at frame offset p.
inline bool ether_walk(const frame &f, int32_t p, l2 *out) {
  if (!f.has(p, 14)) return false;
  uint16_t t = be16(f.p + p + 12);
  if (is_vlan_tpid(t)) {
    if (!f.has(p + 16, 2)) return false;
    if (f.p[p + 16] == 0x81 && f.p[p + 17] == 0x00) {
      if (!f.has(p + 20, 2)) return false;
      t = be16(f.p + p + 20);
      out->len = 22;
    } else {
      t = be16(f.p + p + 16);
      out->len = 18;
    }
  } else {
    out->len = 14;
  }
  out->type = t;
  return true;
}

inline void set_timestamp(spp_ctx *ctx, uint64_t ts) { ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, ts); }

inline bool is_rcy_136_137(const dnx_fwd_punt_info *rec) {
  const uint64_t p = dnx_pi_src_sysport(rec);
  return p != 0 && (p == g_settings.rcy_136 || p == g_settings.rcy_137);
}
inline bool is_rcy_248_249(uint64_t port) {
  return port != 0 && (port == g_settings.rcy_248 || port == g_settings.rcy_249);
}

// An offset the record's byte fields can hold and that stays inside the packet.
inline bool fits(int32_t v, const frame &f) { return v >= 0 && v <= 255 && v <= f.len - kCarrierLen; }

}  // namespace punthdr
