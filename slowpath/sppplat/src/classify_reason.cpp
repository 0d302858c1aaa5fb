// The classify node's reason table: the punt-decode key, the route and the side effects of each punt reason, and
// the timestamps of packets bound for NetIO.
#include "classify_internal.h"
#include "hostos/time/hostos_time.h"

namespace sppplat::classify {

namespace {

constexpr uint32_t kNetioKeys[8] = {0x3000041, 0x3000042, 0x3000043, 0x3000044, 0x3000045, 0x8000064, 0x10000065, 0};
constexpr uint32_t kSpioKey = 0x2000000;
constexpr uint64_t kTsNsBits = 0x3FFFFFFF;

// Route of each SPIO protocol; kNoRoute leaves it to the SPIO default.
constexpr int8_t kSpioRoute[kSpioProtos] = {
    kNoRoute, kRCfmOff, kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute,
    kNoRoute, kNoRoute, kNoRoute, kRPtp,    kRPtp,    kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute,
    kNoRoute, kNoRoute, kNoRoute, kRSocket, kRSocket, kRSocket, kNoRoute, kNoRoute, kNoRoute, kNoRoute};

uint32_t netio_key(const dnx_fwd_punt_info &r) { return kNetioKeys[(dnx_pi_tc(&r) & 3) == 0 ? 4 : 3]; }

void netio(packet &p) {
  p.key = netio_key(p.rec);
  p.netio = true;
}

// The item-16 time stamp of a packet bound for NetIO.
void netio_timestamp(packet &p) {
  spp_ctx *ctx = p.ctx;
  const dnx_fwd_punt_info &r = p.rec;
  const bool taken = dnx_pi_oam_ts_taken(&r) != 0;
  const uint32_t q = dnx_pi_trap_qualifier(&r);
  uint64_t stamp = stamp_of(p.now);
  if (taken && !dnx_pi_alt_trap_space(&r) && ctx->timestamp != 0) {
    uint32_t sec = 0, ns = 0;
    if (spio_pd_hal_ptp_get_1558_tod(&sec, &ns) != 0) sec = ns = 0;
    if (sec == 0 && ns == 0) {
      if (p_gen_ctx->tod_usable) bump(p.c, kNoFpgaTs);
    } else {
      uint32_t full = 0;
      dnx_get_1588_tod_sec_from_dnx_ts(uint32_t(ctx->timestamp >> 30), sec, &full);
      stamp = uint64_t(full) << 32 | (ctx->timestamp & kTsNsBits);
    }
  } else if ((q == 6 || q == 7) && ctx->timestamp == 0) {
    bump(p.c, taken ? kNoHwTs : kNoOamRs);
  }
  ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, stamp);
}

// The CFM family (80-86, 89-91, 108, 109).
void cfm(packet &p, int32_t line_card) {
  dnx_fwd_punt_info &r = p.rec;
  p.key = kSpioKey + 1;
  if (p.res.ifh_b != 0) {
    if (r.trap_code == 136) {
      p.route = kRCfmOff;
    } else {
      if (p.reason == 80 && line_card && (r.trap_code == 159 || r.trap_code == 0 || r.trap_code == 199))
        p.reason = r.punt_reason = 89;
      if ((p.reason == 89 || p.reason == 91) && !g_settings.rp_datapath) p.route = kRCfmPd;
    }
  }
  if (!dnx_pi_alt_trap_space(&r)) return;
  uint32_t sec = 0, ns = 0;
  if (spio_pd_hal_ptp_get_1558_tod(&sec, &ns) == 0 && (sec != 0 || ns != 0))
    ctx_set_u64(p.ctx, SPP_ITEM_TIMESTAMP, uint64_t(sec) << 32 | ns);
  else
    ctx_set_u64(p.ctx, SPP_ITEM_TIMESTAMP, stamp_of(p.now));
}

// PUNT_SPIO: the protocol is the trap qualifier (below 30, checked by the lookup keys for NPU packets).
void spio(packet &p) {
  const uint32_t q = dnx_pi_trap_qualifier(&p.rec);
  p.key = kSpioKey + q;
  if (q >= kSpioProtos) return;
  p.route = kSpioRoute[q];
  if (q == 23) bump(p.c, kL2ptEncap);
  if (q == 24 || q == 25) bump(p.c, kL2ptDecap);
  if (q >= 23 && q <= 25) {
    bool dropped = false;
    int route = p.route;
    if (velkor_spp_inject_adj_resolve(p.ctx, &dropped, &route, &p.res, &p.rec) != 0) bump(p.c, kMapperDrop);
    p.route = route;
    p.drop = p.drop || dropped;
    return;
  }
  bump(p.c, kSpioBase + q);
}

// PTP over Ethernet, IPv4 and IPv6. Only a CPU header carries the mode byte, value and offset; an NPU packet
// takes them as 0.
void ptp(packet &p) {
  static constexpr uint32_t kKeys[3] = {0x200000F, 0x200000D, 0x200000E};
  spp_ctx *ctx = p.ctx;
  p.key = kKeys[p.reason - 121];
  p.rec.punt_reason = 120;
  const uint8_t mode = p.cpu ? p.h.mode : 0, offset = p.cpu ? p.h.offset : 0;
  if (mode == 2) {
    p.route = kRSpioCpu;
    ctx_set_u8(ctx, SPP_ITEM_MODE, 2);
    ctx_set_u32(ctx, SPP_ITEM_CPU_VALUE, p.h.value);
    // The offset is the sender's; it still has to lie inside the packet.
    if (offset > ctx->data_len) {
      drop<tp::cpu_header_short>(p, kParseDrop, ctx->data_len);
      return;
    }
    ctx->data += offset;
    ctx->data_len -= offset;
    ctx->headroom += offset;
    ctx->l2_offset = 0;
  } else {
    p.route = kRPtp;
    ctx_set_u8(ctx, SPP_ITEM_MODE, 0);
    ctx->l2_offset = offset;
  }
}

void eapol(packet &p) {
  const spp_ctx *ctx = p.ctx;
  const uint32_t at = (p.cpu ? ctx->l2_offset : kCarrierBytes + p.rec.hdr_len) + 15u;
  p.key = at < ctx->data_len && ctx->data[at] == 5 ? kSpioKey + 7 : kSpioKey + 12;
}

}  // namespace

