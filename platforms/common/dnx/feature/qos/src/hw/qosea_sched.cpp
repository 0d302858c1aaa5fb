// Class and parent schedulers of an interface's TM port, and the inverse ratios (see qosea_sched.h). Every object
// goes through the NPU object client; each client object is released on every path.
#include "qosea_sched.h"

#include <string.h>

#include <algorithm>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_pfcwd.h"
#include "qosea_tp.h"

namespace {

constexpr int32_t k8pWeightRatio = 256;
constexpr uint32_t kSchedMain = 1;
constexpr uint32_t kSchedSub = 2;
// Written to a class scheduler that belongs to no LAG. Create and update use the same value, so an
// update without a parent restores the initial state.
constexpr uint32_t kNoLag = 0xFFFFFFFFu;
constexpr uint32_t kParentCos = QOSEA_COS_COUNT;  // names the parent scheduler in the failure traces

// Euclid's algorithm. A zero operand returns the other one, which lets callers start a running
// divisor at 0. For 12 and 18 the pair goes 18 and 12, 12 and 6, 6 and 0, giving 6.
uint64_t gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The lcm of the non-zero values; false when it does not fit 64 bits (the lcm of a prefix divides the whole one,
// so the running value overflows exactly when the result would).
bool lcm64(const uint64_t *v, size_t n, uint64_t *out) {
  // Zero doubles as "no value seen yet". For 4, 0, 6 the running value is 4, stays 4, then becomes
  // 4 / 2 * 6 = 12. If all values are zero the result is 0 and still a success.
  uint64_t l = 0;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] == 0) continue;
    if (l == 0) {
      l = v[i];
      continue;
    }
    // Dividing by the common divisor before multiplying keeps the intermediate value no larger
    // than the result, so an overflow here means that the lcm itself does not fit.
    if (__builtin_mul_overflow(l / gcd64(l, v[i]), v[i], &l)) return false;
  }
  *out = l;
  return true;
}

// Brings a ratio into 1 to big - 1. It expects r to be at most big, which the scaling in
// inverse_ratios guarantees, and big to be at least 2, which both callers ensure.
uint64_t clamp_ratio(uint64_t r, uint64_t big) {
  if (r == big) return big - 1;
  if (r == 0) return 1;
  return r;
}

// Inverse ratios of v (0 = unset, which takes `big`), scaled below `big`. The proportional form is used when the
// lcm would not fit: every value then reads largest / v as an exact fraction. round_half: the weights' (x + f/2)/f;
// clamp_all: the minimum bandwidths' clamp of every class even without scaling.
void inverse_ratios(uint64_t *v, size_t n, uint64_t big, bool round_half, bool clamp_all) {
  // With values 1 and 1000 and a limit of 256, the lcm is 1000 and so is the largest inverse. That
  // is above 256, so f becomes 1000 / 256 + 1 = 4. With rounding, 1 gives 1002 / 4 = 250, 1000
  // gives 3 / 4 = 0, raised to 1, and an unset value gives 258 / 4 = 64.
  uint64_t l = 0;
  const bool exact = lcm64(v, n, &l);
  uint64_t vmax = 0, vmin = 0;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] == 0) continue;
    vmax = std::max(vmax, v[i]);
    vmin = vmin == 0 ? v[i] : std::min(vmin, v[i]);
  }
  // Each inverse as num / den; m_num / m_den the largest inverse of a set value.
  using u128 = unsigned __int128;
  // The smallest value has the largest inverse, so it alone decides whether scaling is needed. The
  // wide type keeps the products of the limit, the denominator and the factor from overflowing.
  u128 m_num = 0, m_den = 1;
  if (vmin != 0) {
    m_num = exact ? l / vmin : vmax;
    m_den = exact ? 1 : vmin;
  }
  const bool scale = m_num > static_cast<u128>(big) * m_den;
  // Adding 1 makes f larger than the exact quotient, so the largest inverse lands below the limit.
  // Rounding can still push it back up: 1023 with a limit of 256 gives f = 4 and 1025 / 4 = 256,
  // which the clamp turns into 255.
  const u128 f = scale ? m_num / (m_den * big) + 1 : 1;
  const u128 half = round_half ? f / 2 : 0;
  for (size_t i = 0; i < n; ++i) {
    u128 num = big, den = 1;
    if (v[i] != 0) {
      num = exact ? l / v[i] : vmax;
      den = exact ? 1 : v[i];
    }
    const uint64_t r = static_cast<uint64_t>((num + half * den) / (den * f));
    // Without scaling, an unset weight stays at the limit itself, while an unset minimum bandwidth
    // is clamped to one below it.
    v[i] = scale || clamp_all ? clamp_ratio(r, big) : r;
  }
}

