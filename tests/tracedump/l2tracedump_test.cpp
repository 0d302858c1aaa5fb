// l2tracedump through its front door: buffers written by the L2 libraries' typed writer, the program run, its
// output compared with lines worked out by hand; the options as the show call receives them; the exit statuses;
// the decoder's rules and name tables; the L2 catalogue's contract rows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decoded_record.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos_test.h"
#include "l2fib_tp.h"
#include "l2tracedump.h"
#include "run_program.h"
#include "tests/l2fib/l2fib_child.h"
#include "tracedump_families.h"

namespace l2td {

namespace tp = l2fib::tp;

// The atom module's buffers as a library of the family opens them, and the family's typed writer over them.
ltrace_handle_t g_err, g_evt, g_det, g_crit;
inline constexpr hostos::trace_rows::buffer kAtomBuffers[] = {
    {"dnx-l2fib/atom/errors", &g_err, 0, 0, 1024},
    {"dnx-l2fib/atom/events", &g_evt, 0, 0, 1024},
    {"dnx-l2fib/atom/detail", &g_det, 0, 0, 1024},
    {"dnx-l2fib/atom/critical", &g_crit, 0, 0, 1024},
};
using rows = hostos::trace_rows::writer<tp::trace_catalogue, kAtomBuffers>;

struct opened {
  opened() { EXPECT_EQ(0, hostos::trace_rows::open(kAtomBuffers, [](size_t, int) {})); }
  ~opened() { hostos::trace_rows::close(kAtomBuffers); }
};

lctest::ProgramRun l2tracedump(const std::vector<std::string> &args) { return lctest::run_program(L2TRACEDUMP_PATH, args); }

// The lines a show printed; records of several buffers merge by time, so their order is not compared. A line
// that ends in a blank line (TP180, TP183) keeps it.
std::multiset<std::string> lines_of(const std::string &out) {
  std::multiset<std::string> got;
  for (size_t at = 0, nl; at < out.size(); at = nl + 1) {
    nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size() - 1;
    while (nl + 1 < out.size() && out[nl + 1] == '\n') ++nl;
    got.insert(out.substr(at, nl + 1 - at));
  }
  return got;
}

// ---- The program ----

class L2TraceDump : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    l2fib_trace_alloc_test = {};
  }
  void TearDown() override {
    l2fib_trace_alloc_test = {};
    lctest::HostosTest::TearDown();
  }

  // Runs the program's start-up in this process (the white-box view): its status and standard error.
  static int run_main(std::vector<std::string> args, std::string *err = nullptr) {
    args.insert(args.begin(), "l2tracedump");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = l2fib_trace_show_main(static_cast<int>(args.size()), argv.data());
    const std::string said = testing::internal::GetCapturedStderr();
    if (err) *err = said;
    return status;
  }

  // The names and own letters of the last ltrace_show call.
  static std::vector<std::string> last_show_names(std::string *own = nullptr) {
    const size_t calls = ltrace_ctl_show_count();
    if (calls == 0) return {"<no show call>"};
    const char *names[40] = {};
    const char *own_letters = nullptr;
    size_t n = 0;
    EXPECT_EQ(0, ltrace_ctl_show_call(calls - 1, &own_letters, names, 40, &n));
    if (own) *own = own_letters ? own_letters : "<null>";
    return std::vector<std::string>(names, names + n);
  }
};

std::vector<std::string> every_name() {
  std::vector<std::string> out;
  for (const char *m : {"common", "nhop", "atom", "local-sw", "vpls", "l2mc-snoop", "l2tp", "vpls_mac"})
    for (const char *k : {"errors", "events", "detail", "critical"})
      out.push_back(std::string("dnx-l2fib/") + m + "/" + k);
  return out;
}

TEST_F(L2TraceDump, OptionsBecomeTheShowCallsBufferNames) {
  struct {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } const cases[] = {
      {{"-3", "-6", "-R"}, {"dnx-l2fib/vpls/errors"}},
      {{"-7", "-9", "-R"}, {"dnx-l2fib/l2tp/errors"}},
      {{"-2", "-0", "-R", "-E"},
       {"dnx-l2fib/common/errors", "dnx-l2fib/common/events", "dnx-l2fib/local-sw/errors", "dnx-l2fib/local-sw/events"}},
      {{"-5", "-C", "-T"}, {"dnx-l2fib/nhop/detail", "dnx-l2fib/nhop/critical"}},
      {{"-E", "-U", "-0", "-4"}, {"dnx-l2fib/common/events", "dnx-l2fib/l2mc-snoop/events"}},
      {{"-V", "-8", "-1"}, {"dnx-l2fib/atom/detail", "dnx-l2fib/vpls_mac/detail"}},
      {{"-R", "-E"}, {}},
      {{"-0", "-3"}, {}},
      {{"-00R", "-R", "-x", "-Z"}, {"dnx-l2fib/common/errors"}},  // repeats change nothing, unknown letters ignored
      {{"-0123456789", "-RETC", "-UV"}, every_name()},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-i", "0/0/CPU0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const uint64_t before = hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW);
    run_main(args);
    EXPECT_EQ(before + 1, hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW));
    std::string own;
    EXPECT_EQ(c.names, last_show_names(&own));
    EXPECT_EQ("TCREUV0123456789", own);
  }
  EXPECT_EQ(32u, every_name().size());
}

TEST_F(L2TraceDump, WithoutCommonOptionsOnlyOwnLettersAreRead) {
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, 0, 0, 1);
  std::string err;
  // -i is no letter of the program's: no location, and nothing was allocated for the option string.
  EXPECT_EQ(22, run_main({"-0", "-R", "-i", "0/0/CPU0"}, &err));
  EXPECT_EQ("Please specify linecard location.\n", err);
  EXPECT_EQ(1u, l2fib_trace_alloc_test.calls);  // the one name
  EXPECT_EQ(0u, ltrace_ctl_show_count());
}

