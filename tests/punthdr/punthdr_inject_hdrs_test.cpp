// Carrier, PTCH-2, PPH and OAM-TS builders and the injection info from a port mapper's record, over the default
// card's platform answers (rack 1, slot 6), as byte images worked out by hand.
#include <functional>

#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "punthdr_inject_world.h"

namespace punthdr_test {
namespace {

constexpr int kIoErr = 5;
// All ones marks an absent node id or destination, which leads to broadcast or to the next place
// an address can come from.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The rack is in bits 16 to 23 and the slot in bits 8 to 15, so this id turns into the address 02
// 4E 50 02 03 00.
constexpr uint32_t kNode23 = 0x01020300;  // rack 2, slot 3
constexpr uint32_t kNode45 = 0x01040500;  // rack 4, slot 5

class InjectCarrier : public InjectWorld {
 protected:
  // kMe spells out rack 1 and slot 6, so these settings and that string must change together. They
  // come after the base SetUp, which brings up the platform answers they alter.
  void SetUp() override {
    InjectWorld::SetUp();
    ASSERT_EQ(0, hostos_platform_set("rack", "1"));
    ASSERT_EQ(0, hostos_platform_set("slot", "6"));
  }
};

// The node's internal MAC: prefix 02:4E:50, rack 1, slot 6, instance 0.
const std::string kMe = "02 4E 50 01 06 00";

TEST_F(InjectCarrier, ByInfoDestinations) {
  struct {
    const char *what;
    // use_dst_mac is looked at first: it selects type 87 6F and the given address, or the inject
    // group if mcast is set too. Without it the type is 87 6E, and mcast gives the flood group.
    // dest_type matters when both are 0, which is why the "given MAC" row can carry a node id that
    // leaves no trace.
    uint32_t use_dst_mac, mcast, dest_type;
    std::string want;
    int rc;
  } const rows[] = {
      {"broadcast", 0, 0, kNone, "FF FF FF FF FF FF " + kMe + " 87 6E", 0},
      {"flood multicast", 0, 1, kNone, "01 00 5E 00 00 03 " + kMe + " 87 6E", 0},
      {"node", 0, 0, kNode23, "02 4E 50 02 03 00 " + kMe + " 87 6E", 0},
      {"given MAC", 1, 0, kNode23, "AA BB CC DD EE 01 " + kMe + " 87 6F", 0},
      {"inject multicast", 1, 1, kNode23, "01 00 5E 00 00 01 " + kMe + " 87 6F", 0},
      {"not a node id: default", 0, 0, 5, "4E 41 50 00 00 11 " + kMe + " 87 6E", 22},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    dnx_fwd_inj_info i{};
    i.use_dst_mac = r.use_dst_mac;
    i.mcast = r.mcast;
    i.dest_type = r.dest_type;
    const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    std::memcpy(i.dst_mac, mac, 6);
    DnxFwdNetio out;
    // The filler keeps a byte that the builder failed to write from passing as an expected one.
    std::memset(&out, 0xEE, sizeof out);
    // The row that returns 22 still gets a whole header: default destination, this node's source
    // and the type. Its status reports the failed conversion, not an unwritten output.
    EXPECT_EQ(r.rc, dnx_fwd_vlan_ethhdr_init_by_info(&i, &out));
    EXPECT_EQ(r.want, hex(reinterpret_cast<const uint8_t *>(&out), sizeof out));
  }
  // One line for six rows: the log gathers over the loop, and the row with the bad node id is the
  // one that writes.
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_vlan_ethhdr_init_by_info: nodeid to dst mac failed"}),
            syslog_lines());
}

TEST_F(InjectCarrier, ByInfoSourceFailuresKeepTheDefault) {
  dnx_fwd_inj_info i{};
  // Broadcast needs no node id conversion, so the single failure armed below reaches the
  // conversion of the source.
  i.dest_type = kNone;
  DnxFwdNetio out;
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("nodeid_to_InternalEtherMacAddr"), HOSTOS_CTL_ANY, kIoErr, 0, 1));
  // The error comes back, yet the header is complete with the default source, 4E 41 50 00 00 02.
  EXPECT_EQ(kIoErr, dnx_fwd_vlan_ethhdr_init_by_info(&i, &out));
  EXPECT_EQ("FF FF FF FF FF FF 4E 41 50 00 00 02 87 6E", hex(reinterpret_cast<const uint8_t *>(&out), sizeof out));
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_vlan_ethhdr_init_by_info: nodeid to src mac failed"}),
            syslog_lines());

  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, kIoErr, 0, 1));
  testing::internal::CaptureStderr();
  // Not knowing its own node id is no error to this builder: it keeps the default source, returns
  // 0 and writes to stderr instead of the log.
  EXPECT_EQ(0, dnx_fwd_vlan_ethhdr_init_by_info(&i, &out));
  EXPECT_EQ("platform get my nodeid failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("FF FF FF FF FF FF 4E 41 50 00 00 02 87 6E", hex(reinterpret_cast<const uint8_t *>(&out), sizeof out));
}

