// The trace-show library over buffer files the user names (-f), the texts an id promises, files cut short,
// failed writes of the output, and the show's test control.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos_test.h"
#include "ltrace_test_util.h"
#include "qosea_tp.h"
#include "vlanea_tp.h"

namespace ltrace_file_test {

namespace fmt = hostos::ltrace;
using lttest::show;

// Bits 0-31 hold the point, 32-39 the word count, and bit 40+k marks word k as a text. So id_of(2,
// 2, 0x2) is 0x0000020200000002: two words, of which word 1 is a text. The count is widened before
// its shift, since shifting a 32-bit value by 32 is undefined.
constexpr uint64_t id_of(uint32_t point, unsigned count, uint64_t mask = 0) {
  return (mask << 40) | ((uint64_t)count << 32) | point;
}

// What one show gave: its result and both streams. The -1 keeps a result that was never set from
// passing as success.
struct Shown {
  int rc = -1;
  std::string out, err;
};

// Runs one show with "EV" as the tool's own option letters, which is why a test may pass -V. Files
// go in through args as -f, buffers of the run directory through names; either may be empty.
Shown show_err(const std::vector<std::string> &args, const std::vector<const char *> &names,
               ltrace_show_decode_cb decode = lttest::test_decode) {
  Shown s;
  testing::internal::CaptureStderr();
  s.out = show(args, "EV", nullptr, decode, names, &s.rc);
  s.err = testing::internal::GetCapturedStderr();
  return s;
}

class FileShowTest : public lttest::BufferTest {
 protected:
  // The buffer's file copied out of the run directory, as an operator takes it off a card.
  std::string copy_out(const char *name, const std::string &file) {
    // The copy lands in the test's root under a plain file name, so only -f can reach it. It holds
    // the records written up to this moment, and the buffer may still be open.
    const std::string path = root() + "/" + file;
    lttest::write_file(path, lttest::read_file(lttest::buffer_path(name)));
    return path;
  }
};

TEST_F(FileShowTest, ACopiedFileShowsAsItsBufferAndMergesWithOthersByTime) {
  // The clock moves 1 ms between writes, so each record has its own time and the merged order is
  // fixed: x at 0 and 3 ms, y at 1 and 4, z at 2. Without the steps, records of different buffers
  // could tie.
  ltrace_handle_t x = open("copy/x"), y = open("copy/y"), z = open("copy/z");
  _ltrace_1(x, id_of(1, 1), 0x11);
  hostos_clock_advance_ms(1);
  _lstrace(y, id_of(2, 2, 0x2), (uint64_t)0x22, "eth0");
  hostos_clock_advance_ms(1);
  _ltrace(z, id_of(3, 0));
  hostos_clock_advance_ms(1);
  _ltrace_2(x, id_of(4, 2), 0x44, 0x45);
  hostos_clock_advance_ms(1);
  _ltrace_1(y, id_of(2000, 1), 0x55);  // no decoder row: raw, naming where it came from

  const std::string fx = copy_out("copy/x", "x.buf"), fy = copy_out("copy/y", "y.buf");
  Shown by_name = show_err({"p"}, {"copy/x"});
  Shown by_file = show_err({"p", "-f", fx}, {});
  EXPECT_EQ(by_name.rc, 0);
  EXPECT_EQ(by_file.rc, 0);
  EXPECT_EQ(by_name.out, "P1 11\nP4 44,45\n");
  EXPECT_EQ(by_file.out, by_name.out);

  // Two files and a named buffer, the files joined to their letter and given apart.
  Shown merged = show_err({"ethtracedump", "-V", "-f" + fx, "-f", fy}, {"copy/z"});
  EXPECT_EQ(merged.rc, 0) << merged.err;
  // The raw line starts with the path as it was given to -f, where a named buffer's would start
  // with its name. Point 2000 is 0x7d0 and the count is 1, hence the id 0x00000001000007d0.
  EXPECT_EQ(merged.out, "P1 11\nP2 22,s=eth0\nP3\nP4 44,45\n" + fy + ": id 0x00000001000007d0 0x55\n");

  // A relative path is the current directory's, not the run directory's.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks on the result; otherwise later tests would start in this test's root.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root().c_str()), 0);
  Shown relative = show_err({"p", "-f", "x.buf"}, {});
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative.rc, 0) << relative.err;
  EXPECT_EQ(relative.out, by_name.out);
}

