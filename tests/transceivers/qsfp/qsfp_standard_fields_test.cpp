// SFF-8636 fields whose reading depends on another byte or on a unit, through every entry point that shows them:
// the decoder, the port's hardware status and information, and the printed EEPROM text. The images are written
// byte by byte from SFF-8636 (rev 2.10a) and SFF-8024; the expected values are the standards' own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "qsfp/qsfp8636_decode.h"
#include "qsfp/qsfpcmis_decode.h"
#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

using handimg::Image;
using handimg::line;

// A paged QSFP28 with data ready; upper page 00h at 128 (the image is the driver's 640-byte read).
Image qsfp28(uint8_t b131, uint8_t b192, uint8_t dev_tech) {
  Image m(HOSTOS_MODULE_IMAGE_SIZE);
  m.put(0, {0x11, 0x08, 0x00});          // identifier QSFP28, SFF-8636 rev 2.10a, paged, data ready
  m.put(128, {0x11, 0x00, 0x07});        // identifier, ext identifier (power class 1), connector LC
  m.put(131, {b131});                    // 10/40G/100G Ethernet compliance
  m.put(147, {dev_tech});                // device technology: transmitter bits 7-4
  m.text(148, "HANDMADE OPTICS", 16).put(165, {0x00, 0x90, 0x65}).text(168, "HM-QSFP28-TEST", 16);
  m.text(184, "A0", 2);
  m.put(192, {b192});                    // SFF-8024 extended compliance
  m.put(195, {0x80 | 0x40});             // pages 01h and 02h provided
  m.text(196, "HMSN0000000001", 16).text(212, "24010100", 8);
  m.put(220, {0x0C});                    // Rx power average, Tx power monitored
  return m;
}

// Check codes: byte 191 is the low byte of the sum of 128-190, byte 223 that of 192-222.
void seal(Image &m) {
  handimg::check_code(m, 128, 190, 191);
  handimg::check_code(m, 192, 222, 223);
}

class StandardFields : public QsfpTest {
 protected:
  void load_image(Image m, bool flat = false) {
    seal(m);
    ASSERT_EQ(hostos_module_load(mod, m.b.data(), flat ? 256 : m.b.size()), 0);
    img = m;
  }
  // The image's upper page 00h through the revision 0.2 QSFP-DD decoder, which reads the SFF-8636 page.
  std::vector<xcvr_decoded_field> decode_draft02() {
    std::vector<xcvr_decoded_field> r(QSFPDD_ID_RECORDS);
    EXPECT_EQ(qsfpdd_xcvr_v0_2_decode_id(img.at(128), r.data()), 0);
    return r;
  }
  std::vector<xcvr_decoded_field> decode_id() {
    std::vector<xcvr_decoded_field> r(QSFP8636_ID_RECORDS);
    EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_id(img.at(128), r.data()), 0);
    return r;
  }
  // The register-decode text of the created port.
  std::string reg_decode() {
    char *text = nullptr;
    int32_t len = 0;
    EXPECT_EQ(qsfp_port_phy_reg_decode(port, &text, &len), 0);
    std::string s = text ? text : "";
    std::free(text);
    return s;
  }
  Image img{HOSTOS_MODULE_IMAGE_SIZE};
};

// A 100GBASE-LR4 at 25.78 Gb/s a lane: byte 140 FFh sends the reader to byte 222 (250 Mb/s units), bytes
// 186-187 hold the wavelength in 0.05 nm units.
TEST_F(StandardFields, NominalRateAndWavelengthThroughEveryEntryPoint) {
  Image m = qsfp28(0x80, 0x03, 0x40);  // extended compliance 03h: 100GBASE-LR4; 1310 nm DFB
  m.put(140, {0xFF});                  // nominal rate: see byte 222
  m.put(142, {10});                    // 10 km of SMF
  m.put(186, {0x66, 0x59});            // 26201 x 0.05 nm = 1310.05 nm
  m.put(188, {0x00, 0x64});            // tolerance 100 x 0.005 nm = 0.5 nm
  m.put(222, {103});                   // 103 x 250 Mb/s = 25.75 Gb/s
  load_image(m);

  const auto id = decode_id();
  EXPECT_STREQ(id[12].value, "25750 Mbps");
  EXPECT_STREQ(id[25].value, "1310.050 nm");
  EXPECT_STREQ(id[26].value, "0.500 nm");

  create(0, 0);
  qsfp_port_hw_status_rec st{};
  ASSERT_EQ(qsfp_port_hw_status(port, &st), 0);
  EXPECT_FLOAT_EQ(st.wavelength, 1310.05f);
  EXPECT_EQ(st.copper, 0u);
  qsfp_port_hw_info_rec info{};
  ASSERT_EQ(qsfp_port_hw_info(port, &info), 0);
  EXPECT_STREQ(info.vendor_pn, "HM-QSFP28-TEST");

  handimg::expect_in_order(reg_decode(), {"\n\tBR, nominal: 25750 Mbps", "\n\tWavelength: 1310.050 nm",
                                          "\n\tWavelength Tolerance: 0.500 nm"},
                           "LR4 text");
}