TEST_F(InjectCarrier, BufferHeaderDestinations) {
  struct {
    const char *what;
    uint8_t dir, mcast, kind, pkt_type;
    // For unicast that was not received, the address comes from the first of these that is there:
    // the nodeid argument, field 21, packet type 6, the default. Received unicast takes field 14
    // even when a node id is passed. For multicast that was not received, a group counts when it
    // is nonzero and no node id is passed; otherwise the flood address ending in 03 is used.
    uint32_t group, dst_node, nodeid;
    unsigned long flag;
    std::string dst;
  } const rows[] = {
      {"received, unicast: field 14", 1, 0, 0, 6, 7, kNode45, kNode23, 1, "AA BB CC DD EE 02"},
      {"received, multicast", 1, 1, 0, 0, 7, kNode45, kNode23, 0, "01 00 5E 00 00 01"},
      {"received, multicast of kind 2: field 14", 1, 1, 2, 0, 7, kNode45, kNode23, 0, "AA BB CC DD EE 02"},
      {"node id argument", 2, 0, 2, 6, 7, kNode45, kNode23, 0, "02 4E 50 02 03 00"},
      {"field 21", 0, 0, 2, 6, 7, kNode45, kNone, 0, "02 4E 50 04 05 00"},
      {"packet type 6", 0, 0, 2, 6, 7, kNone, kNone, 0, "01 00 5E 00 00 09"},
      {"nothing: default", 0, 0, 2, 1, 7, kNone, kNone, 1, "4E 41 50 00 00 11"},
      {"multicast group", 0, 1, 2, 6, 7, kNode45, kNone, 0, "01 00 5E 00 00 09"},
      {"multicast group with a node id", 0, 1, 2, 6, 7, kNode45, kNode23, 0, "01 00 5E 00 00 03"},
      {"multicast without a group", 0, 1, 2, 6, 0, kNode45, kNone, 0, "01 00 5E 00 00 03"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02};
    buffhdr h;
    // Field 25 is the direction, 7 the multicast mark, 32 the kind, 0 the packet type, 20 the
    // group and 21 the destination node. Field 14 is set in every row, so a row that expects
    // another address also proves that it was passed over.
    h.set<uint8_t>(25, r.dir).set<uint8_t>(7, r.mcast).set<uint8_t>(32, r.kind).set<uint8_t>(0, r.pkt_type);
    h.set<uint32_t>(20, r.group).set<uint32_t>(21, r.dst_node);
    ASSERT_EQ(0, dnx_buffhdr_set_field(&h.h, 14, mac));
    DnxFwdNetio out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(0, dnx_fwd_netio_helper(&h.h, &out, r.flag, r.nodeid));
    // The source is this node in every row; a nonzero flag changes the type from 87 6E to 87 6F
    // and nothing else.
    EXPECT_EQ(r.dst + " " + kMe + (r.flag ? " 87 6F" : " 87 6E"), hex(reinterpret_cast<const uint8_t *>(&out), 14));
  }
  // Falling back to the default destination is not logged.
  EXPECT_EQ(0u, syslog_ctl_count());

  buffhdr h;
  // With no node in field 21 and none passed below, the destination needs no conversion, so the
  // armed failure meets the source conversion.
  h.set<uint32_t>(21, kNone);
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("nodeid_to_InternalEtherMacAddr"), HOSTOS_CTL_ANY, kIoErr, 0, 1));
  DnxFwdNetio out;
  testing::internal::CaptureStderr();
  // The status is returned, the message goes to stderr, and both addresses are left at their
  // defaults.
  EXPECT_EQ(kIoErr, dnx_fwd_netio_helper(&h.h, &out, 0, kNone));
  EXPECT_EQ("nodeid to src mac failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("4E 41 50 00 00 11 4E 41 50 00 00 02 87 6E", hex(reinterpret_cast<const uint8_t *>(&out), 14));
}

