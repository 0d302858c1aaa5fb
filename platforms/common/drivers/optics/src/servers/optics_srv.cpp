// Request server for optics clients: servers, client bookkeeping, port and controller requests, notifications.
#include "optics_servers.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/peer_policy/peer_policy.h"
#include "hostos/platform/platform.h"
#include "hostos/thread/thread.h"
#include "optics_core.h"
#include "optics_events.h"
#include "optics_srv_internal.h"

#ifndef OPTICS_TEST_HOOKS
// The default of 0 leaves the simulated-insertion handler out: optics_srv_init passes this value
// to optics_srv_register_callbacks, which installs optics_srv_simulate_optics_oir_cb only for a
// non-zero value. A build that wants the simulation must define the macro itself.
#define OPTICS_TEST_HOOKS 0
#endif

namespace {

// Goes into the single endpoint entry that optics_srv_init fills, with the same value for node and
// rack scope; the scopes are told apart by ep.scope.
constexpr uint32_t kServiceValue = 10;
// Sizes the static buffer of optics_srv_optics_dom_cb, the length handed to the module's DOM
// operation and the length of the data in the answer, so the three change together.
constexpr uint32_t kDomSize = 16384;
// The most a register read may ask: a client must not make the server allocate and send gigabytes. Module memory
// is read in 256-byte pages; the largest module block the server answers (DOM) is this size.
constexpr uint32_t kMaxRegRead = kDomSize;
constexpr uint32_t kPidSize = 20;
// Starting value of rc in optics_srv_repeater_init_cb. It marks that no step produced a result,
// and the answer then goes out without its rc field.
constexpr uint32_t kNoResult = 0xffffffffu;

// Both server pointers stay null until optics_srv_init has activated the server of that scope.
// They are compared to decide which client list and which scope name apply.
optics_srv_server_handle_t *g_node_srv = nullptr;
optics_srv_server_handle_t *g_rack_srv = nullptr;
// Heads of two singly linked lists, newest client first. They are changed on connect, disconnect
// and reset and walked by the senders without a lock here, so those calls must not run at the same
// time.
optics_srv_client *g_node_clients = nullptr;
optics_srv_client *g_rack_clients = nullptr;

// Only the node server is compared; a server that is not g_node_srv is reported as RACK.
const char *scope_name(optics_srv_server_handle_t *server) { return server == g_node_srv ? "NODE" : "RACK"; }

// ---- who may ask ----

// The nodes a rack-scope requester may come from: this node and the nodes of the cards it serves.
std::vector<uint32_t> group_members() {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // This node goes in first, so the list has at least one entry even when no card is present.
  std::vector<uint32_t> m{ctx->nodeid};
  // The list is rebuilt for each request from the current card records, so a card that appears or
  // goes away counts from the next request on. Node ids are not deduplicated, which a membership
  // list does not need.
  for (const optics_card_ctx &c : ctx->card)
    if (c.present != 0) m.push_back(c.nodeid);
  return m;
}

}  // namespace

namespace optics_srv_int {

// Gate that the request handlers call before they touch hardware or records. It fetches the
// client's identity and lets the peer policy judge it for the given class; what serves only as
// text for the traces. The handlers that send an answer turn false into PEER_POLICY_REFUSED, so a
// refused client still gets a response.
bool allowed(optics_srv_client_handle_t *client, uint32_t cls, const char *what) {
  // Zeroed first because the refusal trace below prints its fields even when the identity lookup
  // failed.
  peer_identity_t peer{};
  // Must stay a named local: req keeps only the pointer and length of this vector, which therefore
  // has to outlive the policy check.
  const std::vector<uint32_t> members = group_members();
  const peer_request_t req{"optics_srv", cls, members.data(), members.size(), 0};
  // The order matters: the policy is asked only if the identity lookup returned 0, so a client
  // whose identity cannot be obtained is refused without a policy decision.
  const bool ok = optics_srv_client_peer(client, &peer) == 0 && peer_policy_check(&peer, &req) == PEER_POLICY_ALLOWED;
  // Refusals are traced as errors for each class. Granted requests are traced only when they are
  // not plain reads, so that polling readers do not fill the trace.
  if (!ok)
    OPTICS_TRACE_ERROR("Optics srv : %s refused for client %p (kind %u uid %u pid %d node 0x%x)\n", what,
                       static_cast<void *>(client), peer.kind, peer.uid, (int)peer.pid, peer.node_id);
  else if (cls != PEER_CLASS_READ)
    OPTICS_TRACE("Optics srv : %s by client %p (kind %u uid %u pid %d node 0x%x)\n", what,
                 static_cast<void *>(client), peer.kind, peer.uid, (int)peer.pid, peer.node_id);
  return ok;
}

// ---- the records a request addresses ----

optics_card_ctx *card_of(bool present, uint32_t card_num, uint32_t *rc) {
  // A request without a card number means card 0, whatever its card_num field holds: present false
  // with card_num 5 gives index 0, present true with card_num 5 gives index 5 and then the range
  // check.
  const uint32_t idx = present ? card_num : 0;
  if (idx >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Optics srv : Invalid card/slot number %d\n", (int)idx);
    *rc = CERR_POSIX_EFAULT;
    return nullptr;
  }
  // On success *rc is left as it was, so the caller's starting value survives. The driver context
  // must exist by now; port_checked tests for it before coming here.
  return &optics_get_driver_ctx()->card[idx];
}

}  // namespace optics_srv_int

namespace {

using optics_srv_int::allowed;
using optics_srv_int::card_of;

// The texts of one family of port checks.
struct CheckTexts {
  // The first two texts are printf formats that take one int, the rejected number. The third takes
  // no argument and is printed through "%s". A new family has to keep to this, since the checks
  // pass their arguments by it.
  const char *bad_ctrl;
  const char *bad_port;
  const char *absent;
};
constexpr CheckTexts kRegTexts{"Optics srv : Invalid controller number %d \n", "Optics srv : Invalid optics number %d \n",
                               "Optics srv : Requested optics is not available\n"};
constexpr CheckTexts kActionTexts{"Optics srv : Invalid controller number %d \n",
                                  "Optics srv : Invalid optics number %d \n",
                                  "Optics srv : Requested action on optics is not possible\n"};
constexpr CheckTexts kKestrumTexts{"Optics srv Kestrum: Invalid controller number %d \n",
                                   "Optics srv Kestrum: Invalid optics number %d \n",
                                   "Optics srv Kestrum: Requested optics is not available\n"};

// Ports are numbered across controllers, so a controller owns the half-open range from start_port
// to start_port + num_ports. With start_port 4 and num_ports 8, ports 4 to 11 pass and 12 fails.
// The last test caps the port at OPTICS_MAX_PORTS whatever the controller record says, because
// callers use the number as an index into optics.
bool port_in_range(const Optics_Ctrl_ctx &ctrl, uint32_t port) {
  return port >= ctrl.start_port && port < (uint32_t)ctrl.start_port + ctrl.num_ports && port < OPTICS_MAX_PORTS;
}

bool present(const optics_ctx &p) { return OPTICS_STATE_IS_PRESENT(p.state); }

// Bounds the controller index before it is used on the card's array. Returns null with EINVAL in
// *rc, or the record with *rc untouched; the texts let each request family keep its own wording.
Optics_Ctrl_ctx *ctrl_checked(optics_card_ctx *card, uint32_t ctrl, const CheckTexts &t, uint32_t *rc) {
  if (ctrl >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR(t.bad_ctrl, (int)ctrl);
    *rc = CERR_POSIX_EINVAL;
    return nullptr;
  }
  return &card->controller[ctrl];
}

// The common checks of a port request in their order (controller, port range, module present): the port, or
// NULL with *rc set (22; 12 without a driver context).
optics_ctx *port_checked(bool card_present, uint32_t card_num, uint32_t ctrl_idx, uint32_t port, const CheckTexts &t,
                         uint32_t *rc) {
  // Reported on stderr rather than through the trace macros, and tested before card_of because
  // that function reads the context without a test of its own.
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "optics srv : NULL ctx\n");
    *rc = CERR_POSIX_ENOMEM;
    return nullptr;
  }
  // Both helpers have already set *rc and traced the reason when they return null. The codes
  // differ: a card number out of range gives EFAULT, a controller number out of range gives
  // EINVAL.
  optics_card_ctx *card = card_of(card_present, card_num, rc);
  if (card == nullptr) return nullptr;
  Optics_Ctrl_ctx *ctrl = ctrl_checked(card, ctrl_idx, t, rc);
  if (ctrl == nullptr) return nullptr;
  if (!port_in_range(*ctrl, port)) {
    OPTICS_TRACE_ERROR(t.bad_port, (int)port);
    *rc = CERR_POSIX_EINVAL;
    return nullptr;
  }
  // The index is the port number itself, not its offset from start_port, so a controller whose
  // ports start at 4 uses its records from index 4 on.
  optics_ctx *p = &ctrl->optics[port];
  // Requests that come through here need a plugged module. Handlers that must also address an
  // empty port, such as insertion, do the range check themselves instead of calling this function.
  if (!present(*p)) {
    OPTICS_TRACE_ERROR("%s", t.absent);
    *rc = CERR_POSIX_EINVAL;
    return nullptr;
  }
  return p;
}

