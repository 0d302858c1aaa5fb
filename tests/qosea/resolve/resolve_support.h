// Shared builders of the resolver's tests, its benchmark and its fuzz target: policies from the policy model's
// builder and interface records of the agent's world.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "hostos/sim/policy/policy_ctl.h"
#include "qosea_ifqos.h"
#include "qosea_resolve.h"

namespace qosearesolve {

using hostos_policy::ActionDef;
using hostos_policy::ClassDef;
using hostos_policy::PoliceDef;
using hostos_policy::PolicyMapDef;

inline plwkr_param_t kbps(uint32_t v) { return {v, PLWKR_UNIT_KBPS}; }
inline plwkr_param_t pct(uint32_t v) { return {v, PLWKR_UNIT_PERCENT}; }
inline plwkr_param_t ms(uint32_t v) { return {v, PLWKR_UNIT_MS}; }
inline plwkr_param_t us(uint32_t v) { return {v, PLWKR_UNIT_US}; }
inline plwkr_param_t bytes(uint32_t v) { return {v, PLWKR_UNIT_BYTES}; }

inline ClassDef klass(const std::string &name, std::vector<ActionDef> actions) {
  ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.actions = std::move(actions);
  return c;
}
inline ClassDef cdef(std::vector<ActionDef> actions = {}) { return klass("class-default", std::move(actions)); }
inline PolicyMapDef pmap(const std::string &name, std::vector<ClassDef> classes) {
  PolicyMapDef p;
  p.name = name;
  p.classes = std::move(classes);
  return p;
}

inline plwkr_police_action_t pact(uint32_t type) { return plwkr_police_action_t{type, 0, 0, 0, 0}; }
// A single-rate policer: conform transmit, exceed drop.
inline ActionDef police(plwkr_param_t conform) {
  PoliceDef p;
  p.conform_rate = conform;
  p.conform = {pact(PLWKR_POLICE_TRANSMIT)};
  p.exceed = {pact(PLWKR_POLICE_DROP)};
  return hostos_policy::action_police(p);
}
inline ActionDef mark(uint32_t type, uint16_t value) {
  return hostos_policy::action_mark({plwkr_mark_entry_t{type, 0, value, 0}});
}
inline ActionDef tc(uint16_t value) { return mark(PLWKR_MARK_TRAFFIC_CLASS, value); }

// Three queues for a 100 Gbps port: a priority class on traffic class 5 shaped to 10 Gbps (3000-byte burst) with a
// limit of 500 us, a class on traffic class 3 with 60 percent of the excess and a limit of 100,000 bytes, and the
// class-default with the other 40 percent shaped to 20 Gbps (6000-byte burst) with a limit of 1 ms.
inline PolicyMapDef three_queues(const std::string &name = "pq3") {
  auto tc_class = [](const std::string &cname, uint8_t t, std::vector<ActionDef> a) {
    ClassDef c = klass(cname, std::move(a));
    c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{t, t}})};
    return c;
  };
  auto limit = [](plwkr_param_t v) {
    hostos_policy::QueueLimitDef d;
    d.limit = v;
    return hostos_policy::action_queue_limit({d});
  };
  using hostos_policy::action_bw_remaining;
  using hostos_policy::action_shape;
  return pmap(name, {tc_class("voice", 5, {hostos_policy::action_priority(1), action_shape(kbps(10000000), bytes(3000)),
                                           limit(us(500))}),
                     tc_class("data", 3, {action_bw_remaining(pct(60)), limit(bytes(100000))}),
                     cdef({action_bw_remaining(pct(40)), action_shape(kbps(20000000), bytes(6000)), limit(ms(1))})});
}

// The walker's handle of a defined policy, as the resolver takes it.
inline uint64_t handle_of(const PolicyMapDef &def) {
  if (hostos_policy::define(def) != 0) return 0;
  return reinterpret_cast<uint64_t>(hostos_policy::policy_handle(def.name));
}

inline void name_record(if_qos *rec, const std::string &name) {
  memset(rec->policy_name, 0, sizeof(rec->policy_name));
  strncpy(rec->policy_name, name.c_str(), sizeof(rec->policy_name) - 1);
}

}  // namespace qosearesolve
