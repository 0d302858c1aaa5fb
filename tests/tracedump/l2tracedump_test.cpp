// l2tracedump through its front door: buffers written by the L2 libraries' typed writer, the program run, its
// output compared with lines worked out by hand; the options as the show call receives them; the exit statuses;
// the decoder's rules and name tables; the L2 catalogue's contract rows, 1-1138, and every catalogue point shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
// The names must be the ones the program builds for -1 with -R, -E, -T and -C: errors, events,
// detail and critical of the atom module. With a name changed here, the records would still be
// written but the program run by the tests would not show them.
inline constexpr hostos::trace_rows::buffer kAtomBuffers[] = {
    {"dnx-l2fib/atom/errors", &g_err, 0, 0, 1024},
    {"dnx-l2fib/atom/events", &g_evt, 0, 0, 1024},
    {"dnx-l2fib/atom/detail", &g_det, 0, 0, 1024},
    {"dnx-l2fib/atom/critical", &g_crit, 0, 0, 1024},
};
using rows = hostos::trace_rows::writer<tp::trace_catalogue, kAtomBuffers>;

// Opens the four buffers for one scope and closes them at its end. The tests put it in an inner
// block together with the writes, so that the handles are closed before the program reads the same
// buffers. The per-buffer callback does nothing; a failed open shows through the result that is
// compared with 0.
struct opened {
  opened() { EXPECT_EQ(0, hostos::trace_rows::open(kAtomBuffers, [](size_t, int) {})); }
  ~opened() { hostos::trace_rows::close(kAtomBuffers); }
};

lctest::ProgramRun l2tracedump(const std::vector<std::string> &args) { return lctest::run_program(L2TRACEDUMP_PATH, args); }

// The lines a show printed; records of several buffers merge by time, so their order is not compared. A line
// that ends in a blank line (TP180, TP183) keeps it.
std::multiset<std::string> lines_of(const std::string &out) {
  // A multiset keeps repeated lines, so a record shown twice, or once too few, makes the
  // comparison fail. Newlines directly after a line's end stay with that line: "A\n\nB\n" gives
  // "A\n\n" and "B\n", not an empty line in between.
  std::multiset<std::string> got;
  for (size_t at = 0, nl; at < out.size(); at = nl + 1) {
    nl = out.find('\n', at);
    // A last line without a newline runs to the end of the output. Left at npos, the step at = nl
    // + 1 would wrap to 0 and the loop would start over without end.
    if (nl == std::string::npos) nl = out.size() - 1;
    while (nl + 1 < out.size() && out[nl + 1] == '\n') ++nl;
    got.insert(out.substr(at, nl + 1 - at));
  }
  return got;
}

// ---- The program ----

class L2TraceDump : public lctest::HostosTest {
 protected:
  // Failures armed through the control calls and the allocation counter are state of the whole
  // process. They are reset before each test, and the counter once more in TearDown, so that a
  // failure armed by one test cannot fire in the next.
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
    // The program's name goes in first because argv[0] is no option. The argv pointers lead into
    // the strings of args, so args must not change once they are collected. The closing null
    // pointer is not part of the count passed on.
    args.insert(args.begin(), "l2tracedump");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Standard error is captured around the one call, so the text handed back holds what the
    // start-up said and nothing from the test itself. The capture is ended also when the caller
    // does not ask for the text.
    testing::internal::CaptureStderr();
    const int status = l2fib_trace_show_main(static_cast<int>(args.size()), argv.data());
    const std::string said = testing::internal::GetCapturedStderr();
    if (err) *err = said;
    return status;
  }

  // The names and own letters of the last ltrace_show call.
  static std::vector<std::string> last_show_names(std::string *own = nullptr) {
    // Calls are numbered from zero, so the latest is the count minus one. Without a call, a marker
    // name is returned; it differs from the empty list that a call without names gives. The array
    // takes 40 names, more than the 32 that eight modules with four kinds can produce.
    const size_t calls = ltrace_ctl_show_count();
    if (calls == 0) return {"<no show call>"};
    const char *names[40] = {};
    const char *own_letters = nullptr;
    size_t n = 0;
    // The call fills the first n entries of names and points own_letters at the program's letters.
    // A null pointer there becomes the text "<null>", so that the comparison fails with a message
    // and does not read through null.
    EXPECT_EQ(0, ltrace_ctl_show_call(calls - 1, &own_letters, names, 40, &n));
    if (own) *own = own_letters ? own_letters : "<null>";
    return std::vector<std::string>(names, names + n);
  }
};

// The order matters, since the names are compared as a vector. Modules come in the order of the
// module table, not of their option digits: nhop, which is option 5, stands before atom, which is
// option 1. Options 6 and 9 add nothing, because they stand for modules that 3 and 7 already
// select.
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
  // The names follow the program's own order and not the command line's: -2 -0 lists common before
  // local-sw. A module without a kind, or a kind without a module, gives an empty list, and the
  // show call is made all the same. -V alone selects detail, and -3 with -6 names the vpls buffer
  // once.
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-i", "0/0/CPU0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    // The counter runs on through the cases of this test, so each case compares it with the value
    // just before. Exactly one show call per run is expected, also when the list is empty or holds
    // unknown letters.
    const uint64_t before = hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW);
    run_main(args);
    EXPECT_EQ(before + 1, hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_SHOW));
    std::string own;
    EXPECT_EQ(c.names, last_show_names(&own));
    // The program hands the library its own option letters on every run, whichever of them were
    // used.
    EXPECT_EQ("TCREUV0123456789", own);
  }
  // Guards the helper: eight modules with four kinds make 32 names, the number that the memory
  // failure cases count with.
  EXPECT_EQ(32u, every_name().size());
}

TEST_F(L2TraceDump, WithoutCommonOptionsOnlyOwnLettersAreRead) {
  // With the library's own options refused once, the program is left with its own letters. The
  // location given with -i then goes unread, which is why a command line that looks complete ends
  // with status 22.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_OPTIONS, HOSTOS_CTL_ANY, 0, 0, 1);
  std::string err;
  // -i is no letter of the program's: no location, and nothing was allocated for the option string.
  EXPECT_EQ(22, run_main({"-0", "-R", "-i", "0/0/CPU0"}, &err));
  EXPECT_EQ("Please specify linecard location.\n", err);
  // One allocation shows that the name for -0 -R was built while the joined option string was not.
  // With the library's options at hand, that string is the first allocation, as the next test's
  // cases rely on.
  EXPECT_EQ(1u, l2fib_trace_alloc_test.calls);  // the one name
  EXPECT_EQ(0u, ltrace_ctl_show_count());
}

// fail_at is the number of the allocation that fails, and 0 lets all succeed. With the common
// options, allocation 1 is the joined option string and the names follow: -0 -R -E -T makes three
// names, so the third is allocation 4, and the last of 32 is allocation 33. The case without a
// location ends with 12 and not 22, so the names are built before the location is checked.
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
    // Without this reset the show calls of earlier cases would add up, and the expected count of 0
    // or 1 would be wrong from the case after the first show.
    hostos_ltrace_ctl_reset();
    // The failure is armed afresh for each case, since the place of the failing allocation is
    // counted within one run.
    l2fib_trace_alloc_test = {c.fail_at, 0};
    std::string err;
    EXPECT_EQ(c.status, run_main(c.args, &err));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.shown ? 1u : 0u, ltrace_ctl_show_count());
  }
}

TEST_F(L2TraceDump, AShowFailureIsSaidAndExitsOne) {
  // Armed for one show call on any key. The code must come back in the message as the same
  // hexadecimal number, while the exit status is 1 whatever the code.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_SHOW, HOSTOS_CTL_ANY, 0x4b62b800, 0, 1);
  std::string err;
  EXPECT_EQ(1, run_main({"-i", "0/0/CPU0", "-0", "-R"}, &err));
  EXPECT_EQ("ltrace_show failed, 0x4b62b800\n", err);
}

TEST_F(L2TraceDump, EndToEndStatuses) {
  // From here on the built program is run, not its start-up function, so the exit status and both
  // output streams are those a user sees.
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
    // The two records land in different buffers: the start message in detail, the failure in
    // errors. That is why the copy of the detail buffer shows TP1 alone, while -R with -T shows
    // both lines.
    opened o;
    rows::write<tp::atom_ltrace_init_start>();
    rows::write<tp::atom_ltrace_init_failed>(-22, 22);
  }
  char path[512];
  ASSERT_EQ(0, ltrace_ctl_buffer_path("dnx-l2fib/atom/detail", path, sizeof path));
  // The copy has a name that no module option selects, so it can be reached through -f alone.
  // Status 0 without -i shows that a file needs no location.
  const std::string copy = root() + "/detail.copy";
  std::filesystem::copy_file(path, copy);
  const lctest::ProgramRun file = l2tracedump({"-f", copy});
  EXPECT_EQ(0, file.status) << file.err;
  EXPECT_EQ("TP1,atom_ltrace_init,pd ltrace init\n", file.out);
  // Two buffers are merged here, so the lines are compared without their order.
  const lctest::ProgramRun both = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-T"});
  EXPECT_EQ(0, both.status) << both.err;
  EXPECT_EQ(lines_of("TP1,atom_ltrace_init,pd ltrace init\n"
                     "TP2,atom_ltrace_init,dnx_l2fib_ltrace_init failed,rc,-22,Invalid argument\n"),
            lines_of(both.out));
}

// ---- The 31 given rows, written by the family's writer and shown by the program ----

