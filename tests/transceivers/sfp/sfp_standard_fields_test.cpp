// SFF-8472 fields through every entry point that shows them: the identity and diagnostics decoders, the identity
// strings, the long status text, the port's hardware information and status, and the printed EEPROM text of a
// port created on the simulated module. Each image is written byte by byte from SFF-8472 (rev 12.4); the expected
// values are the standard's.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "sfp/sfp_decode.h"
#include "sfp_fixture.h"

namespace sfptest {
namespace {

using handimg::Image;
using handimg::line;
using Records = std::vector<xcvr_decoded_field>;

constexpr size_t A2 = 256;  // A2h follows A0h in the image

// A 10G SFP+ SR with monitoring, internally calibrated: A0h at 0, A2h at 256.
Image sfp_plus_sr() {
  Image m(512);
  m.put(0, {0x03, 0x04, 0x07});     // identifier SFP, two-wire ID, connector LC
  m.put(3, {0x10});                 // 10GBASE-SR
  m.put(11, {0x06});                // encoding 64B/66B
  m.put(12, {103});                 // nominal rate 103 x 100 Mb/s
  m.put(16, {8}).put(17, {3});      // OM2 80 m, OM1 30 m
  m.text(20, "HANDMADE OPTICS", 16).put(37, {0x00, 0x90, 0x65}).text(40, "HM-SFP10G-SR", 16).text(56, "A", 4);
  m.put(60, {0x03, 0x52});          // 850 nm
  m.put(65, {0x1A});                // TX_DISABLE, TX_FAULT, LOS
  m.text(68, "HMSR00000001", 16).text(84, "24030100", 8);
  m.put(92, {0x68});                // monitoring, internally calibrated, average Rx power
  m.put(93, {0xF0});                // flags, soft TX_DISABLE, soft TX_FAULT, soft RX_LOS
  m.put(94, {0x08});                // SFF-8472 rev 12.3 and later
  m.put(A2 + 98, {0x80, 0xE8});     // Vcc 3.3 V
  return m;
}

// Check codes: byte 63 is the low byte of the sum of 0-62, byte 95 that of 64-94.
void seal(Image &m) {
  handimg::check_code(m, 0, 62, 63);
  handimg::check_code(m, 64, 94, 95);
}

class SfpStandardFields : public SfpTest {
 protected:
  // Loads the image into the simulated module and creates a port on it.
  void create_on(Image m) {
    seal(m);
    img_ = m;
    std::memcpy(a0_, m.at(0), 256);
    std::memcpy(a2_, m.at(A2), 256);
    if (!m_) m_ = hostos_sfp_new();
    hostos_sfp_load(m_, a0_, a2_);
    if (port_) sfp_port_delete(port_);
    port_ = nullptr;
    ASSERT_EQ(create(), 0);
  }
  Records id() {
    Records r(SFP_ID_RECORDS);
    sfp_port_ctx p{};
    EXPECT_EQ(sfp_xcvr_decode_sfp_id(&p, img_.at(0), r.data(), ""), 0);
    return r;
  }
  Records status() {
    Records r(SFP_STATUS_RECORDS);
    EXPECT_EQ(sfp_xcvr_decode_sfp_status_str(img_.at(A2), r.data(), 0), 0);
    return r;
  }
  // The port's register-decode text (the whole-module show text).
  std::string reg_decode() {
    void *text = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(sfp_port_phy_reg_decode(port_, &text, &len), 0);
    std::string s = text ? static_cast<const char *>(text) : "";
    std::free(text);
    return s;
  }
  Image img_{512};
};

// Byte 12 = FFh: the rate is above 25.4 Gb/s, byte 66 holds it in 250 MBd units and byte 67 the range around it
// in +/- %. Below FFh, bytes 66 and 67 are the margins in %.
TEST_F(SfpStandardFields, NominalRateThroughEveryEntryPoint) {
  const struct {
    uint8_t b12, b66, b67;
    const char *rate, *max, *min;
  } cases[] = {{0xFF, 103, 5, "25750 Mbps", "25750 Mbps", "+/-5%"},  // 25GBASE-SR: 103 x 250 MBd
               {0xFF, 0, 0, ">25400 Mbps", "", "+/-0%"},           // the escape without a rate
               {103, 3, 2, "10300 Mbps", "3%", "2%"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.b12));
    Image m = sfp_plus_sr();
    m.put(12, {c.b12}).put(66, {c.b66, c.b67});
    create_on(m);
    const Records r = id();
    EXPECT_STREQ(r[5].value, c.rate);
    EXPECT_STREQ(r[20].value, c.max);
    EXPECT_STREQ(r[21].value, c.min);
    EXPECT_EQ(line(reg_decode(), "Bit Rate: "), c.rate);
  }
}

// Bytes 14-19: SMF in km and in 100 m, OM2, OM1, OM4 (metres on a cable or copper port) and OM3 in 10 m units;
// 255 is more than 254 units.
TEST_F(SfpStandardFields, LengthsThroughEveryEntryPoint) {
  Image m = sfp_plus_sr();
  m.put(14, {255, 255, 255, 30, 255, 40});
  create_on(m);
  const Records r = id();
  const struct {
    int rec;
    const char *name, *value, *label;
  } want[] = {{6, "distance9uKM", ">254000 meter", "Link Reach 9u fiber (Km): "},
              {7, "distance9u100M", ">25400 meter", "Link Reach 9u fiber (100m): "},
              {8, "distance50u10M", ">2540 meter", "Link Reach 50u fiber: "},
              {9, "distance60u10M", "300 meter", "Link Reach 62.5u fiber: "},
              {10, "distanceCU", ">2540 meter", "Link Reach 50u OM4 fiber: "},
              {33, "distanceOM3", "400 meter", "Link Reach 50u OM3 fiber: "}};
  const std::string text = reg_decode();
  for (const auto &w : want) {
    EXPECT_STREQ(r[size_t(w.rec)].name, w.name);
    EXPECT_STREQ(r[size_t(w.rec)].value, w.value) << w.name;
    EXPECT_EQ(line(text, w.label), w.value) << w.name;
  }
  // On an RJ45 port byte 18 counts metres.
  m.put(2, {0x22}).put(3, {0x00}).put(6, {0x08});  // 1000BASE-T
  create_on(m);
  EXPECT_STREQ(id()[10].value, ">254 meter");
  EXPECT_EQ(line(reg_decode(), "Link Reach copper: "), ">254 meter");
}

// Byte 92 bit 3: the receiver reports average power when set, OMA when clear.
TEST_F(SfpStandardFields, ReceivedPowerKindThroughEveryEntryPoint) {
  const struct {
    uint8_t b92;
    const char *text;
  } cases[] = {{0x68, "DOM, Int. Cal., Rx Avg, "}, {0x60, "DOM, Int. Cal., Rx OMA, "}, {0x00, "no DOM, "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.b92));
    Image m = sfp_plus_sr();
    m.put(92, {c.b92});
    create_on(m);
    EXPECT_STREQ(id()[24].value, c.text);
    EXPECT_EQ(line(reg_decode(), "Diagnostic Monitoring: "), c.text);
  }
}

