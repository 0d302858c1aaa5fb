/*
 * Brings up a described card on an event manager owned by the test, and supplies the requests,
 * completions and counters the queue tests use. SetUp creates the manager, and start must follow
 * before anything is queued, since it builds the card and initialises the library and the
 * operation timers. Events are handled when run or advance_s dispatches the manager. The request
 * server and the dispatcher join the same manager on first use, and TearDown drops the listener
 * and resets the server before destroying it. A Batch finds the running fixture through g_current.
 */
#include "queue_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_ctrl_replay.h"
#include "optics_events.h"
#include "optics_lib_table.h"
#include "optics_queue.h"
#include "optics_servers.h"

namespace queuetest {

namespace {
QueueTest *g_current = nullptr;
// Never reset between cases, so each proxy record gets an id of its own (0x5000, then 0x5001) and
// answers to one are not counted for another.
uint32_t g_next_req_id = 0x5000;
}  // namespace

// The extra words are appended directly to a line, so they must begin with a space, as in "
// threads=1". For 4 ports the ranges read 0-3; ports must be at least 1, because 0 - 1 would wrap.
std::string card_text(uint32_t ports, const std::string &card_words, const std::string &ctrl_words,
                      const std::string &lines) {
  const std::string last = std::to_string(ports - 1);
  return "card slot=3 board_type=0x10 board_rev=1" + card_words + "\nctrl 0 start=0 ports=" + std::to_string(ports) +
         ctrl_words + "\nport 0 0-" + last + " speed=100000000\nmodule 0 0-" + last + " speed=100000000\n" + lines;
}

void QueueTest::SetUp() {
  PortTest::SetUp();
  g_current = this;
  evm_ = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
  ASSERT_NE(nullptr, evm_);
  ctx_->evh = evm_;
}

void QueueTest::start(const std::string &text) {
  build(text);
  optics_driver_lib_callbacks_init(&cbs_);
  // This has to follow the callback initialisation, which would otherwise overwrite the three
  // entries. The free functions stand in as handlers, so a completion does nothing beyond
  // releasing its request.
  if (inert_completions_) {
    cbs_.create_done = optics_free_create_req;
    cbs_.delete_done = optics_free_delete_req;
    cbs_.update_done = optics_free_update_req;
  }
  ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  // Set only once initialisation has succeeded, so that TearDown does not shut down a library that
  // never came up.
  lib_up_ = true;
  run();
  ASSERT_EQ(0, optics_op_complete_timer_init(evm_));
  // Done last, so that anything sent while the library came up is not counted by sends().
  hostos_im_sends_clear();
}

void QueueTest::TearDown() {
  // Whatever a case left queued goes, timers with it.
  for (Optics_Ctrl_ctx &ctrl : ctx_->card[0].controller)
    for (optics_ctx &port : ctrl.optics)
      while (port.op_list != nullptr) remove_req_from_op_list(0, port.port, ctrl.idx);
  if (lib_up_) optics_driver_lib_uninit();
  lib_up_ = false;
  optics_driver_shutdown_count_reset();  // a shutdown's time-out lives on the test's manager

  // The listener was created on evm_, so it has to go while the manager still exists.
  listener_.reset();
  heard_.clear();
  dispatcher_up_ = false;
  if (proxy_client_ != nullptr) optics_srv_reset();
  proxy_client_ = nullptr;
  proxy_conn_ = 0;
  g_current = nullptr;
  if (evm_ != nullptr) {
    // One last dispatch handles events that the steps above left on the manager, before it is
    // destroyed.
    run();
    event_manager_destroy(evm_);
    evm_ = nullptr;
  }
  PortTest::TearDown();
}

// The dispatcher is attached before the client is created, as the client registers with it. A case
// must call this before the action it watches, since the client hears events only from its
// registration on.
optest::DispatchClient &QueueTest::listener() {
  if (listener_ == nullptr) {
    attach_dispatcher();
    listener_ = std::make_unique<optest::DispatchClient>(evm_);
    EXPECT_TRUE(listener_->ok());
    EXPECT_EQ(0, listener_->register_as("listener"));
  }
  return *listener_;
}

void QueueTest::attach_dispatcher() {
  if (dispatcher_up_) return;
  EXPECT_TRUE(optest::attach_dispatcher(evm_));
  dispatcher_up_ = true;
}

// New events are first moved into heard_, whatever their type. Asking for one type therefore does
// not lose the others, and a later call still finds them.
std::vector<optest::ClientEvent> QueueTest::heard(uint32_t type) {
  for (uint32_t v : listener().events()) heard_.push_back(v);
  std::vector<optest::ClientEvent> out;
  for (uint32_t v : heard_)
    if (optest::decode_event(v).type == type) out.push_back(optest::decode_event(v));
  return out;
}

void QueueTest::forget_heard() {
  // The client is drained as well; with only heard_ cleared, unread events would turn up in the
  // next heard().
  listener().events();
  heard_.clear();
}

QueueTest *QueueTest::current() { return g_current; }

optics_srv_client_handle_t *QueueTest::proxy_client() {
  if (proxy_client_ == nullptr) {
    optics_srv_reset();
    EXPECT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
    const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 100, 0};
    proxy_conn_ = hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &peer, 0);
    EXPECT_NE(0u, proxy_conn_);
    // The server takes the connection during this dispatch; its client list is read only
    // afterwards. If no client appears, null is returned and the next call tries again.
    run();
    const optics_srv_client *c = optics_srv_node_clients();
    EXPECT_NE(nullptr, c) << "the request server took the client";
    proxy_client_ = c != nullptr ? c->client : nullptr;
  }
  return proxy_client_;
}

