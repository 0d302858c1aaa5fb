// The WRED side of a class: the copy of the random-detect action, the maximum threshold that sizes the queue and
// the four hardware curves of the class's rate profile.
#include "qosea_wred.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/policy/policy.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

namespace {

// Turns a class's random-detect action into the drop curves the hardware takes.
// dpa_qosea_copy_wred_pi_data first copies the action into the WRED block inside the class record,
// keeping the configured units. From that block, dpa_qosea_wred_max_threshold finds the largest
// maximum threshold in bytes, and dpa_qosea_compute_hw_params_wred fills the per-value curves.
// Both convert thresholds against a reference passed along with them, so the copy has to come
// first and the class's reference rate must be set before the curves are computed.
constexpr uint32_t kValueBits = 64;

// Bits low..high of a curve's value bitmap; a high value of 0 names the low value alone. Values past the bitmap
// and inverted ranges set nothing (the verifier refuses them before a policy gets here).
uint64_t range_bits(uint8_t low, uint8_t high) {
  // A range of 1 to 3 gives bits 1, 2 and 3, or 0xE; low 5 with high 0 gives bit 5 alone, or 0x20.
  // A range of 60 to 70 is cut at the end of the bitmap and sets 60 to 63.
  if (high == 0) high = low;
  if (high < low || low >= kValueBits) return 0;
  uint64_t bits = 0;
  for (uint32_t v = low; v <= high && v < kValueBits; ++v) bits |= 1ull << v;
  return bits;
}

dpa_qosea_val_unit pair(plwkr_param_t p) { return {p.value, p.unit}; }

// Converts one threshold to bytes, with ref as the reference for units that are not sizes
// themselves. The output is written only on success, and the name in what serves the error message
// alone.
uint32_t to_bytes(dpa_qosea_val_unit v, dpa_qosea_val_unit ref, const char *what, uint32_t *out) {
  plwkr_param_t b{0, QOSEA_UNIT_BYTES};
  const uint32_t err = dpa_qosea_params_convert(qosea_pack(v), qosea_pack(ref), &b, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_params_convert %s failed: rc: %s", what, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::actn_err_wred_convert, err);
    return err;
  }
  *out = b.value;
  return 0;
}

void hw_curve_put(class_info *cls, uint32_t idx, const wred_hw_profile &hw) {
  // An index beyond the hardware curves is ignored, so the class's array is never written past its
  // end.
  if (idx >= QOSEA_WRED_HW_CURVES) return;
  cls->hw_wred_curves[idx].min = hw.min_threshold;
  cls->hw_wred_curves[idx].max = hw.max_threshold;
  cls->hw_wred_curves[idx].drop_prob = hw.drop_probability;
}

}  // namespace

// Gives a typed view of the storage inside the class record, not a copy: writes through it change
// the class, and it is valid only as long as the class is. The size check stops the build if the
// two layouts drift apart.
cfg_wred *dpa_qosea_class_cfg_wred(class_info *cls) {
  static_assert(sizeof(cfg_wred) == sizeof(cls->cfg_wred), "cfg_wred fills the class's WRED block");
  return cls != nullptr ? reinterpret_cast<cfg_wred *>(cls->cfg_wred) : nullptr;
}
const cfg_wred *dpa_qosea_class_cfg_wred(const class_info *cls) {
  return cls != nullptr ? reinterpret_cast<const cfg_wred *>(cls->cfg_wred) : nullptr;
}

