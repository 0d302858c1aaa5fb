// The copy routines, one per match type: what each writes into its 104-byte entry, the most values the entry
// holds, and a refusal that copies nothing one value past it.
#include <functional>

#include "hostos/platform/platform_ctl.h"
#include "match_support.h"

namespace match_copy_test {

namespace {

using namespace qoseamatch;

// Drives the match copy routines with value lists and compares whole entries, so a stray write
// shows as clearly as a wrong one. Each test starts from a blank entry or a reset record, calls a
// routine, and builds the expected bytes separately. Most routines touch only the entry, but the
// qos-group and traffic-class ones also write to the fixture's class record, which is why those
// tests check `cls` and prepare it with `set_class` first. The ACL routines instead fill several
// entries of a full record and advance the caller's index.
class MatchCopy : public MatchTest {};

using plain_copy = uint32_t (*)(const plwkr_match_values_t *, void *);

// A copy routine at its capacity and one past it. Values are `src` bytes each in the walker's list; the entry keeps
// the first `dst` bytes of each from `offset` on, after the u32 count at 0.
struct CapacityRow {
  const char *what;
  // A std::function rather than `plain_copy`, because the qos-group and traffic-class rows are
  // lambdas capturing the class record, and a capturing lambda does not convert to a function
  // pointer.
  std::function<uint32_t(const plwkr_match_values_t *, void *)> copy;
  // `offset + capacity * dst` must stay within the 104 bytes. DSCP fills them exactly (4 + 50 *
  // 2), as does destination IPv6 (8 + 4 * 24), while the one-byte criteria stop at 8 values, well
  // short of the end. `over` is the code expected for `capacity + 1` values.
  uint32_t src, dst, offset, capacity, over;
};

// Value byte j of value i: distinct per value and below 8 where the value is a traffic class.
uint8_t value_byte(uint32_t i, uint32_t j) { return static_cast<uint8_t>((i * 7 + j * 3) % 8); }

TEST_F(MatchCopy, EveryCriterionFitsItsEntryAtCapacityAndIsRefusedPastIt) {
  class_info *c = cls;
  // Binds the class and a direction, so that one routine gives two rows: direction 0 takes 25
  // values, direction 1 a single one and refuses more with a different code.
  const auto qos_group = [c](uint32_t dir) {
    return [c, dir](const plwkr_match_values_t *v, void *e) { return dpa_qosea_cmap_qos_grp_copy(v, e, c, dir); };
  };
  const CapacityRow rows[] = {
      {"IPv4 DSCP", dpa_qosea_cmap_ipv4_dscp_copy, 2, 2, 4, 50, 0x4f9ad400u},
      {"IPv6 DSCP", dpa_qosea_cmap_ipv6_dscp_copy, 2, 2, 4, 50, 0x4f9ad400u},
      {"DSCP", dpa_qosea_cmap_dscp_copy, 2, 2, 4, 50, 0x4f9ad400u},
      {"IPv4 precedence", dpa_qosea_cmap_ipv4_prec_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"IPv6 precedence", dpa_qosea_cmap_ipv6_prec_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"precedence", dpa_qosea_cmap_prec_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"protocol", dpa_qosea_cmap_proto_copy, 4, 4, 4, 8, 0x4f9ad400u},
      {"MPLS EXP topmost", dpa_qosea_cmap_mpls_exp_top_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"COS", dpa_qosea_cmap_cos_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"inner COS", dpa_qosea_cmap_cos_inner_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"VLAN", dpa_qosea_cmap_vlan_copy, 6, 4, 4, 8, 0x4f9ad400u},
      {"inner VLAN", dpa_qosea_cmap_vlan_inner_copy, 4, 4, 4, 8, 0x4f9ad400u},
      {"discard class", dpa_qosea_cmap_disc_cls_copy, 1, 1, 4, 8, 0x4f9ad400u},
      {"ingress qos-group", qos_group(0), 4, 4, 4, 25, 0x4f9ad400u},
      {"egress qos-group", qos_group(1), 4, 4, 4, 1, 0x4f9ba000u},
      {"multi-value traffic class",
       [c](const plwkr_match_values_t *v, void *e) { return dpa_qosea_cmap_traffic_class_copy(v, e, c); }, 2, 2, 4, 50,
       0x4f9ad400u},
      {"destination IPv4", dpa_qosea_cmap_dst_addr_ipv4_copy, 8, 8, 4, 12, 0x4f9ad400u},
      {"destination IPv6", dpa_qosea_cmap_dst_addr_ipv6_copy, 24, 24, 8, 4, 0x4f9ad400u},
  };
  for (const CapacityRow &r : rows) {
    SCOPED_TRACE(r.what);
    // Room for one value more than the capacity, so the refused call below also has real data
    // behind its count.
    std::vector<uint8_t> values((r.capacity + 1) * r.src);
    for (uint32_t i = 0; i <= r.capacity; ++i)
      for (uint32_t j = 0; j < r.src; ++j) values[i * r.src + j] = value_byte(i, j);
    // At capacity: the count, then each value's kept bytes; nothing past the last one is touched.
    Entry entry = blank_entry();
    plwkr_match_values_t mv{r.capacity, 0, values.data()};
    ASSERT_EQ(r.copy(&mv, entry.data()), 0u);
    Entry want = blank_entry();
    memcpy(want.data(), &r.capacity, 4);
    // Source and entry strides differ when bytes are dropped. For VLAN, value 1 starts at source
    // byte 6 but at entry byte 4 + 1 * 4 = 8, and its last two source bytes appear nowhere.
    for (uint32_t i = 0; i < r.capacity; ++i)
      for (uint32_t j = 0; j < r.dst; ++j) want[r.offset + i * r.dst + j] = value_byte(i, j);
    EXPECT_EQ(entry, want);
    // One more value: refused, and the entry is as it was.
    Entry past = blank_entry();
    // Only the count changes; the list already holds the extra value, so the refusal can come from
    // nothing but the number of values.
    mv.count = r.capacity + 1;
    EXPECT_EQ(r.copy(&mv, past.data()), r.over);
    EXPECT_EQ(past, blank_entry());
  }
}

TEST_F(MatchCopy, EntriesByteForByte) {
  struct Row {
    const char *what;
    plain_copy copy;
    std::vector<uint8_t> values;
    // Given apart from the bytes because value sizes differ: four bytes are two DSCP ranges but
    // one protocol range.
    uint32_t count;
    std::string want;  // the entry's leading bytes; the rest stays 0xff
  } rows[] = {
      {"DSCP ranges", dpa_qosea_cmap_dscp_copy, {10, 12, 46, 46}, 2, "02000000 0a0c 2e2e"},
      {"precedence values", dpa_qosea_cmap_prec_copy, {1, 5, 7}, 3, "03000000 010507"},
      {"protocol ranges", dpa_qosea_cmap_proto_copy, {6, 0, 17, 0}, 1, "01000000 0600 1100"},
      {"VLAN without its third word", dpa_qosea_cmap_vlan_copy, {100, 0, 200, 0, 0xcd, 0xab, 5, 0, 5, 0, 1, 1}, 2,
       "02000000 6400 c800 0500 0500"},
      {"inner VLAN", dpa_qosea_cmap_vlan_inner_copy, {1, 0, 2, 0}, 1, "01000000 0100 0200"},
      {"destination IPv4", dpa_qosea_cmap_dst_addr_ipv4_copy, {10, 0, 0, 1, 255, 255, 255, 0}, 1,
       "01000000 0a000001 ffffff00"},
      {"destination IPv6 from byte 8",
       dpa_qosea_cmap_dst_addr_ipv6_copy,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64, 0, 0, 0, 0, 0, 0, 0},
       1,
       "01000000 ffffffff 20010db8000000000000000000000001 4000000000000000"},
      {"no values", dpa_qosea_cmap_cos_copy, {}, 0, "00000000"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Entry entry = blank_entry();
    // A null list is valid when the count is 0: the routine succeeds and writes just the zero
    // count. With a non-zero count the same null is refused, as the next test shows.
    plwkr_match_values_t mv{r.count, 0, r.values.empty() ? nullptr : r.values.data()};
    ASSERT_EQ(r.copy(&mv, entry.data()), 0u);
    Entry want = blank_entry();
    const std::vector<uint8_t> lead = hex(r.want);
    std::copy(lead.begin(), lead.end(), want.begin());
    EXPECT_EQ(entry, want);
  }
  // DEI: the value byte itself at 0.
  const uint8_t dei = 1;
  Entry entry = blank_entry();
  // The DEI routines take a pointer to the byte itself, not a value list, and write no count. The
  // caller picks the position, so passing `entry.data() + 1` puts the second byte next to the
  // first.
  ASSERT_EQ(dpa_qosea_cmap_dei_copy(&dei, entry.data()), 0u);
  ASSERT_EQ(dpa_qosea_cmap_dei_in_copy(&dei, entry.data() + 1), 0u);
  Entry want = blank_entry();
  want[0] = want[1] = 1;
  EXPECT_EQ(entry, want);
}

TEST_F(MatchCopy, AMissingValueIsRefusedAndNothingWritten) {
  const plain_copy copies[] = {dpa_qosea_cmap_ipv4_dscp_copy, dpa_qosea_cmap_prec_copy, dpa_qosea_cmap_vlan_copy,
                               dpa_qosea_cmap_dst_addr_ipv6_copy, dpa_qosea_cmap_disc_cls_copy};
  for (plain_copy copy : copies) {
    Entry entry = blank_entry();
    EXPECT_EQ(copy(nullptr, entry.data()), 0x4f9ba000u);
    // A count of 2 with no list behind it must be caught before the count is written, or the
    // comparison below would find a changed entry.
    plwkr_match_values_t counted_without_values{2, 0, nullptr};
    EXPECT_EQ(copy(&counted_without_values, entry.data()), 0x4f9ba000u);
    EXPECT_EQ(entry, blank_entry());
  }
  Entry entry = blank_entry();
  // These routines have other signatures and cannot join the array above.
  EXPECT_EQ(dpa_qosea_cmap_dei_copy(nullptr, entry.data()), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_cmap_qos_grp_copy(nullptr, entry.data(), cls, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_cmap_traffic_class_copy(nullptr, entry.data(), cls), 0x4f9ba000u);
  EXPECT_EQ(entry, blank_entry());
}

TEST_F(MatchCopy, QosGroupSetsTheClassesValue) {
  plwkr_match_u16_range_t one[] = {{5, 0}}, two[] = {{3, 0}, {4, 0}};
  plwkr_match_values_t m1{1, 0, one}, m2{2, 0, two};
  Entry entry = blank_entry();
  set_class("a", 0, 0);
  ASSERT_EQ(dpa_qosea_cmap_qos_grp_copy(&m1, entry.data(), cls, 1), 0u);
  EXPECT_EQ(cls->qos_group_val, 5u);
  // Two values are within the ingress limit, and the class takes the first, 3, replacing the 5
  // left by the call before.
  ASSERT_EQ(dpa_qosea_cmap_qos_grp_copy(&m2, entry.data(), cls, 0), 0u);
  EXPECT_EQ(cls->qos_group_val, 3u);
  EXPECT_EQ(dpa_qosea_cmap_qos_grp_copy(&m2, entry.data(), cls, 1), 0x4f9ba000u);
}

TEST_F(MatchCopy, TrafficClassOneValueOrAMask) {
  using R = std::vector<plwkr_match_u8_range_t>;
  struct Row {
    const char *what;
    bool centralized;
    R values;
    uint32_t code;
    // -1 is what `set_class` stores, so a refused row expects it unchanged. Several values give 0
    // here and set the mask instead.
    int32_t tc;
    // One bit per traffic class: values 1 and 3 give 0x02 | 0x08 = 0x0a. A value of 9 has no bit
    // in these eight.
    uint8_t mask;
    uint32_t range;
    std::string want;
  } rows[] = {
      {"one value", false, {{5, 0}}, 0, 5, 0, 0, "01000000 05"},
      {"values 1 and 3", false, {{1, 0}, {3, 0}}, 0, 0, 0x0a, 1, "02000000 0100 0300"},
      {"centralized, one value", true, {{2, 0}}, 0, 2, 0, 0, "01000000 02"},
      {"centralized, two values", true, {{1, 0}, {3, 0}}, 0x4f9ba000u, -1, 0, 0, ""},
      {"a value of 9 among several", false, {{1, 0}, {9, 0}}, 0x4f9ba000u, -1, 0, 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(hostos_platform_set("centralized", r.centralized ? "1" : "0"), 0);
    // Resets the class fields for each row, so a result left by the previous row cannot satisfy
    // this one.
    set_class("a", 0, 0);
    R values = r.values;
    plwkr_match_values_t mv{static_cast<uint32_t>(values.size()), 0, values.data()};
    Entry entry = blank_entry();
    EXPECT_EQ(dpa_qosea_cmap_traffic_class_copy(&mv, entry.data(), cls), r.code);
    EXPECT_EQ(cls->tc_val, r.tc);
    EXPECT_EQ(cls->match_flags, r.mask);
    EXPECT_EQ(cls->is_tc_range, r.range);
    Entry want = blank_entry();
    const std::vector<uint8_t> lead = hex(r.want);
    std::copy(lead.begin(), lead.end(), want.begin());
    EXPECT_EQ(entry, want);
  }
}

TEST_F(MatchCopy, AclNamesTakeOneEntryEachAndAreCopiedBounded) {
  dpa_fm_match_data md;
  ASSERT_EQ(dpa_qosea_match_data_reset(&md), 0u);
  // A 64-character name not terminated inside the client's buffer, and a longer one.
  std::array<char, 64> unterminated;
  // No terminator anywhere in the array, so the copy has to stop by itself after 64 characters.
  unterminated.fill('u');
  const std::string long_name(70, 'L');
  const char *names[] = {"acl-a", unterminated.data(), long_name.c_str()};
  plwkr_match_values_t mv{3, 0, names};
  uint32_t index = 2;
  // Starting at entry 2, three names land at 144 + 2 * 104 = 352, 456 and 560, and the index moves
  // to 5. The arrays at 976 and 1008 hold a u32 per entry: 47 (0x2f) and 0x10, repeated for each
  // name.
  ASSERT_EQ(dpa_qosea_cmap_ipv4_acl_copy(&mv, &md, 47, 0x10, &index), 0u);
  EXPECT_EQ(index, 5u);
  const std::vector<std::pair<size_t, std::string>> want{
      {144 + 2 * 104, ascii_hex("acl-a")},
      {144 + 3 * 104, ascii_hex(std::string(64, 'u'))},
      {144 + 4 * 104, ascii_hex(std::string(64, 'L'))},
      {976 + 2 * 4, "2f000000 2f000000 2f000000"},
      {1008 + 2 * 4, "10000000 10000000 10000000"},
  };
  EXPECT_EQ(bytes_of(md), record_with(want));
  // Three more names from entry 6 would run past the eighth entry: refused, nothing written.
  const dpa_fm_match_data before = md;
  // 6 + 3 = 9 exceeds the eight entries. The whole request is refused, although two names would
  // still fit, and the index stays put.
  index = 6;
  EXPECT_EQ(dpa_qosea_cmap_ipv6_acl_copy(&mv, &md, 48, 0, &index), 0x4f9a9400u);
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(bytes_of(md), bytes_of(before));
  // A criterion without names still takes its entry.
  plwkr_match_values_t empty{0, 0, nullptr};
  // The last entry is still usable: the index goes from 7 to 8.
  index = 7;
  EXPECT_EQ(dpa_qosea_cmap_ipv6_acl_copy(&empty, &md, 48, 0, &index), 0u);
  EXPECT_EQ(index, 8u);
}

TEST_F(MatchCopy, TheResetRecord) {
  dpa_fm_match_data md;
  // 0x5a is neither of the reset's own values, 0 and 0xff, so a byte the reset skipped would show.
  memset(&md, 0x5a, sizeof md);
  ASSERT_EQ(dpa_qosea_match_data_reset(&md), 0u);
  EXPECT_EQ(bytes_of(md), record_with({}));
  EXPECT_EQ(dpa_qosea_match_data_reset(nullptr), 0x4f9ba000u);
}

}  // namespace

}  // namespace match_copy_test
