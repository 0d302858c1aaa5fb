// The client inject node: client messages (id 6) handed to the node, which counts each context by direction and
// protocol, stamps NTP transmit times where asked and sends it on.
#include <cerrno>
#include <cstring>

#include "hostos/time/hostos_time.h"
#include "sppplat_internal.h"

namespace sppplat {

namespace {

constexpr uint32_t kInjectMsgId = 6;
constexpr uint32_t kBurstSlots = 20;

// The values index node->next, so they must keep the order of kNextNames, which is passed to
// spp_create_node.
enum next_node : uint32_t { kSocketTx = 0, kClientPunt = 1, kTxcap = 2, kDrop = 3, kNextCount = 4 };
constexpr const char *kNextNames[] = {"socket/tx", "client/punt", "pkt_class_txcap", "drop", nullptr};

// Counter indexes.
enum : uint32_t {
  // These values are positions in kCounterNames, so a counter added in the middle shifts every
  // name and range after it. The static_asserts below catch a wrong total or a gap between ranges.
  kInjected = 0, kCongestion = 1, kNetioNpu = 3, kNetioCpu = 4, kNetioMgmt = 5, kNetioPtp = 6, kSpioMgmt = 7,
  kSpioPtp = 8, kSpioLoopback = 9, kSpioNpu = 10, kLightTx = 11, kNpuProtoBase = 12, kCpuTypeBase = 62,
  kSpioProtoBase = 88, kUnknownProto = 118, kTsOffsetDrop = 119,
};
constexpr uint32_t kNpuProtos = 50, kCpuTypes = 26, kSpioProtos = 30;

constexpr const char *kCounterNames[] = {
    "pkts injected into spp", "congestion drop", "NetIO->NPU PKT L2", "NetIO->NPU injected into spp",
    "NetIO->CPU injected into spp", "NetIO->MGMT injected into spp", "NetIO->PTP injected into spp",
    "SPIO->MGMT injected into spp", "SPIO->PTP injected into spp", "SPIO->NETIO loopback",
    "SPIO->NPU injected into spp", "NetIO->NPU & NetIO->MGMT pkts",
    "NetIO->NPU PROTO NONE", "NetIO->NPU PROTO DUMMY_1", "NetIO->NPU PROTO DUMMY_2", "NetIO->NPU PROTO DUMMY_3",
    "NetIO->NPU PROTO DUMMY_4", "NetIO->NPU PROTO DUMMY_5", "NetIO->NPU PROTO FINT_N2N", "NetIO->NPU PROTO ARP",
    "NetIO->NPU PROTO ATM", "NetIO->NPU PROTO CHDLC", "NetIO->NPU PROTO CLNS", "NetIO->NPU PROTO FR",
    "NetIO->NPU PROTO IPV4", "NetIO->NPU PROTO MPLS", "NetIO->NPU PROTO MPLS_ATOM", "NetIO->NPU PROTO MPLS_POP",
    "NetIO->NPU PROTO PPP_CTRL", "NetIO->NPU PROTO SNAP", "NetIO->NPU PROTO LPTS", "NetIO->NPU PROTO IPV6",
    "NetIO->NPU PROTO DOT1Q", "NetIO->NPU PROTO LINK_JUMP_TARGET", "NetIO->NPU PROTO ETHER_SOCK",
    "NetIO->NPU PROTO SRPC", "NetIO->NPU PROTO VLAN", "NetIO->NPU PROTO CDP", "NetIO->NPU PROTO PGEN",
    "NetIO->NPU PROTO MOOSE", "NetIO->NPU PROTO HSR_SPONGE", "NetIO->NPU PROTO L2TPV3_ENCAP",
    "NetIO->NPU PROTO IPV4_PREROUTE", "NetIO->NPU PROTO RPRC", "NetIO->NPU PROTO IPV6_PREROUTE",
    "NetIO->NPU PROTO SRP_SOCK", "NetIO->NPU PROTO FINT_TP", "NetIO->NPU PROTO MPLS_PREROUTE",
    "NetIO->NPU PROTO L2TRANSPORT", "NetIO->NPU PROTO SBC", "NetIO->NPU PROTO MFR_CTRL",
    "NetIO->NPU PROTO ETHER_LINK_OAM", "NetIO->NPU PROTO ETHER_CFM", "NetIO->NPU PROTO IPSUB",
    "NetIO->NPU PROTO IPCPIW_CTRL", "NetIO->NPU PROTO SPAIPC", "NetIO->NPU PROTO CFM",
    "NetIO->NPU PROTO ETHER_OUTPUT", "NetIO->NPU PROTO ICPE_DISCOVERY", "NetIO->NPU PROTO UDLD",
    "NetIO->NPU PROTO EINT_N2CE", "NetIO->NPU PROTO ANI",
    "NetIO->CPU PKT INVALID", "NetIO->CPU PKT IPV4", "NetIO->CPU PKT IPV6", "NetIO->CPU PKT MPLS",
    "NetIO->CPU PKT OSI", "NetIO->CPU PKT TRANSP", "NetIO->CPU PKT LPTS", "NetIO->CPU PKT IPV4_TUNNEL",
    "NetIO->CPU PKT SMALL", "NetIO->CPU PKT IPV4_L3VPN", "NetIO->CPU PKT LPTS_MPLS", "NetIO->CPU PKT INTER_NETIO",
    "NetIO->CPU PKT IPV4_PREROUTE", "NetIO->CPU PKT IPV6_PREROUTE", "NetIO->CPU PKT MPLS_PREROUTE",
    "NetIO->CPU PKT SBC", "NetIO->CPU PKT LPTS_IPSLA", "NetIO->CPU PKT L2SNOOP", "NetIO->CPU PKT GRE_PREROUTE",
    "NetIO->CPU PKT CFM_PREROUTE", "NetIO->CPU PKT L2_LOCALSWITCH", "NetIO->CPU PKT NSR", "NetIO->CPU PKT PWHE",
    "NetIO->CPU PKT PWHE_PREROUTE", "NetIO->CPU PKT MCAST_ENCAP", "NetIO->CPU PKT PWHE_IPV6",
    "NONE", "CFM", "EFM", "LACP", "LLDP", "PPP", "EXR", "EAPOL", "SYNC", "ELMI", "STP", "STP_PB", "EAPOL-DOT1X",
    "PTP-IPV4", "PTP-IPV6", "PTP-ETHERNET", "PVST", "ERP", "UDLD", "MVRP_LITE", "MVRP", "EFP-SEC", "PM-DM",
    "L2PT-ENCAP", "L2PT-DECAP", "L2PT-DECAP", "SSFP", "PM-DM-OFF", "IPv6-ND", "ZTP",
    // Client values the tables above do not name, and stamps that would not fit in the packet.
    "unknown proto or type", "timestamp offset drop",
    nullptr,
};
static_assert(sizeof kCounterNames / sizeof kCounterNames[0] == kTsOffsetDrop + 2, "120 counters and the end");
static_assert(kNpuProtoBase + kNpuProtos == kCpuTypeBase && kCpuTypeBase + kCpuTypes == kSpioProtoBase &&
                  kSpioProtoBase + kSpioProtos == kUnknownProto,
              "counter ranges follow each other");

// Key kinds (top byte of the punt-decode key) and destinations.
constexpr uint32_t kKindSpio = 2, kKindNetio = 3, kKindMgmt = 8, kKindPtp = 0x10;
// The destination is read together with the key kind: 4, 5 and 6 are tested only for SPIO keys, 0
// and 1 only for NetIO keys.
constexpr uint8_t kSpioToMgmt = 4, kSpioToPtp = 5, kSpioToNetio = 6, kNetioToNpu = 0, kNetioToCpu = 1;
constexpr uint32_t kLoopbackKey = 0x3000045;
constexpr uint32_t kNtpBytes = 8;

// Null until inject_init has finished, so the node tests it before use.
spp_trace_ctl *g_trace;
spp_node *inject_node() { return SPPPLAT_HOST(spp_get_nodes)()[p_gen_ctx->inject_node]; }

void count_in(uint64_t *c, uint32_t base, uint32_t span, uint32_t value) {
  // SPIO protocol 3 counts at 88 + 3 = 91, "LACP". A value of 30 is past that range and counts at
  // 118, so client input cannot reach a neighbouring range or leave the array.
  c[value < span ? base + value : kUnknownProto]++;
}

// Writes the NTP transmit time at the context's item-15 offset: false when it does not fit in the data.
bool stamp_ntp(spp_ctx *ctx, const struct timespec &now) {
  const uint32_t off = ctx_get_u32(ctx, SPP_ITEM_TS_OFFSET);
  // The sum is made in 64 bits, since an offset near the 32-bit limit would wrap to a small number
  // and pass. With 100 bytes of data, offset 92 is the last that fits.
  if (uint64_t{off} + kNtpBytes > ctx->data_len) return false;
  uint32_t ntp[2];
  // A failed conversion or write also returns false, so the caller drops and counts it like an
  // offset that does not fit.
  if (kos_time_timespec_to_ntp_ts(&now, ntp) != 0) return false;
  // The timestamp goes out in network byte order, seconds first and then the fraction, whatever
  // the host's order.
  const uint8_t be[kNtpBytes] = {
      uint8_t(ntp[0] >> 24), uint8_t(ntp[0] >> 16), uint8_t(ntp[0] >> 8), uint8_t(ntp[0]),
      uint8_t(ntp[1] >> 24), uint8_t(ntp[1] >> 16), uint8_t(ntp[1] >> 8), uint8_t(ntp[1]),
  };
  return ctx_write(ctx, off, be, kNtpBytes) == 0;
}

// The next node of one context, its counters counted.
uint32_t inject_next_node(spp_ctx *ctx, uint64_t *c, const struct timespec &now) {
  // For key 0x2000004 the kind is 2 and the low byte 4, so the packet counts as "LLDP" and its
  // destination picks the path.
  const uint32_t kind = ctx->punt_decode_key >> 24;
  if (kind == kKindSpio) {
    count_in(c, kSpioProtoBase, kSpioProtos, ctx->punt_decode_key & 0xFF);
    switch (ctx->dest) {
      case kSpioToNetio:
        // The packet turns back towards the clients instead of being sent, and the new key makes
        // it a NetIO packet for whoever receives it.
        ctx->punt_decode_key = kLoopbackKey;
        c[kSpioLoopback]++;
        return kClientPunt;
      case kSpioToPtp: c[kSpioPtp]++; break;
      case kSpioToMgmt: c[kSpioMgmt]++; break;
      default: c[kSpioNpu]++; break;
    }
    return kSocketTx;
  }
  if (kind == kKindNetio && ctx->dest == kNetioToNpu) {
    count_in(c, kNpuProtoBase, kNpuProtos, ctx->proto);
    c[kNetioNpu]++;
    // The protocol and NPU counters have already gone up at this point, so a packet dropped here
    // is counted in them as well.
    if (ctx_get_u32(ctx, SPP_ITEM_TS_IN_DATA) == 1 && !stamp_ntp(ctx, now)) {
      c[kTsOffsetDrop]++;
      return kDrop;
    }
  } else if (kind == kKindNetio && ctx->dest == kNetioToCpu) {
    count_in(c, kCpuTypeBase, kCpuTypes, ctx->type);
    c[kNetioCpu]++;
    return kSocketTx;
  } else if (kind == kKindMgmt) {
    c[kNetioMgmt]++;
  } else {
    if (kind == kKindPtp) c[kNetioPtp]++;
    return kSocketTx;
  }
  // Only NetIO packets for the NPU and management packets get this far; all others have returned,
  // so the light edition changes the path of these two alone.
  if (!light_edition()) return kSocketTx;
  c[kLightTx]++;
  return kTxcap;
}

// Releases what the buffers hold for the transmit side and takes the thread's values along.
void hand_over(spp_ctx *ctx, const spp_node_main *rt, const spp_frame &f) {
  for (spp_buf *b = ctx->buf; b != nullptr; b = b->next) {
    if (b->ref != nullptr) {
      // The pointer is cleared together with the count, so a second pass over the same buffer
      // cannot release the reference twice.
      b->ref->use_count--;
      b->ref = nullptr;
    }
    b->pending = 0;
  }
  ctx->main_values[0] = rt->main_values[0];
  ctx->main_values[1] = rt->main_values[1];
  // Needs the frame of the next node already chosen, which is why the node calls this after
  // inject_next_node.
  ctx->frame_handle = f.handle;
}

}  // namespace

}  // namespace sppplat

