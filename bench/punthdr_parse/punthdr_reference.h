// A straightforward Jericho2 punt parser written from the header tables: a generic bit reader takes each field by
// its wire bit position, one field at a time, bit by bit, checked against the packet's end. It follows the same
// steps as the library's parser and is the benchmark's peer and the fuzz target's oracle. The trap table, the
// conversions and the one-time caches are the library's (they are not header parsing).
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "hostos/spp/spp.h"
#include "hostos/trap/trap.h"
#include "hostos/time/hostos_time.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

namespace punthdr_ref {

// Reads are bounds-checked one by one, so callers may take several fields in a row and test ok
// once afterwards, before trusting any of the values.
struct reader {
  const uint8_t *p;
  int64_t len;  // bytes of the packet
  // Sticky: nothing sets it back to true, so a failed read stays visible to whichever check comes
  // next, even in a later header.
  bool ok = true;
  // Field of `width` bits starting `first` bits after byte `at`.
  uint64_t field(int64_t at, unsigned first, unsigned width) {
    // Bits count from the most significant end of each byte. For bytes 0x12 0x34, field(0, 4, 8)
    // takes bits 4 to 11 and returns 0x23.
    uint64_t v = 0;
    for (unsigned i = 0; i < width; i++) {
      const int64_t bit = at * 8 + first + i;
      // A negative at is refused on its own, because a large enough first could otherwise carry
      // the bit position back into the packet.
      if (at < 0 || bit / 8 >= len) {
        ok = false;
        return 0;
      }
      v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
  }
  // Unlike field, this leaves ok alone, so the caller must act on the result. A range that ends
  // exactly at len passes.
  bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at + n <= len; }
};

// The zeroed record with the carrier's punt fields; false when the carrier is cut.
inline bool carrier(reader &r, dnx_fwd_punt_info *rec) {
  // Clearing comes before any check, so a cut packet still leaves a zeroed record. Later steps
  // rely on the zeros, since several fields are written only in some branches.
  std::memset(rec, 0, sizeof *rec);
  const uint64_t b11 = r.field(11, 0, 8), b10 = r.field(10, 0, 8), b9 = r.field(9, 0, 8);
  // ok covers bytes 9 to 11 only; has makes sure of the full 14 bytes, after which both parsers
  // start at H.
  if (!r.ok || !r.has(0, 14)) return false;
  // The low five bits are rotated by 15 within 0 to 31: 17 gives unit 0 and 20 gives unit 3.
  dnx_pi_set_unit(rec, ((b11 & 31) + 15) % 32);
  dnx_pi_set_alt_trap_space(rec, b11 >> 5 & 1);
  dnx_pi_set_carrier_flag6(rec, b11 >> 6 & 1);
  dnx_pi_set_src_slot(rec, b10 & 15);
  // A set bit in the upper nibble marks the slot invalid, yet the low nibble is stored all the
  // same: 0x23 gives slot 3 and invalid.
  dnx_pi_set_slot_invalid(rec, b10 > 15);
  rec->rack = uint8_t(b9);
  return true;
}

// len runs from the header's start to the end of its last extension, while ase is an absolute byte
// position in the packet, or -1 when that extension is absent.
struct ftmh_info {
  int64_t len;
  bool pph, b73;
  int64_t ase;
};

// Fields go into the record before ok is tested, so a false return leaves it partly written. For a
// double header this runs twice, and the second header's values replace the first's.
inline bool ftmh(reader &r, int64_t at, dnx_fwd_punt_info *rec, ftmh_info *o) {
  dnx_pi_set_pkt_size(rec, r.field(at, 0, 14));
  dnx_pi_set_tc(rec, r.field(at, 14, 3));
  dnx_pi_set_src_sysport(rec, r.field(at, 17, 16));
  rec->tm_action = uint8_t(r.field(at, 43, 2));
  dnx_pi_set_out_lif(rec, r.field(at, 46, 22) & 0x7FFFF);
  // These flags all sit in byte 9, so reading them also proves that the 10-byte base header is
  // present. Each of them except b74 stands for an extension.
  const bool b73 = r.field(at, 73, 1), b74 = r.field(at, 74, 1), b75 = r.field(at, 75, 1);
  const bool b76 = r.field(at, 76, 1), b77 = r.field(at, 77, 1), b78 = r.field(at, 78, 1);
  if (!r.ok) return false;
  int64_t pos = at + 10;
  // The extensions follow in a fixed order and each moves pos, so these steps can't be reordered.
  // The first two depend on configuration, the rest on flags in the packet.
  if (G_dnx_fwd_info.lb_ext) pos += 3;
  if (G_dnx_fwd_info.stacking_ext) {
    const uint64_t v = r.field(pos, 0, 16);
    if (!r.ok) return false;
    // The low nine bits are the port and the top two the unit, which replaces the one from the
    // carrier: 0x8005 gives port 5 and unit 2.
    dnx_pi_set_src_pp_port(rec, v & 0x1FF);
    dnx_pi_set_unit(rec, v >> 14);
    pos += 2;
  }
  // The result is dropped here, whereas j1_ftmh_at uses it to choose the header kind. The call
  // follows the stacking word so that the record it receives already has that unit.
  punthdr::dnx_fwd_is_oam_sysport(rec);
  if (b78) pos += 2;
  if (b75) {
    const uint64_t d = r.field(pos, 0, 24);
    if (!r.ok) return false;
    // The extension's value replaces the out LIF from the base header only for action 1; otherwise
    // its three bytes are just skipped.
    if (rec->tm_action == 1) dnx_pi_set_out_lif(rec, d & 0x7FFFF);
    pos += 3;
  }
  // parse passes the same ftmh_info for both headers, so without this reset the second header
  // could appear to have the first one's extension.
  o->ase = -1;
  if (b76) {
    const uint64_t last = r.field(pos, 40, 8);
    if (!r.ok) return false;
    // An even last byte clears the mark and a low nibble of 1 sets it. Any other odd value, such
    // as 0x03, leaves the mark from before, possibly from the first header.
    if (!(last & 1)) dnx_pi_set_ase_mark(rec, 0);
    if ((last & 0xF) == 1) dnx_pi_set_ase_mark(rec, 1);
    o->ase = pos;
    pos += 6;
  }
  // These extensions are skipped without a bounds check; a cut one shows up when something after
  // it is read.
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

// with_fhei controls only whether the FHEI is decoded. Its bytes count in len either way, so the
// caller can always step over it.
inline bool pph(reader &r, int64_t at, bool with_fhei, dnx_fwd_punt_info *rec, pph_info *o) {
  // b22 and fd overlap on purpose of the layout: with b21 set, bit 22 is a flag and the low 16
  // bits of fd are the VSI; with b21 clear, all 17 bits are one value.
  const uint64_t b21 = r.field(at, 21, 1), b22 = r.field(at, 22, 1), fd = r.field(at, 22, 17);
  const uint64_t lif = r.field(at, 39, 22), learn = r.field(at, 77, 1), code = r.field(at, 78, 2);
  const uint64_t lif4 = r.field(at, 80, 1), lif3 = r.field(at, 81, 2), off = r.field(at, 83, 7);
  const uint64_t layer = r.field(at, 90, 5);
  if (!r.ok) return false;
  dnx_pi_set_fwd_layer(rec, layer);
  // With b21 set and b22 clear nothing is written, so the LIF, RIF, VSI and offset keep what they
  // had: zero from the carrier step, or the first header's values.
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
      // 0xFFFF stands for no VSI; parse compares against it when it corrects the forwarding offset
      // at the end.
      dnx_pi_set_vsi(rec, 0xFFFF);
    } else {
      dnx_pi_set_vsi_fd(rec, fd);
      rec->fwd_hdr_offset = uint8_t(off);
    }
  }
  dnx_pi_set_fwd_code(rec, 7);
  // The check gets the whole 22-bit value, not the 19 bits kept in the record. It must follow the
  // assignments above because it overrides the RIF.
  if (dnx_fwd_is_terminator_inlif(uint32_t(lif))) {
    dnx_pi_set_src_pp_port(rec, 0);
    dnx_pi_set_in_rif(rec, 0);
    dnx_pi_set_terminator_inlif(rec, 1);
  }
  // This tests a code set before this call's own trap is decoded, such as the one left by the
  // first of two headers. It comes last so that its RIF wins over the choices above.
  if (dnx_pi_snoop_code(rec)) {
    dnx_pi_set_in_rif(rec, lif & 0x3FFFF);
    rec->tm_action = 1;
  }
  // FHEI length in bytes, indexed by the two-bit code, which can't go past the table.
  static constexpr int64_t kLen[4] = {0, 3, 5, 8};
  if (with_fhei && code != 0) {
    const int64_t f = at + 12;
    uint64_t q = 0, id = 0;
    // The layouts differ in size, but in each the trap id ends four bits before the FHEI does: at
    // bit 20 of 24, 36 of 40 and 60 of 64.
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
    // trap_code is one byte, so a failed lookup or a code above 255 ends the parse instead of
    // being truncated.
    if (tc < 0 || tc >= 256) return false;
    rec->trap_code = uint8_t(tc);
    // The code stored here affects the next pph call, and value 2 also makes parse restore the
    // first header's tm_action.
    if (tc == 52) dnx_pi_set_snoop_code(rec, 1);
    if (tc == 47) dnx_pi_set_snoop_code(rec, 2);
  }
  // Example: code 2 with learn set and lif3 equal to 1 gives 12 + 5 + 19 + 0 + 3 = 39 bytes.
  o->len = 12 + kLen[code] + (learn ? 19 : 0) + (lif4 ? 4 : 0) + 3 * int64_t(lif3);
  o->code = unsigned(code);
  o->b21 = b21;
  o->offset = unsigned(off);
  return true;
}

