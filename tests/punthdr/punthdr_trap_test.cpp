// Trap and snoop conversion, the trap table in its groups, and the init and settings calls.
#include "punthdr_world.h"

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/lpts/lpts_ctl.h"

namespace punthdr_test {
namespace {

// Checks how trap codes, qualifiers and snoop codes become a punt reason and packet type, and how
// the init calls fill the library's settings. The conversion tests call the converters directly,
// mostly on records from with_trap, so no frame is parsed. The init tests change card properties
// and then run an init or check call again, because PuntWorld::SetUp has already run
// dnx_fwd_parse_init with its own values.
class TrapConversion : public PuntWorld {};

dnx_fwd_punt_info with_trap(uint8_t code, uint32_t qualifier = 0, uint8_t subtype = 0) {
  dnx_fwd_punt_info rec{};
  rec.trap_code = code;
  rec.subtype = subtype;
  dnx_pi_set_trap_qualifier(&rec, qualifier);
  return rec;
}

TEST_F(TrapConversion, TableSamplesFromEachGroup) {
  struct row {
    uint32_t code;
    uint8_t reason, pkt_type, attr;
  };
  // Codes 214 and 256 expect three zeros. 256 would not fit the 8-bit code that with_trap takes,
  // so the code goes straight to the lookups here.
  const row rows[] = {
      {0, 0, 26, 0},     {2, 94, 20, 0},    {4, 92, 20, 2},    {6, 91, 20, 1},    {8, 39, 26, 0},
      {16, 126, 17, 0},  {32, 22, 6, 0},    {41, 92, 20, 7},   {51, 19, 26, 6},   {85, 18, 1, 0},
      {94, 29, 2, 6},    {112, 40, 3, 0},   {128, 120, 26, 3}, {133, 70, 20, 0},  {145, 63, 3, 6},
      {174, 85, 20, 1},  {177, 0, 22, 0},   {182, 88, 20, 1},  {185, 116, 22, 0}, {203, 92, 20, 2},
      {204, 0, 26, 0},   {213, 22, 26, 0},  {214, 0, 0, 0},    {256, 0, 0, 0},
  };
  for (const row &r : rows) {
    uint8_t out[3] = {};
    bcmdpa_trap_punt_info(r.code, out);
    EXPECT_EQ(r.reason, out[0]) << r.code;
    EXPECT_EQ(r.pkt_type, out[1]) << r.code;
    EXPECT_EQ(r.attr, out[2]) << r.code;
    // The packet-type lookup, the three-byte lookup and the record fill must agree on the same
    // row.
    EXPECT_EQ(r.pkt_type, dnx_fwd_trap_info_to_pkt_type(r.code));
    dnx_fwd_punt_info rec{};
    dnx_fwd_trap_punt_info(r.code, &rec);
    EXPECT_EQ(r.reason, rec.punt_reason);
    EXPECT_EQ(r.attr, dnx_pi_trap_attr(&rec));
  }
}

TEST_F(TrapConversion, EthertypeReasonsAndPacketTypes) {
  struct row {
    uint16_t type;
    uint8_t code, subtype;
    uint8_t reason, pkt_type;
    uint32_t mpls;
  };
  // A table packet type of 26 leaves the choice to the Ethertype: code 0 has type 26, so 0x0800
  // gives 1, 0x8847 gives 3 and 0xFEFE gives 4. Code 44 keeps its own type 1 even though 0x0806
  // alone would give 20.
  const row rows[] = {
      {0x0806, 44, 0, 5, 1, 0},     // the table's type wins over the Ethertype's
      {0x8809, 7, 10, 118, 20, 0},  // reason 80 refined by the slow-protocol subtype
      {0x8809, 7, 3, 79, 20, 0},
      {0x88CC, 51, 0, 19, 20, 0},   // ACL deny keeps its reason
      {0x0800, 0, 0, 0, 1, 0},      // drop row, type from the Ethertype
      {0x8847, 0, 0, 0, 3, 1},
      {0xFEFE, 0, 0, 0, 4, 0},
      {0x88CC, 30, 0, 14, 20, 0},
  };
  for (const row &r : rows) {
    // The conversion writes its results into the record, so each row needs a new one.
    dnx_fwd_punt_info rec = with_trap(r.code, 0, r.subtype);
    dnx_fwd_convert_trap_pkt_to_punt_info(r.type, &rec);
    EXPECT_EQ(r.reason, rec.punt_reason) << std::hex << r.type << " " << std::dec << int(r.code);
    EXPECT_EQ(r.pkt_type, rec.pkt_type) << std::hex << r.type;
    EXPECT_EQ(r.mpls, dnx_pi_mpls_ethertype(&rec));
  }
}

TEST_F(TrapConversion, IfibOfUndecidedTypeAsksLptsWithTheQualifiersLowByte) {
  // Only the low byte of 0x1234 is looked up, so the answer is stored under 0x34. Ethertype 0x0800
  // would give type 1 by itself, so the expected 2 can come only from LPTS.
  hostos_lpts_set(0x34, 2);
  dnx_fwd_punt_info rec = with_trap(27 + 4, 0x1234);  // 31: IFIB, packet type 26
  dnx_fwd_convert_trap_pkt_to_punt_info(0x0800, &rec);
  EXPECT_EQ(22, rec.punt_reason);
  EXPECT_EQ(2, rec.pkt_type);
  EXPECT_EQ(0x34, hostos_lpts_last_qualifier());
}

TEST_F(TrapConversion, MulticastReasonIsRemembered) {
  // Qualifier 2 gives 51, and 7 after it still gives 51. Then 1 gives 33, which 9 repeats. After
  // the reset nothing is remembered, and 200 falls back to 39, the table's reason for code 8.
  dnx_fwd_punt_info rec = with_trap(8, 2);
  dnx_fwd_convert_trap_pkt_to_punt_info(0x0800, &rec);
  EXPECT_EQ(51, rec.punt_reason);
  rec = with_trap(8, 7);
  dnx_fwd_convert_trap_pkt_to_punt_info(0x0800, &rec);
  EXPECT_EQ(51, rec.punt_reason);
  EXPECT_EQ(33u, dnx_fwd_convert_mcast_trap_pkt_to_punt_info(1));
  EXPECT_EQ(33u, dnx_fwd_convert_mcast_trap_pkt_to_punt_info(9));
  punthdr::reset_state();
  EXPECT_EQ(39u, dnx_fwd_convert_mcast_trap_pkt_to_punt_info(200));
}

TEST_F(TrapConversion, SnoopConversion) {
  struct row {
    uint16_t type;
    uint8_t code;
    uint32_t snoop;
    uint8_t reason, pkt_type;
  };
  // With a snoop code set, the reason follows it: trap code 30 stays the same while snoop codes 1,
  // 2 and 3 give 25, 32 and 0. With snoop code 0, the trap code and Ethertype decide, as in the
  // two 0x0806 rows.
  const row rows[] = {{0x0800, 30, 1, 25, 1}, {0x86DD, 30, 2, 32, 2}, {0x8848, 30, 3, 0, 3},
                      {0x0806, 0, 0, 80, 20}, {0x0806, 30, 0, 3, 20}, {0x0800, 214, 0, 0, 1}};
  for (const row &r : rows) {
    dnx_fwd_punt_info rec = with_trap(r.code);
    dnx_pi_set_snoop_code(&rec, r.snoop);
    dnx_fwd_convert_snoop_to_punt_info(r.type, &rec);
    EXPECT_EQ(r.reason, rec.punt_reason) << int(r.code) << " " << r.snoop;
    EXPECT_EQ(r.pkt_type, rec.pkt_type);
  }
}

TEST_F(TrapConversion, OamSubtype) {
  EXPECT_EQ(1u, bcmdpa_convert_bcm_trap_to_oam_subtype(133, 0xABCD));
  EXPECT_EQ(2u, bcmdpa_convert_bcm_trap_to_oam_subtype(133, 0xABCE));
  EXPECT_EQ(0u, bcmdpa_convert_bcm_trap_to_oam_subtype(132, 0xABCD));
}

class LibraryInit : public PuntWorld {};

// The marks show the order of the init steps: rcy_136 is filled before rif_vsi_start, then lb_ext,
// and only after the interface format query come rack_shift and oam_mlc_bundle. Moving a step
// changes which marks survive a failure.
TEST_F(LibraryInit, EachFailingQueryStopsThereAndLeavesLaterSettings) {
  // Markers in the settings: a step that runs overwrites its own.
  auto mark = [] {
    // The reset has to come before the marks, as it puts the library state back to that of a new
    // process.
    punthdr::reset_state();
    G_dnx_fwd_info.lb_ext = 77;
    G_dnx_fwd_ifh_format.rack_shift = 99;
    punthdr::g_settings.oam_mlc_bundle = 55;
    punthdr::g_settings.rif_vsi_start = 66;
  };
  ASSERT_EQ(0, hostos_syspro_set("oam_get_oam_mlc_bundle", 1));
  ASSERT_EQ(0, hostos_syspro_set("grid_get_rif_vsi_pool_start", 40));

  mark();
  // The fault hits one call and skips none, so it is used up here and the init of the next round
  // gets past this query.
  ASSERT_EQ(0, hostos_syspro_ctl_fail(hostos_syspro_op("grid_get_rif_vsi_pool_start"), HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5, dnx_fwd_parse_init());
  EXPECT_EQ(66u, punthdr::g_settings.rif_vsi_start);
  EXPECT_EQ(77, G_dnx_fwd_info.lb_ext);
  EXPECT_EQ(99, G_dnx_fwd_ifh_format.rack_shift);
  EXPECT_EQ(55, punthdr::g_settings.oam_mlc_bundle);
  EXPECT_NE(0u, punthdr::g_settings.rcy_136);  // the steps before it ran

  mark();
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 0x77, 0, 1));
  EXPECT_EQ(0x77, dnx_fwd_parse_init());
  // The pool start was set to 40 and the setting reads 43, so init stores it with 3 added.
  EXPECT_EQ(43u, punthdr::g_settings.rif_vsi_start);
  EXPECT_EQ(0, G_dnx_fwd_info.lb_ext);
  EXPECT_EQ(99, G_dnx_fwd_ifh_format.rack_shift);
  EXPECT_EQ(55, punthdr::g_settings.oam_mlc_bundle);

