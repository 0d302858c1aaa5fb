// CMIS fields whose reading depends on another byte or a unit, through every entry point that shows them: the
// decoders, the port's hardware status and thresholds, and the printed EEPROM text. The fields under test are set
// byte by byte from CMIS 4.0/5.x on the simulated module; the expected values are the standard's own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmis_fixture.h"
#include "qsfp/qsfpcmis_decode.h"

namespace cmistest {
namespace {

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

}  // namespace
}  // namespace cmistest
