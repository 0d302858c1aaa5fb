// Hardware-information, hardware-action and skip-creation requests as a message-server client sends them.
#include <unistd.h>

#include <climits>
#include <string>

#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/optics_ltrace.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/settings/settings_ctl.h"
#include "hwinfo_fixture.h"

namespace hwtest {
namespace {

constexpr uint32_t kNotAnswering = 0x4c457000u;

// Record i of a request: identity, the words the reply keeps, a name, and noise everywhere else that the reply
// must not carry.
void fill_record(std::vector<uint8_t> &req, size_t i, const std::string &name) {
  const size_t base = kHdr + i * kRec;
  std::memset(req.data() + base, 0x5A, kRec);
  for (size_t w = 0; w < 4; ++w) put32(req, base + 96 + 4 * w, 0x1000 * (i + 1) + w);
  put32(req, base + 112, 0x11200 + i);
  put32(req, base + 116, 0xdeadbeef);
  put32(req, base + 120, 0x12000 + i);
  std::memset(req.data() + base + 172, 0, 64);
  std::memcpy(req.data() + base + 172, name.data(), std::min<size_t>(name.size(), 64));
  put32(req, base + 856, 0x85600 + i);
  put32(req, base + 860, 0x77777777);
}

class HwInfoTest : public MsgServerTest {};

// The library's refusal traces (kind, peer uid, peer pid), oldest first.
std::vector<std::vector<uint64_t>> refusals() {
  std::vector<std::vector<uint64_t>> out;
  ltrace_ctl_records(
      OPTICS_LTRACE_LIB_ERRORS,
      [](const ltrace_show_record *r, void *ctx) {
        if ((r->id & 0xffffffffu) == 0x0308)
          static_cast<std::vector<std::vector<uint64_t>> *>(ctx)->push_back({r->words[0], r->words[1], r->words[2]});
        return 0;
      },
      &out);
  return out;
}

// Two records from requester type 4, on client 2's connection.
TEST_F(HwInfoTest, TwoRecordsGiveTheGoldenReply) {
  const uint32_t conn = connect(2);
  auto req = make_request(2, 2, 4);
  fill_record(req, 0, "Optics0_0_0_1");
  fill_record(req, 1, std::string(70, 'n'));  // no NUL inside the field: cut to 63 characters
  ASSERT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {0x2100, 0x2200}, req), 0);

  EXPECT_EQ(g_rec.get_calls, 1);
  EXPECT_EQ(g_rec.get_count, 2u);
  EXPECT_EQ(g_rec.get_handles, (std::vector<uint32_t>{0x2100, 0x2200}));

  const auto r = replies(conn);
  ASSERT_EQ(r.size(), 1u);
  const auto &rep = r[0];
  ASSERT_EQ(rep.size(), 24216u);

  // Expected bytes, built independently: header, then per record the manager's pattern overlaid with the kept
  // request fields, then one zeroed record.
  std::vector<uint8_t> want(24216, 0);
  put32(want, 0, 0x51525354);
  put32(want, 8, 4);
  put32(want, 12, 2);
  const uint32_t handles[] = {0x2100, 0x2200};
  for (size_t i = 0; i < 2; ++i) {
    const size_t b = kHdr + i * kRec;
    std::memset(want.data() + b, 0xA0 + static_cast<int>(i), kRec);
    put32(want, b, handles[i]);
    std::memcpy(want.data() + b + 96, req.data() + b + 96, 16);
    put32(want, b + 112, 0x11200 + i);
    put32(want, b + 116, 5);
    put32(want, b + 120, 0x12000 + i);
    put32(want, b + 856, 0x85600 + i);
    put32(want, b + 860, 0);
  }
  std::memcpy(want.data() + kHdr + 172, "Optics0_0_0_1", 14);
  std::memset(want.data() + kHdr + kRec + 172, 'n', 63);
  want[kHdr + kRec + 172 + 63] = 0;
  for (size_t pos = 0; pos < want.size(); ++pos) {
    ASSERT_EQ(rep[pos], want[pos]) << "reply byte " << pos;
  }
}