TEST_F(L2TraceDump, MemoryFailuresAndStatuses) {
  struct {
    const char *what;
    unsigned fail_at;
    std::vector<std::string> args;
    int status;
    const char *err;
    bool shown;
  } const cases[] = {
      {"the joined option string", 1, {"-i", "0/0/CPU0", "-0", "-R"}, 12, "Not enough memory for option processing.\n",
       false},
      {"the third name", 4, {"-i", "0/0/CPU0", "-0", "-R", "-E", "-T"}, 12, "Can't malloc memory for trace names\n",
       false},
      {"the first name", 2, {"-0", "-R"}, 12, "Can't malloc memory for trace names\n", false},
      {"the last of 32 names", 33, {"-i", "1", "-0123456789", "-RETC"}, 12, "Can't malloc memory for trace names\n",
       false},
      {"no location", 0, {"-0", "-R"}, 22, "Please specify linecard location.\n", false},
      {"an empty list", 0, {"-i", "0/0/CPU0"}, 0, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_ltrace_ctl_reset();
    l2fib_trace_alloc_test = {c.fail_at, 0};
    std::string err;
    EXPECT_EQ(c.status, run_main(c.args, &err));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.shown ? 1u : 0u, ltrace_ctl_show_count());
  }
}

TEST_F(L2TraceDump, AShowFailureIsSaidAndExitsOne) {
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, 0x4b62b800, 0, 1);
  std::string err;
  EXPECT_EQ(1, run_main({"-i", "0/0/CPU0", "-0", "-R"}, &err));
  EXPECT_EQ("ltrace_show failed, 0x4b62b800\n", err);
}

TEST_F(L2TraceDump, EndToEndStatuses) {
  const lctest::ProgramRun no_location = l2tracedump({"-0", "-R"});
  EXPECT_EQ(22, no_location.status);
  EXPECT_EQ("Please specify linecard location.\n", no_location.err);
  EXPECT_EQ("", no_location.out);

  const lctest::ProgramRun help = l2tracedump({"--help"});
  EXPECT_EQ(0, help.status);
  for (const char *part : {"-3, -6       module vpls (dnx-l2fib/vpls/)", "-R ", "-f FILE", "-i LOCATION", "22  "})
    EXPECT_NE(std::string::npos, help.out.find(part)) << part;

  // A buffer file copied off a card: shown without a location.
  {
    opened o;
    rows::write<tp::atom_ltrace_init_start>();
    rows::write<tp::atom_ltrace_init_failed>(-22, 22);
  }
  char path[512];
  ASSERT_EQ(0, ltrace_ctl_buffer_path("dnx-l2fib/atom/detail", path, sizeof path));
  const std::string copy = root() + "/detail.copy";
  std::filesystem::copy_file(path, copy);
  const lctest::ProgramRun file = l2tracedump({"-f", copy});
  EXPECT_EQ(0, file.status) << file.err;
  EXPECT_EQ("TP1,atom_ltrace_init,pd ltrace init\n", file.out);
  const lctest::ProgramRun both = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-T"});
  EXPECT_EQ(0, both.status) << both.err;
  EXPECT_EQ(lines_of("TP1,atom_ltrace_init,pd ltrace init\n"
                     "TP2,atom_ltrace_init,dnx_l2fib_ltrace_init failed,rc,-22,Invalid argument\n"),
            lines_of(both.out));
}

// ---- The 31 given rows, written by the family's writer and shown by the program ----

