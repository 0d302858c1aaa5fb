// SFF-8472 decoders over module images written by hand from SFF-8472 (rev 12.4) and the SFF-8024 code tables,
// with the values those documents say each image holds; and the identity code tables walked against the
// published rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "sfp/sfp_decode.h"
#include "sfp/sfpdrv.h"

namespace {

using handimg::Image;
using Records = std::vector<xcvr_decoded_field>;

// Image: A0h at 0-255, A2h at 256-511.
constexpr size_t A2 = 256;

Image sfp(const char *pn, const char *sn, const char *date) {
  Image m(512);
  m.put(0, {0x03, 0x04});           // identifier SFP/SFP+, extended identifier 04h (two-wire ID)
  m.text(20, "HANDMADE OPTICS", 16).put(37, {0x00, 0x90, 0x65}).text(40, pn, 16).text(56, "A", 4);
  m.text(68, sn, 16).text(84, date, 8);
  m.put(94, {0x08});                // SFF-8472 compliance: rev 12.3 and later
  return m;
}

// 10G SFP+ SR, internally calibrated, at -0.5 degC.
Image sr() {
  Image m = sfp("HM-SFP10G-SR", "HMSR00000001", "240301");
  m.put(2, {0x07});                 // connector: LC
  m.put(3, {0x10});                 // 10G Ethernet compliance: 10GBASE-SR
  m.put(11, {0x06});                // encoding (SFF-8472 column): 64B/66B
  m.put(12, {103});                 // nominal rate, 100 Mb/s
  m.put(16, {8}).put(17, {3});      // OM2 and OM1 lengths, 10 m units
  m.put(60, {0x03, 0x52});          // wavelength 850 nm
  m.put(65, {0x1A});                // options: TX_DISABLE, TX_FAULT, LOS
  m.put(92, {0x68});                // DDM implemented, internally calibrated, average Rx power
  m.put(93, {0xF0});                // flags, soft TX_DISABLE, soft TX_FAULT, soft RX_LOS
  m.put(A2 + 0, {0x4B, 0x00, 0xFB, 0x00, 0x46, 0x00, 0x00, 0x00});  // temperature thresholds
  m.put(A2 + 96, {0xFF, 0x80});     // temperature -0.5 degC, signed 8.8
  m.put(A2 + 98, {0x80, 0xE8});     // Vcc 33000 x 100 uV
  m.put(A2 + 100, {0x0B, 0xB8});    // bias 3000 x 2 uA
  m.put(A2 + 102, {0x13, 0x88});    // Tx power 5000 x 0.1 uW
  m.put(A2 + 104, {0x0F, 0xA0});    // Rx power 4000 x 0.1 uW
  m.put(A2 + 110, {0x00});          // status: Data_Ready_Bar clear, data ready
  return m;
}

void put_float(Image &m, size_t at, float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  m.put(at, {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
}

// 10G SFP+ LR, externally calibrated with slopes that are not 1 and a negative temperature.
Image lr() {
  Image m = sfp("HM-SFP10G-LR", "HMLR00000001", "240302");
  m.put(2, {0x07}).put(3, {0x20});  // LC, 10GBASE-LR
  m.put(11, {0x06}).put(12, {103});
  m.put(14, {10}).put(15, {100});   // SMF 10 km, 100 x 100 m
  m.put(60, {0x05, 0x1E});          // 1310 nm
  m.put(92, {0x58});                // DDM implemented, externally calibrated, average Rx power
  put_float(m, A2 + 68, 1.25f);     // Rx_PWR(1); Rx_PWR(4), (3), (2) and (0) stay 0
  m.put(A2 + 76, {0x02, 0x00, 0x00, 0x00});  // Tx_I slope 2.0, offset 0
  m.put(A2 + 80, {0x01, 0x80, 0x00, 0x64});  // Tx_PWR slope 1.5, offset +100
  m.put(A2 + 84, {0x01, 0x80, 0xFF, 0x00});  // T slope 1.5, offset -256 (-1 degC)
  m.put(A2 + 88, {0x01, 0x00, 0x00, 0x64});  // V slope 1.0, offset +100
  m.put(A2 + 0, {0x3C, 0x00, 0xF8, 0x00});   // temperature high alarm 60, low alarm -8 (raw)
  m.put(A2 + 96, {0xFA, 0x00});     // temperature -6 degC (raw)
  m.put(A2 + 98, {0x7D, 0x00});     // Vcc 32000 (raw)
  m.put(A2 + 100, {0x09, 0xC4});    // bias 2500 (raw)
  m.put(A2 + 102, {0x0F, 0xA0});    // Tx power 4000 (raw)
  m.put(A2 + 104, {0x07, 0xD0});    // Rx power 2000 (raw)
  m.put(A2 + 110, {0x01});          // Data_Ready_Bar set: data not ready
  return m;
}

// 1000BASE-T copper SFP without monitoring.
Image copper() {
  Image m = sfp("HM-SFP-1000T", "HMGT00000001", "240303");
  m.put(2, {0x22});                 // connector: RJ45
  m.put(6, {0x08});                 // 1G Ethernet compliance: 1000BASE-T
  m.put(11, {0x01});                // 8B/10B
  m.put(12, {13});                  // 1.3 Gb/s
  m.put(18, {100});                 // copper length 100 m
  return m;
}

// 10G SFP+ passive direct-attach cable: bytes 60-61 carry its cable compliance.
Image dac() {
  Image m = sfp("HM-SFP10G-CU3M", "HMCU00000001", "240304");
  m.put(2, {0x21});                 // connector: copper pigtail
  m.put(8, {0x04});                 // SFP+ cable technology: passive cable
  m.put(12, {103});
  m.put(18, {3});                   // 3 m
  m.put(60, {0x01, 0x00});          // passive cable compliant to SFF-8431 appendix E
  return m;
}

Records id_records(const Image &m) {
  Records r(SFP_ID_RECORDS);
  sfp_port_ctx p{};
  EXPECT_EQ(sfp_xcvr_decode_sfp_id(&p, m.at(0), r.data(), ""), 0);
  return r;
}

Records status_records(const Image &m) {
  Records r(SFP_STATUS_RECORDS);
  EXPECT_EQ(sfp_xcvr_decode_sfp_status_str(m.at(A2), r.data(), sfp_id_diagMonType_ext_cal(m.b[92])), 0);
  return r;
}

sfp_port_hw_status_rec numeric(const Image &m) {
  sfp_port_hw_status_rec rec{};
  sfp_port_ctx p{};
  EXPECT_EQ(sfp_xcvr_decode_sfp_status(&p, m.at(A2), &rec, sfp_id_diagMonType_ext_cal(m.b[92])), 0);
  return rec;
}

std::string long_status(const Image &m) {
  char t[256] = "";
  sfp_id_operationStatusControl_to_long_string(uint16_t(m.b[A2 + 110] << 8 | m.b[A2 + 111]), t, sizeof t);
  return t;
}

std::string show(const Image &m) {
  sfp_port_ctx p{};
  p.port = 4;
  std::memcpy(p.a0, m.at(0), 256);
  std::memcpy(p.a2_lower, m.at(A2), 128);
  std::memcpy(p.a2_upper, m.at(A2 + 128), 128);
  std::vector<char> out(9000, '\0');
  EXPECT_EQ(sfp_drv_sfp_get_eeprom_str(&p, out.data(), uint32_t(out.size())), 0);
  return out.data();
}

class Sff8472StandardImages : public testing::Test {
 protected:
  static void SetUpTestSuite() { sfp_xcvr_lib_init(); }
};

// Guards: the signed 8.8 temperature in the numeric record (-0.5 degC, not -1), Data_Ready_Bar's polarity.
TEST_F(Sff8472StandardImages, SfpPlusSrInternalCalibration) {
  const Image m = sr();
  handimg::expect_values(id_records(m), {{0, "SFP", "byte 0 = 03h"},
                                         {2, "LC", "byte 2 = 07h"},
                                         {4, "64B66B", "byte 11 = 06h, SFF-8472 column"},
                                         {5, "10300 Mbps", "byte 12, 100 Mb/s"},
                                         {8, "80 meter", "byte 16, 10 m"},
                                         {9, "30 meter", "byte 17, 10 m"},
                                         {12, "00.90.65", "bytes 37-39"},
                                         {15, "850 nm", "bytes 60-61"},
                                         {19, "Tx_Disable, Tx_Fault, LOS ", "byte 65 = 1Ah"},
                                         {24, "DOM, Int. Cal., Rx Avg, ", "byte 92 = 68h"}},
                         "SR identity");
  handimg::expect_values(status_records(m), {{0, "+75.000 C", "A2h 0-1"},
                                             {1, " -5.000 C", "A2h 2-3"},
                                             {33, "-0.500", "A2h 96-97, signed 8.8"},
                                             {34, "3.300 Volt", "A2h 98-99"},
                                             {35, "6.000 mAmps", "A2h 100-101"},
                                             {38, "Data Ready, ", "A2h 110 bit 0 clear"}},
                         "SR diagnostics");
  const sfp_port_hw_status_rec n = numeric(m);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TEMP].f, -0.5f);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TH_ALARM + 8].f, 75.0f);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TH_ALARM + 9].f, -5.0f);
  EXPECT_NEAR(n.slot[SFP_HWS_VCC].f, 3.3f, 1e-4);
  EXPECT_NEAR(n.slot[SFP_HWS_BIAS].f, 6.0f, 1e-4);
  EXPECT_NEAR(n.slot[SFP_HWS_TX_POWER].f, -3.0103f, 1e-3);
  EXPECT_NEAR(n.slot[SFP_HWS_RX_POWER].f, -3.9794f, 1e-3);
  EXPECT_NE(long_status(m).find("Data Ready: Set\n"), std::string::npos);
  handimg::expect_in_order(show(m), {"\n\tEncoding: 64B66B", "\n\tTemperature: -0.500",
                                     "\n\tOper. Status/Control: Data Ready, "},
                           "SR text");
}

