// The context fill, the source-port helpers and the time helpers.
#include "punthdr_world.h"

#include <random>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pak/pak_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"

namespace punthdr_test {
namespace {

class ContextFill : public PuntWorld {};

// The slot, system port and in-LIF set here form the key of the port-mapper entry in the reason 92
// test, so they must change together. The in-LIF 0x10022 is wider than 16 bits, which makes it
// differ from the 0x0022 in that key.
dnx_fwd_punt_desc desc_with(uint8_t reason, uint8_t pkt_type = 1) {
  dnx_fwd_punt_desc d{};
  d.in_ifh = 0x900;
  d.info.punt_reason = reason;
  d.info.pkt_type = pkt_type;
  d.info.subtype = 4;
  dnx_pi_set_src_sysport(&d.info, 0x41);
  dnx_pi_set_in_lif(&d.info, 0x10022);
  dnx_pi_set_src_slot(&d.info, 3);
  return d;
}

// The values are chosen to be told apart in the context: VLAN 300 against the caller's 4000, and
// handles 0xA0 against 0xA1. The forwarding domain 0x3FFFF sets all 18 bits of its field, so a
// copy cut to 16 bits would show.
dpa_punt_map_result map_with(uint32_t a, uint32_t b, uint32_t c) {
  dpa_punt_map_result m{};
  m.ifh_a = a;
  m.ifh_b = b;
  m.ifh_c = c;
  m.kind = 57;
  m.vlan = 300;
  m.fwd_domain = 0x3FFFF;
  m.handles[0] = 0xA0;
  m.handles[1] = 0xA1;
  return m;
}

TEST_F(ContextFill, InputAndOutputHandleRules) {
  struct row {
    uint32_t a, b, c;
    uint8_t reason;
    // Expected input, output and map handles. The output handle equals C in every row; the reason
    // only moves the other two.
    uint32_t in, out, map_ifh;
  };
  const row rows[] = {
      {0x1, 0, 0x3, 45, 0x3, 0x3, 0x1},  // B 0: C wins
      {0x1, 0, 0x3, 14, 0x1, 0x3, 0x1},  // ... except for the reasons that keep A
      {0x1, 0, 0x3, 120, 0x1, 0x3, 0x1},
      {0x1, 0, 0, 45, 0x1, 0, 0x1},
      {0x1, 0x2, 0x3, 45, 0x2, 0x3, 0x1},  // B and C: I = B
      {0x1, 0x2, 0x3, 14, 0x1, 0x3, 0x1},
      {0x1, 0x2, 0, 3, 0x1, 0, 0x1},       // C 0: these reasons keep A
      {0x1, 0x2, 0, 118, 0x1, 0, 0x1},
      {0x1, 0x2, 0, 45, 0x2, 0, 0},        // other reasons: B, and the copy of A is dropped
      {0x1, 0x2, 0, 92, 0x2, 0, 0},        // reason 92 without the LLC frame
      {0, 0x2, 0, 45, 0, 0, 0},            // B alone: I = A
  };
  for (const row &r : rows) {
    // The IPv4 frame lacks the LLC bytes that reason 92 looks for, so the row with that reason
    // ends with B like the ordinary ones.
    ctx_box box(eth_ipv4());
    dnx_fwd_punt_desc d = desc_with(r.reason);
    const dpa_punt_map_result m = map_with(r.a, r.b, r.c);
    ASSERT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, &m, box.ctx, 0));
    SCOPED_TRACE(testing::Message() << r.a << " " << r.b << " " << r.c << " reason " << int(r.reason));
    EXPECT_EQ(r.in, box.ctx->in_ifh);
    EXPECT_EQ(r.out, box.ctx->out_ifh);
    EXPECT_EQ(r.map_ifh, box.ctx->map_ifh);
    // The receive handle comes from the descriptor and stays 0x900 whichever of A, B and C wins.
    EXPECT_EQ(0x900u, box.ctx->rx_ifh);
    EXPECT_EQ(r.reason, box.ctx->punt_reason);
    EXPECT_EQ(300, box.ctx->vlan);
    EXPECT_EQ(0x3FFFFu, box.ctx->fwd_domain);
    EXPECT_EQ(4, box.ctx->subtype);
    EXPECT_EQ(57, box.ctx->map_kind);
    // The record is copied with the forwarding domain over vsi and the two bits above it.
    dnx_fwd_punt_info copy;
    memcpy(&copy, box.ctx->punt_info, sizeof copy);
    // The descriptor left these bits at zero, so 0x3FFFF can only have come from the map result.
    // The in-LIF below shows that the rest of the record survived the overlay.
    EXPECT_EQ(0x3FFFFu, dnx_pi_vsi_fd(&copy));
    EXPECT_EQ(0x10022u, dnx_pi_in_lif(&copy));
  }
}

