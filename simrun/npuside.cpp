// The NPU side of `make run`. One process plays the Ethernet agent host: it loads libvlanea.so through the host
// harness (dlopen, the entry and every slot on the host's own thread), makes the card's ports and sub-interfaces
// known to the interface manager and hands them to the agent's create slot as the host does, then shows what the
// agent programmed in the object store. On SIGINT or SIGTERM it deletes them through the agent and checks that the
// store holds nothing of the run. Beside it runs the QoS agent with the card's policies (npuside_qos.cpp).
#include "npuside.h"

#include <algorithm>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <pthread.h>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/card/card_ctl.h"
#include "npuside_mainport.h"
#include "npuside_l2.h"
#include "npuside_qos.h"
#include "npuside_spp.h"
#include "tests/vlanea/vlanea_world.h"

namespace npuside {
namespace {

constexpr uint32_t kPhysical = 1, kL2Subif = 2;  // the host's interface types
// Goes above the low eight bits of a local port id and selects the bit in kNpuMask: unit 0 gives
// mask 1.
constexpr uint32_t kUnit = 0;                      // the card's one NPU
constexpr uint64_t kNpuMask = 1u << kUnit;
constexpr size_t kShown = 3;                       // objects named per table

// A port or a sub-interface. Ports have parent 0; their line is the card line that first named the
// port, so only its slot, ctrl, port and speed describe the port itself.
struct Intf {
  uint32_t ifh = 0, parent = 0;
  std::string name;
  hostos_card_subif line{};  // a sub-interface's card line
};

// State of one run. plan fills ports and subs; creation, deletion and the final clean-up then walk
// these same lists, so they must not change in between.
struct World {
  std::vector<Intf> ports, subs;
  // Null before start_agent and after stop_agent. A failed entry can leave HOSTOS_ETHEA_OPS_UNSET
  // here, so users test for both values.
  const eth_ea_plat_ops_type *ops = nullptr;
  eth_ea_plat_conn_h_type conn = nullptr;
  size_t prints_seen = 0;
  Bundles bundles;
  std::vector<hostos_card_bridge> bridges;
  QosSide qos;
};

}  // namespace

void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("npu: ", stdout);
  std::vprintf(fmt, ap);
  std::fputc('\n', stdout);
  va_end(ap);
  // Flushed line by line, so that a reader on a pipe sees the progress while serve sits in
  // sigwait.
  std::fflush(stdout);
}

namespace {

// Runs f on the host's thread. The captureless lambda converts to a plain function pointer and f
// travels as its context by address, so the call has to be finished when this returns; start_agent
// reads its result straight after.
template <class F>
int on_host(F f) {
  return hostos_ethea_on_host([](void *c) { (*static_cast<F *>(c))(); }, &f);
}

// The agent's own words through the host's print function since the last call.
void relay_prints(World &w) {
  char text[256];
  // prints_seen moves on even when a print cannot be fetched, so one bad entry neither repeats nor
  // blocks the later ones.
  for (; w.prints_seen < hostos_ethea_prints(); w.prints_seen++) {
    uint64_t category = 0;
    if (hostos_ethea_print_get(w.prints_seen, &category, text, sizeof text) >= 0)
      say("vlan agent says: %s", text);
  }
}

}  // namespace

// Speeds are in kbit/s and must match exactly; one not in the table, such as 40000000, keeps
// "GigabitEthernet". Speed 100000000 on slot 0, ctrl 1, port 2 gives "HundredGigE0_0_1_2".
std::string port_name(const hostos_card_subif &s) {
  static const struct {
    uint32_t speed;
    const char *prefix;
  } kPrefixes[] = {{10000000, "TenGigE"},
                   {25000000, "TwentyFiveGigE"},
                   {100000000, "HundredGigE"},
                   {400000000, "FourHundredGigE"}};
  const char *prefix = "GigabitEthernet";
  for (const auto &p : kPrefixes)
    if (p.speed == s.port_speed) prefix = p.prefix;
  // The interface manager's form, which the agent's port-name decoder reads: '_' where a user would write '/'.
  return std::string(prefix) + "0_" + std::to_string(s.slot) + "_" + std::to_string(s.ctrl) + "_" +
         std::to_string(s.port);
}

