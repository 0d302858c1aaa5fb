// The sending side of the VOQ distribution: turns the egress queueing state of local interfaces into one
// node-to-node message per batch (program, modify, replay, reset), the replay to a node that joined, and the PFC
// mode change of an interface.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_pfcwd.h"
#include "qosea_policy.h"
#include "qosea_hw.h"
#include "qosea_tp.h"

namespace {

// Collects per-interface queue state and copies it into flat messages: a header of
// QOSEA_DISTRIB_HDR bytes that opens with the operation, then fixed-size records. Calls enter
// through dpa_qosea_distrib_producer_replicate, which picks the data path or the reset path by
// operation; a replay lists the interfaces of the operational NPUs and goes in the same way. Both
// paths skip interfaces that do not qualify, remember the caller's index of each one packed, and
// hand a send failure back through those indexes. Records are raw copies of the structs, so a
// change to either struct changes the message layout.
constexpr size_t kDataRecordSize = sizeof(dpa_qosea_distrib_data_st);
constexpr size_t kResetRecordSize = sizeof(dpa_qosea_distrib_reset_data_st);

// These kinds make reset_spi look up the shared instance by the record's own NPU and ul_ifh. The
// replay filter has its own list, which leaves out kind 4, so the two must not be merged.
bool is_bundle_kind(uint32_t ea_type) { return ea_type == 2 || ea_type == 3 || ea_type == 4 || ea_type == 8 || ea_type == 9; }

// A TM port read: the fields the messages carry.
struct port_read {
  uint32_t voq_base, conn_map, ifh, aggr_intf, rack, slot, unit, core, port_speed, port, system_port, pp_port;
  uint8_t is_subinterface;
};
// Reads one TM port by the full key of interface, aggregate and spi_id; callers pass 0 for the
// parts that do not apply. On failure it logs, returns false and leaves *out untouched, so callers
// start from a zeroed port_read.
bool read_port(uint32_t intf, uint32_t aggr, uint64_t spi_id, port_read *out) {
  const ofa::object<dpa_tmport> p_owner;
  dpa_tmport *p = p_owner.get();
  if (p == nullptr) return false;
  dpa_tmport_key k;
  memset(&k, 0, sizeof k);
  k.intf = intf;
  k.aggr_intf = aggr;
  k.spi_id = spi_id;
  dpa_tmport_set_key(p, k);
  const int rc = dpa_tmport_get(p);
  if (rc == 0) {
    // Cleared before the getters run, because their results are not checked: a field that a getter
    // does not write stays zero.
    memset(out, 0, sizeof *out);
    dpa_tmport_get_voq_base(p, &out->voq_base);
    dpa_tmport_get_conn_map(p, &out->conn_map);
    dpa_tmport_get_ifh(p, &out->ifh);
    dpa_tmport_get_aggr_intf(p, &out->aggr_intf);
    dpa_tmport_get_is_subinterface(p, &out->is_subinterface);
    dpa_tmport_get_rack(p, &out->rack);
    dpa_tmport_get_slot(p, &out->slot);
    dpa_tmport_get_unit(p, &out->unit);
    dpa_tmport_get_core(p, &out->core);
    dpa_tmport_get_port_speed(p, &out->port_speed);
    dpa_tmport_get_port(p, &out->port);
    dpa_tmport_get_system_port(p, &out->system_port);
    dpa_tmport_get_pp_port(p, &out->pp_port);
  } else {
    QOSEA_DBG(DISTRIB, __LINE__, "dpa_tmport_get failed: ifh: 0x%x, spi_id 0x%x, rc:  %s (%d)", intf,
              static_cast<uint32_t>(spi_id), cerr_strerror(rc), rc);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_tmport_get, intf, spi_id, rc);
  }
  return rc == 0;
}

// Copies just the location, speed and port numbers. The ifh, agg_ifh, parent_ifh and parent_flag
// fields are left to the callers, which fill them differently for sub-interfaces and for parents.
// Unit and core are cut to 8 bits and the port numbers to 16.
void fill_port_info(dpa_qosea_voq_create_req *pi, const port_read &p) {
  pi->rack = p.rack;
  pi->slot = p.slot;
  pi->npu = static_cast<uint8_t>(p.unit);
  pi->core = static_cast<uint8_t>(p.core);
  pi->max_bw_kbps = p.port_speed;
  pi->port = static_cast<uint16_t>(p.port);
  pi->sys_port = static_cast<uint16_t>(p.system_port);
  pi->pp_port = static_cast<uint16_t>(p.pp_port);
}

// Shuts the tree down on every return path. A null t means the tree was not created yet, a state
// reset_spi relies on to create it on first use.
struct avl_guard {
  avl_tree *t = nullptr;
  ~avl_guard() {
    if (t != nullptr) avl_tree_shutdown(t);
  }
};

// State of the walk over the parents' tree: added is both the number of records written and the
// index of the next free slot in area. The area must have room for one data record per tree node.
struct par_walk_ctx {
  uint32_t added;
  uint8_t *area;
};

