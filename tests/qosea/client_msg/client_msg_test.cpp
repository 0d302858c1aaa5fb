// The QoS client message handlers, driven through the message layer as the Ethernet agents' client library
// drives them: each request is a real message on the agent's channel and is answered exactly once.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "qosea_client_msg.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_defq.h"
#include "qosea_destmap.h"
#include "qosea_fixture.h"
#include "qosea_init.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_tp.h"
#include "qosea_world.h"

namespace client_msg_test {

// Sends requests to the QoS client message handlers over a channel opened for the test and checks
// the status and body that come back. The fixture clears the handler, start-up and TM state,
// brings the simulated world up and attaches the dispatcher to an event manager; call() then opens
// a client, sends one request and closes it again. Bodies are built as raw bytes, so a test can
// also send one whose count or length is wrong. Faults are armed just before a request, and their
// effect is checked in the answer, the object tables, the call counts and the traces.
extern "C" void *fwdlib_imc_attr_conn;

namespace {

using namespace qoseatest;

constexpr const char *kChannel = "/dev/qosea_client_msg_test";
// The low byte of a port handle supplies both the number in its name and its system port: 0x3010
// becomes HundredGigE0/0/0/16 with system port 16. Ports used together therefore need different
// low bytes.
constexpr uint32_t kPortA = 0x3000, kPortB = 0x3010, kPortC = 0x3020, kBundle = 0x6000, kMain = 0x6100;
constexpr uint32_t kMbrA = 0x4000, kMbrB = 0x4001;
constexpr uint32_t kForeignUid = 4242;

// rc tells whether a reply came and status is what the handler answered. Both start at -1, so a
// call that never finished cannot pass for a success, and body is filled in only when rc is 0.
struct answer {
  int rc = -1;  // the client's call: 0 when a reply came
  int32_t status = -1;
  std::vector<uint8_t> body;
};

// The body from byte 40 of a bulk request: the entry count, padding up to the entries, the entries.
template <class E>
std::vector<uint8_t> bulk_body(uint32_t count, const std::vector<E> &entries, size_t first) {
  // first counts from the start of the request while this vector starts at the body, hence the
  // subtraction. The difference must be at least 4 to hold the count.
  std::vector<uint8_t> b(first - kQoseaMsgBody, 0);
  // The count is passed separately from the entries, which lets a test announce more entries than
  // it sends.
  memcpy(b.data(), &count, 4);
  const auto *p = reinterpret_cast<const uint8_t *>(entries.data());
  b.insert(b.end(), p, p + entries.size() * sizeof(E));
  return b;
}

// The closing zero is sent as part of the body, because a name without one is refused.
std::vector<uint8_t> name_body(const char *name) {
  std::vector<uint8_t> b(name, name + strlen(name));
  b.push_back(0);
  return b;
}

// Copies the bytes out, so the offset need not be aligned. The length is not checked here; callers
// assert the body size before they read.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t off) {
  uint32_t v = 0;
  memcpy(&v, b.data() + off, 4);
  return v;
}

// A port counts as present when its row gives back the handle it was looked up by.
bool has_port(uint32_t ifh) { return tm_field("tmport", port_key(ifh), "ifh") == ifh; }

// All ones is taken to mean that there is no such entry.
bool has_destmap(uint32_t intf, uint32_t aggr) { return destmap_field(intf, aggr, "sys_port_id") != ~0ull; }

class ClientMsg : public QoseaTest {
 protected:
  // The connection pointer and the module state are cleared because they are globals that outlast
  // a single test. The dispatcher is attached last, once the world, the trace buffers and the
  // event manager it works with exist.
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    qosea_client_msg_reset_for_test();
    qosea_init_reset_for_test();
    for (uint32_t ifh : {kPortA, kPortB, kPortC}) {
      const std::string name = "HundredGigE0/0/0/" + std::to_string(ifh & 0xff);
      world_intf(ifh, name.c_str(), 1, 0);
    }
    ASSERT_EQ(world_up(), 0u);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    // The manager is created under the same channel name that call() opens its client on.
    evm_ = hostos_evm_new(kChannel);
    ASSERT_NE(evm_, nullptr);
    oper_ctx.evm = evm_;
    ASSERT_EQ(dpa_qosea_dispatcher_init(evm_), 0u);
  }
  // The message layer is reset first, since that closes the channels, which must be gone before
  // their event manager is destroyed. The trace pointers are set to null so that the next test
  // does not start with this one's buffers.
  void TearDown() override {
    hostos_msg_ctl_reset();
    event_manager_destroy(evm_);
    qosea_init_reset_for_test();
    qosea_tm_reset_for_test();
    world_down();
    qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
    qos_ea_ltr_ptr = nullptr;
    QoseaTest::TearDown();
  }

