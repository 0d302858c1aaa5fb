// Port-mapper stand-in: the mapper table fed by the producer's records (or seeded), the punt tables, captured
// producer messages and the producer's resend request on its manager.
#include "hostos/portmapper/portmapper.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"

namespace {

using punt_key = std::tuple<uint32_t, uint32_t, uint16_t, uint16_t, uint32_t>;  // slot, sysport, lif, rif, 2x
using oam_key = std::tuple<uint32_t, uint32_t, uint16_t>;                        // slot, unit, lif

// One accepted producer message, copied so that it outlives the caller's buffer; a refused message
// leaves nothing here.
struct sent_msg {
  uint16_t dest;
  std::vector<uint8_t> bytes;
};

// Records and member lists sit in one struct so that dpa_port_mapper_producer_send can copy,
// change and swap them together.
struct table {
  std::map<uint32_t, dpa_pm_ifh_rec> recs;
  // Being a set, a repeated add changes nothing and the members read back in ascending order. A
  // list emptied by deletes may stay behind as an empty set.
  std::map<uint32_t, std::set<uint32_t>> members;  // bundle -> member ports
};

// mu guards the fields declared after ctl. The functions here use ctl without holding mu, so an
// operation typically enters ctl first and locks afterwards.
struct state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_PORTMAPPER_OP_COUNT};
  bool producer = false;
  std::string producer_name;
  void *producer_evm = nullptr;
  dpa_port_mapper_producer_cb producer_cb = nullptr;
  void *producer_ctx = nullptr;
  uint64_t generation = 0;  // a reset makes pending resend requests moot
  table tab;
  std::map<punt_key, dpa_punt_map_result> punts;
  std::map<oam_key, dpa_punt_map_result> oams;
  std::vector<sent_msg> sent;
  std::vector<hostos_pm_lookup> lookups;
  // Goes on counting once the lookups log is full, so it may exceed lookups.size().
  size_t lookup_total = 0;
};

state &st() {
  static state *s = new state;  // never destroyed: callers may run while the process exits
  return *s;
}

// Copied with memcpy because the record bytes come from a caller's buffer of unknown alignment;
// the value is read in host byte order.
uint32_t u32_at(const uint8_t *p, size_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}

// Operations the mapper knows: creates and updates put the interface, deletes remove it, members join or leave.
bool puts(uint8_t oper) {
  // Operation 5, the member add, is missing on purpose: it stores a record too, but well_formed
  // admits it by name and apply gives it the extra step of joining the member list.
  return (oper >= 1 && oper <= 4) || (oper >= 8 && oper <= 11) || oper == 22 || oper == 25;
}
// A range test, so it relies on the delete operations being numbered without a gap between these
// two constants.
bool removes(uint8_t oper) { return oper >= PM_OPER_DELETE_PHY && oper <= PM_OPER_DELETE_SUB; }
constexpr uint8_t kOperMemberAdd = 5;

// A record the mapper can take: flag bit 0, a known operation and a handle that names the interface.
bool well_formed(const uint8_t *r) {
  const uint8_t oper = r[PM_PRODUCER_OFF_OPER];
  if ((r[PM_PRODUCER_OFF_FLAGS] & 1u) == 0) return false;
  if (!puts(oper) && !removes(oper) && oper != kOperMemberAdd && oper != PM_OPER_MEMBER_DELETE) return false;
  // One non-zero handle is enough, and it guarantees that apply finds a non-zero key for the
  // record.
  return u32_at(r, PM_PRODUCER_OFF_SUB_IFH) != 0 || u32_at(r, PM_PRODUCER_OFF_PORT_IFH) != 0 ||
         u32_at(r, PM_PRODUCER_OFF_BUNDLE_IFH) != 0;
}

