// Fuzz target: the create reply, which the client library decodes for every created interface. Whatever arrives,
// decoding returns its code and the record frees; have_required tells whether the handle came, and says the
// same of our own re-encoding.
#include "fuzz/codec_decode_envelope_create/envelope_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  envfuzz::run(ENVFUZZ_OPS(vexl_icpe_ext_intf_create_reply_data), data, size, [](const auto &rec, const auto &again) {
    envfuzz::check(vexl_icpe_ext_intf_create_reply_data_have_required(&rec) ==
                   vexl_icpe_ext_intf_create_reply_data_have_required(&again));
    envfuzz::check(!vexl_icpe_ext_intf_create_reply_data_have_required(&rec) || rec.ifh == again.ifh);
  });
  return 0;
}
