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
  // Writes the low width bits of v, the most significant first, starting at wire bit first.
  // set(14, 3, 5) puts 101 on bits 14 to 16, so byte 1 gains 0x02 and byte 2 gains 0x80. The range
  // must fit in the n bytes given to the constructor, as the indexing is not checked.
  bytes &set(unsigned first, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; i++) {
      const unsigned bit = first + i;
      const uint8_t m = uint8_t(0x80u >> (bit % 8));
      // Zero bits are cleared as well as ones set, so a later set over the same bits replaces the
      // earlier value.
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
  // The two bits at 78 announce the length that fhei() must then produce: 0, 3, 5 or 8 bytes for
  // codes 0 to 3. Both read fhei_code, which keeps them in step.
  std::vector<uint8_t> pph() const {
    bytes p(12);
    p.set(21, 1, pph_bit21).set(22, 17, fd).set(39, 22, in_lif).set(78, 2, uint64_t(fhei_code)).set(83, 7, pph_offset)
        .set(90, 5, fwd_layer);
    // Bit 22 is also the top bit of the 17-bit fd, so this has to come after fd is written. With
    // fd 0x55 the field then reads 0x10055. Writing it only when true keeps the top bit of a large
    // fd.
    if (pph_bit22) p.set(22, 1, 1);
    return p.b;
  }
  std::vector<uint8_t> fhei() const {
    if (fhei_code == 0) return {};
    // The defaults, qualifier 5 and trap 18, give the bytes 00 A1 20; bit 11 between the two
    // fields stays 0.
    if (fhei_code == 1) return bytes(3).set(0, 11, qualifier).set(12, 8, trap_id).b;
    if (fhei_code == 2) return bytes(5).set(8, 19, qualifier).set(28, 8, trap_id).b;
    return bytes(8).set(32, 19, qualifier).set(52, 8, trap_id).b;
  }
  // With the default 3-byte FHEI the headers take 14 + 10 + 12 + 3 = 39 bytes, so the bytes of
  // after begin at offset 39.
  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out = carrier();
    for (const auto &part : {ftmh(), pph(), fhei(), after}) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
};

// Jericho OAM-TS header.
inline std::vector<uint8_t> j1_oam_ts(uint32_t type, uint32_t subtype, uint32_t sec_bits, uint32_t ns,
                                      uint32_t flag = 0) {
  return bytes(6).set(0, 2, type).set(2, 3, subtype).set(5, 1, flag).set(6, 2, sec_bits).set(8, 32, ns).b;
}

// A Jericho system-header set (FTMH, OAM-TS for PPH type 3, PPH, FHEI) and the frame around it.
struct j1_frame {
  uint8_t rack = 1, slot = 2, unit_byte = 17;  // unit (17 + 15) % 32 = 0
  // Sets 0x20 in carrier byte 11. The default 17 becomes 49, and (49 + 15) % 32 is still unit 0.
  bool alt = false;
  uint16_t src_sysport = 0x123;
  uint32_t pp_dest = 0, tm_action = 0, pph_type = 1, out_lif = 0x4abc;
  // Goes into the frame only when pph_type is 3; otherwise it is ignored.
  std::vector<uint8_t> oam_ts = j1_oam_ts(0, 0, 0, 0);
  uint32_t fwd_code = 7, pph_offset = 0, snoop = 0, vsi = 0x55, in_lif = 0x77;
  int fhei_code = 1;
  bool eei = false, learn = false;
  uint32_t qualifier = 5, trap_id = 64;
  std::vector<uint8_t> after;
  uint16_t carrier_type = 0;

  std::vector<uint8_t> headers() const {
    std::vector<uint8_t> h = bytes(9)
                                 .set(0, 14, 100)
                                 .set(14, 3, 5)
                                 .set(17, 16, src_sysport)
                                 .set(33, 8, pp_dest)
                                 .set(43, 2, tm_action)
                                 .set(45, 2, pph_type)
                                 .set(48, 20, out_lif)
                                 .b;
    // These 6 bytes move the PPH from offset 9 to offset 15 of the header set.
    if (pph_type == 3) h.insert(h.end(), oam_ts.begin(), oam_ts.end());
    const auto pph = bytes(7)
                         .set(0, 1, eei)
                         .set(1, 1, learn)
                         .set(2, 2, uint64_t(fhei_code))
                         .set(4, 4, fwd_code)
                         .set(8, 7, pph_offset)
                         .set(16, 2, snoop)
                         .set(22, 16, vsi)
                         .set(38, 18, in_lif)
                         .b;
    h.insert(h.end(), pph.begin(), pph.end());
    std::vector<uint8_t> fhei;
    // In all three lengths the qualifier and the trap id fill the last three bytes; the defaults
    // end in 00 05 40. Code 0 leaves the FHEI empty.
    if (fhei_code == 1) fhei = bytes(3).set(0, 16, qualifier).set(16, 8, trap_id).b;
    if (fhei_code == 2) fhei = bytes(5).set(16, 16, qualifier).set(32, 8, trap_id).b;
    if (fhei_code == 3) fhei = bytes(8).set(40, 16, qualifier).set(56, 8, trap_id).b;
    h.insert(h.end(), fhei.begin(), fhei.end());
    // eei and learn, also flagged in PPH bits 0 and 1, add 3 and 5 zero bytes behind the FHEI, 8
    // when both are set.
    h.resize(h.size() + (eei ? 3 : 0) + (learn ? 5 : 0), 0);
    return h;
  }
  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out(14, 0);
    out[9] = rack;
    out[10] = slot;
    out[11] = uint8_t(unit_byte | (alt ? 0x20 : 0));
    out[12] = uint8_t(carrier_type >> 8);
    out[13] = uint8_t(carrier_type);
    const auto h = headers();
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), after.begin(), after.end());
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
