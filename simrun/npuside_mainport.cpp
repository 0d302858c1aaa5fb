// The NPU side's main ports and bundles. On the VLAN agent's host: the card's bundles, their member ports and the
// sub-interfaces on them, through the agent's create and delete slots. Beside it, the main-port agent's host in a
// process of its own (the stand-ins hold one plug-in and one store per process, and on a router the two hosts are
// two processes): libmainportea.so loaded through the host harness, the card's main ports created through its
// create slot and deleted through its delete slot when the NPU side stops.
#include "npuside_mainport.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "npuside.h"
#include "npuside_stats.h"
#include "tests/vlanea/vlanea_world.h"

namespace npuside {
namespace {

constexpr uint32_t kPhysical = 1, kBundle = 4, kL2SubifBundle = 5;  // the host's interface types
constexpr uint64_t kUnitMask = 0x1;                                 // the card's one NPU, unit 0
constexpr uint8_t kActive = 3;                                      // a member's state in the interface manager

uint32_t port_handle(uint32_t ctrl, uint32_t port) { return 0x01000000u | ctrl << 16 | port << 8; }
uint32_t bundle_handle(uint32_t id) { return 0x02000000u | id << 8; }

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

// A port's burnt-in MAC, 02:00:00:<slot>:<ctrl>:<port>: the main-port agent's settings carry it, and a bundle takes
// its own from its first member's.
void port_mac(const hostos_card_subif &s, uint8_t mac[6]) {
  const uint8_t m[6] = {0x02, 0, 0, static_cast<uint8_t>(s.slot), static_cast<uint8_t>(s.ctrl),
                        static_cast<uint8_t>(s.port)};
  std::memcpy(mac, m, 6);
}

// An l2port's MAC as the agent packs it (bytes 0-3 the low word, 4 and 5 above), written aa:bb:cc:dd:ee:ff.
std::string mac_text(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(v & 0xff), unsigned(v >> 8 & 0xff),
                unsigned(v >> 16 & 0xff), unsigned(v >> 24 & 0xff), unsigned(v >> 32 & 0xff), unsigned(v >> 40 & 0xff));
  return b;
}

uint64_t field(uint32_t table, uint32_t ifh, const char *name) {
  uint64_t v = 0;
  return hostos_npuobj_ctl_get(table, &ifh, 4, name, 0, 0, &v) == 0 ? v : ~uint64_t{0};
}

// One batch through the VLAN agent's create or delete slot, with member lists where given.
struct Call {
  vlanea_world::host_batch b;
  std::vector<eth_ea_ul_mbrs_type> mbrs, base;

  uint32_t run(eth_ea_plat_conn_h_type conn, bool create) {
    const hostos_ethea_batch a{conn,           b.type,         static_cast<uint32_t>(b.ifhs.size()),
                               b.status.data(), &b.ok,          b.ifhs.data(),
                               b.idbs.data(),   b.plcys.data(), mbrs.empty() ? nullptr : mbrs.data(),
                               base.empty() ? nullptr : base.data(), 0};
    return create ? hostos_ethea_create(&a, 1, nullptr, nullptr) : hostos_ethea_delete(&a);
  }
};

eth_ea_ul_mbrs_type list_of(const std::vector<uint32_t> &handles) {
  return {static_cast<uint32_t>(handles.size()), handles.empty() ? nullptr : const_cast<uint32_t *>(handles.data())};
}

// A create slot's answer for a batch: false when the slot itself failed. Refusals are said with their card line.
bool judge(uint32_t rc, const Call &c, const std::vector<Bundles::Intf *> &intfs, const char *what) {
  if (rc != 0) {
    say("vlan agent: create of %s answered %u (%s)", what, rc, cerr_strerror(rc));
    return false;
  }
  for (size_t i = 0; i < intfs.size(); i++) {
    Bundles::Intf &x = *intfs[i];
    x.created = c.b.status[i] == 0;
    if (!x.created)
      say("vlan agent refused %s (%s%scard line %u): code %u (%s)", x.name.c_str(), x.detail.c_str(),
          x.detail.empty() ? "" : ", ", x.line.line, c.b.status[i], cerr_strerror(c.b.status[i]));
  }
  say("%s: %u of %zu created", what, c.b.ok, intfs.size());
  return true;
}

int judge_delete(uint32_t rc, const Call &c, const char *what) {
  if (rc != 0) say("vlan agent: delete of %s answered %u (%s)", what, rc, cerr_strerror(rc));
  else say("%s: %u of %zu deleted", what, c.b.ok, c.b.ifhs.size());
  for (uint32_t ifh : c.b.ifhs)
    if (eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh)) hostos_ethea_db_remove(idb);
  return rc != 0 || c.b.ok != c.b.ifhs.size() ? 1 : 0;
}

}  // namespace

