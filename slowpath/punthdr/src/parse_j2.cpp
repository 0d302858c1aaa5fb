// The Jericho2 punt parser and the parse rules the Jericho parsers share. Every read is checked against the
// packet's length first; a header that runs past the packet, or a length or offset the record cannot hold, fails
// the parse with 14.
#include <array>
#include <cstring>
#include <mutex>

#include "hostos/platform/platform.h"
#include "hostos/spp/spp.h"
#include "hostos/trap/trap.h"
#include "parse_shared.h"
#include "punthdr_internal.h"

namespace punthdr {
namespace {

constexpr int kFtmhJ2Base = 10;
constexpr int kPphJ2Len = 12;
constexpr int kLearnExt = 19;
constexpr int kOamTsTrailer = 9;
constexpr int kKindNoFhei = 17;
constexpr int kPphPresent = 3;

// The second-header kind of a trap code when no earlier rule decides: 1 keeps the inner trap, 2 the outer.
constexpr std::array<uint8_t, 256> make_second_header_kinds() {
  std::array<uint8_t, 256> t{};
  for (int c : {7, 50, 132, 188, 189, 190}) t[c] = 1;
  for (int c : {49, 85, 129, 130, 131, 134, 159, 164, 165, 179, 197, 199}) t[c] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kSecondHeaderKind = make_second_header_kinds();
// OAM traps whose inner headers carry the OAM packet in the alternative trap space.
constexpr std::array<bool, 256> make_oam_inner_traps() {
  std::array<bool, 256> t{};
  for (int c : {136, 158, 174, 182}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kOamInnerTraps = make_oam_inner_traps();

struct ftmh_j2 {
  int32_t len = 0;
  int kind = 0;
  bool bit73 = false;
  int32_t ase = -1;  // frame offset of the ASE, -1 without one
};

// One Jericho2 FTMH at frame offset at.
bool parse_ftmh_j2(const frame &f, int32_t at, dnx_fwd_punt_info *rec, ftmh_j2 *out) {
  if (!f.has(at, kFtmhJ2Base)) return false;
  const uint8_t *h = f.p + at;
  // Bytes 0-7 and 2-9, both inside the base header just checked.
  const uint64_t lo = load_be64(h), hi = load_be64(h + 2);
  ftmh_common_fields(lo, rec);
  dnx_pi_set_out_lif(rec, field<49, 19, 2>(hi));
  int32_t pos = kFtmhJ2Base + (G_dnx_fwd_info.lb_ext ? 3 : 0);
  if (G_dnx_fwd_info.stacking_ext) {
    if (!f.has(at + pos, 2)) return false;
    const uint16_t v = be16(h + pos);
    dnx_pi_set_src_pp_port(rec, v & 0x1FF);
    dnx_pi_set_unit(rec, (v >> 14) & 3);
    pos += 2;
  }
  dnx_fwd_is_oam_sysport(rec);
  if (field<78, 1, 2>(hi)) pos += 2;
  if (field<75, 1, 2>(hi)) {
    if (!f.has(at + pos, 3)) return false;
    if (rec->tm_action == 1) dnx_pi_set_out_lif(rec, bits<5, 19>(h + pos));
    pos += 3;
  }
  out->ase = -1;
  if (field<76, 1, 2>(hi)) {
    if (!f.has(at + pos, 6)) return false;
    const uint8_t last = h[pos + 5];
    if ((last & 1) == 0) dnx_pi_set_ase_mark(rec, 0);
    if ((last & 0xF) == 1) dnx_pi_set_ase_mark(rec, 1);
    out->ase = at + pos;
    pos += 6;
  }
  pos += (field<77, 1, 2>(hi) ? 3 : 0) + (field<73, 1, 2>(hi) ? 4 : 0);
  out->len = pos;
  out->bit73 = field<73, 1, 2>(hi) != 0;
  out->kind = field<74, 1, 2>(hi) ? kPphPresent : kParseFail;
  return true;
}

struct pph_j2 {
  int fhei_kind = kKindNoFhei;
  int fhei_code = 0;
  bool bit21 = false;
  uint32_t fwd_offset = 0;
  int32_t ext = 0;  // learn and LIF extensions after the FHEI
};

void parse_pph_j2(const uint8_t *h, dnx_fwd_punt_info *rec, pph_j2 *out) {
  // Bytes 0-7 and 4-11, both inside the PPH its caller checked.
  const uint64_t lo = load_be64(h), hi = load_be64(h + 4);
  const uint32_t layer = uint32_t(field<90, 5, 4>(hi));
  dnx_pi_set_fwd_layer(rec, layer);
  const uint64_t fd = field<22, 17>(lo);
  const uint64_t lif22 = field<39, 22>(lo);
  out->fwd_offset = uint32_t(field<83, 7, 4>(hi));
  out->bit21 = field<21, 1>(lo) != 0;
  if (out->bit21) {
    if (field<22, 1>(lo)) {
      dnx_pi_set_in_lif(rec, 0);
      dnx_pi_set_vsi(rec, fd & 0xFFFF);
      dnx_pi_set_in_rif(rec, lif22 & 0x3FFFF);
      rec->fwd_hdr_offset = uint8_t(out->fwd_offset);
    }
  } else {
    dnx_pi_set_in_lif(rec, lif22 & 0x7FFFF);
    dnx_pi_set_in_rif(rec, fd);
    if (layer != 1) {
      dnx_pi_set_vsi_fd(rec, fd);
      rec->fwd_hdr_offset = uint8_t(out->fwd_offset);
    } else {
      dnx_pi_set_vsi(rec, 0xFFFF);
    }
  }
  dnx_pi_set_fwd_code(rec, 7);
  if (is_terminator_inlif(uint32_t(lif22))) {
    dnx_pi_set_src_pp_port(rec, 0);
    dnx_pi_set_in_rif(rec, 0);
    dnx_pi_set_terminator_inlif(rec, 1);
  }
  out->fhei_code = int(field<78, 2, 4>(hi));
  out->fhei_kind = out->fhei_code != 0 ? 10 + out->fhei_code : kKindNoFhei;
  out->ext = (field<77, 1, 4>(hi) ? kLearnExt : 0) + (field<80, 1, 4>(hi) ? 4 : 0) + 3 * int32_t(field<81, 2, 4>(hi));
  if (dnx_pi_snoop_code(rec) != 0) {
    dnx_pi_set_in_rif(rec, lif22 & 0x3FFFF);
    rec->tm_action = 1;
  }
}

// A trapped packet's FHEI (kinds 11-13): false for a trap code the record cannot hold.
bool parse_fhei_j2(const uint8_t *h, int kind, dnx_fwd_punt_info *rec) {
  uint64_t q = 0, id = 0;
  switch (kind) {
    case 11: q = bits<0, 11>(h); id = bits<12, 8>(h); break;
    case 12: q = bits<8, 19>(h); id = bits<28, 8>(h); break;
    default: q = bits<32, 19>(h); id = bits<52, 8>(h); break;
  }
  dnx_pi_set_trap_qualifier(rec, q);
  if (!set_trap_code(uint32_t(id), rec)) return false;
  const uint32_t code = rec->trap_code;
  if (code == 52) dnx_pi_set_snoop_code(rec, 1);
  if (code == 47) dnx_pi_set_snoop_code(rec, 2);
  return true;
}

// PPH, FHEI (when one is carried and `with_fhei`) and extensions at frame offset at: the bytes they take, or -1.
int32_t parse_pph_block(const frame &f, int32_t at, bool with_fhei, dnx_fwd_punt_info *rec, pph_j2 *pph) {
  if (!f.has(at, kPphJ2Len)) return -1;
  parse_pph_j2(f.p + at, rec, pph);
  const int32_t fhei_len = kFheiLen[pph->fhei_code];
  if (with_fhei && pph->fhei_kind >= 11 && pph->fhei_kind <= 13) {
    if (!f.has(at + kPphJ2Len, fhei_len)) return -1;
    if (!parse_fhei_j2(f.p + at + kPphJ2Len, pph->fhei_kind, rec)) return -1;
  }
  return kPphJ2Len + fhei_len + pph->ext;
}

// UDH at frame offset at: its length, or -1 when it runs past the packet.
int32_t udh_at(const frame &f, int32_t at, dnx_fwd_punt_info *rec) {
  const bool inside = at >= 0 && at <= f.len;
  return dnx_fwd_parse_udh(inside ? f.p + at : f.p, inside ? f.len - at : 0, rec);
}

}  // namespace

int dnx_fwd_second_header_kind(const dnx_fwd_punt_info *rec) {
  const uint32_t code = rec->trap_code;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  const uint64_t snoop = dnx_pi_snoop_code(rec);
  if (code == 188 && !dnx_pi_oam_punt(rec)) return 0;
  if (alt && dnx_pi_src_sysport(rec) == 0 && kOamInnerTraps[code]) return 2;
  if (g_centralized.load(std::memory_order_relaxed) && trap_name_marked(code)) return 0;
  if ((alt && snoop == 1) || (snoop == 2 && G_dnx_fwd_info.native_mode)) return 2;
  if (alt && code == 199) return 0;
  return kSecondHeaderKind[code];
}

int dnx_decode_custom_oam_ts_hdr_check(int kind, const dnx_fwd_punt_info *rec, int flag) {
  if (kind != 0) return 0;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  switch (rec->punt_reason) {
    case 3: case 5: case 9: case 10: case 11: case 15: case 16: case 17: case 22: case 45: case 58: case 94:
    case 112: case 120:
      return 1;
    case 87: return g_settings.oam_mlc_bundle != 0 || !alt ? 1 : 0;
    case 92:
      return dnx_pi_trap_qualifier(rec) == 27 && dnx_pi_in_lif(rec) == 0 && dnx_pi_in_rif(rec) == 0 ? 0 : 1;
    case 126: return !alt || flag != 0 ? 1 : 0;
    default: return 0;
  }
}

int dnx_fwd_parse_udh(const uint8_t *p, int32_t avail, dnx_fwd_punt_info *rec) {
  if (G_dnx_fwd_info.udh_len == 0) return 0;
  if (avail < 1) return -1;
  const uint8_t t = p[0];
  const int32_t len = 1 + 4 * (((t >> 6) & 3) != 0) + 4 * (((t >> 4) & 3) != 0) + 4 * (((t >> 2) & 3) != 0) +
                      4 * ((t & 3) != 0);
  if (len > avail) return -1;
  if (((t >> 4) & 3) != 0) {
    const uint8_t *d = p + (((t >> 6) & 3) != 0 ? 5 : 1);
    const uint32_t v = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
    if (v == 0xFACEFACE) dnx_pi_set_udh_marker(rec, 1);
    if (!dnx_pi_terminator_inlif(rec) && dnx_pi_in_lif(rec) == 0) dnx_pi_set_in_lif(rec, v & 0x7FFFF);
  }
  return len;
}

// The OAM-TS image kept in the context (bytes 64-69): byte 0 type << 6 | subtype << 3 | flag << 2 | seconds bits;
// bytes 1-4 the nanoseconds in host order; byte 5 the offset.
void dnx_fwd_store_oam_ts(spp_ctx *ctx, const uint8_t *ts) {
  const uint32_t sec = uint32_t(dnx_hdr_bits(ts, 4, 2));
  const uint32_t ns = uint32_t(dnx_hdr_bits(ts, 4, 32));
  uint8_t image[SPP_CTX_OAM_TS_SIZE] = {uint8_t(1u << 6 | sec), 0, 0, 0, 0, 0};
  std::memcpy(image + 1, &ns, 4);
  std::memcpy(ctx->oam_ts, image, sizeof image);
}

}  // namespace punthdr

namespace punthdr {

void fix_srv6_pkt_type(dnx_fwd_punt_info *rec, uint16_t ethertype) {
  if (!dnx_pi_terminator_inlif(rec) && is_terminator_inlif(uint32_t(dnx_pi_in_lif(rec))))
    dnx_pi_set_terminator_inlif(rec, 1);
  if (dnx_pi_terminator_inlif(rec) && !dnx_pi_no_l2_header(rec)) {
    if (ethertype == 0x86DD && rec->pkt_type == 1) rec->pkt_type = 2;
    else if (ethertype == 0x0800 && rec->pkt_type == 2) rec->pkt_type = 1;
  }
}

namespace {

// Step 7: a second set of system headers at off, which moves past them and their UDH.
bool second_set(const frame &f, int kind, dnx_fwd_punt_info *rec, int32_t *off, ftmh_j2 *ftmh) {
  const int32_t H = kCarrierLen;
  const uint8_t kept_trap = rec->trap_code;
  const uint64_t kept_fwd = dnx_pi_fwd_code(rec);
  const uint8_t kept_tm = rec->tm_action;
  dnx_fwd_is_oam_sysport(rec);
  if (!dnx_pi_oam_punt(rec)) {
    const int32_t n = udh_at(f, H + *off, rec);
    if (n < 0) return false;
    *off += n;
  }
  if (dnx_pi_src_sysport(rec) == 0 && one_of(rec->trap_code, {136, 158, 174, 185})) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  ftmh_j2 inner;
  if (!parse_ftmh_j2(f, H + *off, rec, &inner) || inner.kind != kPphPresent) return false;
  dnx_pi_set_double_header(rec, 1);
  *ftmh = inner;
  const bool inner_fhei = kind == 1 || one_of(kept_trap, {136, 158, 174, 182});
  pph_j2 ipph;
  const int32_t iblock = parse_pph_block(f, H + *off + inner.len, inner_fhei, rec, &ipph);
  if (iblock < 0) return false;
  if (kind == 2) {
    rec->trap_code = kept_trap;
    dnx_pi_set_fwd_code(rec, kept_fwd);
    if (dnx_pi_snoop_code(rec) == 2) rec->tm_action = kept_tm;
  }
  if (dnx_pi_oam_punt(rec) && dnx_pi_out_lif(rec) != 0 && !inner.bit73) dnx_pi_set_oam_lif_valid(rec, 1);
  *off += inner.len + iblock;
  const int32_t n = udh_at(f, H + *off, rec);
  if (n < 0) return false;
  *off += n;
  return true;
}

// Step 11: a trailing OAM timestamp at off, which moves past it.
bool trailing_oam_ts(spp_ctx *ctx, const frame &f, dnx_fwd_punt_info *rec, int32_t *off) {
  if (!f.has(kCarrierLen + *off, kOamTsTrailer)) return false;
  const uint8_t *ts = f.p + kCarrierLen + *off;
  if ((ts[0] & 0x10) == 0) {
    set_timestamp(ctx, (be48(ts) >> 10) & kTs34);
    dnx_pi_set_oam_ts_taken(rec, 1);
  } else {
    dnx_fwd_store_oam_ts(ctx, ts);
  }
  *off += kOamTsTrailer;
  return true;
}

// Step 16: MPLS, and MPLS over GRE, for the forwarded packet at frame offset P.
bool mpls_gre(const frame &f, int32_t P, const l2 &eth, uint16_t t, dnx_fwd_punt_info *rec) {
  if (is_mpls(t)) {
    if (!(dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21)) {
      dnx_pi_set_in_lif(rec, 0);
      dnx_pi_set_in_rif(rec, 0);
    }
    return true;
  }
  if (!is_ip(t)) return true;
  const int32_t ip = dnx_pi_fwd_layer(rec) == 1 ? P : P + eth.len;
  if (!f.has(ip, 10)) return false;
  if (f.p[ip + 9] != 47) return true;
  const int32_t gre = ip + int32_t(f.p[ip] & 0x0F) * 4 + 2;
  if (!f.has(gre, 2)) return false;
  if (be16(f.p + gre) == 0x8847) {
    dnx_pi_set_in_lif(rec, 0);
    dnx_pi_set_in_rif(rec, 0);
    if (g_settings.lc || (g_settings.rp_datapath && rec->trap_code == 31)) {
      dnx_pi_set_trap_qualifier(rec, 1);
      rec->pkt_type = 1;
    } else {
      dnx_pi_set_gre_mpls(rec, 1);
    }
  }
  return true;
}

// Step 18: a recycled packet's header length and RIF.
bool recycled(const frame &f, int32_t P, int32_t off, dnx_fwd_punt_info *rec, int32_t *hdr_len) {
  *hdr_len = off + 30;
  const uint32_t rif = uint32_t(dnx_pi_in_rif(rec));
  if (rif == 0 || (g_bank25.min.load(std::memory_order_relaxed) <= rif &&
                   rif <= g_bank25.max.load(std::memory_order_relaxed)))
    dnx_pi_set_in_rif(rec, dnx_pi_in_lif(rec) & 0x3FFFF);
  if (rec->pkt_type == 0 && dnx_pi_trap_qualifier(rec) == 24) {
    if (!f.has(P + 30, 1)) return false;
    const uint8_t v = f.p[P + 30] >> 4;
    if (v == 4) rec->pkt_type = 1;
    else if (v == 6) rec->pkt_type = 2;
  }
  return true;
}

// What steps 13-21 need of the system headers.
struct j2_headers {
  int32_t off = 0;  // system-header bytes after the carrier
  int kind = 0;     // second-header kind
  bool outer_bit21 = false;
  int outer_fhei_code = 0;
};

// Steps 13-21: the forwarded packet's L2, the conversion, the header length and the forwarded header's offset.
int forwarded(const frame &f, const j2_headers &s, dnx_fwd_punt_info *rec) {
  int32_t off = s.off;
  // 13.
  if (!fits(off, f)) return kParseFail;
  rec->hdr_len = uint8_t(off);
  const int32_t P = kCarrierLen + off;
  l2 eth;
  if (!ether_walk(f, P, &eth)) return kParseFail;
  uint16_t t = eth.type;
  // 14.
  if (t == 0x8809) {
    if (!f.has(P + 14, 1)) return kParseFail;
    rec->subtype = f.p[P + 14];
  } else if (rec->punt_reason == 126 && t == 0x0800 && dnx_pi_trap_qualifier(rec) != 3) {
    dnx_pi_set_trap_qualifier(rec, 0);
  }
  // 15.
  if (rec->tm_action == 1) {
    if (is_rcy_136_137(rec)) {
      if (!f.has(P + 28, 2)) return kParseFail;
      t = be16(f.p + P + 28);
    }
    convert_snoop(t, rec);
  } else {
    convert_trap_pkt(t, rec);
    if (rec->punt_reason == 70)
      rec->subtype = uint8_t(bcmdpa_convert_bcm_trap_to_oam_subtype(rec->trap_code, uint16_t(dnx_pi_trap_qualifier(rec))));
  }
  // 16.
  if (!mpls_gre(f, P, eth, t, rec)) return kParseFail;
  const uint32_t layer = dnx_pi_fwd_layer(rec);
  // 17.
  fix_srv6_pkt_type(rec, t);
  // 18.
  int32_t hdr_len = rec->hdr_len;
  if (is_rcy_136_137(rec) && !recycled(f, P, off, rec, &hdr_len)) return kParseFail;
  // 19. The forwarded header's offset; a consumed trailing timestamp is not in front of it.
  int32_t d = off + (is_ip(t) && layer == 1 ? eth.len : 0);
  if (s.kind != 0 && dnx_pi_vsi(rec) != 0xFFFF) d -= 9;
  if (dnx_pi_oam_ts_taken(rec)) d -= kOamTsTrailer;
  int32_t fwd = int32_t(rec->fwd_hdr_offset) + d;
  // 20.
  if (is_mpls(t) && rec->punt_reason == 27 && s.outer_bit21 && rec->pph_fwd_offset != 0)
    fwd = d + eth.len + (layer == 4 && s.outer_fhei_code == 1 ? 4 : 0);
  // 21.
  if (dnx_pi_mpls_ethertype(rec) && dnx_pi_trap_qualifier(rec) == 21) {
    hdr_len += rec->pph_fwd_offset;
    fwd += rec->pph_fwd_offset;
  }
  if (!fits(hdr_len, f) || !fits(fwd, f)) return kParseFail;
  rec->hdr_len = uint8_t(hdr_len);
  rec->fwd_hdr_offset = uint8_t(fwd);
  return 0;
}

int parse_j2(spp_ctx *ctx, dnx_fwd_punt_info *rec) {
  const frame f{ctx->data, int32_t(ctx->data_len)};
  // 1. Carrier fields.
  if (!carrier_fields(f, rec)) return kParseFail;
  const int32_t H = kCarrierLen;
  // 2-4. FTMH, PPH and FHEI.
  ftmh_j2 ftmh;
  if (!parse_ftmh_j2(f, H, rec, &ftmh) || ftmh.kind != kPphPresent) return kParseFail;
  pph_j2 pph;
  const int32_t block = parse_pph_block(f, H + ftmh.len, true, rec, &pph);
  if (block < 0) return kParseFail;
  rec->pph_fwd_offset = uint8_t(pph.fwd_offset);
  j2_headers s;
  s.outer_bit21 = pph.bit21;
  s.outer_fhei_code = pph.fhei_code;
  // 5.
  s.off = ftmh.len + block;
  // 6.
  s.kind = rec->trap_code == 199 ? 0 : dnx_fwd_second_header_kind(rec);
  if (s.kind == 0) {
    const int32_t n = udh_at(f, H + s.off, rec);
    if (n < 0) return kParseFail;
    s.off += n;
  } else if (!second_set(f, s.kind, rec, &s.off, &ftmh)) {
    return kParseFail;
  }
  // 8.
  if (rec->trap_code == 182) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  // 9. The ASE's timestamp, unless it carries an OAM timestamp.
  if (ftmh.ase >= 0 && dnx_pi_ase_mark(rec) == 0) {
    if (G_oam_cfm_dm_sw_ts_punt != 0) set_timestamp(ctx, 0);
    else if ((f.p[ftmh.ase + 5] & 1) == 0) set_timestamp(ctx, (be48(f.p + ftmh.ase) >> 9) & kTs34);
  }
  // 10.
  trap_punt_info(rec->trap_code, rec);
  // 11.
  if (dnx_decode_custom_oam_ts_hdr_check(s.kind, rec, 0) == 1 && !trailing_oam_ts(ctx, f, rec, &s.off))
    return kParseFail;
  // 12.
  if (rec->punt_reason == 126) s.off += rec->pph_fwd_offset;
  return forwarded(f, s, rec);
}

}  // namespace
}  // namespace punthdr

using namespace punthdr;

extern "C" {

void dnx_fwd_fix_srv6_packet_pkt_type(dnx_fwd_punt_info *rec, uint16_t ethertype) { fix_srv6_pkt_type(rec, ethertype); }

// The whole parse inlined into one body, the record built in a local and stored once: its fields stay in registers
// and no store waits on a read of the packet.
[[gnu::flatten]] int dnx_fwd_parse_punt_bcm_system_header_iov_j2(spp_ctx *ctx, dnx_fwd_punt_info *rec) {
  dnx_fwd_punt_info r;
  const int rc = parse_j2(ctx, &r);
  *rec = r;
  return rc;
}

int dnx_fwd_parse_punt_bcm_system_header_iov(spp_ctx *ctx, dnx_fwd_punt_info *out, uint8_t *pph_type_out) {
  fill_caches();  // once each; afterwards three flag reads
  if (G_dnx_fwd_info.native_mode) return dnx_fwd_parse_punt_bcm_system_header_iov_j2(ctx, out);
  return parse_j1(ctx, out, pph_type_out);
}

}  // extern "C"