inline bool udh(reader &r, int64_t at, dnx_fwd_punt_info *rec, int64_t *len) {
  *len = 0;
  // In this parser udh_len only says whether the header exists; its size comes from the packet.
  // The Jericho path uses udh_len itself as the size.
  if (G_dnx_fwd_info.udh_len == 0) return true;
  // The first byte holds four two-bit codes, and each nonzero one adds four bytes. 0x50 sets c1
  // and c2, so the length is 9.
  const uint64_t c1 = r.field(at, 0, 2), c2 = r.field(at, 2, 2), c3 = r.field(at, 4, 2), c4 = r.field(at, 6, 2);
  if (!r.ok) return false;
  *len = 1 + 4 * ((c1 != 0) + (c2 != 0) + (c3 != 0) + (c4 != 0));
  if (!r.has(at, *len)) return false;
  if (c2 != 0) {
    // The second word moves from offset 1 to 5 when the first is present. The length check above
    // already covers it, so ok needs no test here.
    const uint64_t v = r.field(at + (c1 != 0 ? 5 : 1), 0, 32);
    if (v == 0xFACEFACE) dnx_pi_set_udh_marker(rec, 1);
    // The word only fills a gap: a LIF found in the PPH, or a terminator, takes precedence.
    if (!dnx_pi_terminator_inlif(rec) && dnx_pi_in_lif(rec) == 0) dnx_pi_set_in_lif(rec, v & 0x7FFFF);
  }
  return true;
}

inline bool in_list(uint32_t v, std::initializer_list<uint32_t> l) {
  for (uint32_t x : l)
    if (x == v) return true;
  return false;
}

