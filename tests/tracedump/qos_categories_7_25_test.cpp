// The QoS decoder's rows of categories 7-25 (statistics errors, rate resolution, class maps, the policy walk and
// modify, hardware actions, the message dispatcher): their keys against the list pinned in qosea_keys_7_25.txt,
// the rules their argument lists keep, the lines of the fully given rows and the ids near them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "qos_records.h"
#include "qosea_decoder.h"
#include "qosea_tp.h"
#include "qostracefmt.h"

namespace {

namespace rdec = qosea::tp::decoder;
using rid = dpa_qosea_trace_id;

// Both ends are inclusive. Categories 16, 17, 20, 21, 24 and 25 lie inside the range but have no
// listed row; the last-but-one group of tests checks how ids of those categories behave.
constexpr unsigned kFirstCategory = 7, kLastCategory = 25;

// Judges an id by its category alone, so a row with an unexpected point, count or mask still
// passes this filter and then shows up as a difference from the list.
bool in_range(uint64_t id) {
  const unsigned c = rid::category(id);
  return c >= kFirstCategory && c <= kLastCategory;
}

// Turns a text's address into a 64-bit trace word, so texts and numbers can share one vector. The
// address is all that is kept, so the text must outlive the record's decoding; the string literals
// passed here do.
uint64_t T(const char *s) { return reinterpret_cast<uintptr_t>(s); }

// Takes the directory of the configured keys file and appends this list's own name. If the path
// has no slash, rfind gives npos, npos + 1 wraps to 0, and the bare file name is left.
std::string keys_file() {
  const std::string base = QOSEA_KEYS_FILE;
  return base.substr(0, base.rfind('/') + 1) + "qosea_keys_7_25.txt";
}

// the listed id -> the function the list names
using listed_functions = std::map<uint64_t, std::string>;

// Reads one key per line as category, point, count, hexadecimal mask and function, skipping blank
// lines and # lines. It fills both output maps and returns the ids. If the file can't be opened,
// the expectation fails and the set comes back empty, so the comparisons in the caller fail as
// well.
std::set<uint64_t> listed_ids(std::map<unsigned, unsigned> &per_category, listed_functions &functions) {
  std::ifstream in(keys_file());
  EXPECT_TRUE(in) << keys_file();
  std::set<uint64_t> ids;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    unsigned c, p, n;
    std::string mask, function;
    ls >> c >> p >> n >> mask >> function;
    // The id packs the point in bits 0-23, the category plus one in bits 24-29, the word count
    // from bit 32 and the text mask from bit 40. Category 7, point 2, count 7 and mask 4 give
    // 0x40708000002.
    const uint64_t id = rid::make(c, p, n, std::stoull(mask, nullptr, 16));
    // A key listed twice would vanish in the set, so the failed insert is reported together with
    // its line.
    EXPECT_TRUE(ids.insert(id).second) << line;
    // A dash means the list names no function for this point. Such ids stay out of the map, and
    // the writer comparison skips them.
    if (function != "-") functions[id] = function;
    ++per_category[c];
  }
  return ids;
}

// The key a conversion reads its word through, by name.
const char *key_name(const tracedump::key *k) {
  // Keys are told apart by address, because rows point at the shared key objects. A key missing
  // from this table comes back as "other", which the argument-list test requires to occur zero
  // times, so a new key used by these rows must be added here.
  static const std::pair<const tracedump::key *, const char *> names[] = {
      {&rdec::key_num, "num"},
      {&rdec::key_text, "text"},
      {&rdec::key_error, "error"},
      {&rdec::key_direction, "direction"},
      {&rdec::key_intf_type, "intf-type"},
      {&rdec::key_modify_phase, "modify-phase"},
      {&rdec::key_voq_oper, "voq-oper"},
      {&rdec::key_intf_fabric, "choice(interface/switch-fabric)"},
      {&rdec::key_notext, "notext"},
  };
  for (const auto &[key, name] : names)
    if (key == k) return name;
  return "other";
}

// category << 32 | point, for the exception tables below
constexpr uint64_t cp(unsigned c, unsigned p) { return uint64_t{c} << 32 | p; }

