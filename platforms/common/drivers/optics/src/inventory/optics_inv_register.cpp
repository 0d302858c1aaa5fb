// Registration with the inventory service: a controller's entity ids, the ports' containers, the modules as FRUs
// and their removal, the answers to entity-id and container registrations, and the delayed re-registration of
// refused entity ids.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "optics_inv_internal.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_speed.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics_inv::block_text;
using optics_inv::handle;
using optics_inv::module_present;
using optics_inv::place_of;
using optics_inv::PortPlace;

constexpr uint32_t kMaxInvCtrl = 4;    // controllers from 4 up are not registered
// Sizes the list in optics_inv_register_all_eids, so it must not fall below the longest run in
// kEidRuns, the 22 ids of 800G.
constexpr uint32_t kEidsPerPort = 22;  // the most a port registers (800G)
// Compared with g_retry_count, which counts answers that led to a retry, not single ids.
constexpr uint32_t kRetryLimit = 100;
constexpr uint64_t kRetrySeconds = 5;
// As a port argument this selects every port of the controller, so 255 can't also be used to name
// a single port.
constexpr uint8_t kAllPorts = 0xff;

using namespace optics_inv::speeds;

// ---- Entity ids per speed ----

constexpr uint8_t kEids800G[] = {OPTICS_EID_800G,        OPTICS_EID_400G,        OPTICS_EID_BO_200G,
                                 OPTICS_EID_BO_200G + 1, OPTICS_EID_BO_100G,     OPTICS_EID_BO_100G + 1,
                                 OPTICS_EID_BO_100G + 2, OPTICS_EID_BO_100G + 3, OPTICS_EID_200G,
                                 OPTICS_EID_100G,        OPTICS_EID_BO_50G,      OPTICS_EID_BO_50G + 1,
                                 OPTICS_EID_BO_25G,      OPTICS_EID_BO_25G + 1,  OPTICS_EID_BO_25G + 2,
                                 OPTICS_EID_BO_25G + 3,  OPTICS_EID_40G,         OPTICS_EID_BO_10G,
                                 OPTICS_EID_BO_10G + 1,  OPTICS_EID_BO_10G + 2,  OPTICS_EID_BO_10G + 3,
                                 OPTICS_EID_10G};
// The order matters: kEidRuns cuts its shorter runs out of this list by offset. 40G starts at
// index 8 and takes the last 6 entries, so an id inserted before it shifts both the offset and the
// count.
constexpr uint8_t kEids200G[] = {OPTICS_EID_200G,       OPTICS_EID_100G,       OPTICS_EID_BO_50G,
                                 OPTICS_EID_BO_50G + 1, OPTICS_EID_BO_25G,     OPTICS_EID_BO_25G + 1,
                                 OPTICS_EID_BO_25G + 2, OPTICS_EID_BO_25G + 3, OPTICS_EID_40G,
                                 OPTICS_EID_BO_10G,     OPTICS_EID_BO_10G + 1, OPTICS_EID_BO_10G + 2,
                                 OPTICS_EID_BO_10G + 3, OPTICS_EID_10G};
constexpr uint8_t kEids50G[] = {OPTICS_EID_50G, OPTICS_EID_25G, OPTICS_EID_10G, OPTICS_EID_1G};

// The ids of a speed: a run of one of the lists above (400G: 800G without its first; 100G and 40G: tails of the
// 200G list; 25G, 10G, 1G: tails of the 50G list).
struct EidRun {
  uint32_t speed;
  const uint8_t *ids;
  uint32_t count;
};
// Each pointer offset and count must end exactly at the end of its list: 400G starts 1 into 22
// entries and takes 21, 100G starts 1 into 14 and takes 13. Changing a list means recomputing the
// rows that point into it.
constexpr EidRun kEidRuns[] = {
    {k800G, kEids800G, 22},     {k400G, kEids800G + 1, 21}, {k200G, kEids200G, 14},
    {k100G, kEids200G + 1, 13}, {k40G, kEids200G + 8, 6},   {k50G, kEids50G, 4},
    {k25G, kEids50G + 1, 3},    {k10G, kEids50G + 2, 2},    {k1G, kEids50G + 3, 1},
};
// The ids are single bytes, so sizeof gives the number of entries. The build stops if a list
// changes length while the counts written in kEidRuns stay the same.
static_assert(sizeof kEids800G == 22 && sizeof kEids200G == 14 && sizeof kEids50G == 4, "id lists");

// A null result is how callers learn that a speed is unknown; 0, which the speed helpers return on
// failure, has no row and so ends up here too.
const EidRun *eid_run(uint32_t speed) {
  for (const EidRun &r : kEidRuns)
    if (r.speed == speed) return &r;
  return nullptr;
}

// Depends on the numeric order of the id constants, with the breakout ids lying from
// OPTICS_EID_BO_10G up to but not including OPTICS_EID_1G. It only decides which error text is
// logged.
bool is_breakout_slot(uint8_t idx) { return idx >= OPTICS_EID_BO_10G && idx < OPTICS_EID_1G; }

