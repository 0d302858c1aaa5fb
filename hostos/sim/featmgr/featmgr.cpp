// The feature manager stand-in: policy maps by name with their classes, attachments with a copy of their results,
// modify brackets; kept under the run directory after every change, so a restarted agent finds it. A change is
// appended to a journal (the small state whole, the one attachment it touched); the journal is folded into the
// snapshot once it outgrows it, so a change costs the same with ten attachments or ten thousand.
#include "hostos/sim/featmgr/featmgr_ctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir.h"

namespace {

// Holds policy maps, their attachments and the modify brackets in one state object that mirrors
// files under the run directory. An entry point locks mu, calls ensure_loaded, lets the control
// object inject a failure if the operation has one, changes the state and finally calls save. Save
// appends a checksummed journal record or folds everything into a new snapshot; loading decodes
// the snapshot and replays the newer records over it. The helpers take no lock themselves and rely
// on the caller holding mu.
struct cls {
  dpa_fm_match_data md;
  uint32_t walk;
};

// The handle is not stored here: it is the key in state::maps. The name is unique among the maps
// because a compile reuses the handle of an existing name.
struct pmap {
  std::string name;
  uint32_t dir = 0;
  uint32_t walk = 0;
  bool tc = false;
  bool drop = false;
  std::vector<cls> classes;
};

using attach_key = std::tuple<uint32_t, uint32_t, uint8_t, uint32_t, uint16_t, uint32_t, uint32_t>;

// The entries are a byte copy of the caller's results, so a later recompile of the map does not
// alter what was attached. in_modify records whether the map's bracket was open at the moment of
// the attach.
struct attachment {
  uint8_t max_hierarchy = 0;
  std::vector<uint8_t> entries;
  uint32_t policer_base = 0, stats_base = 0, misc = 0;
  std::string feature;
  bool in_modify = false;
};

// Everything in here is written to disk. A new field needs a place in both the encoder and the
// decoder, at the same position.
struct state {
  bool inited = false;
  uint32_t client = 0;
  std::string name;
  dpa_fm_init_params params{};
  std::vector<std::pair<uint32_t, dpa_fm_lookup_opts>> lookups;
  // Classes added by policy name that wait for the next compile of that name.
  std::map<std::string, std::vector<cls>> pending;
  std::map<uint16_t, pmap> maps;
  std::map<attach_key, attachment> attached;
  std::set<std::string> modifying;
  // Counts attaches and detaches made while the map's bracket was open.
  uint64_t modify_changes = 0;
};

// The fields beside st belong to the process: they are recomputed on load or, like lookup_calls
// and ctl, begin afresh with it.
struct featmgr {
  std::mutex mu;
  state st;
  bool loaded = false;
  std::string root;
  uint64_t gen = 0;                    // changes kept so far: the snapshot's, then one per journal record
  uint64_t snapshot_bytes = 0, journal_bytes = 0;
  // Holds no zero counts: a handle is present only while something is attached, and the delete
  // relies on that.
  std::map<uint16_t, uint32_t> refs;  // attachments per map handle
  uint64_t lookup_calls = 0;  // positions of this process's enable calls
  hostos::ctl::control ctl{HOSTOS_FEATMGR_OP_COUNT};
};

featmgr &F() {
  static auto *f = new featmgr();
  return *f;
}

// ---- Kept state ----

struct out {
  std::string b;
  // Writes the low n bytes of v, least significant first: u(0x0102, 2) appends 02 then 01.
  void u(uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<char>(v >> (8 * i)));
  }
  void raw(const void *p, size_t n) { b.append(static_cast<const char *>(p), n); }
  void str(const std::string &s) {
    u(s.size(), 4);
    b += s;
  }
};

