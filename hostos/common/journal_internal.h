// An append-only file of length-prefixed records that stand-ins of outside services keep in the run directory, so
// that what they hold outlives a killed process as the real service's state does. A record is a 4-byte
// little-endian length, then its body; a record a kill cut short is dropped at the next replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hostos::journal {

// `rec` holds 4 bytes of room for the length, then the body; the length is filled in and the record written whole.
// A failed write is reported on standard error under `who` (the stand-in goes on in memory); false then.
bool append(int fd, std::string &rec, const char *who);
// The same over `size` bytes at `rec` (4 of room, then the body), for a caller that must not allocate.
bool append(int fd, char *rec, size_t size, const char *who);

// Hands the body of every whole record from the start of `fd` (records shorter than `min_len` end the replay) to
// `on`, then cuts the file after the last whole record so later appends follow it. The number of records.
size_t replay(int fd, size_t min_len, const std::function<void(const uint8_t *, size_t)> &on, const char *who);

}  // namespace hostos::journal
