// The card's retimers through the PHY library (libvegaphy), as a real platform layer drives its own: this layer is
// the library's host (its context and register callbacks are the card's retimer dies), and the PHY operations
// read, write, bring up and take down a die only through the library's calls.
#include <cstdint>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/card/card_hw.h"
#include "simplatform_internal.h"
#include "vega/vega_enums.h"
#include "vega/vega_fw.h"
#include "vega/vega_identity.h"
#include "vega/zerud_host.h"

namespace simplatform {

namespace {

// The library keeps one host per process; this layer is it. Prints and logs go nowhere: the operations answer
// through their results and buffers.
zerud_sdk_ctx g_host{};

void be_host() {
  if (zerud_device_ctx() != &g_host)
    zerud_sdk_register_cb(&g_host, hostos_card::retimer_reg_read, hostos_card::retimer_reg_write);
}

// The low register of the 32-bit word at (page, offset): the die's 16-bit registers read as words, word w being
// registers 2w (low half) and 2w + 1 (high half), w = page << 16 | offset. An offset past the page wraps within it.
uint32_t word_reg(uint32_t page, uint32_t offset) { return (page << 16 | (offset & 0xffff)) << 1; }

}  // namespace

bool phy_words_in_range(uint32_t offset, uint32_t page, uint32_t count) {
  return count <= kPhyMaxWords && offset <= 0xffff && page <= kPhyMaxPage;
}

int phy_words_read(uint32_t die, uint32_t offset, uint32_t page, uint32_t count, uint8_t *buf) {
  be_host();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = word_reg(page, offset + i);
    uint16_t lo = 0, hi = 0;
    if (vega_reg_get(die, at, &lo) != 0 || vega_reg_get(die, at + 1, &hi) != 0) return CERR_POSIX_EIO;
    const uint32_t v = static_cast<uint32_t>(hi) << 16 | lo;
    memcpy(buf + 4 * i, &v, 4);
  }
  return 0;
}

int phy_words_write(uint32_t die, uint32_t offset, uint32_t page, uint32_t count, const uint32_t *value) {
  be_host();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = word_reg(page, offset + i);
    if (vega_reg_set(die, at, static_cast<uint16_t>(value[i])) != 0 ||
        vega_reg_set(die, at + 1, static_cast<uint16_t>(value[i] >> 16)) != 0)
      return CERR_POSIX_EIO;
  }
  return 0;
}

// The built-in firmware downloaded and started, then the API version the host speaks handed to it.
int phy_bring_up(uint32_t die) {
  be_host();
  if (vega_mcu_download_firmware(die, false) != 0 || vega_init_api_version(die) != 0) return CERR_POSIX_EIO;
  return phy_running(die) ? 0 : CERR_POSIX_EIO;
}

// The MCU reset into its boot loader, where it waits for a download: the application no longer runs.
int phy_take_down(uint32_t die) {
  be_host();
  return vega_mcu_reset_into_mode(die, VEGA_FW_MODE_BOOT_UPGRADE, false) == 0 ? 0 : CERR_POSIX_EIO;
}

bool phy_running(uint32_t die) {
  be_host();
  uint32_t mode = VEGA_FW_MODE_UNKNOWN;
  return vega_mcu_fw_mode_query(die, &mode) == 0 && mode == VEGA_FW_MODE_APPLICATION;
}

}  // namespace simplatform