TEST_F(HwInfoTest, NodeAnswersOnlyWhereItOwnsTheInterfaces) {
  struct Case {
    const char *phys_virtual, *rp, *primary, *issu;
    bool answers;
  } cases[] = {
      {"0", "1", "0", "2", true},   // physical interfaces are physical
      {"1", "0", "0", "2", true},   // a line card
      {"1", "1", "1", "1", true},   // the primary route processor in ISSU role 1
      {"1", "1", "1", "2", false},  // primary, but the other ISSU role
      {"1", "1", "0", "1", false},  // not the primary route processor
      {"1", "1", "0", "2", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("virtual ") + c.phys_virtual + " rp " + c.rp + " primary " + c.primary + " issu " +
                 c.issu);
    ASSERT_EQ(hostos_platform_set("phys_as_virtual", c.phys_virtual), 0);
    ASSERT_EQ(hostos_platform_set("rp", c.rp), 0);
    ASSERT_EQ(hostos_platform_set("primary_rp", c.primary), 0);
    ASSERT_EQ(hostos_platform_set("issu_role", c.issu), 0);
    g_rec = Recorder{};
    hostos_msgserver_ctl_reset();
    ASSERT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 0), 0);
    const uint32_t conn = connect(1);
    auto req = make_request(2, 2, 3);
    fill_record(req, 0, "Optics0_0_0_0");
    fill_record(req, 1, "Optics0_0_0_1");
    ASSERT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {7, 8}, req), 0);
    EXPECT_EQ(g_rec.get_calls, c.answers ? 1 : 0);
    const auto r = replies(conn);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 24216u);
    for (size_t i = 0; i < 2; ++i) {
      const size_t b = kHdr + i * kRec;
      EXPECT_EQ(get32(r[0], b + 860), c.answers ? 0u : kNotAnswering);
      EXPECT_EQ(get32(r[0], b + 116), 5u);
      EXPECT_EQ(get32(r[0], b + 856), 0x85600 + i);
      // What the manager would have written: its pattern, or zeros.
      EXPECT_EQ(r[0][b + 200], c.answers ? 0xA0 + i : 0u);
      EXPECT_EQ(get32(r[0], b), c.answers ? 7 + i : 0u);
    }
  }
}

// Every entry point refuses a request whose count does not fit the bytes it came with.
TEST_F(HwInfoTest, BadCountsAndLengthsAreRefusedWithoutReadingPastTheRequest) {
  struct Case {
    const char *what;
    int32_t count;
    size_t records;
    size_t extra;
  } cases[] = {
      {"count -1", -1, 1, 0},
      {"count 0", 0, 1, 0},
      {"count 2^31-1", INT32_MAX, 1, 0},
      {"count INT32_MIN", INT32_MIN, 1, 0},
      {"one more than the buffer holds", 3, 2, 0},
      {"a record short by one byte", 1, 0, kRec - 1},
      {"header only", 1, 0, 0},
  };
  const uint32_t conn = connect(0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_rec = Recorder{};
    auto req = make_request(c.count, c.records, 0, c.extra);
    if (c.records > 0) put32(req, kHdr + 8060, 3);  // a statistics clear in the first record
    const std::vector<uint32_t> handles(c.records + 1, 9);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, handles, req), 22);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_HW_ACTION, handles, req), 22);
    EXPECT_EQ(g_rec.get_calls + g_rec.action_calls, 0);
  }
  // Shorter than the header: no count word at all.
  for (size_t len : {size_t{0}, size_t{10}, size_t{23}}) {
    SCOPED_TRACE(len);
    const std::vector<uint8_t> req(len, 0x01);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {1}, req), 22);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_HW_ACTION, {1}, req), 22);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_SKIP_INTF, {}, req), 22);
  }
  // A skip notice reads its first record only.
  EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_SKIP_INTF, {}, make_request(1, 0, 0, kRec - 1)), 22);
  EXPECT_EQ(g_rec.skip_calls, 0);
  EXPECT_EQ(hostos_msgserver_sent_total(), 0u);
}

TEST_F(HwInfoTest, TheLargestCountTheRequestHoldsIsServed) {
  const uint32_t conn = connect(0);
  auto req = make_request(5, 5, 0, kRec - 1);  // a partial sixth record does not count
  std::vector<uint32_t> handles{1, 2, 3, 4, 5};
  ASSERT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, handles, req), 0);
  EXPECT_EQ(g_rec.get_handles, handles);
  const auto r = replies(conn);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 5 * kRec + 8088);
}

