// The decoder engine against the C library: every row of every family, printed by the engine and by the
// reference decoder (one snprintf per row with the format translated and each word cast), byte for byte at
// every size; then lines worked out by hand, the decoder callbacks' contract, and the tables' constant data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "tdfix_decoder.h"
#include "tdfix_tp.h"
#include "tracedump_families.h"
#include "tracedump_format.h"

namespace {

namespace fix = tdfix::tp::decoder;
using tracedump::families::family;

// The high half is 1 and the low half 5, so a conversion that reads 32 bits prints 5 and one that
// reads the whole word prints 4294967301; a wrong width shows in the text.
constexpr uint64_t kTwo32Plus5 = (uint64_t{1} << 32) + 5;
constexpr uint64_t kEdgeWords[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, kTwo32Plus5, ~uint64_t{0}};

// The tables are constant data: a copy of a row and its lookup are evaluated by the compiler.
constinit tracedump::row kConstantRow = fix::rows[1];
// A lookup takes the whole id: the point in the low bits, the word count from bit 32 and the text
// mask from bit 40. 0x700000002 is point 2 with seven words and has a row; 0x600000002 differs in
// the count alone and has none.
static_assert(fix::find(0x700000002ull) == &fix::rows[1]);
static_assert(fix::find(0x600000002ull) == nullptr && fix::find(0xfull) == nullptr && fix::find(0) == nullptr);
static_assert(fix::rows[6].ops[0].k->names[2][0] == 'A');

// The words of one record: text words (those the id marks below its count) point at texts of their own.
struct record_words {
  // A marked word is the address of the matching string in texts, so a copy of this struct would
  // still point at the strings of its source.
  uint64_t words[7];
  std::vector<std::string> texts;

