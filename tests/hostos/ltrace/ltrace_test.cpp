// Trace buffer writers and the buffer format: what a reader gets back, across threads and processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"
#include "ltrace_test_util.h"

using lttest::records;

namespace {

constexpr uint64_t P = LTRACE_UNUSED_WORD;

uint64_t id_of(uint32_t point, unsigned count, uint64_t mask = 0) {
  return (mask << 40) | ((uint64_t)count << 32) | point;
}

class LtraceTest : public lctest::HostosTest {
 protected:
  ltrace_handle_t open(const char *name, uint32_t entries = 64, int str_max = 0) {
    ltrace_handle_t h = nullptr;
    EXPECT_EQ(ltrace_init2(name, str_max, 0, entries, 0x10000, 0, &h), 0) << name;
    return h;
  }
};

TEST_F(LtraceTest, EachWriterStoresItsWordsAndFillsTheRestWithThePattern) {
  ltrace_handle_t h = open("qos_ea/errors");
  ASSERT_NE(h, nullptr);
  _ltrace(h, id_of(1, 0));
  _ltrace_1(h, id_of(2, 1), 11);
  _ltrace_2(h, id_of(3, 2), 21, 22);
  _ltrace_3(h, id_of(4, 3), 31, 32, 33);
  _ltrace_4(h, id_of(5, 4), 41, 42, 43, 44);
  _ltrace_5(h, id_of(6, 5), 51, 52, 53, 54, 55);
  _ltrace_6(h, id_of(7, 6), 61, 62, 63, 64, 65, 66);
  _ltrace_7(h, id_of(8, 7), 71, 72, 73, 74, 75, 76, 0xffffffffffffffffull);
  // The writer stores the id it is given, even one whose count disagrees with the words written.
  _ltrace_2(h, id_of(9, 5), 91, 92);

  struct Want {
    uint64_t id;
    unsigned n;
    uint64_t w[7];
  } want[] = {
      {id_of(1, 0), 0, {P, P, P, P, P, P, P}},
      {id_of(2, 1), 1, {11, P, P, P, P, P, P}},
      {id_of(3, 2), 2, {21, 22, P, P, P, P, P}},
      {id_of(4, 3), 3, {31, 32, 33, P, P, P, P}},
      {id_of(5, 4), 4, {41, 42, 43, 44, P, P, P}},
      {id_of(6, 5), 5, {51, 52, 53, 54, 55, P, P}},
      {id_of(7, 6), 6, {61, 62, 63, 64, 65, 66, P}},
      {id_of(8, 7), 7, {71, 72, 73, 74, 75, 76, 0xffffffffffffffffull}},
      {id_of(9, 5), 2, {91, 92, P, P, P, P, P}},
  };
  int rc = -1;
  auto recs = records("qos_ea/errors", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(recs.size(), std::size(want));
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].id, want[i].id) << i;
    EXPECT_EQ(recs[i].nwords, want[i].n) << i;
    EXPECT_EQ(recs[i].strmask, 0) << i;
    EXPECT_EQ(recs[i].pid, (uint32_t)getpid());
    for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(recs[i].words[k], want[i].w[k]) << i << " word " << k;
  }
  ltrace_close(h);
}