// Resolves an interface to the unit its port sits on, going through the parent for a
// sub-interface. An interface that is not physical yields unit 0 and success, so callers then
// address the first NPU.
uint32_t npu_of_interface(uint32_t ifh, uint32_t *unit_out) {
  uint32_t physical = 0, sub = 0;
  if (uint32_t rc = dpa_qosea_ifh_is_physical(ifh, &physical)) return rc;
  *unit_out = 0;
  if (!physical) return 0;
  uint32_t port = ifh;
  if (uint32_t rc = dpa_qosea_ifh_is_subintf(ifh, &sub)) return rc;
  if (sub)
    if (uint32_t rc = dpa_qosea_get_parent_ifh(ifh, &port)) return rc;
  uint8_t unit = 0;
  uint16_t pp_port = 0;
  if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(port, &unit, &pp_port)) return static_cast<uint32_t>(rc);
  *unit_out = unit;
  return 0;
}

bool parent_scheduler_in_use(uint32_t ifh) {
  return dpa_is_hqos_enabled() || dpa_qosea_is_etm_port(ifh) || dpa_is_physical_hqos_enabled();
}

// Step of the create: the parent scheduler. 0 with its handle, 17 when it exists, else the failure.
uint32_t parent_create(uint32_t npu_id, const dpa_qosea_tm_key &key, uint32_t l1_ifh, uint16_t pp_port,
                       const dpa_qosea_sched_params *p, uint32_t sched_type, uint8_t rcy, uint64_t *hdl) {
  dpa_schedtree *tree = dpa_schedtree_ctor();
  if (tree == nullptr) return QOSEA_NO_MEMORY;
  const auto guard = ofa::object<dpa_schedtree>::adopt(tree);
  // The whole port is limited by class 0's rate and burst. That works because the default
  // parameters give each class the same port rate.
  const dpa_qosea_cosq_params &c0 = p->cosq_params[0];
  dpa_schedtree_set_key(tree, dpa_qosea_tm_port_key(key));
  dpa_schedtree_set_unit(tree, npu_id);
  dpa_schedtree_set_npu_mask(tree, 1ull << npu_id);
  dpa_schedtree_set_sched_type(tree, sched_type);
  dpa_schedtree_set_max_bw(tree, c0.max_bw);
  dpa_schedtree_set_gp_max_bw(tree, c0.max_bw);
  dpa_schedtree_set_shaper_burst(tree, c0.shaper_burst);
  dpa_schedtree_set_gp_shaper_burst(tree, c0.shaper_burst);
  // resource_deconfig writes the same minimum back when a policy is removed, so the two places
  // must agree.
  const uint32_t min_bw = syspro_config_get_is_platform_centralized() ? c0.max_bw : 0;
  dpa_schedtree_set_min_bw(tree, min_bw);
  dpa_schedtree_set_gp_min_bw(tree, min_bw);
  // A recycle scheduler is tied to its port by the pp port number, the others by the handle of the
  // layer 1 interface.
  if (rcy) {
    dpa_schedtree_set_for_etm_rcy(tree, 1);
    dpa_schedtree_set_pp_port(tree, pp_port);
  } else {
    dpa_schedtree_set_l1port_refkey(tree, l1_ifh);
  }
  // Only the interface and the recycle flag are filled in, so this refers to the TM port of the
  // underlying interface itself, without aggregate or shared instance.
  dpa_tmport_key l1{};
  l1.intf = l1_ifh;
  l1.for_etm_rcy = rcy;
  dpa_schedtree_set_tmport_refkey(tree, l1);
  const uint32_t rc = static_cast<uint32_t>(dpa_schedtree_create(tree));
  if (rc == 0) {
    dpa_schedtree_get_hdl(tree, hdl);
    return 0;
  }
  // An existing object gets its own code, so that the caller can tell a repeated creation from a
  // failure.
  return rc == DPA_RC_EXISTS ? QOSEA_TM_EXISTS : rc;
}

