// Module firmware upgrade over CDB on port 0 of the simulated card, whose cage holds a CMIS module: the card runs
// each CDB command through the module drivers' CDB engine over the CMIS module simulator, which tests script and
// inspect. Refusals and the query copy, the download/run/commit sequence with its states, syslog messages and
// module reset, failures, the busy management bus, progress queries (also as the FPD state callback reports
// them), and FPD-started upgrades.
#include <fstream>
#include <thread>

#include "fpd_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/module/module_cmis.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_inventory.h"
#include "qsfp/qsfp_cmis.h"

namespace {

using fpdtest::FpdDevTest;
using fpdtest::syslogs;
using invtest::traced;

// The manager's CDB record is handed to the drivers' engine as theirs.
static_assert(sizeof(optics_fw_cdb_cmd) == sizeof(cdb_cmd_info) &&
                  offsetof(optics_fw_cdb_cmd, op) == offsetof(cdb_cmd_info, command) &&
                  offsetof(optics_fw_cdb_cmd, image_name) == offsetof(cdb_cmd_info, file_name) &&
                  offsetof(optics_fw_cdb_cmd, msg) == offsetof(cdb_cmd_info, result) &&
                  offsetof(optics_fw_cdb_cmd, msg_size) == offsetof(cdb_cmd_info, result_size) &&
                  offsetof(optics_fw_cdb_cmd, msg_len) == offsetof(cdb_cmd_info, result_len),
              "CDB command record");

// Port 0 holds a CMIS module; port 1 is an empty cage.
constexpr char kCard[] =
    "card slot=1 board_type=0x3e8 board_rev=1 admin_evm=0 pd_shmem_size=4096\n"
    "ctrl 0 start=0 ports=2 phys=1 cages=qsfp_dd,qsfp_dd\n"
    "port 0 0-1 speed=400000000\n"
    "phy 0 0 ports=0,1\n"
    "module 0 0 kind=cmis app=17,28,0x84,1 vendor=SIMOPTICS pn=SIM-400G-DR4 sn=SIM0102 rev=C\n";

constexpr size_t kHeader = 16;  // the vendor header the module asks for by default
constexpr size_t kImage = kHeader + 5000;
constexpr uint16_t kComplete = 0x0107, kRun = 0x0109, kCommit = 0x010A, kWriteBlock = 0x0104;

// What the module saw: each command it started with the port's firmware state at that moment (read on the
// upgrade thread, which writes it), and a gate that can hold the upgrade thread at a chosen command.
struct Watch {
  std::mutex mu;
  std::vector<std::pair<uint16_t, uint32_t>> log;
  uint32_t seen = 0;
  hostos_cmis_module *mod = nullptr;
  optics_ctx *port = nullptr;
  uint16_t hold_at = 0;  // 0: never (no test holds at the query)
  std::atomic<bool> held{false}, release{false};
};
Watch g_watch;

void on_write(void *, uint8_t, uint32_t, const uint8_t *) {
  hostos_cmis_cdb_state cs{};
  hostos_cmis_cdb_get_state(g_watch.mod, &cs);
  uint16_t last = 0;
  {
    std::lock_guard lk(g_watch.mu);
    if (cs.commands == g_watch.seen) return;
    g_watch.seen = cs.commands;
    uint16_t ids[4096];
    const size_t n = hostos_cmis_cdb_commands(g_watch.mod, ids, 4096);
    last = n > 0 ? ids[n - 1] : 0;
    g_watch.log.push_back({last, g_watch.port->fw_download_state});
    if (g_watch.hold_at == 0 || last != g_watch.hold_at) return;
    g_watch.hold_at = 0;  // the first such command only
  }
  g_watch.held = true;
  while (!g_watch.release) std::this_thread::yield();
}

// An engine of the test's own for what the module cannot do: claim message lengths.
uint32_t g_claimed = 0;
int claiming_engine(uint32_t, uint32_t, void *rec) {
  auto *cmd = static_cast<optics_fw_cdb_cmd *>(rec);
  memcpy(cmd->msg, "x", 2);
  *cmd->msg_len = g_claimed;
  return 0;
}

class FwTest : public FpdDevTest {
 protected:
  void SetUp() override {
    FpdDevTest::SetUp();
    out_ = std::make_unique<optics_pd_init_output>();
    memset(out_.get(), 0, sizeof *out_);
    char err[160] = "";
    ASSERT_EQ(0, hostos_card_select_text(kCard, strlen(kCard), err, sizeof err)) << err;
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
    ASSERT_NE(nullptr, mod_ = hostos_card_module_cmis(0, 0));
    EXPECT_EQ(nullptr, hostos_card_module_cmis(0, 1));
    p_ = port(0);
    {
      std::lock_guard lk(g_watch.mu);
      g_watch.log.clear();
      g_watch.seen = 0;
      g_watch.mod = mod_;
      g_watch.port = p_;
      g_watch.hold_at = 0;
    }
    g_watch.held = false;
    g_watch.release = false;
    hostos_cmis_set_write_hook(mod_, on_write, nullptr);
    image_ = put_image("fw.bin", kImage);
  }
  void TearDown() override {
    g_watch.release = true;
    if (p_ != nullptr) wait_end();
    if (mod_ != nullptr) hostos_cmis_set_write_hook(mod_, nullptr, nullptr);
    FpdDevTest::TearDown();
  }
  optics_ctx *port(uint32_t j) {
    optics_ctx *p = &ctrl_->optics[j];
    p->state = OPTICS_STATE_PRESENT;
    p->restart_rec = &restart_[j];
    for (uint32_t pos : {OPTICS_PD_OP_FW_PROGRESS, OPTICS_PD_OP_CDB_CMD, OPTICS_PD_OP_MGMT_BUS})
      p->pd_port_ops[pos] = hostos_card_fw_op(pos);
    return p;
  }
  static std::vector<uint8_t> put_image(const std::string &name, size_t size) {
    char path[512];
    EXPECT_EQ(0, hostos_path_mkparents((std::string(QSFP_DD_CDB_IMAGE_DIR) + "/" + name).c_str(), path, sizeof path));
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 13 + i / 241);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), long(v.size()));
    return v;
  }
  // Waits for the upgrade thread's end, running the main event thread's work meanwhile (this thread is it).
  void wait_end() {
    while (__atomic_load_n(&p_->fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0 ||
           __atomic_load_n(&p_->fw_thread_id, __ATOMIC_ACQUIRE) != 0 || hostos_card_fw_bus_held(0, 0) != 0) {
      hostos_evm_run_until_idle(ctx_->evh);
      std::this_thread::yield();
    }
    // What the thread handed to the main thread just before it ended.
    hostos_evm_run_until_idle(ctx_->evh);
  }
  // Holds the upgrade thread when the module starts `cmd`; returns once it is held.
  void hold_at(uint16_t cmd) {
    std::lock_guard lk(g_watch.mu);
    g_watch.hold_at = cmd;
  }
  void wait_held() {
    while (!g_watch.held) {
      hostos_evm_run_until_idle(ctx_->evh);
      std::this_thread::yield();
    }
  }
  // The module's command log.
  std::vector<uint16_t> commands() {
    std::vector<uint16_t> ids(4096);
    ids.resize(hostos_cmis_cdb_commands(mod_, ids.data(), ids.size()));
    return ids;
  }
  // The port's firmware state when the module started each of these commands.
  std::vector<uint32_t> states_at(std::initializer_list<uint16_t> cmds) {
    std::lock_guard lk(g_watch.mu);
    std::vector<uint32_t> v;
    for (auto &e : g_watch.log)
      for (uint16_t c : cmds)
        if (e.first == c) v.push_back(e.second);
    return v;
  }
  hostos_cmis_cdb_state module_state() {
    hostos_cmis_cdb_state cs{};
    hostos_cmis_cdb_get_state(mod_, &cs);
    return cs;
  }
  // Index of the first syslog message with the mnemonic, or -1.
  static long syslog_at(const char *mnemonic, std::string *text = nullptr) {
    for (size_t i = 0; i < syslog_ctl_count(); ++i) {
      syslog_ctl_msg m{};
      syslog_ctl_get(i, &m);
      if (strcmp(m.mnemonic, mnemonic) != 0) continue;
      if (text != nullptr) *text = m.text;
      return (long)i;
    }
    return -1;
  }
  // The module reset as the insertion/removal handling saw it: the removals and insertions of port 0 it ran since
  // the last mark. The trace buffer wraps (a long download's progress lines can fill it), so counting all of its
  // lines would miss earlier events; when the mark itself is gone, every line left came after it.
  static constexpr char kMark[] = "test: mark";
  static void mark() { optics_trace(OPTICS_TRACE_MAIN, "%s", kMark); }
  static size_t oir_events(const char *what) {
    const std::string prefix = std::string("Optics OIR ") + what + ", port 2/1/0/0,";
    const std::vector<std::string> lines = optest::trace_lines("optics");
    size_t from = 0;
    for (size_t i = lines.size(); i-- > 0;)
      if (lines[i] == kMark) {
        from = i + 1;
        break;
      }
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i) n += lines[i].rfind(prefix, 0) == 0;
    return n;
  }
  static size_t removals() { return oir_events("removed"); }
  static size_t insertions() { return oir_events("inserted"); }
  std::unique_ptr<optics_pd_init_output> out_;
  hostos_cmis_module *mod_ = nullptr;
  optics_ctx *p_ = nullptr;
  optics_port_restart_rec restart_[2]{};
  std::vector<uint8_t> image_;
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
  EXPECT_TRUE(commands().empty()) << "nothing reached the module";

  // The module's query answer, as the drivers' engine reports it, copied within the caller's size.
  const std::string answer = "Firmware Download Feature Unlocked.Success, CDB query.CDB operation SUCCESS.";
  struct Row {
    uint32_t size;
    std::string out;
  };
  for (const Row &r : {Row{200, answer}, Row{6, "Firmw"}, Row{1, ""}}) {
    char out[200];
    memset(out, 'u', sizeof out);
    uint32_t len = 99;
    EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, out, r.size, &len));
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.out.size(), len);
  }
  char out[8] = "keep";
  uint32_t len = 99;
  EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_QUERY, nullptr, out, 0, &len));
  EXPECT_STREQ("keep", out) << "size 0 writes nothing";
  EXPECT_EQ(0u, len);
  EXPECT_EQ((std::vector<uint16_t>(4, 0x0000)), commands()) << "each query is one module command";

  // An empty cage has no module to run the command: the platform answers 95.
  optics_ctx *empty = port(1);
  EXPECT_EQ(95, optics_fw_upgrade_request(empty, OPTICS_FW_OP_QUERY, nullptr, nullptr, 0, nullptr));
}

