// Interface create: the argument check shared with the delete, the preparation of one batch (decoded policies,
// CFM capabilities, ETM modes, platform contexts), the dispatch to the type's sequence, the undo of what failed
// and the completion that publishes the created interfaces.
#include <sys/time.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "eakit/sequence.h"
#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

constexpr uint32_t kAttrEtmMode = 0x83;
constexpr uint32_t kValidL2Flags = 0x4;

// The entries a rollback takes back, gathered from the batch (members: null when the batch had none).
struct undo_batch {
  // The pointers are borrowed from vlanea_create_rollback's vectors and are valid only during the
  // undo call. The arrays run in parallel, count entries long, holding just the entries to take
  // back rather than the batch's original positions.
  uint32_t intf_type, count;
  const uint32_t *ifhs;
  const eth_intf_policy_ext_type *plcys;
  const eth_ea_ul_mbrs_type *mbrs, *base_mbrs;
  const uint32_t *cfm;
  uint32_t *scratch;  // the deletes' own statuses: the create keeps its own
};

void physical_undo(const undo_batch &u) {
  physical_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.scratch, 1);
}
void bundle_undo(const undo_batch &u) {
  bdl_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.mbrs, u.scratch, 1);
}
void bvi_undo(const undo_batch &u) { bvi_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.scratch, 1); }
void pwhe_undo(const undo_batch &u) { pwhe_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.scratch, 1); }
// Sub-interface deletes take the base interface's members and the CFM capabilities, where the
// bundle delete takes the bundle's own members.
void l2_sub_undo(const undo_batch &u) {
  l2_sub_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.base_mbrs, u.cfm, u.scratch, 1);
}
void l3_sub_undo(const undo_batch &u) {
  l3_sub_intf_delete(u.intf_type, u.count, u.ifhs, u.plcys, u.base_mbrs, u.cfm, u.scratch, 1);
}

// create_steps runs create and then announces the good interfaces with pm_oper;
// vlanea_create_rollback picks undo from the same row. A new creatable type therefore needs all
// three to agree.
struct sequence_row {
  uint32_t intf_type;
  uint32_t (*create)(const vlanea_create_ctx &);
  uint8_t pm_oper;
  void (*undo)(const undo_batch &);
};
// The sequence of each creatable type and the delete that takes a batch of it back.
constexpr sequence_row kSequences[] = {
    {ETHER_INTF_TYPE_PHYSICAL, physical_intf_create, 1, physical_undo},
    {ETHER_INTF_TYPE_CPRIOE, physical_intf_create, 1, physical_undo},
    {ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE, physical_intf_create, 1, physical_undo},
    {ETHER_INTF_TYPE_BUNDLE, bdl_intf_create, 2, bundle_undo},
    {ETHER_INTF_TYPE_BVI, bvi_intf_create, 3, bvi_undo},
    {ETHER_INTF_TYPE_PWHE, pwhe_intf_create, 22, pwhe_undo},
    {ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL, l2_sub_intf_create, 4, l2_sub_undo},
    {ETHER_INTF_TYPE_L2_SUBIF_BUNDLE, l2_sub_intf_create, 4, l2_sub_undo},
    {ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL, l3_sub_intf_create, 4, l3_sub_undo},
    {ETHER_INTF_TYPE_L3_SUBIF_BUNDLE, l3_sub_intf_create, 4, l3_sub_undo},
};

const sequence_row *sequence_of(uint32_t intf_type) {
  // Row is named explicitly because the array converts to a span only when the template argument
  // is not left to deduction.
  return eakit::sequence_of<sequence_row>(kSequences, intf_type);
}

// Waits for the forwarder: a trace before each of at most ten one-second sleeps.
bool forwarder_ready() {
  // A forwarder that is already connected costs no delay; one that never connects holds the caller
  // for about ten seconds before the answer is false.
  if (fwd_connected().load() != 0) return true;
  for (uint32_t retry = 0; retry < 10; retry++) {
    trace<tp::create_fwd_wait>(retry);
    hostos_sleep_ms(1000);
    if (retry < 9 && fwd_connected().load() != 0) return true;
  }
  return false;
}

// Reads the ETM mode of interface i from its attribute list. The first ETM attribute that has a
// value decides, and only bit 0 of that value counts: 3 is on, 2 is off. Missing arrays, a missing
// list or no such attribute mean off.
bool etm_from_attrs(const uint32_t *counts, const eth_ea_attr_type *const *lists, uint32_t i) {
  if (counts == nullptr || lists == nullptr || lists[i] == nullptr) return false;
  for (uint32_t a = 0; a < counts[i]; a++) {
    const eth_ea_attr_type &r = lists[i][a];
    if (r.id != kAttrEtmMode || r.value == nullptr) continue;
    return (*static_cast<const uint8_t *>(r.value) & 1) != 0;
  }
  return false;
}

