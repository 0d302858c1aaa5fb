// Image files from the input through open, program and compare against the simulated flash: plain and ".gz"
// (the input as the compressed file itself, or compressed here so the decompressed bytes are the input), short,
// empty, corrupt and oversized images. Every run must end with a clear result, the block idle and no temporary
// file left.
//
// Input: one control byte (bit 0 ".gz" name, bit 1 compress the rest, bit 2 compare instead of program, bit 3
// verify, bit 4 force, bits 5-6 device code), then the file's bytes.
#include <zlib.h>

#include <vector>

#include "fuzz/opticsmgr_fpd_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fpdfuzz::fresh();
  const uint8_t ctl = data[0];
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  const bool gz = (ctl & 1) != 0;
  const char *name = gz ? "image.bin.gz" : "image.bin";
  if (gz && (ctl & 2) != 0) {
    uLongf out = compressBound((uLong)n) + 64;
    std::vector<uint8_t> z(out);
    // A gzip stream of the body (windowBits 31).
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    s.next_in = const_cast<uint8_t *>(body);
    s.avail_in = (uInt)n;
    s.next_out = z.data();
    s.avail_out = (uInt)z.size();
    deflate(&s, Z_FINISH);
    const size_t zn = z.size() - s.avail_out;
    deflateEnd(&s);
    fpdfuzz::put_image(name, z.data(), zn);
  } else {
    fpdfuzz::put_image(name, body, n);
  }
  const uint32_t op = (ctl & 4) != 0 ? OPTICS_FLASH_OP_COMPARE : OPTICS_FLASH_OP_PROGRAM;
  const uint32_t flags = ((ctl & 8) != 0 ? OPTICS_FLASH_FLAG_VERIFY : 0) | ((ctl & 16) != 0 ? OPTICS_FLASH_FLAG_FORCE : 0);
  fpdfuzz::run((ctl >> 5) & 3, op, flags, name);
  return 0;
}