namespace {

// Ports get a block of 256 handles each; a port's sub-interfaces take the handles after it, in card order.
void plan(const std::vector<hostos_card_subif> &lines, World &w) {
  // Ctrl 1, port 2 gets handle 0x01010200, its first two sub-interfaces 0x01010201 and 0x01010202.
  // This needs port numbers below 256 and at most 255 sub-interfaces per port, or blocks would
  // overlap. The slot is in neither the map key nor the handle.
  std::map<std::pair<uint32_t, uint32_t>, size_t> port_of;
  for (const hostos_card_subif &s : lines) {
    if (s.bundle != 0) continue;  // a bundle's: npuside_mainport.cpp's
    // The size before the push is the index the new port will get, so the map can hold it already.
    auto [it, fresh] = port_of.try_emplace({s.ctrl, s.port}, w.ports.size());
    if (fresh) w.ports.push_back({0x01000000u | s.ctrl << 16 | s.port << 8, 0, port_name(s), s});
    // Taken after the push_back, which may move the vector's elements.
    Intf &p = w.ports[it->second];
    if (s.id == 0) continue;  // a port a bridge takes whole
    // Sub-interfaces planned so far on this port; the 1 added below skips the port's own handle.
    const auto taken = static_cast<uint32_t>(
        std::count_if(w.subs.begin(), w.subs.end(), [&](const Intf &x) { return x.parent == p.ifh; }));
    w.subs.push_back({p.ifh + 1 + taken, p.ifh, p.name + "." + std::to_string(s.id), s});
  }
}

}  // namespace

std::string tag_text(const hostos_card_subif &s) {
  // A TPID other than 0x88a8 is shown as dot1q.
  std::string t = std::string(s.tpid == 0x88a8 ? "dot1ad " : "dot1q ") + std::to_string(s.vlan);
  if (s.tags == 2) t += " second-dot1q " + std::to_string(s.inner);
  return t;
}

int make_port_known(uint32_t ifh, const std::string &name, uint32_t port) {
  hostos_im_intf r{};
  r.ifh = ifh;
  std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
  // The unit sits above the low eight bits: unit 0, port 5 gives 5, and the PIDB record below gets
  // 0x105 for the same port.
  r.local_port_id = kUnit << 8 | port;
  r.has_cid = 1;
  r.cid = r.local_port_id;
  r.npu = kUnit;
  if (int rc = hostos_im_add(&r); rc != 0) return rc;
  if (int rc = hostos_im_set_pic(ifh, 0x5); rc != 0) return rc;
  return vlanea_world::record(ifh, kNpuMask, 0, 0x100 + port);
}