// One producer record applied to a table.
void apply(table &t, const uint8_t *r) {
  // Expects a record that passed well_formed. It changes only the table it is given, and the
  // caller decides whether that table becomes the live one.
  const uint8_t oper = r[PM_PRODUCER_OFF_OPER];
  const uint32_t port = u32_at(r, PM_PRODUCER_OFF_PORT_IFH);
  const uint32_t sub = u32_at(r, PM_PRODUCER_OFF_SUB_IFH);
  const uint32_t bundle = u32_at(r, PM_PRODUCER_OFF_BUNDLE_IFH);
  // The most specific handle names the record: sub-interface, then port, then bundle. With sub 0,
  // port 0x10 and bundle 0x20 the key is 0x10; with sub 0x30 as well it is 0x30.
  const uint32_t key = sub != 0 ? sub : port != 0 ? port : bundle;
  if (removes(oper)) {
    t.recs.erase(key);
    t.members.erase(key);
    // The removed handle may be a member anywhere, so each bundle's list is searched. Records that
    // name it as their bundle keep that word, and dpa_ifh_mapper goes on answering
    // PM_ERR_IS_BUNDLE for it.
    for (auto &[b, m] : t.members) m.erase(key);
    return;
  }
  // Leaving a bundle keeps the interface's record and only clears its bundle fields.
  if (oper == PM_OPER_MEMBER_DELETE) {
    if (auto it = t.recs.find(key); it != t.recs.end()) {
      // The bundle held in the record may differ from the one the message names, so the interface
      // is taken out of both lists, here and below.
      if (it->second.bundle_ifh != 0) t.members[it->second.bundle_ifh].erase(key);
      it->second.bundle_ifh = 0;
      it->second.is_member = 0;
    }
    if (bundle != 0) t.members[bundle].erase(key);
    return;
  }
  // The mapper's own fields (266 on) stay with an interface it holds already.
  dpa_pm_ifh_rec rec{};
  if (auto it = t.recs.find(key); it != t.recs.end()) rec = it->second;
  auto *raw = reinterpret_cast<uint8_t *>(&rec);
  // The mapper's own bytes inside the copied span (remote-bundle word, recycle flag and the free bytes around it)
  // are the seeder's, never the producer's.
  const uint16_t remote_bundle = rec.remote_bundle;
  uint8_t kept[PM_REC_FREE_LEN];
  std::memcpy(kept, raw + PM_REC_FREE_OFF, sizeof kept);
  // From byte 8 on, the producer record is laid out like the start of the mapper record, so one
  // copy fills the fields up to sub_word. It also overwrites the bytes saved above, so the order
  // must stay save, copy, restore.
  std::memcpy(raw, r + 8, offsetof(dpa_pm_ifh_rec, sub_word));
  rec.remote_bundle = remote_bundle;
  std::memcpy(raw + PM_REC_FREE_OFF, kept, sizeof kept);
  // sub_word lies beyond the copied span and is located by its own offset in each of the two
  // layouts.
  std::memcpy(&rec.sub_word, r + offsetof(dpa_pm_producer_rec, sub_word), sizeof rec.sub_word);
  // Readers key word 0 by port: a bundle and its sub-interfaces, which name no port, give the bundle.
  if (rec.port_key == 0) rec.port_key = bundle;
  // PM_REC_MAPPED stands in when there is no sub-interface, so the field isn't left at the
  // producer's 0.
  rec.sub_ifh = sub != 0 ? sub : PM_REC_MAPPED;
  // Only a port inside a different bundle counts as a member. Port 0x10 with bundle 0x20 and sub 0
  // gives 1; the same record with sub 0x30 gives 0, as does a port equal to its bundle.
  rec.is_member = sub == 0 && port != 0 && bundle != 0 && bundle != port ? 1 : 0;
  t.recs[key] = rec;
  // Only the member add joins the list. A create or update that names a bundle sets is_member but
  // leaves the lists alone, so hostos_portmapper_members and dpa_pmdb_get_num_members can give
  // different numbers.
  if (oper == kOperMemberAdd && rec.is_member) t.members[bundle].insert(key);
}

// A heap-allocated request that travels through the manager as the event's context. It carries its
// own copy of the callback and context, so run_resend needs nothing but the generation from the
// shared state.
struct resend_req {
  uint64_t generation;
  dpa_port_mapper_producer_cb cb;
  void *ctx;
  uint16_t dest;
  uint64_t mask;
};

