/*
 * Builds request bodies from message offsets, sends them through a client and reads the message
 * layer's log and the traces to judge the outcome. SetUp starts the card, then the dispatcher,
 * then the client; TearDown releases the client before the queue fixture it depends on. Tests
 * chain the Req setters and pass the result to ask().
 */
#include "dispatch_fixture.h"

#include <errno.h>

#include <cstdlib>

#include "hostos/settings/settings_ctl.h"

namespace disptest {

Req &Req::u8(size_t off, uint8_t v) {
  // The offset must be at least the header size, or the subtraction wraps. Bytes skipped by the
  // growth are zero.
  const size_t at = off - OPTICS_DISPATCH_HDR;
  if (body.size() < at + 1) body.resize(at + 1);
  body[at] = v;
  return *this;
}

Req &Req::u16(size_t off, uint16_t v) {
  optest::put16(body, off - OPTICS_DISPATCH_HDR, v);
  return *this;
}

Req &Req::u32(size_t off, uint32_t v) {
  optest::put32(body, off - OPTICS_DISPATCH_HDR, v);
  return *this;
}

Req &Req::size(size_t msg_len) {
  // This can also cut fields already set, which is how tests make short requests.
  body.resize(msg_len - OPTICS_DISPATCH_HDR);
  return *this;
}

std::string DispatchTest::card_description() const { return queuetest::card_text(4, "", " phys=2"); }

void DispatchTest::SetUp() {
  QueueTest::SetUp();
  start(card_description());
  attach_dispatcher();
  client_ = std::make_unique<optest::DispatchClient>(evm_);
  ASSERT_TRUE(client_->ok());
}

void DispatchTest::TearDown() {
  client_.reset();
  QueueTest::TearDown();
}

Answer DispatchTest::ask(optest::DispatchClient &c, uint32_t code, const Req &r) {
  Answer a;
  a.rc = c.call(code, r.body, &a.status, &a.data);
  // errno is kept just for a failed call.
  a.err = a.rc != 0 ? errno : 0;
  return a;
}

void DispatchTest::expect_each_answered_once() {
  std::vector<hostos_msg_req_log_t> log(hostos_msg_ctl_requests(nullptr, 0));
  log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
  for (const hostos_msg_req_log_t &e : log) {
    EXPECT_EQ(1u, e.replies) << "request " << e.req_id << " type 0x" << std::hex << e.type;
    EXPECT_EQ(0u, e.refused) << "request " << e.req_id;
  }
}

void DispatchTest::deny_port_control() {
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.optics_dispatch.port_control", "4242424"));
}

std::vector<uint32_t> DispatchTest::declared_since(const std::string &event, const std::string &what) {
  const std::vector<std::string> lines = optest::trace_lines("optics");
  // Starting at the end makes the result empty when the event was not traced.
  size_t from = lines.size();
  for (size_t i = lines.size(); i-- > 0;)
    if (lines[i].rfind(event, 0) == 0) {
      from = i;
      break;
    }
  std::vector<uint32_t> out;
  const std::string head = what + " Fault ID ";
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(head, 0) == 0) out.push_back((uint32_t)strtoul(lines[i].c_str() + head.size(), nullptr, 10));
  return out;
}

}  // namespace disptest
