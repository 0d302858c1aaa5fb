// Private to the transceiver libraries: the pieces each library wraps in its own exports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xcvr {

// Appends `piece` to the NUL-terminated text of `size` bytes, as much as fits. A full or unterminated text
// stays unchanged. Returns the characters appended.
size_t append(char *text, size_t size, const char *piece);
// printf-style append through an 80-byte scratch buffer (pieces are cut at 79 characters).
size_t appendf(char *text, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// dBm texts: `single` takes the logarithm in single precision (the SFP library's form).
void pwr_dbm_string(uint32_t power, char *text, uint32_t size, bool single);

}  // namespace xcvr

// Hex of a field's bytes into a decoded field's raw text ("%02x " each, the first 20 bytes).
void xcvr_hex_bytes_to_string(const uint8_t *bytes, int32_t count, char *dst);
