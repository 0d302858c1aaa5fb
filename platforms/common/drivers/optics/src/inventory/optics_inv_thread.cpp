// The inventory thread: its event manager, the inventory service handle and connection, the command queue from
// the event thread, and the service callbacks that are not answers to registrations.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/optics_srv/optics_srv.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "optics_inventory.h"

namespace {

#define INV_TRACE(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

// Published once the service connection has been started; until then no command can be queued.
std::atomic<void *> g_citc{nullptr};

// Local resources the thread cannot run without: their loss ends the process.
[[noreturn]] void fatal() { exit(1); }

// Runs before cpmi_connect, so that the connect, filter and answer callbacks are in place when the
// connection starts to deliver events.
void register_callbacks(void *h) {
  cpmi_set_connect_callback(h, optics_inv_cpmi_connect_cb);
  cpmi_set_disconnect_callback(h, optics_inv_cpmi_disconnect_cb);
  cpmi_set_error_callback(h, optics_inv_cpmi_error_cb);
  cpmi_set_ds_endpoint_filter_callback(h, optics_inv_cpmi_ds_endpoint_filter_cb);
  cpmi_set_resp_register_eid_callback(h, optics_inv_cpmi_resp_register_eid_cb);
  cpmi_set_resp_register_container_eid_callback(h, optics_inv_cpmi_resp_register_container_eid_cb);
  cpmi_set_resp_register_fru_type_callback(h, optics_inv_cpmi_resp_register_fru_type_cb);
  cpmi_set_resp_unregister_fru_type_callback(h, optics_inv_cpmi_resp_unregister_fru_type_cb);
  cpmi_set_resp_update_entity_oper_state_callback(h, optics_inv_cpmi_resp_update_entity_oper_state_cb);
  cpmi_set_get_fpga_data_callback(h, optics_inv_cpmi_get_fpga_data_cb);
  cpmi_set_resp_report_fpga_data_callback(h, optics_inv_cpmi_resp_report_fpga_data_cb);
  cpmi_set_resp_update_entity_admin_state_callback(h, optics_inv_cpmi_resp_update_entity_admin_state_cb);
  cpmi_set_resp_update_client_data_callback(h, optics_inv_cpmi_resp_update_client_data_cb);
  cpmi_set_resp_report_eeprom_data_callback(h, optics_inv_cpmi_resp_report_eeprom_data_cb);
  cpmi_set_resp_update_fru_prefix_callback(h, optics_inv_cpmi_resp_update_fru_prefix_cb);
  cpmi_set_resp_update_eid_oid_callback(h, optics_inv_cpmi_resp_update_eid_oid_cb);
  cpmi_set_resp_report_led_status_data_callback(h, optics_inv_cpmi_resp_report_led_status_data_cb);
}

// A missing answer reads as ack 0, which is not the value that the callbacks here take as
// acceptance.
uint32_t ack_of(const cpmi_answer *ans) { return ans == nullptr ? 0 : ans->ack; }

// The port number of a port-record cookie, -1 when it names no port record.
int port_number_of(const void *cookie) {
  const optics_ctx *p = optics_inv_port_of_cookie(cookie);
  return p == nullptr ? -1 : (int)p->port;
}

}  // namespace

