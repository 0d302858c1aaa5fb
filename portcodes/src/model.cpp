// Library start-up and the board port model.
#include "model.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "env.h"
#include "hostos/cerr/cerr.h"
#include "hostos/debug/debug.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "hostos/time/hostos_time.h"
#include "settings.h"
#include "status.h"
#include "trace.h"

extern "C" {
// These three records are set up by velkor_fwdlib_client_debug_init; messages guarded by flag_on
// depend on them.
velkor_fwdlib_debug_flag _fwdlib_events;
velkor_fwdlib_debug_flag _fwdlib_errors;
velkor_fwdlib_debug_flag _fwdlib_init;
}

namespace portcodes::model {

namespace {

// Owns the port tables through slot_ports. It must not be cleared before free_tables has run, or
// the tables leak.
card_info record;
// Set only at the end of start(), so a start that ran out of memory can be tried again.
bool library_started = false;
// Length of record.slot_ports; the two must change together because entry() and free_tables() use
// it as the bound.
uint32_t bays = 0;

bool flag_on(const velkor_fwdlib_debug_flag &f) { return f.words[1] != 0; }

constexpr const char *debug_path = "/debug/fwdlib/api/";

// Largest port table of one bay: ports are 16-bit.
constexpr uint64_t max_entries = 0xffff;

// Clamps before narrowing: 70000 becomes 65535 rather than losing its high bits.
uint32_t capped(uint64_t n) { return n > max_entries ? static_cast<uint32_t>(max_entries) : static_cast<uint32_t>(n); }

// Lets a board with its own catalogue row keep that row's table size even when the system
// definitions also describe it.
bool listed(uint32_t type) { return catalogue::known(type) && type != VELKOR_BOARD_DATA_DRIVEN; }

// Resetting the pointer and the count makes a second call harmless.
void free_tables() {
  if (record.slot_ports != nullptr) {
    for (uint32_t b = 0; b < bays; ++b) std::free(record.slot_ports[b].port_entries);
    std::free(record.slot_ports);
  }
  record.slot_ports = nullptr;
  bays = 0;
}

// Allocates every bay's table; false (nothing kept) when memory runs out.
bool build_tables(uint32_t type, uint8_t slices) {
  const catalogue::row &r = catalogue::of(type);
  uint32_t count = r.bays;
  auto *sp = static_cast<model::slot_ports *>(std::calloc(count, sizeof(model::slot_ports)));
  if (sp == nullptr) return false;
  uint32_t entries = entries_for(type, slices);
  for (uint32_t b = 0; b < count; ++b) {
    sp[b].entry_count = entries;
    // The zeroed allocation leaves this bay's table pointer null, which entry() refuses.
    if (entries == 0) continue;
    sp[b].port_entries = static_cast<port_entry *>(std::calloc(entries, sizeof(port_entry)));
    if (sp[b].port_entries == nullptr) {
      // Bays below b are the ones already allocated; bay b itself has just failed.
      for (uint32_t k = 0; k < b; ++k) std::free(sp[k].port_entries);
      std::free(sp);
      return false;
    }
  }
  // Only bay 0 carries the board's type; the other bays start at zero.
  sp[0].bay_type = type;
  record.slot_ports = sp;
  bays = count;
  return true;
}

}  // namespace

card_info &card() { return record; }
bool started() { return library_started; }
uint32_t bay_count() { return bays; }
const catalogue::row &card_row() { return catalogue::of(record.board_type); }

// Gives the number of entries in each bay's table; every bay of a board gets the same size.
uint32_t entries_for(uint32_t type, uint8_t slices) {
  if (env::is_automated_platform(type) && !listed(type)) {
    uint64_t per_unit = env::sysdef_max_ports_per_unit();
    // A single slice is given room for two: with 36 ports per unit, one slice gives 72 entries,
    // two give 72 and three give 108.
    return capped(slices == 1 ? 2 * per_unit : per_unit * slices);
  }
  const catalogue::entries_col &e = catalogue::of(type).entries;
  if (e.configurable) {
    int64_t p = settings::nports();
    // A negative setting must be caught before the unsigned cast, which would turn it into a huge
    // count and then the cap.
    return p <= 0 ? 0 : capped(static_cast<uint64_t>(p) * slices);
  }
  if (slices == 1 && e.single != 0) return e.single;
  // With extra 4 and per_d 20, two slices give 44. The 64-bit product keeps the sum from wrapping
  // before it is capped.
  return capped(e.extra + uint64_t{e.per_d} * slices);
}

// On refusal *out is left untouched. On success it points into the table itself, so it is valid
// only until the tables are freed.
int entry(uint32_t bay, uint32_t port, port_entry **out) {
  if (record.slot_ports == nullptr || bay >= bays) {
    trace::write<trace::index_refused>(trace::refused_bay, bay, port);
    return bad_argument;
  }
  const model::slot_ports &sp = record.slot_ports[bay];
  if (port >= sp.entry_count || sp.port_entries == nullptr) {
    trace::write<trace::index_refused>(trace::refused_port, bay, port);
    return bad_argument;
  }
  *out = &sp.port_entries[port];
  return ok;
}

int start() {
  if (library_started) return ok;
  // A trace failure is logged and start-up carries on.
  if (int rc = trace::open(); rc != 0)
    kq_syslog(3, "Velkor fwdlib failed to init ltrace. rc = %d (%s)", rc, cerr_strerror(static_cast<uint32_t>(rc)));
  int debug_rc = velkor_fwdlib_client_debug_init();
  if (debug_rc != 0)
    kq_syslog(3, "Velkor fwdlib failed to init debug. rc = %d (%s)", debug_rc,
              cerr_strerror(static_cast<uint32_t>(debug_rc)));

  // Drops tables left in the record before the memset erases the only pointer to them.
  free_tables();
  std::memset(&record, 0, sizeof record);
  record.card_type = platform_get_my_card_type();
  record.card_family = platform_get_my_card_family();

  int result = ok;
  // Both queries must say no: a route processor with a data path is set up like a line card.
  if (platform_am_i_lc() == 0 && platform_am_i_rp_plus_datapath() == 0) {
    // A route processor without data path has no ports of its own.
    record.num_npus = 0;
    record.num_slices = 0;
    record.slices_valid = 1;
    record.npus_per_slot = 1;
    // A debug set-up failure becomes the result only on this path; with a data path it is just
    // logged.
    result = debug_rc;
  } else {
    uint32_t type = 0, revision = 0;
    bool board_known = env::hw_board_type_revision(&type, &revision) == 0;
    // When the board query fails, type 0 is used and start-up continues, with num_npus and
    // slices_valid left at zero from the memset.
    record.board_type = board_known ? type : 0;
    record.board_revision = board_known ? revision : 0;
    if (env::is_automated_platform(record.board_type)) {
      env::init_data d;
      env::sysdef_init_data(&d);
      if (board_known) {
        record.slices_valid = d.slices_valid;
        record.num_npus = d.num_npus;
      }
      record.npus_per_slot = d.npus_per_slot;
      record.num_slices = d.num_slices;
    } else {
      if (board_known) {
        int n = platform_get_num_npus_bytype(record.board_type);
        // A negative answer would otherwise turn into a large count in the 8-bit field.
        record.num_npus = static_cast<uint8_t>(n < 0 ? 0 : n);
        record.slices_valid = 1;
      }
      // Without system definitions, one slice per NPU is assumed.
      record.num_slices = record.num_npus;
      record.npus_per_slot = 1;
    }
    // Replaces the card type read from the platform above.
    record.card_type = card_type_line_card;
    if (!build_tables(record.board_type, record.num_slices)) return no_memory;
    record.init_state = init_state_tables;
  }
  record.ready = 1;
  record.initialised = 1;
  library_started = true;
  trace::write<trace::init_done>();
  return result;
}

void reset_for_tests() {
  free_tables();
  std::memset(&record, 0, sizeof record);
  library_started = false;
}

}  // namespace portcodes::model