  // Sends one request (the client library's 20-byte header, then body from byte 40) and waits for its answer;
  // as_uid non-zero makes the layer report that user as the sender.
  answer call(uint32_t type, const std::vector<uint8_t> &body, uid_t as_uid = 0) {
    answer a;
    hostos_msg_client_t *c = hostos_msg_client_open(kChannel, evm_, 5000);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return a;
    // The sender can be changed between opening and calling: the open has already left a request
    // in the layer's log, and its last entry carries this client's clinfo. Zero means that the
    // test's own user is kept, so user 0 cannot be asked for.
    if (as_uid != 0) {
      // Called without a buffer, the log function gives the number of entries, which sizes the
      // vector.
      std::vector<hostos_msg_req_log_t> log(hostos_msg_ctl_requests(nullptr, 0) + 1);
      const size_t n = hostos_msg_ctl_requests(log.data(), log.size());
      EXPECT_GT(n, 0u);
      if (n > 0) { EXPECT_EQ(hostos_msg_ctl_set_peer(log[n - 1].clinfo, as_uid, 31337), 0); }
    }
    // The body follows the 20-byte header directly, so it starts at offset 20 of this buffer
    // although the handlers count it from byte 40.
    std::vector<uint8_t> req(sizeof(dpa_qosea_lib_hdr), 0);
    const dpa_qosea_lib_hdr hdr{DPA_QOSEA_LIB_MAGIC, type, 1, static_cast<uint32_t>(getpid()), 0};
    memcpy(req.data(), &hdr, sizeof hdr);
    req.insert(req.end(), body.begin(), body.end());
    std::vector<uint8_t> buf(1 << 20);
    size_t len = 0;
    a.rc = hostos_msg_client_call(c, type, req.data(), req.size(), &a.status, buf.data(), buf.size(), &len, 5000);
    // The body is cut to the length received, so the size checks in the tests measure the real
    // reply and not the buffer.
    if (a.rc == 0) a.body.assign(buf.begin(), buf.begin() + static_cast<long>(len));
    hostos_msg_client_close(c);
    return a;
  }

  // Every request the layer saw of that type was answered exactly once.
  static void expect_answered_once(uint32_t type) {
    std::vector<hostos_msg_req_log_t> log(hostos_msg_ctl_requests(nullptr, 0) + 1);
    const size_t n = hostos_msg_ctl_requests(log.data(), log.size());
    size_t seen = 0;
    for (size_t i = 0; i < n; ++i) {
      if (log[i].type != type) continue;
      ++seen;
      EXPECT_EQ(log[i].replies, 1u) << "request " << log[i].req_id;
      EXPECT_EQ(log[i].refused, 0u) << "request " << log[i].req_id;
    }
    // Without this, a type that was never logged would pass, because the loop would have checked
    // nothing.
    EXPECT_GT(seen, 0u);
  }

  // Fields not set here, the NPU among them, are zero from the initialiser; a test that needs
  // another value changes the returned entry.
  static dpa_qosea_voq_create_req voq_req(uint32_t ifh) {
    dpa_qosea_voq_create_req r{};
    r.ifh = ifh;
    r.slot = 3;
    r.max_bw_kbps = 10000;
    r.port = 5;
    r.sys_port = static_cast<uint16_t>(ifh & 0xff);
    r.pp_port = 8;
    return r;
  }

  // Entries keep the order of the handles, so the answer for ifhs[i] begins at byte 12 * i of the
  // reply.
  answer create_ports(const std::vector<uint32_t> &ifhs) {
    std::vector<dpa_qosea_voq_create_req> e;
    for (uint32_t ifh : ifhs) e.push_back(voq_req(ifh));
    return call(DPA_QOSEA_MSG_BULK_INTF_CREATE,
                bulk_body(static_cast<uint32_t>(e.size()), e, kQoseaMsgIntfEntries));
  }

  static uint64_t im_connections() { return hostos_msg_ctl_calls(HOSTOS_MSG_OP_CONN_CREATE); }

  // The mnemonic and the text must be found in the same message, so an INIT_ERROR with another
  // text does not count.
  static bool init_error_raised(const char *text) {
    for (size_t i = 0; i < syslog_ctl_count(); ++i) {
      syslog_ctl_msg m{};
      if (syslog_ctl_get(i, &m) == 0 && strstr(m.mnemonic, "INIT_ERROR") != nullptr &&
          strstr(m.text, text) != nullptr)
        return true;
    }
    return false;
  }

  void *evm_ = nullptr;
};

// A registration is answered with status 0 and its own code in a 4-byte body. Being told to come
// back later, code 11, is therefore not a failed status. A body of another size gives -1, which
// matches no expected code.
int32_t reg_code(const answer &a) {
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body.size(), 4u);
  return a.body.size() == 4 ? static_cast<int32_t>(u32_at(a.body, 0)) : -1;
}

