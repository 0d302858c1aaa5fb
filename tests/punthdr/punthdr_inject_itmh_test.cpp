// ITMH and ITMH-extension builders: every destination form as a whole byte image, with all-ones inputs to show
// that no value spills past its field; the version dispatch, the ERP system port and the messages.
#include "punthdr_inject_world.h"

namespace punthdr_test {
namespace {

// An n-bit field keeps just the low n bits of this value: a 17-bit destination must read 0x1FFFF
// and a 2-bit PPH 3. Without the mask, neighbouring bits would change too.
constexpr uint32_t kOnes = 0xFFFFFFFFu;
constexpr int kEio = 5;

// One call of a buffer-header builder; f33, f20 and f34 go into header fields 33, 20 and 34.
// Several rows load the fields a form should ignore with all ones, so a read from the wrong field
// changes the image.
struct hdr_row {
  const char *what;
  uint32_t type, pph, f33, f20, f34;
  std::vector<uint8_t> want;
};

std::vector<uint8_t> run_hdr(int (*fn)(const dnx_buffhdr *, uint32_t, uint32_t, uint8_t *), const hdr_row &r) {
  buffhdr h;
  h.set<uint32_t>(33, r.f33).set<uint32_t>(20, r.f20).set<uint32_t>(34, r.f34);
  // Bytes start as 0xEE, so one that the builder neither clears nor writes fails the comparison.
  // The unknown-type rows rely on this to show that the header is cleared.
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(0, fn(&h.h, r.type, r.pph, out.data()));
  return out;
}

using ItmhJericho = InjectWorld;

// Flow and system port come from field 33, multicast from field 20 and out-LIF from field 34. PPH
// reaches bits 0-1 in the out-LIF form alone; the others are given 3 or all ones and leave those
// bits clear.
TEST_F(ItmhJericho, VersionOneDestinationForms) {
  // Bit 0 is the top bit of byte 0. In the first row bits 7, 8, 9, 12, 13 and 14 are fixed and
  // 0x1ABCD fills bits 15-31: its top bit completes 0xCF in byte 1, and 0xABCD fills bytes 2 and
  // 3.
  const hdr_row rows[] = {
      {"flow 0x1ABCD", 0, 3, 0x1ABCD, 0, 0, {0x01, 0xCF, 0xAB, 0xCD}},
      {"flow, all ones", 0, kOnes, kOnes, kOnes, kOnes, image_bits(4, {7, 8, 9, 12, 13, 14}, {{15, 31, 0x1FFFF}})},
      {"multicast", 1, 3, kOnes, 0x5A5A5, kOnes, image(4, {{13, 31, 0x5A5A5}})},
      {"multicast, all ones", 1, kOnes, kOnes, kOnes, kOnes, image(4, {{13, 31, 0x7FFFF}})},
      {"system port", 2, 3, 0x12345, kOnes, kOnes, image_bits(4, {8, 9, 12, 14}, {{16, 31, 0x2345}})},
      {"system port, all ones", 2, kOnes, kOnes, kOnes, kOnes, image_bits(4, {8, 9, 12, 14}, {{16, 31, 0xFFFF}})},
      {"out-LIF", 3, 2, kOnes, kOnes, 0x1ABCD, image_bits(4, {8, 9, 12}, {{0, 1, 2}, {15, 31, 0x1ABCD}})},
      {"out-LIF, all ones", 3, kOnes, kOnes, kOnes, kOnes, image_bits(4, {8, 9, 12}, {{0, 1, 3}, {15, 31, 0x1FFFF}})},
      {"unknown type", 4, kOnes, kOnes, kOnes, kOnes, std::vector<uint8_t>(4, 0)},
  };
  for (const hdr_row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hex(r.want), hex(run_hdr(dnx_fwd_itmh_hdr_init_v1, r)));
  }
  EXPECT_EQ(0u, syslog_ctl_count());
}

// In version 2 the known types carry PPH in bits 0-1, and the destination ends at bit 23: 17 bits
// from bit 7, or 16 bits from bit 8 for a system port, which cuts 0x12345 to 0x2345.
TEST_F(ItmhJericho, VersionTwoDestinationForms) {
  const hdr_row rows[] = {
      // The egress-port header sets' images: unicast (type 3, PPH base), multicast (type 1), OAM (PPH type 3).
      {"out-LIF form, PPH base", 3, 1, 0, 0, 0, {0x46, 0x00, 0x00, 0x0F}},
      {"multicast, PPH base", 1, 1, 0, 0, 0, {0x44, 0x00, 0x00, 0x00}},
      {"out-LIF form, OAM", 3, 3, 0, 0, 0, {0xC6, 0x00, 0x00, 0x0F}},
      {"flow", 0, 2, 0x1ABCD, kOnes, kOnes, image_bits(4, {5, 6, 28, 29, 30}, {{0, 1, 2}, {7, 23, 0x1ABCD}})},
      {"flow, all ones", 0, kOnes, kOnes, kOnes, kOnes,
       image_bits(4, {5, 6, 28, 29, 30}, {{0, 1, 3}, {7, 23, 0x1FFFF}})},
      {"multicast, all ones", 1, kOnes, kOnes, kOnes, kOnes, image_bits(4, {5}, {{0, 1, 3}, {7, 23, 0x1FFFF}})},
      {"system port", 2, 1, 0x12345, 0, 0, image_bits(4, {5, 28, 29, 30}, {{0, 1, 1}, {8, 23, 0x2345}})},
      {"system port, all ones", 2, kOnes, kOnes, kOnes, kOnes,
       image_bits(4, {5, 28, 29, 30}, {{0, 1, 3}, {8, 23, 0xFFFF}})},
      {"out-LIF form, all ones", 3, kOnes, kOnes, kOnes, kOnes,
       image_bits(4, {5, 6, 28, 29, 30, 31}, {{0, 1, 3}, {7, 23, 0x1FFFF}})},
      {"unknown type", 4, kOnes, kOnes, kOnes, kOnes, std::vector<uint8_t>(4, 0)},
  };
  for (const hdr_row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hex(r.want), hex(run_hdr(dnx_fwd_itmh_hdr_init_v2, r)));
  }
  EXPECT_EQ(0u, syslog_ctl_count());
}

