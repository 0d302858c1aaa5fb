// System-port and local-port id exports.
#include <atomic>

#include "boards.h"
#include "env.h"
#include "pic.h"
#include "portcodes/portcodes.h"
#include "settings.h"
#include "status.h"
#include "sysport.h"

using namespace portcodes;

namespace {

// Each export keeps its own board-type cache; a failed query leaves it 0 and is asked again next time.
class board_cache {
 public:
  // The type is asked for only while the cached value is 0, and it reaches the caller only on
  // success, so on an error *type stays as it was. Relaxed ordering is enough because the word
  // stands alone: two first callers may both ask, and each stores its own answer.
  int get(uint32_t *type) {
    uint32_t v = value_.load(std::memory_order_relaxed);
    if (v == 0) {
      int rc = env::hw_board_type(&v);
      if (rc != ok) return rc;
      value_.store(v, std::memory_order_relaxed);
    }
    *type = v;
    return ok;
  }

 private:
  std::atomic<uint32_t> value_{0};
};

board_cache sysport_board, rcy_board, unused_board;

// Only the fields that the block class uses are filled in; the others keep their defaults. The
// class must therefore be settled first, and rack, slot and unit play no part here.
sysport::space space_of(uint32_t board_type) {
  sysport::space s;
  s.board_type = board_type;
  s.cls = sysport::class_of(board_type, env::is_automated_platform(board_type));
  if (s.cls == sysport::block_class::configurable) {
    s.per_unit = static_cast<uint32_t>(settings::max_sysports_per_unit());
    s.lcs_per_lcc = static_cast<uint32_t>(settings::max_num_lcs_per_lcc());
    s.units_per_slot = static_cast<uint32_t>(settings::max_units_per_slot());
    s.chassis = settings::multichassis() ? 48 : 1;
  } else if (s.cls == sysport::block_class::data_driven) {
    s.sysdef_max_npu = env::sysdef_max_npu();
    s.sysdef_sysports_per_npu = env::sysdef_max_sysports_per_npu();
    s.sysdef_max_sysport = env::sysdef_max_sysport();
  }
  return s;
}

}  // namespace

extern "C" {

// The id is built in a local, so *sysport is written only when the kind has an index on this
// board. On a 192-id board, slot 2, unit 1, kind 235 gives 2 * 1152 + 192 + 186 = 2682.
int dpa_fwdlib_construct_sysport_id(uint8_t rack, uint8_t slot, uint8_t unit, uint16_t kind, uint16_t *sysport) {
  if (sysport == nullptr) return bad_argument;
  uint32_t type = 0;
  if (int rc = sysport_board.get(&type); rc != ok) return rc;
  sysport::space s = space_of(type);
  uint16_t id = 0;
  if (!sysport::construct(s, rack, slot, unit, kind, env::asic_family_gen2(unit), &id)) return bad_argument;
  *sysport = id;
  return ok;
}

// The null check on sysport is left to the construct call, so a failed rack and slot query is
// reported first.
int dpa_fwdlib_get_oam_sysport(uint32_t /*unused*/, uint8_t unit, uint16_t *sysport) {
  uint8_t rack = 0, slot = 0;
  if (int rc = env::my_rack_slot(&rack, &slot); rc != ok) return rc;
  return dpa_fwdlib_construct_sysport_id(rack, slot, unit, DPA_FWDLIB_SYSPORT_KIND_OAM, sysport);
}

int dpa_fwdlib_sysport_rcy(uint16_t pp_port, uint16_t *sysport) {
  if (sysport == nullptr) return bad_argument;
  uint32_t type = 0;
  if (int rc = rcy_board.get(&type); rc != ok) return rc;
  uint16_t id = 0;
  if (!sysport::global_recycle(space_of(type), pp_port, &id)) return bad_argument;
  *sysport = id;
  return ok;
}

// Both ports of a pair count, since the lookup clears bit 0: 132 and 133 each return 1.
int dpa_fwdlib_is_rcy_pp_port(uint16_t pp_port) {
  return sysport::recycle_index(pp_port) != sysport::no_recycle ? 1 : 0;
}

int dpa_fwdlib_get_unused_sysport_id(int32_t count, uint16_t *ids) {
  // Tested before the pointer, so a null array is accepted when nothing is asked for.
  if (count <= 0) return ok;
  if (ids == nullptr) return bad_argument;
  uint32_t type = 0;
  if (int rc = unused_board.get(&type); rc != ok) return rc;
  // Unused ids start after the regular space and the 38 global recycle ids: 13440 + 38 = 13478 on
  // a 140-id board.
  uint32_t first = sysport::total(space_of(type)) + sysport::recycle_ids;
  for (int32_t k = 0; k < count; ++k) ids[k] = static_cast<uint16_t>(first + static_cast<uint32_t>(k));
  return ok;
}

// On the configurable board a setting decides; for other types the board catalogue does.
int dpa_fwdlib_is_ext_nif_system_portid(uint32_t board_type) {
  if (board_type == VELKOR_BOARD_CONFIGURABLE) return settings::extended_nif_enabled() ? 1 : 0;
  return sysport::ext_nif_board(board_type) ? 1 : 0;
}

int dpa_fwdlib_construct_local_port_id(uint16_t kind, uint8_t unit, uint8_t pp_port, uint16_t given,
                                       uint16_t *local_port_id) {
  if (local_port_id == nullptr) return bad_argument;
  // These two kinds ignore unit and pp_port and offset the given number by 2048, which is bit 11,
  // above the unit and port fields.
  if (kind == 'N' || kind == '%')
    *local_port_id = static_cast<uint16_t>(given + 2048u);
  else
    *local_port_id = pic::local_port_id(unit, pp_port);
  return ok;
}

// Bits 8 to 10 hold the unit and bits 0 to 7 the port, so 0x312 gives unit 3, port 18. Higher bits
// are dropped.
int dpa_fwdlib_decode_local_port_id(uint16_t local_port_id, uint32_t /*unused*/, uint16_t *pp_port, uint8_t *unit) {
  if (pp_port == nullptr || unit == nullptr) return bad_argument;
  *unit = static_cast<uint8_t>((local_port_id >> 8) & 7u);
  *pp_port = static_cast<uint16_t>(local_port_id & 0xffu);
  return ok;
}

int dnx_fwdlib_local_port_format(dnx_fwdlib_local_port_fmt *fmt) {
  if (fmt == nullptr) return bad_argument;
  fmt->unit_shift = 8;
  // The masks are in place, not shifted down: 0x700 covers bits 8 to 10, the same bits the decode
  // call reads.
  fmt->unit_mask = 0x700;
  fmt->port_shift = 0;
  fmt->port_mask = 0xff;
  return ok;
}

int dpa_fwdlib_construct_rcy_sysport_id(void) { return not_supported; }
int dpa_fwdlib_decode_sysport_id(void) { return not_supported; }
int dpa_fwdlib_extract_sysport_from_ifhandle(void) { return not_supported; }

}  // extern "C"

namespace portcodes::sysport {
space space_for(uint32_t board_type) { return space_of(board_type); }
}  // namespace portcodes::sysport
