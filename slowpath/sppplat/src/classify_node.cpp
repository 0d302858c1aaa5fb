// The classify node: every punted packet and every management-port frame is parsed, looked up, keyed, timestamped,
// counted and handed to one of nine next nodes.
//
// Trust boundary: a frame of carrier type 0x876E or 0x876F that carries the CPU-header mark can only come from the
// NPU's CPU port (nothing else puts frames on this path), so its header's input handle and punt reason are taken as
// they stand; only its length is checked. Everything else in a frame is outside input and read within bounds.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "classify_internal.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "hostos/time/hostos_time.h"
#include "sppplat_msgs.h"

extern "C" {
// Index of the next node for packets that have no fixed node of their own. by_disposition checks
// its range before use.
extern uint32_t velkor_classify_disposition;
// Takes the place of the disposition above for ARP packets (reasons 5 and 6) while
// velkor_enable_copp is nonzero.
extern uint32_t velkor_classify_copp_disposition;
extern int velkor_enable_copp;
extern int ing_bvi_op_mode;
}

namespace sppplat::classify {

// Null until tracing is set up, so the node tests the pointer before it reads the control block.
spp_trace_ctl *g_trace_ctl = nullptr;

namespace {

constexpr uint32_t kCarrierLen = kCarrierBytes;
constexpr uint16_t kNpuCarrier = 0x876E, kCpuCarrier = 0x876F;
constexpr uint8_t kCpuMark[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
constexpr uint32_t kFlagWord = 0x2C057FE;
// The top byte of a key is its kind, which the inject node reads back with a shift by 24:
// 0x8000064 gives 8, 0x10000065 gives 0x10, and the keys on the next lines give 2.
constexpr uint32_t kKeyMgmt = 0x8000064, kKeyPtp = 0x10000065;
constexpr uint32_t kKeyLldp = 0x2000004, kKeyEsmc = 0x2000008, kKeyPtpEth = 0x200000F, kKeyPtpV4 = 0x200000D,
                   kKeyPtpV6 = 0x200000E;

std::mutex g_mapper_mu;
bool g_mapper_ready = false;  // read under the mutex or after the acquire below

// Reads network byte order whatever the host: the bytes 0x01 0x3F give 319. The ld helpers below
// load in host order instead, and use memcpy because the address may be unaligned.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t ld32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t ld16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// Tests the offset first so that the subtraction cannot wrap, and never adds off and n, whose sum
// could. With data_len 60, offset 58 and n 4 the test is 4 <= 2, so it fails.
bool has(const spp_ctx *ctx, uint32_t off, uint32_t n) { return off <= ctx->data_len && n <= ctx->data_len - off; }

// Once per process, with the calling thread's main record; a failure is tried again on the next frame.
int init_mapper() {
  // The acquire pairs with the release store at the end, so once the mapper is ready a frame gets
  // by without taking the lock.
  if (__atomic_load_n(&g_mapper_ready, __ATOMIC_ACQUIRE)) return 0;
  std::lock_guard l(g_mapper_mu);
  // Tested again because another thread may have finished the set-up while this one waited for the
  // mutex.
  if (g_mapper_ready) return 0;
  auto *mains = host<spp_main *>(host_index("spp_mains"));
  auto *key = host<pthread_key_t *>(host_index("spp_main_thread_id_key"));
  // The key holds the packet thread's index + 1 (0 off the packet threads).
  const auto t = reinterpret_cast<uintptr_t>(pthread_getspecific(*key));
  // A key value of 3 picks main record 2. Zero or a value above the thread limit falls back to
  // record 0, so the index stays in range.
  const uint32_t i = t == 0 || t > SPP_THREADS_MAX ? 0 : uint32_t(t - 1);
  if (const int rc = dpa_init_mapper(mains[i].mapper); rc != 0) {
    rows::write<tp::mapper_init_failed>(rc);
    return rc;
  }
  __atomic_store_n(&g_mapper_ready, true, __ATOMIC_RELEASE);
  return 0;
}

bool udp_ptp_port(const spp_ctx *ctx, uint32_t off) {
  if (!has(ctx, off, 2)) return false;
  const uint16_t port = be16(ctx->data + off);
  return port == 319 || port == 320;
}

// Step 1: frames of the management port.
void management(packet &p) {
  spp_ctx *ctx = p.ctx;
  ctx->in_ifh = 0;
  p.key = ctx->kind == SPP_CTX_KIND_MGMT ? kKeyMgmt : kKeyPtp;
  ctx->l2_offset = 0;
  ctx->fwd_hdr_offset = kCarrierLen;
  uint8_t reason = 0;
  dnx_spio_mgmt_parse(ctx, &reason);
  // This LLDP result holds for both management kinds. On a PTP port the tests further down may
  // still replace its key and route.
  if (reason == 14) {
    p.key = kKeyLldp;
    ctx->mark = 1;
    p.route = kRMgmtSpio;
  }
  if (ctx->kind != SPP_CTX_KIND_MGMT_PTP || !has(ctx, 0, 14)) return;
  static constexpr uint8_t kPtpDst1[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};
  static constexpr uint8_t kPtpDst2[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
  const uint16_t type = be16(ctx->data + 12);
  // Sets the reason in both the context and the packet, since management frames skip by_reason and
  // dnx_fwd_spp_fill_ctx. The route set here makes management_next leave the frame to the switch
  // in next_of.
  auto classified = [&](uint32_t key, uint8_t r, int route) {
    p.key = key;
    ctx->punt_reason = r;
    p.reason = r;
    p.route = route;
    ctx->mark = 1;
  };
  // Offset 54 is the 14-byte Ethernet header plus the 40-byte IPv6 header. The IPv4 test below
  // uses 34, which is 14 plus a 20-byte header without options.
  if (type == 0x86DD && udp_ptp_port(ctx, 54)) {
    classified(kKeyPtpV6, 120, kRPtp);
  } else if (type == 0x8809 && has(ctx, 14, 1) && ctx->data[14] == 10) {
    classified(kKeyEsmc, 118, kREsmc);
    ctx->fwd_hdr_offset = kCarrierLen;
  } else if (type == 0x88F7 && (std::memcmp(ctx->data, kPtpDst1, 6) == 0 || std::memcmp(ctx->data, kPtpDst2, 6) == 0)) {
    classified(kKeyPtpEth, 120, kRPtp);
  } else if (type == 0x0800 && udp_ptp_port(ctx, 34)) {
    classified(kKeyPtpV4, 120, kRPtp);
  }
}

// Step 3: a packet the NPU's CPU port sent with a CPU header.
void cpu_header_packet(packet &p) {
  spp_ctx *ctx = p.ctx;
  // The whole fixed-size header must be present before the parser copies it, because the parser is
  // given no length.
  if (!has(ctx, kCarrierLen, DNX_FWD_CPU_HDR_SIZE)) {
    drop<tp::cpu_header_short>(p, kParseDrop, ctx->data_len);
    return;
  }
  uint8_t h[DNX_FWD_CPU_HDR_SIZE];
  dnx_fwd_parse_punt_cpu_header_iov(ctx->data + kCarrierLen, h);
  // Word 8 packs two fields: 0x00120005 gives offset 0x12 and value 5. The top byte of the word is
  // not used.
  const uint32_t w8 = ld32(h + 8), w16 = ld32(h + 16);
  p.h.offset = uint8_t(w8 >> 16);
  p.h.value = uint16_t(w8);
  p.h.mode = h[13];
  p.h.issu = (w16 >> 30) & 1;
  p.h.mark = (w16 >> 29) & 1;
  p.h.handle20 = ld32(h + 20);
  p.h.reason = ld16(h + 24);
  p.h.ifh = ld32(h + 28);
  velkor_spp_gen_ctx *g = p_gen_ctx;
  // Registration is tried for each CPU-header packet until a connection exists. A failure is only
  // logged and counted; the packet goes on with the handle it carried.
  if (g->im_conn == nullptr) {
    if (const int rc = spp_im_register(); rc != 0) {
      rows::write<tp::im_register_failed>(rc);
      bump(p.c, kImRegFail);
    }
  }
  uint32_t ifh = p.h.ifh;
  // The handle is translated only when the header's version bit differs from bit 0 of the local
  // flags. If the call or its status fails, ifh keeps the sender's value.
  if (p.h.issu != ((g->flags & 1) != 0) && g->im_conn != nullptr) {
    uint32_t mapped = 0;
    int32_t status = -1;
    if (imc_issu_map_ifh_v1_to_v2(g->im_conn, 1, &ifh, &mapped, &status) == 0 && status == 0) ifh = mapped;
  }
  p.in_ifh = ifh;
  // Keeps punted from replacing the input handle with the lookup result later on. by_reason may
  // still overwrite both handles for reason 17.
  p.in_ifh_set = true;
  p.res.ifh_a = ifh;
  p.reason = p.h.reason;
  // The record holds only the low 8 bits of the reason, while p.reason keeps all 16 and is what
  // by_reason switches on.
  p.rec.punt_reason = uint8_t(p.h.reason);
  if (p.reason == 17) bump(p.c, kReasonBase + 17);
}

// Step 4: a packet with NPU system headers.
bool npu_packet(packet &p) {
  if (const int rc = dnx_fwd_parse_punt_bcm_system_header_iov(p.ctx, &p.rec, nullptr); rc != 0) {
    drop<tp::parse_drop>(p, kParseDrop, rc);
    return false;
  }
  dnx_fwd_punt_info &r = p.rec;
  // All three conditions must hold for a drop: a nonzero trap code, a nonzero tm_action or
  // forwarding code 7 is each enough to keep the packet.
  if (r.tm_action == 0 && dnx_pi_fwd_code(&r) != 7 && r.trap_code == 0) {
    drop<tp::forwarded_drop>(p, kFwdDrop, r.trap_code);
    return false;
  }
  if (r.trap_code >= 26 && r.trap_code <= 29) p.ctx->mark = 1;
  p.rcy = dpa_fwdlib_is_rcy_pp_port(uint16_t(dnx_pi_src_pp_port(&r))) != 0;
  p.reason = r.punt_reason;
  return true;
}

// Step 5: OAM protection packets take their reason from the packet's last bytes.
void oam_protection(packet &p) {
  const spp_ctx *ctx = p.ctx;
  // Counted as 70 here, before the reason is replaced. by_reason then does its own counting with
  // the replacement.
  bump(p.c, kReasonBase + 70);
  uint32_t reason = 80;
  bool decided = false;
  // With fewer than 4 bytes the subtraction wraps to a huge offset, which has() refuses, so
  // nothing is read.
  if (dnx_pi_alt_trap_space(&p.rec) && has(ctx, ctx->data_len - 4, 4) && ctx->data_len >= 4) {
    const uint8_t *b = ctx->data + ctx->data_len - 4;
    const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    // A value in either range settles the reason at its initial 80, and the two-byte test below is
    // skipped.
    decided = (v >= 0x7D020000u && v < 0xBB840000u) || (v >= 0x1F400000u && v < 0x5DC20000u);
  }
  if (!decided && ctx->data_len >= 2) {
    const uint16_t v = be16(ctx->data + ctx->data_len - 2);
    // The top bit gives 74. Otherwise the mask drops bit 14 and the low five bits before
    // comparing: 0x0F9F becomes 3968 and gives 55, while 0x0FA5 becomes 4000 and gives 80.
    reason = (v & 0x8000) != 0 ? 74 : (v & 0x3FE0) < 4000 ? 55 : 80;
  }
  p.reason = reason;
  p.rec.punt_reason = uint8_t(reason);
}

// Zero never matches, so a configured port that is still 0 cannot catch packets whose source port
// is 0.
bool is_port(uint64_t v, uint16_t a, uint16_t b) { return v != 0 && (v == a || v == b); }

// Step 6: packets whose VRF the port mapper need not find.
bool route_by_vrf(const packet &p) {
  const dnx_fwd_punt_info &r = p.rec;
  const settings &s = g_settings;
  const bool oam = dnx_pi_oam_lif_valid(&r), alt = dnx_pi_alt_trap_space(&r), mpls = dnx_pi_mpls_ethertype(&r);
  const uint64_t sp = dnx_pi_src_sysport(&r);
  const uint32_t q = dnx_pi_trap_qualifier(&r), t = r.trap_code;
  const bool t154 = t == 154 || t == 155;
  const bool a = !oam && q != 21 && (dnx_pi_gre_mpls(&r) || mpls) && (r.pkt_type == 6 || t == 153);
  const bool b = !oam && !mpls && is_port(sp, s.rcy_144, s.rcy_145) && t154;
  const bool c = !alt && is_port(sp, s.rcy_136, s.rcy_137) &&
                 (dnx_pi_terminator_inlif(&r) ||
                  ((t == 163 || t == 33 || t == 31) && dnx_pi_in_rif(&r) == s.rif_vsi));
  const bool d = s.native && is_port(sp, s.rcy_152, s.rcy_153);
  const bool e = (sp == 0 || sp == 255) && !oam && t154 && q == 0;
  return a || b || c || d || e || (dnx_pi_terminator_inlif(&r) && alt && dnx_pi_udh_marker(&r));
}

// Step 10: the offsets of a packet behind NPU system headers.
void npu_offsets(packet &p) {
  // The record's offsets start after the carrier header, while the context's count from the start
  // of data, hence the added length. CPU-header packets do not come here; by_reason sets their
  // offsets where it needs to.
  p.ctx->l2_offset = uint16_t(p.rec.hdr_len + kCarrierLen);
  p.ctx->fwd_hdr_offset = uint16_t(p.rec.fwd_hdr_offset + kCarrierLen);
}

bool is_tpid(uint16_t t) { return t == 0x8100 || t == 0x88A8 || t == 0x9100 || t == 0x9200; }

// Step 11: BVI and L2-snooping packets lose their VLAN tags; the bytes before them move forward over the tags.
void remove_tags(packet &p) {
  spp_ctx *ctx = p.ctx;
  read_irb_modes();
  const uint32_t q = dnx_pi_trap_qualifier(&p.rec);
  const bool ifib_l3 = (q == 21 || q == 3) && p.reason == 22;
  // Must come before l2 is read below, since the tag search and the move both start from the
  // adjusted offset. Offsets under 6 are left alone so that they cannot go negative.
  if (__atomic_load_n(&ing_bvi_op_mode, __ATOMIC_RELAXED) == 2 && !platform_lib_is_asic_family_gen2(dnx_pi_unit(&p.rec)) &&
      ifib_l3 && ctx->l2_offset >= 6)
    ctx->l2_offset = uint16_t(ctx->l2_offset - 6);
  const uint32_t l2 = ctx->l2_offset;
  uint32_t tags = 0;
  while (true) {
    // Checked on every pass, so a run of tags that reaches the end of the data ends in a drop,
    // before any byte has been moved.
    if (!has(ctx, l2 + 12 + tags, 2)) {
      drop<tp::vlan_removal_drop>(p, kVlanDrop, ctx->data_len);
      return;
    }
    if (!is_tpid(be16(ctx->data + l2 + 12 + tags))) break;
    tags += 4;
  }
  if (tags == 0) return;
  // With l2 at 20 and one tag, 32 bytes move up by 4 and data advances by 4. The two areas
  // overlap, which calls for memmove. l2_offset stays 20, because the header and the start of data
  // moved together.
  std::memmove(ctx->data + tags, ctx->data, l2 + 12);
  ctx->data += tags;
  ctx->data_len -= tags;
  ctx->headroom += tags;
  // For these packets the forwarding header is the Ethernet header itself. For others, only an
  // offset behind the tags shrinks: in the example above, 38 becomes 34 and anything below 36
  // stays.
  if (ifib_l3 || p.reason == 5) ctx->fwd_hdr_offset = ctx->l2_offset;
  else if (ctx->fwd_hdr_offset >= l2 + 12 + tags) ctx->fwd_hdr_offset = uint16_t(ctx->fwd_hdr_offset - tags);
  if (ctx->l3_offset >= l2 + 12 + tags) ctx->l3_offset = uint16_t(ctx->l3_offset - tags);
}

// Step 14: the trap's count and the older of its two timestamps.
void trap_table(const packet &p) {
  velkor_spp_trap_entry &e = velkor_spp_trap_table[p.rec.trap_code];
  __atomic_store_n(&e.count, __atomic_load_n(&e.count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  const int32_t newest = __atomic_load_n(&e.newest, __ATOMIC_RELAXED);
  // The slot that newest does not name is overwritten, and newest is switched only after the stamp
  // is stored. From a zeroed entry the first packet fills slot 1, the second slot 0.
  const int32_t slot = newest == 0 ? 1 : 0;
  __atomic_store_n(&e.ts[slot], stamp_of(p.now), __ATOMIC_RELAXED);
  __atomic_store_n(&e.newest, slot, __ATOMIC_RELAXED);
}

uint32_t by_disposition(packet &p) {
  const uint32_t d = velkor_classify_disposition;
  if (d == kClientPunt) bump(p.c, kToClients);
  // A setting outside the next-node range becomes a drop, so node->next is never indexed past its
  // end.
  return d < kNextCount ? d : kDrop;
}

// Step 15 for management frames.
uint32_t management_next(packet &p) {
  // The route is tested before the kind, so an LLDP frame counts as SPIO on either management
  // kind. Frames that no test matched count as NetIO.
  if (p.route == kRMgmtSpio) {
    bump(p.c, kMgmtSpio);
  } else if (p.ctx->kind == SPP_CTX_KIND_MGMT) {
    bump(p.c, kMgmtNetio);
  } else if (p.route == kNoRoute) {
    bump(p.c, kPtpNetio);
  } else {
    return 0xFFFFFFFFu;  // classified: by its route
  }
  return by_disposition(p);
}

// Step 15: the next node and its counters.
uint32_t next_of(packet &p, bool mgmt) {
  // The order of tests matters: a drop beats everything, ARP under CoPP beats the route, and
  // management frames get their own counters before the switch.
  if (p.drop) {
    bump(p.c, kDropped);
    return kDrop;
  }
  if (p.arp && velkor_enable_copp) {
    const uint32_t d = velkor_classify_copp_disposition;
    if (d == kCopp) bump(p.c, kToCopp);
    return d < kNextCount ? d : kDrop;
  }
  if (mgmt)
    if (const uint32_t n = management_next(p); n != 0xFFFFFFFFu) return n;
  switch (p.route) {
    case kRNetioNpu: bump(p.c, kNetioNpu); break;
    case kRNetioCpu: bump(p.c, kNetioCpu); break;
    case kRSpioNpu: bump(p.c, kSpioNpu); break;
    case kRSpioCpu: bump(p.c, kSpioCpu); break;
    // Cases that break go where the disposition says; cases that return have a fixed node, which
    // the disposition cannot change.
    case kREsmc: bump(p.c, kEsmc); bump(p.c, kSpioCpu); break;
    case kRCfmOff: bump(p.c, kCfmSwOffload); bump(p.c, kSwOffload); return kCfmOff;
    case kRCfmPd: bump(p.c, kCfmSppNode); return kCfmPd;
    case kRPtp: bump(p.c, kPtpSwOffload); bump(p.c, kSwOffload); return kPtpOff;
    case kRCfmPd9: return kCfmPd;
    case kRSpan: return kSpanFile;
    case kRSocket: return kSocketTx;
    default: break;
  }
  return by_disposition(p);
}

// Steps 2-13 of a packet that is not a management frame.
void punted(packet &p) {
  spp_ctx *ctx = p.ctx;
  if (!has(ctx, 0, kCarrierLen)) {
    drop<tp::carrier_drop>(p, kL2Drop, 0u);
    return;
  }
  const uint16_t type = be16(ctx->data + 12);
  if (type != kNpuCarrier && type != kCpuCarrier) {
    drop<tp::carrier_drop>(p, kL2Drop, type);
    return;
  }
  // The mark, not the carrier type, decides how the frame is parsed: type 0x876E without it has
  // NPU system headers, and type 0x876F without it is dropped below.
  p.cpu = has(ctx, kCarrierLen, sizeof kCpuMark) && std::memcmp(ctx->data + kCarrierLen, kCpuMark, sizeof kCpuMark) == 0;
  if (!p.cpu && type == kCpuCarrier) {
    drop<tp::no_cpu_mark_drop>(p, kL3Drop, type);
    return;
  }
  if (p.cpu) {
    cpu_header_packet(p);
  } else if (npu_packet(p)) {
    if (p.reason == 70) oam_protection(p);  // no port lookup
    else if (route_by_vrf(p)) vrf_table_ids(p.rec, &p.res);
    else if (!port_lookup(p)) return;
    // Step 8.
    if (p.rec.trap_code == 65 && p.res.ifh_b == 0)
      eqo_errmsg(&eqo_msg_rec_platform_spp_lib_lacp_on_non_bundle, -1, p.res.ifh_a);
  }
  if (p.drop) return;
  // Must run before the offsets, the tag removal and the context fill, because it can change the
  // reason, the handles and the drop flag that those steps use.
  by_reason(p);
  if (p.drop) return;
  if (!p.cpu) npu_offsets(p);
  if (p.rec.pkt_type == 17 || p.res.kind == SPP_CTX_KIND_78) remove_tags(p);
  if (p.drop) return;
  if (!p.in_ifh_set) p.in_ifh = p.res.ifh_a;
  // Built this late so that it carries the punt reason and input handle as by_reason left them.
  dnx_fwd_punt_desc desc{p.in_ifh, 0, p.rec};
  if (const int rc = dnx_fwd_spp_fill_ctx(0, &desc, &p.res, ctx, uint32_t(dnx_pi_in_lif(&p.rec))); rc != 0) {
    drop<tp::fill_ctx_failed>(p, kMapperDrop, rc);
    return;
  }
  // Applies only where by_reason chose no route. An NPU packet with reason 22 is NetIO and gets
  // kRNetioNpu; a CPU-header packet with reason 14 gets kRSpioCpu.
  if (p.route == kNoRoute) p.route = p.netio ? (p.cpu ? kRNetioCpu : kRNetioNpu) : (p.cpu ? kRSpioCpu : kRSpioNpu);
}

uint32_t classify_one(spp_ctx *ctx, uint64_t *c, int32_t line_card) {
  packet p;
  p.ctx = ctx;
  p.c = c;
  p.line_card = line_card;
  const bool mgmt = ctx->kind == SPP_CTX_KIND_MGMT || ctx->kind == SPP_CTX_KIND_MGMT_PTP;
  // One clock reading serves the whole packet: the trap table and the NetIO and CFM timestamps all
  // use it.
  nano_clock_gettime(&p.now);
  if (mgmt) {
    management(p);
  } else {
    // Management frames keep their kind, since management and next_of still branch on it; for the
    // others it starts at 0.
    ctx->kind = 0;
    ctx->mark = 0;
    ctx->cpu_mark = 0;
    ctx->punt_reason = 0;
    ctx->punt_decode_key = 0;
    punted(p);
  }
  if (!p.drop) trap_table(p);
  ctx->flags |= kFlagWord;
  const uint32_t next = next_of(p, mgmt);
  if (!p.drop) ctx->punt_decode_key = p.key;
  return next;
}

void classify_frame(spp_ctx **ctxs, spp_node *node, spp_node_main *rt, uint32_t count, uint8_t used[kNextCount],
                    int32_t line_card) {
  for (uint32_t i = 0; i < count; i++) {
    spp_ctx *ctx = ctxs[i];
    const uint32_t next = classify_one(ctx, node->counters, line_card);
    spp_frame &f = rt->frames[node->next[next]];
    // There is no capacity check here, so the caller must make sure beforehand that the next nodes
    // have room for count contexts. It must also wake the nodes flagged in used.
    f.ctx[f.count++] = ctx;
    used[next] = 1;
  }
}

}  // namespace

}  // namespace sppplat::classify

using namespace sppplat;
using namespace sppplat::classify;

extern "C" {

int velkor_spp_classify_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  // On failure no context has been taken from the frame, and the error code goes back to the
  // caller.
  if (const int rc = init_mapper(); rc != 0) return rc;
  spp_trace_ctl *tc = g_trace_ctl;
  if (tc != nullptr && tc->count > 0 && tc->target != 0 && count != 0) frame[0]->traced = 1;
  const uint32_t room = room_in(node, rt, kNextCount);
  // With 256 contexts and room for 200, the first 200 are classified, 56 are added to deferred and
  // moved to the front of the frame, and 1 is returned. No room gives -1, and a fully used frame
  // gives 0.
  const uint32_t n = count < room ? count : room;
  rt->deferred += count - n;
  rt->stamp = fts_get_stamp_fast();
  if (n == 0) return -1;
  uint8_t used[kNextCount] = {};
  classify_frame(frame, node, rt, n, used, p_gen_ctx->line_card);
  make_runnable(rt, node, used, kNextCount);
  if (n == count) return 0;
  std::memmove(frame, frame + n, (count - n) * sizeof frame[0]);
  return 1;
}

void spp_classify_fun(spp_ctx **ctxs, spp_node *node, uint32_t count, uint8_t used[9], int32_t line_card, uint32_t) {
  // Unlike the node function it neither limits count nor wakes anything: the caller provides the
  // room and acts on used.
  classify_frame(ctxs, node, SPPPLAT_HOST(spp_get_node_main_vectorized)(), count, used, line_card);
}

}  // extern "C"