// Runs on the producer's manager and owns the request: it is freed whether or not the callback was
// made.
void run_resend(void *p) {
  auto *req = static_cast<resend_req *>(p);
  bool live;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    // A request posted at generation 3 is dropped once a reset has moved the state to 4, because
    // its producer has been forgotten.
    live = req->generation == s.generation;
  }
  // Called with the lock released: a producer that answers by sending records at once enters
  // dpa_port_mapper_producer_send, which takes the same non-recursive mutex.
  if (live) req->cb(req->dest, req->mask, req->ctx);
  delete req;
}

// Called with the lock held; the log stays bounded however many packets a run looks up.
void log_lookup(state &s, const hostos_pm_lookup &l) {
  s.lookup_total++;
  if (s.lookups.size() < HOSTOS_PM_LOOKUP_LOG_MAX) s.lookups.push_back(l);
}

// Common path of the plain and 2x punt lookups. A miss clears the result and gives
// PM_ERR_NOT_FOUND; an injected error returns before the result is touched.
int punt_lookup(const hostos_pm_lookup &asked, dpa_punt_map_result *res) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    const auto op = static_cast<hostos_portmapper_op>(asked.op);
    const uint32_t slot = asked.slot, sysport = asked.sysport;
    const uint16_t lif = asked.lif, rif = asked.rif;
    const bool twox = op == HOSTOS_PORTMAPPER_OP_PUNT_2X && asked.double_header != 0;
    {
      // Logged before the injection and the argument check, so lookups that fail also show up in
      // the log.
      std::lock_guard lock(s.mu);
      log_lookup(s, asked);
    }
    if (auto err = s.ctl.enter(op, sysport)) return *err;
    if (res == nullptr) return PM_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    // A 2x lookup with a non-zero double_header tries the double-header entry first (last key part
    // 1) and falls back to the single-header one (0). A plain lookup, or a 2x one with
    // double_header 0, goes straight to the single-header entry.
    auto it = twox ? s.punts.find(punt_key{slot, sysport, lif, rif, 1}) : s.punts.end();
    if (it == s.punts.end()) it = s.punts.find(punt_key{slot, sysport, lif, rif, 0});
    if (it == s.punts.end()) {
      *res = dpa_punt_map_result{};
      return static_cast<int>(PM_ERR_NOT_FOUND);
    }
    *res = it->second;
    return 0;
  });
}

// The database listings: entries answering with handle A == ifh, of port form (no LIF or RIF) or not.
int pmdb_list(uint32_t ifh, bool port_form, dpa_pmdb_punt_entry *out, uint32_t *count) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PMDB)) return *err;
    if (out == nullptr || count == nullptr) return PM_ERR_BAD_ARG;
    std::vector<dpa_pmdb_punt_entry> v;
    {
      std::lock_guard lock(s.mu);
      for (const auto &[k, r] : s.punts) {
        const auto &[slot, sysport, lif, rif, twox] = k;
        // Port form needs both LIF and RIF to be 0, so an entry with LIF 5 and RIF 0 is listed
        // only when port_form is false.
        if (r.ifh_a != ifh || ((lif == 0 && rif == 0) != port_form)) continue;
        v.push_back(dpa_pmdb_punt_entry{{slot, sysport, lif, rif, twox}, r});
      }
    }
    // Nothing is copied when the room is too small. With 3 matches and *count 2 the caller gets
    // PM_ERR_BAD_ARG and *count 3, and can retry with enough room.
    if (v.size() > *count) {
      *count = static_cast<uint32_t>(v.size());
      return PM_ERR_BAD_ARG;
    }
    std::copy(v.begin(), v.end(), out);
    *count = static_cast<uint32_t>(v.size());
    return 0;
  });
}

}  // namespace

HOSTOS_CTL_REGISTER(portmapper, hostos_portmapper_ctl_reset)

