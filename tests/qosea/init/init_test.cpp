// Start-up of the agent, one fresh process per scenario (start-up builds process-wide state): a clean start, each
// step's failure with its code, record and text, the LAG profile, the board limits, the CEM client library's one
// fixed place, and the policy lookup the QoS client library calls.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/ethpfc/ethpfc_ctl.h"
#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "planted_files.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"
#include "qosea_tp.h"
#include "qosea_verify.h"
#include "qosea_world.h"

namespace init_test {

namespace {

using namespace qoseatest;

constexpr const char *kHostChannel = "/dev/qosea_init_host";

// The records raised so far with that mnemonic, as rendered.
std::vector<std::string> syslogs(const char *mnemonic) {
  std::vector<std::string> out;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && strcmp(m.mnemonic, mnemonic) == 0) out.emplace_back(m.text);
  }
  return out;
}

// The ids this process wrote to a buffer (the buffers of the run directory outlive each scenario's process).
std::vector<uint64_t> my_trace_ids(const char *buffer) {
  std::vector<uint64_t> ids;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        if (r->pid == static_cast<uint32_t>(getpid())) static_cast<std::vector<uint64_t> *>(ctx)->push_back(r->id);
        return 0;
      },
      &ids);
  return ids;
}

bool has_id(const std::vector<uint64_t> &ids, uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Where the CEM client library goes in this run directory.
std::string cem_path() {
  char path[4096];
  EXPECT_EQ(hostos_path_mkparents(DPA_QOSEA_CEM_CLIENT_PATH, path, sizeof path), 0);
  return path;
}

void plant(const char *from, const std::string &to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  ASSERT_TRUE(in.good()) << from;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// One failing step: how it is made to fail, what start-up returns, and the INIT_ERROR text it raises (nullptr:
// none), or another record by mnemonic.
struct step_row {
  const char *what;
  std::function<void()> inject;
  uint32_t rc;
  const char *init_error;
  const char *other_record;
  uint64_t error_trace;  // a trace point of the errors buffer the failure writes (0: none asked)
};

constexpr uint32_t kCode = 0x4f9b9600u;

const std::vector<step_row> &step_rows() {
  static const std::vector<step_row> rows = {
      {"debug categories", [] { hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, HOSTOS_CTL_ANY, EEXIST, 0, 1); },
       EEXIST, nullptr, "DEBUG_INIT_FAIL", 0},
      {"trace buffers (start-up goes on)",
       [] { hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("qos_ea/errors"), ENOSPC, 0, 1); }, 0,
       nullptr, "LTRACE_INIT_FAIL", 0},
      {"table bind",
       [] {
         hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_TABLE_BIND), hostos_ctl_key_name("voq_cl"), EINVAL,
                                0, 1);
       },
       EINVAL, "dpa_table_bind failed", nullptr, qosea::tp::int_err_table_bind},
      {"forwarding library",
       [] {
         // A card without a data path of its own answers the library's debug registration.
         hostos_platform_set("lc", "0");
         hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, hostos_ctl_key_name("/debug/fwdlib/api/"), EEXIST, 0, 1);
       },
       EEXIST, "Failed to initialize fwdlib for essential data structures", nullptr, 0},
      {"LAG profile", [] {
         const uint32_t trunks = 128;
         hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &(const uint32_t &)0u, 4, "max_trunks", 0, &trunks, 4);
       },
       0x4f9b8200u, "Failed set max_bundles", nullptr, 0},
      {"operational context",
       [] { hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_RESPAWN_COUNT, HOSTOS_CTL_ANY, EAGAIN, 0, 1); }, EAGAIN,
       "Failed to initialize operation context structure", nullptr, 0},
      {"window", [] { hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, ENOMEM, 0, 1); }, 0,
       "Failed to initialze shmwin", nullptr, 0},
      {"QoS client library", [] { hostos_policy_ctl_fail(HOSTOS_POLICY_OP_LIB_INIT, HOSTOS_CTL_ANY, EINVAL, 0, 1); },
       EINVAL, "Failed to initialize QoS Library", nullptr, 0},
      {"client utility",
       [] { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_UTIL_REG, HOSTOS_CTL_ANY, EBUSY, 0, 1); }, EBUSY,
       "Failed to register with qos client util service", nullptr, 0},
      {"feature manager", [] { hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_INIT, HOSTOS_CTL_ANY, EINVAL, 0, 1); }, 0,
       "Failed to initialize Feature Manager", nullptr, 0},
      {"statistics",
       [] {
         // The push model on an interface limit whose statistics tables do not fit the window.
         hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1);
         hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 0x10000000);
         hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 0x10000000);
       },
       0x4f9b9600u, "Failed to init STATS Shimwin ", nullptr, qosea::tp::stats_v2_err_table_limit},
      {"statistics thread", [] { hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, EAGAIN, 0, 1); }, EAGAIN,
       "Failed to create STATS thread", nullptr, 0},
      {"PFC watchdog (start-up goes on)",
       [] { hostos_ethpfc_ctl_fail(HOSTOS_ETHPFC_OP_CFG_INIT, HOSTOS_CTL_ANY, static_cast<int>(kCode), 0, 1); }, 0,
       "Failed to initialize pfc watchdog", nullptr, 0},
      {"show providers",
       [] { hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_NOTIFY, HOSTOS_CTL_ANY, EINVAL, 0, 1); }, EINVAL,
       "Failed to initialize EDM", nullptr, 0},
      {"port mapper",
       [] { hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_INIT_MAPPER, HOSTOS_CTL_ANY, EIO, 0, 1); }, EIO,
       "Failed to initialize Port Mapper", nullptr, 0},
      {"client messages", [] { hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EEXIST, 3, 1); }, 22,
       "dispatcher init failed", nullptr, qosea::tp::lwm_err_attach},
      {"fabric policy",
       [] { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_FAB_REGISTER, HOSTOS_CTL_ANY, EBUSY, 0, 1); }, EBUSY,
       "Qos Client Fab register", nullptr, 0},
      {"delayed remote L3 timer (start-up goes on)",
       [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_TIMER_ATTACH, HOSTOS_CTL_ANY, static_cast<int>(kCode), 0, 1); }, 0,
       "Failed to created delayed remote l3if timer", nullptr, 0},
  };
  return rows;
}

