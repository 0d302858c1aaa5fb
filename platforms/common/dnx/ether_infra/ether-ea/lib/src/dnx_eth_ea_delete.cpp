// Interface delete: the per-type routines that take away what the create road built (the create road runs them
// too, to undo what failed), the batched object deletes and the move of a port into or out of a bundle or PWHE.
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// The mark of an interface that has something to delete. delete_steps leaves an entry zeroed when
// there is no policy or it can't be decoded, and this test is how the steps then pass over it.
bool valid(const eth_intf_policy_ext_type &p) { return p.valid_mask != 0; }

// A step's own results go to a scratch array first: a later step that succeeds must not wipe out an earlier
// failure of the same interface, and a delete that finds nothing is done.
void merge(const std::vector<uint32_t> &scratch, uint32_t *status) {
  // Only real failures are copied. With status {5, 0, 0} and scratch {0, 7, not found}, the
  // outcome is {5, 7, 0}. If a step fails on an interface that had already failed, the newer code
  // replaces the older one.
  for (size_t i = 0; i < scratch.size(); i++)
    if (const uint32_t rc = ofa::delete_rc(scratch[i]); rc != 0) status[i] = rc;
}

// One object per interface that qualifies, a placeholder for every other, all with the delete operation.
template <class T, class Qualifies, class Make>
void batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys, bool with_plcys,
                  uint32_t *status, Qualifies qualifies, Make make) {
  // The function has no return value, so missing arguments end it without a report. The interface
  // routines check theirs beforehand.
  if (count == 0 || ifhs == nullptr || plcys == nullptr || status == nullptr) return;
  std::vector<uint32_t> scratch;
  try {
    scratch.assign(count, 0);
  } catch (const std::bad_alloc &) {
    // Without the scratch array no object is sent. The qualifying interfaces get the error, while
    // the others keep their status because nothing was due for them.
    for (uint32_t i = 0; i < count; i++)
      if (qualifies(plcys[i])) status[i] = CERR_POSIX_ENOMEM;
    return;
  }
  {
    // The inner block ends the builder's life before merge reads the scratch array that the
    // builder writes to.
    batch_builder b(0, ifhs, with_plcys ? plcys : nullptr, scratch.data());
    for (uint32_t i = 0; i < count; i++) {
      if (!qualifies(plcys[i])) {
        // The placeholder keeps object and interface at the same index, and carries the delete
        // operation so that the whole batch has a single one.
        b.skip(OFA_BATCH_OP_DELETE);
        continue;
      }
      b.add(make(ifhs[i]), OFA_BATCH_OP_DELETE);
    }
    b.finish();
  }
  merge(scratch, status);
}

// A delete needs no more than the key. If the object can't be made, the null goes on to the
// builder's add; if it can, the object passes to the builder and is not released here or in
// batch_delete.
dpa_l2port *l2port_keyed(uint32_t ifh) {
  dpa_l2port *o = dpa_l2port_ctor();
  if (o != nullptr) dpa_l2port_set_key(o, ifh);
  return o;
}
dpa_l3intf *l3intf_keyed(uint32_t ifh) {
  dpa_l3intf *o = dpa_l3intf_ctor();
  if (o != nullptr) dpa_l3intf_set_key(o, ifh);
  return o;
}
dpa_l2intf *l2intf_keyed(uint32_t ifh) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  if (o != nullptr) dpa_l2intf_set_key(o, ifh);
  return o;
}

// Covers the whole batch without asking for a valid policy, so interfaces that came without one
// have their id cleared as well.
void clear_xconnect(uint32_t count, const uint32_t *ifhs) {
  // Best effort: a port without a record has no cross-connect id to clear.
  for (uint32_t i = 0; i < count; i++) dpa_pidb_set_l2_xconnect_id(ifhs[i], 0);
}

bool routine_args_ok(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                     const uint32_t *status) {
  // An empty batch may come with null pointers, since the loops then never touch them. For any
  // other count the steps index these arrays without further checks.
  return count == 0 || (ifhs != nullptr && plcys != nullptr && status != nullptr);
}

// What the range release of one sub-interface needs, read before its l2intf goes.
struct l2intf_work {
  // Filled by the first loop of l2intf_delete, and the two match lists are then read by its
  // second. Entries start out value-initialised, so there is something defined to pass on even
  // when a read failed.
  l2intf_match_encap_list outer;
  l2intf_match_encap_list inner;
  ofa_rewrite_info ingress;
  ofa_rewrite_info egress;
  uint32_t criteria, inner_any, exact, l2_type;
};

void cfm_cleanup(uint32_t count, const uint32_t *ifhs, const uint32_t *cfm) {
  // Main interfaces come without CFM flags; a null array means that there is nothing to clean up.
  if (cfm == nullptr) return;
  for (uint32_t i = 0; i < count; i++) {
    if (cfm[i] == 0) continue;
    dnx_cfmnonoff_update_mp_entries(ifhs[i], 1);
    dnx_cfm_mark_lmep_deleted(ifhs[i]);
  }
}

// The PIDB's answer for a record that is not there.
bool pidb_gone(uint32_t rc) { return rc == PIDB_ERR_EXISTS || rc == PIDB_ERR_EXISTS_POSIX; }