// Message lengths the platform claims are bounded by the buffer and the error text.
TEST_F(FwTest, PlatformMessageLengthsAreBounded) {
  hostos_card_set_cdb_engine(claiming_engine);
  optics_fw_upgrade_req req{};
  std::vector<char> buf(OPTICS_FW_MSG_SIZE, 'm');
  req.port = p_;
  req.msg = buf.data();
  req.cdb.msg = buf.data();
  req.cdb.msg_size = OPTICS_FW_MSG_SIZE;
  req.cdb.msg_len = &req.msg_len;
  for (uint32_t claimed : {1u, 499999u, 500000u, 700000u}) {
    SCOPED_TRACE(claimed);
    g_claimed = claimed;
    EXPECT_EQ(0, optics_fw_upgrade_state_report(&req, OPTICS_FW_OP_RUN));
    EXPECT_LT(strlen(p_->fw_err_str), sizeof p_->fw_err_str);
    EXPECT_EQ((uint32_t)OPTICS_FW_RUN_DONE, p_->fw_download_state);
  }
  EXPECT_EQ(22, optics_fw_upgrade_state_report(&req, 401));
}

TEST_F(FwTest, AFullUpgradeDownloadsRunsCommitsAndResetsTheModule) {
  // The upgrade thread waits at the module's Complete until the poller announced the download: the poller
  // reads the module's progress (every EPL byte received) while the download still runs.
  hold_at(kComplete);
  hostos_card_fw_bus_busy(0, 0, 2);
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, "fw.bin", nullptr, 0, nullptr));
  wait_held();
  // The poller announces the download or ends: either way it is done with its loop.
  while (syslogs("QDD_FW_UPGRADE_STARTED") == 0 && !traced("optics", "Optics fw upgrade download poller ended"))
    std::this_thread::yield();
  EXPECT_EQ(1u, syslogs("QDD_FW_UPGRADE_STARTED")) << "announced while the download was not yet complete";
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_DONE"));
  g_watch.release = true;
  wait_end();

  const std::vector<uint16_t> want{0x0041, 0x0100, 0x0102, 0x0101, kWriteBlock, kWriteBlock, kWriteBlock,
                                   kComplete, kRun, kCommit};
  EXPECT_EQ(want, commands());
  const hostos_cmis_cdb_state cs = module_state();
  EXPECT_EQ(kImage, cs.image_size);
  EXPECT_EQ(1, cs.complete);
  EXPECT_EQ(1u, cs.runs);
  EXPECT_EQ(1u, cs.commits);
  std::vector<uint8_t> got(hostos_cmis_cdb_image(mod_, nullptr, 0));
  hostos_cmis_cdb_image(mod_, got.data(), got.size());
  EXPECT_EQ(std::vector<uint8_t>(image_.begin() + kHeader, image_.end()), got) << "the module holds the image";

  // States: download running for every download command, run and commit running for theirs; each step's done
  // state traced; idle at the end.
  EXPECT_EQ(std::vector<uint32_t>(8, OPTICS_FW_DL_RUNNING), states_at({0x0041, 0x0100, 0x0102, 0x0101, kWriteBlock,
                                                                       kComplete}));
  EXPECT_EQ((std::vector<uint32_t>{OPTICS_FW_RUN_RUNNING, OPTICS_FW_CMT_RUNNING}), states_at({kRun, kCommit}));
  for (int done : {OPTICS_FW_DL_DONE, OPTICS_FW_RUN_DONE, OPTICS_FW_CMT_DONE})
    EXPECT_TRUE(traced("optics", ("Inst 0, port 0 FW update state " + std::to_string(done) + ", rc 0").c_str()));
  EXPECT_EQ((uint32_t)OPTICS_FW_IDLE, p_->fw_download_state);

  std::string text;
  const long started = syslog_at("QDD_FW_UPGRADE_STARTED", &text);
  EXPECT_EQ("QDD Firmware upgrade started on Optics2/1/0/0 ", text);
  const long done = syslog_at("QDD_FW_UPGRADE_DONE", &text);
  EXPECT_LT(started, done);
  EXPECT_EQ("QDD Firmware upgrade completed successfully on Optics2/1/0/0", text);
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get((size_t)done, &m));
  EXPECT_EQ(2, m.severity);
  EXPECT_EQ(1u, syslogs("QDD_FW_UPGRADE_STARTED"));
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_FAILED"));
  EXPECT_EQ(4u, hostos_card_fw_ctl_calls(OPTICS_PD_OP_MGMT_BUS)) << "two busy answers, the grant, the release";
  EXPECT_EQ(1u, removals()) << "the module is reset: removed";
  EXPECT_EQ(1u, insertions()) << "and inserted again";
  EXPECT_TRUE(traced("optics", "Inst 0, port 0 firmware operation commit success"));

  // The platform's progress of the port is the module's.
  uint32_t dl = 0, commit = 0;
  auto progress = reinterpret_cast<optics_pd_fw_progress_fn>(hostos_card_fw_op(OPTICS_PD_OP_FW_PROGRESS));
  EXPECT_EQ(0, progress(OPTICS_PD_KEY(0, 1), 0, &dl, nullptr, &commit));
  EXPECT_EQ(100u, dl);
  EXPECT_EQ(100u, commit);
}

