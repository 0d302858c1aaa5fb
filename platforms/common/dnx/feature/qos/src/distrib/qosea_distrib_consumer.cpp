// The receiving side of the VOQ distribution: checks another node's message, programs or releases the VOQ side
// of the remote interfaces it names and records them in the remote-interface tree. Every field is another node's
// bytes: entries are read through aligned copies, and an entry is acted on only when the interface it names
// belongs to the node that sent it.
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

namespace {

// Wire sizes of one entry per operation. They serve both as the stride through a message and as
// the divisor that its payload length must be a multiple of.
constexpr size_t kDataSize = sizeof(dpa_qosea_distrib_data_st);
constexpr size_t kResetSize = sizeof(dpa_qosea_distrib_reset_data_st);
constexpr size_t kPfcSize = sizeof(dpa_qosea_distrib_pfc_data_st);
constexpr size_t kDropSize = sizeof(dpa_qosea_distrib_pfc_drop_st);

// A node both route processor and data path consumes nothing in role 2.
bool consumer_disabled(uint32_t oper, uint64_t n) {
  // Anything but takes_part disables the consumer; only role2 leaves a trace, so the other roles
  // drop messages silently.
  const dpa_qosea_distrib_role r = dpa_qosea_distrib_node_role();
  if (r == dpa_qosea_distrib_role::role2) QOSEA_TRC_EVT(qosea::tp::distrib_role2_not_handled, oper, n);
  return r != dpa_qosea_distrib_role::takes_part;
}

void msg_error(const char *what) { QOSEA_SYSLOG(voq_msg_error, what); }

// Logs a problem with one named interface, whereas msg_error speaks about the message as a whole.
void processing_error(uint32_t ifh, const char *text) {
  QOSEA_SYSLOG(voq_processing_error, interface_name(ifh, 0), ifh, text);
}

// The entry names an interface of the node that sent it (node ids are compared here: rack 0 slot 0 is node 0).
bool owned_by_sender(uint32_t ifh, uint16_t sender, const char *what) {
  // An owner that cannot be read counts as a mismatch. The separate result of
  // dpa_qosea_distrib_ifh_node matters because 0 is a valid node id and cannot stand for a failed
  // lookup.
  uint16_t owner = 0;
  if (dpa_qosea_distrib_ifh_node(ifh, &owner) && owner == sender) return true;
  QOSEA_DBG(ERR, __LINE__, "%s entry from node 0x%x names ifh 0x%x of another node: dropped", what, sender, ifh);
  msg_error("VOQ Program");
  return false;
}

// The search is bounded by the field size, so a name that fills all its bytes without a terminator
// is found out without reading past it.
bool name_terminated(const char *name, size_t size) { return memchr(name, 0, size) != nullptr; }

// The checks of another node's interface entry that keep every index and copy in range.
bool entry_fields_sound(const dpa_qosea_distrib_data_st &e, uint32_t target) {
  // Relies on the caller having checked num_voqs against QOSEA_DISTRIB_MAX_VOQS; otherwise this
  // loop itself would run past dclass_array.
  for (uint32_t d = 0; d < e.num_voqs; ++d) {
    // cosq later indexes the eight-element profile set in intf_voq_update, so 7 is the highest
    // value let through.
    if (e.dclass_array[d].cosq >= QOSEA_DISTRIB_MAX_VOQS) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: dclass[%u] cosq %u out of range: dropped", target, d, e.dclass_array[d].cosq);
      msg_error("VOQ Program");
      return false;
    }
  }
  // The name is later printed and handed on as a C string, so it must end inside its 64 bytes.
  if (!name_terminated(e.policy_name, sizeof e.policy_name)) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: policy name not terminated: dropped", target);
    msg_error("VOQ Program");
    return false;
  }
  // The sub-interface record is used only when ts_tc is set, so its count is not checked
  // otherwise. Code that starts to read the record without ts_tc must widen this condition.
  if (e.ts_tc != 0 && e.sub_ifhs_data.count > DPA_QOSEA_MAX_SUB_IFHS) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: sub-interface count %u out of range: dropped", target, e.sub_ifhs_data.count);
    msg_error("VOQ Program");
    return false;
  }
  return true;
}

