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
// board_revision of the card record.
uint32_t card_board_revision();

// platform_get_hw_board_type_revision: the card's hardware board type (and revision), or the platform's error.
int hw_board_type(uint32_t *type);
int hw_board_type_revision(uint32_t *type, uint32_t *revision);

// platform_lib_is_asic_family_gen2 of an NPU unit.
bool asic_family_gen2(uint8_t unit);

// is_automated_platform and the line-card system definitions of data-driven boards.
bool is_automated_platform(uint32_t board_type);
uint32_t sysdef_max_npu();
uint32_t sysdef_max_sysports_per_npu();
uint32_t sysdef_max_sysport();
uint32_t sysdef_max_ports_per_npu();
uint32_t sysdef_max_ports_per_unit();
uint32_t sysdef_max_units_per_slot();
int sysdef_num_ports(uint32_t unit);  // -1: no such unit
bool sysdef_is_j2();
bool sysdef_is_sfp_port(uint32_t bay, uint32_t port, uint32_t speed);
uint32_t sysdef_sfp_subport(uint32_t bay, uint32_t port, uint32_t speed);
bool sysdef_is_channelized_port(uint32_t bay, uint32_t port);
int32_t sysdef_ingressp2p_delay(uint32_t bay, uint32_t port, uint32_t speed);
bool sysdef_timestamp_adjust(uint32_t bay, uint32_t port, uint32_t speed);
int sysdef_dying_gasp(uint8_t *port, uint8_t *o4);
struct init_data {
  uint32_t slices_valid = 0, npus_per_slot = 0;
  uint8_t num_slices = 0, num_npus = 0;
};
int sysdef_init_data(init_data *out);

// platform_get_my_nodeid split by nodeid_extract_fields2 into rack and slot; the platform's error on failure.
int my_rack_slot(uint8_t *rack, uint8_t *slot);

// kq_sysctl_get_int64 / _uint64 / _bool / _str with their defaults, and kq_sysctl_getf_bulk (base 10).
int64_t setting_int64(const char *key, int64_t fallback);
uint64_t setting_uint64(const char *key, uint64_t fallback);
bool setting_bool(const char *key, bool fallback);
std::string setting_str(const char *key, const char *fallback);
int data_table(const char *file, const char *key, uint32_t rows, uint32_t cols, uint32_t *out);

}  // namespace portcodes::env

#endif
