// CMIS fields whose reading depends on another byte or a unit, through every entry point that shows them: the
// decoders, the port's hardware status and thresholds, and the printed EEPROM text. The fields under test are set
// byte by byte from CMIS 4.0/5.x on the simulated module; the expected values are the standard's own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../decode_common/hand_image.h"
#include "cmis_fixture.h"
#include "qsfp/qsfpcmis_decode.h"
#include "qsfp_cmis_priv.h"

namespace cmistest {
namespace {

using handimg::lines;

class CmisStandardFields : public CmisTest {
 protected:
  std::string reg_decode() {
    char *text = nullptr;
    int32_t len = 0;
    EXPECT_EQ(qsfp_port_phy_reg_decode(port, &text, &len), 0);
    std::string s = text ? text : "";
    std::free(text);
    return s;
  }
  static void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
  // The module's memory as the contiguous image the decoders and the op show text read.
  std::vector<uint8_t> image() {
    std::vector<uint8_t> img(QSFPDD_IMG_SIZE, 0);
    EXPECT_EQ(hostos_module_peek(mem(), 0, 0, 256, img.data()), 0);
    const uint8_t pages[5] = {1, 2, 3, 0x10, 0x11};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(hostos_module_peek(mem(), pages[i], 128, 128, img.data() + QSFPDD_IMG_PAGE1 + 128 * i), 0);
    return img;
  }
  std::vector<xcvr_decoded_field> decode_id(const std::vector<uint8_t> &img) {
    std::vector<xcvr_decoded_field> r(QSFPDD_ID_RECORDS), def(QSFPDD_ID_RECORDS);
    EXPECT_EQ(qsfpdd_xcvr_decode_id(img.data(), img.data() + QSFPDD_IMG_UPPER0, r.data()), 0);
    EXPECT_EQ(qsfpdd_xcvr_def_decode_id(img.data() + QSFPDD_IMG_UPPER0, def.data()), 0);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_STREQ(r[i].value, def[i].value) << "record " << i;
    return r;
  }
  std::string op_text(const std::vector<uint8_t> &img) {
    std::vector<char> out(9000, '\0');
    EXPECT_EQ(qsfp_drv_op_qsfpdd_get_eeprom_str(port, out.data(), int32_t(out.size()), img.data()), 0);
    return out.data();
  }
};

// Page 01h byte 160 bits 4-3 scale every lane bias monitor (page 11h 170-185) and the bias thresholds (page 02h
// 184-191) by 1, 2 or 4 on top of the 2 uA unit.
TEST_F(CmisStandardFields, BiasScaleAppliesWhereverTheBiasIsShown) {
  const struct {
    uint8_t b160;
    float lane_ma, alarm_ma;
    const char *lane_text, *alarm_text;
  } cases[] = {
      {0x07, 10.0f, 100.0f, "10.000 mAmps", "100.000 mAmps"},   // 00b: x1
      {0x0F, 20.0f, 200.0f, "20.000 mAmps", "200.000 mAmps"},   // 01b: x2
      {0x17, 40.0f, 400.0f, "40.000 mAmps", "400.000 mAmps"},   // 10b: x4
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.b160));
    desc.monitors = c.b160;      // bits 2-0: Tx bias, Tx power and Rx power monitored
    desc.tx_bias[0] = 5000;      // lane 1: 5000 x 2 uA
    desc.th_tx_bias[0] = 50000;  // high alarm: 50000 x 2 uA
    build();
    create();

    qsfp_port_hw_status_rec st{};
    ASSERT_EQ(qsfp_port_hw_status(port, &st), 0);
    EXPECT_FLOAT_EQ(st.tx_bias[0], c.lane_ma);
    EXPECT_FLOAT_EQ(st.thresholds.tx_bias_high_alarm, c.alarm_ma);
    qsfp_hw_thresholds_rec th{};
    ASSERT_EQ(qsfp_port_hw_thresholds(port, &th), 0);
    EXPECT_FLOAT_EQ(th.tx_bias_high_alarm, c.alarm_ma);