size_t QueueTest::card_cmd_answers(uint32_t req_id) {
  // The first call, without a buffer, only gives the number of messages; the second fills the
  // vector and trims it to what was delivered.
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  size_t n = 0;
  for (const hostos_optics_srv_msg &x : m)
    n += x.is_reply != 0 && x.kind == HOSTOS_OPTICS_SRV_REQ_card_cmd_msg && x.req_id == req_id ? 1 : 0;
  return n;
}

// The record is made once and later calls return the same one, so all requests of a batch share
// one request id.
optics_sysdb_info *Batch::proxy() {
  if (rec_ == nullptr) {
    QueueTest *t = QueueTest::current();
    req_id_ = g_next_req_id++;
    rec_ = optics_srv_proxy_new(t != nullptr ? t->proxy_client() : nullptr, req_id_, SYSDB_EVENT_SET, 0, nullptr,
                                nullptr, "400", 0, 0, 0);
  }
  return &rec_->info;
}

size_t Batch::answers() const { return rec_ != nullptr ? QueueTest::card_cmd_answers(req_id_) : 0; }

Batch::~Batch() {
  // An answered record was freed by the request server.
  if (rec_ == nullptr || answers() != 0) return;
  // The mode info lies inside the record, so it is cleared before the record is freed.
  optics_port_mode_info_clear(&rec_->info);
  free(rec_);
}

int QueueTest::run() { return hostos_evm_run_until_idle(evm_); }

// Steps of one second let a timer expire at its own second, and a timer armed by a handler counts
// from there. A single jump would run every handler at the final time.
void QueueTest::advance_s(unsigned s) {
  for (unsigned i = 0; i < s; ++i) {
    hostos_clock_advance_ms(1000);
    run();
  }
}

optics_driver_controller_create_type *QueueTest::create_req(const std::vector<uint32_t> &ports, uint32_t op_type,
                                                            void *verify_info, void *sysdb_info) {
  optics_driver_controller_create_type *r = optics_create_req_alloc((uint32_t)ports.size(), 0);
  for (size_t i = 0; i < ports.size(); ++i) {
    optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    e.slot = kSlot;
    e.instance = 0;
    // Creates carry the translated number: with offset_ 10, port 2 is written as 12. Deletes and
    // updates below carry the port as given.
    e.port = (uint8_t)(ports[i] + offset_);
    e.speed = 100 * G;
  }
  r->intf_type = OPTICS_INTF_TYPE_OPTICS;
  r->op_type = op_type;
  r->verify_info = verify_info;
  r->sysdb_info = sysdb_info;
  return r;
}

