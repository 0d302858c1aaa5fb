// The older firmware personality of the simulated retimer: its own requests (histogram, crossbar set).
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

// 0x18: [header, channel, selector] -> return code and the bins set for the channel.
void histogram(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (!d.older || req.size() < 3) return;
  auto it = d.hist.find(req[1]);
  if (it == d.hist.end())
    payload.push_back(0);
  else
    payload = it->second;
  status = 1;
}
HandlerRegistrar histogram_handler(0x18, histogram);

// 0x24: [header, map A, map B] -> held for inspection.
void xbar_set(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (!d.older || req.size() < 3) return;
  d.xbar[0] = req[1];
  d.xbar[1] = req[2];
  status = 1;
}
HandlerRegistrar xbar_handler(0x24, xbar_set);

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_personality(uint32_t die, int personality) {
  with_die(die, [&](Die &d, uint64_t) { d.older = personality == HOSTOS_RETIMER_FW_OLDER; });
}

void hostos_retimer_hist_bins(uint32_t die, uint32_t channel, uint32_t rc, const uint32_t *bins, size_t n) {
  with_die(die, [&](Die &d, uint64_t) {
    std::vector<uint32_t> words{rc};
    if (bins) words.insert(words.end(), bins, bins + n);
    d.hist[channel] = words;
  });
}

int hostos_retimer_xbar_maps(uint32_t die, uint32_t *map_a, uint32_t *map_b) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    if (map_a) *map_a = d.xbar[0];
    if (map_b) *map_b = d.xbar[1];
    rc = 0;
  });
  return rc;
}

}  // extern "C"
