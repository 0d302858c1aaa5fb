// The MCU of the simulated retimer: its memory map, the processor-interface window, and the firmware state the
// library reads (mode, status and level, loop counter, info block, indirect registers).
#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint16_t busy_bit = 0x8000;
constexpr uint16_t stall_bit = 0x1;
constexpr uint16_t exception_bit = 0x2;
constexpr uint16_t level_mask = 0xf800;
constexpr uint32_t ireg_count = 1024;

struct Region {
  uint32_t base;
  uint32_t bytes;
};
constexpr Region memory_map[] = {
    {HOSTOS_RETIMER_IRAM_BASE, HOSTOS_RETIMER_IRAM_BYTES},
    {HOSTOS_RETIMER_DRAM_BASE, HOSTOS_RETIMER_DRAM_BYTES},
    {HOSTOS_RETIMER_INFO_BASE, HOSTOS_RETIMER_INFO_BYTES},
};

enum class Transfer { none, read, write };

// What the control pair asks the window to do.
Transfer transfer_of(const Die &d) {
  // Bits 15, 14 and 0 of the first word must all be set, and its bit 7 chooses the direction. For
  // example, 0xc001 with 0x8200 reads, and 0xc081 with 0x0400 writes.
  const uint16_t a = d.get(reg::pif_ctrl_a), b = d.get(reg::pif_ctrl_b);
  if ((a & 0xc001) != 0xc001) return Transfer::none;
  if (!(a & 0x0080) && (b & 0x8200) == 0x8200) return Transfer::read;
  if ((a & 0x0080) && (b & 0x0400) && !(b & 0x8000)) return Transfer::write;
  return Transfer::none;
}

uint16_t window_read(Die &d, uint32_t addr, uint64_t) {
  switch (addr) {
    case reg::pif_status:
      // Each status read uses up one busy answer, and UINT32_MAX keeps the window busy for good.
      if (d.pif_busy_reads == 0) return d.get(addr) & ~busy_bit;
      if (d.pif_busy_reads != UINT32_MAX) --d.pif_busy_reads;
      return d.get(addr) | busy_bit;
    case reg::pif_rdata: {
      if (transfer_of(d) != Transfer::read) return 0;  // no transfer: nothing streams
      // The low half comes first and the high half is latched from the same load, so both belong
      // to one word: 0x12345678 reads as 0x5678, then 0x1234. The address moves on after the
      // second half.
      if (!d.pif_half) {
        const uint32_t w = mcu_load(d, d.pif_addr);
        d.pif_latch = static_cast<uint16_t>(w >> 16);
        d.pif_half = true;
        return static_cast<uint16_t>(w);
      }
      d.pif_half = false;
      d.pif_addr += 4;
      return d.pif_latch;
    }
    default: return d.get(addr);
  }
}

void window_write(Die &d, uint32_t addr, uint16_t v, uint64_t) {
  switch (addr) {
    case reg::pif_addr_lo:
    case reg::pif_addr_hi:
      d.set(addr, v);
      // Writing either half reloads the streaming address from both registers and abandons a
      // half-finished word.
      d.pif_addr = static_cast<uint32_t>(d.get(reg::pif_addr_hi)) << 16 | d.get(reg::pif_addr_lo);
      d.pif_half = false;
      return;
    case reg::pif_wdata:
    case reg::pif_wdata_hi:
      d.set(addr, v);
      // Outside a write transfer the value is kept in the register but does not reach MCU memory.
      if (transfer_of(d) != Transfer::write) return;
      // A word's low half always goes to the first data register; its high half to either.
      if (!d.pif_half) {
        if (addr == reg::pif_wdata_hi) return;
        d.pif_latch = v;
        d.pif_half = true;
        return;
      }
    {
      const uint32_t w = static_cast<uint32_t>(v) << 16 | d.pif_latch;
      // Addresses listed in garble_writes receive the inverted word, so a later read back differs
      // from what was sent.
      mcu_store(d, d.pif_addr, d.garble_writes.count(d.pif_addr) ? ~w : w);
    }
      d.pif_addr += 4;
      d.pif_half = false;
      return;
    case reg::pif_ctrl_a:
    case reg::pif_ctrl_b:
      d.set(addr, v);
      // The next transfer starts with a low half again; the streaming address is left where it
      // was.
      d.pif_half = false;
      return;
    default: d.set(addr, v); return;
  }
}
ModuleRegistrar window_module({reg::pif_ctrl_a, reg::pif_status, window_read, window_write});

