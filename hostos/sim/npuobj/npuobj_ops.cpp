// The store's writes and reads, its allocators, its journal and its test control.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hostos/common/journal_internal.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/npuobj/npuobj_store.h"

namespace npuobj {

// Takes operation 0 of the id after the highest table id as the bound, so the size follows the ids
// and not the number of tables. With tables of id 3 and 7 it is op_id(8, 0).
int op_count() {
  uint32_t max_id = 0;
  for (size_t i = 0; i < npuobj_gen::table_count; i++) max_id = std::max(max_id, npuobj_gen::tables[i].id);
  return op_id(max_id + 1, 0);
}

// Gives each generated table its state up front. The index t passed around is a position in this
// vector, and forget_memory blanks the elements in place, so the vector keeps its size and t stays
// valid.
store::store() : ctl(op_count()), log(op_count(), 4096) { tables.resize(npuobj_gen::table_count); }

namespace {

constexpr uint32_t kVoqGroups = 8192;  // per unit
constexpr uint64_t kSysportLast = 32767;
constexpr uint64_t kLagLast = 1023;
// The base is OR-ed with the LAG id to make the gport: id 5 gives 0x0c000005. The largest id,
// 1023, is 0x3ff, so an id does not reach the bits of the base.
constexpr uint32_t kLagGport = 0x0c000000u;

// Sizes the writer sets on first use, because a table_state starts blank and forget_memory makes
// it blank again. Code that indexes writers by field has to come through here or check the size
// itself, as the test control does.
table_state &ts(int t) {
  table_state &s = S().tables[static_cast<size_t>(t)];
  if (s.writers.size() != desc(t).nfields) s.writers.resize(desc(t).nfields);
  return s;
}

// Makes zeroed cfg and hw images of the table's layout and one present flag per element. The
// object is in no map yet and has no handle or transaction id; the caller sets those before it
// inserts the object.
object new_object(int t, const std::string &raw, uint32_t slots) {
  const layout &l = layout_of(t);
  object o;
  o.key = raw;
  o.slots = slots;
  o.cfg.assign(l.bytes, 0);
  o.hw.assign(l.bytes, 0);
  o.present.assign(l.elems, 0);
  return o;
}

// Every write asks it for the current client: the answer is kept until the client or the test-set areas change.
const std::string &area_of(const std::string &client) {
  store &s = S();
  // Both the name and the version have to match. A test that sets another area for the same client
  // raises client_area_version, which makes the next call look it up again.
  if (s.area_version == s.client_area_version && s.area_client == client) return s.area;
  std::string area = client;
  auto it = s.client_area.find(client);
  if (it != s.client_area.end()) {
    // A test's setting wins over the generated list. A client found in neither is its own area,
    // which is how "unbound" comes through unchanged.
    area = it->second;
  } else {
    for (size_t i = 0; i < npuobj_gen::client_count; i++)
      if (client == npuobj_gen::clients[i].name) {
        area = npuobj_gen::clients[i].area;
        break;
      }
  }
  s.area_client = client;
  s.area.swap(area);
  s.area_version = s.client_area_version;
  // The reference is to the store's cached string, so it holds the answer until a call for another
  // client or version replaces it; op uses it under the store's lock.
  return s.area;
}

// ---- Journal ----
// Records: u32 length of what follows, u8 kind (1 put, 2 erase), u16 table id, u16 key length, key, then for a
// put the object image, for an erase the u64 transaction id. A torn or foreign record ends the replay.

void put_u(std::string &b, uint64_t v, int n) {
  // Little-endian, lowest n bytes, with n at most 8: put_u(b, 0x1234, 2) appends 34 12. reader::u
  // undoes it with the same width, so both sides must agree on n.
  char le[8];
  for (int i = 0; i < n; i++) le[i] = static_cast<char>(v >> (8 * i));
  b.append(le, static_cast<size_t>(n));
}

// Reads a record front to back with a bounds check. A read past the end returns zero or an empty
// string, does not advance, and clears ok, which nothing sets again. So a caller may do a run of
// reads and test ok once before it uses the values.
struct reader {
  const uint8_t *p;
  size_t n;
  bool ok = true;
  uint64_t u(int w) {
    if (n < static_cast<size_t>(w)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < w; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += w;
    n -= static_cast<size_t>(w);
    return v;
  }
  std::string bytes(size_t w) {
    if (n < w) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char *>(p), w);
    p += w;
    n -= w;
    return s;
  }
};

// A record is built in the store's one buffer behind room for its length (journal_begin), then written whole.
std::string &journal_begin() {
  // The buffer is shared by all records, so one has to be written before the next is begun;
  // callers hold the store's lock. The four zero bytes keep the place of the length.
  std::string &b = S().journal_buf;
  b.assign(4, '\0');
  return b;
}

// With no journal open, as after a failed open, the record is dropped and the store goes on in
// memory alone.
void journal_write(std::string &b) {
  store &s = S();
  if (s.journal_fd >= 0) hostos::journal::append(s.journal_fd, b, "npuobj");
}

// Records (held) or releases (!held) what an object took from the pools.
void mark_alloc(const object &o, bool held) {
  store &s = S();
  id_pool *pool[2] = {nullptr, nullptr};
  // A VOQ object packs two numbers in alloc_b: the unit in the high half and the connection index
  // in the low half. Unit 2 with index 5 is 0x200000005, so value[1] is 5 and the pools are those
  // of unit 2. A system port keeps its rack there instead, and a LAG uses alloc_a alone.
  uint64_t value[2] = {o.alloc_a, o.alloc_b & 0xffffffffu};
  const uint32_t unit = static_cast<uint32_t>(o.alloc_b >> 32);
  switch (o.alloc) {
    case ALLOC_VOQ:
      pool[0] = &s.voq_used[unit];
      pool[1] = &s.conn_used[unit];
      break;
    case ALLOC_SYSPORT:
      pool[0] = &s.sysport_used[static_cast<uint32_t>(o.alloc_b)];
      break;
    case ALLOC_LAG:
      pool[0] = &s.lag_used;
      break;
    default:
      return;
  }
  for (int i = 0; i < 2; i++) {
    if (!pool[i]) continue;
    if (held) {
      pool[i]->insert(value[i]);
    } else {
      pool[i]->erase(value[i]);
    }
  }
}

// Puts a finished object into the maps and takes its pool ids. It also lifts the counters past
// what the object holds, so that after a replay no handle number is given out twice: a handle with
// low half 9 makes next_hdl at least 10. For a fresh create the counters are already there.
void insert_object(int t, object &&o) {
  table_state &st = ts(t);
  st.next_hdl = std::max(st.next_hdl, (o.hdl & 0xffffffffu) + 1);
  st.trans = std::max(st.trans, o.trans_id);
  std::string sk = sort_key(t, o.key);
  st.by_hdl[o.hdl] = sk;
  // The handle index and the pools read o, so both come before the line that moves it into the
  // map.
  mark_alloc(o, true);
  st.objs[std::move(sk)] = std::move(o);
}

// Releases the pool ids and the handle before the map entry goes, since both are read from it. The
// ids are free for the next lowest_free from then on, and the iterator is invalid after the call.
void erase_object(int t, std::map<std::string, object>::iterator it) {
  table_state &st = ts(t);
  mark_alloc(it->second, false);
  st.by_hdl.erase(it->second.hdl);
  st.objs.erase(it);
}

// Applies one journal record to memory. A record for a table that is not known, or whose key or
// image does not fit the table, is skipped and changes nothing. The reads must follow the order in
// which journal_put, journal_erase and journal_counters write.
void replay_record(reader &r) {
  const uint64_t kind = r.u(1);
  const int t = table_by_id(static_cast<uint32_t>(r.u(2)));
  const std::string key = r.bytes(r.u(2));
  if (!r.ok || t < 0) return;
  table_state &st = ts(t);
  if (kind == 3) {  // a table's counters, written by a compaction
    const uint64_t trans = r.u(8), next_hdl = r.u(8);
    if (!r.ok) return;
    // Counters are merged by maximum, so a record cannot move them back below a number an object
    // already uses.
    st.trans = std::max(st.trans, trans);
    st.next_hdl = std::max(st.next_hdl, next_hdl);
    return;
  }
  // Scalar keys are kept widened to 8 bytes whatever width the client's key has; other keys have
  // exactly the table's key size.
  if (key.size() != (desc(t).scalar_key ? 8u : desc(t).key_size)) return;
  auto it = st.objs.find(sort_key(t, key));
  if (kind == 2) {
    const uint64_t trans = r.u(8);
    if (!r.ok) return;
    // The erase carries its transaction id because no object is left to hold it. Without this the
    // counter could fall back after a reload and number a later write the same.
    st.trans = std::max(st.trans, trans);
    if (it != st.objs.end()) erase_object(t, it);
    return;
  }
  if (kind != 1) return;
  const layout &l = layout_of(t);
  object o;
  o.key = key;
  o.hdl = r.u(8);
  o.uses = static_cast<uint32_t>(r.u(4));
  o.slots = static_cast<uint32_t>(r.u(4));
  o.trans_id = r.u(8);
  o.create_trans_id = r.u(8);
  o.alloc = static_cast<uint8_t>(r.u(1));
  o.alloc_a = r.u(8);
  o.alloc_b = r.u(8);
  const uint64_t vlen = r.u(4);
  const uint64_t elems = r.u(4);
  // The images are raw bytes in the table's layout, so a record with other sizes would put values
  // into the wrong fields and is dropped. The slot count is held to the table's limit, since it
  // serves as a bound for slot access.
  if (!r.ok || vlen != l.bytes || elems != l.elems || o.slots > desc(t).slots) return;
  const std::string cfg = r.bytes(vlen), hw = r.bytes(vlen), present = r.bytes(elems);
  if (!r.ok) return;
  o.cfg.assign(cfg.begin(), cfg.end());
  o.hw.assign(hw.begin(), hw.end());
  o.present.assign(present.begin(), present.end());
  // A later put replaces the earlier object. Erasing first gives back the old pool ids and removes
  // the old handle, which matters when the two records differ in either.
  if (it != st.objs.end()) erase_object(t, it);
  insert_object(t, std::move(o));
}

// The number of records replayed.
size_t replay_journal(int fd) {
  return hostos::journal::replay(
      fd, 5,
      [](const uint8_t *p, size_t n) {
        reader rec{p, n};
        replay_record(rec);
      },
      "npuobj");
}

}  // namespace

void seed_default_profile();
void journal_counters(int t);

// Rewrites the journal as one record per object (and the tables' counters), beside and renamed over, so a long
// life of updates does not grow it without end; a kill leaves the old journal or the new one.
void compact() {
  store &s = S();
  char path[4096], tmp[4096];
  if (hostos_path(NPUOBJ_JOURNAL_PATH, path, sizeof path) != 0 ||
      hostos_path(NPUOBJ_JOURNAL_PATH ".new", tmp, sizeof tmp) != 0)
    return;
  unlink(tmp);
  const int fd = hostos_open_file(NPUOBJ_JOURNAL_PATH ".new", O_RDWR | O_CREAT | O_TRUNC | O_APPEND);
  if (fd < 0) return;
  const int old = s.journal_fd;
  // journal_put and journal_counters write to s.journal_fd, so pointing it at the new file sends
  // the whole rewrite there. The old descriptor is kept until the rename succeeds, to go back to
  // if it fails.
  s.journal_fd = fd;
  for (size_t t = 0; t < s.tables.size(); t++) {
    // An erased object has no record in the new file, so its handle number and transaction id
    // survive through the counters alone. Without them, deleting the newest object and compacting
    // would let its handle be issued again after a reload.
    journal_counters(static_cast<int>(t));
    for (const auto &[sk, o] : s.tables[t].objs) journal_put(static_cast<int>(t), o);
  }
  if (rename(tmp, path) != 0) {
    close(fd);
    unlink(tmp);
    s.journal_fd = old;
    return;
  }
  // The descriptor in s.journal_fd follows its file through the rename and now refers to the
  // journal under its usual name, so only the replaced file is closed.
  close(old);
}

// Brings the store into memory on first use, and again when the root directory has changed since.
// Callers hold the store's lock and call this before they touch objects. When the journal cannot
// be opened the store still counts as loaded and works without one.
void ensure_loaded() {
  store &s = S();
  const char *root = hostos_root();
  if (s.loaded && root && s.journal_root == root) return;
  if (s.loaded) forget_memory();
  // Set after forget_memory, which clears it, and before the journal is opened, so a failed open
  // is not tried again on each call with the same root.
  s.loaded = true;
  s.journal_root = root ? root : "";
  char path[4096];
  if (hostos_path_mkparents(NPUOBJ_JOURNAL_PATH, path, sizeof path) != 0) return;
  s.journal_fd = hostos_open_file(NPUOBJ_JOURNAL_PATH, O_RDWR | O_CREAT | O_APPEND);
  if (s.journal_fd < 0) {
    fprintf(stderr, "npuobj: cannot open the journal: %s\n", strerror(errno));
    return;
  }
  // A size of zero means a journal that was just created. Otherwise the offset goes back to the
  // start for the replay; appending is not affected by it, since the file is opened with O_APPEND.
  if (lseek(s.journal_fd, 0, SEEK_END) == 0) {
    seed_default_profile();
  } else {
    lseek(s.journal_fd, 0, SEEK_SET);
    const size_t records = replay_journal(s.journal_fd);
    size_t objects = 0;
    for (const auto &st : s.tables) objects += st.objs.size();
    // The rewrite waits until most records are superseded: with 10 objects it happens above 84
    // records. The constant keeps a nearly empty store from being rewritten over a handful of
    // records.
    if (records > 2 * objects + 64) compact();
  }
}

// Writes an empty key because replay_record reads a key before it looks at the kind; the common
// head lets it read all three kinds alike.
void journal_counters(int t) {
  std::string &b = journal_begin();
  put_u(b, 3, 1);
  put_u(b, desc(t).id, 2);
  put_u(b, 0, 2);
  put_u(b, S().tables[static_cast<size_t>(t)].trans, 8);
  put_u(b, S().tables[static_cast<size_t>(t)].next_hdl, 8);
  journal_write(b);
}

// Writes the whole object and not the change, so the last put of a key is enough to restore it.
// The field order and widths are those replay_record reads. The refreshed flag is not stored, as
// it belongs to a replay window of the running store.
void journal_put(int t, const object &o) {
  std::string &b = journal_begin();
  put_u(b, 1, 1);
  put_u(b, desc(t).id, 2);
  put_u(b, o.key.size(), 2);
  b += o.key;
  put_u(b, o.hdl, 8);
  put_u(b, o.uses, 4);
  put_u(b, o.slots, 4);
  put_u(b, o.trans_id, 8);
  put_u(b, o.create_trans_id, 8);
  put_u(b, o.alloc, 1);
  put_u(b, o.alloc_a, 8);
  put_u(b, o.alloc_b, 8);
  // One length serves both cfg and hw, which new_object and the replay make the same size.
  put_u(b, o.cfg.size(), 4);
  put_u(b, o.present.size(), 4);
  // In one copy each: a byte-wise append was most of a statistics update's cost.
  for (const std::vector<uint8_t> *v : {&o.cfg, &o.hw, &o.present}) b.append(reinterpret_cast<const char *>(v->data()), v->size());
  journal_write(b);
}

// Reads the key from the object, so it has to run before erase_object.
void journal_erase(int t, const object &o, uint64_t trans) {
  std::string &b = journal_begin();
  put_u(b, 2, 1);
  put_u(b, desc(t).id, 2);
  put_u(b, o.key.size(), 2);
  b += o.key;
  put_u(b, trans, 8);
  journal_write(b);
}

// Drops what is in memory and closes the journal but leaves the file, so the next ensure_loaded
// replays the objects. A table's exists code set by a test is lost with its table_state. The log,
// client bindings and armed faults are not touched here.
void forget_memory() {
  store &s = S();
  for (auto &st : s.tables) st = table_state{};
  s.voq_used.clear();
  s.conn_used.clear();
  s.sysport_used.clear();
  s.lag_used = id_pool{};
  s.compids.clear();
  s.voq_grants.clear();
  if (s.journal_fd >= 0) close(s.journal_fd);
  s.journal_fd = -1;
  s.loaded = false;
}

// Shows the cfg values, handle and use count, but neither the hw image nor the transaction ids.
// The snapshot diff compares these texts, so an update that writes the values already present does
// not count as a change.
std::string object_text(int t, const object &o) {
  char b[96];
  snprintf(b, sizeof b, " hdl=0x%llx uses=%u: ", static_cast<unsigned long long>(o.hdl), o.uses);
  return std::string(desc(t).name) + " " + key_text(t, o.key) + b + values_text(t, o.cfg, o.present, o.slots);
}

namespace {

int fnum(int t, const char *name) { return field_index(t, name); }

// A field the table does not have reads as 0, which lets one hook serve tables with different
// fields.
uint64_t get_num(int t, const object &o, const char *name) {
  const int f = fnum(t, name);
  return f < 0 ? 0 : field_num(t, f, o.cfg, 0);
}

bool present(int t, const char *name, const client &c) {
  const int f = fnum(t, name);
  return f >= 0 && c.marked[layout_of(t).elem[static_cast<size_t>(f)]];
}

void set_both(int t, object &o, const char *name, uint64_t v) {
  const int f = fnum(t, name);
  if (f < 0) return;
  set_field_num(t, f, o.cfg, 0, v);
  set_field_num(t, f, o.hw, 0, v);
  o.present[layout_of(t).elem[static_cast<size_t>(f)]] = 1;
}

// LIF-type ids of a new object, unique per table by its handle number n: the L2 port's LIF, the L2 interface's
// gport LIF, encap id and physical gport id with one local out-LIF per NPU of its mask, the L3 interface's L3A id.
// Fields the client gave keep their value.
void allocate_lifs(int t, object &o, const client &c, uint64_t n) {
  static constexpr struct {
    const char *field;
    uint32_t base;
  } kIds[] = {{"lif", 0x00100000u}, {"gport_lif", 0x00200000u}, {"encap_id", 0x00300000u},
              {"phy_gport_id", 0x44000000u}, {"l3a_intf_id", 0u}};
  // The low 20 bits of the handle number fill the space under the bases. Handle number 5 gives
  // gport_lif 0x00200005 and encap_id 0x00300005.
  const uint32_t id = static_cast<uint32_t>(n & 0xfffffu);
  for (const auto &k : kIds)
    if (fnum(t, k.field) >= 0 && !present(t, k.field, c)) set_both(t, o, k.field, k.base | id);
  const int f = fnum(t, "local_out_lif");
  if (f < 0 || present(t, "local_out_lif", c)) return;
  const uint64_t mask = get_num(t, o, "npu_mask");
  const uint32_t at = layout_of(t).offset[static_cast<size_t>(f)];
  const uint32_t slots = desc(t).fields[f].size / 4;
  // local_out_lif is one field holding an array of 32-bit values indexed by NPU. The limit of 64
  // keeps the shift within the mask's width. NPUs outside the mask are left as they are, zero in a
  // new object.
  for (uint32_t npu = 0; npu < slots && npu < 64; npu++) {
    if (!((mask >> npu) & 1)) continue;
    // With id 5, NPU 0 gets 0x00100005 and NPU 2 gets 0x00300005. Adding one keeps NPU 0's values
    // apart from the bare id.
    const uint32_t v = ((npu + 1) << 20) | id;
    memcpy(&o.cfg[at + npu * 4], &v, 4);
    memcpy(&o.hw[at + npu * 4], &v, 4);
  }
  o.present[layout_of(t).elem[static_cast<size_t>(f)]] = 1;
}

// The hooks that give a new object its resources; an error code when a pool is empty.
int allocate(int t, object &o, const client &c) {
  // Pool ids are only looked up here and noted in o.alloc, alloc_a and alloc_b; insert_object
  // takes them through mark_alloc. An error on the way therefore leaves no pool id to give back.
  store &s = S();
  const uint32_t hooks = desc(t).hooks;
  if (hooks & HOOK_VOQ_ALLOC) {
    const uint32_t unit = static_cast<uint32_t>(get_num(t, o, "unit"));
    const bool given = present(t, "voq_base", c);
    const uint64_t base = get_num(t, o, "voq_base");
    const bool switched = get_num(t, o, "local_voq_switching") && base == 0xffffffffu;
    // A client that names its own voq_base gets the oldest granted one in its place, and the grant
    // is used up. A local switching port with base 0xffffffff is left alone and leaves the grant
    // for a later create.
    if (given && !switched && !s.voq_grants.empty()) {
      set_both(t, o, "voq_base", s.voq_grants.front());
      s.voq_grants.erase(s.voq_grants.begin());
    } else if (!given && get_num(t, o, "grid_alloc") == 1) {
      // Queue groups and connection indexes come from separate pools of the same unit, and both
      // must have a free number. The lowest free one is taken, so a deleted object's number is
      // reused first.
      const uint64_t g = s.voq_used[unit].lowest_free(HOSTOS_NPUOBJ_VOQ_FIRST, kVoqGroups - 1);
      const uint64_t ci = s.conn_used[unit].lowest_free(0, kVoqGroups - 1);
      if (g == UINT64_MAX || ci == UINT64_MAX) return DPA_RC_ALLOC_EXHAUSTED;
      o.alloc = ALLOC_VOQ;
      o.alloc_a = g;
      o.alloc_b = (static_cast<uint64_t>(unit) << 32) | ci;
      set_both(t, o, "voq_base", g);
      // Index 0 maps to one times the maximum fapid, index 2 to three times it, so a conn_map of 0
      // is not given out for a nonzero maximum.
      set_both(t, o, "conn_map", (ci + 1) * fia_hal_get_max_fapid());
    }
  }
  if ((hooks & HOOK_SYSPORT_ALLOC) && !present(t, "sys_port_id", c)) {
    const uint32_t rack = static_cast<uint32_t>(get_num(t, o, "rack"));
    // Each rack has its own pool, so two racks can hold the same port number. The rack is kept in
    // alloc_b for mark_alloc to find the pool again.
    const uint64_t p = s.sysport_used[rack].lowest_free(HOSTOS_NPUOBJ_SYSPORT_FIRST, kSysportLast);
    if (p == UINT64_MAX) return DPA_RC_ALLOC_EXHAUSTED;
    o.alloc = ALLOC_SYSPORT;
    o.alloc_a = p;
    o.alloc_b = rack;
    set_both(t, o, "sys_port_id", p);
  }
  if (hooks & HOOK_CAPACITY)
    if (int rc = capacity_admit(t, o); rc != 0) return rc;
  // next_hdl is read without advancing it; op gives the object that same number as its handle
  // afterwards. Taking a handle between the two would break the tie between the ids and the
  // handle.
  if (hooks & HOOK_LIF_ALLOC) allocate_lifs(t, o, c, ts(t).next_hdl);
  if (hooks & HOOK_MCID_ALLOC) {
    // Ids unique per table by the handle number the object is about to get.
    const uint32_t n = static_cast<uint32_t>(ts(t).next_hdl & 0xfffu);
    // Handle number 0x1005 keeps its low 12 bits, 0x005, so fgid is 0x6005 and vsi is 0x3005. Each
    // of the two is left alone when the client wrote it.
    if (!present(t, "fgid", c)) set_both(t, o, "fgid", 0x6000u + n);
    if (!present(t, "vsi", c)) set_both(t, o, "vsi", 0x3000u + n);
  }
  if (hooks & HOOK_LAG_ALLOC) {
    // Numbering starts at 1, so lag_id 0 is not assigned. Unlike the other ids, lag_id and gport
    // replace what the client may have written.
    const uint64_t id = s.lag_used.lowest_free(1, kLagLast);
    if (id == UINT64_MAX) return DPA_RC_ALLOC_EXHAUSTED;
    o.alloc = ALLOC_LAG;
    o.alloc_a = id;
    set_both(t, o, "lag_id", id);
    set_both(t, o, "gport", kLagGport | id);
  }
  return 0;
}

// A TM port is in use while a destination map of an aggregate sends to its queues.
bool tmport_referenced(int t, const object &port) {
  const int dm = table_by_name("destmap");
  if (dm < 0) return false;
  const uint64_t ifh = get_num(t, port, "ifh"), base = get_num(t, port, "voq_base");
  for (const auto &[sk, o] : ts(dm).objs) {
    // The destination map's voq_base is compared with eight times the port's: a port with base 10
    // is held by a map with base 80. Maps with aggr_intf 0 do not hold the port. The scan covers
    // the whole destmap table.
    if (get_num(dm, o, "aggr_intf") != 0 && get_num(dm, o, "intf") == ifh && get_num(dm, o, "voq_base") == base * 8)
      return true;
  }
  return false;
}

// Copies the client's marked elements into the object; the names written, for the log and the writer record.
std::string apply_marks(int t, object &o, const client &c, const std::string &area) {
  const table_desc &d = desc(t);
  const layout &l = layout_of(t);
  table_state &st = ts(t);
  std::string names;
  for (uint32_t f = 0; f < d.nfields; f++) {
    const field_desc &fd = d.fields[f];
    const uint32_t n = fd.slot ? c.slots : 1;
    for (uint32_t i = 0; i < n; i++) {
      // A slotted field has one flag and one value per slot, laid out in a row. With first element
      // 4, offset 32 and size 8, slot 2 is element 6 at byte 48. An unslotted field runs the loop
      // once.
      const uint32_t e = l.elem[f] + i;
      if (!c.marked[e]) continue;
      const uint32_t at = l.offset[f] + i * fd.size;
      memcpy(&o.cfg[at], &c.vals[at], fd.size);
      // A statistics object's written baselines and settings live in its database copy only.
      if (!(d.hooks & HOOK_STATS_DB) || stats_live_field(t, static_cast<int>(f)))
        memcpy(&o.hw[at], &c.vals[at], fd.size);
      o.present[e] = 1;
      if (!names.empty()) names += ",";
      names += fd.name;
      if (fd.slot) names += "[" + std::to_string(i) + "]";
      // Recorded per field and not per slot; hostos_npuobj_ctl_check_writers compares these areas
      // with the ones the table description allows.
      st.writers[f].insert(area);
    }
  }
  return names;
}

// A create of an existing key that rewrites it: the table's hook, and, where the table has a create option, the
// client's option with bit 0 set.
bool create_replaces(int t, const client &c) {
  const table_desc &d = desc(t);
  if (!(d.hooks & HOOK_CREATE_REPLACES)) return false;
  const layout &l = layout_of(t);
  for (uint32_t f = 0; f < d.nfields; f++) {
    if (std::strcmp(d.fields[f].name, "create_opt") != 0) continue;
    // When the table has the option, an unwritten one means no replacement. A table without such a
    // field falls through to the return below, where the hook alone decides.
    return c.marked[l.elem[f]] && (c.vals[l.offset[f]] & 1) != 0;
  }
  return true;
}

// Hands an object back to the client after a create or read. The hw image is given when the client
// asks for hardware and does not restrict the call to the database; otherwise it gets cfg. The
// marks are cleared so the values read do not count as written in the client's next update.
void fill_client(int t, client &c, const object &o) {
  c.key = o.key;
  c.has_key = true;
  c.hdl = o.hdl;
  if (desc(t).hooks & HOOK_STATS_DB)
    c.vals = stats_read_image(t, o, c);
  else
    c.vals = (c.getopt == DPA_GETOPT_HW && c.db_oper != DPA_DB_OPER_DB) ? o.hw : o.cfg;
  c.valid = o.present;
  std::fill(c.marked.begin(), c.marked.end(), 0);
  c.trans_id = o.trans_id;
  c.create_trans_id = o.create_trans_id;
}

void log_call(int t, int oper, const std::string &key, const std::string &fields, int rc, uint64_t trans,
              const char *who = nullptr) {
  store &s = S();
  hostos_npuobj_call e{};
  e.seq = ++s.seq;
  const std::string_view client = who ? std::string_view(who) : std::string_view(s.client_name);
  // The entry starts zeroed and the copies of the client and field names stop one byte short, so
  // cut text still ends in a NUL. The key is binary and carries its length instead.
  memcpy(e.client, client.data(), std::min(client.size(), sizeof e.client - 1));
  e.table_id = valid_table(t) ? desc(t).id : 0;
  e.oper = oper;
  e.key_len = static_cast<uint32_t>(std::min(key.size(), sizeof e.key));
  memcpy(e.key, key.data(), e.key_len);
  memcpy(e.fields, fields.data(), std::min(fields.size(), sizeof e.fields - 1));
  e.rc = static_cast<uint32_t>(rc);
  e.trans_id = trans;
  s.log.note(op_id(e.table_id, oper), e);
}

}  // namespace

// Runs one client call on a table. It settles which object is meant, lets an armed fault answer
// first, runs the hooks that may refuse or create, then does the operation, journals it and logs
// it. A refusal comes back as EINVAL, a DPA code or the armed error; a create of an existing key
// can answer the exists code although it added a use.
int op(int t, void *obj, op_code code) {
  client *c = client_of(t, obj);
  if (!c) return EINVAL;
  store &s = S();
  std::lock_guard lock(s.mu);
  ensure_loaded();
  const table_desc &d = desc(t);
  table_state &st = ts(t);
  // A placeholder keeps a batch's results in step with its interfaces; it programs nothing and needs no key.
  if (d.hooks & HOOK_PLACEHOLDER) {
    s.ctl.calls.note(op_id(d.id, code));
    return 0;
  }
  const bool walk = code == OP_GET_FIRST || code == OP_GET_NEXT;
  // Name the object: by handle, by key, or (walks) the zero key.
  std::string raw = c->has_key ? c->key : std::string(d.scalar_key ? 8 : d.key_size, '\0');
  if (c->by_hdl && !walk) {
    auto h = st.by_hdl.find(c->hdl);
    // A handle is turned into its object's key, so what follows can work by key alone. An unknown
    // handle leaves raw as it was, possibly the zero key.
    if (h != st.by_hdl.end()) raw = st.objs.at(h->second).key;
  }
  // A create names its object by key; a handle names one that exists.
  if ((!c->has_key && !c->by_hdl && !walk) || (c->by_hdl && code == OP_CREATE)) {
    log_call(t, code, raw, "", EINVAL, 0);
    return EINVAL;
  }
  const std::string sk = sort_key(t, raw);
  // Taken once the key is known, so a fault can be aimed at one object, and before anything is
  // changed, so a failed call leaves the objects as they were.
  if (auto err = s.ctl.faults.take(op_id(d.id, code), ctl_key(t, raw))) {
    s.ctl.calls.note(op_id(d.id, code));
    log_call(t, code, raw, "", *err, 0);
    return *err;
  }
  s.ctl.calls.note(op_id(d.id, code));
  // The handle is checked again because raw may be the zero key when it was not found; without
  // this the call could hit whatever object really has that key.
  auto it = (c->by_hdl && !walk) ? (st.by_hdl.count(c->hdl) ? st.objs.find(sk) : st.objs.end()) : st.objs.find(sk);
  const std::string &area = area_of(s.client_name);
  int rc = 0;
  uint64_t trans = 0;
  std::string fields;
  if ((d.hooks & HOOK_COMPID) && code == OP_CREATE && it == st.objs.end()) {
    if ((rc = l2mc_compid_create(t, *c)) != 0) {
      log_call(t, code, raw, "", rc, 0);
      return rc;
    }
  }
  if ((d.hooks & HOOK_OLIST_PASSWORD) && code == OP_UPDATE) {
    bool make = false;
    if ((rc = l2mc_olist_update(t, *c, it == st.objs.end() ? nullptr : &it->second, &make)) != 0) {
      log_call(t, code, raw, "", rc, 0);
      return rc;
    }
    // The first update with a password change makes an empty object, and the update branch below
    // then fills and journals it. That is why nothing is journaled here and why the iterator is
    // looked up again.
    if (make) {
      object o = new_object(t, raw, c->slots);
      o.hdl = (static_cast<uint64_t>(d.id) << 32) | st.next_hdl++;
      o.trans_id = o.create_trans_id = ++st.trans;
      insert_object(t, std::move(o));
      it = st.objs.find(sk);
    }
  }
  switch (code) {
    case OP_CREATE:
      if (it != st.objs.end() && (st.replay_open || create_replaces(t, *c))) {
        // A replayed create (or one that replaces): the object is made again with what the client wrote, and the
        // create answers as a fresh one.
        fields = apply_marks(t, it->second, *c, area);
        if (st.replay_open) it->second.refreshed = true;
        it->second.trans_id = trans = ++st.trans;
        journal_put(t, it->second);
        fill_client(t, *c, it->second);
        break;
      }
      if (it != st.objs.end()) {
        if (d.hooks & HOOK_SHARED) {
          // A repeated create of a shared object adds a use and returns the existing handle, yet
          // still answers with the exists code. Each use has to be deleted before the object goes.
          it->second.uses++;
          c->hdl = it->second.hdl;
          journal_put(t, it->second);
        }
        rc = static_cast<int>(st.exists_code);
        break;
      } else {
        object o = new_object(t, raw, c->slots);
        // Fields that mirror part of the key are filled from it first, so a value the client wrote
        // for the same field wins in apply_marks.
        for (uint32_t f = 0; f < d.nfields; f++) {
          const int m = d.fields[f].fromkey;
          if (m < 0) continue;
          const member_desc &md = d.members[m];
          memcpy(&o.cfg[layout_of(t).offset[f]], raw.data() + md.offset, md.size);
          memcpy(&o.hw[layout_of(t).offset[f]], raw.data() + md.offset, md.size);
          o.present[layout_of(t).elem[f]] = 1;
        }
        fields = apply_marks(t, o, *c, area);
        if ((rc = allocate(t, o, *c)) != 0) break;
        // The handle number is the low 32 bits. When those have wrapped round to 0 the numbers are
        // used up, and the create is refused so that no handle carries number 0.
        if ((st.next_hdl & 0xffffffffu) == 0) {
          rc = DPA_RC_ALLOC_EXHAUSTED;
          break;
        }
        // The table id sits in the high half: table id 0x12 with number 7 gives 0x1200000007, so
        // handles of different tables differ.
        o.hdl = (static_cast<uint64_t>(d.id) << 32) | st.next_hdl++;
        o.trans_id = o.create_trans_id = trans = ++st.trans;
        o.refreshed = st.replay_open;
        journal_put(t, o);
        // The client and the journal are served from o before insert_object moves it away.
        fill_client(t, *c, o);
        insert_object(t, std::move(o));
      }
      break;
    case OP_UPDATE:
      if (it == st.objs.end()) {
        rc = DPA_RC_NOT_FOUND;
        break;
      }
      // Checked before apply_marks, so a refused update leaves the interface unchanged.
      if ((d.hooks & HOOK_L2INTF_OPS) && (rc = l2intf_check_update(t, it->second, *c)) != 0) break;
      {
        const int mf = fnum(t, "npu_mask");
        // Read before apply_marks overwrites it; fhrp_apply_update stores it as the old mask. The
        // hooks run after the marks because they work from the fields just written.
        const uint64_t mask_before = mf < 0 ? 0 : get_num(t, it->second, "npu_mask");
        fields = apply_marks(t, it->second, *c, area);
        if (d.hooks & HOOK_L2INTF_OPS) l2intf_apply_update(t, it->second, *c);
        if (d.hooks & HOOK_FHRP_UPDATE) fhrp_apply_update(t, it->second, *c, mask_before);
        if (d.hooks & HOOK_STATS_DB) stats_apply_update(t, it->second, *c);
      }
      it->second.trans_id = trans = ++st.trans;
      if (st.replay_open) it->second.refreshed = true;
      journal_put(t, it->second);
      std::fill(c->marked.begin(), c->marked.end(), 0);
      c->trans_id = trans;
      c->hdl = it->second.hdl;
      break;
    case OP_DELETE:
      if (it == st.objs.end()) {
        rc = static_cast<int>(d.delmissing);
        break;
      }
      if ((d.hooks & HOOK_TMPORT_REFCHECK) && tmport_referenced(t, it->second)) {
        rc = DPA_RC_TMPORT_REFERENCED;
        break;
      }
      trans = ++st.trans;
      c->trans_id = trans;
      // With two uses the first delete only lowers the count and journals the object, and the
      // second erases it.
      if ((d.hooks & HOOK_SHARED) && it->second.uses > 1) {
        it->second.uses--;
        it->second.trans_id = trans;
        journal_put(t, it->second);
        break;
      }
      journal_erase(t, it->second, trans);
      erase_object(t, it);
      if (d.hooks & HOOK_COMPID) l2mc_compid_delete(t, *c);
      break;
    case OP_GET:
      if (it == st.objs.end()) {
        rc = DPA_RC_NOT_FOUND;
        break;
      }
      fill_client(t, *c, it->second);
      break;
    case OP_GET_FIRST:
    case OP_GET_NEXT: {
      // Both walks go by sort key, and the key they start from need not exist. A first without a
      // key starts at the zero key. fill_client puts the found key into the client, so calling
      // next again moves on, and NOT_FOUND ends the walk.
      auto w = code == OP_GET_FIRST ? st.objs.lower_bound(sk) : st.objs.upper_bound(sk);
      if (w == st.objs.end()) {
        rc = DPA_RC_NOT_FOUND;
        break;
      }
      fill_client(t, *c, w->second);
      break;
    }
  }
  // After an error the marks stay, so the client can repeat the call with the same fields.
  if (rc == 0 && (code == OP_CREATE || code == OP_UPDATE)) std::fill(c->marked.begin(), c->marked.end(), 0);
  log_call(t, code, raw, fields, rc, trans);
  return rc;
}

// Opens or closes a replay window. Opening clears each object's refreshed flag, and creates and
// updates inside the window set it. Closing deletes nothing; hostos_npuobj_ctl_stale counts the
// objects that were not written again.
int replay(int t, bool start) {
  if (!valid_table(t)) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  table_state &st = ts(t);
  if (start) {
    for (auto &[k, o] : st.objs) o.refreshed = false;
  }
  st.replay_open = start;
  // Windows are logged with the calls, so a test sees their order among the writes.
  const int oper = start ? HOSTOS_NPUOBJ_REPLAY_START : HOSTOS_NPUOBJ_REPLAY_END;
  S().ctl.calls.note(op_id(desc(t).id, oper));
  log_call(t, oper, "", "", 0, 0);
  return 0;
}

}  // namespace npuobj

