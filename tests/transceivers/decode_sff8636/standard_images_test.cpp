// SFF-8636 decoders over module images written by hand from SFF-8636 (rev 2.10) and the SFF-8024 code tables,
// with the values those documents say each image holds; and the decoders' code tables walked against the
// published rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "qsfp/qsfp8636_decode.h"
#include "qsfp/qsfpdrv.h"

namespace decode_sff8636_standard_images_test {

namespace {

using handimg::Image;
using handimg::Value;
using Records = std::vector<xcvr_decoded_field>;

// Image offsets: lower page 0-127, upper page 00h at 128 (its byte numbers as they stand), page 02h at 384 and
// page 03h at 512 (their byte n at 384 + n - 128 and 512 + n - 128).
constexpr size_t P2 = QSFP8636_IMG_PAGE2 - 128, P3 = QSFP8636_IMG_PAGE3 - 128;

// Fields every hand-made QSFP image shares: vendor name, OUI, part number, revision, serial number, date code.
Image qsfp(uint8_t id, const char *pn, const char *sn, const char *date) {
  Image m(QSFP8636_IMG_SIZE);
  m.put(0, {id}).put(128, {id});
  m.text(148, "HANDMADE OPTICS", 16).put(165, {0x00, 0x90, 0x65}).text(168, pn, 16).text(184, "A1", 2);
  m.text(196, sn, 16).text(212, date, 8);
  return m;
}

// 100G QSFP28 LR4, paged, with monitors, a maker's page 02h and thresholds.
Image lr4() {
  Image m = qsfp(0x11, "HM-QSFP28-LR4", "HMLR40000001", "24011501");
  m.put(1, {0x08});               // revision compliance: SFF-8636 rev 2.8-2.10
  m.put(22, {0x1E, 0x80});        // temperature 30.5 degC (1/256 degC)
  m.put(26, {0x80, 0xE8});        // Vcc 33000 x 100 uV
  m.put(34, {0x1F, 0x40});        // Rx1 power 8000 x 0.1 uW
  m.put(42, {0x17, 0x70});        // Tx1 bias 6000 x 2 uA
  m.put(93, {0x04});              // power control: bit 2 high power class (5-7) enable
  m.put(110, {0x00});             // device properties: minimum operating voltage 000b, 3.3 V
  m.put(129, {0xDC});             // ext. identifier: class 4 (3.5 W), CLEI in page 02h, Tx and Rx CDR
  m.put(130, {0x07});             // connector: LC
  m.put(131, {0x80});             // compliance: extended, see byte 192
  m.put(139, {0x05});             // encoding (SFF-8636 column): 64B/66B
  m.put(140, {0xFF});             // nominal rate FFh: see byte 222
  m.put(142, {10});               // SMF length: 10 km
  m.put(147, {0x44});             // transmitter 0100b 1310 nm DFB, cooled
  m.put(186, {0x66, 0x58});       // wavelength 26200 x 0.05 nm
  m.put(188, {0x05, 0x14});       // tolerance 1300 x 0.005 nm
  m.put(190, {70});               // maximum case temperature
  m.put(192, {0x03});             // extended compliance: 100GBASE-LR4
  m.put(220, {0x3C});             // monitoring: temperature, Vcc, average Rx power, Tx power
  m.put(221, {0x10});             // enhanced options: initialization complete flag
  m.put(222, {103});              // nominal baud rate 103 x 250 Mb/s
  m.text(P2 + 128, "HMCLEI0001", 10).text(P2 + 192, "HM-QSFP-100G-LR4", 20);
  m.put(P3 + 128, {0x4B, 0x00, 0xFB, 0x00, 0x46, 0x00, 0x00, 0x00});  // temperature thresholds
  return m;
}

// 40G QSFP+ SR4 that also declares 10GBASE-SR (for 4x10G breakout).
Image sr4() {
  Image m = qsfp(0x0D, "HM-QSFP-40G-SR4", "HMSR40000001", "23120400");
  m.put(1, {0x03});               // revision compliance: SFF-8636 rev 1.3 or earlier
  m.put(22, {0xFF, 0x80});        // temperature -0.5 degC
  m.put(110, {0x12});             // device properties: low power <= 1 W, minimum voltage 010b, 1.8 V
  m.put(129, {0x00});             // power class 1 (1.5 W)
  m.put(130, {0x0C});             // connector: MPO 1x12
  m.put(131, {0x14});             // compliance bits 4 (10GBASE-SR) and 2 (40GBASE-SR4)
  m.put(139, {0x05});
  m.put(140, {103});              // 10.3 Gb/s
  m.put(143, {50}).put(144, {30}).put(146, {75});  // OM3 2 m units, OM2 1 m, OM4 (see the note below)
  m.put(147, {0x00});             // 850 nm VCSEL
  m.put(186, {0x42, 0x68});       // 17000 x 0.05 nm
  m.put(188, {0x07, 0xD0});       // 2000 x 0.005 nm
  m.put(220, {0x38});             // temperature, Vcc, average Rx power
  return m;
}

// 100G passive copper cable, flat memory: bytes 186-189 are its attenuation.
Image dac() {
  Image m = qsfp(0x11, "HM-QSFP28-CU3M", "HMCU00000001", "24050600");
  m.put(1, {0x07});               // revision compliance: SFF-8636 rev 2.5-2.7
  m.put(2, {0x04});               // status: flat memory
  m.put(130, {0x23});             // connector: no separable connector
  m.put(131, {0x80}).put(192, {0x0B});  // 100GBASE-CR4
  m.put(139, {0x05}).put(140, {0xFF}).put(222, {103});
  m.put(146, {3});                // cable length 3 m
  m.put(147, {0xA0});             // copper cable unequalized
  m.put(186, {5, 8, 10, 16});     // attenuation at 2.5, 5.0, 7.0 and 12.9 GHz, dB
  return m;
}

// 100GBASE-DR, one PAM4 lane.
Image dr() {
  Image m = qsfp(0x11, "HM-QSFP28-DR", "HMDR00000001", "25010100");
  m.put(1, {0x08});
  m.put(130, {0x07});
  m.put(131, {0x80}).put(192, {0x25});  // 100GBASE-DR
  m.put(139, {0x08});             // encoding: PAM4
  m.put(140, {0xFF}).put(222, {212});   // 53.125 Gb/s
  m.put(147, {0x60});             // 1310 nm EML
  m.put(186, {0x66, 0x6C});       // 26220 x 0.05 nm
  m.put(188, {0x05, 0x14});
  return m;
}

struct Decoded {
  Records st = Records(QSFP8636_STATUS_RECORDS), id = Records(QSFP8636_ID_RECORDS),
          vi = Records(QSFP8636_TARVO_RECORDS), th = Records(QSFP8636_THRESHOLD_RECORDS),
          flat = Records(QSFP28_STATUS_RECORDS);
  explicit Decoded(const Image &m) {
    EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_status(m.at(0), st.data()), 0);
    EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_id(m.at(QSFP8636_IMG_UPPER0), id.data()), 0);
    EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_tarvo_info(m.at(QSFP8636_IMG_PAGE2), vi.data()), 0);
    EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_threshold(m.at(QSFP8636_IMG_PAGE3), th.data()), 0);
    EXPECT_EQ(qsfp28_xcvr_decode_qsfp28_status(m.at(0), flat.data()), 0);
  }
};

