// Value-to-text helpers shared by the transceiver libraries.
#include "xcvr/xcvr_helpers.h"

#include <safe_str_lib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "xcvr_fields.h"
#include "xcvr_internal.h"

// Turns raw module register values into text, floats and scaled integers. The text helpers mostly
// end in append(), directly or through appendf(), so they add to what the caller's terminated text
// already holds and drop what does not fit. The exported functions are thin layers over shared
// helpers for page dumps, bit tables and fixed-point words, and keep no state between calls.
static_assert(sizeof(xcvr_decoded_field) == XCVR_DECODED_FIELD_SIZE);
static_assert(offsetof(xcvr_decoded_field, value) == 33 && offsetof(xcvr_decoded_field, raw) == 194);
static_assert(sizeof(xcvr_decode_entry) == 16 && offsetof(xcvr_decode_entry, text) == 8);

namespace xcvr {

size_t append(char *text, size_t size, const char *piece) {
  if (!text || !piece || size == 0) return 0;
  size_t len = strnlen(text, size);
  // Stops a full text, and one without a NUL in its size bytes, before size - 1 - len could wrap
  // around.
  if (len >= size - 1) return 0;
  size_t n = strnlen(piece, size - 1 - len);
  std::memcpy(text + len, piece, n);
  text[len + n] = '\0';
  return n;
}

size_t appendf(char *text, size_t size, const char *fmt, ...) {
  char piece[80];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(piece, sizeof piece, fmt, ap);
  va_end(ap);
  // Only a negative result is an error; for a piece that is too long vsnprintf returns the full
  // length, and the cut piece is still appended.
  if (n < 0) return 0;
  return append(text, size, piece);
}

// power counts 0.1 uW: 10000 gives 1 mW, shown as " 1.00000 mW (0.00000 dBm)".
void pwr_dbm_string(uint32_t power, char *text, uint32_t size, bool single) {
  double mw = power * 0.0001;
  // Zero has no logarithm, so counts 0 and 1 both take the fixed text; 0.0001 mW is exactly -40
  // dBm.
  if (mw <= 0.0001) {
    append(text, size, " 0.000 mW (<-40.00 dBm)");
    return;
  }
  double dbm;
  if (single) {
    float f = static_cast<float>(mw);
    dbm = static_cast<float>(10.0f * log10f(f));
  } else {
    dbm = 10.0 * std::log10(mw);
  }
  appendf(text, size, " %0.5f mW (%2.5f dBm)", mw, dbm);
}

}  // namespace xcvr

using xcvr::append;
using xcvr::appendf;

namespace {

// Builds the rows of a page dump; `cat` appends one row.
template <typename Cat>
int32_t page_dump(const uint8_t *image, uint32_t start, char *text, int32_t size, uint32_t length, Cat cat) {
  if (!text) return CERR_POSIX_EINVAL;
  if (size <= 0) return 0;
  // Cleared before the image test, so that a null image leaves an empty text and still returns 0.
  std::memset(text, 0, static_cast<size_t>(size));
  if (!image) return 0;
  uint32_t dumped = 0;
  for (uint32_t row = 0; row < 8; ++row) {
    char line[81];
    int n = std::snprintf(line, sizeof line, "0x%04x: ", start + 16 * row);
    const uint8_t *p = image + start + 16 * row;
    // With a four-digit offset a row takes 59 characters: 8 for the offset, 50 for the bytes with
    // the extra colon, and the newline. A full page of eight rows is 472.
    for (int i = 0; i < 16 && n < int(sizeof line); ++i)
      n += std::snprintf(line + n, sizeof line - size_t(n), i == 7 ? "%02x : " : "%02x ", p[i]);
    if (n < int(sizeof line)) std::snprintf(line + n, sizeof line - size_t(n), "\n");
    cat(text, static_cast<size_t>(size), line);
    dumped += 16;
    // Tested after the row is written, so rows are whole and at least one appears: length 20 gives
    // two rows, length 0 gives one.
    if (dumped >= length) break;
  }
  return 0;
}

template <typename T>
void decode_bits(T field, char *text, uint32_t size, int32_t rows, const xcvr_decode_entry *table) {
  if (!table || rows < 1) return;
  // Rows are tested independently, so several can match, each leaving a trailing ", ". Field 05h
  // with rows 01h/01h "A" and 04h/04h "B" (mask/value) gives "A, B, ".
  for (int32_t i = 0; i < rows; ++i)
    if ((uint32_t(field) & table[i].mask) == table[i].value) appendf(text, size, "%s, ", table[i].text ? table[i].text : "");
}

// The high byte is the whole part and the low byte counts 1/256 upwards from it, also below zero:
// FF80h is -1 + 0.5 = -0.5 signed, and 255.5 unsigned.
float fixed_to_float(uint16_t word, bool is_signed) {
  int ip = is_signed ? int(int8_t(word >> 8)) : int(word >> 8);
  return static_cast<float>(ip + (word & 0xFF) * 0.00390625);
}

}  // namespace

