// Checkpoint tables: two instances of one application in this process (active and standby), each table a map
// object id -> (key, bytes), every table also kept as a log mapped from the run directory so that a restarted
// process finds its records. Callbacks to the standby are queued and run outside the lock.
#include "hostos/chkpt/chkpt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"

namespace {

constexpr uint32_t kErrPerm = 1;
constexpr uint32_t kErrExists = 17;
constexpr uint32_t kErrInval = CERR_POSIX_EINVAL;
constexpr uint32_t kErrNotInit = CERR_POSIX_EAGAIN;
constexpr uint32_t kAllOnes = 0xffffffffu;

struct Rec {
  uint32_t key = 0;
  std::vector<uint8_t> data;
};

using Recs = std::map<uint64_t, Rec>;
using ByKey = std::map<uint32_t, uint64_t>;

struct Table {
  chkpt_tbldesc_t desc{};
  uint32_t size_value = 0;
  bool described = false;   // registered by this instance (not only handed over)
  chkpt_handle_t handle = 0;  // 0: not registered
  bool loaded = false;        // the run directory was read
  Recs recs;
  ByKey bykey;
};
using Tables = std::map<uint32_t, Table>;

struct Handlers {
  chkpt_idt_cb_t idt = nullptr;
  chkpt_ndt_cb_t ndt = nullptr;
  bool idt_queued = false;
};

struct Instance {
  chkpt_ctl_role role = CHKPT_CTL_ROLE_NONE;
  chkpt_appdesc_t app{};
  Tables tables;
  std::map<uint32_t, Handlers> handlers;
  uint64_t next_objid = 1;
  bool complete_queued = false;
};

struct Iter {
  chkpt_handle_t handle = 0;
  std::vector<uint64_t> ids;
  size_t pos = 0;
};

struct Delivery {
  bool idt = false;
  int inst = 0;
  uint32_t table = 0;
  uint32_t value = 0;
  chkpt_handle_t handle = 0;
  chkpt_idt_cb_t idt_cb = nullptr;
  chkpt_ndt_cb_t ndt_cb = nullptr;
  uint32_t op = 0;
  uint64_t objid = 0;
  uint32_t key = 0;
  bool has_data = false;
  std::vector<uint8_t> data;
};

// A file of the run directory mapped shared; `end`: how much of it is used.
struct Mapping {
  int fd = -1;
  uint8_t *p = nullptr;
  size_t cap = 0;
  size_t end = 0;
  Mapping() = default;
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  ~Mapping() { drop(); }
  void drop() noexcept {
    if (p) munmap(p, cap);
    if (fd >= 0) close(fd);
    fd = -1;
    p = nullptr;
    cap = end = 0;
  }
};

// A list, so that deliveries are made before anything changes and then spliced in without allocating.
using Deliveries = std::list<Delivery>;
using Handles = std::map<chkpt_handle_t, std::pair<int, uint32_t>>;

struct State {
  std::mutex mu;
  Instance inst[CHKPT_CTL_INSTANCES];
  int selected = 0;
  Handles handles;
  uint64_t next_handle = 1;
  std::map<chkpt_iter_t, Iter> iters;
  uint64_t next_iter = 1;
  Deliveries queue;
  Deliveries held[CHKPT_CTL_INSTANCES];
  hostos::ctl::fault_plan faults{CHKPT_CTL_OP_COUNT};
  hostos::ctl::call_log<> calls{CHKPT_CTL_OP_COUNT};
  void *evm = nullptr;
  bool ndt_first = false;
  size_t idt_count = 0, ndt_count = 0, load_rejects = 0;
  std::map<std::string, Mapping> maps;  // by platform path: the tables' logs and the instances' next ids
};

State &st() {
  static State s;
  return s;
}

// The instance a callback is delivered to, while it runs on this thread.
thread_local int tl_instance = -1;

using Lock = std::lock_guard<std::mutex>;

int current(State &s) { return tl_instance >= 0 ? tl_instance : s.selected; }

// Counts the call and applies an injected failure (0: go on).
uint32_t enter(State &s, chkpt_ctl_op op) {
  s.calls.note(op);
  return static_cast<uint32_t>(s.faults.take(op).value_or(0));
}

// ---- persistence ----
// The service keeps its tables in memory that outlives the process. Here each table of an instance is one log
// under the run directory, "<table dir>/log", mapped shared, so that a record reaches the file with a copy into
// the mapping and no call to the system, and survives the process however it ends. An entry is
// "<magic><op><key><len><objid><bytes>", 8-byte aligned; its magic is stored last, so an entry a crash cut short
// reads as the log's end and never as half a record. The log is written whole (side name, rename) when it is
// first opened, when it is full of replaced records (live records only, so it never grows without bound) and on
// a hand-over; full of live ones, it grows where it is.

constexpr uint32_t kEntryMagic = 0x43484b50u;  // "CHKP"
constexpr uint32_t kOpPut = 1, kOpDelete = 2;
constexpr size_t kLogMin = 64 * 1024;

struct EntryHead {
  uint32_t magic;
  uint32_t op;
  uint32_t key;
  uint32_t len;
  uint64_t objid;
};
static_assert(sizeof(EntryHead) == 24, "log entry head");

size_t entry_size(size_t len) { return (sizeof(EntryHead) + len + 7) & ~size_t{7}; }

// Everything but the magic; put_magic makes the entry part of the log.
void put_entry(uint8_t *at, uint32_t op, uint32_t key, uint64_t objid, const std::vector<uint8_t> &data) {
  const EntryHead h{0, op, key, (uint32_t)data.size(), objid};
  memcpy(at, &h, sizeof h);
  if (!data.empty()) memcpy(at + sizeof h, data.data(), data.size());
}

void put_magic(uint8_t *at) {
  __atomic_store_n(reinterpret_cast<uint32_t *>(at), kEntryMagic, __ATOMIC_RELEASE);
}

std::string table_dir(const Instance &in, int idx, uint32_t table) {
  char buf[128];
  snprintf(buf, sizeof buf, "/var/chkpt/%s/%d/%u", in.app.app_name, idx, table);
  return buf;
}

std::string log_name(const Instance &in, int idx, uint32_t table) { return table_dir(in, idx, table) + "/log"; }

// The run directory's calls report out of memory as ENOMEM; here it unwinds like any other, before the file is
// put in place, so that the entry point fails whole.
void throw_if_no_memory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

// A file written under a side name and put in place by commit(), which allocates nothing: a call stages every
// file it changes first, then changes its tables and commits them, so that a crash never leaves half a file
// under its name and out of memory leaves the files as they were. A staged file not committed is removed.
// A write that fails (not for memory) stages nothing and is skipped, as the service always did.
class StagedFile {
 public:
  StagedFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string side = name + ".new";
    char from[4096], to[4096];
    if (hostos_path(side.c_str(), from, sizeof from) != 0 || hostos_path(name.c_str(), to, sizeof to) != 0) {
      throw_if_no_memory();
      return;
    }
    std::string from_path = from, to_path = to;
    int fd = hostos_open_file(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
      throw_if_no_memory();
      return;
    }
    const bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    close(fd);
    from_ = std::move(from_path);
    to_ = std::move(to_path);
    staged_ = true;
    if (!ok) discard();
  }
  StagedFile(StagedFile &&o) noexcept : from_(std::move(o.from_)), to_(std::move(o.to_)), staged_(o.staged_) {
    o.staged_ = false;
  }
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;
  StagedFile &operator=(StagedFile &&) = delete;
  ~StagedFile() { discard(); }
  bool staged() const { return staged_; }
  const std::string &path() const { return to_; }
  // false: the file is not in place.
  bool commit() {
    bool ok = staged_ && rename(from_.c_str(), to_.c_str()) == 0;
    if (staged_ && !ok) unlink(from_.c_str());
    staged_ = false;
    return ok;
  }

