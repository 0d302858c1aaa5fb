// The Jericho parsers: the packet-view parse through the library's entry in non-native mode, the buffer form over
// NetIO packets of the pak stand-in, and the PPH-lite extract, over frames built field by field.
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include "hostos/sim/pak/pak_ctl.h"
#include "hostos/sim/trap/trap_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/time/hostos_time.h"
#include "hostos/time/time_ctl.h"
#include "punthdr_world.h"

namespace punthdr_test {
namespace {

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint64_t wall_ts() {
  timespec ts{};
  nano_clock_gettime(&ts);
  return uint64_t(ts.tv_sec) << 32 | uint64_t(ts.tv_nsec);
}

class J1World : public PuntWorld {
 protected:
  void SetUp() override {
    PuntWorld::SetUp();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "0"));
    // One NPU: the shared OAM-port rule knows unit 0's port only.
    ASSERT_EQ(0, hostos_syspro_set("helper_get_max_num_npus", 1));
  }
  // Settings read again after a change of the card profile or configuration.
  void reinit() {
    punthdr::reset_state();
    ASSERT_EQ(0, dnx_fwd_parse_init());
  }
  int parse_j1(const std::vector<uint8_t> &frame, dnx_fwd_punt_info *rec, uint8_t *pph_type = nullptr) {
    ctx_box box(frame);
    const int rc = dnx_fwd_parse_punt_bcm_system_header_iov(box.ctx, rec, pph_type);
    last_ts = box.ctx->timestamp;
    std::memcpy(last_oam_ts, box.ctx->oam_ts, sizeof last_oam_ts);
    return rc;
  }
};

// ---- Worked examples ----

class J1Parse : public J1World {};

TEST_F(J1Parse, TrappedPacketAndItsForwardedOffset) {
  j1_frame f;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  uint8_t pph_type = 0xFF;
  ASSERT_EQ(0, parse_j1(f.build(), &rec, &pph_type));
  EXPECT_EQ(19, rec.hdr_len);  // FTMH 9 + PPH 7 + FHEI 3
  EXPECT_EQ(19, rec.fwd_hdr_offset);
  EXPECT_EQ(0, rec.punt_reason);
  EXPECT_EQ(20, rec.pkt_type);
  EXPECT_EQ(64, rec.trap_code);
  EXPECT_EQ(1, pph_type);
  EXPECT_EQ(5u, dnx_pi_trap_qualifier(&rec));
  EXPECT_EQ(7u, dnx_pi_fwd_code(&rec));
  EXPECT_EQ(0x77u, dnx_pi_in_lif(&rec));
  EXPECT_EQ(0x55u, dnx_pi_in_rif(&rec));
  EXPECT_EQ(0x4abcu, dnx_pi_out_lif(&rec));
  EXPECT_EQ(0x123u, dnx_pi_src_sysport(&rec));
  EXPECT_EQ(100u, dnx_pi_pkt_size(&rec));
  EXPECT_EQ(1, rec.rack);
  f.pph_offset = 5;
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(24, rec.fwd_hdr_offset);
  EXPECT_EQ(5, rec.pph_fwd_offset);
}

TEST_F(J1Parse, TrailingOamTimestampOfAnIgmpTrap) {
  j1_frame f;
  f.trap_id = 18;  // IGMP, reason 45
  f.after = cat({j1_oam_ts(0, 0, 2, 0x12345678), eth_ipv4()});
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(45, rec.punt_reason);
  EXPECT_EQ(25, rec.hdr_len);
  EXPECT_EQ(1u, dnx_pi_oam_ts_taken(&rec));
  EXPECT_EQ(2ull << 32 | 0x12345678, last_ts);
  // In the alternative trap space (id 17 is code 18 there) the trailer is 9 bytes.
  f.alt = true;
  f.trap_id = 17;
  f.after = cat({j1_oam_ts(0, 0, 2, 0x12345678), {0, 0, 0}, eth_ipv4()});
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(18, rec.trap_code);
  EXPECT_EQ(28, rec.hdr_len);
  EXPECT_EQ(1u, dnx_pi_oam_ts_taken(&rec));
  EXPECT_EQ((0x021234567800ull >> 10) & 0x3FFFFFFFFull, last_ts);
}

