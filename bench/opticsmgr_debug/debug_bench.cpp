// The optics "debug all" command of the request server on a simulated card of 36 ports (the 20 MiB buffer zeroed,
// the port's debug output and every port's configuration dump appended, the reply encoded at the server
// stand-in), against a plain zeroing of 20 MiB in the same run: the memory-bandwidth floor of the command.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_servers.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 36;

void BM_OpticsDebugAll(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  static uint32_t client = 0;
  if (client == 0) {
    if (optics_srv_init(g.evm, OPTICS_SRV_SCOPE_NODE) != 0) abort();
    const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 1, 0};
    client = hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &peer, 0);
    g.run();
    if (client == 0) abort();
  }
  static const char arg[] = "debug all";
  vexl_optics req{};
  vexl_optics_set_cmd(&req, const_cast<char *>("debug"));
  vexl_optics_set_cmd_data(&req, reinterpret_cast<uint8_t *>(const_cast<char *>(arg)), sizeof arg - 1);
  vexl_optics_set_controller_num(&req, 0);
  vexl_optics_set_optics_num(&req, 1);
  vexl_optics_set_size(&req, 0);
  std::vector<uint8_t> bytes(vexl_optics_encode_ext(&req, nullptr, 0, nullptr, nullptr, 0));
  vexl_optics_encode_ext(&req, bytes.data(), bytes.size(), nullptr, nullptr, 0);
  size_t reply_len = 0;
  for (auto _ : state) {
    uint32_t id = 0;
    if (hostos_optics_srv_ctl_request(client, HOSTOS_OPTICS_SRV_REQ_optics, bytes.data(), bytes.size(), &id) != 0)
      abort();
    g.run();
    state.PauseTiming();
    hostos_optics_srv_msg m{};
    const size_t n = hostos_optics_srv_ctl_msgs(nullptr, 0);
    std::vector<hostos_optics_srv_msg> all(n);
    hostos_optics_srv_ctl_msgs(all.data(), n);
    if (n != 0) m = all.back();
    reply_len = m.len;
    state.ResumeTiming();
  }
  state.counters["reply_bytes"] = (double)reply_len;
}
BENCHMARK(BM_OpticsDebugAll)->Unit(benchmark::kMicrosecond);

// The floor: 20 MiB zeroed in memory the process already holds.
void BM_Zero20MiB(benchmark::State &state) {
  std::vector<char> buf(OPTICS_SRV_DEBUG_BUF_SIZE, 1);
  for (auto _ : state) {
    memset(buf.data(), 0, buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zero20MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
