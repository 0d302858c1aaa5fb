// HA of the optics manager, each scenario a manager started on the reload path in a child process of its own (a
// start-up changes process-wide state), driven through the process-manager, checkpoint and optics-service
// stand-ins: notification codes, card shutdown, becoming standby (initial transfer into the records, standby
// vectors, rack-scope client) and switching over to active.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/chkpt/chkpt.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_coh_records.h"
#include "optics_ctrl_replay.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_queue.h"
#include "optics_role.h"
#include "optics_servers.h"
#include "optics_startup.h"
#include "opticsmgr_test.h"
#include "tests/opticsmgr/support/dispatch_client.h"
#include "tests/support/hostos_test.h"

namespace ha_test {
namespace {

// Has to agree with slot=4 in the card text and with the "slot" platform value that start() sets;
// the vectors' card address and the expected events are built from it.
constexpr uint32_t kSlot = 4;
// One coherent card whose platform layer keeps the hardware as it is (the reload path).
constexpr char kReloadCard[] =
    "card slot=4 coherent=1 pd_reload=1 admin_evm=0 pd_shmem_size=6000\n"
    "ctrl 0 start=0 ports=4 phys=1\n"
    "port 0 0-3 speed=100000000 mode=1\n"
    "phy 0 0 ports=0,1\n";

// ---- child-side helpers ----

using Checks = optest::ChildChecks;

bool traced(const char *buf, const std::string &text) { return optest::has_trace_line(buf, text); }
// For texts whose trace buffer is not part of what is tested: a hit in either one counts.
bool traced_any(const std::string &text) { return traced("optics", text) || traced("optics_err", text); }

// A local client of the manager's dispatcher: the insertion events it heard, in order. Its close is served before
// it goes, so the dispatcher keeps no connection record.
struct Listener {
  // The dispatcher has to be attached to the event manager before a client can register with it.
  explicit Listener(void *evm) : evm(evm) {
    optest::attach_dispatcher(evm);
    c = std::make_unique<optest::DispatchClient>(evm);
    c->register_as("listener");
  }
  ~Listener() {
    c.reset();
    hostos_evm_run_until_idle(evm);
  }
  // Takes the new events and returns the whole list so far. The sizes the scenarios check are
  // therefore totals since the listener was made, not counts per call.
  const std::vector<optest::ClientEvent> &oir() {
    for (uint32_t v : c->events())
      if (optest::decode_event(v).type == OPTICS_CLIENT_EV_OIR) heard.push_back(optest::decode_event(v));
    return heard;
  }
  void *evm;
  std::unique_ptr<optest::DispatchClient> c;
  std::vector<optest::ClientEvent> heard;
};

// Runs the driver's event manager until nothing is queued. Without it, a check could look before
// the notification or message just sent was handled.
void pump() { hostos_evm_run_until_idle(optics_get_driver_ctx()->evh); }

// Describes the card, then runs the driver's start-up inside this process. The 100 on a refused
// card is passed on by the scenarios, so a broken setup can be told from a failed check.
int start(const char *name) {
  hostos_platform_set("slot", "4");  // the card's slot comes from the node identity
  char err[160] = "";
  if (hostos_card_select_text(kReloadCard, strlen(kReloadCard), err, sizeof err) != 0) {
    fprintf(stderr, "card description refused: %s\n", err);
    return 100;
  }
  // The program name decides the mode: "optics_driver_0" gives a numbered instance, "opticsmgr"
  // one without a number. It is copied because argv needs writable characters.
  std::string prog = name;
  std::vector<char *> argv{prog.data(), nullptr};
  optics_driver_startup(1, argv.data());
  pump();
  return 0;
}

// Sends one process-manager notification and lets it be handled before returning, so callers can
// check the effect on the next line.
void notify(uint64_t code, uint32_t type, uint32_t role, uint8_t flags) {
  processmgr_notif_t n{};
  n.code = code;
  n.reg_type = type;
  n.new_role = role;
  n.flags = flags;
  hostos_procmgr_ctl_notify(&n);
  pump();
}
// A well-formed role change. Without the role-info flag, the manager traces the notification and
// takes no role, as one row of pm_notifications shows.
void role(uint32_t r) { notify(PROCESSMGR_NOTIF_EVENT, PROCESSMGR_REG_ROLE_CHANGE, r, PROCESSMGR_NOTIF_ROLE_INFO); }

// Counts successful server starts of a scope from the recorded activations. A second start adds to
// the first, which active_on_active relies on when it expects 2.
size_t servers_of_scope(uint32_t scope) {
  std::vector<hostos_optics_srv_activation> a(hostos_optics_srv_ctl_activations(nullptr, 0));
  // The first call with no buffer gives the size and this one fills it; the other list helpers
  // below work the same way.
  a.resize(hostos_optics_srv_ctl_activations(a.data(), a.size()));
  size_t n = 0;
  for (const auto &x : a) n += x.endpoint.scope == scope && x.rc == 0 ? 1 : 0;
  return n;
}

// Whether the configuration database holds an active registration of a path that ends so.
bool sysdb_registered(const char *path) {
  std::vector<hostos_sysdb_reg_info> regs(hostos_sysdb_ctl_registrations(nullptr, 0));
  regs.resize(hostos_sysdb_ctl_registrations(regs.data(), regs.size()));
  for (const hostos_sysdb_reg_info &r : regs) {
    const std::string p = r.path;
    // Compares the end of the path. The length test comes first because the subtraction would wrap
    // for a path shorter than the suffix.
    if (r.active && p.size() >= strlen(path) && p.compare(p.size() - strlen(path), std::string::npos, path) == 0)
      return true;
  }
  return false;
}

// The operational-data bindings that hold an active provider registration, in registration order.
std::vector<std::string> edm_bindings() {
  std::vector<hostos_sysdb_edm_info> regs(hostos_sysdb_ctl_edm_registrations(nullptr, 0));
  regs.resize(hostos_sysdb_ctl_edm_registrations(regs.data(), regs.size()));
  std::vector<std::string> out;
  for (const hostos_sysdb_edm_info &r : regs)
    if (r.active) out.push_back(r.binding_path);
  return out;
}
// Compares the whole binding path, unlike sysdb_registered, which compares endings.
bool edm_bound(const char *binding) {
  for (const std::string &b : edm_bindings())
    if (b == binding) return true;
  return false;
}

std::vector<hostos_procmgr_log_t> pm_log() {
  std::vector<hostos_procmgr_log_t> log(hostos_procmgr_ctl_log(nullptr, 0));
  log.resize(hostos_procmgr_ctl_log(log.data(), log.size()));
  return log;
}

// The card is at index 0 of the driver context although it sits in slot 4. Code that takes a card
// address has to be given the slot, not this index.
optics_card_ctx &card0() { return optics_get_driver_ctx()->card[0]; }
optics_ctx &port_of(uint32_t p) { return card0().controller[0].optics[p]; }

// ---- the peer active on checkpoint instance 0 ----

struct Peer {
  // Indexed by the checkpoint table number: 1 holds the restart records, 2 the HA records.
  chkpt_handle_t tbl[3] = {};
  // Sets up instance 0 as the active side. It leaves instance 1 selected, so that the manager
  // started afterwards in the same process works on its own instance.
  void start(Checks &check) {
    check(chkpt_ctl_select(0) == 0, "select instance 0");
    chkpt_appdesc_t app;
    chkpt_appdesc_init(&app);
    // The same name under which the scenarios start the manager.
    snprintf(app.app_name, sizeof app.app_name, "optics_driver_0");
    check(chkpt_init(0, &app) == 0 && chkpt_go_primary_active() == 0, "peer active");
    for (uint32_t t : {1u, 2u}) {
      chkpt_tbldesc_t desc;
      chkpt_tbldesc_init(&desc);
      desc.table = t;
      int existing = 0;
      check(chkpt_register(&desc, 0, &existing, &tbl[t]) == 0, "peer table");
    }
    chkpt_ctl_select(1);
  }
  // Saves a record on the active's side and returns its object id. The record is taken by value,
  // so the id is written into the copy and the caller's original stays as it was.
  template <class Rec>
  uint64_t save(uint32_t table, uint32_t key, Rec rec) {
    chkpt_ctl_select(0);
    uint64_t id = 0;
    // The object has to be created before the save, because the record carries its own id.
    chkpt_create(tbl[table], key, &id);
    // The id sits at byte 8 in table 2 records and at byte 14 in table 1 records. It is copied
    // bytewise, since 14 is not aligned for a 64-bit value.
    memcpy(reinterpret_cast<uint8_t *>(&rec) + (table == 2 ? 8 : 14), &id, 8);
    chkpt_save(tbl[table], id, &rec, sizeof rec);
    chkpt_ctl_select(1);
    return id;
  }
};

// Builds a port record whose name, handles, hardware bytes and platform speed depend on the port
// number, so data landing on the wrong port is noticed.
optics_chkpt_ha_port_rec active_port(uint32_t port, uint32_t state) {
  optics_chkpt_ha_port_rec r{};
  r.hdr.type = HA_TYPE_PORT;
  r.hdr.port = (uint8_t)port;
  r.state = state;
  r.speed = 100000000;
  r.bo_type = 5;
  r.optics_type = 33;
  snprintf(r.optics_type_str, sizeof r.optics_type_str, "QSFP28-SR4-%u", port);
  r.if_speed = 25000000;
  r.ifh_count = 3;
  // Port 1 gets 0x1010 to 0x1012, port 2 gets 0x1020 to 0x1022, so the handles of two ports cannot
  // overlap.
  for (uint32_t i = 0; i < 3; ++i) r.ifhandles[i] = 0x1000 + port * 16 + i;
  r.inuse_speed = 25000000;
  r.port_mode = 1;
  r.media_type = 2;
  // Stands for a pointer of the active's process. It is nonzero so that same_port can show the
  // standby does not take it over.
  r.media_type_sysdb_batch = 0xfeedface;
  memset(r.hw_info, 0x40 + (int)port, sizeof r.hw_info);
  // One more than r.speed on port 1, so the later speed query shows which of the two fields it was
  // answered from.
  r.pd_optics_speed = 100000000 + port;
  r.pd_default_speed = 40000000;
  r.op_type = 1;
  r.unknown_type = 0;
  return r;
}

// Every port field the PORT record carries, equal on the standby's port.
void same_port(Checks &check, const optics_chkpt_ha_port_rec &r, const optics_ctx &p, const std::string &what) {
  // Compares the fields in one condition, so a failure names the port but not the field. The batch
  // pointer is the exception to equality: it has to be null on the standby, where the active's
  // address means nothing.
  check(p.state == r.state && p.speed == r.speed && p.bo_type == r.bo_type && p.optics_type == r.optics_type &&
            p.optics_type_word == r.optics_type_word && strcmp(p.optics_type_str, r.optics_type_str) == 0 &&
            p.if_speed == r.if_speed && p.is_coherent_optics == r.is_coherent_optics && p.ifh_count == r.ifh_count &&
            memcmp(p.ifhandles, r.ifhandles, sizeof p.ifhandles) == 0 && p.inuse_speed == r.inuse_speed &&
            p.optics_type_ext == r.optics_type_ext && p.speed_override_valid == r.speed_override_valid &&
            p.speed_override == r.speed_override && p.port_mode == r.port_mode && p.media_type == r.media_type &&
            p.media_type_word == r.media_type_word && p.media_type_sysdb_batch == nullptr &&
            p.fw_download_state == r.fw_download_state && memcmp(p.hw_info, r.hw_info, sizeof r.hw_info) == 0 &&
            memcmp(p.hw_info2, r.hw_info2, sizeof r.hw_info2) == 0 && p.op_type == r.op_type &&
            p.breakout_in_progress == r.breakout_in_progress && p.unknown_type == r.unknown_type,
        what + ": port equals the active's record");
}

// A copy of every vector of the card's controller 0.
struct Vectors {
  optics_pd_fn ctrl[OPTICS_NUM_CTRL_OPS];
  optics_pd_fn port[OPTICS_MAX_PORTS][OPTICS_NUM_PORT_OPS];
  optics_pd_fn ext[OPTICS_MAX_PORTS][OPTICS_NUM_PORT_EXT_OPS];
  optics_pd_fn phy[OPTICS_NUM_PHY_OPS];
  static Vectors of(const Optics_Ctrl_ctx &c) {
    Vectors v{};
    memcpy(v.ctrl, c.pd_ctrl_ops, sizeof v.ctrl);
    // Runs over the maximum number of ports and not just the card's four, so a change to a port
    // the card does not have is caught too.
    for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
      memcpy(v.port[j], c.optics[j].pd_port_ops, sizeof v.port[j]);
      memcpy(v.ext[j], c.optics[j].pd_port_ext_ops, sizeof v.ext[j]);
    }
    memcpy(v.phy, c.phy[0].pd_phy_ops, sizeof v.phy);
    return v;
  }
  // A bytewise comparison is enough because the structure holds arrays of function pointers and
  // nothing else.
  bool operator==(const Vectors &o) const { return memcmp(this, &o, sizeof o) == 0; }
};

// ---- child entries ----

// Connection, registrations and ready; the notification codes, types and roles that change nothing; card shutdown.
LC_CHILD(pm_notifications) {
  Checks check;
  if (start("optics_driver_0") != 0) return 100;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const auto log = pm_log();
  std::vector<int> seq;
  // Packs event and registration type into one number, so the order of both is checked in one
  // comparison. The system manager's ready entry is left out of the sequence.
  for (const auto &e : log)
    if (e.event != HOSTOS_PROCMGR_LOG_SYSMGR_PROC_READY) seq.push_back(e.event * 100 + (int)e.reg_type);
  const std::vector<int> want{HOSTOS_PROCMGR_LOG_CONNECT * 100, HOSTOS_PROCMGR_LOG_REGISTER * 100 + 1,
                              HOSTOS_PROCMGR_LOG_REGISTER * 100 + 9, HOSTOS_PROCMGR_LOG_PROC_READY * 100};
  check(seq == want, "connect, role-change and shutdown registrations, then ready");
  for (const auto &e : log)
    if (e.event == HOSTOS_PROCMGR_LOG_REGISTER) check(e.proc_kind == 2 && e.param == 20, "registration record");
  check(traced("optics", "Successfully connected with processmgr for card notificaiton"), "connected trace");

  // The first four rows carry codes other than 0x237d3600. The others carry that code but fail on
  // an unknown role (3, then 0), missing role info, or registration type 5.
  struct Case {
    uint64_t code;
    uint32_t type, role;
    uint8_t flags;
    const char *trace;
  } cases[] = {
      {0x237d3400, 1, 2, 8, "Ignore PM notification: 0x237d3400"},
      {0x237d3401, 1, 2, 8, "PM notification failure: 0x237d3401"},
      {0x237d7600, 1, 2, 8, "PM notification failure: 0x237d7600"},
      {0x137d3600, 9, 0, 0, "PM notification failure: 0x137d3600"},
      {0x237d3600, 1, 3, 8, "HA role change notif role: Unknown role(0x3)"},
      {0x237d3600, 1, 0, 8, "HA role change notif role: Unknown role(0x0)"},
      {0x237d3600, 1, 2, 0, "received HA role notification withoutHA role info"},
      {0x237d3600, 5, 2, 8, "Invalid reg_type(0x5) for register cb"},
  };
  for (const Case &c : cases) {
    // The traces pile up over the loop, so the row's text has to differ from the others for the
    // check to prove anything.
    notify(c.code, c.type, c.role, c.flags);
    check(traced_any(c.trace), std::string("trace: ") + c.trace);
  }
  check(ctx->ha_role == 0 && ctx->ha_old_role == 0, "no role taken");
  check(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_INIT) == 0 && servers_of_scope(1) == 0 &&
            optics_get_driver_ctx()->restart_flag == 0 && hostos_optics_srv_ctl_handles() == 0,
        "nothing started");
  check(optics_driver_shutdown_count() == 0, "no shutdown");