// Start-up's trace points in the internal-events buffer, in order, after a clean start.
const std::vector<uint64_t> kCleanStartEvents = {
    qosea::tp::int_ltrace_done,       qosea::tp::int_fwdlib_init_start, qosea::tp::int_fwdlib_init_done,
    qosea::tp::int_board_limits,      qosea::tp::int_board_limits_more, qosea::tp::int_lag_profile,
    qosea::tp::int_oper_ctx_init,     qosea::tp::int_shmwin_init,       qosea::tp::int_shmwin_limits,
    qosea::tp::int_shmwin_done,       qosea::tp::int_tm_init_step_done, qosea::tp::int_qclient_util_done,
    qosea::tp::int_fm_init_done,      qosea::tp::int_stats_thread_done, qosea::tp::int_edm_done,
    qosea::tp::int_cem_client_init,   qosea::tp::int_init_done_31,      qosea::tp::int_init_done,
};

// Fails the child with a line naming the check.
#define CHILD_CHECK(cond, code)                                    \
  do {                                                             \
    if (!(cond)) {                                                 \
      fprintf(stderr, "child check failed: %s (%d)\n", #cond, code); \
      return code;                                                 \
    }                                                              \
  } while (0)

void *host_evm() { return hostos_evm_new(kHostChannel); }

LC_CHILD(qosea_start_clean) {
  hostos_ctl_reset_all();
  use_card();
  void *evm = host_evm();
  CHILD_CHECK(dpa_qosea_init(evm) == 0, 1);
  CHILD_CHECK(syslogs("INIT_ERROR").empty(), 2);
  const std::vector<uint64_t> ids = my_trace_ids("qos_ea/int_evts");
  std::vector<uint64_t> mine;
  for (uint64_t id : ids)
    if (std::find(kCleanStartEvents.begin(), kCleanStartEvents.end(), id) != kCleanStartEvents.end()) mine.push_back(id);
  CHILD_CHECK(mine == kCleanStartEvents, 3);
  // The NPU tables the agent walks, bound for its VOQ client.
  bool bound = false;
  for (size_t i = 0; i < hostos_npuobj_ctl_bindings(); ++i) {
    char name[64] = {}, tables[128] = {};
    void *e = nullptr;
    uint32_t flags = 0;
    if (hostos_npuobj_ctl_binding(i, name, sizeof name, &e) == 0 && strcmp(name, "voq_cl") == 0 &&
        hostos_npuobj_ctl_binding_tables(i, tables, sizeof tables, &flags) == 0)
      bound = strcmp(tables, "tmport,destmap,lagport") == 0 && e == evm;
  }
  CHILD_CHECK(bound, 4);
  CHILD_CHECK(dnx_qosea_lag_profile.marker == kQoseaLagProfileMarker, 5);
  CHILD_CHECK(dnx_qosea_lag_profile.max_trunks == 1024 && dnx_qosea_lag_profile.max_members == 16 &&
                  dnx_qosea_lag_profile.lag_id_level == 2,
              6);
  CHILD_CHECK(oper_ctx.board.max_classes_per_lc == syspro_qosea_get_max_classes_per_lc(), 7);
  CHILD_CHECK(qosea_init_cem_library() == nullptr, 8);  // none installed: silent
  // The fabric-policy callback answers its stub text.
  CHILD_CHECK(hostos_qosclient_ctl_fab_call() == 0, 9);
  hostos_evm_run_until_idle(evm);
  int rc = -1;
  char text[300] = {};
  CHILD_CHECK(hostos_qosclient_ctl_fab_result(&rc, text, sizeof text) == 1 && rc == 0, 10);
  CHILD_CHECK(strcmp(text, "***Stub EA***") == 0, 11);
  return 0;
}

TEST_F(QoseaTest, ACleanStartReturnsZeroWithItsStepsInOrder) { EXPECT_EQ(lctest::run_child("qosea_start_clean"), 0); }

LC_CHILD(qosea_start_row) {
  hostos_ctl_reset_all();
  shmwin_ctl_remove("dpa_qosea_shm");  // a first start: the rows before left a window of their own
  use_card();
  const step_row &r = step_rows().at(static_cast<size_t>(std::stoi(args.at(0))));
  r.inject();
  const uint32_t rc = dpa_qosea_init(host_evm());
  fprintf(stderr, "%s: rc 0x%x\n", r.what, rc);
  if (r.rc != 0 || r.init_error == nullptr || strstr(r.what, "goes on") != nullptr)
    CHILD_CHECK(rc == r.rc, 1);
  else
    CHILD_CHECK(rc != 0, 1);  // the outside service's own code
  const std::vector<std::string> errs = syslogs("INIT_ERROR");
  if (r.init_error != nullptr) {
    // The step's own record is the last one (a step may raise its own before).
    CHILD_CHECK(!errs.empty(), 2);
    char code[16];
    snprintf(code, sizeof code, "0x%x", rc == 0 ? kCode : (rc == 0x4f9b8200u ? 22u : rc));
    const std::string want =
        std::string("Failed to initialize the DPA QoS EA module: ") + r.init_error + " Error Code " + code + " (";
    fprintf(stderr, "%s\n", errs.back().c_str());
    CHILD_CHECK(errs.back().rfind(want, 0) == 0, 3);
  } else {
    CHILD_CHECK(errs.empty(), 5);
  }
  if (r.other_record != nullptr) CHILD_CHECK(syslogs(r.other_record).size() == 1, 6);
  if (r.error_trace != 0) CHILD_CHECK(has_id(my_trace_ids("qos_ea/errors"), r.error_trace), 7);
  const bool done = has_id(my_trace_ids("qos_ea/int_evts"), qosea::tp::int_init_done);
  CHILD_CHECK(done == (rc == 0), 8);
  return 0;
}

TEST_F(QoseaTest, EachFailingStepEndsStartUpWithItsCodeAndText) {
  for (size_t i = 0; i < step_rows().size(); ++i) {
    SCOPED_TRACE(step_rows()[i].what);
    EXPECT_EQ(lctest::run_child("qosea_start_row", {std::to_string(i)}), 0);
  }
}

// A global object without the trunk count is answered like an unreadable one, never a stop.
// The agent's window as the platform sizes it.
size_t window_bytes() {
  size_t size = 0;
  return shmwin_platform_info("dpa_qosea_shm", nullptr, &size) == 0 ? size : 0;
}

// The push model on an interface limit (per direction) whose statistics tables the window cannot hold: start-up
// stops at the statistics step with what the tables need, worked out from 56 bytes a table and 24 a bucket.
LC_CHILD(qosea_start_stats_limit) {
  hostos_ctl_reset_all();
  use_card();
  const uint32_t per_direction = static_cast<uint32_t>(std::stoul(args.at(0)));
  const std::string limit = args.at(1), buckets = args.at(2);
  shmwin_ctl_remove("dpa_qosea_shm");  // a first start: the row before left a window of its own
  hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1);
  hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", per_direction);
  hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", per_direction);
  CHILD_CHECK(syspro_qosea_get_is_dual_policy_supported() == 0, 1);
  CHILD_CHECK(dpa_qosea_init(host_evm()) == 0x4f9b9600u, 2);
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  CHILD_CHECK(h != nullptr && h->npu_count > 0, 3);
  const unsigned long long need = h->npu_count * (56 + 24 * std::stoull(buckets));
  const std::vector<std::string> errs = syslogs("INIT_ERROR");
  CHILD_CHECK(errs.size() == 2, 4);
  const std::string want = "Failed to initialize the DPA QoS EA module: Statistics tables of " + limit +
                           " interfaces need " + std::to_string(need) +
                           " bytes, the window holds " + std::to_string(window_bytes()) +
                           " Error Code 0x4f9b9600 (out of memory)";
  fprintf(stderr, "%s\n", errs[0].c_str());
  CHILD_CHECK(errs[0] == want, 5);
  CHILD_CHECK(errs[1].rfind("Failed to initialize the DPA QoS EA module: Failed to init STATS Shimwin  Error Code "
                            "0x4f9b9600",
                            0) == 0,
              6);
  // No table was made.
  for (uint32_t n = 0; n < h->npu_count; ++n) {
    npu_ctx *ctx = nullptr;
    CHILD_CHECK(dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx) == 0 && ctx->stats_hash_table == nullptr, 7);
  }
  return 0;
}

