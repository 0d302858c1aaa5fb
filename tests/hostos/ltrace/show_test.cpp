// The trace-show library as the three decoders call it, and what it does with bad options and bad buffers.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "ltrace_test_util.h"

namespace {

using lttest::show;

using ShowTest = lttest::BufferTest;

// ---- The QoS plug-in's entry, as its Part describes it: both flags, optind = 1, own letters alone. ----

bool g_show_events, g_show_errors;

// The category is the 6-bit field at bit 24, less one. Field 2 gives c = 1, whose bit is set in
// the second mask, so the record needs g_show_errors. Returning -1 drops a record, 0 keeps it.
int qos_filter(const ltrace_show_record *r) {
  const uint8_t c = (uint8_t)((((uint32_t)r->id & 0x3f000000u) - 0x01000000u) >> 24);
  // Field 0 wraps round to 255 here and is dropped, as are fields above 48; this also bounds the
  // shifts below.
  if (c > 47) return -1;
  if ((0x555154455555ull >> c) & 1) return g_show_events ? 0 : -1;
  if ((0xaaa2a88aaaaaull >> c) & 1) return g_show_errors ? 0 : -1;
  return -1;
}

int qos_decode(const ltrace_show_record *r, void *, char *out, int size) {
  // The same category as in qos_filter: even ones are labelled INT, odd ones INT-ERR.
  const unsigned c = (((uint32_t)r->id >> 24) & 0x3f) - 1;
  snprintf(out, (size_t)size, "%s: point %u word0 %lu", c % 2 ? "INT-ERR" : "INT", (unsigned)(r->id & 0xffffff),
           (unsigned long)r->words[0]);
  return 0;
}

// Scans the command line twice: first here, with the common and own letters joined, to set the two
// flags that qos_filter reads, then inside show with the own letters alone. The result is show's
// return code.
int qos_main(int argc, char **argv, std::string *out) {
  // The flags are globals, so without this reset a call would inherit the choices of the previous
  // one.
  g_show_events = g_show_errors = false;
  const char *common = ltrace_options();
  // Room for both strings and the NUL: with "f:i:n:t" and "AEI" that is 7 + 3 + 1 = 11 bytes.
  size_t len = (common ? strlen(common) : 0) + strlen("AEI") + 1;
  char *opts = static_cast<char *>(calloc(1, len));
  snprintf(opts, len, "%s%s", common ? common : "", "AEI");
  // The scan position is global and stands at the end after a full scan; a second call would see
  // no options if it did not start at 1 again.
  optind = 1;
  opterr = 0;
  int c;
  while ((c = _getopt(argc, argv, opts)) != -1) {
    if (c == 'A') g_show_events = g_show_errors = true;
    if (c == 'E') g_show_errors = true;
    if (c == 'I') g_show_events = true;
  }
  free(opts);
  int rc = 0;
  // Built from argc, so the closing null pointer is left out; show adds its own.
  std::vector<std::string> args(argv, argv + argc);
  *out = show(args, "AEI", qos_filter, qos_decode, {"qos_ea/errors", "qos_ea/int_evts"}, &rc);
  return rc;
}

TEST_F(ShowTest, QosEntryCalledRepeatedlyInOneProcessSeesEachCommandLine) {
  ltrace_handle_t errs = open("qos_ea/errors"), evts = open("qos_ea/int_evts");
  // The id carries the word count from bit 32, here 1, then the category field and the point in
  // the low 24 bits.
  _ltrace_1(errs, (1ull << 32) | (2u << 24) | 5, 1);  // category 1 (INT-ERR)
  // Sets the two records 1 ms apart, so that their times cannot tie.
  hostos_clock_advance_ms(1);
  _ltrace_1(evts, (1ull << 32) | (1u << 24) | 6, 2);  // category 0 (INT)

  struct Case {
    std::vector<std::string> args;
    // Across the cases an option's value is given both apart and attached, and flags both singly
    // and grouped. In the last one both records pass the filter, and -n 1 keeps the later of the
    // two, so the count spans the buffers rather than applying to each.
    const char *want;
  } cases[] = {
      {{"show_ltrace", "-i", "0/1/CPU0", "-E"}, "INT-ERR: point 5 word0 1\n"},
      {{"show_ltrace", "-I", "-i0/1/CPU0"}, "INT: point 6 word0 2\n"},
      {{"show_ltrace", "-A"}, "INT-ERR: point 5 word0 1\nINT: point 6 word0 2\n"},
      {{"show_ltrace", "-IE", "-n", "1"}, "INT: point 6 word0 2\n"},
  };
  for (const auto &c : cases) {
    // A fresh writable copy for each case, as qos_main needs char pointers and a null after the
    // last one.
    std::vector<std::string> a = c.args;
    std::vector<char *> argv;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string out;
    EXPECT_EQ(qos_main((int)a.size(), argv.data(), &out), 0);
    EXPECT_EQ(out, c.want) << c.args[1];
  }
}

TEST_F(ShowTest, CommonOptionsJoinWithEachCallersLetters) {
  const std::string common = ltrace_options();
  EXPECT_EQ(common, "f:i:n:t");  // a buffer file, the line-card location, a record count, times
  // A shared letter would make an option mean two things once the strings are joined, so the
  // caller's letters must stay clear of the common ones.
  for (const char *own : {"AEI", "EV", "TCREUV0123456789"})
    for (char c : std::string(own)) EXPECT_EQ(common.find(c), std::string::npos) << "letter " << c << " taken";

  ltrace_handle_t ev = open("ether_ea/event"), err = open("ether_ea/error");
  // Two words, numbers 0xa and 0xb, at point 81; test_decode prints them as "P81 a,b".
  _ltrace_2(ev, (2ull << 32) | 81, 0xa, 0xb);
  hostos_clock_advance_ms(1);
  _ltrace_1(err, (1ull << 32) | 90, 0xc);

  // The VLAN program hands over the joined string; the L2 program the bare letters.
  char joined[64];
  // Gives "f:i:n:tEV", in which the common letters reach the library a second time; the result
  // must be the same as with bare letters.
  snprintf(joined, sizeof joined, "%s%s", common.c_str(), "EV");
  struct Case {
    std::vector<std::string> args;
    const char *own;
  } cases[] = {
      {{"ethtracedump", "-i", "0/0/CPU0", "-V", "-E"}, joined},
      {{"l2tracedump", "-i0/1/CPU0", "-3", "-R", "-E"}, "TCREUV0123456789"},
      {{"show_ltrace", "-A", "-i", "0/RP0/CPU0"}, "AEI"},
  };
  // The location and the callers' own flags must be accepted but change nothing: with a null
  // filter every case prints both records.
  for (const auto &c : cases) {
    int rc = -1;
    std::string out = show(c.args, c.own, nullptr, lttest::test_decode, {"ether_ea/event", "ether_ea/error"}, &rc);
    EXPECT_EQ(rc, 0) << c.args[0];
    EXPECT_EQ(out, "P81 a,b\nP90 c\n") << c.args[0];
  }
}

TEST_F(ShowTest, ValuesOfTheCallersOwnOptionsAreNotTakenForOptions) {
  ltrace_handle_t h = open("a/b");
  // The words are 0, 1 and 2, so keeping one record must leave the last, "P1 2".
  for (uint64_t i = 0; i < 3; ++i) _ltrace_1(h, (1ull << 32) | 1, i);
  int rc = -1;
  // "-t" is the value of -x here, so no time prefix; "-n 1" is ours.
  std::string out = show({"prog", "-x", "-t", "-n", "1"}, "x:", nullptr, lttest::test_decode, {"a/b"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "P1 2\n");
}

TEST_F(ShowTest, TimePrefixAndRecordCount) {
  // The nanosecond part is 123456789, and the prefix shows microseconds, cut and not rounded:
  // .123456.
  hostos_clock_set_wall_ns(1700000000123456789ull);
  ltrace_handle_t h = open("a/b");
  for (uint64_t i = 0; i < 5; ++i) _ltrace_1(h, (1ull << 32) | 1, i);
  int rc = -1;
  std::string out = show({"prog", "-t", "-n", "2"}, "", nullptr, lttest::test_decode, {"a/b"}, &rc);
  EXPECT_EQ(rc, 0);
  // regex_match covers the whole text, so exactly two lines must be there. The date and hour are
  // checked by shape alone, and the words must be 3 or 4, the last two of the five records.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.123456 P1 [34]\n){2})"))) << out;
}

TEST_F(ShowTest, BadCommonOptionsAreRefusedBeforeAnythingIsShown) {
  ltrace_handle_t h = open("a/b");
  _ltrace(h, 1);
  // For -n: zero, not a number, negative, value absent, and too large for an integer type. For -i:
  // value absent, a space inside, and empty.
  const std::vector<std::vector<std::string>> bad = {
      {"p", "-n", "0"}, {"p", "-n", "x"}, {"p", "-n", "-3"}, {"p", "-n"},
      {"p", "-i"},      {"p", "-i", "0/1 CPU0"}, {"p", "-i", ""}, {"p", "-n", "99999999999999999999999"},
  };
  for (const auto &args : bad) {
    // Starts at 0 so that EINVAL can only come from the call.
    int rc = 0;
    testing::internal::CaptureStderr();
    std::string out = show(args, "EV", nullptr, lttest::test_decode, {"a/b"}, &rc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, EINVAL) << args.back();
    // The buffer holds one record, so empty output shows that the options were checked before any
    // printing.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(err.empty());
  }
  // The options are fine here; the null decoder alone causes the refusal.
  int rc = 0;
  show({"p"}, "EV", nullptr, nullptr, {"a/b"}, &rc);
  EXPECT_EQ(rc, EINVAL);  // no decoder
}

// Decodes even points; returns 0 without writing for odd points below 100; -1 above; the longest possible line
// for point 42.
int picky_decode(const ltrace_show_record *r, void *ctx, char *out, int size) {
  const uint32_t p = (uint32_t)r->id;
  if (p >= 100) return -1;
  if (p % 2) return 0;
  if (p == 42) {
    memset(out, 'z', (size_t)size);  // not terminated: the library must still print a bounded line
    return 0;
  }
  // ctx is the name of the buffer the record came from. The text ends in its own newline, unlike
  // that of test_decode, yet the output has one newline per record either way.
  snprintf(out, (size_t)size, "%s point %u\n", static_cast<const char *>(ctx), p);
  return 0;
}

// Compares only the low 32 bits, the point, and ignores word count and string mask.
int skip_point_4(const ltrace_show_record *r) { return (uint32_t)r->id == 4 ? -1 : 0; }

TEST_F(ShowTest, DecoderAndFilterResultsDecideWhatIsPrinted) {
  ltrace_handle_t h = open("x/events");
  // These ids have a zero word count, so a record is its point alone.
  _ltrace(h, 2);
  _ltrace(h, 3);  // decoded to nothing, and the text of point 2 must not come back
  _ltrace(h, 4);  // filtered
  // Bit 40 marks word 0 as text, and 2 at bit 32 is the word count. With point 500 (0x1f4) the id
  // is 0x00000102000001f4, which the raw line prints in full, followed by the quoted text and the
  // number in hex.
  _lstrace(h, (1ull << 40) | (2ull << 32) | 500, "eth0", (uint64_t)0x2a);  // unknown: raw
  _ltrace(h, 6);
  _ltrace(h, 42);
  int rc = -1;
  std::string out = show({"p"}, "", skip_point_4, picky_decode, {"x/events"}, &rc);
  EXPECT_EQ(rc, 0);
  // Three lines for six records: point 3 decodes to nothing, point 4 is filtered, and the line of
  // point 42 is checked apart because its length depends on the library's buffer.
  const std::string head = "x/events point 2\nx/events: id 0x00000102000001f4 \"eth0\" 0x2a\nx/events point 6\n";
  ASSERT_GE(out.size(), head.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  const std::string last = out.substr(head.size());
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), '\n');
  // The first character that is not 'z' must be the closing newline, so no stray bytes follow the
  // unterminated text.
  EXPECT_EQ(last.find_first_not_of('z'), last.size() - 1);  // one bounded line of the decoder's text
  EXPECT_GT(last.size(), 100u);
}

TEST_F(ShowTest, MissingOrDamagedBuffersAreReportedAndTheOthersShown) {
  ltrace_handle_t h = open("good");
  _ltrace_1(h, (1ull << 32) | 7, 1);
  const std::string bogus = lttest::buffer_path("bogus");
  // A file of the right name but with 0x41 in every byte, so it is found and opened but fails as a
  // buffer.
  lttest::write_file(bogus, std::vector<unsigned char>(4096, 0x41));

  int rc = 0;
  testing::internal::CaptureStderr();
  // Good stands between two failing names, so its record proves that a failure stops neither the
  // earlier nor the later part of the list.
  std::string out = show({"p"}, "", nullptr, lttest::test_decode, {"nothere", "good", "bogus"}, &rc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, ENOENT);  // the first failure
  EXPECT_EQ(out, "P7 1\n");
  EXPECT_NE(err.find("nothere"), std::string::npos);
  EXPECT_NE(err.find("'bogus' is not a trace buffer"), std::string::npos);

  rc = 0;
  out = show({"p"}, "", nullptr, lttest::test_decode, {"bogus"}, &rc);
  EXPECT_EQ(rc, EBADMSG);
  // A name that would lead out of the run directory is refused as an argument (EINVAL), not looked
  // up and reported as absent.
  out = show({"p"}, "", nullptr, lttest::test_decode, {"../escape"}, &rc);
  EXPECT_EQ(rc, EINVAL);
  out = show({"p"}, "", nullptr, lttest::test_decode, {}, &rc);  // an empty list shows nothing
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "");
}