TEST_F(ContextFill, Reason92LooksTheSourceUpAgainForEachDestination) {
  const uint8_t dests[][6] = {{0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC},
                              {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02},
                              {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03},
                              {0x33, 0x33, 0x00, 0x00, 0x00, 0x09}};
  // The entry answers 0x777, which is none of the handles in the map result. Seeing it in the
  // context therefore proves that a fresh lookup took place.
  dpa_pmdb_punt_entry e{};
  e.key = {3, 0x41, 0x0022, 0, 0};  // slot, system port, low 16 bits of the in-LIF
  e.result.ifh_a = 0x777;
  ASSERT_EQ(0, hostos_portmapper_punt_add(&e));
  for (const auto &dest : dests) {
    // Addresses and length take 14 bytes, the eight LLC and SNAP bytes follow at offsets 14 to 21,
    // and ten bytes of padding close the frame.
    std::vector<uint8_t> frame(14 + 8 + 10, 0);
    memcpy(frame.data(), dest, 6);
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x01, 0x11};
    memcpy(frame.data() + 14, llc, 8);
    ctx_box box(frame);
    dnx_fwd_punt_desc d = desc_with(92);
    const dpa_punt_map_result m = map_with(0x1, 0x2, 0);
    ASSERT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, &m, box.ctx, 0));
    EXPECT_EQ(0x777u, box.ctx->in_ifh) << int(dest[0]);
    EXPECT_EQ(0u, box.ctx->map_ifh);
    // A different LLC byte: no lookup, B.
    frame[21] = 0x12;
    // Offset 21 is the last of the eight compared bytes. The same descriptor and map result now
    // fall back to B, 0x2, though the port-mapper entry is still present.
    ctx_box other(frame);
    ASSERT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, &m, other.ctx, 0));
    EXPECT_EQ(0x2u, other.ctx->in_ifh);
  }
  // The fresh lookup's failure is returned, after the status and the record are stored.
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PUNT, HOSTOS_CTL_ANY, int(PM_ERR_NOT_FOUND), 0, 1));
  // 22 bytes is exactly 14 + 8, the shortest frame that holds all the LLC and SNAP bytes. The
  // lookup is still tried, as its error comes back.
  std::vector<uint8_t> frame(22, 0);
  memcpy(frame.data(), dests[0], 6);
  const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x01, 0x11};
  memcpy(frame.data() + 14, llc, 8);
  ctx_box box(frame);
  dnx_fwd_punt_desc d = desc_with(92);
  const dpa_punt_map_result m = map_with(0x1, 0x2, 0);
  // A starting value other than 0 shows that the fill really stored the status before the lookup
  // failed.
  box.ctx->status = 9;
  EXPECT_EQ(int(PM_ERR_NOT_FOUND), dnx_fwd_spp_fill_ctx(0, &d, &m, box.ctx, 0));
  EXPECT_EQ(0, box.ctx->status);
  // The record equals the descriptor's, whose vsi bits are zero, so the forwarding domain 0x3FFFF
  // has not been laid over it at this point.
  EXPECT_EQ(0, memcmp(box.ctx->punt_info, &d.info, sizeof d.info));
}

