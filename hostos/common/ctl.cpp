// The registry of stand-in resets and the key of a name.
#include "hostos/common/ctl.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, hostos_ctl_reset_fn> resets;  // ordered by name: one reset order for every run
};

// Built on first use: stand-ins register from their static initialisers, in any order.
Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: resets may run while the process exits
  return *r;
}

}  // namespace

extern "C" {

uint64_t hostos_ctl_key_name(const char *name) {
  // FNV-1a over the name; a call without a name hashes as "".
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char *p = name == nullptr ? "" : name; *p != '\0'; p++) {
    h ^= static_cast<unsigned char>(*p);
    h *= 0x100000001b3ull;
  }
  return h == HOSTOS_CTL_ANY ? h - 1 : h;
}

int hostos_ctl_register(const char *service, hostos_ctl_reset_fn reset) {
  if (service == nullptr || reset == nullptr) return EINVAL;
  Registry &r = registry();
  std::lock_guard lock(r.mu);
  r.resets[service] = reset;
  return 0;
}

void hostos_ctl_reset_all(void) {
  // Copied first: a reset may itself use the kit.
  std::map<std::string, hostos_ctl_reset_fn> resets;
  {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    resets = r.resets;
  }
  for (const auto &[name, fn] : resets) fn();
}

size_t hostos_ctl_services(const char **names, size_t max) {
  Registry &r = registry();
  std::lock_guard lock(r.mu);
  size_t i = 0;
  for (const auto &entry : r.resets) {
    if (names != nullptr && i < max) names[i] = entry.first.c_str();
    i++;
  }
  return i;
}

}  // extern "C"