extern "C" {

int32_t sfp_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text, int32_t size, uint32_t length) {
  return page_dump(image, start, text, size, length, [](char *t, size_t s, const char *l) { append(t, s, l); });
}

int32_t plug_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text, int32_t size, uint32_t length) {
  return page_dump(image, start, text, size, length, [](char *t, size_t s, const char *l) {
    size_t len = strnlen(t, s);
    // s is at least 1 here, because page_dump() returns before the first row for a size of zero or
    // less.
    if (len >= s - 1) return;
    // Bounded so that the safe append never has to refuse (which would clear the text).
    size_t n = strnlen(l, s - 1 - len);
    strncat_s(t, static_cast<rsize_t>(s), l, static_cast<rsize_t>(n));
  });
}

const char *sfp_eeprom_get_cmn_str_name(uint32_t selector) {
  static const char *const names[] = {"Vendor name", "Vendor p/n", "Vendor s/n", "CLEI",
                                      "PID",         "Part number", "Tarvo version"};
  return selector < sizeof names / sizeof names[0] ? names[selector] : "Unknown";
}

int32_t sfp_eeprom_get_n_trim_str(char *dst, const uint8_t *src, uint16_t width) {
  if (!dst || !src || width == 0) return CERR_POSIX_EINVAL;
  // Appended to what the caller passes (an empty text), which must have room for the width and the NUL.
  char *end = dst + std::strlen(dst);
  xcvr::field::ascii(src, width, end, size_t(width) + 1);
  return 0;
}

void xcvr_oui_to_string(const uint8_t *oui, char *text, uint32_t size) {
  if (!oui) return;
  appendf(text, size, "%02x.%02x.%02x", oui[0], oui[1], oui[2]);
}

void xcvr_decode_uint8_to_string(uint8_t field, char *text, uint32_t size, int32_t rows,
                                 const xcvr_decode_entry *table) {
  decode_bits(field, text, size, rows, table);
}
void xcvr_decode_uint16_to_string(uint16_t field, char *text, uint32_t size, int32_t rows,
                                  const xcvr_decode_entry *table) {
  decode_bits(field, text, size, rows, table);
}
void xcvr_decode_uint32_to_string(uint32_t field, char *text, uint32_t size, int32_t rows,
                                  const xcvr_decode_entry *table) {
  decode_bits(field, text, size, rows, table);
}

void xcvr_id_temp_to_string(int32_t temp, char *text, uint32_t size) {
  int32_t v = int16_t(uint16_t(temp));
  // Splitting the magnitude keeps the sign when the whole part is 0: FF80h is -128, which gives 0
  // and 128 * 1000 / 256 = 500, so "-0.500 C".
  uint32_t mag = uint32_t(v < 0 ? -v : v);
  appendf(text, size, "%s%u.%03u C", v < 0 ? "-" : "", mag >> 8, ((mag & 0xFF) * 1000) >> 8);
}

