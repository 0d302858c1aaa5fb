// Port-interface database stand-in: records keyed by handle, with the topology taken from the interface manager's
// one table, and the handle helpers that read both. The database is a service of its own that outlives its
// clients: every change of a record goes to a journal in the run directory that a later process replays on its
// first call.
#include "hostos/pidb/pidb.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <new>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/common/journal_internal.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"

namespace {

// fresh() stores this in l2_lif, so ifh_2_l2_lif answers all ones until dpa_pidb_set_l2_lif writes
// a value. A stored 0 can thus be told from nothing set.
constexpr uint32_t kNoLif = 0xffffffffu;
// Upper bound on what ifh_2_all_sub_ints hands out in one call, whatever capacity the caller
// states in *count.
constexpr uint32_t kMaxSubInts = 4096;
constexpr const char *kJournalPath = "/var/run/pidb/records.journal";
// The kind byte is written to disk and compared again by replay_record, which passes over a record
// whose kind or length it does not know. Changing a value therefore drops the records of existing
// journals.
constexpr char kJournalPut = 1, kJournalErase = 2;  // a whole record; a handle's record gone

// One instance serves the whole process. mu guards the records, the parent index and the journal
// descriptor, and the three must change together: a record whose parent_ifh is not mirrored in
// under is missed by ifh_cnt_l2_sub_ints, and one not journaled is lost on the next load.
struct state {
  std::mutex mu;
  // Call counts and injected failures. The entry points consult it before they check their
  // arguments, so a call with bad arguments still goes through it, unless the function refuses
  // them up front.
  hostos::ctl::control ctl{HOSTOS_PIDB_OP_COUNT};
  std::map<uint32_t, hostos_pidb_entry> recs;
  // The records under each parent (non-zero), as the database answers a parent's sub-interfaces without a walk.
  std::unordered_map<uint32_t, std::set<uint32_t>> under;
  uint64_t opens = 0;
  uint32_t last_mode = 0;
  void *last_evm = nullptr;
  // Next pidb_id that dpa_pidb_bulk_create gives out. Replay raises it above the ids it reads, so
  // a restarted process goes on after them: a journal whose highest id is 7 leaves 8 here.
  uint32_t next_id = 1;
  // The physical-interface listing a test scripted (repeats and all), in place of the records' own.
  bool phy_scripted = false;
  std::vector<uint32_t> phy_script;
  // The journal of the run directory the records were loaded from (-1: none, the records live in memory only).
  bool loaded = false;
  // Set while the journal is read back. put_rec and erase_rec are shared with live changes, and
  // this flag keeps them from writing the records being replayed into the journal again.
  bool replaying = false;
  // The run directory the records belong to. ensure_loaded compares it with the current one on
  // each call; empty means there is none and nothing is written.
  std::string journal_root;
  int journal_fd = -1;
};

void ensure_loaded(state &s);

// The state as it is, for code that holds the lock already.
state &held() {
  // The mutex is not recursive, so code that already holds it has to come here: st() would lock it
  // a second time and hang.
  static state *s = new state;  // never destroyed: callers may run while the process exits
  return *s;
}
// The state with the run directory's records loaded.
state &st() {
  state &s = held();
  // The lock is held for loading only and released on return. Callers take it again before they
  // touch the records.
  std::lock_guard lock(s.mu);
  ensure_loaded(s);
  return s;
}

// The journal is made by the first change, so that a run directory without records holds no file of ours.
bool journal_open(state &s) {
  if (s.journal_fd >= 0) return true;
  // During replay journal_fd is still -1, so this return is what turns the journal writes of
  // put_rec and erase_rec into no-ops.
  if (s.replaying || s.journal_root.empty()) return false;
  char path[4096];
  // The directories above the journal may not exist yet in a new run directory, and O_CREAT makes
  // only the file itself.
  if (hostos_path_mkparents(kJournalPath, path, sizeof path) != 0) return false;
  s.journal_fd = hostos_open_file(kJournalPath, O_RDWR | O_CREAT | O_APPEND);
  if (s.journal_fd < 0) fprintf(stderr, "pidb: cannot open the journal: %s\n", strerror(errno));
  return s.journal_fd >= 0;
}

// Opens the journal before a bulk change: out of memory the change must not happen, so the call answers ENOMEM
// with nothing changed (the caller runs under c_entry).
void journal_prepare(state &s) {
  if (s.journal_fd >= 0 || s.replaying || s.journal_root.empty()) return;
  // Cleared first because journal_open can fail without setting errno, and a stale ENOMEM would
  // then be taken for this call's. Other failures are let through: the change then lives in memory
  // only.
  errno = 0;
  if (!journal_open(s) && errno == ENOMEM) throw std::bad_alloc();
}

// Journal records (caller holds the lock).
// A record is built on the stack: a change already made in memory must not fail for want of memory here.
void journal_append(state &s, char kind, const void *body, size_t len) {
  // Four leading bytes are left to the journal code, then the kind, then the body. replay_record
  // is handed the record from the kind byte on, so an erase passes 4 + 1 + 4 = 9 bytes here and is
  // seen as 5 there.
  char rec[5 + sizeof(hostos_pidb_entry)];
  if (len > sizeof rec - 5 || !journal_open(s)) return;
  rec[4] = kind;
  memcpy(rec + 5, body, len);
  hostos::journal::append(s.journal_fd, rec, 5 + len, "pidb");
}
void journal_put(state &s, const hostos_pidb_entry &e) { journal_append(s, kJournalPut, &e, sizeof e); }
void journal_erase(state &s, uint32_t ifh) { journal_append(s, kJournalErase, &ifh, sizeof ifh); }

uint64_t key_of(uint32_t ifh) { return ifh; }

// The parent index follows every record put in, changed or taken out (caller holds the lock). Entries are added
// before the record changes and dropped after, so that running out of memory leaves both as they were.
void unindex(state &s, uint32_t parent, uint32_t ifh) {
  // Parent 0 means no parent and is never indexed, so it is treated like a parent without an entry
  // and the call does nothing.
  auto it = parent != 0 ? s.under.find(parent) : s.under.end();
  if (it == s.under.end()) return;
  it->second.erase(ifh);
  // A set is not left behind empty, so an entry in under means at least one record names that
  // parent.
  if (it->second.empty()) s.under.erase(it);
}
// Adds (parent, ifh); true when it was not there. Out of memory nothing is added.
bool index(state &s, uint32_t parent, uint32_t ifh) {
  if (parent == 0) return false;
  try {
    // The result tells a caller whether it has something to undo. A pair that was already there
    // belongs to an existing record and must survive a rollback.
    return s.under[parent].insert(ifh).second;
  } catch (...) {
    unindex(s, parent, 0);  // drops the parent's entry if the failure left it empty
    throw;
  }
}
// Inserts or replaces the record of e.info.ifh. The new parent is indexed first, then the record
// is stored, then the old parent's entry goes. For a record moving from parent 10 to 20, a failed
// store removes only the entry under 20 and leaves the one under 10 valid.
void put_rec(state &s, const hostos_pidb_entry &e) {
  const uint32_t ifh = e.info.ifh, parent = e.info.parent_ifh;
  auto it = s.recs.find(ifh);
  const uint32_t old = it != s.recs.end() ? it->second.info.parent_ifh : 0;
  const bool added = index(s, parent, ifh);
  try {
    s.recs[ifh] = e;
  } catch (...) {
    if (added) unindex(s, parent, ifh);
    throw;
  }
  // With an unchanged parent the entry just confirmed by index() is the one to keep, so it must
  // not be removed here.
  if (old != parent) unindex(s, old, ifh);
  journal_put(s, e);
}
// The map erase comes last because the steps before it read the handle and the parent through the
// iterator, which the erase invalidates.
void erase_rec(state &s, std::map<uint32_t, hostos_pidb_entry>::iterator it) {
  journal_erase(s, it->first);
  unindex(s, it->second.info.parent_ifh, it->first);
  s.recs.erase(it);
}

// Drops what memory holds of the records (the journal stays); caller holds the lock.
void forget_records(state &s) {
  // Records, index, id counter and descriptor go together. Otherwise the next directory's records
  // would be mixed with the old ones or appended to the old file. The caller also has to change
  // loaded or journal_root, or nothing is read again.
  s.recs.clear();
  s.under.clear();
  s.next_id = 1;
  if (s.journal_fd >= 0) close(s.journal_fd);
  s.journal_fd = -1;
}

// Applies one journal record through the same functions as a live change, so the parent index is
// rebuilt on the way. Records come in the order they were written, so the last put of a handle
// wins and a later erase removes it.
void replay_record(state &s, const uint8_t *p, size_t n) {
  // The length must match the entry's size exactly. A put written with a different layout of
  // hostos_pidb_entry is skipped, not copied into the wrong fields.
  if (p[0] == kJournalPut && n == 1 + sizeof(hostos_pidb_entry)) {
    hostos_pidb_entry e;
    // Copied out because p points into a byte buffer with no promise of the alignment the struct
    // needs.
    std::memcpy(&e, p + 1, sizeof e);
    put_rec(s, e);
    s.next_id = std::max(s.next_id, e.pidb_id + 1);
  } else if (p[0] == kJournalErase && n == 1 + sizeof(uint32_t)) {
    uint32_t ifh = 0;
    std::memcpy(&ifh, p + 1, sizeof ifh);
    auto it = s.recs.find(ifh);
    if (it != s.recs.end()) erase_rec(s, it);
  }
}

// Rewrites the journal as one record per handle, beside and renamed over (a kill leaves the old one or the new).
void compact(state &s) {
  char path[4096], tmp[4096];
  // The new file lies beside the journal so that rename stays within one file system, where it
  // replaces the old name in one step.
  const std::string tmp_name = std::string(kJournalPath) + ".new";
  if (hostos_path(kJournalPath, path, sizeof path) != 0 || hostos_path(tmp_name.c_str(), tmp, sizeof tmp) != 0)
    return;
  unlink(tmp);
  const int fd = hostos_open_file(tmp_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND);
  if (fd < 0) return;
  const int old = s.journal_fd;
  // journal_put writes to whatever journal_fd names, so the descriptor is swapped before the loop
  // to send the records to the new file. A failed rename swaps it back, and later changes go on in
  // the old journal.
  s.journal_fd = fd;
  for (const auto &[ifh, e] : s.recs) journal_put(s, e);
  if (rename(tmp, path) != 0) {
    close(fd);
    unlink(tmp);
    s.journal_fd = old;
    return;
  }
  // The old descriptor now refers to a file without a name. The new one stays in journal_fd and,
  // opened with O_APPEND, takes the later changes.
  close(old);
}

// The records of the current run directory: loaded from its journal on the first call there (caller holds the
// lock). A change of run directory (a test's next case) starts from that directory's journal.
void ensure_loaded(state &s) {
  const char *root = hostos_root();
  const std::string here = root != nullptr ? root : "";
  // The usual way out: the same directory as on the last call, so memory is current and the file
  // is not read again.
  if (s.loaded && s.journal_root == here) return;
  if (s.loaded) forget_records(s);
  s.loaded = true;
  s.journal_root = here;
  if (root == nullptr) return;
  // Opened without O_CREAT, so a process that only reads leaves no file behind. When there is
  // none, journal_fd stays -1 and the first change creates it through journal_open.
  const int fd = hostos_open_file(kJournalPath, O_RDWR | O_APPEND);  // none yet: no records
  if (fd < 0) return;
  s.replaying = true;
  const size_t records =
      hostos::journal::replay(fd, 1, [&](const uint8_t *p, size_t n) { replay_record(s, p, n); }, "pidb");
  s.replaying = false;
  // Stored only after replay, as journal_append writes whenever the descriptor is valid, even with
  // replaying set.
  s.journal_fd = fd;
  // Rewrites only when the history is much longer than what it amounts to. With 10 handles the
  // limit is 2 * 10 + 64 = 84, so 85 records trigger it, while small journals are left alone.
  if (records > 2 * s.recs.size() + 64) compact(s);
}

// The table's view of one handle, with the bundle it belongs to and its slot there.
struct topo {
  hostos_im_intf row{};
  uint32_t bundle = 0;
  uint32_t slot = 0;
  uint16_t bundle_spa = 0;
};

// False when the interface manager has no row for the handle. A handle in no bundle still answers
// true, with bundle, slot and bundle_spa left at 0, so bundle != 0 is the membership test used by
// the callers.
bool topo_of(uint32_t ifh, topo &t) {
  if (hostos_im_get(ifh, &t.row) != 0) return false;
  if (hostos_im_bundle_of(ifh, &t.bundle, &t.slot) == 0) {
    hostos_im_intf b{};
    hostos_im_get(t.bundle, &b);
    t.bundle_spa = b.spa_id;
  }
  return true;
}

// Either sign is enough: a row of the sub-interface type counts even with no parent, and a row
// with a parent counts whatever its type.
bool is_sub(const hostos_im_intf &r) { return r.im_type == HOSTOS_IM_TYPE_SUBINTF || r.parent != 0; }

// Builds the record a handle starts with, from the interface manager's row. An unknown handle
// still gets one, with just the handle and kNoLif set, so the bulk calls accept handles the table
// lacks. It takes no lock and stores nothing.
hostos_pidb_entry fresh(uint32_t ifh) {
  hostos_pidb_entry e{};
  e.info.ifh = ifh;
  e.l2_lif = kNoLif;
  topo t;
  if (!topo_of(ifh, t)) return e;
  const hostos_im_intf &r = t.row;
  dpa_ifinfo_set_port_id(&e.info, r.local_port_id);
  e.info.local_port_id = r.local_port_id;
  e.info.intf_type = r.im_type;
  e.info.parent_ifh = r.parent;
  // A bundle names itself here, and a member names its bundle. Any other interface gets 0.
  e.info.bundle_ifh = r.im_type == HOSTOS_IM_TYPE_BUNDLE ? ifh : t.bundle;
  // One bit per NPU: npu 3 gives 0x8. Numbers from 64 up give an empty mask, because shifting a
  // 64-bit value that far is undefined.
  e.info.npu_mask = r.npu < 64 ? 1ull << r.npu : 0;
  // A member takes its bundle's SPA id and its slot as member id: slot 2 of a bundle with SPA id 7
  // is recorded as 7 and 2.
  dpa_ifinfo_set_spa_id(&e.info, t.bundle != 0 ? t.bundle_spa : r.spa_id);
  dpa_ifinfo_set_spa_member_id(&e.info, t.slot);
  uint32_t f = 0;
  if (r.im_type == HOSTOS_IM_TYPE_BUNDLE) f |= PIDB_IF_BUNDLE;
  if (is_sub(r)) f |= PIDB_IF_SUB;
  if (t.bundle != 0) f |= PIDB_IF_MEMBER;
  if (r.remote == 0) f |= PIDB_IF_LOCAL;
  if (r.created_as_l2 != 0) f |= PIDB_IF_L2;
  e.info.flags = f;
  // At most size - 1 bytes are copied into a zeroed entry, so the name stays terminated even when
  // it is cut.
  std::memcpy(e.name, r.name, strnlen(r.name, sizeof e.name - 1));
  return e;
}

// A setter: counted, maybe failed, then applied to the record when there is one.
template <class F>
int set(uint32_t ifh, F &&apply) {
  // apply runs with the lock held, so it may change the record but must not call st(). It also has
  // to keep the parent index right itself if it moves the record, as dpa_pidb_set_parent does.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_SET, key_of(ifh))) return *err;
    std::lock_guard lock(s.mu);
    auto it = s.recs.find(ifh);
    if (it == s.recs.end()) return PIDB_ERR_NOT_FOUND;
    const int rc = apply(it->second);
    // The whole record is written for each setter call, also when apply refused and changed
    // nothing. Replaying such a record is harmless, since it repeats the current state.
    journal_put(s, it->second);
    return rc;
  });
}

