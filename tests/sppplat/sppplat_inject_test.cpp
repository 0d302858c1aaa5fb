// The client inject node, fed as clients feed it: messages of id 6 delivered by the host's message side, the node
// run by the host's dispatch rounds, contexts read where the next nodes received them.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/rundir/rundir.h"
#include "sppplat_world.h"

namespace {

using sppplat_test::World;

// Drives the inject node in two steps. Delivering a message runs its handler, which counts the
// contexts and leaves the vector pending on the node; a dispatch round then runs the node, which
// counts each context by kind, may write a time stamp, and passes it to a next node. Tests look at
// the context's totals, the node's counters and the sinks of the next nodes. A delivery must be
// followed by a round before the next one, or the second message is lost to congestion.
constexpr const char *kNode = "client/inject";

// What a client sets on a context. The top byte of the key is the kind, and for SPIO the low byte
// is the protocol. Left alone, the values make a 64-byte NetIO packet to the NPU with protocol 0,
// which counts in 0, 3 and 12.
struct client_ctx {
  uint32_t key = 0x03000000;  // NetIO
  uint8_t dest = 0, proto = 0, type = 0;
  uint8_t ts_in_data = 0;
  uint16_t ts_offset = 0;
  uint32_t len = 64;
};

class Inject : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    // The marker has to be in place before registration. A derived fixture sets the flag in its
    // constructor, which runs before SetUp.
    if (light) plant_light_marker();
    registered();
  }
  // Each byte encodes its position, 0xA0 plus the index, so a test can tell exactly which bytes
  // the node changed. Lengths above 96 would wrap round and repeat values.
  static spp_ctx *make(const client_ctx &c) {
    std::vector<uint8_t> bytes(c.len);
    for (uint32_t i = 0; i < c.len; i++) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    spp_ctx *ctx = hostos_spp_ctx_new(bytes.data(), c.len, 16);
    ctx->punt_decode_key = c.key;
    ctx->dest = c.dest;
    ctx->proto = c.proto;
    ctx->type = c.type;
    EXPECT_EQ(0, ctx_set_u8(ctx, SPP_ITEM_TS_IN_DATA, c.ts_in_data));
    EXPECT_EQ(0, ctx_set_u32(ctx, SPP_ITEM_TS_OFFSET, c.ts_offset));
    return ctx;
  }
  // Only the handler has run when this returns; the contexts still wait on the node until the
  // caller runs a dispatch round.
  static void send(const std::vector<spp_ctx *> &ctxs) {
    ASSERT_EQ(0, hostos_spp_post(6, ctxs.data(), static_cast<uint32_t>(ctxs.size())));
    ASSERT_EQ(1u, hostos_spp_deliver());
  }
  static std::vector<spp_ctx *> many(size_t n, const client_ctx &c = {}) {
    std::vector<spp_ctx *> v;
    for (size_t i = 0; i < n; i++) v.push_back(make(c));
    return v;
  }
  static uint64_t counter(uint32_t i) { return hostos_spp_node(kNode)->counters[i]; }
  // Counters other than those listed are zero.
  static void only(std::initializer_list<std::pair<uint32_t, uint64_t>> want) {
    // Walks the node's whole counter table rather than the wanted list, so a stray increment fails
    // as well as a missing one.
    spp_node *n = hostos_spp_node(kNode);
    for (uint32_t i = 0; i < n->n_counters; i++) {
      uint64_t expect = 0;
      for (auto [k, v] : want)
        if (k == i) expect = v;
      EXPECT_EQ(expect, n->counters[i]) << hostos_spp_counter_name(kNode, i);
    }
  }
  bool light = false;
};