using namespace portcodes;

extern "C" {

int velkor_fwdlib_init(void) {
  return hostos::c_entry([&]() -> int {
  return model::start();
  });
}
int dpa_fwdlib_init(void) { return velkor_fwdlib_init(); }

// Does not block: it starts the library if needed and returns ok even if that start failed.
int velkor_fwdlib_wait_for_slice_ready(void) {
  return hostos::c_entry([&]() -> int {
    if (!model::started()) velkor_fwdlib_init();
    return ok;
  });
}
int dpa_fwdlib_wait_for_slice_ready(void) { return velkor_fwdlib_wait_for_slice_ready(); }

int velkor_fwdlib_client_debug_init(void) {
  struct {
    velkor_fwdlib_debug_flag *rec;
    const char *name;
  } const flags[] = {{&_fwdlib_events, "events"}, {&_fwdlib_errors, "error"}, {&_fwdlib_init, "init"}};
  // Position in the array is the flag's index, so reordering it renumbers the flags. One failure
  // returns before anything is registered.
  for (int i = 0; i < 3; ++i)
    if (debug_init_event(flags[i].rec, &_fwdlib_events, i, 7, flags[i].name, 1) != 0) return bad_argument;
  int rc = debug_register(model::debug_path, &_fwdlib_events, nullptr, 0, 0, 0, 0);
  if (rc != 0) {
    const char *text = cerr_strerror(static_cast<uint32_t>(rc));
    // The debug message appears only with the error flag on; the syslog line below is written
    // regardless.
    if (model::flag_on(_fwdlib_errors)) buginf(&_fwdlib_errors, 0, 1, "\n%s: return value = %s", __func__, text);
    kq_syslog(3, "%s: Error in registering debug: %s", __func__, text);
  }
  if (model::flag_on(_fwdlib_init))
    buginf(&_fwdlib_init, 0, 1, "\n%s: exit debug_init:%s", __func__, cerr_strerror(static_cast<uint32_t>(rc)));
  return rc;
}

// The path must be the one used for registration.
int velkor_fwdlib_client_debug_cleanup(void) {
  if (model::flag_on(_fwdlib_init)) buginf(&_fwdlib_init, 0, 1, "\n%s: DEBUG_CLEANUP", __func__);
  return debug_cleanup(model::debug_path);
}

// The count is fixed at 8, whatever the board, and a null pointer still returns ok.
int velkor_fwdlib_get_num_local_npus(uint8_t *count) {
  if (count != nullptr) *count = 8;
  return ok;
}
int dpa_fwdlib_get_num_local_npus(uint8_t *count) { return velkor_fwdlib_get_num_local_npus(count); }

int velkor_fwdlib_get_num_local_slices(uint8_t *count) {
  if (count == nullptr) return bad_argument;
  if (!model::started()) {
    kq_syslog(3, "%s: Client fwdlib initialization is not done.", __func__);
    return bad_argument;
  }
  const model::card_info &c = model::card();
  // Here the caller gets both a zero count and an error.
  if (c.slices_valid == 0) {
    *count = 0;
    return bad_argument;
  }
  *count = c.num_slices;
  return ok;
}

// The start check comes before the null check, so a null pointer before start-up yields
// not_started.
int velkor_fwdlib_get_num_ports(uint8_t unit, uint16_t *count) {
  if (!model::started()) return not_started;
  if (count == nullptr) return bad_argument;
  const uint32_t type = model::card().board_type;
  if (env::is_automated_platform(type)) {
    int n = env::sysdef_num_ports(unit);
    if (n < 0) return bad_argument;
    *count = static_cast<uint16_t>(n);
    return ok;
  }
  const catalogue::ports_col &p = catalogue::of(type).ports;
  if (p.configurable) {
    *count = static_cast<uint16_t>(settings::nports());
    return ok;
  }
  // Zero units marks a board with one count for all units; the unit number is then not checked.
  if (p.units == 0) {
    *count = p.all;
    return ok;
  }
  if (unit < p.units) {
    *count = p.unit_ports[unit];
    return ok;
  }
  // For a unit past the list, some rows also store zero; otherwise *count is unchanged.
  if (p.zero_missing) *count = 0;
  return bad_argument;
}

int dpa_fwdlib_get_num_port_per_npu(uint8_t unit, uint16_t *count) {
  if (count == nullptr) return bad_argument;
  return velkor_fwdlib_get_num_ports(unit, count);
}

int dpa_fwdlib_get_max_port_per_npu(uint8_t, uint16_t *max_port) {
  if (max_port == nullptr) return bad_argument;
  uint32_t type = 0;
  env::hw_board_type(&type);  // a failed query answers for an unknown board
  if (env::is_automated_platform(type)) {
    *max_port = static_cast<uint16_t>(env::sysdef_max_ports_per_npu());
    return ok;
  }
  const catalogue::max_port_col &m = catalogue::of(type).max_port;
  switch (m.kind) {
    case catalogue::max_port_kind::fixed: *max_port = m.value; return ok;
    // The setting is raised by one: 40 gives 41.
    case catalogue::max_port_kind::configurable:
      *max_port = static_cast<uint16_t>(settings::nnpuports() + 1);
      return ok;
    case catalogue::max_port_kind::none: break;
  }
  return bad_argument;
}

int velkor_fwdlib_get_absolute_npu_id(uint8_t slot, uint8_t unit, uint8_t *id) {
  if (id == nullptr) return bad_argument;
  *id = static_cast<uint8_t>(slot * static_cast<uint8_t>(model::card().npus_per_slot) + unit);
  return ok;
}
int dpa_fwdlib_get_absolute_npu_id(uint8_t slot, uint8_t unit, uint8_t *id) {
  return velkor_fwdlib_get_absolute_npu_id(slot, unit, id);
}

int dpa_fwdlib_cfm_dm_sw_ts_reqd(int32_t *required) {
  if (required == nullptr) return bad_argument;
  // Slots 16 and 17 are asked in that order, and the first board with a definite answer decides;
  // an unreachable node or an undecided row passes to the next step.
  for (uint32_t slot : {16u, 17u}) {
    uint32_t node = nodeid_create(0, slot, 0);
    int32_t card_type = 0;
    uint32_t board = 0;
    if (node == NODEID_INVALID || platform_node_get_card_and_board_type(node, &card_type, &board) != 0) continue;
    const catalogue::row &r = catalogue::of(board);
    if (r.cfm == catalogue::cfm_answer::hardware) {
      *required = 0;
      return ok;
    }
    if (r.cfm == catalogue::cfm_answer::software) {
      *required = 1;
      return ok;
    }
  }
  uint32_t own = 0;
  if (int rc = platform_get_hw_board_type(&own); rc != 0) return rc;
  if (catalogue::of(own).cls == catalogue::board_class::configurable) {
    *required = settings::cfm_dm_sw_ts_reqd() ? 1 : 0;
    return ok;
  }
  // Last resort: software timestamps are required when the clock reads exactly zero. The answer is
  // stored even if the set-up call fails, and that failure is the return value.
  int rc = spio_pd_hal_ptp_1588_tod_init();
  if (rc != 0) kq_syslog(6, "1588 TOD init failed");
  uint32_t sec = 0, nsec = 0;
  spio_pd_hal_ptp_get_1558_tod(&sec, &nsec);
  *required = sec == 0 && nsec == 0 ? 1 : 0;
  return rc;
}

const char *dpa_fwdlib_get_olp_intf(void) { return platform_get_pd_olp_intf(); }
const char *dnx_fwdlib_get_bfd_intf(void) { return platform_get_kq_bfd_intf(); }

int dpa_fwdlib_pthread_mutexattr_setrobust(pthread_mutexattr_t *attr) {
  if (attr == nullptr) return bad_argument;
  // With a robust mutex, the next locker is told that the owner died instead of waiting forever.
  return pthread_mutexattr_setrobust(attr, PTHREAD_MUTEX_ROBUST);
}

int dpa_fwdlib_get_npu_num_bmt_idx(uint8_t *value) {
  if (value != nullptr) *value = 32;
  return ok;
}

void dpa_fwdlib_get_lc_trap_npu_mask(uint64_t *mask) {
  // Only bit 0 is set.
  if (mask != nullptr) *mask = 1;
}

// Port creation and deletion are accepted without doing anything.
int dpa_fwdlib_port_init(void *) { return ok; }
int dpa_fwdlib_port_delete(uint32_t, uint8_t, uint8_t, uint8_t) { return ok; }
int velkor_fwdlib_is_internal_fc_supported_port(const char *, uint32_t *, uint16_t) { return 0; }
int dnx_fwdlib_is_internal_fc_supported_port(const char *name, uint32_t *queue, uint16_t port) {
  return velkor_fwdlib_is_internal_fc_supported_port(name, queue, port);
}

int dpa_fwdlib_get_cardtype(void) { return not_supported; }
int dnx_fwdlib_get_bp_port(void) { return not_supported; }
int velkor_fwdlib_get_num_fabricq_per_port(void) { return not_supported; }
int dpa_fwdlib_get_num_local_fabricq_per_port(void) { return velkor_fwdlib_get_num_fabricq_per_port(); }
int velkor_fwdlib_get_breakout_info(void) { return not_supported; }
int dpa_fwdlib_get_slice_breakout_info(void) { return velkor_fwdlib_get_breakout_info(); }

}  // extern "C"

