// Start-up of the agent: the plug-in entry the host calls once on its event thread, in a fixed order of steps,
// and the start-up-time helpers.
#include "qosea_init.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/rundir/rundir.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "portcodes/portcodes.h"
#include "qosea_attach.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_policy.h"
#include "qosea_show.h"
#include "qosea_stats.h"
#include "qosea_pfcwd.h"
#include "qosea_tp.h"
#include "shmkit/window.h"

#include <dlfcn.h>

#include <iterator>

namespace {

// The window's regions from the ground up, walked by the window's start (shmkit/window.h): each domain's build,
// check, restore and ready hooks. The window's own header and NPU contexts come first; every later row may use them.
constexpr shmkit::region kWindowRegions[] = {
    {"header and NPU contexts", dpa_qosea_shmwin_region_build, dpa_qosea_shmwin_region_check,
     dpa_qosea_shmwin_region_restore, dpa_qosea_shmwin_region_ready},
    {"bundles", dpa_qosea_bndl_region_build, dpa_qosea_bndl_region_check, dpa_qosea_bndl_region_restore, nullptr},
    {"statistics collection trees", dpa_qosea_scol_region_build, dpa_qosea_scol_region_check,
     dpa_qosea_scol_region_restore, nullptr},
    {"remote interfaces", dpa_qosea_if_tree_region_build, dpa_qosea_if_tree_region_check,
     dpa_qosea_if_tree_region_restore, nullptr},
    {"shared policy instances", qos_ea_instance_region_build, qos_ea_instance_region_check, nullptr, nullptr},
    {"resource bank", nullptr, dpa_qosea_res_bank_region_check, nullptr, dpa_qosea_res_bank_region_ready},
};

constexpr uint32_t kCapsIngress = 165;
constexpr uint32_t kCapsEgress = 166;
constexpr uint32_t kCemNoEntryPoint = 15;
constexpr int kDlopenNow = 2;

// Which LAG profile goes with the NPU's trunk count.
struct lag_profile_row {
  uint32_t max_trunks;
  uint32_t max_members;
  uint32_t lag_id_level;
};
constexpr lag_profile_row kLagProfiles[] = {
    {32, 36, 0},
    {256, 64, 0},
    {512, 32, 1},
    {1024, 16, 2},
};

void *g_cem_lib;

uint32_t init_failed(const char *text, uint32_t code) {
  QOSEA_DBG(ERR, __LINE__, "%s: %s", text, cerr_strerror(code));
  qosea_syslog_init_error(text, code);
  return code;
}

int modify_cb(uint32_t tid, qos_client_target_info *info, uint32_t action, char *err_str) {
  return dpa_qosea_modify_policy_handler(tid, info, action, err_str);
}

// Why the file at the CEM client path may not be loaded: 0 when it may, else an errno-style reason. Only a
// regular file that root or we own and nobody else can write is trusted with our address space.
int cem_file_refusal(const char *path) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return CERR_POSIX_EISDIR;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return CERR_POSIX_EPERM;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return CERR_POSIX_EACCES;
  return 0;
}

uint32_t st_mode_of(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0;
}

// Opens the CEM client library from its one installed place; null when absent or refused.
void *cem_library_open(void) {
  char path[4096];
  if (hostos_path(DPA_QOSEA_CEM_CLIENT_PATH, path, sizeof path) != 0) return nullptr;
  const int why = cem_file_refusal(path);
  if (why == ENOENT || why == ENOTDIR) return nullptr;  // no CEM support on this card: not an error
  if (why != 0) {
    QOSEA_DBG(ERR, __LINE__, "CEM driver client %s not loaded: %s", path, strerror(why));
    QOSEA_TRC_ERR(qosea::tp::int_err_cem_client_refused, why, st_mode_of(path), __LINE__);
    return nullptr;
  }
  void *lib = _dlopen(path, kDlopenNow);
  dlerror();
  if (lib == nullptr) QOSEA_TRC_ERR(qosea::tp::int_err_cem_client_refused, 0, st_mode_of(path), __LINE__);
  return lib;
}

}  // namespace

