// QSFP-DD decoders over random images: input bytes 0-1 give the text size (0-1024), the rest the image (any
// length up to 1024; each page is zero-padded and held in a buffer of exactly its size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsfp/qsfpcmis_decode.h"

namespace {

std::vector<uint8_t> area(const uint8_t *data, size_t size, size_t offset, size_t need) {
  std::vector<uint8_t> a(need, 0);
  if (size > offset) std::memcpy(a.data(), data + offset, size - offset < need ? size - offset : need);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1026) return 0;
  uint32_t text_size = 0;
  if (size >= 2) text_size = ((uint32_t(data[0]) << 8) | data[1]) % 1025;
  const uint8_t *img = size >= 2 ? data + 2 : data;
  const size_t img_size = size >= 2 ? size - 2 : 0;
  qsfp_port_ctx port;
  std::memset(&port, 0, sizeof port);
  std::vector<uint8_t> lower = area(img, img_size, 0, 128);
  port.flat_mem = lower[2] & 0x80;
#if FUZZ_ENTRY <= 4
  (void)text_size;
  std::vector<xcvr_decoded_field> r(QSFPDD_CHNL_RECORDS);
  std::vector<uint8_t> page = area(img, img_size, 128, 128);
#endif
#if FUZZ_ENTRY == 0
  qsfpdd_xcvr_decode_status(lower.data(), r.data(), &port);
#elif FUZZ_ENTRY == 1
  qsfpdd_xcvr_decode_id(lower.data(), page.data(), r.data());
#elif FUZZ_ENTRY == 2
  qsfpdd_xcvr_decode_tarvo_info(page.data(), r.data());
#elif FUZZ_ENTRY == 3
  qsfpdd_xcvr_decode_threshold(page.data(), r.data());
#elif FUZZ_ENTRY == 4
  qsfpdd_xcvr_decode_chnl_interrupt(page.data(), r.data());
#else
  // Exactly the size given, so a write past it shows.
  char *text = static_cast<char *>(std::malloc(text_size ? text_size : 1));
#if FUZZ_ENTRY == 5
  std::vector<uint8_t> upper0 = area(img, img_size, 128, 128);
  qsfp_drv_qsfpdd_get_eeprom_str(&port, text, int32_t(text_size), lower.data(), upper0.data());
#else
  std::vector<uint8_t> image = area(img, img_size, 0, QSFPDD_IMG_SIZE);
  qsfp_drv_op_qsfpdd_get_eeprom_str(&port, text, int32_t(text_size), image.data());
#endif
  std::free(text);
#endif
  return 0;
}