TEST_F(QoseaTest, AnInterfaceLimitTheWindowCannotHoldIsRefusedAtStartUp) {
  struct row {
    const char *per_direction, *limit, *buckets;
  };
  // 2^29 and 2^30 per direction give 2^30 and 2^31 interfaces (a 32-bit count of 2 * limit * 2 wrapped to no
  // bucket at all); 2^31 each sums past 32 bits and counts as the largest limit.
  const row rows[] = {{"536870912", "1073741824", "1073741824"},
                      {"1073741824", "2147483648", "2147483648"},
                      {"2147483648", "4294967295", "4294967295"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.limit);
    EXPECT_EQ(lctest::run_child("qosea_start_stats_limit", {r.per_direction, r.limit, r.buckets}), 0);
  }
}

LC_CHILD(qosea_start_no_trunks) {
  hostos_ctl_reset_all();
  use_card();
  const uint32_t key = 0;
  dpa_global *g = dpa_global_ctor();
  dpa_global_set_key(g, key);
  CHILD_CHECK(dpa_global_delete(g) == 0, 1);
  dpa_global_dtor(g);
  const uint32_t profile = 0;
  CHILD_CHECK(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "stats_counter_profile", 0, &profile,
                                    sizeof profile) == 0,
              2);
  dnx_bm_profile_t p{1, 2, 3, 4};
  CHILD_CHECK(dpa_qosea_set_bm_profile(&p) == 22, 3);
  CHILD_CHECK(p.marker == 1 && p.max_trunks == 2 && p.max_members == 3 && p.lag_id_level == 4, 4);
  CHILD_CHECK(dpa_qosea_init(host_evm()) == 0x4f9b8200u, 5);
  const std::vector<std::string> errs = syslogs("INIT_ERROR");
  CHILD_CHECK(errs.size() == 1 && errs[0].find("Failed set max_bundles Error Code 0x16") != std::string::npos, 6);
  return 0;
}

