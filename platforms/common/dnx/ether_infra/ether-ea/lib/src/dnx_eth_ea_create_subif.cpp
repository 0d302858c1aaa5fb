// Create sequence of L2 sub-interfaces: each step runs over the whole batch (PIDB entries, extended LIFs, QoS
// destinations, PICs, the l2intf objects), then the follow-ups of the sub-interfaces that are still good.
#include <cstring>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// Runs one step between two clock readings and books the span to the given table slot. The
// statistics are updated before the code is returned, so a failed step is timed too, and the
// caller gets the step's own code unchanged.
template <class F>
uint32_t timed(uint32_t slot, F &&step) {
  const struct timeval start = eakit::now();
  const uint32_t rc = step();
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(0, slot, &start, &end, 0);
  return rc;
}

// The steps both sub-interface sequences start with, each over the whole batch; the failing step's code (traced
// at its point), else 0.
template <uint64_t PidbPoint, uint64_t ExtlifPoint, uint64_t DestPoint>
uint32_t sub_intf_base_steps(const vlanea_create_ctx &c, bool over_port) {
  // Two kinds of result run through these steps. A returned code means the step failed as a whole:
  // the later steps don't run and the caller must undo the batch. The failure of a single
  // sub-interface goes into c.status instead, and the sequence carries on for the others.
  if (const uint32_t rc = sub_intf_pidb_bulk_add(c.intf_type, c.count, c.ifhs, c.ext, c.status); rc != 0) {
    trace<PidbPoint>(rc);
    return rc;
  }
  if (const uint32_t rc = timed(kTableSlotExtlif,
                                [&] { return dnx_ether_ea_extlif_create(c.intf_type, c.count, c.ifhs, c.ext, c.status); });
      rc != 0) {
    trace<ExtlifPoint>(rc);
    return rc;
  }
  // Sub-interfaces over a port get destination maps, those over a bundle get destinations. Both
  // kinds share one statistics slot and one trace point.
  const uint32_t rc = timed(kTableSlotDest, [&] {
    return over_port ? sub_intf_destmap_create(c.count, c.ifhs, c.ext, c.status)
                     : sub_intf_destination_create(c.count, c.ifhs, c.ext, c.status);
  });
  if (rc != 0) trace<DestPoint>(rc);
  return rc;
}

}  // namespace