uint32_t ingress_adjust() { return syspro_qosea_get_ingress_voq_packet_len_adjust(); }

// Takes the policy name from the record, so remote_record_fill must have run before. The error
// paths of interface_entry that follow a successful dpa_qosea_distrib_consumer_get_pmap_info come
// through here.
void free_policy_of(const if_info &rec, uint32_t target) {
  qos_client_target t = dpa_qosea_distrib_egress_target(target);
  dpa_qosea_distrib_consumer_free_policy(rec.u.remote_info.policy_name, &t);
}

// The VOQ programming of one interface entry; sets 0x1 in the record's status on success.
void intf_voq_update(dpa_qosea_distrib_data_st &e, uint32_t oper, if_info &rec) {
  // With ul_ifh set, that handle is the interface being programmed and ifh is the bundle it
  // belongs to; with ul_ifh 0, ifh itself is the target. The same rule is applied in
  // interface_entry and remote_record_fill and has to stay the same in all three.
  const uint32_t target = e.ul_ifh != 0 ? e.ul_ifh : e.ifh;
  const uint32_t aggregate = dpa_qosea_tm_get_aggr_intf(e.ifh, e.ul_ifh);
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(&e.port_info);
  bool ok = false;
  // The step of the update that failed, traced with its code.
  const auto failed = [&](uint32_t step, uint32_t rc) {
    QOSEA_TRC_ERR(qosea::tp::distrib_err_voq_update, e.ifh, e.ul_ifh, e.spi_id, step, rc);
  };
  // Runs once; each break leaves ok false and skips the remaining steps. Steps already done are
  // not rolled back here.
  do {
    intf_rate_profile set[8];
    memset(set, 0, sizeof set);
    // The init runs before the loop below, so the entry's values are laid over what it left in the
    // set, and queues the entry does not name keep that content.
    if (const uint32_t rc = dpa_qosea_intf_rate_profiles_init(target, aggregate, e.spi_id, spi_ifh, set); rc != 0) {
      failed(1, rc);
      break;
    }
    for (uint32_t d = 0; d < e.num_voqs; ++d) {
      const dpa_qosea_distrib_dclass &c = e.dclass_array[d];
      // Indexed by the queue number, not by the position in the entry: if dclass_array[0] has cosq
      // 3, it fills set[3]. Two classes with the same cosq would both write one element, and the
      // later one stays.
      intf_rate_profile &p = set[c.cosq];
      p.max_byte = c.queue_limit;
      p.min_byte = c.queue_limit_low;
      memcpy(p.wred_array, c.hw_wred_curves, sizeof p.wred_array);
      p.ecn = static_cast<uint8_t>(c.ecn);
    }
    uint32_t rc = dpa_qosea_intf_rate_profiles_update(target, aggregate, e.spi_id, spi_ifh, set);
    if (rc != 0) {
      QOSEA_DBG(DISTRIB, __LINE__, "dpa_qosea_intf_rate_profiles_update failed ifh 0x%x spi_id 0x%lx rc:%d (%s)",
                target, static_cast<unsigned long>(e.spi_id), rc, cerr_strerror(rc));
      failed(2, rc);
      break;
    }
    // The subtraction is done unsigned and then read as signed, so the result may be negative: an
    // adjustment of 20 with an accounting value of 24 wraps to 0xfffffffc and becomes -4.
    const int32_t compensation = static_cast<int32_t>(ingress_adjust() - e.accounting_value);
    rc = dpa_qosea_intf_voq_compensation_set(target, aggregate, e.spi_id, spi_ifh, compensation);
    if (rc != 0) {
      QOSEA_DBG(DISTRIB, __LINE__, "dpa_qosea_intf_rate_profiles_update failed ifh 0x%x spi_id 0x%lx rc:%d (%s)",
                target, static_cast<unsigned long>(e.spi_id), rc, cerr_strerror(rc));
      failed(3, rc);
      break;
    }
    rc = dpa_qosea_intf_voq_ips_profile_set(target, aggregate, e.spi_id, spi_ifh, e.cos_prio_bmap);
    if (rc != 0) {
      QOSEA_DBG(DISTRIB, __LINE__, "dpa_qosea_intf_ips_profile_set failed ifh 0x%x spi_id 0x%lx rc:%d (%s)", target,
                static_cast<unsigned long>(e.spi_id), rc, cerr_strerror(rc));
      failed(4, rc);
      break;
    }
    // Failures in this block are logged or kept for later but do not end the update, so the
    // interface can still be marked as programmed.
    if (e.ts_tc != 0 && syspro_qosea_get_is_rm_in_sdk() == 0) {
      rc = dpa_qosea_cos_tc_config(target, aggregate, e.spi_id, spi_ifh, e.ts_tc, e.tc_match, e.ul_ifh, 0, 0);
      if (rc != 0) QOSEA_DBG(DISTRIB, __LINE__, "cos_tc_config failed ifh 0x%x rc:%s", target, cerr_strerror(rc));
      // p_match is set to 0xFF before the inheritance call and match only after it, so the call
      // sees the record with the sender's match value. A record kept after a failure already holds
      // the new match.
      e.sub_ifhs_data.p_match = 0xFF;
      rc = dpa_qosea_distrib_cos_tc_inherit(target, aggregate, e.tc_match, e.ul_ifh, &e.sub_ifhs_data);
      e.sub_ifhs_data.match = e.tc_match;
      // Kept for the destination-map creation of this same pair, which applies and releases it.
      if (rc != 0) dpa_qosea_dist_sub_ifhs_keep(&e.sub_ifhs_data, target, aggregate);
    }
    // Starts at 0 and the result of the lookup is not checked; a base still 0 afterwards means
    // there are no counters to clear.
    uint32_t voq_base = 0;
    dpa_qosea_get_voq_base(target, aggregate, e.spi_id, spi_ifh, &voq_base);
    if (voq_base != 0 && syspro_qosea_get_is_rm_in_sdk() != 0) dpa_qosea_tm_stats_clear(voq_base, e.ifh, e.ul_ifh);
    ok = true;
  } while (false);
  if (ok) {
    rec.u.remote_info.status_flags |= QOSEA_RIF_PROGRAMMED;
    QOSEA_TRC_EVT(qosea::tp::distrib_voq_update_done, e.ifh, e.ul_ifh, e.spi_id, e.num_voqs);
  }
  const dpa_qosea_if_tree_stats_ops *stats = dpa_qosea_if_tree_stats();
  // Reached whether or not the programming above succeeded. A plain VOQ_PROG does not come in
  // here, and neither does a build or moment without stats operations registered.
  if ((oper == VOQ_MOD || oper == VOQ_REPLAY) && stats != nullptr &&
      stats->unregister_ifh(e.ifh, e.ul_ifh, nullptr, &rec) != 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "REMOTE: Clear stats failed for ifh 0x%x ul_ifh 0x%x", e.ifh, e.ul_ifh);
    QOSEA_TRC_EVT(qosea::tp::distrib_clear_stats_failed, e.ifh, e.ul_ifh);
  }
}