TEST_F(J1Parse, MirroredCopies) {
  struct row {
    uint32_t tm;
    uint32_t lif_valid;
  };
  for (const row r : {row{3, 1}, row{2, 0}}) {
    j1_frame f;
    f.tm_action = r.tm;
    f.after = eth_ipv4();
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_j1(f.build(), &rec));
    EXPECT_EQ(130, rec.punt_reason) << r.tm;
    EXPECT_EQ(7u, dnx_pi_trap_attr(&rec));
    EXPECT_EQ(r.lif_valid, dnx_pi_oam_lif_valid(&rec));
  }
}

TEST_F(J1Parse, OamTrapsWithoutSecondHeader) {
  // Trap code 153: 64 header bytes; the frame behind them starts there.
  j1_frame f;
  f.trap_id = 153;
  f.after = cat({std::vector<uint8_t>(64, 0), eth_ipv4()});
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(19 + 64, rec.hdr_len);
  EXPECT_EQ(19 + 64, rec.fwd_hdr_offset);
  // Trap code 180: the trap qualifier names the OAM out-LIF.
  j1_frame g;
  g.trap_id = 180;
  g.qualifier = 0x1234;
  g.after = eth_ipv4();
  ASSERT_EQ(0, parse_j1(g.build(), &rec));
  EXPECT_EQ(0x1234u, dnx_pi_out_lif(&rec));
  EXPECT_EQ(1u, dnx_pi_oam_punt(&rec));
  EXPECT_EQ(1u, dnx_pi_oam_lif_valid(&rec));
  EXPECT_EQ(80, rec.punt_reason);
  EXPECT_EQ(19, rec.hdr_len);
}

TEST_F(J1Parse, SecondHeaderFailures) {
  // Trap code 7 asks for a second header set. An inner FTMH without a PPH is dumped (the frame is shorter than the
  // 80 bytes the dump asks for) and refused.
  j1_frame inner;
  inner.pph_type = 0;
  j1_frame outer;
  outer.trap_id = 7;
  outer.after = cat({inner.headers(), {0x01, 0x02}});
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(14, parse_j1(outer.build(), &rec));
  EXPECT_EQ(1u, dnx_pi_double_header(&rec));
  // An 8-byte trap FHEI inside it is not supported.
  inner.pph_type = 1;
  inner.fhei_code = 3;
  outer.after = cat({inner.headers(), eth_ipv4()});
  EXPECT_EQ(95, parse_j1(outer.build(), &rec));
}

TEST_F(J1Parse, SnoopedCopyWithoutPph) {
  j1_frame f;
  f.pph_type = 0;
  f.tm_action = 1;
  f.after = std::vector<uint8_t>(30, 0);
  dnx_fwd_punt_info rec{};
  uint8_t pph_type = 0xFF;
  ASSERT_EQ(0, parse_j1(f.build(), &rec, &pph_type));
  EXPECT_EQ(9, rec.hdr_len);
  EXPECT_EQ(1u, dnx_pi_oam_lif_valid(&rec));
  EXPECT_EQ(80, rec.punt_reason);  // no trap code: the snoop reason of code 0
  EXPECT_EQ(20, rec.pkt_type);     // Ethertype 0x8902
  EXPECT_EQ(0, pph_type);
  // Forwarded (TM action 0) without a PPH: not parsable.
  f.tm_action = 0;
  EXPECT_EQ(14, parse_j1(f.build(), &rec));
}

TEST_F(J1Parse, SecondHeaderKeepsTheInnerTrap) {
  j1_frame inner;
  inner.trap_id = 44;  // ARP
  inner.pph_offset = 4;
  inner.src_sysport = 0x321;
  j1_frame outer;
  outer.trap_id = 7;
  outer.after = cat({inner.headers(), eth_ipv4(0x0806)});
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(outer.build(), &rec));
  EXPECT_EQ(1u, dnx_pi_double_header(&rec));
  EXPECT_EQ(44, rec.trap_code);
  EXPECT_EQ(5, rec.punt_reason);
  EXPECT_EQ(0x321u, dnx_pi_src_sysport(&rec));
  EXPECT_EQ(19 + 19, rec.hdr_len);
  EXPECT_EQ(19 + 19 + 4, rec.fwd_hdr_offset);  // the inner PPH's offset counts
}

