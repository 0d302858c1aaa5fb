// CMIS decoders over module images written by hand from CMIS 4.0/4.1 and the SFF-8024 code tables, with the
// values those documents say each image holds; and the media-technology and cable-length codes walked against
// the published rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "qsfp/qsfpcmis_decode.h"
#include "qsfp/qsfpdrv.h"

namespace decode_cmis_standard_images_test {

namespace {

using handimg::Image;
using Records = std::vector<xcvr_decoded_field>;

// Contiguous image: lower page at 0, upper page 00h at 128, then pages 01h, 02h, 03h, 10h, 11h; byte n of an
// upper page sits at the page's offset + n - 128.
constexpr size_t P1 = QSFPDD_IMG_PAGE1 - 128, P2 = QSFPDD_IMG_PAGE2 - 128, P3 = QSFPDD_IMG_PAGE3 - 128,
                 P11 = QSFPDD_IMG_PAGE11 - 128;

Image qsfpdd(uint8_t revision, const char *pn, const char *sn, const char *date, const char *clei) {
  Image m(QSFPDD_IMG_SIZE);
  m.put(0, {0x18}).put(1, {revision}).put(128, {0x18});  // identifier QSFP-DD, CMIS revision (major.minor nibbles)
  m.text(129, "HANDMADE OPTICS", 16).put(145, {0x00, 0x90, 0x65}).text(148, pn, 16).text(164, "A0", 2);
  m.text(166, sn, 16).text(182, date, 8).text(190, clei, 10);
  return m;
}

// 400G QSFP-DD DR4, CMIS 4.0, paged, with thresholds, lane monitors and a maker's page 03h.
Image dr4() {
  Image m = qsfpdd(0x40, "HM-QDD-400G-DR4", "HMDR4000000001", "24020301", "HMCLEIDR4A");
  m.put(14, {0x23, 0x00});          // module temperature 35 degC
  m.put(16, {0x80, 0x98});          // Vcc 32920 x 100 uV
  m.put(85, {0x02});                // media type: single-mode fibre
  m.put(86, {0x11, 0x1C, 0x84, 0x01});  // application 1: 400GAUI-8 C2M, 400GBASE-DR4, 8 host / 4 media lanes
  m.put(200, {0x80});               // power class 100b: class 5
  m.put(201, {40});                 // maximum power 40 x 0.25 W
  m.put(202, {0x00});               // no cable assembly
  m.put(203, {0x0C});               // connector: MPO 1x12
  m.put(212, {0x06});               // media interface technology 06h: 1310 nm EML
  m.put(P1 + 132, {0x05});          // SMF length 5 x 0.1 km
  m.put(P1 + 138, {0x66, 0x6C});    // nominal wavelength 26220 x 0.05 nm
  m.put(P2 + 128, {0x4B, 0x00, 0xFB, 0x00, 0x46, 0x00, 0x00, 0x00});  // temperature thresholds
  m.put(P2 + 136, {0x8D, 0xCC, 0x74, 0x04, 0x87, 0x5A, 0x7A, 0x76});  // Vcc thresholds 3.63 / 2.97 / 3.465 / 3.135 V
  m.put(P2 + 176, {0x61, 0xA8});    // Tx power high alarm 25000 x 0.1 uW
  m.put(P2 + 184, {0xC3, 0x50});    // Tx bias high alarm 50000 x 2 uA
  m.put(P2 + 192, {0x4E, 0x20});    // Rx power high alarm 20000 x 0.1 uW
  m.text(P3 + 138, "HM-PN-DR4X", 10).text(P3 + 148, "V01", 4).text(P3 + 192, "HM-QDD-400G-DR4", 16);
  m.put(P11 + 154, {0x27, 0x10});   // lane 1 Tx power 10000 x 0.1 uW
  m.put(P11 + 170, {0x13, 0x88});   // lane 1 Tx bias 5000 x 2 uA
  m.put(P11 + 186, {0x13, 0x88});   // lane 1 Rx power 5000 x 0.1 uW
  return m;
}

// 400ZR, CMIS 4.1: a C-band tunable laser.
Image zr() {
  Image m = qsfpdd(0x41, "HM-QDD-400G-ZR", "HMZR0000000001", "24061000", "HMCLEIZR0A");
  m.put(14, {0x30, 0x80});          // 48.5 degC
  m.put(16, {0x7F, 0x3E});          // 32574 x 100 uV
  m.put(85, {0x02});
  m.put(86, {0x11, 0x3E, 0x81, 0x01});  // 400GAUI-8 C2M, 400ZR DWDM amplified, 8 host / 1 media lane
  m.put(203, {0x07});               // LC
  m.put(212, {0x10});               // media interface technology 10h: C-band tunable laser
  m.put(P2 + 128, {0x50, 0x00, 0xFA, 0x80});  // temperature high alarm 80 degC, low alarm -5.5 degC
  return m;
}

// 400G QSFP-DD passive copper cable, CMIS 4.0, flat memory, 2 m.
Image copper() {
  Image m = qsfpdd(0x40, "HM-QDD-400G-CU2M", "HMCU0000000001", "24111100", "");
  m.put(2, {0x80});                 // flat memory
  m.put(85, {0x03});                // media type: passive copper
  m.put(86, {0x11, 0x01, 0x88, 0x01});  // 400GAUI-8 C2M over copper cable, 8 lanes
  m.put(202, {0x42});               // cable length: multiplier 01b (x1), base 2: 2 m
  m.put(203, {0x23});               // no separable connector
  m.put(212, {0x0A});               // copper cable unequalized
  return m;
}

struct StdDecoded {
  Records st = Records(QSFPDD_STATUS_RECORDS), id = Records(QSFPDD_ID_RECORDS), def = Records(QSFPDD_ID_RECORDS),
          vi = Records(QSFPDD_TARVO_RECORDS), th = Records(QSFPDD_THRESHOLD_RECORDS), ch = Records(QSFPDD_CHNL_RECORDS);
  StdDecoded(const Image &m, bool flat) {
    qsfp_port_ctx c{};
    c.flat_mem = flat;
    EXPECT_EQ(qsfpdd_xcvr_decode_status(m.at(0), st.data(), &c), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_id(m.at(0), m.at(QSFPDD_IMG_UPPER0), id.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_def_decode_id(m.at(QSFPDD_IMG_UPPER0), def.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_tarvo_info(m.at(QSFPDD_IMG_PAGE3), vi.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_threshold(m.at(QSFPDD_IMG_PAGE2), th.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_decode_chnl_interrupt(m.at(QSFPDD_IMG_PAGE11), ch.data()), 0);
    // Revision 4.x selects the CMIS layout: both identity paths agree.
    for (size_t i = 0; i < id.size(); ++i) EXPECT_STREQ(id[i].value, def[i].value) << i;
  }
};

// Both show texts of an image.
std::string show(const Image &m, bool flat, bool op) {
  qsfp_port_ctx c{};
  c.port = 2;
  c.flat_mem = flat;
  std::vector<char> out(9000, '\0');
  const int32_t n = int32_t(out.size());
  EXPECT_EQ(op ? qsfp_drv_op_qsfpdd_get_eeprom_str(&c, out.data(), n, m.at(0))
               : qsfp_drv_qsfpdd_get_eeprom_str(&c, out.data(), n, m.at(0), m.at(QSFPDD_IMG_UPPER0)),
            0);
  return out.data();
}

// Guards: media technology is an enumerated code (06h, not SFF-8636's nibble table), the connector, the
// swapped threshold group order (Tx power 176, bias 184, Rx power 192) and the lane monitors of page 11h.
TEST(CmisStandardImages, QsfpDdDr4) {
  const StdDecoded d(dr4(), false);
  handimg::expect_values(d.st, {{0, "QSFP-DD", "byte 0 = 18h"},
                                {4, "+35.000 C", "bytes 14-15"},
                                {5, "3.292 Volt", "bytes 16-17"}},
                         "DR4 status");
  handimg::expect_values(d.id, {{1, "Power Class 5, Max Power 10.00W", "byte 200 bits 7-5 = 100b, byte 201 = 40"},
                                {2, "MPO", "byte 203 = 0Ch"},
                                {9, "0M", "byte 202 = 00h"},
                                {10, "1310nm EML, ", "byte 212 = 06h"},
                                {11, "HANDMADE OPTICS", "bytes 129-144, blank-padded"},
                                {12, "00.90.65", "bytes 145-147"},
                                {13, "HM-QDD-400G-DR4", "bytes 148-163"},
                                {14, "A0", "bytes 164-165"},
                                {15, "HMDR4000000001", "bytes 166-181"},
                                {16, "24/02/03  lot code: 01", "bytes 182-189"},
                                {17, "HMCLEIDR4A", "bytes 190-199"}},
                         "DR4 identity");
  handimg::expect_values(d.vi, {{0, "HM-PN-DR4X", "page 03h 138-147"}, {1, "V01", "page 03h 148-151"},
                                {2, "HM-QDD-400G-DR4", "page 03h 192-207"}},
                         "DR4 maker page");
  handimg::expect_values(d.th, {{0, "+75.000 C", "page 02h 128-129"},
                                {1, " -5.000 C", "page 02h 130-131"},
                                {4, "3.630 Volt", "page 02h 136-137"},
                                {7, "3.135 Volt", "page 02h 142-143"},
                                {8, " 2.00000 mW (3.01030 dBm)", "page 02h 192-193, Rx power"},
                                {12, "100.000 mAmps", "page 02h 184-185, Tx bias"},
                                {16, " 2.50000 mW (3.97940 dBm)", "page 02h 176-177, Tx power"}},
                         "DR4 thresholds");
  handimg::expect_values(d.ch, {{0, " 0.50000 mW (-3.01030 dBm)", "page 11h 186-187, Rx power lane 1"},
                                {8, " 1.00000 mW (0.00000 dBm)", "page 11h 154-155, Tx power lane 1"},
                                {16, "10.000 mAmps", "page 11h 170-171, Tx bias lane 1"}},
                         "DR4 lanes");
  handimg::expect_in_order(show(dr4(), false, true),
                           {"\n\tExt Type: Power Class 5, Max Power 10.00W", "\n\tConnector Type: MPO",
                            "\n\tLength SMF: 0.5KM, ", "\n\tDevice Tech: 1310nm EML, ",
                            "\n\tPart Number: HM-PN-DR4X (ver.: V01)"},
                           "DR4 op text");
}

// Guards: media technology 10h (C-band tunable laser) had no name in SFF-8636's table; negative thresholds.
TEST(CmisStandardImages, Zr) {
  const StdDecoded d(zr(), false);
  handimg::expect_values(d.st, {{4, "+48.500 C", "bytes 14-15"}, {5, "3.257 Volt", "bytes 16-17"}}, "ZR status");
  handimg::expect_values(d.id, {{2, "LC", "byte 203 = 07h"},
                                {10, "C-band tunable laser, ", "byte 212 = 10h"},
                                {17, "HMCLEIZR0A", "bytes 190-199"}},
                         "ZR identity");
  handimg::expect_values(d.th, {{0, "+80.000 C", "page 02h 128-129"}, {1, " -5.500 C", "page 02h 130-131"}},
                         "ZR thresholds");
  handimg::expect_in_order(show(zr(), false, false), {"\n\tDevice Tech: C-band tunable laser, "}, "ZR text");
}

// Guards: the cable length's multiplier bits (42h is 2 m, not 66 m); copper media technology; a flat-memory
// module shows no monitors.
TEST(CmisStandardImages, QsfpDdPassiveCopper) {
  const StdDecoded d(copper(), true);
  handimg::expect_values(d.st, {{0, "QSFP-DD", "byte 0"}, {4, "", "flat memory"}, {5, "", "flat memory"}},
                         "copper status");
  handimg::expect_values(d.id, {{2, "No Separable", "byte 203 = 23h"},
                                {9, "2M", "byte 202 = 42h: x1, base 2"},
                                {10, "Copper cable unequalized, ", "byte 212 = 0Ah"},
                                {17, "", "bytes 190-199 blank (spaces)"}},
                         "copper identity");
  handimg::expect_in_order(show(copper(), true, false),
                           {"\n\tConnector Type: No Separable", "Cable: 2M", "\n\tDevice Tech: Copper cable unequalized, "},
                           "copper text");
}

Records def_id(int byte, uint8_t v) {
  std::vector<uint8_t> up(128, 0);
  up.at(size_t(byte - 128)) = v;
  Records r(QSFPDD_ID_RECORDS);
  qsfpdd_xcvr_def_decode_id(up.data(), r.data());
  return r;
}

// Media interface technology codes (byte 212): 00h-14h named, the rest reserved.
TEST(CmisCodeTables, MediaTechnologyCodes) {
  const char *const kTech[] = {"850nm VCSEL", "1310nm VCSEL", "1550nm VCSEL", "1310nm FP", "1310nm DFB",
                               "1550nm DFB", "1310nm EML", "1550nm EML", "Others", "1490nm DFB",
                               "Copper cable unequalized", "Copper cable passive equalized",
                               "Copper cable, near and far end limiting active equalizers",
                               "Copper cable, far end limiting active equalizers",
                               "Copper cable, near end limiting active equalizers",
                               "Copper cable, linear active equalizers", "C-band tunable laser",
                               "L-band tunable laser", "Copper cable, near and far end linear active equalizers",
                               "Copper cable, far end linear active equalizers",
                               "Copper cable, near end linear active equalizers"};
  for (int c = 0; c <= 0xFF; ++c) {
    const std::string want = c < int(sizeof kTech / sizeof *kTech) ? std::string(kTech[c]) + ", " : "";
    EXPECT_EQ(std::string(def_id(212, uint8_t(c))[10].value), want) << c;
  }
}

// Cable assembly length (byte 202): multiplier 00b 0.1 m, 01b 1 m, 10b 10 m, 11b 100 m times bits 5-0.
TEST(CmisCodeTables, CableLengthMultiplier) {
  const struct {
    uint8_t byte;
    const char *text;
  } kLen[] = {{0x00, "0M"},  {0x05, "0.5M"}, {0x19, "2.5M"}, {0x3F, "6.3M"}, {0x41, "1M"},
              {0x42, "2M"},  {0x7F, "63M"},  {0x83, "30M"},  {0xC2, "200M"}, {0xFF, "6300M"}};
  for (const auto &l : kLen) EXPECT_STREQ(def_id(202, l.byte)[9].value, l.text) << int(l.byte);
}

}  // namespace

}  // namespace decode_cmis_standard_images_test
