// Fault manager stand-in: registrations, local fault ids, soak times, resync marks, the owner object id and the
// current fault set, with a bounded declaration log and failure injection through the control kit.
#include "hostos/fm/fm.h"

#include <errno.h>
#include <string.h>

#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/fm/fm_ctl.h"

namespace {

// Keeps what a caller tells the fault manager in one mutex-guarded State, so that tests can read
// it back. A fault takes a fixed path: fm_lib_create_local_fault_id turns a type and tag into a
// local id, fm_lib_set_owner_comp_object_id stores the owner, and fm_lib_fault_declare joins both
// with the caller's data. A declaration is refused until those two steps are done. An accepted one
// goes both to a map with the latest state of each fault and to a log in arrival order, which the
// hostos_fm_ calls read.
constexpr size_t kLogKeep = 4096;
constexpr int kEinval = 22;

using FaultKey = std::tuple<uint32_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t>;

// Helpers that take a State expect mu to be held already and must not lock it again, since
// std::mutex is not recursive.
struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_FM_OP_COUNT};
  bool refuse_null = false;
  std::vector<hostos_fm_registration> regs;
  std::string location;
  uint32_t vm_ip = 0;
  int ha_role = 0;
  // ids and pair_of are inverses and must change together: one finds the number for a pair, the
  // other finds the pair behind a number.
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> ids;
  std::map<uint32_t, std::pair<uint32_t, uint64_t>> pair_of;
  std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t>> soak;
  std::vector<int> resync;
  bool owner_set = false;
  morl_eid owner{};
  // Holds the owner's first element by value, so nothing depends on the caller's array after the
  // call returns.
  morl_eid_elem owner_elem{};
  std::deque<hostos_fm_fault> log;
  // Has one entry per key, cleared faults included. Unlike log it has no size limit and shrinks
  // only on reset.
  std::map<FaultKey, hostos_fm_fault> faults;
  // Starts at 1 because fm_lib_create_local_fault_id answers 0 for failure and hostos_fm_local_id
  // answers 0 for an unknown pair.
  uint32_t next_id = 1;
  uint64_t next_handle = 0x1000;
};

State &st() {
  static State *s = new State;  // never destroyed: callers may run while the process exits
  return *s;
}

// A returned value is an injected answer that the caller must return at once, before it changes
// any state; an empty optional means carry on. Callers ask before checking their arguments, so an
// injected answer wins over kEinval.
std::optional<int> enter(State &s, int op, uint64_t key = HOSTOS_CTL_ANY) { return s.ctl.enter(op, key); }

// Needs n of at least 1. Longer text is cut: a 32-byte field keeps 31 characters and the
// terminator. A null source gives an empty string.
void copy_text(char *dst, size_t n, const char *src) {
  if (src == nullptr) src = "";
  strncpy(dst, src, n - 1);
  dst[n - 1] = '\0';
}

// Only null is tested here. Other handle values are accepted without being looked up in regs.
bool null_refused(const State &s, fm_handle_t h) { return h == nullptr && s.refuse_null; }

// A struct copy still points at the elements of the fault it was copied from. Run this on each new
// copy, at its final address, so that elem refers to the copy's own storage, or is null when the
// count is 0.
void fix_pointers(hostos_fm_fault &f) {
  f.owner.elem = f.owner.elem_count != 0 ? &f.owner_elem : nullptr;
  f.entity.elem = f.entity.elem_count != 0 ? f.entity_elem : nullptr;
}

// Lives on the heap from the post until the manager runs it. run_tag_cb frees it after a
// successful post, the poster after a failed one.
struct TagCall {
  fm_fault_tag_cb_t cb;
  void *a[6];
  uint64_t *result;
};

void run_tag_cb(void *ctx) {
  auto *c = static_cast<TagCall *>(ctx);
  const uint64_t r = c->cb(c->a[0], c->a[1], c->a[2], c->a[3], c->a[4], c->a[5]);
  if (c->result != nullptr) *c->result = r;
  delete c;
}

}  // namespace

extern "C" {

int fm_lib_init(const char *short_name) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_INIT)) return *e;
  return short_name == nullptr ? kEinval : 0;
}

void fm_lib_init_info_init(fm_lib_init_info *info) {
  if (info == nullptr) return;
  memset(info, 0, sizeof *info);
  info->word16 = 0xffffffffu;  // defaults the caller is expected to overwrite
  info->word40 = 0xffffffffffffffffull;
}

