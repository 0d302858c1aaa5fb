// The optics dispatch stand-in's forwarding mode against a scripted manager on the instance's request channel:
// the registration request, the operation mapping with the replies copied back, the manager's status passed on,
// event decoding, the lost connection, and the request log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos_test.h"

namespace {

constexpr uint32_t kBase = 0x188a8000u;
constexpr uint16_t kOwnSlot = 5;

// The scripted manager: each request type answers a set status and body; what arrived is kept.
struct Manager {
  struct Seen {
    uint32_t type;
    std::vector<uint8_t> body;  // after the message header
  };
  std::vector<Seen> seen;
  std::map<uint32_t, std::pair<int32_t, std::vector<uint8_t>>> answers;
  uint32_t clinfo = 0;
  uint8_t sigev[MSG_SIGEV_SIZE] = {};
};

int manager_handler(event_msg_t *m, void *ctx) {
  auto *mgr = static_cast<Manager *>(ctx);
  const auto *d = static_cast<const uint8_t *>(m->data);
  mgr->seen.push_back({m->type, std::vector<uint8_t>(d + MSG_HDR_SIZE, d + m->len)});
  if (m->type == (kBase | 1u) && m->len >= 88) {
    mgr->clinfo = m->clinfo;
    std::memcpy(mgr->sigev, d + 24, MSG_SIGEV_SIZE);
  }
  const auto &a = mgr->answers[m->type];
  return msg_reply(m->clinfo, a.first, a.second.data(), a.second.size());
}

struct Heard {
  std::vector<std::vector<uint32_t>> events;  // (w1, port, bay, w4, present, type)
  std::vector<uint32_t> states;
};
Heard heard;

void forward_event(uint32_t w1, uint32_t port, uint32_t bay, uint32_t w4, uint32_t present, uint32_t type) {
  heard.events.push_back({w1, port, bay, w4, present, type});
}
uint32_t forward_conn(void *, const uint32_t *state, void *) {
  heard.states.push_back(*state);
  return *state;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

// The forwarding library's request records (as optics_dispatch.h's clients lay them out).
struct PortKey {
  uint16_t port, bay;
};
struct PropsReq {
  uint32_t count;
  uint8_t pad[4];
  PortKey *keys;
  uint8_t *replies;
};
struct CardReq {
  uint8_t unused, bay, pad[6];
  uint32_t *card_type;
};
struct AckReq {
  uint8_t unused, port, bay, present;
};

class Forward : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    heard = {};
    ASSERT_EQ(0, hostos_platform_set("slot", "5"));
    evm_ = event_manager_create(0, "/dev/optics_driver_1", 0, nullptr);
    ASSERT_NE(nullptr, evm_);
    for (uint32_t code : {0u, 1u, 11u, 21u})
      ASSERT_EQ(0, event_message_attach(evm_, kBase | code, manager_handler, &mgr_));
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(1, 1));
    ASSERT_EQ(0, hostos_optics_dispatch_set_forward(1, 1, evm_));
  }
  void TearDown() override {
    hostos_optics_dispatch_ctl_reset();
    hostos_msg_ctl_reset();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  int reg(const char *name, void **h, int64_t *result) {
    optics_dispatch_ctx ctx{};
    if (optics_dispatch_dll_init(&ctx, 1) != 0 || ctx.register_fn == nullptr) return -1;
    return ctx.register_fn(evm_, name, forward_conn, 7, forward_event, h, result, 1);
  }
  // Runs the manager until cond holds (a guard bounds it; a working exchange needs a few rounds).
  bool run_until(const std::function<bool()> &cond) {
    for (int i = 0; i < 200 && !cond(); i++) hostos_evm_run_one(evm_, 50);
    return cond();
  }
  static std::vector<hostos_optics_dispatch_request> requests() {
    std::vector<hostos_optics_dispatch_request> v(hostos_optics_dispatch_requests());
    for (size_t i = 0; i < v.size(); i++) hostos_optics_dispatch_request_at(i, &v[i]);
    return v;
  }
  void *evm_ = nullptr;
  Manager mgr_;
};