TEST_F(L2TraceDump, GivenRowsShowAsWorkedOutByHand) {
  {
    // Each write below goes to the buffer its catalogue point belongs to. The program is therefore
    // asked for all four kinds further down; with one of them left out, some of the expected lines
    // would be missing.
    opened o;
    rows::write<tp::atom_ltrace_init_start>();
    rows::write<tp::atom_ltrace_init_failed>(22, 22);
    rows::write<tp::atom_get_ac_ctx_not_ac>(2, 1, 0x1000, 22, 22, 77);
    rows::write<tp::atom_ac_update>(3, 0x2a);
    // The low byte of the first word picks the database message: 0x104 gives entry 4, the last
    // one. The code in the third word is printed as text, and the number before it comes from the
    // second word, hence "rc,0x0,Cannot allocate memory".
    rows::write<tp::vpls_brg_features_db_entry_get_64>(0x104, 0, ENOMEM);
    // A null pointer prints as "(nil)" in the GNU C library, and the row's text has a 0x of its
    // own in front, so the line ends in "0x(nil)".
    rows::write<tp::vpls_brg_delete_feature_db_73>(0, 0);
    // Address words are read low byte first: 0x0100000a holds 0a, 00, 00, 01 and prints as
    // 10.0.0.1. The code is passed twice, because the number and its text each take a word of
    // their own.
    rows::write<tp::vpls_evpn_shg_handler_88>(2, 0xabc, 0x0100000a, 5, 2, 2);
    rows::write<tp::vpls_evpn_shg_handler_108>(0x0100007f, 0x0200000a, 0, 0x1234, 9);
    rows::write<tp::atom_vc_label_hash_112>(100, 0xff, 0x10, 0x20, 0x30);
    rows::write<tp::atom_get_my_rack_number_113>();
    // The second word has a bit above the low 32 and must print whole, as 0x100000001. The bundle
    // rows below take words of the same shape and print their low half.
    rows::write<tp::atom_fxs_ac_handler_141>(4, 0x100000001ull, 0x8000000, 0x8000001, 22, 22);
    // The second word is an index into the bundle messages. 7 is the failed find during an insert;
    // 9, in the next write, is the failed removal from the list.
    rows::write<tp::atom_bundle_nhop_list_insert_167>(0x3c0, 7, 0xa000001, 0x55, ENOMEM, ENOMEM);
    rows::write<tp::atom_bundle_nhop_list_remove_elem_171>(0x3c0, 9, 0xa000001, 0, ENOENT, ENOENT);
    rows::write<tp::atom_bundle_delete_hndl_179>(0x3c0);
    // 0x100000400 is cut to its low half and prints as 0x400, and 0xffffffff prints as -1. The
    // line ends in a blank and two newlines, which lines_of keeps together as one entry.
    rows::write<tp::atom_bundle_lag_tbl_update_180>(3, 0x100000400ull, 0x480, 0xffffffffu);
    rows::write<tp::atom_bundle_lag_tbl_update_181>(0x1000003c0ull);
    rows::write<tp::atom_bundle_lag_tbl_update_183>(8, 0x100000002ull);
    rows::write<tp::atom_bundle_get_local_member_cnt_186>(0x3c0, -1, 4);
    // The one row here with a text. The writer is given the string itself, and the program must
    // show its characters although the buffers have been closed since.
    rows::write<tp::atom_bundle_build_resync_list_192>("Bundle-Ether1", 2, 3, 0x3c0, 0x480, 1, 0x10000);
    rows::write<tp::atom_locsw_pfi_init_206>(ENOMEM, ENOMEM);
    rows::write<tp::atom_platform_init_230>(2);
    rows::write<tp::atom_platform_ctl_238>();
    rows::write<tp::atom_global_action_hdlr_241>(16);
    rows::write<tp::atom_platform_update_247>(13, 13, 2, 2, 3, 3);
    rows::write<tp::atom_rec_nhop_bgp_encap_create_260>(1, 0xa000001, 0xf1b0000000000001ull, 5, 22, 22);
    rows::write<tp::atom_nhop_update_all_263>(7, 0x0101a8c0, 2, 2, 11);
    // The bridge domain 0x100000064 prints as 100, its low half. The nexthop 0x0201a8c0 is read
    // low byte first and becomes 192.168.1.2.
    rows::write<tp::atom_nhop_update_all_266>(0x0201a8c0, 0x2a, 0x100000064ull, 2, 0xf000, 12);
    rows::write<tp::atom_get_rec_nhop_data_270>(0x0301a8c0, 9, 8, 13);
    // Two codes with two words each: the walk's result 2 prints as "2,No such file or directory"
    // and the row's own 22 as "22,Invalid argument". Swapped pairs would show at once, because the
    // two codes differ.
    rows::write<tp::atom_nhop_notify_on_bind_304>(16001, 2, 2, 22, 22, 14);
    // The object type is a plain number in this row, 2 and not AC, and the code appears as text
    // alone. The next write gives service 4, one past the four names, which must print as
    // "invalid".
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

// ---- Bridging rows of the flood list, BVI FECs and storm control: what the library writes, as shown ----

TEST_F(L2TraceDump, BridgingBuildingBlockRowsShowTheWordsTheLibraryWrites) {
  {
    opened o;
    // The number and the text of the code come from different words and need not agree: 0x4b600200
    // is printed in hexadecimal as it stands, while ENOENT in the last word supplies the text.
    // Reason 3 selects the message about get ac_ctx.
    rows::write<tp::vpls_ctxp_to_ac_ctx_no_seg1>(3, 13, 0x6002, 3, 0x4b600200, ENOENT);
    rows::write<tp::vpls_bvi_fec_ipv4_done>(0x3000, 55);
    // The six words must appear in the raw line in this order and in hexadecimal. The id shown
    // there, 0x00000006000004da, is point 1242 in the low bits with the count 6 from bit 32 and no
    // text mask.
    rows::write<tp::vpls_mcast_update_ac>(4, 0x7001, 0, 0x7010, 12, 0);
    // 4 is an index into the names of the walk callbacks and prints as
    // dnx_l2fib_vpls_upd_bp_walker; the second word is the plain number after invalid_arg.
    rows::write<tp::vpls_bp_sc_walker_no_bridge>(4, 0);
    rows::write<tp::vpls_sc_bridge_done>(13, 2, 41);
    rows::write<tp::vpls_l2mc_xid_null_arg>(1, 0, 0x7030, ENOENT, ENOENT, 0, 71);
  }
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-1", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  // The flood-list write (1242) is a writer-only point: it carries what no decoder row describes and shows raw.
  const std::multiset<std::string> want = {
      "TP660,ctxp_to_ac_ctx,l2fib_get_seg1_by_seg2 failed,action,BIND,object,BRIDGE PORT,xid,0x6002,reason,Bind "
      "Action - l2fib_get_seg1_by_seg2 failed during get ac_ctx,rc,0x4b600200,No such file or directory\n",
      "TP414,vpls_bport_af_fec_ipv4,done,handle,0x3000,trans_id,55\n",
      "TP497,vpls_bp_sc_walker,error,null pd_datap,dnx_l2fib_vpls_upd_bp_walker,invalid_arg,0\n",
      "TP502,storm_control_bridge_action done,bd_id,13,action,DELETE,trans_id,41\n",
      "TP629,vpls_update_l2mc_xid,error,null pd context,prev_action,MODIFY,pw_xid,0x0,xid,0x7030,rc,2,No such file "
      "or directory,dpa_trans_id,0,trans_id,71\n",
      "dnx-l2fib/atom/events: id 0x00000006000004da 0x4 0x7001 0x0 0x7010 0xc 0x0\n",
  };
  EXPECT_EQ(want, lines_of(run.out));
}

// ---- Cross-connect rows: the words the library writes, in the decoder's words ----

TEST_F(L2TraceDump, CrossConnectRowsShowTheWordsTheLibraryWrites) {
  {
    opened o;
    rows::write<tp::atom_debug_init_no_evm>(22, 22);
    // The words 3, 2 and 23 go through three different name tables and come out as ATOM, DELETE
    // and SPAN. The code follows twice, once for its number and once for its text.
    rows::write<tp::atom_get_ac_ctx_no_pd>(3, 2, 23, ENOMEM, ENOMEM);
    rows::write<tp::atom_ac_pi_failed>(0, 19, ENOENT, ENOENT);
    // Here the segment type 26 is printed as a number, unlike the write for TP7 above, whose
    // segment type is shown by name.
    rows::write<tp::atom_ac_seg_type>(26, 0x1f4, 0x8000000, 0x8000001, 22, 22);
    // The label order differs between this row and the next: this one takes the disposition label
    // 16001 before the imposition label 16002, the pseudowire row takes them the other way round.
    // Both lines must show the same value for the same label.
    rows::write<tp::atom_ac_bind_pw>(0x1f4, 16001, 16002, 4, 2, 0x1000);
    rows::write<tp::atom_pw_bind>(0x2a, 16002, 16001, 0, 0x7f00, 9, 8);
    rows::write<tp::atom_init_no_common_ctx>(22, 22);
    rows::write<tp::atom_update_pw_ctx_lb>(0x2a, 1, 1, 0);
    rows::write<tp::atom_update_pw_ctx_parent>(0x2a, 2, 0, ENOENT, ENOENT);
    // The MAC address travels as three words of 16 bits. Each group is padded to four digits, so
    // 0x0011 prints as 0011 and the whole address as 0011.2233.4455.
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
  // The family is looked up by name, so its place in the list does not matter. Its reference
  // decoder supplies the expected lines; taking them from the engine would compare the engine with
  // itself.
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
  // Reserved for every row, so that no text moves while the records point at it.
  std::vector<std::string> texts;
  // A row has at most seven words, so seven texts per row is an upper bound.
  texts.reserve(std::size(l2fib::tp::decoder::rows) * 7);
  unsigned n = 0;
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    // Words that the row's text does not use stay zero. All seven are handed to the trace call
    // below, and the id says how many of them count.
    uint64_t w[7] = {};
    for (uint16_t i = 0; i < row.nops; ++i) {
      const tracedump::op &o = row.ops[i];
      // Each word gets a value that suits the way the row prints it. The row number n and the
      // position i go into most of them, so that neighbouring rows and words differ and a swapped
      // word changes the line.
      switch (o.k->kind) {
        case tracedump::key_kind::error: w[o.word] = (n + i) % 2 ? EINVAL : ENOENT; break;
        // The remainder runs from 0 to count + 1, which gives two values past the table's end. For
        // a table of four names, 4 and 5 occur and must print the default.
        case tracedump::key_kind::table: w[o.word] = (n + i) % (o.k->count + 2); break;  // past the end too
        case tracedump::key_kind::ipv4: w[o.word] = 0x0a000000u + n; break;
        case tracedump::key_kind::text:
          texts.push_back("GigabitEthernet0/0/0/" + std::to_string(n));
          w[o.word] = reinterpret_cast<uintptr_t>(texts.back().c_str());
          break;
        // The row number is placed from bit 33 up, and the low 32 bits hold a number of their own.
        // For n = 1 and i = 0 the word is 0x200001eef: a 32-bit conversion prints 7919 in decimal,
        // a whole-word one 8589942511.
        default: w[o.word] = (uint64_t{n} << 33) | (n * 7919u + i); break;
      }
    }
    _lstrace(h, row.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    char line[1024];
    // The expected line is made from the same words that were just written. A result of zero or
    // less stops the test, since nothing could then be matched with the program's output.
    ASSERT_GT(l2->reference(row.id, w, line, sizeof line), 0);
    want.insert(line);
    ++n;
  }
  ltrace_close(h);
  // Keeps the test from passing on a table that has lost its rows; the first 336 points alone give
  // this many.
  ASSERT_GE(n, 336u);
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-0", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(want, lines_of(run.out));
  // A record without a decoder row is printed with ": id 0x" in its line, so the absence of that
  // text shows that each row was found by the id the library stored.
  EXPECT_EQ(std::string::npos, run.out.find(": id 0x")) << "a raw line";
}

// ---- Buffers the L2 libraries wrote themselves, shown by the program ----

// Every line decoded: nothing printed raw, nothing said.
bool all_decoded(const lctest::ProgramRun &run) {
  // The children can check no more than a condition, so the program's status and both outputs are
  // printed here when something is wrong. Any output on standard error counts as a failure, even
  // with status 0.
  if (run.status != 0 || !run.err.empty() || run.out.find(": id 0x") != std::string::npos) {
    std::fprintf(stderr, "status %d\nout:\n%serr:\n%s", run.status, run.out.c_str(), run.err.c_str());
    return false;
  }
  return true;
}

// The bridging service's trace init failing on its last buffer: its errors buffer takes the code.
LC_CHILD(l2td_vpls_trace_init_fails) {
  std::string why;
  // The library is loaded without starting the services, so that the failure can be armed between
  // loading and the init call of the one service under test.
  CHILD_CHECK(hostos::l2fib::driver_load(L2FIB_LIB_DIR, &why) == 0);
  // Armed by the buffer's name and kept until cleared, so that the other three buffers of the
  // module open as usual while each attempt at the critical one is refused.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("dnx-l2fib/vpls/critical"), CERR_POSIX_EROFS, 0,
                         HOSTOS_CTL_UNTIL_CLEARED);
  CHILD_CHECK(hostos::l2fib::driver_init(L2FIB_SVC_VPLS) == CERR_POSIX_EROFS);
  // The driver is stopped before the buffers are read by the program, as in the next child.
  hostos::l2fib::driver_stop();
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-3", "-R", "-E", "-T"});
  CHILD_CHECK(all_decoded(run));
  // The whole output is compared, so the failure must leave this one line and no other in the
  // three buffers. -C is left out of the command because the critical buffer is the one that was
  // refused.
  CHILD_CHECK(run.out == "TP610,vpls_ltrace_init,dnx_l2fib_ltrace_init failed,rc,Read-only file system\n");
  return 0;
}

// The engine's MAC refresh of a bridge without its NPU handle, then with it, then refused by the store.
LC_CHILD(l2td_engine_mac_refresh) {
  std::string why;
  hostos::l2fib::init_results inits;
  CHILD_CHECK(hostos::l2fib::driver_start(L2FIB_LIB_DIR, &inits, &why) == 0);
  // The function is fetched from the loaded library by name, so the compiler cannot check this
  // signature. It must be kept the same as the function's own parameters and result.
  auto refresh = reinterpret_cast<uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, uint8_t)>(
      hostos::l2fib::driver_symbol("dnx_l2fib_hw_vpls_config_mac_refresh"));
  CHILD_CHECK(refresh != nullptr);
  // Starting from zeroes, the context has an id but no NPU handle. The first refresh must return 0
  // in that state and leave the line about the null handle.
  l2fib::dnx_l2fib_brg_ctx_type bridge{};
  bridge.bridge_id = 77;
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  // The store is prepared by hand: a bridge entry under key 5 with its refresh attribute at 0,
  // then the handle 0x9001 tied to that key. The context gets the same number, because the handle
  // alone tells the store which entry to update.
  const uint32_t table = hostos_npuobj_ctl_table_id("l2bridge"), key = 5;
  const uint8_t off = 0;
  CHILD_CHECK(hostos_npuobj_ctl_put(table, &key, sizeof key, "refresh", 0, &off, sizeof off) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_set_handle(table, &key, sizeof key, 0x9001) == 0);
  bridge.npu_bridge = reinterpret_cast<void *>(uintptr_t{0x9001});
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  // One update of the bridge table is refused, on any key. The next refresh must return that code,
  // and the line it leaves must name it as "Device or resource busy".
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, CERR_POSIX_EBUSY, 0, 1);
  CHILD_CHECK(refresh(&bridge, 0) == CERR_POSIX_EBUSY);
  hostos::l2fib::driver_stop();
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-0", "-R", "-E", "-T"});
  CHILD_CHECK(all_decoded(run));
  const std::multiset<std::string> lines = lines_of(run.out);
  // Counting with == 1 also rejects a line that was written twice.
  CHILD_CHECK(lines.count("TP749,hw_vpls_config_mac_refresh,error,null dpa bridge handle,bridge_id,77,\n") == 1);
  CHILD_CHECK(lines.count("TP750,hw_vpls_config_mac_refresh,dpa_l2bridge_update failed,bridge_id,77,"
                         "rc,Device or resource busy\n") == 1);
  size_t done = 0;
  // The transaction id is not fixed by the test, so these lines are compared up to it. Three
  // refresh calls must leave two of them.
  for (const std::string &l : lines)
    done += l.rfind("TP751,hw_vpls_config_mac_refresh,mac refresh,bridge_id,77,trans_id,", 0) == 0;
  CHILD_CHECK(done == 2);
  return 0;
}

TEST_F(L2TraceDump, BuffersTheLibrariesWroteShowDecoded) {
  // Each scenario runs as a child of its own, so that the libraries it loads and the failures it
  // arms stay out of this process. 0 means that every check in the child held.
  EXPECT_EQ(0, lctest::run_child("l2td_vpls_trace_init_fails"));
  EXPECT_EQ(0, lctest::run_child("l2td_engine_mac_refresh"));
}

// ---- The callback and the rules ----

ltrace_show_record record(uint64_t id, std::initializer_list<uint64_t> words) { return tdrec::handed(id, words); }

// The line printed, or "-1" when the callback refused the record (the buffer then untouched).
std::string decoded(const ltrace_show_record &r, int size = 512) {
  // The buffer starts out filled with '#', and one byte more than the size is allocated. The size
  // must be at least 1, since the NUL written by the decoder is what ends the returned string.
  std::vector<char> out(static_cast<size_t>(size) + 1, '#');
  const int rc = l2fib_trace_decode_callback(&r, nullptr, out.data(), size);
  // A refusal is judged by the first byte: a '#' still there gives "-1", anything else "-1 but
  // written". The second text matches no expected line, so a refusal that touched the buffer fails
  // the test.
  if (rc == -1) return out[0] == '#' ? "-1" : "-1 but written";
  if (rc != 0) return "result " + std::to_string(rc);
  return std::string(out.data());
}