// The PIDB records of the batch go; a record already gone is gone.
uint32_t pidb_delete(uint32_t count, const uint32_t *ifhs, uint32_t *status) {
  // The codes are collected apart from the statuses, because those that mean a missing record have
  // to be dropped before they could count as failures.
  std::vector<uint32_t> scratch;
  try {
    scratch.assign(count, 0);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  uint32_t left = count;
  // If the call fails as a whole, its code is returned and the codes of the single records are not
  // evaluated.
  if (const int rc = dpa_pidb_if_entry_bulk_delete(ifhs, count, scratch.data(), &left); rc != 0)
    return static_cast<uint32_t>(rc);
  // With scratch {0, PIDB_ERR_EXISTS, 5}, only the third interface is marked, with 5. A success
  // doesn't clear what an earlier step left in status.
  for (uint32_t i = 0; i < count; i++)
    if (scratch[i] != 0 && !pidb_gone(scratch[i])) status[i] = scratch[i];
  return 0;
}

// Same contract as the other keyed helpers, plus a trace for each object that was really made.
dpa_fhrp *fhrp_keyed(uint32_t ifh) {
  dpa_fhrp *o = dpa_fhrp_ctor();
  if (o != nullptr) {
    dpa_fhrp_set_key(o, ifh);
    trace<tp::fhrp_delete_queued>(ifh);
  }
  return o;
}

// One batch handed to a per-type delete routine.
struct delete_args {
  // The arrays run parallel, with count entries each where they are given. All steps of a routine
  // write to the same status array, so a step may set a failure there but must not reset one.
  uint32_t intf_type, count;
  const uint32_t *ifhs;
  const eth_intf_policy_ext_type *plcys;
  const eth_ea_ul_mbrs_type *mbrs;       // bundle members (null: none)
  const eth_ea_ul_mbrs_type *base_mbrs;  // the parents' members of sub-interfaces (null: none)
  const uint32_t *cfm;
  uint32_t *status;
};

// What a step's non-zero result does to its routine: nothing (the step keeps its codes in the statuses), becomes
// the routine's result while the later steps still run, or ends the routine with it.
enum class on_fail : uint8_t { ignore, keep, stop };
// Slots come from unsigned constants, so a negative value can't collide with a real one.
constexpr int kUntimed = -1;

// One row of a routine's table. The rows run in the order in which they are written, so moving a
// row changes the order in which objects leave the hardware.
struct delete_step {
  uint32_t (*run)(const delete_args &);
  int table_slot;                 // its time goes to this table slot (kUntimed: none)
  bool (*applies)(uint32_t type);  // null: every type of the routine
  void (*traced)(uint32_t rc);     // null: not traced
  on_fail fail;
};

// Turns a trace point, which is a template argument, into a plain function whose address a table
// row can hold.
template <uint64_t Id>
void fail_trace(uint32_t rc) {
  trace<Id>(rc);
}

// Of several kept failures the last one is returned: if the extended LIF step gives 12 and the
// PIDB step 5, both are traced and the result is 5. A step marked stop returns its own code at
// once, whatever was kept before.
uint32_t run_delete_steps(const delete_step *steps, size_t n, const delete_args &a, uint32_t rollback) {
  uint32_t result = 0;
  for (size_t k = 0; k < n; k++) {
    const delete_step &s = steps[k];
    // A step that doesn't apply is left before the timer starts, so it leaves no time in the
    // statistics.
    if (s.applies != nullptr && !s.applies(a.intf_type)) continue;
    const eakit::step_timer t = vlanea_step_timer(rollback);
    const uint32_t rc = s.run(a);
    // The time is booked before the result is examined, which means failed steps count as well.
    if (s.table_slot != kUntimed) t.done(static_cast<uint32_t>(s.table_slot));
    if (rc == 0) continue;
    if (s.traced != nullptr) s.traced(rc);
    if (s.fail == on_fail::stop) return rc;
    if (s.fail == on_fail::keep) result = rc;
  }
  return result;
}
// Takes the number of rows from the array type, so a table can grow without a count to keep in
// step.
template <size_t N>
uint32_t run_delete_steps(const delete_step (&steps)[N], const delete_args &a, uint32_t rollback) {
  return run_delete_steps(steps, N, a, rollback);
}

}  // namespace

// Covers all valid interfaces whatever their L2 flag says, unlike the two batches that follow.
void dnx_ether_ea_l2port_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status) {
  batch_delete<dpa_l2port>(count, ifhs, plcys, true, status, valid, l2port_keyed);
}

// Takes the interfaces without the L2 flag, while the l2intf batch takes those with it. A valid
// main interface therefore qualifies for exactly one of the two.
void dnx_ether_ea_l3intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status) {
  batch_delete<dpa_l3intf>(
      count, ifhs, plcys, true, status,
      [](const eth_intf_policy_ext_type &p) { return valid(p) && (p.flags & kFlagL2) == 0; }, l3intf_keyed);
}

// The counterpart of the l3intf batch. Sub-interfaces don't come through here: their l2intf
// objects go in l2intf_delete, which has VLAN ranges to release first.
void dnx_ether_ea_l2intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status) {
  batch_delete<dpa_l2intf>(
      count, ifhs, plcys, true, status,
      [](const eth_intf_policy_ext_type &p) { return valid(p) && (p.flags & kFlagL2) != 0; }, l2intf_keyed);
}