int fm_lib_register(const char *def_file, const fm_lib_init_info *info, fm_handle_t *handle) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_REGISTER)) return *e;
  if (def_file == nullptr || info == nullptr || handle == nullptr) return kEinval;
  hostos_fm_registration r{};
  copy_text(r.def_file, sizeof r.def_file, def_file);
  memcpy(r.short_name, info->short_name, sizeof r.short_name);
  // The copied field may be full and have no terminator, so the last byte is forced to zero.
  r.short_name[sizeof r.short_name - 1] = '\0';
  r.instance = info->instance;
  r.levm = info->levm;
  r.evm = info->evm;
  r.tag_cb = info->tag_cb;
  // The handle is a counter value cast to a pointer, 0x1000 for the first registration and 0x1001
  // for the next. It is never null and must not be dereferenced.
  r.handle = reinterpret_cast<fm_handle_t>(s.next_handle++);
  s.regs.push_back(r);
  *handle = r.handle;
  return 0;
}

int fm_lib_set_my_location(fm_handle_t handle, const char *location) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_SET_LOCATION)) return *e;
  if (location == nullptr || null_refused(s, handle)) return kEinval;
  s.location = location;
  return 0;
}

int fm_lib_local_vm_ip_update(uint32_t ip) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_VM_IP)) return *e;
  s.vm_ip = ip;
  return 0;
}

int fm_lib_set_owner_comp_ha_role(fm_handle_t handle, int role) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_HA_ROLE)) return *e;
  if ((role != 1 && role != 2) || null_refused(s, handle)) return kEinval;
  s.ha_role = role;
  return 0;
}

int fm_lib_registerations_complete(const char *short_name) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_REG_COMPLETE)) return *e;
  return short_name == nullptr ? kEinval : 0;
}

uint32_t fm_lib_create_local_fault_id(uint32_t fault_type, uint64_t fault_tag) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (enter(s, HOSTOS_FM_OP_CREATE_LOCAL_FAULT_ID, HOSTOS_FM_KEY(fault_type, fault_tag))) return 0;
  // A known pair gets its old id back and uses up no number. Creating (5,7), (5,8) and (5,7) again
  // answers 1, 2 and 1.
  auto [it, fresh] = s.ids.try_emplace({fault_type, fault_tag}, s.next_id);
  if (fresh) {
    s.pair_of[s.next_id] = {fault_type, fault_tag};
    s.next_id++;
  }
  return it->second;
}

int fm_lib_set_fault_time(fm_handle_t handle, uint32_t local_id, uint32_t set_ms, uint32_t clear_ms,
                          uint32_t mode) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_SET_FAULT_TIME)) return *e;
  // The id must come from fm_lib_create_local_fault_id. The 0 of a failed creation is never in
  // pair_of, so it is refused here too.
  if (null_refused(s, handle) || s.pair_of.count(local_id) == 0) return kEinval;
  // A second call for the same id replaces the times, so hostos_fm_soak_count counts ids and not
  // calls.
  s.soak[local_id] = {set_ms, clear_ms, mode};
  return 0;
}

int fm_lib_fault_report_resync(fm_handle_t handle, int mark) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_RESYNC)) return *e;
  if (null_refused(s, handle)) return kEinval;
  s.resync.push_back(mark);
  return 0;
}

// Call it before filling in the other fields, because it wipes them. Only the object kind and
// number may be written earlier.
void fm_lib_fault_data_init(fm_fault_data *data) {
  if (data == nullptr) return;
  // The object kind and number the caller wrote before (bytes 24..29) survive, as the library keeps them.
  const uint16_t kind = data->obj_kind;
  uint8_t num[sizeof data->obj_num];
  memcpy(num, data->obj_num, sizeof num);
  memset(data, 0, sizeof *data);
  data->obj_kind = kind;
  memcpy(data->obj_num, num, sizeof num);
  data->qualification = FM_QUAL_DEFAULT;
}

