// Policy client stand-in: downloads and their releases, verification through the agent's verifiers, modify
// statuses, and modify transactions run on the agent's event manager.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>

#include "hostos/evm/evm.h"
#include "hostos/sim/policy/policy_internal.h"

using namespace hostos_policy;
using namespace hostos_policy::detail;

namespace {

constexpr int as_int(uint32_t code) { return static_cast<int>(code); }

// Downloads and releases are matched on all four values: a release with another ma_caps than the
// download does not find it.
TargetKey key_of(const std::string &name, const qos_client_target *t) {
  return TargetKey{name, t->target_type, t->ifh, t->ma_caps};
}

// fmt must take a string and then an unsigned number, in that order. err_str may be null,
// otherwise it must have room for QOS_CLIENT_ERR_STR_SIZE bytes; longer text is cut.
void set_text(char *err_str, const char *fmt, const char *a, uint32_t code) {
  if (err_str != nullptr) snprintf(err_str, QOS_CLIENT_ERR_STR_SIZE, fmt, a, code);
}

// Allocated with malloc to match the free in free_result; null when memory runs out.
char *dup_name(const std::string &name) {
  char *p = static_cast<char *>(malloc(name.size() + 1));
  if (p != nullptr) memcpy(p, name.c_str(), name.size() + 1);
  return p;
}

// Frees what a download result holds, after a failure half-way.
void free_result(qos_client_init_data_result *r, uint32_t count) {
  // The arrays come from calloc, so entries not yet filled are null or have count 0 and pass
  // through these loops without effect.
  if (r->policy_names != nullptr)
    for (uint32_t i = 0; i < count; i++) free(r->policy_names[i]);
  if (r->multi_policy != nullptr)
    for (uint32_t i = 0; i < count; i++) {
      for (uint16_t k = 0; k < r->multi_policy[i].count; k++) free(r->multi_policy[i].policies[k].policy_name);
      free(r->multi_policy[i].policies);
    }
  free(r->pmaphd);
  free(r->policy_names);
  free(r->multi_policy);
  // Cleared so that the caller sees an empty result and cannot free the arrays a second time.
  r->pmaphd = nullptr;
  r->policy_names = nullptr;
  r->multi_policy = nullptr;
  r->count = 0;
}

// One entry of a download: its status (0 downloaded).
uint32_t download_entry(State &s, qos_client_init_data_result *r, uint32_t i, const void *init_data,
                        const qos_client_target *target) {
  if (init_data == nullptr) return QOS_CLIENT_ERR_INVALID_ARG;
  const char *field = static_cast<const char *>(init_data) + QOS_CLIENT_INIT_DATA_POLICY_NAME_OFFSET;
  // The name sits in a fixed-size field that may be filled to its last byte, so the length is
  // bounded by the field and not by a terminator.
  const std::string name(field, strnlen(field, QOS_CLIENT_INIT_DATA_POLICY_NAME_SIZE));
  // Stored before the checks that can refuse the entry, so a refused policy still reports its
  // name.
  r->policy_names[i] = dup_name(name);
  if (r->policy_names[i] == nullptr) return QOS_CLIENT_ERR_NO_MEMORY;
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_DOWNLOAD, name_key(name))) return static_cast<uint32_t>(*e);
  Policy *p = find_policy(s, name);
  if (p == nullptr) return QOS_CLIENT_ERR_NO_POLICY;
  std::vector<Policy *> secs;
  // Secondaries that do not exist are passed over without failing the entry. This pass fixes the
  // array size and the one below skips the same names: with a, b, c configured and b absent, two
  // records are made, a at 0 and c at 1.
  for (const Secondary &sec : p->secondaries)
    if (Policy *sp = find_policy(s, sec.name)) secs.push_back(sp);
  if (!secs.empty()) {
    auto *recs = static_cast<qos_client_secondary_policy *>(calloc(secs.size(), sizeof(qos_client_secondary_policy)));
    if (recs == nullptr) return QOS_CLIENT_ERR_NO_MEMORY;
    r->multi_policy[i].policies = recs;
    size_t k = 0;
    for (const Secondary &sec : p->secondaries) {
      Policy *sp = find_policy(s, sec.name);
      if (sp == nullptr) continue;
      recs[k].pmaphd = reinterpret_cast<void *>(sp->hd);
      recs[k].policy_name = dup_name(sec.name);
      recs[k].accounting_type = sec.accounting_type;
      recs[k].accounting_value = sec.accounting_value;
      // The count takes in the record before its name is checked, so whoever walks the list also
      // reaches a record whose name could not be allocated.
      r->multi_policy[i].count = static_cast<uint16_t>(++k);
      if (recs[k - 1].policy_name == nullptr) return QOS_CLIENT_ERR_NO_MEMORY;
      // A secondary is counted under its own name for the same target, so it takes its own
      // qos_client_free_policy to bring that count down.
      s.downloads[key_of(sec.name, target)]++;
    }
  }
  // Set last, so the handle of a refused entry stays null.
  r->pmaphd[i] = reinterpret_cast<void *>(p->hd);
  s.downloads[key_of(name, target)]++;
  return 0;
}