// The version comes from buffer header field 41, and 0 is built as version 2. One flow value is
// laid out both ways, so the image tells which builder ran.
TEST_F(ItmhJericho, DispatchesOnTheHeadersVersion) {
  const hdr_row flow = {"", 0, 1, 0x1ABCD, 0, 0, {}};
  const std::vector<uint8_t> v1 = {0x01, 0xCF, 0xAB, 0xCD};
  const std::vector<uint8_t> v2 = image_bits(4, {5, 6, 28, 29, 30}, {{0, 1, 1}, {7, 23, 0x1ABCD}});
  struct {
    uint8_t version;
    std::vector<uint8_t> want;
  } const rows[] = {{0, v2}, {2, v2}, {1, v1}, {3, std::vector<uint8_t>(4, 0)}};
  // Version 3 still returns 0: the caller gets four zero bytes and a log line, not an error
  // status.
  for (const auto &r : rows) {
    SCOPED_TRACE(int(r.version));
    buffhdr h;
    h.set<uint32_t>(33, flow.f33).set<uint8_t>(41, r.version);
    std::vector<uint8_t> out(4, 0xEE);
    EXPECT_EQ(0, dnx_fwd_itmh_hdr_init(&h.h, 0, 1, out.data()));
    EXPECT_EQ(hex(r.want), hex(out));
  }
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_itmh_hdr_init Incorrect ITMH version  3 \n"}), syslog_lines());

  // A version that cannot be read: its status, and the cleared header.
  ASSERT_EQ(0, hostos_pak_ctl_fail(HOSTOS_PAK_OP_GET_FIELD, 41, kEio, 0, 2));
  buffhdr h;
  h.set<uint32_t>(33, flow.f33);
  std::vector<uint8_t> out(4, 0xEE);
  // Unlike an unsupported version, an unreadable one is reported through the return value, here
  // and in the extension dispatcher below.
  EXPECT_EQ(kEio, dnx_fwd_itmh_hdr_init(&h.h, 0, 1, out.data()));
  EXPECT_EQ("00 00 00 00", hex(out));
  // Filled again, because zeros left by the previous call would hide an extension builder that
  // wrote nothing.
  out.assign(4, 0xEE);
  EXPECT_EQ(kEio, dnx_fwd_itmh_ext_hdr_init(&h.h, 3, out.data()));
  EXPECT_EQ("00 00 00 00", hex(out));
}

// One call of a builder that works from dnx_fwd_inj_info. Type 4 takes its destination from dest16
// and not from dest: a row with all ones in dest and 0xBEEF in dest16 must yield 0xBEEF.
struct info_row {
  const char *what;
  uint32_t type;
  uint8_t tc, dp;
  uint32_t dest, dest16, oam_ts, oam_kind;
  std::vector<uint8_t> want;
};

dnx_fwd_inj_info info_of(const info_row &r) {
  dnx_fwd_inj_info i{};
  i.tc = r.tc;
  i.dp = r.dp;
  i.dest = r.dest;
  i.dest16 = r.dest16;
  i.oam_ts = r.oam_ts;
  i.oam_kind = r.oam_kind;
  return i;
}

