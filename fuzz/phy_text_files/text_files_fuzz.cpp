// Text files the PHY library reads from the host: the bytes after the first become the file, written under the
// run directory, and the first byte picks the reader (bit 0: verify). Whatever the file holds, the download
// returns within a bounded virtual time, writes only where the file says and leaves no die lock held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/phy_common/phy_fuzz.h"
#include "hostos/rundir/rundir.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 60ull * 1000000000ull;
constexpr size_t max_file_bytes = 64 * 1024;

using phyfuzz::check;
using phyfuzz::ctx;
char path[512];

void setup_once() {
  if (!phyfuzz::attach_once()) return;
  check(hostos_path_mkparents("/tmp/phy_text_files/input.txt", path, sizeof path) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > max_file_bytes) return 0;
  setup_once();
  hostos_retimer_reset();
  hostos_phyhost_reset();
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  cfg.fw_level = 20;
  hostos_retimer_add_die(0, &cfg);

  FILE *f = fopen(path, "wb");
  check(f != nullptr);
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  const uint64_t t0 = hostos_clock_mono_ns();
  vega_mcu_download_firmware_from_file(0, path, data[0] & 1);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  return 0;
}
