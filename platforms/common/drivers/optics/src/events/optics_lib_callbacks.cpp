// The manager's callback table for the optics client library.
//
// The create, delete and update completions live in their own sources (optics_create_done.cpp,
// optics_delete_done.cpp, optics_update_done.cpp), the hardware-information ones in optics_hw_info_cb.cpp. The
// small handlers here: update ready, replay, controller state refresh, skipped creation, ready names and delete
// from the EA. Those that outside callers reach on their own threads run their work on the main event thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "optics_admin.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_queue.h"

extern "C" {

// The handler gets the address of this call's own parameter, so it has to finish before
// optics_run_on_main_thread returns; a queued run that outlived this call would read a dead stack
// slot.
int optics_update_ready_cb(uint32_t value) {
  return optics_run_on_main_thread(
      [](void *v) {
        OPTICS_TRACE("Update ready done for %d\n", (int)*static_cast<uint32_t *>(v));
        return 0;
      },
      &value);
}

// Sends one request that covers all handles or sends none: the first handle that can't be resolved
// ends the loop and the update call is skipped. The work runs on the calling thread, unlike the
// other handlers here, which go through optics_run_on_main_thread.
void optics_update_controller_state_cb(uint32_t *ifhandles, uint32_t count) {
  // The signed comparison refuses zero and also counts from 0x80000000 upwards, before the count
  // is used to size the request.
  if (ifhandles == nullptr || static_cast<int32_t>(count) < 1) {
    OPTICS_TRACE_ERROR("Invalid i/p params in update controller state cb fn\n");
    return;
  }
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return;
  }
  optics_driver_controller_update_type *u = optics_update_req_alloc(count);
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Controller update alloc mem failed, err 0x%x\n", 0);
    return;
  }
  bool all = true;
  for (uint32_t i = 0; i < count && all; ++i) {
    uint32_t card = 0, ctrl = 0, port = 0;
    uint8_t lane = 0, is_dsp = 0;
    const int rc = optics_get_ctrl_port_by_ifh(ifhandles[i], &card, &ctrl, &port, &lane, &is_dsp);
    // The port is looked up only when the handle resolved, so p is NULL for either failure. The
    // trace then shows the resolver's code, or CERR_POSIX_EINVAL when the handle resolved but no
    // port record was found.
    const optics_ctx *p = rc == 0 ? optics_port_by_idx(static_cast<int>(card), ctrl, port) : nullptr;
    if (p == nullptr) {
      OPTICS_TRACE_ERROR("Fetch port number failed, err 0x%x\n", rc != 0 ? rc : CERR_POSIX_EINVAL);
      all = false;
      break;
    }
    u->controller_state_array[i] = OPTICS_STATE_IS_PRESENT(p->state) ? 1 : 0;
    u->ifhandle_array[i] = ifhandles[i];
    u->slot_num_optics_update_type[i] = p->controller->card->slot;
    OPTICS_TRACE("Ctrl %d: Port %d: IFH %d (0x%x)controller_state_array %dcntrl_type %d\n", (int)ctrl, (int)port,
                 (int)ifhandles[i], ifhandles[i], (int)u->controller_state_array[i], is_dsp ? 1 : 0);
  }
  if (all) {
    // Marked valid only once the entries for all handles are filled in; a partly filled request
    // never gets this far.
    u->state_valid = 1;
    const int rc = optics_driver_controller_update(u);
    if (rc != 0) OPTICS_TRACE_ERROR("Optics controller update failed, err 0x%x\n", rc);
  }
  // Reached with a sent, a refused and an abandoned request alike, so the allocation is released
  // once on each path.
  optics_free_update_req(u);
}

