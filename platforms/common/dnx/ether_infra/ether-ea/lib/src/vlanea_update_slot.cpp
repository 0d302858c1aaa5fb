// Interface update (slot 5): the host hands a batch of one type with each interface's new and old configuration.
// Both are decoded, the host's comparer names the groups that changed, and the type's sequence applies only what
// the NPU objects carry. Nothing is rolled back: a sequence that fails part-way leaves what it did.
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "eakit/sequence.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// The clear, table and operation statistics calls of one update must use the same operation index,
// or their times land in different records.
constexpr uint32_t kOpUpdate = 1;
constexpr uint32_t kTableL2intf = 2;

// What every sequence of one call works on.
struct update_ctx {
  uint32_t intf_type;
  uint32_t count;
  // The arrays here run in parallel: entry i of each belongs to the interface whose handle is
  // ifhs[i].
  const uint32_t *ifhs;
  eth_ea_idb_h_type *idbs;
  const eth_intf_policy_ext_type *new_plcys;
  const eth_intf_policy_ext_type *old_plcys;
  // Bits from eth_if_plcy_compare, one word per interface; the VLANEA_CHG_ constants name those
  // the steps act on.
  const uint32_t *masks;
  const uint32_t *cfm;
  const uint32_t *etm;
  const eth_ea_ul_mbrs_type *base_mbrs;
  // The state the steps share: 0 means still good, and a step that fails an interface stores its
  // code here so that later steps can pass it over.
  uint32_t *status;
};

// Sends one port-mapper message with the handles whose status is still 0. With statuses 0, 22, 0
// the first and third handles go out. Call it last in a sequence, since a failure recorded
// afterwards would not hold a handle back.
void send_good(uint8_t oper, const update_ctx &c) {
  std::vector<uint32_t> pm;
  pm.reserve(c.count);
  for (uint32_t i = 0; i < c.count; i++)
    if (c.status[i] == 0) pm.push_back(c.ifhs[i]);
  // With no good interface left, no message is sent.
  if (!pm.empty())
    dnx_vlan_ea_pm_producer_send(0xffff, oper, pm.data(), static_cast<uint32_t>(pm.size()), nullptr, nullptr, nullptr,
                                 0);
}

uint32_t physical_intf_update(const update_ctx &c) {
  // Conversion comes first because it replaces the interface's l3intf with an l2intf or back, and
  // the steps below update what the interface then has. A non-zero code ends the sequence for the
  // whole batch, including interfaces that are still good.
  if (const uint32_t rc = l2_l3_conversion(c.intf_type, c.count, c.ifhs, c.idbs, c.new_plcys, c.old_plcys, c.masks,
                                           c.cfm, c.etm, c.status);
      rc != 0)
    return rc;
  main_l2intf_fwd_proto_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status);
  bdl_mem_mtu_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status);
  // This step returns no code. Its refusals go to status, which the cross-connect step below reads
  // to pick the good interfaces, so the two must stay in this order.
  main_qinq_etype_update(c.count, c.ifhs, c.new_plcys, c.old_plcys, c.status);
  // The last step's code is the sequence's code: a failed list allocation here fails the batch
  // although the steps above have already been applied.
  return main_xconnect_pm_update(c.intf_type, c.count, c.ifhs, c.new_plcys, c.masks, c.status);
}

uint32_t bdl_intf_update(const update_ctx &c) {
  if (const uint32_t rc = l2_l3_conversion(c.intf_type, c.count, c.ifhs, c.idbs, c.new_plcys, c.old_plcys, c.masks,
                                           c.cfm, c.etm, c.status);
      rc != 0)
    return rc;
  main_l2intf_fwd_proto_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status);
  // Unlike the steps around it, the MAC step can fail the whole batch; the MTU, ethertype and
  // cross-connect steps are then skipped.
  if (const uint32_t rc = l3intf_mac_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status); rc != 0) return rc;
  bdl_mtu_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status);
  main_qinq_etype_update(c.count, c.ifhs, c.new_plcys, c.old_plcys, c.status);
  return main_xconnect_pm_update(c.intf_type, c.count, c.ifhs, c.new_plcys, c.masks, c.status);
}

// The sub-interfaces' l2intf step with its table time; 0 or its code.
uint32_t sub_l2intf_step(const update_ctx &c) {
  const struct timeval start = eakit::now();
  const uint32_t rc =
      l2intf_update(c.intf_type, c.count, c.ifhs, c.new_plcys, c.old_plcys, c.masks, c.base_mbrs, c.cfm, c.status);
  const struct timeval end = eakit::now();
  // The time is recorded before the caller looks at the code, so a failed run is counted too.
  dnx_ether_ea_update_table_stats(kOpUpdate, kTableL2intf, &start, &end, 0);
  return rc;
}

