// Library settings and one-time caches, the context fill and source-port helpers, and the time helpers.
#include <cerrno>
#include <cstring>

#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/syspro/syspro.h"
#include "punthdr_internal.h"

extern "C" {
// Gathers the node's forwarding settings, keeps the parser's one-time caches and turns a parsed
// punt record into a packet context. dnx_fwd_parse_init loads the settings and has to run before
// packets flow, since they are plain fields read without a lock. The caches fill on first use
// instead: a mutex picks one filling thread, and a release store of a flag or count publishes the
// values to lock-free readers. dnx_fwd_spp_fill_ctx then combines a record with the punt mapper's
// result. The remaining helpers build port handles from the format fetched at init, or do time and
// probe-offset arithmetic from their arguments alone.
dnx_fwd_info_t G_dnx_fwd_info = {};
uint32_t G_dnx_fwd_netio_max_rif_or_vsi = 0;
int32_t G_oam_cfm_dm_sw_ts_punt = 0;
imc_ifh_format G_dnx_fwd_ifh_format = {};
uint8_t is_asic_q2a = 0;
}

namespace punthdr {

settings g_settings;
lif_range g_terminator;
lif_range g_bank25;
oam_ports g_oam_ports;
std::atomic<int> g_centralized{0};

namespace {

constexpr uint32_t kQ2aAsic = 4096;
constexpr uint32_t kCpuPortWide = 620;
constexpr uint32_t kCpuPortDefault = 253;
constexpr uint32_t kWideBoardFirst = 27065;
constexpr uint32_t kWideBoardLast = 27067;

// A syspro query's failure is 0 with errno set.
template <class Q>
int query(Q q, uint32_t *out) {
  // Clearing errno first matters because a successful call need not reset it; an old error would
  // otherwise be taken for this query's.
  errno = 0;
  const auto v = q();
  if (errno != 0) return errno;
  *out = static_cast<uint32_t>(v);
  return 0;
}

// One mutex serves all three flags below. It is not recursive, so no fill function may be called
// while it is held.
std::mutex g_cache_fill;
std::atomic<bool> g_mode_filled{false};
std::atomic<bool> g_term_filled{false};
std::atomic<bool> g_bank25_filled{false};

// Reads a range once, when both bounds are still 0.
void fill_range(lif_range &r, std::atomic<bool> &filled, uint32_t (*lo)(void), uint32_t (*hi)(void)) {
  // The acquire load pairs with the release store at the end: a thread that sees the flag set also
  // sees both bounds, though these are stored relaxed.
  if (filled.load(std::memory_order_acquire)) return;
  std::lock_guard l(g_cache_fill);
  // Another thread may have finished the fill while this one waited for the lock.
  if (filled.load(std::memory_order_relaxed)) return;
  if (r.min.load(std::memory_order_relaxed) == 0 && r.max.load(std::memory_order_relaxed) == 0) {
    r.min.store(lo(), std::memory_order_relaxed);
    r.max.store(hi(), std::memory_order_relaxed);
  }
  filled.store(true, std::memory_order_release);
}

void read_ftmh_settings() {
  dnx_fwd_info_t &i = G_dnx_fwd_info;
  i.lb_ext = syspro_config_get_ftmh_lb_ext_hdr_enabled() != 0;
  i.stacking_ext = syspro_config_get_ftmh_stacking_hdr_enabled() != 0;
  i.dsp_ext = syspro_config_get_ftmh_dsp_ext_hdr_enabled() != 0;
  // Adds up the bytes of the enabled extensions: with load balancing and stacking on and DSP off,
  // 1 + 2 + 0 = 3.
  i.ftmh_ext_bytes = i.lb_ext * 1 + i.stacking_ext * 2 + i.dsp_ext * 2;
}

}  // namespace

void fill_caches() {
  // Once all three flags are set, a parse pays three loads and takes no lock. Otherwise each call
  // below checks its own flag again, so a partly filled cache is completed rather than read twice.
  if (g_mode_filled.load(std::memory_order_acquire) && g_term_filled.load(std::memory_order_acquire) &&
      g_bank25_filled.load(std::memory_order_acquire))
    return;
  dnx_fwd_pkt_npu_mode_check();
  dnx_fwd_pkt_tunnel_term_lif_check();
  dnx_fwd_pkt_gre_tunnel_term_lif_range();
}

void reset_state() {
  // Held to the end of the function, so the reset helpers called below must not reach a fill
  // function.
  std::lock_guard l(g_cache_fill);
  G_dnx_fwd_info = {};
  G_dnx_fwd_netio_max_rif_or_vsi = 0;
  G_oam_cfm_dm_sw_ts_punt = 0;
  G_dnx_fwd_ifh_format = {};
  is_asic_q2a = 0;
  g_settings = settings{};
  for (lif_range *r : {&g_terminator, &g_bank25}) {
    r->min.store(0, std::memory_order_relaxed);
    r->max.store(0, std::memory_order_relaxed);
  }
  g_mode_filled.store(false);
  g_term_filled.store(false);
  g_bank25_filled.store(false);
  g_centralized.store(0);
  g_oam_ports.count.store(0);
  for (auto &p : g_oam_ports.port) p.store(0);
  reset_mcast_reason();
  reset_j1_state();
  reset_inject_state();
}

namespace {

// The first parse reads every NPU's OAM system port, once, under the lock.
[[gnu::cold]] uint32_t fill_oam_ports(uint8_t rack) {
  oam_ports &t = g_oam_ports;
  std::lock_guard l(t.fill);
  // A second look under the lock, as several first parses may arrive together. The rack of
  // whichever record gets here first is used for the whole table.
  uint32_t n = t.count.load(std::memory_order_relaxed);
  if (n != 0) return n;
  uint32_t npus = syspro_helper_get_max_num_npus();
  if (npus > kMaxNpus) npus = kMaxNpus;  // an outside count never indexes past the table
  for (uint32_t i = 0; i < npus; i++) {
    uint16_t port = 0;
    // A failed query stores 0, which the lookup skips, so one unreadable NPU does not hide the
    // others.
    if (dpa_fwdlib_get_oam_sysport(rack, uint8_t(i), &port) != 0) port = 0;
    t.port[i].store(port, std::memory_order_relaxed);
  }
  // Stored last and with release, so a reader that sees the count also sees the ports. With no
  // NPUs it stays 0 and the next parse tries again.
  t.count.store(npus, std::memory_order_release);
  return npus;
}

}  // namespace

// Looks for the record's source port in the OAM table; a match also rewrites the record's unit to
// the NPU index. With ports {0, 500}, source port 500 marks an OAM punt and sets unit 1. The first
// match wins, and without one the record stays as it was.
int dnx_fwd_is_oam_sysport(dnx_fwd_punt_info *rec) {
  oam_ports &t = g_oam_ports;
  uint32_t n = t.count.load(std::memory_order_acquire);
  if (n == 0) n = fill_oam_ports(rec->rack);
  const uint64_t sysport = dnx_pi_src_sysport(rec);
  for (uint32_t i = 0; i < n; i++) {
    const uint16_t port = t.port[i].load(std::memory_order_relaxed);
    if (port != 0 && port == sysport) {
      dnx_pi_set_oam_punt(rec, 1);
      dnx_pi_set_unit(rec, i);
      return 1;
    }
  }
  return 0;
}

}  // namespace punthdr

