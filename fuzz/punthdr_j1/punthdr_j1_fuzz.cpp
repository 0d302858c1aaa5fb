// The Jericho packet-view parse (and the PPH-lite extract) on any frame: three configuration bytes, then the frame
// in a context of exactly its length, parsed in non-native mode. Results stay 0, 14 or 95 and a parsed record's
// lengths stay inside the packet.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_reader.h"
#include "fuzz/punthdr_j1/punthdr_j1_config.h"
#include "hostos/sim/spp/spp_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  punthdr_fuzz::configure_j1(data[0], data[1], data[2]);
  const uint8_t *frame = data + 3;
  const uint32_t len = uint32_t(size - 3);
  spp_ctx *ctx = hostos_spp_ctx_new(frame, len, 0);
  fuzzsupport::check(ctx != nullptr, "punthdr_j1", __LINE__);
  dnx_fwd_punt_info rec{};
  uint8_t pph_type = 0xFF;
  const int rc = dnx_fwd_parse_punt_bcm_system_header_iov(ctx, &rec, &pph_type);
  fuzzsupport::check(rc == 0 || rc == 14 || rc == 95, "punthdr_j1", __LINE__);
  if (rc == 0) {
    fuzzsupport::check(len >= 14 && rec.hdr_len <= len - 14 && rec.fwd_hdr_offset <= len - 14, "punthdr_j1",
                       __LINE__);
    fuzzsupport::check(pph_type <= 3, "punthdr_j1", __LINE__);
  }
  dnx_fwd_punt_info lite{};
  fuzzsupport::check(dnx_fwd_parse_pph_base_lite(ctx, &lite) == 0, "punthdr_j1", __LINE__);
  hostos_spp_ctx_free(ctx);
  return 0;
}