TEST_F(L2TraceDump, GivenRowsShowAsWorkedOutByHand) {
  {
    opened o;
    rows::write<tp::atom_ltrace_init_start>();
    rows::write<tp::atom_ltrace_init_failed>(22, 22);
    rows::write<tp::atom_get_ac_ctx_not_ac>(2, 1, 0x1000, 22, 22, 77);
    rows::write<tp::atom_ac_update>(3, 0x2a);
    rows::write<tp::vpls_brg_features_db_entry_get_64>(0x104, 0, ENOMEM);
    rows::write<tp::vpls_brg_delete_feature_db_73>(0, 0);
    rows::write<tp::vpls_evpn_shg_handler_88>(2, 0xabc, 0x0100000a, 5, 2, 2);
    rows::write<tp::vpls_evpn_shg_handler_108>(0x0100007f, 0x0200000a, 0, 0x1234, 9);
    rows::write<tp::atom_vc_label_hash_112>(100, 0xff, 0x10, 0x20, 0x30);
    rows::write<tp::atom_get_my_rack_number_113>();
    rows::write<tp::atom_fxs_ac_handler_141>(4, 0x100000001ull, 0x8000000, 0x8000001, 22, 22);
    rows::write<tp::atom_bundle_nhop_list_insert_167>(0x3c0, 7, 0xa000001, 0x55, ENOMEM, ENOMEM);
    rows::write<tp::atom_bundle_nhop_list_remove_elem_171>(0x3c0, 9, 0xa000001, 0, ENOENT, ENOENT);
    rows::write<tp::atom_bundle_delete_hndl_179>(0x3c0);
    rows::write<tp::atom_bundle_lag_tbl_update_180>(3, 0x100000400ull, 0x480, 0xffffffffu);
    rows::write<tp::atom_bundle_lag_tbl_update_181>(0x1000003c0ull);
    rows::write<tp::atom_bundle_lag_tbl_update_183>(8, 0x100000002ull);
    rows::write<tp::atom_bundle_get_local_member_cnt_186>(0x3c0, -1, 4);
    rows::write<tp::atom_bundle_build_resync_list_192>("Bundle-Ether1", 2, 3, 0x3c0, 0x480, 1, 0x10000);
    rows::write<tp::atom_locsw_pfi_init_206>(ENOMEM, ENOMEM);
    rows::write<tp::atom_platform_init_230>(2);
    rows::write<tp::atom_platform_ctl_238>();
    rows::write<tp::atom_global_action_hdlr_241>(16);
    rows::write<tp::atom_platform_update_247>(13, 13, 2, 2, 3, 3);
    rows::write<tp::atom_rec_nhop_bgp_encap_create_260>(1, 0xa000001, 0xf1b0000000000001ull, 5, 22, 22);
    rows::write<tp::atom_nhop_update_all_263>(7, 0x0101a8c0, 2, 2, 11);
    rows::write<tp::atom_nhop_update_all_266>(0x0201a8c0, 0x2a, 0x100000064ull, 2, 0xf000, 12);
    rows::write<tp::atom_get_rec_nhop_data_270>(0x0301a8c0, 9, 8, 13);
    rows::write<tp::atom_nhop_notify_on_bind_304>(16001, 2, 2, 22, 22, 14);
    rows::write<tp::atom_platform_showdata_get_detail_323>(0, 2, 22);
    rows::write<tp::atom_platform_statsdata_clear_336>(4, 13, 2);
  }
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::multiset<std::string> got = lines_of(run.out);
  const std::multiset<std::string> want = {
      "TP1,atom_ltrace_init,pd ltrace init\n",
      "TP2,atom_ltrace_init,dnx_l2fib_ltrace_init failed,rc,22,Invalid argument\n",
      "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype AC,action,MODIFY,0x1000,rc,22,Invalid argument,trans_id,77\n",
      "TP12,atom_ac_handler,rcvd-ac-update,action,BIND,xid,0x2a\n",
      "TP64,brg_features_db_entry_get,common,Fatal. Feature database not found,rc,0x0,Cannot allocate memory\n",
      "TP73,brg_delete_feature_db,common,No memory available in shared memory,ptr_address,0x(nil)\n",
      "TP88,evpn_shg_handler,error,null platform data pointeraction,DELETE,ctx,0xabc,peer_ip_addr,10.0.0.1,"
      "remote_shl,5,rc,2,No such file or directory\n",
      "TP108,evpn_shg_handler,PI peer_ip,127.0.0.1,PD peer_ip,10.0.0.2,action,CREATE,ifh,0x1234,trans_id,9\n",
      "TP112,vc_label_hash,Update,vc_label,100,raw_hash,0xff,nr-ldi,0x10,r-ldi,0x20,lag,0x30\n",
      "TP113,get_my_rack_number,Platform shared memory context is NULL\n",
      "TP141,fxs_ac_handler,error,rcvd unsupport AC-segment,type,4 xid,0x100000001,main-intf,0x8000000,"
      "sub-intf,0x8000001,rc,22,Invalid argument\n",
      "TP167,bundle_nhop_list_insert,dnx_l2fib_bundle_nhop_list_find failed,bundle_ifh,0x3c0,Bundle - Nhop insert "
      "failed as find operation failed,ip_addr,0xa000001,tunnel,0x55,rc,12,Cannot allocate memory\n",
      "TP171,bundle_nhop_list_remove_elem,Error,bundle_ifh,0x3c0,Bundle - Nhop remove failed as remove from list "
      "failed_ip_addr,0xa000001,tunnel,0x0,rc,2,No such file or directory\n",
      "TP179,bundle_delete_hndl,IMC update,ifh,0x000003c0\n",
      "TP180,bundle_lag_tbl_update - LAG Member Table index,3,ifh,0x400,m_ifh,0x480,state,-1 \n\n",
      "TP181,bundle_lag_tbl_update Total weight exceeds the maximum supported bundle members for bundle "
      "ifh,0x3c0\n",
      "TP183,bundle_lag_tbl_update - LAG Table Entries:,8,active,2 \n\n",
      "TP186,bundle_get_local_member_cnt,bundle_ifh,0x3c0,local_mbr_cnt,-1,trans_id,4\n",
      "TP192,bundle_build_resync_list,bundle_member,Bundle-Ether1,active_members,2,attached_members,3,"
      "bundle_ifh,0x000003c0,member_ifh,0x00000480,slot_mask[R0],0x1,slot_mask[R1],0x10000\n",
      "TP206,locsw_pfi_init,Dornal L2FIB pfi-ifh init failed,rc,12,Cannot allocate memory\n",
      "TP230,platform_init,dlopen failed,service,vpls\n",
      "TP238,platform_ctl,Platform ISSU started\n",
      "TP241,global_action_hdlr,object,GLOBAL,action,16\n",
      "TP247,platform_update,object,BRIDGE PORT,13,action,DELETE,2,service,snoop,3\n",
      "TP260,dnx_l2fib_rec_nhop_bgp_encap_create,index,1,nh_ipadd,0xa000001,mplsnh_key,0xf1b0000000000001,"
      "trans_id,5,rc,22,Invalid argument,\n",
      "TP263,nhop_update_all,l2fib_access_field failed,field,7,nhop,MODIFY,ip_addr,192.168.1.1,rc,2,No such file "
      "or directory,trans_id,11\n",
      "TP266,nhop_update_all,NHOP MODIFY,L2 LDI HFEC updated,skipping MAC BWALK,ip_addr,192.168.1.2,xid,0x2a,"
      "bd_id,100,seg_type,0x2,l2fib_ldi_fec_key,0xf000,,trans_id,12\n",
      "TP270,get_rec_nhop_data,ip_addr,192.168.1.3,num_paths(9)more than max bgp multi path supported(8) will "
      "continue with only max paths supported,not an error,trans_id,13\n",
      "TP304,nhop_notify_on_bind,l2fib_walk_children_by_type failed,internal_label,16001,walk_rc,2,No such file "
      "or directory,rc,22,Invalid argument,trans_id,14\n",
      "TP323,platform_showdata_get_detail,failed for service type,atom,objtype,2,rc,Invalid argument\n",
      "TP336,platform_statsdata_clear:failed,service type,invalid,objtype,13,rc,No such file or directory\n",
  };
  EXPECT_EQ(want, got);
}

// ---- Bridging rows of the flood list, BVI FECs and storm control: the words the library writes ----

