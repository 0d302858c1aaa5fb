// Fault manager registration, the replay of stored fault flags, and the declaration of port and PHY faults.
#include "optics_faults.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "hostos/clock/clock.h"
#include "hostos/invutil/invutil.h"
#include "hostos/platform/platform.h"

extern "C" {
// Registers the process with the fault manager, then keeps the alarm flags of ports and PHYs in
// step with what has been declared there. A declare call looks up the fault's identity, and under
// the card's lock changes the flag, declares the fault and hands the flag to the checkpoint
// writer. Registration has to come first, as it fills the handle and location that declarations
// use; it ends by replaying the flags that are already set. Both paths meet in
// optics_pfm_fault_declare_eid(), which builds the names and entity ids.
fm_handle_t optics_pfm_fm_handle = nullptr;
char optics_pfm_location[32];
char optics_pfm_component[20];
}

namespace {

constexpr int kNoLocalId = 38;  // the fault manager gave no local fault id
constexpr int kObjKindCtrl = 4;  // fault data bytes 24/26: the kind "controller" and its number
constexpr uint32_t kPhyPortsCapacity = 80;
constexpr size_t kShortNameSize = 20;
constexpr size_t kLongNameSize = 128;
// Holds the 59 characters of a full head, eight full pieces of 19 and 12 characters of a ninth,
// 223 in all plus the terminator; longer port lists are cut there.
constexpr size_t kPhyLongNameSize = 224;
constexpr size_t kPhyLongHeadSize = 60;
constexpr size_t kPhyLongPieceSize = 20;

// One lock per card: a flag's change, its checkpoint and its declaration happen as one step, whichever thread
// (main, PTAH poll, environment poller) declares.
std::mutex g_card_lock[OPTICS_MAX_CARDS];

// Declared apart from its definition so that it can carry the format attribute, which makes the
// compiler check the arguments against the format string.
void trace_alarms(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_alarms(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  hostos::vtrace_text(optics_get_driver_ctx()->trace[OPTICS_TRACE_ALARMS_PM], OPTICS_TRACE_ALARMS_PM, fmt, ap);
  va_end(ap);
}

// Flag timestamps are whole seconds of wall-clock time, so they can jump when the system clock is
// set.
uint64_t now_s() { return hostos_clock_wall_ns() / 1000000000ull; }

// Flags are read without the card lock by the alarm mapping's edge test, so every access is atomic.
uint8_t flag_set(const optics_pfm_alarm_flag &f) { return __atomic_load_n(&f.declared, __ATOMIC_RELAXED); }
uint64_t flag_time(const optics_pfm_alarm_flag &f) { return __atomic_load_n(&f.timestamp, __ATOMIC_RELAXED); }
// These are two separate relaxed stores, so a reader without the card lock may pair a new time
// with an old flag or the reverse. Only a holder of the lock gets a matching pair.
void flag_store(optics_pfm_alarm_flag &f, uint8_t set, uint64_t time) {
  __atomic_store_n(&f.timestamp, time, __ATOMIC_RELAXED);
  __atomic_store_n(&f.declared, set, __ATOMIC_RELAXED);
}

void put_obj(fm_fault_data &d, uint32_t ctrl) {
  d.obj_kind = kObjKindCtrl;
  memcpy(d.obj_num, &ctrl, sizeof d.obj_num);
}

// Filled by the lookups in the fault table; port fault 239, for example, gives tag 240 and level
// 4.
struct Identity {
  uint32_t type = 0;
  uint64_t tag = 0;
  uint16_t level = 0;
};

// Instance and port of a port's fault names: the first controller's slot translation when the card has one,
// else the fault's own controller and port (so equal port numbers on two controllers keep distinct names).
void name_location(const optics_card_ctx &card, uint8_t ctrl, uint16_t port, uint32_t *inst, uint32_t *out_port) {
  *inst = ctrl;
  *out_port = port;
  // The outputs already hold the fault's own controller and port here, so a card without a
  // translation can return at once.
  auto translate = optics_pd_ctrl_op_translate_slot_port(card.controller[0].pd_ctrl_ops);
  if (translate == nullptr) return;
  // The third element starts as the port, so a translation that leaves it alone keeps the port
  // number, while the instance would then read 0.
  uint32_t out[3] = {0, 0, port};
  translate(OPTICS_PD_KEY(ctrl, card.slot), port, out);
  *inst = out[1];
  *out_port = out[2];
}

void phy_long_name(const optics_card_ctx &card, uint16_t phy, char *out, size_t size) {
  // The plain name is written first and stands as the result on each early return below; only a
  // complete port list replaces it.
  snprintf(out, kShortNameSize < size ? kShortNameSize : size, " PHY #%d", (int)phy);
  if (phy >= OPTICS_MAX_PHYS) return;
  auto affected = optics_pd_phy_op_affected_ports(card.controller[0].phy[phy].pd_phy_ops);
  if (affected == nullptr) return;
  uint32_t ports[kPhyPortsCapacity] = {};
  uint32_t count = 0;
  if (affected(card.slot, phy, kPhyPortsCapacity, ports, &count) != 0 || count == 0) return;
  // The callee may report more ports than it was given room for, and reading past the 80 entries
  // of the array has to be prevented.
  if (count > kPhyPortsCapacity) {
    OPTICS_TRACE_ERROR("PHY %d affected ports count %u clamped to %u\n", (int)phy, count, kPhyPortsCapacity);
    count = kPhyPortsCapacity;
  }
  char text[kPhyLongNameSize];
  // The first port goes into the head so that only later ones need a leading comma. PHY 2 on rack
  // 0, slot 1 with ports 3 and 4 gives " PHY #2, Affected ports: Optics0/1/0/3, Optics0/1/0/4".
  snprintf(text, kPhyLongHeadSize, " PHY #%d, Affected ports: %s%u/%u/%u/%u", (int)phy, "Optics", card.rack,
           card.slot, 0u, ports[0]);
  for (uint32_t i = 1; i < count; ++i) {
    char piece[kPhyLongPieceSize];
    snprintf(piece, sizeof piece, ", %s%u/%u/%u/%u", "Optics", card.rack, card.slot, 0u, ports[i]);
    // The bound is the room left without the terminator, so once the text is full further pieces
    // add nothing.
    strncat(text, piece, sizeof text - strlen(text) - 1);
  }
  snprintf(out, size, "%s", text);
}

// The fault's entity: the card container's id merged with the owner's, or the owner itself when the container
// is not known or a conversion fails.
void build_entity(const optics_card_ctx &card, const morl_eid &owner, fm_fault_data &d, morl_eid &entity) {
  if (card.card_container_eid_valid != 0) {
    d.qualification = FM_QUAL_FULL;
    const inv_eid &cont = card.card_container_eid;
    inv_eid pq{};
    if (inv_util_convert_morl_eid_to_eid(&owner, &pq) != INV_UTIL_OK) {
      OPTICS_TRACE_ERROR("Cannot convert to inv EID format: eid=%s", inv_util_dump_morl_eid_to_string(&owner));
    } else if (inv_util_sanitize_eid(&cont) == INV_UTIL_OK && cont.level_count <= pq.level_count &&
               memcmp(pq.level, cont.level, (size_t)cont.level_count * 4) == 0) {
      if (inv_util_convert_eid_to_morl_eid(&cont, &entity) == INV_UTIL_OK) return;
      OPTICS_TRACE_ERROR("Cannot convert to morl EID format: eid=%s", inv_util_dump_inv_eid_to_string(&cont));
    } else {
      inv_eid merged{};
      if (inv_util_merge_eid(&cont, &pq, &merged) != INV_UTIL_OK) {
        OPTICS_TRACE_ERROR("Cannot merge: cont=%s, pq=%s", inv_util_dump_inv_eid_to_string(&cont),
                           inv_util_dump_inv_eid_to_string(&pq));
      } else if (inv_util_convert_eid_to_morl_eid(&merged, &entity) == INV_UTIL_OK) {
        return;
      } else {
        OPTICS_TRACE_ERROR("Cannot convert to morl EID format: eid=%s", inv_util_dump_inv_eid_to_string(&merged));
      }
    }
  }
  // Reached without a container id or after a failed conversion. Whatever a failed conversion left
  // in the entity is released before the owner is copied over it, which is why the caller has to
  // pass in a zeroed entity.
  inv_util_free_morl_tsi(&entity);
  if (inv_util_copy_morl_eid_to_morl_eid(&owner, &entity) != INV_UTIL_OK) entity = morl_eid{};
}

// The checkpoint's writer of a flag's change; the checkpoint code registers it (its owner sits above the core).
std::atomic<optics_fault_chkpt_fn> g_chkpt_writer{nullptr};

// Sets the flag, declares it and checkpoints it under the card's lock. A declaration that a registered fault
// manager refuses puts the previous state back, so the next poll sees the edge again.
int set_and_declare(uint32_t card, uint32_t ctrl, uint16_t num, uint32_t index, optics_pfm_alarm_flag &flag,
                    int raise, const Identity &id, int is_port) {
  // The card number indexes the lock array unchecked, so callers validate it first. The lock is
  // not recursive: nothing called from here, the checkpoint writer included, may declare a fault
  // on the same card.
  std::lock_guard<std::mutex> lock(g_card_lock[card]);
  const uint8_t set = raise != 0 ? 1 : 0;
  // Compared with the old flag before it is overwritten below, so a soak fault is traced on a
  // change of state and not on a repeated declaration.
  if (is_port && flag_set(flag) != set && optics_pfm_is_soak_fault(index))
    trace_alarms("Port %d instance %d Alarm fault_id %d %s\n", (int)num, (int)ctrl, (int)index,
                 raise != 0 ? "Raise" : "Clear");
  fm_fault_data data;
  fm_lib_fault_data_init(&data);
  put_obj(data, ctrl);
  // Flag and time are saved as a pair, because a refused declaration has to restore both.
  const uint8_t old_set = flag_set(flag);
  const uint64_t old_time = flag_time(flag);
  const uint64_t t = now_s();
  flag_store(flag, set, t);
  OPTICS_TRACE(is_port ? "Ctrl %d Port %d Fault ID %d Timestamp %lu\n" : "Ctrl %d PHY %d Fault ID %d Timestamp %lu\n",
               (int)ctrl, (int)num, (int)index, (unsigned long)t);
  const int rc = optics_pfm_fault_declare_eid(card, optics_pfm_fm_handle, id.tag, id.type, &data, raise, id.level,
                                              num, (uint8_t)ctrl, t, is_port);
  if (rc != 0) {
    // Without a handle the new state is kept although the call reports the failure, so that the
    // replay in optics_pfm_alarm_init() can declare it after registration.
    if (optics_pfm_fm_handle != nullptr) flag_store(flag, old_set, old_time);
    return rc;
  }
  const optics_fault_chkpt_fn save = g_chkpt_writer.load(std::memory_order_acquire);
  // The writer's error becomes the result, but by now the fault is declared and the flag stays
  // changed. With no writer registered the call succeeds without a checkpoint.
  return save != nullptr ? save((uint8_t)card, (uint8_t)ctrl, num, index, &flag, is_port) : 0;
}

// Replays the set flags of one port or PHY; returns the OR of the failures.
int replay_flags(uint32_t card, uint32_t ctrl, uint16_t num, const optics_pfm_alarm_flag *flags, uint32_t count,
                 int is_port) {
  int result = 0;
  const char *what = is_port ? "Port" : "PHY";
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t set = flag_set(flags[i]);
    // Only raised faults are replayed; a clear flag sends nothing.
    if (set == 0) continue;
    fm_fault_data data;
    fm_lib_fault_data_init(&data);
    Identity id;
    // The loop counts from 0 over the whole flag array, while the lookup accepts only the table's
    // indexes. A set flag outside them, such as index 0, is reported as a failed replay.
    int rc = is_port ? optics_pfm_fault_info_get(i, &id.type, &id.tag, &id.level)
                     : optics_pfm_phy_fault_info_get(i, &id.type, &id.tag, &id.level);
    if (rc == 0) {
      put_obj(data, ctrl);
      // The stored time is passed rather than the current one, so a replayed fault keeps the time
      // at which it was first recorded.
      rc = optics_pfm_fault_declare_eid(card, optics_pfm_fm_handle, id.tag, id.type, &data, 1, id.level, num,
                                        (uint8_t)ctrl, flag_time(flags[i]), is_port);
    }
    if (rc == 0) {
      OPTICS_TRACE("Card %d Ctrl %d %s %d Alarm %d is set %d. REPLAY\n", (int)card, (int)ctrl, what, (int)num,
                   (int)i, (int)set);
    } else {
      OPTICS_TRACE_ERROR("Card %d Ctrl %d %s %d Alarm %d is set %d. REPLAY FAILED: rc %d\n", (int)card, (int)ctrl,
                         what, (int)num, (int)i, (int)set, rc);
      // Codes are combined bit by bit, so 38 and 1 come out as 39. A caller may test the result
      // for zero but not read it as one particular error.
      result |= rc;
    }
  }
  return result;
}

int replay_card(uint32_t c) {
  optics_card_ctx &card = optics_get_driver_ctx()->card[c];
  // An absent or empty card counts as success, which lets the caller walk over every card slot.
  if (card.present == 0 || card.num_controllers == 0) return 0;
  // Held for the whole card, so a new declaration on it waits until the replay is through and
  // cannot slip in between a flag's test and its declaration.
  std::lock_guard<std::mutex> lock(g_card_lock[c]);
  int result = 0;
  const uint32_t nctrl = card.num_controllers < OPTICS_MAX_CTRL ? card.num_controllers : OPTICS_MAX_CTRL;
  for (uint32_t k = 0; k < nctrl; ++k) {
    const Optics_Ctrl_ctx &ctl = card.controller[k];
    // Port numbers index the controller's array directly from its first port: start 16 with 16
    // ports covers 16 to 31. The second bound in the loop keeps a larger range inside the array.
    const uint32_t end = (uint32_t)ctl.start_port + ctl.num_ports;
    for (uint32_t p = ctl.start_port; p < end && p < OPTICS_MAX_PORTS; ++p) {
      // A port without flags is traced and skipped, and does not make the result non-zero; the PHY
      // loop below treats a missing array the same way.
      if (ctl.optics[p].alarm_flags == nullptr) {
        OPTICS_TRACE_ERROR("Card %d Ctrl %d Port %d PFM alarm flags ptr is NULL. Can't resync\n", (int)c, (int)k,
                           (int)p);
        continue;
      }
      result |= replay_flags(c, k, (uint16_t)p, ctl.optics[p].alarm_flags, OPTICS_MAX_FAULTS, 1);
    }
    for (uint32_t h = 0; h < ctl.num_phys && h < OPTICS_MAX_PHYS; ++h) {
      if (ctl.phy[h].alarm_flags == nullptr) {
        OPTICS_TRACE_ERROR("Card %d Ctrl %d PHY %d PFM alarm flags ptr is NULL. Can't resync\n", (int)c, (int)k,
                           (int)h);
        continue;
      }
      result |= replay_flags(c, k, (uint16_t)h, ctl.phy[h].alarm_flags, OPTICS_MAX_PHY_FAULTS, 0);
    }
  }
  return result;
}

// Registration steps 4 to 8: the first failing step's code.
int register_card(const optics_driver_ctx &ctx, const optics_card_ctx &card, void *evm, void *levm,
                  const char *def_file) {
  const char *name = optics_prog_short_name();
  int rc = fm_lib_init(name);
  if (rc != 0) return rc;
  fm_lib_init_info info;
  fm_lib_init_info_init(&info);
  info.levm = levm;
  info.evm = evm;
  info.word16 = 0;
  snprintf(info.short_name, sizeof info.short_name, "%s", name);
  info.word40 = 0;
  info.tag_cb = optics_pfm_fault_tag_cb;
  memset(info.reserved56, 0, sizeof info.reserved56);
  info.instance = ctx.instance_valid != 0 ? (uint8_t)ctx.instance : 0;
  // From here on the handle is normally set, and set_and_declare() then undoes a flag change that
  // the fault manager refuses. A failure in a later step returns without unregistering.
  if ((rc = fm_lib_register(def_file, &info, &optics_pfm_fm_handle)) != 0) return rc;
  // The location comes from the card's node id, while the address further down comes from the
  // driver context's own. Each declaration later points at this same global string.
  if ((rc = nodeid_to_str_external(card.nodeid, optics_pfm_location, sizeof optics_pfm_location)) != 0) return rc;
  OPTICS_TRACE("Set loc: %s\n", optics_pfm_location);
  if ((rc = fm_lib_set_my_location(optics_pfm_fm_handle, optics_pfm_location)) != 0) return rc;
  uint32_t ip = 0;
  if ((rc = nodeid_to_InternalEtherIPAddr(ctx.nodeid, &ip)) != 0) return rc;
  OPTICS_TRACE("IP: 0x%x. Nodeid: 0x%x\n", ip, ctx.nodeid);
  if ((rc = fm_lib_local_vm_ip_update(ip)) != 0) return rc;
  // The role is sent as 1 for active and 2 for anything else, the same mapping as in
  // optics_pfm_set_ha_role().
  return fm_lib_set_owner_comp_ha_role(optics_pfm_fm_handle, ctx.ha_role == OPTICS_HA_ROLE_ACTIVE ? 1 : 2);
}

// Needs the handle from register_card(). A failure affects one fault only: it is traced, the loop
// goes on and the caller is not told.
void set_soak_times() {
  for (uint32_t index : optics_pfm_soak_faults) {
    Identity id;
    if (optics_pfm_fault_info_get(index, &id.type, &id.tag, &id.level) != 0) {
      OPTICS_TRACE_ERROR("Fault id %d not found in list \n", (int)index);
      continue;
    }
    const uint32_t local = fm_lib_create_local_fault_id(id.type, id.tag);
    // Zero means that no local id could be made, here as well as in
    // optics_pfm_fault_declare_eid().
    if (local == 0) {
      OPTICS_TRACE_ERROR("Fault type %d fault tag %d \n", (int)id.type, (int)id.tag);
      continue;
    }
    if (fm_lib_set_fault_time(optics_pfm_fm_handle, local, 2500, 10000, 1) != 0)
      OPTICS_TRACE_ERROR("Setting soak time failed for fault %d\n", (int)index);
  }
}

}  // namespace

