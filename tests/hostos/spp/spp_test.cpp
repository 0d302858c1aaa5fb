// The packet-path host stand-in: contexts end where the packet ends, items as the host defines them, inserts and
// writes inside the packet's room, injected failures.
#include <gtest/gtest.h>

#include <cstring>

#include "hostos/sim/spp/spp_ctl.h"
#include "hostos_test.h"

namespace {

// Checks a single packet context from creation to free: item setters and getters, head inserts,
// writes and reads. The packet's current length bounds reads and writes, while inserts consume the
// headroom chosen at creation and lengthen the packet. Refusals come back as plain error numbers,
// and scripted failures take the same path, so the tests check after them that data and length
// stayed as they were.
class SppHost : public lctest::HostosTest {};

TEST_F(SppHost, ItemsInsertAndWrite) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  spp_ctx *ctx = hostos_spp_ctx_new(bytes, sizeof bytes, 6);
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(4u, ctx->data_len);
  EXPECT_EQ(0, memcmp(ctx->data, bytes, 4));
  // Items land in their slots, cut to their widths.
  EXPECT_EQ(0, ctx_set_u64(ctx, SPP_ITEM_TIMESTAMP, 0x123456789ull));
  EXPECT_EQ(0x123456789ull, ctx->timestamp);
  EXPECT_EQ(0, ctx_set_u32(ctx, SPP_ITEM_STRIP, 0x12345));
  // The slot is 16 bits wide, so 0x12345 loses its top digit.
  EXPECT_EQ(0x2345, ctx->strip);
  EXPECT_EQ(0, ctx_set_u8(ctx, SPP_ITEM_MODE, 2));
  EXPECT_EQ(2u, ctx_get_u32(ctx, SPP_ITEM_MODE));
  EXPECT_EQ(0, ctx_set_u32(ctx, SPP_ITEM_CPU_VALUE, 0xBEEF));
  EXPECT_EQ(0, ctx_set_u32(ctx, SPP_ITEM_TS_OFFSET, 42));
  EXPECT_EQ(0, ctx_set_u8(ctx, SPP_ITEM_TS_IN_DATA, 1));
  EXPECT_EQ(0xBEEFu, ctx_get_u32(ctx, SPP_ITEM_CPU_VALUE));
  EXPECT_EQ(42u, ctx_get_u32(ctx, SPP_ITEM_TS_OFFSET));
  EXPECT_EQ(1u, ctx_get_u32(ctx, SPP_ITEM_TS_IN_DATA));
  // A 32-bit read of the 64-bit timestamp 0x123456789 gives its low half.
  EXPECT_EQ(0x23456789u, ctx_get_u32(ctx, SPP_ITEM_TIMESTAMP));
  EXPECT_EQ(22, ctx_set_u32(ctx, 99, 1));
  EXPECT_EQ(0u, ctx_get_u32(ctx, 99));
  // Insert within the headroom; past it 28.
  const uint8_t head[] = {9, 8, 7, 6, 5};
  EXPECT_EQ(0, ctx_insert_head(ctx, head, 5));
  EXPECT_EQ(9u, ctx->data_len);
  EXPECT_EQ(9, ctx->data[0]);
  EXPECT_EQ(1, ctx->data[5]);
  // Five of the six headroom bytes are used, so one is left and two do not fit.
  EXPECT_EQ(28, ctx_insert_head(ctx, head, 2));
  // Writes stay inside the packet.
  EXPECT_EQ(0, ctx_write(ctx, 7, head, 2));
  EXPECT_EQ(9, ctx->data[7]);
  // The packet is 9 bytes long now; offset 8 plus 2 would end at 10.
  EXPECT_EQ(22, ctx_write(ctx, 8, head, 2));
  // Injected failures change nothing.
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_WRITE, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5, ctx_write(ctx, 0, bytes, 1));
  EXPECT_EQ(9, ctx->data[0]);
  EXPECT_EQ(0, ctx_write(ctx, 0, bytes, 1));
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_CTL_ANY, 12, 0, 1));
  EXPECT_EQ(12, ctx_insert_head(ctx, head, 1));
  EXPECT_EQ(9u, ctx->data_len);
  EXPECT_EQ(EINVAL, hostos_spp_ctl_fail(HOSTOS_SPP_OP_SET, HOSTOS_CTL_ANY, 5, 0, 1));
  // Counts attempts, not successes: the good insert, the one without room and the injected
  // failure.
  EXPECT_EQ(3u, hostos_spp_ctl_calls(HOSTOS_SPP_OP_INSERT_HEAD));
  hostos_spp_ctx_free(ctx);
}

TEST_F(SppHost, ReadsStayInsideThePacket) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  spp_ctx *ctx = hostos_spp_ctx_new(bytes, sizeof bytes, 0);
  ASSERT_NE(nullptr, ctx);
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(0, ctx_read(ctx, 1, out, 3));
  EXPECT_EQ(0, memcmp(out, bytes + 1, 3));
  EXPECT_EQ(22, ctx_read(ctx, 2, out, 3));
  // An offset past the end is refused even for zero bytes, while offset 4, exactly the end, is
  // accepted for an empty read.
  EXPECT_EQ(22, ctx_read(ctx, 5, out, 0));
  EXPECT_EQ(0, ctx_read(ctx, 4, out, 0));
  // A failing read copies nothing.
  out[0] = 0xEE;
  // The last two arguments are skip and count: the first read passes, the second fails with 5 and
  // the third passes again.
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_READ, HOSTOS_CTL_ANY, 5, 1, 1));
  EXPECT_EQ(0, ctx_read(ctx, 3, out, 1));
  EXPECT_EQ(4, out[0]);
  out[0] = 0xEE;
  EXPECT_EQ(5, ctx_read(ctx, 0, out, 1));
  EXPECT_EQ(0xEE, out[0]);
  EXPECT_EQ(0, ctx_read(ctx, 0, out, 1));
  hostos_spp_ctx_free(ctx);
}

}  // namespace