TEST_F(L2TraceDump, BridgingBuildingBlockRowsShowTheWordsTheLibraryWrites) {
  {
    opened o;
    rows::write<tp::vpls_ctxp_to_ac_ctx_no_seg1>(3, 13, 0x6002, 3, 0x4b600200, ENOENT);
    rows::write<tp::vpls_bvi_fec_ipv4>(0x3000, 0x777, 1, 1, 0, 55);
    rows::write<tp::vpls_mcast_update_ac>(4, 0x7001, 0, 0x7010, 12, 0);
    rows::write<tp::vpls_bp_sc_walker_no_bridge>(4, 0);
    rows::write<tp::vpls_sc_bridge_done>(13, 3, 22, 22, 41);
  }
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  const std::multiset<std::string> want = {
      "TP660,ctxp_to_ac_ctx,l2fib_get_seg1_by_seg2 failed,action,BIND,object,BRIDGE PORT,xid,0x6002,reason,Bind "
      "Action - l2fib_get_seg1_by_seg2 failed during get ac_ctx,rc,0x4b600200,No such file or directory\n",
      "TP414,vpls_bport_af_fec_ipv4,bvi fec,xid,0x3000,sys_port,0x777,protected,1,changed,1,prev_protected,0,"
      "trans_id,55\n",
      "TP619,vpls_mcast_update_ac_handler,flood list,action,UNBIND,ifh,0x7001,pw_xid,0x0,xid,0x7010,shm_index,12,"
      "count,0\n",
      "TP497,vpls_bp_sc_walker,error,null pd_datap,dnx_l2fib_vpls_upd_bp_walker,invalid_arg,0,passed\n",
      "TP502,storm_control_bridge_action done,bd_id,13,action,3,rc,22,Invalid argument,trans_id,41\n",
  };
  EXPECT_EQ(want, lines_of(run.out));
}

// ---- Cross-connect rows: the words the library writes, in the decoder's words ----

TEST_F(L2TraceDump, CrossConnectRowsShowTheWordsTheLibraryWrites) {
  {
    opened o;
    rows::write<tp::atom_debug_init_no_evm>(22, 22);
    rows::write<tp::atom_get_ac_ctx_no_pd>(3, 2, 23, ENOMEM, ENOMEM);
    rows::write<tp::atom_ac_pi_failed>(0, 19, ENOENT, ENOENT);
    rows::write<tp::atom_ac_seg_type>(26, 0x1f4, 0x8000000, 0x8000001, 22, 22);
    rows::write<tp::atom_ac_bind_pw>(0x1f4, 16001, 16002, 4, 2, 0x1000);
    rows::write<tp::atom_pw_bind>(0x2a, 16002, 16001, 0, 0x7f00, 9, 8);
    rows::write<tp::atom_init_no_common_ctx>(22, 22);
    rows::write<tp::atom_update_pw_ctx_lb>(0x2a, 1, 1, 0);
    rows::write<tp::atom_update_pw_ctx_parent>(0x2a, 2, 0, ENOENT, ENOENT);
    rows::write<tp::atom_set_ipiw_mac>(0x8000001, 0x1f4, 0x0011, 0x2233, 0x4455);
    rows::write<tp::atom_set_ipiw_mac_len>(0x8000001, 0x1f4, 5, 22, 22);
  }
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::multiset<std::string> want = {
      "TP3,atom_debug_init,no event manager,rc,22,Invalid argument\n",
      "TP7,atom_get_ac_ctx,error,null pd context,objtype,ATOM,action,DELETE,seg_type,SPAN,rc,12,Cannot allocate "
      "memory\n",
      "TP11,atom_ac_handler,l2fib_access_field failed,action,CREATE,field,19,rc,2,No such file or directory\n",
      "TP15,atom_ac_handler,error,rcvd unsupport AC-segment,type,26,xid,0x1f4,main-intf,0x8000000,sub-intf,"
      "0x8000001,rc,22,Invalid argument\n",
      "TP26,atom_ac_handler,ac bind,xid,0x1f4,disp_label,16001,imp_label,16002,cw,0x4,pw_state,2,pw_ctx,0x1000\n",
      "TP49,atom_pw_handler,pw bind,xid,0x2a,imp_label,16002,disp_label,16001,cw,0x0,pw_ctx,0x7f00,trans_id,9,"
      "prev_trans_id,8\n",
      "TP56,atom_init,called with NULL common context,rc,22,Invalid argument\n",
      "TP58,atom_update_pw_ctx,load balancing,xid,0x2a,lb_option,1,flow_label,1,rc,0\n",
      "TP59,atom_update_pw_ctx,error,parent not NHOP,xid,0x2a,objtype,AC,parent_rc,0,rc,2,No such file or "
      "directory\n",
      "TP62,atom_set_ipiw_mac,ipiw mac set,ifh,0x8000001,xid,0x1f4,mac,0011.2233.4455\n",
      "TP63,atom_set_ipiw_mac,error,invalid mac string length,ifh,0x8000001,xid,0x1f4,len,5,rc,22,Invalid "
      "argument\n",
  };
  EXPECT_EQ(want, lines_of(run.out));
}

// ---- Every row with a text: written once, shown decoded, never raw ----

TEST_F(L2TraceDump, EveryRowRoundTripsThroughTheProgram) {
  const tracedump::families::family *l2 = nullptr;
  for (const tracedump::families::family &f : tracedump::families::all())
    if (std::string(f.name) == "l2") l2 = &f;
  ASSERT_NE(nullptr, l2);
  // The module's four buffers; every record goes to its events buffer.
  ltrace_handle_t h = nullptr, others[3] = {};
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/events", 64, 0, 4096, 0, 0, &h));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/errors", 0, 0, 16, 0, 0, &others[0]));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/detail", 0, 0, 16, 0, 0, &others[1]));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/critical", 0, 0, 16, 0, 0, &others[2]));
  for (ltrace_handle_t o : others) ltrace_close(o);
  std::multiset<std::string> want;
  std::vector<std::string> texts;
  texts.reserve(64);
  unsigned n = 0;
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    uint64_t w[7] = {};
    for (uint16_t i = 0; i < row.nops; ++i) {
      const tracedump::op &o = row.ops[i];
      switch (o.k->kind) {
        case tracedump::key_kind::error: w[o.word] = (n + i) % 2 ? EINVAL : ENOENT; break;
        case tracedump::key_kind::table: w[o.word] = (n + i) % (o.k->count + 2); break;  // past the end too
        case tracedump::key_kind::ipv4: w[o.word] = 0x0a000000u + n; break;
        case tracedump::key_kind::text:
          texts.push_back("GigabitEthernet0/0/0/" + std::to_string(n));
          w[o.word] = reinterpret_cast<uintptr_t>(texts.back().c_str());
          break;
        default: w[o.word] = (uint64_t{n} << 33) | (n * 7919u + i); break;
      }
    }
    _lstrace(h, row.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    char line[1024];
    ASSERT_GT(l2->reference(row.id, w, line, sizeof line), 0);
    want.insert(line);
    ++n;
  }
  ltrace_close(h);
  ASSERT_GE(n, 336u);
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-0", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(want, lines_of(run.out));
  EXPECT_EQ(std::string::npos, run.out.find(": id 0x")) << "a raw line";
}