std::string show(const Image &m, bool flat) {
  qsfp_port_ctx c{};
  c.port = 1;
  c.flat_mem = flat;
  std::vector<char> out(9000, '\0');
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(&c, out.data(), int32_t(out.size()), m.at(0)), 0);
  return out.data();
}

// Guards: identifier name, extended-compliance code, nominal rate above 25.4 Gb/s taken from byte 222, the
// minimum-voltage code (000b is 3.3 V), the power-control bit of classes 5-7, the monitoring-type bits.
TEST(Sff8636StandardImages, Qsfp28Lr4) {
  const Decoded d(lr4());
  handimg::expect_values(d.st, {{0, "QSFP28", "byte 0 = 11h"},
                                {1, "SFF8636 2.10, ", "byte 1 = 08h"},
                                {14, "+30.500 C", "bytes 22-23, 1/256 degC"},
                                {15, "3.300 Volt", "bytes 26-27, 100 uV"},
                                {16, " 0.80000 mW (-0.96910 dBm)", "bytes 34-35, 0.1 uW"},
                                {24, "12.000 mAmps", "bytes 42-43, 2 uA"},
                                {35, "High Power Class, ", "byte 93 bit 2"},
                                {48, "3.3V, ", "byte 110 bits 2-0 = 000b"}},
                         "LR4 lower page");
  handimg::expect_values(d.id, {{0, "QSFP28", "byte 128 = 11h"},
                                {1, "3.5W, CLEI, TX CDR, RX CDR, ", "byte 129 = DCh"},
                                {2, "LC", "byte 130 = 07h"},
                                {3, "100GBASE-LR4 or 25GBASE-LR, ", "byte 131 bit 7, byte 192 = 03h"},
                                {11, "64B66B, ", "byte 139 = 05h"},
                                {12, "25750 Mbps", "byte 140 = FFh, byte 222 = 103 x 250 Mb/s"},
                                {14, "10KM", "byte 142, km"},
                                {19, "1310nm DFB, Cooled Transmitter, ", "byte 147 = 44h"},
                                {20, "HANDMADE OPTICS", "bytes 148-163, blank-padded"},
                                {22, "00.90.65", "bytes 165-167"},
                                {25, "1310.000 nm", "bytes 186-187, 0.05 nm"},
                                {26, "6.500 nm", "bytes 188-189, 0.005 nm"},
                                {27, "70C", "byte 190"},
                                {29, "100GBASE-LR4 or 25GBASE-LR, ", "byte 192 = 03h"},
                                {32, "24/01/15  lot code: 01", "bytes 212-219"},
                                {33, "Temp, Volt, RX Avg, TX, ", "byte 220 = 3Ch"},
                                {34, "Init Complete Flag Impl, ", "byte 221 bit 4"}},
                         "LR4 page 00h");
  handimg::expect_values(d.vi, {{0, "HMCLEI0001", "page 02h 128-137"}, {13, "HM-QSFP-100G-LR4", "page 02h 192-211"}},
                         "LR4 page 02h");
  handimg::expect_values(d.th, {{0, "+75.000 C", "page 03h 128-129"},
                                {1, " -5.000 C", "page 03h 130-131"},
                                {2, "+70.000 C", "page 03h 132-133"},
                                {3, "+0.000 C", "page 03h 134-135"}},
                         "LR4 page 03h");
  handimg::expect_in_order(show(lr4(), false),
                           {"\n\tXcvr Type: QSFP28", "\n\tEthernet Compliance Codes: 100GBASE-LR4 or 25GBASE-LR, ",
                            "\n\tEncoding: 64B66B, ", "\n\tBR, nominal: 25750 Mbps",
                            "\n\tDeice Tech: 1310nm DFB, Cooled Transmitter, ", "\n\tWavelength: 1310.000 nm",
                            "\n\tWavelength Tolerance: 6.500 nm"},
                           "LR4 text");
}