bool Bundles::read(const std::vector<hostos_card_subif> &lines) {
  std::vector<hostos_card_bundle> card(4);
  size_t n = 0;
  char err[256];
  int rc = hostos_card_bundles(card.data(), card.size(), &n, err, sizeof err);
  if (rc == 0 && n > card.size()) {
    card.resize(n);
    rc = hostos_card_bundles(card.data(), card.size(), &n, err, sizeof err);
  }
  if (rc != 0) {
    say("card: %s", err);
    return false;
  }
  card.resize(n);
  for (size_t k = 0; k < card.size(); k++) {
    const hostos_card_bundle &c = card[k];
    // The LAG ids the bundle manager hands out, in card order.
    Bundle b{{bundle_handle(c.id), "Bundle-Ether" + std::to_string(c.id), {}, false, "no members"}, c,
             static_cast<uint16_t>(k + 1), {}};
    b.intf.line.line = c.line;
    for (uint32_t m = 0; m < c.member_count; m++) {
      hostos_card_subif p{};
      p.slot = c.slot, p.ctrl = c.ctrl, p.port = c.members[m], p.port_speed = c.member_speeds[m], p.line = c.line;
      const uint32_t ifh = port_handle(c.ctrl, c.members[m]);
      if (std::none_of(ports_.begin(), ports_.end(), [ifh](const Intf &x) { return x.ifh == ifh; }))
        ports_.push_back({ifh, port_name(p), p, false, {}});
      b.intf.detail = (m == 0 ? "members " : b.intf.detail + ", ") + port_name(p);
      b.members.push_back(ifh);
    }
    bundles_.push_back(b);
  }
  // A bundle's sub-interfaces take the handles after the bundle's, in card order.
  for (const hostos_card_subif &s : lines) {
    if (s.bundle == 0) continue;
    const auto at =
        std::find_if(bundles_.begin(), bundles_.end(), [&](const Bundle &b) { return b.line.id == s.bundle; });
    if (at == bundles_.end()) continue;  // the card refuses such a line
    const size_t bi = static_cast<size_t>(at - bundles_.begin());
    const auto taken = std::count_if(subs_.begin(), subs_.end(), [bi](const Sub &x) { return x.bundle == bi; });
    subs_.push_back({{at->intf.ifh + 1 + static_cast<uint32_t>(taken), at->intf.name + "." + std::to_string(s.id), s,
                      false, tag_text(s)},
                     bi});
  }
  if (!bundles_.empty())
    say("card: %zu bundle%s over %zu member ports, %zu sub-interface%s on them", bundles_.size(),
        bundles_.size() == 1 ? "" : "s", ports_.size(), subs_.size(), subs_.size() == 1 ? "" : "s");
  return true;
}

std::vector<hostos_card_subif> Bundles::member_ports() const {
  std::vector<hostos_card_subif> out;
  for (const Intf &p : ports_) out.push_back(p.line);
  return out;
}

int Bundles::make_known() const {
  for (const Intf &p : ports_) {
    if (int rc = make_port_known(p.ifh, p.name, p.line.port); rc != 0) return rc;
    uint8_t mac[6];
    port_mac(p.line, mac);
    if (int rc = hostos_im_set_attr(p.ifh, HOSTOS_IM_ATTR_MAC, mac, sizeof mac); rc != 0) return rc;
  }
  for (const Bundle &b : bundles_) {
    hostos_im_intf r{};
    r.ifh = b.intf.ifh;
    std::snprintf(r.name, sizeof r.name, "%s", b.intf.name.c_str());
    r.im_type = HOSTOS_IM_TYPE_BUNDLE;
    r.spa_id = b.lag;
    if (int rc = hostos_im_add(&r); rc != 0) return rc;
    for (uint32_t m : b.members)
      if (int rc = hostos_im_bundle_add_member(b.intf.ifh, m, kActive); rc != 0) return rc;
    // The bundle is on the NPUs of its members: all on unit 0.
    if (int rc = vlanea_world::record(b.intf.ifh, b.members.empty() ? 0 : kUnitMask); rc != 0) return rc;
  }
  for (const Sub &s : subs_) {
    hostos_im_intf r{};
    r.ifh = s.intf.ifh;
    r.parent = bundles_[s.bundle].intf.ifh;
    std::snprintf(r.name, sizeof r.name, "%s", s.intf.name.c_str());
    r.im_type = HOSTOS_IM_TYPE_SUBINTF;
    r.spa_id = bundles_[s.bundle].lag;
    if (int rc = hostos_im_add(&r); rc != 0) return rc;
  }
  return 0;
}

