// The classify node: carrier checks, management frames, the OAM protection reason, lookups with the mapper's
// recorded arguments, timestamps, tag removal, the trap table, the node's room rule and its initialisation.
#include "hostos/aib/aib.h"
#include "hostos/sim/aib/aib_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/time/hostos_time.h"
#include "portcodes/portcodes.h"
#include "hostos/time/time_ctl.h"
#include "sppplat_classify_world.h"

namespace sppplat_test {
namespace {

// Registers the node before each test body. Tests that must prepare something ahead of
// registration use LightEdition or Init, which leave that call to the test.
class Node : public Classify {
 protected:
  void SetUp() override {
    Classify::SetUp();
    registered();
  }
  // A trapped frame whose reason carries the 9-byte timestamp trailer before the frame (ts: its bytes).
  static j2_frame with_trailer(uint32_t trap, uint32_t q, std::vector<uint8_t> ts = std::vector<uint8_t>(9, 0),
                               uint16_t ethertype = 0x0800) {
    j2_frame f = trapped(trap, q, ethertype);
    // The trailer goes in front of the frame bytes, so offsets into the frame that a test sets
    // through f.after must allow for nine more.
    f.after.insert(f.after.begin(), ts.begin(), ts.end());
    return f;
  }
};

// Each malformed packet must raise the counter of its own cause as well as the common drop counter
// 8.
TEST_F(Node, CarrierChecks) {
  struct row {
    const char *what;
    std::vector<uint8_t> frame;
    uint32_t counter;
  };
  j2_frame ip = trapped(15);
  ip.carrier_type = 0x0800;
  j2_frame l3 = trapped(15);
  // The type alone isn't enough: this frame has an NPU packet's contents behind the CPU-header
  // type, which gives counter 10 rather than 9.
  l3.carrier_type = 0x876F;
  cpu_frame short_cpu;
  std::vector<uint8_t> cut = short_cpu.build();
  // Keeps the 14-byte carrier and 40 bytes after it, so the carrier check passes and the cut is
  // found in the header, under counter 14. The 13-byte row is one byte short of a carrier and
  // fails earlier, under counter 9.
  cut.resize(14 + 40);
  const row rows[] = {
      {"carrier type 0x0800", ip.build(), 9},
      {"0x876F without the CPU-header mark", l3.build(), 10},
      {"shorter than a carrier", std::vector<uint8_t>(13, 0x87), 9},
      {"CPU header cut short", cut, 14},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    zero_counters();
    EXPECT_EQ("drop", one(r.frame).next);
    only({{r.counter, 1}, {8, 1}});
  }
}

// The kind passed to one() changes the outcome for the same bytes: the v4 frame is punted with key
// 0x8000064 on kind 5 but goes to the PTP node on kind 6.
TEST_F(Node, ManagementFrames) {
  // Builds a zero-filled Ethernet frame with no carrier or system headers. The length must cover
  // at least the 14 bytes written here.
  auto frame = [](std::vector<uint8_t> dst, uint16_t type, size_t len) {
    std::vector<uint8_t> f(len, 0);
    std::copy(dst.begin(), dst.end(), f.begin());
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    return f;
  };
  const std::vector<uint8_t> bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> esmc = frame({0x01, 0x80, 0xC2, 0x00, 0x00, 0x02}, 0x8809, 60);
  esmc[14] = 10;
  std::vector<uint8_t> v4 = frame(bcast, 0x0800, 60);
  // Ports start at byte 34, after 14 Ethernet and 20 IPv4 bytes; 0x013F is 256 + 63 = 319. For
  // IPv6 they start at 14 + 40 = 54. The 34-byte row below ends just before its port and so stays
  // unclassified.
  v4[34] = 0x01, v4[35] = 0x3F;  // 319
  v4[36] = 0x01, v4[37] = 0x3F;
  std::vector<uint8_t> v6 = frame(bcast, 0x86DD, 80);
  v6[54] = 0x01, v6[55] = 0x40;  // 320
  std::vector<uint8_t> ntp = frame(bcast, 0x0800, 60);
  ntp[34] = 0, ntp[35] = 123;
  struct row {
    const char *what;
    uint8_t kind;
    std::vector<uint8_t> frame;
    const char *next;
    uint32_t key;
    uint8_t reason;
    std::vector<std::pair<uint32_t, uint64_t>> counters;
  };
  const row rows[] = {
      {"LLDP on kind 5", 5, frame({0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}, 0x88CC, 60), "client/punt", 0x2000004, 0,
       {{5, 1}, {0, 1}}},
      {"IPv4 on kind 5", 5, v4, "client/punt", 0x8000064, 0, {{3, 1}, {0, 1}}},
      {"ESMC", 6, esmc, "client/punt", 0x2000008, 118, {{27, 1}, {7, 1}, {0, 1}}},
      {"PTP to 01:1B:19:00:00:00", 6, frame({0x01, 0x1B, 0x19, 0, 0, 0}, 0x88F7, 60), "ptp_off_rx_node", 0x200000F,
       120, {{21, 1}, {18, 1}}},
      {"PTP to 01:80:C2:00:00:0E", 6, frame({0x01, 0x80, 0xC2, 0, 0, 0x0E}, 0x88F7, 60), "ptp_off_rx_node",
       0x200000F, 120, {{21, 1}, {18, 1}}},
      {"0x88F7 to another address", 6, frame(bcast, 0x88F7, 60), "client/punt", 0x10000065, 0, {{4, 1}, {0, 1}}},
      {"PTP over IPv4, port 319", 6, v4, "ptp_off_rx_node", 0x200000D, 120, {{21, 1}, {18, 1}}},
      {"PTP over IPv6, port 320", 6, v6, "ptp_off_rx_node", 0x200000E, 120, {{21, 1}, {18, 1}}},
      {"unclassified on kind 6", 6, ntp, "client/punt", 0x10000065, 0, {{4, 1}, {0, 1}}},
      {"IPv4 too short for its port", 6, frame(bcast, 0x0800, 34), "client/punt", 0x10000065, 0, {{4, 1}, {0, 1}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    zero_counters();
    const outcome o = one(r.frame, r.kind);
    ASSERT_EQ(r.next, o.next);
    EXPECT_EQ(r.key, o.ctx->punt_decode_key);
    EXPECT_EQ(r.reason, o.ctx->punt_reason);
    EXPECT_EQ(0u, o.ctx->in_ifh);
    only(r.counters);
  }
  // Checked once after the loop, so a lookup by any of the rows would show.
  EXPECT_EQ(0u, hostos_portmapper_lookups()) << "no port lookup for the management port";
}

// The counterpart of LightEdition's ARP test: here the packet passes through the sampler, counter
// 16 moves and the copp variable reads 1.
TEST_F(Node, ArpByEdition) {
  seed(0x2000);
  const outcome full = one(with_trailer(15, 5, std::vector<uint8_t>(9, 0), 0x0806).build());
  EXPECT_EQ("copp_sampler", full.next);
  EXPECT_EQ(1u, counter(16));
  EXPECT_EQ(1, *static_cast<int *>(hostos_spp_sym("velkor_enable_copp")));
}

// Has no SetUp of its own because the marker must be in place before the node is registered.
class LightEdition : public Classify {};

TEST_F(LightEdition, ArpLeavesThroughTheClassRxDisposition) {
  plant_light_marker();
  registered();
  seed(0x2000);
  const outcome o = one(trapped(15, 5, 0x0806).build());
  EXPECT_EQ("pkt_classrx", o.next);
  EXPECT_EQ(0u, counter(16));
  EXPECT_EQ(0u, counter(0)) << "disposition 6 is not the clients'";
  EXPECT_EQ(6u, *static_cast<uint32_t *>(hostos_spp_sym("velkor_classify_disposition")));
  EXPECT_EQ(6u, *static_cast<uint32_t *>(hostos_spp_sym("velkor_classify_copp_disposition")));
  EXPECT_EQ(0, *static_cast<int *>(hostos_spp_sym("velkor_enable_copp")));
}

// The last two bytes form a big-endian word. With bit 15 set the reason is 74; otherwise the word
// masked with 0x3FE0 is compared with 4000, giving 55 below it and 80 from it upward. The rows
// 0x0F80 and 0x0FA0 sit on either side of that limit.
TEST_F(Node, OamProtectionReasonFromTheLastBytes) {
  struct row {
    uint8_t hi, lo;
    uint8_t reason;
    const char *next;
    uint32_t key;
  };
  const row rows[] = {
      {0x80, 0x00, 74, "client/punt", 0},           // bit 15
      {0x00, 0x10, 55, "client/punt", 0xA00000D},   // 0x10 & 0x3FE0 = 0 < 4000
      {0x0F, 0x80, 55, "client/punt", 0xA00000D},   // 0xF80 = 3968 < 4000
      {0x0F, 0xA0, 80, "client/punt", 0x2000001},   // 0xFA0 = 4000
      {0x3F, 0xE0, 80, "client/punt", 0x2000001},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.reason));
    zero_counters();
    j2_frame f = trapped(133);
    // These must be the very last bytes of the packet, so nothing may be appended after them.
    f.after.push_back(r.hi);
    f.after.push_back(r.lo);
    const outcome o = one(f.build());
    ASSERT_EQ(r.next, o.next);
    EXPECT_EQ(r.reason, o.ctx->punt_reason);
    // A zero key in a row means the key isn't checked, not that it must be zero.
    if (r.key != 0) {
      EXPECT_EQ(r.key, o.ctx->punt_decode_key);
    }
    // The packet is counted twice by reason: once under 70, at 104, and once under the reason it
    // is changed to, for example 74 at 108.
    EXPECT_EQ(1u, counter(34 + 70));
    EXPECT_EQ(1u, counter(34 + r.reason));
  }
  EXPECT_EQ(0u, hostos_portmapper_lookups()) << "no port lookup";
}

TEST_F(Node, LookupRecordsItsKeyAndTheSourcePortGivesTheInputHandle) {
  seed(0x2000);
  const outcome o = one(with_trailer(15, 5, std::vector<uint8_t>(9, 0), 0x0806).build());
  ASSERT_EQ("copp_sampler", o.next);
  const auto l = lookups();
  // Exactly one lookup is expected here, unlike kind 78, which needs a second.
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(HOSTOS_PORTMAPPER_OP_PUNT, l[0].op);
  EXPECT_EQ(kSlot, l[0].slot);
  EXPECT_EQ(kSysport, l[0].sysport);
  EXPECT_EQ(kLif, l[0].lif);
  EXPECT_EQ(kRif, l[0].rif);
  EXPECT_EQ(1u, l[0].pkt_type);
  // Rack 1 << 24 | slot 2 << 16 | local port 0 << 12: the source port replaces the mapper's handle A.
  EXPECT_EQ(0x01020000u, o.ctx->in_ifh);
  EXPECT_EQ(0x01020000u, o.ctx->rx_ifh);
  EXPECT_EQ(0x64, o.ctx->vlan);
  EXPECT_EQ(0x99u, o.ctx->fwd_domain);
}

// With the same packet as the previous test, kind 57 keeps the mapper's handle 0x2000 instead of
// the 0x01020000 built from the source port.
TEST_F(Node, Kind57ClearsTheVsiAndSetsTheVlanField) {
  seed(0x2000, 0, 0, 57);
  const outcome o = one(with_trailer(15, 5, std::vector<uint8_t>(9, 0), 0x0806).build());
  ASSERT_EQ("copp_sampler", o.next);
  EXPECT_EQ(0xFFFF, o.ctx->vlan);
  EXPECT_EQ(0x2000u, o.ctx->in_ifh) << "no source-port record for kind 57";
  EXPECT_EQ(57, o.ctx->map_kind);
}

TEST_F(Node, Kind78GetsASecondLookupWithoutTheRif) {
  seed(0x2000, 0, 0, 78);
  // This entry is keyed without a RIF, so it answers the second lookup only. Its different handle
  // shows which of the two answers reached the context.
  seed(0x7800, 0, 0, 0, kLif, 0);
  const outcome o = one(with_trailer(15, 5, std::vector<uint8_t>(9, 0), 0x0806).build());
  ASSERT_EQ("copp_sampler", o.next);
  const auto l = lookups();
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ(kRif, l[0].rif);
  EXPECT_EQ(kLif, l[1].lif);
  EXPECT_EQ(0u, l[1].rif);
  EXPECT_EQ(0x7800u, o.ctx->rx_ifh) << "the second lookup's handle is the input handle";
  EXPECT_EQ(SPP_CTX_KIND_78, o.ctx->kind);
}

TEST_F(Node, SpioLookupNotFoundAcceptedForDecapAndRetriedForItsSecondForm) {
  // Qualifier 24: nothing found, the packet goes on to the L2PT path (native mode re-injects nothing: dropped).
  j2_frame decap = with_trailer(4, 24);
  EXPECT_EQ("drop", one(decap.build()).next);
  EXPECT_EQ(1u, hostos_portmapper_lookups());
  EXPECT_EQ(1u, counter(32)) << "L2PT Decap";
  // Qualifier 25: retried with source port and slot cleared; the adjacency of handle C gives the injection handle.
  hostos_portmapper_ctl_reset();
  zero_counters();
  // The entry is stored with source port and slot 0, so the first lookup, which carries kSysport,
  // misses and only the retry can match. Its handle C leads through the adjacency at 0x5000 to
  // 0x6000, the handle that the port record below is stored under.
  seed(0x2000, 0, 0x5000, 0, kLif, 0, 0, 0);
  ASSERT_EQ(0, hostos_aib_adj_add(0x5000, AIB_PROTO_L2, nullptr, 0, 0x6000));
  dpa_pm_ifh_rec rec{};
  rec.port_key = 0x6000;
  ASSERT_EQ(0, hostos_portmapper_set(0x6000, &rec));
  EXPECT_EQ("drop", one(with_trailer(4, 25).build()).next);
  const auto l = lookups();
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ(kSysport, l[0].sysport);
  EXPECT_EQ(0u, l[1].sysport);
  EXPECT_EQ(0u, l[1].slot);
  uint32_t ifh = 0, proto = 0, flags = 0;
  uint8_t key[AIB_KEY_LEN];
  // Reads back the arguments of the latest adjacency lookup, to show that it was made for handle
  // C, with the L2 protocol and in any state.
  ASSERT_EQ(0, hostos_aib_last_lookup(&ifh, key, &proto, &flags));
  EXPECT_EQ(0x5000u, ifh);
  EXPECT_EQ(AIB_PROTO_L2, proto);
  EXPECT_EQ(AIB_LOOKUP_ANY_STATE, flags);
  EXPECT_EQ(1u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_IFH_MAPPER)) << "the injection handle mapped";
  EXPECT_EQ(0u, counter(12)) << "resolved; only the re-injection (none in native mode) drops it";
  // A removed adjacency counts as absent: a resolve failure.
  ASSERT_EQ(0, hostos_aib_adj_remove(0x5000, AIB_PROTO_L2, nullptr, 0));
  EXPECT_EQ("drop", one(with_trailer(4, 25).build()).next);
  // The counters weren't zeroed since the packet before, which left this one at 0, so the 1
  // belongs to the packet sent after the removal.
  EXPECT_EQ(1u, counter(12));
}

// Nothing is seeded in the mapper. The first packet still gets through, by the VRF tables alone,
// while the second, with qualifier 3, needs a port lookup and is dropped for lack of an entry.
TEST_F(Node, RouteByVrfTakesTheVrfTablesInsteadOfAPortLookup) {
  // Flag E: source port 0, trap 154, qualifier 0, no OAM LIF.
  ASSERT_EQ(0, hostos_aib_ital_add(rsi_c_tbl_id_encode2(2, 1, kRif), 0x60000011));
  ASSERT_EQ(0, hostos_aib_ital_add(rsi_c_tbl_id_encode2(10, 1, kRif), 0x60000012));
  j2_frame f = trapped(154, 0);
  f.src_sysport = 0;
  const outcome o = one(f.build());
  ASSERT_EQ("client/punt", o.next);
  EXPECT_EQ(0u, hostos_portmapper_lookups());
  EXPECT_EQ(2u, hostos_aib_ital_lookups()) << "IPv4 and IPv6 tables of the VSI";
  EXPECT_EQ(26, o.ctx->punt_reason);
  // The same trap from a port with a qualifier is looked up by port.
  j2_frame g = trapped(154, 3);
  EXPECT_EQ("drop", one(g.build()).next);
  EXPECT_EQ(1u, hostos_portmapper_lookups());
  EXPECT_EQ(1u, counter(12));
}

// Each row meets one condition for skipping the port lookup. No table entries are added in this
// test, so it checks that both tables are consulted, not what they return.
TEST_F(Node, EachRouteByVrfFlagAloneSkipsThePortLookup) {
  uint16_t rcy144 = 0, rcy136 = 0, rcy152 = 0;
  // The recycle ports are asked of the forwarding library rather than written as numbers, so the
  // rows follow its mapping.
  ASSERT_EQ(0, dpa_fwdlib_sysport_rcy(144, &rcy144));
  ASSERT_EQ(0, dpa_fwdlib_sysport_rcy(136, &rcy136));
  ASSERT_EQ(0, dpa_fwdlib_sysport_rcy(152, &rcy152));
  struct row {
    const char *what;
    uint32_t trap, q;
    uint16_t ethertype;
    uint16_t sysport;
    const char *next;
    // Only row C overrides this: its label puts 4003 at pool start + 3, a start of 4000.
    uint32_t fd = kRif;
  };
  const row rows[] = {
      {"C: recycle port of PP 136, trap 163 on RIF pool start + 3", 163, 5, 0x0800, rcy136, "client/punt", 4003},
      {"A: MPLS, trap 153", 153, 5, 0x8847, uint16_t(kSysport), "client/punt"},
      {"B: recycle port of PP 144, trap 155", 155, 5, 0x0800, rcy144, "client/punt"},
      {"D: native mode, recycle port of PP 152", 200, 5, 0x8902, rcy152, "client/punt"},
      {"E: source port 0, trap 154, qualifier 0", 154, 0, 0x0800, 0, "client/punt"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_portmapper_ctl_reset();
    // Resetting the mapper doesn't concern this count, so each row measures the increase from
    // here.
    const uint64_t ital = hostos_aib_ital_lookups();
    j2_frame f = trapped(r.trap, r.q, r.ethertype);
    f.src_sysport = r.sysport;
    f.fd = r.fd;
    if (r.trap == 163) f.after.insert(f.after.begin(), 9, 0);  // the IFIB trailer
    EXPECT_EQ(r.next, one(f.build()).next);
    EXPECT_EQ(0u, hostos_portmapper_lookups());
    EXPECT_EQ(ital + 2, hostos_aib_ital_lookups()) << "IPv4 and IPv6 tables of the VSI";
  }
}

// The packet goes to the clients either way; only the message depends on handle B. The handle in
// the text is the one built from the source port, 0x01020000, printed without its leading zero.
TEST_F(Node, LacpOnANonBundleInterfaceIsRaised) {
  seed(0x2000);
  // Messages logged earlier would spoil the count and the read of index 0.
  syslog_ctl_clear();
  ASSERT_EQ("client/punt", one(trapped(65).build()).next);
  ASSERT_EQ(1u, syslog_ctl_count());
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(0, &m));
  EXPECT_STREQ("LACP_ON_NON_BUNDLE", m.mnemonic);
  EXPECT_NE(nullptr, strstr(m.text, "Received LACP packet on a Non-Bundle interface IFHandle- 0x1020000"));
  // With a bundle (handle B) nothing is raised.
  hostos_portmapper_ctl_reset();
  seed(0x2000, 0x9000);
  syslog_ctl_clear();
  ASSERT_EQ("client/punt", one(trapped(65).build()).next);
  EXPECT_EQ(0u, syslog_ctl_count());
}

// A trailer holds only the two low bits of the seconds, so the rest must come from the time of
// day. Where that can't be done, the current time is expected, and the counter tells why for all
// but the last row.
TEST_F(Node, NetioTimestamps) {
  // The trailer's timestamp: 48 bits whose bits 10-43 hold 2 seconds bits and 30 nanosecond bits.
  const uint64_t sec_bits = 2, ns = 12345;
  const uint64_t v = ((sec_bits << 30) | ns) << 10;
  std::vector<uint8_t> stamped(9, 0);
  // Writes the 48-bit value most significant byte first: i = 0 shifts by 40 and i = 5 by 0. The
  // remaining three bytes stay zero.
  for (int i = 0; i < 6; i++) stamped[i] = uint8_t(v >> (40 - 8 * i));
  std::vector<uint8_t> image(9, 0);
  image[0] = 0x10;  // an OAM-TS image: not a taken timestamp
  struct row {
    const char *what;
    uint32_t q;
    std::vector<uint8_t> trailer;
    bool tod_running;
    uint32_t counter;  // 0: none
    uint64_t stamp;    // 0: the current time
  };
  // Time of day 1000 s: 1000 & 3 = 0 < 2, so the full seconds are 1000 - 0 + 2 - 4 = 998.
  const row rows[] = {
      {"timestamp taken, time of day read", 5, stamped, true, 0, 998ull << 32 | ns},
      {"timestamp taken, time of day 0", 5, stamped, false, 29, 0},
      {"qualifier 6 without timestamp, taken", 6, std::vector<uint8_t>(9, 0), true, 28, 0},
      {"qualifier 7 without timestamp", 7, image, true, 30, 0},
      {"qualifier 5 without timestamp", 5, image, true, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_portmapper_ctl_reset();
    zero_counters();
    seed(0x2000);
    if (r.tod_running) ASSERT_EQ(0, hostos_ptp_set_tod(1000, 0));
    else hostos_ptp_stop_tod();
    // The expected time is read before the packet is sent and compared to the nanosecond, so the
    // host's clock must not advance between the two.
    struct timespec now {};
    nano_clock_gettime(&now);
    const outcome o = one(with_trailer(27, r.q, r.trailer).build());
    ASSERT_EQ("client/punt", o.next);
    // All three counters are checked in each row, so the two that don't apply must stay 0; a row
    // with 0 expects none of them.
    for (uint32_t c : {28u, 29u, 30u}) EXPECT_EQ(c == r.counter ? 1u : 0u, counter(c)) << c;
    // Seconds are in the upper 32 bits and nanoseconds in the lower. The first row gives 998 and
    // 12345; 998 & 3 is 2, matching the bits in the trailer.
    const uint64_t want = r.stamp != 0 ? r.stamp : uint64_t(uint32_t(now.tv_sec)) << 32 | uint32_t(now.tv_nsec);
    EXPECT_EQ(want, o.ctx->timestamp);
  }
}

// Removing n tags shortens the packet by 4 * n bytes, yet the L2 offset stays at 48, because
// everything before the tags, carrier included, moves towards the payload and the data start moves
// along.
TEST_F(Node, TagRemovalOfSnoopedPackets) {
  const uint8_t addrs[12] = {0x01, 0x00, 0x5E, 0, 0, 1, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Builds the snooped frame from the address pair, the given tags and, if tail is set, an IPv4
  // type with ten header bytes, the last being protocol 17 (UDP). Without the tail the packet ends
  // right after its last tag.
  auto snooped = [&](std::vector<std::vector<uint8_t>> tags, bool tail) {
    j2_frame f = trapped(16);
    std::vector<uint8_t> eth(addrs, addrs + 12);
    for (auto &t : tags) eth.insert(eth.end(), t.begin(), t.end());
    if (tail) eth.insert(eth.end(), {0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 17});
    // assign replaces the default frame from trapped(), so only the trailer and the bytes built
    // here follow the system headers.
    f.after.assign(9, 0);  // the trailer of reason 126
    f.after.insert(f.after.end(), eth.begin(), eth.end());
    return f.build();
  };
  for (size_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    hostos_portmapper_ctl_reset();
    seed(0x2000);
    std::vector<std::vector<uint8_t>> tags = {{0x81, 0x00, 0x00, 0x64}};
    // The 0x88A8 tag goes in front, making it the outer one, with the 0x8100 tag inside.
    if (n == 2) tags.insert(tags.begin(), {0x88, 0xA8, 0x00, 0x0A});
    const std::vector<uint8_t> b = snooped(tags, true);
    const outcome o = one(b);
    ASSERT_EQ("client/punt", o.next);
    EXPECT_EQ(b.size() - 4 * n, o.ctx->data_len);
    const uint32_t l2 = o.ctx->l2_offset;
    EXPECT_EQ(48u, l2);
    EXPECT_EQ(0, std::memcmp(o.ctx->data + l2, addrs, 12)) << "the address pair moved over the tags";
    // The type follows the addresses directly, which shows that no tag was left between them.
    EXPECT_EQ(0x08, o.ctx->data[l2 + 12]);
    EXPECT_EQ(0, std::memcmp(o.ctx->data, b.data(), 14)) << "the carrier moved with them";
  }
  zero_counters();
  hostos_portmapper_ctl_reset();
  seed(0x2000);
  // Three tags and the packet ends: the type after them is missing.
  const auto past = snooped({{0x81, 0x00, 0, 1}, {0x81, 0x00, 0, 2}, {0x81, 0x00, 0, 3}}, false);
  EXPECT_EQ("drop", one(past).next);
  EXPECT_EQ(1u, counter(13));
}

// The items are set after SetUp registered the node, so the test counts on their being read with
// the first packet. They hold 2 and 3 but both variables end as 2, so a configured value isn't
// simply copied.
TEST_F(Node, IrbModesReadOnce) {
  const uint32_t two = 2, three = 3;
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/gl/early/hw-module/irb/l2_l3/mode", SYSDB_DATATYPE_UINT32, &two, 4));
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/gl/early/hw-module/irb/l3_l2/mode", SYSDB_DATATYPE_UINT32, &three, 4));
  seed(0x2000);
  j2_frame f = trapped(16);
  f.after.insert(f.after.begin(), 9, 0);
  ASSERT_EQ("client/punt", one(f.build()).next);
  EXPECT_EQ(2, *static_cast<int *>(hostos_spp_sym("ing_bvi_op_mode")));
  EXPECT_EQ(2, *static_cast<int *>(hostos_spp_sym("egr_bvi_op_mode")));
  const uint32_t one_value = 1;
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/gl/early/hw-module/irb/l2_l3/mode", SYSDB_DATATYPE_UINT32,
                                         &one_value, 4));
  ASSERT_EQ("client/punt", one(f.build()).next);
  EXPECT_EQ(2, *static_cast<int *>(hostos_spp_sym("ing_bvi_op_mode"))) << "read once";
}

// Qualifier 5 is the control: the same port and mode leave its offset at 14 + 34 = 48, while 3 and
// 21 give 48 - 6 = 42.
TEST_F(Node, IngressModeTwoMovesTheL2OffsetBackForIfibQualifiers3And21) {
  const uint32_t two = 2;
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/gl/early/hw-module/irb/l2_l3/mode", SYSDB_DATATYPE_UINT32, &two, 4));
  // Kind 78 makes the IFIB packet a BVI one; its second lookup (no RIF) finds the same entry's twin.
  seed(0x2000, 0, 0, 78);
  seed(0x7800, 0, 0, 78, kLif, 0);
  for (auto [q, l2] : {std::pair{3u, 42u}, {21u, 42u}, {5u, 48u}}) {
    SCOPED_TRACE(q);
    const outcome o = one(with_trailer(27, q).build());
    ASSERT_EQ("client/punt", o.next);
    EXPECT_EQ(l2, o.ctx->l2_offset) << "14 + 34 header bytes, 6 back for qualifiers 3 and 21";
  }
}

// A trap's entry keeps two time stamps, and newest names the slot written last. Three packets
// write slots 0, 1 and 0.
TEST_F(Node, TrapTableSlotsAlternateAndAfterClearTheNextWritesSlot1) {
  seed(0x2000);
  const auto arp = with_trailer(15, 5, std::vector<uint8_t>(9, 0), 0x0806).build();
  // The table is indexed by trap code, and the reference lets each check see the live entry.
  velkor_spp_trap_entry &e = gen()->trap_table[15];
  one(arp);
  EXPECT_EQ(1u, e.count);
  EXPECT_EQ(0, e.newest);
  EXPECT_NE(0u, e.ts[0]);
  EXPECT_EQ(0u, e.ts[1]);
  one(arp);
  EXPECT_EQ(2u, e.count);
  EXPECT_EQ(1, e.newest);
  EXPECT_NE(0u, e.ts[1]);
  one(arp);
  EXPECT_EQ(0, e.newest);
  World::run("velkor_spp trap clear");
  // Clearing keeps newest at 0 while the count and stamps start over, so the next packet writes
  // slot 1 and leaves slot 0 empty.
  EXPECT_EQ(0, e.newest);
  one(arp);
  EXPECT_EQ(1u, e.count);
  EXPECT_EQ(1, e.newest);
  EXPECT_EQ(0u, e.ts[0]);
  EXPECT_NE(0u, e.ts[1]);
}

// The node takes no more packets than the fullest next frame has room for. With no room it returns
// -1 and changes nothing; with room for two of four it handles two, moves the others to the front
// of the vector and adds 2 to deferred.
TEST_F(Node, RoomRule) {
  spp_node *n = hostos_spp_node(kClassify);
  spp_node_main *rt = hostos_spp_runtime(1);
  spp_frame &drop = rt->frames[n->next[1]];
  // The carrier type is invalid, so all four packets are headed for the drop frame, the one whose
  // fill level is set below.
  j2_frame ip = trapped(15);
  ip.carrier_type = 0x0800;
  const auto bytes = ip.build();
  spp_ctx *c[4];
  for (auto &x : c) x = hostos_spp_ctx_new(bytes.data(), uint32_t(bytes.size()), 0);
  spp_ctx *v[4] = {c[0], c[1], c[2], c[3]};
  // Only the count is set; the slots below it hold no contexts from this test, which is why the
  // frame is rebuilt at the end.
  drop.count = SPP_FRAME_MAX;
  EXPECT_EQ(-1, n->fn(n, v, 4, rt)) << "no room in the fullest next frame";
  EXPECT_EQ(SPP_FRAME_MAX, drop.count);
  EXPECT_EQ(0u, counter(8));
  EXPECT_EQ(c[0], v[0]);
  drop.count = SPP_FRAME_MAX - 2;
  const uint64_t deferred = rt->deferred;
  EXPECT_EQ(1, n->fn(n, v, 4, rt));
  EXPECT_EQ(SPP_FRAME_MAX, drop.count);
  EXPECT_EQ(c[0], drop.ctx[SPP_FRAME_MAX - 2]);
  EXPECT_EQ(c[1], drop.ctx[SPP_FRAME_MAX - 1]);
  EXPECT_EQ(c[2], v[0]) << "the rest at the front";
  EXPECT_EQ(c[3], v[1]);
  EXPECT_EQ(deferred + 2, rt->deferred);
  EXPECT_EQ(2u, counter(8));
  // Back to what the host can free.
  drop.ctx[0] = c[0];
  drop.ctx[1] = c[1];
  drop.count = 2;
  hostos_spp_ctx_free(c[2]);
  hostos_spp_ctx_free(c[3]);
}

TEST_F(Node, MapperInitialisedOnceAndItsFailureReturned) {
  spp_node *n = hostos_spp_node(kClassify);
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_INIT_MAPPER, HOSTOS_CTL_ANY, 5, 0, 1));
  // An empty context is enough, since the node returns the mapper's error before classifying
  // anything.
  spp_ctx *ctx = hostos_spp_ctx_new(nullptr, 0, 0);
  spp_ctx *v[1] = {ctx};
  EXPECT_EQ(5, n->fn(n, v, 1, hostos_spp_runtime(1)));
  EXPECT_EQ(0u, counter(8)) << "nothing classified";
  hostos_spp_ctx_free(ctx);
  j2_frame ip = trapped(15);
  ip.carrier_type = 0x0800;
  EXPECT_EQ("drop", one(ip.build()).next);
  EXPECT_EQ("drop", one(ip.build()).next);
  // The first call failed, the next packet's call succeeded and the packet after that made none,
  // so a failed initialisation is tried again but a successful one isn't.
  EXPECT_EQ(2u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_INIT_MAPPER)) << "the failure, then once";
}

