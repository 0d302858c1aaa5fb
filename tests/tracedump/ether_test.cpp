// ethtracedump: the program through its front door (buffers written in the run directory, the built program run
// to its end), its own steps in process (the option string, the buffer list, the show's failure), the decoder's
// contract on lines worked out by hand, the VLAN catalogue's keys and positions, and every row written by the
// trace library and shown by the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ethtracedump.h"
#include "hostos/cerr/cerr.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "run_program.h"
#include "vlanea_decoder.h"
#include "vlanea_tp.h"

namespace ether_test {

namespace vdec = vlanea::tp::decoder;
using id = ether_ea_trace_id;

// Expected error texts are taken from the library at run time, so the tests hold no copy of its
// wording.
std::string err_text(uint32_t code) { return cerr_strerror(code); }

// Writes one record through the library's writers, as the agent's typed writer does: texts through _lstrace.
void write(ltrace_handle_t h, uint64_t rid, const std::vector<uint64_t> &w, const char *text = nullptr) {
  // The mask has a bit for each word that is a text. TP345 has mask 2, so bit 1 marks word 1: w[1]
  // is ignored here and text goes in its place.
  if (id::strmask(rid) != 0) {
    ASSERT_EQ(3u, w.size());  // the one text row, TP345
    _lstrace(h, rid, w[0], text, w[2]);
    return;
  }
  // Each writer takes a fixed number of words, so the size picks the function. The default reads
  // w[6], and an eighth word would be dropped without notice.
  switch (w.size()) {
    case 0: _ltrace(h, rid); break;
    case 1: _ltrace_1(h, rid, w[0]); break;
    case 2: _ltrace_2(h, rid, w[0], w[1]); break;
    case 3: _ltrace_3(h, rid, w[0], w[1], w[2]); break;
    case 4: _ltrace_4(h, rid, w[0], w[1], w[2], w[3]); break;
    case 5: _ltrace_5(h, rid, w[0], w[1], w[2], w[3], w[4]); break;
    case 6: _ltrace_6(h, rid, w[0], w[1], w[2], w[3], w[4], w[5]); break;
    default: _ltrace_7(h, rid, w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
  }
}

ltrace_handle_t open_buffer(const char *name) {
  ltrace_handle_t h = nullptr;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failure
  // the test goes on with whatever handle was left in h.
  EXPECT_EQ(0, ltrace_init2(name, 0, 0, 1024, 0, 0, &h));
  return h;
}

// ---- The program, run to its end ----

class Program : public lctest::HostosTest {
 protected:
  // One record in each of the agent's four buffers, written in the order event, info, error, warn.
  void write_four() {
    // id::make takes the point and its word count, so make(4, 3) is TP4 with three words. The
    // expected outputs below join their lines in this writing order, whichever order the flags
    // come in.
    write(open_buffer("ether_ea/event"), id::make(58, 0), {});
    write(open_buffer("ether_ea/info"), id::make(1, 1), {0x10});
    write(open_buffer("ether_ea/error"), id::make(587, 0), {});
    write(open_buffer("ether_ea/warn"), id::make(4, 3), {1, 2, 3});
  }
};

// The whole lines of write_four's records, newline included, so that the cases can build an
// expected output by joining them. The word 0x10 written for TP1 shows up as "(0x10)".
const std::string kEvent = "TP58,Skipping pmdb produce\n";
const std::string kInfo = "TP1,ifh_2_local_parent_ifh failed for SUB ifh:(0x10)\n";
const std::string kError = "TP587,NULL status_array\n";
const std::string kWarn = "TP4,batch size = 1,CFM caps found = 2,CFM caps not found = 3\n";

// Each row starts the built program anew on the same four buffers. Standard output and status are
// compared in full, while an expected complaint may stand anywhere in standard error.
TEST_F(Program, OptionsPickTheBuffersAndEveryRecordPrintsDecoded) {
  write_four();
  char copy_path[512];
  // The file behind a named buffer serves as the copied file of the -f rows. It holds the one
  // TP587 record, hence kError alone in those outputs.
  ASSERT_EQ(0, ltrace_ctl_buffer_path("ether_ea/error", copy_path, sizeof copy_path));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of standard error ("" : standard error is empty)
  } cases[] = {
      {{}, 0, "", ""},  // no buffer named: nothing shown, and no complaint
      {{"-V"}, 0, kEvent + kInfo, ""},
      {{"-E"}, 0, kError + kWarn, ""},
      {{"-V", "-E"}, 0, kEvent + kInfo + kError + kWarn, ""},
      {{"-E", "-V"}, 0, kEvent + kInfo + kError + kWarn, ""},
      {{"-EV", "-V"}, 0, kEvent + kInfo + kError + kWarn, ""},
      {{"-V", "-i", "0/1/CPU0"}, 0, kEvent + kInfo, ""},
      // A copied buffer file alone, and beside the named buffers.
      {{"-f", copy_path}, 0, kError, ""},
      {{"-V", "-f", copy_path}, 0, kEvent + kInfo + kError, ""},
      // The library's complaints stand; the show's code becomes status 1.
      {{"-V", "-f", "no_such.copy"}, 1, kEvent + kInfo, "ltrace_show: no file 'no_such.copy'\nltrace_show failed, 0x2\n"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    // The child inherits HOSTOS_ROOT from the fixture, which is how it finds the buffers written
    // above.
    const lctest::ProgramRun run = lctest::run_program(ETHTRACEDUMP_PATH, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    if (c.err.empty())
      EXPECT_EQ("", run.err);
    else
      EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
  }
}

// Help is matched by parts, so its other wording may change without failing this test. The -V in
// front of --help checks that the buffers are not shown first with complaints about missing ones:
// standard error has to stay empty.
TEST_F(Program, HelpAndBadCommandLinesNeverCrash) {
  const lctest::ProgramRun help = lctest::run_program(ETHTRACEDUMP_PATH, {"-V", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  for (const char *part : {"Usage: ethtracedump", "  -V ", "ether_ea/event, ether_ea/info", "  -E ",
                           "ether_ea/error, ether_ea/warn", "  -f FILE", "  -i LOCATION", "  12  no memory"})
    EXPECT_NE(std::string::npos, help.out.find(part)) << part << "\n" << help.out;

  // Repeated and unknown letters, an option without its argument: whatever the library says, an exit status.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-V", "-V", "-V"}, {"-Z", "-V"}, {"-n"}, {"-V", "-n", "x"}, {"-f"}, {"--", "-V"}}) {
    // run_program reports -1 for a death by signal and 127 for a program that could not be
    // started, so the range 0 to 1 rules out both.
    const lctest::ProgramRun run = lctest::run_program(ETHTRACEDUMP_PATH, args);
    EXPECT_GE(run.status, 0) << args[0];
    EXPECT_LE(run.status, 1) << args[0];
  }
}

// ---- The program's own steps, in process ----

struct Calls {
  // Static, so that the two functions work without an object. The counts therefore outlive a case,
  // and Steps::SetUp has to put them back to 0.
  static inline int allocs = 0, releases = 0;
  static inline size_t asked = 0;
  static void *alloc(size_t n) {
    ++allocs;
    // Keeps the size of the latest request alone, which is enough for a run that allocates once.
    asked = n;
    return std::malloc(n);
  }
  static void release(void *p) {
    ++releases;
    std::free(p);
  }
};

// Calls ethtracedump_main inside the test process instead of starting the program, so that its
// allocations can be counted and the library's list of show calls can be read afterwards. The
// allocation hooks are shared by the whole process, which is why they are saved before a case and
// restored after it.
class Steps : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    // The hooks have to be saved before they are replaced, or TearDown would restore the counting
    // pair.
    saved_ = ethtracedump::memory();
    ethtracedump::memory() = {Calls::alloc, Calls::release};
    Calls::allocs = Calls::releases = 0;
    Calls::asked = 0;
  }
  void TearDown() override {
    ethtracedump::memory() = saved_;
    lctest::HostosTest::TearDown();
  }
  // Runs the program's main with these arguments; its standard error is returned in *err.
  static int run(std::vector<std::string> args, std::string *err) {
    // A main finds the program's name in argv[0]. It is inserted before the size is taken, so
    // run({"-V"}) passes an argc of 2.
    args.insert(args.begin(), "ethtracedump");
    std::vector<char *> argv;
    // These pointers lead into the strings of args, so args must not grow or shrink from here
    // until the main has returned.
    for (auto &a : args) argv.push_back(a.data());
    // The closing null pointer that a main may rely on; argc does not count it.
    argv.push_back(nullptr);
    // GoogleTest allows one capture of standard error at a time, so each capture has to be
    // collected before the next run starts.
    testing::internal::CaptureStderr();
    const int status = ethtracedump_main(static_cast<int>(args.size()), argv.data());
    *err = testing::internal::GetCapturedStderr();
    return status;
  }
  // The buffer names and own letters of the last show call.
  static std::vector<std::string> last_names(std::string *own) {
    // Room for eight names. n receives the library's count, and the min below keeps the copy
    // inside the array should that count be larger.
    const char *names[8] = {};
    const char *o = nullptr;
    size_t n = 0;
    // The last call has index count - 1, so a show must have been made before this is called.
    EXPECT_EQ(0, ltrace_ctl_show_call(ltrace_ctl_show_count() - 1, &o, names, 8, &n));
    // own may be null when a caller wants just the names. The text "(null)" keeps missing letters
    // apart from an empty string.
    if (own) *own = o ? o : "(null)";
    return std::vector<std::string>(names, names + std::min<size_t>(n, 8));
  }

  ethtracedump::option_memory saved_{};
};

// Checks which names reach the show call, not what is printed. A repeated flag must not add its
// buffers again: -E -n 3 -V -E still gives four names, with event first.
TEST_F(Steps, TheListFollowsTheFlagsInItsFixedOrder) {
  const std::vector<std::string> all = {"ether_ea/event", "ether_ea/info", "ether_ea/error", "ether_ea/warn"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {}},
      {{"-i", "0/0/CPU0", "-t"}, {}},
      {{"-V"}, {"ether_ea/event", "ether_ea/info"}},
      {{"-E"}, {"ether_ea/error", "ether_ea/warn"}},
      {{"-V", "-E"}, all},
      {{"-E", "-V"}, all},
      {{"-EV", "-V"}, all},
      {{"-E", "-n", "3", "-V", "-E"}, all},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err, own;
    const size_t before = ltrace_ctl_show_count();
    // The status is left unchecked because this test opens no buffers; the names handed over are
    // what counts.
    run(c.args, &err);
    // Exactly one more show call, even for a command line that names no buffer. This also makes
    // sure that last_names reads this run's call and not an earlier one.
    ASSERT_EQ(before + 1, ltrace_ctl_show_count());
    EXPECT_EQ(c.names, last_names(&own));
  }
}

TEST_F(Steps, TheOptionStringIsTheCommonLettersThenOursAndIsReleased) {
  std::string err, own;
  run({"-V"}, &err);
  // The common letters come first and the program's own E and V are appended to them.
  const std::string joined = std::string(ltrace_options()) + "EV";
  // Called for the letters; the names it returns are not needed here.
  last_names(&own);
  EXPECT_EQ(joined, own);
  // The request has to include the terminating zero, hence one more than the number of letters.
  EXPECT_EQ(joined.size() + 1, Calls::asked);
  EXPECT_EQ(1, Calls::allocs);
  EXPECT_EQ(1, Calls::releases);
}

TEST_F(Steps, WithoutCommonOptionsOurLettersStandAloneAndNothingIsAllocated) {
  // Makes the library's options call fail, which leaves nothing to join. The program can then pass
  // its own two letters directly, and neither memory hook is used.
  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, 0, 0, 1));
  // Both buffers named by -E exist, though empty, so the show has nothing to complain about and
  // the run can end with 0.
  open_buffer("ether_ea/error");
  open_buffer("ether_ea/warn");
  std::string err, own;
  EXPECT_EQ(0, run({"-E"}, &err));
  EXPECT_EQ("", err);
  EXPECT_EQ((std::vector<std::string>{"ether_ea/error", "ether_ea/warn"}), last_names(&own));
  EXPECT_EQ("EV", own);
  EXPECT_EQ(0, Calls::allocs);
  EXPECT_EQ(0, Calls::releases);
}

