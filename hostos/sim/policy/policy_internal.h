// The policy model shared by the walker and the client halves of the stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/policy/policy_ctl.h"

namespace hostos_policy::detail {

using Checksum = std::array<uint8_t, PLWKR_CHKSUM_SIZE>;

struct CMap;

struct CMatch {
  uint64_t hd = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  std::vector<const char *> name_ptrs;
  plwkr_match_values_t rec{};
  const void *out = nullptr;  // what the walker hands out: &rec, or the value itself
  std::unique_ptr<CMap> nested;
};

struct CMap {
  uint64_t hd = 0;
  std::string name;
  uint32_t mode = 0;
  bool is_default = false;
  std::vector<std::unique_ptr<CMatch>> matches;
};

struct PMap;

// The record handed out comes first, so the handle is the record's address.
struct PAction {
  plwkr_paction_t rec{};
  // The data record and everything it points to.
  plwkr_priority_data_t priority{};
  plwkr_bw_data_t bw{};
  plwkr_wred_data_t wred{};
  std::vector<plwkr_wred_curve_t> curves;
  std::vector<std::vector<plwkr_wred_range_t>> ranges;
  plwkr_mark_data_t mark{};
  std::vector<plwkr_mark_entry_t> marks;
  plwkr_qlimit_data_t qlimit{};
  std::vector<plwkr_qlimit_entry_t> qlimits;
  std::vector<uint8_t> discard_classes;
  plwkr_police_data_t police{};
  std::vector<plwkr_police_action_t> conform, exceed, violate;
  std::string bucket;
  plwkr_shape_data_t shape{};
  plwkr_service_policy_data_t service{};
  std::unique_ptr<PMap> child;
};

struct PClass {
  plwkr_pclass_t rec{};
  uint32_t id = 0;  // policy-wide, depth-first from 1
  std::unique_ptr<CMap> cmap;
  std::vector<std::unique_ptr<PAction>> actions;
};

struct PMap {
  uint64_t hd = 0;
  std::string name;
  std::vector<uint32_t> vars;
  uint32_t owner_id = 0;  // id of the class whose service policy this is (0 at the top)
  std::vector<std::unique_ptr<PClass>> classes;
  uint32_t levels = 0;   // this map's level and those below it
  uint32_t total = 0;    // classes of this map and below
  Checksum chk{};
};

// One definition of a policy, built.
struct Tree {
  PolicyMapDef def;
  std::unique_ptr<PMap> top;
};

struct Policy {
  std::string name;
  uint64_t hd = 0;       // the policy handle, also the top level's policy-map handle
  uint64_t data_hd = 0;  // the policy-data handle
  std::unique_ptr<Tree> tree;
  std::vector<Secondary> secondaries;
};

enum class Kind : uint8_t { policy, data, pmap, cmap, cmatch };
struct Ref {
  Kind kind;
  void *obj;
};

using TargetKey = std::tuple<std::string, uint32_t, uint32_t, uint32_t>;

struct Transaction {
  uint32_t tid = 0;
  std::string policy;
  std::unique_ptr<Tree> old_tree;  // the definition before the modification, while it is not active
  std::vector<qos_client_target_array> targets;
  qos_client_target_info info{};
  uint32_t modify_flags = 0;
  bool rollback = false;
  bool restored = false;
  ModifyReport report;
};

struct State {
  std::recursive_mutex mu;
  hostos::ctl::control ctl{HOSTOS_POLICY_OP_COUNT};
  uint64_t salt = 0;
  uint64_t next_id = 0;
  std::map<std::string, std::unique_ptr<Policy>> policies;
  std::unordered_map<uint64_t, Ref> handles;
  std::unordered_map<const void *, PClass *> pclasses;
  std::unordered_map<const void *, PAction *> pactions;
  // Trees no longer active: records the agent may still point into stay readable until the reset.
  std::vector<std::unique_ptr<Tree>> retired;
  // Client.
  hostos_policy_lib_init init{};
  bool inited = false;
  std::map<TargetKey, uint32_t> downloads, releases;
  uint32_t bad_releases = 0;
  std::vector<void *> last_refs;
  std::map<std::pair<std::string, uint32_t>, uint32_t> verify_results;
  std::array<uint64_t, 5> verifier_calls{};
  std::vector<hostos_policy_status_record> statuses;
  uint64_t bad_vars = 0;
  uint32_t last_walk_flags = 0;
  std::map<uint32_t, std::unique_ptr<Transaction>> transactions;
  uint32_t next_tid = 1;
  Transaction *active = nullptr;  // the transaction whose step runs now
  size_t active_pass = 0;
  bool verify_seen = false;
  hostos_policy_verify_call last_verify{};
  std::map<std::string, std::unique_ptr<Tree>> proposed;  // verified in place of the committed definition
  bool lookup_done = false;
  int lookup_result = 0;
  uint32_t lookup_num = 0;
  std::vector<uint8_t> lookup_entries;
};

State &st();

// Model operations; the caller holds st().mu.
std::unique_ptr<Tree> build_tree(State &s, const PolicyMapDef &def, uint64_t top_hd, int *err);
void activate(State &s, Policy &p, std::unique_ptr<Tree> tree);  // registers the tree's handles
std::unique_ptr<Tree> deactivate(State &s, Policy &p);          // unregisters them, hands the tree back
void retire(State &s, std::unique_ptr<Tree> tree);
Policy *find_policy(State &s, const std::string &name);
Policy *policy_of_handle(State &s, void *hd);  // by policy handle only
PMap *pmap_of(State &s, void *hd);             // policy, policy-data or policy-map handle
PClass *pclass_of(State &s, void *hd);
CMap *cmap_of(State &s, void *hd);
int walk(PMap *pm, uint32_t depth, uint32_t base, plwkr_walk_fn sol, plwkr_walk_fn cls, plwkr_walk_fn eol, void *ctx,
         uint32_t flags, plwkr_walk_stack_t *stack);
uint64_t name_key(const std::string &name);
uint64_t fresh_salt();
// Forgets the model and salts the handles anew (the lock held).
void model_reset(State &s);

}  // namespace hostos_policy::detail
