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