TEST_F(Steps, NoMemoryForTheOptionsShowsNothing) {
  // Replaces the allocating hook alone. Calls::release stays in place, so the test can still see
  // that nothing was released. TearDown restores both.
  ethtracedump::memory().alloc = [](size_t) -> void * { return nullptr; };
  std::string err;
  const size_t before = ltrace_ctl_show_count();
  // 12 is the status that the help text lists as "no memory".
  EXPECT_EQ(12, run({"-V", "-E"}, &err));
  EXPECT_EQ("Not enough memory for option processing.\n", err);
  // An unchanged count shows that the program gave up before it reached the show call.
  EXPECT_EQ(before, ltrace_ctl_show_count());
  EXPECT_EQ(0, Calls::releases);
}

TEST_F(Steps, AFailedShowIsSaidWithItsCodeAndExitsOne) {
  // A code whose low 8 bits are 0: as an exit status it would read as success.
  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, 0x4b62b800, 0, 1));
  std::string err;
  EXPECT_EQ(1, run({"-V"}, &err));
  EXPECT_EQ("ltrace_show failed, 0x4b62b800\n", err);
  // The option string has to be released on the failing path too, not just after a good show.
  EXPECT_EQ(1, Calls::releases);
}

// ---- The decoder ----

struct rec_builder {
  // A record made by hand, without the library's writer. Slots that are not given hold the
  // unused-word fill, and given words beyond the seventh are ignored.
  ltrace_show_record rec{};
  explicit rec_builder(uint64_t rid, std::vector<uint64_t> w = {}) {
    rec.id = rid;
    for (auto &x : rec.words) x = LTRACE_UNUSED_WORD;
    for (size_t k = 0; k < w.size() && k < 7; ++k) rec.words[k] = w[k];
  }
};