using namespace punthdr;

extern "C" {

// Fills the plain globals under the lock; the flag's release store at the end is what lets other
// threads read them without it. An RIF/VSI maximum that is already nonzero is kept.
void dnx_fwd_pkt_npu_mode_check(void) {
  if (g_mode_filled.load(std::memory_order_acquire)) return;
  std::lock_guard l(g_cache_fill);
  if (g_mode_filled.load(std::memory_order_relaxed)) return;
  G_dnx_fwd_info.native_mode = platform_is_npu_in_native_mode() != 0;
  if (G_dnx_fwd_info.native_mode && syspro_config_get_udh_hdr_support() != 0) G_dnx_fwd_info.udh_len = 1;
  if (G_dnx_fwd_netio_max_rif_or_vsi == 0) G_dnx_fwd_netio_max_rif_or_vsi = syspro_scale_get_max_rif_or_vsi();
  g_centralized.store(platform_is_centralized() != 0, std::memory_order_relaxed);
  g_mode_filled.store(true, std::memory_order_release);
}

void dnx_fwd_pkt_tunnel_term_lif_check(void) {
  fill_range(g_terminator, g_term_filled, syspro_grid_get_inlif_res_pool_bank_20_min,
             syspro_grid_get_inlif_res_pool_bank_20_max);
}

void dnx_fwd_pkt_gre_tunnel_term_lif_range(void) {
  fill_range(g_bank25, g_bank25_filled, syspro_grid_get_inlif_res_pool_bank_25_min,
             syspro_grid_get_inlif_res_pool_bank_25_max);
}

int dnx_fwd_is_terminator_inlif(uint32_t in_lif) { return is_terminator_inlif(in_lif) ? 1 : 0; }

int dnx_fwd_pkt_global_init(void) {
  read_ftmh_settings();
  const int udh = syspro_config_get_udh_hdr_support();
  if (udh != 0) G_dnx_fwd_info.udh_len = 5;
  return udh;
}

void dnx_spp_init_oam_mlc(void) { g_settings.oam_mlc_bundle = syspro_oam_get_oam_mlc_bundle() != 0; }

void dnx_cpu_port_init(void) {
  uint32_t board = 0;
  // An unreadable board type counts as 0, which lies outside the wide range and so selects port
  // 253. Board 27066 would select 620.
  if (platform_get_hw_board_type(&board) != 0) board = 0;
  g_settings.board_type = board;
  g_settings.cpu_port = board >= kWideBoardFirst && board <= kWideBoardLast ? kCpuPortWide : kCpuPortDefault;
}

uint32_t get_dnx_fwd_cpu_port(void) { return g_settings.cpu_port; }

// Runs the init steps in order and returns the first nonzero error code. Settings written before
// the failure stay in place and the later ones are not loaded, so a caller must not treat a failed
// init as having changed nothing.
int dnx_fwd_parse_init(void) {
  settings &s = g_settings;
  s.lc = platform_am_i_lc() != 0;
  s.rp_datapath = platform_am_i_rp_plus_datapath() != 0;
  is_asic_q2a = platform_lib_get_asic_type_from_npu_id(0) == kQ2aAsic;
  dnx_cpu_port_init();
  if (int rc = dpa_fwdlib_sysport_rcy(136, &s.rcy_136)) return rc;
  if (int rc = dpa_fwdlib_sysport_rcy(137, &s.rcy_137)) return rc;
  // The next parse reads the terminator range again.
  {
    std::lock_guard l(g_cache_fill);
    // Clearing the flag alone would not be enough: fill_range queries the bounds only when both
    // are 0.
    g_terminator.min.store(0, std::memory_order_relaxed);
    g_terminator.max.store(0, std::memory_order_relaxed);
    g_term_filled.store(false, std::memory_order_release);
  }
  uint32_t start = 0;
  if (int rc = query(syspro_grid_get_rif_vsi_pool_start, &start)) return rc;
  s.rif_vsi_start = start + 3;
  if (int rc = dpa_fwdlib_sysport_rcy(248, &s.rcy_248)) return rc;
  if (int rc = dpa_fwdlib_sysport_rcy(249, &s.rcy_249)) return rc;
  dnx_fwd_pkt_global_init();
  if (int rc = dpa_fwdlib_cfm_dm_sw_ts_reqd(&G_oam_cfm_dm_sw_ts_punt)) return rc;
  if (int rc = imc_ifhandle_get_format(&G_dnx_fwd_ifh_format)) return rc;
  dnx_spp_init_oam_mlc();
  return 0;
}

// Turns an interface inside bank 32, both ends included, into its offset in the bank with the top
// bit set. With a bank of 1000 to 1999, 1005 gives 0x80000005, while 2000 gives the default value.
uint32_t cfm_evpn_iml_lif_xid_check(uint32_t default_value, uint32_t lif) {
  const uint32_t lo = syspro_grid_get_inlif_res_pool_bank_32_min();
  const uint32_t hi = syspro_grid_get_inlif_res_pool_bank_32_max();
  if (lif < lo || lif > hi) return default_value;
  return (lif - lo) | 0x80000000u;
}

/* ---- Context helpers ---- */

namespace {

// Handle-array entry for packet type 6 by trap qualifier 2-23 (ours: IPv6-flavoured qualifiers pick entry 1).
constexpr uint8_t kPkt6HandleEntry[24] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1};

bool punt_92_llc(const spp_ctx *ctx) {
  // The last compare ends at byte 14 + 8 = 22, so this one check covers every read below.
  if (ctx->data_len < 22) return false;
  const uint8_t *d = ctx->data;
  static constexpr uint8_t kCdp[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
  static constexpr uint8_t kStp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
  static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x01, 0x11};
  const bool dest = std::memcmp(d, kCdp, 6) == 0 || std::memcmp(d, kStp, 6) == 0 ||
                    (d[0] == 0x01 && d[1] == 0x00 && d[2] == 0x5E) || (d[0] == 0x33 && d[1] == 0x33);
  return dest && std::memcmp(d + 14, kLlc, 8) == 0;
}

}  // namespace

