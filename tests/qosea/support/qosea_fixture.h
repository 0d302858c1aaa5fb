// The QoS agent's test fixture: a fresh run directory (lctest::HostosTest) on a card whose board has a
// maximum-port entry, with a system resource profile chosen per suite. The agent keeps process-wide state, so a
// scenario that builds it runs in its own process: LC_CHILD(name) { ... } and EXPECT_EQ(run_child("name"), 0).
#pragma once

#include <string>
#include <vector>

#include "hostos_test.h"

namespace qoseatest {

// The board of every QoS test card: one of the forwarding library's boards with a maximum port per NPU.
extern const unsigned kBoardType;
extern const unsigned kBoardMaxPort;

// Chooses the card and the system resource profile; called by the fixture and by child entries, whose process
// starts without them.
void use_card(const char *syspro_profile = "distributed");

class QoseaTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  // The system resource profile of the suite.
  virtual const char *syspro_profile() const { return "distributed"; }
};

}  // namespace qoseatest