// A reader of the record alone.
template <class F>
int read_rec(hostos_pidb_op op, uint32_t ifh, const void *out, F &&read) {
  // read also runs under the lock. out is only tested for null here; the caller's lambda does the
  // writing, and on an error nothing is written.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(op, key_of(ifh))) return *err;
    if (out == nullptr) return IMC_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    auto it = s.recs.find(ifh);
    // Two kinds of absence: the interface manager knows the handle but the database has no record
    // of it, or neither knows it. The setters do not make this distinction.
    if (it == s.recs.end()) return hostos_im_get(ifh, nullptr) == 0 ? PIDB_ERR_NOT_FOUND : IMC_ERR_ABSENT;
    read(it->second);
    return 0;
  });
}

// A reader of the interface manager's table.
template <class F>
int read_topo(hostos_pidb_op op, uint32_t ifh, bool out_ok, F &&read) {
  // Unlike set() and read_rec(), this calls read without the lock, on a private copy of the row.
  // That is why the readers that also need a record can call st() and lock for themselves.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(op, key_of(ifh))) return *err;
    if (!out_ok) return IMC_ERR_BAD_ARG;
    topo t;
    if (!topo_of(ifh, t)) return IMC_ERR_ABSENT;
    return read(t);
  });
}

// Handles in ascending order into a caller's array of *count.
int hand_out(const std::vector<uint32_t> &v, uint32_t *ifhs, uint32_t *count) {
  // With too little room nothing is copied and *count becomes the size needed: 3 handles against
  // *count 2 return the error with *count set to 3, and the caller can retry. The order is that of
  // v, so a scripted list keeps its own order and repeats.
  if (ifhs == nullptr || count == nullptr) return PIDB_ERR_BAD_ARG;
  if (*count < v.size()) {
    *count = static_cast<uint32_t>(v.size());
    return PIDB_ERR_BAD_ARG;
  }
  std::copy(v.begin(), v.end(), ifhs);
  *count = static_cast<uint32_t>(v.size());
  return 0;
}