TEST(L2TraceRules, DecoderAcceptsOnlyTheWholeIdOfARow) {
  // Point 6, six words, no text mask. The comparison with the catalogue's constant shows that make
  // builds the same id the writers use, which the other cases build on.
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
      {"a snooping point the writers know alone", tp::snoop_trace_setup_failed, false},
      {"TP192 with its string", l2fib_trace_id::make(192, 7, 1), true},
      {"TP192 without its string", l2fib_trace_id::make(192, 7, 0), false},
  };
  for (const auto &c : cases) {
    // Word 0 holds a text, as the library promises for a marked word (read only by TP192).
    const ltrace_show_record r = record(c.id, {reinterpret_cast<uintptr_t>("x"), 1, 3, 4, 5, 6, 7});
    // For the refused ids the words are still valid to read, so a wrong acceptance shows as a
    // wrong line and not as a crash.
    const std::string line = decoded(r);
    if (c.decodes)
      EXPECT_EQ(0, line.rfind("TP", 0)) << c.what << ": " << line;
    else
      EXPECT_EQ("-1", line) << c.what;
  }
  // Each decoder keeps to its own range.
  const ltrace_show_record r6 = record(tp6, {2, 1, 3, 4, 5, 6});
  // TP6 lies outside the snooping decoder's range, so that decoder must refuse it while the
  // general one prints it. The words are numbers, as TP6 has no texts.
  char out[256];
  EXPECT_EQ(-1, l2fib_trace_decode_snoop_tp(&r6, out, sizeof out));
  EXPECT_EQ(0, l2fib_trace_decode_tp(&r6, out, sizeof out));
}

TEST(L2TraceRules, WordsAndNamesAsTheRulesSay) {
  const uint64_t tp6 = tp::atom_get_ac_ctx_not_ac, tp2 = tp::atom_ltrace_init_failed;
  // The end shared by the cases whose last four words are all 1: the pointer as 0x1, the code 1 as
  // number and text, and the transaction id 1.
  const std::string tp6_tail = ",0x1,rc,1,Operation not permitted,trans_id,1\n";
  // Names are picked by the low half of the word, so object 0x100000002 is AC and action
  // 0x100000001 is MODIFY. The last real names are object 43 and action 18; one more gives
  // UNKNOWN. Number and text of a code are separate words: 0xffffffff with 0 prints "-1,Success".
  // A transaction id of 2^32 + 5 prints whole, as 4294967301.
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
  // The tables differ in how a word becomes an index. Protection uses the low byte and counts from
  // 1: 0 is None, 1 is STP, 0x102 is ERP, 6 is past the end and None again. The feature database
  // uses the low byte from 0, so 0x104 is the fifth message. The walk callbacks and bind messages
  // answer a word past the end with its number, as in "unknown(7)".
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
    // Texts such as "unknown(999)" are made on the spot and need memory of the caller's; the
    // buffer must live until the text has been compared.
    char scratch[tracedump::kKeyScratch];
    EXPECT_STREQ(c.text, tracedump::key_text(c.key, c.word, scratch)) << c.word;
  }
  // Size, first and last entry together catch a name added, dropped or moved at either end.
  // UNKNOWN is itself the last entry of the object and action tables, so their 45 and 20 entries
  // hold 44 and 19 real names.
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
    // The size is asserted first, because front and back may not be called on an empty table.
    ASSERT_EQ(t.size, t.table.size()) << t.first;
    EXPECT_STREQ(t.first, t.table.front());
    EXPECT_STREQ(t.last, t.table.back());
  }  // The L2 libraries name objects and actions with tables of their own: the decoder's must say the same.
  // Equal sizes are required before the loop, since its index runs over one table and reads both.
  // A name that differed would make the same object or action appear under two names.
  ASSERT_EQ(std::size(l2fib::kObjTypeNames), l2fib_obj_type_names.size());
  for (size_t i = 0; i < l2fib_obj_type_names.size(); ++i)
    EXPECT_STREQ(l2fib::kObjTypeNames[i], l2fib_obj_type_names[i]) << i;
  ASSERT_EQ(std::size(l2fib::kActionNames), l2fib_action_names.size());
  for (size_t i = 0; i < l2fib_action_names.size(); ++i)
    EXPECT_STREQ(l2fib::kActionNames[i], l2fib_action_names[i]) << i;
}

// Size 1 leaves room for the NUL alone and size 8 for seven characters, "TP1,ato". The callback
// still returns 0, so a short buffer is no refusal.
TEST(L2TraceRules, SmallBuffersAreCutAndStillDecoded) {
  const ltrace_show_record r = record(tp::atom_ltrace_init_start, {});
  EXPECT_EQ("", decoded(r, 1));
  EXPECT_EQ("TP1,ato", decoded(r, 8));
  // The helper's returned string hides the bytes after the NUL, so this call uses its own array.
  // With size 1, byte 0 becomes the NUL and byte 1 must keep its mark.
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(0, l2fib_trace_decode_callback(&r, nullptr, out, 1));
  EXPECT_EQ('\0', out[0]);
  EXPECT_EQ('#', out[1]);
}

TEST(L2TraceRules, ModuleTable) {
  struct {
    uint32_t module;
    const char *prefix;
    // Several rows may lead to one module, and the prefix stands on the row with that module's
    // number. Option 6 is on row 8 with module 5, so its buffers take the prefix of row 5,
    // dnx-l2fib/vpls/, the same as option 3. Option 9 leads to row 9 and dnx-l2fib/l2tp/ in the
    // same way, like option 7.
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
    // In every row the prefix row equals the module number, also for the rows whose own prefix is
    // null.
    EXPECT_EQ(want[r].module, m.prefix_row) << r;
    EXPECT_STREQ(want[r].prefix, m.prefix) << r;
    EXPECT_EQ(want[r].option, m.option) << r;
  }
}

// ---- The catalogue's contract rows, 1-336 ----

// The writing function of each point, by the ranges the decoder's texts carry.
struct fn_range {
  // Both ends are included. A null fn marks points whose text has no function name to compare.
  uint32_t low, high;
  const char *fn;
};
// The ranges must join without a gap: the test walks them point by point, and a point left out
// would go unchecked without a failure. The same name may come back in a later range, as
// nhop_handler does at 288 and from 305 to 321.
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

// Keys are compared by address, so a row counts when it uses this very key object; a second key
// with the same names would not be found. high is included, and UINT32_MAX searches the whole
// table.
std::set<uint32_t> points_using(const tracedump::key &k, uint32_t high) {
  std::set<uint32_t> out;
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    const uint32_t point = l2fib_trace_id::point(row.id);
    for (uint16_t i = 0; i < row.nops; ++i)
      if (row.ops[i].k == &k && point <= high) out.insert(point);
  }
  return out;
}

// Both ends of a pair are included, so a single point is written as {192, 192}.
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
    // The points above 336 are left to the tests further down. The emplace below reports false
    // when the point is already in the map, which is how a second row for a point is found.
    if (p.point < 1 || p.point > 336) continue;
    EXPECT_TRUE(by_point.emplace(p.point, &p).second) << "two rows for TP" << p.point;
  }
  // Must hold before the loop, because at() throws for a point that is not there.
  ASSERT_EQ(336u, by_point.size());
  size_t totals[8] = {};
  for (const fn_range &f : kFunctions) {
    for (uint32_t n = f.low; n <= f.high; ++n) {
      const l2fib::tp::trace_point_info &p = *by_point.at(n);
      EXPECT_STREQ(f.fn, p.function) << "TP" << n;
      EXPECT_TRUE(p.decoder_row) << "TP" << n;
      // The text must open with the point's own number and the function's name. A text moved to
      // another row is caught even where both rows have the same words.
      const std::string start = "TP" + std::to_string(n) + "," + f.fn;
      EXPECT_EQ(0u, std::string(p.text).rfind(start, 0)) << p.text;
      EXPECT_NE(nullptr, dec::find(p.id)) << "TP" << n << " has no decoder row";
      // TP192 is the single row of this range with a text, in word 0. A mask on another row would
      // make the decoder treat a number as an address.
      EXPECT_EQ(n == 192 ? 1u : 0u, p.string_mask) << "TP" << n;
      ++totals[p.words];
    }
  }
  EXPECT_EQ(7u, by_point.at(192)->words);
  // The expected number of rows by word count, from none to seven, which adds up to 336. These
  // figures are printed beside the counted ones and recorded as a property; a difference does not
  // fail the test.
  const size_t given[8] = {11, 13, 36, 44, 58, 56, 63, 55};
  std::string line;
  for (int k = 0; k < 8; ++k)
    line += std::to_string(k) + " words: " + std::to_string(totals[k]) + " (given " + std::to_string(given[k]) + ")  ";
  std::printf("TP1-TP336 rows by word count: %s\n", line.c_str());
  RecordProperty("word_count_totals", line);

  // Where a word stands for a service must match this list in both directions: a name missing from
  // a row and a name on a row outside the list both fail. The feature database key is searched
  // without an upper limit, so it must not turn up above TP73 either.
  EXPECT_EQ(span_of({{230, 232}, {247, 251}, {323, 327}, {329, 330}, {332, 332}, {334, 334}, {336, 336}}),
            points_using(dec::key_service, 336));
  EXPECT_EQ(span_of({{64, 73}}), points_using(dec::key_feature_db, UINT32_MAX));
  EXPECT_EQ(span_of({{167, 169}, {171, 172}}), points_using(dec::key_bind_bundle, 336));
  EXPECT_EQ(span_of({{192, 192}}), points_using(dec::key_string, 336));
}


// ---- The rows TP337-TP1138 ----

// A record's word holding a text, as the library hands it to the decoder.
uint64_t text_word(const char *s) { return reinterpret_cast<uintptr_t>(s); }

