// Fuzz target: the create envelope as the interface manager's bytes reach it.
#include "fuzz/codec_decode_envelope_create/envelope_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  envfuzz::run(ENVFUZZ_OPS(vexl_icpe_ext_intf_create_data), data, size, [](const auto &, const auto &) {});
  return 0;
}
