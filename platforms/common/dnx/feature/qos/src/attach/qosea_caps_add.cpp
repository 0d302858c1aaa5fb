// The interface manager's attach batch: one download of every policy, the checks and attach of each entry, the
// release of what failed, the VOQ programming of the new egress interfaces to the other nodes, and one reply.
#include <stdlib.h>
#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_caps.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kModInProgress = 0xcfeaa400u;

const void *rdptr(const uint8_t *p, size_t at) {
  const void *v;
  memcpy(&v, p + at, sizeof v);
  return v;
}


// The sender's names may run to their field's end: the copies always end in a NUL.
void copy_init_data(const void *src, uint8_t *dst) {
  memset(dst, 0, QOSEA_INIT_DATA_SIZE);
  if (src == nullptr) return;
  memcpy(dst, src, QOSEA_INIT_DATA_SIZE);
  dst[QOSEA_INIT_DATA_SPI_NAME - 1] = 0;
  dst[QOSEA_INIT_DATA_SIZE - 1] = 0;
}

void free_download(qos_client_init_data_result &r, uint32_t count) {
  if (r.policy_names != nullptr)
    for (uint32_t i = 0; i < r.count; ++i) free(r.policy_names[i]);
  free(r.policy_names);
  free(r.pmaphd);
  if (r.multi_policy != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      qos_client_multi_policy &m = r.multi_policy[i];
      for (uint16_t k = 0; m.policies != nullptr && k < m.count; ++k) free(m.policies[k].policy_name);
      free(m.policies);
    }
  }
  free(r.multi_policy);
  r = {};
}

// One entry of an attach batch: what it names, classified once, and what became of it.
struct add_entry {
  const uint8_t *bytes = nullptr;
  dpa_qosea_intf_view view{};
  uint16_t caps = 0;
  uint32_t dir = 2;  // 0 ingress, 1 egress, 2 neither
  std::array<uint8_t, QOSEA_INIT_DATA_SIZE> init{};
  void *policy_ref = nullptr;
  uint32_t marking = 0;
  mbr_info mbrs{};
  int32_t *mbr_status = nullptr;
  bool dual_handled = false;
};

// An attach batch. The policy client and the interface manager read targets and statuses as arrays by entry.
struct add_batch {
  uint32_t count = 0;
  std::vector<add_entry> entries;
  std::vector<qos_client_target> targets;
  std::vector<uint32_t> status;
  qos_client_init_data_result dl{};
  uint32_t bulk = 0;
  bool dl_ok = false;
  char err_buf[QOS_CLIENT_ERR_STR_SIZE] = {};
  ~add_batch() {
    for (add_entry &e : entries)
      if (e.mbrs.mbr_ifh != nullptr || e.mbrs.status != nullptr) dpa_qosea_mbr_info_free(&e.mbrs);
    free_download(dl, count);
  }
  // One column of the entries, for the calls that take arrays.
  template <typename F>
  auto column(F f) const {
    std::vector<decltype(f(entries[0]))> out;
    out.reserve(count);
    for (const add_entry &e : entries) out.push_back(f(e));
    return out;
  }
};

// The entry count of a well-formed batch, 0 (with its trace) for one that is refused whole.
uint32_t add_batch_count(const void *batch, uint32_t len) {
  if (batch == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_22);
    return 0;
  }
  if (len >= QOSEA_CAPS_COUNT_AT + 4 && qosea_caps_u32(batch, QOSEA_CAPS_COUNT_AT) == 0) {
    QOSEA_DBG(ERR, __LINE__, "received zero count in caps add message");
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_23);
    return 0;
  }
  uint32_t count = 0;
  if (dpa_qosea_caps_batch_check(batch, len, QOSEA_CAPS_ENTRY_MIN, QOSEA_CAPS_ENTRY_MIN_MBR, &count) != 0) {
    QOSEA_DBG(ERR, __LINE__, "malformed caps add message of %u bytes: entry chain does not hold its count", len);
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_24);
    return 0;
  }
  return count;
}