// The expected image sets the buffer size, so the 4-byte headers and the 5-byte Jericho2 header
// share this loop. Unsupported types return 0 as well, so the calling test checks their message
// afterwards.
void check_info_rows(int (*fn)(const dnx_fwd_inj_info *, uint32_t, uint8_t *), const std::vector<info_row> &rows) {
  for (const info_row &r : rows) {
    SCOPED_TRACE(r.what);
    const dnx_fwd_inj_info i = info_of(r);
    std::vector<uint8_t> out(r.want.size(), 0xEE);
    EXPECT_EQ(0, fn(&i, r.type, out.data()));
    EXPECT_EQ(hex(r.want), hex(out));
  }
}

// tc fills bits 7-9 and dp bits 10-11, with OAM-TS in bit 0 of the flow form. The system port form
// keeps the low two bits of tc in bits 8-9: 7 becomes 3 and 4 (binary 100) becomes 0. Multicast
// shows none of the three.
TEST_F(ItmhJericho, ByInfoVersionOne) {
  check_info_rows(
      dnx_fwd_itmh_hdr_init_by_info_v1,
      {{"flow", 0, 5, 2, 0x1ABCD, 0, 0, 0, image_bits(4, {12, 13, 14}, {{7, 9, 5}, {10, 11, 2}, {15, 31, 0x1ABCD}})},
       {"flow, all ones, OAM-TS", 0, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(4, {0, 12, 13, 14}, {{7, 9, 7}, {10, 11, 3}, {15, 31, 0x1FFFF}})},
       {"multicast, all ones", 1, 0xFF, 0xFF, kOnes, kOnes, 1, 0, image(4, {{13, 31, 0x7FFFF}})},
       {"system port", 2, 7, 1, 0x12345, 0, 0, 0, image_bits(4, {12, 14}, {{8, 9, 3}, {10, 11, 1}, {16, 31, 0x2345}})},
       {"system port, class 4 keeps bit 7 clear", 2, 4, 0, 0, 0, 0, 0, image_bits(4, {12, 14}, {})},
       {"system port, all ones, OAM-TS", 2, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(4, {12, 14}, {{8, 9, 3}, {10, 11, 3}, {16, 31, 0xFFFF}})},
       {"type 4", 4, 0xFF, 0xFF, kOnes, kOnes, 1, 0, std::vector<uint8_t>(4, 0)}});
  EXPECT_EQ((std::vector<std::string>{"3|Bad destination port enum type: 4"}), syslog_lines());
}

// Here tc sits in bits 28-30 and dp in bits 3-4. Type 4 adds bits 1 and 31 to the system port
// layout. OAM-TS sets bit 0 for flow and type 4, while the system port form ignores it.
TEST_F(ItmhJericho, ByInfoVersionTwo) {
  check_info_rows(
      dnx_fwd_itmh_hdr_init_by_info_v2,
      {{"flow", 0, 5, 2, 0x1ABCD, 0, 0, 0, image_bits(4, {5, 6}, {{3, 4, 2}, {7, 23, 0x1ABCD}, {28, 30, 5}})},
       {"flow, all ones, OAM-TS", 0, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(4, {0, 5, 6}, {{3, 4, 3}, {7, 23, 0x1FFFF}, {28, 30, 7}})},
       {"multicast, all ones", 1, 0xFF, 0xFF, kOnes, kOnes, 1, 0, image_bits(4, {5}, {{7, 23, 0x1FFFF}})},
       {"system port, all ones, OAM-TS", 2, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(4, {7}, {{3, 4, 3}, {8, 23, 0xFFFF}, {28, 30, 7}})},
       {"16-bit destination", 4, 3, 1, kOnes, 0xBEEF, 0, 0,
        image_bits(4, {1, 7, 31}, {{3, 4, 1}, {8, 23, 0xBEEF}, {28, 30, 3}})},
       {"16-bit destination, all ones, OAM-TS", 4, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(4, {0, 1, 7, 31}, {{3, 4, 3}, {8, 23, 0xFFFF}, {28, 30, 7}})},
       {"type 3", 3, 0xFF, 0xFF, kOnes, kOnes, 1, 0, std::vector<uint8_t>(4, 0)}});
  EXPECT_EQ((std::vector<std::string>{"3|Bad destination port enum type: 3"}), syslog_lines());
}