// Guards: byte 131 is a bit field (two codes at once), the 1.8 V code (010b), a negative temperature. Byte 146
// of an optical module is its OM4 reach in 2 m units (a cable's length would be in metres).
TEST(Sff8636StandardImages, QsfpPlusSr4) {
  const Decoded d(sr4());
  handimg::expect_values(d.st, {{0, "QSFP+", "byte 0 = 0Dh"},
                                {1, "SFF8636 Pre 1.3, ", "byte 1 = 03h"},
                                {14, " -0.500 C", "bytes 22-23 = FF80h"},
                                {48, "<1.00W, 1.8V, ", "byte 110 = 12h"}},
                         "SR4 lower page");
  handimg::expect_values(d.id, {{0, "QSFP+", "byte 128 = 0Dh"},
                                {1, "1.5W, ", "byte 129 bits 7-6 = 00b"},
                                {2, "MPO", "byte 130 = 0Ch"},
                                {3, "10G BASE-SR, 40G BASE-SR4, ", "byte 131 bits 4 and 2"},
                                {12, "10300 Mbps", "byte 140, 100 Mb/s"},
                                {15, "100M", "byte 143, 2 m"},
                                {16, "30M", "byte 144, m"},
                                {18, "150M", "byte 146, OM4 in 2 m units"},
                                {19, "850nm VCSEL, ", "byte 147 bits 7-4 = 0000b"},
                                {25, "850.000 nm", "bytes 186-187"},
                                {26, "10.000 nm", "bytes 188-189"},
                                {29, "Unspecified, ", "byte 192 = 00h"},
                                {33, "Temp, Volt, RX Avg, ", "byte 220 = 38h"}},
                         "SR4 page 00h");
  handimg::expect_in_order(show(sr4(), false),
                           {"\n\tXcvr Type: QSFP+", "\n\tEthernet Compliance Codes: 10G BASE-SR, 40G BASE-SR4, ",
                            "\n\tLength SMF: 0KM, OM3: 100M, OM2: 30M, OM1: 0M, Cable: 150M"},
                           "SR4 text");
}

