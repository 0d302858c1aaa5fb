// Fixture of the optics manager suites: a fresh run directory and virtual clock (HostosTest), empty driver
// records, neighbour stand-ins and checkpoint state, and the main and error trace buffers open as start-up opens
// them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hostos/optics_srv/optics_srv.h"
#include "optics_core.h"
#include "tests/support/hostos_test.h"

struct hostos_card_module_reader;

namespace optest {

// A build's trace-format identifier: 32 hexadecimal digits.
inline constexpr char kTraceFmt[] = "0123456789abcdef0123456789abcdef";

class OpticsMgrTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  optics_driver_ctx *ctx_ = nullptr;
};

// The rendered lines of a trace buffer ("optics", "optics_err", ...), oldest first.
std::vector<std::string> trace_lines(const char *buf);
bool has_trace_line(const char *buf, const std::string &text);

// Ends a manager that a card thread of its own dispatches ("Optics PTAH", "Optics PM engine"): stops it, waits
// until the thread has let go (the thread ends on the stop), then destroys it and clears evm. Destroyed under a
// running thread, the thread would call on into whatever manager is made next at the same address.
void end_card_manager(void *&evm);

// Checks of a scenario that runs in a child process: each failure is printed; the child's exit status is the
// count (at most 100).
struct ChildChecks {
  int failed = 0;
  void operator()(bool ok, const std::string &what) {
    if (!ok) {
      fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
      ++failed;
    }
  }
  int result() const { return failed > 100 ? 100 : failed; }
};

// A module reader that identifies every module and whose status readings tell the cage: the first reading is the
// port number + 1. Safe for different cages at once (the card runs status reads side by side).
const hostos_card_module_reader *cage_numbered_reader();

// A client of the request server, for suites that watch what the manager tells its clients: starts the server of
// the scope on an event manager of its own (when that scope has none yet), connects as the platform user (at rack
// scope: as this node), optionally registers for driver states, and reads back the notifications it received.
class SrvClient {
 public:
  explicit SrvClient(uint32_t scope, uint32_t driver_state_register = 0);
  ~SrvClient();
  SrvClient(const SrvClient &) = delete;
  SrvClient &operator=(const SrvClient &) = delete;
  // Runs what the client's server posted.
  void pump();
  // The encoded notifications of a kind (HOSTOS_OPTICS_SRV_NOTE_*) this client received, oldest first.
  std::vector<std::vector<uint8_t>> notes(int kind) const;
  // The client's handle as the server's callbacks receive it (what a worker that answers later is given).
  optics_srv_client_handle_t *handle() const;
  uint32_t id() const { return id_; }

 private:
  void *evm_ = nullptr;
  uint32_t id_ = 0;
};

}  // namespace optest
