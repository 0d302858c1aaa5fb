// Steps of the classify node that no frame reaches through the parser: PTP reasons 121-123 on an NPU packet (the
// trap table never gives them) take no CPU-header values; a mode-2 header's offset past the packet drops it.
#include <gtest/gtest.h>

#include <vector>

#include "classify_internal.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos_test.h"

namespace {

using namespace sppplat::classify;

using ClassifySteps = lctest::HostosTest;

// A packet of the given reason whose header state says mode 2 with the given offset and value.
packet ptp_packet(spp_ctx *ctx, uint64_t *counters, uint32_t reason, bool cpu, uint8_t offset) {
  packet p;
  p.ctx = ctx;
  p.c = counters;
  p.cpu = cpu;
  p.reason = reason;
  p.rec.punt_reason = uint8_t(reason);
  p.h.mode = 2;
  p.h.offset = offset;
  p.h.value = 0x7777;
  return p;
}

TEST_F(ClassifySteps, NpuPtpReasonsTakeModeValueAndOffsetAsZero) {
  const uint32_t keys[3] = {0x200000F, 0x200000D, 0x200000E};
  for (uint32_t r = 121; r <= 123; r++) {
    SCOPED_TRACE(r);
    std::vector<uint8_t> bytes(80, 0x5A);
    spp_ctx *ctx = hostos_spp_ctx_new(bytes.data(), uint32_t(bytes.size()), 0);
    uint64_t counters[kCounterCount] = {};
    // What a CPU header would have said: none of it may be used for a packet without one.
    packet p = ptp_packet(ctx, counters, r, false, 40);
    by_reason(p);
    EXPECT_FALSE(p.drop);
    EXPECT_EQ(kRPtp, p.route);
    EXPECT_EQ(keys[r - 121], p.key);
    EXPECT_EQ(120, p.rec.punt_reason);
    EXPECT_EQ(0u, ctx_get_u32(ctx, SPP_ITEM_MODE));
    EXPECT_EQ(0u, ctx_get_u32(ctx, SPP_ITEM_CPU_VALUE));
    EXPECT_EQ(0, ctx->l2_offset);
    EXPECT_EQ(80u, ctx->data_len);
    EXPECT_EQ(1u, counters[kReasonBase + r]);
    hostos_spp_ctx_free(ctx);
  }
}

TEST_F(ClassifySteps, ModeTwoOffsetPastThePacketDrops) {
  std::vector<uint8_t> bytes(80, 0x5A);
  spp_ctx *ctx = hostos_spp_ctx_new(bytes.data(), uint32_t(bytes.size()), 0);
  uint64_t counters[kCounterCount] = {};
  packet p = ptp_packet(ctx, counters, 121, true, 81);
  by_reason(p);
  EXPECT_TRUE(p.drop);
  EXPECT_EQ(1u, counters[kParseDrop]);
  EXPECT_EQ(80u, ctx->data_len) << "the data start did not move";
  p = ptp_packet(ctx, counters, 121, true, 80);  // the whole packet: an empty frame is still inside it
  by_reason(p);
  EXPECT_FALSE(p.drop);
  EXPECT_EQ(0u, ctx->data_len);
  hostos_spp_ctx_free(ctx);
}

}  // namespace
