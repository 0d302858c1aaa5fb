// A four-port card in slot 3 (modules in every cage) with the dispatcher attached to the test's main event
// manager and one client connected to it. Requests are built field by field at their offsets in the message
// (header included), as the clients of the card build them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostos/msg/msg_ctl.h"
#include "optics_servers.h"
#include "tests/opticsmgr/queue/queue_fixture.h"

namespace disptest {

using porttest::kSlot;

// A request under construction: fields are put at their message offsets (20 = the first byte after the header).
struct Req {
  std::vector<uint8_t> body;
  Req &u8(size_t off, uint8_t v);
  Req &u16(size_t off, uint16_t v);
  Req &u32(size_t off, uint32_t v);
  Req &size(size_t msg_len);  // the whole message, header included, is msg_len bytes
};

struct Answer {
  int rc = -1;  // the call: 0, or -1 with the client's errno in err
  int err = 0;
  int32_t status = -1;
  std::vector<uint8_t> data;
  uint32_t word(size_t off) const { return optest::get32(data, off); }
};

class DispatchTest : public queuetest::QueueTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The card the test starts on (SetUp builds it).
  virtual std::string card_description() const;

  Answer ask(uint32_t code, const Req &r) { return ask(*client_, code, r); }
  Answer ask(optest::DispatchClient &c, uint32_t code, const Req &r);
  // Codes 3 and 8: count, flag, then ports, instances and slots.
  static Req lists(const std::vector<uint8_t> &ports, uint8_t flag) {
    Req r;
    const size_t n = ports.size();
    r.u32(20, (uint32_t)n).u8(24, flag);
    for (size_t i = 0; i < n; ++i) r.u8(25 + i, ports[i]).u8(25 + n + i, 0).u8(25 + 2 * n + i, kSlot);
    r.size(25 + 3 * n);
    return r;
  }
  // Every request the layer saw since the test began was answered exactly once.
  void expect_each_answered_once();
  // Makes port-control requests need a uid that is not ours.
  static void deny_port_control();
  // The faults declared, in order, since the last main trace line that starts with `event`: the lines
  // "<what> Fault ID <f> ..." (what: "Ctrl 0 Port 1", "Ctrl 0 PHY 1").
  static std::vector<uint32_t> declared_since(const std::string &event, const std::string &what);

  std::unique_ptr<optest::DispatchClient> client_;
};

}  // namespace disptest
