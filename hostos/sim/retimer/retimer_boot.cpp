// The MCU's control register, the IRAM erase, the start of the application from MCU memory, the boot loader,
// the IRAM checksum request and the program-counter samples.
#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint16_t stall_bit = 0x0001;
constexpr uint16_t erase_bit = 0x0004;
constexpr uint16_t app_start_bit = 0x1000;
constexpr uint16_t exception_bit = 0x0002;
constexpr uint16_t erase_armed = 0x8000;
constexpr uint16_t boot_from_eeprom_bit = 0x4000;
constexpr uint32_t descriptor_addr = 0x5ffa0000;
constexpr uint32_t kept_words[] = {0x5ff84000, 0x5ffa0000, 0x5ffb0000, 0x5ffc0000, 0x5ffd0000};
// The IRAM checksum covers at most this much; a larger request is cut (the firmware's own bound).
constexpr uint32_t max_crc_bytes = 1u << 20;

void erase_iram(Die &d) {
  for (auto it = d.mem.begin(); it != d.mem.end();) it = in_iram(it->first) ? d.mem.erase(it) : std::next(it);
}

void start_application(Die &d, uint64_t now) {
  const uint32_t desc[3] = {mcu_load(d, descriptor_addr), mcu_load(d, descriptor_addr + 4),
                            mcu_load(d, descriptor_addr + 8)};
  uint32_t c = ~0u;
  for (uint32_t w : desc)
    for (int b = 0; b < 4; ++b) c = crc32_byte(c, static_cast<uint8_t>(w >> (8 * b)));
  const bool intact = desc[0] == HOSTOS_RETIMER_FW_MAGIC && ~c == mcu_load(d, descriptor_addr + 12) && desc[2] < 32;
  if (!intact) {
    d.set(reg::fw_mode, 0);
    d.set(reg::fw_status, static_cast<uint16_t>(d.get(reg::fw_status) | exception_bit));
    return;
  }
  d.set(reg::fw_status, static_cast<uint16_t>(d.get(reg::fw_status) & ~exception_bit));
  d.set(reg::boot_version, d.cfg.boot_version);
  d.set(reg::fw_build, static_cast<uint16_t>(desc[1]));
  d.set(reg::fw_major_minor, static_cast<uint16_t>(desc[1] >> 16));
  run_application(d, desc[2], now);
}

void start_boot_upgrade(Die &d) {
  d.set(reg::boot_version, d.cfg.boot_version);
  // The loader's own data lands on these words; the library keeps them across the reset.
  for (uint32_t a : kept_words) mcu_store(d, a, HOSTOS_RETIMER_LOADER_MARK);
  d.set(reg::fw_mode, mode_boot_upgrade);
}

void start_boot_eeprom(Die &d, uint64_t now) {
  d.set(reg::boot_version, d.cfg.boot_version);
  d.set(reg::fw_mode, mode_boot_eeprom);
  eeprom_boot(d, now);
}

uint16_t control_read(Die &d, uint32_t addr, uint64_t) { return d.get(addr); }

void control_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  loop_rebase(d, now);
  const uint16_t old = d.get(addr);
  d.set(addr, v);
  if ((v & erase_bit) && !(old & erase_bit) && d.get(reg::mcu_scratch_a) == erase_armed) erase_iram(d);
  if (v & stall_bit) {
    d.boot = Die::Boot::none;
    return;
  }
  // A release resumes whatever ran; with 0x1ee000 bit 0 set it restarts the MCU from its reset vector.
  if (!(old & stall_bit) || !(d.get(reg::mcu_run) & 1)) return;
  d.set(reg::fw_mode, 0);
  if (v & app_start_bit)
    d.boot = Die::Boot::application;
  else
    d.boot = d.get(reg::boot_config) & boot_from_eeprom_bit ? Die::Boot::eeprom : Die::Boot::upgrade;
  d.boot_at_ns = now + d.boot_ms * ns_per_ms;
}
ModuleRegistrar control_module({reg::mcu_control, reg::mcu_control, control_read, control_write});

uint16_t pc_read(Die &d, uint32_t addr, uint64_t) {
  if (d.pc_samples.empty()) return d.get(addr);
  const uint32_t s = d.pc_samples[d.pc_next % d.pc_samples.size()];
  if (addr == reg::pc_lo) return static_cast<uint16_t>(s);
  ++d.pc_next;  // the high half ends the pair
  return static_cast<uint16_t>(s >> 16);
}
void pc_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }
ModuleRegistrar pc_module({reg::pc_lo, reg::pc_hi, pc_read, pc_write});

// 0x3a: [header, first, bytes] -> status 1; the CRC lands in 0x1ee09a (high) and 0x80007 (low).
void iram_crc(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() < 3) return;
  const uint32_t crc = mcu_crc32(d, req[1], req[2]);
  d.set(reg::iram_crc_hi, static_cast<uint16_t>(crc >> 16));
  d.set(reg::iram_crc_lo, static_cast<uint16_t>(crc));
  status = 1;
}
HandlerRegistrar iram_crc_handler(0x3a, iram_crc);

}  // namespace

uint32_t crc32_byte(uint32_t c, uint8_t b) {
  c ^= b;
  for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  return c;
}

bool in_iram(uint32_t addr) {
  return addr - HOSTOS_RETIMER_IRAM_BASE < HOSTOS_RETIMER_IRAM_BYTES ||
         (addr >= HOSTOS_RETIMER_CODE_BASE && addr - HOSTOS_RETIMER_INFO_BASE < HOSTOS_RETIMER_INFO_BYTES);
}

uint32_t mcu_crc32(Die &d, uint32_t first, uint32_t bytes) {
  if (bytes > max_crc_bytes) bytes = max_crc_bytes;
  uint32_t c = ~0u;
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t a = first + i;
    const uint32_t w = mcu_load(d, a & ~3u);
    c = crc32_byte(c, static_cast<uint8_t>(w >> (8 * (a & 3u))));
  }
  return ~c;
}

void boot_advance(Die &d, uint64_t now) {
  // A start may schedule another (the loader's retries): run every one that is due.
  while (d.boot != Die::Boot::none && now >= d.boot_at_ns) {
    const Die::Boot what = d.boot;
    d.boot = Die::Boot::none;
    switch (what) {
      case Die::Boot::application: start_application(d, now); break;
      case Die::Boot::upgrade: start_boot_upgrade(d); break;
      case Die::Boot::eeprom: start_boot_eeprom(d, d.boot_at_ns); break;
      case Die::Boot::none: break;
    }
  }
}

}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_boot_time(uint32_t die, uint32_t ms) {
  with_die(die, [&](Die &d, uint64_t) { d.boot_ms = ms; });
}

void hostos_retimer_corrupt_mcu(uint32_t die, uint32_t mcu_addr, uint32_t xor_mask) {
  with_die(die, [&](Die &d, uint64_t) {
    if (mcu_mapped(mcu_addr)) d.mem[mcu_addr] ^= xor_mask;
  });
}

void hostos_retimer_fail_mcu_write(uint32_t die, uint32_t mcu_addr) {
  with_die(die, [&](Die &d, uint64_t) { d.garble_writes[mcu_addr] = true; });
}

void hostos_retimer_pc_samples(uint32_t die, const uint32_t *samples, size_t n) {
  with_die(die, [&](Die &d, uint64_t) {
    d.pc_samples.assign(samples, samples ? samples + n : samples);
    d.pc_next = 0;
  });
}

}  // extern "C"