uint32_t cos_create(uint32_t npu_id, const dpa_qosea_tm_key &key, uint32_t l1_ifh, uint16_t pp_port,
                    const dpa_qosea_cosq_params &c, uint32_t is_min_bw_mode, uint32_t sched_type, uint8_t rcy,
                    bool with_parent, uint64_t parent_hdl) {
  dpa_tmcos *cos = dpa_tmcos_ctor();
  dpa_tmport *ref = dpa_tmport_ctor();
  // Both objects are handed to their guards before the check, so if only one constructor succeeds
  // that object is still released.
  const auto g1 = ofa::object<dpa_tmcos>::adopt(cos);
  const auto g2 = ofa::object<dpa_tmport>::adopt(ref);
  if (cos == nullptr || ref == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmcos_set_key(cos, dpa_qosea_tm_cos_key(key));
  dpa_tmcos_set_unit(cos, npu_id);
  dpa_tmcos_set_npu_mask(cos, 1ull << npu_id);
  dpa_tmcos_set_sched_type(cos, sched_type);
  dpa_tmcos_set_priority_level(cos, c.priority_level);
  dpa_tmcos_set_low_latency_profile(cos, c.low_latency_profile);
  dpa_tmcos_set_port_bw(cos, c.max_bw);
  dpa_tmcos_set_max_bw(cos, c.max_bw);
  dpa_tmcos_set_min_bw(cos, c.min_bw);
  dpa_tmcos_set_min_bw_ratio(cos, static_cast<uint32_t>(c.min_bw_ratio));
  dpa_tmcos_set_weight(cos, static_cast<uint32_t>(c.weight));
  dpa_tmcos_set_shaper_burst(cos, c.shaper_burst);
  // Every word a policy's scheduler update writes has its default here, so that a remove, which writes the
  // defaults back through the same update, leaves the scheduler as it was made.
  dpa_tmcos_set_is_min_bw_mode(cos, static_cast<uint8_t>(is_min_bw_mode));
  dpa_tmcos_set_pmap_mode_in_cfg(cos, 0);
  dpa_tmcos_set_lagid(cos, kNoLag);
  // The handle is valid only if parent_create has succeeded before, which is why the parent is
  // made first.
  if (with_parent) dpa_tmcos_set_schedtree_refhdl(cos, parent_hdl);
  if (rcy) {
    dpa_tmcos_set_for_etm_rcy(cos, 1);
    dpa_tmcos_set_pp_port(cos, pp_port);
  } else {
    dpa_tmcos_set_l1port_refkey(cos, l1_ifh);
  }
  dpa_qosea_tm_key own = key;
  own.cos = 0;
  const dpa_tmport_key port_key = dpa_qosea_tm_port_key(own);
  // The class scheduler is linked to its TM port both by key and by the object built below, and
  // the two have to name the same port.
  dpa_tmcos_set_tmport_refkey(cos, port_key);
  dpa_tmport_set_key(ref, port_key);
  ofa_tmcos_set_tmport_obj_tmport_refkey(cos, ref);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmcos_create(cos));
  QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_create, key.intf, key.cos, c.priority_level, c.max_bw, c.min_bw,
                c.weight, rc);
  if (rc == DPA_RC_EXISTS) return QOSEA_TM_EXISTS;
  return rc;
}

}  // namespace

dpa_qosea_tm_key dpa_qosea_tm_key_build(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                        uint32_t cos, uint8_t for_etm_rcy) {
  dpa_qosea_tm_key k;
  memset(&k, 0, sizeof k);
  // Interfaces that share a policy instance must reach the same objects, so the instance's handle
  // replaces the interface and the aggregate is dropped. With instance id 5 and handle 0x30,
  // interfaces 0x10 and 0x20 both get the key 0x30, 0, 5.
  k.intf = spi_id != 0 ? spi_ifh : ifh;
  k.aggr_intf = spi_id != 0 ? 0 : aggr_intf;
  k.spi_id = spi_id;
  k.cos = cos;
  k.for_etm_rcy = for_etm_rcy;
  return k;
}

// Drops the class, so the keys of all classes of an interface lead to the same port key. The
// parent scheduler is found with this key as well.
dpa_tmport_key dpa_qosea_tm_port_key(const dpa_qosea_tm_key &k) {
  dpa_tmport_key out;
  memset(&out, 0, sizeof out);
  out.intf = k.intf;
  out.aggr_intf = k.aggr_intf;
  out.spi_id = k.spi_id;
  out.for_etm_rcy = k.for_etm_rcy;
  return out;
}

dpa_tmcos_key dpa_qosea_tm_cos_key(const dpa_qosea_tm_key &k) {
  dpa_tmcos_key out;
  memset(&out, 0, sizeof out);
  out.intf = k.intf;
  out.aggr_intf = k.aggr_intf;
  out.spi_id = k.spi_id;
  out.for_etm_rcy = k.for_etm_rcy;
  out.cos = k.cos;
  return out;
}

