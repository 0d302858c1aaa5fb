// A private run directory for a fuzz target: made once under /tmp, set as HOSTOS_ROOT, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// True once the process has its directory (made by the first call).
inline bool use_private_root(const char *prefix) {
  static std::string root;
  if (!root.empty()) return true;
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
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
