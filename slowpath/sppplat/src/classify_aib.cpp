// What the classify node asks of the adjacency base: the VRF tables of a VSI, and the adjacency an L2PT frame is
// re-injected on.
#include <sys/socket.h>

#include <mutex>

#include "classify_internal.h"
#include "hostos/aib/aib.h"
#include "hostos/time/hostos_time.h"

namespace sppplat::classify {

namespace {

constexpr uint32_t kVrfTableKind = 1;
constexpr uint32_t kBundleMode = 1;

enum adj_step : uint32_t { kStepBundleInit = 1, kStepAdjacency = 2, kStepInjectInfo = 3, kStepIfhMapper = 4 };

std::mutex g_bundle_mu;
bool g_bundle_ready = false;

// Once per process; a failure is tried again by the next packet.
int bundle_init() {
  if (__atomic_load_n(&g_bundle_ready, __ATOMIC_ACQUIRE)) return 0;
  std::lock_guard l(g_bundle_mu);
  if (g_bundle_ready) return 0;
  if (const int rc = dnx_aib_api_bundle_init(kBundleMode); rc != 0) return rc;
  __atomic_store_n(&g_bundle_ready, true, __ATOMIC_RELEASE);
  return 0;
}

// The injection handle of the L2 adjacency of handle C: 0, or the failing step with its code in *rc.
uint32_t injection_handle(spp_ctx *ctx, uint32_t c, uint32_t *handle, int *rc) {
  if ((*rc = bundle_init()) != 0) return kStepBundleInit;
  static constexpr uint8_t kNoKey[AIB_KEY_LEN] = {};
  const aib_adj *adj =
      aib_client_adj_tbl_lookup(aib_get_shm_table(AIB_TABLE_BUNDLE), c, kNoKey, AIB_PROTO_L2, AIB_LOOKUP_ANY_STATE);
  if (adj == nullptr || (adj->flags & AIB_ADJ_F_INCOMPLETE) != 0) {
    *rc = ENOENT;
    return kStepAdjacency;
  }
  aib_intf_inj_info info{};
  if ((*rc = dnx_aib_get_intf_inj_info(ctx, kBundleMode, &info, adj)) != 0) return kStepInjectInfo;
  *handle = info.inject_ifh;
  return 0;
}

}  // namespace

void vrf_table_ids(const dnx_fwd_punt_info &rec, dpa_punt_map_result *res) {
  static constexpr uint32_t kFamilies[2] = {AF_INET, AF_INET6};
  const uint32_t vsi = uint32_t(dnx_pi_vsi(&rec));
  for (int i = 0; i < 2; i++) {
    ital_tbl_info t{};
    if (ital_shm_lookup_tbl(rsi_c_tbl_id_encode2(kFamilies[i], kVrfTableKind, vsi), &t) == 0)
      res->table_ids[i] = t.vrf_id;
  }
}

}  // namespace sppplat::classify

using namespace sppplat;
using namespace sppplat::classify;

extern "C" {

int velkor_spp_inject_adj_resolve(spp_ctx *ctx, bool *drop, int *route, dpa_punt_map_result *result,
                                  dnx_fwd_punt_info *rec) {
  const uint32_t q = dnx_pi_trap_qualifier(rec), c = result->ifh_c;
  int rc = 0;
  uint32_t step = 0;
  uint32_t handle = result->ifh_a;
  // Nothing to inject on without a sub-interface, except for a decapsulation on the port itself.
  if (q != 24 && c == 0) {
    rc = ENOENT;
    step = kStepAdjacency;
  } else if (q == 25 || q == 23) {
    uint32_t inject = 0;
    step = injection_handle(ctx, c, &inject, &rc);
    if (q == 25) handle = inject;
  }
  dpa_pm_ifh_rec m{};
  if (step == 0 && (rc = dpa_ifh_mapper(handle, &m)) != 0) step = kStepIfhMapper;
  if (step != 0) {
    rows::write<tp::adj_resolve_failed>(step, rc);
    *drop = true;
    return rc;
  }
  dnx_spio_l2pt_processing(ctx, rec, &m);
  if (rec->punt_reason != 0) {
    *route = kRSocket;
  } else {
    *drop = true;
  }
  return 0;
}

}  // extern "C"