// Nothing runs or is committed after a failed download; the failure names both progress values and the text.
TEST_F(FwTest, AFailedDownloadSkipsRunAndCommit) {
  struct Row {
    const char *what;
    const char *image;
    bool refuse_complete;
    std::vector<uint16_t> commands;
    const char *reason;
    int download;
  };
  const Row rows[] = {
      {"a name outside the image directory", "../fw.bin", false, {}, "File open error.", 0},
      {"the module refuses the image", "fw.bin", true,
       {0x0041, 0x0100, 0x0102, 0x0101, kWriteBlock, kWriteBlock, kWriteBlock, kComplete},
       "Unable to send cdb complete download.", 100},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    syslog_ctl_clear();
    mark();
    ASSERT_EQ(kMark, optest::trace_lines("optics").back());
    const uint32_t before = (uint32_t)commands().size();
    if (r.refuse_complete) hostos_cmis_cdb_fail(mod_, kComplete, 0x46, 0, 1);
    ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, r.image, nullptr, 0, nullptr));
    wait_end();
    std::vector<uint16_t> now = commands();
    EXPECT_EQ(r.commands, std::vector<uint16_t>(now.begin() + before, now.end()));
    EXPECT_EQ(0u, module_state().runs);
    EXPECT_EQ(0u, module_state().commits);
    std::string text;
    ASSERT_GE(syslog_at("QDD_FW_UPGRADE_FAILED", &text), 0);
    EXPECT_NE(std::string::npos, text.find("download_progress[" + std::to_string(r.download) + "] commit_progress[0]"))
        << text;
    EXPECT_NE(std::string::npos, text.find(r.reason)) << text;
    EXPECT_NE(nullptr, strstr(p_->fw_err_str, r.reason));
    EXPECT_NE(nullptr, strstr(p_->fw_err_str, "CDB operation FAILED."));
    EXPECT_EQ((uint32_t)OPTICS_FW_IDLE, p_->fw_download_state);
    EXPECT_EQ(1u, removals()) << "the module is reset";
    EXPECT_EQ(1u, insertions());
    uint32_t dl = 0, commit = 0;
    EXPECT_EQ(14, optics_fw_upgrade_progress(p_, &dl, nullptr, &commit)) << "the error text tells the failure";
  }
}

