// Flash control blocks built from the input through the block lookup, the busy check and the flash thread against
// the simulated flash, in a fresh run directory: names of any bytes (shell metacharacters, "..", "/", NULs) may
// reach only the image and dump directories, and nothing is ever executed.
//
// Input: records of device code (byte), operation code (byte), flags (byte), card index (byte), name length (byte,
// at most 300) and that many name bytes.
#include <unistd.h>

#include <string>

#include "fuzz/opticsmgr_fpd_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fpdfuzz::fresh();
  const uint8_t seed[16] = {0};
  fpdfuzz::put_image("seed.bin", seed, sizeof seed);
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  while (pos < size) {
    const uint32_t dev = next();
    const uint32_t op = next();
    const uint32_t flags = next();
    (void)next();  // card index: the block lookup takes no card
    size_t len = next();
    len = len > 300 ? 300 : len;
    std::string name(reinterpret_cast<const char *>(data + pos), pos + len <= size ? len : size - pos);
    pos += name.size();
    // The block of a code beyond the table is refused, and such a code always reads as busy.
    if (dev >= OPTICS_FPD_MAX_DEVICES) {
      if (optics_fpga_inst_get(1, dev) != nullptr || optics_fpga_flash_busy(1, dev, nullptr) != 1) abort();
      continue;
    }
    if (optics_fpga_flash_busy(1, dev, reinterpret_cast<void *>(1)) != 0) abort();
    // A whole-flash dump allocates the chip; keep the dump operations to the small simulated flash.
    fpdfuzz::run(dev, op & 15, flags, name.empty() && (op & 16) != 0 ? nullptr : name.c_str());
  }
  // Only the image, dump and temporary directories exist; no command ran ("touch X" and the like).
  char x[1024];
  if (hostos_path("X", x, sizeof x) == 0 && access(x, F_OK) == 0) abort();
  return 0;
}
