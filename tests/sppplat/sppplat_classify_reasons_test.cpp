// The classify node's reason table, one frame per row: NPU packets by trap code (the punt-header library's trap
// table gives the reason), then CPU-header packets by the header's reason.
#include "sppplat_classify_world.h"

namespace sppplat_test {
namespace {

// Reasons whose packets carry a 9-byte timestamp between the system headers and the frame.
bool trailing_ts(uint32_t reason) {
  // run_row consults this list to decide whether a row's frame gets nine extra bytes, so a new row
  // whose reason carries the trailer needs that reason here. Reason 87 is listed and reason 80 is
  // not, so the software-offloaded CCM row gets the trailer and the two CFM rows don't.
  for (uint32_t r : {3u, 5u, 9u, 10u, 11u, 15u, 16u, 17u, 22u, 45u, 58u, 87u, 92u, 94u, 112u, 120u})
    if (r == reason) return true;
  return false;
}

// One packet and what is expected of it. The trap, qualifier and type shape the frame, and the
// seed_ fields and b go to seed() for the mapper's entry. The remaining expectations are compared
// with the context after the run.
struct npu_row {
  const char *what;
  uint32_t trap, reason, qualifier;
  uint16_t ethertype;
  uint16_t seed_lif, seed_rif;
  uint32_t seed_sysport;
  uint32_t b;             // handle B of the mapper's answer
  const char *next;
  uint32_t key;
  std::vector<std::pair<uint32_t, uint64_t>> counters;  // besides 34 + reason
  uint8_t byte0 = 0x01;   // first byte of the frame's destination
  // The two EAPOL rows differ only here: 0 gives key 0x200000C and 5 gives 0x2000007.
  uint8_t byte15 = 0;     // frame byte 15
};

class Reasons : public Classify {
 protected:
  void SetUp() override {
    Classify::SetUp();
    registered();
  }
  // Resets the mapper and counters first, so the counts of 1 that a row expects come from its own
  // packet and the seeded entry is its own.
  outcome run_row(const npu_row &r) {
    hostos_portmapper_ctl_reset();
    zero_counters();
    seed(0x2000, r.b, 0, 0, r.seed_lif, r.seed_rif, r.seed_sysport);
    j2_frame f = trapped(r.trap, r.qualifier, r.ethertype);
    f.after[0] = r.byte0;
    // The first letter of the row's description is an input: rows starting with a capital S get a
    // destination beginning 01:80:C2, so renaming a row can change its frame. This is what
    // separates the STP row from the PVST one, which share trap 24.
    if (r.byte0 == 0x01 && r.what[0] == 'S') f.after[1] = 0x80, f.after[2] = 0xC2;
    f.after[15] = r.byte15;
    // The insert comes after the byte edits because it shifts the frame by nine, after which
    // indexes 0 to 2 and 15 would fall on other bytes.
    if (trailing_ts(r.reason) && r.trap != 200) f.after.insert(f.after.begin(), 9, 0);
    return one(f.build());
  }
};

TEST_F(Reasons, NpuPacketsByTrapCode) {
  // Counter indexes that many rows share. Some rows also count by qualifier: SPIO LACP with
  // qualifier 3 counts at 198 + 3 = 201, and IFIB qualifier 5 at 166 + 5 = 171, while IFIB
  // qualifier 40 is expected at 228.
  const uint32_t spio = 6, netio = 1, clients = 0;
  const npu_row rows[] = {
      {"ARP, tc 5", 15, 5, 5, 0x0806, kLif, kRif, kSysport, 0, "copp_sampler", 0x3000044, {{16, 1}}},
      {"LLDP", 21, 14, 5, 0x88CC, kLif, kRif, kSysport, 0, "client/punt", 0x2000004, {{spio, 1}, {clients, 1}}},
      {"ELMI", 23, 15, 5, 0x0800, kLif, kRif, kSysport, 0, "client/punt", 0x2000009, {{spio, 1}, {clients, 1}}},
      {"BPDU, PVST destination", 24, 16, 5, 0x0800, kLif, 0, kSysport, 0, "client/punt", 0x2000010,
       {{spio, 1}, {clients, 1}}},
      {"STP destination, handle B", 24, 16, 5, 0x0800, kLif, 0, kSysport, 0x9000, "cfm_spp_pd", 0x200000A, {}},
      {"IFIB qualifier 5", 27, 22, 5, 0x0800, kLif, kRif, kSysport, 0, "client/punt", 0x3000044,
       {{166 + 5, 1}, {netio, 1}, {clients, 1}}},
      {"IFIB qualifier 40", 27, 22, 40, 0x0800, kLif, kRif, kSysport, 0, "client/punt", 0x3000044,
       {{228, 1}, {netio, 1}, {clients, 1}}},
      {"BFD", 183, 55, 5, 0x0800, kLif, kRif, kSysport, 0, "client/punt", 0xA00000D, {{netio, 1}, {clients, 1}}},
      {"EAPOL, other type", 200, 59, 5, 0x888E, kLif, kRif, kSysport, 0, "client/punt", 0x200000C,
       {{spio, 1}, {clients, 1}}},
      {"EAPOL, type 5", 200, 59, 5, 0x888E, kLif, kRif, kSysport, 0, "client/punt", 0x2000007,
       {{spio, 1}, {clients, 1}}, 0x01, 5},
      {"CFM", 200, 80, 5, 0x8902, kLif, 0, kSysport, 0, "client/punt", 0x2000001, {{spio, 1}, {clients, 1}}},
      {"CFM trap 136 with handle B", 136, 80, 5, 0x8902, kLif, 0, kSysport, 0x9000, "cfm_off_rx_node", 0x2000001,
       {{19, 1}, {18, 1}}},
      {"software-offloaded CCM", 181, 87, 5, 0x8902, kLif, 0, kSysport, 0, "cfm_off_rx_node", 0x2000001,
       {{19, 1}, {18, 1}}},
      {"SPIO LACP", 4, 92, 3, 0x8809, kLif, 0, kSysport, 0, "client/punt", 0x2000003,
       {{198 + 3, 1}, {spio, 1}, {clients, 1}}},
      {"SPIO CFM", 4, 92, 1, 0x8902, kLif, 0, kSysport, 0, "cfm_off_rx_node", 0x2000001,
       {{198 + 1, 1}, {19, 1}, {18, 1}}},
      {"SPIO PTP over IPv4", 4, 92, 13, 0x0800, 0, kRif, 0, 0, "ptp_off_rx_node", 0x200000D,
       {{198 + 13, 1}, {21, 1}, {18, 1}}},
      {"MAC secure", 196, 93, 5, 0x0800, kLif, 0, kSysport, 0, "client/punt", 0x2000005, {{spio, 1}, {clients, 1}}},
      {"ERP", 2, 94, 5, 0x0800, kLif, 0, kSysport, 0, "cfm_spp_pd", 0x2000011, {{20, 1}}},
      {"PTP", 128, 120, 5, 0x88F7, 0, kRif, 0, 0, "ptp_off_rx_node", 0x200000F, {{21, 1}, {18, 1}}},
  };
  for (const npu_row &r : rows) {
    SCOPED_TRACE(r.what);
    const outcome o = run_row(r);
    // A wrong next node ends the whole test here, so later rows don't run and the context isn't
    // judged by the wrong row's fields.
    ASSERT_EQ(r.next, o.next);
    EXPECT_EQ(r.key, o.ctx->punt_decode_key);
    EXPECT_EQ(r.reason, o.ctx->punt_reason);
    auto want = r.counters;
    // The per-reason counter is added here rather than in each row; the ARP row, reason 5,
    // therefore also expects counter 39 to be 1.
    want.emplace_back(34 + r.reason, 1);
    for (auto [i, v] : want) EXPECT_EQ(v, counter(i)) << hostos_spp_counter_name(kClassify, i);
    EXPECT_EQ(0u, counter(8)) << "not dropped";
  }
}

// The traffic class changes the key but not the reason: 0 and 4 give 0x3000045, 1 and 7 give
// 0x3000044.
TEST_F(Reasons, ArpKeyByPriorityAndTheContextsReason) {
  for (auto [tc, key] : {std::pair{0u, 0x3000045u}, {4u, 0x3000045u}, {1u, 0x3000044u}, {7u, 0x3000044u}}) {
    hostos_portmapper_ctl_reset();
    seed(0x2000);
    j2_frame f = trapped(15, 5, 0x0806);
    f.after.insert(f.after.begin(), 9, 0);
    std::vector<uint8_t> b = f.build();
    // The three bits straddle two bytes after the 14-byte carrier: the upper two go to the low end
    // of one byte, the last to the top of the next. Class 4 (binary 100) writes 10 and then 0. The
    // masks keep the neighbouring header bits.
    b[14 + 1] = uint8_t((b[14 + 1] & ~0x03) | (tc >> 1));  // FTMH bits 14-16
    b[14 + 2] = uint8_t((b[14 + 2] & 0x7F) | ((tc & 1) << 7));
    const outcome o = one(b);
    ASSERT_EQ("copp_sampler", o.next) << tc;
    EXPECT_EQ(key, o.ctx->punt_decode_key) << tc;
    EXPECT_EQ(5, o.ctx->punt_reason);
  }
}

// Qualifier 30 is refused under counter 15. A failed lookup would show as counter 12 instead, as
// in the next test.
TEST_F(Reasons, SpioQualifierAboveTheTableDrops) {
  seed(0x2000, 0, 0, 0, kLif, 0);
  j2_frame f = trapped(4, 30, 0x8809);
  f.after.insert(f.after.begin(), 9, 0);
  EXPECT_EQ("drop", one(f.build()).next);
  only({{15, 1}, {8, 1}});
}

TEST_F(Reasons, FailedLookupDropsWithItsCounter) {
  j2_frame f = trapped(200, 5, 0x8902);  // nothing seeded
  EXPECT_EQ("drop", one(f.build()).next);
  only({{12, 1}, {8, 1}});
}

// Fields of a CPU header with the expected result. Depending on the mode, byte9 ends up either as
// the L2 offset or as the distance the data start moves.
struct cpu_row {
  const char *what;
  uint16_t reason;
  uint8_t byte9, mode, byte16;
  uint16_t value;
  const char *next;
  uint32_t key;
  std::vector<std::pair<uint32_t, uint64_t>> counters;
};

// No mapper entry is seeded here; the input handle checked for reason 17 is the one written into
// the header as handle20.
TEST_F(Reasons, CpuHeaderPacketsByTheHeadersReason) {
  const cpu_row rows[] = {
      {"BUNDLE BPDU", 17, 20, 0, 0x20, 0, "client/punt", 0x200000A, {{34 + 17, 1}, {7, 1}, {0, 1}}},
      {"PTP over Ethernet, mode 2", 121, 10, 2, 0, 0x1234, "client/punt", 0x200000F, {{7, 1}, {0, 1}}},
      {"PTP over IPv4, mode 0", 122, 30, 0, 0, 0x1234, "ptp_off_rx_node", 0x200000D, {{21, 1}, {18, 1}}},
      {"PTP over IPv6, mode 0", 123, 30, 0, 0, 0, "ptp_off_rx_node", 0x200000E, {{21, 1}, {18, 1}}},
      {"SPAN file", 130, 0, 0, 0, 0, "pd_span_file", 0, {}},
  };
  for (const cpu_row &r : rows) {
    SCOPED_TRACE(r.what);
    zero_counters();
    cpu_frame c;
    c.reason = r.reason;
    c.byte9 = r.byte9;
    c.mode = r.mode;
    c.byte16 = r.byte16;
    c.value = r.value;
    c.handle20 = 0x3000;
    const std::vector<uint8_t> bytes = c.build();
    const outcome o = one(bytes);
    ASSERT_EQ(r.next, o.next);
    EXPECT_EQ(r.key, o.ctx->punt_decode_key);
    only(r.counters);
    if (r.reason == 17) {
      EXPECT_EQ(0x3000u, o.ctx->in_ifh) << "the handle of header bytes 20-23";
      EXPECT_EQ(1, o.ctx->cpu_mark);
      EXPECT_EQ(20, o.ctx->l2_offset);
    } else if (r.reason == 121) {
      // Reasons 121 to 123 all end as 120, and only the decode key still tells Ethernet, IPv4 and
      // IPv6 apart.
      EXPECT_EQ(120, o.ctx->punt_reason);
      EXPECT_EQ(2u, ctx_get_u32(o.ctx, SPP_ITEM_MODE));
      EXPECT_EQ(0x1234u, ctx_get_u32(o.ctx, SPP_ITEM_CPU_VALUE));
      EXPECT_EQ(0, o.ctx->l2_offset);
      EXPECT_EQ(bytes.size() - 10, o.ctx->data_len) << "the data start advanced by byte 9";
      EXPECT_EQ(0, std::memcmp(bytes.data() + 10, o.ctx->data, o.ctx->data_len));
    } else if (r.reason == 122 || r.reason == 123) {
      EXPECT_EQ(120, o.ctx->punt_reason);
      EXPECT_EQ(0u, ctx_get_u32(o.ctx, SPP_ITEM_MODE));
      // Mode 0 leaves the data start alone, so byte 9 (30) becomes the L2 offset and the length
      // stays whole, the opposite of the mode 2 row.
      EXPECT_EQ(30, o.ctx->l2_offset);
      EXPECT_EQ(bytes.size(), o.ctx->data_len);
    }
  }
}

}  // namespace
}  // namespace sppplat_test