void dpa_qosea_board_based_info_get(board_based_info *b) {
  if (b == nullptr) return;
  memset(b, 0, sizeof *b);
  const uint32_t rack = 0;  // read before the operational context knows the rack
  b->max_depth_supported = syspro_qosea_get_max_depth_supported();
  b->max_queues_per_policy = syspro_qosea_get_max_queues_per_policy();
  b->max_queue_limit = syspro_qosea_get_max_queue_limit();
  b->max_layer3_intfs_per_lc = syspro_qosea_get_max_layer3_intfs_per_lc();
  b->max_layer3_intfs_per_npu = syspro_qosea_get_max_layer3_intfs_per_npu();
  b->max_classes_per_policy =
      dpa_qosea_is_peering_acl_enabled() ? 512u : syspro_qosea_get_max_classes_per_policy();
  b->max_classes_per_lc = syspro_qosea_get_max_classes_per_lc();
  b->subif_unsupp = static_cast<uint32_t>(syspro_qosea_get_subif_unsupp());
  b->match_vlan_unsupp = static_cast<uint32_t>(syspro_qosea_get_match_vlan_unsupp());
  b->max_leaf_policers_per_policy = syspro_qosea_get_max_leaf_policers_per_policy();
  b->max_burst = syspro_qosea_get_max_burst();
  b->min_burst = syspro_qosea_get_min_burst();
  b->inlif_based = static_cast<uint32_t>(syspro_qosea_get_inlif_based(rack, 0));
  b->max_cir = syspro_qosea_get_max_cir();
  b->min_cir = syspro_qosea_get_min_cir();
  b->tcam_based_classification = static_cast<uint32_t>(syspro_qosea_get_tcam_based_classification(rack, 0));
}

uint32_t dpa_qosea_set_bm_profile(dnx_bm_profile_t *profile) {
  if (profile == nullptr) return CERR_POSIX_EINVAL;
  const ofa::object<dpa_global> g_owner;
  dpa_global *g = g_owner.get();
  if (g == nullptr) return CERR_POSIX_EINVAL;
  dpa_global_set_key(g, 0u);
  uint32_t trunks = 0;
  // A global object without the trunk count is an outside answer we cannot use, not a reason to stop.
  const bool ok = dpa_global_get(g) == 0 && dpa_global_is_set_max_trunks(g) == 1 &&
                  dpa_global_get_max_trunks(g, &trunks) == 0;
  if (!ok) {
    QOSEA_DBG(ERR, __LINE__, "Unable to read max_trunks from the global object");
    return CERR_POSIX_EINVAL;
  }
  for (const lag_profile_row &r : kLagProfiles) {
    if (r.max_trunks != trunks) continue;
    profile->marker = kQoseaLagProfileMarker;
    profile->max_trunks = r.max_trunks;
    profile->max_members = r.max_members;
    profile->lag_id_level = r.lag_id_level;
    return 0;
  }
  QOSEA_DBG(ERR, __LINE__, "Unsupported max_trunks %u", trunks);
  return CERR_POSIX_EINVAL;
}

