// The card and platform as the library sees them.
#include "env.h"

#include <atomic>

#include "status.h"

namespace portcodes::env {

namespace {
// Filled by start-up from the card record.
std::atomic<uint32_t> card_board{0};
}  // namespace

uint32_t card_board_type() { return card_board.load(std::memory_order_relaxed); }
void set_card_board_type(uint32_t type) { card_board.store(type, std::memory_order_relaxed); }

int hw_board_type(uint32_t *) { return not_supported; }
bool asic_family_gen2(uint8_t) { return false; }
bool is_automated_platform(uint32_t) { return false; }
uint32_t sysdef_max_npu() { return 0; }
uint32_t sysdef_max_sysports_per_npu() { return 0; }
uint32_t sysdef_max_sysport() { return 0; }
int my_rack_slot(uint8_t *, uint8_t *) { return not_supported; }
int64_t setting_int64(const char *, int64_t fallback) { return fallback; }
bool setting_bool(const char *, bool fallback) { return fallback; }
std::string setting_str(const char *, const char *fallback) { return fallback; }

}  // namespace portcodes::env