// The Ethertype at P through up to two VLAN tags, and the L2 length.
inline bool ether(reader &r, int64_t P, uint64_t *type, int64_t *l2len) {
  if (!r.has(P, 14)) return false;
  uint64_t t = r.field(P + 12, 0, 16);
  *l2len = 14;
  if (t == 0x8100 || t == 0x88A8 || t == 0x9100 || t == 0x9200) {
    // After any accepted outer tag, only 0x8100 counts as a second one. Two tags give length 22
    // and a single tag 18; a further tag would be returned as the type.
    const uint64_t next = r.field(P + 16, 0, 16);
    if (next == 0x8100) {
      t = r.field(P + 20, 0, 16);
      *l2len = 22;
    } else {
      t = next;
      *l2len = 18;
    }
  }
  *type = t;
  return r.ok;
}

// 0 or 14, as the library's Jericho2 parser.
inline int parse(spp_ctx *ctx, dnx_fwd_punt_info *rec) {
  reader r{ctx->data, ctx->data_len};
  if (!carrier(r, rec)) return 14;
  const int64_t H = 14;
  ftmh_info f{};
  if (!ftmh(r, H, rec, &f) || !f.pph) return 14;
  pph_info p{};
  if (!pph(r, H + f.len, true, rec, &p)) return 14;
  // Only the first PPH supplies this field; a second pph call leaves it alone.
  rec->pph_fwd_offset = uint8_t(p.offset);
  // p is reused for the second header, but the MPLS offset rule near the end needs b21 and the
  // code of the first.
  const pph_info outer = p;
  int64_t off = f.len + p.len;
  // Kind 0 means a single header set. With kind 1 the inner trap replaces the outer one; with kind
  // 2 the outer trap is kept. Trap 199 is treated as single without asking.
  const int kind = rec->trap_code == 199 ? 0 : punthdr::dnx_fwd_second_header_kind(rec);
  int64_t n = 0;
  if (kind == 0) {
    if (!udh(r, H + off, rec, &n)) return 14;
    off += n;
  } else {
    // Saved before the second header pair overwrites them; kind 2 puts them back below.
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
    // off stays at the start of the second pair until both headers are read, because f.len and
    // p.len are relative to it.
    if (!ftmh(r, H + off, rec, &f) || !f.pph) return 14;
    dnx_pi_set_double_header(rec, 1);
    // For kind 2 the FHEI is decoded only for these outer traps. It then still supplies the
    // qualifier, although the trap code is restored just after.
    if (!pph(r, H + off + f.len, kind == 1 || in_list(trap, {136, 158, 174, 182}), rec, &p)) return 14;
    if (kind == 2) {
      rec->trap_code = trap;
      dnx_pi_set_fwd_code(rec, fwd);
      // pph forces tm_action to 1 whenever a snoop code is already set; code 2 has to keep the
      // first header's action.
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
  // f now describes the last FTMH read. The mark can also be 0 merely because nothing set it, so
  // the extension's final bit is tested again before its 34-bit time is used.
  if (f.ase >= 0 && dnx_pi_ase_mark(rec) == 0) {
    if (G_oam_cfm_dm_sw_ts_punt) ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, 0);
    else if (r.field(f.ase, 47, 1) == 0) ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, r.field(f.ase, 5, 34));
  }
  dnx_fwd_trap_punt_info(rec->trap_code, rec);
  if (punthdr::dnx_decode_custom_oam_ts_hdr_check(kind, rec, 0) == 1) {
    if (!r.has(H + off, 9)) return 14;
    // Bit 3 selects the form: clear means a 34-bit time for the context, set means the six-byte
    // image. The header takes nine bytes in both cases.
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
  // Lengths are stored in one byte and must stay within the packet after the carrier. Without this
  // test the casts below would wrap without notice.
  auto fits = [&](int64_t v) { return v >= 0 && v <= 255 && v <= room; };
  if (!fits(off)) return 14;
  rec->hdr_len = uint8_t(off);
  const int64_t P = H + off;
  uint64_t t = 0;
  int64_t l2len = 0;
  if (!ether(r, P, &t, &l2len)) return 14;
  const auto &s = punthdr::g_settings;
  const uint64_t sp = dnx_pi_src_sysport(rec);
  // The test for zero keeps a source port of 0 from matching a recycle port setting that is itself
  // 0.
  const bool rcy = sp != 0 && (sp == s.rcy_136 || sp == s.rcy_137);
  if (t == 0x8809) {
    rec->subtype = uint8_t(r.field(P + 14, 0, 8));
    if (!r.ok) return 14;
  } else if (rec->punt_reason == 126 && t == 0x0800 && dnx_pi_trap_qualifier(rec) != 3) {
    dnx_pi_set_trap_qualifier(rec, 0);
  }
  if (rec->tm_action == 1) {
    // On a recycle port the Ethertype that matters is 28 bytes into the frame. It replaces t for
    // all the checks below, while l2len keeps the outer frame's length.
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
    // MPLS packets lose their LIF and RIF, except in the one combination that also adds
    // pph_fwd_offset to both lengths at the end.
    if (!(dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21)) {
      dnx_pi_set_in_lif(rec, 0);
      dnx_pi_set_in_rif(rec, 0);
    }
  } else if (ip) {
    const int64_t iph = layer == 1 ? P : P + l2len;
    const uint64_t ihl = r.field(iph, 4, 4), proto = r.field(iph + 9, 0, 8);
    if (!r.ok) return 14;
    // Protocol 47 is GRE, whose protocol type is two bytes in. With an IHL of 5 that is iph + 22,
    // and 0x8847 there means MPLS inside.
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
    // The 30 bytes reach just past the Ethertype read at P + 28, so P + 30 below is the start of
    // the inner payload.
    hdr = off + 30;
    const uint64_t rif = dnx_pi_in_rif(rec);
    // A RIF that is zero or inside the bank's range, both ends included, is replaced by the low 18
    // bits of the LIF.
    if (rif == 0 || (punthdr::g_bank25.min.load() <= rif && rif <= punthdr::g_bank25.max.load()))
      dnx_pi_set_in_rif(rec, dnx_pi_in_lif(rec) & 0x3FFFF);
    if (rec->pkt_type == 0 && dnx_pi_trap_qualifier(rec) == 24) {
      // The first nibble of an IP header is its version: 4 gives packet type 1, 6 gives type 2,
      // and other values leave the type at 0.
      const uint64_t v = r.field(P + 30, 0, 4);
      if (!r.ok) return 14;
      if (v == 4) rec->pkt_type = 1;
      if (v == 6) rec->pkt_type = 2;
    }
  }
  int64_t d = off;
  if (ip && layer == 1) d += l2len;
  // These corrections take bytes counted in off back out of the forwarding offset. With off 60, a
  // stored offset of 14 and only the timestamp taken, fwd is 14 + 51 = 65.
  if (kind != 0 && dnx_pi_vsi(rec) != 0xFFFF) d -= 9;
  if (dnx_pi_oam_ts_taken(rec)) d -= 9;
  int64_t fwd = rec->fwd_hdr_offset + d;
  if (mpls && rec->punt_reason == 27 && outer.b21 && rec->pph_fwd_offset != 0)
    fwd = d + l2len + ((layer == 4 && outer.code == 1) ? 4 : 0);
  if (dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21) {
    hdr += rec->pph_fwd_offset;
    fwd += rec->pph_fwd_offset;
  }
  // Tested again because the steps above can push either value below zero or past 255.
  if (!fits(hdr) || !fits(fwd)) return 14;
  rec->hdr_len = uint8_t(hdr);
  rec->fwd_hdr_offset = uint8_t(fwd);
  return 0;
}

}  // namespace punthdr_ref