// ---- Hardware type of a FRU ----

struct HwType {
  uint32_t type, subtype;
};

// Speed picks the family; for 40G and up, except 50G, the hardware generation and the module's
// first id block refine it. With a nonzero generation, 100G with format 0 and code 1 gives {16,
// 61}, any nonzero format gives {18, 61}, and 400G with code 4 gives {14, 72}. An unknown speed
// yields {0, 0}, which the caller still passes on to the XML lookup.
HwType hw_type_of(uint32_t speed, uint32_t gen, const hw_id_block &first, const optics_ctx &p) {
  switch (speed) {
    case k1G: return {4, 19};
    case k10G: return {3, 20};
    case k25G: return {9, 67};
    case k40G: return {gen == 0 ? 5u : 19u, 18};
    case k50G: return {20, 74};
    case k100G:
      if (gen == 0) return {7, 61};
      return {first.format != 0 ? 18u : first.code == 1 ? 16u : 17u, 61};
    case k200G:
    case k400G:
    case k800G:
      if (gen == 0) return {12, 72};
      return {first.code == 1 ? 21u : first.code == 4 ? 14u : 15u, 72};
    default:
      INV_ERR("Invalid speed %d port:%d for optics type %d in fru register\n", (int)speed, (int)p.port,
              (int)p.optics_type);
      return {0, 0};
  }
}

// ---- Records ----

optics_pd_ctrl_id key_of(const optics_card_ctx &card, uint32_t ctrl) { return OPTICS_PD_KEY(ctrl, card.slot); }

// Returns 0 both when the platform has no such operation and when the operation fails. Callers
// that must tell a missing operation from a speed of 0 pass has_op.
uint32_t port_op_speed(optics_pd_fn (&ops)[OPTICS_NUM_PORT_OPS], bool default_speed, optics_pd_ctrl_id key,
                       uint32_t port, bool *has_op = nullptr) {
  uint32_t v = 0;
  const auto op = default_speed ? optics_pd_port_op_get_default_speed(ops) : optics_pd_port_op_get_optics_speed(ops);
  if (has_op != nullptr) *has_op = op != nullptr;
  if (op != nullptr && op(key, port, &v) != 0) v = 0;
  return v;
}

// The pair is cleared again on failure because the platform call may have written part of it;
// callers then work with rack 0 and slot 0 instead of a half-filled answer.
void rack_slot(const optics_card_ctx &card, uint32_t ctrl, uint16_t pair[2]) {
  pair[0] = pair[1] = 0;
  if (optics_platform_get_rack_slot(card.board_type, (uint16_t)ctrl, &card.slot, &card.rack, pair) != 0)
    pair[0] = pair[1] = 0;
}

// A copy of the port's container id with rack, slot and controller filled in; the caller releases its tail.
morl_eid container_copy(const optics_card_ctx &card, uint32_t ctrl, const optics_ctx &p) {
  // A failed copy doesn't stop the request: the id is reset to empty and still gets its rack, slot
  // and controller. The presence bits are or-ed in so that those copied from the container id
  // survive.
  morl_eid e{};
  if (inv_util_copy_morl_eid_to_morl_eid(&p.container_eid, &e) != INV_UTIL_OK) e = morl_eid{};
  uint16_t pair[2];
  rack_slot(card, ctrl, pair);
  e.rack = pair[0];
  e.slot = pair[1];
  e.controller = ctrl;
  e.present |= MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT | MORL_EID_HAS_CTRL;
  return e;
}

// The key travels as the cookie of one request and must outlive the call that sends it, hence the
// heap. It comes from calloc, so release it with free. Card, controller and port are narrowed to 8
// bits, and a null return means out of memory.
optics_inv_key *new_key(uint32_t card, uint32_t ctrl, uint32_t port) {
  auto *k = static_cast<optics_inv_key *>(calloc(1, sizeof(optics_inv_key)));
  if (k != nullptr) *k = optics_inv_key{(uint8_t)card, (uint8_t)ctrl, (uint8_t)port};
  return k;
}

// ---- Re-registration of refused entity ids ----

std::atomic<uint32_t> g_retry_count{0};

// State of one delayed round, alive from retry_start until retry_expired. It owns the list, which
// comes from malloc and goes back with free, while the record itself uses new and delete. The
// service handle is only borrowed.
struct EidRetry {
  int timer_id = -1;
  void *leaf = nullptr;
  mgd_timer_interval_t timeout{kRetrySeconds, 0};
  uint32_t count = 0;  // 32 bits: an answer may refuse more ids than a byte counts
  inv_eid *list = nullptr;
  void *handle = nullptr;
};

}  // namespace

