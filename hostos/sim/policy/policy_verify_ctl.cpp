// Policy client stand-in: what the last verification call was given, and definitions verified in place of the
// committed ones (a modification's pending Verify).
#include <cerrno>

#include "hostos/sim/policy/policy_internal.h"

using namespace hostos_policy::detail;

extern "C" int hostos_policy_ctl_last_verify(hostos_policy_verify_call *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (out == nullptr || !s.verify_seen) return ENOENT;
  *out = s.last_verify;
  return 0;
}

namespace hostos_policy {

int set_proposed(const PolicyMapDef &def) {
  State &s = st();
  std::lock_guard l(s.mu);
  Policy *p = find_policy(s, def.name);
  if (p == nullptr) return EINVAL;
  int err = 0;
  std::unique_ptr<Tree> tree = build_tree(s, def, p->hd, &err);
  if (!tree) return err != 0 ? err : EINVAL;
  auto &slot = s.proposed[def.name];
  if (slot) retire(s, std::move(slot));
  slot = std::move(tree);
  return 0;
}

void clear_proposed(const std::string &name) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.proposed.find(name);
  if (it == s.proposed.end()) return;
  retire(s, std::move(it->second));
  s.proposed.erase(it);
}

}  // namespace hostos_policy