// ---- The Jericho (non-native) path, step by step with the same bit reader ----

namespace punthdr_ref {

// kind is 2 when a timestamp header follows, 3 when a PPH follows directly and 14 when there is
// neither. dest is kept because parse_j1 later compares it and may store it as the source port.
struct j1_ftmh {
  int64_t len;
  int kind;
  uint64_t pph_type, dest;
};

inline bool j1_ftmh_at(reader &r, int64_t at, dnx_fwd_punt_info *rec, j1_ftmh *o) {
  dnx_pi_set_pkt_size(rec, r.field(at, 0, 14));
  dnx_pi_set_tc(rec, r.field(at, 14, 3));
  dnx_pi_set_src_sysport(rec, r.field(at, 17, 16));
  o->dest = r.field(at, 33, 8);
  rec->tm_action = uint8_t(r.field(at, 43, 2));
  o->pph_type = r.field(at, 45, 2);
  dnx_pi_set_out_lif(rec, r.field(at, 48, 20) & 0x7FFFF);
  const bool dsp = r.field(at, 68, 1);
  if (!r.ok) return false;
  o->len = 9;
  if (dsp) {
    o->len += 2;
    // For action 1 the extension's 16 bits replace the out LIF taken from the base header.
    if (rec->tm_action == 1) dnx_pi_set_out_lif(rec, r.field(at + 9, 0, 16));
  }
  if (G_dnx_fwd_info.lb_ext) o->len += 1;
  if (G_dnx_fwd_info.stacking_ext) {
    const uint64_t v = r.field(at + 12, 0, 16);
    // Example: 0x1A05 gives port 5, high port bit 1 and unit 3.
    dnx_pi_set_src_pp_port(rec, v & 0x1FF);
    dnx_pi_set_src_port_hi(rec, v >> 9 & 1);
    dnx_pi_set_unit(rec, v >> 11 & 7);
    o->len += 2;
  }
  if (!r.ok) return false;
  o->kind = o->pph_type == 0 ? 14 : o->pph_type == 3 ? 2 : 3;
  // An OAM source port overrides the type bits, so even type 0 goes on to a PPH and type 3 is not
  // read as having a timestamp header.
  if (punthdr::dnx_fwd_is_oam_sysport(rec)) o->kind = 3;
  return true;
}

struct j1_ts {
  // The zero defaults look the same as a type 0 header, so parse_j1 tracks separately whether a
  // timestamp header was really present.
  uint64_t type = 0, sub = 0, flag = 0, sec = 0, ns = 0;
};

inline j1_ts j1_ts_at(reader &r, int64_t at) {
  return j1_ts{r.field(at, 0, 2), r.field(at, 2, 3), r.field(at, 5, 1), r.field(at, 6, 2), r.field(at, 8, 32)};
}

inline void j1_ts_apply(reader &r, int64_t at, const j1_ts &t, spp_ctx *ctx) {
  // Type 0 yields a 34-bit time: sec 2 and ns 5 give 0x200000005. Other types keep all six bytes
  // as an image, with the middle four stored in host byte order.
  if (t.type == 0) {
    ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, t.sec << 32 | t.ns);
    return;
  }
  ctx->oam_ts[0] = uint8_t(r.field(at, 0, 8));
  const uint32_t ns = uint32_t(t.ns);
  std::memcpy(ctx->oam_ts + 1, &ns, 4);
  ctx->oam_ts[5] = uint8_t(r.field(at, 40, 8));
}

// Both callers check for six bytes first, so the reads here can't fail.
inline void j1_trailer_image(reader &r, int64_t at, spp_ctx *ctx) {
  ctx->oam_ts[0] = uint8_t(1u << 6 | r.field(at, 4, 2));
  const uint32_t ns = uint32_t(r.field(at, 4, 32));
  std::memcpy(ctx->oam_ts + 1, &ns, 4);
  ctx->oam_ts[5] = 0;
}

// ext counts what follows the seven-byte base, FHEI included, and f is the forwarding code.
struct j1_pph {
  int kind, code;
  uint64_t f, off;
  int64_t ext;
};

