// A local client of the optics manager's dispatcher, as another process of the card is one: it connects to the
// manager's channel, registers under a name and receives the client events. The server side runs on the test's
// own main event manager, which the client's calls dispatch while they wait.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostos/msg/msg.h"

namespace optest {

// Attaches the dispatcher to the manager (the 23 requests, code 2 too, the standard clients); false on failure.
bool attach_dispatcher(void *evm);

class DispatchClient {
 public:
  // Opens a client on the channel served by evm (the channel of "/dev/optics_driver_0" by default).
  explicit DispatchClient(void *evm, const char *channel = "/dev/optics_driver_0");
  ~DispatchClient();
  DispatchClient(const DispatchClient &) = delete;
  DispatchClient &operator=(const DispatchClient &) = delete;

  bool ok() const { return c_ != nullptr; }
  // The dispatcher in this process sees this client as a process of its own, pid (same user), as each of the
  // card's clients is: call it right after the client opened (it names the newest client of the channel).
  bool as_process(pid_t pid);
  // Sends request `code` with body (the bytes after the layer's 20-byte header) and waits for its answer: 0 with
  // its status and data, or -1 (errno) when the call failed.
  int call(uint32_t code, const std::vector<uint8_t> &body, int32_t *status, std::vector<uint8_t> *data = nullptr);
  // Request 1 under name with a sigev carrying sigev_code: the reply's status; *id gets the 4 reply bytes.
  int32_t register_as(const std::string &name, uint32_t *id = nullptr, uint32_t sigev_code = 7);
  // The event values received so far (a request's round trip first, so every event sent before is in).
  std::vector<uint32_t> events();

  hostos_msg_client_t *raw() { return c_; }

 private:
  hostos_msg_client_t *c_ = nullptr;
  void *evm_ = nullptr;
};

// Little-endian request building.
void put16(std::vector<uint8_t> &b, size_t off, uint16_t v);
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v);
uint32_t get32(const std::vector<uint8_t> &b, size_t off);

// Fields of a client event value.
struct ClientEvent {
  uint32_t type, first, second, ctrl, port, slot;
};
ClientEvent decode_event(uint32_t value);

}  // namespace optest