namespace {

// What the interface manager knows before the host creates anything: named rows, the ports' PIDB records.
int make_known(const World &w) {
  // Ports go first, so that a sub-interface's parent row exists when its own is added. The first
  // error ends the work.
  for (const Intf &p : w.ports)
    if (int rc = make_port_known(p.ifh, p.name, p.line.port); rc != 0) return rc;
  for (const Intf &s : w.subs) {
    hostos_im_intf r{};
    r.ifh = s.ifh;
    r.parent = s.parent;
    std::snprintf(r.name, sizeof r.name, "%s", s.name.c_str());
    if (int rc = hostos_im_add(&r); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Takes the VLAN's standard record and overrides the tagging. The inner tag gets TPID 0x8100
// whatever the outer one is: "dot1ad 400 second-dot1q 40" becomes outer 0x88a8/400, inner
// 0x8100/40. With a single tag, inner stays as sub_record left it.
hostos::ethea::policy_desc subif_record(uint32_t type, uint32_t parent, const hostos_card_subif &line) {
  hostos::ethea::policy_desc d = vlanea_world::sub_record(type, parent, line.vlan);
  d.outer.tpid = line.tpid;
  d.tag_count = line.tags;
  if (line.tags == 2) d.inner = {0x8100, line.inner};
  return d;
}

namespace {

hostos::ethea::policy_desc sub_record(const Intf &s) { return subif_record(kL2Subif, s.parent, s.line); }

// Rows keep the order of intfs; create relies on this when it reads status[i] as the answer for
// intfs[i].
vlanea_world::host_batch batch_of(uint32_t type, const std::vector<Intf> &intfs) {
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  for (const Intf &i : intfs)
    rows.emplace_back(i.ifh, type == kPhysical ? vlanea_world::main_record(kPhysical, true) : sub_record(i));
  return vlanea_world::make_batch(type, rows);
}

// The batch passed on only points into b's arrays, and the per-interface status and the ok count
// come back through those pointers, so b must outlive the call. The agent's prints are relayed
// before returning, which puts them ahead of the caller's verdict.
uint32_t slot_call(World &w, vlanea_world::host_batch &b, bool create) {
  const hostos_ethea_batch a{w.conn,         b.type, static_cast<uint32_t>(b.ifhs.size()), b.status.data(), &b.ok,
                             b.ifhs.data(),  b.idbs.data(), b.plcys.data(), nullptr, nullptr, 0};
  const uint32_t rc = create ? hostos_ethea_create(&a, 1, nullptr, nullptr) : hostos_ethea_delete(&a);
  relay_prints(w);
  return rc;
}

// Creates a batch; every refusal is said with the agent's code and text. Returns how many were created, or -1
// when the slot itself failed.
int create(World &w, uint32_t type, const std::vector<Intf> &intfs, const char *what) {
  if (intfs.empty()) return 0;  // the host hands over no empty batch
  vlanea_world::host_batch b = batch_of(type, intfs);
  const uint32_t rc = slot_call(w, b, true);
  if (rc != 0) {
    say("vlan agent: create of %s answered %u (%s)", what, rc, cerr_strerror(rc));
    return -1;
  }
  // The slot can answer 0 and still refuse single interfaces. For a port, the tags and line number
  // shown are those of the card line that first named it.
  for (size_t i = 0; i < intfs.size(); i++)
    if (b.status[i] != 0)
      say("vlan agent refused %s (%s, card line %u): code %u (%s)", intfs[i].name.c_str(),
          tag_text(intfs[i].line).c_str(), intfs[i].line.line, b.status[i], cerr_strerror(b.status[i]));
  say("%s: %u of %zu created", what, b.ok, intfs.size());
  return static_cast<int>(b.ok);
}

// Builds the batch afresh from the same list that create used. Returns the slot's own code if it
// failed, else 0 when all were deleted and 1 when only some were, as with 3 of 4.
uint32_t destroy(World &w, uint32_t type, const std::vector<Intf> &intfs, const char *what) {
  if (intfs.empty()) return 0;
  vlanea_world::host_batch b = batch_of(type, intfs);
  const uint32_t rc = slot_call(w, b, false);
  if (rc != 0) say("vlan agent: delete of %s answered %u (%s)", what, rc, cerr_strerror(rc));
  else say("%s: %u of %zu deleted", what, b.ok, intfs.size());
  // The host's database entries go whatever the slot answered, and only after the call.
  for (uint32_t ifh : b.ifhs)
    if (eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh)) hostos_ethea_db_remove(idb);
  return rc != 0 ? rc : b.ok == intfs.size() ? 0 : 1;
}

}  // namespace

// When this returns false, the two outputs are left untouched, so callers set them beforehand.
bool l2intf_vlans(uint32_t ifh, uint16_t &outer_vlan, uint16_t &inner_vlan) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  // The chain stops at the first failure: without an object, neither the key nor the read is
  // tried. The destructor call below is reached on both outcomes.
  const bool found = o != nullptr && dpa_l2intf_set_key(o, ifh) == 0 && dpa_l2intf_get(o) == 0;
  if (found) {
    l2intf_match_encap_list outer{}, inner{};
    dpa_l2intf_get_match_encap_list(o, &outer);
    dpa_l2intf_get_match_encap_list_inner(o, &inner);
    // Only the first two bytes of each list are taken, in host byte order; further entries are
    // ignored.
    std::memcpy(&outer_vlan, outer.entries, 2);
    std::memcpy(&inner_vlan, inner.entries, 2);
  }
  dpa_l2intf_dtor(o);
  return found;
}

namespace {

// A sub-interface's l2intf as the store holds it: the first outer and inner VLANs it matches.
void show_sub(const Intf &s) {
  uint16_t ov = 0, iv = 0;
  // Expected for a sub-interface the agent refused, since serve goes on after single refusals.
  if (!l2intf_vlans(s.ifh, ov, iv)) {
    say("  %s: no l2intf in the store", s.name.c_str());
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", s.ifh);
    std::string text = "  " + s.name + " (" + tag_text(s.line) + "): l2intf " + hex + " matches outer " +
                       std::to_string(ov);
    if (s.line.tags == 2) text += " inner " + std::to_string(iv);
    say("%s", text.c_str());
  }
}

// The run's interface a key names: the handle itself, or the handle in the key's upper word (extlif: handle, NPU).
std::string name_of(const World &w, const std::string &key) {
  // Keys are hexadecimal text. "0101020100000000" has 0x01010201 in its upper word and so names
  // that sub-interface. The result starts with a space because show_store appends it directly to
  // the key; handles not in the two lists go to the bundles.
  const unsigned long long k = std::strtoull(key.c_str(), nullptr, 16);
  for (const auto *list : {&w.ports, &w.subs})
    for (const Intf &i : *list)
      if (k == i.ifh || k >> 32 == i.ifh) return " " + i.name;
  return w.bundles.name_of(k);
}

}  // namespace

std::set<std::string> store_changes(int snap) {
  std::vector<char> buf(1 << 20);
  std::set<std::string> out;
  // A failed diff gives an empty set, the same as no changes.
  if (hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()) < 0) return out;
  for (const char *p = buf.data(); *p != '\0';) {
    const char *nl = std::strchr(p, '\n');
    const std::string line(p, nl != nullptr ? static_cast<size_t>(nl - p) : std::strlen(p));
    // The last line may lack a newline; p then lands on the terminating zero and the loop ends.
    p = nl != nullptr ? nl + 1 : p + line.size();
    if (line.size() >= 3) out.insert(line);
  }
  return out;
}

size_t show_store(int snap, const std::function<std::string(const std::string &key)> &name) {
  return show_store(snap, name, {});
}

size_t show_store(int snap, const std::function<std::string(const std::string &key)> &name,
                  const std::set<std::string> &skip) {
  std::vector<char> buf(1 << 20);
  if (hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()) < 0) return 0;
  std::map<std::string, std::vector<std::string>> by_table;
  size_t n = 0;
  const char *p = buf.data();
  while (*p != '\0') {
    const char *nl = std::strchr(p, '\n');
    const std::string line(p, nl != nullptr ? static_cast<size_t>(nl - p) : std::strlen(p));
    p = nl != nullptr ? nl + 1 : p + line.size();
    // The search starts behind the mark and its space. "+ l2intf 01010201" is filed under "+
    // l2intf" with key "01010201", so additions and removals in one table are counted apart. A
    // line without a second space gets an empty key.
    const size_t sp = line.find(' ', 2);
    if (line.size() < 3 || skip.count(line) != 0) continue;
    by_table[line.substr(0, 2) + line.substr(2, sp - 2)].push_back(sp == std::string::npos ? "" : line.substr(sp + 1));
    n++;
  }
  for (const auto &[table, keys] : by_table) {
    // With five keys the line shows the count 5, the first three keys and ", ...".
    std::string first;
    for (size_t i = 0; i < keys.size() && i < kShown; i++)
      first += (i ? ", " : "") + keys[i] + name(keys[i]);
    say("  %s: %zu (%s%s)", table.c_str(), keys.size(), first.c_str(), keys.size() > kShown ? ", ..." : "");
  }
  return n;
}