extern "C" {

// A later init replaces the earlier producer without raising the generation, so resend requests
// already queued still call the earlier callback.
int dpa_port_mapper_producer_init(const dpa_port_mapper_producer_info *info) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PRODUCER_INIT)) return *err;
    if (info == nullptr || info->name == nullptr || info->evm == nullptr || info->cb == nullptr)
      return PM_ERR_BAD_ARG;
    // The state keeps the manager that hostos_evm_of resolves, not the handle passed in, because
    // resend requests are later posted to it directly.
    void *evm = hostos_evm_of(info->evm);
    if (evm == nullptr) return PM_ERR_BAD_ARG;
    std::string name(info->name);
    std::lock_guard lock(s.mu);
    s.producer = true;
    s.producer_name = std::move(name);
    s.producer_evm = evm;
    s.producer_cb = info->cb;
    s.producer_ctx = info->ctx;
    return 0;
  });
}

// Checks run in a fixed order: injection, the message's shape, a registered producer, then each
// record. Malformed records sent before any init therefore give PM_ERR_NO_PRODUCER.
int dpa_port_mapper_producer_send(uint16_t dest, uint32_t len, const void *records) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND, dest)) return *err;
    // The length must be a non-zero whole number of records, which keeps the loops below from
    // reading past the end.
    if (records == nullptr || len == 0 || len % PM_PRODUCER_REC_SIZE != 0) return PM_ERR_BAD_ARG;
    const auto *p = static_cast<const uint8_t *>(records);
    sent_msg msg{dest, std::vector<uint8_t>(p, p + len)};
    std::lock_guard lock(s.mu);
    if (!s.producer) return static_cast<int>(PM_ERR_NO_PRODUCER);
    // A message is taken whole or not at all: every record is checked before the first is applied.
    for (uint32_t off = 0; off < len; off += PM_PRODUCER_REC_SIZE)
      if (!well_formed(p + off)) return PM_ERR_BAD_ARG;
    // Applied to a copy and swapped in, so running out of memory half-way leaves the table as it was.
    table next = s.tab;
    for (uint32_t off = 0; off < len; off += PM_PRODUCER_REC_SIZE) apply(next, p + off);
    // Room for the capture is made before the swap, so the push_back after it cannot run out of
    // memory and leave a changed table without its message.
    s.sent.reserve(s.sent.size() + 1);
    s.tab = std::move(next);
    s.sent.push_back(std::move(msg));
    return 0;
  });
}

// Keeps no state: apart from counting and injection it only refuses a null handle, and the lookups
// work without it.
int dpa_init_mapper(void *handle) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_INIT_MAPPER)) return *err;
    return handle == nullptr ? PM_ERR_BAD_ARG : 0;
  });
}

// A handle with a record of its own gets that record, even if it is also a bundle. The bundle
// answer is only for handles without one.
int dpa_ifh_mapper(uint32_t ifh, dpa_pm_ifh_rec *rec) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_IFH_MAPPER, ifh)) return *err;
    if (rec == nullptr) return PM_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    auto it = s.tab.recs.find(ifh);
    if (it == s.tab.recs.end()) {
      *rec = dpa_pm_ifh_rec{};
      // Searches for a record that names the handle as its bundle. Handle 0 is excluded because
      // records without a bundle hold 0 there and would all match.
      for (const auto &[other, r] : s.tab.recs)
        if (ifh != 0 && r.bundle_ifh == ifh) return static_cast<int>(PM_ERR_IS_BUNDLE);
      return static_cast<int>(PM_ERR_UNKNOWN);
    }
    *rec = it->second;
    return 0;
  });
}

// pkt_type is logged but plays no part in choosing the entry.
int dpa_punt_mapper(uint32_t sysport, uint16_t lif, uint16_t rif, uint32_t pkt_type, uint32_t slot,
                    dpa_punt_map_result *res) {
  return punt_lookup(hostos_pm_lookup{HOSTOS_PORTMAPPER_OP_PUNT, slot, sysport, lif, rif, pkt_type, 0, 0, 0, 0}, res);
}

