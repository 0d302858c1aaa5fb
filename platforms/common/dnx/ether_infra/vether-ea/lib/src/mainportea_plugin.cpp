// The agent's plug-ins: opened from the platform's plug-in folder by absolute path, only when nobody but root or
// this process's user could have put them there.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hostos/cerr/cerr.h"
#include "hostos/rundir/rundir.h"
#include "hostos/thread/thread.h"
#include "mainportea.h"

namespace mainportea {

namespace {

// Owned by root or by us, writable by nobody else, and the kind asked for (no link followed).
bool trusted(const char *path, bool dir) {
  struct stat sb{};
  if (lstat(path, &sb) != 0) return false;
  if (dir ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode)) return false;
  if (sb.st_uid != 0 && sb.st_uid != geteuid()) return false;
  return (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void *open_plugin(const char *file, int mode, int *why) {
  char dir[4096];
  char path[4096];
  const std::string platform_path = std::string(kPluginDir) + file;
  if (hostos_path(kPluginDir, dir, sizeof dir) != 0 || hostos_path(platform_path.c_str(), path, sizeof path) != 0) {
    *why = CERR_POSIX_ENOENT;
    return nullptr;
  }
  struct stat sb{};
  if (lstat(path, &sb) != 0) {
    *why = CERR_POSIX_ENOENT;
    return nullptr;
  }
  if (!trusted(dir, true) || !trusted(path, false)) {
    VEE_ERR("refused plug-in %s: writable by others or not ours", path);
    *why = CERR_POSIX_EPERM;
    return nullptr;
  }
  void *lib = _dlopen(path, mode);
  if (lib == nullptr) {
    VEE_ERR("dlopen_failed for %s", path);
    *why = CERR_POSIX_EIO;
  }
  return lib;
}

void mac_port_load() {
  agent_state &st = state();
  st.mac_in.replay_cb = dpa_vether_ea_replay_cb;
  // Opened once per life of the agent, with every symbol bound now.
  if (st.mac_lib == nullptr) {
    int why = 0;
    st.mac_lib = open_plugin(kMacPortLib, 2, &why);
    if (st.mac_lib == nullptr) {
      if (why == CERR_POSIX_EPERM) trace<tp::mac_port_refused>(static_cast<uint32_t>(why));
      return;
    }
  }
  st.mac_in.lib_handle = st.mac_lib;
  auto init = reinterpret_cast<vee_mac_port_init_fn>(dlsym(st.mac_lib, VEE_MAC_PORT_INIT_NAME));
  if (init == nullptr) {
    trace<tp::mac_port_no_symbol>(static_cast<uint32_t>(CERR_POSIX_ENOENT));
    return;
  }
  if (uint32_t rc = init(&st.mac_in, &st.mac_ops); rc != 0) {
    trace<tp::mac_port_init_failed>(rc);
    return;
  }
  trace<tp::mac_port_loaded>();
}

}  // namespace mainportea