TEST_F(ClientMsg, RegistrationAnswersAndStartsTheConnectionAndGroupOnce) {
  // connections and group_starts are running totals, not changes per step. The second
  // dnx_vether_ea registration still expects 1 and 1, which shows that nothing was started again.
  // The rows depend on those before them: Bdl_Adj gets 11 in the first row and 0 once
  // dnx_vether_ea has registered.
  struct step {
    uint32_t type;
    const char *name;
    int32_t code;
    uint64_t connections;  // event connections to the interface manager so far
    uint32_t group_starts;
  };
  const step steps[] = {
      {DPA_QOSEA_MSG_REGISTER, "Bdl_Adj", 11, 0, 0},  // before the virtual-Ethernet agent: come back later
      {DPA_QOSEA_MSG_REGISTER, "Bdl_Adj2", 0, 0, 0},  // another name entirely
      {DPA_QOSEA_MSG_REGISTER, "Eth_EA", 0, 0, 0},
      {DPA_QOSEA_MSG_REGISTER, "dnx_vether_ea", 0, 1, 1},
      {DPA_QOSEA_MSG_REGISTER, "Bdl_Adj", 0, 1, 1},
      {DPA_QOSEA_MSG_REGISTER, "dnx_vether_ea", 0, 1, 1},  // no second start
      {DPA_QOSEA_MSG_UNREGISTER, "dnx_vether_ea", 0, 1, 1},
      {DPA_QOSEA_MSG_REGISTER, "Bdl_Adj", 0, 1, 1},  // the unregistration does not undo it
  };
  for (const step &s : steps) {
    SCOPED_TRACE(std::string(s.type == DPA_QOSEA_MSG_REGISTER ? "register " : "unregister ") + s.name);
    EXPECT_EQ(reg_code(call(s.type, name_body(s.name))), s.code);
    EXPECT_EQ(im_connections(), s.connections);
    EXPECT_EQ(hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE), s.group_starts);
  }
  // The flag is still set although the steps include an unregistration.
  EXPECT_EQ(dpa_qosea_vether_registered(), 1);
  expect_answered_once(DPA_QOSEA_MSG_REGISTER);
  expect_answered_once(DPA_QOSEA_MSG_UNREGISTER);
}

TEST_F(ClientMsg, AFailedStartIsRetriedByTheNextRegistrationAndOnlyThatStart) {
  // The node group fails first: the connection stays, the group is tried again.
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_CREATE, HOSTOS_CTL_ANY, 0x4f9b9600, 0, 1), 0);
  // The registering agent is answered 0 even though the start failed. The failure shows in the
  // syslog, in the trace and in the registered flag, which stays 0 so that the next registration
  // tries again.
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea"))), 0);
  EXPECT_TRUE(init_error_raised("QoS Producer/Consumer init failed"));
  EXPECT_EQ(dpa_qosea_vether_registered(), 0);
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("Bdl_Adj"))), 11) << "not registered yet";
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea"))), 0);
  // Two creates are the failed one and its retry, while the connection count below stays at 1
  // because that half had succeeded.
  EXPECT_EQ(hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE), 2u);
  EXPECT_EQ(im_connections(), 1u) << "the connection is not opened twice";
  EXPECT_EQ(dpa_qosea_vether_registered(), 1);
  const std::vector<uint64_t> errs = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(errs.begin(), errs.end(), qosea::tp::int_err_im_distrib_init), errs.end());
}

TEST_F(ClientMsg, AFailedConnectionStartsNoGroupAndIsRetried) {
  // The connection comes before the group, so failing it must leave the group's create count at 0.
  // The fault is armed for one call, which lets the second registration go through.
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_CREATE, HOSTOS_CTL_ANY, ENOMEM, 0, 1), 0);
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea"))), 0);
  EXPECT_TRUE(init_error_raised("Failed to connect with Interface Manager"));
  EXPECT_EQ(hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE), 0u);
  EXPECT_EQ(dpa_qosea_vether_registered(), 0);
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea"))), 0);
  EXPECT_EQ(hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE), 1u);
  EXPECT_EQ(dpa_qosea_vether_registered(), 1);
}