int dpa_2x_punt_mapper(uint32_t sysport, uint16_t lif, uint16_t rif, uint32_t pkt_type, uint32_t slot,
                       uint32_t double_header, dpa_punt_map_result *res) {
  return punt_lookup(
      hostos_pm_lookup{HOSTOS_PORTMAPPER_OP_PUNT_2X, slot, sysport, lif, rif, pkt_type, double_header, 0, 0, 0}, res);
}

// Follows the same order as punt_lookup but reads the OAM table; a and b go into the log only, and
// injections match on the LIF.
int dpa_punt_mapper_oam(uint32_t slot, uint32_t unit, uint16_t lif, uint32_t a, uint32_t b, dpa_punt_map_result *res) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    {
      std::lock_guard lock(s.mu);
      log_lookup(s, hostos_pm_lookup{HOSTOS_PORTMAPPER_OP_PUNT_OAM, slot, 0, lif, 0, 0, 0, unit, a, b});
    }
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PUNT_OAM, lif)) return *err;
    if (res == nullptr) return PM_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    auto it = s.oams.find(oam_key{slot, unit, lif});
    if (it == s.oams.end()) {
      *res = dpa_punt_map_result{};
      return static_cast<int>(PM_ERR_NOT_FOUND);
    }
    *res = it->second;
    return 0;
  });
}

// Counts flagged records rather than reading the member lists. The bundle needs a record of its
// own: two members pointing at 0x20 still give PM_ERR_NOT_FOUND while 0x20 itself has none.
int dpa_pmdb_get_num_members(uint32_t bundle, uint32_t *count) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PMDB)) return *err;
    if (count == nullptr) return PM_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    if (s.tab.recs.count(bundle) == 0) return static_cast<int>(PM_ERR_NOT_FOUND);
    uint32_t n = 0;
    for (const auto &[ifh, r] : s.tab.recs)
      if (r.is_member != 0 && r.bundle_ifh == bundle) n++;
    *count = n;
    return 0;
  });
}

int dpa_pmdb_get_port_punt_entries(uint32_t port, dpa_pmdb_punt_entry *out, uint32_t *count) {
  return pmdb_list(port, true, out, count);
}
int dpa_pmdb_get_sub_punt_entries(uint32_t sub, dpa_pmdb_punt_entry *out, uint32_t *count) {
  return pmdb_list(sub, false, out, count);
}
// Same filter as the port listing: it matches the bundle against handle A, not against the bundle
// word in handle B.
int dpa_pmdb_get_bundle_punt_entries(uint32_t bundle, dpa_pmdb_punt_entry *out, uint32_t *count) {
  return pmdb_list(bundle, true, out, count);
}
int dpa_pmdb_get_bundle_sub_punt_entries(uint32_t sub, dpa_pmdb_punt_entry *out, uint32_t *count) {
  return pmdb_list(sub, false, out, count);
}

// An exact match: unlike the 2x lookup, a missing double-header entry does not fall back to the
// single-header one.
int dpa_pmdb_get_punt_entry_by_key(const dpa_pmdb_punt_key *key, dpa_pmdb_punt_entry *out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PORTMAPPER_OP_PMDB)) return *err;
    if (key == nullptr || out == nullptr) return PM_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    // double_header is reduced to 0 or 1, the form the stored keys have; the entry handed back
    // carries the caller's key unchanged.
    auto it = s.punts.find(punt_key{key->slot, key->sysport, key->lif, key->rif, key->double_header != 0});
    if (it == s.punts.end()) return static_cast<int>(PM_ERR_NOT_FOUND);
    *out = dpa_pmdb_punt_entry{*key, it->second};
    return 0;
  });
}

// ---- Test control ----

