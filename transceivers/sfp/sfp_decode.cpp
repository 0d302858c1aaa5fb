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
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

void rec(xcvr_decoded_field *r, const char *name, const uint8_t *b, int n) {
  std::snprintf(r->name, sizeof r->name, "%s", name);
  r->raw[0] = '\0';
  xcvr_hex_bytes_to_string(b, n, r->raw);
}

}  // namespace

extern "C" {

int sfp_xcvr_decode_a2_02_eeprom(const sfp_tunable_state *s, uint8_t *u, xcvr_decoded_field *r) {
  return hostos::c_entry([&]() -> int {
    if (!s || !u || !r) return CERR_POSIX_EINVAL;
    put_le16(u + 109, s->first_freq_thz);
    put_le16(u + 111, s->first_freq_ghz);
    put_le16(u + 113, s->last_freq_thz);
    put_le16(u + 115, s->last_freq_ghz);
    put_le16(u + 118, s->channel);
    if (s->first_freq_thz == 0) return 0;
    static const struct {
      int rec, off;
      const char *name;
      bool thz;
    } kFreq[4] = {{19, 109, "laserFirstFrequencyTHz", true},
                  {20, 111, "laserFirstFrequencyGHz", false},
                  {21, 113, "laserLastFrequencyTHz", true},
                  {22, 115, "laserLastFrequencyGHz", false}};
    for (const auto &f : kFreq) {
      xcvr_decoded_field *x = &r[f.rec];
      rec(x, f.name, u + f.off, 2);
      const uint16_t v = le16(u + f.off);
      if (f.thz)
        std::snprintf(x->value, sizeof x->value, "%u THz", unsigned(v));
      else
        std::snprintf(x->value, sizeof x->value, "%u.%03u GHz", v / 10u, (v % 10u) * 100u);
    }
    rec(&r[24], "wavelengthChannel", u + 118, 2);
    std::snprintf(r[24].value, sizeof r[24].value, "%u %02x %02x", unsigned(le16(u + 118)), u[118], u[119]);
    return 0;
  });
}

int32_t sfp_xcvr_get_string(const uint8_t *img, uint32_t selector, char *text, int32_t size) {
  return hostos::c_entry([&]() -> int32_t {
    if (!img || !text) return CERR_POSIX_EINVAL;
    if (size > 0) std::memset(text, 0, size_t(size));
    if (selector > 6) return CERR_POSIX_EINVAL;
    // Source offset in A0h (identity) or, for the maker's fields, in A2h when the module has monitoring.
    // The standard's fields by their A0h offset; the maker's by their offset in the upper half of A0h or A2h.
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
