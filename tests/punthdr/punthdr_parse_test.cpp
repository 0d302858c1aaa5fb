// The Jericho2 parser over frames built field by field, on contexts whose bytes end where the packet ends.
#include "punthdr_world.h"

#include "hostos/sim/trap/trap_ctl.h"

namespace punthdr_test {
namespace {

// Trap id 18 (IGMP, reason 45) with a trailing OAM timestamp whose wire bit 3 is clear.
j2_frame igmp_with_trailing_ts() {
  j2_frame f;
  f.after = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0, 0, 0};
  const auto e = eth_ipv4();
  f.after.insert(f.after.end(), e.begin(), e.end());
  return f;
}

class J2Parse : public PuntWorld {};

TEST_F(J2Parse, TrappedPacketWithTrailingTimestampLeavesItOutOfTheForwardedOffset) {
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(igmp_with_trailing_ts().build(), &rec));
  EXPECT_EQ(45, rec.punt_reason);
  EXPECT_EQ(18, rec.trap_code);
  EXPECT_EQ(34, rec.hdr_len);          // FTMH 10 + PPH 12 + FHEI 3 + 9 timestamp bytes
  EXPECT_EQ(25, rec.fwd_hdr_offset);   // the timestamp is not in front of the forwarded header
  EXPECT_EQ(1u, dnx_pi_oam_ts_taken(&rec));
  EXPECT_EQ((0x000012345678ull >> 10) & 0x3FFFFFFFFull, last_ts);
  // Carrier and header fields.
  EXPECT_EQ(1, rec.rack);
  EXPECT_EQ(2u, dnx_pi_src_slot(&rec));
  EXPECT_EQ(0u, dnx_pi_unit(&rec));
  EXPECT_EQ(0x123u, dnx_pi_src_sysport(&rec));
  EXPECT_EQ(100u, dnx_pi_pkt_size(&rec));
  EXPECT_EQ(5u, dnx_pi_tc(&rec));
  EXPECT_EQ(0x4abcu, dnx_pi_out_lif(&rec));
  EXPECT_EQ(0x77u, dnx_pi_in_lif(&rec));
  EXPECT_EQ(0x55u, dnx_pi_in_rif(&rec));
  EXPECT_EQ(0x55u, dnx_pi_vsi(&rec));
  EXPECT_EQ(7u, dnx_pi_fwd_code(&rec));
  EXPECT_EQ(5u, dnx_pi_trap_qualifier(&rec));
  EXPECT_EQ(1, rec.pkt_type);
}

TEST_F(J2Parse, ReasonWithoutTrailingTimestamp) {
  // Trap id 200 -> code 200, reason 80: no trailing timestamp is looked for.
  j2_frame f;
  f.trap_id = 200;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(f.build(), &rec));
  EXPECT_EQ(25, rec.hdr_len);
  EXPECT_EQ(0u, dnx_pi_oam_ts_taken(&rec));
}

TEST_F(J2Parse, TrailingTimestampWithBit3StoresAnImage) {
  j2_frame f = igmp_with_trailing_ts();
  f.after[0] = 0x10 | 0x0B;  // bit 3 set; seconds bits (wire 4-5) 10b; nanoseconds from wire bit 4
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(f.build(), &rec));
  EXPECT_EQ(0u, dnx_pi_oam_ts_taken(&rec));
  EXPECT_EQ(0u, last_ts);
  EXPECT_EQ(1, last_oam_ts[0] >> 6);
  EXPECT_EQ(2, last_oam_ts[0] & 3);
  uint32_t ns = 0;
  memcpy(&ns, last_oam_ts + 1, 4);
  EXPECT_EQ(0xB0012345u, ns);  // wire bits 4-35 of 1B 00 12 34 56
  EXPECT_EQ(34, rec.hdr_len);
}

TEST_F(J2Parse, FtmhWithoutPphAndEmptySecondHeaderFail) {
  j2_frame f = igmp_with_trailing_ts();
  auto frame = f.build();
  frame[14 + 9] &= uint8_t(~0x20);  // bit 74
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(14, parse(frame, &rec));
  // Trap code 7 asks for a second header set: an all-zero inner FTMH has no PPH.
  j2_frame second;
  second.trap_id = 7;
  second.after.assign(64, 0);
  EXPECT_EQ(14, parse(second.build(), &rec));
}

