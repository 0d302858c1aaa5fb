// A network namespace of the calling process's own, for tests that put real frames on an interface: entered with
// a new user namespace when the process is not privileged (the default kernel settings allow it), so no root is
// needed. Only a child process should enter one: the process stays in it for good.
#pragma once

#include <string>

namespace lctest {

// Moves this process into a new network namespace (and, without privileges, a new user namespace first, which
// needs a single-threaded process). true, or false with the reason in *why.
bool enter_network_namespace(std::string *why);

// Creates the veth pair `a` - `b` in the current namespace and brings both ends up (the `ip` command of
// iproute2). true, or false with the command's output in *why.
bool make_veth_pair(const std::string &a, const std::string &b, std::string *why);

}  // namespace lctest
