// Binding to the host and the outside services, the forwarder connection thread, unbind and the remote-status
// slot.
//
// Each bind step runs once per library life: a later bind (also after an unbind) hands back the same connection
// and redoes only what unbind undid, the trace buffers and the interface-manager binding. Running every step
// again would start a second forwarder thread and wipe the VRRP state the roads keep.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/fwd/fwd.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

extern "C" {
dnx_vlan_ea_plat_conn_type dnx_vlan_ea_plat_conn = {};
uint32_t vlan_ea_fwd_connected = 0;
dnx_vrrp_ctx_type dnx_vrrp_ctx = {};
imc_conn *g_imc_conn_ctx = nullptr;
}

namespace {

constexpr const char *bind_name = "dnx_eth_ea_plat_bind";

// Steps of the bind that have run to success in this library life.
struct bind_life {
  bool conn_set = false;
  bool pidb_open = false;
  bool fwd_thread = false;
  bool ofa_bound = false;
  bool producer = false;
  bool node = false;
  bool qos = false;
  bool vrrp = false;
  uint32_t board_type = 0;
  bool high_scale = false;
  uint8_t rack = 0;
  uint32_t slot = 0;
};
bind_life life;

// The forwarder thread's manager, published for the library's teardown.
struct fwd_thread_state {
  std::mutex mu;
  pthread_t id{};
  bool running = false;
  bool stop = false;
  void *evm = nullptr;
};
fwd_thread_state fwd_thread;

uint32_t bind_ofa(bool centralized) {
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  if (opt == nullptr) {
    vlanea::trace<vlanea::tp::bind_opt_failed>();
    return 12;  // the options record could not be made: out of memory
  }
  static const char *const tables[] = {"l3intf", "l2port"};
  dpa_bind_opt_set_evm(opt, dnx_vlan_ea_plat_conn.evm);
  dpa_bind_opt_set_client_name(opt, "VLAN EA");
  dpa_bind_opt_set_interested_tables(opt, tables, centralized ? 2 : 1);
  dpa_bind_opt_set_notif_cb(opt, nullptr, 24);
  dpa_bind_opt_set_ctx(opt, nullptr);
  const int rc = dpa_bind(opt);
  dpa_bind_opt_dtor(opt);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::bind_ofa_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

uint32_t bind_node() {
  int rc = platform_get_my_nodeid(&dnx_vlan_ea_plat_conn.nodeid);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::bind_nodeid_failed>(rc);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: platform get my nodeid Failed : %s", bind_name, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  rc = platform_get_hw_board_type(&life.board_type);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::bind_board_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  life.high_scale = platform_is_high_scale_card(life.board_type) != 0;
  uint32_t kind = 0, rack = 0, cpu = 0, slot = 0, inst = 0;
  rc = nodeid_extract_fields2(dnx_vlan_ea_plat_conn.nodeid, &kind, &rack, &cpu, &slot, &inst);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::bind_fields_failed>(rc, dnx_vlan_ea_plat_conn.nodeid);
    return static_cast<uint32_t>(rc);
  }
  life.rack = static_cast<uint8_t>(rack);
  life.slot = slot;
  char name[32] = "Unknown";
  (void)nodeid_to_str_external(dnx_vlan_ea_plat_conn.nodeid, name, sizeof name);
  name[sizeof name - 1] = '\0';
  vlanea::trace<vlanea::tp::bind_node>(dnx_vlan_ea_plat_conn.nodeid, name, life.high_scale);
  return 0;
}

uint32_t bind_vrrp() {
  const uint32_t npus = syspro_config_get_max_num_npus();
  auto *ctx = static_cast<uint8_t *>(std::calloc(npus, VLANEA_VRRP_CTX_SIZE));
  if (ctx == nullptr && npus != 0) {
    vlanea::trace<vlanea::tp::vrrp_alloc_failed>(npus);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: VRRP pd init failed : %s", bind_name, cerr_strerror(12));
    vlanea::trace<vlanea::tp::bind_vrrp_failed>(12);
    return 12;
  }
  dnx_vrrp_ctx.npu_ctx = ctx;
  dnx_vrrp_ctx.initialised = 1;
  vlanea::trace<vlanea::tp::vrrp_ready>(npus);
  return 0;
}

uint32_t bind_steps(void *evm, eth_ea_plat_conn_h_type *conn_out) {
  // Diagnostics never stop the data plane's agent: a buffer that cannot be opened is said and left out.
  if (uint32_t rc = dnx_ether_ea_ltrace_init(); rc != 0)
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Failed to initialize ltrace %s", cerr_strerror(static_cast<int>(rc)));
  else
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "ether ea trace init completed\n");
  vlanea::trace<vlanea::tp::bind_trace_ready>();
  if (evm == nullptr || conn_out == nullptr) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Invalid input parm!\n", bind_name);
    return VLANEA_ERR_INVALID_ARG;
  }
  if (!life.conn_set) {
    std::memset(&dnx_vlan_ea_plat_conn, 0, sizeof dnx_vlan_ea_plat_conn);
    dnx_vlan_ea_plat_conn.evm = evm;
    life.conn_set = true;
  }
  *conn_out = &dnx_vlan_ea_plat_conn;

  if (!life.pidb_open) {
    const dpa_pidb_ea_open_info info{dnx_vlan_ea_plat_conn.evm, 2};
    if (int rc = dpa_pidb_ea_open(&info); rc != 0) {
      vlanea::trace<vlanea::tp::bind_pidb_failed>(rc);
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "dpa_pidb_ea_open failed rc: 0x%x\n", rc);
      return static_cast<uint32_t>(rc);
    }
    life.pidb_open = true;
  }
  const bool centralized = syspro_config_get_is_platform_centralized() != 0;
  if (!life.fwd_thread) {
    std::lock_guard l(fwd_thread.mu);
    pthread_t id;
    if (int rc = dnx_ether_ea_thread_create(&id, dnx_vlan_ea_fwd_conn_thread_main); rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "Not able to create fwd conn thread, rc:%d", rc);
      return static_cast<uint32_t>(rc);
    }
    fwd_thread.id = id;
    fwd_thread.running = true;
    fwd_thread.stop = false;
    life.fwd_thread = true;
  }
  if (!life.ofa_bound) {
    if (uint32_t rc = bind_ofa(centralized); rc != 0) return rc;
    life.ofa_bound = true;
  }
  if (!life.producer) {
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", dnx_vlan_ea_plat_conn.evm, dnx_vlan_ea_pm_producer_cb,
                                             nullptr};
    if (int rc = dpa_port_mapper_producer_init(&info); rc != 0) {
      vlanea::trace<vlanea::tp::bind_pm_failed>(rc);
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to initialise producer: %s", bind_name, cerr_strerror(rc));
      return static_cast<uint32_t>(rc);
    }
    life.producer = true;
  }
  if (!life.node) {
    if (uint32_t rc = bind_node(); rc != 0) return rc;
    life.node = true;
  }
  if (!life.qos) {
    if (int rc = dpa_qosea_lib_register("Eth_EA", dnx_vlan_ea_plat_conn.evm, dnx_vlan_ea_qos_notifier, nullptr);
        rc != 0) {
      vlanea::trace<vlanea::tp::bind_qos_failed>(rc);
      VLANEA_DEBUG(VLANEA_DBG_FAIL, " QOS EA register failed %s", cerr_strerror(rc));
      return static_cast<uint32_t>(rc);
    }
    life.qos = true;
  }
  if (!life.vrrp) {
    if (uint32_t rc = bind_vrrp(); rc != 0) return rc;
    life.vrrp = true;
  }
  if (g_imc_conn_ctx == nullptr) {
    imc_conn *conn = nullptr;
    const uint32_t bind_param = IMC_DB_SELECTOR_AGENT;  // the bind record is its selector word alone
    if (int rc = imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&bind_param), IMC_DB_KIND_4, &conn);
        rc != 0)
      return static_cast<uint32_t>(rc);
    g_imc_conn_ctx = conn;
  }
  return 0;
}

}  // namespace