    const std::string text = reg_decode();
    EXPECT_NE(text.find(c.alarm_text), std::string::npos) << text.substr(0, 3000);
    EXPECT_NE(text.find(std::string("\n\t\t    0") + std::string(13, ' ') + "N/A " + std::string(23 - std::strlen(c.lane_text), ' ') +
                        c.lane_text),
              std::string::npos)
        << text.substr(0, 3000);
    del();
  }
}

// The exported page decoders see one page and cannot know page 01h: they read x1.
TEST_F(CmisStandardFields, PageDecodersReadTheUnscaledUnit) {
  std::vector<uint8_t> p11(128, 0), p2(128, 0);
  put16(&p11[170 - 128], 5000);
  put16(&p2[184 - 128], 50000);
  std::vector<xcvr_decoded_field> ch(QSFPDD_CHNL_RECORDS), th(QSFPDD_THRESHOLD_RECORDS);
  ASSERT_EQ(qsfpdd_xcvr_decode_chnl_interrupt(p11.data(), ch.data()), 0);
  ASSERT_EQ(qsfpdd_xcvr_decode_threshold(p2.data(), th.data()), 0);
  EXPECT_STREQ(ch[16].value, "10.000 mAmps");
  EXPECT_STREQ(th[12].value, "100.000 mAmps");
}

// Page 01h bytes 138-139 are in 0.05 nm units: the fraction is kept.
TEST_F(CmisStandardFields, WavelengthKeepsItsFraction) {
  desc.wavelength = 0x6659;  // 26201 x 0.05 nm = 1310.05 nm
  build();
  create();
  qsfp_port_hw_status_rec st{};
  ASSERT_EQ(qsfp_port_hw_status(port, &st), 0);
  EXPECT_FLOAT_EQ(st.wavelength, 1310.05f);
  EXPECT_NE(reg_decode().find("\n\tWavelength: 1310.050 nm"), std::string::npos);
}

// Byte 200 bits 7-5: power class 1 (000b) to 8 (111b); byte 201: the maximum power in 0.25 W units.
TEST_F(CmisStandardFields, PowerClassThroughEveryEntryPoint) {
  const struct {
    uint8_t b200, b201;
    const char *text;
  } cases[] = {{0x00, 6, "Power Class 1, Max Power 1.50W"},
               {0x40, 28, "Power Class 3, Max Power 7.00W"},
               {0xA0, 48, "Power Class 6, Max Power 12.00W"},
               {0xE0, 83, "Power Class 8, Max Power 20.75W"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    build();
    poke(0, 200, c.b200);
    poke(0, 201, c.b201);
    create();
    const auto img = image();
    EXPECT_STREQ(decode_id(img)[1].value, c.text);
    EXPECT_EQ(lines(op_text(img), "Ext Type: "), std::vector<std::string>{c.text});
    // The register decode prints the page 00h text, then the text of every page.
    EXPECT_EQ(lines(reg_decode(), "Ext Type: "), (std::vector<std::string>{c.text, c.text}));
    del();
  }
}

// Page 01h byte 132: bits 5-0 the single-mode reach in units of 0.1 km (bits 7-6 00b) or 1 km (01b); 1xb is
// reserved. Only the texts that read page 01h can show it.
TEST_F(CmisStandardFields, SingleModeReachThroughEveryEntryPoint) {
  const struct {
    uint8_t b132;
    const char *text;
  } cases[] = {{0x05, "0.5KM"}, {0x14, "2KM"}, {0x0A, "1KM"}, {0x4A, "10KM"}, {0x7F, "63KM"}, {0x8A, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.b132));
    desc.smf_length = c.b132;
    build();
    create();
    const std::string want = std::string(c.text) + ", OM3: , OM2: , OM1: , Cable: 0M";
    EXPECT_EQ(lines(op_text(image()), "Length SMF: "), std::vector<std::string>{want});
    const auto reg = lines(reg_decode(), "Length SMF: ");
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[1], want);
    del();
  }
}