// Adapts the typed callback to the signature the AVL walk expects; the nodes of this tree are bare
// uint32_t interface handles.
int par_walk(void *node, void *data) {
  return static_cast<int>(dpa_qosea_par_ifh_walk_cb(static_cast<uint32_t *>(node), data));
}

// Counts, within one reset batch, how many interfaces of a shared instance were met. The key is
// spi_id plus ul_ifh; instance_count is the total read from the instance when the node is created.
struct spi_node {
  uint64_t spi_id;
  uint32_t ul_ifh;
  uint32_t count;
  uint32_t instance_count;
  uint32_t pad;
};

// rc_idx maps packed entries back to the caller's arrays, since skipped interfaces leave gaps.
// With three interfaces and the second skipped it holds 0 and 2, so a failed send overwrites
// status 0 and 2 while status 1 keeps its own result. On success no status is touched.
void send_and_report(uint16_t dest, const std::vector<uint8_t> &msg, uint32_t entries,
                     const std::vector<uint32_t> &rc_idx, uint32_t *status_array) {
  const uint32_t rc = dpa_qosea_distrib_send(dest, static_cast<uint32_t>(msg.size()), msg.data());
  if (rc == 0) return;
  QOSEA_DBG(DISTRIB, __LINE__, "Copying rc from dpa_qosea_distrib_send() to %u entries in status_array[]", entries);
  QOSEA_TRC_EVT(qosea::tp::distrib_send_rc_copied, entries);
  for (uint32_t k : rc_idx) status_array[k] = rc;
}

// A parent of the interfaces sent goes into the parents' tree once; false when the tree cannot take it.
bool parent_add(avl_guard &parents, uint32_t ifh, uint32_t parent) {
  void *node = nullptr;
  int rc = avl_tree_allocate_object(parents.t, &node, sizeof(uint32_t));
  if (rc != 0 || node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "avl_tree_allocate_object failed for ifh: 0x%x, rc: %s (0x%x)", ifh, cerr_strerror(rc),
              rc);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_parent_alloc, ifh, rc);
    return false;
  }
  *static_cast<uint32_t *>(node) = parent;
  rc = avl_tree_insert(parents.t, node, 0);
  if (rc != 0) {
    if (rc != static_cast<int>(CERR_AVL_EXISTS)) {
      QOSEA_DBG(ERR, __LINE__, "avl_tree_insert failed for ifh: 0x%x, rc: %s (0x%x)", ifh, cerr_strerror(rc), rc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_parent_insert, ifh, rc);
    }
    // A duplicate is normal here, as several interfaces can share a parent. The tree did not take
    // the node, so it must be given back.
    avl_tree_free_object(parents.t, node);
  }
  return true;
}

// An interface's entry from its egress record: accounting, shared instance, PFC mode and the traffic-class range
// with the sub-interfaces that inherit it.
void entry_of_record(const if_qos *rec, uint32_t ifh, uint32_t ul_ifh, uint32_t target, uint32_t aggregate,
                     sub_ifhs_data *scratch, dpa_qosea_distrib_data_st *e) {
  e->ifh = ifh;
  e->ul_ifh = ul_ifh;
  e->accounting_value = rec->accounting_value;
  e->spi_id = rec->spi_id;
  e->is_etm_enabled = rec->is_etm_enabled;
  e->first_instance = rec->instance_first_last;
  e->cos_prio_bmap = rec->cos_prio_bmap;
  e->pfc = static_cast<uint8_t>(dpa_qosea_get_pfc_mode_for_ifh(target));
  // Without a traffic-class range the remaining fields keep the zeros the entry was created with.
  if (rec->is_tc_range == 0) return;
  e->ts_tc = rec->is_tc_range;
  e->tc_match = rec->match_flags;
  e->tc_class_id = rec->class_id;
  // The scratch buffer is shared by the whole batch, so the previous interface's sub-interfaces
  // must be wiped before the inherit call fills it.
  memset(scratch, 0, sizeof *scratch);
  const uint32_t trc =
      dpa_qosea_cos_tc_inherit(target, aggregate, rec->is_tc_range, rec->match_flags, ul_ifh, scratch, 1);
  if (trc != 0) {
    QOSEA_DBG(ERR, __LINE__, "tc inherit failed : %s", cerr_strerror(trc));
    QOSEA_TRC_ERR(qosea::tp::distrib_err_tc_inherit, trc);
  }
  e->sub_ifhs_data = *scratch;
}