// Client A claims client B's requester type: the reply still goes to A alone.
TEST_F(HwInfoTest, ReplyGoesBackOnTheRequestsConnection) {
  const uint32_t a = connect(1);      // requester type 3
  const uint32_t b = connect(2);      // requester type 4
  const uint32_t stray = connect(-1); // not in the client table
  auto req = make_request(1, 1, 4);
  fill_record(req, 0, "Optics0_0_0_3");
  ASSERT_EQ(send(a, OPTICS_SRVR_REQ_GET_HW_INFO, {0x300}, req), 0);
  EXPECT_EQ(hostos_msgserver_sent_count(a), 1u);
  EXPECT_EQ(hostos_msgserver_sent_count(b), 0u);
  ASSERT_EQ(send(stray, OPTICS_SRVR_REQ_GET_HW_INFO, {0x300}, req), 0);
  EXPECT_EQ(hostos_msgserver_sent_count(stray), 1u);
  EXPECT_EQ(hostos_msgserver_sent_count(b), 0u);
  EXPECT_EQ(get32(replies(a)[0], 8), 4u);  // the requester type word is still echoed
}

TEST_F(HwInfoTest, SendFailureIsReturned) {
  const uint32_t conn = connect(0);
  ASSERT_EQ(hostos_msgserver_ctl_fail(HOSTOS_MSGSERVER_OP_SEND, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {1}, make_request(1, 1, 0)), EIO);
  EXPECT_EQ(hostos_msgserver_sent_count(conn), 0u);
  // The requester left before the reply: the send's error comes back, nothing else breaks.
  uint64_t id = 0;
  auto req = make_request(1, 1, 0);
  const uint32_t h = 1;
  ASSERT_EQ(hostos_msgserver_inject(conn, OPTICS_SRVR_REQ_GET_HW_INFO, &h, 1, req.data(), req.size(), &id), 0);
  ASSERT_EQ(hostos_msgserver_disconnect(conn), 0);
  hostos_evm_run_until_idle(evm_);
  int status = 0;
  ASSERT_EQ(hostos_msgserver_result(id, &status), 0);
  EXPECT_EQ(status, ENOTCONN);
}

TEST_F(HwInfoTest, WithoutAManagerHandlerRecordsAreZeroedButStillAnswered) {
  table_.get_hw_info = nullptr;
  const uint32_t conn = connect(0);
  auto req = make_request(1, 1, 0);
  fill_record(req, 0, "Optics0_0_0_0");
  ASSERT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {1}, req), 0);
  const auto r = replies(conn);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(get32(r[0], kHdr + 0), 0u);
  EXPECT_EQ(get32(r[0], kHdr + 116), 5u);
  EXPECT_EQ(get32(r[0], kHdr + 860), 0u);
}

// Outside the server's dispatch the request's length is unknown, so the entry points refuse it.
TEST_F(HwInfoTest, DirectCallsWithoutAServedRequestAreRefused) {
  auto req = make_request(1, 1, 0);
  put32(req, kHdr + 8060, 3);
  uint32_t handles[1] = {1};
  EXPECT_EQ(optics_driver_get_hw_info(handles, req.data()), 22);
  EXPECT_EQ(optics_driver_trig_hw_action(handles, req.data()), 22);
  EXPECT_EQ(optics_driver_skip_intf_creation_done(req.data()), 22);
  EXPECT_EQ(optics_driver_get_hw_info(nullptr, req.data()), 22);
  EXPECT_EQ(optics_driver_get_hw_info(handles, nullptr), 22);
  EXPECT_EQ(optics_driver_trig_hw_action(nullptr, req.data()), 22);
  EXPECT_EQ(optics_driver_trig_hw_action(handles, nullptr), 22);
  EXPECT_EQ(optics_driver_skip_intf_creation_done(nullptr), 22);
  EXPECT_EQ(g_rec.get_calls + g_rec.action_calls + g_rec.skip_calls, 0);
}

TEST_F(HwInfoTest, ClientTypeFromRequesterType) {
  const struct {
    uint32_t type, client;
  } cases[] = {{3, 1}, {4, 2}, {0, 0}, {1, 0}, {2, 0}, {5, 0}, {0xffffffffu, 0}};
  for (const auto &c : cases) {
    uint32_t a = 77, b = 78;
    optics_driver_get_client_type(c.type, &a, &b);
    EXPECT_EQ(a, c.client) << c.type;
    EXPECT_EQ(b, c.client) << c.type;
  }
  uint32_t a = 77;
  optics_driver_get_client_type(3, &a, nullptr);
  EXPECT_EQ(a, 1u);
  optics_driver_get_client_type(4, nullptr, nullptr);
}

