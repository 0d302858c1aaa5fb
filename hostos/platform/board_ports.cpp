// Front-port board functions of the platform's line-card library, stood in with settable answers.
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "hostos/common/c_entry.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"

namespace {

// One mutex guards every table here. Each function holds it while it reads or writes and copies
// the answer out before leaving, so no reference to a map entry is used after the lock is gone.
struct ports_state {
  std::mutex mu;
  std::map<std::pair<uint16_t, uint16_t>, std::pair<uint16_t, uint16_t>> optics;  // (bay, port) -> (bay, port)
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> nif;
  std::map<uint32_t, uint32_t> adjust;
  std::set<uint32_t> fetch;
  std::map<uint32_t, uint32_t> bay_card;
  // Counts accepted updates, not distinct bays: reporting the same card type twice for bay 2 adds
  // 2.
  uint64_t updates = 0;
  using key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
  // One key type serves two orders. lookup_a and lookup_b use (board type, port, subport, speed),
  // details uses (bay, port, speed, subport index). All four are plain numbers, so the compiler
  // accepts a swapped pair and the lookup just misses: port 4, subport 1, speed 2 is {7, 4, 1, 2}
  // for board 7 but {7, 4, 2, 1} for bay 7.
  std::map<key, hostos_platform_port_details> lookup_a, lookup_b, details;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> ranges;
};

// A null output is skipped, so a caller can ask for just the values it wants.
template <typename T>
void put_out(T *out, T v) {
  if (out != nullptr) *out = v;
}

ports_state &ports() {
  static ports_state s;
  return s;
}

}  // namespace

extern "C" {

// The calls that record an answer run through hostos::c_entry: out of memory ENOMEM, nothing recorded (each is one
// insertion, which either happens or not).

void hostos_platform_board_ports_reset() {
  // hostos_platform_ctl_reset calls this with the platform state's mutex still held. The lock
  // order is therefore platform state first, this mutex second; calling a platform getter from
  // here under this lock could deadlock.
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  s.optics.clear();
  s.nif.clear();
  s.adjust.clear();
  s.fetch.clear();
  s.bay_card.clear();
  s.updates = 0;
  s.lookup_a.clear();
  s.lookup_b.clear();
  s.details.clear();
  s.ranges.clear();
}

// Bay, port and speed must all match a recorded range; there is no default range. On ENOENT both
// outputs keep what the caller had in them.
int fwdlib_sysdef_get_max_min_subports(uint32_t bay, uint32_t port, uint32_t speed, uint32_t *first, uint32_t *last) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.ranges.find({bay, port, speed});
  if (it == s.ranges.end()) return ENOENT;
  put_out(first, it->second.first);
  put_out(last, it->second.second);
  return 0;
}

// first and last are stored as given, with no check of their order. A second call for the same key
// replaces the range.
int hostos_platform_set_subport_range(uint32_t bay, uint32_t port, uint32_t speed, uint32_t first, uint32_t last) {
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.ranges[{bay, port, speed}] = {first, last};
    return 0;
  });
}

// Answers from the entries recorded under 'A'. The record's group is not handed back, because this
// call has no output for it.
int platform_pp_port_lookup_a(uint32_t board_type, uint16_t port, uint32_t subport, uint8_t speed, uint16_t *pp_port,
                              uint16_t *channel, uint8_t *nif, uint8_t *lanes, uint8_t *nif_type,
                              uint32_t *lane_bitmap) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.lookup_a.find({board_type, port, subport, speed});
  if (it == s.lookup_a.end()) return ENOENT;
  const auto &d = it->second;
  put_out(pp_port, d.pp_port), put_out(channel, d.channel), put_out(nif, d.nif), put_out(lanes, d.lanes);
  put_out(nif_type, d.nif_type), put_out(lane_bitmap, d.lane_bitmap);
  return 0;
}

// Same key order as the 'A' lookup but its own table, so an answer recorded under 'A' is not found
// here. The parameters differ in order: channel and speed come last.
int platform_pp_port_lookup_b(uint32_t board_type, uint16_t port, uint32_t subport, uint16_t *pp_port, uint8_t *nif,
                              uint8_t *lanes, uint8_t *nif_type, uint32_t *lane_bitmap, uint16_t *channel,
                              uint8_t speed) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.lookup_b.find({board_type, port, subport, speed});
  if (it == s.lookup_b.end()) return ENOENT;
  const auto &d = it->second;
  put_out(pp_port, d.pp_port), put_out(channel, d.channel), put_out(nif, d.nif), put_out(lanes, d.lanes);
  put_out(nif_type, d.nif_type), put_out(lane_bitmap, d.lane_bitmap);
  return 0;
}

