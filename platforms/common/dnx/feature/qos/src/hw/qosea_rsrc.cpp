// Resource programming of one if_qos (see qosea_rsrc.h). Runs on the event thread inside policy add, remove and
// modify, under the caller's locking; takes no lock of its own.
#include "qosea_rsrc.h"

#include <string.h>

#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_defq.h"
#include "qosea_destmap.h"
#include "qosea_stats_common.h"
#include "qosea_pcrsrc.h"
#include "qosea_policy.h"
#include "qosea_sched.h"
#include "qosea_tp.h"
#include "qosea_voq_attr.h"

namespace {

// The same two queues get a non-zero priority level in dpa_qosea_port_default_scheduler_init, so
// this bitmap and those defaults have to change together.
constexpr uint8_t kDefaultPrioBmap = 0xC0;  // queue ids 6 and 7
constexpr uint32_t kVoqStatsCounters = 28;

// A zero handle and a failed lookup both count as "not a sub-interface", so callers get no error
// to handle.
bool im_subif(uint32_t ifh) {
  uint32_t v = 0;
  return ifh != 0 && ifh_is_subinterface(ifh, &v) == 0 && v != 0;
}

const char *dir_str(uint32_t d) { return d == kIngress ? "ingress" : d == kEgress ? "egress" : "unknown"; }

bool is_spi_instance(const if_qos *r) { return r->instance_flags == 1; }
// One field serves both directions of the life cycle: when programming it marks the first
// instance, which creates the shared resources, and when removing it marks the last one, which
// takes them down.
bool first_or_last_instance(const if_qos *r) { return r->instance_first_last == 1; }

// Match statistics are kept for ingress classes without a policer and for egress marking policies.
bool wants_match_stats(const if_qos *r) {
  return (r->direction == kIngress && r->num_classes != r->num_policer) || (r->direction == kEgress && r->marking);
}

// Create and delete both build their request here, so they name the same counters as long as the
// class and policer counts have not changed in between. With 5 classes of which 2 have a policer,
// 3 counters are asked for.
dpa_qosea_match_stats_req match_stats_req(const if_qos *r, uint32_t target) {
  dpa_qosea_match_stats_req q{};
  q.ifh = target;
  q.npu_id = r->npu_id;
  q.direction = r->direction;
  q.counters = r->num_classes - r->num_policer;
  return q;
}

// Whether the record has an egress queue group: an ETM port or HQoS, egress queueing on a sub-interface or a
// member that is itself a sub-interface. *member_subif tells the latter.
bool has_queue_group(const if_qos *r, bool *member_subif) {
  *member_subif = false;
  // The queue group exists only on such ports. Create and delete both ask this function, so the
  // record fields it reads must hold the same values at removal as at programming.
  if (!(dpa_qosea_is_etm_port(r->ifh) || dpa_is_hqos_enabled())) return false;
  if (r->direction != kEgress || !qosea_ea_is_queue_group_kind(r->ea_intf_type) || r->marking) return false;
  if (r->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) {
    if (!im_subif(r->ifh)) return false;
    *member_subif = true;
  }
  return true;
}

// Fills the port location and speed of a queue request. An interface that is not physical keeps
// the initial values below and still succeeds. The request is written only after every lookup has
// worked, so a failure leaves it as it was.
uint32_t port_facts(uint32_t qifh, dpa_qosea_voq_create_req *req) {
  uint32_t phys = 0;
  uint8_t rack = 255, slot = 31, slot2 = 0, inst = 0, unit = 0, core = 0;
  uint16_t pp = 0;
  uint64_t bw = 0;
  uint32_t err = dpa_qosea_ifh_is_physical(qifh, &phys);
  if (err != 0) return err;
  if (phys) {
    // A sub-interface is replaced by its parent first, and the rack, slot, unit, core and
    // bandwidth lookups then run on that parent handle.
    uint32_t sub = 0, ifh = qifh;
    if ((err = dpa_qosea_ifh_is_subintf(ifh, &sub)) != 0) return err;
    if (sub && (err = dpa_qosea_get_parent_ifh(qifh, &ifh)) != 0) return err;
    if ((err = static_cast<uint32_t>(dpa_fwdlib_get_rack_slot_from_ifh(ifh, &rack, &slot, &slot2, &inst))) != 0 ||
        (err = static_cast<uint32_t>(dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &unit, &pp))) != 0 ||
        (err = static_cast<uint32_t>(dpa_fwdlib_get_core_from_ifh(ifh, &core))) != 0 ||
        (err = static_cast<uint32_t>(dpa_fwdlib_get_bw_from_ifh(ifh, &bw))) != 0)
      return err;
  }
  req->rack = rack;
  req->slot = slot;
  req->npu = unit;
  req->core = core;
  req->pp_port = pp;
  req->max_bw_kbps = static_cast<uint32_t>(bw);
  return 0;
}

