// The plug-in's entry and exit: the host's table resolved by name, the general context and the trap table, the
// nodes' initialisations and the command tree; the interface manager's control-server connection.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <cstring>

#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/rundir/rundir.h"
#include "sppplat_internal.h"
#include "sppplat_msgs.h"

extern "C" {

__attribute__((visibility("default"))) velkor_spp_gen_ctx *p_gen_ctx = nullptr;
velkor_spp_trap_entry *velkor_spp_trap_table = nullptr;
__attribute__((visibility("default"))) ltrace_handle_t velkor_spp_ltrace_int = nullptr;
__attribute__((visibility("default"))) ltrace_handle_t velkor_spp_ltrace_err = nullptr;
// Settings of the classify node, set by its initialisation.
__attribute__((visibility("default"))) uint32_t velkor_classify_disposition = 0;
__attribute__((visibility("default"))) uint32_t velkor_classify_copp_disposition = 0;
__attribute__((visibility("default"))) int velkor_enable_copp = 0;
__attribute__((visibility("default"))) int ing_bvi_op_mode = 0;
__attribute__((visibility("default"))) int egr_bvi_op_mode = 0;

}  // extern "C"

namespace sppplat {

namespace {

void *g_host_slots[SPP_HOST_API_COUNT];

template <size_t... I>
constexpr std::array<host_api_row, sizeof...(I)> make_table(std::index_sequence<I...>) {
  return {host_api_row{kHostNames[I], &g_host_slots[I]}...};
}

constexpr uint8_t kIssuBit = 0x1;
constexpr char kLightMarker[] = "/opt/tarvo/sliqor/am_i_sliqor";

// Every name is asked, even after a miss: the host's trace then shows all that are missing.
bool resolve_all(spp_lookup_fn lookup) {
  bool all = true;
  for (size_t i = 0; i < SPP_HOST_API_COUNT; i++) {
    *velkor_spp_host_api_table[i].slot = lookup(velkor_spp_host_api_table[i].name);
    if (*velkor_spp_host_api_table[i].slot == nullptr) {
      rows::write<tp::host_entry_missing>(i);
      all = false;
    }
  }
  return all;
}

int make_gen_ctx() {
  uint64_t handle = 0;
  void *block = SPPPLAT_HOST_AS(spp_malloc_aligned_fn, malloc_aligned)(sizeof(velkor_spp_gen_ctx), 64, &handle);
  if (block == nullptr || handle == 0) {
    rows::write<tp::gen_ctx_alloc_failed>(handle);
    return 12;
  }
  auto *g = static_cast<velkor_spp_gen_ctx *>(block);
  std::memset(g, 0, sizeof *g);
  g->mem_handle = handle;
  g->line_card = platform_am_i_lc();
  uint32_t issu_id = 0;
  if (platform_get_issu_id(&issu_id) != 0)
    std::fputs("get issu id failed \n", stderr);
  else
    g->flags = static_cast<uint8_t>(g->flags | (issu_id & kIssuBit));
  p_gen_ctx = g;
  return 0;
}

int make_trap_table() {
  // The table lives as long as the process (nodes stay registered): a second registration starts it afresh.
  auto *t = velkor_spp_trap_table != nullptr ? velkor_spp_trap_table
                                             : static_cast<velkor_spp_trap_entry *>(std::calloc(1, kTrapTableBytes));
  if (t == nullptr) {
    rows::write<tp::trap_table_alloc_failed>();
    return 12;
  }
  std::memset(t, 0, kTrapTableBytes);
  for (uint32_t i = 0; i < kTrapCodes; i++) t[i].newest = -1;
  velkor_spp_trap_table = t;
  p_gen_ctx->trap_table = t;
  return 0;
}

// A registration that fails after the general context was made leaves none behind.
int drop_gen_ctx(int rc) {
  velkor_spp_gen_ctx *g = std::exchange(p_gen_ctx, nullptr);
  if (g != nullptr) std::free(reinterpret_cast<void *>(g->mem_handle));
  return rc;
}

// The table outlives every registration; it goes when the host unloads the library, its nodes gone before.
__attribute__((destructor)) void free_trap_table() {
  std::free(std::exchange(velkor_spp_trap_table, nullptr));
}

}  // namespace

const std::array<host_api_row, SPP_HOST_API_COUNT> velkor_spp_host_api_table =
    make_table(std::make_index_sequence<SPP_HOST_API_COUNT>{});

void *host_slot(size_t index) { return index < SPP_HOST_API_COUNT ? g_host_slots[index] : nullptr; }

bool light_edition() {
  static const bool light = [] {
    char path[512];
    return hostos_path(kLightMarker, path, sizeof path) == 0 && access(path, F_OK) == 0;
  }();
  return light;
}

}  // namespace sppplat

using namespace sppplat;

extern "C" {

__attribute__((visibility("default"))) int register_thyself(spp_lookup_fn lookup) {
  sysmgr_proc_info_t info{};
  sysmgr_get_proc_info("spp", 0, &info);
  if (const int rc = hostos::trace_rows::open(kBuffers, [](size_t, int) {}, true); rc != 0) return rc;
  if (lookup == nullptr || !resolve_all(lookup)) return 1;
  if (const int rc = make_gen_ctx(); rc != 0) return rc;
  if (const int rc = make_trap_table(); rc != 0) return drop_gen_ctx(rc);
  if (const int rc = classify_init(); rc != 0) {
    rows::write<tp::classify_init_failed>(rc);
    return drop_gen_ctx(rc);
  }
  if (const int rc = inject_init(); rc != 0) {
    rows::write<tp::inject_init_failed>(rc);
    return drop_gen_ctx(rc);
  }
  SPPPLAT_HOST(parser_add_top_level_cmd)(&kCommandTree);
  rows::write<tp::register_done>();
  return 0;
}

__attribute__((visibility("default"))) void deregister_thyself(void) {
  velkor_spp_gen_ctx *g = p_gen_ctx;
  if (g == nullptr) return;
  if (g->im_conn != nullptr && imc_control_server_unbind(&g->im_conn, 0) != 0) std::fputs("imc unbind failed\n", stderr);
  // The handle is the allocation itself; the commands see no context from here on.
  p_gen_ctx = nullptr;
  std::free(reinterpret_cast<void *>(g->mem_handle));
  rows::write<tp::deregister_done>();
}

__attribute__((visibility("default"))) int spp_im_register(void) {
  if (p_gen_ctx == nullptr) return EINVAL;
  const imc_server_bind_info info{10, 0};
  imc_conn *conn = nullptr;
  const int rc = imc_control_server_bind(&info, 257, &conn);
  if (rc == 0) p_gen_ctx->im_conn = conn;
  return rc;
}

}  // extern "C"