inline bool j1_pph_at(reader &r, int64_t at, dnx_fwd_punt_info *rec, j1_pph *o) {
  const bool alt = dnx_pi_alt_trap_space(rec);
  const uint64_t eei = r.field(at, 0, 1), learn = r.field(at, 1, 1), raw = r.field(at, 2, 2), f = r.field(at, 4, 4);
  const uint64_t off = r.field(at, 8, 7), snoop = r.field(at, 16, 2), vsi = r.field(at, 22, 16);
  const uint64_t lif = r.field(at, 38, 18);
  if (!r.ok) return false;
  // A punt already marked as OAM is handled as code 1 whatever the header says, which also fixes
  // its FHEI length at 3. The mark must therefore be set before this call.
  const int c = dnx_pi_oam_punt(rec) ? 1 : int(raw);
  // Captured before the code below can force tm_action to 1, so kind follows the action in the
  // FTMH.
  const bool tm1 = rec->tm_action == 1;
  // Kinds 11 to 13 are the ones whose FHEI gets decoded; for example f 7 with c 2 gives 12.
  // Combinations not listed stay at 17.
  int kind = 17;
  if (f == 0) kind = c == 1 ? 4 : c == 2 ? 5 : 17;
  else if ((f >= 1 && f <= 4) || f == 11) kind = c == 3 ? (tm1 ? 13 : 7) : c != 1 ? 17 : (alt && tm1 ? 11 : 6);
  else if (f == 5) kind = c == 1 ? 8 : c == 2 ? 9 : 17;
  else if (f == 7) kind = c == 0 ? 17 : 10 + c;
  dnx_pi_set_in_lif(rec, lif);
  // The meaning of the 16-bit field depends on f. For 0 it is the VSI; otherwise it is normally
  // the RIF, and the LIF takes its place when the field is unset in the alternate trap space.
  if (f == 0) {
    dnx_pi_set_vsi(rec, vsi);
    dnx_pi_set_in_rif(rec, lif);
  } else if (f <= 5 || f == 11) {
    dnx_pi_set_vsi(rec, 0xFFFF);
    dnx_pi_set_in_rif(rec, (snoop == 1 || (alt && vsi == 0xFFFF)) ? lif : vsi);
  } else {
    dnx_pi_set_in_rif(rec, (alt && vsi == 0xFFFF) ? lif : vsi);
  }
  dnx_pi_set_fwd_code(rec, f);
  // In the alternate space an existing snoop code survives and wins; otherwise this header's own
  // two bits replace it.
  if (alt && dnx_pi_snoop_code(rec)) {
    dnx_pi_set_in_rif(rec, lif);
    rec->tm_action = 1;
  } else {
    dnx_pi_set_snoop_code(rec, snoop);
  }
  static constexpr int64_t kLen[4] = {0, 3, 5, 8};
  *o = j1_pph{kind, c, f, off, kLen[c] + (eei ? 3 : 0) + (learn ? 5 : 0)};
  return true;
}

inline bool j1_fhei_at(reader &r, int64_t at, int kind, dnx_fwd_punt_info *rec) {
  // The qualifier and id fill the last three bytes of each layout: bytes 0 to 2 of 3, 2 to 4 of 5,
  // and 5 to 7 of 8.
  const unsigned q0 = kind == 11 ? 0 : kind == 12 ? 16 : 40;
  const uint64_t q = r.field(at, q0, 16), id = r.field(at, q0 + 16, 8);
  if (!r.ok) return false;
  dnx_pi_set_trap_qualifier(rec, q);
  const int tc = dnx_trap_id_to_trap_code(uint32_t(id), dnx_pi_alt_trap_space(rec));
  if (tc < 0 || tc >= 256) return false;
  rec->trap_code = uint8_t(tc);
  if (dnx_pi_alt_trap_space(rec) && tc == 52) dnx_pi_set_snoop_code(rec, 1);
  return true;
}

inline bool j1_udh_at(reader &r, int64_t at, dnx_fwd_punt_info *rec) {
  const uint64_t b0 = r.field(at, 0, 8), v = r.field(at + 1, 0, 16);
  // The value is dropped; the read only makes ok fail when the fifth byte is missing.
  r.field(at + 4, 0, 8);
  if (!r.ok) return false;
  dnx_pi_set_vsi(rec, v & 0x1FFF);
  if (b0 & 0xF) dnx_pi_set_udh_flag(rec, 1);
  const uint64_t fc = dnx_pi_fwd_code(rec);
  // When the condition holds, the flag is set or cleared by the comparison. Otherwise an earlier
  // value stays.
  if (fc == 3 || (fc == 7 && dnx_fwd_trap_info_to_pkt_type(rec->trap_code) == 2))
    dnx_pi_set_terminator_inlif(rec, v == 202 || v == 203 || v == 204 || v == 222);
  return true;
}

inline uint64_t j1_now() {
  timespec ts{};
  // A clock failure yields 0, and callers store that as the timestamp.
  if (nano_clock_gettime(&ts) != 0) return 0;
  return uint64_t(uint32_t(ts.tv_sec)) << 32 | uint32_t(ts.tv_nsec);
}

inline bool j1_ext4(reader &r, int64_t at, spp_ctx *ctx) {
  const uint64_t v = r.field(at, 0, 32);
  if (!r.ok) return false;
  // The rotation moves the low two bits to the top, and the shift by 34 then drops them. So 0x0C
  // and 0x0D both add 3 << 34, above the 34-bit time already there.
  const uint64_t rot = (v >> 2 | v << 30) & 0xFFFFFFFFull;
  ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, ctx->timestamp | rot << 34);
  // The software clock, when enabled, replaces the combined value, but the four bytes must still
  // be present.
  if (G_oam_cfm_dm_sw_ts_punt) ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, j1_now());
  return true;
}