// Bytes 204-207 of a copper cable (byte 212 a copper code): attenuation in dB at 5.0, 7.0, 12.9 and 25.8 GHz,
// shown where an optical module's wavelength goes. An optical module keeps its wavelength.
TEST_F(CmisStandardFields, CopperAttenuationThroughEveryEntryPoint) {
  const struct {
    uint8_t media_type, host, media, tech;
    const char *wavelength, *tolerance;
  } cases[] = {{3, 17, 1, 0x0B, "5.0GHz: 3 dB, 7.0GHz: 5 dB", "12.9GHz: 9 dB, 25.8GHz: 14 dB"},
               {4, 17, 2, 0x0C, "5.0GHz: 3 dB, 7.0GHz: 5 dB", "12.9GHz: 9 dB, 25.8GHz: 14 dB"},
               {2, 17, 29, 0x06, "1301.000 nm", "0.000 nm"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tech));
    hostos_cmis_desc_default(&desc);
    desc.media_type = c.media_type;
    desc.apps[0][0] = c.host, desc.apps[0][1] = c.media, desc.apps[0][2] = c.media_type == 2 ? 0x84 : 0x88;
    build();
    poke(0, 212, c.tech);
    const uint8_t atten[4] = {3, 5, 9, 14};
    for (int i = 0; i < 4; ++i) poke(0, uint32_t(204 + i), atten[i]);
    create();
    const auto img = image();
    const auto id = decode_id(img);
    const bool copper = c.media_type != 2;
    EXPECT_STREQ(id[18].value, copper ? c.wavelength : "");
    EXPECT_STREQ(id[19].value, copper ? c.tolerance : "");
    const std::string op = op_text(img);
    EXPECT_EQ(lines(op, "Wavelength: "), std::vector<std::string>{c.wavelength});
    EXPECT_EQ(lines(op, "Wavelength Tolerance: "), std::vector<std::string>{c.tolerance});
    // The register decode's page 00h text, and for a paged module the text of every page after it.
    const std::string reg = reg_decode();
    const auto wl = lines(reg, "Wavelength: ");
    ASSERT_FALSE(wl.empty());
    EXPECT_EQ(wl.back(), c.wavelength);
    EXPECT_EQ(lines(reg, "Wavelength Tolerance: ").back(), c.tolerance);
    del();
  }
}

// Vendor name, part number, revision, serial number and date code read alike in every entry point
// (handimg::kTextCases). The register decode prints the page 00h text and the text of every page.
TEST_F(CmisStandardFields, TextFieldsThroughEveryEntryPoint) {
  for (const auto &c : handimg::kTextCases) {
    SCOPED_TRACE(testing::Message() << c.text << " pad " << int(c.pad));
    build();
    auto put = [this](size_t at, uint8_t v) { poke(0, uint32_t(at), v); };
    for (size_t at : {129, 148, 166}) handimg::text_field(put, at, 16, c.name, c.pad);  // name, part, serial
    handimg::text_field(put, 164, 2, c.rev, c.pad);
    handimg::text_field(put, 182, 8, c.date, c.pad);
    create();

    const auto id = decode_id(image());
    EXPECT_STREQ(id[11].value, c.text);
    EXPECT_STREQ(id[13].value, c.text);
    EXPECT_STREQ(id[15].value, c.text);
    EXPECT_STREQ(id[14].value, c.rev_text);
    EXPECT_STREQ(id[16].value, c.date_text);

    qsfp_port_hw_info_rec info{};
    ASSERT_EQ(qsfp_port_hw_info(port, &info), 0);
    EXPECT_STREQ(info.vendor_name, c.text);
    EXPECT_STREQ(info.vendor_pn, c.text);
    EXPECT_STREQ(info.serial_no, c.text);
    EXPECT_STREQ(info.vendor_rev, c.rev_text);
    EXPECT_STREQ(info.date_code, c.date_raw);

    const std::string text = reg_decode();
    const std::vector<std::string> name{c.text, c.text};
    EXPECT_EQ(lines(text, "Vendor Name: "), name);
    EXPECT_EQ(lines(text, "Vendor Serial Number: "), name);
    const std::string pn = std::string(c.text) + "  (rev.: " + c.rev_text + ")";
    EXPECT_EQ(lines(text, "Vendor Part Number: "), (std::vector<std::string>{pn, pn}));
    EXPECT_EQ(lines(text, "Date Code (yy/mm/dd): "), (std::vector<std::string>{c.date_text, c.date_text}));
    del();
  }
}