// Deletes one object per interface and NPU, not one per interface. The return value tells of bad
// arguments or lack of memory; what went wrong with single objects is in the statuses.
uint32_t dnx_ether_ea_extlif_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status) {
  if (count == 0) return 0;
  if (ifhs == nullptr || plcys == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t max_npus = syspro_config_get_max_num_npus();
  std::vector<uint64_t> masks;
  std::vector<uint32_t> scratch;
  try {
    masks.assign(count, 0);
    scratch.assign(count, 0);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  // Yields the NPU mask of each interface. It reports into the scratch array, which the lists
  // below use too, so merge sees the failures of both.
  extlif_data_collect(intf_type, count, ifhs, plcys, masks.data(), scratch.data());
  extlif_lists lists(ifhs, scratch.data());
  for (uint32_t i = 0; i < count; i++) {
    if (!valid(plcys[i])) continue;
    // The mask has 64 bits, and a shift by 64 or more would be undefined, so the loop stops there
    // even if the platform reports more NPUs. With mask 0b101 and four NPUs, objects are made for
    // NPUs 0 and 2.
    for (uint32_t d = 0; d < 64 && d < max_npus; d++) {
      if (((masks[i] >> d) & 1) == 0) continue;
      dpa_extlif *o = dpa_extlif_ctor();
      // The key has the interface in the upper 32 bits and the NPU in the lower: interface 0x10 on
      // NPU 2 gives 0x0000001000000002. The cast has to come first, as a 32-bit value can't be
      // shifted by 32.
      if (o != nullptr) dpa_extlif_set_key(o, (static_cast<uint64_t>(ifhs[i]) << 32) | d);
      lists.add(i, d, o, OFA_BATCH_OP_DELETE);
    }
  }
  // The lists report into scratch, so they must be sent before the merge.
  lists.send();
  merge(scratch, status);
  return 0;
}

// Works through the interfaces one at a time instead of in a batch: each table is looked up first
// and deleted only if it was found. A failure marks its interface and the loop goes on.
void dnx_ether_ea_vrid_table_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, uint32_t *status) {
  if (count == 0 || ifhs == nullptr || status == nullptr) return;
  uint64_t trans = 0;
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; i++) {
    // Each interface gets an object of its own, so no attribute read for one can be carried over
    // to the next.
    ofa::object<dpa_fhrp> o;
    if (!o) {
      status[i] = CERR_POSIX_ENOMEM;
      continue;
    }
    dpa_fhrp_set_key(o.get(), ifhs[i]);
    if (dpa_fhrp_get(o.get()) != 0) continue;  // no VRID table on this interface
    // A table that disappeared between the lookup and this call counts as deleted.
    const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_fhrp_delete(o.get())));
    dpa_fhrp_get_trans_id(o.get(), &trans);
    last = rc;
    if (rc != 0) {
      status[i] = rc;
      trace<tp::vrid_delete_failed>(ifhs[i], intf_type, trans, rc, rc);
    }
  }
  // Transaction id and code are those of the last interface that had a table; with none, both are
  // still 0.
  trace<tp::vrid_delete_done>(intf_type, count, trans, last);
}