// Creates the default queues of a record, or returns 0 without doing anything when has_queue_group
// says there are none. It runs before anything else in program, and queue_group_delete is its
// counterpart.
uint32_t queue_group_create(if_qos *r) {
  bool member_subif = false;
  if (!has_queue_group(r, &member_subif)) return 0;
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_if_qos(r);
  dpa_qosea_voq_create_req req{};
  req.ifh = r->ul_ifh;
  // For a member that is itself a sub-interface, the queues sit on the underlying port and the
  // record's own handle becomes the aggregate. Other records have no aggregate and keep their own
  // parent.
  req.agg_ifh = member_subif ? r->ifh : 0;
  req.parent_ifh = member_subif ? r->ul_ifh : r->parent_ifh;
  if (req.ifh == 0) req.ifh = r->ifh;
  req.parent_flag = 1;
  const uint32_t qifh = req.ifh;
  const bool etm = dpa_qosea_is_etm_port(qifh) != 0;
  QOSEA_TRC_EVT(qosea::tp::actn_queue_group_create_400, __LINE__, qifh, req.agg_ifh);
  uint16_t dm_sysport = 0;
  // The destination map entry has to come first here, because it yields the system port number
  // that the queue request needs below. An entry of a shared policy instance points at the
  // instance's handle, any other at the port itself.
  if (member_subif && !etm) {
    dpa_qosea_destmap_entry e{qifh, req.agg_ifh, r->spi_id ? spi_ifh : qifh, 0, r->spi_id};
    const uint32_t err = dpa_qosea_destmap_create(&e, &dm_sysport, 0);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "qosea default sysport to voq map create failed : %s", cerr_strerror(err));
      return err;
    }
  }
  uint32_t err = port_facts(qifh, &req);
  if (err != 0) return err;
  dpa_pidb_ifinfo info{};
  if ((err = static_cast<uint32_t>(dpa_ifh_2_ifinfo(qifh, 0, 0, &info))) != 0) return err;
  // The low 16 bits of the port word are the port and the next 15 bits the system port, with the
  // top bit dropped. A word of 0x80050011 gives port 0x11 and system port 5. A member
  // sub-interface takes the number from the destination map instead.
  req.port = static_cast<uint16_t>(info.port_word & 0xFFFF);
  req.sys_port = member_subif ? dm_sysport : static_cast<uint16_t>((info.port_word >> 16) & 0x7FFF);
  req.local_voq_switching = etm ? 1 : 0;
  QOSEA_TRC_EVT(qosea::tp::actn_queue_group_create_401, __LINE__, req.port, req.sys_port);
  uint32_t voq = 0, conn = 0;
  err = dpa_qosea_default_queue_create(&req, &voq, &conn, r->spi_id, first_or_last_instance(r) ? 1 : 0);
  QOSEA_TRC_EVT(qosea::tp::actn_queue_group_create, qifh, req.agg_ifh, voq, err);
  return err;
}