TEST_F(ShowTest, APlantedFifoIsRefusedWithoutBlocking) {
  ltrace_handle_t h = open("good");
  _ltrace_1(h, (1ull << 32) | 7, 1);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(lttest::buffer_path("fifo").c_str(), 0600), 0);
  int rc = 0;
  testing::internal::CaptureStderr();
  std::string out = show({"p"}, "", nullptr, lttest::test_decode, {"fifo", "good"}, &rc);
  testing::internal::GetCapturedStderr();
  // The FIFO comes first in the list, so its EPERM is the result even though good is still
  // printed.
  EXPECT_EQ(rc, EPERM);
  EXPECT_EQ(out, "P7 1\n");
}

// ---- Damaged files: every field of a buffer file is outside input. ----

namespace fmt = hostos::ltrace;

// Cases edit a copy of a valid file's bytes at fixed offsets. An edit left unsealed must be caught
// by the check word; a resealed one has a matching check word, so the checks on the fields
// themselves must catch it.
class DamageTest : public ShowTest {
 protected:
  // A closed buffer of 16 slots with records 0..3 (record 2 with a string), as file bytes.
  std::vector<unsigned char> sample() {
    ltrace_handle_t h = nullptr;
    EXPECT_EQ(ltrace_init2("dmg", 64, 0, 16, 0, 0, &h), 0);
    _ltrace_1(h, (1ull << 32) | 10, 100);
    _ltrace_1(h, (1ull << 32) | 11, 101);
    _lstrace(h, (1ull << 40) | (1ull << 32) | 12, "text");
    _ltrace_1(h, (1ull << 32) | 13, 103);
    ltrace_close(h);
    return lttest::read_file(lttest::buffer_path("dmg"));
  }
  static size_t slot_off(const std::vector<unsigned char> &b, size_t i) { return lttest::slot_offset(b, i); }
  static void reseal(std::vector<unsigned char> &b, size_t i) { lttest::reseal_slot(b, i); }
  // Call it after the edit: the check is computed over the bytes as they now stand. memcpy is used
  // because a byte vector promises no alignment for the struct.
  static void reseal_header(std::vector<unsigned char> &b) {
    fmt::FileHeader hdr;
    memcpy(&hdr, b.data(), sizeof hdr);
    hdr.check = fmt::header_check(b.data());
    memcpy(b.data(), &hdr, sizeof hdr);
  }
};