// Creates the parent's TM interface if it does not exist yet, then runs the pending-programming
// callback on the tree entries of that interface. The result is 0 on all paths, so a bad entry
// never stops the ones after it.
uint32_t port_info_entry(const dpa_qosea_distrib_data_st &e, uint16_t sender) {
  if (!owned_by_sender(e.port_info.ifh, sender, "port information")) return 0;
  // The existence check makes a repeated entry, such as one in a replay, skip the creation and
  // still reach the pending work below.
  if (dpa_qosea_is_tm_intf_exist(e.port_info.ifh) == 0) {
    const uint32_t rc = dpa_qosea_tm_remote_intf_create(&e.port_info, e.voq_base, e.conn_map, e.spi_id,
                                                        static_cast<int32_t>(e.first_instance));
    // After a failed creation the pending programming is not started, since the TM interface it is
    // meant to follow is not there.
    if (rc != 0) {
      QOSEA_DBG(DISTRIB, __LINE__, "dpa_qosea_tm_remote_intf_create failed for ifh: 0x%x, rc: %s (0x%x)",
                e.port_info.ifh, cerr_strerror(rc), rc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_tm_remote_intf_create, e.port_info.ifh, rc, e.spi_id);
      return 0;
    }
  }
  // Must come after the creation above: this is where interfaces that were recorded earlier get
  // their programming.
  dpa_qosea_if_tree_interface_process(QOSEA_IF_TREE_REMOTE, e.port_info.ifh, 0,
                                      dpa_qosea_distrib_consumer_pending_intf_voq_prog, nullptr);
  return 0;
}