  // Without rng, marked word k gets k * 7 characters, so word 0 is the empty text and word 6 has
  // 42; with rng, a text has 0 to 200 printable characters. Words that are unmarked, or at or past
  // the count, keep their raw number.
  record_words(uint64_t id, const uint64_t (&raw)[7], std::mt19937_64 *rng) : texts(7) {
    const unsigned count = LTRACE_ID_COUNT(id) < 7 ? LTRACE_ID_COUNT(id) : 7;
    for (unsigned k = 0; k < 7; ++k) {
      words[k] = raw[k];
      if (k >= count || !((LTRACE_ID_STRMASK(id) >> k) & 1)) continue;
      const size_t len = rng ? (*rng)() % 201 : k * 7;
      for (size_t i = 0; i < len; ++i) texts[k].push_back(static_cast<char>(' ' + (rng ? (*rng)() % 95 : i % 95)));
      // The address is taken after the last push_back, because a growing string may move its
      // characters.
      words[k] = reinterpret_cast<uintptr_t>(texts[k].c_str());
    }
  }
};

// Prints into a heap buffer of exactly `size` bytes (the sanitizer sees any write past it); the bytes and result.
struct printed {
  int result;
  std::string bytes;
};

// A size of zero or less hands over a null pointer, while one byte is still allocated so that
// there is something to compare. The fill is the same for both decoders, so equal bytes mean the
// same writes and the same bytes left alone.
template <typename Print>
printed into_exact(int size, Print print) {
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  std::unique_ptr<char[]> buf(new char[n ? n : 1]);
  std::memset(buf.get(), 0x5a, n ? n : 1);
  const int r = print(n ? buf.get() : nullptr, size);
  return {r, std::string(buf.get(), n ? n : 1)};
}

// The reference's run at 4096 gives the full length, and the sizes around it test the terminator:
// at len the last character gives way to the NUL, at len + 1 the line just fits. A row that prints
// nothing has len 0, which makes len - 1 a negative size as well.
void expect_same_at_every_size(const family &f, const tracedump::row &row, const record_words &w) {
  const printed whole = into_exact(4096, [&](char *out, int size) { return f.reference(row.id, w.words, out, size); });
  ASSERT_GE(whole.result, 0) << f.name << " id 0x" << std::hex << row.id;
  const int len = whole.result;
  for (int size : {0, 1, 2, len - 1, len, len + 1, 4096, -1}) {
    if (size < -1) continue;
    const printed ours = into_exact(size, [&](char *out, int s) { return tracedump::format_row(row, w.words, out, s); });
    const printed ref = into_exact(size, [&](char *out, int s) {
      return size < 0 ? (row.prints_nothing ? 0 : len) : f.reference(row.id, w.words, out, s);  // snprintf takes no negative size
    });
    ASSERT_EQ(ref.result, ours.result) << f.name << " id 0x" << std::hex << row.id << std::dec << " size " << size;
    ASSERT_EQ(ref.bytes, ours.bytes) << f.name << " id 0x" << std::hex << row.id << std::dec << " size " << size;
  }
}

TEST(TraceFormat, EveryRowPrintsAsTheCLibraryAtEverySize) {
  // A fixed seed gives the same words on every run, so a failure can be repeated. Odd rounds use
  // full 64-bit numbers; even rounds shift them right by 0 to 63 bits.
  std::mt19937_64 rng(20261217);
  for (const family &f : tracedump::families::all()) {
    // A family without rows would otherwise pass with nothing compared.
    ASSERT_FALSE(f.rows.empty()) << f.name;
    for (const tracedump::row &row : f.rows) {
      for (uint64_t v : kEdgeWords) {
        const uint64_t raw[7] = {v, v, v, v, v, v, v};
        expect_same_at_every_size(f, row, record_words(row.id, raw, nullptr));
      }
      for (int round = 0; round < 64; ++round) {
        uint64_t raw[7];
        for (uint64_t &x : raw) x = round % 2 ? rng() : rng() >> (rng() % 64);  // long and short numbers alike
        expect_same_at_every_size(f, row, record_words(row.id, raw, &rng));
      }
    }
  }
}

struct by_hand {
  const char *what;
  uint64_t id;
  // Words left out of an entry are zero. An address word is read low byte first: 0x0100a8c0 holds
  // c0, a8, 00, 01 and prints as 192.168.0.1.
  uint64_t words[7];
  const char *line;
};

// Lines worked out from the words; texts are given as 0 here and filled in by the test.
const by_hand kByHand[] = {
    {"%d of 2^32+5 is 5, low-32 forms", 0x700000002ull, {kTwo32Plus5, kTwo32Plus5, kTwo32Plus5, kTwo32Plus5,
     kTwo32Plus5, kTwo32Plus5, kTwo32Plus5}, "TP2,fix_ints,5,5,5,0x5,05,0005,00000005\n"},
    {"%d of 0xFFFFFFFF is -1", 0x700000002ull, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
     0xffffffff, 0xffffffff}, "TP2,fix_ints,-1,4294967295,ffffffff,0xffffffff,ffffffff,ffffffff,ffffffff\n"},
    {"%#x of 0 is 0", 0x700000002ull, {0, 0, 0, 0, 0, 0, 0}, "TP2,fix_ints,0,0,0,0,00,0000,00000000\n"},
    {"0x%xz, I flag, %zu of 2^32+5", 0x700000003ull, {0x12, 0x12, 0x12, 0x12, kTwo32Plus5, kTwo32Plus5, ~uint64_t{0}},
     "TP3,fix_ints,12,18,12,0x12z,4294967301,100000005,-1\n"},
    {"whole-word forms", 0x700000004ull, {~uint64_t{0}, kTwo32Plus5, 0x1234, 0x12, 0, 0, 0xab},
     "TP4,fix_wide,18446744073709551615,100000005,0x00001234,0012,0x0,0,ab\n"},
    {"%p of 0 is (nil)", 0x300000005ull, {0, 0xdeadbeef, ~uint64_t{0}}, "TP5,fix_ptr,(nil),ptr,0x0xdeadbeef,-1\n"},
    {"two addresses apart", 0x400000006ull, {0x0100a8c0, 0x0a000001, kTwo32Plus5, 0x100000000ull + 22},
     "TP6,fix_addr,PI peer_ip,192.168.0.1,PD peer_ip,1.0.0.10,rc,5,Invalid argument\n"},
    {"names by each index rule", 0x400000007ull, {0x100000002ull, 0x101, 0x102, 0},
     "TP7,fix_names,objtype AC,Failed to retrieve entry,ERP,Invalid VOQ_OPER\n"},
    {"defaults past each table", 0x400000007ull, {3, 0x102, 6, 4},
     "TP7,fix_names,objtype UNKNOWN,Trace invalid,None,VOQ_RESET\n"},
    {"unknown(index) past each table", 0x400000008ull, {5, 0x1ff, 0, 3},
     "TP8,fix_names,unknown(5),unknown(255),unknown(4294967295),unknown(2)\n"},
    {"choice on the whole word, text, placeholder", 0x20300000009ull, {0x100000000ull, 0, 0x1234},
     "TP9,fix_text,state,Enabled,name,eth0,label,<no text>\n"},
    {"a word twice, out of order and past the count", 0x20000000aull, {22, 0x10, 0, 0, 0, 7},
     "TP10,fix_order,16,again,10,Invalid argument,past,7\n"},
    {"blank and two newlines", 0x20000000bull, {3, 0x100000001ull}, "TP11,bundle_lag_tbl_update - LAG Table "
     "Entries:,3,active,1 \n\n"},
    {"empty field", 0x20000000dull, {0x04030201, 9}, "TP13,fix_empty,ip_addr,1.2.3.4,,trans_id,9\n"},
};

ltrace_show_record record_of(uint64_t id, const uint64_t (&words)[7]) {
  ltrace_show_record r{};
  r.id = id;
  std::memcpy(r.words, words, sizeof r.words);
  return r;
}

// These tests need the fixture family to stay first in the list.
const family &fixture() { return tracedump::families::all()[0]; }