TEST_F(LtraceTest, StringArgumentsAreCopiedAndAddressableInTheReader) {
  ltrace_handle_t h = open("ether_ea/event", 64, 64);
  // VLAN TP345: node id, node name (string), high-scale flag.
  const uint64_t tp345 = 0x20300000159ull;
  std::string name = "0/1/CPU0";
  _lstrace(h, tp345, (uint64_t)0x821, name.c_str(), (uint64_t)1);
  name = "changed after the write";
  // The main-port agent's form: count + 0x100 marks word 0 as a string.
  const uint64_t veea = ((uint64_t)(1 + 0x100) << 32) | 77;
  _lstrace(h, veea, "HundredGigE0/1/0/3");
  // NULL and over-long texts, several strings in one record.
  std::string longtext(300, 'x');
  _lstrace(h, id_of(12, 3, 0x5), (const char *)nullptr, (uint64_t)7, longtext.c_str());

  auto recs = records("ether_ea/event");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].id, tp345);
  EXPECT_EQ(recs[0].words[0], 0x821u);
  EXPECT_EQ(recs[0].strs[1], "0/1/CPU0");
  EXPECT_EQ(recs[0].words[2], 1u);
  EXPECT_EQ(recs[0].strmask, 0x2);
  EXPECT_EQ(recs[0].words[3], P);

  EXPECT_EQ(recs[1].id, veea);
  EXPECT_EQ(recs[1].strs[0], "HundredGigE0/1/0/3");

  EXPECT_EQ(recs[2].strs[0], "(null)");
  EXPECT_EQ(recs[2].words[1], 7u);
  // 64 bytes of string room per record: "(null)\0" leaves 57, all of it for the last text with its NUL.
  EXPECT_EQ(recs[2].strs[2], std::string(56, 'x'));
  ltrace_close(h);
}

TEST_F(LtraceTest, CountsAboveSevenStoreSevenWords) {
  ltrace_handle_t h = open("spp/velkor/int");
  _lstrace(h, id_of(5, 9), 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull);
  auto recs = records("spp/velkor/int");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].nwords, 7u);
  EXPECT_EQ(recs[0].id, id_of(5, 9));
  EXPECT_EQ(recs[0].words[6], 7u);
  ltrace_close(h);
}

TEST_F(LtraceTest, NullHandleIsIgnoredAndClosedHandlesWriteNothing) {
  _ltrace(nullptr, 1);
  _ltrace_7(nullptr, 1, 1, 2, 3, 4, 5, 6, 7);
  _lstrace(nullptr, id_of(1, 1, 1), "x");
  ltrace_close(nullptr);

  ltrace_handle_t a = open("qos_ea/int_evts");
  ltrace_handle_t b = open("qos_ea/int_evts");
  EXPECT_EQ(a, b);  // the same buffer, opened twice
  _ltrace(a, id_of(1, 0));
  ltrace_close(a);
  _ltrace(b, id_of(2, 0));  // still open through the second opener
  ltrace_close(b);
  _ltrace(b, id_of(3, 0));  // nobody has it open: dropped
  auto recs = records("qos_ea/int_evts");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].id, id_of(2, 0));
}

TEST_F(LtraceTest, RingKeepsTheNewestRecordsInOrder) {
  ltrace_handle_t h = open("dnx-l2fib/common/events", 16);
  for (uint64_t i = 0; i < 40; ++i) _ltrace_1(h, id_of(100, 1), i);
  auto recs = records("dnx-l2fib/common/events");
  ASSERT_EQ(recs.size(), 16u);
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].words[0], 24 + i);
  ltrace_close(h);
}

TEST_F(LtraceTest, ReopenAttachesToRecordsOfAnEarlierLifeUnlessTheGeometryChanged) {
  ltrace_handle_t h = open("veea/error", 32);
  _ltrace_1(h, id_of(1, 1), 1);
  ltrace_close(h);
  h = open("veea/error", 32);
  _ltrace_1(h, id_of(2, 1), 2);
  ltrace_close(h);
  auto recs = records("veea/error");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].words[0], 1u);
  EXPECT_EQ(recs[1].words[0], 2u);

  h = open("veea/error", 128);  // another size: a fresh buffer
  _ltrace_1(h, id_of(3, 1), 3);
  ltrace_close(h);
  recs = records("veea/error");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].words[0], 3u);

  h = open("veea/error", 16);  // smaller: the file keeps its length, the records start over
  _ltrace_1(h, id_of(4, 1), 4);
  ltrace_close(h);
  recs = records("veea/error");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].words[0], 4u);
}

