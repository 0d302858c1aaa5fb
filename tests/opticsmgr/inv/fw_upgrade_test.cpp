// Module firmware upgrade over CDB on port 0 of the simulated card's firmware operations, with a CDB engine that
// logs the commands it is given: refusals and the query copy, the download/run/commit sequence with its states,
// syslog messages and module reset, failures, the busy management bus, progress queries, and FPD-started
// upgrades.
#include <thread>

#include "fpd_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_fw_upgrade.h"
#include "optics_neighbour_inv_ctl.h"

namespace {

using fpdtest::FpdDevTest;
using fpdtest::syslogs;
using invtest::traced;

// The CDB engine the card hands the port's command to: logs (command, port state at the call), answers per
// command, and writes a message.
struct Engine {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> log;
  int rc[3] = {0, 0, 0};  // 400, 402, 403
  std::string msg;
  uint32_t msg_len_override = 0;
  optics_ctx *port = nullptr;
};
Engine g_engine;

int engine(uint32_t, uint32_t, void *rec) {
  auto *cmd = static_cast<optics_fw_cdb_cmd *>(rec);
  std::lock_guard lk(g_engine.mu);
  g_engine.log.push_back({cmd->op, g_engine.port->fw_download_state});
  if (!g_engine.msg.empty() && cmd->msg != nullptr) {
    memcpy(cmd->msg, g_engine.msg.c_str(), g_engine.msg.size() + 1);
    *cmd->msg_len = g_engine.msg_len_override != 0 ? g_engine.msg_len_override : (uint32_t)g_engine.msg.size();
  }
  const int i = cmd->op == OPTICS_FW_OP_DOWNLOAD ? 0 : cmd->op == OPTICS_FW_OP_RUN ? 1 : cmd->op == OPTICS_FW_OP_COMMIT ? 2 : -1;
  return i < 0 ? 0 : g_engine.rc[i];
}

class FwTest : public FpdDevTest {
 protected:
  void SetUp() override {
    FpdDevTest::SetUp();
    p_ = &ctrl_->optics[0];
    p_->state = OPTICS_STATE_PRESENT;
    p_->restart_rec = &restart_;
    for (uint32_t pos : {OPTICS_PD_OP_FW_PROGRESS, OPTICS_PD_OP_CDB_CMD, OPTICS_PD_OP_MGMT_BUS})
      p_->pd_port_ops[pos] = hostos_card_fw_op(pos);
    {
      std::lock_guard lk(g_engine.mu);
      g_engine.log.clear();
      g_engine.rc[0] = g_engine.rc[1] = g_engine.rc[2] = 0;
      g_engine.msg.clear();
      g_engine.msg_len_override = 0;
      g_engine.port = p_;
    }
    hostos_card_set_cdb_engine(engine);
  }
  void TearDown() override {
    wait_end();
    FpdDevTest::TearDown();
  }
  // Waits for the upgrade thread's end, running the main event thread's work meanwhile (this thread is it).
  void wait_end() {
    while (__atomic_load_n(&p_->fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0 || p_->fw_thread_id != 0 ||
           hostos_card_fw_bus_held(0, 0) != 0) {
      hostos_evm_run_until_idle(ctx_->evh);
      std::this_thread::yield();
    }
  }
  std::vector<uint32_t> commands() {
    std::lock_guard lk(g_engine.mu);
    std::vector<uint32_t> v;
    for (auto &e : g_engine.log) v.push_back(e.first);
    return v;
  }
  std::vector<uint32_t> states() {
    std::lock_guard lk(g_engine.mu);
    std::vector<uint32_t> v;
    for (auto &e : g_engine.log) v.push_back(e.second);
    return v;
  }
  // The module reset as the insertion/removal handling saw it: the removals and insertions of port 0 it ran.
  static size_t oir_events(const char *what) {
    const std::string prefix = std::string("Optics OIR ") + what + ", port 2/1/0/0,";
    size_t n = 0;
    for (const std::string &l : optest::trace_lines("optics")) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  static size_t removals() { return oir_events("removed"); }
  static size_t insertions() { return oir_events("inserted"); }
  optics_ctx *p_ = nullptr;
  optics_port_restart_rec restart_{};
};

TEST_F(FwTest, RefusalsAndTheQueryCopy) {
  p_->state = OPTICS_STATE_NO_MODULE;
  EXPECT_EQ(22, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, nullptr, 0, nullptr));
  EXPECT_STREQ("Missing/Disabled optics on port for upgrade\n", p_->fw_err_str);
  p_->state = OPTICS_STATE_PRESENT;
  p_->pd_port_ops[OPTICS_PD_OP_CDB_CMD] = nullptr;
  EXPECT_EQ(22, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, nullptr, 0, nullptr));
  p_->pd_port_ops[OPTICS_PD_OP_CDB_CMD] = hostos_card_fw_op(OPTICS_PD_OP_CDB_CMD);
  p_->fw_upgrade_in_progress = 1;
  EXPECT_EQ(16, optics_fw_upgrade_request(p_, OPTICS_FW_OP_DOWNLOAD, "fw.bin", nullptr, 0, nullptr));
  EXPECT_STREQ("Firmware upgrade already running\n", p_->fw_err_str);
  p_->fw_upgrade_in_progress = 0;

