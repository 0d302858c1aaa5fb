// libqostracefmt: its filter and decoder over records the trace library wrote (lines worked out by hand), ids the
// writers cannot produce, its entry loaded by the trace-show front end, and its catalogue's keys of categories 0-6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decoded_record.h"
#include "hostos/cerr/cerr.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/ltrace_front.h"
#include "hostos_test.h"
#include "qos_records.h"
#include "qosea_decoder.h"
#include "qosea_tp.h"
#include "qostracefmt.h"
#include "run_program.h"

namespace {

namespace qdec = qosea::tp::decoder;
using qid = dpa_qosea_trace_id;

using qostest::bare;
using qostest::decode;
using qostest::decode_buffer;
using qostest::decoded;
using qostest::err_text;

class QosDecode : public lctest::HostosTest {
 protected:
  ltrace_handle_t open(const char *name) { return qostest::open_buffer(name); }
};

TEST(QosIds, LayoutAndCategories) {
  EXPECT_EQ(0x30501000200ull, qid::make(0, 512, 5, 0x3));
  EXPECT_EQ(0x80306000043ull, qid::make(5, 67, 3, 0x8));
  EXPECT_EQ(255, qid::category(0x200));           // field 0 names none
  EXPECT_EQ(48, qid::category(0x31000000));       // field 49
  EXPECT_EQ(47, qid::category(0x30000000));
  EXPECT_EQ(1, qid::category(0xffffffff02000000ull));
}

// The agent's own writer ids are the decoder's: the same catalogue gives both.
TEST(QosIds, GivenRowsHaveTheirIds) {
  for (uint64_t id : {0x1000000ull, 0x1000117ull, 0x30501000200ull, 0x10202000305ull, 0x80306000043ull,
                      0x400000eull, 0x10050500000cull, 0x406000040ull})
    EXPECT_NE(nullptr, qdec::find(id)) << std::hex << id;
}

TEST_F(QosDecode, FilterByCategoryAndFlags) {
  struct row {
    uint32_t field;
    int events_only, errors_only, both;
  } rows[] = {
      {0, -1, -1, -1},  {49, -1, -1, -1}, {63, -1, -1, -1}, {1, 0, -1, 0},   {2, -1, 0, 0},    {7, 0, -1, 0},
      {17, 0, -1, 0},   {18, -1, 0, 0},   {21, -1, -1, -1}, {22, -1, -1, -1}, {25, -1, -1, -1}, {26, -1, -1, -1},
      {35, -1, -1, -1}, {36, -1, -1, -1}, {23, 0, -1, 0},   {24, -1, 0, 0},  {47, 0, -1, 0},   {48, -1, 0, 0},
  };
  const char *argv_i[] = {"front", "-I", nullptr}, *argv_e[] = {"front", "-E", nullptr},
             *argv_a[] = {"front", "-A", nullptr};
  ltrace_ctl_set_output(std::tmpfile());
  for (auto [argv, which] : {std::pair{argv_i, 0}, std::pair{argv_e, 1}, std::pair{argv_a, 2}}) {
    // No buffers here: the show fails, and the flags the call set stay for the filter. Each call starts cleared.
    testing::internal::CaptureStderr();
    dpa_qosea_show_ltrace_main(2, const_cast<char **>(argv));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(which != 1, qostracefmt::show_events());
    EXPECT_EQ(which != 0, qostracefmt::show_errors());
    for (const row &r : rows) {
      const ltrace_show_record rec = bare(uint64_t{r.field} << 24 | 5);
      const int want = which == 0 ? r.events_only : which == 1 ? r.errors_only : r.both;
      EXPECT_EQ(want, dpa_qosea_trace_filter(&rec)) << "field " << r.field << " option " << argv[1];
    }
  }
  ltrace_ctl_set_output(nullptr);
}

// Ids without a row, or that print nothing: -1 leaves the buffer as it was, 0 writes nothing.
TEST(QosDecodeIds, MissesAndSilentIds) {
  struct row {
    uint64_t id;
    int result;
  } rows[] = {
      {0x200, -1},                // category field 0
      {0x31000000, -1},           // field 49
      {0x3f000117, -1},           // field 63
      {0x15000001, -1},           // category 20
      {0x23000001, -1},           // category 34
      {0x1000009, -1},            // INT point 9 has no row
      {0x30401000200, -1},        // INT 512 with count 4
      {0x501000200, -1},          // INT 512 with its mask cleared
      {0x41000117, -1},           // bits 30-31 set
      {0x1000115, 0},             // INT 277: known, prints nothing
      {0x11000001, 0},            // category 16
      {0x712000123, 0},           // category 17
      {0x20200001a, -1},          // INT-ERR 26 with another count
      {0x1c00000a, -1},           // a category with no decoder rows yet
  };
  for (const row &r : rows)
    for (int size : {1, 4096}) {
      const decoded d = decode(bare(r.id, {~uint64_t{0}, 0xffffffff00000000ull}), size);
      EXPECT_EQ(r.result, d.result) << std::hex << r.id;
      EXPECT_TRUE(d.untouched) << std::hex << r.id;
    }
}

TEST(QosDecodeIds, TextPlaceholderAndCuts) {
  EXPECT_EQ("VRFY-ERR: verify_actions_in_hierarchy : Policy: (no text) Class: (no text) both dscp and precedence "
            "are being set in the hierarchy",
            decode(bare(0x400000e, {0x1234, 0x5678})).line);
  const ltrace_show_record r = bare(0x50200001a, {1, 2, 3, 4, 5});
  const decoded cut = decode(r, 10);
  EXPECT_EQ(0, cut.result);
  EXPECT_EQ("INT-ERR: ", cut.line);
  EXPECT_EQ(0, dpa_qosea_ltrace_decode(&r, nullptr, nullptr, 0));
}

// The name tables and the two-way texts take the low 32 bits (choices the whole word).
TEST(QosDecodeIds, NameTables) {
  char s[tracedump::kKeyScratch];
  struct row {
    const tracedump::key &k;
    uint64_t word;
    const char *text;
  } rows[] = {
      {qdec::key_direction, 0, "ingress"},       {qdec::key_direction, 1, "egress"},
      {qdec::key_direction, 2, "invalid"},       {qdec::key_direction, 0x100000000ull, "ingress"},
      {qdec::key_intf_type, 4, "InvalidIf"},     {qdec::key_intf_type, 5, "FabQoSIf"},
      {qdec::key_intf_type, 6, "InvalidIf"},     {qdec::key_intf_type, 0, "MainIf"},
      {qdec::key_modify_phase, 1, "invalid"},    {qdec::key_modify_phase, 2, "Apply"},
      {qdec::key_modify_phase, 7, "invalid"},    {qdec::key_voq_oper, 0, "Invalid VOQ_OPER"},
      {qdec::key_voq_oper, 1, "VOQ_PROG"},       {qdec::key_voq_oper, 4, "VOQ_RESET"},
      {qdec::key_voq_oper, 5, "Invalid VOQ_OPER"}, {qdec::key_disable_enable, 0x100000000ull, "Enable"},
      {qdec::key_update_create, 0, "update"},    {qdec::key_set_unset, 1, "UNSET"},
  };
  for (const row &r : rows) EXPECT_STREQ(r.text, tracedump::key_text(r.k, r.word, s)) << r.text << " " << r.word;
  EXPECT_EQ(err_text(0), tracedump::key_text(qdec::key_error, 0x100000000ull, s));
}

// Records written by the trace library, as the agent writes them, decoded to lines worked out by hand.
TEST_F(QosDecode, GoldenLinesOfWrittenRecords) {
  ltrace_handle_t ev = open("qos_ea/int_evts"), er = open("qos_ea/errors");
  _ltrace(ev, 0x1000000);
  _ltrace(ev, 0x1000117);
  _lstrace(ev, 0x30501000200ull, "Applying", "pmap1", uint64_t{2}, uint64_t{1}, uint64_t{0x1234});
  _ltrace_2(ev, 0x201000108, 0x20, 0);
  _ltrace_2(ev, 0x201000108, 0x20, 0x100000000ull);
  _ltrace_3(ev, 0x301000307, 0x11, 0x22, 22);
  _ltrace_3(ev, 0x301000700, 0, 0x10, 3);
  _ltrace_2(ev, 0x203000000, 0x5, 0x100000002ull);
  _lstrace(ev, 0x10050500000cull, uint64_t{0x100}, uint64_t{0x200}, uint64_t{7}, uint64_t{5}, "pm");
  _lstrace(ev, 0x10050500000cull, uint64_t{0x100}, uint64_t{0x200}, uint64_t{5}, uint64_t{1}, "pm");
  _lstrace(ev, 0x10105000005ull, "unprinted");
  _lstrace(ev, 0x40507000005ull, uint64_t{1}, uint64_t{2}, "cls", uint64_t{9}, uint64_t{22});
  _lstrace(er, 0x10202000305ull, "qos_tbl", uint64_t{22});
  _ltrace_4(er, 0x40200000e, 1, 2, 4, 1);
  _ltrace_4(er, 0x406000040, 0xa, 0xb, 22, 7);
  _ltrace_3(er, 0x80306000043ull, 5, 3, 4);
  _lstrace(er, 0x70306000037ull, "p", "a", "b");
  _ltrace_2(er, 0x20200031b, 0x7, 22);
  const std::string e22 = err_text(22);
  const std::vector<std::string> events = {
      "INT: Done ltrace init",
      "INT: im_connect : Done registering callback handler for PIC",
      "INT: fm_uidb_generic_func : Applying uidb features for policy pmap1 npu 2 dir 1 ifh 0x1234 ",
      "INT: IM ether encap attr reg for ifh: 0x20 op: Disable",
      "INT: IM ether encap attr reg for ifh: 0x20 op: Enable",
      "TM-INT: Rate profile deleted for ifh 0x11 handle 0x22 rc=22 (" + e22 + ")",
      "LAGPORT update ifh 0x10 dpa_trans_id 3",
      "VRFY: check_policy_on_parent_subintf : parent_ifh: 0x5, dir: 4294967298 (invalid)",
      "CAPS: caps_add : ifh 0x100 cem_ifh 0x200 ea_intf_type InvalidIf dir invalid policy_name pm",
      "CAPS: caps_add : ifh 0x100 cem_ifh 0x200 ea_intf_type FabQoSIf dir egress policy_name pm",
      "CAPS: ",
      "STATS: policer_stats_alloc : ifh: 0x1 ul_ifh 0x2 class cls :policer_id 9. Now getting it from DPA because "
      "rc=" + e22,
  };
  const std::vector<std::string> errors = {
      "INT-ERR: dpa_table_bind failed for table qos_tbl rc:" + e22,
      "INT-ERR : shmwin_integrity_check : if_qos ifh 0x1  ul_ifh 0x2 ea_intf_type InvalidIf has invalid dir 1",
      "CAPS-ERR: instance_manager_remove_subint failed: ifh: 0xa, spi_id: 0xb, rc: " + e22 + " (0x16) Line: 7",
      // Slot 3 lies past the count: the library's unused-word fill, through the error texts.
      "CAPS-ERR: line:5 EXP-TC mapping failed exp: 3,  tc: 4, rc: " + err_text(0xa5a5a5a5u),
      "CAPS-ERR: p Invalid multi policy type.Both policies a & b cannot be of the same type",
      "INT-ERR: is_tm_intf_exist: dpa_tmport_get failed. ifh 0x0x7 rc = 22 = " + e22,
  };
  for (auto [name, want] : {std::pair{"qos_ea/int_evts", &events}, std::pair{"qos_ea/errors", &errors}}) {
    const std::vector<decoded> got = decode_buffer(name);
    ASSERT_EQ(want->size(), got.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(0, got[i].result) << name << " " << i;
      EXPECT_EQ((*want)[i], got[i].line) << name << " " << i;
    }
  }
}

// The entry in process: the option string failing to allocate, and the common options not to be had.
void *no_memory(size_t, size_t) { return nullptr; }

TEST_F(QosDecode, EntryOptionString) {
  char *argv[] = {const_cast<char *>("front"), const_cast<char *>("-A"), nullptr};
  const qostracefmt::option_calloc_fn saved = qostracefmt::option_calloc;
  qostracefmt::option_calloc = no_memory;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, dpa_qosea_show_ltrace_main(2, argv));
  EXPECT_EQ("Could not allocate memory for ltrace options\n", testing::internal::GetCapturedStderr());
  qostracefmt::option_calloc = saved;
  EXPECT_EQ(0u, ltrace_ctl_show_count());
  EXPECT_FALSE(qostracefmt::show_events());