// ---- Test control ----

using namespace npuobj;

namespace {

int table_of_id(uint32_t id) { return id ? table_by_id(id) : -1; }

bool key_ok(int t, const void *key, size_t len) {
  if (t < 0 || !key) return false;
  return desc(t).scalar_key ? (len >= 1 && len <= 8) : len == desc(t).key_size;
}

// Widens a scalar key to 8 bytes before raw_key, so a key given in 4 bytes and the same number
// given in 8 name one object. The length must have passed key_ok, or the copy could overrun v.
std::string raw_of(int t, const void *key, size_t len) {
  if (desc(t).scalar_key) {
    uint64_t v = 0;
    memcpy(&v, key, len);
    return raw_key(t, &v, 8);
  }
  return raw_key(t, key, len);
}

// Expects a key that passed key_ok. The pointer goes into the table's map, so it is to be used
// while the lock is held and the object exists.
object *find_obj(int t, const void *key, size_t len) {
  auto &objs = S().tables[static_cast<size_t>(t)].objs;
  auto it = objs.find(sort_key(t, raw_of(t, key, len)));
  return it == objs.end() ? nullptr : &it->second;
}

// Finds the field's index and checks the slot. With an object the limit is its own slot count,
// without one the table's; a field without slots accepts slot 0 alone.
int field_elem(int t, const object *o, const char *field, uint32_t slot, int *f) {
  *f = field_index(t, field);
  if (*f < 0) return EINVAL;
  const field_desc &fd = desc(t).fields[*f];
  if (fd.slot ? slot >= (o ? o->slots : desc(t).slots) : slot != 0) return EINVAL;
  return 0;
}

// Caller holds the lock, the store loaded.
int write_field_locked(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                       const void *value, size_t vlen, bool cfg_too, bool make) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len) || !value) return EINVAL;
  object *o = find_obj(t, key, len);
  int f;
  if (field_elem(t, o, field, slot, &f) || vlen != desc(t).fields[f].size) return EINVAL;
  table_state &st = S().tables[static_cast<size_t>(t)];
  if (!o) {
    if (!make) return ENOENT;
    // Made directly, without the allocation hooks or a client, with room for all the table's
    // slots. Fields other than the one being written stay zero and not present.
    object n = new_object(t, raw_of(t, key, len), desc(t).slots);
    n.hdl = (static_cast<uint64_t>(table_id) << 32) | st.next_hdl++;
    n.trans_id = n.create_trans_id = ++st.trans;
    const std::string sk = sort_key(t, n.key);
    st.by_hdl[n.hdl] = sk;
    o = &(st.objs[sk] = std::move(n));
  }
  const uint32_t at = layout_of(t).offset[static_cast<size_t>(f)] + slot * desc(t).fields[f].size;
  // The hw image is written in any case and cfg on request, so a test can make the two differ.
  memcpy(&o->hw[at], value, vlen);
  if (cfg_too) memcpy(&o->cfg[at], value, vlen);
  o->present[layout_of(t).elem[static_cast<size_t>(f)] + slot] = 1;
  journal_put(t, *o);
  if (make) log_call(t, HOSTOS_NPUOBJ_UPDATE, o->key, field, 0, 0, "seed");
  return 0;
}

