// A client message for the inject node: two bytes give its count (1-300), then nine bytes per context (key kind,
// key's low byte, destination, protocol, type, item 19, item 15 as two bytes, data length), missing bytes zero.
// Delivered and dispatched through the host stand-in until the node's slot is empty: every context leaves through
// one next node or is freed as congestion, no counter past the registered list and no write outside a context's
// data (the host's counter block and data buffers end exactly there).
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "sppplat_internal.h"

namespace {

constexpr size_t kPerCtx = 9;

uint8_t at(const uint8_t *data, size_t size, size_t i) { return i < size ? data[i] : 0; }

size_t sinks() {
  return hostos_spp_sink_count("socket/tx") + hostos_spp_sink_count("client/punt") +
         hostos_spp_sink_count("pkt_class_txcap") + hostos_spp_sink_count("drop");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  fuzzsupport::check(register_thyself(&hostos_spp_lookup) == 0, "spp_inject", __LINE__);
  const uint32_t n = 1 + (uint32_t(data[0]) | uint32_t(data[1]) << 8) % 300;
  std::vector<spp_ctx *> ctxs;
  for (uint32_t i = 0; i < n; i++) {
    const size_t b = 2 + i * kPerCtx;
    const uint8_t len = at(data, size, b + 8);
    std::vector<uint8_t> bytes(len, 0x5A);
    spp_ctx *c = hostos_spp_ctx_new(bytes.data(), len, 0);
    fuzzsupport::check(c != nullptr, "spp_inject", __LINE__);
    c->punt_decode_key = uint32_t(at(data, size, b)) << 24 | at(data, size, b + 1);
    c->dest = at(data, size, b + 2);
    c->proto = at(data, size, b + 3);
    c->type = at(data, size, b + 4);
    ctx_set_u8(c, SPP_ITEM_TS_IN_DATA, at(data, size, b + 5));
    ctx_set_u32(c, SPP_ITEM_TS_OFFSET, uint32_t(at(data, size, b + 6)) << 8 | at(data, size, b + 7));
    ctxs.push_back(c);
  }
  fuzzsupport::check(hostos_spp_post(6, ctxs.data(), n) == 0, "spp_inject", __LINE__);
  fuzzsupport::check(hostos_spp_deliver() == 1, "spp_inject", __LINE__);
  spp_node *node = hostos_spp_node("client/inject");
  for (int round = 0; round < 8 && node->pending != SPP_VECTOR_EMPTY; round++) hostos_spp_dispatch_round();
  fuzzsupport::check(node->pending == SPP_VECTOR_EMPTY, "spp_inject", __LINE__);
  fuzzsupport::check(sinks() == n && node->counters[0] == n, "spp_inject", __LINE__);
  fuzzsupport::check(hostos_spp_vectors_live() == 0, "spp_inject", __LINE__);
  deregister_thyself();
  hostos_ctl_reset_all();  // nodes, sinks and their contexts go with the host's reset
  return 0;
}