// ---- Verification ----

struct Verify {
  qos_client_target *target;
  qos_client_verify_params *params;
  const qos_client_verifiers *v;
  void *ctx;
  State *s;
  // The first refusal is kept in these three fields, from which qos_client_verify_policy builds
  // its result and error text.
  uint32_t code = 0;
  const char *what = nullptr;
  const char *cls = nullptr;

  // Asks one verifier (call writes *status) and takes its answer: true goes on.
  template <class Call>
  bool ask(int slot, const char *kind, const char *class_name, Call call) {
    // Slots are 0 action, 1 mark, 2 match, 3 police action and 4 WRED, the numbering
    // hostos_policy_ctl_verifier_calls reads. The call is counted whatever it answers.
    s->verifier_calls[static_cast<size_t>(slot)]++;
    uint32_t status = 0;
    const int r = call(&status);
    if (r == QOS_CLIENT_VERIFY_ACCEPT) return true;
    // A status the verifier wrote wins over its return value: status 5 gives code 5 whatever the
    // refusing result was. With status 0, a result other than QOS_CLIENT_VERIFY_REFUSE and 0
    // becomes the code itself, and the rest become QOS_CLIENT_ERR_VERIFY.
    code = status != 0                                  ? status
           : r != QOS_CLIENT_VERIFY_REFUSE && r != 0 ? static_cast<uint32_t>(r)
                                                       : QOS_CLIENT_ERR_VERIFY;
    what = kind;
    cls = class_name;
    return false;
  }

  // Asks once per mark entry, per police action (conform, then exceed, then violate) or per WRED
  // curve of the action. A verifier left null is skipped, which counts as acceptance.
  bool action_items(PClass *c, PAction *a) {
    void *ch = &c->rec;
    const char *name = c->cmap->name.c_str();
    if (a->rec.type == PLWKR_ACTION_MARK && v->mark != nullptr)
      for (plwkr_mark_entry_t &e : a->marks)
        if (!ask(1, "mark", name, [&](uint32_t *st) { return v->mark(target, params, ch, &e, st, ctx); }))
          return false;
    if (a->rec.type == PLWKR_ACTION_POLICE && v->police_action != nullptr)
      for (auto *list : {&a->conform, &a->exceed, &a->violate})
        for (plwkr_police_action_t &pa : *list)
          if (!ask(3, "police action", name,
                   [&](uint32_t *st) { return v->police_action(target, params, ch, ch, &pa, st); }))
            return false;
    if (a->rec.type == PLWKR_ACTION_WRED && v->wred != nullptr)
      for (plwkr_wred_curve_t &cv : a->curves)
        if (!ask(4, "WRED", name, [&](uint32_t *st) { return v->wred(target, params, ch, &cv, st); })) return false;
    return true;
  }

  // Walks the tree depth first and stops at the first refusal: a class's matches, then each of its
  // actions followed by that action's items and child policy. The top policy is level 0 and each
  // nesting adds 1; the level reaches only the action verifier.
  bool pmap(PMap *pm, uint32_t level) {
    for (auto &c : pm->classes) {
      void *ch = &c->rec;
      const char *name = c->cmap->name.c_str();
      if (v->match != nullptr)
        for (auto &m : c->cmap->matches) {
          auto *values = static_cast<plwkr_match_values_t *>(const_cast<void *>(m->out));
          if (!ask(2, "match", name,
                   [&](uint32_t *st) { return v->match(target, params, ch, m->type, ch, values, st, ctx); }))
            return false;
        }
      for (auto &a : c->actions) {
        if (v->action != nullptr &&
            !ask(0, "action", name, [&](uint32_t *st) {
              return v->action(target, params, level, a->rec.type, ch, a->rec.data, st, ctx);
            }))
          return false;
        if (!action_items(c.get(), a.get())) return false;
        if (a->child && !pmap(a->child.get(), level + 1)) return false;
      }
    }
    return true;
  }
};