// With hierarchical QoS a sub-interface's entry carries its TM port: VOQ base, connectors and port information.
void hqos_port_of(if_qos *rec, uint32_t target, uint32_t aggregate, dpa_qosea_distrib_data_st *e) {
  port_read p{};
  // A record with a shared instance is looked up by the instance's interface and spi_id, with no
  // aggregate; otherwise the interface and its aggregate form the key and spi_id is 0.
  const bool read = rec->spi_id != 0 ? read_port(dpa_qosea_get_spi_ifh_from_if_qos(rec), 0, rec->spi_id, &p)
                                     : read_port(target, aggregate, 0, &p);
  if (!read || p.is_subinterface == 0) return;
  // The message carries eight times the base that was read: a base of 5 is sent as 40. The
  // parents' records in dpa_qosea_par_ifh_walk_cb scale it the same way, and the two must stay in
  // step.
  e->voq_base = p.voq_base * 8;
  e->conn_map = p.conn_map;
  // For a shared instance the port read belongs to the instance, so the entry names the
  // interface's own target and aggregate instead of the handles from the port.
  e->port_info.ifh = rec->spi_id == 0 ? p.ifh : target;
  e->port_info.agg_ifh = rec->spi_id == 0 ? p.aggr_intf : aggregate;
  e->port_info.parent_ifh = rec->parent_ifh;
  fill_port_info(&e->port_info, p);
  e->port_info.parent_flag = p.is_subinterface;
}

void send_voq_message(avl_guard &parents, const std::vector<std::unique_ptr<dpa_qosea_distrib_data_st>> &entries,
                      const std::vector<uint32_t> &rc_idx, uint32_t count, uint32_t *status_array, uint32_t voq_oper,
                      uint16_t dest);

// Builds one data entry per usable interface and collects the distinct parents in a tree, then
// lets send_voq_message pack both. An interface that fails a lookup gets its error in status_array
// and is skipped while the rest go on; a parent that cannot be allocated ends the batch with
// nothing sent.
void voq_message(uint32_t count, const uint32_t *ifh_array, const uint32_t *ul_ifh_array, uint32_t *status_array,
                 uint32_t voq_oper, uint16_t dest) {
  avl_guard parents;
  int rc = avl_tree_init(dpa_qosea_par_ifh_compare_func, nullptr, &parents.t);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "avl_tree_init failed: %s (0x%x)", cerr_strerror(rc), rc);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_tree_init, 0, rc);
    return;
  }
  std::vector<std::unique_ptr<dpa_qosea_distrib_data_st>> entries;
  std::vector<uint32_t> rc_idx;
  std::unique_ptr<sub_ifhs_data> scratch(new sub_ifhs_data());
  const bool hqos = dpa_is_hqos_enabled() != 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t ifh = ifh_array[k], ul_ifh = ul_ifh_array[k];
    // The NPU, PFC mode and port lookups go by ul_ifh when it is non-zero: ifh 0x10 with ul_ifh
    // 0x20 gives target 0x20, while ul_ifh 0 gives 0x10. The record search below still takes both
    // handles.
    const uint32_t target = ul_ifh != 0 ? ul_ifh : ifh;
    const uint32_t aggregate = dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh);
    // An interface left out with its status.
    const auto left_out = [&] { QOSEA_TRC_ERR(qosea::tp::distrib_err_prog_status, ifh, ul_ifh, k, status_array[k]); };
    uint8_t npu_id = 0;
    npu_ctx *ctx = nullptr;
    status_array[k] = dpa_qosea_ifh_2_npu_id_and_npu_ctx(target, &npu_id, &ctx);
    if (status_array[k] != 0) {
      left_out();
      continue;
    }
    if_qos *rec = nullptr;
    status_array[k] = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, 1, &rec, nullptr);
    if (status_array[k] != 0) left_out();
    // A search can succeed and yield no record; that interface is skipped with status 0.
    if (status_array[k] != 0 || rec == nullptr) continue;
    if (dpa_qosea_is_etm_enabled(ifh) != 0) {
      uint32_t sub = 0;
      // With ETM enabled on the interface, sub-interfaces are left out. A failed lookup counts as
      // a sub-interface here and is skipped too.
      if (ifh_is_subinterface(ifh, &sub) != 0 || sub != 0) continue;
    }
    const uint32_t parent = rec->parent_ifh != 0 ? rec->parent_ifh : ul_ifh;
    // The parent is added before the class walk, so its port record is sent even if this interface
    // turns out to have no queues.
    if (parent != 0 && !parent_add(parents, ifh, parent)) return;
    // The parentheses value-initialise the entry, so whatever the later steps leave unset goes out
    // as zero.
    std::unique_ptr<dpa_qosea_distrib_data_st> e(new dpa_qosea_distrib_data_st());
    entry_of_record(rec, ifh, ul_ifh, target, aggregate, scratch.get(), e.get());
    // The callback appends the classes to the entry and advances num_voqs. An error from it, such
    // as too many queues, drops the whole interface rather than sending a partial list.
    status_array[k] = dpa_qosea_class_list_walk(rec, dpa_qosea_distrib_producer_class_walk_cb, e.get());
    if (status_array[k] != 0) {
      left_out();
      continue;
    }
    if (hqos) hqos_port_of(rec, target, aggregate, e.get());
    if (e->num_voqs != 0) {
      QOSEA_TRC_EVT(qosea::tp::distrib_voqs_added, voq_oper, ifh, e->num_voqs);
      // The precision caps the copy at 63 characters, and the buffer size keeps the name
      // terminated.
      snprintf(e->policy_name, sizeof e->policy_name, "%.63s", rec->policy_name);
      e->ea_intf_type = rec->ea_intf_type;
      entries.push_back(std::move(e));
      // Must be pushed together with the entry: position i in rc_idx belongs to position i in
      // entries.
      rc_idx.push_back(k);
    } else {
      QOSEA_TRC_EVT(qosea::tp::distrib_no_voqs, voq_oper, ifh);
    }
  }
  send_voq_message(parents, entries, rc_idx, count, status_array, voq_oper, dest);
}