// Parse: each entry's bytes, init data, policy reference and target, then one download of every policy.
void add_batch_read(add_batch &b, const uint8_t *first) {
  b.entries.resize(b.count);
  b.targets.resize(b.count);
  b.status.assign(b.count, 0);
  const uint8_t *p = first;
  for (uint32_t i = 0; i < b.count; p += qosea_caps_u32(p, 0), ++i) {
    add_entry &e = b.entries[i];
    e.bytes = p;
    copy_init_data(rdptr(p, QOSEA_CAPS_INIT_DATA_AT), e.init.data());
    e.policy_ref = const_cast<void *>(rdptr(p, QOSEA_CAPS_POLICY_REF_AT));
    e.caps = qosea_caps_u16(p, QOSEA_CAPS_ID_AT);
    b.targets[i].target_type = 0;
    b.targets[i].ifh = qosea_caps_u32(p, QOSEA_CAPS_IFH_AT);
    b.targets[i].ma_caps = e.caps == QOSEA_CAPS_ID_EGRESS ? 1 : 0;
  }
  std::vector<void *> init_ptrs(b.count);
  for (uint32_t i = 0; i < b.count; ++i) init_ptrs[i] = b.entries[i].init.data();
  std::vector<void *> refs = b.column([](const add_entry &e) { return e.policy_ref; });
  b.dl.status_array = b.status.data();
  b.dl.err_buf = b.err_buf;
  b.bulk = static_cast<uint32_t>(
      qos_client_process_init_data(init_ptrs.data(), refs.data(), b.targets.data(), b.count, 0, &b.dl));
  // A download result shorter than the batch cannot be trusted entry by entry.
  b.dl_ok = b.bulk == 0 && b.dl.pmaphd != nullptr && b.dl.count >= b.count;
}

// The refusals of one entry before its interface is attached; 0 when it may go on.
uint32_t add_entry_check(add_batch &b, uint32_t i) {
  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  add_entry &e = b.entries[i];
  const uint32_t msg_ifh = e.view.msg_ifh;
  uint32_t dir = 0;
  if (dpa_qosea_im_caps_2_dir(e.caps, &dir) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Received unsupported direction in CAPS ADD message idx %u ifh 0x%x im caps 0x%x", i,
              msg_ifh, e.caps);
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_29, i, msg_ifh, e.caps);
    return QOSEA_INVALID_INPUT;
  }
  const uint32_t max_in = syspro_qosea_get_max_intfs_per_lc_with_ing_policies();
  const uint32_t max_out = syspro_qosea_get_max_intfs_per_lc_with_eg_policies();
  if ((dir == 0 && o->num_policies_in >= max_in) || (dir == 1 && o->num_policies_out >= max_out)) {
    QOSEA_DBG(ERR, __LINE__,
              "Total number of policies applied on the LC (%d ingress and %d egress) is already >= max allowed (%d "
              "ingress and %d egress)",
              (int)o->num_policies_in, (int)o->num_policies_out, (int)max_in, (int)max_out);
    return QOSEA_POLICY_LIMIT;
  }
  if (uint32_t err = dpa_qosea_intf_view_classify(&e.view)) return err;
  dpa_qosea_intf_view_parent_classify(&e.view);
  const uint32_t type = e.view.ea_intf_type;
  if (dnx_qosea_is_subif_type(type) && o->board.subif_unsupp != 0 && dpa_is_hqos_enabled() == 0) {
    QOSEA_DBG(ERR, __LINE__, "SUBIF not supported for this platform: ifh 0x%x ea_intf_type %s direction %s",
              e.view.ifh, dpa_qosea_ea_intf_type_str(type), dpa_qosea_dir_str(dir));
    return QOSEA_SUBIF_UNSUPPORTED;
  }
  return 0;
}

// The member list an entry of replication type 1 carries; 0 without one.
uint32_t add_entry_members(add_entry &e) {
  if (qosea_caps_u32(e.bytes, QOSEA_CAPS_REPL_TYPE_AT) != 1) return 0;
  const uint32_t err = dpa_qosea_mbr_info_process(e.view.ifh, e.bytes, 0, nullptr, &e.mbrs, nullptr);
  if (err != 0) dpa_qosea_mbr_info_free(&e.mbrs);
  return err;
}