// ---- Modify transactions ----

void restore(State &s, Transaction &t) {
  // A failed Apply status restores during the callback, and run_step restores again if the
  // callback then fails. Without this check the second call would activate the tree that was
  // already moved away.
  if (t.restored) return;
  t.restored = true;
  Policy *p = find_policy(s, t.policy);
  if (p == nullptr) return;
  retire(s, deactivate(s, *p));
  activate(s, *p, std::move(t.old_tree));
}

// Ends the transaction; run_step ignores a finished one. The old tree is retired only if it was
// not restored, since restore moves it back into the policy.
void finish(State &s, Transaction &t) {
  t.report.done = true;
  if (!t.restored) retire(s, std::move(t.old_tree));
}

void run_step(void *ctx);

void post_step(State &s, Transaction &t) {
  void *evm = hostos_evm_of(s.init.evm);
  // The event carries the transaction's number and not its address, because a reset may destroy
  // the transaction before the step runs.
  if (evm == nullptr || hostos_evm_post(evm, run_step, reinterpret_cast<void *>(static_cast<uintptr_t>(t.tid))) != 0)
    finish(s, t);
}

// The order is Verify, Apply, Rollback, read from the last pass alone. Results need no look here,
// since run_step posts another step only after a success.
uint32_t next_action(const Transaction &t) {
  if (t.report.passes.empty()) return QOS_CLIENT_MODIFY_VERIFY;
  return t.report.passes.back().action == QOS_CLIENT_MODIFY_VERIFY ? QOS_CLIENT_MODIFY_APPLY
                                                                    : QOS_CLIENT_MODIFY_ROLLBACK;
}

void run_step(void *ctx) {
  State &s = st();
  const uint32_t tid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  std::unique_lock l(s.mu);
  auto it = s.transactions.find(tid);
  if (it == s.transactions.end() || it->second->report.done) return;  // a reset came in between
  Transaction &t = *it->second;
  const uint32_t action = next_action(t);
  // The old definition is back before the handler is called, so a Rollback handler that reads the
  // policy finds the old one.
  if (action == QOS_CLIENT_MODIFY_ROLLBACK) restore(s, t);
  // The pass is added before the callback so that qos_client_modify_status, called from within it,
  // has a pass to attach its statuses to.
  t.report.passes.push_back(ModifyPass{action, 0, {}, {}});
  s.active = &t;
  const qos_client_modify_fn cb = s.init.modify_cb;
  char err[QOS_CLIENT_ERR_STR_SIZE] = {};
  // The agent's handler calls back into the client and may wait for its own threads: no lock held meanwhile.
  l.unlock();
  const int r = cb(tid, &t.info, action, err);
  l.lock();
  s.active = nullptr;
  ModifyPass &pass = t.report.passes.back();
  pass.result = r;
  pass.err_str.assign(err, strnlen(err, sizeof err));
  // The next pass is posted as a new event, not run from here. Without a requested rollback a good
  // run has two passes, Verify and Apply; with it a third follows.
  if (action == QOS_CLIENT_MODIFY_VERIFY && r == 0) return post_step(s, t);
  if (action == QOS_CLIENT_MODIFY_APPLY && r == 0 && t.rollback) return post_step(s, t);
  // A refused Verify or Apply brings the old definition back. A Rollback pass already did so
  // before its callback.
  if (r != 0 && action != QOS_CLIENT_MODIFY_ROLLBACK) restore(s, t);
  finish(s, t);
}

struct LookupCall {
  // Allocated by hostos_policy_ctl_lookup and owned by run_lookup once posted, which deletes it.
  qos_client_lookup_fn fn;
  uint32_t ifh, main_ifh, caps;
};

// Size in bytes of one entry of the array the lookup callback returns; two entries take 272 bytes.
constexpr size_t kLookupEntry = 136;