  // No common options: "AEI" alone, so "-i" is unknown to the parse and its argument ends the options.
  char *with_location[] = {const_cast<char *>("front"), const_cast<char *>("-i"), const_cast<char *>("0/0/CPU0"),
                           const_cast<char *>("-A"), nullptr};
  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, 0, 0, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, dpa_qosea_show_ltrace_main(4, with_location));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Unknown ltrace display option.\n"));
  // With the common options the same line shows everything.
  testing::internal::CaptureStderr();
  dpa_qosea_show_ltrace_main(4, with_location);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(qostracefmt::show_events() && qostracefmt::show_errors());
  EXPECT_EQ(1u, ltrace_ctl_show_count());
}

// Every point of categories 0-6 that has a decoder row, written through the library's writer with its own count and
// mask, reads back and decodes: no record is skipped as damaged, none prints raw.
TEST_F(QosDecode, EveryRowOfCategoriesZeroToSixDecodesAsWritten) {
  ltrace_handle_t ev = open("qos_ea/int_evts"), er = open("qos_ea/errors");
  static const char *const kTexts[7] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6"};
  size_t written = 0;
  for (const qosea::tp::trace_point_info &p : qosea::tp::trace_points) {
    if (p.category < 0 || p.category > 6 || !p.decoder_row) continue;
    uint64_t w[7];
    for (unsigned k = 0; k < 7; ++k)
      w[k] = k < p.words && (p.string_mask >> k & 1u) ? reinterpret_cast<uintptr_t>(kTexts[k]) : 22;
    // A text argument and a 64-bit word travel alike through the writer's variadic list on this ABI.
    _lstrace(p.category % 2 ? er : ev, p.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    ++written;
  }
  EXPECT_EQ(443u + 1u, written);  // the list's rows and INT 277
  size_t decoded_rows = 0;
  for (const char *name : {"qos_ea/int_evts", "qos_ea/errors"})
    ASSERT_EQ(0, ltrace_ctl_records(
                     name,
                     [](const ltrace_show_record *rec, void *ctx) {
                       const decoded d = decode(*rec);
                       EXPECT_EQ(0, d.result) << std::hex << rec->id;
                       EXPECT_EQ(rec->id == 0x1000115, d.untouched) << std::hex << rec->id;
                       ++*static_cast<size_t *>(ctx);
                       return 0;
                     },
                     &decoded_rows));
  EXPECT_EQ(written, decoded_rows);
}

// The catalogue's keys of categories 0-6 are the list's, one for one.
TEST(QosCatalogue, KeysOfCategoriesZeroToSix) {
  std::ifstream in(QOSEA_KEYS_FILE);
  ASSERT_TRUE(in) << QOSEA_KEYS_FILE;
  std::set<uint64_t> want;
  std::map<unsigned, unsigned> per_category;
  std::map<uint64_t, uint64_t> written;  // the list's id -> the id the agent writes instead
  std::map<uint64_t, std::string> listed_function;  // by category and point
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string first;
    unsigned c, p, n;
    std::string mask;
    ls >> first;
    if (first == "written") {
      ls >> c >> p >> n >> mask;
      const uint64_t list_id = *std::find_if(want.begin(), want.end(), [&](uint64_t id) {
        return (id & 0xffffffffu) == qid::make(c, p, 0);
      });
      written[list_id] = qid::make(c, p, n, std::stoull(mask, nullptr, 16));
      continue;
    }
    c = static_cast<unsigned>(std::stoul(first));
    std::string function;
    ls >> p >> n >> mask >> function;
    want.insert(qid::make(c, p, n, std::stoull(mask, nullptr, 16)));
    if (function != "-") listed_function[qid::make(c, p, 0)] = function;
    ++per_category[c];
  }
  // The points whose writer in the catalogue is not the function the list names (a helper named for its caller).
  for (const qosea::tp::trace_point_info &tp : qosea::tp::trace_points) {
    const auto it = listed_function.find(tp.id & 0xffffffffu);
    if (tp.category < 0 || tp.category > 6 || it == listed_function.end()) continue;
    const std::string writer = tp.function;
    if (writer != it->second && writer != "dpa_qosea_" + it->second)
      std::printf("writer differs: 0x%llx %s (listed: %s)\n", static_cast<unsigned long long>(tp.id), tp.function,
                  it->second.c_str());
  }
  const std::map<unsigned, unsigned> counts = {{0, 132}, {1, 166}, {2, 5}, {3, 36}, {4, 34}, {5, 64}, {6, 6}};
  EXPECT_EQ(counts, per_category);
  std::set<uint64_t> have;
  for (const tracedump::row &r : qdec::rows)
    if (qid::category(r.id) <= 6 && !r.prints_nothing) have.insert(r.id);
  std::set<uint64_t> expected;
  for (uint64_t id : want) expected.insert(written.count(id) ? written[id] : id);
  EXPECT_EQ(expected, have);
  EXPECT_NE(nullptr, qdec::find(0x1000115));
  EXPECT_TRUE(qdec::find(0x1000115)->prints_nothing);
}