int write_field(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot, const void *value,
                size_t vlen, bool cfg_too, bool make) {
  std::lock_guard lock(S().mu);
  ensure_loaded();
  return write_field_locked(table_id, key, len, field, slot, value, vlen, cfg_too, make);
}

}  // namespace

// A store without a journal is a platform that just came up: the global and NPU objects are there.
void npuobj::seed_default_profile() {
  // Runs from ensure_loaded with the lock held and the journal open, hence the locked form. The
  // writes are journaled, so the next load finds records and does not seed again.
  const uint32_t zero = 0, max_trunks = 1024, counter_profile = 2, tcam = 2;
  write_field_locked(DPA_TABLE_ID_GLOBAL, &zero, sizeof zero, "max_trunks", 0, &max_trunks, 4, true, true);
  write_field_locked(DPA_TABLE_ID_GLOBAL, &zero, sizeof zero, "stats_counter_profile", 0, &counter_profile, 4, true,
                     true);
  const dpa_npu_key npu{};
  write_field_locked(DPA_TABLE_ID_NPU, &npu, sizeof npu, "tcam_type", 0, &tcam, 4, true, true);
}

namespace {

// Returns the full length even when the buffer cut the text, so a caller can pass no buffer, learn
// the size and call again with room for the ending NUL.
int text_out(const std::string &s, char *buf, size_t size) {
  if (buf && size) snprintf(buf, size, "%s", s.c_str());
  return static_cast<int>(std::min<size_t>(s.size(), INT32_MAX));
}

std::map<std::string, std::string> whole_store() {
  std::map<std::string, std::string> m;
  for (size_t t = 0; t < npuobj_gen::table_count; t++)
    for (const auto &[sk, o] : S().tables[t].objs) {
      const int ti = static_cast<int>(t);
      m[std::string(desc(ti).name) + " " + key_text(ti, o.key)] = object_text(ti, o);
    }
  return m;
}

}  // namespace