// Builds the key that the platform operations take from the port's link back to its controller. A
// port without that link yields the key of a null card and controller 0 instead of a null
// dereference.
optics_pd_ctrl_id key_of(const optics_ctx &p) {
  const Optics_Ctrl_ctx *ctrl = p.controller;
  return optics_pd_key(ctrl != nullptr ? ctrl->card : nullptr, ctrl != nullptr ? ctrl->idx : 0);
}

// ---- client lists ----

void push(optics_srv_client **list, optics_srv_client_handle_t *client) {
  // One counter serves both lists, so sequence numbers are unique across node and rack clients.
  // The increment comes before the use, so the first client gets 1 and 0 stays free.
  static uint32_t g_seq = 0;
  // Zeroed memory matters here: send_driver_state and card_down_pending start at 0, so a new
  // client receives no state messages until it registers for them.
  auto *c = static_cast<optics_srv_client *>(calloc(1, sizeof(optics_srv_client)));
  if (c == nullptr) {
    // Without memory the client is left off the list, and the notification loops, which walk the
    // lists, do not reach it.
    OPTICS_TRACE_ERROR("Mem allocation failed for client\n");
    return;
  }
  c->client = client;
  c->seq = ++g_seq;
  // Insertion at the head needs no walk, and makes the notification loops visit the latest client
  // first.
  c->next = *list;
  *list = c;
}

// Unlinks and frees the first entry for this client, and does nothing if there is none. The entry
// is owned by the list; the client handle it points to is not freed here.
void remove_first(optics_srv_client **list, optics_srv_client_handle_t *client) {
  // pp points at the link that leads to the entry, so removing the head needs no special case:
  // writing through pp changes either the list head or the previous entry's next.
  for (optics_srv_client **pp = list; *pp != nullptr; pp = &(*pp)->next)
    if ((*pp)->client == client) {
      optics_srv_client *gone = *pp;
      *pp = gone->next;
      free(gone);
      OPTICS_TRACE("client deleted\n");
      return;
    }
}

void free_list(optics_srv_client **list) {
  while (*list != nullptr) {
    // The successor is read before the entry is freed, as the entry's memory may not be touched
    // afterwards. The loop ends with the head at null, so the list can be used again at once.
    optics_srv_client *next = (*list)->next;
    free(*list);
    *list = next;
  }
}

// Matches by handle address and returns the list's own entry, so a caller can change it in place.
// Null means the client is not on that list.
optics_srv_client *find(optics_srv_client *list, optics_srv_client_handle_t *client) {
  for (; list != nullptr; list = list->next)
    if (list->client == client) return list;
  return nullptr;
}

// ---- register-write workers ----

struct WriteJob {
  // The job carries all that a pool worker needs, so the worker does not touch the port records.
  optics_pd_ctrl_id key;
  optics_pd_module_reg_write_fn write;
  uint32_t port, offset, page, count;
  // Borrowed from the request message and shared by the jobs of one request, so the message must
  // stay valid until the last job has been waited for.
  const uint8_t *data;
  // Set by the worker, and read by write_selected_ports only after the wait; for a job that never
  // started, write_selected_ports fills it in itself.
  int rc;
};

}  // namespace