// Moves one port in or out with up to three updates in a fixed order: the parent's FHRP object,
// the member's l3intf, the member's l2port. The first failure ends it, and updates already made
// are not taken back here.
uint32_t bdl_member_update(uint32_t member, const bdl_member_update_req *req) {
  if (req == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t parent = req->parent_ifh;
  const bool join = req->add != 0;
  const bool pwhe = req->parent_type == ETHER_INTF_TYPE_PWHE;
  // The VRID table of the parent follows its members' NPUs.
  {
    // This object serves the lookup alone, to learn whether the parent has a table and which NPUs
    // it covers. A parent without one skips the block, and the move goes on with the member's own
    // objects.
    ofa::object<dpa_fhrp> cur;
    if (!cur) return CERR_POSIX_ENOMEM;
    dpa_fhrp_set_key(cur.get(), parent);
    if (dpa_fhrp_get(cur.get()) == 0) {
      uint64_t old_mask = 0;
      dpa_fhrp_get_npu_mask(cur.get(), &old_mask);
      uint32_t npu = 0;
      ifh_2_npu_id(member, &npu);
      // The update goes out in a second object, which holds the old mask together with the
      // member's handle and NPU instead of the attributes just read.
      ofa::object<dpa_fhrp> o;
      if (!o) return CERR_POSIX_ENOMEM;
      dpa_fhrp_set_key(o.get(), parent);
      dpa_fhrp_set_updt_type(o.get(), 2);
      dpa_fhrp_set_old_npu_mask(o.get(), old_mask);
      dpa_fhrp_set_mbr_ifh(o.get(), member);
      dpa_fhrp_set_mbr_npu_id(o.get(), npu);
      // Bundles tell a join (1) from a leave (2); for any other parent type, a PWHE for example,
      // the value is 0 in both directions.
      dpa_fhrp_set_mbr_update_op(o.get(), req->parent_type == ETHER_INTF_TYPE_BUNDLE ? (join ? 1u : 2u) : 0u);
      if (const int rc = dpa_fhrp_update(o.get()); rc != 0) {
        trace<tp::member_fhrp_failed>(rc);
        return static_cast<uint32_t>(rc);
      }
    }
  }
  {
    ofa::object<dpa_l3intf> o;
    if (!o) return CERR_POSIX_ENOMEM;
    dpa_l3intf_set_key(o.get(), member);
    // Join and leave have separate codes for each kind of parent: 3 and 4 for a PWHE, 1 and 2
    // otherwise. A port that leaves a bundle therefore sends 2.
    dpa_l3intf_set_l3intf_update_op(o.get(), pwhe ? (join ? 3u : 4u) : (join ? 1u : 2u));
    if (const int rc = dpa_l3intf_update(o.get()); rc != 0) {
      trace<tp::member_l3intf_failed>(rc);
      return static_cast<uint32_t>(rc);
    }
  }
  ofa::object<dpa_l2port> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(o.get(), member);
  // The operation code has to match the attributes set beside it. A PWHE names the parent on
  // joining and on leaving, while a bundle's handle is set on joining only.
  if (pwhe) {
    dpa_l2port_set_curr_pwhe_intf(o.get(), parent);
    dpa_l2port_set_l2_port_update_op(o.get(), join ? 29 : 30);
  } else if (join) {
    dpa_l2port_set_lagport_refkey(o.get(), parent);
    dpa_l2port_set_initial_vlan(o.get(), 4095);
    dpa_l2port_set_l2_port_update_op(o.get(), 11);
  } else {
    dpa_l2port_set_initial_vlan(o.get(), 4095);
    dpa_l2port_set_l2_port_update_op(o.get(), 13);
    // The bundle's LIF is optional for a leave. Without the flag the attribute is not set at all,
    // so a caller that left the field at 0 doesn't send that 0 as a LIF.
    if (req->bundle_lif_valid != 0) dpa_l2port_set_bundle_lif(o.get(), req->bundle_lif);
  }
  if (const int rc = dpa_l2port_update(o.get()); rc != 0) {
    trace<tp::member_l2port_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

namespace {

// The steps share one signature so that the tables can list them. Those around a function without
// a result return 0, and their failures are found in the statuses alone.
uint32_t step_xconnect(const delete_args &a) {
  clear_xconnect(a.count, a.ifhs);
  return 0;
}
// The default policer is the QoS agent's own when policer resources are managed elsewhere.
uint32_t step_default_policer(const delete_args &a) {
  // Either condition is enough to leave the policers alone; only when both are off are they
  // deleted here.
  if (syspro_qosea_get_policer_stats_rm_enabled(dnx_ether_ea_get_rack(), dnx_ether_ea_get_slot()) != 0 ||
      syspro_qosea_get_dynamic_policer_allocation() != 0)
    return 0;
  for (uint32_t i = 0; i < a.count; i++) {
    if (!valid(a.plcys[i])) continue;
    // Policers go one by one, and a missing one is no failure. A real failure marks the interface
    // without stopping the loop.
    const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_qosea_lib_default_policer_delete(a.ifhs[i])));
    if (rc != 0) a.status[i] = rc;
  }
  return 0;
}
uint32_t step_vrid(const delete_args &a) {
  dnx_ether_ea_vrid_table_delete(a.intf_type, a.count, a.ifhs, a.status);
  return 0;
}
uint32_t step_l2port(const delete_args &a) {
  dnx_ether_ea_l2port_batch_delete(a.count, a.ifhs, a.plcys, a.status);
  return 0;
}
// Main interfaces: the l3intf of L3 ones, the l2intf of L2 ones.
uint32_t step_l3intf(const delete_args &a) {
  dnx_ether_ea_l3intf_batch_delete(a.count, a.ifhs, a.plcys, a.status);
  return 0;
}
uint32_t step_l2intf(const delete_args &a) {
  dnx_ether_ea_l2intf_batch_delete(a.count, a.ifhs, a.plcys, a.status);
  return 0;
}
// Hands on the code for the whole step, which is why its rows in the tables have a trace function
// and the keep rule.
uint32_t step_extlif(const delete_args &a) {
  return dnx_ether_ea_extlif_delete(a.intf_type, a.count, a.ifhs, a.plcys, a.status);
}
uint32_t step_pidb(const delete_args &a) { return pidb_delete(a.count, a.ifhs, a.status); }
// Each member leaves the bundle after the bundle's own objects went; a failed release marks the bundle.
uint32_t step_members_release(const delete_args &a) {
  // No member lists at all is a normal case: the bundles then have nothing to release.
  if (a.mbrs == nullptr) return 0;
  for (uint32_t i = 0; i < a.count; i++) {
    // A member list counted but not given holds nothing that can be read.
    if (a.mbrs[i].count == 0 || a.mbrs[i].ifhs == nullptr) continue;
    // One member's failure doesn't hold back the rest. If several fail, the bundle ends up with
    // the code of the last.
    for (uint32_t m = 0; m < a.mbrs[i].count; m++) {
      // The zeroed request leaves bundle_lif_valid at 0, so no LIF is sent with the leave. For a
      // bundle this comes to operation 2 on the l3intf and 13 on the l2port. If step_vrid has
      // removed the bundle's table, the FHRP part finds nothing and is skipped.
      bdl_member_update_req req{};
      req.parent_ifh = a.ifhs[i];
      req.add = 0;
      req.parent_type = a.intf_type;
      if (const uint32_t mrc = bdl_member_update(a.mbrs[i].ifhs[m], &req); mrc != 0) {
        trace<tp::bundle_delete_member_failed>(mrc);
        a.status[i] = mrc;
      }
    }
  }
  return 0;
}
uint32_t step_cfm(const delete_args &a) {
  cfm_cleanup(a.count, a.ifhs, a.cfm);
  return 0;
}
// Takes base_mbrs, the members of the parents, because the VLAN ranges of a sub-interface over a
// bundle are released with them at hand.
uint32_t step_sub_l2intf(const delete_args &a) {
  return l2intf_delete(a.intf_type, a.count, a.ifhs, a.plcys, a.base_mbrs, a.status);
}
uint32_t step_destmap(const delete_args &a) { return dnx_ether_ea_destmap_delete(a.count, a.ifhs, a.status); }
uint32_t step_fhrp(const delete_args &a) {
  // The false keeps the policies away from the builder, matching how the create side builds its
  // FHRP batch. They still decide here which interfaces qualify.
  batch_delete<dpa_fhrp>(a.count, a.ifhs, a.plcys, false, a.status, valid, fhrp_keyed);
  return 0;
}
// Sub-interfaces, PWHEs and BVIs: every valid one has an l3intf, whatever its L2 flag says (their creates make it
// regardless, and it must not outlive them).
uint32_t step_l3intf_any(const delete_args &a) {
  batch_delete<dpa_l3intf>(a.count, a.ifhs, a.plcys, true, a.status, valid, l3intf_keyed);
  return 0;
}
// Destination maps belong to sub-interfaces of ports only.
bool over_port(uint32_t type) {
  // Mirrors the create side, which makes destination maps in just these two cases. For
  // sub-interfaces of bundles the row is passed over.
  return type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL;
}

// Table slots are unsigned, but the row's field is signed to have room for kUntimed.
constexpr int slot(uint32_t s) { return static_cast<int>(s); }

// Only the extended LIF step can give this routine a non-zero result; the others report through
// the statuses. There is no PIDB step, so the record of a main interface is not removed by this
// table.
constexpr delete_step kPhysicalSteps[] = {
    {step_xconnect, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_default_policer, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_vrid, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_l2port, slot(kTableSlotL2port), nullptr, nullptr, on_fail::ignore},
    {step_l3intf, slot(kTableSlotL3intf), nullptr, nullptr, on_fail::ignore},
    {step_l2intf, slot(kTableSlotL2intf), nullptr, nullptr, on_fail::ignore},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::physical_delete_extlif_failed>, on_fail::keep},
};
// The physical steps without the policer, plus the release of the members. That one stands last
// because the members may leave only once the bundle's objects are gone.
constexpr delete_step kBundleSteps[] = {
    {step_xconnect, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_vrid, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_l2port, slot(kTableSlotL2port), nullptr, nullptr, on_fail::ignore},
    {step_l3intf, slot(kTableSlotL3intf), nullptr, nullptr, on_fail::ignore},
    {step_l2intf, slot(kTableSlotL2intf), nullptr, nullptr, on_fail::ignore},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::bundle_delete_extlif_failed>, on_fail::keep},
    {step_members_release, kUntimed, nullptr, nullptr, on_fail::ignore},
};
// A PWHE has no cross-connect, VRID or l2intf step here. It takes the l3intf step that ignores the
// L2 flag, so an object isn't left behind when that flag is set.
constexpr delete_step kPwheSteps[] = {
    {step_l2port, slot(kTableSlotL2port), nullptr, nullptr, on_fail::ignore},
    {step_l3intf_any, slot(kTableSlotL3intf), nullptr, nullptr, on_fail::ignore},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::pwhe_delete_extlif_failed>, on_fail::keep},
};
// The PIDB record goes last, after the objects. As its rule is stop, a failure there becomes the
// result even if the extended LIF step had left a kept one.
constexpr delete_step kBviSteps[] = {
    {step_vrid, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_l3intf_any, slot(kTableSlotL3intf), nullptr, nullptr, on_fail::ignore},
    {step_l2port, slot(kTableSlotL2port), nullptr, nullptr, on_fail::ignore},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::bvi_delete_extlif_failed>, on_fail::keep},
    {step_pidb, kUntimed, nullptr, fail_trace<tp::bvi_delete_pidb_failed>, on_fail::stop},
};
// The PIDB record was the first thing created and is the last to go. The keep rule lets the
// following steps run after a failure, so as much as possible is removed in one pass.
constexpr delete_step kL2SubSteps[] = {
    {step_xconnect, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_cfm, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_sub_l2intf, slot(kTableSlotL2intf), nullptr, fail_trace<tp::l2sub_delete_l2intf_failed>, on_fail::keep},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::l2sub_delete_extlif_failed>, on_fail::keep},
    {step_destmap, slot(kTableSlotDest), over_port, fail_trace<tp::l2sub_delete_destmap_failed>, on_fail::keep},
    {step_pidb, kUntimed, nullptr, fail_trace<tp::l2sub_delete_pidb_failed>, on_fail::keep},
};
// The FHRP object was created last and leaves first. The l2intf goes before the l3intf, again the
// opposite of the create order, and the PIDB record closes the table.
constexpr delete_step kL3SubSteps[] = {
    {step_fhrp, slot(kTableSlotFhrp), nullptr, nullptr, on_fail::ignore},
    {step_cfm, kUntimed, nullptr, nullptr, on_fail::ignore},
    {step_sub_l2intf, slot(kTableSlotL2intf), nullptr, fail_trace<tp::l3sub_delete_l2intf_failed>, on_fail::keep},
    {step_l3intf_any, slot(kTableSlotL3intf), nullptr, nullptr, on_fail::ignore},
    {step_extlif, slot(kTableSlotExtlif), nullptr, fail_trace<tp::l3sub_delete_extlif_failed>, on_fail::keep},
    {step_destmap, slot(kTableSlotDest), over_port, fail_trace<tp::l3sub_delete_destmap_failed>, on_fail::keep},
    {step_pidb, kUntimed, nullptr, fail_trace<tp::l3sub_delete_pidb_failed>, on_fail::keep},
};

}  // namespace