// Copies the record into the context, then picks the input and output interfaces from the mapper's
// three handles and the punt reason. A nonzero status or a null map ends early with 0 and leaves
// the interface fields unwritten.
int dnx_fwd_spp_fill_ctx(int32_t status, dnx_fwd_punt_desc *punt, const dpa_punt_map_result *map, spp_ctx *ctx,
                         uint32_t value) {
  // 1.
  ctx->status = uint8_t(status);
  if (status != 0) return 0;
  // 2.
  dnx_fwd_punt_info &rec = punt->info;
  if (map == nullptr) {
    // rec refers to the caller's descriptor, so the reason is cleared there as well as in the
    // copy.
    rec.punt_reason = 0;
    std::memcpy(ctx->punt_info, &rec, sizeof rec);
    return 0;
  }
  std::memcpy(ctx->punt_info, &rec, sizeof rec);
  // 3.
  if (map->kind == SPP_CTX_KIND_78) ctx->kind = SPP_CTX_KIND_78;
  else ctx->map_kind = map->kind;
  ctx->map_ifh = map->ifh_a;
  ctx->map_value = map->vlan;
  // 4.
  const uint32_t a = map->ifh_a, b = map->ifh_b, c = map->ifh_c;
  const uint8_t reason = rec.punt_reason;
  uint32_t in = 0, out = 0;
  int rc = 0;
  // Without b, c is the output and normally the input too. With a = 5 and c = 9, reason 50 gives 9
  // for both, while reason 3 gives input 5 and output 9.
  if (b == 0) {
    out = c;
    in = c != 0 && reason != 3 && reason != 14 && reason != 79 && reason != 120 ? c : a;
  } else if (a != 0 || c != 0) {
    if (c != 0) {
      out = c;
      in = reason == 120 || reason == 14 ? a : b;
    } else if (reason == 3 || reason == 15 || reason == 79 || reason == 118) {
      in = a;
    } else if (reason == 92) {
      in = b;
      if (punt_92_llc(ctx)) {
        dpa_punt_map_result fresh{};
        rc = dpa_punt_mapper(uint32_t(dnx_pi_src_sysport(&rec)), uint16_t(dnx_pi_in_lif(&rec)), 0, rec.pkt_type,
                             uint32_t(dnx_pi_src_slot(&rec)), &fresh);
        // A mapper failure leaves here with the status, record copy and map fields already written
        // but the interfaces not yet set.
        if (rc != 0) return rc;
        in = fresh.ifh_a;
      }
      ctx->map_ifh = 0;
    } else {
      in = b;
      ctx->map_ifh = 0;
    }
  } else {
    in = a;
  }
  // 5.
  const uint32_t q = dnx_pi_trap_qualifier(&rec);
  // Entry 0 is the default. The range check on q also keeps the index inside the 24-entry table.
  int entry = 0;
  if (rec.pkt_type == 2 || rec.pkt_type == 13) entry = 1;
  else if (rec.pkt_type == 6 && q >= 2 && q <= 23) entry = kPkt6HandleEntry[q];
  ctx->vrf_handle = map->handles[entry];
  // 6.
  dnx_fwd_punt_info copy;
  // The forwarding domain goes only into the context's copy; the caller's record keeps its own
  // value.
  std::memcpy(&copy, ctx->punt_info, sizeof copy);
  dnx_pi_set_vsi_fd(&copy, map->fwd_domain);
  std::memcpy(ctx->punt_info, &copy, sizeof copy);
  // 7.
  ctx->in_ifh = in;
  ctx->out_ifh = out;
  ctx->rx_ifh = punt->in_ifh;
  // An OAM punt that misses the first case keeps whatever VLAN the context already held.
  if (dnx_pi_mpls_ethertype(&rec) && q == 21) ctx->vlan = uint16_t(value);
  else if (!dnx_pi_oam_punt(&rec)) ctx->vlan = map->vlan;
  if (rec.pkt_type == 17) ctx->vlan_next = 0xFFFF;
  ctx->punt_reason = rec.punt_reason;
  ctx->fwd_domain = map->fwd_domain & 0x3FFFF;
  ctx->subtype = rec.subtype;
  // Clears both flags before setting the OAM one again, so a reused context carries neither over;
  // its other flags are kept.
  ctx->flags = (ctx->flags & ~(SPP_CTX_FLAG_OAM_LIF_VALID | SPP_CTX_FLAG_SECOND)) |
               (dnx_pi_oam_lif_valid(&rec) ? SPP_CTX_FLAG_OAM_LIF_VALID : 0);
  return rc;
}