extern "C" {

// Hands out the live list head, not a copy; null means no client. An entry obtained from it is
// freed when its client disconnects.
optics_srv_client *optics_srv_node_clients(void) { return g_node_clients; }
optics_srv_client *optics_srv_rack_clients(void) { return g_rack_clients; }

const char *optics_srv_driver_state_name(uint32_t state) {
  static const char *const kNames[] = {"UNKNOWN",        "INIT IN PROG",   "INIT SUCCESS",   "INIT FAILURE",
                                       "UNINIT IN PROG", "UNINIT SUCCESS", "UNINIT FAILURE", "INTF OPER IN PROG"};
  // The bound comes from the table itself, so adding a name extends the valid range. With eight
  // names, state 7 gives "INTF OPER IN PROG" and state 8 gives "Invalid state". The result is a
  // string constant that the caller must not free.
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "Invalid state";
}

// Forgets the clients and both servers. Only the list entries are freed; the server and client
// handles themselves are not destroyed here.
void optics_srv_reset(void) {
  free_list(&g_node_clients);
  free_list(&g_rack_clients);
  g_node_srv = g_rack_srv = nullptr;
}

// ---- connections ----

void optics_srv_connect_cb(optics_srv_client_handle_t *client, optics_srv_server_handle_t *server, int error) {
  // A failed connection is not put on a list, so the senders never address it.
  if (error != 0) {
    OPTICS_TRACE_ERROR("Optics srv : error 0x%x during %s client connection\n", (unsigned)error, scope_name(server));
    return;
  }
  OPTICS_TRACE("Optics srv : successful %s connection by client %p\n", scope_name(server),
               static_cast<void *>(client));
  // The server that accepted the client decides its list, and with it the notifications it can
  // get: driver state goes to node clients, operation type and insertion events go to rack
  // clients.
  push(server == g_node_srv ? &g_node_clients : &g_rack_clients, client);
}

void optics_srv_disconnect_cb(optics_srv_client_handle_t *client, int error) {
  if (error != 0)
    OPTICS_TRACE_ERROR("Optics srv : error %d during client disconnection \n", error);
  else
    OPTICS_TRACE("Optics srv : successful disconnection by client %p \n", static_cast<void *>(client));
  if (client == nullptr) {
    OPTICS_TRACE_ERROR("NULL client\n");
  } else {
    // The callback is not told the scope, so both lists are searched; the one without the client
    // is left unchanged. This has to come before the handle is destroyed below, or a list entry
    // would point to a dead handle.
    remove_first(&g_node_clients, client);
    remove_first(&g_rack_clients, client);
  }
  if (const int rc = optics_srv_client_handle_destroy(client))
    OPTICS_TRACE_ERROR("Optics srv : error %d during optics_srv_client_handle_destroy \n", rc);
}

void optics_srv_error_cb(optics_srv_client_handle_t *client, optics_srv_server_handle_t *server, int error) {
  (void)client;
  OPTICS_TRACE_ERROR("Optics srv : received generic %s error %d \n", scope_name(server), error);
}

// ---- register read and write ----

void optics_srv_optics_read_reg_cb(optics_srv_client_handle_t *client, const vexl_read_reg *msg, uint32_t req_id) {
  uint32_t rc = 0;
  // Stays null on refusal or bad arguments, and the answer then carries no data field. Once
  // allocated, the buffer goes into the answer even if the read fails, with zeros wherever the
  // operation wrote nothing.
  uint8_t *buf = nullptr;
  if (!allowed(client, PEER_CLASS_READ, "register read")) {
    rc = PEER_POLICY_REFUSED;
  } else if (msg->num_bytes == 0 || msg->num_bytes > kMaxRegRead) {
    // Lengths from 1 to 16384 pass and 0 or 16385 end here, before the port is looked up and
    // before memory is allocated.
    OPTICS_TRACE_ERROR("Optics srv : Invalidbytes request. bytes = %d", (int)msg->num_bytes);
    rc = CERR_POSIX_EINVAL;
  } else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_read_reg__bit_card_num), msg->card_num,
                                          msg->controller_num, msg->optics_num, kRegTexts, &rc)) {
    buf = static_cast<uint8_t *>(calloc(1, msg->num_bytes));
    // The platform may leave an operation out for a port. A null function pointer is the normal
    // sign of that and is answered with EOPNOTSUPP.
    auto read = optics_pd_port_op_module_reg_read(p->pd_port_ops);
    if (buf == nullptr) {
      OPTICS_TRACE_ERROR("Optics srv : unable to allocate memory for read reg buffer \n");
      rc = CERR_POSIX_ENOMEM;
    } else if (read == nullptr) {
      rc = CERR_POSIX_EOPNOTSUPP;
    } else if (const int r = read(key_of(*p), msg->optics_num, msg->reg_addr1, msg->reg_addr2, msg->num_bytes, buf,
                                  0)) {
      OPTICS_TRACE_ERROR("Optics srv : Optics Read register request failed. rc 0x%x \n", (unsigned)r);
      // The operation's code goes to the client unchanged apart from the unsigned cast, so a
      // negative code arrives as its two's complement: -5 becomes 0xfffffffb.
      rc = (uint32_t)r;
    }
  }
  // The answer is built on each path, refusals included, and repeats the request's addressing so
  // the client can see what the code refers to. The other request handlers below follow the same
  // pattern.
  vexl_resp_read_reg resp{};
  vexl_resp_read_reg_set_reg_addr1(&resp, msg->reg_addr1);
  vexl_resp_read_reg_set_num_bytes(&resp, msg->num_bytes);
  if (buf != nullptr) vexl_resp_read_reg_set_data(&resp, buf, msg->num_bytes);
  vexl_resp_read_reg_set_reg_addr2(&resp, msg->reg_addr2);
  vexl_resp_read_reg_set_optics_num(&resp, msg->optics_num);
  vexl_resp_read_reg_set_controller_num(&resp, msg->controller_num);
  vexl_resp_read_reg_set_rc(&resp, rc);
  vexl_resp_read_reg_set_card_num(&resp, msg->card_num);
  optics_srv_optics_read_reg_resp(client, &resp, 1, 0, req_id);
  // Freed only after the response call, because resp was given a pointer to this buffer. Freeing
  // null, the case where nothing was allocated, is harmless.
  free(buf);
}

// Pool entry point for one port of a multi-port write. It reports through job->rc, not through its
// return value, and touches nothing but its own job, so several can run side by side.
void *optics_srv_write_reg_thread(void *arg) {
  auto *job = static_cast<WriteJob *>(arg);
  job->rc = job->write(job->key, job->port, job->offset, job->page, job->count, job->data, 0);
  if (job->rc != 0)
    OPTICS_TRACE_ERROR("Optics srv : Optics Write threadregister request failed for port %d. rc 0x%x \n",
                       (int)job->port, (unsigned)job->rc);
  return nullptr;
}

namespace {

// One pool job per selected present port, all waited for; the first failure in port order is the result.
uint32_t write_selected_ports(Optics_Ctrl_ctx &ctrl, const vexl_write_reg *msg) {
  // The list is completed before the first job starts. The workers get pointers into this vector,
  // and a later push_back could move its elements away from under them.
  std::vector<WriteJob> jobs;
  // Going upward from start_port fixes the job order, and with it which failure is reported. The
  // bounds are those of port_in_range.
  for (uint32_t p = ctrl.start_port; p < (uint32_t)ctrl.start_port + ctrl.num_ports && p < OPTICS_MAX_PORTS; ++p) {
    const optics_ctx &port = ctrl.optics[p];
    // The bit is the port number modulo 64, not the offset in the controller: bitmap 0x5 picks
    // ports 0 and 2, and port 70 is tested on bit 6. A selected port without a module is skipped
    // and does not count as a failure.
    if ((msg->optics_bitmap >> (p % 64) & 1u) == 0 || !present(port)) continue;
    auto write = optics_pd_port_op_module_reg_write(port.pd_port_ops);
    // A port without a write operation is skipped too, unlike the single-port path, which answers
    // EOPNOTSUPP. If no port is left, there are no jobs and the result is 0.
    if (write == nullptr) continue;
    jobs.push_back(WriteJob{key_of(port), write, p, msg->reg_addr1, msg->reg_addr2, msg->num_bytes, msg->data, 0});
  }
  std::vector<optics_work_ticket> threads(jobs.size());
  // Remembers which tickets are real: a job that could not be started must not be waited for.
  std::vector<bool> started(jobs.size(), false);
  for (size_t i = 0; i < jobs.size(); ++i)
    started[i] = optics_work_start(&threads[i], optics_srv_write_reg_thread, &jobs[i]) == 0;
  uint32_t rc = 0;
  // The loop must not stop at the first failure. The jobs and tickets live in this function's
  // vectors, so returning while a worker still runs would leave it writing to freed memory.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (started[i])
      optics_work_wait(&threads[i]);
    else
      jobs[i].rc = CERR_POSIX_ENOMEM;
    // Keeps the earliest failure by port order, not by time. If port 3 fails with 5 and port 6
    // with 22, the result is 5, even if port 6 finished first.
    if (rc == 0 && jobs[i].rc != 0) rc = (uint32_t)jobs[i].rc;
  }
  return rc;
}

}  // namespace