// With hierarchical QoS a parent's programming makes its destination map and TM interface first; true when the
// interface's L3 side is not there yet and the VOQ update waits for it.
bool hqos_parent_waits(dpa_qosea_distrib_data_st &e, uint32_t oper, uint32_t target, if_info &rec) {
  // VOQ_MOD never waits here, and neither does an entry whose port information lacks the parent
  // flag; these go straight to intf_voq_update.
  if (dpa_is_hqos_enabled() == 0 || (oper != VOQ_PROG && oper != VOQ_REPLAY) || e.port_info.parent_flag == 0)
    return false;
  const uint32_t aggregate = dpa_qosea_tm_get_aggr_intf(e.ifh, e.ul_ifh);
  // The destination map is made only for an interface that has an aggregate, and before the L3
  // check, so it is requested even when the rest has to wait.
  if (aggregate != 0)
    dpa_qosea_destmap_remote_create(target, aggregate, e.spi_id, target, e.port_info.sys_port, e.port_info.rack, 0);
  // The L3 interface is looked up only when sub-interfaces need no system port of their own;
  // otherwise the TM interface is created without waiting. A failed creation is not reported here,
  // and the VOQ update goes on.
  if (syspro_qosea_get_is_subinterface_sys_port_needed() != 0 || dpa_qosea_distrib_l3if_exists(e.ifh)) {
    dpa_qosea_tm_remote_intf_create(&e.port_info, e.voq_base, e.conn_map, e.spi_id,
                                    static_cast<int32_t>(e.first_instance));
    return false;
  }
  dpa_qosea_distrib_consumer_delayed_l3if_timer_start();
  QOSEA_DBG(DISTRIB, __LINE__, "Remote L3 ifh 0x%x not yet created", e.ifh);
  QOSEA_TRC_EVT(qosea::tp::distrib_l3if_not_yet, e.ifh);
  // Assigned, not or-ed: the record goes into the tree with only the waiting flag, because the
  // caller skips intf_voq_update, which would set the programmed flag. The timer started above is
  // what brings the interface back for its programming.
  rec.u.remote_info.status_flags = QOSEA_RIF_WAIT_L3;
  return true;
}

// The remote interface's record from the entry.
void remote_record_fill(const dpa_qosea_distrib_data_st &e, uint32_t target, uint16_t sender, if_info &rec) {
  // Leaves status_flags alone, since the waiting or programmed flag was set before this runs.
  // Clearing the record here would lose it.
  rec.ifh = target;
  // For ifh 0x100 and ul_ifh 0x200 the record is filed under 0x200 with bundle 0x100. For ul_ifh 0
  // it is filed under 0x100, with bundle and aggregate both 0.
  rec.bndl_ifh = e.ul_ifh != 0 ? e.ifh : 0;
  rec.aggr_ifh = e.ul_ifh != 0 ? dpa_qosea_tm_get_aggr_intf(e.ifh, e.ul_ifh) : 0;
  rec.spi_id = e.spi_id;
  rec.is_etm_enabled = e.is_etm_enabled;
  rec.nodeid = sender;
  dpa_qosea_remote_info &r = rec.u.remote_info;
  memcpy(r.policy_name, e.policy_name, sizeof r.policy_name);
  r.ea_intf_type = e.ea_intf_type;
  r.voq_base = e.voq_base;
  r.num_voqs = e.num_voqs;
  r.conn_map = e.conn_map;
  r.port_info = e.port_info;
  r.pfc = e.pfc;
}