// ---- Timestamps ----

class J1Timestamps : public J1World {};

TEST_F(J1Timestamps, FirstOamTsOfTypeZeroAndItsExtension) {
  j1_frame f;
  f.pph_type = 3;
  f.oam_ts = j1_oam_ts(0, 0, 3, 0x12345678);
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  uint8_t pph_type = 0;
  ASSERT_EQ(0, parse_j1(f.build(), &rec, &pph_type));
  EXPECT_EQ(3ull << 32 | 0x12345678, last_ts);
  EXPECT_EQ(25, rec.hdr_len);  // FTMH 9 + OAM-TS 6 + PPH 7 + FHEI 3
  EXPECT_EQ(3, pph_type);
  // Subtype 2 (delay measurement): 4 more bytes, rotated right by 2, above bit 34.
  f.oam_ts = j1_oam_ts(0, 2, 3, 0x12345678);
  f.after = cat({{0x00, 0x00, 0x00, 0x0C}, eth_ipv4()});
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(0xF12345678ull, last_ts);  // 3 << 34 | 3 << 32 | ns
  EXPECT_EQ(29, rec.hdr_len);
  // With software timestamps asked for, the current time replaces it.
  G_oam_cfm_dm_sw_ts_punt = 1;
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(wall_ts(), last_ts);
}

TEST_F(J1Timestamps, OtherOamTsTypesAreStoredAsImages) {
  j1_frame f;
  f.pph_type = 3;
  f.oam_ts = j1_oam_ts(2, 5, 1, 0xA1B2C3D4, 1);
  f.oam_ts[5] = 0x42;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(0u, last_ts);
  EXPECT_EQ(2 << 6 | 5 << 3 | 1 << 2 | 1, last_oam_ts[0]);
  uint32_t ns = 0;
  std::memcpy(&ns, last_oam_ts + 1, 4);
  EXPECT_EQ(0xA1B2C3D4u, ns);
  EXPECT_EQ(0x42, last_oam_ts[5]);
}

TEST_F(J1Timestamps, InnerOamTsDecidesTheTrailingFields) {
  // Outer FTMH + PPH + FHEI (19 bytes), inner FTMH + OAM-TS + PPH + FHEI (25 bytes): 44 before any trailer.
  struct row {
    bool alt;
    uint32_t outer_id, ts_type;
    int hdr_len;
    bool ext;  // the 4-byte extension was read
  };
  const row rows[] = {
      {false, 7, 0, 48, true},   // tsA and tsB: the extension follows
      {false, 7, 1, 44, false},  // tsA alone, no alternative space: nothing
      {true, 6, 1, 53, false},   // tsA in the alternative space: a 9-byte trailer
      {true, 51, 0, 44, false},  // snoop code 1 (trap 52) in the alternative space: neither
  };
  for (const row &r : rows) {
    j1_frame inner;
    inner.pph_type = 3;
    inner.oam_ts = j1_oam_ts(r.ts_type, 2, 1, 0x100);
    inner.trap_id = r.alt ? 63 : 64;
    j1_frame outer;
    outer.alt = r.alt;
    outer.trap_id = r.outer_id;
    outer.after = cat({inner.headers(), std::vector<uint8_t>(r.hdr_len - 44, 0), eth_ipv4()});
    if (r.ext) outer.after[25 + 3] = 0x0C;
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_j1(outer.build(), &rec)) << r.outer_id << " " << r.ts_type;
    EXPECT_EQ(r.hdr_len, rec.hdr_len) << r.outer_id << " " << r.ts_type;
    if (r.ts_type == 0) {
      EXPECT_EQ((r.ext ? 3ull << 34 : 0) | 1ull << 32 | 0x100, last_ts);
    }
  }
}

