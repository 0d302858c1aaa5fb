// The Jericho packet-view parse (and the PPH-lite extract) on any frame: three configuration bytes, then the frame
// in a context of exactly its length, parsed in non-native mode. The result, the record, the PPH type and the
// context's timestamp and OAM-TS image must equal the reference parser's; a parsed record's lengths stay inside the
// packet.
#include <cstdint>
#include <cstring>

#include "bench/punthdr_parse/punthdr_reference.h"
#include "fuzz/fuzz_reader.h"
#include "fuzz/punthdr_config.h"
#include "hostos/sim/spp/spp_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  punthdr_fuzz::configure_j1(data[0], data[1], data[2]);
  const uint8_t *frame = data + 3;
  const uint32_t len = uint32_t(size - 3);
  spp_ctx *ctx = hostos_spp_ctx_new(frame, len, 0);
  spp_ctx *ref = hostos_spp_ctx_new(frame, len, 0);
  fuzzsupport::check(ctx != nullptr && ref != nullptr, "punthdr_j1", __LINE__);
  dnx_fwd_punt_info rec{}, rrec{};
  uint8_t pph_type = 0xFF, rpph_type = 0xFF;
  const int rc = dnx_fwd_parse_punt_bcm_system_header_iov(ctx, &rec, &pph_type);
  const int rrc = punthdr_ref::parse_j1(ref, &rrec, &rpph_type);
  fuzzsupport::check(rc == rrc, "punthdr_j1", __LINE__);
  fuzzsupport::check(rc == 0 || rc == 14 || rc == 95, "punthdr_j1", __LINE__);
  if (rc == 0) {
    fuzzsupport::check(std::memcmp(&rec, &rrec, sizeof rec) == 0 && pph_type == rpph_type, "punthdr_j1", __LINE__);
    fuzzsupport::check(ctx->timestamp == ref->timestamp, "punthdr_j1", __LINE__);
    fuzzsupport::check(std::memcmp(ctx->oam_ts, ref->oam_ts, sizeof ctx->oam_ts) == 0, "punthdr_j1", __LINE__);
    fuzzsupport::check(len >= 14 && rec.hdr_len <= len - 14 && rec.fwd_hdr_offset <= len - 14, "punthdr_j1",
                       __LINE__);
    fuzzsupport::check(pph_type <= 3, "punthdr_j1", __LINE__);
  }
  hostos_spp_ctx_free(ref);
  dnx_fwd_punt_info lite{};
  fuzzsupport::check(dnx_fwd_parse_pph_base_lite(ctx, &lite) == 0, "punthdr_j1", __LINE__);
  hostos_spp_ctx_free(ctx);
  hostos_ctl_reset_all();  // the syslog lines and call counts of this input go with it
  return 0;
}
