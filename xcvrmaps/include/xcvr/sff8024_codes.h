// Code tables shared by the SFF-8636, SFF-8472 and CMIS memory maps: the identifier byte, the connector byte and
// the extended specification compliance byte all draw their values from one common table.
#pragma once

#include <cstdint>

namespace xcvr::sff8024 {

// Identifier (SFF-8472 A0h byte 0, SFF-8636 bytes 0 and 128, CMIS bytes 0 and 128).
inline constexpr uint8_t kIdUnknown = 0x00;
inline constexpr uint8_t kIdGbic = 0x01;
inline constexpr uint8_t kIdSfp = 0x03;
inline constexpr uint8_t kIdQsfp = 0x0C;
inline constexpr uint8_t kIdQsfpPlus = 0x0D;
inline constexpr uint8_t kIdQsfp28 = 0x11;
inline constexpr uint8_t kIdQsfpDd = 0x18;
inline constexpr uint8_t kIdOsfp = 0x19;
inline constexpr uint8_t kIdQsfpCmis = 0x1E;

// Connector type.
inline constexpr uint8_t kConnSc = 0x01;
inline constexpr uint8_t kConnLc = 0x07;
inline constexpr uint8_t kConnMpo1x12 = 0x0C;
inline constexpr uint8_t kConnRj45 = 0x22;
inline constexpr uint8_t kConnCopperPigtail = 0x21;
inline constexpr uint8_t kConnNoSeparable = 0x23;

// Extended specification compliance codes.
inline constexpr uint8_t kExtUnspecified = 0x00;
inline constexpr uint8_t kExt100gAoc = 0x01;
inline constexpr uint8_t kExt100gbaseSr4 = 0x02;
inline constexpr uint8_t kExt100gbaseLr4 = 0x03;
inline constexpr uint8_t kExt100gbaseEr4 = 0x04;
inline constexpr uint8_t kExt100gbaseSr10 = 0x05;
inline constexpr uint8_t kExt100gCwdm4 = 0x06;
inline constexpr uint8_t kExt100gPsm4 = 0x07;
inline constexpr uint8_t kExt100gAcc = 0x08;
inline constexpr uint8_t kExt100gbaseCr4 = 0x0B;

}  // namespace xcvr::sff8024
