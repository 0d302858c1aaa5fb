// The interface manager's attach batch: one download of every policy, the checks and attach of each entry, the
// release of what failed, the VOQ programming of the new egress interfaces to the other nodes, and one reply.
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_caps.h"
#include "qosea_cem.h"
#include "qosea_classify.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_distrib.h"
#include "qosea_ifqos.h"
#include "qosea_log.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kModInProgress = 0xcfeaa400u;

const void *rdptr(const uint8_t *p, size_t at) {
  const void *v;
  memcpy(&v, p + at, sizeof v);
  return v;
}

const char *dir_word(uint32_t dir) { return dir == 0 ? "ingress" : dir == 1 ? "egress" : "invalid"; }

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

}  // namespace

void dpa_qosea_caps_im_reg(uint32_t count, const uint32_t *, const uint32_t *, uint32_t *status_array, const uint32_t *,
                           const uint32_t *, uint32_t reg, uint8_t (*)[176], qos_client_target *) {
  QOSEA_DBG(CAPS, __LINE__, "%s with ETHER EA for subid notification.  Bulk count %u",
            reg != 0 ? "Registering" : "Un-registering", count);
  QOSEA_TRC_EVT(qosea::tp::caps_post_caps_processing, reg, count);
  std::vector<uint32_t> saved;
  saved.assign(status_array, status_array + count);
  // No interface is registered: every status stays as it is.
}