uint32_t xcvr_id_signed_fixed_point16_to_float(uint16_t word, float *out) {
  float f = word == 0x0100 ? 1.0f : fixed_to_float(word, true);
  if (out) *out = f;
  // The result is 1 just for the word 0100h (exactly 1.0) and 0 for other words; it does not
  // report success or failure.
  return word == 0x0100;
}

uint32_t xcvr_id_unsigned_fixed_point16_to_float(uint16_t word, float *out) {
  float f = word == 0x0100 ? 1.0f : fixed_to_float(word, false);
  if (out) *out = f;
  return word == 0x0100;
}

void xcvr_id_signed_fixed_point16_to_string(uint16_t word, char *text, uint32_t size) {
  if (word == 0x0100) {
    append(text, size, "1.000");
    return;
  }
  appendf(text, size, "%0.3f", double(fixed_to_float(word, true)));
}

void xcvr_id_unsigned_fixed_point16_to_string(uint16_t word, char *text, uint32_t size) {
  if (word == 0x0100) {
    append(text, size, "1.000");
    return;
  }
  appendf(text, size, "%0.3f", double(fixed_to_float(word, false)));
}

void xcvr_curr_bias_uint16_to_value(uint32_t bias, float *ma) {
  // bias counts 2 uA: 2500 gives 5.0 mA.
  if (ma) *ma = static_cast<float>((bias * 2) / 1000.0);
}

void xcvr_curr_bias_uint16_to_string(uint32_t bias, char *text, uint32_t size) {
  float ma;
  xcvr_curr_bias_uint16_to_value(bias, &ma);
  appendf(text, size, "%3.3f mAmps", double(ma));
}

void xcvr_voltage_to_value(uint32_t vcc, float *volts) {
  // vcc counts 100 uV: 33000 gives 3.3 V. The product is taken in 64 bits because a large 32-bit
  // vcc times 100 would wrap.
  if (volts) *volts = static_cast<float>((uint64_t(vcc) * 100) / 1000000.0);
}

void xcvr_voltage_to_string(uint32_t vcc, char *text, uint32_t size) {
  float v;
  xcvr_voltage_to_value(vcc, &v);
  appendf(text, size, "%1.3f Volt", double(v));
}

void xcvr_id_power_to_string(uint32_t power, char *text, uint32_t size) {
  appendf(text, size, "%u uWatt", power / 10);
}

void xcvr_pwr_uint16_to_dbm_value(uint32_t power, float *dbm) {
  if (!dbm) return;
  // Gives zero a finite value, the same -40 dBm that a count of 1 works out to.
  if (power == 0) {
    *dbm = -40.0f;
    return;
  }
  *dbm = 10.0f * log10f(static_cast<float>(power * 0.0001));
}

int32_t sfp_convert_temp_to_envmon(int32_t temp) {
  uint16_t w = uint16_t(temp);
  // Tenths of a degree: 1980h is 25 * 10 + 128 * 1000 / 25600 = 255, or 25.5 C. The fraction is
  // added to a signed whole part, so FF80h gives -10 + 5 = -5.
  return int32_t(int8_t(w >> 8)) * 10 + int32_t(((w & 0xFF) * 1000) / 25600);
}

// The division drops the remainder: 33000 (3.3 V) becomes 3300 mV. Likewise below, a bias of 2500
// becomes 5 mA and a power of 10000 becomes 1000 uW.
uint32_t sfp_convert_vcc_to_envmon(uint32_t vcc) { return vcc / 10; }
uint32_t sfp_convert_bias_to_envmon(uint32_t bias) { return bias / 500; }
uint32_t sfp_convert_pwr_to_envmon(uint32_t power) { return power / 10; }

}  // extern "C"

void xcvr_hex_bytes_to_string(const uint8_t *bytes, int32_t count, char *dst) {
  if (!dst || !bytes || count < 1) return;
  // dst must hold 65 bytes and be terminated already. Twenty bytes at three characters each take
  // 60, so from an empty text they all fit.
  for (int32_t i = 0; i < count && i < 20; ++i) appendf(dst, 65, "%02x ", bytes[i]);
}
