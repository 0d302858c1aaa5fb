// The program whose precompiled standard headers the fuzz targets reuse (lc_add_fuzzer); it is never run.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
