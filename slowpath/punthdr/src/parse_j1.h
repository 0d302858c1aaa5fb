// The Jericho header helpers shared by the packet-view parse, the buffer form and the PPH-lite extract; inline, so
// that the parse builds its record in registers.
#pragma once

#include <cstdint>
#include <cstring>

#include "parse_shared.h"

namespace punthdr {

inline constexpr int32_t kFtmhJ1Block = 14;
inline constexpr int32_t kFtmhJ1Base = 9;
inline constexpr int32_t kPphJ1Len = 7;

struct ftmh_j1 {
  int32_t len = 0;
  int kind = 0;  // 14 no PPH, 2 OAM-TS then PPH, 3 PPH
  uint32_t pph_type = 0;
  uint32_t pp_dest = 0;
};

struct pph_j1 {
  int kind = 17;  // FHEI kind: 11-13 a trap FHEI
  int fhei_code = 0;
  uint32_t fwd_code = 0;
  uint32_t fwd_offset = 0;
  bool eei = false, learn = false;
  // FHEI, EEI and learn extension bytes after the PPH.
  int32_t after_len() const { return kFheiLen[fhei_code] + (eei ? 3 : 0) + (learn ? 5 : 0); }
};

struct oam_ts_j1 {
  uint32_t type = 0, subtype = 0, flag = 0, sec_bits = 0, ns = 0, offset = 0;
};

void reset_lite_state();

// FTMH at frame offset at (its 14-byte block); false when a byte it reads lies past the packet.
inline bool dnx_fwd_parse_ftmh_j1(const frame &f, int32_t at, dnx_fwd_punt_info *rec, ftmh_j1 *out) {
  if (!f.has(at, kFtmhJ1Base)) return false;
  const uint8_t *h = f.p + at;
  // Bytes 0-7 and 1-8, both inside the base header just checked.
  const uint64_t lo = load_be64(h), hi = load_be64(h + 1);
  ftmh_common_fields(lo, rec);
  out->pp_dest = uint32_t(field<33, 8>(lo));
  out->pph_type = uint32_t(field<45, 2>(lo));
  dnx_pi_set_out_lif(rec, field<49, 19, 1>(hi));
  int32_t len = kFtmhJ1Base;
  if (field<68, 1, 1>(hi)) {
    len += 2;
    if (rec->tm_action == 1) {
      if (!f.has(at + 9, 2)) return false;
      dnx_pi_set_out_lif(rec, be16(h + 9));
    }
  }
  if (G_dnx_fwd_info.lb_ext) len += 1;
  if (G_dnx_fwd_info.stacking_ext) {
    if (!f.has(at + 12, 2)) return false;
    const uint16_t v = be16(h + 12);
    dnx_pi_set_src_pp_port(rec, v & 0x1FF);
    dnx_pi_set_src_port_hi(rec, (v >> 9) & 1);
    dnx_pi_set_unit(rec, (v >> 11) & 7);
    len += 2;
  }
  out->len = len;
  out->kind = out->pph_type == 0 ? 14 : out->pph_type == 3 ? 2 : 3;
  if (dnx_fwd_is_oam_sysport(rec)) out->kind = 3;
  return true;
}

inline constexpr uint32_t kVsiNone = 0xFFFF;

// FHEI kind by forwarding code f and size code c; tm_snoop: TM action 1.
inline int fhei_kind(uint32_t f, int c, bool alt, bool tm_snoop) {
  switch (f) {
    case 0: return c == 1 ? 4 : c == 2 ? 5 : 17;
    case 1: case 2: case 3: case 4: case 11:
      if (c == 3) return tm_snoop ? 13 : 7;
      if (c != 1) return 17;
      return alt && tm_snoop ? 11 : 6;
    case 5: return c == 1 ? 8 : c == 2 ? 9 : 17;
    case 7: return c >= 1 ? 10 + c : 17;
    default: return 17;
  }
}

// A PPH's own fields, the record untouched (kind left at 17).
inline pph_j1 read_pph_j1(const uint8_t *h) {
  pph_j1 out;
  out.eei = bits<0, 1>(h) != 0;
  out.learn = bits<1, 1>(h) != 0;
  out.fhei_code = int(bits<2, 2>(h));
  out.fwd_code = uint32_t(bits<4, 4>(h));
  out.fwd_offset = uint32_t(bits<8, 7>(h));
  return out;
}

// PPH of 7 bytes into the record.
inline pph_j1 dnx_fwd_parse_pph_j1(const uint8_t *h, dnx_fwd_punt_info *rec) {
  pph_j1 out = read_pph_j1(h);
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  if (dnx_pi_oam_punt(rec)) out.fhei_code = 1;
  const uint32_t f = out.fwd_code;
  const uint64_t snoop = bits<16, 2>(h);
  const uint64_t vsi = bits<22, 16>(h);
  const uint64_t lif = bits<38, 18>(h);
  out.kind = fhei_kind(f, out.fhei_code, alt, rec->tm_action == 1);
  dnx_pi_set_in_lif(rec, lif);
  if (f == 0) {
    dnx_pi_set_vsi(rec, vsi);
    dnx_pi_set_in_rif(rec, lif);
  } else if ((f >= 1 && f <= 5) || f == 11) {
    dnx_pi_set_vsi(rec, kVsiNone);
    dnx_pi_set_in_rif(rec, snoop == 1 || (alt && vsi == kVsiNone) ? lif : vsi);
  } else {
    dnx_pi_set_in_rif(rec, alt && vsi == kVsiNone ? lif : vsi);
  }
  dnx_pi_set_fwd_code(rec, f);
  if (alt && dnx_pi_snoop_code(rec) != 0) {
    dnx_pi_set_in_rif(rec, lif);
    rec->tm_action = 1;
  } else {
    dnx_pi_set_snoop_code(rec, snoop);
  }
  return out;
}

// Trap FHEI of kind 11, 12 or 13; false for a trap code the record cannot hold.
inline bool dnx_fwd_parse_fhei_j1(const uint8_t *h, int kind, dnx_fwd_punt_info *rec) {
  uint64_t q = 0, id = 0;
  switch (kind) {
    case 11: q = bits<0, 16>(h); id = bits<16, 8>(h); break;
    case 12: q = bits<16, 16>(h); id = bits<32, 8>(h); break;
    default: q = bits<40, 16>(h); id = bits<56, 8>(h); break;
  }
  dnx_pi_set_trap_qualifier(rec, q);
  if (!set_trap_code(uint32_t(id), rec)) return false;
  if (dnx_pi_alt_trap_space(rec) && rec->trap_code == 52) dnx_pi_set_snoop_code(rec, 1);
  return true;
}

inline oam_ts_j1 read_oam_ts_j1(const uint8_t *h) {
  oam_ts_j1 t;
  t.type = uint32_t(bits<0, 2>(h));
  t.subtype = uint32_t(bits<2, 3>(h));
  t.flag = uint32_t(bits<5, 1>(h));
  t.sec_bits = uint32_t(bits<6, 2>(h));
  t.ns = uint32_t(bits<8, 32>(h));
  t.offset = uint32_t(bits<40, 8>(h));
  return t;
}

// Type 0 sets the packet timestamp; another type stores the header's image in the context (the header's first
// and last bytes and its nanoseconds in host order).
inline oam_ts_j1 dnx_fwd_parse_oam_ts_j1(const uint8_t *h, spp_ctx *ctx) {
  const oam_ts_j1 t = read_oam_ts_j1(h);
  if (t.type == 0) {
    set_timestamp(ctx, uint64_t(t.sec_bits) << 32 | t.ns);
  } else {
    uint8_t image[SPP_CTX_OAM_TS_SIZE] = {h[0], 0, 0, 0, 0, h[5]};
    std::memcpy(image + 1, &t.ns, 4);
    std::memcpy(ctx->oam_ts, image, sizeof image);
  }
  return t;
}

// The 5-byte Jericho UDH into the record.
inline void jericho_udh(const uint8_t *h, dnx_fwd_punt_info *rec) {
  const uint16_t v = be16(h + 1);
  dnx_pi_set_vsi(rec, v & 0x1FFF);
  if ((h[0] & 0x0F) != 0) dnx_pi_set_udh_flag(rec, 1);
  const uint64_t fc = dnx_pi_fwd_code(rec);
  if (fc == 3 || (fc == 7 && dnx_fwd_trap_info_to_pkt_type(rec->trap_code) == 2))
    dnx_pi_set_terminator_inlif(rec, one_of(v, {202, 203, 204, 222}));
}

}  // namespace punthdr
