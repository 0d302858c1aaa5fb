// The one engine that prints a decoder row: the tables come from the trace catalogues (tracegen.py), each text
// already split into literal runs and conversions, so nothing parses a format while records are shown. The output
// is byte for byte what the C library's snprintf prints for the row's format with each word cast to the type its
// conversion expects; no word goes through C varargs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <arpa/inet.h>

#include "hostos/ltrace/ltrace.h"
#include "hostos/time/hostos_time.h"

namespace tracedump {

// How a word becomes what its conversion prints.
enum class key_kind : uint8_t {
  integer,  // the word itself, to a number conversion
  error,    // cerr_strerror of the low 32 bits
  ipv4,     // the low 32 bits as an address in network byte order, dotted
  text,     // the word is the address of the record's text (only words the id marks as strings)
  notext,   // a fixed text in place of a text the record cannot carry
  choice,   // one of two texts: the first when the whole word is 0
  table,    // a name by index
};

// Which bits of the word index a name table.
enum class index_rule : uint8_t { low32, low8, low8_minus1, low32_minus1 };

struct key {
  key_kind kind;
  index_rule rule;
  uint32_t count;            // table entries
  const char *const *names;  // table entries
  const char *first;         // table: the text past its entries (nullptr: "unknown(<index>)"); notext: the text;
                             // choice: the text for 0
  const char *second;        // choice: the text for any other word
  // ipv4: the dotted text of an address in network byte order. Only tables with an ipv4 key name it, so a
  // decoder without one imports no address formatting.
  const char *(*address)(uint32_t addr, char *buf, size_t size) = nullptr;
};

// The address formatter of ipv4 keys (the platform's inet_ntoa_r).
inline const char *ipv4_text(uint32_t addr, char *buf, size_t size) {
  in_addr a{};
  a.s_addr = addr;
  return inet_ntoa_r(a, buf, static_cast<socklen_t>(size));
}

enum : uint8_t { flag_alt = 1, flag_zero = 2 };

// One conversion of a row and the literal run before it.
struct op {
  uint16_t lit;       // bytes of literal text before the conversion
  char conv;          // 'd', 'u', 'x', 'p' or 's'
  bool wide;          // length l or z: the whole word; else the low 32 bits
  uint8_t flags;      // flag_alt, flag_zero
  uint8_t word;       // 0-6
  int8_t width;       // -1: none
  int8_t precision;   // -1: none
  const key *k;
};

struct row {
  uint64_t id;           // the whole id the row accepts
  const char *text;      // the literal runs, one after another
  const op *ops;
  uint16_t nops;
  uint16_t tail;         // bytes of literal text after the last conversion
  bool prints_nothing;   // a known point the decoder shows as nothing
};

inline constexpr size_t kKeyScratch = 32;

// The text a key gives for a word (not for `integer` or `text` keys); `scratch` holds it where it is built.
const char *key_text(const key &k, uint64_t word, char (&scratch)[kKeyScratch]);

// Prints a row with the record's seven word slots, as vsnprintf would: at most size - 1 characters and a NUL,
// nothing when size <= 0; the result is the length of the whole line (0 for a row that prints nothing).
// Allocates nothing and keeps nothing between calls.
int format_row(const row &r, const uint64_t words[7], char *out, int size);

// The decoder callbacks' contract over a looked-up row: -1 for no row (nothing written), else 0 after printing.
inline int decode_record(const row *r, const ltrace_show_record *rec, char *out, int size) {
  if (!r) return -1;
  format_row(*r, rec->words, out, size);
  return 0;
}

}  // namespace tracedump