// A2h byte 110: Tx disable state, soft Tx disable, RS(1), RS(0), soft rate select, Tx fault, Rx LOS and
// Data_Ready_Bar (active when clear), each shown by every entry point that reads the byte.
TEST_F(SfpStandardFields, StatusControlBitsThroughEveryEntryPoint) {
  const char *const kLine[8] = {"Tx Disable", "Soft Tx Disable", "Tx Rate Select", "Rx Rate Select",
                                "Soft Rx Rate Select", "Tx Fault", "LOS", "Data Ready"};
  const char *const kRecord[8] = {"Tx Disabled", "Soft Tx Disabled", "Tx Rate Select", "Rx Rate Select",
                                  "Soft Rx Rate Select", "Tx Fault", "LOS", "Data Ready"};
  for (int b110 : {0x00, 0x01, 0x20, 0x46, 0xBF, 0xFF}) {
    SCOPED_TRACE(b110);
    Image m = sfp_plus_sr();
    m.put(A2 + 110, {uint8_t(b110)});
    create_on(m);
    std::string record, lines;
    for (int bit = 7; bit >= 0; --bit) {
      const bool active = bit == 0 ? !(b110 & 1) : (b110 >> bit & 1) != 0;
      if (active) record += std::string(kRecord[7 - bit]) + ", ";
      lines += std::string(kLine[7 - bit]) + (active ? ": Set\n" : ": Clear\n");
    }
    EXPECT_STREQ(status()[38].value, record.c_str());
    char t[512] = "";
    sfp_id_operationStatusControl_to_long_string(uint16_t(b110 << 8), t, sizeof t);
    EXPECT_EQ(std::string(t), lines);
    sfp_port_hw_status_rec st{};
    ASSERT_EQ(sfp_port_hw_status(port_, &st), 0);
    EXPECT_EQ(st.slot[SFP_HWS_RX_LOS].u, uint32_t(b110 >> 1 & 1));
    EXPECT_EQ(st.slot[SFP_HWS_TX_FAULT].u, uint32_t(b110 >> 2 & 1));
    EXPECT_EQ(st.slot[SFP_HWS_TX_DISABLED].u, uint32_t(b110 >> 6 & 1));  // byte 93 declares soft Tx disable
    EXPECT_EQ(line(reg_decode(), "Oper. Status/Control: "), record);
  }
}