TEST_F(DamageTest, BrokenHeadersRejectTheWholeBuffer) {
  const auto good = sample();
  int rc = -1;
  size_t damaged = 0;
  // The unedited sample must parse first, or the rejections below would prove nothing.
  ASSERT_EQ(lttest::parse(good, &rc, &damaged).size(), 4u);
  ASSERT_EQ(rc, 0);

  // In the header the slot size is at byte 16, the slot count at 20 and the string room at 24.
  struct Case {
    const char *what;
    void (*edit)(std::vector<unsigned char> &);
  } cases[] = {
      {"empty", [](std::vector<unsigned char> &b) { b.clear(); }},
      {"short", [](std::vector<unsigned char> &b) { b.resize(100); }},
      {"truncated slots", [](std::vector<unsigned char> &b) { b.resize(b.size() - 1); }},
      {"magic", [](std::vector<unsigned char> &b) { b[0] ^= 1; }},
      {"unsealed edit", [](std::vector<unsigned char> &b) { b[20] ^= 1; }},
      {"huge slot count",
       [](std::vector<unsigned char> &b) {
         // Multiplied by the slot size this count no longer fits in 32 bits, so a size computed in
         // 32 bits could wrap round and look plausible.
         uint32_t n = 0xffffffffu;
         memcpy(&b[20], &n, 4);
         reseal_header(b);
       }},
      {"zero slots",
       [](std::vector<unsigned char> &b) {
         uint32_t n = 0;
         memcpy(&b[20], &n, 4);
         reseal_header(b);
       }},
      {"slot size disagrees",
       [](std::vector<unsigned char> &b) {
         // 8 bytes is less than the 96 that come before a slot's text, so the size cannot agree
         // with the string room.
         uint32_t n = 8;
         memcpy(&b[16], &n, 4);
         reseal_header(b);
       }},
      {"string room too big",
       [](std::vector<unsigned char> &b) {
         uint32_t s = 1u << 20;
         memcpy(&b[24], &s, 4);
         // Keeps the two sizes consistent, 1048576 + 96 = 1048672, so that the case is not refused
         // merely because they disagree.
         s += 96;
         memcpy(&b[16], &s, 4);
         reseal_header(b);
       }},
  };
  for (const auto &c : cases) {
    auto b = good;
    c.edit(b);
    lttest::parse(b, &rc, &damaged);
    EXPECT_EQ(rc, EBADMSG) << c.what;
  }
}