// The module leaves its cage while the download runs: the command in flight finishes on the module memory it
// holds, and the next command finds the cage empty.
TEST_F(FwTest, AModuleRemovedDuringTheDownloadEndsTheUpgradeCleanly) {
  hold_at(kWriteBlock);
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_ALL, "fw.bin", nullptr, 0, nullptr));
  wait_held();
  hostos_card_remove_module(0, 0);
  EXPECT_EQ(nullptr, hostos_card_module_cmis(0, 0));
  mod_ = nullptr;  // freed once the command in flight lets go of it
  g_watch.release = true;
  wait_end();
  EXPECT_TRUE(traced("optics", "Inst 0, port 0 firmware operation download success"));
  EXPECT_TRUE(traced("optics_err", "Inst 0, port 0 firmware operation run failed, rc 95"));
  std::string text;
  ASSERT_GE(syslog_at("QDD_FW_UPGRADE_FAILED", &text), 0);
  EXPECT_NE(std::string::npos, text.find("download_progress[0] commit_progress[0]")) << "an empty cage: " << text;
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_DONE"));
}

// The download poller is done with the port before the upgrade lets the port go idle: once the port reads idle,
// its record may be reset (a shutdown, a test's teardown) with no thread of the upgrade still reading it.
TEST_F(FwTest, ThePollerHasEndedWhenThePortReadsIdleAndTheRecordMayBeReset) {
  hold_at(kWriteBlock);  // the download runs and the poller polls a module that has received nothing yet
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_DOWNLOAD, "fw.bin", nullptr, 0, nullptr));
  wait_held();
  g_watch.release = true;
  wait_end();
  EXPECT_TRUE(traced("optics", "Optics fw upgrade download poller ended")) << "ended before the port read idle";
  // What a reset of the records does to the fields the poller reads.
  __atomic_store_n(&p_->fw_download_state, 0u, __ATOMIC_RELAXED);
  p_->state = OPTICS_STATE_NO_MODULE;
  memset(p_->pd_port_ops, 0, sizeof p_->pd_port_ops);
  p_->controller = nullptr;
  hostos_sleep_ms(20000);  // a poller still in its loop would wake up now
  p_->controller = ctrl_;
  p_ = port(0);
}

