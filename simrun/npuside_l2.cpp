// The card's bridge domains. The NPU side plays the L2 forwarding core here, as the L2 suites' core driver does: it
// loads the four L2 libraries (engine first, immediate binding, global scope), runs the three service inits on the
// core's own thread, builds each bridge, attachment circuit, bridge port and spanning-tree main port in the core's
// object graph and calls the bridging service's slots on them in the core's order: bridge CREATE, then per port AC
// CREATE, bridge-port CREATE and BIND, AC BIND; at the stop the reverse. The hardware-abstraction layer below the
// libraries is the stand-in recorder; the NPU object store receives what the libraries program themselves (an
// AC's L2 interface: its VSI).
#include "npuside_l2.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "npuside.h"

namespace npuside::l2 {
namespace {

namespace core = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;

constexpr unsigned kAcSlot = 4, kBridgeSlot = 6, kPortSlot = 7;
constexpr uint32_t kSegSub = 1, kSegMain = 2;  // AC segment types: the sub-interface, the main interface
constexpr uint32_t kKindAc = 1;                // bridge-port kind
constexpr uint32_t kShg = 1;                   // the split-horizon group of an AC port
constexpr uint32_t kFirstXid = 0x1001;         // the core's cross-connect ids of the card's ACs, in card order
constexpr uint16_t kImTypePort = 1;

// One attachment circuit and its bridge port, with the records the core keeps alive for their fields.
struct Port {
  Intf intf;
  uint32_t xid = 0;
  void *ac = nullptr, *bport = nullptr;
  uint32_t intf_info[2] = {0, 0};  // word 0 bit 0 clear: the AC is on this card
  l2fib_ac_bkup_info bkup{};
  l2fib_bport_lif_rec lifs{};
  feature_block feature{};
  bool ac_called = false, bp_called = false, ac_bound = false, bp_bound = false;
};

struct Bridge {
  hostos_card_bridge line{};
  void *obj = nullptr;
  flood_group_rec fg{};
  flood_group_data fgd{};
  bvi_info bvi{};
  feature_block feature{};
  std::vector<std::unique_ptr<Port>> ports;  // the core's fields point into them
  bool called = false;
};

struct State {
  bool wanted = false, loaded = false;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::map<uint32_t, void *> mports;  // spanning-tree main port by main interface
};

State &st() {
  static State s;
  return s;
}

std::string code_text(uint32_t rc) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", rc);
  return std::string("code ") + (rc < 4096 ? std::to_string(rc) : hex) + " (" + cerr_strerror(rc) + ")";
}

std::string bridge_name(const Bridge &b) {
  return "bridge '" + std::string(b.line.name) + "' bd " + std::to_string(b.line.bd_id);
}

template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? p : nullptr;
}

uint32_t slot(unsigned s, uint32_t type, uint32_t action, void *obj) {
  return core::driver_call(L2FIB_SVC_VPLS, s, type, action, obj);
}

void set32(void *obj, std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
  for (const auto &[field, value] : fields) core::builder::set32(obj, field, value);
}

// The layer's own effect on an AC it creates: the interface type, as the interface manager's row tells it (a
// sub-interface, else a port); an interface it does not know keeps none, which the bridging service refuses.
void layer_types_acs() {
  hal::effect("dnx_l2fib_hal_vpls_ac_create", [](const std::vector<uint64_t> &a) {
    auto *ac = a.empty() ? nullptr : reinterpret_cast<dnx_l2fib_ac_ctx_type *>(static_cast<uintptr_t>(a[0]));
    hostos_im_intf row{};
    if (ac != nullptr && hostos_im_get(ac->ac_ifh, &row) == 0)
      ac->if_type = row.parent != 0 ? uint16_t{HOSTOS_IM_TYPE_SUBINTF} : kImTypePort;
  });
}