bool Bundles::create_members(eth_ea_plat_conn_h_type conn) {
  if (ports_.empty()) return true;
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  for (const Intf &p : ports_) rows.emplace_back(p.ifh, vlanea_world::main_record(kPhysical, false));
  Call c{vlanea_world::make_batch(kPhysical, rows), {}, {}};
  std::vector<Intf *> intfs;
  for (Intf &p : ports_) intfs.push_back(&p);
  return judge(c.run(conn, true), c, intfs, "bundle member ports") && c.b.ok == ports_.size();
}

bool Bundles::create_bundles(eth_ea_plat_conn_h_type conn) {
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  std::vector<Intf *> intfs;
  Call c;
  for (Bundle &b : bundles_) {
    rows.emplace_back(b.intf.ifh, vlanea_world::main_record(kBundle, false));
    c.mbrs.push_back(list_of(b.members));
    intfs.push_back(&b.intf);
  }
  c.b = vlanea_world::make_batch(kBundle, rows);
  return judge(c.run(conn, true), c, intfs, "bundles");
}

bool Bundles::create_subs(eth_ea_plat_conn_h_type conn) {
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  std::vector<Intf *> handed;
  Call c;
  for (Sub &s : subs_) {
    const Bundle &b = bundles_[s.bundle];
    if (!b.intf.created) {
      say("%s (card line %u) not handed to the agent: its bundle was refused", s.intf.name.c_str(), s.intf.line.line);
      continue;
    }
    rows.emplace_back(s.intf.ifh, subif_record(kL2SubifBundle, b.intf.ifh, s.intf.line));
    c.base.push_back(list_of(b.members));
    handed.push_back(&s.intf);
  }
  if (handed.empty()) return true;
  c.b = vlanea_world::make_batch(kL2SubifBundle, rows);
  c.mbrs = c.base;  // a sub-interface's members are its bundle's
  return judge(c.run(conn, true), c, handed, "bundle sub-interfaces");
}

bool Bundles::create(eth_ea_plat_conn_h_type conn) {
  if (bundles_.empty()) return true;
  return create_members(conn) && create_bundles(conn) && create_subs(conn);
}

std::string Bundles::member_names(const Bundle &b, bool joined) const {
  std::string out;
  for (uint32_t m : b.members) {
    // A member that joined names its bundle in its l2port.
    if ((field(DPA_TABLE_ID_L2PORT, m, "lagport_refkey") == b.intf.ifh) != joined) continue;
    const auto p = std::find_if(ports_.begin(), ports_.end(), [m](const Intf &x) { return x.ifh == m; });
    out += (out.empty() ? "" : ", ") + p->name;
  }
  return out;
}

void Bundles::show() const {
  if (bundles_.empty()) return;
  say("programmed bundles:");
  for (const Bundle &b : bundles_) {
    if (!b.intf.created) {
      say("  %s (card line %u): refused", b.intf.name.c_str(), b.line.line);
      continue;
    }
    const std::string joined = member_names(b, true), left = member_names(b, false);
    say("  %s (%s, lag %u): members %s%s%s; l2port mac %s, npu mask 0x%llx", b.intf.name.c_str(),
        hex(b.intf.ifh).c_str(), b.lag, joined.empty() ? "none" : joined.c_str(), left.empty() ? "" : "; not joined: ",
        left.c_str(), mac_text(field(DPA_TABLE_ID_L2PORT, b.intf.ifh, "bia_mac")).c_str(),
        static_cast<unsigned long long>(field(DPA_TABLE_ID_L2PORT, b.intf.ifh, "npu_mask")));
  }
  for (const Sub &s : subs_) {
    uint16_t outer = 0, inner = 0;
    if (!s.intf.created || !l2intf_vlans(s.intf.ifh, outer, inner)) {
      say("  %s: no l2intf in the store", s.intf.name.c_str());
      continue;
    }
    std::string text = "  " + s.intf.name + " (" + tag_text(s.intf.line) + "): l2intf " + hex(s.intf.ifh) +
                       " matches outer " + std::to_string(outer);
    if (s.intf.line.tags == 2) text += " inner " + std::to_string(inner);
    say("%s", text.c_str());
  }
}