TEST(L2TraceRows, TellingRowsPrintAsWorkedOutByHand) {
  // These strings are literals, so their addresses stay valid for the whole test.
  const uint64_t src = text_word("10.1.1.1"), grp = text_word("232.1.1.1");
  struct {
    uint32_t point, words;
    uint64_t mask;
    // Bit k of the mask marks word k as a text: mask 0x10 in TP355 is word 4, mask 6 in TP1025 is
    // words 1 and 2, mask 48 in TP1098 is words 4 and 5. The words at those places must be
    // addresses, the others plain numbers.
    std::initializer_list<uint64_t> w;
    // The lines follow each row's text as it stands, including names that run into the next word
    // and a doubled newline. The same kind of word can print differently from row to row: an
    // interface is 0x3c0 in TP337 and 3c0 in TP405, and the interface 0x300 in TP930 is the
    // decimal 768.
    const char *line;
  } const cases[] = {
      {337, 7, 0, {5, 13, 2, 0x1000, 22, 22, 9},
       "TP337,vpls_ac_update_bundle_lb,l2fib_access_field failed,field,5,object,BRIDGE PORT,action,DELETE,ctx,0x1000,"
       "rc,22,Invalid argument,trans_id,9\n"},
      {338, 7, 0, {11, 13, 0, 0x2000, 2, 2, 10},
       "TP338,vpls_retrieve_pi_pd_bport_ctx,l2fib_get_parent_by_type failed,parent_object,BRIDGE,child_object,"
       "BRIDGE PORT,action,CREATE,returned_parent_ctx,0x2000,rc,2,No such file or directory,trans_id,10\n"},
      {355, 6, 0x10, {0x2a, 0x12, 0x3c0, 0x1f, text_word("Gi0/0/0/1"), 11},
       "TP355,vpls_ac_handler,error,invalid argument,xid,0x2a,ifh,0x12z,main_ifh,0x3c0,type,0x1f,Gi0/0/0/1,"
       "trans_id,11\n"},
      {357, 5, 0, {0x2a, 2, 1, 0x3c0, 12},
       "TP357,vpls_ac_handler,error,ac not bound,xid,0x2a,current_state,Bound,action,MODIFY,ifh,0x3c0,trans_id,12\n"},
      {368, 1, 0, {18}, "TP368,vpls_ac_handler,error,invalid action,BATCH CANCEL\n"},
      {381, 2, 0, {5, 7},
       "TP381,vpls_bridge_port_resync,error,null pd_datap,dnx_l2fib_vpls_bridge_port_resync,invalid_arg,7,passed\n"},
      {386, 7, 0, {3, 13, 0x2a, 2, 22, 22, 13},
       "TP386,bport_update_efp_properties,l2fib_get_seg1_by_seg2 failed,unexpected,action,BIND,object,BRIDGE PORT,"
       "xid,0x2a,reason,Bind Action - l2fib_get_seg1_by_seg2 failed during efp update,rc,22,Invalid argument,"
       "trans_id,13\n"},
      {405, 7, 0, {0x2a, 0x3c0, 0x400, 1, 0x10, 14, 15},
       "TP405,vpls_bport_l2intf_internal,xid,0x2a,ifh,3c0,bvi_ifh,400,bvi_brg_configured,1,update_op,0x10,"
       "trans_id,14,dpa_trans_id,15\n"},
      {452, 0, 0, {}, "TP452,vpls_all_bridge_resync,mac replay resync for all bridges\n"},
      {455, 6, 0, {100, 0, 2, 2, 0x0100000a, 16},
       "TP455,vpls_evpn_ole_update,dnx_l2fib_vpls_get_evpn_mcast_leaf failed,iml,100,action,CREATE,rc,2,No such "
       "file or directory,peer_ip,10.0.0.1,trans_id,16\n"},
      {467, 4, 0, {7, 1, 2, 0x3c0}, "TP467,update_fgid_bitmask,programming fgid,7,bitmask[1][2],ifh,0x3c0\n"},
      {504, 6, 0, {1, 0x2a, 0x0100000a, 0x0011, 0x22334455, 0x16},
       "TP504,vpls_dhcp_get_pi_data,L2FIb failed go get PI bport ctxAction: MODIFY,XID:0x2a,ip:10.0.0.1 "
       "MAC:0x001122334455 rc:0x16\n"},
      {539, 7, 0, {1, 2, 3, 0x0200000a, 0x3c0, 22, 17},
       "TP539,evpn_ipmac_handler,failed to get bridge id,mac,0001.0002.0003,ip,10.0.0.2,ifh,0x3c0,rc,22,"
       "trans_id,17\n"},
      {575, 7, 0, {14, 0, 0xaabb, 0xccdd, 0xeeff, 18, 19},
       "TP575,vpls_mac_handler,Rcvd,object,BRIDGE MAC,action,CREATE,mac,aabb.ccdd.eeff,prev_trans_id,18,"
       "trans_id,19\n"},
      {589, 1, 0, {1300},
       "TP589,hal_vpls_mac_cache_check_pkts,more than 1280 not processed messages,waiting for reader thread to "
       "signal,queued_olp_count,1300\n"},
      {600, 1, 0, {65536}, "TP600,hal_vpls_mac_learn_thread_init,setsockoption set sock buffer,65536,\n"},
      {621, 5, 0x2, {3, text_word("Gi0/0/0/2"), 0x3c0, 12, 12},
       "TP621,vpls_msti_handler,MSTI get PI info error,msti_id,3,interface,Gi0/0/0/2,main_port_ifh,0x3c0,rc,12,"
       "Cannot allocate memory\n"},
      {630, 1, 0, {3}, "TP630,vpls_l2mcast_ptree_nhop_notify,error,NULL nhop handler from service,snoop\n"},
      {660, 6, 0, {4, 2, 0x2a, 3, 0x16, 22},
       "TP660,ctxp_to_ac_ctx,l2fib_get_seg1_by_seg2 failed,action,UNBIND,object,AC,xid,0x2a,reason,Bind Action - "
       "l2fib_get_seg1_by_seg2 failed during get ac_ctx,rc,0x16,Invalid argument\n"},
      {665, 7, 0, {22, 22, 0x2a, 0xf00, 0x0300000a, 16001, 20},
       "TP665,span_pwe_port_destroy,dpa_mplspweport_delete failed,rc,22,Invalid argument,pw_xid,0x2a,"
       "fec_logical_key,0xf00 pw_next_hop_ip,10.0.0.3,imp_vc_label,16001,trans_id,20\n"},
      {667, 7, 0, {0x2a, 0x9001, 0x0400000a, 16001, 16002, 0xf00, 21},
       "TP667,atom_pwe_port_destroy,starting dpa_mplspweport_delete,pw_xid,0x2a,mpls_pwe_port_dpa_hdl,0x9001,"
       "pw_next_hop_ip,10.0.0.4,imp_vc_label,16001,disp_vc_label,16002,fec_logical_key,0xf00,trans_id,21\n"},
      {692, 7, 0, {0x2a, 1, 0x100, 0x200, 0, 0x9001, 0x9002},
       "TP692,xconnect dpa create ac_xid:0x2a with np1 = 1,lif1 = 0x100 lif2 = 0x200 is_srv6_core = 0,local "
       "handle = 0x9001 remote handle = 0x9002\n"},
      {700, 5, 0, {0, 3, 0, 12, 22},
       "TP700,hal_atom_pw_modify_required,action handler failed,service,atom,objtype,ATOM,action,CREATE,rc,Cannot "
       "allocate memory,trans_id,22\n"},
      {708, 1, 0, {0x3e81}, "TP708,efp_sec_fetch_pw_xid,found null entry in hash table,lif or vc_labe,0x3e81\n"},
      {733, 7, 0, {0x3c0, 1, 2, 0x102, 0, 23, 24},
       "TP733,hal_vpls_l2protect_modify,l2prot state update success,main_port_ifh,0x3c0,msti_id,1,state,2,"
       "prot_mode,ERP,l2frr_cfg,0,dpa_trans_id,23,trans_id,24\n"},
      {740, 5, 0, {0x2a, 1, 25, 0, 0x9001},
       "TP740,dnx_l2fib_hal_locsw_modify,xid,0x2a,object_state,1,trans_id,25,is_adj_remote,0xconnect_dpa_handle,"
       "0x9001 \n\n"},
      {743, 5, 0, {26, 27, 0x2a, 2, 2},
       "TP743,dnx_l2fib_hal_locsw_ac_deletedpa_dpa_l2_cross_connect_delete failedtrans_id,26,dpa_trans_id,27,"
       "xid,0x2a,rc,No such file or directory,2\n"},
      {754, 7, 0, {0x100, 0x0011, 0x2233, 0x4455, 0x2a, 0x1234, 0},
       "TP754,jer_usd_mac_new_learn_cb,mac_learn,ac_lif,0x100,sa_mac,0011.2233.4455,xc,0x2a,port_or_fec,0x1234,"
       "rc,0\n"},
      {756, 4, 0, {0x100, 0x0011, 0x2233, 0x4455},
       "TP756,jer_usd_l2_age_cb,pthread_mutex_lock failed,failed to find entry in hash table,mac_ageout,lif,0x100,"
       "mac,0011.2233.4455 \n"},
      // The engine writes the key alone: the row keeps its words, without the transaction id.
      {806, 1, 0, {0xf1b0000000000001ull}, "TP806,rec_nhop_mpls_encap_delete,mpls_key,0xf1b0000000000001\n"},
      {874, 3, 0x1, {text_word("dnx_l2fib_hal_bport_ac_common"), 0x3c0, ~uint64_t{0}},
       "TP874,dnx_l2fib_hal_bport_ac_common: failed l2intf 0x3c0 dpa update with macsec threshold,-1\n"},
      {914, 1, 0, {17},
       "TP914,l2evpnactremoteshl_create ERRORS dpa_dpa_l2port_evpnaa_create returned 17,Entry exists\n"},
      {930, 7, 0x1, {text_word("create"), 5, 0x300, 22, 22, 28, 29},
       "TP930,overlay,dpa_ipnhgroup_create failed,xconnect_id,5,bvi_recycle_lif,768,rc,22,Invalid argument,"
       "dpa_trans_id,28,trans_id,29\n"},
      {936, 7, 0x1, {text_word("vpls-1"), 0x2a, 1, 0, 1, 5, 30},
       "TP936,vpls_fwd_pw_bind,creating vpls,vpls-1,mpls port,xid,0x2a,pw_over_recursive_nhop,1,flow_label,0,cw,1,"
       "pw_type,5,trans_id,30\n"},
      {958, 7, 0, {0xaabb, 0xccdd, 0xeeff, 1, 0, 0x3c0, 31},
       "TP958,hal_vpls_dynamic_sync_mac_create,error,dpa_l2brmac_create,mac,aabb.ccdd.eeff,esi_mac,1,local_mac,0,"
       "ifh,0x3c0,trans_id,31\n"},
      {971, 0, 0, {}, "TP971,Object type is not bridge port\n"},
      {975, 6, 0x1, {text_word("G8032"), 0x3c0, 2, 12, 12, 32},
       "TP975,hal_evpn_sfa_mac_flushflood,dnx_l2fib_hal_evpn_sfa_mac_floodfailed,protection object,G8032,failed,"
       "main_port_ifh,0x3c0,msti_id,2,rc,12,Cannot allocate memory,trans_id,32\n"},
      {982, 4, 0, {0x3c0, 1, 1, 2},
       "TP982,hal_vpls_msti_modify,protection mode change main_port_ifh,0x3c0,msti_id,1,STP -> ERP\n"},
      {996, 3, 0, {0x0100a8c0, 10, 33}, "TP996,hal_evpn_ole_hw_create,success ip address,192.168.0.1,VRF,10,trans_id,33\n"},
      {1000, 1, 0, {34}, "TP1000,hal_evpn_ole_hw_delete,OLE MODIFY,DPA handle is NULL,returning success,trans_id,34\n"},
      {1001, 1, 0, {35}, "TP1001,hal_evpn_ole_hw_delete,DPA handle is NULL,returning success,trans_id,35\n"},
      {1002, 6, 0, {0x0100000a, 100, 200, 22, 22, 36},
       "TP1002,hal_evpn_ole_hw_delete,Failed to get OLE DPA object,peer_ip,10.0.0.1,iml,100,bd_id,200,rc,22,Invalid "
       "argument,trans_id,36\n"},
      {1011, 5, 0, {0x3c0, 1, 0, 0, 1},
       "TP1011,sc_per_subifh_policer_action_valid,ifh,0x3c0,create,1,modify,0,delete,0,sc_valid,1\n"},
      {1020, 2, 0, {37, 38},
       "TP1020,storm_control_program_hw,dpa_l2bridgeport_sc_update success,trans_id,37dpa_trans_id,38,\n"},
      {1021, 7, 0x1, {text_word("create"), 1, 4097, 0x3c0, 12, 12, 39},
       "TP1021,dnx_l2fib_storm_control_program_hw,failed,create,SC DPA object,type,1,vsi,4097,ifh,0x3c0,rc,12,"
       "Cannot allocate memorytrans_id,39\n"},
      {1025, 7, 6, {100, src, grp, 4, 40, 3, 1},
       "TP1025,irb_nfn_route_update,invalid data,bd,100,10.1.1.1,232.1.1.1,shm_index,4,trans_id,40,ole_cnt,3,"
       "irb_nfn_msg_type,1\n"},
      {1027, 2, 0, {2, 2}, "TP1027,snoop_debug_init,DPA L2FIB debug init failed,rc,No such file or directory,2\n"},
      {1028, 0, 0, {}, "TP1028,snoop_debug_init,Debug Init\n"},
      {1029, 2, 0, {22, 22}, "TP1029,snoop_debug_init,DPA L2FIB debug init failed,rc,22,Invalid argument\n"},
      {1033, 6, 0, {0x100000007ull, 18, 1, 0x5000, 2, 2},
       "TP1033,dnx_l2fib_snoop_get_pi_leaf_data failed,fieldtype,7,objtype,MCAST LEAF,action,MODIFY,upd_ctx,"
       "0x5000,rc,No such file or directory,2\n"},
      {1036, 5, 0, {19, 0, 0x6000, 12, 12},
       "TP1036,snoop_get_pi_xid_pw_bp_data,l2fib_access_field failed,L2FIB_FIELD_MCAST_XID_BP,objtype,MCAST XID,"
       "action,CREATE,upd_ctx,0x6000,rc,Cannot allocate memory,12\n"},
      {1043, 7, 6, {4, src, grp, 100, ~uint64_t{1}, 0x3c0, 5},
       "TP1043,l2mc_xid_walker_fn,shm_delete_xid failed,failed to delete,shm,4,(S,G),(10.1.1.1,232.1.1.1),bd_id,"
       "100,egr_fgid,-2,bundle_ifh,0x3c0,rc,5\n"},
      {1046, 7, 3, {text_word("*"), text_word("232.1.1.2"), 9, 0x3c0, 0x480, 1, 0},
       "TP1046,l2mc_xid_walker_fn,xid walk,shm_create_xid,(S,G),(*,232.1.1.2),fgid,9,ifh,0x3c0,selected_ul_ifh,"
       "0x480,is_bundle_ul_ifh_changed,1,is_ul_ifh_was_local,0\n"},
      {1048, 7, 6, {100, src, grp, 7, 8, 22, 22},
       "TP1048,l2mc_xid_walker_fn,irb update failedd,bd_id,100,(S,G),(10.1.1.1,232.1.1.1),ing_mcid,7,egr_mcid,8,"
       "rc,Invalid argument,22\n"},
      {1051, 4, 0, {0x7000, 0x8000, 2, 2},
       "TP1051,l2mc_walk_xid_list,l2fib_access_field failed,Error getting PD bport context from pi context,"
       "(0x7000/0x8000),rc,No such file or directory,2\n"},
      {1059, 5, 6, {100, src, grp, 7, 9},
       "TP1059,change_fgid_for_leaf,egress mcid changed. bd_id,100,(S,G),(10.1.1.1,232.1.1.1),egr_mcid,old,7,"
       "new:9\n"},
      {1064, 3, 0, {20, 22, 3}, "TP1064,Invalid protocol. can't fetch,UNKNOWN,rc,Invalid argument,0x3\n"},
      {1065, 5, 6, {100, src, grp, 2, 2},
       "TP1065,unable to get pi_leaf_mgid databd_id,100,(S,G),(10.1.1.1,232.1.1.1),rc,No such file or directory,"
       "2\n"},
      {1076, 6, 12, {100, 9, src, grp, 2, 0x3c0},
       "TP1076,snoop_xid_handler_helper,xid helper called with leaf bd,100,fgid,9,(S,G),(10.1.1.1,232.1.1.1),"
       "action,DELETE,xid_ifh,0x3c0\n"},
      {1085, 6, 3, {text_word("2001:db8::1"), text_word("ff0e::1"), 128, 100, 5, 0x3c0},
       "TP1085,snoop_xid_create_complete,dnx_l2fib_snoop_xid_handler_helper failed,XID Create,"
       "(2001:db8::1,ff0e::1/128),BD,100,xid,5,ifhandle,0x3c0\n"},
      {1098, 7, 48, {5, 0x3c0, 0, 100, src, grp, 1},
       "TP1098,snoop_xid_handler,xid,5,xid_ifh,0x3c0,action,CREATE,bd_id,100(S,G),(10.1.1.1,232.1.1.1),"
       "is_ndf_flag_set,1\n"},
      {1099, 6, 3, {src, grp, 0x100000020ull, 100, 5, 0x3c0},
       "TP1099,snoop_xid_handler,XID delete failed,(S,G/mask),(10.1.1.1,232.1.1.1/32),bd,100,xid_id,0x5,ifh,3c0\n"},
      {1103, 5, 0, {0, 18, 0x5000, 12, 12},
       "TP1103,snoop_show_handler,l2fib_access_field failed,fieldtype,0,objtype,18,objctxp,0x5000,rc,Cannot "
       "allocate memory,12\n"},
      {1106, 2, 0, {0, 0x9000},
       "TP1106,snoop_save_global_ctx,L2FIB global ctx ptr changed,old_global_ctx,(nil),new_global_ctx,0x9000\n"},
      {1112, 0, 0, {}, "TP1112,snoop_init,could not create edm thread for snoop ltrace\n"},
      {1121, 7, 6, {100, src, grp, 0xa000, 3, 2, 1},
       "TP1121,compid unlinked,bd_id,100,(S,G),(10.1.1.1,232.1.1.1),node,0xa000,total_compid,3,compid,2,"
       "ref_cnt,1\n"},
      {1133, 6, 6, {100, src, grp, 8, 7, 1},
       "TP1133,route create success,bd_id,100,(S,G),(10.1.1.1,232.1.1.1),egr_mcid,8,ing_mcid,7,bvi,1\n"},
      {1138, 2, 0, {600, 512}, "TP1138,update_shm_ole_block,ole_cnt,600,is larger than maximum size,512\n"},
  };
  // The id is rebuilt from point, count and mask, so each case also checks those three: if one is
  // off, the decoder finds no row and the line is "-1".
  for (const auto &c : cases)
    EXPECT_EQ(c.line, decoded(record(l2fib_trace_id::make(c.point, c.words, c.mask), c.w))) << "TP" << c.point;
}