 private:
  void discard() {
    if (staged_) unlink(from_.c_str());
    staged_ = false;
  }
  std::string from_, to_;
  bool staged_ = false;
};

// A file to remove, its path resolved ahead; commit() allocates nothing.
class StagedRemoval {
 public:
  explicit StagedRemoval(const std::string &name) {
    char path[4096];
    if (hostos_path(name.c_str(), path, sizeof path) != 0) {
      throw_if_no_memory();
      return;
    }
    path_ = path;
  }
  void commit() const {
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  std::string path_;
};

// A whole log of records, its room rounded up to pages with room for `extra` more bytes; *used: the entries.
std::vector<uint8_t> log_image(const Recs &recs, size_t extra, size_t *used) {
  size_t need = extra;
  for (auto &r : recs) need += entry_size(r.second.data.size());
  size_t cap = need * 2 < kLogMin ? kLogMin : need * 2;
  cap = (cap + 4095) & ~size_t{4095};
  std::vector<uint8_t> out(cap);
  size_t off = 0;
  for (auto &r : recs) {
    put_entry(&out[off], kOpPut, r.second.key, r.first, r.second.data);
    put_magic(&out[off]);
    off += entry_size(r.second.data.size());
  }
  *used = off;
  return out;
}

// Maps the first `size` bytes of a file put in place by a commit (its real path); allocates nothing. A file that
// cannot be mapped leaves m closed: the next change writes it afresh.
void map_path(const std::string &path, size_t size, Mapping &m) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return;
  }
  m.fd = fd;
  m.p = static_cast<uint8_t *>(p);
  m.cap = size;
}

// One entry of a log, made part of it by commit(), which allocates nothing. In an open log with room it is
// staged at the end without its magic (so not yet part of it); otherwise the log is staged whole, the table as
// it stood and the entry after it, and commit puts it in place and maps it. Not committed, nothing changes.
class StagedEntry {
 public:
  StagedEntry() = default;
  StagedEntry(Mapping &m, uint32_t op, uint32_t key, uint64_t objid, const std::vector<uint8_t> &data)
      : m_(&m), p_(m.p), at_(m.end), size_(entry_size(data.size())) {
    put_entry(p_ + at_, op, key, objid, data);
  }
  StagedEntry(Mapping &m, StagedFile &&file, size_t cap, size_t used)
      : m_(&m), at_(used), size_(cap), file_(std::move(file)) {}
  StagedEntry(StagedEntry &&o) noexcept
      : m_(o.m_), p_(o.p_), at_(o.at_), size_(o.size_), file_(std::move(o.file_)) {
    o.m_ = nullptr;
  }
  StagedEntry(const StagedEntry &) = delete;
  StagedEntry &operator=(const StagedEntry &) = delete;
  StagedEntry &operator=(StagedEntry &&) = delete;
  ~StagedEntry() {
    if (m_ && !file_ && m_->p == p_) memset(p_ + at_, 0, size_);
  }
  void commit() {
    if (!m_) return;
    if (file_) {
      m_->drop();
      if (file_->commit()) map_path(file_->path(), size_, *m_);
      if (m_->p) m_->end = at_;
    } else if (m_->p == p_) {
      put_magic(p_ + at_);
      m_->end = at_ + size_;
    }
    m_ = nullptr;
  }

 private:
  Mapping *m_ = nullptr;
  uint8_t *p_ = nullptr;
  size_t at_ = 0, size_ = 0;
  std::optional<StagedFile> file_;
};

