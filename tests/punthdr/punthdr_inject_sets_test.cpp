// The injection header sets: whole stacks after the carrier, compared with images built field by field from the
// header layouts, on the default card with the CPU punt port set as each case says.
#include <functional>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "punthdr_inject_world.h"

namespace punthdr_test {
namespace {

// Checks the injection header builders by comparing the bytes they write after the 14-byte carrier
// with images assembled field by field. A typical test fills a buffer header, runs one builder
// into a buffer prefilled with a marker byte, then compares length, bytes and often the offset
// left in field 49. The fixtures form a chain: a base selects the Jericho form and CPU port 0x55,
// and derived ones add a recycling interface, switch to native mode or supply a packet for the CPU
// header. Each fixture changes settings after its parent's SetUp, because the last value set is
// the one the builder sees.
constexpr uint32_t kEgressIfh = 0x5000;

// A set's output: the bytes after the carrier, and the carrier's type.
struct set_out {
  uint8_t buf[128];
  uint64_t len = 0;
  // The 0xEE fill exposes a byte that a builder counts in len but never writes, which a zeroed
  // buffer would let pass as a zero field.
  set_out() { std::memset(buf, 0xEE, sizeof buf); }
  // The subtraction is unsigned, so len must be at least 14 here; call this only after a build
  // that got past the carrier.
  std::string after_carrier() const { return hex(buf + 14, size_t(len) - 14); }
  std::string carrier_type() const { return hex(buf + 12, 2); }
};

// Base state for the header-set tests: non-native mode, which makes the common entry points build
// the Jericho form, and CPU port 0x55, which then appears as the second PTCH-2 byte.
class InjectSets : public InjectWorld {
 protected:
  void SetUp() override {
    InjectWorld::SetUp();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "0"));
    punthdr::g_settings.cpu_port = 0x55;
  }
  // Field 49 is both input and output of an egress build: the builder adds the length of the stack
  // to the value it finds and writes the sum back, so this is read after the call.
  static uint16_t f49(const buffhdr &b) {
    uint16_t v = 0;
    dnx_buffhdr_get_field(&b.h, 49, &v);
    return v;
  }
};

// The Jericho PPH of the egress set: fields as the layout places them.
std::vector<uint8_t> pph7(uint32_t code, uint32_t offset, bool bit15, std::initializer_list<span> more = {}) {
  // The setter takes first bit, width and value, while a span names first and last bit, hence the
  // + 1 below. Bit 0 is the top bit of byte 0, so offset 5 in bits 8-14 with bit 15 set gives
  // 0x0B. The extra spans go in last, which lets the steered cases put 0 in bit 15.
  bytes p(7);
  p.set(4, 4, code).set(8, 7, offset).set(15, 1, bit15);
  for (const span &s : more) p.set(s.first, s.last - s.first + 1, s.v);
  return p.b;
}
// Works out to 46 00 00 0F: bit 1 gives 0x40, bits 5 and 6 give 0x06, and bits 28-31 fill the low
// half of the last byte.
const std::vector<uint8_t> kItmhT3 = image(4, {{0, 1, 1}, {5, 6, 3}, {28, 31, 0xF}});
const std::vector<uint8_t> kExt3 = {0, 0, 0};
// The type-3 extension's 3 bytes: a RIF or VSI above the platform's highest in bits 6-23.
std::vector<uint8_t> ext3(uint32_t v) {
  // Guards the test data: a value at or below the platform's highest would not belong in the
  // extension, so the expected image itself would be wrong.
  EXPECT_LT(G_dnx_fwd_netio_max_rif_or_vsi, v);
  auto e = image(4, {{6, 23, v}});
  // The field ends at bit 23, the last bit of the third byte, so cutting the fourth byte loses
  // nothing: 0xBEEF becomes 00 BE EF.
  e.resize(3);
  return e;
}
const std::vector<uint8_t> kFhei = {0x00, 0x00, 0x04, 0x00, 0x00};
const std::vector<uint8_t> kPtch55 = {0x00, 0x55};
// Bridged: FHEI size code 2, offset 5.
std::vector<uint8_t> bridged(std::initializer_list<span> more = {}) {
  std::vector<uint8_t> p = pph7(0, 5, true, more);
  bytes b(7);
  b.b = p;
  // Width 2 and value 2 at bit 2 set only that bit, turning the first byte into 0x20.
  b.set(2, 2, 2);
  return b.b;
}

