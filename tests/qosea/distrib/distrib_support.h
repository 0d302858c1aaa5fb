// What the distribution tests share: the agent's contexts and window on a card of node 0x0001, remote handles whose
// rack and slot name their node (the interface manager's default handle format: rack bits 24-31, slot 16-23),
// policies of a known shape, and builders of other nodes' messages.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_destmap.h"
#include "qosea_distrib.h"
#include "qosea_fixture.h"
#include "qosea_iftree.h"
#include "qosea_shm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"

namespace qoseatest {

inline constexpr uint16_t kNodeB = 0x0002, kNodeC = 0x0003;
// A handle of node `node`: rack and slot in bits 16-31.
inline constexpr uint32_t remote_ifh(uint16_t node, uint16_t low) { return static_cast<uint32_t>(node) << 16 | low; }

// A flat policy of n classes (one level), or a parent whose class-default carries a child of n - 1 classes.
inline void define_policy(const std::string &name, uint32_t classes, bool two_levels = false) {
  using namespace hostos_policy;
  if (!two_levels) {
    PolicyMapDef p{name, {}, {}};
    for (uint32_t i = 1; i <= classes; ++i) {
      ClassDef c;
      c.name = i < classes ? "c" + std::to_string(i) : "class-default";
      c.class_default = i == classes;
      p.classes.push_back(c);
    }
    ASSERT_EQ(define(p), 0);
    return;
  }
  auto child = std::make_shared<PolicyMapDef>(PolicyMapDef{name + "-child", {}, {}});
  for (uint32_t i = 1; i < classes; ++i) {
    ClassDef c;
    c.name = i < classes - 1 ? "k" + std::to_string(i) : "class-default";
    c.class_default = i == classes - 1;
    child->classes.push_back(c);
  }
  ActionDef sp = action_service_policy(*child);
  ClassDef top;
  top.name = "class-default";
  top.class_default = true;
  top.actions.push_back(sp);
  ASSERT_EQ(define(PolicyMapDef{name, {top}, {}}), 0);
}

// An interface entry of a VOQ_PROG message: num_voqs queues on COS 0.. with class ids 1..
inline std::unique_ptr<dpa_qosea_distrib_data_st> intf_entry(uint32_t ifh, const char *policy, uint32_t num_voqs) {
  std::unique_ptr<dpa_qosea_distrib_data_st> e(new dpa_qosea_distrib_data_st());
  e->ifh = ifh;
  snprintf(e->policy_name, sizeof e->policy_name, "%s", policy);
  e->num_voqs = num_voqs;
  for (uint32_t d = 0; d < num_voqs && d < 8; ++d) {
    e->dclass_array[d].class_id = static_cast<uint16_t>(d + 1);
    e->dclass_array[d].cosq = d;
    e->dclass_array[d].queue_limit = 100000 * (d + 1);
  }
  e->cos_prio_bmap = 0x80;
  e->sub_ifhs_data.p_match = 0xFF;
  return e;
}

// A message of one operation: voq_oper, then the entries' bytes.
template <class E>
std::vector<uint8_t> message(uint32_t oper, const std::vector<const E *> &entries) {
  std::vector<uint8_t> m(4 + entries.size() * sizeof(E));
  memcpy(m.data(), &oper, 4);
  for (size_t i = 0; i < entries.size(); ++i) memcpy(m.data() + 4 + i * sizeof(E), entries[i], sizeof(E));
  return m;
}

inline uint32_t consume(const std::vector<uint8_t> &m, uint16_t sender) {
  return dpa_qosea_distrib_consumer_process_msg(m.size(), m.data(), sender);
}

// The remote-interface entry of (ifh, aggr), or null.
inline if_info *remote(uint32_t ifh, uint32_t aggr = 0) {
  void *n = nullptr;
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(ifh, aggr, 0, &n), 0u);
  return static_cast<if_info *>(n);
}

// A remote TM port as the PIC handler makes it for a physical port of another node.
inline void remote_port(uint32_t ifh, uint32_t rack, uint32_t slot) {
  dpa_qosea_voq_create_req req{};
  req.ifh = ifh;
  req.rack = rack;
  req.slot = slot;
  req.max_bw_kbps = 100000000;
  req.port = 10;
  ASSERT_EQ(dpa_qosea_tm_remote_intf_create(&req, 0x800, 0x3, 0, 0), 0u);
}

// One trace record of the distribution or the remote-interface tree: its id, its number words (0 in a text word's
// place) and its texts, in word order.
struct trace_rec {
  uint64_t id;
  std::vector<uint64_t> words;
  std::vector<std::string> texts;
  bool operator==(const trace_rec &o) const { return id == o.id && words == o.words && texts == o.texts; }
};
inline std::ostream &operator<<(std::ostream &os, const trace_rec &r) {
  os << std::hex << "0x" << r.id << " {";
  for (uint64_t w : r.words) os << " 0x" << w;
  os << " }" << std::dec;
  for (const std::string &t : r.texts) os << " \"" << t << "\"";
  return os;
}

// The records of the distribution (DISTRIB, DISTRIB-ERR) and tree (IF_TREE, IF_TREE-ERR) categories in a trace
// buffer, oldest first. Every record is checked to carry the words its id declares.
inline std::vector<trace_rec> distrib_traces(const char *buffer) {
  std::vector<trace_rec> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        const uint64_t category = ((r->id >> 24) & 0x3f) - 1;
        EXPECT_EQ(r->nwords, (r->id >> 32) & 0xff) << std::hex << r->id;
        EXPECT_EQ(r->strmask, r->id >> 40) << std::hex << r->id;
        if (category < 38 || category > 41) return 0;
        trace_rec t{r->id, {}, {}};
        for (unsigned k = 0; k < r->nwords; ++k) {
          const bool text = (r->strmask >> k & 1) != 0;
          t.words.push_back(text ? 0 : r->words[k]);
          if (text) t.texts.emplace_back(reinterpret_cast<const char *>(static_cast<uintptr_t>(r->words[k])));
        }
        static_cast<std::vector<trace_rec> *>(ctx)->push_back(std::move(t));
        return 0;
      },
      &out);
  return out;
}

// The agent's trace buffers open for one test: they are process-wide, so the test ends with them closed again.
struct trace_scope {
  trace_scope() { EXPECT_EQ(dpa_qosea_ltrace_init(), 0); }
  ~trace_scope() {
    qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
    qos_ea_ltr_ptr = nullptr;
  }
  // The records written to the buffer since the last call for it.
  std::vector<trace_rec> fresh(const char *buffer) {
    std::vector<trace_rec> all = distrib_traces(buffer);
    size_t &seen = std::string(buffer) == "qos_ea/errors" ? seen_err_ : seen_evt_;
    std::vector<trace_rec> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return out;
  }
  size_t seen_evt_ = 0, seen_err_ = 0;
};

class QoseaDistrib : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    hostos_group_set_local_node(0x0001);
    evm_ = hostos_evm_new("qosea_distrib");
    ASSERT_EQ(world_up(), 0u);
    oper_ctx.evm = evm_;
    qosea_distrib_timer_reset_for_test();
    dpa_qosea_dist_sub_ifhs_drop();
  }
  void TearDown() override {
    dpa_qosea_dist_sub_ifhs_drop();
    qosea_distrib_timer_reset_for_test();
    world_down();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    QoseaTest::TearDown();
  }
  // The syslog lines written so far that hold text.
  size_t syslogs(const std::string &text) const {
    std::ifstream in(root() + "/var/log/messages");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
  void *evm_ = nullptr;
};

}  // namespace qoseatest
