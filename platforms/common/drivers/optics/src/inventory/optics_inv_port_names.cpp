// Port entities in the inventory: the interface name of each entity of a port's entity-id table, and which of
// them are visible for the speed and breakout the port runs. Runs on the inventory thread only.
#include <stdio.h>
#include <string.h>

#include "hostos/cpmi/cpmi.h"
#include "optics_inv_internal.h"
#include "optics_inventory.h"
#include "optics_speed.h"

namespace {

// These two repeat the definitions in optics_inv_internal.h token for token. The preprocessor
// accepts a second definition only while both are identical, so a change has to be made in both
// places.
#define INV_TRACE(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

// Marks a slot whose name has no subport; build_name then passes four numbers instead of five.
constexpr uint32_t kNoSubport = 0xffffffffu;
// Room for the longest name of the table: FourHundredGigE is 15 characters, five numbers take at
// most 11 each and four slashes join them, so 74 characters and the terminator fit. A longer
// format would be cut by snprintf, not overrun the buffer.
constexpr uint32_t kNameSize = 80;
using namespace optics_inv::speeds;

// Name format and subport number of each slot of the entity-id table.
struct SlotName {
  const char *fmt;
  // Must agree with fmt: a five-number format paired with kNoSubport would make snprintf read an
  // argument that was not passed.
  uint32_t subport;
};
#define MAIN4 "%d/%d/%d/%d"
#define SUB5 "%d/%d/%d/%d/%d"
// The row position is the slot number, since Cascade::name and set_port_params index this table
// with the same slot they pass to optics_port_eid. Reordering rows would give entities each
// other's names. A five-number row with rack 0, slot 1, controller 0, port 5 and subport 2 gives,
// for 100G, HundredGigE0/1/0/5/2.
constexpr SlotName kSlotNames[OPTICS_INV_PORT_EIDS] = {
    {"FourHundredGigE" MAIN4, kNoSubport}, {"EightHundredGigE" MAIN4, kNoSubport},
    {"TwoHundredGigE" MAIN4, kNoSubport},  {"HundredGigE" MAIN4, kNoSubport},
    {"FortyGigE" MAIN4, kNoSubport},       {"TenGigE" MAIN4, kNoSubport},
    {"TwentyFiveGigE" MAIN4, kNoSubport},  {"FiftyGigE" MAIN4, kNoSubport},
    {"TenGigE" SUB5, 0},                   {"TenGigE" SUB5, 1},
    {"TenGigE" SUB5, 2},                   {"TenGigE" SUB5, 3},
    {"TwentyFiveGigE" SUB5, 0},            {"TwentyFiveGigE" SUB5, 1},
    {"TwentyFiveGigE" SUB5, 2},            {"TwentyFiveGigE" SUB5, 3},
    {"FiftyGigE" SUB5, 0},                 {"FiftyGigE" SUB5, 1},
    {"HundredGigE" SUB5, 0},               {"HundredGigE" SUB5, 1},
    {"HundredGigE" SUB5, 2},               {"HundredGigE" SUB5, 3},
    {"HundredGigE" SUB5, 4},               {"HundredGigE" SUB5, 5},
    {"HundredGigE" SUB5, 6},               {"HundredGigE" SUB5, 7},
    {"TwoHundredGigE" SUB5, 0},            {"TwoHundredGigE" SUB5, 1},
    {"FourHundredGigE" SUB5, 0},           {"FourHundredGigE" SUB5, 1},
    {"GigabitEthernet" MAIN4, kNoSubport}, {"OpticalChannel" MAIN4, kNoSubport},
};
#undef MAIN4
#undef SUB5

// Name mode's order, and the order in which it hides (every slot but the optical channel).
constexpr uint8_t kNameOrder[OPTICS_INV_PORT_EIDS] = {
    OPTICS_EID_800G, OPTICS_EID_400G, OPTICS_EID_200G, OPTICS_EID_100G, OPTICS_EID_40G, OPTICS_EID_10G,
    OPTICS_EID_25G,  OPTICS_EID_50G,  OPTICS_EID_1G,   OPTICS_EID_OPTICAL_CHANNEL,
    8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
// The optical channel is left out, so name mode never changes its visibility. Every other slot has
// to be listed, because visibility_by_name hides exactly what stands here before it shows the
// entities of the current speed.
constexpr uint8_t kHideOrder[OPTICS_INV_PORT_EIDS - 1] = {
    OPTICS_EID_400G, OPTICS_EID_800G, OPTICS_EID_200G, OPTICS_EID_100G, OPTICS_EID_40G, OPTICS_EID_10G,
    OPTICS_EID_25G,  OPTICS_EID_50G,  OPTICS_EID_1G,
    8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

// The main entity of a speed, -1 for none (speed 0), -2 for a speed the table does not know.
int main_slot_of(uint32_t speed) {
  switch (speed) {
    // The two negative answers are handled differently by visibility_by_name: -1 shows nothing and
    // succeeds, -2 is traced and returned as CERR_POSIX_EINVAL.
    case 0: return -1;
    case k1G: return OPTICS_EID_1G;
    case k10G: return OPTICS_EID_10G;
    case k25G: return OPTICS_EID_25G;
    case k40G: return OPTICS_EID_40G;
    case k50G: return OPTICS_EID_50G;
    case k100G: return OPTICS_EID_100G;
    case k200G: return OPTICS_EID_200G;
    case k400G: return OPTICS_EID_400G;
    case k800G: return OPTICS_EID_800G;
    default: return -2;
  }
}

// The subport entities a breakout type shows in name mode: first slot and count (count 0: unsupported).
struct BoRun {
  uint8_t first, count;
};
// The result is a run of neighbouring slots that visibility_by_name walks from first upward, so it
// relies on the subports of a speed lying next to each other in the entity-id table.
// OPTICS_BO_3X100, for example, yields 100G subports 0, 1 and 2.
BoRun breakout_run(uint32_t bo) {
  switch (bo) {
    case OPTICS_BO_4X10: return {OPTICS_EID_BO_10G, 4};
    case OPTICS_BO_4X25: return {OPTICS_EID_BO_25G, 4};
    case OPTICS_BO_2X50: return {OPTICS_EID_BO_50G, 2};
    case OPTICS_BO_GAUI_2X100:
    case OPTICS_BO_2X100: return {OPTICS_EID_BO_100G, 2};
    case OPTICS_BO_4X100: return {OPTICS_EID_BO_100G, 4};
    // Eight slots from the first 50G subport on: the two 50G subports, then 100G subports 0-5.
    case OPTICS_BO_8X50: return {OPTICS_EID_BO_50G, 8};
    case OPTICS_BO_1X100: return {OPTICS_EID_BO_100G, 1};
    case OPTICS_BO_3X100: return {OPTICS_EID_BO_100G, 3};
    case OPTICS_BO_8X100: return {OPTICS_EID_BO_100G, 8};
    case OPTICS_BO_CFG_ONLY: return {OPTICS_EID_BO_400G, 2};
    case OPTICS_BO_2X200: return {OPTICS_EID_BO_200G, 2};
    default: return {0, 0};
  }
}

// 100G subports of a breakout type.
uint8_t bo_100g_count(uint32_t bo) {
  // Used by optics_inv_get_inuse_eid, which asks only for a non-zero breakout type.
  // OPTICS_BO_4X100 has no case of its own and takes its 4 from the default.
  switch (bo) {
    case OPTICS_BO_GAUI_2X100:
    case OPTICS_BO_2X100: return 2;
    case OPTICS_BO_1X100: return 1;
    case OPTICS_BO_3X100: return 3;
    default: return 4;
  }
}

bool populated(const inv_eid *e) {
  // The null test comes first because the other two look into the id. An id without levels counts
  // as unpopulated even when it passes the sanity check.
  return e != nullptr && inv_util_sanitize_eid(e) == INV_UTIL_OK && e->level_count != 0;
}

void *cpmi_handle() { return reinterpret_cast<void *>((uintptr_t)optics_get_driver_ctx()->cpmi_handle); }

// The interface name from a slot's format; subport kNoSubport: the format takes four numbers. The formats are
// the table's own.
void build_name(char (&buf)[kNameSize], const char *fmt, uint32_t rack, uint32_t slot, uint32_t ctrl, uint32_t port,
                uint32_t subport) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (subport == kNoSubport)
    snprintf(buf, sizeof buf, fmt, (int)rack, (int)slot, (int)ctrl, (int)port);
  else
    snprintf(buf, sizeof buf, fmt, (int)rack, (int)slot, (int)ctrl, (int)port, (int)subport);
#pragma GCC diagnostic pop
}

// Sends one request about an entity: the zeroed request gets the converted id and what fill adds; the service's
// answer, or the conversion's when it failed (nothing is sent then). The converted id is released after a send.
template <typename Req, typename Fill>
uint32_t send_converted(const inv_eid *eid, Fill fill, int (*send)(void *, const Req *, const inv_eid *)) {
  morl_eid id{};
  const int conv = inv_util_convert_eid_to_morl_eid(eid, &id);
  // Callers get conversion and service failures through the same return value and cannot tell them
  // apart by it.
  if (conv != INV_UTIL_OK) return (uint32_t)conv;
  Req req;
  // Fields that fill does not set go out as zero, including the flag bits of values the request
  // does not carry.
  memset(&req, 0, sizeof req);
  req.eid = id;
  fill(req);
  const int rc = send(cpmi_handle(), &req, eid);
  // req.eid is a copy of id and shares its allocated tail, so the release has to wait until the
  // send has returned and must happen once, through id alone.
  inv_util_free_morl_tsi(&id);
  return (uint32_t)rc;
}

uint32_t send_name(const inv_eid *eid, const char *name) {
  return send_converted<cpmi_eid_name_req>(
      eid,
      [name](cpmi_eid_name_req &r) {
        // Borrows the caller's buffer, which stays alive through the send because both callers
        // keep it on their own stack until send_name returns.
        r.name = name;
        r.flags = CPMI_EID_NAME_PRESENT;
      },
      cpmi_update_eid_name);
}

// Where a port sits for the PD calls and its names.
struct PdPortPlace {
  optics_card_ctx *card;
  Optics_Ctrl_ctx *ctrl;
  optics_pd_ctrl_id key;
  uint8_t index;       // port index given to set_port_params
  uint32_t name_ctrl;  // controller and port number its interface names carry
  uint32_t name_port;
};

// Fails when the record is not linked to a controller and a card, and leaves the rest of out
// unfilled then. The caller has to rule out a null p first, as set_port_params does.
bool place_of(uint8_t ctrl_idx, uint8_t port_idx, const optics_ctx *p, PdPortPlace &out) {
  if (p->controller == nullptr || p->controller->card == nullptr) return false;
  out.ctrl = p->controller;
  out.card = p->controller->card;
  out.key = optics_pd_key(out.card, ctrl_idx);
  out.index = port_idx;
  // Defaults for a controller without a location operation: names carry controller 0 and the plain
  // port index.
  out.name_ctrl = 0;
  out.name_port = port_idx;
  if (auto loc = (optics_pd_port_location_get_fn)out.ctrl->pd_ctrl_ops[OPTICS_CTRL_OP_PORT_LOCATION_GET]) {
    // Zeroed so that a word the platform does not write reads as 0. The first word is not used;
    // the second and third become the controller and port numbers in the names.
    uint32_t words[3] = {0, 0, 0};
    loc(out.key, port_idx, words);
    out.name_ctrl = words[1];
    out.name_port = words[2];
  }
  return true;
}

// The port's running speed: the card's answer, else its default speed.
uint32_t running_speed(const optics_card_ctx *card, optics_pd_ctrl_id key, uint8_t port, const optics_ctx *p) {
  // The first entry of card_ops2 is the speed getter, and a card may leave it empty.
  if (auto get = (optics_pd_port_speed_get_fn)card->card_ops2[0]) return get(key, port);
  return p->default_speed;
}

// Whether the card answers a capability query with a non-zero answer.
bool cap_answer(const optics_card_ctx *card, optics_pd_ctrl_id key, uint8_t port, uint32_t kind) {
  auto get = (optics_pd_port_cap_get_fn)card->card_ops2[1];
  if (get == nullptr) return false;
  // The answer starts at 0 and the call's own result is not looked at, so a query that writes
  // nothing counts as "no", just like a card without the operation.
  optics_pd_port_cap cap{0, 0, kind};
  get(key, port, &cap);
  return cap.answer != 0;
}

// ---- Positional naming ----

enum class Text { M1, M2, S1, S2, OCH };

// Names a port's entities by position, when name mode is off. It enters at the block of the
// running speed and falls through to the slower ones, along two separate ladders: 400G, 200G,
// 100G, 40G and 50G, 25G, 10G, 1G.
class Cascade {
 public:
  // Keeps a reference to the place, so the object must not outlive it; set_port_params uses it
  // within one expression.
  Cascade(const PdPortPlace &pl, optics_ctx *p, uint32_t speed) : pl_(pl), p_(p), speed_(speed) {}

  // 0 when every name of the speed's blocks went, else the first failure's code.
  uint32_t run() {
    enum { B400, B200, B100, B40, B50, B25, B10, B1 } start;
    switch (speed_) {
      case k400G: start = B400; break;
      case k200G: start = B200; break;
      case k100G: start = B100; break;
      case k40G: start = B40; break;
      case k50G: start = B50; break;
      case k25G: start = B25; break;
      case k10G: start = B10; break;
      case k1G: start = B1; break;
      // Covers 0 and 800G too: nothing is named and 0 is returned, so set_port_params marks the
      // names as set and continues with visibility.
      default: INV_ERR("Speed unknown in set_port_params for port %d\n", pl_.index); return 0;
    }
    uint32_t rc = 0;
    // The fall-through between cases is what names the slower entities, so case order matters. A
    // 100G port gets its 100G, 50G subport and 25G names here, then 40G and 10G from the next
    // block.
    switch (start) {
      case B400:
        if ((rc = name(OPTICS_EID_400G, Text::M1, true)) != 0) return rc;
        for (uint32_t s = 0; s < 2; ++s) {
          // The 200G subports are optional: an unpopulated one is traced and skipped, whereas a
          // failed send ends the naming. Slots named without this check hand the conversion
          // whatever the table holds, and its error ends the naming as well.
          if (!populated(slot(OPTICS_EID_BO_200G + s))) {
            INV_ERR("Skipping 200G BO EID population for port %d controller %d due to eid sanity failure \n",
                    pl_.index, (int)pl_.name_ctrl);
            continue;
          }
          if ((rc = name(OPTICS_EID_BO_200G + s, Text::S1, true)) != 0) return rc;
        }
        if ((rc = names(OPTICS_EID_BO_100G, 4, Text::S1, true)) != 0) return rc;
        [[fallthrough]];
      case B200:
        if (!populated(slot(OPTICS_EID_OPTICAL_CHANNEL)))
          INV_ERR("Skipping optical channel EID population for port %d controller %d due to eid sanity failure \n",
                  pl_.index, (int)pl_.name_ctrl);
        else if ((rc = name(OPTICS_EID_OPTICAL_CHANNEL, Text::OCH, true)) != 0)
          return rc;
        if (!populated(slot(OPTICS_EID_200G)))
          INV_ERR("Skipping 200G EID population for port %d controller %d due to eid sanity failure \n", pl_.index,
                  (int)pl_.name_ctrl);
        else if ((rc = name(OPTICS_EID_200G, Text::M1, false)) != 0)
          return rc;
        // The speed test keeps a 400G port, which falls through here, from naming 100G subports
        // again after its own block named four. A port running at 200G gets two.
        if (speed_ == k200G && (rc = names(OPTICS_EID_BO_100G, 2, Text::S1, true)) != 0) return rc;
        [[fallthrough]];
      case B100:
        if ((rc = name(OPTICS_EID_100G, Text::M1, false)) != 0) return rc;
        // Same guard as in the 200G block: a port that came from a faster speed has its 100G
        // subports behind it. At 100G itself they are named only when the card reports the
        // capability.
        if (speed_ == k100G && cap(OPTICS_PD_CAP_KIND_4X100) &&
            (rc = names(OPTICS_EID_BO_100G, 4, Text::S1, true)) != 0)
          return rc;
        if ((rc = names(OPTICS_EID_BO_50G, 2, Text::S1, true)) != 0) return rc;
        // An unpopulated 25G entity is tolerated on this ladder, while the 25G block of the other
        // ladder sends its name without asking.
        if (!populated(slot(OPTICS_EID_25G))) {
          INV_ERR("Skipping 25G QSA EID population for port %d controller %d due to eid sanity failure \n", pl_.index,
                  (int)pl_.name_ctrl);
        } else {
          INV_TRACE("Sanity passed for 25G qsa port %d/%d\n", (int)pl_.name_ctrl, (int)pl_.name_port);
          if ((rc = name(OPTICS_EID_25G, Text::M1, false)) != 0) return rc;
        }
        if (cap(OPTICS_PD_CAP_KIND_5) && (rc = names(OPTICS_EID_BO_25G, 4, Text::S1, false)) != 0) return rc;
        [[fallthrough]];
      case B40:
        if ((rc = name(OPTICS_EID_40G, Text::M1, false)) != 0) return rc;
        if ((rc = name(OPTICS_EID_10G, Text::M2, false)) != 0) return rc;
        if (cap(OPTICS_PD_CAP_KIND_3) && (rc = names(OPTICS_EID_BO_10G, 4, Text::S2, false)) != 0) return rc;
        // Ends the first ladder. Falling on into the 50G block would name the 50G and 1G main
        // entities and repeat 25G and 10G.
        return 0;
      case B50:
        if ((rc = name(OPTICS_EID_50G, Text::M1, false)) != 0) return rc;
        [[fallthrough]];
      case B25:
        if ((rc = name(OPTICS_EID_25G, Text::M1, false)) != 0) return rc;
        [[fallthrough]];
      case B10:
        if ((rc = name(OPTICS_EID_10G, Text::M2, false)) != 0) return rc;
        [[fallthrough]];
      case B1: return name(OPTICS_EID_1G, Text::M2, false);
    }
    return 0;
  }

 private:
  inv_eid *slot(uint32_t idx) const { return optics_port_eid(p_, idx); }
  bool cap(uint32_t kind) const { return cap_answer(pl_.card, pl_.key, pl_.index, kind); }

  uint32_t names(uint32_t first, uint32_t count, Text text, bool index_port) {
    // Stops at the first failure, leaving the names already sent in place. They are sent again
    // when set_port_params next runs, because the port is not marked as named.
    for (uint32_t i = 0; i < count; ++i)
      if (const uint32_t rc = name(first + i, text, index_port)) return rc;
    return 0;
  }

  // index_port: the name carries the port index instead of the interface's port number.
  uint32_t name(uint32_t idx, Text text, bool index_port) {
    const SlotName &sn = kSlotNames[idx];
    char buf[kNameSize];
    // With port index 5 and interface port number 12, index_port puts 5 into the name and its
    // absence puts 12.
    build_name(buf, sn.fmt, pl_.card->rack, pl_.card->slot, pl_.name_ctrl,
               index_port ? pl_.index : pl_.name_port, sn.subport);
    const inv_eid *e = slot(idx);
    const uint32_t rc = send_name(e, buf);
    const int port = pl_.index, sub = (int)sn.subport;
    if (rc != 0) {
      // The text kind chooses the wording of the trace and has no influence on the name or the
      // result.
      if (text == Text::OCH)
        INV_ERR("Inv set eid name for Optical Channel port %d ifname %s failed, err - 0x%x\n", port, buf, rc);
      else if (text == Text::S1 || text == Text::S2)
        INV_ERR("Inv set eid name for port %d bport %d ifname %s failed, err - 0x%x\n", port, sub, buf, rc);
      else
        INV_ERR("Inv set eid name for port %d ifname %s failed, err - 0x%x\n", port, buf, rc);
      return rc;
    }
    const char *id = inv_util_dump_inv_eid_to_string(e);
    switch (text) {
      case Text::M1: INV_TRACE("Inv set eid name for port %d ifname %s eid %s passed\n", port, buf, id); break;
      case Text::M2: INV_TRACE("Inv set eid name for port %difname %s eid %s passed\n", port, buf, id); break;
      case Text::S1:
        INV_TRACE("Inv set eid name for port %d bport %d ifname %s eid %s passed\n", port, sub, buf, id);
        break;
      case Text::S2:
        INV_TRACE("Inv set eid name for port %d bport %d eid %s ifname %s passed\n", port, sub, id, buf);
        break;
      case Text::OCH:
        INV_TRACE("Inv set eid name for optical channel port %d ifname %s eid %s passed\n", port, buf, id);
        break;
    }
    return 0;
  }

  const PdPortPlace &pl_;
  optics_ctx *p_;
  uint32_t speed_;
};

// ---- Visibility ----

const char *hide_word(uint8_t hide) { return hide != 0 ? "hide" : "unhide"; }

// Hides or shows one slot with the name-mode traces.
uint32_t set_hidden_traced(const optics_ctx *p, const inv_eid *e, uint8_t hide) {
  const uint32_t rc = optics_inv_set_eid_hidden(e, hide);
  if (rc != 0)
    INV_ERR("Inv set %s for port %d failed, rc 0x%x EID:%s\n", hide_word(hide), p->port, rc,
            inv_util_dump_inv_eid_to_string(e));
  else
    INV_TRACE("Inv set %s for port %d. EID:%s\n", hide_word(hide), p->port, inv_util_dump_inv_eid_to_string(e));
  return rc;
}

// Name mode's visibility: hide all listed slots, then show the main entity of the speed or the
// subports of the breakout. Because everything is hidden first, nothing of an earlier speed stays
// visible, and no record of the previous state is needed.
uint32_t visibility_by_name(optics_ctx *p) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Stored before any slot is touched, since the choice of the main entity below reads it back.
  p->inuse_speed = ctx->port_speed_cap != 0 ? optics_get_port_speed(p->controller->pd_hw_type, p) : p->if_speed;
  for (uint8_t idx : kHideOrder) {
    const inv_eid *e = optics_port_eid(p, idx);
    if (!populated(e)) continue;
    if (const uint32_t rc = set_hidden_traced(p, e, 1)) return rc;
  }
  if (p->bo_type == OPTICS_BO_NONE) {
    const int main = main_slot_of(p->inuse_speed);
    // The hiding above has already taken effect, so a port with an unsupported speed ends with its
    // listed entities hidden. The same holds for an unsupported breakout below.
    if (main == -2) {
      INV_ERR("Port %d, unsupported inuse speed %d\n", p->port, (int)p->inuse_speed);
      return CERR_POSIX_EINVAL;
    }
    const inv_eid *e = main >= 0 ? optics_port_eid(p, (uint32_t)main) : nullptr;
    INV_TRACE("Port %d, Unhide main interface with inuse speed %d, EID: %s\n", p->port, (int)p->inuse_speed,
              e != nullptr ? inv_util_dump_inv_eid_to_string(e) : "");
    // Speed 0 has no main entity and arrives here with a null pointer; like an unpopulated entity
    // it counts as success with nothing shown.
    if (!populated(e)) return 0;
    return set_hidden_traced(p, e, 0);
  }
  const BoRun run = breakout_run(p->bo_type);
  if (run.count == 0) {
    INV_ERR("Port %d, unsupported breakout %d\n", p->port, (int)p->bo_type);
    return CERR_POSIX_EINVAL;
  }
  for (uint32_t s = 0; s < run.count; ++s) {
    const inv_eid *e = optics_port_eid(p, run.first + s);
    INV_TRACE("Port %d, Unhide breakout interface. BO type %d Subport %d EID: %s\n", p->port, (int)p->bo_type, (int)s,
              inv_util_dump_inv_eid_to_string(e));
    if (!populated(e)) continue;
    if (const uint32_t rc = set_hidden_traced(p, e, 0)) return rc;
  }
  return 0;
}

// Position mode's steps. The first is used while the port has no speed in use, the other two as a
// pair on later calls. They differ in the hide flag and the trace wording.
enum class Step { first_unhide, later_hide, later_unhide };

// Hides or shows what optics_inv_get_inuse_eid gives now.
uint32_t apply_inuse(optics_ctx *p, Step step) {
  const uint8_t hide = step == Step::later_hide ? 1 : 0;
  uint8_t count = 0;
  // The lookup depends on inuse_speed and eid_breakout_type as they are stored now, so the caller
  // decides which entity is meant by when it updates those fields.
  const inv_eid *e = optics_inv_get_inuse_eid(p, &count);
  const int speed = (int)p->inuse_speed;
  if (e == nullptr) {
    if (step == Step::later_unhide)
      INV_ERR("Unable to get the EID to unhide for port %d speed %d eid:%s\n", p->port, speed, "");
    else
      INV_ERR("Unable to get the EID to unhide for port %d speed %d\n", p->port, speed);
    return CERR_POSIX_EINVAL;
  }
  // A count of 0 means one main entity, not an empty result; that is the null pointer handled
  // above.
  if (count == 0) {
    const uint32_t rc = optics_inv_set_eid_hidden(e, hide);
    const char *id = inv_util_dump_inv_eid_to_string(e);
    if (rc != 0) {
      INV_ERR("Inv unhide eid for port %d and speed %dfailed, err - 0x%x eid:%s\n", p->port, speed, rc, id);
      return rc;
    }
    if (hide != 0)
      INV_TRACE("Inv unhide eid for port %d and speed %d eid:%s success \n", p->port, speed, id);
    else
      INV_TRACE("Inv unhide eid for port %d and speed %d eid:%s success\n", p->port, speed, id);
    return 0;
  }
  for (uint32_t s = 0; s < count; ++s) {
    // Relies on the subport entities being adjacent in the port's table. A failure part way leaves
    // the earlier subports already changed.
    const inv_eid *sub = e + s;
    const uint32_t rc = optics_inv_set_eid_hidden(sub, hide);
    const char *id = inv_util_dump_inv_eid_to_string(sub);
    if (rc != 0) {
      INV_ERR("Inv set BO for port %d, bport %d, rc 0x%x eid:%s\n", p->port, (int)s, rc, id);
      return rc;
    }
    INV_TRACE("Inv set BO for port %d, bport %d, rc 0x%x eid:%s\n", p->port, (int)s, rc, id);
  }
  return 0;
}

// The order of the tests is the priority: the driver-wide speed capability, the interface speed, a
// changed configured speed, the present module's speed, the default speed and last the card's
// running speed.
uint32_t positional_speed(const PdPortPlace &pl, const optics_ctx *p) {
  if (optics_get_driver_ctx()->port_speed_cap != 0)
    return optics_get_port_speed(pl.ctrl->pd_hw_type, const_cast<optics_ctx *>(p));
  if (p->default_speed != 0 && p->speed_cap == 0 && p->skip_intf_create == 0) return p->if_speed;
  if (p->is_speed_changed != 0) return p->config_speed;
  if ((p->state & ~1u) == OPTICS_STATE_PRESENT) {
    // Stays 0 when the port has no such operation. optics_inv_get_inuse_eid knows no entity for 0,
    // so set_port_params then answers CERR_POSIX_EINVAL.
    uint32_t speed = 0;
    if (auto get = (optics_pd_port_u32_out_fn)p->pd_port_ops[OPTICS_PORT_OP_GET_OPTICS_SPEED])
      get(pl.key, pl.index, &speed);
    return speed;
  }
  if (p->default_speed != 0) return p->default_speed;
  return running_speed(pl.card, pl.key, pl.index, p);
}

uint32_t visibility_by_position(const PdPortPlace &pl, optics_ctx *p) {
  const uint32_t speed = positional_speed(pl, p);
  INV_TRACE("Port %d optics->ifspeed %d ifspeed %d is_speed change %d config_speed %d BO type %d\n", p->port,
            (int)p->if_speed, (int)speed, (int)p->is_speed_changed, (int)p->config_speed, (int)p->bo_type);
  // Speed 0 means no entity has been shown for this port yet, so there is nothing to hide. This
  // path uses eid_breakout_type as it stands; only the later path copies bo_type into it.
  if (p->inuse_speed == 0) {
    p->inuse_speed = speed;
    return apply_inuse(p, Step::first_unhide);
  }
  // Must run before the two assignments below, because it finds the old entity through the old
  // speed and breakout. A failure returns with both fields unchanged, so the next call tries the
  // same hide again. Going from 100G without breakout to 10G with OPTICS_BO_4X10 on a port running
  // at 100G hides the 100G main entity, then shows four 10G subports.
  if (const uint32_t rc = apply_inuse(p, Step::later_hide)) return rc;
  p->inuse_speed = speed;
  p->eid_breakout_type = p->bo_type;
  return apply_inuse(p, Step::later_unhide);
}

}  // namespace

