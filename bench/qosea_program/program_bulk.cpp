// An Ethernet agent brings a card's interfaces up with one bulk interface create. Each iteration sends one
// request of N entries to the agent's channel through the message layer (the request is longer than the first
// receive, so the agent reads it whole once) and waits for its one reply; the default queues are removed again
// outside the timing. Reports microseconds per entry; N = 250 and 1,000 show whether the cost grows linearly.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/store_peer.h"

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "portcodes/portcodes.h"
#include "bench/support/qosea_bench_card.h"
#include "qosea_client_msg.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"

namespace {

constexpr const char *kChannel = "/dev/qosea_program_bench";
constexpr uint32_t kFirst = 0x20000;
constexpr uint32_t kMaxEntries = 1000;

struct Rig {
  bool ok = false;
  void *evm = nullptr;
  Rig() {
    if (!qosea_bench_card(kFirst, kMaxEntries)) return;
    evm = hostos_evm_new(kChannel);
    oper_ctx.evm = evm;
    ok = evm != nullptr && dpa_qosea_dispatcher_init(evm) == 0;
  }
};

Rig &rig() {
  static Rig r;
  return r;
}

// The request as the client library sends it: its header, the entry count at byte 40, entries from byte 44.
std::vector<uint8_t> bulk_create(uint32_t n) {
  std::vector<uint8_t> req(sizeof(dpa_qosea_lib_hdr) + 4 + static_cast<size_t>(n) * sizeof(dpa_qosea_voq_create_req));
  const dpa_qosea_lib_hdr hdr{DPA_QOSEA_LIB_MAGIC, DPA_QOSEA_MSG_BULK_INTF_CREATE, 1, static_cast<uint32_t>(getpid()),
                              0};
  memcpy(req.data(), &hdr, sizeof hdr);
  memcpy(req.data() + sizeof hdr, &n, 4);
  for (uint32_t i = 0; i < n; ++i) {
    dpa_qosea_voq_create_req r{};
    r.ifh = kFirst + i;
    r.max_bw_kbps = 100000000;
    r.pp_port = static_cast<uint16_t>(i % 256);
    r.core = static_cast<uint8_t>(i % 2);
    r.sys_port = static_cast<uint16_t>(1000 + i);
    memcpy(req.data() + sizeof hdr + 4 + static_cast<size_t>(i) * sizeof r, &r, sizeof r);
  }
  return req;
}

void BM_BulkInterfaceCreate(benchmark::State &state) {
  if (!rig().ok) {
    state.SkipWithError("client message rig did not come up");
    return;
  }
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> req = bulk_create(n);
  std::vector<uint8_t> reply(static_cast<size_t>(n) * 12 + 64);
  hostos_msg_client_t *c = hostos_msg_client_open(kChannel, rig().evm, 5000);
  if (c == nullptr) {
    state.SkipWithError("no client connection");
    return;
  }
  const uint64_t reads = hostos_msg_ctl_calls(HOSTOS_MSG_OP_READ);
  const uint64_t replies = hostos_msg_ctl_calls(HOSTOS_MSG_OP_REPLY);
  uint64_t requests = 0;
  bool good = true;
  lcbench::CountStoreCalls count(state, "BM_BulkInterfaceCreate/" + std::to_string(n));
  for (auto _ : state) {
    int32_t status = -1;
    size_t len = 0;
    const int rc = hostos_msg_client_call(c, DPA_QOSEA_MSG_BULK_INTF_CREATE, req.data(), req.size(), &status,
                                          reply.data(), reply.size(), &len, 10000);
    ++requests;
    state.PauseTiming();
    count.stop();
    good = good && rc == 0 && status == 0 && len == static_cast<size_t>(n) * 12;
    for (uint32_t i = 0; i < n; ++i) {
      int32_t code = -1;
      memcpy(&code, reply.data() + static_cast<size_t>(i) * 12, 4);
      good = good && code == 0;
      dpa_qosea_default_queue_del(kFirst + i, 0, 0, 0, 1);
    }
    count.start();
    state.ResumeTiming();
  }
  count.done();
  hostos_msg_client_close(c);
  if (!good) state.SkipWithError("a bulk create was not answered with every entry created");
  // Read whole once and answered once per request, whatever its size.
  state.counters["reads_per_request"] = static_cast<double>(hostos_msg_ctl_calls(HOSTOS_MSG_OP_READ) - reads) /
                                        static_cast<double>(requests);
  state.counters["replies_per_request"] = static_cast<double>(hostos_msg_ctl_calls(HOSTOS_MSG_OP_REPLY) - replies) /
                                          static_cast<double>(requests);
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BulkInterfaceCreate)->ArgName("entries")->Arg(250)->Arg(kMaxEntries)->Unit(benchmark::kMillisecond);
void BM_BulkInterfaceCreatePeer(benchmark::State &state) {
  lcbench::hash_map_peer(state, "BM_BulkInterfaceCreate/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_BulkInterfaceCreatePeer)->ArgName("entries")->Arg(250)->Arg(kMaxEntries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
