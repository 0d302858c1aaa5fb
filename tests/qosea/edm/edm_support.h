// What the show provider tests share: the agent's contexts with the providers started on the test's own event
// manager, show requests through the database stand-in with their answers read back, records decoded by name,
// and the agent's debug prints.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_edm.h"
#include "qosea_fixture.h"
#include "qosea_show_bags.h"
#include "qosea_world.h"

namespace qoseatest {

// One decoded record: field name -> number or text.
struct decoded {
  bool ok = false;
  std::map<std::string, uint64_t> num;
  std::map<std::string, std::string> text;
  std::vector<std::string> names;  // in encoding order
  uint64_t at(const std::string &n) const {
    auto it = num.find(n);
    EXPECT_NE(it, num.end()) << n;
    return it == num.end() ? ~0ull : it->second;
  }
  bool has(const std::string &n) const { return num.count(n) != 0 || text.count(n) != 0; }
};

inline decoded decode(const void *buf, uint32_t len, const bag_desc_t &desc) {
  decoded d;
  std::vector<hostos_sysdb_bag_field> f(4096);
  const long n = hostos_sysdb_ctl_bag_decode(buf, len, &desc, f.data(), f.size());
  if (n < 0) return d;
  d.ok = true;
  for (long i = 0; i < n && i < static_cast<long>(f.size()); ++i) {
    d.names.emplace_back(f[i].name);
    if (f[i].is_text)
      d.text[f[i].name] = f[i].is_null ? std::string("<null>") : std::string(f[i].text);
    else
      d.num[f[i].name] = f[i].value;
  }
  return d;
}

// The answer of one show request as the database hands it back.
struct show_answer {
  int answered = 0;
  int rc = 0;
  uint32_t provider = 0;
  int more = 0;
  std::vector<uint8_t> value;  // get
  struct entry {
    std::string name;
    uint32_t kind;
    std::vector<uint8_t> value;
  };
  std::vector<entry> entries;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const entry &e : entries) out.push_back(e.name);
    return out;
  }
};

// One show request through the database stand-in, answered on evm, and its answer read back.
inline show_answer edm_show(void *evm, int kind, const std::string &path, uint32_t flags = 0,
                          const char *last = nullptr, uint32_t missing = 0, uint16_t limit = 0) {
  const std::string whole = path.rfind("voq_usage", 0) == 0 ? "/oper/dpa_qosea/voq/node0_0_CPU0/" + path
                                                             : "/oper/dpa_qosea/node0_0_CPU0/" + path;
  hostos_sysdb_show_req req{kind, whole.c_str(), flags, limit, last};
  const uint64_t id = hostos_sysdb_ctl_show_missing(&req, missing);
  show_answer a;
  EXPECT_NE(id, 0u);
  hostos_evm_run_until_idle(evm);
  hostos_sysdb_show_result r{};
  EXPECT_EQ(hostos_sysdb_ctl_show_result(id, &r), 0);
  a.answered = r.answered;
  a.rc = r.rc;
  a.provider = r.provider;
  a.more = r.more;
  if (r.value != nullptr) a.value.assign(static_cast<const uint8_t *>(r.value), static_cast<const uint8_t *>(r.value) + r.length);
  for (uint32_t i = 0; i < r.entries; ++i) {
    hostos_sysdb_show_entry e{};
    if (hostos_sysdb_ctl_show_entry(id, i, &e) != 0) break;
    show_answer::entry x{e.name, e.kind, {}};
    if (e.value != nullptr) x.value.assign(static_cast<const uint8_t *>(e.value), static_cast<const uint8_t *>(e.value) + e.length);
    a.entries.push_back(x);
  }
  return a;
}

// The agent's debug prints since the last clear, and whether one of them holds text.
inline std::vector<std::string> edm_prints() {
  std::vector<std::string> out;
  char buf[1024];
  for (size_t i = 0; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0) out.emplace_back(buf);
  return out;
}
inline bool edm_printed(const std::string &text) {
  for (const std::string &p : edm_prints())
    if (p.find(text) != std::string::npos) return true;
  return false;
}

class EdmTest : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    qosea_edm_reset_for_test();
    evm_ = hostos_evm_new("qosea_edm_test");
    ASSERT_NE(evm_, nullptr);
    oper_ctx.evm = evm_;
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 1);
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_EDM], 1);
    debug_ctl_output_clear();
  }
  void TearDown() override {
    qosea_edm_reset_for_test();
    world_down();
    QoseaTest::TearDown();
  }

  void run() { hostos_evm_run_until_idle(evm_); }

  // Stand-ins and providers as new, for one more start in the same test; the prints switched on again.
  void fresh_stand_ins() {
    hostos_ctl_reset_all();
    qosea_edm_reset_for_test();
    evm_ = hostos_evm_new("qosea_edm_test");
    oper_ctx.evm = evm_;
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 1);
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_EDM], 1);
  }

  // The providers started as the agent's start-up starts them, and their connections run.
  void start() {
    ASSERT_EQ(dpa_qosea_edm_init(&oper_ctx), 0u);
    run();
  }

  // A database restart: every connection goes down and comes back, and the open callbacks run again.
  void restart_database() {
    event_conn_t *conns[16];
    const size_t n = hostos_event_conn_ctl_list(conns, 16);
    for (size_t i = 0; i < n && i < 16; ++i) hostos_event_conn_ctl_down(conns[i]);
    run();
    for (size_t i = 0; i < n && i < 16; ++i) hostos_event_conn_ctl_up(conns[i]);
    run();
  }

  show_answer show(int kind, const std::string &path, uint32_t flags = 0, const char *last = nullptr,
                   uint32_t missing = 0, uint16_t limit = 0) {
    return edm_show(evm_, kind, path, flags, last, missing, limit);
  }

  // Every provider registration since the reset, oldest first.
  std::vector<hostos_sysdb_edm_info> registrations() {
    std::vector<hostos_sysdb_edm_info> v(64);
    const size_t n = hostos_sysdb_ctl_edm_registrations(v.data(), v.size());
    v.resize(n < v.size() ? n : v.size());
    return v;
  }

  // The agent's prints since the fixture started.
  static std::vector<std::string> prints() { return edm_prints(); }
  static bool printed(const std::string &text) { return edm_printed(text); }

  void *evm_ = nullptr;
};

}  // namespace qoseatest