TEST_F(FwTest, AnUnknownOperationRunsNoStepAndAFailedStartLeavesThePortFree) {
  ASSERT_EQ(0, optics_fw_upgrade_request(p_, 401, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(0u, syslogs("QDD_FW_UPGRADE_FAILED"));

  optics_workers_stop();  // the worker of the request above ends: the next one needs a thread start
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
  EXPECT_EQ(11, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
  EXPECT_EQ(0u, p_->fw_upgrade_in_progress);
  EXPECT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
  wait_end();
  EXPECT_EQ((std::vector<uint16_t>{kRun}), commands());
  EXPECT_EQ(1u, module_state().runs);
}

// On the virtual clock: the bus is waited for in steps of 5 s, and a module reset holds the module out for 10 s;
// the plain run (bus wait, the module's own command time, 1 s at the end) is the baseline.
TEST_F(FwTest, BusRetriesAndTheModuleResetTakeTheirTime) {
  struct Row {
    const char *what;
    uint32_t busy;
    bool fail;
    uint64_t extra_ms;
    size_t resets;
  };
  const Row rows[] = {{"run", 0, false, 0, 0},
                      {"run after two busy answers", 2, false, 10000, 0},
                      {"failed run: reset", 0, true, 10000, 1}};
  uint64_t base = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    mark();
    hostos_card_fw_bus_busy(0, 0, r.busy);
    if (r.fail) hostos_cmis_cdb_fail(mod_, kRun, 0x46, 0, 1);
    const uint64_t t0 = hostos_clock_mono_ms();
    ASSERT_EQ(0, optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr));
    wait_end();
    const uint64_t took = hostos_clock_mono_ms() - t0;
    if (base == 0) {
      base = took;
      EXPECT_GE(took, 6000u) << "5 s after the grant and 1 s at the end";
      EXPECT_LT(took, 7000u);
    }
    EXPECT_EQ(base + r.extra_ms, took);
    EXPECT_EQ(r.resets, removals());
    EXPECT_EQ(r.resets, insertions());
  }
}

// Two requests for the same port at once (the request server's and the FPD upgrade's): one upgrade starts, the
// other is refused as busy. The upgrade is held at the module's Run until both have their answer, so it cannot
// end before the second asks.
TEST_F(FwTest, TwoRequestsAtOnceStartOneUpgrade) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    g_watch.held = false;
    g_watch.release = false;
    hold_at(kRun);
    std::atomic<int> ready{0};
    int rc[2] = {-1, -1};
    auto ask = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      rc[i] = optics_fw_upgrade_request(p_, OPTICS_FW_OP_RUN, "fw.bin", nullptr, 0, nullptr);
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
    g_watch.release = true;
    wait_end();
    EXPECT_EQ(16, rc[0] + rc[1]) << rc[0] << " and " << rc[1];
    EXPECT_EQ(0, rc[0] * rc[1]);
    EXPECT_EQ((uint32_t)round + 1, module_state().runs) << "one run per round";
  }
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
  EXPECT_EQ(1u, restart_[0].transceiver_disable);
  EXPECT_EQ(0u, p_->xcvr_disable_pending);
}

