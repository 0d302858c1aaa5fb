// Operational contexts: built once per process at start-up on the event thread, never freed.
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_classify.h"
#include "qosea_ifqos.h"
#include "qosea_types.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"

extern "C" {
// Process-wide state that the functions here fill and hand out. dpa_qosea_oper_context_init sets
// the scalar limits, then builds one oper_npu_ctx per local NPU, and the getters return pointers
// straight into that array. The board member has to be filled before that call, because
// resolver_setup sizes its arrays from it.
dpa_qosea_oper_ctx oper_ctx;
// Its max_trunks is read once, in dpa_qosea_oper_context_init, so a value written after that call
// does not reach max_bundles_per_lc.
dnx_bm_profile_t dnx_qosea_lag_profile;
}

namespace {

// Floor for max_bundles_per_lc: a profile with 48 trunks still gives 64, one with 128 gives 128.
constexpr uint32_t kMinBundlesPerLc = 64;
// Countdown for the allocation test hook; a negative value means no failure is armed.
std::atomic<int> g_fail_after{-1};

// Releases one NPU's resolver arrays (free(nullptr) is harmless for the ones not yet made).
void resolver_release(resolver_ctx *r) {
  free(r->per_class_rates_array);
  free(r->per_level_rates_array);
  free(r->hier_ctx.mark_type_flags_array);
  free(r->hier_ctx.num_ip_marks_array);
  free(r->hier_ctx.num_mpls_marks_array);
  free(r->hier_ctx.num_policers_array);
  free(r->hier_ctx.policer_actn_count_array);
  free(r->piclass_array);
  free(r->qos_group_usage_array);
  free(r->traffic_class_usage_array);
  // Clearing the pointers and sizes makes a second release of the same resolver free only nulls.
  memset(r, 0, sizeof(*r));
}

// Walks the full count, even when set-up stopped half way. The array comes zeroed from
// qosea_ctx_zalloc, so with four NPUs and a failure at index 1, entries 2 and 3 hold only null
// pointers and freeing them does nothing.
void npu_array_release(void) {
  oper_npu_ctx *arr = oper_ctx.oper_npu_ctx_array;
  if (arr != nullptr) {
    for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx; ++i) resolver_release(&arr[i].resolver);
    free(arr);
  }
  // The pointer and the count are reset together, so npu_ok refuses every id from here on.
  oper_ctx.oper_npu_ctx_array = nullptr;
  oper_ctx.num_oper_npu_ctx = 0;
}

