// The exported porting helpers: the delays go through the host table (core/ops.h), the rest is plain C.
#include <string.h>

#include "core/internal.h"

using namespace VEGA_NS;

extern "C" {

void ZERUD_UDELAY(uint32_t us) { host_ops().delay_us(us); }

// 64-bit product: a 32-bit one wraps above about 4,294 s.
void ZERUD_MDELAY(uint32_t ms) { host_ops().delay_us(static_cast<uint64_t>(ms) * 1000u); }

char *ZERUD_STRNCPY(char *dst, const char *src, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = '\0';
  return dst;
}

void *ZERUD_MEMSET(void *p, int c, uint32_t count) { return memset(p, c, count); }

// INT_MIN has no positive twin: it comes back as it is instead of overflowing.
int ZERUD_ABS(int v) { return v < 0 ? static_cast<int>(0u - static_cast<unsigned>(v)) : v; }

uint32_t ZERUD_NTOHL(uint32_t v) { return __builtin_bswap32(v); }

uint32_t zerud_checksum(const uint8_t *data, uint32_t len) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum = ((sum >> 1) | (sum << 31)) + data[i];
  return sum;
}

}  // extern "C"