// A full log that holds mostly live records grows where it is (its entries stay valid, the new room reads as
// its end) rather than being written again; one that holds mostly replaced ones is written afresh. false: not
// grown. The file and its mapping only get longer, so a call that fails after this changed nothing it shows.
bool grow_in_place(Mapping &m, const Recs &recs, size_t extra) {
  size_t live = 0;
  for (auto &r : recs) live += entry_size(r.second.data.size());
  if (live * 2 < m.end) return false;
  const size_t cap = ((m.end + extra) * 2 + 4095) & ~size_t{4095};
  if (ftruncate(m.fd, (off_t)cap) != 0) return false;
  void *p = mremap(m.p, m.cap, cap, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  m.p = static_cast<uint8_t *>(p);
  m.cap = cap;
  return true;
}

// A change to one record of a table, for its log; `recs` is the table before the change.
StagedEntry log_entry(State &s, const Instance &in, int idx, uint32_t table, const Recs &recs, uint32_t op,
                      uint64_t objid, const Rec &r) {
  const std::vector<uint8_t> none;
  const std::vector<uint8_t> &data = op == kOpPut ? r.data : none;
  const size_t size = entry_size(data.size());
  const std::string name = log_name(in, idx, table);
  Mapping &m = s.maps[name];
  if (m.p && m.end + size > m.cap && grow_in_place(m, recs, size) && m.end + size <= m.cap)
    return StagedEntry(m, op, r.key, objid, data);
  if (m.p && m.end + size <= m.cap) return StagedEntry(m, op, r.key, objid, data);
  size_t used = 0;
  std::vector<uint8_t> image = log_image(recs, size, &used);
  put_entry(&image[used], op, r.key, objid, data);
  put_magic(&image[used]);
  StagedFile file(name, image);
  if (!file.staged()) return StagedEntry();  // not written: skipped
  return StagedEntry(m, std::move(file), image.size(), used + size);
}

std::string next_objid_name(const Instance &in, int idx) {
  char name[128];
  snprintf(name, sizeof name, "/var/chkpt/%s/%d/next_objid", in.app.app_name, idx);
  return name;
}

// The next object id survives a restart too, so ids of deleted records are not handed out again. Kept mapped
// once written: commit() is one store.
class StagedCounter {
 public:
  StagedCounter(State &s, const Instance &in, int idx, uint64_t value) : value_(value) {
    const std::string name = next_objid_name(in, idx);
    m_ = &s.maps[name];
    p_ = m_->p;
    if (p_) return;
    std::vector<uint8_t> bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    file_.emplace(name, bytes);
  }
  void commit() {
    if (file_) {
      m_->drop();
      if (file_->commit()) map_path(file_->path(), sizeof value_, *m_);
    } else if (m_->p == p_) {
      __atomic_store_n(reinterpret_cast<uint64_t *>(p_), value_, __ATOMIC_RELEASE);
    }
  }

 private:
  Mapping *m_ = nullptr;
  uint8_t *p_ = nullptr;
  uint64_t value_;
  std::optional<StagedFile> file_;
};

void load_next_objid(Instance &in, int idx) {
  int fd = hostos_open_file(next_objid_name(in, idx).c_str(), O_RDONLY);
  if (fd < 0) return throw_if_no_memory();
  uint64_t v = 0;
  if (read(fd, &v, sizeof v) == (ssize_t)sizeof v && v > in.next_objid && v < (1ull << 62)) in.next_objid = v;
  close(fd);
}

std::vector<std::string> dir_files(const Instance &in, int idx, uint32_t table) {
  std::vector<std::string> names;
  char path[4096];
  if (hostos_path(table_dir(in, idx, table).c_str(), path, sizeof path) != 0) {
    throw_if_no_memory();
    return names;
  }
  DIR *d = opendir(path);
  if (!d) return names;
  hostos::c_entry_undo close_dir([d] { closedir(d); });  // never done: closes however the listing ends
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  return names;
}

// Every file of a table but its log, to remove.
std::vector<StagedRemoval> stray_files(const Instance &in, int idx, uint32_t table) {
  std::vector<StagedRemoval> out;
  for (const std::string &n : dir_files(in, idx, table))
    if (n != "log") out.emplace_back(table_dir(in, idx, table) + "/" + n);
  return out;
}

// Replays a log into the table. An entry that is not whole or not sound ends the replay (what follows it cannot
// be trusted) and counts as one reject; a record whose key another record holds is left out and counted.
void replay(State &s, Instance &in, Table &t, const std::vector<uint8_t> &log) {
  size_t off = 0;
  while (off + sizeof(EntryHead) <= log.size()) {
    EntryHead h;
    memcpy(&h, &log[off], sizeof h);
    if (h.magic == 0) return;  // the end of the log
    if (h.magic != kEntryMagic || (h.op != kOpPut && h.op != kOpDelete) || h.objid == 0 || h.objid >= (1ull << 62) ||
        h.len > CHKPT_MAX_RECORD || off + entry_size(h.len) > log.size()) {
      s.load_rejects++;
      return;
    }
    const uint8_t *data = &log[off + sizeof h];
    off += entry_size(h.len);
    if (h.objid >= in.next_objid) in.next_objid = h.objid + 1;
    auto old = t.recs.find(h.objid);
    if (old != t.recs.end()) {
      t.bykey.erase(old->second.key);
      t.recs.erase(old);
    }
    if (h.op == kOpDelete) continue;
    if (t.bykey.count(h.key)) {
      s.load_rejects++;
      continue;
    }
    Rec &r = t.recs[h.objid];
    r.key = h.key;
    r.data.assign(data, data + h.len);
    t.bykey[h.key] = h.objid;
  }
  for (; off < log.size(); off++)
    if (log[off] != 0) {
      s.load_rejects++;  // a cut entry
      return;
    }
}

// Reads back what an earlier process left; any other file than the log is left out and counted.
void persist_load(State &s, Instance &in, int idx, uint32_t table, Table &t) {
  for (const std::string &n : dir_files(in, idx, table)) {
    if (n != "log") {
      s.load_rejects++;
      continue;
    }
    int fd = hostos_open_file(log_name(in, idx, table).c_str(), O_RDONLY);
    if (fd < 0) {
      throw_if_no_memory();
      s.load_rejects++;
      continue;
    }
    struct stat sb;
    std::vector<uint8_t> log;
    if (fstat(fd, &sb) == 0) log.resize((size_t)sb.st_size);
    size_t got = 0;
    while (got < log.size()) {
      ssize_t r = read(fd, log.data() + got, log.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += (size_t)r;
    }
    close(fd);
    log.resize(got);
    replay(s, in, t, log);
  }
}

// ---- handles ----

// A handle's entry, made apart; take_handle lists it.
Handles::node_type handle_entry(State &s, int idx, uint32_t table) {
  const chkpt_handle_t h = ((uint64_t)(idx + 1) << 48) | (s.next_handle << 8);
  return hostos::c_entry_node<Handles>(h, std::pair<int, uint32_t>{idx, table});
}

chkpt_handle_t take_handle(State &s, Handles::node_type &&entry) {
  const chkpt_handle_t h = entry.key();
  s.handles.insert(std::move(entry));
  s.next_handle++;
  return h;
}

// The table behind a handle, or null.
Table *lookup(State &s, chkpt_handle_t h, int *idx = nullptr, uint32_t *table = nullptr) {
  auto it = s.handles.find(h);
  if (it == s.handles.end()) return nullptr;
  Instance &in = s.inst[it->second.first];
  auto t = in.tables.find(it->second.second);
  if (t == in.tables.end() || t->second.handle != h) return nullptr;
  if (idx) *idx = it->second.first;
  if (table) *table = it->second.second;
  return &t->second;
}

bool paired(State &s, int a, int b) {
  return s.inst[a].role != CHKPT_CTL_ROLE_NONE && s.inst[b].role != CHKPT_CTL_ROLE_NONE &&
         strncmp(s.inst[a].app.app_name, s.inst[b].app.app_name, CHKPT_APP_NAME_LEN) == 0;
}

// ---- deliveries ----

void run_one_posted(void *);

// Puts made deliveries on the queue; a manager's post that fails leaves its delivery for a later one.
void push(State &s, Deliveries &ds) {
  const size_t n = ds.size();
  s.queue.splice(s.queue.end(), ds);
  if (s.evm)
    for (size_t i = 0; i < n; i++) hostos_evm_post(s.evm, run_one_posted, nullptr);
}

void queue_idt_like(State &s, int inst, Deliveries &ds) {
  if (s.ndt_first) {
    s.held[inst].splice(s.held[inst].end(), ds);
    return;
  }
  push(s, ds);
}

// Whether the standby sb holds every table the active replicates, counting `table` as handed over too.
bool completes(State &s, int sb, uint32_t table) {
  Instance &in = s.inst[sb];
  if (in.complete_queued || in.handlers.empty()) return false;
  const auto queued = [&](uint32_t t) {
    auto h = in.handlers.find(t);
    return h != in.handlers.end() && (h->second.idt_queued || t == table);
  };
  for (auto &h : in.handlers)
    if (!queued(h.first)) return false;
  // Complete once the standby holds every table the active replicates, whichever side came first.
  for (auto &t : s.inst[1 - sb].tables) {
    if (t.second.handle == 0 || t.second.desc.local_only) continue;
    if (!queued(t.first)) return false;
  }
  return true;
}

// The completion call of standby sb (none when it has no callback for it).
Deliveries completion(State &s, int sb) {
  Instance &in = s.inst[sb];
  Deliveries ds;
  Delivery d;
  d.idt = true;
  d.inst = sb;
  d.table = kAllOnes;
  d.value = kAllOnes;
  d.handle = 0;
  d.idt_cb = in.app.idt_cb ? in.app.idt_cb : in.handlers.begin()->second.idt;
  if (d.idt_cb) ds.push_back(std::move(d));
  return ds;
}

// The standby sb gets its copy of table `table` of the active and, queued, the initial-data callback. The copy,
// its handle and the callbacks are made first: out of memory (thrown) nothing changed.
void hand_over(State &s, int act, int sb, uint32_t table) {
  Instance &a = s.inst[act];
  Instance &b = s.inst[sb];
  auto hit = b.handlers.find(table);
  auto tit = a.tables.find(table);
  if (hit == b.handlers.end() || hit->second.idt_queued || tit == a.tables.end() || tit->second.handle == 0 ||
      tit->second.desc.local_only)
    return;
  Table fresh;
  fresh.recs = tit->second.recs;
  fresh.bykey = tit->second.bykey;
  Tables::node_type fresh_entry = b.tables.count(table) ? Tables::node_type{} : hostos::c_entry_node<Tables>(table, Table{});
  Handles::node_type handle = handle_entry(s, sb, table);
  Deliveries ds;
  Delivery d;
  d.idt = true;
  d.inst = sb;
  d.table = table;
  d.value = 0;
  d.handle = handle.key();
  d.idt_cb = hit->second.idt;
  if (d.idt_cb) ds.push_back(std::move(d));
  const bool complete = completes(s, sb, table);
  Deliveries done = complete ? completion(s, sb) : Deliveries{};
  std::vector<StagedRemoval> old_files = stray_files(b, sb, table);
  const std::string log = log_name(b, sb, table);
  Mapping &mapped = s.maps[log];
  size_t used = 0;
  StagedFile new_log(log, log_image(fresh.recs, 0, &used));

  if (fresh_entry) b.tables.insert(std::move(fresh_entry));
  Table &copy = b.tables[table];
  if (copy.handle) s.handles.erase(copy.handle);
  copy.recs.swap(fresh.recs);
  copy.bykey.swap(fresh.bykey);
  copy.desc = tit->second.desc;
  copy.loaded = true;
  copy.handle = take_handle(s, std::move(handle));
  for (auto &f : old_files) f.commit();
  mapped.drop();  // the next change writes the log afresh from the copy
  new_log.commit();
  for (auto &r : copy.recs)
    if (r.first >= b.next_objid) b.next_objid = r.first + 1;
  hit->second.idt_queued = true;
  queue_idt_like(s, sb, ds);
  if (complete) {
    b.complete_queued = true;
    queue_idt_like(s, sb, done);
  }
}

// What a change by instance `act` to one record does to the standby: its copy's entries and its callback, made
// before the change (replica) and applied after it (apply), which allocates nothing.
struct Replica {
  bool follows = false;  // the standby keeps a copy of the table
  int sb = 0;
  Table *copy = nullptr;
  uint64_t objid = 0;
  uint32_t key = 0;
  bool removed = false;
  Recs::node_type rec;
  ByKey::node_type bykey;
  std::optional<StagedEntry> entry;
  Deliveries ndt;
};

Replica replica(State &s, int act, uint32_t table, uint32_t op, uint64_t objid, const Rec &rec, bool removed) {
  Replica r;
  int sb = 1 - act;
  Instance &b = s.inst[sb];
  if (s.inst[act].role != CHKPT_CTL_ROLE_ACTIVE || b.role != CHKPT_CTL_ROLE_STANDBY || !paired(s, act, sb)) return r;
  auto hit = b.handlers.find(table);
  auto tit = b.tables.find(table);
  if (hit == b.handlers.end() || !hit->second.idt_queued || tit == b.tables.end()) return r;
  r.follows = true;
  r.sb = sb;
  r.copy = &tit->second;
  r.objid = objid;
  r.key = rec.key;
  r.removed = removed;
  if (!removed) {
    r.rec = hostos::c_entry_node<Recs>(objid, rec);
    r.bykey = hostos::c_entry_node<ByKey>(rec.key, objid);
  }
  r.entry.emplace(log_entry(s, b, sb, table, r.copy->recs, removed ? kOpDelete : kOpPut, objid, rec));
  if (!hit->second.ndt) return r;
  Delivery d;
  d.idt = false;
  d.inst = sb;
  d.table = table;
  d.handle = r.copy->handle;
  d.ndt_cb = hit->second.ndt;
  d.op = op;
  d.objid = objid;
  d.key = rec.key;
  d.has_data = op != CHKPT_NDT_OP_OTHER;
  d.data = rec.data;
  r.ndt.push_back(std::move(d));
  return r;
}

void apply(State &s, Replica &r) {
  if (!r.follows) return;
  Instance &b = s.inst[r.sb];
  Table &copy = *r.copy;
  copy.recs.erase(r.objid);
  copy.bykey.erase(r.key);
  if (!r.removed) {
    copy.recs.insert(std::move(r.rec));
    copy.bykey.insert(std::move(r.bykey));
  }
  r.entry->commit();
  if (r.objid >= b.next_objid) b.next_objid = r.objid + 1;
  if (r.ndt.empty()) return;
  push(s, r.ndt);
  push(s, s.held[r.sb]);
}

void run(Delivery &d) {
  int saved = tl_instance;
  tl_instance = d.inst;
  if (d.idt) {
    d.idt_cb(d.table, d.value, d.handle);
  } else {
    chkpt_ndt_info_t info{};
    info.op = d.op;
    info.table = d.table;
    info.value = d.value;
    info.handle = d.handle;
    info.objid = d.objid;
    info.key = d.key;
    info.data = d.has_data ? (d.data.empty() ? static_cast<void *>(&info.reserved2) : d.data.data()) : nullptr;
    info.len = (uint16_t)d.data.size();
    d.ndt_cb(&info);
  }
  tl_instance = saved;
}

bool deliver_one() {
  State &s = st();
  Delivery d;
  {
    Lock l(s.mu);
    if (s.queue.empty()) return false;
    d = std::move(s.queue.front());
    s.queue.pop_front();
    if (d.idt)
      s.idt_count++;
    else
      s.ndt_count++;
  }
  run(d);
  return true;
}

void run_one_posted(void *) { deliver_one(); }

bool writable(const Instance &in) {
  return in.role == CHKPT_CTL_ROLE_ACTIVE || in.role == CHKPT_CTL_ROLE_INIT;
}

bool valid_app_name(const char *n) {
  size_t len = strnlen(n, CHKPT_APP_NAME_LEN);
  if (len == 0 || len == CHKPT_APP_NAME_LEN) return false;
  for (size_t i = 0; i < len; i++) {
    char c = n[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

uint32_t max_size(const Table &t) {
  return t.desc.max_record_size ? t.desc.max_record_size : CHKPT_MAX_RECORD;
}

template <class F>
uint32_t guarded(F &&body) {
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, std::forward<F>(body));
}

}  // namespace

extern "C" {

void chkpt_appdesc_init(chkpt_appdesc_t *desc) {
  if (desc) memset(desc, 0, sizeof *desc);
}

void chkpt_tbldesc_init(chkpt_tbldesc_t *desc) {
  if (desc) memset(desc, 0, sizeof *desc);
}

// Every call runs through `guarded`: out of memory it answers CERR_POSIX_ENOMEM and leaves the tables, the files
// and the standby's copy as they were (the bodies make what they allocate before they change anything).
uint32_t chkpt_init(uint32_t flags, const chkpt_appdesc_t *desc) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_INIT)) return f;
    if (!desc || !valid_app_name(desc->app_name)) return kErrInval;
    Instance &in = s.inst[current(s)];
    if (in.role != CHKPT_CTL_ROLE_NONE) return CERR_CHKPT_ALREADY_INITIALISED;
    in.app = *desc;
    in.role = CHKPT_CTL_ROLE_INIT;
    return 0;
  });
}

