// TM start-up, cached platform queries and bandwidth update (see qosea_tm.h). Runs on the event thread only; the
// caches are plain process words.
#include "qosea_tm.h"

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_codes.h"
#include "qosea_log.h"
#include "qosea_tp.h"

extern "C" {
// Holds 4096 until dpa_qosea_tm_init runs, which may lower it to 63, so a reader that comes before
// start-up sees the larger ratio.
int32_t DNX_QOSEA_MAX_WEIGHT_RATIO = 4096;
}

namespace {

constexpr int32_t kHqosWeightRatio = 63;
// The CPU port's queues whose statistics objects start-up makes, in this order, and the object kind of the key.
constexpr uint32_t kCpuVoqs[] = {32, 24, 0, 1, 2, 3};
constexpr uint32_t kCpuStatsKind = 28;
// A create failure after which no further creation can succeed.
constexpr uint32_t kTmStatsFatal = 0x4f9c005fu;
constexpr uint32_t kPeeringModel = 1;
// Cached in place of a model that could not be read: it is nonzero, so the cache counts as filled,
// and it differs from kPeeringModel, so the answer is no. A real model of 2 gives the same answer.
constexpr uint32_t kModelUnreadable = 2;
constexpr uint32_t kCosCount = 8;

// For this word and the next, 0 doubles as "not known yet", so a value that really is 0 is never
// cached.
uint8_t g_counter_mode;
uint8_t g_ingress_qos_model;
// The QPPB answers need their own known flags, because 0 is a valid final answer for them.
uint8_t g_qppb_range_known;
uint32_t g_qppb_max;
uint8_t g_qppb_support_known;
uint8_t g_qppb_supported;

// The global object (key 0); false when it cannot be read.
template <class Getter>
bool global_field(Getter get, uint32_t *value) {
  const ofa::object<dpa_global> g_owner;
  dpa_global *g = g_owner.get();
  if (g == nullptr) return false;
  dpa_global_set_key(g, 0u);
  // The getter runs only after a successful fetch. On failure the caller must not rely on *value
  // and picks its own fallback.
  const bool ok = dpa_global_get(g) == 0 && get(g, value) == 0;
  return ok;
}

// The TCAM type of the first NPU object; false (printed) when it cannot be read.
bool first_npu_tcam_type(uint32_t *type) {
  const ofa::object<dpa_npu> n_owner;
  dpa_npu *n = n_owner.get();
  if (n == nullptr) return false;
  dpa_npu_set_key(n, dpa_npu_key{0, 0});
  const int rc = dpa_npu_get_first(n);
  bool ok = rc == 0 && dpa_npu_get_tcam_type(n, type) == 0;
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "Failed to get first npu object, rc %d", rc);
  return ok;
}

// Makes one statistics object for a queue and NPU. The caller passes the same obj each time, so it
// is initialised again before the key is set. An object that already exists counts as success; any
// other failure is logged and its code returned, so that the caller can recognise the fatal one.
uint32_t cpu_stats_create(dpa_tmportstats *obj, uint32_t voq, uint32_t npu) {
  dpa_tmportstats_init(obj);
  dpa_tmportstats_set_key(obj, dpa_tmportstats_key{voq, kCpuStatsKind, npu, 0});
  // The 64-bit one matters: npu runs up to 63, and shifting a plain int that far is undefined. NPU
  // 33 gives a mask with only bit 33 set.
  dpa_tmportstats_set_npu_mask(obj, 1ull << npu);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmportstats_create(obj));
  if (rc == 0 || rc == DPA_RC_EXISTS) return 0;
  QOSEA_DBG(ERR, __LINE__, "tmportstats_create failed for cpu npu %d voq %d rc:%s", (int)npu, (int)voq,
            cerr_strerror(rc));
  QOSEA_TRC_ERR(qosea::tp::int_err_tm_cpu_stats_create, npu, voq, rc, __LINE__);
  return rc;
}

// Writes new_bw to the parent scheduler first, then to classes 0 to 7, and stops at the first
// error. Nothing already written is undone: if class 3 fails, the parent and classes 0 to 2 carry
// the new rate and classes 4 to 7 are not tried.
uint32_t schedulers_update(const dpa_tmport_key &key, uint32_t new_bw) {
  const ofa::object<dpa_schedtree> tree_owner;
  dpa_schedtree *tree = tree_owner.get();
  const ofa::object<dpa_tmcos> cos_owner;
  dpa_tmcos *cos = cos_owner.get();
  // Both objects are checked before the first write, so running out of memory here changes no
  // scheduler.
  uint32_t err = tree == nullptr || cos == nullptr ? QOSEA_NO_MEMORY : 0;
  if (err == 0) {
    dpa_schedtree_set_key(tree, key);
    dpa_schedtree_set_max_bw(tree, new_bw);
    err = static_cast<uint32_t>(dpa_schedtree_update(tree));
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_schedtree_update failed ifh 0x%x new bandwidth:%u Err:%s", key.intf, new_bw,
                cerr_strerror(err));
  }
  for (uint32_t c = 0; err == 0 && c < kCosCount; ++c) {
    dpa_tmcos_init(cos);
    dpa_tmcos_key ck{};
    ck.intf = key.intf;
    ck.aggr_intf = key.aggr_intf;
    ck.cos = c;
    dpa_tmcos_set_key(cos, ck);
    dpa_tmcos_set_max_bw(cos, new_bw);
    err = static_cast<uint32_t>(dpa_tmcos_update(cos));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmcos_update failed ifh 0x%x cos %u new bandwidth:%u Err:%s", key.intf, c, new_bw,
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_cos_update, key.intf, key.aggr_intf, c, err);
    }
  }
  return err;
}

}  // namespace