using namespace sppplat;

extern "C" {

int velkor_spp_inject_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  spp_trace_ctl *tc = g_trace;
  if (tc != nullptr && tc->count > 0 && tc->target != 0 && count != 0) {
    // Only the first context of a batch is traced, and it takes the next sequence number.
    frame[0]->traced = 1;
    frame[0]->trace_seq = ++tc->seq;
  }
  const uint32_t room = room_in(node, rt, kNextCount);
  // The loop below appends without checking, so n must not exceed the room in the next nodes.
  const uint32_t n = count < room ? count : room;
  rt->deferred += count - n;
  struct timespec now {};
  // Read once per batch, so all NTP stamps written in this run are the same.
  nano_clock_gettime(&now);
  // The seconds are widened before multiplying, so the product is computed in 64 bits.
  rt->stamp = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  // Nothing was taken: the vector stays in the pending slot with its count unchanged.
  if (n == 0) return -1;
  uint64_t *c = node->counters;
  uint32_t sent[kNextCount] = {};
  for (uint32_t i = 0; i < n; i++) {
    spp_ctx *ctx = frame[i];
    const uint32_t next = inject_next_node(ctx, c, now);
    spp_frame &f = rt->frames[node->next[next]];
    hand_over(ctx, rt, f);
    f.ctx[f.count++] = ctx;
    sent[next]++;
  }
  c[kInjected] += n;
  make_runnable(rt, node, sent, kNextCount);
  if (n < count) {
    // The node keeps the vector for its next run. With 300 contexts and room for 256, the last 44
    // move to the front, pending_count becomes 44 and the slot stays occupied.
    std::memmove(frame, frame + n, (count - n) * sizeof frame[0]);
    node->pending_count = static_cast<uint16_t>(count - n);
    return 1;
  }
  // The vector is freed and the count cleared before the slot is marked empty, because after that
  // store the slot and its count belong to the message thread.
  SPPPLAT_HOST(spp_sf_free)(frame);
  node->pending_count = 0;
  // The message thread may hand over the next vector from here on.
  __atomic_store_n(&node->pending, SPP_VECTOR_EMPTY, __ATOMIC_RELEASE);
  return 0;
}

