// The chip's SPI master and the serial EEPROM behind it: primitives and the direct block operations.
#include "core/spi.h"

#include "core/internal.h"

namespace VEGA_NS {
namespace {

// The SPI master's registers are 32-bit pairs: low half at the even address, high half at the next, written low
// half first.
constexpr uint32_t master_reset_bit = reg_field::mcu_run::spi_master_reset.mask();
constexpr uint16_t rx_available = 0x0010;
// Used by the write set-up as well. It clears bits 0, 3-7 and 14, which each set-up then fills as
// it needs.
constexpr uint16_t keep_on_read_setup = 0xBF06;
constexpr uint16_t read_setup_bits = 0x40C1;
// The read set-up bits without bit 0, which vega_spi_write_init has set already.
constexpr uint16_t data_phase = 0x40C0;
// Clears bits 10-13, the field that frame_end then sets to bit 10 alone.
constexpr uint16_t frame_bits_kept = 0xC3FF;
constexpr uint16_t frame_end = 0x0400;
constexpr uint32_t cmd_read = 0x03;
constexpr uint32_t cmd_page_write = 0x02;
constexpr uint32_t write_enable_entry = 0x06000000;
constexpr uint32_t chip_erase_entry = 0x60000000;
constexpr uint32_t dummy_entry = 0xffffffff;
constexpr int word_polls = 1000;   // after the first status read
constexpr uint32_t reset_settle_ms = 1;
// The older build polls briefly, leaves the set-up's direction word clear and waits the EEPROM's 6 ms.
constexpr int fifo_polls = per_build(10000, 100);  // after the first status read
constexpr uint16_t write_dir_hi = per_build<uint16_t>(0x8000, 0);
constexpr uint32_t page_write_ms = per_build(10u, 6u);

void write_pair(uint32_t die, uint32_t lo_addr, uint16_t lo, uint16_t hi) {
  vega_reg_write(die, lo_addr, lo);
  vega_reg_write(die, lo_addr + 1, hi);
}

// Each entry sent brings one word into the receive FIFO, so the callers pair every push with a
// later pop.
void push(uint32_t die, uint32_t entry) {
  write_pair(die, reg::spi_tx_fifo, static_cast<uint16_t>(entry), static_cast<uint16_t>(entry >> 16));
}

// Command in the top byte, 24-bit address below: a read at 0x012345 becomes 0x03012345. Higher
// address bits are cut off so they cannot spill into the command.
uint32_t command_entry(uint32_t cmd, uint32_t addr) { return cmd << 24 | (addr & 0xffffffu); }

// Rewrites the control register's low half as fn(old), the high half as read.
template <typename Fn>
void update_control(uint32_t die, Fn fn) {
  const uint16_t lo = vega_reg_read(die, reg::spi_control);
  const uint16_t hi = vega_reg_read(die, reg::spi_control + 1);
  write_pair(die, reg::spi_control, static_cast<uint16_t>(fn(lo)), hi);
}

// Status reads until receive data shows: one, then at most extra more. Both halves are read each time.
bool wait_rx(uint32_t die, int extra) {
  // The inclusive bound gives extra + 1 reads, 101 for an extra of 100.
  for (int i = 0; i <= extra; ++i) {
    const uint16_t lo = vega_reg_read(die, reg::spi_status);
    vega_reg_read(die, reg::spi_status + 1);
    if (lo & rx_available) return true;
  }
  return false;
}

uint32_t pop_rx(uint32_t die) {
  const uint32_t lo = vega_reg_read(die, reg::spi_rx_fifo);
  const uint32_t hi = vega_reg_read(die, reg::spi_rx_fifo + 1);
  return hi << 16 | lo;
}

// Runs between the control update and the first FIFO entry. Reading passes 1 as len_hi, writing 0.
void common_setup(uint32_t die, uint16_t len_hi, uint16_t dir_hi) {
  write_pair(die, reg::spi_setup_a, 1, 0);
  write_pair(die, reg::spi_setup_len, 4, len_hi);
  write_pair(die, reg::spi_setup_b, 1, 0);
  write_pair(die, reg::spi_setup_dir, 0, dir_hi);
}

}  // namespace

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Pulses the reset bit, with the lock held from setting to clearing it.
int vega_spi_reset(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_rmw(die, reg::mcu_run, master_reset_bit, master_reset_bit);
  vega_reg_rmw(die, reg::mcu_run, 0, master_reset_bit);
  if (lock.release()) return -1;
  // The settling wait comes after the release, so other users of the die are not held up by it.
  ZERUD_MDELAY(reset_settle_ms);
  return 0;
}

// The inner scope ends the lock before vega_spi_read_word takes its own. That first word came in
// while command and address went out and carries no data, so it is dropped; the call also queues
// the entry that clocks in the first real word.
int vega_spi_read_init(uint32_t die, uint32_t addr, uint32_t field) {
  {
    DieLock lock(die);
    if (!lock.held()) return -1;
    // With field 5 the new bits are 0x28 | 0x40C1 = 0x40E9. Bits 6 and 7 are set in any case, so
    // just the low three bits of field make a difference.
    update_control(die, [&](uint16_t lo) { return (lo & keep_on_read_setup) | (field & 0x1f) << 3 | read_setup_bits; });
    common_setup(die, 1, 0);
    push(die, command_entry(cmd_read, addr));
    if (lock.release()) return -1;
  }
  uint32_t scratch = 0;
  return vega_spi_read_word(die, &scratch);
}

// Runs one word ahead: it returns what the previous push clocked in and starts the next. After
// vega_spi_read_init, successive calls therefore walk through the EEPROM. On -1 *word is left as
// it was.
int vega_spi_read_word(uint32_t die, uint32_t *word) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (!wait_rx(die, word_polls)) {
    lock.release();
    return -1;
  }
  const uint32_t w = pop_rx(die);
  push(die, dummy_entry);  // clocks in the next word
  if (lock.release()) return -1;
  // A null word is allowed and merely discards the data.
  if (word) *word = w;
  return 0;
}