// The message of the parents' port entries, then the interfaces' entries, to dest; a failed send is every entry's
// status.
void send_voq_message(avl_guard &parents, const std::vector<std::unique_ptr<dpa_qosea_distrib_data_st>> &entries,
                      const std::vector<uint32_t> &rc_idx, uint32_t count, uint32_t *status_array, uint32_t voq_oper,
                      uint16_t dest) {
  uint64_t parent_count = 0;
  avl_tree_count(parents.t, &parent_count);
  std::vector<uint8_t> msg;
  try {
    // Sized for the worst case, as the walk drops parents whose port cannot be read. With 3
    // interfaces and 2 parents, one unreadable, 5 records are allocated, the parent takes slot 0,
    // the interfaces take slots 1 to 3, and the message is cut to 4 records before sending.
    msg.assign(QOSEA_DISTRIB_HDR + (entries.size() + parent_count) * kDataRecordSize, 0);
  } catch (const std::bad_alloc &) {
    QOSEA_DBG(ERR, __LINE__, "Failed to allocate memory for arrays");
    return;
  }
  memcpy(msg.data(), &voq_oper, sizeof voq_oper);
  par_walk_ctx w{0, msg.data() + QOSEA_DISTRIB_HDR};
  const int rc = avl_tree_walk(parents.t, par_walk, &w, nullptr);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "avl_tree_walk failed: %s (%d)", cerr_strerror(rc), rc);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_parent_walk, rc);
  }
  QOSEA_TRC_EVT(qosea::tp::distrib_port_entries, w.added);
  // Starts after the parents actually written, not after parent_count, so an unreadable parent
  // leaves no empty record in the middle.
  uint8_t *out = msg.data() + QOSEA_DISTRIB_HDR + static_cast<size_t>(w.added) * kDataRecordSize;
  for (const auto &e : entries) {
    memcpy(out, e.get(), kDataRecordSize);
    out += kDataRecordSize;
  }
  const uint32_t total = w.added + static_cast<uint32_t>(entries.size());
  // Parents alone are enough to send; only a batch with neither parents nor entries stops here.
  if (total == 0) {
    QOSEA_TRC_EVT(qosea::tp::distrib_nothing_to_send, count);
    return;
  }
  msg.resize(QOSEA_DISTRIB_HDR + static_cast<size_t>(total) * kDataRecordSize);
  // The parents' records are not in the reported count, because no caller index belongs to them.
  send_and_report(dest, msg, static_cast<uint32_t>(entries.size()), rc_idx, status_array);
}