// Out of memory while the tables are handed to the standby: the tables handed over so far stay handed over and
// the call answers CERR_POSIX_ENOMEM; calling it again hands over the rest.
uint32_t chkpt_go_primary_active(void) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_GO_ACTIVE)) return f;
    int me = current(s);
    Instance &in = s.inst[me];
    if (in.role == CHKPT_CTL_ROLE_NONE) return kErrNotInit;
    in.role = CHKPT_CTL_ROLE_ACTIVE;
    in.handlers.clear();
    in.complete_queued = false;
    s.held[me].clear();
    int peer = 1 - me;
    if (s.inst[peer].role == CHKPT_CTL_ROLE_ACTIVE && paired(s, me, peer)) s.inst[peer].role = CHKPT_CTL_ROLE_INIT;
    if (s.inst[peer].role == CHKPT_CTL_ROLE_STANDBY && paired(s, me, peer))
      for (auto &t : in.tables) hand_over(s, me, peer, t.first);
    return 0;
  });
}

uint32_t chkpt_register(const chkpt_tbldesc_t *desc, uint32_t size_value, int *existing, chkpt_handle_t *handle) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_REGISTER)) return f;
    if (!desc || !existing || !handle || desc->table == 0 || desc->table == kAllOnes) return kErrInval;
    int me = current(s);
    Instance &in = s.inst[me];
    if (in.role == CHKPT_CTL_ROLE_NONE) return kErrNotInit;
    if (in.role == CHKPT_CTL_ROLE_STANDBY) return kErrPerm;
    auto found = in.tables.find(desc->table);
    if (found != in.tables.end() && found->second.handle != 0) return kErrExists;
    // The table as registered is made apart (what an earlier process left read into it), then put in place.
    Tables::node_type made = hostos::c_entry_node<Tables>(desc->table, Table{});
    Table &t = made.mapped();
    const bool loaded = found != in.tables.end() && found->second.loaded;
    uint64_t next_objid = in.next_objid;
    if (!loaded) {
      Instance probe;  // load_next_objid and persist_load move the next id: on a stand-in until done
      probe.app = in.app;
      probe.next_objid = in.next_objid;
      load_next_objid(probe, me);
      persist_load(s, probe, me, desc->table, t);
      next_objid = probe.next_objid;
    }
    t.desc = *desc;
    t.size_value = size_value;
    t.described = true;
    t.loaded = true;
    Handles::node_type entry = handle_entry(s, me, desc->table);
    int peer = 1 - me;
    const bool hand = in.role == CHKPT_CTL_ROLE_ACTIVE && s.inst[peer].role == CHKPT_CTL_ROLE_STANDBY &&
                      paired(s, me, peer);

    if (found != in.tables.end()) {
      if (loaded) {
        t.recs.swap(found->second.recs);
        t.bykey.swap(found->second.bykey);
      }
      in.tables.erase(found);
    }
    Table &placed = in.tables.insert(std::move(made)).position->second;
    in.next_objid = next_objid;
    placed.handle = take_handle(s, std::move(entry));
    // Out of memory the hand-over undoes the registration (it changed nothing itself).
    hostos::c_entry_undo registered([&] {
      s.handles.erase(placed.handle);
      placed.handle = 0;
    });
    if (hand) hand_over(s, me, peer, desc->table);
    registered.done();
    *handle = placed.handle;
    *existing = placed.recs.empty() ? 0 : 1;
    return 0;
  });
}

