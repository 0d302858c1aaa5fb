// The interface manager's statistics requests (data-path control messages): get the statistics of one
// interface, clear them, clear everything; and the visit of an interface's local instances, NPU by NPU under
// that NPU's lock, with the gather and clear of one instance.
#include "qosea_dpc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_remote_stats.h"
#include "qosea_hw.h"
#include "qosea_stats_fill.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kEgress = 1;

// Command record and parameter block of a DPC message.
constexpr uint32_t kRecMin = 512;
constexpr uint32_t kLenAt = 0, kCountAt = 12, kIfhAt = 20, kTagAt = 26, kTypeAt = 492, kParamLenAt = 496,
                   kParamAt = 504;
constexpr uint32_t kParamMin = 60;
constexpr uint32_t kPIntfType = 4, kPCaps = 8, kPCmd = 12, kPUlIfh = 16, kPSpi = 20, kPSpiEnd = 56,
                   kPCounterSet = 56;
constexpr uint32_t kParamWords[] = {0, 4, 8, 12, 16, 56};
constexpr uint32_t kCmdGet = 0, kCmdClear = 1, kCmdClearAll = 5;
constexpr uint8_t kDataFlags = 6;
constexpr uint32_t kRespHdr = 16, kRespBagAt = 12, kRespLenAt = 4;

template <class T>
T rd(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void wr(uint8_t *p, T v) {
  memcpy(p, &v, sizeof v);
}

const char *dir_name(uint32_t d) { return d == kEgress ? "egress" : "ingress"; }

// The parameters of a get or clear, checked and in host order; or the refusal.
struct dpc_params {
  uint32_t direction = 0;
  uint32_t cmd_code = 0;
  uint32_t ul_ifh = 0;
  uint32_t counter_set = 0;
};

// A block shorter than its last word counts as missing: nothing is read past what the message gave.
uint8_t *params_of(const uint8_t *cmd) {
  const uint64_t len = rd<uint64_t>(cmd + kParamLenAt);
  auto *p = rd<uint8_t *>(cmd + kParamAt);
  if (len == 0 || p == nullptr || len < kParamMin) {
    QOSEA_DBG(ERR, 2389, "dpc params input length is zero");
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_no_params);
    return nullptr;
  }
  return p;
}

uint32_t parse_params(uint32_t ifh, uint8_t *p, dpc_params *out) {
  for (uint32_t at : kParamWords) wr<uint32_t>(p + at, ntohl(rd<uint32_t>(p + at)));
  if (rd<uint32_t>(p + kPIntfType) != 1) {
    QOSEA_DBG(ERR, 2419, "ifh 0x%x : stats req intf type is not type default", ifh);
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_intf_type, ifh);
    return QOSEA_UNSUPPORTED_REQ;
  }
  const uint32_t caps = rd<uint32_t>(p + kPCaps);
  const uint32_t err = dpa_qosea_ma_caps_type_2_dir(caps, &out->direction);
  if (err != 0) {
    QOSEA_DBG(ERR, 2430, "Received dpc for unsupported caps_type %u", caps);
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_caps, caps);
    return err;
  }
  out->cmd_code = rd<uint32_t>(p + kPCmd);
  out->ul_ifh = rd<uint32_t>(p + kPUlIfh);
  out->counter_set = rd<uint32_t>(p + kPCounterSet) == 0 ? 1 : 0;
  return 0;
}