TEST_F(J2Parse, EveryTruncationOfAValidFrameFails) {
  const auto frame = igmp_with_trailing_ts().build();
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(frame, &rec));
  // Every cut before the IPv4 header's tenth byte (the end of what the parse reads) is refused, never read past.
  const size_t needed = 14 + 34 + 14 + 10;
  for (size_t n = 0; n < needed; n++) {
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + long(n));
    SCOPED_TRACE(n);
    EXPECT_EQ(14, parse(cut, &rec));
  }
}

TEST_F(J2Parse, AseTimestampAndMark) {
  struct row {
    uint8_t last;
    bool mark;
    bool ts_set;
  };
  for (const row r : {row{0x01, true, false}, row{0x02, false, true}}) {
    j2_frame f;
    f.trap_id = 200;
    f.after = eth_ipv4();
    auto frame = f.build();
    frame[14 + 9] |= 0x08;  // bit 76: ASE
    const uint8_t ase[6] = {0x00, 0x00, 0x12, 0x34, 0x56, r.last};
    frame.insert(frame.begin() + 24, ase, ase + 6);
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse(frame, &rec));
    EXPECT_EQ(r.mark ? 1u : 0u, dnx_pi_ase_mark(&rec));
    const uint64_t want = r.ts_set ? (0x0000123456ull << 8 | r.last) >> 9 & 0x3FFFFFFFFull : 0;
    EXPECT_EQ(want, last_ts);
    EXPECT_EQ(31, rec.hdr_len);
  }
}

TEST_F(J2Parse, TerminatorInLifClearsPortAndRif) {
  j2_frame f;
  f.trap_id = 200;
  f.in_lif = kTermMin + 5;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(f.build(), &rec));
  EXPECT_EQ(1u, dnx_pi_terminator_inlif(&rec));
  EXPECT_EQ(0u, dnx_pi_in_rif(&rec));
  EXPECT_EQ(0u, dnx_pi_src_pp_port(&rec));
  EXPECT_EQ(kTermMin + 5, dnx_pi_in_lif(&rec));
}

TEST_F(J2Parse, FtmhLengthWithEveryExtension) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 1));
  ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_stacking_hdr_enabled", 1));
  ASSERT_EQ(0, dnx_fwd_parse_init());
  j2_frame f;
  f.trap_id = 200;
  f.after = eth_ipv4();
  auto frame = f.build();
  frame[14 + 9] |= 0x40 | 0x10 | 0x08 | 0x04 | 0x02;  // bits 73, 75, 76, 77, 78
  std::vector<uint8_t> ext(23, 0);
  ext[3] = 0xC0;  // stacking value 0xC0xx: unit bits 0-1 = 3
  ext[4] = 0x21;  // PP port 0x21
  ext[5 + 2 + 3 + 5] = 0x02;  // ASE last byte: timestamp, no mark
  frame.insert(frame.begin() + 24, ext.begin(), ext.end());
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse(frame, &rec));
  EXPECT_EQ(33 + 12 + 3, rec.hdr_len);
  EXPECT_EQ(0x21u, dnx_pi_src_pp_port(&rec));
  EXPECT_EQ(3u, dnx_pi_unit(&rec));
}

TEST_F(J2Parse, SecondHeaderDecision) {
  struct row {
    uint8_t trap;
    uint32_t alt, snoop, sysport, oam_punt;
    int kind;
  };
  dnx_fwd_pkt_npu_mode_check();  // native mode, as the first parse reads it
  const row rows[] = {
      {188, 0, 0, 5, 0, 0}, {188, 0, 0, 5, 1, 1}, {136, 1, 0, 0, 0, 2}, {136, 1, 0, 9, 0, 0}, {85, 0, 0, 5, 0, 2},
      {7, 0, 0, 5, 0, 1},   {9, 1, 1, 5, 0, 2},   {9, 0, 2, 5, 0, 2},   {199, 1, 0, 5, 0, 0}, {199, 0, 0, 5, 0, 2},
      {50, 0, 0, 5, 0, 1},  {164, 0, 0, 5, 0, 2}, {100, 0, 0, 5, 0, 0},
  };
  for (const row &r : rows) {
    dnx_fwd_punt_info rec{};
    rec.trap_code = r.trap;
    dnx_pi_set_alt_trap_space(&rec, r.alt);
    dnx_pi_set_snoop_code(&rec, r.snoop);
    dnx_pi_set_src_sysport(&rec, r.sysport);
    dnx_pi_set_oam_punt(&rec, r.oam_punt);
    EXPECT_EQ(r.kind, punthdr::dnx_fwd_second_header_kind(&rec)) << int(r.trap);
  }
}