// Sizes one NPU's working arrays from the board limits. It returns at the first failed allocation
// and leaves the arrays already made in the resolver; the caller frees them through
// npu_array_release.
uint32_t resolver_setup(resolver_ctx *r, uint8_t npu_id) {
  // Has to come before the first allocation: resolver_release frees every pointer, so those not
  // reached yet must be null.
  memset(r, 0, sizeof(*r));
  const uint32_t depth = oper_ctx.board.max_depth_supported;
  const uint32_t classes = oper_ctx.board.max_classes_per_policy;
  r->npu_id = npu_id;
  r->depth = depth;
  // Class ids start at 1 and index the arrays directly, so a limit of 8 classes needs 9 slots, 0
  // to 8.
  r->num_class_slots = classes + 1;

  r->per_class_rates_array = static_cast<class_info *>(qosea_ctx_zalloc(r->num_class_slots, sizeof(class_info)));
  if (r->per_class_rates_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate spaces for resolver_ctx->per_class_rates_array (size %zd). Err=%s",
              (size_t)r->num_class_slots * sizeof(class_info), cerr_strerror(QOSEA_NO_MEMORY));
    return QOSEA_NO_MEMORY;
  }
  // Levels are indexed from 0, so depth entries are enough here, without the extra slot the class
  // arrays have.
  r->per_level_rates_array = static_cast<dpa_qosea_level_rates *>(qosea_ctx_zalloc(depth, sizeof(dpa_qosea_level_rates)));
  if (r->per_level_rates_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate spaces for resovler_ctx.per_level_rates_array  (size 0x%lx). Err=%s",
              (unsigned long)(depth * sizeof(dpa_qosea_level_rates)), cerr_strerror(QOSEA_NO_MEMORY));
    return QOSEA_NO_MEMORY;
  }
  dpa_qosea_hier_ctx &h = r->hier_ctx;
  h.levels = depth;
  h.mark_type_flags_array = static_cast<uint32_t *>(qosea_ctx_zalloc(depth, sizeof(uint32_t)));
  h.num_ip_marks_array = static_cast<uint32_t *>(qosea_ctx_zalloc(depth, sizeof(uint32_t)));
  h.num_mpls_marks_array = static_cast<uint32_t *>(qosea_ctx_zalloc(depth, sizeof(uint32_t)));
  h.num_policers_array = static_cast<uint32_t *>(qosea_ctx_zalloc(depth, sizeof(uint32_t)));
  h.policer_actn_count_array =
      static_cast<dpa_qosea_policer_actn_count *>(qosea_ctx_zalloc(depth, sizeof(dpa_qosea_policer_actn_count)));
  // The five per-level arrays are tested together after all were tried, so one message shows which
  // of them is null.
  if (!h.mark_type_flags_array || !h.num_ip_marks_array || !h.num_mpls_marks_array || !h.num_policers_array ||
      !h.policer_actn_count_array) {
    QOSEA_DBG(ERR, __LINE__,
              "Unable to allocate spaces for hier_ctx arrays: mark_type_flags_array %p num_ip_marks_array %p "
              "num_mpls_marks_array %p num_policers_array %p policer_actn_count_array %p",
              (void *)h.mark_type_flags_array, (void *)h.num_ip_marks_array, (void *)h.num_mpls_marks_array,
              (void *)h.num_policers_array, (void *)h.policer_actn_count_array);
    return QOSEA_NO_MEMORY;
  }
  r->piclass_array = static_cast<dpa_qosea_piclass *>(qosea_ctx_zalloc(r->num_class_slots, sizeof(dpa_qosea_piclass)));
  if (r->piclass_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate spaces for resolver_ctx->piclass_array (size %zd). Err=%s",
              (size_t)r->num_class_slots * sizeof(dpa_qosea_piclass), cerr_strerror(QOSEA_NO_MEMORY));
    return QOSEA_NO_MEMORY;
  }
  // Counts slots, including the unused slot 0, so it is one more than the class limit.
  r->piclass_capacity = r->num_class_slots;
  // This array and the traffic class one below have one entry per class, without the extra slot.
  r->qos_group_usage_array = static_cast<uint32_t *>(qosea_ctx_zalloc(classes, sizeof(uint32_t)));
  if (r->qos_group_usage_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate spaces for resolver_ctx->qos_group_usage_array (size %zd).",
              (size_t)classes * sizeof(uint32_t));
    return QOSEA_NO_MEMORY;
  }
  r->traffic_class_usage_array = static_cast<uint32_t *>(qosea_ctx_zalloc(classes, sizeof(uint32_t)));
  if (r->traffic_class_usage_array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate spaces for resolver_ctx->traffic_class_usage_array (size %zd).",
              (size_t)classes * sizeof(uint32_t));
    return QOSEA_NO_MEMORY;
  }
  r->cached_result = 0;
  return 0;
}

// The gate for the NPU getters. The null test covers the time before initialisation and after a
// release; the range test is strict, so with two NPUs only ids 0 and 1 pass.
bool npu_ok(uint8_t npu_id) {
  return oper_ctx.oper_npu_ctx_array != nullptr && npu_id < oper_ctx.num_oper_npu_ctx;
}

}  // namespace