TEST_F(HwInfoTest, HardwareActionOnlyForStatisticsClear) {
  const uint32_t conn = connect(0);
  struct Case {
    uint32_t action;
    bool slot;
    int want;
  } cases[] = {{3, true, 0}, {2, true, 22}, {0, true, 22}, {4, true, 22}, {3, false, 22}};
  const auto recorder = table_.trig_hw_action;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    g_rec = Recorder{};
    table_.trig_hw_action = c.slot ? recorder : nullptr;
    auto req = make_request(2, 2, 0);
    put32(req, kHdr + 8060, c.action);
    put32(req, kHdr + kRec + 8060, 3);  // only the first record's action type counts
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_HW_ACTION, {0x41, 0x42}, req), c.want);
    if (c.want == 0) {
      EXPECT_EQ(g_rec.action_calls, 1);
      EXPECT_EQ(g_rec.action_count, 2u);
      EXPECT_EQ(g_rec.action_count2, 2u);
      EXPECT_EQ(g_rec.action_handles, (std::vector<uint32_t>{0x41, 0x42}));
    } else {
      EXPECT_EQ(g_rec.action_calls, 0);
    }
  }
  EXPECT_EQ(hostos_msgserver_sent_total(), 0u);  // actions send no reply
}

TEST_F(HwInfoTest, SkipNoticePassesSlotPortAndInstance) {
  const uint32_t conn = connect(0);
  auto req = make_request(0, 1, 0);  // the count word is not read
  put32(req, kHdr + 96, 0xAAAAAA01);
  put32(req, kHdr + 100, 0x12345602);  // second word: slot
  put32(req, kHdr + 104, 0xBBBBBB03);  // third word: instance
  put32(req, kHdr + 108, 0xCCCCCC04);  // fourth word: port
  EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_SKIP_INTF, {}, req), 0);
  ASSERT_EQ(g_rec.skip_calls, 1);
  EXPECT_EQ(g_rec.skip_args[0], 0x02u);
  EXPECT_EQ(g_rec.skip_args[1], 0x04u);
  EXPECT_EQ(g_rec.skip_args[2], 0x03u);

  table_.skip_intf_creation_done = nullptr;
  EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_SKIP_INTF, {}, req), 0);
  EXPECT_EQ(g_rec.skip_calls, 1);
}

// Statistics clear and skip notices change the card: only allowed clients get them through.
TEST_F(HwInfoTest, StatsClearAndSkipNeedAnAllowedClient) {
  const std::string list_key = "tarvo.eqo.kq.platform.peer_policy.optics_msgserver.port_control";
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.platform_uid", "500"), 0);
  struct Case {
    uint32_t uid;
    const char *list;  // nullptr: no list
    bool allowed;
  } cases[] = {
      {500, nullptr, true},   // the platform user
      {0, nullptr, false},    // root is not on the default list
      {0, "0", true},
      {1000, nullptr, false},
      {1000, "1000", false},  // neither root nor the platform user
      {500, "0", false},      // a list without the platform user shuts it out
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + " list " + (c.list ? c.list : "-"));
    ASSERT_EQ(hostos_settings_set(list_key.c_str(), c.list), 0);
    g_rec = Recorder{};
    const size_t traces = refusals().size();
    const uint32_t conn = connect(0, c.uid);
    auto clear = make_request(1, 1, 0);
    put32(clear, kHdr + 8060, 3);
    auto skip = make_request(1, 1, 0);
    const int want = c.allowed ? 0 : EPERM;
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_HW_ACTION, {5}, clear), want);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_SKIP_INTF, {}, skip), want);
    EXPECT_EQ(g_rec.action_calls, c.allowed ? 1 : 0);
    EXPECT_EQ(g_rec.skip_calls, c.allowed ? 1 : 0);
    const auto seen = refusals();
    ASSERT_EQ(seen.size(), traces + (c.allowed ? 0 : 2));
    if (!c.allowed) {
      // each refusal names the request kind and who asked
      EXPECT_EQ(seen[traces], (std::vector<uint64_t>{OPTICS_SRVR_REQ_HW_ACTION, c.uid, 4242u}));
      EXPECT_EQ(seen[traces + 1], (std::vector<uint64_t>{OPTICS_SRVR_REQ_SKIP_INTF, c.uid, 4242u}));
    }
    // Reads and other actions are not port control: anyone may ask.
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_GET_HW_INFO, {5}, make_request(1, 1, 0)), 0);
    auto other = make_request(1, 1, 0);
    put32(other, kHdr + 8060, 2);
    EXPECT_EQ(send(conn, OPTICS_SRVR_REQ_HW_ACTION, {5}, other), 22);
  }
}

}  // namespace
}  // namespace hwtest