// Rewrites the class's WRED block from scratch. An error part way leaves the curves copied so far
// in the block, so it must not be used after a failure.
uint32_t dpa_qosea_copy_wred_pi_data(const void *action_data, class_info *cls, uint32_t ecn) {
  if (action_data == nullptr || cls == nullptr) return QOSEA_NULL_POINTER;
  const auto *act = static_cast<const plwkr_wred_data_t *>(action_data);
  cfg_wred *w = dpa_qosea_class_cfg_wred(cls);
  memset(w, 0, sizeof(*w));
  // Until a default curve turns up the type stays NONE, which tells the later steps that the zero
  // thresholds are not configured values.
  w->default_type = QOSEA_WRED_TYPE_NONE;
  w->default_min = {0, QOSEA_UNIT_MS};
  w->default_max = {0, QOSEA_UNIT_MS};
  w->ecn = ecn;
  w->default_prob = {QOSEA_WRED_DEFAULT_PROB, QOSEA_UNIT_PERCENT};
  const uint32_t count = act->curves != nullptr ? act->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const plwkr_wred_curve_t &e = act->curves[i];
    if (e.type == QOSEA_WRED_TYPE_DEFAULT_CFG || e.type == QOSEA_WRED_TYPE_DEFAULT) {
      w->default_type = e.type;
      // Both kinds of default begin with the platform's lengths, in the milliseconds set above;
      // the configured kind then replaces them with its own thresholds.
      w->default_min.value = syspro_qosea_get_default_min_queue_len_ms();
      w->default_max.value = syspro_qosea_get_default_queue_len_ms();
      if (e.type == QOSEA_WRED_TYPE_DEFAULT_CFG) {
        w->default_min = pair(e.min);
        w->default_max = pair(e.max);
      }
      if (e.mark_prob.unit != 0) w->default_prob = pair(e.mark_prob);
    } else if (e.type == QOSEA_WRED_TYPE_VALUES) {
      // Checked before the slot is taken, so a policy with too many curves is refused and the
      // array is not overrun.
      if (w->num_profiles >= QOSEA_WRED_MAX_PROFILES) {
        QOSEA_DBG(ERR, __LINE__, "class:%s more than %u wred profiles", cls->class_name, QOSEA_WRED_MAX_PROFILES);
        QOSEA_STRC_ERR(qosea::tp::actn_err_copy_wred_pi_data, cls->class_name, e.type, w->num_profiles);
        return QOSEA_NULL_POINTER;
      }
      w->wred_flags |= QOSEA_WRED_FLAG_PROFILES;
      dpa_qosea_wred_profile &p = w->profiles[w->num_profiles++];
      p.type = e.type;
      p.min = pair(e.min);
      p.max = pair(e.max);
      p.values = 0;
      // Without a configured probability the profile keeps the zeroed pair from the memset, and
      // the hardware conversion falls back to the default probability.
      if (e.mark_prob.unit != 0) p.prob = pair(e.mark_prob);
      // A curve may name several ranges, and their bits are combined; overlapping ranges do no
      // harm.
      for (uint32_t r = 0; e.ranges != nullptr && r < e.range_count; ++r)
        p.values |= range_bits(e.ranges[r].low, e.ranges[r].high);
    } else {
      QOSEA_DBG(ERR, __LINE__, "Invalid wred type %d ", (int)e.type);
      QOSEA_STRC_ERR(qosea::tp::actn_err_copy_wred_pi_data, cls->class_name, e.type, i);
      return QOSEA_RES_WRED_TYPE;
    }
  }
  QOSEA_DBG(ACTION, __LINE__, "class:%s cfg_wred->num_profiles:%d\n", cls->class_name, (int)w->num_profiles);
  return 0;
}

