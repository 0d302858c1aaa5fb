// SFF-8472 identification: the transceiver-type table, the classifier, the support check, the supported lists,
// the memory spaces a module may be trusted with, and the wavelength/frequency conversions.
//
// SYNTHETIC DATA: the product ids, the vendor codes and ITU channels of the maker's model rows, the breakout
// cable model names, the multi-rate product ids and the supported-list entries below are this project's own
// made-up configuration data (the maker's real values are not used here). The telling rows (match codes that
// follow the published SFF-8472 compliance bits) are as the library needs them.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sfp_priv.h"
#include "xcvr_internal.h"

namespace sfp {

namespace {

constexpr uint32_t kAny = 0;
constexpr uint32_t kNever = 0xFFFFFFFF;  // classifier-only rows: no scan ever matches them

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char b[96];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

std::string nm_trunc(double thz) {
  double nm = std::floor(299792.458 / thz * 100.0) / 100.0;
  return fmt("%.2f", nm);
}

std::vector<TypeRow> build_table() {
  std::vector<TypeRow> t;
  auto add = [&t](uint32_t type, uint32_t low, uint32_t high, uint16_t vc, int32_t itu, std::string pid,
                  std::string desc, uint8_t len = 0xFF, uint8_t ext = 0) {
    t.push_back(TypeRow{type, low, high, vc, itu, std::move(pid), std::move(desc), len, ext, 0});
  };
  add(512, kNever, kNever, 0, -1, "", "Unknown");
  add(513, 0, 0, 0x30, -1, "TV-SFP-FE-FX", "SFP 100M 100BASE-FX");
  add(515, 0, 0, 0x31, -1, "TV-SFP-FE-EX", "SFP 100M 100BASE-EX");
  add(516, 0, 0, 0x32, -1, "TV-SFP-FE-ZX", "SFP 100M 100BASE-ZX");
  const char *bx[] = {"SFP 1G 1000BASE-BX-U", "SFP 1G 1000BASE-BX-D", "SFP 1G 1000BX-40-U", "SFP 1G 1000BX-40-D",
                      "SFP 1G 1000BX-80-U",   "SFP 1G 1000BX-80-D",   "SFP 1G 1000BASE 2BX-D", "SFP 1G 1000BX-40-DA"};
  for (uint32_t i = 0; i < 8; ++i) add(521 + i, 0, 0, static_cast<uint16_t>(0x10 + i), -1, fmt("TV-SFP-GE-BX%u", i), bx[i]);
  add(521, 0x00000040, 0x12000101, 0x20, -1, "TV-SFP-GE-BXU2", "SFP 1G 1000BASE-BX-U");
  add(529, 0x00000001, kAny, 0, -1, "TV-SFP-GE-SX", "SFP 1G 1000BASE-SX");
  add(530, 0x00000002, kAny, 0, -1, "TV-SFP-GE-LX", "SFP 1G 1000BASE-LX");
  add(531, 0x00000042, kAny, 0, -1, "TV-SFP-GE-ZX", "SFP 1G 1000BASE-ZX");
  add(532, 0, 0, 0x18, -1, "TV-SFP-GE-EX", "SFP 1G 1000BASE-EX");
  add(533, 0x00000008, kAny, 0, -1, "TV-SFP-GE-T", "SFP 1G 1000BASE-T");
  add(534, 0x00000010, kAny, 0, -1, "TV-SFP-GE-FXLX", "SFP 1G 100/1000BASE-LX");
  const char *ce[] = {"SFP T1F SATOP1", "SFP E1F SATOP1", "SFP T3F SATOP1", "SFP E1U SATOP1", "SFP CH STM1", "SFP CH OC3 STM1"};
  for (uint32_t i = 0; i < 6; ++i) add(535 + i, kNever, kNever, 0, -1, fmt("TV-SSFP-CE%u", i), ce[i]);
  for (uint32_t i = 0; i < 8; ++i)
    add(541 + i, 0, 0x82000105, static_cast<uint16_t>(1 + i), -1, fmt("TV-CWDM-SFP-%u", 1470 + 20 * i),
        fmt("SFP 1G CWDM %unm", 1470 + 20 * i));
  for (uint32_t i = 0; i < 40; ++i)
    add(549 + i, 0, 0, static_cast<uint16_t>(0x28 + i), static_cast<int32_t>(59 - i), fmt("TV-DWDM-SFP-%02u", 59 - i),
        "SFP 1G DWDM " + nm_trunc(195.9 - 0.1 * i) + "nm");
  add(589, 0, 0, 0x80, -1, "TV-SFP-OSC-1510", "SFP 1G OSC 1510nm FE/GE 160km");
  add(590, 0, 0, 0x81, -1, "TV-SFP-OSC-1514", "SFP 1G OSC 1514nm FE/GE 160km");
  add(594, 0x10000000, kAny, 0, -1, "TV-SFP10G-SR", "SFP+ 10G SR");
  add(595, 0, 0, 0x82, -1, "TV-SFP10G-CSR", "SFP+ 10G CSR");
  add(596, 0x20000000, kAny, 0, -1, "TV-SFP10G-LR", "SFP+ 10G LR");
  add(597, 0x40000000, kAny, 0, -1, "TV-SFP10G-LRM", "SFP+ 10G LRM");
  add(598, 0x80000000, kAny, 0, -1, "TV-SFP10G-ER", "SFP+ 10G ER");
  add(599, 0, 0, 0x9F, -1, "TV-SFP10G-ZR", "SFP+ 10G ZR");
  const char *bx10[] = {"SFP+ 10G BX-D", "SFP+ 10G BX-U", "SFP+ 10G BX40-D", "SFP+ 10G BX40-U"};
  for (uint32_t i = 0; i < 4; ++i) add(600 + i, 0, 0, static_cast<uint16_t>(0x83 + i), -1, fmt("TV-SFP10G-BX%u", i), bx10[i]);
  for (uint32_t i = 0; i < 8; ++i)
    add(604 + i, 0, 0, static_cast<uint16_t>(0x87 + i), -1, fmt("TV-SFP10G-CW%u", 1470 + 20 * i),
        fmt("SFP+ 10G CWDM %unm", 1470 + 20 * i));
  for (uint32_t i = 0; i < 80; ++i) {
    int32_t itu = static_cast<int32_t>(92 - i);
    double nm = 299792.458 / (195.9 - 0.05 * i);
    add(612 + i, 0, 0, static_cast<uint16_t>((itu << 8) + 0xFF), itu, fmt("TV-SFP10G-D50-%02d", itu),
        fmt("SFP+ 10G DWDM %.2fnm", nm));
  }
  const char *cu[] = {"SFP+ 10G CU1M", "SFP+ 10G CU3M", "SFP+ 10G CU5M", "SFP+ 10G CU7M", "SFP+ 10G CU10M"};
  for (uint32_t i = 0; i < 5; ++i) add(692 + i, kNever, kNever, 0, -1, fmt("TV-SFP10G-CU%u", i), cu[i], 1);
  const char *sp[] = {"SFP+ 10G CX1-15", "SFP+ 10G LBX1", "SFP+ 10G USR", "SFP+ 10G LRM-SM",
                      "SFP+ 10G LOOPBACK-1", "SFP+ 10G LOOPBACK-2", "SFP+ 10G LOOPBACK-3"};
  for (uint32_t i = 0; i < 7; ++i) add(697 + i, 0, 0, static_cast<uint16_t>(0x8F + i), -1, fmt("TV-SFP10G-SP%u", i), sp[i]);
  for (uint32_t i = 0; i < 40; ++i)
    add(704 + i, 0, 0, static_cast<uint16_t>(0x50 + i), static_cast<int32_t>(59 - i), fmt("TV-SFP10G-D100-%02u", 59 - i),
        "SFP+ 10G DWDM " + nm_trunc(195.9 - 0.1 * i) + "nm");
  const char *cab[] = {"4x10G CU 1M", "SFP+ 10G CU2M", "4x10G CU 2M", "SFP+ 10G AOC1M", "SFP+ 10G AOC2M",
                       "SFP+ 10G AOC3M", "SFP+ 10G AOC5M", "SFP+ 10G AOC7M", "SFP+ 10G AOC10M", "4x10G AOC 1M",
                       "4x10G AOC 2M", "4x10G AOC 3M", "4x10G AOC 5M", "4x10G AOC 7M", "4x10G AOC 10M",
                       "4x10G AOC-B 7M", "4x10G AOC-B 10M", "4x10G CU 1M BO", "4x10G CU 3M BO", "4x10G CU 5M BO",
                       "SFP+ 10G CU 1M B"};
  for (uint32_t i = 0; i < 21; ++i) add(744 + i, kNever, kNever, 0, -1, fmt("TV-CAB10G-%u", i), cab[i], 1);
  add(765, kNever, kNever, 0, -1, "TV-SFP10G-TUNE", "SFP+ 10G DWDM Tunable");
  add(766, kNever, kNever, 0, -1, "TV-SFP10G-T", "SFP+ 10G COPPER");
  const char *fc[] = {"GE", "2G", "4G", "8G", "16G", "32G"};
  for (uint32_t i = 0; i < 6; ++i) {
    add(768 + 2 * i, kNever, kNever, 0, -1, fmt("TV-FC%s-SW", fc[i]), fmt("SFP FC %s SW", fc[i]));
    add(769 + 2 * i, kNever, kNever, 0, -1, fmt("TV-FC%s-LW", fc[i]), fmt("SFP FC %s LW", fc[i]));
  }
  add(780, 0x00010000, kAny, 0, -1, "TV-OC48-SR", "SFP 10G OC48 SR");
  add(781, 0x00020000, kAny, 0, -1, "TV-OC48-IR1", "SFP 10G OC48 IR1");
  add(782, 0x00040000, kAny, 0, -1, "TV-OC48-LR", "SFP 10G OC48 LR");
  add(783, 0x00200000, kAny, 0, -1, "TV-OC192-SR", "SFP 10G OC192 SR");
  const char *g25[] = {"SFP28 25G SR", "SFP28 25G SR 25/50G", "SFP28 25G LR", "SFP28 25G ER", "SFP28 25G CSR",
                       "SFP28 25G CU1M", "SFP28 25G CU2M", "SFP28 25G CU3M", "SFP28 25G CU4M", "SFP28 25G CU5M",
                       "SFP28 25G CU1.5M", "SFP28 25G CU2.5M", "SFP28 25G AOC1M", "SFP28 25G AOC2M",
                       "SFP28 25G AOC3M", "SFP28 25G AOC4M", "SFP28 25G AOC5M", "SFP28 25G AOC7M", "SFP28 25G AOC10M"};
  for (uint32_t i = 0; i < 19; ++i) add(784 + i, kNever, kNever, 0, -1, fmt("TV-SFP25G-%u", i), g25[i]);
  const char *g805[] = {"SFP28 10/25G CSR", "SFP28 10/25G SR", "SFP28 10/25G LR", "SFP28 10/25G BX-U",
                        "SFP28 10/25G BX-D", "SFP28 25G LOOPBACK"};
  for (uint32_t i = 0; i < 6; ++i) add(805 + i, kNever, kNever, 0, -1, fmt("TV-SFP25G-DR%u", i), g805[i]);
  const char *g50[] = {"SFP56 50G SR 25/50G", "SFP56 50G CU1M", "", "SFP56 50G CU2M", "", "SFP56 50G CU3M",
                       "SFP56 50G CU4M", "SFP56 50G CU5M", "SFP56 50G LOOPBACK", "SFP56 50G LR 25/50G"};
  for (uint32_t i = 0; i < 10; ++i)
    if (g50[i][0]) add(811 + i, kNever, kNever, 0, -1, fmt("TV-SFP50G-%u", i), g50[i]);
  const uint32_t fch[] = {0x80100105, 0x80100115, 0x80100154};
  const char *fcn[] = {"2G", "4G", "8G"};
  for (uint32_t g = 0; g < 3; ++g)
    for (uint32_t i = 0; i < 8; ++i)
      add(824 + 8 * g + i, 0, fch[g], static_cast<uint16_t>(0x97 + i), -1, fmt("TV-FC%s-CW%u", fcn[g], 1470 + 20 * i),
          fmt("SFP FC %s CWDM %unm", fcn[g], 1470 + 20 * i));
  add(852, 0, 0, 0xD7, -1, "TV-SFP-GE-LH", "SFP 1G 1000BASE-LH");
  add(853, 0, 0, 0xD6, -1, "TV-SFP-GE-SX2", "SFP 1G 1000BASE-SX");
  return t;
}

}  // namespace

std::vector<TypeRow> &type_table() {
  static std::vector<TypeRow> t = build_table();
  return t;
}

TypeRow *first_row(uint32_t type) {
  for (TypeRow &r : type_table())
    if (r.type == type) return &r;
  return nullptr;
}

const MultiRateRow kMultiRate[12] = {
    {596, 807, "TV-SFP-10/25G-LR", 2}, {786, 807, "TV-SFP-10/25G-LR", 1}, {594, 806, "TV-SFP-10/25G-SR", 2},
    {784, 806, "TV-SFP-10/25G-SR", 1}, {595, 805, "TV-SFP-10/25G-CSR", 2}, {788, 805, "TV-SFP-10/25G-CSR", 1},
    {600, 809, "TV-SFP-10/25G-BXD", 2}, {809, 809, "TV-SFP-10/25G-BXD", 1}, {601, 808, "TV-SFP-10/25G-BXU", 2},
    {808, 808, "TV-SFP-10/25G-BXU", 1}, {785, 811, "TV-SFP-25/50G-SR", 1}, {811, 811, "TV-SFP-25/50G-SR", 3},
};

const char *const kBreakoutCopper[3] = {"TV-4X10G-CU1M", "TV-4X10G-CU3M", "TV-4X10G-CU5M"};
const char *const kBreakoutActive[6] = {"TV-4X10G-AOC1M", "TV-4X10G-AOC2M", "TV-4X10G-AOC3M",
                                        "TV-4X10G-AOC5M", "TV-4X10G-AOC7M", "TV-4X10G-AOC10M"};
const char *const kBreakoutActive2[2] = {"TV-4X10G-AOB7M", "TV-4X10G-AOB10M"};

uint32_t vendor_code_of(const uint8_t *a0) {
  return a0[m8472::kVendorSpecific] == 0xFF ? ((uint32_t{a0[97]} << 8) | 0xFF) : a0[m8472::kVendorSpecific];
}

}  // namespace sfp

