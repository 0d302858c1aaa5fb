// QSFP-DD (CMIS) memory-map decoders and show texts, on fixture images built by the CMIS module simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace decode_cmis_test {

namespace {

using cmisfix::image;
using cmisfix::Kind;
using Records = std::vector<xcvr_decoded_field>;

// Decodes simulated QSFP-DD memory images and compares the results with expected texts, first
// record by record and then as whole show texts. An image goes through Decoded, which runs the
// five page decoders, and expect_records checks the outcome against a short table of Golden
// entries. The show tests render the same images into a Text buffer with guard bytes behind it, so
// order, truncation and overruns can be checked together. Smaller tests build a page by hand to
// pin down the layout choice and the unit conversions.
struct Golden {
  int rec;
  const char *value;
};

// Holds the decoded records of one image. The vectors get their full length before the constructor
// body runs, because the decoders receive a bare pointer and no count. The checks are EXPECT and
// not ASSERT, since ASSERT returns from the function and cannot be used in a constructor.
struct Decoded {
  Records st = Records(QSFPDD_STATUS_RECORDS), id = Records(QSFPDD_ID_RECORDS), vi = Records(QSFPDD_TARVO_RECORDS),
          th = Records(QSFPDD_THRESHOLD_RECORDS), ch = Records(QSFPDD_CHNL_RECORDS);
  explicit Decoded(const std::vector<uint8_t> &img, uint32_t flat = 0) {
    qsfp_port_ctx c{};
    c.flat_mem = flat;
    EXPECT_EQ(qsfpdd_xcvr_decode_status(img.data(), st.data(), &c), 0);
    // Identity needs both halves: the revision byte in lower memory chooses how upper page 0 is
    // laid out.
    EXPECT_EQ(qsfpdd_xcvr_decode_id(img.data(), img.data() + QSFPDD_IMG_UPPER0, id.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_tarvo_info(img.data() + QSFPDD_IMG_PAGE3, vi.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_threshold(img.data() + QSFPDD_IMG_PAGE2, th.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_chnl_interrupt(img.data() + QSFPDD_IMG_PAGE11, ch.data()), 0);
  }
};

// Every record not in the table has an empty value; names and raw texts stay empty.
void expect_records(const Records &r, std::initializer_list<Golden> golden, const char *what) {
  // Starts with an empty text for each record and then fills in the listed ones, so a decoder that
  // writes a record nobody expects fails as well.
  std::vector<std::string> want(r.size());
  for (const auto &g : golden) want[size_t(g.rec)] = g.value;
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(std::string(r[i].value), want[i]) << what << " record " << i;
    EXPECT_STREQ(r[i].name, "") << what << " record " << i;
    EXPECT_STREQ(r[i].raw, "") << what << " record " << i;
  }
}

// Records left out of a table, such as 3 to 8, must stay empty, so the rows also fix which fields
// this layout does not fill. Of the three fixtures only the ZR one carries a CLEI code, in record
// 17.
TEST(CmisDecode, IdentityGoldenPerKind) {
  expect_records(Decoded(image(cmisfix::kDR4)).id,
                 {{1, "Power Class 1, Max Power 0.00W"}, {2, "MPO"}, {9, "0M"}, {10, "1310nm EML, "},
                  {11, "ACME OPTICS"}, {12, "00.1b.21"}, {13, "ADD-400G-DR4"}, {14, "B2"}, {15, "DD0004444"},
                  {16, "25/12/03  lot code: 01"}},
                 "DR4");
  expect_records(Decoded(image(cmisfix::kFR4)).id,
                 {{1, "Power Class 1, Max Power 0.00W"}, {2, "LC"}, {9, "0M"}, {10, "1310nm EML, "},
                  {11, "ACME OPTICS"}, {12, "00.1b.21"}, {13, "ADD-400G-FR4"}, {14, "B2"}, {15, "DD0001234"},
                  {16, "26/01/15  lot code: 00"}},
                 "FR4");
  expect_records(Decoded(image(cmisfix::kZR)).id,
                 {{1, "Power Class 1, Max Power 0.00W"},
                  {2, "LC"},
                  {9, "0M"},
                  {10, "C-band tunable laser, "},
                  {11, "COHERENT CO"},
                  {12, "00.1b.21"},
                  {13, "ADD-400G-ZR"},
                  {14, "A1"},
                  {15, "ZR7000001"},
                  {16, "26/06/30  lot code: 99"},
                  {17, "WOTRZR0AAA"}},
                 "ZR");
}

TEST(CmisDecode, StatusAndVendorGolden) {
  const Decoded fr4(image(cmisfix::kFR4)), zr(image(cmisfix::kZR));
  expect_records(fr4.st, {{0, "QSFP-DD"}, {4, "+26.000 C"}, {5, "3.300 Volt"}}, "FR4 status");
  expect_records(zr.st, {{0, "QSFP-DD"}, {4, "+48.500 C"}, {5, "3.250 Volt"}}, "ZR status");
  expect_records(fr4.vi, {{0, "TP400G-FR4"}, {1, "V03"}, {2, "TV-QDD-400G"}}, "FR4 vendor");
  expect_records(zr.vi, {{0, "TP-400G-ZR"}, {1, "V03"}, {2, "TV-QDD-400G"}}, "ZR vendor");
}

TEST(CmisDecode, FlatMemoryStatusCarriesOnlyTheType) {
  // The second argument marks the memory as flat, and the temperature and voltage seen in the test
  // above must then be missing.
  expect_records(Decoded(image(cmisfix::kFR4), 1).st, {{0, "QSFP-DD"}}, "flat status");
}

// Page 02h: temperature 128, voltage 136, tx power 176, bias 184, rx power 192; the records put rx power before
// bias and tx power.
TEST(CmisDecode, ThresholdGolden) {
  // Records run in fours: high alarm, low alarm, high warning, low warning. Voltage takes 4 to 7,
  // rx power 8 to 11, bias 12 to 15 and tx power 16 to 19. The dBm figure is 10 * log10 of the
  // milliwatts, so 3.46730 mW gives 5.39991.
  std::initializer_list<Golden> common = {{4, "3.630 Volt"},
                                          {5, "2.970 Volt"},
                                          {6, "3.465 Volt"},
                                          {7, "3.135 Volt"},
                                          {8, " 3.46730 mW (5.39991 dBm)"},
                                          {9, " 0.00360 mW (-24.43697 dBm)"},
                                          {10, " 2.75420 mW (4.39995 dBm)"},
                                          {11, " 0.00910 mW (-20.40959 dBm)"},
                                          {12, "100.000 mAmps"},
                                          {13, "10.000 mAmps"},
                                          {14, "90.000 mAmps"},
                                          {15, "15.000 mAmps"},
                                          {16, " 3.16230 mW (5.00003 dBm)"},
                                          {17, " 0.04570 mW (-13.40084 dBm)"},
                                          {18, " 2.51190 mW (4.00002 dBm)"},
                                          {19, " 0.11480 mW (-9.40058 dBm)"}};
  for (Kind k : {cmisfix::kDR4, cmisfix::kFR4, cmisfix::kZR}) {
    const Decoded d(image(k));
    for (const auto &g : common) EXPECT_STREQ(d.th[size_t(g.rec)].value, g.value) << k << " " << g.rec;
  }
  const Decoded fr4(image(cmisfix::kFR4)), zr(image(cmisfix::kZR));
  // Records 0 to 3 in the same order of limits. Zero and positive values get a plus sign, negative
  // ones a space before the minus.
  const char *fr4_temp[4] = {"+75.000 C", " -5.000 C", "+70.000 C", "+0.000 C"};
  const char *zr_temp[4] = {"+80.000 C", " -5.500 C", "+75.000 C", "+0.500 C"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(fr4.th[size_t(i)].value, fr4_temp[i]);
    EXPECT_STREQ(zr.th[size_t(i)].value, zr_temp[i]);
  }
}

TEST(CmisDecode, ChannelGolden) {
  const Decoded dr4(image(cmisfix::kDR4)), fr4(image(cmisfix::kFR4)), zr(image(cmisfix::kZR));
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(dr4.ch[size_t(i)].value, " 0.50120 mW (-2.99989 dBm)") << i;
  // Two groups of eight powers come first, at 0 and 8, and the eight bias currents start at 16.
  // Checking the first and last lane of a group catches a wrong start or step: 0.80 mW in lane 0
  // and 0.87 mW in lane 7.
  EXPECT_STREQ(fr4.ch[0].value, " 0.80000 mW (-0.96910 dBm)");
  EXPECT_STREQ(fr4.ch[7].value, " 0.87000 mW (-0.60481 dBm)");
  EXPECT_STREQ(fr4.ch[8].value, " 1.00000 mW (0.00000 dBm)");
  EXPECT_STREQ(fr4.ch[15].value, " 1.07000 mW (0.29384 dBm)");
  EXPECT_STREQ(fr4.ch[16].value, "6.000 mAmps");
  EXPECT_STREQ(fr4.ch[23].value, "6.140 mAmps");
  EXPECT_STREQ(zr.ch[0].value, " 0.06310 mW (-11.99971 dBm)");
  // A zero reading has no logarithm, so the text gives a bound in place of a dBm value. The bound,
  // -40 dBm, is 0.0001 mW.
  EXPECT_STREQ(zr.ch[1].value, " 0.000 mW (<-40.00 dBm)");
  EXPECT_STREQ(zr.ch[8].value, " 0.10000 mW (-10.00000 dBm)");
  EXPECT_STREQ(zr.ch[16].value, "100.000 mAmps");
  EXPECT_STREQ(zr.ch[17].value, "0.000 mAmps");
}

// An upper page of letters that follow the offset (byte 128 + k holds 'A' + k % 26), so the letter a text
// starts with names the offset it was read from.
std::vector<uint8_t> marked_upper() {
  std::vector<uint8_t> up(128, 0);
  for (size_t k = 0; k < up.size(); ++k) up[k] = uint8_t('A' + k % 26);
  return up;
}

TEST(CmisDecode, RevisionByteChoosesTheLayout) {
  // Revision 7 gives 'U', which is 'A' + 20 and so byte 148; revision 3 gives 'E', byte 132. The
  // others give 'B', byte 129, so 0x30 is not taken for 3.
  const struct {
    uint8_t rev;
    char vendor;  // 132 for 0.3, 148 for 0.2, 129 otherwise
  } kCases[] = {{7, 'U'}, {3, 'E'}, {4, 'B'}, {0x30, 'B'}, {0x40, 'B'}};
  for (const auto &c : kCases) {
    std::vector<uint8_t> lo(128, 0), up = marked_upper();
    lo[1] = c.rev;
    Records id(QSFPDD_ID_RECORDS);
    qsfpdd_xcvr_decode_id(lo.data(), up.data(), id.data());
    EXPECT_EQ(id[11].value[0], c.vendor) << int(c.rev);
    // The page holds letters without a gap or terminator, so a length of 16 shows that the decoder
    // itself ends the field.
    EXPECT_EQ(std::strlen(id[11].value), 16u) << int(c.rev);
    EXPECT_STREQ(id[19].name, c.rev == 7 ? "wavelengthTol" : "") << int(c.rev);
  }
}

TEST(CmisDecode, EarlyRevisionRecords) {
  std::vector<uint8_t> up(128, 0);
  // Lets the lines below use module addresses 128 to 255 for an array that starts at 0. An address
  // under 128 would wrap to a huge index.
  auto B = [&up](int b) -> uint8_t & { return up[size_t(b - 128)]; };
  B(129) = 0x10;  // CLEI present
  B(130) = 0x07;
  B(139) = 0x05;
  B(140) = 255;
  // Each length has its own unit: 2 is 2 km, 50 is 100 m in steps of 2 m, and 30 and 20 are plain
  // metres.
  B(142) = 2, B(143) = 50, B(144) = 30, B(145) = 20, B(146) = 3;
  B(147) = 0x40;
  // Two bytes, high one first: 0x03E8 is 1000, and 1000 / 200 gives 5.000 nm.
  B(188) = 0x03, B(189) = 0xE8;  // 1000 / 200
  Records id(QSFPDD_ID_RECORDS);
  qsfpdd_xcvr_v0_2_decode_id(up.data(), id.data());
  EXPECT_STREQ(id[1].value, "1.5W, CLEI, ");
  EXPECT_STREQ(id[2].value, "LC");
  EXPECT_STREQ(id[3].value, "64B66B, ");
  EXPECT_STREQ(id[4].value, ">25400 Mbps");  // FFh with no baud rate in byte 222
  EXPECT_STREQ(id[5].value, "2KM");
  EXPECT_STREQ(id[6].value, "100M");
  EXPECT_STREQ(id[7].value, "30M");
  EXPECT_STREQ(id[8].value, "20M");
  EXPECT_STREQ(id[9].value, "6M");  // byte 146 of an optical module (1310 nm DFB): OM4 in 2 m units
  EXPECT_STREQ(id[10].value, "1310nm DFB, ");
  EXPECT_STREQ(id[19].value, "5.000 nm");
  EXPECT_STREQ(id[18].value, "");

  // The later layout keeps the connector at byte 206 and the nominal rate at 202, in steps of 100
  // Mbps, so 100 gives 10000 Mbps.
  Records id4(QSFPDD_ID_RECORDS);
  std::vector<uint8_t> up4(128, 0);
  up4[206 - 128] = 0x0C;
  up4[202 - 128] = 100;
  qsfpdd_xcvr_v0_4_decode_id(up4.data(), id4.data());
  EXPECT_STREQ(id4[2].value, "MPO");
  EXPECT_STREQ(id4[4].value, "10000 Mbps");
  EXPECT_STREQ(id4[9].value, "");
}

TEST(CmisDecode, NullArguments) {
  std::vector<uint8_t> page(128, 0);
  Records r(QSFPDD_CHNL_RECORDS);
  // 22 is EINVAL. Here the null context goes with a null image, and in the next line with null
  // records.
  EXPECT_EQ(qsfpdd_xcvr_decode_status(nullptr, r.data(), nullptr), 22);
  EXPECT_EQ(qsfpdd_xcvr_decode_status(page.data(), nullptr, nullptr), 22);
  EXPECT_EQ(qsfpdd_xcvr_decode_tarvo_info(nullptr, r.data()), 22);
  EXPECT_EQ(qsfpdd_xcvr_decode_threshold(page.data(), nullptr), 22);
  EXPECT_EQ(qsfpdd_xcvr_decode_chnl_interrupt(nullptr, r.data()), 22);
  // The exception: identity accepts a null lower page and still returns 0.
  EXPECT_EQ(qsfpdd_xcvr_decode_id(nullptr, page.data(), r.data()), 0);
  qsfp_port_ctx c{};
  char text[16];
  EXPECT_EQ(qsfp_drv_qsfpdd_get_eeprom_str(&c, text, 16, nullptr, page.data()), 22);
  // A text size of zero is refused like a null pointer, with 22 and not the -1 of a text that does
  // not fit.
  EXPECT_EQ(qsfp_drv_op_qsfpdd_get_eeprom_str(&c, text, 0, page.data()), 22);
}

// ---- Show texts ----

constexpr size_t kGuard = 32;

// The text size given plus guard bytes behind it that must stay untouched.
struct Text {
  std::vector<char> buf;
  int32_t size;
  // The whole buffer is filled with the guard value, not just the tail, so a test can also tell
  // that nothing was written at all.
  explicit Text(int32_t n) : buf(size_t(n) + kGuard, '\x5A'), size(n) {}
  char *data() { return buf.data(); }
  // Needs a terminator in the buffer, so it must not be called after an op_text that overflowed.
  std::string str() const { return std::string(buf.data()); }
  // Looks at the bytes from the given size onward, which the renderer was told nothing about.
  bool guards_intact() const {
    for (size_t i = size_t(size); i < buf.size(); ++i)
      if (buf[i] != '\x5A') return false;
    return true;
  }
};

// Renders from the whole image, so the text can include the thresholds, the lanes and a dump of
// each page.
int32_t op_text(const std::vector<uint8_t> &img, Text &t) {
  qsfp_port_ctx c{};
  c.port = 5;
  return qsfp_drv_op_qsfpdd_get_eeprom_str(&c, t.data(), t.size, img.data());
}

// Renders from lower memory and upper page 0 alone, passed as two pointers.
int32_t pages_text(const std::vector<uint8_t> &img, Text &t) {
  qsfp_port_ctx c{};
  c.port = 5;
  return qsfp_drv_qsfpdd_get_eeprom_str(&c, t.data(), t.size, img.data(), img.data() + QSFPDD_IMG_UPPER0);
}

// Each search begins behind the previous match, so a text listed twice must occur twice. The
// ASSERT leaves only this helper; the calling test carries on.
void expect_in_order(const std::string &s, std::initializer_list<const char *> parts) {
  size_t at = 0;
  for (const char *p : parts) {
    size_t f = s.find(p, at);
    ASSERT_NE(f, std::string::npos) << "missing or out of order: " << p;
    at = f + std::strlen(p);
  }
}

TEST(CmisShow, OpTextLineOrder) {
  Text t(9000);
  ASSERT_EQ(op_text(image(cmisfix::kDR4), t), 0);
  const std::string s = t.str();
  expect_in_order(s, {"\nQSFP EEPROM port: 5", "\n\tXcvr Type: QSFP-DD", "\n\tExt Type: Power Class 1, Max Power 0.00W",
                      "\n\tConnector Type: MPO", "\n\tBR, nominal: ",
                      "\n\tLength SMF: 0.2KM, OM3: , OM2: , OM1: , Cable: 0M",
                      "\n\tDevice Tech: 1310nm EML, ", "\n\tVendor Name: ACME OPTICS", "\n\tVendor OUI: 00.1b.21",
                      "\n\tVendor Part Number: ADD-400G-DR4  (rev.: B2)", "\n\tVendor Serial Number: DD0004444",
                      "\n\tWavelength: ", "\n\tWavelength Tolerance: ", "\n\tDate Code (yy/mm/dd): 25/12/03",
                      "\n\tCLEI Code: ", "\n\tPart Number: TP400G-DR4 (ver.: V03)",
                      "\n\tProduct Id: TV-QDD-400G", "\n\tModule", "\n\tThresholds:", "Temperature: ",
                      "+75.000 C", "+70.000 C", "+0.000 C", " -5.000 C", "Voltage: ", "\n\n\tTemperature: +26.000 C",
                      "\n\tVoltage: 3.300 Volt", "\n\n\tLanes", "\n\tThresholds:", "Bias: ", "Transmit Power: ",
                      "Receive Power: ", "Lane", "Rx Power"});
  EXPECT_EQ(s.find("Encoding"), std::string::npos);  // the CMIS identity has no encoding
  // Lane 0 is compared as a full row, with its bias in the last column. For the other lanes only
  // the start is checked: a width of five puts four spaces before the digit.
  for (int i = 0; i < 8; ++i) {
    char row[160];
    std::snprintf(row, sizeof row, "\n\t\t%5d %15s %23s", i, "N/A", i == 0 ? "6.000 mAmps" : "");
    EXPECT_NE(s.find(i == 0 ? row : std::string("\n\t\t    ") + char('0' + i) + " "), std::string::npos) << i;
  }
  // The lower memory dump is listed twice because the op text prints it twice. The addresses run
  // on through the image at 0x80 per page, so page 10h appears at 0x0280 and not at an address
  // made from its page number.
  expect_in_order(s, {"\nMSA Data (Lower Memory)\n0x0000: 18 40", "\nMSA Data (Lower Memory)\n0x0000: 18 40",
                      "0x0070:", "\n/", "\n\nMSA Data (Upper Memory Page 00)\n0x0080: 18",
                      "\n\nMSA Data (Upper Memory Page 01)\n0x0100:", "\n\nMSA Data (Upper Memory Page 02)\n0x0180:",
                      "\n\nMSA Data (Upper Memory Page 03)\n0x0200:", "\n\nMSA Data (Upper Memory Page 10h)\n0x0280:",
                      "\n\nMSA Data (Upper Memory Page 11h)\n0x0300:", "0x0370:"});
}

TEST(CmisShow, PagesTextLineOrder) {
  Text t(9000);
  ASSERT_EQ(pages_text(image(cmisfix::kZR), t), 0);
  const std::string s = t.str();
  // The dump can be checked against the decoded lines: 43 4f at 0x0081 are the first two letters
  // of the vendor name.
  expect_in_order(s, {"\nQSFP EEPROM port: 5", "\n\tXcvr Type: QSFP-DD", "\n\tConnector Type: LC",
                      "\n\tVendor Name: COHERENT CO", "\n\tDate Code (yy/mm/dd): 26/06/30",
                      "\n\tCLEI Code: WOTRZR0AAA", "\nMSA Data (Lower Memory)\n0x0000: 18 40", "0x0070:",
                      "\nMSA Data (Upper Page0 Memory)\n0x0080: 18 43 4f", "0x00f0:"});
  // The product id is stored in page 03h, which this renderer is not given.
  EXPECT_EQ(s.find("Product Id"), std::string::npos);
  EXPECT_TRUE(t.guards_intact());
}

// The encoding line's guard compares with the text the bit table really gives an undefined code.
TEST(CmisShow, EncodingLineOnlyForADefinedCode) {
  for (uint8_t enc : {uint8_t(0), uint8_t(5)}) {
    auto img = image(cmisfix::kFR4);
    // Revision 7 selects the early layout, which has an encoding field, here read from byte 139.
    img[1] = 7;
    img[139] = enc;
    // The marker the guard compares with is the one the decoder really writes for an undefined code.
    Records id(QSFPDD_ID_RECORDS);
    qsfpdd_xcvr_decode_id(img.data(), img.data() + QSFPDD_IMG_UPPER0, id.data());
    EXPECT_STREQ(id[3].value, enc ? "64B66B, " : "Undefined, ");
    Text t(9000);
    ASSERT_EQ(pages_text(img, t), 0);
    EXPECT_EQ(t.str().find("\n\tEncoding: 64B66B, ") != std::string::npos, enc == 5);
    // The + 2 steps over the newline and tab, so the first "Encoding" in the text has to be the
    // one in that line.
    EXPECT_EQ(t.str().find("Encoding"), enc ? t.str().find("\n\tEncoding") + 2 : std::string::npos);
  }
}

TEST(CmisShow, BudgetOverflow) {
  const auto img = image(cmisfix::kDR4);
  Text full(9000);
  ASSERT_EQ(pages_text(img, full), 0);
  const std::string whole = full.str();
  // The text opens with the 20 characters of "\nQSFP EEPROM port: 5", so 20 leaves no room for
  // their terminator and 21 does. The last size equals the full length and still fails for the
  // same reason.
  for (int32_t size : {1, 2, 20, 21, 300, 1200, int32_t(whole.size())}) {
    Text t(size);
    EXPECT_EQ(pages_text(img, t), -1) << size;
    const std::string part = t.str();
    EXPECT_LT(part.size(), size_t(size));
    EXPECT_EQ(whole.compare(0, part.size(), part), 0) << size;  // the lines that fitted, whole
    EXPECT_TRUE(t.guards_intact()) << size;
  }
  // One byte more than the text is the smallest size that succeeds.
  Text exact(int32_t(whole.size()) + 1);
  EXPECT_EQ(pages_text(img, exact), 0);
  EXPECT_EQ(exact.str(), whole);
  EXPECT_TRUE(exact.guards_intact());

  // The op text hands over nothing when it overflows.
  for (int32_t size : {1, 64, 2000}) {
    Text t(size);
    EXPECT_EQ(op_text(img, t), -1);
    // Not even a terminator may be written, so the first byte still holds the fill value.
    EXPECT_EQ(t.buf[0], '\x5A') << size;
    EXPECT_TRUE(t.guards_intact());
  }
}

// A byte outside ASCII shows as one mark, the rest of the field as it stands.
TEST(CmisShow, ProductIdUnprintableFirstByte) {
  auto img = image(cmisfix::kFR4);
  // Page images hold bytes 128 to 255, so 128 is taken off the module address. Byte 192 is the
  // first character of the product id.
  img[QSFPDD_IMG_PAGE3 + (192 - 128)] = 0x01;
  Text t(9000);
  ASSERT_EQ(op_text(img, t), 0);
  EXPECT_NE(t.str().find("\n\tProduct Id: ?V-QDD-400G\n"), std::string::npos);
}

}  // namespace

}  // namespace decode_cmis_test
