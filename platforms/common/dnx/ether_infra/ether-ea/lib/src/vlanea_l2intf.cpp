// L2 interfaces of sub-interfaces: the operator's names of their VLAN rewrites.
#include <cstdio>

#include "vlanea_internal.h"

namespace {

struct rewrite_name {
  uint32_t code;
  const char *dot1q;
  const char *dot1ad;
};
// The high four bits of a code count the tags removed and the low four the tags added: 18 is 0x12,
// one tag replaced by two.
constexpr rewrite_name kRewriteNames[] = {
    {0, "none", "none"},
    {1, "push dot1q", "push dot1ad"},
    {2, "push dot1q two tag", "push dot1ad two tag"},
    {16, "pop 1", "pop 1"},
    {17, "translate 1-to-1 dot1q", "translate 1-to-1 dot1ad"},
    {18, "translate 1-to-2 dot1q", "translate 1-to-2 dot1ad"},
    {32, "pop 2", "pop 2"},
    {33, "translate 2-to-1 dot1q", "translate 2-to-1 dot1ad"},
    {34, "translate 2-to-2 dot1q", "translate 2-to-2 dot1ad"},
};

}  // namespace

void dnx_eth_ea_rewrite_type_string(char *buf, uint32_t code, uint16_t tpid) {
  if (buf == nullptr) return;
  const char *name = "unknown";
  // Any tpid but 0x88a8 gets the dot1q wording; a code not in the table, such as 3, stays
  // "unknown".
  for (const rewrite_name &r : kRewriteNames)
    if (r.code == code) name = tpid == 0x88a8 ? r.dot1ad : r.dot1q;
  // The caller's buffer must hold 32 bytes, since its size isn't passed.
  snprintf(buf, 32, "%s", name);
}