void finish_stats(uint32_t intf_type, uint32_t count, const struct timeval &start) {
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_op_stats(0, intf_type, count, &start, &end);
}

// Runs one create call from check to publication. The return code speaks for the call as a whole,
// while status_array speaks for single interfaces, so 0 can be returned with some of them failed.
// Preparation marks bad entries and goes on with the others; the sequence then builds what is left
// and undoes what failed, and only entries whose status is still 0 are announced to the port
// mapper.
uint32_t create_steps(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size, uint32_t *status_array,
                      uint32_t *status_ok_count, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                      const eth_if_plcy_enc_type *const *policy_array, const eth_ea_ul_mbrs_type *ul_mbrs_array,
                      const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options,
                      eth_ea_pic_list_type *pic_list_array, const uint32_t *attr_count_array,
                      const eth_ea_attr_type *const *attr_list_array) {
  // Taken before the check, so any wait for the forwarder counts in the operation's time.
  const struct timeval start = eakit::now();
  if (const uint32_t rc = dnx_eth_ea_policy_sanity_check(conn, intf_type, batch_size, status_array, status_ok_count,
                                                         handle_array, idb_ptr_array, policy_array);
      rc != 0) {
    trace<tp::create_check_failed>(rc);
    return rc;
  }
  // Management Ethernet has no row in kSequences: it is accepted once the arguments pass, with
  // nothing built and the host's arrays left untouched.
  if (intf_type == ETHER_INTF_TYPE_MGMT_ETHER) return 0;
  const sequence_row *seq = sequence_of(intf_type);
  if (seq == nullptr) return CERR_POSIX_EOPNOTSUPP;  // the type check above lets only creatable types through
  // Each interface's result is ours to give: what the host left in the array is not one.
  std::fill_n(status_array, batch_size, 0u);
  dnx_ether_ea_clear_table_stats(0);
  // Reading the first and last handle relies on the check having refused an empty batch.
  trace<tp::create_start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1], options);
  // Ends a call that failed before its sequence ran. No interface objects have been built by then,
  // so there is no rollback, only the zero count, the trace and the statistics.
  auto fail_all = [&](uint32_t rc) {
    *status_ok_count = 0;
    trace<tp::create_done>(0);
    finish_stats(intf_type, batch_size, start);
    return rc;
  };
  std::vector<eth_intf_policy_ext_type> ext;
  std::vector<uint32_t> cfm, etm, pm;
  try {
    ext.resize(batch_size);
    cfm.assign(batch_size, 0);
    etm.assign(batch_size, 0);
    // Reserving the full batch now means the push_back calls after the sequence cannot allocate,
    // and so cannot throw once interfaces exist.
    pm.reserve(batch_size);
  } catch (const std::bad_alloc &) {
    return fail_all(CERR_POSIX_ENOMEM);
  }
  std::memset(ext.data(), 0, sizeof(eth_intf_policy_ext_type) * batch_size);
  if (const uint32_t rc = dnx_ether_ea_get_cfm_caps_bulk(handle_array, batch_size, cfm.data()); rc != 0) {
    trace<tp::create_cfm_caps_failed>(intf_type, batch_size, rc);
    return fail_all(rc);
  }
  for (uint32_t i = 0; i < batch_size; i++) {
    // A policy that does not decode fails only its own interface. The non-zero status keeps it out
    // of the per-interface steps and makes the main-interface sequences include it in their
    // rollback.
    const int rc = eth_if_plcy_decode(policy_array[i], ETH_PLCY_DECODE_MASK, &ext[i], nullptr);
    if (rc == 0) continue;
    // A record that did not decode is not valid for any later step, the undo included.
    std::memset(&ext[i], 0, sizeof ext[i]);
    status_array[i] = static_cast<uint32_t>(rc);
    trace<tp::create_decode_failed>(handle_array[i], rc);
  }
  // Physical types get their ETM mode from the attributes the host sent. The other types have it
  // looked up in bulk, from the decoded policies and member lists, and a failed lookup ends the
  // whole call.
  if (dnx_eth_plcy_physical_check(intf_type)) {
    for (uint32_t i = 0; i < batch_size; i++)
      etm[i] = etm_from_attrs(attr_count_array, attr_list_array, i) ? 1 : 0;
  } else if (const uint32_t rc = dnx_ether_ea_get_etm_mode_bulk(intf_type, batch_size, handle_array, ext.data(),
                                                               ul_mbrs_array, etm.data(), status_array);
             rc != 0) {
    trace<tp::create_etm_failed>(intf_type, batch_size, rc);
    return fail_all(rc);
  }
  for (uint32_t i = 0; i < batch_size; i++) {
    if (status_array[i] != 0) continue;
    // Four zeroed bytes become the interface's platform context, reached later through its IDB.
    // Bit 0 of the first byte marks an L2 interface. main_one refuses an L2 main interface that
    // has no context, so this must come before the sequence.
    auto *ctx = static_cast<uint8_t *>(std::calloc(1, 4));
    if (ctx == nullptr) {
      status_array[i] = CERR_POSIX_ENOMEM;
      continue;
    }
    void *old = nullptr;
    if (eth_ea_db_get_plat_ctx_ptr(idb_ptr_array[i], &old) == 0 && old != nullptr) std::free(old);
    // The L2 flag counts here only when valid_mask says the flags were supplied.
    if ((ext[i].valid_mask & kValidL2Flags) != 0 && (ext[i].flags & kFlagL2) != 0) ctx[0] |= 1;
    if (eth_ea_db_set_plat_ctx_ptr(idb_ptr_array[i], ctx) != 0) {
      // The host would not keep it: nothing holds it but us.
      std::free(ctx);
      status_array[i] = 22;
    }
  }
  // What a sub-interface's encapsulation cannot match is refused before the NPU or the PIDB hear of it.
  vlanea_vlan_check(intf_type, batch_size, handle_array, ext.data(), base_ul_mbrs_array, nullptr, status_array);
  // The context only borrows: ext, etm and cfm point into this function's vectors, so a sequence
  // must not keep them after it returns.
  const vlanea_create_ctx c{intf_type,   batch_size, handle_array,     idb_ptr_array,
                            ext.data(),  status_array, etm.data(),     cfm.data(),
                            ul_mbrs_array, base_ul_mbrs_array, pic_list_array};
  // The main-interface sequences return 0 even after a whole-batch rollback and leave the code in
  // the statuses, so those calls carry on below with nothing good to publish.
  if (const uint32_t rc = seq->create(c); rc != 0) {
    // A sub-interface batch undone as a whole: nothing is published.
    *status_ok_count = 0;
    trace<tp::create_done>(0);
    finish_stats(intf_type, batch_size, start);
    return rc;
  }
  // Failed handles are included: the mark says whether the host sent the interface again, not
  // whether the create worked.
  if (REPLAY_FLAG != 0) dnx_ether_ea_clear_mark(batch_size, handle_array);
  for (uint32_t i = 0; i < batch_size; i++)
    if (status_array[i] == 0) pm.push_back(handle_array[i]);
  // Sent only after the sequence has finished its rollback, so consumers do not hear of an
  // interface that was taken back.
  if (!pm.empty())
    dnx_vlan_ea_pm_producer_send(0xffff, seq->pm_oper, pm.data(), static_cast<uint32_t>(pm.size()), nullptr, nullptr,
                                 nullptr, 0);
  if (intf_type == ETHER_INTF_TYPE_BUNDLE && ul_mbrs_array != nullptr) {
    for (uint32_t i = 0; i < batch_size; i++) {
      if (status_array[i] != 0) continue;
      // The helper answers 0 for a list that has a count but no handles, so the pointer passed
      // below is not null.
      const uint32_t n = vlanea_member_count(ul_mbrs_array, i, handle_array[i]);
      if (n == 0) continue;
      // Members are announced separately, one send for each created bundle that has any, after the
      // send for the bundles themselves.
      dnx_vlan_ea_pm_producer_send(0xffff, 5, ul_mbrs_array[i].ifhs, n, nullptr, nullptr, ul_mbrs_array[i].ifhs, n);
    }
  }
  *status_ok_count = batch_size - eakit::failed_count(status_array, batch_size);
  trace<tp::create_done>(*status_ok_count);
  finish_stats(intf_type, batch_size, start);
  return 0;
}

}  // namespace