// Guards: a copper cable's bytes 186-189 are attenuation, not a wavelength; the connector code 23h.
TEST(Sff8636StandardImages, Qsfp28CopperCable) {
  const Decoded d(dac());
  handimg::expect_values(d.flat, {{0, "QSFP28", "byte 0"},
                                  {1, "SFF8636 2.5, ", "byte 1 = 07h"},
                                  {2, "Page 0 Only, ", "byte 2 bit 2, flat memory"},
                                  {8, "3.3V, ", "byte 110 = 00h"}},
                         "DAC flat status");
  handimg::expect_values(d.id, {{2, "No Separable", "byte 130 = 23h"},
                                {3, "100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS FEC, ", "byte 192 = 0Bh"},
                                {12, "25750 Mbps", "bytes 140 and 222"},
                                {18, "3M", "byte 146, copper length in m"},
                                {19, "Copper cable unequalized, ", "byte 147 bits 7-4 = 1010b"},
                                {25, "2.5GHz: 5 dB, 5.0GHz: 8 dB", "bytes 186-187, copper attenuation"},
                                {26, "7.0GHz: 10 dB, 12.9GHz: 16 dB", "bytes 188-189, copper attenuation"}},
                         "DAC page 00h");
  handimg::expect_in_order(show(dac(), true),
                           {"\n\tConnector Type: No Separable", "\n\tWavelength: 2.5GHz: 5 dB, 5.0GHz: 8 dB",
                            "\n\tWavelength Tolerance: 7.0GHz: 10 dB, 12.9GHz: 16 dB"},
                           "DAC text");
}

// Guards: extended-compliance codes beyond the first rows (25h), the PAM4 encoding, a rate above 25.4 Gb/s.
TEST(Sff8636StandardImages, Qsfp28Dr) {
  const Decoded d(dr());
  handimg::expect_values(d.id, {{3, "100GBASE-DR, CAUI-4 (no FEC), ", "byte 192 = 25h"},
                                {11, "PAM4, ", "byte 139 = 08h"},
                                {12, "53000 Mbps", "byte 222 = 212 x 250 Mb/s"},
                                {19, "1310nm EML, ", "byte 147 = 60h"},
                                {25, "1311.000 nm", "bytes 186-187"},
                                {29, "100GBASE-DR, CAUI-4 (no FEC), ", "byte 192 = 25h"}},
                         "DR page 00h");
}

// ---- Code tables against the published rows ----

struct Row {
  int code;
  const char *text;
};

// Identifier codes (SFF-8024 table 4-1): every assigned code has a name; 26h-7Fh are reserved.
TEST(Sff8636CodeTables, IdentifierCodes) {
  const Row kNamed[] = {{0x00, "UNSPECIFIED"}, {0x01, "GBIC"},      {0x03, "SFP"},       {0x0C, "QSFP"},
                        {0x0D, "QSFP+"},       {0x11, "QSFP28"},    {0x17, "microQSFP"}, {0x18, "QSFP-DD"},
                        {0x19, "OSFP"},        {0x1A, "SFP-DD"},    {0x1B, "DSFP"},      {0x1E, "QSFP+ CMIS"},
                        {0x1F, "SFP-DD CMIS"}, {0x20, "SFP+ CMIS"}, {0x25, "CDFP x16 PCIe CMIS"}};
  for (const Row &r : kNamed) EXPECT_STREQ(qsfp8636_identifier_str(uint8_t(r.code)), r.text) << r.code;
  for (int c = 0; c <= 0x25; ++c) EXPECT_STRNE(qsfp8636_identifier_str(uint8_t(c)), "Unknown") << c;
  for (int c = 0x26; c < 0x80; ++c) EXPECT_STREQ(qsfp8636_identifier_str(uint8_t(c)), "Unknown") << c;
  for (int c = 0x80; c <= 0xFF; ++c) EXPECT_STREQ(qsfp8636_identifier_str(uint8_t(c)), "Vendor Specific") << c;
}