  // Active, then the card goes down while a port operation runs: every controller uninitialised, marks cleared,
  // completion reported at once, the tables released when that operation has finished.
  role(PROCESSMGR_ROLE_ACTIVE);
  check(chkpt_ha_tbl != 0 && chkpt_restart_tbl != 0, "tables registered as active");
  Optics_Ctrl_ctx &c0 = card0().controller[0];
  // A last argument of 0 marks a port operation as begun; the call with 1 further down ends it.
  // Between the two, the shutdown has to keep the checkpoint tables.
  optics_update_port_op_bitmap(&c0, 1, 0);
  // A node client waits for a card-down answer.
  optics_srv_init(optics_get_driver_ctx()->evh, OPTICS_SRV_SCOPE_NODE);
  // The client carries this process's own user id.
  const peer_identity_t tool{PEER_LOCAL, (uint32_t)getuid(), 7, 0};
  hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &tool, 0);
  pump();
  optics_srv_client *waiting = optics_srv_node_clients();
  check(waiting != nullptr, "node client connected");
  // The next lines write through the pointer, so the scenario cannot go on without it.
  if (waiting == nullptr) return 100;
  // The marks are set by hand, as if a card-down request were waiting for its answer, so that
  // their clearing by the shutdown can be seen.
  waiting->card_down_pending = 1;
  waiting->card_down_req_id = 12;
  hostos_procmgr_ctl_card_shutdown();
  pump();
  check(optics_driver_shutdown_count() == 1, "controllers uninitialised");
  check(waiting->card_down_pending == 0 && waiting->card_down_req_id == 0, "card-command marks cleared");
  // Counted rather than searched for, so a completion reported twice fails as well.
  size_t done = 0;
  for (const auto &e : pm_log()) done += e.event == HOSTOS_PROCMGR_LOG_SHUTDOWN_COMPLETED ? 1 : 0;
  check(done == 1, "shutdown completed reported");
  check(traced("optics", "Sent shutdown completed notification to PM"), "shutdown trace");
  check(chkpt_ha_tbl != 0 && chkpt_restart_tbl != 0, "tables kept while the operation runs");
  // Ends the pending operation. The release follows from this call itself, with no further run of
  // the event manager.
  optics_update_port_op_bitmap(&c0, 1, 1);
  check(chkpt_ha_tbl == 0 && chkpt_restart_tbl == 0, "tables released after the last operation");
  return check.result();
}

