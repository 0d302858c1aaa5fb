// The configuration-database stand-in: one item tree, bindings, registrations and the commits that run through
// them, in process. Every handler runs from a post to its registration's event manager; the steps of one commit
// follow each other, each posted by the one before it.
#include "hostos/sysdb/sysdb.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sim/sysdb/sysdb_internal.h"

// A snapshot taken by sysdb_find, so later changes of the tree do not show in it. names[i] and
// types[i] describe the same item and must grow together; pos is the index the next
// sysdb_list_next hands out.
struct sysdb_list {
  std::vector<std::string> names;
  std::vector<uint32_t> types;
  size_t pos = 0;
};

namespace {

using hostos::sysdb_sim::parse_hex;

constexpr uint64_t kNsPerSec = 1000000000ull;

struct stored {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

// The present flag keeps "no value" apart from "a value of zero bytes": fill_value turns the first
// into a null pointer and the second into a non-null pointer with length 0.
struct value_copy {
  bool present = false;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

// An entry stays in the list after it is unregistered or unbound, with active cleared, so the
// steps of a commit already under way still find their handlers by id.
struct registration {
  hostos_sysdb_reg_info info{};
  sysdb_binding *binding = nullptr;
  std::vector<std::string> patterns;  // binding path + each registered path
};

// Like a registration, an ended one stays listed as inactive. Unbinding sets binding to null, so
// active has to be tested before binding->path is read.
struct notif_reg {
  hostos_sysdb_notif_info info{};
  sysdb_binding *binding = nullptr;
  sysdb_notification_fn fn = nullptr;
};

// One item of a commit: its record is handed out and must keep its address until the reset.
struct commit_item {
  // The record's name points into this string and its values into the copies below, so neither may
  // change, and the item may not move, once start_commit has built rec.
  std::string path;
  value_copy oldv, newv, delv;
  uint32_t event = 0;
  uint8_t options = 0;
  uint32_t reg = 0;  // 0: no registration took it
  std::unique_ptr<sysdb_vrfn_item_t> rec;
};

// A commit goes from verify to apply to done. It can go from verify to rejected, and between apply
// and held any number of times. From verify, apply or held it can go to aborting and then
// abandoned. Done, rejected and abandoned are final.
enum class phase { verify, apply, held, aborting, done, rejected, abandoned };

struct commit {
  uint64_t id = 0;
  uint32_t seq = 0;
  bool replay = false;
  phase ph = phase::verify;
  size_t pos = 0;                 // next step in the current phase's order
  std::vector<commit_item> items;
  // Both orders hold indexes into items. apply_order is fixed at the start and leaves out items
  // without a registration; abort_order stays empty until abandon fills it.
  std::vector<size_t> apply_order;
  std::vector<size_t> abort_order;
  // Index into items of the suspended item, and the monotonic time at which its hold runs out.
  // Both have a meaning only in phase held.
  size_t held = 0;
  uint64_t deadline_ns = 0;
  uint32_t hold_s = 0;  // a time-out the item being applied asked for, taken when it holds the commit
  uint32_t code = 0;
  std::string text;
};

// A notification on its way to its manager.
struct delivery {
  // The id and not a pointer, because the list of notifications can grow or be cleared while the
  // delivery waits; deliver looks the id up again.
  uint32_t notif = 0;
  std::string item;
  uint32_t type = 0;
  uint32_t event = 0;
  std::vector<uint8_t> value;
  bool has_value = false;
};

// The mutex covers the containers and counters here and also g_next_uid. It is not recursive and
// handlers are called with it released, so they can call back into these functions.
struct state {
  std::mutex mu;
  std::map<std::string, stored> tree;
  std::vector<std::unique_ptr<sysdb_binding>> bindings;
  std::vector<registration> regs;
  std::vector<notif_reg> notifs;
  std::map<uint64_t, std::unique_ptr<commit>> commits;
  std::map<uint64_t, delivery> deliveries;
  // Records made by hostos_sysdb_ctl_item_build, with the names and values they point into. The
  // three lists are cleared together, at a reset.
  std::vector<std::unique_ptr<sysdb_vrfn_item_t>> built;
  std::vector<std::unique_ptr<std::string>> built_names;
  std::vector<std::unique_ptr<value_copy>> built_values;
  std::vector<hostos_sysdb_call> log;
  uint64_t resumes_ok = 0, resumes_refused = 0;
  uint32_t next_reg = 1, next_notif = 1, next_seq = 1;
  uint64_t last_commit = 0;
  hostos::ctl::control ctl{HOSTOS_SYSDB_OP_COUNT};
};

state &S() {
  static state *s = new state;  // handlers may still run while the process exits
  return *s;
}

// Commit and delivery ids never repeat in a process, so a step posted before a reset finds nothing after it.
uint64_t g_next_uid = 1;

uint64_t thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Text that does not fit is cut to size - 1 characters and still ends in a zero byte.
void copy_text(char *dst, size_t size, const std::string &src) { snprintf(dst, size, "%s", src.c_str()); }

// The entry point of fault injection: 0 means carry on, another value is the error the caller has
// to return. Callers run it before they take the state lock. Without a name the call is entered
// under HOSTOS_CTL_ANY.
int fail(int op, const char *name = nullptr) {
  const uint64_t key = name != nullptr ? hostos_ctl_key_name(name) : HOSTOS_CTL_ANY;
  if (auto err = S().ctl.enter(op, key)) return *err;
  return 0;
}

// Keeps empty elements: "a/b/" gives "a", "b" and "", and an empty string gives one empty element.
// The loop runs while start <= size so that a trailing slash yields its last empty element, which
// covers relies on.
std::vector<std::string> split(const std::string &p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t slash = p.find('/', start);
    if (slash == std::string::npos) {
      out.push_back(p.substr(start));
      break;
    }
    out.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Only a trailing ".*" is a wildcard, and it stands for any rest of the one element, even none:
// "eth.*" matches "eth0" and "eth" but not "et". Any other pattern has to be equal.
bool elem_matches(const std::string &pat, const std::string &e) {
  if (pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0)
    return e.compare(0, pat.size() - 2, pat, 0, pat.size() - 2) == 0;
  return pat == e;
}

// Whether a registered pattern (binding path + registered path) covers an item path.
bool covers(const std::string &pattern, const std::string &path) {
  if (pattern.empty() || path.empty()) return false;
  std::vector<std::string> pe = split(pattern);
  const std::vector<std::string> ie = split(path);
  const bool subtree = pattern.back() == '/';
  if (subtree) pe.pop_back();  // the empty element after the last '/'
  // A subtree pattern needs at least one element below it: "a/b/" covers "a/b/c" and "a/b/c/d" but
  // not "a/b". Without the trailing slash the element counts must agree, so "a/b" covers neither
  // of the longer paths.
  if (subtree ? ie.size() <= pe.size() : ie.size() != pe.size()) return false;
  for (size_t i = 0; i < pe.size(); ++i)
    if (!elem_matches(pe[i], ie[i])) return false;
  return true;
}

// Compares addresses without reading through b, so a handle that has been unbound can be passed in
// and is answered with false.
bool valid_binding(const state &s, const sysdb_binding *b) {
  for (const auto &p : s.bindings)
    if (p.get() == b) return true;
  return false;
}

// Finds inactive registrations too, which lets a running commit finish after its registration has
// ended. The pointer goes into a vector that grows, so it must not be kept once the lock is
// released.
registration *reg_by_id(state &s, uint32_t id) {
  for (registration &r : s.regs)
    if (r.info.id == id) return &r;
  return nullptr;
}

// The first active registration in order of registering wins, even if a later one has a closer
// pattern. An item therefore goes to one registration at most.
const registration *reg_for(const state &s, const std::string &path) {
  for (const registration &r : s.regs) {
    if (!r.info.active) continue;
    for (const std::string &p : r.patterns)
      if (covers(p, path)) return &r;
  }
  return nullptr;
}

// Copies no bytes: out borrows them from v, which must outlive the record. The literal stands in
// for an empty vector, whose data() may be null and would then look like an absent value.
void fill_value(sysdb_value_t &out, const value_copy &v) {
  out.data = v.present ? (v.bytes.empty() ? static_cast<const void *>("") : v.bytes.data()) : nullptr;
  out.length = v.present ? static_cast<uint32_t>(v.bytes.size()) : 0;
  out.datatype = v.present ? v.type : 0;
}

// Takes its own copy of the bytes, so the caller's buffer can go after the call. Null data means
// no value whatever the length says; non-null data with length 0 is a present, empty value.
value_copy take_value(const hostos_sysdb_val *v) {
  value_copy c;
  if (v == nullptr || v->data == nullptr) return c;
  c.present = true;
  c.type = v->datatype;
  const auto *b = static_cast<const uint8_t *>(v->data);
  c.bytes.assign(b, b + v->length);
  return c;
}

// Appends at the end of the log, and callers that need more fields fill them in through
// s.log.back(). That holds only while they keep the lock from this call to the last such write.
void log_call(state &s, int kind, uint32_t reg, uint64_t commit_id, const sysdb_vrfn_item_t *item, const char *path,
              int rc) {
  hostos_sysdb_call c{};
  c.kind = kind;
  c.reg = reg;
  c.commit = commit_id;
  c.item = item;
  copy_text(c.path, sizeof c.path, path != nullptr ? path : "");
  c.rc = rc;
  c.thread = thread_id();
  s.log.push_back(c);
}

void run_step(void *ctx);
void deliver(void *ctx);
void listen_to_clock();

// Posts the commit's next step to the manager of the registration it concerns. Caller holds the lock.
void schedule(state &s, commit &c);

// Has to run after the tree was changed and with the lock held: the value sent is the one the tree
// holds now, and a deleted path has none. The handlers run later, from deliver, on their own
// managers.
void notify_changes(state &s, const std::vector<std::pair<std::string, uint32_t>> &changes) {
  for (const auto &[path, event] : changes)
    for (const notif_reg &n : s.notifs) {
      if (!n.info.active) continue;
      if (!covers(n.binding->path + n.info.pattern, path)) continue;
      delivery d;
      d.notif = n.info.id;
      // Subscribers see the path below their binding: with the binding path "cfg/" the change of
      // "cfg/a/b" is reported as "a/b".
      d.item = path.substr(n.binding->path.size());
      d.event = event;
      auto it = s.tree.find(path);
      if (it != s.tree.end()) {
        d.type = it->second.type;
        d.value = it->second.bytes;
        d.has_value = true;
      }
      const uint64_t uid = g_next_uid++;
      s.deliveries.emplace(uid, std::move(d));
      // The posted context is the delivery's id and not its address, so a delivery that was
      // cleared in between is simply not found. If the post fails nothing will collect the entry,
      // hence the erase.
      if (hostos_evm_post(n.info.evm, deliver, reinterpret_cast<void *>(static_cast<uintptr_t>(uid))) != 0)
        s.deliveries.erase(uid);
    }
}

// Writes the new values in the order of the commit, not of the applies, so the last of several
// items with the same path wins. Items that no registration took are written as well. Subscribers
// are told once the whole tree is up to date.
void finish(state &s, commit &c) {
  c.ph = phase::done;
  if (c.replay) return;  // the tree already holds what a replay hands out
  std::vector<std::pair<std::string, uint32_t>> changes;
  for (const commit_item &it : c.items) {
    if (it.event & SYSDB_EVENT_DELETE) {
      // Deleting a path that is not in the tree leaves nothing to report, so no notification goes
      // out.
      if (s.tree.erase(it.path) != 0) changes.emplace_back(it.path, SYSDB_EVENT_DELETE);
      continue;
    }
    if (!it.newv.present) continue;
    // Must be read before the assignment, which creates the entry. The tree decides between set
    // and modify here, not the event the commit's item carried.
    const bool existed = s.tree.count(it.path) != 0;
    s.tree[it.path] = stored{it.newv.type, it.newv.bytes};
    changes.emplace_back(it.path, existed ? SYSDB_EVENT_MODIFY : SYSDB_EVENT_SET);
  }
  notify_changes(s, changes);
}

// Turns a commit round. Each item whose registration has an abort handler is queued for it, in
// apply order, including items whose apply has not run yet; an abort handler therefore cannot
// assume that its apply came first. The tree was not touched, since finish alone writes a commit's
// values.
void abandon(state &s, commit &c, uint32_t code) {
  c.code = code;
  c.ph = phase::aborting;
  c.pos = 0;
  c.abort_order.clear();
  for (size_t i : c.apply_order) {
    const registration *r = reg_by_id(s, c.items[i].reg);
    if (r != nullptr && r->info.abort != nullptr) c.abort_order.push_back(i);
  }
  schedule(s, c);
}

// The item the commit's current step concerns (verify: commit order; apply and abort: their orders).
size_t step_item(const commit &c) {
  // The caller must make sure that a step is left. While the lock is free this holds in the
  // verify, apply and aborting phases, because whoever advances pos calls schedule under the same
  // lock, and schedule leaves the phase when its order is used up.
  if (c.ph == phase::verify) return c.pos;
  return c.ph == phase::apply ? c.apply_order[c.pos] : c.abort_order[c.pos];
}

void *step_evm(state &s, const commit &c) {
  const registration *r = reg_by_id(s, c.items[step_item(c)].reg);
  return r != nullptr ? r->info.evm : nullptr;
}

// Loops over everything that needs no handler and returns once one step is posted or the commit
// has ended. A commit whose items all have no registration runs from verify through an empty
// apply_order to done inside this one call, before start_commit returns.
void schedule(state &s, commit &c) {
  for (;;) {
    if (c.ph == phase::verify) {
      while (c.pos < c.items.size() && c.items[c.pos].reg == 0) c.pos++;
      if (c.pos == c.items.size()) {
        c.ph = phase::apply;
        c.pos = 0;
        continue;
      }
    } else if (c.ph == phase::apply) {
      if (c.pos == c.apply_order.size()) {
        finish(s, c);
        return;
      }
    } else if (c.ph == phase::aborting) {
      if (c.pos == c.abort_order.size()) {
        c.ph = phase::abandoned;
        return;
      }
    } else {
      return;
    }
    void *evm = step_evm(s, c);
    // The id travels in the context pointer in place of the commit's address, since a reset may
    // free the commit before the manager gets to the step.
    if (hostos_evm_post(evm, run_step, reinterpret_cast<void *>(static_cast<uintptr_t>(c.id))) == 0) return;
    // A manager that is gone can run nothing: the commit cannot go on.
    if (c.ph == phase::aborting) {
      // While aborting, an item whose manager does not take the post is skipped, so the other
      // registrations still get their abort calls.
      c.pos++;
      continue;
    }
    // abandon calls schedule again, but in the aborting phase, where a failed post only skips an
    // item. The two functions therefore cannot go on calling each other.
    abandon(s, c, EINVAL);
    return;
  }
}

commit *commit_by_id(state &s, uint64_t id) {
  auto it = s.commits.find(id);
  return it == s.commits.end() ? nullptr : it->second.get();
}

// Runs one handler of one commit in three stages: copy what the call needs under the lock, call
// with the lock released, then lock again, record the result and schedule the next step. The
// commit is looked up afresh in the last stage, because a reset or an abort can come in during the
// call.
void run_step(void *ctx) {
  state &s = S();
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
  std::unique_lock lock(s.mu);
  commit *c = commit_by_id(s, id);
  if (c == nullptr) return;
  const phase ph = c->ph;
  // The commit may have been held or may have ended between the post and now; such a step does
  // nothing.
  if (ph != phase::verify && ph != phase::apply && ph != phase::aborting) return;
  const size_t idx = step_item(*c);
  commit_item &it = c->items[idx];
  const registration *r = reg_by_id(s, it.reg);
  if (r == nullptr) return;
  // A copy, because a handler or another thread can register more while the lock is free, and a
  // growing vector would move the entry r points to.
  const hostos_sysdb_reg_info info = r->info;
  sysdb_vrfn_item_t *rec = it.rec.get();
  const std::string path = it.path;
  lock.unlock();

  if (ph == phase::verify) {
    char *msg = nullptr;
    // The preset value shows whether the handler wrote a verdict. If it returns 0 and leaves the
    // value alone, the log entry gets no_verdict; a registration without a verify handler is
    // logged the same way.
    uint32_t accepted = HOSTOS_SYSDB_ACCEPTED_SENTINEL;
    const int rc = info.verify != nullptr ? info.verify(const_cast<void *>(info.desc), rec, &msg, &accepted) : 0;
    lock.lock();
    // The message is the handler's malloc'd string and belongs to this code after the call, so it
    // is copied and then freed, also when the commit turns out to be gone.
    const std::string text = msg != nullptr ? msg : "";
    free(msg);
    log_call(s, HOSTOS_SYSDB_CALL_VERIFY, info.id, id, rec, path.c_str(), rc);
    s.log.back().accepted = accepted;
    s.log.back().no_verdict = rc == 0 && accepted == HOSTOS_SYSDB_ACCEPTED_SENTINEL;
    c = commit_by_id(s, id);
    // The call stays in the log, but its verdict no longer counts if the commit was cleared or
    // moved out of the verify phase meanwhile.
    if (c == nullptr || c->ph != phase::verify) return;
    // One refusal ends the whole commit at once. No apply has run at this point, so no abort
    // handlers are called. The handler's own error is kept as the code; a plain "not accepted"
    // becomes EINVAL.
    if (rc != 0 || accepted == 0) {
      c->ph = phase::rejected;
      c->code = rc != 0 ? static_cast<uint32_t>(rc) : EINVAL;
      c->text = text;
      return;
    }
    c->pos++;
  } else if (ph == phase::apply) {
    rec->delete_resume = 1;
    const int rc = info.apply != nullptr ? info.apply(const_cast<void *>(info.desc), rec) : 0;
    lock.lock();
    log_call(s, HOSTOS_SYSDB_CALL_APPLY, info.id, id, rec, path.c_str(), rc);
    c = commit_by_id(s, id);
    if (c == nullptr || c->ph != phase::apply) return;
    // The handler will finish later. pos is left on this item, and sysdb_resume_apply moves it on;
    // without a resume, check_timeouts abandons the commit when the deadline passes.
    if (static_cast<uint32_t>(rc) == CERR_SYSDB_BATCH_SUSPENDED) {
      listen_to_clock();
      c->ph = phase::held;
      c->held = idx;
      const uint64_t hold_s = c->hold_s != 0 ? c->hold_s : HOSTOS_SYSDB_HOLD_TIMEOUT_S;
      c->hold_s = 0;
      // The hold starts now, at the handler's return: with a time-out of 5 s and the clock at 2 s
      // the deadline is 7000000000 ns.
      c->deadline_ns = hostos_clock_mono_ns() + hold_s * kNsPerSec;
      return;
    }
    // A time-out asked for by an apply that did not suspend is dropped, or it would apply to a
    // later item that does.
    c->hold_s = 0;
    if (rc != 0) {
      // The failed item itself is among those aborted if its registration has an abort handler.
      abandon(s, *c, static_cast<uint32_t>(rc));
      return;
    }
    c->pos++;
  } else {
    if (info.abort != nullptr) info.abort(rec);
    lock.lock();
    log_call(s, HOSTOS_SYSDB_CALL_ABORT, info.id, id, rec, path.c_str(), 0);
    c = commit_by_id(s, id);
    if (c == nullptr || c->ph != phase::aborting) return;
    c->pos++;
  }
  schedule(s, *c);
}

void deliver(void *ctx) {
  state &s = S();
  const uint64_t uid = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
  std::unique_lock lock(s.mu);
  auto it = s.deliveries.find(uid);
  if (it == s.deliveries.end()) return;
  // The delivery is taken out of the map before the handler runs, so it can be handed over once at
  // most, and the local copy owns the strings and bytes for the length of the call.
  const delivery d = std::move(it->second);
  s.deliveries.erase(it);
  sysdb_notification_fn fn = nullptr;
  void *ctx_arg = nullptr;
  // The subscription is looked up again here: one that ended after the change was posted gets no
  // call, and the delivery is dropped without a log entry.
  for (const notif_reg &n : s.notifs)
    if (n.info.id == d.notif && n.info.active) {
      fn = n.fn;
      ctx_arg = n.info.evm2;
    }
  if (fn == nullptr) return;
  log_call(s, HOSTOS_SYSDB_CALL_NOTIFY, d.notif, 0, nullptr, d.item.c_str(), 0);
  lock.unlock();
  // The pointers go into the local delivery, so a handler that wants the path or the value after
  // it returns has to copy them.
  const sysdb_notification_t n{d.item.c_str(), d.type, d.event, d.has_value ? d.value.data() : nullptr,
                               static_cast<uint32_t>(d.value.size())};
  fn(&n, ctx_arg);
}

// Builds a commit of items (caller holds the lock) and starts it. Returns its id.
uint64_t start_commit(state &s, std::vector<commit_item> items, bool replay) {
  auto c = std::make_unique<commit>();
  c->id = g_next_uid++;
  c->seq = s.next_seq++;
  c->replay = replay;
  // The items must be in their final place before the loop below takes pointers into their strings
  // and vectors; moving them afterwards could leave those pointers dangling.
  c->items = std::move(items);
  // Number the items per registration, and order the applies one registration after the other.
  std::vector<uint32_t> reg_order;
  std::map<uint32_t, uint32_t> counts;
  for (const commit_item &it : c->items) {
    if (it.reg == 0) continue;
    // The count is zero just at a registration's first item, so reg_order lists the registrations
    // in the order in which the commit meets them.
    if (counts[it.reg]++ == 0) reg_order.push_back(it.reg);
  }
  std::map<uint32_t, uint32_t> seen;
  for (commit_item &it : c->items) {
    if (it.reg == 0) continue;
    it.rec = std::make_unique<sysdb_vrfn_item_t>();
    sysdb_vrfn_item_t &r = *it.rec;
    r.name = it.path.c_str();
    r.whichevent = it.event;
    fill_value(r.old_value, it.oldv);
    fill_value(r.new_value, it.newv);
    fill_value(r.del_value, it.delv);
    r.options = it.options;
    r.sequence_num = c->seq;
    // Numbers start at 1 and run per registration, not over the commit, so a handler can tell its
    // last item by item_num being equal to batch_size.
    r.item_num = ++seen[it.reg];
    r.batch_size = counts[it.reg];
  }
  // For items taken by registrations 2, 1, 2 the reg_order is 2, 1 and the apply order is 0, 2, 1,
  // while verify runs 0, 1, 2. Their item numbers are 1, 1, 2 and their batch sizes 2, 1, 2.
  for (uint32_t reg : reg_order)
    for (size_t i = 0; i < c->items.size(); ++i)
      if (c->items[i].reg == reg) c->apply_order.push_back(i);
  const uint64_t id = c->id;
  commit &ref = *c;
  // The commit must be in the map before schedule posts its id, since run_step finds it there. ref
  // stays valid because moving the unique_ptr does not move the commit.
  s.commits.emplace(id, std::move(c));
  s.last_commit = id;
  schedule(s, ref);
  return id;
}

// Called by the clock, and takes the state lock itself, so code that holds the lock must not call
// it. abandon changes commits but adds and removes none, so the loop over the map can go on after
// it.
void check_timeouts(void *) {
  state &s = S();
  std::lock_guard lock(s.mu);
  const uint64_t now = hostos_clock_mono_ns();
  for (auto &[id, c] : s.commits)
    if (c->ph == phase::held && now >= c->deadline_ns) abandon(s, *c, ETIMEDOUT);
}

// The clock's listener list is another unit's global: join it at the first use, not at load.
void listen_to_clock() {
  // One registration lasts for the process; a reset does not undo it and later holds use it again.
  static std::once_flag once;
  std::call_once(once, [] { hostos_clock_listen(check_timeouts, nullptr); });
}

// An empty string stands for a path that could not be prepared. lib_present reads it as "not
// present".
std::string lib_path() {
  char path[4096];
  if (hostos_path_mkparents(SYSDB_CLIENT_LIB_PATH, path, sizeof path) != 0) return {};
  return path;
}

// A readable file is the whole test; its content is not looked at.
bool lib_present() {
  const std::string p = lib_path();
  return !p.empty() && access(p.c_str(), R_OK) == 0;
}

// Records are matched by address, so a handler has to pass the record it was given and not a copy
// of it.
commit *commit_holding(state &s, const sysdb_vrfn_item_t *item) {
  for (auto &[id, c] : s.commits)
    if (c->ph == phase::held && c->items[c->held].rec.get() == item) return c.get();
  return nullptr;
}

// Also matches the item whose apply is posted but has not started, since the phase and pos are the
// same then.
commit *commit_applying(state &s, const sysdb_vrfn_item_t *item) {
  for (auto &[id, c] : s.commits)
    if (c->ph == phase::apply && c->items[step_item(*c)].rec.get() == item) return c.get();
  return nullptr;
}

// Shared by both registering calls; call records which one was used. The handlers are copied out
// of fns, so later changes to that table do not reach the registration. Items already in the tree
// are delivered later through posted steps, after the id was stored for the caller.
int do_register(sysdb_binding *b, std::vector<std::string> paths, uint32_t call, uint32_t kind,
                const sysdb_vrfn_fns_t *fns, void *evm, const void *desc, uint32_t opt1, uint32_t opt2,
                uint32_t *id) {
  state &s = S();
  if (const int rc = fail(HOSTOS_SYSDB_OP_REGISTER, paths.empty() ? nullptr : paths[0].c_str())) return rc;
  std::lock_guard lock(s.mu);
  if (!valid_binding(s, b) || fns == nullptr || evm == nullptr || paths.empty() || id == nullptr) return EINVAL;
  registration r;
  r.binding = b;
  r.info.id = s.next_reg++;
  r.info.call = call;
  r.info.active = 1;
  copy_text(r.info.binding_path, sizeof r.info.binding_path, b->path);
  copy_text(r.info.path, sizeof r.info.path, paths[0]);
  r.info.count = static_cast<uint32_t>(paths.size());
  r.info.kind = kind;
  r.info.opt1 = opt1;
  r.info.opt2 = opt2;
  r.info.desc = desc;
  r.info.has_abort = fns->abort != nullptr;
  r.info.evm = evm;
  r.info.verify = fns->verify;
  r.info.apply = fns->apply;
  r.info.abort = fns->abort;
  for (const std::string &p : paths) r.patterns.push_back(b->path + p);
  *id = r.info.id;
  s.regs.push_back(r);
  // What already exists below the new registration comes to it as one commit of set events.
  std::vector<commit_item> replay;
  for (const auto &[path, v] : s.tree) {
    // Items that an earlier active registration already takes are not replayed. Comparing
    // addresses works because the vector does not grow inside this loop.
    if (reg_for(s, path) != &s.regs.back()) continue;
    commit_item it;
    it.path = path;
    it.event = SYSDB_EVENT_SET;
    it.newv.present = true;
    it.newv.type = v.type;
    it.newv.bytes = v.bytes;
    it.reg = r.info.id;
    replay.push_back(std::move(it));
  }
  // The replay flag stops finish from writing these values back and from sending notifications for
  // items that did not change.
  if (!replay.empty()) start_commit(s, std::move(replay), true);
  return 0;
}


// The key storage of one backend walk.
struct walk {
  // Key number k sits in slot k of the array that fits its kind, and keys[k] points to it. The
  // pointers lead into the object itself, so it must not be copied and must live until the handler
  // returns.
  uint32_t k32[SYSDB_BACKEND_MAX_KEYS];
  uint8_t k8[SYSDB_BACKEND_MAX_KEYS];
  sysdb_backend_ifname_t ifn[SYSDB_BACKEND_MAX_KEYS];
  void *keys[SYSDB_BACKEND_MAX_KEYS];
  size_t nkeys = 0;
};

// The handler pair of the item's path below its binding, or NULL; keys filled in path order.
const sysdb_backend_handler_t *backend_find(const sysdb_backend_desc_t *desc, const sysdb_vrfn_item_t *item,
                                            walk &w) {
  if (desc == nullptr || item == nullptr || item->name == nullptr || desc->elems == nullptr) return nullptr;
  // The part below the binding of the registration that took the item (the whole name when none did).
  std::string rel = item->name;
  {
    // The lock covers only the lookup of the registration and must be released before the
    // backend's handler is called. With the binding path "cfg/" the item "cfg/if/0x10" is matched
    // as "if/0x10".
    state &s = S();
    std::lock_guard lock(s.mu);
    const registration *r = reg_for(s, rel);
    const size_t n = r != nullptr ? strlen(r->info.binding_path) : 0;
    if (n > 0 && rel.compare(0, n, r->info.binding_path) == 0) rel = rel.substr(n);
  }
  const std::vector<std::string> parts = split(rel);
  int32_t cur = 0;
  int32_t leaf = SYSDB_ELEM_NONE;
  for (size_t level = 0; level < parts.size(); ++level) {
    const std::string &e = parts[level];
    int32_t match = SYSDB_ELEM_NONE;
    // Tries the siblings of one level in table order and keeps the first that fits, without coming
    // back if a deeper level then fails. A literal has to stand before a key element that would
    // also accept its text.
    for (int32_t i = cur; i != SYSDB_ELEM_NONE;) {
      // Links are indexes into the table, so each is checked against num_elems before it is used.
      if (i < 0 || static_cast<uint32_t>(i) >= desc->num_elems) return nullptr;
      const sysdb_backend_elem_t &el = desc->elems[i];
      bool ok = false;
      uint64_t v = 0;
      if (el.kind == SYSDB_ELEM_LITERAL) ok = el.name != nullptr && e == el.name;
      else if (el.kind == SYSDB_ELEM_IFNAME) ok = !e.empty() && e.size() < SYSDB_IFNAME_SIZE;
      else if (el.kind == SYSDB_ELEM_KEY32) ok = parse_hex(e, UINT32_MAX, &v);
      else if (el.kind == SYSDB_ELEM_KEY8) ok = parse_hex(e, UINT8_MAX, &v);
      if (ok) {
        if (el.kind != SYSDB_ELEM_LITERAL) {
          if (w.nkeys == SYSDB_BACKEND_MAX_KEYS) return nullptr;
          const size_t k = w.nkeys++;
          if (el.kind == SYSDB_ELEM_IFNAME) {
            snprintf(w.ifn[k].name, sizeof w.ifn[k].name, "%s", e.c_str());
            w.keys[k] = &w.ifn[k];
          } else if (el.kind == SYSDB_ELEM_KEY32) {
            w.k32[k] = static_cast<uint32_t>(v);
            w.keys[k] = &w.k32[k];
          } else {
            w.k8[k] = static_cast<uint8_t>(v);
            w.keys[k] = &w.k8[k];
          }
        }
        match = i;
        break;
      }
      i = el.next_sibling;
    }
    if (match == SYSDB_ELEM_NONE) return nullptr;
    if (level + 1 == parts.size()) leaf = match;
    else cur = desc->elems[match].first_child;
    // The path goes on but the matched element has no children, so nothing can match the rest. A
    // path that ends at an inner element is allowed and depends on that element's handler index.
    if (level + 1 < parts.size() && cur == SYSDB_ELEM_NONE) return nullptr;
  }
  if (leaf == SYSDB_ELEM_NONE) return nullptr;
  const int32_t h = desc->elems[leaf].handler;
  if (h < 0 || static_cast<uint32_t>(h) >= desc->num_handlers || desc->handlers == nullptr) return nullptr;
  return &desc->handlers[h];
}

}  // namespace

namespace hostos::sysdb_sim {

// Gives code outside the anonymous namespace the same fault injection as the functions here; the
// result is read the same way.
int inject(int op, const char *key_name) { return fail(op, key_name); }

// Accepts 1 to 16 hex digits with an optional 0x, so "1f" and "0x1F" both give 31. A lone "0x"
// fails at the x. Sixteen digits fit in 64 bits, so v cannot overflow, and leading zeros count
// towards the limit. With max 255, "100" goes 1, 16, 256 and is refused. The output is left alone
// on failure.
bool parse_hex(const std::string &t, uint64_t max, uint64_t *out) {
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) i = 2;
  if (i == t.size() || t.size() - i > 16) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    const char ch = t[i];
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// Copies the path out under the lock, so the caller does not depend on the binding staying alive.
// Takes the state lock, so it cannot be called by code that already holds it.
bool binding_path(const sysdb_binding *binding, std::string *path, uint32_t *flags) {
  state &s = S();
  std::lock_guard lock(s.mu);
  if (!valid_binding(s, binding)) return false;
  *path = binding->path;
  if (flags != nullptr) *flags = binding->flags;
  return true;
}

}  // namespace hostos::sysdb_sim

extern "C" {

// ---- Bindings ----

int _sysdb_bind(sysdb_binding_t **binding, const char *path, uint32_t flags) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_BIND, path)) return rc;
  if (binding == nullptr || path == nullptr || *path == '\0') return EINVAL;
  if (!lib_present()) return static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  state &s = S();
  std::lock_guard lock(s.mu);
  auto b = std::make_unique<sysdb_binding>();
  // Kept as given, and item names are appended to it without a separator. The path has to bring
  // its own trailing slash: "cfg/" and "a" give "cfg/a", but "cfg" and "a" give "cfga".
  b->path = path;
  b->flags = flags;
  *binding = b.get();
  s.bindings.push_back(std::move(b));
  return 0;
}

// Registrations and notifications are switched off before the binding is freed, because
// notify_changes reads the path of each active one's binding. edm_binding_gone runs with the state
// lock held, so it must not call binding_path. Commits already under way go on with their
// handlers.
int _sysdb_unbind(sysdb_binding_t *binding) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_UNBIND)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  for (auto it = s.bindings.begin(); it != s.bindings.end(); ++it) {
    if (it->get() != binding) continue;
    for (registration &r : s.regs)
      if (r.binding == binding) {
        r.info.active = 0;
        r.binding = nullptr;
      }
    for (notif_reg &n : s.notifs)
      if (n.binding == binding) {
        n.info.active = 0;
        n.binding = nullptr;
      }
    // A registration's record keeps its binding path; its binding pointer goes with the binding.
    hostos::sysdb_sim::edm_binding_gone(binding);
    s.bindings.erase(it);
    return 0;
  }
  return EINVAL;
}