TEST_F(ItmhJericho, ByInfoDispatchAndRawForms) {
  dnx_fwd_inj_info i{};
  i.dest = 0x1ABCD;
  i.itmh_version = 1;
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(0, dnx_fwd_itmh_hdr_init_by_info(&i, 0, out.data()));
  EXPECT_EQ("00 0F AB CD", hex(out));  // bits 12-14, then the 17-bit flow from bit 15
  i.itmh_version = 2;
  // The buffer still holds 00 0F AB CD from version 1. Version 2 must give 07 AB CD 00, which also
  // needs the old last byte cleared.
  EXPECT_EQ(0, dnx_fwd_itmh_hdr_init_by_info(&i, 0, out.data()));
  EXPECT_EQ(hex(image_bits(4, {5, 6}, {{7, 23, 0x1ABCD}})), hex(out));
  // Version 0 is refused here, although the dispatcher that reads the buffer header takes it as
  // version 2. An info record needs its version set before this call.
  i.itmh_version = 0;
  out.assign(4, 0xEE);
  EXPECT_EQ(0, dnx_fwd_itmh_hdr_init_by_info(&i, 0, out.data()));
  EXPECT_EQ("00 00 00 00", hex(out));
  EXPECT_EQ((std::vector<std::string>{"3|Incorrect ITMH version  0"}), syslog_lines());

  // Flag 0 picks the 17-bit destination at bit 7; 7 and -1 both pick the 16-bit one at bit 8, so
  // the choice does not hang on one nonzero value. The first row packs PPH 2, 0x1ABCD and tc 5
  // into 87 AB CD 0A.
  struct {
    int flag;
    uint32_t pph, dest, tc;
    std::vector<uint8_t> want;
  } const raws[] = {
      {0, 2, 0x1ABCD, 5, image_bits(4, {5, 6}, {{0, 1, 2}, {7, 23, 0x1ABCD}, {28, 30, 5}})},
      {0, kOnes, kOnes, kOnes, image_bits(4, {5, 6}, {{0, 1, 3}, {7, 23, 0x1FFFF}, {28, 30, 7}})},
      {7, 1, kOnes, 2, image_bits(4, {7}, {{0, 1, 1}, {8, 23, 0xFFFF}, {28, 30, 2}})},
      {-1, kOnes, kOnes, kOnes, image_bits(4, {7}, {{0, 1, 3}, {8, 23, 0xFFFF}, {28, 30, 7}})},
  };
  for (const auto &r : raws) {
    SCOPED_TRACE(r.flag);
    out.assign(4, 0xEE);
    EXPECT_EQ(0, dnx_fwd_itmh_hdr_raw_init(r.flag, r.pph, r.dest, out.data(), r.tc));
    EXPECT_EQ(hex(r.want), hex(out));
  }
}

/* ---- Jericho2 ---- */

class ItmhJericho2 : public InjectWorld {
 protected:
  // Returns the image and hands the status back through rc, so the failure tests can check both.
  // mcast goes into field 7, and the header is 5 bytes long, not 4.
  std::vector<uint8_t> j2(uint32_t type, uint32_t pph, uint32_t mark, uint32_t f33, uint8_t mcast, int *rc) {
    buffhdr h;
    h.set<uint32_t>(33, f33).set<uint8_t>(7, mcast);
    std::vector<uint8_t> out(5, 0xEE);
    *rc = dnx_fwd_itmh_hdr_init_j2(&h.h, type, pph, mark, out.data());
    return out;
  }
  // A Q2A card at rack 2, slot 3.
  void q2a_card() {
    // The platform answers must be in place before dnx_fwd_parse_init runs. The last check
    // confirms that is_asic_q2a came out as 1; otherwise multicast would take the ordinary form.
    ASSERT_EQ(0, hostos_platform_set("rack", "2"));
    ASSERT_EQ(0, hostos_platform_set("slot", "3"));
    ASSERT_EQ(0, hostos_platform_set("asic_type", "4096"));
    ASSERT_EQ(0, dnx_fwd_parse_init());
    ASSERT_EQ(1, is_asic_q2a);
  }
};