int Bundles::destroy(eth_ea_plat_conn_h_type conn) {
  if (bundles_.empty()) return 0;
  int status = 0;
  // What the agent was handed, as the host deletes it (a refused bundle was taken back by its create: its delete
  // would release members another bundle holds).
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  Call subs;
  for (const Sub &s : subs_) {
    const Bundle &b = bundles_[s.bundle];
    if (!b.intf.created) continue;
    rows.emplace_back(s.intf.ifh, subif_record(kL2SubifBundle, b.intf.ifh, s.intf.line));
    subs.base.push_back(list_of(b.members));
  }
  if (!rows.empty()) {
    subs.b = vlanea_world::make_batch(kL2SubifBundle, rows);
    subs.mbrs = subs.base;
    status |= judge_delete(subs.run(conn, false), subs, "bundle sub-interfaces");
  }
  rows.clear();
  Call bundles;
  for (const Bundle &b : bundles_) {
    if (!b.intf.created) continue;
    rows.emplace_back(b.intf.ifh, vlanea_world::main_record(kBundle, false));
    bundles.mbrs.push_back(list_of(b.members));
  }
  if (!rows.empty()) {
    bundles.b = vlanea_world::make_batch(kBundle, rows);
    status |= judge_delete(bundles.run(conn, false), bundles, "bundles");
  }
  rows.clear();
  for (const Intf &p : ports_) rows.emplace_back(p.ifh, vlanea_world::main_record(kPhysical, false));
  if (!rows.empty()) {
    Call ports{vlanea_world::make_batch(kPhysical, rows), {}, {}};
    status |= judge_delete(ports.run(conn, false), ports, "bundle member ports");
  }
  // Records of what was refused and never deleted.
  for (const Bundle &b : bundles_)
    if (eth_ea_idb_h_type idb = hostos_ethea_db_find(b.intf.ifh)) hostos_ethea_db_remove(idb);
  return status;
}

void Bundles::forget() const {
  for (const Sub &s : subs_) hostos_im_remove(s.intf.ifh);
  for (const Bundle &b : bundles_) {
    hostos_pidb_remove(b.intf.ifh);
    hostos_im_remove(b.intf.ifh);
  }
  for (const Intf &p : ports_) {
    hostos_pidb_remove(p.ifh);
    hostos_im_remove(p.ifh);
  }
}

std::string Bundles::name_of(unsigned long long key) const {
  auto named = [key](const Intf &i) { return key == i.ifh || key >> 32 == i.ifh; };
  for (const Intf &p : ports_)
    if (named(p)) return " " + p.name;
  for (const Bundle &b : bundles_)
    if (named(b.intf)) return " " + b.intf.name;
  for (const Sub &s : subs_)
    if (named(s.intf)) return " " + s.intf.name;
  return "";
}