// Serves both the counting and the fetching calls: a null ifhs asks for the number alone. The
// fetching functions therefore refuse a null array before they come here, or a missing buffer
// would pass for a count request.
template <class Pred>
int listing(uint32_t *ifhs, uint32_t *count, Pred pred) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_LIST)) return *err;
    if (count == nullptr) return PIDB_ERR_BAD_ARG;
    std::vector<uint32_t> v;
    {
      // The lock covers only the walk. A count fetched earlier can be out of date by the time of
      // the fetch, and hand_out's size check covers that case.
      std::lock_guard lock(s.mu);
      for (const auto &[ifh, e] : s.recs)
        if (pred(e.info)) v.push_back(ifh);
    }
    if (ifhs == nullptr && count != nullptr) {
      *count = static_cast<uint32_t>(v.size());
      return 0;
    }
    return hand_out(v, ifhs, count);
  });
}

// fresh() does not set this flag and dpa_pidb_bulk_create does, so a record made by
// hostos_pidb_seed is missing from the physical listings.
bool phy(const dpa_pidb_ifinfo &i) { return (i.flags & PIDB_IF_PHYSICAL) != 0; }
bool bvi(const dpa_pidb_ifinfo &i) { return i.intf_type == PIDB_INTF_BVI || i.intf_type == PIDB_INTF_BVI_ALT; }

// Both bulk delete calls: per-entry results and the count of records touched.
template <class F>
int bulk_each(hostos_pidb_op op, hostos_pidb_op entry_op, const uint32_t *ifhs, uint32_t n, uint32_t *status,
              uint32_t *ok_count, F &&act) {
  // Answers 0 even when single entries fail; the caller has to look at status. Empty requests may
  // pass null arrays. The lock is held across the loop, so other threads see the batch as one
  // step.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(op)) return *err;
    if ((ifhs == nullptr || status == nullptr) && n != 0) return PIDB_ERR_BAD_ARG;
    uint32_t ok = 0;
    std::lock_guard lock(s.mu);
    for (uint32_t i = 0; i < n; i++) {
      // An injected entry failure is taken before the lookup, so it shows up whether or not the
      // handle has a record, and the record stays untouched.
      if (auto err = s.ctl.faults.take_exact(entry_op, key_of(ifhs[i]))) {
        status[i] = static_cast<uint32_t>(*err);
        continue;
      }
      // Looked up anew for each entry because act may erase. A handle given twice to a delete has
      // no record the second time and is not counted in ok.
      auto it = s.recs.find(ifhs[i]);
      if (it == s.recs.end()) {
        status[i] = PIDB_ERR_EXISTS;
        continue;
      }
      act(s, it);
      status[i] = 0;
      ok++;
    }
    if (ok_count != nullptr) *ok_count = ok;
    return 0;
  });
}

