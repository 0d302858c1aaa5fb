// Process-wide state of the library: settings written by the init calls before packets flow, and the parser's
// one-time caches (filled once under a lock, then read without one).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "punthdr/punthdr.h"

namespace punthdr {

inline constexpr int kParseFail = 14;
inline constexpr int kCarrierLen = 14;

struct settings {
  int lc = 0;
  int rp_datapath = 0;
  uint32_t board_type = 0;
  uint32_t cpu_port = 253;
  uint16_t rcy_136 = 0, rcy_137 = 0, rcy_248 = 0, rcy_249 = 0;
  uint32_t rif_vsi_start = 0;  // pool start + 3
  int oam_mlc_bundle = 0;
};
extern settings g_settings;

struct lif_range {
  std::atomic<uint32_t> min{0};
  std::atomic<uint32_t> max{0};
};
extern lif_range g_terminator;
extern lif_range g_bank25;

inline bool is_terminator_inlif(uint32_t lif) {
  return g_terminator.min.load(std::memory_order_relaxed) <= lif &&
         lif <= g_terminator.max.load(std::memory_order_relaxed);
}

inline constexpr uint32_t kMaxNpus = 32;
struct oam_ports {
  std::mutex fill;
  std::atomic<uint32_t> count{0};  // 0 until filled; retried while the NPU count reads 0
  std::atomic<uint16_t> port[kMaxNpus]{};
};
extern oam_ports g_oam_ports;

// Node facts the per-packet path reads; filled with the caches.
extern std::atomic<int> g_centralized;

// Trap-name marks: 1 where the trap name is "FLP_IPV4_TTL1".
bool trap_name_marked(uint32_t trap_code);
const char *trap_name(uint32_t trap_code);

// The one-time caches of the parser (native mode, UDH, maximum RIF/VSI, terminator and bank-25 ranges).
void fill_caches();
// Forgets the caches and settings (tests and fuzz inputs start from a fresh process's state).
void reset_state();
void reset_mcast_reason();
// Forgets the injection builders' ERP system port, the header sets' UDH setting and the re-punt's ISSU id.
void reset_inject_state();
void reset_edit_state();
void reset_repunt_state();
// 0x8100, 0x88A8, 0x9100 and 0x9200: a VLAN tag follows.
inline bool is_vlan_tpid(uint16_t type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200; }

// The trap conversions and the SRv6 fix the parsers call straight; the exported names forward to them.
void trap_punt_info(uint32_t trap_code, dnx_fwd_punt_info *rec);
void convert_trap_pkt(uint16_t ethertype, dnx_fwd_punt_info *rec);
void convert_snoop(uint16_t ethertype, dnx_fwd_punt_info *rec);
uint32_t mcast_reason(uint16_t qualifier);
void fix_srv6_pkt_type(dnx_fwd_punt_info *rec, uint16_t ethertype);

// Helpers of the Jericho2 parser, reachable by the tests.
int dnx_fwd_is_oam_sysport(dnx_fwd_punt_info *rec);
int dnx_fwd_second_header_kind(const dnx_fwd_punt_info *rec);
int dnx_decode_custom_oam_ts_hdr_check(int kind, const dnx_fwd_punt_info *rec, int flag);
// UDH walk over at most avail bytes: the UDH length, or -1 when it runs past them.
int dnx_fwd_parse_udh(const uint8_t *p, int32_t avail, dnx_fwd_punt_info *rec);
void dnx_fwd_store_oam_ts(spp_ctx *ctx, const uint8_t *ts);

// The Jericho (non-native) packet-view parse: 0, 14 or 95; the last FTMH's PPH type goes out on success.
int parse_j1(spp_ctx *ctx, dnx_fwd_punt_info *rec, uint8_t *pph_type_out);
// Forgets the Jericho parser's OAM-port cache and ASIC-family cache.
void reset_j1_state();

}  // namespace punthdr