// Without an instance number: the engines and registrations run at connect, role changes change nothing.
LC_CHILD(no_instance) {
  Checks check;
  // A name without a number. The engines and registrations that a numbered instance starts on a
  // role change have to be there right after start-up.
  if (start("opticsmgr") != 0) return 100;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  check(ctx->instance_valid == 0, "not a numbered instance");
  size_t role_regs = 0, shut_regs = 0;
  for (const auto &e : pm_log()) {
    role_regs += e.event == HOSTOS_PROCMGR_LOG_REGISTER && e.reg_type == 1 ? 1 : 0;
    shut_regs += e.event == HOSTOS_PROCMGR_LOG_REGISTER && e.reg_type == 9 ? 1 : 0;
  }
  // Type 1 is the role change, 9 the card shutdown.
  check(role_regs == 0 && shut_regs == 1, "card shutdown only");
  check(hostos_ptah_inits() == 1, "alarm engine started at connect");
  check(sysdb_registered("Breakout/breakout"), "configuration registered at connect");
  check(hostos_sysdb_ctl_bag_registered("optics_driver_ztp_auto_breakout_info_t", nullptr) == 1,
        "operational data registered at connect");
  check(edm_bound("/oper/optics_driver_phy/&&/") && edm_bound("/oper/optics_driver_phy/gl/") &&
            edm_bound("/oper/optics_internal_show/&&/"),
        "both providers serve at connect");
  check(!traced("optics_err", "Optics SysDB init failed"), "sysdb ok");
  const Vectors before = Vectors::of(card0().controller[0]);
  // Remembered instead of assuming 0, since the point is that the two notifications leave the role
  // as it was.
  const uint32_t role_before = ctx->ha_role;
  role(PROCESSMGR_ROLE_STANDBY);
  role(PROCESSMGR_ROLE_ACTIVE);
  check(traced("optics", "Non-centralized. No role change handling"), "role change ignored");
  // Called directly, because the role handler has already turned the notifications away and would
  // not reach the installer's own check.
  optics_install_standby_fvt(OPTICS_HA_ROLE_STANDBY);
  check(traced("optics", "Cannot modify FVTs on non-centralized. role 2"), "vectors refused");
  check(Vectors::of(card0().controller[0]) == before, "every vector unchanged");
  check(ctx->ha_role == role_before && servers_of_scope(1) == 0, "no role taken");
  // A second call has to do nothing: the count of engine starts stays at 1.
  optics_ptah_pm_init();
  check(hostos_ptah_inits() == 1, "engines once per process");
  return check.result();
}