// Byte 146 is the OM4 reach of an optical module in 2 m units, or a copper cable's length in metres.
TEST_F(StandardFields, Om4LengthInTwoMetreUnitsOnOpticalModules) {
  const struct {
    uint8_t b131, b192, tech;
    const char *want;
    const char *what;
  } cases[] = {{0x80, 0x02, 0x00, "100M", "100GBASE-SR4, 850 nm VCSEL: 50 x 2 m of OM4"},
               {0x80, 0x0B, 0xA0, "50M", "100GBASE-CR4, copper unequalized: a 50 m cable"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Image m = qsfp28(c.b131, c.b192, c.tech);
    m.put(140, {0xFF}).put(222, {103});
    m.put(146, {50});
    load_image(m);
    EXPECT_STREQ(decode_id()[18].value, c.want);
    create(0, 0);
    handimg::expect_in_order(reg_decode(), {std::string("Cable: ") + c.want}, c.what);
    del();
  }
}

// Byte 147 bits 7-4: 1000b (other/none) and 1001b (1490 nm DFB) are transmitters; only 1010b-1111b are copper.
// An image that names nothing else (compliance bytes 0, no maker code, no lengths) is a passive loopback plug when
// copper and an unknown optic when not.
TEST_F(StandardFields, TransmitterTechnologyDecidesCopper) {
  const struct {
    uint8_t tech;
    uint32_t type;
    bool copper;
    const char *tech_text;
  } cases[] = {{0x80, 0, false, "Others, "},
               {0x90, 0, false, "1490nm DFB, "},
               {0xA0, 127, true, "Copper cable unequalized, "},
               {0xF0, 127, true, "Copper cable, linear active equalizers, "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tech));
    Image m = qsfp28(0x00, 0x00, c.tech);
    m.put(186, {0x74, 0x68});  // 29800 x 0.05 nm = 1490 nm (a copper cable's attenuation bytes otherwise)
    load_image(m);
    const auto id = decode_id();
    EXPECT_STREQ(id[19].value, c.tech_text);
    EXPECT_STREQ(id[25].value, c.copper ? "2.5GHz: 116 dB, 5.0GHz: 104 dB" : "1490.000 nm");

    create(0, 0);
    qsfp_port_hw_info_rec info{};
    ASSERT_EQ(qsfp_port_hw_info(port, &info), 0);
    EXPECT_EQ(info.qsfp_type, c.type);
    qsfp_port_hw_status_rec st{};
    ASSERT_EQ(qsfp_port_hw_status(port, &st), 0);
    EXPECT_FLOAT_EQ(st.wavelength, c.copper ? 0.0f : 1490.0f);
    handimg::expect_in_order(reg_decode(), {std::string("Tech: ") + c.tech_text}, "device technology text");
    del();
  }
}

// Byte 140 = FFh: the rate is above 25.4 Gb/s and byte 222 holds it in 250 MBd units. Byte 140 alone (the
// exported helper) can only say "above"; every reader that has byte 222 gives the rate, on a paged module and on a
// flat one.
TEST_F(StandardFields, NominalRateEscapeThroughEveryEntryPoint) {
  const struct {
    uint8_t b140, b222;
    bool flat;
    const char *rate, *helper, *baud;
  } cases[] = {{0xFF, 103, false, "25750 Mbps", ">25400 Mbps", "25750 Mbps"},  // 100GBASE-LR4: 4 x 25.78 Gb/s
               {0xFF, 212, true, "53000 Mbps", ">25400 Mbps", "53000 Mbps"},   // 53.1 GBd PAM4
               {0xFF, 0, false, ">25400 Mbps", ">25400 Mbps", ""},             // the escape without a rate
               {103, 0, false, "10300 Mbps", "10300 Mbps", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.b140) << "/" << int(c.b222));
    Image m = qsfp28(0x80, 0x03, 0x40);
    if (c.flat) m.put(2, {0x04});
    m.put(140, {c.b140}).put(222, {c.b222});
    load_image(m, c.flat);
    char helper[32] = "";
    qsfp8636_id_bitRate_to_string(c.b140, helper, sizeof helper);
    EXPECT_STREQ(helper, c.helper);
    const auto id = decode_id();
    EXPECT_STREQ(id[12].value, c.rate);
    EXPECT_STREQ(id[35].name, "nbitRate");
    EXPECT_STREQ(id[35].value, c.baud);
    EXPECT_STREQ(decode_draft02()[4].value, c.rate);
    create(0, 0);
    EXPECT_EQ(line(reg_decode(), "BR, nominal: "), c.rate);
    del();
  }
}