// The keys, one for one with the list; the counts per category; the writers that the list names otherwise.
TEST(QosRows7To25, KeysAreTheListed) {
  std::map<unsigned, unsigned> per_category;
  listed_functions functions;
  const std::set<uint64_t> want = listed_ids(per_category, functions);
  // Compared as a whole map, so a category missing from the list or an extra one fails just as a
  // wrong number does. The thirteen numbers add up to the 406 expected below.
  const std::map<unsigned, unsigned> counts = {{7, 100}, {8, 7},   {9, 96},  {10, 1},  {11, 24}, {12, 7}, {13, 22},
                                               {14, 25}, {15, 22}, {18, 20}, {19, 67}, {22, 5},  {23, 10}};
  EXPECT_EQ(counts, per_category);
  EXPECT_EQ(406u, want.size());
  // As a set this hides a row that appears twice in the decoder's table. The argument-list test
  // closes that gap by counting the rows one by one against 406.
  std::set<uint64_t> have;
  for (const tracedump::row &r : rdec::rows)
    if (in_range(r.id)) {
      EXPECT_FALSE(r.prints_nothing) << std::hex << r.id;
      have.insert(r.id);
    }
  EXPECT_EQ(want, have);
  // Some points own two rows that differ in count and mask: category 7 point 6 exists with four
  // words and no text, and with five words and a text in word 2; category 23 point 48 exists with
  // two and with four words. The lookup must therefore go by the whole id.
  for (uint64_t id : {0x40708000002ull, 0x40508000006ull, 0x408000006ull, 0x218000030ull, 0x418000030ull})
    EXPECT_NE(nullptr, rdec::find(id)) << std::hex << id;

  // Writers that are not the listed function (most a helper named for its caller): printed for the record.
  for (const qosea::tp::trace_point_info &tp : qosea::tp::trace_points) {
    if (!in_range(tp.id) || !tp.decoder_row) continue;
    const auto it = functions.find(tp.id);
    if (it == functions.end()) continue;
    const std::string writer = tp.function;
    // A name that equals the listed one, or equals it with the dpa_qosea_ prefix, counts as the
    // same writer, and "unwritten" is passed over. Other differences are printed and don't fail
    // the test.
    if (writer != it->second && writer != "dpa_qosea_" + it->second && writer != "unwritten")
      std::printf("writer differs: 0x%llx %s (listed: %s)\n", static_cast<unsigned long long>(tp.id), tp.function,
                  it->second.c_str());
  }
  // The writer-only points of these categories have no row; only these three rowless ids are written where a
  // listed point stands or next to one.
  for (uint64_t id : {0x110000019ull, 0x313000190ull, 0x313000191ull}) {
    // The id must miss in the decoder and yet stand in the trace point table. The flag below stays
    // false both for an id absent from that table and for one marked as having a row.
    EXPECT_EQ(nullptr, rdec::find(id)) << std::hex << id;
    bool written = false;
    for (const qosea::tp::trace_point_info &tp : qosea::tp::trace_points)
      if (tp.id == id) written = !tp.decoder_row;
    EXPECT_TRUE(written) << std::hex << id << " is a flagged writer point";
  }
}