// Each row changes a few buffer header fields and states the whole stack. Unicast carries the ITMH
// extension and the FHEI, while multicast and steered packets use the type-1 ITMH without an
// extension, and multicast drops the FHEI too. The timestamp rows start field 49 at 0x20 and have
// a 41-byte stack (14 + 2 + 4 + 3 + 6 + 7 + 5), so it must end at 0x49.
TEST_F(InjectSets, EgressJerichoExamples) {
  EXPECT_EQ(std::vector<uint8_t>({0x20, 0x0B, 0, 0, 0, 0, 0}), bridged());  // the layout's own example
  struct row {
    const char *what;
    std::function<void(buffhdr &)> fields;
    uint32_t pkt_type;
    std::vector<uint8_t> want;
    // Zero means the row has no timestamp, and the loop then expects the stack length in field 49
    // instead.
    uint16_t f49;
  };
  const row rows[] = {
      {"unicast", [](buffhdr &) {}, 0, concat({kPtch55, kItmhT3, kExt3, bridged(), kFhei}), 0},
      {"multicast", [](buffhdr &b) { b.set<uint8_t>(7, 1); }, 0,
       concat({kPtch55, image(4, {{0, 1, 1}, {5, 5, 1}}), pph7(2, 5, true)}), 0},
      {"OAM timestamp", [](buffhdr &b) { b.set<uint8_t>(48, 0x20).set<uint16_t>(49, 0x20); }, 0,
       concat({kPtch55, image(4, {{0, 1, 3}, {5, 6, 3}, {28, 31, 0xF}}), kExt3, image(6, {{2, 4, 3}, {40, 47, 0x20}}),
            bridged(), kFhei}),
       0x49},
      {"OAM timestamp variant",
       [](buffhdr &b) { b.set<uint8_t>(48, 1).set<uint16_t>(49, 0x20).set<uint8_t>(47, 1); }, 0,
       concat({kPtch55, image(4, {{0, 1, 3}, {5, 6, 3}, {28, 31, 0xF}}), kExt3, image(6, {{2, 4, 2}, {40, 47, 0x20}}),
            bridged(), kFhei}),
       0x49},
      {"IPv4 by type, offset from field 35", [](buffhdr &b) { b.set<uint8_t>(35, 10); }, 1,
       concat({kPtch55, kItmhT3, kExt3, pph7(1, 15, true), kFhei}), 0},
      {"MPLS by type", [](buffhdr &) {}, 3, concat({kPtch55, kItmhT3, kExt3, pph7(5, 5, true), kFhei}), 0},
      {"multicast IPv6 by type", [](buffhdr &b) { b.set<uint8_t>(7, 1); }, 13,
       concat({kPtch55, image(4, {{0, 1, 1}, {5, 5, 1}}), pph7(4, 5, true)}), 0},
      {"bridged VSI from field 34", [](buffhdr &b) { b.set<uint32_t>(34, 0xBEEF); }, 0,
       concat({kPtch55, kItmhT3, ext3(0xBEEF), bridged({{22, 37, 0xBEEF}}), kFhei}),
       0},
      {"steered: type 1 ITMH, bridged with the in-LIF",
       [](buffhdr &b) { b.set<uint32_t>(39, 1).set<uint8_t>(40, 1).set<uint32_t>(9, 0x2A5A5); }, 1,
       concat({kPtch55, image(4, {{0, 1, 1}, {5, 5, 1}}),
            bridged({{15, 15, 0}, {18, 19, 2}, {38, 55, 0x2A5A5}}), kFhei}),
       0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // A new header for each row matters because the build writes field 49, and a value left from
    // the previous row would be added to the next one.
    buffhdr b;
    r.fields(b);
    set_out o;
    ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, r.pkt_type, 0, &o.len));
    EXPECT_EQ(14 + r.want.size(), o.len);
    EXPECT_EQ("87 6F", o.carrier_type());
    EXPECT_EQ(hex(r.want), o.after_carrier());
    // Without a timestamp the offset is the stack's length alone.
    EXPECT_EQ(r.f49 != 0 ? r.f49 : 14 + r.want.size(), f49(b));
  }
}

// With packet type 9 passed in, the code comes from the word in the buffer header. Multicast moves
// it up by one: word 19 gives 3 for unicast and 4 for multicast, word 30 gives 1 and 2. Word 5
// selects no layer-3 code and yields the bridged PPH.
TEST_F(InjectSets, EgressJerichoByPacketKindWord) {
  struct {
    uint32_t word;
    bool mcast;
    uint32_t code;
  } const rows[] = {{7, false, 1}, {12, false, 1}, {19, false, 3}, {30, false, 1}, {32, false, 3},
                    {19, true, 4}, {30, true, 2},  {5, false, 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.word);
    buffhdr b;
    // This word is reached by byte offset rather than by field id, so it is copied raw in host
    // byte order.
    std::memcpy(b.h.bytes + DNX_BUFFHDR_PKT_KIND, &r.word, 4);
    if (r.mcast) b.set<uint8_t>(7, 1);
    set_out o;
    ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 9, 0, &o.len));
    // The PPH starts at byte 23 for unicast and at byte 20 for multicast, which has no 3-byte ITMH
    // extension.
    const size_t pph_at = 14 + 2 + 4 + (r.mcast ? 0 : 3);
    const std::vector<uint8_t> want = r.code == 0 ? bridged() : pph7(r.code, 5, true);
    EXPECT_EQ(hex(want), hex(o.buf + pph_at, 7));
  }
}