TEST_F(J2Parse, UdhWalk) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  punthdr::reset_state();
  dnx_fwd_pkt_npu_mode_check();
  ASSERT_EQ(1, G_dnx_fwd_info.udh_len);
  struct row {
    uint8_t type;
    int len;
    bool marker;
  };
  for (const row r : {row{0x00, 1, false}, row{0x40, 5, false}, row{0xC0, 5, false}, row{0x55, 17, true}}) {
    std::vector<uint8_t> u(17, 0);
    u[0] = r.type;
    const uint8_t face[4] = {0xFA, 0xCE, 0xFA, 0xCE};
    memcpy(&u[(r.type >> 6) & 3 ? 5 : 1], face, 4);
    dnx_fwd_punt_info rec{};
    EXPECT_EQ(r.len, punthdr::dnx_fwd_parse_udh(u.data(), int32_t(u.size()), &rec)) << int(r.type);
    EXPECT_EQ(r.marker ? 1u : 0u, dnx_pi_udh_marker(&rec));
    // Data field 2 (present in 0x55 only) gives an in-LIF still 0 its low 19 bits.
    EXPECT_EQ(r.marker ? 0xFACEFACEu & 0x7FFFF : 0u, dnx_pi_in_lif(&rec));
    EXPECT_EQ(-1, punthdr::dnx_fwd_parse_udh(u.data(), r.len - 1, &rec));
  }
}

TEST_F(J2Parse, EthertypeWalkWithTags) {
  for (int tags : {1, 2}) {
    j2_frame f;
    f.trap_id = 44;  // ARP trap
    std::vector<uint8_t> e(14, 0);
    e[12] = 0x81;
    e[13] = 0x00;
    std::vector<uint8_t> tagbytes = tags == 2 ? std::vector<uint8_t>{0, 5, 0x81, 0x00, 0, 6, 0x08, 0x06}
                                              : std::vector<uint8_t>{0, 5, 0x08, 0x06};
    e.insert(e.end(), tagbytes.begin(), tagbytes.end());
    e.resize(e.size() + 28, 0);
    f.after = e;
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse(f.build(), &rec));
    EXPECT_EQ(5, rec.punt_reason) << tags;  // the ARP reason comes from the walked Ethertype
  }
}

TEST_F(J2Parse, TrapCodeTheRecordCannotHoldFails) {
  ASSERT_EQ(0, hostos_trap_map(200, 0, 256));
  j2_frame f;
  f.trap_id = 200;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(14, parse(f.build(), &rec));
}

TEST_F(J2Parse, NonNativeModeIsAParseDrop) {
  punthdr::reset_state();
  ASSERT_EQ(0, hostos_platform_set("native_mode", "0"));
  j2_frame f;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(14, parse(f.build(), &rec));
}

}  // namespace
}  // namespace punthdr_test

