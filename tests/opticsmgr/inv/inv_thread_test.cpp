// The inventory thread on a real thread against the simulated service: callback registration, the command queue,
// connection and disconnection; and the end of the process when its local resources cannot be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "inv_fixture.h"
#include "optics_inventory.h"

namespace {

using invtest::traced;

// Each test calls start(), provokes work on the thread with optics_inv_send_cmd or a
// hostos_cpmi_deliver_ call, and then calls settle() before it reads what the thread wrote. The
// promise in settle() orders the two threads, so checks made without it would race with the
// callbacks. TearDown() ends the thread even when an assertion left the test early.
class InvThreadTest : public invtest::InvTest {
 protected:
  void SetUp() override {
    InvTest::SetUp();
    // Needed on both sides of a test: a queue published by an earlier thread must not be found,
    // since one test expects a send before start() to be refused.
    optics_inv_thread_reset();
  }
  void TearDown() override {
    // The thread has to be joined first, because it still works on the context that the two calls
    // below reset and tear down.
    stop();
    optics_inv_thread_reset();
    InvTest::TearDown();
  }
  // Starts the thread and waits until its queue is published (the thread's own order: handle, callbacks,
  // connect, queue).
  void start() {
    // A failed ASSERT here returns from start() only, not from the test; thread_ is then not
    // joinable, so stop() has nothing to do.
    ASSERT_EQ(0, citc_handle_create(640, 0, 640, 1, &citc_));
    thread_ = std::thread([this] { optics_inv_cpmi_init(citc_); });
    // Both conditions matter: settle() and stop() need a non-null levm_, and the trace tells that
    // the initialisation has reached its end. There is no time limit, so an initialisation that
    // never writes this text hangs the test.
    while (hostos_cpmi_levm() == nullptr || !traced("optics_inv", "Inv cpmi init finished successfully"))
      std::this_thread::yield();
    levm_ = hostos_cpmi_levm();
  }
  // Waits until everything posted to the thread so far has run.
  void settle() {
    // The promise lives in this stack frame, and the wait below keeps it alive until the posted
    // function has used it.
    std::promise<void> done;
    // The lambda captures nothing so that it converts to a plain function pointer; the promise
    // travels as the void pointer. A refused post returns before the wait, which nothing would
    // end.
    ASSERT_EQ(0, hostos_evm_post(hostos_evm_of(levm_), [](void *p) { static_cast<std::promise<void> *>(p)->set_value(); },
                                 &done));
    done.get_future().wait();
  }
  void stop() {
    // True when start() never ran or failed, and after an earlier stop(), so TearDown() may call
    // this at any time.
    if (!thread_.joinable()) return;
    settle();
    // Comes after settle() so that commands still queued are run before the loop ends, and before
    // the join, which would otherwise wait for a loop that nobody stops.
    hostos_evm_stop(hostos_evm_of(levm_));
    thread_.join();
  }
  optics_inv_port_req *req(uint32_t ctrl, uint32_t port, optics_ctx *p) {
    // Allocated with malloc because ownership goes to the thread with the command; no test frees a
    // request after sending it.
    auto *r = static_cast<optics_inv_port_req *>(malloc(sizeof(optics_inv_port_req)));
    *r = optics_inv_port_req{ctrl, port, p};
    return r;
  }

  void *citc_ = nullptr;
  void *levm_ = nullptr;
  std::thread thread_;
};

TEST_F(InvThreadTest, TheThreadRegistersTheCallbacksInOrderAndStartsTheConnection) {
  start();
  const char *names[32];
  // The array has more places than the 17 names expected, so an additional registration shows up
  // in the count below.
  const size_t n = hostos_cpmi_setter_order(names, 32);
  const char *want[] = {"connect",
                        "disconnect",
                        "error",
                        "ds_endpoint_filter",
                        "resp_register_eid",
                        "resp_register_container_eid",
                        "resp_register_fru_type",
                        "resp_unregister_fru_type",
                        "resp_update_entity_oper_state",
                        "get_fpga_data",
                        "resp_report_fpga_data",
                        "resp_update_entity_admin_state",
                        "resp_update_client_data",
                        "resp_report_eeprom_data",
                        "resp_update_fru_prefix",
                        "resp_update_eid_oid",
                        "resp_report_led_status_data"};
  // An ASSERT rather than an EXPECT because the loop indexes want[] up to n, and a larger n would
  // read past its end.
  ASSERT_EQ(17u, n);
  for (size_t i = 0; i < n; ++i) EXPECT_STREQ(want[i], names[i]) << i;
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_CONNECT));
  EXPECT_EQ((uint64_t)(uintptr_t)hostos_cpmi_handle(), ctx_->cpmi_handle);
}

