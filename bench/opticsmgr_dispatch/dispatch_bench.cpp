// The dispatcher's port-properties request of 1 and of 104 entries over the real channel, beside an echo handler
// attached on the same channel that answers the same sizes (the transport's own cost): the handler's share per
// entry is the difference of the two. And one client event sent to ten registered clients.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostos/msg/msg.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "tests/opticsmgr/support/dispatch_client.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 104;
constexpr uint32_t kSlot = 3;
constexpr uint32_t kEchoCode = 0x7f;  // no request of the dispatcher uses it
constexpr size_t kEntry = 12;         // port, controller, ..., slot at +8

// Answers as many 192-byte records as the request names entries, without looking at them.
int echo(event_msg_t *msg, void *) {
  const uint64_t body = msg->srcmsglen > MSG_HDR_SIZE + 4 ? msg->srcmsglen - MSG_HDR_SIZE - 4 : 0;
  static std::vector<uint8_t> reply(kPorts * OPTICS_DISPATCH_PROPS_SIZE);
  return msg_reply(msg->clinfo, 0, reply.data(), (size_t)(body / kEntry) * OPTICS_DISPATCH_PROPS_SIZE);
}

struct Rig {
  optest::QueueRig *q = nullptr;
  std::unique_ptr<optest::DispatchClient> client;
};

Rig &rig() {
  static Rig *r = [] {
    auto *g = new Rig;
    g->q = &optest::queue_rig(1, kPorts);
    if (!optest::attach_dispatcher(g->q->evm)) abort();
    if (event_message_attach(g->q->evm, OPTICS_DISPATCH_MSG_TYPE(kEchoCode), echo, nullptr) != 0) abort();
    g->client = std::make_unique<optest::DispatchClient>(g->q->evm);
    if (!g->client->ok()) abort();
    return g;
  }();
  return *r;
}

std::vector<uint8_t> props_request(uint32_t n) {
  std::vector<uint8_t> b(4 + kEntry * n, 0);
  optest::put32(b, 0, n);
  for (uint32_t i = 0; i < n; ++i) {
    optest::put16(b, 4 + kEntry * i, (uint16_t)i);
    optest::put16(b, 4 + kEntry * i + 8, (uint16_t)kSlot);
  }
  return b;
}

void run_requests(benchmark::State &state, uint32_t code) {
  Rig &g = rig();
  const uint32_t n = (uint32_t)state.range(0);
  const std::vector<uint8_t> body = props_request(n);
  std::vector<uint8_t> data;
  int32_t status = -1;
  for (auto _ : state) {
    if (g.client->call(code, body, &status, &data) != 0 || status != 0 || data.size() != n * OPTICS_DISPATCH_PROPS_SIZE) {
      state.SkipWithError("request not answered in full");
      break;
    }
  }
  state.counters["ns_per_entry"] = benchmark::Counter((double)state.iterations() * n,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PortProperties(benchmark::State &state) { run_requests(state, DISPATCH_PORT_PROP); }
BENCHMARK(BM_PortProperties)->Arg(1)->Arg(kPorts);

void BM_EchoSameSizes(benchmark::State &state) { run_requests(state, kEchoCode); }
BENCHMARK(BM_EchoSameSizes)->Arg(1)->Arg(kPorts);

// One insertion event to ten registered clients; their queues are emptied outside the timing.
void BM_EventToTenClients(benchmark::State &state) {
  Rig &g = rig();
  std::vector<std::unique_ptr<optest::DispatchClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<optest::DispatchClient>(g.q->evm));
    // Ten clients of ten processes, as the dispatcher lets one process hold only its share of the table.
    if (!clients.back()->as_process(500000 + i) || clients.back()->register_as("bench" + std::to_string(i)) != 0) {
      state.SkipWithError("client not registered");
      return;
    }
  }
  uint64_t sent = 0;
  for (auto _ : state) {
    optics_notify_clients((uint8_t)kSlot, 1, 0, 0, 1, OPTICS_CLIENT_EV_NPU_PORT, nullptr);
    if (++sent % 64 == 0) {
      state.PauseTiming();
      for (auto &c : clients) c->events();
      state.ResumeTiming();
    }
  }
  state.counters["ns_per_event"] = benchmark::Counter((double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  clients.clear();
  g.q->run();
}
BENCHMARK(BM_EventToTenClients);

}  // namespace

BENCHMARK_MAIN();