TEST_F(QoseaTest, AGlobalObjectWithoutTheTrunkCountFailsStartUpWithoutStopping) {
  EXPECT_EQ(lctest::run_child("qosea_start_no_trunks"), 0);
}

TEST_F(QoseaTest, LagProfileByTrunkCount) {
  struct row {
    uint32_t trunks;
    uint32_t rc;
    dnx_bm_profile_t want;
  };
  const row rows[] = {
      {32, 0, {kQoseaLagProfileMarker, 32, 36, 0}},    {256, 0, {kQoseaLagProfileMarker, 256, 64, 0}},
      {512, 0, {kQoseaLagProfileMarker, 512, 32, 1}},  {1024, 0, {kQoseaLagProfileMarker, 1024, 16, 2}},
      {128, 22, {7, 7, 7, 7}},                         {0, 22, {7, 7, 7, 7}},
  };
  const uint32_t key = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.trunks);
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "max_trunks", 0, &r.trunks, 4), 0);
    dnx_bm_profile_t p{7, 7, 7, 7};
    EXPECT_EQ(dpa_qosea_set_bm_profile(&p), r.rc);
    EXPECT_EQ(memcmp(&p, &r.want, sizeof p), 0) << p.marker << " " << p.max_trunks << " " << p.max_members << " "
                                                 << p.lag_id_level;
  }
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_GLOBAL, HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, EIO, 0, 1),
            0);
  dnx_bm_profile_t p{7, 7, 7, 7};
  EXPECT_EQ(dpa_qosea_set_bm_profile(&p), 22u) << "an unreadable global object";
  EXPECT_EQ(p.max_trunks, 7u);
}

TEST_F(QoseaTest, BoardLimitsComeFromTheProfileAndPeeringSetsTheClassLimit) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_max_classes_per_policy", 33), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_max_leaf_policers_per_policy", 17), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_min_cir", 5), 0);
  board_based_info b;
  memset(&b, 0xee, sizeof b);
  dpa_qosea_board_based_info_get(&b);
  EXPECT_EQ(b.max_classes_per_policy, 33u);
  EXPECT_EQ(b.max_leaf_policers_per_policy, 17u);
  EXPECT_EQ(b.min_cir, 5u);
  EXPECT_EQ(b.max_burst, syspro_qosea_get_max_burst());
  EXPECT_EQ(b.reserved1, 0u);
  EXPECT_EQ(b.reserved2, 0u);
  for (uint32_t w : b.reserved_tail) EXPECT_EQ(w, 0u);
  // With peering ACLs the class limit is 512 whatever the profile says.
  const uint32_t key = 0, peering = 1;
  qosea_tm_reset_for_test();
  ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "ingress_qos_model", 0, &peering, 4), 0);
  dpa_qosea_board_based_info_get(&b);
  EXPECT_EQ(b.max_classes_per_policy, 512u);
  qosea_tm_reset_for_test();
}