// Takes down what queue_group_create made and points the traffic back at the queues that remain.
// The handles are derived again from the record in the same way as at creation, since none of them
// are stored.
uint32_t queue_group_delete(if_qos *r) {
  bool member_subif = false;
  if (!has_queue_group(r, &member_subif)) return 0;
  const uint32_t qifh = r->ul_ifh ? r->ul_ifh : r->ifh;
  const uint32_t aggr = member_subif ? r->ifh : 0;
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_if_qos(r);
  const bool etm = dpa_qosea_is_etm_port(qifh) != 0;
  uint32_t last = 0;
  // A record without a shared instance gives up its default queues at once. For an instance the
  // queues are shared, so their removal waits until the end of the function and happens only for
  // the first or last instance.
  if (!is_spi_instance(r)) {
    last = dpa_qosea_default_queue_del(qifh, aggr, r->spi_id, spi_ifh, 1);
    if (last != 0) QOSEA_STRC_ERR(qosea::tp::actn_err_resource_cfg, qifh, aggr, r->policy_name, last);
  } else if (r->is_etm_enabled) {
    dpa_pidb_ifinfo info{};
    const uint32_t err = static_cast<uint32_t>(dpa_ifh_2_ifinfo(qifh, 0, 0, &info));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_ifh_2_ifinfo failed ifh 0x%x rc:%d (%s)", qifh, err, cerr_strerror(err));
      return err;
    }
    const ofa::object<dpa_destmap> dm_owner;
    dpa_destmap *dm = dm_owner.get();
    if (dm == nullptr) return QOSEA_NO_MEMORY;
    // The key packs the aggregate into the upper 32 bits and the port into the lower. Aggregate
    // 0x20 on port 0x10 gives 0x0000002000000010. The cast must come before the shift, which would
    // otherwise be done in 32 bits.
    dpa_destmap_set_key(dm, (static_cast<uint64_t>(aggr) << 32) | qifh);
    const int d = dpa_destmap_delete(dm);
    if (d != 0) QOSEA_DBG(ERR, __LINE__, "dpa_destmap_delete failed ifh 0x%x rc:%s", qifh, cerr_strerror(d));
  }
  if (!etm && member_subif) {
    uint32_t main_ifh = 0;
    const int perr = ifh_2_local_parent_ifh(r->ifh, &main_ifh);
    if (perr != 0 || main_ifh == 0) {
      const uint32_t err = perr != 0 ? static_cast<uint32_t>(perr) : QOSEA_INVALID_INPUT;
      QOSEA_DBG(ERR, __LINE__, "ifh: 0x%x : bndl_main_ifh is NULL : %s", r->ifh, cerr_strerror(err));
      return err;
    }
    // While the port still belongs to the LAG, the sub-interface keeps carrying traffic, so its
    // map entry is redirected or inherited. Once the port has left, the entry is deleted.
    if (dpa_qosea_check_mbr_in_lagport(main_ifh, qifh)) {
      if (r->spi_id) {
        // The entry is written again with the port's own handle and a zero instance id, in place
        // of the shared instance's handle and id that creation had put there.
        dpa_qosea_destmap_entry e{qifh, aggr, qifh, 0, 0};
        uint16_t sp = 0;
        last = dpa_qosea_destmap_create(&e, &sp, 1);
      }
      if (!rm_in_sdk()) {
        dpa_qosea_cos_tc_inherit(qifh, aggr, 0, 0, qifh, nullptr, 0);
        last = 0;  // an inheritance run stands for the last outcome
      }
    } else {
      dpa_qosea_destmap_del_entry e{qifh, aggr, r->spi_id};
      last = dpa_qosea_destmap_delete(&e);
    }
    if (last != 0) QOSEA_DBG(ERR, __LINE__, "member queue group delete ifh 0x%x rc:%s", qifh, cerr_strerror(last));
  } else if (!etm && (r->ea_intf_type == DNX_QOSEA_L3_SUB_IF || r->ea_intf_type == DNX_QOSEA_L2_SUB_IF)) {
    // Same redirection for a plain sub-interface: the map entry now names the parent interface and
    // no shared instance.
    if (r->spi_id) {
      dpa_qosea_destmap_entry e{qifh, aggr, r->parent_ifh, 0, 0};
      uint16_t sp = 0;
      last = dpa_qosea_destmap_create(&e, &sp, 1);
    }
    if (!rm_in_sdk()) {
      dpa_qosea_cos_tc_inherit(qifh, aggr, 0, 0, 0, nullptr, 0);
      last = 0;
    }
  }
  if (is_spi_instance(r) && first_or_last_instance(r)) return dpa_qosea_default_queue_del(qifh, aggr, r->spi_id, spi_ifh, 1);
  return last;
}

