// Dying-gasp service: requests, ownership of the slots, completions and the frames written to the packet store.
#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/dying_gasp/dying_gasp_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos/time/hostos_time.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "opticsmgr_test.h"
#include "tests/opticsmgr/support/dispatch_client.h"

namespace {

// The VRF id that the default-VRF test combines with extra low bits; the other frames use VRF 7
// from the builders below.
constexpr uint32_t kDflt = RSI_VRF_ID_DEFAULT;

// Builds a local peer with this process's own uid, which the write policy accepts, so tests that
// need several writers vary just the pid. The policy test further down builds its own peer with
// another uid to be refused.
peer_identity_t writer(int pid) { return peer_identity_t{PEER_LOCAL, (uint32_t)getuid(), pid, 0}; }

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The Internet checksum check: the one's-complement sum over the bytes (and extra words) is all ones.
bool sums_to_ones(const uint8_t *p, size_t len, uint32_t extra) {
  // Starting from extra lets a caller add the pseudo-header words, which are not part of the bytes
  // at p.
  uint32_t sum = extra;
  // The bound i + 1 < len keeps be16 from reading past the end when the length is odd.
  for (size_t i = 0; i + 1 < len; i += 2) sum += be16(p + i);
  // A last odd byte counts as the high half of a word padded with zero, as the Internet checksum
  // defines it.
  if (len & 1u) sum += (uint32_t)p[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
  // With the checksum field included, a valid block folds to all ones: data 0x1234 carries
  // checksum 0xEDCB, and together they make 0xFFFF. A carry is folded back in first, so 0x1FFFE
  // also becomes 0xFFFF.
  return sum == 0xffffu;
}

// Runs the service on an event manager that the test pumps by hand. A test connects writers and
// sends requests with write() or write6(), then plays the forwarding client by calling
// optics_dg_vrf_complete() or going through the dispatcher. It checks results in three places:
// answers_to() for the writer, stored() for the card's packet store and notices() for the
// forwarding client.
class DyingGaspTest : public optest::OpticsMgrTest {
 protected:
  // The base fixture goes first because ctx_ is used here, and the event manager must exist before
  // the server and the dispatcher attach to it. The forwarding client registers under its
  // well-known name last; without it a write is answered with 11, as the failed-notification test
  // shows.
  void SetUp() override {
    OpticsMgrTest::SetUp();
    // The manager's main event manager, serving the dispatcher's channel.
    evm_ = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
    ASSERT_NE(nullptr, evm_);
    ctx_->evh = evm_;
    ASSERT_EQ(0, optics_dg_capi_server_init(event_manager_levm_get(evm_)));
    // The forwarding client, as the dispatcher knows it.
    ASSERT_TRUE(optest::attach_dispatcher(evm_));
    forwarder_ = std::make_unique<optest::DispatchClient>(evm_);
    ASSERT_EQ(0, forwarder_->register_as(OPTICS_DYING_GASP_CLIENT_NAME));
  }
  // The client lives on evm_, so it is released first and the work its departure leaves is drained
  // before the manager is destroyed. The base fixture is torn down last, the reverse of SetUp.
  void TearDown() override {
    forwarder_.reset();
    run();
    event_manager_destroy(evm_);
    OpticsMgrTest::TearDown();
  }
  // Handles the pending events on the calling thread until none is left, so a test can check the
  // effects right after a helper returns.
  void run() { hostos_evm_run_until_idle(evm_); }
  uint32_t connect(peer_identity_t peer = writer(10)) {
    const uint32_t c = hostos_dying_gasp_ctl_connect(&peer, 0);
    run();
    return c;
  }
  // The returned request only points into payload and does not own it. A braced list passed inside
  // write(c, v4(...)) lives until that whole statement ends; a request kept in a variable needs a
  // payload vector that outlives it, as in the race test.
  static dying_gasp_dg_write_reg v4(uint32_t index, uint32_t op, const std::vector<uint8_t> &payload,
                                    uint32_t vrf = 7) {
    dying_gasp_dg_write_reg r{};
    const uint8_t sip[4] = {10, 0, 0, 1}, dip[4] = {10, 0, 0, 2};
    // Copying the bytes keeps the address in wire order whatever the byte order of the host.
    memcpy(&r.sip, sip, 4);
    memcpy(&r.dip, dip, 4);
    r.sport = 0x10000 | 1234;  // the low 16 bits go out
    r.dport = 162;
    r.vrf_id = vrf;
    r.op_code = op;
    r.index = index;
    r.payload_length = (uint32_t)payload.size();
    r.payload = payload.data();
    return r;
  }
  // The IPv6 counterpart, with the same borrowed payload. The VRF is fixed at 7 here, since the
  // default-VRF case is tested over IPv4.
  static dying_gasp_dg_write_v6_reg v6(uint32_t index, uint32_t op, const std::vector<uint8_t> &payload) {
    dying_gasp_dg_write_v6_reg r{};
    for (int i = 0; i < 16; ++i) {
      r.sip[i] = (uint8_t)(0x20 + i);
      r.dip[i] = (uint8_t)(0x40 + i);
    }
    r.sport = 1234;
    r.dport = 162;
    r.vrf_id = 7;
    r.op_code = op;
    r.index = index;
    r.payload_length = (uint32_t)payload.size();
    r.payload = payload.data();
    return r;
  }
  // The 0 expected from the control call says just that the request was sent; a refused write
  // passes this check too. The service's verdict is found by giving the returned id to
  // answers_to().
  uint32_t write(uint32_t client, const dying_gasp_dg_write_reg &r) {
    uint32_t id = 0;
    EXPECT_EQ(0, hostos_dying_gasp_ctl_write(client, &r, &id));
    run();
    return id;
  }
  uint32_t write6(uint32_t client, const dying_gasp_dg_write_v6_reg &r) {
    uint32_t id = 0;
    EXPECT_EQ(0, hostos_dying_gasp_ctl_write_v6(client, &r, &id));
    run();
    return id;
  }
  static std::vector<hostos_dying_gasp_answer> answers() {
    // The first call, with no buffer, gives the count to allocate; the second fills the buffer,
    // and the resize keeps as many entries as it reported.
    std::vector<hostos_dying_gasp_answer> a(hostos_dying_gasp_ctl_answers(nullptr, 0));
    a.resize(hostos_dying_gasp_ctl_answers(a.data(), a.size()));
    return a;
  }
  // The answers to one request.
  static std::vector<hostos_dying_gasp_answer> answers_to(uint32_t req) {
    // An empty result is meaningful: the request is still waiting for its VRF, or its client has
    // gone and nobody was answered.
    std::vector<hostos_dying_gasp_answer> out;
    for (const auto &a : answers())
      if (a.req_id == req) out.push_back(a);
    return out;
  }
  static std::vector<uint8_t> stored(uint32_t index, uint32_t *opcode = nullptr) {
    // The largest accepted payloads give frames of 512 bytes (18 + 20 + 8 + 466 over IPv4, 18 + 40
    // + 8 + 446 over IPv6), so 600 bytes hold any frame built here.
    uint8_t buf[600];
    uint32_t op = 0;
    const int n = hostos_card_dgasp_get(index, buf, sizeof buf, &op);
    if (opcode != nullptr) *opcode = op;
    // A negative count, meaning no packet for the index, becomes an empty vector, which the tests
    // read as "nothing stored".
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buf, buf + n);
  }
  // The dying-gasp events the forwarding client heard: opcode, index, VRF id.
  struct Notice {
    // In order: opcode, slot index and VRF id, unpacked by notices().
    uint32_t arg[3];
  };
  // Unpacks each event word: bits 4 to 7 are the opcode, 8 to 15 the index and the upper 16 the
  // VRF, so 0x00070310 is opcode 1, index 3, VRF 7. New events are appended to heard_ and the
  // whole history is returned, so tests compare sizes before and after a step. The history stays
  // readable once the forwarding client is gone.
  std::vector<Notice> notices() {
    if (forwarder_ != nullptr)
      for (uint32_t v : forwarder_->events()) heard_.push_back({{(v >> 4) & 0xfu, (v >> 8) & 0xffu, v >> 16}});
    return heard_;
  }
  std::unique_ptr<optest::DispatchClient> forwarder_;
  std::vector<Notice> heard_;
  // Scans the whole card log for writes to this index logged with arg 3 and out 0. Nothing is
  // cleared here, so the count covers all that the log still holds.
  static size_t deletes(uint32_t index) {
    size_t n = 0;
    for (size_t i = 0; i < hostos_card_log_size(); ++i) {
      hostos_card_call c{};
      hostos_card_log_get(i, &c);
      n += c.kind == HOSTOS_CARD_ENTRY && c.op == HOSTOS_CARD_E_DGASP_WRITE && c.port == (int)index && c.arg == 3 &&
                   c.out == 0
               ? 1
               : 0;
    }
    return n;
  }

  void *evm_ = nullptr;
};

// The setters are compared as one string, which pins their order as well as their names. The
// endpoint's address and node id are compared with what the platform answers for this node, so the
// test does not depend on where it runs; the remaining fields are fixed values.
TEST_F(DyingGaspTest, TheServiceRegistersItsFiveCallbacksAndTheNodesEndpoint) {
  char setters[128];
  hostos_dying_gasp_ctl_setters(setters, sizeof setters);
  EXPECT_STREQ("connect disconnect error dg_write_reg dg_write_v6_reg", setters);
  dying_gasp_endpoint ep{};
  ASSERT_EQ(0, hostos_dying_gasp_ctl_last_endpoint(&ep));
  uint32_t node = 0, addr = 0;
  ASSERT_EQ(0, platform_get_my_nodeid(&node));
  ASSERT_EQ(0, nodeid_to_InternalEtherIPAddr(node, &addr));
  EXPECT_EQ(addr, ep.addr);
  EXPECT_EQ(1u, ep.addr_present);
  EXPECT_EQ(2u, ep.scope);
  EXPECT_EQ(0u, ep.entry[0].value);
  EXPECT_EQ(node, ep.entry[0].node_id);
  EXPECT_EQ(2u, ep.entry[0].kind);
  EXPECT_EQ(1u, ep.entry_count);
  EXPECT_EQ(6u, ep.last);
}

TEST_F(DyingGaspTest, AServiceThatCannotBeCreatedOrActivatedAnswers22) {
  // The failure is armed for one call. Its code 12 shows up in the trace as 0xc, while the caller
  // gets 22, as it does for code 5 below: the cause is visible in the trace alone.
  hostos_dying_gasp_ctl_fail(HOSTOS_DYING_GASP_OP_HANDLE_CREATE, HOSTOS_CTL_ANY, 12, 0, 1);
  EXPECT_EQ(22, optics_dg_capi_server_init(event_manager_levm_get(evm_)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp srv:Unable to createdying_gasp handle. rc 0xc "));
  // Counted after the first failure and before the second attempt, so the comparison below
  // concerns the activation failure alone.
  const size_t before = hostos_dying_gasp_ctl_servers();
  hostos_dying_gasp_ctl_fail(HOSTOS_DYING_GASP_OP_ACTIVATE, HOSTOS_CTL_ANY, 5, 0, 1);
  EXPECT_EQ(22, optics_dg_capi_server_init(event_manager_levm_get(evm_)));
  EXPECT_EQ(before, hostos_dying_gasp_ctl_servers());  // the new handle was destroyed
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp srv : Unable to activate service dying_gasp "));
}

TEST_F(DyingGaspTest, BadIndexOpcodeOrPayloadIsAnsweredAtOnceAndStoresNothing) {
  // An rc of ~0u marks a row that is accepted and therefore has no answer yet; other values are
  // the result expected at once.
  struct Case {
    const char *name;
    uint32_t index, op;
    size_t payload;
    bool v6;
    uint32_t rc;
  };
  // The payload limits both lead to a 512-byte frame: 18 bytes of Ethernet and VLAN header, 8 of
  // UDP, and either 20 + 466 for IPv4 or 40 + 446 for IPv6. Each limit is tried at its last
  // accepted size and one byte above.
  const Case cases[] = {
      {"index 5", 5, 1, 4, false, 22},       {"opcode 0", 0, 0, 4, false, 22},
      {"opcode 4", 0, 4, 4, false, 22},      {"v6 index 9", 9, 1, 4, true, 22},
      {"467 bytes", 1, 1, 467, false, 22},   {"447 bytes over IPv6", 1, 1, 447, true, 22},
      {"466 bytes", 1, 1, 466, false, ~0u},  {"446 bytes over IPv6", 2, 1, 446, true, ~0u},
  };
  const uint32_t c = connect();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Taken before the write, so the row can tell that an accepted request notifies the forwarding
    // client once and a refused one not at all.
    const size_t notes = notices().size();
    const std::vector<uint8_t> payload(k.payload, 0x5a);
    const uint32_t id = k.v6 ? write6(c, v6(k.index, k.op, payload)) : write(c, v4(k.index, k.op, payload));
    const auto a = answers_to(id);
    if (k.rc == ~0u) {
      EXPECT_TRUE(a.empty()) << "accepted: waits for the VRF";
      EXPECT_EQ(notes + 1, notices().size());
      optics_dg_slot s{};
      ASSERT_EQ(0, optics_dg_slot_copy(k.index, &s));
      EXPECT_EQ(1u, s.stored);
      EXPECT_EQ(k.payload, s.payload_length);
    } else {
      ASSERT_EQ(1u, a.size());
      EXPECT_EQ(k.rc, a[0].resp.result);
      EXPECT_EQ(0xFFu, a[0].resp.present);
      EXPECT_EQ(notes, notices().size());
    }
  }
  // The two bad opcodes named slot 0, a valid index, so an empty slot here shows that the opcode
  // was checked before anything was kept.
  optics_dg_slot s{};
  ASSERT_EQ(0, optics_dg_slot_copy(0, &s));
  EXPECT_EQ(0u, s.stored);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp bad opcode : 0"));
}

TEST_F(DyingGaspTest, AFourBytePayloadMakesValidFramesOfBothFamilies) {
  const uint32_t c = connect();
  const std::vector<uint8_t> payload{1, 2, 3, 4};
  const uint32_t id4 = write(c, v4(0, 1, payload));
  const uint32_t id6 = write6(c, v6(1, 2, payload));
  // The arguments are result, index and opcode. A result of 0 lets the waiting frame go to the
  // store and its writer be answered.
  optics_dg_vrf_complete(0, 0, 1);
  optics_dg_vrf_complete(0, 1, 2);
  for (uint32_t id : {id4, id6}) {
    const auto a = answers_to(id);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(0u, a[0].resp.result);
  }
  uint32_t op = 0;
  const std::vector<uint8_t> f4 = stored(0, &op);
  // 12 bytes of MAC addresses, 4 of VLAN tag, 2 of EtherType, 20 of IPv4 header, 8 of UDP header
  // and 4 of payload make 50.
  ASSERT_EQ(50u, f4.size());
  EXPECT_EQ(1u, op);
  const uint8_t mac[12] = {0x02, 0x5e, 0x71, 0xca, 0x6c, 0x05, 0x02, 0x5e, 0x71, 0xca, 0x6c, 0x04};
  EXPECT_EQ(0, memcmp(mac, f4.data(), 12));
  EXPECT_EQ(0x8100, be16(&f4[12]));
  // The tag holds priority 7 in its top three bits and the VRF id 7 as the VLAN: 7 << 13 is
  // 0xE000, plus 7.
  EXPECT_EQ(0xE007, be16(&f4[14]));
  EXPECT_EQ(0x0800, be16(&f4[16]));
  const uint8_t *ip = &f4[18];
  EXPECT_EQ(0x45, ip[0]);
  EXPECT_EQ(0xC0, ip[1]);
  // The IPv4 total length counts its own header: 20 + 8 + 4.
  EXPECT_EQ(32, be16(ip + 2));
  EXPECT_EQ(255, ip[8]);
  EXPECT_EQ(17, ip[9]);
  EXPECT_TRUE(sums_to_ones(ip, 20, 0));
  const uint8_t *udp = ip + 20;
  EXPECT_EQ(1234, be16(udp));
  EXPECT_EQ(162, be16(udp + 2));
  EXPECT_EQ(12, be16(udp + 4));
  // The UDP checksum also covers a pseudo header: both addresses (bytes 12 to 19 of the IP
  // header), protocol 17 and the UDP length 12. Without these words the sum would not come to all
  // ones.
  EXPECT_TRUE(sums_to_ones(udp, 12, be16(ip + 12) + be16(ip + 14) + be16(ip + 16) + be16(ip + 18) + 17 + 12));
  EXPECT_EQ(0, memcmp(udp + 8, payload.data(), 4));

  const std::vector<uint8_t> f6 = stored(1, &op);
  // The same layout with a 40-byte IPv6 header: 18 + 40 + 8 + 4.
  ASSERT_EQ(70u, f6.size());
  EXPECT_EQ(1u, op);  // opcode 2 goes as 1
  EXPECT_EQ(0x86DD, be16(&f6[16]));
  const uint8_t *ip6 = &f6[18];
  // The high half of the first byte is version 6 and the low half starts traffic class 0xC0, the
  // same marking as the IPv4 byte above. The next three bytes, the rest of the class and the flow
  // label, are zero.
  EXPECT_EQ(0x6C, ip6[0]);
  EXPECT_EQ(0, ip6[1] | ip6[2] | ip6[3]);
  // Unlike the IPv4 field, the IPv6 payload length leaves out the IP header: 8 + 4.
  EXPECT_EQ(12, be16(ip6 + 4));
  EXPECT_EQ(17, ip6[6]);
  EXPECT_EQ(255, ip6[7]);
  const uint8_t *udp6 = ip6 + 40;
  // The IPv6 pseudo header: protocol 17 and UDP length 12, to which the loop adds the 32 address
  // bytes at offsets 8 to 39.
  uint32_t pseudo = 17 + 12;
  for (int i = 8; i < 40; i += 2) pseudo += be16(ip6 + i);
  EXPECT_TRUE(sums_to_ones(udp6, 12, pseudo));
}

// The whole road as the forwarding process drives it: the write reaches the forwarding client as an event, the
// client reports its VRF done with request 19 through the dispatcher, and only then is the frame stored and the
// writer answered.
TEST_F(DyingGaspTest, AWriteIsAnsweredAfterTheForwardingClientCompletesItThroughTheDispatcher) {
  const uint32_t c = connect();
  const uint32_t id = write(c, v4(3, 1, {9, 8, 7, 6}));
  EXPECT_TRUE(answers_to(id).empty()) << "no answer before the VRF is done";
  EXPECT_TRUE(stored(3).empty());
  const auto heard = notices();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(1u, heard[0].arg[0]) << "opcode";
  EXPECT_EQ(3u, heard[0].arg[1]) << "index";
  EXPECT_EQ(7u, heard[0].arg[2]) << "VRF";

  // The body of the request after the message header: the result in bytes 0 to 3, the index in
  // byte 4, the opcode in byte 5 and two bytes left zero. Index and opcode are taken from the
  // notice, as a real client would echo them.
  std::vector<uint8_t> done(8, 0);
  optest::put32(done, 0, 0);  // result
  done[4] = (uint8_t)heard[0].arg[1];
  done[5] = (uint8_t)heard[0].arg[0];
  int32_t status = -1;
  // Two outcomes are checked: the call's own return value says that the request was delivered and
  // answered, and status is the dispatcher's verdict on it.
  ASSERT_EQ(0, forwarder_->call(DISPATCH_DG_VRF_OP_COMPLETE, done, &status));
  EXPECT_EQ(0, status);
  run();

  const auto a = answers_to(id);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0u, a[0].resp.result);
  uint32_t op = 0;
  const std::vector<uint8_t> f = stored(3, &op);
  ASSERT_EQ(50u, f.size());
  EXPECT_EQ(1u, op);
  EXPECT_EQ(0, memcmp(&f[46], "\x09\x08\x07\x06", 4)) << "the payload after the UDP header";
}

// In UDP a checksum field of zero means "no checksum", so a computed zero has to be sent as
// 0xFFFF. If the other words sum to 0x1234, the first frame carries 0xEDCB; with 0xEDCB as payload
// the sum is 0xFFFF and its complement is zero. The payload stays two bytes long, so the length
// words do not disturb the sum.
TEST_F(DyingGaspTest, AUdpSumOfZeroGoesOutAsAllOnes) {
  const uint32_t c = connect();
  for (bool is_v6 : {false, true}) {
    SCOPED_TRACE(is_v6 ? "IPv6" : "IPv4");
    // First the frame with a zero payload word; that frame's checksum as the payload word makes the sum all ones.
    std::vector<uint8_t> payload{0, 0};
    is_v6 ? write6(c, v6(2, 1, payload)) : write(c, v4(2, 1, payload));
    optics_dg_vrf_complete(0, 2, 1);
    std::vector<uint8_t> f = stored(2);
    // The UDP header starts after 18 bytes of Ethernet and VLAN header plus 40 for IPv6 or 20 for
    // IPv4; its checksum is at offset 6.
    const size_t udp = is_v6 ? 58 : 38;
    ASSERT_GT(f.size(), udp + 8);
    const uint16_t first = be16(&f[udp + 6]);
    // The high byte goes first, so the payload word is read in the same order as the checksum
    // field it came from.
    payload = {(uint8_t)(first >> 8), (uint8_t)first};
    is_v6 ? write6(c, v6(2, 1, payload)) : write(c, v4(2, 1, payload));
    optics_dg_vrf_complete(0, 2, 1);
    f = stored(2);
    EXPECT_EQ(0xFFFF, be16(&f[udp + 6]));
  }
}

TEST_F(DyingGaspTest, TheDefaultVrfBitsAreClearedForTheForwardingClientAndTheVlan) {
  // The precondition of the test: bits 0 and 2 are clear in the default id, so the 5 added below
  // can be told apart once the default bits are removed.
  ASSERT_EQ(0u, kDflt & 5u);
  const uint32_t c = connect();
  write(c, v4(3, 1, {9, 9, 9, 9}, kDflt | 5));
  const auto n = notices();
  ASSERT_EQ(1u, n.size());
  EXPECT_EQ(1u, n[0].arg[0]);
  EXPECT_EQ(3u, n[0].arg[1]);
  EXPECT_EQ(5u, n[0].arg[2]);
  optics_dg_vrf_complete(0, 3, 1);
  const auto f = stored(3);
  ASSERT_EQ(50u, f.size());
  // The low 12 bits of the tag are the VLAN id and the top three the priority, which stays 7.
  EXPECT_EQ(5, be16(&f[14]) & 0xFFF);
  EXPECT_EQ(7, be16(&f[14]) >> 13);
}

TEST_F(DyingGaspTest, CompletionsAnswerTheWaitingRequestOnce) {
  // The column written says whether a request waits in the slot. The answer is checked just for
  // rows that have one, and frame says whether the card's store is written at all.
  struct Case {
    const char *name;
    bool written;
    uint32_t op;
    uint32_t result;
    uint32_t answer;
    bool frame;
    const char *buf;
    const char *trace;
  };
  const Case cases[] = {
      {"failed VRF", true, 1, 7, 7, false, "optics_err", "dying_gasp vrf failed in fia error 7 index:0 opcode:1"},
      {"never written", false, 1, 0, 22, false, "optics_err", "dying_gasp vrf failed pkt not stored index:0"},
      {"opcode 3", true, 3, 0, 0, true, "optics", "dying_gasp vrf in total_length 50"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Each row starts with empty slots and an empty card log: the "never written" row needs slot 0
    // unused, and the write count below must not include an earlier row.
    optics_dg_reset();
    hostos_card_log_clear();
    const uint32_t c2 = connect();
    uint32_t id = 0;
    if (k.written) id = write(c2, v4(0, k.op, {1, 2, 3, 4}));
    const size_t before = answers().size();
    optics_dg_vrf_complete(k.result, 0, (uint8_t)k.op);
    EXPECT_TRUE(optest::has_trace_line(k.buf, k.trace));
    if (k.written) {
      const auto a = answers_to(id);
      ASSERT_EQ(1u, a.size());
      EXPECT_EQ(k.answer, a[0].resp.result);
      optics_dg_vrf_complete(k.result, 0, (uint8_t)k.op);  // a repeated completion answers nobody
      EXPECT_EQ(1u, answers_to(id).size());
    } else {
      EXPECT_EQ(before, answers().size()) << "no client waits on an empty slot";
    }
    size_t writes = 0;
    uint64_t last_op = 0;
    for (size_t i = 0; i < hostos_card_log_size(); ++i) {
      hostos_card_call call{};
      hostos_card_log_get(i, &call);
      if (call.kind == HOSTOS_CARD_ENTRY && call.op == HOSTOS_CARD_E_DGASP_WRITE) {
        ++writes;
        last_op = call.arg;
      }
    }
    // The log is read after both the first and the repeated completion, so 2 is the total over the
    // two. A failed VRF or an empty slot writes nothing to the card.
    EXPECT_EQ(k.frame ? 2u : 0u, writes);
    if (k.frame) {
      // Opcode 3 reaches the card unchanged, whereas opcode 2 is stored as 1.
      EXPECT_EQ(3u, last_op);
    }
  }
}

TEST_F(DyingGaspTest, AFailedNotificationIsAnsweredWithItsCodeAndLeavesTheSlot) {
  const uint32_t c = connect();
  // No forwarding client: the notification fails with 11.
  forwarder_.reset();
  // Clears the dispatcher's client registry as well, so that the service finds nobody to notify.
  optics_dispatch_clients_reset();
  const uint32_t id = write(c, v4(4, 1, {1, 2}));
  const auto a = answers_to(id);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(11u, a[0].resp.result);
  EXPECT_EQ(4u, a[0].resp.index);
  optics_dg_slot s{};
  ASSERT_EQ(0, optics_dg_slot_copy(4, &s));
  // The slot is released along with the failed request, so no completion can later store a packet
  // that its writer was told had failed.
  EXPECT_EQ(0u, s.stored);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp trap fia conn errorindex 4 rc 11 vrf_id 7"));
}

TEST_F(DyingGaspTest, ACompletionForAnIndexAbove4OnlyTraces) {
  // The slots are 0 to 4, so 5 is the first index beyond them, and 255 is the highest that the
  // completion's 8-bit index can carry. An unchanged log size shows that the card was not called.
  const size_t before = hostos_card_log_size();
  optics_dg_vrf_complete(0, 5, 1);
  optics_dg_vrf_complete(0, 255, 4);
  EXPECT_EQ(before, hostos_card_log_size());
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp bad vrf index : 5"));
}

TEST_F(DyingGaspTest, EachSlotBelongsToItsWriterAndOnlyItsWritersPacketsGoAtItsDisconnection) {
  // Two clients with the same uid and different pids: both pass the policy, so what separates them
  // below is who wrote the slot.
  const uint32_t a = connect(writer(20)), b = connect(writer(21));
  write(a, v4(0, 1, {1, 1}));
  write(b, v4(1, 1, {2, 2}));
  optics_dg_vrf_complete(0, 0, 1);
  optics_dg_vrf_complete(0, 1, 1);
  ASSERT_FALSE(stored(0).empty());
  ASSERT_FALSE(stored(1).empty());
  // B may not overwrite A's packet while A is connected.
  const uint32_t refused = write(b, v4(0, 1, {3, 3}));
  ASSERT_EQ(1u, answers_to(refused).size());
  EXPECT_EQ(1u, answers_to(refused)[0].resp.result);
  // B leaves: only its packet goes, and the forwarding client keeps A's VRF.
  const size_t notes = notices().size();
  ASSERT_EQ(0, hostos_dying_gasp_ctl_disconnect(b, 0));
  run();
  EXPECT_FALSE(stored(0).empty());
  EXPECT_TRUE(stored(1).empty());
  // The frame being present is not enough to show that it was left alone; the log confirms that no
  // deletion was sent for slot 0.
  EXPECT_EQ(0u, deletes(0));
  EXPECT_EQ(notes, notices().size());
  // A leaves: its packet goes and the forwarding client drops all.
  ASSERT_EQ(0, hostos_dying_gasp_ctl_disconnect(a, 0));
  run();
  EXPECT_TRUE(stored(0).empty());
  ASSERT_EQ(notes + 1, notices().size());
  // Opcode 4 is the notice that makes the forwarding client drop its VRFs. It comes with the last
  // clean disconnection, here A's, and not with B's while A was still connected.
  EXPECT_EQ(4u, notices().back().arg[0]);
  // An erroring disconnection changes nothing.
  const uint32_t c = connect(writer(22));
  write(c, v4(2, 1, {4}));
  optics_dg_vrf_complete(0, 2, 1);
  // The second argument is the disconnection's status: 0 above is a clean end, 5 an error.
  ASSERT_EQ(0, hostos_dying_gasp_ctl_disconnect(c, 5));
  run();
  EXPECT_FALSE(stored(2).empty());
  EXPECT_TRUE(optest::has_trace_line("optics_err", "dying_gasp srv : error 5 during client disconnection "));
}

// A connection that ends with an error leaves its packets stored, but its handle is gone: a completion it waited on
// answers nobody, its slots are open to other writers, and it no longer keeps the forwarding client's VRFs alive.
TEST_F(DyingGaspTest, AClientGoneWithAnErrorKeepsItsPacketsButNoLongerHoldsItsSlots) {
  const uint32_t a = connect(writer(30)), b = connect(writer(31));
  write(a, v4(0, 1, {1, 1}));
  optics_dg_vrf_complete(0, 0, 1);
  // Left without its completion, so that the client disappears while this request still waits.
  const uint32_t waiting = write(a, v4(1, 1, {2, 2}));
  ASSERT_EQ(0, hostos_dying_gasp_ctl_disconnect(a, 5));
  run();
  EXPECT_FALSE(stored(0).empty());
  EXPECT_EQ(0u, deletes(0));
  optics_dg_vrf_complete(0, 1, 1);
  EXPECT_TRUE(answers_to(waiting).empty());
  // The late completion still stores the frame: the packet outlives the connection, though there
  // is no one left to answer.
  EXPECT_FALSE(stored(1).empty());
  // B may now write A's slot, and its own clean disconnection is the last one: the forwarding client drops all.
  const uint32_t over = write(b, v4(0, 1, {3, 3}));
  EXPECT_TRUE(answers_to(over).empty()) << "accepted: waits for the VRF";
  optics_dg_vrf_complete(0, 0, 1);
  ASSERT_EQ(1u, answers_to(over).size());
  EXPECT_EQ(0u, answers_to(over)[0].resp.result);
  const size_t notes = notices().size();
  ASSERT_EQ(0, hostos_dying_gasp_ctl_disconnect(b, 0));
  run();
  ASSERT_EQ(notes + 1, notices().size());
  EXPECT_EQ(4u, notices().back().arg[0]);
}

TEST_F(DyingGaspTest, AWriterThePolicyRefusesCannotWrite) {
  // Connecting works for this peer; the refusal, result 1, comes when it writes. It happens before
  // the slot is filled or the forwarding client is told.
  const uint32_t c = connect(peer_identity_t{PEER_LOCAL, 4242, 30, 0});
  const uint32_t id = write(c, v4(0, 1, {1}));
  ASSERT_EQ(1u, answers_to(id).size());
  EXPECT_EQ(1u, answers_to(id)[0].resp.result);
  EXPECT_TRUE(notices().empty());
  optics_dg_slot s{};
  ASSERT_EQ(0, optics_dg_slot_copy(0, &s));
  EXPECT_EQ(0u, s.stored);
}

TEST_F(DyingGaspTest, TheServiceThreadNamesItselfServesAndEndsWhenItsManagerStops) {
  pthread_t t;
  ASSERT_EQ(0, pthread_create(&t, nullptr, optics_dying_gasp_thread, nullptr));
  while (optics_dg_levm() == nullptr) std::this_thread::yield();
  char name[32] = {};
  ASSERT_EQ(0, hostos_thread_full_name(t, name, sizeof name));
  EXPECT_STREQ("dying gasp", name);
  // Stopping the manager makes the thread function return, so the join below finishes. The traces
  // are read after the join, when the thread has written all of them.
  hostos_evm_stop(hostos_evm_of(optics_dg_levm()));
  ASSERT_EQ(0, pthread_join(t, nullptr));
  bool done = false;
  for (const std::string &l : optest::trace_lines("optics")) done = done || l.rfind("dying_gasp Init done", 0) == 0;
  EXPECT_TRUE(done);
  EXPECT_TRUE(optest::has_trace_line("optics", "dying_gasp capi svr init done "));
}

// Without an event manager the service cannot run: the process ends with 1.
LC_CHILD(dg_thread_without_manager) {
  // Runs in a child process, so neither the armed failure nor the exit touches the other tests.
  // The return of 0 would be reached if the thread function came back, and the parent, which
  // expects 1, would then fail.
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, HOSTOS_CTL_ANY, 12, 0, 1);
  optics_dying_gasp_thread(nullptr);
  return 0;
}

TEST_F(DyingGaspTest, TheServiceThreadEndsTheProcessWithoutAnEventManager) {
  EXPECT_EQ(1, lctest::run_child("dg_thread_without_manager"));
}

// Writes arrive on the service thread while completions run on this one: the slots and the frame buffer are
// shared (run under TSan).
TEST_F(DyingGaspTest, WritesOnTheServiceThreadRaceCompletionsSafely) {
  pthread_t t;
  ASSERT_EQ(0, pthread_create(&t, nullptr, optics_dying_gasp_thread, nullptr));
  while (optics_dg_levm() == nullptr) std::this_thread::yield();
  const peer_identity_t p = writer(40);
  // The control calls are used directly because connect() and write() would pump the fixture's own
  // manager on this thread, while here the service thread has to handle the requests.
  const uint32_t c = hostos_dying_gasp_ctl_connect(&p, 0);
  const std::vector<uint8_t> payload(64, 0x33);
  for (int i = 0; i < 200; ++i) {
    // Writes go round the five slots and each completion aims two slots ahead, at one written
    // three rounds earlier: with i = 3, slot 3 is written and slot 0 completed. The first
    // completions find empty slots.
    dying_gasp_dg_write_reg r = v4((uint32_t)i % 5, 1, payload);
    hostos_dying_gasp_ctl_write(c, &r, nullptr);
    optics_dg_vrf_complete(0, (uint8_t)((i + 2) % 5), 1);
  }
  // Every write has run (completions may still race the last ones) before the manager stops.
  while (hostos_evm_ctl_pending(hostos_evm_of(optics_dg_levm())) > 0) {
    optics_dg_vrf_complete(0, 1, 1);
    std::this_thread::yield();
  }
  hostos_evm_stop(hostos_evm_of(optics_dg_levm()));
  ASSERT_EQ(0, pthread_join(t, nullptr));
  // How many answers arrive depends on how the threads interleave, so the count is not checked;
  // those that did arrive must all report success.
  for (const auto &a : answers()) EXPECT_EQ(0u, a.resp.result);
}

}  // namespace