TEST_F(InjectCarrier, NpuAndRecycleHeaders) {
  // Sized for the recycle header, which carries a VLAN tag; the NPU header fills the first 14
  // bytes.
  uint8_t out[18];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(0, dnx_fwd_npu_vlan_hdr_init(out, 3));
  // The destination has this node's rack and slot, 01 06, and ends with the argument 3.
  EXPECT_EQ("02 41 4D 01 06 03 " + kMe + " 87 6F", hex(out, 14));
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, kIoErr, 0, 1));
  EXPECT_EQ(kIoErr, dnx_fwd_npu_vlan_hdr_init(out, 3));
  // Unlike the two carrier builders above, this one leaves zeros and no default addresses when the
  // node id is not to be had.
  EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00", hex(out, 14));

  const uint8_t dst[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
  const uint8_t ipv4[2] = {0x08, 0x00};
  uint16_t inner = 0;
  // Copying the bytes keeps them in wire order on any host; the builder must store the value as it
  // is, without swapping it.
  std::memcpy(&inner, ipv4, 2);  // the caller's network-order type
  EXPECT_EQ(0, dnx_fwd_recycle_vrf_vlan_hdr_init(out, 0, dst, 0x123, inner));
  // The tag's last two bytes are 0xE000 | 0x123, so priority 7 stands above the VLAN.
  EXPECT_EQ("AA BB CC DD EE 01 00 11 22 33 44 55 81 00 E1 23 08 00", hex(out, 18));
  // A VLAN value past 12 bits never reaches the drop-eligible bit.
  EXPECT_EQ(0, dnx_fwd_recycle_vrf_vlan_hdr_init(out, 0, dst, 0xFFFF, inner));
  // 0xFFFF is first cut to 0xFFF, and with 0xE000 gives 0xEFFF: bit 12 stays clear.
  EXPECT_EQ("AA BB CC DD EE 01 00 11 22 33 44 55 81 00 EF FF 08 00", hex(out, 18));
}

using InjectSmallHeaders = InjectWorld;