// The bridge as the core holds it: its PI fields, flood group (VSI and first flood-group id: the bridge id),
// no BVI, no snooping tables, an empty feature block (no ageing change, no storm control).
void build_bridge(Bridge &b) {
  const uint32_t bd = b.line.bd_id;
  b.obj = core::builder::object(OBJ_BRIDGE, bd);
  set32(b.obj, {{1, 1}, {94, bd}, {95, 0}, {96, 0}, {97, 1}, {98, 0}, {99, 0}, {100, 0}, {103, 0}, {143, 0}, {107, 0}});
  b.fg = {0, 0, bd, {bd, 0, 0, 0, 0}};
  b.fgd = {&b.fg, sizeof b.fg};
  core::builder::set_block(b.obj, 140, &b.feature, sizeof b.feature);
  core::builder::set_pointer(b.obj, 104, &b.fgd);
  core::builder::set_pointer(b.obj, kBridgeBviField, &b.bvi);
  for (uint32_t f : {167u, 168u, 169u}) core::builder::set_pointer(b.obj, f, nullptr);
}

// An AC under its bridge port, under the bridge and the main port's spanning-tree object (one per main port).
void build_port(State &s, Bridge &b, Port &p) {
  const Intf &i = p.intf;
  p.ac = core::builder::object(OBJ_AC, p.xid);
  set32(p.ac, {{1, 1}, {2, i.main}, {3, i.ifh}, {4, p.xid}, {5, i.id != 0 ? kSegSub : kSegMain}, {8, 0}, {9, 0},
               {171, 0}, {14, 0}, {15, 0}, {17, 1}, {18, 0}});
  core::builder::set_pointer(p.ac, 170, p.intf_info);
  core::builder::set_pointer(p.ac, 223, &p.bkup);
  p.bport = core::builder::object(OBJ_BRIDGE_PORT, p.xid);
  core::builder::parent(p.bport, b.obj);
  core::builder::seg1(p.bport, p.ac);
  core::builder::subifh(p.bport, i.ifh);
  set32(p.bport, {{1, 1}, {111, p.xid}, {123, 0}, {124, i.ifh}, {144, 0}, {112, b.line.bd_id}, {113, kShg},
                  {121, kKindAc}, {127, 0}, {115, 0}, {173, 0}, {116, 0}, {114, 0}, {117, 0}, {118, 0}, {119, 0}});
  core::builder::set_pointer(p.bport, 221, &p.lifs);
  core::builder::set_block(p.bport, 140, &p.feature, sizeof p.feature);
  void *&mport = s.mports[i.main];
  if (mport == nullptr) mport = core::builder::object(OBJ_MSTI_MAIN_PORT, i.main);
  core::builder::parent(p.bport, mport);
  core::builder::parent(p.ac, p.bport);
  core::builder::parent(p.ac, b.obj);
}

// The port's L2 interface and the VSI it holds in the store.
std::string l2intf_vsi(uint32_t ifh) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  uint32_t vsi = 0;
  const bool got = o != nullptr && dpa_l2intf_set_key(o, ifh) == 0 && dpa_l2intf_get(o) == 0 &&
                   dpa_l2intf_get_vsi(o, &vsi) == 0;
  dpa_l2intf_dtor(o);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", ifh);
  return std::string("l2intf ") + hex + (got ? " vsi " + std::to_string(vsi) : " not in the store");
}

// Creates and binds one port; the first refusal ends its steps and is said.
bool bind_port(Port &p) {
  const struct {
    unsigned slot;
    uint32_t type, action;
    void *obj;
    bool *called, *done;
    const char *what;
  } steps[] = {
      {kAcSlot, OBJ_AC, ACT_CREATE, p.ac, &p.ac_called, nullptr, "AC create"},
      {kPortSlot, OBJ_BRIDGE_PORT, ACT_CREATE, p.bport, &p.bp_called, nullptr, "bridge-port create"},
      {kPortSlot, OBJ_BRIDGE_PORT, ACT_BIND, p.bport, nullptr, &p.bp_bound, "bridge-port bind"},
      {kAcSlot, OBJ_AC, ACT_BIND, p.ac, nullptr, &p.ac_bound, "AC bind"},
  };
  for (const auto &step : steps) {
    if (step.called != nullptr) *step.called = true;
    if (const uint32_t rc = slot(step.slot, step.type, step.action, step.obj); rc != 0) {
      say("l2:   %s: %s refused: %s", p.intf.name.c_str(), step.what, code_text(rc).c_str());
      return false;
    }
    if (step.done != nullptr) *step.done = true;
  }
  say("l2:   %s: bound, %s", p.intf.name.c_str(), l2intf_vsi(p.intf.ifh).c_str());
  return true;
}