namespace {

size_t show_store(const World &w, int snap) {
  // The qualification is needed: inside the unnamed namespace, this overload hides the outer ones
  // from plain lookup.
  return npuside::show_store(snap, [&w](const std::string &key) { return name_of(w, key); });
}

// Each step depends on the one before. On failure it undoes nothing itself: serve goes on to
// stop_agent in either case.
bool start_agent(World &w, const char *path) {
  if (hostos_ethea_load(path, 0) != 0) {
    say("vlan agent: cannot load %s: %s", path, hostos_ethea_last_error());
    return false;
  }
  say("vlan agent: loaded %s", path);
  const uint32_t rc = hostos_ethea_init(0, 0);
  w.ops = hostos_ethea_ops();
  relay_prints(w);
  if (rc != 0 || w.ops == HOSTOS_ETHEA_OPS_UNSET || w.ops == nullptr) {
    say("vlan agent: entry answered %u (%s) and no operations table", rc, cerr_strerror(rc));
    return false;
  }
  say("vlan agent: entry answered 0, operations table handed back");
  // Starts as a failure, so bound reads as success only if bind really ran and answered 0.
  uint32_t bound = 1;
  if (on_host([&] { bound = w.ops->bind(hostos_ethea_host_evm(), &w.conn); }) != 0 || bound != 0) {
    say("vlan agent: bind answered %u (%s)", bound, cerr_strerror(bound));
    return false;
  }
  say("vlan agent: bound on the host's event manager");
  if (const int c = vlanea_world::connect_forwarder(); c != 0) {
    say("vlan agent: forwarder did not connect: %s", cerr_strerror(static_cast<uint32_t>(c)));
    return false;
  }
  say("vlan agent: forwarder connected");
  return true;
}

// Also runs after a failed start, when there may be no table to unbind through. The unbind is made
// on the host's thread like the bind, and ops is cleared before the library goes, so nothing calls
// through it later.
void stop_agent(World &w) {
  if (w.ops != nullptr && w.ops != HOSTOS_ETHEA_OPS_UNSET) on_host([&] { w.ops->unbind(&w.conn); });
  w.ops = nullptr;
  const int rc = hostos_ethea_unload(0);
  say("vlan agent: unbound and unloaded%s", rc == 0 ? "" : " (the unload failed)");
}

std::vector<QosPort> qos_ports(const World &w) {
  std::vector<QosPort> out;
  for (const Intf &p : w.ports)
    out.push_back({p.ifh, p.name, p.line.slot, p.line.ctrl, p.line.port, p.line.port_speed});
  return out;
}

void forget_known(const World &w) {
  // Sub-interfaces before ports, the reverse of make_known, so no row outlives its parent. PIDB
  // removal is asked for sub-interfaces too, though make_known records ports only; results are
  // ignored.
  for (const auto *list : {&w.subs, &w.ports})
    for (const Intf &i : *list) {
      hostos_pidb_remove(i.ifh);
      hostos_im_remove(i.ifh);
    }
}

// The card's interfaces for the bridges' ports.
std::vector<l2::Intf> known(const World &w) {
  std::vector<l2::Intf> out;
  // A port is listed with id 0 and itself as main interface, which is how a bridge port that takes
  // a whole port finds it; a sub-interface has its parent as main.
  for (const Intf &p : w.ports) out.push_back({p.line.ctrl, p.line.port, 0, p.ifh, p.ifh, p.name});
  for (const Intf &s : w.subs) out.push_back({s.line.ctrl, s.line.port, s.line.id, s.ifh, s.parent, s.name});
  return out;
}

// Start-up, wait and teardown. Once the interfaces are known, each outcome runs through the same
// teardown, whose steps all run even if earlier ones fail and only turn the status to 1.
int serve(World &w, const sigset_t &stop) {
  l2::load(w.bridges);
  // Taken after l2::load, because the bridging library's init writes to the store itself; its
  // objects would otherwise count as left over at the end.
  const int snap = hostos_npuobj_ctl_snapshot();
  if (make_known(w) != 0 || w.bundles.make_known() != 0) {
    say("interface manager: cannot add the card's interfaces");
    l2::stop();
    return 1;
  }
  // A failure here does not stop the run; it only makes the exit status 1.
  const bool slow_path = spp::start(NPUSIDE_SPPPLAT);
  bool ok = start_agent(w, NPUSIDE_VLANEA);
  // All ports are required, as sub-interfaces need their parents. The comparison catches both a
  // short count and -1, and a card without plain ports passes with 0 == 0.
  if (ok) ok = create(w, kPhysical, w.ports, "ports") == static_cast<int>(w.ports.size());
  if (ok) ok = w.bundles.create(w.conn);
  // Refused sub-interfaces are tolerated: 3 of 5 created still serves. Only a failing slot, -1,
  // skips to the teardown.
  if (ok && create(w, kL2Subif, w.subs, "sub-interfaces") >= 0) {
    // Without QoS the run still serves, but ends with status 1.
    if (!w.qos.attach(NPUSIDE_QOSEA, qos_ports(w))) ok = false;
    say("programmed sub-interfaces:");
    for (const Intf &s : w.subs) show_sub(s);
    w.bundles.show();
    say("programmed, by NPU object table (objects, first ones by key):");
    show_store(w, snap);
    // A second snapshot, so that the bridges' objects are listed apart from those already shown.
    const int l2snap = hostos_npuobj_ctl_snapshot();
    if (l2::program(known(w))) {
      say("bridges programmed, by NPU object table (objects, first ones by key):");
      show_store(w, l2snap);
    }
    say("serving; Ctrl-C or SIGTERM stops it");
    int sig = 0;
    // Works only because run blocked both signals; the thread sleeps here until one is pending.
    sigwait(&stop, &sig);
    say("stopping (%s)", sig == SIGINT ? "SIGINT" : "SIGTERM");
  }
  int status = ok && slow_path ? 0 : 1;
  if (!spp::stop()) status = 1;
  // The bridges let go of their ports before the agent deletes the interfaces those ports stand
  // on.
  if (!l2::stop()) status = 1;
  if (w.qos.take_down() != 0) status = 1;
  if (w.ops != nullptr && w.ops != HOSTOS_ETHEA_OPS_UNSET) {
    // Reverse of creation: sub-interfaces, bundles, then ports.
    if (destroy(w, kL2Subif, w.subs, "sub-interfaces") != 0) status = 1;
    if (w.bundles.destroy(w.conn) != 0) status = 1;
    if (destroy(w, kPhysical, w.ports, "ports") != 0) status = 1;
  }
  stop_agent(w);
  forget_known(w);
  w.bundles.forget();
  say("store after the stop:");
  const std::set<std::string> &kept = w.qos.own_objects();
  // Compared with the first snapshot, after everything is down. Zero means each remaining change
  // is one of the QoS agent's own objects; anything else is printed and fails the run.
  if (npuside::show_store(snap, [&w](const std::string &key) { return name_of(w, key); }, kept) == 0) {
    if (!kept.empty()) say("  the QoS agent's own start-up objects stay while it runs: %zu", kept.size());
    say("  store empty: nothing of this run is left");
  } else {
    status = 1;
  }
  return status;
}

void usage(FILE *to) {
  std::fputs("usage: npuside [-h|--help]\n"
             "Runs the NPU side of the simulated card: the VLAN agent programs the sub-interfaces and bundles of\n"
             "the card description ($HOSTOS_CARD, else the built-in card), the main-port agent (in a process of its\n"
             "own) their main ports, the L2 libraries its bridge domains, until Ctrl-C or SIGTERM; then they\n"
             "delete them.\n",
             to);
}

}  // namespace