TEST_F(InjectSmallHeaders, Ptch2) {
  struct {
    const char *what;
    std::function<int(uint16_t *)> call;
    // The port is cut to 10 bits and shifted by 6, and bit 0 is set unless the call is flagged: 5
    // << 6 | 1 is 0x0141, in memory 41 01. All ones give 0xFFC1. The j2 form adds bit 2, so
    // 0x0145. The v2 form puts three attribute bits at 1 to 3: 0xFF becomes 0x0E, and with bit 0
    // the low byte is 4F.
    std::string want;  // the bytes in memory: low byte first
  } const rows[] = {
      {"port 5", [](uint16_t *o) { return dnx_fwd_ptch2_init(0, 5, o); }, "41 01"},
      {"port 5, flagged", [](uint16_t *o) { return dnx_fwd_ptch2_init(1, 5, o); }, "40 01"},
      {"all-ones port", [](uint16_t *o) { return dnx_fwd_ptch2_init(0, 0xFFFFFFFF, o); }, "C1 FF"},
      {"j2", [](uint16_t *o) { return dnx_fwd_ptch2_init_j2(0, 5, o); }, "45 01"},
      {"j2, flagged", [](uint16_t *o) { return dnx_fwd_ptch2_init_j2(-1, 5, o); }, "44 01"},
      {"v2 attributes", [](uint16_t *o) { return dnx_fwd_ptch2_init_v2(0, 5, 0xFF, o); }, "4F 01"},
      {"v2 attribute 2, flagged", [](uint16_t *o) { return dnx_fwd_ptch2_init_v2(1, 0x3FF, 2, o); }, "C4 FF"},
      {"CPU punt port 253", [](uint16_t *o) { return dnx_fwd_ptch2_hdr_init(0xFFFFFFFF, o); }, "40 3F"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // A start value that no row expects, so an output left unwritten fails.
    uint16_t out = 0xEEEE;
    EXPECT_EQ(0, r.call(&out));
    EXPECT_EQ(r.want, hex(reinterpret_cast<const uint8_t *>(&out), 2));
  }
  ASSERT_EQ(0, hostos_platform_set("board_type", "27065"));
  // The port follows the board type through this call, so it must come after the setting. Before
  // it the header above held 253 << 6, or 0x3F40.
  dnx_cpu_port_init();
  uint16_t out = 0;
  EXPECT_EQ(0, dnx_fwd_ptch2_hdr_init(0, &out));
  EXPECT_EQ("00 9B", hex(reinterpret_cast<const uint8_t *>(&out), 2));  // 620 << 6

  uint8_t raw[2] = {0xAB, 0xCD};
  // With a last argument of 1 the first byte is kept, here AB; with 0 it is overwritten with 80.
  // The second byte takes the value in both cases.
  EXPECT_EQ(0, dnx_fwd_ptch2_raw_init(raw, 0x55, 1));
  EXPECT_EQ("AB 55", hex(raw, 2));
  EXPECT_EQ(0, dnx_fwd_ptch2_raw_init(raw, 0x66, 0));
  EXPECT_EQ("80 66", hex(raw, 2));
}

TEST_F(InjectSmallHeaders, JerichoPph) {
  struct {
    uint32_t pkt_type;
    uint8_t offset;
    // The second byte is offset << 1 | 1 cut to 8 bits: 0x0B gives 17, 0x40 gives 81, and 0xFF
    // gives 0x1FF and so FF. The first byte depends on the packet type, and types 1 and 12, 2 and
    // 13, 3 and 14 share a value.
    std::string want;
  } const rows[] = {
      {1, 0xFF, "01 FF 00 00 00 00 00 00"}, {12, 0x0B, "01 17 00 00 00 00 00 00"},
      {2, 0xFF, "03 FF 00 00 00 00 00 00"}, {13, 0, "03 01 00 00 00 00 00 00"},
      {3, 0xFF, "05 FF 00 00 00 00 00 00"}, {14, 0x40, "05 81 00 00 00 00 00 00"},
      {17, 0xFF, "00 FF 00 00 00 00 00 00"}, {4, 0xFF, "00 00 00 00 00 00 00 00"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.pkt_type);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // Type 4 is refused with 95, EOPNOTSUPP on Linux, and the eight bytes are cleared so that no
    // filler stays behind.
    EXPECT_EQ(r.pkt_type == 4 ? 95 : 0, dnx_spio_pph_hdr_init(r.pkt_type, r.offset, out));
    EXPECT_EQ(r.want, hex(out, 8));
  }
  // The refusal of type 4 is silent, whereas the j2 builder logs its own.
  EXPECT_EQ(0u, syslog_ctl_count());
}

TEST_F(InjectSmallHeaders, Jericho2Pph) {
  uint8_t out[12];
  // The second argument goes from all ones here to 0 in the next call, and the two images differ
  // in the last byte, 05 for type 1 and 07 for type 2.
  EXPECT_EQ(0, dnx_spio_pph_hdr_init_j2(1, 0xFFFFFFFF, out));
  EXPECT_EQ("01 C0 00 00 00 00 00 06 07 F8 00 05", hex(out, 12));
  EXPECT_EQ(0, dnx_spio_pph_hdr_init_j2(2, 0, out));
  EXPECT_EQ("01 C0 00 00 00 00 00 06 07 F8 00 07", hex(out, 12));
  std::memset(out, 0xEE, sizeof out);
  // Type 3 is good for the Jericho builder but refused here, again with the output cleared.
  EXPECT_EQ(95, dnx_spio_pph_hdr_init_j2(3, 0, out));
  EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00", hex(out, 12));
  EXPECT_EQ(
      (std::vector<std::string>{"3|dnx_spio_pph_hdr_init_j2: Unsupported pi pkt type 3 while initializing pph j2 hdr"}),
      syslog_lines());
}

TEST_F(InjectSmallHeaders, OamTimestampImages) {
  struct {
    const char *what;
    // In the plain and v2 forms the byte argument lands in the last place, bits 40 to 47. In v2, 5
    // << 2 | 2 makes the low byte 0x16. In j2 the offset starts at bit 39 and the type's low bit
    // goes to bit 47: offset 1 gives 80 in byte 4, while offset 2 with type 3 gives 81 in byte 5.
    // The third value is cut to four bits, 0x13 to 3.
    std::function<int(DnxFwdOamTs *)> call;
    std::string want;  // 48-bit value, low byte first
  } const rows[] = {
      {"kind 21", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0x5A, 21, 1); }, "05 00 00 00 00 5A"},
      {"kind 22", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0x5A, 22, 0); }, "05 00 00 00 00 5A"},
      {"kind 20", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0x5A, 20, 0); }, "25 00 00 00 00 5A"},
      {"kind 53", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0xFF, 53, 0); }, "0C 00 00 00 00 FF"},
      {"kind 53, flag", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0xFF, 53, 1); }, "08 00 00 00 00 FF"},
      {"kind 58", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 1, 58, 0); }, "0C 00 00 00 00 01"},
      {"kind 58, flag", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 1, 58, 9); }, "08 00 00 00 00 01"},
      {"kind 1", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init(o, 0, 1, 0); }, "08 00 00 00 00 00"},
      {"v2, all ones", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init_v2(o, ~0u, 7, ~0u, 0xFF); },
       "3F 00 00 00 00 FF"},
      {"v2", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init_v2(o, 2, 0, 5, 0x12); }, "16 00 00 00 00 12"},
      {"j2, all ones", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init_j2(o, ~0u, 1, ~0u, 0xFF); },
       "1F 00 00 00 80 FF"},
      {"j2, even ASE type", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init_j2(o, 2, 0, 0x13, 1); },
       "03 00 00 00 80 00"},
      {"j2, odd ASE type", [](DnxFwdOamTs *o) { return dnx_fwd_oam_ts_init_j2(o, 3, 0, 1, 2); }, "01 00 00 00 00 81"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    DnxFwdOamTs out;
    std::memset(&out, 0xEE, sizeof out);
    // The last argument of the plain form matters for kinds 53 and 58, where a nonzero value, 1 or
    // 9, turns 0C into 08. Kinds 21 and 22 give 05 with it set or clear.
    EXPECT_EQ(0, r.call(&out));
    EXPECT_EQ(r.want, hex(out.bytes, 6));
  }
}