// ---- Items ----

int sysdb_item_get(sysdb_binding_t *binding, const char *name, void *value, uint32_t *length, uint32_t *type,
                   uint32_t flags) {
  (void)flags;
  if (const int rc = fail(HOSTOS_SYSDB_OP_ITEM_GET, name)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  if (!valid_binding(s, binding) || name == nullptr || length == nullptr) return EINVAL;
  auto it = s.tree.find(binding->path + name);
  if (it == s.tree.end()) return static_cast<int>(CERR_SYSDB_NOT_FOUND);
  // length is the room on entry and the full size of the value on return. With room for 4 bytes
  // and a value of 10, 4 are copied, length becomes 10 and the result is still 0, so the caller
  // has to compare. A null value pointer just asks for the size.
  const size_t n = std::min<size_t>(*length, it->second.bytes.size());
  if (value != nullptr && n > 0) memcpy(value, it->second.bytes.data(), n);
  *length = static_cast<uint32_t>(it->second.bytes.size());
  if (type != nullptr) *type = it->second.type;
  return 0;
}

// Items that already exist are not reported, unlike with a verification registration: deliveries
// begin with the next change.
int _sysdb_register_notification(sysdb_binding_t *binding, const char *pattern, uint32_t events, uint32_t flags,
                                  sysdb_notification_fn handler, void *evm, uint32_t reserved, void *evm2,
                                  uint32_t scope, uint32_t *id) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_REGISTER_NOTIFICATION, pattern)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  if (!valid_binding(s, binding) || pattern == nullptr || handler == nullptr || evm == nullptr || id == nullptr)
    return EINVAL;
  if (!lib_present()) return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
  notif_reg n;
  n.binding = binding;
  n.fn = handler;
  n.info.id = s.next_notif++;
  n.info.active = 1;
  copy_text(n.info.binding_path, sizeof n.info.binding_path, binding->path);
  copy_text(n.info.pattern, sizeof n.info.pattern, pattern);
  n.info.events = events;
  n.info.flags = flags;
  n.info.reserved = reserved;
  n.info.scope = scope;
  n.info.evm = evm;
  // The delivery is posted to evm, while evm2 is the context argument that deliver passes to the
  // handler.
  n.info.evm2 = evm2;
  *id = n.info.id;
  s.notifs.push_back(n);
  return 0;
}