// Records of a bulk call, built before anything changes: the commit moves the nodes into the database without
// allocating, so running out of memory leaves it as it was.
struct staged {
  // Results start as success and are overwritten for entries that fail. Room for all nodes is
  // reserved up front, so push_back in add() does not reallocate.
  explicit staged(uint32_t n) : results(n, 0) { nodes.reserve(n); }
  void add(uint32_t i, const hostos_pidb_entry &e) {
    // A map node can only be allocated by a map, so a one-element map makes it and gives it up.
    // Until the commit the node's key is the request index i, which is how commit() finds the
    // right result slot.
    std::map<uint32_t, hostos_pidb_entry> one;
    one.emplace(i, e);
    nodes.push_back(one.extract(one.begin()));
  }
  // Caller holds the lock. A handle already there (or twice in the call) answers exists. The parent index takes
  // the new records first, the only step that may run out of memory; it is undone when it does.
  template <class F>
  void commit(state &s, uint32_t exists, F &&on_added) {
    // Runs before the index or the records change, since it may throw.
    journal_prepare(s);
    std::vector<std::pair<uint32_t, uint32_t>> indexed;  // (parent, ifh) added here
    indexed.reserve(nodes.size());
    std::unordered_set<uint32_t> taken;  // handles of this call (a second one answers exists)
    taken.reserve(nodes.size());
    try {
      for (auto &node : nodes) {
        const hostos_pidb_entry &e = node.mapped();
        // taken matters when a handle comes twice with different parents: only the first record
        // will go in, and indexing the second would leave an entry under a parent the handle does
        // not have.
        if (s.recs.count(e.info.ifh) == 0 && taken.insert(e.info.ifh).second &&
            index(s, e.info.parent_ifh, e.info.ifh))
          indexed.emplace_back(e.info.parent_ifh, e.info.ifh);
      }
    } catch (...) {
      for (const auto &[parent, ifh] : indexed) unindex(s, parent, ifh);
      throw;
    }
    for (auto &node : nodes) {
      const uint32_t i = node.key();
      const uint32_t ifh = node.mapped().info.ifh;
      // Checked again at insertion, because earlier nodes of this loop are in the map by now. For
      // handles 5, 5 the first goes in and the second gets the exists code.
      if (s.recs.count(ifh) != 0) {
        results[i] = exists;
        continue;
      }
      // Called only for records that do go in and before the journal write, so an id assigned here
      // is in the journaled record and refused entries use none up.
      on_added(i, node.mapped());
      // The key changes from the request index to the handle while the node is outside a map, the
      // only time a key may change. The insert then links the node without allocating.
      node.key() = ifh;
      journal_put(s, s.recs.insert(std::move(node)).position->second);
    }
  }
  std::vector<uint32_t> results;
  std::vector<std::map<uint32_t, hostos_pidb_entry>::node_type> nodes;
};

// The VLAN agent's type of a record, as the records its own bulk adds and the ports' creates leave them.
uint32_t port_type_of(const hostos_pidb_entry &e) {
  // A type stored in the record wins; otherwise it is derived from the flags. Sub-interfaces are
  // tested first: a bundle's gives 5 with L2 and 6 without, another gives 2 or 3.
  if (e.port_type != 0) return e.port_type;
  const uint32_t f = e.info.flags;
  if (f & PIDB_IF_SUB) {
    const bool l2 = (f & PIDB_IF_L2) != 0, bundle = (f & PIDB_IF_BUNDLE_SUB) != 0;
    return bundle ? (l2 ? 5u : 6u) : (l2 ? 2u : 3u);
  }
  if (bvi(e.info)) return 10;
  if (f & PIDB_IF_BUNDLE) return 4;
  if (f & PIDB_IF_CPRI) return 25;
  return 1;
}

}  // namespace

HOSTOS_CTL_REGISTER(pidb, hostos_pidb_ctl_reset)

extern "C" {

int dpa_pidb_ea_open(const dpa_pidb_ea_open_info *info) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    // The failure key is the open mode, so a test can fail the open of one mode and let the others
    // through.
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_OPEN, info != nullptr ? info->mode : hostos::ctl::any)) return *err;
    if (info == nullptr || info->evm == nullptr || info->mode < 1 || info->mode > 6) return PIDB_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    // Only successful opens are counted and remembered; a refused one leaves the last mode and evm
    // as they were.
    s.opens++;
    s.last_mode = info->mode;
    s.last_evm = info->evm;
    return 0;
  });
}

int dpa_ifh_2_ifinfo(uint32_t ifh, uint32_t, uint32_t, dpa_pidb_ifinfo *out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_IFINFO, key_of(ifh))) return *err;
    if (out == nullptr) return PIDB_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    auto it = s.recs.find(ifh);
    if (it == s.recs.end()) return PIDB_ERR_NOT_FOUND;
    *out = it->second.info;
    return 0;
  });
}

int dpa_pidb_bulk_create(dpa_pidb_bulk_create_req *req, uint32_t, uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_BULK_CREATE)) return *err;
    if (req == nullptr || req->ifhs == nullptr || req->results == nullptr || req->records == nullptr)
      return PIDB_ERR_BAD_ARG;
    // Records are built before the lock is taken, as fresh() needs only the interface manager. The
    // commit then does the locked part in one go.
    staged st_(req->count);
    for (uint32_t i = 0; i < req->count; i++) {
      const uint32_t ifh = req->ifhs[i];
      if (auto err = s.ctl.faults.take_exact(HOSTOS_PIDB_OP_BULK_CREATE_ENTRY, key_of(ifh))) {
        st_.results[i] = static_cast<uint32_t>(*err);
        continue;
      }
      hostos_pidb_entry e = fresh(ifh);
      const dpa_pidb_port_rec &p = req->records[i];
      // The port word is kept without its top bit, and its low 16 bits become the local port id:
      // 0x80010005 is stored as 0x10005 with port id 5. This replaces the port id fresh() took
      // from the row.
      e.info.port_word = p.port_word & 0x7fffffffu;
      e.info.local_port_id = p.port_word & 0xffffu;
      e.info.ilkn_channel = p.ilkn_channel;
      dpa_ifinfo_set_voq(&e.info, p.voq_base & 0x1ffffu);
      e.info.intf_type = p.intf_type;
      e.info.npu_mask = p.npu_mask;
      e.info.flags |= PIDB_IF_PHYSICAL;
      e.dplx = p.dplx;
      if (req->units != nullptr) e.unit = req->units[i];
      if (req->names != nullptr && req->names[i] != nullptr)
        std::memcpy(e.name, req->names[i], strnlen(req->names[i], sizeof e.name - 1));
      st_.add(i, e);
    }
    std::lock_guard lock(s.mu);
    st_.commit(s, PIDB_ERR_EXISTS_POSIX, [&](uint32_t i, hostos_pidb_entry &e) {
      e.info.ifh = req->ifhs[i];
      e.pidb_id = s.next_id++;
      // Written for added entries only. The slot of a failed entry keeps what the caller had
      // there, so results has to be read first.
      if (req->pidb_ids != nullptr) req->pidb_ids[i] = e.pidb_id;
    });
    std::copy(st_.results.begin(), st_.results.end(), req->results);
    return 0;
  });
}

