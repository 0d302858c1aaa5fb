// One frame through the classify node. Byte 0 chooses the card (bit 0 native mode, 1 line card, 2 route processor
// with data path, 3 UDH, 4 FTMH extensions, 5 no 1588 capability), byte 1 the port mapper's answers (bit 0 an
// entry for the frame builder's default key, 1 kind 57, 2 kind 78, 3 handle B, 4 handle C, 5 an OAM entry), byte 2
// the context's kind (0 a punted packet, 1 a management frame, 2 one of its PTP port); the rest is the frame, in a
// context of exactly its length. The frame is handed to "velkor/classify" through the host's dispatcher: it must
// reach exactly one next node, and nothing may be read or written outside the context or past the node's
// registered counters (the host's data buffers and counter block end exactly there).
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "sppplat_internal.h"

namespace {

constexpr const char *kNexts[] = {"client/punt",     "drop",        "copp_sampler", "cfm_off_rx_node", "cfm_spp_pd",
                                  "ptp_off_rx_node", "pkt_classrx", "pd_span_file", "socket/tx"};

size_t sinks() {
  size_t n = 0;
  for (const char *s : kNexts) n += hostos_spp_sink_count(s);
  return n;
}

void card(uint8_t c) {
  hostos_platform_set("native_mode", (c & 1) ? "1" : "0");
  hostos_platform_set("lc", (c & 2) ? "1" : "0");
  hostos_platform_set("rp_dp", (c & 4) ? "1" : "0");
  hostos_platform_set("timing_capability", (c & 32) ? "0" : "32");
  hostos_syspro_set("config_get_udh_hdr_support", (c & 8) ? 1 : 0);
  hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", (c & 16) ? 1 : 0);
}

void mapper(uint8_t m) {
  dpa_pmdb_punt_entry e{};
  e.key = dpa_pmdb_punt_key{2, 0x123, 0x77, 0x55, 0};
  e.result.ifh_a = 0x2000;
  e.result.ifh_b = (m & 8) ? 0x9000 : 0;
  e.result.ifh_c = (m & 16) ? 0x5000 : 0;
  e.result.kind = (m & 2) ? 57 : (m & 4) ? 78 : 0;
  if (m & 1) hostos_portmapper_punt_add(&e);
  e.key.rif = 0;
  if (m & 1) hostos_portmapper_punt_add(&e);
  if (m & 32) hostos_portmapper_oam_add(2, 0, 0x77, &e.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  card(data[0]);
  mapper(data[1]);
  const uint8_t kind = data[2] == 1 ? 5 : data[2] == 2 ? 6 : 0;
  fuzzsupport::check(register_thyself(&hostos_spp_lookup) == 0, "spp_classify", __LINE__);
  const uint32_t len = uint32_t(size - 3);
  spp_ctx *c = hostos_spp_ctx_new(data + 3, len, 64);
  fuzzsupport::check(c != nullptr, "spp_classify", __LINE__);
  c->kind = kind;
  fuzzsupport::check(hostos_spp_frame_in(0, "velkor/classify", &c, 1) == 0, "spp_classify", __LINE__);
  for (int round = 0; round < 4 && sinks() == 0; round++) hostos_spp_dispatch_round();
  fuzzsupport::check(sinks() == 1, "spp_classify", __LINE__);
  deregister_thyself();
  hostos_ctl_reset_all();  // nodes, sinks and their contexts go with the host's reset
  return 0;
}