void by_reason(packet &p) {
  dnx_fwd_punt_info &r = p.rec;
  // Of CPU-header packets only reason 17 counts, when the header is read.
  if (!p.cpu && p.reason < kReasons) bump(p.c, kReasonBase + p.reason);
  const uint32_t q = dnx_pi_trap_qualifier(&r);
  switch (p.reason) {
    case 5:
    case 6: netio(p); p.arp = true; break;
    case 14: p.key = kSpioKey + 4; break;
    case 15: p.key = kSpioKey + 9; break;
    case 16:
    case 17:
      p.key = p.pvst ? kSpioKey + 0x10 : kSpioKey + 0xA;
      if (p.reason == 16 && p.res.ifh_b != 0) p.route = kRCfmPd9;
      if (p.reason == 17 && p.cpu) {
        p.ctx->cpu_mark = p.h.mark ? 1 : 0;
        p.in_ifh = p.res.ifh_a = p.h.handle20;
        p.ctx->l2_offset = p.h.offset;
      }
      break;
    case 22:
      netio(p);
      if (!p.cpu) bump(p.c, q < kIfibQualifiers ? kIfibBase + q : kIfibUnknown);
      break;
    case 55:
    case 56:
    case 57: netio(p); p.key = 0xA00000D; break;
    case 59: eapol(p); break;
    case 79: p.key = kSpioKey + 2; break;
    case 80: case 81: case 82: case 83: case 84: case 85: case 86: case 89: case 90: case 91: case 108: case 109:
      cfm(p, p.line_card);
      break;
    case 87:
    case 88: p.key = kSpioKey + 1; p.route = kRCfmOff; break;
    case 92: spio(p); break;
    case 93: p.key = kSpioKey + q; break;
    case 94: p.key = kSpioKey + 0x11; p.route = kRCfmPd; break;
    case 118: p.key = kSpioKey + 8; break;
    case 120: p.key = kSpioKey + 0xF; p.route = kRPtp; break;
    case 121:
    case 122:
    case 123: ptp(p); break;
    case 130: p.route = kRSpan; break;
    default: break;
  }
  if (p.netio && !p.drop) netio_timestamp(p);
}

}  // namespace sppplat::classify
