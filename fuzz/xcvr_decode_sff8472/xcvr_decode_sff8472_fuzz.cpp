// SFF-8472 decoders over random images: input bytes 0-1 give the text size (0-1024), the rest the image (A0h
// then A2h, any length up to 1024; zero-padded, each area held in a buffer of exactly its size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sfp/sfp_decode.h"
#include "sfp/sfpdrv.h"

namespace {

// The copy is capped at need bytes and the rest stays zero. The size > from test also keeps size -
// from from wrapping, so an image that ends before from gives an all-zero area.
[[maybe_unused]] std::vector<uint8_t> area(const uint8_t *data, size_t size, size_t from, size_t need) {
  std::vector<uint8_t> a(need, 0);
  if (size > from) std::memcpy(a.data(), data + from, size - from < need ? size - from : need);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1026) return 0;
  // The static initialiser runs the library set-up once per process, on the first input that
  // passes the size check.
  static bool started = (sfp_xcvr_lib_init(), true);
  (void)started;
  uint32_t text_size = 0;
  // Big-endian, reduced to 0-1024: bytes 04 00 give 1024, 04 01 wrap to 0.
  if (size >= 2) text_size = ((uint32_t(data[0]) << 8) | data[1]) % 1025;
  (void)text_size;  // not every entry takes a text
  const uint8_t *img = size >= 2 ? data + 2 : data;
  const size_t n = size >= 2 ? size - 2 : 0;
  sfp_port_ctx port;
  std::memset(&port, 0, sizeof port);
  // The first image byte also picks the type, 513 to 768; an empty image gives 512.
  port.xcvr_type = n ? 513u + img[0] % 341u : 512u;
#if FUZZ_ENTRY == 0
  std::vector<uint8_t> a0 = area(img, n, 0, 256);
  std::vector<xcvr_decoded_field> r(SFP_ID_RECORDS);
  sfp_xcvr_decode_sfp_id(&port, a0.data(), r.data(), "");
#elif FUZZ_ENTRY == 1
  std::vector<uint8_t> a2 = area(img, n, 0, 128);
  std::vector<xcvr_decoded_field> r(SFP_STATUS_RECORDS);
  // No text buffer here, so the low bit of the text size serves as the last argument.
  sfp_xcvr_decode_sfp_status_str(a2.data(), r.data(), text_size & 1);
#elif FUZZ_ENTRY == 2
  std::vector<uint8_t> a2 = area(img, n, 0, 128);
  sfp_port_hw_status_rec rec;
  sfp_xcvr_decode_sfp_status(&port, a2.data(), &rec, text_size & 1);
#elif FUZZ_ENTRY == 3
  std::vector<uint8_t> u = area(img, n, 0, 128);
  std::vector<xcvr_decoded_field> r(SFP_NO_DDM_RECORDS);
  sfp_xcvr_decode_a0_no_ddm(u.data(), r.data());
#elif FUZZ_ENTRY == 4
  std::vector<uint8_t> u = area(img, n, 0, 128);
  std::vector<xcvr_decoded_field> r(SFP_USER_EEPROM_RECORDS);
  sfp_xcvr_decode_user_eeprom(u.data(), r.data());
#elif FUZZ_ENTRY == 5
  std::vector<uint8_t> st = area(img, n, 0, sizeof(sfp_tunable_state));
  // The page starts right after the state's bytes; a shorter image leaves it all zero.
  std::vector<uint8_t> u = area(img, n, sizeof(sfp_tunable_state), 128);
  sfp_tunable_state s;
  std::memcpy(&s, st.data(), sizeof s);
  std::vector<xcvr_decoded_field> r(SFP_USER_EEPROM_RECORDS);
  sfp_xcvr_decode_a2_02_eeprom(&s, u.data(), r.data());
#elif FUZZ_ENTRY == 6
  std::vector<uint8_t> image = area(img, n, 0, 512);
  // Size 0 still allocates one byte, while the decoder is told 0.
  char *text = static_cast<char *>(std::malloc(text_size ? text_size : 1));
  // The last image byte selects a value from 0 to 8.
  sfp_xcvr_get_string(image.data(), n ? img[n - 1] % 9 : 0, text, int32_t(text_size));
  std::free(text);
#elif FUZZ_ENTRY == 7
  char *text = static_cast<char *>(std::calloc(1, text_size ? text_size : 1));
  // The first two image bytes form a big-endian word, 12 34 giving 0x1234; fewer than two give 0.
  sfp_id_operationStatusControl_to_long_string(uint16_t(n >= 2 ? (img[0] << 8) | img[1] : 0), text, text_size);
  std::free(text);
#else
  std::vector<uint8_t> image = area(img, n, 0, 512);
  // The 512 bytes split at 256 and 384 into the context's three areas, which the decoder gets only
  // through port.
  std::memcpy(port.a0, image.data(), 256);
  std::memcpy(port.a2_lower, image.data() + 256, 128);
  std::memcpy(port.a2_upper, image.data() + 384, 128);
  char *text = static_cast<char *>(std::malloc(text_size ? text_size : 1));
  sfp_drv_sfp_get_eeprom_str(&port, text, text_size);
  std::free(text);
#endif
  return 0;
}