// Finds the interface whose LAG id the class schedulers should carry. With an aggregate it is that
// sub-interface's parent, and with only an underlying port it is the record's own handle.
// Otherwise the result stays 0, which dpa_qosea_tm_scheduler_update takes as no LAG.
uint32_t sched_parent(const if_qos *r, const qosea_rsrc_ids &ids, uint32_t *parent) {
  *parent = 0;
  if (ids.aggr != 0 && r->ul_ifh != 0) {
    const int err = ifh_2_local_parent_ifh(ids.aggr, parent);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_local_parent_ifh failed for SUB IFH(0x%x)", ids.aggr);
      return static_cast<uint32_t>(err);
    }
  } else if (r->ul_ifh != 0) {
    *parent = r->ifh;
  }
  return 0;
}

// Releases the classes, policers, statistics and interface settings of a record. It returns
// nothing: the failures it checks are logged and the remaining steps still run, so that one bad
// object does not keep the others allocated.
void resource_deconfig(if_qos *r, dpa_qosea_rsrc_ctx *ctx) {
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  if (r->direction == kEgress && qosea_ea_is_bundle_parent(r->ea_intf_type)) {
    QOSEA_DBG(ACTION, __LINE__, "No resource de-programming needed for bundle parent");
    return;
  }
  // This flag is set by program before its first resource and cleared at the end here, so a second
  // removal, or one for a record that was never programmed, stops at this point.
  if (!(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED)) {
    QOSEA_DBG(ACTION, __LINE__, "No resources programmed, returning");
    return;
  }
  // Other instances still use the shared hardware, so only the first or last one goes on to
  // release it.
  if (is_spi_instance(r) && !first_or_last_instance(r)) {
    QOSEA_DBG(ACTION, __LINE__, "Non-last SPI instance, nothing to program, returning");
    return;
  }
  dpa_qosea_class_list_walk(r, dpa_qosea_per_class_rsrc_uncfg, ctx);
  const bool policers_in_sdk = rm_in_sdk() && r->direction == kIngress && r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF;
  if (policers_in_sdk && (r->num_policer & 0xFF) != 0) {
    uint32_t failed = 0;
    // Runs through the offsets from the highest down, so 3 policers are deleted as 2, 1, 0. A
    // failure does not end the loop, and the first error is kept for the single message below.
    for (uint32_t off = r->num_policer & 0xFF; off-- > 0;) {
      dpa_qosea_policer_req q{};
      q.ifh = ids.target;
      q.spi_id = r->spi_id;
      q.npu_id = r->npu_id;
      q.offset = off;
      const uint32_t err = dpa_qosea_policer_delete(&q);
      if (err != 0 && failed == 0) failed = err;
    }
    if (failed != 0)
      QOSEA_DBG(ERR, __LINE__,
                "Policer resource unconfig failed for ifh 0x%x ul_ifh 0x%x spi_id 0x%lx pmap %s npu_id %d dir %s rc: %s",
                r->ifh, r->ul_ifh, (unsigned long)r->spi_id, r->policy_name, r->npu_id, dir_str(r->direction),
                cerr_strerror(failed));
  }
  if (rm_in_sdk() && wants_match_stats(r)) {
    const dpa_qosea_match_stats_req q = match_stats_req(r, ids.target);
    const uint32_t err = dpa_qosea_match_stats_delete(&q);
    if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_match_stats_delete failed ifh 0x%x rc: %s", ids.target, cerr_strerror(err));
  }
  if (r->direction == kEgress) {
    // Writes back the plain platform adjustment, without the accounting value that program
    // subtracts from it.
    const int32_t adjust = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust());
    dpa_qosea_intf_voq_compensation_set(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, adjust);
    r->cos_prio_bmap = kDefaultPrioBmap;
    dpa_qosea_intf_voq_ips_profile_set(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, kDefaultPrioBmap);
    uint64_t kbps = r->intf_kbps;
    if (syspro_helper_get_platform_is_tamrik()) kbps = kbps * 105 / 100;
    // The defaults give each class the full port rate. On the platform tested here that rate is
    // raised by 5 percent, so 1,000,000 kbps becomes 1,050,000. The multiplication is done in 64
    // bits because 105 times a large rate would not fit in 32.
    dpa_qosea_sched_params def{};
    dpa_qosea_port_default_scheduler_init(&def, static_cast<uint32_t>(kbps));
    if (dpa_is_hqos_enabled() || dpa_is_physical_hqos_enabled() || dpa_qosea_is_etm_port(r->ifh)) {
      // Rebuilds the values parent_create gives a new parent scheduler: class 0's rate and burst
      // for the whole port, and a minimum equal to the maximum on centralized platforms, else 0.
      dpa_qosea_parent_sched_params pp{};
      pp.max_bw = pp.gp_max_bw = def.cosq_params[0].max_bw;
      pp.shaper_burst = pp.gp_shaper_burst = def.cosq_params[0].shaper_burst;
      pp.min_bw = pp.gp_min_bw = syspro_config_get_is_platform_centralized() ? pp.max_bw : 0;
      // A single-class, single-level queueing policy on a main interface has the gp values reset
      // too. The second call writes only the plain bandwidth values and leaves the gp ones alone.
      if (!r->marking && r->max_hierarchy == 1 && r->num_classes == 1 && !qosea_ea_is_subif_kind(r->ea_intf_type))
        dpa_qosea_tm_parent_scheduler_update(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, &pp, 1, 1);
      dpa_qosea_tm_parent_scheduler_update(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, &pp, 0, 1);
    } else {
      dnx_qosea_tm_config_port_shaper(ids.target, ids.aggr, static_cast<uint32_t>(r->intf_kbps));
    }
    // Back to the port's default programming, which names no LAG.
    const uint32_t err = dpa_qosea_tm_scheduler_update(ids.target, ids.aggr, 0, r->spi_id, ids.spi_ifh, &def, 0);
    if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_tm_scheduler_update failed ifh 0x%x rc: %s", ids.target, cerr_strerror(err));
  }
  // The reverse order of program: the statistics ids, which were created on top of the policer
  // base, go before the base itself is released. Bundle members reserve no base of their own, so
  // they release none.
  if (r->direction != kEgress && !rm_in_sdk() && !r->is_cem && (!is_spi_instance(r) || first_or_last_instance(r))) {
    dpa_qosea_policer_base_stat_id_delete(r);
    if (r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF && dpa_qosea_policer_base_create(r, 0) != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_policer_base_create failed for delete operation for ifh 0x%x, policer_base %d",
                r->ifh, (int)r->policer_base);
  }
  r->hw_status_flag &= ~QOSEA_HW_RESOURCES_PROGRAMMED;
}