TEST_F(ContextFill, StatusRecordOnlyHandleArrayAndVlanSlots) {
  {
    ctx_box box(eth_ipv4());
    dnx_fwd_punt_desc d = desc_with(45);
    const dpa_punt_map_result m = map_with(1, 0, 3);
    // A non-zero status is stored but not returned: the fill answers 0 and leaves the handle and
    // the record at zero, even though a map result was passed.
    EXPECT_EQ(0, dnx_fwd_spp_fill_ctx(7, &d, &m, box.ctx, 0));
    EXPECT_EQ(7, box.ctx->status);
    EXPECT_EQ(0u, box.ctx->in_ifh);
    dnx_fwd_punt_info zero{};
    EXPECT_EQ(0, memcmp(box.ctx->punt_info, &zero, sizeof zero));
  }
  {
    ctx_box box(eth_ipv4());
    dnx_fwd_punt_desc d = desc_with(45);
    // Without a map result the record is still copied, but its reason reads 0 although the
    // descriptor carried 45.
    EXPECT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, nullptr, box.ctx, 0));
    dnx_fwd_punt_info copy;
    memcpy(&copy, box.ctx->punt_info, sizeof copy);
    EXPECT_EQ(0, copy.punt_reason);
    EXPECT_EQ(0x10022u, dnx_pi_in_lif(&copy));
  }
  struct row {
    uint8_t pkt_type;
    uint32_t qualifier;
    uint32_t handle;
  };
  // Packet type 1 takes the first handle and types 2 and 13 the second. For type 6 the qualifier
  // decides: 3 takes the second, 2 and 24 the first.
  for (const row r : {row{1, 0, 0xA0}, row{2, 0, 0xA1}, row{13, 0, 0xA1}, row{6, 3, 0xA1}, row{6, 2, 0xA0},
                      row{6, 24, 0xA0}}) {
    ctx_box box(eth_ipv4());
    dnx_fwd_punt_desc d = desc_with(45, r.pkt_type);
    dnx_pi_set_trap_qualifier(&d.info, r.qualifier);
    dpa_punt_map_result m = map_with(1, 0, 0);
    // Replaces the 57 from map_with, because this loop also checks the context kind that 78 leads
    // to.
    m.kind = 78;
    ASSERT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, &m, box.ctx, 0));
    EXPECT_EQ(r.handle, box.ctx->vrf_handle) << int(r.pkt_type) << " " << r.qualifier;
    EXPECT_EQ(SPP_CTX_KIND_78, box.ctx->kind);
  }
  // VLAN slot: the caller's value for MPLS with qualifier 21, nothing for OAM, 0xFFFF after it for type 17.
  struct vrow {
    uint32_t mpls, qualifier, oam;
    uint8_t pkt_type;
    uint16_t vlan, next;
    uint32_t flags;
  };
  // The first two rows differ only in the qualifier: 21 takes the caller's 4000, 20 keeps the
  // map's 300. The OAM row expects VLAN 0 and flag 1 instead.
  for (const vrow r : {vrow{1, 21, 0, 3, 4000, 0, 0}, vrow{1, 20, 0, 3, 300, 0, 0}, vrow{0, 0, 1, 1, 0, 0, 1},
                       vrow{0, 0, 0, 17, 300, 0xFFFF, 0}}) {
    ctx_box box(eth_ipv4());
    dnx_fwd_punt_desc d = desc_with(45, r.pkt_type);
    dnx_pi_set_mpls_ethertype(&d.info, r.mpls);
    dnx_pi_set_trap_qualifier(&d.info, r.qualifier);
    dnx_pi_set_oam_punt(&d.info, r.oam);
    dnx_pi_set_oam_lif_valid(&d.info, r.oam);
    const dpa_punt_map_result m = map_with(1, 0, 0);
    ASSERT_EQ(0, dnx_fwd_spp_fill_ctx(0, &d, &m, box.ctx, 4000));
    EXPECT_EQ(r.vlan, box.ctx->vlan);
    EXPECT_EQ(r.next, box.ctx->vlan_next);
    EXPECT_EQ(r.flags, box.ctx->flags);
  }
}

class SourcePort : public PuntWorld {
 protected:
  void SetUp() override {
    PuntWorld::SetUp();
    // Width and shift pairs for rack, slot and port: 8 bits at 24, 8 at 16 and 12 at 4. The
    // handles expected below are built from these shifts, so both must change together. The layout
    // is in place before dnx_fwd_parse_init runs.
    const imc_ifh_format fmt{8, 24, 8, 16, 12, 4};
    ASSERT_EQ(0, hostos_im_set_format(&fmt));
    ASSERT_EQ(0, dnx_fwd_parse_init());
  }
};

