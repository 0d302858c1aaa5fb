// The show providers: start-up and reconnection against the database stand-in, the path tables and their
// dispatch, the datalist result mapping, class entry names, and the show-data records with their registration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "edm_support.h"
#include "hostos/common/ctl.h"

namespace edm_test {

namespace {

using namespace qoseatest;

// The main and PFC providers both bind at kMainPath, so a path alone does not identify a
// registration. The tests tell the two apart by their bind flags, 0x12 for the main provider and
// 0x10 for PFC.
constexpr const char *kMainPath = "/oper/dpa_qosea/&&/";
constexpr const char *kVoqPath = "/oper/dpa_qosea/voq/&&/";

// Walks the whole list and keeps overwriting the match, so with registrations listed oldest first
// the newest one wins. The result points into regs: the caller must hold the vector in a variable
// for as long as it uses the pointer, and must expect nullptr when nothing matches.
const hostos_sysdb_edm_info *find_reg(const std::vector<hostos_sysdb_edm_info> &regs, const char *path,
                                      uint32_t bind_flags, bool active = true) {
  const hostos_sysdb_edm_info *found = nullptr;
  for (const auto &r : regs)
    if (strcmp(r.binding_path, path) == 0 && r.bind_flags == bind_flags && (r.active != 0) == active) found = &r;
  return found;
}

// Registrations from before a database restart stay in the list with active cleared, so the size
// of the list says nothing about how many providers are bound now.
size_t active_count(const std::vector<hostos_sysdb_edm_info> &regs) {
  size_t n = 0;
  for (const auto &r : regs) n += r.active != 0;
  return n;
}

// The order matters: the refusal test at GroupsRegisterInOrderAndAbandonWhole counts on
// dnx_qosea_show_inc_summary being the fifth record registered. The remote interface record is
// missing here on purpose, since a registration function of its own brings it in.
const std::vector<const bag_desc_t *> kShowGroup = {
    &dpa_qosea_show_class_st_bag,    &dpa_qosea_show_if_qos_info_st_bag, &dpa_qosea_bundle_info_st_bag,
    &dpa_qosea_spi_intf_info_st_bag, &dnx_qosea_show_inc_summary_bag,    &dnx_qosea_show_inc_detail_elem_bag,
    &dnx_qosea_show_inc_detail_bag,  &dpa_qosea_hwmodulestatus_info_st_bag};
// The first entry of a group list also serves as its representative: its name labels the trace and
// its group number is compared with what the database stored.
const std::vector<const bag_desc_t *> kVoqGroup = {
    &dpa_qosea_voq_ingress_packet_statistics_bag, &dpa_qosea_voq_egress_packet_statistics_bag,
    &dpa_qosea_voq_egress_pkt_stats_bag,          &dpa_qosea_voq_intf_port_bag,
    &dpa_qosea_voq_usage_info_bag,                &dpa_qosea_voq_usage_bag};
const std::vector<const bag_desc_t *> kPfcGroup = {
    &dnx_qosea_pfc_tc_cfg_bag,                &dnx_qosea_pfc_cfg_bag,
    &dnx_qosea_pfc_pg_vsq_threshold_info_bag, &dnx_qosea_pfc_pg_vsq_occupancy_info_bag,
    &dnx_qosea_pfc_vsq_free_buffs_info_bag,   &dnx_qosea_pfc_vsq_ingress_reject_info_bag,
    &dnx_qosea_pfc_vsq_bag};

size_t registered_of(const std::vector<const bag_desc_t *> &group) {
  size_t n = 0;
  for (const bag_desc_t *d : group) n += hostos_sysdb_ctl_bag_registered(d->name, nullptr);
  return n;
}

// ---- Start-up and reconnection ----

TEST_F(EdmTest, StartupBindsAndRegistersThreeProvidersWithTheirGroups) {
  start();
  const auto regs = registrations();
  // A fatal check, like the three pointer checks after it, because the rows below dereference
  // these registrations.
  ASSERT_EQ(active_count(regs), 3u);
  const hostos_sysdb_edm_info *main_reg = find_reg(regs, kMainPath, 0x12);
  const hostos_sysdb_edm_info *voq = find_reg(regs, kVoqPath, 0x10);
  const hostos_sysdb_edm_info *pfc = find_reg(regs, kMainPath, 0x10);
  ASSERT_NE(main_reg, nullptr);
  ASSERT_NE(voq, nullptr);
  ASSERT_NE(pfc, nullptr);
  // What each provider must have handed over. VOQ registers a datalist handler only, so its get
  // and list are expected to be null rather than some default.
  struct row {
    const hostos_sysdb_edm_info *reg;
    uint32_t flags;
    sysdb_edm_entry_fn get, list, datalist;
  } rows[] = {
      {main_reg, 0, dpa_qosea_edm_get, dpa_qosea_edm_list, dpa_qosea_edm_datalist},
      {voq, 0x200, nullptr, nullptr, dpa_qosea_voq_edm_datalist},
      {pfc, 0x201, dpa_qosea_pfc_edm_get, dpa_qosea_pfc_edm_list, dpa_qosea_pfc_edm_datalist},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.reg->binding_path);
    EXPECT_EQ(r.reg->flags, r.flags);
    EXPECT_STREQ(r.reg->path, "");
    EXPECT_EQ(r.reg->evm, evm_);
    // The OR is zero only if all three arguments are zero, so one comparison covers them.
    EXPECT_EQ(r.reg->arg1 | r.reg->arg2 | r.reg->arg3, 0u);
    EXPECT_EQ(r.reg->handlers.get, r.get);
    EXPECT_EQ(r.reg->handlers.list, r.list);
    EXPECT_EQ(r.reg->handlers.datalist, r.datalist);
    EXPECT_EQ(r.reg->handlers.slot0, nullptr);
    EXPECT_GE(r.reg->coid, 0);
  }
  EXPECT_EQ(registered_of(kShowGroup), kShowGroup.size());
  // Checked by name because kShowGroup does not hold this record.
  EXPECT_EQ(hostos_sysdb_ctl_bag_registered("dpa_qosea_show_remote_if_info_st", nullptr), 1);
  EXPECT_EQ(registered_of(kVoqGroup), kVoqGroup.size());
  EXPECT_EQ(registered_of(kPfcGroup), kPfcGroup.size());
  // The texts are compared with the function name and number they carry, so moving or renaming a
  // print in the agent makes these expectations fail even when its behaviour is the same.
  for (const char *text : {"EDM: dpa_qosea_edm_init:5333:EDM initialized OK",
                           "EDM: dpa_qosea_edm_init:5341:VOQ EDM initialized OK",
                           "EDM: dpa_qosea_edm_init:5349:PFC EDM initialized OK",
                           "EDM: dpa_qosea_edm_open:5197:edm_bind_pt = /oper/dpa_qosea/&&/"})
    EXPECT_TRUE(printed(text)) << text;
}

// A pending open counts as success on the VOQ and PFC connections and as a failure on the main one.
TEST_F(EdmTest, PendingOpenIsSuccessOnlyForTheVoqAndPfcConnections) {
  // The skip value picks the connection: it is the number of opens let through before the failure.
  // Start-up opens main, VOQ and PFC in that order, so 0, 1 and 2 hit them in turn.
  struct row {
    const char *conn;
    int skip;
    uint32_t want;
  } rows[] = {{"main", 0, EVENT_CONN_OPEN_PENDING}, {"VOQ", 1, 0}, {"PFC", 2, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.conn);
    // Each row needs a start from nothing. The skip count must begin at the first open again, and
    // the error text printed in the main row must be gone before the next two rows check that it
    // is absent.
    fresh_stand_ins();
    hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, static_cast<int>(EVENT_CONN_OPEN_PENDING), r.skip, 1);
    EXPECT_EQ(dpa_qosea_edm_init(&oper_ctx), r.want);
    // One expectation for both outcomes: the text must appear in the main row, where skip is 0,
    // and must not appear in the other two.
    EXPECT_EQ(printed("Cannot open connection to SysDB via ECM for EDMs"), r.skip == 0);
  }
}

// A failing step of the VOQ or PFC start stops start-up with its code; nothing after it is set up.
TEST_F(EdmTest, StartupStopsAtTheFirstFailingProvider) {
  struct row {
    const char *step;
    // op names the call that is made to fail and skip how many such calls succeed first. With
    // connection creation, skip 1 lets the main connection through and fails VOQ, and skip 2 fails
    // PFC.
    int op, skip;
    const char *text;
    // The search is for a substring, and "EDM initialized OK" is also part of the VOQ and PFC
    // texts. For the main rows the short text therefore rules out all three successes. The later
    // rows need the longer text, because by then the main provider has already printed the short
    // one.
    const char *not_printed;
  } rows[] = {
      {"main connection", HOSTOS_MSG_OP_CONN_CREATE, 0, "ERR: dpa_qosea_edm_init:5309:event_conn_create() failed.",
       "EDM initialized OK"},
      {"main events", HOSTOS_MSG_OP_CONN_NOTIFY, 0, "ERR: dpa_qosea_edm_init:5321:event_conn_notify() failed.",
       "EDM initialized OK"},
      {"VOQ connection", HOSTOS_MSG_OP_CONN_CREATE, 1, "ERR: dpa_qosea_voq_edm_init:565:event_conn_create failed.",
       "VOQ EDM initialized OK"},
      {"PFC connection", HOSTOS_MSG_OP_CONN_CREATE, 2, "ERR: dpa_qosea_pfc_edm_init:725:event_conn_create failed.",
       "PFC EDM initialized OK"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.step);
    fresh_stand_ins();
    hostos_msg_ctl_fail(r.op, HOSTOS_CTL_ANY, ENOMEM, r.skip, 1);
    // The code of the failing step must come out of start-up unchanged, not replaced by a general
    // error.
    EXPECT_EQ(dpa_qosea_edm_init(&oper_ctx), static_cast<uint32_t>(ENOMEM));
    EXPECT_TRUE(printed(r.text));
    EXPECT_FALSE(printed(r.not_printed));
  }
}

