// The card and platform as the library sees them.
#include "env.h"

#include <atomic>

#include "hostos/platform/platform.h"
#include "hostos/settings/settings.h"

namespace portcodes::env {

namespace {
// Filled by start-up from the card record.
std::atomic<uint32_t> card_board{0};
}  // namespace

uint32_t card_board_type() { return card_board.load(std::memory_order_relaxed); }
void set_card_board_type(uint32_t type) { card_board.store(type, std::memory_order_relaxed); }

int hw_board_type(uint32_t *type) {
  uint32_t t = 0, rev = 0;
  int rc = platform_get_hw_board_type_revision(&t, &rev, nullptr, nullptr);
  if (rc == 0) *type = t;
  return rc;
}

bool asic_family_gen2(uint8_t unit) { return platform_lib_is_asic_family_gen2(unit) != 0; }

// The line-card system definitions of data-driven boards are not among the platform services yet: no board is
// described by them, so every board is answered from the built-in catalogue.
bool is_automated_platform(uint32_t) { return false; }
uint32_t sysdef_max_npu() { return 0; }
uint32_t sysdef_max_sysports_per_npu() { return 0; }
uint32_t sysdef_max_sysport() { return 0; }

int my_rack_slot(uint8_t *rack, uint8_t *slot) {
  uint32_t node = 0;
  if (int rc = platform_get_my_nodeid(&node); rc != 0) return rc;
  uint32_t r = 0, s = 0;
  if (int rc = nodeid_extract_fields2(node, nullptr, &r, nullptr, &s, nullptr); rc != 0) return rc;
  *rack = static_cast<uint8_t>(r);
  *slot = static_cast<uint8_t>(s);
  return 0;
}

int64_t setting_int64(const char *key, int64_t fallback) { return kq_sysctl_get_int64(key, fallback); }
bool setting_bool(const char *key, bool fallback) { return kq_sysctl_get_bool(key, fallback); }
std::string setting_str(const char *key, const char *fallback) {
  const char *v = kq_sysctl_get_str(key, fallback);
  return v != nullptr ? v : "";
}

}  // namespace portcodes::env