// Deliveries still waiting for this id are dropped when deliver finds it inactive. Ending the same
// id twice gives EINVAL.
int sysdb_notification_unregister(sysdb_binding_t *binding, uint32_t id) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_NOTIFICATION_UNREGISTER)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  for (notif_reg &n : s.notifs)
    if (n.info.id == id && n.binding == binding && n.info.active) {
      n.info.active = 0;
      return 0;
    }
  return EINVAL;
}

// ---- Listing ----

int sysdb_find(sysdb_binding_t *binding, const char *path, const char *pattern, uint32_t *count,
               sysdb_list_t **list, uint32_t flags, uint32_t reserved) {
  (void)pattern;
  (void)flags;
  (void)reserved;
  if (const int rc = fail(HOSTOS_SYSDB_OP_FIND, path)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  if (!valid_binding(s, binding) || path == nullptr || count == nullptr || list == nullptr) return EINVAL;
  auto *l = new (std::nothrow) sysdb_list;
  if (l == nullptr) return ENOMEM;
  // A plain text prefix and not a match by elements: "if" also finds "ifx/1" unless the caller
  // adds the slash. No match is a success with an empty list, which the caller still has to free
  // with sysdb_list_free.
  const std::string prefix = binding->path + path;
  for (const auto &[p, v] : s.tree)
    if (p.compare(0, prefix.size(), prefix) == 0) {
      l->names.push_back(p.substr(binding->path.size()));
      l->types.push_back(v.type);
    }
  *count = static_cast<uint32_t>(l->names.size());
  *list = l;
  return 0;
}

int sysdb_list_start(sysdb_list_t *list) {
  if (list == nullptr) return EINVAL;
  list->pos = 0;
  return 0;
}

// The name belongs to the list and is valid until the list is freed. The end is reported as
// CERR_SYSDB_NOT_FOUND, and no failing path moves the position.
int sysdb_list_next(sysdb_list_t *list, const char **name, uint32_t *datatype, uint32_t *attributes) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_LIST_NEXT)) return rc;
  if (list == nullptr || name == nullptr) return EINVAL;
  if (list->pos >= list->names.size()) return static_cast<int>(CERR_SYSDB_NOT_FOUND);
  *name = list->names[list->pos].c_str();
  if (datatype != nullptr) *datatype = list->types[list->pos];
  if (attributes != nullptr) *attributes = 0;
  list->pos++;
  return 0;
}