// An upgrade the FPD upgrade started reports to the FPD driver service, which reads the module's download
// progress through the state callback while it runs.
TEST_F(FwTest, FpdStartedUpgradesReportTheirOutcomeAndProgress) {
  usual_card();
  optics_fpd_data *q = dev(4);
  ASSERT_EQ(0, optics_fpd_drv_init(q, ctx_, levm_));
  fpd_drv_reg rec{};
  ASSERT_EQ(0, hostos_fpd_device(0, &rec, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, rec.state_get);
  static std::vector<uint32_t> states;  // what the upgrade thread reported, in order
  states.clear();
  q->status_cb = reinterpret_cast<void *>(+[](uint64_t, void *, uint32_t state, const char *) {
    states.push_back(state);
    return 0;
  });
  for (int fail : {0, 1}) {
    SCOPED_TRACE(fail);
    g_watch.held = false;
    g_watch.release = false;
    if (fail != 0) hostos_cmis_cdb_fail(mod_, kCommit, 0x46, 0, 1);
    hold_at(kWriteBlock);  // the first EPL block (2,048 of 5,000 bytes) is in
    ASSERT_EQ(0, optics_fw_upgrade_request_by_fpd(p_, OPTICS_FW_OP_ALL, "fw.bin"));
    wait_held();
    uint32_t state = 0, progress = 0;
    EXPECT_EQ(0, rec.state_get(&rec.eid, &state, &progress));
    EXPECT_EQ(40u, progress) << "the module's download percent";
    g_watch.release = true;
    wait_end();
    EXPECT_EQ(0u, p_->fw_upgrade_by_fpd);
    const std::vector<uint32_t> want{FPD_STATE_UPGRADING, fail != 0 ? (uint32_t)FPD_STATE_UPGD_FAIL
                                                                    : (uint32_t)FPD_STATE_RLOAD_REQ};
    EXPECT_EQ(want, states) << "the start, then the outcome, both from the upgrade thread";
    states.clear();
    progress = 7;
    EXPECT_EQ(22, rec.state_get(&rec.eid, &state, &progress)) << "no upgrade runs";
    EXPECT_EQ(0u, progress);
  }
  EXPECT_EQ(1u, syslogs("QDD_POWERCYCLE"));
  EXPECT_EQ(1u, syslogs("QDD_FPD_FW_UPGRADE_FAILED"));
}

// The FPD driver service's download of a module device goes through the upgrade queue to the upgrade thread,
// which starts the port's upgrade (download, run and commit); a port already upgrading refuses it.
TEST_F(FwTest, AnFpdDownloadOfAModuleRunsThePortsUpgrade) {
  usual_card();
  optics_fpd_threads_start();
  ASSERT_NE(nullptr, optics_fpd_evm());
  ASSERT_EQ(0, optics_fpd_port_enable(0, p_));
  const uint64_t handle = dev(4)->drv_handle;
  ASSERT_NE(0u, handle);
  const size_t before = hostos_fpd_statuses();
  ASSERT_EQ(0, hostos_fpd_download(handle, "fw.bin", 600, 1, 0, 0, 0));
  ASSERT_EQ(1, hostos_fpd_wait_statuses(before + 1, 5000)) << "the upgrade thread says it started";
  wait_end();
  ASSERT_EQ(before + 2, hostos_fpd_statuses());
  char text[64];
  uint32_t state = 0;
  ASSERT_EQ(0, hostos_fpd_status(before, nullptr, &state, text, sizeof text));
  EXPECT_EQ((uint32_t)FPD_STATE_UPGRADING, state);
  EXPECT_STREQ("Starting the upgrade", text);
  ASSERT_EQ(0, hostos_fpd_status(before + 1, nullptr, &state, text, sizeof text));
  EXPECT_EQ((uint32_t)FPD_STATE_RLOAD_REQ, state);
  EXPECT_STREQ("Programming Done", text);
  EXPECT_EQ((std::vector<uint16_t>{0x0041, 0x0100, 0x0102, 0x0101, kWriteBlock, kWriteBlock, kWriteBlock, kComplete,
                                   kRun, kCommit}),
            commands());
  EXPECT_EQ(1u, syslogs("QDD_POWERCYCLE"));

  // Busy: nothing reaches the module.
  __atomic_store_n(&p_->fw_upgrade_in_progress, 1u, __ATOMIC_RELEASE);
  ASSERT_EQ(0, hostos_fpd_download(handle, "fw.bin", 600, 1, 0, 0, 0));
  ASSERT_EQ(1, hostos_fpd_wait_statuses(before + 3, 5000));
  ASSERT_EQ(0, hostos_fpd_status(before + 2, nullptr, &state, nullptr, 0));
  EXPECT_EQ((uint32_t)FPD_STATE_UPGD_FAIL, state);
  std::string reason;
  ASSERT_GE(syslog_at("QDD_FPD_FW_UPGRADE_FAILED", &reason), 0);
  EXPECT_NE(std::string::npos, reason.find("Firmware upgrade already going on")) << reason;
  EXPECT_EQ(10u, commands().size());
  __atomic_store_n(&p_->fw_upgrade_in_progress, 0u, __ATOMIC_RELEASE);
}

}  // namespace
