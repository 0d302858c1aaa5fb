// The queue's card (slot 3, four 100G ports) with the configuration database stand-in behind it: registrations,
// commits and the records they leave, read through the stand-in's test control.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_config.h"
#include "tests/opticsmgr/queue/queue_fixture.h"

namespace cfgtest {

constexpr uint32_t kNoVerdict = HOSTOS_SYSDB_ACCEPTED_SENTINEL;

// What a verify handler answered.
struct Verdict {
  int rc;
  uint32_t accepted;
  std::string message;  // "" for none
};

class SysdbCfgTest : public queuetest::QueueTest {
 protected:
  // The card with its node id and the given extra words, in normal (not centralized) mode.
  void start_card(const std::string &card_words = "", const std::string &ctrl_words = "",
                  const std::string &lines = "") {
    start(queuetest::card_text(4, " nodeid=0x01000300" + card_words, ctrl_words, lines));
    ctx_->instance_valid = 0;  // a manager without an instance number (not centralized)
  }

  static std::vector<hostos_sysdb_reg_info> regs(bool active_only = true) {
    std::vector<hostos_sysdb_reg_info> v(hostos_sysdb_ctl_registrations(nullptr, 0));
    v.resize(hostos_sysdb_ctl_registrations(v.data(), v.size()));
    if (active_only) std::erase_if(v, [](const hostos_sysdb_reg_info &r) { return !r.active; });
    return v;
  }
  static std::vector<hostos_sysdb_call> calls(int kind) {
    std::vector<hostos_sysdb_call> v(hostos_sysdb_ctl_call_log(nullptr, 0));
    v.resize(hostos_sysdb_ctl_call_log(v.data(), v.size()));
    std::erase_if(v, [kind](const hostos_sysdb_call &c) { return c.kind != kind; });
    return v;
  }
  // Whether the buffer got the line after the mark (ctrace_ctl_line_count at an earlier point).
  static bool traced_after(const char *buf, size_t mark, const std::string &text) {
    const std::vector<std::string> lines = optest::trace_lines(buf);
    for (size_t i = mark; i < lines.size(); ++i)
      if (lines[i] == text) return true;
    return false;
  }
  static size_t bindings() { return hostos_sysdb_ctl_bindings(nullptr, 0); }
  // The own node's path element (the node name from its fifth character on).
  static std::string own_node();

  static hostos_sysdb_val text(const char *s) {
    return hostos_sysdb_val{SYSDB_DATATYPE_STRING, s, static_cast<uint32_t>(strlen(s))};
  }
  static hostos_sysdb_val number(const uint32_t *v) { return hostos_sysdb_val{SYSDB_DATATYPE_UINT32, v, 4}; }

  // A text item of a one-item batch (the stand-in keeps it).
  static sysdb_vrfn_item_t *item(const char *path, uint32_t event, const char *old_v, const char *new_v,
                                 uint8_t options = 0) {
    const hostos_sysdb_val o = old_v != nullptr ? text(old_v) : hostos_sysdb_val{};
    const hostos_sysdb_val n = new_v != nullptr ? text(new_v) : hostos_sysdb_val{};
    return hostos_sysdb_ctl_item_build(path, event, &o, &n, nullptr, options, 1, 1, 1);
  }
  // A handler called for the interface, as the database calls it.
  using verify_fn = int (*)(sysdb_vrfn_item_t *, char **, uint32_t *, void *, void **);
  static Verdict verify(verify_fn fn, sysdb_vrfn_item_t *it, const char *ifname) {
    sysdb_backend_ifname_t rec{};
    snprintf(rec.name, sizeof rec.name, "%s", ifname);
    void *keys[1] = {&rec};
    char *msg = nullptr;
    uint32_t accepted = kNoVerdict;
    Verdict v{fn(it, &msg, &accepted, nullptr, keys), accepted, msg != nullptr ? msg : ""};
    free(msg);
    return v;
  }
  static int apply(int (*fn)(sysdb_vrfn_item_t *, void *, void **), sysdb_vrfn_item_t *it, const char *ifname) {
    sysdb_backend_ifname_t rec{};
    snprintf(rec.name, sizeof rec.name, "%s", ifname);
    void *keys[1] = {&rec};
    return fn(it, nullptr, keys);
  }
};

}  // namespace cfgtest