extern "C" {

int hostos_npuobj_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return S().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_npuobj_ctl_calls(int op) { return S().ctl.calls.calls(op); }

// Acts as a restart of the process behind the store: memory, faults, log and client settings go,
// but the journal file stays and the objects return with the next call that loads.
void hostos_npuobj_ctl_restart(void) {
  store &s = S();
  std::lock_guard lock(s.mu);
  forget_memory();
  s.ctl.reset();
  s.log.clear();
  s.bindings.clear();
  s.pending.clear();
  s.client_name = "unbound";
  s.client_area.clear();
  // Raised and not zeroed, so an area cached under the earlier version cannot match again.
  s.client_area_version++;
  s.batch_capacity = OFA_BATCH_LIST_CAPACITY;
  s.batch_misbehave = 0;
  s.snapshots.clear();
  s.seq = 0;
  s.ctor_slots.clear();
  capacity_forget();
}

void hostos_npuobj_ctl_reset(void) {
  // Comes before the lock is taken, because the restart takes it itself. It also closes the
  // journal, so the file is removed with no descriptor on it, and the next load starts from the
  // default profile.
  hostos_npuobj_ctl_restart();
  std::lock_guard lock(S().mu);
  char path[4096];
  if (hostos_path(NPUOBJ_JOURNAL_PATH, path, sizeof path) == 0) unlink(path);
}

uint64_t hostos_npuobj_ctl_key(uint32_t table_id, const void *key, size_t len) {
  const int t = table_of_id(table_id);
  // A table or key that does not fit gives HOSTOS_CTL_ANY. Otherwise the number is the one op
  // computes for the same object, fit to pass to hostos_npuobj_ctl_fail.
  if (!key_ok(t, key, len)) return HOSTOS_CTL_ANY;
  return ctl_key(t, raw_of(t, key, len));
}

uint32_t hostos_npuobj_ctl_table_id(const char *name) {
  const int t = table_by_name(name);
  return t < 0 ? 0 : desc(t).id;
}

size_t hostos_npuobj_ctl_count(uint32_t table_id) {
  const int t = table_of_id(table_id);
  if (t < 0) return 0;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  return S().tables[static_cast<size_t>(t)].objs.size();
}

size_t hostos_npuobj_ctl_live_clients(uint32_t table_id) {
  const int t = table_of_id(table_id);
  if (table_id != 0 && t < 0) return 0;
  std::lock_guard lock(S().mu);
  // Table id 0 counts the clients of all tables. Clients are not journaled, so the store need not
  // be loaded.
  if (table_id == 0) return S().clients.size();
  return static_cast<size_t>(
      std::count_if(S().clients.begin(), S().clients.end(), [t](const client *c) { return c->table == t; }));
}

uint32_t hostos_npuobj_ctl_last_ctor_slots(uint32_t table_id) {
  const int t = table_of_id(table_id);
  if (t < 0) return 0;
  std::lock_guard lock(S().mu);
  auto it = S().ctor_slots.find(t);
  return it == S().ctor_slots.end() ? 0 : it->second;
}

// Writes cfg and hw and makes the object when it is missing; the write is logged as an update by
// "seed".
int hostos_npuobj_ctl_put(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                          const void *value, size_t vlen) {
  return write_field(table_id, key, len, field, slot, value, vlen, true, true);
}

// Changes the hw image alone and answers ENOENT for a missing object. It is journaled but not
// logged as a call.
int hostos_npuobj_ctl_set_hw(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                             const void *value, size_t vlen) {
  return write_field(table_id, key, len, field, slot, value, vlen, false, false);
}

int hostos_npuobj_ctl_get(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot, int hw,
                          uint64_t *value) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len) || !value) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  object *o = find_obj(t, key, len);
  int f;
  // A bad field or slot is reported before a missing object. Byte fields are refused, as they have
  // no number to return.
  if (field_elem(t, o, field, slot, &f) || desc(t).fields[f].bytes) return EINVAL;
  if (!o) return ENOENT;
  *value = field_num(t, f, hw ? o->hw : o->cfg, slot);
  return 0;
}