uint32_t l2_sub_intf_update(const update_ctx &c) {
  // Only a batch-level code stops here. Failures of single interfaces are in status, and the loops
  // below skip those.
  if (const uint32_t rc = sub_l2intf_step(c); rc != 0) {
    trace<tp::update_l2sub_l2intf_failed>(rc);
    return rc;
  }
  for (uint32_t i = 0; i < c.count; i++) {
    if (c.status[i] != 0) continue;
    // The flag is written for each good sub-interface whatever its change mask says.
    if (const int rc = dpa_pidb_set_l2_flag(c.ifhs[i], 1); rc != 0) {
      trace<tp::update_l2sub_l2_flag_failed>(c.ifhs[i], rc);
      c.status[i] = static_cast<uint32_t>(rc);
      continue;
    }
    constexpr uint8_t kL2AndXconnect = VLANEA_PLCY_FLAG_L2 | VLANEA_PLCY_FLAG_XCONNECT;
    // Both bits must be set for the id to be written: the mask is 0x2 | 0x4 = 0x6, so flags 0x2
    // give 0x2 and are skipped, while 0x7 gives 0x6 and goes on.
    if ((c.new_plcys[i].flags & kL2AndXconnect) != kL2AndXconnect) continue;
    if (const int rc = dpa_pidb_set_l2_xconnect_id(c.ifhs[i], c.new_plcys[i].xconnect_id); rc != 0) {
      trace<tp::update_l2sub_xconnect_failed>(c.ifhs[i], rc);
      // The error fails this interface alone; its L2 flag set above stays, and the loop goes on
      // with the next.
      c.status[i] = static_cast<uint32_t>(rc);
    }
  }
  // A second pass, so that only interfaces which came through the PIDB writes are marked, by bit 0
  // of the first byte of their platform context. One without a context is passed over and keeps
  // its good status.
  for (uint32_t i = 0; i < c.count; i++) {
    void *ctx = nullptr;
    if (c.status[i] != 0 || eth_ea_db_get_plat_ctx_ptr(c.idbs[i], &ctx) != 0 || ctx == nullptr) continue;
    static_cast<uint8_t *>(ctx)[0] |= 1;
  }
  // Sent after both loops, so sub-interfaces that failed a PIDB write are left out. L2
  // sub-interfaces use operation 11, L3 ones operation 4.
  send_good(11, c);
  return 0;
}

uint32_t l3_sub_intf_update(const update_ctx &c) {
  // The encapsulation checks in this step can fail an interface through status before the l2intf
  // step writes, and a batch-level failure returns with the l2intf objects untouched.
  if (const uint32_t rc = l3_sub_intf_mtu_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status); rc != 0)
    return rc;
  if (const uint32_t rc = sub_l2intf_step(c); rc != 0) {
    trace<tp::update_l3sub_l2intf_failed>(rc);
    return rc;
  }
  send_good(4, c);
  return 0;
}

// The BVI step has no batch-level code, so this returns 0 and failures show only in status. That
// is why its row pairs it with cannot_fail.
uint32_t bvi_update(const update_ctx &c) {
  bvi_intf_update(c.count, c.ifhs, c.new_plcys, c.masks, c.status);
  return 0;
}

uint32_t pwhe_update(const update_ctx &c) {
  return pwhe_intf_update(c.count, c.ifhs, c.new_plcys, c.old_plcys, c.masks, c.status);
}

void physical_failed(uint32_t rc) { trace<tp::update_physical_failed>(rc); }
void bundle_failed(uint32_t rc) { trace<tp::update_bundle_failed>(rc); }
void l2sub_failed(uint32_t rc) { trace<tp::update_l2sub_failed>(rc); }
void l3sub_failed(uint32_t rc) { trace<tp::update_l3sub_failed>(rc); }
void pwhe_failed(uint32_t rc) { trace<tp::update_pwhe_failed>(rc); }
// Fills the failed slot of a sequence that returns only 0, so the caller can call the slot without
// a null test.
void cannot_fail(uint32_t) {}

struct sequence_row {
  uint32_t intf_type;
  uint32_t (*run)(const update_ctx &);
  // Called only with a non-zero code from run, to trace the failure under the type's own trace
  // point.
  void (*failed)(uint32_t rc);
};
// The sequence of each type the update acts on; the other valid types decode, compare and stop.
constexpr sequence_row kSequences[] = {
    {ETHER_INTF_TYPE_PHYSICAL, physical_intf_update, physical_failed},
    {ETHER_INTF_TYPE_CPRIOE, physical_intf_update, physical_failed},
    {ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE, physical_intf_update, physical_failed},
    {ETHER_INTF_TYPE_BUNDLE, bdl_intf_update, bundle_failed},
    {ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL, l2_sub_intf_update, l2sub_failed},
    {ETHER_INTF_TYPE_L2_SUBIF_BUNDLE, l2_sub_intf_update, l2sub_failed},
    {ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL, l3_sub_intf_update, l3sub_failed},
    {ETHER_INTF_TYPE_L3_SUBIF_BUNDLE, l3_sub_intf_update, l3sub_failed},
    {ETHER_INTF_TYPE_BVI, bvi_update, cannot_fail},
    {ETHER_INTF_TYPE_PWHE, pwhe_update, pwhe_failed},
};

