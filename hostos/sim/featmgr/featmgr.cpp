// The feature manager stand-in: policy maps by name with their classes, attachments with a copy of their results,
// modify brackets; the whole state rewritten under the run directory after every change, so a restarted agent finds
// it.
#include "hostos/sim/featmgr/featmgr_ctl.h"

#include <fcntl.h>
#include <unistd.h>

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

struct cls {
  dpa_fm_match_data md;
  uint32_t walk;
};

struct pmap {
  std::string name;
  uint32_t dir = 0;
  uint32_t walk = 0;
  bool tc = false;
  bool drop = false;
  std::vector<cls> classes;
};

using attach_key = std::tuple<uint32_t, uint32_t, uint8_t, uint32_t, uint16_t, uint32_t, uint32_t>;

struct attachment {
  uint8_t max_hierarchy = 0;
  std::vector<uint8_t> entries;
  uint32_t policer_base = 0, stats_base = 0, misc = 0;
  std::string feature;
  bool in_modify = false;
};

struct state {
  bool inited = false;
  uint32_t client = 0;
  std::string name;
  dpa_fm_init_params params{};
  std::vector<std::pair<uint32_t, dpa_fm_lookup_opts>> lookups;
  std::map<std::string, std::vector<cls>> pending;
  std::map<uint16_t, pmap> maps;
  std::map<attach_key, attachment> attached;
  std::set<std::string> modifying;
  uint64_t modify_changes = 0;
};

struct featmgr {
  std::mutex mu;
  state st;
  bool loaded = false;
  std::string root;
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
    const uint64_t w = u(4);
    if (!ok || w > n) return ok = false, std::string();
    std::string s(reinterpret_cast<const char *>(p), w);
    p += w;
    n -= w;
    return s;
  }
  // A count of records at least `each` bytes long that can still be in the input.
  uint64_t count(size_t each) {
    const uint64_t c = u(4);
    if (c > n / each) ok = false;
    return ok ? c : 0;
  }
};

constexpr uint32_t kMagic = 0x31534d46;  // "FMS1"

std::string encode(const state &s) {
  out o;
  o.u(kMagic, 4);
  o.u(s.inited, 1);
  o.u(s.client, 4);
  o.str(s.name);
  o.raw(&s.params, sizeof s.params);
  o.u(s.lookups.size(), 4);
  for (const auto &[t, opts] : s.lookups) {
    o.u(t, 4);
    o.raw(&opts, sizeof opts);
  }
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
  o.u(s.attached.size(), 4);
  for (const auto &[k, a] : s.attached) {
    o.u(std::get<0>(k), 4);
    o.u(std::get<1>(k), 4);
    o.u(std::get<2>(k), 1);
    o.u(std::get<3>(k), 4);
    o.u(std::get<4>(k), 2);
    o.u(std::get<5>(k), 4);
    o.u(std::get<6>(k), 4);
    o.u(a.max_hierarchy, 1);
    o.u(a.entries.size(), 4);
    o.raw(a.entries.data(), a.entries.size());
    o.u(a.policer_base, 4);
    o.u(a.stats_base, 4);
    o.u(a.misc, 4);
    o.str(a.feature);
    o.u(a.in_modify, 1);
  }
  o.u(s.modifying.size(), 4);
  for (const auto &n : s.modifying) o.str(n);
  o.u(s.modify_changes, 8);
  return o.b;
}