// A non-zero return means the whole batch was given up. A return of 0 still leaves single failures
// in c.status, so the caller has to read that array as well.
uint32_t l2_sub_intf_create(const vlanea_create_ctx &c) {
  std::vector<uint64_t> pics;
  std::vector<uint32_t> pic_counts;
  try {
    // One flat array holds the PICs, VLANEA_MAX_PICS places for each sub-interface, so those of
    // index i start at i * VLANEA_MAX_PICS. The cast makes the product size_t before it can wrap
    // in 32 bits.
    pics.assign(static_cast<size_t>(c.count) * VLANEA_MAX_PICS, 0);
    pic_counts.assign(c.count, 0);
  } catch (const std::bad_alloc &) {
    // Nothing has been created at this point, so running out of memory needs no rollback.
    trace<tp::l2sub_create_failed>(12);
    return CERR_POSIX_ENOMEM;
  }
  // The common exit for a step that failed as a whole. It hands the code back so that callers can
  // write return whole(rc).
  auto whole = [&](uint32_t rc) {
    trace<tp::l2sub_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    trace<tp::l2sub_create_failed>(rc);
    return rc;
  };
  if (const uint32_t rc = sub_intf_base_steps<tp::l2sub_pidb_failed, tp::l2sub_extlif_failed,
                                               tp::l2sub_destination_failed>(
          c, c.intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL);
      rc != 0)
    return whole(rc);
  // The PICs are gathered after the destination step and before the l2intf objects; they stay in
  // the local arrays until the host's lists are filled below.
  sub_intf_populate_pic(c.count, c.ifhs, c.ext, pics.data(), pic_counts.data(), c.status);
  if (const uint32_t rc = timed(kTableSlotL2intf,
                                [&] {
                                  return l2intf_create(c.intf_type, c.count, c.ifhs, c.ext, c.base_mbrs, c.etm,
                                                       c.status);
                                });
      rc != 0) {
    trace<tp::l2sub_l2intf_failed>(rc);
    return whole(rc);
  }
  // The host's PIC lists: only with hierarchical QoS, and only where the host gave us its array.
  if (dpa_is_hqos_enabled() && c.pics != nullptr) {
    // A failed list update marks just this sub-interface. The non-zero status then keeps it out of
    // the CFM and cross-connect follow-ups and makes it part of the partial rollback at the end.
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) continue;
      const uint32_t rc =
          dnx_ether_ea_update_pic_array(&c.pics[i], &pics[static_cast<size_t>(i) * VLANEA_MAX_PICS], pic_counts[i]);
      if (rc != 0) {
        trace<tp::l2sub_pic_list_failed>(c.ifhs[i], rc);
        c.status[i] = rc;
      }
    }
  }
  // The 0 is the create side's value; the delete side makes the same call with 1.
  for (uint32_t i = 0; i < c.count; i++)
    if (c.status[i] == 0 && c.cfm != nullptr && c.cfm[i] != 0) dnx_cfmnonoff_update_mp_entries(c.ifhs[i], 0);
  for (uint32_t i = 0; i < c.count; i++) {
    // Both flags must be set. With kFlagL2 alone the masked value differs from the pair, and the
    // sub-interface is passed over.
    if (c.status[i] != 0 || (c.ext[i].flags & (kFlagL2 | kFlagXconnect)) != (kFlagL2 | kFlagXconnect)) continue;
    if (const int rc = dpa_pidb_set_l2_xconnect_id(c.ifhs[i], c.ext[i].xconnect_id); rc != 0) {
      trace<tp::l2sub_xconnect_failed>(c.ifhs[i], rc);
      c.status[i] = static_cast<uint32_t>(rc);
    }
  }
  // Here the rollback gets false and no code, because the good sub-interfaces stay. With statuses
  // {0, 5, 0} the one failed entry is undone and the function still returns 0.
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::l2sub_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}