TEST_F(J1Timestamps, Tod1588Reconstruction) {
  // Trap code 192 outside the alternative space: the 6 bytes after the headers are an OAM-TS whose two seconds
  // bits are completed from the time of day.
  j1_frame f;
  f.trap_id = 192;
  f.after = cat({j1_oam_ts(0, 0, 3, 0x2345), eth_ipv4()});
  ASSERT_EQ(0, hostos_ptp_set_tod(1000, 0));
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(999ull << 32 | 0x2345, last_ts);  // 1000 - 0 + 3 - 4
  EXPECT_EQ(25, rec.hdr_len);
  // A time of day reading 0, or failing, gives the current time.
  hostos_ptp_stop_tod();
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(wall_ts(), last_ts);
  ASSERT_EQ(0, hostos_ptp_set_tod(1000, 0));
  ASSERT_EQ(0, hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_READ, HOSTOS_CTL_ANY, EIO, 0, 1));
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(wall_ts(), last_ts);
}

// ---- The forwarded-header offset ----

class J1Offsets : public J1World {};

enum class role { lc, rp_dp, none };
enum class payload { ipv4, mpls, gre_mpls };

std::vector<uint8_t> j1_payload(payload p) {
  if (p == payload::mpls) return eth_ipv4(0x8847);
  auto e = eth_ipv4(0x0800, p == payload::gre_mpls ? 47 : 17);
  if (p == payload::gre_mpls) {
    e.resize(14 + 20 + 4, 0);
    e[14 + 20 + 2] = 0x88;
    e[14 + 20 + 3] = 0x47;
  }
  return e;
}

TEST_F(J1Offsets, ByRoleRecyclePortsMplsAndGre) {
  struct row {
    const char *name;
    role r;
    bool alt, rcy;
    uint32_t trap_id;
    payload p;
    uint32_t offset;
    int hdr_len, fwd;
    uint8_t pkt_type;
    bool lifs_kept, gre_mpls;
  };
  const row rows[] = {
      {"lc ipv4", role::lc, false, false, 64, payload::ipv4, 5, 19, 24, 20, true, false},
      {"lc mpls", role::lc, false, false, 64, payload::mpls, 5, 19, 19, 20, false, false},
      {"no role mpls", role::none, false, false, 64, payload::mpls, 5, 19, 24, 20, true, false},
      {"lc gre", role::lc, true, false, 63, payload::gre_mpls, 5, 19, 24, 1, false, false},
      {"lc gre, normal space", role::lc, false, false, 64, payload::gre_mpls, 5, 19, 24, 20, true, false},
      {"no role gre", role::none, true, false, 63, payload::gre_mpls, 5, 19, 24, 20, false, true},
      // Trap 32 (reason 22) in the alternative space: a 9-byte trailing timestamp, taken 1.
      {"rp_dp gre", role::rp_dp, true, false, 31, payload::gre_mpls, 5, 28, 32, 6, false, true},
      {"lc gre trap 32", role::lc, true, false, 31, payload::gre_mpls, 5, 28, 32, 1, false, false},
      {"lc recycle", role::lc, false, true, 64, payload::ipv4, 0, 19, 19 + 18, 20, true, false},
      {"lc recycle alt", role::lc, true, true, 63, payload::ipv4, 0, 19, 19 + 30, 20, true, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(0, hostos_platform_set("lc", r.r == role::lc ? "1" : "0"));
    ASSERT_EQ(0, hostos_platform_set("rp_dp", r.r == role::rp_dp ? "1" : "0"));
    reinit();
    j1_frame f;
    f.alt = r.alt;
    f.trap_id = r.trap_id;
    f.pph_offset = r.offset;
    if (r.rcy) f.src_sysport = punthdr::g_settings.rcy_136;
    ASSERT_NE(0, f.src_sysport);
    f.after = cat({std::vector<uint8_t>(r.hdr_len - 19, 0), j1_payload(r.p)});
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_j1(f.build(), &rec));
    EXPECT_EQ(r.hdr_len, rec.hdr_len);
    EXPECT_EQ(r.fwd, rec.fwd_hdr_offset);
    EXPECT_EQ(r.pkt_type, rec.pkt_type);
    EXPECT_EQ(r.lifs_kept ? 0x77u : 0u, dnx_pi_in_lif(&rec));
    EXPECT_EQ(r.gre_mpls ? 1u : 0u, dnx_pi_gre_mpls(&rec));
    if (r.rcy) {
      EXPECT_EQ(0u, dnx_pi_src_sysport(&rec));
    }
  }
}