void dpa_qosea_port_default_scheduler_init(dpa_qosea_sched_params *p, uint32_t rate) {
  if (p == nullptr) return;
  // Zeroing leaves minimum bandwidth, burst and mode at 0 and classes 0 to 5 at priority level 0.
  // Each class may use the full rate, and equal weights of 1 stay 1 when inverted, which means
  // equal shares.
  memset(p, 0, sizeof *p);
  for (dpa_qosea_cosq_params &c : p->cosq_params) {
    c.max_bw = rate;
    c.weight = 1;
  }
  p->cosq_params[6].priority_level = 2;
  p->cosq_params[7].priority_level = 1;
}

void dpa_qosea_policy_scheduler_init(dpa_qosea_sched_params *p, uint32_t rate) {
  dpa_qosea_port_default_scheduler_init(p, rate);
}

// Replaces the weights by inverse ratios, in place. Weights 20, 30 and 50 are divided by 10 to 2,
// 3 and 5, their lcm is 30, and the results are 15, 10 and 6. A second call on the same parameters
// would invert them again, so the caller must pass configured weights.
void dpa_qosea_calculate_weight(dpa_qosea_sched_params *p, int32_t is_8p_mode) {
  if (p == nullptr) return;
  uint64_t w[QOSEA_COS_COUNT];
  uint64_t g = 0;
  for (uint32_t i = 0; i < QOSEA_COS_COUNT; ++i) {
    // A weight is a positive share; anything else counts as no weight.
    const int32_t v = p->cosq_params[i].weight;
    w[i] = v > 0 ? static_cast<uint64_t>(v) : 0;
    if (w[i] != 0) g = gcd64(g, w[i]);
  }
  if (g != 0)
    for (uint64_t &v : w) v /= g;
  // The limit is shared state and not a local choice: once raised to 256 it also applies to the
  // minimum bandwidth ratios computed next and to later calls.
  if (is_8p_mode == 1) DNX_QOSEA_MAX_WEIGHT_RATIO = k8pWeightRatio;
  // A limit below 2 would leave no room for the range 1 to big - 1 that clamp_ratio keeps.
  const uint64_t big = static_cast<uint64_t>(std::max<int32_t>(DNX_QOSEA_MAX_WEIGHT_RATIO, 2));
  inverse_ratios(w, QOSEA_COS_COUNT, big, true, false);
  for (uint32_t i = 0; i < QOSEA_COS_COUNT; ++i)
    p->cosq_params[i].weight = static_cast<int32_t>(std::min<uint64_t>(w[i], INT32_MAX));
}

void dpa_qosea_calculate_min_bw_ratio(dpa_qosea_sched_params *p) {
  if (p == nullptr) return;
  // Only classes at priority level 0 with a minimum bandwidth determine the divisor. Minimums of
  // 1000 and 2000 reduce to 1 and 2 and come out as ratios 2 and 1, so the larger guarantee gets
  // the smaller number.
  uint64_t g = 0;
  for (const dpa_qosea_cosq_params &c : p->cosq_params)
    if (c.min_bw != 0 && c.priority_level == 0) g = gcd64(g, c.min_bw);
  uint64_t r[QOSEA_COS_COUNT];
  // If no such class exists there is nothing to divide by, and the ratios already stored in the
  // parameters are used as input instead. A priority class's bandwidth is divided too, and becomes
  // unset if it is below the divisor.
  for (uint32_t i = 0; i < QOSEA_COS_COUNT; ++i)
    r[i] = g != 0 ? p->cosq_params[i].min_bw / g : p->cosq_params[i].min_bw_ratio;
  const uint64_t big = static_cast<uint64_t>(std::max<int32_t>(DNX_QOSEA_MAX_WEIGHT_RATIO, 2));
  inverse_ratios(r, QOSEA_COS_COUNT, big, false, true);
  for (uint32_t i = 0; i < QOSEA_COS_COUNT; ++i) p->cosq_params[i].min_bw_ratio = r[i];
}