TEST_F(Inject, MessageCountsAndTheBurstRing) {
  send(many(1));
  velkor_spp_gen_ctx *g = gen();
  EXPECT_EQ(1u, g->total_injects);
  // The bulk counters count messages, the total counts contexts: a message with one context is
  // non-bulk, and the five-context message below adds 1 to the bulk count and 5 to the total.
  EXPECT_EQ(1u, g->non_bulk_injects);
  EXPECT_EQ(0u, g->bulk_injects);
  hostos_spp_dispatch_round();
  send(many(5));
  EXPECT_EQ(6u, g->total_injects);
  EXPECT_EQ(1u, g->non_bulk_injects);
  EXPECT_EQ(1u, g->bulk_injects);
  EXPECT_EQ(2u, g->burst_index);
  EXPECT_EQ(1u, g->burst[0]);
  EXPECT_EQ(5u, g->burst[1]);
  hostos_spp_dispatch_round();
  // 18 more fill the ring; the 21st since the index was reset writes slot 0 again.
  for (uint32_t i = 0; i < 19; i++) {
    // Message i lands in slot i + 2, so i = 17 fills slot 19 and i = 18 wraps to slot 0, leaving
    // the index at 1. Slot 1 still holds the 5 written earlier.
    send(many(i % 3 + 2));
    hostos_spp_dispatch_round();
  }
  EXPECT_EQ(1u, g->burst_index);
  EXPECT_EQ(2u, g->burst[0]) << "the 21st message had 18 % 3 + 2 contexts";
  EXPECT_EQ(5u, g->burst[1]);
  EXPECT_EQ(2u, g->burst[2]);
  EXPECT_EQ(3u, g->burst[3]);
  EXPECT_EQ(4u, g->burst[19]) << "17 % 3 + 2";
  EXPECT_EQ(21u, g->non_bulk_injects + g->bulk_injects);
  EXPECT_EQ(6u + 6 * 9 + 2, g->total_injects) << "six rounds of 2+3+4, then 2";
  // Equal only because a round follows each message; contexts lost to congestion would be in the
  // handler's total but not in the node's count.
  EXPECT_EQ(g->total_injects, counter(0));
  EXPECT_EQ(g->total_injects, hostos_spp_sink_count("socket/tx"));
  EXPECT_EQ(0u, hostos_spp_vectors_live()) << "every vector freed once handled";
}

TEST_F(Inject, SecondMessageBeforeTheNodeRanIsCongestion) {
  send(many(2));
  // The node holds one pending vector, so this whole message is refused: its three contexts are
  // freed and counted in counter 1, while the first two stay queued.
  send(many(3));
  EXPECT_EQ(3u, counter(1));
  EXPECT_EQ(3u, hostos_spp_ctxs_freed());
  EXPECT_EQ(5u, gen()->total_injects) << "the handler counts before the hand-off";
  hostos_spp_dispatch_round();
  EXPECT_EQ(2u, hostos_spp_sink_count("socket/tx"));
  only({{0, 2}, {1, 3}, {3, 2}, {12, 2}});
  send(many(1));
  hostos_spp_dispatch_round();
  EXPECT_EQ(3u, hostos_spp_sink_count("socket/tx")) << "the slot is free again after the node ran";
  EXPECT_EQ(0u, hostos_spp_vectors_live());
}