// Destinations end at bit 30, not 31: 19 bits from bit 12, or 16 bits from bit 15 for types 2 and
// 4. PPH is in bits 5-6, and mark reaches bit 4 in type 3 alone. The first system port row is 02
// 10 46 8A 0E, with 0x2345 shifted left by one to 0x468A.
TEST_F(ItmhJericho2, DestinationForms) {
  struct {
    const char *what;
    uint32_t type, pph, mark, f33;
    std::vector<uint8_t> want;
  } const rows[] = {
      {"flow", 0, 2, 1, 0x5ABCD, image_bits(5, {10, 36, 37, 38}, {{5, 6, 2}, {12, 30, 0x5ABCD}})},
      {"flow, all ones", 0, kOnes, kOnes, kOnes, image_bits(5, {10, 36, 37, 38}, {{5, 6, 3}, {12, 30, 0x7FFFF}})},
      {"multicast, all ones", 1, kOnes, kOnes, kOnes, image_bits(5, {10, 11}, {{5, 6, 3}, {12, 30, 0x7FFFF}})},
      {"system port", 2, 1, 1, 0x12345, image_bits(5, {11, 36, 37, 38}, {{5, 6, 1}, {15, 30, 0x2345}})},
      {"system port, all ones", 2, kOnes, kOnes, kOnes,
       image_bits(5, {11, 36, 37, 38}, {{5, 6, 3}, {15, 30, 0xFFFF}})},
      {"out-LIF form with mark", 3, 1, 1, 0x5ABCD,
       image_bits(5, {10, 36, 37, 38, 39}, {{4, 4, 1}, {5, 6, 1}, {12, 30, 0x5ABCD}})},
      {"out-LIF form, all ones", 3, kOnes, kOnes, kOnes,
       image_bits(5, {10, 36, 37, 38, 39}, {{4, 4, 1}, {5, 6, 3}, {12, 30, 0x7FFFF}})},
      {"16-bit out-LIF form, all ones", 4, kOnes, kOnes, kOnes,
       image_bits(5, {11, 36, 37, 38, 39}, {{5, 6, 3}, {15, 30, 0xFFFF}})},
      {"unknown type", 5, kOnes, kOnes, kOnes, std::vector<uint8_t>(5, 0)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    int rc = -1;
    // The multicast flag matters only on a Q2A ASIC: this card is not one.
    EXPECT_EQ(hex(r.want), hex(j2(r.type, r.pph, r.mark, r.f33, 1, &rc)));
    EXPECT_EQ(0, rc);
  }
}

TEST_F(ItmhJericho2, Q2aMulticastGoesToTheErpPortWorkedOutOnce) {
  q2a_card();
  uint16_t erp = 0, elsewhere = 0;
  ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(2, 3, 0, 255, &erp));
  ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(0, 0, 0, 255, &elsewhere));
  ASSERT_NE(erp, elsewhere);  // rack and slot matter, so the image shows they came from the node id
  const int nodeid_op = platform_op("platform_get_my_nodeid");
  // Calls are counted from here, so queries made during set-up do not matter.
  const uint64_t before = hostos_platform_ctl_calls(nodeid_op);
  int rc = -1;
  // Field 33 is all ones, yet bits 15-30 must hold the ERP port: on this ASIC the multicast flag
  // replaces the field's value. Bits 12 and 39 are set and bit 10 is clear, unlike in the ordinary
  // multicast form.
  const std::vector<uint8_t> want = image_bits(5, {11, 12, 39}, {{5, 6, 1}, {15, 30, erp}});
  EXPECT_EQ(hex(want), hex(j2(1, 1, 1, kOnes, 1, &rc)));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(before + 1, hostos_platform_ctl_calls(nodeid_op));
  EXPECT_EQ(hex(want), hex(j2(1, 1, 1, kOnes, 1, &rc)));
  EXPECT_EQ(before + 1, hostos_platform_ctl_calls(nodeid_op));  // kept: no second query
  // Without the multicast flag the Q2A card takes the ordinary form.
  EXPECT_EQ(hex(image_bits(5, {10, 11}, {{5, 6, 1}, {12, 30, 0x7FFFF}})), hex(j2(1, 1, 1, kOnes, 0, &rc)));
  EXPECT_EQ(0u, syslog_ctl_count());
}

// The port is kept only once the whole lookup has worked. Reading the node id and extracting its
// fields can each fail; either failure clears the header, returns the status and keeps nothing, so
// the next call starts over.
TEST_F(ItmhJericho2, ErpPortFailuresAreReturnedAndAskedAgain) {
  q2a_card();
  const int nodeid_op = platform_op("platform_get_my_nodeid");
  const int extract_op = platform_op("nodeid_extract_fields2");
  ASSERT_GE(extract_op, 0);
  ASSERT_EQ(0, hostos_platform_ctl_fail(nodeid_op, HOSTOS_CTL_ANY, kEio, 0, 1));
  int rc = 0;
  EXPECT_EQ("00 00 00 00 00", hex(j2(1, 1, 1, kOnes, 1, &rc)));
  EXPECT_EQ(kEio, rc);
  ASSERT_EQ(0, hostos_platform_ctl_fail(extract_op, HOSTOS_CTL_ANY, kEio, 0, 1));
  EXPECT_EQ("00 00 00 00 00", hex(j2(1, 1, 1, kOnes, 1, &rc)));
  EXPECT_EQ(kEio, rc);
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_itmh_hdr_init_j2 Error getting nodeid \n",
                                      "3|dnx_fwd_itmh_hdr_init_j2 Error extracting nodeid 5 \n"}),
            syslog_lines());
  // If a failed lookup had been remembered, the count would not move and the image would lack the
  // right port.
  const uint64_t before = hostos_platform_ctl_calls(nodeid_op);
  uint16_t erp = 0;
  ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(2, 3, 0, 255, &erp));
  EXPECT_EQ(hex(image_bits(5, {11, 12, 39}, {{5, 6, 1}, {15, 30, erp}})), hex(j2(1, 1, 1, kOnes, 1, &rc)));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(before + 1, hostos_platform_ctl_calls(nodeid_op));
}