void sysdb_list_free(sysdb_list_t *list) { delete list; }

// ---- Verification ----

const sysdb_value_t *sysdb_item_value(const sysdb_vrfn_item_t *item) {
  if (item == nullptr) return nullptr;
  // A deleted item has its meaningful value in old_value. The result points into the record, and
  // its data is null if the record has no such value.
  return (item->whichevent & SYSDB_EVENT_DELETE) != 0 ? &item->old_value : &item->new_value;
}

// Clears the three handlers, so it has to come before the calls that set them. A handler left null
// is allowed: run_step counts a missing verify or apply as success.
int sysdb_vrfn_fns_init(sysdb_vrfn_fns_t *fns) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_FNS_INIT)) return rc;
  if (fns == nullptr) return EINVAL;
  *fns = sysdb_vrfn_fns_t{};
  return 0;
}
int sysdb_vrfn_fns_verify_init(sysdb_vrfn_fns_t *fns, sysdb_verify_fn fn) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_FNS_INIT)) return rc;
  if (fns == nullptr || fn == nullptr) return EINVAL;
  fns->verify = fn;
  return 0;
}
int sysdb_vrfn_fns_apply_init(sysdb_vrfn_fns_t *fns, sysdb_apply_fn fn) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_FNS_INIT)) return rc;
  if (fns == nullptr || fn == nullptr) return EINVAL;
  fns->apply = fn;
  return 0;
}
// Setting this decides whether the registration takes part in an abandoned commit, as abandon
// queues only items with an abort handler.
int sysdb_vrfn_fns_abort_init(sysdb_vrfn_fns_t *fns, sysdb_abort_fn fn) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_FNS_INIT)) return rc;
  if (fns == nullptr || fn == nullptr) return EINVAL;
  fns->abort = fn;
  return 0;
}

