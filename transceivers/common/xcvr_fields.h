// Readings of the fields that every memory map builds the same way (SFF-8636, SFF-8472 and CMIS): identity
// texts, date codes, link lengths and the nominal rate. Each decoder record, show text, inventory record and
// exported helper that shows one of these fields reads it here, so that they all agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xcvr::field {

// What a byte outside printable ASCII (20h-7Eh) shows as inside a text field.
inline constexpr char kNotAscii = '?';

// A space-padded ASCII field of `width` bytes as text: a byte outside 20h-7Eh shows as kNotAscii, trailing blanks
// and NULs are padding, and an unprogrammed field (every byte FFh, or nothing but padding) reads empty. Blanks
// inside the field stay. Writes at most size - 1 characters, terminated; returns the characters written.
size_t ascii(const uint8_t *src, size_t width, char *out, size_t size);

// Appends the 8-byte date code (yymmdd and a two-character lot code) as "yy/mm/dd  lot code: ll", its characters
// read as ascii() reads them (padding shows blank); an unprogrammed code appends nothing.
void date_code(const uint8_t *date, char *text, size_t size);

// Appends a link length byte counted in `mult` units of `unit`: 255 says more than 254 units.
void length(uint8_t b, uint32_t mult, const char *unit, char *text, size_t size);
inline constexpr uint8_t kLengthBeyond = 0xFF;

// The nominal rate: byte `br` in units of 100 Mb/s, FFh meaning above 25.4 Gb/s with the rate in the baud-rate
// byte `baud` (units of 250 MBd; SFF-8636 byte 222, SFF-8472 byte 66). Appends nothing for 0, and only the lower
// bound when FFh comes without a baud rate.
inline constexpr uint8_t kRateSeeBaud = 0xFF;
void nominal_rate(uint8_t br, uint8_t baud, char *text, size_t size);
// The baud-rate byte alone (nothing for 0).
void baud_rate(uint8_t baud, char *text, size_t size);

}  // namespace xcvr::field