// The shared-instance bookkeeping of a reset: false ends the whole call without sending.
bool reset_spi(avl_guard &tree, void *&search, if_qos *rec, dpa_qosea_distrib_reset_data_st *e) {
  int rc = 0;
  // The tree and the reusable search key are created at the first shared-instance record, so
  // batches without one pay nothing. The key node is never inserted; reset_message must free it on
  // each of its exits, while the tree still exists.
  if (tree.t == nullptr) {
    rc = avl_tree_init(dpa_qosea_spi_node_compare_func, nullptr, &tree.t);
    if (rc == 0) rc = avl_tree_allocate_object(tree.t, &search, sizeof(spi_node));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "avl_tree_init failed: spi_id: 0x%lx, rc: %s (0x%x)",
                static_cast<unsigned long>(rec->spi_id), cerr_strerror(rc), rc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_tree_init, rec->spi_id, rc);
      return false;
    }
  }
  auto *key = static_cast<spi_node *>(search);
  // Both fields the compare function looks at must be set before searching, as the key still holds
  // the previous record's values.
  key->spi_id = rec->spi_id;
  key->ul_ifh = rec->ul_ifh;
  void *found = nullptr;
  spi_node *n = nullptr;
  if (avl_tree_search(tree.t, AVL_SEARCH_EXACT, key, &found, nullptr) == 0 && found != nullptr) {
    n = static_cast<spi_node *>(found);
    ++n->count;
  } else {
    void *mem = nullptr;
    rc = avl_tree_allocate_object(tree.t, &mem, sizeof(spi_node));
    if (rc != 0 || mem == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "avl_tree_allocate_object failed: spi_id: 0x%lx, rc: %s (0x%x)",
                static_cast<unsigned long>(rec->spi_id), cerr_strerror(rc), rc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_spi_alloc, rec->spi_id, rc);
      return false;
    }
    n = static_cast<spi_node *>(mem);
    n->spi_id = rec->spi_id;
    n->ul_ifh = rec->ul_ifh;
    n->count = 1;
    const bool bundle = is_bundle_kind(rec->ea_intf_type);
    if_qos *inst = nullptr;
    // For the bundle kinds the instance is looked up by the record's NPU and ul_ifh; for the
    // others all-ones is passed in both places.
    const uint32_t irc = instance_manager_get_instance_if_qos(rec->spi_id, bundle ? rec->npu_id : 0xFFFFFFFFu,
                                                              bundle ? rec->ul_ifh : 0xFFFFFFFFu, rec->direction, &inst);
    if (irc != 0 || inst == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos failed: spi_id: 0x%lx, rc: %s (0x%x)",
                static_cast<unsigned long>(rec->spi_id), cerr_strerror(irc), irc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_instance_get, rec->spi_id, irc);
      // The node is not in the tree yet, so shutting the tree down cannot be relied on to release
      // it.
      avl_tree_free_object(tree.t, mem);
      return false;
    }
    n->instance_count = inst->instance_count;
    rc = avl_tree_insert(tree.t, n, 0);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "avl_tree_insert failed for spi_id: 0x%lx, rc: %s (0x%x)",
                static_cast<unsigned long>(rec->spi_id), cerr_strerror(rc), rc);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_spi_insert, rec->spi_id, rc);
      avl_tree_free_object(tree.t, mem);
      return false;
    }
  }
  // Set on the interface that brings the batch's count up to the instance's total. With
  // instance_count 3, the first and second interfaces carry 0 and the third carries 1; a batch
  // naming just two of them marks neither.
  e->last_instance = n->count == n->instance_count ? 1 : 0;
  e->spi_id = rec->spi_id;
  e->spi_ifh = dpa_qosea_get_spi_ifh_from_if_qos(rec);
  return true;
}