TEST_F(EdmTest, WithoutTheClientLibraryNoProviderBindsUntilItIsBack) {
  // Must come before start(), which still expects 0 from the initialisation. The missing library
  // shows up when the open callbacks try to bind, not as a start-up error.
  ASSERT_EQ(hostos_sysdb_ctl_set_lib_present(0), 0);
  start();
  EXPECT_EQ(active_count(registrations()), 0u);
  // The three open functions are also called directly to pin their return values, which differ:
  // main and VOQ give a plain -1, while PFC passes on the code of the failed bind.
  EXPECT_EQ(dpa_qosea_edm_open(nullptr), -1);
  EXPECT_EQ(dpa_qosea_voq_edm_conn_open(evm_), -1);
  EXPECT_EQ(dpa_qosea_pfc_edm_conn_open(evm_), static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT));
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_open:5204:SysDB bind failed"));
  EXPECT_TRUE(printed("ERR: dpa_qosea_voq_edm_conn_open:507:SysDB bind failed"));
  EXPECT_TRUE(printed("ERR: dpa_qosea_pfc_edm_conn_open:665:DNX QOSEA PFC EDM:sysdb_bind_failed rc 0x8081c200"));
  // The counts are unsigned, so a sum of zero proves that each of the three groups is empty.
  EXPECT_EQ(registered_of(kShowGroup) + registered_of(kPfcGroup) + registered_of(kVoqGroup), 0u);

  ASSERT_EQ(hostos_sysdb_ctl_set_lib_present(1), 0);
  // Having the library back is not enough for this test: the bind is attempted in the open
  // callbacks, and the restart is what makes them run again.
  restart_database();
  EXPECT_EQ(active_count(registrations()), 3u);
  EXPECT_EQ(registered_of(kShowGroup), kShowGroup.size());
  EXPECT_EQ(registered_of(kPfcGroup), kPfcGroup.size());
}

TEST_F(EdmTest, DatabaseRestartRebindsAndRegistersEverythingAgain) {
  start();
  // Counts completed groups, not records. One start completes four: show, remote interface, VOQ
  // and PFC.
  const uint64_t groups = hostos_sysdb_ctl_bag_registrations();
  EXPECT_EQ(groups, 4u);
  restart_database();
  const auto regs = registrations();
  EXPECT_EQ(active_count(regs), 3u);
  EXPECT_EQ(regs.size(), 6u);  // the first three stay listed, inactive
  // By default find_reg accepts active registrations only, so the three old entries with the same
  // paths and flags cannot satisfy these checks.
  EXPECT_NE(find_reg(regs, kMainPath, 0x12), nullptr);
  EXPECT_NE(find_reg(regs, kVoqPath, 0x10), nullptr);
  EXPECT_NE(find_reg(regs, kMainPath, 0x10), nullptr);
  // Four groups from the first start and four more from the reconnection make eight. A provider
  // that skipped its bags the second time would leave the count short.
  EXPECT_EQ(hostos_sysdb_ctl_bag_registrations(), 2 * groups);
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_conn_handler:5285:Rx EDM CONNECTION_ERROR!"));
  // The providers answer on their new registrations.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage_info/0x0").rc, 0);
}

TEST_F(EdmTest, ConnectionEventsArePrintedAndOthersIgnored) {
  start();
  // Start-up prints too, so the comparison begins at the number of prints already there.
  const size_t before = prints().size();
  // Event 0x4000 is reported as a close and 0x2000 as an error, while 0x8000 leaves no print. The
  // handler returns 0 for all three, so the return value does not show which events it knows.
  EXPECT_EQ(dpa_qosea_edm_conn_handler(nullptr, 0x4000, nullptr), 0);
  EXPECT_EQ(dpa_qosea_edm_conn_handler(nullptr, 0x2000, nullptr), 0);
  EXPECT_EQ(dpa_qosea_edm_conn_handler(nullptr, 0x8000, nullptr), 0);
  const auto p = prints();
  // Fatal, because the next two checks index the two new prints. Exactly two also proves that the
  // third event stayed silent.
  ASSERT_EQ(p.size(), before + 2);
  EXPECT_EQ(p[before], "ERR: dpa_qosea_edm_conn_handler:5281:Rx EDM CONNECTION_CLOSE!");
  EXPECT_EQ(p[before + 1], "ERR: dpa_qosea_edm_conn_handler:5285:Rx EDM CONNECTION_ERROR!");
}

// A failed main registration registers no bag; the next reconnection repeats all of it.
TEST_F(EdmTest, FailedMainRegistrationLeavesTheBagsForTheNextConnection) {
  // Both providers of the shared path are refused once each.
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_REGISTER_EDM, hostos_ctl_key_name(kMainPath), EIO, 0, 2);
  // The refusal is keyed by path. It uses up its two failures on the main and PFC registrations,
  // which share kMainPath, and does not touch VOQ, which registers under kVoqPath.
  start();
  EXPECT_EQ(active_count(registrations()), 1u);  // the VOQ provider
  EXPECT_EQ(registered_of(kShowGroup), 0u);
  // The remote interface record is held back together with the show group, although it belongs to
  // a separate registration function.
  EXPECT_EQ(hostos_sysdb_ctl_bag_registered("dpa_qosea_show_remote_if_info_st", nullptr), 0);
  EXPECT_EQ(registered_of(kPfcGroup), 0u);
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_conn_handler:5258:sysdb register edm failed."));
  // The rc 0x5 in this text and the next is the injected EIO, first reported by the registration
  // step and then by the open function that called it.
  EXPECT_TRUE(printed("ERR: dpa_qosea_pfc_edm_conn_open:622:Failed to register edm functions,failed,rc 0x5"));
  EXPECT_TRUE(printed("ERR: dpa_qosea_pfc_edm_conn_open:673:dpa_qosea_pfc_oper_rack_edm_register failed rc 0x5"));
  restart_database();
  EXPECT_EQ(active_count(registrations()), 3u);
  EXPECT_EQ(registered_of(kShowGroup), kShowGroup.size());
  EXPECT_EQ(hostos_sysdb_ctl_bag_registered("dpa_qosea_show_remote_if_info_st", nullptr), 1);
  EXPECT_EQ(registered_of(kPfcGroup), kPfcGroup.size());
}

// ---- Path tables and dispatch ----

// Which terminal and slot the backend reached, with the parsed request, through the product's parse array.
// The keys live only during the call: what a test wants of them it reads there (g_inspect).
struct reached {
  // -1 means that no terminal was reached. 0 cannot stand for that, because it is a valid terminal
  // number.
  int term = -1;
  // The letter of the slot that ran: g for get, l for list, d for datalist.
  char slot = 0;
  // A copy of the request structure. Its num_keys and absent may be read after the call, but the
  // key pointers in it may not be followed then.
  sysdb_edm_parsed_t parsed{};
};
// Shared by all recording handlers and never cleared by them. A test must reset it before each
// request, or a request that reaches nothing would show the result of the previous one.
reached g_reached;
// Runs inside the handler when set. Whoever sets it must empty it again before the variables it
// captures go out of scope.
std::function<void(const sysdb_edm_parsed_t *)> g_inspect;

template <int T, char S>
int record_term(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *req) {
  // Terminal and slot are template arguments, so every place in the table holds a function of its
  // own and the function that runs identifies the place it was called from.
  g_reached.term = T;
  g_reached.slot = S;
  g_reached.parsed = *req;
  if (g_inspect) g_inspect(req);
  return 0;
}

template <int... T>
struct recording_terms {
  // The pack expands to one table row per terminal number, in order, so row T records T. The empty
  // braces leave the remaining places null, as a table with only get, list and datalist would have
  // them.
  static constexpr sysdb_edm_term_t arr[] = {
      {{}, record_term<T, 'g'>, {}, record_term<T, 'l'>, record_term<T, 'd'>}...};
};
using main_terms = recording_terms<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>;