// Guards: external calibration of a negative temperature with a slope that has a fraction (T = 1.5 x -6 - 1 =
// -10 degC, not a wrapped +118), the other slopes and offsets, the Rx power polynomial, and data not ready.
TEST_F(Sff8472StandardImages, SfpPlusLrExternalCalibration) {
  const Image m = lr();
  handimg::expect_values(id_records(m), {{6, "10000 meter", "byte 14, km"},
                                         {7, "10000 meter", "byte 15, 100 m"},
                                         {15, "1310 nm", "bytes 60-61"},
                                         {24, "DOM, Ext. Cal., Rx Avg, ", "byte 92 = 58h"}},
                         "LR identity");
  handimg::expect_values(status_records(m), {{0, "+89.000 C", "60 x 1.5 - 1"},
                                             {1, " -13.000 C", "-8 x 1.5 - 1"},
                                             {29, "1.500", "T slope, unsigned 8.8"},
                                             {30, "-256", "T offset, signed"},
                                             {33, "-10.000", "-6 x 1.5 - 1"},
                                             {34, "3.210 Volt", "32000 + 100"},
                                             {35, "10.000 mAmps", "2500 x 2"},
                                             {36, " 0.61000 mW (-2.14670 dBm)", "4000 x 1.5 + 100"},
                                             {37, " 0.25000 mW (-6.02060 dBm)", "2000 x 1.25"},
                                             {38, "", "A2h 110 = 01h"}},
                         "LR diagnostics");
  const sfp_port_hw_status_rec n = numeric(m);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TEMP].f, -10.0f);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TH_ALARM + 8].f, 89.0f);
  EXPECT_FLOAT_EQ(n.slot[SFP_HWS_TH_ALARM + 9].f, -13.0f);
  EXPECT_NEAR(n.slot[SFP_HWS_VCC].f, 3.21f, 1e-4);
  EXPECT_NEAR(n.slot[SFP_HWS_BIAS].f, 10.0f, 1e-4);
  EXPECT_NEAR(n.slot[SFP_HWS_RX_POWER].f, -6.0206f, 1e-3);
  EXPECT_NE(long_status(m).find("Data Ready: Clear\n"), std::string::npos);
  uint16_t t = 0;
  EXPECT_EQ(sfp_get_ext_cal_temp(0xFA00, &t, 0x0180, 0xFF00), 0);
  EXPECT_EQ(t, 0xF600);
}

