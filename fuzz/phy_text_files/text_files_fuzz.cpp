// Outside bytes the PHY library reads as text or records: the bytes after the first become the input, and bits
// 1-2 of the first byte pick the reader: the firmware text file (bit 0: verify), the EEPROM text file, the
// EEPROM's contents (metadata read and checksum verify), or the firmware's debug-log area. Files are written
// under the run directory. The same harness serves both builds of the library. Whatever the input holds, the reader returns within a bounded virtual time, stays
// inside its buffers and leaves no die lock held.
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
  // Each build's target has a file of its own: both may run at once.
  constexpr const char *input =
      VEGA_NS::per_build<const char *>("/tmp/phy_text_files/input.txt", "/tmp/phy_v0_text_files/input.txt");
  check(hostos_path_mkparents(input, path, sizeof path) == 0);
}

enum { reader_firmware_file = 0, reader_eeprom_file = 1, reader_eeprom_contents = 2, reader_debug_log = 3 };

void write_file(const uint8_t *bytes, size_t n) {
  FILE *f = fopen(path, "wb");
  check(f != nullptr);
  fwrite(bytes, 1, n, f);
  fclose(f);
}

// The bytes as the EEPROM's contents from byte 0; the metadata text must stay terminated inside its buffer.
void eeprom_contents(const uint8_t *bytes, size_t n) {
  hostos_retimer_eeprom_poke(0, 0, bytes, n);
  char meta[253];
  meta[252] = 0x5a;
  vega_mcu_eeprom_read_metadata(0, meta, 252);
  check(meta[251] == 0 && meta[252] == 0x5a);
  uint32_t calculated = 0, expected = 0;
  vega_mcu_eeprom_verify_with_checksum(0, 0, &calculated, &expected);
}

// The bytes as the debug-log area: filter, offset, length, then the text; the dump stays bounded.
void debug_log(const uint8_t *bytes, size_t n) {
  if (n < 12) return;
  FILE *sink = fopen("/dev/null", "w");
  check(sink != nullptr);
  ctx.print_file = sink;
  hostos_retimer_debug_log_set(0, phyfuzz::le32(bytes), phyfuzz::le32(bytes + 4), phyfuzz::le32(bytes + 8),
                               reinterpret_cast<const char *>(bytes + 12), n - 12, 0, 0);
  vega_mcu_debug_log_query_dump(0);
  ctx.print_file = nullptr;
  fclose(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > max_file_bytes) return 0;
  setup_once();
  phyfuzz::add_die(phyfuzz::fresh_die_cfg());

  const uint64_t t0 = hostos_clock_mono_ns();
  switch ((data[0] >> 1) & 3) {
    case reader_eeprom_file:
      write_file(data + 1, size - 1);
      vega_mcu_download_eeprom_from_file(0, path);
      break;
    case reader_eeprom_contents: eeprom_contents(data + 1, size - 1); break;
    case reader_debug_log: debug_log(data + 1, size - 1); break;
    default:
      write_file(data + 1, size - 1);
      vega_mcu_download_firmware_from_file(0, path, data[0] & 1);
      break;
  }
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  return 0;
}