TEST_F(InvThreadTest, CommandsSetTheEntityNamesOfTheirPortAndAreReleased) {
  // The thread is not running yet, so the sender itself gets the error. Once it runs, bad commands
  // are accepted with 0 and complained about in the thread's trace.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_inv_send_cmd(1, 0)) << "queue not published yet";
  EXPECT_TRUE(traced("optics_inv_err", "NULL citc hdl"));
  start();
  optics_ctx *p = &ctrl_->optics[5];
  // A 10G port with its 10G and 1G entities: the first command names both and shows 10G, the second only hides
  // and shows it again.
  p->default_speed = 10000000;
  p->if_speed = 10000000;
  inv_eid *e10 = optics_port_eid(p, OPTICS_EID_10G), *e1 = optics_port_eid(p, OPTICS_EID_1G);
  // Each entity gets a single level whose last byte is 0 for 10G and 1 for 1G, which keeps the two
  // ids distinct in the simulated service.
  for (inv_eid *e : {e10, e1}) {
    e->level_count = 1;
    e->level[0][0] = 0x10;
    e->level[0][3] = (uint8_t)(e == e1);
  }
  morl_eid m{};
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(e10, &m));
  const std::string t10 = inv_util_dump_morl_eid_to_string(&m);
  // The converted id owns memory that must be given back; t10 is a string of its own and stays
  // usable as the lookup key.
  inv_util_free_morl_tsi(&m);
  // Port 0x305 is 773, but the name expected below ends in 5, its low byte.
  ASSERT_EQ(0, optics_inv_send_cmd(OPTICS_INV_CMD_PORT_CREATED, (uint64_t)(uintptr_t)req(0x102, 0x305, p)));
  ASSERT_EQ(0, optics_inv_send_cmd(OPTICS_INV_CMD_PORT_DELETED, (uint64_t)(uintptr_t)req(1, 6, p)));
  ASSERT_EQ(0, optics_inv_send_cmd(3, (uint64_t)(uintptr_t)req(1, 7, p)));   // released all the same
  // An argument of 0 and a request without a port are separate cases, each with its own trace;
  // neither may stop the commands around it from being handled.
  ASSERT_EQ(0, optics_inv_send_cmd(1, 0));
  ASSERT_EQ(0, optics_inv_send_cmd(1, (uint64_t)(uintptr_t)req(1, 8, nullptr)));
  settle();
  // Two names are one for each entity, both sent by the first command, so the second command sends
  // no name again.
  EXPECT_EQ(2u, hostos_cpmi_names_sent());
  EXPECT_STREQ("TenGigE2/1/0/5", hostos_cpmi_name_of(t10.c_str())) << "the low byte of the port";
  EXPECT_EQ(3u, hostos_cpmi_hidden_sent()) << "shown by the first command, hidden and shown by the second";
  EXPECT_EQ(0, hostos_cpmi_hidden_of(t10.c_str()));
  EXPECT_TRUE(traced("optics_inv_err", "Unrecognised req_command : 3"));
  EXPECT_TRUE(traced("optics_inv_err", "Null req found, bail out"));
  EXPECT_TRUE(traced("optics_inv_err", "Null optics ctx found, bail out"));
}