// The mask limits only the port part; the unit is ORed in unchecked. With port shift 2, mask 0x3FC
// and unit shift 10, port 5 on unit 1 gives 20 | 1024 = 1044.
uint32_t dnx_spp_local_port_extract(uint32_t unit, const dnx_fwdlib_local_port_fmt *fmt, uint32_t pp_port) {
  return ((pp_port << fmt->port_shift) & fmt->port_mask) | unit << fmt->unit_shift;
}

uint32_t dnx_spp_port_ifh_extract(uint32_t rack, uint32_t slot, uint32_t, const imc_ifh_format *fmt,
                                  uint8_t high_port, uint16_t local_port) {
  // High ports sit 2048 above the low ones: local port 10 becomes 2058. Nothing is masked
  // afterwards, so each part must fit its field or it spills into the next.
  const uint32_t port = high_port != 0 ? uint32_t(local_port) + 2048 : local_port;
  return port << fmt->inst_shift | slot << fmt->slot_shift | rack << fmt->rack_shift;
}

// Every early return leaves the output untouched, so the caller must set it beforehand to whatever
// means unknown.
void dnx_fwd_update_local_portid_port_ifh(const dnx_fwd_punt_info *rec, dnx_fwd_src_port *out) {
  if (dnx_pi_alt_trap_space(rec) || dnx_pi_double_header(rec)) return;
  // ISSU support is read as the node's ISSU role: with a role, an unreadable ISSU id leaves the port unknown.
  int role = 0;
  if (platform_get_issu_role(&role) == 0 && role == 1) {
    uint32_t id = 0;
    if (platform_get_issu_id(&id) != 0) return;
  }
  const uint32_t pp = uint32_t(dnx_pi_src_pp_port(rec));
  // Dropping the low bit lets each compare cover a pair, so the ports skipped are 136-139,
  // 144-147, 152 and 153.
  const uint32_t even = pp & ~1u;
  if ((even >= 136 && even <= 138) || (even >= 144 && even <= 146) || even == 152) return;
  dnx_fwdlib_local_port_fmt fmt{};
  if (dnx_fwdlib_local_port_format(&fmt) != 0) return;
  const uint32_t local = dnx_spp_local_port_extract(dnx_pi_unit(rec), &fmt, pp & 0xFF);
  out->local_port_id = uint16_t(local);
  out->ifh = dnx_spp_port_ifh_extract(rec->rack, uint32_t(dnx_pi_src_slot(rec)), 0, &G_dnx_fwd_ifh_format,
                                      uint8_t(dnx_pi_src_port_hi(rec)), uint16_t(local));
}