void run_lookup(void *ctx) {
  auto *c = static_cast<LookupCall *>(ctx);
  uint32_t num = 0;
  void *arr = nullptr;
  // Called before the lock is taken, so the agent's callback can enter the client.
  const int r = c->fn(c->ifh, c->main_ifh, c->caps, &num, &arr);
  State &s = st();
  std::lock_guard l(s.mu);
  s.lookup_done = true;
  s.lookup_result = r;
  s.lookup_num = num;
  s.lookup_entries.clear();
  // Entries are kept only when the callback succeeds, but the array is freed either way, so it
  // must come from malloc. The number is recorded even on failure.
  if (r == 0 && arr != nullptr)
    s.lookup_entries.assign(static_cast<uint8_t *>(arr), static_cast<uint8_t *>(arr) + num * kLookupEntry);
  free(arr);
  delete c;
}

}  // namespace

extern "C" {

int qos_client_lib_init(void *evm, uint64_t /*zero*/, qos_client_modify_fn modify_cb, qos_client_lookup_fn lookup_cb,
                        uint32_t ts_flag, uint32_t max_classes_per_lc, uint32_t max_intfs, uint32_t arg13,
                        uint32_t arg8, void *handle_buf) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_LIB_INIT)) return *e;
  // The lookup callback may be null; only hostos_policy_ctl_lookup needs it, and it then refuses
  // to run.
  if (hostos_evm_of(evm) == nullptr || modify_cb == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  // A repeated init replaces the stored callbacks and limits.
  s.init = hostos_policy_lib_init{evm, modify_cb, lookup_cb, ts_flag, max_classes_per_lc, max_intfs, arg13, arg8};
  s.inited = true;
  if (handle_buf != nullptr) {
    // The lowest bit is forced on, so the word is never 0. The buffer must have room for these 8
    // bytes.
    const uint64_t word = s.salt | 1;
    memcpy(handle_buf, &word, sizeof word);
  }
  return 0;
}

// A refused entry does not fail the call: the result is still 0 and the refusal is in
// status_array. The caller supplies status_array and, if it wants text, err_buf; the other arrays
// are allocated here.
int qos_client_process_init_data(void **init_data, void **policy_refs, qos_client_target *targets, uint32_t count,
                                 uint32_t /*zero*/, qos_client_init_data_result *result) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_PROCESS_INIT_DATA)) return *e;
  if (result == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  // Cleared ahead of the argument checks, so a call refused by them leaves null arrays and a count
  // of 0.
  result->pmaphd = nullptr;
  result->policy_names = nullptr;
  result->multi_policy = nullptr;
  result->count = 0;
  if (count > 0 && (init_data == nullptr || targets == nullptr || result->status_array == nullptr))
    return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  // Replaces the references of the previous call, with nulls when policy_refs is not given.
  s.last_refs.assign(count, nullptr);
  if (policy_refs != nullptr)
    for (uint32_t i = 0; i < count; i++) s.last_refs[i] = policy_refs[i];
  if (count == 0) return 0;
  result->pmaphd = static_cast<void **>(calloc(count, sizeof(void *)));
  result->policy_names = static_cast<char **>(calloc(count, sizeof(char *)));
  result->multi_policy = static_cast<qos_client_multi_policy *>(calloc(count, sizeof(qos_client_multi_policy)));
  if (result->pmaphd == nullptr || result->policy_names == nullptr || result->multi_policy == nullptr) {
    free_result(result, count);
    return as_int(QOS_CLIENT_ERR_NO_MEMORY);
  }
  result->count = count;
  // Only the first refused entry writes the error text; later refusals show in their status alone.
  bool texted = false;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t status = download_entry(s, result, i, init_data[i], &targets[i]);
    result->status_array[i] = status;
    if (status != 0 && !texted && result->err_buf != nullptr) {
      texted = true;
      set_text(result->err_buf, "policy %s: download refused (0x%x)",
               result->policy_names[i] != nullptr ? result->policy_names[i] : "?", status);
    }
  }
  return 0;
}

void *qos_client_get_policy_data(void *policy_hd) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_GET_POLICY_DATA)) return nullptr;
  Policy *p = policy_of_handle(s, policy_hd);
  return p != nullptr ? reinterpret_cast<void *>(p->data_hd) : nullptr;
}