TEST_F(ItmhJericho2, ByInfoForms) {
  // With OAM-TS the flow form sets bits 4 and 5, but kinds 1, 53 and 58 leave bit 5 clear.
  // Destination 0x10 then gives 08 20 00 20 00, against 0C 20 00 20 00 for kind 2.
  const std::vector<uint8_t> oam_mark_only = image_bits(5, {4, 10}, {{12, 30, 0x10}});
  // tc is in bits 36-38 and dp in bits 8-9. The 16-bit form also answers OAM-TS with bits 4 and 5,
  // whereas system port and multicast show no trace of it. Type 3, which the buffer-header builder
  // accepts, is refused with a message.
  check_info_rows(
      dnx_fwd_itmh_hdr_init_by_info_j2,
      {{"flow", 0, 5, 2, 0x5ABCD, 0, 0, 0, image_bits(5, {10}, {{8, 9, 2}, {12, 30, 0x5ABCD}, {36, 38, 5}})},
       {"flow, all ones, OAM-TS", 0, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(5, {4, 5, 10}, {{8, 9, 3}, {12, 30, 0x7FFFF}, {36, 38, 7}})},
       {"flow, OAM-TS of kind 1", 0, 0, 0, 0x10, 0, 1, 1, oam_mark_only},
       {"flow, OAM-TS of kind 53", 0, 0, 0, 0x10, 0, 1, 53, oam_mark_only},
       {"flow, OAM-TS of kind 58", 0, 0, 0, 0x10, 0, 1, 58, oam_mark_only},
       {"flow, OAM-TS of kind 2", 0, 0, 0, 0x10, 0, 1, 2, image_bits(5, {4, 5, 10}, {{12, 30, 0x10}})},
       {"multicast, all ones", 1, 0xFF, 0xFF, kOnes, kOnes, 1, 0, image_bits(5, {10, 11}, {{12, 30, 0x7FFFF}})},
       {"system port, all ones, OAM-TS", 2, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(5, {11}, {{8, 9, 3}, {15, 30, 0xFFFF}, {36, 38, 7}})},
       {"16-bit destination", 4, 6, 1, kOnes, 0xBEEF, 0, 0,
        image_bits(5, {6, 11, 12, 39}, {{8, 9, 1}, {15, 30, 0xBEEF}, {36, 38, 6}})},
       {"16-bit destination, all ones, OAM-TS", 4, 0xFF, 0xFF, kOnes, kOnes, 1, 0,
        image_bits(5, {4, 5, 6, 11, 12, 39}, {{8, 9, 3}, {15, 30, 0xFFFF}, {36, 38, 7}})},
       {"type 3", 3, 0xFF, 0xFF, kOnes, kOnes, 1, 0, std::vector<uint8_t>(5, 0)}});
  EXPECT_EQ((std::vector<std::string>{"3|Bad destination port enum type: 3"}), syslog_lines());
}

// Mode 0 takes the 19-bit destination and 2 the 16-bit one, while 1 and 3 give five zero bytes
// with status 0. In dnx_fwd_itmh_hdr_raw_init, by contrast, the nonzero flags tried all pick the
// 16-bit form.
TEST_F(ItmhJericho2, RawForms) {
  struct {
    uint32_t mode, pph, dest, tc, mark;
    std::vector<uint8_t> want;
  } const rows[] = {
      {0, 2, 0x5ABCD, 5, 1, image_bits(5, {10}, {{4, 4, 1}, {5, 6, 2}, {12, 30, 0x5ABCD}, {36, 38, 5}})},
      {0, kOnes, kOnes, kOnes, kOnes, image_bits(5, {10}, {{4, 4, 1}, {5, 6, 3}, {12, 30, 0x7FFFF}, {36, 38, 7}})},
      {2, 1, 0x12345, 3, 0, image_bits(5, {11}, {{5, 6, 1}, {15, 30, 0x2345}, {36, 38, 3}})},
      {2, kOnes, kOnes, kOnes, kOnes, image_bits(5, {11}, {{4, 4, 1}, {5, 6, 3}, {15, 30, 0xFFFF}, {36, 38, 7}})},
      {1, kOnes, kOnes, kOnes, kOnes, std::vector<uint8_t>(5, 0)},
      {3, kOnes, kOnes, kOnes, kOnes, std::vector<uint8_t>(5, 0)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.mode);
    std::vector<uint8_t> out(5, 0xEE);
    EXPECT_EQ(0, dnx_fwd_itmh_hdr_raw_init_j2(r.mode, r.pph, r.dest, out.data(), r.tc, r.mark));
    EXPECT_EQ(hex(r.want), hex(out));
  }
}