using namespace sfp;

namespace {

// The module's product-id word: at most 18 characters, cut at the first blank.
std::string pid_word(const char *pid) {
  std::string w;
  if (!pid) return w;
  for (int i = 0; i < 18 && pid[i] && pid[i] != ' '; ++i) w += pid[i];
  return w;
}

// The word is a prefix of the model name (an empty word matches).
bool model_is(const std::string &word, const char *model) { return strncmp(model, word.c_str(), word.size()) == 0; }

uint32_t defaulting(sfp_port_ctx *p, uint32_t type) {
  if (!sfp_get_ctx()->default_unknown) return kUnknown;
  if (p) p->type_defaulted = 1;
  SFP_EVT(p, "Port:%d Could be unknown type sfp optics, defaulting to SFP type:%s (%02d)\n", p ? int(p->port) : 0,
          sfp_xcvr_get_name_from_type(p, type), static_cast<int>(type));
  return type;
}

void multi_rate_note(sfp_port_ctx *p, uint32_t type) {
  if (p && p->multi_rate)
    SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing from multi rate table\n", SFP_CP(p),
            static_cast<int>(type));
}

bool special(const TypeRow &r) {
  if (r.low == 0 && (r.high == 0 || r.high == 0x82000105 || r.high == 0x80100105 || r.high == 0x80100115 ||
                     r.high == 0x80100154))
    return true;
  return r.low == 0x000C0082 && r.high == 0x12000105;
}