// Drops the received word; the write path uses it to wait until an entry has gone through and to
// keep the receive FIFO from filling.
int vega_spi_poll_rx_fifo(uint32_t die) {
  if (!wait_rx(die, fifo_polls)) return -1;
  pop_rx(die);
  return 0;
}

// Field 5 gives 0x29 in the low bits. Bits 6, 7 and 14 stay clear until
// vega_spi_eeprom_write_data_init, so that the write enable goes out before the data phase.
int vega_spi_write_init(uint32_t die, uint32_t field) {
  update_control(die, [&](uint16_t lo) { return (lo & keep_on_read_setup) | (field & 7) << 3 | 1; });
  common_setup(die, 0, write_dir_hi);
  return 0;
}

// The EEPROM takes a page write or an erase only after this command, so it precedes each of them.
int vega_spi_eeprom_write_enable(uint32_t die) {
  push(die, write_enable_entry);
  return vega_spi_poll_rx_fifo(die);
}

// Call it after the write enable and before the segment's first entry.
int vega_spi_eeprom_write_data_init(uint32_t die) {
  update_control(die, [](uint16_t lo) { return lo | data_phase; });
  return 0;
}

int vega_spi_eeprom_write_data_fini(uint32_t die) {
  update_control(die, [](uint16_t lo) { return lo & frame_bits_kept; });
  return 0;
}

// One command covers the whole run of words, so the caller keeps them inside one EEPROM page. A
// count of 0 may come with null words.
int vega_spi_eeprom_write_data_segment(uint32_t die, uint32_t addr, const uint32_t *words, uint32_t count) {
  if (!words && count) return -1;
  push(die, command_entry(cmd_page_write, addr));
  for (uint32_t i = 0; i < count; ++i) {
    push(die, words[i]);
    // Returns without the frame end or the programming delay; vega_spi_write_data_block still
    // resets the frame bits afterwards.
    if (vega_spi_poll_rx_fifo(die)) return -1;
  }
  // Command plus count words make count + 1 pushes, so one received word is still due after the
  // loop.
  if (vega_spi_poll_rx_fifo(die)) return -1;
  update_control(die, [](uint16_t lo) { return (lo & frame_bits_kept) | frame_end; });
  // The EEPROM programs the page after the frame has ended; a fixed wait is used, no status is
  // polled.
  ZERUD_MDELAY(page_write_ms);
  return 0;
}

// The result gathers the word reads: one failure makes it -1, but the loop goes on and the failed
// word's slot keeps its old content.
int vega_spi_read_data_block(uint32_t die, uint32_t addr, uint32_t *words, uint32_t count, uint32_t field) {
  if (!words && count) return -1;
  vega_spi_reset(die);
  vega_spi_read_init(die, addr, field);
  int rc = 0;
  for (uint32_t i = 0; i < count; ++i) rc |= vega_spi_read_word(die, &words[i]);
  return rc;
}

int vega_spi_write_data_block(uint32_t die, uint32_t addr, const uint32_t *words, uint32_t count, uint32_t field) {
  if (!words && count) return -1;
  vega_spi_reset(die);
  vega_spi_write_init(die, field);
  if (vega_spi_eeprom_write_enable(die)) return -1;
  vega_spi_eeprom_write_data_init(die);
  const int rc = vega_spi_eeprom_write_data_segment(die, addr, words, count);
  // Runs whether or not the segment succeeded, so bits 10-13 are cleared for the next transfer.
  vega_spi_eeprom_write_data_fini(die);
  return rc;
}

// Write enable and erase are two separate entries, each followed by its received word. The
// function returns once the erase command is out and does not wait for the erase itself to finish.
int vega_spi_eeprom_erase(uint32_t die) {
  const int st = vega_spi_reset(die);
  if (st) {
    ZERUD_PRINTF("vega_spi_eeprom_erase", "Error with vega_spi_reset()\n");
    return st;
  }
  vega_spi_write_init(die, spi_field);
  push(die, write_enable_entry);
  int rc = vega_spi_poll_rx_fifo(die);
  push(die, chip_erase_entry);
  rc |= vega_spi_poll_rx_fifo(die);
  return rc;
}

}  // extern "C"
