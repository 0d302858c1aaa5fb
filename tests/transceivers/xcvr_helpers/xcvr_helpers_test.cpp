// Value-to-text helpers: golden texts and values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "xcvr/xcvr_helpers.h"
#include "xcvr_internal.h"

namespace {

std::string run(void (*fn)(uint32_t, char *, uint32_t), uint32_t v) {
  char buf[128] = "";
  fn(v, buf, sizeof buf);
  return buf;
}

TEST(XcvrHelpers, RecordLayouts) {
  EXPECT_EQ(sizeof(xcvr_decoded_field), 259u);
  EXPECT_EQ(offsetof(xcvr_decoded_field, value), 33u);
  EXPECT_EQ(offsetof(xcvr_decoded_field, raw), 194u);
  EXPECT_EQ(sizeof(xcvr_decode_entry), 16u);
}

TEST(XcvrHelpers, DbmTextAndValue) {
  // The SFP form (single precision); the QSFP library's double form is checked with that library.
  EXPECT_EQ(run(xcvr_pwr_uint16_to_dbm_string, 0), " 0.000 mW (<-40.00 dBm)");
  EXPECT_EQ(run(xcvr_pwr_uint16_to_dbm_string, 1), " 0.000 mW (<-40.00 dBm)");
  EXPECT_EQ(run(xcvr_pwr_uint16_to_dbm_string, 2), " 0.00020 mW (-36.98970 dBm)");
  EXPECT_EQ(run(xcvr_pwr_uint16_to_dbm_string, 10000), " 1.00000 mW (0.00000 dBm)");
  float v = 1;
  xcvr_pwr_uint16_to_dbm_value(0, &v);
  EXPECT_EQ(v, -40.0f);
  xcvr_pwr_uint16_to_dbm_value(1, &v);
  EXPECT_NEAR(v, -40.0f, 1e-4);
  xcvr_pwr_uint16_to_dbm_value(10000, &v);
  EXPECT_NEAR(v, 0.0f, 1e-6);
}

TEST(XcvrHelpers, FixedPoint) {
  const struct {
    uint16_t w;
    bool is_signed;
    const char *text;
    float value;
    uint32_t unit;
  } cases[] = {{0x0100, true, "1.000", 1.0f, 1},      {0x0100, false, "1.000", 1.0f, 1},
               {0x0080, false, "0.500", 0.5f, 0},     {0xFF80, true, "-0.500", -0.5f, 0},
               {0xFF80, false, "255.500", 255.5f, 0}, {0x0201, false, "2.004", 2.00390625f, 0}};
  for (const auto &c : cases) {
    char buf[32] = "";
    float f = 0;
    uint32_t unit;
    if (c.is_signed) {
      xcvr_id_signed_fixed_point16_to_string(c.w, buf, sizeof buf);
      unit = xcvr_id_signed_fixed_point16_to_float(c.w, &f);
    } else {
      xcvr_id_unsigned_fixed_point16_to_string(c.w, buf, sizeof buf);
      unit = xcvr_id_unsigned_fixed_point16_to_float(c.w, &f);
    }
    EXPECT_STREQ(buf, c.text) << c.w;
    EXPECT_EQ(f, c.value) << c.w;
    EXPECT_EQ(unit, c.unit) << c.w;
  }
}

TEST(XcvrHelpers, MonitoringTexts) {
  char buf[64] = "";
  xcvr_id_temp_to_string(0x1980, buf, sizeof buf);
  EXPECT_STREQ(buf, "25.500 C");
  buf[0] = 0;
  xcvr_id_temp_to_string(0x1905, buf, sizeof buf);
  EXPECT_STREQ(buf, "25.019 C");
  buf[0] = 0;
  xcvr_id_temp_to_string(int16_t(0xFF80), buf, sizeof buf);
  EXPECT_STREQ(buf, "-0.500 C");
  EXPECT_EQ(run(xcvr_curr_bias_uint16_to_string, 20000), "40.000 mAmps");
  EXPECT_EQ(run(xcvr_voltage_to_string, 33000), "3.300 Volt");
  EXPECT_EQ(run(xcvr_id_power_to_string, 65535), "6553 uWatt");
  float f;
  xcvr_curr_bias_uint16_to_value(65535, &f);
  EXPECT_FLOAT_EQ(f, 131.07f);
  xcvr_voltage_to_value(65535, &f);
  EXPECT_FLOAT_EQ(f, 6.5535f);
  char oui[16] = "";
  const uint8_t o[3] = {0x00, 0x1B, 0x21};
  xcvr_oui_to_string(o, oui, sizeof oui);
  EXPECT_STREQ(oui, "00.1b.21");
}

TEST(XcvrHelpers, EnvmonUnits) {
  EXPECT_EQ(sfp_convert_temp_to_envmon(0x1980), 255);
  EXPECT_EQ(sfp_convert_temp_to_envmon(int16_t(0xFF80)), -5);
  EXPECT_EQ(sfp_convert_bias_to_envmon(65535), 131u);
  EXPECT_EQ(sfp_convert_vcc_to_envmon(33000), 3300u);
  EXPECT_EQ(sfp_convert_pwr_to_envmon(65535), 6553u);
}

TEST(XcvrHelpers, BitPatternDecode) {
  const xcvr_decode_entry table[] = {{0x01, 0x01, "A"}, {0x02, 0x02, "B"}, {0x00, 0x03, "none"}, {0, 0, "any"}};
  char buf[64] = "";
  xcvr_decode_uint8_to_string(0x03, buf, sizeof buf, 4, table);
  EXPECT_STREQ(buf, "A, B, any, ");
  buf[0] = 0;
  xcvr_decode_uint8_to_string(0x03, buf, sizeof buf, 0, table);
  EXPECT_STREQ(buf, "");
  xcvr_decode_uint16_to_string(0x0100, buf, sizeof buf, 3, table);  // reduced to 16 bits; low bits 0
  EXPECT_STREQ(buf, "none, ");
  buf[0] = 0;
  const xcvr_decode_entry wide[] = {{0x10000, 0x10000, "bit16"}};
  xcvr_decode_uint8_to_string(0xFF, buf, sizeof buf, 1, wide);
  EXPECT_STREQ(buf, "");
  xcvr_decode_uint32_to_string(0x10000, buf, sizeof buf, 1, wide);
  EXPECT_STREQ(buf, "bit16, ");
}

TEST(XcvrHelpers, PageDumpRows) {
  uint8_t img[256];
  for (int i = 0; i < 256; ++i) img[i] = uint8_t(i);
  const struct {
    uint32_t length;
    size_t rows;
  } cases[] = {{0, 1}, {16, 1}, {17, 2}, {300, 8}};
  for (const auto &c : cases) {
    char text[1024];
    ASSERT_EQ(sfp_eeprom_page_to_ascii(img, 128, text, sizeof text, c.length), 0);
    EXPECT_EQ(std::strlen(text), 59 * c.rows) << c.length;
    char text2[1024];
    ASSERT_EQ(plug_eeprom_page_to_ascii(img, 128, text2, sizeof text2, c.length), 0);
    EXPECT_STREQ(text, text2);
  }
  char text[128];
  sfp_eeprom_page_to_ascii(img, 128, text, sizeof text, 16);
  EXPECT_STREQ(text, "0x0080: 80 81 82 83 84 85 86 87 : 88 89 8a 8b 8c 8d 8e 8f \n");
  EXPECT_EQ(sfp_eeprom_page_to_ascii(img, 0, nullptr, 10, 16), 22);
  // Cut to the buffer, terminated.
  char small[20];
  ASSERT_EQ(plug_eeprom_page_to_ascii(img, 0, small, sizeof small, 128), 0);
  EXPECT_EQ(std::strlen(small), 19u);
}

TEST(XcvrHelpers, StringsAndNames) {
  EXPECT_STREQ(sfp_eeprom_get_cmn_str_name(0), "Vendor name");
  EXPECT_STREQ(sfp_eeprom_get_cmn_str_name(6), "Tarvo version");
  EXPECT_STREQ(sfp_eeprom_get_cmn_str_name(7), "Unknown");
  EXPECT_STREQ(sfp_eeprom_get_cmn_str_name(uint32_t(-1)), "Unknown");
  const struct {
    const char *src;
    uint16_t width;
    const char *out;
  } cases[] = {{"\x00XYZ", 4, "?XYZ"},          // a byte outside ASCII is one mark, wherever it stands
               {"\xFFXYZ", 4, "?XYZ"},
               {"ACME OPTICS", 16, "ACME OPTICS"},  // blanks inside a name stay; the padding goes
               {" LEAD", 5, " LEAD"},
               {"ABCDEFGH", 4, "ABCD"}};
  for (const auto &c : cases) {
    char dst[32] = "";
    uint8_t src[32] = {};
    std::memcpy(src, c.src, std::strlen(c.src) + (c.src[0] == 0 ? 4 : 0));
    ASSERT_EQ(sfp_eeprom_get_n_trim_str(dst, src, c.width), 0);
    EXPECT_STREQ(dst, c.out) << c.src;
  }
  char dst[4];
  EXPECT_EQ(sfp_eeprom_get_n_trim_str(dst, reinterpret_cast<const uint8_t *>("A"), 0), 22);
  EXPECT_EQ(sfp_eeprom_get_n_trim_str(nullptr, reinterpret_cast<const uint8_t *>("A"), 1), 22);
}

TEST(XcvrHelpers, HexOfFieldBytes) {
  uint8_t bytes[25];
  for (int i = 0; i < 25; ++i) bytes[i] = uint8_t(0xA0 + i);
  xcvr_decoded_field f{};
  xcvr_hex_bytes_to_string(bytes, 25, f.raw);
  EXPECT_EQ(std::strlen(f.raw), 60u);
  EXPECT_EQ(std::string(f.raw).substr(0, 9), "a0 a1 a2 ");
  xcvr_decoded_field g{};
  xcvr_hex_bytes_to_string(bytes, 0, g.raw);
  EXPECT_STREQ(g.raw, "");
}

TEST(XcvrHelpers, AppendStopsAtTheEnd) {
  char buf[8] = "abc";
  xcvr_voltage_to_string(33000, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc3.30");
  xcvr_voltage_to_string(33000, buf, sizeof buf);  // full: unchanged
  EXPECT_STREQ(buf, "abc3.30");
}

}  // namespace