TEST_F(Inject, KeyKindsCountAndChooseTheirNextNode) {
  struct row {
    const char *what;
    client_ctx c;
    const char *next;
    std::vector<std::pair<uint32_t, uint64_t>> counts;
  };
  // Counters per protocol or type lie in three runs: NetIO to NPU from 12 (protocols 0 to 49),
  // NetIO to CPU from 62 (types 0 to 25) and SPIO from 88 (protocols 0 to 29). Values past a run
  // go to 118. Key 0x0200000D has low byte 13 and so counts in 101. An unlisted NetIO destination
  // or kind is still sent, with no counter of its own beyond the packet total.
  const row rows[] = {
      {"SPIO to management", {0x02000003, 4}, "socket/tx", {{7, 1}, {88 + 3, 1}}},
      {"SPIO to PTP", {0x0200000D, 5}, "socket/tx", {{8, 1}, {88 + 13, 1}}},
      {"SPIO loopback", {0x02000004, 6}, "client/punt", {{9, 1}, {88 + 4, 1}}},
      {"SPIO to NPU", {0x02000000, 9}, "socket/tx", {{10, 1}, {88, 1}}},
      {"SPIO last protocol", {0x0200001D, 0}, "socket/tx", {{10, 1}, {117, 1}}},
      {"SPIO protocol past the table", {0x020000FF, 0}, "socket/tx", {{10, 1}, {118, 1}}},
      {"NetIO to NPU", {0x03000000, 0, 11}, "socket/tx", {{3, 1}, {12 + 11, 1}}},
      {"NetIO to NPU, protocol 49", {0x03000000, 0, 49}, "socket/tx", {{3, 1}, {61, 1}}},
      {"NetIO to NPU, protocol 255", {0x03000000, 0, 255}, "socket/tx", {{3, 1}, {118, 1}}},
      {"NetIO to CPU", {0x03000000, 1, 0, 25}, "socket/tx", {{4, 1}, {87, 1}}},
      {"NetIO to CPU, type 40", {0x03000000, 1, 0, 40}, "socket/tx", {{4, 1}, {118, 1}}},
      {"NetIO, other destination", {0x03000000, 2}, "socket/tx", {}},
      {"management", {0x08000000}, "socket/tx", {{5, 1}}},
      {"PTP", {0x10000000}, "socket/tx", {{6, 1}}},
      {"other kind", {0x07000000}, "socket/tx", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    spp_node *n = hostos_spp_node(kNode);
    // The node and its sinks outlive a row, so the counters are cleared and the sink's earlier
    // count marks where this row's context will appear.
    std::memset(n->counters, 0, n->n_counters * sizeof(uint64_t));
    const size_t before = hostos_spp_sink_count(r.next);
    send({make(r.c)});
    hostos_spp_dispatch_round();
    ASSERT_EQ(before + 1, hostos_spp_sink_count(r.next));
    spp_ctx *out = hostos_spp_sink_ctx(r.next, before);
    // The loopback row is the exception: its key is rewritten to a NetIO key before the packet
    // goes to client/punt. The other rows keep theirs.
    EXPECT_EQ(r.c.key >> 24 == 2 && r.c.dest == 6 ? 0x3000045u : r.c.key, out->punt_decode_key);
    std::vector<std::pair<uint32_t, uint64_t>> want = r.counts;
    want.emplace_back(0, 1);
    spp_node *node = hostos_spp_node(kNode);
    for (uint32_t i = 0; i < node->n_counters; i++) {
      uint64_t expect = 0;
      for (auto [k, v] : want)
        if (k == i) expect = v;
      EXPECT_EQ(expect, node->counters[i]) << hostos_spp_counter_name(kNode, i);
    }
  }
}

TEST_F(Inject, NtpTransmitStampAtTheAskedOffset) {
  // Gives the clock a fraction of a second, so the lower half of the stamp is tested with a
  // nonzero value.
  hostos_clock_advance_ns(123456789);
  client_ctx c;
  c.ts_in_data = 1;
  c.ts_offset = 42;
  spp_ctx *ctx = make(c);
  send({ctx});
  struct timespec now;
  // Read before the node runs; the comparison relies on the simulated clock standing still until
  // the round below.
  hostos_clock_wall_ts(&now);
  hostos_spp_dispatch_round();
  ASSERT_EQ(1u, hostos_spp_sink_count("socket/tx"));
  // NTP counts seconds from 1900, which is 2208988800 seconds before the Unix epoch.
  const uint32_t sec = static_cast<uint32_t>(now.tv_sec + 2208988800ull);
  // This is nanoseconds times 2^32 over 10^9 with 512 cancelled from both. Half a second,
  // 500000000, gives 256 times 2^23, or 0x80000000. The product stays below 2^53, so it cannot
  // overflow 64 bits.
  const uint32_t frac = static_cast<uint32_t>((static_cast<uint64_t>(now.tv_nsec) << 23) / 1953125);
  const uint8_t want[8] = {uint8_t(sec >> 24),  uint8_t(sec >> 16),  uint8_t(sec >> 8),  uint8_t(sec),
                           uint8_t(frac >> 24), uint8_t(frac >> 16), uint8_t(frac >> 8), uint8_t(frac)};
  EXPECT_EQ(0, memcmp(want, ctx->data + 42, 8));
  EXPECT_EQ(0xA0 + 41, ctx->data[41]) << "nothing before";
  EXPECT_EQ(0xA0 + 50, ctx->data[50]) << "nothing after";
  only({{0, 1}, {3, 1}, {12, 1}});
}

TEST_F(Inject, StampThatWouldLeaveThePacketIsDropped) {
  // The stamp takes 8 bytes of a 64-byte packet, so 56 is the last offset that fits. Offset 57
  // would need byte 64, one past the end, and 65535 is the largest the field holds.
  for (uint32_t off : {60u, 57u, 64u, 65535u}) {
    SCOPED_TRACE(off);
    client_ctx c;
    c.ts_in_data = 1;
    c.ts_offset = static_cast<uint16_t>(off);
    spp_ctx *ctx = make(c);
    send({ctx});
    hostos_spp_dispatch_round();
    ASSERT_EQ(hostos_spp_sink_ctx("drop", hostos_spp_sink_count("drop") - 1), ctx);
    // A refused stamp must not be partly written, so the whole packet is compared with its
    // starting pattern.
    for (uint32_t i = 0; i < c.len; i++) ASSERT_EQ(0xA0 + i, ctx->data[i]) << i;
  }
  EXPECT_EQ(4u, counter(119));
  EXPECT_EQ(0u, hostos_spp_sink_count("socket/tx"));
  // The last 8 bytes are still in the packet.
  client_ctx c;
  c.ts_in_data = 1;
  c.ts_offset = 56;
  send({make(c)});
  hostos_spp_dispatch_round();
  EXPECT_EQ(1u, hostos_spp_sink_count("socket/tx"));
}

// The same fixture with the light marker planted, since its flag is set before SetUp reads it.
class LightInject : public Inject {
 protected:
  LightInject() { light = true; }
};

TEST_F(LightInject, NpuAndManagementPacketsLeaveThroughTxcap) {
  send({make({0x03000000, 0, 11}), make({0x08000000}), make({0x03000000, 1, 0, 1}), make({0x02000000, 4})});
  hostos_spp_dispatch_round();
  EXPECT_EQ(2u, hostos_spp_sink_count("pkt_class_txcap"));
  EXPECT_EQ(2u, hostos_spp_sink_count("socket/tx"));
  // Counter 11 counts the two packets sent through pkt_class_txcap. Protocol 11 counts in 12 + 11
  // = 23, and CPU type 1 in 62 + 1 = 63.
  only({{0, 4}, {3, 1}, {23, 1}, {5, 1}, {11, 2}, {4, 1}, {63, 1}, {7, 1}, {88, 1}});
}

TEST_F(Inject, FullNextFramesLeaveTheFrameWhole) {
  spp_node_main *rt = hostos_spp_runtime(0);
  // The index held here is that of drop, where none of these contexts is going. A full frame there
  // still holds them back, because the node takes the smallest room among its next frames.
  const uint32_t tx = hostos_spp_node("drop")->index;
  rt->frames[tx].count = SPP_FRAME_MAX;  // the fullest of the four decides
  send(many(3));
  hostos_spp_dispatch_round();
  spp_node *n = hostos_spp_node(kNode);
  EXPECT_NE(SPP_VECTOR_EMPTY, n->pending);
  EXPECT_EQ(3u, n->pending_count);
  EXPECT_EQ(0u, hostos_spp_sink_count("socket/tx"));
  // Packets are counted when they move on, not when they are held back, so a retry does not count
  // them twice.
  EXPECT_EQ(0u, counter(0));
  EXPECT_EQ(3u, rt->deferred);

  // Room for 2: two go, one stays at the front, and the node runs again next round.
  rt->frames[tx].count = SPP_FRAME_MAX - 2;
  // Saved before the round, because the remaining context is then moved to the front of the
  // vector.
  spp_ctx *third = static_cast<spp_ctx **>(n->pending)[2];
  hostos_spp_dispatch_round();
  EXPECT_EQ(2u, hostos_spp_sink_count("socket/tx"));
  EXPECT_EQ(1u, n->pending_count);
  EXPECT_EQ(third, static_cast<spp_ctx **>(n->pending)[0]);
  rt->frames[tx].count = 0;
  hostos_spp_dispatch_round();
  EXPECT_EQ(3u, hostos_spp_sink_count("socket/tx"));
  EXPECT_EQ(SPP_VECTOR_EMPTY, n->pending);
  EXPECT_EQ(3u, counter(0));
}

TEST_F(Inject, BufferChainReleasedAndThreadValuesTaken) {
  spp_resource res{5};
  spp_ctx *ctx = make({});
  ASSERT_EQ(0, hostos_spp_ctx_chain(ctx, 3, &res));
  // Chaining three buffers adds three references to the starting 5. The node must give back
  // exactly those, which brings the count to 5 again.
  EXPECT_EQ(8u, res.use_count);
  spp_node_main *rt = hostos_spp_runtime(0);
  rt->main_values[0] = 0x1111;
  rt->main_values[1] = 0x2222;
  // Asks for one context to be traced: the first takes sequence 41, one after the starting 40, and
  // the second stays untraced.
  hostos_spp_trace()->count = 1;
  hostos_spp_trace()->target = 9;
  hostos_spp_trace()->seq = 40;
  send({ctx, make({})});
  hostos_spp_dispatch_round();
  EXPECT_EQ(5u, res.use_count);
  for (spp_buf *b = ctx->buf; b != nullptr; b = b->next) {
    EXPECT_EQ(nullptr, b->ref);
    EXPECT_EQ(0u, b->pending);
  }
  EXPECT_EQ(0x1111u, ctx->main_values[0]);
  EXPECT_EQ(0x2222u, ctx->main_values[1]);
  EXPECT_EQ(rt->frames[hostos_spp_node("socket/tx")->index].handle, ctx->frame_handle);
  EXPECT_EQ(1u, ctx->traced) << "the first context of the frame is traced";
  EXPECT_EQ(41u, ctx->trace_seq);
  EXPECT_EQ(0u, hostos_spp_sink_ctx("socket/tx", 1)->traced);
}

TEST_F(Inject, EmptyMessageIsFreedAndCountsNothing) {
  ASSERT_EQ(0, hostos_spp_post(6, nullptr, 0));
  ASSERT_EQ(1u, hostos_spp_deliver());
  EXPECT_EQ(0u, hostos_spp_vectors_live());
  // An empty message must not take a slot in the burst ring either, so the index stays at 0.
  EXPECT_EQ(0u, gen()->total_injects + gen()->burst_index);
}

}  // namespace
