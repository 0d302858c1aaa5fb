// SFF-8472 memory-map decoders and the SFP show text, on images built by the module simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/sim/module/module_sff8472.h"
#include "sfp/sfp_decode.h"
#include "sfp/sfpdrv.h"

namespace {

using Records = std::vector<xcvr_decoded_field>;

// Simulated A0h and A2h pages go through the decoders and the show-text builder, and the resulting
// text, numbers and return codes are compared with literal expectations. A module kind selects a
// descriptor, the simulator turns it into two pages, and a test may patch single bytes before
// decoding to reach cases that the descriptors don't give. Most output buffers carry marker bytes
// past their end, so a write beyond the stated size fails the test. The show-text tests run on a
// fixture that loads the same pages into a port context, after a one-time library initialisation
// that module classification depends on.
enum Kind { kSR, kLR, kCopper };

// Both pages are held in full. The user EEPROM is the upper half of A2h, so callers reach it as a2
// + 128; a module without monitoring has its maker area at a0 + 128 instead.
struct SimImage {
  uint8_t a0[256];
  uint8_t a2[256];
};

// Every kind starts from the default descriptor and overrides only what differs, so a changed
// simulator default reaches all three images and the golden rows that depend on it.
SimImage image(Kind k) {
  hostos_sff8472_desc d;
  hostos_sff8472_desc_default(&d);  // 1000BASE-SX with monitoring
  switch (k) {
    case kSR:
      break;
    case kLR:
      // The default compliance codes describe another module type, so all of them are cleared
      // before the single bit for this kind is set.
      std::memset(d.codes, 0, sizeof d.codes);
      d.codes[0] = 0x20;  // 10GBASE-LR
      d.encoding = 0x06;
      // 0x67 is 103 in units of 100 Mb/s, which the identity record shows as 10300 Mbps.
      d.br_nominal = 0x67;
      // The first two lengths give the same reach in different units: 10 x 1 km and 100 x 100 m
      // both decode to 10000 meter. The third is the 50 um reach and is cleared because this is a
      // single-mode module.
      d.length[0] = 10;
      d.length[1] = 100;
      d.length[2] = 0;
      d.wavelength = 1310;
      d.wl_fraction = 5;
      d.part_number = "OO-LR-10G";
      d.diag_type = 0x58;  // DOM, externally calibrated
      break;
    case kCopper:
      std::memset(d.codes, 0, sizeof d.codes);
      d.codes[3] = 0x08;  // 1000BASE-T
      d.connector = 0x22;
      d.length[2] = 0;
      // This entry is the copper length in metres, shown by record 10 as 100 meter.
      d.length[4] = 100;
      d.wavelength = 0;
      d.options[1] = 0;
      // With the monitoring bits clear, the decoder reports "no DOM" and the show text takes the
      // CLEI code and product id from A0h instead of A2h.
      d.diag_type = 0;
      d.enh_options = 0;
      d.part_number = "OO-GE-T";
      d.pid = "TV-SFP-GE-T";
      break;
  }
  SimImage img;
  hostos_sff8472_build(&d, img.a0, img.a2);
  return img;
}

// One expected record: which image to build, which decoder to run and which output slot to look
// at. An empty raw string is a real expectation (the raw text must be empty), unlike nullptr.
struct Golden {
  Kind kind;
  int decoder;  // 0 identity, 1 diagnostics, 2 user EEPROM, 3 A0h maker area
  int index;
  const char *name;
  const char *value;
  const char *raw;  // nullptr: not checked
};

// Runs one decoder into a zeroed array with one extra record at the end. A slot the decoder leaves
// alone therefore reads as empty strings, which rows with an empty name rely on.
Records decode(const SimImage &img, int decoder) {
  static const int counts[4] = {SFP_ID_RECORDS, SFP_STATUS_RECORDS, SFP_USER_EEPROM_RECORDS, SFP_NO_DDM_RECORDS};
  Records r(size_t(counts[decoder]) + 1);
  std::memset(r.data(), 0, r.size() * sizeof r[0]);
  // The extra record is filled with 0x5A as a guard. If a decoder produces more records than its
  // count constant promises, the first byte of the guard's name changes and the check below
  // reports it.
  std::memset(&r.back(), 0x5A, sizeof r.back());
  sfp_port_ctx port;
  std::memset(&port, 0, sizeof port);
  int rc = -1;
  switch (decoder) {
    case 0: rc = sfp_xcvr_decode_sfp_id(&port, img.a0, r.data(), ""); break;
    // The A2h page doesn't say how it is calibrated. That flag comes from A0h byte 92, so a test
    // can switch calibration by changing that one byte.
    case 1: rc = sfp_xcvr_decode_sfp_status_str(img.a2, r.data(), sfp_id_diagMonType_ext_cal(img.a0[92])); break;
    case 2: rc = sfp_xcvr_decode_user_eeprom(img.a2 + 128, r.data()); break;
    default: rc = sfp_xcvr_decode_a0_no_ddm(img.a0 + 128, r.data()); break;
  }
  // EXPECT is used because a fatal ASSERT can't be placed in a function that returns a value.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(uint8_t(r.back().name[0]), 0x5A) << "decoder " << decoder << " wrote past its records";
  // The guard is dropped so that callers see exactly the records the decoder owns.
  r.pop_back();
  return r;
}

// Raw text is the stored bytes in hex, each followed by a space. Examples of the scaling: voltage
// 80 e8 is 33000 x 100 uV = 3.300 V, bias 17 70 is 6000 x 2 uA = 12.000 mA, Tx power 0f a0 is 4000
// x 0.1 uW = 0.4 mW or -3.97940 dBm, and temperature 19 80 is signed 8.8 fixed point, 25.5.
const Golden kGolden[] = {
    // Identity (A0h) of the SX module.
    {kSR, 0, 0, "xcvrType", "SFP", "03 "},
    {kSR, 0, 1, "extType", "", "04 "},
    {kSR, 0, 2, "connectorType", "LC", "07 "},
    {kSR, 0, 4, "encoding", "8B10B", "01 "},
    {kSR, 0, 5, "bitRate", "1300 Mbps", "0d "},
    {kSR, 0, 6, "distance9uKM", "0 meter", "00 "},
    {kSR, 0, 8, "distance50u10M", "550 meter", "37 "},
    {kSR, 0, 10, "distanceCU", "0 meter", "00 "},
    {kSR, 0, 11, "vendorName", "OUTSIDE OPTICS", nullptr},
    {kSR, 0, 12, "vendorOUI", "00.17.6a", "00 17 6a "},
    {kSR, 0, 13, "vendorPN", "OO-SX-85", nullptr},
    {kSR, 0, 14, "vendorRev", "A1", "41 31 20 20 "},
    {kSR, 0, 15, "laserWavelength", "850 nm", "03 52 "},
    {kSR, 0, 16, "laserWavelengthFraction", "0.00 nm", "00 "},
    {kSR, 0, 19, "options", "Tx_Disable, Tx_Fault, LOS ", "00 1a "},
    {kSR, 0, 20, "maxBitRate", "0%", "00 "},
    {kSR, 0, 22, "vendorSN", "SN00001", nullptr},
    {kSR, 0, 23, "dateCode", "26/01/01  lot code: 00", nullptr},
    {kSR, 0, 24, "diagMonType", "DOM, Int. Cal., Rx Avg, ", "68 "},  // bit 3: average Rx power
    {kSR, 0, 25, "enhancedOptions", "SW RX LOS Mon., SW TX Fault Mon, SW TX Disable, Alarm/Warning Flags", "f0 "},
    {kSR, 0, 28, "vendorSpecific_extId", "Unknown Value (0) 00", ""},
    {kSR, 0, 29, "vendorSpecific_rsvd1", "00", ""},
    {kSR, 0, 30, "vendorSpecific_id", "0 00", ""},
    {kSR, 0, 33, "distanceOM3", "0 meter", "00 "},
    // Diagnostics (A2h) of the SX module: internally calibrated.
    {kSR, 1, 0, "tempHighAlarmThresh", "+85.000 C", "55 00 "},
    {kSR, 1, 1, "tempLowAlarmThresh", " -5.000 C", "fb 00 "},
    {kSR, 1, 2, "tempHighWarnThresh", "+80.000 C", nullptr},
    {kSR, 1, 3, "tempLowWarnThresh", "+0.000 C", nullptr},
    {kSR, 1, 4, "voltageHighAlarmThresh", "3.700 Volt", "90 88 "},
    {kSR, 1, 7, "voltageLowWarnThresh", "3.000 Volt", nullptr},
    {kSR, 1, 8, "biasHighAlarmThresh", "30.000 mAmps", "3a 98 "},
    {kSR, 1, 9, "biasLowAlarmThresh", "0.200 mAmps", nullptr},
    {kSR, 1, 17, "rxPwrLowAlarmThresh", " 0.01000 mW (-20.00000 dBm)", "00 64 "},
    {kSR, 1, 25, "B1", "1.000", "01 00 "},
    {kSR, 1, 26, "B0", "0", "00 00 "},
    {kSR, 1, 31, "V1", "1.000", nullptr},
    {kSR, 1, 33, "temp", "25.500", "19 80 "},
    {kSR, 1, 34, "voltage", "3.300 Volt", "80 e8 "},
    {kSR, 1, 35, "txBias", "12.000 mAmps", "17 70 "},
    {kSR, 1, 36, "txPower", " 0.40000 mW (-3.97940 dBm)", "0f a0 "},
    {kSR, 1, 37, "rxPower", " 0.30000 mW (-5.22879 dBm)", "0b b8 "},
    {kSR, 1, 38, "optionalStatusControl", "Data Ready, ", "00 00 "},  // Data_Ready_Bar clear
    {kSR, 1, 39, "alarmStatus", "None", "00 00 "},
    {kSR, 1, 40, "warningStatus", "None", "00 00 "},
    {kSR, 1, 42, "tableSelect", "", "00 "},
    // User EEPROM (A2h 128-255).
    {kSR, 2, 0, "clei", "CLEI000001", nullptr},
    {kSR, 2, 2, "versionId", "V01", "56 30 31 20 "},
    {kSR, 2, 3, "tempAlarmPowerFlags", "Unknown temp range, ", "00 "},
    {kSR, 2, 18, "pid", "TV-SFP-GE-SX", nullptr},
    {kSR, 2, 19, "", "", ""},
    // LR: 10G, single-mode reach, externally calibrated with unit slopes.
    {kLR, 0, 4, "encoding", "64B66B", "06 "},
    {kLR, 0, 5, "bitRate", "10300 Mbps", "67 "},
    {kLR, 0, 6, "distance9uKM", "10000 meter", "0a "},
    {kLR, 0, 7, "distance9u100M", "10000 meter", "64 "},
    {kLR, 0, 15, "laserWavelength", "1310 nm", "05 1e "},
    {kLR, 0, 16, "laserWavelengthFraction", "0.05 nm", "05 "},
    {kLR, 0, 24, "diagMonType", "DOM, Ext. Cal., Rx Avg, ", "58 "},
    {kLR, 1, 34, "voltage", "3.300 Volt", nullptr},
    {kLR, 1, 35, "txBias", "12.000 mAmps", nullptr},
    // Copper 1000BASE-T without monitoring: the maker's area is in A0h.
    {kCopper, 0, 2, "connectorType", "RJ45", "22 "},
    {kCopper, 0, 10, "distanceCU", "100 meter", "64 "},
    {kCopper, 0, 15, "laserWavelength", "0 nm", "00 00 "},
    {kCopper, 0, 19, "options", "", "00 00 "},
    {kCopper, 0, 24, "diagMonType", "no DOM, ", "00 "},
    {kCopper, 0, 25, "enhancedOptions", "None", "00 "},
    {kCopper, 3, 0, "clei", "", "00 00 00 00 00 00 00 00 00 00 "},
    {kCopper, 3, 3, "tempAlarmPowerFlags", "Unknown temp range, ", "00 "},
    {kCopper, 3, 4, "minTemp", "0", "00 "},
    {kCopper, 3, 6, "", "", ""},
    {kCopper, 3, 7, "pid", "TV-SFP-GE-T", nullptr},
};

TEST(Sff8472Decoders, GoldenRecordsOfModuleKinds) {
  for (const Golden &g : kGolden) {
    // Each row builds and decodes its own image, so rows are independent and can be reordered or
    // removed freely.
    Records r = decode(image(g.kind), g.decoder);
    const xcvr_decoded_field &f = r[size_t(g.index)];
    SCOPED_TRACE(testing::Message() << "kind " << g.kind << " decoder " << g.decoder << " record " << g.index);
    EXPECT_STREQ(f.name, g.name);
    EXPECT_STREQ(f.value, g.value);
    // A null expectation has to be skipped here, since EXPECT_STREQ treats nullptr as different
    // from any string, including an empty one.
    if (g.raw) {
      EXPECT_STREQ(f.raw, g.raw);
    }
  }
}

// Each case changes one byte of a fresh SX image. The last one, 0xB0 in byte 92, has bit 6 clear
// and bits 7, 5 and 4 set: the decoder lists every flag it finds, even both calibration kinds
// together, and doesn't reject the combination.
TEST(Sff8472Decoders, IdentityCodesAndVendorSpecificLookup) {
  const struct {
    uint8_t at, value;
    int index;
    const char *text;
  } cases[] = {{0, 0x8D, 0, "T-SFP"},   {0, 0x0D, 0, "QSFP+"},  {0, 0x0B, 0, "DWDM"},  {0, 0x0C, 0, "QSFP"},
               {11, 0x80, 4, "Unknown"}, {11, 0x07, 4, "256B257B"}, {11, 0x09, 4, "Unknown"}, {11, 0x05, 4, "Sonet Scrambled"},
               {2, 0x0C, 2, "MPO"},  {92, 0xB0, 24, "no DOM, Ext. Cal., Int. Cal., Analog, "}};
  for (const auto &c : cases) {
    SimImage img = image(kSR);
    img.a0[c.at] = c.value;
    Records r = decode(img, 0);
    // The casts make the message show numbers; a uint8_t would be streamed as a character.
    EXPECT_STREQ(r[size_t(c.index)].value, c.text) << int(c.at) << "=" << int(c.value);
  }
  // 0xFF in byte 96 makes byte 97 the high byte of the code: 0x12FF names a product of the maker's table,
  // 0x7EFF none.
  SimImage img = image(kSR);
  // The trailing "ff" in record 28 is byte 96 itself, while byte 97 also appears alone in record
  // 29 as "12".
  img.a0[96] = 0xFF, img.a0[97] = 0x12;
  Records r = decode(img, 0);
  EXPECT_STREQ(r[28].value, "TV-SFP10G-D50-18 ff");
  EXPECT_STREQ(r[28].raw, "");
  EXPECT_STREQ(r[29].value, "12");
  // 0x7EFF is 32511, the number printed when the lookup finds no name.
  img.a0[97] = 0x7E;
  r = decode(img, 0);
  EXPECT_STREQ(r[28].value, "Unknown Value (32511) ff");
}

TEST(Sff8472Decoders, ExternalCalibration) {
  SimImage img = image(kLR);  // externally calibrated, unit slopes
  // Slopes are unsigned 8.8 fixed point, so 0x0200 is 2.0.
  img.a2[88] = 0x02, img.a2[89] = 0x00;  // V slope 2
  // 0x3A98 is 15000 x 100 uV = 1.5 V; the slope makes it 30000, or 3.0 V.
  img.a2[98] = 0x3A, img.a2[99] = 0x98;  // live 1.5 V
  // These 20 bytes are five four-byte floating-point coefficients. With all of them zero the
  // calibrated power is zero whatever the raw reading, and zero has no logarithm, so the text
  // takes its "<-40.00 dBm" form.
  for (int i = 56; i < 76; ++i) img.a2[i] = 0;  // Rx power coefficients all zero
  Records r = decode(img, 1);
  // Thresholds go through the same calibration as live readings: 29000 x 2 = 58000, still within
  // 16 bits. The high alarm, 37000 x 2 = 74000, is not; wrapped it would read 8464, about 0.846 V.
  EXPECT_STREQ(r[5].value, "5.800 Volt");   // 2.9 V low alarm doubled
  EXPECT_STREQ(r[34].value, "3.000 Volt");  // live 1.5 V doubled
  // 3.7 V doubled is beyond the 16-bit scale: it stays at the top of the scale instead of wrapping.
  EXPECT_STREQ(r[4].value, "6.554 Volt");  // 65535 x 100 uV
  // Only the voltage slope was changed, so the bias keeps its value.
  EXPECT_STREQ(r[35].value, "12.000 mAmps");
  EXPECT_STREQ(r[37].value, " 0.000 mW (<-40.00 dBm)");
  EXPECT_STREQ(r[16].value, " 0.000 mW (<-40.00 dBm)");
  EXPECT_STREQ(r[31].value, "2.000");
  // The same image internally calibrated: the slopes are not applied.
  img.a0[92] = 0x68;
  // Only byte 92 has changed. The doubled slope and the zeroed coefficients are still in A2h, so
  // 1.5 V and 0.3 mW show that they are ignored.
  r = decode(img, 1);
  EXPECT_STREQ(r[34].value, "1.500 Volt");
  EXPECT_STREQ(r[37].value, " 0.30000 mW (-5.22879 dBm)");
}

// The numeric decoder returns 22 on contradictory flags but still leaves the flags it has read in
// the record. Because rec starts uninitialised, the zero expected in the voltage slot also
// requires the decoder to clear the record before filling it.
TEST(Sff8472Decoders, NumericStatusFlagsAndSupervisoryChannel) {
  SimImage img = image(kSR);
  sfp_port_ctx port;
  std::memset(&port, 0, sizeof port);
  sfp_port_hw_status_rec rec;
  // Tx power high alarm with the Tx power low warning: contradictory, the first group ends the decode.
  img.a2[112] = 0x02, img.a2[116] = 0x01;
  EXPECT_EQ(sfp_xcvr_decode_sfp_status(&port, img.a2, &rec, 0), 22);
  EXPECT_EQ(rec.slot[SFP_HWS_FLAGS_TX_POWER].u, 1u);
  EXPECT_EQ(rec.slot[SFP_HWS_FLAGS_TX_POWER + 3].u, 1u);
  EXPECT_EQ(rec.slot[SFP_HWS_VCC].u, 0u);  // not reached
  // A supervisory-channel SFP reports its received power 10 dB lower.
  img.a2[112] = 0, img.a2[116] = 0;
  // 0x03E8 is 1000 x 0.1 uW = 0.1 mW, which is -10 dBm. The flag bytes had to be cleared first, or
  // the decode would stop again before reaching the readings.
  img.a2[104] = 0x03, img.a2[105] = 0xE8;  // 0.1 mW
  // The 10 dB shift is chosen by the transceiver type in the port context, not by anything in the
  // image: type 589 gives -20 dBm, and type 513 below gives -10 dBm from the same bytes.
  port.xcvr_type = 589;
  ASSERT_EQ(sfp_xcvr_decode_sfp_status(&port, img.a2, &rec, 0), 0);
  EXPECT_NEAR(rec.slot[SFP_HWS_RX_POWER].f, -20.0f, 1e-4);
  port.xcvr_type = 513;
  ASSERT_EQ(sfp_xcvr_decode_sfp_status(&port, img.a2, &rec, 0), 0);
  EXPECT_NEAR(rec.slot[SFP_HWS_RX_POWER].f, -10.0f, 1e-4);
  EXPECT_NEAR(rec.slot[SFP_HWS_VCC].f, 3.3f, 1e-4);
  EXPECT_FLOAT_EQ(rec.slot[SFP_HWS_TH_ALARM + 9].f, -5.0f);
  EXPECT_EQ(sfp_xcvr_decode_sfp_status(&port, nullptr, &rec, 0), 22);
}

// Expected text is formatted from the image's own bytes, so the test holds for whatever codes the
// simulator stored and needs no update when a descriptor changes.
TEST(Sff8472Decoders, ChecksumRecordsMatchTheStoredCodes) {
  for (Kind k : {kSR, kLR, kCopper}) {
    SimImage img = image(k);
    Records r = decode(img, 0);
    char want[8];
    std::snprintf(want, sizeof want, "%02x", img.a0[63]);
    EXPECT_STREQ(r[18].value, want);
    std::snprintf(want, sizeof want, "%02x", img.a0[95]);
    EXPECT_STREQ(r[27].value, want);
    // The CRC over 96-123 is stored least significant byte first, as the record shows it.
    char crc[16];
    // Four two-digit bytes and three spaces take 11 characters plus the terminator, which fits in
    // 16.
    std::snprintf(crc, sizeof crc, "%02x %02x %02x %02x", img.a0[124], img.a0[125], img.a0[126], img.a0[127]);
    EXPECT_STREQ(r[32].value, crc);
    EXPECT_STREQ(r[31].value, crc);
  }
}

// sfp_xcvr_get_string takes one flat image, A0h followed by A2h, hence the joined 512-byte
// buffers. A size must hold the whole field plus a terminator: 17 works for the 16-byte vendor
// name and 16 is refused with 22, as are selectors from 7 up in these cases.
TEST(Sff8472Decoders, IdentityStrings) {
  SimImage sr = image(kSR), cu = image(kCopper);
  uint8_t sr_img[512], cu_img[512];
  std::memcpy(sr_img, sr.a0, 256), std::memcpy(sr_img + 256, sr.a2, 256);
  std::memcpy(cu_img, cu.a0, 256), std::memcpy(cu_img + 256, cu.a2, 256);
  // Different CLEI texts are planted at A0h 128 in both images, so the result reveals which page
  // was read: the copper module must return its planted text and the SX module the one from A2h.
  std::memcpy(cu_img + 128, "CU-CLEI-01", 10);  // the copper module's own maker area in A0h
  std::memcpy(sr_img + 128, "A0-CLEI-01", 10);  // ignored: the monitoring module keeps it in A2h
  const struct {
    const uint8_t *img;
    uint32_t sel;
    int32_t size;
    int rc;
    const char *text;
  } cases[] = {{sr_img, 0, 17, 0, "OUTSIDE OPTICS"}, {sr_img, 1, 17, 0, "OO-SX-85"},
               {sr_img, 2, 17, 0, "SN00001"},    {sr_img, 3, 11, 0, "CLEI000001"},
               {sr_img, 4, 21, 0, "TV-SFP-GE-SX"}, {sr_img, 5, 11, 0, ""},
               {sr_img, 6, 5, 0, "V01"},         {cu_img, 3, 11, 0, "CU-CLEI-01"},
               {cu_img, 4, 64, 0, "TV-SFP-GE-T"}, {sr_img, 0, 16, 22, ""},
               {sr_img, 7, 64, 22, ""},          {sr_img, 0xFFFFFFFFu, 64, 22, ""}};
  for (const auto &c : cases) {
    // Eight marker bytes follow the size passed in, and the loop below checks that they survive in
    // accepted and rejected calls alike.
    std::vector<char> buf(size_t(c.size) + 8, '#');
    EXPECT_EQ(sfp_xcvr_get_string(c.img, c.sel, buf.data(), c.size), c.rc) << c.sel;
    EXPECT_STREQ(buf.data(), c.text) << c.sel;
    for (size_t i = size_t(c.size); i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "past the text, selector " << c.sel;
  }
  // A rejected size still leaves the text cleared.
  char t[20];
  // The product id needs 21 bytes, so 20 is one short. All 20 bytes must come back zero, not just
  // the first.
  std::memset(t, '#', sizeof t);
  EXPECT_EQ(sfp_xcvr_get_string(sr_img, 4, t, 20), 22);
  for (char ch : t) EXPECT_EQ(ch, 0);
  EXPECT_EQ(sfp_xcvr_get_string(nullptr, 0, t, 20), 22);
  EXPECT_EQ(sfp_xcvr_get_string(sr_img, 0, nullptr, 20), 22);
}

// sfp_xcvr_decode_a2_02_eeprom does two jobs: it writes the tuning state into the user EEPROM
// bytes and makes the matching records from it.
TEST(Sff8472Decoders, TunableRecords) {
  SimImage img = image(kSR);
  Records r(SFP_USER_EEPROM_RECORDS);
  std::memset(r.data(), 0, r.size() * sizeof r[0]);
  sfp_tunable_state s;
  std::memset(&s, 0, sizeof s);
  // The GHz parts are in tenths: 1234 is shown as 123.400 GHz and 75 as 7.500 GHz.
  s.first_freq_thz = 191, s.first_freq_ghz = 1234, s.last_freq_thz = 196, s.last_freq_ghz = 75, s.channel = 298;
  // u points into img, so the words written through it are what the later decode of img reads
  // back.
  uint8_t *u = img.a2 + 128;
  ASSERT_EQ(sfp_xcvr_decode_a2_02_eeprom(&s, u, r.data()), 0);
  EXPECT_EQ(u[109], 191);
  EXPECT_EQ(u[110], 0);
  // Words are stored low byte first, unlike the big-endian SFF-8472 fields: 1234 is 0x04D2, stored
  // as D2 04, and channel 298 is 0x012A, stored as 2A 01.
  EXPECT_EQ(u[111], 1234 & 0xFF);
  EXPECT_EQ(u[112], 1234 >> 8);
  EXPECT_EQ(u[118], 298 & 0xFF);
  EXPECT_EQ(u[119], 1);
  const struct {
    int index;
    const char *name, *value;
  } want[] = {{19, "laserFirstFrequencyTHz", "191 THz"},
              {20, "laserFirstFrequencyGHz", "123.400 GHz"},
              {21, "laserLastFrequencyTHz", "196 THz"},
              {22, "laserLastFrequencyGHz", "7.500 GHz"},
              {24, "wavelengthChannel", "298 2a 01"}};
  for (const auto &w : want) {
    EXPECT_STREQ(r[size_t(w.index)].name, w.name);
    EXPECT_STREQ(r[size_t(w.index)].value, w.value);
  }
  // Record 23 lies between the frequencies and the channel but isn't filled in by this call.
  EXPECT_STREQ(r[23].name, "");
  // The user-EEPROM decoder reads the same words back.
  Records ue = decode(img, 2);
  for (const auto &w : want) EXPECT_STREQ(ue[size_t(w.index)].value, w.value) << w.name;

  // No first frequency: the words are written, no records made.
  Records r2(SFP_USER_EEPROM_RECORDS);
  // A second zeroed array is used so that records from the first call can't be mistaken for new
  // ones.
  std::memset(r2.data(), 0, r2.size() * sizeof r2[0]);
  s.first_freq_thz = 0;
  ASSERT_EQ(sfp_xcvr_decode_a2_02_eeprom(&s, u, r2.data()), 0);
  // The earlier 191 is overwritten by 0, which shows the words are written even when no records
  // follow.
  EXPECT_EQ(u[109], 0);
  EXPECT_STREQ(r2[19].name, "");
  EXPECT_EQ(sfp_xcvr_decode_a2_02_eeprom(nullptr, u, r2.data()), 22);
  EXPECT_EQ(sfp_xcvr_decode_a2_02_eeprom(&s, nullptr, r2.data()), 22);
  EXPECT_EQ(sfp_xcvr_decode_a2_02_eeprom(&s, u, nullptr), 22);
}

TEST(Sff8472Decoders, StatusControlLines) {
  char t[256] = "";
  // The argument is byte 110 in the high half and byte 111 in the low half. 0xA6 has bits 7, 5, 2
  // and 1 set, giving Tx Disable, Tx Rate Select, Tx Fault and LOS; bit 0 is inverted, so clear
  // means ready.
  sfp_id_operationStatusControl_to_long_string(0xA600, t, sizeof t);  // 0x2000 is RS(1), the Tx rate select
  EXPECT_STREQ(t,
               "Tx Disable: Set\nSoft Tx Disable: Clear\nTx Rate Select: Set\nRx Rate Select: Clear\n"
               "Soft Rx Rate Select: Clear\nTx Fault: Set\nLOS: Set\nData Ready: Set\n");  // Data_Ready_Bar clear
  char small[20] = "";
  sfp_id_operationStatusControl_to_long_string(0xFF00, small, sizeof small);
  // Text that doesn't fit is cut, not refused: the first line takes 16 characters, three more fit,
  // and the twentieth byte is the terminator.
  EXPECT_STREQ(small, "Tx Disable: Set\nSof");
}

// ---- Show text ----
class SfpShowText : public testing::Test {
 protected:
  // Which spaces a module shows follows from its classification, which needs the supported flags.
  static void SetUpTestSuite() { sfp_xcvr_lib_init(); }
  void SetUp() override { std::memset(&port_, 0, sizeof port_); }
  // Splits the two pages into the three buffers of the port context. It copies, so an image has to
  // be patched before this call for the change to show.
  void use(const SimImage &img) {
    port_.port = 3;
    std::memcpy(port_.a0, img.a0, 256);
    std::memcpy(port_.a2_lower, img.a2, 128);
    std::memcpy(port_.a2_upper, img.a2 + 128, 128);
  }
  // Returns the builder's code and hands back the text. The 16 markers past size catch overruns,
  // and strnlen keeps the read inside the buffer if no terminator was written.
  int run(uint32_t size, std::string *text) {
    std::vector<char> buf(size + 16, '#');
    int rc = sfp_drv_sfp_get_eeprom_str(&port_, buf.data(), size);
    for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the text at " << i;
    *text = std::string(buf.data(), strnlen(buf.data(), size));
    return rc;
  }
  // Each search starts where the previous match ended, so labels must appear in order without
  // overlapping; text between them is ignored. Two lines that must be adjacent are therefore given
  // as one label.
  static void in_order(const std::string &text, const std::vector<std::string> &labels) {
    size_t at = 0;
    for (const std::string &l : labels) {
      size_t p = text.find(l, at);
      ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "\n" << text;
      at = p + l.size();
    }
  }
  sfp_port_ctx port_;
};

TEST_F(SfpShowText, MonitoredModuleLineOrder) {
  use(image(kSR));
  std::string t;
  ASSERT_EQ(run(9000, &t), 0);
  // Dump addresses run on through both pages: A2h starts at 0x0100 and its upper half at 0x0180.
  in_order(t, {"\nSFP EEPROM  port: 3", "\n\tXcvr Type: SFP", "\n\tXcvr Code: ", "\n\tEncoding: 8B10B",
               "\n\tBit Rate: 1300 Mbps", "\n\tLink Reach 50u fiber: 550 meter", "\n\tVendor Name: OUTSIDE OPTICS\n\tVendor OUI: 00.17.6a", "\n\tVendor Part Number: OO-SX-85 (rev.: A1)",
               "\n\tLaser wavelength: 850 nm (fraction: 0.00 nm)",
               "\n\tOptional SFP Signal: Tx_Disable, Tx_Fault, LOS ", "\n\tVendor Serial Number: SN00001",
               "\n\tDate Code (yy/mm/dd): 26/01/01  lot code: 00", "\n\tDiagnostic Monitoring: DOM, Int. Cal., Rx Avg, ",
               "\n\tEnhanced Options: SW RX LOS Mon.", "\n\nMSA Data\n0x0000: 03 04 07 ",
               "\n\tThresholds:                    Alarm High         Warning High          Warning Low            "
               "Alarm Low",
               "\n\t      Temperature: ", "\n\t          Voltage: ", "\n\t             Bias: ",
               "\n\t   Transmit Power: ", "\n\t    Receive Power: ", "\n\tTemperature: 25.500",
               "\n\tVoltage: 3.300 Volt", "\n\tTx Bias: 12.000 mAmps", "\n\tTx Power: ", "\n\tRx Power: ",
               "\n\tOper. Status/Control: ", "\nEEPROM Memory (A2 lower)\n0x0100: 55 00 fb 00 ",
               "\n\tCLEI Code: CLEI000001", "\n\tPart Number: ", "\n\tTemp/Alarm/Power Flags: ",
               "\n\tMinimum Temperature: ", "\n\tMaximum Temperature: ", "\n\tCalibration Constants: ",
               "\n\tProduct Id: TV-SFP-GE-SX", "\nEEPROM Memory (A2 upper)\n0x0180: "});
  EXPECT_EQ(t.back(), '\n');
  EXPECT_EQ(t.find("Calibration Parameters"), std::string::npos);  // internally calibrated
  EXPECT_EQ(t.find("Digital Monitoring not supported"), std::string::npos);
  // The SX module has zero single-mode lengths, and a zero reach gets no line.
  EXPECT_EQ(t.find("Link Reach 9u fiber"), std::string::npos);
}

TEST_F(SfpShowText, ExternallyCalibratedModuleShowsItsCoefficients) {
  use(image(kLR));
  std::string t;
  ASSERT_EQ(run(9000, &t), 0);
  // The coefficient block is expected between the MSA dump and the thresholds, with the unit
  // slopes shown as 1.000.
  in_order(t, {"\n\tLink Reach 9u fiber (Km): 10000 meter", "\n\tLink Reach 9u fiber (100m): 10000 meter",
               "\n\nMSA Data\n", "\n\tCalibration Parameters", "\n\t  R4: ", "\n\t  B1:      1.000  B0:          0",
               "\n\t  P1: ", "\n\t  T1: ", "\n\t  V1: ", "\n\tThresholds:"});
}

TEST_F(SfpShowText, ModuleWithoutMonitoringShowsItsMakerArea) {
  SimImage img = image(kCopper);
  std::memcpy(img.a0 + 128, "CU-CLEI-01", 10);
  use(img);
  std::string t;
  ASSERT_EQ(run(9000, &t), 0);
  // The temperature labels are shorter here ("Minimum Temp.:") than for a monitored module. The
  // dump starts at 0x0080 with 43 55 2d, the "CU-" of the planted code.
  in_order(t, {"\nSFP EEPROM  port: 3", "\n\tXcvr Type: SFP", "\n\nMSA Data\n",
               "\n\nDigital Monitoring not supported", "\n\tCLEI Code: CU-CLEI-01", "\n\tPart Number: ",
               "\n\tTemp/Alarm/Power Flags: Unknown temp range, ", "\n\tMinimum Temp.: 0", "\n\tMaximum Temp.: 0",
               "\n\tProduct Id: TV-SFP-GE-T", "\nEEPROM Memory (A0)\n0x0080: 43 55 2d "});
  EXPECT_EQ(t.find("Thresholds"), std::string::npos);
}

// The show text is all or nothing: a buffer that is too small gets -1 and stays untouched, without
// even a terminator, so callers mustn't read it after a failure.
TEST_F(SfpShowText, OverflowCopiesNothing) {
  use(image(kSR));
  std::string full;
  ASSERT_EQ(run(9000, &full), 0);
  // The last size equals the text length and still fails, because the terminator needs one byte
  // more; the call after the loop succeeds with exactly that byte added.
  for (uint32_t size : {0u, 1u, 20u, 21u, 50u, 1000u, uint32_t(full.size())}) {
    std::vector<char> buf(size + 16, '#');
    // The builder is called directly because run() checks only the bytes past size, and here the
    // bytes inside it must be unchanged too.
    EXPECT_EQ(sfp_drv_sfp_get_eeprom_str(&port_, buf.data(), size), -1) << size;
    for (char c : buf) ASSERT_EQ(c, '#') << "size " << size;
  }
  std::string t;
  EXPECT_EQ(run(uint32_t(full.size()) + 1, &t), 0);
  EXPECT_EQ(t, full);
}

}  // namespace