  mark();
  EXPECT_EQ(0, dnx_fwd_parse_init());
  EXPECT_NE(99, G_dnx_fwd_ifh_format.rack_shift);
  EXPECT_EQ(1, punthdr::g_settings.oam_mlc_bundle);
  EXPECT_NE(punthdr::g_settings.rcy_136, punthdr::g_settings.rcy_137);
  EXPECT_NE(0u, punthdr::g_settings.rcy_248);
}

TEST_F(LibraryInit, FtmhExtensionSettings) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 1));
  ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_dsp_ext_hdr_enabled", 1));
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  EXPECT_EQ(1, dnx_fwd_pkt_global_init());
  EXPECT_EQ(3, G_dnx_fwd_info.ftmh_ext_bytes);
  EXPECT_EQ(5, G_dnx_fwd_info.udh_len);
}

TEST_F(LibraryInit, CpuPortByBoardType) {
  // The boards on either side of 27065 to 27067 are included to pin both ends of the range that
  // uses port 620.
  for (const auto &[board, port] : std::vector<std::pair<const char *, uint32_t>>{
           {"27064", 253}, {"27065", 620}, {"27066", 620}, {"27067", 620}, {"27068", 253}}) {
    ASSERT_EQ(0, hostos_platform_set("board_type", board));
    dnx_cpu_port_init();
    EXPECT_EQ(port, get_dnx_fwd_cpu_port()) << board;
  }
}