std::string decode(const ltrace_show_record &rec, int size = 4096, int *result = nullptr) {
  // The '#' fill makes the result depend on the decoder's own terminator: without one, the fill
  // would show up in the returned text.
  std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), '#');
  const int r = ether_ea_ltrace_decode(&rec, nullptr, out.data(), size);
  if (result) *result = r;
  // Expects a known id. Tests of refused ids call the decoder directly, because it answers them
  // with -1.
  EXPECT_EQ(0, r);
  return std::string(out.data());
}

TEST(EtherDecoder, UnknownIdsLeaveTheBufferAsItWas) {
  // The decoder has to match the whole id, not just the point. TP81 with four or six words and
  // TP345 without its mask are therefore as unknown as a point that has no row.
  const uint64_t ids[] = {
      0,                          // TP 0
      id::make(809, 3),           // a writer-only point
      id::make(0xffffffffu, 0),   // the largest point
      id::make(81, 4),            // TP81 has five words
      id::make(81, 6),
      id::make(81, 5, 1),         // and no text
      id::make(345, 3),           // TP345 without its mask
      id::make(345, 3, 4),        // with another mask
      id::make(58, 1),            // TP58 has none
  };
  for (uint64_t rid : ids) {
    SCOPED_TRACE(testing::Message() << std::hex << rid);
    // The refusal must come before anything is written, whatever room there is: even a terminator
    // in a buffer of one byte would be noticed.
    for (int size : {1, 10, 4096}) {
      std::vector<char> out(static_cast<size_t>(size), '#');
      const rec_builder b(rid, {1, 2, 3, 4, 5, 6, 7});
      EXPECT_EQ(-1, ether_ea_ltrace_decode(&b.rec, nullptr, out.data(), size));
      // Built from the range and not from data(), since an untouched buffer holds no terminating
      // zero to stop at.
      EXPECT_EQ(std::string(static_cast<size_t>(size), '#'), std::string(out.begin(), out.end()));
    }
  }
}