uint32_t dnx_vlan_ea_board_type(void) { return life.board_type; }
bool dnx_vlan_ea_high_scale(void) { return life.high_scale; }
uint32_t dnx_vlan_ea_node_slot(void) { return life.slot; }
extern "C" uint8_t dnx_ether_ea_get_rack(void) { return life.rack; }

uint32_t dnx_eth_ea_plat_bind(void *evm, eth_ea_plat_conn_h_type *conn_out) {
  return hostos::c_entry_or<uint32_t>(12, CERR_POSIX_EFAULT, [&] { return bind_steps(evm, conn_out); });
}

uint32_t dnx_eth_ea_plat_unbind(eth_ea_plat_conn_h_type *conn) {
  return hostos::c_entry([&]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_plat_unbind");
    dnx_ether_ea_ltrace_close();
    if (conn != nullptr) *conn = nullptr;
    if (g_imc_conn_ctx != nullptr) {
      (void)imc_db_unbind(g_imc_conn_ctx, 0);
      g_imc_conn_ctx = nullptr;
    }
    dpa_fwdlib_deinit();
    return 0;
  });
}

uint32_t dnx_eth_ea_propagate_remote_status(eth_ea_plat_conn_h_type, uint32_t intf_type, uint32_t first_ifh, void *,
                                            uint32_t status) {
  return hostos::c_entry([&]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_propagate_remote_status");
    vlanea::trace<vlanea::tp::remote_status>(intf_type, first_ifh, status);
    return 0;
  });
}