// Non-zero only for bad arguments or a kept step failure. The caller has to look at the statuses
// for anything that concerns a single interface. The rollback value reaches nothing but the step
// timers.
uint32_t physical_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                              const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kPhysicalSteps, {intf_type, count, ifhs, plcys, nullptr, nullptr, nullptr, status},
                          rollback);
}

// Apart from the member lists, which step_members_release alone reads, this works like the
// physical routine.
uint32_t bdl_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, uint32_t *status,
                         uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kBundleSteps, {intf_type, count, ifhs, plcys, mbrs, nullptr, nullptr, status}, rollback);
}

uint32_t pwhe_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                          const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kPwheSteps, {intf_type, count, ifhs, plcys, nullptr, nullptr, nullptr, status}, rollback);
}

// The only main interface routine here that also removes the PIDB records, so its result can come
// from that step too.
uint32_t bvi_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kBviSteps, {intf_type, count, ifhs, plcys, nullptr, nullptr, nullptr, status}, rollback);
}

// Three passes over the batch: read what the release needs, release the VLAN ranges, delete the
// objects. The reads must come first, since they depend on state that the later passes take away.
uint32_t l2intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       uint32_t *status) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  std::vector<l2intf_work> work;
  try {
    work.resize(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (!valid(plcys[i])) continue;
    dpa_pidb_ifinfo parent{};
    // A failed read marks the interface but doesn't take it out: the two passes below ask only for
    // a valid policy, so its ranges and its object are still attempted.
    if (const int rc = dpa_ifh_2_ifinfo(plcys[i].parent, 0, 0, &parent); rc != 0) {
      trace<tp::l2intf_delete_parent_failed>(plcys[i].parent, rc);
      status[i] = static_cast<uint32_t>(rc);
      continue;
    }
    l2intf_work &w = work[i];
    // Needs the parent lookup to have succeeded; after a failure of either call the encapsulation
    // is not read, and the match lists keep their initial values.
    if (const uint32_t rc = dnx_eth_ea_sub_intf_get_rw_profile(ifhs[i], &plcys[i], &w.ingress, &w.egress); rc != 0) {
      trace<tp::l2intf_delete_rewrite_failed>(ifhs[i], rc);
      status[i] = rc;
      continue;
    }
    // Port-update flag 0: reading the encapsulation again must not change the parent's port flags.
    if (const uint32_t rc = dnx_ether_ea_get_encap_info(ifhs[i], &plcys[i], &w.outer, &w.inner, &w.criteria,
                                                        &w.inner_any, &w.exact, &w.l2_type, 0);
        rc != 0) {
      trace<tp::l2intf_delete_encap_failed>(ifhs[i], rc);
      status[i] = rc;
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    if (!valid(plcys[i])) continue;
    // Each sub-interface gets the member list of its own parent, or null when the caller gave
    // none.
    const uint32_t rc =
        sub_intf_vlan_range_delete(intf_type, ifhs[i], plcys[i].parent, &work[i].outer, &work[i].inner,
                                   base_mbrs != nullptr ? &base_mbrs[i] : nullptr, 0, 0);
    if (rc != 0) {
      trace<tp::l2intf_delete_range_failed>(ifhs[i], rc);
      status[i] = rc;
    }
  }
  // The results are merged, so deleting the object successfully doesn't hide a range failure noted
  // just above.
  batch_delete<dpa_l2intf>(count, ifhs, plcys, true, status, valid, l2intf_keyed);
  return 0;
}

// Without hierarchical QoS there is nothing to do and the answer is success. Otherwise a non-zero
// return stands for the whole call, while single failures go to the statuses.
uint32_t dnx_ether_ea_destmap_delete(uint32_t count, const uint32_t *ifhs, uint32_t *status) {
  if (!dpa_is_hqos_enabled() || count == 0) return 0;
  std::vector<dpa_qosea_destmap_del> recs;
  std::vector<int32_t> results;
  try {
    recs.assign(count, dpa_qosea_destmap_del{});
    results.assign(count, 0);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  // The handle is all that is filled in; the rest of each record stays zeroed.
  for (uint32_t i = 0; i < count; i++) recs[i].ifh = ifhs[i];
  if (const int rc = dpa_qosea_lib_delete_destmap(recs.data(), count, results.data()); rc != 0) {
    trace<tp::destmap_delete_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  for (uint32_t i = 0; i < count; i++) {
    // The codes are taken as they come, without the mapping that the object deletes use for
    // missing entries: any non-zero one marks its sub-interface.
    if (results[i] == 0) continue;
    trace<tp::destmap_delete_entry_failed>(ifhs[i], results[i]);
    status[i] = static_cast<uint32_t>(results[i]);
  }
  return 0;
}

// Takes the parents' members and the CFM flags in place of a member list of its own. Either may be
// null, and the step that reads it then does without.
uint32_t l2_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kL2SubSteps, {intf_type, count, ifhs, plcys, nullptr, base_mbrs, cfm, status}, rollback);
}

// Same arguments as the L2 routine; the difference lies in the table, which adds the FHRP and
// l3intf objects and has no cross-connect step.
uint32_t l3_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback) {
  if (!routine_args_ok(count, ifhs, plcys, status)) return CERR_POSIX_EINVAL;
  return run_delete_steps(kL3SubSteps, {intf_type, count, ifhs, plcys, nullptr, base_mbrs, cfm, status}, rollback);
}

