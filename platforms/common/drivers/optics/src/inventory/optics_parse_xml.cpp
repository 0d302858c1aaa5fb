// Line-card and optics module descriptions through the inventory description parser.
#include "optics_inv_internal.h"
#include "optics_inventory.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>

#include "hostos/invparser/invparser.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"

namespace {

// Reads hardware descriptions through the inventory parser and stores the entity ids they hold in
// the controller, port, sensor, cage and LED records of the driver. The line-card entry point runs
// either the platform hook or the generic parse, then the cage, LED and FPD steps, which work on
// the handle kept in the controller. Port ids reach their slots in one of two ways: by the speed
// and port number in the entity name, or by dealing the lists out in port order. The module entry
// point opens a separate description for one port, fills its module, sensor and IDPROM ids, and
// closes the description again before it returns.
#define INV_TRACE(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

constexpr uint32_t kUtilOk = INV_UTIL_OK;
constexpr uint32_t kMaxPorts = OPTICS_MAX_PORTS;

// Entity kinds of the descriptions: (type, subtype, third value).
constexpr uint32_t kTypePort = 4, kSubPort = 10, kSubOptChannel = 9, kThirdOptChannel = 0x44;
constexpr uint32_t kSubCage = 5;
constexpr uint32_t kTypeSensor = 8, kSubSensor = 8, kThirdTemp = 0x19, kPhyOwner = 8;
constexpr uint32_t kTypeModule = 6, kSubModule = 9, kThirdIdprom = 0x26;
constexpr uint32_t kSubModSensor = 8;
constexpr uint32_t kThirdLed = 0x13;
constexpr uint8_t kLedMarker = 0x2D;

using namespace optics_inv::speeds;

// The port-speed queries, in the order they are run; their list index is their position here.
struct SpeedQuery {
  uint8_t third;
  const char *name;
  uint32_t speed;
  const char *label;
};
// generic_parse puts the result of query q into lists[q], so these names must stand in the same
// order as kSpeedQueries; note that L25 comes before L40 in both. LOC has no speed query and takes
// the place after the nine speeds, and kLists sizes the arrays. A new speed has to be added at the
// same position in the enum and the table.
enum ListIdx { L800, L400, L200, L100, L50, L25, L40, L10, L1, LOC, kLists };
constexpr SpeedQuery kSpeedQueries[] = {
    {0x36, "800GE", k800G, "800G"}, {0x2a, "400GE", k400G, "400G"}, {0x2b, "200GE", k200G, "200G"},
    {0x09, "100GE", k100G, "100G"}, {0x27, "50GE", k50G, "50G"},    {0x28, "25GE", k25G, "25G"},
    {0x0e, "40GE", k40G, "40G"},    {0x0b, "10GE", k10G, "10G"},    {0x0d, "1GE", k1G, "1G"}};

// Where a speed's ids go: the main slot, and the breakout slots with the largest subport (-1: no breakout).
struct SpeedSlots {
  uint32_t speed;
  int main;
  int bo;
  int max_subport;
};
// Breakout slots of a speed are consecutive, so a subport is simply added to the first one. For
// 100G the largest subport is 7, which makes subports 0 to 7 use OPTICS_EID_BO_100G + 0 to + 7.
// The rows with -1 refuse breakout names altogether.
constexpr SpeedSlots kSpeedSlots[] = {
    {k1G, OPTICS_EID_1G, -1, 0},
    {k10G, OPTICS_EID_10G, OPTICS_EID_BO_10G, 3},
    {k25G, OPTICS_EID_25G, OPTICS_EID_BO_25G, 3},
    {k40G, OPTICS_EID_40G, -1, 0},
    {k50G, OPTICS_EID_50G, OPTICS_EID_BO_50G, 1},
    {k100G, OPTICS_EID_100G, OPTICS_EID_BO_100G, 7},
    {k200G, OPTICS_EID_200G, OPTICS_EID_BO_200G, 1},
    {k400G, OPTICS_EID_400G, OPTICS_EID_BO_400G, 1},
    {k800G, OPTICS_EID_800G, -1, 0},
};

// Takes 64 bits so that a speed computed from a name can be passed without being cut. A speed
// without a row gives NULL, which the caller must check.
const SpeedSlots *slots_of(uint64_t speed) {
  for (const SpeedSlots &s : kSpeedSlots)
    if (s.speed == speed) return &s;
  return nullptr;
}

// Positional mode: the slots a port fills, in order, each from its list. Trace marks the 25G slots.
enum FillTrace : uint8_t { kNoTrace, kQsaTrace, kBoTrace };
// One step of the positional fill: take the next unused entry of `list` and store it in port slot
// `slot`. Both are narrow indexes, the first into the ListIdx order and the second into the run of
// ids that optics_port_eid addresses.
struct Fill {
  uint8_t list;
  uint8_t slot;
  FillTrace trace;
};
#define FILL(l, s) Fill{l, s, kNoTrace}
constexpr Fill kRow1G[] = {FILL(L1, OPTICS_EID_1G)};
constexpr Fill kRow10G[] = {FILL(L10, OPTICS_EID_10G), FILL(L1, OPTICS_EID_1G)};
// A row starts with the port's own speed and goes on to the lower speeds that also get an id. A
// 25G port thus uses up one entry each of the 25G, 10G and 1G lists, whatever speed it later runs
// at.
constexpr Fill kRow25G[] = {FILL(L25, OPTICS_EID_25G), FILL(L10, OPTICS_EID_10G), FILL(L1, OPTICS_EID_1G)};
// The order of the steps is the order in which entries leave the list. A 40G port takes five 10G
// entries: the first for the plain 10G slot and the next four for breakout subports 0 to 3.
constexpr Fill kRow40G[] = {FILL(L40, OPTICS_EID_40G),         FILL(L10, OPTICS_EID_10G),
                            FILL(L10, OPTICS_EID_BO_10G + 0),  FILL(L10, OPTICS_EID_BO_10G + 1),
                            FILL(L10, OPTICS_EID_BO_10G + 2),  FILL(L10, OPTICS_EID_BO_10G + 3)};
constexpr Fill kRow50G[] = {FILL(L50, OPTICS_EID_50G), FILL(L25, OPTICS_EID_25G), FILL(L10, OPTICS_EID_10G),
                            FILL(L1, OPTICS_EID_1G)};
// The 100G row after its first slot; the 400G row ends with it too.
constexpr Fill kTail100G[] = {FILL(L50, OPTICS_EID_BO_50G + 0),       FILL(L50, OPTICS_EID_BO_50G + 1),
                              Fill{L25, OPTICS_EID_25G, kQsaTrace},   Fill{L25, OPTICS_EID_BO_25G + 0, kBoTrace},
                              Fill{L25, OPTICS_EID_BO_25G + 1, kBoTrace}, Fill{L25, OPTICS_EID_BO_25G + 2, kBoTrace},
                              Fill{L25, OPTICS_EID_BO_25G + 3, kBoTrace}, FILL(L40, OPTICS_EID_40G),
                              FILL(L10, OPTICS_EID_10G),              FILL(L10, OPTICS_EID_BO_10G + 0),
                              FILL(L10, OPTICS_EID_BO_10G + 1),       FILL(L10, OPTICS_EID_BO_10G + 2),
                              FILL(L10, OPTICS_EID_BO_10G + 3)};
constexpr Fill kHead100G[] = {FILL(L100, OPTICS_EID_100G)};
// The head takes one 400G entry, one optical channel, three 200G entries (the plain slot, then two
// breakout slots) and one 100G entry. The plain 100G slot must come before kLanes400G, because
// both draw on the 100G list and the lanes expect the four entries that follow it.
constexpr Fill kHead400G[] = {FILL(L400, OPTICS_EID_400G), FILL(LOC, OPTICS_EID_OPTICAL_CHANNEL),
                              FILL(L200, OPTICS_EID_200G), FILL(L200, OPTICS_EID_BO_200G + 0),
                              FILL(L200, OPTICS_EID_BO_200G + 1), FILL(L100, OPTICS_EID_100G)};
constexpr Fill kLanes400G[] = {FILL(L100, OPTICS_EID_BO_100G + 0), FILL(L100, OPTICS_EID_BO_100G + 1),
                               FILL(L100, OPTICS_EID_BO_100G + 2), FILL(L100, OPTICS_EID_BO_100G + 3)};
#undef FILL

// Cage kinds in the order they are read, with the texts of their traces.
struct CageKind {
  // A pointer to the controller's flag for this cage kind, so that parse_cages can test the flags
  // in one loop. A flag of zero means that the controller has no such cages and the query is
  // skipped.
  uint8_t Optics_Ctrl_ctx::*flag;
  uint8_t third;
  const char *label;
  const char *failure;
};
constexpr CageKind kCages[] = {
    {&Optics_Ctrl_ctx::has_sfp_plus, 14, "SFP+", "Card %d Ctrl %d: Optics 10g or 1g driver build optics eid failed\n"},
    {&Optics_Ctrl_ctx::has_sfp_28, 28, "SFP28", "Card %d Ctrl %d: Optics 10g or 1g driver build optics eid failed\n"},
    {&Optics_Ctrl_ctx::has_sfp_56, 31, "SFP56", "Card %d Ctrl %d: Optics 50g or 25g driver build optics eid failed\n"},
    {&Optics_Ctrl_ctx::has_qsfp_28, 21, "QSFP28",
     "Card %d Ctrl %d: Optics 40g and 100g driver build optics eid failed\n"},
    {&Optics_Ctrl_ctx::has_qsfp_dd, 30, "QSFPDD", "Card %d Ctrl %d: Optics QSFPDD driver build optics eid failed\n"},
};

// Board types whose descriptions the platform hook reads. SYNTHETIC: one board type of the simulated platform,
// not a maker's board code.
constexpr uint32_t kHookBoardTypes[] = {0x7a01};

bool is_hook_board(uint32_t board_type) {
  for (uint32_t b : kHookBoardTypes)
    if (b == board_type) return true;
  return false;
}

std::atomic<bool> g_parser_initialised{false};

// A list handed over by the parser; released when it goes out of scope. A NULL list counts as empty.
class EidList {
 public:
  // Each object is meant for one query. A second successful query would overwrite list_ without
  // releasing the first list, which is why generic_parse keeps an array with one object per query.
  // Copying is disabled because two owners would release the same list twice.
  EidList() = default;
  EidList(const EidList &) = delete;
  EidList &operator=(const EidList &) = delete;
  ~EidList() { inv_parser_free_eid_tree(list_); }
  // Runs the query; the list is kept only on success.
  int query(void *handle, uint32_t type, uint32_t subtype, uint32_t third) {
    uint16_t n = 0;
    inv_eid *l = nullptr;
    const int rc = inv_parser_hal_get_eid_by_type_subtype(handle, type, subtype, third, &n, &l);
    if (rc != 0) return rc;
    list_ = l;
    // The count is forced to zero for a NULL list, so loops bounded by count() do not index a NULL
    // pointer even if the parser reported a number.
    count_ = l == nullptr ? 0 : n;
    return 0;
  }
  uint16_t count() const { return count_; }
  const inv_eid *data() const { return list_; }
  const inv_eid &operator[](size_t i) const { return list_[i]; }

