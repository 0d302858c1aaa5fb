// Create sequences of main interfaces: physical ports (also CPRIoE and CemoHundredGigE), bundles and PWHE one
// interface at a time, BVIs as a whole batch; each ends by undoing what failed.
#include <vector>

#include "hostos/syspro/syspro.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// The trace points of one main-interface sequence's per-interface steps.
struct physical_points {
  // These constants let main_one serve both ports and bundles while each keeps its own trace
  // points. bundle_points must declare the same names, because main_one reads them through its
  // template parameter.
  static constexpr uint64_t l2port_l2 = tp::physical_l2port_failed, l2intf = tp::physical_l2intf_failed,
                            pidb = tp::physical_pidb_failed, lif = tp::physical_lif_update_failed,
                            l2flag = tp::physical_l2flag_failed, ctx = tp::physical_ctx_missing,
                            xconnect = tp::physical_xconnect_failed, l3intf = tp::physical_l3intf_failed,
                            l2port_l3 = tp::physical_l3_l2port_failed;
};
struct bundle_points {
  static constexpr uint64_t l2port_l2 = tp::bundle_l2port_failed, l2intf = tp::bundle_l2intf_failed,
                            pidb = tp::bundle_pidb_failed, lif = tp::bundle_lif_update_failed,
                            l2flag = tp::bundle_l2flag_failed, ctx = tp::bundle_ctx_missing,
                            xconnect = tp::bundle_xconnect_failed, l3intf = tp::bundle_l3intf_failed,
                            l2port_l3 = tp::bundle_l3_l2port_failed;
};

// The time is recorded whether or not the create succeeded; the callers decide what a failure
// means.
uint32_t timed_extlif_create(const vlanea_create_ctx &c) {
  const struct timeval start = eakit::now();
  const uint32_t rc = dnx_ether_ea_extlif_create(c.intf_type, c.count, c.ifhs, c.ext, c.status);
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(0, kTableSlotExtlif, &start, &end, 0);
  return rc;
}

// A step of one interface: the builder's own code when it fails as a whole, else what it left in the status.
template <uint64_t Point>
bool step_ok(uint32_t ifh, uint32_t rc, uint32_t &status) {
  // The first code wins: rc 22 with status 0 stores 22, rc 22 with status 5 keeps 5, and rc 0 with
  // status 5 is still a failure. status is a reference, so what the builder wrote while the rc
  // argument was being evaluated is seen here.
  if (rc != 0 && status == 0) status = rc;
  if (status == 0) return true;
  trace<Point>(ifh, status);
  return false;
}

// The L2 or L3 objects of one physical port or bundle.
template <class P>
void main_one(const vlanea_create_ctx &c, uint32_t i, const eth_ea_ul_mbrs_type *mbrs) {
  // Builds one interface and stops at its first failing step, leaving the reason in its status.
  // Nothing is undone here: objects from the earlier steps stay until the calling sequence runs
  // its rollback over the failed entries.
  const uint32_t *ifh = &c.ifhs[i];
  uint32_t &st = c.status[i];
  const eth_intf_policy_ext_type *p = &c.ext[i];
  uint32_t *etm = &c.etm[i];
  // An L3 interface needs only two objects, the L3 interface first and then the L2 port. The L2
  // path starts with the port instead and goes on to the PIDB and the platform context.
  if ((p->flags & kFlagL2) == 0) {
    if (!step_ok<P::l3intf>(*ifh, l3intf_create(c.intf_type, 1, ifh, p, etm, &st), st)) return;
    step_ok<P::l2port_l3>(*ifh, l2port_create(c.intf_type, 1, ifh, p, mbrs, etm, &st), st);
    return;
  }
  if (!step_ok<P::l2port_l2>(*ifh, l2port_create(c.intf_type, 1, ifh, p, mbrs, etm, &st), st)) return;
  if (!step_ok<P::l2intf>(*ifh, main_l2intf_create(c.intf_type, ifh, p, etm, &st), st)) return;
  // The LIF needed by the update below is read back from the PIDB, so a failed lookup must stop
  // here rather than pass on a zero LIF.
  dpa_pidb_ifinfo info{};
  if (!step_ok<P::pidb>(*ifh, static_cast<uint32_t>(dpa_ifh_2_ifinfo(*ifh, 0, 0, &info)), st)) return;
  uint64_t trans = 0;
  // Handled without step_ok because the trace also carries the transaction value.
  if (const uint32_t rc = dnx_ether_ea_l2_main_lif_update(*ifh, info.lif, &trans); rc != 0) {
    trace<P::lif>(*ifh, trans, rc);
    st = rc;
    return;
  }
  if (!step_ok<P::l2flag>(*ifh, static_cast<uint32_t>(dpa_pidb_set_l2_flag(*ifh, 1)), st)) return;
  void *ctx = nullptr;
  if (c.idbs == nullptr || eth_ea_db_get_plat_ctx_ptr(c.idbs[i], &ctx) != 0 || ctx == nullptr) {
    trace<P::ctx>(*ifh);
    st = CERR_POSIX_EINVAL;
    return;
  }
  // Matches the L2 flag just written to the PIDB; the rest of the byte is kept.
  static_cast<uint8_t *>(ctx)[0] |= 1;
  if ((p->flags & kFlagXconnect) != 0)
    step_ok<P::xconnect>(*ifh, static_cast<uint32_t>(dpa_pidb_set_l2_xconnect_id(*ifh, p->xconnect_id)), st);
}

