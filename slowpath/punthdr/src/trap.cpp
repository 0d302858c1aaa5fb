// The trap table, built at compile time from its grouped form (one list of trap codes per value, "all codes not
// listed" as the default), and the conversions of trap and snoop codes into punt reasons and packet types.
#include <array>
#include <atomic>
#include <initializer_list>

#include "hostos/lpts/lpts.h"
#include "parse_shared.h"
#include "punthdr_internal.h"

namespace punthdr {
namespace {

constexpr int kTrapRows = 257;
constexpr int kDropRowsFrom = 214;

struct codes {
  uint16_t lo, hi;
  constexpr codes(int one) : lo(uint16_t(one)), hi(uint16_t(one)) {}
  constexpr codes(int a, int b) : lo(uint16_t(a)), hi(uint16_t(b)) {}
};
struct group {
  uint8_t value;
  std::initializer_list<codes> list;
};

// Punt reasons; every code not listed is 0 (DROP_PACKET).
constexpr group kReasons[] = {
    {3, {30}},                       // CDP
    {5, {15, 44}},                   // ARP
    {9, {82, 83, 156}},              // IPV4_OPTIONS
    {10, {157}},                     // IPV4_RSVP_OPTIONS
    {14, {21, 22}},                  // LLDP
    {15, {23}},                      // ELMI
    {16, {24}},                      // BPDU
    {17, {25}},                      // BUNDLE BPDU
    {18, {84, 85}},                  // IPV4_TTL_ERROR
    {19, {51, 56}},                  // ACL_DENY
    {22, {27, 29, {31, 35}, 103, 163, 213}},  // IFIB
    {26, {154, 155}},                // INCOMPLETE_ADJ
    {27, {49, 197}},                 // FRAG_REQ
    {28, {100, 101}},                // IPV6_HOP_BY_HOP
    {29, {94}},                      // IPV6_TTL_ERROR
    {32, {47, 169}},                 // IPV4MC_DO_ALL_BUT_FWD
    {39, {8}},                       // IPV4MC_DO_ALL
    {40, {{111, 113}}},              // MPLS_GEN_ICMP
    {45, {18}},                      // IGMP
    {55, {183, 189}},                // IPV4_BFD
    {56, {188}},                     // IPV4_BFD_DISC_0
    {58, {20}},                      // BUNDLE_PROTO
    {61, {172, 173}},                // PUNT_ALL
    {63, {145}},                     // VCCV_PKT
    {70, {133}},                     // OAM_PROTECTION_PKT
    {74, {191}},                     // IPV6_BFD
    {80, {7, {129, 132}, 134, 136, 148, 158, 159, 178, 180, 190, 192, 199, 200, 202, 209}},  // L2_EOAM_CFM_PKT
    {85, {174}},
    {86, {179}},
    {87, {181}},
    {88, {182}},
    {89, {164}},
    {90, {165}},
    {91, {6}},                       // PUNT_L2_EOAM_CFM_DOWM_MEP_DMM_PKT
    {92, {4, 41, 203}},              // PUNT_SPIO
    {93, {196}},                     // MAC_SECURE_VIOLATION
    {94, {2}},                       // PUNT_ERP_BDL
    {112, {19}},                     // MLD
    {116, {185}},                    // MPLS_TP_BFD
    {117, {186}},                    // MPLS_TP_OAM
    {120, {128}},                    // PTP-PKT
    {124, {50}},                     // MISC_DROP
    {126, {16}},                     // L2SNOOP
    {128, {195}},                    // SRV6_END_OP_SID
    {129, {57}},                     // IPV6_EXT_HDR
};

// Packet types; every code not listed below 214 is 26 (decide by the Ethertype), 214-256 are 0.
constexpr group kPktTypes[] = {
    {0, {{214, 256}}},
    {1, {15, 18, 27, 36, 44, 60, {66, 68}, {72, 90}, 121, 122, 154, 156, 157, 160, 168, 170, 171, 176, 183, 189, 194}},
    {2, {19, 29, 57, {69, 71}, {91, 107}, 110, 141, 142, 153, 155, 191, 195}},
    {3, {55, {111, 113}, 127, {143, 147}, 149, 152, 175, 184, 186, 187}},
    {6, {26, 28, {32, 35}, 163, 196}},
    {17, {16}},
    {20, {{1, 7}, {20, 25}, 30, 41, 58, 64, 65, {123, 126}, {129, 134}, 136, 148, 158, 159, 164, 165, 174,
          {178, 182}, 190, 192, {199, 203}, {205, 209}}},
    {22, {177, 185}},
};

// Attributes; every code not listed is 0.
constexpr group kAttrs[] = {
    {1, {6, 174, 179, 181, 182}},
    {2, {4, 203}},
    {3, {128}},
    {6, {51, 56, 84, 94, 144, 145, 154, 155}},
    {7, {41}},
};

struct trap_row {
  uint8_t reason, pkt_type, attr;
};

template <size_t N>
constexpr void spread(std::array<trap_row, kTrapRows> &t, const group (&groups)[N], uint8_t trap_row::*col) {
  for (const group &g : groups)
    for (const codes &c : g.list)
      for (int code = c.lo; code <= c.hi; code++) t[code].*col = g.value;
}

constexpr std::array<trap_row, kTrapRows> make_trap_table() {
  std::array<trap_row, kTrapRows> t{};
  for (int code = 0; code < kTrapRows; code++) t[code] = {0, uint8_t(code < kDropRowsFrom ? 26 : 0), 0};
  spread(t, kReasons, &trap_row::reason);
  spread(t, kPktTypes, &trap_row::pkt_type);
  spread(t, kAttrs, &trap_row::attr);
  return t;
}
constexpr std::array<trap_row, kTrapRows> kTrapTable = make_trap_table();
static_assert(kTrapTable[85].reason == 18 && kTrapTable[85].pkt_type == 1, "IPv4 TTL trap row");
static_assert(kTrapTable[256].reason == 0 && kTrapTable[256].pkt_type == 0, "drop rows");

// Punt reason of a snooped copy per snoop code (0: from the trap code).
constexpr uint8_t kSnoopCodeReason[] = {0, 25, 32, 0};

constexpr uint8_t kMcastReasons[] = {39, 33, 51, 50, 32};
constexpr uint8_t kMcastInitial = 39;
std::atomic<uint8_t> g_mcast_reason{kMcastInitial};

const trap_row &row_of(uint32_t trap_code) { return kTrapTable[trap_code < kTrapRows ? trap_code : kTrapRows - 1]; }

}  // namespace

void reset_mcast_reason() { g_mcast_reason.store(kMcastInitial, std::memory_order_relaxed); }

void trap_punt_info(uint32_t trap_code, dnx_fwd_punt_info *rec) {
  const trap_row &r = row_of(trap_code);
  rec->punt_reason = r.reason;
  rec->pkt_type = r.pkt_type;
  dnx_pi_set_trap_attr(rec, r.attr);
}

uint32_t mcast_reason(uint16_t qualifier) {
  if (qualifier < sizeof kMcastReasons) {
    g_mcast_reason.store(kMcastReasons[qualifier], std::memory_order_relaxed);
    return kMcastReasons[qualifier];
  }
  return g_mcast_reason.load(std::memory_order_relaxed);
}

void convert_trap_pkt(uint16_t ethertype, dnx_fwd_punt_info *rec) {
  // 1. The Ethertype's own packet type E and, for some, a specific reason X.
  uint8_t e = 20;
  int x = -1;
  switch (ethertype) {
    case 0x0800: e = 1; break;
    case 0x86DD: e = 2; break;
    case 0x8847:
    case 0x8848:
      e = 3;
      dnx_pi_set_mpls_ethertype(rec, 1);
      break;
    case 0xFEFE: e = 4; break;
    case 0x0806: x = 5; break;
    case 0x8035: x = 6; break;
    case 0x2000: x = 3; break;
    case 0x88CC: x = 14; break;
    case 0x888E: x = 59; break;
    case 0x8809:
      if (rec->subtype == 10) x = 118;
      else if (rec->subtype == 3) x = 79;
      break;
    default: break;
  }
  // 2-3. The trap row; a specific reason wins over any but drop, ACL deny and IFIB.
  const trap_row &r = row_of(rec->trap_code);
  uint8_t reason = r.reason;
  if (reason != 0 && reason != 19 && reason != 22 && x >= 0) reason = uint8_t(x);
  dnx_pi_set_trap_attr(rec, r.attr);
  // 4. IFIB packets of undecided type: LPTS decides by the qualifier.
  if (r.pkt_type == 26 && reason == 22) {
    rec->pkt_type = uint8_t(lpts_l3_pkt_lookup(uint8_t(dnx_pi_trap_qualifier(rec))));
    rec->punt_reason = 22;
    return;
  }
  // 5.
  rec->pkt_type = r.pkt_type == 26 || (reason == 26 && is_mpls(ethertype)) ? e : r.pkt_type;
  // 6.
  if (reason == 39) reason = uint8_t(mcast_reason(uint16_t(dnx_pi_trap_qualifier(rec))));
  // 7.
  rec->punt_reason = reason;
}

void convert_snoop(uint16_t ethertype, dnx_fwd_punt_info *rec) {
  rec->pkt_type = ethertype == 0x0800 ? 1 : ethertype == 0x86DD ? 2 : is_mpls(ethertype) ? 3 : 20;
  const uint32_t snoop = static_cast<uint32_t>(dnx_pi_snoop_code(rec));
  if (snoop != 0) rec->punt_reason = kSnoopCodeReason[snoop];
  else if (rec->trap_code == 0) rec->punt_reason = 80;
  else rec->punt_reason = row_of(rec->trap_code).reason;
}

}  // namespace punthdr