// Guards: the connector code 22h (RJ45) had no name.
TEST_F(Sff8472StandardImages, CopperSfp1000BaseT) {
  const Image m = copper();
  handimg::expect_values(id_records(m), {{0, "SFP", "byte 0"},
                                         {2, "RJ45", "byte 2 = 22h"},
                                         {4, "8B10B", "byte 11 = 01h"},
                                         {5, "1300 Mbps", "byte 12"},
                                         {10, "100 meter", "byte 18, copper m"},
                                         {24, "no DOM, ", "byte 92 = 00h"}},
                         "1000BASE-T identity");
  Records nd(SFP_NO_DDM_RECORDS);
  EXPECT_EQ(sfp_xcvr_decode_a0_no_ddm(m.at(128), nd.data()), 0);
  char s[17] = "";
  EXPECT_EQ(sfp_xcvr_get_string(m.at(0), 1, s, sizeof s), 0);
  EXPECT_STREQ(s, "HM-SFP-1000T");
  handimg::expect_in_order(show(m), {"\n\tXcvr Type: SFP", "\n\tEncoding: 8B10B", "\n\tBit Rate: 1300 Mbps",
                                     "\n\nDigital Monitoring not supported"},
                           "1000BASE-T text");
}

// Guards: a cable's bytes 60-61 are its compliance, not a wavelength (0100h is not 256 nm).
TEST_F(Sff8472StandardImages, SfpPlusPassiveCable) {
  const Image m = dac();
  handimg::expect_values(id_records(m), {{2, "Copper Pigtail", "byte 2 = 21h"},
                                         {10, "3 meter", "byte 18"},
                                         {15, "SFF-8431 Appendix E, ", "byte 60 bit 0, passive cable"}},
                         "DAC identity");
}