TEST(EdmTables, MainTerminalSlotsNameTheirHandlers) {
  using fn = sysdb_edm_term_fn;
  // The index in this array is the terminal number. Rows 5 and 11 are easy to misread: their
  // handlers have get in their names but sit in the datalist slot, and a get request finds nothing
  // there.
  struct row {
    fn get, list, datalist;
  } want[17] = {
      {nullptr, dpa_qosea_edm_list_interface, nullptr},
      {dpa_qosea_edm_get_class, dpa_qosea_edm_list_class, dpa_qosea_edm_datalist_class},
      {dpa_qosea_edm_get_ifqos_details, nullptr, dpa_qosea_edm_datalist_ifqos_details},
      {nullptr, dpa_qosea_edm_list_interface, nullptr},
      {dpa_qosea_edm_get_class, dpa_qosea_edm_list_class, dpa_qosea_edm_datalist_class},
      {nullptr, nullptr, dpa_qosea_edm_get_bndlinfo},
      {nullptr, dpa_qosea_edm_list_bndl_interface, nullptr},
      {dpa_qosea_edm_get_bndl_class, dpa_qosea_edm_list_bndl_class, dpa_qosea_edm_datalist_bndl_class},
      {dpa_qosea_edm_get_bndl_ifqos_details, nullptr, dpa_qosea_edm_datalist_bndl_ifqos_details},
      {nullptr, dpa_qosea_edm_list_mbr_interface, nullptr},
      {dpa_qosea_edm_get_mbr_class, dpa_qosea_edm_list_mbr_class, dpa_qosea_edm_datalist_mbr_class},
      {nullptr, nullptr, dpa_qosea_edm_get_mbr_ifqos_details},
      {dpa_qosea_edm_get_remote_interface, dpa_qosea_edm_list_remote_interface,
       dpa_qosea_edm_datalist_remote_interface},
      {dpa_qosea_edm_get_spi_intf_info, nullptr, nullptr},
      {dpa_qosea_edm_get_inc_sum_info, nullptr, nullptr},
      {dpa_qosea_edm_get_inc_detail_info, nullptr, nullptr},
      {dpa_qosea_edm_get_hwmodule_status_info, nullptr, nullptr},
  };
  // These two fatal checks tie the descriptor to the arrays. Without them the loop below could
  // confirm a table that the provider does not use.
  ASSERT_EQ(dnx_qosea_edm_bgen_data.parse, dnx_qosea_edm_parse_arr);
  ASSERT_EQ(dnx_qosea_edm_bgen_data.terms, dnx_qosea_edm_term_arr);
  EXPECT_EQ(dnx_qosea_edm_bgen_data.num_terms, 17u);
  EXPECT_EQ(dnx_qosea_edm_bgen_data.zero, 0u);
  for (int t = 0; t < 17; ++t) {
    SCOPED_TRACE(t);
    const sysdb_edm_term_t &x = dnx_qosea_edm_term_arr[t];
    EXPECT_EQ(x.get, want[t].get);
    EXPECT_EQ(x.list, want[t].list);
    EXPECT_EQ(x.datalist, want[t].datalist);
    // The places beside get, list and datalist must stay null, so that no other kind of request
    // finds a handler.
    for (void *s : x.slot0) EXPECT_EQ(s, nullptr);
    for (void *s : x.slot7) EXPECT_EQ(s, nullptr);
  }
  // Both VOQ terminals answer datalist requests, which agrees with the provider registering no get
  // or list handler.
  EXPECT_EQ(dnx_qosea_voq_edm_bgen_data.num_terms, 2u);
  EXPECT_EQ(dnx_qosea_voq_edm_term_arr[0].datalist, dpa_qosea_voq_edm_voq_usage_datalist);
  EXPECT_EQ(dnx_qosea_voq_edm_term_arr[1].datalist, dpa_qosea_voq_edm_total_voq_usage_datalist);
  EXPECT_EQ(dnx_qosea_voq_edm_term_arr[0].get, nullptr);
  EXPECT_EQ(dnx_qosea_pfc_edm_bgen_data.num_terms, 2u);
  EXPECT_EQ(dnx_qosea_pfc_edm_term_arr[0].get, dpa_qosea_pfc_edm_cfg_get);
  EXPECT_EQ(dnx_qosea_pfc_edm_term_arr[0].datalist, dpa_qosea_pfc_edm_cfg_datalist);
  EXPECT_EQ(dnx_qosea_pfc_edm_term_arr[1].get, dpa_qosea_pfc_edm_vsq_get);
  EXPECT_EQ(dnx_qosea_pfc_edm_term_arr[1].datalist, dpa_qosea_pfc_edm_vsq_datalist);
  // The PFC provider does register a list handler, yet its terminal has no list function. A list
  // request therefore enters the provider and fails inside it.
  EXPECT_EQ(dnx_qosea_pfc_edm_term_arr[1].list, nullptr);
}

// Every terminal path of the three trees, each key kind among them, reaches its terminal with its keys.
TEST(EdmTables, EveryTerminalPathReachesItsTerminal) {
  // keys counts key values, not path elements. In "interfaces/0x10,input/class/c1,________" the
  // commas give two keys in each of two elements, four in all. The qosinterfaces path separates
  // handle and direction with a slash instead and also comes to four.
  struct row {
    const sysdb_edm_parse_t *parse;
    const char *path;
    int term;
    uint32_t keys;
  } rows[] = {
      {dnx_qosea_edm_parse_arr, "interfaces/0x10,input", 0, 2},
      {dnx_qosea_edm_parse_arr, "interfaces/0x10,input/class/c1,________", 1, 4},
      {dnx_qosea_edm_parse_arr, "interfaces/0x10,output/PolicyDetails", 2, 2},
      {dnx_qosea_edm_parse_arr, "qosinterfaces/0x10", 3, 1},
      {dnx_qosea_edm_parse_arr, "qosinterfaces/0x10/input/qosclass/c1,c2", 4, 4},
      {dnx_qosea_edm_parse_arr, "bundleinfo/0x20", 5, 1},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input", 6, 3},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input/class/c1,c2", 7, 5},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input/PolicyDetails", 8, 3},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input/memberinterface/0x21", 9, 4},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input/memberinterface/0x21/class/c1,c2", 10, 6},
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x20,0x3,input/memberinterface/0x21/PolicyDetails", 11, 4},
      {dnx_qosea_edm_parse_arr, "remote_interfaces/0x30", 12, 1},
      {dnx_qosea_edm_parse_arr, "shared_policy_instance/spi1,input", 13, 2},
      {dnx_qosea_edm_parse_arr, "inc/sum", 14, 0},
      {dnx_qosea_edm_parse_arr, "inc/detail", 15, 0},
      {dnx_qosea_edm_parse_arr, "hwmodule_status", 16, 0},
      {dnx_qosea_voq_edm_parse_arr, "voq_usage/0x10/0x1", 0, 2},
      {dnx_qosea_voq_edm_parse_arr, "voq_usage_info/0x0", 1, 1},
      {dnx_qosea_pfc_edm_parse_arr, "pfccfg", 0, 0},
      {dnx_qosea_pfc_edm_parse_arr, "pfcvsq/HundredGigE0_0_0_1", 1, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    // The product's parse array is combined with the recording table, so the real path parser runs
    // but none of the real handlers. The 17-row table also serves the VOQ and PFC trees, whose
    // terminals are only 0 and 1.
    const sysdb_edm_desc_t desc{r.parse, main_terms::arr, 17, 0};
    for (char kind : {'g', 'l', 'd'}) {
      // Reset for each kind of request, so that a kind that reached nothing cannot pass on the
      // record left by the kind before it.
      g_reached = {};
      sysdb_edm_reply_t reply{};
      const sysdb_edm_request_t req{r.path, 0, 0, 0, nullptr};
      const int rc = kind == 'g' ? backend_edm_get(&desc, &reply, &req)
                     : kind == 'l' ? backend_edm_list(&desc, &reply, &req)
                                   : backend_edm_datalist(&desc, &reply, &req);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(g_reached.term, r.term);
      // Proves that the kinds do not share a slot: a list request that ended in the get slot would
      // reach the right terminal and still fail here.
      EXPECT_EQ(g_reached.slot, kind);
      EXPECT_EQ(g_reached.parsed.num_keys, r.keys);
      EXPECT_EQ(g_reached.parsed.absent, 0u);
    }
  }
  // Each key kind as the handler reads it: a 32-bit handle, an 8-bit NPU id, texts, an interface name.
  struct key_row {
    const sysdb_edm_parse_t *parse;
    const char *path;
    std::function<void(const sysdb_edm_parsed_t *)> check;
  } key_rows[] = {
      {dnx_qosea_edm_parse_arr, "bundleinterfaces/0x1234abcd,0xfe,output/class/c1,c2",
       [](const sysdb_edm_parsed_t *p) {
         // The key must be read at the width the parser stored it. The four bytes of 0x1234abcd
         // all differ, so a shortened or reordered value would not compare equal.
         EXPECT_EQ(*static_cast<const uint32_t *>(p->keys[0]), 0x1234abcdu);
         // The NPU id is a single byte, unlike the handle before it. A handler that read 32 bits
         // here would pick up bytes that are not part of the key.
         EXPECT_EQ(*static_cast<const uint8_t *>(p->keys[1]), 0xfeu);
         EXPECT_STREQ(static_cast<const char *>(p->keys[2]), "output");
         EXPECT_STREQ(static_cast<const char *>(p->keys[3]), "c1");
         EXPECT_STREQ(static_cast<const char *>(p->keys[4]), "c2");
       }},
      {dnx_qosea_edm_parse_arr, "shared_policy_instance/spi1,input",
       [](const sysdb_edm_parsed_t *p) {
         EXPECT_STREQ(static_cast<const char *>(p->keys[0]), "spi1");
         EXPECT_STREQ(static_cast<const char *>(p->keys[1]), "input");
       }},
      {dnx_qosea_pfc_edm_parse_arr, "pfcvsq/HundredGigE0_0_0_1",
       [](const sysdb_edm_parsed_t *p) {
         EXPECT_STREQ(static_cast<const char *>(p->keys[0]), "HundredGigE0_0_0_1");
       }},
      {dnx_qosea_voq_edm_parse_arr, "voq_usage/0x10/0x1",
       [](const sysdb_edm_parsed_t *p) {
         // Both VOQ keys are 32 bits wide, even though the second one is small.
         EXPECT_EQ(*static_cast<const uint32_t *>(p->keys[0]), 0x10u);
         EXPECT_EQ(*static_cast<const uint32_t *>(p->keys[1]), 1u);
       }},
  };
  for (const key_row &k : key_rows) {
    SCOPED_TRACE(k.path);
    const sysdb_edm_desc_t desc{k.parse, main_terms::arr, 17, 0};
    // The checks run in a callback, so they could be skipped without a sound. The count proves
    // that they ran, and ran once.
    int calls = 0;
    g_inspect = [&](const sysdb_edm_parsed_t *p) {
      ++calls;
      k.check(p);
    };
    sysdb_edm_reply_t reply{};
    const sysdb_edm_request_t req{k.path, 0, 0, 0, nullptr};
    EXPECT_EQ(backend_edm_datalist(&desc, &reply, &req), 0);
    EXPECT_EQ(calls, 1);
    // The lambda holds references to calls and to the current row. Left in place, it would be
    // called with dead references by the next test that reaches a recording handler.
    g_inspect = nullptr;
  }
}