namespace punthdr_test {
namespace {

class J2Rules : public PuntWorld {};

TEST_F(J2Rules, OamSysportTableIsReadOnceAndRetriedWhileEmpty) {
  uint16_t port1 = 0;
  ASSERT_EQ(0, dpa_fwdlib_get_oam_sysport(0, 1, &port1));
  ASSERT_NE(0, port1);
  ASSERT_EQ(0, hostos_syspro_set("helper_get_max_num_npus", 0));
  dnx_fwd_punt_info rec{};
  dnx_pi_set_src_sysport(&rec, port1);
  EXPECT_EQ(0, punthdr::dnx_fwd_is_oam_sysport(&rec));  // no NPUs yet: nothing matches, nothing kept
  ASSERT_EQ(0, hostos_syspro_set("helper_get_max_num_npus", 2));
  EXPECT_EQ(1, punthdr::dnx_fwd_is_oam_sysport(&rec));
  EXPECT_EQ(1u, dnx_pi_oam_punt(&rec));
  EXPECT_EQ(1u, dnx_pi_unit(&rec));
  // Filled: a later NPU count is not read again.
  ASSERT_EQ(0, hostos_syspro_set("helper_get_max_num_npus", 0));
  dnx_fwd_punt_info again{};
  dnx_pi_set_src_sysport(&again, port1);
  EXPECT_EQ(1, punthdr::dnx_fwd_is_oam_sysport(&again));
  dnx_fwd_punt_info other{};
  dnx_pi_set_src_sysport(&other, port1 + 1000);
  EXPECT_EQ(0, punthdr::dnx_fwd_is_oam_sysport(&other));
  EXPECT_EQ(0u, dnx_pi_oam_punt(&other));
}

TEST_F(J2Rules, RecycledSnoopRereadsTheEthertypeAndSkipsThirtyBytes) {
  // A snooped copy from the recycle port of PP port 136: the type is re-read at frame byte 28, the headers run 30
  // bytes further, and an in-RIF inside the bank-25 range takes the in-LIF's low 18 bits.
  j2_frame f;
  f.trap_id = 200;  // reason 80: no trailing timestamp
  f.tm_action = 1;
  f.src_sysport = punthdr::g_settings.rcy_136;
  f.fd = kBank25Min + 5;
  std::vector<uint8_t> after(64, 0);
  after[12] = 0x08;
  after[28] = 0x86;
  after[29] = 0xDD;
  after[30] = 0x60;
  f.after = after;
  dnx_fwd_punt_info rec{};
  ASSERT_NE(0u, f.src_sysport);
  ASSERT_EQ(0, parse(f.build(), &rec));
  EXPECT_EQ(25 + 30, rec.hdr_len);
  EXPECT_EQ(2, rec.pkt_type);  // the snoop conversion saw 0x86DD
  EXPECT_EQ(80, rec.punt_reason);
  EXPECT_EQ(0x77u, dnx_pi_in_rif(&rec));
}

TEST_F(J2Rules, PacketTypeCorrectionOfTerminatedPackets) {
  dnx_fwd_pkt_tunnel_term_lif_check();
  struct row {
    uint32_t in_lif, no_l2;
    uint16_t type;
    uint8_t before, after;
    uint32_t term;
  };
  const row rows[] = {{kTermMin, 0, 0x86DD, 1, 2, 1}, {kTermMin, 0, 0x0800, 2, 1, 1}, {kTermMin, 1, 0x86DD, 1, 1, 1},
                      {5, 0, 0x86DD, 1, 1, 0},        {kTermMax, 0, 0x0800, 1, 1, 1}};
  for (const row &r : rows) {
    dnx_fwd_punt_info rec{};
    dnx_pi_set_in_lif(&rec, r.in_lif);
    dnx_pi_set_no_l2_header(&rec, r.no_l2);
    rec.pkt_type = r.before;
    dnx_fwd_fix_srv6_packet_pkt_type(&rec, r.type);
    EXPECT_EQ(r.after, rec.pkt_type) << r.in_lif << " " << r.type;
    EXPECT_EQ(r.term, dnx_pi_terminator_inlif(&rec));
  }
}

TEST_F(J2Rules, TrailingTimestampDecision) {
  struct row {
    int kind;
    uint8_t reason;
    uint32_t alt, qualifier, in_lif;
    int flag, want;
  };
  const row rows[] = {{0, 45, 0, 0, 0, 0, 1}, {1, 45, 0, 0, 0, 0, 0}, {0, 87, 1, 0, 0, 0, 0}, {0, 87, 0, 0, 0, 0, 1},
                      {0, 92, 0, 27, 0, 0, 0}, {0, 92, 0, 27, 5, 0, 1}, {0, 126, 1, 0, 0, 0, 0},
                      {0, 126, 1, 0, 0, 1, 1}, {0, 80, 0, 0, 0, 0, 0}};
  for (const row &r : rows) {
    dnx_fwd_punt_info rec{};
    rec.punt_reason = r.reason;
    dnx_pi_set_alt_trap_space(&rec, r.alt);
    dnx_pi_set_trap_qualifier(&rec, r.qualifier);
    dnx_pi_set_in_lif(&rec, r.in_lif);
    EXPECT_EQ(r.want, punthdr::dnx_decode_custom_oam_ts_hdr_check(r.kind, &rec, r.flag)) << int(r.reason);
  }
}

}  // namespace
}  // namespace punthdr_test