// Each case changes one thing next to a case that works. TP1046 is decoded with seven words and
// mask 3, and refused with mask 6 or with six words.
TEST(L2TraceRows, EdgeCases) {
  const uint64_t tp337 = l2fib_trace_id::make(337, 7, 0), tp1046 = l2fib_trace_id::make(1046, 7, 3);
  const uint64_t tp368 = l2fib_trace_id::make(368, 1, 0), tp338 = l2fib_trace_id::make(338, 7, 0);
  const uint64_t tp357 = l2fib_trace_id::make(357, 5, 0), tp630 = l2fib_trace_id::make(630, 1, 0);
  const uint64_t tp982 = l2fib_trace_id::make(982, 4, 0), tp621 = l2fib_trace_id::make(621, 5, 2);
  const uint64_t s = text_word("S"), g = text_word("G");
  // TP337 prints its field number whole and its code in 32 bits, so the case that uses this head
  // expects 4294967301 for 2^32 + 5 and -1 for 0xffffffff. TP621 has a 32-bit conversion in first
  // place, and there the same 2^32 + 5 prints as 5.
  const std::string tp337_head = "TP337,vpls_ac_update_bundle_lb,l2fib_access_field failed,field,";
  struct {
    const char *what;
    ltrace_show_record rec;
    std::string line;  // "-1": refused, the buffer untouched
  } const cases[] = {
      {"TP337 with six words", record(l2fib_trace_id::make(337, 6, 0), {1, 2, 3, 4, 5, 6}), "-1"},
      {"TP337 with a mask", record(l2fib_trace_id::make(337, 7, 1), {s, 2, 3, 4, 5, 6, 7}), "-1"},
      {"TP1046 with mask 6", record(l2fib_trace_id::make(1046, 7, 6), {1, s, g, 4, 5, 6, 7}), "-1"},
      {"TP1046 with six words", record(l2fib_trace_id::make(1046, 6, 3), {s, g, 3, 4, 5, 6}), "-1"},
      {"TP1046 as written", record(tp1046, {s, g, 3, 4, 5, 6, 7}),
       "TP1046,l2mc_xid_walker_fn,xid walk,shm_create_xid,(S,G),(S,G),fgid,3,ifh,0x4,selected_ul_ifh,0x5,"
       "is_bundle_ul_ifh_changed,6,is_ul_ifh_was_local,7\n"},
      {"TP1139", record(l2fib_trace_id::make(1139, 0, 0), {}), "-1"},
      {"TP368, action 0", record(tp368, {0}), "TP368,vpls_ac_handler,error,invalid action,CREATE\n"},
      {"TP368, action 19", record(tp368, {19}), "TP368,vpls_ac_handler,error,invalid action,UNKNOWN\n"},
      {"TP368, action 2^32", record(tp368, {uint64_t{1} << 32}), "TP368,vpls_ac_handler,error,invalid action,CREATE\n"},
      {"TP1064, action 20", record(l2fib_trace_id::make(1064, 3, 0), {20, 0, 0}),
       "TP1064,Invalid protocol. can't fetch,UNKNOWN,rc,Success,0x0\n"},
      {"TP338, objects 43 and 44", record(tp338, {43, 44, 0, 0, 0, 0, 0}),
       "TP338,vpls_retrieve_pi_pd_bport_ctx,l2fib_get_parent_by_type failed,parent_object,NOTIF BATCH,child_object,"
       "UNKNOWN,action,CREATE,returned_parent_ctx,(nil),rc,0,Success,trans_id,0\n"},
      {"TP338, objects 44 and 43", record(tp338, {44, 43, 0, 0, 0, 0, 0}),
       "TP338,vpls_retrieve_pi_pd_bport_ctx,l2fib_get_parent_by_type failed,parent_object,UNKNOWN,child_object,"
       "NOTIF BATCH,action,CREATE,returned_parent_ctx,(nil),rc,0,Success,trans_id,0\n"},
      {"TP630, service 4", record(tp630, {4}),
       "TP630,vpls_l2mcast_ptree_nhop_notify,error,NULL nhop handler from service,invalid\n"},
      {"TP982, 0x101 and 0", record(tp982, {1, 2, 0x101, 0}),
       "TP982,hal_vpls_msti_modify,protection mode change main_port_ifh,0x1,msti_id,2,STP -> None\n"},
      {"TP982, 6 and 255", record(tp982, {1, 2, 6, 0x1ff}),
       "TP982,hal_vpls_msti_modify,protection mode change main_port_ifh,0x1,msti_id,2,None -> None\n"},
      {"TP982, 5 and 4", record(tp982, {1, 2, 5, 4}),
       "TP982,hal_vpls_msti_modify,protection mode change main_port_ifh,0x1,msti_id,2,AG-SFA -> ERP-SFA\n"},
      {"TP383, reason 1", record(l2fib_trace_id::make(383, 7, 0), {3, 13, 0x2a, 1, 22, 22, 5}),
       "TP383,vpls_bridge_port_resync,l2fib_get_seg1_by_seg2 failed,action,BIND,object,BRIDGE PORT,xid,0x2a,"
       "reason,Bind Action - l2fib_get_seg1_by_seg2 failed during resync,rc,22,Invalid argument,trans_id,5\n"},
      {"TP383, reason 10", record(l2fib_trace_id::make(383, 7, 0), {3, 13, 0x2a, 10, 22, 22, 5}),
       "TP383,vpls_bridge_port_resync,l2fib_get_seg1_by_seg2 failed,action,BIND,object,BRIDGE PORT,xid,0x2a,"
       "reason,unknown(10),rc,22,Invalid argument,trans_id,5\n"},
      {"TP539, MAC 1 2 3", record(l2fib_trace_id::make(539, 7, 0), {1, 2, 3, 0, 0, 0, 0}),
       "TP539,evpn_ipmac_handler,failed to get bridge id,mac,0001.0002.0003,ip,0.0.0.0,ifh,0x0,rc,0,trans_id,0\n"},
      {"%zu and %d keep and cut the high half", record(tp337, {0x100000005ull, 0, 0, 0, 0xffffffffull, 0, 0}),
       tp337_head + "4294967301,object,NONE,action,CREATE,ctx,(nil),rc,-1,Success,trans_id,0\n"},
      {"%u cuts the high half", record(tp621, {0x100000005ull, g, 0, 0, 0}),
       "TP621,vpls_msti_handler,MSTI get PI info error,msti_id,5,interface,G,main_port_ifh,0x0,rc,0,Success\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.line, decoded(c.rec)) << c.what;

  // Five states have names; 5 and 6 are past the end and both give "Invalid". The array's index is
  // the word that is put in the record, so the order here is part of what is tested.
  const char *const states[] = {"Uninitialized", "Created", "Bound", "Unbound", "Deleted", "Invalid", "Invalid"};
  for (uint64_t v = 0; v < std::size(states); ++v)
    EXPECT_EQ(std::string("TP357,vpls_ac_handler,error,ac not bound,xid,0x1,current_state,") + states[v] +
                  ",action,CREATE,ifh,0x0,trans_id,0\n",
              decoded(record(tp357, {1, v, 0, 0, 0})))
        << v;
  // Four services have names; 4 and 5 give "invalid", written with a small letter unlike the
  // default of the states.
  const char *const services[] = {"atom", "locsw", "vpls", "snoop", "invalid", "invalid"};
  for (uint64_t v = 0; v < std::size(services); ++v)
    EXPECT_EQ(std::string("TP630,vpls_l2mcast_ptree_nhop_notify,error,NULL nhop handler from service,") +
                  services[v] + "\n",
              decoded(record(tp630, {v})))
        << v;

  // A line longer than the buffer is cut to size - 1 characters and still counts as decoded.
  const ltrace_show_record r1046 = record(tp1046, {s, g, 3, 4, 5, 6, 7});
  // Size 20 leaves 19 characters, and size 15 in the next check leaves 14. Both rows have texts
  // among their words, and the cut comes before any of them is printed.
  EXPECT_EQ("TP1046,l2mc_xid_wal", decoded(r1046, 20));
  EXPECT_EQ("TP1133,route c", decoded(record(l2fib_trace_id::make(1133, 6, 6), {1, s, g, 4, 5, 6}), 15));
}

// Every row without words prints its text as it stands; TP740 leaves an empty line, TP756 keeps its blank.
TEST(L2TraceRows, RowsWithoutWordsAndOddEndings) {
  for (const auto &p : l2fib::tp::trace_points) {
    // With no words there is no conversion, so the catalogue's text and the printed line must be
    // equal. The check for '%' below states that condition directly.
    if (!p.decoder_row || p.words != 0) continue;
    const std::string text = p.text;
    EXPECT_EQ(text, decoded(record(p.id, {}))) << p.name;
    EXPECT_EQ(std::string::npos, text.find('%')) << p.name;
  }
  EXPECT_EQ("TP971,Object type is not bridge port\n", decoded(record(l2fib_trace_id::make(971, 0, 0), {})));
  const std::string tp740 = decoded(record(l2fib_trace_id::make(740, 5, 0), {1, 2, 3, 4, 5}));
  // The last three characters are compared because the blank and the empty line belong to the row.
  // The next check takes 16 characters: the address built from the words 2, 3 and 4, the blank and
  // the newline.
  EXPECT_EQ(" \n\n", tp740.substr(tp740.size() - 3));
  const std::string tp756 = decoded(record(l2fib_trace_id::make(756, 4, 0), {1, 2, 3, 4}));
  EXPECT_EQ("0002.0003.0004 \n", tp756.substr(tp756.size() - 16));
}

// Records near each row (a word more or less, a mask bit flipped, the snooping masks on any row), with every word
// at 2^64 - 1: refused without a byte written, or, for the row's own id, printed with the tables' defaults and
// text taken only from the words the mask marks (any other word holds no address and would crash a reader).
TEST(L2TraceRows, NearIdsAndExtremeWordsAreSafe) {
  const char *const text = "t";
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    const uint32_t point = l2fib_trace_id::point(row.id);
    // The rows below 337 and the writer-only points have tests of their own.
    if (point < 337 || point > 1138) continue;
    const uint32_t count = l2fib_trace_id::count(row.id);
    const uint64_t mask = l2fib_trace_id::string_mask(row.id);
    // The neighbours start with one word more. One word less is added only where the row has words
    // at all, since a count of 0 minus 1 would wrap.
    std::vector<uint64_t> near = {l2fib_trace_id::make(point, count + 1, mask)};
    if (count > 0) near.push_back(l2fib_trace_id::make(point, count - 1, mask));
    // The text mask starts at bit 40 of the id, so each of the eight flips adds or removes one
    // marked word, including bit 7, which has no word behind it.
    for (int bit = 0; bit < 8; ++bit) near.push_back(row.id ^ (uint64_t{1} << (40 + bit)));
    for (uint64_t m : {1, 3, 6, 12, 48})
      if (m != mask) near.push_back(l2fib_trace_id::make(point, count, m));
    for (uint64_t id : near) {
      ltrace_show_record r = record(id, {});
      // With each word at 2^64 - 1, a decoder that took a text from a refused record would read an
      // address that is not mapped and crash the test.
      for (uint64_t &w : r.words) w = ~uint64_t{0};
      EXPECT_EQ("-1", decoded(r)) << "TP" << point << " id 0x" << std::hex << id;
    }
    ltrace_show_record r = record(row.id, {});
    // For the row's own id, the marked words get a real text and the others stay at the extreme
    // value. A row that printed an unmarked word as text would crash here, while a name lookup has
    // to fall back to its default.
    for (size_t k = 0; k < 7; ++k) r.words[k] = (mask >> k) & 1 ? text_word(text) : ~uint64_t{0};
    const std::string line = decoded(r, 2048);
    EXPECT_EQ(0u, line.rfind("TP" + std::to_string(point) + ",", 0)) << line;
    EXPECT_EQ('\n', line.back()) << line;
  }
}

// ---- The catalogue's rows 337-1138 ----

const fn_range kFunctionsUpper[] = {
    {337, 337, "vpls_ac_update_bundle_lb"}, {338, 339, "vpls_retrieve_pi_pd_bport_ctx"},
    {340, 340, "dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx"}, {341, 344, "vpls_retrieve_pi_pd_bport_ctx"},
    {345, 347, "vpls_storm_control_bundle_modify"}, {348, 370, "vpls_ac_handler"},
    {371, 372, "evpn_get_ac_bkup_info"}, {373, 380, "vpls_bport_get_pi_data"}, {381, 385, "vpls_bridge_port_resync"},
    {386, 395, "bport_update_efp_properties"}, {396, 400, "vpls_bport_get_efp_ctx"},
    {401, 403, "vpls_get_brg_ctx_from_bport"}, {404, 405, "vpls_bport_l2intf_internal"},
    {406, 407, "evpn_ac_bkup_info_handler"}, {408, 410, "vpls_bport_set_hw"}, {411, 413, "vpls_bport_unset_hw"},
    {414, 414, "vpls_bport_af_fec_ipv4"}, {415, 415, "vpls_bport_af_fec_ipv6"},
    {416, 416, "vpls_bport_vpls_bport_af_fecs"}, {417, 417, "vpls_bport_vpls_bport_set_bundle_pindown_member"},
    {418, 433, "vpls_bport_handler"}, {434, 434, "ac_bkup"}, {435, 450, "vpls_bport_handler"},
    {451, 451, "vpls_bridge_resync"}, {452, 452, "vpls_all_bridge_resync"}, {453, 458, "vpls_evpn_ole_update"},
    {459, 459, "l2fib_bridge_flush"}, {460, 460, "vpls_brg_upd_pd_ctx"},
    {461, 461, "vpls_mac_ager_pulse_start_timer"}, {462, 462, "remove_fapid"}, {463, 467, "update_fgid_bitmask"},
    {468, 494, "vpls_brg_handler"}, {495, 495, "vpls_brg_show_handler"}, {496, 498, "vpls_bp_sc_walker"},
    {499, 502, "storm_control_bridge_action"}, {503, 505, "vpls_dhcp_get_pi_data"}, {506, 507, "vpls_dhcp_handler"},
    {508, 508, "vpls_dhcp_show_handler"}, {509, 510, "vpls_get_evpn_mcast_leaf"},
    {511, 524, "evpn_mcast_leaf_handler"}, {525, 536, "evpn_mcast_ole_handler"}, {537, 550, "evpn_ipmac_handler"},
    {551, 551, "vpls_evpn_handler"}, {552, 558, "vpls_mac_get_pi_data"}, {559, 562, "evpn_get_label_and_ldi"},
    {563, 563, "dnx_l2fib_evpn_get_label_and_ldi"}, {564, 565, "evpn_mac_update"},
    {566, 566, "vpls_mac_replay_done"}, {567, 567, "vpls_mac_refresh_init_timer"}, {568, 569, "nhop_mac_walk_cb"},
    {570, 570, "l2frr"}, {571, 581, "vpls_mac_handler"}, {582, 586, "olp_frame_processing"},
    {587, 587, "hal_vpls_reading_olp_from_socket"}, {588, 595, "hal_vpls_mac_cache_check_pkts"},
    {596, 597, "hal_handle_socket_pulse"}, {598, 602, "hal_vpls_mac_learn_thread_init"},
    {603, 608, "hal_vpls_mac_learn_thread_start"}, {609, 610, "vpls_ltrace_init"}, {611, 613, "vpls_debug_init"},
    {614, 616, "vpls_sec_debug_init"}, {617, 618, "vpls_init"}, {619, 619, "vpls_mcast_update_ac_handler"},
    {620, 621, "vpls_msti_handler"}, {622, 622, "hal_vpls_msti_handler"}, {623, 623, "vpls_msti_handler"},
    {624, 629, "vpls_update_l2mc_xid"}, {630, 632, "vpls_l2mcast_ptree_nhop_notify"},
    {633, 635, "vpls_l2mcast_ptree_label_notify"}, {636, 646, "vpls_pw_handler"}, {647, 647, "vpls_pw"},
    {648, 653, "vpls_pw_handler"}, {654, 654, "pw_handler"}, {655, 656, "vpls_pw_handler"},
    {657, 659, "storm_control_action"}, {660, 661, "ctxp_to_ac_ctx"}, {662, 666, "span_pwe_port_destroy"},
    {667, 671, "atom_pwe_port_destroy"}, {672, 676, "span_pwe_port_create"}, {677, 686, "atom_pwe_port_create"},
    {687, 687, "hal_atom_pw_validation"}, {688, 688, "hal_atom_ac_create"}, {689, 690, "hal_l2xc_atom_unbind"},
    {691, 691, "hal_l2xc_atom_modify"}, {692, 692, "xconnect"}, {693, 698, "hal_l2xc_atom_modify"},
    {699, 700, "hal_atom_pw_modify_required"}, {701, 701, "hal_atom_ac_delete"}, {702, 702, "atom_ac_pw_unbind"},
    {703, 703, "hal_bundle_member_updated"}, {704, 704, "hal_bundle_member_addbundle"},
    {705, 705, "hal_bundle_member_added"}, {706, 706, "hal_bundle_member_removed"},
    {707, 709, "efp_sec_fetch_pw_xid"}, {710, 710, "hw_efp_sec_pio_init"}, {711, 713, "vpls_efp_sec_init"},
    {714, 715, "dnx_l2fib_msti_port_to_mainport"}, {716, 721, "hal_vpls_l2protect_create"},
    {722, 723, "hal_vpls_l2protect_delete"}, {724, 725, "hal_erpi_flush_cb"},
    {726, 726, "dnx_l2fib_hal_erpi_flush_cb"}, {727, 729, "hal_vpls_l2protect_mac_flush"},
    {730, 734, "hal_vpls_l2protect_modify"}, {735, 736, "hal_evpn_sfa_mac_flood"},
    {737, 737, "dnx_l2fib_hal_locsw_ac_modify"}, {738, 738, "locsw_ac_bind"},
    {739, 739, "dnx_l2fib_hal_locsw_create"}, {740, 740, "dnx_l2fib_hal_locsw_modify"},
    {741, 742, "hal_locsw_ac_delete"}, {743, 744, "dnx_l2fib_hal_locsw_ac_delete"}, {745, 746, "hal_fxs_locsw_bind"},
    {747, 748, "hal_fxs_locsw_unbind"}, {749, 751, "hw_vpls_config_mac_refresh"},
    {752, 755, "jer_usd_mac_new_learn_cb"}, {756, 759, "jer_usd_l2_age_cb"}, {760, 763, "mac_learn_insert_entry"},
    {764, 766, "mac_learn_insert_entry_pw"}, {767, 768, "mac_learn_delete_entry"},
    {769, 770, "mac_learn_delete_entry_pw"}, {771, 775, "dnx_l2fib_mac_learn_olp_frame_parser"},
    {776, 777, "throttle_learning_callback"}, {778, 780, "dnx_l2fib_vpls_mac_learning_hash_tbl_init"},
    {781, 782, "mac_learn_limit_set_system"}, {783, 785, "dnx_l2fib_mac_learn_olp_frame_parser_j2"},
    {786, 786, "dnx_l2fib_mac_learn_olp_frame_parser"}, {787, 787, "dnx_l2fib_mac_learn_olp_frame_parser_j2"},
    {788, 789, "hal_l2vpn_l2intfrxstats_ac_create"}, {790, 791, "hal_l2vpn_l2intfrxstats_handle_ac_delete"},
    {792, 793, "hal_l2vpn_l2intftxstats_ac_create"}, {794, 795, "hal_l2vpn_l2intftxstats_handle_ac_delete"},
    {796, 797, "hal_l2vpn_l2intf_stats_update"}, {798, 799, "hal_l2vpn_ac_stats_handler"},
    {800, 801, "hal_l2vpn_ac_stats_delete"}, {802, 805, "dnx_l2fib_rec_nhop_mpls_encap_create"},
    {806, 808, "rec_nhop_mpls_encap_delete"}, {809, 815, "rec_nhop_l2fib_fec_create"},
    {816, 818, "rec_nhop_l2fib_fec_delete"}, {819, 819, "rec_nhop_fec_and_encap_handler"}, {820, 820, "get_fec"},
    {821, 821, "dnx_l2fib_global_info_get"}, {822, 823, "l2frr_create_update_label_encap"},
    {824, 825, "l2frr_delete_label_encap"}, {826, 828, "mac_learn_reenable_timer_hdlr"},
    {829, 829, "mac_learn_reenable_timer_trigger"}, {830, 830, "l2bport_eod_timer_trigger"},
    {831, 831, "l2bport_eod_timer_hdlr"}, {832, 833, "erp_eod_timer_trigger"},
    {834, 838, "hw_vpls_static_bvi_mac_handler"}, {839, 841, "hw_vpls_create_brg_ctx"},
    {842, 847, "hw_vpls_upd_brg_ctx"}, {848, 849, "hal_vpls_brg_create"}, {850, 850, "hal_vpls_brg_modify"},
    {851, 854, "hal_vpls_brg_delete"}, {855, 857, "hal_bridge_flush"}, {858, 859, "hal_evpn_bport_create_encap"},
    {860, 861, "hal_evpn_bport_delete_encap"}, {862, 863, "hal_bvi_bport_v4_fec_delete"},
    {864, 866, "hal_bvi_bport_v4_fec_create"}, {867, 868, "hal_bvi_bport_v6_fec_delete"},
    {869, 871, "hal_bvi_bport_v6_fec_create"}, {872, 873, "hal_bport_ac_common"}, {874, 874, nullptr},
    {875, 878, "hal_bport_ac_create"}, {879, 887, "hal_bport_ac_modify"}, {888, 890, "hal_bport_ac_delete"},
    {891, 895, "hal_bport_mac_flush"}, {896, 898, "hal_bport_pw_mac_flush"}, {899, 899, "hal_vpls_ac_create"},
    {900, 901, "l2evpnactremotepeerid_delete"}, {902, 903, "l2evpnactremotepeerid_create"},
    {904, 907, "l2evpnactremoteshl_delete"}, {908, 911, "l2evpnactremoteshl_update"},
    {912, 917, "l2evpnactremoteshl_create"}, {918, 920, "l2evpnactlocalshl_update"},
    {921, 924, "l2evpnactlocalshl_delete"}, {925, 929, "l2evpnactlocalshl_create"}, {930, 933, "overlay"},
    {934, 934, "vpls_pw_bvi_update"}, {935, 939, "vpls_fwd_pw_bind"}, {940, 941, "hal_vpls_pw_bind"},
    {942, 943, "vpls_pw_modify"}, {944, 945, "vpls_fwd_pw_unbind"}, {946, 946, "vpls_pw_unbind"},
    {947, 950, "hal_vpls_static_cfg_mac_create"}, {951, 959, "hal_vpls_dynamic_sync_mac_create"},
    {960, 965, "hal_vpls_mac_delete"}, {966, 966, "msti_mport_children_walker"},
    {967, 967, "dnx_l2fib_msti_hal_bport_update"}, {968, 970, "msti_hal_bport_update"}, {971, 971, nullptr},
    {972, 973, "bp_msti_update_cb"}, {974, 975, "hal_evpn_sfa_mac_flushflood"}, {976, 977, "hal_vpls_msti_create"},
    {978, 985, "hal_vpls_msti_modify"}, {986, 988, "hal_vpls_msti_delete"}, {989, 992, "hal_msti_flush_cb"},
    {993, 993, "dnx_l2fib_hal_vpls_msti_flush"}, {994, 999, "hal_evpn_ole_hw_create"},
    {1000, 1004, "hal_evpn_ole_hw_delete"}, {1005, 1005, "hal_evpn_ole_upd"}, {1006, 1010, "hal_update_bvi_mac"},
    {1011, 1011, "sc_per_subifh_policer_action_valid"}, {1012, 1020, "storm_control_program_hw"},
    {1021, 1023, "dnx_l2fib_storm_control_program_hw"}, {1024, 1024, "propagate_bridge_sc_to_bp"},
    {1025, 1026, "irb_nfn_route_update"}, {1027, 1029, "snoop_debug_init"}, {1030, 1030, "snoop_ltrace_init"},
    {1031, 1032, "l2mc_ipaddr_set"}, {1033, 1033, "dnx_l2fib_snoop_get_pi_leaf_data"},
    {1034, 1034, "snoop_get_pi_leaf_mgid"}, {1035, 1035, "snoop_get_pi_xid_data"},
    {1036, 1037, "snoop_get_pi_xid_pw_bp_data"}, {1038, 1038, "snoop_get_pi_tbl_data"},
    {1039, 1039, "snoop_get_pi_brg_data"}, {1040, 1050, "l2mc_xid_walker_fn"}, {1051, 1052, "l2mc_walk_xid_list"},
    {1053, 1054, "snoop_bp_mod_handler"}, {1055, 1058, "snoop_tbl_handler"}, {1059, 1062, "change_fgid_for_leaf"},
    {1063, 1066, nullptr}, {1067, 1070, "snoop_leaf_handler"}, {1071, 1072, "snoop_get_brg_ctx_from_bport"},
    {1073, 1073, "snoop_xid_create_helper"}, {1074, 1084, "snoop_xid_handler_helper"},
    {1085, 1086, "snoop_xid_create_complete"}, {1087, 1100, "snoop_xid_handler"}, {1101, 1104, "snoop_show_handler"},
    {1105, 1105, "snoop_stats_clear_handler"}, {1106, 1106, "snoop_save_global_ctx"},
    {1107, 1108, "snoop_session_init"}, {1109, 1109, "snoop_init_callback"}, {1110, 1112, "snoop_init"},
    {1113, 1115, "dnx_l2fib_snoop_init"}, {1116, 1116, "delete_leaf_olist"}, {1117, 1119, "create_leaf_olist"},
    {1120, 1120, "dnx_l2fib_snoop_link_compid"}, {1121, 1121, nullptr}, {1122, 1122, "delete_route_object_v4"},
    {1123, 1123, "dnx_l2fib_snoop_unlink_compid"}, {1124, 1124, "delete_route_object_v6"},
    {1125, 1125, "delete_route_object"}, {1126, 1127, nullptr}, {1128, 1128, "update_route_object"},
    {1129, 1129, nullptr}, {1130, 1131, "snoop_create_l2mc_route"}, {1132, 1132, "create_route_object"},
    {1133, 1133, nullptr}, {1134, 1135, "snoop_shm_allocate_ole_block_info"},
    {1136, 1137, "allocate_shm_entry_index"}, {1138, 1138, "update_shm_ole_block"},
};

// The rows are searched one by one. For a missing point, the failure is recorded and an empty
// static row is returned, so the reference stays valid and the caller can go on to its next check.
const tracedump::row &row_of(uint32_t point) {
  for (const tracedump::row &row : l2fib::tp::decoder::rows)
    if (l2fib_trace_id::point(row.id) == point) return row;
  static const tracedump::row none{};
  ADD_FAILURE() << "no row for TP" << point;
  return none;
}

// The conversions of a row's text, as written, with where each starts.
struct spelled {
  // at is the place of the percent sign and end the place just past the conversion letter, so text
  // between two conversions runs from the end of one to the at of the next.
  std::string conv;
  size_t at, end;
};
std::vector<spelled> conversions_of(const std::string &text) {
  std::vector<spelled> out;
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
    size_t j = i + 1;
    while (j < text.size() && std::strchr("#0123456789.IlzZ", text[j])) ++j;
    out.push_back({text.substr(i, j + 1 - i), i, j + 1});
  }
  return out;
}

