// The Jericho (non-native) punt parser over the packet view. Every read is checked against the packet's length and
// every length or offset is worked out in 32-bit signed values: a header past the packet's end, or a length the
// record's byte fields cannot hold, fails the parse with 14 (the caller drops and counts the packet).
#include <atomic>
#include <cstring>
#include <ctime>

#include "hostos/platform/platform.h"
#include "hostos/time/hostos_time.h"
#include "parse_j1.h"
#include "parse_shared.h"

namespace punthdr {
namespace {

// Walks the system headers at the front of a punted packet and fills one record with the trap, the
// interfaces, the header length and the forwarded header's offset. parse_j1 builds the record in a
// local and parse_packet_j1 runs the steps in order: outer FTMH, outer PPH, one UDH or a second
// header set, OAM marks, trailing timestamps, conversion, offset. They share a j1_state, whose
// hdrs counts the bytes used after the carrier. The order matters, since later steps branch on
// trap codes and OAM marks that earlier ones wrote. Only the OAM port cache outlives a parse.
constexpr int kOamTsOnly = 2;
constexpr int kPph = 3;
constexpr int kFheiUnsupported = 95;
// read_oam_ts_j1 reads bits 0 to 47, so this many bytes are checked before a timestamp header is
// read.
constexpr int32_t kOamTsLen = 6;
// In the alternative trap space a trailing timestamp moves the headers on by more than the 6 bytes
// read from it.
constexpr int32_t kAltTrailer = 9, kRcyAltTrailer = 39;
constexpr int32_t kDumpBytes = 80;
constexpr uint16_t kOamEthertype = 0x8902;

// OAM system port per NPU unit on non-centralized platforms; 0 until a query succeeds.
std::atomic<uint16_t> g_oam_port_by_unit[kMaxNpus];

// Signed, so that sums such as fwd_offset + D - udh_len() can drop below zero instead of wrapping
// to a large unsigned value.
int32_t udh_len() { return G_dnx_fwd_info.udh_len; }

// Seconds go in the high 32 bits and nanoseconds in the low 32: 5 s and 7 ns give 0x500000007. A
// failed clock read gives 0, which the callers store as the timestamp.
uint64_t now_ts() {
  timespec ts{};
  if (nano_clock_gettime(&ts) != 0) return 0;
  return uint64_t(uint32_t(ts.tv_sec)) << 32 | uint32_t(ts.tv_nsec);
}

// The working values of one parse.
struct j1_state {
  j1_state(frame fr, spp_ctx *c, dnx_fwd_punt_info *r) : f(fr), ctx(c), rec(r) {}
  frame f;
  spp_ctx *ctx;
  dnx_fwd_punt_info *rec;
  // hdrs counts from the end of the carrier, not from the start of the frame. K is the inner set's
  // share of it, 0 with one header set. taken is what past_pph_offset subtracts once the record's
  // timestamp-taken mark is set.
  int32_t hdrs = 0, K = 0, taken = 0;
  // 0: one header set; 1: the inner trap stands; 2: the outer trap code and forwarding code are
  // put back.
  int kind2 = 0;
  // T0, F0 and S0 hold the outer trap code, forwarding code and source port, saved before the
  // inner headers overwrite the record. They stay 0 with one header set, so readers test kind2
  // first.
  uint8_t T0 = 0;
  uint64_t F0 = 0, S0 = 0;
  bool mirror = false, ts_hdr = false, ts_type0 = false, tsA = false, tsB = false;
  oam_ts_j1 last_ts;    // the last OAM-TS parsed (a zero one when the packet carries none)
  ftmh_j1 last_ftmh;    // outer, or inner once a second header set is parsed
  pph_j1 last_pph;
};

// A failed query returns false and caches nothing, so the next packet asks again. Port 0 means
// unknown and never matches, even when the record's source port is 0. Centralized platforms query
// for each call and leave the array alone.
bool oam_port_matches(const dnx_fwd_punt_info *rec) {
  // Indexes the array directly, so a caller must set a unit below kMaxNpus first; outer_pph sets
  // it from a 3-bit field just before the call.
  const uint32_t unit = uint32_t(dnx_pi_unit(rec));
  uint16_t port = 0;
  if (g_centralized.load(std::memory_order_relaxed)) {
    if (dpa_fwdlib_get_oam_sysport(rec->rack, uint8_t(unit), &port) != 0) return false;
  } else {
    // Relaxed order is enough: the port is a single value that publishes no other data, and two
    // threads that both see 0 merely both query.
    port = g_oam_port_by_unit[unit].load(std::memory_order_relaxed);
    if (port == 0) {
      if (dpa_fwdlib_get_oam_sysport(rec->rack, uint8_t(unit), &port) != 0) return false;
      g_oam_port_by_unit[unit].store(port, std::memory_order_relaxed);
    }
  }
  return port != 0 && port == dnx_pi_src_sysport(rec);
}

// The 4-byte timestamp extension: rotated right by 2, it supplies the seconds above the 34 bits already held.
void ts_extension(j1_state &s, const uint8_t *p) {
  const uint32_t v = be32(p);
  // For v = 4, rot is 1, and shifted by 34 it adds 4 seconds to the 2 bits of seconds already
  // held. The low 2 bits of v land in bits 30-31 of rot and fall off the 64-bit value at the
  // shift.
  const uint32_t rot = v >> 2 | v << 30;
  set_timestamp(s.ctx, s.ctx->timestamp | uint64_t(rot) << 34);
  // Comes last because it replaces the value just assembled with the host clock.
  if (G_oam_cfm_dm_sw_ts_punt != 0) set_timestamp(s.ctx, now_ts());
}

// The return value says only whether the reads stayed inside the packet; the answer is in *yes. A
// false return must fail the parse, not count as "no GRE".
bool ipv4_gre_mpls(const j1_state &s, uint16_t type, int32_t ip, bool *yes) {
  *yes = false;
  if (type != 0x0800) return true;
  if (!s.f.has(ip, 10)) return false;
  if (s.f.p[ip + 9] != 47) return true;
  // The low nibble of the first byte is the IPv4 header length in words: 0x45 gives 5 * 4 = 20, so
  // GRE's protocol type is read at ip + 22.
  const int32_t gre = ip + int32_t(s.f.p[ip] & 0x0F) * 4 + 2;
  if (!s.f.has(gre, 2)) return false;
  *yes = be16(s.f.p + gre) == 0x8847;
  return true;
}

// Steps 4-8: OAM-TS, PPH and FHEI of the outer header set.
int outer_pph(j1_state &s, int32_t H) {
  dnx_fwd_punt_info *rec = s.rec;
  int32_t pos = s.last_ftmh.len;
  if (s.last_ftmh.kind == kOamTsOnly) {
    if (!s.f.has(H + pos, kOamTsLen)) return kParseFail;
    s.last_ts = dnx_fwd_parse_oam_ts_j1(s.f.p + H + pos, s.ctx);
    pos += kOamTsLen;
    s.ts_hdr = true;
    s.mirror = rec->tm_action == 2 || rec->tm_action == 3;
    s.ts_type0 = s.last_ts.type == 0;
  }
  if (!s.f.has(H + pos, kPphJ1Len)) return kParseFail;
  const uint8_t *pph = s.f.p + H + pos;
  // Must come before the PPH parse: once the OAM punt mark is set, dnx_fwd_parse_pph_j1 forces the
  // FHEI size code to 1, which changes both the FHEI kind and its length.
  if (bits<2, 2>(pph) == 3) {
    if (!s.f.has(H + pos + 27, 1)) return kParseFail;
    // Bits 3-5 of the byte: 0x2A gives unit 5. It replaces the unit set earlier, and the port
    // lookup depends on it.
    dnx_pi_set_unit(rec, (s.f.p[H + pos + 27] >> 3) & 7);
    if (oam_port_matches(rec)) dnx_pi_set_oam_punt(rec, 1);
  }
  s.last_pph = dnx_fwd_parse_pph_j1(pph, rec);
  rec->pph_fwd_offset = uint8_t(s.last_pph.fwd_offset);
  pos += kPphJ1Len;
  const int32_t fhei_len = kFheiLen[s.last_pph.fhei_code];
  // FHEIs of other kinds are not read, only stepped over by their length.
  if (s.last_pph.kind >= 11 && s.last_pph.kind <= 13) {
    if (!s.f.has(H + pos, fhei_len) || !dnx_fwd_parse_fhei_j1(s.f.p + H + pos, s.last_pph.kind, rec)) return kParseFail;
    if (dnx_pi_alt_trap_space(rec) && rec->trap_code == 52) pos += udh_len();
  }
  // after_len() already includes the FHEI, which is why pos was not moved past it. An FTMH of 9,
  // an OAM-TS of 6 and a PPH of 7 give 22 plus after_len().
  s.hdrs = pos + s.last_pph.after_len();
  return 0;
}

// Takes a frame offset but advances hdrs, which is relative to the carrier. Needs the PPH and FHEI
// parsed first, as jericho_udh tests the record's forwarding code and trap code.
bool udh_step_at(j1_state &s, int32_t at) {
  if (udh_len() == 0) return true;
  if (!s.f.has(at, udh_len())) return false;
  jericho_udh(s.f.p + at, s.rec);
  s.hdrs += udh_len();
  return true;
}

// Step 11.5: the inner OAM-TS decides which trailing timestamp fields follow.
void inner_ts_flags(j1_state &s) {
  // tsB lets second_header read the 4-byte extension, tsA lets it count the 9-byte trailer. tsB is
  // set only for a type 0 OAM-TS, whose parse has just stored the 34 bits that the extension is
  // ORed onto.
  const dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  if (alt && dnx_pi_snoop_code(rec) == 1) {
    s.tsA = s.tsB = false;
  } else if (s.last_ts.type != 0 || (alt && dnx_pi_oam_lif_valid(rec))) {
    s.tsA = true;
    s.tsB = false;
  } else {
    s.tsA = s.tsB = true;
  }
}

// Step 11.4-11.8: the inner FTMH, OAM-TS, PPH and FHEI; K their length.
int inner_headers(j1_state &s, int32_t H) {
  dnx_fwd_punt_info *rec = s.rec;
  // Overwrites last_ftmh, so pp_dest and pph_type are the inner header's from here on.
  if (!dnx_fwd_parse_ftmh_j1(s.f, H + s.hdrs, rec, &s.last_ftmh)) return kParseFail;
  dnx_pi_set_double_header(rec, 1);
  if (s.last_ftmh.kind != kOamTsOnly && s.last_ftmh.kind != kPph) {
    // Dumps from the first system header, not from the inner one, so the outer set is visible too.
    const int32_t avail = s.f.len - H;
    dnx_fwd_dump_packet_iov(s.f.p + H, uint32_t(avail < kDumpBytes ? avail : kDumpBytes));
    return kParseFail;
  }
  int32_t pos2 = s.hdrs + s.last_ftmh.len;
  if (s.last_ftmh.kind == kOamTsOnly) {
    if (!s.f.has(H + pos2, kOamTsLen)) return kParseFail;
    s.last_ts = dnx_fwd_parse_oam_ts_j1(s.f.p + H + pos2, s.ctx);
    pos2 += kOamTsLen;
    inner_ts_flags(s);
  } else {
    // last_ts may still hold the outer OAM-TS; clearing both flags keeps second_header from acting
    // on it.
    s.tsA = s.tsB = false;
  }
  if (!s.f.has(H + pos2, kPphJ1Len)) return kParseFail;
  s.last_pph = dnx_fwd_parse_pph_j1(s.f.p + H + pos2, rec);
  pos2 += kPphJ1Len;
  const int32_t fhei_len = kFheiLen[s.last_pph.fhei_code];
  // Kind 1 takes its trap from this FHEI. For the listed codes the FHEI is read even under kind 2:
  // the outer trap code is put back below, but the inner trap qualifier stays.
  if (s.kind2 == 1 || one_of(rec->trap_code, {136, 158, 174, 182})) {
    if (s.last_pph.kind == 13) return kFheiUnsupported;
    if (s.last_pph.kind == 11 || s.last_pph.kind == 12) {
      if (!s.f.has(H + pos2, fhei_len) || !dnx_fwd_parse_fhei_j1(s.f.p + H + pos2, s.last_pph.kind, rec))
        return kParseFail;
    }
  }
  if (s.kind2 == 2) {
    rec->trap_code = s.T0;
    dnx_pi_set_fwd_code(rec, s.F0);
  }
  s.K = (pos2 - s.hdrs) + s.last_pph.after_len();
  return 0;
}

// Step 11: a second set of system headers.
int second_header(j1_state &s, int32_t H) {
  dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  const int32_t U = udh_len();
  // The outer UDH is stepped over only when the outer PPH gives a non-zero forwarded offset.
  if (s.last_pph.fwd_offset != 0 && !udh_step_at(s, H + s.hdrs)) return kParseFail;
  s.T0 = rec->trap_code;
  s.F0 = dnx_pi_fwd_code(rec);
  s.S0 = dnx_pi_src_sysport(rec);
  // Marked before inner_headers on purpose: the OAM punt mark makes the inner PPH parse use FHEI
  // size code 1.
  if (one_of(s.T0, {179, 182}) || (s.S0 == 0 && one_of(s.T0, {136, 158, 174, 185}))) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  if (int rc = inner_headers(s, H)) return rc;
  if (dnx_pi_oam_punt(rec) && dnx_pi_out_lif(rec) != 0) {
    dnx_pi_set_oam_lif_valid(rec, 1);
  } else if (one_of(rec->trap_code, {153, 159})) {
    // TM action 1 later sends convert down its snoop branch instead of the trap one.
    rec->tm_action = 1;
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  // Stands after the marks above, which may have set the bit, and before the length rules below,
  // which read it.
  if (rec->trap_code == 188) dnx_pi_set_oam_lif_valid(rec, 0);
  const uint32_t dest = s.last_ftmh.pp_dest;
  int32_t E = s.hdrs + s.K;
  // With hdrs 30, K 16 and a 5-byte UDH, outside the alternative trap space: destination 232 gives
  // 46, an ordinary one 51, and 248 adds 5 then takes it off again, giving 46.
  if (!((dest == 232 && !alt) || (alt && dnx_pi_oam_lif_valid(rec)))) E += U;
  if ((dest == 248 || dest == 249) && !alt) E -= U;
  if (s.tsB && (s.last_ts.subtype == 2 || s.last_ts.subtype == 3)) {
    if (!s.f.has(H + E, 4)) return kParseFail;
    ts_extension(s, s.f.p + H + E);
    E += 4;
  }
  if (rec->trap_code == 6 && G_oam_cfm_dm_sw_ts_punt == 1 && !alt) {
    set_timestamp(s.ctx, now_ts());
    E += U;
  }
  // The trailer is counted here but not read.
  if (!one_of(s.T0, {190, 132}) && alt && s.tsA && !one_of(rec->trap_code, {179, 182, 6}) && !dnx_pi_oam_punt(rec))
    E += kAltTrailer;
  s.hdrs = E;
  return 0;
}

// Steps 15-17: timestamps that trail the system headers.
int trailing_headers(j1_state &s, int32_t H, bool oamts) {
  dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  const int32_t P = H + s.hdrs;
  const uint32_t code = rec->trap_code;
  // Only the header image is stored. The timestamp-taken mark stays clear, so past_pph_offset
  // subtracts nothing for it.
  if (s.last_ts.type == 1 && !s.last_ts.flag && alt && code == 4) {
    if (!s.f.has(P, kOamTsLen)) return kParseFail;
    dnx_fwd_store_oam_ts(s.ctx, s.f.p + P);
    s.hdrs += kAltTrailer;
    s.taken = 1;
  } else if (alt && (s.last_ts.type == 0 || s.last_ts.type == 2) && oamts) {
    if (!s.f.has(P, kOamTsLen)) return kParseFail;
    // Of the 48 bits, the shift drops the low 10 and the mask the top 4. What is left is 2 bits of
    // seconds above 32 bits of nanoseconds.
    set_timestamp(s.ctx, (be48(s.f.p + P) >> 10) & kTs34);
    dnx_pi_set_oam_ts_taken(rec, 1);
    s.hdrs += is_rcy_136_137(rec) ? kRcyAltTrailer : kAltTrailer;
    s.taken = 1;
  }
  if (!alt && (code == 192 || (code == 174 && dnx_pi_oam_lif_valid(rec)) ||
               (dnx_pi_src_sysport(rec) == 0 && one_of(code, {136, 158, 174})))) {
    if (!s.f.has(P, kOamTsLen)) return kParseFail;
    const oam_ts_j1 ts = read_oam_ts_j1(s.f.p + P);
    uint32_t tod_sec = 0, tod_ns = 0;
    // The header carries just 2 bits of seconds, so the PTP time of day is needed to rebuild the
    // full count. A failed or all-zero reading falls back to the host clock.
    if (spio_pd_hal_ptp_get_1558_tod(&tod_sec, &tod_ns) != 0) tod_sec = tod_ns = 0;
    if (tod_sec != 0 || tod_ns != 0) {
      uint32_t sec = 0;
      dnx_get_1588_tod_sec_from_dnx_ts(ts.sec_bits, tod_sec, &sec);
      set_timestamp(s.ctx, uint64_t(sec) << 32 | ts.ns);
    } else {
      set_timestamp(s.ctx, now_ts());
    }
    // ts_type0 was taken from the outer OAM-TS, while last_ts may be the inner one by now.
    s.hdrs += kOamTsLen;
  } else if (s.ts_type0 && (s.last_ts.subtype == 2 || s.last_ts.subtype == 3)) {
    if (!s.f.has(P, 4)) return kParseFail;
    ts_extension(s, s.f.p + P);
    s.hdrs += 4;
    s.taken = 1;
  }
  // oamts is false whenever there is a second header set, so this applies to single-set packets.
  // In the alternative trap space a non-zero taken means an earlier branch has used the timestamp.
  if (!s.mirror && oamts && (s.taken == 0 || !alt)) {
    if (!s.f.has(P, kOamTsLen)) return kParseFail;
    if (alt) dnx_fwd_store_oam_ts(s.ctx, s.f.p + P);
    else dnx_fwd_parse_oam_ts_j1(s.f.p + P, s.ctx);
    dnx_pi_set_oam_ts_taken(rec, 1);
    s.hdrs += alt ? kAltTrailer : kOamTsLen;
    s.taken = kOamTsLen;
  }
  return 0;
}

// What convert passes on to forwarded_offset; l2len stays 0 when no L2 header was walked.
struct ether {
  uint16_t type = 0;
  int32_t l2len = 0;
};

// Steps 19-20: the Ethertype, and the conversion by TM action.
int convert(j1_state &s, int32_t H, int32_t *hdr_len, ether *e) {
  dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  const int32_t U = udh_len();
  const int32_t P = H + *hdr_len;
  // Read before anything below can change the qualifier: a 3 is kept, while other values become 2
  // for IPv6 or 0 for IPv4 under punt reason 126.
  const bool keep_q3 = dnx_pi_trap_qualifier(rec) == 3;
  // The PPH's offset equals the UDH length, so no L2 header lies in between: the walk is skipped
  // and the type is set to IPv6.
  if (dnx_pi_terminator_inlif(rec) && int32_t(rec->pph_fwd_offset) == U) {
    dnx_pi_set_no_l2_header(rec, 1);
    e->type = 0x86DD;
    if (rec->punt_reason == 126 && !keep_q3) dnx_pi_set_trap_qualifier(rec, 2);
  } else {
    l2 w;
    if (!ether_walk(s.f, P, &w)) return kParseFail;
    e->type = w.type;
    e->l2len = w.len;
    if (rec->punt_reason == 126 && !keep_q3) {
      if (w.type == 0x86DD) dnx_pi_set_trap_qualifier(rec, 2);
      else if (w.type == 0x0800) dnx_pi_set_trap_qualifier(rec, 0);
    }
    if (w.type == 0x8809) {
      if (!s.f.has(P + 14, 1)) return kParseFail;
      rec->subtype = s.f.p[P + 14];
    }
  }
  switch (rec->tm_action) {
    case 3:
    case 2:
      rec->punt_reason = 130;
      dnx_pi_set_trap_attr(rec, 7);
      dnx_pi_set_oam_lif_valid(rec, rec->tm_action == 3);
      break;
    case 1:
      // The type at byte 28 replaces the walked one, for the snoop conversion and for
      // forwarded_offset alike; l2len keeps the walked value.
      if (alt && is_rcy_136_137(rec)) {
        if (!s.f.has(P + 28, 2)) return kParseFail;
        e->type = be16(s.f.p + P + 28);
      }
      convert_snoop(e->type, rec);
      break;
    default:
      convert_trap_pkt(e->type, rec);
      if (rec->punt_reason == 70) {
        rec->subtype =
            uint8_t(bcmdpa_convert_bcm_trap_to_oam_subtype(rec->trap_code, uint16_t(dnx_pi_trap_qualifier(rec))));
        *hdr_len -= U;
      }
      if (dnx_pi_trap_qualifier(rec) == 27 && dnx_pi_in_lif(rec) == 0 && dnx_pi_in_rif(rec) == 0) *hdr_len -= U;
      // Tests the saved outer source port, since the inner headers have since rewritten the
      // record. The inner FTMH's destination then becomes the source port.
      if (s.kind2 != 0 && rec->trap_code != 6 && is_rcy_248_249(s.S0)) {
        rec->punt_reason = 16;
        dnx_pi_set_oam_lif_valid(rec, 1);
        dnx_pi_set_src_sysport(rec, s.last_ftmh.pp_dest);
      }
      break;
  }
  return 0;
}

void clear_lifs(dnx_fwd_punt_info *rec) {
  dnx_pi_set_in_lif(rec, 0);
  dnx_pi_set_in_rif(rec, 0);
}

// O + D - U, less a consumed trailing timestamp.
int32_t past_pph_offset(const j1_state &s, int32_t D) {
  // With a forwarded offset of 19, D 40, a 5-byte UDH and 6 bytes taken, the result is 48.
  return int32_t(s.last_pph.fwd_offset) + D - udh_len() - (dnx_pi_oam_ts_taken(s.rec) ? s.taken : 0);
}

// Step 22, the recycle-port branch of a line card.
int recycled_offset(j1_state &s, int32_t P, const ether &e, int32_t *D) {
  dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  const bool no_l2 = dnx_pi_no_l2_header(rec) != 0;
  // Without an L2 header, and outside the alternative trap space, neither branch runs: D and the
  // source port are left as they are.
  if (!alt && !no_l2) {
    if (!s.f.has(P + 14, 2)) return kParseFail;
    dnx_pi_set_in_rif(rec, be16(s.f.p + P + 14) & 0xFFF);
    *D += 18;
    // The source port survives only for a terminator in-LIF, or when the RIF equals rif_vsi_start
    // and the trap code is one of the three.
    if (!dnx_pi_terminator_inlif(rec) &&
        (dnx_pi_in_rif(rec) != g_settings.rif_vsi_start || !one_of(rec->trap_code, {163, 31, 33})))
      dnx_pi_set_src_sysport(rec, 0);
  } else if (alt) {
    dnx_pi_set_src_sysport(rec, 0);
    if (!s.ts_hdr) *D += 30;
  }
  if (is_mpls(e.type)) rec->pkt_type = 3;
  // Takes back the 18 added above, so the result is the forwarded offset plus the header length
  // less the UDH. Header length 30, offset 23 and a 5-byte UDH: D is 48 here and 23 + 48 - 5 - 18
  // = 48.
  if (rec->punt_reason == 32 && rec->tm_action == 1 && !alt && s.last_pph.fwd_offset != 0)
    *D = int32_t(s.last_pph.fwd_offset) + *D - udh_len() - (no_l2 ? 0 : 18);
  return 0;
}

// Step 22: the forwarded header's offset.
int forwarded_offset(j1_state &s, int32_t H, int32_t hdr_len, const ether &e, int32_t *out) {
  dnx_fwd_punt_info *rec = s.rec;
  const bool alt = dnx_pi_alt_trap_space(rec) != 0;
  // From the last PPH parsed, so the inner one after a second header set. Most branches leave D at
  // the header length when it is 0.
  const uint32_t O = s.last_pph.fwd_offset;
  const int32_t P = H + hdr_len;
  int32_t D = hdr_len;
  // The GRE test reads the frame only where a rule asks for it.
  bool gre = false;
  // Outside the alternative trap space it succeeds without touching the packet and gre stays
  // false.
  const auto alt_gre = [&]() { return !alt || ipv4_gre_mpls(s, e.type, P + e.l2len, &gre); };
  // MPLS over GRE left to software.
  const auto mark_gre = [&]() {
    if (!alt_gre()) return false;
    if (alt && gre) {
      clear_lifs(rec);
      dnx_pi_set_gre_mpls(rec, 1);
    }
    return true;
  };
  const bool lc = g_settings.lc != 0, rp_dp = g_settings.rp_datapath != 0;
  // The first matching branch wins, so punt reason 126 or qualifier 21 lands here even on a line
  // card, ahead of the recycle and MPLS rules.
  if ((!lc && !rp_dp) || rec->punt_reason == 126 || dnx_pi_trap_qualifier(rec) == 21) {
    if (!mark_gre()) return kParseFail;
    if (O != 0) {
      D = past_pph_offset(s, D) - (s.ts_hdr && alt ? (is_rcy_136_137(rec) ? kRcyAltTrailer : kAltTrailer) : 0);
      // Replaces the value just computed: the offset is then simply past the L2 header.
      if (alt && rec->punt_reason == 126) D = hdr_len + e.l2len;
    }
  } else if (!lc && rp_dp && one_of(rec->trap_code, {32, 33, 34, 163})) {
    if (!mark_gre()) return kParseFail;
    if (O != 0) D = past_pph_offset(s, D);
  } else if (is_rcy_136_137(rec)) {
    if (int rc = recycled_offset(s, P, e, &D)) return rc;
  } else if (is_mpls(e.type)) {
    if (rec->punt_reason != 27) {
      clear_lifs(rec);
    } else if (O != 0) {
      // Uses the PPH's own code, not the record's, which kind 2 has set back to the outer one.
      // Codes 1-2 give packet type 1, codes 3-4 type 2.
      const uint32_t fc = s.last_pph.fwd_code;
      if (fc >= 1 && fc <= 4) {
        D += e.l2len;
        clear_lifs(rec);
        rec->pkt_type = fc <= 2 ? 1 : 2;
      } else {
        D = past_pph_offset(s, D) - (alt && s.ts_hdr ? kAltTrailer : 0);
      }
    }
  } else if (O != 0) {
    if (rec->punt_reason == 18 && dnx_pi_terminator_inlif(rec)) {
      D += e.l2len;
    } else {
      if (!alt_gre()) return kParseFail;
      const bool gre_mpls = alt && gre;
      if (gre_mpls) {
        dnx_pi_set_trap_qualifier(rec, 1);
        rec->pkt_type = 1;
        clear_lifs(rec);
      }
      D = past_pph_offset(s, D) - (gre_mpls && s.ts_hdr ? kAltTrailer : 0);
    }
  }
  *out = D;
  return 0;
}

// Steps 2-3: the outer FTMH; 1 when the parse ended there (its result in *rc).
bool outer_ftmh(j1_state &s, int32_t H, int *rc) {
  dnx_fwd_punt_info *rec = s.rec;
  if (!dnx_fwd_parse_ftmh_j1(s.f, H, rec, &s.last_ftmh)) {
    *rc = kParseFail;
    return true;
  }
  if (s.last_ftmh.kind == kOamTsOnly || s.last_ftmh.kind == kPph) return false;
  // Only a snooped copy (TM action 1) may lack a PPH. The length is checked here because this path
  // skips the final check in parse_packet_j1.
  if (rec->tm_action != 1 || !fits(s.last_ftmh.len, s.f)) {
    *rc = kParseFail;
    return true;
  }
  // A snooped copy without a PPH: an OAM frame right after the FTMH.
  dnx_pi_set_snoop_code(rec, 0);
  convert_snoop(kOamEthertype, rec);
  rec->hdr_len = uint8_t(s.last_ftmh.len);
  dnx_pi_set_oam_lif_valid(rec, 1);
  *rc = 0;
  return true;
}

// Steps 12-14: OAM marks, the DM/SLM header length, the trap table.
bool oam_marks(j1_state &s) {
  dnx_fwd_punt_info *rec = s.rec;
  const uint32_t code = rec->trap_code;
  if (code == 179 || code == 182) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  } else if ((code == 180 || code == 192) && s.kind2 == 0) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
    // With one header set the qualifier supplies the out-LIF. After a second set the value from
    // the inner FTMH is left in place.
    dnx_pi_set_out_lif(rec, dnx_pi_trap_qualifier(rec));
  }
  // Nested under trap codes 153/159 it could never match: it stands on its own.
  if (dnx_pi_src_sysport(rec) == 0 && one_of(code, {136, 158, 174, 185})) {
    dnx_pi_set_oam_lif_valid(rec, 1);
    dnx_pi_set_oam_punt(rec, 1);
  }
  if (code == 153 || code == 159) {
    // The inner set's length is swapped for a fixed 64: hdrs 50 with K 16 becomes 98. With one
    // header set K is 0 and 64 is simply added.
    s.hdrs = s.hdrs - s.K + 64;
    if (!fits(s.hdrs, s.f)) return false;
  }
  // Must run before dnx_decode_custom_oam_ts_hdr_check, which branches on the record's punt
  // reason.
  trap_punt_info(rec->trap_code, rec);
  return true;
}

int parse_packet_j1(spp_ctx *ctx, dnx_fwd_punt_info *rec, uint8_t *pph_type_out) {
  j1_state s(frame{ctx->data, int32_t(ctx->data_len)}, ctx, rec);
  const int32_t H = kCarrierLen;
  if (!carrier_fields(s.f, rec)) return kParseFail;
  if (int rc = 0; outer_ftmh(s, H, &rc)) {
    if (rc == 0 && pph_type_out != nullptr) *pph_type_out = uint8_t(s.last_ftmh.pph_type);
    return rc;
  }
  if (int rc = outer_pph(s, H)) return rc;
  // Needs the outer FHEI parsed: the choice rests on the trap code, snoop code, OAM mark and
  // source port.
  s.kind2 = dnx_fwd_second_header_kind(rec);
  if (s.kind2 == 0) {
    if (!udh_step_at(s, H + s.hdrs)) return kParseFail;
  } else if (int rc = second_header(s, H)) {
    return rc;
  }
  if (!oam_marks(s)) return kParseFail;
  const bool oamts = dnx_decode_custom_oam_ts_hdr_check(s.kind2, rec, 0) == 1;
  if (int rc = trailing_headers(s, H, oamts)) return rc;
  // 18. Header length.
  int32_t hdr_len = s.hdrs;
  if (s.kind2 != 0 && rec->trap_code != 6 && is_rcy_248_249(s.S0) && s.last_pph.fwd_offset != 0)
    hdr_len = s.hdrs + int32_t(s.last_pph.fwd_offset) - udh_len();
  ether e;
  if (int rc = convert(s, H, &hdr_len, &e)) return rc;
  fix_srv6_pkt_type(rec, e.type);
  int32_t D = 0;
  if (int rc = forwarded_offset(s, H, hdr_len, e, &D)) return rc;
  // Checked while still 32 bits wide; narrowed first, a length of 300 would be stored as 44.
  if (!fits(hdr_len, s.f) || !fits(D, s.f)) return kParseFail;
  rec->hdr_len = uint8_t(hdr_len);
  rec->fwd_hdr_offset = uint8_t(D);
  if (pph_type_out != nullptr) *pph_type_out = uint8_t(s.last_ftmh.pph_type);
  return 0;
}

}  // namespace

// Zeroed ports make the next lookup for each unit query again.
void reset_j1_state() {
  for (auto &p : g_oam_port_by_unit) p.store(0, std::memory_order_relaxed);
  reset_lite_state();
}

// The whole parse inlined into one body, the record built in a local and stored once: its fields stay in registers
// and no store waits on a read of the packet.
[[gnu::flatten]] int parse_j1(spp_ctx *ctx, dnx_fwd_punt_info *rec, uint8_t *pph_type_out) {
  dnx_fwd_punt_info r;
  uint8_t pph_type = 0;
  const int rc = parse_packet_j1(ctx, &r, pph_type_out != nullptr ? &pph_type : nullptr);
  *rec = r;
  // The record is stored even when the parse fails, the PPH type only on success, so callers must
  // test the result before using the record.
  if (rc == 0 && pph_type_out != nullptr) *pph_type_out = pph_type;
  return rc;
}

}  // namespace punthdr