// The peer active's records reach the standby's records; the standby vectors answer from them; a switchover
// brings the live vectors back and takes over.
LC_CHILD(standby_then_active) {
  Checks check;
  Peer peer;
  // The peer has to be active and its records saved before the manager becomes standby, so that
  // the initial transfer has something to bring over.
  peer.start(check);
  const optics_chkpt_ha_port_rec p1 = active_port(1, 2);
  const optics_chkpt_ha_port_rec p2 = active_port(2, 0);
  optics_chkpt_ha_port_rec p3 = active_port(3, 2);
  // Twelve interfaces are more than the nine a port can hold, so the standby has to skip the whole
  // record instead of copying part of it.
  p3.ifh_count = 12;
  auto ha = [](uint32_t type, uint32_t port) { return optics_chkpt_ha_key(type, 0, 0, port, 0); };
  peer.save(2, ha(HA_TYPE_PORT, 1), p1);
  peer.save(2, ha(HA_TYPE_PORT, 2), p2);
  peer.save(2, ha(HA_TYPE_PORT, 3), p3);
  optics_chkpt_ha_hw_sts_rec hws{};
  hws.hdr.type = HA_TYPE_PORT_HW_STS;
  hws.hdr.port = 1;
  // Each byte holds its own offset modulo 256, so status or readings taken from a wrong offset do
  // not compare equal.
  for (size_t i = 0; i < sizeof hws.hw_status; ++i) hws.hw_status[i] = (uint8_t)i;
  peer.save(2, ha(HA_TYPE_PORT_HW_STS, 1), hws);
  optics_chkpt_ha_dsp_cfg_rec dsp{};
  dsp.hdr.type = HA_TYPE_DSP_CFG;
  dsp.hdr.port = 1;
  memset(dsp.dsp_cfg, 0x12, sizeof dsp.dsp_cfg);
  memset(dsp.coh_block, 0x34, sizeof dsp.coh_block);
  // The id is kept so that the same record can be deleted later in the scenario.
  const uint64_t dsp_id = peer.save(2, ha(HA_TYPE_DSP_CFG, 1), dsp);
  optics_chkpt_ha_coh_cfg_rec coh{};
  coh.hdr.type = HA_TYPE_COH_CFG;
  coh.hdr.port = 1;
  memset(coh.coh_cfg, 0x56, sizeof coh.coh_cfg);
  peer.save(2, ha(HA_TYPE_COH_CFG, 1), coh);
  optics_chkpt_ha_pd_data_rec pd{};
  pd.hdr.type = HA_TYPE_PD_DATA;
  memset(pd.data, 0x78, sizeof pd.data);
  peer.save(2, optics_chkpt_pd_key(0), pd);
  // The record is reused as chunk 5. At 4,052 bytes a chunk it starts at 5 x 4052 = 20260, the
  // copy_start of the expected trace.
  pd.hdr.idx = 5;
  peer.save(2, optics_chkpt_pd_key(5), pd);  // starts beyond the standby's 6,000 bytes
  optics_chkpt_restart_alarm_rec al{};
  al.hdr.type = RESTART_TYPE_PFM_ALARM;
  al.declared = 1;
  al.timestamp = 0xabcdef;
  // The key's last two numbers, port 1 and alarm 12, are the indexes at which the flag is looked
  // up in the restart slice.
  peer.save(1, optics_chkpt_restart_key(0, 0, 0, 1, 12), al);
  optics_chkpt_restart_shmem_rec sh{};
  sh.hdr.type = RESTART_TYPE_SHMEM_DATA;
  memset(sh.shmem_data, 0x9a, sizeof sh.shmem_data);
  sh.old_speed = 5;
  sh.new_speed = 6;
  sh.power_budget_granted = 1;
  peer.save(1, optics_chkpt_restart_key(2, 0, 0, 1, 0), sh);
  optics_chkpt_restart_card_rec cd{};
  cd.hdr.type = RESTART_TYPE_CARD_DATA;
  cd.default_phy_mode = 3;
  cd.fips_post_config_applied = 1;
  peer.save(1, optics_chkpt_restart_key(3, 0, 0, 0, 0), cd);

  if (start("optics_driver_0") != 0) return 100;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Made before the role change, so the insertion that the transfer announces is not missed.
  Listener listener(ctx->evh);
  Optics_Ctrl_ctx &c0 = card0().controller[0];
  // The vectors as start-up left them, the reference for the saved copies and for the state after
  // the switchover.
  const Vectors live = Vectors::of(c0);
  // Read before the transfer replaces it with the peer's 3; the SecY record is built from the
  // standby's own value.
  const uint32_t local_phy_mode = card0().restart_slice->card_restart.default_phy_mode;
  // The standby's record has no coherent block yet, so the block found after the transfer was
  // attached by the transfer.
  check(port_of(1).dsp_cfg != nullptr && port_of(1).dsp_cfg->coh_block == nullptr, "standby's own DSP record");

  role(PROCESSMGR_ROLE_STANDBY);
  check(ctx->ha_role == OPTICS_HA_ROLE_STANDBY && card0().driver_state == OPTICS_DRIVER_STATE_INIT_SUCCESS,
        "standby, card initialised");
  optics_secy_init_rec secy{};
  hostos_card_last_secy_rec(&secy);
  check(secy.instance_valid == 1 && secy.instance == kSlot && secy.num_controllers == 1 &&
            secy.num_ports[0] == 0 && secy.zero == local_phy_mode,
        "SecY record: 1, slot, controllers, default PHY mode");
  check(optics_standby_fvt_installed() == 1, "standby vectors installed");
  // Compared as a whole list, so a PHY binding that was also served would fail the check.
  check(edm_bindings() == std::vector<std::string>{"/oper/optics_internal_show/&&/"},
        "a standby serves the internal counters only");
  check(hostos_sysdb_ctl_bag_registered("optics_driver_ztp_auto_breakout_info_t", nullptr) == 0,
        "no PHY record on a standby");
  // The transfer takes place here: the checks above see the standby before it, those below see the
  // peer's data applied.
  chkpt_ctl_deliver(-1);

  // The initial transfer.
  same_port(check, p1, port_of(1), "port 1");
  same_port(check, p2, port_of(2), "port 2");
  check(port_of(3).ifh_count == 0 && port_of(3).speed == 0 && port_of(3).chkpt_port_objid == 0,
        "port 3 (12 interfaces) skipped");
  const optics_dsp_cfg *d = port_of(1).dsp_cfg;
  // Compared up to coh_block only. From there on the layouts differ: the structure has a pointer
  // where the record has a separate array.
  check(d != nullptr && memcmp(d, dsp.dsp_cfg, offsetof(optics_dsp_cfg, coh_block)) == 0 && d->coh_block != nullptr &&
            memcmp(d->coh_block, dsp.coh_block, sizeof dsp.coh_block) == 0,
        "DSP record and its coherent block");
  check(port_of(1).coh_cfg != nullptr && memcmp(port_of(1).coh_cfg, coh.coh_cfg, sizeof coh.coh_cfg) == 0,
        "coherent configuration");
  const uint8_t *shm = static_cast<const uint8_t *>(ctx->pd_shmem);
  // The byte just past the chunk still lies inside the 6,000-byte buffer and has to be untouched.
  check(ctx->pd_shmem_size == 6000 && shm[0] == 0x78 && shm[PD_DATA_SZ - 1] == 0x78 && shm[PD_DATA_SZ] == 0,
        "PD chunk 0 copied, nothing beyond the buffer");
  // The record count serves as the object id because chunk 5 was saved last into table 2, as the
  // eighth record. Another save into that table above would have to come before it.
  check(traced("optics_err", "Objid " + std::to_string(chkpt_ctl_records(0, 2)) +
                                 ", HA PA DATA Idx 5, copy_start 20260, pd_shmem_size 6000. replicated data is out of "
                                 "bound"),
        "PD chunk beyond the buffer traced");
  const optics_restart_card_slice *sl = card0().restart_slice;
  check(sl->port_alarm_flags[0][1][12].declared == 1 && sl->port_alarm_flags[0][1][12].timestamp == 0xabcdef,
        "alarm flag");
  check(memcmp(sl->port_restart[0][1].shmem_data, sh.shmem_data, sizeof sh.shmem_data) == 0 &&
            sl->port_restart[0][1].old_speed == 5 && sl->port_restart[0][1].new_speed == 6 &&
            sl->port_restart[0][1].power_budget_granted == 1,
        "port restart record");
  check(sl->card_restart.default_phy_mode == 3 && sl->card_restart.fips_post_config_applied == 1, "card data");
  auto inserted = listener.oir();
  // Port 1 arrived with state 2 and is announced. Port 2 arrived with state 0, which the standby's
  // port already had.
  check(inserted.size() == 1 && inserted[0].port == 1 && inserted[0].first == 1,
        "port 1 announced as an insertion, port 2 (unchanged) not");

  // The same PORT record again notifies nobody; a deleted DSP record goes with its block.
  peer.save(2, ha(HA_TYPE_PORT, 1), p1);
  // The deletion has to happen on the active's side; instance 1 is selected again before the
  // delivery, as the manager works there.
  chkpt_ctl_select(0);
  chkpt_delete(peer.tbl[2], dsp_id);
  chkpt_ctl_select(1);
  chkpt_ctl_deliver(-1);
  check(listener.oir().size() == 1, "an identical record notifies nobody");
  check(port_of(1).dsp_cfg == nullptr, "deleted DSP record freed");

  // The standby vectors answer from the records of the card found by its slot.
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(0, kSlot);
  // The last two start at 7 so that the zeros expected from the call are known to have been
  // written.
  uint32_t type = 0, ext = 7, unknown = 7;
  char name[64] = "";
  check(optics_pd_port_op_get_optics_type(port_of(1).pd_port_ops)(key, 1, &type, name, sizeof name, &ext, &unknown) ==
                0 &&
            type == 33 && std::string(name) == "QSFP28-SR4-1" && ext == 0 && unknown == 0,
        "slot 4: type and name of the port record");
  uint32_t speed = 0;
  // 100000001 is the platform speed of the port 1 record; the port's plain speed is 100000000.
  check(optics_pd_port_op_get_optics_speed(port_of(1).pd_port_ops)(key, 1, &speed) == 0 && speed == 100000001,
        "slot 13: the optics speed at offset 729 of the port's record");
  // A value no record holds, so an output written despite the error would be noticed.
  speed = 77;
  check(optics_pd_port_op_get_default_speed(port_of(0).pd_port_ops)(key, 0, &speed) == CERR_POSIX_EINVAL && speed == 77,
        "slot 12 of a record never written: 22, output as it was");
  uint8_t st[OPTICS_CHKPT_HW_STS_SZ] = {};
  check(optics_pd_port_op_get_hw_status(port_of(0).pd_port_ops)(key, 0, st, 0) == CERR_POSIX_EINVAL,
        "slot 6 without a module: 22");
  check(optics_pd_port_op_get_hw_status(port_of(1).pd_port_ops)(key, 1, st, 0) == 0 &&
            memcmp(st, hws.hw_status, sizeof st) == 0,
        "slot 6: the checkpointed status");
  float readings[OPTICS_PD_HW_READINGS] = {};
  // Compared as bytes and not as floats: the counting pattern is not meant to form sensible
  // numbers. The readings start at byte 140 of the status.
  check(optics_pd_port_op_read_hw_status(port_of(1).pd_port_ops)(key, 1, readings) == 0 &&
            memcmp(readings, hws.hw_status + 140, sizeof readings) == 0,
        "slot 7: the twenty readings");
  check(optics_pd_port_op_get_phy_rmon_stats(port_of(1).pd_port_ops)(key, 1, 0, 0, nullptr) == CERR_POSIX_EOPNOTSUPP,
        "slot 31: not supported");
  check(optics_pd_port_op_get_optics_speed(port_of(1).pd_port_ops)(OPTICS_PD_KEY(0, 0), 1, &speed) == CERR_POSIX_EINVAL,
        "an address naming another slot finds no card");
  // These entries are not replaced by the standby vectors and still have to point to the live
  // functions.
  for (int keep : {28, 30, 45})
    check(port_of(1).pd_port_ops[keep] == live.port[1][keep], "slot " + std::to_string(keep) + " stays live");
  uint32_t led = 0;
  check(reinterpret_cast<optics_pd_led_state_get_fn>(c0.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET])(key, 0, &led) ==
                0 &&
            led == 7,
        "controller slot 4: 7");

  // A second standby notification keeps the saved live operations.
  role(PROCESSMGR_ROLE_STANDBY);
  check(memcmp(port_of(1).pd_port_ops_saved, live.port[1], sizeof live.port[1]) == 0 &&
            memcmp(c0.pd_ctrl_ops_saved, live.ctrl, sizeof live.ctrl) == 0,
        "saved vectors survive a repeated standby");

  // Switchover.
  const chkpt_handle_t ha_tbl = chkpt_ha_tbl, rs_tbl = chkpt_restart_tbl;
  const uint64_t registers = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER);
  role(PROCESSMGR_ROLE_ACTIVE);
  check(ctx->ha_role == OPTICS_HA_ROLE_ACTIVE && ctx->ha_old_role == OPTICS_HA_ROLE_STANDBY, "active after standby");
  check(ctx->restart_flag == 1 && ctx->ctrl_init_pending == 1 && ctx->post_fo_pending == 1, "switchover flags");
  check(hostos_card_log_count(HOSTOS_CARD_CARD_OP, 25, -1, -1) == 1, "card switchover operation once");
  hostos_card_call call{};
  // Stops with the switchover entry in call. Without a match, call would hold some other entry,
  // which is why the check below tests the operation number again.
  for (size_t i = 0; i < hostos_card_log_size(); ++i)
    if (hostos_card_log_get(i, &call) == 0 && call.kind == HOSTOS_CARD_CARD_OP && call.op == 25) break;
  check(call.op == 25 && call.arg == 0, "switchover with the instance");
  check(hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE) == 1, "alarm service goes active once");
  // The comparison spans the controller, port, extension and PHY vectors, so one entry left on its
  // standby function fails it.
  check(Vectors::of(c0) == live && optics_standby_fvt_installed() == 0, "every vector as it was");
  check(rack_srv_handle == nullptr && hostos_optics_srv_ctl_handles() == 0, "rack client closed");
  check(servers_of_scope(1) == 1, "rack-scope server started");
  check(chkpt_ha_tbl == ha_tbl && chkpt_restart_tbl == rs_tbl &&
            hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER) == registers,
        "the handles received as standby stay, nothing registered");
  // The engine was started when the manager became standby, and taking over must not start it
  // again.
  check(hostos_ptah_inits() == 1, "engines started once");
  check(edm_bound("/oper/optics_driver_phy/&&/") && edm_bound("/oper/optics_driver_phy/gl/") &&
            hostos_sysdb_ctl_bag_registered("optics_driver_ztp_auto_breakout_info_t", nullptr) == 1,
        "the new active serves PHY data");
  return check.result();
}