// Each row reads words 0..count-1 in order, once each, texts only from marked words and every marked word as a
// text, but for the listed exceptions; only "%lu", "%lx", "%zd" and "%s", no width or flags.
TEST(QosRows7To25, ArgumentListsKeepTheRules) {
  // Points whose rows print fewer words than the id's count. The row for category 7 point 64, for
  // example, prints words 0-4 of its seven, and category 15 point 18 prints none of its three.
  const std::set<uint64_t> unprinted = {cp(7, 0),  cp(7, 64),  cp(9, 89),  cp(9, 90),  cp(9, 91),
                                        cp(9, 92), cp(10, 0),  cp(15, 18), cp(19, 577)};
  // Slots past the count: the extra word and its key.
  const std::map<uint64_t, std::pair<unsigned, std::string>> past = {
      {cp(14, 9), {5, "num"}}, {cp(14, 19), {2, "direction"}}, {cp(14, 20), {2, "direction"}}};
  // Marked words the row converts instead of reading them as texts (also the two notext rows' numbers).
  const std::map<std::pair<uint64_t, unsigned>, std::string> converted = {
      {{cp(18, 50), 4}, "direction"},    {{cp(18, 51), 4}, "direction"},    {{cp(19, 1298), 6}, "error"},
      {{cp(19, 1299), 5}, "error"},      {{cp(19, 1300), 3}, "direction"},  {{cp(19, 1300), 5}, "error"},
      {{cp(19, 1301), 3}, "direction"},  {{cp(19, 1301), 5}, "error"},      {{cp(19, 1302), 4}, "direction"},
      {{cp(19, 1302), 6}, "error"},      {{cp(19, 1312), 4}, "error"},      {{cp(7, 32), 1}, "num"},
      {{cp(9, 42), 0}, "num"},
  };
  // Places where the format has "%s" on a word that the mask does not mark, so a fixed text is
  // printed instead of following the word as an address. The same two rows print a marked word as
  // a number, which is why they also appear in the table above.
  const std::set<std::pair<uint64_t, unsigned>> notext = {{cp(7, 32), 0}, {cp(9, 42), 2}};
  std::map<std::string, unsigned> occurrences;
  unsigned error_rows = 0, function_rows = 0, line_rows = 0, rows = 0;
  // Needs a space before the second colon: "STATS-ERR: queue_stats_alloc : " matches, while
  // "RATE-ERR: resolve_sol: policy: " does not. The counts from both patterns are printed for
  // comparison and are not asserted.
  const std::regex function_first(R"(^[A-Z_-]+: \w+ : )");
  const std::regex line_first(R"(^[A-Z_-]+:\s+(- )?(\(line# %lu|\(#line %lu|line:%lu))");
  for (const tracedump::row &r : rdec::rows) {
    if (!in_range(r.id)) continue;
    ++rows;
    // For 0x140513000032 this gives count 5 and mask 0x14, so words 2 and 4 are marked. The next
    // line gives category 18, point 50, where the table of converted words lists word 4 as a
    // direction and leaves word 2 to be a text.
    const unsigned count = static_cast<unsigned>(r.id >> 32 & 0xff), mask = static_cast<unsigned>(r.id >> 40);
    const uint64_t at = cp(rid::category(r.id), static_cast<unsigned>(r.id & 0xffffff));
    std::vector<unsigned> words;
    bool has_error = false;
    for (unsigned i = 0; i < r.nops; ++i) {
      const tracedump::op &o = r.ops[i];
      const std::string key = key_name(o.k);
      ++occurrences[key];
      // Counts a row once however many error words it has. The row 0x71000000b converts both word
      // 5 and word 6 as errors, which adds two occurrences but one row.
      has_error |= key == "error";
      words.push_back(o.word);
      // A negative width or precision means that the format gives none.
      EXPECT_TRUE(o.width < 0 && o.precision < 0 && o.flags == 0 && o.conv != 'p') << std::hex << r.id << " " << i;
      // Words are 64 bits wide, so each conversion other than a text must carry a long or size
      // modifier; a plain int conversion would lose the upper half.
      EXPECT_TRUE(o.conv == 's' || o.wide) << std::hex << r.id << " " << i;
      // The count is tested first, so a slot past the count is never taken as marked. The shift
      // binds tighter than the and, which leaves the single mask bit of this word.
      const bool marked = o.word < count && (mask >> o.word & 1);
      if (key == "text") {
        EXPECT_TRUE(marked) << std::hex << r.id << " " << i;
      }
      if (key == "notext") {
        EXPECT_TRUE(notext.count({at, o.word})) << std::hex << r.id << " " << i;
      }
      const auto conv = converted.find({at, o.word});
      // The exceptions are checked from both sides: a marked word read through some other key than
      // text must be in the table with that key, and a word found in the table must use exactly
      // the key given there.
      if (marked && key != "text") {
        EXPECT_TRUE(conv != converted.end() && conv->second == key) << std::hex << r.id;
      }
      if (conv != converted.end()) {
        EXPECT_EQ(conv->second, key) << std::hex << r.id << " " << i;
      }
    }
    error_rows += has_error;
    std::vector<unsigned> in_order(count);
    for (unsigned k = 0; k < count; ++k) in_order[k] = k;
    // The expected order is cut to as many words as the row reads, so the words left out must be
    // the last ones. A row that skipped a word in the middle, reading 0 and 2 of three, would
    // still fail the comparison below.
    if (unprinted.count(at)) {
      EXPECT_LT(words.size(), count) << std::hex << r.id;
      in_order.resize(words.size());
    } else if (const auto p = past.find(at); p != past.end()) {
      // The row reads one slot beyond its own words, and reads it last. Category 14 point 19 has
      // count 2 and slot 2, so the expected order becomes 0, 1, 2.
      in_order.push_back(p->second.first);
      EXPECT_EQ(p->second.second, key_name(r.ops[r.nops - 1].k)) << std::hex << r.id;
    }
    // One comparison covers the order, the single use of each word and the absence of gaps.
    EXPECT_EQ(in_order, words) << std::hex << r.id;
    const std::string text(r.text);  // the literal runs: the first one is the text's beginning
    // The stored text holds no conversions, so the first one is put back after the first literal
    // run to let the source-line pattern match. "RATE-ERR: (line# " becomes "RATE-ERR: (line#
    // %lu". A row without conversions is taken whole.
    const std::string head = text.substr(0, r.nops ? r.ops[0].lit : text.size()) + (r.nops ? "%lu" : "");
    function_rows += std::regex_search(text, function_first);
    line_rows += std::regex_search(head, line_first);
  }
  // Counts table entries rather than distinct ids, so a duplicated row is noticed here.
  EXPECT_EQ(406u, rows);
  // The figures beside the list's, for the record.
  std::printf("key occurrences, categories 7-25 (the list's in parentheses): num %u (788), text %u (260; notext %u), "
              "error %u in %u rows (122 in 121), direction %u (46), modify-phase %u (12), choice %u (5), "
              "intf-type %u (1), voq-oper %u (0)\n",
              occurrences["num"], occurrences["text"], occurrences["notext"], occurrences["error"], error_rows,
              occurrences["direction"], occurrences["modify-phase"],
              occurrences["choice(interface/switch-fabric)"], occurrences["intf-type"], occurrences["voq-oper"]);
  std::printf("text shapes: %u rows \"function : message\" (270), %u with a source line first (46)\n", function_rows,
              line_rows);
  // Zero "other" shows that every conversion in these rows went through a key that key_name knows;
  // the voq-oper key is known but must not be used in these categories.
  EXPECT_EQ(0u, occurrences["voq-oper"] + occurrences["other"]);
}

// Fixture for the tests that write into trace buffers and read them back. The tests of single ids
// decode records built in memory and do without it.
class QosRows7To25Decode : public lctest::HostosTest {};

