// The NPU object store: one table-generic engine over the descriptor tables generated from the schema. Client
// objects are process-local; the hardware objects live here, named by key (or handle), under one lock, and every
// successful write is appended to a journal in the run directory that a later process replays on first use.
#include "hostos/sim/npuobj/npuobj_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"

namespace npuobj {

// Turns generated table descriptors into byte layouts, key encodings and field access that work
// for any table, and manages the client objects callers fill in. A table index selects a
// descriptor; its layout places the fields in one flat value image with a flag per element, and
// setters, getters and text dumps address through those two numberings. Objects are registered in
// the shared store on construction, and later calls resolve their opaque pointer against that
// registry. The store lock covers the lookup, not the field access after it, so callers must not
// use one object from two threads at once or destroy it while in use.
store &S() {
  static store *s = new store();  // never destroyed: accessors may run from other libraries' destructors
  return *s;
}

// ---- Layout and keys ----

const layout &layout_of(int t) {
  // Built once, on first use. The index is not checked here, so callers validate it first.
  static std::vector<layout> all = [] {
    std::vector<layout> v(npuobj_gen::table_count);
    for (size_t i = 0; i < npuobj_gen::table_count; i++) {
      const table_desc &d = npuobj_gen::tables[i];
      layout &l = v[i];
      for (uint32_t f = 0; f < d.nfields; f++) {
        const field_desc &fd = d.fields[f];
        l.offset.push_back(l.bytes);
        l.elem.push_back(l.elems);
        // A slot field reserves room for the table's full slot count, even if an object has fewer.
        // Fields of 4 bytes, 2 bytes in 3 slots, and 8 bytes get offsets 0, 4, 10 and elements 0,
        // 1, 4, for 18 bytes and 5 elements. There is no padding, so values may be unaligned and
        // are moved bytewise.
        const uint32_t n = fd.slot ? d.slots : 1;
        l.bytes += fd.size * n;
        l.elems += n;
      }
    }
    return v;
  }();
  return all[static_cast<size_t>(t)];
}

bool valid_table(int t) { return t >= 0 && static_cast<size_t>(t) < npuobj_gen::table_count; }
const table_desc &desc(int t) { return npuobj_gen::tables[t]; }

// Returns -1 for an unknown id, which valid_table rejects.
int table_by_id(uint32_t id) {
  for (size_t i = 0; i < npuobj_gen::table_count; i++)
    if (npuobj_gen::tables[i].id == id) return static_cast<int>(i);
  return -1;
}

int table_by_name(const char *name) {
  if (!name) return -1;
  // The prefix is optional: names match with or without it.
  if (!strncmp(name, "dpa_", 4)) name += 4;
  for (size_t i = 0; i < npuobj_gen::table_count; i++)
    if (!strcmp(npuobj_gen::tables[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Works for any alignment; n may be at most 8, and 0 yields 0. Bytes 34 12 read as 0x1234.
static uint64_t load_le(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Bytes above n are dropped: 0x12345 stored in 2 bytes becomes 45 23.
static void store_le(uint8_t *p, size_t n, uint64_t v) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Raw keys: a key record with its pad bytes zeroed, or a scalar as 8 bytes little-endian.
std::string raw_key(int t, const void *key, size_t len) {
  const table_desc &d = desc(t);
  if (d.scalar_key) {
    uint8_t b[8] = {};
    // Takes the first key_size bytes of the caller's integer, which are its low bytes on a
    // little-endian host. With a 4-byte key, 0x1122334455 is kept as 0x22334455.
    memcpy(b, key, std::min<size_t>(len, d.key_size));
    return std::string(reinterpret_cast<char *>(b), 8);
  }
  std::string r(d.key_size, '\0');
  const auto *src = static_cast<const uint8_t *>(key);
  // Copies member by member, so stray pad bytes in the caller's struct cannot make two equal keys
  // differ.
  for (uint32_t m = 0; m < d.nmembers; m++)
    memcpy(&r[d.members[m].offset], src + d.members[m].offset, d.members[m].size);
  return r;
}

// Keys order member by member as numbers: the sort key is the members big-endian.
std::string sort_key(int t, const std::string &raw) {
  // Strings compare from the first byte, so the most significant byte must lead. Little-endian
  // 0x0100 (00 01) would sort before 0x00ff (ff 00); big-endian 01 00 correctly follows 00 ff.
  const table_desc &d = desc(t);
  const auto *p = reinterpret_cast<const uint8_t *>(raw.data());
  if (d.scalar_key) {
    std::string s(8, '\0');
    const uint64_t v = load_le(p, 8);
    for (int i = 0; i < 8; i++) s[static_cast<size_t>(i)] = static_cast<char>(v >> (56 - 8 * i));
    return s;
  }
  std::string s;
  s.reserve(d.key_size);
  for (uint32_t m = 0; m < d.nmembers; m++) {
    const member_desc &md = d.members[m];
    // Byte-array members have no numeric order to restore and are appended as they stand.
    if (md.bytes) {
      s.append(reinterpret_cast<const char *>(p + md.offset), md.size);
    } else {
      const uint64_t v = load_le(p + md.offset, md.size);
      for (uint32_t i = 0; i < md.size; i++) s.push_back(static_cast<char>(v >> (8 * (md.size - 1 - i))));
    }
  }
  return s;
}

// Folds the key bytes by xor and multiply, in the manner of FNV-1a, starting from a value mixed
// with the table id. The cast keeps a signed char from sign-extending into the hash.
uint64_t ctl_key(int t, const std::string &raw) {
  uint64_t h = 1469598103934665603ull ^ desc(t).id;
  for (char c : raw) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  // The wildcard value is stepped down by one, so no single object's key can act as "any".
  return h == HOSTOS_CTL_ANY ? h - 1 : h;
}

// A scalar key prints as 0x1f, a record as {a=0x5,b=0a0b}, with byte arrays as plain hex in memory
// order.
std::string key_text(int t, const std::string &raw) {
  const table_desc &d = desc(t);
  const auto *p = reinterpret_cast<const uint8_t *>(raw.data());
  char b[64];
  if (d.scalar_key) {
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(load_le(p, 8)));
    return b;
  }
  std::string s = "{";
  for (uint32_t m = 0; m < d.nmembers; m++) {
    const member_desc &md = d.members[m];
    if (m) s += ",";
    s += md.name;
    s += "=";
    if (md.bytes) {
      for (uint32_t i = 0; i < md.size; i++) {
        snprintf(b, sizeof b, "%02x", p[md.offset + i]);
        s += b;
      }
    } else {
      snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(load_le(p + md.offset, md.size)));
      s += b;
    }
  }
  return s + "}";
}

static std::string value_text(const field_desc &fd, const uint8_t *p) {
  char b[32];
  if (!fd.bytes) {
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(load_le(p, fd.size)));
    return b;
  }
  std::string s;
  for (uint32_t i = 0; i < fd.size; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Fields of one value image as "f=v" (slots as f[i]=v), present elements only.
std::string values_text(int t, const std::vector<uint8_t> &vals, const std::vector<uint8_t> &present, uint32_t slots) {
  const table_desc &d = desc(t);
  const layout &l = layout_of(t);
  std::string s;
  for (uint32_t f = 0; f < d.nfields; f++) {
    const field_desc &fd = d.fields[f];
    // Capped at the table's slot count because the layout has no room beyond it.
    const uint32_t n = fd.slot ? std::min(slots, d.slots) : 1;
    for (uint32_t i = 0; i < n; i++) {
      // Flags are indexed by element, values by byte offset; the two must not be mixed.
      if (!present[l.elem[f] + i]) continue;
      if (!s.empty()) s += " ";
      s += fd.name;
      if (fd.slot) s += "[" + std::to_string(i) + "]";
      s += "=" + value_text(fd, &vals[l.offset[f] + i * fd.size]);
    }
  }
  return s;
}

// A byte-array field reads as 0, since a length of 0 is passed on. Table, field and slot must
// already be valid.
uint64_t field_num(int t, int f, const std::vector<uint8_t> &vals, uint32_t slot) {
  const field_desc &fd = desc(t).fields[f];
  return load_le(&vals[layout_of(t).offset[f] + slot * fd.size], fd.bytes ? 0 : fd.size);
}

// Ignores byte-array fields and touches no presence flags, so the caller must mark the element
// itself if it should count as set.
void set_field_num(int t, int f, std::vector<uint8_t> &vals, uint32_t slot, uint64_t v) {
  const field_desc &fd = desc(t).fields[f];
  if (!fd.bytes) store_le(&vals[layout_of(t).offset[f] + slot * fd.size], fd.size, v);
}

// Hooks name fields on every write: each table's names are hashed once.
int field_index(int t, const char *name) {
  // Allocated for the life of the process, so late callers can still use it. The keys are views
  // into the descriptors' own names.
  static const std::vector<std::unordered_map<std::string_view, int>> &by_name = *[] {
    auto *v = new std::vector<std::unordered_map<std::string_view, int>>(npuobj_gen::table_count);
    for (size_t i = 0; i < npuobj_gen::table_count; i++) {
      const table_desc &d = npuobj_gen::tables[i];
      for (uint32_t f = 0; f < d.nfields; f++) (*v)[i].emplace(d.fields[f].name, static_cast<int>(f));  // first wins
    }
    return v;
  }();
  // The null test must come first, as a string_view cannot be built from a null pointer.
  if (!name || !valid_table(t)) return -1;
  const auto &m = by_name[static_cast<size_t>(t)];
  auto it = m.find(std::string_view(name));
  return it == m.end() ? -1 : it->second;
}

// ---- Client objects ----

static constexpr uint32_t kClientMagic = 0x6e70636cu;

// Looks the pointer up in the registry before reading through it, so an unregistered one is
// rejected without touching its memory. An object of another table is refused too.
client *client_of(int t, const void *obj) {
  if (!obj || !valid_table(t)) return nullptr;
  auto *c = static_cast<client *>(const_cast<void *>(obj));
  std::lock_guard lock(S().mu);
  if (!S().clients.count(c) || c->magic != kClientMagic || c->table != t) return nullptr;
  return c;
}

// Needs the table to be set already, as it sizes the vectors. Magic, table and slot count are
// kept.
static void client_clear(client &c) {
  const layout &l = layout_of(c.table);
  c.has_key = false;
  c.by_hdl = false;
  c.key.clear();
  c.hdl = 0;
  c.vals.assign(l.bytes, 0);
  c.marked.assign(l.elems, 0);
  c.valid.assign(l.elems, 0);
  c.getopt = 0;
  c.db_oper = 0;
  c.trans_id = 0;
  c.create_trans_id = 0;
}

void *ctor(int t, uint32_t count) {
  if (!valid_table(t)) return nullptr;
  const table_desc &d = desc(t);
  // An outgoing list may be empty; other per-slot objects need a slot.
  const bool empty_ok = (d.hooks & HOOK_OLIST_PASSWORD) != 0;
  store &s = S();
  {
    std::lock_guard lock(s.mu);
    // Recorded before the range check, so even a refused count can be seen afterwards.
    s.ctor_slots[t] = count;
  }
  // With 64 slots, 64 passes and 65 fails; 0 passes only for an outgoing list. Tables without a
  // per-object slot count ignore the argument.
  if (d.slots_ctor && ((count == 0 && !empty_ok) || count > d.slots)) return nullptr;
  // An armed failure looks to the caller like running out of memory: a null object.
  if (s.ctl.enter(op_id(d.id, CTL_CTOR), HOSTOS_CTL_ANY)) return nullptr;
  auto *c = new (std::nothrow) client();
  if (!c) return nullptr;
  c->magic = kClientMagic;
  c->table = t;
  c->slots = d.slots_ctor ? count : d.slots;
  client_clear(*c);
  std::lock_guard lock(s.mu);
  s.clients.insert(c);
  return c;
}

// Unregisters under the lock before deleting, so lookups fail from then on. A pointer client_of
// rejects is ignored.
void dtor(int t, void *obj) {
  client *c = client_of(t, obj);
  if (!c) return;
  {
    std::lock_guard lock(S().mu);
    S().clients.erase(c);
  }
  c->magic = 0;
  delete c;
}

int init(int t, void *obj) {
  client *c = client_of(t, obj);
  if (!c) return EINVAL;
  client_clear(*c);
  return 0;
}

int set_key(int t, void *obj, const void *key, size_t len) {
  client *c = client_of(t, obj);
  if (!c || !key || len != desc(t).key_size) return EINVAL;
  c->key = raw_key(t, key, len);
  c->has_key = true;
  // Key and handle are alternatives and the latest setter wins; the stored handle itself is kept.
  c->by_hdl = false;
  return 0;
}

int set_key_scalar(int t, void *obj, uint64_t key) {
  client *c = client_of(t, obj);
  if (!c || !desc(t).scalar_key) return EINVAL;
  c->key = raw_key(t, &key, sizeof key);
  c->has_key = true;
  c->by_hdl = false;
  return 0;
}

int get_key(int t, const void *obj, void *key, size_t len) {
  const client *c = client_of(t, obj);
  // Table 0 only stands in to keep the reference valid; for a bad index c is null and the next
  // test returns before d is used.
  const table_desc &d = valid_table(t) ? desc(t) : npuobj_gen::tables[0];
  if (!c || !key || len != d.key_size) return EINVAL;
  // An object without a key succeeds with all zeros, so callers that need a real key must check
  // has_key.
  if (!c->has_key) {
    memset(key, 0, len);
    return 0;
  }
  if (d.scalar_key) {
    // The stored scalar is always 8 bytes, so it is narrowed to the caller's key size here.
    store_le(static_cast<uint8_t *>(key), len, load_le(reinterpret_cast<const uint8_t *>(c->key.data()), 8));
  } else {
    memcpy(key, c->key.data(), len);
  }
  return 0;
}

int set_getopt(int t, void *obj, uint32_t opt) {
  client *c = client_of(t, obj);
  if (!c) return EINVAL;
  c->getopt = opt;
  return 0;
}

int set_db_oper(int t, void *obj, uint32_t oper) {
  client *c = client_of(t, obj);
  if (!c) return EINVAL;
  c->db_oper = oper;
  return 0;
}

int get_trans_id(int t, const void *obj, uint64_t *id, bool create) {
  const client *c = client_of(t, obj);
  if (!c || !id) return EINVAL;
  *id = create ? c->create_trans_id : c->trans_id;
  return 0;
}

int get_hdl(int t, const void *obj, uint64_t *hdl) {
  const client *c = client_of(t, obj);
  if (!c || !hdl) return EINVAL;
  *hdl = c->hdl;
  return 0;
}

int set_hdl(int t, void *obj, uint64_t hdl) {
  client *c = client_of(t, obj);
  // Zero is what a cleared object holds as its handle, so it cannot be set as one.
  if (!c || hdl == 0) return EINVAL;
  c->hdl = hdl;
  c->by_hdl = true;
  return 0;
}

static int check_elem(const client *c, int t, int f, uint32_t slot) {
  if (!c || f < 0 || static_cast<uint32_t>(f) >= desc(t).nfields) return EINVAL;
  const field_desc &fd = desc(t).fields[f];
  // Limits by the object's own slot count, not the table's: an object built with 4 slots accepts
  // slot 3 and refuses 4. Fields without slots accept only 0.
  if (fd.slot ? slot >= c->slots : slot != 0) return EINVAL;
  return 0;
}

int set_field(int t, int f, void *obj, uint32_t slot, const void *value, size_t len) {
  client *c = client_of(t, obj);
  if (check_elem(c, t, f, slot) || !value) return EINVAL;
  const field_desc &fd = desc(t).fields[f];
  if (len != fd.size) return EINVAL;
  const layout &l = layout_of(t);
  memcpy(&c->vals[l.offset[f] + slot * fd.size], value, len);
  // Both flags rise together here and fall together in clear; is_set and format read only valid.
  c->marked[l.elem[f] + slot] = 1;
  c->valid[l.elem[f] + slot] = 1;
  return 0;
}

// An element never set reads as zeros with success; is_set tells it from a stored zero.
int get_field(int t, int f, const void *obj, uint32_t slot, void *value, size_t len) {
  const client *c = client_of(t, obj);
  if (check_elem(c, t, f, slot) || !value) return EINVAL;
  const field_desc &fd = desc(t).fields[f];
  if (len != fd.size) return EINVAL;
  memcpy(value, &c->vals[layout_of(t).offset[f] + slot * fd.size], len);
  return 0;
}

int is_set(int t, int f, const void *obj, uint32_t slot) {
  const client *c = client_of(t, obj);
  // Negative, because 0 and 1 are answers.
  if (check_elem(c, t, f, slot)) return -EINVAL;
  return c->valid[layout_of(t).elem[f] + slot] ? 1 : 0;
}

int clear(int t, int f, void *obj, uint32_t slot) {
  client *c = client_of(t, obj);
  if (check_elem(c, t, f, slot)) return EINVAL;
  const field_desc &fd = desc(t).fields[f];
  const layout &l = layout_of(t);
  // Zeroed so a later read matches an element that was never set.
  memset(&c->vals[l.offset[f] + slot * fd.size], 0, fd.size);
  c->marked[l.elem[f] + slot] = 0;
  c->valid[l.elem[f] + slot] = 0;
  return 0;
}

int set_field_from_key(int t, int f, void *obj, int ref_table, const void *ref) {
  const client *r = client_of(ref_table, ref);
  // Tested here because get_key would otherwise succeed and store a zero key.
  if (!r || !r->has_key) return EINVAL;
  const table_desc &rd = desc(ref_table);
  std::string k(rd.key_size, '\0');
  if (get_key(ref_table, ref, k.data(), k.size())) return EINVAL;
  // The length check in set_field makes this fail unless the field is exactly as wide as the
  // referenced key.
  return set_field(t, f, obj, 0, k.data(), k.size());
}

int format(int t, const void *obj, char *buf, size_t size) {
  const client *c = client_of(t, obj);
  if (!c || !buf || size == 0) return EINVAL;
  const std::string s = std::string(desc(t).name) + "{key=" + (c->has_key ? key_text(t, c->key) : "-") + "; " +
                        values_text(t, c->vals, c->valid, c->slots) + "}";
  // Text that does not fit is cut and terminated, and the call still returns 0.
  snprintf(buf, size, "%s", s.c_str());
  return 0;
}

}  // namespace npuobj