// Creates the parent scheduler where one is needed and then a scheduler for each class. The
// parameters are changed on the way, as their weights and minimum bandwidths are turned into
// ratios. A failure removes the class schedulers again before returning.
uint32_t dpa_qosea_tm_scheduler_create(uint32_t npu_id, uint32_t ifh, uint32_t aggr_intf, uint32_t parent_ifh,
                                       uint16_t pp_port, dpa_qosea_sched_params *p, uint8_t is_sub_intf,
                                       uint64_t spi_id, uint32_t spi_ifh) {
  if (p == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t sched_type = is_sub_intf ? kSchedSub : kSchedMain;
  const uint32_t l1_ifh = is_sub_intf ? parent_ifh : ifh;
  const uint8_t rcy = static_cast<uint8_t>(p->for_etm_rcy & 0xffu);
  const bool want_parent =
      p->for_etm_rcy != 0 || p->local_voq_switching != 0 || dpa_is_hqos_enabled() || dpa_is_physical_hqos_enabled();
  // The ratios as an update would program them from the same parameters.
  dpa_qosea_calculate_weight(p, 0);
  dpa_qosea_calculate_min_bw_ratio(p);
  uint64_t parent_hdl = 0;
  uint32_t rc = 0;
  // The parent comes first because each class scheduler stores its handle. If the parent already
  // exists the function stops here, as there is no handle to link new classes to.
  if (want_parent) {
    rc = parent_create(npu_id, dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, rcy), l1_ifh, pp_port, p,
                       sched_type, rcy, &parent_hdl);
    if (rc == QOSEA_TM_EXISTS) return QOSEA_TM_EXISTS;
  }
  for (uint32_t c = 0; rc == 0 && c < QOSEA_COS_COUNT; ++c) {
    rc = cos_create(npu_id, dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, c, rcy), l1_ifh, pp_port,
                    p->cosq_params[c], p->is_min_bw_mode, sched_type, rcy, want_parent, parent_hdl);
    // An existing class is accepted and the loop goes on, so a partly created set gets completed.
    // Only for the last class is the code kept and returned, and it is not treated as a failure
    // below.
    if (rc == QOSEA_TM_EXISTS && c + 1 < QOSEA_COS_COUNT) rc = 0;
    if (rc != 0 && rc != QOSEA_TM_EXISTS) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmcos_create failed ifh 0x%x cos %u Err:%s", ifh, c, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_create, ifh, aggr_intf, c, rc);
    }
  }
  if (rc != 0 && rc != QOSEA_TM_EXISTS) {
    // A zero handle shows that the parent itself failed. A failing class has already been reported
    // inside the loop.
    if (want_parent && parent_hdl == 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_schedtree_create failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_create, ifh, aggr_intf, kParentCos, rc);
    }
    // The parent scheduler stays: the caller removes the TM interface it hangs from.
    dpa_qosea_tm_scheduler_delete(ifh, aggr_intf, spi_id, spi_ifh, rcy);
  }
  return rc;
}

