// EVPN main ports: the Ethernet segment's local split-horizon label is kept in hardware, and the spanning-tree
// instances below the port are walked again after each change.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_evpn_shg.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// Each entry ties a PI field id to the place in mainport_pi_rec where dnx_l2fib_get_pi_data puts
// its value. Field 0 is the platform's own record; the others are inputs to be copied into it. A
// new field needs a row here as well as a member in the record.
constexpr l2fib_field_place kMainPortFields[] = {
    {0, offsetof(mainport_pi_rec, pd)},
    {154, offsetof(mainport_pi_rec, ifh)},
    {155, offsetof(mainport_pi_rec, f155)},
    {193, offsetof(mainport_pi_rec, info)},
};
// These go into the walk record for the child walker and are separate from the ACT_ values. A
// delete has no number here because remove() starts no walk.
constexpr uint32_t kWalkCreate = 0, kWalkModify = 1;

// What a failed label call puts back, so that the core's retry starts from the old hardware state.
struct saved {
  uint32_t shl;
  uint16_t esi_id;
  uint32_t flags;
};
// Create must call this before copy_info(), which overwrites both esi_id and flags.
saved save(const evpn_mainport_pd &pd) { return {pd.local_shl, pd.esi_id, pd.flags}; }
// Only these three values go back. The interface handle, the field 155 byte and the info words
// keep what copy_info() wrote.
void restore(evpn_mainport_pd *pd, const saved &s) {
  pd->local_shl = s.shl;
  pd->esi_id = s.esi_id;
  pd->flags = s.flags;
}

// Everything of the PI but the label, which the callers handle by their action.
void copy_info(evpn_mainport_pd *pd, const mainport_pi_rec &pi) {
  // The label is left alone on purpose: modify() still needs the old one in the record to tell a
  // new label from a changed or withdrawn one.
  pd->ifh = pi.ifh;
  std::memcpy(&pd->pi155, &pi.f155, 1);
  pd->flags = pi.info.flags();
  pd->info_half = pi.info.half();
  pd->info_word = pi.info.word();
  pd->esi_id = pi.info.esi_id();
}

void trace_update(uint32_t action, const evpn_mainport_pd &pd) {
  vpls::trace<tp::vpls_evpn_mainport_handler_82>(uint64_t{action}, uint64_t{pd.ifh}, uint64_t{pd.local_shl});
}

void trace_failed(uint32_t action, const evpn_mainport_pd &pd, uint32_t rc) {
  vpls::trace<tp::vpls_evpn_mainport_handler_83>(uint64_t{action}, uint64_t{pd.ifh}, uint64_t{pd.local_shl},
                                                 uint64_t{rc}, uint64_t{rc}, uint64_t{pd.trans_id});
}

// The common end: a failed label call restores the record and marks it for the core's retry.
uint32_t finish(uint32_t action, evpn_mainport_pd *pd, const trans_ids &t, uint32_t rc, const saved &old) {
  // Every action ends here, so MP_CALL_FAILED reflects the latest request: a success clears the
  // mark left by an earlier failure.
  if (rc != 0) {
    restore(pd, old);
    pd->call_flags |= MP_CALL_FAILED;
  } else {
    pd->call_flags &= static_cast<uint8_t>(~MP_CALL_FAILED);
  }
  vpls::trace<tp::vpls_evpn_mainport_handler_84>(uint64_t{action}, uint64_t{pd->ifh}, uint64_t{pd->local_shl},
                                                 uint64_t{rc}, uint64_t{rc}, uint64_t{t.prev}, uint64_t{t.id});
  return rc;
}

// The label is programmed before the children are walked. If that call fails, the walk still runs
// and the state still becomes EVPN_CREATED, but finish() puts the old label back and the error is
// returned. A record holding label 0 therefore holds 0 again, with MP_CALL_FAILED set.
uint32_t create(void *obj, const mainport_pi_rec &pi, evpn_mainport_pd *pd, const trans_ids &t) {
  const saved old = save(*pd);
  pd->in_use = 1;
  copy_info(pd, pi);
  // The label has to be in the record before the hardware call, which receives the record and no
  // separate label.
  pd->local_shl = pi.info.local_shl();
  trace_update(ACT_CREATE, *pd);
  uint32_t rc = 0;
  if (is_label(pd->local_shl)) {
    rc = dnx_l2fib_l2evpnactlocalshl_create(ACT_CREATE, pd);
    if (rc != 0) trace_failed(ACT_CREATE, *pd, rc);
  }
  pd->state = EVPN_CREATED;
  dnx_l2fib_bridge_mainport_walk_children(kWalkCreate, obj, pd);
  return finish(ACT_CREATE, pd, t, rc, old);
}

// Label failures of a modify are only traced: the port's other values are in place and the walk has run.
uint32_t modify(void *obj, const mainport_pi_rec &pi, evpn_mainport_pd *pd, const trans_ids &t) {
  // The order matters: copy_info() keeps the held label, the refresh compares it with the PI's and
  // programs the difference, and the walk then sees the updated record.
  copy_info(pd, pi);
  uint32_t changed = 0;
  l2fib_hal_mainport_lshl_refresh(ACT_MODIFY, pd, &pi.info, &changed);
  trace_update(ACT_MODIFY, *pd);
  dnx_l2fib_bridge_mainport_walk_children(kWalkModify, obj, pd);
  // With a result of 0 the saved copy is never put back, so taking it this late is harmless. The
  // call is made for its trace and to clear MP_CALL_FAILED.
  return finish(ACT_MODIFY, pd, t, 0, save(*pd));
}