TEST_F(InjectSets, EgressJerichoWithUdh) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  buffhdr b;
  b.set<uint8_t>(48, 1).set<uint16_t>(49, 0x20);
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  // The OAM timestamp's offset grows by the five UDH bytes, from 0x20 to 0x25, and the UDH itself
  // closes the stack.
  const auto want = concat({kPtch55, image(4, {{0, 1, 3}, {5, 6, 3}, {28, 31, 0xF}}), kExt3,
                         image(6, {{2, 4, 3}, {40, 47, 0x25}}), bridged(), kFhei, {0, 0, 0, 0, 0}});
  EXPECT_EQ(hex(want), o.after_carrier());
  // 0x25 + 46 bytes, less the UDH the offset already counts.
  EXPECT_EQ(0x25 + 46 - 5, f49(b));
}

class InjectRecycle : public InjectSets {
 protected:
  void SetUp() override {
    InjectSets::SetUp();
    hostos_pm_intf d{};
    // The handle must equal the one put in field 8 below, since that is how the builder finds the
    // recycling interface.
    d.ifh = kEgressIfh;
    d.src_sys_port = 1234;
    d.rack = 0, d.slot = 3, d.unit = 1;
    d.recycle = 1;
    ASSERT_EQ(0, hostos_portmapper_seed_intf(&d));
    // The expected port is built from the same rack, slot and unit as the seeded interface, with
    // port 133. The check for nonzero that follows keeps a missing port from looking like a real
    // one.
    ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(0, 3, 1, 133, &erp));
    ASSERT_NE(0, erp);
    // Fields 43 and 40 request the steered recycle path, and field 9 supplies the in-LIF 0x333
    // that the tail expects in PPH bits 38-55.
    b.set<uint8_t>(43, 1).set<uint8_t>(40, 1).set<uint32_t>(8, kEgressIfh).set<uint32_t>(9, 0x333);
  }
  uint16_t erp = 0;
  buffhdr b;
  // After the recycle block: PTCH-2 to port 34, a type-1 ITMH, the recycled bridged PPH and the FHEI.
  std::vector<uint8_t> tail() const {
    return concat({{0x00, 34}, image(4, {{0, 1, 1}, {5, 5, 1}}), bridged({{15, 15, 0}, {18, 19, 2}, {38, 55, 0x333}}),
                kFhei});
  }
};

// The block goes in front of a complete second PTCH-2 and ITMH, and carries the ERP port in
// network byte order. On a centralized platform the six 0x55 bytes are absent, so the block
// shrinks from 12 bytes to 6 while the tail stays the same.
TEST_F(InjectRecycle, RecycleBlockToTheErpPort) {
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 17, 0, &o.len));
  const auto want = concat({{0x00, 34, 0x01, uint8_t(erp >> 8), uint8_t(erp), 0x00},
                         std::vector<uint8_t>(6, 0x55), tail()});
  EXPECT_EQ(hex(want), o.after_carrier());

  ASSERT_EQ(0, hostos_syspro_set("config_get_is_platform_centralized", 1));
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 17, 0, &o.len));
  EXPECT_EQ(hex(concat({{0x00, 34, 0x01, uint8_t(erp >> 8), uint8_t(erp), 0x00}, tail()})), o.after_carrier());
  EXPECT_TRUE(syslog_lines().empty());
}

// A recycle port that cannot be constructed is not fatal: the build still returns 0 and keeps port
// 34 in the PTCH-2, and the only traces are the missing block and one log line.
TEST_F(InjectRecycle, LcvmRedundancyLeavesTheBlockOut) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_lcvm_redundancy_on", 1));
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 17, 0, &o.len));
  EXPECT_EQ(hex(tail()), o.after_carrier());
  EXPECT_EQ((std::vector<std::string>{"3|recycle_block: recycle system port not constructed, rc 95; no recycle block"}),
            syslog_lines());
}

TEST_F(InjectRecycle, UnmappedOrUnrecycledKeepsTheCpuPortOrDropsTheBlock) {
  // Seeding the same handle again replaces the fixture's entry; this one leaves the recycle flag
  // at zero.
  hostos_pm_intf d{};
  d.ifh = kEgressIfh;
  d.src_sys_port = 1234;
  ASSERT_EQ(0, hostos_portmapper_seed_intf(&d));  // no recycle flag: port 34, no block
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 17, 0, &o.len));
  EXPECT_EQ(hex(tail()), o.after_carrier());
  ASSERT_EQ(0, hostos_portmapper_remove(kEgressIfh));  // unresolvable: the CPU port
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 17, 0, &o.len));
  auto want = tail();
  // Only the port byte of the PTCH-2 differs between the two outcomes, so the shared tail is
  // patched from 34 to the CPU port.
  want[1] = 0x55;
  EXPECT_EQ(hex(want), o.after_carrier());
}