// Connector codes (SFF-8024 table 4-3): 0Eh-1Fh and 29h-7Fh reserved, 80h-FFh vendor specific.
TEST(Sff8636CodeTables, ConnectorCodes) {
  const Row kNamed[] = {{0x00, "unspecified"}, {0x01, "SC"},         {0x07, "LC"},         {0x0B, "Optical Pigtail"},
                        {0x0C, "MPO"},         {0x0D, "MPO2"},       {0x20, "HSSDC II"},   {0x21, "Copper Pigtail"},
                        {0x22, "RJ45"},        {0x23, "No Separable"}, {0x24, "MXC 2x16"}, {0x25, "CS Optical"},
                        {0x26, "SN Optical"},  {0x27, "MPO 2x12"},   {0x28, "MPO 1x16"}};
  for (const Row &r : kNamed) EXPECT_STREQ(get_xcvr_connector_type_str(uint8_t(r.code)), r.text) << r.code;
  for (int c = 0; c < 0x80; ++c) {
    const bool reserved = (c >= 0x0E && c <= 0x1F) || c >= 0x29;
    EXPECT_EQ(std::string(get_xcvr_connector_type_str(uint8_t(c))) == "Reserved", reserved) << c;
  }
  EXPECT_STREQ(get_xcvr_connector_type_str(0x80), "Vendor Specific");
  EXPECT_STREQ(get_xcvr_connector_type_str(0xFF), "Vendor Specific");
}

Records decode_id(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  std::vector<uint8_t> up(128, 0);
  for (const auto &b : bytes) up.at(size_t(b.first - 128)) = b.second;
  Records r(QSFP8636_ID_RECORDS);
  qsfp8636_xcvr_decode_qsfp8636_id(up.data(), r.data());
  return r;
}

