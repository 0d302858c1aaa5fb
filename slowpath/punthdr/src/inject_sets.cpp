// Injection header sets: the carrier and CPU header of a CPU-port packet, and the NPU transmit, receive and
// egress-PP port stacks of both NPU generations.
#include <algorithm>

#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/syspro/syspro.h"
#include "inject_internal.h"

using namespace punthdr;
using namespace punthdr::inject;

namespace {

constexpr uint32_t kNoNodeId = 0xFFFFFFFF;
constexpr unsigned long kCarrierDirect = 1;
constexpr uint8_t kCpuMarker[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
constexpr uint16_t kCpuHdrReason = 111;
constexpr uint16_t kCpuSetLen = 78;
constexpr int kIssuRoleStandby = 2;
constexpr uint8_t kFheiJ1[5] = {0x00, 0x00, 0x04, 0x00, 0x00};
constexpr uint8_t kFheiJ2[5] = {0x00, 0x00, 0x08, 0x00, 0x00};
constexpr uint8_t kUdhJ2[5] = {0x40, 0x00, 0x00, 0x00, 0x0D};
constexpr size_t kUdhLen = 5;
constexpr uint16_t kRecycleErpKind = 133;
constexpr uint8_t kRecyclePad = 0x55;

// Appends header bytes at the packet's front and keeps the caller's length counter at what was written.
struct stack {
  // The packet's start, while len points at the caller's own counter, so a caller sees after a
  // failure how many bytes are valid. The buffer size is not known here: the caller must bring
  // room for the whole set.
  uint8_t *p;
  uint64_t *len;
  // Hands out the next n bytes uncleared; use zeros() where only some bits will be set afterwards.
  uint8_t *next(size_t n) {
    uint8_t *at = p + *len;
    *len += n;
    return at;
  }
  uint8_t *zeros(size_t n) {
    uint8_t *at = next(n);
    std::memset(at, 0, n);
    return at;
  }
  void copy(const void *b, size_t n) { std::memcpy(next(n), b, n); }
};

void carrier(stack &s, const dnx_buffhdr *hdr) {
  dnx_fwd_netio_helper(hdr, reinterpret_cast<DnxFwdNetio *>(s.next(kCarrierLen)), kCarrierDirect, kNoNodeId);
}

// Logs a failed builder under the set's name; the length stays at the bytes written before it.
int failed(stack &s, size_t undo, const char *set, const char *builder, int rc) {
  *s.len -= undo;
  kq_syslog(kSyslogErr, "%s: Failed in %s", set, builder);
  return rc;
}

bool native() {
  // Must run before native_mode is read, as in the L2PT path.
  dnx_fwd_pkt_npu_mode_check();
  return G_dnx_fwd_info.native_mode != 0;
}

struct eg_flags {
  bool s, m, t, steer, steer_recycle;
};

// Either kind of steering also needs the steer port field, and f.s is set for both. f.t needs a
// nonzero OAM offset besides the flag, so a timestamp request with offset 0 adds no timestamp
// header.
eg_flags eg_flags_of(const dnx_buffhdr *hdr) {
  const bool f39 = field_or<uint32_t>(hdr, kFieldSteer, 0) != 0;
  const bool f40 = field_or<uint8_t>(hdr, kFieldSteerPort, 0) != 0;
  const bool f43 = field_or<uint8_t>(hdr, kFieldSteerRecycle, 0) != 0;
  eg_flags f{};
  f.steer = f39 && f40;
  f.steer_recycle = f43 && f40;
  f.s = f.steer || f.steer_recycle;
  f.m = field_or<uint8_t>(hdr, kFieldMcast, 0) != 0;
  f.t = field_or<uint8_t>(hdr, kFieldOamTs, 0) != 0 && field_or<uint16_t>(hdr, kFieldOamOffset, 0) != 0;
  return f;
}

// The recycle port block of a steered packet type 17: the PTCH-2 port becomes the mapped source system port
// modulo 100, and a recycled interface gets its ERP block first. Returns the PTCH-2 port.
uint32_t recycle_block(stack &s, const dnx_buffhdr *hdr, uint32_t pkt_type, const eg_flags &f) {
  uint32_t port = get_dnx_fwd_cpu_port();
  const uint32_t egress = field_or<uint32_t>(hdr, kFieldEgressIfh, 0);
  if (pkt_type != 17 || !f.steer_recycle || egress == 0) return port;
  dpa_pm_ifh_rec rec{};
  if (dpa_ifh_mapper(egress, &rec) != 0) return port;
  dnx_fwd_inj_info info{};
  dnx_fwd_spp_fill_inj_info(&rec, &info);
  // System port 1234 gives PTCH-2 port 34. From here on this port is returned even when no recycle
  // block is written.
  port = info.src_sys_port % 100u;
  if (info.recycle_flag == 0) return port;
  uint16_t erp = 0;
  if (syspro_config_get_lcvm_redundancy_on() != 0) {
    if (int rc = dpa_fwdlib_construct_rcy_sysport_id()) {
      kq_syslog(kSyslogErr, "%s: recycle system port not constructed, rc %d; no recycle block", __func__, rc);
      return port;
    }
  }
  if (int rc = dpa_fwdlib_construct_sysport_id(info.rack, info.slot, info.unit, kRecycleErpKind, &erp)) {
    kq_syslog(kSyslogErr, "%s: ERP system port not constructed, rc %d; no recycle block", __func__, rc);
    return port;
  }
  // A port of 0 counts as none. All the ways out without a block lie before the first next(), so a
  // partial block is never counted.
  if (erp == 0) return port;
  // The full block is 17 bytes: 2 PTCH-2, 4 ITMH, 5 UDH if configured, and 6 of padding on a
  // platform that is not centralized.
  put_ptch2(s.next(2), 0x00, port);
  const uint8_t itmh[4] = {0x01, uint8_t(erp >> 8), uint8_t(erp), 0x00};
  s.copy(itmh, sizeof itmh);
  if (udh_configured()) s.zeros(kUdhLen);
  if (syspro_config_get_is_platform_centralized() == 0) std::memset(s.next(6), kRecyclePad, 6);
  return port;
}

// The Jericho forwarding code of the egress PPH.
uint32_t eg_fwd_code(const dnx_buffhdr *hdr, uint32_t pkt_type, bool mcast) {
  uint32_t t = pkt_type;
  // These four types speak for themselves; any other is translated through the packet kind, and an
  // unlisted kind leaves it as it was. Type 17 with kind 30 becomes 12, which gives code 2 for
  // multicast.
  if (t != 1 && t != 2 && t != 12 && t != 13) {
    uint32_t kind = 0;
    std::memcpy(&kind, hdr->bytes + DNX_BUFFHDR_PKT_KIND, sizeof kind);
    if (kind == 7 || kind == 12) t = 1;
    else if (kind == 19) t = 2;
    else if (kind == 30) t = 12;
    else if (kind == 32) t = 13;
  }
  if (mcast) {
    if (t == 2 || t == 13) return 4;
    return t == 0 || t == 1 || t == 12 ? 2 : 0;
  }
  const int code = jericho_fwd_code(t);
  // A type without a forwarding code becomes 0, which makes eg_pph_j1 fill in the destination
  // fields.
  return code < 0 ? 0 : uint32_t(code);
}

void eg_pph_j1(uint8_t *pph, const dnx_buffhdr *hdr, uint32_t pkt_type, const eg_flags &f) {
  std::memset(pph, 0, 7);
  uint32_t code = eg_fwd_code(hdr, pkt_type, f.m);
  // Provisional: a steered packet or one with code 0 has this offset or bit 15 overwritten below.
  // put() replaces old bits, so the order of these writes matters.
  put(pph, 8, 14, field_or<uint8_t>(hdr, kFieldFwdOffset, 0) + 5u);
  bits_on(pph, {15});
  if (f.steer) {
    code = 0;
    put(pph, 15, 15, 0);
  }
  put(pph, 4, 7, code);
  // A nonzero code is complete at this point; what follows belongs to code 0 alone.
  if (code != 0) return;
  put(pph, 22, 37, field_or<uint32_t>(hdr, kFieldDest2, 0));
  put(pph, 8, 14, 5);
  put(pph, 2, 3, 2);
  const uint32_t in_lif = field_or<uint32_t>(hdr, kFieldIfh, 0);
  const bool recycled = pkt_type == 17 && f.steer_recycle;
  if (recycled || f.steer) {
    put(pph, 18, 19, 2);
    put(pph, 15, 15, 0);
    const bool lif = recycled ? field_or<uint32_t>(hdr, kFieldEgressIfh, 0) != 0 : in_lif != 0;
    if (lif) put(pph, 38, 55, in_lif);
  }
}

// The Jericho OAM-TS wire image; field 49 takes its offset.
void oam_ts_j1(stack &s, dnx_buffhdr *hdr) {
  uint8_t *ts = s.zeros(6);
  uint16_t offset = field_or<uint16_t>(hdr, kFieldOamOffset, 0);
  // The UDH adds five bytes, so they are counted in the offset. The sum is also written back to
  // the field, and the egress set allows for that when it adds its length.
  if (udh_configured()) offset = uint16_t(offset + kUdhLen);
  put(ts, 2, 4, field_or<uint8_t>(hdr, kFieldOamTsVariant, 0) != 0 ? 2 : 3);
  put(ts, 40, 47, offset);
  dnx_buffhdr_set_field(hdr, kFieldOamOffset, &offset);
}

void add_to_oam_offset(dnx_buffhdr *hdr, uint64_t n) {
  const uint16_t v = uint16_t(field_or<uint16_t>(hdr, kFieldOamOffset, 0) + n);
  dnx_buffhdr_set_field(hdr, kFieldOamOffset, &v);
}

// The CPU header's next hops by packet type, with their flags in byte 12.
void cpu_next_hops(uint8_t *h, const netio_pak *pak, uint32_t pkt_type) {
  const dnx_buffhdr *hdr = pak->buffhdr;
  const uint32_t v4 = field_or<uint32_t>(hdr, kFieldNextHop4, 0);
  uint8_t v6[16] = {};
  dnx_buffhdr_get_field(hdr, kFieldNextHop6, v6);
  static constexpr uint8_t kNone6[16] = {};
  if (pkt_type == 3 || pkt_type == 14) {
    // For these types the flags decide: 0x4 picks the IPv4 hop and wins over 0x8, which picks the
    // IPv6 hop only if the address is not all zero. Types 12 and 13 below copy their hop without a
    // flag.
    const uint16_t flags = field_or<uint16_t>(hdr, kFieldNextHopFlags, 0);
    if (flags & 0x4) {
      put_be32(h + 48, v4);
      h[12] |= 1;
    } else if ((flags & 0x8) && std::memcmp(v6, kNone6, 16) != 0) {
      std::memcpy(h + 48, v6, 16);
      h[12] |= 2;
    }
  } else if (pkt_type == 12) {
    put_be32(h + 48, v4);
  } else if (pkt_type == 13) {
    std::memcpy(h + 48, v6, 16);
  }
}

uint32_t cpu_ifh(const dnx_buffhdr *hdr, int issu_map) {
  uint32_t ifh = field_or<uint32_t>(hdr, kFieldIfh, 0);
  if (ifh == 0) std::memcpy(&ifh, hdr->bytes + DNX_BUFFHDR_FALLBACK_IFH, sizeof ifh);
  // Mapping happens only when the caller asks, the connection exists and this node has the standby
  // role; otherwise the interface handle goes out as it is.
  if (issu_map != 0 && dnx_fwd_imc_conn_ctx != nullptr && issul_get_issu_role() == kIssuRoleStandby) {
    uint32_t v1 = 0;
    // Starts as a failure, so a call that returns 0 without setting a status does not count as a
    // mapping. On failure the unmapped handle is kept.
    int32_t status = -1;
    if (imc_issu_map_ifh_v2_to_v1(dnx_fwd_imc_conn_ctx, 1, &ifh, &v1, &status) == 0 && status == 0) ifh = v1;
  }
  return ifh;
}

uint32_t word_at(const dnx_buffhdr *hdr, uint32_t off) {
  uint32_t w = 0;
  std::memcpy(&w, hdr->bytes + off, sizeof w);
  return w;
}

}  // namespace

extern "C" {

int dnx_fwd_netio_cpu_punt_all_hdrs_init(uint8_t *packet, netio_pak *pak, uint32_t nodeid, uint16_t *length,
                                         int issu_map) {
  if (packet == nullptr || pak == nullptr || pak->buffhdr == nullptr || length == nullptr) return kNullArg;
  const dnx_buffhdr *hdr = pak->buffhdr;
  dnx_fwd_netio_helper(hdr, reinterpret_cast<DnxFwdNetio *>(packet), 0, nodeid);
  uint32_t issu = 0;
  // The id is read only while the standby-inject switch is on; in all other cases, a failed read
  // included, the ISSU bit is 0.
  if (dnx_fwd_is_stby_inject_disable != 0 && platform_get_issu_id(&issu) != 0) {
    kq_syslog(kSyslogErr, "%s: ISSU id not read; the CPU header carries ISSU bit 0", __func__);
    issu = 0;
  }
  uint8_t *h = packet + kCarrierLen;
  std::memcpy(h, kCpuMarker, sizeof kCpuMarker);
  const uint8_t pkt_type = field_or<uint8_t>(hdr, kFieldPktType, 0);
  // Five bits at the top of byte 8; bit 69, right after them, is set for type 6 alone.
  put(h, 64, 68, pkt_type);
  if (pkt_type == 6) {
    const uint8_t *hssd = pak_netio_hssd_get_ptr(pak, get_mpls_hssd_id());
    if (hssd != nullptr && (hssd[44] & 1) != 0) bits_on(h, {69});
  }
  // The difference of two header words, of which the low byte is kept.
  h[15] = uint8_t(word_at(hdr, DNX_BUFFHDR_WORD_48) - word_at(hdr, DNX_BUFFHDR_WORD_40));
  put(h, 129, 129, issu & 1);
  put(h, 130, 130, issu_map != 0);
  h[17] = field_or<uint8_t>(hdr, kFieldCpuAttr, 0);
  put_be32(h + 20, cpu_ifh(hdr, issu_map));
  put(h, 192, 223, uint32_t(kCpuHdrReason) << 16);
  put_be32(h + 28, word_at(hdr, DNX_BUFFHDR_WORD_284));
  put_be32(h + 32, word_at(hdr, DNX_BUFFHDR_WORD_292));
  // Turns round the four bytes already lying there. This function neither clears the CPU header
  // nor writes these bytes, so the caller must have prepared the buffer.
  std::reverse(h + 36, h + 40);
  put_be32(h + 40, word_at(hdr, DNX_BUFFHDR_WORD_300));
  cpu_next_hops(h, pak, pkt_type);
  *length = kCpuSetLen;
  return 0;
}

int dnx_fwd_netio_npu_tx_port_inj_hdrs_init(uint8_t *packet, const dnx_buffhdr *hdr, uint32_t, uint32_t,
                                            uint64_t *length) {
  if (packet == nullptr || hdr == nullptr || length == nullptr) return kNullArg;
  *length = 0;
  stack s{packet, length};
  carrier(s, hdr);
  const uint32_t port = get_dnx_fwd_cpu_port();
  if (native()) {
    put_ptch2(s.next(2), 0x20, port);
    // Type 2 has the 16-bit destination at bits 15-30, type 0 the 19-bit one at bits 12-30.
    const uint32_t type = platform_is_sim_platform() != 0 ? 2 : 0;
    if (int rc = dnx_fwd_itmh_hdr_init_j2(hdr, type, 0, 0, s.next(5)))
      return failed(s, 5, __func__, "dpa_fwd_itmh_hdr_init_j2()", rc);
    return 0;
  }
  put_ptch2(s.next(2), 0x00, port);
  // Taken once and shared by both builders, so the four bytes are counted a single time whichever
  // version runs.
  uint8_t *itmh = s.next(4);
  if (int rc = by_version(
          hdr, itmh, __func__, [&] { return dnx_fwd_itmh_hdr_init_v1(hdr, 0, 0, itmh); },
          [&] { return dnx_fwd_itmh_hdr_init_v2(hdr, 0, 0, itmh); }))
    return failed(s, 4, __func__, "dpa_fwd_itmh_hdr_init()", rc);
  if (udh_configured()) s.zeros(kUdhLen);
  return 0;
}

int dnx_fwd_netio_npu_rx_port_inj_hdrs_init(uint8_t *packet, uint64_t *length) {
  if (packet == nullptr || length == nullptr) return kNullArg;
  // This set is two bytes with no carrier. The first byte depends on the mode, and the port is cut
  // to its low 8 bits.
  packet[0] = native() ? 0xA0 : 0x80;
  packet[1] = uint8_t(get_dnx_fwd_cpu_port());
  *length = 2;
  return 0;
}

int dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(uint8_t *packet, dnx_buffhdr *hdr, uint32_t pkt_type,
                                               uint32_t unused, uint64_t *length) {
  if (packet == nullptr || hdr == nullptr || length == nullptr) return kNullArg;
  // Native mode hands over before length is touched; the Jericho2 builder sets it itself.
  if (native()) return dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init_j2(packet, hdr, pkt_type, unused, length);
  *length = 0;
  stack s{packet, length};
  const eg_flags f = eg_flags_of(hdr);
  carrier(s, hdr);
  // Goes between the carrier and the set's own PTCH-2, and returns the port that this PTCH-2 has
  // to use. The longest stack, with a full recycle block, timestamp and UDH, is 60 bytes.
  const uint32_t port = recycle_block(s, hdr, pkt_type, f);
  put_ptch2(s.next(2), 0x00, port);
  // Both bits of the PPH type say that a timestamp header stands before the PPH; 1 means the PPH
  // alone.
  const uint32_t pph_type = f.t ? 3 : 1;
  if (f.s || f.m) {
    if (int rc = dnx_fwd_itmh_hdr_init(hdr, 1, pph_type, s.next(4)))
      return failed(s, 4, __func__, "dpa_fwd_itmh_hdr_init()", rc);
  } else {
    if (int rc = dnx_fwd_itmh_hdr_init(hdr, 3, pph_type, s.next(4)))
      return failed(s, 4, __func__, "dpa_fwd_itmh_hdr_init()", rc);
    // The builder needs four bytes of room but three go on the wire, so it writes to a local copy.
    // Nothing is counted yet, hence the undo of 0.
    uint8_t ext[4];
    if (int rc = dnx_fwd_itmh_ext_hdr_init(hdr, 3, ext))
      return failed(s, 0, __func__, "dpa_fwd_itmh_ext_hdr_init()", rc);
    s.copy(ext, 3);
  }
  if (f.t) oam_ts_j1(s, hdr);
  eg_pph_j1(s.next(7), hdr, pkt_type, f);
  if (!f.m) s.copy(kFheiJ1, sizeof kFheiJ1);
  const bool udh = udh_configured();
  if (udh) s.zeros(kUdhLen);
  const bool oam = field_or<uint8_t>(hdr, kFieldOamTs, 0) != 0;
  // oam_ts_j1 has already added the UDH, so it is taken out here to count once. Offset 20 with a
  // 46-byte stack becomes 25, then 25 + 41 = 66, which is 20 + 46.
  add_to_oam_offset(hdr, *length - (oam && udh ? kUdhLen : 0));
  return 0;
}

int dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init_j2(uint8_t *packet, dnx_buffhdr *hdr, uint32_t pkt_type, uint32_t,
                                                  uint64_t *length) {
  if (packet == nullptr || hdr == nullptr || length == nullptr) return kNullArg;
  *length = 0;
  stack s{packet, length};
  const eg_flags f = eg_flags_of(hdr);
  const bool nat = native();
  carrier(s, hdr);
  put_ptch2(s.next(2), 0x20, get_dnx_fwd_cpu_port());
  // The timestamp is announced in one of two ways: by PPH type 3 outside native mode, by the mark
  // bit within it. The ITMH builder writes that mark for type 3 only.
  const uint32_t pph_type = f.t && !nat ? 3 : 1;
  const uint32_t mark = f.t && nat ? 1 : 0;
  uint32_t type = 1, ext_type = 0;
  if (!f.s && !f.m) {
    // The simulator takes the form with the 16-bit destination; hardware gets the 19-bit one,
    // which also carries the mark.
    type = platform_is_sim_platform() != 0 ? 4 : 3;
    ext_type = 3;
  } else if (is_asic_q2a != 0 && f.m) {
    ext_type = 1;
  }
  if (int rc = dnx_fwd_itmh_hdr_init_j2(hdr, type, pph_type, mark, s.next(5)))
    return failed(s, 5, __func__, "dpa_fwd_itmh_hdr_init_j2()", rc);
  if (ext_type != 0) {
    uint8_t ext[4];
    if (int rc = dnx_fwd_itmh_ext_hdr_init_j2(hdr, ext_type, ext))
      return failed(s, 0, __func__, "dpa_fwd_itmh_ext_hdr_init_j2()", rc);
    s.copy(ext, 3);
  }
  if (f.t && !nat) {
    oam_ts_j1(s, hdr);
  } else if (f.t) {
    uint8_t *ase = s.zeros(6);
    const uint16_t offset = field_or<uint16_t>(hdr, kFieldOamOffset, 0);
    put(ase, 0, 3, field_or<uint8_t>(hdr, kFieldOamTsVariant, 0) != 0 ? 2 : 3);
    // Here the offset sits one bit earlier than in the Jericho image, at bits 39-46, and goes in
    // without a UDH correction.
    put(ase, 39, 46, offset);
    dnx_buffhdr_set_field(hdr, kFieldOamOffset, &offset);
  }
  uint8_t *pph = s.zeros(12);
  put(pph, 22, 38, field_or<uint32_t>(hdr, kFieldDest2, 0));
  put(pph, 78, 79, 2);
  // The value 2 needs both the multicast flag and a multicast kind of 2; all other packets get 1.
  put(pph, 90, 94, field_or<uint8_t>(hdr, kFieldMcastKind, 0) == 2 && f.m ? 2 : 1);
  if ((pkt_type == 17 && f.steer_recycle) || f.steer) put(pph, 13, 20, 16);
  const uint32_t in_lif = field_or<uint32_t>(hdr, kFieldIfh, 0);
  // The interface is given for plain steering only, and a handle of 0 leaves the field at zero.
  if (f.steer && in_lif != 0) put(pph, 39, 60, in_lif);
  s.copy(kFheiJ2, sizeof kFheiJ2);
  if (udh_configured()) s.copy(kUdhJ2, sizeof kUdhJ2);
  // Has to be last, when the stack is complete. In native mode offset 20 with the full 52 bytes
  // (14 + 2 + 5 + 3 + 6 + 12 + 5 + 5) becomes 72.
  add_to_oam_offset(hdr, *length);
  return 0;
}

}  // extern "C"
