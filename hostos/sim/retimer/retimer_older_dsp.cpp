// The older firmware's info request 0x22: [header, 0, arg = RC mode << 16 | channel]. It answers with its status
// only and leaves the channel's histogram in the info block that word 2 of fw_info names: len, id 0, the request's
// argument, then the bins.
#include <algorithm>

#include "hostos/sim/retimer/retimer_signal.h"

namespace retimer {
namespace {

constexpr uint32_t bins = 160;
constexpr uint32_t info_block_word = 8;      // byte offset of the info block's address in fw_info
constexpr uint32_t info_header_bytes = 12;   // len, id, arg
constexpr size_t max_stored_words = 1024;    // the info area's room in DRAM
constexpr uint32_t phase_reg = reg::lrx_position;  // bits 0-6

// The bins the firmware has for a line channel: those set with hostos_retimer_hist_bins (its return code left
// out), else a capture of a ready lane; none otherwise.
bool channel_bins(Die &d, uint32_t channel, std::vector<uint32_t> &out) {
  const auto set = d.hist.find(channel);
  if (set != d.hist.end()) {
    out.assign(set->second.begin() + (set->second.empty() ? 0 : 1), set->second.end());
    return true;
  }
  if (channel > 7 || !lane_view(d, side_lrx, channel, hostos_clock_mono_ns()).ready) return false;
  const uint32_t p = d.get(hostos_retimer_chip_address(channel, phase_reg)) & 0x7fu;
  out.resize(bins);
  hostos_retimer_hist_model(partner_snr_mdb(d, side_lrx, channel), std::min(p, 128u - p),
                            signal_of(d).hist_samples, out.data());
  return true;
}

}  // namespace

void older_info_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() < 3) return;
  const uint32_t arg = req[2];
  const auto at = d.mem.find(HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + info_block_word);
  std::vector<uint32_t> data;
  if (at == d.mem.end() || !channel_bins(d, arg & 0xffffu, data)) return;
  if (data.size() > max_stored_words) data.resize(max_stored_words);
  const Signal &s = signal_of(d);
  const uint32_t base = at->second;
  mcu_store(d, base, s.info_fault ? s.fault_len : static_cast<uint32_t>(data.size()));
  mcu_store(d, base + 4, s.info_fault ? s.fault_id : 0u);
  mcu_store(d, base + 8, s.info_fault ? s.fault_arg : arg);
  for (size_t i = 0; i < data.size(); ++i) mcu_store(d, base + info_header_bytes + 4 * static_cast<uint32_t>(i), data[i]);
  status = 1;
}

}  // namespace retimer