TEST_F(ClientMsg, BulkInterfaceCreateTriesEveryEntryAndAnswersEachSlot) {
  const dpa_tmport_key b = port_key(kPortB);
  // The fault is tied to the key of kPortB, so the creates for the ports before and after it
  // succeed.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmport"), HOSTOS_NPUOBJ_CREATE),
                                   hostos_npuobj_ctl_key(tm_table("tmport"), &b, sizeof b), 0x4f9af600, 0, 1),
            0);
  const answer a = create_ports({kPortA, kPortB, kPortC});
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 0);
  // Three slots of 12 bytes, each starting with the entry's code: slot 1 starts at byte 12 and
  // slot 2 at byte 24.
  ASSERT_EQ(a.body.size(), 36u);
  EXPECT_EQ(u32_at(a.body, 0), 0u);
  EXPECT_NE(u32_at(a.body, 12), 0u) << "the second entry's code in its slot";
  EXPECT_EQ(u32_at(a.body, 24), 0u);
  EXPECT_TRUE(has_port(kPortA));
  EXPECT_FALSE(has_port(kPortB));
  EXPECT_TRUE(has_port(kPortC)) << "a failing entry does not stop the batch";
  // The second word of a slot is the port's VOQ base times 8. It is compared with the stored row
  // and not with a fixed number, because the base is handed out when the port is created.
  EXPECT_EQ(u32_at(a.body, 4), tm_field("tmport", port_key(kPortA), "voq_base") * 8);
  EXPECT_EQ(u32_at(a.body, 28), tm_field("tmport", port_key(kPortC), "voq_base") * 8);
  EXPECT_NE(u32_at(a.body, 28), u32_at(a.body, 4));
  expect_answered_once(DPA_QOSEA_MSG_BULK_INTF_CREATE);
  const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
  EXPECT_NE(std::find(evts.begin(), evts.end(), qosea::tp::lwm_bulk_done), evts.end());
}

TEST_F(ClientMsg, AnEntryWhoseUnitNoNpuMaskCanHoldIsRefusedInItsSlot) {
  std::vector<dpa_qosea_voq_create_req> e{voq_req(kPortA), voq_req(kPortB)};
  // 0xfd is 253, and a 64-bit NPU mask has no such bit. The entry gets its code in its own slot
  // and the next one is still carried out.
  e[0].npu = 0xfd;
  const answer a = call(DPA_QOSEA_MSG_BULK_INTF_CREATE, bulk_body(2, e, kQoseaMsgIntfEntries));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.body.size(), 24u);
  EXPECT_EQ(u32_at(a.body, 0), 0x4f9b8200u);
  EXPECT_EQ(u32_at(a.body, 12), 0u);
  EXPECT_FALSE(has_port(kPortA));
  EXPECT_TRUE(has_port(kPortB));
}

TEST_F(ClientMsg, BulkInterfaceDeleteStopsAtTheFirstFailureAndReportsItAsTheStatus) {
  ASSERT_EQ(create_ports({kPortA, kPortB, kPortC}).status, 0);
  // One delete's object constructions, counted on a fourth port, tell where the second delete starts.
  const int ctor = HOSTOS_NPUOBJ_OP(tm_table("tmport"), HOSTOS_NPUOBJ_CTOR);
  world_intf(0x3030, "HundredGigE0/0/0/48", 1, 0);
  // The probe port is created and deleted by direct calls, so it adds no request to the log that
  // is checked at the end.
  dpa_qosea_voq_create_req probe = voq_req(0x3030);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&probe, &voq, &conn, 0, 1), 0u);
  const uint64_t before = hostos_npuobj_ctl_calls(ctor);
  ASSERT_EQ(dpa_qosea_default_queue_del(0x3030, 0, 0, 0, 1), 0u);
  const int per_delete = static_cast<int>(hostos_npuobj_ctl_calls(ctor) - before);
  ASSERT_GT(per_delete, 0);
  // Skipping per_delete constructions lets the delete of kPortA finish, and the next construction,
  // the first for kPortB, fails. If one delete built two objects, the third would be the one to
  // fail. The count is measured so that the test does not rely on how many a delete needs.
  ASSERT_EQ(hostos_npuobj_ctl_fail(ctor, HOSTOS_CTL_ANY, 0, per_delete, 1), 0);

  const std::vector<uint32_t> ifhs = {kPortA, kPortB, kPortC};
  const answer a = call(DPA_QOSEA_MSG_BULK_INTF_DELETE, bulk_body(3, ifhs, kQoseaMsgIntfEntries));
  ASSERT_EQ(a.rc, 0);
  // Unlike the bulk create, the delete reports a failure as the status of the whole request and
  // sends no body, so the client is not told which entries were done.
  EXPECT_EQ(a.status, static_cast<int32_t>(0x4f9b9600u));
  EXPECT_TRUE(a.body.empty());
  EXPECT_FALSE(has_port(kPortA)) << "done before the failure stays done";
  EXPECT_TRUE(has_port(kPortC)) << "nothing after the failure";

  // The ports left over can be deleted by a later request. A successful delete answers with 4
  // bytes per entry, so two entries give eight zero bytes.
  const answer ok = call(DPA_QOSEA_MSG_BULK_INTF_DELETE, bulk_body(2, std::vector<uint32_t>{kPortB, kPortC},
                                                                   kQoseaMsgIntfEntries));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.body, std::vector<uint8_t>(8, 0));
  EXPECT_FALSE(has_port(kPortC));
  expect_answered_once(DPA_QOSEA_MSG_BULK_INTF_DELETE);
}