// Writes a full set of class parameters to an existing scheduler. Like the create it turns p's
// weights and minimums into ratios in place, so p has to be filled anew before another call.
uint32_t dpa_qosea_tm_scheduler_update(uint32_t ifh, uint32_t aggr_intf, uint32_t parent_aggr_ifh, uint64_t spi_id,
                                       uint32_t spi_ifh, dpa_qosea_sched_params *p, int32_t is_8p_mode) {
  if (p == nullptr) return QOSEA_INVALID_INPUT;
  dpa_schedtree *tree = nullptr;
  uint64_t parent_hdl = 0;
  const bool with_parent = parent_scheduler_in_use(ifh);
  if (with_parent) {
    tree = dpa_schedtree_ctor();
    if (tree == nullptr) return QOSEA_NO_MEMORY;
  }
  const auto guard = ofa::object<dpa_schedtree>::adopt(tree);
  if (with_parent) {
    // The class updates below carry the parent's handle, so it is read before anything is written.
    // If it cannot be read, no class is touched.
    dpa_schedtree_set_key(tree, dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
    dpa_schedtree_set_getopt(tree, DPA_GETOPT_HW);
    if (uint32_t rc = static_cast<uint32_t>(dpa_schedtree_get(tree))) {
      QOSEA_DBG(ERR, __LINE__, "dpa_schedtree_get failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_sched_parent_get, ifh, rc);
      return rc;
    }
    dpa_schedtree_get_hdl(tree, &parent_hdl);
  }
  uint32_t unit = 0;
  if (uint32_t rc = npu_of_interface(ifh, &unit)) return rc;
  // The mask has one bit per NPU, so unit 2 gives 4. Limiting the unit to 63 keeps the shift
  // within the 64-bit value.
  const uint64_t npu_mask = 1ull << (unit & 63u);
  QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_update_npu, ifh, unit, npu_mask);
  uint32_t lagid = kNoLag;
  // Zero means that the interface belongs to no LAG and leaves the id at kNoLag. This is how
  // resource_deconfig returns a port to its defaults.
  if (parent_aggr_ifh != 0) {
    dpa_pidb_ifinfo info;
    memset(&info, 0, sizeof info);
    if (uint32_t rc = static_cast<uint32_t>(dpa_ifh_2_ifinfo(parent_aggr_ifh, 0, 0, &info))) {
      QOSEA_DBG(ERR, __LINE__, "dpa_ifh_2_ifinfo failed ifh 0x%x Err:%s", parent_aggr_ifh, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_sched_ifinfo, parent_aggr_ifh, rc);
      return rc;
    }
    lagid = dpa_ifinfo_spa_id(&info);
  }
  QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_update_lag, ifh, lagid);
  // Weights go first, since in 8p mode this call raises the limit that the minimum bandwidth
  // ratios are then scaled against.
  dpa_qosea_calculate_weight(p, is_8p_mode);
  dpa_qosea_calculate_min_bw_ratio(p);
  for (uint32_t c = 0; c < QOSEA_COS_COUNT; ++c) {
    dpa_tmcos *cos = dpa_tmcos_ctor();
    if (cos == nullptr) return QOSEA_NO_MEMORY;
    const auto g = ofa::object<dpa_tmcos>::adopt(cos);
    const dpa_qosea_cosq_params &q = p->cosq_params[c];
    dpa_tmcos_set_key(cos, dpa_qosea_tm_cos_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, c, 0)));
    dpa_tmcos_set_is_min_bw_mode(cos, static_cast<uint8_t>(p->is_min_bw_mode));
    dpa_tmcos_set_priority_level(cos, q.priority_level);
    dpa_tmcos_set_low_latency_profile(cos, q.low_latency_profile);
    dpa_tmcos_set_pmap_mode_in_cfg(cos, static_cast<uint8_t>(is_8p_mode));
    dpa_tmcos_set_max_bw(cos, q.max_bw);
    dpa_tmcos_set_min_bw(cos, q.min_bw);
    dpa_tmcos_set_min_bw_ratio(cos, static_cast<uint32_t>(q.min_bw_ratio));
    dpa_tmcos_set_weight(cos, static_cast<uint32_t>(q.weight));
    dpa_tmcos_set_shaper_burst(cos, q.shaper_burst);
    dpa_tmcos_set_lagid(cos, lagid);
    dpa_tmcos_set_npu_mask(cos, npu_mask);
    if (with_parent) dpa_tmcos_set_schedtree_refhdl(cos, parent_hdl);
    const uint32_t rc = static_cast<uint32_t>(dpa_tmcos_update(cos));
    QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_update, ifh, c, q.priority_level, q.max_bw, q.min_bw,
                  static_cast<uint32_t>(q.min_bw_ratio), q.weight);
    // Stops at the first failing class. Classes already updated keep their new values, so after an
    // error the scheduler may hold a mix of old and new settings.
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmcos_update failed ifh 0x%x spi_id 0x%lx cos %u Err:%s", ifh,
                (unsigned long)spi_id, c, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_update, ifh, spi_id, c, rc);
      return rc;
    }
  }
  // Sent only after all classes have been updated. The port's mode decides whether there is a
  // message, while the mode passed in is what it carries.
  if (dpa_qosea_is_8p_mode()) dpa_qosea_pfcwd_send_msg(ifh, aggr_intf, static_cast<uint32_t>(is_8p_mode), 0);
  return 0;
}

// Reads the class schedulers back into p. The weight is the programmed inverse ratio and not the
// configured share, so feeding the result to an update would invert it again. Fields that are not
// read here, such as min_bw_ratio, keep what the caller had in them.
uint32_t dpa_qosea_tm_scheduler_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                    dpa_qosea_sched_params *p) {
  if (p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "sched_param invalid");
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_get_null);
    return QOSEA_INVALID_INPUT;
  }
  for (uint32_t c = 0; c < QOSEA_COS_COUNT; ++c) {
    dpa_tmcos *cos = dpa_tmcos_ctor();
    if (cos == nullptr) {
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_get_ctor);
      return QOSEA_NO_MEMORY;
    }
    const auto g = ofa::object<dpa_tmcos>::adopt(cos);
    dpa_tmcos_set_key(cos, dpa_qosea_tm_cos_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, c, 0)));
    dpa_tmcos_set_getopt(cos, DPA_GETOPT_HW);
    if (uint32_t rc = static_cast<uint32_t>(dpa_tmcos_get(cos))) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmcos_get failed ifh 0x%x cos %u Err:%s", ifh, c, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_get, ifh, aggr_intf, spi_id, c, rc);
      return rc;
    }
    dpa_qosea_cosq_params &q = p->cosq_params[c];
    // The object hands out 64-bit bandwidths and 32-bit weights, so they go through locals before
    // being narrowed to the types of the parameters.
    uint64_t max_bw = 0, min_bw = 0;
    uint32_t weight = 0;
    dpa_tmcos_get_priority_level(cos, &q.priority_level);
    dpa_tmcos_get_low_latency_profile(cos, &q.low_latency_profile);
    dpa_tmcos_get_max_bw(cos, &max_bw);
    dpa_tmcos_get_min_bw(cos, &min_bw);
    dpa_tmcos_get_weight(cos, &weight);
    dpa_tmcos_get_shaper_burst(cos, &q.shaper_burst);
    // There is one connection map for the whole set, so each class overwrites it and the last one
    // read remains.
    dpa_tmcos_get_conn_map(cos, &p->conn_map);
    q.max_bw = static_cast<uint32_t>(max_bw);
    q.min_bw = static_cast<uint32_t>(min_bw);
    q.weight = static_cast<int32_t>(weight);
  }
  return 0;
}