void send_reply(const uint32_t *ifh, uint16_t tag, uint32_t kind, const uint32_t *result, imc_dpc_data *data) {
  const imc_ea_dpc_reply reply{oper_ctx.caps_cb_id, 0, ifh, 0, tag, kind, result, data};
  const int rc = imc_ea_dpc(static_cast<imc_conn *>(oper_ctx.caps_chan), &reply, 1);
  if (rc == 0) return;
  if (kind == 0) {
    QOSEA_DBG(ERR, 2526, "imc ea dpc failed in fill stats. Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_reply_stats, rc);
  } else {
    QOSEA_DBG(ERR, 2950, "ifh 0x%x : imc dpc distribute failed with error in clear stats, Err=%s", *ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_reply_clear, *ifh, rc);
  }
}

// The reply data of a bag: flags 6, one length, one response of the bag behind a 12-byte header.
struct reply_data {
  imc_dpc_data data{};
  uint64_t *lens = nullptr;
  void **ptrs = nullptr;
  uint8_t *resp = nullptr;
  ~reply_data() {
    free(lens);
    free(ptrs);
    free(resp);
  }
  uint32_t fill(const void *bag, uint32_t bag_len) {
    data.flags = kDataFlags;
    lens = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
    if (lens == nullptr) {
      QOSEA_DBG(ERR, 2461, "failed to allocate imc_dpc_data data_len_array (%zd bytes)", sizeof(uint64_t));
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_len, sizeof(uint64_t));
      return QOSEA_NO_MEMORY;
    }
    ptrs = static_cast<void **>(calloc(1, sizeof(void *)));
    if (ptrs == nullptr) {
      QOSEA_DBG(ERR, 2472, "failed to allocate imc_dpc_data in data_ptr_array (%zd bytes)", sizeof(void *));
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_ptr, sizeof(void *));
      return QOSEA_NO_MEMORY;
    }
    const size_t size = static_cast<size_t>(bag_len) + kRespHdr;
    resp = static_cast<uint8_t *>(calloc(1, size));
    if (resp == nullptr) {
      QOSEA_DBG(ERR, 2483,
                "calloc failed for stats_resp:  (sizeof(qos_ma_stats_resp_st) + bag_size_32) = %zd bytes", size);
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_resp, size);
      return QOSEA_NO_MEMORY;
    }
    wr<uint32_t>(resp + kRespLenAt, bag_len);
    if (bag_len != 0) memcpy(resp + kRespBagAt, bag, bag_len);
    for (uint32_t at : {0u, 4u, 8u}) wr<uint32_t>(resp + at, htonl(rd<uint32_t>(resp + at)));
    lens[0] = size;
    ptrs[0] = resp;
    data.data_len_array = lens;
    data.data_ptr_array = ptrs;
    return 0;
  }
};

void print_spi_name(uint32_t ifh, const uint8_t *p) {
  char spi[kPSpiEnd - kPSpi + 1];
  memcpy(spi, p + kPSpi, kPSpiEnd - kPSpi);
  spi[sizeof spi - 1] = '\0';
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x spi_name %s", ifh, spi);
}

void process_dpc_stop(uint32_t index, uint32_t off, uint32_t rec_len, uint32_t len) {
  QOSEA_DBG(ERR, __LINE__, "DPC command %u at offset %u: record of %u bytes does not fit the message of %u bytes",
            index, off, rec_len, len);
  QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_bad_record, index, off, rec_len, len);
}

}  // namespace

void dpa_qosea_process_dpc(void *batch, uint32_t len) {
  auto *msg = static_cast<uint8_t *>(batch);
  if (msg == nullptr || len < kRecMin) {
    process_dpc_stop(0, 0, 0, len);
    return;
  }
  const uint32_t count = rd<uint32_t>(msg + kCountAt);
  uint32_t off = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t rec_len = len - off >= kRecMin ? rd<uint32_t>(msg + off + kLenAt) : 0;
    if (rec_len < kRecMin || rec_len > len - off) {
      process_dpc_stop(i, off, rec_len, len);
      return;
    }
    uint8_t *cmd = msg + off;
    const uint32_t type = rd<uint32_t>(cmd + kTypeAt);
    if (type == kCmdGet) {
      dpa_qosea_process_get_stats_req(cmd);
    } else if (type == kCmdClear) {
      dpa_qosea_process_clear_stats_req(cmd);
    } else if (type == kCmdClearAll) {
      dpa_qosea_process_clear_stats_all();
    } else {
      QOSEA_DBG(ERR, 3085, "Got unsupported DPC type %u", type);
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_type, type);
    }
    off += rec_len;
    if (off == len) {
      if (i + 1 < count) process_dpc_stop(i + 1, off, 0, len);
      return;
    }
  }
}