uint32_t dpa_qosea_tm_init(void) {
  // Any one of the three modes is enough to bring the ratio down from 4096 to 63.
  if (dpa_is_hqos_enabled() || platform_is_npu_in_native_mode() || dpa_is_physical_hqos_enabled())
    DNX_QOSEA_MAX_WEIGHT_RATIO = kHqosWeightRatio;
  const uint64_t mask = syspro_config_get_all_npu_mask();
  const ofa::object<dpa_tmportstats> obj_owner;
  dpa_tmportstats *obj = obj_owner.get();
  if (obj == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to construct the tmportstats object");
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_cpu_stats_ctor);
  }
  // Starting with stop set when there is no object keeps the loops below from passing a null
  // pointer on.
  bool stop = obj == nullptr;
  for (uint32_t voq : kCpuVoqs) {
    // Once stop is set, the remaining queues pass through without a create. Only kTmStatsFatal
    // sets it here; after other failures the next NPU is still tried. With mask 0x5, queue 32 is
    // made on NPUs 0 and 2, then queue 24 on both, and so on, 12 creates in all.
    for (uint32_t npu = 0; !stop && npu < 64; ++npu)
      if ((mask >> npu) & 1u) stop = cpu_stats_create(obj, voq, npu) == kTmStatsFatal;
  }
  QOSEA_TRC_EVT(qosea::tp::int_tm_init_done);
  return 0;
}

uint8_t dpa_qosea_get_counter_mode(void) {
  if (g_counter_mode != 0) return g_counter_mode;
  uint32_t profile = 0;
  g_counter_mode = global_field(dpa_global_get_stats_counter_profile, &profile) ? static_cast<uint8_t>(profile) : 0;
  return g_counter_mode;
}

int dpa_qosea_is_peering_acl_enabled(void) {
  if (g_ingress_qos_model == 0) {
    uint32_t model = 0;
    g_ingress_qos_model =
        global_field(dpa_global_get_ingress_qos_model, &model) ? static_cast<uint8_t>(model) : kModelUnreadable;
  }
  return g_ingress_qos_model == kPeeringModel ? 1 : 0;
}

uint32_t dpa_qosea_get_qppb_gos_group_max_value(void) {
  if (g_qppb_range_known) return g_qppb_max;
  uint32_t type = 0;
  // Returning before the known flag is set makes the next call query the NPU again; until then the
  // maximum is still its initial 0.
  if (!first_npu_tcam_type(&type)) return g_qppb_max;
  if (type == 2) g_qppb_max = 32;
  if (type == 3) g_qppb_max = 16;
  // Set for other TCAM types too, so their 0 becomes final and the NPU is not queried again.
  g_qppb_range_known = 1;
  return g_qppb_max;
}

int dpa_qosea_is_qppb_supported(void) {
  if (g_qppb_support_known) return g_qppb_supported;
  uint32_t type = 0;
  if (!first_npu_tcam_type(&type)) return g_qppb_supported;
  // The types accepted here must match those given a nonzero maximum in
  // dpa_qosea_get_qppb_gos_group_max_value.
  g_qppb_supported = type == 2 || type == 3 ? 1 : 0;
  g_qppb_support_known = 1;
  return g_qppb_supported;
}

// The port is read first in both modes, so a failed read returns its code before any scheduler or
// port speed is written.
uint32_t dpa_qosea_tm_intf_update(uint32_t aggr_intf, uint32_t ifh, uint32_t new_bw, int32_t sched_update) {
  dpa_tmport_key key{};
  key.intf = ifh;
  key.aggr_intf = aggr_intf;
  const ofa::object<dpa_tmport> port_owner;
  dpa_tmport *port = port_owner.get();
  if (port == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(port, key);
  uint32_t err = static_cast<uint32_t>(dpa_tmport_get(port));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tm_intf_get failed ifh 0x%x aggr_intf 0x%x Err:%s", ifh, aggr_intf,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_intf_get, ifh, aggr_intf, err);
  } else if (sched_update != 0) {
    // The port's speed stays: the schedulers carry the new rate.
    err = schedulers_update(key, new_bw);
  } else {
    uint32_t speed = 0;
    dpa_tmport_get_port_speed(port, &speed);
    if (speed != new_bw) {
      // The object still holds what the read returned, so it is initialised and keyed again before
      // the update, which then sets just the new speed.
      dpa_tmport_init(port);
      dpa_tmport_set_key(port, key);
      dpa_tmport_set_port_speed(port, new_bw);
      err = static_cast<uint32_t>(dpa_tmport_update(port));
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x current bandwidth:%d new bandwidth:%d Err:%s", ifh,
                  (int)speed, (int)new_bw, cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::int_err_tm_port_update, ifh, speed, new_bw, err);
      }
    }
  }
  return err;
}

// Any cache added to this file must be cleared here as well, and the ratio must go back to the
// same 4096 it is defined with, or one test's platform answers leak into the next.
void qosea_tm_reset_for_test(void) {
  g_counter_mode = 0;
  g_ingress_qos_model = 0;
  g_qppb_range_known = 0;
  g_qppb_max = 0;
  g_qppb_support_known = 0;
  g_qppb_supported = 0;
  DNX_QOSEA_MAX_WEIGHT_RATIO = 4096;
}
