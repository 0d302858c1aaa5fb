// The L2 core's object graph: typed objects with PI fields, parents, children, a segment link, id registries and
// the PD block of each, read through the core's accessors.
#include <cstring>
#include <stdexcept>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/sim/l2fib/l2fib_internal.h"

namespace hostos::l2fib::internal {

// Every accessor and builder shares this one state, made on the first call. Its callers lock mu
// themselves before they touch anything in it.
state &st() {
  static state *s = new state;  // never destroyed: library unload hooks may still call in at exit
  return *s;
}

// The handle is only compared as an address until it is found in live, so a null, foreign or
// already removed handle answers null without being read. The caller holds mu.
object *find(void *handle) {
  state &s = st();
  auto *o = static_cast<object *>(handle);
  return s.live.count(o) != 0 ? o : nullptr;
}

}  // namespace hostos::l2fib::internal

namespace {

using namespace hostos::l2fib::internal;

// Exclusive bound: types 0 to 43 are accepted, 44 and above have no size and cannot be built.
constexpr uint32_t kTypes = 44;
constexpr uint32_t kTypeAll = 1, kTypeAc = 2, kTypeAtom = 3, kTypeNhop = 6, kTypeBridge = 11, kTypeBridgePort = 13,
                   kTypeBridgeMac = 14, kTypeMcastTable = 17, kTypeMcastXid = 19;
constexpr uint32_t kAcFieldPw = 16;  // a flexible cross-connect AC's pseudowire

// PD sizes the core allocates: generous for the bridging and cross-connect contexts, whose members later issues
// add; the MAC and nexthop records have fixed layouts.
uint32_t default_pd_size(uint32_t type) {
  switch (type) {
    case kTypeAc:
    case kTypeAtom:
    case kTypeBridge:
    case kTypeBridgePort:
      return 1024;
    case kTypeBridgeMac:
      return 80;
    case kTypeNhop:
      return 680;
    // Any other type below kTypes lands here; a test that needs a different size sets an override,
    // which is looked up before this table.
    default:
      return 256;
  }
}

// PI records that carry the object's own PD block: the core writes its address at the offset when the record is
// read (the EVPN SHG information, field 234, at 24).
struct pd_in_record {
  // An entry applies only when both type and field match; offset counts bytes from the start of
  // the block as the caller receives it.
  uint32_t type, field, offset;
};
constexpr pd_in_record kPdInRecord[] = {{34, 234, 24}};

// Type in the high half, field in the low half, so one control key names one field of one type:
// type 2, field 16 gives 0x200000010.
uint64_t field_key(uint32_t type, uint32_t field) { return (static_cast<uint64_t>(type) << 32) | field; }

// Reports misuse of the builder by exception; the C accessors answer with error codes instead.
void bad(const char *what) { throw std::invalid_argument(what); }

object *must_find(void *h, const char *what) {
  object *o = find(h);
  if (o == nullptr) bad(what);
  return o;
}

// Field 0: the PD block, made on its first read.
uint32_t pd_of(object *o, void **out) {
  // The size is asked for only while there is no block, so a later size override does not resize a
  // block that already exists. The call locks mu again, which works because the mutex is
  // recursive.
  if (!o->pd) {
    const uint32_t size = dnx_l2fib_get_obj_data_size(o->type, 0);
    if (size == 0) return L2FIB_ERR_NOT_FOUND;
    // The trailing parentheses zero the block, and nothrow turns a failed allocation into an error
    // code.
    o->pd.reset(new (std::nothrow) uint8_t[size]());
    if (!o->pd) return L2FIB_ERR_NO_MEMORY;
    o->pd_size = size;
    // Registered by start address so that a pointer into the block can be traced back to its
    // object; builder::remove takes the entry out again.
    st().by_pd[o->pd.get()] = o;
  }
  *out = o->pd.get();
  return 0;
}

// Copies one field into out; the bytes written go to *len.
uint32_t read_field(object *o, uint32_t field, void *out, size_t *len) {
  state &s = st();
  // The control is asked first: a value it returns becomes the answer, and neither out nor len is
  // written.
  if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_FIELD, field_key(o->type, field))) return static_cast<uint32_t>(*err);
  if (field == 0) {
    void *pd = nullptr;
    if (o->pd_empty) {
      // For field 0 the caller gets the block's address, not its contents, so out needs room for
      // one pointer.
      std::memcpy(out, &pd, sizeof pd);
      *len = sizeof pd;
      return 0;
    }
    if (uint32_t rc = pd_of(o, &pd)) return rc;
    std::memcpy(out, &pd, sizeof pd);
    *len = sizeof pd;
    return 0;
  }
  auto it = o->fields.find(field);
  if (it == o->fields.end()) return L2FIB_ERR_NOT_FOUND;
  const field_value &v = it->second;
  // Only four bytes are written for a 32-bit field, so whatever follows it in the caller's record
  // stays as it was.
  if (v.kind == hostos::l2fib::kField32) {
    const uint32_t w = static_cast<uint32_t>(v.word);
    std::memcpy(out, &w, 4);
    *len = 4;
  } else if (v.kind == hostos::l2fib::kFieldBlock) {
    // The whole stored block is copied and no capacity is passed in, so the caller's buffer must
    // be at least as long as the block that was set.
    std::memcpy(out, v.block.data(), v.block.size());
    *len = v.block.size();
    // The address is patched in only if it fits: at offset 24 with 8-byte pointers the block must
    // have 32 bytes or more, and a shorter one is returned as stored.
    for (const pd_in_record &r : kPdInRecord)
      if (r.type == o->type && r.field == field && v.block.size() >= r.offset + sizeof(void *)) {
        void *pd = nullptr;
        // An object marked pd_empty gets a null address here, matching its field 0. If the block
        // cannot be made, the error comes after the record's bytes were already copied.
        if (!o->pd_empty)
          if (uint32_t rc = pd_of(o, &pd)) return rc;
        // Only the caller's copy is patched; the stored block keeps the bytes it was given.
        std::memcpy(static_cast<uint8_t *>(out) + r.offset, &pd, sizeof pd);
      }
  } else {
    // 64-bit values and record pointers are both held in word and leave as eight bytes.
    std::memcpy(out, &v.word, 8);
    *len = 8;
  }
  return 0;
}