uint32_t table_scan(sfp_port_ctx *p, uint8_t id, uint32_t L, uint32_t H, uint32_t V) {
  uint32_t e = L & 0xF00000FF;
  uint32_t Q = p ? p->tarvo_qualified : 0;
  const auto &t = type_table();
  for (size_t i = 0; i < t.size(); ++i) {
    const TypeRow &r = t[i];
    if (r.type == 765) continue;
    bool match = false;
    if (id == 0x0B) {
      SFP_EVT(p, "Get SFP DWDM Type index:%d  ext_id:0x%02x\n", static_cast<int>(i), V);
      match = r.vendor == V && ((L == 0x000C0000 && H == 0x82000105) || (L == 0x000C4402 && H == 0x82000115) ||
                                (r.low == 0 && r.high == 0));
    } else {
      if (r.low == 0 && r.high == 0 && r.vendor == 0) continue;
      bool sp = special(r);
      if (Q == 0) {
        if (e != 0 && !(r.low == 0 && r.high == 0)) {
          match = r.low == e;
        } else {
          SFP_EVT(p, "Get SFP Type index:%d attributes low:0x%08xhigh:0x%08x ext_id:0x%02x xcvrCodeLowLocal:0x%02x "
                     "port:%d\n",
                  static_cast<int>(i), r.low, r.high, V, e, p ? int(p->port) : 0);
          if (sp && r.low == 0 && r.high == 0x82000105)
            match = r.vendor == V;
          else if ((r.low == 0 && r.high == 0) || (r.low == 0x000C0082 && r.high == 0x12000105))
            match = r.vendor == V && e == 0;
          else
            match = r.low == e && (r.high == H || r.high == 0) && (r.vendor == V || r.vendor == 0);
        }
      }
      if (!match) {
        if (sp) {
          match = r.vendor == V && Q == 1;
        } else {
          SFP_EVT(p, "Get SFP Type index:%d attributes low:0x%08x  high:0x%08x ext_id:0x%02x "
                     "xcvrCodeLowLocal:0x%02x port:%d\n",
                  static_cast<int>(i), r.low, r.high, V, e, p ? int(p->port) : 0);
          match = (r.high == H || r.high == 0) && (r.low == e || r.low == 0) && (r.vendor == V || r.vendor == 0);
        }
      }
    }
    if (match) {
      if (id != 0x0B) {
        bool fc_cwdm = r.type >= 824 && r.type <= 847;
        SFP_EVT(p, fc_cwdm ? "FC CWDM SFP Type index:%d xcvr_type:%d" : "SFP Type index:%d xcvr_type:%d",
                static_cast<int>(i), static_cast<int>(r.type));
      }
      return r.type;
    }
  }
  return kUnknown;
}

}  // namespace