// Unlike the data path, a reset also packs interfaces whose status is already bad or whose egress
// record is gone. Entries are built one at a time in a reused buffer and copied to the next free
// slot; a failed port lookup or failed shared-instance bookkeeping ends the call before anything
// is sent.
void reset_message(uint32_t count, const uint32_t *ifh_array, const uint32_t *ul_ifh_array, uint32_t *status_array,
                   uint16_t dest) {
  std::vector<uint8_t> msg;
  try {
    msg.assign(QOSEA_DISTRIB_HDR + static_cast<size_t>(count) * kResetRecordSize, 0);
  } catch (const std::bad_alloc &) {
    QOSEA_DBG(ERR, __LINE__, "Failed to allocate memory for arrays");
    return;
  }
  const uint32_t oper = VOQ_RESET;
  memcpy(msg.data(), &oper, sizeof oper);
  std::vector<uint32_t> rc_idx;
  avl_guard spis;
  void *search = nullptr;
  std::unique_ptr<dpa_qosea_distrib_reset_data_st> e(new dpa_qosea_distrib_reset_data_st());
  std::unique_ptr<sub_ifhs_data> scratch(new sub_ifhs_data());
  const bool hqos = dpa_is_hqos_enabled() != 0;
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    // The same entry serves every interface, so nothing of the previous one may remain.
    memset(e.get(), 0, sizeof *e);
    const uint32_t ifh = ifh_array[k], ul_ifh = ul_ifh_array[k];
    // The incoming status is read here, so the caller must have initialised the array.
    if (status_array[k] != 0) {
      QOSEA_DBG(DISTRIB, __LINE__,
                "ifh 0x%x ul_ifh 0x%x at index %u has an existing bad rc (err=%s). Include this entry in the reset msg "
                "anyway",
                ifh, ul_ifh, k, cerr_strerror(status_array[k]));
      QOSEA_TRC_ERR(qosea::tp::distrib_err_reset_bad_rc, ifh, ul_ifh, k, status_array[k]);
    }
    e->tgt_ifh = ul_ifh != 0 ? ul_ifh : ifh;
    e->aggr_intf = dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh);
    uint32_t sub = 0;
    // A non-zero aggregate already proves a sub-interface; otherwise the lookup has to succeed and
    // say so. Unlike in voq_message, a failed lookup counts as a main interface here.
    const bool is_sub = e->aggr_intf != 0 || (ifh_is_subinterface(e->tgt_ifh, &sub) == 0 && sub != 0);
    if (is_sub && dpa_qosea_is_etm_enabled(ifh) != 0) continue;
    e->is_subif = is_sub ? 1 : 0;
    // A sub-interface without an aggregate gets its system port and VOQ from the interface
    // database, not from the egress record, so they are available even when that record no longer
    // exists.
    if (hqos && is_sub && e->aggr_intf == 0) {
      dpa_pidb_ifinfo info;
      memset(&info, 0, sizeof info);
      const int prc = dpa_ifh_2_ifinfo(e->tgt_ifh, 0, 0, &info);
      if (prc != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_ifh_2_ifinfo failed, rc = %d", prc);
        QOSEA_TRC_ERR(qosea::tp::distrib_err_reset_ifinfo, ifh, ul_ifh, prc);
        // The search key sits outside the tree, so it is freed before the guard shuts the tree
        // down on return.
        if (search != nullptr) avl_tree_free_object(spis.t, search);
        return;
      }
      e->sys_port_id = static_cast<uint16_t>(dpa_ifinfo_sys_port_id(&info));
      e->voq = dpa_ifinfo_voq(&info);
    }
    uint8_t npu_id = 0;
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_ifh_2_npu_id_and_npu_ctx(ul_ifh != 0 ? ul_ifh : ifh, &npu_id, &ctx) != 0) continue;
    // Set before the record search so that an entry without a record carries it too. The copy from
    // scratch further down overwrites the whole structure, which is why it is set again there.
    e->sub_ifhs_data.p_match = 0xFF;
    if_qos *rec = nullptr;
    const uint32_t src = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, 1, &rec, nullptr);
    // A missing record does not drop the entry: it still goes out with its target, aggregate,
    // sub-interface flag and any port data, but without the shared-instance and traffic-class
    // parts.
    if (src != 0 || rec == nullptr) {
      QOSEA_DBG(DISTRIB, __LINE__,
                "if_qos_search failed for ifh 0x%x ul_ifh 0x%x, can happen in voq reset flow, Ignore", ifh, ul_ifh);
      QOSEA_TRC_ERR(qosea::tp::distrib_err_reset_no_record, ifh, ul_ifh, src);
    } else {
      if (is_sub && rec->spi_id != 0 && !reset_spi(spis, search, rec, e.get())) {
        if (search != nullptr) avl_tree_free_object(spis.t, search);
        return;
      }
      // The parent is sought in order: the record, the local parent of ifh, the bundle parent of
      // ul_ifh, and at last the interface itself.
      uint32_t parent = rec->parent_ifh;
      if (parent == 0 && (ifh_2_local_parent_ifh(ifh, &parent) != 0 || parent == 0)) {
        parent = 0;
        if (ul_ifh != 0) ifh_2_bundle_parent(ul_ifh, &parent);
      }
      // A main interface has no parent: its own NPU decides, else its reset would never be sent.
      if (parent == 0) parent = ifh;
      uint8_t pnpu = 0;
      npu_ctx *pctx = nullptr;
      // What matters is whether the lookup succeeds; the NPU and context it returns are not used.
      // When ul_ifh is non-zero it decides and the parent plays no part.
      if (dpa_qosea_ifh_2_npu_id_and_npu_ctx(ul_ifh != 0 ? ul_ifh : parent, &pnpu, &pctx) != 0) continue;
      if (rec->is_tc_range != 0) {
        memset(scratch.get(), 0, sizeof *scratch);
        // The range and match flags are passed as 0 here, where the data path passes the record's
        // own values.
        dpa_qosea_cos_tc_inherit(e->tgt_ifh, e->aggr_intf, 0, 0, ul_ifh, scratch.get(), 1);
        e->sub_ifhs_data = *scratch;
        // These must follow the structure copy, which would otherwise overwrite them.
        e->sub_ifhs_data.is_tc_range = 1;
        e->sub_ifhs_data.ul_ifh = ul_ifh;
        e->sub_ifhs_data.p_match = 0xFF;
      }
    }
    // The slot is n, not k, so skipped interfaces leave no holes: with the second of three
    // skipped, the third lands in slot 1.
    memcpy(msg.data() + QOSEA_DISTRIB_HDR + static_cast<size_t>(n) * kResetRecordSize, e.get(), kResetRecordSize);
    rc_idx.push_back(k);
    ++n;
  }
  if (search != nullptr) avl_tree_free_object(spis.t, search);
  if (n == 0) return;
  msg.resize(QOSEA_DISTRIB_HDR + static_cast<size_t>(n) * kResetRecordSize);
  send_and_report(dest, msg, n, rc_idx, status_array);
}

}  // namespace

// Orders the parents' tree by interface handle, which is what keeps each parent in it once. A null
// node aborts the process.
int dpa_qosea_par_ifh_compare_func(const void *n1, const void *n2) {
  if (n1 == nullptr || n2 == nullptr) {
    fprintf(stderr, "assertion failed: !((node1 == NULL) || (node2 == NULL))\n");
    abort();
  }
  const uint32_t a = *static_cast<const uint32_t *>(n1), b = *static_cast<const uint32_t *>(n2);
  // Compared rather than subtracted, since the values are unsigned: 1 minus 0xFFFFFFFF wraps to 2
  // and would order them wrongly.
  return a < b ? AVL_CMP_LESS : a == b ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

// Orders by spi_id first and ul_ifh second, so (7, 1) comes before (7, 2) and both before (8, 0).
// One shared instance thus gets a separate count per ul_ifh. A null node is logged and answered
// with 3 instead of aborting.
int dpa_qosea_spi_node_compare_func(const void *n1, const void *n2) {
  if (n1 == nullptr || n2 == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "AVL nodes are NULL: node1: 0x%x, node2: 0x%x",
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n1)),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n2)));
    return 3;
  }
  const auto *a = static_cast<const spi_node *>(n1);
  const auto *b = static_cast<const spi_node *>(n2);
  if (a->spi_id != b->spi_id) return a->spi_id < b->spi_id ? AVL_CMP_LESS : AVL_CMP_GREATER;
  if (a->ul_ifh != b->ul_ifh) return a->ul_ifh < b->ul_ifh ? AVL_CMP_LESS : AVL_CMP_GREATER;
  return AVL_CMP_EQUAL;
}

