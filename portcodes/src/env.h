// What the library reads of the card and the platform. The board port model and the platform services plug in
// here; the identifier code above sees nothing else of them.
#ifndef PORTCODES_SRC_ENV_H
#define PORTCODES_SRC_ENV_H

#include <cstdint>
#include <string>

namespace portcodes::env {

// board_type of the card record, as start-up filled it (0 before); start-up and the group-id calculation set it.
uint32_t card_board_type();
void set_card_board_type(uint32_t type);

// platform_get_hw_board_type_revision: the card's hardware board type, or the platform's error.
int hw_board_type(uint32_t *type);

// platform_lib_is_asic_family_gen2 of an NPU unit.
bool asic_family_gen2(uint8_t unit);

// is_automated_platform and the line-card system definitions of data-driven boards.
bool is_automated_platform(uint32_t board_type);
uint32_t sysdef_max_npu();
uint32_t sysdef_max_sysports_per_npu();
uint32_t sysdef_max_sysport();

// platform_get_my_nodeid split by nodeid_extract_fields2 into rack and slot; the platform's error on failure.
int my_rack_slot(uint8_t *rack, uint8_t *slot);

// kq_sysctl_get_int64 / kq_sysctl_get_bool / kq_sysctl_get_str with their defaults.
int64_t setting_int64(const char *key, int64_t fallback);
bool setting_bool(const char *key, bool fallback);
std::string setting_str(const char *key, const char *fallback);

}  // namespace portcodes::env

#endif