// A path without a verify handler is refused with EINVAL, which rejects the commit it belongs to.
// The keys live in w on this stack frame, so the handler must copy those it wants to keep.
int backend_verifyonly(const sysdb_backend_desc_t *desc, void *ctx, sysdb_vrfn_item_t *item, char **message,
                       uint32_t *accepted) {
  walk w;
  const sysdb_backend_handler_t *h = backend_find(desc, item, w);
  if (h == nullptr || h->verify == nullptr) {
    if (accepted != nullptr) *accepted = 0;
    return EINVAL;
  }
  return h->verify(item, message, accepted, ctx, w.keys);
}

// EINVAL for a path without an apply handler makes run_step abandon the commit. The path is walked
// again here, as nothing is kept from the verify call.
int backend_apply(const sysdb_backend_desc_t *desc, void *ctx, sysdb_vrfn_item_t *item) {
  walk w;
  const sysdb_backend_handler_t *h = backend_find(desc, item, w);
  if (h == nullptr || h->apply == nullptr) return EINVAL;
  return h->apply(item, ctx, w.keys);
}

// Has the shape of a registration's verify handler. run_step passes the desc given at registering
// as ctx, so the same pointer serves as the table to search and as the context of the handler
// found.
int backend_vrfn_verify(void *ctx, sysdb_vrfn_item_t *item, char **message, uint32_t *accepted) {
  return backend_verifyonly(static_cast<const sysdb_backend_desc_t *>(ctx), ctx, item, message, accepted);
}