// The fully given rows, written through the library as the agent writes them, read back and decoded.
TEST_F(QosRows7To25Decode, GivenRowsPrintTheirLines) {
  const std::string e22 = qostest::err_text(22);
  // Numbers follow the slot where the row allows it: 0x11 in word 0, 0x22 in word 1 and so on,
  // with texts named s0, s1 by the same rule. A swapped pair of words therefore changes the line.
  // Decimal conversions show 0x55 as 85, and 0x16 is error 22.
  struct row {
    uint64_t id;
    std::vector<uint64_t> words;
    std::string line;
  };
  // Two rows read a slot past their count. For 0x1050f000009 the walk flags come out as the fill
  // of unused slots, 0xa5a5a5a5a5a5a5a5, and for 0x20f000013 that fill is no known direction, so
  // the line ends in "invalid".
  const std::vector<row> rows = {
      {0x308000000ull, {0x11, 0x22, 0x33},
       std::string("STATS-ERR: queue_stats_alloc : Invalid input: if_qos 0x11 class_info 0x22 ")},
      {0x40708000002ull, {0x11, 0x22, T("s2"), 0x44, 0x55, 0x66, 0x16},
       "STATS-ERR: queue_stats_alloc : ifh: 0x11 ul_ifh 0x22 class s2 Unable to allocate queue stats counters. queue_stats_ptr 0x44 queue_num_stats 85 returned num_stats 102 err=" + e22},
      {0x408000006ull, {0x11, 0x22, 0x1, 0x44},
       std::string("STATS-INT: update_data_rate : ifh 0x11 ul_ifh 0x22 direction: egress : yet  to finish processing of policy (hw_status_flags 0x44)")},
      {0x40508000006ull, {0x11, 0x22, T("s2"), 0x44, 0x16},
       "STATS-ERR: fill_policer_stats_key : ifh: 0x11 ul_ifh 0x22 class s2 Unable to allocate policer stats counters. policer_id 68 err=" + e22},
      {0x108000016ull, {0x11},
       std::string("STATS-ERR: save_mbr_stats_on_aggr : Unable to alloc aggr_classes of size 17 bytes ")},
      {0x800001bull, {},
       std::string("STATS-ERR: common_fill_class_stats : class bag is NULL ")},
      {0x708000040ull, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       std::string("STATS-ERR: aggregate_non_hier_class_stats : ifh 0x11 ul_ifh 0x22: Unable to allocate memory for cntr_array 0x33 and/or ts_array 0x44 and/or class_id_array 0x55 ")},
      {0x408000044ull, {0x11, 0x22, 0x1, 0x44},
       std::string("STATS-ERR: stats_intf_manage : Invalid input: ifh 0x11 ul_ifh 0x22 dir egress intf_func 0x44")},
      {0xc0508000049ull, {0x11, 0x22, T("s2"), T("s3"), 0x16},
       "STATS-ERR: copy_stats_from_remote_interface : ifh 0x11 ul_ifh 0x22 policy_name s2: qos_client_get_policy_map_hd failed. err_str = s3 : err=" + e22},
      {0x30509000004ull, {T("s0"), T("s1"), 0x33, 0x44, 0x55},
       std::string("RATE-ERR: resolve_sol : Capping the propagated Min BW to shape PIR Policy: s0 Class: s1 depth 51 Min BW 68 kbps shape PIR 85 kbps")},
      {0xb050a00000bull, {T("s0"), T("s1"), 0x33, T("s3"), 0x55},
       std::string("RATE-ERR: policer_rates_get : Policy: s0 Class: s1 policer conform rate (51) greater than parent s3 rate (85)")},
      {0x3070a000016ull, {T("s0"), T("s1"), 0x33, 0x44, 0x55, 0x66, 0x16},
       "RATE-ERR: qlimit_resolvePolicy: s0 Class: s1 converting queue-limit to KBytes failed.  51 68 ref_rate 85 102 Error: " + e22 + " "},
      {0x6050a000017ull, {0x11, T("s1"), T("s2"), 0x44, 0x55},
       std::string("RATE-ERR: (line# 17 : policy: s1 class: s2 class_id 68 too many classes, num_classes: 85 ")},
      {0x40a000018ull, {0x11, 0x22, 0x33, 0x44},
       std::string("RATE-ERR: excess_bw_resolve : BW-REM convertion from percent to kbps returned too large: per_level_rates->excess_bw_kbps.value: 17 kpbs per_class_rates->bw_rem_params.cfg_bw_rem.value: 34 percent. Converted u64_val 0x33_44 ")},
      {0x1070a00004bull, {T("s0"), 0x22, 0x33, 0x44, 0x5, 0x66, 0x16},
       "RATE-ERR: policy_resolve : Policy s0 npu_id 34 ifh 51 ul_ifh 68 ea_intf_type FabQoSIf intf_kbps 102: bqs_get_supported_params() returned error: " + e22},
      {0x1040a00004eull, {T("s0"), 0x22, 0x33, 0x44},
       std::string("RATE-ERR: resolve_sol: policy: s0 depth 34 -- sum of priority rates 51 kbps exceeds parent service rate 68 kbps")},
      {0x1030a00004full, {T("s0"), 0x22, 0x33},
       std::string("RATE-ERR: policy_resolve: Policy: s0 - Total number of queues (34) exceeding per policy max (51) for this platform")},
      {0x6070a00005aull, {0x11, T("s1"), T("s2"), 0x44, 0x55, 0x66, 0x77},
       std::string("PFC-ERR: (line# 17) : Policy: s1 Class: s2 PFC not supported on sub-interface")},
      {0x20a00005dull, {0x11, 0x22},
       std::string("RATE-ERR: Failed to get MTU for ifh: 0x11parent ifh: 0x22")},
      {0x40b000000ull, {0x11, 0x22, 0x33, 0x44},
       std::string("CMAP: classmap_process : chd 0x11, if_qos 0x22, class_info 0x33 ")},
      {0xc040d000001ull, {0x11, 0x22, T("s2"), T("s3")},
       std::string("PWALK: preprocess_action : ifh 0x11 ul_ifh 0x22 policy_name s2 class_name s3")},
      {0xe000015ull, {},
       std::string("PWALK-ERR: The queueing policy does not have monotonically increasing traffic class priority settings")},
      {0x1060f000003ull, {T("s0"), 0x100000000, 0x33, 0x1, 0x2, 0x66},
       std::string("PMOD: old_policy_remove : Removing Ingress policy: s0 on target: (type: switch-fabric, ifh: 0x33, dir: egress) with action: Apply, walk flags: 0x66 ")},
      {0x1050f000009ull, {T("s0"), 0x100000000, 0x33, 0x1, 0x2},
       std::string("PMOD: old_class_list_remove : Modifying Ecress policy: s0 on target: (type: switch-fabric, ifh: 0x33, dir: egress) with action: Apply, walk flags: 0xa5a5a5a5a5a5a5a5 ")},
      {0x20f000013ull, {0x11, 0x22},
       std::string("PMOD: ingress_policy_modify : ifh 0x11 ul_ifh 0x22 dir invalid")},
      {0x1040f000018ull, {T("s0"), 0x22, 0x33, 0x44},
       std::string("PMOD: s0 mod for SPI instance: spi_id: 0x22, instance_count: 33, instance_pol_mod_count: 44")},
      {0x71000000bull, {0x11, 0x22, 0x33, 0x1, 0x2, 0x16, 0x16},
       "PMOD-ERR: (line# 17) : qos_client_modify_status() failed for target #34 (ifh: 0x33, dir: egress, Apply status: " + e22 + ") QoS client returned error: " + e22},
      {0x410710000010ull, {T("s0"), 0x22, 0x2, 0x44, 0x55, 0x16, T("s6")},
       "PMOD-ERR: modify_policy_handler : policy: s0 tid: 34, action: Apply, num targets: 68, modify flags: 0x55 with error: " + e22 + ", error str: s6"},
      {0x310000012ull, {0x11, 0x22, 0x33},
       std::string("PMOD-ERR:")},
      {0x10713000030ull, {T("s0"), 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       std::string("ACTN: policer_rsrc_cfg: class_name s0 conform_police_actn 34 exceed_police_actn 51 violate_police_actn 68 conform_mark_actn 85 exceed_mark_actn 102 exceed_mark_actn 119")},
      {0x140513000032ull, {0x11, 0x22, T("s2"), 0x44, 0x1},
       std::string("ACTN: match_stats_rsrc_cfg : dpa_qosea_match_stats_resource_cfg success for ifh 0x11 ul_ifh 0x22 pmap s2 npu_id 68 dir egress")},
      {0xe0413000180ull, {0x11, T("s1"), T("s2"), T("s3")},
       std::string("ACTN:  per_actn_encode for ifh x11, pmap s1 cmap s2 proto s3 extended policer set")},
      {0x20314000000ull, {0x11, T("s1"), 0x16},
       "ACTN-ERR:  BQS context create for ifh 0x11 pmap s1 failed - rc: " + e22},
      {0x30414000241ull, {T("s0"), T("s1"), 0x33, 0x44},
       std::string("ACTN-ERR: calloc of WRED hw profile for pmap s0 cmap s1size x51 ")},
      {0x100514000520ull, {0x11, 0x22, 0x33, 0x44, 0x16},
       "ACTN-ERR: line:17 Setting exp-tc mapping failed ifh 34 exp: 51, tc: 68 rc: " + e22},
      {0x10117000000ull, {T("s0")},
       std::string("LWM: dispatch_register - Rx registration msg from client: s0")},
      {0x218000030ull, {0x11, 0x16},
       "LWM-ERR: intf_create_rsp - dpa_qosea_npu_context_get for npuid  npu_id 17 failed rc: " + e22},
      {0x418000030ull, {0x11, 0x22, 0x33, 0x44},
       std::string("LWM-ERR: intf_create_rsp - Invalid port for for intf  0x11 port 34 max_bw 51 maxport 68 ")},
      {0x20218000060ull, {0x11, T("s1")},
       std::string("LWM-ERR: dispatcher_init - LWM msg attach for code 17 failed rc:s1")},
      {0x18000503ull, {},
       std::string("LWM-ERR: - request from client is NULL")},
  };
  ltrace_handle_t ev = qostest::open_buffer("qos_ea/int_evts"), er = qostest::open_buffer("qos_ea/errors");
  std::vector<std::string> want_events, want_errors;
  for (const row &r : rows) {
    // A word the mask marks is written as a text, whose address a converting row would print: these two rows
    // show their values from a record built by hand.
    if (r.id == 0x140513000032ull || r.id == 0x100514000520ull) {
      // These two are checked on the spot and left out of the buffers and the expected lists,
      // which keeps the later comparison by position in step.
      ltrace_show_record rec = qostest::bare(r.id);
      for (size_t k = 0; k < r.words.size(); ++k) rec.words[k] = r.words[k];
      EXPECT_EQ(r.line, qostest::decode(rec).line) << std::hex << r.id;
      continue;
    }
    // Seven 64-bit arguments are passed whatever the row's count, with zeros after its own words.
    // The zeros past the count don't reach the record, as the fill value expected for
    // 0x1050f000009 shows.
    uint64_t w[7] = {};
    for (size_t k = 0; k < r.words.size(); ++k) w[k] = r.words[k];
    // Odd categories go to the error buffer and even ones to the event buffer: 15 (PMOD-ERR) is
    // odd, 14 (PMOD) is even. The prefix does not decide it; the STATS-INT row 0x408000006 belongs
    // to category 7 and goes to the errors.
    const bool error = rid::category(r.id) % 2;
    // A text argument and a 64-bit word travel alike through the writer's variadic list on this ABI.
    _lstrace(error ? er : ev, r.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    (error ? want_errors : want_events).push_back(r.line);
  }
  for (auto [name, want] : {std::pair{"qos_ea/int_evts", &want_events}, std::pair{"qos_ea/errors", &want_errors}}) {
    const std::vector<qostest::decoded> got = qostest::decode_buffer(name);
    // Must stop the test on a mismatch, because the loop below indexes the expected lines by the
    // position of the decoded ones. Lines are compared in the order in which they were written to
    // each buffer.
    ASSERT_EQ(want->size(), got.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(0, got[i].result) << name << " " << i;
      EXPECT_EQ((*want)[i], got[i].line) << name << " " << i;
    }
  }
}

// Ids next to rows, categories without rows, the two-row points, and the words that pick a name.
TEST(QosRows7To25Ids, MissesAndSilentCategories) {
  using qostest::bare;
  using qostest::decode;
  // The first two groups surround the points that have two rows, with one part of the key changed.
  // 0x408000006 is a row, but the same count with mask 4, 0x40408000006, must miss, and so must
  // 0x10218000030 beside 0x218000030.
  std::vector<uint64_t> misses = {
      0x308000006, 0x608000006, 0x40408000006, 0x40608000006, 0x40408000006 | (1ull << 40),  // STATS-ERR 6
      0x318000030, 0x118000030, 0x518000030, 0x10218000030,                                   // LWM-ERR 48
      0x110000019, 0x313000190, 0x313000191,  // the agent's rowless ids
  };
  // These points must miss at each count from 0 to 7, so changing only the number of words can't
  // reach a row.
  for (unsigned n = 0; n <= 7; ++n) {
    for (uint64_t point_id : {rid::make(7, 33, n), rid::make(9, 68, n), rid::make(9, 69, n), rid::make(15, 25, n)})
      misses.push_back(point_id);
    for (unsigned p = 1; p <= 4; ++p) misses.push_back(rid::make(15, p, n));
  }
  // The field is the category plus one, so these are categories 20, 21, 24 and 25. The other parts
  // vary point, count and mask; 0x7ff00000030, for example, is point 48 with count 255 and mask 7.
  for (uint32_t field : {21u, 22u, 25u, 26u})
    for (uint64_t rest : {0x0ull, 0x30ull, 0x40000000190ull, 0x7ff00000030ull}) misses.push_back(uint64_t{field} << 24 | rest);
  for (uint64_t id : misses)
    for (int size : {1, 512}) {
      const qostest::decoded d = decode(bare(id, {~uint64_t{0}, 1, 2, 3}), size);
      EXPECT_EQ(-1, d.result) << std::hex << id;
      EXPECT_TRUE(d.untouched) << std::hex << id;
    }
  // Categories 16 and 17: known, nothing written, whatever the point, count and mask.
  for (uint32_t field : {17u, 18u})
    for (uint64_t rest : {0x0ull, 0x18ull, 0x7ff00ffffffull, 0x100000000ull, 0xffffff00000001ull}) {
      // Clears bits 24-29 before inserting the field, so the category is 16 or 17 whatever the
      // other bits hold.
      const uint64_t id = (rest & ~uint64_t{0x3f000000}) | (uint64_t{field} << 24);
      const qostest::decoded d = decode(bare(id, {~uint64_t{0}, 2}));
      // Result 0 with an untouched buffer sets these known but silent categories apart from the
      // ids above, which give -1.
      EXPECT_EQ(0, d.result) << std::hex << id;
      EXPECT_TRUE(d.untouched) << std::hex << id;
    }
}

// Covers the values at which a key changes its name, using records built by hand, so that marked
// words can hold plain numbers and slots can be left unwritten.
TEST(QosRows7To25Ids, ConversionsOfTheirWords) {
  using qostest::bare;
  using qostest::decode;
  const std::string e22 = qostest::err_text(22), e5 = qostest::err_text(5), e0 = qostest::err_text(0);
  char fill[24];
  // Slots for which a hand-built record gets no value keep this word, so a row that reads past its
  // count prints it in hexadecimal.
  std::snprintf(fill, sizeof fill, "%llx", static_cast<unsigned long long>(LTRACE_UNUSED_WORD));
  const std::string pmod3 = "PMOD: old_policy_remove : Removing Ingress policy: p on target: (type: ";
  const std::string stats68 = "STATS-ERR: stats_intf_manage : Invalid input: ifh 0x1 ul_ifh 0x2 dir ";
  const std::string rate75 = "RATE-ERR: policy_resolve : Policy p npu_id 1 ifh 2 ul_ifh 3 ea_intf_type ";
  // Direction and error keys use the low 32 bits: 0x100000000 is ingress and 0x500000016 is error
  // 22. The interface choice tests all 64 bits, so 0x100000000 is switch-fabric although its low
  // half is zero. Modify phases 0, 2 and 3 are Verify, Apply and Rollback, while 1 and 4 print
  // "invalid".
  struct row {
    uint64_t id;
    std::vector<uint64_t> words;
    std::string line;
  } rows[] = {
      {0x310000012, {1, 2, 3}, "PMOD-ERR:"},
      {0x310000012, {~0ull, ~0ull, ~0ull}, "PMOD-ERR:"},
      {0x1060f000003, {T("p"), 0, 0xa, 0, 0, 0},
       pmod3 + "interface, ifh: 0xa, dir: ingress) with action: Verify, walk flags: 0x0 "},
      {0x1060f000003, {T("p"), 1, 0xa, 1, 1, 0},
       pmod3 + "switch-fabric, ifh: 0xa, dir: egress) with action: invalid, walk flags: 0x0 "},
      {0x1060f000003, {T("p"), 0x100000000, 0xa, 2, 2, 0},
       pmod3 + "switch-fabric, ifh: 0xa, dir: invalid) with action: Apply, walk flags: 0x0 "},
      {0x1060f000003, {T("p"), 0, 0xa, 0, 3, 0},
       pmod3 + "interface, ifh: 0xa, dir: ingress) with action: Rollback, walk flags: 0x0 "},
      {0x1060f000003, {T("p"), 0, 0xa, 0, 4, 0},
       pmod3 + "interface, ifh: 0xa, dir: ingress) with action: invalid, walk flags: 0x0 "},
      // Slot 5 lies past PMOD 9's five words: printed as it stands.
      {0x1050f000009, {T("p"), 0, 0xa, 1, 2, 0x77},
       "PMOD: old_class_list_remove : Modifying Ecress policy: p on target: (type: interface, ifh: 0xa, dir: egress) "
       "with action: Apply, walk flags: 0x77 "},
      {0x1050f000009, {T("p"), 0, 0xa, 1, 2},
       "PMOD: old_class_list_remove : Modifying Ecress policy: p on target: (type: interface, ifh: 0xa, dir: egress) "
       "with action: Apply, walk flags: 0x" + std::string(fill) + " "},
      // Slot 2 lies past PMOD 19's and 20's two words: converted as it stands.
      {0x20f000013, {1, 2, 1}, "PMOD: ingress_policy_modify : ifh 0x1 ul_ifh 0x2 dir egress"},
      {0x20f000013, {1, 2}, "PMOD: ingress_policy_modify : ifh 0x1 ul_ifh 0x2 dir invalid"},
      {0x20f000014, {1, 2, 0}, "PMOD: egress_policy_modify : ifh 0x1 action Apply dir ingress"},
      {0x408000044, {1, 2, 0, 4}, stats68 + "ingress intf_func 0x4"},
      {0x408000044, {1, 2, 1, 4}, stats68 + "egress intf_func 0x4"},
      {0x408000044, {1, 2, 2, 4}, stats68 + "invalid intf_func 0x4"},
      {0x408000044, {1, 2, 0x100000000, 4}, stats68 + "ingress intf_func 0x4"},
      {0x1070a00004b, {T("p"), 1, 2, 3, 5, 9, 22}, rate75 + "FabQoSIf intf_kbps 9: bqs_get_supported_params() returned error: " + e22},
      {0x1070a00004b, {T("p"), 1, 2, 3, 6, 9, 22}, rate75 + "InvalidIf intf_kbps 9: bqs_get_supported_params() returned error: " + e22},
      {0x1030a00004f, {T("p"), 9, 8},
       "RATE-ERR: policy_resolve: Policy: p - Total number of queues (9) exceeding per policy max (8) for this platform"},
      {0x1040a00004e, {T("p"), 2, 300, 200},
       "RATE-ERR: resolve_sol: policy: p depth 2 -- sum of priority rates 300 kbps exceeds parent service rate 200 kbps"},
      {0x20218000060, {7, T("busy")}, "LWM-ERR: dispatcher_init - LWM msg attach for code 7 failed rc:busy"},
      {0x20314000000, {0x5, T("pm"), 22}, "ACTN-ERR:  BQS context create for ifh 0x5 pmap pm failed - rc: " + e22},
      {0x71000000b, {40, 2, 0x9, 1, 3, 22, 5},
       "PMOD-ERR: (line# 40) : qos_client_modify_status() failed for target #2 (ifh: 0x9, dir: egress, Rollback status: " +
           e22 + ") QoS client returned error: " + e5},
      // Marked words that the rows convert: their values are no addresses and are never read as texts.
      {0x140513000032, {1, 2, T("pm"), 3, 1},
       "ACTN: match_stats_rsrc_cfg : dpa_qosea_match_stats_resource_cfg success for ifh 0x1 ul_ifh 0x2 pmap pm npu_id "
       "3 dir egress"},
      {0x140513000032, {1, 2, T("pm"), 3, 0x100000007},
       "ACTN: match_stats_rsrc_cfg : dpa_qosea_match_stats_resource_cfg success for ifh 0x1 ul_ifh 0x2 pmap pm npu_id "
       "3 dir invalid"},
      {0x580714000516, {1, 2, 3, T("cm"), 0x100000000, 6, 0x500000016},
       "ACTN-ERR: per_class_rsrc_uncfg : ifh 0x1 npu_id 2 offset 3 cmap cm dir ingress class_id 6 rc: " + e22},
      {0x100514000520, {9, 1, 2, 3, 0xdead00000000},
       "ACTN-ERR: line:9 Setting exp-tc mapping failed ifh 1 exp: 2, tc: 3 rc: " + e0},
      // "%s" on words the mask does not mark: a fixed text.
      {0x20408000020, {0x1234, T("q"), 1, 22},
       "STATS-ERR: copy_add_stats : Couldn't read redq values error: class:(no text), queue_id:" +
           std::to_string(T("q")) + ", dir:egress Err=" + e22 + " "},
      {0x3040a00002a, {12, T("p"), 0x5678, 3},
       "RATE-ERR: (line# 12) : policy: p class: (no text) depth: 3 per_class_rates is NULL "},
  };
  for (const row &r : rows) {
    ltrace_show_record rec = bare(r.id);
    // Copies just the words given, which leaves the remaining slots at the fill value that the
    // rows reading past their count depend on.
    for (size_t k = 0; k < r.words.size(); ++k) rec.words[k] = r.words[k];
    const qostest::decoded d = decode(rec);
    EXPECT_EQ(0, d.result) << std::hex << r.id;
    EXPECT_EQ(r.line, d.line) << std::hex << r.id;
  }
}

// The longest texts are cut at the caller's size like any other line, with result 0.
TEST(QosRows7To25Ids, LongLinesAreCut) {
  const std::string whole = "RATE-ERR: excess_bw_resolve : BW-REM convertion from percent to kbps returned too large: "
                            "per_level_rates->excess_bw_kbps.value: 1 kpbs per_class_rates->bw_rem_params.cfg_bw_rem."
                            "value: 2 percent. Converted u64_val 0x3_4 ";
  const ltrace_show_record r = qostest::bare(0x40a000018, {1, 2, 3, 4});
  EXPECT_EQ(whole, qostest::decode(r, 512).line);
  // The last size equals the length of the line and so still cuts one character, the trailing
  // space, because one byte goes to the terminator. Size 1 leaves an empty line.
  for (int size : {1, 2, 40, static_cast<int>(whole.size())}) {
    const qostest::decoded d = qostest::decode(r, size);
    // The result does not tell a cut line from a whole one.
    EXPECT_EQ(0, d.result) << size;
    EXPECT_EQ(whole.substr(0, static_cast<size_t>(size - 1)), d.line) << size;
  }
}

// Every row of these categories, written through the library with its own count and mask, reads back and decodes;
// the writer-only points of these categories print raw.
TEST_F(QosRows7To25Decode, EveryRowDecodesAsWritten) {
  ltrace_handle_t ev = qostest::open_buffer("qos_ea/int_evts"), er = qostest::open_buffer("qos_ea/errors");
  static const char *const kTexts[7] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6"};
  std::set<uint64_t> rows, flagged;
  for (const qosea::tp::trace_point_info &p : qosea::tp::trace_points) {
    if (!in_range(p.id)) continue;
    uint64_t w[7];
    // Marked words get a real text, since they are written as texts, and all other slots get 22. A
    // row that converts a marked word will print part of an address here, so this test checks that
    // each row decodes and does not compare lines.
    for (unsigned k = 0; k < 7; ++k) w[k] = k < p.words && (p.string_mask >> k & 1u) ? T(kTexts[k]) : 22;
    _lstrace(p.category % 2 ? er : ev, p.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    (p.decoder_row ? rows : flagged).insert(p.id);
  }
  EXPECT_EQ(406u, rows.size());
  // Carries the results through the context pointer, as the callback is a lambda without captures.
  // Both buffers add to the same object, so the comparison at the end spans events and errors
  // together.
  struct seen {
    const std::set<uint64_t> *rows;
    std::set<uint64_t> decoded, raw;
  } s{&rows, {}, {}};
  for (const char *name : {"qos_ea/int_evts", "qos_ea/errors"})
    ASSERT_EQ(0, ltrace_ctl_records(
                     name,
                     [](const ltrace_show_record *rec, void *ctx) {
                       seen &s = *static_cast<seen *>(ctx);
                       const qostest::decoded d = qostest::decode(*rec);
                       // A record that fits neither case, such as result 0 with nothing written,
                       // lands in neither set and makes one of the final comparisons fail.
                       if (d.result == 0 && !d.untouched) s.decoded.insert(rec->id);
                       if (d.result == -1 && d.untouched) s.raw.insert(rec->id);
                       return 0;
                     },
                     &s));
  // Set equality works both ways: a row that was not read back or did not decode is missing from
  // the decoded ids, and a point without a row that did decode is one too many there and missing
  // from the raw ones.
  EXPECT_EQ(rows, s.decoded);
  EXPECT_EQ(flagged, s.raw);
}

}  // namespace