// With categories 7-47 in, the family is whole: 443 rows of categories 0-6, 406 of 7-25 and 479 of 26-47.
TEST(QosCatalogue, FamilyHoldsEveryRow) {
  size_t printing = 0;
  for (const tracedump::row &r : qdec::rows) printing += r.prints_nothing ? 0 : 1;
  EXPECT_EQ(1328u, printing);
}

// The plug-in's dynamic symbols: the two exported names; imports only the platform's and the C library's; no
// initialiser of its own (its tables are constant data).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::vector<std::string> dynamic_symbols(const char *flags) {
  std::vector<std::string> names;
  FILE *p = popen((std::string("nm -D ") + flags + " " + QOSTRACEFMT_PATH).c_str(), "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream ls(line);
    std::string word, last;
    while (ls >> word) last = word;
    names.push_back(last);
  }
  pclose(p);
  return names;
}

TEST(QosPlugin, ExportsAndImports) {
  std::vector<std::string> defined = dynamic_symbols("--defined-only");
  std::sort(defined.begin(), defined.end());
  EXPECT_EQ((std::vector<std::string>{"dpa_qosea_ltrace_decode", "dpa_qosea_show_ltrace_main"}), defined);
  FILE *p = popen((std::string("nm ") + QOSTRACEFMT_PATH).c_str(), "r");
  ASSERT_NE(nullptr, p);
  char line[512];
  while (std::fgets(line, sizeof line, p)) EXPECT_EQ(nullptr, std::strstr(line, "_GLOBAL__sub_I")) << line;
  pclose(p);
  const std::set<std::string> platform = {"ltrace_options", "ltrace_show", "_getopt", "cerr_strerror"};
  const std::vector<std::string> undefined = dynamic_symbols("--undefined-only");
  EXPECT_FALSE(undefined.empty());
  for (const std::string &name : undefined) {
    const bool libc = name.find("@GLIBC") != std::string::npos || name.rfind("_ITM_", 0) == 0 ||
                      name == "__gmon_start__";
    // A sanitizer build adds its runtime's hooks and UBSan's function type information to every object.
    const bool sanitizer = kSanitized && (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
                                          name.rfind("__sanitizer", 0) == 0 || name.rfind("__sancov", 0) == 0 ||
                                          name.rfind("__lsan", 0) == 0 ||
                                          name.rfind("_ZTVN10__cxxabiv120__function_type_infoE", 0) == 0);
    if (sanitizer) continue;
    EXPECT_TRUE(libc || platform.count(name)) << name;
    EXPECT_EQ(std::string::npos, name.find("GLIBCXX")) << name;
    EXPECT_EQ(std::string::npos, name.find("CXXABI")) << name;
  }
}