void dpa_qosea_caps_add_notify_remote(uint32_t count, const uint32_t *ifh_array, const uint32_t *cem_array,
                                      uint32_t *status_array, const uint32_t *dir_array, const uint32_t *ea_intf_array,
                                      uint8_t (*init_copies)[176], qos_client_target *targets,
                                      const uint32_t *marking_array) {
  std::vector<uint32_t> before(status_array, status_array + count);
  dpa_qosea_gbuf gbuf{};
  if (dpa_qosea_alloc_gbuf_mem(&gbuf, count, ea_intf_array) == 0) {
    std::vector<uint32_t> work(before);
    dpa_qosea_expand_interfaces(count, ifh_array, ea_intf_array, dir_array, work.data(), &gbuf, marking_array);
    if (gbuf.count != 0) {
      dpa_qosea_distrib_producer_replicate(gbuf.count, gbuf.in_ifh, gbuf.mbr_ifh, gbuf.result, 1, 0xFFFF);
      for (uint32_t k = 0; k < gbuf.count; ++k) {
        const uint32_t i = gbuf.in_idx[k];
        if (i < count && gbuf.result[k] != 0 && status_array[i] == 0) status_array[i] = gbuf.result[k];
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (before[i] != 0 || status_array[i] == 0) continue;
      const char *name = reinterpret_cast<const char *>(init_copies[i] + QOSEA_INIT_DATA_POLICY_NAME);
      const char *spi = reinterpret_cast<const char *>(init_copies[i] + QOSEA_INIT_DATA_SPI_NAME);
      QOSEA_DBG(ERR, __LINE__, "Failed sending ifh 0x%x: policy_name %s ea_intf %s - ERR=%s", ifh_array[i], name,
                dpa_qosea_ea_intf_type_str(ea_intf_array[i]), cerr_strerror(status_array[i]));
      QOSEA_STRC_ERR(qosea::tp::caps_err_caps_add_notify_remote_50, ifh_array[i], name, ea_intf_array[i],
                     status_array[i]);
      dpa_qosea_pol_type_info z{};
      dpa_qosea_caps_remove(name, spi, ifh_array[i], cem_array != nullptr ? cem_array[i] : 0, dir_array[i],
                            ea_intf_array[i], &targets[i], &z);
    }
    dpa_qosea_free_gbuf_mem(&gbuf);
  }
  dpa_qosea_caps_im_reg(count, ifh_array, cem_array, status_array, dir_array, ea_intf_array, 1, init_copies, targets);
}

void dpa_qosea_process_caps_add(void *batch, uint32_t len) {
  if (batch == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_22);
    return;
  }
  const auto *first = static_cast<const uint8_t *>(batch);
  if (len >= QOSEA_CAPS_COUNT_AT + 4 && qosea_caps_u32(first, QOSEA_CAPS_COUNT_AT) == 0) {
    QOSEA_DBG(ERR, __LINE__, "received zero count in caps add message");
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_23);
    return;
  }
  uint32_t count = 0;
  if (dpa_qosea_caps_batch_check(batch, len, QOSEA_CAPS_ENTRY_MIN, QOSEA_CAPS_ENTRY_MIN_MBR, &count) != 0) {
    QOSEA_DBG(ERR, __LINE__, "malformed caps add message of %u bytes: entry chain does not hold its count", len);
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_24);
    return;
  }
  if (dpa_qosea_resolver_context_invalidate_all() != 0) return;

  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  std::vector<uint32_t> status(count), ifhs(count), cem(count), marking(count), dirs(count), types(count);
  std::vector<const uint8_t *> entries(count);
  std::vector<void *> init_ptrs(count), refs(count);
  std::vector<std::array<uint8_t, QOSEA_INIT_DATA_SIZE>> copies(count);
  std::vector<qos_client_target> targets(count);
  std::vector<mbr_info> mbrs(count);
  std::vector<int32_t *> mbr_status(count);
  std::vector<bool> dual_handled(count);

  const uint8_t *e = first;
  for (uint32_t i = 0; i < count; e += qosea_caps_u32(e, 0), ++i) {
    entries[i] = e;
    copy_init_data(rdptr(e, QOSEA_CAPS_INIT_DATA_AT), copies[i].data());
    init_ptrs[i] = copies[i].data();
    refs[i] = const_cast<void *>(rdptr(e, QOSEA_CAPS_POLICY_REF_AT));
    targets[i].target_type = 0;
    targets[i].ifh = qosea_caps_u32(e, QOSEA_CAPS_IFH_AT);
    targets[i].ma_caps = qosea_caps_u16(e, QOSEA_CAPS_ID_AT) == QOSEA_CAPS_ID_EGRESS ? 1 : 0;
  }

  char err_buf[QOS_CLIENT_ERR_STR_SIZE] = {};
  qos_client_init_data_result dl{};
  dl.status_array = status.data();
  dl.err_buf = err_buf;
  const uint32_t bulk =
      static_cast<uint32_t>(qos_client_process_init_data(init_ptrs.data(), refs.data(), targets.data(), count, 0, &dl));
  // A download result shorter than the batch cannot be trusted entry by entry.
  const bool dl_ok = bulk == 0 && dl.pmaphd != nullptr && dl.count >= count;

  const uint32_t max_in = syspro_qosea_get_max_intfs_per_lc_with_ing_policies();
  const uint32_t max_out = syspro_qosea_get_max_intfs_per_lc_with_eg_policies();
  const bool dual = syspro_qosea_get_is_dual_policy_supported() != 0;
  uint32_t ok_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    e = entries[i];
    const uint32_t msg_ifh = qosea_caps_u32(e, QOSEA_CAPS_IFH_AT);
    ifhs[i] = msg_ifh;
    if (dpa_qosea_is_cem_interface(msg_ifh)) {
      cem[i] = msg_ifh;
      ifhs[i] = dpa_qosea_cem_internal_ifh_get(msg_ifh);
    }
    const uint16_t caps = qosea_caps_u16(e, QOSEA_CAPS_ID_AT);
    dirs[i] = caps == QOSEA_CAPS_ID_EGRESS ? 1 : caps == QOSEA_CAPS_ID_INGRESS ? 0 : 2;
    if (bulk != 0 || status[i] != 0 || !dl_ok) {
      status[i] = status[i] != 0 ? status[i] : bulk != 0 ? bulk : QOSEA_NULL_POINTER;
      QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_27, i, status[i], bulk);
      if (status[i] == kModInProgress && o->resync_end_received == 0 && o->im_resync_retry != 1) o->im_resync_retry = 1;
      continue;
    }
    uint32_t dir = 0;
    if (dpa_qosea_im_caps_2_dir(caps, &dir) != 0) {
      QOSEA_DBG(ERR, __LINE__, "Received unsupported direction in CAPS ADD message idx %u ifh 0x%x im caps 0x%x", i,
                msg_ifh, caps);
      QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_29, i, msg_ifh, caps);
      status[i] = QOSEA_INVALID_INPUT;
      continue;
    }
    if ((dir == 0 && o->num_policies_in >= max_in) || (dir == 1 && o->num_policies_out >= max_out)) {
      QOSEA_DBG(ERR, __LINE__,
                "Total number of policies applied on the LC (%d ingress and %d egress) is already >= max allowed (%d "
                "ingress and %d egress)",
                (int)o->num_policies_in, (int)o->num_policies_out, (int)max_in, (int)max_out);
      status[i] = QOSEA_POLICY_LIMIT;
      continue;
    }
    if ((status[i] = dpa_qosea_ifh_2_ea_intf_type(ifhs[i], &types[i])) != 0) continue;
    if (dnx_qosea_is_subif_type(types[i]) && o->board.subif_unsupp != 0 && dpa_is_hqos_enabled() == 0) {
      QOSEA_DBG(ERR, __LINE__, "SUBIF not supported for this platform: ifh 0x%x ea_intf_type %s direction %s", ifhs[i],
                dpa_qosea_ea_intf_type_str(types[i]), dpa_qosea_dir_str(dir));
      status[i] = QOSEA_SUBIF_UNSUPPORTED;
      continue;
    }
    mbr_info *info = nullptr;
    if (qosea_caps_u32(e, QOSEA_CAPS_REPL_TYPE_AT) == 1) {
      status[i] = dpa_qosea_mbr_info_process(ifhs[i], e, 0, nullptr, &mbrs[i], nullptr);
      if (status[i] != 0) {
        dpa_qosea_mbr_info_free(&mbrs[i]);
        continue;
      }
      info = &mbrs[i];
    }
    const uint64_t pmaphd = reinterpret_cast<uint64_t>(dl.pmaphd[i]);
    if (dual && dir == 1) {
      dual_handled[i] = true;
      const qos_client_multi_policy *mp = dl.multi_policy != nullptr ? &dl.multi_policy[i] : nullptr;
      if (mp != nullptr && mp->count != 0 && mp->policies != nullptr)
        status[i] = dpa_qosea_multi_caps_add(
            ifhs[i], msg_ifh, types[i], copies[i].data(), copies[i].data(), targets[i].ma_caps, pmaphd,
            dl.policy_names != nullptr ? dl.policy_names[i] : nullptr, &mp->policies[0], info, err_buf);
      else
        status[i] = dpa_qosea_single_caps_add(ifhs[i], msg_ifh, types[i], copies[i].data(), &targets[i], pmaphd, info,
                                              &marking[i], err_buf);
    } else {
      dpa_qosea_pol_type_info z{};
      status[i] = dpa_qosea_caps_add(ifhs[i], cem[i], types[i], dir, copies[i].data(), &targets[i], pmaphd, info, &z);
    }
    if (info != nullptr) {
      // The reply carries the member statuses; the rest of the member information goes now.
      mbr_status[i] = reinterpret_cast<int32_t *>(info->status);
      free(info->attr);
      info->attr = nullptr;
    }
    if (status[i] != 0) {
      QOSEA_DBG(ERR, __LINE__, "Caps add on ifh 0x%x failed, error %s", ifhs[i], cerr_strerror(status[i]));
      QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_add_31, i, ifhs[i], dir, status[i]);
      if (o->resync_end_received == 0) {
        const char *name = interface_name(msg_ifh, 0);
        QOSEA_SYSLOG(im_caps_resync_failure, name != nullptr ? name : "", ifhs[i], dir_word(dir),
                     cerr_strerror(status[i]));
      }
    } else {
      ++ok_count;
      if (dir == 1)
        ++o->num_policies_out;
      else
        ++o->num_policies_in;
    }
  }
  QOSEA_TRC_EVT(qosea::tp::caps_process_caps_add_16, count, ok_count, bulk);

  if (bulk == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      if (status[i] == 0 || dual_handled[i]) continue;
      // Nothing to give back for an entry the client did not download.
      if (!dl_ok || dl.pmaphd[i] == nullptr) continue;
      const char *name = reinterpret_cast<const char *>(copies[i].data() + QOSEA_INIT_DATA_POLICY_NAME);
      int rc = qos_client_free_policy(name, &targets[i], err_buf);
      if (rc != 0)
        QOSEA_DBG(ERR, __LINE__, "qos client free policy failed, error: %s, error str: %s, policy_name: %s, ifh : 0x%x",
                  cerr_strerror(static_cast<uint32_t>(rc)), err_buf, name, ifhs[i]);
    }
  }

  if (ok_count != 0)
    dpa_qosea_caps_add_notify_remote(count, ifhs.data(), cem.data(), status.data(), dirs.data(), types.data(),
                                     reinterpret_cast<uint8_t(*)[176]>(copies.data()), targets.data(), marking.data());

  std::vector<uint32_t> reply_ifhs(ifhs);
  for (uint32_t i = 0; i < count; ++i)
    if (cem[i] != 0) reply_ifhs[i] = cem[i];
  const uint8_t *last = entries[count - 1];
  uint8_t reply[IMC_EA_REPLY_SIZE] = {};
  const uint16_t type = 26;
  memcpy(reply, &type, 2);
  memcpy(reply + 4, &o->caps_cb_id, 4);
  const uint32_t *ifp = reply_ifhs.data();
  memcpy(reply + 8, &ifp, sizeof ifp);
  const uint16_t w24 = qosea_caps_u16(last, QOSEA_CAPS_W24_AT), lcaps = qosea_caps_u16(last, QOSEA_CAPS_ID_AT);
  memcpy(reply + 16, &w24, 2);
  memcpy(reply + 18, &lcaps, 2);
  const uint32_t *sp = status.data();
  memcpy(reply + 48, &sp, sizeof sp);
  if (qosea_caps_u32(last, QOSEA_CAPS_REPL_TYPE_AT) == 1) {
    int32_t **mp = mbr_status.data();
    memcpy(reply + 56, &mp, sizeof mp);
  }
  int rc = imc_ea_notif_reply(static_cast<imc_conn *>(o->caps_chan), count, reply);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "imc caps add failed with error %s", cerr_strerror(static_cast<uint32_t>(rc)));

  if (o->compare_counts != 0 &&
      (o->saved_num_policies_in != o->num_policies_in || o->saved_num_policies_out != o->num_policies_out)) {
    QOSEA_DBG(CAPS, __LINE__, "Number of input polices old: %d, Number of output polices old: %d",
              (int)o->saved_num_policies_in, (int)o->saved_num_policies_out);
    o->compare_counts = 0;
    o->saved_num_policies_in = 0;
    o->saved_num_policies_out = 0;
  }

  for (uint32_t i = 0; i < count; ++i)
    if (mbrs[i].mbr_ifh != nullptr || mbrs[i].status != nullptr) dpa_qosea_mbr_info_free(&mbrs[i]);
  free_download(dl, count);
}
