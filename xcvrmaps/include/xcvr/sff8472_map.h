// The SFF-8472 memory map (SFP, SFP+, SFP28), named once for the drivers, the decoders and the module simulator.
// Two devices: A0h (serial identity, 0-255) and A2h (diagnostics 0-127; 128-255 the table chosen by byte 127).
// Multi-byte fields give their first byte.
#pragma once

#include <cstdint>

#include "xcvr/sff8024_codes.h"

namespace xcvr::sff8472 {

inline constexpr uint8_t kDevA0 = 0xA0;
inline constexpr uint8_t kDevA2 = 0xA2;

// ---- A0h ----
inline constexpr uint8_t kIdentifier = 0;
inline constexpr uint8_t kExtIdentifier = 1;
inline constexpr uint8_t kConnector = 2;
inline constexpr uint8_t kCompliance = 3;     // 3-10, transceiver codes
inline constexpr uint8_t kComplianceLen = 8;
inline constexpr uint8_t kEthCompliance = 6;  // 1G Ethernet codes
inline constexpr uint8_t kCableTech = 8;      // bit 2 passive cable, bit 3 active cable
inline constexpr uint8_t kCablePassive = 0x04;
inline constexpr uint8_t kCableActive = 0x08;
inline constexpr uint8_t kEncoding = 11;
inline constexpr uint8_t kBrNominal = 12;     // 100 Mb/s
inline constexpr uint8_t kRateIdentifier = 13;
inline constexpr uint8_t kLengthSmfKm = 14;
inline constexpr uint8_t kLengthSmf = 15;     // 100 m
inline constexpr uint8_t kLengthOm2 = 16;     // 10 m
inline constexpr uint8_t kLengthOm1 = 17;     // 10 m
inline constexpr uint8_t kLengthOm4 = 18;     // 10 m (copper: m)
inline constexpr uint8_t kLengthOm3 = 19;     // 10 m
inline constexpr uint8_t kVendorName = 20;    // 16 bytes
inline constexpr uint8_t kVendorNameLen = 16;
inline constexpr uint8_t kExtCompliance = 36; // SFF-8024 extended compliance code
inline constexpr uint8_t kVendorOui = 37;     // 3 bytes
inline constexpr uint8_t kVendorPn = 40;      // 16 bytes
inline constexpr uint8_t kVendorPnLen = 16;
inline constexpr uint8_t kVendorRev = 56;     // 4 bytes
inline constexpr uint8_t kVendorRevLen = 4;
inline constexpr uint8_t kWavelength = 60;    // nm (copper: cable compliance)
inline constexpr uint8_t kCableCompliance = 60;  // cables: SFF-8431 / FC-PI-4 compliance bits
inline constexpr uint8_t kFcSpeed2 = 62;
inline constexpr uint8_t kCcBase = 63;        // sum of 0-62
inline constexpr uint8_t kOptions = 64;       // 64-65
inline constexpr uint8_t kOptions2 = 65;
inline constexpr uint8_t kOptTunable = 0x40;     // byte 65
inline constexpr uint8_t kOptRateSelect = 0x20;
inline constexpr uint8_t kOptTxDisable = 0x10;
inline constexpr uint8_t kOptTxFault = 0x08;
inline constexpr uint8_t kOptRxLosInverted = 0x04;
inline constexpr uint8_t kOptRxLos = 0x02;
inline constexpr uint8_t kBrMax = 66;
inline constexpr uint8_t kBrMin = 67;
inline constexpr uint8_t kVendorSn = 68;      // 16 bytes
inline constexpr uint8_t kVendorSnLen = 16;
inline constexpr uint8_t kDateCode = 84;      // 8 bytes
inline constexpr uint8_t kDateCodeLen = 8;
inline constexpr uint8_t kDiagMonitoring = 92;
inline constexpr uint8_t kDiagLegacy = 0x80;   // reserved for legacy (analog) diagnostics
inline constexpr uint8_t kDiagImplemented = 0x40;
inline constexpr uint8_t kDiagInternalCal = 0x20;
inline constexpr uint8_t kDiagExternalCal = 0x10;
inline constexpr uint8_t kDiagRxPowerAverage = 0x08;
inline constexpr uint8_t kDiagAddressChange = 0x04;
inline constexpr uint8_t kEnhancedOptions = 93;
inline constexpr uint8_t kEnhAlarmWarningFlags = 0x80;
inline constexpr uint8_t kEnhSoftTxDisable = 0x40;
inline constexpr uint8_t kEnhSoftTxFault = 0x20;
inline constexpr uint8_t kEnhSoftRxLos = 0x10;
inline constexpr uint8_t kEnhSoftRateSelect = 0x08;
inline constexpr uint8_t kEnhAppSelect = 0x04;
inline constexpr uint8_t kEnhSoftRateSelectCtl = 0x02;
inline constexpr uint8_t kSff8472Compliance = 94;
inline constexpr uint8_t kCcExt = 95;         // sum of 64-94
inline constexpr uint8_t kVendorSpecific = 96; // 96-127
inline constexpr uint8_t kA0Upper = 128;       // 128-255: reserved by the map (the maker's identity on its modules)
inline constexpr uint8_t kCcBaseFirst = 0, kCcBaseLen = 63;
inline constexpr uint8_t kCcExtFirst = 64, kCcExtLen = 31;

// ---- A2h, lower half ----
// Thresholds: high alarm, low alarm, high warning, low warning (words).
inline constexpr uint8_t kThTemperature = 0;
inline constexpr uint8_t kThVcc = 8;
inline constexpr uint8_t kThTxBias = 16;
inline constexpr uint8_t kThTxPower = 24;
inline constexpr uint8_t kThRxPower = 32;
inline constexpr uint8_t kThLaserTemp = 40;
inline constexpr uint8_t kThTec = 48;
// Within each threshold group.
inline constexpr uint8_t kThHighAlarm = 0, kThLowAlarm = 2, kThHighWarning = 4, kThLowWarning = 6;
inline constexpr uint8_t kThGroupLen = 8;
// External calibration constants (A0h byte 92 bit 4).
inline constexpr uint8_t kCalRxPower4 = 56;    // five floats, Rx_PWR(4) first
inline constexpr uint8_t kCalRxPowerLen = 4;
inline constexpr uint8_t kCalTxBiasSlope = 76;
inline constexpr uint8_t kCalTxBiasOffset = 78;
inline constexpr uint8_t kCalTxPowerSlope = 80;
inline constexpr uint8_t kCalTxPowerOffset = 82;
inline constexpr uint8_t kCalTempSlope = 84;
inline constexpr uint8_t kCalTempOffset = 86;
inline constexpr uint8_t kCalVccSlope = 88;
inline constexpr uint8_t kCalVccOffset = 90;
inline constexpr uint8_t kCalPairLen = 4;      // a slope word, then its offset word
inline constexpr uint8_t kCcDmi = 95;          // sum of 0-94
// Monitors.
inline constexpr uint8_t kTemperature = 96;
inline constexpr uint8_t kSupplyVoltage = 98;
inline constexpr uint8_t kTxBias = 100;
inline constexpr uint8_t kTxPower = 102;
inline constexpr uint8_t kRxPower = 104;
inline constexpr uint8_t kLaserTemp = 106;
inline constexpr uint8_t kTecCurrent = 108;
inline constexpr uint8_t kStatusControl = 110;
inline constexpr uint8_t kStTxDisableState = 0x80;
inline constexpr uint8_t kStSoftTxDisable = 0x40;
inline constexpr uint8_t kStRs1State = 0x20;        // RS(1): the transmitter's rate select
inline constexpr uint8_t kStRateSelectState = 0x10; // RS(0): the receiver's rate select
inline constexpr uint8_t kStSoftRateSelect = 0x08;
inline constexpr uint8_t kStTxFault = 0x04;
inline constexpr uint8_t kStRxLos = 0x02;
inline constexpr uint8_t kStDataNotReady = 0x01;
inline constexpr uint8_t kAlarmFlags = 112;    // 112-113
inline constexpr uint8_t kWarningFlags = 116;  // 116-117
// Bits of the alarm and warning flags read as one big-endian word (112 or 116 the high byte).
inline constexpr uint16_t kFlagTempHigh = 0x8000, kFlagTempLow = 0x4000;
inline constexpr uint16_t kFlagVccHigh = 0x2000, kFlagVccLow = 0x1000;
inline constexpr uint16_t kFlagTxBiasHigh = 0x0800, kFlagTxBiasLow = 0x0400;
inline constexpr uint16_t kFlagTxPowerHigh = 0x0200, kFlagTxPowerLow = 0x0100;
inline constexpr uint16_t kFlagRxPowerHigh = 0x0080, kFlagRxPowerLow = 0x0040;
inline constexpr uint8_t kExtStatusControl = 118;
inline constexpr uint8_t kExtSoftRs1Select = 0x08;
inline constexpr uint8_t kExtPowerLevelState = 0x02;
inline constexpr uint8_t kExtPowerLevelSelect = 0x01;
inline constexpr uint8_t kPasswordEntry = 123; // 123-126
inline constexpr uint8_t kTableSelect = 127;
inline constexpr uint8_t kUserEeprom = 128;    // table 0: 128-247

}  // namespace xcvr::sff8472
