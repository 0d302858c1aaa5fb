// SFF-8472 decoders completing the status and inventory ones: tunable records, identity strings and the long
// status/control text.
#include <cstdio>
#include <cstring>

#include "sfp/sfp_decode.h"
#include "sfp_priv.h"
#include "xcvr_internal.h"

static_assert(sizeof(sfp_tunable_state) == 18 && offsetof(sfp_tunable_state, first_freq_thz) == 4 &&
              offsetof(sfp_tunable_state, last_freq_thz) == 8 && offsetof(sfp_tunable_state, channel) == 16);

using namespace sfp;

namespace {

void put_le16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}
}  // namespace

extern "C" {

int sfp_xcvr_decode_a2_02_eeprom(const sfp_tunable_state *s, uint8_t *u, xcvr_decoded_field *r) {
  return hostos::c_entry([&]() -> int {
    if (!s || !u || !r) return CERR_POSIX_EINVAL;
    put_le16(u + maker::kTunableFirstThz, s->first_freq_thz);
    put_le16(u + maker::kTunableFirstGhz, s->first_freq_ghz);
    put_le16(u + maker::kTunableLastThz, s->last_freq_thz);
    put_le16(u + maker::kTunableLastGhz, s->last_freq_ghz);
    put_le16(u + maker::kTunableChannel, s->channel);
    if (s->first_freq_thz == 0) return 0;
    tunable_records(u, r);
    return 0;
  });
}

int32_t sfp_xcvr_get_string(const uint8_t *img, uint32_t selector, char *text, int32_t size) {
  return hostos::c_entry([&]() -> int32_t {
    if (!img || !text) return CERR_POSIX_EINVAL;
    if (size > 0) std::memset(text, 0, size_t(size));
    if (selector > 6) return CERR_POSIX_EINVAL;
    // The standard's fields by their A0h offset; the maker's in the upper half of A2h when the module has
    // monitoring, else of A0h.
    constexpr uint32_t kUp = m8472::kA0Upper;
    static const struct {
      uint32_t offset;
      uint16_t width;
      bool maker;
    } kSel[7] = {{m8472::kVendorName, m8472::kVendorNameLen, false},
                 {m8472::kVendorPn, m8472::kVendorPnLen, false},
                 {m8472::kVendorSn, m8472::kVendorSnLen, false},
                 {kUp + maker::kUpperClei, maker::kCleiLen, true},
                 {kUp + maker::kUpperPid, maker::kPidLen, true},
                 {kUp + maker::kUpperPartNumber, maker::kPartNumberLen, true},
                 {kUp + maker::kUpperVersion, maker::kVersionLen, true}};
    const auto &s = kSel[selector];
    if (size < int32_t(s.width) + 1) return CERR_POSIX_EINVAL;
    constexpr uint32_t kA2 = 256;  // A2h follows A0h in the image
    const uint8_t *src = s.maker && sfp_xcvr_check_digital_monitoring(img) ? img + kA2 + s.offset : img + s.offset;
    return sfp_eeprom_get_n_trim_str(text, src, s.width);
  });
}

void sfp_id_operationStatusControl_to_long_string(uint16_t w, char *text, uint32_t size) {
  // The word's high byte is the status/control byte.
  const uint8_t status_control = uint8_t(w >> 8);
  for (const StateBit &b : kStateBits)
    xcvr::appendf(text, size, "%s: %s\n", b.line, state_set(b, status_control) ? "Set" : "Clear");
}

}  // extern "C"