void optics_srv_optics_write_reg_cb(optics_srv_client_handle_t *client, const vexl_write_reg *msg, uint32_t req_id) {
  uint32_t rc = 0;
  // Starts as the port of the request and is replaced only when a bitmap write has run, so the
  // answer shows which of the two paths was taken.
  uint32_t optics_num = msg->optics_num;
  const bool card_given = vexl_has(msg->vexl_present, vexl_write_reg__bit_card_num);
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "register write")) {
    rc = PEER_POLICY_REFUSED;
  } else if (msg->num_bytes > msg->data_len || (msg->num_bytes > 0 && msg->data == nullptr)) {
    // num_bytes may be smaller than data_len but not larger, as the write operation reads
    // num_bytes from data: 4 bytes asked with 2 supplied ends here. A length of 0 with no data
    // passes this check.
    OPTICS_TRACE_ERROR("Optics srv : Invalidbytes request. bytes = %d", (int)msg->num_bytes);
    rc = CERR_POSIX_EINVAL;
  } else if ((card = card_of(card_given, msg->card_num, &rc)) != nullptr &&
             (ctrl = ctrl_checked(card, msg->controller_num, kRegTexts, &rc)) != nullptr) {
    // An empty bitmap means the single port in optics_num. port_checked repeats the card and
    // controller checks already made and adds the port range and module presence, which the bitmap
    // path applies port by port instead.
    if (msg->optics_bitmap == 0) {
      if (optics_ctx *p = port_checked(card_given, msg->card_num, msg->controller_num, msg->optics_num, kRegTexts,
                                       &rc)) {
        auto write = optics_pd_port_op_module_reg_write(p->pd_port_ops);
        const int r = write == nullptr ? CERR_POSIX_EOPNOTSUPP
                                       : write(key_of(*p), msg->optics_num, msg->reg_addr1, msg->reg_addr2,
                                               msg->num_bytes, msg->data, 0);
        if (r != 0) OPTICS_TRACE_ERROR("Optics srv : Optics Write register request failed. rc 0x%x \n", (unsigned)r);
        rc = (uint32_t)r;
      }
    } else if (ctrl->num_ports > 0) {
      rc = write_selected_ports(*ctrl, msg);
      // For a bitmap write the answer carries the end of the controller's range instead of a port:
      // start_port 0 with 32 ports gives 32, one past the last port.
      optics_num = (uint32_t)ctrl->start_port + ctrl->num_ports;
    }
  }
  vexl_resp_write_reg resp{};
  vexl_resp_write_reg_set_reg_addr1(&resp, msg->reg_addr1);
  vexl_resp_write_reg_set_num_bytes(&resp, msg->num_bytes);
  vexl_resp_write_reg_set_reg_addr2(&resp, msg->reg_addr2);
  vexl_resp_write_reg_set_optics_num(&resp, optics_num);
  vexl_resp_write_reg_set_rc(&resp, rc);
  vexl_resp_write_reg_set_card_num(&resp, msg->card_num);
  optics_srv_optics_write_reg_resp(client, &resp, 1, 0, req_id);
}

// ---- DOM ----

void optics_srv_optics_dom_cb(optics_srv_client_handle_t *client, const vexl_dom *msg, uint32_t req_id) {
  uint32_t rc = 0;
  // Static because 16 KiB is a lot to put on the stack for each request. The price is that two
  // calls must never overlap.
  static uint8_t buf[kDomSize];  // main thread only
  // Cleared before anything can fail, because the whole buffer goes out on each path. Without
  // this, a refused or failed request would return the data of the module read before it.
  memset(buf, 0, sizeof buf);
  if (!allowed(client, PEER_CLASS_READ, "DOM read")) {
    rc = PEER_POLICY_REFUSED;
  } else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_dom__bit_card_num), msg->card_num,
                                          msg->controller_num, msg->optics_num, kRegTexts, &rc)) {
    auto dom = optics_pd_port_op_dom_read(p->pd_port_ops);
    const int r =
        dom == nullptr ? CERR_POSIX_EOPNOTSUPP : dom(key_of(*p), msg->optics_num, buf, msg->dom_arg, kDomSize, 0);
    if (r != 0) OPTICS_TRACE_ERROR("Optics srv : Optics Read register request failed. rc 0x%x \n", (unsigned)r);
    rc = (uint32_t)r;
  }
  vexl_resp_dom resp{};
  vexl_resp_dom_set_optics_num(&resp, msg->optics_num);
  vexl_resp_dom_set_controller_num(&resp, msg->controller_num);
  vexl_resp_dom_set_dom_data(&resp, buf, kDomSize);
  vexl_resp_dom_set_rc(&resp, rc);
  vexl_resp_dom_set_card_num(&resp, msg->card_num);
  optics_srv_optics_dom_resp(client, &resp, 1, 0, req_id);
}

// ---- insertion and removal ----

void optics_srv_optics_oir_cb(optics_srv_client_handle_t *client, const vexl_oir *msg, uint32_t req_id) {
  uint32_t rc = 0;
  // Worked out before the access check because the later branches share it. As in card_of, a
  // missing card number means card 0, but here a number out of range is answered with EINVAL
  // instead of EFAULT.
  const uint32_t card_idx = vexl_has(msg->vexl_present, vexl_oir__bit_card_num) ? msg->card_num : 0;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "OIR")) {
    rc = PEER_POLICY_REFUSED;
  } else if (card_idx >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Optics srv : Invalid card/slot number %d\n", (int)card_idx);
    rc = CERR_POSIX_EINVAL;
  } else if (Optics_Ctrl_ctx *ctrl = ctrl_checked(&optics_get_driver_ctx()->card[card_idx], msg->controller_num,
                                                  kActionTexts, &rc)) {
    const uint32_t port = msg->optics_num;
    // Only the range is checked at this point, not presence, since an insertion is aimed at a port
    // that holds no module yet.
    if (!port_in_range(*ctrl, port)) {
      OPTICS_TRACE_ERROR("Optics srv : Invalid optics number %d \n", (int)port);
      rc = CERR_POSIX_EINVAL;
    } else if (msg->oir_action == 2) {
      // Action 2 is a speed change. It is passed on as an insertion with the speed-change kind and
      // the new speed, and skips the presence test that the other actions go through.
      const int r = optics_oir_disable_filter(card_idx, msg->controller_num, port, 1, OPTICS_OIR_SIM_SPEED_CHANGE, msg->speed_gbps, 0);
      if (r != 0)
        OPTICS_TRACE_ERROR("Optics srv : Optics OIR on port %d speed change to %dG failed. rc 0x%x\n", (int)port,
                           (int)msg->speed_gbps, (unsigned)r);
      rc = (uint32_t)r;
    } else {
      const optics_ctx &p = ctrl->optics[port];
      // Action 1 inserts; any value other than 1 and 2 counts as a removal.
      const int insert = msg->oir_action == 1 ? 1 : 0;
      // While insertion and removal are disabled on the port, the request is passed on without
      // comparing it to the present state, because it takes effect later, when that state may have
      // changed.
      if (p.oir_disabled != 0) {
        OPTICS_TRACE("Optics srv: Optics OIR on port %d is disabled. Action is delayed\n", (int)port);
      } else if (present(p) == (insert != 0)) {
        OPTICS_TRACE_ERROR("Optics srv : Requested action on optics is not possible\n");
        rc = CERR_POSIX_EINVAL;
      }
      // Zero here means that the action changes something or is delayed. Inserting into an
      // occupied port or removing from an empty one has set EINVAL above and goes straight to the
      // answer.
      if (rc == 0) {
        const int r = optics_oir_disable_filter(card_idx, msg->controller_num, port, insert, OPTICS_OIR_SIM_REGULAR, msg->speed_gbps, 0);
        if (r != 0)
          OPTICS_TRACE_ERROR("Optics srv : Optics OIR on port %d insertion %d failed. rc 0x%x\n", (int)port, insert,
                             (unsigned)r);
        rc = (uint32_t)r;
      }
    }
  }
  vexl_resp_oir resp{};
  vexl_resp_oir_set_optics_num(&resp, msg->optics_num);
  vexl_resp_oir_set_controller_num(&resp, msg->controller_num);
  vexl_resp_oir_set_rc(&resp, rc);
  vexl_resp_oir_set_card_num(&resp, msg->card_num);
  optics_srv_optics_oir_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_simulate_optics_oir_cb(optics_srv_client_handle_t *client, const vexl_optics_simulate_oir *msg,
                                       uint32_t req_id) {
  uint32_t rc = 0;
  char pid[kPidSize] = {};
  // snprintf cuts the text to 19 characters and always terminates it, so an overlong pid is
  // shortened rather than rejected. A missing pid leaves the empty string from the initialiser.
  if (msg->pid != nullptr) snprintf(pid, sizeof pid, "%s", msg->pid);
  const uint32_t card_idx = msg->card_num, ctrl_idx = msg->controller_num, port = msg->optics_num;
  const int insert = msg->insert != 0 ? 1 : 0;
  OPTICS_TRACE("R/S/I/P 0/%d/%d/%d insert %d pid %s\n", (int)card_idx, (int)ctrl_idx, (int)port, insert, pid);
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "simulated OIR")) {
    rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(true, card_idx, &rc)) == nullptr ||
             (ctrl = ctrl_checked(card, ctrl_idx, kActionTexts, &rc)) == nullptr) {
    // the card refusal answers 14; a controller outside the records 22
  } else if (!port_in_range(*ctrl, port)) {
    OPTICS_TRACE_ERROR("Optics srv : Invalid optics number %d \n", (int)port);
    rc = CERR_POSIX_EINVAL;
  } else {
    // The order of the two steps depends on the direction. An insertion first makes the platform
    // show a module and then runs the insertion processing, which can then find it. A removal runs
    // the processing first and takes the simulated module away afterwards.
    optics_ctx &p = ctrl->optics[port];
    auto sim = optics_pd_port_op_simulate_presence_rsip(p.pd_port_ops);
    const optics_pd_ctrl_id key = optics_pd_key(card, ctrl_idx);
    int r = 0;
    // Only an insertion depends on the platform's simulation; without it the request ends with
    // EOPNOTSUPP and no processing. A removal is still processed when sim is null and merely skips
    // the last step.
    if (insert != 0) {
      if (sim == nullptr) {
        OPTICS_TRACE_ERROR("R/S/I/P 0/%d/%d/%d insert %d pid %s simulation not supported\n", (int)card_idx,
                           (int)ctrl_idx, (int)port, insert, pid);
        r = CERR_POSIX_EOPNOTSUPP;
      } else {
        r = sim(key, port, 1, pid);
      }
    }
    if (r == 0) {
      r = optics_module_oir_process(card_idx, ctrl_idx, port, insert, OPTICS_OIR_SIM_REGULAR, msg->speed_chg, 0);
      if (r != 0)
        OPTICS_TRACE_ERROR("Optics srv : Optics OIR on port %d insertion %d failed. rc 0x%x \n", (int)port, insert,
                           (unsigned)r);
      // The assignment inside the condition is intended: it runs only for a removal whose
      // processing succeeded, and a failure of the simulation becomes the result of the request.
      if (r == 0 && insert == 0 && sim != nullptr && (r = sim(key, port, 0, pid)) != 0)
        OPTICS_TRACE_ERROR("R/S/I/P 0/%d/%d/%d Removal %d of pid %s Failed\n", (int)card_idx, (int)ctrl_idx,
                           (int)port, insert, pid);
    }
    if (r != 0) OPTICS_TRACE_ERROR("Optics srv : simulate_optics_presence_rsip failed");
    rc = (uint32_t)r;
  }
  vexl_optics_simulate_resp_oir resp{};
  vexl_optics_simulate_resp_oir_set_optics_num(&resp, port);
  vexl_optics_simulate_resp_oir_set_controller_num(&resp, ctrl_idx);
  vexl_optics_simulate_resp_oir_set_rc(&resp, rc);
  optics_srv_simulate_optics_oir_resp(client, &resp, 1, 0, req_id);
}