TEST_F(J1Offsets, MplsFragmentationReasonByInnerForwardingCode) {
  // Trap 49 (reason 27) keeps the outer trap over a second header; the inner PPH's code and offset count.
  // (Trap 49 takes its packet type from the Ethertype: MPLS, 3, unless the inner code rewrites it.)
  struct row {
    uint32_t inner_fwd;
    int fwd;
    uint8_t pkt_type;
    bool lifs_kept;
  };
  for (const row r : {row{1, 35 + 14, 1, false}, row{3, 35 + 14, 2, false}, row{5, 35 + 5, 3, true}}) {
    j1_frame inner;
    inner.fwd_code = r.inner_fwd;
    inner.fhei_code = 0;
    inner.pph_offset = 5;
    j1_frame outer;
    outer.trap_id = 49;
    outer.after = cat({inner.headers(), eth_ipv4(0x8847)});
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_j1(outer.build(), &rec)) << r.inner_fwd;
    EXPECT_EQ(35, rec.hdr_len);  // 19 + inner FTMH 9 + PPH 7
    EXPECT_EQ(49, rec.trap_code);
    EXPECT_EQ(27, rec.punt_reason);
    EXPECT_EQ(r.fwd, rec.fwd_hdr_offset) << r.inner_fwd;
    EXPECT_EQ(r.pkt_type, rec.pkt_type) << r.inner_fwd;
    EXPECT_EQ(r.lifs_kept ? 0x77u : 0u, dnx_pi_in_lif(&rec)) << r.inner_fwd;
  }
}

TEST_F(J1Offsets, TerminatedIpv6WithoutL2Header) {
  // UDH value 202 on an IPv6 trap marks a terminated in-LIF; a PPH offset equal to the UDH length means the
  // forwarded header is IPv6 with no Ethernet header before it.
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  reinit();
  ASSERT_EQ(5, G_dnx_fwd_info.udh_len);
  j1_frame f;
  f.trap_id = 91;  // packet type 2
  f.pph_offset = 5;
  f.after = cat({{0x01, 0x00, 202, 0, 0}, std::vector<uint8_t>(40, 0)});
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(1u, dnx_pi_terminator_inlif(&rec));
  EXPECT_EQ(1u, dnx_pi_no_l2_header(&rec));
  EXPECT_EQ(1u, dnx_pi_udh_flag(&rec));
  EXPECT_EQ(202u, dnx_pi_vsi(&rec));
  EXPECT_EQ(2, rec.pkt_type);
  EXPECT_EQ(24, rec.hdr_len);
  EXPECT_EQ(24, rec.fwd_hdr_offset);  // 5 + 24 - 5
}

// ---- The OAM system-port cache ----

class J1OamPorts : public J1World {
 protected:
  // A trap FHEI of 8 bytes: header byte 36 (the IPv4 Ethertype's 0x08) names unit 1.
  std::vector<uint8_t> oam_frame() {
    uint16_t port = 0;
    EXPECT_EQ(0, dpa_fwdlib_get_oam_sysport(0, 1, &port));
    j1_frame f;
    f.fhei_code = 3;
    f.src_sysport = port;
    f.after = eth_ipv4();
    return f.build();
  }
  uint64_t nodeid_calls() { return hostos_platform_ctl_calls(hostos_platform_ctl_op("platform_get_my_nodeid")); }
};

TEST_F(J1OamPorts, FailingQueryIsAskedAgainAndSuccessIsKept) {
  const auto frame = oam_frame();
  dnx_fwd_punt_info rec{};
  punthdr::dnx_fwd_is_oam_sysport(&rec);  // the per-NPU table of the shared rule, out of the way
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, EIO, 0, 1));
  ASSERT_EQ(0, parse_j1(frame, &rec));
  EXPECT_EQ(0u, dnx_pi_oam_punt(&rec));
  const uint64_t before = nodeid_calls();
  ASSERT_EQ(0, parse_j1(frame, &rec));
  EXPECT_EQ(1u, dnx_pi_oam_punt(&rec));
  EXPECT_EQ(1u, dnx_pi_unit(&rec));
  EXPECT_EQ(before + 1, nodeid_calls());
  ASSERT_EQ(0, parse_j1(frame, &rec));
  EXPECT_EQ(1u, dnx_pi_oam_punt(&rec));
  EXPECT_EQ(before + 1, nodeid_calls());
}