  g_engine.msg = "module says hello";
  struct Row {
    uint32_t size;
    const char *out;
  };
  for (const Row r : {Row{64, "module says hello"}, Row{6, "modul"}, Row{1, ""}}) {
    char out[64] = "untouched";
    uint32_t len = 99;
    EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, out, r.size, &len));
    EXPECT_STREQ(r.out, out);
    EXPECT_EQ(strlen(r.out), len);
  }
  char out[8] = "keep";
  uint32_t len = 99;
  EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, out, 0, &len));
  EXPECT_STREQ("keep", out) << "size 0 writes nothing";
  EXPECT_EQ(0u, len);
  hostos_card_set_cdb_engine(nullptr);
  EXPECT_EQ(95, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, nullptr, 0, nullptr));
}

// Message lengths the platform claims are bounded by the buffer and the error text.
TEST_F(FwTest, PlatformMessageLengthsAreBounded) {
  optics_fw_upgrade_req req{};
  std::vector<char> buf(OPTICS_FW_MSG_SIZE, 'm');
  req.port = p_;
  req.msg = buf.data();
  req.cdb.msg = buf.data();
  req.cdb.msg_size = OPTICS_FW_MSG_SIZE;
  req.cdb.msg_len = &req.msg_len;
  g_engine.msg = "x";
  for (uint32_t claimed : {1u, 499999u, 500000u, 700000u}) {
    SCOPED_TRACE(claimed);
    g_engine.msg_len_override = claimed;
    EXPECT_EQ(0, optics_fw_upgrade_state_report(&req, OPTICS_FW_OP_RUN));
    EXPECT_LT(strlen(p_->fw_err_str), sizeof p_->fw_err_str);
    EXPECT_EQ((uint32_t)OPTICS_FW_RUN_DONE, p_->fw_download_state);
  }
  EXPECT_EQ(22, optics_fw_upgrade_state_report(&req, 401));
}

TEST_F(FwTest, AFullUpgradeDownloadsRunsCommitsAndResetsTheModule) {
  hostos_card_fw_set_progress(0, 0, 40, 0);  // the poller sees the download start
  hostos_card_fw_bus_busy(0, 0, 2);
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_EQ((std::vector<uint32_t>{400, 402, 403}), commands());
  EXPECT_EQ((std::vector<uint32_t>{2, 5, 8}), states());
  EXPECT_EQ((uint32_t)OPTICS_FW_IDLE, p_->fw_download_state);
  EXPECT_EQ(1u, syslogs("QDD_FW_UPGRADE_DONE"));
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_FAILED"));
  EXPECT_EQ(4u, hostos_card_fw_ctl_calls(OPTICS_PD_OP_MGMT_BUS)) << "two busy answers, the grant, the release";
  EXPECT_EQ(1u, removals()) << "the module is reset: removed";
  EXPECT_EQ(1u, insertions()) << "and inserted again";
  EXPECT_TRUE(traced("optics", "Inst 0, port 0 firmware operation commit success"));
}

TEST_F(FwTest, AFailedDownloadSkipsRunAndCommit) {
  g_engine.rc[0] = 5;
  g_engine.msg = "image refused";
  hostos_card_fw_set_progress(0, 0, 0, 0);
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_EQ((std::vector<uint32_t>{400}), commands());
  EXPECT_EQ(1u, syslogs("QDD_FW_UPGRADE_FAILED"));
  EXPECT_STREQ("image refused", p_->fw_err_str);
  EXPECT_EQ((uint32_t)OPTICS_FW_IDLE, p_->fw_download_state);
  EXPECT_EQ(1u, removals()) << "the module is reset";
  EXPECT_EQ(1u, insertions());
  uint32_t dl = 0, commit = 0;
  EXPECT_EQ(14, optics_fw_upgrade_progress(p_, &dl, nullptr, &commit)) << "the error text tells the failure";
}