void dpa_qosea_process_get_stats_req(uint8_t *cmd) {
  const uint32_t req_ifh = rd<uint32_t>(cmd + kIfhAt);
  const uint16_t tag = rd<uint16_t>(cmd + kTagAt);
  uint32_t result = 0;
  reply_data rd_;
  void *bag = nullptr;
  uint32_t bag_len = 0;
  uint8_t *p = params_of(cmd);
  if (p == nullptr) {
    result = QOSEA_UNSUPPORTED_REQ;
  } else {
    uint32_t ifh = req_ifh, cem_ifh = 0;
    if (dpa_qosea_is_cem_interface(req_ifh) != 0) {
      ifh = dpa_qosea_cem_internal_ifh_get(req_ifh);
      cem_ifh = req_ifh;
    }
    uint32_t bundle = 0;
    dpc_params prm;
    result = dpa_qosea_pm_is_bundle(ifh, &bundle);
    if (result == 0) result = parse_params(ifh, p, &prm);
    // Raw records are the collector's; a request is answered with a bag only.
    if (result == 0 && prm.cmd_code == QOSEA_STATS_CMD_RAW) result = QOSEA_UNSUPPORTED_REQ;
    if (result == 0) {
      print_spi_name(ifh, p);
      result = dpa_qosea_common_fill_stats(ifh, cem_ifh, prm.ul_ifh, prm.direction, prm.cmd_code, 1, &bag_len, &bag,
                                           prm.counter_set, nullptr);
    }
    if (result == 0) result = rd_.fill(bag, bag_len);
  }
  send_reply(&req_ifh, tag, 0, &result, &rd_.data);
  free(bag);
}

void dpa_qosea_process_clear_stats_req(uint8_t *cmd) {
  const uint32_t ifh = rd<uint32_t>(cmd + kIfhAt);
  const uint16_t tag = rd<uint16_t>(cmd + kTagAt);
  uint32_t result = 0;
  uint8_t *p = params_of(cmd);
  if (p == nullptr) {
    result = QOSEA_UNSUPPORTED_REQ;
  } else {
    uint32_t bundle = 0;
    dpc_params prm;
    result = dpa_qosea_pm_is_bundle(ifh, &bundle);
    if (result == 0) result = parse_params(ifh, p, &prm);
    if (result == 0) result = dpa_qosea_common_process_clear_stats_req(ifh, prm.direction, prm.cmd_code, 1);
  }
  send_reply(&ifh, tag, 1, &result, nullptr);
}

void dpa_qosea_process_clear_stats_all(void) {
  uint32_t rc = 0;
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64; npu++) {
    npu_ctx *ctx = nullptr;
    // Without an NPU's context nothing more is cleared, remote interfaces included.
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx) != 0 || ctx == nullptr) return;
    qosea_npu_lock lock(ctx);
    if (!lock.held()) return;
    if_qos *next = nullptr;
    for (if_qos *rec = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); rec != nullptr && rc == 0; rec = next) {
      next = rec->ll_next;
      if (rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) continue;
      rc = dpa_qosea_common_process_clear_stats_req(rec->ifh, rec->direction, QOSEA_STATS_CMD_INTF, 1);
    }
    if (rc != 0) break;
  }
  rc = dpa_qosea_remote_stats_clear_all();
  QOSEA_DBG(STATS, 3030, "cleared stats rc %x ", rc);
}

// ---- Instances of an interface ----

