// The SFF-8636 memory map (QSFP+, QSFP28), named once for the drivers, the decoders and the module simulator.
// Offsets are the map's own byte numbers: 0-127 the lower page, 128-255 the selected upper page. Masks are the
// bits within their byte. Multi-byte fields give their first byte; lane fields the first lane's.
#pragma once

#include <cstdint>

#include "xcvr/sff8024_codes.h"

namespace xcvr::sff8636 {

inline constexpr uint32_t kPageSize = 128;
inline constexpr uint8_t kUpperFirst = 128;

// Upper pages.
inline constexpr uint8_t kPage00 = 0x00;  // serial identity
inline constexpr uint8_t kPage01 = 0x01;  // application select table
inline constexpr uint8_t kPage02 = 0x02;  // user EEPROM (the maker's identity on qualified modules)
inline constexpr uint8_t kPage03 = 0x03;  // thresholds and channel controls
inline constexpr uint8_t kPage20 = 0x20;  // extended monitoring
inline constexpr uint8_t kPage21 = 0x21;

// ---- Lower page ----
inline constexpr uint8_t kIdentifier = 0;
inline constexpr uint8_t kRevisionCompliance = 1;
inline constexpr uint8_t kStatus = 2;
inline constexpr uint8_t kStatusDataNotReady = 0x01;
inline constexpr uint8_t kStatusIntL = 0x02;
inline constexpr uint8_t kStatusFlatMem = 0x04;
// Latched interrupt flags (clear on read).
inline constexpr uint8_t kLosFlags = 3;       // Rx LOS bits 3-0, Tx LOS bits 7-4
inline constexpr uint8_t kFaultFlags = 4;     // Tx fault bits 3-0, Tx adaptive EQ fault bits 7-4
inline constexpr uint8_t kLolFlags = 5;       // Rx CDR LOL bits 3-0, Tx CDR LOL bits 7-4
inline constexpr uint8_t kTempFlags = 6;      // high/low alarm, high/low warning in bits 7-4
inline constexpr uint8_t kInitCompleteFlag = 0x01;  // byte 6 bit 0
inline constexpr uint8_t kVccFlags = 7;
inline constexpr uint8_t kRxPowerFlags = 9;   // 9-10, two lanes a byte
inline constexpr uint8_t kTxBiasFlags = 11;   // 11-12
inline constexpr uint8_t kTxPowerFlags = 13;  // 13-14
inline constexpr uint8_t kFlagsLast = 21;
// Monitors.
inline constexpr uint8_t kTemperature = 22;   // signed, 1/256 degC
inline constexpr uint8_t kSupplyVoltage = 26; // 100 uV
inline constexpr uint8_t kRxPower = 34;       // 4 words, 0.1 uW
inline constexpr uint8_t kTxBias = 42;        // 4 words, 2 uA
inline constexpr uint8_t kTxPower = 50;       // 4 words, 0.1 uW
// Controls.
inline constexpr uint8_t kTxDisable = 86;     // bits 3-0
inline constexpr uint8_t kRxRateSelect = 87;
inline constexpr uint8_t kTxRateSelect = 88;
inline constexpr uint8_t kRxAppSelect = 89;   // 89-92, lane 4 first
inline constexpr uint8_t kPowerControl = 93;
inline constexpr uint8_t kPowerOverride = 0x01;
inline constexpr uint8_t kPowerSet = 0x02;
inline constexpr uint8_t kHighPowerClassEnable = 0x04;  // classes 5-7
inline constexpr uint8_t kClass8Enable = 0x08;
inline constexpr uint8_t kTxAppSelect = 94;   // 94-97, lane 4 first
inline constexpr uint8_t kCdrControl = 98;    // Rx bits 3-0, Tx bits 7-4
inline constexpr uint8_t kLosMask = 100;
inline constexpr uint8_t kFaultMask = 101;
inline constexpr uint8_t kLolMask = 102;
inline constexpr uint8_t kTempMask = 103;
inline constexpr uint8_t kVccMask = 104;
inline constexpr uint8_t kPropDelay = 108;    // word
inline constexpr uint8_t kDeviceProperties = 110;  // low-power ceiling bits 7-4, minimum voltage bits 2-0
inline constexpr uint8_t kMinVoltageMask = 0x07;   // 000b 3.3 V, 001b 2.5 V, 010b 1.8 V
inline constexpr uint8_t kPasswordChange = 119;
inline constexpr uint8_t kPasswordEntry = 123;
inline constexpr uint8_t kPageSelect = 127;

// ---- Upper page 00h ----
inline constexpr uint8_t kUpperIdentifier = 128;
inline constexpr uint8_t kExtIdentifier = 129;
inline constexpr uint8_t kExtIdPowerClass1to4 = 0xC0;
inline constexpr uint8_t kExtIdClei = 0x10;
inline constexpr uint8_t kExtIdCdrTx = 0x08;
inline constexpr uint8_t kExtIdCdrRx = 0x04;
inline constexpr uint8_t kExtIdPowerClass5to7 = 0x03;
inline constexpr uint8_t kConnector = 130;
inline constexpr uint8_t kSpecCompliance = 131;   // 131-138
inline constexpr uint8_t kComplianceExtended = 0x80;  // byte 131 bit 7: see byte 192
inline constexpr uint8_t kSonetCompliance = 132;
inline constexpr uint8_t kSasCompliance = 133;
inline constexpr uint8_t kGigEthCompliance = 134;
inline constexpr uint8_t kFcLinkLength = 135;
inline constexpr uint8_t kFcTxTech = 136;
inline constexpr uint8_t kFcMedia = 137;
inline constexpr uint8_t kFcSpeed = 138;
inline constexpr uint8_t kEncoding = 139;
inline constexpr uint8_t kBrNominal = 140;        // units of 100 Mb/s
inline constexpr uint8_t kBrSeeBaudRate = 0xFF;   // above 25.4 Gb/s: byte 222 holds the rate
inline constexpr uint8_t kExtRateSelect = 141;
inline constexpr uint8_t kLengthSmf = 142;        // km
inline constexpr uint8_t kLengthOm3 = 143;        // 2 m
inline constexpr uint8_t kLengthOm2 = 144;        // m
inline constexpr uint8_t kLengthOm1 = 145;        // m
inline constexpr uint8_t kLengthCopper = 146;     // m (OM4 in 2 m units on optical modules)
inline constexpr uint8_t kLengthOm4 = 146;        // 2 m; the same byte as kLengthCopper
inline constexpr uint8_t kDeviceTech = 147;
inline constexpr uint8_t kDevTechTransmitterMask = 0xF0;
inline constexpr uint8_t kDevTechCooled = 0x04;
inline constexpr uint8_t kDevTechCopperFirst = 0xA0;  // bits 7-4 from 1010b: copper cables
// 1000b (other/none) and 1001b (1490 nm DFB) are transmitters too: only 1010b-1111b name a copper cable.
constexpr bool copper_cable_tech(uint8_t dev_tech) {
  return (dev_tech & kDevTechTransmitterMask) >= kDevTechCopperFirst;
}
inline constexpr uint8_t kVendorName = 148;       // 16 bytes
inline constexpr uint8_t kVendorNameLen = 16;
inline constexpr uint8_t kExtModuleCodes = 164;
inline constexpr uint8_t kVendorOui = 165;        // 3 bytes
inline constexpr uint8_t kVendorPn = 168;         // 16 bytes
inline constexpr uint8_t kVendorPnLen = 16;
inline constexpr uint8_t kVendorRev = 184;        // 2 bytes
inline constexpr uint8_t kWavelength = 186;       // 0.05 nm (copper: attenuation)
inline constexpr uint8_t kWavelengthTol = 188;
// Copper cables (see kDevTechCopperFirst): attenuation in dB at 2.5, 5.0, 7.0 and 12.9 GHz in place of the above.
inline constexpr uint8_t kAtten2g5 = 186, kAtten5g = 187, kAtten7g = 188, kAtten12g9 = 189;
inline constexpr uint8_t kMaxCaseTemp = 190;
inline constexpr uint8_t kCcBase = 191;           // sum of 128-190
inline constexpr uint8_t kExtCompliance = 192;    // SFF-8024 extended compliance code
inline constexpr uint8_t kOptions = 193;          // 193-195
inline constexpr uint8_t kOptLpModeConfigurable = 0x40;  // byte 193: LPMode/TxDis input configurable
inline constexpr uint8_t kOptIntLConfigurable = 0x20;    // IntL/RxLOSL output configurable
inline constexpr uint8_t kOptTxEqFreeze = 0x10;
inline constexpr uint8_t kOptTxEqFixed = 0x04;
inline constexpr uint8_t kOptRxEmphasisFixed = 0x02;
inline constexpr uint8_t kOptRxAmplitudeFixed = 0x01;
inline constexpr uint8_t kOptTxEqAutoAdaptive = 0x08;
inline constexpr uint8_t kOptions2 = 194;
inline constexpr uint8_t kOptTxCdrControl = 0x80;
inline constexpr uint8_t kOptRxCdrControl = 0x40;
inline constexpr uint8_t kOptTxCdrLolFlag = 0x20;
inline constexpr uint8_t kOptRxCdrLolFlag = 0x10;
inline constexpr uint8_t kOptRxSquelchDisable = 0x08;
inline constexpr uint8_t kOptRxOutputDisable = 0x04;
inline constexpr uint8_t kOptTxSquelchDisable = 0x02;
inline constexpr uint8_t kOptTxSquelch = 0x01;
inline constexpr uint8_t kOptions3 = 195;
inline constexpr uint8_t kOptPage02 = 0x80;
inline constexpr uint8_t kOptPage01 = 0x40;
inline constexpr uint8_t kOptRateSelect = 0x20;
inline constexpr uint8_t kOptTxDisable = 0x10;
inline constexpr uint8_t kOptTxFault = 0x08;
inline constexpr uint8_t kOptTxSquelchPave = 0x04;  // Tx squelch reduces Pave (set) or OMA (clear)
inline constexpr uint8_t kOptTxLos = 0x02;
inline constexpr uint8_t kOptPages20h21h = 0x01;
inline constexpr uint8_t kVendorSn = 196;         // 16 bytes
inline constexpr uint8_t kVendorSnLen = 16;
inline constexpr uint8_t kDateCode = 212;         // 8 bytes
inline constexpr uint8_t kDateCodeLen = 8;
inline constexpr uint8_t kDiagMonitoring = 220;
inline constexpr uint8_t kDiagRxPowerAverage = 0x08;
inline constexpr uint8_t kDiagTxPower = 0x04;
inline constexpr uint8_t kEnhancedOptions = 221;
inline constexpr uint8_t kEnhInitComplete = 0x10;
inline constexpr uint8_t kBaudRateNominal = 222;  // 250 Mb/s
inline constexpr uint8_t kCcExt = 223;            // sum of 192-222
inline constexpr uint8_t kVendorSpecific = 224;   // 224-255

// The spans the two check codes cover.
inline constexpr uint8_t kCcBaseFirst = 128, kCcBaseLen = 63;
inline constexpr uint8_t kCcExtFirst = 192, kCcExtLen = 31;

// ---- Upper page 03h: thresholds (high alarm, low alarm, high warning, low warning; words) ----
inline constexpr uint8_t kThTemperature = 128;
inline constexpr uint8_t kThVcc = 144;
inline constexpr uint8_t kThRxPower = 176;
inline constexpr uint8_t kThTxBias = 184;
inline constexpr uint8_t kThTxPower = 192;
inline constexpr uint8_t kThWords = 4;
inline constexpr uint8_t kTxEqControl = 234;      // 234-235, two lanes a byte
inline constexpr uint8_t kRxEmphasisControl = 236; // 236-237
inline constexpr uint8_t kRxAmplitudeControl = 238; // 238-239
inline constexpr uint8_t kSquelchDisable = 240;   // Rx bits 7-4, Tx bits 3-0
inline constexpr uint8_t kRxOutputDisable = 241;  // Rx bits 7-4
inline constexpr uint8_t kChannelMasks = 242;

}  // namespace xcvr::sff8636
