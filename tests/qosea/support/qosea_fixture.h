// The QoS agent's test fixture: a fresh run directory (lctest::HostosTest) on a card whose board has a
// maximum-port entry, with a system resource profile chosen per suite. The agent keeps process-wide state, so a
// scenario that builds it runs in its own process: LC_CHILD(name) { ... } and EXPECT_EQ(run_child("name"), 0).
#pragma once

#include <stdint.h>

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

// An interface in the interface manager's table (its name, IM type, control parent, NPU and core); returns the
// row's handle. Fails the test when the table refuses the row.
struct interface_spec {
  uint32_t ifh;
  const char *name;
  uint16_t im_type;
  uint32_t parent = 0;
  uint8_t npu = 0;
  uint8_t core = 0;
  bool created_as_l2 = false;
};
uint32_t add_interface(const interface_spec &spec);

// The ids of the records in a trace buffer ("qos_ea/errors", "qos_ea/int_evts"), oldest first.
std::vector<uint64_t> trace_ids(const char *buffer);

// Runs a child entry on a run directory of its own (inside this case's): an agent it starts builds a window of its
// own, where this process's live agent would refuse it as a second instance.
int run_child_apart(const std::string &name, const std::vector<std::string> &args = {});

class QoseaTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  // The system resource profile of the suite.
  virtual const char *syspro_profile() const { return "distributed"; }
};

}  // namespace qoseatest
