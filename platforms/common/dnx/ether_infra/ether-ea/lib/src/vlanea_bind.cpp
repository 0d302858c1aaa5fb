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
#include <iterator>
#include <mutex>

#include "eakit/life.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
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
// The handle bind gives out is the address of this record, so the same object serves each caller.
// bind_conn() zeroes it and stores the event manager, and bind_node() fills in nodeid later, which
// leaves nodeid 0 until that step has run.
dnx_vlan_ea_plat_conn_type dnx_vlan_ea_plat_conn = {};
uint32_t vlan_ea_fwd_connected = 0;
dnx_vrrp_ctx_type dnx_vrrp_ctx = {};
// Null means there is no interface-manager binding. bind_steps() binds only when it finds null
// here, and unbind puts null back, which is what lets a later bind renew this one piece.
imc_conn *g_imc_conn_ctx = nullptr;
}

namespace {

constexpr const char *bind_name = "dnx_eth_ea_plat_bind";

// What the node step learnt in this library life.
struct bind_life {
  // These hold their zero defaults until bind_node() fills them in, and return to them in
  // dnx_ether_ea_lib_threads_stop().
  uint32_t board_type = 0;
  bool high_scale = false;
  uint8_t rack = 0;
  uint32_t slot = 0;
};
bind_life life;

// The forwarder connection thread: its manager carries the forwarder's notifications.
int fwd_thread_setup(void *, void *evm, event_context_t &loop) {
  // The event loop goes on using the buffer after this set-up function has returned, so it can't
  // be an automatic variable.
  static uint8_t buffer[1024];
  (void)event_async_attach(evm, 128, nullptr, nullptr);
  if (int rc = fwd_register("DNX VLAN EA", evm, dnx_vlan_ea_fwd_notifier, nullptr); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Not able to register with forwarder, rc : 0x%x", rc);
    return rc;
  }
  loop.buffer = buffer;
  loop.size = sizeof buffer;
  return 0;
}

void fwd_thread_no_manager(void *, int err) {
  VLANEA_DEBUG(VLANEA_DBG_FAIL, "failed to create event manager, rc = %d", err);
}

hostos::agent_thread fwd_thread({"DNX VLAN EA PLAT THD", 12, "/dev/dnx_eth_ea_plat", 0,
                                 {fwd_thread_setup, nullptr, nullptr, fwd_thread_no_manager}});

// Registers the library as a client for the tables it wants to hear about. It needs the event
// manager in dnx_vlan_ea_plat_conn, so bind_conn() has to come first.
uint32_t bind_ofa(bool centralized) {
  dpa_bind_opt *opt = dpa_bind_opt_ctor();
  if (opt == nullptr) {
    vlanea::trace<vlanea::tp::bind_opt_failed>();
    return CERR_POSIX_ENOMEM;  // the options record could not be made: out of memory
  }
  static const char *const tables[] = {"l3intf", "l2port"};
  dpa_bind_opt_set_evm(opt, dnx_vlan_ea_plat_conn.evm);
  dpa_bind_opt_set_client_name(opt, "VLAN EA");
  // The count picks a prefix of the array: 1 passes "l3intf" alone, 2 adds "l2port" on a
  // centralized platform. The order of the two names therefore matters.
  dpa_bind_opt_set_interested_tables(opt, tables, centralized ? 2 : 1);
  dpa_bind_opt_set_notif_cb(opt, nullptr, 24);
  dpa_bind_opt_set_ctx(opt, nullptr);
  const int rc = dpa_bind(opt);
  // The options are released before rc is looked at, so the failing path frees them as well.
  dpa_bind_opt_dtor(opt);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::bind_ofa_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// Learns node id, board type, then rack and slot, and returns at the first failure with what was
// stored before it left in place. If the field extraction fails, for example, board_type and
// high_scale are already set while rack and slot have not been written.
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
  // The result of the conversion is ignored, so the buffer starts with a printable default and its
  // last byte is forced to zero before the trace reads it.
  char name[32] = "Unknown";
  (void)nodeid_to_str_external(dnx_vlan_ea_plat_conn.nodeid, name, sizeof name);
  name[sizeof name - 1] = '\0';
  vlanea::trace<vlanea::tp::bind_node>(dnx_vlan_ea_plat_conn.nodeid, name, life.high_scale);
  return 0;
}

// Allocates one zeroed block holding a context of VLANEA_VRRP_CTX_SIZE bytes for each possible
// NPU: with 4 NPUs that is 4 x 25092 = 100368 bytes.
uint32_t bind_vrrp() {
  const uint32_t npus = syspro_config_get_max_num_npus();
  auto *ctx = static_cast<uint8_t *>(std::calloc(npus, VLANEA_VRRP_CTX_SIZE));
  // calloc may return null for a size of zero, so null counts as out of memory only when there are
  // NPUs. With none, the step succeeds and npu_ctx may be null although initialised is 1.
  if (ctx == nullptr && npus != 0) {
    vlanea::trace<vlanea::tp::vrrp_alloc_failed>(npus);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: VRRP pd init failed : %s", bind_name, cerr_strerror(12));
    vlanea::trace<vlanea::tp::bind_vrrp_failed>(12);
    return CERR_POSIX_ENOMEM;
  }
  dnx_vrrp_ctx.npu_ctx = ctx;
  dnx_vrrp_ctx.initialised = 1;
  vlanea::trace<vlanea::tp::vrrp_ready>(npus);
  return 0;
}

// Has to be the first step: the memset would wipe a nodeid stored earlier, and the PIDB, table,
// producer and QoS steps all take the event manager from this record instead of their argument.
uint32_t bind_conn(void *evm) {
  std::memset(&dnx_vlan_ea_plat_conn, 0, sizeof dnx_vlan_ea_plat_conn);
  dnx_vlan_ea_plat_conn.evm = evm;
  return 0;
}

uint32_t bind_pidb(void *) {
  const dpa_pidb_ea_open_info info{dnx_vlan_ea_plat_conn.evm, 2};
  if (int rc = dpa_pidb_ea_open(&info); rc != 0) {
    vlanea::trace<vlanea::tp::bind_pidb_failed>(rc);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "dpa_pidb_ea_open failed rc: 0x%x\n", rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// The lambda creates the thread through the library's own helper, with
// dnx_vlan_ea_fwd_conn_thread_main as entry. That entry calls fwd_thread.run(), which ties the new
// thread back to this object.
uint32_t bind_fwd_thread(void *) {
  if (int rc = fwd_thread.start_by([](pthread_t *id) {
        return dnx_ether_ea_thread_create(id, dnx_vlan_ea_fwd_conn_thread_main);
      });
      rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Not able to create fwd conn thread, rc:%d", rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// From here on the port mapper can call dnx_vlan_ea_pm_producer_cb.
uint32_t bind_producer(void *) {
  const dpa_port_mapper_producer_info info{"dnx_vlan_ea", dnx_vlan_ea_plat_conn.evm, dnx_vlan_ea_pm_producer_cb,
                                           nullptr};
  if (int rc = dpa_port_mapper_producer_init(&info); rc != 0) {
    vlanea::trace<vlanea::tp::bind_pm_failed>(rc);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to initialise producer: %s", bind_name, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

uint32_t bind_qos(void *) {
  if (int rc = dpa_qosea_lib_register("Eth_EA", dnx_vlan_ea_plat_conn.evm, dnx_vlan_ea_qos_notifier, nullptr);
      rc != 0) {
    vlanea::trace<vlanea::tp::bind_qos_failed>(rc);
    VLANEA_DEBUG(VLANEA_DBG_FAIL, " QOS EA register failed %s", cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// In order; the connection step takes the host's manager.
constexpr eakit::life_step kBindSteps[] = {
    {[](void *evm) { return bind_conn(evm); }},
    {bind_pidb},
    {bind_fwd_thread},
    {[](void *) { return bind_ofa(syspro_config_get_is_platform_centralized() != 0); }},
    {bind_producer},
    {[](void *) { return bind_node(); }},
    {bind_qos},
    {[](void *) { return bind_vrrp(); }},
};
// Remembers which steps have run. Unbind leaves it alone, so a bind after an unbind skips them;
// only dnx_ether_ea_lib_threads_stop() forgets it.
eakit::once_per_life<std::size(kBindSteps)> bind_done;

// Opens the trace buffers, checks the arguments, hands out the connection, runs the once-only
// steps and last binds to the interface manager. The trace and interface-manager parts sit outside
// bind_done because unbind undoes both.
uint32_t bind_steps(void *evm, eth_ea_plat_conn_h_type *conn_out) {
  // Diagnostics never stop the data plane's agent: a buffer that cannot be opened is said and left out.
  if (uint32_t rc = dnx_ether_ea_ltrace_init(); rc != 0)
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Failed to initialize ltrace %s", cerr_strerror(static_cast<int>(rc)));
  else
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "ether ea trace init completed\n");
  vlanea::trace<vlanea::tp::bind_trace_ready>();
  // This check follows the trace set-up, so a bind refused for its arguments has still opened the
  // trace buffers.
  if (evm == nullptr || conn_out == nullptr) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Invalid input parm!\n", bind_name);
    return VLANEA_ERR_INVALID_ARG;
  }
  *conn_out = &dnx_vlan_ea_plat_conn;
  // *conn_out is already set when the steps run, so a caller sees a non-null handle even when a
  // step fails; only the return code tells success.
  if (const uint32_t rc = bind_done.run(kBindSteps, evm); rc != 0) return rc;
  if (g_imc_conn_ctx == nullptr) {
    imc_conn *conn = nullptr;
    const uint32_t bind_param = IMC_DB_SELECTOR_AGENT;  // the bind record is its selector word alone
    if (int rc = imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&bind_param), IMC_DB_KIND_4, &conn);
        rc != 0)
      return static_cast<uint32_t>(rc);
    // Stored only after success. A failed bind leaves the global null, and the next call tries
    // again.
    g_imc_conn_ctx = conn;
  }
  return 0;
}

}  // namespace

// This and the three getters below read what bind_node() stored. Before that step, and again after
// the library's threads are stopped, they return 0 or false, which can't be told from a real value
// of 0.
uint32_t dnx_vlan_ea_board_type(void) { return life.board_type; }
bool dnx_vlan_ea_high_scale(void) { return life.high_scale; }
uint32_t dnx_vlan_ea_node_slot(void) { return life.slot; }
extern "C" uint8_t dnx_ether_ea_get_rack(void) { return life.rack; }

uint32_t dnx_eth_ea_plat_bind(void *evm, eth_ea_plat_conn_h_type *conn_out) {
  return hostos::c_entry_or<uint32_t>(12, CERR_POSIX_EFAULT, [&] { return bind_steps(evm, conn_out); });
}

// Closes the trace buffers, clears the caller's handle, drops the interface-manager binding and
// shuts down the forwarder library. The threads, the VRRP contexts and the record of finished bind
// steps stay. A null conn is accepted, and the remaining work is still done.
uint32_t dnx_eth_ea_plat_unbind(eth_ea_plat_conn_h_type *conn) {
  return hostos::c_entry([&]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_plat_unbind");
    dnx_ether_ea_ltrace_close();
    if (conn != nullptr) *conn = nullptr;
    // A second unbind finds null here and skips the release.
    if (g_imc_conn_ctx != nullptr) {
      (void)imc_db_unbind(g_imc_conn_ctx, 0);
      g_imc_conn_ctx = nullptr;
    }
    dpa_fwdlib_deinit();
    return 0;
  });
}

// Only traces its arguments and reports success; no state changes.
uint32_t dnx_eth_ea_propagate_remote_status(eth_ea_plat_conn_h_type, uint32_t intf_type, uint32_t first_ifh, void *,
                                            uint32_t status) {
  return hostos::c_entry([&]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_propagate_remote_status");
    vlanea::trace<vlanea::tp::remote_status>(intf_type, first_ifh, status);
    return 0;
  });
}

// Keeps the connected flag in step with the forwarder. Disconnect and close both clear it, and
// other events leave it as it was. The store is atomic because other threads read the flag.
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

// Traces the status and keeps nothing of it.
int dnx_vlan_ea_qos_notifier(uint32_t status) {
  vlanea::trace<vlanea::tp::qos_conn_status>(status);
  return 0;
}

void *dnx_vlan_ea_fwd_conn_thread_main(void *arg) { return fwd_thread.run(arg); }

// Ends the library life. Both threads are stopped first, and only then is the state freed and
// reset. Afterwards the next bind runs every step again, including a new forwarder thread and new
// VRRP contexts. The interface-manager binding is not touched here; that is unbind's work.
void dnx_ether_ea_lib_threads_stop(void) {
  fwd_thread.stop();
  dnx_ether_ea_interface_debug_thread_stop();
  ether_ea_interface_debug_thread = 0;
  // What the library life held goes with it.
  std::free(dnx_vrrp_ctx.npu_ctx);
  // Resets the pointer along with initialised, so nothing can reach the freed contexts through
  // this record.
  dnx_vrrp_ctx = {};
  dnx_vrrp_forget();
  life = bind_life{};
  bind_done.forget();
  // Cleared after the forwarder thread's stop, so a 1 left by its last connect event does not
  // carry over into the next library life.
  vlanea::fwd_connected().store(0);
}