// Called for each class of an interface with the data entry as user. Returning 0 continues with or
// without adding a queue; a non-zero result becomes the interface's status in voq_message and
// keeps it out of the message.
uint32_t dpa_qosea_distrib_producer_class_walk_cb(class_info *cls, void *user) {
  auto *e = static_cast<dpa_qosea_distrib_data_st *>(user);
  if (cls->queue_id == 0xFFFFFFFFu) {
    QOSEA_DBG(DISTRIB, __LINE__, "class_name %s class_id %u has no queue - will not be added to the distribution msg",
              cls->class_name, cls->class_id);
    QOSEA_STRC_EVT(qosea::tp::distrib_class_no_queue, static_cast<const char *>(cls->class_name), cls->class_id);
    return 0;
  }
  // Checked before the slot is taken, as num_voqs is the index written next and must stay inside
  // dclass_array.
  if (e->num_voqs >= QOSEA_DISTRIB_MAX_VOQS) {
    QOSEA_DBG(DISTRIB, __LINE__, "interface with more than %u voqs", QOSEA_DISTRIB_MAX_VOQS);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_too_many_voqs, QOSEA_DISTRIB_MAX_VOQS);
    return QOSEA_DISTRIB_TOO_MANY_VOQS;
  }
  dpa_qosea_distrib_dclass &d = e->dclass_array[e->num_voqs];
  memset(&d, 0, sizeof d);
  d.class_id = static_cast<uint16_t>(cls->class_id);
  d.cosq = cls->queue_id;
  d.queue_limit = cls->hw_qlimit;
  // With this action bit set, the first dc_limit value replaces the hardware limit and the second
  // becomes the low limit. Without it the low limit stays zero from the memset.
  if ((cls->mqc_action & 0x800) != 0) {
    d.queue_limit = cls->dc_limit[0].value;
    d.queue_limit_low = cls->dc_limit[1].value;
  }
  d.mqc_action = cls->mqc_action;
  d.policer_type = cls->rates.policer_type;
  static_assert(sizeof d.hw_wred_curves == sizeof cls->hw_wred_curves, "four curves of 12 bytes");
  memcpy(d.hw_wred_curves, cls->hw_wred_curves, sizeof d.hw_wred_curves);
  // The size is the destination's, so the class's cfg_wred must be at least that large; no
  // assertion checks this one.
  memcpy(d.cfg_wred, cls->cfg_wred, sizeof d.cfg_wred);
  d.ecn = cls->ecn;
  if (cls->is_etm_enabled != 0) {
    const uint32_t bit = 1u << (cls->queue_id % 32);
    // The slot was already filled, but num_voqs does not move, so a repeated queue is dropped: the
    // next class clears and reuses the slot, or it stays past the counted ones.
    if ((e->queue_id_bitmap & bit) != 0) return 0;
    e->queue_id_bitmap |= bit;
  }
  ++e->num_voqs;
  return 0;
}

// Writes one port-only record for a parent and returns 0 in every case, so a parent whose port
// cannot be read is passed over without stopping the walk. In that case added does not advance,
// and the next parent takes the slot.
uint32_t dpa_qosea_par_ifh_walk_cb(uint32_t *parent, void *data) {
  auto *w = static_cast<par_walk_ctx *>(data);
  port_read p{};
  if (!read_port(*parent, 0, 0, &p)) return 0;
  std::unique_ptr<dpa_qosea_distrib_data_st> e(new dpa_qosea_distrib_data_st());
  // Marks a record that carries port data and no queues, which tells it apart from the interface
  // entries behind it.
  e->port_info_only = 1;
  e->voq_base = p.voq_base * 8;
  e->conn_map = p.conn_map;
  e->port_info.ifh = p.ifh;
  e->port_info.agg_ifh = p.aggr_intf;
  e->port_info.parent_ifh = 0;
  fill_port_info(&e->port_info, p);
  e->port_info.parent_flag = 0;
  memcpy(w->area + static_cast<size_t>(w->added) * kDataRecordSize, e.get(), kDataRecordSize);
  ++w->added;
  return 0;
}