TEST_F(J1OamPorts, CentralizedPlatformAsksEveryTime) {
  ASSERT_EQ(0, hostos_platform_set("centralized", "1"));
  const auto frame = oam_frame();
  dnx_fwd_punt_info rec{};
  punthdr::dnx_fwd_is_oam_sysport(&rec);
  const uint64_t before = nodeid_calls();
  for (int i = 1; i <= 3; i++) {
    ASSERT_EQ(0, parse_j1(frame, &rec));
    EXPECT_EQ(1u, dnx_pi_oam_punt(&rec));
    EXPECT_EQ(before + uint64_t(i), nodeid_calls());
  }
}

// ---- Truncation: every cut of a valid frame before the last byte the parse reads ----

TEST_F(J1Parse, EveryCutBeforeTheEndOfWhatIsReadFails) {
  j1_frame plain;
  plain.after = eth_ipv4();
  j1_frame oamts = plain;
  oamts.pph_type = 3;
  oamts.oam_ts = j1_oam_ts(0, 2, 1, 0x100);
  oamts.after = cat({{0, 0, 0, 4}, eth_ipv4()});
  j1_frame igmp;
  igmp.trap_id = 18;
  igmp.after = cat({j1_oam_ts(0, 0, 1, 5), eth_ipv4()});
  j1_frame dm;
  dm.trap_id = 153;
  dm.after = cat({std::vector<uint8_t>(64, 0), eth_ipv4()});
  j1_frame inner;
  inner.pph_type = 3;
  inner.oam_ts = j1_oam_ts(0, 2, 1, 0x100);
  j1_frame dbl;
  dbl.trap_id = 7;
  dbl.after = cat({inner.headers(), {0, 0, 0, 4}, eth_ipv4()});
  struct row {
    const char *name;
    std::vector<uint8_t> frame;
  };
  const row rows[] = {{"plain", plain.build()}, {"oam-ts", oamts.build()}, {"igmp", igmp.build()},
                      {"dm", dm.build()},       {"double", dbl.build()}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_j1(r.frame, &rec));
    const size_t needed = 14 + rec.hdr_len + 14;  // the Ethertype walk ends the reads
    ASSERT_LE(needed, r.frame.size());
    for (size_t n = 0; n < needed; n++) {
      std::vector<uint8_t> cut(r.frame.begin(), r.frame.begin() + long(n));
      EXPECT_EQ(14, parse_j1(cut, &rec)) << n;
    }
  }
}

TEST_F(J1Parse, OffsetsOutsideThePacketOrTheRecordFail) {
  // A PPH offset of 127 puts the forwarded header at 146: past a short packet, inside a long one.
  j1_frame f;
  f.pph_offset = 127;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(14, parse_j1(f.build(), &rec));
  f.after.resize(146 - 19, 0);
  ASSERT_EQ(0, parse_j1(f.build(), &rec));
  EXPECT_EQ(146, rec.fwd_hdr_offset);
  // A trap code the record's byte cannot hold.
  ASSERT_EQ(0, hostos_trap_map(64, 0, 256));
  EXPECT_EQ(14, parse_j1(f.build(), &rec));
}

// ---- The buffer form ----

class J1Buffer : public J1World {
 protected:
  int parse_buffer(const std::vector<uint8_t> &bytes_, dnx_fwd_punt_info *rec) {
    netio_pak *pak = hostos_pak_new(bytes_.data(), uint32_t(bytes_.size()), 0);
    EXPECT_NE(nullptr, pak);
    const int rc = dnx_fwd_parse_punt_bcm_system_header(pak, rec);
    hostos_pak_free(pak);
    return rc;
  }
  static std::vector<uint8_t> vlan(uint16_t tpid, std::vector<uint8_t> tail) {
    std::vector<uint8_t> e(12, 0);
    e.push_back(uint8_t(tpid >> 8));
    e.push_back(uint8_t(tpid));
    e.insert(e.end(), tail.begin(), tail.end());
    e.resize(e.size() + 20, 0);
    return e;
  }
  std::string last_syslog() {
    syslog_ctl_msg m{};
    if (syslog_ctl_count() == 0 || syslog_ctl_get(syslog_ctl_count() - 1, &m) != 0) return "";
    EXPECT_EQ(3, m.severity);
    return m.text;
  }
};

