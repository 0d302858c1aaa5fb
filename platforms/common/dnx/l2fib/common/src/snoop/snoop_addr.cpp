// The address routines the pool and the traces use: a route's class for IRB notifications and an address as text.
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostos/time/hostos_time.h"
#include "snoop_internal.h"

using namespace l2fib::snoop;

namespace {

// Sorts multicast routes into default, any-source and source-specific ones, and turns addresses
// into text. The class follows from the bytes alone: an all-zero source means any source, and the
// bare multicast prefix as group then makes it the default route. Texts are written into static
// buffers handed out in rotation, so callers neither allocate nor free, but must copy a text they
// want to keep.
constexpr size_t kTexts = 10;
constexpr size_t kTextSize = 128;
// Ten results stay valid at once; only the core's handler thread formats addresses.
char texts[kTexts][kTextSize];
size_t next_text = 0;

// Families other than IPv4 count as 16 bytes, half-MACs included, so their unused bytes must be
// zero for the zero test to work.
size_t addr_len(const dnx_l2mc_addr_type &a) { return a.family == FAMILY_IPV4 ? 4 : 16; }

bool all_zero(const uint8_t *p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

}  // namespace

extern "C" {

uint32_t dnx_l2mc_is_default_route(const dnx_l2mc_addr_type *source, const dnx_l2mc_addr_type *group) {
  if (source == nullptr || group == nullptr || !all_zero(source->addr, addr_len(*source))) return 0;
  if (source->family == FAMILY_IPV4)
    return group->addr[0] == 224 && all_zero(group->addr + 1, 3) ? 1 : 0;
  return group->addr[0] == 0xff && all_zero(group->addr + 1, 15) ? 1 : 0;
}

// The default route is tested first because its source is zero too, and it would otherwise pass as
// MSG_STAR_G. On a null argument *type is left as it was.
void dnx_l2mc_get_irb_nfn_msg_type(const dnx_l2fib_leaf_ctx_type *leaf, uint32_t *type) {
  if (leaf == nullptr || type == nullptr) return;
  if (dnx_l2mc_is_default_route(&leaf->source, &leaf->group) != 0)
    *type = MSG_DEFAULT_ROUTE;
  else
    *type = all_zero(leaf->source.addr, addr_len(leaf->source)) ? MSG_STAR_G : MSG_S_G;
}

const char *dnx_l2mc_ipaddr_string(const dnx_l2mc_addr_type *a) {
  char *out = texts[next_text];
  next_text = (next_text + 1) % kTexts;
  // The results of kq_inet_ntop are ignored below, so clearing the buffer keeps an earlier address
  // from showing if nothing is written.
  std::memset(out, 0, kTextSize);
  if (a == nullptr) {
    std::snprintf(out, kTextSize, "NULL addr pointer");
    return out;
  }
  const uint8_t *b = a->addr;
  switch (a->family) {
    // Bytes 1 to 3 are printed because set_addresses stores each half of a MAC from byte 1 on.
    case FAMILY_HALF_MAC: std::snprintf(out, kTextSize, "%02x:%02x:%02x", b[1], b[2], b[3]); break;
    case FAMILY_IPV4: (void)kq_inet_ntop(AF_INET, b, out, 16); break;
    case FAMILY_IPV6: (void)kq_inet_ntop(AF_INET6, b, out, 46); break;
    case FAMILY_MAC: std::snprintf(out, kTextSize, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]); break;
    default: std::snprintf(out, kTextSize, "Unsupported family type (%d)", a->family); break;
  }
  return out;
}

}  // extern "C"
