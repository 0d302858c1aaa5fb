// The common context the core hands over, the all-NPU mask, the NPU's BVI pass modes and a bridge's MAC refresh.
#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "engine_internal.h"

#pragma GCC visibility push(default)
extern "C" {
// Holds the pointers the core hands over and reads or updates a few NPU settings through the
// global and bridge objects. dnx_l2fib_hw_save_g_ctx fills the shared pointers that the rest of
// the library reads. Both BVI mode readers go through read_global; the egress and ingress modes
// are then served from g_bvi, while the multicast mode is read again on every call. The MAC
// refresh is independent of these and needs only the bridge's context.
dnx_l2fib_common_ctx_type *global_ctx_ptr = nullptr;
dnx_l2fib_shm_platf_ctx_type *shm_platf_ctx_ptr = nullptr;
void *dnx_shm = nullptr;
void *dnx_ctx = nullptr;
}
#pragma GCC visibility pop

namespace {

// Both modes are cached after the first read that succeeds; a failed read leaves the cache for the next call.
struct bvi_modes {
  bool read = false;
  uint8_t egress = 0, ingress = 0;
};
bvi_modes g_bvi;

// Fetches global object 0 into g. On a nonzero result the caller must not use g's fields.
uint32_t read_global(ofa::object<dpa_global> &g) {
  if (!g) return CERR_POSIX_ENOMEM;
  dpa_global_set_key(g.get(), 0);
  return static_cast<uint32_t>(dpa_global_get(g.get()));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void dnx_l2fib_hw_save_g_ctx(dnx_l2fib_common_ctx_type *ctx) {
  hostos::c_entry([&] {
    global_ctx_ptr = ctx;
    // Each pointer comes from the one before it, so a null ctx or platf_ctx clears the later ones
    // instead of being dereferenced.
    shm_platf_ctx_ptr = ctx != nullptr ? static_cast<dnx_l2fib_shm_platf_ctx_type *>(ctx->platf_ctx) : nullptr;
    dnx_shm = shm_platf_ctx_ptr != nullptr ? shm_platf_ctx_ptr->area : nullptr;
  });
}

__attribute__((visibility("default"))) uint16_t dnx_all_np_mask(void) { return 1; }

__attribute__((visibility("default"))) uint8_t dnx_l2fib_get_bvi_op_mode(uint32_t ingress) {
  return hostos::c_entry([&]() -> uint8_t {
    if (!g_bvi.read) {
      ofa::object<dpa_global> g;
      // A 0 returned here means the read failed, since a reported 0 is stored as 1 below.
      if (read_global(g) != 0) return 0;
      uint32_t egress = 0, in = 0;
      dpa_global_get_bvi_egress_1_pass(g.get(), &egress);
      dpa_global_get_bvi_ingress_1_pass(g.get(), &in);
      // The NPU reports 0 for a mode it was never given: one pass.
      g_bvi.egress = egress == 0 ? 1 : static_cast<uint8_t>(egress);
      g_bvi.ingress = in == 0 ? 1 : static_cast<uint8_t>(in);
      // One read fills both directions, so a later call for the other direction is answered from
      // the cache.
      g_bvi.read = true;
    }
    return ingress != 0 ? g_bvi.ingress : g_bvi.egress;
  });
}

__attribute__((visibility("default"))) uint8_t dnx_l2fib_get_bvi_mcast_op_mode(void) {
  return hostos::c_entry([&]() -> uint8_t {
    ofa::object<dpa_global> g;
    if (read_global(g) != 0) return 0;
    uint32_t mode = 0;
    dpa_global_get_bvi_mcast_l3l2_2_pass(g.get(), &mode);
    // Values other than 1 become 0, the same answer a failed read gives.
    return mode == 1 ? 1 : 0;
  });
}

__attribute__((visibility("default"))) uint32_t dnx_l2fib_hw_vpls_config_mac_refresh(
    l2fib::dnx_l2fib_brg_ctx_type *bridge, uint8_t refresh) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bridge == nullptr) return l2fib::ERR_NO_BRIDGE_CTX;
    // Without an NPU handle there is no object to update, so this counts as success.
    if (bridge->npu_bridge == nullptr) {
      engine::trace<l2fib::tp::engine_mac_refresh_no_handle>(bridge->bridge_id);
      return 0;
    }
    ofa::object<dpa_l2bridge> b;
    if (!b) return CERR_POSIX_ENOMEM;
    dpa_l2bridge_set_hdl(b.get(), reinterpret_cast<uint64_t>(bridge->npu_bridge));
    dpa_l2bridge_set_refresh(b.get(), refresh);
    const auto rc = static_cast<uint32_t>(dpa_l2bridge_update(b.get()));
    if (rc != 0) engine::trace<l2fib::tp::engine_mac_refresh_failed>(bridge->bridge_id, rc);
    // The transaction id is read after a failure too, because the done trace is written for both
    // outcomes and carries rc.
    uint64_t trans = 0;
    dpa_l2bridge_get_trans_id(b.get(), &trans);
    engine::trace<l2fib::tp::engine_mac_refresh_done>(bridge->bridge_id, trans, rc);
    return rc;
  });
}

}  // extern "C"