// Calls fn for each object of a list taken before the walk (a callback may add objects).
uint32_t visit(const std::vector<object *> &list, l2fib_walk_fn fn, void *data) {
  state &s = st();
  // Callbacks run with mu held and may call the accessors on the same thread. The list holds plain
  // pointers, so a callback must not remove an object that is still to be visited.
  for (object *c : list) {
    uint32_t answer = 0;
    const uint32_t rc = fn(c->type, c, data, &answer);
    // Recorded before rc is looked at, so the answer of a failing callback is kept too.
    s.walk_answers.push_back(answer);
    if (rc != 0) return rc;
    // An answer of 1 ends the walk early but successfully. With three children and the second
    // answering 1, two answers are recorded, the third child is not visited and the walk returns
    // 0.
    if (answer == 1) break;
  }
  return 0;
}

// The ACs whose field 16 (their pseudowire) names pw, in the order they were made. The real core visits in an
// order of its own; nothing may rely on this one.
std::vector<object *> acs_naming(const void *pw) {
  std::vector<object *> out;
  for (auto &o : st().objects) {
    if (o->type != kTypeAc) continue;
    auto it = o->fields.find(kAcFieldPw);
    // Blocks are left out because their value is not in word; for the other kinds word is compared
    // with the handle's address.
    if (it != o->fields.end() && it->second.kind != hostos::l2fib::kFieldBlock &&
        it->second.word == reinterpret_cast<uintptr_t>(pw))
      out.push_back(o.get());
  }
  return out;
}

uint32_t walk(object *parent, uint32_t child_type, bool any_type, l2fib_walk_fn fn, void *data) {
  // A walk over every type is entered under HOSTOS_CTL_ANY, a typed walk under the child type.
  if (auto err = st().ctl.enter(HOSTOS_L2FIB_OP_WALK, any_type ? HOSTOS_CTL_ANY : child_type))
    return static_cast<uint32_t>(*err);
  // Copied out of the parent first, since a callback that links a new child would change
  // parent->children during the loop.
  std::vector<object *> kids;
  for (object *c : parent->children)
    if (any_type || c->type == child_type) kids.push_back(c);
  return visit(kids, fn, data);
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_get_obj_data_size(uint32_t type, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    // An override wins over everything, including the snooping service's own answer for types 17
    // to 19.
    if (auto it = s.size_override.find(type); it != s.size_override.end()) return it->second;
    if (type >= kTypeMcastTable && type <= kTypeMcastXid) {
      // The snooping service sizes its own objects.
      auto fn = l2fib_slot_pd_size(l2fib_service_record(&dnx_l2fib_global_ctx, L2FIB_SVC_SNOOP));
      uint32_t size = 0;
      // A missing slot or a failing call gives size 0, which pd_of turns into a not-found error,
      // so no block is made.
      if (fn == nullptr || fn(nullptr, type, nullptr, &size) != 0) return 0;
      return size;
    }
    return type < kTypes ? default_pd_size(type) : 0;
  });
}