int hostos_portmapper_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // An injected 0 would look like success to the caller, so it is refused.
  if (err == 0) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_portmapper_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_portmapper_ctl_reset(void) {
  state &s = st();
  s.ctl.reset();
  std::lock_guard lock(s.mu);
  s.producer = false;
  s.producer_name.clear();
  s.producer_evm = nullptr;
  s.producer_cb = nullptr;
  s.producer_ctx = nullptr;
  // Raised rather than cleared, so that requests posted before the reset carry an older number and
  // run_resend discards them.
  s.generation++;
  s.tab.recs.clear();
  s.tab.members.clear();
  s.punts.clear();
  s.oams.clear();
  s.sent.clear();
  s.lookups.clear();
  // clear() alone would keep the log's memory, which may have grown to HOSTOS_PM_LOOKUP_LOG_MAX
  // entries.
  s.lookups.shrink_to_fit();
  s.lookup_total = 0;
}

// Stores the record as given, the mapper's own fields included, and leaves the member lists as
// they are.
int hostos_portmapper_set(uint32_t ifh, const dpa_pm_ifh_rec *rec) {
  return hostos::c_entry([&]() -> int {
    if (ifh == 0 || rec == nullptr) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    s.tab.recs[ifh] = *rec;
    return 0;
  });
}

// The value survives later producer updates because apply saves and restores it around its copy.
int hostos_portmapper_set_remote_bundle(uint32_t ifh, uint16_t flag) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.tab.recs.find(ifh);
  if (it == s.tab.recs.end()) return 2;
  it->second.remote_bundle = flag;
  return 0;
}

// A null rec turns the call into a test for presence.
int hostos_portmapper_get(uint32_t ifh, dpa_pm_ifh_rec *rec) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.tab.recs.find(ifh);
  if (it == s.tab.recs.end()) return ENOENT;
  if (rec != nullptr) *rec = it->second;
  return 0;
}

// Takes away the record only; unlike a producer's delete, it leaves the handle in the member
// lists.
int hostos_portmapper_remove(uint32_t ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.tab.recs.erase(ifh) != 0 ? 0 : ENOENT;
}

size_t hostos_portmapper_count(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.tab.recs.size();
}

// The return value is the full number whatever was copied: with 3 members and cap 2, two are
// written and 3 is returned. A null out just asks for the number.
size_t hostos_portmapper_members(uint32_t bundle, uint32_t *out, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.tab.members.find(bundle);
  if (it == s.tab.members.end()) return 0;
  size_t n = 0;
  for (uint32_t m : it->second)
    if (out != nullptr && n < cap) out[n++] = m;
  return it->second.size();
}

int hostos_portmapper_punt_add(const dpa_pmdb_punt_entry *e) {
  return hostos::c_entry([&]() -> int {
    if (e == nullptr) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    // An entry already under this key is replaced, and any non-zero double_header is stored as 1.
    s.punts[punt_key{e->key.slot, e->key.sysport, e->key.lif, e->key.rif, e->key.double_header != 0}] = e->result;
    return 0;
  });
}

