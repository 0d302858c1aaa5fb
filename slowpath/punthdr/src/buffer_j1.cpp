// The Jericho buffer form over a NetIO packet, and the PPH-lite extract over the packet view.
#include <atomic>
#include <cstring>

#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "parse_j1.h"

namespace punthdr {
namespace {

constexpr int kParserSyslogErr = 3;
constexpr int kFheiUnsupported = 95;
constexpr const char *kBufferFn = "dnx_fwd_parse_punt_bcm_system_header";
constexpr uint8_t kCpuHeaderMark[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};

// A short read counts as a failure, so callers never work on a partly filled buffer. The sign test
// comes first because a negative offset would turn into a huge unsigned one.
bool read_exact(const netio_pak *pak, int32_t offset, void *buf, uint32_t len) {
  return offset >= 0 && pak_netio_read(pak, uint32_t(offset), buf, len) == len;
}

// Steps 1-6: the system headers; the header end and the PPH offset that counts.
int buffer_headers(const netio_pak *pak, dnx_fwd_punt_info *rec, int32_t *end, uint32_t *O) {
  const int32_t U = G_dnx_fwd_info.udh_len;
  // The block starts as zeros and is passed on with its full length, so the FTMH parser sees zeros
  // wherever no packet byte was read.
  uint8_t blk[kFtmhJ1Block] = {};
  if (!read_exact(pak, 0, blk, kFtmhJ1Base) || !read_exact(pak, kFtmhJ1Base, blk + kFtmhJ1Base, 5)) return kParseFail;
  dnx_pi_set_double_header(rec, 0);
  ftmh_j1 ft;
  if (!dnx_fwd_parse_ftmh_j1(frame{blk, kFtmhJ1Block}, 0, rec, &ft) || ft.kind != 3) return kParseFail;
  uint8_t pph[kPphJ1Len];
  if (!read_exact(pak, ft.len, pph, kPphJ1Len)) return kParseFail;
  const pph_j1 p = dnx_fwd_parse_pph_j1(pph, rec);
  int32_t a = ft.len + kPphJ1Len;
  if (p.kind == 13) return kFheiUnsupported;
  if (p.kind == 11 || p.kind == 12) {
    // Eight bytes are read whatever the kind, so a packet ending sooner behind the PPH fails with
    // 14.
    uint8_t fhei[8];
    if (!read_exact(pak, a, fhei, sizeof fhei) || !dnx_fwd_parse_fhei_j1(fhei, p.kind, rec)) return kParseFail;
    // This case counts the UDH twice: with udh_len 5, a grows by 5 here and by another 5 below.
    if (dnx_pi_alt_trap_space(rec) && !G_dnx_fwd_info.native_mode && rec->trap_code == 52) a += U;
  }
  // Decided from the record, so the outer headers must have been parsed into it by now.
  const int kind2 = dnx_fwd_second_header_kind(rec);
  a += U + p.after_len();
  *end = a;
  *O = p.fwd_offset;
  if (kind2 == 0) return 0;
  uint8_t inner[kFtmhJ1Block] = {};
  if (!read_exact(pak, a, inner, kFtmhJ1Base)) return kParseFail;
  dnx_pi_set_double_header(rec, 1);
  ftmh_j1 ift;
  if (!dnx_fwd_parse_ftmh_j1(frame{inner, kFtmhJ1Block}, 0, rec, &ift) || ift.kind != 3) return kParseFail;
  uint8_t ipph[kPphJ1Len];
  if (!read_exact(pak, a + ift.len, ipph, kPphJ1Len)) return kParseFail;
  // The inner PPH is read without the record, which keeps the outer PPH's fields; only its lengths
  // and forwarded offset are used.
  const pph_j1 ip = read_pph_j1(ipph);
  *end = a + ift.len + kPphJ1Len + U + ip.after_len();
  *O = ip.fwd_offset;
  return 0;
}

// Step 7: the Ethertype behind the headers, through VLAN tags.
int buffer_ethertype(const netio_pak *pak, dnx_fwd_punt_info *rec, uint16_t *type) {
  const int32_t at = rec->hdr_len;
  uint8_t eth[14];
  if (!read_exact(pak, at, eth, sizeof eth)) {
    kq_syslog(kParserSyslogErr, "%s: Failed to read ether header", kBufferFn);
    return kParseFail;
  }
  uint16_t t = be16(eth + 12);
  uint8_t two[2];
  // With hdr_len 30 the first type is at 42, the one behind a tag at 46, and behind a second
  // 0x8100 tag at 50. No further tag is followed.
  if (is_vlan_tpid(t)) {
    if (!read_exact(pak, at + 16, two, 2)) {
      kq_syslog(kParserSyslogErr, "%s: Failed to read 802.1q/1ad outer  ether header", kBufferFn);
      return kParseFail;
    }
    t = be16(two);
    if (t == 0x8100) {
      if (!read_exact(pak, at + 20, two, 2)) {
        kq_syslog(kParserSyslogErr, "%s: Failed to read 802.1ad inner ether header", kBufferFn);
        return kParseFail;
      }
      t = be16(two);
    }
  }
  // A failure here is only logged; the parse still succeeds.
  if (t == 0x8809 && !read_exact(pak, at + 14, &rec->subtype, 1))
    kq_syslog(kParserSyslogErr, "%s: Failed to read 802.1q ether subtype", kBufferFn);
  *type = t;
  return 0;
}

// -1 until the first lite extract asks.
std::atomic<int> g_gen2{-1};

}  // namespace

// Makes the next lite extract ask the platform for the ASIC generation again.
void reset_lite_state() { g_gen2.store(-1, std::memory_order_relaxed); }

}  // namespace punthdr

