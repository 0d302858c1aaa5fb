// SFF-8636 fields whose reading depends on another byte or on a unit, through every entry point that shows them:
// the decoder, the port's hardware status and information, and the printed EEPROM text. The images are written
// byte by byte from SFF-8636 (rev 2.10a) and SFF-8024; the expected values are the standards' own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "qsfp/qsfp8636_decode.h"
#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

using handimg::Image;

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
  uint32_t base = 0, ext = 0;
  for (size_t i = 128; i <= 190; ++i) base += m.b[i];
  for (size_t i = 192; i <= 222; ++i) ext += m.b[i];
  m.b[191] = uint8_t(base), m.b[223] = uint8_t(ext);
}

class StandardFields : public QsfpTest {
 protected:
  void load_image(Image m) {
    seal(m);
    ASSERT_EQ(hostos_module_load(mod, m.b.data(), m.b.size()), 0);
    img = m;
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

}  // namespace
}  // namespace qsfptest