TEST(EtherDecoder, LinesWorkedOutByHand) {
  const char *node = "0/RP0/CPU0";
  // A text word carries the address of the string, which the decoder follows. This works because
  // node lives in the same process as the decoder call.
  const uint64_t node_word = reinterpret_cast<uintptr_t>(node);
  // Both values need more than 32 bits. 2^32 + 5 is 0x100000005: its low half prints as 5 through
  // "%d", while "%lx" prints 0x100000005.
  const uint64_t high5 = (uint64_t{1} << 32) + 5, high22 = (uint64_t{1} << 32) + 22;
  struct Case {
    // An id holds the point in its low 32 bits, the word count from bit 32 and the text mask from
    // bit 40. So 0x500000051 is point 0x51 = 81 with 5 words, and 0x20300000159 is point 0x159 =
    // 345 with 3 words and mask 2.
    uint64_t rid;
    std::vector<uint64_t> words;
    std::string line;
  } cases[] = {
      {0x500000051ull, {1, 2, 1500, 4, 77},
       "TP81,policy create: MTU change bundle ifh 0x1 local_member 0x2 port_mtu 1500 npu_mask 0x4 lagport_update "
       "dpa_trans_id,77\n"},
      {0x20300000159ull, {0x10, node_word, 1}, "TP345,nodeid 0x10[0/RP0/CPU0],is_high_scale 0x1\n"},
      // Only the low half reaches "%x", "%d", "%u" and the error text; "%lx" prints the whole word.
      {id::make(4, 3), {high5, high5, high5}, "TP4,batch size = 5,CFM caps found = 5,CFM caps not found = 5\n"},
      {id::make(18, 3), {high5, high22, high5},
       "TP18,dnx_eth_ea_vrid_tbl_create: dpa_fhrp_create failed ifh 0x5,rc: " + err_text(22) + ",dpa_trans_id,5\n"},
      {id::make(349, 2), {high5, high5},
       "TP349,l2intf_create: IFH 0x100000005 failed to increment dot1ad count in pidb. rc: 0x5\n"},
      {id::make(4, 3), {0xffffffff, 0x80000000, 0}, "TP4,batch size = -1,CFM caps found = -2147483648,CFM caps not found = 0\n"},
      {id::make(58, 0), {}, "TP58,Skipping pmdb produce\n"},
      // One message behind two prefixes.
      {id::make(590, 0), {}, "TP590,NULL handle_array\n"},
      {id::make(617, 0), {}, "TP617,NULL handle_array\n"},
      // "0x" of the text, then "%#x", which brings its own "0x" for anything but 0.
      {id::make(125, 2), {0, 7}, "TP125,l2port Update ifh(key),0x0 dpa_trans_id,7\n"},
      {id::make(125, 2), {0x12, 7}, "TP125,l2port Update ifh(key),0x0x12 dpa_trans_id,7\n"},
      {id::make(793, 3), {1, 1, 0},
       "TP793,dnx_eth_ea_fhrp_wrapper: Dafault case VRRP wrapper cfg_vrid: 1 is_v4: 1,is_v6: 0d\n"},
      {id::make(38, 3), {0x3000, 2, 0x44},
       "TP38,dnx_vlan_ea_pm_producer_send: bundle sub- ether,ifh[0x3000] npu=2,local_outlif=0x44\n\n"},
      {id::make(583, 2), {0, 0}, "TP583,Invalid conn 0x(nil),should be 0x(nil)\n"},
      {id::make(583, 2), {0x1000, 0x2000}, "TP583,Invalid conn 0x0x1000,should be 0x0x2000\n"},
      {id::make(333, 1), {0}, "TP333,vlan ea producer BVI_OPER replay failed " + err_text(0) + "\n"},
      {id::make(304, 6), {0, 0x11, 0xa, 0xbb, 0xc, 0xd},
       "TP304,dnx_eth_ea_intf_mac_update: skip vrid table create,mac 00:11:0a:bb:0c:0d\n"},
      {id::make(706, 7), {0x3000, 0, 0x11, 0xa, 0xbb, 0xc, 0xd},
       "TP706,get_ifh_mac: 0x3000 mac from IM: 0011:0abb:0c0d\n"},
      {id::make(119, 7), {0x3000, 0, 0x11, 0xa, 0xbb, 0xc, 0xd}, "TP119,policy update: ifh:(0x3000)MAC: 0.11.a.bb.c.d\n"},
      {id::make(245, 4), {0x3000, 0x4000, 9, 0xab},
       "TP245,Got FGID BD attr for BVI success: ifh: 0x3000port_ifh: 0x4000,ing_mc_id: 9,recycle_lif: 0ab\n"},
      {id::make(5, 3), {0x3000, 1, 22},
       "TP5,cfmnonoff_update_mp l2intf get for ifh 0x3000,flag 1,returned " + err_text(22) + " \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const rec_builder b(c.rid, c.words);
    EXPECT_EQ(c.line, decode(b.rec));
  }
}

TEST(EtherDecoder, ALineIsCutToTheBufferAndStillDecoded) {
  const rec_builder b(id::make(58, 0));
  // Sixteen bytes with a stated size of 10, so the last six show whether the decoder writes past
  // the room it was given.
  std::vector<char> out(16, '#');
  EXPECT_EQ(0, ether_ea_ltrace_decode(&b.rec, nullptr, out.data(), 10));
  // "TP58,Skip" has 9 characters and the zero is the tenth, followed by the six untouched marks.
  // The explicit length 16 is needed, or the string would end at the embedded zero.
  EXPECT_EQ(std::string("TP58,Skip\0######", 16), std::string(out.begin(), out.end()));
  // With size 0 the row still counts as decoded, but nothing may be written, not even a
  // terminator: the T left by the call before has to survive.
  EXPECT_EQ(0, ether_ea_ltrace_decode(&b.rec, nullptr, out.data(), 0));
  EXPECT_EQ('T', out[0]);
}

TEST(EtherDecoder, NoWordBeyondTheCountIsRead) {
  // Words past the count hold what the library left; a row of n words prints the same whatever they are.
  rec_builder a(id::make(1, 1), {0x10});
  // The same id and first word as a, with other values where a has the library's fill.
  rec_builder b(id::make(1, 1), {0x10, 0xdead, 0xbeef});
  EXPECT_EQ(decode(a.rec), decode(b.rec));
}

// ---- The catalogue ----

// The key list of the test folder: a count per point 1-808, with the points settled as written.
std::map<uint32_t, unsigned> pinned_keys(std::set<uint32_t> *written) {
  // Two kinds of line are read. A range line gives first point, dash, last point and colon, then
  // one digit per point: "1-3: 102" would set points 1, 2 and 3 to 1, 0 and 2 words. A line
  // beginning with "written" gives one point and the count that replaces the one from its range.
  std::ifstream in(VLANEA_KEYS_FILE);
  EXPECT_TRUE(in.good()) << VLANEA_KEYS_FILE;
  std::map<uint32_t, unsigned> counts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    if (line.rfind("written ", 0) == 0) {
      std::string word;
      uint32_t tp = 0;
      unsigned n = 0;
      s >> word >> tp >> n;
      // The point must already have a count, so a "written" line has to come after the range line
      // that covers its point.
      EXPECT_EQ(1u, counts.count(tp)) << line;
      counts[tp] = n;
      written->insert(tp);
      continue;
    }
    uint32_t lo = 0, hi = 0;
    char dash = 0, colon = 0;
    s >> lo >> dash >> hi >> colon;
    uint32_t tp = lo;
    // get() does not skip blanks, and characters other than digits are passed over, so the digits
    // may be spaced into groups. One digit per point limits a count to 9.
    for (char ch; s.get(ch);)
      if (ch >= '0' && ch <= '9') counts[tp++] = static_cast<unsigned>(ch - '0');
    // tp now stands one past the last point filled. For a range 1-3 it must be 4, so a digit too
    // many or too few is caught here.
    EXPECT_EQ(hi + 1, tp) << line;
  }
  return counts;
}

