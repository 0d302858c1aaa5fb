// Punted frames built field by field at their wire bit positions, for the punt-header library's tests and the
// slow-path plug-in's.
#pragma once

#include <cstdint>
#include <vector>

namespace punthdr_test {

// Bytes with fields written at wire bit positions (bit 0 = most significant bit of byte 0).
struct bytes {
  std::vector<uint8_t> b;
  explicit bytes(size_t n) : b(n, 0) {}
  bytes &set(unsigned first, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; i++) {
      const unsigned bit = first + i;
      const uint8_t m = uint8_t(0x80u >> (bit % 8));
      if ((v >> (width - 1 - i)) & 1) b[bit / 8] |= m;
      else b[bit / 8] &= uint8_t(~m);
    }
    return *this;
  }
};

// A Jericho2 punted frame: carrier, FTMH, PPH, FHEI, then whatever the test appends.
struct j2_frame {
  uint8_t rack = 1, slot = 2, unit_byte = 17;  // unit (17 + 15) % 32 = 0
  uint16_t src_sysport = 0x123;
  uint8_t tm_action = 0;
  uint32_t out_lif = 0x4abc;
  uint32_t fd = 0x55;
  uint32_t in_lif = 0x77;
  uint32_t fwd_layer = 2;
  uint32_t pph_offset = 0;
  int fhei_code = 1;  // 3-byte FHEI
  uint32_t qualifier = 5, trap_id = 18;
  bool pph_bit21 = false, pph_bit22 = false;
  std::vector<uint8_t> after;  // bytes after the system headers

  uint16_t carrier_type = 0x8899;
  std::vector<uint8_t> carrier() const {
    std::vector<uint8_t> c(14, 0);
    c[9] = rack;
    c[10] = slot;
    c[11] = unit_byte;
    c[12] = uint8_t(carrier_type >> 8);
    c[13] = uint8_t(carrier_type);
    return c;
  }
  std::vector<uint8_t> ftmh() const {
    bytes f(10);
    f.set(0, 14, 100).set(14, 3, 5).set(17, 16, src_sysport).set(43, 2, tm_action).set(46, 22, out_lif).set(74, 1, 1);
    return f.b;
  }
  std::vector<uint8_t> pph() const {
    bytes p(12);
    p.set(21, 1, pph_bit21).set(22, 17, fd).set(39, 22, in_lif).set(78, 2, uint64_t(fhei_code)).set(83, 7, pph_offset)
        .set(90, 5, fwd_layer);
    if (pph_bit22) p.set(22, 1, 1);
    return p.b;
  }
  std::vector<uint8_t> fhei() const {
    if (fhei_code == 0) return {};
    if (fhei_code == 1) return bytes(3).set(0, 11, qualifier).set(12, 8, trap_id).b;
    if (fhei_code == 2) return bytes(5).set(8, 19, qualifier).set(28, 8, trap_id).b;
    return bytes(8).set(32, 19, qualifier).set(52, 8, trap_id).b;
  }
  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out = carrier();
    for (const auto &part : {ftmh(), pph(), fhei(), after}) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
};

// An Ethernet header of the given type and a minimal IPv4 header (protocol proto) behind it.
inline std::vector<uint8_t> eth_ipv4(uint16_t type = 0x0800, uint8_t proto = 17) {
  std::vector<uint8_t> e(14, 0);
  e[0] = 0x01;
  e[12] = uint8_t(type >> 8);
  e[13] = uint8_t(type);
  std::vector<uint8_t> ip(20, 0);
  ip[0] = 0x45;
  ip[9] = proto;
  e.insert(e.end(), ip.begin(), ip.end());
  return e;
}

}  // namespace punthdr_test
