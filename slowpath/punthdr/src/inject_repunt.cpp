// Re-punt of a packet from the line card to the rack's active route processor: the strip, the extension block,
// the CPU header and its carrier.
#include <atomic>
#include <mutex>

#include "hostos/platform/platform.h"
#include "inject_internal.h"

using namespace punthdr::inject;

namespace {

constexpr uint8_t kRpMarker[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
constexpr uint32_t kRpCpuHdrLen = 64;
constexpr uint32_t kRpBlockLen = 16;
// The value is 14 bytes of carrier plus the 64-byte CPU header; the form with the block adds 16
// and gives 94.
constexpr uint8_t kHdrPlain = 78;
constexpr uint8_t kHdrWithBlock = 94;
constexpr uint16_t kReasonMstag = 17;
constexpr uint16_t kReasonBlock = 80;
constexpr uint16_t kReasonPtpFirst = 121;
constexpr uint8_t kOamKindDm = 88;
constexpr uint8_t kModeRelay = 2;

// The ISSU id, read once; kIssuKnown marks it read.
constexpr uint64_t kIssuKnown = 1ull << 32;
// The flag lies above the 32 bits of the id, so an id of 0 can be told from one not yet read.
std::atomic<uint64_t> g_issu{0};
std::mutex g_issu_fill;

int issu_id(uint32_t *id) {
  uint64_t v = g_issu.load(std::memory_order_acquire);
  if ((v & kIssuKnown) == 0) {
    std::lock_guard l(g_issu_fill);
    v = g_issu.load(std::memory_order_relaxed);
    if ((v & kIssuKnown) == 0) {
      uint32_t got = 0;
      // A failure is returned without being stored, so the next packet asks again.
      if (int rc = platform_get_issu_id(&got)) return rc;
      v = kIssuKnown | got;
      g_issu.store(v, std::memory_order_release);
    }
  }
  *id = uint32_t(v);
  return 0;
}

bool ptp_kind(uint8_t kind) { return kind >= 20 && kind <= 22; }

// The carrier toward the rack's active route processor.
int rp_carrier(DnxFwdNetio *out) {
  uint32_t me = 0, rack = 0, slot = 0, inst = 0, active = 0, standby = 0;
  if (int rc = platform_get_my_nodeid(&me)) return rc;
  if (int rc = nodeid_extract_fields(me, &rack, &slot, &inst)) return rc;
  if (int rc = platform_get_active_standby_rps_in_rack(rack, &active, &standby)) return rc;
  dnx_fwd_inj_info info{};
  // The active processor's node id travels in dest_type. It is asked for on each call and not kept
  // here.
  info.dest_type = active;
  dnx_fwd_vlan_ethhdr_init_by_info(&info, out);
  return 0;
}

// The CPU header fields both forms share.
void rp_cpu_header(uint8_t *h, const spp_ctx *ctx, uint16_t len, uint16_t reason) {
  std::memset(h, 0, kRpCpuHdrLen);
  std::memcpy(h, kRpMarker, sizeof kRpMarker);
  // Bits 80-95 are bytes 10 and 11, just as bits 192-207 below are bytes 24 and 25. Whatever is
  // not set here stays 0 from the memset.
  put(h, 80, 95, len);
  put(h, 130, 130, ctx->cpu_mark & 1);
  put_be32(h + 20, ctx->in_ifh);
  put(h, 192, 207, reason);
  put_be32(h + 28, ctx->rp_ifh);
}

int prepend_cpu_header(spp_ctx *ctx, const uint8_t *h, const DnxFwdNetio &carrier) {
  // Built from the inside out: the CPU header goes on first so that the carrier ends up in front
  // of it.
  if (int rc = ctx_prepend(ctx, h, kRpCpuHdrLen)) return rc;
  return ctx_prepend(ctx, &carrier, sizeof carrier);
}

void put_be64(uint8_t *h, uint64_t v) {
  put_be32(h, uint32_t(v >> 32));
  put_be32(h + 4, uint32_t(v));
}

// The 16-byte extension block of a non-PTP re-punt.
void rp_block(uint8_t *b, const spp_ctx *ctx) {
  std::memset(b, 0, kRpBlockLen);
  b[0] = ctx->mode;
  if (ctx->mode == 0) b[1] = ctx->src_byte;
  const bool dm = ctx->pkt_kind == 1 && ctx->oam_kind == kOamKindDm;
  // The timestamp form needs a timestamp, mode 0 and a packet that is not the DM kind; b[2] tells
  // the reader which form bytes 8-15 hold.
  if (ctx->timestamp != 0 && ctx->mode == 0 && !dm) {
    b[2] = 1;
    // With the global set the block keeps its timestamp flag but carries 0 as the value.
    put_be64(b + 8, G_oam_cfm_dm_sw_ts_punt != 0 ? 0 : ctx->timestamp);
  } else {
    put_be32(b + 8, ctx->rp_values[0]);
    put_be32(b + 12, ctx->rp_values[1]);
  }
}

}  // namespace

namespace punthdr {
void reset_repunt_state() {
  // Waits for a read in progress, so an id fetched before the reset cannot be stored after it.
  std::lock_guard l(g_issu_fill);
  g_issu.store(0, std::memory_order_release);
}
}  // namespace punthdr

extern "C" {

int dnx_mstag_pd_ctx_set_rp_punt_internal(spp_ctx *ctx) {
  if (ctx == nullptr) return kNullArg;
  DnxFwdNetio carrier{};
  // Looked up before the strip, so a failure here leaves the packet untouched.
  if (int rc = rp_carrier(&carrier)) return rc;
  const uint16_t s = uint16_t(ctx_get_u32(ctx, SPP_ITEM_STRIP));
  ctx_strip(ctx, s);
  uint8_t h[kRpCpuHdrLen];
  rp_cpu_header(h, ctx, uint16_t(ctx->data_len - s), kReasonMstag);
  h[9] = kHdrPlain;
  return prepend_cpu_header(ctx, h, carrier);
}

int dnx_swoff_pd_ctx_set_rp_punt_internal(spp_ctx *ctx) {
  if (ctx == nullptr) return kNullArg;
  // Both lookups come first, so a failing one leaves the packet as it was.
  uint32_t issu = 0;
  if (int rc = issu_id(&issu)) return rc;
  const bool rp_dp = platform_am_i_rp_plus_datapath() != 0;
  DnxFwdNetio carrier{};
  // A node that is route processor and datapath in one sends no carrier or CPU header, so it skips
  // the lookup.
  if (!rp_dp) {
    if (int rc = rp_carrier(&carrier)) return rc;
  }
  uint16_t s = 0;
  // With a nonzero mode on such a node 16 bytes, the size of one extension block, come off the
  // front and s stays 0, so the next strip removes nothing more.
  if (ctx->mode != 0 && rp_dp) ctx_strip(ctx, kRpBlockLen);
  else s = uint16_t(ctx_get_u32(ctx, SPP_ITEM_STRIP));
  ctx_strip(ctx, s);
  // Taken before the block is prepended, which is why the block's 16 bytes are added by hand to
  // the length in the CPU header.
  const uint32_t len = ctx->data_len;
  const bool block = !ptp_kind(ctx->pkt_kind);
  if (block) {
    uint8_t b[kRpBlockLen];
    rp_block(b, ctx);
    if (int rc = ctx_prepend(ctx, b, sizeof b)) return rc;
  }
  if (rp_dp) return 0;
  // Without a block the kind is one of the PTP kinds: 121, 122, 123.
  const uint16_t reason = block ? kReasonBlock : uint16_t(kReasonPtpFirst + (ctx->pkt_kind - 20));
  const uint32_t taken = ctx->mode == kModeRelay ? 0 : s;
  uint8_t h[kRpCpuHdrLen];
  rp_cpu_header(h, ctx, uint16_t(len - taken + (block ? kRpBlockLen : 0)), reason);
  h[9] = block ? kHdrWithBlock : kHdrPlain;
  // With a block the mode is already its first byte; the PTP form has no block, so the mode goes
  // into the CPU header.
  if (!block) h[13] = ctx->mode;
  put(h, 129, 129, issu & 1);
  return prepend_cpu_header(ctx, h, carrier);
}

}  // extern "C"