extern "C" {

uint32_t sfp_xcvr_get_type_from_id(sfp_port_ctx *p, uint8_t id, uint32_t low, uint32_t high, uint32_t V,
                                   uint8_t len, uint8_t options, const char *pid, uint8_t ext, uint32_t speed) {
  return hostos::c_entry_or<uint32_t>(kUnknown, kUnknown, [&]() -> uint32_t {
    SFP_EVT(p, "Get SFP Type port:%d  sfpType:0x%02x, code low:0x%08x high:0x%08x ext_id:0x%02x length:0x%02x "
               "options1: 0x%02x extCode 0x%02x, xcvr speed:%d\n",
            p ? int(p->port) : 0, id, low, high, V, len, options, ext, static_cast<int>(speed));
    if (p) p->type_defaulted = 0;
    uint32_t type = kUnknown;
    // 1. 50G speed class.
    if (speed == 50000) {
      switch (ext) {
        case 0: type = (low == 0x11000000 && high == 0x00040000) ? 819 : defaulting(p, 811); break;
        case 0x40: {
          const uint32_t by_len[] = {0, 812, 814, 816, 817, 818};
          type = (len >= 1 && len <= 5) ? by_len[len] : kUnknown;
          break;
        }
        case 0x41: type = 811; break;
        case 0x45: type = 820; break;
        default:
          if (p) SFP_ERR(p, "Controller %d Port %d: Unknown 50G optics ext_code 0x%x \n", SFP_CP(p), ext);
          type = defaulting(p, 811);
      }
      SFP_EVT(p, "SFP 50G  port:%d xcvr_type:%d ext code :%d\n", p ? int(p->port) : 0, int(type), ext);
      return type;
    }
    // 2. Tunable transmitter.
    if (options & 0x40) {
      multi_rate_note(p, 765);
      SFP_EVT(p, "Get SFP Tunable Type port:%d type:%s options1: 0x%02x\n", p ? int(p->port) : 0,
              sfp_xcvr_get_name_from_type(p, 765), options);
      return 765;
    }
    // 3. Circuit-emulation SFPs.
    if (V == 0) {
      const uint32_t codes[] = {99, 100, 101, 102, 104, 105};
      const uint32_t types[] = {535, 536, 540, 537, 539, 538};
      for (int i = 0; i < 6; ++i)
        if ((low & 0xFFFF) == codes[i]) {
          SFP_EVT(p, "SMART SSFP XCVR_TYPE = %d", int(types[i]));
          return types[i];
        }
      if (p) SFP_EVT(p, "Controller %d Port %d:  NOT SSFP %d\n", SFP_CP(p), int(low & 0xFFFF));
    }
    // 4. Recognised by the vendor code alone.
    if (low == 0 && (V == 0xD7 || V == 0xD6)) {
      type = V == 0xD7 ? 852 : 853;
      SFP_EVT(p, "Pellarin optics XCVR_TYPE = %d", int(type));
      return type;
    }
    // 5. 25G speed class.
    if (speed == 25000) {
      switch (ext) {
        case 0:
          if (V == 0xFFFF) type = 810;
          else if (V == 0xF3) type = 808;
          else if (V == 0xF2) type = 809;
          else {
            if (p) SFP_EVT(p, "Controller %d Port %d: Unknow 25G optics ext_id 0x%x Initialising as 25G_SR optics\n",
                           SFP_CP(p), V);
            type = 784;
          }
          break;
        case 1: {
          const uint8_t lens[] = {1, 2, 3, 4, 5, 7, 10};
          type = 0;
          for (int i = 0; i < 7; ++i)
            if (len == lens[i]) type = 796 + i;
          if (!type) {
            if (p) SFP_EVT(p, "Controller %d Port %d: Unknow 25G AOC cable length %d Setting to default 1G length \n",
                           SFP_CP(p), len);
            type = 796;
          }
          break;
        }
        case 2: type = 784; break;
        case 3: type = 786; break;
        case 4: type = 787; break;
        case 10: type = 792; break;
        case 11: type = 793; break;
        case 12: type = 791; break;
        case 13: type = len == 1 ? 789 : len == 2 ? 790 : kUnknown; break;
        default:
          if (p) SFP_ERR(p, "Controller %d Port %d: Unknow 25G optics ext_code 0x%x \n", SFP_CP(p), ext);
          type = defaulting(p, 784);
      }
      if (p) {
        p->multi_rate = static_cast<uint32_t>(is_multi_rate_sfp(p));
        if (p->multi_rate) type = sfp_get_base_xcvr_type_frm_sub_xcvr_type(p, ext, type);
      }
      SFP_EVT(p, "SFP 25G  port:%d xcvr_type:%d ext code :%d distance CU: %d \n", p ? int(p->port) : 0, int(type), ext,
              len);
      return type;
    }
    std::string word = pid_word(pid);
    // 6. Passive cable.
    if (high & 0x00040000) {
      switch (len) {
        case 1: type = V == 0 ? 744 : model_is(word, kBreakoutCopper[0]) ? 762 : 692; break;
        case 2: type = V == 0 ? 746 : 745; break;
        case 3: type = model_is(word, kBreakoutCopper[1]) ? 763 : 693; break;
        case 5: type = model_is(word, kBreakoutCopper[2]) ? 764 : 747; break;
        default:
          if (p) SFP_ERR(p, "Controller %d Port %d: Copper optics length doesnt match any of the supported lengths %d \n",
                         SFP_CP(p), len);
          type = kUnknown;
      }
      SFP_EVT(p, "SFP 10G CU  port:%d xcvr_type:%d pid:%s,extid:%d, distance CU: %d \n", p ? int(p->port) : 0,
              int(type), word.c_str(), int(V), len);
      return type;
    }
    // 7. Active cable.
    if (high & 0x00080000) {
      const uint8_t lens[] = {1, 2, 3, 5};
      type = 0;
      for (int i = 0; i < 4; ++i)
        if (len == lens[i]) type = model_is(word, kBreakoutActive[i]) ? 754 + i : 748 + i;
      if (len == 7) type = model_is(word, kBreakoutActive[4]) ? 758 : model_is(word, kBreakoutActive2[0]) ? 760 : 752;
      if (len == 10) type = model_is(word, kBreakoutActive[5]) ? 759 : model_is(word, kBreakoutActive2[1]) ? 761 : 753;
      if (!type) {
        if (p) SFP_ERR(p, "Controller %d Port %d: Active Copper optics length doesnt match any of the supported "
                          "lengths %d \n",
                       SFP_CP(p), len);
        type = kUnknown;
      }
      SFP_EVT(p, "SFP 10G_AOC  port:%d xcvr_type:%d pid:%s, distance CU: %d \n", p ? int(p->port) : 0, int(type),
              word.c_str(), len);
      return type;
    }
    // 8. SONET.
    uint8_t b4 = static_cast<uint8_t>(low >> 16), b5 = static_cast<uint8_t>(low >> 8);
    if (p && p->sonet_types && (b4 || b5)) {
      if (!(low & 0xB0000000)) {
        struct S {
          uint8_t bit;
          uint32_t type;
          const char *fmt;
        };
        const S s[] = {{0x01, 780, "Controller %d Port %d: Port: %d, SFP_OC48_SR (%d) \n"},
                       {0x02, 781, "Controller %d Port %d: Port: %d, SFP_OC48_IR1 (%d) \n"},
                       {0x04, 782, "Controller %d Port %d: Port: %d, SFP_OC48_LR (%d) \n"},
                       {0x20, 783, "Controller %d Port %d: Port: %d, SFP_OC192_SR (%d) \n"}};
        for (const S &x : s)
          if (b4 & x.bit) {
            SFP_EVT(p, x.fmt, SFP_CP(p), int(p->port), int(x.type));
            return x.type;
          }
        SFP_EVT(p, "Controller %d Port %d: Port: %d, INVALID SFP TYPE, xcvr_low: 0x%x \n", SFP_CP(p), int(p->port), low);
      } else {
        SFP_EVT(p, "Controller %d Port %d: Port: %d, defaulting to ethernetOTN case  xcvrCodeLow=%x \n", SFP_CP(p),
                int(p->port), low);
      }
    }
    // 9. Fibre Channel.
    if (id == 3 && V == 0 && low == 0 && (high & 0xFFF0FFFF) != 0) {
      struct F {
        uint32_t bit, sw, lw;
        const char *swn, *lwn;
      };
      const F f[] = {{0x01, 768, 769, "SFP_FC_GE_SW", "SFP_FC_GE_LW"}, {0x04, 770, 771, "SFP_FC_2G_SW", "SFP_FC_2G_LW"},
                     {0x10, 772, 773, "SFP_FC_4G_SW", "SFP_FC_4G_LW"}, {0x40, 774, 775, "SFP_FC_8G_SW", "SFP_FC_8G_LW"},
                     {0x20, 776, 777, "SFP_FC_16G_SW", "SFP_FC_16G_LW"}, {0x08, 778, 779, "SFP_FC_32G_SW", "SFP_FC_32G_LW"}};
      uint32_t hit = 0;
      for (const F &x : f) {
        if (!(high & x.bit)) continue;
        const char *name = nullptr;
        if (high & 0x04600000) hit = x.sw, name = x.swn;
        else if (high & 0x02100000) hit = x.lw, name = x.lwn;
        if (name && p) SFP_EVT(p, "Controller %d Port %d: Port: %d, %s (%d) \n", SFP_CP(p), int(p->port), name, int(hit));
      }
      if (hit) {
        SFP_EVT(p, "SFP identified as FC type port:%d type:%d n", p ? int(p->port) : 0, int(hit));
        return hit;
      }
    }
    // 10. 10GBASE-T.
    if (ext == 0x1C) {
      multi_rate_note(p, 766);
      SFP_EVT(p, "SFP Copper Type port:%d type:%s options1: 0x%02x\n", p ? int(p->port) : 0,
              sfp_xcvr_get_name_from_type(p, 766), options);
      return 766;
    }
    // 11. Ethernet compliance codes.
    uint32_t e = low & 0xF00000FF;
    if (e != 0) {
      switch (e) {
        case 0x01: type = 529; break;
        case 0x02: type = len == 80 ? 531 : 530; break;
        case 0x08: type = 533; break;
        case 0x10: type = 534; break;
        case 0x20: type = 513; break;
        case 0x40: type = V == 0x20 ? 521 : kUnknown; break;
        case 0x42: type = 531; break;
        case 0x10000000: type = 594; break;
        case 0x20000000: type = 596; break;
        case 0x40000000: type = 597; break;
        case 0x80000000: type = 598; break;
        default:
          if (p) SFP_ERR(p, "Controller %d Port %d: Cannot identify optics based on xcvr_code low mask 0x%x \n",
                         SFP_CP(p), e);
          type = kUnknown;
      }
      SFP_EVT(p, "SFP 10G_1G  port:%d xcvr_type:%d ext ID :%d distance CU: %d \n", p ? int(p->port) : 0, int(type),
              int(V), len);
      if (type != kUnknown) return type;
    }
    // 12. Vendor part number (A0h 40-55).
    if (p) {
      char pn[17] = {0};
      for (int i = 0; i < 16 && p->a0[m8472::kVendorPn + i] && p->a0[m8472::kVendorPn + i] != ' '; ++i) pn[i] = static_cast<char>(p->a0[m8472::kVendorPn + i]);
      SFP_EVT(p, "Vendor PN is %s for port %d\n", pn, int(p->port));
      if (strncmp(pn, "SPP5110ZR-GL", 12) == 0) {
        SFP_EVT(p, "PID %s matched withSumitomo SFP PN:SPP5110ZR-GL\n", pn);
        V = 0x9F;
      }
    }
    // 13-14. Table scan, then the defaults.
    type = table_scan(p, id, low, high, V);
    if (type == kUnknown && sfp_get_ctx()->default_unknown) {
      if (low & 0xFF) type = defaulting(p, 529);
      else if (low > 0x0FFFFFFF) type = defaulting(p, 594);
    }
    if (type == kUnknown && p) p->type_defaulted = 0;
    SFP_EVT(p, "Get SFP Type port:%d type:%s (%02d),ext_id: %d\n", p ? int(p->port) : 0,
            sfp_xcvr_get_name_from_type(p, type), int(type), int(V));
    return type;
  });
}

int sfp_xcvr_check_supported(sfp_port_ctx *p, const uint8_t *a0, uint32_t *status, uint32_t *type, const char *pid) {
  return hostos::c_entry([&]() -> int {
    uint32_t st_local, ty_local;
    if (!status) status = &st_local;
    if (!type) type = &ty_local;
    *status = 2;
    *type = kUnknown;
    if (!a0) {
      *status = 1;
      return 0;
    }
    uint8_t id = a0[m8472::kIdentifier];
    bool du = sfp_get_ctx()->default_unknown != 0;
    if (id == 0x0B || id == 0x03) {
      if (a0[m8472::kExtIdentifier] != (id == 0x0B ? 0x24 : 0x04)) {
        *status = 9;
        if (!du) return 0;
      }
    } else if (id != 0x8D) {
      *status = 3;
      return 0;
    }
    uint32_t low = be32(a0 + m8472::kCompliance), high = be32(a0 + m8472::kCompliance + 4);
    uint32_t V = vendor_code_of(a0);
    bool ext_ok = a0[m8472::kExtCompliance] != 0 || a0[m8472::kConnector] == 0x21;
    uint8_t ext = ext_ok ? a0[m8472::kExtCompliance] : 0;
    uint8_t len = ext_ok ? a0[m8472::kLengthOm4] : a0[m8472::kLengthSmfKm];
    uint32_t speed = 0;
    if (a0[m8472::kBrNominal] == 0xFF && (a0[m8472::kBrMax] == 0x67 || a0[m8472::kBrMax] == 0x68)) speed = 25000;
    if (a0[m8472::kBrNominal] == 0xFF && (a0[m8472::kBrMax] == 0x6A || a0[m8472::kBrMax] == 0xE0)) speed = 50000;
    uint32_t t = sfp_xcvr_get_type_from_id(p, id, low, high, V, len, a0[m8472::kOptions2], pid, ext, speed);
    if (p && p->multi_rate == 1)
      for (const MultiRateRow &r : kMultiRate)
        if (r.multi == t && r.selector == p->oper_rate_sel) {
          t = r.per_rate;
          break;
        }
    *type = t;
    int rc = 0;
    if (t == kUnknown) {
      *status = 10;
      rc = CERR_POSIX_EOPNOTSUPP;
    } else {
      TypeRow *row = first_row(t);
      if ((row && row->supported) || du) {
        *status = 0;
        if (t == 533 && p) sfp_xcvr_set_phy_access(p, t);
      } else {
        *status = 11;
        rc = CERR_POSIX_EOPNOTSUPP;
      }
    }
    SFP_EVT(p, "Get SFP check supported, port:%d type:%s(%02d)  status:%s\n", p ? int(p->port) : 0,
            sfp_xcvr_get_name_from_type(p, t), int(t), sfp_xcvr_supported_to_str(*status));
    return rc;
  });
}

const char *sfp_xcvr_get_name_from_type(sfp_port_ctx *p, uint32_t type) {
  return hostos::c_entry_or<const char *>("Unknown", "Unknown", [&]() -> const char * {
    if (p && p->multi_rate) {
      struct M {
        std::initializer_list<uint32_t> types;
        uint32_t row;
      };
      const M m[] = {{{784, 806, 594}, 3}, {{786, 807, 596}, 0}, {{788, 805, 595}, 4},
                     {{808, 601}, 8},      {{809, 600}, 6},      {{785, 811}, 10}};
      for (const M &x : m)
        if (type_in(type, x.types)) return kMultiRate[x.row].pid;
      SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing from multi rate table\n", SFP_CP(p), int(type));
    }
    TypeRow *r = first_row(type);
    return r ? r->desc.c_str() : "Unknown";
  });
}

void sfp_xcvr_get_name_from_xcvrCode(sfp_port_ctx *p, uint8_t id, uint32_t low, uint32_t high, uint32_t V,
                                     uint8_t len, uint8_t options, char *out, int32_t out_size, const char *pid,
                                     uint8_t ext, uint32_t speed) {
  hostos::c_entry([&]() {
    uint32_t t = sfp_xcvr_get_type_from_id(p, id, low, high, V, len, options, pid, ext, speed);
    if (out && out_size > 0) {
      char piece[80];
      snprintf(piece, sizeof piece, "%s", sfp_xcvr_get_name_from_type(p, t));
      xcvr::append(out, static_cast<size_t>(out_size), piece);
    }
  });
}

uint32_t sfp_get_base_xcvr_type_from_reg(sfp_port_ctx *p) {
  if (!p) return 806;
  uint32_t t = p->a0[m8472::kLengthOm3] == 30 ? 805 : 806;
  SFP_EVT(p, "Controller %d Port %d: Selected multi rate base_sfp_type:%d port:%d\n", SFP_CP(p), int(t), int(p->port));
  return t;
}

uint32_t sfp_get_base_xcvr_type_frm_sub_xcvr_type(sfp_port_ctx *p, uint8_t ext, uint32_t type) {
  if (ext == 2) return sfp_get_base_xcvr_type_from_reg(p);
  for (const MultiRateRow &r : kMultiRate)
    if (r.per_rate == type) return r.multi;
  if (p)
    SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing for sub xcvr_type inmulti rate table\n",
            SFP_CP(p), int(type));
  return type;
}