TEST_F(QoseaTest, FabricPolicyTextIsBoundedToTheCallersBuffer) {
  char buf[300];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(dpa_qosea_fab_pol_cb(nullptr, buf), 0);
  EXPECT_STREQ(buf, "***Stub EA***");
  EXPECT_EQ(buf[256], 'z') << "nothing past the 256 characters";
  EXPECT_EQ(dpa_qosea_fab_pol_cb(nullptr, nullptr), 0);
}

TEST_F(QoseaTest, TheShortEtmProfileIsReadOnceItIsKnown) {
  qosea_verify_reset_for_test();
  const uint32_t key = 0, one = 1;
  ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "qos_ipv6_short_etm_profile", 0, &one, 4), 0);
  const int get = HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_GLOBAL, HOSTOS_NPUOBJ_GET);
  ASSERT_EQ(hostos_npuobj_ctl_fail(get, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  EXPECT_EQ(dpa_is_qos_ipv6_short_etm_enabled(), 0) << "unreadable: not known yet";
  const uint64_t before = hostos_npuobj_ctl_calls(get);
  EXPECT_EQ(dpa_is_qos_ipv6_short_etm_enabled(), 1);
  EXPECT_EQ(hostos_npuobj_ctl_calls(get), before + 1);
  EXPECT_EQ(dpa_is_qos_ipv6_short_etm_enabled(), 1);
  EXPECT_EQ(hostos_npuobj_ctl_calls(get), before + 1) << "the second read comes from the cache";
  qosea_verify_reset_for_test();
}

TEST(QoseaInitTrace, TracePointIdsAreTheDecodersContract) {
  const struct {
    uint64_t id, want;
  } rows[] = {
      {qosea::tp::int_ltrace_done, 0x1000000},         {qosea::tp::int_err_table_bind, 0x10202000305},
      {qosea::tp::int_fwdlib_init_start, 0x1000032},   {qosea::tp::int_fwdlib_init_done, 0x1000002},
      {qosea::tp::int_board_limits, 0x70100001c},      {qosea::tp::int_board_limits_more, 0x30100002c},
      {qosea::tp::int_lag_profile, 0x30100002d},       {qosea::tp::int_oper_ctx_init, 0x1000012},
      {qosea::tp::int_shmwin_init, 0x1000003},         {qosea::tp::int_shmwin_limits, 0x201000004},
      {qosea::tp::int_shmwin_done, 0x1000005},         {qosea::tp::int_tm_init_step_done, 0x100000b},
      {qosea::tp::int_qclient_util_done, 0x1000008},   {qosea::tp::int_fm_init_done, 0x100000a},
      {qosea::tp::int_stats_thread_done, 0x100000d},   {qosea::tp::int_edm_done, 0x100000e},
      {qosea::tp::int_cem_client_init, 0x1000034},     {qosea::tp::int_init_done_31, 0x1000031},
      {qosea::tp::int_init_done, 0x1000010},           {qosea::tp::int_im_connect_started, 0x1000007},
      {qosea::tp::lwm_err_srcmsglen, 0x118000020},     {qosea::tp::lwm_bulk_done, 0x317000501},
      {qosea::tp::lwm_dispatch_register, 0x10117000000}, {qosea::tp::lwm_err_attach, 0x20218000060},
      {qosea::tp::lwm_err_request_null, 0x18000503},
  };
  for (const auto &r : rows) EXPECT_EQ(r.id, r.want) << std::hex << r.want;
}

// ---- The policy lookup of the QoS client library ----

TEST_F(QoseaTest, PolicyLookupAnswersTheRecordsOfBothKindsFirstKindFirst) {
  constexpr uint32_t kPort = 0x3000;
  world_intf(kPort, "HundredGigE0/0/0/0", 1, 0);
  ASSERT_EQ(world_up(), 0u);
  uint32_t n = 77;
  void *arr = nullptr;
  struct bad_row {
    uint32_t caps;
    uint32_t *num;
    void **out;
    uint32_t rc;
  };
  const bad_row bad[] = {
      {167, &n, &arr, 0x4f9b8200u}, {164, &n, &arr, 0x4f9b8200u}, {166, nullptr, &arr, 0x4f9b8200u},
      {166, &n, nullptr, 0x4f9b8200u}, {166, &n, &arr, 0x4f9b9e00u},  // no record yet
  };
  for (const bad_row &b : bad) {
    SCOPED_TRACE(b.caps);
    EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_lookup_policy(kPort, 0, b.caps, b.num, b.out)), b.rc);
    EXPECT_EQ(arr, nullptr);
  }
  EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_lookup_policy(0x9999, 0, 166, &n, &arr)), 0x4f9b8200u)
      << "an interface that cannot be classified";

  // The second kind is stored first, so the answer's order is the kinds', not the database's.
  npu_ctx *ctx = world_npu(0);
  dpa_qosea_pol_type_info marking{}, queueing{};
  marking.dual_policy = queueing.dual_policy = 1;
  marking.marking = 1;
  queueing.queueing = 1;
  struct want_row {
    const dpa_qosea_pol_type_info *pti;
    const char *name;
    uint64_t pmaphd;
  };
  const want_row stored[] = {{&marking, "mark-policy", 0x2222}, {&queueing, "queue-policy-with-a-name", 0x1111}};
  for (const want_row &w : stored) {
    if_qos *rec = world_record(kPort, 1, 0, DNX_QOSEA_L3_MAIN_IF, w.pti);
    ASSERT_NE(rec, nullptr);
    rec->pmaphd = w.pmaphd;
    snprintf(rec->policy_name, sizeof rec->policy_name, "%s", w.name);
    ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rec), 0u);
  }
  ASSERT_EQ(dpa_qosea_lookup_policy(kPort, 0, 166, &n, &arr), 0);
  ASSERT_EQ(n, 2u);
  const auto *e = static_cast<const dpa_qosea_pmap_entry *>(arr);
  EXPECT_STREQ(e[0].name, "queue-policy-with-a-name");
  EXPECT_EQ(e[0].pmaphd, 0x1111u);
  EXPECT_STREQ(e[1].name, "mark-policy");
  EXPECT_EQ(e[1].pmaphd, 0x2222u);
  free(arr);
  arr = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_lookup_policy(kPort, 0, 165, &n, &arr)), 0x4f9b9e00u) << "no ingress";
  world_down();
}