void *qosea_ctx_zalloc(size_t count, size_t size) {
  int n = g_fail_after.load(std::memory_order_relaxed);
  if (n >= 0) {
    // Counts down on each call: armed with 2, two allocations succeed, the third returns null and
    // leaves -1, which disarms the hook. The load and the store are separate steps, so the count
    // is exact only while a single thread allocates.
    g_fail_after.store(n - 1, std::memory_order_relaxed);
    if (n == 0) return nullptr;
  }
  // calloc(0, ..) may answer null; a zero-length array still needs an address.
  return calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void qosea_ctx_fail_alloc_after(int n) { g_fail_after.store(n, std::memory_order_relaxed); }

void qosea_ctx_reset_for_test(void) {
  // Must run before the memset below, which wipes the array pointer and the count this release
  // depends on.
  npu_array_release();
  free(oper_ctx.cem_driver_client_ops);
  memset(&oper_ctx, 0, sizeof(oper_ctx));
}

void qosea_ple_map_init(dpa_qosea_ple_exp_tc_map *map) {
  map->pmod_cem_tgts = 0;
  map->pmod_cem_tgts_tm = 0;
  for (auto &m : map->mapping) {
    // Zeroed memory would read as traffic class 0, so each slot needs an explicit -1 to show that
    // it has no class yet.
    m.tc = -1;
    m.ref_cnt = 0;
  }
}

dpa_qosea_oper_ctx *dpa_qosea_oper_context_get(void) { return &oper_ctx; }

uint8_t dpa_qosea_get_rack(void) { return oper_ctx.rack; }

// Needs num_local_npus and the board limits already set. It either completes every NPU or releases
// the whole array and returns the error, so no half-built array stays reachable. With zero NPUs it
// succeeds, and npu_ok then refuses every id.
uint32_t dpa_qosea_oper_npu_context_allocate_and_init(void) {
  const uint32_t count = oper_ctx.num_local_npus;
  oper_ctx.num_oper_npu_ctx = count;
  oper_ctx.oper_npu_ctx_array = static_cast<oper_npu_ctx *>(qosea_ctx_zalloc(count, sizeof(oper_npu_ctx)));
  if (oper_ctx.oper_npu_ctx_array == nullptr) {
    // Undoes the count set above, so it never claims entries that were not allocated.
    oper_ctx.num_oper_npu_ctx = 0;
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate oper_npu_ctx_array (size 0x%zx). ", (size_t)count * sizeof(oper_npu_ctx));
    return QOSEA_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count; ++i) {
    oper_npu_ctx *c = &oper_ctx.oper_npu_ctx_array[i];
    // The cast loses nothing when the count comes from dpa_qosea_oper_context_init, which reads it
    // as a uint8_t.
    c->npu_id = static_cast<uint8_t>(i);
    uint16_t ports = 0;
    int rc = dpa_fwdlib_get_max_port_per_npu(static_cast<uint8_t>(i), &ports);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_fwdlib_get_max_port_per_npu failed for npu_id %u, Err=%s", i,
                cerr_strerror(static_cast<uint32_t>(rc)));
      npu_array_release();
      return static_cast<uint32_t>(rc);
    }
    c->max_phy_ports_cnt = ports;
    QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_oper_npu_context_allocate_and_init_25, i, ports);
    uint32_t err = resolver_setup(&c->resolver, static_cast<uint8_t>(i));
    if (err != 0) {
      npu_array_release();
      return err;
    }
    qosea_ple_map_init(&c->ple);
    // Keeps the largest count seen: NPUs with 36, 48 and 40 ports give 48.
    if (ports > oper_ctx.max_phy_ports_cnt) oper_ctx.max_phy_ports_cnt = ports;
  }
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_oper_npu_context_allocate_and_init_24, oper_ctx.max_phy_ports_cnt);
  QOSEA_DBG(INT, __LINE__, "Oper NPU DBs allocated and initialized OK ");
  return 0;
}

// Order matters here: the NPU count is stored before the per-NPU contexts are built from it. Every
// step returns its own error code at once, and the later steps are then not run.
uint32_t dpa_qosea_oper_context_init(void) {
  uint32_t node_id = 0;
  int rc = platform_get_my_nodeid(&node_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "platform_get_my_nodeid failed, Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_oper_context_init_25, rc);
    return static_cast<uint32_t>(rc);
  }
  oper_ctx.node_id = node_id;
  uint32_t rack = 0, slot = 0, inst = 0;
  rc = nodeid_extract_fields(node_id, &rack, &slot, &inst);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "nodeid_extract_fields,failed,rc,0x%x", rc);
    return static_cast<uint32_t>(rc);
  }
  oper_ctx.rack = static_cast<uint8_t>(rack);

  // Summed in 64 bits: two large limits never wrap to a small one (the tables' start-up check refuses the sum).
  const uint64_t limit = static_cast<uint64_t>(syspro_qosea_get_max_intfs_per_lc_with_ing_policies()) +
                         syspro_qosea_get_max_intfs_per_lc_with_eg_policies();
  // Clamps instead of truncating: 3,000,000,000 plus 2,000,000,000 gives 5,000,000,000, which is
  // stored as 4,294,967,295.
  oper_ctx.max_intfs_with_policies = limit < UINT32_MAX ? static_cast<uint32_t>(limit) : UINT32_MAX;
  oper_ctx.max_policer_rate_const = 0x40000000u;
  oper_ctx.max_mark_types1 = 4;
  oper_ctx.max_mark_types2 = 4;
  uint8_t npus = 0;
  rc = dpa_fwdlib_get_num_local_npus(&npus);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_fwdlib_get_num_local_npus failed, Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_oper_context_init_26, rc);
    return static_cast<uint32_t>(rc);
  }
  oper_ctx.num_local_npus = npus;
  oper_ctx.max_bundles_per_lc =
      dnx_qosea_lag_profile.max_trunks > kMinBundlesPerLc ? dnx_qosea_lag_profile.max_trunks : kMinBundlesPerLc;

  uint32_t err = dpa_qosea_oper_npu_context_allocate_and_init();
  if (err != 0) return err;

  // Only a zeroed table is made here; its entries stay null until the driver client fills them.
  oper_ctx.cem_driver_client_ops =
      static_cast<qos_client_cem_driver_ops *>(qosea_ctx_zalloc(1, sizeof(qos_client_cem_driver_ops)));
  if (oper_ctx.cem_driver_client_ops == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate memory for cem_driver_client (size 0x%zx). ",
              sizeof(qos_client_cem_driver_ops));
    return QOSEA_NO_MEMORY;
  }
  err = dpa_qosea_pthread_mutex_init(&oper_ctx.if_tree_mutex);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_oper_context_init_2e);

  int respawn = 0;
  rc = sysmgr_get_respawn_count(&respawn);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "sysmgr_get_respawn_count() failed. Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_oper_context_init_27, rc);
    qosea_syslog_init_error("Unable to obtain respawn count. ", static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }
  // A count of 1 is the first start, so only 2 and above mark a restart.
  oper_ctx.is_restart = respawn > 1 ? 1 : 0;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_oper_context_init_17, oper_ctx.num_local_npus, respawn);
  return 0;
}

