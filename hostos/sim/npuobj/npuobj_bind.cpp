// Batch lists, bindings and their notifications, the table binding and the global context.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "hostos/evm/evm.h"
#include "hostos/common/c_entry.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/npuobj/npuobj_store.h"

using namespace npuobj;

namespace {

// Runs batches of store operations, records bindings and delivers notifications to them. A batch
// list collects client objects, runs them in order on send, and hands out addresses of its stored
// results as base pointers, which the accessors look up again. Bindings are copied into the store
// under S().mu. A notification goes into the store's pending list before its id is posted to an
// event manager, where deliver takes it out and calls the callback. Lists and their results are
// looked up under a separate lock, lists_mu.
constexpr uint32_t kListMagic = 0x62746c73u;

// table_id is the number reported to callers, while table is the store's own index. Batch
// misbehaviour mode 1 alters only table_id, so obj_from_base still matches such a result by table.
struct result {
  uint32_t table_id;
  uint32_t rc;
  uint32_t op;
  int table;
  void *obj;
};

struct list {
  uint32_t magic = kListMagic;
  uint32_t capacity = OFA_BATCH_LIST_CAPACITY;
  bool continue_on_error = false;
  struct entry {
    int table;
    void *obj;
    uint32_t op;
  };
  std::vector<entry> entries;
  std::vector<result> results;
  // Index of the next result to hand out; a send sets it back to 0.
  size_t next = 0;
};

std::mutex lists_mu;
std::vector<list *> &lists() {
  // Allocated once and never deleted, so calls made during static destruction still find a valid
  // vector. Access it with lists_mu held.
  static auto *v = new std::vector<list *>();
  return *v;
}

// Compares addresses without dereferencing p, so an unknown or already destroyed list gives
// nullptr.
list *list_of(const void *p) {
  std::lock_guard lock(lists_mu);
  auto &v = lists();
  auto it = std::find(v.begin(), v.end(), static_cast<const list *>(p));
  return it == v.end() ? nullptr : *it;
}

// The result behind a base pointer, only when it lies in a live list.
const result *result_of(const void *base) {
  if (!base) return nullptr;
  std::lock_guard lock(lists_mu);
  for (list *l : lists()) {
    for (const result &r : l->results)
      if (&r == base) return &r;
  }
  return nullptr;
}

// ctx carries a note id in the pointer value, not an address. A pointer to the note itself could
// dangle once the pending list changes.
void deliver(void *ctx) {
  const uint64_t id = reinterpret_cast<uintptr_t>(ctx);
  pending_note note{};
  {
    std::lock_guard lock(S().mu);
    auto &p = S().pending;
    auto it = std::find_if(p.begin(), p.end(), [&](const pending_note &n) { return n.id == id; });
    if (it == p.end()) return;  // reset since it was posted
    note = *it;
    // Copied out and erased under the lock, so a note is delivered at most once. The callback then
    // runs unlocked and may call functions that take S().mu.
    p.erase(it);
  }
  note.cb(note.ctx, &note.msg);
}

}  // namespace

namespace npuobj {

// Arguments are checked before ctl.enter, and capacity after it. Only a return of 0 puts obj in
// the list, which from then on destroys it in ofa_batch_list_dtor_all; after an error it stays
// with the caller.
int batch_enq(int t, void *lp, void *obj, uint32_t op) {
  list *l = list_of(lp);
  if (!l || !client_of(t, obj) ||
      (op != OFA_BATCH_OP_CREATE && op != OFA_BATCH_OP_DELETE && op != OFA_BATCH_OP_UPDATE))
    return EINVAL;
  // A second entry for the same object would make ofa_batch_list_dtor_all destroy it twice.
  for (const auto &e : l->entries)
    if (e.obj == obj) return EINVAL;  // already the list's
  if (auto err = S().ctl.enter(op_id(desc(t).id, CTL_BATCH_ENQ), HOSTOS_CTL_ANY)) return *err;
  if (l->entries.size() >= l->capacity) return DPA_RC_BATCH_FULL;
  l->entries.push_back({t, obj, op});
  return 0;
}

// The table must match because the result is an untyped pointer, which the caller will treat as an
// object of table t.
void *obj_from_base(int t, void *base) {
  const result *r = result_of(base);
  return r && r->table == t ? r->obj : nullptr;
}

}  // namespace npuobj