 private:
  inv_eid *list_ = nullptr;
  uint16_t count_ = 0;
};

// Data of an entity: the lookup's code (ENOENT when it answered without data) and the record.
int eid_data(void *handle, const inv_eid &eid, inv_eid_data **out) {
  *out = nullptr;
  // Callers can use data->name and the other members whenever the result is 0, because an answer
  // without a record is turned into an error here.
  const int rc = inv_parser_hal_get_eid_data(handle, eid, out);
  if (rc == 0 && *out == nullptr) return CERR_POSIX_ENOENT;
  return rc;
}

const char *text_or_empty(const char *s) { return s == nullptr ? "" : s; }

// Converts into a morl_eid slot, releasing what the slot held first; the converter's result.
int convert_into(const inv_eid &from, morl_eid &to) {
  // A re-parse converts into a slot that may still hold an earlier result, so that is released
  // first. The slot must therefore be either zeroed or the result of an earlier conversion, not
  // uninitialised memory. Compare the result with kUtilOk; it is a converter code, not an errno
  // value.
  inv_util_free_morl_tsi(&to);
  return inv_util_convert_eid_to_morl_eid(&from, &to);
}

void set_rack(morl_eid &id, uint32_t rack) {
  id.rack = rack;
  id.present |= MORL_EID_HAS_RACK;
}

// Inventory rack (pair[0]) and slot (pair[1]) of a card's controller (index 0: the card itself); zeros when the
// platform cannot tell.
void rack_slot_of(const optics_card_ctx &card, uint16_t index, uint16_t pair[2]) {
  pair[0] = pair[1] = 0;
  if (const int rc = optics_platform_get_rack_slot(card.board_type, index, &card.slot, &card.rack, pair)) {
    INV_ERR("Get rack slot failed for board 0x%x index %d, err %s\n", card.board_type, (int)index,
            cerr_strerror((uint32_t)rc));
    // Cleared a second time because the platform call may have written part of the pair before it
    // failed. Callers do not get the error and carry on with rack 0 and slot 0.
    pair[0] = pair[1] = 0;
  }
}

void set_rack_slot(inv_eid &eid, uint32_t rack_slot) {
  // The packed form holds the rack in the low 16 bits and the slot in the high 16, as
  // generic_parse builds it. Rack 1 and slot 3 travel as 0x00030001 and are taken apart here.
  eid.rack = (uint16_t)(rack_slot & 0xffffu);
  eid.slot = (uint16_t)(rack_slot >> 16);
}

// ---- Name scanning ----

// Reads a decimal number the way the names are written (optional sign, digits); saturates far outside any valid
// value so that nothing overflows.
bool scan_number(const char *&p, int64_t &out) {
  while (isspace((unsigned char)*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (!isdigit((unsigned char)*p)) return false;
  int64_t v = 0;
  // Digits are still consumed after the value stops growing, so the scan ends behind the whole
  // number. The last multiplication starts below 2^40, which keeps the result under about 1.1 *
  // 10^13. That fits an int64_t and also survives the multiplication by 1000000 in named_slot as
  // an unsigned 64-bit value.
  for (; isdigit((unsigned char)*p); ++p)
    if (v < INT64_C(1) << 40) v = v * 10 + (*p - '0');
  out = neg ? -v : v;
  return true;
}

// Matches a literal; a blank in the pattern matches any run of blanks, none included.
bool scan_literal(const char *&p, const char *lit) {
  for (; *lit != '\0'; ++lit) {
    if (*lit == ' ') {
      while (isspace((unsigned char)*p)) ++p;
      continue;
    }
    if (*p != *lit) return false;
    ++p;
  }
  return true;
}

// The subport starts at -1, which no valid breakout name has, so an entry without a subport cannot
// pass for subport 0.
struct ScannedName {
  int64_t speed = 0, port = 0, subport = -1;
};

// "%dGE Breakout Port%d/%d" or "%dGE Port%d".
bool scan_name(const char *name, bool breakout, ScannedName &out) {
  // Works from left to right and fails at the first part that does not match. "100GE Breakout
  // Port3/2" gives speed 100, port 3 and subport 2, while "400GE Port12" gives speed 400 and port
  // 12. Text after the last number is not looked at, and `out` may be partly filled when the
  // result is false.
  const char *p = name;
  if (!scan_number(p, out.speed)) return false;
  if (!scan_literal(p, breakout ? "GE Breakout Port" : "GE Port")) return false;
  if (!scan_number(p, out.port)) return false;
  if (!breakout) return true;
  return scan_literal(p, "/") && scan_number(p, out.subport);
}

const SpeedQuery *query_of(uint8_t third) {
  for (const SpeedQuery &q : kSpeedQueries)
    if (q.third == third) return &q;
  return nullptr;
}

// Where one named entry goes, or NULL after its trace.
inv_eid *named_slot(Optics_Ctrl_ctx &ctrl, const char *qname, const char *name, uint32_t qspeed, uint8_t third) {
  // The word decides which pattern is tried and, further down, whether the main slot or a breakout
  // slot is chosen. The match is case-sensitive.
  const bool breakout = strstr(name, "Breakout") != nullptr;
  ScannedName s;
  if (!scan_name(name, breakout, s)) {
    if (breakout)
      INV_ERR("%s Name %s: Breakout: Failed to scan for speed, port, subport\n", qname, name);
    else
      INV_ERR("%s Name %s: Failed to scan for speed, port\n", qname, name);
    return nullptr;
  }
  // Names give the speed in units of GE, the query table in units a million times smaller, so
  // "100GE" becomes 100000000. A negative number is mapped to UINT64_MAX, which cannot equal a
  // 32-bit query speed, and the entry is refused by the comparison that follows.
  const uint64_t read_speed = s.speed < 0 ? UINT64_MAX : (uint64_t)s.speed * 1000000u;
  if (read_speed != qspeed) {
    INV_ERR("%s Name %s: Speed %d from subtype 0x%x does not match the parsed speed %d", qname, name, (int)qspeed,
            (unsigned)third, (int)s.speed);
    return nullptr;
  }
  // The port number comes from the description's text, so it has to be checked before it indexes
  // the optics array. The comparison is done in 64 bits; casting first could turn a huge number
  // into a valid-looking port.
  if (s.port < 0 || s.port >= (int64_t)kMaxPorts) {
    INV_ERR("%s Name %s: Port(%d) >= Max Port(%d). Skip\n", qname, name, (int)s.port, (int)kMaxPorts);
    return nullptr;
  }
  optics_ctx &port = ctrl.optics[s.port];
  const SpeedSlots *slots = slots_of(qspeed);
  if (!breakout) {
    if (slots == nullptr) {
      INV_ERR("%s Name %s: subtype 0x%x Speed %d is invalid\n", qname, name, (unsigned)third, (int)qspeed);
      return nullptr;
    }
    return optics_port_eid(&port, (uint32_t)slots->main);
  }
  if (slots == nullptr || slots->bo < 0) {
    INV_ERR("%s Name %s: subtype 0x%x BO Speed %d is invalid\n", qname, name, (unsigned)third, (int)qspeed);
    return nullptr;
  }
  // Also catches a signed subport such as "/-1". For 50G the largest subport is 1, so "50GE
  // Breakout Port4/1" goes to OPTICS_EID_BO_50G + 1 and "/2" is refused.
  if (s.subport < 0 || s.subport > slots->max_subport) {
    INV_ERR("%s Name %s: subtype 0x%x Speed %d. Subport %d is invalid.  Max subport %d\n", qname, name,
            (unsigned)third, (int)qspeed, (int)s.subport, slots->max_subport);
    return nullptr;
  }
  return optics_port_eid(&port, (uint32_t)(slots->bo + s.subport));
}

// ---- Steps of the line-card parse ----

// A port's effective speed for the optical channels and the positional fill of a 400G-capable port.
uint32_t port_type7_speed(const optics_ctx &p) { return p.default_speed < k400G ? k400G : p.default_speed; }

void name_mode_optical_channels(Optics_Ctrl_ctx &ctrl, const EidList &oc, uint32_t rack_slot) {
  // Counts the channels handed out, not the ports visited, so ports of other speeds do not use one
  // up. With ports at 100G, 400G and 400G and two channels, the second port gets channel 0 and the
  // third gets channel 1. Ports left over when the list runs out keep the id they had.
  uint32_t used = 0;
  // The end of the range is computed in 32 bits, and the second test keeps the index inside the
  // optics array even if the controller claims more ports than the driver has room for.
  for (uint32_t j = ctrl.start_port; j < (uint32_t)ctrl.start_port + ctrl.num_ports && j < kMaxPorts; ++j) {
    optics_ctx &p = ctrl.optics[j];
    const uint32_t speed = p.pd_port_type == 7 ? port_type7_speed(p) : p.default_speed;
    if ((speed != k800G && speed != k400G) || used >= oc.count()) continue;
    p.eid_optical_channel = oc[used++];
    set_rack_slot(p.eid_optical_channel, rack_slot);
    INV_TRACE("port - %d index - %d\n ", (int)j, (int)used);
  }
}

// Whether the card reports four 100G lanes on the port.
bool runs_four_100g_lanes(const optics_card_ctx &card, optics_pd_ctrl_id key, uint32_t port) {
  const auto cap_get = reinterpret_cast<optics_pd_port_cap_get_fn>(card.card_ops2[1]);
  // A card without this operation counts as not running four lanes, and so does a failed call, an
  // answer of zero or a speed other than 100G. In those cases the 400G port simply gets no ids in
  // its 100G breakout slots.
  if (cap_get == nullptr) return false;
  optics_pd_port_cap cap{0, 0, OPTICS_PD_CAP_KIND_4X100};
  return cap_get(key, (uint8_t)port, &cap) == 0 && cap.answer != 0 && cap.speed == k100G;
}

// The next unused entry of each list, shared by the ports of one controller. It must live across
// the whole port loop: each port continues where the previous one stopped, and a fresh set per
// port would give every port the same ids.
struct Cursors {
  const EidList *lists;
  uint32_t next[kLists] = {};
};

void fill_slots(optics_ctx &p, Cursors &c, const Fill *fills, size_t n, uint32_t rack_slot) {
  for (size_t i = 0; i < n; ++i) {
    const Fill &f = fills[i];
    if (f.trace == kQsaTrace) INV_TRACE("Parsing 25G qsa\n");
    if (f.trace == kBoTrace) INV_TRACE("Parsing 25G bo\n");
    const EidList &l = c.lists[f.list];
    // An exhausted list skips the step and leaves the slot as it was, while the remaining steps
    // still run, because they may draw on other lists.
    if (c.next[f.list] >= l.count()) continue;
    // The result is used without a check, so the tables may name only slots below
    // OPTICS_INV_PORT_EIDS, for which optics_port_eid returns an address.
    inv_eid *slot = optics_port_eid(&p, f.slot);
    *slot = l[c.next[f.list]++];
    set_rack_slot(*slot, rack_slot);
  }
}

template <size_t N>
void fill(optics_ctx &p, Cursors &c, const Fill (&fills)[N], uint32_t rack_slot) {
  // The table's length is deduced from its type, so a row can gain or lose steps without a count
  // to keep in line.
  fill_slots(p, c, fills, N, rack_slot);
}

void positional_mode(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t ctrl_idx, const EidList *lists,
                     uint32_t rack_slot) {
  // Entries are matched to ports purely by order, so the result depends on walking the ports
  // upwards from start_port. Two 100G ports show it: the first takes 25G entries 0 to 4 (plain
  // slot, then four breakout slots) and the second goes on with entry 5.
  Cursors c{lists};
  const optics_pd_ctrl_id key = optics_pd_key(&card, ctrl_idx);
  // Slot 0 of card_ops2 holds the card's speed getter. Without it the default speed counts, and
  // ports of type 7 do not ask it at all but use port_type7_speed.
  const auto speed_get = reinterpret_cast<optics_pd_port_speed_get_fn>(card.card_ops2[0]);
  for (uint32_t j = ctrl.start_port; j < (uint32_t)ctrl.start_port + ctrl.num_ports && j < kMaxPorts; ++j) {
    optics_ctx &p = ctrl.optics[j];
    uint32_t speed = p.default_speed;
    if (p.pd_port_type == 7)
      speed = port_type7_speed(p);
    else if (speed_get != nullptr)
      speed = speed_get(key, (uint8_t)j);
    INV_TRACE("default speed - %d, port speed - %d, port - %d controller %d\n ", (int)p.default_speed, (int)speed,
              (int)j, (int)ctrl_idx);
    // Picks the list that holds the port's own speed, for the check below. The L400 fallback also
    // covers unknown speeds, but the check runs only for the seven speeds that have a row. A
    // missing entry is traced and the port is filled all the same with what the other lists still
    // have.
    const uint32_t first_list = speed == k1G ? L1 : speed == k10G ? L10 : speed == k25G ? L25 : speed == k40G ? L40
                                : speed == k50G ? L50 : speed == k100G ? L100 : L400;
    if (speed == k1G || speed == k10G || speed == k25G || speed == k40G || speed == k50G || speed == k100G ||
        speed == k400G) {
      if (c.next[first_list] >= lists[first_list].count())
        INV_ERR("Description has no %d entry left for port %d controller %d\n", (int)speed, (int)j, (int)ctrl_idx);
    }
    switch (speed) {
      case k1G: fill(p, c, kRow1G, rack_slot); break;
      case k10G: fill(p, c, kRow10G, rack_slot); break;
      case k25G: fill(p, c, kRow25G, rack_slot); break;
      case k40G: fill(p, c, kRow40G, rack_slot); break;
      case k50G: fill(p, c, kRow50G, rack_slot); break;
      case k100G:
        fill(p, c, kHead100G, rack_slot);
        fill(p, c, kTail100G, rack_slot);
        break;
      case k400G:
        fill(p, c, kHead400G, rack_slot);
        // Must run between head and tail. The head has taken one 100G entry for the plain slot,
        // and the lanes take the next four, so such a port uses five 100G entries and a port
        // without the lanes uses one. The following ports start behind them.
        if (runs_four_100g_lanes(card, key, j)) fill(p, c, kLanes400G, rack_slot);
        fill(p, c, kTail100G, rack_slot);
        break;
      default:
        INV_ERR("Unknown port speed, default speed - %d, port speed - %d, port - %d\n", (int)p.default_speed,
                (int)speed, (int)j);
        break;
    }
  }
}

// The PHY number of a sensor name "<x>_TEMP..._PHY..._<n>[_...]", or -1.
int phy_number_of(const char *name, uint32_t num_phys, char *tok1, char *tok2, size_t tok_size, int &n_out) {
  char buf[64];
  const size_t len = strnlen(name, sizeof buf);
  if (len < sizeof buf)
    memcpy(buf, name, len + 1);
  else
    buf[0] = '\0';  // a name that does not fit reads as no tokens
  const char *tok[8] = {};
  int ntok = 0;
  char *save = nullptr;
  for (char *t = strtok_r(buf, "_", &save); t != nullptr && ntok < 8; t = strtok_r(nullptr, "_", &save))
    tok[ntok++] = t;
  // The two tokens are handed back before any test, so that the caller can name them in its trace
  // when the number is refused. They are empty strings if the name has too few parts.
  snprintf(tok1, tok_size, "%s", ntok > 1 ? tok[1] : "");
  snprintf(tok2, tok_size, "%s", ntok > 2 ? tok[2] : "");
  n_out = -1;
  if (ntok < 4) return -1;
  // The number is the fourth token: "A_TEMP1_PHY_3_B" splits into A, TEMP1, PHY, 3 and B and gives
  // 3. strtok_r skips empty parts, so a doubled underscore does not shift the tokens.
  const char *d = tok[3];
  size_t digits = 0;
  while (isdigit((unsigned char)d[digits])) ++digits;
  // The token must consist of one to three digits and nothing else, which rules out signs and
  // keeps atoi far from overflowing.
  if (digits == 0 || digits > 3 || d[digits] != '\0') return -1;
  const int n = atoi(d);
  n_out = n;
  if ((uint32_t)n > num_phys || n >= OPTICS_MAX_PHYS) return -1;
  if (strncmp(tok[1], "TEMP", 4) != 0 || strncmp(tok[2], "PHY", 3) != 0) return -1;
  return n;
}

// PHY temperature sensors; the outcome of the last entry handled, or `none` when no entry was handled.
int phy_temp_sensors(const optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t ctrl_idx, int none) {
  EidList l;
  if (const int rc = l.query(ctrl.inv_parser_handle, kTypeSensor, kSubSensor, kThirdTemp)) {
    INV_ERR("Inv parser for phy temp failed, err %s\n", cerr_strerror((uint32_t)rc));
  }
  INV_TRACE("controller %d phy eid count %d\n ", (int)ctrl_idx, (int)l.count());
  uint16_t card_pair[2];
  rack_slot_of(card, 0, card_pair);
  // Starts with the caller's value, so a failed query or an empty list returns `none` unchanged.
  // Afterwards every entry overwrites it: a failed lookup followed by a good entry ends in 0, and
  // the reverse order ends in the lookup's error.
  int status = none;
  uint32_t found = 0;
  for (uint16_t i = 0; i < l.count(); ++i) {
    inv_eid_data *data = nullptr;
    if (const int rc = eid_data(ctrl.inv_parser_handle, l[i], &data)) {
      INV_ERR("Failed to get inv_parser_get_eid_datafor phy temp, error: %d\n", rc);
      status = rc;
      continue;
    }
    status = 0;
    const char *name = text_or_empty(data->name);
    // Sensors of another owner are traced and skipped. The status has already been set to 0 for
    // them, so they count as handled.
    if (data->owner != kPhyOwner) {
      INV_ERR("controller %d sensor name: %s entity ownwer %u\n ", (int)ctrl_idx, name, data->owner);
      continue;
    }
    char tok1[64], tok2[64];
    int n_read = -1;
    const int n = phy_number_of(name, ctrl.num_phys, tok1, tok2, sizeof tok1, n_read);
    if (n < 0) {
      INV_ERR("controller %d phy_num %d sensor name: %s token1:%s token2:%s error: invalid phy_number \n ",
              (int)ctrl_idx, n_read, name, tok1, tok2);
      continue;
    }
    optics_phy_temp_sensor &s = ctrl.phy_temp_sensor[n];
    s.phy = (uint32_t)n;
    snprintf(s.name, sizeof s.name, "%s", name);
    s.valid = 1;
    if (const int rc = convert_into(l[i], s.eid); rc != (int)kUtilOk) {
      INV_ERR("Inv util eid to morl eid failed for phy temp, err 0x%lx\n", (unsigned long)rc);
      status = CERR_POSIX_EFAULT;
    }
    found++;
    INV_TRACE("controller %d phy index extracted %d sensor_name: %s sensor_eid %s \n ", (int)ctrl_idx, n, s.name,
              inv_util_dump_morl_eid_to_string(&s.eid));
    // Written after the conversion, which fills this same id and would otherwise replace the
    // values. The pair belongs to the card itself (index 0), unlike the port and LED ids, which
    // use the controller's pair.
    s.eid.rack = card_pair[0];
    s.eid.slot = card_pair[1];
    s.eid.present |= MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT;
  }
  INV_TRACE("controller %d total phy temperature eid count:%u\n", (int)ctrl_idx, found);
  return status;
}

// The open request of a line-card description; the card PID lookup's result in pid_rc.
inv_parser_open_req lc_open_request(const optics_driver_ctx &ctx, const optics_card_ctx &card,
                                    const Optics_Ctrl_ctx &ctrl, uint32_t card_idx, int &pid_rc) {
  inv_parser_open_req req;
  // Clearing the request leaves an empty PID if the lookup below fails. The open is attempted even
  // then, and the caller carries the lookup's code on as its first status.
  memset(&req, 0, sizeof req);
  req.pi_hw_type = ctrl.pi_hw_type;
  req.pd_hw_type = ctrl.pd_hw_type;
  req.hw_major = OPTICS_CARD_HW_MAJOR(&card);
  req.hw_minor = OPTICS_CARD_HW_MINOR(&card);
  req.slot = ctx.instance_valid ? ctx.instance : (uint32_t)platform_get_pd_slot_num();
  char pid[INV_PARSER_PID_MAX] = {};
  uint32_t len = sizeof pid;
  pid_rc = platform_get_my_card_pid(pid, &len);
  if (pid_rc == 0) {
    pid[sizeof pid - 1] = '\0';
    OPTICS_TRACE("Card pid: %s len: %d idx: %d \n", pid, (int)len, (int)card_idx);
    memcpy(req.pid, pid, strnlen(pid, sizeof pid - 1));
  } else {
    INV_ERR("Card pid failed idx: %d \n", (int)card_idx);
  }
  return req;
}

// The generic parse of a controller's description; its status.
int generic_parse(optics_driver_ctx &ctx, optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t card_idx,
                  uint32_t ctrl_idx) {
  if (!g_parser_initialised.exchange(true)) inv_parser_hal_init(event_manager_levm_get(ctx.evh));
  int pid_rc = 0;
  // The order from here on matters. The new description is opened before the old one is closed, so
  // a failed open leaves the controller with the handle it had.
  const inv_parser_open_req req = lc_open_request(ctx, card, ctrl, card_idx, pid_rc);
  void *h = inv_parser_hal_open_file(&req);
  if (h == nullptr) {
    INV_ERR("Inv parser open xml failed for PI 0x%x, PD 0x%x, Slot:%d\n", req.pi_hw_type, req.pd_hw_type,
            (int)req.slot);
    INV_ERR("Optics driver parse lc xml failed\n");
    return CERR_POSIX_EINVAL;
  }
  INV_TRACE("Inv parser open passed for PI 0x%x, PD 0x%x, Slot: %d, HW maj ver %d, HW min ver %d\n",
            req.pi_hw_type, req.pd_hw_type, (int)req.slot, (int)req.hw_major, (int)req.hw_minor);
  // A re-parse (board re-inserted) replaces the description the controller held. A handle is only an address:
  // once the parser dropped the old one (its reset), the new one may be the same, and closing it would close ours.
  if (ctrl.inv_parser_handle != nullptr && ctrl.inv_parser_handle != h)
    inv_parser_hal_close_file(ctrl.inv_parser_handle);
  // Has to be stored before the queries below, because optics_parse_lc_eid_names and
  // phy_temp_sensors look entries up through the controller's handle and not through `h`. The
  // description stays open after the parse, since the cage and LED steps read it too.
  ctrl.inv_parser_handle = h;
  uint16_t pair[2];
  rack_slot_of(card, (uint16_t)ctrl_idx, pair);
  const uint32_t rack_slot = (uint32_t)pair[0] | (uint32_t)pair[1] << 16;
  const bool by_name = ctx.lc_eid_by_name != 0;

  // The lists stay alive to the end of the function because positional_mode needs them together. A
  // failed query leaves its list empty and the parse goes on with the other speeds. In name mode
  // the entries are placed at once, one list at a time.
  EidList lists[kLists];
  for (size_t q = 0; q < std::size(kSpeedQueries); ++q) {
    const SpeedQuery &sq = kSpeedQueries[q];
    if (const int rc = lists[q].query(h, kTypePort, kSubPort, sq.third)) {
      INV_ERR("Inv parser for %s ether failed, err %s\n", sq.label, cerr_strerror((uint32_t)rc));
      continue;
    }
    if (by_name) optics_parse_lc_eid_names(&ctrl, rack_slot, lists[q].data(), lists[q].count(), sq.third);
  }
  if (const int rc = lists[LOC].query(h, kTypePort, kSubOptChannel, kThirdOptChannel))
    INV_ERR("Inv parser for optical channel failed, err %s\n", cerr_strerror((uint32_t)rc));
  else if (by_name)
    name_mode_optical_channels(ctrl, lists[LOC], rack_slot);
  INV_TRACE("800G: %d, 400G: %d, 200G : %d, 100G : %d, 50G : %d, 40G : %d, 10G : %d 1G : %d 25G : %d "
            "optical_channel : %d \n",
            lists[L800].count(), lists[L400].count(), lists[L200].count(), lists[L100].count(), lists[L50].count(),
            lists[L40].count(), lists[L10].count(), lists[L1].count(), lists[L25].count(), lists[LOC].count());
  int status = pid_rc;
  if (ctrl.num_phys > 0) status = phy_temp_sensors(card, ctrl, ctrl_idx, pid_rc);
  // Name mode has already placed its ids in the loop above, so the positional fill must not run on
  // top of them. It reports 0 here whatever the PID lookup or the sensors gave; positional mode
  // passes their status on.
  if (by_name) return 0;
  positional_mode(card, ctrl, ctrl_idx, lists, rack_slot);
  if (status != 0) INV_ERR("Optics driver parse lc xml failed\n");
  return status;
}

void parse_cages(const optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t card_idx, uint32_t ctrl_idx) {
  (void)card;
  for (const CageKind &k : kCages) {
    // The outcome of a cage kind is only traced. A failure neither stops the kinds after it nor
    // changes the status of the line-card parse.
    if (ctrl.*(k.flag) == 0) {
      OPTICS_TRACE("Card %d Ctrl %d: Not building %s EIDs\n", (int)card_idx, (int)ctrl_idx, k.label);
    } else if (optics_parse_container_eids(k.third, card_idx, ctrl_idx) == 0) {
      OPTICS_TRACE("Card %d Ctrl %d: Built %s EIDs\n", (int)card_idx, (int)ctrl_idx, k.label);
    } else {
      OPTICS_TRACE_ERROR(k.failure, (int)card_idx, (int)ctrl_idx);
    }
  }
}

// An LED id carries the marker in the last byte of its last level; ids of fewer than two or more than 16 levels
// are not LED ids (and a larger count would point past the id).
bool is_led_eid(const inv_eid &eid) {
  const uint32_t levels = eid.level_count;
  if (levels < 2 || levels > INV_EID_MAX_LEVELS) return false;
  // With a level count of 3 the byte tested is level[2][3].
  return eid.level[levels - 1][3] == kLedMarker;
}

void parse_leds(const optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t ctrl_idx) {
  EidList l;
  if (const int rc = l.query(ctrl.inv_parser_handle, kTypeModule, kSubModSensor, kThirdLed)) {
    INV_ERR("Failed to get eids for led, error: %ld\n", (long)rc);
    // Without the reset, the count of an earlier parse would still announce ids that this parse
    // did not confirm.
    ctrl.num_led_eids = 0;
    return;
  }
  uint16_t pair[2];
  rack_slot_of(card, (uint16_t)ctrl_idx, pair);
  // Advances only for LED ids, so led_eid is filled without gaps although the query also returns
  // other entries. An id that fails to convert is traced but still keeps its place. The loop stops
  // at kMaxPorts entries.
  uint32_t used = 0;
  for (uint16_t i = 0; i < l.count() && used < kMaxPorts; ++i) {
    // Slot and rack are set on a local copy before the conversion, because the parser's list is
    // read-only here.
    inv_eid eid = l[i];
    if (!is_led_eid(eid)) continue;
    inv_util_set_eid_slot_number(&eid, pair[1]);
    inv_util_set_eid_rack_number(&eid, pair[0]);
    if (const int rc = convert_into(eid, ctrl.led_eid[used]); rc != (int)kUtilOk)
      INV_ERR("Inv util eid to morl eid failed for led, err 0x%x\n", (unsigned)rc);
    used++;
  }
  ctrl.num_led_eids = used;
}

// The FPD step of controller 0: its code, or `status` when it does not run.
int parse_fpd(optics_driver_ctx &ctx, uint32_t ctrl_idx, int status) {
  // Turns the member's byte offset into an index for the ops array, which holds the same
  // operations as a flat table of function pointers. With 8-byte pointers, a member at offset 24
  // would be index 3.
  constexpr size_t kFlashProgram = offsetof(optics_pd_fpd_ops, flash_program) / sizeof(optics_pd_fn);
  if (ctrl_idx != 0 || optics_fpd_devs()->fpd_info[0].ops[kFlashProgram] == nullptr) return status;
  char err[256] = {};
  // When this step runs, its code replaces the status of the line-card parse, including an error
  // from an earlier step.
  const int rc = optics_fpd_eids_from_xml(&ctx, err, sizeof err);
  if (rc != 0) INV_ERR("Optics driver build fpd eid failed : %s \n", err);
  return rc;
}


// ---- Steps of the module parse ----

// One sensor step of a module description: its query, the port fields it fills and the texts of its traces.
struct SensorStep {
  uint8_t third;
  morl_eid optics_ctx::*single;  // voltage and temperature: every entry goes here, the last stays
  size_t array_offset;            // bias, power, extended: entry i goes to entry i
  size_t array_len;
  const char *query_failed;
  const char *data_failed;
  const char *convert_failed;
};
constexpr SensorStep kSingleSteps[] = {
    {0x1d, &optics_ctx::voltage_eid, 0, 0, "Failed to get eids for Optics Voltage, error: %ld\n",
     "Failed to get inv_parser_get_eid_datafor voltage, error: %d\n",
     "Inv util eid to morl eid failed for voltage, err 0x%x\n"},
    {0x19, &optics_ctx::temp_eid, 0, 0, "Failed to get eids for Optics Temp, error: %ld\n",
     "Failed to get inv_parser_get_eid_datafor temp, error: %d\n",
     "Inv util eid to morl eid failed for temp, err 0x%x\n"},
};
constexpr SensorStep kArraySteps[] = {
    {0x07, nullptr, offsetof(optics_ctx, bias_eid), OPTICS_INV_LANE_EIDS,
     "Failed to get eids for Optics Bias, error: %ld\n", "Failed to get inv_parser_get_eid_datafor bias, error: %d\n",
     "Inv util eid to morl eid failed for bias, err 0x%x\n"},
    {0x17, nullptr, offsetof(optics_ctx, power_eid), OPTICS_INV_LANE_EIDS,
     "Failed to get eids for Optics Power, error: %ld\n",
     "Failed to get inv_parser_get_eid_datafor power, error: %ld\n",
     "Inv util eid to morl eid failed for power, err 0x%x\n"},
    {0x1f, nullptr, offsetof(optics_ctx, ext_param_eid), OPTICS_INV_EXT_EIDS,
     "Failed to get eids for Extended Montiored sensor types, error:%ld\n",
     "Failed to get inv_parser_get_eid_datafor extended monitored parameters, error:%ld \n",
     "Inv util eid to morl eid failed for extended monitoredparameters, err 0x%x\n"},
};

// The three arrays differ in length, so one pointer-to-member type could not name them; a byte
// offset from the port can. The index is not checked here, and the caller must keep it below
// array_len.
morl_eid &array_entry(optics_ctx &p, const SensorStep &s, size_t i) {
  return reinterpret_cast<morl_eid *>(reinterpret_cast<unsigned char *>(&p) + s.array_offset)[i];
}

// Puts one id into a sensor field with the port's logical slot: whether it converted.
bool put_sensor(const inv_eid &from, morl_eid &to, const optics_ctx &p, uint32_t rack, const SensorStep &s) {
  inv_eid eid = from;
  inv_util_set_eid_slot_number(&eid, (uint16_t)p.logical_slot);
  if (const int rc = convert_into(eid, to); rc != (int)kUtilOk) {
    INV_ERR(s.convert_failed, (unsigned)rc);
    return false;
  }
  // The rack is added only after a successful conversion, as the conversion writes the whole
  // target. A failed one leaves the id without the rack mark.
  set_rack(to, rack);
  return true;
}

// Voltage or temperature: each entry's lookup sets the status, a failed conversion makes it 14.
void single_sensor_step(void *h, optics_ctx &p, uint32_t rack, const SensorStep &s, int &status) {
  EidList l;
  if (const int rc = l.query(h, kTypeModule, kSubModSensor, s.third)) {
    INV_ERR(s.query_failed, (long)rc);
    return;
  }
  for (uint16_t i = 0; i < l.count(); ++i) {
    inv_eid_data *data = nullptr;
    const int rc = inv_parser_hal_get_eid_data(h, l[i], &data);
    // Overwrites the status at each entry, so an earlier error, even one from the module id, is
    // gone once a later voltage or temperature entry is looked up without error. The id is
    // converted whether or not the lookup succeeded, and the last entry of the list is what the
    // field ends up with.
    status = rc;
    if (rc != 0 || data == nullptr) INV_ERR(s.data_failed, rc);
    if (!put_sensor(l[i], p.*(s.single), p, rack, s)) status = CERR_POSIX_EFAULT;
  }
}

// Bias, power, extended parameters: entry i to array entry i; a failed lookup leaves a gap, never clears status.
void array_sensor_step(void *h, optics_ctx &p, uint32_t rack, const SensorStep &s, int &status) {
  EidList l;
  if (const int rc = l.query(h, kTypeModule, kSubModSensor, s.third)) {
    INV_ERR(s.query_failed, (long)rc);
    return;
  }
  // The index runs over list and array alike, so entry 2 lands in array place 2 even when entry 1
  // was skipped. Entries beyond the array's length are ignored.
  for (uint16_t i = 0; i < l.count() && i < s.array_len; ++i) {
    inv_eid_data *data = nullptr;
    if (const int rc = eid_data(h, l[i], &data)) {
      INV_ERR(s.data_failed, (long)rc);
      continue;
    }
    if (!put_sensor(l[i], array_entry(p, s, i), p, rack, s)) status = CERR_POSIX_EFAULT;
  }
}

// The first id of a module query into `to`: false when the query failed (traced with query_failed).
bool first_of_query(void *h, uint8_t third, morl_eid &to, uint32_t rack, const char *query_failed,
                    const char *convert_failed, int &status, long &query_rc) {
  // There are three outcomes. A failed query gives false and its code in query_rc. An empty list
  // gives true and leaves `to` untouched. A failed conversion also gives true but sets the status
  // to CERR_POSIX_EFAULT, so the caller goes on with the remaining steps.
  EidList l;
  if (const int rc = l.query(h, kTypeModule, kSubModule, third)) {
    INV_ERR(query_failed, (long)rc);
    query_rc = rc;
    return false;
  }
  if (l.count() == 0) return true;
  if (const int rc = convert_into(l[0], to); rc != (int)kUtilOk) {
    INV_ERR(convert_failed, (unsigned)rc);
    status = CERR_POSIX_EFAULT;
  } else {
    set_rack(to, rack);
  }
  return true;
}

// Closes a module description when the parse leaves, whatever the path.
struct DescriptionCloser {
  void *h;
  ~DescriptionCloser() { inv_parser_hal_close_file(h); }
};

}  // namespace

extern "C" {

inv_eid *optics_port_eid(optics_ctx *port, uint32_t idx) {
  if (port == nullptr || idx >= OPTICS_INV_PORT_EIDS) return nullptr;
  // Addresses the port's ids as one array that begins at eid_400g, with index 0 being eid_400g
  // itself. This holds only while the OPTICS_INV_PORT_EIDS members from there on are inv_eid and
  // lie next to each other in the order of the OPTICS_EID_ constants. Inserting another member
  // between them would shift the slots behind it.
  auto *base = reinterpret_cast<unsigned char *>(port) + offsetof(optics_ctx, eid_400g);
  return reinterpret_cast<inv_eid *>(base + idx * sizeof(inv_eid));
}

void optics_parse_lc_eid_names(Optics_Ctrl_ctx *ctrl, uint32_t rack_slot, const inv_eid *list, uint16_t count,
                               uint8_t third) {
  if (ctrl == nullptr || list == nullptr) return;
  const SpeedQuery *q = query_of(third);
  const char *qname = q != nullptr ? q->name : "";
  // An unknown third value gives speed 0, so ordinary names fail the speed comparison in
  // named_slot and are skipped with a trace.
  const uint32_t qspeed = q != nullptr ? q->speed : 0;
  for (uint16_t i = 0; i < count; ++i) {
    inv_eid_data *data = nullptr;
    if (const int rc = eid_data(ctrl->inv_parser_handle, list[i], &data)) {
      INV_ERR("Inv parser for %s EID data failed, err %s\n", qname, cerr_strerror((uint32_t)rc));
      continue;
    }
    const char *name = text_or_empty(data->name);
    INV_TRACE("%s Name %s. Desc %s. max_bw %lx.  oper_bw %d\n", qname, name, text_or_empty(data->description),
              (unsigned long)data->max_bw, (int)data->oper_bw);
    if (list[i].level_count == 0) {
      INV_ERR("Idx %d. EID tsi_count 0. %s. skip\n", (int)i, inv_util_dump_inv_eid_to_string(&list[i]));
      continue;
    }
    inv_eid *slot = named_slot(*ctrl, qname, name, qspeed, third);
    if (slot == nullptr) continue;
    // Rack and slot are set after the copy, which would otherwise overwrite them with the values
    // from the description. If two entries name the same port and speed, the later one stays.
    inv_util_copy_eid_to_eid(&list[i], slot, sizeof *slot);
    set_rack_slot(*slot, rack_slot);
  }
}

int optics_parse_container_eids(uint8_t third, uint32_t card_idx, uint32_t ctrl_idx) {
  // Takes indexes instead of pointers and looks both records up itself. A failed query gives
  // CERR_POSIX_EAGAIN, whereas entries that cannot be read or converted are skipped and the result
  // is still 0.
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  Optics_Ctrl_ctx *ctrl = optics_ctrl_by_idx((int)card_idx, ctrl_idx);
  if (card == nullptr || ctrl == nullptr) return CERR_POSIX_EINVAL;
  EidList l;
  if (const int rc = l.query(ctrl->inv_parser_handle, kTypePort, kSubCage, third)) {
    INV_ERR("Inv parser get eid by type subtype failed, err %s\n", cerr_strerror((uint32_t)rc));
    return CERR_POSIX_EAGAIN;
  }
  INV_TRACE("Build optics container eid for board 0x%x, count - %d\n", card->board_type, (int)l.count());
  uint16_t pair[2];
  rack_slot_of(*card, (uint16_t)ctrl_idx, pair);
  for (uint16_t i = 0; i < l.count(); ++i) {
    inv_eid_data *data = nullptr;
    if (const int rc = eid_data(ctrl->inv_parser_handle, l[i], &data)) {
      INV_ERR("Inv parser get eid data failed for %d, err %s\n", (int)i, cerr_strerror((uint32_t)rc));
      continue;
    }
    // The port comes from the entry's record and not from its place in the list, so cages may be
    // listed in any order. An index past the driver's ports is dropped without a trace.
    if (data->port_index >= kMaxPorts) continue;
    morl_eid &cont = ctrl->optics[data->port_index].container_eid;
    if (const int rc = convert_into(l[i], cont); rc != (int)kUtilOk) {
      INV_ERR("Inv convert eid data failed for %d, err 0x%x\n", (int)i, (unsigned)rc);
      continue;
    }
    cont.rack = pair[0];
    cont.slot = pair[1];
    cont.controller = ctrl_idx;
    cont.present |= MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT | MORL_EID_HAS_CTRL;
  }
  return 0;
}

int optics_driver_parse_lc_xml_file(uint32_t card_idx, uint32_t ctrl_idx) {
  optics_driver_ctx &ctx = *optics_get_driver_ctx();
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  Optics_Ctrl_ctx *ctrl = optics_ctrl_by_idx((int)card_idx, ctrl_idx);
  if (card == nullptr || ctrl == nullptr) {
    INV_ERR("Parse XML file: no card %d controller %d\n", (int)card_idx, (int)ctrl_idx);
    return CERR_POSIX_EINVAL;
  }
  INV_TRACE("Parse XML file called for pd_hw_type %d\n", (int)card->board_type);
  int status = 0;
  if (is_hook_board(card->board_type)) {
    // The hook is an optional function whose address is NULL when the platform does not supply it.
    // The status then stays 0 and the steps after it run as usual.
    if (optics_driver_parse_lc_xml_file_quorvel == nullptr) {
      INV_TRACE("No QV parse lc xml func\n");
    } else if ((status = optics_driver_parse_lc_xml_file_quorvel(card_idx, ctrl_idx)) != 0) {
      INV_ERR("Optics driver parse lc xml failed\n");
    }
  } else {
    status = generic_parse(ctx, *card, *ctrl, card_idx, ctrl_idx);
  }
  // Cages and LEDs are read even when the parse above reported an error. Both use the controller's
  // handle, so they must come after the step that opens the description.
  parse_cages(*card, *ctrl, card_idx, ctrl_idx);
  parse_leds(*card, *ctrl, ctrl_idx);
  return parse_fpd(ctx, ctrl_idx, status);
}

int optics_driver_parse_optics_xml_file(uint32_t pi_hw_type, uint32_t pd_hw_type, uint8_t subtype, const char *pid,
                                        optics_ctx *port) {
  INV_TRACE("optics_driver_parse_optics_xml_file PID (%s) PI %d pd %d subtype %d\n", text_or_empty(pid),
            (int)pi_hw_type, (int)pd_hw_type, (int)subtype);
  if (port == nullptr || port->controller == nullptr || port->controller->card == nullptr) return CERR_POSIX_EINVAL;
  const optics_card_ctx &card = *port->controller->card;
  inv_parser_open_req req;
  memset(&req, 0, sizeof req);
  req.pi_hw_type = pi_hw_type;
  req.pd_hw_type = pd_hw_type;
  // Copies at most INV_PARSER_PID_MAX - 1 bytes. The cleared request supplies the terminating
  // zero, which the %s of the trace below relies on. A longer PID is cut, and a NULL one is left
  // empty.
  if (pid != nullptr) memcpy(req.pid, pid, strnlen(pid, INV_PARSER_PID_MAX - 1));
  req.slot = port->logical_slot;
  uint16_t pair[2];
  rack_slot_of(card, 0, pair);
  const uint32_t rack = pair[0];
  void *h = inv_parser_hal_open_file(&req);
  if (h == nullptr) {
    INV_ERR("Failed to parse optics xml file for pi_hw_type %d, pd_hw_type %d pid %s, slot:%d\n", (int)pi_hw_type,
            (int)pd_hw_type, req.pid, (int)req.slot);
    return CERR_POSIX_EINVAL;
  }
  // From here on each return closes the description. The port keeps converted ids, not the handle,
  // so nothing needs it open afterwards.
  DescriptionCloser closer{h};
  int status = 0;
  long query_rc = 0;
  // A failed module query ends the parse before any sensor is touched. A failed IDPROM query gives
  // the same result, but by then the module and sensor ids are already stored in the port and stay
  // there.
  if (!first_of_query(h, subtype, port->module_eid, rack, "Failed to get eids for Optics Modules, error: %ld\n",
                      "Inv util eid to morl eid failed, err 0x%x\n", status, query_rc))
    return CERR_POSIX_EINVAL;
  // These steps must come before the array steps: they overwrite the status, while the array steps
  // only ever set it to CERR_POSIX_EFAULT. In the other order a good voltage or temperature lookup
  // would wipe out a bias or power conversion error.
  for (const SensorStep &s : kSingleSteps) single_sensor_step(h, *port, rack, s, status);
  for (const SensorStep &s : kArraySteps) array_sensor_step(h, *port, rack, s, status);
  if (!first_of_query(h, kThirdIdprom, port->idprom_eid, rack, "Failed to get eids for Optics IDPROM, error: %ld\n",
                      "Convert to morl eid failed, err 0x%x\n", status, query_rc)) {
    kq_syslog(3, "ERR: Failed to get eids for Optics IDPROM, error: %ld", query_rc);
    return CERR_POSIX_EINVAL;
  }
  return status;
}

}  // extern "C"