using namespace punthdr;

extern "C" {

int dnx_fwd_parse_punt_bcm_system_header(const netio_pak *pak, dnx_fwd_punt_info *out) {
  if (pak == nullptr || out == nullptr) return kParseFail;
  fill_caches();
  int32_t end = 0;
  uint32_t O = 0;
  if (int rc = buffer_headers(pak, out, &end, &O)) return rc;
  // A zero O puts the forwarded header right at the header end. Otherwise, with end 60, O 19 and
  // udh_len 5, it lies at 74.
  const int32_t fwd = O != 0 ? end + int32_t(O) - G_dnx_fwd_info.udh_len : end;
  if (end < 0 || end > 255 || fwd < 0 || fwd > 255) return kParseFail;
  // Stored before the Ethertype step, which takes its start offset from hdr_len.
  out->hdr_len = uint8_t(end);
  out->fwd_hdr_offset = uint8_t(fwd);
  uint16_t type = 0;
  if (int rc = buffer_ethertype(pak, out, &type)) return rc;
  dnx_fwd_convert_trap_pkt_to_punt_info(type, out);
  return 0;
}

int dnx_fwd_parse_pph_base_lite(spp_ctx *ctx, dnx_fwd_punt_info *out) {
  // Threads arriving together may each ask the platform; relaxed order is enough because the flag
  // publishes no other data.
  int gen2 = g_gen2.load(std::memory_order_relaxed);
  if (gen2 < 0) {
    gen2 = platform_lib_is_asic_family_gen2(0) != 0;
    g_gen2.store(gen2, std::memory_order_relaxed);
  }
  // Cleared ahead of the early returns, so a packet whose PPH is not parsed leaves no stale values
  // here. out must not be null.
  dnx_pi_set_fwd_code(out, 0);
  dnx_pi_set_in_rif(out, 0);
  if (gen2 || ctx == nullptr) return 0;
  const frame f{ctx->data, int32_t(ctx->data_len)};
  const int32_t H = kCarrierLen;
  if (f.has(H, sizeof kCpuHeaderMark) && std::memcmp(f.p + H, kCpuHeaderMark, sizeof kCpuHeaderMark) == 0) return 0;
  ftmh_j1 ft;
  if (!carrier_fields(f, out) || !dnx_fwd_parse_ftmh_j1(f, H, out, &ft)) return 0;
  if (ft.kind != 2 && ft.kind != 3) return 0;
  // Kind 2 has 6 more bytes before the PPH: with ft.len 10 it starts at H + 16, for kind 3 at H +
  // 10.
  const int32_t at = H + ft.len + (ft.kind == 2 ? 6 : 0);
  if (f.has(at, kPphJ1Len)) dnx_fwd_parse_pph_j1(f.p + at, out);
  return 0;
}

}  // extern "C"