// The unnamed fourth argument plays no part in the match. This call returns the record's group
// where the two lookups above return its channel.
int fwdlib_sysdef_get_port_details(uint32_t bay, uint32_t port, uint32_t speed, uint32_t, uint32_t subport_index,
                                   uint16_t *pp_port, uint8_t *nif, uint32_t *group, uint8_t *nif_type,
                                   uint8_t *lanes, uint32_t *lane_bitmap) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.details.find({bay, port, speed, subport_index});
  if (it == s.details.end()) return ENOENT;
  const auto &d = it->second;
  put_out(pp_port, d.pp_port), put_out(nif, d.nif), put_out(group, d.group), put_out(nif_type, d.nif_type);
  put_out(lanes, d.lanes), put_out(lane_bitmap, d.lane_bitmap);
  return 0;
}

// The record is copied, so the caller may reuse *d afterwards. Any letter but capital 'A' or 'B'
// is refused before a table is touched.
int hostos_platform_set_pp_lookup(char which, uint32_t board_type, uint16_t port, uint32_t subport, uint8_t speed,
                                  const hostos_platform_port_details *d) {
  if (d == nullptr || (which != 'A' && which != 'B')) return EINVAL;
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    (which == 'A' ? s.lookup_a : s.lookup_b)[{board_type, port, subport, speed}] = *d;
    return 0;
  });
}

int hostos_platform_set_port_details(uint32_t bay, uint32_t port, uint32_t speed, uint32_t subport_index,
                                     const hostos_platform_port_details *d) {
  if (d == nullptr) return EINVAL;
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.details[{bay, port, speed, subport_index}] = *d;
    return 0;
  });
}

// bay and port are read as the key and then overwritten with the answer. With (0, 5) mapped to (1,
// 2), a caller passing bay 0 and port 5 gets back 1 and 2; an unmapped pair stays as it was, and
// the result is 0 in either case.
int velkor_fwdlib_ifname_port_to_optics_port(uint32_t, uint16_t *port, uint16_t *, uint16_t *bay) {
  if (port == nullptr || bay == nullptr) return 0;
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.optics.find({*bay, *port});
  if (it != s.optics.end()) {
    *bay = it->second.first;
    *port = it->second.second;
  }
  return 0;
}

// A port without a recorded entry is its own NIF number, so port 7 answers 7 until
// hostos_platform_set_nif says otherwise.
uint32_t velkor_get_nif_from_ifname(uint32_t bay, uint32_t port, uint32_t, uint32_t, uint32_t, uint32_t) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.nif.find({static_cast<uint16_t>(bay), static_cast<uint16_t>(port)});
  return it == s.nif.end() ? port : it->second;
}

// No recorded adjustment means 0. The first argument is ignored, so one adjustment serves a NIF
// whatever is passed there.
uint32_t get_physical_nif_pp_port_adjust(uint32_t, uint32_t nif) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.adjust.find(nif);
  return it == s.adjust.end() ? 0 : it->second;
}

int is_card_type_fetch_required(uint32_t board_type) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  return s.fetch.count(board_type) ? 1 : 0;
}

int velkor_update_card_type_in_slot(uint32_t bay, uint32_t card_type, uint32_t) {
  if (bay > 15) return EINVAL;
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.bay_card[bay] = card_type;
    // Counted after the assignment: if inserting the bay runs out of memory, neither the table nor
    // the counter has moved.
    s.updates++;
    return 0;
  });
}

int hostos_platform_map_optics_port(uint16_t bay, uint16_t port, uint16_t optics_bay, uint16_t optics_port) {
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.optics[{bay, port}] = {optics_bay, optics_port};
    return 0;
  });
}

int hostos_platform_set_nif(uint16_t bay, uint16_t port, uint32_t nif) {
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.nif[{bay, port}] = nif;
    return 0;
  });
}

int hostos_platform_set_nif_adjust(uint32_t nif, uint32_t adjust) {
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    s.adjust[nif] = adjust;
    return 0;
  });
}

// The set holds just the board types that need the fetch, so a zero removes the type, and removing
// an absent one changes nothing.
int hostos_platform_set_card_type_fetch(uint32_t board_type, int required) {
  return hostos::c_entry([&]() -> int {
    ports_state &s = ports();
    std::lock_guard lock(s.mu);
    if (required)
      s.fetch.insert(board_type);
    else
      s.fetch.erase(board_type);
    return 0;
  });
}

int64_t hostos_platform_bay_card_type(uint32_t bay) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  auto it = s.bay_card.find(bay);
  return it == s.bay_card.end() ? -1 : it->second;
}

uint64_t hostos_platform_card_type_updates(void) {
  ports_state &s = ports();
  std::lock_guard lock(s.mu);
  return s.updates;
}

}  // extern "C"
