// L2PT re-injection of a punted frame: the tunnel destination rewritten, then the receive or transmit inject
// header in front. The inner frame comes from the network: every read is checked against the packet.
#include "hostos/syspro/syspro.h"
#include "inject_internal.h"

using namespace punthdr;
using namespace punthdr::inject;

namespace {

// Written on encapsulation, and also the fallback for a decapsulated frame whose protocol value
// matches none of the known ones.
constexpr uint8_t kDstTunnel[6] = {0x01, 0x00, 0x0C, 0xCD, 0xCD, 0xD0};
constexpr uint8_t kDstStp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
constexpr uint8_t kDstCdp[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
constexpr uint8_t kDstPvst[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD};
constexpr uint32_t kQualEncap = 23, kQualDecapRx = 24, kQualDecapTx = 25;
constexpr uint32_t kInnerAt = 14;    // the inner frame, past the carrier
constexpr uint32_t kCutPastDst = 20; // carrier and the inner destination address
constexpr uint16_t kTagQ = 0x8100;
constexpr uint16_t kSysportKind = 132, kSysportKindRecycle = 133;
// Also returned for a qualifier that is none of the three and for a kept length that does not fit,
// not just for short frames.
constexpr int kL2ptTooShort = 22;
constexpr size_t kL2ptUdh = 5;
constexpr int kL2ptSyslogVersion = 0;  // the severity of a record naming no ITMH version

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// The destination of a decapsulated frame by its LLC or SNAP bytes; false when the frame is too short for them.
bool decap_destination(const spp_ctx *ctx, uint32_t inner, const uint8_t **dst) {
  const uint8_t *d = ctx->data;
  const uint64_t len = ctx->data_len;
  // Covers both addresses and the type field read below. The sum is made in 64 bits so that a
  // large offset cannot wrap past the check.
  if (uint64_t(inner) + 14 > len) return false;
  uint32_t at = inner + 14;
  if (punthdr::is_vlan_tpid(get16(d + inner + 12))) {
    at = inner + 18;
    // With one tag the LLC bytes start at inner + 18; a second tag is recognised only as 0x8100
    // and moves them to inner + 22. The length is tested before the second tag is read.
    if (uint64_t(at) + 2 <= len && get16(d + at - 2) == kTagQ) at = inner + 22;
  }
  if (uint64_t(at) + 2 > len) return false;
  // An LLC pair of 42 42 is spanning tree and needs just these two bytes, so it is settled before
  // the longer SNAP check.
  if (d[at] == 0x42 && d[at + 1] == 0x42) {
    *dst = kDstStp;
    return true;
  }
  if (uint64_t(at) + 8 > len) return false;
  // The SNAP protocol value follows three LLC and three OUI bytes: 0x2000 is CDP, 0x2003 VTP,
  // 0x010B per-VLAN spanning tree.
  const uint16_t v = get16(d + at + 6);
  *dst = v == 0x2000 || v == 0x2003 ? kDstCdp : v == 0x010B ? kDstPvst : kDstTunnel;
  return true;
}

int l2pt_rewrite(spp_ctx *ctx, const dnx_fwd_punt_info *rec, const dpa_pm_ifh_rec *map) {
  const uint32_t q = uint32_t(dnx_pi_trap_qualifier(rec));
  const uint32_t inner = uint32_t(rec->fwd_hdr_offset) + kInnerAt;
  const uint32_t cut = uint32_t(rec->fwd_hdr_offset) + kCutPastDst;
  if (q == kQualEncap) {
    // Checked before anything is removed, so a short packet is refused unchanged. With
    // fwd_hdr_offset 0 the cut is 20 bytes.
    if (cut > ctx->data_len) return kL2ptTooShort;
    ctx_strip(ctx, cut);
    if (int rc = ctx_prepend(ctx, kDstTunnel, sizeof kDstTunnel)) return rc;
    return dnx_fwd_spp_prepare_l2pt_rx_inject_header(ctx, 0, map);
  }
  if (q != kQualDecapRx && q != kQualDecapTx) return kL2ptTooShort;
  const uint8_t *dst = nullptr;
  // Success proves the packet holds at least inner + 16 bytes, which also covers the later cut at
  // inner + 6.
  if (!decap_destination(ctx, inner, &dst)) return kL2ptTooShort;
  const int32_t n = int32_t(rec->pph_fwd_offset) - G_dnx_fwd_info.udh_len;
  // The n bytes lie directly before the inner frame, so n may not be negative or reach back past
  // the start of the packet.
  if (n < 0 || uint32_t(n) > inner) return kL2ptTooShort;
  uint8_t kept[256];
  // Must be saved before the strip, which removes them together with the carrier and the old
  // destination.
  std::memcpy(kept, ctx->data + inner - n, size_t(n));
  ctx_strip(ctx, cut);
  if (int rc = ctx_prepend(ctx, dst, 6)) return rc;
  // The transmit direction leaves the kept bytes out; the receive direction puts them back in
  // front of the new destination.
  if (q == kQualDecapTx) return dnx_fwd_spp_prepare_l2pt_tx_inject_header(ctx, 0, map);
  if (n != 0) {
    if (int rc = ctx_prepend(ctx, kept, uint32_t(n))) return rc;
  }
  return dnx_fwd_spp_prepare_l2pt_rx_inject_header(ctx, 0, map);
}

// The injection info of an L2PT header: the mapper's record with the given class, carrier to the unit MAC.
dnx_fwd_inj_info l2pt_info(const dpa_pm_ifh_rec *map, uint8_t tc) {
  dnx_fwd_inj_info info{};
  info.tc = tc;
  info.use_dst_mac = 1;
  dnx_fwd_spp_fill_inj_info(map, &info);
  return info;
}

}  // namespace

extern "C" {

int dnx_spio_l2pt_processing(spp_ctx *ctx, dnx_fwd_punt_info *rec, const dpa_pm_ifh_rec *map) {
  if (rec == nullptr) return kNullArg;
  dnx_fwd_pkt_npu_mode_check();
  int rc = 0;
  if (G_dnx_fwd_info.native_mode != 0) rc = 0;
  else if (ctx == nullptr || map == nullptr) rc = kNullArg;
  else rc = l2pt_rewrite(ctx, rec, map);
  // punt_reason survives only a completed rewrite. Native mode does no rewrite and returns 0, yet
  // clears the reason just as a failure does.
  if (G_dnx_fwd_info.native_mode != 0 || rc != 0) rec->punt_reason = 0;
  return rc;
}

int dnx_fwd_spp_prepare_l2pt_rx_inject_header(spp_ctx *ctx, uint32_t, const dpa_pm_ifh_rec *map) {
  if (ctx == nullptr || map == nullptr) return kNullArg;
  const dnx_fwd_inj_info info = l2pt_info(map, 0);
  // Sized for the longest form: 14 carrier, 2 PTCH-2, 4 ITMH, 5 UDH, 2 PTCH-2 and 6 trailing bytes
  // make 33. The zero fill matters, since the UDH and the trailing bytes are merely skipped over.
  uint8_t h[33] = {};
  dnx_fwd_vlan_ethhdr_init_by_info(&info, reinterpret_cast<DnxFwdNetio *>(h));
  const uint32_t tm_port = syspro_config_get_tm_port(info.rack, info.unit, info.pp_port_id, info.unit);
  uint16_t e = 0;
  const uint16_t kind = info.recycle_flag != 0 ? kSysportKindRecycle : kSysportKind;
  if (dpa_fwdlib_construct_sysport_id(info.rack, info.slot, info.unit, kind, &e) != 0) e = 0;
  uint32_t n = kCarrierLen;
  // Without a system port, whether it failed or came back as 0, the short form is sent: two bytes
  // after the carrier, with the port cut to 8 bits.
  if (e == 0) {
    h[n] = 0x80;
    h[n + 1] = uint8_t(tm_port);
    return ctx_prepend(ctx, h, n + 2);
  }
  put_ptch2(h + n, 0x70, get_dnx_fwd_cpu_port());
  n += 2;
  // Same layout as the version 2 ITMH of type 2: bit 7 on, the port in bits 8-23, the class in
  // bits 28-30. Port 0x1234 with class 0 gives 01 12 34 00.
  const uint8_t itmh[4] = {0x01, uint8_t(e >> 8), uint8_t(e), uint8_t(info.tc << 1)};
  std::memcpy(h + n, itmh, sizeof itmh);
  n += sizeof itmh;
  if (udh_configured()) n += kL2ptUdh;
  put_ptch2(h + n, 0xC0, tm_port);
  n += 2 + 6;
  return ctx_prepend(ctx, h, n);
}

int dnx_fwd_spp_prepare_l2pt_tx_inject_header(spp_ctx *ctx, uint32_t, const dpa_pm_ifh_rec *map) {
  if (ctx == nullptr || map == nullptr) return kNullArg;
  const dnx_fwd_inj_info info = l2pt_info(map, 7);
  uint8_t h[25] = {};
  dnx_fwd_vlan_ethhdr_init_by_info(&info, reinterpret_cast<DnxFwdNetio *>(h));
  uint32_t n = kCarrierLen;
  put_ptch2(h + n, 0x00, get_dnx_fwd_cpu_port());
  n += 2;
  int rc = 0;
  if (info.itmh_version == 2) {
    rc = dnx_fwd_itmh_hdr_init_by_info_v2(&info, 0, h + n);
    n += 4;
  } else if (info.itmh_version == 1) {
    rc = dnx_fwd_itmh_hdr_init_by_info_v1(&info, 0, h + n);
    n += 4;
  } else {
    // An unknown version adds no ITMH and leaves rc at 0, so the packet still gets the carrier,
    // the PTCH-2 and, if configured, the UDH.
    kq_syslog(kL2ptSyslogVersion, "%s Line %d Incorrect ITMH version %d \n", __func__, __LINE__,
              int(info.itmh_version));
  }
  if (rc != 0) {
    kq_syslog(kSyslogErr, "%s: Failed in dnx_fwd_itmh_hdr_init_by_info; rc 0x%x", __func__, unsigned(rc));
    return rc;
  }
  if (udh_configured()) n += kL2ptUdh;
  return ctx_prepend(ctx, h, n);
}

}  // extern "C"