uint32_t chkpt_register_tbl_handlers(uint32_t table, uint32_t flags, chkpt_idt_cb_t idt_cb,
                                     chkpt_ndt_cb_t ndt_cb) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_REGISTER_HANDLERS)) return f;
    if (table == 0 || table == kAllOnes || !idt_cb || !ndt_cb) return kErrInval;
    int me = current(s);
    Instance &in = s.inst[me];
    if (in.role == CHKPT_CTL_ROLE_NONE) return kErrNotInit;
    if (in.role == CHKPT_CTL_ROLE_ACTIVE) return kErrPerm;
    using HandlerMap = decltype(in.handlers);
    auto found = in.handlers.find(table);
    HandlerMap::node_type entry =
        found == in.handlers.end() ? hostos::c_entry_node<HandlerMap>(table, Handlers{}) : HandlerMap::node_type{};
    const chkpt_ctl_role role = in.role;
    Handlers &h = entry ? in.handlers.insert(std::move(entry)).position->second : found->second;
    const Handlers before = h;
    in.role = CHKPT_CTL_ROLE_STANDBY;
    h.idt = idt_cb;
    h.ndt = ndt_cb;
    // Out of memory the hand-over changed nothing, and neither does this call.
    hostos::c_entry_undo registered([&, fresh = found == in.handlers.end()] {
      in.role = role;
      if (fresh)
        in.handlers.erase(table);
      else
        in.handlers[table] = before;  // present: assigns, allocates nothing
    });
    int peer = 1 - me;
    if (s.inst[peer].role == CHKPT_CTL_ROLE_ACTIVE && paired(s, me, peer)) hand_over(s, peer, me, table);
    registered.done();
    return 0;
  });
}