// Searches the writer's catalogue, which also holds points above 808. The callers in this file use
// the result without a null check, so they must ask for points that the catalogue has.
const vlanea::tp::trace_point_info *writer_row(uint32_t tp) {
  for (const auto &p : vlanea::tp::trace_points)
    if (p.point == tp) return &p;
  return nullptr;
}

// (point, word) of every conversion of one key kind.
std::set<std::pair<uint32_t, unsigned>> positions(tracedump::key_kind kind, char conv) {
  // Both the kind and the conversion letter have to match, because error codes and texts are both
  // printed with "%s" and the kind alone tells them apart.
  std::set<std::pair<uint32_t, unsigned>> out;
  for (const tracedump::row &r : vdec::rows)
    for (unsigned i = 0; i < r.nops; ++i)
      if (r.ops[i].k->kind == kind && r.ops[i].conv == conv) out.insert({id::tp(r.id), r.ops[i].word});
  return out;
}

TEST(EtherCatalogue, OneRowPerPointWithThePinnedKeys) {
  std::set<uint32_t> written;
  const auto counts = pinned_keys(&written);
  ASSERT_EQ(808u, counts.size());
  ASSERT_EQ(808u, std::size(vdec::rows));
  for (uint32_t tp = 1; tp <= 808; ++tp) {
    SCOPED_TRACE(tp);
    // Rows are looked up by position, so the table has to stay in point order without gaps: TP1 at
    // index 0, TP808 at index 807.
    const tracedump::row &r = vdec::rows[tp - 1];
    // Rebuilds the id from the pinned count, with the text mask for TP345 alone. A row whose
    // number of words has changed fails here.
    EXPECT_EQ(id::make(tp, counts.at(tp), tp == 345 ? 2 : 0), r.id);
    // Compares addresses, so find has to return this very row and not another one with an equal
    // id.
    EXPECT_EQ(&r, vdec::find(r.id));
    EXPECT_FALSE(r.prints_nothing);
    // Words in order, each once.
    ASSERT_EQ(id::count(r.id), r.nops);
    // Conversion i of the text has to take word i, so no row may swap, skip or reuse a word.
    for (unsigned i = 0; i < r.nops; ++i) EXPECT_EQ(i, r.ops[i].word);
  }
  EXPECT_EQ(0x20300000159ull, vdec::rows[344].id);
  // The writer-only points above 808 stay out of the decoder.
  size_t above = 0;
  for (const auto &p : vlanea::tp::trace_points) {
    if (p.point <= 808) continue;
    ++above;
    EXPECT_FALSE(p.decoder_row) << p.name;
    // Looked up by the writer's own id, so a writer-only point that slipped into the decoder's
    // table would be found here.
    EXPECT_EQ(nullptr, vdec::find(p.id)) << p.name;
  }
  std::printf("VLAN catalogue: 808 decoder rows, %zu writer-only rows above 808, %zu points settled as written\n",
              above, written.size());
}

