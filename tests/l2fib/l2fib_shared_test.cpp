// What the four L2 libraries share and export: names and codes, the context layouts, transaction ids, the
// bridging library's syslog catalogue as loaded, and the export lists.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/syslog/syslog.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_trans.h"
#include "l2fib/l2fib_types.h"
#include "tests/support/hostos_test.h"

namespace {

namespace l2 = hostos::l2fib;

// One number is looked up in both tables, so a row checks a type name and an action name that have
// nothing to do with each other. Both lookups must answer a number past their table with the text
// UNKNOWN, not with null: EXPECT_STREQ fails when just one side is null.
TEST(L2Names, TypesAndActionsPrintTheirNamesAndUnknownPastTheTables) {
  struct row {
    uint32_t value;
    const char *type, *action;
  };
  // The rows sit at the ends of the tables. 18 still has an action name and 19 has none, while 19
  // still has a type name; 43 is the last type that has one and 44 is past it. 0xffffffff catches
  // a bound tested on a signed value, where it would read as -1 and pass as below the limit. A
  // name added at the end of either table moves these edges, and the rows must move with it.
  const row kRows[] = {{0, "NONE", "CREATE"},
                       {3, "ATOM", "BIND"},
                       {13, "BRIDGE PORT", "ISSU START"},
                       {10, "VFI", "MAC COUNT"},
                       {18, "MCAST LEAF", "BATCH CANCEL"},
                       {19, "MCAST XID", "UNKNOWN"},
                       {35, "EVPN IPv4/MAC", "UNKNOWN"},
                       {43, "NOTIF BATCH", "UNKNOWN"},
                       {44, "UNKNOWN", "UNKNOWN"},
                       {0xffffffffu, "UNKNOWN", "UNKNOWN"}};
  for (const row &r : kRows) {
    // The text is compared, not the address, so the lookups may return any string with this
    // content. The number streamed at the end is what identifies the failing row, since the loop
    // sets no trace of its own.
    EXPECT_STREQ(r.type, l2fib::obj_type_name(r.value)) << r.value;
    EXPECT_STREQ(r.action, l2fib::action_name(r.value)) << r.value;
  }
}

// The expected numbers are written out, not computed from a base, so that a renumbering in the
// header fails here even if the header stays consistent with itself. The list has gaps, for
// example from 0x4b628e00 to 0x4b629200, so a value can't be worked out from its position.
TEST(L2Names, ErrorCodesAreThePlatformsNumbers) {
  const std::pair<uint32_t, uint32_t> kCodes[] = {
      {l2fib::ERR_ARG_OR_STATE, 0x4b628800u},  {l2fib::ERR_TIMER, 0x4b628a00u},
      {l2fib::ERR_TYPE_VALUE, 0x4b628c00u},    {l2fib::ERR_NO_COMMON_CTX, 0x4b628e00u},
      {l2fib::ERR_NOT_HANDLED, 0x4b629200u},   {l2fib::ERR_RANGE, 0x4b629400u},
      {l2fib::ERR_NO_AC_CTX, 0x4b62aa00u},     {l2fib::ERR_NO_SEG_CTX, 0x4b62ae00u},
      {l2fib::ERR_NO_NHOP, 0x4b62b000u},       {l2fib::ERR_PI_FIELD, 0x4b62b200u},
      {l2fib::ERR_NO_PARENT, 0x4b62b400u},     {l2fib::ERR_NO_BPORT_CTX, 0x4b62b600u},
      {l2fib::ERR_NO_BRIDGE_CTX, 0x4b62b800u}, {l2fib::ERR_NO_STP_CTX, 0x4b62ba00u},
      {l2fib::ERR_NO_FLOOD_GROUP, 0x4b62c000u}, {l2fib::ERR_SPAN_FIELD, 0x4b62c200u},
      {l2fib::ERR_XID_INVALID, 0x4b62c400u},   {l2fib::ERR_DEP_NOT_CREATED, 0x4b62d600u}};
  // A mismatch prints the two numbers in decimal and not the constant's name; convert the expected
  // one to hex to find its row. The check is not fatal, so one run reports each wrong code.
  for (const auto &[have, want] : kCodes) EXPECT_EQ(want, have);
}

// The offsets are pinned at compile time in the shared header; the sizes are what the core allocates at least.
TEST(L2Contexts, SizesFitTheCoresBlocks) {
  // This table feeds the printout alone. A context added here gets no size check until it also has
  // an expectation below.
  const std::pair<const char *, size_t> kSizes[] = {{"bridge", sizeof(l2fib::dnx_l2fib_brg_ctx_type)},
                                                    {"bridge port", sizeof(l2fib::dnx_l2fib_bport_ctx_type)},
                                                    {"AC", sizeof(l2fib::dnx_l2fib_ac_ctx_type)},
                                                    {"PW", sizeof(l2fib::dnx_l2fib_pw_ctx_type)},
                                                    {"common", sizeof(dnx_l2fib_common_ctx_type)},
                                                    {"platform block", sizeof(dnx_l2fib_shm_platf_ctx_type)}};
  // Printed on success too, so a test log shows the sizes of the build that ran. The common
  // context and the platform block appear here without a fixed size being expected of them.
  for (const auto &[name, size] : kSizes) std::cout << "context " << name << ": " << size << " bytes\n";
  // The part after the first 320 bytes takes 832 - 320 = 512 bytes. A change in the dimension of
  // the counts therefore shows up here.
  EXPECT_EQ(832u, sizeof(l2fib::dnx_l2fib_brg_ctx_type));  // 320 and the per-line-card counts
  EXPECT_EQ(264u, sizeof(l2fib::dnx_l2fib_bport_ctx_type));
  EXPECT_EQ(256u, sizeof(l2fib::dnx_l2fib_ac_ctx_type));
  EXPECT_EQ(360u, sizeof(l2fib::dnx_l2fib_pw_ctx_type));
  // 832 is the bridge context's size and the largest of the four pinned above (264, 256 and 360
  // are the others), so one lower bound covers the four object types. If a context grows past 832,
  // this bound has to grow with it, or an object's block could be smaller than the context laid
  // over it.
  for (uint32_t t : {l2fib::OBJ_AC, l2fib::OBJ_ATOM, l2fib::OBJ_BRIDGE, l2fib::OBJ_BRIDGE_PORT})
    EXPECT_GE(dnx_l2fib_get_obj_data_size(t, 0), 832u) << l2fib::obj_type_name(t);
}

// Two calls in a row on the same object follow the id through its three places: the counter in the
// common context, the copy kept in the object, and the pair handed back to the caller.
TEST(L2TransIds, ConsecutiveIdsAndNoPreviousOnCreate) {
  dnx_l2fib_common_ctx_type ctx{};
  // The counter holds the next id to give out, not the last one given, so the first call must
  // return 41 itself and not 42.
  ctx.trans_id = 41;
  l2fib::dnx_l2fib_bport_ctx_type bp{};
  bp.trans_id = 7;  // left from an earlier life of the object: a CREATE does not report it
  // On CREATE the previous id is expected as 0 although the object still holds 7, and the 7 is
  // then overwritten with 41. The object's field has to be written even though it is not reported,
  // because the next action reads its previous id from there.
  const auto a = l2fib::take_trans_id(&ctx, &bp.trans_id, l2fib::ACT_CREATE);
  EXPECT_EQ(41u, a.id);
  EXPECT_EQ(0u, a.prev);
  EXPECT_EQ(41u, bp.trans_id);
  // Any earlier id is now a real one: MODIFY takes 42 from the counter, reports the 41 that the
  // CREATE left in the object, and leaves 42 there for the action after it.
  const auto b = l2fib::take_trans_id(&ctx, &bp.trans_id, l2fib::ACT_MODIFY);
  EXPECT_EQ(42u, b.id);
  EXPECT_EQ(41u, b.prev);
  EXPECT_EQ(42u, bp.trans_id);
  // Two ids were drawn from 41, so the counter ends at 41 + 2 = 43. A value of 42 would mean that
  // one of the calls did not advance it, and the next object would share an id.
  EXPECT_EQ(43u, ctx.trans_id);
}

// The records as the loaded library exports them, against the catalogue written out by hand.
class L2VplsCatalogue : public lctest::HostosTest {
 protected:
  // The base fixture is set up before the driver is loaded, and TearDown undoes the two in the
  // opposite order.
  void SetUp() override {
    lctest::HostosTest::SetUp();
    std::string why;
    // A fatal failure in SetUp makes gtest skip the test body, so no symbol is looked up in a
    // driver that did not load. TearDown still runs, which means driver_stop is also called after
    // a failed load.
    ASSERT_EQ(0, l2::driver_load(L2FIB_LIB_DIR, &why)) << why;
  }
  void TearDown() override {
    l2::driver_stop();
    lctest::HostosTest::TearDown();
  }
};

// Each record is reached by two routes, the exported getter and the exported object, and both must
// lead to the same address. Its fields are then compared one by one with the hand-written row, so
// a change to a message's text, level or id needs the same change here.
TEST_F(L2VplsCatalogue, RecordsByteForByte) {
  struct row {
    const char *name, *mnemonic;
    int level;
    uint64_t id;
    const char *format;
  };
  // The names are in alphabetical order and the ids run without a gap from 0x18A1001F to
  // 0x18A10029, eleven in all. The format is part of what is pinned: its conversions have to agree
  // with the arguments the callers pass, so %08x in place of %d is a difference that matters.
  const row kRows[] = {
      {"access_pw_default_shg_modular_velkor", "ACCESS_PW_DEFAULT_SHG_MODULAR_VELKOR", 6, 0x18A1001F,
       "Access PW without split horizon configuration is not supported on modular Zelvan 70"},
      {"age_timer_info", "AGE_TIMER_INFO", 6, 0x18A10020, "MAC aging time set to %d seconds"},
      {"debug_info", "DEBUG_INFO", 6, 0x18A10021, "%s - %s: %s (%08x)"},
      {"flood_disable_bport_config_err", "FLOOD_DISABLE_BPORT_CONFIG_ERR", 3, 0x18A10022,
       "flooding disable config not supported on bport intf %s"},
      {"g8032_j2_config_err", "G8032_J2_CONFIG_ERR", 3, 0x18A10023,
       "G8032 is not supported on this LC. Remove interfaces from ERP config"},
      {"imc_info", "IMC_INFO", 6, 0x18A10024, "%s - %s: %s (%08x)"},
      {"init_info", "INIT_INFO", 6, 0x18A10025, "Platform VPLS initialization %s"},
      {"irb_pw_mcast_unsupported_cases", "IRB_PW_MCAST_UNSUPPORTED_CASES", 6, 0x18A10026,
       "BD-ID:[%d], PW-XID:(%08x), VPLS IRB PW Multicast is not supported when igmp/mld snooping is enabled or on "
       "Modular-Velkor platform"},
      {"ltrace_info", "LTRACE_INFO", 6, 0x18A10027, "%s - %d: %s (%08x)"},
      {"mac_cfg_pw_config_err", "MAC_CFG_PW_CONFIG_ERR", 3, 0x18A10028,
       "mac limit/action configuration not supported on pw, revert the configuration"},
      {"olp_port_flap_software_mac_learning_err", "OLP_PORT_FLAP_SOFTWARE_MAC_LEARNING_ERR", 1, 0x18A10029,
       "OLP port flapped, clear mac-address-table to avoid MAC inconsistency"},
  };
  using getter = eqo_msg_rec_type *(*)();
  for (const row &r : kRows) {
    // Adds the message name to each failure below, as the expectations themselves print just the
    // field values.
    SCOPED_TRACE(r.name);
    // The record's symbol is this prefix and the lower-case name; the getter's is the same with
    // _getfn added. The upper-case mnemonic plays no part in the lookup.
    const std::string rec = std::string("eqo_msg_rec_plat_l2fib_vpls_") + r.name;
    auto get = reinterpret_cast<getter>(l2::driver_symbol((rec + "_getfn").c_str()));
    // Fatal, because the next line calls through the pointer. The rows after a missing getter are
    // not checked in that run.
    ASSERT_NE(nullptr, get);
    const eqo_msg_rec_type *m = get();
    // A second call must give the same address, so callers may keep the pointer and a getter that
    // built a new record each time would fail.
    EXPECT_EQ(m, get());
    EXPECT_EQ(m, l2::driver_symbol(rec.c_str()));
    EXPECT_EQ(0u, m->reserved0);
    EXPECT_STREQ(r.format, m->format);
    EXPECT_STREQ("PLAT_L2FIB_VPLS", m->facility);
    EXPECT_STREQ("PLATFORM", m->category);
    EXPECT_STREQ(r.mnemonic, m->mnemonic);
    // The level sits from bit 16 upwards and the remaining bits must be zero: level 6 gives
    // 0x60000, level 3 gives 0x30000 and level 1 gives 0x10000.
    EXPECT_EQ(static_cast<uint64_t>(r.level) << 16, m->severity);
    EXPECT_EQ(0u, m->reserved1);
    EXPECT_EQ(r.id, m->id);
    // One record of the eleven carries a rate limit. Comparing two booleans checks both
    // directions: this one must have a limit, and the others must have a null pointer there.
    const bool limited = std::string(r.name) == "g8032_j2_config_err";
    EXPECT_EQ(limited, m->limit != nullptr);
  }
  using limit_getter = eqo_msg_limit_type *(*)();
  auto limit = reinterpret_cast<limit_getter>(
      l2::driver_symbol("eqo_msg_limit_plat_l2fib_vpls_g8032_j2_config_err_getfn"));
  // Checked before the calls below, which would otherwise jump through a null pointer.
  ASSERT_NE(nullptr, limit);
  EXPECT_EQ(limit(), limit());
  // The limit that the record points to must be the very object the limit getter returns, not an
  // equal copy, or the two would keep separate state. The record getter is called here without a
  // null check because the loop above has already stopped the test if it was missing.
  EXPECT_EQ(limit(), reinterpret_cast<eqo_msg_rec_type *(*)()>(
                         l2::driver_symbol("eqo_msg_rec_plat_l2fib_vpls_g8032_j2_config_err_getfn"))()->limit);
  // The initialiser sets the first byte to 60 and the other 31 to zero, so the comparison covers
  // the whole 32 bytes, including fields that must still be untouched when the library has just
  // been loaded.
  uint8_t want[32] = {60};
  EXPECT_EQ(0, std::memcmp(want, limit(), sizeof want));
}

// ---- Exports ----

std::set<std::string> exported(const std::string &lib) {
  // nm reads the dynamic symbol table (-D), leaves out the symbols the library merely imports, and
  // prints bare names. It is not asked to demangle, so a C++ function exported by accident appears
  // under its mangled name and matches nothing in the lists. L2FIB_LIB_DIR must be a string
  // literal, as it is joined to the slash at compile time.
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only --format=just-symbols " + L2FIB_LIB_DIR "/" + lib;
  std::set<std::string> out;
  FILE *p = popen(cmd.c_str(), "r");
  // An empty set can't pass for success: the caller compares it with a list that has names in it,
  // and the test fails.
  if (p == nullptr) return out;
  char line[512];
  // A line longer than 511 characters would arrive in pieces and be stored as several names.
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // The set sorts the names and folds repeats, so neither the order of nm's output nor a name
    // listed twice affects the comparison.
    out.insert(s);
  }
  pclose(p);
  return out;
}