// ---- Buffers the L2 libraries wrote themselves, shown by the program ----

// Every line decoded: nothing printed raw, nothing said.
bool all_decoded(const lctest::ProgramRun &run) {
  if (run.status != 0 || !run.err.empty() || run.out.find(": id 0x") != std::string::npos) {
    std::fprintf(stderr, "status %d\nout:\n%serr:\n%s", run.status, run.out.c_str(), run.err.c_str());
    return false;
  }
  return true;
}

// The bridging service's trace init failing on its last buffer: its errors buffer takes the code.
LC_CHILD(l2td_vpls_trace_init_fails) {
  std::string why;
  CHILD_CHECK(hostos::l2fib::driver_load(L2FIB_LIB_DIR, &why) == 0);
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("dnx-l2fib/vpls/critical"), CERR_POSIX_EROFS, 0,
                         HOSTOS_CTL_UNTIL_CLEARED);
  CHILD_CHECK(hostos::l2fib::driver_init(L2FIB_SVC_VPLS) == CERR_POSIX_EROFS);
  hostos::l2fib::driver_stop();
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-3", "-R", "-E", "-T"});
  CHILD_CHECK(all_decoded(run));
  CHILD_CHECK(run.out == "TP610,vpls_ltrace_init,dnx_l2fib_ltrace_init failed,rc,Read-only file system\n");
  return 0;
}

// The engine's MAC refresh of a bridge without its NPU handle, then with it, then refused by the store.
LC_CHILD(l2td_engine_mac_refresh) {
  std::string why;
  hostos::l2fib::init_results inits;
  CHILD_CHECK(hostos::l2fib::driver_start(L2FIB_LIB_DIR, &inits, &why) == 0);
  auto refresh = reinterpret_cast<uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, uint8_t)>(
      hostos::l2fib::driver_symbol("dnx_l2fib_hw_vpls_config_mac_refresh"));
  CHILD_CHECK(refresh != nullptr);
  l2fib::dnx_l2fib_brg_ctx_type bridge{};
  bridge.bridge_id = 77;
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  const uint32_t table = hostos_npuobj_ctl_table_id("l2bridge"), key = 5;
  const uint8_t off = 0;
  CHILD_CHECK(hostos_npuobj_ctl_put(table, &key, sizeof key, "refresh", 0, &off, sizeof off) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_set_handle(table, &key, sizeof key, 0x9001) == 0);
  bridge.npu_bridge = reinterpret_cast<void *>(uintptr_t{0x9001});
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, CERR_POSIX_EBUSY, 0, 1);
  CHILD_CHECK(refresh(&bridge, 0) == CERR_POSIX_EBUSY);
  hostos::l2fib::driver_stop();
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-0", "-R", "-E", "-T"});
  CHILD_CHECK(all_decoded(run));
  const std::multiset<std::string> lines = lines_of(run.out);
  CHILD_CHECK(lines.count("TP749,hw_vpls_config_mac_refresh,error,null dpa bridge handle,bridge_id,77\n") == 1);
  CHILD_CHECK(lines.count("TP750,hw_vpls_config_mac_refresh,dpa_l2bridge_update failed,bridge_id,77,"
                         "rc,Device or resource busy\n") == 1);
  size_t done = 0;
  for (const std::string &l : lines)
    done += l.rfind("TP751,hw_vpls_config_mac_refresh,mac refresh,bridge_id,77,trans_id,", 0) == 0;
  CHILD_CHECK(done == 2);
  return 0;
}

TEST_F(L2TraceDump, BuffersTheLibrariesWroteShowDecoded) {
  EXPECT_EQ(0, lctest::run_child("l2td_vpls_trace_init_fails"));
  EXPECT_EQ(0, lctest::run_child("l2td_engine_mac_refresh"));
}

// ---- The callback and the rules ----

ltrace_show_record record(uint64_t id, std::initializer_list<uint64_t> words) { return tdrec::handed(id, words); }

// The line printed, or "-1" when the callback refused the record (the buffer then untouched).
std::string decoded(const ltrace_show_record &r, int size = 512) {
  std::vector<char> out(static_cast<size_t>(size) + 1, '#');
  const int rc = l2fib_trace_decode_callback(&r, nullptr, out.data(), size);
  if (rc == -1) return out[0] == '#' ? "-1" : "-1 but written";
  if (rc != 0) return "result " + std::to_string(rc);
  return std::string(out.data());
}