// Finds the largest maximum threshold over the per-value curves and the default curve, then brings
// it into the range allowed for a queue. The result is stored in max_of_all, in bytes.
uint32_t dpa_qosea_wred_max_threshold(dpa_qosea_val_unit ref, cfg_wred *wred) {
  if (wred == nullptr) return QOSEA_NULL_POINTER;
  wred->max_of_all = {0, QOSEA_UNIT_BYTES};
  const uint32_t n = wred->num_profiles < QOSEA_WRED_MAX_PROFILES ? wred->num_profiles : QOSEA_WRED_MAX_PROFILES;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = 0;
    const uint32_t err = to_bytes(wred->profiles[i].max, ref, "maxth_converted", &b);
    if (err != 0) return err;
    if (b > wred->max_of_all.value) wred->max_of_all.value = b;
  }
  // The default curve takes part only when one was configured; otherwise its threshold is just the
  // initial zero.
  if (wred->default_type == QOSEA_WRED_TYPE_DEFAULT_CFG || wred->default_type == QOSEA_WRED_TYPE_DEFAULT) {
    uint32_t b = 0;
    const uint32_t err = to_bytes(wred->default_max, ref, "maxth_converted", &b);
    if (err != 0) return err;
    if (b > wred->max_of_all.value) wred->max_of_all.value = b;
  }
  uint32_t &m = wred->max_of_all.value;
  const uint32_t limit = syspro_qosea_get_max_queue_limit();
  if (m < QOSEA_WRED_MIN_MAX_OF_ALL) {
    QOSEA_DBG(ACTION, __LINE__, "Adjusting max threshold from %u bytes to lowest limit of %u bytes", m,
              QOSEA_WRED_MIN_MAX_OF_ALL);
    m = QOSEA_WRED_MIN_MAX_OF_ALL;
  } else if (m < limit) {
    // Rounds to the nearest multiple of 1024, with halves going up: 10000 becomes 10240, and 10752
    // becomes 11264. The sum is done in 64 bits so that adding 512 cannot wrap.
    m = static_cast<uint32_t>((static_cast<uint64_t>(m) + 512) & ~static_cast<uint64_t>(1023));
  } else {
    QOSEA_DBG(ACTION, __LINE__, "Adjusting max threshold from %u bytes to highest limit of %u bytes", m, limit);
    m = limit;
  }
  return 0;
}

// Converts one curve to bytes and fits it to the platform's queue limits. The output is written
// only once all checks have passed, so a failed call leaves it as it was.
uint32_t dpa_qosea_compute_cfg_to_hw_profile(dpa_qosea_val_unit min, dpa_qosea_val_unit max, dpa_qosea_val_unit prob,
                                             wred_hw_profile *out, dpa_qosea_val_unit ref) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  uint32_t lo = 0, hi = 0;
  uint32_t err = to_bytes(min, ref, "minth_converted", &lo);
  if (err == 0) err = to_bytes(max, ref, "maxth_converted", &hi);
  if (err != 0) return err;
  // Compared before any limit is applied, because two thresholds above the maximum would both be
  // cut to the same value and hide the wrong order.
  if (lo > hi) {
    QOSEA_DBG(ERR, __LINE__, "Unsupported WRED min threshold %u (bytes) being > max threshold %u (bytes)", lo, hi);
    QOSEA_TRC_ERR(qosea::tp::actn_err_wred_min_max, __LINE__, lo, hi);
    return QOSEA_WRED_MIN_ABOVE_MAX;
  }
  const uint32_t qmin = syspro_qosea_get_min_queue_limit();
  const uint32_t qmax = syspro_qosea_get_max_queue_limit();
  // A minimum threshold that is too small is refused, not raised, unlike one that is too large,
  // which is cut to the maximum.
  if (lo < qmin) {
    QOSEA_DBG(ERR, __LINE__, "Minimum threshold (RED) (%u bytes) lesser than allowed minimum (%u bytes).", lo, qmin);
    return QOSEA_RES_QLIMIT_RANGE;
  }
  if (lo >= qmax) {
    QOSEA_DBG(ACTION, __LINE__, "Adjusting min threshold (RED) from %u bytes to allowed MAX %u bytes.", lo, qmax);
    lo = qmax;
  }
  // The platform decides whether a maximum threshold above the limit is an error or is cut.
  // Cutting keeps the order intact: with a limit of 1000, thresholds of 1200 and 1500 both end up
  // as 1000.
  if (hi > qmax) {
    if (syspro_qosea_get_return_error_on_exceed_ql_max()) {
      QOSEA_DBG(ERR, __LINE__, "Maximum threshold (RED) (%u bytes) greater than allowed MAX (%u bytes).", hi, qmax);
      return QOSEA_RES_QLIMIT_RANGE;
    }
    QOSEA_DBG(ACTION, __LINE__, "Adjusting max threshold (RED) from %u bytes to allowed MAX %u bytes.", hi, qmax);
    hi = qmax;
  }
  out->min_threshold = lo;
  out->max_threshold = hi;
  // Only a percentage can be used as it is; a probability in any other unit, or none at all,
  // becomes the default.
  out->drop_probability = prob.unit == QOSEA_UNIT_PERCENT ? prob.value : QOSEA_WRED_DEFAULT_PROB;
  return 0;
}