// ---- The entry, loaded by the trace-show front end ----

class QosEntry : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    ltrace_handle_t ev = nullptr, er = nullptr;
    ASSERT_EQ(0, ltrace_init2("qos_ea/int_evts", 0, 0, 0, 0, 0, &ev));
    ASSERT_EQ(0, ltrace_init2("qos_ea/errors", 0, 0, 0, 0, 0, &er));
    _ltrace(ev, 0x1000000);                                // INT event
    _ltrace_2(ev, 0x203000000, 0x5, 1);                    // VRFY event
    _ltrace_1(ev, 0x111000001, 9);                         // category 16: known, prints nothing
    _lstrace(er, 0x10202000305ull, "qos_tbl", uint64_t{0}); // INT-ERR
    _ltrace(er, 0x4000008);                                // VRFY-ERR 8
  }

  struct shown {
    int status;
    int result;
    std::string out, err;
  };

  shown run(std::vector<std::string> args) {
    args.insert(args.begin(), "ltrace_front");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FILE *out = std::tmpfile();
    ltrace_ctl_set_output(out);
    testing::internal::CaptureStderr();
    shown s{};
    s.status = ltrace_front_run(QOSTRACEFMT_PATH, "dpa_qosea_show_ltrace_main", static_cast<int>(args.size()),
                                argv.data(), &s.result);
    s.err = testing::internal::GetCapturedStderr();
    ltrace_ctl_set_output(nullptr);
    std::fflush(out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) s.out.push_back(static_cast<char>(ch));
    std::fclose(out);
    return s;
  }
};

