// Packet-path host stand-in: the context items as rows, contexts whose buffers end where the packet ends.
#include "hostos/sim/spp/spp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/spp/spp_internal.h"

using hostos::sim::spp_ctl;

namespace {

// Contexts are plain heap structures whose fields are reached by item number through a table of
// offsets and widths, while the packet bytes are reached by head insertion and bounded reads and
// writes. The packet operations first pass through the shared control object, which can return an
// armed error before anything is checked or changed; item operations are only counted. The start
// of the buffer is not stored: it is found as data minus headroom, so the two must move together.
struct spp_item {
  uint32_t item;
  size_t off;
  size_t width;
};
// Each width must equal the size of its field, since it sets how many bytes are copied to or from
// the context.
constexpr spp_item kSppItems[] = {
    {SPP_ITEM_STRIP, offsetof(spp_ctx, strip), 2},          {SPP_ITEM_CPU_VALUE, offsetof(spp_ctx, cpu_value), 2},
    {SPP_ITEM_TS_OFFSET, offsetof(spp_ctx, ts_offset), 2},  {SPP_ITEM_TIMESTAMP, offsetof(spp_ctx, timestamp), 8},
    {SPP_ITEM_TS_IN_DATA, offsetof(spp_ctx, ts_in_data), 1}, {SPP_ITEM_MODE, offsetof(spp_ctx, mode), 1},
};

const spp_item *spp_find(uint32_t item) {
  for (const spp_item &r : kSppItems)
    if (r.item == item) return &r;
  return nullptr;
}

// The call is counted before the checks, so rejected calls show up in the count too. A value wider
// than the item is cut without an error: 0x12345 written to a two-byte item stores 0x2345.
int spp_set(spp_ctx *ctx, uint32_t item, uint64_t value) {
  spp_ctl().count(HOSTOS_SPP_OP_SET);
  const spp_item *r = spp_find(item);
  if (ctx == nullptr || r == nullptr) return EINVAL;
  // Little-endian host: the low bytes of the value are the item's.
  std::memcpy(reinterpret_cast<uint8_t *>(ctx) + r->off, &value, r->width);
  return 0;
}

}  // namespace

extern "C" {

// Zero is returned for a null context or unknown item as well as for a real zero. An eight-byte
// item gives only its low 32 bits.
uint32_t ctx_get_u32(const spp_ctx *ctx, uint32_t item) {
  spp_ctl().count(HOSTOS_SPP_OP_GET);
  const spp_item *r = spp_find(item);
  if (ctx == nullptr || r == nullptr) return 0;
  uint64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(ctx) + r->off, r->width);
  return static_cast<uint32_t>(v);
}

int ctx_set_u8(spp_ctx *ctx, uint32_t item, uint8_t value) { return spp_set(ctx, item, value); }
int ctx_set_u32(spp_ctx *ctx, uint32_t item, uint32_t value) { return spp_set(ctx, item, value); }
int ctx_set_u64(spp_ctx *ctx, uint32_t item, uint64_t value) { return spp_set(ctx, item, value); }

int ctx_insert_head(spp_ctx *ctx, const void *bytes, uint32_t len) {
  if (auto err = spp_ctl().enter(HOSTOS_SPP_OP_INSERT_HEAD)) return *err;
  if (ctx == nullptr || (bytes == nullptr && len != 0)) return EINVAL;
  if (len > ctx->headroom) return ENOSPC;
  // Moving data and headroom by the same amount keeps data - headroom at the start of the
  // allocation, which hostos_spp_ctx_free needs.
  ctx->data -= len;
  ctx->headroom -= len;
  ctx->data_len += len;
  if (len != 0) std::memcpy(ctx->data, bytes, len);
  return 0;
}

int ctx_write(spp_ctx *ctx, uint32_t offset, const void *bytes, uint32_t len) {
  if (auto err = spp_ctl().enter(HOSTOS_SPP_OP_WRITE)) return *err;
  if (ctx == nullptr || (bytes == nullptr && len != 0)) return EINVAL;
  // Comparing len with the remaining space avoids the wrap that offset + len could have in 32
  // bits. An empty write exactly at the end is accepted.
  if (offset > ctx->data_len || len > ctx->data_len - offset) return EINVAL;
  if (len != 0) std::memcpy(ctx->data + offset, bytes, len);
  return 0;
}

int ctx_read(const spp_ctx *ctx, uint32_t offset, void *buf, uint32_t len) {
  if (auto err = spp_ctl().enter(HOSTOS_SPP_OP_READ)) return *err;
  if (ctx == nullptr || (buf == nullptr && len != 0)) return EINVAL;
  if (offset > ctx->data_len || len > ctx->data_len - offset) return EINVAL;
  if (len != 0) std::memcpy(buf, ctx->data + offset, len);
  return 0;
}

int hostos_spp_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // The item operations have no failure of their own to stand in for.
  if (op == HOSTOS_SPP_OP_GET || op == HOSTOS_SPP_OP_SET) return EINVAL;
  return spp_ctl().arm(op, key, err, skip, count);
}
uint64_t hostos_spp_ctl_calls(int op) { return spp_ctl().calls(op); }
void hostos_spp_ctl_reset(void) {
  hostos::sim::spp_host_reset();
  spp_ctl().reset();
}

spp_ctx *hostos_spp_ctx_new(const void *bytes, uint32_t len, uint32_t headroom) {
  if (bytes == nullptr && len != 0) return nullptr;
  auto *ctx = static_cast<spp_ctx *>(std::calloc(1, sizeof(spp_ctx)));
  // Exactly headroom + len bytes, so that a read past the packet is a read past the allocation.
  auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(headroom) + len + (headroom + len == 0)));
  // Either allocation may have failed alone; freeing a null pointer does nothing, so one path
  // covers both cases.
  if (ctx == nullptr || buf == nullptr) {
    std::free(ctx);
    std::free(buf);
    return nullptr;
  }
  ctx->data = buf + headroom;
  ctx->data_len = len;
  ctx->headroom = headroom;
  if (len != 0) std::memcpy(ctx->data, bytes, len);
  return ctx;
}

void hostos_spp_ctx_free(spp_ctx *ctx) {
  if (ctx == nullptr) return;
  for (spp_buf *b = ctx->buf; b != nullptr;) {
    // The link is read before its node is freed.
    spp_buf *next = b->next;
    std::free(b);
    b = next;
  }
  // Steps back over the current headroom to the pointer malloc returned, whatever has been
  // inserted since.
  std::free(ctx->data - ctx->headroom);
  std::free(ctx);
}

}  // extern "C"

namespace hostos::sim {

hostos::ctl::packet_control &spp_ctl() {
  static auto *c = new hostos::ctl::packet_control(HOSTOS_SPP_OP_COUNT);  // outlives packet threads at exit
  return *c;
}

}  // namespace hostos::sim

HOSTOS_CTL_REGISTER(spp, hostos_spp_ctl_reset)