// Mode word and stall bit: plain storage, but the loop counter's run state hangs on them.
uint16_t run_state_read(Die &d, uint32_t addr, uint64_t) { return d.get(addr); }
void run_state_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  // Must run before the mode changes: the count so far depends on the old run state, and time
  // spent stopped must not be added later.
  loop_rebase(d, now);
  d.set(addr, v);
}
ModuleRegistrar mode_module({reg::fw_mode, reg::fw_mode, run_state_read, run_state_write});

uint16_t loop_read(Die &d, uint32_t, uint64_t now) { return loop_value(d, now); }
// Writes are dropped because the counter is computed from the clock; hostos_retimer_loop_counter
// sets it.
void loop_write(Die &, uint32_t, uint16_t, uint64_t) {}
ModuleRegistrar loop_module({reg::loop_counter, reg::loop_counter, loop_read, loop_write});

// Follows the pointer at offset 16 of the info block, which place_fw_info stores, so the array is
// found wherever the block was placed.
uint32_t ireg_array(Die &d) {
  return mcu_load(d, HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + 16);
}

}  // namespace

// The whole 4-byte word must fit, so the last valid address is base + bytes - 4. Subtracting the
// base avoids overflow near the top of the address space. Alignment is not tested.
bool mcu_mapped(uint32_t addr) {
  for (const Region &r : memory_map)
    if (addr >= r.base && addr - r.base <= r.bytes - 4) return true;
  return false;
}

uint32_t mcu_load(Die &d, uint32_t addr) {
  if (!mcu_mapped(addr)) {
    ++d.mem_faults;
    return HOSTOS_RETIMER_FILL;
  }
  uint32_t computed = 0;
  // The first view that claims the address supplies the value, hiding any stored word. Stores do
  // not consult the views.
  for (MemoryView view : memory_views())
    if (view(d, addr, computed)) return computed;
  // Mapped memory that was not written reads as 0, whereas an unmapped address gives the fill word
  // and counts a fault.
  auto it = d.mem.find(addr);
  return it == d.mem.end() ? 0 : it->second;
}

std::vector<MemoryView> &memory_views() {
  // A function-local static exists by the time the first caller uses it, even during static
  // initialisation.
  static std::vector<MemoryView> v;
  return v;
}

void mcu_store(Die &d, uint32_t addr, uint32_t v) {
  if (!mcu_mapped(addr)) {
    ++d.mem_faults;
    return;
  }
  d.mem[addr] = v;
}

bool app_running(const Die &d) {
  return d.get(reg::fw_mode) == mode_application && !(d.get(reg::mcu_control) & stall_bit);
}

uint16_t loop_value(const Die &d, uint64_t now_ns) {
  // A stopped MCU, or a time before the base, shows the base value unchanged.
  if (!app_running(d) || now_ns < d.loop_t0_ns) return d.loop_base;
  // Only whole milliseconds count: 2.9 ms at 5 per ms adds 10. The sum wraps at 16 bits, so 65530
  // + 10 reads as 4.
  const uint64_t steps = (now_ns - d.loop_t0_ns) / 1000000u * d.loop_per_ms;
  return static_cast<uint16_t>(d.loop_base + steps);
}

void loop_rebase(Die &d, uint64_t now_ns) {
  // The value must be taken before the base time moves, or the elapsed steps would be lost.
  d.loop_base = loop_value(d, now_ns);
  d.loop_t0_ns = now_ns;
}

void set_level(Die &d, uint32_t level) {
  // The level's low four bits go to bits 12 to 15 and its fifth bit to bit 11, so level 0x13
  // becomes 0x3800. The other status bits, such as the exception bit, are kept.
  const uint16_t bits = static_cast<uint16_t>((level & 0xf) << 12 | (level & 0x10) << 7);
  d.set(reg::fw_status, static_cast<uint16_t>((d.get(reg::fw_status) & ~level_mask) | bits));
}

// Offsets 4, 8 and 16 of the block hold the addresses of the log area, the info area and the
// indirect register array.
void place_fw_info(Die &d, uint16_t offset, uint32_t size_bytes) {
  const uint32_t block = HOSTOS_RETIMER_INFO_BASE + offset;
  d.set(reg::fw_info_offset, offset);
  mcu_store(d, block, size_bytes);
  mcu_store(d, block + 4, HOSTOS_RETIMER_LOG_AREA);
  mcu_store(d, block + 8, HOSTOS_RETIMER_INFO_AREA);
  mcu_store(d, block + 12, 0);
  mcu_store(d, block + 16, HOSTOS_RETIMER_IREG_ARRAY);
}