uint32_t sfp_get_optics_speed(int32_t type) {
  if (type < 513 || type > 853) return 25000;
  if (type_in(type, {513, 515, 516, 852, 853}) || (type >= 521 && type <= 590)) return 1000;
  if (type >= 594 && type <= 766) return 10000;
  if (type >= 811 && type <= 820) return 50000;
  return 25000;
}

int sfp_xcvr_get_code_id(uint32_t type, uint32_t *low, uint32_t *high, uint16_t *vc) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (low) *low = r ? r->low : 0;
    if (high) *high = r ? r->high : 0;
    if (vc) *vc = r ? r->vendor : 0;
    return r ? 0 : -1;
  });
}

int sfp_xcvr_get_50Ghz_kq_itu_chan(uint32_t type, uint32_t *ch) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (!r || r->itu < 0 || !ch) return CERR_POSIX_EINVAL;
    *ch = static_cast<uint32_t>(97 - r->itu);
    return 0;
  });
}

int sfp_xcvr_get_kq_itu_chan(uint32_t type, uint32_t *ch) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (!r || r->itu < 0 || !ch) return CERR_POSIX_EINVAL;
    *ch = static_cast<uint32_t>(123 - 2 * r->itu);
    return 0;
  });
}

int is_multi_rate_sfp(sfp_port_ctx *p) {
  if (!p) return 0;
  uint8_t b = 0;
  if (sfp_access(p, 253, 1, 0, &b, 1) != 0) {
    SFP_ERR(p, "Controller %d Port %d: SFP Multi Rate Support : Read register error\n", SFP_CP(p));
    return 0;
  }
  if (b != 3) return 0;
  SFP_EVT(p, "Controller %d Port %d: Multi Rate Optics port %d\n", SFP_CP(p), int(p->port));
  return 1;
}

