// Hardware status (monitoring values, calibration, flags, tunable wavelength) and inventory, with their files.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sfp_fixture.h"

namespace sfptest {
namespace {

// Polls a port's hardware status and inventory and compares the results with A0h and A2h images
// prepared by the test. A test usually edits the images, loads them into the simulated module,
// creates the port and then polls it. Both polls also leave a text file under the test's root,
// which is read back to check its wording and the password mask. The calibration arithmetic, the
// record layouts and the printed EEPROM text are checked here as well.
class SfpStatus : public SfpTest {
 protected:
  // A file that cannot be opened gives an empty string. A check that some text is absent would
  // pass on that, so it needs a check for present text beside it.
  std::string file(const char *name) {
    std::ifstream f(root() + "/tmp/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(SfpStatus, MonitoringValuesInternalCalibration) {
  load();
  ASSERT_EQ(create(), 0);
  // Creation reads the module too; clearing the log leaves the poll's own reads for the count
  // below.
  hostos_sfp_log_clear(m_);
  sfp_port_hw_status_rec r;
  // The fill makes a slot that the poll skips stand out; the zero flags below must therefore have
  // been written by it.
  memset(&r, 0xAB, sizeof r);
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_FLOAT_EQ(r.slot[SFP_HWS_TEMP].f, 25.5f);  // A2h 96-97 = 1980h, signed 8.8
  EXPECT_NEAR(r.slot[SFP_HWS_VCC].f, 3.3f, 1e-4);
  EXPECT_NEAR(r.slot[SFP_HWS_BIAS].f, 12.0f, 1e-4);
  // Powers are reported in dBm: 0.4 mW is about -3.98 and 0.3 mW about -5.23.
  EXPECT_NEAR(r.slot[SFP_HWS_TX_POWER].f, 10 * std::log10(0.4), 1e-2);
  EXPECT_NEAR(r.slot[SFP_HWS_RX_POWER].f, 10 * std::log10(0.3), 1e-2);
  EXPECT_NEAR(r.slot[SFP_HWS_TH_ALARM + 6].f, 3.7f, 1e-4);  // vcc high alarm
  EXPECT_FLOAT_EQ(r.slot[SFP_HWS_TH_ALARM + 9].f, -5.0f);   // temp low alarm
  EXPECT_NEAR(r.slot[SFP_HWS_WAVELENGTH].f, 850.0f, 1e-3);
  EXPECT_EQ(r.slot[SFP_HWS_VALID].b[0], 1);
  EXPECT_EQ(r.slot[SFP_HWS_TX_DISABLED].u, 0u);
  EXPECT_EQ(r.slot[SFP_HWS_FLAGS_TEMP].u, 0u);
  // Monitoring without flags reads A2h once.
  EXPECT_EQ(count(HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 112), 1u);
  std::string f = file("hw_status_file_0_1");
  // The raw bytes 80 e8 are 33000 units of 100 uV, which is 3.300 V.
  EXPECT_NE(f.find("voltage:80 e8 :3.300 Volt\n"), std::string::npos) << f;
}

TEST_F(SfpStatus, ExternalCalibrationScalesValuesAndThresholds) {
  desc_.diag_type = 0x58;  // DOM, externally calibrated
  load();
  // The slope is unsigned 8.8 fixed point: 0x0180 / 256 = 1.5, so 3.3 V becomes 4.95 V and the 3.7
  // V alarm threshold 5.55 V. The edit follows load(), so the image has to be loaded again.
  a2_[88] = 0x01, a2_[89] = 0x80;  // V slope 1.5
  hostos_sfp_load(m_, a0_, a2_);
  ASSERT_EQ(create(), 0);
  sfp_port_hw_status_rec r;
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_NEAR(r.slot[SFP_HWS_VCC].f, 4.95f, 1e-4);
  EXPECT_NEAR(r.slot[SFP_HWS_TH_ALARM + 6].f, 5.55f, 1e-4);
  EXPECT_NEAR(r.slot[SFP_HWS_BIAS].f, 12.0f, 1e-4);  // unit slope leaves bias alone
  // The slope is ignored with internal calibration.
  uint8_t dm = 0x68;
  a0_[92] = dm;
  // Byte 92 is covered by the extended checksum over 64-94, so that sum has to be brought up to
  // date. The port is then created anew to take in the changed A0h.
  hostos_sff8472_fix_checks(a0_);
  sfp_port_delete(port_);
  port_ = nullptr;
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_NEAR(r.slot[SFP_HWS_VCC].f, 3.3f, 1e-4);
}

TEST_F(SfpStatus, CalibrationFunctions) {
  uint16_t o = 0;
  EXPECT_EQ(sfp_get_ext_cal_dom(1000, &o, 0x0100, 0), 0);
  EXPECT_EQ(o, 1000);
  // 1000 x 0x0180 / 0x0100 = 1500.
  sfp_get_ext_cal_dom(1000, &o, 0x0180, 0);
  EXPECT_EQ(o, 1500);
  // 100 - 200 is negative and is held at 0; wrapping would give 65436.
  sfp_get_ext_cal_dom(100, &o, 0x0100, static_cast<uint16_t>(-200));
  EXPECT_EQ(o, 0);
  // Slope 2.0 doubles 0x1900 to 0x3200, and the offset 0x0100 adds one degree: 0x3300, or 51.0.
  sfp_get_ext_cal_temp(0x1900, &o, 0x0200, 0x0100);
  EXPECT_EQ(o, 0x3300);
  // With r4 and r0 zero and the two middle coefficients null, the polynomial shrinks to r1 x raw.
  // r1 is 1.0 as a big-endian float (3F 80 00 00), so 1234 must come back unchanged.
  uint8_t r4[4] = {}, r0[4] = {}, r1[4];
  float one = 1.0f;
  uint32_t w;
  memcpy(&w, &one, 4);
  for (int i = 0; i < 4; ++i) r1[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
  EXPECT_EQ(sfp_get_ext_cal_rx_power(1234, &o, r4, nullptr, nullptr, r1, r0), 0);
  EXPECT_EQ(o, 1234);
  EXPECT_EQ(sfp_get_ext_cal_rx_power(1234, nullptr, r4, nullptr, nullptr, r1, r0), 22);
  EXPECT_EQ(sfp_get_ext_cal_temp(1, nullptr, 1, 1), 22);
}

TEST_F(SfpStatus, ContradictoryFlagsGive22) {
  load();
  // A high alarm paired with a low warning already counts as a contradiction; the two flags need
  // not be of the same kind.
  a2_[112] = 0x02;  // Tx power high alarm
  a2_[116] = 0x01;  // Tx power low warning
  hostos_sfp_load(m_, a0_, a2_);
  ASSERT_EQ(create(), 0);
  hostos_sfp_log_clear(m_);
  sfp_port_hw_status_rec r;
  // The record is passed in uninitialised, so the zero VCC slot below shows that the poll clears
  // it. The flags are filled in even though the call returns 22.
  EXPECT_EQ(sfp_port_hw_status(port_, &r), 22);
  EXPECT_EQ(r.slot[SFP_HWS_FLAGS_TX_POWER].u, 1u);
  EXPECT_EQ(r.slot[SFP_HWS_FLAGS_TX_POWER + 3].u, 1u);
  EXPECT_EQ(r.slot[SFP_HWS_VCC].u, 0u);  // later values stay 0
  // Flags set: read again after 100 ms.
  EXPECT_EQ(count(HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 112), 2u);
  EXPECT_TRUE(traced("sfp_err", "high and low alarms can't occur together"));
  // One-sided flags are fine.
  a2_[116] = 0x00;
  hostos_sfp_load(m_, a0_, a2_);
  // The same port is polled again without being recreated, so the flags must come from the module
  // each time and not from a copy made at creation.
  EXPECT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_EQ(r.slot[SFP_HWS_FLAGS_TX_POWER].u, 1u);
}

TEST_F(SfpStatus, TunableWavelengthAndTxDisable) {
  desc_.options[1] |= 0x40;
  load();
  uint8_t t2[128] = {};
  // Table 2 starts at byte 128, so t2[n] is byte 128 + n. The first frequency is 191 THz plus
  // 0x0DAC = 3500 steps of 0.1 GHz, which is 191350 GHz.
  t2[5] = 191, t2[6] = 0x0D, t2[7] = 0xAC;
  t2[9] = 195, t2[10] = 0x0B, t2[11] = 0xB8;
  t2[17] = 10;  // channel number, low byte (A2h table 2 byte 145)
  hostos_sfp_set_table(m_, 2, t2);
  uint8_t b110 = 0x40;
  // The poke changes the module but not a2_, so a load after it would undo the TX disable bit.
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 110, 1, &b110);
  ASSERT_EQ(create(), 0);
  sfp_port_hw_status_rec r;
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_EQ(r.slot[SFP_HWS_CHANNEL].b[0], 10);
  // Channels count from 1: 191350 + 9 x 50 = 191800 GHz, which is 1563.047 nm.
  EXPECT_FLOAT_EQ(r.slot[SFP_HWS_WAVELENGTH].f, 1563.047f);
  EXPECT_EQ(r.slot[SFP_HWS_TX_DISABLED].u, 1u);
  // Reading table 2 moves the module's table select; it has to be back at 0 for later readers of
  // the upper half.
  EXPECT_EQ(hostos_sfp_table_select(m_), 0);
}

TEST_F(SfpStatus, NoMonitoringCopperSetsTheTwoSlotsWithoutAccess) {
  desc_.codes[3] = 0x08;
  load();
  ASSERT_EQ(create(), 0);
  hostos_sfp_log_clear(m_);
  sfp_port_hw_status_rec r{};
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_EQ(r.slot[SFP_HWS_VALID].b[0], 1);
  EXPECT_EQ(r.slot[SFP_HWS_NO_DOM_COPPER].u, 1u);
  // The answer for such a module comes from what the port already knows, without touching the bus.
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
}

TEST_F(SfpStatus, DebugFileIsOptionalAndPasswordMasked) {
  load();
  memcpy(a2_ + 123, "ABCD", 4);
  hostos_sfp_load(m_, a0_, a2_);
  ASSERT_EQ(create(), 0);
  sfp_port_hw_status_rec r;
  ASSERT_EQ(sfp_port_hw_status(port_, &r), 0);
  std::string f = file("hw_status_file_0_1");
  EXPECT_NE(f.find("password:****:\n"), std::string::npos) << f;
  EXPECT_EQ(f.find("41 42 43 44"), std::string::npos);
  // A file that cannot be written: the poll still answers.
  std::string path = root() + "/tmp/hw_status_file_0_1";
  ASSERT_EQ(unlink(path.c_str()), 0);
  // A directory under the file's name makes opening it for writing fail even for root, which
  // permission bits would not do.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // Clearing the record proves that the temperature below comes from this second poll.
  memset(&r, 0, sizeof r);
  EXPECT_EQ(sfp_port_hw_status(port_, &r), 0);
  EXPECT_EQ(r.slot[SFP_HWS_TEMP].f, 25.5f);
  EXPECT_TRUE(traced("sfp_err", "File open failed"));
  EXPECT_EQ(sfp_port_hw_status(nullptr, &r), 22);
}

TEST_F(SfpStatus, DecodedRecordsMaskPasswordForAnyCaller) {
  uint8_t a2[256] = {};
  memcpy(a2 + 123, "\x12\x34\x56\x78", 4);
  std::vector<xcvr_decoded_field> recs(SFP_STATUS_RECORDS);
  // The decoder is called without a port, so the mask must be its own work and not that of the
  // file writer.
  ASSERT_EQ(sfp_xcvr_decode_sfp_status_str(a2, recs.data(), 0), 0);
  EXPECT_STREQ(recs[41].name, "password");
  EXPECT_STREQ(recs[41].raw, "****");
  EXPECT_STREQ(recs[39].value, "None");
  EXPECT_EQ(sfp_xcvr_decode_sfp_status_str(nullptr, recs.data(), 0), 22);
}

TEST_F(SfpStatus, Inventory) {
  load();
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(sfp_port_hw_info(port_, nullptr), 22);
  sfp_port_hw_info_rec r{};
  ASSERT_EQ(sfp_port_hw_info(port_, &r), 0);
  EXPECT_STREQ(r.vendor_name, "OUTSIDE OPTICS");
  EXPECT_STREQ(r.vendor_rev, "A1");
  EXPECT_STREQ(r.pid, "TV-SFP-GE-SX");
  EXPECT_STREQ(r.clei, "CLEI000001");
  EXPECT_STREQ(r.vid, "V01");
  EXPECT_STREQ(r.vendor_pn, "OO-SX-85");
  EXPECT_STREQ(r.vendor_sn, "SN00001");
  EXPECT_STREQ(r.date_code, "26010100");
  EXPECT_EQ(r.xcvr_type, 529u);
  EXPECT_STREQ(r.xcvr_name, "SFP 1G 1000BASE-SX");
  EXPECT_EQ(r.compliance, 0u);
  EXPECT_EQ(r.oui[1], 0x17);
  // rev_raw keeps the padding blanks that vendor_rev drops.
  EXPECT_EQ(memcmp(&r.rev_raw, "A1  ", 4), 0);
  std::string f = file("hw_id_file_0_1");
  EXPECT_NE(f.find("vendorName:"), std::string::npos);
  EXPECT_NE(f.find("xcvrType:03 :SFP\n"), std::string::npos) << f;
}

TEST_F(SfpStatus, InventoryOfACableAndABadChecksum) {
  desc_.codes[3] = 0;
  desc_.codes[5] = 0x04;
  desc_.connector = 0x21;
  desc_.length[4] = 1;
  desc_.pid = "CABLE-PID";
  load();
  memcpy(a0_ + 128, "A0CLEI    ", 10);
  memcpy(a0_ + 148, "A0V ", 4);
  // Inverting the stored base checksum guarantees a mismatch. Creation still succeeds, and the
  // inventory reports the fault as compliance 3.
  a0_[63] ^= 0xFF;
  ASSERT_EQ(create(), 0);
  port_->a2 = 1;  // even with A2h, a cable's ids come from A0h
  sfp_port_hw_info_rec r{};
  ASSERT_EQ(sfp_port_hw_info(port_, &r), 0);
  EXPECT_STREQ(r.clei, "A0CLEI");
  EXPECT_STREQ(r.vid, "A0V");
  EXPECT_STREQ(r.pid, "CABLE-PID");
  EXPECT_EQ(r.compliance, 3u);
}

TEST_F(SfpStatus, OneGigAndLayouts) {
  EXPECT_EQ(sfp_xcvr_is_one_ge_sfp(529), 1);
  EXPECT_EQ(sfp_xcvr_is_one_ge_sfp(535), 0);
  EXPECT_EQ(sfp_xcvr_is_one_ge_sfp(590), 1);
  // Sizes and offsets are pinned so that a change which shifts a member fails here; xcvr_type, for
  // example, has to stay at byte 60.
  EXPECT_EQ(sizeof(sfp_port_hw_status_rec), 220u);
  EXPECT_EQ(sizeof(sfp_port_hw_info_rec), 164u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, xcvr_type), 60u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, vendor_pn), 105u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, oui), 139u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, rev_raw), 144u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, compliance), 160u);
  EXPECT_EQ(sizeof(sfp_supported_entry), 16u);
  EXPECT_EQ(offsetof(sfp_port_create_args, eeprom), 84u);
}

}  // namespace
}  // namespace sfptest