TEST(EdmTables, PathsThatReachNoTerminalAndMissingKeys) {
  const sysdb_edm_desc_t desc{dnx_qosea_edm_parse_arr, main_terms::arr, 17, 0};
  // Each path fails for a different reason. The direction must follow the handle after a comma,
  // not a slash; "inc" alone is no terminal; "hwmodule_status/x" goes on past one; 0x300 is 768
  // and does not fit the one-byte NPU id; and "notahandle" is not a number.
  for (const char *path : {"", "nosuch", "interfaces/0x10/input", "inc", "inc/total", "hwmodule_status/x",
                           "bundleinterfaces/0x20,0x300,input", "interfaces/notahandle,input"}) {
    SCOPED_TRACE(path);
    g_reached = {};
    sysdb_edm_reply_t reply{};
    const sysdb_edm_request_t req{path, 0, 0, 0, nullptr};
    EXPECT_EQ(backend_edm_get(&desc, &reply, &req), static_cast<int>(CERR_EDM_BAD_REQUEST));
    // The reply is created zeroed, so this checks that the backend did not mark the path as one
    // its tree describes.
    EXPECT_EQ(reply.described, 0u);
    EXPECT_EQ(g_reached.term, -1);
  }
  // Keys left off the end are absent up to the first terminal: bit i for the i-th key.
  struct row {
    // For "bundleinterfaces/0x20" the first of three keys is given, so bits 1 and 2 are set: 0x2 +
    // 0x4 = 0x6. For "interfaces" both keys are missing, which gives 0x1 + 0x2 = 0x3.
    const char *path;
    int term;
    uint32_t absent;
  } rows[] = {
      {"interfaces", 0, 0x3},
      {"interfaces/0x10", 0, 0x2},
      {"bundleinterfaces/0x20", 6, 0x6},
      {"remote_interfaces", 12, 0x1},
      {"pfcvsq", 1, 0x1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    // The first letter selects the tree. This works because pfcvsq is the only path in the table
    // that starts with p; a new row for another tree needs this choice extended.
    const sysdb_edm_desc_t d{r.path[0] == 'p' ? dnx_qosea_pfc_edm_parse_arr : dnx_qosea_edm_parse_arr,
                             main_terms::arr, 17, 0};
    g_reached = {};
    sysdb_edm_reply_t reply{};
    const sysdb_edm_request_t req{r.path, 0, 0, 0, nullptr};
    ASSERT_EQ(backend_edm_list(&d, &reply, &req), 0);
    EXPECT_EQ(g_reached.term, r.term);
    EXPECT_EQ(g_reached.parsed.absent, r.absent);
  }
}

// Through the database: each provider answers what its own tree describes; the rest falls to the next.
TEST_F(EdmTest, RequestsReachTheProviderWhoseTreeDescribesThem) {
  start();
  const auto regs = registrations();
  // Main and PFC have to be looked up by bind flags as well as path. The ids taken here identify
  // who answered, which the result code alone would not show.
  const uint32_t main_id = find_reg(regs, kMainPath, 0x12)->id, pfc_id = find_reg(regs, kMainPath, 0x10)->id,
                 voq_id = find_reg(regs, kVoqPath, 0x10)->id;
  struct row {
    // A provider of 0 means that nobody answered. The "sideways" row shows that the tree accepts
    // any text as a direction: the main provider is reached and its handler refuses the value, so
    // the error is an invalid argument rather than not found.
    int kind;
    const char *path;
    uint32_t provider;
    int rc;
  } rows[] = {
      {HOSTOS_SYSDB_SHOW_GET, "hwmodule_status", main_id, 0},
      {HOSTOS_SYSDB_SHOW_LIST, "bundleinterfaces/0x20,0x0,sideways/class", main_id,
       static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT)},
      {HOSTOS_SYSDB_SHOW_DATALIST, "bundleinfo/0x20", main_id, static_cast<int>(QOSEA_BUNDLE_NO_CTX)},
      {HOSTOS_SYSDB_SHOW_GET, "pfccfg", pfc_id, 0},
      {HOSTOS_SYSDB_SHOW_DATALIST, "pfccfg", pfc_id, 0},
      {HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage_info/0x0", voq_id, 0},
      {HOSTOS_SYSDB_SHOW_GET, "nosuch", 0, static_cast<int>(CERR_SYSDB_NOT_FOUND)},
      {HOSTOS_SYSDB_SHOW_LIST, "pfccfg", 0, static_cast<int>(CERR_SYSDB_NOT_FOUND)},  // no list slot
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    const show_answer a = show(r.kind, r.path);
    EXPECT_EQ(a.answered, 1);
    EXPECT_EQ(a.rc, r.rc);
    EXPECT_EQ(a.provider, r.provider);
  }
  // The texts are cut off after "Err=", so these checks do not depend on how the error code is
  // written out.
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_get:89:backend_edm_get() failed.  Err="));
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_list:124:backend_edm_list() failed.  Err="));
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_datalist:105:backend_edm_datalist() failed.  Err="));
  // Comes from the list request for "pfccfg": the provider is entered through its list handler,
  // finds no list function at the terminal, and the database ends with not found.
  EXPECT_TRUE(printed("ERR: dpa_qosea_pfc_edm_list:550:backend_edm_list() failed.  Err="));
}

// The VOQ and PFC datalists pass 0, 0x40828400 and 0x40829200 through and answer 0x40828600 for the rest.
TEST_F(EdmTest, VoqAndPfcDatalistResultsAreMapped) {
  start();
  struct row {
    const char *what, *path;
    // missing is a bit mask of keys to leave out, counted from bit 0, so 0x1 withholds the first
    // key of voq_usage.
    uint32_t flags, missing;
    int rc;
  } rows[] = {
      {"VOQ success", "voq_usage/0x0/0x0", 0, 0, 0},
      {"VOQ continuation", "voq_usage/0x0/0x0", SYSDB_EDM_REQ_CONTINUE, 0, 0},
      {"VOQ other request flag: no data", "voq_usage/0x0/0x0", 0x1, 0, static_cast<int>(CERR_EDM_NO_DATA)},
      {"VOQ without its interface key", "voq_usage/0x0/0x0", 0, 0x1, static_cast<int>(CERR_EDM_INTERNAL_ERROR)},
      {"PFC empty table", "pfcvsq/all", 0, 0, static_cast<int>(CERR_EDM_INTERNAL_ERROR)},
      {"PFC configuration", "pfccfg", 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // The continuation row expects 0 and the row with flag 0x1 expects the no-data code, so the
    // flags alone change the outcome for the same path.
    const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, r.path, r.flags, nullptr, r.missing);
    EXPECT_EQ(a.rc, r.rc);
    if (r.rc != 0) {
      // A failed datalist must not hand back entries gathered before the error.
      EXPECT_TRUE(a.entries.empty());
    }
  }
}

// ---- Class entry names ----

TEST(EdmClassPath, NamesByLevelAndCutTexts) {
  // Three names of 100 characters and two commas make 302 characters, more than any buffer of 256
  // can take.
  const std::string hundred_a(100, 'a'), hundred_b(100, 'b'), hundred_c(100, 'c');
  // Level 0 writes one name and fills the second place with eight underscores, while levels 1 and
  // 2 join two and three names. The text must be shorter than size to leave room for the
  // terminator: "default,________" has 16 characters, so size 16 keeps 15 of them and reports an
  // error.
  struct row {
    uint32_t level;
    std::vector<std::string> names;
    uint32_t size;
    uint32_t rc;
    const char *text;  // nullptr: the buffer untouched
  } rows[] = {
      {0, {"default"}, 256, 0, "default,________"},
      {1, {"c1", "c2"}, 256, 0, "c1,c2"},
      {2, {"c1", "c2", "c3"}, 256, 0, "c1,c2,c3"},
      {3, {"c1", "c2", "c3", "c4"}, 256, QOSEA_INCONSISTENT_DB, nullptr},
      {0, {"default"}, 16, QOSEA_INCONSISTENT_DB, "default,_______"},
      {1, {"c1", "c2"}, 5, QOSEA_INCONSISTENT_DB, "c1,c"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.level);
    // Only pointers are stored here. They stay valid because the strings belong to rows, which
    // outlives the loop.
    std::vector<const char *> p;
    for (const std::string &n : r.names) p.push_back(n.c_str());
    char buf[256];
    // The fill makes an untouched buffer recognisable by its first character. The terminator in
    // the last byte keeps the string comparison inside the buffer should the function leave out
    // its own.
    memset(buf, 'x', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    EXPECT_EQ(dpa_qosea_sysdb_class_path_build(r.level, p.data(), buf, r.size), r.rc);
    if (r.text != nullptr) {
      EXPECT_STREQ(buf, r.text);
    } else {
      EXPECT_EQ(buf[0], 'x');
    }
  }
  const char *three[] = {hundred_a.c_str(), hundred_b.c_str(), hundred_c.c_str()};
  char buf[256];
  EXPECT_EQ(dpa_qosea_sysdb_class_path_build(2, three, buf, sizeof buf), QOSEA_INCONSISTENT_DB);
  EXPECT_EQ(strlen(buf), 255u);
  // The cut falls in the third name: 100 + 1 + 100 + 1 = 202 characters come first, which leaves
  // 53 of the c's within 255.
  EXPECT_EQ(std::string(buf), (hundred_a + "," + hundred_b + "," + hundred_c).substr(0, 255));
}

TEST_F(EdmTest, ClassPathFailuresArePrintedWithTheirLines) {
  const char *names[] = {"c1", "c2", "c3"};
  char buf[8];
  // The lengths in the expected prints are those of the full texts: "c1,________" has 11
  // characters, "c1,c2" has 5 and "c1,c2,c3" has 8. The return values are ignored here, as the
  // table test above covers them.
  dpa_qosea_sysdb_class_path_build(0, names, buf, 4);
  dpa_qosea_sysdb_class_path_build(1, names, buf, 4);
  dpa_qosea_sysdb_class_path_build(2, names, buf, 4);
  // The full buffer size is passed so that the level is the only thing wrong. It has to be refused
  // before any name is used, since names holds three entries.
  dpa_qosea_sysdb_class_path_build(7, names, buf, sizeof buf);
  const std::vector<std::string> want = {
      "ERR: dpa_qosea_sysdb_class_path_build:369:name_path size too small: total_len 11 >= name_path_length 4",
      "ERR: dpa_qosea_sysdb_class_path_build:385:name_path size too small: total_len 5 >= name_path_length 4",
      "ERR: dpa_qosea_sysdb_class_path_build:403:name_path size too small: total_len 8 >= name_path_length 4",
      "ERR: dpa_qosea_sysdb_class_path_build:415:class_level (7) is not supported."};
  // Compares the complete list, so an extra print or a different order fails too. This relies on
  // SetUp having cleared the output.
  EXPECT_EQ(prints(), want);
}

// ---- Show-data records ----

struct layout_row {
  const bag_desc_t *desc;
  const char *name;
  // Both are needed to identify a group: the remote interface record and the PFC records share
  // group 2 and differ in the flag, 1 against 0.
  uint32_t group, flag;
  uint64_t size, subs;
  // A counted array takes two offsets, one for the count and one for the pointer, which is why
  // dpa_qosea_bundle_info_st has 0, 8 and 16 for its two fields. An array of fixed length takes
  // one.
  std::vector<uint64_t> offsets;  // of the top structure; empty: not pinned here
};

// The rows run show 0 to 7, remote 8, VOQ 9 to 14, PFC 15 to 21, and the library checks below
// index them that way. Sizes can be checked by hand: dpa_qosea_voq_usage is 8 + 24 * 8 = 200
// bytes, and dnx_qosea_pfc_cfg is 4 + 8 * 16 = 132.
const layout_row kLayouts[] = {
    {&dpa_qosea_show_class_st_bag, "dpa_qosea_show_class_st", 5, 1, 448, 6,
     {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120, 128, 136, 144,
      152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248, 256, 264, 272, 280, 288, 296,
      304, 312, 320, 324, 328, 336, 344, 352, 360, 368, 376, 384, 392, 400, 408, 416, 424, 432, 440}},
    {&dpa_qosea_show_if_qos_info_st_bag, "dpa_qosea_show_if_qos_info_st", 5, 1, 88, 0,
     {0, 4, 8, 16, 24, 32, 40, 48, 56, 64, 68, 72, 80}},
    {&dpa_qosea_bundle_info_st_bag, "dpa_qosea_bundle_info_st", 5, 1, 24, 0, {0, 8, 16}},
    {&dpa_qosea_spi_intf_info_st_bag, "dpa_qosea_spi_intf_info_st", 5, 1, 16, 0, {0, 8}},
    {&dnx_qosea_show_inc_summary_bag, "dnx_qosea_show_inc_summary", 5, 1, 16, 0, {0, 8}},
    {&dnx_qosea_show_inc_detail_elem_bag, "dnx_qosea_show_inc_detail_elem", 5, 1, 32, 0, {0, 4, 8, 16, 24, 28}},
    {&dnx_qosea_show_inc_detail_bag, "dnx_qosea_show_inc_detail", 5, 1, 16, 1, {0, 8}},
    {&dpa_qosea_hwmodulestatus_info_st_bag, "dpa_qosea_hwmodulestatus_info_st", 5, 1, 160, 0, {}},
    {&dpa_qosea_show_remote_if_info_st_bag, "dpa_qosea_show_remote_if_info_st", 2, 1, 56, 2,
     {0, 8, 16, 24, 32, 40, 44, 48}},
    {&dpa_qosea_voq_ingress_packet_statistics_bag, "dpa_qosea_voq_ingress_packet_statistics", 3, 0, 32, 0,
     {0, 8, 16, 24}},
    {&dpa_qosea_voq_egress_packet_statistics_bag, "dpa_qosea_voq_egress_packet_statistics", 3, 0, 56, 0,
     {0, 8, 16, 24, 32, 40, 48}},
    {&dpa_qosea_voq_egress_pkt_stats_bag, "dpa_qosea_voq_egress_pkt_stats", 3, 0, 448, 1, {0}},
    {&dpa_qosea_voq_intf_port_bag, "dpa_qosea_voq_intf_port", 3, 0, 304, 1,
     {0, 4, 5, 6, 7, 8, 12, 16, 24, 28, 32, 36, 40, 44, 48}},
    {&dpa_qosea_voq_usage_info_bag, "dpa_qosea_voq_usage_info", 3, 0, 8, 0, {0, 4}},
    {&dpa_qosea_voq_usage_bag, "dpa_qosea_voq_usage", 3, 0, 200, 1, {0, 4, 8}},
    {&dnx_qosea_pfc_tc_cfg_bag, "dnx_qosea_pfc_tc_cfg", 2, 0, 16, 0, {0, 4, 8, 12}},
    {&dnx_qosea_pfc_cfg_bag, "dnx_qosea_pfc_cfg", 2, 0, 132, 1, {0, 4}},
    {&dnx_qosea_pfc_pg_vsq_threshold_info_bag, "dnx_qosea_pfc_pg_vsq_threshold_info", 2, 0, 16, 0, {0, 4, 8, 12}},
    {&dnx_qosea_pfc_pg_vsq_occupancy_info_bag, "dnx_qosea_pfc_pg_vsq_occupancy_info", 2, 0, 16, 0, {0, 4, 8, 12}},
    {&dnx_qosea_pfc_vsq_free_buffs_info_bag, "dnx_qosea_pfc_vsq_free_buffs_info", 2, 0, 24, 0,
     {0, 4, 8, 12, 16, 20}},
    {&dnx_qosea_pfc_vsq_ingress_reject_info_bag, "dnx_qosea_pfc_vsq_ingress_reject_info", 2, 0, 16, 0, {0}},
    {&dnx_qosea_pfc_vsq_bag, "dnx_qosea_pfc_vsq", 2, 0, 384, 4, {0, 4, 8, 9, 12, 44, 172, 224, 256}},
};

// The type text without braced names, written out independently of the agent's own stripping.
std::string without_names(const char *t) {
  std::string out;
  // Set while inside braces. The opening brace sets it before the append and the closing brace
  // clears it after, so both braces are dropped with the name: "{NPU_ID}D{InterfaceHandle}D"
  // becomes "DD". Names in square brackets are kept.
  bool in = false;
  for (; *t != '\0'; ++t) {
    if (*t == '{') in = true;
    if (!in) out += *t;
    if (*t == '}') in = false;
  }
  return out;
}

TEST(EdmBags, DescriptorsSizesAndOffsets) {
  std::vector<std::string> libs;
  for (const layout_row &r : kLayouts) {
    SCOPED_TRACE(r.name);
    const bag_desc_t &d = *r.desc;
    EXPECT_EQ(d.version, 1u);
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(d.group, r.group);
    EXPECT_EQ(d.group_flag, r.flag);
    // Fatal, because the next statement builds a string from this pointer.
    ASSERT_NE(d.library, nullptr);
    libs.emplace_back(d.library);
    ASSERT_NE(d.layout, nullptr);
    EXPECT_EQ(d.layout->size, r.size);
    EXPECT_EQ(d.layout->num_subs, r.subs);
    EXPECT_EQ(std::string(d.type), without_names(d.named_type));
    EXPECT_EQ(std::string(d.named_type).find("$"), 0u);
    // Records without pinned offsets have an empty list, so the loop does nothing for them and
    // only their size and number of sub-structures are checked.
    for (size_t i = 0; i < r.offsets.size(); ++i) EXPECT_EQ(d.layout->offsets[i], r.offsets[i]) << "field " << i;
  }
  // One library per group.
  EXPECT_EQ(libs[0], libs[7]);
  EXPECT_NE(libs[0], libs[8]);
  EXPECT_NE(libs[8], libs[9]);
  EXPECT_NE(libs[9], libs[15]);
  EXPECT_EQ(libs[15], libs[21]);
  // The accessors give the descriptors.
  EXPECT_EQ(dpa_qosea_show_class_st_bag_getfn(), &dpa_qosea_show_class_st_bag);
  EXPECT_EQ(dnx_qosea_pfc_vsq_bag_getfn(), &dnx_qosea_pfc_vsq_bag);
  EXPECT_EQ(dpa_qosea_voq_usage_bag_getfn(), &dpa_qosea_voq_usage_bag);
  EXPECT_EQ(dpa_qosea_show_remote_if_info_st_bag_getfn(), &dpa_qosea_show_remote_if_info_st_bag);
  // Sub-structures of the class record and the WRED entry's offsets.
  const auto *subs = reinterpret_cast<const bag_layout_sub_t *>(dpa_qosea_show_class_st_bag.layout + 1);
  const uint64_t numbers[] = {31, 33, 35, 37, 39, 42}, sizes[] = {8, 8, 12, 24, 2, 72};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(subs[i].number, numbers[i]);
    EXPECT_EQ(subs[i].size, sizes[i]);
  }
  // Eleven offsets for ten fields, because WREDMatchValue has a count at 8 and a pointer at 16.
  // The last field starts at 64 and ends at 68, which alignment to 8 rounds up to the 72 bytes
  // expected above.
  const uint64_t wred[] = {0, 8, 16, 24, 32, 36, 44, 48, 56, 60, 64};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(subs[5].offsets[i], wred[i]);
  EXPECT_EQ(std::string(dpa_qosea_hwmodulestatus_info_st_bag.type), "$51=bbbbbbbbbbbbbbbbbbbbbbbbbbbbDDDDDDHHDD;");
  // The three fields whose type is wrapped in p( ) are the ones the structure holds as pointers:
  // VOQ_BaseAddress, VOQStatsHandle and InterfaceStatus. The round trip below sets them to null to
  // leave them out.
  EXPECT_EQ(std::string(dpa_qosea_show_if_qos_info_st_bag.named_type),
            "$45={NPU_ID}D{InterfaceHandle}D{InterfaceBandwidthKbps}D{InterfaceBandwidthkbps}H{PolicyName}64s"
            "{SPI_Id}H{TotalNumberOfClasses}I{VOQ_BaseAddress}p(D){VOQStatsHandle}p(H){StatsAccountingType}"
            "[qos_policy_account_enum_]e{PolicyStatus}[dpa_qosea_show_policy_status_en]e{InterfaceStatus}"
            "p([dpa_qosea_show_intf_status_en]e){PFC}C;");
}

TEST_F(EdmTest, GroupsRegisterInOrderAndAbandonWhole) {
  struct row {
    uint32_t (*fn)(void);
    std::vector<const bag_desc_t *> group;
  } rows[] = {{bag_register_all_dpa_qosea_show_bags, kShowGroup},
              {bag_register_all_dpa_qosea_show_remote_interface_bags, {&dpa_qosea_show_remote_if_info_st_bag}},
              {bag_register_all_dpa_qosea_voq_bags, kVoqGroup},
              {bag_register_all_dpa_qosea_pfc_bags, kPfcGroup}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.group[0]->name);
    EXPECT_EQ(r.fn(), 0u);
    EXPECT_EQ(registered_of(r.group), r.group.size());
    uint32_t group = 0;
    EXPECT_EQ(hostos_sysdb_ctl_bag_registered(r.group[0]->name, &group), 1);
    // The group number stored by the database must be the one in the descriptor, which shows that
    // the records went into the right group and not merely into some group.
    EXPECT_EQ(group, r.group[0]->group);
    // Registering again after a reconnection registers the same records.
    EXPECT_EQ(r.fn(), 0u);
    EXPECT_EQ(registered_of(r.group), r.group.size());
  }
  // Two passes over 8 + 1 + 6 + 7 = 22 records make 44 calls, so the second pass submits every
  // record again instead of skipping those already known.
  EXPECT_EQ(hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_REGISTER), 2u * (8 + 1 + 6 + 7));

  // A refusal of the fifth record of the show group leaves none of the group registered.
  hostos_ctl_reset_all();
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, hostos_ctl_key_name("dnx_qosea_show_inc_summary"), EIO, 0, 1);
  EXPECT_EQ(bag_register_all_dpa_qosea_show_bags(), static_cast<uint32_t>(EIO));
  EXPECT_EQ(registered_of(kShowGroup), 0u);
  // Four accepted records and the refused fifth: the function stops there and does not try the
  // remaining three. The four accepted ones must not stay registered either.
  EXPECT_EQ(hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_REGISTER), 5u);
  EXPECT_EQ(hostos_sysdb_ctl_bag_registrations(), 0u);
  // A start that fails is returned as is.
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER_START, HOSTOS_CTL_ANY, ENOMEM, 0, 1);
  EXPECT_EQ(bag_register_all_dpa_qosea_pfc_bags(), static_cast<uint32_t>(ENOMEM));
  EXPECT_EQ(registered_of(kPfcGroup), 0u);
}