// Computes the class's curves in two layers, first the default curve for every value and then the
// per-value curves on top. The record argument is not used.
uint32_t dpa_qosea_compute_hw_params_wred(if_qos *, class_info *cls) {
  if (cls == nullptr) return QOSEA_NULL_POINTER;
  const cfg_wred *w = dpa_qosea_class_cfg_wred(cls);
  // Without a default curve its thresholds are still (0 ms, 0 ms), which no platform accepts as a curve: the
  // values that no per-value curve names get the platform's default lengths instead.
  dpa_qosea_val_unit dmin = w->default_min, dmax = w->default_max;
  if (w->default_type == QOSEA_WRED_TYPE_NONE) {
    dmin = {syspro_qosea_get_default_min_queue_len_ms(), QOSEA_UNIT_MS};
    dmax = {syspro_qosea_get_default_queue_len_ms(), QOSEA_UNIT_MS};
  }
  wred_hw_profile def{};
  uint32_t err = dpa_qosea_compute_cfg_to_hw_profile(dmin, dmax, w->default_prob, &def, cls->qlimit_ref_rate);
  if (err != 0) return err;
  QOSEA_DBG(ACTION, __LINE__,
            "num wred-profiles %d default-type %d default-min %d/%d default-max %d/%d max-of-all %d/%d default-hw-min "
            "%d bytes default-hw-max %d bytes probability %d percent",
            (int)w->num_profiles, (int)w->default_type, (int)w->default_min.value, (int)w->default_min.unit,
            (int)w->default_max.value, (int)w->default_max.unit, (int)w->max_of_all.value, (int)w->max_of_all.unit,
            (int)def.min_threshold, (int)def.max_threshold, (int)def.drop_probability);
  // Every hardware curve gets the default first, so values that no profile names still have a
  // valid curve.
  for (uint32_t v = 0; v < QOSEA_WRED_HW_CURVES; ++v) hw_curve_put(cls, v, def);
  const uint32_t n = w->num_profiles < QOSEA_WRED_MAX_PROFILES ? w->num_profiles : QOSEA_WRED_MAX_PROFILES;
  for (uint32_t i = 0; i < n; ++i) {
    const dpa_qosea_wred_profile &p = w->profiles[i];
    QOSEA_DBG(ACTION, __LINE__, "profile %d min %d/%d max %d/%d prob %d/%d type %d diff %d", (int)i, (int)p.min.value,
              (int)p.min.unit, (int)p.max.value, (int)p.max.unit, (int)p.prob.value, (int)p.prob.unit, (int)p.type,
              (int)(p.max.value - p.min.value));
    // Only values 0..3 have a hardware curve.
    for (uint32_t v = 0; v < QOSEA_WRED_HW_CURVES; ++v) {
      // A profile with bits 0 and 2 set replaces curves 0 and 2 and leaves 1 and 3 as they were.
      // Where two profiles name the same value, the later one is kept.
      if (((p.values >> v) & 1) == 0) continue;
      wred_hw_profile hw{};
      err = dpa_qosea_compute_cfg_to_hw_profile(p.min, p.max, p.prob, &hw, cls->qlimit_ref_rate);
      if (err != 0) break;
      hw_curve_put(cls, v, hw);
    }
  }
  return err;
}