TEST_F(ClientMsg, DestinationMapsAreCreatedAndDeletedInBatches) {
  std::vector<dpa_qosea_destmap_entry> e{{kPortA, 0, kPortA, 0, 0}, {kPortB, 0, kPortB, 0, 0}};
  const answer c = call(DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, bulk_body(2, e, kQoseaMsgDestEntries));
  ASSERT_EQ(c.status, 0);
  ASSERT_EQ(c.body.size(), 24u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(u32_at(c.body, 12 * i), 0u);
    uint16_t sys_port = 0;
    // The system port takes two bytes at offset 4 of the 12-byte slot, so it is copied as 16 bits
    // and not read with u32_at.
    memcpy(&sys_port, c.body.data() + 12 * i + 4, 2);
    EXPECT_EQ(sys_port, destmap_field(e[i].ifh, 0, "sys_port_id"));
    EXPECT_NE(sys_port, 0);
  }
  std::vector<dpa_qosea_destmap_del_entry> d{{kPortA, 0, 0}, {kPortB, 0, 0}};
  const answer r = call(DPA_QOSEA_MSG_BULK_DESTMAP_DELETE, bulk_body(2, d, kQoseaMsgDestEntries));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, std::vector<uint8_t>(8, 0));
  EXPECT_FALSE(has_destmap(kPortA, 0));
  EXPECT_FALSE(has_destmap(kPortB, 0));
}

// Ten thousand destination maps in one batch through the client library, with the agent on the sender's thread as
// in a host that runs both: the call answers 0 and every entry is made with its own system port, one after the
// other. (The send used to stall on the full socket for 4 s and answer 11, and the store's port allocator walked
// every port it had handed out.)
TEST_F(ClientMsg, ABulkDestinationMapCreateOfTenThousandEntriesSucceeds) {
  constexpr uint32_t kN = 10000, kFirstIfh = 0x100000;
  std::vector<dpa_qosea_destmap_req> reqs(kN);
  for (uint32_t i = 0; i < kN; ++i) reqs[i] = dpa_qosea_destmap_req{kFirstIfh + i, 0, kFirstIfh + i, 0, 0};
  // The results start at -1, so an entry that the library did not fill in fails the check for 0.
  std::vector<dpa_qosea_lib_result> res(kN, dpa_qosea_lib_result{-1, 0, 0});
  // The wait covers the whole batch: a sanitized build on a loaded machine takes seconds for it.
  ASSERT_EQ(hostos_qosclient_ctl_set_integration(kChannel, evm_, 60000), 0);
  const int rc = dpa_qosea_lib_create_destmap(reqs.data(), kN, res.data());
  // The library is detached from this event manager before the result is asserted, so a failed
  // assertion cannot leave it pointing at a manager that the tear-down destroys.
  hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0);
  ASSERT_EQ(rc, 0);
  const uint32_t first = res[0].out1 & 0xffffu;
  EXPECT_GE(first, static_cast<uint32_t>(HOSTOS_NPUOBJ_SYSPORT_FIRST));
  for (uint32_t i = 0; i < kN; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(res[i].rc, 0);
    // The low 16 bits of out1 hold the system port. Entry i must have the first port plus i, which
    // rules out both gaps and ports handed out twice.
    ASSERT_EQ(res[i].out1 & 0xffffu, first + i);
    ASSERT_EQ(destmap_field(kFirstIfh + i, 0, "sys_port_id"), first + i);
  }
  expect_answered_once(DPA_QOSEA_MSG_BULK_DESTMAP_CREATE);
}

TEST_F(ClientMsg, DestinationMapDeleteStopsAtTheFirstFailure) {
  std::vector<dpa_qosea_destmap_entry> e{{kPortA, 0, kPortA, 0, 0}, {kPortB, 0, kPortB, 0, 0},
                                         {kPortC, 0, kPortC, 0, 0}};
  ASSERT_EQ(call(DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, bulk_body(3, e, kQoseaMsgDestEntries)).status, 0);
  // The table's key is eight bytes wide; for an entry without an aggregate its value is the handle
  // itself.
  const uint64_t key_b = kPortB;
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("destmap"), HOSTOS_NPUOBJ_DELETE),
                                   hostos_npuobj_ctl_key(tm_table("destmap"), &key_b, sizeof key_b), 0x4f9c1200, 0, 1),
            0);
  std::vector<dpa_qosea_destmap_del_entry> d{{kPortA, 0, 0}, {kPortB, 0, 0}, {kPortC, 0, 0}};
  const answer r = call(DPA_QOSEA_MSG_BULK_DESTMAP_DELETE, bulk_body(3, d, kQoseaMsgDestEntries));
  // The injected code comes back unchanged as the status. kPortA was deleted before the failure
  // and stays deleted, and kPortC is not reached.
  EXPECT_EQ(r.status, 0x4f9c1200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(has_destmap(kPortA, 0));
  EXPECT_TRUE(has_destmap(kPortC, 0)) << "nothing after the failure";
  expect_answered_once(DPA_QOSEA_MSG_BULK_DESTMAP_DELETE);
}

