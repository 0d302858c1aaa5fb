// Interface-name encoder and decoder.
#include "ifname.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "env.h"
#include "portcodes/portcodes.h"
#include "settings.h"
#include "status.h"

namespace portcodes::ifname {

namespace {

// Builds interface names from a position and a speed code, and takes such names apart again.
// Encoding first folds instance and port the way the board numbers them, then prints prefix and
// numbers; decoding matches the beginning for the speed and then scans for the numbers. A speed
// code is also the index into the prefix table. The two tables are not mirror images: "CPRIoE"
// decodes to code 2, which encodes as "TenGigE".
constexpr std::array<const char *, 9> prefixes = {"Invalid",   "GigabitEthernet", "TenGigE",
                                                  "TwentyFiveGigE", "FortyGigE", "FiftyGigE",
                                                  "HundredGigE", "TwoHundredGigE", "FourHundredGigE"};

// Just the opening letters are compared, so "Gig0_0_0_1" and "GigabitEthernet0_0_0_1" both give
// code 1.
struct match {
  const char *begin;
  uint8_t speed;
};

// Tried in this order; the beginning alone decides.
constexpr std::array<match, 10> matches = {{{"Gig", 1},
                                            {"Ten", 2},
                                            {"Twe", 3},
                                            {"For", 4},
                                            {"Fif", 5},
                                            {"Hun", 6},
                                            {"Two", 7},
                                            {"Fou", 8},
                                            {"CPRIoE", 2},
                                            {"CemoHun", 6}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips to the next digit at or after pos and reads an unsigned decimal number (saturating, as strtoul does).
bool read_number(const char *s, size_t len, size_t *pos, uint32_t *value) {
  size_t i = *pos;
  while (i < len && !is_digit(s[i])) ++i;
  if (i == len) return false;
  uint64_t v = 0;
  for (; i < len && is_digit(s[i]); ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Pinning the value one above the 32-bit limit keeps the next v * 10 far inside 64 bits, so no
    // run of digits can overflow it, however long.
    if (v > UINT32_MAX) v = UINT32_MAX + uint64_t{1};  // stays above every field width
  }
  *value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  *pos = i;
  return true;
}

// Needs *pos <= len. A position at the very end searches zero bytes and fails, and *pos moves only
// on success.
bool skip_past_underscore(const char *s, size_t len, size_t *pos) {
  const void *u = std::memchr(s + *pos, '_', len - *pos);
  if (u == nullptr) return false;
  *pos = static_cast<size_t>(static_cast<const char *>(u) - s) + 1;
  return true;
}

}  // namespace

const char *prefix_of(uint8_t speed) { return speed < prefixes.size() ? prefixes[speed] : "Unknown"; }

bool speed_of(const char *name, size_t len, uint8_t *speed) {
  for (const match &m : matches) {
    size_t n = std::strlen(m.begin);
    // The length test comes first because the name need not end in NUL within len, so memcmp must
    // not read past it.
    if (n <= len && std::memcmp(name, m.begin, n) == 0) {
      *speed = m.speed;
      return true;
    }
  }
  return false;
}

bool parse_numbers(const char *name, size_t len, parsed *out) {
  // Collects into a local so that a malformed name leaves *out untouched. "HundredGigE0_1_0_5_2"
  // gives rack 0, slot 1, instance 0, port 5, sub-port 2; without the last underscore has_subport
  // stays false.
  parsed p;
  size_t pos = 0;
  if (!read_number(name, len, &pos, &p.rack)) return false;
  uint32_t *rest[] = {&p.slot, &p.instance, &p.port};
  for (uint32_t *field : rest)
    if (!skip_past_underscore(name, len, &pos) || !read_number(name, len, &pos, field)) return false;
  if (skip_past_underscore(name, len, &pos)) {
    // A sub-port separator with no number after it makes the name malformed.
    if (!read_number(name, len, &pos, &p.subport)) return false;
    p.has_subport = true;
  }
  *out = p;
  return true;
}

int reduction_of(uint32_t board_type) { return catalogue::of(board_type).ifname_modulo; }

}  // namespace portcodes::ifname

using namespace portcodes;

extern "C" {

int velkor_fwdlib_encode_port_ifname(char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t rack, uint8_t slot,
                                     uint8_t instance, uint8_t port, uint8_t subport, uint32_t /*unused*/,
                                     uint8_t speed) {
  if (name == nullptr) return bad_argument;
  int modulo = ifname::reduction_of(env::card_board_type());
  if (modulo < 0) {
    // A negative divisor means that the setting supplies it. The instance is written as 0 for such
    // a board even when no usable setting is found and the port stays as it is.
    int64_t sfp = settings::nsfpports();
    // With no SFP ports configured there is nothing to fold the port number onto.
    modulo = sfp > 0 && sfp <= 255 ? static_cast<int>(sfp) : 0;
    instance = 0;
  }
  // Folding drops the instance and numbers ports within the divisor: with 24, port 25 of instance
  // 1 is written as instance 0, port 1.
  if (modulo > 0) {
    instance = 0;
    port = static_cast<uint8_t>(port % modulo);
  }
  const char *prefix = ifname::prefix_of(speed);
  if (subport == DPA_FWDLIB_NO_SUBPORT)
    std::snprintf(name, ifname::name_size, "%s%u_%u_%u_%u", prefix, unsigned{rack}, unsigned{slot},
                  unsigned{instance}, unsigned{port});
  else
    std::snprintf(name, ifname::name_size, "%s%u_%u_%u_%u_%u", prefix, unsigned{rack}, unsigned{slot},
                  unsigned{instance}, unsigned{port}, unsigned{subport});
  return ok;
}

int dpa_fwdlib_encode_port_ifname(char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t rack, uint8_t slot, uint8_t instance,
                                  uint8_t port, uint8_t subport, uint32_t unused, uint8_t speed) {
  return velkor_fwdlib_encode_port_ifname(name, rack, slot, instance, port, subport, unused, speed);
}

int velkor_fwdlib_decode_port_ifname(const char *name, uint8_t *rack, uint8_t *slot, uint8_t *instance,
                                     uint8_t *port, uint8_t *has_subport, uint16_t *subport, void * /*unused1*/,
                                     void * /*unused2*/, uint8_t *speed) {
  if (name == nullptr) return bad_argument;
  // Names live in 64-byte buffers; never read past one, NUL or not.
  size_t len = strnlen(name, ifname::name_size);
  // The prefix is checked only when the caller wants the speed; with a null speed, any text before
  // the first digit is accepted. *speed is set before the numbers are parsed, so it can hold a
  // code even though the call fails.
  if (speed != nullptr) {
    uint8_t code = 0;
    if (!ifname::speed_of(name, len, &code)) {
      *speed = 0;
      return bad_argument;
    }
    *speed = code;
  }
  ifname::parsed p;
  if (!ifname::parse_numbers(name, len, &p)) return bad_argument;
  if (rack) *rack = static_cast<uint8_t>(p.rack);
  if (slot) *slot = static_cast<uint8_t>(p.slot);
  if (instance) *instance = static_cast<uint8_t>(p.instance);
  if (port) *port = static_cast<uint8_t>(p.port);
  // The flag tells whether the sub-port value counts, so the two are written only if both pointers
  // are given.
  if (has_subport != nullptr && subport != nullptr) {
    *has_subport = p.has_subport ? 1 : 0;
    *subport = p.has_subport ? static_cast<uint16_t>(p.subport) : 0;
  }
  return ok;
}

int dpa_fwdlib_decode_port_ifname(const char *name, uint8_t *rack, uint8_t *slot, uint8_t *instance, uint8_t *port,
                                  uint8_t *has_subport, uint16_t *subport, void *unused1, void *unused2,
                                  uint8_t *speed) {
  return velkor_fwdlib_decode_port_ifname(name, rack, slot, instance, port, has_subport, subport, unused1, unused2,
                                          speed);
}

int dpa_fwdlib_encode_ifname(void) { return ok; }
int dpa_fwdlib_decode_ifname(void) { return ok; }

}  // extern "C"
