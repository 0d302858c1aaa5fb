// Rate resolution's ground: the unit conversion every pass uses, the saturation of rates to 32 bits, and the
// class entry and names of a walk level.
#include "qosea_resolve.h"
#include "qosea_core.h"

#include "hostos/cerr/cerr.h"
#include "qosea_tp.h"

// Narrows a 64-bit rate by capping instead of truncating. A plain cast would turn 4294967296 kbps
// into 0, while this returns 0xFFFFFFFF and traces the event, so an oversized rate stays the
// largest one.
uint32_t qosea_kbps_u32(uint64_t kbps) {
  if (kbps <= 0xFFFFFFFFull) return static_cast<uint32_t>(kbps);
  QOSEA_DBG(RATE, __LINE__, "rate %lu kbps above 32 bits, used as 0xFFFFFFFF", (unsigned long)kbps);
  QOSEA_TRC_ERR(qosea::tp::rate_err_kbps_saturated, kbps, 0xFFFFFFFFull);
  return 0xFFFFFFFFu;
}
// Returns a pointer into the resolver's own array, or null when the level has no usable class, so
// callers must test the result.
class_info *qosea_resolve_class_entry(resolver_ctx *r, const plwkr_walk_stack_t *stack, uint32_t depth) {
  if (r == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH || r->per_class_rates_array == nullptr)
    return nullptr;
  const uint32_t id = stack->level[depth].class_id;
  // Id 0 means no class, and the id must pass both bounds. With 9 slots and 8 classes, ids 1 to 8
  // are accepted, and id 9 would index past the slots.
  if (id == 0 || id >= r->num_class_slots || id > r->num_classes) return nullptr;
  return &r->per_class_rates_array[id];
}

// Returns an empty string instead of null for a bad level or an unnamed policy map, so the result
// can be formatted without a check.
const char *qosea_resolve_pname(const plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags) {
  if (stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return "";
  const char *n = plwkr_pmap_get_name(stack->level[depth].pmap_hd, walk_flags);
  return n != nullptr ? n : "";
}

const char *qosea_resolve_cname(const plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags) {
  if (stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return "";
  const char *n = plwkr_cmap_get_name(stack->level[depth].cmap_hd, walk_flags);
  return n != nullptr ? n : "";
}

// Both packed arguments carry the value in the low 32 bits and the unit in the high 32. The unit
// already set in out selects the target, so the caller fills it before the call.
uint32_t dpa_qosea_param_2_new_unit(uint64_t param, uint64_t ref, plwkr_param_t *out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  const int rc = plwkr_get_param_in_new_unit2(param, out, ref);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "param (%u, %u) ref (%u, %u) conversion failed. Err=%s", (uint32_t)param,
              (uint32_t)(param >> 32), (uint32_t)ref, (uint32_t)(ref >> 32), cerr_strerror((uint32_t)rc));
    QOSEA_TRC_ERR(qosea::tp::rate_err_param_2_new_unit, (uint32_t)param, (uint32_t)(param >> 32), (uint32_t)ref,
                  (uint32_t)(ref >> 32), rc);
  }
  return static_cast<uint32_t>(rc);
}

namespace {

// Time to bytes: kbps x ms = bits; kbps x us / 1000 = bits. Saturates at 0xFFFFFFFF bytes.
uint32_t time_units_convert(plwkr_param_t *param, plwkr_param_t *ref, const plwkr_param_t *out) {
  if (ref->unit < 5 || ref->unit > 8) {
    QOSEA_DBG(ERR, __LINE__, "ref_rate.unit (%d) invalid", (int)ref->unit);
    QOSEA_TRC_ERR(qosea::tp::rate_err_time_units_ref_unit, ref->unit);
    return QOSEA_NULL_POINTER;
  }
  if (out->unit < 1 || out->unit > 4) {
    QOSEA_DBG(ERR, __LINE__, "out_rate->unit (%d) invalid", (int)out->unit);
    QOSEA_TRC_ERR(qosea::tp::rate_err_time_units_out_unit, out->unit);
    return QOSEA_NULL_POINTER;
  }
  plwkr_param_t kbps{0, QOSEA_UNIT_KBPS};
  // The reference is converted to kbps with itself as its reference, because the bit arithmetic
  // below works on kbps only.
  uint32_t err = dpa_qosea_param_2_new_unit(qosea_pack(*ref), qosea_pack(*ref), &kbps);
  if (err != 0) {
    QOSEA_TRC_ERR(qosea::tp::rate_err_time_units_ref_convert, err);
    return err;
  }
  // Widening first keeps the product of two 32-bit values exact. For 500 us at 100000 kbps the
  // product is 50000000, divided by 1000 gives 50000 bits, which is 6250 bytes.
  uint64_t bits = static_cast<uint64_t>(kbps.value) * param->value;
  if (param->unit == QOSEA_UNIT_US) bits /= 1000;
  const uint64_t bytes = bits / 8;
  if (bytes > 0xFFFFFFFFull) {
    QOSEA_DBG(RATE, __LINE__, "time %u/%u at %u kbps is 0x%lx bytes. Set to 0xFFFFFFFF", param->value, param->unit,
              kbps.value, (unsigned long)bytes);
    QOSEA_TRC_EVT(qosea::tp::rate_time_units_saturated, param->value, param->unit, kbps.value, bytes >> 32,
                  bytes & 0xFFFFFFFFull, 0xFFFFFFFFull, QOSEA_UNIT_BYTES);
    param->value = 0xFFFFFFFFu;
  } else {
    param->value = static_cast<uint32_t>(bytes);
  }
  // The caller goes on converting from these bytes, with the reference now in kbps.
  param->unit = QOSEA_UNIT_BYTES;
  *ref = kbps;
  return 0;
}

}  // namespace

// Brings packets and times to bytes first, then lets the library convert to the unit preset in
// out.
uint32_t dpa_qosea_params_convert(uint64_t packed, uint64_t packed_ref, plwkr_param_t *out, int packets_128) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  plwkr_param_t param{static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
  plwkr_param_t ref{static_cast<uint32_t>(packed_ref), static_cast<uint32_t>(packed_ref >> 32)};
  // A packet rate keeps its number and is only relabelled as kbps.
  if (param.unit == QOSEA_UNIT_PPS) param.unit = QOSEA_UNIT_KBPS;
  if (param.unit == QOSEA_UNIT_PACKETS) {
    // A packet counts as 128 or 256 bytes, so 10 packets become 1280 or 2560 bytes. Unlike times,
    // a result above 32 bits is an error and is not capped.
    const uint64_t bytes = static_cast<uint64_t>(param.value) << (packets_128 != 0 ? 7 : 8);
    if (bytes > 0xFFFFFFFFull) {
      QOSEA_DBG(ERR, __LINE__,
                "convertion returned too large. param_to_convert: %lu PACKETS  converted val :0x%lx_%lx BYTES",
                (unsigned long)param.value, (unsigned long)(bytes >> 32), (unsigned long)(bytes & 0xFFFFFFFFull));
      QOSEA_TRC_ERR(qosea::tp::rate_err_params_convert_packets, param.value, bytes >> 32, bytes & 0xFFFFFFFFull);
      return QOSEA_RES_PACKETS_TOO_LARGE;
    }
    param = {static_cast<uint32_t>(bytes), QOSEA_UNIT_BYTES};
  } else if (param.unit == QOSEA_UNIT_US || param.unit == QOSEA_UNIT_MS) {
    uint32_t err = time_units_convert(&param, &ref, out);
    if (err != 0) return err;
  }
  return dpa_qosea_param_2_new_unit(qosea_pack(param), qosea_pack(ref), out);
}