// An entry whose handle equals its aggregate stands for the bundle itself, and it alone gets a
// main interface. Members name the bundle as aggregate and give their slot; a port on its own has
// aggregate 0.
dpa_qosea_bulk_dest_entry dest(uint32_t ifh, uint32_t aggr, uint32_t type, uint8_t slot = 0) {
  dpa_qosea_bulk_dest_entry e{};
  e.ifh = ifh;
  e.aggr_intf = aggr;
  e.type = type;
  e.mbr_index = slot;
  e.weight = 1;
  if (ifh == aggr) e.main_ifh = kMain;
  return e;
}

TEST_F(ClientMsg, BulkDestinationWithAnUpdateFirstIsOneLagUpdate) {
  const uint32_t lag = tm_table("lagport");
  // The update type on the first entry decides how the whole batch is read: the entries after it
  // are the members of that bundle, and their own type stays 0.
  const std::vector<dpa_qosea_bulk_dest_entry> e{dest(kBundle, kBundle, QOSEA_BULK_LAGPORT_UPDATE),
                                                 dest(kMbrA, kBundle, 0, 0), dest(kMbrB, kBundle, 0, 1)};
  // The count is taken before the request, so the check below sees just the LAG ports this batch
  // creates: one for three entries.
  const uint64_t creates = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(lag, HOSTOS_NPUOBJ_CREATE));
  const answer a = call(DPA_QOSEA_MSG_BULK_DESTINATION, bulk_body(3, e, kQoseaMsgDestEntries));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.body.size(), 36u);
  EXPECT_EQ(u32_at(a.body, 0), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(lag, HOSTOS_NPUOBJ_CREATE)), creates + 1) << "one LAG port";
  EXPECT_TRUE(has_destmap(kMbrA, kBundle));
  EXPECT_TRUE(has_destmap(kMbrB, kBundle));
  // The third word of the bundle's slot is the gport, made by combining 0x0c000000 with the LAG
  // id. With id 5 it would be 0x0c000005.
  EXPECT_EQ(u32_at(a.body, 8), 0x0c000000u | tm_field("lagport", kBundle, "lag_id")) << "gport of the bundle";
}

TEST_F(ClientMsg, BulkDestinationEntriesByOperation) {
  // Because the first entry is not an update, the entries are carried out one by one and in order.
  // An update in a later place is answered 22, as is the unknown type 9, and neither stops the
  // batch. kPortB is created by the fourth entry and deleted by the fifth, so it must be absent at
  // the end.
  const std::vector<dpa_qosea_bulk_dest_entry> e{
      dest(kPortA, 0, QOSEA_BULK_DESTMAP_CREATE), dest(kPortB, 0, QOSEA_BULK_LAGPORT_UPDATE),
      dest(kPortC, 0, 9), dest(kPortB, 0, QOSEA_BULK_DESTMAP_CREATE), dest(kPortB, 0, QOSEA_BULK_DESTMAP_DELETE)};
  const answer a = call(DPA_QOSEA_MSG_BULK_DESTINATION, bulk_body(5, e, kQoseaMsgDestEntries));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.body.size(), 60u);
  const uint32_t want[] = {0, 22, 22, 0, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(u32_at(a.body, 12 * i), want[i]) << "slot " << i;
  EXPECT_TRUE(has_destmap(kPortA, 0));
  EXPECT_EQ(destmap_field(kPortA, 0, "default_voq_intf_or_spi_intf"), kPortA) << "its own VOQs";
  uint16_t sys_port = 0;
  memcpy(&sys_port, a.body.data() + 4, 2);
  EXPECT_EQ(sys_port, destmap_field(kPortA, 0, "sys_port_id"));
  EXPECT_FALSE(has_destmap(kPortB, 0)) << "created, then deleted by the last entry";
}