// Mappings of a file in this process.
size_t mappings_of(const std::string &path) {
  FILE *f = fopen("/proc/self/maps", "r");
  if (f == nullptr) return SIZE_MAX;
  size_t n = 0;
  char line[4096 + 256];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.size() >= path.size() && l.compare(l.size() - path.size(), path.size(), path) == 0) ++n;
  }
  fclose(f);
  return n;
}

TEST_F(LtraceTest, OpeningAndClosingAgainAndAgainKeepsOneMappingUntilTheFileIsReplaced) {
  const std::string path = lttest::buffer_path("veea/event");
  ltrace_handle_t first = open("veea/event", 256);
  ltrace_close(first);
  for (uint64_t i = 0; i < 200; ++i) {
    ltrace_handle_t h = open("veea/event", 256);
    ASSERT_EQ(h, first) << i;  // the earlier life's buffer goes on
    _ltrace_1(h, id_of(1, 1), i);
    ltrace_close(h);
  }
  EXPECT_EQ(mappings_of(path), 1u);
  auto recs = records("veea/event");
  ASSERT_EQ(recs.size(), 200u);
  EXPECT_EQ(recs.back().words[0], 199u);

  // A file removed (or replaced) while closed is mapped afresh: records go to the file a reader sees.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ltrace_handle_t h = open("veea/event", 256);
  EXPECT_NE(h, first);
  _ltrace_1(h, id_of(2, 1), 7);
  _ltrace_1(first, id_of(3, 1), 8);  // a stale handle stays inert
  ltrace_close(h);
  recs = records("veea/event");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].words[0], 7u);
}

TEST_F(LtraceTest, BadArgumentsAndInjectedFailuresAreRefused) {
  ltrace_handle_t h = reinterpret_cast<ltrace_handle_t>(0x1);
  for (const char *bad : {"", "/abs", "a/../b", "..", "a//b", "a/", "sp ace", "semi;colon"}) {
    EXPECT_EQ(ltrace_init2(bad, 0, 0, 0, 0, 0, &h), EINVAL) << bad;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(ltrace_init2(nullptr, 0, 0, 0, 0, 0, &h), EINVAL);
  EXPECT_EQ(ltrace_init2("ok", 0, 0, 0, 0, 1, &h), EINVAL);
  EXPECT_EQ(ltrace_init2("ok", 0, 0, 0, 0, 0, nullptr), EINVAL);

  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("qos_ea/errors"), 12, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(ltrace_init2("qos_ea/errors", 0, 0, 0x4000, 0x100000, 0, &h), 12);
  EXPECT_EQ(h, nullptr);
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("qos_ea/errors"), 0, 0, 0);
  EXPECT_EQ(ltrace_init2("qos_ea/errors", 0, 0, 0x4000, 0x100000, 0, &h), 0);
  ltrace_close(h);
}