// ---- module actions ----

void optics_srv_optics_upgrade_en_cb(optics_srv_client_handle_t *client, const vexl_upgrade_en *msg,
                                     uint32_t req_id) {
  uint32_t rc = 0;
  // No platform operation is called: the request only sets fw_upgrade_in_progress in the port
  // record, reduced to 0 or 1. The port must hold a module, as port_checked requires.
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "upgrade enable"))
    rc = PEER_POLICY_REFUSED;
  else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_upgrade_en__bit_card_num), msg->card_num,
                                        msg->controller_num, msg->optics_num, kActionTexts, &rc))
    p->fw_upgrade_in_progress = msg->enable != 0 ? 1 : 0;
  vexl_resp_upgrade_en resp{};
  vexl_resp_upgrade_en_set_optics_num(&resp, msg->optics_num);
  vexl_resp_upgrade_en_set_controller_num(&resp, msg->controller_num);
  vexl_resp_upgrade_en_set_rc(&resp, rc);
  vexl_resp_upgrade_en_set_card_num(&resp, msg->card_num);
  optics_srv_optics_upgrade_en_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_optics_qsfp_reset_cb(optics_srv_client_handle_t *client, const vexl_qsfp_reset *msg,
                                     uint32_t req_id) {
  uint32_t rc = 0;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "QSFP reset")) {
    rc = PEER_POLICY_REFUSED;
  } else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_qsfp_reset__bit_card_num), msg->card_num,
                                          msg->controller_num, msg->optics_num, kActionTexts, &rc)) {
    auto reset = optics_pd_port_op_reset(p->pd_port_ops);
    // The result is the platform's own code, or EOPNOTSUPP for a port that has no reset operation.
    // The record of the port is not changed here.
    const int r = reset == nullptr ? CERR_POSIX_EOPNOTSUPP : reset(key_of(*p), msg->optics_num, 1);
    if (r != 0)
      OPTICS_TRACE_ERROR("Optics srv : OpticsQSFP reset on port %d failed. rc 0x%x \n", (int)msg->optics_num,
                         (unsigned)r);
    rc = (uint32_t)r;
  }
  vexl_resp_qsfp_reset resp{};
  vexl_resp_qsfp_reset_set_optics_num(&resp, msg->optics_num);
  vexl_resp_qsfp_reset_set_controller_num(&resp, msg->controller_num);
  vexl_resp_qsfp_reset_set_rc(&resp, rc);
  vexl_resp_qsfp_reset_set_card_num(&resp, msg->card_num);
  optics_srv_optics_qsfp_reset_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_optics_qsfp_tx_disable_cb(optics_srv_client_handle_t *client, const vexl_qsfp_tx_disable *msg,
                                          uint32_t req_id) {
  uint32_t rc = 0;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "transmitter disable")) {
    rc = PEER_POLICY_REFUSED;
  } else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_qsfp_tx_disable__bit_card_num),
                                          msg->card_num, msg->controller_num, msg->optics_num, kActionTexts, &rc)) {
    auto tx = optics_pd_port_op_tx_disable(p->pd_port_ops);
    // The third argument is derived: it is 1 when tx_disable is 0, and 0 otherwise, while the
    // value itself follows unchanged. A tx_disable of 0 is passed as 1, 0 and a tx_disable of 5 as
    // 0, 5.
    const int r = tx == nullptr ? CERR_POSIX_EOPNOTSUPP
                                : tx(key_of(*p), msg->optics_num, msg->tx_disable == 0 ? 1 : 0, msg->tx_disable,
                                     msg->tx_param);
    if (r != 0)
      OPTICS_TRACE_ERROR("Optics srv : OpticsQSFP tx_disable on port %d failed. rc 0x%x \n", (int)msg->optics_num,
                         (unsigned)r);
    rc = (uint32_t)r;
  }
  vexl_resp_qsfp_tx_disable resp{};
  vexl_resp_qsfp_tx_disable_set_optics_num(&resp, msg->optics_num);
  vexl_resp_qsfp_tx_disable_set_controller_num(&resp, msg->controller_num);
  vexl_resp_qsfp_tx_disable_set_rc(&resp, rc);
  vexl_resp_qsfp_tx_disable_set_card_num(&resp, msg->card_num);
  optics_srv_optics_qsfp_tx_disable_resp(client, &resp, 1, 0, req_id);
}

// ---- copper-module registers ----

