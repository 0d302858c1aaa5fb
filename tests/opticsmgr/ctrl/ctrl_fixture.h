// A described card (slot 3) whose controllers the test initialises, with the client library up against the
// interface-manager simulator and the operation timers on the test's own event manager: the queued create
// requests, the sends, the timers, the checkpoint tables and the syslog recorder are what the cases look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "optics_driver_lib.h"
#include "tests/opticsmgr/queue/queue_fixture.h"

namespace ctrltest {

using queuetest::G;
using porttest::kSlot;

// One entry of a queued create: where it names the port and which breakout it carries.
struct Entry {
  uint32_t ctrl, port, bo_type;
  uint8_t lanes;
  bool operator==(const Entry &o) const {
    return ctrl == o.ctrl && port == o.port && bo_type == o.bo_type && lanes == o.lanes;
  }
};
std::ostream &operator<<(std::ostream &os, const Entry &e);

class CtrlTest : public queuetest::QueueTest {
 protected:
  void TearDown() override;

  // The create request queued at the head of the port (NULL when none).
  optics_driver_controller_create_type *head_create(uint32_t ctrl, uint32_t port);
  // The entries of a create request, in order.
  static std::vector<Entry> entries(const optics_driver_controller_create_type *req);
  // The entries of the create queued on the port's head.
  std::vector<Entry> queued(uint32_t ctrl, uint32_t port);
  // Seconds until the first armed operation timer fires (0 when none is armed).
  uint64_t timer_s();
  // An interface the interface manager holds by name.
  static void im_holds(const std::string &name, uint32_t ifh);
  // The trace lines of a buffer that start with the text.
  static size_t lines_starting(const char *buf, const std::string &text);
  // Drops every queued entry of every controller of card 0.
  void drain();
};

}  // namespace ctrltest
