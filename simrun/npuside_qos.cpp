// The QoS agent beside the VLAN agent. Its host is played as the agent's host suites play it: libqosea.so opened
// with dlopen, its entry run on an event manager of its own thread, which then serves the agent until the stop. The
// clients it serves are played too: the main-port agent's registration (which opens the agent's connection to the
// interface manager) and its default-queue requests, through the QoS client library. Each card policy is defined
// in the policy stand-in and attached by the interface manager's capability message, its front door.
#include "npuside_qos.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "npuside.h"
#include "portcodes/portcodes.h"

namespace npuside {
namespace {

constexpr const char *kChannel = "/dev/qosea_npuside";  // the agent's event manager, which its clients call
constexpr const char *kClient = "dnx_vether_ea";        // the main-port agent's registration name
constexpr uint16_t kCapsIngress = 165, kCapsEgress = 166;
constexpr uint32_t kQueues = 8;
constexpr uint8_t kUnit = 0;           // the card's one NPU
constexpr uint32_t kAcctType = 1;      // the accounting the attach carries, with no overhead bytes
constexpr uint16_t kIntfType = 1;      // a physical port
constexpr int kWaitMs = 20000;
constexpr int32_t kNoReply = -1;
constexpr uint32_t kNoManager = 3;

const char *dir_of(const hostos_card_qos &q) { return q.egress ? "egress" : "ingress"; }

template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < kWaitMs / 10 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

int notified(uint32_t) { return 0; }

// The card line's policy: its class-default shaped (egress) or policed, conform transmit and exceed drop, and
// marked with traffic class 0 (ingress): the agent reads a class's policer at the offset of the traffic class it
// marks, and a class that marks none has no policer to read.
hostos_policy::PolicyMapDef policy_of(const hostos_card_qos &q) {
  hostos_policy::ClassDef c;
  c.name = "class-default";
  c.class_default = true;
  const plwkr_param_t rate{q.kbps, PLWKR_UNIT_KBPS};
  if (q.egress) {
    c.actions = {hostos_policy::action_shape(rate, plwkr_param_t{0, 0})};
  } else {
    hostos_policy::PoliceDef p;
    p.conform_rate = rate;
    p.conform = {plwkr_police_action_t{PLWKR_POLICE_TRANSMIT, 0, 0, 0, 0}};
    p.exceed = {plwkr_police_action_t{PLWKR_POLICE_DROP, 0, 0, 0, 0}};
    c.actions = {hostos_policy::action_police(p),
                 hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 0, 0}})};
  }
  return hostos_policy::PolicyMapDef{q.name, {c}, {}};
}

// One capability message of the policy on its port through the interface manager's delivery; the status of its
// entry in the agent's reply, kNoReply when nothing received it or no reply came.
int32_t caps(uint32_t ifh, const hostos_card_qos &q, bool add) {
  const hostos_im_ea_init init{ifh, 0, 0, kAcctType, 0, 0, kIntfType, q.name, ""};
  hostos_im_ea_entry e{};
  e.ifh = ifh;
  e.caps_id = q.egress ? kCapsEgress : kCapsIngress;
  e.init = &init;
  hostos_im_ea *m = add ? hostos_im_ea_caps_add(&e, 1) : hostos_im_ea_caps_remove(&e, 1);
  hostos_im_ea_replies_clear();
  const size_t receivers = hostos_im_ea_deliver(m);
  hostos_im_ea_free(m);
  if (receivers == 0 || !wait_for([] { return hostos_im_ea_replies() != 0; })) return kNoReply;
  uint32_t rifh = 0, members = 0;
  int32_t status = kNoReply;
  if (hostos_im_ea_reply_entry(hostos_im_ea_replies() - 1, 0, &rifh, &status, nullptr, 0, &members) != 0)
    return kNoReply;
  return status;
}

std::string status_text(int32_t st) {
  if (st == kNoReply) return "no reply";
  char b[32];
  std::snprintf(b, sizeof b, "code 0x%x", static_cast<uint32_t>(st));
  return std::string(b) + " (" + cerr_strerror(static_cast<uint32_t>(st)) + ")";
}

// A queue as the store holds it: its scheduler's maximum and its rate profile's byte limit.
struct Queue {
  uint64_t max_bw = 0;
  uint32_t max_byte = 0;
  bool operator!=(const Queue &o) const { return max_bw != o.max_bw || max_byte != o.max_byte; }
};
using Queues = std::array<Queue, kQueues>;

