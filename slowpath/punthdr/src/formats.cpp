// Texts of the header enumerations, the trap-name table and the CPU-header conversion.
#include <array>
#include <cstring>
#include <string_view>

#include "parse_shared.h"
#include "punthdr_internal.h"

namespace punthdr {
namespace {

constexpr const char *kInvalid = "<Invalid>";

constexpr const char *kPphFwdCode[] = {"Bridge",     "IPv4 UC Routed", "IPv4 MC Routed", "IPv6 UC Routed",
                                       "IPv6 MC Routed", "MPLS",     "RBridge",        "CPU Trap",
                                       "Reserved",   "Custom 1",       "Custom 2",       "Reserved B",
                                       "Reserved C", "Reserved D",     "Reserved E",     "Reserved F"};
constexpr const char *kTmActType[] = {"Forward", "Snoop", "Ingress Mirror", "Egress Mirror"};
constexpr const char *kPphType[] = {"PPH None", "PPH Base", "OAM TS", "PPH Base & OAM TS"};
constexpr const char *kAseType[] = {"OAM", "1588v2", "ERSPAN - Mirror-on-drop", "Trajectory trace",
                                    "In-band network telemetry"};

template <size_t N>
const char *text_of(const char *const (&table)[N], uint32_t i) {
  return i < N ? table[i] : kInvalid;
}

// Trap names by code. The first four are the NPU's own; the IPv4 TTL trap (85, the trap whose second header the
// centralized rule suppresses) is "FLP_IPV4_TTL1"; the rest up to 213 are names of ours; past 213 there are none.
constexpr int kTrapNames = 257;
constexpr int kNamedTraps = 214;
constexpr int kTtlTrap = 85;
struct trap_names {
  std::array<std::array<char, 28>, kTrapNames> text{};
  std::array<bool, kTrapNames> marked{};
};
constexpr trap_names make_trap_names() {
  trap_names t{};
  auto put = [&](int code, std::string_view s) {
    for (size_t i = 0; i < s.size(); i++) t.text[code][i] = s[i];
  };
  put(0, "LLR_PBP_SA_DROP0");
  put(1, "LLR_PBP_SA_DROP1");
  put(2, "LLR_PBP_SA_DROP2 (ERP_BDL)");
  put(3, "LLR_PBP_SA_DROP3");
  for (int c = 4; c < kNamedTraps; c++) {
    const char digits[] = {char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10)};
    put(c, "TRAP_CODE_");
    for (int i = 0; i < 3; i++) t.text[c][10 + i] = digits[i];
  }
  put(kTtlTrap, "FLP_IPV4_TTL1");
  for (int c = 0; c < kTrapNames; c++) t.marked[c] = std::string_view(t.text[c].data()) == "FLP_IPV4_TTL1";
  return t;
}
constexpr trap_names kTrapNameTable = make_trap_names();
static_assert(kTrapNameTable.marked[kTtlTrap], "the TTL trap is marked");

// A 32-bit word split into fields (widths from its first wire bit), each stored in host order at its own place
// of the word: the word's bits keep their positions, so the split is the big-endian word itself.
void put_u32(uint8_t *out, uint32_t v) { std::memcpy(out, &v, 4); }
void put_u16(uint8_t *out, uint16_t v) { std::memcpy(out, &v, 2); }

}  // namespace

bool trap_name_marked(uint32_t trap_code) { return trap_code < kTrapNames && kTrapNameTable.marked[trap_code]; }
const char *trap_name(uint32_t trap_code) {
  return trap_code < kTrapNames ? kTrapNameTable.text[trap_code].data() : "";
}

}  // namespace punthdr

using namespace punthdr;

extern "C" {

const char *dnx_fwd_pph_fwd_code_str(uint32_t code) { return text_of(kPphFwdCode, code); }
const char *dnx_fwd_ftmh_tm_act_type_str(uint32_t type) { return text_of(kTmActType, type); }
const char *dnx_fwd_ftmh_pph_type_str(uint32_t type) { return text_of(kPphType, type); }
const char *dnx_fwd_ftmh_ase_type_str(uint32_t type) { return text_of(kAseType, type); }

void dnx_fwd_parse_punt_cpu_header_iov(const uint8_t *header, uint8_t out[64]) {
  uint8_t in[DNX_FWD_CPU_HDR_SIZE];
  std::memcpy(in, header, sizeof in);  // header and out may be the same bytes
  uint64_t mark = 0;
  for (int i = 0; i < 8; i++) mark = mark << 8 | in[i];
  std::memcpy(out, &mark, 8);
  put_u32(out + 8, be32(in + 8));
  std::memcpy(out + 12, in + 12, 4);
  put_u32(out + 16, be32(in + 16));
  put_u32(out + 20, be32(in + 20));
  put_u16(out + 24, be16(in + 24));
  put_u16(out + 26, be16(in + 26));
  for (int off = 28; off < 44; off += 4) put_u32(out + off, be32(in + off));
  std::memcpy(out + 44, in + 44, 20);
}

}  // extern "C"