// ---- The CEM driver client library ----

LC_CHILD(qosea_start_cem) {
  hostos_ctl_reset_all();
  use_card();
  const std::string variant = args.at(0);
  const std::string path = cem_path();
  if (variant == "whole") plant(QOSEA_CEM_WHOLE, path, 0755);
  if (variant == "noinit") plant(QOSEA_CEM_NOINIT, path, 0755);
  if (variant == "group_writable") plant(QOSEA_CEM_WHOLE, path, 0775);
  if (variant == "directory") CHILD_CHECK(mkdir(path.c_str(), 0755) == 0, 20);
  const uint32_t rc = dpa_qosea_init(host_evm());
  size_t starts = 0;
  for (size_t i = 0; i < hostos_qosclient_ctl_cem_count(); ++i) {
    char call[32] = {};
    uint32_t a[6];
    if (hostos_qosclient_ctl_cem_get(i, call, sizeof call, a) >= 0 && strcmp(call, "start") == 0) ++starts;
  }
  const bool refused = has_id(my_trace_ids("qos_ea/errors"), qosea::tp::int_err_cem_client_refused);
  if (variant == "whole") {
    CHILD_CHECK(rc == 0, 1);
    CHILD_CHECK(qosea_init_cem_library() != nullptr, 2);
    CHILD_CHECK(starts == 1, 3);
    CHILD_CHECK(oper_ctx.cem_driver_client_ops->exp_set != nullptr, 4);
    CHILD_CHECK(dpa_qosea_cem_driver_client_init() == 0, 5);  // a second bind loads nothing again
    return 0;
  }
  if (variant == "noinit") {
    CHILD_CHECK(rc == 15, 1);
    CHILD_CHECK(qosea_init_cem_library() == nullptr, 2);
    const std::vector<std::string> errs = syslogs("INIT_ERROR");
    CHILD_CHECK(errs.size() == 1 && errs[0].find("Failed to init CEM driver client") != std::string::npos, 3);
    return 0;
  }
  // Anything else loads nothing and start-up goes on as without a library.
  CHILD_CHECK(rc == 0, 1);
  CHILD_CHECK(qosea_init_cem_library() == nullptr, 2);
  CHILD_CHECK(starts == 0, 3);
  CHILD_CHECK(refused == (variant == "group_writable" || variant == "directory"), 4);
  return 0;
}