int hostos_npuobj_ctl_add(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                          uint64_t delta) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len)) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  object *o = find_obj(t, key, len);
  int f;
  if (field_elem(t, o, field, slot, &f) || desc(t).fields[f].bytes) return EINVAL;
  if (!o) return ENOENT;
  // Each image grows from its own value, so a difference between them stays: cfg 10 and hw 4 with
  // delta 3 become 13 and 7.
  set_field_num(t, f, o->cfg, slot, field_num(t, f, o->cfg, slot) + delta);
  set_field_num(t, f, o->hw, slot, field_num(t, f, o->hw, slot) + delta);
  o->present[layout_of(t).elem[static_cast<size_t>(f)] + slot] = 1;
  journal_put(t, *o);
  return 0;
}

int hostos_npuobj_ctl_object(uint32_t table_id, const void *key, size_t len, uint64_t *hdl, uint32_t *uses) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len)) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  const object *o = find_obj(t, key, len);
  if (!o) return ENOENT;
  if (hdl) *hdl = o->hdl;
  if (uses) *uses = o->uses;
  return 0;
}

int hostos_npuobj_ctl_set_trans_id(uint32_t table_id, const void *key, size_t len, uint64_t trans_id) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len)) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  object *o = find_obj(t, key, len);
  if (!o) return ENOENT;
  // The table's counter is left alone, so the object's next write in this run takes its number
  // from the counter and not from this value.
  o->trans_id = trans_id;
  journal_put(t, *o);
  return 0;
}