class InjectSetsJ2 : public InjectSets {
 protected:
  void SetUp() override {
    InjectSets::SetUp();
    // Has to follow the parent's SetUp, which sets the mode to 0.
    ASSERT_EQ(0, hostos_platform_set("native_mode", "1"));
  }
};

// The Jericho2 egress PPH: forwarding domain, FHEI size code 2, forwarding-layer type.
std::vector<uint8_t> pph12(uint32_t fd, uint32_t layer, std::initializer_list<span> more = {}) {
  bytes p(12);
  // The forwarding domain takes bits 22-38, 17 bits in all, so the test value 0x1F00F uses the top
  // bit of the field and would show a narrower one.
  p.set(22, 17, fd).set(78, 2, 2).set(90, 5, layer);
  for (const span &s : more) p.set(s.first, s.last - s.first + 1, s.v);
  return p.b;
}
const std::vector<uint8_t> kFheiJ2 = {0x00, 0x00, 0x08, 0x00, 0x00};

// Covers the choice of ITMH and extension in native mode. On Q2A a multicast packet is addressed
// to the card's ERP port, and the real destination 0x1234 moves into a 3-byte extension. Without a
// timestamp, field 49 rises by the stack length: 41 bytes with an extension, 38 without.
TEST_F(InjectSetsJ2, EgressJericho2) {
  struct row {
    const char *what;
    std::function<void(buffhdr &)> fields;
    const char *sim;
    uint8_t q2a;
    std::vector<uint8_t> want;
    uint16_t f49;
  };
  // ITMH type 3: bits 10, 36-39 with PPH type 1 at 5-6 and dest at 12-30; type 4 on a simulation platform.
  const auto t3 = image_bits(5, {10, 36, 37, 38, 39}, {{5, 6, 1}, {12, 30, 0x1234}});
  // Type 4 sets bit 11 instead of bit 10 and starts its destination at bit 15, leaving 16 bits
  // where type 3 has 19.
  const auto t4 = image_bits(5, {11, 36, 37, 38, 39}, {{5, 6, 1}, {15, 30, 0x1234}});
  const auto t1 = image_bits(5, {10, 11}, {{5, 6, 1}, {12, 30, 0x1234}});
  const std::vector<uint8_t> ptch = {0x20, 0x55};
  dnx_fwd_pkt_npu_mode_check();
  uint16_t erp = 0;  // this card's ERP system port (rack 0, slot 0)
  ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(0, 0, 0, 255, &erp));
  const row rows[] = {
      {"type 3 and its extension", [](buffhdr &) {}, "0", 0, concat({ptch, t3, ext3(0x1F00F), pph12(0x1F00F, 1), kFheiJ2}),
       0x1000 + 14 + 2 + 5 + 3 + 12 + 5},
      {"type 4 on a simulation platform", [](buffhdr &) {}, "1", 0,
       concat({ptch, t4, ext3(0x1F00F), pph12(0x1F00F, 1), kFheiJ2}), 0x1000 + 41},
      {"multicast type 1, layer 2", [](buffhdr &b) { b.set<uint8_t>(7, 1).set<uint8_t>(32, 2); }, "0", 0,
       concat({ptch, t1, pph12(0x1F00F, 2), kFheiJ2}), 0x1000 + 38},
      {"multicast on Q2A: type-1 extension", [](buffhdr &b) { b.set<uint8_t>(7, 1); }, "0", 1,
       concat({ptch, image_bits(5, {11, 12, 39}, {{5, 6, 1}, {15, 30, erp}}), image_bits(3, {1}, {{5, 23, 0x1234}}),
            pph12(0x1F00F, 1), kFheiJ2}),
       0x1000 + 41},
      {"steered with the in-LIF",
       [](buffhdr &b) { b.set<uint32_t>(39, 1).set<uint8_t>(40, 1).set<uint32_t>(9, 0x3ABCDE); }, "0", 0,
       concat({ptch, t1, pph12(0x1F00F, 1, {{13, 20, 16}, {39, 60, 0x3ABCDE}}), kFheiJ2}), 0x1000 + 38},
      {"ASE subtype 3, offset written back",
       [](buffhdr &b) { b.set<uint8_t>(48, 1).set<uint16_t>(49, 0x30); }, "0", 0,
       concat({ptch, image_bits(5, {4, 10, 36, 37, 38, 39}, {{5, 6, 1}, {12, 30, 0x1234}}), ext3(0x1F00F),
            image(6, {{0, 3, 3}, {39, 46, 0x30}}), pph12(0x1F00F, 1), kFheiJ2}),
       0x30 + 47},
      {"ASE subtype 2", [](buffhdr &b) { b.set<uint8_t>(48, 1).set<uint16_t>(49, 0x30).set<uint8_t>(47, 1); }, "0", 0,
       concat({ptch, image_bits(5, {4, 10, 36, 37, 38, 39}, {{5, 6, 1}, {12, 30, 0x1234}}), ext3(0x1F00F),
            image(6, {{0, 3, 2}, {39, 46, 0x30}}), pph12(0x1F00F, 1), kFheiJ2}),
       0x30 + 47},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(0, hostos_platform_set("sim", r.sim));
    is_asic_q2a = r.q2a;
    buffhdr b;
    b.set<uint32_t>(33, 0x1234).set<uint32_t>(34, 0x1F00F);
    // Rows without a timestamp start at 0x1000, which proves that the length is added to the old
    // value and does not replace it. Timestamp rows set 0x30 themselves and expect 0x30 + 47.
    if (r.f49 > 0x1000) b.set<uint16_t>(49, 0x1000);
    r.fields(b);
    // Earlier rows have already run builds on the other ASIC setting, so state kept from them is
    // dropped before the Q2A row.
    if (r.q2a) punthdr::reset_inject_state();
    set_out o;
    ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 1, 0, &o.len));
    EXPECT_EQ(hex(r.want), o.after_carrier());
    EXPECT_EQ(r.f49, f49(b));
  }
}