namespace {

bool non_bundle_type(uint32_t t) {
  return t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_L2_MAIN_IF ||
         t == DNX_QOSEA_L2_SUB_IF;
}
bool bundle_type(uint32_t t) {
  return t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF ||
         t == DNX_QOSEA_L2_BUNDLE_IF;
}

uint32_t visit_mask(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn, const char *pname,
                    gather_ctx *g, uint64_t mask) {
  uint32_t rc = 0;
  for (uint32_t npu = 0; npu < 64; npu++) {
    if (((mask >> npu) & 1) == 0) continue;
    npu_ctx *ctx = nullptr;
    const uint32_t err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    qosea_npu_lock lock(ctx);
    if (!lock.held()) return lock.result();
    rc = fn(ifh, ul_ifh, ctx, direction, pname, g, 0);
    if (rc != 0)
      QOSEA_DBG(ERR, 2250, "callback on this ifh 0x%x ul_ifh 0x%x failed reason: %s", ifh, ul_ifh,
                cerr_strerror(rc));
  }
  return rc;
}

// The bundle record of one NPU, then on egress each member of that NPU.
uint32_t visit_bundle_npu(dpa_qosea_bndl_ctx *b, uint32_t npu, npu_ctx *ctx, uint32_t direction, intf_func fn,
                          const char *pname, gather_ctx *g) {
  uint32_t rc = fn(b->bndl_ifh, 0, ctx, direction, pname, g, 0);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2307, "callback failed on bundle ifh 0x%x. Err: %s", b->bndl_ifh, cerr_strerror(rc));
    return rc;
  }
  if (direction != kEgress) return 0;
  oper_npu_ctx *octx = nullptr;
  rc = dpa_qosea_oper_npu_context_get(static_cast<uint8_t>(npu), &octx);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: no operational context of npu %u. Err: %s", b->bndl_ifh, npu,
              cerr_strerror(rc));
    return rc;
  }
  if (b->npu == nullptr || b->npu[npu].member_array == nullptr) return 0;
  const bundle_npu_ctx &bn = b->npu[npu];
  const uint32_t slots = std::min<uint32_t>(bn.max_mbr_idx, dnx_qosea_lag_profile.max_members);
  uint32_t first = 1;
  for (uint32_t i = 0; i < slots; i++) {
    const uint32_t mbr = bn.member_array[i].mbr_ifh;
    if (mbr == 0) continue;
    rc = fn(b->bndl_ifh, mbr, ctx, kEgress, pname, g, first);
    first = 0;
    if (rc != 0) {
      QOSEA_DBG(ERR, 2340, "callback on bundle mbr ifh 0x%x ul_ifh 0x%x failed reason: %s", b->bndl_ifh, mbr,
                cerr_strerror(rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace

uint32_t dpa_qosea_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                     const char *policy_name, gather_ctx *gctx) {
  if (fn == nullptr) {
    QOSEA_DBG(ERR, 2193, "Invalid input: ifh 0x%x ul_ifh 0x%x dir %s intf_func %p gather_ctx %p) ", ifh, ul_ifh,
              dir_name(direction), reinterpret_cast<void *>(fn), (void *)gctx);
    QOSEA_TRC_ERR(qosea::tp::stats_err_intf_manage_no_fn, ifh, ul_ifh, direction, gctx);
    return QOSEA_NULL_POINTER;
  }
  uint32_t type = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  if (err != 0) return err;
  if (non_bundle_type(type) || (bundle_type(type) && ul_ifh != 0)) {
    uint64_t mask = 0;
    err = dpa_qosea_ifh_2_npu_mask(bundle_type(type) ? ul_ifh : ifh, &mask);
    if (err != 0) return err;
    return visit_mask(ifh, ul_ifh, direction, fn, policy_name, gctx, mask);
  }
  dpa_qosea_bndl_ctx *b = nullptr;
  err = dpa_qosea_bndl_ctx_find(ifh, &b, nullptr);
  if (err != 0 && direction == kEgress && syspro_qosea_get_is_rm_in_sdk() != 0) {
    dpa_qosea_pol_type_info mark{};
    mark.marking = 1;
    err = dpa_qosea_bndl_ctx_find(ifh, &b, &mark);
  }
  if (err == 0 && b == nullptr) err = QOSEA_BUNDLE_NO_CTX;
  if (err != 0) {
    QOSEA_DBG(ERR, 2276, "ifh 0x%x: dpa_qosea_bndl_ctx_find failed.  Err=%s", ifh, cerr_strerror(err));
    return err;
  }
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64; npu++) {
    if (((b->npu_mask >> npu) & 1) == 0) continue;
    npu_ctx *ctx = nullptr;
    err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    {
      qosea_npu_lock lock(ctx);
      if (!lock.held()) return lock.result();
      err = visit_bundle_npu(b, npu, ctx, direction, fn, policy_name, gctx);
    }
    if (err != 0) return err;
  }
  return 0;
}

// ---- Gather of one instance ----

namespace {

struct copy_walk {
  platform_stats_entry *platform_stats;
  if_qos *rec;
  uint32_t no_voq;
  uint32_t counter_set;
  uint32_t first;
};

bool has_marking(const dpa_qosea_pol_type_info &k) { return k.marking == 1; }
bool has_queueing(const dpa_qosea_pol_type_info &k) { return k.queueing == 1; }

bool name_differs(const if_qos *rec, const char *pname) {
  return rec != nullptr && strncmp(rec->policy_name, pname, sizeof rec->policy_name) != 0;
}

}  // namespace

uint32_t dpa_qosea_copy_stats_from_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                             const char *policy_name, gather_ctx *g, uint32_t first_member) {
  if (ctx == nullptr || g == nullptr || g->platform_stats == nullptr) return QOSEA_INVALID_INPUT;
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  const bool named = policy_name != nullptr && policy_name[0] != '\0';
  dpa_qosea_pol_type_info mark{}, queue{};
  const dpa_qosea_pol_type_info *key = nullptr;
  if (direction == kEgress) {
    qos_ea_get_policy_type_and_info(ifh, 0, direction, &mark, &queue);
    if (has_marking(mark) && !has_queueing(queue)) {
      key = &mark;
      if (!sdk) g->copy_enabled = 0;
    } else {
      key = &queue;
    }
  }
  if_qos *rec = nullptr;
  uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, key);
  if (err != 0) return err;
  if (rec != nullptr && (rec->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_A) != 0) return QOSEA_INCONSISTENT_DB;
  if (direction == kEgress && g->counter_set == 0 && named && name_differs(rec, policy_name)) return 0;
  if (sdk && (named ? (rec == nullptr || name_differs(rec, policy_name)) : rec == nullptr)) {
    mark.marking = 1;
    err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, &mark);
    if (err != 0) return err;
  }
  if (rec == nullptr) {
    QOSEA_DBG(STATS, 2056, "ifh 0x%x ul_ifh 0x%x: Couldn't find if_qos in npu %u dir %s", ifh, ul_ifh, ctx->npu_id,
              dir_name(direction));
    return QOSEA_NO_MBR_IF_QOS;
  }
  if (sdk && named && name_differs(rec, policy_name)) {
    QOSEA_DBG(STATS, __LINE__, "Couldn't find pname");
    return QOSEA_NO_MBR_IF_QOS;
  }
  if (g->num_classes == 0) {
    g->policy_data = reinterpret_cast<void *>(rec->pdatahd);
    g->num_classes = rec->num_classes + 1;
  }
  if (g->copy_enabled == 0) return 0;
  const uint32_t slots = qosea_stats_class_slots();
  const uint32_t ts_at = rec->max_hierarchy < slots ? rec->max_hierarchy : 0;
  const uint64_t kept_ts = g->platform_stats[ts_at].stats.queue_ts;
  copy_walk w{g->platform_stats, rec, (ul_ifh != 0 && g->use_ul_ifh == 0) ? 1u : 0u, g->counter_set, first_member};
  err = dpa_qosea_class_list_walk(rec, dpa_qosea_copy_class_stats_walk_fn, &w);
  if (ul_ifh != 0 && syspro_qosea_get_is_timestamp_supported() != 0 && kept_ts != 0 &&
      kept_ts < g->platform_stats[ts_at].stats.queue_ts)
    g->platform_stats[ts_at].stats.queue_ts = kept_ts;
  if (err != 0) {
    QOSEA_DBG(ERR, 2143, "ifh 0x%x ul_ifh 0x%x: unable to copy stats to platform_stats[], npu %u", ifh, ul_ifh,
              ctx->npu_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_classes, ifh, ul_ifh, ctx->npu_id);
  }
  return err;
}