int sfp_xcvr_set_attribute_supported(uint32_t type, uint32_t value) {
  return hostos::c_entry([&]() -> int {
    if (TypeRow *r = first_row(type)) r->supported = value;
    return 0;
  });
}

uint32_t sfp_xcvr_get_attribute_supported(uint32_t type) {
  return hostos::c_entry([&]() -> uint32_t {
    TypeRow *r = first_row(type);
    return r ? r->supported : 0;
  });
}

int sfp_xcvr_set_phy_access(sfp_port_ctx *p, uint32_t type) {
  if (!p) return CERR_POSIX_EINVAL;
  if (type == 533) {
    p->phy_ops = &kestrum_phy_access;
    SFP_EVT(p, "Controller %d Port %d: Setting KESTRUM Phy access %p \n", SFP_CP(p),
            static_cast<const void *>(p->phy_ops));
  }
  return 0;
}

const char *sfp_xcvr_supported_to_str(uint32_t s) {
  switch (s) {
    case 0: return "Supported";
    case 1: return "Failed - EEPROM Data Error";
    case 2: return "Not Checked";
    case 3: return "Failed - Not SFP type";
    case 4: return "Failed - Not XFP type";
    case 6: return "Failed - Not QSFP+ type";
    case 9: return "Failed - Extended ID not 0x04";
    case 10: return "Failed - Unknown Xcvr type ";
    case 11: return "Failed - Unsupported Xcvr type";
    default: return "Unknown Status";
  }
}