namespace portcodes::model {

// Relies on the counts stored by start(); with fewer than two NPUs, no rule is applied.
uint8_t unit_of(uint8_t bay, uint8_t port, uint8_t subport) {
  const uint32_t type = record.board_type;
  const catalogue::row &r = catalogue::of(type);
  const catalogue::unit_col &u = r.unit;
  uint32_t unit = 0;
  if (record.num_npus >= 2) {
    switch (u.rule) {
      // The low bit decides: sub-ports 0 and 2 go to unit 0, 1 and 3 to unit 1.
      case catalogue::unit_rule::subport_parity: unit = subport & 1u; break;
      case catalogue::unit_rule::bay_split: unit = port / (bay == 0 ? u.divisor : u.bay_divisor); break;
      // The upper-range and minus-three rules also come through here; the first then discards this
      // quotient and the second corrects it.
      default: {
        // Signed and wide, so a zero or negative setting is seen below instead of being divided
        // by.
        int64_t divisor = u.divisor;
        if (env::is_automated_platform(type))
          divisor = env::sysdef_max_ports_per_unit();
        else if (u.configurable)
          divisor = settings::nports();
        if (divisor <= 0) {
          // Nothing to divide by: every port stays on the first unit.
          trace::write<trace::divisor_zero>(type, port);
          unit = 0;
        } else {
          unit = static_cast<uint32_t>(port / divisor);
        }
        break;
      }
    }
  }
  // With one NPU every port is on unit 0: the range and minus-three corrections are for multi-NPU cards only
  // (minus three on unit 0 would give 253, and a bitmap shift past its width).
  if (record.num_npus >= 2) {
    if (u.rule == catalogue::unit_rule::upper_range) unit = port >= 14 && port <= 25 ? 1 : 0;
    // The quotient must be at least 3 to give a real unit: port 40 with divisor 10 gives 4, hence
    // unit 1.
    if (u.rule == catalogue::unit_rule::minus_three) unit -= 3;
  }
  return static_cast<uint8_t>(unit);
}

}  // namespace portcodes::model

extern "C" {

// The slot has no influence on the answer.
int velkor_fwdlib_get_unit(uint8_t, uint8_t bay, uint8_t port, uint8_t subport, uint8_t *unit) {
  if (unit == nullptr) return portcodes::bad_argument;
  *unit = portcodes::model::unit_of(bay, port, subport);
  return portcodes::ok;
}
int dpa_fwdlib_get_unit(uint8_t slot, uint8_t bay, uint8_t port, uint8_t subport, uint8_t *unit) {
  return velkor_fwdlib_get_unit(slot, bay, port, subport, unit);
}

}  // extern "C"
