// Mailbox and window requesters against a simulated die whose replies, FIFO levels, mode word and info block
// come from the fuzzer. Whatever the chip says, a requester returns within a bounded virtual time and leaves no
// die lock held; the sanitizers watch the rest.
//
// Input: [0] requester, [1] count, [2] flags (bits 0-1 mode word, bit 2 receive level stuck at 1, bit 3 send
// level stuck at 8, bit 4 reply words scripted, bit 5 the same words already waiting as stale entries),
// [3-4] info-block offset, [5-8] info-block size, then reply words (little-endian, at most 64).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 400ull * 1000000000ull;  // every word may wait its 8 s once

using phyfuzz::check;
using phyfuzz::ctx;

using phyfuzz::le32;

void setup_once() { phyfuzz::attach_once(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  setup_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  hostos_retimer_add_die(0, &cfg);

  const uint8_t op = data[0] % 7;
  const uint32_t count = data[1] % 16;
  const uint8_t flags = data[2];
  static const uint16_t modes[4] = {0xACC0, 0x0000, 0xBCDD, 0xBCEE};
  hostos_retimer_poke(0, vreg::fw_mode, modes[flags & 3]);
  hostos_retimer_fw_info_set(0, static_cast<uint16_t>(data[3] | data[4] << 8), le32(data + 5));
  if (flags & 4) hostos_retimer_mbox_stick_levels(0, -1, 1);
  if (flags & 8) hostos_retimer_mbox_stick_levels(0, 8, (flags & 4) ? 1 : -1);

  std::vector<uint32_t> words;
  for (size_t i = 9; i + 4 <= size && words.size() < 64; i += 4) words.push_back(le32(data + i));
  if (flags & 0x10) hostos_retimer_mbox_script(0, UINT32_MAX, words.data(), words.size(), -1);
  if (flags & 0x20) {
    std::vector<uint16_t> entries;
    for (uint32_t w : words) {
      entries.push_back(static_cast<uint16_t>(w >> 16));
      entries.push_back(static_cast<uint16_t>(w));
    }
    hostos_retimer_mbox_inject(0, entries.data(), entries.size());
  }

  const uint64_t t0 = hostos_clock_mono_ns();
  std::vector<uint32_t> buf(count + 1, 0x11111111);
  uint32_t info[2], addr = 0;
  uint16_t words_out = 0;
  switch (op) {
    case 0: vega_mcu_memory_get(0, 0x20000000, buf.data(), count); break;
    case 1: vega_mcu_memory_set(0, 0x20000000, buf.data(), count); break;
    case 2: vega_mcu_get_buffer_address(0, count, &addr, &words_out); break;
    case 3: vega_mcu_fw_info_query(0, info); break;
    case 4: vega_ireg_rmw(0, count, 0xffff, 0xff00); break;
    case 5: vega_mcu_flush_tx_mailbox(0); break;
    case 6: vega_is_fw_running_ok(0); break;
  }
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  return 0;
}