std::string ends_with_any(const std::string &key, std::initializer_list<const char *> ends) {
  // The empty result means that no ending matched; the callers test for that alone.
  for (const char *e : ends) {
    const size_t n = std::strlen(e);
    if (key.size() >= n && key.compare(key.size() - n, n, e) == 0) return e;
  }
  return "";
}

// The kind of the k-th conversion by the rule the texts follow: a string where the mask marks the word, the named
// tables at their positions, else by the key before it.
std::string kind_by_rule(uint32_t point, const std::string &text, uint64_t mask, size_t k,
                         const std::map<std::pair<uint32_t, size_t>, std::string> &named) {
  const std::vector<spelled> cs = conversions_of(text);
  // The order of the rules matters. The conversion decides first, then the mask, then the list of
  // named places, and the wording of the text comes last, since the wording cannot tell a service
  // or a protection name from other strings.
  if (cs[k].conv != "%s") return "integer";
  if ((mask >> k) & 1) return "string";
  if (auto it = named.find({point, k}); it != named.end()) return it->second;
  // The literal between the previous conversion and this one, or from the start of the text for
  // the first.
  const size_t from = k == 0 ? 0 : cs[k - 1].end;
  const std::string lit = text.substr(from, cs[k].at - from);
  // A string that follows a number after "rc," is the text of that code. In "rc,%d,%s" the literal
  // before the %s is "," alone, so the words in front of the %d have to be looked at.
  if (k > 0 && (lit == "," || lit == ",0x")) {
    const std::string before = text.substr(0, cs[k - 1].at);
    if (!ends_with_any(before, {"rc,", "rc,0x"}).empty()) return "error";
  }
  // Trailing commas, colons and blanks are dropped and the last field is kept: ",object," becomes
  // "object", and "ip:" becomes "ip". If nothing but such characters is there, find_last_not_of
  // gives npos, the sum wraps to 0 and the key is empty.
  std::string key = lit.substr(0, lit.find_last_not_of(",: ") + 1);
  key = key.substr(key.find_last_of(',') == std::string::npos ? 0 : key.find_last_of(',') + 1);
  if (!ends_with_any(key, {"ip", "IP", "ip_addr", "ip address"}).empty()) return "ipv4";
  if (!ends_with_any(key, {"action", "Action"}).empty()) return "action";
  if (!ends_with_any(key, {"object", "objtype"}).empty()) return "objtype";
  if (!ends_with_any(key, {"rc"}).empty()) return "error";
  // No key has this name, so a string that fits no rule fails the comparison. The remedy for a new
  // row is an entry in the list of named places or wording that the rules know.
  return "unclassified";
}