// Each case pairs one unusable file with the good buffer, so it proves both that the file gets its
// own code and message and that the failure does not stop the rest of the show.
TEST_F(FileShowTest, FilesThatCannotBeShownAreNamedAndTheRestShown) {
  ltrace_handle_t h = open("good");
  _ltrace_1(h, id_of(7, 1), 1);
  const std::string dir = root() + "/adir", fifo = root() + "/afifo", empty = root() + "/empty.buf",
                    huge = root() + "/huge.buf", junk = root() + "/junk.buf";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  lttest::write_file(empty, {});
  // Content that is no buffer header: this file is refused for what it holds, while empty.buf has
  // nothing to check at all.
  lttest::write_file(junk, std::vector<unsigned char>(4096, 0x41));
  // One byte larger than the largest buffer the format allows (sparse: nothing is written).
  const off_t largest = fmt::kHeaderSize + (off_t)fmt::kMaxSlots * (fmt::kSlotFixed + fmt::kMaxStr);
  // truncate needs an existing file, so an empty one is made first and then stretched to its
  // length.
  lttest::write_file(huge, {});
  ASSERT_EQ(truncate(huge.c_str(), largest + 1), 0);

  struct Case {
    std::string path;
    int rc;
    std::string said;
  } cases[] = {
      {root() + "/missing.buf", ENOENT, "ltrace_show: no file '" + root() + "/missing.buf'\n"},
      {dir, EPERM, "ltrace_show: '" + dir + "' is not a regular file\n"},
      {fifo, EPERM, "ltrace_show: '" + fifo + "' is not a regular file\n"},  // and the open did not block
      {"/dev/null", EPERM, "ltrace_show: '/dev/null' is not a regular file\n"},
      {empty, EBADMSG, "ltrace_show: '" + empty + "' is not a trace buffer\n"},
      {junk, EBADMSG, "ltrace_show: '" + junk + "' is not a trace buffer\n"},
      {huge, EFBIG, "ltrace_show: '" + huge + "' is larger than any trace buffer\n"},
  };
  // The text on standard error is compared whole, so a second message or a stray warning fails the
  // case too.
  for (const auto &c : cases) {
    Shown s = show_err({"p", "-f", c.path}, {"good"});
    EXPECT_EQ(s.rc, c.rc) << c.path;
    EXPECT_EQ(s.out, "P7 1\n") << c.path;
    EXPECT_EQ(s.err, c.said) << c.path;
  }
  // The first failure is the result, named buffers before files.
  Shown s = show_err({"p", "-f", dir, "-f", root() + "/missing.buf"}, {"nothere", "good"});
  // This ENOENT has to come from "nothere": among the files, the directory's EPERM stands ahead of
  // the ENOENT of missing.buf. The next call drops "nothere" and gets that EPERM.
  EXPECT_EQ(s.rc, ENOENT);
  EXPECT_EQ(s.out, "P7 1\n");
  s = show_err({"p", "-f", dir, "-f", root() + "/missing.buf"}, {"good"});
  EXPECT_EQ(s.rc, EPERM);
}