// Active on an active: no switchover, the checkpoint init reports itself done, the server starts again; with the
// port-mode sync pending no configuration registration runs.
LC_CHILD(active_on_active) {
  Checks check;
  if (start("optics_driver_0") != 0) return 100;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  role(PROCESSMGR_ROLE_ACTIVE);
  // Each start of the PHY provider registers its show-data record once.
  const uint64_t edm = hostos_sysdb_ctl_bag_registrations();
  check(edm == 1 && servers_of_scope(1) == 1, "first active: registrations and server");
  // Set by hand between the two notifications, so the first one registers normally and the second
  // finds the sync pending.
  ctx->port_mode_sync_wait = 1;
  role(PROCESSMGR_ROLE_ACTIVE);
  check(traced("optics", "chkpt_init() - already init"), "checkpoint init reached");
  // Two recorded starts in total, one for each of the two notifications.
  check(servers_of_scope(1) == 2, "server started again");
  check(hostos_sysdb_ctl_bag_registrations() == edm, "no registration while the sync waits");
  check(ctx->restart_flag == 0 && ctx->post_fo_pending == 0 && hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE) == 0 &&
            hostos_card_log_count(HOSTOS_CARD_CARD_OP, 25, -1, -1) == 0,
        "no switchover steps");
  return check.result();
}