// The comparison is for equality, so an extra export fails just as a missing one does. Whoever
// adds, renames or hides a symbol in one of the four libraries has to change its list here as
// well. Short global names such as loop, fp and walker are part of the lists too.
TEST(L2Exports, EachLibraryExportsExactlyItsNames) {
  // Not const, since the groups below are inserted into it before it is used.
  std::set<std::string> vpls = {
      "dnx_l2fib_vpls_init", "dnx_l2fib_vpls_global_ctx", "dnx_l2fib_vpls_err_ltrace", "dnx_l2fib_vpls_evt_ltrace",
      "dnx_l2fib_vpls_det_ltrace", "dnx_l2fib_vpls_cri_ltrace", "dnx_l2fib_vpls_debug", "dnx_l2fib_vpls_sec_debug",
      "dnx_l2fib_vpls_dll_init", "dnx_l2fib_vpls_dll_fini", "dnx_l2fib_vpls_ac_handler", "dnx_l2fib_vpls_pw_handler",
      "dnx_l2fib_vpls_brg_handler", "dnx_l2fib_vpls_bport_handler", "dnx_l2fib_vpls_mac_handler",
      "dnx_l2fib_vpls_msti_handler", "dnx_l2fib_evpn_mainport_handler", "dnx_l2fib_evpn_shg_handler",
      "dnx_l2fib_vpls_dhcp_handler", "dnx_l2fib_vpls_evpn_handler", "dnx_l2fib_vpls_brg_show_handler",
      "dnx_l2fib_vpls_dhcp_show_handler", "eqo_msg_limit_plat_l2fib_vpls_g8032_j2_config_err",
      "eqo_msg_limit_plat_l2fib_vpls_g8032_j2_config_err_getfn",
      // The bridging building blocks: flood membership, BVI FECs, storm control, the flood list, XID updates.
      "dnx_l2fib_vpls_bport_add_to_fgid", "dnx_l2fib_vpls_bport_delete_from_fgid",
      "dnx_l2fib_vpls_incr_bridge_mem_per_lc", "dnx_l2fib_vpls_decr_bridge_mem_per_lc",
      "dnx_l2fib_vpls_bport_get_slot_mask_change", "dnx_l2fib_update_fgid_bitmask", "dnx_l2fib_vpls_bport_af_fecs",
      "dnx_l2fib_vpls_bport_af_fec_ipv4", "dnx_l2fib_vpls_bport_af_fec_ipv6", "dnx_l2fib_bport_ipmac_walk_cb",
      "dnx_l2fib_storm_control_handler", "dnx_l2fib_storm_control_bridge_handler", "dnx_l2fib_vpls_upd_bps_sc",
      "dnx_l2fib_vpls_bp_sc_walker", "dnx_l2fib_ctxp_to_ac_ctx", "dnx_l2fib_vpls_mcast_update_ac_handler",
      "dnx_l2fib_vpls_mcast_ole_handler", "dnx_l2fib_vpls_mcast_remove_pw", "dnx_l2fib_vpls_mcast_remove_ac",
      "dnx_l2fib_vpls_update_l2mc_xid", "dnx_l2fib_vpls_l2mcast_ptree_nhop_notify",
      "dnx_l2fib_vpls_l2mcast_ptree_label_notify", "dnx_l2fib_vpls_l2mcast_ptree_nhop_query",
      "dnx_l2fib_vpls_l2mcast_ptree_query",
      // Bridges: the ageing globals, the handler's parts, flush messages, resync walks, the ager pulse.
      "dnx_l2fib_vpls_mac_ager_value", "dnx_l2fib_vpls_new_mac_ager_value", "dnx_l2fib_vpls_mac_timerid",
      "dnx_l2fib_vpls_brg_upd_pd_ctx", "dnx_l2fib_vpls_bvi_notify_flood_data", "dnx_l2fib_vpls_evpn_ole_update",
      "dnx_l2fib_enqueue_mac_msg_to_pi", "dnx_l2fib_bridge_flush", "dnx_l2fib_vpls_bridge_resync",
      "dnx_l2fib_vpls_bridge_port_resync", "dnx_l2fib_vpls_all_bridge_resync",
      "dnx_l2fib_hw_vpls_config_refresh_mac_age_time_handler", "dnx_l2fib_vpls_resync_handler",
      "dnx_l2fib_vpls_mac_ager_pulse_init_timer", "dnx_l2fib_vpls_mac_ager_pulse_start_timer",
      "dnx_l2fib_vpls_mac_ager_pulse_timer_cb", "dnx_l2fib_bport_walk", "dnx_l2fib_vpls_get_evpn_mcast_leaf",
      // The MAC-learn threads.
      "dnx_l2fib_hal_vpls_mac_learn_thread_start",
      "dnx_l2fib_hal_vpls_mac_learn_thread_init", "dnx_l2fib_olp_frame_processing", "dnx_l2fib_hal_handle_socket_pulse",
      "dnx_l2fib_hal_vpls_mac_cache_check_pkts", "dnx_l2fib_hal_vpls_reading_olp_from_socket",
      "dnx_l2fib_hal_vpls_mac_learn_cleanup", "olp_pkt_size", "loop", "queued_olp_count",
      "dnx_l2fib_mutex_for_not_processed_counter", "dnx_l2fib_cond_for_not_processed_counter", "evm_mac_learn"};
  // The bridge-port record, its programming and the AC routines.
  for (const char *n : {"dnx_l2fib_vpls_bport_get_pi_data", "dnx_l2fib_evpn_get_ac_bkup_info",
                        "dnx_l2fib_vpls_bport_set_ctx", "dnx_l2fib_bport_update_efp_properties",
                        "dnx_l2fib_bport_update_global_properties", "dnx_l2fib_vpls_bport_get_efp_ctx",
                        "dnx_l2fib_vpls_ac_set_properties", "dnx_l2fib_vpls_get_iftype_from_imc",
                        "dnx_l2fib_vpls_bport_set_hw", "dnx_l2fib_vpls_bport_unset_hw", "dnx_l2fib_vpls_modify_ac",
                        "dnx_l2fib_vpls_modify_ac_bp", "dnx_l2fib_evpn_ac_bkup_info_handler",
                        "dnx_l2fib_vpls_modify_pw_bp", "dnx_l2fib_vpls_get_brg_ctx_from_bport",
                        "dnx_l2fib_vpls_copy_bport_to_ac_ctx", "dnx_l2fib_vpls_copy_bport_to_pw_ctx",
                        "dnx_l2fib_vpls_bport_l2intf", "dnx_l2fib_vpls_bort_set_bundle_pindown_member",
                        "dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx", "dnx_l2fib_vpls_storm_control_bundle_modify",
                        "dnx_l2fib_vpls_ac_update_bundle_lb"})
    vpls.insert(n);
  // The MAC handler's walks, show and formatting.
  for (const char *n : {"dnx_l2fib_nhop_mac_walk_cb", "dnx_l2fib_l2frr_mac_walk_cb", "dnx_l2fib_vpls_mac_show_handler",
                        "dnx_l2fib_macstring"})
    vpls.insert(n);
  // EVPN main ports and split-horizon groups.
  for (const char *n : {"dnx_l2fib_bridge_mainport_walk_children", "l2fib_hal_mainport_lshl_refresh",
                        "l2fib_hal_evpn_shg_status_refresh"})
    vpls.insert(n);
  // The EVPN OLE's nexthop update, for the cross-connect library's nexthop walk.
  vpls.insert("dnx_l2fib_vpls_evpn_mcast_ole_nhop_update");
  // Each message adds two symbols, the record and its getter, so these eleven names stand for 22
  // exports. They are the same names as in the catalogue test above, and a new message belongs in
  // both places. The limit's two symbols are in the first list, because a single message has one.
  for (const char *m : {"access_pw_default_shg_modular_velkor", "age_timer_info", "debug_info",
                        "flood_disable_bport_config_err", "g8032_j2_config_err", "imc_info", "init_info",
                        "irb_pw_mcast_unsupported_cases", "ltrace_info", "mac_cfg_pw_config_err",
                        "olp_port_flap_software_mac_learning_err"}) {
    vpls.insert(std::string("eqo_msg_rec_plat_l2fib_vpls_") + m);
    vpls.insert(std::string("eqo_msg_rec_plat_l2fib_vpls_") + m + "_getfn");
  }
  // Built like the bridging library's set: a literal list first, then the message symbols derived
  // from their names.
  std::set<std::string> snoop = {
      "dnx_l2fib_snoop_init", "dnx_l2fib_snoop_init_callback", "dnx_l2fib_snoop_terminate",
      "dnx_l2fib_snoop_nop_handler_a", "dnx_l2fib_snoop_nop_handler_b", "dnx_l2fib_snoop_stats_clear_handler",
      "dnx_l2fib_snoop_get_pd_data_size", "dnx_l2fib_snoop_debug_init", "dnx_l2fib_snoop_ltrace_init",
      "dnx_l2fib_snoop_bp_mod_handler", "dnx_l2fib_snoop_brg_handler", "dnx_l2fib_snoop_tbl_handler",
      "dnx_l2fib_snoop_leaf_handler", "dnx_l2fib_snoop_xid_handler", "dnx_l2fib_snoop_show_handler",
      "dnx_l2fib_allocate_shm_entry_index", "dnx_l2fib_free_shm_entry_index", "dnx_l2fib_update_shm_entry_info",
      "dnx_l2fib_update_shm_ole_block", "dnx_l2fib_snoop_shm_get_ole_block_summary", "dnx_l2fib_shm_create_xid",
      "dnx_l2fib_shm_delete_xid", "dnx_l2fib_shm_modify_xid", "dnx_l2fib_snoop_shm_xid_create_sanity_check",
      "dnx_l2fib_snoop_trace_edm_handler", "dnx_l2fib_snoop_trace_get", "bag_register_all_dnx_l2fib_snoop_trace_bags",
      "trace_line_bag_getfn", "trace_bag_getfn", "dnx_l2mc_get_irb_nfn_msg_type", "dnx_l2mc_is_default_route",
      "dnx_l2mc_ipaddr_string", "cmn_sess_desc", "evpn_fc_enabled", "my_node_id", "my_slot_num", "my_slot_mask",
      "dnx_l2fib_snoop_debug", "dnx_l2fib_snoop_debug_array", "dnx_l2fib_snoop_err_ltrace",
      "dnx_l2fib_snoop_evt_ltrace", "dnx_l2fib_snoop_det_ltrace", "dnx_l2fib_snoop_cri_ltrace",
      "igmp_snoop_trace_edm_thread", "igmp_snoop_trace_context", "trace_buf", "trace_string", "linecount",
      "sysdb_connid_l2fib_snoop_trace_oper_base", "dnx_l2fib_snoop_trace_bgen_data",
      "dnx_l2fib_snoop_trace_parse_arr", "dnx_l2fib_snoop_trace_term_arr", "trace_line_bag", "trace_bag",
      "dnx_l2fib_snoop_get_pi_brg_data", "dnx_l2fib_snoop_brg_leaf_walk_cb", "dnx_l2fib_snoop_create_l2mc_route",
      "dnx_l2fib_snoop_update_l2mc_route", "dnx_l2fib_snoop_delete_l2mc_route", "dnx_l2fib_snoop_create_olist",
      "dnx_l2fib_snoop_delete_olist", "dnx_l2mc_irb_nfn_route_update", "dnx_l2fib_irb_nfn_flood_update",
      "dnx_l2mc_is_SG_route", "dnx_l2mc_ipaddr_st_to_str", "dnx_l2fib_snoop_route_key_compare",
      "dnx_l2fib_snoop_xid_create_complete", "dnx_l2fib_snoop_xid_handler_helper",
      "dnx_l2fib_get_bundle_pin_down_member", "dnx_l2mc_xid_walker_fn", "dnx_l2mc_route_hash_compute",
      "calculate_crc32", "crc_table"};
  // Two messages give four symbols here; the limit of the second one is added separately below, as
  // the first has none.
  for (const char *m : {"dup_ole_add_attempt", "err_exceed_maximum_ole"}) {
    snoop.insert(std::string("eqo_msg_rec_l2fib_snoop_velkor_") + m);
    snoop.insert(std::string("eqo_msg_rec_l2fib_snoop_velkor_") + m + "_getfn");
  }
  snoop.insert("eqo_msg_limit_l2fib_snoop_velkor_err_exceed_maximum_ole");
  snoop.insert("eqo_msg_limit_l2fib_snoop_velkor_err_exceed_maximum_ole_getfn");
  // The two sets are copied into this table, so the inserts above have to come first; a name added
  // to them after this point would not be compared. For its messages the cross-connect library is
  // expected to export the getters alone, without the records they return.
  const std::pair<const char *, std::set<std::string>> kLibs[] = {
      {"libl2vplsplat.so", vpls},
      {"libl2xconplat.so",
       {"dnx_l2fib_atom_init", "dnx_l2fib_atom_ltrace_init", "dnx_l2fib_atom_debug_init",
        "dnx_l2fib_atom_grp_handler", "dnx_l2fib_hal_nhop_create", "dnx_l2fib_vpls_label_to_slot_mask",
        "eqo_msg_rec_plat_l2fib_atom_debug_info_getfn", "eqo_msg_rec_plat_l2fib_atom_init_info_getfn",
        "eqo_msg_rec_plat_l2fib_atom_internal_error_getfn", "eqo_msg_rec_plat_l2fib_atom_ltrace_info_getfn",
        "dnx_l2fib_atom_err_ltrace", "dnx_l2fib_atom_evt_ltrace", "dnx_l2fib_atom_det_ltrace",
        "dnx_l2fib_atom_cri_ltrace", "dnx_l2fib_atom_debug", "dnx_l2fib_atom_debug_array",
        "dnx_l2fib_common_nhop_handler", "dnx_l2fib_nhop_ctx_copy", "dnx_l2fib_nhop_first_child_info_cb",
        "dnx_l2fib_nhop_dependant_rerun_cb", "dnx_l2fib_nhop_update_all", "dnx_l2fib_get_rec_nhop_data",
        "dnx_l2fib_rec_nhop_bgp_encap_create", "dnx_l2fib_ecd_local_label_create_encap",
        "dnx_l2fib_fxs_ac_handler", "dnx_l2fib_fxs_pw_handler", "dnx_l2fib_fxs_locsw_ac_bind_handler",
        "dnx_l2fib_fxs_locsw_ac_modify_handler", "dnx_l2fib_fxs_locsw_ac_unbind_handler",
        "dnx_l2fib_fxs_pw_ac_bind_hdlr", "dnx_l2fib_fxs_pw_ac_unbind_hdlr", "dnx_l2fib_fxs_pw_ac_modify_hdlr"}},
      {"libl2snoopplat.so", snoop},
      {"libl2engineplat.so",
       {"dnx_l2fib_err_ltrace", "dnx_l2fib_evt_ltrace", "dnx_l2fib_det_ltrace", "G_dnx_l2fib_nhop_err_ltrace",
        "G_dnx_l2fib_nhop_evt_ltrace", "G_dnx_l2fib_nhop_det_ltrace", "dnx_l2fib_vpls_mac_err_ltrace",
        "dnx_l2fib_vpls_mac_evt_ltrace", "dnx_l2fib_vpls_mac_det_ltrace", "dnx_l2fib_debug",
        "dnx_l2fib_hw_save_g_ctx", "dnx_l2fib_ac_show_handler", "dnx_l2fib_pw_show_handler", "global_ctx_ptr",
        "shm_platf_ctx_ptr", "dnx_shm", "dnx_ctx", "dnx_all_np_mask", "dnx_l2fib_get_bvi_op_mode",
        "dnx_l2fib_get_bvi_mcast_op_mode", "dnx_l2fib_hw_vpls_config_mac_refresh", "dnx_l2fib_atom_cem_prog",
        "dnx_l2fib_p2p_ple_hw_ac_prog_cb", "dnx_l2fib_hw_update_ac_info", "dnx_l2fib_hw_update_remote_ac_info",
        "dnx_l2fib_get_ac_hw_info", "dnx_l2fib_hal_l2vpn_ac_stats_create", "dnx_l2fib_hal_l2vpn_ac_stats_update",
        "dnx_l2fib_hal_l2vpn_ac_stats_delete", "dnx_l2fib_hal_l2vpn_l2intf_stats_delete", "dnx_l2fib_get_fec",
        "dnx_l2fib_free_fec", "dnx_l2fib_rec_nhop_mpls_encap_create", "dnx_l2fib_rec_nhop_mpls_encap_delete",
        "dnx_l2fib_rec_nhop_mpls_encap_delete_all", "dnx_l2fib_rec_nhop_l2fib_fec_delete",
        "dnx_l2fib_util_get_dpa_shg_id_from_pi_shg_id",
        // MAC learning: the OLP parsers and accessors, the lookup table, the event log.
        "G_pw_lif_start", "G_pw_lif_end", "dnx_l2fib_mac_learn_olp_frame_parser",
        "dnx_l2fib_mac_learn_olp_frame_parser_j2", "dnx_l2fib_mac_learn_olp_header_offset", "jer_usd_mac_olp_get_vsi", "jer_usd_mac_olp_get_outlif",
        "jer_usd_mac_olp_get_dsp", "jer_usd_mac_olp_get_vc_label", "jer_usd_mac_olp_get_fec",
        "jer2_usd_mac_olp_get_ev_type", "jer2_usd_mac_olp_get_stamp", "jer2_usd_mac_olp_get_app_db",
        "jer2_usd_mac_olp_get_entry_encode", "jer2_usd_mac_olp_get_destination", "jer2_usd_mac_olp_get_outlif",
        "jer2_usd_mac_olp_get_entry_group", "jer2_usd_mac_olp_get_vsi", "jer2_usd_mac_olp_get_jer_jer2_cfg",
        "jer_usd_mac_olp_ev_to_str", "jer2_usd_mac_olp_ev_to_str", "port_lkup_tbl", "port_lkup_tbl_mutex",
        "dnx_l2fib_mac_learning_distr_init", "dnx_l2fib_mac_learn_insert_entry", "dnx_l2fib_mac_learn_delete_entry",
        "dnx_l2fib_mac_learn_insert_entry_pw", "dnx_l2fib_mac_learn_delete_entry_pw", "jer_usd_mac_new_learn_cb",
        "jer_usd_l2_age_cb", "dnx_l2fib_throttle_learning_callback", "dnx_l2fib_mac_learn_limit_set_system",
        "dnx_l2fib_convert_l2fib_local_op_type_to_mac_event", "mac_event_log_rootp", "mac_event_delete_rootp",
        "mac_event_log_count", "mac_log_index", "fp", "dnx_l2fib_mac_event_log_entry_insert",
        "dnx_l2fib_mac_event_log_entry_insert_generic", "dnx_l2fib_mac_event_log_entry_delete",
        "dnx_l2fib_mac_event_log_entry_add_to_dtree", "dnx_l2fib_mac_event_log_entry_delete_from_dtree",
        "dnx_l2fib_mac_event_log_entry_print", "dnx_l2fib_mac_event_log_entry_display",
        "dnx_l2fib_mac_event_log_entry_display_all", "walker", "mac_event_log_event_to_str", "mac_event_log_compare",
        "mac_event_log_compare_for_dtree"}},
  };
  for (const auto &[lib, names] : kLibs) {
    SCOPED_TRACE(lib);
    // A modifiable copy, because the empty entries are removed from it before the comparison.
    std::set<std::string> have = exported(lib);
    // The linker's own version node, when the script names one, is no export of ours.
    std::erase_if(have, [](const std::string &s) { return s.empty(); });
    // Not fatal, so a difference in one library does not hide those in the next. gtest cuts a long
    // container short when it prints it, so for the larger lists the differing name may not be in
    // the message, and comparing nm's output with the list finds it.
    EXPECT_EQ(names, have);
  }
}

}  // namespace
