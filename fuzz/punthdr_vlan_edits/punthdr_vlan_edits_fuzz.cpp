// A client's frame through the VLAN, CoS and timestamp edits: an encapsulation record (outer and inner VLAN,
// outer TPID, flags, timestamp offset: little-endian), a CoS byte, a byte whose bit 0 makes one context read
// fail, then the frame on a context of exactly its length. The addresses survive the re-encapsulation, the
// frame grows by at most the two new tags, and a refused timestamp leaves the packet as it was.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 13) return 0;
  hostos_ctl_reset_all();
  punthdr::reset_state();
  hostos_clock_set_virtual(1);
  fuzzsupport::reader r{data, size};
  dnx_fwd_encap_info e{};
  e.outer_vlan = uint16_t(r.u8() | r.u8() << 8);
  e.inner_vlan = uint16_t(r.u8() | r.u8() << 8);
  e.outer_tpid = uint16_t(r.u8() | r.u8() << 8);
  e.encap_flags = r.u8();
  e.ts_offset = r.u32();
  const uint8_t cos = r.u8();
  const uint8_t fail = r.u8();
  if (fail & 1) hostos_spp_ctl_fail(HOSTOS_SPP_OP_READ, HOSTOS_CTL_ANY, EIO, (fail >> 1) & 3, 1);
  const uint32_t len = uint32_t(size - r.pos);
  const uint8_t *frame = data + r.pos;
  spp_ctx *ctx = hostos_spp_ctx_new(frame, len, 16);
  fuzzsupport::check(ctx != nullptr, "punthdr_vlan_edits", __LINE__);

  dnx_fwd_strip_vlans_and_add_encap(ctx, &e);
  if (ctx->data_len != len || std::memcmp(ctx->data, frame, len) != 0) {
    fuzzsupport::check(len >= 12 && ctx->data_len >= 12 && std::memcmp(ctx->data, frame, 12) == 0,
                       "punthdr_vlan_edits", __LINE__);
    fuzzsupport::check(ctx->data_len <= len + 8, "punthdr_vlan_edits", __LINE__);
  }
  dnx_fwd_impose_cos(ctx, cos);
  const std::vector<uint8_t> before(ctx->data, ctx->data + ctx->data_len);
  if (dnx_fwd_impose_timestamp(ctx, &e) == 22)
    fuzzsupport::check(before.empty() || std::memcmp(before.data(), ctx->data, before.size()) == 0,
                       "punthdr_vlan_edits", __LINE__);
  fuzzsupport::check(ctx->data_len == before.size(), "punthdr_vlan_edits", __LINE__);
  hostos_spp_ctx_free(ctx);
  hostos_clock_set_virtual(0);
  hostos_ctl_reset_all();
  return 0;
}
