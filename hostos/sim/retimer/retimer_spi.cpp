// The SPI master of the simulated retimer and the serial EEPROM behind it (the common serial-memory command
// set: write enable, page program, read, chip erase).
//
// Register pairs take effect on their high half. Every transmit entry yields one receive entry. While the
// control register's data-phase bits 0x40C0 are not all set, each entry is a one-byte command frame; with them
// set, a frame runs from its command entry until the frame-end bit 0x0400 is written or the master is reset.
// Bytes travel most significant first.
#include <algorithm>

#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t mcu_top = reg::mcu_run;  // bit 2: SPI master reset pulse
constexpr uint32_t spi_first = reg::spi_control;
constexpr uint32_t spi_last = reg::spi_setup_b + 1;  // the high half of the last pair
constexpr uint32_t spi_control = reg::spi_control;
constexpr uint32_t spi_status = reg::spi_status;
constexpr uint32_t spi_tx = reg::spi_tx_fifo;
constexpr uint32_t spi_rx_lo = reg::spi_rx_fifo;
constexpr uint32_t spi_rx_hi = reg::spi_rx_fifo + 1;
constexpr uint16_t rx_available = 0x0010;
constexpr uint16_t data_phase = 0x40C0;
constexpr uint16_t frame_end = 0x0400;
constexpr uint32_t idle_entry = 0xffffffff;  // what the master clocks in while nothing drives the line

enum Command : uint8_t { cmd_page_program = 0x02, cmd_read = 0x03, cmd_write_disable = 0x04, cmd_write_enable = 0x06,
                         cmd_chip_erase = 0x60 };

bool busy(const Die &d, uint64_t now) { return now < d.ee_busy_until_ns; }

uint32_t ee_wrap(const Die &d, uint32_t addr) { return d.eeprom.empty() ? 0 : addr % d.eeprom.size(); }

// A command that completes in its own frame.
void one_byte_command(Die &d, uint8_t cmd, uint64_t now) {
  switch (cmd) {
    case cmd_write_enable: d.ee_write_enabled = true; break;
    case cmd_write_disable: d.ee_write_enabled = false; break;
    case cmd_chip_erase:
      if (!d.ee_write_enabled) break;  // no latch: ignored
      std::fill(d.eeprom.begin(), d.eeprom.end(), 0xff);
      d.ee_write_enabled = false;
      d.ee_busy_until_ns = now + static_cast<uint64_t>(d.ee_erase_ms) * 1000000u;
      break;
    default: break;
  }
}

void end_frame(Die &d, uint64_t now) {
  if (d.spi_frame == cmd_page_program && d.ee_write_enabled && !busy(d, now)) {
    if (++d.ee_programs != d.ee_drop_program)
      for (const auto &b : d.spi_program) d.eeprom[ee_wrap(d, b.first)] = b.second;
    d.ee_write_enabled = false;
    d.ee_busy_until_ns = now + static_cast<uint64_t>(d.ee_program_us) * 1000u;
  }
  d.spi_program.clear();
  d.spi_frame = 0;
}

uint32_t transfer(Die &d, uint32_t entry, uint64_t now) {
  // The device ignores everything until its program or erase is done; without a device nothing answers.
  if (busy(d, now) || d.eeprom.empty()) return idle_entry;
  const uint8_t cmd = static_cast<uint8_t>(entry >> 24);
  if ((d.get(spi_control) & data_phase) != data_phase) {
    one_byte_command(d, cmd, now);
    return idle_entry;
  }
  switch (d.spi_frame) {
    case 0:
      if (cmd == cmd_read || cmd == cmd_page_program) {
        d.spi_frame = cmd;
        d.spi_addr = ee_wrap(d, entry & 0xffffff);
        d.spi_frame_start = d.spi_addr;
      } else {
        one_byte_command(d, cmd, now);
      }
      return idle_entry;
    case cmd_read: {
      uint32_t w = 0;
      for (int i = 0; i < 4; ++i) {
        w = w << 8 | d.eeprom[d.spi_addr];
        d.spi_addr = ee_wrap(d, d.spi_addr + 1);
      }
      return w;
    }
    case cmd_page_program: {
      // Addresses wrap inside the page the frame started in.
      const uint32_t page = d.ee_page ? d.ee_page : 1;
      const uint32_t base = d.spi_frame_start - d.spi_frame_start % page;
      for (int i = 0; i < 4; ++i) {
        d.spi_program.emplace_back(d.spi_addr, static_cast<uint8_t>(entry >> (24 - 8 * i)));
        d.spi_addr = base + (d.spi_addr - base + 1) % page;
      }
      return idle_entry;
    }
    default: return idle_entry;
  }
}