TEST_F(FileShowTest, AtMostThirtyTwoFilesAreTaken) {
  ltrace_handle_t h = open("one");
  _ltrace_1(h, id_of(9, 1), 3);
  const std::string f = copy_out("one", "one.buf");
  std::vector<std::string> args{"p"};
  // The same file is given 32 times. Repeats are neither refused nor folded together, so its one
  // record is printed 32 times.
  for (int i = 0; i < 32; ++i) args.insert(args.end(), {"-f", f});
  Shown s = show_err(args, {});
  EXPECT_EQ(s.rc, 0);
  std::string want;
  for (int i = 0; i < 32; ++i) want += "P9 3\n";
  EXPECT_EQ(s.out, want);

  // The 33rd file makes the whole command line invalid. Unlike a file that cannot be read, this
  // stops everything: the named buffer "one" is not shown either.
  args.insert(args.end(), {"-f", f});
  s = show_err(args, {"one"});
  EXPECT_EQ(s.rc, EINVAL);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "ltrace_show: more than 32 -f files\n");
  // A last -f without its file is a usage error of the same kind, with EINVAL and no output.
  s = show_err({"p", "-f"}, {"one"});
  EXPECT_EQ(s.rc, EINVAL);
  EXPECT_EQ(s.out, "");
}

TEST_F(FileShowTest, AFileCutShortShowsItsWholeSlots) {
  ltrace_handle_t h = open("cut/me", 16);
  // Sixteen records fill the sixteen slots exactly once without wrapping, so slot i holds value i
  // and the cut below removes known records.
  for (uint64_t i = 0; i < 16; ++i) _ltrace_1(h, id_of(100 + (uint32_t)i, 1), i);
  auto bytes = lttest::read_file(lttest::buffer_path("cut/me"));
  fmt::FileHeader hdr;
  // Copied out of the byte vector rather than read through a cast pointer, which avoids alignment
  // and aliasing trouble.
  memcpy(&hdr, bytes.data(), sizeof hdr);
  ASSERT_EQ(hdr.nslots, 16u);
  // The length is the header plus ten and a half slots. Whole slots are counted by rounding down,
  // so 10 of the 16 remain and the half slot gives no record.
  bytes.resize(fmt::kHeaderSize + 10 * (size_t)hdr.slot_size + hdr.slot_size / 2);  // a last slot half there
  const std::string path = root() + "/cut.buf";
  lttest::write_file(path, bytes);

  Shown s = show_err({"p", "-f", path}, {});
  // A short file is an error even though its whole slots are printed; a caller that sees EBADMSG
  // may still have useful output.
  EXPECT_EQ(s.rc, EBADMSG);
  std::string want;
  for (unsigned i = 0; i < 10; ++i) want += "P" + std::to_string(100 + i) + " " + std::to_string(i) + "\n";
  EXPECT_EQ(s.out, want);
  EXPECT_EQ(s.err, "ltrace_show: '" + path + "': cut short, 10 of 16 slots present\n");

  // The same bytes go straight to the parser, to show that absent slots are reported through the
  // result and not counted as damaged. Starting damaged at 99 proves that the parser sets it.
  int rc = -1;
  size_t damaged = 99;
  auto recs = lttest::parse(bytes, &rc, &damaged);
  EXPECT_EQ(rc, EBADMSG);
  EXPECT_EQ(damaged, 0u);
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_EQ(recs[9].words[0], 9u);
}

// Shows a filled buffer with the output sent to the given device, and returns the show's result
// with its standard error in *err. The show is called directly here because the output stream is
// the thing under test.
int fail_on_write(const std::string &device, std::string *err) {
  ltrace_handle_t h = nullptr;
  EXPECT_EQ(ltrace_init2("out/dev", 0, 0, 64, 0, 0, &h), 0);
  // The 40 lines come to only 224 bytes, less than stdio usually buffers, so a device's refusal is
  // likely to surface at a flush and not at a print. The show has to notice it there.
  for (uint64_t i = 0; i < 40; ++i) _ltrace_1(h, id_of(1, 1), i);
  FILE *f = fopen(device.c_str(), "w");
  EXPECT_NE(f, nullptr);
  char a0[] = "p";
  char *argv[] = {a0, nullptr};
  const char *names[] = {"out/dev", nullptr};
  ltrace_ctl_set_output(f);
  testing::internal::CaptureStderr();
  const int rc = ltrace_show(1, argv, "", nullptr, lttest::test_decode, names);
  *err = testing::internal::GetCapturedStderr();
  // The library is detached from the stream before fclose, so that no later show can write to a
  // closed FILE.
  ltrace_ctl_set_output(nullptr);
  fclose(f);
  ltrace_close(h);
  return rc;
}