int hostos_npuobj_ctl_set_handle(uint32_t table_id, const void *key, size_t len, uint64_t hdl) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len)) return EINVAL;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  object *o = find_obj(t, key, len);
  if (!o) return ENOENT;
  table_state &st = ts(t);
  st.by_hdl.erase(o->hdl);
  o->hdl = hdl;
  // The old handle is gone from the index by now. A handle of 0 gets no entry, which leaves the
  // object reachable by key.
  if (hdl != 0) st.by_hdl[hdl] = sort_key(t, o->key);
  journal_put(t, *o);
  return 0;
}

int hostos_npuobj_ctl_dump(uint32_t table_id, const void *key, size_t len, char *buf, size_t size) {
  const int t = table_of_id(table_id);
  if (!key_ok(t, key, len)) return -1;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  const object *o = find_obj(t, key, len);
  return o ? text_out(object_text(t, *o), buf, size) : -1;
}

int hostos_npuobj_ctl_dump_table(uint32_t table_id, char *buf, size_t size) {
  const int t = table_of_id(table_id);
  if (t < 0) return -1;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  std::string s;
  for (const auto &[sk, o] : S().tables[static_cast<size_t>(t)].objs) s += object_text(t, o) + "\n";
  return text_out(s, buf, size);
}

int hostos_npuobj_ctl_snapshot(void) {
  std::lock_guard lock(S().mu);
  ensure_loaded();
  S().snapshots.push_back(whole_store());
  // The id is the snapshot's position in the list; a restart empties the list and numbering begins
  // again at 0.
  return static_cast<int>(S().snapshots.size() - 1);
}

