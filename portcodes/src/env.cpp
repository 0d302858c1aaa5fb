// The card and platform as the library sees them.
#include "env.h"

#include "hostos/platform/platform.h"
#include "hostos/settings/settings.h"
#include "model.h"

namespace portcodes::env {

// Thin forwarding layer between the identifier code and the card record, platform calls, system
// definitions and settings store. Board type and revision are read from the record in
// model::card() at each call, so a type stored through the setter is what later reads return. The
// hardware queries ask the platform instead and leave that record alone. Integer flags become bool
// by a test against 0, while status codes go back to the caller unchanged, with 0 as success.
uint32_t card_board_type() { return model::card().board_type; }
void set_card_board_type(uint32_t type) { model::card().board_type = type; }
uint32_t card_board_revision() { return model::card().board_revision; }

// Reads into locals and copies out only on success, so a value the caller put in *type beforehand
// survives a failure.
int hw_board_type(uint32_t *type) {
  uint32_t t = 0, rev = 0;
  int rc = platform_get_hw_board_type_revision(&t, &rev, nullptr, nullptr);
  if (rc == 0) *type = t;
  return rc;
}

int hw_board_type_revision(uint32_t *type, uint32_t *revision) {
  return platform_get_hw_board_type_revision(type, revision, nullptr, nullptr);
}

bool asic_family_gen2(uint8_t unit) { return platform_lib_is_asic_family_gen2(unit) != 0; }

// The leading :: picks the global platform function; without it the name would resolve to this
// wrapper, which would call itself without end.
bool is_automated_platform(uint32_t board_type) { return ::is_automated_platform(board_type) != 0; }
uint32_t sysdef_max_npu() { return fwdlib_sysdef_get_max_npu(); }
uint32_t sysdef_max_sysports_per_npu() { return fwdlib_sysdef_get_max_sysports_per_npu(); }
uint32_t sysdef_max_sysport() { return fwdlib_sysdef_get_max_sysport(); }
uint32_t sysdef_max_ports_per_npu() { return fwdlib_sysdef_get_max_ports_per_npu(); }
uint32_t sysdef_max_ports_per_unit() { return fwdlib_sysdef_get_max_ports_per_unit(); }
uint32_t sysdef_max_units_per_slot() { return fwdlib_sysdef_get_max_units_per_slot(); }
int sysdef_num_ports(uint32_t unit) { return fwdlib_sysdef_get_num_ports(unit); }
bool sysdef_is_j2() { return fwdlib_sysdef_is_boardtype_J2() != 0; }
bool sysdef_is_sfp_port(uint32_t bay, uint32_t port, uint32_t speed) {
  return fwdlib_sysdef_is_sfp_port(bay, port, speed) != 0;
}
uint32_t sysdef_sfp_subport(uint32_t bay, uint32_t port, uint32_t speed) {
  return fwdlib_sysdef_get_sfp_subport(bay, port, speed);
}
bool sysdef_is_channelized_port(uint32_t bay, uint32_t port) {
  return fwdlib_sysdef_is_channelized_port(bay, port) != 0;
}
int32_t sysdef_ingressp2p_delay(uint32_t bay, uint32_t port, uint32_t speed) {
  return fwdlib_sysdef_get_bcm_ingressp2p_delay(bay, port, speed);
}
bool sysdef_timestamp_adjust(uint32_t bay, uint32_t port, uint32_t speed) {
  return fwdlib_sysdef_get_bcm_timestamp_adjust(bay, port, speed) != 0;
}
int sysdef_dying_gasp(uint8_t *port, uint8_t *o4) { return fwdlib_sysdef_dying_gasp_port_get_asic_info(port, o4); }
// Four of the eight outputs land in locals and are dropped; the rest are written straight into
// *out, so check the return code before using them.
int sysdef_init_data(init_data *out) {
  uint32_t o1 = 0, o2 = 0, o7 = 0, o8 = 0;
  return fwdlib_sysdef_get_init_data(&o1, &o2, &out->slices_valid, &out->npus_per_slot, &out->num_slices,
                                     &out->num_npus, &o7, &o8);
}

// Both outputs stay untouched unless both calls succeed. The casts keep the low 8 bits, so a slot
// of 258 would come back as 2.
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
uint64_t setting_uint64(const char *key, uint64_t fallback) { return kq_sysctl_get_uint64(key, fallback); }
bool setting_bool(const char *key, bool fallback) { return kq_sysctl_get_bool(key, fallback); }
std::string setting_str(const char *key, const char *fallback) {
  // A null result becomes an empty string, since building a std::string from a null pointer is
  // undefined.
  const char *v = kq_sysctl_get_str(key, fallback);
  return v != nullptr ? v : "";
}
// No buffer length is passed, so out must match rows and cols: 3 x 12 needs 36 elements.
int data_table(const char *file, const char *key, uint32_t rows, uint32_t cols, uint32_t *out) {
  return kq_sysctl_getf_bulk(file, key, rows, cols, 10, out);
}

}  // namespace portcodes::env
