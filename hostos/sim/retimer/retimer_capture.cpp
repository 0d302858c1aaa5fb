// The capture blocks of the receive sides: armed by a start pulse, complete after a set time, read by address.
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t lrx_base = reg::line_capture;
constexpr uint32_t other_base = reg::host_capture;
constexpr uint32_t block_regs = 8;
constexpr uint32_t ctl0 = 0;
constexpr uint32_t status = 4;
constexpr uint32_t read_addr = 5;
constexpr uint32_t read_data = 7;
constexpr uint16_t start_bit = 0x0010;
constexpr uint16_t complete_bits = 0x0003;

// Index 0 is the line block and 1 the host block; hostos_retimer_capture_data must pick by the
// same order.
Die::Capture &block(Die &d, uint32_t addr) { return d.capture[addr >= other_base ? 1 : 0]; }
uint32_t offset(uint32_t addr) { return (addr >= other_base ? addr - other_base : addr - lrx_base); }

uint16_t capture_read(Die &d, uint32_t addr, uint64_t now) {
  const Die::Capture &c = block(d, addr);
  switch (offset(addr)) {
    case status: {
      // Completion is worked out on each read. The cast matters: 5,000,000 us is 5e9 ns, which
      // would wrap in 32 bits.
      const bool done = c.started && c.complete_us != UINT32_MAX &&
                        now - c.started_ns >= static_cast<uint64_t>(c.complete_us) * 1000u;
      return static_cast<uint16_t>((d.get(addr) & ~complete_bits) | (done ? complete_bits : 0));
    }
    case read_data: {
      // Steps back to the read address of the same block, e.g. 0x1ed707 - 7 + 5 = 0x1ed705.
      const uint16_t a = d.get(addr - read_data + read_addr);
      // Past the supplied words the pattern wraps at 16 bits: address 5 gives 16, address 0x5556
      // gives 3.
      return a < c.words.size() ? c.words[a] : static_cast<uint16_t>(a * 3 + 1);
    }
    default: return d.get(addr);
  }
}

void capture_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  Die::Capture &c = block(d, addr);
  // The falling edge of the start pulse begins a capture.
  if (offset(addr) == ctl0 && (d.get(addr) & start_bit) && !(v & start_bit)) {
    c.started = true;
    // A second pulse restarts the delay, so the status bits drop until it has passed again.
    c.started_ns = now;
  }
  // Stored last, since the edge test above needs the previous value.
  d.set(addr, v);
}
ModuleRegistrar lrx_capture({lrx_base, lrx_base + block_regs - 1, capture_read, capture_write});
ModuleRegistrar other_capture({other_base, other_base + block_regs - 1, capture_read, capture_write});

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" void hostos_retimer_capture_data(uint32_t die, uint32_t side, const uint16_t *words, size_t n,
                                            uint32_t complete_after_us) {
  with_die(die, [&](Die &d, uint64_t) {
    Die::Capture &c = d.capture[side == 1 ? 0 : 1];
    // Null words give an empty range whatever n is, leaving only the default pattern.
    c.words.assign(words, words ? words + n : words);
    c.complete_us = complete_after_us;
  });
}
