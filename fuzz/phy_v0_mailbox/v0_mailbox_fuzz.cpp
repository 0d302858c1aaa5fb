// The older build's numbered requesters against the older firmware personality, whose next reply comes from the
// fuzzer: whatever the chip says, a requester returns within a bounded virtual time, writes nothing past the
// caller's buffers and leaves no die lock held; the sanitizers watch the rest.
//
// Input: [0] requester, [1] count, [2] flags (bits 0-1 mode word, bit 2 receive level stuck at 1, bit 3 no reply,
// bit 4 every reply is these words instead of the firmware's, identifier byte included, bit 5 a revision A die,
// bits 6-7 when not 0 the firmware level 1 + that value), then reply words (little-endian, at most 96). The rules
// and interfaces requesters take the interface from count.
// The signal-path requesters (13-17) take a channel from count. The info-block ones also take the firmware info
// table's size from count (0-20 bytes) and the info block from the words: len (word 0, 0-300), id (word 1 when
// odd, else 0), arg (word 2 when odd, else the channel asked), then data; the line histogram serves that block
// for the channel (count & 15), whose DSP reads ready when it is below 8. The state-word requester (18) takes its
// capacity in words from count; the temperature requesters (19) take nothing.
#include <cstdint>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega_v0.h"

namespace {

constexpr uint64_t budget_ns = 1000ull * 1000000000ull;  // every word may wait its 8 s once

using phyfuzz::check;
using phyfuzz::le32;

// Canary words around a caller's buffer: a requester that writes past it trips the check.
constexpr uint32_t canary = 0xC0FFEE11;

void vega_tx_fir_set_message(uint32_t count) {
  vega_tx_fir_t fir{};
  fir.swing = static_cast<int32_t>(count);
  fir.main_tap = static_cast<int16_t>(count * 131);
  if (count & 1)
    vega_mcu_msg_vega_tx_fir_set(count >> 1, count, static_cast<vega_intf_t>(count & 0xf));
  else
    vega_tx_fir_set(0, count & 7, (count & 2) ? VEGA_INTF_LTX : VEGA_INTF_HTX, &fir);
}

// The firmware info table of size count % 21 bytes and the info block it names, from the reply words; the line
// channel's DSP ready and its bins for the older firmware's answer.
void info_block(uint32_t count, const std::vector<uint32_t> &words) {
  const uint32_t channel = count & 15;
  hostos_retimer_fw_info_set(0, 0x100, count % 21);
  const uint32_t len = words.empty() ? 0 : words[0] % 301;
  const uint32_t id = words.size() > 1 && (words[1] & 1) ? words[1] : 0;
  const uint32_t arg = words.size() > 2 && (words[2] & 1) ? words[2] : channel;
  const uint32_t head[3] = {len, id, arg};
  hostos_retimer_mcu_write(0, HOSTOS_RETIMER_INFO_AREA, head, 3);
  if (words.size() > 3) hostos_retimer_mcu_write(0, HOSTOS_RETIMER_INFO_AREA + 12, words.data() + 3, words.size() - 3);
  hostos_retimer_info_fault(0, len, id, arg);
  hostos_retimer_hist_bins(0, channel, 0, words.data(), words.size());
  if (channel < 8) hostos_retimer_stick(0, hostos_retimer_chip_address(channel, vreg::lrx_word), 0x8000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  phyfuzz::attach_once();
  const uint8_t op = data[0] % 20;
  const uint32_t count = data[1];
  const uint8_t flags = data[2];
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  if (flags & 0x20) cfg.rev_b = 0;
  if (flags >> 6) cfg.fw_level = 1u + (flags >> 6);
  hostos_retimer_add_die(0, &cfg);
  hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);

  static const uint16_t modes[4] = {0xACC0, 0x0000, 0xBCDD, 0xBCEE};
  hostos_retimer_poke(0, vreg::fw_mode, modes[flags & 3]);
  if (flags & 4) hostos_retimer_mbox_stick_levels(0, -1, 1);
  if (flags & 8) hostos_retimer_mbox_fault(0, UINT32_MAX, HOSTOS_RETIMER_MBOX_SILENCE, 0, -1);
  std::vector<uint32_t> words;
  for (size_t i = 3; i + 4 <= size && words.size() < 96; i += 4) words.push_back(le32(data + i));
  if ((flags & 0x10) && !words.empty()) hostos_retimer_mbox_script(0, UINT32_MAX, words.data(), words.size(), -1);

  const uint64_t t0 = hostos_clock_mono_ns();
  std::vector<uint32_t> buf(count + 2, canary);  // [0] and [count + 1] guard the count words between
  std::vector<uint32_t> bins(162, canary);
  uint32_t info[2] = {}, addr = 0;
  uint16_t size_words = 0;
  vega_hmux_rules_t rules{};
  vega_rules all_rules{};
  vega_interface_state_t states[9] = {};
  states[8].hrx_channel = canary;
  const uint8_t map_a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t map_b[8] = {9, 10, 11, 12, 13, 14, 15, static_cast<uint8_t>(count)};
  const uint16_t coeffs[7] = {static_cast<uint16_t>(count), 1, 2, 3, 4, 5, 0xffff};
  vega_mcu_info_t mcu_info{};
  if (op >= 15) info_block(count, words);
  switch (op) {
    case 0: vega_mcu_memory_get(0, 0x20000000, buf.data() + 1, count); break;
    case 1: vega_mcu_memory_set(0, 0x20000000, buf.data() + 1, count); break;
    case 2: vega_mcu_get_buffer_address(0, count, &addr, &size_words); break;
    case 3: vega_mcu_fw_info_query(0, info); break;
    case 4: vega_mcu_msg_vega_init(0, count); break;
    case 5: vega_mcu_msg_send_hmux_commands(0, count & 7, 4, buf.data() + 1, static_cast<int>(count)); break;
    case 6: vega_interface_hmux_rules_query(0, count & 7, &rules); break;
    case 7: vega_interface_hmux_rules_update(0, count & 7, &rules); break;
    case 8: vega_mcu_dsp_get_histogram(0, count, 0, count, bins.data() + 1); break;
    case 9: vega_mcu_msg_xbar_set(0, map_a, map_b); break;
    case 10: vega_mcu_block_application_mode(0, static_cast<int>(count)); break;
    case 11: vega_interface_rules_query(0, count, &all_rules); break;
    case 12: vega_interfaces_query(0, states); break;
    case 13: vega_mcu_msg_7tap_coeffs_set(0, count & 15, static_cast<vega_intf_t>(1u << (count >> 6)), coeffs); break;
    case 14: vega_tx_fir_set_message(count); break;
    case 15:
      if (vega_mcu_info_request(0, count << 16 | (count & 31), flags >> 7) == 0) vega_mcu_info_wait(0);
      vega_mcu_info_query(0, &mcu_info);
      check(mcu_info.len <= 256 || mcu_info.data[0] == 0);
      break;
    case 16: {
      const uint32_t capacity = count % 170;
      std::vector<uint32_t> out(capacity + 2, canary);
      vega_dsp_info_hist_resp_query(0, count & 31, out.data() + 1, capacity);
      check(out.front() == canary && out.back() == canary);
      break;
    }
    case 17: vega_rx_dsp_get_histogram(0, count & 15, VEGA_INTF_LRX, 3, bins.data() + 1); break;
    case 18: vega_dbg_fsm_query(0, buf.data() + 1, static_cast<uint16_t>(count)); break;
    case 19: {
      int32_t t = 0, raw = 0;
      vega_diags_temperature_query(0, &t);
      vega_mcu_msg_vega_query_temperature(0, &raw);
      break;
    }
  }
  check(states[8].hrx_channel == canary);
  check(buf.front() == canary && buf.back() == canary);
  check(bins.front() == canary && bins.back() == canary);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  return 0;
}
