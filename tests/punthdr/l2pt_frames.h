// Inner frames of L2PT punts as the protocols send them: STP BPDUs under LLC 42 42 03, and CDP, VTP and PVST
// frames under SNAP with the organisation 00 00 0C; single- or double-tagged.
#pragma once

#include <cstdint>
#include <vector>

namespace l2pt {

inline const std::vector<uint8_t> kSrc = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// An 802.3 frame to dst: addresses, an optional 802.1Q tag of VLAN 100, the length, then body.
inline std::vector<uint8_t> frame8023(const std::vector<uint8_t> &dst, bool tagged, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> f = dst;
  f.insert(f.end(), kSrc.begin(), kSrc.end());
  if (tagged) f.insert(f.end(), {0x81, 0x00, 0x00, 0x64});
  f.push_back(uint8_t(body.size() >> 8));
  f.push_back(uint8_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A configuration BPDU (protocol 0, version 0, type 0; root and bridge priority 0x8000).
inline std::vector<uint8_t> stp_bpdu(bool tagged) {
  std::vector<uint8_t> body = {0x42, 0x42, 0x03};
  std::vector<uint8_t> bpdu(35, 0);
  bpdu[5] = 0x80;   // root priority
  bpdu[17] = 0x80;  // bridge priority
  bpdu[28] = 0x14;  // max age 20 s
  bpdu[30] = 0x02;  // hello 2 s
  bpdu[32] = 0x0F;  // forward delay 15 s
  body.insert(body.end(), bpdu.begin(), bpdu.end());
  return frame8023({0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}, tagged, body);
}

// A SNAP frame of protocol id pid (0x2000 CDP, 0x2003 VTP, 0x010B PVST) with a short body.
inline std::vector<uint8_t> snap(uint16_t pid, bool tagged) {
  std::vector<uint8_t> body = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, uint8_t(pid >> 8), uint8_t(pid)};
  const std::vector<uint8_t> payload = {0x02, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x52, 0x31};
  body.insert(body.end(), payload.begin(), payload.end());
  return frame8023({0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC}, tagged, body);
}

// The frame with an 802.1ad tag of VLAN 10 and an 802.1Q tag of VLAN 20 after its addresses.
inline std::vector<uint8_t> double_tagged(const std::vector<uint8_t> &untagged) {
  std::vector<uint8_t> f(untagged.begin(), untagged.begin() + 12);
  f.insert(f.end(), {0x88, 0xA8, 0x00, 0x0A, 0x81, 0x00, 0x00, 0x14});
  f.insert(f.end(), untagged.begin() + 12, untagged.end());
  return f;
}

}  // namespace l2pt