// A bad id and a null out pointer give the same code, QOSEA_NULL_POINTER, and *out is left
// unwritten. The pointer handed out refers into the shared array and is valid until that array is
// released.
uint32_t dpa_qosea_oper_npu_context_get(uint8_t npu_id, oper_npu_ctx **out) {
  if (out == nullptr || !npu_ok(npu_id)) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: npu_id %u oper_npu_ctx %p ", npu_id, (void *)out);
    return QOSEA_NULL_POINTER;
  }
  *out = &oper_ctx.oper_npu_ctx_array[npu_id];
  return 0;
}

uint32_t dpa_qosea_resolver_context_get(uint8_t npu_id, resolver_ctx **out) {
  if (out == nullptr || !npu_ok(npu_id)) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: npu_id %u resolver_ctx %p ", npu_id, (void *)out);
    return QOSEA_NULL_POINTER;
  }
  *out = &oper_ctx.oper_npu_ctx_array[npu_id].resolver;
  return 0;
}

// Returns a pointer to one class's live entry, not a copy, so writes through it change the
// resolver.
uint32_t dpa_qosea_resolver_per_class_rates_get(uint8_t npu_id, uint32_t class_id, class_info **out) {
  resolver_ctx *r = nullptr;
  uint32_t err = dpa_qosea_resolver_context_get(npu_id, &r);
  if (err != 0 || out == nullptr) return QOSEA_NULL_POINTER;
  // With 9 slots, ids 1 to 8 pass, while 0 and 9 are refused.
  if (class_id == 0 || class_id >= r->num_class_slots) {
    QOSEA_DBG(ERR, __LINE__, "Invalid Input: class_id %u has to be greater than 0 and less than %u ", class_id,
              r->num_class_slots);
    return QOSEA_NULL_POINTER;
  }
  *out = &r->per_class_rates_array[class_id];
  return 0;
}

// The length includes the unused slot 0, so a caller walking the classes starts at index 1 and
// stops before length.
uint32_t dpa_qosea_resolver_per_class_rates_array_get(uint8_t npu_id, class_info **out, uint32_t *length) {
  resolver_ctx *r = nullptr;
  // The context lookup comes last, so r is set by the time the lines below read it.
  if (out == nullptr || length == nullptr || dpa_qosea_resolver_context_get(npu_id, &r) != 0) return QOSEA_NULL_POINTER;
  *out = r->per_class_rates_array;
  *length = r->num_class_slots;
  return 0;
}

// Zeroes every slot, including slot 0, but leaves the cache key and cache_valid as they were.
uint32_t dpa_qosea_resolver_per_class_rates_array_clear(resolver_ctx *resolver) {
  if (resolver == nullptr || resolver->per_class_rates_array == nullptr) return QOSEA_NULL_POINTER;
  memset(resolver->per_class_rates_array, 0, (size_t)resolver->num_class_slots * sizeof(class_info));
  return 0;
}

// Clears one level only. Here depth is a zero-based level index, not a count: a resolver with
// depth 3 accepts 0, 1 and 2.
uint32_t dpa_qosea_resolver_per_level_rates_clear(uint8_t npu_id, uint32_t depth) {
  resolver_ctx *r = nullptr;
  // The order of the two tests matters: r is still null when the lookup fails, and the short
  // circuit keeps it from being read.
  if (dpa_qosea_resolver_context_get(npu_id, &r) != 0 || depth >= r->depth) {
    QOSEA_DBG(ERR, __LINE__, "Invalid Input: npu_id %u depth %u", npu_id, depth);
    return QOSEA_NULL_POINTER;
  }
  memset(&r->per_level_rates_array[depth], 0, sizeof(dpa_qosea_level_rates));
  return 0;
}