// The link-code record is byte 192: its raw text shows that byte, not the maker's byte 224.
TEST_F(StandardFields, LinkCodeRecordCoversByte192) {
  Image m = qsfp28(0x80, 0x03, 0x40);
  m.put(224, {0x05});
  load_image(m);
  auto id = decode_id();
  EXPECT_STREQ(id[29].raw, "03 ");
  EXPECT_STREQ(id[29].value, "100GBASE-LR4 or 25GBASE-LR, ");
  m = qsfp28(0x00, 0x00, 0x40);  // no compliance code: the maker's byte 224 names the module
  m.put(224, {0x05});
  load_image(m);
  id = decode_id();
  EXPECT_STREQ(id[29].raw, "00 ");
  EXPECT_STREQ(id[29].value, "100G CWDM4-FEC, ");
}

// Bytes 142-146: SMF in km, OM3 in 2 m, OM2 and OM1 in m, and byte 146 (OM4 in 2 m on an optical module, a cable's
// length in m); 255 is more than 254 units.
TEST_F(StandardFields, LengthsThroughEveryEntryPoint) {
  const struct {
    uint8_t tech;
    const char *want[5];
    const char *line;
  } cases[] = {{0x40, {">254KM", ">508M", "30M", ">254M", ">508M"}, ">254KM, OM3: >508M, OM2: 30M, OM1: >254M, Cable: >508M"},
               {0xA0, {">254KM", ">508M", "30M", ">254M", ">254M"}, ">254KM, OM3: >508M, OM2: 30M, OM1: >254M, Cable: >254M"}};
  const uint8_t bytes[5] = {255, 255, 30, 255, 255};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tech));
    Image m = qsfp28(0x80, 0x03, c.tech);
    m.put(142, {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]});
    load_image(m);
    const int32_t mult[5] = {1, 2, 1, 1, c.tech == 0xA0 ? 1 : 2};
    const char *unit[5] = {"KM", "M", "M", "M", "M"};
    const auto id = decode_id();
    const auto draft = decode_draft02();
    for (int i = 0; i < 5; ++i) {
      char helper[32] = "";
      qsfp8636_id_length_to_string(bytes[i], mult[i], unit[i], helper, sizeof helper);
      EXPECT_STREQ(helper, c.want[i]) << "byte " << 142 + i;
      EXPECT_STREQ(id[size_t(14 + i)].value, c.want[i]) << "byte " << 142 + i;
      EXPECT_STREQ(draft[size_t(5 + i)].value, c.want[i]) << "byte " << 142 + i;
    }
    create(0, 0);
    EXPECT_EQ(line(reg_decode(), "Length SMF: "), c.line);
    del();
  }
}

// Byte 220 bit 3: the receiver reports average power when set, OMA when clear.
TEST_F(StandardFields, ReceivedPowerKindThroughEveryEntryPoint) {
  const struct {
    uint8_t b220;
    const char *text;
  } cases[] = {{0x3C, "Temp, Volt, RX Avg, TX, "}, {0x34, "Temp, Volt, RX OMA, TX, "}, {0x00, "RX OMA, "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.b220));
    Image m = qsfp28(0x80, 0x03, 0x40);
    m.put(220, {c.b220});
    load_image(m);
    EXPECT_STREQ(decode_id()[33].value, c.text);
    create(0, 0);
    EXPECT_EQ(line(reg_decode(), "Diagnostic Monitoring Type: "), c.text);
    del();
  }
}