// Attach of one entry on the view its front door built; the entry's status.
uint32_t add_entry_attach(add_batch &b, uint32_t i) {
  add_entry &e = b.entries[i];
  const dpa_qosea_intf_view &v = e.view;
  mbr_info *info = qosea_caps_u32(e.bytes, QOSEA_CAPS_REPL_TYPE_AT) == 1 ? &e.mbrs : nullptr;
  uint32_t err = 0;
  const uint64_t pmaphd = reinterpret_cast<uint64_t>(b.dl.pmaphd[i]);
  if (syspro_qosea_get_is_dual_policy_supported() != 0 && e.dir == 1) {
    e.dual_handled = true;
    const qos_client_multi_policy *mp = b.dl.multi_policy != nullptr ? &b.dl.multi_policy[i] : nullptr;
    if (mp != nullptr && mp->count != 0 && mp->policies != nullptr)
      err = dpa_qosea_multi_caps_add(v.ifh, v.msg_ifh, v.ea_intf_type, e.init.data(), e.init.data(),
                                     b.targets[i].ma_caps, pmaphd,
                                     b.dl.policy_names != nullptr ? b.dl.policy_names[i] : nullptr, &mp->policies[0],
                                     info, b.err_buf);
    else
      err = dpa_qosea_single_caps_add(v.ifh, v.msg_ifh, v.ea_intf_type, e.init.data(), &b.targets[i], pmaphd, info,
                                      &e.marking, b.err_buf);
  } else {
    dpa_qosea_pol_type_info z{};
    err = dpa_qosea_caps_add(v.ifh, v.cem_ifh, v.ea_intf_type, e.dir, e.init.data(), &b.targets[i], pmaphd, info, &z);
  }
  if (info != nullptr) {
    // The reply carries the member statuses; the rest of the member information goes now.
    e.mbr_status = reinterpret_cast<int32_t *>(info->status);
    free(info->attr);
    info->attr = nullptr;
  }
  return err;
}

// Per entry: the download's verdict, the checks, the attach, and the card's counts; the number attached.
uint32_t add_batch_attach(add_batch &b) {
  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  uint32_t ok_count = 0;
  for (uint32_t i = 0; i < b.count; ++i) {
    add_entry &e = b.entries[i];
    uint32_t &status = b.status[i];
    dpa_qosea_intf_view_start(qosea_caps_u32(e.bytes, QOSEA_CAPS_IFH_AT), &e.view);
    e.dir = e.caps == QOSEA_CAPS_ID_EGRESS ? 1 : e.caps == QOSEA_CAPS_ID_INGRESS ? 0 : 2;
    if (b.bulk != 0 || status != 0 || !b.dl_ok) {
      status = status != 0 ? status : b.bulk != 0 ? b.bulk : QOSEA_NULL_POINTER;
      QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_27, i, status, b.bulk);
      if (status == kModInProgress && o->resync_end_received == 0 && o->im_resync_retry != 1) o->im_resync_retry = 1;
      continue;
    }
    if ((status = add_entry_check(b, i)) != 0) continue;
    // Below here nothing asks again what the interface is: the view answers.
    dpa_qosea_intf_view_scope scope(&e.view);
    if ((status = add_entry_members(e)) != 0) continue;
    if ((status = add_entry_attach(b, i)) != 0) {
      QOSEA_DBG(ERR, __LINE__, "Caps add on ifh 0x%x failed, error %s", e.view.ifh, cerr_strerror(status));
      QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_31, i, e.view.ifh, e.dir, status);
      if (o->resync_end_received == 0) {
        const char *name = interface_name(e.view.msg_ifh, 0);
        QOSEA_SYSLOG(im_caps_resync_failure, name != nullptr ? name : "", e.view.ifh, qosea_dir_name(e.dir),
                     cerr_strerror(status));
      }
    } else {
      ++ok_count;
      if (e.dir == 1)
        ++o->num_policies_out;
      else
        ++o->num_policies_in;
    }
  }
  return ok_count;
}