// The context lives on the caller's stack, so it is zeroed first, which leaves each queue id
// without an owning class. The scheduler part then starts from the interface defaults, and program
// hands it to the class walk and afterwards to the scheduler update.
void rsrc_ctx_init(dpa_qosea_rsrc_ctx *ctx, if_qos *r, dpa_qosea_bndl_ctx *bctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->rec = r;
  ctx->bctx = bctx;
  dpa_qosea_policy_scheduler_init(&ctx->sched, static_cast<uint32_t>(r->intf_kbps));
}

// Undo of a failed program: everything the record may hold goes, the first error is returned.
uint32_t undo(if_qos *r, dpa_qosea_rsrc_ctx *ctx, uint32_t err) {
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  QOSEA_STRC_ERR(qosea::tp::actn_err_resource_cfg, ids.target, ids.aggr, r->policy_name, err);
  resource_deconfig(r, ctx);
  const uint32_t qerr = queue_group_delete(r);
  if (qerr != 0) QOSEA_DBG(ERR, __LINE__, "queue group delete after failure ifh 0x%x rc: %s", r->ifh, cerr_strerror(qerr));
  return err;
}

// Copies an instance record's policer and statistics bases: the first instance gives, a later one takes.
uint32_t instance_bases(if_qos *r, bool give) {
  // All ones means that the search is not narrowed by NPU or member. Bundle kinds are looked up
  // per NPU, and a member additionally by its underlying port.
  uint32_t npu = 0xFFFFFFFFu, member = 0xFFFFFFFFu;
  if (qosea_ea_is_bundle_kind(r->ea_intf_type)) {
    npu = r->npu_id;
    if (r->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) member = r->ul_ifh;
  }
  if_qos *inst = nullptr;
  const uint32_t err = instance_manager_get_instance_if_qos(r->spi_id, npu, member, r->direction, &inst);
  // A lookup that succeeds without finding a record is turned into an error, since both directions
  // of the copy need one.
  if (err != 0 || inst == nullptr) {
    const uint32_t e = err != 0 ? err : QOSEA_SPI_NO_RECORD;
    QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos failed: spi_id: 0x%lx, rc: %s (%d)",
              (unsigned long)r->spi_id, cerr_strerror(e), (int)e);
    return e;
  }
  if (give) {
    inst->policer_base = r->policer_base;
    inst->stats_base = r->stats_base;
  } else {
    r->policer_base = inst->policer_base;
    r->stats_base = inst->stats_base;
  }
  return 0;
}