uint32_t chkpt_unregister(chkpt_handle_t handle) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_UNREGISTER)) return f;
    Table *t = lookup(s, handle);
    if (!t) return kErrInval;
    s.handles.erase(handle);
    t->handle = 0;
    return 0;
  });
}

// create -> persist -> replicate: the record, its key and the standby's part are made, then the record's file is
// written, then the tables change (nothing allocates from there on).
uint32_t chkpt_create(chkpt_handle_t handle, uint32_t key, uint64_t *objid) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_CREATE)) return f;
    int idx = 0;
    uint32_t table = 0;
    Table *t = lookup(s, handle, &idx, &table);
    if (!t || !objid) return kErrInval;
    Instance &in = s.inst[idx];
    if (!writable(in)) return kErrPerm;
    if (t->bykey.count(key)) return kErrExists;
    const uint64_t id = in.next_objid;
    Recs::node_type rec = hostos::c_entry_node<Recs>(id, Rec{key, {}});
    ByKey::node_type bykey = hostos::c_entry_node<ByKey>(key, id);
    Replica copy = replica(s, idx, table, CHKPT_NDT_OP_OTHER, id, rec.mapped(), false);
    StagedEntry file = log_entry(s, in, idx, table, t->recs, kOpPut, id, rec.mapped());
    StagedCounter next(s, in, idx, id + 1);
    in.next_objid++;
    t->recs.insert(std::move(rec));
    t->bykey.insert(std::move(bykey));
    file.commit();
    next.commit();
    apply(s, copy);
    *objid = id;
    return 0;
  });
}

namespace {

uint32_t save_locked(State &s, chkpt_handle_t handle, bool bykey, uint64_t objid, uint32_t key, const void *rec,
                     uint32_t size) {
  int idx = 0;
  uint32_t table = 0;
  Table *t = lookup(s, handle, &idx, &table);
  if (!t || !rec || size == 0 || size > max_size(*t) || size > CHKPT_MAX_RECORD) return kErrInval;
  Instance &in = s.inst[idx];
  if (!writable(in)) return kErrPerm;
  if (bykey) {
    auto k = t->bykey.find(key);
    if (k == t->bykey.end()) return CERR_CHKPT_NO_RECORD;
    objid = k->second;
  }
  auto it = t->recs.find(objid);
  if (it == t->recs.end()) return CERR_CHKPT_NO_RECORD;
  // The new bytes, the standby's part and the file first; the record's bytes change last.
  const uint8_t *p = static_cast<const uint8_t *>(rec);
  Rec saved{it->second.key, std::vector<uint8_t>(p, p + size)};
  Replica copy = replica(s, idx, table, CHKPT_NDT_OP_SAVE, objid, saved, false);
  StagedEntry file = log_entry(s, in, idx, table, t->recs, kOpPut, objid, saved);
  it->second.data.swap(saved.data);
  file.commit();
  apply(s, copy);
  return 0;
}

}  // namespace

uint32_t chkpt_save(chkpt_handle_t handle, uint64_t objid, const void *rec, uint32_t size) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_SAVE)) return f;
    return save_locked(s, handle, false, objid, 0, rec, size);
  });
}

