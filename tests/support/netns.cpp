/*
 * Gives the calling process a network namespace and puts a veth pair in it through the ip command.
 * Both functions return false with the reason in *why. For the pair to stay out of the original
 * namespace, enter_network_namespace has to succeed before make_veth_pair is called.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "run_program.h"

namespace lctest {

namespace {

bool write_file(const char *path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return out.good();
}

}  // namespace

bool enter_network_namespace(std::string *why) {
  if (unshare(CLONE_NEWNET) == 0) return true;
  // Read before the unshare: until a map is written, ids inside a new user namespace show as the
  // overflow id.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  // Root inside the new user namespace, mapped to the caller: enough to make and configure interfaces there.
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *why = "cannot write the namespace's id maps";
    return false;
  }
  return true;
}

bool make_veth_pair(const std::string &a, const std::string &b, std::string *why) {
  const std::vector<std::vector<std::string>> steps = {
      {"link", "add", a, "type", "veth", "peer", "name", b},
      {"link", "set", a, "up"},
      {"link", "set", b, "up"},
  };
  for (const auto &args : steps) {
    ProgramRun r = run_program("/usr/sbin/ip", args);
    // 127 is what run_program's child exits with when execv fails, so the second path is tried
    // just then.
    if (r.status == 127) r = run_program("/sbin/ip", args);
    if (r.status != 0) {
      *why = "ip " + args[0] + " " + args[1] + ": " + r.err;
      return false;
    }
  }
  return true;
}

}  // namespace lctest
