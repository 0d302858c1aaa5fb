// A punted L2PT packet through the re-injection: byte 0 picks the qualifier (bits 0-1: 23, 24 or 25), the UDH
// setting (2), the mapper's recycle flag (3), a failing insert (4) and native mode (5); bytes 1 and 2 are the
// record's forwarded-header and PPH offsets; the rest is the packet, on a context of exactly its length. A
// failure drops the punt; a success leaves the packet cut past the inner destination with one destination
// address, the kept bytes and one of the inject headers' lengths in front.
#include <cerrno>
#include <cstdint>

#include "fuzz/fuzz_reader.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

namespace {

constexpr uint32_t kIfh = 0x7000;
constexpr uint8_t kReason = 92;

bool header_len(uint64_t n) { return n == 16 || n == 20 || n == 25 || n == 28 || n == 33; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t cfg = data[0];
  hostos_ctl_reset_all();
  punthdr::reset_state();
  hostos_platform_set("native_mode", (cfg & 0x20) ? "1" : "0");
  hostos_syspro_set("config_get_udh_hdr_support", (cfg >> 2) & 1);
  hostos_syspro_set("config_get_tm_port", 0x123);
  dnx_fwd_parse_init();
  hostos_pm_intf d{};
  d.ifh = kIfh;
  d.slot = 3, d.unit = 1, d.pp_port = 0x44, d.itmh_version = 2, d.voq = 0x1234;
  d.recycle = (cfg >> 3) & 1;
  hostos_portmapper_seed_intf(&d);
  dpa_pm_ifh_rec map{};
  fuzzsupport::check(dpa_ifh_mapper(kIfh, &map) == 0, "punthdr_l2pt", __LINE__);
  if (cfg & 0x10) hostos_spp_ctl_fail(HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_CTL_ANY, ENOSPC, cfg & 1, 1);

  const uint32_t q = 23 + (cfg & 3) % 3;
  dnx_fwd_punt_info rec{};
  dnx_pi_set_trap_qualifier(&rec, q);
  rec.fwd_hdr_offset = data[1];
  rec.pph_fwd_offset = data[2];
  rec.punt_reason = kReason;
  const uint32_t len = uint32_t(size - 3);
  spp_ctx *ctx = hostos_spp_ctx_new(data + 3, len, 512);
  fuzzsupport::check(ctx != nullptr, "punthdr_l2pt", __LINE__);
  const int rc = dnx_spio_l2pt_processing(ctx, &rec, &map);
  fuzzsupport::check((rc == 0) == (rec.punt_reason == kReason) || (cfg & 0x20) != 0, "punthdr_l2pt", __LINE__);
  if (rc == 0 && (cfg & 0x20) == 0) {
    const uint64_t rest = uint64_t(len) - (uint64_t(rec.fwd_hdr_offset) + 20) + 6;
    const int64_t kept = q == 24 ? int64_t(rec.pph_fwd_offset) - G_dnx_fwd_info.udh_len : 0;
    fuzzsupport::check(ctx->data_len >= rest + uint64_t(kept) &&
                           header_len(ctx->data_len - rest - uint64_t(kept)),
                       "punthdr_l2pt", __LINE__);
  }
  if (cfg & 0x20) fuzzsupport::check(rec.punt_reason == 0 && ctx->data_len == len, "punthdr_l2pt", __LINE__);
  hostos_spp_ctx_free(ctx);
  hostos_ctl_reset_all();
  return 0;
}