// Null when the type has no row; update_steps takes that as nothing to apply, not as an error.
const sequence_row *sequence_of(uint32_t intf_type) {
  return eakit::sequence_of<sequence_row>(kSequences, intf_type);
}

// The connection and the type first: a call that is not ours, or for a type the agent never created, touches
// nothing. Then the arrays.
uint32_t update_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                      const uint32_t *status_array, const uint32_t *status_ok_count, const uint32_t *handle_array,
                      const eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *new_policy_array,
                      const eth_if_plcy_enc_type *const *old_policy_array) {
  // The connection is recognised by its address alone and nothing behind it is read.
  if (conn != static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn)) {
    trace<tp::update_foreign_conn>(reinterpret_cast<uintptr_t>(conn),
                                   reinterpret_cast<uintptr_t>(&dnx_vlan_ea_plat_conn));
    return CERR_POSIX_EINVAL;
  }
  if (!dnx_vlan_ea_valid_intfc_type(intf_type)) return trace<tp::update_type_invalid>(intf_type), 95;
  // The order decides the code when several arguments are bad: a null status array with a zero
  // batch gives 0x4c211400, not 0x4c211000. The comma expression traces first and then yields the
  // code.
  if (status_array == nullptr) return trace<tp::update_no_status>(), 0x4c211400;
  // A zero batch has to stop here, because the start trace reads handle_array[batch_size - 1],
  // which would wrap to index 0xffffffff.
  if (batch_size == 0) return trace<tp::update_zero_batch>(), 0x4c211000;
  if (status_ok_count == nullptr) return trace<tp::update_no_ok_count>(), 0x4c211600;
  if (handle_array == nullptr) return trace<tp::update_no_handles>(), 0x4c211800;
  if (idb_ptr_array == nullptr) return trace<tp::update_no_idbs>(), 0x4c211a00;
  if (new_policy_array == nullptr) return trace<tp::update_no_new_policies>(), 0x4c211c00;
  // Both policy arrays share one code; the trace tells which was missing.
  if (old_policy_array == nullptr) return trace<tp::update_no_old_policies>(), 0x4c211c00;
  return 0;
}

// Decodes one side of the batch into out. It runs for the new records and then the old ones on the
// same status array, and a failure marks its interface without stopping the loop.
void decode_all(const eth_if_plcy_enc_type *const *enc, uint32_t count, const uint32_t *ifhs,
                eth_intf_policy_ext_type *out, uint32_t *status, bool is_new) {
  for (uint32_t i = 0; i < count; i++) {
    const int rc = eth_if_plcy_decode(enc[i], ETH_PLCY_DECODE_MASK, &out[i], nullptr);
    if (rc == 0) continue;
    // A record that did not decode is read by no later step as if it held a configuration.
    std::memset(&out[i], 0, sizeof out[i]);
    if (is_new)
      trace<tp::update_new_decode_failed>(ifhs[i], rc);
    else
      trace<tp::update_old_decode_failed>(ifhs[i], rc);
    // The first error stays: if both records of an interface fail, the new record's code is the
    // one reported.
    if (status[i] == 0) status[i] = static_cast<uint32_t>(rc);
  }
}