void velkor_spp_inject_msg_handler(spp_msg *msg) {
  if (msg == nullptr) return;
  const uint32_t count = msg->count;
  // An empty message still owns its vector, which is freed here. No counter moves and no dispatch
  // is started.
  if (count == 0) {
    SPPPLAT_HOST(spp_sf_free)(msg->vector);
    return;
  }
  velkor_spp_gen_ctx *g = p_gen_ctx;
  // A ring of 20 sizes: once the index reaches 20, the next size goes to slot 0 and the index
  // continues from 1.
  if (g->burst_index < kBurstSlots) {
    g->burst[g->burst_index++] = static_cast<uint16_t>(count);
  } else {
    g->burst[0] = static_cast<uint16_t>(count);
    g->burst_index = 1;
  }
  g->total_injects += count;
  if (count == 1)
    g->non_bulk_injects++;
  else
    g->bulk_injects++;
  spp_node *node = inject_node();
  SPPPLAT_HOST(spp_dispatch_make_node_runnable)(node);
  void *expected = SPP_VECTOR_EMPTY;
  // Only this thread fills an empty slot, and the node empties it only after its last read of the count.
  const bool fits = count <= UINT16_MAX && __atomic_load_n(&node->pending, __ATOMIC_ACQUIRE) == SPP_VECTOR_EMPTY;
  if (fits) node->pending_count = static_cast<uint16_t>(count);
  // The count is written first and the release publishes it with the vector, so a node that sees
  // the pointer also sees its count. On success the vector belongs to the node.
  if (!fits || !__atomic_compare_exchange_n(&node->pending, &expected, static_cast<void *>(msg->vector), false,
                                            __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    // Atomic because this counter is raised here, in the message handler, and not in the node. The
    // whole vector is refused, so all its contexts are counted.
    __atomic_fetch_add(&node->counters[kCongestion], count, __ATOMIC_RELAXED);
    // The contexts are freed before the vector, since they are reached through it.
    SPPPLAT_HOST(spp_ctx_free_chain)(msg->vector, count);
    SPPPLAT_HOST(spp_sf_free)(msg->vector);
  }
  SPPPLAT_HOST(spp_dispatch)();
}

}  // extern "C"