TEST(TraceFormat, LinesWorkedOutByHand) {
  for (const by_hand &c : kByHand) {
    SCOPED_TRACE(c.what);
    uint64_t words[7];
    std::memcpy(words, c.words, sizeof words);
    // The mask in this id marks word 1 alone. Word 2 holds 0x1234 unmarked, so it must print as
    // the placeholder and not be followed as an address.
    if (c.id == 0x20300000009ull) words[1] = reinterpret_cast<uintptr_t>("eth0");
    const ltrace_show_record rec = record_of(c.id, words);
    char out[256];
    ASSERT_EQ(0, fixture().decode(&rec, nullptr, out, sizeof out));
    EXPECT_STREQ(c.line, out);
    // The engine returns the line's length where the callback returns 0 for success. The lookup is
    // dereferenced unchecked, so every id in the table needs a row.
    EXPECT_EQ(static_cast<int>(std::strlen(c.line)), tracedump::format_row(*fix::find(c.id), words, out, 256));
  }
}

// The result is the full length, 28 here, whatever the size, as with snprintf. Size 8 stores seven
// characters and the NUL, size 1 the NUL alone, and size 0 or -5 leaves the buffer as it was.
TEST(TraceFormat, SizesBoundTheLineAndTheResultIsItsLength) {
  const uint64_t words[7] = {kTwo32Plus5};
  const tracedump::row &tp1 = *fix::find(0x1ull);
  const std::string line = "TP1,fix_none,pd ltrace init\n";
  struct {
    int size;
    std::string bytes;  // what the buffer of 8 holds after the call
  } const cases[] = {
      {0, std::string(8, '#')},
      {-5, std::string(8, '#')},
      {1, std::string(1, '\0') + std::string(7, '#')},
      {2, std::string("T\0######", 8)},
      {8, std::string("TP1,fix\0", 8)},
  };
  for (const auto &c : cases) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(static_cast<int>(line.size()), tracedump::format_row(tp1, words, out, c.size)) << c.size;
    EXPECT_EQ(c.bytes, std::string(out, sizeof out)) << c.size;
  }
}

// A result of 0 does not imply a line: the row that prints nothing is accepted and leaves the
// buffer alone, while an id without a row gets -1. Words 1 to 7 are no addresses, so a refused id
// must not have its texts read.
TEST(TraceFormat, DecoderAnswersOnlyTheWholeId) {
  const uint64_t words[7] = {1, 2, 3, 4, 5, 6, 7};
  struct {
    const char *what;
    uint64_t id;
    int result;
    bool writes;
  } const cases[] = {
      {"a row", 0x700000002ull, 0, true},
      {"its count minus one", 0x600000002ull, -1, false},
      {"its count plus one", 0x800000002ull, -1, false},
      {"a mask bit added", 0x10700000002ull, -1, false},
      {"the text row's mask cleared", 0x300000009ull, -1, false},
      {"prints nothing", 0xeull, 0, false},
      {"writer only", 0x10000000full, -1, false},
      {"no decoder half yet", 0x100000010ull, -1, false},
      {"no such point", 0x100000063ull, -1, false},
      {"point 0", 0, -1, false},
  };
  for (const auto &c : cases) {
    const ltrace_show_record rec = record_of(c.id, words);
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c.result, fixture().decode(&rec, nullptr, out, sizeof out)) << c.what;
    EXPECT_EQ(c.writes, out[0] != '#') << c.what;
  }
}

// Records as the library hands them over: written by the writer (texts copied into the buffer), read back.
class LibraryRecords : public lctest::HostosTest {};

TEST_F(LibraryRecords, DecodeAsWritten) {
  ltrace_handle_t h = nullptr;
  ASSERT_EQ(0, ltrace_init2("tracedump/fixture", 64, 0, 16, 0, 0, &h));
  _lstrace(h, tdfix::tp::texts, uint64_t{0}, "HundredGigE0/0/0/1", uint64_t{7});
  _lstrace(h, tdfix::tp::two_texts, "", kTwo32Plus5, "second");
  _ltrace_4(h, tdfix::tp::addresses, 0x0100a8c0, 0x0a000001, 0xffffffff, 22);
  _ltrace(h, tdfix::tp::quiet);
  _ltrace_1(h, tdfix::tp::writer_only, 3);
  ltrace_close(h);

  std::vector<std::pair<int, std::string>> lines;
  ASSERT_EQ(0, ltrace_ctl_records("tracedump/fixture", [](const ltrace_show_record *r, void *ctx) {
    // The preset text shows whether the callback wrote: the quiet point gives 0 and the
    // writer-only point -1, both with this text still in place.
    char out[128] = "untouched";
    const int rc = fixture().decode(r, nullptr, out, sizeof out);
    static_cast<std::vector<std::pair<int, std::string>> *>(ctx)->emplace_back(rc, out);
    return 0;
  }, &lines));
  const std::vector<std::pair<int, std::string>> want = {
      {0, "TP9,fix_text,state,Disabled,name,HundredGigE0/0/0/1,label,<no text>\n"},
      {0, "TP17,fix_texts,,4294967301,second\n"},
      {0, "TP6,fix_addr,PI peer_ip,192.168.0.1,PD peer_ip,1.0.0.10,rc,-1,Invalid argument\n"},
      {0, "untouched"},
      {-1, "untouched"},
  };
  EXPECT_EQ(want, lines);
}

}  // namespace