int hostos_npuobj_ctl_diff(int id, char *buf, size_t size) {
  std::lock_guard lock(S().mu);
  ensure_loaded();
  if (id < 0 || static_cast<size_t>(id) >= S().snapshots.size()) return -1;
  const auto &was = S().snapshots[static_cast<size_t>(id)];
  const auto now = whole_store();
  std::string out;
  int n = 0;
  // The first pass reports objects that are gone (-) or whose text differs (~), the second those
  // that are new (+). One object removed and two added return 3, whether or not the text fitted
  // the buffer.
  for (const auto &[k, v] : was) {
    auto it = now.find(k);
    if (it == now.end()) {
      out += "- " + k + "\n";
      n++;
    } else if (it->second != v) {
      out += "~ " + k + "\n";
      n++;
    }
  }
  for (const auto &[k, v] : now)
    if (!was.count(k)) {
      out += "+ " + k + "\n";
      n++;
    }
  text_out(out, buf, size);
  return n;
}

int hostos_npuobj_ctl_set_exists_code(uint32_t table_id, uint32_t code) {
  const int t = table_of_id(table_id);
  if (t < 0 || (code != DPA_RC_EXISTS && code != DPA_RC_EXISTS_ALT)) return EINVAL;
  std::lock_guard lock(S().mu);
  S().tables[static_cast<size_t>(t)].exists_code = code;
  return 0;
}

