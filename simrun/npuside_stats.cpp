// The port statistics library. The main-port agent links libportstats.so: its entry starts the library (the
// "ether_stats" window, the collector and NetIO bindings), its creates give each port a record in the window and
// the collector its ids, its deletes take them back. The host reads them back where they live: the window through
// the library's exported walk, the bindings and ids through the statistics collector stand-in's inspection.
#include "npuside_stats.h"

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "hostos/sim/stats/stats_ctl.h"
#include "npuside.h"
#include "portstats_records.h"

namespace npuside::stats {
namespace {

constexpr uint32_t kGenericType = 2;  // the interface's generic counters, registered beside the detailed type
constexpr size_t kShown = 3;

using walk_fn = cerrno (*)(eth_stats_shm_walk_arg *);

// A name the library the agent loaded exports (NULL when it is not loaded or has no such name).
template <class T>
T library_symbol(const char *name) {
  void *lib = dlopen("libportstats.so", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  void *sym = dlsym(lib, name);
  dlclose(lib);
  return reinterpret_cast<T>(sym);
}

// The window's records by handle, with what the collector still has to hear of each; false when it cannot be read.
// Walked under the library's registration lock, as its own callers walk it: the collector's answer on the
// library's thread rewrites records.
bool window_records(std::map<uint32_t, uint32_t> &out) {
  auto walk = library_symbol<walk_fn>("velkor_eth_stats_walk_shm_db");
  auto lock = library_symbol<int (*)(osag_mutex_type *)>("vether_stats_lock");
  auto unlock = library_symbol<void (*)(osag_mutex_type *)>("vether_stats_unlock");
  auto *const *ctx = library_symbol<eth_stats_ctx_t **>("velkor_eth_stat_ctx");
  if (walk == nullptr || lock == nullptr || unlock == nullptr || ctx == nullptr || *ctx == nullptr) return false;
  if (lock(&(*ctx)->reg_lock) != 0) return false;
  eth_stats_shm_walk_arg arg{[](eth_stats_shm_info_type *rec, void *user) {
                               (*static_cast<std::map<uint32_t, uint32_t> *>(user))[rec->ifh] = rec->pending_reg_type;
                               return 0;
                             },
                             &out};
  const bool walked = walk(&arg) == 0;
  unlock(&(*ctx)->reg_lock);
  return walked;
}

// The library's registration with the collector (the one whose periodic handler is the library's) and the id the
// collector gave the "Ether"/"Detailed" type (0 before its answer).
scol_cb_handle *registration(uint32_t &detailed) {
  const auto bulk = library_symbol<scol_handler_fn>("eth_stats_bulk_handler");
  scol_cb_handle *all[16];
  scol_cb_handle *cbh = nullptr;
  const size_t n = hostos_scol_callbacks(all, 16);
  for (size_t i = 0; i < n && i < 16 && bulk != nullptr; i++) {
    scol_callback_info info{};
    uint32_t option = 0;
    if (hostos_scol_callback_info(all[i], &info, &option) == 0 && info.periodic == bulk) cbh = all[i];
  }
  scol_stats_type types[8];
  const size_t nt = hostos_scol_types(types, 8);
  detailed = 0;
  for (size_t i = 0; i < nt && i < 8; i++)
    if (std::strcmp(types[i].daemon, "Ether") == 0 && std::strcmp(types[i].type, "Detailed") == 0)
      detailed = types[i].id;
  return cbh;
}

const char *pending_text(uint32_t p) {
  switch (p) {
    case ETH_STATS_REG_NONE: return "registered";
    case ETH_STATS_REG_PENDING: return "registration pending";
    case ETH_STATS_UNREG_PENDING: return "unregistration pending";
    default: return "?";
  }
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Whether a thread of this process carries the name.
bool thread_named(const char *name) {
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char comm[64] = "";
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
    if (FILE *f = std::fopen(path.c_str(), "r")) {
      if (std::fgets(comm, sizeof comm, f) != nullptr) comm[std::strcspn(comm, "\n")] = '\0';
      std::fclose(f);
    }
    found = found || std::strcmp(comm, name) == 0;
  }
  closedir(d);
  return found;
}

void show_bindings() {
  const auto *hdr = library_symbol<eth_stats_shm_hdr_type **>("velkor_eth_stats_shm_ctx");
  if (hdr == nullptr || *hdr == nullptr) {
    say("port statistics: no window (libportstats.so not loaded, or its start failed)");
    return;
  }
  say("port statistics: window 'ether_stats' %s, root block of %llu bytes",
      (*hdr)->init_marker == ETH_STATS_SHM_INIT_MARKER ? "built" : "not built",
      static_cast<unsigned long long>((*hdr)->size));
  uint32_t detailed = 0;
  scol_cb_handle *cbh = registration(detailed);
  scol_callback_info info{};
  uint32_t option = 0;
  if (cbh == nullptr || hostos_scol_callback_info(cbh, &info, &option) != 0) {
    say("port statistics: not bound to the collector (%zu bindings)", hostos_scol_bindings());
  } else {
    const std::string type = detailed != 0 ? "id " + std::to_string(detailed) : "not answered";
    say("port statistics: collector bound, polled every %u s, periodic and on-demand handlers; type "
        "'Ether'/'Detailed' %s", info.period_s, type.c_str());
  }
  // The statistics thread names itself and binds to NetIO from its own loop once it runs: on a busy machine that
  // can come after the creates, so the report waits for both (at most 5 s) and then says what it finds.
  for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
    if (hostos_netio_bindings() > 0 && thread_named("eth stats thd")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  say("port statistics: NetIO bindings %zu; thread 'eth stats thd' %s", hostos_netio_bindings(),
      thread_named("eth stats thd") ? "running" : "not running");
}

}  // namespace

void show(const std::vector<Port> &ports) {
  show_bindings();
  std::map<uint32_t, uint32_t> records;
  if (!window_records(records)) {
    say("port statistics: the window cannot be walked");
    return;
  }
  uint32_t detailed = 0;
  scol_cb_handle *cbh = registration(detailed);
  std::map<std::string, std::vector<std::string>> by_state;
  for (const Port &p : ports) {
    const auto r = records.find(p.first);
    std::string state = r == records.end() ? "no record" : pending_text(r->second);
    const bool ids = cbh != nullptr && hostos_scol_id_registered(cbh, kGenericType, p.first) != 0 &&
                     detailed != 0 && hostos_scol_id_registered(cbh, detailed, p.first) != 0;
    state += ids ? ", collector has its ids" : ", collector has not its ids";
    by_state[state].push_back(hex(p.first) + " " + p.second);
  }
  say("port statistics: window records: %zu, by state (ports, first ones):", records.size());
  for (const auto &[state, names] : by_state) {
    std::string first;
    for (size_t i = 0; i < names.size() && i < kShown; i++) first += (i ? ", " : "") + names[i];
    say("  %s: %zu (%s%s)", state.c_str(), names.size(), first.c_str(), names.size() > kShown ? ", ..." : "");
  }
}

bool released(const std::vector<Port> &ports) {
  std::map<uint32_t, uint32_t> records;
  const bool walked = window_records(records);
  uint32_t detailed = 0;
  scol_cb_handle *cbh = registration(detailed);
  size_t kept = 0, ids = 0;
  for (const Port &p : ports) {
    kept += records.count(p.first);
    if (cbh != nullptr && (hostos_scol_id_registered(cbh, kGenericType, p.first) != 0 ||
                           (detailed != 0 && hostos_scol_id_registered(cbh, detailed, p.first) != 0)))
      ids++;
  }
  say("port statistics: after the deletes: %s, %zu window records of the ports, %zu ports with collector ids",
      walked ? "window walked" : "window not walked", kept, ids);
  return walked && kept == 0 && ids == 0;
}

}  // namespace npuside::stats