int dnx_vlan_ea_fwd_notifier(uint32_t event, void *) {
  switch (event) {
    case FWD_EVENT_CONNECT:
      vlanea::trace<vlanea::tp::fwd_connected>();
      vlanea::fwd_connected().store(1);
      break;
    case FWD_EVENT_DISCONNECT:
    case FWD_EVENT_CLOSE:
      vlanea::trace<vlanea::tp::fwd_disconnected>();
      vlanea::fwd_connected().store(0);
      break;
    default:
      break;
  }
  return 0;
}

int dnx_vlan_ea_qos_notifier(uint32_t status) {
  vlanea::trace<vlanea::tp::qos_conn_status>(status);
  return 0;
}

void *dnx_vlan_ea_fwd_conn_thread_main(void *) {
  (void)set_thread_name(pthread_self(), "DNX VLAN EA PLAT THD");
  void *evm = event_manager_create(12, "/dev/dnx_eth_ea_plat", 0, nullptr);
  if (evm == nullptr) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "failed to create event manager, rc = %d", errno);
    return nullptr;
  }
  {
    std::lock_guard l(fwd_thread.mu);
    if (fwd_thread.stop) {
      event_manager_destroy(evm);
      return nullptr;
    }
    fwd_thread.evm = evm;
  }
  (void)event_async_attach(evm, 128, nullptr, nullptr);
  if (int rc = fwd_register("DNX VLAN EA", evm, dnx_vlan_ea_fwd_notifier, nullptr); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Not able to register with forwarder, rc : 0x%x", rc);
  } else {
    uint8_t buffer[1024];
    event_context_t ctx{evm, 0, buffer, sizeof buffer, 0, 0, 0};
    while (event_block(&ctx) != -1) (void)kq_event_dispatch(&ctx, 0);
  }
  {
    std::lock_guard l(fwd_thread.mu);
    fwd_thread.evm = nullptr;
  }
  event_manager_destroy(evm);
  return nullptr;
}


void dnx_ether_ea_lib_threads_stop(void) {
  pthread_t fwd_id{};
  bool join_fwd = false;
  {
    std::lock_guard l(fwd_thread.mu);
    if (fwd_thread.running) {
      fwd_thread.stop = true;
      if (fwd_thread.evm != nullptr) hostos_evm_stop(fwd_thread.evm);
      fwd_id = fwd_thread.id;
      join_fwd = true;
      fwd_thread.running = false;
    }
  }
  if (join_fwd) pthread_join(fwd_id, nullptr);
  if (ether_ea_interface_debug_thread != 0) {
    dnx_ether_ea_interface_debug_thread_stop();
    pthread_join(ether_ea_interface_debug_thread, nullptr);
    ether_ea_interface_debug_thread = 0;
    dnx_ether_ea_interface_debug_thread_joined();
  }
  // What the library life held goes with it.
  std::free(dnx_vrrp_ctx.npu_ctx);
  dnx_vrrp_ctx = {};
  dnx_vrrp_forget();
  life = bind_life{};
  vlanea::fwd_connected().store(0);
}