namespace {

// One copper-module register access: 0 or the failing code; *value read or written.
uint32_t kestrum_access(optics_ctx *p, uint32_t port, uint32_t reg, uint16_t *value, uint32_t is_read) {
  // Reads and writes share one platform operation, told apart by is_read, and value serves as
  // output or input accordingly. It must point to valid storage in both cases.
  auto access = optics_pd_port_op_kestrum_reg_access(p->pd_port_ops);
  const int r = access == nullptr ? CERR_POSIX_EOPNOTSUPP : access(key_of(*p), port, reg, value, is_read, 0);
  if (r != 0 && is_read != 0)
    OPTICS_TRACE_ERROR("Optics srv Kestrum: Optics Read register request failed. rc 0x%x \n", (unsigned)r);
  else if (r != 0)
    OPTICS_TRACE_ERROR("Optics srv : Optics Write register request failed. rc 0x%x \n", (unsigned)r);
  return (uint32_t)r;
}

}  // namespace

void optics_srv_optics_kestrum_read_reg_cb(optics_srv_client_handle_t *client, const vexl_kestrum_read_reg *msg,
                                           uint32_t req_id) {
  uint32_t rc = 0;
  // Stays 0 when the request is refused or fails before the access, so the answer then carries 0;
  // the client has to look at rc to tell this from a register that holds 0.
  uint16_t value = 0;
  if (!allowed(client, PEER_CLASS_READ, "copper register read"))
    rc = PEER_POLICY_REFUSED;
  else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_kestrum_read_reg__bit_card_num),
                                        msg->card_num, msg->controller_num, msg->optics_num, kKestrumTexts, &rc))
    rc = kestrum_access(p, msg->optics_num, msg->reg, &value, 1);
  vexl_resp_kestrum_read_reg resp{};
  vexl_resp_kestrum_read_reg_set_reg(&resp, msg->reg);
  vexl_resp_kestrum_read_reg_set_value(&resp, value);
  vexl_resp_kestrum_read_reg_set_optics_num(&resp, msg->optics_num);
  vexl_resp_kestrum_read_reg_set_controller_num(&resp, msg->controller_num);
  vexl_resp_kestrum_read_reg_set_rc(&resp, rc);
  vexl_resp_kestrum_read_reg_set_card_num(&resp, msg->card_num);
  optics_srv_optics_kestrum_read_reg_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_optics_kestrum_write_reg_cb(optics_srv_client_handle_t *client, const vexl_kestrum_write_reg *msg,
                                            uint32_t req_id) {
  uint32_t rc = 0;
  // The register is 16 bits wide at this interface, so only the low half goes to the module:
  // 0x12345 would be written as 0x2345. The local copy is needed because kestrum_access takes a
  // pointer. The answer repeats the value from the request.
  uint16_t value = (uint16_t)msg->value;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "copper register write"))
    rc = PEER_POLICY_REFUSED;
  else if (optics_ctx *p = port_checked(vexl_has(msg->vexl_present, vexl_kestrum_write_reg__bit_card_num),
                                        msg->card_num, msg->controller_num, msg->optics_num, kKestrumTexts, &rc))
    rc = kestrum_access(p, msg->optics_num, msg->reg, &value, 0);
  vexl_resp_kestrum_write_reg resp{};
  vexl_resp_kestrum_write_reg_set_reg(&resp, msg->reg);
  vexl_resp_kestrum_write_reg_set_value(&resp, msg->value);
  vexl_resp_kestrum_write_reg_set_optics_num(&resp, msg->optics_num);
  vexl_resp_kestrum_write_reg_set_rc(&resp, rc);
  vexl_resp_kestrum_write_reg_set_card_num(&resp, msg->card_num);
  optics_srv_optics_kestrum_write_reg_resp(client, &resp, 1, 0, req_id);
}

// ---- port enable and repeater init ----

void optics_srv_port_enable_cb(optics_srv_client_handle_t *client, const vexl_port_enable *msg, uint32_t req_id) {
  // The fields of this message are optional. One whose presence bit is missing is read as 0,
  // whatever the struct holds, so a message without the enable field is a disable request.
  const uint8_t *has = msg->vexl_present;
  const uint32_t ctrl_idx = vexl_has(has, vexl_port_enable__bit_controller_num) ? msg->controller_num : 0;
  const uint32_t port = vexl_has(has, vexl_port_enable__bit_optics_num) ? msg->optics_num : 0;
  const uint32_t lanes = vexl_has(has, vexl_port_enable__bit_lane_bitmap) ? msg->lane_bitmap : 0;
  const uint32_t enable = vexl_has(has, vexl_port_enable__bit_enable) ? msg->enable : 0;
  uint32_t rc = 0;
  optics_card_ctx *card = nullptr;
  // A refusal by card_of has already set rc, which is why the branch after it is empty: it only
  // keeps the later branches from using a null card.
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "port enable")) {
    rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(vexl_has(has, vexl_port_enable__bit_card_num), msg->card_num, &rc)) == nullptr) {
  } else if (ctrl_idx >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Optics srv : ctrl %d >= # of ctrl(%d)\n", (int)ctrl_idx, OPTICS_MAX_CTRL);
    // Controller and port numbers out of range are answered with EFAULT in this handler, where the
    // port requests above use EINVAL.
    rc = CERR_POSIX_EFAULT;
  } else if (port >= card->controller[ctrl_idx].num_ports || port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Optics srv : port %d >= # of optics(%d)\n", (int)port,
                       (int)card->controller[ctrl_idx].num_ports);
    rc = CERR_POSIX_EFAULT;
  } else {
    OPTICS_TRACE("Optics srv : Optics port enable ctrl %d port %d %s lane bitmap 0x%x\n", (int)ctrl_idx, (int)port,
                 enable != 0 ? "enable" : "disable", lanes);
    optics_ctx &p = card->controller[ctrl_idx].optics[port];
    const optics_pd_ctrl_id key = optics_pd_key(card, ctrl_idx);
    // The two values are opposites: enabling passes pre 0 and admin 1, disabling passes pre 1 and
    // admin 0. Both operations below get the same pair.
    const uint32_t pre = enable != 0 ? 0 : 1, admin = enable != 0 ? 1 : 0;
    if (auto admin_state = optics_pd_port_op_admin_state(p.pd_port_ops))
      rc = (uint32_t)admin_state(key, port, pre, admin, (uint8_t)lanes, 0xFFFFFFFFu, 0, 0);
    if (auto by_name = optics_pd_port_op_admin_state_by_ifname(p.pd_port_ops))
      rc = (uint32_t)by_name(key, port, pre, admin, 0, 0);
  }
  // The answer repeats only the fields that the request carried, so a client can tell a value it
  // sent from a default used here. The rc field is set in each case.
  vexl_port_enable_resp resp{};
  if (vexl_has(has, vexl_port_enable__bit_controller_num))
    vexl_port_enable_resp_set_controller_num(&resp, msg->controller_num);
  if (vexl_has(has, vexl_port_enable__bit_optics_num)) vexl_port_enable_resp_set_optics_num(&resp, msg->optics_num);
  if (vexl_has(has, vexl_port_enable__bit_lane_bitmap))
    vexl_port_enable_resp_set_lane_bitmap(&resp, msg->lane_bitmap);
  if (vexl_has(has, vexl_port_enable__bit_enable)) vexl_port_enable_resp_set_enable(&resp, msg->enable);
  vexl_port_enable_resp_set_rc(&resp, rc);
  if (vexl_has(has, vexl_port_enable__bit_card_num)) vexl_port_enable_resp_set_card_num(&resp, msg->card_num);
  optics_srv_port_enable_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_repeater_init_cb(optics_srv_client_handle_t *client, const vexl_repeater_init *msg,
                                 uint32_t req_id) {
  // The request's direction is turned round for the platform: direction 0 becomes 1, and any other
  // value becomes 0.
  const uint32_t txrx = msg->direction == 0 ? 1 : 0;
  OPTICS_TRACE("Optics srv : Optics Repeater Init Controller %d Tx/Rx %d Port %d\n", (int)msg->controller_num,
               (int)txrx, (int)msg->port_num);
  // Not 0, because a controller without a repeater operation leaves rc untouched, and that must
  // not look like success.
  uint32_t rc = kNoResult;
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "repeater init")) {
    rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(vexl_has(msg->vexl_present, vexl_repeater_init__bit_card_num), msg->card_num, &rc)) ==
                 nullptr ||
             (ctrl = ctrl_checked(card, msg->controller_num, kActionTexts, &rc)) == nullptr) {
  } else if (!port_in_range(*ctrl, msg->port_num)) {
    OPTICS_TRACE_ERROR("Optics srv : Invalid optics number %d \n", (int)msg->port_num);
    rc = CERR_POSIX_EINVAL;
  } else if (auto init = optics_pd_ctrl_op_repeater_init(ctrl->pd_ctrl_ops)) {
    // The operation belongs to the controller rather than to a port, so no module has to be
    // present; only the port number is checked. The card's slot is passed along with the key.
    const int r = init(optics_pd_key(card, msg->controller_num), msg->port_num, txrx, card->slot);
    OPTICS_TRACE("Optics srv : Optics Repeater Init Controller %d Tx/Rx %d Port %d.  rc %d\n",
                 (int)msg->controller_num, (int)txrx, (int)msg->port_num, r);
    rc = (uint32_t)r;
  }
  vexl_repeater_init_resp resp{};
  // The field is left out when no branch set a result. Refusals, bad numbers and codes from the
  // operation are sent, including 0 for success.
  if (rc != kNoResult) vexl_repeater_init_resp_set_rc(&resp, rc);
  optics_srv_repeater_init_resp(client, &resp, 1, 0, req_id);
}

