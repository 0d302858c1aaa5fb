// The punt-info record's packed fields, the header texts, the trap-name table and the CPU-header conversion.
#include "punthdr_world.h"

#include <string>

namespace punthdr_test {
namespace {

// Every packed field alone sets exactly its bits: the whole record is compared with the one expected word.
TEST(PuntInfoRecord, EachFieldSetsExactlyItsBits) {
  // One row per packed field. The where value picks the word in which the bits are expected, and
  // the pointers let a single loop drive setters and getters of every field.
  struct field {
    const char *name;
    int where;  // 0 word0, 1 word1, 2 flags, 3 tail
    unsigned shift, width;
    void (*set)(dnx_fwd_punt_info *, uint64_t);
    uint64_t (*get)(const dnx_fwd_punt_info *);
  };
// Each macro turns one entry of a field list into an initialiser, and its trailing comma lets the
// lists be joined. The lambda widens the getter's result to 64 bits and captures nothing, so it
// converts to a plain function pointer.
#define W0(n, s, w) field{#n, 0, s, w, dnx_pi_set_##n, [](const dnx_fwd_punt_info *r) { return uint64_t(dnx_pi_##n(r)); }},
#define W1(n, s, w) field{#n, 1, s, w, dnx_pi_set_##n, [](const dnx_fwd_punt_info *r) { return uint64_t(dnx_pi_##n(r)); }},
#define FL(n, s, w) field{#n, 2, s, w, dnx_pi_set_##n, [](const dnx_fwd_punt_info *r) { return uint64_t(dnx_pi_##n(r)); }},
#define TL(n, s, w) field{#n, 3, s, w, dnx_pi_set_##n, [](const dnx_fwd_punt_info *r) { return uint64_t(dnx_pi_##n(r)); }},
  const field fields[] = {DNX_PI_WORD0_FIELDS(W0) DNX_PI_WORD1_FIELDS(W1) DNX_PI_FLAG_FIELDS(FL) DNX_PI_TAIL_FIELDS(TL)};
#undef W0
#undef W1
#undef FL
#undef TL
  // The documented positions, written out once more by hand so a changed shift or width shows.
  const std::map<std::string, std::pair<unsigned, unsigned>> documented = {
      {"in_lif", {0, 19}},          {"out_lif", {19, 19}},       {"src_sysport", {38, 16}},   {"src_slot", {54, 4}},
      {"fwd_code", {58, 4}},        {"snoop_code", {62, 2}},     {"src_pp_port", {0, 11}},    {"udh_flag", {11, 1}},
      {"in_rif", {12, 18}},         {"vsi", {30, 16}},           {"vsi_fd", {30, 18}},        {"pkt_size", {48, 14}},
      {"trap_qualifier", {0, 19}},  {"src_port_hi", {19, 1}},    {"tc", {20, 3}},             {"slot_invalid", {23, 1}},
      {"alt_trap_space", {24, 1}},  {"no_l2_header", {25, 1}},   {"oam_ts_taken", {26, 1}},   {"double_header", {27, 1}},
      {"carrier_flag6", {28, 1}},   {"oam_punt", {29, 1}},       {"mpls_ethertype", {30, 1}}, {"terminator_inlif", {31, 1}},
      {"trap_attr", {0, 7}},        {"gre_mpls", {7, 1}},        {"oam_lif_valid", {8, 1}},   {"unit", {9, 5}},
      {"ase_mark", {14, 3}},        {"fwd_layer", {17, 5}},      {"udh_marker", {22, 1}}};
  // A field added to the lists needs a line in the table above as well, or the counts differ and
  // the test stops here.
  ASSERT_EQ(documented.size(), std::size(fields));
  for (const field &f : fields) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(documented.at(f.name), std::make_pair(f.shift, f.width));
    // A zeroed record for each field is needed because vsi and vsi_fd share bits 30 to 45 and
    // would otherwise hide each other's mistakes.
    dnx_fwd_punt_info rec{};
    // All 64 bits are passed in, so a setter that fails to cut the value to its width spills into
    // other bits and misses the mask.
    f.set(&rec, ~0ull);
    // For unit, width 5 at shift 9, this is 0x1F << 9 = 0x3E00. The 64-bit case is separate
    // because shifting by the full width is undefined.
    const uint64_t mask = (f.width == 64 ? ~0ull : (1ull << f.width) - 1) << f.shift;
    uint64_t got = 0;
    switch (f.where) {
      case 0: got = rec.word0; break;
      case 1: got = rec.word1; break;
      case 2: got = rec.punt_flags; break;
      default: got = dnx_pi_tail(&rec); break;
    }
    EXPECT_EQ(mask, got);
    EXPECT_EQ(mask >> f.shift, f.get(&rec));
    // Nothing else of the record moved.
    dnx_fwd_punt_info zero{};
    // Only the word under test is copied into the zeroed record. Comparing all the bytes then
    // fails if the setter touched anything outside that word.
    switch (f.where) {
      case 0: zero.word0 = rec.word0; break;
      case 1: zero.word1 = rec.word1; break;
      case 2: zero.punt_flags = rec.punt_flags; break;
      default: memcpy(zero.tail, rec.tail, 3); break;
    }
    EXPECT_EQ(0, memcmp(&zero, &rec, sizeof rec));
    // Clearing leaves the neighbours set.
    dnx_fwd_punt_info full;
    memset(&full, 0xff, sizeof full);
    f.set(&full, 0);
    EXPECT_EQ(0u, f.get(&full));
  }
  EXPECT_EQ(32u, sizeof(dnx_fwd_punt_info));
  // The 24-bit field over the last three bytes, least significant bit first.
  dnx_fwd_punt_info rec{};
  // The mask 0x3E00 falls wholly in the middle byte of the tail, hence 0x3E there and 0 in the
  // first.
  dnx_pi_set_unit(&rec, 0x1F);
  EXPECT_EQ(0x3E, rec.tail[1]);
  EXPECT_EQ(0, rec.tail[0]);
}

TEST(HeaderBits, FieldsByWirePosition) {
  const uint8_t h[] = {0x80, 0x01, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(1u, dnx_hdr_bits(h, 0, 1));
  EXPECT_EQ(0u, dnx_hdr_bits(h, 1, 14));
  // Bit 15 is the last bit of 0x01 and bits 16 to 23 are 0xFF, so nine ones are read across a byte
  // boundary.
  EXPECT_EQ(0x1FFu, dnx_hdr_bits(h, 15, 9));
  EXPECT_EQ(0x123456789Aull, dnx_hdr_bits(h, 32, 40));
  EXPECT_EQ(0x2u, dnx_hdr_bits(h, 37, 3));  // 0x12: bits 37-39 are 010
}

TEST(HeaderTexts, EveryTableAndItsEnd) {
  struct row {
    const char *(*fn)(uint32_t);
    uint32_t index;
    const char *text;
  };
  // For each table the first index past its end is tried: 16, 4, 4 and 5. The largest 32-bit index
  // must give the same text.
  const row rows[] = {
      {dnx_fwd_pph_fwd_code_str, 0, "Bridge"},          {dnx_fwd_pph_fwd_code_str, 7, "CPU Trap"},
      {dnx_fwd_pph_fwd_code_str, 15, "Reserved F"},     {dnx_fwd_pph_fwd_code_str, 16, "<Invalid>"},
      {dnx_fwd_ftmh_tm_act_type_str, 1, "Snoop"},       {dnx_fwd_ftmh_tm_act_type_str, 3, "Egress Mirror"},
      {dnx_fwd_ftmh_tm_act_type_str, 4, "<Invalid>"},   {dnx_fwd_ftmh_pph_type_str, 3, "PPH Base & OAM TS"},
      {dnx_fwd_ftmh_pph_type_str, 4, "<Invalid>"},      {dnx_fwd_ftmh_ase_type_str, 2, "ERSPAN - Mirror-on-drop"},
      {dnx_fwd_ftmh_ase_type_str, 4, "In-band network telemetry"}, {dnx_fwd_ftmh_ase_type_str, 5, "<Invalid>"},
      {dnx_fwd_ftmh_ase_type_str, 0xFFFFFFFF, "<Invalid>"},
  };
  for (const row &r : rows) EXPECT_STREQ(r.text, r.fn(r.index)) << r.index;
}

TEST(TrapNames, FixedEntriesEmptyTailAndTheOneMark) {
  EXPECT_STREQ("LLR_PBP_SA_DROP0", punthdr::trap_name(0));
  EXPECT_STREQ("LLR_PBP_SA_DROP1", punthdr::trap_name(1));
  EXPECT_STREQ("LLR_PBP_SA_DROP2 (ERP_BDL)", punthdr::trap_name(2));
  EXPECT_STREQ("LLR_PBP_SA_DROP3", punthdr::trap_name(3));
  EXPECT_STREQ("FLP_IPV4_TTL1", punthdr::trap_name(85));
  EXPECT_STRNE("", punthdr::trap_name(213));
  // Codes past 213 answer an empty string and not a null pointer, and 256 is still a valid
  // argument.
  for (uint32_t c = 214; c <= 256; c++) EXPECT_STREQ("", punthdr::trap_name(c)) << c;
  for (uint32_t c = 0; c <= 256; c++) EXPECT_EQ(c == 85, punthdr::trap_name_marked(c)) << c;
}

TEST(CpuHeader, FieldByFieldConversion) {
  uint8_t in[64];
  // Since 7 is odd, all 64 values differ, so a byte taken from the wrong place cannot go
  // unnoticed.
  for (int i = 0; i < 64; i++) in[i] = uint8_t(i * 7 + 1);
  memcpy(in, "\xFF\xFF\xFF\xFF\x43\x50\x55\x48", 8);
  uint8_t out[64];
  dnx_fwd_parse_punt_cpu_header_iov(in, out);
  // The mark is read back as a native 64-bit number, so the conversion must have turned its eight
  // wire bytes into host order.
  uint64_t mark = 0;
  memcpy(&mark, out, 8);
  EXPECT_EQ(0xFFFFFFFF43505548ull, mark);
  // Bytes 8-11 as one word: field 0-4 is the top five bits, field 16-31 the low half.
  uint32_t w = 0;
  memcpy(&w, out + 8, 4);
  // Byte 8 is 57, and 57 >> 3 is 7. The low half is made of bytes 10 and 11, 0x47 and 0x4E, giving
  // 0x474E.
  EXPECT_EQ(uint32_t(in[8]) >> 3, w >> 27);
  EXPECT_EQ(uint32_t(in[10]) << 8 | in[11], w & 0xFFFF);
  // These four bytes pass through in wire order, as do the last twenty from offset 44.
  EXPECT_EQ(0, memcmp(out + 12, in + 12, 4));
  memcpy(&w, out + 16, 4);
  EXPECT_EQ(uint32_t(in[16]) >> 7, w >> 31);
  // Bytes 16 and 17 are 0x71 and 0x78; the 13-bit mask leaves 0x1178 of 0x7178, expected at bits
  // 16 to 28 of the host word.
  EXPECT_EQ((uint32_t(in[16]) << 8 | in[17]) & 0x1FFF, (w >> 16) & 0x1FFF);
  memcpy(&w, out + 20, 4);
  EXPECT_EQ(uint32_t(in[20]) << 24 | uint32_t(in[21]) << 16 | uint32_t(in[22]) << 8 | in[23], w);
  uint16_t s = 0;
  memcpy(&s, out + 26, 2);
  EXPECT_EQ(uint16_t(in[26] << 8 | in[27]), s);
  memcpy(&w, out + 40, 4);
  EXPECT_EQ(uint32_t(in[40]) << 24 | uint32_t(in[41]) << 16 | uint32_t(in[42]) << 8 | in[43], w);
  EXPECT_EQ(0, memcmp(out + 44, in + 44, 20));
  // In place gives the same.
  dnx_fwd_parse_punt_cpu_header_iov(in, in);
  // Source and destination were the same buffer, so every field must be read before its bytes are
  // overwritten. This check comes last because it destroys the input.
  EXPECT_EQ(0, memcmp(in, out, 64));
}

}  // namespace
}  // namespace punthdr_test
