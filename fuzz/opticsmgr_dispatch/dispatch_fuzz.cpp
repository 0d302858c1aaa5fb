// Requests of any code, length and content sent by a local client to the dispatcher of a described card with
// modules, registered clients and queued operations. Every request must be answered exactly once, and nothing may
// be read or written outside the message and the records (the sanitizers see to that).
//
// Input: the first byte picks the request code (modulo 24); the rest is the request after the layer's header.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "optics_servers.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

struct Rig {
  optest::QueueRig *q = nullptr;
  hostos_msg_client_t *client = nullptr;
  std::vector<hostos_msg_client_t *> listeners;
};

void register_as(hostos_msg_client_t *c, const char *name) {
  std::vector<uint8_t> body(68 + strlen(name) + 1, 0);
  hostos_msg_client_sigev(c, 1, body.data() + 4);
  memcpy(body.data() + 68, name, strlen(name));
  int32_t status = 0;
  uint8_t reply[4];
  size_t len = 0;
  hostos_msg_client_call(c, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_CLIENT_REGISTER), body.data(), body.size(), &status,
                         reply, sizeof reply, &len, 5000);
}

Rig &rig() {
  static Rig *r = [] {
    auto *g = new Rig;
    g->q = &optest::queue_rig(2, 4);
    if (optics_dispatch_init(g->q->evm, 0) != 0) abort();
    g->client = hostos_msg_client_open("/dev/optics_driver_0", g->q->evm, 5000);
    if (g->client == nullptr) abort();
    for (const char *name : {"portmode", "vether_giport", "fwd"}) {
      hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", g->q->evm, 5000);
      if (c == nullptr) abort();
      register_as(c, name);
      g->listeners.push_back(c);
    }
    // The rig lives as long as the process; its clients close before it ends, and their closes are served, so the
    // dispatcher frees their connection records.
    atexit([] {
      Rig &rg = rig();
      hostos_msg_client_close(rg.client);
      for (hostos_msg_client_t *c : rg.listeners) hostos_msg_client_close(c);
      rg.q->run();
    });
    return g;
  }();
  return *r;
}

// The last request the layer saw has had exactly one answer.
void check_answer() {
  std::vector<hostos_msg_req_log_t> log(hostos_msg_ctl_requests(nullptr, 0));
  log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
  if (log.empty() || log.back().replies != 1 || log.back().refused != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &g = rig();
  if (size == 0) return 0;
  const uint32_t code = data[0] % DISPATCH_REQ_COUNT;
  int32_t status = 0;
  std::vector<uint8_t> reply(16384);
  size_t len = 0;
  if (hostos_msg_client_call(g.client, OPTICS_DISPATCH_MSG_TYPE(code), data + 1, size - 1, &status, reply.data(),
                             reply.size(), &len, 5000) != 0)
    __builtin_trap();
  g.q->run();
  check_answer();
  // The queue stays as the rig left it: operations that a request completed are not put back.
  g.q->drain();
  return 0;
}