struct in {
  const uint8_t *p;
  size_t n;
  // Stays false once a read has failed. Reads then return zeros or empty values, so a decoder can
  // run through a group of fields and check once at the end.
  bool ok = true;
  uint64_t u(int w) {
    if (n < static_cast<size_t>(w)) return ok = false, 0;
    uint64_t v = 0;
    for (int i = 0; i < w; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += w;
    n -= static_cast<size_t>(w);
    return v;
  }
  void raw(void *dst, size_t w) {
    if (n < w) {
      ok = false;
      return;
    }
    memcpy(dst, p, w);
    p += w;
    n -= w;
  }
  std::string str() {
    // The length is compared with what remains before anything is built, so a corrupt length
    // cannot cause a huge allocation.
    const uint64_t w = u(4);
    if (!ok || w > n) return ok = false, std::string();
    std::string s(reinterpret_cast<const char *>(p), w);
    p += w;
    n -= w;
    return s;
  }
  // A count of records at least `each` bytes long that can still be in the input.
  uint64_t count(size_t each) {
    // Divides rather than multiplies, so a huge count cannot overflow: with 100 bytes left and
    // records of at least 28, a count of 3 passes and 4 fails the input.
    const uint64_t c = u(4);
    if (c > n / each) ok = false;
    return ok ? c : 0;
  }
};

constexpr uint32_t kMagic = 0x32534d46;         // "FMS2": the snapshot
constexpr uint32_t kJournalMagic = 0x314a4d46;  // "FMJ1": one journal record
constexpr uint64_t kJournalFloor = 256 * 1024;  // a journal below this is never folded
constexpr const char *kJournalPath = FEATMGR_STATE_PATH ".log";

// Everything but the attachments.
void encode_small(out &o, const state &s) {
  o.u(s.inited, 1);
  o.u(s.client, 4);
  o.str(s.name);
  // Written as the struct's memory image, as are the lookup options and match data, so a change to
  // one of those layouts makes older files unreadable.
  o.raw(&s.params, sizeof s.params);
  o.u(s.lookups.size(), 4);
  for (const auto &[t, opts] : s.lookups) {
    o.u(t, 4);
    o.raw(&opts, sizeof opts);
  }
  // The count comes first and each class follows as its match data and 4 bytes of walk flags, the
  // record size decode_small uses to bound the count.
  auto classes = [&](const std::vector<cls> &v) {
    o.u(v.size(), 4);
    for (const cls &c : v) {
      o.raw(&c.md, sizeof c.md);
      o.u(c.walk, 4);
    }
  };
  o.u(s.pending.size(), 4);
  for (const auto &[name, v] : s.pending) {
    o.str(name);
    classes(v);
  }
  o.u(s.maps.size(), 4);
  for (const auto &[h, m] : s.maps) {
    o.u(h, 2);
    o.str(m.name);
    o.u(m.dir, 4);
    o.u(m.walk, 4);
    o.u(m.tc, 1);
    o.u(m.drop, 1);
    classes(m.classes);
  }
  o.u(s.modifying.size(), 4);
  for (const auto &n : s.modifying) o.str(n);
  o.u(s.modify_changes, 8);
}

void encode_key(out &o, const attach_key &k) {
  o.u(std::get<0>(k), 4);
  o.u(std::get<1>(k), 4);
  o.u(std::get<2>(k), 1);
  o.u(std::get<3>(k), 4);
  o.u(std::get<4>(k), 2);
  o.u(std::get<5>(k), 4);
  o.u(std::get<6>(k), 4);
}

void encode_attachment(out &o, const attachment &a) {
  o.u(a.max_hierarchy, 1);
  o.u(a.entries.size(), 4);
  o.raw(a.entries.data(), a.entries.size());
  o.u(a.policer_base, 4);
  o.u(a.stats_base, 4);
  o.u(a.misc, 4);
  o.str(a.feature);
  o.u(a.in_modify, 1);
}

std::string encode_snapshot(const state &s, uint64_t gen) {
  out o;
  o.u(kMagic, 4);
  o.u(gen, 8);
  encode_small(o, s);
  o.u(s.attached.size(), 4);
  for (const auto &[k, a] : s.attached) {
    encode_key(o, k);
    encode_attachment(o, a);
  }
  return o.b;
}

// Replaces the small state of s.
void decode_small(in &i, state &s) {
  state t;
  // The attachments are carried over because the small state does not contain them; without this
  // the final move would wipe them.
  t.attached = std::move(s.attached);
  t.inited = i.u(1);
  t.client = static_cast<uint32_t>(i.u(4));
  t.name = i.str();
  i.raw(&t.params, sizeof t.params);
  for (uint64_t n = i.count(28); n--;) {
    const uint32_t ty = static_cast<uint32_t>(i.u(4));
    dpa_fm_lookup_opts opts;
    i.raw(&opts, sizeof opts);
    t.lookups.emplace_back(ty, opts);
  }
  auto classes = [&](std::vector<cls> &v) {
    for (uint64_t n = i.count(sizeof(dpa_fm_match_data) + 4); n--;) {
      cls c;
      i.raw(&c.md, sizeof c.md);
      c.walk = static_cast<uint32_t>(i.u(4));
      v.push_back(c);
    }
  };
  // The minimum of 8 bytes is an empty name's length field plus an empty class list's count. The
  // name is read first, as the argument, and then its classes.
  for (uint64_t n = i.count(8); n-- && i.ok;) classes(t.pending[i.str()]);
  // The smallest map takes 2 bytes of handle, 4 of name length, 4 of direction, 4 of walk flags, 1
  // for each flag and 4 of class count, 20 in all.
  for (uint64_t n = i.count(20); n-- && i.ok;) {
    const uint16_t h = static_cast<uint16_t>(i.u(2));
    pmap &m = t.maps[h];
    m.name = i.str();
    m.dir = static_cast<uint32_t>(i.u(4));
    m.walk = static_cast<uint32_t>(i.u(4));
    m.tc = i.u(1);
    m.drop = i.u(1);
    classes(m.classes);
  }
  for (uint64_t n = i.count(4); n-- && i.ok;) t.modifying.insert(i.str());
  t.modify_changes = i.u(8);
  s = std::move(t);
}

attach_key decode_key(in &i) {
  attach_key k;
  std::get<0>(k) = static_cast<uint32_t>(i.u(4));
  std::get<1>(k) = static_cast<uint32_t>(i.u(4));
  std::get<2>(k) = static_cast<uint8_t>(i.u(1));
  std::get<3>(k) = static_cast<uint32_t>(i.u(4));
  std::get<4>(k) = static_cast<uint16_t>(i.u(2));
  std::get<5>(k) = static_cast<uint32_t>(i.u(4));
  std::get<6>(k) = static_cast<uint32_t>(i.u(4));
  return k;
}

void decode_attachment(in &i, attachment &a) {
  a.max_hierarchy = static_cast<uint8_t>(i.u(1));
  const uint64_t len = i.u(4);
  // Checked before the resize, so a damaged length fails the input instead of allocating that much
  // memory.
  if (!i.ok || len > i.n) {
    i.ok = false;
    return;
  }
  a.entries.resize(len);
  i.raw(a.entries.data(), len);
  a.policer_base = static_cast<uint32_t>(i.u(4));
  a.stats_base = static_cast<uint32_t>(i.u(4));
  a.misc = static_cast<uint32_t>(i.u(4));
  a.feature = i.str();
  a.in_modify = i.u(1);
}

bool decode_snapshot(const std::string &bytes, state &s, uint64_t *gen) {
  in i{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
  if (i.u(4) != kMagic) return false;
  *gen = i.u(8);
  decode_small(i, s);
  // A key takes 23 bytes and an attachment without entries or feature name 22, so the bound of 40
  // admits any count that was really written.
  for (uint64_t n = i.count(40); n-- && i.ok;) {
    const attach_key k = decode_key(i);
    decode_attachment(i, s.attached[k]);
  }
  // Leftover bytes are refused as well as missing ones. On false, s may be half filled and the
  // caller must discard it.
  return i.ok && i.n == 0;
}

// The 32-bit FNV-1a hash; the product is meant to wrap in uint32_t.
uint32_t checksum(const char *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < n; k++) h = (h ^ static_cast<uint8_t>(p[k])) * 16777619u;
  return h;
}

// A journal record: magic, generation, body length, body (the small state, then 0, or 1 and an attachment put, or
// 2 and a key erased), checksum of the body.
enum : uint8_t { kNoAttachment = 0, kAttachmentPut = 1, kAttachmentErase = 2 };
std::string journal_record(const state &s, uint64_t gen, const attach_key *changed) {
  out body;
  encode_small(body, s);
  // The kind of change is read off the state itself: a key still present was put, a missing one
  // was erased. The state must therefore be changed before the record is built.
  auto it = changed != nullptr ? s.attached.find(*changed) : s.attached.end();
  if (changed == nullptr) {
    body.u(kNoAttachment, 1);
  } else if (it == s.attached.end()) {
    body.u(kAttachmentErase, 1);
    encode_key(body, *changed);
  } else {
    body.u(kAttachmentPut, 1);
    encode_key(body, *changed);
    encode_attachment(body, it->second);
  }
  out o;
  o.u(kJournalMagic, 4);
  o.u(gen, 8);
  o.u(body.b.size(), 4);
  o.b += body.b;
  o.u(checksum(body.b.data(), body.b.size()), 4);
  return o.b;
}

// Applies the records newer than the snapshot's generation; the bytes of the whole records read. A torn or foreign
// record ends the journal there.
size_t replay(const std::string &bytes, state &s, uint64_t *gen) {
  size_t at = 0;
  // 16 bytes are the header: 4 of magic, 8 of generation and 4 of length. With a body of 100 the
  // record spans 120, including the 4 checksum bytes.
  while (bytes.size() - at >= 16) {
    in h{reinterpret_cast<const uint8_t *>(bytes.data() + at), 16};
    if (h.u(4) != kJournalMagic) break;
    const uint64_t g = h.u(8), len = h.u(4);
    // The body is measured first, so the second subtraction cannot go below zero.
    if (len > bytes.size() - at - 16 || bytes.size() - at - 16 - len < 4) break;
    const char *body = bytes.data() + at + 16;
    in c{reinterpret_cast<const uint8_t *>(body + len), 4};
    if (c.u(4) != checksum(body, len)) break;
    if (g > *gen) {
      // Read whole before anything is applied: the small state, then the attachment change.
      in i{reinterpret_cast<const uint8_t *>(body), len};
      state t;
      decode_small(i, t);
      const uint64_t kind = i.u(1);
      attach_key k{};
      attachment a;
      if (kind == kAttachmentPut || kind == kAttachmentErase) k = decode_key(i);
      if (kind == kAttachmentPut) decode_attachment(i, a);
      // Leaving here has touched only the temporaries, so s and *gen still describe the previous
      // record.
      if (!i.ok || i.n != 0 || kind > kAttachmentErase) break;
      // The record carries the small state whole but just one attachment change, so the existing
      // attachments move across before that change is applied.
      t.attached = std::move(s.attached);
      if (kind == kAttachmentErase) t.attached.erase(k);
      if (kind == kAttachmentPut) t.attached[k] = std::move(a);
      s = std::move(t);
      *gen = g;
    }
    at += 16 + len + 4;
  }
  return at;
}

// A file that cannot be opened reads as empty, which the loader treats as nothing kept.
std::string read_all(const char *platform_path) {
  std::string bytes;
  const int fd = hostos_open_file(platform_path, O_RDONLY);
  if (fd < 0) return bytes;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

bool write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the write before any byte has gone out; that is retried, and a short
    // write continues from where it stopped.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done == bytes.size();
}

// Rebuilds the counts from the attachments, as the files do not store them. Element 4 of the key
// is the map handle.
void count_refs() {
  featmgr &f = F();
  f.refs.clear();
  for (const auto &[k, a] : f.st.attached) f.refs[std::get<4>(k)]++;
}

void fold();

// Caller holds mu.
void ensure_loaded() {
  featmgr &f = F();
  const char *root = hostos_root();
  // Reloads when the run directory has moved since the last load, so state from one root never
  // leaks into another. Without a root the test cannot hold, and the files are read again on each
  // call.
  if (f.loaded && root && f.root == root) return;
  f.loaded = true;
  f.root = root ? root : "";
  f.st = state{};
  f.gen = 0;
  f.snapshot_bytes = f.journal_bytes = 0;
  const std::string snap = read_all(FEATMGR_STATE_PATH);
  state s;
  uint64_t gen = 0;
  if (!snap.empty() && decode_snapshot(snap, s, &gen)) {
    f.snapshot_bytes = snap.size();
  } else {
    if (!snap.empty()) fprintf(stderr, "featmgr: kept state unreadable, starting empty\n");
    // A failed decode may have filled part of s, so it is emptied again. With the generation back
    // at 0, the journal's intact records apply from the first one on.
    s = state{};
    gen = 0;
  }
  const std::string journal = read_all(kJournalPath);
  const size_t whole = replay(journal, s, &gen);
  f.st = std::move(s);
  f.gen = gen;
  f.journal_bytes = journal.size();
  count_refs();
  // A torn record at the end would hide every record appended after it: fold now.
  if (whole != journal.size()) fold();
}

// The whole state written beside the snapshot and renamed over it, then the journal dropped: a kill in between
// leaves a journal whose records the snapshot's generation already holds.
void fold() {
  featmgr &f = F();
  const std::string bytes = encode_snapshot(f.st, f.gen);
  char path[4096], tmp[4096], journal[4096];
  if (hostos_path_mkparents(FEATMGR_STATE_PATH, path, sizeof path) != 0 ||
      hostos_path(FEATMGR_STATE_PATH ".new", tmp, sizeof tmp) != 0 ||
      hostos_path(kJournalPath, journal, sizeof journal) != 0)
    return;
  // Clears away a temporary that an earlier, interrupted fold left behind.
  unlink(tmp);
  const int fd = hostos_open_file(FEATMGR_STATE_PATH ".new", O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  const bool whole = write_all(fd, bytes);
  close(fd);
  // Giving up before the rename leaves the old snapshot and its journal in place, still usable
  // together.
  if (!whole) return;
  if (rename(tmp, path) != 0) {
    fprintf(stderr, "featmgr: cannot keep state: %s\n", strerror(errno));
    return;
  }
  // Must follow the rename: dropped earlier, a kill in between would lose the changes that only
  // the journal held.
  unlink(journal);
  f.snapshot_bytes = bytes.size();
  f.journal_bytes = 0;
}

// One change kept: appended to the journal (with the attachment it touched, if any), or the journal folded into
// the snapshot once it has outgrown it. A kill leaves the state before the change or after it.
void save(const attach_key *changed = nullptr) {
  featmgr &f = F();
  // Raised before anything is written, so the record is newer than what is on disk: after a
  // snapshot at 7 the next record is 8, and replay applies it.
  ++f.gen;
  // The limit grows with the snapshot: at 1 MiB of snapshot the journal must pass 1 MiB before it
  // is folded, while a small one waits for 256 KiB. The fold already contains the present change,
  // so no record is written for it.
  if (f.journal_bytes > std::max(kJournalFloor, f.snapshot_bytes)) {
    fold();
    return;
  }
  char path[4096];
  if (hostos_path_mkparents(kJournalPath, path, sizeof path) != 0) return;
  const std::string rec = journal_record(f.st, f.gen, changed);
  const int fd = hostos_open_file(kJournalPath, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  if (write_all(fd, rec)) f.journal_bytes += rec.size();
  close(fd);
}

// Accepts 1 to 63 characters. At most 64 bytes are read, so a 64-byte field without a terminator
// is refused rather than overrun.
bool name_ok(const char *name) { return name && name[0] && strnlen(name, 64) < 64; }

// The pointer refers into the state, so use it only under the lock and not after the map is erased
// or the state reloaded.
pmap *map_of(uint16_t handle) {
  auto it = F().st.maps.find(handle);
  return it == F().st.maps.end() ? nullptr : &it->second;
}

// Searches by name through all maps. 0 can mean "none" because compile hands out handles from 1
// upward.
uint16_t handle_of(const std::string &name) {
  for (const auto &[h, m] : F().st.maps)
    if (m.name == name) return h;
  return 0;
}

// The member pointer picks which flag to set. Setting it twice succeeds both times, and nothing
// here clears it.
int set_flag(int op, uint16_t handle, bool pmap::*flag) {
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  ensure_loaded();
  if (auto err = f.ctl.enter(op, handle)) return *err;
  pmap *m = map_of(handle);
  if (!m) return DPA_FM_RC_UNKNOWN_MAP;
  m->*flag = true;
  save();
  return 0;
}

int bracket(int op, const char *name, bool start) {
  if (!name_ok(name)) return EINVAL;
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  ensure_loaded();
  if (auto err = f.ctl.enter(op, hostos_ctl_key_name(name))) return *err;
  const bool inside = f.st.modifying.count(name) != 0;
  // Refuses both a start inside an open bracket and a done without one. Brackets are kept by name,
  // so the map need not exist yet.
  if (inside == start) return DPA_FM_RC_BRACKET;
  if (start) {
    f.st.modifying.insert(name);
  } else {
    f.st.modifying.erase(name);
  }
  save();
  return 0;
}

bool in_bracket(uint16_t handle) {
  const pmap *m = map_of(handle);
  return m && F().st.modifying.count(m->name);
}

const attachment *find_attachment(const attach_key &k) {
  auto it = F().st.attached.find(k);
  return it == F().st.attached.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

int dpa_fm_init(uint32_t client, const char *name, void *evm, const dpa_fm_init_params *params) {
  return hostos::c_entry([&]() -> int {
    (void)evm;  // nothing is delivered asynchronously
    if (!name || !params) return EINVAL;
    featmgr &f = F();
    std::lock_guard lock(f.mu);
    ensure_loaded();
    if (auto err = f.ctl.enter(HOSTOS_FEATMGR_INIT)) return *err;
    f.st.inited = true;
    f.st.client = client;
    f.st.name = name;
    f.st.params = *params;
    save();
    return 0;
  });
}

int dpa_fm_enable_lookup_type(uint32_t type, const dpa_fm_lookup_opts *opts) {
  return hostos::c_entry([&]() -> int {
    if (!opts) return EINVAL;
    featmgr &f = F();
    std::lock_guard lock(f.mu);
    ensure_loaded();
    // The failure key is the position of the call, 0 for the first. The counter also advances when
    // the call is made to fail.
    if (auto err = f.ctl.enter(HOSTOS_FEATMGR_ENABLE_LOOKUP, f.lookup_calls++)) return *err;
    f.st.lookups.emplace_back(type, *opts);
    save();
    return 0;
  });
}

int dpa_fm_add_class(const dpa_fm_match_data *md, uint32_t walk_flags) {
  return hostos::c_entry([&]() -> int {
    if (!md || !name_ok(md->policy_name)) return EINVAL;
    featmgr &f = F();
    std::lock_guard lock(f.mu);
    ensure_loaded();
    if (auto err = f.ctl.enter(HOSTOS_FEATMGR_ADD_CLASS, hostos_ctl_key_name(md->policy_name))) return *err;
    auto &v = f.st.pending[md->policy_name];
    // The limit applies only after an init that gave a non-zero maximum. With a maximum of 8, the
    // eighth class still enters at size 7 and the ninth is refused.
    if (f.st.inited && f.st.params.max_classes_per_policy && v.size() >= f.st.params.max_classes_per_policy)
      return DPA_FM_RC_FULL;
    v.push_back(cls{*md, walk_flags});
    save();
    return 0;
  });
}

int dpa_fm_compile_policymap(const char *name, uint32_t dir, uint32_t walk_flags, uint16_t *handle) {
  return hostos::c_entry([&]() -> int {
    if (!name_ok(name) || !handle || dir > 2) return EINVAL;
    featmgr &f = F();
    std::lock_guard lock(f.mu);
    ensure_loaded();
    if (auto err = f.ctl.enter(HOSTOS_FEATMGR_COMPILE, hostos_ctl_key_name(name))) return *err;
    uint16_t h = handle_of(name);
    if (h == 0) {
      // Takes the lowest free handle: with 1 and 3 in use the new map gets 2. The counter is 32
      // bits wide because a 16-bit one would wrap and never pass UINT16_MAX.
      for (uint32_t c = 1; c <= UINT16_MAX && h == 0; c++)
        if (!f.st.maps.count(static_cast<uint16_t>(c))) h = static_cast<uint16_t>(c);
      if (h == 0) return DPA_FM_RC_FULL;
    }
    // A recompile lands on the existing entry, so its handle, attachments and both flags survive.
    pmap &m = f.st.maps[h];
    m.name = name;
    m.dir = dir;
    m.walk = walk_flags;
    // With nothing pending, the classes of the previous compile stay. Otherwise the pending list
    // replaces them and is removed, so later additions begin a new list.
    auto p = f.st.pending.find(name);
    if (p != f.st.pending.end()) {
      m.classes = std::move(p->second);
      f.st.pending.erase(p);
    }
    *handle = h;
    save();
    return 0;
  });
}

uint16_t dpa_fm_get_policymap_handle(const char *name, uint32_t flags) {
  return hostos::c_entry([&]() -> uint16_t {
    (void)flags;
    if (!name) return 0;
    std::lock_guard lock(F().mu);
    ensure_loaded();
    return handle_of(name);
  });
}

int dpa_fm_is_policymap_attached(uint32_t intf, uint8_t npu, uint32_t dir, uint16_t handle, uint32_t etm) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard lock(F().mu);
    ensure_loaded();
    const auto &all = F().st.attached;
    // Keys sort by intf first, so its attachments form one run that starts at the all-zero
    // remainder. The second interface and ple are not compared, so any value of them matches.
    for (auto it = all.lower_bound(attach_key{intf, 0, 0, 0, 0, 0, 0}); it != all.end() && std::get<0>(it->first) == intf;
         ++it) {
      const attach_key &k = it->first;
      if (std::get<2>(k) == npu && std::get<3>(k) == dir && std::get<4>(k) == handle && std::get<5>(k) == etm)
        return 1;
    }
    return 0;
  });
}

int dpa_fm_attach_policymap(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle, uint32_t misc,
                            const dpa_fm_results *results, uint32_t policer_base, uint32_t stats_base,
                            const char *feature_name, uint32_t etm, uint32_t ple) {
  if (!results || results->entry_size != DPA_FM_RESULT_ENTRY_SIZE || dir > 2) return EINVAL;
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  ensure_loaded();
  if (auto err = f.ctl.enter(HOSTOS_FEATMGR_ATTACH, handle)) return *err;
  const pmap *m = map_of(handle);
  if (!m) return DPA_FM_RC_UNKNOWN_MAP;
  // A map without classes may be attached with null entries; the copy below then takes zero bytes.
  if (!m->classes.empty() && !results->entries) return EINVAL;
  // The caller's buffer holds count entries: an attach never reads past it. A map compiled without classes takes no
  // entries whatever the caller holds.
  if (!m->classes.empty() && results->count != m->classes.size()) return static_cast<int>(DPA_FM_RC_COUNT);
  // All seven fields make up the identity, so the same map can be attached again if just one of
  // them, such as ple, differs.
  const attach_key k{intf, intf2, npu, dir, handle, etm, ple};
  if (f.st.attached.count(k)) return DPA_FM_RC_ATTACHED;
  attachment a;
  a.max_hierarchy = results->max_hierarchy;
  const auto *e = static_cast<const uint8_t *>(results->entries);
  a.entries.assign(e, e + m->classes.size() * DPA_FM_RESULT_ENTRY_SIZE);
  a.policer_base = policer_base;
  a.stats_base = stats_base;
  a.misc = misc;
  a.feature = feature_name ? feature_name : "";
  a.in_modify = in_bracket(handle);
  f.st.modify_changes += a.in_modify;
  f.st.attached[k] = std::move(a);
  f.refs[handle]++;
  save(&k);
  return 0;
}

int dpa_fm_detach_policymap(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                            const char *feature_name, uint32_t etm, uint32_t ple) {
  (void)feature_name;
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  ensure_loaded();
  if (auto err = f.ctl.enter(HOSTOS_FEATMGR_DETACH, handle)) return *err;
  const attach_key k{intf, intf2, npu, dir, handle, etm, ple};
  if (!f.st.attached.erase(k)) return DPA_FM_RC_NOT_ATTACHED;
  // The entry is removed at zero, because the delete asks whether it exists and not what it holds.
  if (--f.refs[handle] == 0) f.refs.erase(handle);
  f.st.modify_changes += in_bracket(handle);
  save(&k);
  return 0;
}

int dpa_fm_set_policymap_tc_flag(uint16_t handle) {
  return hostos::c_entry([&] { return set_flag(HOSTOS_FEATMGR_SET_TC, handle, &pmap::tc); });
}
int dpa_fm_set_policymap_drop_flag(uint16_t handle) {
  return hostos::c_entry([&] { return set_flag(HOSTOS_FEATMGR_SET_DROP, handle, &pmap::drop); });
}

uint32_t dpa_fm_get_policymap_ref_count(uint16_t handle) {
  return hostos::c_entry([&]() -> uint32_t {
    std::lock_guard lock(F().mu);
    ensure_loaded();
    const auto it = F().refs.find(handle);
    return it == F().refs.end() ? 0u : it->second;
  });
}

int dpa_fm_delete_policymap(const char *name, uint16_t handle) {
  return hostos::c_entry([&]() -> int {
    if (!name) return EINVAL;
    featmgr &f = F();
    std::lock_guard lock(f.mu);
    ensure_loaded();
    if (auto err = f.ctl.enter(HOSTOS_FEATMGR_DELETE, hostos_ctl_key_name(name))) return *err;
    const pmap *m = map_of(handle);
    // Name and handle must agree, so a stale handle since given to another map cannot delete that
    // one.
    if (!m || m->name != name) return DPA_FM_RC_UNKNOWN_MAP;
    if (f.refs.count(handle) != 0) return DPA_FM_RC_IN_USE;
    // Frees the handle for a later compile. Pending classes and an open bracket are kept by name
    // and remain.
    f.st.maps.erase(handle);
    save();
    return 0;
  });
}

int dpa_fm_policymap_modify_start(const char *name) {
  return hostos::c_entry([&] { return bracket(HOSTOS_FEATMGR_MODIFY_START, name, true); });
}
int dpa_fm_policymap_modify_done(const char *name) {
  return hostos::c_entry([&] { return bracket(HOSTOS_FEATMGR_MODIFY_DONE, name, false); });
}

// ---- Test control ----

int hostos_featmgr_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return F().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_featmgr_ctl_calls(int op) { return F().ctl.calls.calls(op); }

// Drops the memory but not the files, so the next call loads them again as a restarted process
// would. Armed failures and call counts go too.
void hostos_featmgr_ctl_restart(void) {
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  f.loaded = false;
  f.st = state{};
  f.refs.clear();
  f.lookup_calls = 0;
  f.ctl.reset();
}

void hostos_featmgr_ctl_reset(void) {
  hostos_featmgr_ctl_restart();
  char path[4096];
  // Both files have to go: a journal left alone would be replayed onto an empty state.
  if (hostos_path(FEATMGR_STATE_PATH, path, sizeof path) == 0) unlink(path);
  if (hostos_path(kJournalPath, path, sizeof path) == 0) unlink(path);
}

// Returns 1 when an init is kept and 0 when not, rather than an error number; on 0 the outputs are
// left untouched.
int hostos_featmgr_ctl_init(uint32_t *client, char *name, size_t size, dpa_fm_init_params *params) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const state &s = F().st;
  if (!s.inited) return 0;
  if (client) *client = s.client;
  if (name && size) snprintf(name, size, "%s", s.name.c_str());
  if (params) *params = s.params;
  return 1;
}