TEST_F(InjectSetsJ2, UdhAndItmhFailure) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  buffhdr b;
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 1, 0, &o.len));
  // The last ten bytes are the FHEI followed by the five-byte UDH, which in this form is not all
  // zero as it is in the Jericho set.
  EXPECT_EQ("00 00 08 00 00 40 00 00 00 0D", hex(o.buf + o.len - 10, 10));

  // Q2A multicast whose ERP port cannot be worked out: the set ends after the PTCH-2.
  is_asic_q2a = 1;
  b.set<uint8_t>(7, 1);
  // The last two arguments let one call through and fail the next, so the node lookup returns 5
  // partway into the build.
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, 5, 1, 1));
  syslog_ctl_clear();
  EXPECT_EQ(5, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(o.buf, &b.h, 1, 0, &o.len));
  // The length counts only what was finished, the 14-byte carrier and the 2-byte PTCH-2, so a
  // caller must look at the return code and not at len alone.
  EXPECT_EQ(16u, o.len);
  const auto lines = syslog_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("3|dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init_j2: Failed in dpa_fwd_itmh_hdr_init_j2()", lines.back());
}

// Calls the Jericho2 builder directly while the platform is in non-native mode. The ITMH is then
// at byte 16, its extension at 21 and the timestamp at 24. The UDH raises the offset from 0x10 to
// 0x15, and field 49 ends as that value plus the full 52 bytes.
TEST_F(InjectSets, JerichoFormCalledOutsideNativeWritesTheOamTs) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  buffhdr b;
  b.set<uint8_t>(48, 1).set<uint16_t>(49, 0x10);
  set_out o;
  ASSERT_EQ(0, dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init_j2(o.buf, &b.h, 1, 0, &o.len));
  // PPH type 3 and no mark; then the Jericho OAM-TS with the UDH's 5 added to the offset.
  EXPECT_EQ(hex(image_bits(5, {10, 36, 37, 38, 39}, {{5, 6, 3}})), hex(o.buf + 16, 5));
  EXPECT_EQ(hex(image(6, {{2, 4, 3}, {40, 47, 0x15}})), hex(o.buf + 24, 6));
  EXPECT_EQ(14 + 2 + 5 + 3 + 6 + 12 + 5 + 5u, o.len);
  EXPECT_EQ(0x15 + o.len, f49(b));
}