int fm_lib_set_owner_comp_object_id(fm_handle_t handle, const morl_eid *owner) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = enter(s, HOSTOS_FM_OP_SET_OWNER)) return *e;
  if (owner == nullptr || null_refused(s, handle)) return kEinval;
  s.owner = *owner;
  // Only the first element is kept. A null array or a zero count stores a zeroed element, which
  // then becomes part of the fault key.
  s.owner_elem = owner->elem != nullptr && owner->elem_count != 0 ? owner->elem[0] : morl_eid_elem{};
  // Drops the caller's pointer, which may not outlive this call; fix_pointers sets a new one in
  // each stored fault.
  s.owner.elem = nullptr;
  s.owner_set = true;
  return 0;
}

int fm_lib_fault_declare(fm_handle_t handle, uint32_t local_id, const fm_fault_data *d) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  auto pair = s.pair_of.find(local_id);
  // The injection key is built from the pair, not the local id, so a test can arm a failure before
  // the id exists. Type 5 with tag 7 gives 0x500000007. An unknown id uses key 0.
  const uint64_t key = pair != s.pair_of.end() ? HOSTOS_FM_KEY(pair->second.first, pair->second.second) : 0;
  if (auto e = enter(s, HOSTOS_FM_OP_DECLARE, key)) return *e;
  if (d == nullptr || pair == s.pair_of.end() || null_refused(s, handle) || !s.owner_set) return kEinval;
  if (d->action != FM_FAULT_RAISE && d->action != FM_FAULT_CLEAR) return kEinval;
  hostos_fm_fault f{};
  f.local_id = local_id;
  f.fault_type = pair->second.first;
  f.fault_tag = pair->second.second;
  f.raised = d->action == FM_FAULT_RAISE ? 1 : 0;
  f.time = d->time;
  f.level = d->level;
  f.qualification = d->qualification;
  f.obj_kind = d->obj_kind;
  // obj_num is a byte array in the caller's record, so its bytes are copied into the integer, in
  // host byte order.
  memcpy(&f.obj_num, d->obj_num, sizeof f.obj_num);
  f.platform_value = d->platform_value;
  copy_text(f.long_name, sizeof f.long_name, d->long_name);
  copy_text(f.short_name, sizeof f.short_name, d->short_name);
  copy_text(f.location, sizeof f.location, d->location);
  copy_text(f.component, sizeof f.component, d->component);
  f.owner = s.owner;
  f.owner_elem = s.owner_elem;
  if (d->entity != nullptr) {
    f.entity = *d->entity;
    // A chain longer than INV_EID_MAX_LEVELS is dropped whole, not cut, which keeps the memcpy
    // below inside entity_elem.
    const uint32_t n = d->entity->elem != nullptr && d->entity->elem_count <= INV_EID_MAX_LEVELS
                           ? d->entity->elem_count
                           : 0;
    f.entity.elem_count = n;
    if (n != 0) memcpy(f.entity_elem, d->entity->elem, n * sizeof(morl_eid_elem));
  }
  f.handle = handle;
  fix_pointers(f);
  // The owner is part of the identity. Raising one pair under slot 1 and then under slot 2 makes
  // two faults, and a clear under slot 1 leaves the other raised.
  const FaultKey fk{f.fault_type, f.fault_tag, f.owner.rack, f.owner.slot, f.owner_elem.type, f.owner_elem.index};
  s.faults[fk] = f;
  // f is a local variable, so the stored copy must stop pointing into it before this function
  // returns. The log entry below needs the same.
  fix_pointers(s.faults[fk]);
  // Once 4096 entries are held, each new one pushes out the oldest, so index 0 of
  // hostos_fm_declared_get moves on by one.
  if (s.log.size() == kLogKeep) s.log.pop_front();
  s.log.push_back(f);
  fix_pointers(s.log.back());
  return 0;
}

uint64_t fm_lib_get_fault_tag(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  (void)a5;
  (void)a6;
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  // The answer is 0 unless a test has armed this op, in which case the armed err is returned as
  // the tag.
  return enter(s, HOSTOS_FM_OP_GET_FAULT_TAG).value_or(0);
}

int hostos_fm_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_fm_ctl_calls(int op) { return st().ctl.calls.calls(op); }

// Numbering restarts as well, so ids and handles from before the reset can come up again for other
// faults and registrations.
void hostos_fm_ctl_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.ctl.reset();
  s.refuse_null = false;
  s.regs.clear();
  s.location.clear();
  s.vm_ip = 0;
  s.ha_role = 0;
  s.ids.clear();
  s.pair_of.clear();
  s.soak.clear();
  s.resync.clear();
  s.owner_set = false;
  s.owner = morl_eid{};
  s.owner_elem = morl_eid_elem{};
  s.log.clear();
  s.faults.clear();
  s.next_id = 1;
  s.next_handle = 0x1000;
}

