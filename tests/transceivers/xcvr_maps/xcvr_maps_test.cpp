// The named memory maps, walked against the published layouts for a sample of fields; a wrong constant here
// would be wrong in the drivers, the decoders and the module simulators at once. The expected numbers are
// copied from the standards' tables, not from the headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostos/sim/module/module.h"
#include "hostos/sim/module/module_cmis.h"
#include "hostos/sim/module/module_sff8472.h"
#include "xcvr/cmis_map.h"
#include "xcvr/sff8472_map.h"
#include "xcvr/sff8636_map.h"

namespace {

// The rows are filled from braces, which refuse a narrowing conversion: a map constant that is
// negative or too wide for an unsigned stops the build instead of wrapping to a number that might
// match.
struct Row {
  const char *field;
  unsigned named;
  unsigned published;
};

// Uses EXPECT, so one wrong constant does not hide the rows after it. A failure is reported at the
// line inside this loop, whichever table it came from, so the map and field texts are what lead
// back to the row.
void walk(const char *map, std::initializer_list<Row> rows) {
  for (const Row &r : rows) EXPECT_EQ(r.named, r.published) << map << ": " << r.field;
}

namespace m8636 = xcvr::sff8636;
namespace m8472 = xcvr::sff8472;
namespace mcmis = xcvr::cmis;

// The table mixes byte offsets with bit masks, and offsets from 128 up depend on the selected
// page. The same number may therefore appear twice without a clash: 192 is the extended compliance
// byte and, on page 03h, also the start of the Tx power thresholds.
TEST(XcvrMaps, Sff8636FieldsSitWhereThePublishedLayoutPutsThem) {
  walk("SFF-8636",
       {{"status", m8636::kStatus, 2},
        {"flat memory bit", m8636::kStatusFlatMem, 0x04},
        {"data not ready bit", m8636::kStatusDataNotReady, 0x01},
        {"Rx LOS flags", m8636::kLosFlags, 3},
        {"temperature monitor", m8636::kTemperature, 22},
        {"supply voltage monitor", m8636::kSupplyVoltage, 26},
        {"Rx power lane 1", m8636::kRxPower, 34},
        {"Tx bias lane 1", m8636::kTxBias, 42},
        {"Tx power lane 1", m8636::kTxPower, 50},
        {"Tx disable", m8636::kTxDisable, 86},
        {"power control", m8636::kPowerControl, 93},
        {"high power class enable", m8636::kHighPowerClassEnable, 0x04},
        {"page select", m8636::kPageSelect, 127},
        {"extended identifier", m8636::kExtIdentifier, 129},
        {"connector", m8636::kConnector, 130},
        {"device technology", m8636::kDeviceTech, 147},
        {"vendor name", m8636::kVendorName, 148},
        {"vendor OUI", m8636::kVendorOui, 165},
        {"vendor part number", m8636::kVendorPn, 168},
        {"wavelength", m8636::kWavelength, 186},
        {"CC_BASE", m8636::kCcBase, 191},
        {"extended compliance", m8636::kExtCompliance, 192},
        {"Tx input EQ programmable", m8636::kOptTxEqFixed, 0x04},
        {"Rx squelch disable implemented", m8636::kOptRxSquelchDisable, 0x08},
        {"Tx disable implemented", m8636::kOptTxDisable, 0x10},
        {"vendor serial number", m8636::kVendorSn, 196},
        {"date code", m8636::kDateCode, 212},
        {"diagnostic monitoring type", m8636::kDiagMonitoring, 220},
        {"CC_EXT", m8636::kCcExt, 223},
        {"page 03h temperature thresholds", m8636::kThTemperature, 128},
        {"page 03h Rx power thresholds", m8636::kThRxPower, 176},
        {"page 03h Tx power thresholds", m8636::kThTxPower, 192},
        {"page 03h Tx EQ control", m8636::kTxEqControl, 234},
        {"page 03h squelch disable", m8636::kSquelchDisable, 240}});
}

// An SFP has two separate 256-byte spaces, A0h and A2h, and an offset means nothing without its
// space. CC_EXT and CC_DMI are both 95, the first in A0h and the second in A2h, so merging them as
// duplicates would be wrong.
TEST(XcvrMaps, Sff8472FieldsSitWhereThePublishedLayoutPutsThem) {
  walk("SFF-8472",
       {{"connector", m8472::kConnector, 2},
        {"transceiver codes", m8472::kCompliance, 3},
        {"encoding", m8472::kEncoding, 11},
        {"length SMF km", m8472::kLengthSmfKm, 14},
        {"vendor name", m8472::kVendorName, 20},
        {"vendor OUI", m8472::kVendorOui, 37},
        {"vendor part number", m8472::kVendorPn, 40},
        {"wavelength", m8472::kWavelength, 60},
        {"CC_BASE", m8472::kCcBase, 63},
        {"Tx disable implemented", m8472::kOptTxDisable, 0x10},
        {"vendor serial number", m8472::kVendorSn, 68},
        {"date code", m8472::kDateCode, 84},
        {"diagnostic monitoring type", m8472::kDiagMonitoring, 92},
        {"externally calibrated", m8472::kDiagExternalCal, 0x10},
        {"CC_EXT", m8472::kCcExt, 95},
        {"A2h Rx power thresholds", m8472::kThRxPower, 32},
        {"A2h Tx bias slope", m8472::kCalTxBiasSlope, 76},
        {"A2h CC_DMI", m8472::kCcDmi, 95},
        {"A2h temperature", m8472::kTemperature, 96},
        {"A2h Rx power", m8472::kRxPower, 104},
        {"A2h status/control", m8472::kStatusControl, 110},
        {"soft Tx disable", m8472::kStSoftTxDisable, 0x40},
        {"data not ready", m8472::kStDataNotReady, 0x01},
        {"A2h table select", m8472::kTableSelect, 127}});
}

// The option and flag masks the SFP library tests bits with.
TEST(XcvrMaps, Sff8472MasksAreThePublishedBits) {
  // The alarm flags are masks over a 16-bit word with byte 112 as its high half: bit 7 of byte 112
  // is bit 15, 0x8000, while bit 7 of byte 113 is 0x0080. A reader must join the two bytes in that
  // order before testing. Four rows are offsets and not masks: 6, which counts bytes inside one
  // threshold group, 56, 118 and none of the flags, so they cannot be tested with a bitwise and.
  walk("SFF-8472",
       {{"tunable transmitter", m8472::kOptTunable, 0x40},
        {"LOS inverted", m8472::kOptRxLosInverted, 0x04},
        {"legacy diagnostics", m8472::kDiagLegacy, 0x80},
        {"alarm/warning flags implemented", m8472::kEnhAlarmWarningFlags, 0x80},
        {"soft TX_DISABLE implemented", m8472::kEnhSoftTxDisable, 0x40},
        {"soft TX_FAULT implemented", m8472::kEnhSoftTxFault, 0x20},
        {"soft RX_LOS implemented", m8472::kEnhSoftRxLos, 0x10},
        {"soft RATE_SELECT implemented", m8472::kEnhSoftRateSelect, 0x08},
        {"application select implemented", m8472::kEnhAppSelect, 0x04},
        {"soft rate select control implemented", m8472::kEnhSoftRateSelectCtl, 0x02},
        {"low warning within a threshold group", m8472::kThLowWarning, 6},
        {"Rx_PWR(4) calibration", m8472::kCalRxPower4, 56},
        {"temperature high alarm flag (byte 112 bit 7)", m8472::kFlagTempHigh, 0x8000},
        {"Vcc low alarm flag (byte 112 bit 4)", m8472::kFlagVccLow, 0x1000},
        {"Tx bias high alarm flag (byte 112 bit 3)", m8472::kFlagTxBiasHigh, 0x0800},
        {"Tx power low alarm flag (byte 112 bit 0)", m8472::kFlagTxPowerLow, 0x0100},
        {"Rx power high alarm flag (byte 113 bit 7)", m8472::kFlagRxPowerHigh, 0x0080},
        {"Rx power low alarm flag (byte 113 bit 6)", m8472::kFlagRxPowerLow, 0x0040},
        {"extended status/control", m8472::kExtStatusControl, 118},
        {"power level select", m8472::kExtPowerLevelSelect, 0x01},
        {"soft RS(1) select", m8472::kExtSoftRs1Select, 0x08}});
}

// Offsets repeat across pages here too: 128 is the data-path state on page 11h and also the CDB
// command. The module state mask 0x0E leaves bit 0 out, so the state has to be shifted down by one
// after masking; a byte of 0x06 means state 3.
TEST(XcvrMaps, CmisFieldsSitWhereThePublishedLayoutPutsThem) {
  walk("CMIS",
       {{"module state", mcmis::kModuleState, 3},
        {"module state bits", mcmis::kModuleStateMask, 0x0E},
        {"CDB complete flag", mcmis::kCdbComplete, 0x40},
        {"temperature monitor", mcmis::kTemperature, 14},
        {"low power request", mcmis::kLowPwr, 0x40},
        {"media type", mcmis::kMediaType, 85},
        {"first application", mcmis::kAppAdvert, 86},
        {"bank select", mcmis::kBankSelect, 126},
        {"vendor name", mcmis::kVendorName, 129},
        {"vendor part number", mcmis::kVendorPn, 148},
        {"vendor serial number", mcmis::kVendorSn, 166},
        {"date code", mcmis::kDateCode, 182},
        {"CLEI", mcmis::kClei, 190},
        {"connector", mcmis::kConnector, 203},
        {"page 01h wavelength", mcmis::kWavelength, 138},
        {"page 02h Tx power thresholds", mcmis::kThTxPower, 176},
        {"page 10h apply data-path init", mcmis::kApplyDpInit, 143},
        {"page 11h data-path state", mcmis::kDataPathState, 128},
        {"page 11h config status", mcmis::kConfigStatus, 202},
        {"CDB command", mcmis::kCdbCommand, 128},
        {"CDB payload", mcmis::kCdbLpl, 136}});
  // These are code values, not offsets. The simulator test below meets three of them again in the
  // images: 0x03 as the SFP identifier, 0x07 as the connector and 0x03 as the extended compliance
  // code.
  walk("SFF-8024", {{"QSFP28", xcvr::sff8024::kIdQsfp28, 0x11},
                    {"QSFP-DD", xcvr::sff8024::kIdQsfpDd, 0x18},
                    {"SFP", xcvr::sff8024::kIdSfp, 0x03},
                    {"LC", xcvr::sff8024::kConnLc, 0x07},
                    {"100GBASE-LR4", xcvr::sff8024::kExt100gbaseLr4, 0x03}});
}

// The check codes cover the bytes right before them, and the text fields fit between their neighbours.
TEST(XcvrMaps, SpansAreConsistent) {
  // Equality is needed here, not an upper bound: the sum runs over first up to first + length,
  // exclusive, and the check byte comes next. With CC_BASE at 191, a length one too large would
  // add the check byte into its own sum, and one too small would leave a byte uncovered.
  EXPECT_EQ(m8636::kCcBaseFirst + m8636::kCcBaseLen, m8636::kCcBase);
  EXPECT_EQ(m8636::kCcExtFirst + m8636::kCcExtLen, m8636::kCcExt);
  EXPECT_EQ(m8472::kCcBaseFirst + m8472::kCcBaseLen, m8472::kCcBase);
  EXPECT_EQ(m8472::kCcExtFirst + m8472::kCcExtLen, m8472::kCcExt);
  // Only an overlap is wrong for text fields, so a gap before the neighbour is accepted. A 16-byte
  // name at 148 ends at 163, and the next field may start at 164.
  EXPECT_LE(m8636::kVendorName + m8636::kVendorNameLen, m8636::kExtModuleCodes);
  EXPECT_LE(m8636::kVendorPn + m8636::kVendorPnLen, m8636::kVendorRev);
  EXPECT_LE(m8636::kVendorSn + m8636::kVendorSnLen, m8636::kDateCode);
  EXPECT_LE(m8472::kVendorName + m8472::kVendorNameLen, m8472::kExtCompliance);
  EXPECT_LE(m8472::kVendorPn + m8472::kVendorPnLen, m8472::kVendorRev);
  EXPECT_LE(mcmis::kVendorName + mcmis::kVendorNameLen, mcmis::kVendorOui);
  EXPECT_LE(mcmis::kVendorSn + mcmis::kVendorSnLen, mcmis::kDateCode);
  // The whole array of application entries has to end before the password entry. With 4-byte
  // entries from 86, entry i starts at 86 + 4 * i, so raising the count moves the end by four
  // bytes each time.
  EXPECT_LE(mcmis::kAppAdvert + mcmis::kAppCount * mcmis::kAppAdvertLen, mcmis::kPasswordEntry);
}

// Cuts the space padding of a fixed-width field. For a field of nothing but spaces
// find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty. NUL bytes are
// kept, so a field padded with NULs instead of spaces fails the comparison.
std::string text(const uint8_t *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The simulators write their images through the same names; reading them back at the published offsets
// shows both agree.
TEST(XcvrMaps, SimulatorImagesReadBackAtThePublishedOffsets) {
  hostos_sff8636_desc q;
  hostos_sff8636_desc_default(&q);
  uint8_t img[HOSTOS_MODULE_IMAGE_SIZE];
  hostos_sff8636_build(&q, img);
  // The offsets are literals on purpose: going through the map constants would let a wrong
  // constant cancel out between the writer and this reader.
  EXPECT_EQ(text(img + 148, 16), "ACME OPTICS");
  EXPECT_EQ(text(img + 168, 16), "AQ28-LR4-10");
  EXPECT_EQ(img[192], 0x03);
  EXPECT_EQ(img[130], 0x07);

  hostos_sff8472_desc s;
  hostos_sff8472_desc_default(&s);
  uint8_t a0[256], a2[256];
  hostos_sff8472_build(&s, a0, a2);
  EXPECT_EQ(a0[0], 0x03);
  EXPECT_EQ(text(a0 + 20, 16), s.vendor_name);
  EXPECT_EQ(text(a0 + 40, 16), s.part_number);
  // The temperature is a signed 16-bit count of 1/256 degree, high byte first: 25.5 * 256 = 6528 =
  // 0x1980, so byte 96 holds 0x19.
  EXPECT_EQ(a2[96], 0x19);  // 25.5 C

  hostos_cmis_desc c;
  hostos_cmis_desc_default(&c);
  hostos_cmis_module *cm = hostos_cmis_new(&c);
  ASSERT_NE(cm, nullptr);
  uint8_t name[16], app[4];
  // Both reads must succeed before the comparisons, because the two buffers start uninitialised.
  ASSERT_EQ(hostos_module_peek(hostos_cmis_memory(cm), 0, 129, 16, name), 0);
  ASSERT_EQ(hostos_module_peek(hostos_cmis_memory(cm), 0, 86, 4, app), 0);
  EXPECT_EQ(text(name, 16), c.vendor_name);
  // An application entry opens with the host interface code, followed by the media interface code.
  EXPECT_EQ(app[0], 17);  // 400GAUI-8 C2M
  EXPECT_EQ(app[1], 29);  // 400GBASE-FR4
  hostos_cmis_free(cm);
}

}  // namespace