TEST_F(InjectSmallHeaders, InjectionInfoFromTheMapperRecord) {
  // The record as the port mapper keeps it, seeded byte by byte at the producer's places.
  dpa_pm_ifh_rec seed{};
  auto *b = reinterpret_cast<uint8_t *>(&seed);
  const uint8_t unit_mac[6] = {0x02, 0x41, 0x4D, 0x01, 0x06, 0x02};
  std::memcpy(b + 74, unit_mac, 6);
  // Values wider than a byte go in low byte first, so 34 01 reads back as 0x134.
  b[46] = 0x34, b[47] = 0x01;                          // PP port 0x134
  b[80] = 2, b[81] = 1, b[82] = 6;                     // unit, rack, slot
  b[54] = 2, b[100] = 1;                               // ITMH version, recycle flag
  b[40] = 0x21, b[41] = 0x43;                          // source system port 0x4321
  b[64] = 0x78, b[65] = 0x56, b[66] = 0x34, b[67] = 0x12;  // VOQ 0x12345678
  ASSERT_EQ(0, hostos_portmapper_set(0x4000, &seed));
  dpa_pm_ifh_rec rec{};
  // The record is fetched through the mapper rather than used directly, so the code under test
  // gets what a lookup returns.
  ASSERT_EQ(0, dpa_ifh_mapper(0x4000, &rec));

  for (uint32_t dest_type : {0u, 2u}) {
    SCOPED_TRACE(dest_type);
    dnx_fwd_inj_info i{};
    i.dest_type = dest_type;
    // 0x99 shows who sets the destination: with dest_type 0 it gives way to the record's VOQ, with
    // 2 it stays. The tc of 5 has to stay in both.
    i.dest = 0x99;
    i.tc = 5;
    EXPECT_EQ(0, dnx_fwd_spp_fill_inj_info(&rec, &i));
    EXPECT_EQ(hex(unit_mac, 6), hex(i.dst_mac, 6));
    EXPECT_EQ(0x134, i.pp_port_id);
    EXPECT_EQ(2, i.unit);
    EXPECT_EQ(1, i.rack);
    EXPECT_EQ(6, i.slot);
    EXPECT_EQ(2, i.itmh_version);
    EXPECT_EQ(1, i.recycle_flag);
    EXPECT_EQ(0x4321, i.src_sys_port);
    EXPECT_EQ(dest_type == 0 ? 0x12345678u : 0x99u, i.dest);
    EXPECT_EQ(5, i.tc);  // not the mapper's
  }
}