TEST(EtherCatalogue, TheBindingPositions) {
  using tracedump::key_kind;
  // Pairs of a point and a word index counted from 0: {18, 1} is the second word of TP18, its rc.
  // Since whole sets are compared, an error word that is missing fails as surely as one too many.
  const std::set<std::pair<uint32_t, unsigned>> errors = {
      {5, 2},   {6, 2},   {18, 1},  {19, 1},  {60, 1},  {62, 1},  {63, 1},  {65, 1},  {66, 2},  {70, 1},  {72, 1},
      {76, 1},  {78, 2},  {79, 3},  {80, 1},  {84, 2},  {88, 2},  {107, 1}, {108, 1}, {120, 1}, {207, 1}, {225, 1},
      {226, 1}, {235, 2}, {237, 1}, {239, 1}, {241, 1}, {258, 2}, {260, 3}, {261, 4}, {262, 2}, {263, 1}, {308, 1},
      {313, 3}, {316, 2}, {323, 1}, {329, 1}, {331, 1}, {332, 1}, {333, 0}, {336, 0}, {338, 0}, {340, 0}, {341, 0},
      {342, 0}, {343, 0}, {344, 0}, {346, 0}, {347, 0}, {348, 1}, {434, 4}, {223, 2},
  };
  EXPECT_EQ(errors, positions(key_kind::error, 's'));
  // Word 1 is also the one that TP345's mask marks, as 2 has just bit 1 set.
  EXPECT_EQ((std::set<std::pair<uint32_t, unsigned>>{{345, 1}}), positions(key_kind::text, 's'));
  EXPECT_EQ((std::set<std::pair<uint32_t, unsigned>>{{35, 2}, {327, 1}, {583, 0}, {583, 1}, {658, 0}, {658, 1}, {693, 0}, {693, 1}}),
            positions(key_kind::integer, 'p'));

  // Gives the writer's format text, with its "TPn," prefix and before any word is filled in.
  auto text = [](uint32_t tp) { return std::string(writer_row(tp)->text); };
  const std::string six = ",mac %02x:%02x:%02x:%02x:%02x:%02x\n";
  for (uint32_t tp : {304u, 780u, 781u, 787u, 788u}) EXPECT_NE(std::string::npos, text(tp).find("%02x:%02x:%02x:%02x:%02x:%02x")) << tp;
  // This point groups the six address bytes in pairs, unlike the points above with a colon after
  // each byte.
  EXPECT_NE(std::string::npos, text(706).find(": 0x%x mac from IM: %02x%02x:%02x%02x:%02x%02x\n"));
  for (uint32_t tp : {119u, 257u}) EXPECT_NE(std::string::npos, text(tp).find("%x.%x.%x.%x.%x.%x\n")) << tp;
  EXPECT_NE(std::string::npos, text(56).find("%02x%02x%02x"));

  const char *checks[] = {"NULL status_array\n", "Invalid batch_size\n", "NULL status_ok_count\n", "NULL handle_array\n",
                          "NULL idb_ptr_array\n"};
  // Each base starts a run of five points that make the same five checks in the same order. Base
  // 587 with k = 3 is TP590 and base 614 with k = 3 is TP617, both "NULL handle_array".
  for (uint32_t base : {587u, 614u, 660u, 695u})
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ("TP" + std::to_string(base + k) + "," + checks[k], text(base + k));
  for (uint32_t tp : {583u, 658u, 693u})
    EXPECT_EQ("TP" + std::to_string(tp) + ",Invalid conn 0x%p,should be 0x%p\n", text(tp));
  for (uint32_t tp : {47u, 74u, 90u, 170u, 175u})
    EXPECT_EQ("TP" + std::to_string(tp) + ",Failed to get core from ifh:0x%x,rc:0x%x\n", text(tp));

  // Texts that end in two newlines, or in a blank before the newline, are pinned as exact sets.
  // Tidying one of them, or adding another, fails the test.
  std::set<uint32_t> two_newlines, blank_newline;
  for (uint32_t tp = 1; tp <= 808; ++tp) {
    const std::string t = text(tp);
    // rfind from position 0 tests whether the text starts with the prefix. The comma belongs to
    // it, so that "TP5" does not match the text of TP58.
    EXPECT_EQ(0u, t.rfind("TP" + std::to_string(tp) + ",", 0)) << t;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ('\n', t.back()) << tp;
    // The size check keeps the index size() - 2 from wrapping round on a text of one character.
    if (t.size() > 1 && t[t.size() - 2] == '\n') two_newlines.insert(tp);
    if (t.size() > 1 && t[t.size() - 2] == ' ') blank_newline.insert(tp);
  }
  EXPECT_EQ((std::set<uint32_t>{38, 39, 40, 42, 43, 650, 651, 708}), two_newlines);
  EXPECT_EQ((std::set<uint32_t>{5, 162, 206, 222, 280, 300, 806}), blank_newline);
}