namespace {

constexpr uint32_t kL1port = 443, kPortStats = 444;  // the main-port agent's NPU port object; the NPU's statistics

struct MainPort {
  hostos_ethea_mp_intf intf{};
  hostos_card_subif line{};
  hostos_ethea_mp_result result{};
};

// The platform as it stands before the host creates a port: the driver instance and the port's properties, its
// NIF, its interface-manager row and the NPU's statistics object of the port.
int make_main_ports_known(const std::vector<MainPort> &ports) {
  if (int rc = hostos_optics_dispatch_set_instance(0, 1); rc != 0) return rc;
  for (const MainPort &p : ports) {
    uint8_t props[OPTICS_DISPATCH_PROPS_SIZE] = {};
    props[8] = 1;  // present
    const auto bay = static_cast<uint16_t>(p.line.ctrl), port = static_cast<uint16_t>(p.line.port);
    if (int rc = hostos_platform_set_nif(bay, port, port); rc != 0) return rc;
    if (int rc = hostos_optics_dispatch_set_props(port, bay, props); rc != 0) return rc;
    hostos_im_intf im{};
    im.ifh = p.intf.ifh;
    std::snprintf(im.name, sizeof im.name, "%s", p.intf.name);
    if (int rc = hostos_im_add(&im); rc != 0) return rc;
    const uint64_t stats_key = p.intf.ifh | uint64_t{30} << 32;
    const uint8_t npu = 0;
    if (int rc = hostos_npuobj_ctl_put(kPortStats, &stats_key, 8, "npu_id", 0, &npu, 1); rc != 0) return rc;
  }
  return 0;
}

// The interface manager learns a port's connection id (its local port) once the port is up.
void learn_cid(const MainPort &p) {
  hostos_im_intf im{};
  if (hostos_im_get(p.intf.ifh, &im) != 0) return;
  im.has_cid = 1;
  im.cid = p.result.local_port;
  hostos_im_add(&im);
}

std::string main_port_name(const std::vector<MainPort> &ports, const std::string &key) {
  const unsigned long long k = std::strtoull(key.c_str(), nullptr, 16);
  for (const MainPort &p : ports)
    if (k == p.intf.ifh || (k & 0xffffffffu) == p.intf.ifh) return std::string(" ") + p.intf.name;
  return "";
}

// The agent's create slot over every port; each refusal said. False when the slot itself failed.
bool create_main_ports(std::vector<MainPort> &ports) {
  std::vector<hostos_ethea_mp_intf> batch;
  for (const MainPort &p : ports) batch.push_back(p.intf);
  std::vector<hostos_ethea_mp_result> out(batch.size());
  if (int rc = hostos_ethea_mp_create(batch.data(), static_cast<int32_t>(batch.size()), 0, out.data()); rc != 0) {
    say("main-port agent: create answered %d (%s)", rc, std::strerror(rc));
    return false;
  }
  size_t made = 0;
  for (size_t i = 0; i < ports.size(); i++) {
    MainPort &p = ports[i];
    p.result = out[i];
    if (p.result.status == 0) {
      made++;
      learn_cid(p);
    } else {
      say("main-port agent refused %s (card line %u): code %u (%s)", p.intf.name, p.line.line, p.result.status,
          cerr_strerror(p.result.status));
    }
  }
  say("main-port agent: %zu of %zu main ports created", made, ports.size());
  for (const MainPort &p : ports)
    if (p.result.status == 0)
      say("  %s (%s): l1port speed %llu Mbit/s, mtu %llu; local port %u, PIC %s", p.intf.name,
          hex(p.intf.ifh).c_str(), static_cast<unsigned long long>(field(kL1port, p.intf.ifh, "speed")),
          static_cast<unsigned long long>(field(kL1port, p.intf.ifh, "mtu")), p.result.local_port,
          hex(p.result.pic).c_str());
  return true;
}

std::vector<stats::Port> stats_ports(const std::vector<MainPort> &ports) {
  std::vector<stats::Port> out;
  for (const MainPort &p : ports)
    if (p.result.status == 0) out.emplace_back(p.intf.ifh, p.intf.name);
  return out;
}

bool start_main_port_agent() {
  if (hostos_ethea_load(NPUSIDE_MAINPORTEA, 0) != 0) {
    say("main-port agent: cannot load %s: %s", NPUSIDE_MAINPORTEA, hostos_ethea_last_error());
    return false;
  }
  say("main-port agent: loaded %s", NPUSIDE_MAINPORTEA);
  const int rc = hostos_ethea_mp_init(nullptr, 0);
  eth_intf_ea_plat_ops_type ops{};
  hostos_ethea_mp_ops(&ops);
  if (rc != 0 || ops.intf_create == nullptr || ops.intf_delete == nullptr) {
    say("main-port agent: the entry answered %d%s", rc,
        ops.intf_create == nullptr || ops.intf_delete == nullptr ? ", without a create and a delete slot" : "");
    return false;
  }
  say("main-port agent: entry ran on the host's event manager, create and delete slots filled");
  return true;
}

// A run directory of the host's own below the NPU side's: the stand-ins keep their state per run directory.
bool own_run_directory() {
  const char *root = hostos_root();
  if (root == nullptr) return false;
  const std::string own = std::string(root) + "/mainport";
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return false;
  setenv("HOSTOS_ROOT", own.c_str(), 1);
  hostos_root_reset();
  return hostos_root() != nullptr;
}

int serve_main_ports(std::vector<MainPort> &ports, const sigset_t &stop) {
  // Ends with the NPU side, also when it ends without stopping the host.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!own_run_directory()) {
    say("main-port agent: no run directory of its own");
    return 1;
  }
  // A fresh platform: what an earlier, killed run left in this run directory is not this card's.
  hostos_npuobj_ctl_reset();
  hostos_pidb_ctl_reset();
  if (make_main_ports_known(ports) != 0) {
    say("main-port agent: the platform cannot describe the card's ports");
    return 1;
  }
  const int snap = hostos_npuobj_ctl_snapshot();
  const auto name = [&ports](const std::string &key) { return main_port_name(ports, key); };
  bool ok = start_main_port_agent() && create_main_ports(ports);
  if (ok) {
    say("main-port agent programmed, by NPU object table (objects, first ones by key):");
    show_store(snap, name);
    stats::show(stats_ports(ports));
    say("main-port agent: serving");
  }
  int sig = 0;
  sigwait(&stop, &sig);
  std::vector<hostos_ethea_mp_intf> made;
  for (const MainPort &p : ports)
    if (p.result.status == 0 && ok) made.push_back(p.intf);
  if (!made.empty()) {
    const int rc = hostos_ethea_mp_delete(made.data(), static_cast<uint32_t>(made.size()), 0);
    say("main-port agent: %zu main ports deleted%s", made.size(), rc == 0 ? "" : " (the delete slot failed)");
    ok = ok && rc == 0;
  }
  if (ok && !stats::released(stats_ports(ports))) ok = false;
  hostos_ethea_unload(0);
  for (const MainPort &p : ports) hostos_im_remove(p.intf.ifh);
  say("main-port agent: store after the stop:");
  if (show_store(snap, name) != 0) return 1;
  say("main-port agent:   store empty: nothing of this run is left");
  return ok ? 0 : 1;
}

}  // namespace