int backend_vrfn_apply(void *ctx, sysdb_vrfn_item_t *item) {
  return backend_apply(static_cast<const sysdb_backend_desc_t *>(ctx), ctx, item);
}

int sysdb_register_verification4(sysdb_binding_t *binding, const char *const *paths, uint32_t count, uint32_t kind,
                                 const sysdb_vrfn_fns_t *fns, void *evm, const void *desc, uint32_t opt1,
                                 uint32_t opt2, uint32_t *id) {
  std::vector<std::string> list;
  for (uint32_t i = 0; paths != nullptr && i < count && i < 64; ++i)
    if (paths[i] != nullptr) list.emplace_back(paths[i]);
  // The loop skips null entries and stops at 64, so a null path or a count of 70 leaves the list
  // shorter than count and is refused. A count of 0 passes here, and do_register turns it down.
  if (list.size() != count) return EINVAL;
  return do_register(binding, std::move(list), 4, kind, fns, evm, desc, opt1, opt2, id);
}

int sysdb_register_verification3(sysdb_binding_t *binding, const char *path, uint32_t kind,
                                 const sysdb_vrfn_fns_t *fns, void *evm, const sysdb_backend_desc_t *desc,
                                 uint32_t opt1, uint32_t opt2, uint32_t *id) {
  if (path == nullptr) return EINVAL;
  return do_register(binding, {path}, 3, kind, fns, evm, desc, opt1, opt2, id);
}