// Texts are contracts: these, typos and spacing included. (Point 245 is written with four words, not the six of its
// long form; its text keeps the run-on label and the "0%x".)
TEST(EtherCatalogue, TheTellingTexts) {
  const struct {
    uint32_t tp;
    const char *text;
  } texts[] = {
      {1, "TP1,ifh_2_local_parent_ifh failed for SUB ifh:(0x%x)\n"},
      {4, "TP4,batch size = %d,CFM caps found = %d,CFM caps not found = %d\n"},
      {5, "TP5,cfmnonoff_update_mp l2intf get for ifh 0x%x,flag %d,returned %s \n"},
      {18, "TP18,dnx_eth_ea_vrid_tbl_create: dpa_fhrp_create failed ifh 0x%x,rc: %s,dpa_trans_id,%u\n"},
      {35, "TP35,PM producer send skipped due to incomplete parameters(oper_type=%d ifh_count=%d ifh_array=%p)\n"},
      {38, "TP38,dnx_vlan_ea_pm_producer_send: bundle sub- ether,ifh[0x%x] npu=%d,local_outlif=0x%x\n\n"},
      {47, "TP47,Failed to get core from ifh:0x%x,rc:0x%x\n"},
      {54, "TP54,PM producer send [ifh,%#x] count=%d oper_type=%dbundle_ifh,%#x,is_phy,%d,is_bundle,%d,is_sub,%d\n"},
      {58, "TP58,Skipping pmdb produce\n"},
      {79, "TP79,l2port Update key,%#x dpa_trans_id,%u l2intf create trans_id,%urc : %s\n"},
      {81, "TP81,policy create: MTU change bundle ifh 0x%x local_member 0x%x port_mtu %d npu_mask 0x%x lagport_update dpa_trans_id,%u\n"},
      {119, "TP119,policy update: ifh:(0x%x)MAC: %x.%x.%x.%x.%x.%x\n"},
      {125, "TP125,l2port Update ifh(key),0x%#x dpa_trans_id,%u\n"},
      {203, "TP203,l3_sub_intf_update: MTU change ifh:(0x%x)sub_intf_mtu %d im_intf_mtu %d parent_mtu %d l3_mtu %d mask %#xdpa_trans_id,%u\n"},
      {206, "TP206,dpa l3 intf delete ifh:(0x%x)dpa_trans_id,%u,response=Sucess \n"},
      {261, "TP261,[ifh:(0x%x)] local-port-id %d rif %d,%#x:%s\n"},
      {304, "TP304,dnx_eth_ea_intf_mac_update: skip vrid table create,mac %02x:%02x:%02x:%02x:%02x:%02x\n"},
      {319, "TP319,Ucase mac update: Skipping intf mac update for subinterface types\n"},
      {327, "TP327,vlan_ea_replicate_subif skipped due to due to incomplete parameters (ifh_count=%d ifh_array=%p)\n"},
      {333, "TP333,vlan ea producer BVI_OPER replay failed %s\n"},
      {344, "TP344,unable to extract node slot type and number %s for nodeid 0x%x\n"},
      {345, "TP345,nodeid 0x%x[%s],is_high_scale 0x%x\n"},
      {349, "TP349,l2intf_create: IFH 0x%lx failed to increment dot1ad count in pidb. rc: 0x%x\n"},
      {434, "TP434,L3 intf delete: VRID table delete failed,ifh:0x%x,iftype:%d,dpa_trans_id:%u,Err:%d %s\n"},
      {583, "TP583,Invalid conn 0x%p,should be 0x%p\n"},
      {587, "TP587,NULL status_array\n"},
      {706, "TP706,get_ifh_mac: 0x%x mac from IM: %02x%02x:%02x%02x:%02x%02x\n"},
      {783, "TP783,dnx_eth_ea_fhrp_wrapper: Calling dnx_vrrp_ucast_add cfg_vrid: %d is_v4: %d,proto_ver: %d,fhrp_type: %d,v4_hw_bmap: 0x%x,v6_hw_bmap: 0x%x,int_vrid: %d\n"},
      {789, "TP789,dnx_eth_ea_fhrp_wrapper: dnx_vrrp_ucast_delete failed to get internal vrid for ifh: 0x%x,cfg_vrid: %d,change_mode: %d,is_v4: %d,is_v6: %d,fhrp_type: 0x%x\n"},
      {793, "TP793,dnx_eth_ea_fhrp_wrapper: Dafault case VRRP wrapper cfg_vrid: %d is_v4: %d,is_v6: %dd\n"},
      {805, "TP805,dnx_eth_ucast_macs_compare: Old mac,Change from Rsvd to OFf\n"},
      {808, "TP808,dnx_eth_ucast_macs_compare: Mac compare results: is_v4: %d,is_v6: %d, is_prgm_hw: %d\n"},
  };
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  for (const auto &t : texts) EXPECT_STREQ(t.text, writer_row(t.tp)->text) << t.tp;
}

