// The CMIS memory map (QSFP-DD, OSFP and CMIS QSFP), named once for the drivers, the decoders and the module
// simulator. Offsets are the map's own byte numbers: 0-127 the lower page, 128-255 the selected upper page
// (bank and page). Multi-byte fields give their first byte; lane fields the first lane's.
#pragma once

#include <cstdint>

#include "xcvr/sff8024_codes.h"

namespace xcvr::cmis {

// Upper pages.
inline constexpr uint8_t kPage00 = 0x00;  // administrative identity
inline constexpr uint8_t kPage01 = 0x01;  // advertising
inline constexpr uint8_t kPage02 = 0x02;  // thresholds
inline constexpr uint8_t kPage03 = 0x03;  // user EEPROM (the maker's identity on qualified modules)
inline constexpr uint8_t kPage10 = 0x10;  // lane control
inline constexpr uint8_t kPage11 = 0x11;  // lane status
inline constexpr uint8_t kPageCdb = 0x9F;
inline constexpr uint8_t kPageEplFirst = 0xA0, kPageEplLast = 0xAF;

// ---- Lower page ----
inline constexpr uint8_t kIdentifier = 0;
inline constexpr uint8_t kRevision = 1;
inline constexpr uint8_t kCharacteristics = 2;
inline constexpr uint8_t kFlatMem = 0x80;
inline constexpr uint8_t kCleiPresent = 0x40;  // revision 3
inline constexpr uint8_t kModuleState = 3;     // bits 3-1
inline constexpr uint8_t kModuleStateMask = 0x0E;
inline constexpr uint8_t kModuleStateShift = 1;
inline constexpr uint8_t kStateLowPwr = 1, kStatePwrUp = 2, kStateReady = 3, kStatePwrDn = 4, kStateFault = 5;
inline constexpr uint8_t kModuleFlags = 8;     // 8-11, latched
inline constexpr uint8_t kTempVccFlags = 9;    // temperature flags bits 3-0, Vcc flags bits 7-4
inline constexpr uint8_t kModuleMonitors = 14; // 14-25: temperature, Vcc, aux 1-3, custom
inline constexpr uint8_t kCdbComplete = 0x40;  // byte 8
inline constexpr uint8_t kTemperature = 14;    // signed, 1/256 degC
inline constexpr uint8_t kSupplyVoltage = 16;  // 100 uV
inline constexpr uint8_t kGlobalControls = 26;
inline constexpr uint8_t kLowPwr = 0x40;       // byte 26 bit 6
inline constexpr uint8_t kForceLowPwr = 0x10;  // byte 26 bit 4
inline constexpr uint8_t kSoftwareReset = 0x08;
inline constexpr uint8_t kCdbStatus = 37;
inline constexpr uint8_t kMediaType = 85;
// Media type codes (byte 85) and the passive copper media interface codes the application table carries.
inline constexpr uint8_t kMediaMmf = 0x01, kMediaSmf = 0x02, kMediaPassiveCopper = 0x03, kMediaActiveCable = 0x04;
inline constexpr uint8_t kMediaCodeCopperCable = 0x01;       // passive copper: a copper cable
inline constexpr uint8_t kMediaCodePassiveLoopback = 0xBF;   // passive copper: a passive loopback module
inline constexpr uint8_t kAppAdvert = 86;      // 8 applications of 4 bytes: host, media, lane counts, lane options
inline constexpr uint8_t kAppAdvertLen = 4;
inline constexpr uint8_t kAppCount = 8;
inline constexpr uint8_t kPasswordEntry = 122;
inline constexpr uint8_t kBankSelect = 126;
inline constexpr uint8_t kPageSelect = 127;

// ---- Upper page 00h ----
inline constexpr uint8_t kUpperIdentifier = 128;
inline constexpr uint8_t kVendorName = 129;    // 16 bytes
inline constexpr uint8_t kVendorNameLen = 16;
inline constexpr uint8_t kVendorOui = 145;     // 3 bytes
inline constexpr uint8_t kVendorPn = 148;      // 16 bytes
inline constexpr uint8_t kVendorPnLen = 16;
inline constexpr uint8_t kVendorRev = 164;     // 2 bytes
inline constexpr uint8_t kVendorSn = 166;      // 16 bytes
inline constexpr uint8_t kVendorSnLen = 16;
inline constexpr uint8_t kDateCode = 182;      // 8 bytes
inline constexpr uint8_t kDateCodeLen = 8;
inline constexpr uint8_t kClei = 190;          // 10 bytes
inline constexpr uint8_t kCleiLen = 10;
inline constexpr uint8_t kPowerClass = 200;    // bits 7-5: class 1 (000b) to 8 (111b)
inline constexpr uint8_t kPowerClassShift = 5;
inline constexpr uint8_t kMaxPower = 201;      // 0.25 W
inline constexpr uint32_t kMaxPowerUnitMw = 250;
inline constexpr uint8_t kCableLength = 202;    // bits 7-6 multiplier (0.1, 1, 10, 100 m), bits 5-0 base
inline constexpr uint8_t kCableLengthMultShift = 6;
inline constexpr uint8_t kCableLengthBaseMask = 0x3F;
inline constexpr uint8_t kConnector = 203;
// Copper cable attenuation in dB at 5.0, 7.0, 12.9 and 25.8 GHz.
inline constexpr uint8_t kAtten5g = 204, kAtten7g = 205, kAtten12g9 = 206, kAtten25g8 = 207;
inline constexpr uint8_t kMediaTech = 212;     // media interface technology, an enumerated code
// The copper cable codes of byte 212 (0Ah-0Fh and 12h-14h); the others name transmitters.
constexpr bool copper_media_tech(uint8_t code) { return (code >= 0x0A && code <= 0x0F) || (code >= 0x12 && code <= 0x14); }
inline constexpr uint8_t kCustom = 224;        // 224-255

// ---- Page 01h ----
inline constexpr uint8_t kLengthSmf = 132;     // bits 7-6 multiplier (0.1 km, 1 km; 1xb reserved), bits 5-0 base
inline constexpr uint8_t kLengthSmfMultShift = 6;
inline constexpr uint8_t kLengthSmfBaseMask = 0x3F;
inline constexpr uint8_t kWavelength = 138;    // 0.05 nm
inline constexpr uint8_t kWavelengthTol = 140; // 0.005 nm
inline constexpr uint8_t kDpDurations = 144;   // deinit bits 7-4, init bits 3-0
inline constexpr uint8_t kMonitorsAdvert = 160;
inline constexpr uint8_t kMonTxBiasSupported = 0x01, kMonTxPowerSupported = 0x02, kMonRxPowerSupported = 0x04;  // byte 160: the lane monitors
inline constexpr uint8_t kTxBiasScaleMask = 0x18;   // byte 160 bits 4-3: x1, x2, x4 (11b reserved)
inline constexpr uint8_t kTxBiasScaleShift = 3;
// The factor on every lane bias monitor and bias threshold (2 uA units); the reserved code reads as x1.
constexpr uint32_t tx_bias_multiplier(uint8_t monitors_advert) {
  const uint32_t code = uint32_t(monitors_advert & kTxBiasScaleMask) >> kTxBiasScaleShift;
  return code < 3 ? 1u << code : 1u;
}
inline constexpr uint8_t kSiControlsAdvert = 161;  // 161-162
inline constexpr uint8_t kModDurations = 167;  // power-down bits 7-4, power-up bits 3-0

// ---- Page 02h: thresholds (high alarm, low alarm, high warning, low warning; words) ----
inline constexpr uint8_t kThHighAlarm = 0, kThLowAlarm = 2, kThHighWarn = 4, kThLowWarn = 6;  // within a group
inline constexpr uint8_t kThTemperature = 128;
inline constexpr uint8_t kThVcc = 136;
inline constexpr uint8_t kThTxPower = 176;
inline constexpr uint8_t kThTxBias = 184;
inline constexpr uint8_t kThRxPower = 192;

// ---- Page 10h: lane control ----
inline constexpr uint8_t kDataPathDeinit = 128;
inline constexpr uint8_t kTxDisable = 130;
inline constexpr uint8_t kRxOutputDisable = 138;
inline constexpr uint8_t kApplyDpInit = 143;   // staged set 0
inline constexpr uint8_t kStagedSet0 = 145;    // 145-173: per-lane application select, then SI controls
inline constexpr uint8_t kStagedTxSi = 153;    // 153-160: Tx SI controls of staged set 0
inline constexpr uint8_t kStagedRxSi = 161;    // 161-173: Rx SI controls of staged set 0

// ---- Page 11h: lane status ----
inline constexpr uint8_t kDataPathState = 128; // 128-131, four bits a lane
// Latched lane flags, one bit a lane.
inline constexpr uint8_t kLaneFlagsFirst = 135;
inline constexpr uint8_t kTxFaultFlag = 135, kTxLosFlag = 136, kTxCdrLolFlag = 137;
inline constexpr uint8_t kTxPowerFlags = 139;  // 139-142: high alarm, low alarm, high warning, low warning
inline constexpr uint8_t kTxBiasFlags = 143;   // 143-146
inline constexpr uint8_t kRxLosFlag = 147, kRxCdrLolFlag = 148;
inline constexpr uint8_t kRxPowerFlags = 149;  // 149-152
inline constexpr uint8_t kLaneMonitorsLast = 201;  // end of the Rx power words
inline constexpr uint8_t kDpDeactivated = 1, kDpInit = 2, kDpDeinit = 3, kDpActivated = 4, kDpInitialized = 7;
inline constexpr uint8_t kLaneTxPower = 154;   // 8 words
inline constexpr uint8_t kLaneTxBias = 170;    // 8 words
inline constexpr uint8_t kLaneRxPower = 186;   // 8 words
inline constexpr uint8_t kConfigStatus = 202;  // 202-205, four bits a lane
inline constexpr uint8_t kCfgAccepted = 1, kCfgInProgress = 0xC;
inline constexpr uint8_t kActiveSet = 206;     // 206-234
inline constexpr uint8_t kActiveSi = 214;      // 214-234: the active set's Tx then Rx SI controls

// ---- Page 9Fh: CDB message ----
inline constexpr uint8_t kCdbCommand = 128;    // word
inline constexpr uint8_t kCdbEplLength = 130;  // word
inline constexpr uint8_t kCdbLplLength = 132;
inline constexpr uint8_t kCdbCheckCode = 133;
inline constexpr uint8_t kCdbReplyLength = 134;
inline constexpr uint8_t kCdbReplyCheckCode = 135;
inline constexpr uint8_t kCdbLpl = 136;        // 136-255

// Where the draft revisions of the map kept what later moved (their own byte numbers, upper page 00h unless noted).
namespace draft03 {  // revision 0.3 (byte 1 = 03h)
inline constexpr uint8_t kMediaKind = 34;       // lower page; 11: a passive copper cable
inline constexpr uint8_t kExtIdentifier = 129, kDeviceTech = 131;
inline constexpr uint8_t kVendorName = 132, kVendorSn = 148, kVendorOui = 164, kVendorPn = 167, kVendorRev = 183;
inline constexpr uint8_t kDateCode = 185;
inline constexpr uint8_t kCableLength = 199;
}  // namespace draft03
namespace draft04 {  // revision 0.4 (byte 1 = 04h)
inline constexpr uint8_t kBitRate = 202, kConnector = 206;
inline constexpr uint8_t kThVccAlarms = 144;   // page 02h: the loopback plug's Vcc high and low alarms
}  // namespace draft04

}  // namespace xcvr::cmis