TEST_F(InvThreadTest, ConnectRegistersEveryControllerAndDisconnectClearsTheState) {
  card_->num_controllers = 2;
  card_->ctrl_order[0] = 0;
  card_->ctrl_order[1] = 1;
  // Two controllers with two ports each give the 4 container registrations expected below, against
  // 2 registrations of controllers.
  for (Optics_Ctrl_ctx &c : card_->controller) c.num_ports = 2;
  for (optics_ctx &p : ctrl_->optics) p.if_speed = 10000000;
  start();
  // A non-zero status must leave the state disconnected and send no registration at all.
  ASSERT_EQ(0, hostos_cpmi_deliver_connect(5));
  settle();
  EXPECT_EQ(0, ctx_->cpmi_connected);
  EXPECT_TRUE(traced("optics_inv_err", "Inv cpmi connect cb failed, status - 0x5"));
  EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));

  ASSERT_EQ(0, hostos_cpmi_deliver_connect(0));
  settle();
  // The connect callback sends the registrations while it runs, so their answers can be queued
  // behind the marker of the first settle(); the second one waits for those.
  settle();  // the answers of the registrations
  EXPECT_EQ(1, ctx_->cpmi_connected);
  EXPECT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID)) << "one per controller";
  EXPECT_EQ(4u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER));
  EXPECT_EQ(1u, ctrl_->optics[1].container_registered);

  // Non-zero values are planted so that the zeros after the disconnect prove a clearing and not
  // just untouched fields.
  ctrl_->optics[1].inuse_speed = 7;
  ctrl_->optics[1].eid_names_set = 1;
  ASSERT_EQ(0, hostos_cpmi_deliver_disconnect(0));
  settle();
  EXPECT_EQ(0, ctx_->cpmi_connected);
  EXPECT_EQ(0u, ctrl_->optics[1].container_registered);
  EXPECT_EQ(0u, ctrl_->optics[1].inuse_speed);
  EXPECT_EQ(0u, ctrl_->optics[1].eid_names_set);
  EXPECT_TRUE(traced("optics_inv", "Inv cpmi disconnect callback"));

  ASSERT_EQ(0, hostos_cpmi_deliver_connect(0));
  settle();
  settle();
  // The request count runs on over both connections: 4 from the first and 4 from the second.
  // Without the clearing of container_registered the ports would still count as registered.
  EXPECT_EQ(8u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER)) << "everything registered again";
  EXPECT_EQ(1u, ctrl_->optics[1].container_registered);
}

TEST_F(InvThreadTest, ARefusedConnectIsTracedAndTheThreadGoesOn) {
  // Has to be set before start(), since the connect request is made during the thread's
  // initialisation. The trace then shows -1, not the 5 given here.
  ASSERT_EQ(0, hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_CONNECT, HOSTOS_CTL_ANY, 5, 0, 1));
  start();
  EXPECT_TRUE(traced("optics_inv_err", "CPMI connect failed, error -1"));
  // start() returning already shows that the initialisation finished despite the refusal; this
  // command shows that the queue is served as well.
  ASSERT_EQ(0, optics_inv_send_cmd(1, (uint64_t)(uintptr_t)req(0, 1, &ctrl_->optics[1])));
  settle();
  EXPECT_TRUE(traced("optics_inv_err", "Unable to set optics params for port 1")) << "a port without entities";
}

TEST_F(InvThreadTest, SimpleAnswersAreTraced) {
  start();
  ASSERT_EQ(0, hostos_cpmi_deliver_error(0x1234));
  // A negative count is an error answer and drops nothing, unlike the count of 0 further down.
  ASSERT_EQ(0, hostos_cpmi_deliver_endpoints(nullptr, -3));
  settle();
  EXPECT_TRUE(traced("optics_inv_err", "Inv cpmi error cb, error code - 0x1234"));
  EXPECT_EQ(0u, hostos_cpmi_disconnects());
  // An empty list while connected drops the connection.
  const cipc_endpoint here{0x0a000001, 5000};
  hostos_cpmi_set_transport(&here, 1, 0);
  ASSERT_EQ(0, hostos_cpmi_deliver_endpoints(nullptr, 0));
  settle();
  EXPECT_EQ(1u, hostos_cpmi_disconnects());
  EXPECT_TRUE(traced("optics_inv", "No info_count, disconnecting from CPMI service"));
  // Not connected: nothing to drop.
  ASSERT_EQ(0, hostos_cpmi_deliver_endpoints(nullptr, 0));
  settle();
  EXPECT_EQ(1u, hostos_cpmi_disconnects());
}

std::vector<uint8_t> encoded_endpoint(uint32_t node, uint32_t ip, uint32_t port) {
  // The encoder is called twice with the same values: without a buffer it gives the size, then it
  // fills a buffer of exactly that size.
  std::vector<uint8_t> b(hostos_optics_srv_ctl_encode_endpoint(node, ip, port, nullptr, 0));
  hostos_optics_srv_ctl_encode_endpoint(node, ip, port, b.data(), b.size());
  return b;
}