// The downloads of the entries that did not attach go back (a two-policy egress entry gave its own back).
void add_batch_release_failed(add_batch &b) {
  if (b.bulk != 0) return;
  for (uint32_t i = 0; i < b.count; ++i) {
    const add_entry &e = b.entries[i];
    if (b.status[i] == 0 || e.dual_handled) continue;
    // Nothing to give back for an entry the client did not download.
    if (!b.dl_ok || b.dl.pmaphd[i] == nullptr) continue;
    const char *name = reinterpret_cast<const char *>(e.init.data() + QOSEA_INIT_DATA_POLICY_NAME);
    int rc = qos_client_free_policy(name, &b.targets[i], b.err_buf);
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "qos client free policy failed, error: %s, error str: %s, policy_name: %s, ifh : 0x%x",
                cerr_strerror(static_cast<uint32_t>(rc)), b.err_buf, name, e.view.ifh);
  }
}

// The new egress interfaces go to the other nodes; an entry that cannot be sent is detached again.
void add_batch_notify_remote(add_batch &b) {
  std::vector<std::unique_ptr<dpa_qosea_intf_view_scope>> views;
  for (const add_entry &e : b.entries) views.push_back(std::make_unique<dpa_qosea_intf_view_scope>(&e.view));
  std::vector<uint32_t> ifhs = b.column([](const add_entry &e) { return e.view.ifh; });
  std::vector<uint32_t> cem = b.column([](const add_entry &e) { return e.view.cem_ifh; });
  std::vector<uint32_t> dirs = b.column([](const add_entry &e) { return e.dir; });
  std::vector<uint32_t> types = b.column([](const add_entry &e) { return e.view.ea_intf_type; });
  std::vector<uint32_t> marking = b.column([](const add_entry &e) { return e.marking; });
  std::vector<std::array<uint8_t, QOSEA_INIT_DATA_SIZE>> copies = b.column([](const add_entry &e) { return e.init; });
  dpa_qosea_caps_add_notify_remote(b.count, ifhs.data(), cem.data(), b.status.data(), dirs.data(), types.data(),
                                   reinterpret_cast<uint8_t(*)[176]>(copies.data()), b.targets.data(), marking.data());
  while (!views.empty()) views.pop_back();  // scopes end innermost first
}

// One reply for the batch, with the last entry's words; a CEM entry is answered by the handle the manager named.
void add_batch_reply(add_batch &b) {
  std::vector<uint32_t> reply_ifhs = b.column([](const add_entry &e) { return e.view.msg_ifh; });
  std::vector<int32_t *> mbr_status = b.column([](const add_entry &e) { return e.mbr_status; });
  const uint8_t *last = b.entries[b.count - 1].bytes;
  imc_ea_notif_reply_rec reply = dpa_qosea_caps_reply(QOSEA_IM_MSG_CAPS_ADD, reply_ifhs.data(), b.status.data(), last);
  if (qosea_caps_u32(last, QOSEA_CAPS_REPL_TYPE_AT) == 1) reply.members = mbr_status.data();
  int rc = dpa_qosea_caps_reply_send(reply, b.count);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "imc caps add failed with error %s", cerr_strerror(static_cast<uint32_t>(rc)));
}

}  // namespace

void dpa_qosea_process_caps_add(void *batch, uint32_t len) {
  add_batch b;
  if ((b.count = add_batch_count(batch, len)) == 0) return;
  if (dpa_qosea_resolver_context_invalidate_all() != 0) return;
  add_batch_read(b, static_cast<const uint8_t *>(batch));
  const uint32_t ok_count = add_batch_attach(b);
  QOSEA_TRC_EVT(qosea::tp::caps_process_caps_add_16, b.count, ok_count, b.bulk);
  add_batch_release_failed(b);
  if (ok_count != 0) add_batch_notify_remote(b);
  add_batch_reply(b);

  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  if (o->compare_counts != 0 &&
      (o->saved_num_policies_in != o->num_policies_in || o->saved_num_policies_out != o->num_policies_out)) {
    QOSEA_DBG(CAPS, __LINE__, "Number of input polices old: %d, Number of output polices old: %d",
              (int)o->saved_num_policies_in, (int)o->saved_num_policies_out);
    o->compare_counts = 0;
    o->saved_num_policies_in = 0;
    o->saved_num_policies_out = 0;
  }
}