/* ---- Extensions ---- */

using ItmhExtension = InjectWorld;

std::vector<uint8_t> run_ext(int (*fn)(const dnx_buffhdr *, uint32_t, uint8_t *), uint32_t type, uint32_t f33,
                             uint32_t f34) {
  buffhdr h;
  h.set<uint32_t>(33, f33).set<uint32_t>(34, f34);
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(0, fn(&h.h, type, out.data()));
  return out;
}

TEST_F(ItmhExtension, FromTheBufferHeader) {
  // Version 2 and Jericho2 write a type 3 value only when it is above this limit, so it is set
  // before the first build: 0x1000 itself gives zeros, 0x1001 is written.
  ASSERT_EQ(0, hostos_syspro_set("scale_get_max_rif_or_vsi", 0x1000));
  using fn_t = int (*)(const dnx_buffhdr *, uint32_t, uint8_t *);
  const std::vector<uint8_t> zero(4, 0);
  // Version 1 reads field 33. Type 3 puts its bit 16 in header bit 7 and its low 13 bits in bits
  // 11-23, so 0x1ABCD gives 01 2B CD 00; type 4 keeps 14 bits. Version 2 reads 18 bits of field
  // 34, so 0xFFFC1000 is cut to 0x1000 and is not above the limit. Jericho2 adds type 1, 19 bits
  // of field 33 after a set bit 1: 0x5ABCD gives 45 AB CD 00.
  struct {
    const char *what;
    fn_t fn;
    uint32_t type, f33, f34;
    std::vector<uint8_t> want;
  } const rows[] = {
      {"v1 type 3", dnx_fwd_itmh_ext_hdr_init_v1, 3, 0x1ABCD, kOnes,
       image(4, {{7, 7, 1}, {8, 10, 1}, {11, 23, 0xBCD}})},
      {"v1 type 3, bit 16 clear", dnx_fwd_itmh_ext_hdr_init_v1, 3, 0x0FFFF, kOnes,
       image(4, {{8, 10, 1}, {11, 23, 0x1FFF}})},
      {"v1 type 3, all ones", dnx_fwd_itmh_ext_hdr_init_v1, 3, kOnes, kOnes,
       image(4, {{7, 7, 1}, {8, 10, 1}, {11, 23, 0x1FFF}})},
      {"v1 type 4", dnx_fwd_itmh_ext_hdr_init_v1, 4, 0x12345, kOnes, image(4, {{8, 9, 1}, {10, 23, 0x2345}})},
      {"v1 type 4, all ones", dnx_fwd_itmh_ext_hdr_init_v1, 4, kOnes, kOnes, image(4, {{8, 9, 1}, {10, 23, 0x3FFF}})},
      {"v1 type 1", dnx_fwd_itmh_ext_hdr_init_v1, 1, kOnes, kOnes, zero},
      {"v2 type 3 at the highest RIF", dnx_fwd_itmh_ext_hdr_init_v2, 3, kOnes, 0x1000, zero},
      {"v2 type 3 above it", dnx_fwd_itmh_ext_hdr_init_v2, 3, kOnes, 0x1001, image(4, {{6, 23, 0x1001}})},
      {"v2 type 4, all ones", dnx_fwd_itmh_ext_hdr_init_v2, 4, kOnes, kOnes, image(4, {{6, 23, 0x3FFFF}})},
      {"v2 type 3, high bits cut before comparing", dnx_fwd_itmh_ext_hdr_init_v2, 3, kOnes, 0xFFFC1000u, zero},
      {"v2 type 1", dnx_fwd_itmh_ext_hdr_init_v2, 1, kOnes, kOnes, zero},
      {"j2 type 3 at the highest RIF", dnx_fwd_itmh_ext_hdr_init_j2, 3, kOnes, 0x1000, zero},
      {"j2 type 3 above it", dnx_fwd_itmh_ext_hdr_init_j2, 3, kOnes, 0x2ABCD, image(4, {{6, 23, 0x2ABCD}})},
      {"j2 type 4, all ones", dnx_fwd_itmh_ext_hdr_init_j2, 4, kOnes, kOnes, image(4, {{6, 23, 0x3FFFF}})},
      {"j2 type 1", dnx_fwd_itmh_ext_hdr_init_j2, 1, 0x5ABCD, kOnes, image(4, {{1, 1, 1}, {5, 23, 0x5ABCD}})},
      {"j2 type 1, all ones", dnx_fwd_itmh_ext_hdr_init_j2, 1, kOnes, kOnes, image(4, {{1, 1, 1}, {5, 23, 0x7FFFF}})},
      {"j2 type 2", dnx_fwd_itmh_ext_hdr_init_j2, 2, kOnes, kOnes, zero},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hex(r.want), hex(run_ext(r.fn, r.type, r.f33, r.f34)));
  }
  EXPECT_EQ(0x1000u, G_dnx_fwd_netio_max_rif_or_vsi);
  EXPECT_EQ(0u, syslog_ctl_count());
}