int dpa_pidb_if_entry_bulk_add(dpa_pidb_if_entry_bulk_rec *rec) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_BULK_ADD)) return *err;
    if (rec == nullptr || rec->ifhs == nullptr || rec->results == nullptr) return PIDB_ERR_BAD_ARG;
    // The kind decides how the arrays are read: for sub-interfaces entries88 holds the entries and
    // arr72 the parent handles, while for BVIs arr72 holds the entries themselves.
    const bool sub = rec->kind == PIDB_INTF_SUBINTF;
    if (!sub && rec->kind != PIDB_INTF_BVI) return PIDB_ERR_BAD_ARG;
    const void *entries = sub ? rec->entries88 : rec->arr72;
    if (entries == nullptr || (sub && rec->arr72 == nullptr)) return PIDB_ERR_BAD_ARG;
    staged st_(rec->count);
    for (uint32_t i = 0; i < rec->count; i++) {
      const uint32_t ifh = rec->ifhs[i];
      if (auto err = s.ctl.faults.take_exact(HOSTOS_PIDB_OP_BULK_ADD_ENTRY, key_of(ifh))) {
        st_.results[i] = static_cast<uint32_t>(*err);
        continue;
      }
      hostos_pidb_entry e = fresh(ifh);
      if (sub) {
        const auto &se = static_cast<const dpa_pidb_subif_entry *>(entries)[i];
        e.info.parent_ifh = static_cast<const uint32_t *>(rec->arr72)[i];
        e.info.intf_type = PIDB_INTF_SUBINTF;
        e.info.vlan_id_outer = se.outer_vlan;
        e.info.vlan_id_inner = se.inner_vlan;
        e.info.etype = se.outer_tpid;
        // The L2 and bundle flags from the interface manager's row are dropped and L2 is set again
        // from the entry alone, so the request decides. The other flags, such as the local one,
        // are kept.
        uint32_t f = (e.info.flags & ~(PIDB_IF_L2 | PIDB_IF_BUNDLE)) | PIDB_IF_SUB;
        if (se.l2 & 1) f |= PIDB_IF_L2;
        if (se.bundle_sub) f |= PIDB_IF_BUNDLE_SUB;
        if (se.untagged) f |= PIDB_IF_UNTAGGED;
        if (se.default_encap) f |= PIDB_IF_DEFAULT;
        e.info.flags = f;
        e.outer_vlan0 = se.outer_vlan0 != 0 ? 1 : 0;
      } else {
        const auto &be = static_cast<const dpa_pidb_bvi_entry *>(entries)[i];
        e.info.intf_type = PIDB_INTF_BVI;
        e.info.npu_mask = be.npu_mask;
        memcpy(e.bvi_mac, be.mac, sizeof e.bvi_mac);
      }
      st_.add(i, e);
    }
    std::lock_guard lock(s.mu);
    st_.commit(s, PIDB_ERR_EXISTS, [](uint32_t, hostos_pidb_entry &) {});
    std::copy(st_.results.begin(), st_.results.end(), rec->results);
    return 0;
  });
}

int dpa_pidb_if_entry_bulk_delete(const uint32_t *ifhs, uint32_t n, uint32_t *status, uint32_t *ok_count) {
  return bulk_each(HOSTOS_PIDB_OP_BULK_DELETE, HOSTOS_PIDB_OP_BULK_DELETE_ENTRY, ifhs, n, status, ok_count,
                   [](state &s, auto it) { erase_rec(s, it); });
}

int dpa_pidb_if_entry_bulk_mark_delete_pending(const uint32_t *ifhs, uint32_t n, uint32_t *status,
                                               uint32_t *ok_count) {
  // Failures for single entries are armed under the same op as for the bulk delete, so one armed
  // for a handle is used up by whichever of the two calls meets it first.
  return bulk_each(HOSTOS_PIDB_OP_MARK_DELETE_PENDING, HOSTOS_PIDB_OP_BULK_DELETE_ENTRY, ifhs, n, status, ok_count,
                   [](state &s, auto it) {
                     it->second.info.flags |= PIDB_IF_DELETE_PENDING;
                     journal_put(s, it->second);
                   });
}