TEST_F(QoseaTest, TheCemClientIsLoadedOnlyFromItsOneCheckedPlace) {
  for (const char *v : {"whole", "noinit", "group_writable", "directory", "none"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(lctest::run_child("qosea_start_cem", {v}), 0);
    unlink(cem_path().c_str());
    rmdir(cem_path().c_str());
  }
}

TEST_F(QoseaTest, ALibraryOnTheLoadersSearchPathIsNotLoaded) {
  // The same file under the fixed name in a directory on the search path, and nothing at the fixed place.
  char dir[4096];
  ASSERT_EQ(hostos_path_mkparents("/searchpath/x", dir, sizeof dir), 0);
  std::string d(dir);
  d.resize(d.rfind('/'));
  const std::string name = DPA_QOSEA_CEM_CLIENT_PATH;
  plant(QOSEA_CEM_WHOLE, d + name.substr(name.rfind('/')), 0755);
  const char *old = getenv("LD_LIBRARY_PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("LD_LIBRARY_PATH", d.c_str(), 1);
  EXPECT_EQ(lctest::run_child("qosea_start_cem", {"none"}), 0);
  if (old != nullptr)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

// A restarted agent whose stored bundle database no longer fits the configured bundle count moves the window aside
// (its record raised) and starts on a fresh one; with the same count it re-attaches and starts. args: the trunk
// count, the respawn count, and the window the start must end on ("reattached" or "fresh").
LC_CHILD(qosea_start_as) {
  hostos_ctl_reset_all();
  use_card();
  const uint32_t trunks = static_cast<uint32_t>(std::stoul(args.at(0)));
  hostos_procmgr_ctl_set_respawn_count(std::stoi(args.at(1)));
  const uint32_t key = 0;
  CHILD_CHECK(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "max_trunks", 0, &trunks, 4) == 0, 10);
  CHILD_CHECK(dpa_qosea_init(host_evm()) == 0, 1);
  const bool reattached = args.at(2) == "reattached";
  CHILD_CHECK(oper_ctx.is_restart == (reattached ? 1u : 0u), 2);
  CHILD_CHECK(dpa_qosea_shmwin_context_get()->max_bundles == trunks, 3);
  const std::vector<std::string> moved = syslogs("SHMWIN_CRITICAL_ERROR");
  if (reattached) {
    CHILD_CHECK(moved.empty(), 4);
  } else if (args.at(1) != "1") {
    CHILD_CHECK(moved.size() == 1 && moved[0].find("Stored bundle database of 1024 bundles, 256 configured") !=
                                         std::string::npos,
                5);
    CHILD_CHECK(moved[0].find("moved aside") != std::string::npos, 6);
  }
  return 0;
}

TEST_F(QoseaTest, ARestartWithAnotherBundleCountStartsOnAFreshWindow) {
  ASSERT_EQ(lctest::run_child("qosea_start_as", {"1024", "1", "fresh"}), 0);
  EXPECT_EQ(lctest::run_child("qosea_start_as", {"1024", "2", "reattached"}), 0) << "same count";
  EXPECT_EQ(lctest::run_child("qosea_start_as", {"256", "2", "fresh"}), 0) << "the stored database cannot serve it";
  EXPECT_EQ(lctest::run_child("qosea_start_as", {"256", "2", "reattached"}), 0) << "and the next start keeps it";
}

// ---- Trace buffers the agent cannot open, and ones cut short under it ----

struct trace_buffer_row {
  const char *name;
  int index;  // in qos_ea_ltr
};
constexpr trace_buffer_row kTraceBuffers[] = {{"qos_ea/errors", QOSEA_TR_ERR}, {"qos_ea/int_evts", QOSEA_TR_EVT}};

std::string buffer_file(const char *name) {
  char path[4096] = {};
  return ltrace_ctl_buffer_path(name, path, sizeof path) == 0 ? path : "";
}

// Severities of the records raised so far with that mnemonic.
std::vector<int> severities(const char *mnemonic) {
  std::vector<int> out;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && strcmp(m.mnemonic, mnemonic) == 0) out.push_back(m.severity);
  }
  return out;
}

// args: the planted case, the buffer it takes the place of, the directory outside the run directory.
LC_CHILD(qosea_start_planted_trace) {
  hostos_ctl_reset_all();
  use_card();
  const lctest::planted_case &c = lctest::planted_cases().at(std::stoul(args.at(0)));
  const trace_buffer_row &bad = kTraceBuffers[std::stoul(args.at(1))];
  const trace_buffer_row &other = kTraceBuffers[1 - std::stoul(args.at(1))];
  const std::string path = buffer_file(bad.name);
  CHILD_CHECK(lctest::plant(c.kind, path, args.at(2)), 90);
  testing::internal::CaptureStderr();
  const uint32_t rc = dpa_qosea_init(host_evm());
  const std::string err = testing::internal::GetCapturedStderr();
  fprintf(stderr, "%s", err.c_str());
  CHILD_CHECK(rc == 0, 1);
  // Said once at error severity, and on standard error with the place; start-up itself raised no error.
  CHILD_CHECK(severities("LTRACE_INIT_FAIL") == std::vector<int>{3}, 2);
  CHILD_CHECK(syslogs("INIT_ERROR").empty(), 3);
  CHILD_CHECK(err.find(std::string("ltrace: /tmp/ltrace/") + bad.name + ": not opened: ") != std::string::npos, 4);
  // The agent runs without that buffer (without both when their directory is what was planted).
  const bool both = c.kind == lctest::planted::linked_parent;
  CHILD_CHECK(qos_ea_ltr[bad.index] == nullptr && qos_ea_ltr_ptr == nullptr, 5);
  CHILD_CHECK((qos_ea_ltr[other.index] == nullptr) == both, 6);
  if (!both && other.index == QOSEA_TR_EVT) CHILD_CHECK(has_id(my_trace_ids(other.name), qosea::tp::int_init_done), 7);
  const std::string why = lctest::untouched(c.kind, path, args.at(2));
  if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
  CHILD_CHECK(why.empty(), 8);
  return 0;
}