TEST_F(SourcePort, HandleAndLocalPortId) {
  dnx_fwd_punt_info rec{};
  rec.rack = 1;
  dnx_pi_set_src_slot(&rec, 2);
  dnx_pi_set_unit(&rec, 1);
  dnx_pi_set_src_pp_port(&rec, 0x21);
  dnx_fwd_src_port out{};
  dnx_fwd_update_local_portid_port_ifh(&rec, &out);
  // Unit 1 gives 0x100 and PP port 0x21 is added. Shifted into the handle with rack 1 and slot 2,
  // this makes 0x01021210.
  EXPECT_EQ(0x121, out.local_port_id);
  EXPECT_EQ(1u << 24 | 2u << 16 | 0x121u << 4, out.ifh);
  dnx_pi_set_src_port_hi(&rec, 1);
  dnx_fwd_update_local_portid_port_ifh(&rec, &out);
  // The high bit adds 2048 to the port: 0x121 becomes 0x921, which still fits the 12-bit field,
  // and the handle is 0x01029210.
  EXPECT_EQ(1u << 24 | 2u << 16 | (0x121u + 2048) << 4, out.ifh);
  // Untouched: recycle PP ports, second headers, the alternative trap space, an unreadable ISSU id.
  struct row {
    uint32_t pp, alt, dbl;
  };
  for (const row r : {row{145, 0, 0}, row{136, 0, 0}, row{153, 0, 0}, row{0x21, 1, 0}, row{0x21, 0, 1}}) {
    dnx_fwd_punt_info other = rec;
    dnx_pi_set_src_pp_port(&other, r.pp);
    dnx_pi_set_alt_trap_space(&other, r.alt);
    dnx_pi_set_double_header(&other, r.dbl);
    // The marker values are no result the helper would compute for this record, so finding them
    // afterwards proves that neither field was written.
    dnx_fwd_src_port untouched{0xdead, 0xbeef, 0};
    dnx_fwd_update_local_portid_port_ifh(&other, &untouched);
    EXPECT_EQ(0xdeadu, untouched.ifh) << r.pp;
    EXPECT_EQ(0xbeef, untouched.local_port_id);
  }
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_issu_id"), HOSTOS_CTL_ANY, 5, 0, 1));
  // The record is the one that produced a handle above, so the failing ISSU id call is the only
  // reason for the output to stay as it was.
  dnx_fwd_src_port untouched{0xdead, 0xbeef, 0};
  dnx_fwd_update_local_portid_port_ifh(&rec, &untouched);
  EXPECT_EQ(0xdeadu, untouched.ifh);
}

TEST(PuntHelpers, SubInterfaceAndManagementFrames) {
  // A first argument of 0 answers 0. Otherwise a non-zero second argument answers whether the two
  // differ, and with a second argument of 0 the third decides: 0 gives 1, and 7 gives 0.
  EXPECT_EQ(0, is_dnx_fwd_spp_sub_interface(0, 1, 1));
  EXPECT_EQ(1, is_dnx_fwd_spp_sub_interface(5, 6, 0));
  EXPECT_EQ(0, is_dnx_fwd_spp_sub_interface(5, 5, 0));
  EXPECT_EQ(1, is_dnx_fwd_spp_sub_interface(5, 0, 0));
  EXPECT_EQ(0, is_dnx_fwd_spp_sub_interface(5, 0, 7));
  // EtherType 0x88CC is LLDP and yields reason 14, while the IPv4 frame yields 111. The last call
  // shows that the reason pointer may be null.
  std::vector<uint8_t> lldp(60, 0);
  lldp[12] = 0x88;
  lldp[13] = 0xCC;
  ctx_box a(lldp), b(eth_ipv4());
  uint8_t reason = 0;
  EXPECT_EQ(0, dnx_spio_mgmt_parse(a.ctx, &reason));
  EXPECT_EQ(14, reason);
  EXPECT_EQ(0, dnx_spio_mgmt_parse(b.ctx, &reason));
  EXPECT_EQ(111, reason);
  EXPECT_EQ(0, dnx_spio_mgmt_parse(b.ctx, nullptr));
}