namespace {

// Port-mapper operation of a deleted interface by type (0: the producer sends nothing).
uint8_t delete_pm_oper(uint32_t intf_type) {
  // A PWHE falls through to 0. Bundles do so too, but delete_publish deals with them before it
  // asks for a code.
  switch (intf_type) {
    case ETHER_INTF_TYPE_PHYSICAL:
    case ETHER_INTF_TYPE_CPRIOE:
    case ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE: return 12;
    case ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE: return 15;
    case ETHER_INTF_TYPE_BVI: return 14;
    default: return 0;
  }
}

void delete_publish(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *ext,
                    const eth_ea_ul_mbrs_type *mbrs) {
  // A bundle is announced through its members, in one message for each valid bundle that has some.
  // The function returns here, so no message of its own follows.
  if (intf_type == ETHER_INTF_TYPE_BUNDLE) {
    for (uint32_t i = 0; mbrs != nullptr && i < count; i++) {
      if (!valid(ext[i])) continue;
      const uint32_t n = vlanea_member_count(mbrs, i, ifhs[i]);
      if (n != 0) dnx_vlan_ea_pm_producer_send(0xffff, 7, mbrs[i].ifhs, n, nullptr, nullptr, mbrs[i].ifhs, n);
    }
    return;
  }
  if (intf_type == ETHER_INTF_TYPE_PHYSICAL) {
    for (uint32_t i = 0; i < count; i++) {
      if (!valid(ext[i])) continue;
      dpa_pidb_ifinfo info{};
      // A failed lookup is treated like a port outside any bundle: there is no leave to report,
      // and the port still appears in the batch message below.
      if (dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info) != 0 || info.bundle_ifh == 0) continue;
      // Still a member: the mapper and the NPU hear that it leaves before it goes.
      dnx_vlan_ea_pm_producer_send(0xffff, 7, &ifhs[i], 1, nullptr, nullptr, nullptr, 0);
      bdl_member_update_req req{};
      req.parent_ifh = info.bundle_ifh;
      req.add = 0;
      req.parent_type = ETHER_INTF_TYPE_PHYSICAL;
      // A failed release is traced but leaves the status alone, so it doesn't hold up the delete
      // of the port.
      if (const uint32_t rc = bdl_member_update(ifhs[i], &req); rc != 0) trace<tp::delete_member_release_failed>(rc);
    }
  }
  // One message names the whole batch, including interfaces whose policy was missing or
  // unreadable.
  dnx_vlan_ea_pm_producer_send(0xffff, delete_pm_oper(intf_type), ifhs, count, nullptr, nullptr, nullptr, 0);
}