bool decode(const std::string &bytes, state &s) {
  in i{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
  if (i.u(4) != kMagic) return false;
  s.inited = i.u(1);
  s.client = static_cast<uint32_t>(i.u(4));
  s.name = i.str();
  i.raw(&s.params, sizeof s.params);
  for (uint64_t n = i.count(28); n--;) {
    const uint32_t t = static_cast<uint32_t>(i.u(4));
    dpa_fm_lookup_opts opts;
    i.raw(&opts, sizeof opts);
    s.lookups.emplace_back(t, opts);
  }
  auto classes = [&](std::vector<cls> &v) {
    for (uint64_t n = i.count(sizeof(dpa_fm_match_data) + 4); n--;) {
      cls c;
      i.raw(&c.md, sizeof c.md);
      c.walk = static_cast<uint32_t>(i.u(4));
      v.push_back(c);
    }
  };
  for (uint64_t n = i.count(8); n-- && i.ok;) classes(s.pending[i.str()]);
  for (uint64_t n = i.count(20); n-- && i.ok;) {
    const uint16_t h = static_cast<uint16_t>(i.u(2));
    pmap &m = s.maps[h];
    m.name = i.str();
    m.dir = static_cast<uint32_t>(i.u(4));
    m.walk = static_cast<uint32_t>(i.u(4));
    m.tc = i.u(1);
    m.drop = i.u(1);
    classes(m.classes);
  }
  for (uint64_t n = i.count(40); n-- && i.ok;) {
    attach_key k;
    std::get<0>(k) = static_cast<uint32_t>(i.u(4));
    std::get<1>(k) = static_cast<uint32_t>(i.u(4));
    std::get<2>(k) = static_cast<uint8_t>(i.u(1));
    std::get<3>(k) = static_cast<uint32_t>(i.u(4));
    std::get<4>(k) = static_cast<uint16_t>(i.u(2));
    std::get<5>(k) = static_cast<uint32_t>(i.u(4));
    std::get<6>(k) = static_cast<uint32_t>(i.u(4));
    attachment &a = s.attached[k];
    a.max_hierarchy = static_cast<uint8_t>(i.u(1));
    const uint64_t len = i.u(4);
    if (!i.ok || len > i.n) return false;
    a.entries.resize(len);
    i.raw(a.entries.data(), len);
    a.policer_base = static_cast<uint32_t>(i.u(4));
    a.stats_base = static_cast<uint32_t>(i.u(4));
    a.misc = static_cast<uint32_t>(i.u(4));
    a.feature = i.str();
    a.in_modify = i.u(1);
  }
  for (uint64_t n = i.count(4); n-- && i.ok;) s.modifying.insert(i.str());
  s.modify_changes = i.u(8);
  return i.ok;
}

// Caller holds mu.
void ensure_loaded() {
  featmgr &f = F();
  const char *root = hostos_root();
  if (f.loaded && root && f.root == root) return;
  f.loaded = true;
  f.root = root ? root : "";
  f.st = state{};
  const int fd = hostos_open_file(FEATMGR_STATE_PATH, O_RDONLY);
  if (fd < 0) return;
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  state s;
  if (!bytes.empty() && decode(bytes, s)) {
    f.st = std::move(s);
  } else if (!bytes.empty()) {
    fprintf(stderr, "featmgr: kept state unreadable, starting empty\n");
  }
}

// Written beside and renamed over, so a kill leaves the old state or the new one.
void save() {
  const std::string bytes = encode(F().st);
  char path[4096], tmp[4096];
  if (hostos_path_mkparents(FEATMGR_STATE_PATH, path, sizeof path) != 0 ||
      hostos_path(FEATMGR_STATE_PATH ".new", tmp, sizeof tmp) != 0)
    return;
  unlink(tmp);
  const int fd = hostos_open_file(FEATMGR_STATE_PATH ".new", O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  if (done == bytes.size() && rename(tmp, path) != 0)
    fprintf(stderr, "featmgr: cannot keep state: %s\n", strerror(errno));
}

bool name_ok(const char *name) { return name && name[0] && strnlen(name, 64) < 64; }

pmap *map_of(uint16_t handle) {
  auto it = F().st.maps.find(handle);
  return it == F().st.maps.end() ? nullptr : &it->second;
}

uint16_t handle_of(const std::string &name) {
  for (const auto &[h, m] : F().st.maps)
    if (m.name == name) return h;
  return 0;
}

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
      for (uint32_t c = 1; c <= UINT16_MAX && h == 0; c++)
        if (!f.st.maps.count(static_cast<uint16_t>(c))) h = static_cast<uint16_t>(c);
      if (h == 0) return DPA_FM_RC_FULL;
    }
    pmap &m = f.st.maps[h];
    m.name = name;
    m.dir = dir;
    m.walk = walk_flags;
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
    for (const auto &[k, a] : F().st.attached) {
      if (std::get<0>(k) == intf && std::get<2>(k) == npu && std::get<3>(k) == dir && std::get<4>(k) == handle &&
          std::get<5>(k) == etm)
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
  if (!m->classes.empty() && !results->entries) return EINVAL;
  // The caller's buffer holds count entries: an attach never reads past it. A map compiled without classes takes no
  // entries whatever the caller holds.
  if (!m->classes.empty() && results->count != m->classes.size()) return static_cast<int>(DPA_FM_RC_COUNT);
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
  save();
  return 0;
}

int dpa_fm_detach_policymap(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                            const char *feature_name, uint32_t etm, uint32_t ple) {
  (void)feature_name;
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  ensure_loaded();
  if (auto err = f.ctl.enter(HOSTOS_FEATMGR_DETACH, handle)) return *err;
  if (!f.st.attached.erase(attach_key{intf, intf2, npu, dir, handle, etm, ple})) return DPA_FM_RC_NOT_ATTACHED;
  f.st.modify_changes += in_bracket(handle);
  save();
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
    uint32_t n = 0;
    for (const auto &[k, a] : F().st.attached) n += std::get<4>(k) == handle;
    return n;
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
    if (!m || m->name != name) return DPA_FM_RC_UNKNOWN_MAP;
    for (const auto &[k, a] : f.st.attached)
      if (std::get<4>(k) == handle) return DPA_FM_RC_IN_USE;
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

void hostos_featmgr_ctl_restart(void) {
  featmgr &f = F();
  std::lock_guard lock(f.mu);
  f.loaded = false;
  f.st = state{};
  f.lookup_calls = 0;
  f.ctl.reset();
}

void hostos_featmgr_ctl_reset(void) {
  hostos_featmgr_ctl_restart();
  char path[4096];
  if (hostos_path(FEATMGR_STATE_PATH, path, sizeof path) == 0) unlink(path);
}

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
