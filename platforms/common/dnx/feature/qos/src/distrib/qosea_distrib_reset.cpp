// The reset of a remote interface's VOQ side when its node withdraws it or goes: statistics, rate profiles,
// compensation, destination maps and default queues back to what they were, and its tree node gone.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/policy/policy.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_distrib.h"
#include "qosea_iftree.h"
#include "qosea_pfcwd.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

// Undoes a remote interface's queue programming in two layers. The message handler unregisters
// statistics, then has the tree run the per-node reset under its mutex, where the record supplies
// the queue base, class slots and policy name. Only afterwards does it restore compensation and
// IPS profile, remove the node, and deal with default queues and destination maps from its own
// arguments. The node must therefore stay in the tree until the per-node reset has run. Most
// hardware failures are logged and the sequence goes on.
uint32_t dpa_qosea_distrib_consumer_intf_voq_reset(if_info *node, void *) {
  // For a bundle member the bundle is the main handle and the node's own handle the sub one: ifh
  // 0x20 in bundle 0x10 gives main 0x10, sub 0x20. Without a bundle it gives main 0x20, sub 0.
  const uint32_t main_ifh = node->bndl_ifh != 0 ? node->bndl_ifh : node->ifh;
  const uint32_t sub_ifh = node->bndl_ifh != 0 ? node->ifh : 0;
  const uint32_t target = node->ifh;
  const uint32_t aggregate = dpa_qosea_tm_get_aggr_intf(main_ifh, sub_ifh);
  // A reference into the tree node, not a copy: it holds only while the tree's mutex keeps the
  // node in place, as it does when the tree runs this as a callback.
  const dpa_qosea_remote_info &r = node->u.remote_info;
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(&r.port_info);
  const ofa::object<dpa_tmport> port_owner;
  dpa_tmport *port = port_owner.get();
  if (port == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_ctor failed");
    return QOSEA_NO_MEMORY;
  }
  dpa_tmport_key key;
  memset(&key, 0, sizeof key);
  // With an SPI the port is keyed by the SPI handle and its id, and the aggregate is left 0;
  // without one it is keyed by the interface and its aggregate.
  key.intf = node->spi_id != 0 ? spi_ifh : target;
  key.aggr_intf = node->spi_id != 0 ? 0 : aggregate;
  key.spi_id = node->spi_id;
  dpa_tmport_set_key(port, key);
  const int got = dpa_tmport_get(port);
  if (got != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_get failed ifh 0x%x spi_id 0x%lx rc:%d (%s)", target,
              static_cast<unsigned long>(node->spi_id), got, cerr_strerror(got));
    return 0;
  }
  const bool rm_in_sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  uint32_t voq_base = 0;
  dpa_qosea_get_voq_base(target, aggregate, node->spi_id, spi_ifh, &voq_base);
  // The base starts at 0, and 0 is taken as no queues, so the statistics clear is skipped rather
  // than aimed at queue 0.
  if (voq_base != 0) {
    uint8_t unit = 0, core = 0;
    dpa_qosea_voq_to_npu_core(main_ifh, voq_base, &unit, &core);
    if (!rm_in_sdk)
      srm_dpa_dpc_voq_stats_clear(voq_base, unit, core, 0);
    else
      dpa_qosea_tm_stats_clear(voq_base, main_ifh, sub_ifh);
  }
  if (!rm_in_sdk) {
    uint32_t rc = dpa_qosea_cos_tc_config(target, aggregate, node->spi_id, spi_ifh, 0, 0, sub_ifh, 1, 0);
    if (rc != 0) QOSEA_DBG(ERR, __LINE__, "cos_tc_config failed ifh 0x%x rc:%s", target, cerr_strerror(rc));
    uint32_t is_sub = 0, bundle = 0, aggr_sub = 0;
    // Traffic classes are inherited again for a sub-interface, a bundle member, or an interface
    // whose aggregate is itself a sub-interface. A lookup that fails counts as no.
    const bool inherit = (ifh_is_subinterface(target, &is_sub) == 0 && is_sub != 0) ||
                         (ifh_2_bundle_parent(target, &bundle) == 0 && bundle != 0) ||
                         (aggregate != 0 && ifh_is_subinterface(aggregate, &aggr_sub) == 0 && aggr_sub != 0);
    if (inherit) {
      std::unique_ptr<sub_ifhs_data> scratch(new sub_ifhs_data());
      rc = dpa_qosea_cos_tc_inherit(target, aggregate, 0, 0, sub_ifh, scratch.get(), 0);
      if (rc != 0)
        QOSEA_DBG(ERR, __LINE__, "One or more operations failed ifh 0x%x if_info->u.remote_info.num_voqs %urc:%d (%s)",
                  target, r.num_voqs, rc, cerr_strerror(rc));
    }
  }
  // Runs through num_classes inclusive because the array has one slot more than there are classes:
  // 4 classes give indices 0 to 4. Slots not marked valid are skipped.
  for (uint32_t i = 0; r.rclass_array != nullptr && i <= r.num_classes; ++i) {
    const dpa_qosea_rclass &slot = r.rclass_array[i];
    if (slot.valid == 0) continue;
    intf_rate_profile zero{};
    const uint32_t rc =
        dpa_qosea_intf_rate_profile_update_cosq(target, aggregate, node->spi_id, spi_ifh, slot.cosq, 1, zero);
    // A failed queue is reported and the loop carries on, so the remaining queues still get their
    // default profile.
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x cosq %u: reset to the default rate profile failed. err=%s", target, slot.cosq,
                cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::distrib_err_reset_cosq, target, node->bndl_ifh, node->spi_id, spi_ifh, slot.cosq,
                    r.num_voqs, rc);
      QOSEA_SYSLOG(voq_reset_error, interface_name(target, 0), target, slot.cosq, cerr_strerror(rc));
    }
  }
  QOSEA_TRC_EVT(qosea::tp::distrib_intf_voq_reset, target, node->bndl_ifh, aggregate, node->spi_id, voq_base);
  // Comes last, once the queues no longer carry the policy's rates; the name is read from the
  // node, which is still in the tree here.
  qos_client_target t = dpa_qosea_distrib_egress_target(target);
  dpa_qosea_distrib_consumer_free_policy(r.policy_name, &t);
  return 0;
}