uint32_t sfp_xcvr_check_digital_monitoring(const uint8_t *a0) { return a0 ? (a0[m8472::kDiagMonitoring] >> 6) & 1 : 0; }

const char *sfp_xcvr_pid_supported_to_str(uint32_t s) {
  static const char *const t[] = {"Supported", "Failed - PID check error", "Not Checked", "Not supported",
                                  "Not available"};
  return s <= 4 ? t[s] : "Unknown Status";
}

int sfp_xcvr_check_a0_full_space_supported(sfp_port_ctx *p, const uint8_t *a0, const char *pid) {
  return hostos::c_entry_or<int>(0, 0, [&]() -> int {
    uint32_t st = 2, ty = 0;
    return sfp_xcvr_check_supported(p, a0, &st, &ty, pid) == 0 && st == 0;
  });
}

int sfp_xcvr_check_a2_space_supported(sfp_port_ctx *p, const uint8_t *a0, const char *pid) {
  return sfp_xcvr_check_a0_full_space_supported(p, a0, pid) && sfp_xcvr_check_digital_monitoring(a0);
}

char *sfp_eeprom_space_supported_to_string(const sfp_spaces_supported *s, char *text, int32_t size) {
  if (!text || size <= 0) return text;
  if (!s)
    snprintf(text, static_cast<size_t>(size), "(null)");
  else
    snprintf(text, static_cast<size_t>(size), "{ half_a0=%d, full_a0=%d, a2=%d, dom=%d }", s->half_a0, s->full_a0,
             s->a2, s->dom);
  return text;
}