extern "C" {

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees what
// was set up before it was registered. Passing null turns checkpointing off.
void optics_faults_set_chkpt_writer(optics_fault_chkpt_fn fn) { g_chkpt_writer.store(fn, std::memory_order_release); }
optics_fault_chkpt_fn optics_faults_get_chkpt_writer(void) { return g_chkpt_writer.load(std::memory_order_acquire); }

// Runs in a fixed order: registration, soak times, then the replay. A registration error ends the
// call early, whereas replay errors are collected and returned at the end.
int optics_pfm_alarm_init(uint32_t card_idx, void *evm) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (card_idx >= OPTICS_MAX_CARDS) return CERR_POSIX_EINVAL;
  const char *def_file = ctx->instance_valid != 0 ? "optics_fm_rs.xml" : "optics_fm.xml";
  OPTICS_TRACE("Card: %d. XML: %s. %s\n", (int)card_idx, def_file,
               ctx->ha_role == OPTICS_HA_ROLE_ACTIVE ? "ACTIVE" : "STANDBY");
  snprintf(optics_pfm_component, sizeof optics_pfm_component, "%s", "hw_optics");
  memset(optics_pfm_location, 0, sizeof optics_pfm_location);
  // A null event manager and one that yields no levm end alike in EINVAL, before anything is
  // registered.
  void *levm = evm != nullptr ? event_manager_levm_get(evm) : nullptr;
  if (levm == nullptr) return CERR_POSIX_EINVAL;
  int rc = register_card(*ctx, ctx->card[card_idx], evm, levm, def_file);
  if (rc != 0) return rc;
  fm_lib_registerations_complete(optics_prog_short_name());
  set_soak_times();
  // The replay sits between the resync calls with 1 and 2, and the second is made whether or not a
  // replay failed.
  fm_lib_fault_report_resync(optics_pfm_fm_handle, 1);
  int result = 0;
  // All cards are replayed, not just the one passed in, because registration is done once for the
  // process and set flags may exist on any card.
  for (uint32_t c = 0; c < OPTICS_MAX_CARDS; ++c) result |= replay_card(c);
  fm_lib_fault_report_resync(optics_pfm_fm_handle, 2);
  return result;
}