// A failed initial transfer ends the standby with status 1 after the data-sync message.
LC_CHILD(failed_transfer) {
  Checks check;
  Peer peer;
  peer.start(check);
  // One record is enough to give the standby something to transfer.
  peer.save(2, optics_chkpt_ha_key(HA_TYPE_PORT, 0, 0, 1, 0), active_port(1, 2));
  if (start("optics_driver_0") != 0) return 100;
  role(PROCESSMGR_ROLE_STANDBY);
  // Armed after the role change and before the delivery, so becoming standby succeeds and the
  // failure falls into the initial transfer.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_ITERATE_START, HOSTOS_CTL_ANY, 0x2468, 0, 1);
  chkpt_ctl_deliver(-1);
  // Differs from the expected status 1 and from the setup's 100, so the parent can tell that the
  // process outlived the failure.
  return 50;  // not reached
}

// ---- rack-scope sync ----

std::vector<uint8_t> endpoint(uint32_t node) {
  // The first call with no buffer asks for the encoded size, the second writes the bytes. The
  // message builders below do the same.
  std::vector<uint8_t> b(hostos_optics_srv_ctl_encode_endpoint(node, 0x0a000001, 4000, nullptr, 0));
  hostos_optics_srv_ctl_encode_endpoint(node, 0x0a000001, 4000, b.data(), b.size());
  return b;
}