// Extended compliance codes (SFF-8024 rev 4.12 table 4-4), written from the published table code by code: every
// assigned code decodes to its own name, every reserved code to nothing.
TEST(Sff8636CodeTables, ExtendedComplianceCodes) {
  const Row kAssigned[] = {
      {0x00, "Unspecified"},
      {0x01, "100G AOC or 25GAUI C2M AOC, BER 5x10^-5"},
      {0x02, "100GBASE-SR4 or 25GBASE-SR"},
      {0x03, "100GBASE-LR4 or 25GBASE-LR"},
      {0x04, "100GBASE-ER4 or 25GBASE-ER"},
      {0x05, "100GBASE-SR10"},
      {0x06, "100G CWDM4"},
      {0x07, "100G PSM4 Parallel SMF"},
      {0x08, "100G ACC or 25GAUI C2M ACC, BER 5x10^-5"},
      {0x09, "Obsolete (100G CWDM4 before FEC was required)"},
      {0x0B, "100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS FEC"},
      {0x0C, "25GBASE-CR CA-25G-S or 50GBASE-CR2 with BASE-R FEC"},
      {0x0D, "25GBASE-CR CA-25G-N or 50GBASE-CR2 with no FEC"},
      {0x0E, "10 Mb/s Single Pair Ethernet (10BASE-T1L)"},
      {0x10, "40GBASE-ER4"},
      {0x11, "4 x 10GBASE-SR"},
      {0x12, "40G PSM4 Parallel SMF"},
      {0x13, "G.959.1 P1I1-2D1 (10709 MBd, 2 km, 1310 nm SM)"},
      {0x14, "G.959.1 P1S1-2D2 (10709 MBd, 40 km, 1550 nm SM)"},
      {0x15, "G.959.1 P1L1-2D2 (10709 MBd, 80 km, 1550 nm SM)"},
      {0x16, "10GBASE-T with SFI electrical interface"},
      {0x17, "100G CLR4"},
      {0x18, "100G AOC or 25GAUI C2M AOC, BER 10^-12"},
      {0x19, "100G ACC or 25GAUI C2M ACC, BER 10^-12"},
      {0x1A, "100GE-DWDM2"},
      {0x1B, "100G 1550 nm WDM (4 wavelengths)"},
      {0x1C, "10GBASE-T Short Reach (30 m)"},
      {0x1D, "5GBASE-T"},
      {0x1E, "2.5GBASE-T"},
      {0x1F, "40G SWDM4"},
      {0x20, "100G SWDM4"},
      {0x21, "100G PAM4 BiDi"},
      {0x22, "4WDM-10 MSA (10 km, RS(528,514) FEC in host)"},
      {0x23, "4WDM-20 MSA (20 km, RS(528,514) FEC in host)"},
      {0x24, "4WDM-40 MSA (40 km, APD receiver, RS(528,514) FEC in host)"},
      {0x25, "100GBASE-DR, CAUI-4 (no FEC)"},
      {0x26, "100G-FR or 100GBASE-FR1, CAUI-4 (no FEC)"},
      {0x27, "100G-LR or 100GBASE-LR1, CAUI-4 (no FEC)"},
      {0x28, "100GBASE-SR1, CAUI-4 (no FEC)"},
      {0x29, "100GBASE-SR1, 200GBASE-SR2 or 400GBASE-SR4"},
      {0x2A, "100GBASE-FR1"},
      {0x2B, "100GBASE-LR1"},
      {0x2C, "100G-LR1-20 MSA, CAUI-4 (no FEC)"},
      {0x2D, "100G-ER1-30 MSA, CAUI-4 (no FEC)"},
      {0x2E, "100G-ER1-40 MSA, CAUI-4 (no FEC)"},
      {0x2F, "100G-LR1-20 MSA"},
      {0x30, "ACC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 10^-6"},
      {0x31, "AOC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 10^-6"},
      {0x32, "ACC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 2.6x10^-4"},
      {0x33, "AOC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 2.6x10^-4"},
      {0x34, "100G-ER1-30 MSA"},
      {0x35, "100G-ER1-40 MSA"},
      {0x36, "100GBASE-VR1, 200GBASE-VR2 or 400GBASE-VR4"},
      {0x37, "10GBASE-BR"},
      {0x38, "25GBASE-BR"},
      {0x39, "50GBASE-BR"},
      {0x3A, "100GBASE-VR1, CAUI-4 (no FEC)"},
      {0x3F, "100GBASE-CR1, 200GBASE-CR2 or 400GBASE-CR4"},
      {0x40, "50GBASE-CR, 100GBASE-CR2 or 200GBASE-CR4"},
      {0x41, "50GBASE-SR, 100GBASE-SR2 or 200GBASE-SR4"},
      {0x42, "50GBASE-FR or 200GBASE-DR4"},
      {0x43, "200GBASE-FR4"},
      {0x44, "200G 1550 nm PSM4"},
      {0x45, "50GBASE-LR"},
      {0x46, "200GBASE-LR4"},
      {0x47, "400GBASE-DR4"},
      {0x48, "400GBASE-FR4"},
      {0x49, "400GBASE-LR4-6"},
      {0x4A, "50GBASE-ER"},
      {0x4B, "400G-LR4-10"},
      {0x4C, "400GBASE-ZR"},
      {0x7F, "256GFC-SW4"},
      {0x80, "64GFC"},
      {0x81, "128GFC"},
  };
  std::vector<const char *> want(256, "");
  for (const Row &r : kAssigned) want[size_t(r.code)] = r.text;
  for (int c = 0; c <= 0xFF; ++c) {
    const std::string named = want[size_t(c)][0] ? std::string(want[size_t(c)]) + ", " : "";
    const Records r = decode_id({{131, 0x80}, {192, uint8_t(c)}});
    EXPECT_EQ(r[3].value, named) << "code " << c << ", compliance record";
    EXPECT_EQ(r[29].value, named) << "code " << c << ", link-code record";
  }
}