// false: stop processing the message (no memory for the class slots).
bool interface_entry(dpa_qosea_distrib_data_st &e, uint32_t oper, uint16_t sender) {
  // Validates one entry, programs the interface, then builds its class slots and adds the record
  // to the remote tree. A true result means go on with the next entry, also when this one was
  // dropped.
  const uint32_t target = e.ul_ifh != 0 ? e.ul_ifh : e.ifh;
  // Has to come before entry_fields_sound, which loops up to num_voqs.
  if (e.num_voqs > QOSEA_DISTRIB_MAX_VOQS) {
    QOSEA_DBG(DISTRIB, __LINE__, "ifh 0x%x ul_ifh 0x%x :Number of VOQs (%u) per interface exceeds %u", e.ifh, e.ul_ifh,
              e.num_voqs, QOSEA_DISTRIB_MAX_VOQS);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_voqs_exceed, e.ifh, e.ul_ifh, e.num_voqs, QOSEA_DISTRIB_MAX_VOQS);
    char text[96];
    snprintf(text, sizeof text, "Number of VOQs (%u) per interface should not exceed %u", e.num_voqs,
             QOSEA_DISTRIB_MAX_VOQS);
    processing_error(target, text);
    return true;
  }
  // Ownership is checked on the target, the handle that gets programmed and recorded, and before
  // any of the entry's other fields are used.
  if (!owned_by_sender(target, sender, "interface") || !entry_fields_sound(e, target)) return true;

  if_info rec;
  memset(&rec, 0, sizeof rec);
  // The programming comes before the record is filled, so inside both functions rec holds only
  // zeros and the status flag they set.
  if (!hqos_parent_waits(e, oper, target, rec)) intf_voq_update(e, oper, rec);
  remote_record_fill(e, target, sender, rec);
  dpa_qosea_remote_info &r = rec.u.remote_info;
  // The class counts checked below come from this node's own policy data, not from the message. On
  // failure there is no policy to give back, so the entry is left without free_policy_of.
  if (dpa_qosea_distrib_consumer_get_pmap_info(target, &rec) != 0) return true;

  // A policy with two or more levels needs at least one class beyond those with queues: two
  // classes for two queues pass on one level but fail on two.
  const bool counts_ok = r.max_levels >= 2 ? r.num_classes > r.num_voqs : r.num_classes >= r.num_voqs;
  if (!counts_ok) {
    if (r.max_levels >= 2) {
      QOSEA_DBG(DISTRIB, __LINE__, "max_levels %u: num_classes (%u) has to be > num_voqs (%u)", r.max_levels,
                r.num_classes, r.num_voqs);
      QOSEA_STRC_ERR(qosea::tp::distrib_err_levels_classes, e.ifh, e.ul_ifh, r.policy_name, r.max_levels,
                     r.num_classes, r.num_voqs, e.spi_id);
    } else {
      QOSEA_DBG(DISTRIB, __LINE__, "num_classes (%u) has to be >= num_voqs (%u)", r.num_classes, r.num_voqs);
      QOSEA_STRC_ERR(qosea::tp::distrib_err_classes_voqs, e.ifh, e.ul_ifh, r.policy_name, r.num_classes, r.num_voqs,
                     e.spi_id);
    }
    processing_error(target, "Incorrect number of classes with respect to the number of VoQs.");
    free_policy_of(rec, target);
    return true;
  }
  // One slot more than there are classes, because slots are indexed directly by class id: four
  // classes need indexes 0 to 4. calloc leaves the slots without a queue zeroed and so not valid.
  auto *slots = static_cast<dpa_qosea_rclass *>(calloc(static_cast<size_t>(r.num_classes) + 1,
                                                       sizeof(dpa_qosea_rclass)));
  if (slots == nullptr) {
    QOSEA_DBG(DISTRIB, __LINE__,
              "ifh 0x%x ul_ifh 0x%x spi_id 0x%lx: policy_name %s: Unable to allocate memory for %u+1 remote classes ",
              e.ifh, e.ul_ifh, static_cast<unsigned long>(e.spi_id), r.policy_name, r.num_classes);
    QOSEA_STRC_ERR(qosea::tp::distrib_err_slots_no_memory, e.ifh, e.ul_ifh, r.policy_name, r.num_classes, e.spi_id);
    processing_error(target, "Unable to allocate memory to store the remote classes.");
    free_policy_of(rec, target);
    // The only false result: without memory the remaining entries of the message are given up too.
    return false;
  }
  // Slot 1 carries its class id even when no queue names class 1; valid stays 0 until a queue
  // does.
  if (r.num_classes >= 1) slots[1].class_id = 1;
  for (uint32_t d = 0; d < e.num_voqs; ++d) {
    const dpa_qosea_distrib_dclass &c = e.dclass_array[d];
    // The id comes from another node and is the index into slots, so it is checked before the slot
    // is touched. num_classes itself is allowed thanks to the extra slot.
    if (c.class_id > r.num_classes) {
      QOSEA_DBG(DISTRIB, __LINE__, "Invalid class_id %u", c.class_id);
      QOSEA_STRC_ERR(qosea::tp::distrib_err_class_id, e.ifh, e.ul_ifh, r.policy_name, c.class_id, r.num_classes,
                     e.spi_id);
      processing_error(target, "The class id is out of range");
      free_policy_of(rec, target);
      free(slots);
      return true;
    }
    dpa_qosea_rclass &s = slots[c.class_id];
    // A class id that appears twice starts from zero again, so the later queue replaces the
    // earlier one instead of mixing with it.
    memset(&s, 0, sizeof s);
    s.valid = 1;
    s.class_id = c.class_id;
    s.cosq = c.cosq;
    s.queue_limit = c.queue_limit;
    s.queue_limit_low = c.queue_limit_low;
    s.mqc_action = c.mqc_action;
    s.policer_type = c.policer_type;
    memcpy(s.hw_wred_curves, c.hw_wred_curves, sizeof s.hw_wred_curves);
    memcpy(s.cfg_wred, c.cfg_wred, sizeof s.cfg_wred);
    s.ecn = c.ecn;
    // These three values belong to the whole interface and are repeated in each slot that has a
    // queue.
    s.ts_tc = e.ts_tc;
    s.tc_match = e.tc_match;
    s.tc_class_id = e.tc_class_id;
  }
  r.rclass_array = slots;
  // The slots stay owned by this function and are freed below whatever the add returns. The policy
  // reference is given back only when the add fails.
  const uint32_t rc = dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &rec, 1);
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::distrib_err_tree_add, target, rc);
    processing_error(target, cerr_strerror(rc));
    free_policy_of(rec, target);
  }
  free(slots);
  return true;
}