uint32_t dpa_qosea_copy_class_stats_walk_fn(class_info *cls, void *user) {
  auto *w = static_cast<copy_walk *>(user);
  if (cls == nullptr || w == nullptr) return QOSEA_INVALID_INPUT;
  // A class id the gathered array has no record for is never indexed.
  if (cls->class_id >= qosea_stats_class_slots()) {
    QOSEA_DBG(ERR, __LINE__, "invalid class stats cid (%u)", cls->class_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_bad_cid, cls->class_id);
    return QOSEA_INVALID_INPUT;
  }
  class_info_stats *since = nullptr, *cum = nullptr;
  const uint32_t err = dpa_qosea_class_stats_blocks(cls, &since, &cum);
  if (err != 0) return err;
  const if_qos *rec = w->rec;
  platform_stats_entry &e = w->platform_stats[cls->class_id];
  dpa_qosea_common_copy_add_stats(rec->ifh, rec->ul_ifh, rec->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(rec),
                                  rec->direction, rec->ea_intf_type, cls->class_id,
                                  static_cast<int32_t>(cls->queue_id), w->counter_set == 1 ? cum : since, &e.stats,
                                  w->first);
  e.class_word = cls->service_rate.value;
  e.voq = (rec->direction == kEgress && w->no_voq == 0)
              ? static_cast<int32_t>(rec->voq_base + dpa_qosea_get_queues_offset(cls->queue_id))
              : -1;
  return 0;
}