TEST_F(ClientMsg, AnotherUsersRequestsAreRefusedAndNothingHappens) {
  std::vector<dpa_qosea_voq_create_req> one{voq_req(kPortA)};
  std::vector<uint32_t> del{kPortA};
  std::vector<dpa_qosea_destmap_entry> dm{{kPortA, 0, kPortA, 0, 0}};
  std::vector<dpa_qosea_bulk_dest_entry> d{dest(kPortA, 0, QOSEA_BULK_DESTMAP_CREATE)};
  struct row {
    uint32_t type;
    std::vector<uint8_t> body;
  };
  // The bodies are well formed, with counts that match their entries, so the sender's user is what
  // gets these requests refused.
  const row rows[] = {
      {DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea")},
      {DPA_QOSEA_MSG_UNREGISTER, name_body("dnx_vether_ea")},
      {DPA_QOSEA_MSG_BULK_INTF_CREATE, bulk_body(1, one, kQoseaMsgIntfEntries)},
      {DPA_QOSEA_MSG_BULK_INTF_DELETE, bulk_body(1, del, kQoseaMsgIntfEntries)},
      {DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, bulk_body(1, dm, kQoseaMsgDestEntries)},
      {DPA_QOSEA_MSG_BULK_DESTMAP_DELETE, bulk_body(1, std::vector<dpa_qosea_destmap_del_entry>{{kPortA, 0, 0}},
                                                    kQoseaMsgDestEntries)},
      {DPA_QOSEA_MSG_BULK_DESTINATION, bulk_body(1, d, kQoseaMsgDestEntries)},
  };
  hostos_npuobj_ctl_reset();
  // The snapshot is compared with the object store after the loop, so a change made by one of the
  // refused requests would show up in the diff.
  const int snap = hostos_npuobj_ctl_snapshot();
  for (const row &r : rows) {
    SCOPED_TRACE(r.type);
    const answer a = call(r.type, r.body, kForeignUid);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, kQoseaMsgRefused);
    EXPECT_TRUE(a.body.empty());
    expect_answered_once(r.type);
  }
  char diff[256] = {};
  EXPECT_EQ(hostos_npuobj_ctl_diff(snap, diff, sizeof diff), 0) << diff;
  EXPECT_EQ(im_connections(), 0u) << "a refused registration opens no connection";
  EXPECT_EQ(dpa_qosea_vether_registered(), 0);
  const std::vector<uint64_t> errs = trace_ids("qos_ea/errors");
  // One refusal is traced per request, and the table has seven rows.
  EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::lwm_err_request_refused), 7);
}

TEST_F(ClientMsg, ABodyThatDoesNotHoldItsEntriesIsRefusedWithNothingDone) {
  std::vector<dpa_qosea_voq_create_req> two{voq_req(kPortA), voq_req(kPortB)};
  std::vector<dpa_qosea_bulk_dest_entry> d{dest(kPortA, 0, QOSEA_BULK_DESTMAP_CREATE)};
  // The buffer is filled to the name limit with no zero in it, so the end of the name cannot be
  // found within the limit.
  std::vector<uint8_t> unterminated(kQoseaMsgNameMax, 'x');
  std::vector<uint8_t> long_name(kQoseaMsgNameMax + 8, 'y');
  long_name.back() = 0;  // terminated, but past 64 bytes
  std::vector<uint8_t> cut = bulk_body(1, d, kQoseaMsgDestEntries);
  // One missing byte is enough: the count says one entry, but the last byte of that entry is not
  // there.
  cut.pop_back();
  struct row {
    const char *what;
    uint32_t type;
    std::vector<uint8_t> body;
  };
  // The large counts are ones whose size in bytes does not fit 32 bits. For 4-byte entries,
  // 0xffffffff * 4 wraps to 0xfffffffc, and 0x80000000 times an even entry size wraps to 0, which
  // would look as if the body were long enough. The body {1, 0} is shorter than the count field
  // itself.
  const row rows[] = {
      {"count one past the entries", DPA_QOSEA_MSG_BULK_INTF_CREATE, bulk_body(3, two, kQoseaMsgIntfEntries)},
      {"count 2^31", DPA_QOSEA_MSG_BULK_INTF_CREATE, bulk_body(0x80000000u, two, kQoseaMsgIntfEntries)},
      {"count 2^32 - 1", DPA_QOSEA_MSG_BULK_INTF_DELETE,
       bulk_body(0xffffffffu, std::vector<uint32_t>{kPortA}, kQoseaMsgIntfEntries)},
      {"no count at all", DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, std::vector<uint8_t>{1, 0}},
      {"destination entries cut short", DPA_QOSEA_MSG_BULK_DESTINATION, cut},
      {"destination count 2^31", DPA_QOSEA_MSG_BULK_DESTINATION, bulk_body(0x80000000u, d, kQoseaMsgDestEntries)},
      {"unterminated name", DPA_QOSEA_MSG_REGISTER, unterminated},
      {"name past 64 bytes", DPA_QOSEA_MSG_REGISTER, long_name},
      {"empty register", DPA_QOSEA_MSG_UNREGISTER, {}},
  };
  hostos_npuobj_ctl_reset();
  const int snap = hostos_npuobj_ctl_snapshot();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const answer a = call(r.type, r.body);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, kQoseaMsgBadRequest);
    // A refused request has no slots in its answer, not even for entries that were complete.
    EXPECT_TRUE(a.body.empty());
  }
  char diff[256] = {};
  EXPECT_EQ(hostos_npuobj_ctl_diff(snap, diff, sizeof diff), 0) << diff;
  EXPECT_EQ(im_connections(), 0u);
  // A name that begins like a known one is another name.
  EXPECT_EQ(reg_code(call(DPA_QOSEA_MSG_REGISTER, name_body("dnx_vether_ea_2"))), 0);
  EXPECT_EQ(im_connections(), 0u);
}