// Looks the policy up by name; the target must be given but does not affect the answer. No
// download is counted, so there is nothing to release afterwards.
int qos_client_get_policy(const char *policy_name, qos_client_target *target, uint32_t /*zero*/, char *err_str,
                          void **policy_hd) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_GET_POLICY, hostos_ctl_key_name(policy_name))) return *e;
  if (policy_name == nullptr || target == nullptr || policy_hd == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  Policy *p = find_policy(s, policy_name);
  if (p == nullptr) {
    set_text(err_str, "policy %s not found (0x%x)", policy_name, QOS_CLIENT_ERR_NO_POLICY);
    return as_int(QOS_CLIENT_ERR_NO_POLICY);
  }
  *policy_hd = reinterpret_cast<void *>(p->hd);
  return 0;
}

// Hands out the same handle as qos_client_get_policy, without asking for a target.
int qos_client_get_policy_map_hd(const char *policy_name, char *err_str, void **pmaphd) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_GET_POLICY_MAP_HD, hostos_ctl_key_name(policy_name))) return *e;
  if (policy_name == nullptr || pmaphd == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  Policy *p = find_policy(s, policy_name);
  if (p == nullptr) {
    set_text(err_str, "policy %s not found (0x%x)", policy_name, QOS_CLIENT_ERR_NO_POLICY);
    return as_int(QOS_CLIENT_ERR_NO_POLICY);
  }
  *pmaphd = reinterpret_cast<void *>(p->hd);
  return 0;
}

int qos_client_free_policy(const char *policy_name, qos_client_target *target, char *err_str) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_FREE_POLICY, hostos_ctl_key_name(policy_name))) return *e;
  if (policy_name == nullptr || target == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  const TargetKey key = key_of(policy_name, target);
  auto it = s.downloads.find(key);
  // A fully released entry stays in the map with 0, so both cases mean nothing is left to release.
  // After one download, a first release takes 1 to 0 and a second is counted in bad_releases.
  if (it == s.downloads.end() || it->second == 0) {
    s.bad_releases++;
    set_text(err_str, "policy %s: no download to release (0x%x)", policy_name, QOS_CLIENT_ERR_NOT_DOWNLOADED);
    return as_int(QOS_CLIENT_ERR_NOT_DOWNLOADED);
  }
  it->second--;
  s.releases[key]++;
  return 0;
}

int qos_client_verify_policy(void *policy_hd, qos_client_target *target, qos_client_verify_params *params,
                             char *err_str, const qos_client_verifiers *verifiers, uint32_t ver_flags,
                             void *ctx) {
  State &s = st();
  std::lock_guard l(s.mu);
  // The handle is resolved before the injection check because the policy's name is the key; an
  // unresolved handle uses HOSTOS_CTL_ANY.
  Policy *p = policy_of_handle(s, policy_hd);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_VERIFY, p != nullptr ? name_key(p->name) : HOSTOS_CTL_ANY)) return *e;
  if (target == nullptr || params == nullptr) return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  s.verify_seen = true;
  // Recorded before the handle is judged, so a test can also inspect a call made with a bad
  // handle. Target and parameters are copied.
  s.last_verify = hostos_policy_verify_call{policy_hd, *target, *params, ver_flags, verifiers != nullptr ? 1 : 0, ctx};
  if (p == nullptr || !p->tree) return as_int(QOS_CLIENT_ERR_BAD_HANDLE);
  // Without verifiers the answer is scripted: the code for this name and bandwidth, else the one
  // stored under UINT32_MAX, else acceptance. With 5 under UINT32_MAX and 0 under 1000, bandwidth
  // 1000 passes and 2000 gives 5.
  if (verifiers == nullptr) {
    auto it = s.verify_results.find({p->name, params->bw});
    if (it == s.verify_results.end()) it = s.verify_results.find({p->name, UINT32_MAX});
    const uint32_t code = it != s.verify_results.end() ? it->second : 0;
    if (code != 0) set_text(err_str, "policy %s refused (0x%x)", p->name.c_str(), code);
    return as_int(code);
  }
  Verify v{target, params, verifiers, ctx, &s};
  // A proposed definition under the policy's name is verified in place of the active tree. The
  // verifiers run on the calling thread while s.mu is held.
  auto proposed = s.proposed.find(p->name);
  if (v.pmap(proposed != s.proposed.end() ? proposed->second->top.get() : p->tree->top.get(), 0)) return 0;
  if (err_str != nullptr)
    snprintf(err_str, QOS_CLIENT_ERR_STR_SIZE, "policy %s class %s: %s refused (0x%x)", p->name.c_str(), v.cls,
             v.what, v.code);
  return as_int(v.code);
}

