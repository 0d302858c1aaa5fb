// Module firmware operations of the simulated platform layer's ports: the management bus, the firmware progress
// and the CDB command, run by the module drivers' engine over the cage's CMIS module (or by an engine a test sets).
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/card/card_hw.h"
#include "simplatform_internal.h"

namespace {

constexpr int kOps = 56;
constexpr int kNoEngine = CERR_POSIX_EOPNOTSUPP;
constexpr int kBusy = CERR_POSIX_EBUSY;

struct PortFw {
  bool progress_set = false;  // a test set the percents: they win over the module's
  uint32_t download = 0, commit = 0;
  uint32_t busy_left = 0;
  bool held = false;
};

struct Fw {
  std::mutex mu;
  std::map<std::pair<uint32_t, uint32_t>, PortFw> ports;
  hostos_card_cdb_engine_fn engine = nullptr;
  hostos_card_module_cdb_fn module_cdb = simplatform::driver_cdb();  // the drivers' unless a test set another
};
Fw &g = *new Fw;
hostos::ctl::fault_plan &g_plan = *new hostos::ctl::fault_plan(kOps);
hostos::ctl::call_log<> &g_calls = *new hostos::ctl::call_log<>(kOps);

// Controller and port of a call: the controller index is the key's high half.
std::pair<uint32_t, uint32_t> where(optics_pd_ctrl_id key, uint32_t port) { return {(uint32_t)(key >> 32), port}; }
uint64_t fault_key(std::pair<uint32_t, uint32_t> at) { return (uint64_t)at.first << 8 | at.second; }

constexpr uint32_t kPercent = 100;

// The module's own progress: EPL bytes received over the data the start command announced, and the commit.
void module_progress(std::pair<uint32_t, uint32_t> at, uint32_t *download, uint32_t *commit) {
  std::shared_ptr<hostos_card::ModuleMemory> m = hostos_card::hold_module(at.first, at.second);
  hostos_card::CdbProgress cs;
  if (m != nullptr) m->cdb_progress(&cs);
  const uint64_t data = cs.image_size > cs.header_len ? cs.image_size - cs.header_len : 0;
  if (download != nullptr) *download = data != 0 ? (uint32_t)((uint64_t)cs.received * kPercent / data) : 0;
  if (commit != nullptr) *commit = cs.commits != 0 ? kPercent : 0;
}

int fw_progress(optics_pd_ctrl_id key, uint32_t port, uint32_t *download, uint32_t *run, uint32_t *commit) {
  const auto at = where(key, port);
  g_calls.note(OPTICS_PD_OP_FW_PROGRESS);
  if (auto e = g_plan.take(OPTICS_PD_OP_FW_PROGRESS, fault_key(at))) return *e;
  if (run != nullptr) *run = 0;
  {
    std::lock_guard lk(g.mu);
    const PortFw &f = g.ports[at];
    if (f.progress_set) {
      if (download != nullptr) *download = f.download;
      if (commit != nullptr) *commit = f.commit;
      return 0;
    }
  }
  module_progress(at, download, commit);
  return 0;
}

int cdb_cmd(optics_pd_ctrl_id key, uint32_t port, void *rec) {
  const auto at = where(key, port);
  g_calls.note(OPTICS_PD_OP_CDB_CMD);
  if (auto e = g_plan.take(OPTICS_PD_OP_CDB_CMD, fault_key(at))) return *e;
  hostos_card_cdb_engine_fn engine;
  hostos_card_module_cdb_fn module_cdb;
  {
    std::lock_guard lk(g.mu);
    engine = g.engine;
    module_cdb = g.module_cdb;
  }
  if (engine != nullptr) return engine(at.first, at.second, rec);
  if (module_cdb == nullptr) return kNoEngine;
  // The command runs for as long as the download takes: the module memory is held, the card's lock is not.
  std::shared_ptr<hostos_card::ModuleMemory> m = hostos_card::hold_module(at.first, at.second);
  hostos_card::CdbProgress cdb;
  if (m == nullptr || !m->cdb_progress(&cdb)) return kNoEngine;  // no CMIS module: no CDB engine
  const hostos_card_module_bus bus = m->bus();
  return module_cdb(at.first, at.second, &bus, rec);
}

int mgmt_bus(optics_pd_ctrl_id key, uint32_t port, uint32_t take, uint32_t *granted) {
  const auto at = where(key, port);
  g_calls.note(OPTICS_PD_OP_MGMT_BUS);
  if (auto e = g_plan.take(OPTICS_PD_OP_MGMT_BUS, fault_key(at))) return *e;
  std::lock_guard lk(g.mu);
  PortFw &f = g.ports[at];
  if (granted != nullptr) *granted = 0;
  if (take == 0) {
    f.held = false;
    return 0;
  }
  if (f.busy_left > 0) {
    f.busy_left--;
    return kBusy;
  }
  f.held = true;
  if (granted != nullptr) *granted = 1;
  return 0;
}

}  // namespace

void simplatform::fw_reset() {
  g_plan.clear();
  g_calls.clear();
  std::lock_guard lk(g.mu);
  g.ports.clear();
  g.engine = nullptr;
  g.module_cdb = simplatform::driver_cdb();
}

extern "C" {

void hostos_card_set_module_cdb(hostos_card_module_cdb_fn fn) {
  std::lock_guard lk(g.mu);
  g.module_cdb = fn;
}

void hostos_card_set_cdb_engine(hostos_card_cdb_engine_fn fn) {
  std::lock_guard lk(g.mu);
  g.engine = fn;
}

optics_pd_any_fn hostos_card_fw_op(uint32_t pos) {
  switch (pos) {
    case OPTICS_PD_OP_FW_PROGRESS: return reinterpret_cast<optics_pd_any_fn>(fw_progress);
    case OPTICS_PD_OP_CDB_CMD: return reinterpret_cast<optics_pd_any_fn>(cdb_cmd);
    case OPTICS_PD_OP_MGMT_BUS: return reinterpret_cast<optics_pd_any_fn>(mgmt_bus);
    default: return nullptr;
  }
}

void hostos_card_fw_set_progress(uint32_t ctrl, uint32_t port, uint32_t download, uint32_t commit) {
  std::lock_guard lk(g.mu);
  PortFw &f = g.ports[{ctrl, port}];
  f.progress_set = true;
  f.download = download;
  f.commit = commit;
}

void hostos_card_fw_bus_busy(uint32_t ctrl, uint32_t port, uint32_t n) {
  std::lock_guard lk(g.mu);
  g.ports[{ctrl, port}].busy_left = n;
}

int hostos_card_fw_bus_held(uint32_t ctrl, uint32_t port) {
  std::lock_guard lk(g.mu);
  return g.ports[{ctrl, port}].held ? 1 : 0;
}

int hostos_card_fw_ctl_fail(int pos, uint64_t key, int err, int skip, int count) {
  return g_plan.arm(pos, key, err, skip, count);
}
uint64_t hostos_card_fw_ctl_calls(int pos) { return g_calls.calls(pos); }

}  // extern "C"
