// Firmware answers to the quality-check, event and hitless-mux requesters: scripted 0x38, 0x36 and 0x2e replies
// and indirect-register contents from the fuzzer, at a fuzzer-chosen firmware level and pause-acknowledge delay.
// Whatever the firmware says, every requester returns within a bounded virtual time, prints only texts and leaves
// no die lock held; the sanitizers watch the rest.
//
// Input: [0] level (low 5 bits), [1] requester, [2] flags (bit 0 script 0x38, bit 1 script 0x36, bit 2 script
// 0x2e, bit 3 the pause is never acknowledged, bit 4 revision A), [3] side, [4] channel, then little-endian words:
// first the reply words (count in [5], at most 32), then indirect registers 2-7 and 6..95 in order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 120ull * 1000000000ull;

using phyfuzz::check;
using phyfuzz::ctx;
using phyfuzz::le32;

std::vector<char> print_buffer(1 << 16);

void run(uint8_t op, uint32_t side, uint32_t channel) {
  vega_lrx_qc_rule_t qc{};
  vega_rx_los_rule_t los{};
  vega_event_control_t ev{};
  vega_channel_interrupt_t irq{};
  vega_advanced_params_t adv{};
  vega_rx_qc_stats_t stats{};
  vega_interrupt_events_t ia{}, ifd{};
  vega_lol_events_t la{}, lf{};
  vega_hmux_rules_t hmux{};
  uint8_t byte = 0;
  uint32_t raw[9] = {};
  switch (op % 16) {
    case 0:
      if (vega_rx_qc_stats_query(0, channel, side, &stats) == 0) vega_rx_qc_stats_print(0, channel, side, &stats);
      break;
    case 1: vega_mcu_msg_vega_query_rx_qc_stats(0, channel, side, raw, 9); break;
    case 2: vega_interface_rx_qc_query(0, channel, side, &qc); break;
    case 3: vega_interface_rx_los_query(0, channel, side, &los); break;
    case 4: vega_interface_event_control_query(0, channel, side, &ev); break;
    case 5: vega_channel_event_status_query(0, channel, side, &byte); break;
    case 6: vega_channel_interrupt_query(0, channel, side, &irq); break;
    case 7: vega_channel_advanced_query(0, channel, side, &adv); break;
    case 8:
      vega_interrupts_query(0, &ia, &ifd);
      vega_interrupts_dump(0, &ia, &ifd);
      vega_interrupts_dump_interface(0, channel, &ia, &ifd);
      break;
    case 9:
      vega_lols_query(0, &la, &lf);
      vega_lols_dump(0, &la, &lf);
      vega_lols_dump_interface(0, channel, &la, &lf);
      break;
    case 10:
      vega_interrupts_pause(0, true);
      vega_interrupts_trigger(0, &ia);
      vega_interrupts_clear(0, &ifd);
      break;
    case 11:
      vega_lols_pause(0, side & 1);
      vega_lols_trigger(0, &la);
      vega_lols_update(0, &la, &lf);
      break;
    case 12: vega_interface_hmux_rules_query(0, channel, &hmux); break;
    case 13: vega_interface_hmux_status_query_dump(0, channel); break;
    case 14: vega_interface_hmux_switch(0, channel, static_cast<VEGA_HMUX_SWITCH>(side & 7u)); break;
    case 15:
      vega_rx_qc_query(0, side, &qc);
      vega_interrupts_check_lane_up(0, channel, side);
      vega_interrupts_check_lane_down(0, channel, side);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.fw_level = data[0] & 31u;
  cfg.rev_b = (data[2] & 0x10) ? 0 : 1;
  hostos_retimer_add_die(0, &cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());

  const uint8_t flags = data[2];
  const uint32_t side = data[3], channel = data[4] % 20;
  std::vector<uint32_t> words;
  for (size_t i = 6; i + 4 <= size; i += 4) words.push_back(le32(data + i));
  const size_t reply_count = data[5] % 33 < words.size() ? data[5] % 33 : words.size();
  const uint32_t types[3] = {0x38, 0x36, 0x2e};
  for (int t = 0; t < 3; ++t)
    if (flags & (1u << t)) hostos_retimer_mbox_script(0, types[t], words.data(), reply_count, -1);
  uint32_t n = 2;
  for (size_t i = reply_count; i < words.size() && n < 96; ++i, ++n) hostos_retimer_ireg_poke(0, n, words[i]);
  if (flags & 8) {
    hostos_retimer_pause_ack_delay(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, UINT32_MAX);
    hostos_retimer_pause_ack_delay(0, HOSTOS_RETIMER_EVENTS_LOL, UINT32_MAX);
  }

  const uint64_t t0 = hostos_clock_mono_ns();
  run(data[1], side, channel);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