TEST_F(FileShowTest, AFailedWriteOfTheOutputIsAnError) {
  std::string err;
  // /dev/full opens normally and refuses writes with ENOSPC. The caller gets the general EIO, and
  // the precise cause appears only in the message. The /dev/null run is the counterpart: the same
  // path with writes that succeed.
  EXPECT_EQ(fail_on_write("/dev/full", &err), EIO);
  EXPECT_EQ(err, std::string("ltrace_show: write error: ") + strerror(ENOSPC) + "\n");
  EXPECT_EQ(fail_on_write("/dev/null", &err), 0);
  EXPECT_EQ(err, "");
}

// ---- The texts an id promises ----

using PromiseTest = FileShowTest;
using lttest::reseal_slot;

size_t slot_off(const std::vector<unsigned char> &b, size_t i) { return lttest::slot_offset(b, i); }

// Global because the decoder is a plain function pointer. It grows over calls, so a test clears it
// before the show it wants to measure.
std::vector<uint64_t> g_decoded;  // ids handed to the decoder

// Notes the id and then decodes as usual, so the printed lines stay those of the plain test
// decoder.
int note_decode(const ltrace_show_record *r, void *ctx, char *out, int size) {
  g_decoded.push_back(r->id);
  return lttest::test_decode(r, ctx, out, size);
}

TEST_F(PromiseTest, ARecordIsHandedOverOnlyWithTheTextsItsIdMarks) {
  // A constexpr value can be used inside the lambdas below without capture, and only captureless
  // lambdas convert to the function pointers in Case.
  constexpr uint64_t k2s1 = id_of(20, 2, 0x2);  // word 1 a text
  // Each case writes slot 1 and may then alter its bytes. In the third, mask 0x8 marks word 3
  // while a count of 3 covers only words 0 to 2, so the mark concerns no word and the record
  // stands.
  struct Case {
    const char *what;
    uint64_t id;
    void (*write)(ltrace_handle_t h);
    void (*edit)(std::vector<unsigned char> &b);  // of slot 1, then resealed; or nothing
    const char *line;                             // NULL: skipped and counted
  } cases[] = {
      {"numbers for a marked word", k2s1, [](ltrace_handle_t h) { _ltrace_2(h, k2s1, 5, 6); }, nullptr, nullptr},
      {"the text form", k2s1, [](ltrace_handle_t h) { _lstrace(h, k2s1, (uint64_t)5, "txt"); }, nullptr,
       "P20 5,s=txt\n"},
      {"a mark at the count promises nothing", id_of(21, 3, 0x8),
       [](ltrace_handle_t h) { _ltrace_3(h, id_of(21, 3, 0x8), 1, 2, 3); }, nullptr, "P21 1,2,3\n"},
      {"fewer words than the id marks texts for", k2s1,
       [](ltrace_handle_t h) { _lstrace(h, k2s1, (uint64_t)5, "txt"); },
       [](std::vector<unsigned char> &b) {
         // Word count and text mask are lowered together, so the slot agrees with itself: one
         // word, no texts. What remains wrong is the id, which still marks word 1 as a text.
         b[slot_off(b, 1) + 28] = 1;  // nwords
         b[slot_off(b, 1) + 29] = 0;  // strmask
       },
       nullptr},
      {"a text for a word the id does not mark", id_of(22, 2),
       [](ltrace_handle_t h) { _lstrace(h, k2s1, (uint64_t)5, "txt"); },
       [](std::vector<unsigned char> &b) {
         // The opposite mismatch: the new id marks no text, while the slot still stores word 1 as
         // one.
         const uint64_t id = id_of(22, 2);
         memcpy(&b[slot_off(b, 1) + 16], &id, 8);
       },
       nullptr},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "promise/" + std::to_string(n++);
    ltrace_handle_t h = open(name.c_str(), 16);
    // A good record in slot 0 comes first in each case, to show that dropping slot 1 leaves its
    // neighbour untouched.
    _ltrace_1(h, id_of(1, 1), 0xa);
    c.write(h);
    auto bytes = lttest::read_file(lttest::buffer_path(name.c_str()));
    if (c.edit) {
      c.edit(bytes);
      // Without new sealing, an edited slot could be refused for its seal, and the case would say
      // nothing about the check of the id against the texts.
      reseal_slot(bytes, 1);
    }

    int rc = -1;
    size_t damaged = 0;
    auto recs = lttest::parse(bytes, &rc, &damaged);
    // Damaged records are counted but are no error, in the parser as in the show below. A file cut
    // short, by contrast, gives EBADMSG.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(damaged, c.line ? 0u : 1u);
    ASSERT_EQ(recs.size(), c.line ? 2u : 1u);
    if (c.line) {
      EXPECT_EQ(recs[1].id, c.id);
    }

    const std::string path = root() + "/" + std::to_string(n) + ".buf";
    lttest::write_file(path, bytes);
    g_decoded.clear();
    Shown s = show_err({"p", "-f", path}, {}, note_decode);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, std::string("P1 a\n") + (c.line ? c.line : ""));
    EXPECT_EQ(g_decoded.size(), c.line ? 2u : 1u);  // a damaged record never reaches the decoder
    EXPECT_EQ(s.err, c.line ? "" : "ltrace_show: '" + path + "': 1 damaged records skipped\n");
  }
}

