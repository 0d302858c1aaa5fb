// A private run directory for a fuzz target: made once, set as HOSTOS_ROOT, removed at exit. It goes on the memory
// file system when that has room for the stand-ins' largest files (a window is up to 512 MB, sparse): a target that
// clears pages of a window between inputs would otherwise wait for their write-back to disk. /tmp otherwise.
#pragma once

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// True once the process has its directory (made by the first call).
inline bool use_private_root(const char *prefix) {
  static std::string root;
  if (!root.empty()) return true;
  struct statvfs fs {};
  const bool memory = statvfs("/dev/shm", &fs) == 0 && fs.f_bavail * fs.f_frsize >= (1ull << 30);
  std::string tmpl = std::string(memory ? "/dev/shm/" : "/tmp/") + prefix + "_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  root = tmpl;
  if (setenv("HOSTOS_ROOT", root.c_str(), 1) != 0) return false;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  return true;
}

}  // namespace fuzzsupport