// Checks the arguments in a fixed order, and the first failure decides the code. The connection
// and the type come before the forwarder wait, so a call that can never succeed is refused without
// sleeping. The null and zero checks follow the wait, each with its own trace and code, so the
// caller can tell which argument was at fault.
uint32_t dnx_eth_ea_policy_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                        const uint32_t *status_array, const uint32_t *status_ok_count,
                                        const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                        const eth_if_plcy_enc_type *const *policy_array) {
  // The connection is recognised by address: only a pointer to this agent's own connection object
  // passes.
  if (conn != static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn)) {
    trace<tp::check_foreign_conn>(reinterpret_cast<uintptr_t>(conn),
                                  reinterpret_cast<uintptr_t>(&dnx_vlan_ea_plat_conn));
    return CERR_POSIX_EINVAL;
  }
  if (!dnx_vlan_ea_valid_intfc_type(intf_type)) {
    trace<tp::check_type_invalid>(intf_type);
    return CERR_POSIX_EOPNOTSUPP;
  }
  if (!forwarder_ready()) {
    trace<tp::check_fwd_gave_up>();
    return CERR_POSIX_EAGAIN;
  }
  if (status_array == nullptr) return trace<tp::check_no_status>(), 0x4c211400;
  // Callers index handle_array[0] and handle_array[batch_size - 1], which an empty batch would put
  // out of range.
  if (batch_size == 0) return trace<tp::check_zero_batch>(), 0x4c211000;
  if (status_ok_count == nullptr) return trace<tp::check_no_ok_count>(), 0x4c211600;
  if (handle_array == nullptr) return trace<tp::check_no_handles>(), 0x4c211800;
  if (idb_ptr_array == nullptr) return trace<tp::check_no_idbs>(), 0x4c211a00;
  if (policy_array == nullptr) return trace<tp::check_no_policies>(), 0x4c211c00;
  return 0;
}