void hostos_npuobj_ctl_grant_voq(uint32_t voq_base) {
  std::lock_guard lock(S().mu);
  S().voq_grants.push_back(voq_base);
}

int hostos_npuobj_ctl_set_batch_capacity(uint32_t capacity) {
  if (capacity < 1 || capacity > 4096) return EINVAL;
  std::lock_guard lock(S().mu);
  S().batch_capacity = capacity;
  return 0;
}

int hostos_npuobj_ctl_batch_misbehave(int mode) {
  if (mode < 0 || mode > 3) return EINVAL;
  std::lock_guard lock(S().mu);
  S().batch_misbehave = mode;
  return 0;
}

size_t hostos_npuobj_ctl_stale(uint32_t table_id) {
  const int t = table_of_id(table_id);
  if (t < 0) return 0;
  std::lock_guard lock(S().mu);
  ensure_loaded();
  size_t n = 0;
  // Counts objects not written since the last replay window was opened.
  for (const auto &[k, o] : S().tables[static_cast<size_t>(t)].objs) n += o.refreshed ? 0 : 1;
  return n;
}

size_t hostos_npuobj_ctl_log_size(void) { return S().log.size(); }

int hostos_npuobj_ctl_log_entry(size_t i, hostos_npuobj_call *out) {
  if (!out) return EINVAL;
  auto e = S().log.at(i);
  if (!e) return ENOENT;
  *out = *e;
  return 0;
}

int hostos_npuobj_ctl_set_client_area(const char *client, const char *area) {
  if (!client || !area) return EINVAL;
  std::lock_guard lock(S().mu);
  S().client_area[client] = area;
  S().client_area_version++;
  return 0;
}

int hostos_npuobj_ctl_writers(uint32_t table_id, const char *field, char *buf, size_t size) {
  const int t = table_of_id(table_id);
  if (t < 0) return -1;
  const int f = field_index(t, field);
  if (f < 0) return -1;
  std::lock_guard lock(S().mu);
  const auto &w = S().tables[static_cast<size_t>(t)].writers;
  std::string s;
  int n = 0;
  // The sets may still be unsized when no call has gone through ts for this table, so the index is
  // checked and the answer is then 0.
  if (static_cast<size_t>(f) < w.size())
    for (const auto &a : w[static_cast<size_t>(f)]) {
      s += (n++ ? "," : "") + a;
    }
  text_out(s, buf, size);
  return n;
}

int hostos_npuobj_ctl_check_writers(char *buf, size_t size) {
  std::lock_guard lock(S().mu);
  std::string s;
  int n = 0;
  for (size_t t = 0; t < npuobj_gen::table_count; t++) {
    const table_desc &d = npuobj_gen::tables[t];
    const auto &w = S().tables[t].writers;
    for (size_t f = 0; f < w.size(); f++) {
      if (d.fields[f].anyarea) continue;
      for (const auto &a : w[f]) {
        // "unbound" is the client name after a restart, before any binding, and is not held
        // against a field. What remains is an area that is neither the field's first nor its
        // second, and each such pair counts once.
        if (a == "unbound" || a == d.fields[f].area) continue;
        if (d.fields[f].area2 != nullptr && a == d.fields[f].area2) continue;
        s += std::string(d.name) + "." + d.fields[f].name + " by " + a + "\n";
        n++;
      }
    }
  }
  text_out(s, buf, size);
  return n;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(npuobj, hostos_npuobj_ctl_reset)
