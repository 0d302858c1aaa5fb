// CEM EXP-to-TC map and the CEM interface-name parse.
#include "qosea_cem.h"

#include <ctype.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "qosea_classify.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_tp.h"

namespace {
// Keeps, per NPU, which traffic class each EXP value of CEM interfaces maps to and how many
// references hold it. The static functions of the map work on a map alone; the exported ones first
// find the NPU through the interface handle. A policy modify counts its CEM targets first, each
// check then uses up one of them, and a set takes effect only when none is left to check. The
// reset clears both counts. The name parse supplies the numbers by which the CEM driver client
// identifies an interface.
constexpr int kBadExp = 22;
}

// Not a pure query: during a modify each call with a valid EXP uses up one pending check, even
// when the mapping is accepted, so it must run once per counted target.
int qosea_ple_map_check(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  uint32_t releasing = 0;
  // The count after the decrement is what gets compared. With 3 pending checks and 2 references, 2
  // <= 2 lets the class change; with 2 pending it leaves 1, and 2 references refuse it. An
  // unreferenced EXP passes in any case, as 0 <= releasing.
  if (map->pmod_cem_tgts_tm != 0) releasing = --map->pmod_cem_tgts_tm;
  const auto &m = map->mapping[exp];
  if (m.tc == static_cast<int32_t>(tc) || m.ref_cnt <= releasing) return 0;
  return static_cast<int>(QOSEA_CEM_EXP_MAPPED);
}

// Overwrites the class without comparing it to the old one, so the conflict test has to be made
// beforehand with qosea_ple_map_check.
int qosea_ple_map_set(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  auto &m = map->mapping[exp];
  // While checks are pending the map is left unchanged and the call still returns 0; the caller
  // sees only the old reference count.
  if (map->pmod_cem_tgts_tm == 0) {
    uint32_t n = 1;
    // The first set after the checks takes the references of the whole modify and zeroes the
    // count, so later sets add one each. For 3 counted targets, the first set adds 3 and the next
    // adds 1.
    if (map->pmod_cem_tgts != 0) {
      n = map->pmod_cem_tgts;
      map->pmod_cem_tgts = 0;
    }
    m.tc = static_cast<int32_t>(tc);
    m.ref_cnt += n;
  }
  if (ref_cnt) *ref_cnt = m.ref_cnt;
  return 0;
}

int qosea_ple_map_clear(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  auto &m = map->mapping[exp];
  // A different class or an empty count leaves the entry alone and is not an error. Dropping the
  // last reference restores -1, so the EXP reads as unmapped again.
  if (m.tc == static_cast<int32_t>(tc) && m.ref_cnt > 0 && --m.ref_cnt == 0) m.tc = -1;
  if (ref_cnt) *ref_cnt = m.ref_cnt;
  return 0;
}

bool qosea_is_cem_name(const char *name) {
  if (!name) return false;
  // The length is bounded because the name may fill its field without a terminator; testing it
  // before memcmp keeps short names from being read past their end.
  const size_t n = strnlen(name, QOSEA_IFNAME_MAX);
  return (n >= 4 && memcmp(name, "Cemo", 4) == 0) || (n >= 3 && memcmp(name, "CEM", 3) == 0);
}

// "CEM0_1_2_3" gives 0, 1, 2 and 3, while "CEM0_1_2" fails at the missing separator. The prefix
// may be any letters or none, and text after the fourth number is not examined. The caller's array
// is written only when all four numbers were read.
int qosea_cem_name_parse(const char *name, uint32_t numbers[4]) {
  if (!name || !numbers) return -1;
  const size_t n = strnlen(name, QOSEA_IFNAME_MAX);
  size_t i = 0;
  while (i < n && isalpha(static_cast<unsigned char>(name[i]))) i++;
  uint32_t out[4];
  for (int k = 0; k < 4; k++) {
    if (k > 0) {
      if (i >= n || name[i] != '_') return -1;
      i++;
    }
    if (i >= n || !isdigit(static_cast<unsigned char>(name[i]))) return -1;
    uint64_t v = 0;
    while (i < n && isdigit(static_cast<unsigned char>(name[i]))) {
      v = v * 10 + static_cast<uint64_t>(name[i] - '0');
      // Tested after each digit, so v is at most 32 bits before it is multiplied by ten and cannot
      // overflow its 64 bits.
      if (v > 0xFFFFFFFFull) return -1;
      i++;
    }
    out[k] = static_cast<uint32_t>(v);
  }
  memcpy(numbers, out, sizeof out);
  return 0;
}