// ---- Code tables against the published rows ----

Records id_with(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  Image m(512);
  for (const auto &b : bytes) m.put(size_t(b.first), {b.second});
  return id_records(m);
}

// Identifier (SFF-8024 table 4-1) with this library's texts for 03h, 06h, 0Bh and the maker's 8Dh.
TEST(Sff8472CodeTables, IdentifierCodes) {
  const struct {
    uint8_t code;
    const char *text;
  } kId[] = {{0x00, "UNSPECIFIED"}, {0x01, "GBIC"}, {0x03, "SFP"}, {0x06, "XFP"}, {0x0B, "DWDM"},
             {0x0C, "QSFP"},        {0x11, "QSFP28"}, {0x1A, "SFP-DD"}, {0x20, "SFP+ CMIS"}, {0x26, "Unknown"},
             {0x7F, "Unknown"},     {0x80, "Vendor Specific"}, {0x8D, "T-SFP"}, {0xFF, "Vendor Specific"}};
  for (const auto &k : kId) EXPECT_STREQ(id_with({{0, k.code}})[0].value, k.text) << int(k.code);
}

// Connector (SFF-8024 table 4-3) and encoding (table 4-2, SFF-8472 column).
TEST(Sff8472CodeTables, ConnectorAndEncodingCodes) {
  const struct {
    uint8_t code;
    const char *text;
  } kConn[] = {{0x01, "SC"}, {0x07, "LC"}, {0x0C, "MPO"}, {0x0E, "Reserved"}, {0x21, "Copper Pigtail"},
               {0x22, "RJ45"}, {0x25, "CS Optical"}, {0x29, "Reserved"}, {0x90, "Vendor Specific"}};
  for (const auto &k : kConn) EXPECT_STREQ(id_with({{2, k.code}})[2].value, k.text) << int(k.code);
  const char *const kEnc[] = {"not specified", "8B10B", "4B5B", "NRZ", "Manchester", "Sonet Scrambled",
                              "64B66B", "256B257B", "PAM4", "Unknown"};
  for (int c = 0; c < 10; ++c) EXPECT_STREQ(id_with({{11, uint8_t(c)}})[4].value, kEnc[c]) << c;
  // Nominal rate FFh: byte 66 carries it in units of 250 Mb/s.
  EXPECT_STREQ(id_with({{12, 0xFF}, {66, 103}})[5].value, "25750 Mbps");
}

// Status/control byte 110: bit 0 is Data_Ready_Bar.
TEST(Sff8472CodeTables, DataReadyBarPolarity) {
  Image m(512);
  m.put(A2 + 110, {0x00});
  EXPECT_STREQ(status_records(m)[38].value, "Data Ready, ");
  m.put(A2 + 110, {0x01});
  EXPECT_STREQ(status_records(m)[38].value, "");
  m.put(A2 + 110, {0x07});
  EXPECT_STREQ(status_records(m)[38].value, "Tx Fault, LOS, ");
}

// Byte 18: the OM4 reach of an optical module in 10 m units; the length in metres of a cable (byte 8 bits 2-3)
// or of a copper port (RJ45, copper pigtail).
TEST(Sff8472CodeTables, Om4OrCopperLength) {
  const struct {
    std::initializer_list<std::pair<size_t, uint8_t>> bytes;
    const char *want;
    const char *what;
  } cases[] = {{{{2, 0x07}, {3, 0x10}, {18, 40}}, "400 meter", "10GBASE-SR, LC: 40 x 10 m of OM4"},
               {{{2, 0x22}, {6, 0x08}, {18, 100}}, "100 meter", "1000BASE-T, RJ45: 100 m"},
               {{{2, 0x21}, {8, 0x04}, {18, 3}}, "3 meter", "passive cable: 3 m"},
               {{{2, 0x23}, {8, 0x08}, {18, 7}}, "7 meter", "active cable: 7 m"}};
  for (const auto &c : cases) {
    Image m(512);
    for (const auto &b : c.bytes) m.put(b.first, {b.second});
    Records r(SFP_ID_RECORDS);
    sfp_port_ctx p{};
    ASSERT_EQ(sfp_xcvr_decode_sfp_id(&p, m.at(0), r.data(), ""), 0);
    EXPECT_STREQ(r[10].name, "distanceCU");
    EXPECT_STREQ(r[10].value, c.want) << c.what;
  }
}

}  // namespace