// The third argument counts only when a is set and b is 0: (7, 5, x) and (7, 0, 0) give 1, while
// (7, 7, x) and (7, 0, 3) give 0.
int is_dnx_fwd_spp_sub_interface(uint32_t a, uint32_t b, uint32_t c) {
  if (a == 0) return 0;
  if (b != 0) return a != b;
  return c == 0;
}

// Ethertype 0x88CC (LLDP) gives reason 14. Anything else gives 111, including a null context or a
// frame under 14 bytes.
int dnx_spio_mgmt_parse(const spp_ctx *ctx, uint8_t *reason) {
  if (reason == nullptr) return 0;
  const bool lldp = ctx != nullptr && ctx->data_len >= 14 && ctx->data[12] == 0x88 && ctx->data[13] == 0xCC;
  *reason = lldp ? 14 : 111;
  return 0;
}

/* ---- Time helpers ---- */

void dnx_get_1588_tod_sec_from_dnx_ts(uint32_t ts_sec, uint32_t tod_sec, uint32_t *sec) {
  // The timestamp supplies only the low two bits of the second and the time of day the rest. If s
  // exceeds t, those bits have wrapped since the stamp, so the result steps back 4: time of day
  // 100 with s = 3 gives 99.
  const uint32_t s = ts_sec & 3, t = tod_sec & 3;
  *sec = tod_sec - t + s - (s > t ? 4 : 0);
}