void bundle_mtu_update(const vlanea_create_ctx &c) {
  const struct timeval start = eakit::now();
  {
    // The builder lives in its own block so that it is finished and destroyed before the end time
    // is taken. Each interface makes exactly one call on it, add or skip, in batch order.
    batch_builder b(0, c.ifhs, c.ext, c.status);
    for (uint32_t i = 0; i < c.count; i++) {
      // Failed interfaces and those with an L3 MTU of 0 are passed over.
      if (c.status[i] != 0 || c.ext[i].l3_mtu == 0) {
        b.skip(OFA_BATCH_OP_UPDATE);
        continue;
      }
      // The trace shows the MTU plus 14, so 1500 appears as 1514, while the object builder is
      // given the plain 1500.
      trace<tp::bundle_lagport_mtu_queued>(c.ext[i].l3_mtu + 14u, c.ifhs[i]);
      b.add(bundle_lagport_mtu_object(c.ifhs[i], c.ext[i].l3_mtu), OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(0, kTableSlotLagport, &start, &end, 0);
}

}  // namespace

// The number of member handles that may be read for entry i. A count without a handle array is
// traced and answered as 0, so a non-zero result promises a usable pointer.
uint32_t vlanea_member_count(const eth_ea_ul_mbrs_type *mbrs, uint32_t i, uint32_t ifh) {
  if (mbrs == nullptr) return 0;
  if (mbrs[i].count != 0 && mbrs[i].ifhs == nullptr) {
    trace<tp::member_list_without_handles>(ifh, mbrs[i].count);
    return 0;
  }
  return mbrs[i].count;
}

// Creates the external LIFs for the whole batch and then builds the ports one by one. If the first
// step fails as a whole, all entries are undone and given its code; later failures undo only their
// own entries. It returns 0 in both cases, since the result is in the statuses.
uint32_t physical_intf_create(const vlanea_create_ctx &c) {
  if (const uint32_t rc = timed_extlif_create(c); rc != 0) {
    trace<tp::physical_extlif_failed>(rc);
    trace<tp::physical_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    return 0;
  }
  for (uint32_t i = 0; i < c.count; i++) {
    if (c.status[i] != 0) continue;
    main_one<physical_points>(c, i, nullptr);
    // The CPRI flag is set only once the other steps have succeeded, and a failure here fails the
    // port like any other step.
    if (c.status[i] == 0 && c.intf_type == ETHER_INTF_TYPE_CPRIOE)
      step_ok<tp::physical_cpri_failed>(c.ifhs[i], static_cast<uint32_t>(dpa_pidb_set_is_cpri_flag(c.ifhs[i], 1)),
                                        c.status[i]);
  }
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::physical_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}

uint32_t bdl_intf_create(const vlanea_create_ctx &c) {
  if (const uint32_t rc = timed_extlif_create(c); rc != 0) {
    trace<tp::bundle_extlif_failed>(rc);
    trace<tp::bundle_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    return 0;
  }
  // Each bundle's l2port reads only its own member list; a list counted without handles is empty.
  std::vector<eth_ea_ul_mbrs_type> mbrs(c.count, eth_ea_ul_mbrs_type{0, nullptr});
  // Unset entries stay as an empty list, so main_one gets a valid pointer for each bundle.
  for (uint32_t i = 0; i < c.count; i++)
    if (vlanea_member_count(c.mbrs, i, c.ifhs[i]) != 0) mbrs[i] = c.mbrs[i];
  for (uint32_t i = 0; i < c.count; i++)
    if (c.status[i] == 0) main_one<bundle_points>(c, i, &mbrs[i]);
  // Runs after all bundles have been built and works on the same statuses, so bundles that failed
  // above are skipped.
  if (dnx_ether_ea_is_j2()) bundle_mtu_update(c);
  // Members are attached only outside a replay, and only to bundles that have succeeded so far.
  if (c.mbrs != nullptr && REPLAY_FLAG == 0) {
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) continue;
      for (uint32_t m = 0; m < mbrs[i].count; m++) {
        bdl_member_update_req req{};
        req.parent_ifh = c.ifhs[i];
        req.add = 1;
        req.parent_type = ETHER_INTF_TYPE_BUNDLE;
        // A failing member does not stop the ones after it. The status ends up with the last
        // failing code: failures 5 and then 22 leave 22, and the rollback below then takes the
        // bundle back.
        if (const uint32_t rc = bdl_member_update(mbrs[i].ifhs[m], &req); rc != 0) {
          trace<tp::bundle_member_failed>(rc);
          c.status[i] = rc;
        }
      }
    }
  }
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::bundle_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}