namespace {

// Parent data of each L3 sub-interface for its l3intf (false: a bulk query failed, its code in *rc).
bool l3intf_data_collect(const vlanea_create_ctx &c, std::vector<sub_l3intf_data> &d, uint32_t *rc) {
  // The arrays below run parallel to c.ifhs. Sub-interfaces that have already failed keep their
  // places in the bulk queries, so index i means the same interface in all of them.
  const uint32_t n = c.count;
  std::vector<uint32_t> parents(n), codes(n, 0), parent_mtus(n, 0), own_mtus(n, 0);
  std::vector<uint8_t> macs(static_cast<size_t>(n) * 6), units(n), cores(n);
  std::vector<uint16_t> pps(n);
  std::vector<int32_t> unit_rcs(n, 0), core_rcs(n, 0);
  for (uint32_t i = 0; i < n; i++) parents[i] = c.ext[i].parent;
  // The TTL and the statistics core don't depend on the sub-interface, so they are read once and
  // copied into each good entry below.
  const uint32_t ttl = syspro_intf_get_default_ttl();
  const uint32_t pseudo_core = syspro_stats_get_pseudo_intfs_stats_core(dnx_ether_ea_get_rack(), 0);
  if ((*rc = dnx_ether_ea_get_ifh_mac_bulk(n, parents.data(), macs.data(), codes.data())) != 0) {
    trace<tp::l3sub_parent_mac_failed>(*rc);
    return false;
  }
  if ((*rc = dnx_ether_ea_get_mtu_bulk(n, parents.data(), parent_mtus.data())) != 0) {
    trace<tp::l3sub_parent_mtu_failed>(*rc);
    return false;
  }
  // The sub-interface's own MTU is fetched besides its parent's, because sub_intf_l3intf_mtu
  // derives the final value from both together with the policy.
  if ((*rc = dnx_ether_ea_get_mtu_bulk(n, c.ifhs, own_mtus.data())) != 0) {
    trace<tp::l3sub_own_mtu_failed>(*rc);
    return false;
  }
  // Only parents that are ports are asked for unit, port and core. For bundle parents the result
  // codes and cores keep their initial zeros, which lets the loop below run without a second test
  // of the type.
  if (c.intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL) {
    dpa_fwdlib_unit_pp_bulk up{units.data(), pps.data(), unit_rcs.data()};
    if ((*rc = static_cast<uint32_t>(dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(n, parents.data(), &up))) != 0) {
      trace<tp::l3sub_unit_pp_failed>(*rc);
      return false;
    }
    dpa_fwdlib_core_bulk cb{cores.data(), core_rcs.data()};
    if ((*rc = static_cast<uint32_t>(dpa_fwdlib_get_core_from_ifh_bulk(n, parents.data(), &cb))) != 0) {
      trace<tp::l3sub_core_failed>(*rc);
      return false;
    }
  }
  for (uint32_t i = 0; i < n; i++) {
    // The earliest failure is kept. With status 0, a unit code of 5 and a core code of 7, the
    // status becomes 5 and the core code is dropped; a status set by a former step is not touched.
    if (c.status[i] == 0 && unit_rcs[i] != 0) c.status[i] = static_cast<uint32_t>(unit_rcs[i]);
    if (c.status[i] == 0 && core_rcs[i] != 0) c.status[i] = static_cast<uint32_t>(core_rcs[i]);
    if (c.status[i] != 0) continue;
    const eth_intf_policy_ext_type &p = c.ext[i];
    dpa_pidb_ifinfo info{};
    // A parent that can't be looked up fails this sub-interface alone. Its entry in d stays as the
    // caller initialised it and is not used, since the later loops skip a non-zero status.
    if (const int prc = dpa_ifh_2_ifinfo(p.parent, 0, 0, &info); prc != 0) {
      trace<tp::l3sub_parent_pidb_failed>(p.parent, prc);
      c.status[i] = static_cast<uint32_t>(prc);
      continue;
    }
    sub_l3intf_data &w = d[i];
    w.parent_mask = info.npu_mask;
    // MAC addresses lie packed at six bytes each, so index 2 takes bytes 12 to 17.
    memcpy(w.parent_mac, &macs[static_cast<size_t>(i) * 6], 6);
    w.parent_core = cores[i];
    w.etm = c.etm[i];
    w.ttl = ttl;
    w.pseudo_core = pseudo_core;
    w.parent_mtu = parent_mtus[i];
    w.own_mtu = own_mtus[i];
  }
  // True says that the bulk queries worked, not that all sub-interfaces are good: those with
  // trouble of their own carry it in c.status.
  return true;
}

}  // namespace