int dpa_pidb_set_lif(uint32_t ifh, uint32_t lif) {
  // The comma expression stores the value and then yields 0 as the setter's result. The other
  // one-line setters work the same way.
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.lif = lif, 0; });
}
int dpa_pidb_set_l2_lif(uint32_t ifh, uint32_t gport_lif, uint32_t encap_id, uint32_t phy_gport, uint32_t local_outlif) {
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.l2_lif = gport_lif;
    e.l2_encap_id = encap_id;
    e.l2_phy_gport = phy_gport;
    e.info.l2_encap = encap_id;
    e.info.phy_gport_id = phy_gport;
    e.info.local_outlif = local_outlif;
    return 0;
  });
}
int dpa_pidb_set_rif(uint32_t ifh, uint32_t rif) {
  // Only the low 16 bits are kept, without an error: 0x12345 is stored as 0x2345.
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.rif = rif & 0xffffu, 0; });
}
int dpa_pidb_set_local_port_id(uint32_t ifh, uint32_t id) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.local_port_id = id, 0; });
}
int dpa_pidb_set_l2_flag(uint32_t ifh, uint32_t on) {
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.info.flags = on ? (e.info.flags | PIDB_IF_L2) : (e.info.flags & ~PIDB_IF_L2);
    return 0;
  });
}
int dpa_pidb_set_l2_xconnect_id(uint32_t ifh, uint32_t id) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.l2_xconnect_id = id, 0; });
}
int dpa_pidb_set_is_cpri_flag(uint32_t ifh, uint32_t on) {
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.info.flags = on ? (e.info.flags | PIDB_IF_CPRI) : (e.info.flags & ~PIDB_IF_CPRI);
    return 0;
  });
}
int dpa_pidb_set_etype(uint32_t ifh, uint32_t kind, uint16_t tpid) {
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.etype_kind = kind;
    e.info.etype = tpid;
    return 0;
  });
}
int dpa_pidb_set_vpls_fgid(uint32_t ifh, uint32_t fgid) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.vpls_fgid = fgid, e.info.fgid = fgid, 0; });
}
int dpa_pidb_set_vpls_bd_id(uint32_t ifh, uint32_t bd) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.vpls_bd_id = bd, 0; });
}
int dpa_pidb_set_sys_port_id(uint32_t ifh, uint32_t sys_port_id) {
  // Refused before set(), so an out-of-range id is not counted as a call and does not use up an
  // injected failure.
  if (sys_port_id > 0x7fffu) return PIDB_ERR_BAD_ARG;
  return set(ifh, [&](hostos_pidb_entry &e) { return dpa_ifinfo_set_sys_port_id(&e.info, sys_port_id), 0; });
}
int dpa_pidb_set_spa_id_gport(uint32_t ifh, uint32_t spa_id, uint32_t gport) {
  if (spa_id > 0x3ffu) return PIDB_ERR_BAD_ARG;
  return set(ifh, [&](hostos_pidb_entry &e) {
    dpa_ifinfo_set_spa_id(&e.info, spa_id);
    e.info.gport = gport;
    return 0;
  });
}
int dpa_pidb_set_npu_mask(uint32_t ifh, uint64_t mask) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.npu_mask = mask, 0; });
}
int dpa_pidb_set_local_member(uint32_t bundle, uint32_t member) {
  return set(bundle, [&](hostos_pidb_entry &e) { return e.local_member = member, 0; });
}
int dpa_pidb_set_vlan_ref(uint32_t ifh, const pidb_vlan_ref *ref, void *) {
  if (ref == nullptr || ref->tpid > 6) return PIDB_ERR_BAD_ARG;
  // Keeps the reference whole for ifh_2_vlan_ref and copies its two VLAN ids into info, so that
  // dpa_ifh_2_ifinfo shows them too. has_vlan_ref tells a stored reference of zeros from none.
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.vlan_ref = *ref;
    e.has_vlan_ref = 1;
    e.info.vlan_id_outer = ref->outer_vlan;
    e.info.vlan_id_inner = ref->inner_vlan;
    return 0;
  });
}
int dpa_pidb_set_vlan_rewrite(uint32_t ifh, const pidb_vlan_rewrite *rw) {
  if (rw == nullptr) return PIDB_ERR_BAD_ARG;
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.info.rw_num_tag_psh = rw->num_tag_push;
    e.info.rw_num_tag_pop = rw->num_tag_pop;
    e.info.rw_outer_etype = rw->outer_etype;
    e.info.rw_outer_vlan = rw->outer_vlan;
    e.info.rw_inner_vlan = rw->inner_vlan;
    return 0;
  });
}
int dpa_pidb_set_subif_flags(uint32_t ifh, const pidb_subif_flags *fl) {
  if (fl == nullptr) return PIDB_ERR_BAD_ARG;
  return set(ifh, [&](hostos_pidb_entry &e) {
    e.subif_flags = *fl;
    // All three flags are cleared and then set from fl, so a call replaces the earlier choice
    // instead of adding to it.
    uint32_t f = e.info.flags & ~(PIDB_IF_UNTAGGED | PIDB_IF_DEFAULT | PIDB_IF_PRIORITY);
    if (fl->untagged) f |= PIDB_IF_UNTAGGED;
    if (fl->is_default) f |= PIDB_IF_DEFAULT;
    if (fl->priority) f |= PIDB_IF_PRIORITY;
    e.info.flags = f;
    return 0;
  });
}
int dpa_pidb_set_parent(uint32_t ifh, uint32_t parent) {
  // Goes through held() because set() already has the lock. The old parent's entry is dropped only
  // when the parent differs, or setting the same parent again would remove the record from the
  // index.
  return set(ifh, [&](hostos_pidb_entry &e) {
    const uint32_t old = e.info.parent_ifh;
    index(held(), parent, ifh);  // first: out of memory the record keeps its parent
    e.info.parent_ifh = parent;
    if (old != parent) unindex(held(), old, ifh);
    return 0;
  });
}
int dpa_pidb_set_ether_stat_handle(uint32_t ifh, uint64_t handle) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.ether_stat_handle = handle, 0; });
}
int dpa_pidb_incr_dot1ad_subs(uint32_t ifh) {
  return set(ifh, [&](hostos_pidb_entry &e) { return e.info.dot1ad_subs++, 0; });
}
int dpa_pidb_decr_dot1ad_subs(uint32_t ifh) {
  return set(ifh, [&](hostos_pidb_entry &e) {
    // Refusing at 0 keeps the unsigned count from wrapping round to its largest value.
    if (e.info.dot1ad_subs == 0) return PIDB_ERR_BAD_ARG;
    e.info.dot1ad_subs--;
    return 0;
  });
}

int pidb_get_cnt_all_ifh(uint32_t *count) {
  return listing(nullptr, count, [](const dpa_pidb_ifinfo &) { return true; });
}
int pidb_get_all_ifh(uint32_t *ifhs, uint32_t *count) {
  if (ifhs == nullptr) return PIDB_ERR_BAD_ARG;
  return listing(ifhs, count, [](const dpa_pidb_ifinfo &) { return true; });
}
int pidb_get_cnt_phy_ifh_specific_npus(uint64_t mask, uint32_t *count) {
  return listing(nullptr, count, [mask](const dpa_pidb_ifinfo &i) { return phy(i) && (i.npu_mask & mask) != 0; });
}
int pidb_get_phy_ifh_specific_npus(uint64_t mask, uint32_t *ifhs, uint32_t *count) {
  if (ifhs == nullptr) return PIDB_ERR_BAD_ARG;
  return listing(ifhs, count, [mask](const dpa_pidb_ifinfo &i) { return phy(i) && (i.npu_mask & mask) != 0; });
}
int pidb_get_cnt_bvi_ifh(uint32_t *count) { return listing(nullptr, count, bvi); }
int pidb_get_all_bvi_ifh(uint32_t *ifhs, uint32_t *count) {
  if (ifhs == nullptr) return PIDB_ERR_BAD_ARG;
  return listing(ifhs, count, bvi);
}
// The scripted physical listing, when there is one: true and the answer in *rc.
bool scripted_phy(uint32_t *ifhs, uint32_t *count, int *rc) {
  // Answers in place of listing() while a script is set. The script is copied under the lock so
  // that a test may replace it meanwhile. Both paths enter the same list op, and a call answered
  // here does not reach listing(), so it is counted once.
  state &s = st();
  std::vector<uint32_t> v;
  {
    std::lock_guard lock(s.mu);
    if (!s.phy_scripted) return false;
    v = s.phy_script;
  }
  if (auto err = s.ctl.enter(HOSTOS_PIDB_OP_LIST)) {
    *rc = *err;
  } else if (count == nullptr) {
    *rc = PIDB_ERR_BAD_ARG;
  } else if (ifhs == nullptr) {
    *count = static_cast<uint32_t>(v.size());
    *rc = 0;
  } else {
    *rc = hand_out(v, ifhs, count);
  }
  return true;
}

