// The queue's card with eight 100G ports on controller 0 and the configuration database stand-in: port-mode
// items as the database hands them, the requests a change leaves at the heads of the ports' queues.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "hostos/platform/platform.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "tests/opticsmgr/sysdb_cfg/sysdb_cfg_fixture.h"

namespace pmtest {

constexpr uint32_t kSuspend = OPTICS_BATCH_SUSPENDED;

struct Verdict {
  int rc;
  uint32_t accepted;
  std::string message;
};

using optest::has_trace_line;

class PortModeTest : public cfgtest::SysdbCfgTest {
 public:
  // For the setup functions of case tables.
  optics_ctx *at(uint32_t q) { return p(q); }
  Optics_Ctrl_ctx *ctrl0() { return &card()->controller[0]; }
  static size_t card_calls(int kind, int op, int ctrl = -1, int port = -1) {
    return hostos_card_log_count(kind, op, ctrl, port);
  }

 protected:
  void start_ports(const std::string &card_words = "", const std::string &ctrl_words = "",
                   const std::string &lines = "") {
    start(queuetest::card_text(8, " nodeid=0x01000300" + card_words, ctrl_words, lines));
    ctx_->instance_valid = 0;
  }
  // The port carries these interface handles (known to the interface manager).
  void give(uint32_t q, const std::vector<uint32_t> &handles) {
    optics_ctx *pp = p(q);
    pp->ifh_count = static_cast<uint8_t>(handles.size());
    for (size_t i = 0; i < handles.size() && i < OPTICS_MAX_IFH; ++i) {
      pp->ifhandles[i] = handles[i];
      known(handles[i]);
    }
  }
  static sysdb_vrfn_item_t *item(uint32_t event, const char *old_v, const char *new_v, uint8_t options = 0) {
    const hostos_sysdb_val o = old_v != nullptr ? text(old_v) : hostos_sysdb_val{};
    const hostos_sysdb_val n = new_v != nullptr ? text(new_v) : hostos_sysdb_val{};
    return hostos_sysdb_ctl_item_build("/cfg/node/act/0_3_CPU0/port_config/0/1/0/mode/speed", event, &o, &n,
                                       nullptr, options, 1, 1, 1);
  }
  using verify_fn = int (*)(sysdb_vrfn_item_t *, char **, uint32_t *, void *, void **);
  // A verify handler's verdict (accepted left at the database's sentinel when the handler gives none).
  static Verdict verdict(verify_fn fn, sysdb_vrfn_item_t *it, void **keys) {
    char *msg = nullptr;
    uint32_t accepted = HOSTOS_SYSDB_ACCEPTED_SENTINEL;
    Verdict v{fn(it, &msg, &accepted, nullptr, keys), accepted, msg != nullptr ? msg : ""};
    free(msg);
    return v;
  }
  static Verdict verify(sysdb_vrfn_item_t *it, uint32_t sp, uint32_t ep, uint32_t ctrl) {
    void *keys[3] = {&sp, &ep, &ctrl};
    return verdict(optics_cfg_port_mode_verify, it, keys);
  }
  static int apply(sysdb_vrfn_item_t *it, uint32_t sp, uint32_t ep, uint32_t ctrl) {
    void *keys[3] = {&sp, &ep, &ctrl};
    return optics_cfg_port_mode_apply(it, nullptr, keys);
  }
  const optics_driver_controller_delete_type *head_delete(uint32_t q) {
    return p(q)->op_list != nullptr ? p(q)->op_list->delete_req : nullptr;
  }
  const optics_driver_controller_update_type *head_update(uint32_t q) {
    return p(q)->op_list != nullptr ? p(q)->op_list->update_req : nullptr;
  }
  const optics_driver_controller_create_type *head_create(uint32_t q) {
    return p(q)->op_list != nullptr ? p(q)->op_list->create_req : nullptr;
  }
  std::vector<uint32_t> modes(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t q = first; q <= last; ++q) v.push_back(p(q)->port_mode);
    return v;
  }
  // The own node's path element.
  static std::string node() {
    uint32_t nodeid = 0;
    char name[256] = {0};
    EXPECT_EQ(0, platform_get_my_nodeid(&nodeid));
    EXPECT_EQ(0, platform_get_node_name_from_nodeid(nodeid, name, sizeof name));
    return std::string(name).substr(4);
  }
  // Drops whatever a case left queued.
  void clear_queues() {
    for (uint32_t q = 0; q < 8; ++q)
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
  }
  // Completes every queued operation head by head, the follow-ups the completions queue included.
  void complete_all() {
    for (int round = 0; round < 8; ++round) {
      for (uint32_t q = 0; q < 8; ++q)
        if (p(q)->op_list != nullptr) complete({q}, p(q)->op_list->create_req != nullptr ? 1 : 0);
      run();
    }
  }
  static uint32_t pd_mode(uint32_t q) {
    hostos_card_port_info i{};
    hostos_card_port_info_get(0, q, &i);
    return i.port_mode;
  }
};

}  // namespace pmtest
