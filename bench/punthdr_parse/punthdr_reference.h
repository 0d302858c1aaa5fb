// A straightforward Jericho2 punt parser written from the header tables: a generic bit reader takes each field by
// its wire bit position, one field at a time, bit by bit, checked against the packet's end. It follows the same
// steps as the library's parser and is the benchmark's peer and the fuzz target's oracle. The trap table, the
// conversions and the one-time caches are the library's (they are not header parsing).
#pragma once

#include <cstdint>
#include <cstring>

#include "hostos/spp/spp.h"
#include "hostos/trap/trap.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

namespace punthdr_ref {

struct reader {
  const uint8_t *p;
  int64_t len;  // bytes of the packet
  bool ok = true;
  // Field of `width` bits starting `first` bits after byte `at`.
  uint64_t field(int64_t at, unsigned first, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; i++) {
      const int64_t bit = at * 8 + first + i;
      if (at < 0 || bit / 8 >= len) {
        ok = false;
        return 0;
      }
      v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
  }
  bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at + n <= len; }
};

struct ftmh_info {
  int64_t len;
  bool pph, b73;
  int64_t ase;
};

inline bool ftmh(reader &r, int64_t at, dnx_fwd_punt_info *rec, ftmh_info *o) {
  dnx_pi_set_pkt_size(rec, r.field(at, 0, 14));
  dnx_pi_set_tc(rec, r.field(at, 14, 3));
  dnx_pi_set_src_sysport(rec, r.field(at, 17, 16));
  rec->tm_action = uint8_t(r.field(at, 43, 2));
  dnx_pi_set_out_lif(rec, r.field(at, 46, 22) & 0x7FFFF);
  const bool b73 = r.field(at, 73, 1), b74 = r.field(at, 74, 1), b75 = r.field(at, 75, 1);
  const bool b76 = r.field(at, 76, 1), b77 = r.field(at, 77, 1), b78 = r.field(at, 78, 1);
  if (!r.ok) return false;
  int64_t pos = at + 10;
  if (G_dnx_fwd_info.lb_ext) pos += 3;
  if (G_dnx_fwd_info.stacking_ext) {
    const uint64_t v = r.field(pos, 0, 16);
    if (!r.ok) return false;
    dnx_pi_set_src_pp_port(rec, v & 0x1FF);
    dnx_pi_set_unit(rec, v >> 14);
    pos += 2;
  }
  punthdr::dnx_fwd_is_oam_sysport(rec);
  if (b78) pos += 2;
  if (b75) {
    const uint64_t d = r.field(pos, 0, 24);
    if (!r.ok) return false;
    if (rec->tm_action == 1) dnx_pi_set_out_lif(rec, d & 0x7FFFF);
    pos += 3;
  }
  o->ase = -1;
  if (b76) {
    const uint64_t last = r.field(pos, 40, 8);
    if (!r.ok) return false;
    if (!(last & 1)) dnx_pi_set_ase_mark(rec, 0);
    if ((last & 0xF) == 1) dnx_pi_set_ase_mark(rec, 1);
    o->ase = pos;
    pos += 6;
  }
  if (b77) pos += 3;
  if (b73) pos += 4;
  o->len = pos - at;
  o->pph = b74;
  o->b73 = b73;
  return true;
}

struct pph_info {
  int64_t len;  // PPH + FHEI + extensions
  unsigned code;
  bool b21;
  unsigned offset;
};