uint64_t optics_pfm_fault_tag_cb(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6) {
  if (a1 == nullptr || a3 == nullptr || a4 == nullptr || a5 == nullptr || a6 == nullptr)
    return OPTICS_PFM_TAG_CB_BAD_ARG;
  (void)fm_lib_get_fault_tag(a2, a2, a3, a4, a5, a6);
  return 0;
}

int optics_pfm_declare_fault(uint32_t card_idx, uint32_t ctrl_idx, uint32_t index, const char *action, int raise,
                             uint16_t port) {
  // These checks guard both the array accesses below and the card's lock in set_and_declare(). The
  // action text only has to be non-null; raise alone decides between raising and clearing.
  if (action == nullptr || card_idx >= OPTICS_MAX_CARDS || ctrl_idx >= OPTICS_MAX_CTRL || port >= OPTICS_MAX_PORTS)
    return CERR_POSIX_EINVAL;
  Identity id;
  // The lookup also validates the index, so it has to come before flags[index] is touched.
  const int rc = optics_pfm_fault_info_get(index, &id.type, &id.tag, &id.level);
  if (rc != 0) return rc;
  optics_pfm_alarm_flag *flags = optics_get_driver_ctx()->card[card_idx].controller[ctrl_idx].optics[port].alarm_flags;
  if (flags == nullptr) return CERR_POSIX_EINVAL;
  return set_and_declare(card_idx, ctrl_idx, port, index, flags[index], raise, id, 1);
}