// Follows the physical sequence, but builds the L3 interface and then the L2 port without looking
// at the policy's L2 flag.
uint32_t pwhe_intf_create(const vlanea_create_ctx &c) {
  if (const uint32_t rc = timed_extlif_create(c); rc != 0) {
    trace<tp::pwhe_extlif_failed>(rc);
    trace<tp::pwhe_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    return 0;
  }
  for (uint32_t i = 0; i < c.count; i++) {
    if (c.status[i] != 0) continue;
    const uint32_t *ifh = &c.ifhs[i];
    uint32_t &st = c.status[i];
    // An interface without usable members still passes a valid, empty list to l2port_create.
    eth_ea_ul_mbrs_type mbrs{0, nullptr};
    if (vlanea_member_count(c.mbrs, i, *ifh) != 0) mbrs = c.mbrs[i];
    if (!step_ok<tp::pwhe_l3intf_failed>(*ifh, l3intf_create(ETHER_INTF_TYPE_PWHE, 1, ifh, &c.ext[i], &c.etm[i], &st),
                                        st))
      continue;
    step_ok<tp::pwhe_l2port_failed>(
        *ifh, l2port_create(ETHER_INTF_TYPE_PWHE, 1, ifh, &c.ext[i], &mbrs, &c.etm[i], &st), st);
  }
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::pwhe_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}

// Runs each step over the whole batch: PIDB entries, external LIFs, L2 ports, then L3 interfaces.
// A step that fails as a whole undoes all entries and ends the sequence. Single failures stay in
// the statuses until the end, where only those entries are undone.
uint32_t bvi_intf_create(const vlanea_create_ctx &c) {
  // Returns 0 because the rollback has already put rc into the statuses that were still good.
  auto whole = [&](uint32_t rc) {
    trace<tp::bvi_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    return 0u;
  };
  // Kept to tell a status set by the PIDB add from one the entry already had. In a replay, an
  // entry that was 0 and comes back as PIDB_ERR_EXISTS is cleared to 0; one that had failed
  // earlier keeps its code.
  std::vector<uint32_t> before(c.status, c.status + c.count);
  if (const uint32_t rc = bvi_pidb_bulk_add(c.count, c.ifhs, c.ext, c.status); rc != 0) {
    trace<tp::bvi_pidb_failed>(rc);
    return whole(rc);
  }
  // During a replay the entries are already there.
  if (REPLAY_FLAG != 0)
    for (uint32_t i = 0; i < c.count; i++)
      if (before[i] == 0 && c.status[i] == PIDB_ERR_EXISTS) c.status[i] = 0;
  if (const uint32_t rc = timed_extlif_create(c); rc != 0) {
    trace<tp::bvi_extlif_failed>(rc);
    return whole(rc);
  }
  {
    // The step's time is recorded before its result is looked at, so failed steps are measured
    // too.
    const struct timeval start = eakit::now();
    const uint32_t rc = l2port_create(ETHER_INTF_TYPE_BVI, c.count, c.ifhs, c.ext, nullptr, c.etm, c.status);
    const struct timeval end = eakit::now();
    dnx_ether_ea_update_table_stats(0, kTableSlotL2port, &start, &end, 0);
    if (rc != 0) {
      trace<tp::bvi_l2port_failed>(rc);
      return whole(rc);
    }
  }
  {
    const struct timeval start = eakit::now();
    const uint32_t rc = l3intf_create(ETHER_INTF_TYPE_BVI, c.count, c.ifhs, c.ext, c.etm, c.status);
    const struct timeval end = eakit::now();
    dnx_ether_ea_update_table_stats(0, kTableSlotL3intf, &start, &end, 0);
    if (rc != 0) {
      trace<tp::bvi_l3intf_failed>(rc);
      return whole(rc);
    }
  }
  // Reached only when no step failed as a whole; this collects single failures from all four steps
  // and from the preparation before them.
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::bvi_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}