int dpa_qosea_lookup_policy(uint32_t ifh, uint32_t main_ifh, uint32_t caps, uint32_t *num_out, void **pmap_arr_out) {
  if (num_out == nullptr || pmap_arr_out == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Either num_out or pmap_arr_out is NULL\n");
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  uint32_t direction = 0;
  if (caps == kCapsIngress) {
    direction = 0;
  } else if (caps == kCapsEgress) {
    direction = 1;
  } else {
    QOSEA_DBG(ERR, __LINE__, "Invalid CAPS %d\n", static_cast<int>(caps));
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  uint32_t ea_type = 0;
  if (dpa_qosea_ifh_2_ea_intf_type(ifh, &ea_type) != 0) return static_cast<int>(QOSEA_INVALID_INPUT);
  const bool via_main = main_ifh != 0 && (DNX_QOSEA_BUNDLE_TYPES & DNX_QOSEA_TYPE_BIT(ea_type)) != 0;
  uint8_t npu_id = 0;
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(via_main ? main_ifh : ifh, &npu_id, &ctx);
  if (err != 0) return static_cast<int>(err);

  *num_out = 0;
  if_qos *found[2] = {};
  uint32_t n = 0;
  for (uint32_t kind = 0; kind < 2; ++kind) {
    dpa_qosea_pol_type_info pti{};
    pti.dual_policy = 1;
    (kind == 0 ? pti.queueing : pti.marking) = 1;
    if_qos *rec = nullptr;
    if (dpa_qosea_if_qos_search(ctx, ifh, 0, main_ifh, direction, &rec, &pti) == 0 && rec != nullptr)
      found[n++] = rec;
  }
  if (n == 0) {
    QOSEA_DBG(ERR, __LINE__, "if_qos NULL for ifh 0x%x m_ifh= 0x%x\n", ifh, main_ifh);
    return static_cast<int>(QOSEA_NO_MBR_IF_QOS);
  }
  auto *arr = static_cast<dpa_qosea_pmap_entry *>(calloc(n, sizeof(dpa_qosea_pmap_entry)));
  if (arr == nullptr) return static_cast<int>(QOSEA_NO_MEMORY);
  for (uint32_t i = 0; i < n; ++i) {
    memcpy(arr[i].name, found[i]->policy_name, sizeof arr[i].name - 1);
    arr[i].pmaphd = found[i]->pmaphd;
  }
  *num_out = n;
  *pmap_arr_out = arr;
  return 0;
}

int dpa_qosea_fab_pol_cb(void *, char *text) {
  if (text != nullptr) strncpy(text, "***Stub EA***", 256);
  return 0;
}

uint32_t dpa_qosea_cem_driver_client_init(void) {
  QOSEA_DBG(INT, __LINE__, "CEM driver client init");
  QOSEA_TRC_EVT(qosea::tp::int_cem_client_init);
  qos_client_cem_driver_ops *ops = oper_ctx.cem_driver_client_ops;
  if (g_cem_lib == nullptr) {
    g_cem_lib = cem_library_open();
    if (g_cem_lib != nullptr) {
      auto init = reinterpret_cast<qos_client_cem_driver_init_fn>(dlsym(g_cem_lib, QOS_CLIENT_CEM_DRIVER_INIT_SYM));
      if (init == nullptr) {
        dlclose(g_cem_lib);
        g_cem_lib = nullptr;
        return init_failed("Failed to init CEM driver client", kCemNoEntryPoint);
      }
      if (ops != nullptr) init(ops);
    }
  }
  if (ops != nullptr && ops->start != nullptr) ops->start();
  return 0;
}

namespace {

// Debug categories, error texts and the trace buffers; a buffer that cannot be opened only says so.
uint32_t init_diagnostics(void *evm) {
  int rc = dpa_qosea_debug_init(evm);
  if (rc != 0) {
    QOSEA_SYSLOG(debug_init_fail, cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  dpa_qosea_error_texts_register();
  rc = dpa_qosea_ltrace_init();
  if (rc != 0) {
    // Diagnostics never stop the data plane's agent: it runs without the buffer, and says so loudly.
    constexpr int kErrorSeverity = 3;
    eqo_errmsg(&eqo_msg_rec_dpa_qosea_ltrace_init_fail, kErrorSeverity, cerr_strerror(static_cast<uint32_t>(rc)));
  }
  QOSEA_TRC_EVT(qosea::tp::int_ltrace_done);
  return 0;
}

// The object tables, the forwarding library, the board's limits, the bundle profile, the operational context, the
// window and the TM; *board gets the board's limits.
uint32_t init_board_and_window(void *evm, board_based_info *board) {
  static const char *const kTables[] = {"tmport", "destmap", "lagport"};
  uint64_t bind = 0;
  int rc = ofa_table_bind("voq_cl", 3, kTables, &bind, evm, 0);
  if (rc != 0) {
    QOSEA_STRC_ERR(qosea::tp::int_err_table_bind, "voq_cl", static_cast<uint64_t>(rc));
    return init_failed("dpa_table_bind failed", static_cast<uint32_t>(rc));
  }

  QOSEA_TRC_EVT(qosea::tp::int_fwdlib_init_start);
  rc = dpa_fwdlib_init();
  if (rc != 0) return init_failed("Failed to initialize fwdlib for essential data structures", static_cast<uint32_t>(rc));
  QOSEA_TRC_EVT(qosea::tp::int_fwdlib_init_done);

  dpa_qosea_board_based_info_get(board);
  QOSEA_TRC_EVT(qosea::tp::int_board_limits, board->max_depth_supported, board->max_queues_per_policy,
                board->max_queue_limit, board->max_layer3_intfs_per_lc, board->max_layer3_intfs_per_npu,
                board->max_classes_per_policy, board->max_classes_per_lc);
  QOSEA_TRC_EVT(qosea::tp::int_board_limits_more, board->subif_unsupp, board->match_vlan_unsupp,
                board->max_leaf_policers_per_policy);

  uint32_t err = dpa_qosea_set_bm_profile(&dnx_qosea_lag_profile);
  if (err != 0) {
    init_failed("Failed set max_bundles", err);
    return QOSEA_INVALID_INPUT;
  }
  QOSEA_TRC_EVT(qosea::tp::int_lag_profile, dnx_qosea_lag_profile.max_trunks, dnx_qosea_lag_profile.max_members,
                dnx_qosea_lag_profile.lag_id_level);

  QOSEA_TRC_EVT(qosea::tp::int_oper_ctx_init);
  oper_ctx.evm = evm;
  oper_ctx.board = *board;
  err = dpa_qosea_oper_context_init();
  if (err != 0) return init_failed("Failed to initialize operation context structure", err);

  QOSEA_TRC_EVT(qosea::tp::int_shmwin_init);
  // A stored window that cannot be used (a bundle database that no longer fits the configuration included) is
  // moved aside and built afresh there; what fails here is a start that cannot have a window at all.
  err = dpa_qosea_shmwin_context_alloc(evm, oper_ctx.is_restart);
  if (err != 0) return init_failed("Failed to initialze shmwin", err);
  QOSEA_TRC_EVT(qosea::tp::int_shmwin_limits, board->max_layer3_intfs_per_lc, board->max_layer3_intfs_per_npu);
  QOSEA_TRC_EVT(qosea::tp::int_shmwin_done);

  err = dpa_qosea_tm_init();
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_tm_init_step_done);
  return 0;
}

// The policy client, the feature manager, statistics, the PFC watchdog and the show providers.
uint32_t init_clients(void *evm, const board_based_info &board) {
  uint64_t lib_handle = 0;
  int rc = qos_client_lib_init(evm, 0, modify_cb, dpa_qosea_lookup_policy,
                               syspro_qosea_get_is_timestamp_supported() != 0 ? 1u : 0u, board.max_classes_per_lc,
                               oper_ctx.max_intfs_with_policies, 13, 8, &lib_handle);
  if (rc != 0) return init_failed("Failed to initialize QoS Library", static_cast<uint32_t>(rc));

  uint32_t err = dpa_qosea_qclient_util_register(evm);
  if (err != 0) return init_failed("Failed to register with qos client util service", err);
  QOSEA_TRC_EVT(qosea::tp::int_qclient_util_done);

  err = dpa_qosea_fm_lib_init(&oper_ctx);
  if (err != 0) return init_failed("Failed to initialize Feature Manager", err);
  QOSEA_TRC_EVT(qosea::tp::int_fm_init_done);

  err = dpa_qosea_stats_init(&oper_ctx);
  if (err != 0) return init_failed("Failed to init STATS Shimwin ", err);
  err = dpa_qosea_stats_thread_create(&oper_ctx);
  if (err != 0) return init_failed("Failed to create STATS thread", err);
  QOSEA_TRC_EVT(qosea::tp::int_stats_thread_done);

  err = dpa_qosea_pfc_watchdog_init(&oper_ctx, evm);
  if (err != 0) init_failed("Failed to initialize pfc watchdog", err);

  err = dpa_qosea_edm_init(&oper_ctx);
  if (err != 0) return init_failed("Failed to initialize EDM", err);
  QOSEA_TRC_EVT(qosea::tp::int_edm_done);
  return 0;
}

// The port mapper, the message dispatcher, the fabric registration, the delayed remote-interface timer, the shared
// instances and the CEM driver client.
uint32_t init_peers(void *evm) {
  int rc = dpa_init_mapper(evm);
  if (rc != 0) return init_failed("Failed to initialize Port Mapper", static_cast<uint32_t>(rc));

  uint32_t err = dpa_qosea_dispatcher_init(evm);
  if (err != 0) return init_failed("dispatcher init failed", err);

  rc = qos_client_fab_register(evm, dpa_qosea_fab_pol_cb, nullptr);
  if (rc != 0) return init_failed("Qos Client Fab register", static_cast<uint32_t>(rc));

  if (syspro_qosea_get_is_subinterface_sys_port_needed() == 0) {
    err = dpa_qosea_distrib_consumer_delayed_l3if_timer_create(evm);
    if (err != 0) init_failed("Failed to created delayed remote l3if timer", err);
  }

  qos_ea_instance_manager_init_globals();

  return dpa_qosea_cem_driver_client_init();
}

}  // namespace

uint32_t dpa_qosea_init(void *evm) {
  uint32_t err = init_diagnostics(evm);
  if (err != 0) return err;
  board_based_info board{};
  if ((err = init_board_and_window(evm, &board)) != 0) return err;
  if ((err = init_clients(evm, board)) != 0) return err;
  if ((err = init_peers(evm)) != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_init_done_31);
  QOSEA_TRC_EVT(qosea::tp::int_init_done);
  return 0;
}

void qosea_init_reset_for_test(void) {
  if (g_cem_lib != nullptr) dlclose(g_cem_lib);
  g_cem_lib = nullptr;
  qosea_im_distrib_reset_for_test();
}

void *qosea_init_cem_library(void) { return g_cem_lib; }

uint32_t dpa_qosea_shmwin_context_alloc(void * /*evm*/, uint32_t is_restart) {
  return dpa_qosea_shmwin_start(kWindowRegions, std::size(kWindowRegions), is_restart);
}