// Each record encoded and decoded back: every field with a value of its own, optional fields present and absent.
template <class T>
decoded round_trip(const T &rec, const bag_desc_t &desc) {
  // The encoder allocates the buffer and the caller frees it. That may happen before the result is
  // returned, because decode copies names and texts into strings of its own.
  void *buf = nullptr;
  uint32_t len = 0;
  // Not a fatal check, since those cannot be used in a function that returns a value. The
  // descriptor's name in the message tells which record failed.
  EXPECT_EQ(bag_encode(&buf, &len, &rec, &desc), 0) << desc.name;
  decoded d = decode(buf, len, desc);
  free(buf);
  EXPECT_TRUE(d.ok) << desc.name;
  return d;
}

TEST(EdmBags, ClassRecordRoundTripsWithEveryOptionalPresentAndAbsent) {
  dpa_qosea_show_mark_st marks[2] = {{1, 0x2e}, {2, 7}};
  dpa_qosea_show_param_st p[8];
  // Value and unit differ for each index, p[1] being 101 with unit 2, so a field wired to its
  // neighbour's data is noticed.
  for (uint32_t i = 0; i < 8; ++i) p[i] = {100 + i, i + 1};
  dpa_qosea_show_dql_st dql{11, 12, 3};
  // The actions carry one, two and no marks, so the nested array is encoded at different lengths,
  // the empty one with a null pointer included.
  dpa_qosea_show_action_st act[3] = {{1, {1, marks}}, {2, {2, marks}}, {3, {0, nullptr}}};
  dpa_qosea_show_range_st ranges[2] = {{1, 4}, {10, 20}};
  dpa_qosea_show_wred_st wred{};
  wred.WREDMatchType = 2;
  wred.WREDMatchValue = {2, ranges};
  wred.ConfigMinThreshold = {1000, 4};
  wred.HardwareMinThresholdBytes = 1024;
  wred.ConfigMaxThreshold = {2000, 4};
  wred.HardwareMaxThresholdBytes = 2048;
  wred.ConfigDropProbability = {50, 16};
  wred.HardwareDropProbability = 49;
  wred.FirstSegment = 7;
  wred.SegmentSize = 512;
  // A negative value tests the sign: the decoder reports numbers as 64 bits, so the expected
  // result is -5 extended to that width and not 0xfffffffb.
  int32_t qid = -5;
  uint32_t u[12];
  for (uint32_t i = 0; i < 12; ++i) u[i] = 1000 + i;
  // Values above 32 bits, which would come back as 0 if any step shortened them.
  uint64_t h[3] = {1ull << 40, 2ull << 40, 3ull << 40};

  dpa_qosea_show_class_st c{};
  c.ClassName = "gold";
  c.ClassLevel = 2;
  c.IPMark = {1, marks};
  c.CommonMark = {2, marks};
  c.MPLSMark = {0, nullptr};
  // Optional fields are pointers, and null means absent. The variables pointed to must stay alive
  // until the record has been encoded.
  c.EgressQueueID = &qid;
  c.QueueType = &u[0];
  c.PriorityLevel = &u[1];
  c.ConfigMaxRate = &p[0];
  c.HardwareMaxRateKbps = &u[2];
  c.ConfigMinRate = &p[1];
  c.HardwareMinRateKbps = &u[3];
  c.ConfigExcessBandwidthPercent = &u[4];
  c.ConfigExcessBandwidthUnit = &u[5];
  c.HardwareExcessBandwidthWeight = &u[6];
  c.NetworkMinBandwidthKbps = &u[7];
  c.ConfigQueueLimit = &p[2];
  c.ConfigDQueueLimit = &dql;
  c.HardwareQueueLimitBytes = &h[0];
  c.HardwareQueueLimitMicroseconds = &h[1];
  c.one_rate_two_color_pol = 1;
  c.PolicerBucketID = &u[8];
  c.PolicerStatsHandle = &h[2];
  c.ConfigPolicerAverageRate = &p[3];
  c.HardwarePolicerAverageRateKbps = &u[9];
  c.ConfigPolicerPeakRate = &p[4];
  c.HardwarePolicerPeakRateKbps = &u[10];
  c.ConfigPolicerConformBurst = &p[5];
  c.HardwarePolicerConformBurstBytes = &u[11];
  c.ConfigPolicerExcessBurst = &p[6];
  // The twelve values are used up here, so u[0], and further down u[1] and p[0], serve a second
  // field.
  c.HardwarePolicerExcessBurstBytes = &u[0];
  c.ConformAction = &act[0];
  c.ExceedAction = &act[1];
  c.ViolateAction = &act[2];
  c.IsReferred = 1;
  c.WRED = {1, &wred};
  c.ECNEnabled = 1;
  c.show_queuing = 1;
  c.show_min_rate = 0;
  c.ConfigShaperPeakBurst = &p[7];
  c.ResolvedShaperPeakBurst = &p[0];
  c.HardwareShaperPeakBurstBytes = &u[1];
  c.LowShaperEnabled = 1;
  c.TrafficClass = {1, &marks[1]};
  c.DeiMark = {2, marks};

  const decoded d = round_trip(c, dpa_qosea_show_class_st_bag);
  EXPECT_EQ(d.text.at("ClassName"), "gold");
  // Field names follow the nesting: a dot enters a structure, an index picks an array element, and
  // ".count" gives an array's length. QosGroup is not set above, so its zero count comes from the
  // zeroed record.
  struct want {
    const char *field;
    uint64_t value;
  } wants[] = {
      {"ClassLevel", 2},
      {"IPMark.count", 1},
      {"IPMark[0].MarkValue", 0x2e},
      {"CommonMark[1].MarkType", 2},
      {"MPLSMark.count", 0},
      {"EgressQueueID", static_cast<uint64_t>(-5)},
      {"QueueType", 1000},
      {"PriorityLevel", 1001},
      {"ConfigMaxRate.PolicyValue", 100},
      {"HardwareMaxRateKbps", 1002},
      {"ConfigMinRate.PolicyUnit", 2},
      {"NetworkMinBandwidthKbps", 1007},
      {"ConfigDQueueLimit.Class1PolicyValue", 12},
      {"HardwareQueueLimitMicroseconds", 2ull << 40},
      {"one_rate_two_color_pol", 1},
      {"PolicerStatsHandle", 3ull << 40},
      {"HardwarePolicerConformBurstBytes", 1011},
      {"ConfigPolicerExcessBurst.PolicyValue", 106},
      {"ExceedAction.Mark[1].MarkValue", 7},
      {"ViolateAction.ActionType", 3},
      {"IsReferred", 1},
      {"WRED[0].WREDMatchValue[1].RangeEnd", 20},
      {"WRED[0].ConfigMaxThreshold.PolicyValue", 2000},
      {"WRED[0].HardwareDropProbability", 49},
      {"WRED[0].SegmentSize", 512},
      {"ECNEnabled", 1},
      {"show_queuing", 1},
      {"ResolvedShaperPeakBurst.PolicyValue", 100},
      {"HardwareShaperPeakBurstBytes", 1001},
      {"LowShaperEnabled", 1},
      {"TrafficClass[0].MarkValue", 7},
      {"DeiMark[1].MarkValue", 7},
      {"QosGroup.count", 0},
  };
  for (const want &w : wants) EXPECT_EQ(d.at(w.field), w.value) << w.field;

  // Every optional field and array left out.
  dpa_qosea_show_class_st bare{};
  bare.ClassName = "c";
  bare.ClassLevel = 1;
  const decoded b = round_trip(bare, dpa_qosea_show_class_st_bag);
  // Leaving out an optional structure removes the fields inside it as well, which is why names
  // such as ConformAction.ActionType are looked for.
  for (const char *absent : {"EgressQueueID", "ConfigMaxRate.PolicyValue", "ConformAction.ActionType",
                             "HardwareShaperPeakBurstBytes", "ConfigDQueueLimit.dql_PolicyUnit"})
    EXPECT_FALSE(b.has(absent)) << absent;
  // Arrays and plain fields behave differently from optional ones: an empty array still appears
  // with a count of 0, and an unset number appears as 0.
  EXPECT_EQ(b.at("WRED.count"), 0u);
  EXPECT_EQ(b.at("IsReferred"), 0u);
  EXPECT_LT(b.names.size(), d.names.size());
}