// The hardware delete reads the label from the record, so the fields are cleared only afterwards.
// If it fails, finish() brings the label and segment id back for another attempt, while the state
// stays EVPN_DELETED.
uint32_t remove(evpn_mainport_pd *pd, const trans_ids &t) {
  const saved old = save(*pd);
  trace_update(ACT_DELETE, *pd);
  uint32_t rc = 0;
  if (is_label(pd->local_shl)) {
    rc = dnx_l2fib_l2evpnactlocalshl_delete(ACT_DELETE, pd);
    if (rc != 0) trace_failed(ACT_DELETE, *pd, rc);
  }
  pd->esi_id = 0;
  pd->local_shl = 0;
  pd->state = EVPN_DELETED;
  return finish(ACT_DELETE, pd, t, rc, old);
}

uint32_t mainport_handler(uint32_t action, void *obj) {
  vpls::trace<tp::vpls_evpn_mainport_handler_80>();
  mainport_pi_rec pi{};
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_BRIDGE_MAIN_PORT, action, obj, kMainPortFields, &pi,
                                          std::size(kMainPortFields), nullptr)) {
    vpls::trace<tp::vpls_evpn_mainport_handler_81>(uint64_t{action}, uint64_t{pi.ifh},
                                                   uint64_t{pi.info.local_shl()}, uint64_t{rc}, uint64_t{rc},
                                                   uint64_t{0}, uint64_t{0});
    return rc;
  }
  evpn_mainport_pd *pd = pi.pd;
  // A port without a platform record is accepted as nothing to do. The test must precede
  // take_trans_id(), which is given the address of a member of the record.
  if (pd == nullptr) {
    vpls::trace<tp::vpls_evpn_mainport_handler_79>(uint64_t{action}, uint64_t{pi.ifh},
                                                   uint64_t{pi.info.local_shl()});
    return 0;
  }
  const trans_ids t = take_trans_id(dnx_l2fib_vpls_global_ctx, &pd->trans_id, action);
  switch (action) {
    case ACT_CREATE:
      return create(obj, pi, pd, t);
    case ACT_MODIFY:
      return modify(obj, pi, pd, t);
    case ACT_DELETE:
      return remove(pd, t);
    default:
      vpls::trace<tp::vpls_evpn_mainport_handler_85>(uint64_t{action}, uint64_t{pd->ifh}, uint64_t{pd->local_shl});
      return 0;
  }
}

// Compares the held label with the PI's and picks one call: create when only the new one is a
// label, delete when only the old one is, update when both are and they differ. Going from label
// 100 to 200 is an update; 100 to 100 returns without a call or a trace.
void lshl_refresh(uint32_t action, evpn_mainport_pd *pd, const mainport_info &info, uint32_t *changed) {
  const uint32_t next = info.local_shl(), prev = pd->local_shl;
  uint32_t rc = 0;
  if (is_label(next) != is_label(prev)) {
    pd->local_shl = next;
    rc = is_label(next) ? dnx_l2fib_l2evpnactlocalshl_create(action, pd)
                        : dnx_l2fib_l2evpnactlocalshl_delete(action, pd);
  } else if (is_label(next) && next != prev) {
    pd->local_shl = next;
    rc = dnx_l2fib_l2evpnactlocalshl_update(action, pd);
    // Set for a replaced label even if the update failed. Create and delete leave it untouched, so
    // the caller must initialise it.
    if (changed != nullptr) *changed = 1;
  } else {
    return;
  }
  vpls::trace<tp::vpls_hal_mainport_lshl_refresh_76>(uint64_t{pd->ifh}, uint64_t{next}, uint64_t{rc}, uint64_t{rc});
  if (rc != 0)
    vpls::trace<tp::vpls_hal_mainport_lshl_refresh_77>(uint64_t{pd->ifh}, uint64_t{next}, uint64_t{pd->trans_id});
  else
    vpls::trace<tp::vpls_hal_mainport_lshl_refresh_78>();
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_evpn_mainport_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return mainport_handler(action, obj); });
}

// A null record is allowed: the trace shows zeros and the walker receives the null pointer. A
// failed walk is only traced, since the callers get no result.
void dnx_l2fib_bridge_mainport_walk_children(uint32_t walk_action, void *mport_obj, evpn_mainport_pd *pd) {
  hostos::c_entry([&] {
    const uint32_t ifh = pd != nullptr ? pd->ifh : 0;
    vpls::trace<tp::vpls_bridge_mainport_walk_children_75>(uint64_t{ifh}, uint64_t{pd != nullptr ? pd->flags : 0},
                                                           uint64_t{pd != nullptr ? pd->trans_id : 0});
    // The walk record lives on this stack frame, so the walker must not keep its address.
    dnx_l2fib_mport_walk_rec walk{walk_action, 0, pd};
    const uint32_t rc = l2fib_walk_children_by_type(OBJ_BRIDGE_MAIN_PORT, OBJ_MSTI_MAIN_PORT, mport_obj,
                                                    dnx_l2fib_msti_mport_children_walker, &walk);
    if (rc != 0)
      vpls::trace<tp::vpls_bridge_mainport_walk_children_74>(uint64_t{ifh}, uint64_t{OBJ_MSTI_MAIN_PORT},
                                                             uint64_t{rc}, uint64_t{rc});
  });
}

// Does nothing when the record or the info is null; changed may be null if the caller has no use
// for it.
void l2fib_hal_mainport_lshl_refresh(uint32_t action, evpn_mainport_pd *pd, const mainport_info *info,
                                     uint32_t *changed) {
  hostos::c_entry([&] {
    if (pd != nullptr && info != nullptr) lshl_refresh(action, pd, *info, changed);
  });
}

}  // extern "C"
