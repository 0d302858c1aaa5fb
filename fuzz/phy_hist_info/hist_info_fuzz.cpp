// Histogram, plot and eye scan against firmware info records and histogram-block contents from the fuzzer: a
// scripted 0x22 reply with the response record in MCU memory, stuck block registers, the partner's SNR, the
// firmware SNR words and the eye register. Whatever they hold, every call returns within a bounded virtual time,
// never writes past its bins and leaves no die lock held; the sanitizers watch the rest.
//
// Input: [0] level (low 5 bits), [1] operation, [2] flags (bit 0 script the 0x22 reply, bit 1 capture never done,
// bit 2 DSP_STM off, bit 3 firmware SNR words from the input, bit 4 stick the block's high word, bit 5 lane
// locked), [3] interface selector, [4] channel, [5] error_gen, [6] eye start, [7] eye span, [8] eye step, then
// little-endian words: partner SNR, the reply words (count in [9], at most 8), the info record (len, id, arg,
// data...) up to the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 60ull * 1000000000ull;
constexpr vega_intf_t intfs[5] = {VEGA_INTF_LRX, VEGA_INTF_HRX, VEGA_INTF_LTX, VEGA_INTF_HTX,
                                  static_cast<vega_intf_t>(3)};

using phyfuzz::check;
using phyfuzz::ctx;
using phyfuzz::le32;

std::vector<char> print_buffer(1 << 17);

// Bins with guards on both sides: nothing may be written past the 160.
struct Guarded {
  uint32_t before[4];
  uint32_t bins[160];
  uint32_t after[4];
};

void run(uint8_t op, uint32_t channel, vega_intf_t intf, uint32_t error_gen, int start, int end, int step) {
  Guarded g;
  memset(&g, 0x5a, sizeof g);
  switch (op % 6) {
    case 0:
      vega_rx_dsp_get_histogram(0, channel, intf, error_gen, g.bins);
      vega_dsp_hist_ascii_plot(0, channel, intf, g.bins);
      break;
    case 1: vega_dsp_hist_query_dump(0, channel, intf, error_gen); break;
    case 2: vega_rx_dsp_get_histogram_bypass(0, channel, intf, error_gen, g.bins); break;
    case 3: {
      std::vector<uint32_t> map(128 * 160 + 8, 0x5a5a5a5a);
      auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data() + 4);
      vega_rx_dsp_eyemon_query(0, channel, intf, error_gen, eye, start, end, step);
      for (int i = 0; i < 4; ++i) check(map[static_cast<size_t>(i)] == 0x5a5a5a5a && map[map.size() - 1 - i] == 0x5a5a5a5a);
      break;
    }
    case 4: {
      vega_mcu_info_t info;
      if (vega_mcu_info_request(0, channel, 0) == 0 && vega_mcu_info_wait(0) == 0) vega_mcu_info_query(0, &info);
      break;
    }
    case 5: {
      uint32_t e1, e2, e3;
      vega_rx_dsp_snr_pam4eye_read_db_fixp(0, channel, intf, &e1, &e2, &e3);
      vega_rx_dsp_snr_read_db(0, channel, intf);
      vega_rx_dsp_snr_read_db_fixp(0, channel, intf);
      vega_rx_dsp_ffe_taps_query_dump(0, channel, intf, error_gen);
      break;
    }
  }
  for (int i = 0; i < 4; ++i) check(g.before[i] == 0x5a5a5a5a && g.after[i] == 0x5a5a5a5a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.fw_level = data[0] & 31u;
  hostos_retimer_add_die(0, &cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());

  const uint8_t flags = data[2];
  const vega_intf_t intf = intfs[data[3] % 5];
  const uint32_t channel = data[4] % 10;
  const uint32_t error_gen = data[5];
  // A small scan within the offsets the operation takes: at most 4 offsets.
  const int start = static_cast<int8_t>(data[6]) % 64;
  int end = start + data[7] % 9;
  if (end > 64) end = 64;
  const int step = 1 + data[8] % 3;
  std::vector<uint32_t> words;
  for (size_t i = 10; i + 4 <= size; i += 4) words.push_back(le32(data + i));
  size_t w = 0;
  const uint32_t lane = channel % 8;
  if (w < words.size()) {
    hostos_retimer_partner_cfg p{1, 0, words[w++] % 40000, 0};
    hostos_retimer_partner(0, 1, lane, &p);
    hostos_retimer_partner(0, 4, lane, &p);
  }
  const size_t reply_count = data[9] % 9 < words.size() - w ? data[9] % 9 : words.size() - w;
  if (flags & 1) hostos_retimer_mbox_script(0, 0x22, words.data() + w, reply_count, -1);
  w += reply_count;
  if (w < words.size())
    hostos_retimer_mcu_write(0, HOSTOS_RETIMER_INFO_AREA, words.data() + w, words.size() - w < 300 ? words.size() - w : 300);
  if (flags & 2) hostos_retimer_hist_done_us(0, UINT32_MAX);
  if (flags & 4) {
    hostos_retimer_poke(0, hostos_retimer_chip_address(channel, vreg::lrx_dsp_state), 1);
    hostos_retimer_poke(0, hostos_retimer_chip_address(channel + 8, vreg::lrx_dsp_state), 1);
  }
  if (flags & 8) {
    hostos_retimer_fw_snr(0, 0);
    for (uint32_t n = 0; n < 16 && w + n < words.size(); ++n) hostos_retimer_ireg_poke(0, 32 + n, words[w + n]);
    hostos_retimer_eye_offsets(0, 1, lane, data[6], data[7]);
    hostos_retimer_eye_offsets(0, 4, lane, data[7], data[6]);
  }
  if (flags & 16) {
    hostos_retimer_stick(0, vreg::host_histogram + 2, static_cast<uint16_t>(words.empty() ? 0xffff : words.back()));
    hostos_retimer_stick(0, vreg::line_histogram + 2, static_cast<uint16_t>(words.empty() ? 0xffff : words.back() >> 16));
  }
  if (flags & 32) {
    hostos_retimer_stick(0, vreg::lrx_word + lane, 0x8000);
    hostos_retimer_stick(0, vreg::hrx_word + lane, 0x8000);
  }

  const uint64_t t0 = hostos_clock_mono_ns();
  run(data[1], channel, intf, error_gen, start, end, step);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