TEST_F(InvThreadTest, OnlyAnEndpointOfTheRightClassScopeAndNodeIsConnected) {
  uint32_t me = 0;
  ASSERT_EQ(0, platform_get_my_nodeid(&me));
  start();
  // The first four entries each fail one test, the fifth passes them all, and the sixth would pass
  // too. An address ending in 5 therefore proves both the filtering and that the first match wins.
  struct Entry {
    uint32_t node, ip, cls;
    int32_t scope;
    bool bad_bytes;
  } entries[] = {
      {me + 0x100, 0x0a000009, 3, 3, false},  // another node: skipped with a trace
      {me, 0x0a000002, 5, 3, false},          // not an inventory class
      {me, 0x0a000003, 7, 4, false},          // another scope
      {me, 0x0a000004, 3, 3, true},           // bytes that are no endpoint
      {me, 0x0a000005, 7, 3, false},          // the one
      {me, 0x0a000006, 3, 3, false},          // never reached
  };
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<cpmi_ds_attr> attrs;
  for (const Entry &e : entries) {
    bytes.push_back(e.bad_bytes ? std::vector<uint8_t>{0xff, 0xff, 0xff} : encoded_endpoint(e.node, e.ip, 6000));
    attrs.push_back(cpmi_ds_attr{1, e.cls});
  }
  // The pointers are taken in a second loop, after bytes and attrs have reached their final size,
  // because a push_back may move the elements and leave earlier pointers dangling.
  std::vector<cpmi_ds_info> list(std::size(entries));
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].endpoint = bytes[i].data();
    list[i].endpoint_len = bytes[i].size();
    list[i].scope = entries[i].scope;
    list[i].attr_count = 1;
    list[i].attrs = &attrs[i];
  }
  ASSERT_EQ(0, hostos_cpmi_deliver_endpoints(list.data(), (int)list.size()));
  settle();
  cipc_endpoint got{};
  ASSERT_EQ(0, hostos_cpmi_last_endpoint(&got));
  EXPECT_EQ(got.ip, 0x0a000005u);
  EXPECT_EQ(got.port, 6000u);
  char foreign[96];
  snprintf(foreign, sizeof foreign, "CPMI filter Skip: endpoint of node 0x%x, expected node 0x%x", me + 0x100, me);
  EXPECT_TRUE(traced("optics_inv_err", foreign));
  EXPECT_TRUE(traced("optics_inv", "CPMI filter Skip: Ignore cl_name 5"));
  EXPECT_TRUE(traced("optics_inv", "CPMI filter Skip: Ignore scope 4, expected:3"));
  EXPECT_TRUE(traced("optics_inv", "Connected to CPMI node scope endpoint: ip 0xa000005, port 6000"));

  // The same list again: the connection stays where it is.
  const cipc_endpoint here{0x0a000005, 6000};
  hostos_cpmi_set_transport(&here, 1, 0);
  // Taken as a baseline, so the check holds whatever number of disconnects the first list caused.
  const uint64_t drops = hostos_cpmi_disconnects();
  ASSERT_EQ(0, hostos_cpmi_deliver_endpoints(list.data(), (int)list.size()));
  settle();
  EXPECT_EQ(drops, hostos_cpmi_disconnects());
  EXPECT_TRUE(traced("optics_inv", "CPMI nodes scope service still have same endpoint, no connection change is required"));
}

// Device names come back in a buffer of the calling thread's own (this program runs under TSan too).
TEST(FpdNames, DeviceNamesFromTwoThreads) {
  // With one buffer shared between threads, a copy could pick up the other thread's device number;
  // 200 rounds on each side give the two calls a chance to overlap.
  auto name = [](uint32_t dev, std::string *out) {
    for (int i = 0; i < 200; ++i) *out = optics_fpd_dev_name(0, dev);
  };
  std::string a, b;
  std::thread t1(name, 7u, &a), t2(name, 9u, &b);
  t1.join();
  t2.join();
  EXPECT_EQ("(Unknown Device 7)", a);
  EXPECT_EQ("(Unknown Device 9)", b);
}

TEST(InvThreadDeathTest, LocalResourcesThatCannotBeMadeEndTheProcessWithStatus1) {
  // This style runs the program anew for the child instead of continuing from a bare fork, which
  // matters in a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_HANDLE_CREATE, HOSTOS_CTL_ANY, 12, 0, 1);
        optics_inv_cpmi_init(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