extern "C" {

// Puts the queue back to unpublished: optics_inv_send_cmd then refuses commands until
// optics_inv_cpmi_init stores a handle again.
void optics_inv_thread_reset(void) { g_citc.store(nullptr); }

// The body of the inventory thread. It builds the event manager and the service handle, starts the
// connection, attaches the command queue and then stays in the event loop. The return value is
// null on each path and tells the caller nothing.
void *optics_inv_cpmi_init(void *citc_handle) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  void *evm = event_manager_create(0, nullptr, 1, nullptr);
  if (evm == nullptr) {
    INV_ERR("Inv cpmi init failed, no evm!\n");
    fatal();
  }
  void *levm = event_manager_levm_get(evm);
  if (levm == nullptr) {
    INV_ERR("Inv cpmi init failed, no levm!\n");
    fatal();
  }
  void *h = nullptr;
  // A call that reports success but leaves the handle null is treated as a failure too, since the
  // steps below need the handle.
  if (const int rc = cpmi_handle_create(&h, levm, 0); rc != 0 || h == nullptr) {
    INV_ERR("CPMI handle created failed, error - 0%s, exiting\n", cerr_strerror((uint32_t)rc));
    fatal();
  }
  // The driver context keeps the handle as a 64-bit integer. It is stored before the callbacks are
  // set and the connection is started.
  ctx->cpmi_handle = (uint64_t)(uintptr_t)h;
  register_callbacks(h);
  // The service is outside: a refused connect is not the end; the endpoint filter and the connect callback bring
  // the connection when the service is there.
  if (const int rc = cpmi_connect(h, 0); rc == -1) INV_ERR("CPMI connect failed, error %d\n", rc);
  INV_TRACE("Inv cpmi init finished successfully\n");
  g_citc.store(citc_handle);
  // From here on, a message put by optics_inv_send_cmd wakes the loop, which calls
  // optics_inv_rcv_command on this thread.
  if (levm_attach_citc_handle(levm, citc_handle, optics_inv_rcv_command, 2, nullptr, 0, nullptr) != 0) {
    INV_ERR("Unable to attach LEVM handler");
    return nullptr;
  }
  // Holds the thread in the event loop; the event manager is destroyed only after the loop has
  // ended.
  levm_block(levm);
  event_manager_destroy(evm);
  return nullptr;
}

// Hands a command to the inventory thread. On return 0 the message, and the request that arg
// points to, belong to the receiver, which frees both. On an error return arg has not been freed
// and is still the caller's.
int optics_inv_send_cmd(uint32_t command, uint64_t arg) {
  void *citc = g_citc.load();
  if (citc == nullptr) {
    INV_ERR("NULL citc hdl\n");
    return CERR_POSIX_EINVAL;
  }
  auto *msg = static_cast<optics_inv_cmd_msg *>(calloc(1, sizeof(optics_inv_cmd_msg)));
  if (msg == nullptr) {
    INV_ERR("Cannot allocate memory for cmd : %d\n", (int)command);
    return CERR_POSIX_EINVAL;
  }
  msg->arg = arg;
  msg->command = command;
  // A message that did not get into the queue has no receiver, so it is freed here.
  if (const int rc = citc_put(citc, msg); rc != 0) {
    INV_ERR("Unable to send the CITC msg for cmd %d\n", (int)command);
    free(msg);
    return rc;
  }
  INV_TRACE("Able to send the CITC msg for cmd %d\n", (int)command);
  return 0;
}

// Takes one message from the queue and acts on it. Port created and port deleted are handled
// alike: both refresh the port's parameters from the record in the request.
void optics_inv_rcv_command(void *citc_handle, void * /*ctx*/) {
  INV_TRACE("Entering %s\n", "optics_inv_rcv_command");
  void *m = nullptr;
  if (citc_get(citc_handle, &m) != 0) {
    INV_ERR("%s: Cannot get the dispatched message\n", "optics_inv_rcv_command");
    return;
  }
  if (m == nullptr) return;
  auto *msg = static_cast<optics_inv_cmd_msg *>(m);
  // The argument crosses the queue as an integer and is turned back into a pointer here. It must
  // be 0 or a heap request for whatever command, because the end of the function frees it without
  // looking at the command.
  auto *req = reinterpret_cast<optics_inv_port_req *>((uintptr_t)msg->arg);
  INV_TRACE("Command received %d\n", (int)msg->command);
  if (msg->command == OPTICS_INV_CMD_PORT_CREATED || msg->command == OPTICS_INV_CMD_PORT_DELETED) {
    if (req == nullptr)
      INV_ERR("Null req found, bail out\n");
    else if (req->optics == nullptr)
      INV_ERR("Null optics ctx found, bail out\n");
    else if (set_port_params((uint8_t)req->ctrl, (uint8_t)req->port, req->optics) != 0)
      INV_ERR("Unable to set optics params for port %d\n", (int)req->port);
  } else {
    INV_ERR("Unrecognised req_command : %d\n", (int)msg->command);
  }
  // Just the request and the message are freed; the port record that req->optics points to is not
  // owned by them.
  free(req);
  free(msg);
}