int hostos_portmapper_seed_intf(const hostos_pm_intf *d) {
  return hostos::c_entry([&]() -> int {
    if (d == nullptr || d->ifh == 0) return EINVAL;
    // With ifh 0x30 and port_ifh 0x10 this is a sub-interface: handle A becomes 0x10 and handle C
    // 0x30. With port_ifh 0 or equal to ifh it is a port: A is ifh and C is 0.
    const bool sub = d->port_ifh != 0 && d->port_ifh != d->ifh;
    dpa_pmdb_punt_entry e{};
    e.key = d->key;
    e.result.ifh_a = sub ? d->port_ifh : d->ifh;
    e.result.ifh_b = d->bundle_ifh;
    e.result.ifh_c = sub ? d->ifh : 0;
    e.result.kind = d->kind;
    e.result.vlan = d->vlan;
    // Keeps the low 18 bits, so 0x40001 is stored as 1.
    e.result.fwd_domain = d->fwd_domain & 0x3FFFF;
    std::memcpy(e.result.handles, d->handles, sizeof e.result.handles);
    std::memcpy(e.result.table_ids, d->table_ids, sizeof e.result.table_ids);
    // The mapper record as a producer record of the same interface would leave it, plus the seeded flag.
    dpa_pm_producer_rec p{};
    p.port_ifh = sub ? d->port_ifh : d->ifh;
    p.sub_ifh = sub ? d->ifh : 0;
    p.bundle_ifh = d->bundle_ifh;
    p.lif = d->lif;
    p.src_sys_port = d->src_sys_port;
    p.pp_port_id = d->pp_port;
    p.itmh2 = d->itmh_version;
    p.voq = d->voq;
    std::memcpy(p.unit_mac, d->unit_mac, sizeof p.unit_mac);
    p.unit = d->unit;
    p.rack = d->rack;
    p.slot = d->slot;
    dpa_pm_ifh_rec rec{};
    // The same 8-byte shift as in apply, but onto an empty record: seeding an interface again
    // drops a remote-bundle flag set earlier. The member lists are not touched either.
    std::memcpy(&rec, reinterpret_cast<const uint8_t *>(&p) + 8, offsetof(dpa_pm_ifh_rec, sub_word));
    rec.sub_ifh = sub ? d->ifh : PM_REC_MAPPED;
    rec.recycle = d->recycle;
    state &s = st();
    std::lock_guard lock(s.mu);
    // Both tables are written under one hold of the lock, so another thread can't look between the
    // two writes and see them disagree.
    s.punts[punt_key{e.key.slot, e.key.sysport, e.key.lif, e.key.rif, e.key.double_header != 0}] = e.result;
    s.tab.recs[d->ifh] = rec;
    return 0;
  });
}

int hostos_portmapper_oam_add(uint32_t slot, uint32_t unit, uint16_t lif, const dpa_punt_map_result *res) {
  return hostos::c_entry([&]() -> int {
    if (res == nullptr) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    s.oams[oam_key{slot, unit, lif}] = *res;
    return 0;
  });
}

size_t hostos_portmapper_lookups(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.lookup_total;
}

// Reaches only the kept entries. After 5000 lookups hostos_portmapper_lookups gives 5000, while
// index 4096 already gives ENOENT.
int hostos_portmapper_lookup_at(size_t index, hostos_pm_lookup *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.lookups.size()) return ENOENT;
  if (out != nullptr) *out = s.lookups[index];
  return 0;
}

size_t hostos_portmapper_sent(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.sent.size();
}

// Returns the full length even when cap cuts the copy short, so a call with a null buf can size
// the buffer first.
int64_t hostos_portmapper_sent_get(size_t index, uint16_t *dest, void *buf, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.sent.size()) return -1;
  const sent_msg &m = s.sent[index];
  if (dest != nullptr) *dest = m.dest;
  if (buf != nullptr) std::memcpy(buf, m.bytes.data(), std::min(cap, m.bytes.size()));
  return static_cast<int64_t>(m.bytes.size());
}

int hostos_portmapper_producer(char *name, size_t cap, void **evm) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (!s.producer) return ENOENT;
  if (name != nullptr && cap > 0) {
    // One byte is held back for the terminator: with cap 4 the name "mapper" comes back as "map".
    // With cap 0 the buffer is not written.
    const size_t n = std::min(cap - 1, s.producer_name.size());
    std::memcpy(name, s.producer_name.data(), n);
    name[n] = '\0';
  }
  if (evm != nullptr) *evm = s.producer_evm;
  return 0;
}

// Success means only that the request was queued; the callback runs later on the manager, and not
// at all if a reset comes first.
int hostos_portmapper_request_resend(uint16_t dest, uint64_t npu_mask) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    auto *req = new resend_req{};
    void *evm;
    {
      std::lock_guard lock(s.mu);
      if (!s.producer) {
        delete req;
        return ENOENT;
      }
      *req = resend_req{s.generation, s.producer_cb, s.producer_ctx, dest, npu_mask};
      evm = s.producer_evm;
    }
    // Posted after the lock is dropped, from a copy of the manager pointer. Once the post succeeds
    // run_resend owns req and may already have freed it, so only the failure path may touch it.
    const int rc = hostos_evm_post(evm, run_resend, req);
    if (rc != 0) {
      delete req;
      return EIO;
    }
    return 0;
  });
}

}  // extern "C"