// Taking off 36 first puts the PTP second on the UTC scale, so both functions switch at the same
// instant: UTC second 1483228799 still gives 36 and the next one 37.
uint32_t dnx_ptp_get_platform_utc_offset(uint32_t ptp_sec) { return ptp_sec - 36u > 1483228799u ? 37 : 36; }
uint32_t dnx_utc_get_platform_utc_offset(uint32_t utc_sec) { return utc_sec > 1483228799u ? 37 : 36; }

uint32_t dnx_dm_probe_ts_offset_compute(const netio_pak *pkt, uint8_t pkt_type, uint16_t probe_kind, uint16_t offset) {
  if ((probe_kind != 200 && probe_kind != 100) || offset == 0 || pkt == nullptr) return 0;
  const uint8_t *h = pkt->head;
  const uint8_t *end = pkt->start + pkt->length;
  // A head outside the packet leaves nothing to read, so the header walks below are skipped.
  const uint32_t avail = h >= pkt->start && h <= end ? uint32_t(end - h) : 0;
  uint32_t e = 0;
  if (pkt_type == 14 || pkt_type == 3) {
    // Labels up to and including the bottom of the stack, each whole inside the packet; none without one.
    for (uint32_t off = 0; off + 4 <= avail; off += 4)
      if (h[off + 2] & 1) {
        // The low bit of a label's third byte marks the bottom of the stack; two labels give 8.
        e = off + 4;
        break;
      }
  } else if (pkt_type == 1 && avail >= 10 && h[9] == 47) {
    // IPv4 protocol 47 is GRE: the header length in words times 4, plus 4 bytes of GRE. A 20-byte
    // IPv4 header gives 24.
    e += uint32_t(h[0] & 0x0F) * 4 + 4;
  }
  // Kind 200 counts from the packet's start and kind 100 from the head. With offset 16, two labels
  // (8) and a head 14 bytes in, kind 200 gives 38; kind 100 gives 16 + 8 + 28 = 52.
  if (probe_kind == 200) return offset + e + uint32_t(h - pkt->start);
  return offset + e + (pkt_type == 2 ? 48 : 28);
}

}  // extern "C"