void dpa_qosea_distrib_consumer_intf_voq_reset_msg(uint32_t tgt_ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                   uint32_t spi_ifh, uint32_t last_instance, uint32_t is_subif,
                                                   uint16_t sys_port_id, const sub_ifhs_data *in) {
  // The statistics record goes first, outside the tree's mutex: the unregistration takes the statistics tables' NPU
  // mutexes, which a poll holds while it reads the tree.
  void *found = nullptr;
  const dpa_qosea_if_tree_stats_ops *stats = dpa_qosea_if_tree_stats();
  if (stats != nullptr &&
      dpa_qosea_if_tree_interface_lookup(tgt_ifh, aggr_intf, QOSEA_IF_TREE_REMOTE, &found) == 0 && found != nullptr) {
    const auto *node = static_cast<const if_info *>(found);
    const uint32_t main_ifh = node->bndl_ifh != 0 ? node->bndl_ifh : node->ifh;
    stats->unregister_ifh(main_ifh, node->bndl_ifh != 0 ? node->ifh : 0, nullptr, nullptr);
  }
  // Must precede the removal below, since the callback reads the node's class slots and policy
  // name. A missing node skips only the callback; the steps that follow work from the arguments.
  dpa_qosea_if_tree_interface_process(QOSEA_IF_TREE_REMOTE, tgt_ifh, aggr_intf,
                                      dpa_qosea_distrib_consumer_intf_voq_reset, nullptr);
  // The record is taken by value: this copy is ours to change.
  std::unique_ptr<sub_ifhs_data> rec(new sub_ifhs_data());
  // Without an incoming record the copy stays zeroed, so ul_ifh is 0 and the second inheritance
  // depends on is_tc_range as the first one leaves it.
  if (in != nullptr) *rec = *in;
  rec->p_match = 0xFF;
  dpa_qosea_distrib_cos_tc_inherit(tgt_ifh, aggr_intf, 0, rec->ul_ifh, rec.get());
  const auto adjust = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust());
  uint32_t rc = dpa_qosea_intf_voq_compensation_set(tgt_ifh, aggr_intf, spi_id, spi_ifh, adjust);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "qosea revert to default VoQ compensation failed : %s", cerr_strerror(rc));
  rc = dpa_qosea_intf_voq_ips_profile_set(tgt_ifh, aggr_intf, spi_id, spi_ifh, 0xC0);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "qosea revert to default VoQ IPS profile failed : %s", cerr_strerror(rc));
  dpa_qosea_if_tree_interface_remove(QOSEA_IF_TREE_REMOTE, tgt_ifh, aggr_intf);
  // Everything below concerns sub-interfaces under hierarchical QoS; other interfaces are finished
  // once their node is gone.
  if (is_subif == 0 || dpa_is_hqos_enabled() == 0) return;
  // Without an SPI the default queue goes at once. With one, it goes at the very end and only for
  // the last instance, so earlier instances leave it in place.
  if (spi_id == 0) {
    rc = dpa_qosea_default_queue_del(tgt_ifh, aggr_intf, 0, spi_ifh, 0);
    if (rc != 0) QOSEA_DBG(ERR, __LINE__, "default queue delete failed ifh 0x%x: %s", tgt_ifh, cerr_strerror(rc));
  }
  const ofa_global_ctx *g = ofa_get_global_ctx();
  const uint32_t rack = g != nullptr ? g->rack : 0;
  if (aggr_intf == 0) {
    dpa_qosea_destmap_remote_create(tgt_ifh, 0, 0, tgt_ifh, sys_port_id, rack, 1);
  } else {
    uint32_t bndl_main = 0;
    const int prc = ifh_2_local_parent_ifh(aggr_intf, &bndl_main);
    if (prc != 0 || bndl_main == 0) {
      QOSEA_DBG(ERR, __LINE__, "aggr_intf,0x%x, fail to retrieve bndl_main_ifh: rc %d(%s)", aggr_intf, prc,
                cerr_strerror(prc));
      // If the bundle's parent cannot be found, the aggregate handle itself stands in, so the
      // membership check still has a handle to work with.
      bndl_main = aggr_intf;
    }
    // A result of 0 deletes the member's map. Otherwise the map is created again only when an SPI
    // is given; with spi_id 0 it is left untouched.
    if (dpa_qosea_check_mbr_in_lagport(bndl_main, tgt_ifh) == 0)
      dpa_qosea_destmap_remote_delete(tgt_ifh, aggr_intf);
    else if (spi_id != 0)
      dpa_qosea_destmap_remote_create(tgt_ifh, aggr_intf, 0, tgt_ifh, sys_port_id, rack, 1);
  }
  if (syspro_qosea_get_is_rm_in_sdk() == 0 && rec->is_tc_range != 0) {
    rc = dpa_qosea_distrib_cos_tc_inherit(tgt_ifh, aggr_intf, 0, rec->ul_ifh, rec.get());
    if (rc != 0) QOSEA_DBG(ERR, __LINE__, "tc inheritance for dist infra failed : %s", cerr_strerror(rc));
  }
  if (spi_id != 0 && last_instance != 0) {
    rc = dpa_qosea_default_queue_del(tgt_ifh, aggr_intf, spi_id, spi_ifh, 0);
    if (rc != 0) QOSEA_DBG(ERR, __LINE__, "default queue delete failed ifh 0x%x: %s", tgt_ifh, cerr_strerror(rc));
  }
}