uint32_t profile_bytes(uint64_t hdl) {
  dpa_tmrateprofile_key k{};
  dpa_tmrateprofile *p = dpa_tmrateprofile_ctor();
  if (p == nullptr) return 0;
  if (dpa_tmrateprofile_set_hdl(p, hdl) == 0 && dpa_tmrateprofile_get(p) == 0) dpa_tmrateprofile_get_key(p, &k);
  dpa_tmrateprofile_dtor(p);
  return k.max_byte;
}

Queues queues_of(uint32_t ifh) {
  const uint32_t cos = hostos_npuobj_ctl_table_id("tmcos"), port = hostos_npuobj_ctl_table_id("tmport");
  dpa_tmport_key pk{};
  pk.intf = ifh;
  Queues out{};
  for (uint32_t q = 0; q < kQueues; q++) {
    dpa_tmcos_key ck{};
    ck.intf = ifh;
    ck.cos = q;
    hostos_npuobj_ctl_get(cos, &ck, sizeof ck, "max_bw", 0, 0, &out[q].max_bw);
    const std::string ref = "tmrateprofile_refhdl" + std::to_string(q + 1);
    uint64_t hdl = 0;
    if (hostos_npuobj_ctl_get(port, &pk, sizeof pk, ref.c_str(), 0, 0, &hdl) == 0) out[q].max_byte = profile_bytes(hdl);
  }
  return out;
}

// The queues the attach changed, with what they were.
std::string egress_text(const Queues &before, const Queues &after) {
  std::string text;
  char b[160];
  for (uint32_t q = 0; q < kQueues; q++) {
    if (!(after[q] != before[q])) continue;
    std::snprintf(b, sizeof b, "%squeue %u at most %llu kbit/s, limit %u bytes (was %llu kbit/s, %u bytes)",
                  text.empty() ? "" : "; ", q, static_cast<unsigned long long>(after[q].max_bw), after[q].max_byte,
                  static_cast<unsigned long long>(before[q].max_bw), before[q].max_byte);
    text += b;
  }
  return text.empty() ? "no queue changed" : text;
}

// The interface's policers the attach made that carry a rate; the store's bursts are in units of 128 bytes (kbit).
std::string ingress_text(uint32_t ifh, int snap) {
  std::vector<char> buf(1 << 20);
  if (hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()) < 0) return "the store cannot be read";
  const uint32_t table = hostos_npuobj_ctl_table_id("policer");
  std::string text;
  std::istringstream changes(buf.data());
  for (std::string line; std::getline(changes, line);) {
    dpa_policer_key k{};
    unsigned long long spi = 0;
    if (std::sscanf(line.c_str(), "+ policer {ifh=%x,zero=%x,spi_id=%llx,npu_id=%x,offset=%x}", &k.ifh, &k.zero, &spi,
                    &k.npu_id, &k.offset) != 5 || k.ifh != ifh)
      continue;
    k.spi_id = spi;
    uint64_t cir = 0, cb = 0, pir = 0, pb = 0, mode = 0;
    hostos_npuobj_ctl_get(table, &k, sizeof k, "cir", 0, 0, &cir);
    if (cir == 0) continue;
    hostos_npuobj_ctl_get(table, &k, sizeof k, "cir_burst", 0, 0, &cb);
    hostos_npuobj_ctl_get(table, &k, sizeof k, "pir", 0, 0, &pir);
    hostos_npuobj_ctl_get(table, &k, sizeof k, "pir_burst", 0, 0, &pb);
    hostos_npuobj_ctl_get(table, &k, sizeof k, "mode", 0, 0, &mode);
    char b[160];
    std::snprintf(b, sizeof b,
                  "%spolicer %u cir %llu kbit/s burst %llu kbit, pir %llu kbit/s burst %llu kbit, mode %llu",
                  text.empty() ? "" : "; ", k.offset, static_cast<unsigned long long>(cir),
                  static_cast<unsigned long long>(cb), static_cast<unsigned long long>(pir),
                  static_cast<unsigned long long>(pb), static_cast<unsigned long long>(mode));
    text += b;
  }
  return text.empty() ? "no policer with a rate" : text;
}

}  // namespace

QosSide::~QosSide() { stop(); }