// ---- The show's test control ----

TEST_F(FileShowTest, ShowCallsAreRecordedAsMade) {
  ltrace_handle_t h = open("ether_ea/event");
  _ltrace(h, id_of(1, 0));
  // Kept in a named string because the table stores only its c_str() pointer, which must stay
  // valid until the comparisons at the end.
  const std::string joined = std::string(ltrace_options()) + "EV";
  struct Case {
    const char *own;
    std::vector<const char *> names;
  } cases[] = {
      {"TCREUV0123456789", {"dnx-l2fib/common/errors", "dnx-l2fib/local-sw/errors"}},
      {"AEI", {"qos_ea/errors", "qos_ea/int_evts"}},
      {joined.c_str(), {"ether_ea/event", "ether_ea/info"}},
      {nullptr, {}},
  };
  for (const auto &c : cases) {
    // The result and standard error are ignored on purpose: just one of the named buffers was
    // created, and the record is about how the calls were made, not how they ended.
    int rc = -1;
    testing::internal::CaptureStderr();
    show({"p"}, c.own, nullptr, lttest::test_decode, c.names, &rc);
    testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(ltrace_ctl_show_count(), 4u);
  EXPECT_EQ(hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // A value that is neither null nor any case's letters tells a call recorded with null apart
    // from an output that was never written.
    const char *own = "unset";
    const char *names[4] = {};
    size_t n = 99;
    ASSERT_EQ(ltrace_ctl_show_call(i, &own, names, 4, &n), 0);
    if (cases[i].own) {
      EXPECT_STREQ(own, cases[i].own);
    } else {
      EXPECT_EQ(own, nullptr);
    }
    ASSERT_EQ(n, cases[i].names.size());
    for (size_t k = 0; k < n; ++k) EXPECT_STREQ(names[k], cases[i].names[k]);
  }
  // Four calls have the indexes 0 to 3, so 4 is the first one past the end. The outputs may be
  // null here.
  EXPECT_EQ(ltrace_ctl_show_call(4, nullptr, nullptr, 0, nullptr), ENOENT);

  // Only the last ones are kept; every call is counted.
  for (int i = 0; i < 20; ++i) {
    int rc = -1;
    show({"p"}, "EV", nullptr, lttest::test_decode, {}, &rc);
  }
  // 4 earlier calls and 20 more make 24. The record holds the last 16, while the operation's
  // counter keeps the full number.
  EXPECT_EQ(ltrace_ctl_show_count(), 16u);
  EXPECT_EQ(hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW), 24u);
}