// Options (bytes 193-195): every declared bit named, byte 193 in one record and bytes 194-195 in the other, and
// all of them in the text's options line; with every bit set nothing is cut.
TEST_F(StandardFields, OptionsNameEachDeclaredBit) {
  const struct {
    int byte;
    uint8_t bit;
    const char *name;
  } kBits[] = {{193, 0x40, "LPMode/TxDis Configurable"}, {193, 0x20, "IntL/RxLOSL Configurable"},
               {193, 0x10, "TX EQ Freeze"}, {193, 0x08, "TX EQ Auto-Adaptive"}, {193, 0x04, "TX EQ Fixed"},
               {193, 0x02, "RX Emphasis Fixed"}, {193, 0x01, "RX Amplitude Fixed"},
               {194, 0x80, "TX CDR Ctl"}, {194, 0x40, "RX CDR Ctl"}, {194, 0x20, "TX LOL"}, {194, 0x10, "RX LOL"},
               {194, 0x08, "RX Sq Dis"}, {194, 0x04, "RX Out Dis"}, {194, 0x02, "TX Sq Dis"}, {194, 0x01, "TX Sq"},
               {195, 0x80, "Page 02h"}, {195, 0x40, "Page 01h"}, {195, 0x20, "Rate Sel"}, {195, 0x10, "TX Dis"},
               {195, 0x08, "TX Fault"}, {195, 0x04, "Sq Pave"}, {195, 0x02, "TX LOS"}, {195, 0x01, "Pg 20h-21h"}};
  std::string all193, all194_195;
  for (const auto &b : kBits) {
    SCOPED_TRACE(b.name);
    Image m = qsfp28(0x80, 0x03, 0x40);
    m.put(193, {0x00, 0x00, 0x00}).put(size_t(b.byte), {b.bit});
    load_image(m);
    const auto id = decode_id();
    const std::string named = std::string(b.name) + ", ";
    EXPECT_EQ(id[37].value, b.byte == 193 ? named : "");
    EXPECT_EQ(id[30].value, b.byte == 193 ? "" : named);
    (b.byte == 193 ? all193 : all194_195) += named;
  }
  Image m = qsfp28(0x80, 0x03, 0x40);
  m.put(193, {0x7F, 0xFF, 0xFF});
  load_image(m);
  const auto id = decode_id();
  EXPECT_STREQ(id[30].name, "options");
  EXPECT_STREQ(id[30].raw, "7f ff ff ");
  EXPECT_STREQ(id[37].name, "signalOptions");
  EXPECT_EQ(id[37].value, all193);
  EXPECT_EQ(id[30].value, all194_195);
  create(0, 0);
  EXPECT_EQ(line(reg_decode(), "Options: "), all193 + all194_195);
}

// Vendor name, part number, revision, serial number and date code read alike in every entry point, on a paged
// module and on a flat one (handimg::kTextCases).
TEST_F(StandardFields, TextFieldsThroughEveryEntryPoint) {
  for (bool flat : {false, true})
    for (const auto &c : handimg::kTextCases) {
      SCOPED_TRACE(testing::Message() << c.text << " pad " << int(c.pad) << (flat ? " flat" : " paged"));
      Image m = qsfp28(0x80, 0x03, 0x40);
      if (flat) m.put(2, {0x04});
      auto put = [&m](size_t at, uint8_t v) { m.b.at(at) = v; };
      for (size_t at : {148, 168, 196}) handimg::text_field(put, at, 16, c.name, c.pad);  // name, part, serial
      handimg::text_field(put, 184, 2, c.rev, c.pad);
      handimg::text_field(put, 212, 8, c.date, c.pad);
      load_image(m, flat);

      const auto id = decode_id();
      EXPECT_STREQ(id[20].value, c.text);
      EXPECT_STREQ(id[23].value, c.text);
      EXPECT_STREQ(id[31].value, c.text);
      EXPECT_STREQ(id[24].value, c.rev_text);
      EXPECT_STREQ(id[32].value, c.date_text);
      const auto draft = decode_draft02();
      EXPECT_STREQ(draft[11].value, c.text);
      EXPECT_STREQ(draft[13].value, c.text);
      EXPECT_STREQ(draft[15].value, c.text);
      EXPECT_STREQ(draft[14].value, c.rev_text);
      EXPECT_STREQ(draft[16].value, c.date_text);

      create(0, 0);
      qsfp_port_hw_info_rec info{};
      ASSERT_EQ(qsfp_port_hw_info(port, &info), 0);
      EXPECT_STREQ(info.vendor_name, c.text);
      EXPECT_STREQ(info.vendor_pn, c.text);
      EXPECT_STREQ(info.serial_no, c.text);
      EXPECT_STREQ(info.vendor_rev, c.rev_text);
      EXPECT_STREQ(info.date_code, c.date_raw);

      const std::string text = reg_decode();
      EXPECT_EQ(line(text, "Vendor Name: "), c.text);
      EXPECT_EQ(line(text, "Vendor Part Number: "), std::string(c.text) + "  (rev.: " + c.rev_text + ")");
      EXPECT_EQ(line(text, "Vendor Serial Number: "), c.text);
      EXPECT_EQ(line(text, "Date Code (yy/mm/dd): "), c.date_text);
      del();
    }
}

}  // namespace
}  // namespace qsfptest