TEST(EdmBags, ShowAndRemoteRecordsRoundTrip) {
  uint32_t voq = 800, status = 2;
  uint64_t stats = 0x1122334455ull;
  // The values are given by position, so reordering the structure's fields would assign them to
  // other names without a compile error in most places. The checks below by name would reveal it.
  dpa_qosea_show_if_qos_info_st q{3, 0x1000010, 100000, 100000000ull, "pmap", 0x77, 9, &voq, &stats, 1, 2, &status, 1};
  decoded d = round_trip(q, dpa_qosea_show_if_qos_info_st_bag);
  EXPECT_EQ(d.at("NPU_ID"), 3u);
  // This name differs from InterfaceBandwidthKbps only in the case of one letter. The two hold
  // different values here, 100000000 and 100000, so mixing them up fails.
  EXPECT_EQ(d.at("InterfaceBandwidthkbps"), 100000000u);
  EXPECT_EQ(d.text.at("PolicyName"), "pmap");
  EXPECT_EQ(d.at("SPI_Id"), 0x77u);
  EXPECT_EQ(d.at("TotalNumberOfClasses"), 9u);
  EXPECT_EQ(d.at("VOQ_BaseAddress"), 800u);
  EXPECT_EQ(d.at("VOQStatsHandle"), stats);
  EXPECT_EQ(d.at("PolicyStatus"), 2u);
  EXPECT_EQ(d.at("InterfaceStatus"), 2u);
  EXPECT_EQ(d.at("PFC"), 1u);
  q.VOQ_BaseAddress = nullptr;
  q.VOQStatsHandle = nullptr;
  q.InterfaceStatus = nullptr;
  d = round_trip(q, dpa_qosea_show_if_qos_info_st_bag);
  EXPECT_FALSE(d.has("VOQ_BaseAddress"));
  EXPECT_FALSE(d.has("InterfaceStatus"));
  // PFC follows the last optional field, so reading it correctly shows that omitted fields do not
  // shift those after them.
  EXPECT_EQ(d.at("PFC"), 1u);

  uint32_t members[3] = {0x21, 0x22, 0x23};
  // The record is a temporary that lives until the call is finished, which is enough because
  // round_trip has encoded and copied everything by then.
  d = round_trip(dpa_qosea_bundle_info_st{4, {3, members}}, dpa_qosea_bundle_info_st_bag);
  EXPECT_EQ(d.at("NPU_ID"), 4u);
  EXPECT_EQ(d.at("MemberList[2]"), 0x23u);
  d = round_trip(dpa_qosea_spi_intf_info_st{0x30, 0xabcdef0123ull}, dpa_qosea_spi_intf_info_st_bag);
  EXPECT_EQ(d.at("SPI_Id"), 0xabcdef0123ull);
  uint16_t sum[2] = {5, 6};
  d = round_trip(dnx_qosea_show_inc_summary{{2, sum}}, dnx_qosea_show_inc_summary_bag);
  EXPECT_EQ(d.at("Summary[1]"), 6u);
  dnx_qosea_show_inc_detail_elem el[2] = {{0x10, 0x20, 1, "p1", 0, 0x3}, {0x11, 0x21, 2, "p2", 1, 0x4}};
  d = round_trip(el[1], dnx_qosea_show_inc_detail_elem_bag);
  EXPECT_EQ(d.at("NpuId"), 2u);
  EXPECT_EQ(d.at("Inc_Bitmap"), 4u);
  d = round_trip(dnx_qosea_show_inc_detail{{2, el}}, dnx_qosea_show_inc_detail_bag);
  EXPECT_EQ(d.text.at("Detail[1].PolicyName"), "p2");
  EXPECT_EQ(d.at("Detail[0].UnderlyingInterfaceHandle"), 0x20u);

  dpa_qosea_hwmodulestatus_info_st hw{};
  hw.HQOS_En = 1;
  hw.QOS_ENHANCED_Conf = 1;
  hw.FREE_BUFFER_INT_Conf = 77;
  hw.QOSG_DSCP_MARK_Conf = 1ull << 33;
  hw.QosPolicerScaleConfig = 9;
  d = round_trip(hw, dpa_qosea_hwmodulestatus_info_st_bag);
  EXPECT_EQ(d.at("HQOS_En"), 1u);
  // Left unset while HQOS_En is 1, to show that the two similarly named fields are separate.
  EXPECT_EQ(d.at("HQOS_Conf"), 0u);
  EXPECT_EQ(d.at("QOS_ENHANCED_Conf"), 1u);
  EXPECT_EQ(d.at("FREE_BUFFER_INT_Conf"), 77u);
  EXPECT_EQ(d.at("QOSG_DSCP_MARK_Conf"), 1ull << 33);
  EXPECT_EQ(d.at("QosPolicerScaleConfig"), 9u);

  dpa_qosea_show_remote_class_st rc[2]{};
  rc[1].ClassName = "rc2";
  rc[1].ClassID = 2;
  // Different indices and values in wred and hw_wred, so that reading one array in place of the
  // other cannot give the expected numbers.
  rc[1].wred[3] = {10, 20, 30};
  rc[1].hw_wred[0] = {11, 21, 31};
  rc[0].ClassName = "rc1";
  dpa_qosea_show_remote_if_info_st r{"rpol", 0x99, 0x40, {2, rc}, 8, 2, 1};
  d = round_trip(r, dpa_qosea_show_remote_if_info_st_bag);
  EXPECT_EQ(d.text.at("PolicyName"), "rpol");
  EXPECT_EQ(d.at("InterfaceHandle"), 0x40u);
  EXPECT_EQ(d.text.at("RemoteClasses[1].ClassName"), "rc2");
  EXPECT_EQ(d.at("RemoteClasses[1].wred[3].DropProbability"), 30u);
  EXPECT_EQ(d.at("RemoteClasses[1].hw_wred[0].MinThreshold"), 11u);
  EXPECT_EQ(d.at("NumberOfClasses"), 2u);
  EXPECT_EQ(d.at("PFC"), 1u);
  r.RemoteClasses = {0, nullptr};
  r.PolicyName = nullptr;
  d = round_trip(r, dpa_qosea_show_remote_if_info_st_bag);
  // A text is not an optional field: when its pointer is null it is still present in the decoded
  // record, marked as null, and decode turns that mark into "<null>".
  EXPECT_EQ(d.text.at("PolicyName"), "<null>");
  EXPECT_EQ(d.at("RemoteClasses.count"), 0u);
}