namespace {

// The map of the NPU that carries ifh.
int npu_map(uint32_t ifh, const char *fn, dpa_qosea_ple_exp_tc_map **map, uint32_t *npu_out = nullptr) {
  uint32_t unit = 0, port = 0;
  if (int rc = ifh_2_port_id(ifh, &unit, &port)) {
    QOSEA_DBG(ERR, 4462, "%s: ifh_2_port_id failed: ifhandle: 0x%x, rc: %d (%s)", fn, ifh, rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_npu_mask_21c, __LINE__, ifh, rc);
    return rc;
  }
  oper_npu_ctx *ctx = nullptr;
  // The context lookup takes an 8-bit id. Without the range test, unit 256 would be cut to 0 and
  // select another NPU's map.
  if (uint32_t rc = unit > 0xff ? QOSEA_NULL_POINTER : dpa_qosea_oper_npu_context_get(static_cast<uint8_t>(unit), &ctx)) {
    QOSEA_DBG(ERR, 4470, "dpa_qosea_oper_npu_context_get for npu_id %d  failed rc: %s", static_cast<int>(unit),
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_npu_mask_21c, __LINE__, ifh, rc);
    return static_cast<int>(rc);
  }
  *map = &ctx->ple;
  if (npu_out) *npu_out = unit;
  return 0;
}

// The four numbers of a CEM interface's name; false (traced) when the name is unknown or does not parse.
bool cem_numbers(uint32_t ifh, uint32_t numbers[4]) {
  char name[QOSEA_IFNAME_MAX + 1] = {};
  if (dpa_qosea_ifh_name(ifh, name, sizeof name) == 0 && qosea_cem_name_parse(name, numbers) == 0) return true;
  QOSEA_DBG(ERR, __LINE__, "CEM interface name \"%s\" of ifh 0x%x does not parse", name, ifh);
  QOSEA_TRC_ERR(qosea::tp::util_err_cem_name, __LINE__, ifh);
  return false;
}

// A handle whose name cannot be fetched counts as not CEM, so the target loops skip it instead of
// failing.
bool is_cem_target(uint32_t ifh) {
  char name[QOSEA_IFNAME_MAX + 1] = {};
  return dpa_qosea_ifh_name(ifh, name, sizeof name) == 0 && qosea_is_cem_name(name);
}

qos_client_cem_driver_ops *cem_ops() { return oper_ctx.cem_driver_client_ops; }

// The NPU map of a CEM target, through its internal handle.
int target_map(uint32_t ifh, dpa_qosea_ple_exp_tc_map **map, uint32_t *npu) {
  const uint32_t internal = dpa_qosea_cem_internal_ifh_get(ifh);
  return npu_map(internal, "dpa_qosea_ple_cem_target", map, npu);
}

// Set or clear on the interface's NPU map, traced with the reference count after it; always 0 after the lookups.
int change_mapping(uint32_t ifh, uint32_t exp, uint32_t tc,
                   int (*op)(dpa_qosea_ple_exp_tc_map *, uint32_t, uint32_t, uint32_t *), qosea::trace_point<5> point,
                   const char *fn) {
  // Rejecting a bad EXP here is why the result of op can be ignored below: 22 is the only failure
  // set and clear have.
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  dpa_qosea_ple_exp_tc_map *map = nullptr;
  if (int rc = npu_map(ifh, fn, &map)) return rc;
  uint32_t ref = 0;
  op(map, exp, tc, &ref);
  qosea::trace_rows::write(point, __LINE__, ifh, exp, tc, ref);
  return 0;
}

}  // namespace

extern "C" {

int dpa_qosea_check_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  dpa_qosea_ple_exp_tc_map *map = nullptr;
  if (int rc = npu_map(ifh, __func__, &map)) return rc;
  const int rc = qosea_ple_map_check(map, exp, tc);
  if (rc != 0)
    QOSEA_DBG(ERR, 4485,
              "Only one TC can be mapped to an EXP for CEM interfaces, exisitng exp: %u - tc: %d, new_tc: %u", exp,
              map->mapping[exp].tc, tc);
  return rc;
}