// Registers the entities of the controllers on each present card whenever the connection comes up,
// so a reconnect repeats the whole registration. A failed status changes nothing.
void optics_inv_cpmi_connect_cb(void * /*handle*/, int status) {
  if (status != 0) {
    INV_ERR("Inv cpmi connect cb failed, status - 0x%x\n", (unsigned)status);
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Set before the registrations start, because the FPD report and its retries test this flag and
  // give up while it is 0.
  ctx->cpmi_connected = 1;
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (card.present != 1) continue;
    // Controllers are registered in the order that ctrl_order gives, not by number; the second
    // bound stops the loop at OPTICS_MAX_CTRL if the card claims more.
    for (uint32_t i = 0; i < card.num_controllers && i < OPTICS_MAX_CTRL; ++i)
      optics_inv_register_all_eids(k, card.ctrl_order[i]);
  }
}

// Clears the connected flag and the per-port registration marks whatever the status says, so the
// next connect starts with them at 0.
void optics_inv_cpmi_disconnect_cb(void * /*handle*/, int status) {
  if (status == 0)
    INV_TRACE("Inv cpmi disconnect callback\n");
  else
    INV_ERR("Inv cpmi disconnect callback failed, status - 0x%x\n", (unsigned)status);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  ctx->cpmi_connected = 0;
  for (optics_card_ctx &card : ctx->card) {
    if (card.present != 1) continue;
    // Goes over all controller and port slots of the card, not just the num_controllers in use, so
    // no mark is left behind in a slot.
    for (Optics_Ctrl_ctx &ctl : card.controller)
      for (optics_ctx &p : ctl.optics) {
        p.container_registered = 0;
        p.inuse_speed = 0;
        p.eid_names_set = 0;
      }
  }
}

void optics_inv_cpmi_error_cb(void * /*handle*/, int error) {
  INV_ERR("Inv cpmi error cb, error code - 0x%x\n", (unsigned)error);
}

// Endpoint choice: the first endpoint of class 3 or 7, of the expected scope and, for the node scope, on this
// node is connected (a foreign endpoint is skipped with a trace); the current one is kept as it is.
namespace {

constexpr uint32_t kNodeScope = 3;

// malloc may return null for size 0, which a caller could take for lack of memory; asking for one
// byte avoids that.
void *endpoint_alloc(uint64_t size, void *) { return malloc(size == 0 ? 1 : size); }
void endpoint_free(void *p, void *) { free(p); }

// The entry's decoded endpoint when it is one to connect to, else false (traced).
bool acceptable(const cpmi_ds_info &e, uint32_t scope, uint32_t my_node, cipc_endpoint *out) {
  vexl_cipc_endpoint ep;
  // The release call below also runs when the entry has no endpoint and nothing was decoded, so
  // the structure must hold zeros by then.
  memset(&ep, 0, sizeof ep);
  const int rc = e.endpoint == nullptr
                     ? -1
                     : vexl_cipc_endpoint_decode_ext(&ep, e.endpoint, e.endpoint_len, endpoint_alloc, nullptr, 0);
  vexl_cipc_endpoint_free_ext(&ep, endpoint_free, nullptr, 0);
  if (rc < 0) {
    INV_ERR("Get CIPC endpoint failed with error code = 0x%x", (unsigned)rc);
    return false;
  }
  // The class is the value of the entry's first attribute. Without attributes it is 0, which the
  // next test turns away.
  const uint32_t cl_name = e.attrs != nullptr && e.attr_count > 0 ? e.attrs[0].value : 0;
  INV_TRACE("CPMI filter: scope %d, ip 0x%x, port %u, attr_count %u, cl_name %u", e.scope, ep.addr, ep.port,
            e.attr_count, cl_name);
  if (cl_name != 3 && cl_name != 7) {
    INV_TRACE("CPMI filter Skip: Ignore cl_name %u", cl_name);
    return false;
  }
  if ((uint32_t)e.scope != scope) {
    INV_TRACE("CPMI filter Skip: Ignore scope %d, expected:%d", e.scope, (int)scope);
    return false;
  }
  // The node is compared at node scope only; at other scopes an endpoint on another node is
  // acceptable and my_node is just 0.
  if (scope == kNodeScope && ep.node_id != my_node) {
    INV_ERR("CPMI filter Skip: endpoint of node 0x%x, expected node 0x%x", ep.node_id, my_node);
    return false;
  }
  out->ip = ep.addr;
  out->port = ep.port;
  return true;
}

}  // namespace