TEST_F(Forward, RegistrationSendsTheNameAndASigevAndMapsEachOperation) {
  void *h = nullptr;
  int64_t result = -1;
  ASSERT_EQ(0, reg("velkor_fwdlib", &h, &result));
  EXPECT_EQ(0, result);
  ASSERT_EQ(1u, mgr_.seen.size());
  const Manager::Seen &r = mgr_.seen[0];
  EXPECT_EQ(kBase | 1u, r.type);
  // Reply space at 20, sigev at 24, the name and its NUL at 88 (message offsets; bodies start at 20).
  ASSERT_EQ(4 + MSG_SIGEV_SIZE + sizeof "velkor_fwdlib", r.body.size());
  EXPECT_STREQ("velkor_fwdlib", reinterpret_cast<const char *>(r.body.data() + 68));
  ASSERT_EQ(1u, hostos_optics_dispatch_registrations());

  std::vector<uint8_t> props(OPTICS_DISPATCH_PROPS_SIZE);
  for (size_t i = 0; i < props.size(); i++) props[i] = static_cast<uint8_t>(i * 3 + 1);
  mgr_.answers[kBase | 0u] = {0, props};
  mgr_.answers[kBase | 11u] = {0, {0x34, 0x12, 0, 0}};
  mgr_.answers[kBase | 21u] = {0, {}};

  PortKey key{7, 1};
  uint8_t out[OPTICS_DISPATCH_PROPS_SIZE] = {};
  PropsReq preq{1, {}, &key, out};
  ASSERT_EQ(0, optics_dispatch_op(h, &preq, 2));
  EXPECT_EQ(0, std::memcmp(out, props.data(), sizeof out));
  uint32_t card_type = 0;
  CardReq creq{0, 2, {}, &card_type};
  ASSERT_EQ(0, optics_dispatch_op(h, &creq, 12));
  EXPECT_EQ(0x1234u, card_type);
  AckReq ack{0, 9, 1, 1};
  ASSERT_EQ(0, optics_dispatch_op(h, &ack, 21));

  // What the manager received, field by field at its own offsets (minus the 20-byte header).
  ASSERT_EQ(4u, mgr_.seen.size());
  const auto &p = mgr_.seen[1];
  EXPECT_EQ(kBase | 0u, p.type);
  ASSERT_EQ(16u, p.body.size());
  EXPECT_EQ(1u, le32(p.body, 0));       // count
  EXPECT_EQ(7u, le16(p.body, 4));       // port
  EXPECT_EQ(1u, le16(p.body, 6));       // instance = bay
  EXPECT_EQ(kOwnSlot, le16(p.body, 12));  // slot
  const auto &c = mgr_.seen[2];
  EXPECT_EQ(kBase | 11u, c.type);
  ASSERT_EQ(8u, c.body.size());
  EXPECT_EQ(2u, le32(c.body, 0));
  EXPECT_EQ(kOwnSlot, le32(c.body, 4));
  const auto &a = mgr_.seen[3];
  EXPECT_EQ(kBase | 21u, a.type);
  EXPECT_EQ((std::vector<uint8_t>{9, 1, kOwnSlot, 1}), a.body);

  // The log records forwarded requests as it records the fake manager's.
  const auto log = requests();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(0u, log[0].code);
  EXPECT_EQ(1u, log[0].count);
  EXPECT_EQ(7u, log[0].port);
  EXPECT_EQ(1u, log[0].instance);
  EXPECT_EQ(kOwnSlot, log[0].slot);
  EXPECT_EQ(11u, log[1].code);
  EXPECT_EQ(2u, log[1].instance);
  EXPECT_EQ(21u, log[2].code);
  EXPECT_EQ(9u, log[2].port);
  EXPECT_EQ(1u, log[2].done);
  for (const auto &e : log) EXPECT_EQ(0, e.result);
}