void voq_prog_msg(uint32_t oper, const uint8_t *entries, size_t count, uint16_t sender) {
  // One aligned copy, reused: another node's entries sit at offset 4 of the message.
  std::unique_ptr<dpa_qosea_distrib_data_st> e(new dpa_qosea_distrib_data_st);
  for (size_t i = 0; i < count; ++i) {
    memcpy(e.get(), entries + i * kDataSize, kDataSize);
    // Port-information entries carry a parent's TM data and take no class slots or tree record;
    // they skip the interface checks because port_info_entry does its own ownership check.
    if (e->port_info_only != 0) {
      port_info_entry(*e, sender);
      continue;
    }
    if (!interface_entry(*e, oper, sender)) return;
  }
}

// Each entry is judged alone: one that fails a check is skipped and the rest are still released.
void voq_reset_msg(const uint8_t *entries, size_t count, uint16_t sender) {
  std::unique_ptr<dpa_qosea_distrib_reset_data_st> e(new dpa_qosea_distrib_reset_data_st);
  for (size_t i = 0; i < count; ++i) {
    memcpy(e.get(), entries + i * kResetSize, kResetSize);
    if (!owned_by_sender(e->tgt_ifh, sender, "reset")) continue;
    // Unlike in entry_fields_sound, the count is checked without a condition, as the record is
    // always handed on.
    if (e->sub_ifhs_data.count > DPA_QOSEA_MAX_SUB_IFHS) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: sub-interface count %u out of range: dropped", e->tgt_ifh,
                e->sub_ifhs_data.count);
      msg_error("VOQ Program");
      continue;
    }
    dpa_qosea_distrib_consumer_intf_voq_reset_msg(e->tgt_ifh, e->aggr_intf, e->spi_id, e->spi_ifh, e->last_instance,
                                                  e->is_subif, e->sys_port_id, &e->sub_ifhs_data);
  }
}