// Field 41 chooses the ITMH layout. Version 2 puts the destination in bits 7-23 and version 1 in
// bits 15-31. An unknown version is logged but still succeeds with four zero bytes, whereas a
// failed read of the field stops the build with its error and a length of 16.
TEST_F(InjectSets, PortSets) {
  buffhdr b;
  set_out o;
  // Jericho transmit: PTCH-2, the version-2 type-0 ITMH (version field 0 read as 2).
  b.set<uint32_t>(33, 0x77);
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(20u, o.len);
  EXPECT_EQ("87 6F", o.carrier_type());
  EXPECT_EQ(hex(concat({kPtch55, image_bits(4, {5, 6, 28, 29, 30}, {{7, 23, 0x77}})})), o.after_carrier());
  b.set<uint8_t>(41, 1);
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(hex(concat({kPtch55, image_bits(4, {7, 8, 9, 12, 13, 14}, {{15, 31, 0x77}})})), o.after_carrier());
  b.set<uint8_t>(41, 7);
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ("00 55 00 00 00 00", o.after_carrier());
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_netio_npu_tx_port_inj_hdrs_init Incorrect ITMH version  7 \n"}),
            syslog_lines());
  syslog_ctl_clear();
  ASSERT_EQ(0, hostos_pak_ctl_fail(HOSTOS_PAK_OP_GET_FIELD, 41, 9, 0, 1));
  EXPECT_EQ(9, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(16u, o.len);
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_netio_npu_tx_port_inj_hdrs_init: Failed in dpa_fwd_itmh_hdr_init()"}),
            syslog_lines());
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  // Builds earlier in this test ran with the UDH off, so the kept state is reset for the new
  // setting to count.
  punthdr::reset_edit_state();
  b.set<uint8_t>(41, 2);
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(25u, o.len);
  EXPECT_EQ("00 00 00 00 00", hex(o.buf + 20, 5));

  // Receive set: the low byte of the CPU punt port.
  uint8_t rx[2] = {};
  EXPECT_EQ(22, dnx_fwd_netio_npu_rx_port_inj_hdrs_init(nullptr, &o.len));
  // 620 is 0x26C, so the receive header shows 6C and loses the upper bits.
  punthdr::g_settings.cpu_port = 620;
  ASSERT_EQ(0, dnx_fwd_netio_npu_rx_port_inj_hdrs_init(rx, &o.len));
  EXPECT_EQ("80 6C", hex(rx, 2));
  EXPECT_EQ(2u, o.len);
}

TEST_F(InjectSetsJ2, PortSets) {
  buffhdr b;
  b.set<uint32_t>(33, 0x77);
  set_out o;
  // Unlike the Jericho receive header, this transmit PTCH-2 keeps the upper port bits: 0x26C
  // becomes 22 6C, with the 2 added to the first byte's 0x20. The receive header below still
  // carries only 6C.
  punthdr::g_settings.cpu_port = 620;
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(21u, o.len);
  EXPECT_EQ(hex(concat({{0x22, 0x6C}, image_bits(5, {10, 36, 37, 38}, {{12, 30, 0x77}})})), o.after_carrier());
  ASSERT_EQ(0, hostos_platform_set("sim", "1"));
  ASSERT_EQ(0, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, &b.h, 0, 0, &o.len));
  EXPECT_EQ(hex(concat({{0x22, 0x6C}, image_bits(5, {11, 36, 37, 38}, {{15, 30, 0x77}})})), o.after_carrier());
  EXPECT_EQ(22, dnx_fwd_netio_npu_tx_port_inj_hdrs_init(o.buf, nullptr, 0, 0, &o.len));

  uint8_t rx[2] = {};
  ASSERT_EQ(0, dnx_fwd_netio_npu_rx_port_inj_hdrs_init(rx, &o.len));
  EXPECT_EQ("A0 6C", hex(rx, 2));
}

// ---- CPU-port set ----

class InjectCpuPort : public InjectSets {
 protected:
  void SetUp() override {
    InjectSets::SetUp();
    const uint8_t bytes[64] = {};
    pak = hostos_pak_new(bytes, sizeof bytes, 0);
    ASSERT_NE(nullptr, pak);
    // The builder leaves some bits and bytes of the caller's buffer alone, and the 0xA5 pattern
    // makes these visible in the comparisons.
    std::memset(pkt, 0xA5, sizeof pkt);
  }
  void TearDown() override {
    hostos_pak_free(pak);
    // These are library globals, so they are put back here to keep a connection or a disabled
    // standby inject from reaching the next test.
    dnx_fwd_imc_conn_ctx = nullptr;
    dnx_fwd_is_stby_inject_disable = 0;
    InjectSets::TearDown();
  }
  template <class T>
  void field(uint32_t id, T v) {
    // The setter reads through a bare pointer, so T must have the field's own width; callers name
    // it explicitly for that reason.
    ASSERT_EQ(0, dnx_buffhdr_set_field(pak->buffhdr, id, &v));
  }
  void word(uint32_t off, uint32_t v) { std::memcpy(pak->buffhdr->bytes + off, &v, 4); }
  int run(int issu_map = 0) {
    len = 0;
    return dnx_fwd_netio_cpu_punt_all_hdrs_init(pkt, pak, 0xFFFFFFFF, &len, issu_map);
  }
  // The header as the caller's 0xA5 bytes with the named ones in place.
  std::vector<uint8_t> want(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> at) const {
    std::vector<uint8_t> h(64, 0xA5);
    const std::pair<size_t, std::vector<uint8_t>> fixed[] = {
        {0, {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48}}, {15, {0}}, {20, {0, 0, 0, 0}}, {24, {0, 111, 0, 0}},
        {28, {0, 0, 0, 0, 0, 0, 0, 0}}, {40, {0, 0, 0, 0}}};
    for (const auto &[off, b] : fixed) std::copy(b.begin(), b.end(), h.begin() + long(off));
    // The type takes the upper five bits and the low three stay as they were: 0xA5 & 0x07 is 5.
    h[8] = 0x05;   // type 0 in bits 0-4; the caller's bits 5-7 (A5 = 101 00 101)
    // Clearing 0x40 and 0x20 in 0xA5 leaves 0x85.
    h[16] = 0x85;  // ISSU bits 1 and 2 clear
    h[17] = 0;
    // The test's own bytes go in after the fixed ones, so they can replace a default such as the
    // zero handle at byte 20.
    for (const auto &[off, b] : at) std::copy(b.begin(), b.end(), h.begin() + long(off));
    return h;
  }
  std::string got() const { return hex(pkt + 14, 64); }
  netio_pak *pak = nullptr;
  uint8_t pkt[96];
  uint16_t len = 0;
};