// The looked-up speed is used unless the platform operation has to replace it: when the speed was
// changed but reads 0, or when it wasn't changed and the port has no default speed. In the second
// case the operation's value wins even over a nonzero looked-up speed.
uint32_t optics_inv::fru_speed(const PortPlace &at, uint8_t ctrl_no, optics_ctx &p, bool trace) {
  const optics_pd_ctrl_id pd_key = key_of(*at.card, ctrl_no);
  uint32_t speed = optics_get_port_speed(at.ctrl->pd_hw_type, &p);
  const uint32_t def = port_op_speed(p.pd_port_ops, true, pd_key, p.port);
  if ((p.is_speed_changed && speed == 0) || (!p.is_speed_changed && def == 0))
    speed = port_op_speed(p.pd_port_ops, false, pd_key, p.port);
  if (trace) INV_TRACE("Port %d speed %d is_speed_changed %d \n", (int)p.port, (int)speed, (int)p.is_speed_changed);
  // Last resort for a port that the current port mode removes. The speed test comes first, so the
  // mode is only looked up while no speed is known. The trace above shows the value before this
  // step.
  if (speed == 0 && optics_pd_port_deleted_in_mode(at.card_idx, at.ctrl->pd_hw_type, p.port_mode, ctrl_no, p.port))
    speed = port_op_speed(p.pd_port_ops, false, pd_key, p.port);
  return speed;
}

// The slot number is set on the inv_eid form, so the id is converted there and back. If either
// conversion fails the caller gets an empty id, not one with the old slot.
morl_eid optics_inv::port_entity(const morl_eid &id, uint32_t logical_slot) {
  morl_eid out{};
  inv_eid e{};
  if (inv_util_convert_morl_eid_to_eid(&id, &e) != INV_UTIL_OK) return out;
  inv_util_set_eid_slot_number(&e, (uint16_t)logical_slot);
  if (inv_util_convert_eid_to_morl_eid(&e, &out) != INV_UTIL_OK) out = morl_eid{};
  return out;
}