bool QosSide::read_card() {
  std::vector<hostos_card_qos> got(16);
  size_t count = 0;
  char err[256];
  for (int pass = 0; pass < 2; pass++) {
    if (hostos_card_qos_policies(got.data(), got.size(), &count, err, sizeof err) != 0) {
      say("card: %s", err);
      return false;
    }
    if (count <= got.size()) break;
    got.resize(count);
  }
  got.resize(count);
  policies_ = std::move(got);
  return true;
}

const QosPort *QosSide::port_of(const hostos_card_qos &q) const {
  for (const QosPort &p : ports_)
    if (p.ctrl == q.ctrl && p.port == q.port) return &p;
  return nullptr;
}

// A port the NPU side did not make known gets the handle of its form all the same: the agent judges it.
uint32_t QosSide::ifh_of(const hostos_card_qos &q) const {
  const QosPort *p = port_of(q);
  return p != nullptr ? p->ifh : 0x01000000u | q.ctrl << 16 | q.port << 8;
}

std::string QosSide::where_of(const hostos_card_qos &q) const {
  const QosPort *p = port_of(q);
  return p != nullptr ? p->name : "port " + std::to_string(q.ctrl) + "/" + std::to_string(q.port);
}

// The card's board and resource profile, which the agent's start-up reads; then the entry on the agent's thread.
bool QosSide::start(const char *path) {
  const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0 || hostos_syspro_use_profile("distributed") != 0) {
    say("qos agent: the board type and resource profile cannot be set");
    return false;
  }
  lib_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    say("qos agent: cannot load %s: %s", path, dlerror());
    return false;
  }
  auto init = reinterpret_cast<uint32_t (*)(void *)>(dlsym(lib_, "dpa_qosea_init"));
  if (init == nullptr) {
    say("qos agent: %s has no entry dpa_qosea_init", path);
    return false;
  }
  say("qos agent: loaded %s", path);
  std::atomic<int64_t> started{-1};
  thread_ = std::thread([this, init, &started] {
    evm_ = hostos_evm_new(kChannel);
    started = evm_ != nullptr ? init(evm_) : kNoManager;
    while (evm_ != nullptr && !stopping_ && hostos_evm_run_one(evm_, -1) >= 0) {
    }
  });
  while (started < 0) std::this_thread::yield();
  const auto rc = static_cast<uint32_t>(started.load());
  if (rc != 0) {
    say("qos agent: entry answered 0x%x (%s)", rc, cerr_strerror(rc));
    return false;
  }
  say("qos agent: entry answered 0 on its own event manager %s", kChannel);
  if (hostos_qosclient_ctl_set_integration(kChannel, nullptr, kWaitMs) != 0) {
    say("qos agent: the QoS client library cannot reach it");
    return false;
  }
  return true;
}

// The main-port agent's registration starts the agent's connection to the interface manager, which opens the
// capability channel the attaches arrive on.
bool QosSide::connect() {
  const size_t before = hostos_im_registrations(nullptr, 0);
  const int rc = dpa_qosea_lib_register(kClient, evm_, notified, nullptr);
  if (rc != 0) {
    say("qos agent: registration of %s answered %d (%s)", kClient, rc, cerr_strerror(static_cast<uint32_t>(rc)));
    return false;
  }
  if (!wait_for([before] { return hostos_im_registrations(nullptr, 0) > before; })) {
    say("qos agent: no connection to the interface manager after the registration of %s", kClient);
    return false;
  }
  say("qos agent: %s registered; connected to the interface manager", kClient);
  return true;
}

// Each port's bandwidth in the interface manager and its default queues, as the main-port agent asks for them.
bool QosSide::default_queues() {
  std::vector<dpa_qosea_voq_create_req> reqs;
  for (const QosPort &p : ports_) {
    hostos_im_set_bandwidth(p.ifh, p.kbps);
    dpa_qosea_voq_create_req r{};
    r.ifh = p.ifh;
    r.slot = p.slot;
    r.npu = kUnit;
    r.max_bw_kbps = p.kbps;
    r.port = static_cast<uint16_t>(p.port);
    r.sys_port = static_cast<uint16_t>(0x100 + p.port);  // the system port of the port's PIDB record
    r.pp_port = static_cast<uint16_t>(p.port);
    reqs.push_back(r);
  }
  if (reqs.empty()) return true;
  std::vector<dpa_qosea_lib_result> res(reqs.size());
  const int rc = dpa_qosea_lib_create_if_default_voq(reqs.data(), static_cast<uint32_t>(reqs.size()), res.data());
  if (rc != 0) {
    say("qos agent: default queues answered %d (%s)", rc, cerr_strerror(static_cast<uint32_t>(rc)));
    return false;
  }
  for (size_t i = 0; i < reqs.size(); i++) {
    if (res[i].rc == 0) {
      queued_.push_back(reqs[i].ifh);
    } else {
      say("qos agent refused the default queues of %s: %s", ports_[i].name.c_str(), status_text(res[i].rc).c_str());
    }
  }
  say("qos agent: default queues for %zu of %zu ports", queued_.size(), ports_.size());
  return queued_.size() == reqs.size();
}