const char *const kInt = "INT: Done ltrace init";
const char *const kVrfy = "VRFY: check_policy_on_parent_subintf : parent_ifh: 0x5, dir: 1 (egress)";
const char *const kIntErr = "INT-ERR: dpa_table_bind failed for table qos_tbl rc:";
const char *const kVrfyErr = "VRFY-ERR: verify_actions_in_hierarchy : ECN not supported in Peering Mode";

TEST_F(QosEntry, OptionsPickTheCategories) {
  struct row {
    std::vector<std::string> args;
    bool events, errors;
  } rows[] = {
      {{"-E"}, false, true}, {{"-I"}, true, false}, {{"-A"}, true, true},
      {{"-E", "-I"}, true, true}, {{"-IE"}, true, true}, {{"-i", "0/0/CPU0", "-I"}, true, false},
  };
  for (const row &r : rows) {
    const shown s = run(r.args);
    const std::string what = r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
    EXPECT_EQ(0, s.status) << what;
    EXPECT_EQ(0, s.result) << what;
    EXPECT_EQ(r.events, s.out.find(kInt) != std::string::npos) << what << "\n" << s.out;
    EXPECT_EQ(r.events, s.out.find(kVrfy) != std::string::npos) << what;
    EXPECT_EQ(r.errors, s.out.find(kIntErr) != std::string::npos) << what;
    EXPECT_EQ(r.errors, s.out.find(kVrfyErr) != std::string::npos) << what;
    // Every shown record decoded: the category-16 record prints nothing and nothing prints raw.
    EXPECT_EQ(std::string::npos, s.out.find("id 0x")) << what << "\n" << s.out;
    const size_t lines = static_cast<size_t>(std::count(s.out.begin(), s.out.end(), '\n'));
    EXPECT_EQ((r.events ? 2u : 0u) + (r.errors ? 2u : 0u), lines) << what << "\n" << s.out;
  }
}

