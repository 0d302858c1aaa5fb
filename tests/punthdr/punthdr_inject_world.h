// The injection builders' test world: the punt world's fresh library state over the default card, buffer
// headers filled field by field, expected images written at wire bit positions, and the syslog lines raised.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "hostos/sim/pak/pak_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "punthdr_world.h"

namespace punthdr_test {

// One field of an expected wire image: bits first to last hold v (cut to the field).
struct span {
  unsigned first, last;
  uint64_t v;
};

inline std::vector<uint8_t> image(size_t n, std::initializer_list<span> spans) {
  bytes b(n);
  for (const span &s : spans) b.set(s.first, s.last - s.first + 1, s.v);
  return b.b;
}

// Every listed bit set.
inline std::vector<uint8_t> image_bits(size_t n, std::initializer_list<unsigned> ones,
                                       std::initializer_list<span> spans) {
  std::vector<uint8_t> b = image(n, spans);
  for (unsigned bit : ones) b[bit / 8] |= uint8_t(0x80u >> (bit % 8));
  return b;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(t, sizeof t, i == 0 ? "%02X" : " %02X", p[i]);
    s += t;
  }
  return s;
}
inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

// A buffer header with the named fields set (values of the field's own width).
struct buffhdr {
  dnx_buffhdr h{};
  template <class T>
  buffhdr &set(uint32_t id, T v) {
    EXPECT_EQ(sizeof v, dnx_buffhdr_field_size(id)) << "field " << id;
    EXPECT_EQ(0, dnx_buffhdr_set_field(&h, id, &v));
    return *this;
  }
};

// The syslog lines raised since the last clear, as "severity|text".
inline std::vector<std::string> syslog_lines() {
  std::vector<std::string> out;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0) out.push_back(std::to_string(m.severity) + "|" + m.text);
  }
  return out;
}

class InjectWorld : public PuntWorld {
 protected:
  void SetUp() override {
    PuntWorld::SetUp();
    syslog_ctl_clear();
  }
  static int platform_op(const char *getter) { return hostos_platform_ctl_op(getter); }
};

}  // namespace punthdr_test