extern "C" {

void optics_inv_set_eid_name(const char *fmt, uint32_t rack, uint32_t slot, uint32_t ctrl, uint32_t port,
                             uint32_t subport, const inv_eid *eid) {
  // Name mode walks the whole slot table, including slots this port does not have, so the check
  // belongs here and a skipped slot leaves no trace.
  if (!populated(eid)) return;
  char buf[kNameSize];
  build_name(buf, fmt, rack, slot, ctrl, port, subport);
  const uint32_t rc = send_name(eid, buf);
  if (rc == 0)
    INV_TRACE("Inv set eid name for port %d subport %d eid %s ifname %s passed\n", (int)port, (int)subport,
              inv_util_dump_inv_eid_to_string(eid), buf);
  else
    INV_ERR("Inv set eid name for port %d subport %d ifname %s failed, err - 0x%x\n", (int)port, (int)subport, buf,
            rc);
}

uint32_t optics_inv_set_eid_hidden(const inv_eid *eid, uint8_t hide) {
  return send_converted<cpmi_eid_base_data_req>(
      eid,
      [hide](cpmi_eid_base_data_req &r) {
        r.hidden = hide;
        r.flags = CPMI_BASE_HIDDEN_PRESENT;
      },
      cpmi_update_eid_base_data);
}

inv_eid *optics_inv_get_inuse_eid(optics_ctx *p, uint8_t *count) {
  if (p == nullptr) return nullptr;
  if (count != nullptr) *count = 0;
  // The breakout the visible entities were chosen with, not the configured bo_type, so that
  // visibility_by_position can still find the old entities after bo_type has changed.
  const uint32_t b = p->eid_breakout_type, t = p->pd_port_type;
  // On these port types 25G and 50G resolve to the main entity whatever the breakout; the other
  // speeds do not look at this.
  const bool no_breakout_type = t == 8 || t == 13 || t == 14;
  // r is the speed the port runs at as a whole, against which the speed in use is compared: a
  // lower speed in use can mean subports. It stays at the default speed when the record has no
  // card to ask.
  uint32_t r = p->default_speed;
  optics_card_ctx *card = p->controller != nullptr ? p->controller->card : nullptr;
  optics_pd_ctrl_id key = 0;
  if (card != nullptr) {
    key = optics_pd_key(card, p->controller->idx);
    r = running_speed(card, key, p->port, p);
  }
  auto subports = [&](uint32_t first, uint8_t n) {
    // count is optional, but a caller that passes none cannot tell the first subport from a main
    // entity.
    if (count != nullptr) *count = n;
    return optics_port_eid(p, first);
  };
  switch (p->inuse_speed) {
    case k1G: return optics_port_eid(p, OPTICS_EID_1G);
    case k10G:
      // With a breakout set, a port running at 40G yields the four 10G subports, while one running
      // at 10G or 25G yields the 10G main entity.
      if (b != 0 && r != k10G && r != k25G) return subports(OPTICS_EID_BO_10G, 4);
      return optics_port_eid(p, OPTICS_EID_10G);
    case k25G:
      if (no_breakout_type || r == k25G || b == 0) return optics_port_eid(p, OPTICS_EID_25G);
      return subports(OPTICS_EID_BO_25G, 4);
    case k40G: return optics_port_eid(p, OPTICS_EID_40G);
    case k50G:
      // Unlike 25G, the breakout is not consulted: 50G in use on a port running at 100G gives the
      // two 50G subports.
      if (no_breakout_type || r == k50G) return optics_port_eid(p, OPTICS_EID_50G);
      return subports(OPTICS_EID_BO_50G, 2);
    case k100G:
      // A port running at 400G with OPTICS_BO_3X100 and 100G in use yields three 100G subports.
      if (r != k100G && b != 0) return subports(OPTICS_EID_BO_100G, bo_100g_count(b));
      // With a breakout set, this is reached only when the port itself runs at 100G. Subports are
      // then chosen only if 100G is also its default speed and the card reports the 4x100G
      // capability.
      if (p->default_speed == k100G && b != 0 && card != nullptr &&
          cap_answer(card, key, p->port, OPTICS_PD_CAP_KIND_4X100))
        return subports(OPTICS_EID_BO_100G, bo_100g_count(b));
      return optics_port_eid(p, OPTICS_EID_100G);
    case k200G:
      if (b == OPTICS_BO_2X200) return subports(OPTICS_EID_BO_200G, 2);
      return optics_port_eid(p, OPTICS_EID_200G);
    case k400G: return optics_port_eid(p, OPTICS_EID_400G);
    case k800G: return optics_port_eid(p, OPTICS_EID_800G);
    default: return nullptr;
  }
}

// Names the entities if that has not been done, then sets their visibility. lc_eid_by_name selects
// name mode or position mode for both halves, and the naming comes first so that an entity is not
// shown before its name was sent.
uint32_t set_port_params(uint8_t ctrl, uint8_t port, optics_ctx *optics) {
  PdPortPlace pl{};
  if (optics == nullptr || !place_of(ctrl, port, optics, pl)) {
    INV_ERR("Null optics sent to function for port %d\n", port);
    return CERR_POSIX_EINVAL;
  }
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Every slot is tried and failures are only traced, so the port counts as named afterwards even
  // if some names were refused.
  if (optics->eid_names_set == 0 && ctx->lc_eid_by_name != 0) {
    for (uint8_t idx : kNameOrder) {
      const SlotName &sn = kSlotNames[idx];
      optics_inv_set_eid_name(sn.fmt, pl.card->rack, pl.card->slot, pl.name_ctrl, pl.name_port, sn.subport,
                              optics_port_eid(optics, idx));
    }
    optics->eid_names_set = 1;
  }
  if (optics->eid_names_set == 0) {
    const uint32_t speed = running_speed(pl.card, pl.key, port, optics);
    // Returning before the mark is set makes the next call start the naming over, and visibility
    // is left untouched until all names have gone through.
    if (const uint32_t rc = Cascade(pl, optics, speed).run()) return rc;
    optics->eid_names_set = 1;
  }
  if (ctx->lc_eid_by_name != 0) return visibility_by_name(optics);
  return visibility_by_position(pl, optics);
}

}  // extern "C"