std::string key_name(const tracedump::key *k) {
  namespace dec = l2fib::tp::decoder;
  // Keys are told apart by address. One that is missing from this list comes out as "?", which
  // matches no kind and fails the comparison in the callers.
  const std::pair<const tracedump::key *, const char *> names[] = {
      {&dec::key_integer, "integer"}, {&dec::key_error, "error"},         {&dec::key_ipv4, "ipv4"},
      {&dec::key_string, "string"},   {&dec::key_objtype, "objtype"},     {&dec::key_action, "action"},
      {&dec::key_service, "service"}, {&dec::key_feature_db, "feature_db"}, {&dec::key_protection, "protection"},
      {&dec::key_bport_state, "bport_state"}, {&dec::key_bind_bundle, "bind_bundle"}, {&dec::key_walk_cb, "walk_cb"},
  };
  for (const auto &[key, name] : names)
    if (key == k) return name;
  return "?";
}

std::string figures(const std::map<std::string, size_t> &got, const std::map<std::string, size_t> &given) {
  std::string line;
  // The loop follows the expected names, so a name that was counted but not expected does not
  // appear in the line. The function makes text for the log and checks nothing.
  for (const auto &[name, n] : given) {
    const auto it = got.find(name);
    line += name + " " + std::to_string(it == got.end() ? 0 : it->second) + " (given " + std::to_string(n) + ")  ";
  }
  return line;
}

TEST(L2TraceCatalogue, EveryPointOneToElevenThirtyEightHasOneRowWithAText) {
  std::map<uint32_t, size_t> rows_of;
  for (const auto &p : l2fib::tp::trace_points) {
    if (p.point < 1 || p.point > 1138) continue;
    ++rows_of[p.point];
    EXPECT_TRUE(p.decoder_row) << p.name;
    EXPECT_NE(nullptr, l2fib::tp::decoder::find(p.id)) << p.name;
    EXPECT_EQ(0u, std::string(p.text).rfind("TP" + std::to_string(p.point) + ",", 0)) << p.text;
  }
  // The index operator creates a zero entry for a point that had no row, so a gap is reported by
  // its number and the loop goes on.
  for (uint32_t n = 1; n <= 1138; ++n) EXPECT_EQ(1u, rows_of[n]) << "TP" << n;
  // The opposite direction: the decoder's table may hold no point outside 1 to 1138, so a
  // writer-only point given a decoder row by mistake is found here.
  for (const tracedump::row &row : l2fib::tp::decoder::rows) {
    const uint32_t point = l2fib_trace_id::point(row.id);
    EXPECT_GE(point, 1u);
    EXPECT_LE(point, 1138u);
  }
}

TEST(L2TraceCatalogue, RowsThreeHundredThirtySevenToOneThousand) {
  // In these rows the function's name is followed by a blank and words of the message before the
  // first comma. TP692, for one, begins with "xconnect dpa create", so a comparison of the whole
  // field would fail.
  const std::set<uint32_t> irregular = {385, 434, 462, 502, 570, 576, 647, 692, 704, 914};
  const std::set<uint32_t> ipv4 = span_of({{454, 456}, {458, 458}, {504, 507}, {509, 510}, {526, 531}, {533, 533},
                                           {535, 536}, {538, 539}, {544, 544}, {546, 548}, {550, 550}, {662, 662},
                                           {665, 665}, {667, 667}, {670, 670}, {672, 672}, {674, 674}, {677, 677},
                                           {679, 679}, {681, 681}, {683, 683}, {685, 685}, {900, 900}, {915, 915},
                                           {994, 999}});
  const std::set<uint32_t> macs = span_of({{539, 539}, {549, 549}, {559, 559}, {561, 561}, {564, 564}, {575, 575},
                                          {577, 580}, {752, 759}, {947, 947}, {949, 949}, {951, 952}, {954, 954},
                                          {958, 958}, {960, 960}, {963, 963}});
  // Together with TP355 and TP621, whose masks are written out in the loop, this is the complete
  // list of rows with a text word in this range.
  const std::set<uint32_t> mask1 = span_of({{874, 874}, {899, 899}, {913, 913}, {925, 926}, {930, 933}, {935, 939},
                                           {975, 975}});
  const std::set<uint32_t> two_objects = span_of({{338, 340}, {375, 375}, {377, 377}, {401, 401}, {553, 553},
                                                 {555, 555}, {639, 639}, {641, 641}, {648, 648}});
  // Each entry is a point and the position of a conversion, counted from 0, whose kind the wording
  // does not give away. TP982 is listed twice, for the old and the new protection mode.
  const std::map<std::pair<uint32_t, size_t>, std::string> named = {
      {{383, 3}, "bind_bundle"}, {{386, 3}, "bind_bundle"}, {{438, 3}, "bind_bundle"}, {{660, 3}, "bind_bundle"},
      {{381, 0}, "walk_cb"},     {{382, 0}, "walk_cb"},     {{497, 0}, "walk_cb"},     {{498, 0}, "walk_cb"},
      {{630, 0}, "service"},     {{633, 0}, "service"},     {{700, 0}, "service"},     {{733, 3}, "protection"},
      {{977, 0}, "protection"},  {{982, 2}, "protection"},  {{982, 3}, "protection"},  {{357, 1}, "bport_state"},
      {{494, 2}, "bport_state"},
  };
  // A conversion outside this set fails the test. Its width decides whether the high half of a
  // word is printed, so a new spelling should be added here on purpose.
  const std::set<std::string> allowed = {"%zu", "%s",  "%zx", "%d",   "%u",   "%04zx", "%p",  "%zd",
                                         "%x",  "%lx", "%0x", "%04x", "%08x", "%lu",   "%#zx"};
  std::map<uint32_t, const l2fib::tp::trace_point_info *> by_point;
  for (const auto &p : l2fib::tp::trace_points)
    if (p.point >= 337 && p.point <= 1000) by_point.emplace(p.point, &p);
  // 337 to 1000 with both ends is 664 points; the at() calls below rely on all of them being
  // there.
  ASSERT_EQ(664u, by_point.size());

  std::map<std::string, size_t> words, kinds, spellings, keys;
  std::set<uint32_t> got_ipv4, got_macs, got_two_objects, got_runin;
  std::map<uint32_t, size_t> got_xz;
  std::map<std::pair<uint32_t, size_t>, std::string> got_named;
  for (const fn_range &f : kFunctionsUpper) {
    if (f.low > 1000) break;
    // The table goes on past 1000, so the loop above leaves it at the first later range and this
    // bound cuts a range that would cross.
    for (uint32_t n = f.low; n <= std::min(f.high, 1000u); ++n) {
      const l2fib::tp::trace_point_info &p = *by_point.at(n);
      const std::string text = p.text, tp = "TP" + std::to_string(n) + ",";
      SCOPED_TRACE(text);
      // The function field: the listed name; the irregular starts run message words, a string or nothing in.
      const std::string field = text.substr(tp.size(), text.find(',', tp.size()) - tp.size());
      // The name and the message have no separator here, the name's "delete" running into "dpa_",
      // so the start is compared as a whole. TP874 begins with a text in place of its function
      // name, and TP971 has a message alone.
      if (n == 743) {
        EXPECT_EQ(0u, text.rfind(tp + "dnx_l2fib_hal_locsw_ac_deletedpa_", 0));
      } else if (n == 874) {
        EXPECT_EQ(0u, text.rfind(tp + "%s:", 0));
      } else if (n == 971) {
        EXPECT_EQ("TP971,Object type is not bridge port\n", text);
      } else if (irregular.count(n)) {
        EXPECT_EQ(0u, field.rfind(std::string(f.fn) + " ", 0)) << field;
      } else {
        EXPECT_STREQ(f.fn, field.c_str());
      }
      // Masks: word 4 of TP355, word 1 of TP621, word 0 of the listed rows, no other.
      const uint64_t mask = n == 355 ? 0x10 : n == 621 ? 0x2 : mask1.count(n) ? 0x1 : 0;
      EXPECT_EQ(mask, p.string_mask);
      // Endings: one newline; TP740 a blank and two; a blank or a comma before it only in the listed rows.
      const std::string end = text.substr(text.size() - 3);
      if (n == 740) {
        EXPECT_EQ(" \n\n", end);
      } else {
        EXPECT_NE('\n', end[1]);
        EXPECT_EQ(n == 508 || n == 538 || n == 543 || n == 546 || n == 547 || n == 588 || n == 756 || n == 898 ||
                      n == 986,
                  end[1] == ' ');
        EXPECT_EQ(n == 349 || n == 492 || n == 500 || n == 600 || n == 749, end[1] == ',');
      }
      ++words[std::to_string(p.words) + " words"];
      const tracedump::row &row = row_of(n);
      const std::vector<spelled> cs = conversions_of(text);
      // Text, catalogue and decoder must agree on the number of words. These are assertions
      // because the loop below reads all three with one index.
      ASSERT_EQ(p.words, cs.size());
      ASSERT_EQ(p.words, row.nops);
      std::set<std::string> row_kinds;
      size_t objects = 0, addresses = 0;
      for (size_t k = 0; k < cs.size(); ++k) {
        const std::string kind = key_name(row.ops[k].k);
        // In these rows the k-th conversion prints word k. The engine itself allows a word to be
        // used twice or out of order, so that is a rule of this table and not of the format.
        EXPECT_EQ(k, row.ops[k].word);
        EXPECT_EQ(kind_by_rule(n, text, p.string_mask, k, named), kind) << "word " << k;
        EXPECT_TRUE(allowed.count(cs[k].conv)) << cs[k].conv;
        ++spellings[cs[k].conv];
        // A set, so that the figures count rows per kind: a row with two actions adds one to the
        // rows that use an action.
        row_kinds.insert(kind);
        objects += kind == "objtype";
        addresses += kind == "ipv4";
        if (named.count({n, k})) got_named[{n, k}] = kind;
        // In "0x%xz" the z is a letter of the text and not a length, because it stands after the
        // conversion. Such places are counted apart and kept out of the list of letters that run
        // into a conversion.
        if (text.compare(cs[k].end, 1, "z") == 0 && cs[k].conv == "%x") ++got_xz[n];
        else if (cs[k].end < text.size() && std::isalpha(static_cast<unsigned char>(text[cs[k].end])))
          got_runin.insert(n);
      }
      if (addresses > 0) got_ipv4.insert(n);
      // No row of this range prints more than one address.
      EXPECT_LE(addresses, 1u);
      EXPECT_FALSE(row_kinds.count("feature_db"));
      if (objects == 2) got_two_objects.insert(n);
      for (const std::string &k : row_kinds)
        if (k != "integer") ++kinds[k];
      if (text.find("%04zx.%04zx.%04zx") != std::string::npos) got_macs.insert(n);
      for (const char *key : {"dpa_trans_id,", "prev_trans_id,", "rc,%d,%s"})
        if (text.find(key) != std::string::npos) ++keys[key];
      // Looks for a trans_id that stands alone: the four characters before it must not be "dpa_"
      // and the five before it not "prev_". The search goes on past those forms, and the break
      // counts the row once.
      for (size_t at = text.find("trans_id,"); at != std::string::npos; at = text.find("trans_id,", at + 1))
        if (text.compare(at >= 4 ? at - 4 : 0, 4, "dpa_") != 0 && text.compare(at >= 5 ? at - 5 : 0, 5, "prev_") != 0) {
          ++keys["trans_id,"];
          break;
        }
    }
  }
  // The sets gathered in the loop are compared whole, so a row that gained a kind and a row that
  // lost it both show, by number, in the failure message.
  EXPECT_EQ(ipv4, got_ipv4);
  EXPECT_EQ(macs, got_macs);
  EXPECT_EQ(two_objects, got_two_objects);
  EXPECT_EQ(named, got_named);
  EXPECT_EQ((std::map<uint32_t, size_t>{{355, 1}, {423, 2}, {424, 1}}), got_xz);
  EXPECT_EQ(span_of({{369, 369}, {442, 442}, {473, 473}, {478, 478}, {483, 483}, {506, 507}, {516, 516}, {682, 682},
                     {690, 690}, {694, 694}, {740, 740}, {797, 797}, {800, 800}, {883, 883}, {896, 896}, {993, 993}}),
            got_runin);
  // These four rows print the address as one hexadecimal number made of two words: 16 bits in four
  // digits, then 32 bits in eight. With 0x0011 and 0x22334455 the line reads 0x001122334455.
  for (uint32_t n = 504; n <= 507; ++n) {
    const std::string text = by_point.at(n)->text;
    EXPECT_NE(std::string::npos, text.find("ip:%s")) << text;
    EXPECT_NE(std::string::npos, text.find("0x%04x%08x")) << text;
  }

  // Counted and expected figures side by side for the log and the test's report. They are not
  // compared, so a changed number calls for a look at the table but leaves the test passing.
  const std::string line =
      figures(words, {{"0 words", 36}, {"1 words", 29}, {"2 words", 82}, {"3 words", 65}, {"4 words", 119},
                      {"5 words", 108}, {"6 words", 130}, {"7 words", 95}}) +
      "\n  rows per kind: " +
      figures(kinds, {{"error", 312}, {"action", 159}, {"objtype", 78}, {"ipv4", 45}, {"string", 17},
                      {"bind_bundle", 4}, {"walk_cb", 4}, {"service", 3}, {"protection", 3}, {"bport_state", 2}}) +
      "\n  conversions: " +
      figures(spellings, {{"%zu", 919}, {"%s", 639}, {"%zx", 561}, {"%d", 328}, {"%u", 168}, {"%04zx", 78},
                          {"%p", 62}, {"%zd", 34}, {"%x", 30}, {"%lx", 14}, {"%0x", 5}, {"%04x", 4}, {"%08x", 4},
                          {"%lu", 2}, {"%#zx", 1}}) +
      "\n  keys: " +
      figures(keys, {{"trans_id,", 489}, {"dpa_trans_id,", 142}, {"prev_trans_id,", 11}, {"rc,%d,%s", 266}});
  std::printf("TP337-TP1000 rows by word count: %s\n", line.c_str());
  RecordProperty("tp337_tp1000_figures", line);
}