uint32_t chkpt_save_bykey(chkpt_handle_t handle, uint32_t key, const void *rec, uint32_t size) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_SAVE_BYKEY)) return f;
    return save_locked(s, handle, true, 0, key, rec, size);
  });
}

uint32_t chkpt_getsize_bykey(chkpt_handle_t handle, uint32_t key, uint16_t *size) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_GETSIZE_BYKEY)) return f;
    Table *t = lookup(s, handle);
    if (!t || !size) return kErrInval;
    auto k = t->bykey.find(key);
    if (k == t->bykey.end()) return CERR_CHKPT_NO_RECORD;
    auto r = t->recs.find(k->second);
    *size = r == t->recs.end() ? 0 : (uint16_t)r->second.data.size();
    return 0;
  });
}

uint32_t chkpt_get(chkpt_handle_t handle, uint64_t objid, uint32_t flags, void *buf, uint16_t *len) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_GET)) return f;
    Table *t = lookup(s, handle);
    if (!t || !buf || !len) return kErrInval;
    auto it = t->recs.find(objid);
    if (it == t->recs.end()) return CERR_CHKPT_NO_RECORD;
    size_t n = it->second.data.size();
    if (n > *len) {
      *len = (uint16_t)n;
      return kErrInval;
    }
    if (n) memcpy(buf, it->second.data.data(), n);
    *len = (uint16_t)n;
    return 0;
  });
}

// The standby's part and the file's removal first; the record goes last.
uint32_t chkpt_delete(chkpt_handle_t handle, uint64_t objid) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_DELETE)) return f;
    int idx = 0;
    uint32_t table = 0;
    Table *t = lookup(s, handle, &idx, &table);
    if (!t) return kErrInval;
    Instance &in = s.inst[idx];
    if (!writable(in)) return kErrPerm;
    auto it = t->recs.find(objid);
    if (it == t->recs.end()) return CERR_CHKPT_NO_RECORD;
    Replica copy = replica(s, idx, table, CHKPT_NDT_OP_DELETE, objid, it->second, true);
    StagedEntry gone = log_entry(s, in, idx, table, t->recs, kOpDelete, objid, it->second);
    t->bykey.erase(it->second.key);
    t->recs.erase(it);
    gone.commit();
    apply(s, copy);
    return 0;
  });
}

uint32_t chkpt_iterate_start(chkpt_handle_t handle, chkpt_iter_t *it) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_ITERATE_START)) return f;
    Table *t = lookup(s, handle);
    if (!t || !it) return kErrInval;
    using Iters = decltype(s.iters);
    Iters::node_type made = hostos::c_entry_node<Iters>(s.next_iter, Iter{});
    Iter &i = made.mapped();
    i.handle = handle;
    i.ids.reserve(t->recs.size());
    for (auto &r : t->recs) i.ids.push_back(r.first);
    s.iters.insert(std::move(made));
    *it = s.next_iter++;
    return 0;
  });
}

uint32_t chkpt_iterate_next(chkpt_iter_t it, uint32_t *key, uint64_t *objid, void *buf, uint16_t *len) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_ITERATE_NEXT)) return f;
    auto i = s.iters.find(it);
    if (i == s.iters.end() || !key || !objid || !buf || !len) return kErrInval;
    Table *t = lookup(s, i->second.handle);
    if (!t) return kErrInval;
    Iter &iter = i->second;
    while (iter.pos < iter.ids.size()) {
      auto r = t->recs.find(iter.ids[iter.pos++]);
      if (r == t->recs.end()) continue;  // deleted since the start
      *key = r->second.key;
      *objid = r->first;
      size_t n = r->second.data.size();
      if (n <= *len && n) memcpy(buf, r->second.data.data(), n);
      *len = (uint16_t)n;
      return 0;
    }
    *key = 0;
    *objid = 0;
    *len = 0;
    return 0;
  });
}

uint32_t chkpt_iterate_end(chkpt_iter_t it) {
  return guarded([&]() -> uint32_t {
    State &s = st();
    Lock l(s.mu);
    if (uint32_t f = enter(s, CHKPT_CTL_OP_ITERATE_END)) return f;
    return s.iters.erase(it) ? 0 : kErrInval;
  });
}

// ---- test control ----

void hostos_chkpt_ctl_reset(void) {
  State &s = st();
  Lock l(s.mu);
  for (Instance &in : s.inst) in = Instance{};
  for (auto &h : s.held) h.clear();
  s.maps.clear();  // what was stored into the logs stays in the files
  s.selected = 0;
  s.handles.clear();
  s.iters.clear();
  s.queue.clear();
  s.faults.clear();
  s.calls.clear();
  s.evm = nullptr;
  s.ndt_first = false;
  s.idt_count = s.ndt_count = s.load_rejects = 0;
}

int chkpt_ctl_select(int instance) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES) return (int)kErrInval;
  s.selected = instance;
  return 0;
}

int chkpt_ctl_selected(void) {
  State &s = st();
  Lock l(s.mu);
  return current(s);
}

chkpt_ctl_role chkpt_ctl_role_of(int instance) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES) return CHKPT_CTL_ROLE_NONE;
  return s.inst[instance].role;
}

int chkpt_ctl_appdesc(int instance, chkpt_appdesc_t *out) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES || !out || s.inst[instance].role == CHKPT_CTL_ROLE_NONE)
    return (int)kErrInval;
  *out = s.inst[instance].app;
  return 0;
}

int chkpt_ctl_tbldesc(int instance, uint32_t table, chkpt_tbldesc_t *out, uint32_t *size_value) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES) return (int)kErrInval;
  auto it = s.inst[instance].tables.find(table);
  if (it == s.inst[instance].tables.end() || !it->second.described) return (int)kErrInval;
  if (out) *out = it->second.desc;
  if (size_value) *size_value = it->second.size_value;
  return 0;
}

chkpt_handle_t chkpt_ctl_handle(int instance, uint32_t table) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES) return 0;
  auto it = s.inst[instance].tables.find(table);
  return it == s.inst[instance].tables.end() ? 0 : it->second.handle;
}