namespace sfptest {
namespace {

// Covers the printed EEPROM text by both routes: one returns an allocated string that the caller
// frees, the other fills a buffer the caller supplies.
class SfpDecode : public SfpTest {};

TEST_F(SfpDecode, WholeModuleTextMasksThePassword) {
  load();
  memcpy(a2_ + 123, "ABCD", 4);
  hostos_sfp_load(m_, a0_, a2_);
  ASSERT_EQ(create(), 0);
  void *text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(sfp_port_phy_reg_decode(port_, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  std::string s(static_cast<char *>(text));
  free(text);
  // The length includes the terminating zero.
  EXPECT_EQ(len, s.size() + 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("\nSFP EEPROM  port: 1\n\tXcvr Type: SFP\n\tXcvr Code: SFP 1G 1000BASE-SX", 0), 0u) << s;
  EXPECT_NE(s.find("\n\tVendor Name: OUTSIDE OPTICS"), std::string::npos);
  EXPECT_NE(s.find("\n\tTemperature: 25.500"), std::string::npos);
  EXPECT_NE(s.find("\nEEPROM Memory (A2 lower)\n"), std::string::npos);
  EXPECT_NE(s.find("\n\tProduct Id: TV-SFP-GE-SX"), std::string::npos);
  EXPECT_EQ(s.find("41 42 43 44"), std::string::npos);
  // The hex dump shows four asterisks (2a) where the password bytes stand.
  EXPECT_NE(s.find("2a 2a 2a 2a"), std::string::npos);
  // A text too small for the module: -1 and nothing copied.
  char small[50];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(sfp_drv_sfp_get_eeprom_str(port_, small, sizeof small), -1);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(sfp_port_phy_reg_decode(nullptr, &text, &len), 22);
}

TEST_F(SfpDecode, NoMonitoringShowsTheA0MakerArea) {
  desc_.codes[3] = 0x08;  // copper: no A2h
  desc_.diag_type = 0;    // and no monitoring
  load();
  memcpy(a0_ + 128, "CLEIA0    ", 10);
  // Byte 152 supplies the temperature range and power text expected below.
  a0_[128 + 24] = 0x45;
  ASSERT_EQ(create(), 0);
  std::vector<char> t(9000);
  ASSERT_EQ(sfp_drv_sfp_get_eeprom_str(port_, t.data(), 9000), 0);
  std::string s(t.data());
  EXPECT_NE(s.find("\n\nDigital Monitoring not supported"), std::string::npos) << s;
  EXPECT_NE(s.find("\n\tCLEI Code: CLEIA0"), std::string::npos);
  EXPECT_NE(s.find("COM, commercial -5C to 70C, not temp compensated, not RCLR, Max power: 500 mW"),
            std::string::npos);
  EXPECT_EQ(s.find("EEPROM Memory (A2 upper)"), std::string::npos);
}

}  // namespace
}  // namespace sfptest