// The entry point for sending a batch; the three arrays run in parallel and must each hold count
// elements. Results come back through status_array alone. A disabled sender or an unsupported
// operation returns with the statuses as they were passed in.
void dpa_qosea_distrib_producer_replicate(uint32_t count, const uint32_t *ifh_array, const uint32_t *ul_ifh_array,
                                          uint32_t *status_array, uint32_t voq_oper, uint16_t dest) {
  if (ifh_array == nullptr || ul_ifh_array == nullptr || status_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: ifh_array %p ul_ifh_array %p status_array %p", (const void *)ifh_array,
              (const void *)ul_ifh_array, (void *)status_array);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_replicate_input, ifh_array, ul_ifh_array, status_array);
    // The array itself may be the null argument, so it is tested before each write.
    for (uint32_t k = 0; status_array != nullptr && k < count; ++k) status_array[k] = QOSEA_INVALID_INPUT;
    return;
  }
  if (dpa_qosea_distrib_sender_disabled(voq_oper)) return;
  QOSEA_TRC_EVT(qosea::tp::distrib_replicate, voq_oper, count, dest);
  switch (voq_oper) {
    case VOQ_PROG:
    case VOQ_MOD:
    case VOQ_REPLAY:
      voq_message(count, ifh_array, ul_ifh_array, status_array, voq_oper, dest);
      return;
    case VOQ_RESET:
      reset_message(count, ifh_array, ul_ifh_array, status_array, dest);
      return;
    default:
      QOSEA_DBG(ERR, __LINE__, "Unsupported: voq_oper: %s ", dpa_qosea_distrib_voq_oper_2_str(voq_oper));
      QOSEA_TRC_ERR(qosea::tp::distrib_err_replicate_oper, voq_oper);
  }
}

// Works in two passes, counting the records of each NPU and then collecting the handles, so that
// memory is reserved without holding an NPU lock. An NPU context that cannot be obtained in the
// first pass returns its error.
uint32_t dpa_qosea_distrib_producer_replay(uint16_t node_id) {
  QOSEA_TRC_EVT(qosea::tp::distrib_replay_start, node_id);
  uint64_t total = 0;
  for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx; ++i) {
    npu_ctx *ctx = nullptr;
    const uint32_t rc = dpa_qosea_npu_context_get(oper_ctx.oper_npu_ctx_array[i].npu_id, &ctx);
    if (rc != 0) {
      QOSEA_TRC_EVT(qosea::tp::distrib_replay_stopped);
      return rc;
    }
    uint64_t records = 0;
    {
      // The inner block releases the lock as soon as the count is done, before tracing and before
      // the next NPU.
      qosea_npu_lock lock(ctx);
      for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); r != nullptr; r = r->ll_next) ++records;
    }
    QOSEA_TRC_EVT(qosea::tp::distrib_replay_npu, oper_ctx.oper_npu_ctx_array[i].npu_id, records);
    // Counts every record, including those the second pass filters out, so it is an upper bound on
    // what is collected.
    total += records;
  }
  if (total == 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "No interfaces to replay");
    QOSEA_TRC_EVT(qosea::tp::distrib_replay_nothing, node_id);
    return 0;
  }
  std::vector<uint32_t> ifhs, ul_ifhs;
  try {
    ifhs.reserve(total);
    ul_ifhs.reserve(total);
  } catch (const std::bad_alloc &) {
    QOSEA_DBG(ERR, __LINE__, "input nodeid 0x%x: unable to allocate memory ", node_id);
    return 0;
  }
  for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx; ++i) {
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(oper_ctx.oper_npu_ctx_array[i].npu_id, &ctx) != 0) {
      QOSEA_TRC_EVT(qosea::tp::distrib_replay_stopped);
      return 0;
    }
    qosea_npu_lock lock(ctx);
    // The lists can grow between the passes since the lock was released. Stopping at total keeps
    // the vectors within their reserved size, so they do not reallocate under the lock.
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); r != nullptr && ifhs.size() < total; r = r->ll_next) {
      // Keeps the records of direction 1 and skips four interface kinds. Kind 4, which
      // is_bundle_kind also counts as a bundle, is replayed.
      if (r->direction != 1 || r->ea_intf_type == 2 || r->ea_intf_type == 3 || r->ea_intf_type == 8 ||
          r->ea_intf_type == 9)
        continue;
      ifhs.push_back(r->ifh);
      ul_ifhs.push_back(r->ul_ifh);
    }
  }
  if (!ifhs.empty()) {
    // The statuses are needed by the call but are not looked at afterwards, so a failure for one
    // interface does not change the result of the replay. No NPU lock taken here is held at this
    // point.
    std::vector<uint32_t> status(ifhs.size(), 0);
    dpa_qosea_distrib_producer_replicate(static_cast<uint32_t>(ifhs.size()), ifhs.data(), ul_ifhs.data(),
                                         status.data(), VOQ_REPLAY, node_id);
  }
  QOSEA_TRC_EVT(qosea::tp::distrib_replay_sent, node_id, ifhs.size());
  QOSEA_DBG(DISTRIB, __LINE__, "Done");
  QOSEA_TRC_EVT(qosea::tp::distrib_replay_done);
  return 0;
}