// The leading type argument is ignored; the type comes from the object itself.
uint32_t l2fib_access_field(uint32_t, void *obj, uint32_t field, void *out) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    object *o = find(obj);
    if (o == nullptr || out == nullptr) return L2FIB_ERR_INVALID;
    size_t len = 0;
    return read_field(o, field, out, &len);
  });
}

// Fills a record from a table of field numbers and byte offsets, reading each entry just as a
// single field access would, with that access's control check included.
uint32_t dnx_l2fib_get_pi_data(uint32_t type, uint32_t, void *obj, const l2fib_field_place *table, void *record,
                               uint32_t count, uint32_t *failed) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    // Checked before the handle, so an answer set in the control is returned even for an unknown
    // object.
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_GET_PI, type)) return static_cast<uint32_t>(*err);
    object *o = find(obj);
    // A count of 0 needs neither table nor record and succeeds for a live object.
    if (o == nullptr || (count != 0 && (table == nullptr || record == nullptr))) return L2FIB_ERR_INVALID;
    for (uint32_t i = 0; i < count; i++) {
      size_t len = 0;
      // The first failing field stops the loop and is named in failed; fields read before it
      // remain written in the record.
      if (uint32_t rc = read_field(o, table[i].field, static_cast<uint8_t *>(record) + table[i].offset, &len)) {
        if (failed != nullptr) *failed = table[i].field;
        return rc;
      }
    }
    return 0;
  });
}

uint32_t l2fib_get_parent_by_type(uint32_t, void *obj, uint32_t parent_type, void **parent) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_PARENT, parent_type)) return static_cast<uint32_t>(*err);
    object *o = find(obj);
    if (o == nullptr || parent == nullptr) return L2FIB_ERR_INVALID;
    // An object has at most one parent of a given type, so the type alone picks it.
    auto it = o->parents.find(parent_type);
    if (it == o->parents.end()) return L2FIB_ERR_NOT_FOUND;
    *parent = it->second;
    return 0;
  });
}

uint32_t l2fib_get_parent(uint32_t, void *obj, uint32_t, uint32_t *parent_type, void **parent) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_PARENT)) return static_cast<uint32_t>(*err);
    object *o = find(obj);
    if (o == nullptr || parent == nullptr || parent_type == nullptr) return L2FIB_ERR_INVALID;
    // The answer is the earliest linked parent that still exists, as parent_order keeps linking
    // order and removal closes the gap.
    if (o->parent_order.empty()) return L2FIB_ERR_NOT_FOUND;
    *parent_type = o->parent_order.front()->type;
    *parent = o->parent_order.front();
    return 0;
  });
}

uint32_t l2fib_get_seg1_by_seg2(uint32_t, void *obj, uint32_t *seg1_type, void **seg1) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_SEG1)) return static_cast<uint32_t>(*err);
    object *o = find(obj);
    if (o == nullptr || seg1 == nullptr || seg1_type == nullptr) return L2FIB_ERR_INVALID;
    // The link is followed from segment 2 to segment 1 only; an object without one answers not
    // found.
    if (o->seg1 == nullptr) return L2FIB_ERR_NOT_FOUND;
    *seg1_type = o->seg1->type;
    *seg1 = o->seg1;
    return 0;
  });
}

uint32_t l2fib_walk_children_by_type(uint32_t, uint32_t child_type, void *parent, l2fib_walk_fn fn, void *data) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    object *o = find(parent);
    if (o == nullptr || fn == nullptr) return L2FIB_ERR_INVALID;
    // A walk for type ALL visits children of every type.
    return walk(o, child_type, child_type == kTypeAll, fn, data);
  });
}

uint32_t l2fib_walk_children(uint32_t, void *obj, l2fib_walk_fn fn, void *data) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    object *o = find(obj);
    if (o == nullptr || fn == nullptr) return L2FIB_ERR_INVALID;
    // The 0 is a placeholder, since the child type is not looked at when every type is wanted.
    return walk(o, 0, true, fn, data);
  });
}