int sfp_xcvr_which_space_supported(sfp_port_ctx *p, const uint8_t *a0, uint32_t status, uint32_t type,
                                   sfp_spaces_supported *s) {
  if (!a0 || !s) return CERR_POSIX_EINVAL;
  *s = sfp_spaces_supported{1, 0, 0, 0};
  if (status == 0 && !(p && p->type_defaulted)) {
    s->dom = (a0[m8472::kDiagMonitoring] >> 6) & 1;
    s->full_a0 = 1;
    bool no_a2 = type_in(type, {513, 515, 516, 533, 535, 536, 538, 766, 810, 812, 814, 816, 817, 818}) ||
                 (type >= 692 && type <= 696) || (type >= 744 && type <= 764) || (type >= 789 && type <= 795);
    s->a2 = no_a2 ? 0 : 1;
  }
  return 0;
}

int sfp_xcvr_which_space_supported2(sfp_port_ctx *p, const uint8_t *a0, sfp_spaces_supported *s, const char *pid) {
  return hostos::c_entry([&]() -> int {
    if (!a0 || !s) return CERR_POSIX_EINVAL;
    uint32_t st = 2, ty = kUnknown;
    int rc = sfp_xcvr_check_supported(p, a0, &st, &ty, pid);
    if (ty == kUnknown) return CERR_POSIX_EOPNOTSUPP;
    if (rc) return rc;
    sfp_xcvr_which_space_supported(p, a0, st, ty, s);
    return 0;
  });
}

int sfp_xcvr_adjust_eeprom(sfp_port_ctx *p, uint8_t *eeprom, uint32_t status, uint32_t type) {
  uint32_t pn = p ? p->port : 0;
  if (!eeprom) return CERR_POSIX_EINVAL;
  if (status != 0) {
    SFP_EVT(p, "\n%s( port_num=%u ): sfp_XCVR_SUPPORTED_OK != type_supported\n", "adjust_eeprom_inline", pn);
    return 0;
  }
  sfp_spaces_supported s{};
  sfp_xcvr_which_space_supported(p, eeprom, 0, type, &s);
  if (!s.a2 || !s.dom) {
    memset(eeprom + 256, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force status_info to all-0\n", "adjust_eeprom_inline", pn);
  }
  if (!s.a2) {
    memset(eeprom + 384, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force user_eeprom to all-0\n", "adjust_eeprom_inline", pn);
  }
  if (!s.full_a0) {
    memset(eeprom + 128, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force a0_page1 to all-0\n", "adjust_eeprom_inline", pn);
  }
  return 0;
}

int sfp_xcvr_adjust_eeprom2(sfp_port_ctx *p, uint8_t *eeprom, const char *pid) {
  return hostos::c_entry([&]() -> int {
    if (!eeprom) return CERR_POSIX_EINVAL;
    uint32_t st = 2, ty = kUnknown;
    sfp_xcvr_check_supported(p, eeprom, &st, &ty, pid);
    return sfp_xcvr_adjust_eeprom(p, eeprom, st, ty);
  });
}

// ---- Conversions ----
namespace {
uint32_t zero_input(const char *fn) {
  SFP_ERR(nullptr, "%s: zero input, result 0\n", fn);
  return 0;
}
}  // namespace

uint32_t sfp_xcvr_wavelength_setpoint_from_wl(uint32_t wl) { return wl / 50; }
uint32_t sfp_xcvr_wl_from_wavelength_setpoint(uint32_t x) { return x * 50; }
uint32_t sfp_xcvr_waveLength_to_wl(uint32_t x) { return x * 50; }
uint32_t sfp_xcvr_wl_from_wavelength_error(uint32_t x) { return x * 5; }
uint32_t sfp_xcvr_wavelengthTolerance_to_wl(uint32_t x) { return x * 5; }

uint32_t sfp_xcvr_wl_to_freq(uint32_t wl) {
  if (!wl) return zero_input(__func__);
  return (static_cast<uint32_t>(2997924580000ULL / wl) + 5) / 10;
}

uint32_t sfp_xcvr_freq_to_wl(uint32_t f) {
  if (!f) return zero_input(__func__);
  return ((static_cast<uint32_t>(299792458000ULL / f) + 5) / 10) * 10;
}

uint32_t sfp_xcvr_kq_channel_2_freq(uint32_t ch) { return ch ? 196150 - 50 * ch : 0; }

uint32_t sfp_xcvr_kq_channel_2_wavelength(uint32_t ch) {
  uint32_t f = 196150 - 50 * ch;
  if (!f) return zero_input(__func__);
  return (static_cast<uint32_t>(2997924580000ULL / f) + 5) / 10;
}

uint32_t sfp_xcvr_kq_channel_2_optic_pm(uint32_t ch) {
  if (!ch) return zero_input(__func__);
  uint32_t w = sfp_xcvr_kq_channel_2_wavelength(ch);
  return ((w + 5) / 10) * 10;
}

uint32_t sfp_xcvr_get_chan_from_freq(uint32_t f, uint32_t first, uint32_t spacing) {
  if (f < first) return 0;
  if (!spacing) return zero_input(__func__);
  return (f - first) / spacing + 1;
}

}  // extern "C"