// Picks the routine and adds a trace that names the type when the result is non-zero. The rollback
// argument is 0 throughout, as this is a real delete and not the undoing of a create.
uint32_t delete_by_type(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *ext,
                        const eth_ea_ul_mbrs_type *mbrs, const eth_ea_ul_mbrs_type *base_mbrs, const uint32_t *cfm,
                        uint32_t *status) {
  uint32_t rc = 0;
  switch (intf_type) {
    case ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
      if ((rc = l2_sub_intf_delete(intf_type, count, ifhs, ext, base_mbrs, cfm, status, 0)) != 0)
        trace<tp::delete_l2sub_failed>(rc);
      return rc;
    case ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE:
      if ((rc = l3_sub_intf_delete(intf_type, count, ifhs, ext, base_mbrs, cfm, status, 0)) != 0)
        trace<tp::delete_l3sub_failed>(rc);
      return rc;
    case ETHER_INTF_TYPE_BUNDLE:
      if ((rc = bdl_intf_delete(intf_type, count, ifhs, ext, mbrs, status, 0)) != 0) trace<tp::delete_bundle_failed>(rc);
      return rc;
    case ETHER_INTF_TYPE_PWHE:
      if ((rc = pwhe_intf_delete(intf_type, count, ifhs, ext, status, 0)) != 0) trace<tp::delete_pwhe_failed>(rc);
      return rc;
    case ETHER_INTF_TYPE_BVI:
      if ((rc = bvi_intf_delete(intf_type, count, ifhs, ext, status, 0)) != 0) trace<tp::delete_bvi_failed>(rc);
      return rc;
    // Types without a case of their own are deleted like physical ports, CPRIOE and
    // CEMO_HUNDRED_GIGE among them.
    default:
      if ((rc = physical_intf_delete(intf_type, count, ifhs, ext, status, 0)) != 0)
        trace<tp::delete_physical_failed>(rc);
      return rc;
  }
}

