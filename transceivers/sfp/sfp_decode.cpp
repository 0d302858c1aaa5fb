// SFF-8472 decoders completing the status and inventory ones: tunable records, identity strings and the long
// status/control text.
#include <cstdio>
#include <cstring>

#include "sfp/sfp_decode.h"
#include "sfp_priv.h"
#include "xcvr_internal.h"

static_assert(sizeof(sfp_tunable_state) == 18 && offsetof(sfp_tunable_state, first_freq_thz) == 4 &&
              offsetof(sfp_tunable_state, last_freq_thz) == 8 && offsetof(sfp_tunable_state, channel) == 16);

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
    static const struct {
      uint32_t a0, a2;
      uint16_t width;
    } kSel[7] = {{20, 0, 16}, {40, 0, 16}, {68, 0, 16}, {128, 128, 10}, {192, 192, 20}, {138, 138, 10}, {148, 148, 4}};
    const auto &s = kSel[selector];
    if (size < int32_t(s.width) + 1) return CERR_POSIX_EINVAL;
    const bool maker = selector >= 3;
    const uint8_t *src = maker && sfp_xcvr_check_digital_monitoring(img) ? img + 256 + s.a2 : img + s.a0;
    return sfp_eeprom_get_n_trim_str(text, src, s.width);
  });
}

void sfp_id_operationStatusControl_to_long_string(uint16_t w, char *text, uint32_t size) {
  constexpr uint16_t kDataReadyBar = 0x0100;
  static const struct {
    uint16_t bit;
    const char *name;
  } kLines[7] = {{0x8000, "Tx Disable"}, {0x4000, "Soft Tx Disable"}, {0x1000, "Rx Rate Select"},
                 {0x0800, "Soft Rx Rate Select"}, {0x0400, "Tx Fault"}, {0x0200, "LOS"}, {kDataReadyBar, "Data Ready"}};
  // Data_Ready_Bar (0x0100) is set while data is not ready: "Data Ready" is set when the bit is clear.
  for (const auto &l : kLines) {
    const bool set = l.bit == kDataReadyBar ? !(w & l.bit) : (w & l.bit) != 0;
    xcvr::appendf(text, size, "%s: %s\n", l.name, set ? "Set" : "Clear");
  }
}

}  // extern "C"