uint32_t dpa_qosea_tm_scheduler_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                       int32_t for_etm_rcy) {
  uint32_t sub = 0;
  // If the lookup fails the interface is treated as a main one, and the caller's recycle flag is
  // then used.
  if (ifh_is_subinterface(ifh, &sub) != 0) sub = 0;
  // Only a main interface has a recycle hierarchy.
  const uint8_t rcy = sub ? 0 : static_cast<uint8_t>(for_etm_rcy);
  // A class that cannot be deleted is logged and the loop carries on with the next. The function
  // then still returns 0, and only a failed constructor is reported to the caller.
  for (uint32_t c = 0; c < QOSEA_COS_COUNT; ++c) {
    dpa_tmcos *cos = dpa_tmcos_ctor();
    if (cos == nullptr) return QOSEA_NO_MEMORY;
    const auto g = ofa::object<dpa_tmcos>::adopt(cos);
    dpa_tmcos_set_key(cos, dpa_qosea_tm_cos_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, c, rcy)));
    if (uint32_t rc = static_cast<uint32_t>(dpa_tmcos_delete(cos))) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmcos_delete failed ifh 0x%x spi_id 0x%lx cos %u Err:%s", ifh,
                (unsigned long)spi_id, c, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_tm_scheduler_delete, ifh, c, rc);
    }
  }
  QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_delete, ifh, spi_id);
  return 0;
}