// ---- driver state ----

void optics_srv_driver_state_register_cb(optics_srv_client_handle_t *client, const vexl_driver_state_register *msg,
                                         uint32_t req_id) {
  uint32_t rc = 0;
  if (!allowed(client, PEER_CLASS_READ, "driver-state registration")) {
    rc = PEER_POLICY_REFUSED;
  } else if (optics_srv_client *c = find(g_node_clients, client)) {
    // Only the low eight bits are kept, so 0x100 counts as 0 and switches the messages off.
    // Sending 0 is also how a client unsubscribes.
    c->send_driver_state = (uint8_t)(msg->send_driver_state & 0xffu);
    OPTICS_TRACE("Driver State Register CB: send_driver_state 0x%x to %p\n", c->send_driver_state,
                 static_cast<void *>(client));
    // A new subscriber gets the current state at once, ahead of the answer to its registration.
    // Otherwise it would know nothing until the next time optics_srv_send_driver_state runs.
    if (c->send_driver_state != 0) {
      const optics_driver_ctx *ctx = optics_get_driver_ctx();
      // The state is that of the card this driver instance serves. Without a valid instance, or
      // with one beyond the card array, card 0 is used.
      const uint32_t idx = ctx->instance_valid != 0 && ctx->instance < OPTICS_MAX_CARDS ? ctx->instance : 0;
      vexl_driver_state state{};
      vexl_driver_state_set_state(&state, ctx->card[idx].driver_state);
      optics_srv_driver_state(client, &state, 0);
    }
  }
  vexl_driver_state_register_resp resp{};
  vexl_driver_state_register_resp_set_rc(&resp, rc);
  optics_srv_driver_state_register_resp(client, &resp, 1, 0, req_id);
}

void optics_srv_driver_state_resp_cb(optics_srv_client_handle_t *client, const vexl_driver_state_resp *msg,
                                     uint32_t flags, int rc) {
  // This message is itself an answer to a driver-state notification, so nothing is sent back, not
  // even on refusal. An accepted one is only traced.
  if (!allowed(client, PEER_CLASS_READ, "driver-state answer")) return;
  OPTICS_TRACE("Driver State Resp CB: %p rc 0x%x flags 0x%x return_code 0x%x\n", static_cast<void *>(client),
               msg != nullptr ? msg->rc : 0u, flags, (unsigned)rc);
}

// ---- the server ----

