// The Jericho2 punt parser on any frame: the first two bytes choose the configuration (load-balancing, stacking
// and DSP extensions, UDH, a centralized platform, the NPU count of the OAM-port table, the CFM software-timestamp
// flag), the rest is the frame, in a context of exactly its length. The result, the record and the context's
// timestamp and OAM-TS image must equal the reference parser's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/punthdr_parse/punthdr_reference.h"
#include "fuzz/punthdr_config.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/sim/trap/trap_ctl.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void configure(uint8_t a, uint8_t b) {
  punthdr_fuzz::configure_parser(a, b, true);
  // The alternative trap space maps every id to a code near the interesting rows.
  hostos_trap_map(b, 1, (b & 0x80) ? 182 : 136);
  punthdr_fuzz::finish(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  configure(data[0], data[1]);
  const uint8_t *frame = data + 2;
  const uint32_t len = uint32_t(size - 2);
  spp_ctx *a = hostos_spp_ctx_new(frame, len, 0);
  spp_ctx *b = hostos_spp_ctx_new(frame, len, 0);
  check(a != nullptr && b != nullptr);
  dnx_fwd_punt_info ra{}, rb{};
  const int rca = dnx_fwd_parse_punt_bcm_system_header_iov(a, &ra, nullptr);
  const int rcb = punthdr_ref::parse(b, &rb);
  check(rca == rcb);
  check(rca == 0 || rca == 14);
  if (rca == 0) {
    check(std::memcmp(&ra, &rb, sizeof ra) == 0);
    check(a->timestamp == b->timestamp);
    check(std::memcmp(a->oam_ts, b->oam_ts, sizeof a->oam_ts) == 0);
    check(ra.hdr_len <= len - 14 && ra.fwd_hdr_offset <= len - 14);
  }
  hostos_spp_ctx_free(a);
  hostos_spp_ctx_free(b);
  return 0;
}