void run_application(Die &d, uint32_t level, uint64_t now_ns) {
  // Done while the old mode still stands, so the counter goes on from its present value and not
  // from the time spent stopped.
  loop_rebase(d, now_ns);
  d.set(reg::fw_mode, mode_application);
  d.set(reg::mcu_control, static_cast<uint16_t>(d.get(reg::mcu_control) & ~stall_bit));
  set_level(d, level);
  place_fw_info(d, HOSTOS_RETIMER_INFO_OFFSET, 16);
}

}  // namespace retimer

using namespace retimer;

extern "C" {

// All addresses are checked before any word is copied, so a failure leaves the caller's buffer
// untouched. It reads stored memory directly: computed views are not applied and no fault is
// counted.
int hostos_retimer_mcu_read(uint32_t die, uint32_t mcu_addr, uint32_t *words, size_t n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    for (size_t i = 0; i < n; ++i)
      if (!mcu_mapped(mcu_addr + 4u * static_cast<uint32_t>(i))) return;
    for (size_t i = 0; i < n; ++i) {
      auto it = d.mem.find(mcu_addr + 4u * static_cast<uint32_t>(i));
      words[i] = it == d.mem.end() ? 0 : it->second;
    }
    rc = 0;
  });
  return rc;
}

// The same check first makes this all or nothing: one unmapped word leaves memory unchanged.
int hostos_retimer_mcu_write(uint32_t die, uint32_t mcu_addr, const uint32_t *words, size_t n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    for (size_t i = 0; i < n; ++i)
      if (!mcu_mapped(mcu_addr + 4u * static_cast<uint32_t>(i))) return;
    for (size_t i = 0; i < n; ++i) d.mem[mcu_addr + 4u * static_cast<uint32_t>(i)] = words[i];
    rc = 0;
  });
  return rc;
}

uint64_t hostos_retimer_mcu_faults(uint32_t die) {
  uint64_t n = 0;
  with_die(die, [&](Die &d, uint64_t) { n = d.mem_faults; });
  return n;
}

uint32_t hostos_retimer_ireg_peek(uint32_t die, uint32_t n) {
  uint32_t v = 0;
  with_die(die, [&](Die &d, uint64_t) {
    // An index outside the array returns 0, the same as a register that was not written.
    if (n < ireg_count) {
      auto it = d.mem.find(ireg_array(d) + 4u * n);
      v = it == d.mem.end() ? 0 : it->second;
    }
  });
  return v;
}

void hostos_retimer_ireg_poke(uint32_t die, uint32_t n, uint32_t v) {
  with_die(die, [&](Die &d, uint64_t) {
    // An index past the end is ignored, while an unmapped array address is counted as a fault by
    // mcu_store.
    if (n < ireg_count) mcu_store(d, ireg_array(d) + 4u * n, v);
  });
}

void hostos_retimer_fw_info_set(uint32_t die, uint16_t offset, uint32_t size_bytes) {
  with_die(die, [&](Die &d, uint64_t) { place_fw_info(d, offset, size_bytes); });
}

void hostos_retimer_run_application(uint32_t die, uint32_t level) {
  with_die(die, [&](Die &d, uint64_t now) { run_application(d, level & 31u, now); });
}

void hostos_retimer_set_level(uint32_t die, uint32_t level) {
  with_die(die, [&](Die &d, uint64_t) { set_level(d, level & 31u); });
}

void hostos_retimer_set_exception(uint32_t die, int on) {
  with_die(die, [&](Die &d, uint64_t) {
    const uint16_t st = d.get(reg::fw_status);
    d.set(reg::fw_status, static_cast<uint16_t>(on ? st | exception_bit : st & ~exception_bit));
  });
}

void hostos_retimer_loop_counter(uint32_t die, uint16_t value, uint32_t per_ms) {
  with_die(die, [&](Die &d, uint64_t now) {
    // Replaces the count outright, with no rebase, and steps at the new rate from now.
    d.loop_base = value;
    d.loop_t0_ns = now;
    d.loop_per_ms = per_ms;
  });
}

void hostos_retimer_set_versions(uint32_t die, uint32_t app, uint16_t boot) {
  with_die(die, [&](Die &d, uint64_t) {
    // The low half of app is the build and the high half the major and minor word: 0x01020003
    // stores 0x0003 and 0x0102.
    d.set(reg::fw_build, static_cast<uint16_t>(app));
    d.set(reg::fw_major_minor, static_cast<uint16_t>(app >> 16));
    d.set(reg::boot_version, boot);
  });
}

// The next given number of status reads show busy; 0 ends it at once.
void hostos_retimer_pif_busy(uint32_t die, uint32_t reads) {
  with_die(die, [&](Die &d, uint64_t) { d.pif_busy_reads = reads; });
}

}  // extern "C"