// After the checks, result carries the first failure that concerns the whole batch, and each phase
// runs only while it is 0. The release of the contexts, the count and the statistics lie outside
// that rule and run in any case.
uint32_t delete_steps(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size, uint32_t *status_array,
                      uint32_t *status_ok_count, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                      const eth_if_plcy_enc_type *const *policy_array, const eth_ea_ul_mbrs_type *ul_mbrs_array,
                      const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options) {
  const struct timeval start = eakit::now();
  if (const uint32_t rc = dnx_eth_ea_policy_sanity_check(conn, intf_type, batch_size, status_array, status_ok_count,
                                                         handle_array, idb_ptr_array, policy_array);
      rc != 0) {
    trace<tp::delete_check_failed>(rc);
    return rc;
  }
  // Management ports count as deleted at once. Nothing further down runs for them, the release of
  // the contexts included.
  if (intf_type == ETHER_INTF_TYPE_MGMT_ETHER) return 0;
  dnx_ether_ea_clear_table_stats(2);
  // Each interface's result is ours to give: what the host left in the array is not one.
  std::fill_n(status_array, batch_size, 0u);
  trace<tp::delete_start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1], options);
  uint32_t result = 0;
  std::vector<eth_intf_policy_ext_type> ext;
  std::vector<uint32_t> cfm;
  // The failure is caught here and turned into a result. An exception leaving this function would
  // skip the release of the contexts below.
  try {
    ext.resize(batch_size);
    cfm.assign(batch_size, 0);
  } catch (const std::bad_alloc &) {
    result = CERR_POSIX_ENOMEM;
  }
  if (result == 0) {
    // A zeroed entry has a valid_mask of 0, so an interface counts as having nothing to delete
    // until its policy has been decoded.
    std::memset(ext.data(), 0, sizeof(eth_intf_policy_ext_type) * batch_size);
    if ((result = dnx_ether_ea_get_cfm_caps_bulk(handle_array, batch_size, cfm.data())) != 0)
      trace<tp::delete_cfm_caps_failed>(intf_type, batch_size, result);
  }
  if (result == 0) {
    // The records are marked before anything is announced or deleted. If the call fails as a
    // whole, none of that is started.
    const int rc = dpa_pidb_if_entry_bulk_mark_delete_pending(handle_array, batch_size, status_array, status_ok_count);
    if ((result = static_cast<uint32_t>(rc)) != 0) trace<tp::delete_mark_failed>(result);
    // No record to mark (an interface whose create was refused) is nothing to delete there, as below.
    for (uint32_t i = 0; result == 0 && i < batch_size; i++)
      if (pidb_gone(status_array[i])) status_array[i] = 0;
  }
  if (result == 0) {
    for (uint32_t i = 0; i < batch_size; i++) {
      // The zeroed entry keeps the interface out of the object batches. Steps that don't look at
      // the policy, such as the PIDB delete, still cover it.
      if (policy_array[i] == nullptr) continue;  // nothing of it on the NPU
      const int rc = eth_if_plcy_decode(policy_array[i], ETH_PLCY_DECODE_MASK, &ext[i], nullptr);
      if (rc == 0) continue;
      // A decode that fails may have filled part of the entry. Clearing it makes sure that no step
      // works from half a policy.
      std::memset(&ext[i], 0, sizeof ext[i]);
      trace<tp::delete_decode_failed>(handle_array[i], rc);
      status_array[i] = static_cast<uint32_t>(rc);
    }
    // The port mapper is told while the objects still exist; swapping these two calls would
    // announce interfaces that had already been taken down.
    delete_publish(intf_type, batch_size, handle_array, ext.data(), ul_mbrs_array);
    result = delete_by_type(intf_type, batch_size, handle_array, ext.data(), ul_mbrs_array, base_ul_mbrs_array,
                            cfm.data(), status_array);
  }
  // The contexts end here whatever happened before.
  for (uint32_t i = 0; i < batch_size; i++) {
    void *ctx = nullptr;
    // An interface without a context is skipped, which makes it harmless to run this for a batch
    // that never got that far.
    if (eth_ea_db_get_plat_ctx_ptr(idb_ptr_array[i], &ctx) != 0 || ctx == nullptr) continue;
    std::free(ctx);
    // Clearing the pointer after the free keeps the host's entry from leading to released memory
    // and a later delete from freeing it twice.
    eth_ea_db_set_plat_ctx_ptr(idb_ptr_array[i], nullptr);
  }
  // With statuses {0, 5, 0} the count is 2 when result is 0. After a failure of the whole batch,
  // or a kept step failure, it is 0 even though some statuses may be 0.
  uint32_t ok = 0;
  if (result == 0)
    for (uint32_t i = 0; i < batch_size; i++) ok += status_array[i] == 0 ? 1 : 0;
  *status_ok_count = ok;
  trace<tp::delete_done>(ok);
  const struct timeval end = eakit::now();
  // Reached after failures too, so the operation statistics also contain deletes that didn't
  // succeed.
  dnx_ether_ea_update_op_stats(2, intf_type, batch_size, &start, &end);
  return result;
}

}  // namespace

// Adds no logic of its own: the code from delete_steps is passed through. The two codes given to
// the wrapper are its answers when the call ends without one.
uint32_t dnx_eth_ea_policy_delete_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options) {
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    return delete_steps(conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
                        policy_array, ul_mbrs_array, base_ul_mbrs_array, options);
  });
}