uint16_t spi_read(Die &d, uint32_t addr, uint64_t) {
  switch (addr) {
    case spi_status: {
      uint16_t v = static_cast<uint16_t>(d.get(addr) & ~rx_available);
      if (d.spi_rx_stall > 0) {
        --d.spi_rx_stall;
        return v;
      }
      return d.spi_rx.empty() ? v : static_cast<uint16_t>(v | rx_available);
    }
    case spi_rx_lo: return d.spi_rx.empty() ? 0 : static_cast<uint16_t>(d.spi_rx.front());
    case spi_rx_hi: {
      if (d.spi_rx.empty()) return 0;
      const uint16_t hi = static_cast<uint16_t>(d.spi_rx.front() >> 16);
      d.spi_rx.pop_front();
      return hi;
    }
    default: return d.get(addr);
  }
}

void spi_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  d.set(addr, v);
  if ((addr & 1) == 0) return;  // a pair takes effect on its high half
  const uint32_t pair = addr - 1;
  if (pair == spi_control) {
    if ((d.get(spi_control) & frame_end) && d.spi_frame) end_frame(d, now);
  } else if (pair == spi_tx) {
    const uint32_t entry = static_cast<uint32_t>(v) << 16 | d.get(spi_tx);
    d.spi_rx.push_back(transfer(d, entry, now));
  }
}
ModuleRegistrar spi_module({spi_first, spi_last, spi_read, spi_write});

uint16_t top_read(Die &d, uint32_t addr, uint64_t) { return d.get(addr); }
void top_write(Die &d, uint32_t addr, uint16_t v, uint64_t) {
  if ((v & 4) && !(d.get(addr) & 4)) spi_master_reset(d);
  d.set(addr, v);
}
ModuleRegistrar mcu_top_module({mcu_top, mcu_top, top_read, top_write});

}  // namespace

void eeprom_init(Die &d, uint32_t bytes, uint32_t page_bytes) {
  d.eeprom.assign(bytes, 0xff);
  d.ee_page = page_bytes ? page_bytes : 1;
  d.ee_write_enabled = false;
  d.ee_busy_until_ns = 0;
  spi_master_reset(d);
}

void spi_master_reset(Die &d) {
  d.spi_rx.clear();
  d.spi_program.clear();
  d.spi_frame = 0;
}

}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_eeprom_config(uint32_t die, uint32_t size_bytes, uint32_t page_bytes, uint32_t program_us,
                                  uint32_t erase_ms) {
  with_die(die, [&](Die &d, uint64_t) {
    eeprom_init(d, size_bytes, page_bytes);
    d.ee_program_us = program_us;
    d.ee_erase_ms = erase_ms;
  });
}

int hostos_retimer_eeprom_peek(uint32_t die, uint32_t addr, uint8_t *bytes, size_t n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    if (addr > d.eeprom.size() || n > d.eeprom.size() - addr) return;
    std::copy_n(d.eeprom.begin() + addr, n, bytes);
    rc = 0;
  });
  return rc;
}

int hostos_retimer_eeprom_poke(uint32_t die, uint32_t addr, const uint8_t *bytes, size_t n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    if (addr > d.eeprom.size() || n > d.eeprom.size() - addr) return;
    std::copy_n(bytes, n, d.eeprom.begin() + addr);
    rc = 0;
  });
  return rc;
}

void hostos_retimer_eeprom_state(uint32_t die, int *write_enabled, int *busy_out) {
  with_die(die, [&](Die &d, uint64_t now) {
    if (write_enabled) *write_enabled = d.ee_write_enabled;
    if (busy_out) *busy_out = busy(d, now);
  });
}

void hostos_retimer_spi_rx_stall(uint32_t die, uint32_t polls) {
  with_die(die, [&](Die &d, uint64_t) { d.spi_rx_stall = polls; });
}

}  // extern "C"