extern "C" {

ofa_batch_list *ofa_batch_list_ctor(void) {
  return hostos::c_entry([&]() -> ofa_batch_list * {
    if (S().ctl.enter(op_id(0, HOSTOS_NPUOBJ_BATCH_CTOR), HOSTOS_CTL_ANY)) return nullptr;
    auto *l = new (std::nothrow) list();
    if (!l) return nullptr;
    {
      std::lock_guard lock(S().mu);
      // Copied at construction, so a later change of the setting leaves existing lists as they
      // are.
      l->capacity = S().batch_capacity;
    }
    std::lock_guard lock(lists_mu);
    lists().push_back(l);
    return reinterpret_cast<ofa_batch_list *>(l);
  });
}

int ofa_batch_list_set_continue_on_error(ofa_batch_list *lp, uint32_t on) {
  return hostos::c_entry([&]() -> int {
    list *l = list_of(lp);
    if (!l) return EINVAL;
    l->continue_on_error = on != 0;
    return 0;
  });
}

int ofa_batch_list_send(ofa_batch_list *lp) {
  return hostos::c_entry([&]() -> int {
    list *l = list_of(lp);
    if (!l) return EINVAL;
    if (auto err = S().ctl.enter(op_id(0, HOSTOS_NPUOBJ_BATCH_SEND), HOSTOS_CTL_ANY)) return *err;
    // Collected locally so that lists_mu is not held while the operations run.
    std::vector<result> results;
    int first = 0;
    for (const auto &e : l->entries) {
      const op_code code = e.op == OFA_BATCH_OP_CREATE   ? OP_CREATE
                           : e.op == OFA_BATCH_OP_DELETE ? OP_DELETE
                                                         : OP_UPDATE;
      const int rc = npuobj::op(e.table, e.obj, code);
      results.push_back({desc(e.table).id, static_cast<uint32_t>(rc), e.op, e.table, e.obj});
      // With codes 0, 17, 5 and continue_on_error set, all three run and 17 is returned. Without
      // it the loop stops after 17, leaving two results and the third object untouched.
      if (rc != 0 && first == 0) first = rc;
      if (rc != 0 && !l->continue_on_error) break;
    }
    int mode;
    {
      std::lock_guard lock(S().mu);
      mode = S().batch_misbehave;
    }
    if (mode == 1)
      for (auto &r : results) r.table_id ^= 0x8000u;
    // The modes falsify only the report, after the operations have run: results A, B become A in
    // mode 2 and A, B, B in mode 3. The return value is unaffected.
    if (mode == 2 && !results.empty()) results.pop_back();
    if (mode == 3 && !results.empty()) results.push_back(results.back());
    std::lock_guard lock(lists_mu);
    l->results = std::move(results);
    l->next = 0;
    return first;
  });
}

// The returned base is the address of an element in the list's results, so it must not be used
// after the next send or after the list is destroyed. Gives nullptr once all results are handed
// out.
ofa_client_base *ofa_batch_list_iterate(ofa_batch_list *lp) {
  return hostos::c_entry([&]() -> ofa_client_base * {
    list *l = list_of(lp);
    if (!l || l->next >= l->results.size()) return nullptr;
    return reinterpret_cast<ofa_client_base *>(&l->results[l->next++]);
  });
}

uint32_t ofa_client_base_get_table_id(const ofa_client_base *base) {
  return hostos::c_entry([&]() -> uint32_t {
    const result *r = result_of(base);
    return r ? r->table_id : 0;
  });
}

uint32_t ofa_client_base_get_rc(const ofa_client_base *base) {
  return hostos::c_entry([&]() -> uint32_t {
    const result *r = result_of(base);
    return r ? r->rc : 0;
  });
}

uint32_t ofa_client_base_get_table_op(const ofa_client_base *base) {
  return hostos::c_entry([&]() -> uint32_t {
    const result *r = result_of(base);
    return r ? r->op : 0;
  });
}

void ofa_batch_list_dtor_all(ofa_batch_list *lp) {
  hostos::c_entry([&] {
    list *l = nullptr;
    {
      std::lock_guard lock(lists_mu);
      auto &v = lists();
      auto it = std::find(v.begin(), v.end(), reinterpret_cast<list *>(lp));
      if (it == v.end()) return;
      l = *it;
      // Unlisting comes first, so lookups stop finding the list before its objects are destroyed,
      // and a repeated call with the same pointer returns without effect.
      v.erase(it);
    }
    for (const auto &e : l->entries) dtor(e.table, e.obj);
    l->magic = 0;
    delete l;
  });
}

// ---- Bindings ----

struct dpa_bind_opt {
  binding b;
};

dpa_bind_opt *dpa_bind_opt_ctor(void) { return new (std::nothrow) dpa_bind_opt(); }
void dpa_bind_opt_dtor(dpa_bind_opt *opt) { delete opt; }

int dpa_bind_opt_set_evm(dpa_bind_opt *opt, void *evm) {
  return hostos::c_entry([&]() -> int {
    if (!opt) return EINVAL;
    opt->b.evm = evm;
    return 0;
  });
}

int dpa_bind_opt_set_client_name(dpa_bind_opt *opt, const char *name) {
  return hostos::c_entry([&]() -> int {
    if (!opt || !name) return EINVAL;
    opt->b.name = name;
    return 0;
  });
}

int dpa_bind_opt_set_interested_tables(dpa_bind_opt *opt, const char *const *tables, uint32_t count) {
  return hostos::c_entry([&]() -> int {
    if (!opt || (!tables && count) || count > 64) return EINVAL;
    std::vector<std::string> v;
    for (uint32_t i = 0; i < count; i++) {
      if (!tables[i]) return EINVAL;
      v.emplace_back(tables[i]);
    }
    // Replaced only after every name has been checked, so an EINVAL keeps the earlier selection. A
    // count of 0 clears it.
    opt->b.tables = std::move(v);
    return 0;
  });
}

int dpa_bind_opt_set_notif_cb(dpa_bind_opt *opt, dpa_notif_cb cb, uint32_t flags) {
  return hostos::c_entry([&]() -> int {
    if (!opt) return EINVAL;
    opt->b.cb = cb;
    opt->b.flags = flags;
    return 0;
  });
}

int dpa_bind_opt_set_ctx(dpa_bind_opt *opt, void *ctx) {
  return hostos::c_entry([&]() -> int {
    if (!opt) return EINVAL;
    opt->b.ctx = ctx;
    return 0;
  });
}

int dpa_bind(dpa_bind_opt *opt) {
  return hostos::c_entry([&]() -> int {
    // A callback needs an event manager, since notifications are posted there and not called
    // directly.
    if (!opt || opt->b.name.empty() || (opt->b.cb && !opt->b.evm)) return EINVAL;
    if (auto err = S().ctl.enter(op_id(0, HOSTOS_NPUOBJ_BIND), hostos_ctl_key_name(opt->b.name.c_str()))) return *err;
    // Tables not yet declared in the store (another agent's schema) are accepted: their notifications simply never
    // come.
    std::lock_guard lock(S().mu);
    // Stores a copy, so the caller may change or destroy opt afterwards.
    S().bindings.push_back(opt->b);
    S().client_name = opt->b.name;
    return 0;
  });
}

uint64_t dpa_notify_msg_get_npu_mask(const dpa_notify_msg *msg) { return msg ? msg->npu_mask : 0; }
uint32_t dpa_notify_msg_get_npu_id(const dpa_notify_msg *msg) { return msg ? msg->npu_id : 0; }
int dpa_stats_client_init(void) { return 0; }

int ofa_table_bind(const char *client, uint32_t count, const char *const *tables, uint64_t *handle, void *evm,
                   uint32_t flags) {
  if (!client || !tables || !handle || count == 0 || count > 64) return EINVAL;
  binding b;
  b.name = client;
  b.evm = evm;
  b.flags = flags;
  for (uint32_t i = 0; i < count; i++) {
    // Unlike dpa_bind, this refuses a table name the store does not know.
    if (!tables[i] || table_by_name(tables[i]) < 0) return EINVAL;
    b.tables.emplace_back(tables[i]);
  }
  if (auto err = S().ctl.enter(op_id(0, HOSTOS_NPUOBJ_TABLE_BIND), hostos_ctl_key_name(client))) return *err;
  std::lock_guard lock(S().mu);
  S().bindings.push_back(b);
  S().client_name = client;
  *handle = S().bindings.size();
  return 0;
}

uint64_t ofa_l3intf_grid_encode(uint32_t intf_id, uint32_t type) {
  // The cast must precede the shift, as a 32-bit value cannot be shifted by 32. Type 2 with
  // interface 5 gives 0x200000005.
  return (static_cast<uint64_t>(type) << 32) | intf_id;
}

const ofa_global_ctx *ofa_get_global_ctx(void) {
  return hostos::c_entry([&]() -> const ofa_global_ctx * {
    // One static object, refilled by each successful call; callers share it and must not free it.
    static ofa_global_ctx ctx;
    uint32_t node = 0, rack = 0, slot = 0, inst = 0;
    if (platform_get_my_nodeid(&node) != 0 || nodeid_extract_fields(node, &rack, &slot, &inst) != 0) return nullptr;
    ctx.rack = static_cast<uint8_t>(rack);
    return &ctx;
  });
}

// ---- Test control ----

int hostos_npuobj_ctl_notify(uint32_t type, uint32_t npu_id, uint64_t npu_mask, const char *table) {
  // Posting waits until S().mu is released, because deliver takes that lock. Each note is already
  // pending by then, so deliver can find it however soon it runs.
  std::vector<std::pair<void *, uint64_t>> posts;
  {
    std::lock_guard lock(S().mu);
    for (const binding &b : S().bindings) {
      if (!b.cb || !b.evm) continue;
      // A null table selects every binding that has a callback and an event manager. A named one
      // skips bindings that did not list it, including those with no tables at all.
      if (table && std::find(b.tables.begin(), b.tables.end(), table) == b.tables.end()) continue;
      pending_note n{};
      n.id = S().next_note++;
      n.cb = b.cb;
      n.ctx = b.ctx;
      n.msg.type = type;
      n.msg.npu_id = npu_id;
      n.msg.npu_mask = npu_mask;
      if (table) strncpy(n.msg.table, table, sizeof n.msg.table - 1);
      S().pending.push_back(n);
      posts.emplace_back(b.evm, n.id);
    }
  }
  // Counts only the posts the event manager accepted.
  int posted = 0;
  for (auto &[evm, id] : posts)
    if (hostos_evm_post(evm, deliver, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) == 0) posted++;
  return posted;
}

size_t hostos_npuobj_ctl_bindings(void) {
  std::lock_guard lock(S().mu);
  return S().bindings.size();
}

int hostos_npuobj_ctl_binding(size_t i, char *name, size_t size, void **evm) {
  std::lock_guard lock(S().mu);
  if (i >= S().bindings.size()) return ENOENT;
  if (name && size) snprintf(name, size, "%s", S().bindings[i].name.c_str());
  if (evm) *evm = S().bindings[i].evm;
  return 0;
}

int hostos_npuobj_ctl_binding_tables(size_t i, char *tables, size_t size, uint32_t *flags) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard lock(S().mu);
    if (i >= S().bindings.size()) return ENOENT;
    std::string joined;
    // The comma goes before every name but the first, so tables a and b give "a,b".
    for (const std::string &t : S().bindings[i].tables) joined += (joined.empty() ? "" : ",") + t;
    if (tables && size) snprintf(tables, size, "%s", joined.c_str());
    if (flags) *flags = S().bindings[i].flags;
    return 0;
  });
}

}  // extern "C"