// Users of a shared policer take the owner's statistics index, policer id and parameters.
uint32_t shared_policers_copy(if_qos *r) {
  std::vector<class_info *> arr;
  try {
    // One entry more than num_classes is needed, as both loops below run up to and including that
    // index. The vector throws when it cannot allocate, and the catch turns this into an error
    // code.
    arr.assign(static_cast<size_t>(r->num_classes) + 1, nullptr);
  } catch (...) {
    QOSEA_DBG(ERR, __LINE__, "Unable to alloc class_array of %zd bytes",
              (ssize_t)((r->num_classes + 1) * sizeof(class_info *)));
    return QOSEA_SHPOL_NO_MEMORY;
  }
  const uint32_t err = dpa_qosea_classes_extract(r, arr.data(), r->num_classes + 1);
  if (err != 0) return err;
  for (uint32_t i = 0; i <= r->num_classes; ++i) {
    class_info *u = arr[i];
    if (u == nullptr || u->shared_pol_role != 1) continue;
    // Searches from the last class down, so if two owners carried the same name the one with the
    // higher index would be taken.
    for (uint32_t j = r->num_classes + 1; j-- > 0;) {
      class_info *o = arr[j];
      if (o == nullptr || o->shared_pol_role != 2 ||
          strncmp(o->shared_pol_name, u->shared_pol_name, 64) != 0)
        continue;
      u->stats_index = o->stats_index;
      u->policer_index = o->policer_index;
      // The user's policer is the bucket's: its slot names the definer's policer.
      if (u->policer_id_slot != nullptr && o->policer_id_slot != nullptr) *u->policer_id_slot = *o->policer_id_slot;
      u->rates = o->rates;
      memcpy(u->police_blk, o->police_blk, sizeof u->police_blk);
      break;
    }
  }
  return 0;
}