// Follows the L2 sequence, with an l3intf batch put in before the l2intf objects and an FHRP batch
// at the end. The return value and c.status share the work in the same way.
uint32_t l3_sub_intf_create(const vlanea_create_ctx &c) {
  std::vector<uint64_t> pics;
  std::vector<uint32_t> pic_counts;
  std::vector<sub_l3intf_data> data;
  try {
    pics.assign(static_cast<size_t>(c.count) * VLANEA_MAX_PICS, 0);
    pic_counts.assign(c.count, 0);
    data.assign(c.count, sub_l3intf_data{});
  } catch (const std::bad_alloc &) {
    trace<tp::l3sub_create_failed>(12);
    return CERR_POSIX_ENOMEM;
  }
  auto whole = [&](uint32_t rc) {
    trace<tp::l3sub_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    trace<tp::l3sub_create_failed>(rc);
    return rc;
  };
  if (const uint32_t rc = sub_intf_base_steps<tp::l3sub_pidb_failed, tp::l3sub_extlif_failed,
                                               tp::l3sub_destination_failed>(
          c, c.intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL);
      rc != 0)
    return whole(rc);
  sub_intf_populate_pic(c.count, c.ifhs, c.ext, pics.data(), pic_counts.data(), c.status);
  if (uint32_t rc = 0; !l3intf_data_collect(c, data, &rc)) {
    trace<tp::l3sub_collect_failed>(rc);
    trace<tp::l3sub_data_failed>(rc);
    return whole(rc);
  }
  timed(3, [&] {
    // The builder reports the result of each object in c.status, so the step itself returns 0 and
    // the result of timed is not looked at.
    batch_builder b(0, c.ifhs, c.ext, c.status);
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) {
        // A failed sub-interface still takes a place in the batch. Without it, the later objects
        // would no longer line up with the handles and statuses given to the builder.
        b.skip();
        continue;
      }
      const eth_intf_policy_ext_type &p = c.ext[i];
      trace<tp::l3sub_mtu>(c.ifhs[i], p.valid_mask, p.l3_mtu, data[i].own_mtu, data[i].parent_mtu,
                           sub_intf_l3intf_mtu(p, data[i].parent_mtu, data[i].own_mtu));
      b.add(sub_intf_l3intf_object(c.intf_type, c.ifhs[i], p, data[i]), OFA_BATCH_OP_CREATE);
    }
    b.finish();
    return 0u;
  });
  if (const uint32_t rc = timed(kTableSlotL2intf,
                                [&] {
                                  return l2intf_create(c.intf_type, c.count, c.ifhs, c.ext, c.base_mbrs, c.etm,
                                                       c.status);
                                });
      rc != 0) {
    trace<tp::l3sub_l2intf_failed>(rc);
    return whole(rc);
  }
  // Over a port the host's lists are filled even without hierarchical QoS; over a bundle they need
  // it, as in the L2 sequence.
  if ((c.intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL || dpa_is_hqos_enabled()) && c.pics != nullptr) {
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) continue;
      const uint32_t rc =
          dnx_ether_ea_update_pic_array(&c.pics[i], &pics[static_cast<size_t>(i) * VLANEA_MAX_PICS], pic_counts[i]);
      if (rc != 0) {
        trace<tp::l3sub_pic_list_failed>(c.ifhs[i], rc);
        c.status[i] = rc;
      }
    }
  }
  for (uint32_t i = 0; i < c.count; i++)
    if (c.status[i] == 0 && c.cfm != nullptr && c.cfm[i] != 0) dnx_cfmnonoff_update_mp_entries(c.ifhs[i], 0);
  // The FHRP objects follow the parents' NPUs.
  for (uint32_t i = 0; i < c.count; i++) {
    if (c.status[i] != 0) continue;
    dpa_pidb_ifinfo info{};
    // The parent is looked up again, and its present NPU mask replaces the one collected before
    // the l3intf batch. A failure here also bars the sub-interface from the FHRP batch below.
    if (const int prc = dpa_ifh_2_ifinfo(c.ext[i].parent, 0, 0, &info); prc != 0) {
      trace<tp::l3sub_fhrp_parent_failed>(c.ext[i].parent, prc);
      c.status[i] = static_cast<uint32_t>(prc);
      continue;
    }
    data[i].parent_mask = info.npu_mask;
  }
  timed(6, [&] {
    // The FHRP batch is built without policies, hence the null; the delete side does the same for
    // these objects.
    batch_builder b(0, c.ifhs, nullptr, c.status);
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) {
        b.skip();
        continue;
      }
      trace<tp::l3sub_fhrp_queued>(c.ifhs[i]);
      b.add(sub_intf_fhrp_object(c.intf_type, c.ifhs[i], c.ext[i].parent, data[i].parent_mask), OFA_BATCH_OP_CREATE);
    }
    b.finish();
    return 0u;
  });
  // This comes after the FHRP batch so that failures from it are counted and undone too.
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::l3sub_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}