TEST(L2TraceRules, DecoderAcceptsOnlyTheWholeIdOfARow) {
  const uint64_t tp6 = l2fib_trace_id::make(6, 6, 0);
  EXPECT_EQ(tp::atom_get_ac_ctx_not_ac, tp6);
  struct {
    const char *what;
    uint64_t id;
    bool decodes;
  } const cases[] = {
      {"TP6 with six words", tp6, true},
      {"TP6 with five words", l2fib_trace_id::make(6, 5, 0), false},
      {"TP6 with seven words", l2fib_trace_id::make(6, 7, 0), false},
      {"TP6 with a mask", l2fib_trace_id::make(6, 6, 1), false},
      {"TP6 with a mask past its words", l2fib_trace_id::make(6, 6, 0x80), false},
      {"TP 0", l2fib_trace_id::make(0, 0, 0), false},
      {"TP 1139", l2fib_trace_id::make(1139, 2, 0), false},
      {"an older module << 16 | point id", (uint64_t{3} << 32) | (18u << 16) | 1u, false},
      {"a writer-only point", tp::engine_cem_cb_not_code, false},
      {"a snooping point without its text yet", tp::snoop_debug_init_no_evm, false},
      {"TP192 with its string", l2fib_trace_id::make(192, 7, 1), true},
      {"TP192 without its string", l2fib_trace_id::make(192, 7, 0), false},
  };
  for (const auto &c : cases) {
    // Word 0 holds a text, as the library promises for a marked word (read only by TP192).
    const ltrace_show_record r = record(c.id, {reinterpret_cast<uintptr_t>("x"), 1, 3, 4, 5, 6, 7});
    const std::string line = decoded(r);
    if (c.decodes)
      EXPECT_EQ(0, line.rfind("TP", 0)) << c.what << ": " << line;
    else
      EXPECT_EQ("-1", line) << c.what;
  }
  // Each decoder keeps to its own range.
  const ltrace_show_record r6 = record(tp6, {2, 1, 3, 4, 5, 6});
  char out[256];
  EXPECT_EQ(-1, l2fib_trace_decode_snoop_tp(&r6, out, sizeof out));
  EXPECT_EQ(0, l2fib_trace_decode_tp(&r6, out, sizeof out));
}