TEST_F(FileShowTest, InjectedShowAndOptionsFailuresAndTheirReset) {
  ltrace_handle_t h = open("inj");
  _ltrace_1(h, id_of(5, 1), 1);

  // The last argument limits the failure to one call, so the second show works again without
  // clearing anything. The injected code comes back unchanged, and nothing is printed.
  ASSERT_EQ(hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, 0x4b62b800, 0, 1), 0);
  Shown s = show_err({"p"}, {"inj"});
  EXPECT_EQ(s.rc, 0x4b62b800);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(ltrace_ctl_show_count(), 1u);  // recorded all the same
  s = show_err({"p"}, {"inj"});
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.out, "P5 1\n");

  ASSERT_EQ(hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  // An injected options failure shows as a null pointer, not as the code EIO. It too lasts for one
  // call.
  EXPECT_EQ(ltrace_options(), nullptr);
  EXPECT_STREQ(ltrace_options(), "f:i:n:t");

  // The kit's reset, as the fixture runs it between tests, clears the record and every injection.
  ASSERT_EQ(hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED), 0);
  ASSERT_EQ(hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED), 0);
  hostos_ctl_reset_all();
  EXPECT_EQ(ltrace_ctl_show_count(), 0u);
  EXPECT_EQ(hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW), 0u);
  EXPECT_STREQ(ltrace_options(), "f:i:n:t");
  // The reset touches the controls, not the buffers: the record written at the start is still
  // there to be shown.
  s = show_err({"p"}, {"inj"});
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.out, "P5 1\n");
}


// ---- The agents' own points, written by the kit's typed writer from their catalogues ----

namespace ltrace_agent_rows {

// Handles with static storage, because the constexpr table below holds their addresses and is
// itself a template argument of the writers.
ltrace_handle_t g_vlan_event, g_qos_errors;
inline constexpr hostos::trace_rows::buffer kAgentBuffers[] = {
    {"ether_ea/event", &g_vlan_event, 64, 5120, 64, 0x10000},
    {"qos_ea/errors", &g_qos_errors, 0, 0, 64, 0x100000},
};
using vlan_rows = hostos::trace_rows::writer<vlanea::tp::trace_catalogue, kAgentBuffers>;
using qos_rows = hostos::trace_rows::writer<qosea::tp::trace_catalogue, kAgentBuffers>;

TEST_F(FileShowTest, TheAgentsTextPointsPassWholeAndTheirNumericFormIsDropped) {
  // Opening fills the handles through the table's pointers, so it has to come before any typed
  // write. The callback does nothing, since the result is checked here.
  ASSERT_EQ(hostos::trace_rows::open(kAgentBuffers, [](size_t, int) {}), 0);
  vlan_rows::write<vlanea::tp::bind_node>(0x821, "0/1/CPU0", 1);
  qos_rows::write<qosea::tp::vrfy_err_hier_shared_bucket>(2, "class-a", "bucket-b");
  hostos_clock_advance_ms(1);
  // As the QoS agent wrote its text points before the kit: numbers where the id promises texts.
  _ltrace_3(g_qos_errors, qosea::tp::vrfy_err_hier_shared_bucket, 2, 0x1000, 0x2000);

  // Three records go in and two come out. The QoS id 0x0000060304000007 has count 3 and mask 6, so
  // words 1 and 2 must be texts; the record written with plain numbers breaks that and is counted
  // as damaged.
  Shown s = show_err({"p"}, {"ether_ea/event", "qos_ea/errors"});
  hostos::trace_rows::close(kAgentBuffers);
  EXPECT_EQ(s.rc, 0);
  // The test decoder knows TP345; the QoS id is above its points, so its line is the library's raw one.
  EXPECT_EQ(s.out, "P345 821,s=0/1/CPU0,1\nqos_ea/errors: id 0x0000060304000007 0x2 \"class-a\" \"bucket-b\"\n");
  EXPECT_EQ(s.err, "ltrace_show: 'qos_ea/errors': 1 damaged records skipped\n");
}

}  // namespace ltrace_agent_rows

}  // namespace ltrace_file_test