// Fields 33 and 34 differ, so the image also shows which one was read: 00 63 45 00 for version 1,
// 00 10 01 00 for versions 0 and 2.
TEST_F(ItmhExtension, VersionDispatch) {
  ASSERT_EQ(0, hostos_syspro_set("scale_get_max_rif_or_vsi", 0x1000));
  for (uint8_t version : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(version));
    buffhdr h;
    h.set<uint32_t>(33, 0x12345).set<uint32_t>(34, 0x1001).set<uint8_t>(41, version);
    std::vector<uint8_t> out(4, 0xEE);
    EXPECT_EQ(0, dnx_fwd_itmh_ext_hdr_init(&h.h, 4, out.data()));
    const std::vector<uint8_t> want = version == 1   ? image(4, {{8, 9, 1}, {10, 23, 0x2345}})
                                      : version == 3 ? std::vector<uint8_t>(4, 0)
                                                     : image(4, {{6, 23, 0x1001}});
    EXPECT_EQ(hex(want), hex(out));
  }
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_itmh_ext_hdr_init Incorrect ITMH version  3 \n"}), syslog_lines());
}

// ext_value gets 18 bits from bit 6 in version 2 and 22 bits from bit 2 in Jericho2. So 0x2ABCDE
// fits Jericho2 whole as 2A BC DE 00, and 0x2ABCD becomes 02 AB CD 00 in version 2.
TEST_F(ItmhExtension, FromTheInjectionInfo) {
  dnx_fwd_inj_info i{};
  i.ext_value = kOnes;
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(0, dnx_fwd_itmh_ext_hdr_init_by_info_v2(&i, 4, out.data()));
  EXPECT_EQ(hex(image(4, {{6, 23, 0x3FFFF}})), hex(out));
  EXPECT_EQ(0, dnx_fwd_itmh_ext_hdr_init_by_info_j2(&i, 4, out.data()));
  EXPECT_EQ(hex(image(4, {{2, 23, 0x3FFFFF}})), hex(out));
  i.ext_value = 0x2ABCDE;
  EXPECT_EQ(0, dnx_fwd_itmh_ext_hdr_init_by_info_j2(&i, 4, out.data()));
  EXPECT_EQ(hex(image(4, {{2, 23, 0x2ABCDE}})), hex(out));
  i.ext_value = 0x2ABCD;
  i.itmh_version = 2;
  EXPECT_EQ(0, dnx_fwd_itmh_ext_hdr_init_by_info(&i, 4, out.data()));
  EXPECT_EQ(hex(image(4, {{6, 23, 0x2ABCD}})), hex(out));
  EXPECT_EQ(0u, syslog_ctl_count());

  // Version 1 carries no extension; unsupported types and versions log and leave the cleared bytes.
  for (auto call : {+[](dnx_fwd_inj_info *p, uint8_t *o) {
                      // The unary plus turns each captureless lambda into a plain function
                      // pointer. Lambdas have distinct types, so without it the braced list would
                      // have no common type to loop over.
                      p->itmh_version = 1;
                      return dnx_fwd_itmh_ext_hdr_init_by_info(p, 4, o);
                    },
                    +[](dnx_fwd_inj_info *p, uint8_t *o) { return dnx_fwd_itmh_ext_hdr_init_by_info_v1(p, 4, o); },
                    +[](dnx_fwd_inj_info *p, uint8_t *o) { return dnx_fwd_itmh_ext_hdr_init_by_info_v2(p, 3, o); },
                    +[](dnx_fwd_inj_info *p, uint8_t *o) { return dnx_fwd_itmh_ext_hdr_init_by_info_j2(p, 1, o); },
                    +[](dnx_fwd_inj_info *p, uint8_t *o) {
                      p->itmh_version = 7;
                      return dnx_fwd_itmh_ext_hdr_init_by_info(p, 4, o);
                    }}) {
    out.assign(4, 0xEE);
    EXPECT_EQ(0, call(&i, out.data()));
    EXPECT_EQ("00 00 00 00", hex(out));
  }
  // Five calls leave three messages: the two version 1 paths clear the bytes silently.
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_itmh_ext_hdr_init_by_info_v2: Unsupported utype 3",
                                      "3|dnx_fwd_itmh_ext_hdr_init_by_info_j2: Unsupported utype 1",
                                      "3|dnx_fwd_itmh_ext_hdr_init_by_info Incorrect ITMH version  7 \n"}),
            syslog_lines());
}

}  // namespace
}  // namespace punthdr_test
