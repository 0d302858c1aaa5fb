// The match-data tests' world: the agent's contexts and window, a class record with its transient part, an
// interface record, class maps of the policy model, and records compared byte for byte.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_class.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_match.h"
#include "qosea_resolve.h"
#include "qosea_world.h"

namespace qoseamatch {

using hostos_policy::ClassDef;
using hostos_policy::Match;
using hostos_policy::PolicyMapDef;

constexpr uint32_t kIntf = 0x3200;
using Entry = std::array<uint8_t, DPA_FM_MATCH_ENTRY_SIZE>;

// An entry as the reset leaves it: every byte 0xff.
inline Entry blank_entry() {
  Entry e;
  e.fill(0xff);
  return e;
}
// Bytes from a hex string ("0a0c2e" -> {0x0a, 0x0c, 0x2e}); blanks are skipped.
inline std::vector<uint8_t> hex(const std::string &s) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}
// A record laid out as `overrides` say on a reset record (0xff, zeroed names and types).
inline std::vector<uint8_t> record_with(const std::vector<std::pair<size_t, std::string>> &overrides) {
  std::vector<uint8_t> r(sizeof(dpa_fm_match_data), 0xff);
  std::fill(r.begin(), r.begin() + 128, 0);
  std::fill(r.begin() + 976, r.begin() + 1008, 0);
  for (const auto &[off, bytes] : overrides) {
    const std::vector<uint8_t> b = hex(bytes);
    std::copy(b.begin(), b.end(), r.begin() + static_cast<long>(off));
  }
  return r;
}
inline std::string ascii_hex(const std::string &text) {
  std::string out;
  char buf[3];
  for (unsigned char c : text) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out + "00";
}
inline std::vector<uint8_t> bytes_of(const dpa_fm_match_data &md) {
  const auto *p = reinterpret_cast<const uint8_t *>(&md);
  return std::vector<uint8_t>(p, p + sizeof md);
}

inline ClassDef klass(const std::string &name, std::vector<Match> matches, uint32_t mode = 0) {
  ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.mode = mode;
  c.matches = std::move(matches);
  return c;
}
inline PolicyMapDef pmap(const std::string &name, std::vector<ClassDef> classes) {
  PolicyMapDef p;
  p.name = name;
  p.classes = std::move(classes);
  return p;
}

class MatchTest : public qoseatest::QoseaTest {
 protected:
  if_qos *rec = nullptr;
  class_info *cls = nullptr;

  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    ASSERT_EQ(qoseatest::world_up(), 0u);
    qoseatest::world_intf(kIntf, "HundredGigE0/0/0/5", 15, 0);
    rec = qoseatest::world_record(kIntf, 0, 0, DNX_QOSEA_L3_MAIN_IF);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(dpa_qosea_class_info_alloc(&cls, 1), 0u);
  }
  void TearDown() override {
    if (cls != nullptr) {
      free(cls->tmp);
      cls->tmp = nullptr;
      dpa_qosea_class_info_free(cls);
    }
    qoseatest::world_down();
    QoseaTest::TearDown();
  }

  // The class record as the policy walk leaves it before the criteria are copied.
  void set_class(const std::string &name, uint32_t level, uint32_t flags, uint32_t mqc_action = 0) {
    memset(cls->class_name, 0, sizeof cls->class_name);
    snprintf(cls->class_name, sizeof cls->class_name, "%s", name.c_str());
    cls->level = level;
    cls->class_flags = flags;
    cls->mqc_action = mqc_action;
    cls->tc_val = -1;
    cls->match_flags = 0;
    cls->is_tc_range = 0;
    cls->qos_group_val = 0;
    cls->mpls_disp_match = 0;
  }
  void set_record(const std::string &policy, uint32_t direction, uint32_t etm = 0) {
    memset(rec->policy_name, 0, sizeof rec->policy_name);
    snprintf(rec->policy_name, sizeof rec->policy_name, "%s", policy.c_str());
    rec->direction = direction;
    rec->is_etm_enabled = etm;
  }

  // The class map of a class of a defined policy, found by walking it.
  static void *cmap_of(const PolicyMapDef &def, const std::string &cname) {
    if (hostos_policy::define(def) != 0) return nullptr;
    struct find {
      std::string name;
      void *hd;
    } f{cname, nullptr};
    plwkr_policy_map_do_for_all_classes(
        hostos_policy::policy_handle(def.name), nullptr,
        [](plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) -> int {
          auto *w = static_cast<find *>(ctx);
          void *cm = stack->level[depth].cmap_hd;
          const char *n = plwkr_cmap_get_name(cm, 0);
          if (n != nullptr && w->name == n) w->hd = cm;
          return 0;
        },
        nullptr, &f, 0);
    return f.hd;
  }
};

}  // namespace qoseamatch