// Called with the list of endpoints that the service currently offers. It may keep, drop or
// replace the connection: an empty list drops it, and a list without an acceptable entry leaves it
// as it is.
void optics_inv_cpmi_ds_endpoint_filter_cb(void *handle, const cpmi_ds_info *list, int count) {
  void *transport = cpmi_get_transport(handle);
  cipc_endpoint current{};
  cipc_get_remote_endpoint(transport, &current);
  uint32_t board = 0, rev = 0;
  if (platform_get_hw_board_type_revision(&board, &rev, nullptr, nullptr) != 0) {
    INV_ERR("Failed get the board type revision\n");
    return;
  }
  uint32_t scope = 3;
  // The scope is looked up by one word with the board type in the upper half and the revision in
  // the lower: board 0x12 and revision 3 give 0x00120003. A failed lookup may have written to
  // scope, so the default is set again.
  if (optics_platform_get_kq_inv_cpmi_scope(board << 16 | (rev & 0xffffu), &scope) != 0) scope = 3;
  INV_TRACE("CPMI filter callback: curr_ip 0x%x, curr_port %u, info_count %d, cpmi hdl %p, my scope %d",
            current.ip, current.port, count, handle, (int)scope);
  // Tested before the null check on list, so an empty list disconnects even when it comes as a
  // null pointer.
  if (count == 0) {
    if (cipc_is_connected(transport) || cipc_is_connecting(transport)) {
      if (cipc_disconnect(transport, handle) == 0)
        INV_TRACE("No info_count, disconnecting from CPMI service");
      else
        INV_ERR("failed to disconnect from CPMI service after receiving info_count = 0 value");
    }
    return;
  }
  if (count < 0 || list == nullptr) return;
  uint32_t my_node = 0;
  // At node scope a node id that cannot be read ends the choice, since comparing with the initial
  // 0 could pick or refuse the wrong endpoint. The existing connection stays.
  if (scope == kNodeScope && platform_get_my_nodeid(&my_node) != 0) {
    INV_ERR("CPMI filter: this node's id is unknown, no node-scope endpoint accepted");
    return;
  }
  for (int i = 0; i < count; ++i) {
    cipc_endpoint ep{};
    if (!acceptable(list[i], scope, my_node, &ep)) continue;
    // List order counts: with B connected and A and B both acceptable, the list A, B moves the
    // connection to A, while B, A keeps it.
    if (cipc_endpoint_equals(&ep, &current)) {
      INV_TRACE("CPMI nodes scope service still have same endpoint, no connection change is required");
      return;
    }
    // The old connection is ended before the new one is tried. A failed disconnect is traced and
    // the connect is still attempted.
    if (cipc_is_connected(transport) || cipc_is_connecting(transport)) {
      if (cipc_disconnect(transport, handle) == 0)
        INV_TRACE("Successful disconnected from old outdated CPMI node scope endpoint");
      else
        INV_ERR("failed to disconnect from outdated CPMI node scope endpoint");
    }
    // The first successful connect ends the search; after a failure the loop goes on to the next
    // entry in the list.
    if (cpmi_connect_with_endpoint(handle, &ep, 0) == 0) {
      INV_TRACE("Connected to CPMI node scope endpoint: ip 0x%x, port %u", ep.ip, ep.port);
      return;
    }
    INV_ERR("Failed to connect to CPMI node scope endpoint: ip 0x%x, port %u", ep.ip, ep.port);
  }
}