TEST_F(QoseaTest, ATraceBufferThatCannotBeOpenedIsSaidAtErrorSeverityAndStartUpGoesOn) {
  namespace fs = std::filesystem;
  const std::string outside = root() + ".outside";
  for (size_t i = 0; i < lctest::planted_cases().size(); ++i) {
    const lctest::planted_case &c = lctest::planted_cases()[i];
    if (c.needs_root && geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": making another user's file needs root\n";
      continue;
    }
    for (size_t b = 0; b < std::size(kTraceBuffers); ++b) {
      SCOPED_TRACE(std::string(c.name) + " in place of " + kTraceBuffers[b].name);
      std::error_code ec;
      fs::remove_all(fs::path(buffer_file(kTraceBuffers[b].name)).parent_path(), ec);
      fs::remove_all(outside, ec);
      fs::create_directories(outside);
      EXPECT_EQ(lctest::run_child("qosea_start_planted_trace", {std::to_string(i), std::to_string(b), outside}), 0);
    }
  }
  std::error_code ec;
  fs::remove_all(outside, ec);
}

int registered(uint32_t) { return 0; }

// args: the length both buffer files are cut to under the running agent. Its traces after that (a client's
// registrations, timer set-ups it refuses) end in a clear error, not SIGBUS, and it goes on answering.
LC_CHILD(qosea_trace_cut_short) {
  hostos_ctl_reset_all();
  use_card();
  void *evm = host_evm();
  CHILD_CHECK(dpa_qosea_init(evm) == 0, 1);
  CHILD_CHECK(hostos_qosclient_ctl_set_integration(kHostChannel, evm, 5000) == 0, 3);
  syslog_ctl_clear();
  testing::internal::CaptureStderr();  // the agent's own threads may meet the cut first
  for (const trace_buffer_row &b : kTraceBuffers)
    CHILD_CHECK(truncate(buffer_file(b.name).c_str(), std::stoll(args.at(0))) == 0, 2);
  // Past the first page of slots, wherever the agent's writes stood.
  bool answered = true;
  for (int i = 0; i < 40; ++i) {
    answered = answered && dpa_qosea_lib_register("Eth_EA", evm, registered, nullptr) == 0;
    dpa_qosea_timer t{};
    answered = answered && dpa_qosea_timer_init(evm, &t, 9, 1, nullptr, nullptr) == QOSEA_NULL_POINTER;
  }
  // A buffer only an agent thread writes meets the cut on that thread's time: its guard's line comes before its
  // syslog message, so the capture ends once every buffer's message is in (or after 10 s, and the checks say which).
  auto logged = [](const trace_buffer_row &b) {
    bool found = false;
    for (size_t i = 0; i < syslog_ctl_count(); ++i) {
      syslog_ctl_msg m{};
      if (syslog_ctl_get(i, &m) == 0 && strstr(m.text, (std::string(b.name) + ": file cut short").c_str()) != nullptr)
        found = m.severity == 3;
    }
    return found;
  };
  for (int waited = 0; waited < 1000; ++waited) {
    bool all = true;
    for (const trace_buffer_row &b : kTraceBuffers) all = all && logged(b);
    if (all) break;
    usleep(10000);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  fprintf(stderr, "%s", err.c_str());
  hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0);
  CHILD_CHECK(answered, 4);
  for (const trace_buffer_row &b : kTraceBuffers) {
    const std::string line = std::string("ltrace: /tmp/ltrace/") + b.name + ": file cut short under the writer";
    CHILD_CHECK(err.find(line + "; its records are dropped\n") != std::string::npos, 5);
    CHILD_CHECK(logged(b), 6);
  }
  return 0;
}

TEST_F(QoseaTest, TraceFilesCutShortUnderTheAgentEndInAClearErrorNotSigbus) {
  // Empty, inside the header, and after the first page.
  for (const char *at : {"0", "64", "4096"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(lctest::run_child("qosea_trace_cut_short", {at}), 0);
  }
  // The next life sizes its mappings from the files again: a clean start traces all its steps.
  EXPECT_EQ(lctest::run_child("qosea_start_clean"), 0);
}

}  // namespace

}  // namespace init_test