size_t hostos_featmgr_ctl_lookups(void) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  return F().st.lookups.size();
}

int hostos_featmgr_ctl_lookup(size_t i, uint32_t *type, dpa_fm_lookup_opts *opts) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  if (i >= F().st.lookups.size()) return ENOENT;
  if (type) *type = F().st.lookups[i].first;
  if (opts) *opts = F().st.lookups[i].second;
  return 0;
}

int hostos_featmgr_ctl_map(uint16_t handle, char *name, size_t size, uint32_t *dir, uint32_t *walk_flags, int *tc_flag,
                           int *drop_flag) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const pmap *m = map_of(handle);
  if (!m) return ENOENT;
  if (name && size) snprintf(name, size, "%s", m->name.c_str());
  if (dir) *dir = m->dir;
  if (walk_flags) *walk_flags = m->walk;
  if (tc_flag) *tc_flag = m->tc;
  if (drop_flag) *drop_flag = m->drop;
  return 0;
}

size_t hostos_featmgr_ctl_classes(uint16_t handle) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const pmap *m = map_of(handle);
  return m ? m->classes.size() : 0;
}

int hostos_featmgr_ctl_class(uint16_t handle, size_t i, dpa_fm_match_data *md, uint32_t *walk_flags) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const pmap *m = map_of(handle);
  if (!m || i >= m->classes.size()) return ENOENT;
  if (md) *md = m->classes[i].md;
  if (walk_flags) *walk_flags = m->classes[i].walk;
  return 0;
}