// The answer to a FRU unregistration. The module's entities and its environment port are released
// only when rc is 0, the ack is 1 and the key still leads to a port; otherwise the outcome is just
// traced.
void optics_inv_cpmi_resp_unregister_fru_type_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                 void *key) {
  if (key == nullptr) {
    kq_syslog(6, "port_ctx NULL\n");
    return;
  }
  const auto *k = static_cast<const optics_inv_key *>(key);
  optics_ctx *p = optics_inv_port_of_key(k);
  // A key without a port record still gets its trace, with -1 as the port number.
  const int port_no = p == nullptr ? -1 : (int)p->port;
  if (rc == 0) {
    INV_TRACE("Inv cpmi fru type resp unreg pass, flags  0x%x, ret code 0x%x, ack %d port:%d\n", flags,
              (unsigned)rc, (int)ack_of(ans), port_no);
    if (p != nullptr && ack_of(ans) == 1) {
      optics_inv_release_module_eids(p);
      optics_env_port_release(handle, k->card, k->ctrl, k->port);
      INV_TRACE("Unregister resp callback for port: %d\n", port_no);
    }
  } else {
    INV_ERR("Inv cpmi fru type resp unreg err cb, flags 0x%x, ret code 0x%x port:%d\n", flags, (unsigned)rc,
            port_no);
  }
  // This callback owns the key, which k points into, so it is freed after the last use of k and on
  // success and failure alike.
  free(key);
}

// Traces failures only, unlike the admin state answer below, which traces each answer.
void optics_inv_cpmi_resp_update_entity_oper_state_cb(void *, const cpmi_answer *, uint32_t flags, int rc, void *) {
  if (rc != 0)
    INV_ERR("Inv cpmi resp update entity oper state cb, flags 0x%x return code 0x%x\n", flags, (unsigned)rc);
}

void optics_inv_cpmi_resp_update_entity_admin_state_cb(void *, const cpmi_answer *, uint32_t flags, int rc, void *) {
  INV_TRACE("Inv cpmi resp update entity admin state cb, flags 0x%x return code 0x%x\n", flags, (unsigned)rc);
}

void optics_inv_cpmi_resp_update_client_data_cb(void *, const cpmi_answer *ans, uint32_t flags, int rc, void *) {
  if (rc == 0)
    INV_TRACE("Inv cpmi resp update client data cb pass, flags 0x%xret code 0x%x, ack %d\n", flags, (unsigned)rc,
              (int)ack_of(ans));
  else
    INV_ERR("Inv cpmi resp update client data cb err, flags 0x%xret code 0x%x\n", flags, (unsigned)rc);
}

// The last argument is the port record that optics_inv_report_eeprom passed as its cookie. It is
// resolved through the lookup and not dereferenced directly, so an unknown cookie shows as port
// -1.
void optics_inv_cpmi_resp_report_eeprom_data_cb(void *, const cpmi_answer *ans, uint32_t, int rc, void *port) {
  INV_TRACE("Inv cpmi resp report eeprom cb for port %d, ack %d, ret code 0x%x\n", port_number_of(port),
            (int)ack_of(ans), (unsigned)rc);
}

// Here the cookie is the port record given to cpmi_update_fru_prefix. A refused prefix is traced
// and not sent again from here.
void optics_inv_cpmi_resp_update_fru_prefix_cb(void *, const cpmi_answer *ans, uint32_t, int rc, void *port) {
  INV_TRACE("Inv cpmi resp update fru prefix cb for port %d, ack %d, ret code 0x%x\n", port_number_of(port),
            (int)ack_of(ans), (unsigned)rc);
}

void optics_inv_cpmi_resp_update_eid_oid_cb(void *, const cpmi_answer *, uint32_t, int rc, void *) {
  INV_TRACE("Inv cpmi resp update OID ret code 0x%x\n", (unsigned)rc);
}

// The service reports LED status answers; nothing depends on them.
void optics_inv_cpmi_resp_report_led_status_data_cb(void *, const cpmi_answer *, uint32_t, int, void *) {}

}  // extern "C"