// Logs and traces a message whose payload is not a whole number of entries, and yields the code
// the caller returns. No entry of such a message is used. A null syslog_arg keeps it out of the
// syslog.
uint32_t refuse(qosea::trace_point<4> point, const char *what, const void *msg, uint64_t len, size_t entry_size,
                const char *syslog_arg) {
  QOSEA_DBG(ERR, __LINE__, "Rx: %s msg but it is corrupted. qbuf_size %zu sizeof(entry) %zu", what,
            static_cast<size_t>(len), entry_size);
  // The subtraction cannot wrap, because the caller has already turned away messages shorter than
  // the header plus one byte.
  qosea::trace_rows::write(point, msg, len, len - QOSEA_DISTRIB_HDR, entry_size);
  if (syslog_arg != nullptr) msg_error(syslog_arg);
  return QOSEA_VOQ_MSG_INVALID;
}

}  // namespace

// Checks the length, reads the operation, then hands the payload to the handler of that operation.
// Problems with single entries are logged and still give 0; only a malformed message, an unknown
// operation or a failed replay step gives an error.
uint32_t dpa_qosea_distrib_consumer_process_msg(uint64_t len, const void *msg, uint16_t sender) {
  // At least one payload byte is required, so a length that also passes a modulo check below holds
  // at least one complete entry.
  if (msg == nullptr || len < QOSEA_DISTRIB_HDR + 1) {
    QOSEA_DBG(ERR, __LINE__, "Rx: msg is invalid.qbuf %p qbuf_size %zu sizeof(dpa_qosea_distrib_msg_st) %zu", msg,
              static_cast<size_t>(len), sizeof(dpa_qosea_distrib_msg_st));
    QOSEA_TRC_ERR(qosea::tp::distrib_err_msg_invalid, msg, len, sizeof(dpa_qosea_distrib_msg_st));
    msg_error("VOQ Program");
    return QOSEA_VOQ_MSG_INVALID;
  }
  const auto *bytes = static_cast<const uint8_t *>(msg);
  uint32_t oper = 0;
  // Copied rather than read through a cast, as the buffer's alignment is not known.
  memcpy(&oper, bytes, sizeof oper);
  const uint64_t n = len - QOSEA_DISTRIB_HDR;
  // Comes before the length and operation checks, so a node that takes no part answers 0 even to a
  // message it would otherwise refuse.
  if (consumer_disabled(oper, n)) return 0;
  const uint8_t *entries = bytes + QOSEA_DISTRIB_HDR;
  // An accepted message of entries of the given size.
  const auto received = [&](size_t size) {
    QOSEA_TRC_EVT(qosea::tp::distrib_rx_msg, oper, sender, msg, len, n, n / size);
  };
  switch (oper) {
    case VOQ_PROG:
    case VOQ_MOD:
    case VOQ_REPLAY: {
      // For example, a payload of 37296 bytes is two entries of 18648; one byte more or less
      // refuses the whole message.
      if (n % kDataSize != 0)
        return refuse(qosea::tp::distrib_err_prog_corrupted, "VOQ_PROG/MOD/REPLAY VOQ", msg, len, kDataSize,
                      "VOQ Program");
      received(kDataSize);
      if (oper != VOQ_REPLAY) {
        voq_prog_msg(oper, entries, n / kDataSize, sender);
        return 0;
      }
      // A replay is the sender's full state: its known entries are marked, the ones in the message
      // are programmed and added again, and the sweep then deals with what was left over. Marking
      // must come first, and if it fails nothing is programmed or swept.
      uint32_t rc = dpa_qosea_distrib_consumer_mark_entries(QOSEA_IF_TREE_REMOTE, sender);
      if (rc != 0) return rc;
      voq_prog_msg(oper, entries, n / kDataSize, sender);
      return dpa_qosea_distrib_consumer_remove_entries(QOSEA_IF_TREE_REMOTE, sender, 1);
    }
    case VOQ_RESET:
      if (n % kResetSize != 0)
        return refuse(qosea::tp::distrib_err_reset_corrupted, "VOQ_RESET", msg, len, kResetSize, "VOQ Program");
      received(kResetSize);
      voq_reset_msg(entries, n / kResetSize, sender);
      return 0;
    case VOQ_PFC_PROG: {
      if (n % kPfcSize != 0)
        return refuse(qosea::tp::distrib_err_pfc_corrupted, "VOQ_PFC_PROG", msg, len, kPfcSize, "VOQ PFC Program");
      received(kPfcSize);
      dpa_qosea_distrib_pfc_data_st e;
      // The length check guarantees a complete record here; the copy gives it the alignment its
      // fields need.
      memcpy(&e, entries, sizeof e);
      if (!owned_by_sender(e.tgt_ifh, sender, "PFC")) return 0;
      // A local copy, since the callback gets a pointer to it; it only has to last for the call.
      uint8_t pfc = e.pfc;
      const uint32_t rc = dpa_qosea_if_tree_interface_process(QOSEA_IF_TREE_REMOTE, e.tgt_ifh, e.aggr_ifh,
                                                              dpa_qosea_distrib_consumer_pfc_set_cb, &pfc);
      // An interface that cannot be processed is traced, but the message was well formed and is
      // still answered with 0.
      if (rc != 0) {
        QOSEA_DBG(ERR, __LINE__, "%s dpa_qosea_if_tree_interface_process failed rc 0x%x tgt_ifh 0x%x aggr_ifh pfc %d",
                  __func__, rc, e.tgt_ifh, pfc);
        QOSEA_TRC_EVT(qosea::tp::distrib_pfc_process_failed, oper, rc, e.tgt_ifh, pfc);
      }
      return 0;
    }
    case VOQ_PFC_DROPSTATS:
      if (n % kDropSize != 0)
        return refuse(qosea::tp::distrib_err_drops_corrupted, "VOQ_PFC_DROPSTATS", msg, len, kDropSize, nullptr);
      received(kDropSize);
      // The payload is passed on whole with its byte count, so splitting it into entries is left
      // to the receiver.
      dnx_qosea_pfcwd_send_stats_msg(entries, static_cast<uint32_t>(n), sender, 2);
      return 0;
    default:
      QOSEA_DBG(ERR, __LINE__, "Unsupported VOQ oper type %u", oper);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_unsupported_oper, oper);
      msg_error("Invalid VOQ Operation");
      return QOSEA_VOQ_MSG_INVALID;
  }
}

// Changes only the flag in the stored record and programs nothing itself. pfc must point to a
// single byte, which process_msg provides.
uint32_t dpa_qosea_distrib_consumer_pfc_set_cb(if_info *node, void *pfc) {
  node->u.remote_info.pfc = *static_cast<const uint8_t *>(pfc);
  return 0;
}