TEST_F(InjectCpuPort, FieldsWordsAndSwap) {
  field<uint8_t>(18, 0x3C);
  field<uint32_t>(9, 0x01020304);
  word(DNX_BUFFHDR_WORD_48, 0x1234);
  word(DNX_BUFFHDR_WORD_40, 0x1200);
  word(DNX_BUFFHDR_WORD_284, 0xA1A2A3A4);
  word(DNX_BUFFHDR_WORD_292, 0xB1B2B3B4);
  word(DNX_BUFFHDR_WORD_300, 0xC1C2C3C4);
  // These four caller bytes are input: the builder reverses them in place, so 1 2 3 4 must come
  // out as 4 3 2 1. The words set above go out in network byte order.
  pkt[14 + 36] = 1, pkt[14 + 37] = 2, pkt[14 + 38] = 3, pkt[14 + 39] = 4;
  ASSERT_EQ(0, run());
  EXPECT_EQ(78u, len);
  EXPECT_EQ("87 6E", hex(pkt + 12, 2));
  EXPECT_EQ(hex(want({{15, {0x34}},
                      {17, {0x3C}},
                      {20, {1, 2, 3, 4}},
                      {28, {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4, 4, 3, 2, 1}},
                      {40, {0xC1, 0xC2, 0xC3, 0xC4}}})),
            got());
  // Field 9 zero: the word at 288.
  field<uint32_t>(9, 0);
  word(DNX_BUFFHDR_FALLBACK_IFH, 0x0A0B0C0D);
  ASSERT_EQ(0, run());
  EXPECT_EQ("0A 0B 0C 0D", hex(pkt + 14 + 20, 4));
}

// Types 3 and 14 choose the next hop by flag, and 0x4 wins when 0x8 is set as well. Types 12 and
// 13 carry IPv4 and IPv6 without any flag, and type 6 carries none. An IPv4 hop fills four of the
// 16 bytes, so the other twelve must still read 0xA5.
TEST_F(InjectCpuPort, NextHopsByPacketType) {
  const uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  const std::vector<uint8_t> v6v(v6, v6 + 16);
  std::vector<uint8_t> v4 = {10, 1, 2, 3};
  ASSERT_EQ(0, dnx_buffhdr_set_field(pak->buffhdr, 11, v6));
  field<uint32_t>(10, 0x0A010203);
  struct row {
    uint8_t type;
    uint16_t flags;
    uint8_t byte8;
    std::vector<uint8_t> byte12;
    std::vector<uint8_t> hops;
  };
  auto a5 = [](size_t n) { return std::vector<uint8_t>(n, 0xA5); };
  const row rows[] = {
      {3, 0x4, 3 << 3 | 5, {0xA5 | 1}, concat({v4, a5(12)})},
      {3, 0x8, 3 << 3 | 5, {0xA5 | 2}, v6v},
      {14, 0xC, 14 << 3 | 5, {0xA5 | 1}, concat({v4, a5(12)})},
      {14, 0x0, 14 << 3 | 5, {0xA5}, a5(16)},
      {12, 0x0, 12 << 3 | 5, {0xA5}, concat({v4, a5(12)})},
      {13, 0x0, 13 << 3 | 5, {0xA5}, v6v},
      {6, 0x4, 6 << 3 | 5, {0xA5}, a5(16)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.type));
    // Refilled for each row, or a next hop written by the previous one would pass as untouched
    // bytes.
    std::memset(pkt, 0xA5, sizeof pkt);
    field<uint8_t>(0, r.type);
    field<uint16_t>(3, r.flags);
    ASSERT_EQ(0, run());
    EXPECT_EQ(hex({r.byte8}), hex(pkt + 14 + 8, 1));
    EXPECT_EQ(hex(r.byte12), hex(pkt + 14 + 12, 1));
    EXPECT_EQ(hex(r.hops), hex(pkt + 14 + 48, 16));
  }
  // An all-zero IPv6 next hop is not carried.
  const uint8_t zero6[16] = {};
  ASSERT_EQ(0, dnx_buffhdr_set_field(pak->buffhdr, 11, zero6));
  std::memset(pkt, 0xA5, sizeof pkt);
  field<uint8_t>(0, 3);
  field<uint16_t>(3, 0x8);
  ASSERT_EQ(0, run());
  EXPECT_EQ("A5", hex(pkt + 14 + 12, 1));
  // Packet type 6 with the MPLS helper's bit: wire bit 5 of byte 8.
  uint8_t *hssd = pak_netio_hssd_get_ptr(pak, get_mpls_hssd_id());
  ASSERT_NE(nullptr, hssd);
  hssd[44] = 1;
  field<uint8_t>(0, 6);
  ASSERT_EQ(0, run());
  EXPECT_EQ(hex({6 << 3 | 4 | 5}), hex(pkt + 14 + 8, 1));
}