TEST_F(J1Buffer, ParsesTheHeadersAndTheTaggedEthertype) {
  struct row {
    const char *name;
    std::vector<uint8_t> l2;
    uint8_t reason;
  };
  const row rows[] = {
      {"untagged", eth_ipv4(0x0806), 5},
      {"tagged", vlan(0x8100, {0, 5, 0x08, 0x06}), 5},
      {"double tagged", vlan(0x88A8, {0, 5, 0x81, 0x00, 0, 6, 0x08, 0x06}), 5},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    j1_frame f;
    f.trap_id = 44;
    f.pph_offset = 3;
    dnx_fwd_punt_info rec{};
    ASSERT_EQ(0, parse_buffer(cat({f.headers(), r.l2}), &rec));
    EXPECT_EQ(19, rec.hdr_len);
    EXPECT_EQ(22, rec.fwd_hdr_offset);
    EXPECT_EQ(44, rec.trap_code);
    EXPECT_EQ(r.reason, rec.punt_reason);
    EXPECT_EQ(0u, dnx_pi_double_header(&rec));
  }
}

TEST_F(J1Buffer, SlowProtocolSubtype) {
  j1_frame f;
  f.trap_id = 200;  // reason 80
  auto eth = eth_ipv4(0x8809);
  eth[14] = 10;  // subtype 10 turns reason 80 into 118
  dnx_fwd_punt_info rec{};
  ASSERT_EQ(0, parse_buffer(cat({f.headers(), eth}), &rec));
  EXPECT_EQ(10, rec.subtype);
  EXPECT_EQ(118, rec.punt_reason);
  // A packet that ends with the Ethernet header: the subtype read fails, is logged, and the parse goes on.
  syslog_ctl_clear();
  eth.resize(14);
  rec = {};
  ASSERT_EQ(0, parse_buffer(cat({f.headers(), eth}), &rec));
  EXPECT_EQ(0, rec.subtype);
  EXPECT_EQ(80, rec.punt_reason);
  EXPECT_EQ("dnx_fwd_parse_punt_bcm_system_header: Failed to read 802.1q ether subtype", last_syslog());
}

TEST_F(J1Buffer, EachShortReadFails) {
  j1_frame f;
  const auto tagged = cat({f.headers(), vlan(0x88A8, {0, 5, 0x81, 0x00, 0, 6, 0x08, 0x00})});
  // Reads in order: FTMH base, its extension bytes, PPH, FHEI, Ethernet header, outer tag, inner tag.
  const char *texts[] = {"", "", "", "", "dnx_fwd_parse_punt_bcm_system_header: Failed to read ether header",
                         "dnx_fwd_parse_punt_bcm_system_header: Failed to read 802.1q/1ad outer  ether header",
                         "dnx_fwd_parse_punt_bcm_system_header: Failed to read 802.1ad inner ether header"};
  for (int skip = 0; skip < 7; skip++) {
    SCOPED_TRACE(skip);
    syslog_ctl_clear();
    ASSERT_EQ(0, hostos_pak_ctl_fail(HOSTOS_PAK_OP_READ, HOSTOS_CTL_ANY, EIO, skip, 1));
    dnx_fwd_punt_info rec{};
    EXPECT_EQ(14, parse_buffer(tagged, &rec));
    if (texts[skip][0] != '\0') {
      EXPECT_EQ(texts[skip], last_syslog());
    } else {
      EXPECT_EQ(0u, syslog_ctl_count());
    }
  }
  hostos_pak_ctl_reset();
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(0, parse_buffer(tagged, &rec));
}

