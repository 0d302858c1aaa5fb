// SFF-8636 decoders over random images: input bytes 0-1 give the text size (0-1024), the rest the image (any
// length up to 1024; the decoder's area is zero-padded, and held in a buffer of exactly its size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsfp/qsfp8636_decode.h"

namespace {

[[maybe_unused]] std::vector<uint8_t> area(const uint8_t *data, size_t size, size_t need) {
  std::vector<uint8_t> a(need, 0);
  if (size) std::memcpy(a.data(), data, size < need ? size : need);
  return a;
}

qsfp_port_hw_status_rec g_status;
qsfp_port_hw_info_rec g_info;
[[maybe_unused]] int hw_status(qsfp_port_ctx *, qsfp_port_hw_status_rec *r) {
  *r = g_status;
  return 0;
}
[[maybe_unused]] int hw_info(qsfp_port_ctx *, qsfp_port_hw_info_rec *r) {
  *r = g_info;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1026) return 0;
  uint32_t text_size = 0;
  if (size >= 2) text_size = ((uint32_t(data[0]) << 8) | data[1]) % 1025;
  (void)text_size;  // not every entry takes a text
  const uint8_t *img = size >= 2 ? data + 2 : data;
  const size_t img_size = size >= 2 ? size - 2 : 0;
#if FUZZ_ENTRY <= 4
  static const size_t counts[5] = {QSFP8636_STATUS_RECORDS, QSFP8636_ID_RECORDS, QSFP8636_TARVO_RECORDS,
                                   QSFP8636_THRESHOLD_RECORDS, QSFP28_STATUS_RECORDS};
  std::vector<xcvr_decoded_field> r(counts[FUZZ_ENTRY]);
  std::vector<uint8_t> a = area(img, img_size, 128);
#endif
#if FUZZ_ENTRY == 0
  qsfp8636_xcvr_decode_qsfp8636_status(a.data(), r.data());
#elif FUZZ_ENTRY == 1
  // The identity decoder reads upper page 00h (128-255) of the map: 128 bytes from its start.
  qsfp8636_xcvr_decode_qsfp8636_id(a.data(), r.data());
#elif FUZZ_ENTRY == 2
  qsfp8636_xcvr_decode_qsfp8636_tarvo_info(a.data(), r.data());
#elif FUZZ_ENTRY == 3
  qsfp8636_xcvr_decode_qsfp8636_threshold(a.data(), r.data());
#elif FUZZ_ENTRY == 4
  qsfp28_xcvr_decode_qsfp28_status(a.data(), r.data());
#elif FUZZ_ENTRY == 5
  qsfp_port_hw_status_rec s;
  std::memset(&s, 0, sizeof s);
  if (img_size) std::memcpy(&s, img, img_size < sizeof s ? img_size : sizeof s);
  for (int i = 0; i < 8; ++i) {  // the lane texts take finite monitor values only from the driver
    if (!(s.rx_power[i] > -1e6f && s.rx_power[i] < 1e6f)) s.rx_power[i] = -40.0f;
    if (!(s.tx_power[i] > -1e6f && s.tx_power[i] < 1e6f)) s.tx_power[i] = -40.0f;
    if (!(s.tx_bias[i] > -1e6f && s.tx_bias[i] < 1e6f)) s.tx_bias[i] = 0.0f;
  }
  auto *t = static_cast<qsfp8636_dom_lane_text *>(std::malloc(sizeof(qsfp8636_dom_lane_text)));
  qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(&s, t);
  std::free(t);
#else
  std::vector<uint8_t> image = area(img, img_size, QSFP8636_IMG_SIZE);
  qsfp_port_ctx port;
  std::memset(&port, 0, sizeof port);
  port.flat_mem = image[2] & 0x04;
  port.fvt.get_hw_status = hw_status;
  port.fvt.get_hw_info = hw_info;
  std::memset(&g_status, 0, sizeof g_status);
  g_status.module_kind = image[3];
  std::memset(&g_info, 0, sizeof g_info);
  std::memcpy(g_info.serial_no, image.data() + 196, sizeof g_info.serial_no);  // not terminated on purpose
  std::memcpy(g_info.date_code, image.data() + 212, sizeof g_info.date_code);
  // Exactly the size given, so a write past it shows.
  char *text = static_cast<char *>(std::malloc(text_size ? text_size : 1));
  qsfp_drv_qsfp8636_get_eeprom_str(&port, text, int32_t(text_size), image.data());
  std::free(text);
#endif
  return 0;
}