// ---- The application table ----

// No two rows of the table can match one application: a row never hides another, whatever their order.
TEST(CmisApplicationTable, NoTwoRowsMatchOneApplication) {
  using qsfp::cmis::AppRow;
  auto meet = [](const AppRow &a, const AppRow &b) {
    const bool host = (a.flags & qsfp::cmis::kAnyHost) || (b.flags & qsfp::cmis::kAnyHost) || a.host == b.host;
    const bool media = (a.flags & qsfp::cmis::kAnyMedia) || (b.flags & qsfp::cmis::kAnyMedia) || a.media == b.media;
    const bool tech = a.tech == qsfp::cmis::media_class::any || b.tech == qsfp::cmis::media_class::any ||
                      a.tech == b.tech;
    return a.media_type == b.media_type && a.lanes == b.lanes && host && media && tech;
  };
  const auto &rows = qsfp::cmis::kApps;
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = i + 1; j < rows.size(); ++j)
      EXPECT_FALSE(meet(rows[i], rows[j])) << "rows " << i << " and " << j << " match the same application";
  // A row meets itself: the check above would see a repeated key.
  EXPECT_TRUE(meet(rows[0], rows[0]));
}

// The module's type comes from the media type (byte 85), the application's codes and the media technology (byte
// 212) together: an active cable is copper or optical by its technology, a passive copper module a cable or a
// loopback plug by its media code, whatever the host code.
TEST_F(CmisStandardFields, ModulesTypedByMediaTypeCodesAndTechnology) {
  const struct {
    const char *what;
    uint8_t media_type, host, media, tech;
    uint32_t type;
  } cases[] = {
      {"AEC, near and far end limiting equalizers", 4, 0x11, 0x02, 0x0C, QSFP_TYPE_DD_400G_AEC},
      {"AEC, linear equalizers, BER class 1", 4, 0x11, 0x01, 0x12, QSFP_TYPE_DD_400G_AEC},
      {"AEC on CAUI-4", 4, 0x0B, 0x01, 0x0F, QSFP_TYPE_DD_400G_AEC},
      {"AOC, 850 nm VCSEL", 4, 0x11, 0x02, 0x00, QSFP_TYPE_DD_400G_AOC},
      {"AOC, 1310 nm DFB, BER class 3", 4, 0x11, 0x03, 0x04, QSFP_TYPE_DD_400G_AOC},
      {"passive DAC on 400GAUI-8", 3, 0x11, 0x01, 0x0A, QSFP_TYPE_DD_400G_PASSIVE_CU},
      {"passive DAC on 200GBASE-CR4's code", 3, 0x1D, 0x01, 0x0B, QSFP_TYPE_DD_400G_PASSIVE_CU},
      {"passive DAC on 400G CR8", 3, 0x1E, 0x01, 0x0A, QSFP_TYPE_DD_400G_PASSIVE_CU},
      {"passive loopback on 400GAUI-8", 3, 0x11, 0xBF, 0x0A, QSFP_TYPE_DD_400G_PASSIVE_LB},
      {"passive loopback on 400G CR8", 3, 0x1E, 0xBF, 0x0A, QSFP_TYPE_DD_400G_PASSIVE_LB},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_cmis_desc_default(&desc);
    desc.media_type = c.media_type;
    desc.apps[0][0] = c.host, desc.apps[0][1] = c.media, desc.apps[0][2] = 0x88;
    build();
    poke(0, 212, c.tech);
    create();
    uint32_t type = 0;
    ASSERT_EQ(qsfp_port_type(port, &type, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(type, c.type);
    del();
  }
}

}  // namespace
}  // namespace cmistest
