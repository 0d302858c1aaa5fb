// The MCU memory window, the firmware info block and the indirect registers.
#include <algorithm>

#include "core/internal.h"

namespace VEGA_NS {
namespace {

constexpr uint16_t busy_bit = 0x8000;
// A window that never clears its busy bit is given up after this many status reads.
constexpr int busy_polls = 1000;
// The window's word counter is 16 bits wide.
constexpr uint32_t max_transfer_words = 0xffff;
constexpr uint32_t fw_info_size = 16;

bool wait_window(uint32_t die, const char *name) {
  for (int i = 0; i < busy_polls; ++i)
    if (!(vega_reg_read(die, reg::pif_status) & busy_bit)) return true;
  ZERUD_LOG(name, "%s: [CRITICAL]MCU memory window stayed busy on die %x\n", die);
  return false;
}

void set_address(uint32_t die, uint32_t mcu_addr) {
  vega_reg_write(die, reg::pif_addr_lo, mcu_addr & 0xffff);
  vega_reg_write(die, reg::pif_addr_hi, mcu_addr >> 16);
}

// One transfer of at most max_transfer_words; false when the window stayed busy.
bool read_transfer(uint32_t die, uint32_t mcu_addr, uint32_t *words, uint32_t count) {
  if (!wait_window(die, "vega_mcu_pif_read")) return false;
  vega_reg_write(die, reg::pif_ctrl_a, (vega_reg_read(die, reg::pif_ctrl_a) & 0x3f00u) | 0xc001u);
  vega_reg_write(die, reg::pif_ctrl_b, (vega_reg_read(die, reg::pif_ctrl_b) & 0x70ffu) | 0x8200u);
  set_address(die, mcu_addr);
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!wait_window(die, "vega_mcu_pif_read")) {
      ok = false;
      break;
    }
    uint32_t lo = vega_reg_read(die, reg::pif_rdata);
    uint32_t hi = vega_reg_read(die, reg::pif_rdata);
    words[i] = lo | hi << 16;
  }
  vega_reg_write(die, reg::pif_ctrl_b, vega_reg_read(die, reg::pif_ctrl_b) & 0x7fffu);
  return ok;
}

bool write_transfer(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count) {
  if (!wait_window(die, "vega_mcu_pif_write")) return false;
  vega_reg_write(die, reg::pif_ctrl_a, (vega_reg_read(die, reg::pif_ctrl_a) & 0x3f00u) | 0xc081u);
  vega_reg_write(die, reg::pif_ctrl_b, (vega_reg_read(die, reg::pif_ctrl_b) & 0x70ffu) | 0x400u);
  set_address(die, mcu_addr);
  vega_reg_rmw(die, reg::pif_burst, 1, 1);
  for (uint32_t i = 0; i < count; ++i) {
    vega_reg_write(die, reg::pif_wdata, words[i] & 0xffff);
    vega_reg_write(die, reg::pif_wdata, words[i] >> 16);
  }
  vega_reg_rmw(die, reg::pif_burst, 0, 1);
  return true;
}

// Splits a burst into transfers the window's counter can hold; a zero count still makes one (empty) transfer.
template <typename Words, typename Transfer>
int burst(uint32_t die, uint32_t mcu_addr, Words words, uint32_t count, Transfer transfer) {
  if (!words && count) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  uint32_t done = 0;
  do {
    uint32_t n = std::min(count - done, max_transfer_words);
    if (!transfer(die, mcu_addr + done * 4u, words ? words + done : words, n)) {
      rc = -1;
      break;
    }
    done += n;
  } while (done < count);
  if (lock.release()) rc = -1;
  return rc;
}

// MCU address of indirect register n; 0 when the window failed.
uint32_t ireg_address(uint32_t die, uint32_t n) {
  uint32_t offset = vega_reg_read(die, reg::fw_info_offset);
  uint32_t array = 0;
  vega_mcu_pif_read(die, fw_info_array_ptr + offset, &array, 1);
  return array + 4u * n;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_pif_read(uint32_t die, uint32_t mcu_addr, uint32_t *words, uint32_t count) {
  return burst(die, mcu_addr, words, count, read_transfer);
}

int vega_mcu_pif_write(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count) {
  return burst(die, mcu_addr, words, count, write_transfer);
}

uint32_t vega_ireg_read(uint32_t die, uint32_t n) {
  DieLock lock(die);  // reported and carried on when it fails
  uint32_t word = 0;
  vega_mcu_pif_read(die, ireg_address(die, n), &word, 1);
  return word;
}

void vega_ireg_write(uint32_t die, uint32_t n, uint32_t value) {
  DieLock lock(die);
  vega_mcu_pif_write(die, ireg_address(die, n), &value, 1);
}

uint32_t vega_ireg_rmw(uint32_t die, uint32_t n, uint32_t value, uint32_t mask) {
  DieLock lock(die);
  uint32_t old = vega_ireg_read(die, n);
  uint32_t word = (value & mask) | (old & ~mask);
  vega_ireg_write(die, n, word);
  return word;
}

int vega_mcu_fw_info_query(uint32_t die, uint32_t out[2]) {
  if (!out) return -1;
  if constexpr (!older_build) out[0] = out[1] = 0;
  uint32_t offset = vega_reg_read(die, reg::fw_info_offset);
  if (offset == 0) return -1;  // erased: no firmware info
  uint32_t block[4] = {};
  if (vega_mcu_pif_read(die, fw_info_base + offset, block, 1)) return -1;
  if (block[0] > fw_info_size) return -1;
  uint32_t words = 4;
  if constexpr (older_build) {
    // The older firmware's block is 4 to 16 bytes; only one that holds words 1 and 2 answers.
    constexpr uint32_t min_size = 4, min_answering_size = 12;
    if (block[0] < min_size) return -1;
    if (block[0] < min_answering_size) {
      out[0] = out[1] = 0;
      return -1;
    }
    words = block[0] / 4;
  } else if (block[0] < fw_info_size) {
    ZERUD_LOG("vega_mcu_fw_info_query", "%s: [CRITICAL]fw_info struct in FW doesn't match the API\n");
    return -1;
  }
  int rc = vega_mcu_pif_read(die, fw_info_base + offset, block, words);
  if (rc) return rc;
  out[0] = block[1];
  out[1] = block[2];
  return 0;
}

uint32_t vega_mcu_get_fw_lock_status(uint32_t die) { return vega_reg_read(die, reg::fw_status) & 1u; }

}  // extern "C"