// Encoding (SFF-8024 table 4-2, SFF-8636 column) and transmitter technology (SFF-8636 byte 147 bits 7-4).
TEST(Sff8636CodeTables, EncodingAndTransmitterTechnology) {
  const char *const kEncoding[9] = {"Undefined, ", "8B10B, ",     "4B5B, ",       "NRZ, ",  "SONET Scrambled, ",
                                    "64B66B, ",    "MANCHESTER, ", "256B257B, ", "PAM4, "};
  for (int c = 0; c < 9; ++c) EXPECT_STREQ(decode_id({{139, uint8_t(c)}})[11].value, kEncoding[c]) << c;
  EXPECT_STREQ(decode_id({{139, 0x09}})[11].value, "");
  const char *const kTech[16] = {"850nm VCSEL, ", "1310nm VCSEL, ", "1550nm VCSEL, ", "1310nm FP, ",
                                 "1310nm DFB, ",  "1550nm DFB, ",   "1310nm EML, ",   "1550nm EML, ",
                                 "Others, ",      "1490nm DFB, ",   "Copper cable unequalized, ",
                                 "Copper cable passive equalized, ",
                                 "Copper cable, near and far end limiting active equalizers, ",
                                 "Copper cable, far end limiting active equalizers, ",
                                 "Copper cable, near end limiting active equalizers, ",
                                 "Copper cable, linear active equalizers, "};
  for (int n = 0; n < 16; ++n) EXPECT_STREQ(decode_id({{147, uint8_t(n << 4)}})[19].value, kTech[n]) << n;
  EXPECT_STREQ(decode_id({{147, 0x0F}})[19].value,
               "850nm VCSEL, Active WL Control, Cooled Transmitter, APD Detector, Tunable Transmitter, ");
}

// Bit fields show every declared bit (SFF-8636 bytes 131-138, 164 and 220), not only single-bit values.
TEST(Sff8636CodeTables, BitFieldsShowEveryBit) {
  const Records r = decode_id({{131, 0x7F}, {132, 0x07}, {133, 0xF0}, {134, 0x0F}, {138, 0xC0}, {164, 0x21},
                               {220, 0x30}});
  EXPECT_STREQ(r[3].value,
               "10G BASE-LRM, 10G BASE-LR, 10G BASE-SR, 40G BASE-CR4(Passive), 40G BASE-SR4, 40G BASE-LR4, "
               "40G Active Cable, ");
  EXPECT_STREQ(r[4].value, "OC48 Long, OC48 Intermedite, OC48 Short, ");
  EXPECT_STREQ(r[5].value, "SAS 24.0G, SAS 12.0G, SAS 6.0G, SAS 3.0G, ");
  EXPECT_STREQ(r[6].value, "1000BASE-T, 1000BASE-CX, 1000BASE-LX, 1000BASE-SX, ");
  EXPECT_STREQ(r[10].value, "1200MB, 800MB, ");
  EXPECT_STREQ(r[21].value, "HDR, SDR, ");
  EXPECT_STREQ(r[33].value, "Temp, Volt, RX OMA, ");  // bit 3 clear: the receiver reports OMA
  EXPECT_STREQ(decode_id({{129, 0xE3}})[1].value, "3.5W, Class 8, 5.0W, ");
  // No compliance bit declares nothing, even with a code in byte 192.
  EXPECT_STREQ(decode_id({{131, 0x00}, {192, 0x03}})[3].value, "");
}

// Device properties (byte 110) and power control (byte 93) of the lower page.
TEST(Sff8636CodeTables, LowerPageControlCodes) {
  auto status = [](int byte, uint8_t v) {
    std::vector<uint8_t> lo(128, 0);
    lo[size_t(byte)] = v;
    Records r(QSFP8636_STATUS_RECORDS);
    qsfp8636_xcvr_decode_qsfp8636_status(lo.data(), r.data());
    return r;
  };
  EXPECT_STREQ(status(110, 0x00)[48].value, "3.3V, ");
  EXPECT_STREQ(status(110, 0x01)[48].value, "2.5V, ");
  EXPECT_STREQ(status(110, 0x02)[48].value, "1.8V, ");
  EXPECT_STREQ(status(110, 0x03)[48].value, "");  // reserved
  EXPECT_STREQ(status(110, 0x30)[48].value, "<0.50W, 3.3V, ");
  EXPECT_STREQ(status(93, 0x04)[35].value, "High Power Class, ");
  EXPECT_STREQ(status(93, 0x08)[35].value, "Power Class 8, ");
  EXPECT_STREQ(status(93, 0x03)[35].value, "Low Power Mode, Override LP mode, ");
}

}  // namespace

}  // namespace decode_sff8636_standard_images_test