// The VOQ and PFC records have no optional parts: every byte pattern must come back where it was written.
TEST(EdmBags, VoqAndPfcRecordsRoundTrip) {
  dpa_qosea_voq_egress_pkt_stats eg{};
  // The values rise by field within an entry, so a result can be traced to its place: 12 in entry
  // 7 is 7 + 5, the sixth field, and 5 in entry 2 is 2 + 3, the fourth.
  for (uint32_t i = 0; i < 8; ++i) eg.egress_stats[i] = {i, i + 1, i + 2, i + 3, i + 4, i + 5, i};
  decoded d = round_trip(eg, dpa_qosea_voq_egress_pkt_stats_bag);
  EXPECT_EQ(d.at("egress_stats[7].GportEnqueuedBytes"), 12u);
  EXPECT_EQ(d.at("egress_stats[3].npu_id"), 3u);
  // One element is also encoded alone, because the elements have descriptors of their own that the
  // whole record does not test.
  d = round_trip(eg.egress_stats[2], dpa_qosea_voq_egress_packet_statistics_bag);
  EXPECT_EQ(d.at("GportDroppedPkts"), 5u);
  d = round_trip(dpa_qosea_voq_ingress_packet_statistics{1, 2, 3, 4}, dpa_qosea_voq_ingress_packet_statistics_bag);
  EXPECT_EQ(d.at("GportDroppedPkts"), 4u);
  dpa_qosea_voq_intf_port port{};
  port.is_inuse = 1;
  port.rack_num = 1;
  port.slot_num = 2;
  port.npu_num = 3;
  port.npu_core = 4;
  port.port_num = 5;
  port.ifhandle = 0x600;
  port.spi_id = 7ull << 35;
  port.sysport = 8;
  port.pp_port = 9;
  port.port_speed = 10;
  port.voq_base = 11;
  port.connector_id = 12;
  port.is_local_port = 1;
  // The last of eight entries, so an array described too short or with a wrong element size does
  // not pass.
  port.voq_stats[7].GportReceivedPkts = 13;
  d = round_trip(port, dpa_qosea_voq_intf_port_bag);
  const std::pair<const char *, uint64_t> port_fields[] = {
      {"is_inuse", 1},       {"rack_num", 1},  {"slot_num", 2},     {"npu_num", 3},         {"npu_core", 4},
      {"port_num", 5},       {"ifhandle", 0x600}, {"spi_id", 7ull << 35}, {"sysport", 8},   {"pp_port", 9},
      {"port_speed", 10},    {"voq_base", 11}, {"connector_id", 12}, {"is_local_port", 1},
      {"voq_stats[7].GportReceivedPkts", 13}};
  for (const auto &f : port_fields) EXPECT_EQ(d.at(f.first), f.second) << f.first;
  dpa_qosea_voq_usage us{};
  us.num_npus = 2;
  us.net_ifgs_per_npu = 4;
  // Entry 23 is the last one, as the 200 bytes of the record leave room for 24 entries of 8 bytes
  // behind the first two fields.
  us.voq_usage_info[23] = {5, 6};
  d = round_trip(us, dpa_qosea_voq_usage_bag);
  EXPECT_EQ(d.at("voq_usage_info[23].num_voqs_free"), 6u);
  d = round_trip(us.voq_usage_info[23], dpa_qosea_voq_usage_info_bag);
  EXPECT_EQ(d.at("num_voqs_used"), 5u);

  dnx_qosea_pfc_cfg cfg{};
  cfg.InUse = 1;
  cfg.tc_cfg[4] = {1, 100, 50, 20};
  d = round_trip(cfg, dnx_qosea_pfc_cfg_bag);
  EXPECT_EQ(d.at("tc_cfg[4].ResumeThreshold"), 50u);
  // The neighbour of the filled entry must still read zero, which catches values that land one
  // element too early.
  EXPECT_EQ(d.at("tc_cfg[3].InUse"), 0u);
  d = round_trip(cfg.tc_cfg[4], dnx_qosea_pfc_tc_cfg_bag);
  EXPECT_EQ(d.at("TcHeadroom"), 20u);
  dnx_qosea_pfc_vsq v{};
  v.intf_handle = 0x100;
  v.pp_port = 7;
  v.npu_id = 1;
  v.core = 1;
  // Only entry 5 is set, and both it and entry 4 are checked, so an offset error within this array
  // shows from either side.
  v.is_inuse[5] = 1;
  v.pg_vsg_info[5] = {5, 500, 400, 300};
  // Six different values in the last of the two entries. The first and the sixth are read back
  // below, which covers both ends of the element.
  v.free_buffs[1] = {1, 2, 3, 4, 5, 6};
  v.reject_reason[1].val[1] = 1ull << 50;
  v.pgvsq_occupancy_info[7] = {71, 72, 73, 74};
  d = round_trip(v, dnx_qosea_pfc_vsq_bag);
  const std::pair<const char *, uint64_t> vsq_fields[] = {
      {"intf_handle", 0x100},
      {"pp_port", 7},
      {"npu_id", 1},
      {"core", 1},
      {"is_inuse[5]", 1},
      {"is_inuse[4]", 0},
      {"pg_vsg_info[5].xon_thr", 400},
      {"free_buffs[1].fmc_buff_percent", 6},
      {"reject_reason[1].val[1]", 1ull << 50},
      {"pgvsq_occupancy_info[7].headroom_bytes", 74}};
  for (const auto &f : vsq_fields) EXPECT_EQ(d.at(f.first), f.second) << f.first;
  d = round_trip(v.pg_vsg_info[5], dnx_qosea_pfc_pg_vsq_threshold_info_bag);
  EXPECT_EQ(d.at("headroom"), 300u);
  d = round_trip(v.pgvsq_occupancy_info[7], dnx_qosea_pfc_pg_vsq_occupancy_info_bag);
  EXPECT_EQ(d.at("shared_pool_bds"), 71u);
  d = round_trip(v.free_buffs[1], dnx_qosea_pfc_vsq_free_buffs_info_bag);
  EXPECT_EQ(d.at("ocb_buff"), 1u);
  d = round_trip(v.reject_reason[1], dnx_qosea_pfc_vsq_ingress_reject_info_bag);
  EXPECT_EQ(d.at("val[1]"), 1ull << 50);
}

}  // namespace

}  // namespace edm_test
