// libqostracefmt over the QoS trace categories 26-47 (bundles, sub-interface ids, SHIP, utilities, statistics
// collection, interface trees, distribution, shared instances, the PFC watchdog, statistics push model): records
// the trace library wrote, decoded to lines worked out by hand; the conversions at their edges; ids near the rows;
// and the catalogue's keys and argument bindings against the list of these categories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
#include "qosea_decoder.h"
#include "qosea_tp.h"
#include "qostracefmt.h"

namespace qos_upper {

namespace qd = qosea::tp::decoder;
using qid = dpa_qosea_trace_id;

std::string etext(uint32_t code) { return cerr_strerror(code); }

ltrace_show_record slots(uint64_t id, const std::vector<uint64_t> &words = {}) { return tdrec::handed(id, words); }

using line_result = tdrec::decoded;

line_result line_of(const ltrace_show_record &r, int size = 1024) {
  return tdrec::decode_filled(dpa_qosea_ltrace_decode, r, size);
}

uint64_t txt(const char *s) { return reinterpret_cast<uintptr_t>(s); }

bool in_upper_half(uint64_t id) { return qid::category(id) >= 26 && qid::category(id) <= 47; }

class QosUpperDecode : public lctest::HostosTest {};

// ---- Records written by the library, decoded to lines worked out by hand ----

struct golden {
  uint64_t id;
  std::vector<uint64_t> words;
  std::string line;
};

TEST_F(QosUpperDecode, GoldenLinesOfTheGivenRows) {
  const std::string e22 = etext(22), e12 = etext(12);
  const std::string unused = std::to_string(LTRACE_UNUSED_WORD);
  const std::vector<golden> rows = {
      {0x1b0001f1, {}, "BNDL: mbr_state_update: No updates, the members current state is ACTIVE "},
      {0x21b000120, {0x41, 1}, "BNDL: bndl_if_qos_pre - No ifqos found for bundle ifh  0x41 dir egress "},
      {0x21b000511, {2, 7}, "BNDL: process_ul_intf_notif - voq_oper VOQ_MOD: Sending 7 mbr voq info to the remote LCs"},
      {0x31b0001c1, {0, 0x10, 0x20},
       "BNDL: mbr_info_process : Bundle member Add event, mbr_info pruned for ifh 0x10 on mbr_ifh 0x20 "},
      {0x8041b000100, {0x100, 2, 0, txt("pm_in")},
       "BNDL: per_npu_caps_add - Caps add for bndl main intf 0x100, npu_id 2, dir ingress pmap pm_in"},
      {0x21b000103, {0x30, 22}, "BNDL: per _npu_caps_add - caps add cmn failed on mbr_ifh 0x30Err " + e22},
      {0x1021c000185, {txt("add"), 22}, "BNDL-ERR: ul_intf_notif - dpa_qosea_im_members_add failed - rc: " + e22},
      {0xc041c000502, {812, 0x40, txt("pm"), txt("cm")},
       "BNDL-ERR: - (line# 812) qos_queue_table_set_counter for mbr ifh 0x40 pmap pm cmap cm failed"},
      {0x31c000512, {0x50, 64, 64},
       "UTIL-ERR: - collect_mbr_interfaces() in bundle ifh 0x50: gbuf is full. Cannot add more mbrs. gbuf->count "
       "64, gbuf->array_sz 64 "},
      {0x31c000513, {0x60, 0x7, 22},
       "BNDL-ERR: dpa_qosea_caps_remove_process_spi failed: IFH: 0x60, SPI Id: 0x7, " + e22 + " (22)"},
      {0x71d000001, {0x1, 0x2, 1, 0, 0x10, 0x20, 1},
       "dpa_qosea_subid_process: received for main_ifh: 0x1, sub_ifh: 0x2, exists: 1 changed: 0, old_attr: 0x10, "
       "new_attr: 0x20, is_l2_intf: 1"},
      {0x31e000002, {0x3, 1, 22}, "SUBID-ERR: L2 sub-intf 0x3 policy oper attach failed with rc: " + e22 + " "},
      {0x41e00000a, {0, 0x4, 1, 22}, "SUBID-ERR: Failed to process L3 subid SET for sub_ifh 0x4, npu_id: 1, rc: " + e22},
      {0x71e000004, {0x5, 1, 0x6, 2, 0, 100, 22},
       "SUBID-ERR: Failed programming bundle:0x5  L2 subif: 0x6, subid oper: 2, npu_id: 0, vlan: 100, rc: " + e22},
      {0x61e000000, {0x7, 1, 0x8, 10, 22, 12},
       "SUBID-ERR: dpa_qosea_npu_l3_subid_set : Failed feat_mgr_associate_subif for main_ifh 0x7 npu_id 1 sub_ifh "
       "0x8 vlan-id 10 rc=" + e22 + " status=" + e12},
      {0x11f000000, {99}, "SHIP: "},
      {0x120000000, {22}, "SHIP-ERR: qosea ship register failed : " + e22},
      {0x621000206, {0x9, 1, 0xa, 0xb, 1, 2},
       "UTIL: if_qos_init : Initializing if_qos 0x9 with npu_id 1 ifh 0xa ul_ifh 0xb direction egress ea_intf_type "
       "BundleIf"},
      {0x40321000213, {77, 0xc, txt("CEM0/1")}, "UTIL: (line# 77) Internal ifh: 0xc for intf CEM0/1"},
      {0x22200023c, {1, 2}, "UTIL-ERR: "},
      // Count 2, three words printed: the third slot holds the library's unused-word fill.
      {0x222000245, {88, 0xd}, "UTIL-ERR : (line# 88) Parent interface ifh 0xd dir " + unused + " not found in DB"},
      {0x322000244, {89, 0xe, 5}, "UTIL-ERR : (line# 89) Bundle interface expected ifh 0xe interface type FabQoSIf"},
      {0x322000238, {0xf, 0x1, 0x2},
       "UTIL-ERR: dpa_qosea_intf_bw_get : ifh 0xf : interface bandwidth is too large: bw = 0x1_2 kbps"},
      {0x32200021e, {0x11, 22, 5},
       "UTIL-ERR: dpa_qosea_intf_bw_get : Unable to get BW for ifh: 0x11 from IM. Error: " + e22},
      {0x625000008, {0x12, 1, 2, 3, 4, 5},
       "SCOL: scol_interface_remove_internal : ifh 0x12: clearing in_current_cum_drop(0x1_2) and "
       "in_last_cum_drop(0x3_4) in_unreported_delta 0x5 "},
      {0x526000019, {0x13, 0x14, 0, 1, 22},
       "SCOL-ERR: Unable to remove scol interface: ifh 0x13, spi_id 0x14, dir ingress, ea_intf_type SubIf, Error " +
           e22},
      {0x626000003, {0x15, 1, 2, 3, 4, 5},
       "SCOL-ERR: scol_calc_delta : ifh 0x15 : Latest cumulative drop(0x1_2) is lesser than previous cumulative drop "
       "count(0x3_4) in ingress direction. Hence the latest delta is not reported, only the unreported delta(drop "
       "count of previously applied policy on this interface) is reported. in_unreported_delta 0x5 "},
      {0x428000000, {0x16, 0x17, 2, 22},
       "IF_TREE-ERR: interface_lookup_internal_by_ifh : ifh 00x16: interface tree 00x17 type 2 failed "
       "avl_tree_search. err=" + e22},
      {0x12900002c, {22}, "DISTRIB: - consumer_process_msg(): process pending l3if failed, rc = 22, " + e22},
      // w1 is the code, w2 the SPI id: printed handle, SPI id, the code's text, the code.
      {0x32a000025, {0x18, 22, 0x19},
       "DISTRIB-ERR: - dpa_qosea_tm_remote_intf_create failed for: ifh: 0x18, spi_id 0x19, rc: " + e22 + " (0x16)"},
      {0x4072a000017, {0x1a, 0x1b, txt("pol"), 3, 8, 4, 0x1c},
       "DISTRIB-ERR: - consumer_voq_prog_msg : ifh 0x1a ul_ifh 0x1b spi_id 0x1c: policy_name pol: max_levels 3: "
       "num_classes (8) has to be > num_voqs (4)"},
      {0x6042a000000, {0x1d, txt("pol"), txt("busy"), 22},
       "DISTRIB-ERR: - consumer_free_policy : ifh 0x1d: Unable to free policy pol. err_str=busy Err=" + e22},
      {0x72b000001, {0x1000, 0, 1, 2, 0x3, 0x4, 0x5},
       "ud->instance_if_qos_in 0x1000 ud->instance_if_qos_out (nil) first_instance 1 instance_count 2 instance_id "
       "0x3 in intf_type 0x4 out intf_type 0x5"},
      {0x3032b000005, {txt("pm"), txt("in"), 2},
       "SPI: instance_manager_get_instance_if_qos_by_name: name pm, dir in intf_type 2"},
      {0x2c000000, {}, "SPI-ERR: The list is full"},
      {0x1042c000005, {txt("pm"), 2, 22, 301},
       "SPI-ERR: hash search fail: name: pm, len: 2, rc: " + e22 + " (0x16), Line: 301"},
      {0x12d000003, {0x3}, "dpa_qosea_pfc_watchdog_global_cfg_change_handler changed=ox3"},
      {0x12f000004, {1}, "STATS_V2: qos stats push model : Enabled"},
      {0x42f000002, {1, 0x1f, 0x20, 3},
       "STATS_V2:SUCCESS:process restart: ifh registration with scol : dir egress ifh 0x1f ul_ifh 0x20 "
       "stats_type_id 3"},
      {0x130000000, {22}, "STATS_V2-ERR: dpa_qosea_stats_insert_to_db : failed for bundle intf : rc 0x16 Error:" + e22},
  };
  ltrace_handle_t h = nullptr;
  ASSERT_EQ(0, ltrace_init2("qos_ea/errors", 0, 0, 0, 0, 0, &h));
  for (const golden &g : rows) {
    uint64_t w[7] = {};
    std::copy(g.words.begin(), g.words.end(), w);
    // A text argument and a 64-bit word travel alike through the writer's variadic list on this ABI.
    _lstrace(h, g.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
  std::vector<line_result> got;
  ASSERT_EQ(0, ltrace_ctl_records(
                   "qos_ea/errors",
                   [](const ltrace_show_record *rec, void *ctx) {
                     static_cast<std::vector<line_result> *>(ctx)->push_back(line_of(*rec));
                     return 0;
                   },
                   &got));
  ASSERT_EQ(rows.size(), got.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(0, got[i].result) << std::hex << rows[i].id;
    EXPECT_EQ(rows[i].line, got[i].line) << std::hex << rows[i].id;
  }
}

// ---- The conversions at their edges, on records handed over as the library does ----

TEST(QosUpperDecodeIds, ConversionEdges) {
  const std::string e22 = etext(22);
  struct row {
    uint64_t id;
    std::vector<uint64_t> words;
    std::string contains;
  } rows[] = {
      {0x1b0001f3, {}, "BNDL: mbr_state_update: No updates, the members current state is non-ACTIVE "},
      {0x21b000120, {1, 0}, "dir ingress "},
      {0x21b000120, {1, 1}, "dir egress "},
      {0x21b000120, {1, 2}, "dir invalid "},
      {0x21b000120, {1, 0x100000001ull}, "dir egress "},  // direction reads the low 32 bits
      {0x31b0001c1, {0x100000000ull, 1, 2}, "Bundle member Delete event"},  // choice reads the whole word
      {0x21b000511, {0, 1}, "voq_oper Invalid VOQ_OPER:"},
      {0x21b000511, {5, 1}, "voq_oper Invalid VOQ_OPER:"},
      {0x21b000511, {1, 1}, "voq_oper VOQ_PROG:"},
      {0x21b000511, {4, 1}, "voq_oper VOQ_RESET:"},
      {0x621000206, {1, 1, 1, 1, 0, 4}, "direction ingress ea_intf_type InvalidIf"},
      {0x621000206, {1, 1, 1, 1, 0, 6}, "direction ingress ea_intf_type InvalidIf"},
      {0x621000206, {1, 1, 1, 1, 0, 5}, "direction ingress ea_intf_type FabQoSIf"},
      {0x12f000004, {0}, "STATS_V2: qos stats push model : Disabled"},
      {0x11f000000, {~uint64_t{0}}, "SHIP: "},
      {0x222000226, {1, 2}, "not used"},
      {0x222000229, {1, 2}, " not used "},
      // The mask marks w2 as a text, yet the row prints its value as an error code: a value that is no address
      // must not be read.
      {0x4032e00001b, {0x1e, 3, 22}, "dpa_qosea_pfcwd_send_msg:failed 2 enqueue for IFH(0x1e) q:3  Error: " + e22},
      // UTIL 512 converts the slot past its count as an error code.
      {0x221000200, {0x20, 64, 22}, "table 0x20 of 64 buckets created: " + e22},
      // Category 6's STATS row, never a STATS_V2 text.
      {0x107000002, {3}, "STATS: datarate_timer_hdlr : NPU 3 "},
  };
  for (const row &r : rows) {
    const line_result d = line_of(slots(r.id, r.words));
    ASSERT_EQ(0, d.result) << std::hex << r.id;
    EXPECT_NE(std::string::npos, d.line.find(r.contains)) << std::hex << r.id << "\n" << d.line;
  }
  // Texts with nothing to convert print exactly.
  for (auto [id, text] : {std::pair<uint64_t, const char *>{0x222000226, "not used"}, {0x222000229, " not used "},
                          {0x11f000000, "SHIP: "}, {0x22200023c, "UTIL-ERR: "}})
    EXPECT_EQ(text, line_of(slots(id, {5, 6})).line) << std::hex << id;
}

// Ids near every row of these categories (count +-1, each mask bit flipped) that are no row themselves give -1
// and leave the buffer as it was, as do categories 34 and 35 and the points the list leaves out.
TEST(QosUpperDecodeIds, NearIdsMiss) {
  std::set<uint64_t> ids;
  for (const tracedump::row &r : qd::rows) ids.insert(r.id);
  size_t tried = 0;
  for (const tracedump::row &r : qd::rows) {
    if (!in_upper_half(r.id)) continue;
    std::vector<uint64_t> near = {r.id + (uint64_t{1} << 32), r.id - (uint64_t{1} << 32)};
    for (unsigned b = 0; b < 7; ++b) near.push_back(r.id ^ (uint64_t{1} << (40 + b)));
    for (uint64_t id : near) {
      if (ids.count(id)) continue;
      // Raw values in every slot: a text read from one of them would crash.
      const line_result d = line_of(slots(id, {1, 2, 3, 4, 5, 6, 7}), 64);
      EXPECT_EQ(-1, d.result) << std::hex << id;
      EXPECT_TRUE(d.untouched) << std::hex << id;
      ++tried;
    }
  }
  EXPECT_GT(tried, 479u * 7u);
  for (uint64_t id : {0x23000000ull, 0x723000005ull, 0x24000001ull, 0x324000100ull,  // categories 34 and 35
                      0x12f000002ull,                                                 // STATS_V2 2, one word
                      0x322000245ull,                                                 // UTIL-ERR 581, three words
                      0x1b000011ull, 0x22a000032ull}) {                               // no such point
    const line_result d = line_of(slots(id, {1, 2, 3}));
    EXPECT_EQ(-1, d.result) << std::hex << id;
    EXPECT_TRUE(d.untouched) << std::hex << id;
  }
}

// The longest texts, cut at a small size: the record still counts as printed.
TEST(QosUpperDecodeIds, LongestTextsCut) {
  for (uint64_t id : {0x626000003ull, 0x626000004ull}) {
    const line_result whole = line_of(slots(id, {1, 2, 3, 4, 5, 6}), 4096);
    ASSERT_EQ(0, whole.result);
    EXPECT_GT(whole.line.size(), 300u);
    const line_result cut = line_of(slots(id, {1, 2, 3, 4, 5, 6}), 16);
    EXPECT_EQ(0, cut.result);
    EXPECT_EQ(whole.line.substr(0, 15), cut.line);
  }
}

// Every point of these categories with a decoder row, written through the library's writer with its own count and
// mask, is shown by the plug-in's entry with "-A": one decoded line each, nothing raw.
TEST_F(QosUpperDecode, EveryRowShownThroughTheEntry) {
  ltrace_handle_t ev = nullptr, er = nullptr;
  ASSERT_EQ(0, ltrace_init2("qos_ea/int_evts", 0, 0, 0, 0, 0, &ev));
  ASSERT_EQ(0, ltrace_init2("qos_ea/errors", 0, 0, 0, 0, 0, &er));
  static const char *const kTexts[7] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6"};
  size_t written = 0;
  for (const qosea::tp::trace_point_info &p : qosea::tp::trace_points) {
    if (p.category < 26 || p.category > 47 || !p.decoder_row) continue;
    uint64_t w[7];
    for (unsigned k = 0; k < 7; ++k)
      w[k] = k < p.words && (p.string_mask >> k & 1u) ? txt(kTexts[k]) : 22;
    _lstrace(p.category % 2 ? er : ev, p.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    ++written;
  }
  EXPECT_EQ(479u, written);
  char arg0[] = "ltrace_front", arg1[] = "-A";
  char *argv[] = {arg0, arg1, nullptr};
  FILE *out = std::tmpfile();
  ltrace_ctl_set_output(out);
  int result = -1;
  ASSERT_EQ(0, ltrace_front_run(QOSTRACEFMT_PATH, "dpa_qosea_show_ltrace_main", 2, argv, &result));
  ltrace_ctl_set_output(nullptr);
  EXPECT_EQ(0, result);
  std::rewind(out);
  std::string shown;
  for (int ch; (ch = std::fgetc(out)) != EOF;) shown.push_back(static_cast<char>(ch));
  std::fclose(out);
  // A raw line names its buffer first.
  EXPECT_EQ(std::string::npos, shown.find("qos_ea/errors: id 0x")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("qos_ea/int_evts: id 0x")) << shown;
  EXPECT_EQ(written, static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')));
}

// ---- The catalogue against the list of these categories ----

// The named conversions of these categories: category, point, word, key. Every other "%s" of an unmarked word
// prints an error text.
struct named {
  unsigned category, point, word;
  const tracedump::key *k;
};

std::vector<named> named_conversions() {
  std::vector<named> v;
  const auto add = [&v](unsigned c, std::initializer_list<unsigned> points, unsigned w, const tracedump::key &k) {
    for (unsigned p : points) v.push_back({c, p, w, &k});
  };
  add(26, {288}, 1, qd::key_direction);
  add(26, {256, 257, 305, 306}, 2, qd::key_direction);
  add(26, {258, 304}, 3, qd::key_direction);
  add(27, {272, 1296}, 1, qd::key_direction);
  add(27, {1285}, 3, qd::key_direction);
  add(32, {522}, 3, qd::key_direction);
  add(32, {518}, 4, qd::key_direction);
  add(33, {583}, 1, qd::key_direction);
  add(37, {25}, 2, qd::key_direction);
  add(46, {0, 1, 2, 3}, 0, qd::key_direction);
  add(32, {522}, 4, qd::key_intf_type);
  add(32, {518}, 5, qd::key_intf_type);
  add(33, {580}, 2, qd::key_intf_type);
  add(36, {7}, 1, qd::key_intf_type);
  add(37, {22}, 2, qd::key_intf_type);
  add(37, {24, 25}, 3, qd::key_intf_type);
  add(26, {1297}, 0, qd::key_voq_oper);
  add(40, {3, 34, 35, 39}, 0, qd::key_voq_oper);
  add(26, {449}, 0, qd::key_add_delete);
  add(29, {2}, 1, qd::key_detach_attach);
  add(29, {4}, 1, qd::key_l3_l2);
  add(29, {10, 11}, 0, qd::key_set_unset);
  add(46, {4}, 0, qd::key_disabled_enabled);
  return v;
}

// Rows whose count is not the number of distinct words they print: words left unprinted, or slots past the count.
const std::set<std::pair<unsigned, unsigned>> kCountExceptions = {
    {30, 0}, {33, 550}, {33, 553}, {33, 572}, {33, 584}, {33, 542}, {33, 581}, {33, 582}, {32, 512}};

// Rows that print one word twice, as a number and as its error text.
const std::map<std::pair<unsigned, unsigned>, unsigned> kDoubled = [] {
  std::map<std::pair<unsigned, unsigned>, unsigned> m = {
      {{27, 1299}, 2}, {{40, 44}, 0}, {{40, 45}, 0}, {{40, 46}, 0}, {{41, 37}, 1}, {{41, 38}, 1}, {{41, 39}, 1},
      {{41, 43}, 1},   {{41, 44}, 1}, {{41, 40}, 0}, {{41, 41}, 2}, {{43, 5}, 2},  {{43, 7}, 2},  {{43, 8}, 3},
      {{43, 11}, 3},   {{43, 12}, 3}, {{43, 13}, 3}, {{43, 19}, 1}, {{43, 22}, 1}};
  for (unsigned p : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u}) m[{47, p}] = 0;
  return m;
}();

// Rows that print their words out of order, each with its words in text order.
const std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> kReordered = {
    {{41, 37}, {0, 2, 1, 1}},
    {{41, 23}, {0, 1, 6, 2, 3, 4, 5}},
    {{41, 24}, {0, 1, 5, 2, 3, 4}},
    {{41, 26}, {0, 1, 5, 2, 3, 4}},
    {{41, 25}, {0, 1, 4, 2, 3}}};

std::string label_of(unsigned c, unsigned p) {
  if (c == 27 && p == 1298) return "UTIL-ERR: ";
  if (c == 33 && p >= 580 && p <= 582) return "UTIL-ERR : ";
  if ((c == 33 && (p == 550 || p == 553)) || (c == 42 && p == 1) || c == 28 || c == 44 || c == 45) return "";
  static const std::map<unsigned, std::string> labels = {
      {26, "BNDL"},    {27, "BNDL-ERR"},    {29, "SUBID-ERR"},   {30, "SHIP"},     {31, "SHIP-ERR"},
      {32, "UTIL"},    {33, "UTIL-ERR"},    {36, "SCOL"},        {37, "SCOL-ERR"}, {38, "IF_TREE"},
      {39, "IF_TREE-ERR"}, {40, "DISTRIB"}, {41, "DISTRIB-ERR"}, {42, "SPI"},      {43, "SPI-ERR"},
      {46, "STATS_V2"}, {47, "STATS_V2-ERR"}};
  return labels.at(c) + ":";
}

TEST(QosUpperCatalogue, KeysAndBindings) {
  std::string path = QOSEA_KEYS_FILE;
  path = path.substr(0, path.rfind('/') + 1) + "qosea_keys_26_47.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::set<uint64_t> want;
  std::map<unsigned, unsigned> per_category;
  std::map<uint64_t, std::string> listed_function;  // by category and point
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    unsigned c, p, n;
    std::string mask, function;
    ls >> c >> p >> n >> mask >> function;
    const uint64_t id = qid::make(c, p, n, std::stoull(mask, nullptr, 16));
    EXPECT_TRUE(want.insert(id).second) << line;
    if (function != "-") listed_function[qid::make(c, p, 0)] = function;
    ++per_category[c];
  }
  const std::map<unsigned, unsigned> counts = {{26, 27}, {27, 38}, {28, 3},  {29, 15}, {30, 1},  {31, 1},  {32, 26},
                                               {33, 90}, {36, 10}, {37, 26}, {38, 11}, {39, 10}, {40, 47}, {41, 49},
                                               {42, 7},  {43, 23}, {44, 29}, {45, 51}, {46, 5},  {47, 10}};
  EXPECT_EQ(counts, per_category);
  EXPECT_EQ(0x31c000513ull, qid::make(27, 1299, 3));

  std::set<uint64_t> have;
  for (const tracedump::row &r : qd::rows)
    if (in_upper_half(r.id)) have.insert(r.id);
  EXPECT_EQ(want, have);

  // The writers whose name is not the function the list gives the point (most a helper named for its caller).
  for (const qosea::tp::trace_point_info &tp : qosea::tp::trace_points) {
    const auto it = listed_function.find(tp.id & 0xffffffffu);
    if (!in_upper_half(tp.id) || it == listed_function.end() || !tp.decoder_row) continue;
    const std::string writer = tp.function;
    if (writer != it->second && writer != "dpa_qosea_" + it->second && writer != "unwritten")
      std::printf("writer differs: 0x%llx %s (listed: %s)\n", static_cast<unsigned long long>(tp.id), tp.function,
                  it->second.c_str());
  }

  std::set<std::tuple<unsigned, unsigned, unsigned, const tracedump::key *>> named_want, named_have;
  for (const named &n : named_conversions()) named_want.insert({n.category, n.point, n.word, n.k});
  const std::set<const tracedump::key *> plain = {&qd::key_num, &qd::key_text, &qd::key_error};
  for (const tracedump::row &r : qd::rows) {
    if (!in_upper_half(r.id)) continue;
    const unsigned c = qid::category(r.id), p = static_cast<unsigned>(r.id & 0xffffff);
    const unsigned count = static_cast<unsigned>(r.id >> 32 & 0xff);
    const uint64_t mask = r.id >> 40;
    const std::pair<unsigned, unsigned> cp{c, p};
    std::string text(r.text);
    EXPECT_EQ(0u, text.rfind(label_of(c, p), 0)) << std::hex << r.id << " " << text;
    uint64_t text_words = 0;
    std::set<unsigned> printed;
    std::vector<unsigned> order;
    std::map<unsigned, std::vector<const tracedump::key *>> keys_of_word;
    for (unsigned i = 0; i < r.nops; ++i) {
      const tracedump::op &o = r.ops[i];
      EXPECT_TRUE(std::string("uxps").find(o.conv) != std::string::npos && (o.conv == 's' || o.conv == 'p' || o.wide))
          << std::hex << r.id;
      EXPECT_EQ(-1, o.width) << std::hex << r.id;
      if (o.k == &qd::key_text) text_words |= uint64_t{1} << o.word;
      if (!plain.count(o.k)) named_have.insert({c, p, o.word, o.k});
      printed.insert(o.word);
      order.push_back(o.word);
      keys_of_word[o.word].push_back(o.k);
    }
    // The mask marks exactly the words printed as texts (category 45 point 27 converts its marked word).
    EXPECT_EQ(mask, text_words | (c == 45 && p == 27 ? 0x4u : 0u)) << std::hex << r.id;
    if (!kCountExceptions.count(cp)) {
      EXPECT_EQ(count, printed.size()) << std::hex << r.id;
      EXPECT_TRUE(printed.empty() || *printed.rbegin() == count - 1) << std::hex << r.id;
    }
    const auto dbl = kDoubled.find(cp);
    for (const auto &[w, ks] : keys_of_word) {
      const bool doubled = dbl != kDoubled.end() && dbl->second == w;
      EXPECT_EQ(doubled ? 2u : 1u, ks.size()) << std::hex << r.id << " w" << w;
      if (doubled) {
        EXPECT_EQ(1, std::count(ks.begin(), ks.end(), &qd::key_num)) << std::hex << r.id;
        EXPECT_EQ(1, std::count(ks.begin(), ks.end(), &qd::key_error)) << std::hex << r.id;
      }
    }
    const auto re = kReordered.find(cp);
    if (re != kReordered.end()) {
      EXPECT_EQ(re->second, order) << std::hex << r.id;
    } else {
      // Otherwise words come in order, a doubled word twice in a row.
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << std::hex << r.id;
    }
  }
  EXPECT_EQ(named_want, named_have);

  // One text at five points of category 45.
  std::set<std::string> watchdog;
  for (unsigned p : {6u, 8u, 9u, 23u, 36u}) watchdog.insert(line_of(slots(qid::make(45, p, 1), {7})).line);
  EXPECT_EQ(std::set<std::string>{"dpa_pfc_watchdog_update failed rc 7"}, watchdog);
}

}  // namespace qos_upper