TEST_F(LibraryInit, EvpnImlLifXid) {
  ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_32_min", 5000));
  ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_32_max", 5999));
  // An xid inside the pool becomes its offset from the pool start with the top bit set: 5003 -
  // 5000 = 3 gives 0x80000003. Outside the pool the first argument comes back unchanged, so 4999
  // and 6000 give 5.
  EXPECT_EQ(0x80000003u, cfm_evpn_iml_lif_xid_check(5, 5003));
  EXPECT_EQ(0x80000000u, cfm_evpn_iml_lif_xid_check(5, 5000));
  EXPECT_EQ(5u, cfm_evpn_iml_lif_xid_check(5, 4999));
  EXPECT_EQ(5u, cfm_evpn_iml_lif_xid_check(5, 6000));
}

TEST_F(LibraryInit, TerminatorRangeIsReadAgainAfterInit) {
  dnx_fwd_pkt_tunnel_term_lif_check();
  EXPECT_EQ(1, dnx_fwd_is_terminator_inlif(kTermMin));
  ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_20_min", 7000));
  ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_20_max", 7100));
  dnx_fwd_pkt_tunnel_term_lif_check();  // cached: the old range holds
  EXPECT_EQ(1, dnx_fwd_is_terminator_inlif(kTermMin));
  // Init drops the cached range, and the check after it reads the new one. The upper bound belongs
  // to the range, so 7100 still counts.
  ASSERT_EQ(0, dnx_fwd_parse_init());
  dnx_fwd_pkt_tunnel_term_lif_check();
  EXPECT_EQ(0, dnx_fwd_is_terminator_inlif(kTermMin));
  EXPECT_EQ(1, dnx_fwd_is_terminator_inlif(7100));
}

}  // namespace
}  // namespace punthdr_test