int hostos_chkpt_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no op of the service has a key
  return st().faults.arm(op, key, err, skip, count);
}

uint64_t hostos_chkpt_ctl_calls(int op) { return st().calls.calls(op); }

namespace {

const Table *ctl_table(State &s, int instance, uint32_t table) {
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES) return nullptr;
  auto it = s.inst[instance].tables.find(table);
  return it == s.inst[instance].tables.end() ? nullptr : &it->second;
}

int copy_out(const Rec &r, uint64_t id, uint32_t *key, uint64_t *objid, void *buf, size_t *len) {
  if (key) *key = r.key;
  if (objid) *objid = id;
  if (!len) return 0;
  size_t cap = *len;
  *len = r.data.size();
  if (r.data.size() > cap || (!buf && !r.data.empty())) return (int)kErrInval;
  if (!r.data.empty()) memcpy(buf, r.data.data(), r.data.size());
  return 0;
}

}  // namespace

size_t chkpt_ctl_records(int instance, uint32_t table) {
  State &s = st();
  Lock l(s.mu);
  const Table *t = ctl_table(s, instance, table);
  return t ? t->recs.size() : 0;
}

int chkpt_ctl_record(int instance, uint32_t table, size_t index, uint32_t *key, uint64_t *objid, void *buf,
                     size_t *len) {
  State &s = st();
  Lock l(s.mu);
  const Table *t = ctl_table(s, instance, table);
  if (!t || index >= t->recs.size()) return (int)kErrInval;
  auto it = t->recs.begin();
  std::advance(it, (ptrdiff_t)index);
  return copy_out(it->second, it->first, key, objid, buf, len);
}

int chkpt_ctl_record_bykey(int instance, uint32_t table, uint32_t key, uint64_t *objid, void *buf, size_t *len) {
  State &s = st();
  Lock l(s.mu);
  const Table *t = ctl_table(s, instance, table);
  if (!t) return (int)CERR_CHKPT_NO_RECORD;
  auto k = t->bykey.find(key);
  if (k == t->bykey.end()) return (int)CERR_CHKPT_NO_RECORD;
  return copy_out(t->recs.at(k->second), k->second, nullptr, objid, buf, len);
}

int chkpt_ctl_tables_equal(uint32_t table) {
  State &s = st();
  Lock l(s.mu);
  const Table *a = ctl_table(s, 0, table);
  const Table *b = ctl_table(s, 1, table);
  if (!a || !b || a->recs.size() != b->recs.size()) return 0;
  for (auto ia = a->recs.begin(), ib = b->recs.begin(); ia != a->recs.end(); ++ia, ++ib)
    if (ia->first != ib->first || ia->second.key != ib->second.key || ia->second.data != ib->second.data)
      return 0;
  return 1;
}

size_t chkpt_ctl_dump(int instance, uint32_t table, char *out, size_t outlen) {
  State &s = st();
  Lock l(s.mu);
  std::string text;
  if (const Table *t = ctl_table(s, instance, table)) {
    for (auto &r : t->recs) {
      char head[80];
      snprintf(head, sizeof head, "%" PRIu64 " 0x%08x %zu ", r.first, r.second.key, r.second.data.size());
      text += head;
      for (uint8_t b : r.second.data) {
        char hx[3];
        snprintf(hx, sizeof hx, "%02x", b);
        text += hx;
      }
      text += '\n';
    }
  }
  if (out && outlen) {
    size_t n = text.size() < outlen - 1 ? text.size() : outlen - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

int chkpt_ctl_put(int instance, uint32_t table, uint32_t key, uint64_t objid, const void *data, size_t len) {
  State &s = st();
  Lock l(s.mu);
  if (instance < 0 || instance >= CHKPT_CTL_INSTANCES || len > CHKPT_MAX_RECORD || (len && !data))
    return (int)kErrInval;
  Instance &in = s.inst[instance];
  auto it = in.tables.find(table);
  if (it == in.tables.end() || it->second.handle == 0) return (int)kErrInval;
  Table &t = it->second;
  auto k = t.bykey.find(key);
  if (objid == 0) objid = k != t.bykey.end() ? k->second : in.next_objid++;
  if (k != t.bykey.end() && k->second != objid) return (int)kErrInval;
  auto old = t.recs.find(objid);
  if (old != t.recs.end() && old->second.key != key) return (int)kErrInval;
  if (objid >= in.next_objid) in.next_objid = objid + 1;
  Rec &r = t.recs[objid];
  r.key = key;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  r.data.assign(p, p + len);
  t.bykey[key] = objid;
  log_entry(s, in, instance, table, t.recs, kOpPut, objid, r).commit();
  return 0;
}

size_t chkpt_ctl_pending(void) {
  State &s = st();
  Lock l(s.mu);
  size_t n = s.queue.size();
  for (auto &h : s.held) n += h.size();
  return n;
}

int chkpt_ctl_deliver(int max) {
  int n = 0;
  for (;;) {
    while ((max < 0 || n < max) && deliver_one()) n++;
    if (max >= 0 && n >= max) break;
    // Initial-data callbacks still held for a new-data notification that never came go out now.
    State &s = st();
    Lock l(s.mu);
    bool any = false;
    for (auto &held : s.held) {
      any = any || !held.empty();
      push(s, held);
    }
    if (!any) break;
  }
  return n;
}

void chkpt_ctl_set_evm(void *evm) {
  State &s = st();
  Lock l(s.mu);
  s.evm = evm;
  if (evm)
    for (size_t i = 0; i < s.queue.size(); i++) hostos_evm_post(evm, run_one_posted, nullptr);
}

void chkpt_ctl_ndt_before_idt(int on) {
  State &s = st();
  Lock l(s.mu);
  s.ndt_first = on != 0;
}

size_t chkpt_ctl_idt_count(void) {
  State &s = st();
  Lock l(s.mu);
  return s.idt_count;
}

size_t chkpt_ctl_ndt_count(void) {
  State &s = st();
  Lock l(s.mu);
  return s.ndt_count;
}

size_t chkpt_ctl_load_rejects(void) {
  State &s = st();
  Lock l(s.mu);
  return s.load_rejects;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(chkpt, hostos_chkpt_ctl_reset)