bool MainPortHost::start(const std::vector<hostos_card_subif> &lines, const Bundles &bundles, const sigset_t &stop,
                         int &status) {
  std::vector<MainPort> ports;
  std::vector<hostos_card_subif> wanted = bundles.member_ports();
  for (const hostos_card_subif &s : lines)
    if (s.bundle == 0) wanted.push_back(s);
  for (const hostos_card_subif &s : wanted) {
    const uint32_t ifh = port_handle(s.ctrl, s.port);
    if (std::any_of(ports.begin(), ports.end(), [ifh](const MainPort &p) { return p.intf.ifh == ifh; })) continue;
    MainPort p;
    p.intf.ifh = ifh;
    std::snprintf(p.intf.name, sizeof p.intf.name, "%s", port_name(s).c_str());
    p.intf.settings.admin_up = 1;
    p.intf.settings.speed = s.port_speed / 1000;  // Mbit/s
    p.intf.settings.mtu = 1514;
    port_mac(s, p.intf.settings.mac);
    p.intf.settings.dplx = 2;  // full
    p.line = s;
    ports.push_back(p);
  }
  std::sort(ports.begin(), ports.end(), [](const MainPort &a, const MainPort &b) { return a.intf.ifh < b.intf.ifh; });
  if (ports.empty()) return false;
  std::fflush(stdout);
  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own: a stop signal sent to the NPU side's group leaves the host to the NPU side's stop.
    setpgid(0, 0);
    status = serve_main_ports(ports, stop);
    return true;
  }
  if (pid_ < 0) say("main-port agent: no host process (%s); the main ports are not created", std::strerror(errno));
  else say("main-port agent: its host runs as process %d, %zu main ports", static_cast<int>(pid_), ports.size());
  return false;
}

int MainPortHost::finish(int status) {
  if (pid_ <= 0) return status;
  kill(pid_, SIGTERM);
  int ws = 0;
  while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  const int host = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
  pid_ = -1;
  return status != 0 ? status : host;
}

}  // namespace npuside