TEST(L2TraceCatalogue, SnoopingRowsOneThousandOneToElevenThirtyEight) {
  // These texts begin with a message instead of a function name. Their ranges have a null name in
  // the table, and their first field must contain a blank, which a function name cannot.
  const std::set<uint32_t> no_function = {1063, 1064, 1065, 1066, 1121, 1126, 1127, 1129, 1133};
  const std::set<std::string> allowed_kinds = {"integer", "error", "ipv4", "objtype", "action", "string"};
  std::map<std::string, size_t> words, keys;
  for (const fn_range &f : kFunctionsUpper) {
    // A range that begins before 1001 is entered at 1001; its earlier points belong to the test
    // above.
    for (uint32_t n = std::max(f.low, 1001u); n <= f.high; ++n) {
      const tracedump::row &row = row_of(n);
      const l2fib::tp::trace_point_info *p = nullptr;
      for (const auto &q : l2fib::tp::trace_points)
        if (q.point == n) p = &q;
      ASSERT_NE(nullptr, p);
      const std::string text = p->text, tp = "TP" + std::to_string(n) + ",";
      SCOPED_TRACE(text);
      const std::string field = text.substr(tp.size(), text.find(',', tp.size()) - tp.size());
      if (no_function.count(n)) {
        EXPECT_EQ(nullptr, f.fn);
        EXPECT_NE(std::string::npos, field.find(' ')) << "a message, not a function: " << field;
      } else if (n == 1033) {
        EXPECT_EQ(std::string(f.fn) + " failed", field);
      } else {
        EXPECT_STREQ(f.fn, field.c_str());
      }
      const uint64_t mask = p->string_mask;
      // One text in word 0, or a pair in neighbouring words: 3 is words 0 and 1, 6 words 1 and 2,
      // 12 words 2 and 3, 48 words 4 and 5. The pairs are the source and group of a route.
      EXPECT_TRUE(mask == 0 || mask == 1 || mask == 3 || mask == 6 || mask == 12 || mask == 48) << mask;
      const std::vector<spelled> cs = conversions_of(text);
      ASSERT_EQ(p->words, cs.size());
      ASSERT_EQ(p->words, row.nops);
      for (size_t k = 0; k < row.nops; ++k) {
        const std::string kind = key_name(row.ops[k].k);
        EXPECT_TRUE(allowed_kinds.count(kind)) << kind;
        // Both directions are checked: a marked word must be printed as a text, and an unmarked
        // one must not be, since it holds no address.
        EXPECT_EQ(kind == "string", ((mask >> k) & 1) != 0) << "word " << k;
        if (kind == "ipv4") {
          EXPECT_GE(n, 1002u);
          EXPECT_LE(n, 1005u);
        }
        EXPECT_EQ(cs[k].conv == "%s", kind != "integer") << "word " << k;
      }
      // A route is two string words; TP1085 and TP1099 add the prefix length.
      for (const char *route : {"(S,G),(%s,%s)", "(%s,%s/%Id)"})
        for (size_t at = text.find(route); at != std::string::npos; at = text.find(route, at + 1)) {
          // Finds the first conversion at or after the start of the route's text. The loop stays
          // within the list because the matched text itself contains a conversion.
          size_t k = 0;
          while (cs[k].at < at) ++k;
          EXPECT_EQ("string", key_name(row.ops[k].k));
          EXPECT_EQ("string", key_name(row.ops[k + 1].k));
        }
      EXPECT_EQ(n == 1085 || n == 1099, text.find("(%s,%s/%Id)") != std::string::npos);
      // Error codes: the bridging rows print the number first, the snooping rows the text (TP1029 aside).
      for (size_t at = text.find("rc,%"); at != std::string::npos; at = text.find("rc,%", at + 1)) {
        // Eight characters cover "rc,%d,%s". The form with %zu needs nine and is therefore cut
        // from the text again, and the snooping form is compared by its first five, "rc,%s", which
        // leaves open what follows the text.
        const std::string code = text.substr(at, 8);
        if (n == 1043)
          EXPECT_EQ("rc,%zu\n", text.substr(at));  // the code as a number alone
        else if (n <= 1024)
          EXPECT_EQ("rc,%d,%s", code);
        else if (n == 1029)
          EXPECT_EQ("rc,%zu,%s", text.substr(at, 9));
        else
          EXPECT_EQ("rc,%s", code.substr(0, 5));
      }
      ++words[std::to_string(p->words) + " words"];
      if (mask != 0) ++keys["rows with strings"];
      if (text.find("rc,%s,%zu") != std::string::npos) ++keys["rc,%s,%zu"];
      if (text.find("rc,%d,%s") != std::string::npos) ++keys["rc,%d,%s"];
    }
  }
  const std::string line =
      figures(words, {{"0 words", 10}, {"1 words", 10}, {"2 words", 23}, {"3 words", 7}, {"4 words", 15},
                      {"5 words", 29}, {"6 words", 20}, {"7 words", 24}}) +
      "\n  " + figures(keys, {{"rows with strings", 52}, {"rc,%s,%zu", 59}, {"rc,%d,%s", 12}});
  std::printf("TP1001-TP1138 rows by word count: %s\n", line.c_str());
  RecordProperty("tp1001_tp1138_figures", line);
}

// Every point of the catalogue written once through the trace library and shown by the program: the rows decode,
// the points marked as having no decoder row (the older module << 16 | point ids, the mends above 1138) print raw,
// and they are the only raw lines.
TEST_F(L2TraceDump, EveryCataloguePointShowsDecodedOrRawByItsMark) {
  // The other three buffers are opened and closed without a record, because the command line below
  // selects all four kinds of the module. All lines of the output therefore come from the events
  // buffer.
  ltrace_handle_t h = nullptr, others[3] = {};
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/events", 64, 0, 4096, 0, 0, &h));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/errors", 0, 0, 16, 0, 0, &others[0]));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/detail", 0, 0, 16, 0, 0, &others[1]));
  ASSERT_EQ(0, ltrace_init2("dnx-l2fib/common/critical", 0, 0, 16, 0, 0, &others[2]));
  for (ltrace_handle_t o : others) ltrace_close(o);
  std::set<std::string> raw_ids;
  size_t rows = 0;
  const char *const text = "Gi0/0/0/7";
  for (const auto &p : l2fib::tp::trace_points) {
    uint64_t w[7];
    // Unmarked words hold their position plus one, so a raw line or a decoded one tells which word
    // is missing. Marked words need a real address, since the library copies the text.
    for (size_t k = 0; k < 7; ++k) w[k] = (p.string_mask >> k) & 1 ? text_word(text) : k + 1;
    _lstrace(h, p.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    char id[32];
    // Written as the program prints it in a raw line, with 16 digits, so that it can be compared
    // with the part cut from the output below.
    std::snprintf(id, sizeof id, "id 0x%016llx", static_cast<unsigned long long>(p.id));
    if (p.decoder_row) {
      ++rows;
      EXPECT_LE(p.point, 1138u) << p.name;
    } else {
      raw_ids.insert(id);
      // A point up to 1138 without a decoder row would be a gap in the decoder, so the mark is
      // tied to the number here.
      EXPECT_TRUE(p.point > 1138) << p.name;
    }
  }
  ltrace_close(h);
  const lctest::ProgramRun run = l2tracedump({"-i", "0/0/CPU0", "-0", "-R", "-E", "-T", "-C"});
  EXPECT_EQ(0, run.status) << run.err;
  std::set<std::string> raw_seen;
  size_t decoded_lines = 0;
  for (const std::string &line : lines_of(run.out)) {
    const size_t at = line.find(": id 0x");
    if (at == std::string::npos) {
      decoded_lines += line.rfind("TP", 0) == 0;
      continue;
    }
    // Skips the colon and the blank and takes 21 characters: the five of "id 0x" and the 16
    // digits.
    raw_seen.insert(line.substr(at + 2, 21));
  }
  // Equal sets mean that each marked point was shown raw and that no other line was. The count of
  // decoded lines below then has to match the number of rows written, which catches a record that
  // was lost.
  EXPECT_EQ(raw_ids, raw_seen);
  EXPECT_EQ(rows, decoded_lines);
  EXPECT_EQ(1138u, rows);
}

}  // namespace l2td