// Sets all six fields, so a refused message is refused for its values and not for a missing field.
std::vector<uint8_t> op_type_msg(uint32_t port, uint32_t ctrl, uint32_t op, uint32_t bo, uint32_t ifh, bool bip) {
  vexl_op_type m{};
  vexl_op_type_set_optics_num(&m, port);
  vexl_op_type_set_controller_num(&m, ctrl);
  vexl_op_type_set_op_type(&m, op);
  vexl_op_type_set_breakout_type(&m, bo);
  vexl_op_type_set_ifh_count(&m, ifh);
  vexl_op_type_set_breakout_in_progress(&m, bip ? 1 : 0);
  std::vector<uint8_t> b(vexl_op_type_encode_ext(&m, nullptr, 0, nullptr, nullptr, 0));
  vexl_op_type_encode_ext(&m, b.data(), b.size(), nullptr, nullptr, 0);
  return b;
}

std::vector<uint8_t> oir_msg(uint32_t port, uint32_t ctrl, uint32_t state, uint32_t type, uint32_t notify) {
  vexl_optics_oir_event m{};
  vexl_optics_oir_event_set_optics_num(&m, port);
  vexl_optics_oir_event_set_controller_num(&m, ctrl);
  vexl_optics_oir_event_set_state(&m, state);
  vexl_optics_oir_event_set_speed_chg(&m, 1);
  vexl_port_properties_set_optics_type(&m.properties, type);
  vexl_port_properties_set_fec_type(&m.properties, 3);
  vexl_port_properties_set_power_budget_granted(&m.properties, 1);
  // The setters above see just the nested properties and cannot mark them present in the event
  // itself, so the bit is set by hand.
  vexl_set(m.vexl_present, vexl_optics_oir_event__bit_properties);
  vexl_optics_oir_event_set_notify(&m, notify);
  std::vector<uint8_t> b(vexl_optics_oir_event_encode_ext(&m, nullptr, 0, nullptr, nullptr, 0));
  vexl_optics_oir_event_encode_ext(&m, b.data(), b.size(), nullptr, nullptr, 0);
  return b;
}

// The newest acknowledgement, or a zeroed one if none was sent. Call it after pump(), or it may
// still show the answer to an earlier message.
hostos_optics_srv_ack last_ack() {
  std::vector<hostos_optics_srv_ack> a(hostos_optics_srv_ctl_acks(nullptr, 0));
  a.resize(hostos_optics_srv_ctl_acks(a.data(), a.size()));
  return a.empty() ? hostos_optics_srv_ack{} : a.back();
}