optics_driver_controller_delete_type *QueueTest::delete_req(const std::vector<uint32_t> &ports,
                                                            const std::vector<uint32_t> &handles, uint32_t op_type,
                                                            void *verify_info) {
  optics_driver_controller_delete_type *r = optics_delete_req_alloc((uint32_t)ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    r->slot_num_optics_delete_type[i] = kSlot;
    r->controller_num_optics_delete_type[i] = 0;
    r->optics_num_optics_delete_type[i] = ports[i];
    // The handle list may be shorter than the port list; the remaining entries get 0, which is not
    // registered with the interface manager.
    r->ifhandle_array[i] = i < handles.size() ? handles[i] : 0;
    if (r->ifhandle_array[i] != 0) known(r->ifhandle_array[i]);
  }
  r->intf_type = OPTICS_INTF_TYPE_OPTICS;
  r->op_type = op_type;
  r->verify_info = verify_info;
  return r;
}

optics_driver_controller_update_type *QueueTest::update_req(const std::vector<uint32_t> &ports, uint32_t op_type,
                                                            void *verify_info, void *sysdb_info) {
  optics_driver_controller_update_type *r = optics_update_req_alloc((uint32_t)ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    r->slot_num_optics_update_type[i] = kSlot;
    r->controller_num_optics_update_type[i] = 0;
    r->optics_num_optics_update_type[i] = ports[i];
    r->ifhandle_array[i] = 0x1000 + ports[i];
  }
  r->intf_type = OPTICS_INTF_TYPE_OPTICS;
  r->op_type = op_type;
  r->verify_info = verify_info;
  r->sysdb_info = sysdb_info;
  return r;
}

// The three arrays run in parallel, one element per port. Ports are translated as in create_req,
// and is_create must match the kind of operation that is finishing.
void QueueTest::complete(const std::vector<uint32_t> &ports, uint32_t is_create) {
  std::vector<uint8_t> slots(ports.size(), kSlot), inst(ports.size(), 0), pp;
  for (uint32_t q : ports) pp.push_back((uint8_t)(q + offset_));
  optics_op_processing_done(slots.data(), pp.data(), inst.data(), (int32_t)ports.size(), 1, is_create);
}

void QueueTest::known(uint32_t ifh) {
  hostos_im_intf i{};
  // A handle that is already present keeps its interface, so several requests may name it.
  if (hostos_im_get(ifh, &i) == 0) return;
  i.ifh = ifh;
  snprintf(i.name, sizeof i.name, "Optics0_3_0_%u", ifh);
  i.im_type = OPTICS_INTF_TYPE_OPTICS;
  ASSERT_EQ(0, hostos_im_add(&i));
}

// The running head is counted too: one running and one waiting operation give 2.
uint32_t QueueTest::queue_len(uint32_t port) {
  uint32_t n = 0;
  for (const port_op_req *e = p(port)->op_list; e != nullptr; e = e->next) ++n;
  return n;
}

size_t QueueTest::sends(uint32_t attr) {
  size_t n = 0;
  for (size_t i = 0; i < hostos_im_sends(); ++i) {
    hostos_im_send s{};
    // A bulk send counts once however many ports it carries, and a send with no elements is left
    // out.
    if (hostos_im_send_get(i, &s) == 0 && s.attr == attr && s.count > 0) ++n;
  }
  return n;
}

std::vector<hostos_evm_leaf_info_t> QueueTest::leaves() {
  std::vector<hostos_evm_leaf_info_t> out(64);
  const int n = hostos_evm_ctl_leaves(evm_, out.data(), (int)out.size());
  // The result may be negative or larger than the buffer, so it is clamped: -1 gives 0 and 70
  // gives 64.
  out.resize((size_t)std::max(0, std::min(n, 64)));
  std::vector<hostos_evm_leaf_info_t> mine;
  for (const hostos_evm_leaf_info_t &l : out)
    if (l.tree == optics_op_timer_tree()) mine.push_back(l);
  return mine;
}

size_t QueueTest::resumes_of(const void *item) {
  std::vector<hostos_sysdb_call> log(hostos_sysdb_ctl_call_log(nullptr, 0));
  log.resize(hostos_sysdb_ctl_call_log(log.data(), log.size()));
  size_t n = 0;
  for (const hostos_sysdb_call &c : log) n += c.kind == HOSTOS_SYSDB_CALL_RESUME && c.item == item ? 1 : 0;
  return n;
}

}  // namespace queuetest