uint32_t l2fib_walk_all_objects_by_type(uint32_t type, l2fib_walk_fn fn, void *data) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (fn == nullptr) return L2FIB_ERR_INVALID;
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_WALK, type)) return static_cast<uint32_t>(*err);
    std::vector<object *> all;
    // The type must match exactly: unlike in a walk over children, type 1 is no wildcard here and
    // finds only objects of type 1. They are visited in the order they were made.
    for (auto &o : s.objects)
      if (o->type == type) all.push_back(o.get());
    return visit(all, fn, data);
  });
}

uint32_t l2fib_walk_fxs_acs_from_pw(void *pw, l2fib_walk_fn fn, void *data) {
  return hostos::c_entry([&]() -> uint32_t {
    state &s = st();
    std::lock_guard lock(s.mu);
    object *o = find(pw);
    // Only an ATOM object is accepted as the pseudowire, and this is checked before the control is
    // asked.
    if (o == nullptr || o->type != kTypeAtom || fn == nullptr) return L2FIB_ERR_INVALID;
    if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_WALK, kTypeAc)) return static_cast<uint32_t>(*err);
    return visit(acs_naming(pw), fn, data);
  });
}

void *l2fib_get_plat_ctx_by_id(uint32_t type, uint32_t id) {
  return hostos::c_entry([&]() -> void * {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto it = s.by_id.find((static_cast<uint64_t>(type) << 32) | id);
    void *pd = nullptr;
    // The block is made here if no earlier read made it; an unknown id and a failure to make the
    // block both answer null.
    if (it == s.by_id.end() || pd_of(it->second, &pd) != 0) return nullptr;
    return pd;
  });
}

void *l2fib_get_plat_bridge_port_by_subifh_ctx(uint32_t ifh) {
  return hostos::c_entry([&]() -> void * {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto it = s.by_subifh.find(ifh);
    void *pd = nullptr;
    // As with the lookup by id, an unregistered handle and a block that cannot be made look the
    // same to the caller.
    if (it == s.by_subifh.end() || pd_of(it->second, &pd) != 0) return nullptr;
    return pd;
  });
}

uint32_t hostos_l2fib_pd_block_of(const void *ptr, const void **start, size_t *size) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const auto *p = static_cast<const uint8_t *>(ptr);
  // With an 80-byte block at 0x1000, 0x1040 steps back to it and is inside, as it lies below
  // 0x1050.
  auto it = s.by_pd.upper_bound(p);  // the first block after p: the one before it may hold p
  if (it == s.by_pd.begin()) return L2FIB_ERR_NOT_FOUND;
  --it;
  const object *o = it->second;
  // The end is exclusive: a pointer just past the block, or in a gap between blocks, is not found.
  if (p >= it->first + o->pd_size) return L2FIB_ERR_NOT_FOUND;
  if (start != nullptr) *start = it->first;
  if (size != nullptr) *size = o->pd_size;
  return 0;
}

}  // extern "C"