using namespace punthdr;

extern "C" {

void dnx_fwd_trap_punt_info(uint32_t trap_code, dnx_fwd_punt_info *rec) { trap_punt_info(trap_code, rec); }

void bcmdpa_trap_punt_info(uint32_t trap_code, uint8_t out[3]) {
  const trap_row &r = row_of(trap_code);
  out[0] = r.reason;
  out[1] = r.pkt_type;
  out[2] = r.attr;
}

uint32_t dnx_fwd_trap_info_to_pkt_type(uint32_t trap_code) { return row_of(trap_code).pkt_type; }

uint32_t dnx_fwd_convert_mcast_trap_pkt_to_punt_info(uint16_t qualifier) { return mcast_reason(qualifier); }

void dnx_fwd_convert_trap_pkt_to_punt_info(uint16_t ethertype, dnx_fwd_punt_info *rec) {
  convert_trap_pkt(ethertype, rec);
}

void dnx_fwd_convert_snoop_to_punt_info(uint16_t ethertype, dnx_fwd_punt_info *rec) { convert_snoop(ethertype, rec); }

uint32_t bcmdpa_convert_bcm_trap_to_oam_subtype(uint8_t trap_code, uint16_t qualifier) {
  if (trap_code != 133) return 0;
  return qualifier == 0xABCD ? 1 : 2;
}

}  // extern "C"