int optics_pfm_phy_declare_fault(uint32_t card_idx, uint32_t ctrl_idx, uint32_t index, const char *action,
                                 int raise, uint16_t phy) {
  if (action == nullptr || card_idx >= OPTICS_MAX_CARDS || ctrl_idx >= OPTICS_MAX_CTRL || phy >= OPTICS_MAX_PHYS)
    return CERR_POSIX_EINVAL;
  Identity id;
  // As for ports, this limits the index to the PHY table before it selects a flag.
  const int rc = optics_pfm_phy_fault_info_get(index, &id.type, &id.tag, &id.level);
  if (rc != 0) return rc;
  optics_pfm_alarm_flag *flags = optics_get_driver_ctx()->card[card_idx].controller[ctrl_idx].phy[phy].alarm_flags;
  if (flags == nullptr) return CERR_POSIX_EINVAL;
  return set_and_declare(card_idx, ctrl_idx, phy, index, flags[index], raise, id, 0);
}

// Takes no lock itself; the callers in this file hold the card's lock around it. The caller's data
// is filled in anew, and the names, entity and owner element live on this stack frame, valid only
// during the fault manager calls.
int optics_pfm_fault_declare_eid(uint32_t card_idx, fm_handle_t handle, uint64_t fault_tag, uint32_t fault_type,
                                 fm_fault_data *data, int raise, uint16_t level, uint16_t num, uint8_t ctrl,
                                 uint64_t time, int is_port) {
  if (data == nullptr || card_idx >= OPTICS_MAX_CARDS) return CERR_POSIX_EINVAL;
  const optics_card_ctx &card = optics_get_driver_ctx()->card[card_idx];
  morl_eid owner{};
  owner.lead = 1;
  owner.rack = card.rack;
  owner.slot = card.slot;
  owner.present = 0x0f;
  morl_eid_elem tail{};
  // The last element tells a port from a PHY by its type values; num is the port or PHY number in
  // either case.
  tail.type = is_port ? 10 : 9;
  tail.sub_type = is_port ? 0 : 56;
  tail.sub_index = is_port ? 19 : 0;
  tail.attr |= is_port ? 0x200 : 0x100;
  tail.index = num;
  tail.flags |= 5;

  char short_name[kShortNameSize];
  char long_name[kPhyLongNameSize];
  if (is_port) {
    uint32_t inst = 0, port = 0;
    name_location(card, ctrl, num, &inst, &port);
    // Cut to 19 characters: rack 0, slot 1, instance 0, port 3 gives " Optics0/1/0/3", which takes
    // 14.
    snprintf(short_name, sizeof short_name, " %s%u/%u/%u/%u", "Optics", card.rack, card.slot, inst, port);
    snprintf(long_name, kLongNameSize, " %s%u/%u/%u/%u", "Optics", card.rack, card.slot, inst, port);
  } else {
    snprintf(short_name, sizeof short_name, " PHY #%d", (int)num);
    phy_long_name(card, num, long_name, sizeof long_name);
  }

  const uint32_t local = fm_lib_create_local_fault_id(fault_type, fault_tag);
  // Returns before the caller's data is touched. Once a handle is registered, set_and_declare()
  // reacts to this code by restoring the old flag.
  if (local == 0) return kNoLocalId;
  owner.elem = &tail;
  owner.elem_count = 1;
  // The mask gains 0x20 in the same step that attaches the element.
  owner.present = 0x2f;

  fm_lib_fault_data_init(data);
  data->action = raise != 0 ? FM_FAULT_RAISE : FM_FAULT_CLEAR;
  data->platform_value = optics_get_driver_ctx()->platform_fault;
  data->level = level;
  data->location = optics_pfm_location;
  data->short_name = short_name;
  data->long_name = long_name;
  data->component = optics_pfm_component;
  data->time = time;
  // Zeroed because build_entity() may release it before filling it.
  morl_eid entity{};
  data->entity = &entity;
  build_entity(card, owner, *data, entity);

  OPTICS_TRACE("%s: Card Container EID Valid %d EID type: %s EID: %s Tag %lu Type %d %s TIMESTAMP: %lu\n",
               short_name, card.card_container_eid_valid != 0 ? 1 : 0, data->qualification == 0 ? "FQ" : "PQ",
               inv_util_dump_morl_eid_to_string(&entity), (unsigned long)fault_tag, (int)fault_type,
               raise != 0 ? "RAISE" : "CLEAR", (unsigned long)time);
  int rc = fm_lib_set_owner_comp_object_id(optics_pfm_fm_handle, &owner);
  // Declared only when the owner's object id was accepted; otherwise that call's error is
  // returned.
  if (rc == 0) rc = fm_lib_fault_declare(handle, local, data);
  // Done on success and failure alike: the entity's storage is released, and the pointers to
  // locals are cleared so that the caller's structure does not keep them after the return.
  inv_util_free_morl_tsi(&entity);
  data->entity = nullptr;
  data->short_name = nullptr;
  data->long_name = nullptr;
  return rc;
}

void optics_pfm_set_ha_role(int role) {
  // Before registration there is nothing to update, and register_card() takes the role from the
  // driver context. The role is not stored here, so the context has to be kept current elsewhere.
  if (optics_pfm_fm_handle == nullptr) return;
  OPTICS_TRACE("Set FM to %s\n", role == OPTICS_HA_ROLE_ACTIVE ? "ACTIVE" : "STANDBY");
  (void)fm_lib_set_owner_comp_ha_role(optics_pfm_fm_handle, role == OPTICS_HA_ROLE_ACTIVE ? 1 : 2);
}

}  // extern "C"