TEST_F(DamageTest, BrokenSlotsAreSkippedAndTheRestRead) {
  const auto good = sample();
  // In a slot the commit word is at byte 0, the word count at 28, the string mask at 29, the count
  // of string bytes at 30 and the text from 96. Each edit spoils one slot only.
  struct Case {
    const char *what;
    void (*edit)(std::vector<unsigned char> &);
  } cases[] = {
      {"flipped word", [](std::vector<unsigned char> &b) { b[slot_off(b, 1) + 40] ^= 0x80; }},
      {"word count 9",
       [](std::vector<unsigned char> &b) {
         b[slot_off(b, 1) + 28] = 9;
         reseal(b, 1);
       }},
      {"string mask past the count",
       [](std::vector<unsigned char> &b) {
         // Bit 1 stands for word 1, but the record has a single word, word 0.
         b[slot_off(b, 1) + 29] = 0x2;
         reseal(b, 1);
       }},
      {"number word claimed as text past the texts",
       [](std::vector<unsigned char> &b) {
         b[slot_off(b, 1) + 29] = 0x1;  // word 0 holds 101: no text there
         reseal(b, 1);
       }},
      {"text without its NUL",
       [](std::vector<unsigned char> &b) {
         size_t off = slot_off(b, 2);
         b[off + 96 + 4] = 'X';  // "text\0" -> "textX"
         reseal(b, 2);
       }},
      {"string bytes beyond the room",
       [](std::vector<unsigned char> &b) {
         uint16_t n = 5000;
         // The count is a 16-bit field, hence the 2 bytes. reseal clamps it to the string room, so
         // the check word is valid and only the count itself is wrong.
         memcpy(&b[slot_off(b, 2) + 30], &n, 2);
         reseal(b, 2);
       }},
      {"sequence of another slot",
       [](std::vector<unsigned char> &b) {
         // The commit word is the sequence plus one: 19 means record 18, and 18 mod 16 is slot 2.
         uint64_t commit = 1 + 16 + 2;  // belongs to slot 2, found in slot 1
         memcpy(&b[slot_off(b, 1)], &commit, 8);
         reseal(b, 1);
       }},
  };
  for (const auto &c : cases) {
    auto b = good;
    c.edit(b);
    int rc = -1;
    size_t damaged = 0;
    auto recs = lttest::parse(b, &rc, &damaged);
    EXPECT_EQ(rc, 0) << c.what;
    // Just the edited slot counts as damaged; the 12 slots that were never written are not
    // reported.
    EXPECT_EQ(damaged, 1u) << c.what;
    EXPECT_EQ(recs.size(), 3u) << c.what;
    for (const auto &r : recs) {
      EXPECT_EQ(r.nwords, 1u);
      // When slot 2 is the damaged one, no remaining record has text and this check is passed
      // over.
      if (r.strmask) {
        EXPECT_EQ(r.strs[0], "text") << c.what;
      }
    }
  }

  // Through the show: the damage is reported, the good records printed.
  auto b = good;
  // Slot 3 is changed without resealing, so point 13 must be missing from the output below.
  b[slot_off(b, 3) + 16] ^= 1;
  lttest::write_file(lttest::buffer_path("dmg"), b);
  int rc = -1;
  testing::internal::CaptureStderr();
  std::string out = show({"p"}, "", nullptr, lttest::test_decode, {"dmg"}, &rc);
  std::string err = testing::internal::GetCapturedStderr();
  // Damaged records do not fail the show, unlike a broken header, which gives EBADMSG.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "P10 64\nP11 65\nP12 s=text\n");
  EXPECT_NE(err.find("1 damaged records skipped"), std::string::npos);
}

}  // namespace