TEST(TimeHelpers, TodSecondsFromTheTwoLowBits) {
  uint32_t s = 0;
  // 100 has low bits 0, so the nearest earlier second ending in 3 is 99. In the same way 102 steps
  // back to 101 for low bits 1.
  dnx_get_1588_tod_sec_from_dnx_ts(3, 100, &s);
  EXPECT_EQ(99u, s);
  dnx_get_1588_tod_sec_from_dnx_ts(1, 102, &s);
  EXPECT_EQ(101u, s);
  // Against brute force: the nearest second at or before the time of day whose low two bits match.
  std::mt19937 gen(7);
  for (int i = 0; i < 20000; i++) {
    // The range is 8 to 0xFFFFFF07: stepping back by at most three seconds cannot pass zero, and
    // adding 8 cannot overflow.
    const uint32_t tod = gen() % 0xFFFFFF00u + 8;
    const uint32_t ts = gen() & 3;
    uint32_t want = tod;
    while ((want & 3) != ts) want--;
    dnx_get_1588_tod_sec_from_dnx_ts(ts, tod, &s);
    ASSERT_EQ(want, s) << ts << " " << tod;
  }
}

TEST(TimeHelpers, UtcOffsets) {
  // The PTP limit lies 36 above the UTC one: 1483228835 - 36 is 1483228799, still below
  // 1483228800. An input of 10 wraps to a huge unsigned number and so gets 37.
  EXPECT_EQ(36u, dnx_ptp_get_platform_utc_offset(1483228835));
  EXPECT_EQ(37u, dnx_ptp_get_platform_utc_offset(1483228836));
  EXPECT_EQ(37u, dnx_ptp_get_platform_utc_offset(10));  // wraps below 36
  EXPECT_EQ(36u, dnx_utc_get_platform_utc_offset(1483228799));
  EXPECT_EQ(37u, dnx_utc_get_platform_utc_offset(1483228800));
}

class DmProbe : public lctest::HostosTest {};

TEST_F(DmProbe, MplsLabelsAndIpv4Gre) {
  // Two labels, the second with bottom of stack; the header position 6 bytes into the packet.
  std::vector<uint8_t> mpls(6, 0);
  // Each label entry is four bytes, with bottom of stack in the lowest bit of the third: clear in
  // 0x10, set in 0x11. The two entries are the 8 in the sums below.
  const uint8_t labels[] = {0, 0, 0x10, 64, 0, 0, 0x11, 64, 0x45, 0, 0, 0};
  mpls.insert(mpls.end(), labels, labels + sizeof labels);
  netio_pak *p = hostos_pak_new(mpls.data(), uint32_t(mpls.size()), 6);
  EXPECT_EQ(10u + 8 + 6, dnx_dm_probe_ts_offset_compute(p, 3, 200, 10));
  EXPECT_EQ(10u + 8 + 28, dnx_dm_probe_ts_offset_compute(p, 14, 100, 10));
  // 150 in place of 200, or a starting offset of 0, gives 0 instead of a partial sum.
  EXPECT_EQ(0u, dnx_dm_probe_ts_offset_compute(p, 3, 150, 10));
  EXPECT_EQ(0u, dnx_dm_probe_ts_offset_compute(p, 3, 200, 0));
  hostos_pak_free(p);
  // No bottom of stack inside the packet: no label bytes.
  const uint8_t open[] = {0, 0, 0x10, 64, 0, 0, 0x10};
  // The second entry is cut off after its third byte and neither entry has the bottom bit, so only
  // the starting offset of 10 comes back.
  p = hostos_pak_new(open, sizeof open, 0);
  EXPECT_EQ(10u, dnx_dm_probe_ts_offset_compute(p, 3, 200, 10));
  hostos_pak_free(p);
  // IPv4 carrying GRE: IHL 6 -> 24 + 4.
  std::vector<uint8_t> ip(40, 0);
  // 0x46 is a header of six words, 24 bytes, and protocol 47 is GRE with a 4-byte base header.
  // That is the 28 in each of the first two sums.
  ip[0] = 0x46;
  ip[9] = 47;
  p = hostos_pak_new(ip.data(), uint32_t(ip.size()), 0);
  EXPECT_EQ(10u + 28, dnx_dm_probe_ts_offset_compute(p, 1, 200, 10));
  EXPECT_EQ(10u + 28 + 28, dnx_dm_probe_ts_offset_compute(p, 1, 100, 10));
  EXPECT_EQ(10u + 48, dnx_dm_probe_ts_offset_compute(p, 2, 100, 10));
  hostos_pak_free(p);
}

}  // namespace
}  // namespace punthdr_test
