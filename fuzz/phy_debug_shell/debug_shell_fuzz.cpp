// The debug shell's command line is outside input. Fuzzer bytes pick the instance, the port and the buffer's
// capacity (the harness allocates exactly that) and give the line; the shell runs against the host stub and the
// simulated retimer on the virtual clock. Whatever the line: the buffer is never overrun and stays terminated,
// no die lock and no context mutex is left held, and every announced wait is closed.
//
// Input: [0] instance, [1] port, [2..3] capacity (little-endian, modulo 4097), then the command line (cut at the
// first NUL).
//
// Built once per library: fuzz/phy_v0_debug_shell links it with the older build, whose die runs the older firmware.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "hostos/thread/thread_ctl.h"
#include "vega/vega.h"

namespace {

using phyfuzz::check;
using phyfuzz::ctx;

zerud_phy_intf_cfg intf_cfg;

// Port objects from earlier inputs: caches freed, everything cleared.
void reset_ports() {
  for (auto &instance : ctx.ports)
    for (zerud_phy_port &p : instance) {
      for (vega_rules *&slot : p.rules_cache) {
        free(slot);
        slot = nullptr;
      }
      p = zerud_phy_port{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  hostos_ptd_log_clear();
  reset_ports();
  const uint32_t instance = data[0];
  const uint8_t port = data[1];
  const int32_t capacity = static_cast<int32_t>((data[2] | data[3] << 8) % 4097);
  const std::string line(reinterpret_cast<const char *>(data + 4), strnlen(reinterpret_cast<const char *>(data + 4), size - 4));

  // The program-counter log reads as many samples as asked, holding the die lock: a long one is slow by design,
  // not a fault, so such lines are left out.
  if (line.rfind("mcu pc log", 0) == 0) {
    size_t run = 0;
    for (char c : line) {
      run = (c >= '0' && c <= '9') ? run + 1 : 0;
      if (run > 4) return 0;
    }
  }
  if (instance < ZERUD_MAX_INSTANCES && port < ZERUD_PORTS_PER_INSTANCE) {
    hostos_retimer_add_die(za115050_generate_die(instance, port), &cfg);
    if (VEGA_NS::older_build)
      hostos_retimer_personality(za115050_generate_die(instance, port), HOSTOS_RETIMER_FW_OLDER);
    // A set-up port with one interface on HRX 0-3, for the commands that change it.
    intf_cfg = zerud_phy_intf_cfg{};
    intf_cfg.host.rx_lanes = intf_cfg.host.tx_lanes = intf_cfg.line.rx_lanes = intf_cfg.line.tx_lanes = 0x0f;
    zerud_phy_port &p = ctx.ports[instance][port];
    p.valid = 1;
    p.instance = static_cast<uint8_t>(instance);
    p.port = port;
    p.log_cb = hostos_phyhost_port_log;
    p.fw_downloaded = 1;  // a download would only cost time here
    p.intf_cfg[0] = &intf_cfg;
  }

  std::vector<char> out(static_cast<size_t>(capacity));
  int32_t used = capacity;
  const int32_t rc = zerud_phy_debug(instance, port, line.c_str(), out.data(), &used);
  if (capacity == 0 && instance < ZERUD_MAX_INSTANCES && port < ZERUD_PORTS_PER_INSTANCE) check(rc == -1);
  if (capacity == 0 || instance >= ZERUD_MAX_INSTANCES || port >= ZERUD_PORTS_PER_INSTANCE) {
    check(used == capacity);
  } else {
    check(used >= 0 && used < capacity);
    check(out[static_cast<size_t>(used)] == '\0');
    check(strlen(out.data()) == static_cast<size_t>(used));
  }
  check(ctx.print_buf == nullptr);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  check(pthread_mutex_trylock(&ctx.mutex) == 0);
  pthread_mutex_unlock(&ctx.mutex);
  check(hostos_ptd_open_blocks() == 0);
  check(hostos_ptd_unbalanced() == 0);
  reset_ports();
  return 0;
}