inline bool pph(reader &r, int64_t at, bool with_fhei, dnx_fwd_punt_info *rec, pph_info *o) {
  const uint64_t b21 = r.field(at, 21, 1), b22 = r.field(at, 22, 1), fd = r.field(at, 22, 17);
  const uint64_t lif = r.field(at, 39, 22), learn = r.field(at, 77, 1), code = r.field(at, 78, 2);
  const uint64_t lif4 = r.field(at, 80, 1), lif3 = r.field(at, 81, 2), off = r.field(at, 83, 7);
  const uint64_t layer = r.field(at, 90, 5);
  if (!r.ok) return false;
  dnx_pi_set_fwd_layer(rec, layer);
  if (b21) {
    if (b22) {
      dnx_pi_set_in_lif(rec, 0);
      dnx_pi_set_vsi(rec, fd & 0xFFFF);
      dnx_pi_set_in_rif(rec, lif & 0x3FFFF);
      rec->fwd_hdr_offset = uint8_t(off);
    }
  } else {
    dnx_pi_set_in_lif(rec, lif & 0x7FFFF);
    dnx_pi_set_in_rif(rec, fd);
    if (layer == 1) {
      dnx_pi_set_vsi(rec, 0xFFFF);
    } else {
      dnx_pi_set_vsi_fd(rec, fd);
      rec->fwd_hdr_offset = uint8_t(off);
    }
  }
  dnx_pi_set_fwd_code(rec, 7);
  if (dnx_fwd_is_terminator_inlif(uint32_t(lif))) {
    dnx_pi_set_src_pp_port(rec, 0);
    dnx_pi_set_in_rif(rec, 0);
    dnx_pi_set_terminator_inlif(rec, 1);
  }
  if (dnx_pi_snoop_code(rec)) {
    dnx_pi_set_in_rif(rec, lif & 0x3FFFF);
    rec->tm_action = 1;
  }
  static constexpr int64_t kLen[4] = {0, 3, 5, 8};
  if (with_fhei && code != 0) {
    const int64_t f = at + 12;
    uint64_t q = 0, id = 0;
    if (code == 1) {
      q = r.field(f, 0, 11);
      id = r.field(f, 12, 8);
    } else if (code == 2) {
      q = r.field(f, 8, 19);
      id = r.field(f, 28, 8);
    } else {
      q = r.field(f, 32, 19);
      id = r.field(f, 52, 8);
    }
    if (!r.ok) return false;
    dnx_pi_set_trap_qualifier(rec, q);
    const int tc = dnx_trap_id_to_trap_code(uint32_t(id), dnx_pi_alt_trap_space(rec));
    if (tc < 0 || tc >= 256) return false;
    rec->trap_code = uint8_t(tc);
    if (tc == 52) dnx_pi_set_snoop_code(rec, 1);
    if (tc == 47) dnx_pi_set_snoop_code(rec, 2);
  }
  o->len = 12 + kLen[code] + (learn ? 19 : 0) + (lif4 ? 4 : 0) + 3 * int64_t(lif3);
  o->code = unsigned(code);
  o->b21 = b21;
  o->offset = unsigned(off);
  return true;
}

inline bool udh(reader &r, int64_t at, dnx_fwd_punt_info *rec, int64_t *len) {
  *len = 0;
  if (G_dnx_fwd_info.udh_len == 0) return true;
  const uint64_t c1 = r.field(at, 0, 2), c2 = r.field(at, 2, 2), c3 = r.field(at, 4, 2), c4 = r.field(at, 6, 2);
  if (!r.ok) return false;
  *len = 1 + 4 * ((c1 != 0) + (c2 != 0) + (c3 != 0) + (c4 != 0));
  if (!r.has(at, *len)) return false;
  if (c2 != 0) {
    const uint64_t v = r.field(at + (c1 != 0 ? 5 : 1), 0, 32);
    if (v == 0xFACEFACE) dnx_pi_set_udh_marker(rec, 1);
    if (!dnx_pi_terminator_inlif(rec) && dnx_pi_in_lif(rec) == 0) dnx_pi_set_in_lif(rec, v & 0x7FFFF);
  }
  return true;
}

inline bool in_list(uint32_t v, std::initializer_list<uint32_t> l) {
  for (uint32_t x : l)
    if (x == v) return true;
  return false;
}

