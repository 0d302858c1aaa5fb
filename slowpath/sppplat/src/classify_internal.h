// The classify node's shared pieces: next nodes, counter indexes, the settings of its initialisation and the state
// of one packet on its way through the steps.
#pragma once

#include <time.h>

#include <cstdint>

#include "punthdr/punthdr.h"
#include "sppplat_internal.h"

extern "C" {

int velkor_spp_classify_init(void);
int velkor_spp_classify_rx_init(void);
int velkor_spp_classify_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt);
void spp_classify_fun(spp_ctx **ctxs, spp_node *node, uint32_t count, uint8_t used[9], int32_t line_card,
                      uint32_t flags);
int velkor_spp_pmdb_lookup(dnx_fwd_punt_info *rec, uint32_t sysport, uint32_t lif, uint32_t rif, uint32_t pkt_type,
                           uint32_t type, dpa_punt_map_result *result);
int velkor_spp_ctx_fill_output_ifh(spp_ctx *ctx, dnx_fwd_punt_info *rec, dpa_punt_map_result *result);
int velkor_spp_inject_adj_resolve(spp_ctx *ctx, bool *drop, int *route, dpa_punt_map_result *result,
                                  dnx_fwd_punt_info *rec);

}  // extern "C"

namespace sppplat::classify {

enum next_node : uint32_t {
  kClientPunt = 0, kDrop, kCopp, kCfmOff, kCfmPd, kPtpOff, kClassrx, kSpanFile, kSocketTx, kNextCount
};
extern const char *const kNextNames[kNextCount + 1];

// Counter indexes: events, then one per punt reason, IFIB qualifier and SPIO protocol, then ours.
enum counter : uint32_t {
  kToClients = 0, kNetioNpu = 1, kNetioCpu = 2, kMgmtNetio = 3, kPtpNetio = 4, kMgmtSpio = 5, kSpioNpu = 6,
  kSpioCpu = 7, kDropped = 8, kL2Drop = 9, kL3Drop = 10, kFwdDrop = 11, kMapperDrop = 12, kVlanDrop = 13,
  kParseDrop = 14, kSpioQualDrop = 15, kToCopp = 16, kImRegFail = 17, kSwOffload = 18, kCfmSwOffload = 19,
  kCfmSppNode = 20, kPtpSwOffload = 21, kEsmc = 27, kNoHwTs = 28, kNoFpgaTs = 29, kNoOamRs = 30, kL2ptEncap = 31,
  kL2ptDecap = 32, kReasonBase = 34, kIfibBase = 166, kSpioBase = 198, kIfibUnknown = 228, kCounterCount = 229
};
inline constexpr uint32_t kCarrierBytes = 14;
inline constexpr uint32_t kReasons = 132, kIfibQualifiers = 32, kSpioProtos = 30;
static_assert(kReasonBase + kReasons == kIfibBase && kIfibBase + kIfibQualifiers == kSpioBase &&
                  kSpioBase + kSpioProtos == kIfibUnknown,
              "counter ranges follow each other");
extern const char *const kCounterNames[kCounterCount + 1];

// Internal route codes; kNoRoute until a step chooses one.
enum route : int {
  kNoRoute = -1, kRNetioNpu = 0, kRNetioCpu = 1, kRDisp2 = 2, kRSpioNpu = 3, kRMgmtSpio = 4, kRSpioCpu = 5,
  kRCfmOff = 6, kRCfmPd = 7, kRPtp = 8, kRCfmPd9 = 9, kRSpan = 10, kREsmc = 11, kRSocket = 12
};

// What the receive initialisation settles.
struct settings {
  uint16_t rcy_144 = 0, rcy_145 = 0, rcy_136 = 0, rcy_137 = 0, rcy_152 = 0, rcy_153 = 0;
  bool native = false;
  bool rp_datapath = false;
  uint32_t rif_vsi = 0;  // pool start + 3
  void *brg_window = nullptr;
};
extern settings g_settings;
// The host's packet-trace control, kept at initialisation.
extern spp_trace_ctl *g_trace_ctl;

// CPU-header values the node uses, from the converted header.
struct cpu_header {
  uint32_t reason = 0;    // bytes 24-25
  uint32_t ifh = 0;       // bytes 28-31
  uint32_t handle20 = 0;  // bytes 20-23
  uint16_t value = 0;     // bytes 10-11
  uint8_t offset = 0;     // byte 9
  uint8_t mode = 0;       // byte 13
  bool issu = false;      // byte 16, wire bit 1
  bool mark = false;      // byte 16, wire bit 2
};

// One packet's state through the steps.
struct packet {
  spp_ctx *ctx = nullptr;
  uint64_t *c = nullptr;  // the node's counters
  dnx_fwd_punt_info rec{};
  dpa_punt_map_result res{};
  cpu_header h{};
  struct timespec now {};
  uint32_t reason = 0;  // the punt reason as classified (16 bits for a CPU header)
  uint32_t in_ifh = 0;  // the descriptor's input handle
  uint32_t key = 0;     // punt-decode key
  uint32_t lif = 0, rif = 0;
  int route = kNoRoute;
  int32_t line_card = 0;
  bool cpu = false, drop = false, netio = false, arp = false, rcy = false, pvst = false, in_ifh_set = false;
};

// Counters and trap-table words are bumped without a lock by every packet thread: a lost count under contention
// is accepted, a torn or undefined access is not.
inline void bump(uint64_t *c, uint32_t i, uint64_t by = 1) {
  __atomic_store_n(&c[i], __atomic_load_n(&c[i], __ATOMIC_RELAXED) + by, __ATOMIC_RELAXED);
}
inline uint64_t stamp_of(const struct timespec &t) {
  return uint64_t(uint32_t(t.tv_sec)) << 32 | uint64_t(uint32_t(t.tv_nsec));
}

// Drops the packet after its trace row and counter.
template <uint64_t Point, class... A>
void drop(packet &p, uint32_t counter, A... args) {
  rows::write<Point>(args...);
  bump(p.c, counter);
  p.drop = true;
}

// The port lookups of one NPU packet (step 7): false when it was dropped.
bool port_lookup(packet &p);
// The VRF table ids of the record's VSI into the result (IPv4 then IPv6).
void vrf_table_ids(const dnx_fwd_punt_info &rec, dpa_punt_map_result *res);
// A port-mapper lookup in the form the record asks (2x for alt_trap_space or double_header), kind 57 applied.
int map_lookup(dnx_fwd_punt_info *rec, uint32_t sysport, uint32_t lif, uint32_t rif, uint32_t pkt_type,
               uint32_t slot, dpa_punt_map_result *res);
// The source-port record of the record into the result's handle A.
void source_port(const dnx_fwd_punt_info *rec, dpa_punt_map_result *res);
// The reason table (step 9) and the NetIO timestamps.
void by_reason(packet &p);
// The IRB modes, read once.
void read_irb_modes();

}  // namespace sppplat::classify