TEST(L2TraceRules, WordsAndNamesAsTheRulesSay) {
  const uint64_t tp6 = tp::atom_get_ac_ctx_not_ac, tp2 = tp::atom_ltrace_init_failed;
  const std::string tp6_tail = ",0x1,rc,1,Operation not permitted,trans_id,1\n";
  struct {
    const char *what;
    ltrace_show_record rec;
    std::string line;
  } const cases[] = {
      {"object 0x100000002 is AC", record(tp6, {0x100000002ull, 0, 1, 1, 1, 1}),
       "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype AC,action,CREATE" + tp6_tail},
      {"object 43, action 18", record(tp6, {43, 18, 1, 1, 1, 1}),
       "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype NOTIF BATCH,action,BATCH CANCEL" + tp6_tail},
      {"object 44, action 19", record(tp6, {44, 19, 1, 1, 1, 1}),
       "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype UNKNOWN,action,UNKNOWN" + tp6_tail},
      {"object 0xFFFF, action 2^32 + 1", record(tp6, {0xffff, 0x100000001ull, 1, 1, 1, 1}),
       "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype UNKNOWN,action,MODIFY" + tp6_tail},
      {"%d of 0xFFFFFFFF, %zu of 2^32 + 5", record(tp6, {2, 0, 0, 0xffffffff, 0, 0x100000005ull}),
       "TP6,atom_get_ac_ctx,error,Seg1 not AC,objtype AC,action,CREATE,(nil),rc,-1,Success,trans_id,4294967301\n"},
      {"%d of 2^32 + 5", record(tp2, {0x100000005ull, 0x100000005ull}),
       "TP2,atom_ltrace_init,dnx_l2fib_ltrace_init failed,rc,5,Input/output error\n"},
      {"feature database 0x104", record(tp::vpls_brg_delete_feature_db_73, {0x104, 0x10}),
       "TP73,brg_delete_feature_db,common,Fatal. Feature database not found,ptr_address,0x0x10\n"},
      {"feature database 0x105", record(tp::vpls_brg_delete_feature_db_73, {0x105, 0x10}),
       "TP73,brg_delete_feature_db,common,Trace invalid,ptr_address,0x0x10\n"},
      {"service 4", record(tp::atom_platform_init_230, {4}), "TP230,platform_init,dlopen failed,service,invalid\n"},
      {"service 2^32 + 1", record(tp::atom_platform_init_230, {0x100000001ull}),
       "TP230,platform_init,dlopen failed,service,locsw\n"},
      {"bind/bundle 999", record(tp::atom_bundle_nhop_list_insert_167, {1, 999, 2, 3, 4, 4}),
       "TP167,bundle_nhop_list_insert,dnx_l2fib_bundle_nhop_list_find failed,bundle_ifh,0x1,unknown(999),ip_addr,0x2,"
       "tunnel,0x3,rc,4,Interrupted system call\n"},
      {"two addresses", record(tp::vpls_evpn_shg_handler_108, {0x0100007f, 0x0200000a, 2, 1, 2}),
       "TP108,evpn_shg_handler,PI peer_ip,127.0.0.1,PD peer_ip,10.0.0.2,action,DELETE,ifh,0x1,trans_id,2\n"},
      {"%Zx prints the whole word", record(tp::atom_fxs_ac_handler_141, {1, 0xabcdef0123ull, 2, 3, 0, 0}),
       "TP141,fxs_ac_handler,error,rcvd unsupport AC-segment,type,1 xid,0xabcdef0123,main-intf,0x2,sub-intf,0x3,"
       "rc,0,Success\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.line, decoded(c.rec)) << c.what;
}

TEST(L2TraceRules, NameTablesEachWithItsIndexRuleAndDefault) {
  namespace dec = l2fib::tp::decoder;
  struct {
    const tracedump::key &key;
    uint64_t word;
    const char *text;
  } const cases[] = {
      {dec::key_protection, 0, "None"},         {dec::key_protection, 1, "STP"},
      {dec::key_protection, 5, "AG-SFA"},       {dec::key_protection, 6, "None"},
      {dec::key_protection, 0x102, "ERP"},      {dec::key_protection, 0xff, "None"},
      {dec::key_bport_state, 0, "Uninitialized"}, {dec::key_bport_state, 4, "Deleted"},
      {dec::key_bport_state, 5, "Invalid"},     {dec::key_walk_cb, 6, "dnx_l2fib_vpls_bp_limit_cb"},
      {dec::key_walk_cb, 7, "unknown(7)"},      {dec::key_bind_bundle, 999, "unknown(999)"},
      {dec::key_bind_bundle, 1, "Bind Action - l2fib_get_seg1_by_seg2 failed during resync"},
      {dec::key_service, 3, "snoop"},           {dec::key_feature_db, 0x104, "Fatal. Feature database not found"},
      {dec::key_objtype, 43, "NOTIF BATCH"},    {dec::key_objtype, 41, "MSTI MAIN PORT MAC FLOOD END"},
      {dec::key_action, 7, "MAC FLUSH-FLOOD"},
  };
  for (const auto &c : cases) {
    char scratch[tracedump::kKeyScratch];
    EXPECT_STREQ(c.text, tracedump::key_text(c.key, c.word, scratch)) << c.word;
  }
  struct {
    std::span<const char *const> table;
    size_t size;
    const char *first;
    const char *last;
  } const tables[] = {
      {l2fib_obj_type_names, 45, "NONE", "UNKNOWN"},
      {l2fib_action_names, 20, "CREATE", "UNKNOWN"},
      {l2fib_service_names, 4, "atom", "snoop"},
      {l2fib_feature_db_errors, 5, "No memory available in shared memory", "Fatal. Feature database not found"},
      {l2fib_protection_names, 5, "STP", "AG-SFA"},
      {l2fib_bport_state_names, 5, "Uninitialized", "Deleted"},
      {l2fib_bind_bundle_msgs, 10, "Bind Action - This is not a remote bridge port",
       "Bundle - Nhop remove failed as remove from list failed"},
      {l2fib_walk_cb_names, 7, "dnx_l2fib_vpls_bp_flush_cb", "dnx_l2fib_vpls_bp_limit_cb"},
  };
  for (const auto &t : tables) {
    ASSERT_EQ(t.size, t.table.size()) << t.first;
    EXPECT_STREQ(t.first, t.table.front());
    EXPECT_STREQ(t.last, t.table.back());
  }  // The L2 libraries name objects and actions with tables of their own: the decoder's must say the same.
  ASSERT_EQ(std::size(l2fib::kObjTypeNames), l2fib_obj_type_names.size());
  for (size_t i = 0; i < l2fib_obj_type_names.size(); ++i)
    EXPECT_STREQ(l2fib::kObjTypeNames[i], l2fib_obj_type_names[i]) << i;
  ASSERT_EQ(std::size(l2fib::kActionNames), l2fib_action_names.size());
  for (size_t i = 0; i < l2fib_action_names.size(); ++i)
    EXPECT_STREQ(l2fib::kActionNames[i], l2fib_action_names[i]) << i;
}

TEST(L2TraceRules, SmallBuffersAreCutAndStillDecoded) {
  const ltrace_show_record r = record(tp::atom_ltrace_init_start, {});
  EXPECT_EQ("", decoded(r, 1));
  EXPECT_EQ("TP1,ato", decoded(r, 8));
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(0, l2fib_trace_decode_callback(&r, nullptr, out, 1));
  EXPECT_EQ('\0', out[0]);
  EXPECT_EQ('#', out[1]);
}

TEST(L2TraceRules, ModuleTable) {
  struct {
    uint32_t module;
    const char *prefix;
    char option;
  } const want[kL2fibTraceModules] = {
      {0, nullptr, 0},
      {1, "dnx-l2fib/common/", '0'},
      {2, "dnx-l2fib/nhop/", '5'},
      {3, "dnx-l2fib/atom/", '1'},
      {4, "dnx-l2fib/local-sw/", '2'},
      {5, "dnx-l2fib/vpls/", '3'},
      {6, "dnx-l2fib/l2mc-snoop/", '4'},
      {5, nullptr, 0},
      {5, nullptr, '6'},
      {9, "dnx-l2fib/l2tp/", '7'},
      {10, "dnx-l2fib/vpls_mac/", '8'},
      {9, nullptr, '9'},
  };
  for (size_t r = 0; r < kL2fibTraceModules; ++r) {
    const l2fib_trace_module &m = l2fib_trace_module_table[r];
    EXPECT_EQ(want[r].module, m.module) << r;
    EXPECT_EQ(want[r].module, m.prefix_row) << r;
    EXPECT_STREQ(want[r].prefix, m.prefix) << r;
    EXPECT_EQ(want[r].option, m.option) << r;
  }
}

// ---- The catalogue's contract rows, 1-336 ----

// The writing function of each point, by the ranges the decoder's texts carry.
struct fn_range {
  uint32_t low, high;
  const char *fn;
};
const fn_range kFunctions[] = {
    {1, 2, "atom_ltrace_init"}, {3, 5, "atom_debug_init"}, {6, 8, "atom_get_ac_ctx"}, {9, 10, "atom_get_pw_ctx"},
    {11, 36, "atom_ac_handler"}, {37, 55, "atom_pw_handler"}, {56, 56, "atom_init"},
    {57, 61, "atom_update_pw_ctx"}, {62, 63, "atom_set_ipiw_mac"}, {64, 64, "brg_features_db_entry_get"},
    {65, 65, "brg_init_feature_db"}, {66, 66, "brg_feature_create_block"}, {67, 68, "brg_feat_block_exists"},
    {69, 71, "brg_get_feature_block"}, {72, 72, "brg_delete_feature_entry"}, {73, 73, "brg_delete_feature_db"},
    {74, 75, "bridge_mainport_walk_children"}, {76, 78, "hal_mainport_lshl_refresh"},
    {79, 85, "evpn_mainport_handler"}, {86, 111, "evpn_shg_handler"}, {112, 112, "vc_label_hash"},
    {113, 113, "get_my_rack_number"}, {114, 117, "is_ac_locsw_capable"}, {118, 119, "fxs_ac_pw_bind"},
    {120, 123, "fxs_ac_pw_unbind"}, {124, 124, "fxs_locsw_ac_bind_handler"}, {125, 125, "ac_modify_ls_to_pw_handler"},
    {126, 126, "ac_modify_pw_to_ls_handler"}, {127, 127, "ac_modify_ls_to_ls_handler"},
    {128, 128, "fxs_locsw_ac_modify_handler"}, {129, 129, "fxs_locsw_ac_unbind_handler"},
    {130, 131, "fxs_pw_ac_unbind_hdlr"}, {132, 133, "fxs_pw_ac_bind_hdlr"}, {134, 135, "fxs_pw_ac_modify_hdlr"},
    {136, 154, "fxs_ac_handler"}, {155, 161, "fxs_pw_handler"}, {162, 162, "update_bdl_resync_list"},
    {163, 163, "db_resync_start"}, {164, 164, "db_resync_end"}, {165, 165, "imc_read_base_transport"},
    {166, 166, "bundle_nhop_list_create"}, {167, 170, "bundle_nhop_list_insert"},
    {171, 173, "bundle_nhop_list_remove_elem"}, {174, 176, "bundle_add"}, {177, 178, "bundle_remove"},
    {179, 179, "bundle_delete_hndl"}, {180, 183, "bundle_lag_tbl_update"}, {184, 185, "bundle_get"},
    {186, 186, "bundle_get_local_member_cnt"}, {187, 187, "bundle_get_np_ingress_mask"},
    {188, 191, "bundle_get_hash_member_info_include_active_mbrs"}, {192, 193, "bundle_build_resync_list"},
    {194, 194, "bundle_update_hndl"}, {195, 195, "im_cb"}, {196, 196, "imc_init"},
    {197, 197, "locsw_get_pi_ac_data"}, {198, 199, "locsw_get_pi_remote_ac_data"}, {200, 201, "locsw_ltrace_init"},
    {202, 204, "locsw_debug_init"}, {205, 206, "locsw_pfi_init"}, {207, 209, "locsw_get_remote_ac_ctx"},
    {210, 219, "locsw_ac_handler"}, {220, 225, "locsw_remote_ac_handler"}, {226, 226, "locsw_init"},
    {227, 227, "platform_update"}, {228, 229, "platform_xform_ntoh_pddata"}, {230, 234, "platform_init"},
    {235, 237, "get_service_type"}, {238, 240, "platform_ctl"}, {241, 245, "global_action_hdlr"},
    {246, 252, "platform_update"}, {253, 255, "il_nhop_walk_stats_log"}, {256, 258, "ip_nhop_walk_stats_log"},
    {259, 260, "dnx_l2fib_rec_nhop_bgp_encap_create"}, {261, 268, "nhop_update_all"},
    {269, 274, "get_rec_nhop_data"}, {275, 283, "nhop_get_l3fib_info"}, {284, 287, "nhop_bind_handler"},
    {288, 288, "nhop_handler"}, {289, 292, "nhop_modify_mh_handler"}, {293, 303, "update_nhop_ctx"},
    {304, 304, "nhop_notify_on_bind"}, {305, 321, "nhop_handler"}, {322, 327, "platform_showdata_get_detail"},
    {328, 330, "platform_showdata_get_private"}, {331, 332, "platform_showdata_get_inconsistent"},
    {333, 334, "platform_statsdata_get"}, {335, 336, "platform_statsdata_clear"},
};

std::set<uint32_t> points_using(const tracedump::key &k, uint32_t high) {
  std::set<uint32_t> out;
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    const uint32_t point = l2fib_trace_id::point(row.id);
    for (uint16_t i = 0; i < row.nops; ++i)
      if (row.ops[i].k == &k && point <= high) out.insert(point);
  }
  return out;
}

std::set<uint32_t> span_of(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::set<uint32_t> out;
  for (auto [lo, hi] : ranges)
    for (uint32_t p = lo; p <= hi; ++p) out.insert(p);
  return out;
}

TEST(L2TraceCatalogue, RowsOneToThreeHundredThirtySix) {
  namespace dec = l2fib::tp::decoder;
  std::map<uint32_t, const l2fib::tp::trace_point_info *> by_point;
  for (const auto &p : l2fib::tp::trace_points) {
    if (p.point < 1 || p.point > 336) continue;
    EXPECT_TRUE(by_point.emplace(p.point, &p).second) << "two rows for TP" << p.point;
  }
  ASSERT_EQ(336u, by_point.size());
  size_t totals[8] = {};
  for (const fn_range &f : kFunctions) {
    for (uint32_t n = f.low; n <= f.high; ++n) {
      const l2fib::tp::trace_point_info &p = *by_point.at(n);
      EXPECT_STREQ(f.fn, p.function) << "TP" << n;
      EXPECT_TRUE(p.decoder_row) << "TP" << n;
      const std::string start = "TP" + std::to_string(n) + "," + f.fn;
      EXPECT_EQ(0u, std::string(p.text).rfind(start, 0)) << p.text;
      EXPECT_NE(nullptr, dec::find(p.id)) << "TP" << n << " has no decoder row";
      EXPECT_EQ(n == 192 ? 1u : 0u, p.string_mask) << "TP" << n;
      ++totals[p.words];
    }
  }
  EXPECT_EQ(7u, by_point.at(192)->words);
  const size_t given[8] = {11, 13, 36, 44, 58, 56, 63, 55};
  std::string line;
  for (int k = 0; k < 8; ++k)
    line += std::to_string(k) + " words: " + std::to_string(totals[k]) + " (given " + std::to_string(given[k]) + ")  ";
  std::printf("TP1-TP336 rows by word count: %s\n", line.c_str());
  RecordProperty("word_count_totals", line);

  EXPECT_EQ(span_of({{230, 232}, {247, 251}, {323, 327}, {329, 330}, {332, 332}, {334, 334}, {336, 336}}),
            points_using(dec::key_service, 336));
  EXPECT_EQ(span_of({{64, 73}}), points_using(dec::key_feature_db, UINT32_MAX));
  EXPECT_EQ(span_of({{167, 169}, {171, 172}}), points_using(dec::key_bind_bundle, 336));
  EXPECT_EQ(span_of({{192, 192}}), points_using(dec::key_string, 336));
}

}  // namespace l2td