int pidb_get_cnt_phy_ifh(uint32_t *count) {
  if (int rc = 0; scripted_phy(nullptr, count, &rc)) return rc;
  return listing(nullptr, count, phy);
}
int pidb_get_all_phy_ifh(uint32_t *ifhs, uint32_t *count) {
  if (ifhs == nullptr) return PIDB_ERR_BAD_ARG;
  if (int rc = 0; scripted_phy(ifhs, count, &rc)) return rc;
  return listing(ifhs, count, phy);
}

int ifh_2_local_parent_ifh(uint32_t ifh, uint32_t *parent) {
  return read_topo(HOSTOS_PIDB_OP_LOCAL_PARENT_IFH, ifh, parent != nullptr,
                   [&](const topo &t) { return *parent = t.row.parent, 0; });
}
int ifh_2_bundle_parent(uint32_t ifh, uint32_t *bundle) {
  return read_topo(HOSTOS_PIDB_OP_BUNDLE_PARENT, ifh, bundle != nullptr,
                   [&](const topo &t) { return *bundle = t.bundle, 0; });
}
int ifh_2_interface_type(uint32_t ifh, uint32_t *type) {
  return read_topo(HOSTOS_PIDB_OP_INTERFACE_TYPE, ifh, type != nullptr,
                   [&](const topo &t) { return *type = t.row.im_type, 0; });
}
int ifh_2_port_id(uint32_t ifh, uint32_t *unit, uint32_t *port) {
  return read_topo(HOSTOS_PIDB_OP_PORT_ID, ifh, unit != nullptr || port != nullptr, [&](const topo &t) {
    if (unit != nullptr) *unit = t.row.npu;
    if (port != nullptr) *port = t.row.local_port_id;
    return 0;
  });
}
int ifh_2_spa_id(uint32_t ifh, uint16_t *spa_id, uint16_t *member_id) {
  return read_topo(HOSTOS_PIDB_OP_SPA_ID, ifh, spa_id != nullptr || member_id != nullptr, [&](const topo &t) {
    // The same choice as in fresh(), but read from the table at call time, so it follows a bundle
    // change that the stored record does not show.
    if (spa_id != nullptr) *spa_id = t.bundle != 0 ? t.bundle_spa : t.row.spa_id;
    if (member_id != nullptr) *member_id = static_cast<uint16_t>(t.slot);
    return 0;
  });
}
int ifh_2_npu_id(uint32_t ifh, uint32_t *npu) {
  return read_topo(HOSTOS_PIDB_OP_NPU_ID, ifh, npu != nullptr, [&](const topo &t) { return *npu = t.row.npu, 0; });
}
int ifh_2_npu_mask(uint32_t ifh, uint64_t *mask) {
  // A non-zero mask in the record wins, as the bulk calls and dpa_pidb_set_npu_mask store it.
  // Otherwise the mask has the row's single NPU bit, or is 0 from NPU 64 up.
  return read_topo(HOSTOS_PIDB_OP_NPU_MASK, ifh, mask != nullptr, [&](const topo &t) {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto it = s.recs.find(ifh);
    *mask = it != s.recs.end() && it->second.info.npu_mask != 0 ? it->second.info.npu_mask
                                                                 : (t.row.npu < 64 ? 1ull << t.row.npu : 0);
    return 0;
  });
}
int ifh_2_vlan_ref(uint32_t ifh, pidb_vlan_ref *ref, int32_t *result) {
  // A handle known to the interface manager makes the call succeed even with no reference stored.
  // Whether there is one is told by *result, and *ref is then all zeros.
  return read_topo(HOSTOS_PIDB_OP_VLAN_REF, ifh, ref != nullptr && result != nullptr, [&](const topo &) {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto it = s.recs.find(ifh);
    const bool has = it != s.recs.end() && it->second.has_vlan_ref != 0;
    *ref = has ? it->second.vlan_ref : pidb_vlan_ref{};
    *result = has ? 0 : PIDB_ERR_NOT_FOUND;
    return 0;
  });
}
int ifh_2_all_sub_ints(uint32_t parent, uint32_t *list, uint32_t *count) {
  return read_topo(HOSTOS_PIDB_OP_ALL_SUB_INTS, parent, list != nullptr && count != nullptr, [&](const topo &) {
    // The rows under a parent come from the table's own index; a row under no parent is no one's sub-interface.
    const size_t n = hostos_im_children(parent, nullptr, 0);
    std::vector<uint32_t> under(n), subs;
    // The table may change between the two calls. Taking the smaller number keeps the loop inside
    // the array when rows were added and off unfilled slots when some went away.
    const size_t got = std::min(n, hostos_im_children(parent, under.data(), under.size()));
    for (size_t i = 0; i < got; i++) {
      hostos_im_intf r{};
      // Each row is read again and its parent checked, since it may have gone or moved after the
      // handles were listed.
      if (hostos_im_get(under[i], &r) == 0 && r.parent == parent && is_sub(r)) subs.push_back(under[i]);
    }
    const uint32_t cap = std::min(*count, kMaxSubInts);
    // When the list does not fit, nothing is copied and *count reports the full number. Above 4096
    // that number cannot be met by a larger array, as cap stays at kMaxSubInts.
    if (subs.size() > cap) {
      *count = static_cast<uint32_t>(subs.size());
      return PIDB_ERR_BAD_ARG;
    }
    std::copy(subs.begin(), subs.end(), list);
    *count = static_cast<uint32_t>(subs.size());
    return 0;
  });
}
int ifh_cnt_l2_sub_ints(uint32_t parent, uint32_t *count) {
  // Counts database records, not table rows: sub-interfaces without a record are left out here
  // although ifh_2_all_sub_ints lists them. The parent must still have a row in the table.
  return read_topo(HOSTOS_PIDB_OP_CNT_L2_SUB_INTS, parent, count != nullptr, [&](const topo &) {
    state &s = st();
    std::lock_guard lock(s.mu);
    uint32_t n = 0;
    auto under = s.under.find(parent);
    if (under != s.under.end())
      for (uint32_t ifh : under->second) {
        auto it = s.recs.find(ifh);
        if (it == s.recs.end()) continue;
        const hostos_pidb_entry &e = it->second;
        if ((e.info.flags & PIDB_IF_SUB) && (e.info.flags & PIDB_IF_L2)) n++;
      }
    *count = n;
    return 0;
  });
}
int ifh_2_local_member(uint32_t bundle, uint32_t *member) {
  return read_rec(HOSTOS_PIDB_OP_LOCAL_MEMBER, bundle, member,
                  [&](const hostos_pidb_entry &e) { *member = e.local_member; });
}
int ifh_2_dot1ad_subs_count(uint32_t ifh, uint32_t *count) {
  return read_rec(HOSTOS_PIDB_OP_DOT1AD_SUBS_COUNT, ifh, count,
                  [&](const hostos_pidb_entry &e) { *count = e.info.dot1ad_subs; });
}
int ifh_2_etype(uint32_t ifh, uint32_t *kind, uint16_t *tpid) {
  // read_rec tests one pointer, so null is passed when either output is missing. The tpid reads as
  // 0 while etype_kind is 0, even if a bulk add has stored an etype in the record.
  return read_rec(HOSTOS_PIDB_OP_ETYPE, ifh, kind != nullptr && tpid != nullptr ? kind : nullptr,
                  [&](const hostos_pidb_entry &e) {
                    *kind = e.etype_kind;
                    *tpid = e.etype_kind != 0 ? e.info.etype : 0;
                  });
}
int ifh_2_l2_lif(uint32_t ifh, uint32_t *l2_lif) {
  return read_rec(HOSTOS_PIDB_OP_L2_LIF, ifh, l2_lif, [&](const hostos_pidb_entry &e) { *l2_lif = e.l2_lif; });
}
int ifh_2_lif(uint32_t ifh, uint32_t *lif) {
  return read_rec(HOSTOS_PIDB_OP_LIF, ifh, lif, [&](const hostos_pidb_entry &e) { *lif = e.info.lif; });
}
int ifh_2_port_attrs(uint32_t ifh, pidb_port_attrs *attrs) {
  return read_rec(HOSTOS_PIDB_OP_PORT_ATTRS, ifh, attrs, [&](const hostos_pidb_entry &e) {
    *attrs = pidb_port_attrs{port_type_of(e), e.info.parent_ifh, (e.info.flags & PIDB_IF_L2) ? 1u : 0u};
  });
}
int ifh_2_ether_stat_handle(uint32_t ifh, uint64_t *handle) {
  return read_rec(HOSTOS_PIDB_OP_ETHER_STAT_HANDLE, ifh, handle,
                  [&](const hostos_pidb_entry &e) { *handle = e.ether_stat_handle; });
}
int ifh_2_interface_name(uint32_t ifh, char *name, size_t size) {
  return read_topo(HOSTOS_PIDB_OP_INTERFACE_NAME, ifh, name != nullptr && size > 0, [&](const topo &t) {
    std::snprintf(name, size, "%s", t.row.name);
    return 0;
  });
}
int ifh_is_subinterface(uint32_t ifh, uint32_t *answer) {
  return read_topo(HOSTOS_PIDB_OP_IS_SUBINTERFACE, ifh, answer != nullptr,
                   [&](const topo &t) { return *answer = is_sub(t.row) ? 1 : 0, 0; });
}
int ifh_is_bundle_member(uint32_t ifh, uint32_t *answer) {
  return read_topo(HOSTOS_PIDB_OP_IS_BUNDLE_MEMBER, ifh, answer != nullptr,
                   [&](const topo &t) { return *answer = t.bundle != 0 ? 1 : 0, 0; });
}
int ifh_is_local_interface(uint32_t ifh, uint32_t *answer) {
  return read_topo(HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE, ifh, answer != nullptr,
                   [&](const topo &t) { return *answer = t.row.remote == 0 ? 1 : 0, 0; });
}