TEST(EtherCatalogue, TheFamilysTotals) {
  std::map<std::string, int> conv;
  std::map<std::string, std::vector<uint32_t>> shared;
  // shortest starts at the largest size_t so that the first text always replaces it.
  size_t longest = 0, shortest = SIZE_MAX;
  uint32_t longest_tp = 0;
  // Matches a percent sign, an optional "#" or "02", an optional "l" and one letter of x, d, u, p
  // or s. A conversion written in another form would not be counted.
  const std::regex conversion("%(#|02)?l?[xdups]");
  for (uint32_t tp = 1; tp <= 808; ++tp) {
    const std::string t = writer_row(tp)->text;
    for (std::sregex_iterator i(t.begin(), t.end(), conversion), e; i != e; ++i) conv[i->str()]++;
    // Cuts the text after its first comma, so that points differing just in their number share a
    // key. TP590 and TP617 both go under "NULL handle_array\n".
    shared[t.substr(t.find(',') + 1)].push_back(tp);
    // The strict comparison keeps the lowest point when two texts are equally long.
    if (t.size() > longest) longest = t.size(), longest_tp = tp;
    shortest = std::min(shortest, t.size());
  }
  // texts counts the distinct messages used by more than one point, under counts the points that
  // use them. A message shared by three points adds 1 to the first and 3 to the second.
  size_t texts = 0, under = 0;
  for (const auto &[t, tps] : shared)
    if (tps.size() > 1) ++texts, under += tps.size();
  // Printed beside the figures the family aims at; the closing note says where they differ.
  std::printf("VLAN totals (aim): %%x %d (827), %%d %d (521), %%lx %d (151), %%#x %d (134), %%u %d (128), "
              "%%02x %d (39), %%p %d (8), %%s %d (53); %zu shared texts under %zu points (45 under 107); "
              "longest TP%u %zu characters (TP789, 160), shortest %zu (24)\n",
              conv["%x"], conv["%d"], conv["%lx"], conv["%#x"], conv["%u"], conv["%02x"], conv["%p"], conv["%s"],
              texts, under, longest_tp, longest, shortest);
  // Most totals are just printed. The checks here hold the number of "%p", the absence of signed
  // and unsigned long decimals, and the shortest length.
  EXPECT_EQ(8, conv["%p"]);
  // count() looks a key up without adding it, so 0 means that the conversion did not occur in any
  // text.
  EXPECT_EQ(0, conv.count("%ld") + conv.count("%lu"));
  EXPECT_EQ(24u, shortest);
}

// ---- Every row, written by the library and shown by the program ----

TEST_F(Program, EveryRowWrittenAndShownPrintsItsLine) {
  // All rows go into this one buffer in table order, so the program's output has to follow the
  // same order as expected.
  ltrace_handle_t h = open_buffer("ether_ea/event");
  open_buffer("ether_ea/info");  // -V names it too: there, empty
  const char *node = "0/RP0/CPU0";
  std::string expected;
  for (const tracedump::row &r : vdec::rows) {
    std::vector<uint64_t> w;
    for (unsigned i = 0; i < r.nops; ++i) {
      // Words that are not error codes get the point times 16 plus the word index: word 1 of TP54
      // is 54 * 16 + 1 = 865. A word printed in the wrong place therefore shows where it came
      // from.
      const tracedump::op &o = r.ops[i];
      // An error code with a text of its own, else a number that tells the point and the word apart.
      w.push_back(o.k->kind == tracedump::key_kind::error ? 22 : (uint64_t{id::tp(r.id)} << 4) | i);
    }
    // node is passed for each row, but write uses it just for the row with a text mask.
    write(h, r.id, w, node);
    // The reference line is made in this process and reads the text through its address, while the
    // buffer got the text itself from the writer. The two therefore need different word lists.
    std::vector<uint64_t> ref = w;
    if (id::strmask(r.id) != 0) ref[1] = reinterpret_cast<uintptr_t>(node);
    // Fills the list up to seven slots, as in a record from the library, so the reference finds a
    // value in each slot.
    ref.resize(7, LTRACE_UNUSED_WORD);
    char line[512];
    // Requires the line to fit whole, since a cut reference line would make the comparison below
    // fail for the wrong reason.
    ASSERT_LT(vdec::reference(r.id, ref.data(), line, sizeof line), static_cast<int>(sizeof line));
    expected += line;
  }
  const lctest::ProgramRun run = lctest::run_program(ETHTRACEDUMP_PATH, {"-V"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  // Checked before the full comparison, so that a record shown undecoded is reported as such and
  // not just as a difference in a very long text.
  EXPECT_EQ(std::string::npos, run.out.find(": id 0x")) << "a raw line";
  // The built program in its own process and the reference in this one have to agree on every row,
  // byte for byte.
  EXPECT_EQ(expected, run.out);
  // A few lines by hand, the words being (point << 4) | word.
  for (const std::string &line : std::vector<std::string>{
           "TP1,ifh_2_local_parent_ifh failed for SUB ifh:(0x10)\n", "TP345,nodeid 0x1590[0/RP0/CPU0],is_high_scale 0x1592\n",
        "TP54,PM producer send [ifh,0x360] count=865 oper_type=866bundle_ifh,0x363,is_phy,868,is_bundle,869,is_sub,870\n",
        "TP706,get_ifh_mac: 0x2c20 mac from IM: 2c212c22:2c232c24:2c252c26\n",
        "TP18,dnx_eth_ea_vrid_tbl_create: dpa_fhrp_create failed ifh 0x120,rc: " + err_text(22) + ",dpa_trans_id,290\n"})
    EXPECT_NE(std::string::npos, run.out.find(line)) << line;
}

}  // namespace ether_test
