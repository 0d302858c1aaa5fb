// The agent's entry: the binding order, the slots it fills, and the MAC-port plug-in loaded at the end.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/thread/thread.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "portcodes/portcodes.h"
#include "portstats/front.h"

extern "C" {
void *vee_pd_hdl = nullptr;
}

namespace mainportea {

agent_state &state() {
  static agent_state s;
  return s;
}

void reset_state_for_tests() {
  agent_state &s = state();
  s.~agent_state();
  new (&s) agent_state;
}

}  // namespace mainportea

namespace {

using namespace mainportea;

extern "C" void dpa_vether_ea_cleanup(void) { VEE_EVT("EA Ethernet PD DLL cleanup"); }

extern "C" int dpa_vether_ea_qosea_conn_cb(uint32_t conn_state) {
  trace<tp::qosea_conn_state>(conn_state);
  return 0;
}

// The host sees the entry by its own name in every message of the start.
constexpr const char *kEntry = "eth_intf_ea_plat_init";

// One binding step: what it calls, and how a failure reads (message, whether it is traced, whether the start
// stops there).
struct bind_step {
  int (*run)();
  const char *failed;  // the whole debug format (function, line, the code's text); null: no message
  uint64_t trace_id;   // 0: no error trace
  bool stops;
};

int bind_fwdlib() { return dpa_fwdlib_init(); }
int bind_fwdlib_port() { return dpa_fwdlib_port_init(state().evm); }
int bind_vether() {
  return vether_server_bind(state().evm, 0, kClientName, 0, 0, 0, dpa_vether_ea_replay_cb, 0,
                            dpa_vether_ea_svr_delete_all_cb, 0, &state().bind_ctx);
}
int bind_pidb() {
  const dpa_pidb_ea_open_info info{state().evm, 1};
  return dpa_pidb_ea_open(&info);
}
int bind_qosea() { return dpa_qosea_lib_register(kClientName, state().evm, dpa_vether_ea_qosea_conn_cb, nullptr); }

// The DPA bind: interested in "l1port" only. Options that cannot be made leave the agent unbound but starting.
extern "C" int dpa_vether_dpa_bind(void) {
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  if (opt == nullptr) {
    VEE_ERR(" dpa_table mem allocation failed ");
    return 0;
  }
  static const char *const kTables[] = {"l1port"};
  dpa_bind_opt_set_evm(opt, state().evm);
  dpa_bind_opt_set_client_name(opt, kClientName);
  dpa_bind_opt_set_interested_tables(opt, kTables, 1);
  dpa_bind_opt_set_notif_cb(opt, dpa_vether_ea_dpa_cb, 24);
  dpa_bind_opt_set_ctx(opt, nullptr);
  const int rc = dpa_bind(opt);
  dpa_bind_opt_dtor(opt);
  if (rc != 0) VEE_ERR(" dpa_table_bind failed %d", rc);
  return rc;
}
int bind_stats_client() {
  dpa_stats_client_init();  // its result does not matter to the start
  return 0;
}
int bind_port_stats() { return static_cast<int>(vether_plat_stats_init(1)); }

// The services, in the order they are bound. A port-statistics failure costs its trace only.
const bind_step kBindSteps[] = {
    {bind_fwdlib, "vEther EA DLL: %s %d - DPA fwdlib init failed %s", tp::init_fwdlib_failed, true},
    {bind_fwdlib_port, "vEther EA DLL: %s %d - DPA fwdlib ilkn init failed %s", 0, true},
    {bind_vether, "vEther EA DLL: %s %d -  vether server bind failed %s", tp::init_vether_bind_failed, true},
    {bind_pidb, "vEther EA DLL: %s %d -  pidb open failed %s", tp::init_pidb_open_failed, true},
    {bind_qosea, "vEther EA DLL: %s %d -  QOS EA register failed %s", tp::init_qosea_reg_failed, true},
    {dpa_vether_dpa_bind, "vEther EA DLL: %s %d -  DPA BIND failed %s", tp::init_dpa_bind_failed, true},
    {bind_stats_client, nullptr, 0, false},
    {bind_port_stats, nullptr, tp::init_stats_init_failed, false},
};

// The error trace of a failed step (the step's point is one of a few, each of one word).
void trace_step_failure(uint64_t id, uint32_t rc) {
  switch (id) {
    case tp::init_fwdlib_failed: trace<tp::init_fwdlib_failed>(rc); break;
    case tp::init_vether_bind_failed: trace<tp::init_vether_bind_failed>(rc); break;
    case tp::init_pidb_open_failed: trace<tp::init_pidb_open_failed>(rc); break;
    case tp::init_qosea_reg_failed: trace<tp::init_qosea_reg_failed>(rc); break;
    case tp::init_dpa_bind_failed: trace<tp::init_dpa_bind_failed>(rc); break;
    case tp::init_stats_init_failed: trace<tp::init_stats_init_failed>(rc); break;
    default: break;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
bool run_bind_steps() {
  for (const bind_step &s : kBindSteps) {
    const int rc = s.run();
    if (rc == 0) continue;
    if (s.failed != nullptr)
      buginf(err_category(), 0, 1, s.failed, kEntry, __LINE__,
             cerr_strerror(static_cast<uint32_t>(rc)));
    if (s.trace_id != 0) trace_step_failure(s.trace_id, static_cast<uint32_t>(rc));
    if (s.stops) return false;
  }
  return true;
}
#pragma GCC diagnostic pop

void entry(eth_intf_ea_plat_handles_type *handles, eth_intf_ea_plat_ops_type *ops) {
  if (handles == nullptr) {
    VEE_DBG_IN(err, kEntry, "Null Input Pointer Encountered.");
    return;
  }
  if (ops == nullptr) {
    VEE_DBG_IN(err, kEntry, "Null Output Pointer Encountered.");
    return;
  }
  // The two failures that would end the process report instead and leave the host's record untouched.
  if (int rc = dpa_vee_debug_init(handles->evm); rc != 0) {
    kq_syslog(0, "vEther EA DLL: %s %d - Failed to register debug flags %s", kEntry, __LINE__,
              cerr_strerror(static_cast<uint32_t>(rc)));
    return;
  }
  cerr_register_dll(kCerrModule, kCerrName);
  if (cerrno rc = dpa_veea_ltrace_init(); rc != 0) {
    kq_syslog(0, "vEther EA DLL: %s %d - Failed to initialize ltrace %s", kEntry, __LINE__, cerr_strerror(rc));
    return;
  }
  VEE_DBG_IN(event, kEntry, "Vee init enter ");

  agent_state &st = state();
  st.evm = handles->evm;
  vee_pd_hdl = handles->pd_hdl;
  ops->in_init = 1;
  ops->cleanup = dpa_vether_ea_cleanup;
  ops->intf_create = mainportea::intf_create;
  ops->intf_update = dpa_vether_ea_intf_update;
  ops->intf_delete = mainportea::intf_delete;
  ops->get_oper_data = dpa_vether_ea_get_oper_data;
  ops->replay_end = dpa_vether_ea_replay_end;
  if (platform_get_router_type() != kRouterTypeNoPfcMib) ops->get_pfc_mib_data = dpa_vether_ea_get_pfc_mib_data;

  if (!run_bind_steps()) return;

  int role = 0;
  if (int rc = platform_get_issu_role(&role); rc != 0) {
    trace<tp::init_issu_role_failed>(static_cast<uint32_t>(rc));
  } else {
    trace<tp::init_issu_role>(static_cast<uint32_t>(role));
    if (role == 1) st.resync_pending = true;
  }
  ops->in_init = 0;

  int32_t count = 0;
  uint32_t *ifhs = nullptr;
  if (dpa_vether_ea_fetch_all_phy_idbs(&count, &ifhs) == 0) {
    dpa_vether_ea_trigger_replay(count, ifhs);
    std::free(ifhs);
  } else {
    VEE_DBG_IN(err, kEntry, "Failed to fetch IDBs");
  }
  VEE_DBG_IN(event, kEntry, "vether ea init completed");
  mac_port_load();
}

}  // namespace

extern "C" void eth_intf_ea_plat_init(eth_intf_ea_plat_handles_type *handles, eth_intf_ea_plat_ops_type *ops) {
  hostos::c_entry([&] { entry(handles, ops); });
}