int qos_client_modify_status(uint32_t tid, void *policy_hd, uint32_t flags, qos_client_status_info status_info) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_MODIFY_STATUS)) return *e;
  // Exactly one of the three values is accepted, not a combination of them.
  if (flags != QOS_CLIENT_STATUS_VERIFY && flags != QOS_CLIENT_STATUS_APPLY && flags != QOS_CLIENT_STATUS_ROLLBACK)
    return as_int(QOS_CLIENT_ERR_INVALID_ARG);
  if (policy_of_handle(s, policy_hd) == nullptr) return as_int(QOS_CLIENT_ERR_BAD_HANDLE);
  // The structure arrived by value, so the text is terminated in this copy and the caller's stays
  // as it was.
  status_info.process_error_str[QOS_CLIENT_ERR_STR_SIZE - 1] = '\0';
  const hostos_policy_status_record rec{tid, policy_hd, flags, status_info};
  s.statuses.push_back(rec);
  // A status joins a pass only while that transaction's callback is running; otherwise it is found
  // in the general list alone.
  if (s.active != nullptr && s.active->tid == tid) {
    s.active->report.passes.back().statuses.push_back(rec);
    // A failed Apply is taken back at once: the agent's rollback that follows reads the old definition.
    if (flags == QOS_CLIENT_STATUS_APPLY && status_info.status != 0) restore(s, *s.active);
  }
  return 0;
}

// ---- Test control ----

int hostos_policy_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_policy_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_policy_ctl_reset(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.transactions.clear();
  // This points into one of the transactions just destroyed, so it has to be cleared with them.
  s.active = nullptr;
  model_reset(s);
  s.init = hostos_policy_lib_init{};
  s.inited = false;
  s.downloads.clear();
  s.releases.clear();
  s.bad_releases = 0;
  s.last_refs.clear();
  s.verify_results.clear();
  s.verifier_calls = {};
  s.statuses.clear();
  s.bad_vars = 0;
  s.last_walk_flags = 0;
  s.verify_seen = false;
  s.last_verify = hostos_policy_verify_call{};
  s.proposed.clear();
  s.lookup_done = false;
  s.lookup_result = 0;
  s.lookup_num = 0;
  s.lookup_entries.clear();
}

int hostos_policy_ctl_lib_init(hostos_policy_lib_init *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (out == nullptr) return EINVAL;
  *out = s.init;
  // out is filled even when ENOENT is returned; before an init it holds zeroed fields.
  return s.inited ? 0 : ENOENT;
}

// Gives the downloads still outstanding, because qos_client_free_policy lowers this count.
uint32_t hostos_policy_ctl_downloads(const char *name, const qos_client_target *target) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (name == nullptr || target == nullptr) return 0;
  auto it = s.downloads.find(key_of(name, target));
  return it != s.downloads.end() ? it->second : 0;
}

// Gives the accepted releases since the reset; refused ones are in hostos_policy_ctl_bad_releases.
uint32_t hostos_policy_ctl_releases(const char *name, const qos_client_target *target) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (name == nullptr || target == nullptr) return 0;
  auto it = s.releases.find(key_of(name, target));
  return it != s.releases.end() ? it->second : 0;
}

uint32_t hostos_policy_ctl_bad_releases(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.bad_releases;
}

// Refers to the latest qos_client_process_init_data that got past its argument checks. Null means
// an entry out of range or one that had no reference.
void *hostos_policy_ctl_last_policy_ref(uint32_t entry) {
  State &s = st();
  std::lock_guard l(s.mu);
  return entry < s.last_refs.size() ? s.last_refs[entry] : nullptr;
}

int hostos_policy_ctl_set_verify_result(const char *name, uint32_t bw, uint32_t code) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (name == nullptr) return EINVAL;
  // A bw of UINT32_MAX sets the fallback for bandwidths without a code of their own. Setting the
  // same pair again replaces its code.
  s.verify_results[{name, bw}] = code;
  return 0;
}