namespace sppplat {

int inject_init() {
  rows::write<tp::inject_init_start>();
  const uint32_t idx = SPPPLAT_HOST(spp_create_node)("client/inject", &velkor_spp_inject_node, 0, kNextNames,
                                                     kCounterNames);
  // The general context keeps the index in 16 bits, so one that does not fit is treated as a
  // failed creation.
  if (idx == SPP_NODE_INVALID || idx > UINT16_MAX) {
    rows::write<tp::create_node_failed>();
    return EIO;
  }
  p_gen_ctx->inject_node = static_cast<uint16_t>(idx);
  spp_node *node = inject_node();
  // The handler hands over a vector only when the slot equals SPP_VECTOR_EMPTY, so what the new
  // node holds is freed and replaced by that marker.
  SPPPLAT_HOST(spp_sf_free)(node->pending);
  node->pending = SPP_VECTOR_EMPTY;
  node->pending_count = 0;
  // Set only once the node index and the empty slot are in place, because the handler uses both as
  // soon as a message arrives.
  if (const int rc = SPPPLAT_HOST(spp_msg_api_set_handler)(kInjectMsgId, &velkor_spp_inject_msg_handler); rc != 0) {
    rows::write<tp::set_handler_failed>(rc);
    return rc;
  }
  g_trace = host<spp_trace_ctl *>(host_index("spp_trace_data"));
  return 0;
}

}  // namespace sppplat