// 0 or 14, as the library's Jericho2 parser.
inline int parse(spp_ctx *ctx, dnx_fwd_punt_info *rec) {
  reader r{ctx->data, ctx->data_len};
  std::memset(rec, 0, sizeof *rec);
  const uint64_t b11 = r.field(11, 0, 8), b10 = r.field(10, 0, 8), b9 = r.field(9, 0, 8);
  if (!r.ok || !r.has(0, 14)) return 14;
  dnx_pi_set_unit(rec, ((b11 & 31) + 15) % 32);
  dnx_pi_set_alt_trap_space(rec, b11 >> 5 & 1);
  dnx_pi_set_carrier_flag6(rec, b11 >> 6 & 1);
  dnx_pi_set_src_slot(rec, b10 & 15);
  dnx_pi_set_slot_invalid(rec, b10 > 15);
  rec->rack = uint8_t(b9);
  const int64_t H = 14;
  ftmh_info f{};
  if (!ftmh(r, H, rec, &f) || !f.pph) return 14;
  pph_info p{};
  if (!pph(r, H + f.len, true, rec, &p)) return 14;
  rec->pph_fwd_offset = uint8_t(p.offset);
  const pph_info outer = p;
  int64_t off = f.len + p.len;
  const int kind = rec->trap_code == 199 ? 0 : punthdr::dnx_fwd_second_header_kind(rec);
  int64_t n = 0;
  if (kind == 0) {
    if (!udh(r, H + off, rec, &n)) return 14;
    off += n;
  } else {
    const uint8_t trap = rec->trap_code, tm = rec->tm_action;
    const uint64_t fwd = dnx_pi_fwd_code(rec);
    punthdr::dnx_fwd_is_oam_sysport(rec);
    if (!dnx_pi_oam_punt(rec)) {
      if (!udh(r, H + off, rec, &n)) return 14;
      off += n;
    }
    if (dnx_pi_src_sysport(rec) == 0 && in_list(rec->trap_code, {136, 158, 174, 185})) {
      dnx_pi_set_oam_lif_valid(rec, 1);
      dnx_pi_set_oam_punt(rec, 1);
    }
    if (!ftmh(r, H + off, rec, &f) || !f.pph) return 14;
    dnx_pi_set_double_header(rec, 1);
    if (!pph(r, H + off + f.len, kind == 1 || in_list(trap, {136, 158, 174, 182}), rec, &p)) return 14;
    if (kind == 2) {
      rec->trap_code = trap;
      dnx_pi_set_fwd_code(rec, fwd);
      if (dnx_pi_snoop_code(rec) == 2) rec->tm_action = tm;
    }
    if (dnx_pi_oam_punt(rec) && dnx_pi_out_lif(rec) && !f.b73) dnx_pi_set_oam_lif_valid(rec, 1);
    off += f.len + p.len;
    if (!udh(r, H + off, rec, &n)) return 14;
    off += n;
  }
  if (rec->trap_code == 182) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  if (f.ase >= 0 && dnx_pi_ase_mark(rec) == 0) {
    if (G_oam_cfm_dm_sw_ts_punt) ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, 0);
    else if (r.field(f.ase, 47, 1) == 0) ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, r.field(f.ase, 5, 34));
  }
  dnx_fwd_trap_punt_info(rec->trap_code, rec);
  if (punthdr::dnx_decode_custom_oam_ts_hdr_check(kind, rec, 0) == 1) {
    if (!r.has(H + off, 9)) return 14;
    if (r.field(H + off, 3, 1) == 0) {
      ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, r.field(H + off, 4, 34));
      dnx_pi_set_oam_ts_taken(rec, 1);
    } else {
      const uint8_t image0 = uint8_t(1u << 6 | r.field(H + off, 4, 2));
      const uint32_t ns = uint32_t(r.field(H + off, 4, 32));
      ctx->oam_ts[0] = image0;
      std::memcpy(ctx->oam_ts + 1, &ns, 4);
      ctx->oam_ts[5] = 0;
    }
    off += 9;
  }
  if (rec->punt_reason == 126) off += rec->pph_fwd_offset;
  const int64_t room = r.len - H;
  auto fits = [&](int64_t v) { return v >= 0 && v <= 255 && v <= room; };
  if (!fits(off)) return 14;
  rec->hdr_len = uint8_t(off);
  const int64_t P = H + off;
  if (!r.has(P, 14)) return 14;
  uint64_t t = r.field(P + 12, 0, 16);
  int64_t l2len = 14;
  if (t == 0x8100 || t == 0x88A8 || t == 0x9100 || t == 0x9200) {
    const uint64_t next = r.field(P + 16, 0, 16);
    if (!r.ok) return 14;
    if (next == 0x8100) {
      t = r.field(P + 20, 0, 16);
      l2len = 22;
    } else {
      t = next;
      l2len = 18;
    }
    if (!r.ok) return 14;
  }
  const auto &s = punthdr::g_settings;
  const uint64_t sp = dnx_pi_src_sysport(rec);
  const bool rcy = sp != 0 && (sp == s.rcy_136 || sp == s.rcy_137);
  if (t == 0x8809) {
    rec->subtype = uint8_t(r.field(P + 14, 0, 8));
    if (!r.ok) return 14;
  } else if (rec->punt_reason == 126 && t == 0x0800 && dnx_pi_trap_qualifier(rec) != 3) {
    dnx_pi_set_trap_qualifier(rec, 0);
  }
  if (rec->tm_action == 1) {
    if (rcy) {
      t = r.field(P + 28, 0, 16);
      if (!r.ok) return 14;
    }
    dnx_fwd_convert_snoop_to_punt_info(uint16_t(t), rec);
  } else {
    dnx_fwd_convert_trap_pkt_to_punt_info(uint16_t(t), rec);
    if (rec->punt_reason == 70)
      rec->subtype = uint8_t(bcmdpa_convert_bcm_trap_to_oam_subtype(rec->trap_code, uint16_t(dnx_pi_trap_qualifier(rec))));
  }
  const bool ip = t == 0x0800 || t == 0x86DD, mpls = t == 0x8847 || t == 0x8848;
  const unsigned layer = dnx_pi_fwd_layer(rec);
  if (mpls) {
    if (!(dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21)) {
      dnx_pi_set_in_lif(rec, 0);
      dnx_pi_set_in_rif(rec, 0);
    }
  } else if (ip) {
    const int64_t iph = layer == 1 ? P : P + l2len;
    const uint64_t ihl = r.field(iph, 4, 4), proto = r.field(iph + 9, 0, 8);
    if (!r.ok) return 14;
    if (proto == 47) {
      const uint64_t inner = r.field(iph + int64_t(ihl) * 4 + 2, 0, 16);
      if (!r.ok) return 14;
      if (inner == 0x8847) {
        dnx_pi_set_in_lif(rec, 0);
        dnx_pi_set_in_rif(rec, 0);
        if (s.lc || (s.rp_datapath && rec->trap_code == 31)) {
          dnx_pi_set_trap_qualifier(rec, 1);
          rec->pkt_type = 1;
        } else {
          dnx_pi_set_gre_mpls(rec, 1);
        }
      }
    }
  }
  dnx_fwd_fix_srv6_packet_pkt_type(rec, uint16_t(t));
  int64_t hdr = rec->hdr_len;
  if (rcy) {
    hdr = off + 30;
    const uint64_t rif = dnx_pi_in_rif(rec);
    if (rif == 0 || (punthdr::g_bank25.min.load() <= rif && rif <= punthdr::g_bank25.max.load()))
      dnx_pi_set_in_rif(rec, dnx_pi_in_lif(rec) & 0x3FFFF);
    if (rec->pkt_type == 0 && dnx_pi_trap_qualifier(rec) == 24) {
      const uint64_t v = r.field(P + 30, 0, 4);
      if (!r.ok) return 14;
      if (v == 4) rec->pkt_type = 1;
      if (v == 6) rec->pkt_type = 2;
    }
  }
  int64_t d = off;
  if (ip && layer == 1) d += l2len;
  if (kind != 0 && dnx_pi_vsi(rec) != 0xFFFF) d -= 9;
  if (dnx_pi_oam_ts_taken(rec)) d -= 9;
  int64_t fwd = rec->fwd_hdr_offset + d;
  if (mpls && rec->punt_reason == 27 && outer.b21 && rec->pph_fwd_offset != 0)
    fwd = d + l2len + ((layer == 4 && outer.code == 1) ? 4 : 0);
  if (dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21) {
    hdr += rec->pph_fwd_offset;
    fwd += rec->pph_fwd_offset;
  }
  if (!fits(hdr) || !fits(fwd)) return 14;
  rec->hdr_len = uint8_t(hdr);
  rec->fwd_hdr_offset = uint8_t(fwd);
  return 0;
}

}  // namespace punthdr_ref