uint64_t hostos_policy_ctl_verifier_calls(int slot) {
  State &s = st();
  std::lock_guard l(s.mu);
  return slot >= 0 && slot < 5 ? s.verifier_calls[static_cast<size_t>(slot)] : 0;
}

size_t hostos_policy_ctl_status_count(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.statuses.size();
}

int hostos_policy_ctl_status_get(size_t i, hostos_policy_status_record *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (out == nullptr || i >= s.statuses.size()) return ENOENT;
  *out = s.statuses[i];
  return 0;
}

uint32_t hostos_policy_ctl_last_walk_flags(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.last_walk_flags;
}

uint64_t hostos_policy_ctl_bad_vars(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.bad_vars;
}

// Only posts the lookup: 0 means it is queued on the agent's event manager, and
// hostos_policy_ctl_lookup_result has to be polled for the outcome.
int hostos_policy_ctl_lookup(uint32_t ifh, uint32_t main_ifh, uint32_t caps) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (!s.inited || s.init.lookup_cb == nullptr) return as_int(QOS_CLIENT_ERR_NOT_INIT);
  // Cleared before posting, so the result of an earlier lookup is not taken for this one.
  s.lookup_done = false;
  auto *c = new LookupCall{s.init.lookup_cb, ifh, main_ifh, caps};
  if (hostos_evm_post(hostos_evm_of(s.init.evm), run_lookup, c) != 0) {
    // A failed post never reaches run_lookup, so the call is still owned here.
    delete c;
    return as_int(QOS_CLIENT_ERR_NOT_INIT);
  }
  return 0;
}

int hostos_policy_ctl_lookup_result(int *result, uint32_t *num, void *entries, uint32_t max) {
  State &s = st();
  std::lock_guard l(s.mu);
  // 0 means the lookup has not finished and no output was written; 1 means the outputs are filled.
  if (!s.lookup_done) return 0;
  if (result != nullptr) *result = s.lookup_result;
  if (num != nullptr) *num = s.lookup_num;
  // max counts entries, not bytes. With three entries stored and max 2, 272 bytes are copied while
  // num still says 3.
  if (entries != nullptr)
    memcpy(entries, s.lookup_entries.data(), std::min<size_t>(s.lookup_entries.size(), max * kLookupEntry));
  return 1;
}

}  // extern "C"

namespace hostos_policy {

// Returns the transaction's number, or 0 when nothing was started. The passes run later on the
// agent's event manager and are followed through modify_report.
uint32_t modify(const ModifyRequest &req) {
  State &s = st();
  std::lock_guard l(s.mu);
  Policy *p = find_policy(s, req.policy);
  if (!s.inited || p == nullptr || req.new_def.name != req.policy) return 0;
  int err = 0;
  // Built before the policy is touched, so a definition that cannot be built leaves the current
  // one active. It is built with the policy's existing handle.
  auto tree = build_tree(s, req.new_def, p->hd, &err);
  if (!tree) return 0;
  auto t = std::make_unique<Transaction>();
  t->tid = s.next_tid++;
  t->policy = req.policy;
  t->targets = req.targets;
  t->modify_flags = req.modify_flags;
  t->rollback = req.rollback;
  // The info points into the transaction's own target list. The transaction stays at one heap
  // address when its owner moves into the map, so the pointer holds until it is destroyed.
  t->info = qos_client_target_info{p->hd, static_cast<uint32_t>(t->targets.size()), req.modify_flags,
                                   t->targets.empty() ? nullptr : t->targets.data()};
  // The new definition is active before the Verify pass runs, so the handler already reads it. The
  // old tree waits in the transaction until it is restored or retired.
  t->old_tree = deactivate(s, *p);
  activate(s, *p, std::move(tree));
  // Taken before the move below, after which t is empty.
  Transaction &ref = *t;
  s.transactions.emplace(t->tid, std::move(t));
  post_step(s, ref);
  return ref.tid;
}

// Copies the report as it stands, which may be between passes; its done field tells whether the
// transaction has ended.
int modify_report(uint32_t tid, ModifyReport *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.transactions.find(tid);
  if (it == s.transactions.end() || out == nullptr) return ENOENT;
  *out = it->second->report;
  return 0;
}

}  // namespace hostos_policy

HOSTOS_CTL_REGISTER(policy, hostos_policy_ctl_reset)