TEST_F(InjectSmallHeaders, NullPointersAreRefused) {
  // Every call below gets one null pointer and real objects for its other pointers, so a result of
  // 22, EINVAL, can be put down to that argument.
  const dnx_buffhdr hdr{};
  const dnx_fwd_inj_info info{};
  // Eighteen bytes for the recycle header, the longest built in these tests; it also serves as
  // that header's address argument.
  uint8_t buf[18] = {};
  DnxFwdNetio netio{};
  dpa_pm_ifh_rec rec{};
  const std::vector<std::pair<const char *, std::function<int()>>> calls = {
      {"ethhdr out", [&] { return dnx_fwd_vlan_ethhdr_init_by_info(&info, nullptr); }},
      {"ethhdr info", [&] { return dnx_fwd_vlan_ethhdr_init_by_info(nullptr, &netio); }},
      {"helper out", [&] { return dnx_fwd_netio_helper(&hdr, nullptr, 0, kNone); }},
      {"helper header", [&] { return dnx_fwd_netio_helper(nullptr, &netio, 0, kNone); }},
      {"npu vlan", [&] { return dnx_fwd_npu_vlan_hdr_init(nullptr, 0); }},
      {"recycle out", [&] { return dnx_fwd_recycle_vrf_vlan_hdr_init(nullptr, 0, buf, 1, 0); }},
      {"recycle mac", [&] { return dnx_fwd_recycle_vrf_vlan_hdr_init(buf, 0, nullptr, 1, 0); }},
      {"ptch2", [&] { return dnx_fwd_ptch2_init(0, 1, nullptr); }},
      {"ptch2 j2", [&] { return dnx_fwd_ptch2_init_j2(0, 1, nullptr); }},
      {"ptch2 v2", [&] { return dnx_fwd_ptch2_init_v2(0, 1, 0, nullptr); }},
      {"ptch2 hdr", [&] { return dnx_fwd_ptch2_hdr_init(0, nullptr); }},
      {"ptch2 raw", [&] { return dnx_fwd_ptch2_raw_init(nullptr, 1, 0); }},
      {"itmh", [&] { return dnx_fwd_itmh_hdr_init(&hdr, 0, 0, nullptr); }},
      {"itmh header", [&] { return dnx_fwd_itmh_hdr_init(nullptr, 0, 0, buf); }},
      {"itmh v1", [&] { return dnx_fwd_itmh_hdr_init_v1(&hdr, 0, 0, nullptr); }},
      {"itmh v1 header", [&] { return dnx_fwd_itmh_hdr_init_v1(nullptr, 0, 0, buf); }},
      {"itmh v2", [&] { return dnx_fwd_itmh_hdr_init_v2(&hdr, 0, 0, nullptr); }},
      {"itmh v2 header", [&] { return dnx_fwd_itmh_hdr_init_v2(nullptr, 0, 0, buf); }},
      {"itmh by info", [&] { return dnx_fwd_itmh_hdr_init_by_info(&info, 0, nullptr); }},
      {"itmh by info, info", [&] { return dnx_fwd_itmh_hdr_init_by_info(nullptr, 0, buf); }},
      {"itmh by info v1", [&] { return dnx_fwd_itmh_hdr_init_by_info_v1(&info, 0, nullptr); }},
      {"itmh by info v2", [&] { return dnx_fwd_itmh_hdr_init_by_info_v2(nullptr, 0, buf); }},
      {"itmh raw", [&] { return dnx_fwd_itmh_hdr_raw_init(0, 0, 0, nullptr, 0); }},
      {"itmh j2", [&] { return dnx_fwd_itmh_hdr_init_j2(&hdr, 0, 0, 0, nullptr); }},
      {"itmh j2 header", [&] { return dnx_fwd_itmh_hdr_init_j2(nullptr, 0, 0, 0, buf); }},
      {"itmh by info j2", [&] { return dnx_fwd_itmh_hdr_init_by_info_j2(&info, 0, nullptr); }},
      {"itmh raw j2", [&] { return dnx_fwd_itmh_hdr_raw_init_j2(0, 0, 0, nullptr, 0, 0); }},
      {"ext", [&] { return dnx_fwd_itmh_ext_hdr_init(&hdr, 3, nullptr); }},
      {"ext v1", [&] { return dnx_fwd_itmh_ext_hdr_init_v1(&hdr, 3, nullptr); }},
      {"ext v2", [&] { return dnx_fwd_itmh_ext_hdr_init_v2(nullptr, 3, buf); }},
      {"ext j2", [&] { return dnx_fwd_itmh_ext_hdr_init_j2(&hdr, 3, nullptr); }},
      {"ext by info", [&] { return dnx_fwd_itmh_ext_hdr_init_by_info(&info, 4, nullptr); }},
      {"ext by info v1", [&] { return dnx_fwd_itmh_ext_hdr_init_by_info_v1(nullptr, 4, buf); }},
      {"ext by info v2", [&] { return dnx_fwd_itmh_ext_hdr_init_by_info_v2(&info, 4, nullptr); }},
      {"ext by info j2", [&] { return dnx_fwd_itmh_ext_hdr_init_by_info_j2(nullptr, 4, buf); }},
      {"pph", [&] { return dnx_spio_pph_hdr_init(1, 0, nullptr); }},
      {"pph j2", [&] { return dnx_spio_pph_hdr_init_j2(1, 0, nullptr); }},
      {"oam ts", [&] { return dnx_fwd_oam_ts_init(nullptr, 0, 20, 0); }},
      {"oam ts v2", [&] { return dnx_fwd_oam_ts_init_v2(nullptr, 0, 0, 0, 0); }},
      {"oam ts j2", [&] { return dnx_fwd_oam_ts_init_j2(nullptr, 0, 0, 0, 0); }},
      {"inj info map", [&] {
         // The call fills its second argument, so it needs an info of its own: the shared one is
         // const.
         dnx_fwd_inj_info i{};
         return dnx_fwd_spp_fill_inj_info(nullptr, &i);
       }},
      {"inj info", [&] { return dnx_fwd_spp_fill_inj_info(&rec, nullptr); }},
  };
  // The lambdas hold references to the locals above and so have to run here. An unexpected result
  // prints its label and the loop goes on to the remaining calls.
  for (const auto &c : calls) EXPECT_EQ(22, c.second()) << c.first;
}

}  // namespace
}  // namespace punthdr_test