const Intf *find_intf(const std::vector<Intf> &intfs, const hostos_card_bridge_port &bp) {
  for (const Intf &i : intfs)
    if (i.ctrl == bp.ctrl && i.port == bp.port && i.id == bp.id) return &i;
  return nullptr;
}

void program_bridge(State &s, Bridge &b, const std::vector<Intf> &intfs, uint32_t *xid) {
  build_bridge(b);
  b.called = true;
  if (const uint32_t rc = slot(kBridgeSlot, OBJ_BRIDGE, ACT_CREATE, b.obj); rc != 0) {
    say("l2: %s (card line %u) refused: %s", bridge_name(b).c_str(), b.line.line, code_text(rc).c_str());
    return;
  }
  const auto *ctx = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, b.obj);
  say("l2: %s (card line %u): created, vsi %u, flood pool entry %u", bridge_name(b).c_str(), b.line.line,
      ctx != nullptr ? ctx->vsi : 0, ctx != nullptr ? ctx->pool_index : 0);
  size_t bound = 0;
  for (uint32_t k = 0; k < b.line.nports; k++) {
    const Intf *i = find_intf(intfs, b.line.ports[k]);
    if (i == nullptr) continue;  // cannot be: the card's bridge ports are among its interfaces
    auto p = std::make_unique<Port>();
    p->intf = *i;
    p->xid = (*xid)++;
    build_port(s, b, *p);
    if (bind_port(*p)) bound++;
    b.ports.push_back(std::move(p));
  }
  say("l2: %s: %zu of %u ports bound", bridge_name(b).c_str(), bound, b.line.nports);
}

// What the libraries asked of the hardware-abstraction layer since call `from`, by call, in the order first asked.
void show_layer_calls(size_t from) {
  std::vector<std::pair<std::string, size_t>> seen;
  const std::vector<hal::call> log = hal::log();
  for (size_t k = from; k < log.size(); k++) {
    const hal::call &c = log[k];
    auto it = seen.begin();
    while (it != seen.end() && it->first != c.name) ++it;
    if (it == seen.end()) seen.emplace_back(c.name, 1);
    else it->second++;
  }
  say("l2: the hardware-abstraction layer was asked (calls):");
  for (const auto &[name, n] : seen) say("l2:   %s: %zu", name.c_str(), n);
}

// The MAC flush messages the libraries queued for the core, taken as its flush thread takes them.
void drain_flushes() {
  size_t by_kind[3] = {};  // whole bridge, by cross-connect id, other
  for (const std::vector<uint8_t> &m : core::drain_flush_messages()) {
    flush_msg f{};
    // The body, without the queue link.
    std::memcpy(reinterpret_cast<uint8_t *>(&f) + 8, m.data(), std::min(m.size(), sizeof f - 8));
    by_kind[f.op == FLUSH_BRIDGE ? 0 : f.op == FLUSH_BY_XID ? 1 : 2]++;
  }
  say("l2: MAC flush messages the core took: %zu whole-bridge, %zu by cross-connect id, %zu other", by_kind[0],
      by_kind[1], by_kind[2]);
}