TEST_F(LtraceTest, FilesArePrivateAndAPlantedSymlinkIsNotFollowed) {
  ltrace_handle_t h = open("priv/buf");
  struct stat st;
  ASSERT_EQ(stat(lttest::buffer_path("priv/buf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ltrace_close(h);

  const std::string target = root() + "/target";
  lttest::write_file(target, {'k', 'e', 'e', 'p'});
  const std::string link = lttest::buffer_path("planted");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ltrace_handle_t p = nullptr;
  EXPECT_NE(ltrace_init2("planted", 0, 0, 0, 0, 0, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(lttest::read_file(target).size(), 4u);
}

TEST_F(LtraceTest, ConcurrentWritersLoseNothing) {
  ltrace_handle_t h = open("qos_ea/int_evts", 4096);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([h, t] {
      for (int i = 0; i < kEach; ++i) _ltrace_2(h, id_of(7, 2), (uint64_t)t, (uint64_t)i);
    });
  for (auto &t : ts) t.join();
  auto recs = records("qos_ea/int_evts");
  ASSERT_EQ(recs.size(), (size_t)kThreads * kEach);
  std::vector<int> next(kThreads, 0);
  for (const auto &r : recs) {
    ASSERT_LT(r.words[0], (uint64_t)kThreads);
    EXPECT_EQ(r.words[1], (uint64_t)next[r.words[0]]++);  // each thread's records in its own order
  }
  ltrace_close(h);
}

// args: the length the buffer file is cut to while it is open. The writes that meet the cut end in one clear line
// on standard error and one at error severity in syslog, not in SIGBUS; the handle stays inert, and opening the
// name again maps the file afresh. Exit code: the first check that failed.
LC_CHILD(ltrace_cut_short) {
  hostos_ctl_reset_all();
  ltrace_handle_t h = nullptr;
  if (ltrace_init2("cut/buf", 0, 0, 64, 0, 0, &h) != 0) return 1;
  for (uint64_t i = 0; i < 4; ++i) _ltrace_1(h, id_of(1, 1), i);
  if (truncate(lttest::buffer_path("cut/buf").c_str(), std::stoll(args.at(0))) != 0) return 2;
  testing::internal::CaptureStderr();
  for (uint64_t i = 0; i < 64; ++i) _lstrace(h, id_of(2, 2, 1), "after the cut", i);  // every slot of the ring
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "ltrace: /tmp/ltrace/cut/buf: file cut short under the writer; its records are dropped\n";
  if (err != line) {
    fprintf(stderr, "stderr: [%s]\n", err.c_str());
    return 3;
  }
  size_t said = 0;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m;
    if (syslog_ctl_get(i, &m) == 0 && m.severity == 3 && strstr(m.text, "/tmp/ltrace/cut/buf: file cut short") != nullptr)
      ++said;
  }
  if (said != 1) return 4;
  // Opened again (the cut handle still open): a new mapping over the file, sized afresh.
  ltrace_handle_t again = nullptr;
  if (ltrace_init2("cut/buf", 0, 0, 64, 0, 0, &again) != 0 || again == h) return 5;
  _ltrace_1(again, id_of(3, 1), 77);
  _ltrace_1(h, id_of(4, 1), 78);  // the cut handle writes nowhere
  const auto recs = records("cut/buf");
  if (recs.size() != 1 || recs[0].id != id_of(3, 1) || recs[0].words[0] != 77) return 6;
  ltrace_close(h);
  ltrace_close(again);
  return 0;
}

TEST_F(LtraceTest, AFileCutShortUnderTheWriterEndsItsRecordsNotTheProcess) {
  // Empty; inside the header; the header and the first slots kept (the writes past them meet the cut).
  for (const char *at : {"0", "64", "4096"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(lctest::run_child("ltrace_cut_short", {at}), 0);
  }
}

// A fault that is not a trace buffer's still ends the process as it would have.
LC_CHILD(ltrace_foreign_fault) {
  ltrace_handle_t h = nullptr;
  if (ltrace_init2("guarded", 0, 0, 16, 0, 0, &h) != 0) return 11;
  const std::string path = lttest::buffer_path("other.bin");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ftruncate(fd, 8192) != 0) return 12;
  void *p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED || ftruncate(fd, 0) != 0) return 13;
  static_cast<volatile unsigned char *>(p)[4096] = 1;  // SIGBUS, no trace buffer's
  return 14;
}

TEST_F(LtraceTest, AFaultOutsideEveryBufferStillEndsTheProcess) {
  // Killed by the signal; under a sanitizer, whose handler was there first, its report's exit code
  // (AddressSanitizer 1, ThreadSanitizer 66).
  const int rc = lctest::run_child("ltrace_foreign_fault");
  EXPECT_TRUE(rc == -1 || rc == 1 || rc == 66) << rc;
}

// ---- Two processes: writer and reader are different programs' lives. ----

constexpr uint64_t kQosInt512 = 0x30501000200ull;  // INT point 512, five words, words 0 and 1 strings

LC_CHILD(ltrace_write_qos) {
  hostos_clock_set_virtual(1);  // distinct, ordered times for the three records
  ltrace_handle_t errs = nullptr, evts = nullptr;
  if (ltrace_init2("qos_ea/errors", 0, 0, 0x4000, 0x100000, 0, &errs) != 0) return 1;
  if (ltrace_init2("qos_ea/int_evts", 0, 0, 0x4000, 0x100000, 0, &evts) != 0) return 2;
  _lstrace(evts, kQosInt512, "attach", "pmap-in", (uint64_t)0, (uint64_t)1, (uint64_t)0x1234);
  hostos_clock_advance_ms(1);
  _ltrace_3(errs, (3ull << 32) | (2u << 24) | 7, 0xdead, 0x4f9c1400, 5);
  hostos_clock_advance_ms(1);
  _ltrace(evts, (1u << 24) | 277);
  return 0;
}

TEST_F(LtraceTest, RecordsWrittenByAnotherProcessReadBackExactly) {
  ASSERT_EQ(lctest::run_child("ltrace_write_qos"), 0);
  auto evts = records("qos_ea/int_evts");
  ASSERT_EQ(evts.size(), 2u);
  EXPECT_EQ(evts[0].id, kQosInt512);
  EXPECT_EQ(evts[0].strs[0], "attach");
  EXPECT_EQ(evts[0].strs[1], "pmap-in");
  EXPECT_EQ(evts[0].words[2], 0u);
  EXPECT_EQ(evts[0].words[3], 1u);
  EXPECT_EQ(evts[0].words[4], 0x1234u);
  EXPECT_EQ(evts[0].words[5], P);
  EXPECT_NE(evts[0].pid, (uint32_t)getpid());
  EXPECT_EQ(evts[1].id, (1ull << 24) | 277);

  int rc = -1;
  std::string out = lttest::show({"show", "-i", "0/1/CPU0"}, "AEI", nullptr, lttest::test_decode,
                                 {"qos_ea/errors", "qos_ea/int_evts"}, &rc);
  EXPECT_EQ(rc, 0);
  // Merged by time across the two buffers; the test decoder knows none of these ids, so all print raw.
  EXPECT_EQ(out,
            "qos_ea/int_evts: id 0x0000030501000200 \"attach\" \"pmap-in\" 0x0 0x1 0x1234\n"
            "qos_ea/errors: id 0x0000000302000007 0xdead 0x4f9c1400 0x5\n"
            "qos_ea/int_evts: id 0x0000000001000115\n");
}

LC_CHILD(ltrace_show_to_file) {
  // args: output file, then buffer names
  if (args.empty()) return 2;
  FILE *f = fopen(args[0].c_str(), "w");
  if (!f) return 3;
  std::vector<const char *> names;
  for (size_t i = 1; i < args.size(); ++i) names.push_back(args[i].c_str());
  names.push_back(nullptr);
  char a0[] = "ethtracedump", a1[] = "-V";
  char *argv[] = {a0, a1, nullptr};
  ltrace_ctl_set_output(f);
  int rc = ltrace_show(2, argv, "i:n:tEV", nullptr, lttest::test_decode, names.data());
  fclose(f);
  return rc;
}

TEST_F(LtraceTest, AnotherProcessReadsABufferThatIsStillOpen) {
  ltrace_handle_t ev = open("ether_ea/event", 64, 64);
  ltrace_handle_t info = open("ether_ea/info", 64, 64);
  _ltrace_2(ev, id_of(81, 2), 0x10, 0x20);
  hostos_clock_advance_ms(1);
  _lstrace(info, 0x20300000159ull, (uint64_t)0x821, "0/1/CPU0", (uint64_t)1);
  const std::string out = root() + "/show.txt";
  ASSERT_EQ(lctest::run_child("ltrace_show_to_file", {out, "ether_ea/event", "ether_ea/info"}), 0);
  auto bytes = lttest::read_file(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "P81 10,20\nP345 821,s=0/1/CPU0,1\n");
  ltrace_close(ev);
  ltrace_close(info);
}

}  // namespace