// New commits pass this registration over from now on, but commits that already have items for it
// still call its handlers.
int sysdb_verification_unregister(sysdb_binding_t *binding, uint32_t id) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_UNREGISTER)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  registration *r = reg_by_id(s, id);
  if (r == nullptr || r->binding != binding || !r->info.active) return EINVAL;
  r->info.active = 0;
  return 0;
}

// ---- Batches ----

int sysdb_resume_apply(sysdb_vrfn_item_t *item, uint32_t flags) {
  (void)flags;
  state &s = S();
  // The injected error is kept and not returned at once, so that a refused resume is also logged
  // and counted.
  int rc = fail(HOSTOS_SYSDB_OP_RESUME);
  std::lock_guard lock(s.mu);
  commit *c = rc == 0 ? commit_holding(s, item) : nullptr;
  if (rc == 0 && c == nullptr) rc = EINVAL;
  // The item's name is read only if a commit holds it; otherwise the pointer may lead to a record
  // that no longer exists.
  log_call(s, HOSTOS_SYSDB_CALL_RESUME, 0, c != nullptr ? c->id : 0, item,
           item != nullptr && c != nullptr ? item->name : nullptr, rc);
  if (rc != 0) {
    s.resumes_refused++;
    return rc;
  }
  s.resumes_ok++;
  c->ph = phase::apply;
  // The held item counts as applied. If it was the last one, schedule finishes the commit and
  // writes the tree within this call.
  c->pos++;
  schedule(s, *c);
  return 0;
}

int sysdb_restart_timeout_apply2(sysdb_vrfn_item_t *item, uint32_t seconds) {
  if (const int rc = fail(HOSTOS_SYSDB_OP_RESTART_TIMEOUT)) return rc;
  state &s = S();
  std::lock_guard lock(s.mu);
  // Logged first as a success without a commit, then corrected through s.log.back() as the outcome
  // becomes known. No path is logged, because the item has not been matched to a record yet.
  log_call(s, HOSTOS_SYSDB_CALL_RESTART_TIMEOUT, 0, 0, item, nullptr, 0);
  s.log.back().value = seconds;
  commit *c = commit_holding(s, item);
  if (c == nullptr) {
    // The item's own apply may ask before it holds the commit: the time-out then starts when it does.
    if (commit *a = commit_applying(s, item)) {
      s.log.back().commit = a->id;
      a->hold_s = seconds;
      return 0;
    }
    s.log.back().rc = EINVAL;
    return EINVAL;
  }
  s.log.back().commit = c->id;
  // Counts from now and replaces the old deadline, so a call can also shorten the hold.
  c->deadline_ns = hostos_clock_mono_ns() + static_cast<uint64_t>(seconds) * kNsPerSec;
  return 0;
}

// ---- Test control ----

int hostos_sysdb_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return S().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_sysdb_ctl_calls(int op) { return S().ctl.calls.calls(op); }