uint32_t update_steps(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size, uint32_t *status_array,
                      uint32_t *status_ok_count, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                      const eth_if_plcy_enc_type *const *new_policy_array,
                      const eth_if_plcy_enc_type *const *old_policy_array, const eth_ea_ul_mbrs_type *ul_mbrs_array,
                      const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options) {
  const struct timeval start = eakit::now();
  // On a refused call neither the status array nor the good count is written, since either pointer
  // may be null, and no statistics are recorded.
  if (const uint32_t rc = update_check(conn, intf_type, batch_size, status_array, status_ok_count, handle_array,
                                       idb_ptr_array, new_policy_array, old_policy_array);
      rc != 0) {
    trace<tp::update_check_failed>(rc);
    return rc;
  }
  // Management Ethernet has no update work; it returns before the arrays, the count and the
  // statistics are touched.
  if (intf_type == ETHER_INTF_TYPE_MGMT_ETHER) return 0;
  // Each interface's result is ours to give: what the host left in the array is not one.
  std::fill_n(status_array, batch_size, 0u);
  dnx_ether_ea_clear_table_stats(kOpUpdate);
  trace<tp::update_start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1], options);

  // The code for the batch as a whole, kept apart from the per-interface codes in status_array.
  // Once it is non-zero the remaining stages are skipped, but the count and statistics at the end
  // are still written.
  uint32_t result = 0;
  // Tells a batch that reached its sequence from one that stopped earlier, whose untouched zero
  // statuses must not count as successes.
  bool sequence_ran = false;
  {
    std::vector<eth_intf_policy_ext_type> new_ext, old_ext;
    std::vector<uint32_t> cfm, etm, masks;
    std::vector<uint8_t> changed;
    // Caught here rather than left to the entry wrapper, so that running out of memory still sets
    // the good count to 0 and records the operation.
    try {
      new_ext.resize(batch_size);
      old_ext.resize(batch_size);
      cfm.assign(batch_size, 0);
      etm.assign(batch_size, 0);
      masks.assign(batch_size, 0);
      changed.assign(batch_size, 0);
    } catch (const std::bad_alloc &) {
      result = CERR_POSIX_ENOMEM;
    }
    if (result == 0) {
      if (const uint32_t rc = dnx_ether_ea_get_cfm_caps_bulk(handle_array, batch_size, cfm.data()); rc != 0) {
        trace<tp::update_cfm_caps_failed>(intf_type, batch_size, rc);
        result = rc;
      }
    }
    if (result == 0) {
      decode_all(new_policy_array, batch_size, handle_array, new_ext.data(), status_array, true);
      decode_all(old_policy_array, batch_size, handle_array, old_ext.data(), status_array, false);
      // Needs the decoded new records, so it follows decode_all. It can also fail single
      // interfaces through status_array.
      if (const uint32_t rc = dnx_ether_ea_get_etm_mode_bulk(intf_type, batch_size, handle_array, new_ext.data(),
                                                             ul_mbrs_array, etm.data(), status_array);
          rc != 0) {
        trace<tp::update_etm_failed>(intf_type, batch_size, rc);
        result = rc;
      }
    }
    if (result == 0) {
      for (uint32_t i = 0; i < batch_size; i++)
        masks[i] = eth_if_plcy_compare(new_policy_array[i], old_policy_array[i], ETH_PLCY_DECODE_MASK, 0);
      // A changed encapsulation is checked as a new one is, before anything is written.
      if (dnx_eth_plcy_subintf_check(intf_type)) {
        // Limits the VLAN check to changed encapsulations. An L3 sub-interface that keeps VLAN 100
        // is not checked again, while one moved from 100 to the priority tag 0 gets EINVAL.
        for (uint32_t i = 0; i < batch_size; i++) changed[i] = vlanea_encap_changed(old_ext[i], new_ext[i]) ? 1 : 0;
        vlanea_vlan_check(intf_type, batch_size, handle_array, new_ext.data(), base_ul_mbrs_array, changed.data(),
                          status_array);
      }
      // Set before the lookup, so a type without a row still reports its good interfaces.
      sequence_ran = true;
      if (const sequence_row *seq = sequence_of(intf_type); seq != nullptr) {
        // The values follow the field order of update_ctx. The new and old records share a type,
        // as do masks, cfm and etm, so a swap would compile unnoticed. The context only borrows
        // the vectors, which must outlive the run.
        const update_ctx c{intf_type,      batch_size,  handle_array, idb_ptr_array,      new_ext.data(),
                           old_ext.data(), masks.data(), cfm.data(),  etm.data(),         base_ul_mbrs_array,
                           status_array};
        if (const uint32_t rc = seq->run(c); rc != 0) {
          seq->failed(rc);
          result = rc;
        }
      }
    }
  }
  // A batch of 8 with two non-zero statuses gives 6; any batch-level code gives 0, whatever the
  // statuses say.
  const uint32_t ok =
      sequence_ran && result == 0 ? batch_size - eakit::failed_count(status_array, batch_size) : 0;
  *status_ok_count = ok;
  trace<tp::update_done>(ok);
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_op_stats(kOpUpdate, intf_type, batch_size, &start, &end);
  // Can be 0 while single interfaces failed, so the host has to read the count or the statuses
  // too.
  return result;
}

}  // namespace

uint32_t dnx_eth_ea_policy_update_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array,
                                     const eth_if_plcy_enc_type *const *new_policy_array,
                                     const eth_if_plcy_enc_type *const *old_policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, void *, uint32_t options) {
  // ENOMEM and EFAULT are the fallback codes given to the entry wrapper around the whole update.
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    return update_steps(conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
                        new_policy_array, old_policy_array, ul_mbrs_array, base_ul_mbrs_array, options);
  });
}