// Undoes one port in the core's order; false when a delete was refused.
bool unbind_port(Port &p) {
  const struct {
    bool run;
    unsigned slot;
    uint32_t type, action;
    void *obj;
    const char *what;
  } steps[] = {
      {p.ac_bound, kAcSlot, OBJ_AC, ACT_UNBIND, p.ac, "AC unbind"},
      {p.bp_bound, kPortSlot, OBJ_BRIDGE_PORT, ACT_UNBIND, p.bport, "bridge-port unbind"},
      {p.bp_called, kPortSlot, OBJ_BRIDGE_PORT, ACT_DELETE, p.bport, "bridge-port delete"},
      {p.ac_called, kAcSlot, OBJ_AC, ACT_DELETE, p.ac, "AC delete"},
  };
  bool ok = true;
  for (const auto &step : steps) {
    if (!step.run) continue;
    if (const uint32_t rc = slot(step.slot, step.type, step.action, step.obj); rc != 0) {
      say("l2:   %s: %s refused: %s", p.intf.name.c_str(), step.what, code_text(rc).c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool card_bridges(std::vector<hostos_card_bridge> *out) {
  out->assign(8, hostos_card_bridge{});
  size_t count = 0;
  char err[256];
  if (hostos_card_bridges(out->data(), out->size(), &count, err, sizeof err) != 0) {
    say("card: %s", err);
    return false;
  }
  if (count > out->size()) {
    out->resize(count);
    hostos_card_bridges(out->data(), out->size(), &count, err, sizeof err);
  }
  out->resize(count);
  return true;
}

void add_main_ports(const std::vector<hostos_card_bridge> &bridges, std::vector<hostos_card_subif> *lines) {
  for (const hostos_card_bridge &b : bridges)
    for (uint32_t k = 0; k < b.nports; k++) {
      const hostos_card_bridge_port &p = b.ports[k];
      if (p.id == 0) lines->push_back({b.slot, p.ctrl, p.port, 0, p.port_speed, 0x8100, 0, 0, 1, b.line});
    }
}

void load(const std::vector<hostos_card_bridge> &bridges) {
  State &s = st();
  s.wanted = !bridges.empty();
  if (!s.wanted) return;
  for (const hostos_card_bridge &b : bridges) {
    s.bridges.push_back(std::make_unique<Bridge>());
    s.bridges.back()->line = b;
  }
  core::init_results inits;
  std::string why;
  if (core::driver_start(NPUSIDE_L2FIB_DIR, &inits, &why) != 0) {
    say("l2: cannot load the L2 libraries from %s: %s", NPUSIDE_L2FIB_DIR, why.c_str());
    return;
  }
  say("l2: loaded the engine, bridging, cross-connect and snooping libraries from %s", NPUSIDE_L2FIB_DIR);
  say("l2: service inits answered: cross-connect %u, bridging %u, snooping %u", inits.atom, inits.vpls, inits.snoop);
  s.loaded = inits.vpls == 0;
  if (!s.loaded) {
    say("l2: the bridging service did not start: %s", code_text(inits.vpls).c_str());
    core::driver_stop();
    return;
  }
  uint64_t limit = 0;
  const uint32_t key = 0;
  if (hostos_npuobj_ctl_get(hostos_npuobj_ctl_table_id("global"), &key, sizeof key, "mac_learn_limit_system", 0, 1,
                            &limit) == 0)
    say("l2: the bridging init programmed the NPU's system MAC learn limit: %llu",
        static_cast<unsigned long long>(limit));
  layer_types_acs();
}

bool program(const std::vector<Intf> &intfs) {
  State &s = st();
  if (!s.loaded) return false;
  uint32_t xid = kFirstXid;
  const size_t from = hal::log().size();
  for (const auto &b : s.bridges) program_bridge(s, *b, intfs, &xid);
  show_layer_calls(from);
  return true;
}

bool stop() {
  State &s = st();
  if (!s.wanted) return true;
  if (!s.loaded) return false;
  bool ok = true;
  for (const auto &b : s.bridges) {
    size_t undone = 0;
    for (const auto &p : b->ports) undone += unbind_port(*p) ? 1 : 0;
    if (b->called) {
      if (const uint32_t rc = slot(kBridgeSlot, OBJ_BRIDGE, ACT_DELETE, b->obj); rc != 0) {
        say("l2: %s: delete refused: %s", bridge_name(*b).c_str(), code_text(rc).c_str());
        ok = false;
      }
    }
    ok = ok && undone == b->ports.size();
    say("l2: %s: %zu of %zu ports taken down, bridge deleted", bridge_name(*b).c_str(), undone,
        b->ports.size());
  }
  drain_flushes();
  core::driver_stop();
  for (const auto &b : s.bridges) {
    for (const auto &p : b->ports) {
      core::builder::remove(p->bport);
      core::builder::remove(p->ac);
    }
    if (b->obj != nullptr) core::builder::remove(b->obj);
  }
  for (const auto &m : s.mports) core::builder::remove(m.second);
  s = State{};
  say("l2: libraries unloaded");
  return ok;
}

}  // namespace npuside::l2