TEST_F(FwTest, AnUnknownOperationRunsNoStepAndAFailedStartLeavesThePortFree) {
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, 401, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_FAILED"));

  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
  EXPECT_EQ(11, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
  EXPECT_EQ(0u, p_->fw_upgrade_in_progress);
  EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_EQ((std::vector<uint32_t>{402}), commands());
}

TEST_F(FwTest, ProgressQueriesFollowTheState) {
  hostos_card_fw_set_progress(0, 0, 37, 61);
  p_->fw_upgrade_in_progress = 1;
  p_->fw_thread_id = 1;
  struct Row {
    uint32_t state;
    int rc;
    uint32_t dl, commit;
  };
  const Row rows[] = {{OPTICS_FW_QUEUED, 16, 0, 0},      {OPTICS_FW_DL_RUNNING, 0, 37, 0},
                      {OPTICS_FW_DL_FAILED, 0, 0, 0},    {OPTICS_FW_DL_DONE, 0, 100, 0},
                      {OPTICS_FW_CMT_RUNNING, 0, 100, 61}, {OPTICS_FW_CMT_FAILED, 0, 100, 0},
                      {OPTICS_FW_CMT_DONE, 0, 100, 100}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.state);
    p_->fw_download_state = r.state;
    uint32_t dl = 5, commit = 0;
    EXPECT_EQ(r.rc, optics_fw_upgrade_progress(p_, &dl, nullptr, &commit));
    if (r.rc == 0) {
      EXPECT_EQ(r.dl, dl);
      EXPECT_EQ(r.commit, commit);
    }
  }
  EXPECT_NE(nullptr, strstr(p_->fw_err_str, "Management Bus Busy"));
  p_->fw_err_str[0] = '\0';
  p_->fw_upgrade_in_progress = 0;
  p_->fw_thread_id = 0;
  uint32_t dl = 0, commit = 0;
  EXPECT_EQ(22, optics_fw_upgrade_progress(p_, &dl, nullptr, &commit)) << "not running";
  p_->pd_port_ops[OPTICS_PD_OP_FW_PROGRESS] = nullptr;
  EXPECT_EQ(22, optics_fw_upgrade_progress(p_, &dl, nullptr, &commit)) << "not capable";
}

TEST_F(FwTest, ATransceiverDisableDuringTheUpgradeIsCarriedOutAfterIt) {
  p_->xcvr_disable_pending = 1;
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  while (p_->state != OPTICS_STATE_XCVR_DISABLED) {
    hostos_evm_run_until_idle(ctx_->evh);
    std::this_thread::yield();
  }
  EXPECT_EQ(2u, removals()) << "reset, then the transceiver disable";
  EXPECT_EQ(1u, insertions());
  EXPECT_EQ(1u, syslogs("TRANSCEIVER_DISABLED"));
  EXPECT_EQ(1u, restart_.transceiver_disable);
  EXPECT_EQ(0u, p_->xcvr_disable_pending);
}

// An upgrade the FPD upgrade started reports to the FPD driver service.
TEST_F(FwTest, FpdStartedUpgradesReportTheirOutcome) {
  usual_card();
  optics_fpd_data *q = dev(4);
  fpd_drv_reg rec{};
  ASSERT_EQ(0, fpd_drv_init(&rec, &q->drv_handle));
  q->status_cb = reinterpret_cast<void *>(+[](uint64_t, void *d, uint32_t state, const char *) {
    static_cast<optics_fpd_data *>(d)->fpd_state = state;
    return 0;
  });
  for (int fail : {0, 1}) {
    SCOPED_TRACE(fail);
    g_engine.rc[2] = fail != 0 ? 5 : 0;
    ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, "fw.bin", nullptr, 0, nullptr));
    p_->fw_upgrade_by_fpd = 1;
    wait_end();
    while (p_->fw_upgrade_by_fpd != 0) std::this_thread::yield();
    EXPECT_EQ(fail != 0 ? (uint32_t)FPD_STATE_UPGD_FAIL : (uint32_t)FPD_STATE_RLOAD_REQ, q->fpd_state);
  }
  EXPECT_EQ(1u, syslogs("QDD_POWERCYCLE"));
  EXPECT_EQ(1u, syslogs("QDD_FPD_FW_UPGRADE_FAILED"));
}

}  // namespace