// Updates the plain bandwidth values, the gp values, or both, as chosen by the two switches. A
// group that is not selected is not set on the object at all. The parent scheduler must already
// exist, as this is an update and not a create.
uint32_t dpa_qosea_tm_parent_scheduler_update(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              const dpa_qosea_parent_sched_params *pp, int32_t set_gp,
                                              int32_t set_bw) {
  if (pp == nullptr) return QOSEA_INVALID_INPUT;
  dpa_schedtree *tree = dpa_schedtree_ctor();
  if (tree == nullptr) return QOSEA_NO_MEMORY;
  const auto g = ofa::object<dpa_schedtree>::adopt(tree);
  dpa_schedtree_set_key(tree, dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
  uint32_t unit = 0;
  if (uint32_t rc = npu_of_interface(ifh, &unit)) return rc;
  dpa_schedtree_set_npu_mask(tree, 1ull << (unit & 63u));
  if (set_bw) {
    dpa_schedtree_set_max_bw(tree, pp->max_bw);
    dpa_schedtree_set_min_bw(tree, pp->min_bw);
    dpa_schedtree_set_shaper_burst(tree, pp->shaper_burst);
  }
  if (set_gp) {
    dpa_schedtree_set_gp_max_bw(tree, pp->gp_max_bw);
    dpa_schedtree_set_gp_min_bw(tree, pp->gp_min_bw);
    dpa_schedtree_set_gp_shaper_burst(tree, pp->gp_shaper_burst);
  }
  const uint32_t rc = static_cast<uint32_t>(dpa_schedtree_update(tree));
  QOSEA_TRC_EVT(qosea::tp::int_tm_scheduler_tree_update, ifh, pp->max_bw, rc);
  return rc;
}

// Where a parent scheduler is in use, its values are read from the hardware. On other ports the
// rate is held by the TM port's own shaper, which is read instead.
uint32_t dpa_qosea_tm_parent_scheduler_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                           dpa_qosea_parent_sched_params *pp) {
  if (pp == nullptr) return QOSEA_INVALID_INPUT;
  if (parent_scheduler_in_use(ifh)) {
    dpa_schedtree *tree = dpa_schedtree_ctor();
    if (tree == nullptr) return QOSEA_NO_MEMORY;
    const auto g = ofa::object<dpa_schedtree>::adopt(tree);
    dpa_schedtree_set_key(tree,
                          dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
    dpa_schedtree_set_getopt(tree, DPA_GETOPT_HW);
    if (dpa_schedtree_get(tree) != 0) return QOSEA_NO_MEMORY;
    uint64_t max_bw = 0, min_bw = 0, gp_max = 0, gp_min = 0;
    dpa_schedtree_get_max_bw(tree, &max_bw);
    dpa_schedtree_get_min_bw(tree, &min_bw);
    dpa_schedtree_get_gp_max_bw(tree, &gp_max);
    dpa_schedtree_get_gp_min_bw(tree, &gp_min);
    dpa_schedtree_get_gp_shaper_burst(tree, &pp->gp_shaper_burst);
    pp->max_bw = static_cast<uint32_t>(max_bw);
    pp->min_bw = static_cast<uint32_t>(min_bw);
    pp->gp_max_bw = static_cast<uint32_t>(gp_max);
    pp->gp_min_bw = static_cast<uint32_t>(gp_min);
    return 0;
  }
  dpa_tmport *port = dpa_tmport_ctor();
  if (port == nullptr) return QOSEA_NO_MEMORY;
  const auto g = ofa::object<dpa_tmport>::adopt(port);
  dpa_tmport_key key;
  memset(&key, 0, sizeof key);
  key.intf = ifh;
  key.aggr_intf = aggr_intf;
  dpa_tmport_set_key(port, key);
  dpa_tmport_set_getopt(port, DPA_GETOPT_HW);
  if (uint32_t rc = static_cast<uint32_t>(dpa_tmport_get(port))) return rc;
  // Cleared only after the read has succeeded, so an error leaves the caller's structure
  // untouched. The gp values stay 0 on this path, and the one shaper rate stands for both maximum
  // and minimum.
  memset(pp, 0, sizeof *pp);
  uint32_t shaper = 0;
  dpa_tmport_get_port_shaper(port, &shaper);
  pp->max_bw = shaper;
  pp->min_bw = shaper;
  return 0;
}

// Best effort: failures are logged and 0 is returned, so that a caller's teardown can go on to the
// next object.
uint32_t dpa_qosea_tm_parent_scheduler_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              uint8_t for_etm_rcy) {
  dpa_schedtree *tree = dpa_schedtree_ctor();
  if (tree == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "dpa_schedtree constructor failed ifh 0x%x", ifh);
    return 0;
  }
  const auto g = ofa::object<dpa_schedtree>::adopt(tree);
  // Any non-zero flag is reduced to 1, so that the key matches however the caller spells "true".
  // Below, the flag is also set as an attribute besides being part of the key.
  dpa_schedtree_set_key(tree, dpa_qosea_tm_port_key(
                                  dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, for_etm_rcy ? 1 : 0)));
  if (for_etm_rcy) dpa_schedtree_set_for_etm_rcy(tree, 1);
  if (uint32_t rc = static_cast<uint32_t>(dpa_schedtree_delete(tree))) {
    QOSEA_DBG(ERR, __LINE__, "dpa_schedtree_delete failed ifh 0x%x spi_id 0x%lx Err:%s", ifh, (unsigned long)spi_id,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_parent_scheduler_delete, ifh, spi_id, rc);
  }
  return 0;
}

// Removes the TM port that the schedulers refer to, so it belongs after their deletion. As with
// the parent scheduler, a failure is logged and not returned.
uint32_t dpa_qosea_tm_intf_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                  uint8_t for_etm_rcy) {
  // No interface means nothing to remove, which counts as success.
  if (ifh == 0) return 0;
  dpa_tmport *port = dpa_tmport_ctor();
  if (port == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport constructor failed ifh 0x%x", ifh);
    return 0;
  }
  const auto g = ofa::object<dpa_tmport>::adopt(port);
  dpa_tmport_set_key(port, dpa_qosea_tm_port_key(
                               dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, for_etm_rcy ? 1 : 0)));
  dpa_tmport_set_ifh(port, ifh);
  if (for_etm_rcy) dpa_tmport_set_for_etm_rcy(port, 1);
  if (uint32_t rc = static_cast<uint32_t>(dpa_tmport_delete(port))) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_delete failed ifh 0x%x spi_id 0x%lx Err:%s", ifh, (unsigned long)spi_id,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_intf_delete, ifh, spi_id, rc);
  }
  return 0;
}