// 0, 14 or 95, as the library's Jericho parse; pph_type as it writes it.
inline int parse_j1(spp_ctx *ctx, dnx_fwd_punt_info *rec, uint8_t *pph_type) {
  reader r{ctx->data, ctx->data_len};
  if (!carrier(r, rec)) return 14;
  const bool alt = dnx_pi_alt_trap_space(rec);
  const int64_t H = 14, U = G_dnx_fwd_info.udh_len, room = r.len - H;
  auto fits = [&](int64_t v) { return v >= 0 && v <= 255 && v <= room; };
  const auto &s = punthdr::g_settings;
  auto rcy136 = [&](uint64_t p) { return p != 0 && (p == s.rcy_136 || p == s.rcy_137); };
  auto rcy248 = [&](uint64_t p) { return p != 0 && (p == s.rcy_248 || p == s.rcy_249); };
  j1_ftmh ft{};
  if (!j1_ftmh_at(r, H, rec, &ft)) return 14;
  // Without a PPH there is no trap to decode, so only snooped packets are accepted. The Ethertype
  // is given as 0x8902, the CFM value, without reading the frame.
  if (ft.kind != 2 && ft.kind != 3) {
    if (rec->tm_action != 1 || !fits(ft.len)) return 14;
    dnx_pi_set_snoop_code(rec, 0);
    dnx_fwd_convert_snoop_to_punt_info(0x8902, rec);
    rec->hdr_len = uint8_t(ft.len);
    dnx_pi_set_oam_lif_valid(rec, 1);
    if (pph_type) *pph_type = uint8_t(ft.pph_type);
    return 0;
  }
  int64_t pos = ft.len;
  bool mirror = false, ts_hdr = false, ts0 = false, tsA = false, tsB = false;
  // Holds the most recent timestamp header: the second FTMH's if it has one, otherwise the
  // first's.
  j1_ts last{};
  if (ft.kind == 2) {
    last = j1_ts_at(r, H + pos);
    if (!r.ok) return 14;
    j1_ts_apply(r, H + pos, last, ctx);
    pos += 6;
    ts_hdr = true;
    mirror = rec->tm_action == 2 || rec->tm_action == 3;
    ts0 = last.type == 0;
  }
  // A read past the end returns 0 and skips this block; j1_pph_at then fails, because ok stays
  // false.
  if (r.field(H + pos, 2, 2) == 3) {
    dnx_pi_set_unit(rec, r.field(H + pos + 27, 2, 3));
    if (!r.ok) return 14;
    uint16_t port = 0;
    // This must come before j1_pph_at, which changes how it reads the header once the OAM mark is
    // set.
    if (dpa_fwdlib_get_oam_sysport(rec->rack, uint8_t(dnx_pi_unit(rec)), &port) == 0 && port != 0 &&
        port == dnx_pi_src_sysport(rec))
      dnx_pi_set_oam_punt(rec, 1);
  }
  j1_pph p{};
  if (!j1_pph_at(r, H + pos, rec, &p)) return 14;
  // Kept from the first PPH, while p.off changes if a second one is read. The later steps use
  // both, so they are not interchangeable.
  rec->pph_fwd_offset = uint8_t(p.off);
  pos += 7;
  if (p.kind >= 11 && p.kind <= 13) {
    if (!j1_fhei_at(r, H + pos, p.kind, rec)) return 14;
    if (alt && rec->trap_code == 52) pos += U;
  }
  int64_t hdrs = pos + p.ext, K = 0, taken = 0;
  const int kind2 = punthdr::dnx_fwd_second_header_kind(rec);
  // The second FTMH overwrites the source port, and the recycle checks further down need the first
  // one.
  const uint64_t S0 = dnx_pi_src_sysport(rec);
  if (kind2 == 0) {
    if (U && !j1_udh_at(r, H + hdrs, rec)) return 14;
    hdrs += U;
  } else {
    // Before a second header pair the UDH is present only if the first PPH has a nonzero offset.
    if (p.off) {
      if (U && !j1_udh_at(r, H + hdrs, rec)) return 14;
      hdrs += U;
    }
    const uint8_t T0 = rec->trap_code;
    const uint64_t F0 = dnx_pi_fwd_code(rec);
    // Both flags are set ahead of the second headers because j1_pph_at and the timestamp choice
    // below read them.
    if (T0 == 179 || T0 == 182 || (S0 == 0 && in_list(T0, {136, 158, 174, 185}))) {
      dnx_pi_set_oam_lif_valid(rec, 1);
      dnx_pi_set_oam_punt(rec, 1);
    }
    if (!j1_ftmh_at(r, H + hdrs, rec, &ft)) return 14;
    dnx_pi_set_double_header(rec, 1);
    if (ft.kind != 2 && ft.kind != 3) return 14;
    int64_t pos2 = hdrs + ft.len;
    if (ft.kind == 2) {
      last = j1_ts_at(r, H + pos2);
      if (!r.ok) return 14;
      j1_ts_apply(r, H + pos2, last, ctx);
      pos2 += 6;
      if (alt && dnx_pi_snoop_code(rec) == 1) tsA = tsB = false;
      else if (last.type != 0 || (alt && dnx_pi_oam_lif_valid(rec))) tsA = true, tsB = false;
      else tsA = tsB = true;
    }
    if (!j1_pph_at(r, H + pos2, rec, &p)) return 14;
    pos2 += 7;
    if (kind2 == 1 || in_list(rec->trap_code, {136, 158, 174, 182})) {
      // This is the only source of result 95.
      if (p.kind == 13) return 95;
      if ((p.kind == 11 || p.kind == 12) && !j1_fhei_at(r, H + pos2, p.kind, rec)) return 14;
    }
    if (kind2 == 2) {
      rec->trap_code = T0;
      dnx_pi_set_fwd_code(rec, F0);
    }
    // K is the size of the second header pair, kept apart so that traps 153 and 159 can take it
    // out again.
    K = pos2 - hdrs + p.ext;
    if (dnx_pi_oam_punt(rec) && dnx_pi_out_lif(rec)) {
      dnx_pi_set_oam_lif_valid(rec, 1);
    } else if (rec->trap_code == 159 || rec->trap_code == 153) {
      rec->tm_action = 1;
      dnx_pi_set_oam_lif_valid(rec, 1);
      dnx_pi_set_oam_punt(rec, 1);
    }
    if (rec->trap_code == 188) dnx_pi_set_oam_lif_valid(rec, 0);
    int64_t E = hdrs + K;
    // In the non-alternate space destinations 232, 248 and 249 all end up with no UDH counted: the
    // first is not added, the others are added and then taken off.
    if (!((ft.dest == 232 && !alt) || (alt && dnx_pi_oam_lif_valid(rec)))) E += U;
    if ((ft.dest == 248 || ft.dest == 249) && !alt) E -= U;
    if (tsB && (last.sub == 2 || last.sub == 3)) {
      if (!j1_ext4(r, H + E, ctx)) return 14;
      E += 4;
    }
    if (rec->trap_code == 6 && G_oam_cfm_dm_sw_ts_punt == 1 && !alt) {
      ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, j1_now());
      E += U;
    }
    if (T0 != 190 && T0 != 132 && alt && tsA && !in_list(rec->trap_code, {179, 182, 6}) && !dnx_pi_oam_punt(rec))
      E += 9;
    hdrs = E;
  }
  const uint32_t tc = rec->trap_code;
  if (tc == 179 || tc == 182 || ((tc == 180 || tc == 192) && kind2 == 0)) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
    if (tc == 180 || tc == 192) dnx_pi_set_out_lif(rec, dnx_pi_trap_qualifier(rec));
  }
  if (dnx_pi_src_sysport(rec) == 0 && in_list(tc, {136, 158, 174, 185})) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  if (tc == 153 || tc == 159) {
    // The second pair's own size is replaced by a fixed 64 bytes: with hdrs 100 and K 30 the
    // result is 134.
    hdrs = hdrs - K + 64;
    if (!fits(hdrs)) return 14;
  }
  dnx_fwd_trap_punt_info(tc, rec);
  const bool oamts = punthdr::dnx_decode_custom_oam_ts_hdr_check(kind2, rec, 0) == 1;
  const int64_t P = H + hdrs;
  if (last.type == 1 && !last.flag && alt && tc == 4) {
    if (!r.has(P, 6)) return 14;
    j1_trailer_image(r, P, ctx);
    hdrs += 9;
    taken = 1;
  } else if (alt && (last.type == 0 || last.type == 2) && oamts) {
    const uint64_t v = r.field(P, 0, 48);
    if (!r.ok) return 14;
    // Dropping ten low bits of 48 and keeping 34 leaves bits 4 to 37 of the header, the same
    // position the Jericho2 parser uses.
    ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, (v >> 10) & 0x3FFFFFFFFull);
    dnx_pi_set_oam_ts_taken(rec, 1);
    hdrs += rcy136(dnx_pi_src_sysport(rec)) ? 39 : 9;
    taken = 1;
  }
  if (!alt && (tc == 192 || (tc == 174 && dnx_pi_oam_lif_valid(rec)) ||
               (dnx_pi_src_sysport(rec) == 0 && in_list(tc, {136, 158, 174})))) {
    const j1_ts t = j1_ts_at(r, P);
    // Read only to require the sixth byte; j1_ts_at reads just five.
    r.field(P + 5, 0, 8);
    if (!r.ok) return 14;
    uint32_t sec = 0, ns = 0;
    if (spio_pd_hal_ptp_get_1558_tod(&sec, &ns) != 0) sec = ns = 0;
    if (sec || ns) {
      uint32_t full = 0;
      // The packet has only two bits of seconds, so the full count is worked out with the help of
      // the clock's. If that clock fails or reads zero, the system clock gives the whole time.
      dnx_get_1588_tod_sec_from_dnx_ts(uint32_t(t.sec), sec, &full);
      ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, uint64_t(full) << 32 | t.ns);
    } else {
      ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, j1_now());
    }
    hdrs += 6;
  } else if (ts0 && (last.sub == 2 || last.sub == 3)) {
    if (!j1_ext4(r, P, ctx)) return 14;
    hdrs += 4;
    taken = 1;
  }
  if (!mirror && oamts && (taken == 0 || !alt)) {
    if (!r.has(P, 6)) return 14;
    if (alt) j1_trailer_image(r, P, ctx);
    else j1_ts_apply(r, P, j1_ts_at(r, P), ctx);
    dnx_pi_set_oam_ts_taken(rec, 1);
    hdrs += alt ? 9 : 6;
    taken = 6;
  }
  int64_t hdr = hdrs;
  if (kind2 && tc != 6 && rcy248(S0) && p.off) hdr = hdrs + int64_t(p.off) - U;
  uint64_t t = 0;
  int64_t l2len = 0;
  const bool q3 = dnx_pi_trap_qualifier(rec) == 3;
  // Here the packet starts directly with IPv6. No Ethernet header is read and l2len stays 0.
  if (dnx_pi_terminator_inlif(rec) && int64_t(rec->pph_fwd_offset) == U) {
    dnx_pi_set_no_l2_header(rec, 1);
    t = 0x86DD;
    if (rec->punt_reason == 126 && !q3) dnx_pi_set_trap_qualifier(rec, 2);
  } else {
    const int64_t e = H + hdr;
    if (!ether(r, e, &t, &l2len)) return 14;
    if (rec->punt_reason == 126 && !q3 && (t == 0x86DD || t == 0x0800))
      dnx_pi_set_trap_qualifier(rec, t == 0x86DD ? 2 : 0);
    if (t == 0x8809) {
      rec->subtype = uint8_t(r.field(e + 14, 0, 8));
      if (!r.ok) return 14;
    }
  }
  // Fixed before the trap branch can shorten hdr by U, so later reads still start where the
  // Ethertype was looked for.
  const int64_t P2 = H + hdr;
  if (rec->tm_action >= 2) {
    rec->punt_reason = 130;
    dnx_pi_set_trap_attr(rec, 7);
    dnx_pi_set_oam_lif_valid(rec, rec->tm_action == 3);
  } else if (rec->tm_action == 1) {
    if (alt && rcy136(dnx_pi_src_sysport(rec))) {
      t = r.field(P2 + 28, 0, 16);
      if (!r.ok) return 14;
    }
    dnx_fwd_convert_snoop_to_punt_info(uint16_t(t), rec);
  } else {
    dnx_fwd_convert_trap_pkt_to_punt_info(uint16_t(t), rec);
    if (rec->punt_reason == 70) {
      const uint16_t q = uint16_t(dnx_pi_trap_qualifier(rec));
      rec->subtype = uint8_t(bcmdpa_convert_bcm_trap_to_oam_subtype(rec->trap_code, q));
      hdr -= U;
    }
    if (dnx_pi_trap_qualifier(rec) == 27 && !dnx_pi_in_lif(rec) && !dnx_pi_in_rif(rec)) hdr -= U;
    if (kind2 && rec->trap_code != 6 && rcy248(S0)) {
      rec->punt_reason = 16;
      dnx_pi_set_oam_lif_valid(rec, 1);
      dnx_pi_set_src_sysport(rec, ft.dest);
    }
  }
  dnx_fwd_fix_srv6_packet_pkt_type(rec, uint16_t(t));
  const bool mpls = t == 0x8847 || t == 0x8848;
  const int64_t O = int64_t(p.off);
  const int64_t tk = dnx_pi_oam_ts_taken(rec) ? taken : 0;
  int64_t D = hdr;
  bool gre = false;
  // The result says only whether the packet was long enough; the answer goes into gre. Packets
  // that are not IPv4, or not in the alternate space, pass with gre false.
  auto gre_test = [&]() {
    if (!alt || t != 0x0800) return true;
    const int64_t ip = P2 + l2len;
    const uint64_t ihl = r.field(ip, 4, 4), proto = r.field(ip + 9, 0, 8);
    if (!r.ok) return false;
    if (proto == 47) gre = r.field(ip + int64_t(ihl) * 4 + 2, 0, 16) == 0x8847;
    return r.ok;
  };
  auto lifs0 = [&]() {
    dnx_pi_set_in_lif(rec, 0);
    dnx_pi_set_in_rif(rec, 0);
  };
  if ((!s.lc && !s.rp_datapath) || rec->punt_reason == 126 || dnx_pi_trap_qualifier(rec) == 21) {
    if (!gre_test()) return 14;
    if (gre) lifs0(), dnx_pi_set_gre_mpls(rec, 1);
    if (O) {
      // p.off includes the UDH that D already counts, so U is taken off once: O 30, D 60 and U 5
      // give 85 when there is no timestamp.
      D = O + D - U - tk - (ts_hdr && alt ? (rcy136(dnx_pi_src_sysport(rec)) ? 39 : 9) : 0);
      if (alt && rec->punt_reason == 126) D = hdr + l2len;
    }
  } else if (!s.lc && s.rp_datapath && in_list(rec->trap_code, {32, 33, 34, 163})) {
    if (!gre_test()) return 14;
    if (gre) lifs0(), dnx_pi_set_gre_mpls(rec, 1);
    if (O) D = O + D - U - tk;
  } else if (rcy136(dnx_pi_src_sysport(rec))) {
    const bool nol2 = dnx_pi_no_l2_header(rec);
    if (!alt && !nol2) {
      // Skipping four bits of the tag leaves the 12-bit VLAN ID. The 18 bytes added next are the
      // Ethernet header with that one tag.
      dnx_pi_set_in_rif(rec, r.field(P2 + 14, 4, 12));
      if (!r.ok) return 14;
      D += 18;
      if (!dnx_pi_terminator_inlif(rec) &&
          (dnx_pi_in_rif(rec) != s.rif_vsi_start || !in_list(rec->trap_code, {163, 31, 33})))
        dnx_pi_set_src_sysport(rec, 0);
    } else if (alt) {
      dnx_pi_set_src_sysport(rec, 0);
      if (!ts_hdr) D += 30;
    }
    if (mpls) rec->pkt_type = 3;
    // D already has the 18 bytes added above unless there was no L2 header, so they are taken out
    // again before the PPH offset is applied.
    if (rec->punt_reason == 32 && rec->tm_action == 1 && !alt && O) D = O + D - U - (nol2 ? 0 : 18);
  } else if (mpls) {
    if (rec->punt_reason != 27) {
      lifs0();
    } else if (O) {
      // The label stack starts right after the L2 header for these codes, so l2len is used in
      // place of the PPH offset.
      if (p.f >= 1 && p.f <= 4) {
        D += l2len;
        lifs0();
        rec->pkt_type = p.f <= 2 ? 1 : 2;
      } else {
        D = D + O - U - tk - (alt && ts_hdr ? 9 : 0);
      }
    }
  } else if (O) {
    if (rec->punt_reason == 18 && dnx_pi_terminator_inlif(rec)) {
      D += l2len;
    } else {
      if (!gre_test()) return 14;
      if (gre) {
        // On this branch GRE with MPLS inside is reported through the qualifier and packet type,
        // where the earlier branches set the gre_mpls flag.
        dnx_pi_set_trap_qualifier(rec, 1);
        rec->pkt_type = 1;
        lifs0();
      }
      D = O + D - U - tk - (gre && ts_hdr ? 9 : 0);
    }
  }
  if (!fits(hdr) || !fits(D)) return 14;
  rec->hdr_len = uint8_t(hdr);
  rec->fwd_hdr_offset = uint8_t(D);
  // Comes from the last FTMH read and is written only on success, so after 14 or 95 the caller's
  // value is unchanged. The pointer may be null.
  if (pph_type) *pph_type = uint8_t(ft.pph_type);
  return 0;
}

}  // namespace punthdr_ref