TEST_F(Forward, TheManagersRefusalsArePassedOnAndLeaveTheBuffers) {
  // A refused registration registers nothing.
  mgr_.answers[kBase | 1u] = {22, {}};
  void *h = nullptr;
  int64_t result = 0;
  EXPECT_EQ(22, reg("velkor_fwdlib", &h, &result));
  EXPECT_EQ(22, result);
  EXPECT_EQ(0u, hostos_optics_dispatch_registrations());
  mgr_.answers[kBase | 1u] = {0, {}};
  ASSERT_EQ(0, reg("velkor_fwdlib", &h, &result));

  struct Row {
    uint32_t op;
    uint32_t code;
    int32_t status;
    std::vector<uint8_t> body;  // what the manager answers with
    int want;
  };
  const Row rows[] = {
      {2, 0, 22, {}, 22},
      {2, 0, 0, std::vector<uint8_t>(100, 1), EIO},  // short record: not copied
      {12, 11, 11, {}, 11},
      {12, 11, 0, {1, 2}, EIO},
      {21, 21, 1, {}, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.op);
    mgr_.answers[kBase | row.code] = {row.status, row.body};
    PortKey key{3, 0};
    uint8_t out[OPTICS_DISPATCH_PROPS_SIZE];
    std::memset(out, 0xee, sizeof out);
    PropsReq preq{1, {}, &key, out};
    uint32_t card_type = 0xeeeeeeee;
    CardReq creq{0, 0, {}, &card_type};
    AckReq ack{0, 3, 0, 0};
    void *req = row.op == 2 ? static_cast<void *>(&preq) : row.op == 12 ? static_cast<void *>(&creq) : &ack;
    EXPECT_EQ(row.want, optics_dispatch_op(h, req, row.op));
    EXPECT_EQ(0xee, out[0]);
    EXPECT_EQ(0xee, out[OPTICS_DISPATCH_PROPS_SIZE - 1]);
    EXPECT_EQ(0xeeeeeeeeu, card_type);
    const auto log = requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(row.code, log.back().code);
    EXPECT_EQ(row.want, log.back().result);
  }
  // Injected failures apply before anything is sent.
  const size_t sent = mgr_.seen.size();
  ASSERT_EQ(0, hostos_optics_dispatch_ctl_fail(HOSTOS_OPTICS_DISPATCH_OP_CARD_TYPE, HOSTOS_CTL_ANY, 5, 0, 1));
  uint32_t card_type = 0;
  CardReq creq{0, 0, {}, &card_type};
  EXPECT_EQ(5, optics_dispatch_op(h, &creq, 12));
  EXPECT_EQ(sent, mgr_.seen.size());
}

TEST_F(Forward, ManagerEventsAreDecodedOntoTheHandlerAndALostConnectionIsStateTwo) {
  void *h = nullptr;
  int64_t result = 0;
  ASSERT_EQ(0, reg("velkor_fwdlib", &h, &result));
  // type 4, present 1, second flag 1, controller 2, port 9, slot 3: each field from its own bits.
  const uint32_t v1 = 4u | 1u << 8 | 1u << 12 | 2u << 16 | 9u << 20 | 3u << 28;
  // type 0, absent, controller 15, port 255: the widest values.
  const uint32_t v2 = 0u | 15u << 16 | 255u << 20;
  ASSERT_EQ(0, msg_send_event_value(mgr_.clinfo, mgr_.sigev, v1));
  ASSERT_EQ(0, msg_send_event_value(mgr_.clinfo, mgr_.sigev, v2));
  ASSERT_TRUE(run_until([] { return heard.events.size() >= 2; }));
  ASSERT_EQ(2u, heard.events.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 9, 2, 0, 1, 4}), heard.events[0]);
  EXPECT_EQ((std::vector<uint32_t>{0, 255, 15, 0, 0, 0}), heard.events[1]);
  EXPECT_TRUE(heard.states.empty());
  ASSERT_EQ(0, hostos_msg_channel_close(evm_));
  ASSERT_TRUE(run_until([] { return !heard.states.empty(); }));
  EXPECT_EQ((std::vector<uint32_t>{2}), heard.states);
  // With the manager gone, operations fail with the transport's error.
  uint32_t card_type = 0;
  CardReq creq{0, 0, {}, &card_type};
  EXPECT_NE(0, optics_dispatch_op(h, &creq, 12));
}

TEST_F(Forward, NoManagerOnTheChannelFailsTheRegistrationAndOffIsTheFakeAgain) {
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(2, 1));
  ASSERT_EQ(0, hostos_optics_dispatch_set_forward(2, 1, nullptr));
  optics_dispatch_ctx ctx{};
  ASSERT_EQ(0, optics_dispatch_dll_init(&ctx, 2));
  void *h = nullptr;
  int64_t result = 0;
  EXPECT_EQ(ENOENT, ctx.register_fn(evm_, "velkor_fwdlib", forward_conn, 7, forward_event, &h, &result, 1));
  EXPECT_EQ(0u, hostos_optics_dispatch_registrations());
  EXPECT_EQ(EINVAL, hostos_optics_dispatch_set_forward(3, 1, nullptr));
  // Off: the fake manager answers and the channel sees nothing.
  ASSERT_EQ(0, hostos_optics_dispatch_set_forward(1, 0, nullptr));
  ASSERT_EQ(0, reg("velkor_fwdlib", &h, &result));
  ASSERT_EQ(0, hostos_optics_dispatch_set_card_type(0, 0x77));
  uint32_t card_type = 0;
  CardReq creq{0, 0, {}, &card_type};
  EXPECT_EQ(0, optics_dispatch_op(h, &creq, 12));
  EXPECT_EQ(0x77u, card_type);
  EXPECT_TRUE(mgr_.seen.empty());
}

}  // namespace