// ---- Clear of one instance ----

namespace {

struct clear_walk {
  if_qos *rec;
  uint32_t first_err;
};

}  // namespace

uint32_t dpa_qosea_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                         const char *, gather_ctx *, uint32_t) {
  if (direction != kEgress) return dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, nullptr);
  dpa_qosea_pol_type_info mark{}, queue{};
  qos_ea_get_policy_type_and_info(ifh, 0, direction, &mark, &queue);
  uint32_t mrc = 0, qrc = 0;
  if (has_marking(mark) && syspro_qosea_get_is_rm_in_sdk() != 0) {
    mrc = dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, &mark);
    QOSEA_DBG(STATS, __LINE__, "Done clearing marking stats on ifh 0x%x rc 0x%x", ifh, mrc);
  }
  if (!has_marking(mark) && !has_queueing(queue)) {
    QOSEA_DBG(STATS, 2829, "Couldn't find policy for interface 0x%x ul_ifh 0x%x in npu %u DB dir %s err=%s", ifh,
              ul_ifh, ctx != nullptr ? ctx->npu_id : 0, dir_name(direction), cerr_strerror(QOSEA_NO_POLICY));
    return QOSEA_NO_POLICY;
  }
  if (has_queueing(queue)) {
    qrc = dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, &queue);
    QOSEA_DBG(STATS, __LINE__, "Done clearing queuing stats on ifh 0x%x rc 0x%x", ifh, qrc);
  }
  return qrc != 0 ? qrc : mrc;
}