int dpa_qosea_set_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc) {
  return change_mapping(ifh, exp, tc, qosea_ple_map_set, qosea::tp::util_ple_map_set, __func__);
}

int dpa_qosea_clear_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc) {
  return change_mapping(ifh, exp, tc, qosea_ple_map_clear, qosea::tp::util_ple_map_cleared, __func__);
}

// Prepares the maps for a modify. Targets that are not CEM are skipped. A failure returns at once
// and leaves earlier targets counted, which the reset function can undo.
int dpa_qosea_ple_update_cem_targets(const dpa_qosea_pmod_target *targets, uint32_t count) {
  if (!targets && count) return static_cast<int>(QOSEA_NULL_POINTER);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t ifh = targets[i].ifh;
    if (!is_cem_target(ifh)) continue;
    dpa_qosea_ple_exp_tc_map *map = nullptr;
    uint32_t npu = 0;
    if (int rc = target_map(ifh, &map, &npu)) {
      QOSEA_DBG(ERR, 4633, "Updating no.of CEM targets failed for ifh: 0x%x, error: %s", ifh, cerr_strerror(rc));
      return rc;
    }
    // Both counts start equal but are used up separately: checks lower the second one by one, and
    // the first set takes the first as a whole.
    map->pmod_cem_tgts++;
    map->pmod_cem_tgts_tm++;
    QOSEA_TRC_EVT(qosea::tp::util_cem_target_counted, __LINE__, npu, map->pmod_cem_tgts,
                  map->pmod_cem_tgts_tm);
  }
  return 0;
}

int dpa_qosea_ple_reset_cem_targets_count(const dpa_qosea_pmod_target *targets, uint32_t count) {
  if (!targets && count) return static_cast<int>(QOSEA_NULL_POINTER);
  int first = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t ifh = targets[i].ifh;
    if (!is_cem_target(ifh)) continue;
    dpa_qosea_ple_exp_tc_map *map = nullptr;
    uint32_t npu = 0;
    if (int rc = target_map(ifh, &map, &npu)) {
      QOSEA_DBG(ERR, 4692, "Resetting CEM targets count failed for ifh: 0x%x, error: %s", ifh, cerr_strerror(rc));
      // Keeps the first error but goes on, so one bad target does not leave stale counts on the
      // NPUs of the others.
      if (!first) first = rc;
      continue;
    }
    map->pmod_cem_tgts = 0;
    map->pmod_cem_tgts_tm = 0;
  }
  QOSEA_TRC_EVT(qosea::tp::util_cem_targets_reset, __LINE__, count);
  return first;
}

// Only the third and fourth numbers of the name go to the driver client. A result of 0 stands for
// a name that does not parse or a client without the operation.
uint32_t dpa_qosea_cem_internal_ifh_get(uint32_t ifh) {
  uint32_t n[4];
  if (!cem_numbers(ifh, n)) return 0;
  QOSEA_TRC_EVT(qosea::tp::util_cem_internal_ask, __LINE__, n[2], n[3]);
  qos_client_cem_driver_ops *ops = cem_ops();
  if (!ops || !ops->internal_ifh) return 0;
  const uint32_t internal = ops->internal_ifh(n[2], n[3]);
  // The name is fetched again just for the trace; cem_numbers does not hand it back.
  char name[QOSEA_IFNAME_MAX + 1] = {};
  dpa_qosea_ifh_name(ifh, name, sizeof name);
  QOSEA_STRC_EVT(qosea::tp::util_cem_internal_ifh, static_cast<uint64_t>(__LINE__),
                 static_cast<uint64_t>(internal), name);
  return internal;
}

void dpa_qosea_cem_exp_value_set(uint32_t ifh, uint32_t exp) {
  uint32_t n[4];
  if (!cem_numbers(ifh, n)) return;
  qos_client_cem_driver_ops *ops = cem_ops();
  if (!ops || !ops->exp_set) return;
  // Only the low byte is sent, so 0x105 goes out as 5; there is no check against
  // QOSEA_CEM_EXP_COUNT here.
  const uint32_t e = exp & 0xffu;
  ops->exp_set(ifh, e, n[0], n[1], n[2], n[3]);
  QOSEA_TRC_EVT(qosea::tp::util_cem_exp_sent, __LINE__, ifh, e, n[0], n[1], n[2], n[3]);
}

}  // extern "C"