TEST_F(QosEntry, ShowCallAndNoDisplayOption) {
  const shown none = run({"-i", "0/0/CPU0"});
  EXPECT_EQ(0, none.result);
  EXPECT_EQ("Unknown ltrace display option.\n", none.err);
  EXPECT_EQ(0u, ltrace_ctl_show_count());

  run({"-A"});
  ASSERT_EQ(1u, ltrace_ctl_show_count());
  const char *own = nullptr;
  const char *names[4] = {};
  size_t n = 0;
  ASSERT_EQ(0, ltrace_ctl_show_call(0, &own, names, 4, &n));
  EXPECT_STREQ("AEI", own);
  ASSERT_EQ(2u, n);
  EXPECT_STREQ("qos_ea/errors", names[0]);
  EXPECT_STREQ("qos_ea/int_evts", names[1]);

  // A second call in the same process starts from cleared flags.
  const shown again = run({"-z"});
  EXPECT_EQ(0, again.result);
  EXPECT_NE(std::string::npos, again.err.find("Unknown ltrace display option.\n"));
  EXPECT_EQ(1u, ltrace_ctl_show_count());
}

// The front end program run to its end over the same buffers: its status follows the entry's result.
TEST_F(QosEntry, FrontEndProgram) {
  const auto front = [](std::vector<std::string> args) {
    args.insert(args.begin(), {QOSTRACEFMT_PATH, "dpa_qosea_show_ltrace_main"});
    return lctest::run_program(LTRACE_FRONT_PATH, args);
  };
  const lctest::ProgramRun errors = front({"-E"});
  EXPECT_EQ(0, errors.status) << errors.err;
  EXPECT_NE(std::string::npos, errors.out.find(kIntErr)) << errors.out;
  EXPECT_EQ(std::string::npos, errors.out.find(kInt)) << errors.out;

  const lctest::ProgramRun none = front({"-i", "0/0/CPU0"});
  EXPECT_EQ(0, none.status);
  EXPECT_NE(std::string::npos, none.err.find("Unknown ltrace display option.\n")) << none.err;
  EXPECT_EQ("", none.out);

  const lctest::ProgramRun missing = front({"-A", "-f", "no_such_file"});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("ltrace_show() failed with error: 2\n")) << missing.err;
}

TEST_F(QosEntry, Failures) {
  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, 22, 0, 1));
  const shown failed = run({"-A"});
  EXPECT_EQ(22, failed.result);
  EXPECT_EQ("ltrace_show() failed with error: 22\n", failed.err);

  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, 0, 0, 1));
  const shown alone = run({"-E"});
  EXPECT_EQ(0, alone.result);
  EXPECT_NE(std::string::npos, alone.out.find(kIntErr));
}

}  // namespace