uint32_t dpa_qosea_clear_stats_interface_helper(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                                const dpa_qosea_pol_type_info *key) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  if_qos *rec = nullptr;
  const uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, key);
  if (err != 0 || rec == nullptr) {
    QOSEA_DBG(STATS, 2750, "Couldn't find interface 0x%x ul_ifh 0x%x in npu %u DB dir %s err=%s", ifh, ul_ifh,
              ctx->npu_id, dir_name(direction), cerr_strerror(err));
    return err;
  }
  clear_walk w{rec, 0};
  dpa_qosea_class_list_walk(rec, dpa_qosea_clear_class_stats, &w);
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  if (sdk && (rec->direction != kEgress || rec->marking == 1) && rec->num_classes != rec->num_policer)
    dpa_qosea_ofa_match_stats_clear(rec);
  uint32_t vrc = 0;
  if (direction == kEgress && rec->voq_base != 0) {
    uint8_t npu = 0, core = 0;
    dpa_qosea_voq_to_npu_core(ul_ifh != 0 ? ul_ifh : ifh, rec->voq_base, &npu, &core);
    vrc = sdk ? dpa_qosea_ofa_voq_stats_read(rec->voq_base, npu, core, nullptr, 1, 1, nullptr)
              : static_cast<uint32_t>(srm_dpa_dpc_voq_stats_clear(rec->voq_base, npu, core, 0));
  }
  // A policer that could not be cleared is the answer, even when the queues were.
  return w.first_err != 0 ? w.first_err : vrc;
}

uint32_t dpa_qosea_clear_class_stats(class_info *cls, void *user) {
  auto *w = static_cast<clear_walk *>(user);
  if (cls == nullptr || w == nullptr || w->rec == nullptr) return 0;
  class_info_stats *since = nullptr, *cum = nullptr;
  if (dpa_qosea_class_stats_blocks(cls, &since, &cum) == 0 && since != nullptr) memset(since, 0, 344);
  uint32_t rc = 0;
  if (syspro_qosea_get_is_rm_in_sdk() != 0) {
    if ((cls->mqc_action & 0x20) != 0) {
      uint64_t reading[QOSEA_POLICER_READING_WORDS] = {};
      uint64_t ts = 0;
      rc = dpa_qosea_ofa_class_policer_stats_read(w->rec, cls, reading, &ts, 1);
    }
  } else if (cls->policer_id_slot != nullptr &&
             (syspro_config_get_is_platform_centralized() == 0 || dpa_qosea_is_tcam_based_npu() != 0 ||
              cls->policer_id != 0)) {
    rc = dpa_qosea_common_stats_clear(27, w->rec->npu_id, &cls->pol_stats_key);
  }
  if (rc != 0 && w->first_err == 0) w->first_err = rc;
  dpa_qosea_ecn_stats_clear(w->rec, cls);
  return 0;
}

void dpa_qosea_ecn_stats_clear(if_qos *rec, class_info *cls) {
  if (rec == nullptr || cls == nullptr || cls->ecn == 0 || dpa_is_ecn_marking_stats_enabled() == 0) return;
  const ofa::object<dpa_ecntxstats> o_owner;
  dpa_ecntxstats *o = o_owner.get();
  if (o == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "dpa_ecntxstats_ctor failed ifh 0x%x", rec->ifh);
    return;
  }
  uint32_t port = 0;
  int rc = 0;
  if (bundle_type(rec->ea_intf_type) || rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) {
    uint16_t spa = 0, mbr = 0;
    rc = ifh_2_spa_id(rec->ifh, &spa, &mbr);
    port = spa;
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed ifh 0x%x err=%s", rec->ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_spa, rec->npu_id, rec->ifh, rc);
    }
  } else {
    uint32_t unit = 0;
    rc = ifh_2_port_id(rec->ifh, &unit, &port);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_port_id failed ifh 0x%x err=%s", rec->ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_port, rec->npu_id, rec->ifh, rc);
    }
  }
  if (rc == 0) {
    const dpa_ecntxstats_key k{(static_cast<uint64_t>(port) << 32) | rec->npu_id, cls->queue_id, rec->npu_id, {}};
    uint64_t hdl = 0;
    rc = dpa_ecntxstats_set_key(o, k);
    if (rc == 0) rc = dpa_ecntxstats_get(o);
    if (rc == 0) rc = dpa_ecntxstats_get_hdl(o, &hdl);
    if (rc == 0) rc = srm_dpa_dpc_stats_clear(56, rec->npu_id, hdl, 0);
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "ECN stats clear failed ifh 0x%x queue %u err=%s", rec->ifh, cls->queue_id,
                cerr_strerror(static_cast<uint32_t>(rc)));
  }
}