extern "C" {

// ---- Records a key or cookie names ----

optics_ctx *optics_inv_port_of_key(const optics_inv_key *key) {
  // The port in a key is an index into the controller's whole optics array, not an offset from
  // start_port: with start_port 8 and 4 ports, 8 to 11 are accepted and 0 is refused. The last
  // test guards the array bound should the controller's range reach beyond it.
  if (key == nullptr) return nullptr;
  Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx(key->card, key->ctrl);
  if (ctl == nullptr || key->port < ctl->start_port || key->port >= (uint32_t)ctl->start_port + ctl->num_ports ||
      key->port >= OPTICS_MAX_PORTS)
    return nullptr;
  return &ctl->optics[key->port];
}

optics_ctx *optics_inv_port_of_cookie(const void *cookie) {
  if (cookie == nullptr) return nullptr;
  // The cookie is compared as a number and not dereferenced, so a pointer that belongs to no port
  // record simply gives null.
  const auto c = reinterpret_cast<uintptr_t>(cookie);
  for (optics_card_ctx &card : optics_get_driver_ctx()->card)
    for (Optics_Ctrl_ctx &ctl : card.controller) {
      const auto first = reinterpret_cast<uintptr_t>(&ctl.optics[0]);
      // Besides lying within the array, the address must fall on the start of a record; a pointer
      // into the middle of one leaves a remainder and is refused.
      if (c < first || c >= first + sizeof ctl.optics || (c - first) % sizeof(optics_ctx) != 0) continue;
      return &ctl.optics[(c - first) / sizeof(optics_ctx)];
    }
  return nullptr;
}

// Releases only what hangs off the ids. The morl_eid structures are members of the port record and
// stay in place.
void optics_inv_release_module_eids(optics_ctx *p) {
  if (p == nullptr) return;
  for (morl_eid *m : {&p->module_eid, &p->idprom_eid, &p->voltage_eid, &p->temp_eid}) inv_util_free_morl_tsi(m);
  for (morl_eid &m : p->bias_eid) inv_util_free_morl_tsi(&m);
  for (morl_eid &m : p->power_eid) inv_util_free_morl_tsi(&m);
  for (morl_eid &m : p->ext_param_eid) inv_util_free_morl_tsi(&m);
}

// ---- All ids of a controller ----

void optics_inv_register_all_eids(uint32_t card_idx, uint8_t ctrl_no) {
  // Sends the controller's port ids in one request, then asks for the containers, withdraws the
  // FRUs of empty ports and finally registers the LED ids. The results of these requests are
  // handled separately, so a refused id list doesn't hold back the containers.
  INV_TRACE("Optics inv cpmi init for controller %d\n", (int)ctrl_no);
  if (ctrl_no >= kMaxInvCtrl) {
    INV_ERR("MPA Got MAX controller. cntrl %d\n", (int)ctrl_no);
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx((int)card_idx, ctrl_no);
  if (card == nullptr || ctl == nullptr) return;
  const optics_pd_ctrl_id key = key_of(*card, ctrl_no);
  const uint32_t first = ctl->start_port;
  // Clamped to the array size, since both this loop and the one that unregisters empty ports index
  // ctl->optics directly.
  const uint32_t last = first + ctl->num_ports < OPTICS_MAX_PORTS ? first + ctl->num_ports : OPTICS_MAX_PORTS;
  // Room for the most every port can need: no list of a full controller overflows.
  const uint32_t room = (last > first ? last - first : 0) * kEidsPerPort;
  morl_eid *list = room > 0 ? inv_util_alloc_morl_eid(room) : nullptr;
  if (room > 0 && list == nullptr) INV_ERR("No mem in inv alloc morl eid\n");
  uint32_t n = 0;
  uint32_t port = first;
  const auto speed_get = reinterpret_cast<optics_pd_port_speed_get_fn>(card->card_ops2[0]);
  for (; list != nullptr && port < last; ++port) {
    optics_ctx &p = ctl->optics[port];
    bool has_default = false;
    const uint32_t def = port_op_speed(p.pd_port_ops, true, key, port, &has_default);
    // An unknown configured speed doesn't rule the port out by itself. It is skipped only if the
    // port mode keeps it and it has a default speed; otherwise the speed chosen below decides.
    if (eid_run(p.if_speed) == nullptr) {
      INV_ERR("Invalid optics port speed %d for port %d inst %d\n", (int)p.if_speed, (int)port, (int)ctrl_no);
      if (!optics_pd_port_deleted_in_mode(card_idx, ctl->pd_hw_type, p.port_mode, ctrl_no, port) && def != 0)
        continue;
    }
    // The card's own speed function comes first, then the port's default, and 100G only where the
    // platform has no default-speed operation. If that operation exists but fails, def is 0, no
    // run matches and the port is left out.
    const uint32_t speed = speed_get != nullptr ? speed_get(key, (uint8_t)port) : has_default ? def : k100G;
    const EidRun *run = eid_run(speed);
    if (run == nullptr) {
      INV_ERR("Unable to understand the speed value for port %d inst %d speed %d", (int)port, (int)ctrl_no,
              (int)speed);
      continue;
    }
    // n runs on across ports while i restarts for each one. The continue after a good conversion
    // still advances both.
    for (uint32_t i = 0; i < run->count && n < room; ++i, ++n) {
      const uint8_t idx = run->ids[i];
      const int rc = inv_util_convert_eid_to_morl_eid(optics_port_eid(&p, idx), &list[n]);
      if (rc == INV_UTIL_OK) continue;
      // A failed conversion may leave a partly filled entry, so it is cleared. The entry keeps its
      // place and is counted in n, and the ids after it are still converted.
      list[n] = morl_eid{};
      if (idx == OPTICS_EID_800G || idx == OPTICS_EID_400G)
        INV_ERR(idx == OPTICS_EID_800G ? "cpmi register 800G optics failed for port %d, err 0x%x\n"
                                       : "cpmi register 400G optics failed for port %d, err 0x%x\n",
                (int)port, (unsigned)rc);
      else if (is_breakout_slot(idx))
        INV_ERR("cpmi register all optics failed for port %d, subport %d, err 0x%x\n", (int)port, (int)idx,
                (unsigned)rc);
      else
        INV_ERR("cpmi register all optics failed for port %d, inst %d, err 0x%x\n", (int)port, (int)ctrl_no,
                (unsigned)rc);
    }
  }
  // Also entered for a controller without ports, which sends a null list with count 0. Only a
  // failed allocation skips the request.
  if (list != nullptr || room == 0) {
    // The cookie is the controller number itself, cast to a pointer, not an address.
    // optics_inv_cpmi_resp_register_eid_cb casts its cookie back the same way, so it must not be
    // dereferenced.
    const int rc = cpmi_register_eid(handle(), list, n, reinterpret_cast<void *>((uintptr_t)ctrl_no));
    if (rc == 0)
      INV_TRACE("CPMI register all optics eid succeeded rc 0x%x,port:%d eid index %d controller %d\n", (unsigned)rc,
                (int)port, (int)n, (int)ctrl_no);
    else
      INV_ERR("CPMI register all optics eid failed rc 0x%x, port:%d eid index %d controller %d\n", (unsigned)rc,
              (int)port, (int)n, (int)ctrl_no);
  }
  // Takes the number of entries allocated, not the n that were filled, so that the whole array is
  // released.
  inv_util_free_morl_eid(list, room);
  // Tied to controller 0 so that starting the other controllers doesn't repeat it.
  if (ctrl_no == 0) optics_fpd_register_eids(ctx);
  optics_inv_register_container_eid(card_idx, ctrl_no, kAllPorts);
  // Only empty ports are handled here. A port with a module gets its FRU registered once the
  // answer to its container request arrives.
  for (uint32_t j = first; j < last; ++j)
    if (!module_present(ctl->optics[j])) optics_inv_unregister_fru(ctrl_no, &ctl->optics[j]);

  if (ctl->num_led_eids == 0) {
    INV_ERR("No led eids have been parsed for this card \n");
    INV_ERR("Led sensor eid reg failed for cntrller %d", (int)ctrl_no);
    return;
  }
  // One LED id per port: entry i belongs to port first + i, so with start_port 8 entry 0 is the
  // LED of port 8.
  const uint32_t leds = ctl->num_ports;
  morl_eid *led = leds > 0 ? inv_util_alloc_morl_eid(leds) : nullptr;
  if (led == nullptr) {
    INV_ERR("No mem in inv alloc morl eid\n");
    INV_ERR("Led sensor eid reg failed for cntrller %d", (int)ctrl_no);
    return;
  }
  for (uint32_t i = 0; i < leds && i < OPTICS_MAX_PORTS; ++i) {
    const uint32_t j = first + i;
    if (j >= OPTICS_MAX_PORTS) break;
    // The port's stored id is copied because optics_env_set_led_eid then works on the list entry;
    // ctl->led_eid isn't handed to it. A failed copy starts from an empty id.
    if (inv_util_copy_morl_eid_to_morl_eid(&ctl->led_eid[j], &led[i]) != INV_UTIL_OK) led[i] = morl_eid{};
    optics_env_set_led_eid(&led[i], card_idx, ctrl_no, j);
    INV_TRACE("led eid copy pass for port %d eid %s \n", (int)j, inv_util_dump_morl_eid_to_string(&led[i]));
  }
  if (cpmi_register_eid(handle(), led, leds, reinterpret_cast<void *>((uintptr_t)ctrl_no)) != 0) {
    INV_ERR("cpmi_register_eid req fail controller:%d port %d\n", (int)ctrl_no, (int)first);
    INV_ERR("Led sensor eid reg failed for cntrller %d", (int)ctrl_no);
  }
  inv_util_free_morl_eid(led, leds);
}

// ---- Containers ----

void optics_inv_register_container_eid(uint32_t card_idx, uint8_t ctrl_no, uint8_t port_arg) {
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx((int)card_idx, ctrl_no);
  if (card == nullptr || ctl == nullptr) return;
  for (uint32_t j = ctl->start_port; j < (uint32_t)ctl->start_port + ctl->num_ports && j < OPTICS_MAX_PORTS; ++j) {
    // One loop serves both uses: the start of a controller asks for all its ports, while a refused
    // container asks again for just its own. A port number outside the controller's range matches
    // nothing and sends nothing.
    if (port_arg != kAllPorts && port_arg != j) continue;
    optics_ctx &p = ctl->optics[j];
    // Each port needs its own key, because the answer to each request frees the key it receives.
    optics_inv_key *key = new_key(card_idx, ctrl_no, j);
    if (key == nullptr) continue;
    cpmi_container_req req{};
    req.eid = container_copy(*card, ctrl_no, p);
    req.eid.lead = 1;
    req.logical_slot = p.logical_slot;
    INV_TRACE("registering eid for ctrl %d, port %d, rack %d, slot %d, logical slot %d \n", (int)ctrl_no, (int)j,
              (int)req.eid.rack, (int)req.eid.slot, (int)p.logical_slot);
    char text[256];
    snprintf(text, sizeof text, "%s", inv_util_dump_morl_eid_to_string(&req.eid));
    INV_TRACE("morl_eid --> %s\n", text);
    // On success the key now belongs to the pending request, and
    // optics_inv_cpmi_resp_register_container_eid_cb frees it. On failure it is still ours and is
    // freed below.
    const int rc = cpmi_register_container_eid(handle(), &req, key);
    if (rc == 0) {
      INV_TRACE("CPMI-pass port %d, logical slot %d port %d inst %d\n", (int)j, (int)p.logical_slot, (int)j,
                (int)ctrl_no);
    } else {
      INV_ERR("CPMI register contained eid failed for port %d, port logical slot %d, err 0x%x\n", (int)j,
              (int)p.logical_slot, (unsigned)rc);
      free(key);
    }
    // Needed on both outcomes: the request lives on the stack, but the copied id's tail does not.
    inv_util_free_morl_tsi(&req.eid);
  }
}

void optics_inv_cpmi_resp_register_container_eid_cb(void * /*handle*/, const cpmi_answer *ans, uint32_t flags,
                                                    int rc, void *key) {
  if (key == nullptr) {
    INV_ERR("port_ctx NULL in cpmi resp register contained eid cb\n");
    return;
  }
  // The key carries indexes rather than a pointer to the port, so the record is looked up afresh
  // when the answer arrives and a port outside the controller's range is caught.
  const auto *k = static_cast<const optics_inv_key *>(key);
  optics_ctx *p = optics_inv_port_of_key(k);
  if (p == nullptr) {
    const Optics_Ctrl_ctx *ctl = optics_ctrl_by_idx(k->card, k->ctrl);
    INV_ERR("Inv cpmi resp register contained eid cb, invalid port %d inst %d card_idx %d start_port %d "
            "num_optics %d\n",
            (int)k->port, (int)k->ctrl, (int)k->card, ctl ? (int)ctl->start_port : -1,
            ctl ? (int)ctl->num_ports : -1);
    free(key);  // the key is ours whatever the answer says
    return;
  }
  // A missing answer counts as ack 0 and therefore as a refusal, even if rc is 0.
  const uint32_t ack = ans == nullptr ? 0 : ans->ack;
  if (rc == 0 && (ack == 1 || ack == 4)) {
    INV_TRACE("inv cpmi resp register container eid OK, flags 0x%x, ret code 0x%x ack %d port %d\n", flags,
              (unsigned)rc, (int)ack, (int)p->port);
    // Must be set before optics_inv_register_fru, which returns without sending anything while the
    // container isn't registered.
    p->container_registered = 1;
    if (module_present(*p)) optics_inv_register_fru(k->ctrl, p);
    p->eid_breakout_type = p->bo_type;
    set_port_params(k->ctrl, k->port, p);
  } else {
    INV_ERR("inv cpmi resp register container eid err cb, flags 0x%x, ret code 0x%x ack %d port %d\n", flags,
            (unsigned)rc, (int)ack, (int)p->port);
    // Builds a new request with a new key for this port alone. The key of the answered request is
    // still in use for the arguments here, so it is freed only afterwards.
    optics_inv_register_container_eid(k->card, k->ctrl, k->port);
  }
  free(key);
}

// ---- Entity-id answers and re-registration ----

static void retry_start(inv_eid *list, void *h, uint32_t count);

void optics_inv_cpmi_resp_register_eid_cb(void *h, const cpmi_answer *ans, uint32_t flags, int rc, void *cookie) {
  (void)flags;
  // A count is taken as 0 when its array is missing, so the loop below can't index a null pointer.
  const uint32_t eid_count = ans == nullptr || ans->eids == nullptr ? 0 : ans->eid_count;
  const uint32_t ack_count = ans == nullptr || ans->acks == nullptr ? 0 : ans->ack_count;
  if (rc != 0) {
    INV_ERR("%s(): register EID resp failed, capi error = %d\n", "optics_inv_cpmi_resp_register_fpd_eid_cb", rc);
  } else {
    INV_TRACE("Received response for EID Reg: eid_cnt %d, ack_cnt %d\n", (int)eid_count, (int)ack_count);
    optics_inv_fpd_eid_answer(h, ans);
  }
  // Only ids with an acknowledgement of their own can be judged.
  const uint32_t n = eid_count < ack_count ? eid_count : ack_count;
  std::vector<inv_eid> retry;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t ack = ans->acks[i];
    // Only these three acknowledgements lead to a retry; any other value is just traced.
    if (ack == 5 || ack == 7 || ack == 16) {
      inv_eid e{};
      // The list holds inv_eid values, which can be copied plainly, while the ids in the answer
      // belong to the caller. One that fails to convert is kept as an empty entry, and
      // retry_expired checks each entry before sending it.
      if (inv_util_convert_morl_eid_to_eid(&ans->eids[i], &e) == INV_UTIL_OK) retry.push_back(e);
      else retry.push_back(inv_eid{});
    } else {
      INV_TRACE("CPMI resp reg eid cb, ack[%d]:%d, return code 0x%x,eid count %d, ack count %d\n", (int)i, (int)ack,
                (unsigned)rc, (int)eid_count, (int)ack_count);
    }
  }
  // An answer with nothing to retry ends the series. The count is shared by all controllers, so
  // this restarts it for each of them.
  if (retry.empty()) {
    g_retry_count.store(0);
    INV_TRACE("All EIDs registered successfully, Reset retry_cnt\n");
    return;
  }
  // Once 100 is reached, refused ids are dropped without a new timer until the count is reset, by
  // an answer with nothing to retry or by optics_inv_eid_retry_reset.
  if (g_retry_count.load() >= kRetryLimit) {
    INV_ERR("optics_inv_cpmi_resp_register_eid_cb: Max registration retry reached for cntrl:%d\n",
            (int)(uint8_t)reinterpret_cast<uintptr_t>(cookie));
    return;
  }
  g_retry_count.fetch_add(1);
  // A malloc copy, because the list must outlive the vector and retry_start takes it over and
  // releases it with free.
  auto *list = static_cast<inv_eid *>(malloc(retry.size() * sizeof(inv_eid)));
  if (list == nullptr) {
    INV_ERR("No Mem available.\n");
    return;
  }
  memcpy(list, retry.data(), retry.size() * sizeof(inv_eid));
  retry_start(list, h, (uint32_t)retry.size());
}

// Runs once per round, then tears down both the timer and the record. Each id goes out in a
// request of its own, so one that can't be sent doesn't hold back the others. If such a request is
// refused in turn, the answer callback starts a new round with a new record.
static void retry_expired(void *leaf, void *ctx) {
  auto *r = static_cast<EidRetry *>(ctx);
  if (r == nullptr) return;
  morl_eid *one = inv_util_alloc_morl_eid(1);
  if (one == nullptr) INV_ERR("No Mem available.\n");
  for (uint32_t i = 0; one != nullptr && i < r->count; ++i) {
    const inv_eid &e = r->list[i];
    const char *text = inv_util_dump_inv_eid_to_string(&e);
    INV_TRACE("count %d. idx %d. inv_eid: %s\n", (int)r->count, (int)i, text);
    if (inv_util_sanitize_eid(&e) != INV_UTIL_OK || text[0] == '\0') {
      INV_ERR("count %d. idx %d. Invalid inv_eid\n", (int)r->count, (int)i);
      continue;
    }
    // The same entry is reused for each id, so the tail left by the previous one is released
    // before the conversion overwrites it.
    inv_util_free_morl_tsi(one);
    if (inv_util_convert_eid_to_morl_eid(&e, one) != INV_UTIL_OK) continue;
    // No controller is recorded for a retried id, so the cookie is null; read as a controller
    // number it is 0.
    if (const int rc = cpmi_register_eid(r->handle, one, 1, nullptr); rc != 0)
      INV_ERR("CPMI register  optics eid failed rc 0x%x  morl_eid:%s\n", (unsigned)rc,
              inv_util_dump_morl_eid_to_string(one));
  }
  inv_util_free_morl_eid(one, 1);
  // The timer is stopped before its leaf is freed, and the record goes last because the leaf was
  // created with it as context.
  mgd_timer_leaf_stop(leaf);
  mgd_timer_leaf_free(leaf);
  free(r->list);
  delete r;
}

// Takes over the list in every case: it ends up in the record or is freed on the failure paths, so
// a caller must not touch or free it afterwards.
static void retry_start(inv_eid *list, void *h, uint32_t count) {
  auto *r = new (std::nothrow) EidRetry;
  if (r == nullptr) {
    INV_ERR("No Mem available.\n");
    free(list);
    return;
  }
  r->list = list;
  r->count = count;
  r->handle = h;
  void *evm = optics_get_driver_ctx()->evh;
  r->timer_id = event_timer_attach(evm, 0, retry_expired, r);
  r->leaf = r->timer_id >= 0 ? event_timer_leaf_new(evm, r->timer_id, r) : nullptr;
  // Covers three failures at once: no timer id, no leaf, or a leaf that won't start. Only in the
  // last is there a leaf to free; the list and the record go in each of them.
  if (r->leaf == nullptr || mgd_timer_leaf_start(r->leaf, r->timeout) != 0) {
    INV_ERR("Register eid retry timer failed for %d ids\n", (int)count);
    if (r->leaf != nullptr) mgd_timer_leaf_free(r->leaf);
    free(r->list);
    delete r;
    return;
  }
  INV_TRACE(" Register eid timer retry started first eid:%s count:%d \n", inv_util_dump_inv_eid_to_string(&list[0]),
            (int)count);
}

// The list must come from malloc. On CERR_POSIX_EINVAL it stays with the caller; on 0 it has been
// taken over, which doesn't mean the timer is running, since a failed start is only logged.
int optics_inv_register_eid_retry_start(inv_eid *list, void *h, uint32_t count) {
  if (list == nullptr || count == 0) return CERR_POSIX_EINVAL;
  retry_start(list, h, count);
  return 0;
}

// Both arguments are used up: the leaf and the record, with its list, are gone after the call
// unless the record is null.
void optics_inv_register_eid_retry_timer_cb(void *leaf, void *record) { retry_expired(leaf, record); }

uint32_t optics_inv_eid_retry_count(void) { return g_retry_count.load(); }
void optics_inv_eid_retry_reset(void) { g_retry_count.store(0); }

// ---- FRUs ----

void optics_inv_register_fru(uint8_t ctrl_no, optics_ctx *p) {
  // A FRU is announced only when the service is connected, the port isn't exempt, its container is
  // registered, a module is present and the module's XML entry parses. Each failed condition ends
  // the call without a request and without an error to the caller.
  if (p == nullptr) {
    INV_ERR("Null optics ptr in register fru optics\n");
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (!ctx->cpmi_connected) {
    INV_ERR("Not connected to inv cpmi\n");
    return;
  }
  if (optics_port_skip_inv_registration(p)) {
    INV_TRACE("skip registration of port %d with inventory\n", (int)p->port);
    return;
  }
  const PortPlace at = place_of(p);
  if (at.card == nullptr) return;
  // Allocated before the remaining checks, so each early return from here on has to free it.
  optics_inv_key *key = new_key(at.card_idx, ctrl_no, p->port);
  if (key == nullptr) return;
  // This is where the order of container first, FRU second is enforced. If the module is there
  // before the container is accepted, nothing is sent now, and the container's answer callback
  // calls again.
  if (!p->container_registered || !module_present(*p)) {
    INV_TRACE("optics port %d present:%s, container registered:%s\n", (int)p->port,
              module_present(*p) ? "Yes" : "No", p->container_registered ? "Yes" : "No");
    free(key);
    return;
  }
  const uint32_t speed = optics_inv::fru_speed(at, ctrl_no, *p, true);
  HwType hw = hw_type_of(speed, ctx->hw_type_gen, optics_inv::first_block(*p), *p);
  // This module type overrides whatever the port speed suggested: on a 100G port it is still
  // looked up as {5, 18}.
  if (p->optics_type == SFP_TYPE_QSA_10G) hw = {5, 18};
  // The PID loses its trailing blanks in the block itself.
  char *pid = reinterpret_cast<char *>(p->hw_info) + offsetof(hw_id_block, pid);
  // Trimmed in place, so a PID of "ABC" followed by spaces reads "ABC" for later users of hw_info
  // as well. strnlen bounds the scan by what is left of the buffer, because the field may have no
  // terminator.
  for (size_t len = strnlen(pid, OPTICS_HW_INFO_SIZE - offsetof(hw_id_block, pid));
       len > 0 && (pid[len - 1] == ' ' || pid[len - 1] == '\t' || pid[len - 1] == '\n' || pid[len - 1] == '\r');)
    pid[--len] = '\0';
  char pid_text[40];
  block_text(optics_inv::first_block(*p), offsetof(hw_id_block, pid), pid_text, sizeof pid_text);
  // Has to succeed before the request is built; a module whose type and PID can't be parsed isn't
  // announced.
  const int prc = optics_driver_parse_optics_xml_file(12, hw.type, (uint8_t)hw.subtype, pid_text, p);
  if (prc != 0) {
    INV_ERR("Failed to parse optics xml for port %d pd_hw_type %d subtype %d PID %s rc %x \n", (int)p->port,
            (int)hw.type, (int)hw.subtype, pid_text, (unsigned)prc);
    free(key);
    return;
  }
  INV_TRACE("Successfully parsed optics xml for port %d pd_hw_type %d subtype %d PID %s rc %x \n", (int)p->port,
            (int)hw.type, (int)hw.subtype, pid_text, (unsigned)prc);
  // The lookup above used the first id block, whereas the serial and PID reported to the service
  // come from the block in use. The two calls may return different blocks, so they aren't
  // interchangeable.
  const hw_id_block in_use = optics_inv::block_in_use(*p);
  cpmi_fru_req req{};
  req.eid = container_copy(*at.card, ctrl_no, *p);
  req.fru_type = CPMI_FRU_TYPE_OPTICS;
  req.hw_type = hw.type;
  req.logical_slot = p->logical_slot;
  req.flag = 1;
  block_text(in_use, offsetof(hw_id_block, serial), req.serial, sizeof req.serial);
  block_text(in_use, offsetof(hw_id_block, pid), req.pid, sizeof req.pid);
  // As with containers, the key stays with an accepted request and is freed here only when the
  // request can't be sent.
  if (const int rc = cpmi_register_fru_type(handle(), &req, key); rc == 0) {
    INV_TRACE("CPMI register fru success for port %d\n", (int)p->port);
  } else {
    INV_ERR("CPMI register fru failed for port %d, err - 0x%x\n", (int)p->port, (unsigned)rc);
    free(key);
  }
  inv_util_free_morl_tsi(&req.eid);
}

// Unlike registration, this asks neither for a module nor for a registered container, so it can be
// called for an empty port, as optics_inv_register_all_eids does. The request names the port by
// container id and logical slot and carries no serial, PID or hardware type.
void optics_inv_unregister_fru(uint8_t ctrl_no, optics_ctx *p) {
  if (p == nullptr) {
    INV_ERR("Null optics ptr in unregister fru optics\n");
    return;
  }
  if (!optics_get_driver_ctx()->cpmi_connected) {
    INV_ERR("CPMI not connected in unregister fru for port %d\n", (int)p->port);
    return;
  }
  const PortPlace at = place_of(p);
  if (at.card == nullptr) return;
  optics_inv_key *key = new_key(at.card_idx, ctrl_no, p->port);
  if (key == nullptr) return;
  cpmi_fru_req req{};
  req.eid = container_copy(*at.card, ctrl_no, *p);
  req.fru_type = CPMI_FRU_TYPE_OPTICS;
  req.logical_slot = p->logical_slot;
  if (const int rc = cpmi_unregister_fru_type(handle(), &req, key); rc != 0) {
    INV_ERR("Unregister fru failed for port %d, err 0x%x\n", (int)p->port, (unsigned)rc);
    free(key);
  }
  INV_TRACE("unregister FRU done for port %d, logical slot %d\n", (int)p->port, (int)p->logical_slot);
  inv_util_free_morl_tsi(&req.eid);
}

// The port argument is used only in the error text; every port of the controller named by the key
// is handled. The return value 0 says that the controller was found, since failures of single
// ports are logged in optics_inv_unregister_fru and not passed back.
int optics_inv_unregister_fru_all(optics_pd_ctrl_id key, uint32_t port) {
  const int card_idx = optics_get_card_idx_by_slot(key);
  Optics_Ctrl_ctx *ctl = card_idx < 0 ? nullptr : optics_ctrl_by_idx(card_idx, OPTICS_PD_KEY_CTRL(key));
  if (ctl == nullptr) {
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
    return CERR_POSIX_EINVAL;
  }
  for (uint32_t j = ctl->start_port; j < (uint32_t)ctl->start_port + ctl->num_ports && j < OPTICS_MAX_PORTS; ++j)
    optics_inv_unregister_fru((uint8_t)OPTICS_PD_KEY_CTRL(key), &ctl->optics[j]);
  INV_TRACE("unregister fru all optics success for controller %d\n", (int)OPTICS_PD_KEY_CTRL(key));
  return 0;
}

}  // extern "C"