class Init : public Classify {};

TEST_F(Init, FailuresAreReturnedByRegistration) {
  struct row {
    const char *what;
    // A plain function pointer, so the lambdas in the rows can't capture anything.
    void (*inject)();
    int rc;
  };
  const row rows[] = {
      {"parse init (handle format)",
       [] { ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 7, 0, 1)); }, 7},
      {"pool start", [] {
         ASSERT_EQ(0, hostos_syspro_ctl_fail(hostos_syspro_op("grid_get_rif_vsi_pool_start"), HOSTOS_CTL_ANY, 11, 0, 1));
       }, 11},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // The first row's failure is injected for a single call, which lets the second row's
    // registration get past that step and fail at the pool start with 11.
    r.inject();
    EXPECT_EQ(r.rc, hostos_spp_register());
    // A failed registration must leave no state behind for gen() to return.
    EXPECT_EQ(nullptr, gen());
  }
}

// The baseline for the two tests below, which each take away one condition.
TEST_F(Init, TimeOfDayUsableByDefault) {
  registered();
  EXPECT_EQ(1, gen()->tod_usable);
}

// The failure skips one call and then hits one, so the parser's start succeeds and the node's own
// fails. The state still exists afterwards; only tod_usable turns 0.
TEST_F(Init, TimeOfDayUnusableWhenItsInitFails) {
  // The parser's initialisation starts the unit first (for its delay-measurement setting); the node's own start fails.
  ASSERT_EQ(0, hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_INIT, HOSTOS_CTL_ANY, 5, 1, 1));
  registered();
  EXPECT_EQ(2u, hostos_time_ctl_calls(HOSTOS_TIME_OP_PTP_INIT));
  EXPECT_EQ(0, gen()->tod_usable);
}

TEST_F(Init, TimeOfDayUnusableWithoutItsCapabilityBit) {
  // Set before registered(), because the check reads the state that registration leaves.
  ASSERT_EQ(0, hostos_platform_set("timing_capability", "31"));
  registered();
  EXPECT_EQ(0, gen()->tod_usable);
}

}  // namespace
}  // namespace sppplat_test