int hostos_sysdb_ctl_set_lib_present(int present) {
  const std::string p = lib_path();
  if (p.empty()) return errno != 0 ? errno : EINVAL;
  // A file that is already gone is the state asked for, so ENOENT counts as success.
  if (!present) return unlink(p.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  FILE *f = fopen(p.c_str(), "w");
  if (f == nullptr) return errno;
  fclose(f);
  return 0;
}

// Frees what was handed out: bindings, commit records and built records are invalid afterwards.
// Lists from sysdb_find belong to their callers and survive. Registration and notification ids
// start at 1 again, while commit ids go on.
void hostos_sysdb_ctl_reset(void) {
  state &s = S();
  {
    std::lock_guard lock(s.mu);
    s.tree.clear();
    s.bindings.clear();
    s.regs.clear();
    s.notifs.clear();
    s.commits.clear();
    s.deliveries.clear();
    s.built.clear();
    s.built_names.clear();
    s.built_values.clear();
    s.log.clear();
    s.resumes_ok = s.resumes_refused = 0;
    s.next_reg = s.next_notif = s.next_seq = 1;
    s.last_commit = 0;
    s.ctl.reset();
  }
  (void)hostos_sysdb_ctl_set_lib_present(1);
}

// Changes the tree without telling anyone: no commit runs and no notification goes out.
// hostos_sysdb_ctl_item_change is the form that notifies.
int hostos_sysdb_ctl_item_set(const char *path, uint32_t datatype, const void *data, uint32_t length) {
  if (path == nullptr || (data == nullptr && length != 0)) return EINVAL;
  state &s = S();
  std::lock_guard lock(s.mu);
  const auto *b = static_cast<const uint8_t *>(data);
  s.tree[path] = stored{datatype, std::vector<uint8_t>(b, b + length)};
  return 0;
}

int hostos_sysdb_ctl_item_delete(const char *path) {
  if (path == nullptr) return EINVAL;
  state &s = S();
  std::lock_guard lock(s.mu);
  return s.tree.erase(path) != 0 ? 0 : static_cast<int>(CERR_SYSDB_NOT_FOUND);
}

// Differs from hostos_sysdb_ctl_item_delete by the notification, which is queued after the erase
// and so carries no value.
int hostos_sysdb_ctl_item_remove(const char *path) {
  if (path == nullptr) return EINVAL;
  state &s = S();
  std::lock_guard lock(s.mu);
  if (s.tree.erase(path) == 0) return static_cast<int>(CERR_SYSDB_NOT_FOUND);
  notify_changes(s, {{path, SYSDB_EVENT_DELETE}});
  return 0;
}

int hostos_sysdb_ctl_item_change(const char *path, uint32_t datatype, const void *data, uint32_t length) {
  if (path == nullptr || (data == nullptr && length != 0)) return EINVAL;
  state &s = S();
  std::lock_guard lock(s.mu);
  // Looked up before the write, since afterwards the path exists in either case.
  const bool existed = s.tree.count(path) != 0;
  const auto *b = static_cast<const uint8_t *>(data);
  s.tree[path] = stored{datatype, std::vector<uint8_t>(b, b + length)};
  notify_changes(s, {{path, existed ? SYSDB_EVENT_MODIFY : SYSDB_EVENT_SET}});
  return 0;
}

// Returns 1 for found and 0 for not found or a null path, not an error code. As in sysdb_item_get,
// length receives the full size even if fewer bytes were copied.
int hostos_sysdb_ctl_item_value(const char *path, void *data, uint32_t max, uint32_t *length) {
  if (path == nullptr) return 0;
  state &s = S();
  std::lock_guard lock(s.mu);
  auto it = s.tree.find(path);
  if (it == s.tree.end()) return 0;
  const size_t n = std::min<size_t>(max, it->second.bytes.size());
  if (data != nullptr && n > 0) memcpy(data, it->second.bytes.data(), n);
  if (length != nullptr) *length = static_cast<uint32_t>(it->second.bytes.size());
  return 1;
}

sysdb_vrfn_item_t *hostos_sysdb_ctl_item_build(const char *path, uint32_t event, const hostos_sysdb_val *old_v,
                                               const hostos_sysdb_val *new_v, const hostos_sysdb_val *del_v,
                                               uint8_t options, uint32_t sequence_num, uint32_t item_num,
                                               uint32_t batch_size) {
  // The name and the values are held through their own pointers, so their addresses stay the same
  // while the lists grow. The record belongs to no commit, so sysdb_resume_apply refuses it.
  state &s = S();
  std::lock_guard lock(s.mu);
  s.built_names.push_back(std::make_unique<std::string>(path != nullptr ? path : ""));
  auto rec = std::make_unique<sysdb_vrfn_item_t>();
  rec->name = path != nullptr ? s.built_names.back()->c_str() : nullptr;
  rec->whichevent = event;
  rec->delete_resume = 1;
  const hostos_sysdb_val *vals[3] = {old_v, new_v, del_v};
  sysdb_value_t *outs[3] = {&rec->old_value, &rec->new_value, &rec->del_value};
  for (int i = 0; i < 3; ++i) {
    s.built_values.push_back(std::make_unique<value_copy>(take_value(vals[i])));
    fill_value(*outs[i], *s.built_values.back());
  }
  rec->options = options;
  rec->sequence_num = sequence_num;
  rec->item_num = item_num;
  rec->batch_size = batch_size;
  s.built.push_back(std::move(rec));
  return s.built.back().get();
}

// Returns the commit's id, or 0 if an argument or a path is null; ids start at 1, so 0 is free for
// this. Nothing has been started when 0 is returned.
uint64_t hostos_sysdb_ctl_commit(const hostos_sysdb_commit_item *items, size_t count) {
  if (items == nullptr || count == 0) return 0;
  state &s = S();
  std::lock_guard lock(s.mu);
  std::vector<commit_item> list;
  for (size_t i = 0; i < count; ++i) {
    if (items[i].path == nullptr) return 0;
    commit_item it;
    it.path = items[i].path;
    it.event = items[i].event;
    it.oldv = take_value(&items[i].old_v);
    it.newv = take_value(&items[i].new_v);
    it.delv = take_value(&items[i].del_v);
    it.options = items[i].options;
    // The registration is chosen once, here; one made later does not take over the item. An item
    // with 0 calls no handler but is still written to the tree when the commit finishes.
    const registration *r = reg_for(s, it.path);
    it.reg = r != nullptr ? r->info.id : 0;
    list.push_back(std::move(it));
  }
  return start_commit(s, std::move(list), false);
}

int hostos_sysdb_ctl_abort(uint64_t id) {
  state &s = S();
  std::lock_guard lock(s.mu);
  commit *c = commit_by_id(s, id);
  // A commit that has ended or is already aborting cannot be aborted again.
  if (c == nullptr || (c->ph != phase::verify && c->ph != phase::apply && c->ph != phase::held)) return EINVAL;
  abandon(s, *c, ECANCELED);
  return 0;
}

int hostos_sysdb_ctl_commit_info(uint64_t id, hostos_sysdb_commit_info *out) {
  if (out == nullptr) return EINVAL;
  state &s = S();
  std::lock_guard lock(s.mu);
  *out = hostos_sysdb_commit_info{};
  out->held_item = -1;
  const commit *c = commit_by_id(s, id);
  if (c == nullptr) return EINVAL;
  switch (c->ph) {
    case phase::verify: out->state = HOSTOS_SYSDB_COMMIT_VERIFYING; break;
    case phase::apply: out->state = HOSTOS_SYSDB_COMMIT_APPLYING; break;
    case phase::held: out->state = HOSTOS_SYSDB_COMMIT_HELD; break;
    case phase::done: out->state = HOSTOS_SYSDB_COMMIT_DONE; break;
    case phase::rejected: out->state = HOSTOS_SYSDB_COMMIT_REJECTED; break;
    // Reported as abandoned as soon as the aborting begins, so this state does not mean that the
    // abort handlers have all run.
    case phase::aborting:
    case phase::abandoned: out->state = HOSTOS_SYSDB_COMMIT_ABANDONED; break;
  }
  out->sequence_num = c->seq;
  out->items = static_cast<uint32_t>(c->items.size());
  if (c->ph == phase::held) {
    out->held_item = static_cast<int32_t>(c->held);
    out->held = c->items[c->held].rec.get();
  }
  out->code = c->code;
  copy_text(out->text, sizeof out->text, c->text);
  return 0;
}

sysdb_vrfn_item_t *hostos_sysdb_ctl_commit_item(uint64_t id, size_t i) {
  state &s = S();
  std::lock_guard lock(s.mu);
  commit *c = commit_by_id(s, id);
  if (c == nullptr || i >= c->items.size()) return nullptr;
  // Null also for an item that no registration took, since no record is built for it.
  return c->items[i].rec.get();
}

// Replays count too, and this is how their id can be learned, as registering does not return it.
uint64_t hostos_sysdb_ctl_last_commit(void) {
  state &s = S();
  std::lock_guard lock(s.mu);
  return s.last_commit;
}

// Copies at most max entries and returns how many there are, so a null out asks for the count.
// Ended registrations are included with active at 0.
size_t hostos_sysdb_ctl_registrations(hostos_sysdb_reg_info *out, size_t max) {
  state &s = S();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; out != nullptr && i < max && i < s.regs.size(); ++i) out[i] = s.regs[i].info;
  return s.regs.size();
}

size_t hostos_sysdb_ctl_notifications(hostos_sysdb_notif_info *out, size_t max) {
  state &s = S();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; out != nullptr && i < max && i < s.notifs.size(); ++i) out[i] = s.notifs[i].info;
  return s.notifs.size();
}

// Lists live bindings only, since unbinding removes the entry. The return value is the full count,
// which can be above max.
size_t hostos_sysdb_ctl_bindings(char (*paths)[HOSTOS_SYSDB_PATH_SIZE], size_t max) {
  state &s = S();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; paths != nullptr && i < max && i < s.bindings.size(); ++i)
    copy_text(paths[i], HOSTOS_SYSDB_PATH_SIZE, s.bindings[i]->path);
  return s.bindings.size();
}

size_t hostos_sysdb_ctl_call_log(hostos_sysdb_call *out, size_t max) {
  state &s = S();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; out != nullptr && i < max && i < s.log.size(); ++i) out[i] = s.log[i];
  return s.log.size();
}

// The refused count includes resumes that failed through an injected error, not just those whose
// item was not held.
uint64_t hostos_sysdb_ctl_resumes(int accepted) {
  state &s = S();
  std::lock_guard lock(s.mu);
  return accepted ? s.resumes_ok : s.resumes_refused;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(sysdb, hostos_sysdb_ctl_reset)