// Plays the active peer towards a standby: first which directory entry the client connects to,
// then op-type and insertion messages that are applied, refused or ignored, with the
// acknowledgement and the port record checked after them.
LC_CHILD(rack_sync) {
  Checks check;
  // Set before the partner is looked up, since the directory below is built from the node id this
  // yields.
  hostos_platform_set("partner_slot", "9");
  uint32_t partner = 0;
  if (platform_get_my_partner_node(&partner) != 0) return 100;
  const uint32_t foreign = partner + 0x100;
  const std::vector<uint8_t> ep_foreign = endpoint(foreign), ep_partner = endpoint(partner), ep_bad = {0xff, 0xff};
  optics_srv_ds_attr name_attr{};
  name_attr.type = OPTICS_SRV_DS_ATTR_NAME;
  name_attr.value = "optics_driver_0";
  name_attr.flags = OPTICS_SRV_DS_ATTR_VALUE_PRESENT;
  // The order is part of the test: the partner comes after a foreign node and an undecodable
  // entry, so a client that took the first entry or gave up at the bad one would fail.
  optics_srv_ds_entry list[4] = {};
  list[0] = {ep_foreign.data(), (uint32_t)ep_foreign.size(), 1, &name_attr, 1, {}};
  list[1] = {ep_bad.data(), (uint32_t)ep_bad.size(), 1, &name_attr, 1, {}};
  list[2] = {ep_partner.data(), (uint32_t)ep_partner.size(), 1, &name_attr, 1, {}};
  list[3] = {ep_partner.data(), (uint32_t)ep_partner.size(), 1, &name_attr, 1, {}};  // the same again: no reconnect
  // The directory has to be in place before the role change, which makes the client connect.
  if (hostos_optics_srv_ctl_set_directory(list, 4, nullptr) != 0) return 100;

  if (start("optics_driver_0") != 0) return 100;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  Listener listener(ctx->evh);
  role(PROCESSMGR_ROLE_STANDBY);
  hostos_optics_srv_conn conns[4];
  const size_t n = hostos_optics_srv_ctl_connections(conns, 4);
  check(n == 1 && conns[0].node_id == partner, "one connection, to the partner node");
  check(rack_srv_handle != nullptr, "client kept");
  check(traced("optics_err", "slot 0. error in extracting endpoint at index: 1"), "undecodable entry skipped");
  check(traced("optics", "Connect to slot 0 drvr. SUCCESS") && traced("optics", "RACK Scope Optics Service Connected"),
        "connect traces");
  const uint32_t conn = conns[0].id;

  // An accepted op-type update, then refused ones that change nothing.
  hostos_optics_srv_ctl_op_type(conn, op_type_msg(2, 0, 2, 5, 3, true).data(), op_type_msg(2, 0, 2, 5, 3, true).size());
  pump();
  optics_ctx &p2 = port_of(2);
  check(p2.op_type == 2 && p2.bo_type == 5 && p2.ifh_count == 3 && p2.breakout_in_progress == 1 &&
            ctx->ea_shmem[2] == 1,
        "op-type update applied");
  hostos_optics_srv_ack a = last_ack();
  check(a.op == HOSTOS_OPTICS_SRV_OP_OP_TYPE_RESP && a.rc == 0 && a.rc_present && a.count == 1 && a.conn == conn,
        "acknowledged 0");
  // One value out of range per row. The port and controller limits are exclusive (104 and 16
  // fail), while nine interfaces would be the largest count accepted.
  struct Refused {
    uint32_t port, ctrl, ifh;
    const char *trace;
  } refused[] = {{104, 0, 1, "Card Idx 0. Port 104 >= Max 104"},
                 {200, 0, 1, "Card Idx 0. Port 200 >= Max 104"},
                 {2, 16, 1, "Card Idx 0. Inst 16 >= Max 16"},
                 {2, 0, 12, "Card Idx 0. ifh count 12 > Max 9"}};
  for (const Refused &r : refused) {
    // Operation 7 and breakout 9 differ from the 2 and 5 already applied, so an update carried out
    // in part before the refusal would show.
    const auto msg = op_type_msg(r.port, r.ctrl, 7, 9, r.ifh, false);
    hostos_optics_srv_ctl_op_type(conn, msg.data(), msg.size());
    pump();
    a = last_ack();
    check(a.rc == 22 && p2.op_type == 2 && p2.bo_type == 5 && p2.ifh_count == 3 && p2.breakout_in_progress == 1 &&
              ctx->ea_shmem[2] == 1,
          std::string("refused with 22, nothing changed: ") + r.trace);
    check(traced("optics_err", r.trace), std::string("trace: ") + r.trace);
  }
  // The same update over a connection the client did not choose.
  const uint32_t other = hostos_optics_srv_ctl_add_connection(foreign);
  // Its values are all in range, so the refusal can only come from the connection it arrives on.
  const auto foreign_msg = op_type_msg(2, 0, 8, 1, 1, false);
  hostos_optics_srv_ctl_op_type(other, foreign_msg.data(), foreign_msg.size());
  pump();
  check(last_ack().rc == 22 && last_ack().conn == other && p2.op_type == 2, "another connection's update ignored");

  // Module removal: the state only, and the clients are told.
  p2.state = 2;
  p2.optics_type = 44;
  p2.fec_type = 1;
  auto oir = oir_msg(2, 0, 1, 55, 1);
  hostos_optics_srv_ctl_oir_event(conn, oir.data(), oir.size());
  pump();
  check(p2.state == 1 && p2.optics_type == 44 && p2.fec_type == 1, "removal sets the state only");
  auto told = listener.oir();
  // For a removal the event's first value is 0, where the insertion seen in standby_then_active
  // has 1.
  check(told.size() == 1 && told[0].slot == kSlot && told[0].port == 2 && told[0].second == 1 && told[0].first == 0,
        "clients told of a removal");
  check(last_ack().op == HOSTOS_OPTICS_SRV_OP_OIR_EVENT_RESP && last_ack().rc == 0, "OIR acknowledged 0");
  // Insertion with the module's fields, on a card that is not present: applied after the trace.
  card0().present = 0;
  oir = oir_msg(3, 0, 2, 55, 0);
  hostos_optics_srv_ctl_oir_event(conn, oir.data(), oir.size());
  pump();
  card0().present = 1;
  check(traced("optics_err", "Card Idx 0. Card not present"), "card not present traced");
  check(port_of(3).state == 2 && port_of(3).optics_type == 55 && port_of(3).fec_type == 3 &&
            port_of(3).restart_rec->power_budget_granted == 1,
        "insertion applied with the module fields");
  // Still the one event from the removal, as the list keeps growing over the scenario.
  check(listener.oir().size() == 1, "notify 0 tells nobody");
  const auto bad_oir = oir_msg(104, 0, 2, 55, 1);
  hostos_optics_srv_ctl_oir_event(conn, bad_oir.data(), bad_oir.size());
  pump();
  check(last_ack().rc == 22 && traced("optics_err", "Card Idx 0. Port 104c >= Max 104"), "OIR port 104 refused");
  return check.result();
}

// No partner node: no endpoint is connected.
LC_CHILD(rack_no_partner) {
  // Unlike rack_sync, this scenario sets no partner slot, so the partner lookup fails with 2.
  Checks check;
  // A valid endpoint with the expected name, which leaves the missing partner as the reason for
  // not connecting.
  const std::vector<uint8_t> ep = endpoint(0x123);
  optics_srv_ds_attr name_attr{OPTICS_SRV_DS_ATTR_NAME, 0, "optics_driver_0", OPTICS_SRV_DS_ATTR_VALUE_PRESENT, {}};
  optics_srv_ds_entry list[1] = {{ep.data(), (uint32_t)ep.size(), 1, &name_attr, 1, {}}};
  hostos_optics_srv_ctl_set_directory(list, 1, nullptr);
  if (start("optics_driver_0") != 0) return 100;
  role(PROCESSMGR_ROLE_STANDBY);
  check(hostos_optics_srv_ctl_connections(nullptr, 0) == 0, "nothing connected");
  check(traced("optics_err", "slot 0. no partner node (rc 2): not connecting to any endpoint"), "traced");
  return check.result();
}

// The tests run one scenario each in a child process and compare its exit status, so what a
// scenario changes in the process does not reach the next test.
class HaTest : public lctest::HostosTest {};

TEST_F(HaTest, ProcessManagerNotificationsAndCardShutdown) { EXPECT_EQ(0, lctest::run_child("pm_notifications")); }

TEST_F(HaTest, WithoutAnInstanceNumberRoleChangesChangeNothing) { EXPECT_EQ(0, lctest::run_child("no_instance")); }

TEST_F(HaTest, StandbyTakesTheActivesRecordsAndASwitchoverTakesOver) {
  EXPECT_EQ(0, lctest::run_child("standby_then_active"));
}

TEST_F(HaTest, ActiveOnAnActiveSkipsTheSwitchover) { EXPECT_EQ(0, lctest::run_child("active_on_active")); }

TEST_F(HaTest, AFailedInitialTransferRaisesDataSyncAndEndsWithStatusOne) {
  // Here 1 is the wanted status: the manager ends the process itself during the transfer, before
  // the scenario can return its 50.
  EXPECT_EQ(1, lctest::run_child("failed_transfer"));
  // Read by the parent after the child has ended, from the log under the test's own root
  // directory.
  std::ifstream log(root() + "/var/log/messages");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("STANDBY_DATA_SYNC"), std::string::npos) << text.str();
}

TEST_F(HaTest, RackScopeUpdatesComeOnlyFromTheActivePeer) { EXPECT_EQ(0, lctest::run_child("rack_sync")); }

TEST_F(HaTest, WithoutAPartnerNodeNoEndpointIsConnected) { EXPECT_EQ(0, lctest::run_child("rack_no_partner")); }

}  // namespace

}  // namespace ha_test