namespace hostos::l2fib {

// The returned handle is the object's address, valid until remove. The pair of type and id must be
// unique, while the same id may be used under different types.
void *builder::object(uint32_t type, uint32_t id) {
  if (type >= kTypes) bad("l2fib builder: object type 44 or above");
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint64_t key = (static_cast<uint64_t>(type) << 32) | id;
  if (s.by_id.count(key) != 0) bad("l2fib builder: (type, id) already registered");
  auto o = std::make_unique<internal::object>();
  o->type = type;
  o->id = id;
  // Taken before the move below, which leaves o empty.
  internal::object *raw = o.get();
  s.live.insert(o.get());
  s.objects.push_back(std::move(o));
  s.by_id[key] = raw;
  return raw;
}

namespace {
void put(void *obj, uint32_t field, internal::field_value v) {
  if (field == 0) bad("l2fib builder: field 0 is the PD block, made by the core");
  state &s = st();
  std::lock_guard lock(s.mu);
  // Setting a field again replaces its value and its kind.
  must_find(obj, "l2fib builder: unknown object")->fields[field] = std::move(v);
}
}  // namespace

void builder::set32(void *obj, uint32_t field, uint32_t value) { put(obj, field, {kField32, value, {}}); }
void builder::set64(void *obj, uint32_t field, uint64_t value) { put(obj, field, {kField64, value, {}}); }
void builder::set_block(void *obj, uint32_t field, const void *bytes, size_t len) {
  if (bytes == nullptr || len == 0) bad("l2fib builder: empty block");
  const auto *b = static_cast<const uint8_t *>(bytes);
  // The bytes are copied, so the caller's buffer may go after the call.
  put(obj, field, {kFieldBlock, 0, std::vector<uint8_t>(b, b + len)});
}
// Only the address is stored, so the record must outlive every reader that follows it.
void builder::set_pointer(void *obj, uint32_t field, const void *record) {
  put(obj, field, {kFieldPointer, reinterpret_cast<uintptr_t>(record), {}});
}

void builder::parent(void *child, void *parent) {
  state &s = st();
  std::lock_guard lock(s.mu);
  internal::object *c = must_find(child, "l2fib builder: unknown child");
  internal::object *p = must_find(parent, "l2fib builder: unknown parent");
  if (c == p) bad("l2fib builder: an object is not its own parent");
  // Keeps parents, which is keyed by type, in step with parent_order: a second parent of the same
  // type would overwrite the first in one and be added to the other.
  if (c->parents.count(p->type) != 0) bad("l2fib builder: the child has a parent of that type already");
  c->parents[p->type] = p;
  c->parent_order.push_back(p);
  p->children.push_back(c);
}

void builder::seg1(void *bridge_port, void *attachment) {
  state &s = st();
  std::lock_guard lock(s.mu);
  internal::object *bp = must_find(bridge_port, "l2fib builder: unknown bridge port");
  internal::object *a = must_find(attachment, "l2fib builder: unknown attachment");
  // A point-to-point pseudowire has its AC (or a SPAN object) as its first segment too.
  if (bp->type != kTypeBridgePort && bp->type != kTypeAtom)
    bad("l2fib builder: segment 2 must be a BRIDGE PORT or an ATOM");
  // Setting it again replaces the link. The attachment gets no link back, which is why remove has
  // to search all objects for it.
  bp->seg1 = a;
}

void builder::subifh(void *bridge_port, uint32_t ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  internal::object *bp = must_find(bridge_port, "l2fib builder: unknown bridge port");
  if (bp->type != kTypeBridgePort) bad("l2fib builder: only a BRIDGE PORT has a sub-interface handle");
  // One port may have several handles, but a handle leads to one port; emplace leaves the existing
  // entry alone when it refuses.
  if (!s.by_subifh.emplace(ifh, bp).second) bad("l2fib builder: sub-interface handle registered twice");
}

void builder::pd_size(uint32_t type, uint32_t size) {
  if (type >= kTypes) bad("l2fib builder: object type 44 or above");
  state &s = st();
  std::lock_guard lock(s.mu);
  // Size 0 drops the override and brings back the normal sizing.
  if (size == 0)
    s.size_override.erase(type);
  else
    s.size_override[type] = size;
}

void builder::empty_pd(void *obj) {
  state &s = st();
  std::lock_guard lock(s.mu);
  must_find(obj, "l2fib builder: unknown object")->pd_empty = true;
}

void builder::remove(void *obj) {
  state &s = st();
  std::lock_guard lock(s.mu);
  internal::object *o = must_find(obj, "l2fib builder: unknown object");
  // Links are undone on both sides while o still exists, so no parent or child keeps a pointer to
  // it. Its children stay alive, only without this parent.
  for (internal::object *p : o->parent_order) std::erase(p->children, o);
  for (internal::object *c : o->children) {
    std::erase(c->parent_order, o);
    // Erasing by type is exact because a child has only one parent of each type.
    c->parents.erase(o->type);
  }
  for (auto &other : s.objects)
    if (other->seg1 == o) other->seg1 = nullptr;
  std::erase_if(s.by_subifh, [&](const auto &e) { return e.second == o; });
  s.by_id.erase((static_cast<uint64_t>(o->type) << 32) | o->id);
  // Must come before the object is freed, or the map would keep the start of a block that is gone.
  if (o->pd) s.by_pd.erase(o->pd.get());
  s.live.erase(o);
  // Last, because this frees the object and its PD block; handles and block addresses given out
  // earlier are invalid from here on.
  std::erase_if(s.objects, [&](const auto &p) { return p.get() == o; });
}

std::vector<uint32_t> walk_answers() {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Returns a copy, so later walks do not change what the caller holds. Answers pile up over all
  // walks until they are cleared.
  return s.walk_answers;
}

void clear_walk_answers() {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.walk_answers.clear();
}

}  // namespace hostos::l2fib