int run(int argc, char **argv) {
  // The first argument decides: help returns 0, any other returns 2.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "npuside: unknown option %s\n", argv[i]);
    usage(stderr);
    return 2;
  }
  // Blocked before any thread starts, so that every thread inherits the mask and only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // 256 is a first guess. count reports the card's total, so with 300 lines the vector grows and
  // the card is asked again; the final resize drops unused rows.
  std::vector<hostos_card_subif> lines(256);
  size_t count = 0;
  char err[256];
  if (hostos_card_subifs(lines.data(), lines.size(), &count, err, sizeof err) != 0) {
    say("card: %s", err);
    return 1;
  }
  if (count > lines.size()) {
    lines.resize(count);
    hostos_card_subifs(lines.data(), lines.size(), &count, err, sizeof err);
  }
  lines.resize(count);
  World w;
  if (!w.bundles.read(lines)) return 1;
  if (!l2::card_bridges(&w.bridges)) return 1;
  // Adds a line with id 0 for each port a bridge takes whole. It must come before the emptiness
  // test and plan, so that a card with only such bridges still gets its ports.
  l2::add_main_ports(w.bridges, &lines);
  if (lines.empty() && w.bundles.empty()) {
    say("the card names no sub-interfaces: the NPU side has nothing to program");
    return 0;
  }
  MainPortHost mainport;
  // A true result means this process is finished and exits with child_status; otherwise it carries
  // on as the NPU side.
  if (int child_status = 0; mainport.start(lines, w.bundles, stop, child_status)) return child_status;
  // A fresh simulated NPU: what an earlier run left in the run directory's store is not this card's.
  hostos_npuobj_ctl_reset();
  plan(lines, w);
  if (!w.qos.read_card()) return 1;
  say("card: %zu sub-interfaces on %zu ports", w.subs.size(), w.ports.size());
  // serve's status passes through finish, whose answer is the exit status.
  return mainport.finish(serve(w, stop));
}

}  // namespace npuside