TEST_F(ClientMsg, ALongRequestIsReadThroughTheCopyPath) {
  // With the receive size at 64 bytes, a request with three entries does not arrive whole, so the
  // handler has to fetch it with a separate read.
  ASSERT_EQ(hostos_msg_ctl_set_rcvsize(64), 0);
  const uint64_t reads = hostos_msg_ctl_calls(HOSTOS_MSG_OP_READ);
  const answer a = create_ports({kPortA, kPortB, kPortC});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.body.size(), 36u);
  EXPECT_EQ(hostos_msg_ctl_calls(HOSTOS_MSG_OP_READ), reads + 1) << "read once, whole";
  for (uint32_t ifh : {kPortA, kPortB, kPortC}) EXPECT_TRUE(has_port(ifh));
  const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
  EXPECT_NE(std::find(evts.begin(), evts.end(), qosea::tp::lwm_read_copied), evts.end());

  // A read that fails is answered 12 with nothing done.
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_READ, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  const answer bad = create_ports({0x3030});
  EXPECT_EQ(bad.status, kQoseaMsgNoMemory);
  EXPECT_TRUE(bad.body.empty());
  EXPECT_FALSE(has_port(0x3030));
  // The fault above was used up by its one read, so it is armed again for the registration.
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_READ, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  // This name is also too long and has no closing zero, yet the answer is the read failure,
  // because the body cannot be judged before it has been read.
  EXPECT_EQ(call(DPA_QOSEA_MSG_REGISTER, std::vector<uint8_t>(100, 'a')).status, kQoseaMsgNoMemory);
  expect_answered_once(DPA_QOSEA_MSG_BULK_INTF_CREATE);
  expect_answered_once(DPA_QOSEA_MSG_REGISTER);
}

// Word 0 of every record with that id in a buffer, oldest first.
std::vector<uint64_t> first_words(const char *buffer, uint64_t id) {
  // The callback is a lambda without captures, so the wanted id and the collected words travel
  // through its void pointer argument.
  struct ctx_t {
    uint64_t id;
    std::vector<uint64_t> words;
  } ctx{id, {}};
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *c) {
        auto *x = static_cast<ctx_t *>(c);
        if (r->id == x->id) x->words.push_back(r->words[0]);
        // Returning 0 lets the walk go on to the next record.
        return 0;
      },
      &ctx);
  return ctx.words;
}

TEST_F(ClientMsg, AFailingAttachNamesItsIndexAndReturns22) {
  // These are the numbers the trace must carry, one per attach in calling order. They are not the
  // loop positions: the fifth attach, at i = 4, reports 6.
  const uint64_t indexes[] = {0, 1, 2, 3, 6, 7, 8};
  // The managers live until the channels are closed in the tear-down.
  std::vector<void *> managers;
  for (size_t i = 0; i < std::size(indexes); ++i) {
    SCOPED_TRACE(indexes[i]);
    // Each round has its own channel name, because the managers of earlier rounds are still alive
    // with the attaches that succeeded.
    const std::string name = "/dev/qosea_attach_" + std::to_string(i);
    void *evm = hostos_evm_new(name.c_str());
    ASSERT_NE(evm, nullptr);
    const uint64_t attaches = hostos_msg_ctl_calls(HOSTOS_MSG_OP_ATTACH);
    // The first i attaches are let through and the next one fails. At i = 2 two succeed, the third
    // fails, and the count must have grown by 3.
    ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EADDRINUSE, static_cast<int>(i), 1), 0);
    EXPECT_EQ(dpa_qosea_dispatcher_init(evm), 22u);
    EXPECT_EQ(hostos_msg_ctl_calls(HOSTOS_MSG_OP_ATTACH), attaches + i + 1) << "stops at the failing one";
    const std::vector<uint64_t> w = first_words("qos_ea/errors", qosea::tp::lwm_err_attach);
    ASSERT_FALSE(w.empty());
    // Records from earlier rounds stay in the buffer, so the newest one is the one to compare.
    EXPECT_EQ(w.back(), indexes[i]);
    managers.push_back(evm);
  }
  // The reset closes the channels while their managers still exist, after which the managers can
  // be destroyed. The fixture's own manager is left for the tear-down.
  hostos_msg_ctl_reset();
  for (void *m : managers) event_manager_destroy(m);
}

}  // namespace

}  // namespace client_msg_test