TEST_F(J1Buffer, EightByteFheiAndSecondHeader) {
  j1_frame f;
  f.fhei_code = 3;
  f.after = eth_ipv4();
  dnx_fwd_punt_info rec{};
  EXPECT_EQ(95, parse_buffer(cat({f.headers(), eth_ipv4()}), &rec));
  j1_frame inner;
  inner.pph_offset = 4;
  j1_frame outer;
  outer.trap_id = 7;
  rec = {};
  ASSERT_EQ(0, parse_buffer(cat({outer.headers(), inner.headers(), eth_ipv4()}), &rec));
  EXPECT_EQ(1u, dnx_pi_double_header(&rec));
  EXPECT_EQ(19 + 19, rec.hdr_len);
  EXPECT_EQ(19 + 19 + 4, rec.fwd_hdr_offset);
  EXPECT_EQ(7, rec.trap_code);  // no inner FHEI is read
}

// ---- PPH lite ----

class J1Lite : public J1World {
 protected:
  int lite(const std::vector<uint8_t> &frame, dnx_fwd_punt_info *rec) {
    ctx_box box(frame);
    return dnx_fwd_parse_pph_base_lite(box.ctx, rec);
  }
  static dnx_fwd_punt_info filled() {
    dnx_fwd_punt_info rec{};
    rec.rack = 9;
    rec.trap_code = 33;
    dnx_pi_set_fwd_code(&rec, 5);
    dnx_pi_set_in_rif(&rec, 0x1234);
    dnx_pi_set_in_lif(&rec, 0x4321);
    return rec;
  }
};

TEST_F(J1Lite, CpuHeaderPacketKeepsTheRecord) {
  std::vector<uint8_t> frame(14, 0);
  const uint8_t mark[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
  frame.insert(frame.end(), mark, mark + 8);
  frame.resize(14 + 64, 0);
  dnx_fwd_punt_info rec = filled();
  EXPECT_EQ(0, lite(frame, &rec));
  EXPECT_EQ(9, rec.rack);
  EXPECT_EQ(33, rec.trap_code);
  EXPECT_EQ(0x4321u, dnx_pi_in_lif(&rec));
  EXPECT_EQ(0u, dnx_pi_fwd_code(&rec));
  EXPECT_EQ(0u, dnx_pi_in_rif(&rec));
}

TEST_F(J1Lite, OamTsFtmhUnpacksThePphAfterIt) {
  j1_frame f;
  f.pph_type = 3;
  f.fwd_code = 0;  // bridged: VSI and in-LIF
  f.vsi = 0x321;
  f.in_lif = 0x2abcd;
  dnx_fwd_punt_info rec = filled();
  EXPECT_EQ(0, lite(f.build(), &rec));
  EXPECT_EQ(1, rec.rack);
  EXPECT_EQ(0, rec.trap_code);
  EXPECT_EQ(0x321u, dnx_pi_vsi(&rec));
  EXPECT_EQ(0x2abcdu, dnx_pi_in_lif(&rec));
  EXPECT_EQ(0x2abcdu, dnx_pi_in_rif(&rec));
  EXPECT_EQ(0x123u, dnx_pi_src_sysport(&rec));
}

TEST_F(J1Lite, SecondGenerationAsicParsesNothing) {
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  j1_frame f;
  dnx_fwd_punt_info rec = filled();
  EXPECT_EQ(0, lite(f.build(), &rec));
  EXPECT_EQ(9, rec.rack);
  EXPECT_EQ(0x4321u, dnx_pi_in_lif(&rec));
  EXPECT_EQ(0u, dnx_pi_fwd_code(&rec));
  EXPECT_EQ(0u, dnx_pi_in_rif(&rec));
}

TEST_F(J1Lite, DumpsReadNoMoreThanThePacketHolds) {
  // Under the sanitizers a read past these exact-size buffers fails the test.
  std::vector<uint8_t> small(5, 0xAB);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[5]);
  std::memcpy(exact.get(), small.data(), 5);
  dnx_fwd_dump_packet_iov(exact.get(), 5);
  netio_pak *pak = hostos_pak_new(small.data(), 5, 0);
  ASSERT_NE(nullptr, pak);
  dnx_fwd_dump_netio_packet(pak);
  EXPECT_EQ(1u, hostos_pak_ctl_calls(HOSTOS_PAK_OP_READ));
  hostos_pak_free(pak);
  dnx_fwd_dump_netio_packet(nullptr);
  dnx_fwd_dump_packet_iov(nullptr, 10);
}

}  // namespace
}  // namespace punthdr_test