// ---- Test control ----

int hostos_pidb_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // An injected 0 is refused, as it could not be told from success.
  if (err == 0) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_pidb_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_pidb_ctl_reset(void) {
  // held() is used so that a journal about to be deleted is not loaded first. Records, journal
  // file, script, open data and injected failures all go.
  state &s = held();
  s.ctl.reset();
  std::lock_guard lock(s.mu);
  forget_records(s);
  s.loaded = false;  // the next call starts an empty journal
  char path[4096];
  if (hostos_path(kJournalPath, path, sizeof path) == 0) unlink(path);
  s.opens = 0;
  s.last_mode = 0;
  s.last_evm = nullptr;
  s.phy_scripted = false;
  s.phy_script.clear();
}

void hostos_pidb_ctl_restart(void) {
  // Acts as a new process would for the records: memory is dropped, the journal stays, and the
  // next call through st() replays it. Counts, injected failures and the scripted listing are
  // kept.
  state &s = held();
  std::lock_guard lock(s.mu);
  forget_records(s);
  s.loaded = false;
}

void hostos_pidb_ctl_script_phy(const uint32_t *ifhs, size_t n, int on) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.phy_scripted = on != 0;
  // A null array or on = 0 gives an empty range. With on set and no handles the script is still in
  // force, and the physical listing is then empty.
  s.phy_script.assign(ifhs, ifhs + (on != 0 && ifhs != nullptr ? n : 0));
}

int hostos_pidb_seed(uint32_t ifh) {
  return hostos::c_entry([&]() -> int {
    if (hostos_im_get(ifh, nullptr) != 0) return ENOENT;
    // Built from the table before the lock is taken. An existing record is not overwritten;
    // hostos_pidb_put is the call that replaces one.
    hostos_pidb_entry e = fresh(ifh);
    state &s = st();
    std::lock_guard lock(s.mu);
    if (s.recs.count(ifh) != 0) return EEXIST;
    put_rec(s, e);
    return 0;
  });
}

int hostos_pidb_put(const hostos_pidb_entry *e) {
  return hostos::c_entry([&]() -> int {
    // Handle 0 is refused. The interface manager is not asked, so a test can store a record for a
    // handle that has no row there.
    if (e == nullptr || e->info.ifh == 0) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    put_rec(s, *e);
    return 0;
  });
}

int hostos_pidb_get(uint32_t ifh, hostos_pidb_entry *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.recs.find(ifh);
  if (it == s.recs.end()) return ENOENT;
  // A null out turns the call into a test of whether the record exists.
  if (out != nullptr) *out = it->second;
  return 0;
}

int hostos_pidb_remove(uint32_t ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.recs.find(ifh);
  if (it == s.recs.end()) return ENOENT;
  erase_rec(s, it);
  return 0;
}

size_t hostos_pidb_count(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.recs.size();
}

uint64_t hostos_pidb_opens(uint32_t *last_mode, void **last_evm) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (last_mode != nullptr) *last_mode = s.last_mode;
  if (last_evm != nullptr) *last_evm = s.last_evm;
  return s.opens;
}

}  // extern "C"