uint32_t dnx_eth_ea_policy_create_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options,
                                     eth_ea_pic_list_type *pic_list_array, void *,
                                     const uint32_t *attr_count_array, const eth_ea_attr_type *const *attr_list_array) {
  // The sequences allocate vectors outside any try block of their own, so the body runs inside the
  // C entry wrapper, which is given the codes to answer with. The unnamed pointer parameter is not
  // used.
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    return create_steps(conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
                        policy_array, ul_mbrs_array, base_ul_mbrs_array, options, pic_list_array, attr_count_array,
                        attr_list_array);
  });
}

// Counts entries that failed before the sequence too, such as an undecoded policy or a refused
// encapsulation, so one of those alone is enough to start a rollback.
uint32_t vlanea_create_failed(const vlanea_create_ctx &c) { return eakit::failed_count(c.status, c.count); }

// Takes back part or all of a batch by running the type's delete on it. The chosen entries are
// copied into compact parallel arrays: statuses {0, 5, 0, 7} select entries 1 and 3, and the
// delete sees a batch of two. With whole set all four go, and the statuses become {code, 5, code,
// 7}, so an earlier failure keeps its own reason. code is used only when whole is set.
void vlanea_create_rollback(const vlanea_create_ctx &c, bool whole, uint32_t code) {
  std::vector<uint32_t> idx, ifhs, scratch;
  std::vector<eth_intf_policy_ext_type> plcys;
  std::vector<eth_ea_ul_mbrs_type> mbrs, base;
  std::vector<std::vector<uint32_t>> members, base_members;
  std::vector<uint32_t> cfm;
  try {
    idx = eakit::rollback_entries(c.status, c.count, whole);
    if (idx.empty()) return;
    for (uint32_t i : idx) {
      ifhs.push_back(c.ifhs[i]);
      plcys.push_back(c.ext[i]);
      const uint32_t n = vlanea_member_count(c.mbrs, i, c.ifhs[i]);
      // The handles are copied only when the checked count is non-zero; otherwise the list is
      // empty, so a missing array or handle pointer is not followed.
      members.emplace_back(n != 0 ? c.mbrs[i].ifhs : nullptr, n != 0 ? c.mbrs[i].ifhs + n : nullptr);
      const uint32_t b = vlanea_member_count(c.base_mbrs, i, c.ifhs[i]);
      base_members.emplace_back(b != 0 ? c.base_mbrs[i].ifhs : nullptr, b != 0 ? c.base_mbrs[i].ifhs + b : nullptr);
      cfm.push_back(c.cfm != nullptr ? c.cfm[i] : 0);
    }
    // Entry k of mbrs describes the k-th entry taken back, not batch position k. The inner vectors
    // own the handles and must outlive the undo call.
    for (auto &m : members) mbrs.push_back({static_cast<uint32_t>(m.size()), m.empty() ? nullptr : m.data()});
    for (auto &m : base_members) base.push_back({static_cast<uint32_t>(m.size()), m.empty() ? nullptr : m.data()});
    scratch.assign(idx.size(), 0);
  } catch (const std::bad_alloc &) {
    return;  // the undo is skipped; what failed stays failed in its status
  }
  // Interfaces undone as a whole batch are not created, whatever their own steps said.
  if (whole) eakit::fail_the_good(c.status, idx, code);
  // A type without a row is taken back with the physical delete.
  const sequence_row *seq = sequence_of(c.intf_type);
  const undo_batch u{c.intf_type,
                     static_cast<uint32_t>(idx.size()),
                     ifhs.data(),
                     plcys.data(),
                     c.mbrs != nullptr ? mbrs.data() : nullptr,
                     c.base_mbrs != nullptr ? base.data() : nullptr,
                     cfm.data(),
                     scratch.data()};
  (seq != nullptr ? seq->undo : physical_undo)(u);
}

extern "C" uint32_t dnx_ether_ea_show_edm_init(void) { return 0; }
extern "C" uint32_t dnx_ether_ea_svr_init(void) { return 0; }