// Programs a record in the order in which the parts depend on each other: queue group, policer
// base and statistics, classes, then the interface-level scheduler. It ends by reading back the
// queue base into the record.
uint32_t program(if_qos *r) {
  uint32_t err = queue_group_create(r);
  if (err != 0) return err;
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  dpa_qosea_bndl_ctx *bctx = nullptr;
  if (qosea_ea_is_bundle_kind(r->ea_intf_type)) {
    dpa_qosea_pol_type_info pti{};
    pti.marking = r->marking;
    pti.queueing = r->queueing;
    pti.dual_policy = r->dual_policy;
    pti.policy_type = r->policy_type;
    if ((err = dpa_qosea_bndl_ctx_find(r->ifh, &bctx, &pti)) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed. Err: %s", cerr_strerror(err));
      return err;
    }
  }
  // Set before the first resource is requested, because undo works through resource_deconfig,
  // which ignores records without this flag.
  r->hw_status_flag |= QOSEA_HW_RESOURCES_PROGRAMMED;
  dpa_qosea_rsrc_ctx ctx;
  rsrc_ctx_init(&ctx, r, bctx);
  QOSEA_STRC_EVT(qosea::tp::actn_resource_cfg, ids.target, ids.aggr, r->direction, r->policy_name);

  if (r->direction == kIngress && !rm_in_sdk()) {
    // The first instance, like a record without an instance, reserves the bases and an instance
    // also publishes them. Later instances reserve nothing and copy the published bases, so all of
    // them count on the same policers.
    if (!(is_spi_instance(r) && !first_or_last_instance(r))) {
      if (r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF && !r->is_cem && (err = dpa_qosea_policer_base_create(r, 1)) != 0)
        return undo(r, &ctx, err);
      if (!r->is_cem && (err = dpa_qosea_policer_base_stat_id_create(r)) != 0) return undo(r, &ctx, err);
      if (is_spi_instance(r) && (err = instance_bases(r, true)) != 0) return err;
    } else if ((err = instance_bases(r, false)) != 0) {
      return err;
    }
  }
  if (rm_in_sdk() && wants_match_stats(r)) {
    const dpa_qosea_match_stats_req q = match_stats_req(r, ids.target);
    if ((err = dpa_qosea_match_stats_create(&q)) != 0) {
      QOSEA_DBG(ERR, __LINE__,
                "dpa_qosea_match_stats_create failed for ifh 0x%x ul_ifh 0x%x pmap %s npu_id %d dir %s rc: %s", r->ifh,
                r->ul_ifh, r->policy_name, r->npu_id, dir_str(r->direction), cerr_strerror(err));
      return undo(r, &ctx, err);
    }
    dpa_qosea_ofa_match_stats_clear(r);
  }
  // Reset before the class walk and written to the hardware after it, so any change the walk makes
  // to the bitmap is what gets programmed.
  if (r->direction == kEgress) r->cos_prio_bmap = kDefaultPrioBmap;
  if ((err = dpa_qosea_class_list_walk(r, dpa_qosea_per_class_rsrc_cfg, &ctx)) != 0) return undo(r, &ctx, err);
  if (r->has_shared_policer && (err = shared_policers_copy(r)) != 0) return undo(r, &ctx, err);

  if (qosea_ea_is_bundle_parent(r->ea_intf_type)) {
    QOSEA_DBG(ACTION, __LINE__, "No further resource programming needed for bundle parent");
    return 0;
  }
  // What follows sets up egress queues, which neither an ingress record nor a marking policy has.
  if (r->marking || r->direction == kIngress) return 0;

  const int32_t adjust = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust());
  // The accounting value is taken off the platform adjustment: 20 with an accounting value of 4
  // programs 16, and removal writes 20 again. Both are signed, as the result may be negative.
  if ((err = dpa_qosea_intf_voq_compensation_set(ids.target, ids.aggr, r->spi_id, ids.spi_ifh,
                                                  adjust - static_cast<int32_t>(r->accounting_value))) != 0)
    return err;
  if ((err = dpa_qosea_intf_voq_ips_profile_set(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, r->cos_prio_bmap)) != 0)
    return err;
  uint32_t parent = 0;
  if ((err = sched_parent(r, ids, &parent)) != 0) return err;
  // Sub-interfaces pass 0 whatever the port's mode is.
  const int32_t is_8p = qosea_ea_is_subif_kind(r->ea_intf_type) ? 0 : dpa_qosea_is_8p_mode();
  if ((err = dpa_qosea_tm_scheduler_update(ids.target, ids.aggr, parent, r->spi_id, ids.spi_ifh, &ctx.sched, is_8p)) != 0)
    return err;
  // Clears old counts so the new policy starts from zero. This is a side step: without counters,
  // or when the queue cannot be found, it is skipped and programming goes on.
  if (srm_dpa_get_num_counters(kVoqStatsCounters, r->npu_id) != 0) {
    uint32_t voq = 0;
    if (dpa_qosea_voq_stats_key_get(ids.target, r->ul_ifh, r->spi_id, ids.spi_ifh, &voq) == 0) {
      uint8_t unit = 0, core = 0;
      dpa_qosea_voq_to_npu_core(ids.target, voq, &unit, &core);
      srm_dpa_dpc_voq_stats_clear(voq, unit, core, 0);
    }
  }
  const ofa::object<dpa_tmport> p_owner;
  dpa_tmport *p = p_owner.get();
  if (p == nullptr) return QOSEA_NO_MEMORY;
  // Follows the rule of dpa_qosea_tm_key_build: a shared instance is found by its own handle and
  // id with no aggregate, any other record by port and aggregate.
  dpa_tmport_key k{};
  if (r->spi_id) {
    k.intf = ids.spi_ifh;
    k.spi_id = r->spi_id;
  } else {
    k.intf = ids.target;
    k.aggr_intf = ids.aggr;
  }
  dpa_tmport_set_key(p, k);
  err = static_cast<uint32_t>(dpa_tmport_get(p));
  if (err == 0) {
    uint32_t base = 0;
    dpa_tmport_get_voq_base(p, &base);
    // The TM port's base is scaled by eight to give a queue number, so a base of 5 is stored as
    // 40.
    r->voq_base = base * 8;
  } else {
    QOSEA_DBG(ERR, __LINE__, "tmport_get failed");
  }
  return err;
}

}  // namespace

// Entry point for both directions. Operation 2 is named in the trace as a modification but is
// refused like any other unknown value, so a caller has to express a change as a removal and a new
// programming.
uint32_t dpa_qosea_resource_program(uint32_t oper, if_qos *rec) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  if (oper == 0) return program(rec);
  if (oper != 1) {
    QOSEA_DBG(ERR, __LINE__, "Invalid pol_oper type %d", (int)oper);
    QOSEA_STRC_ERR(qosea::tp::actn_err_pol_oper, oper, oper == 2 ? "Policy Modification" : "Invalid");
    return QOSEA_POL_OPER_INVALID;
  }
  // An egress marking record is taken through the removal only when the SDK manages the resources.
  // Otherwise just the completion flag below is cleared.
  if (rm_in_sdk() || !(rec->direction == kEgress && rec->marking)) {
    dpa_qosea_rsrc_ctx ctx;
    rsrc_ctx_init(&ctx, rec, nullptr);
    resource_deconfig(rec, &ctx);
    const uint32_t err = queue_group_delete(rec);
    if (err != 0) return err;
  }
  rec->hw_status_flag &= ~QOSEA_HW_PROGRAMMING_COMPLETE;
  return 0;
}