// Vendor name, part number, revision, serial number and date code read alike in every entry point
// (handimg::kTextCases).
TEST_F(SfpStandardFields, TextFieldsThroughEveryEntryPoint) {
  for (const auto &c : handimg::kTextCases) {
    SCOPED_TRACE(testing::Message() << c.text << " pad " << int(c.pad));
    Image m = sfp_plus_sr();
    auto put = [&m](size_t at, uint8_t v) { m.b.at(at) = v; };
    for (size_t at : {20, 40, 68}) handimg::text_field(put, at, 16, c.name, c.pad);  // name, part, serial
    handimg::text_field(put, 56, 4, c.rev, c.pad);
    handimg::text_field(put, 84, 8, c.date, c.pad);
    create_on(m);

    const Records r = id();
    EXPECT_STREQ(r[11].value, c.text);
    EXPECT_STREQ(r[13].value, c.text);
    EXPECT_STREQ(r[22].value, c.text);
    EXPECT_STREQ(r[14].value, c.rev_text);
    EXPECT_STREQ(r[23].value, c.date_text);

    uint8_t image[512];
    std::memcpy(image, img_.at(0), 512);
    for (uint32_t sel : {0u, 1u, 2u}) {
      char s[32];
      ASSERT_EQ(sfp_xcvr_get_string(image, sel, s, sizeof s), 0);
      EXPECT_STREQ(s, c.text) << "selector " << sel;
    }

    sfp_port_hw_info_rec h{};
    ASSERT_EQ(sfp_port_hw_info(port_, &h), 0);
    EXPECT_STREQ(h.vendor_name, c.text);
    EXPECT_STREQ(h.vendor_pn, c.text);
    EXPECT_STREQ(h.vendor_sn, c.text);
    EXPECT_STREQ(h.vendor_rev, c.rev_text);
    EXPECT_STREQ(h.date_code, c.date_raw);

    const std::string text = reg_decode();
    EXPECT_EQ(line(text, "Vendor Name: "), c.text);
    EXPECT_EQ(line(text, "Vendor Part Number: "), std::string(c.text) + " (rev.: " + c.rev_text + ")");
    EXPECT_EQ(line(text, "Vendor Serial Number: "), c.text);
    EXPECT_EQ(line(text, "Date Code (yy/mm/dd): "), c.date_text);
  }
}

}  // namespace
}  // namespace sfptest