namespace {

struct SkipArgs {
  uint32_t slot, port, instance;
};

// Runs on the main event thread. Failures are only traced and the result is 0 on every path,
// because the library callback that starts it returns nothing.
int skip_intf_creation_done(void *arg) {
  const SkipArgs &a = *static_cast<const SkipArgs *>(arg);
  const int card_idx = optics_get_card_idx_from_slot(a.slot);
  if (card_idx < 0) {
    OPTICS_TRACE_ERROR("[optics_driver_skip_intf_creation_done] Can't find card idx from slot %d\n", (int)a.slot);
    return 0;
  }
  OPTICS_TRACE("[optics_driver_skip_intf_creation_done] skip_intf_creation_done for port %d inst %d\n", (int)a.port,
               (int)a.instance);
  optics_ctx *p = optics_port_by_idx(card_idx, a.instance, a.port);
  if (a.instance >= OPTICS_MAX_CTRL || a.port >= OPTICS_MAX_PORTS || p == nullptr) {
    OPTICS_TRACE_ERROR("[optics_driver_skip_intf_creation_done] No port %d on inst %d\n", (int)a.port,
                       (int)a.instance);
    return 0;
  }
  port_op_req *head = p->op_list;
  // With no operation at the head there is nothing to complete, and the queue is not started
  // either.
  if (head == nullptr) return 0;
  // The timer is released while head is still on the list. After the removal below, head must not
  // be touched again.
  if (head->op_timer != nullptr) {
    OPTICS_TRACE("[optics_driver_skip_intf_creation_done] Stop timer since op is done\n");
    optics_op_timer_release(head);
  }
  remove_req_from_op_list(static_cast<uint32_t>(card_idx), a.port, a.instance);
  // The skipped creation ends the head's operation: what waited behind it starts now.
  optics_start_next_op(p, a.instance);
  return 0;
}

// One ready name: family, rack, slot, instance, port and an optional sub-port, each a whole decimal number.
struct ReadyName {
  uint32_t type = 0;  // 0 Optics, 1 CoherentDSP
  uint32_t num[4] = {};
  uint32_t sub = 0;
  // Set to 1 when a sub-port was given, which tells an explicit sub-port 0 from a name without
  // one.
  uint32_t tuples = 0;
};

// Reads one decimal number of at most `digits` digits and at most `max`; false when there is no digit or it does
// not fit.
bool read_number(const char *&s, uint32_t digits, uint32_t max, uint32_t *out) {
  if (*s < '0' || *s > '9') return false;
  // The digit limit keeps the 64-bit sum from overflowing: ten digits give at most 9999999999.
  // 4294967296 has ten digits but exceeds UINT32_MAX and is refused. Leading zeros count as
  // digits. *out is written only on success, with s left on the first character after the number.
  uint64_t v = 0;
  for (uint32_t n = 0; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (++n > digits || v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// The family word may stand anywhere in the name, and whatever lies between it and the first digit
// is skipped. "Optics0_1_2_3_4" gives type 0, num {0, 1, 2, 3}, tuples 1 and sub 4;
// "CoherentDSP0_1_2_3" gives type 1 and tuples 0. On failure *out may be partly filled.
bool parse_ready_name(const char *name, ReadyName *out) {
  const char *s = strstr(name, "Optics");
  out->type = 0;
  if (s == nullptr) {
    s = strstr(name, "CoherentDSP");
    out->type = 1;
  }
  if (s == nullptr) return false;
  while (*s != '\0' && (*s < '0' || *s > '9')) ++s;
  for (int k = 0; k < 4; ++k) {
    // The first number has no separator before it. At the end of the text this comparison fails
    // and returns at once, so the step past the terminator is never read from.
    if (k > 0 && *s++ != '_') return false;
    if (!read_number(s, 10, UINT32_MAX, &out->num[k])) return false;
  }
  if (*s == '_') {
    ++s;
    if (!read_number(s, 5, UINT16_MAX, &out->sub)) return false;
    out->tuples = 1;
  }
  return *s == '\0';
}

struct ReadyArgs {
  uint32_t n;
  uint32_t *handles;
  char (*names)[OPTICS_IFNAME_SIZE];
};

// Handles each name on its own: a malformed one sets the result to CERR_POSIX_EINVAL but the rest
// are still processed. A slot without a card, or a missing port record, skips the name without
// changing the result.
int controller_ready(void *arg) {
  const ReadyArgs &a = *static_cast<const ReadyArgs *>(arg);
  if (a.handles == nullptr || a.names == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p params in controller ready cb fn\n");
    return CERR_POSIX_EINVAL;
  }
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  int result = 0;
  for (uint32_t i = 0; i < a.n; ++i) {
    char name[OPTICS_IFNAME_SIZE + 1];
    // A name may fill all OPTICS_IFNAME_SIZE bytes without a terminator, so it is copied into a
    // buffer one byte longer before any string function sees it.
    const size_t len = strnlen(a.names[i], OPTICS_IFNAME_SIZE);
    memcpy(name, a.names[i], len);
    name[len] = '\0';
    ReadyName r;
    // A name that does not parse whole, or names no record or handle slot, writes nothing.
    if (!parse_ready_name(name, &r) || r.num[2] >= OPTICS_MAX_CTRL || r.num[3] >= OPTICS_MAX_PORTS ||
        (r.tuples != 0 && r.sub > 7)) {
      OPTICS_TRACE_ERROR("Invalid Ifname %s, ifhandle 0x%x, index %d, rc 0x%x\n", name, a.handles[i], (int)i,
                         CERR_POSIX_EINVAL);
      result = CERR_POSIX_EINVAL;
      continue;
    }
    OPTICS_TRACE("received controller ready for ifname %s, ifhandle 0x%x, index %d, cntrl type %d. %d/%d/%d/%d "
                 "tuples %d, ntuple %d\n",
                 name, a.handles[i], (int)i, (int)r.type, (uint8_t)r.num[0], (uint8_t)r.num[1], (uint8_t)r.num[2],
                 (uint8_t)r.num[3], (uint8_t)r.sub, (int)r.tuples);
    const int card_idx = optics_get_card_idx_from_slot(r.num[1]);
    if (card_idx < 0) {
      OPTICS_TRACE_ERROR("controller ready: Can't find card idx from slot %d\n", (int)r.num[1]);
      continue;
    }
    optics_ctx *p = optics_port_by_idx(card_idx, r.num[2], r.num[3]);
    if (p == nullptr) continue;
    if (r.type == 0) {
      // Entry 0 holds the port's main handle and entries 1 to 8 those of sub-ports 0 to 7, so
      // sub-port 3 goes to entry 4. Outside the standby role only the main handle is stored.
      if (ctx->ha_role == OPTICS_HA_ROLE_STANDBY) p->ifhandles[r.tuples != 0 ? 1 + r.sub : 0] = a.handles[i];
      else if (r.tuples == 0) p->ifhandles[0] = a.handles[i];
    } else if (p->dsp_cfg != nullptr) {
      // The handle is saved to the checkpoint right after it is stored. A port without a dsp_cfg
      // drops the handle without a trace.
      p->dsp_cfg->dsp_ifhandle = a.handles[i];
      optics_chkpt_save_dsp_cfg(p);
    }
  }
  return result;
}

}  // namespace

void optics_skip_intf_creation_done_cb(uint32_t slot, uint32_t port, uint32_t instance) {
  // Only the low 8 bits of port and instance count: 0x102 becomes 2.
  SkipArgs a{slot, port & 0xffu, instance & 0xffu};
  optics_run_on_main_thread(skip_intf_creation_done, &a);
}

int optics_controller_ready_cb(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]) {
  ReadyArgs a{count, ifhandles, names};
  return optics_run_on_main_thread(controller_ready, &a);
}

int optics_controller_delete_from_ea_cb(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return optics_run_on_main_thread(
      [](void *) {
        const optics_driver_ctx *ctx = optics_get_driver_ctx();
        // The range check on instance must come before card[] is indexed in the next statement. On
        // any role but standby the call does nothing.
        if (ctx->ha_role != OPTICS_HA_ROLE_STANDBY || ctx->instance >= OPTICS_MAX_CARDS) return 0;
        if (ctx->card[ctx->instance].driver_state == OPTICS_DRIVER_STATE_UNINIT_IN_PROG) optics_notify_card_down_done();
        return 0;
      },
      nullptr);
}

}  // extern "C"