void QosSide::attach_one(size_t i) {
  const hostos_card_qos &q = policies_[i];
  const uint32_t ifh = ifh_of(q);
  const std::string where = where_of(q);
  if (hostos_policy::define(policy_of(q)) != 0) {
    say("qos: policy '%s' (card line %u) cannot be defined", q.name, q.line);
    return;
  }
  const Queues before = queues_of(ifh);
  const int snap = hostos_npuobj_ctl_snapshot();
  const int32_t st = caps(ifh, q, true);
  if (st != 0) {
    say("qos agent refused %s policy '%s' on %s (card line %u): %s", dir_of(q), q.name, where.c_str(), q.line,
        status_text(st).c_str());
    return;
  }
  attached_.push_back(i);
  const std::string what = q.egress ? egress_text(before, queues_of(ifh)) : ingress_text(ifh, snap);
  say("qos: %s %s policy '%s': %s", where.c_str(), dir_of(q), q.name, what.c_str());
}

bool QosSide::attach(const char *path, const std::vector<QosPort> &ports) {
  if (policies_.empty()) return true;
  ports_ = ports;
  const int before = hostos_npuobj_ctl_snapshot();
  if (!start(path) || !connect()) return false;
  own_ = store_changes(before);
  say("qos agent: its start-up made %zu objects of its own:", own_.size());
  show_store(before, [](const std::string &) { return std::string(); });
  if (!default_queues()) return false;
  for (size_t i = 0; i < policies_.size(); i++) attach_one(i);
  say("qos: %zu of %zu policies attached", attached_.size(), policies_.size());
  return true;
}

int QosSide::take_down() {
  if (!thread_.joinable()) return 0;
  int status = 0;
  size_t removed = 0;
  for (size_t i : attached_) {
    const hostos_card_qos &q = policies_[i];
    const int32_t st = caps(ifh_of(q), q, false);
    if (st == 0) {
      removed++;
    } else {
      say("qos agent: detach of %s policy '%s' from %s: %s", dir_of(q), q.name, where_of(q).c_str(),
          status_text(st).c_str());
      status = 1;
    }
  }
  if (!attached_.empty()) say("qos: %zu of %zu policies detached", removed, attached_.size());
  attached_.clear();
  if (!queued_.empty()) {
    std::vector<int32_t> res(queued_.size());
    const auto n = static_cast<uint32_t>(queued_.size());
    const int rc = dpa_qosea_lib_delete_if_default_voq(queued_.data(), n, res.data());
    size_t deleted = 0;
    for (size_t i = 0; rc == 0 && i < res.size(); i++) {
      if (res[i] == 0) deleted++;
      else say("qos agent: delete of the default queues of 0x%08x: %s", queued_[i], status_text(res[i]).c_str());
    }
    if (rc != 0)
      say("qos agent: delete of the default queues answered %d (%s)", rc, cerr_strerror(static_cast<uint32_t>(rc)));
    else
      say("qos agent: default queues of %zu of %zu ports deleted", deleted, queued_.size());
    if (deleted != queued_.size()) status = 1;
    queued_.clear();
  }
  stop();
  say("qos agent: stopped");
  return status;
}

// The client library back to its recorder, then the agent's manager stopped from its own thread and joined. The
// library stays loaded: the agent's own threads outlive its manager.
void QosSide::stop() {
  if (!thread_.joinable()) return;
  hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0);
  if (evm_ != nullptr) hostos_evm_post(evm_, [](void *self) { static_cast<QosSide *>(self)->stopping_ = true; }, this);
  thread_.join();
}

}  // namespace npuside
