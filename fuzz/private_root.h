// A private run directory for a fuzz target: made once under /tmp, set as HOSTOS_ROOT, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline void use_private_root(const char *prefix) {
  static std::string root;
  if (!root.empty()) return;
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return;
  root = tmpl;
  setenv("HOSTOS_ROOT", root.c_str(), 1);
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
}

}  // namespace fuzzsupport