int optics_srv_register_callbacks(optics_srv_server_handle_t *server, uint32_t scope, int test_hooks) {
  // Each step runs only if the previous ones returned 0, so the result is the code of the first
  // failure and the callbacks after it stay unregistered.
  int rc = optics_srv_server_set_connect_callback(server, optics_srv_connect_cb);
  if (rc == 0) rc = optics_srv_server_set_disconnect_callback(server, optics_srv_disconnect_cb);
  if (rc == 0) rc = optics_srv_server_set_error_callback(server, optics_srv_error_cb);
  // A rack server stops here with the three connection callbacks. Its clients receive
  // notifications, while the request handlers below are installed for node scope only.
  if (rc != 0 || scope != OPTICS_SRV_SCOPE_NODE) return rc;
  if (rc == 0) rc = optics_srv_server_set_optics_read_reg_callback(server, optics_srv_optics_read_reg_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_write_reg_callback(server, optics_srv_optics_write_reg_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_dom_callback(server, optics_srv_optics_dom_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_oir_callback(server, optics_srv_optics_oir_cb);
  if (rc == 0) rc = optics_srv_server_set_upgrade_device_callback(server, optics_srv_upgrade_device_cb);
  if (rc == 0) rc = optics_srv_server_set_furia_debug_callback(server, optics_srv_furia_debug_cb);
  if (rc == 0) rc = optics_srv_server_set_repeater_init_callback(server, optics_srv_repeater_init_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_upgrade_en_callback(server, optics_srv_optics_upgrade_en_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_qsfp_reset_callback(server, optics_srv_optics_qsfp_reset_cb);
  if (rc == 0)
    rc = optics_srv_server_set_optics_qsfp_tx_disable_callback(server, optics_srv_optics_qsfp_tx_disable_cb);
  if (rc == 0)
    rc = optics_srv_server_set_optics_kestrum_read_reg_callback(server, optics_srv_optics_kestrum_read_reg_cb);
  if (rc == 0)
    rc = optics_srv_server_set_optics_kestrum_write_reg_callback(server, optics_srv_optics_kestrum_write_reg_cb);
  if (rc == 0) rc = optics_srv_server_set_phy_callback(server, optics_srv_phy_cb);
  if (rc == 0) rc = optics_srv_server_set_port_enable_callback(server, optics_srv_port_enable_cb);
  if (rc == 0) rc = optics_srv_server_set_optics_callback(server, optics_srv_optics_cb);
  if (rc == 0) rc = optics_srv_server_set_card_cmd_msg_callback(server, optics_srv_card_cmd_msg_cb);
  if (rc == 0) rc = optics_srv_server_set_driver_state_resp_callback(server, optics_srv_driver_state_resp_cb);
  if (rc == 0)
    rc = optics_srv_server_set_driver_state_register_callback(server, optics_srv_driver_state_register_cb);
  if (rc == 0 && test_hooks != 0)
    rc = optics_srv_server_set_simulate_optics_oir_callback(server, optics_srv_simulate_optics_oir_cb);
  return rc;
}

int optics_srv_init(void *evm, uint32_t scope) {
  // Every path of this function returns 0, so the return value does not tell whether the service
  // runs. That shows in the trace and in the server pointer of the scope, which is set only at the
  // end.
  if (scope != OPTICS_SRV_SCOPE_RACK && scope != OPTICS_SRV_SCOPE_NODE) {
    OPTICS_TRACE_ERROR("Optics srv : scope %d is unsupported\n", (int)scope);
    return 0;
  }
  optics_srv_server_handle_t *server = nullptr;
  if (const int rc = optics_srv_server_handle_create(&server, event_manager_levm_get(evm), 0)) {
    OPTICS_TRACE_ERROR("Optics srv : Unable to create optics_srv handle. rc 0x%x \n", (unsigned)rc);
    return 0;
  }
  // The callbacks go in before activation, so that the handlers are in place when the first client
  // connects.
  optics_srv_register_callbacks(server, scope, OPTICS_TEST_HOOKS);
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_srv_endpoint ep{};
  ep.scope = scope;
  ep.entry_count = 1;
  ep.entry[0].value = kServiceValue;
  // The instance number makes the service name distinct: instance 3 gives "optics_driver_3", and a
  // driver without a valid instance uses "optics_driver_0".
  snprintf(ep.entry[0].name, sizeof ep.entry[0].name, "optics_driver_%d",
           ctx->instance_valid != 0 ? (int)ctx->instance : 0);
  if (scope == OPTICS_SRV_SCOPE_RACK) {
    // Only the rack endpoint carries an address. If the platform cannot supply one, activation
    // still goes ahead with addr_present left at 0.
    if (const int rc = platform_get_guest_ip_addr(&ep.addr))
      OPTICS_TRACE_ERROR("Optics srv : Unable to get IP addr from platfor lib. rc 0x%x\n", (unsigned)rc);
    else
      ep.addr_present = 1;
  }
  if (optics_srv_server_activate(server, &ep) != 0) {
    // The handle was created above and is not stored anywhere yet, so it has to be destroyed here
    // before returning.
    optics_srv_server_handle_destroy(server);
    OPTICS_TRACE_ERROR("Optics srv : Unable to activate service optics_srv \n");
    return 0;
  }
  (scope == OPTICS_SRV_SCOPE_NODE ? g_node_srv : g_rack_srv) = server;
  OPTICS_TRACE("Optics srv : %s Scope Service Activated\n", scope == OPTICS_SRV_SCOPE_NODE ? "NODE" : "RACK");
  return 0;
}

// ---- notifications ----

void optics_srv_send_driver_state(uint32_t state) {
  // Reaches node clients only, and of those only the ones that subscribed through
  // optics_srv_driver_state_register_cb.
  for (optics_srv_client *c = g_node_clients; c != nullptr; c = c->next) {
    if (c->send_driver_state == 0) continue;
    OPTICS_TRACE("Send state %d, %s to client %p\n", (int)state, optics_srv_driver_state_name(state),
                 static_cast<void *>(c->client));
    vexl_driver_state msg{};
    vexl_driver_state_set_state(&msg, state);
    optics_srv_driver_state(c->client, &msg, 0);
  }
}

void optics_srv_send_op_type_to_standby(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                        uint32_t ifh_count, uint32_t bo_in_progress) {
  // Goes to each rack client without a subscription. With an empty list the loop does nothing.
  for (optics_srv_client *c = g_rack_clients; c != nullptr; c = c->next) {
    OPTICS_TRACE("Optics srv : Port %d, Inst %d Op Type %d BO type %d to Standby client %p\n", (int)port,
                 (int)ctrl_idx, (int)op_type, (int)bo_type, static_cast<void *>(c->client));
    vexl_op_type msg{};
    vexl_op_type_set_optics_num(&msg, port);
    vexl_op_type_set_controller_num(&msg, ctrl_idx);
    vexl_op_type_set_op_type(&msg, op_type);
    vexl_op_type_set_breakout_type(&msg, bo_type);
    vexl_op_type_set_ifh_count(&msg, ifh_count);
    // Reduced to 0 or 1, so that callers may pass any non-zero value for true.
    vexl_op_type_set_breakout_in_progress(&msg, bo_in_progress != 0 ? 1 : 0);
    optics_srv_op_type(c->client, &msg, 0);
  }
}

void optics_srv_send_oir_event_to_standby(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                                          uint32_t notify) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Without a valid instance the event is dropped silently, before the remaining checks.
  if (ctx->instance_valid == 0) return;
  if (card_idx >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Optics srv : %d/%d/%d. slot >= Max(%d)\n", (int)card_idx, (int)ctrl_idx, (int)port,
                       OPTICS_MAX_CARDS);
    return;
  }
  // Tested before the port lookup, so that no message is put together when nobody would receive
  // it.
  if (g_rack_clients == nullptr) {
    OPTICS_TRACE("Optics srv : %d/%d/%d speed_chg %d, Rack Client list is empty \n", (int)card_idx, (int)ctrl_idx,
                 (int)port, (int)speed_chg);
    return;
  }
  const optics_ctx *p = optics_port_by_idx((int)card_idx, ctrl_idx, port);
  // The message takes its controller number from the port's back link, so a port without one
  // cannot be reported and the event is dropped.
  if (p == nullptr || p->controller == nullptr) {
    OPTICS_TRACE_ERROR("Optics srv : %d/%d/%d speed_chg %d,  Optics_Ctrl_ctx is NULL\n", (int)card_idx,
                       (int)ctrl_idx, (int)port, (int)speed_chg);
    return;
  }
  // Built once from the port's current record and then sent to all rack clients, so each of them
  // sees the same state.
  vexl_optics_oir_event msg{};
  vexl_optics_oir_event_set_optics_num(&msg, p->port);
  vexl_optics_oir_event_set_controller_num(&msg, p->controller->idx);
  vexl_optics_oir_event_set_state(&msg, p->state);
  vexl_optics_oir_event_set_speed_chg(&msg, speed_chg);
  vexl_optics_oir_event_set_notify(&msg, notify);
  // The properties describe the plugged module, so they are sent only while one is present. A
  // removal event goes out without them.
  if (present(*p)) {
    vexl_port_properties props{};
    vexl_port_properties_set_optics_type(&props, p->optics_type);
    vexl_port_properties_set_default_autoneg(&props, p->default_autoneg);
    vexl_port_properties_set_port_mode(&props, p->port_mode);
    vexl_port_properties_set_fec_supported(&props, p->fec_supported);
    vexl_port_properties_set_fec_type(&props, p->fec_type);
    vexl_port_properties_set_fec_enable(&props, p->fec_enable);
    vexl_port_properties_set_power_budget_granted(
        &props, p->restart_rec != nullptr ? p->restart_rec->power_budget_granted : 0);
    msg.properties = props;
    // The nested struct was assigned directly, so its presence bit has to be set by hand. Without
    // it, a receiver that tests the bit would take the properties as missing.
    vexl_set(msg.vexl_present, vexl_optics_oir_event__bit_properties);
  }
  for (optics_srv_client *c = g_rack_clients; c != nullptr; c = c->next) {
    OPTICS_TRACE("Optics srv : Port %d, State %d to Standby client %p\n", (int)p->port, (int)p->state,
                 static_cast<void *>(c->client));
    optics_srv_optics_oir_event(c->client, &msg, 0);
  }
}

void optics_srv_clear_card_cmd_pending(void) {
  // Drops the pending card-down request of each node client together with its request id. No
  // answer is sent from here, so a reply that is still owed has to go out before this call.
  for (optics_srv_client *c = g_node_clients; c != nullptr; c = c->next)
    if (c->card_down_pending != 0) {
      c->card_down_pending = 0;
      c->card_down_req_id = 0;
    }
}

}  // extern "C"

namespace {

// The parts below the servers reach the standby, the driver-state clients and the card-down requests through the
// core's notifications, which send over these.
constexpr optics_server_senders kServerSenders = {optics_srv_send_oir_event_to_standby,
                                                  optics_srv_send_op_type_to_standby, optics_srv_send_driver_state,
                                                  optics_srv_card_down_reply};

}  // namespace

// Connects the core's notifications to the senders of this server. The table has static storage,
// so the pointer stays valid for the life of the process. Until this has run, the core does not
// have these functions to send through.
extern "C" void optics_srv_wire_hooks(void) { optics_notify_set_server_senders(&kServerSenders); }