// The handle is translated only when mapping is requested, the ISSU role is 2 and a connection is
// set. When one of these is missing, or either map call fails, the original 0x1100 is sent and the
// build still returns 0.
TEST_F(InjectCpuPort, IssuBitAndHandleMapping) {
  field<uint32_t>(9, 0x1100);
  ASSERT_EQ(0, hostos_platform_set("issu_id", "3"));
  ASSERT_EQ(0, run(1));
  EXPECT_EQ(hex({(0xA5 & ~0x40) | 0x20}), hex(pkt + 14 + 16, 1));  // standby inject off: ISSU bit 0
  dnx_fwd_is_stby_inject_disable = 1;
  ASSERT_EQ(0, run(0));
  // With standby inject disabled the two ISSU bits change places, so the byte goes from 0xA5 to
  // 0xC5.
  EXPECT_EQ(hex({(0xA5 | 0x40) & ~0x20}), hex(pkt + 14 + 16, 1));

  // issu_map on a standby ISSU role maps through the connection; each entry's failure keeps the handle.
  ASSERT_EQ(0, hostos_platform_set("issu_role", "2"));
  imc_conn *conn = nullptr;
  const imc_db_bind_info bi{IMC_DB_SELECTOR, &conn};
  ASSERT_EQ(0, imc_db_bind(&bi, 4, nullptr));
  hostos_im_set_issu_map(0x1100, 0x2200);
  ASSERT_EQ(0, run(1));
  EXPECT_EQ("00 00 11 00", hex(pkt + 14 + 20, 4));  // no connection: no mapping
  dnx_fwd_imc_conn_ctx = conn;
  ASSERT_EQ(0, run(1));
  EXPECT_EQ("00 00 22 00", hex(pkt + 14 + 20, 4));
  ASSERT_EQ(0, run(0));
  EXPECT_EQ("00 00 11 00", hex(pkt + 14 + 20, 4));
  // Fails once, for handle 0x1100 only; the later control on the whole map call checks the other
  // step of the lookup.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP_ENTRY, 0x1100, 7, 0, 1));
  ASSERT_EQ(0, run(1));
  EXPECT_EQ("00 00 11 00", hex(pkt + 14 + 20, 4));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP, HOSTOS_CTL_ANY, 7, 0, 1));
  ASSERT_EQ(0, run(1));
  EXPECT_EQ("00 00 11 00", hex(pkt + 14 + 20, 4));
  ASSERT_EQ(0, hostos_platform_set("issu_role", "1"));
  ASSERT_EQ(0, run(1));
  EXPECT_EQ("00 00 11 00", hex(pkt + 14 + 20, 4));

  // An unreadable ISSU id: ISSU bit 0, the rest filled, 78 bytes, and a trace.
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_issu_id"), HOSTOS_CTL_ANY, 5, 0, 1));
  syslog_ctl_clear();
  // The earlier runs changed the ISSU bits in this buffer, and the full-header comparison below
  // assumes the plain 0xA5 pattern.
  std::memset(pkt, 0xA5, sizeof pkt);
  ASSERT_EQ(0, run(0));
  EXPECT_EQ(78u, len);
  EXPECT_EQ(hex(want({{20, {0, 0, 0x11, 0}}})), got());
  EXPECT_EQ((std::vector<std::string>{"3|dnx_fwd_netio_cpu_punt_all_hdrs_init: ISSU id not read; the CPU header "
                                      "carries ISSU bit 0"}),
            syslog_lines());
  EXPECT_EQ(22, dnx_fwd_netio_cpu_punt_all_hdrs_init(pkt, nullptr, 0, &len, 0));
}

}  // namespace
}  // namespace punthdr_test