void hostos_fm_ctl_refuse_null_handle(int on) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.refuse_null = on != 0;
}

size_t hostos_fm_registration_count(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.regs.size();
}

int hostos_fm_registration_get(size_t i, hostos_fm_registration *out) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (out == nullptr || i >= s.regs.size()) return 2;
  *out = s.regs[i];
  // These three are filled in at read time, so an old registration shows a location that was set
  // after it was made.
  copy_text(out->location, sizeof out->location, s.location.c_str());
  out->vm_ip = s.vm_ip;
  out->ha_role = s.ha_role;
  return 0;
}

uint32_t hostos_fm_local_id(uint32_t fault_type, uint64_t fault_tag) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  auto it = s.ids.find({fault_type, fault_tag});
  return it == s.ids.end() ? 0 : it->second;
}

int hostos_fm_soak_get(uint32_t local_id, uint32_t *set_ms, uint32_t *clear_ms, uint32_t *mode) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  auto it = s.soak.find(local_id);
  if (it == s.soak.end()) return 2;
  if (set_ms != nullptr) *set_ms = std::get<0>(it->second);
  if (clear_ms != nullptr) *clear_ms = std::get<1>(it->second);
  if (mode != nullptr) *mode = std::get<2>(it->second);
  return 0;
}

size_t hostos_fm_soak_count(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.soak.size();
}

size_t hostos_fm_resync_marks(int *marks, size_t max) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  // A null marks array copies nothing, yet the full count is still returned, so a caller can ask
  // for the size first. The count may be larger than max.
  for (size_t i = 0; i < max && i < s.resync.size() && marks != nullptr; ++i) marks[i] = s.resync[i];
  return s.resync.size();
}

size_t hostos_fm_declared_count(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.log.size();
}

int hostos_fm_declared_get(size_t i, hostos_fm_fault *out) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (out == nullptr || i >= s.log.size()) return 2;
  *out = s.log[i];
  // Without this, the caller's copy would point into the log entry, which a later declaration may
  // remove.
  fix_pointers(*out);
  return 0;
}

void hostos_fm_declared_clear(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.log.clear();
}

int hostos_fm_fault_state(uint32_t fault_type, uint64_t fault_tag, uint32_t owner_rack, uint32_t owner_slot,
                          uint32_t elem_type, uint32_t elem_index, hostos_fm_fault *out) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  auto it = s.faults.find(FaultKey{fault_type, fault_tag, owner_rack, owner_slot, elem_type, elem_index});
  if (it == s.faults.end()) return -1;
  if (out != nullptr) {
    *out = it->second;
    fix_pointers(*out);
  }
  return it->second.raised;
}

size_t hostos_fm_raised_count(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  size_t n = 0;
  for (const auto &kv : s.faults) n += kv.second.raised != 0 ? 1 : 0;
  return n;
}

int hostos_fm_owner_last(morl_eid *owner, morl_eid_elem *elem) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (!s.owner_set) return 2;
  // elem in this copy is null even when the count is not 0; the element is handed out through the
  // other output.
  if (owner != nullptr) *owner = s.owner;
  if (elem != nullptr) *elem = s.owner_elem;
  return 0;
}

int hostos_fm_call_tag_cb(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, uint64_t *result) {
  fm_fault_tag_cb_t cb = nullptr;
  void *levm = nullptr;
  {
    State &s = st();
    std::lock_guard<std::mutex> l(s.mu);
    if (s.regs.empty() || s.regs.back().tag_cb == nullptr) return 2;
    cb = s.regs.back().tag_cb;
    levm = s.regs.back().levm;
  }
  void *evm = hostos_evm_of(levm);
  if (evm == nullptr) return 2;
  // result is written later, on the manager's thread, so it must stay valid until the callback has
  // run; null discards the answer.
  auto *c = new TagCall{cb, {a1, a2, a3, a4, a5, a6}, result};
  if (hostos_evm_post(evm, run_tag_cb, c) != 0) {
    delete c;
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(fm, hostos_fm_ctl_reset)