// Falls back to 0 once a compile has taken the classes over.
size_t hostos_featmgr_ctl_pending(const char *name) {
  if (!name) return 0;
  std::lock_guard lock(F().mu);
  ensure_loaded();
  auto it = F().st.pending.find(name);
  return it == F().st.pending.end() ? 0 : it->second.size();
}

int hostos_featmgr_ctl_attachment(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                                  uint32_t etm, uint32_t ple, hostos_featmgr_attachment *out) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const attachment *a = find_attachment(attach_key{intf, intf2, npu, dir, handle, etm, ple});
  if (!a) return ENOENT;
  if (out) {
    *out = hostos_featmgr_attachment{};
    out->max_hierarchy = a->max_hierarchy;
    // Converts bytes back to a number of entries; attach stores whole entries, so the division
    // leaves no remainder.
    out->entries = static_cast<uint32_t>(a->entries.size() / DPA_FM_RESULT_ENTRY_SIZE);
    out->policer_base = a->policer_base;
    out->stats_base = a->stats_base;
    out->misc = a->misc;
    snprintf(out->feature_name, sizeof out->feature_name, "%s", a->feature.c_str());
    out->in_modify = a->in_modify;
  }
  return 0;
}

int hostos_featmgr_ctl_result(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle, uint32_t etm,
                              uint32_t ple, size_t i, uint8_t entry[DPA_FM_RESULT_ENTRY_SIZE]) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  const attachment *a = find_attachment(attach_key{intf, intf2, npu, dir, handle, etm, ple});
  // The end of the wanted entry must lie within the copy: with two entries stored, i = 1 passes
  // and i = 2 gives ENOENT.
  if (!a || !entry || (i + 1) * DPA_FM_RESULT_ENTRY_SIZE > a->entries.size()) return ENOENT;
  memcpy(entry, &a->entries[i * DPA_FM_RESULT_ENTRY_SIZE], DPA_FM_RESULT_ENTRY_SIZE);
  return 0;
}

int hostos_featmgr_ctl_in_modify(const char *name) {
  if (!name) return 0;
  std::lock_guard lock(F().mu);
  ensure_loaded();
  return F().st.modifying.count(name) ? 1 : 0;
}

uint64_t hostos_featmgr_ctl_modify_changes(void) {
  std::lock_guard lock(F().mu);
  ensure_loaded();
  return F().st.modify_changes;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(featmgr, hostos_featmgr_ctl_reset)
