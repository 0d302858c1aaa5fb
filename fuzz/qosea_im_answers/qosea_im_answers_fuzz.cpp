// The interface manager's answers to the QoS agent's queries as outside input: the bundle-member list (attribute 82)
// of any bytes, the main interface's L2 flag (group 30, attribute 58) of any length, and a table of interfaces whose
// types and control parents the input chooses (bundles, bundle children, parents missing, unknown or themselves).
// Read through the agent's member-state query, its main-interface queries and its interface classification, and
// through a capability add of a policy on the bundle (the interface manager's own message), whose member
// processing reads the member states. Each reader answers what the manager answered: a member list that decodes is
// handed out whole, one that does not is an empty list; the L2 flag is the answer's first word; types, parents and
// the bundle test follow the table; every value block and decoded list is given back; the bundle context counts as
// active exactly the members the manager called active. Each input starts from reset stand-ins and a fresh agent.
//
// Input: byte 0 the member states (bit i: port i active), byte 1 the answer mode (bits 0-1: attribute 82 from the
// table, from the input, for every handle, or failed; bit 2: a per-handle L2 flag answer follows; bit 3: the
// capability add runs), then four rows (type byte, parent byte), then the answers' bytes (a length byte and the
// bytes for each), then the member count of the capability add.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "dnx_intf_types.h"
#include "qosea_bndl.h"
#include "qosea_caps.h"
#include "qosea_classify.h"
#include "qosea_ctx.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "qosea_im_answers_fuzz", __LINE__)

constexpr uint32_t kBundle = 0x6000, kSub = 0x6001, kUnknown = 0x7777;
constexpr uint32_t kRows[] = {0x6800, 0x6801, 0x6802, 0x6803};
constexpr uint32_t kPorts = 6;
constexpr uint16_t kTypes[] = {DNX_IM_TYPE_BUNDLE, DNX_IM_TYPE_BUNDLE_CHILD, 30, 1};

uint32_t port(uint32_t i) { return 0x6100 + i; }

void add_row(uint32_t ifh, const std::string &name, uint16_t type, uint32_t parent, uint8_t npu, uint16_t spa) {
  hostos_im_intf r{};
  r.ifh = ifh;
  strncpy(r.name, name.c_str(), sizeof r.name - 1);
  r.im_type = type;
  r.parent = parent;
  r.npu = npu;
  r.spa_id = spa;
  check(hostos_im_add(&r) == 0);
}

// The card as start-up leaves it: a bundle of six ports on the card's NPUs, a sub-interface of it, the input's
// rows, and the agent connected to the interface manager on evm.
void agent_up(uint8_t states, const uint8_t rows[4][2], void *evm) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile = {kQoseaLagProfileMarker, kQoseaFuzzMaxTrunks, 16, 2};
  check(dpa_qosea_oper_context_init() == 0 && qosea_fuzz_start_window(0) == 0);
  add_row(kBundle, "Bundle-Ether1", DNX_IM_TYPE_BUNDLE, 0, 0, 0);
  add_row(kSub, "Bundle-Ether1.1", DNX_IM_TYPE_BUNDLE_CHILD, kBundle, 0, 0);
  for (uint32_t i = 0; i < kPorts; ++i) {
    const auto npu = static_cast<uint8_t>(i % oper_ctx.num_oper_npu_ctx);
    add_row(port(i), "HundredGigE0/0/0/" + std::to_string(i), 30, 0, npu, static_cast<uint16_t>(i));
    check(hostos_im_set_pic(port(i), 0x10) == 0 && hostos_im_set_bandwidth(port(i), 10000) == 0);
    check(hostos_im_bundle_add_member(kBundle, port(i), (states >> i & 1) != 0 ? IMC_VIMI_STATE_ACTIVE : 1) == 0);
  }
  const uint32_t parents[] = {kBundle, kRows[0], kRows[1], 0, kUnknown, kSub, 0xffffffffu, 0};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint8_t t = rows[k][0], p = rows[k][1];
    const uint16_t type = (t & 0x80) != 0 ? t : kTypes[t % 4];
    const uint32_t parent = p % 9 == 8 ? kRows[k] : parents[p % 9];  // 8: its own parent
    add_row(kRows[k], "Row" + std::to_string(k), type, parent, 0, 0);
  }
  oper_ctx.evm = evm;
  check(dpa_qosea_im_connect(&oper_ctx) >= 0);
}

// The handles the queries ask about: the card's, its rows and one nobody knows.
const uint32_t kAsked[] = {kBundle, kSub, port(0), kRows[0], kRows[1], kRows[2], kRows[3], kUnknown};

struct row_view {
  bool known;
  uint16_t type;
  uint32_t parent;
};
row_view view(uint32_t ifh) {
  hostos_im_intf r{};
  if (hostos_im_get(ifh, &r) != 0) return {false, 0, 0};
  return {true, r.im_type, r.parent};
}

// Types, parents and the bundle test, as the table says.
void check_main_queries() {
  for (uint32_t ifh : kAsked) {
    const row_view v = view(ifh);
    check(dnx_qosea_get_intf_type(ifh) == v.type);
    uint32_t ptype = 0xeeee;
    const uint32_t parent = dnx_qosea_get_parent_ifh(ifh, &ptype);
    check(parent == v.parent);
    if (parent != 0) check(ptype == view(parent).type);
    uint32_t flag = 0xeeee;
    const uint32_t rc = dpa_qosea_ifh_is_bundle(ifh, &flag);
    row_view at = v;
    if (v.known && v.type == DNX_IM_TYPE_BUNDLE_CHILD) at = v.parent != 0 ? view(v.parent) : row_view{false, 0, 0};
    if (!at.known) {
      check(rc == static_cast<uint32_t>(IMC_ERR_ABSENT) && flag == 0);
      continue;
    }
    check(rc == 0 && flag == (at.type == DNX_IM_TYPE_BUNDLE ? 1u : 0u));
  }
}

// The L2 flag is the answer's first word (zero-padded), or 0 when there is none.
void check_l2_flag(uint32_t ifh, const std::vector<uint8_t> *answer) {
  uint32_t out = 0xeeee;
  check(dnx_qosea_get_l2trans_attr(ifh, &out) == 0);
  uint32_t want = 0;
  if (answer != nullptr && !answer->empty()) memcpy(&want, answer->data(), answer->size() < 4 ? answer->size() : 4);
  check(out == want);
}

// Member states: whatever the bundle's value, a list that decodes comes back whole, one that does not comes back
// empty, a failed query is its code, and every block and list is given back.
void check_member_states(uint32_t asked, const std::vector<uint8_t> *answer, int32_t failed) {
  imc_vimi_list *list = nullptr;
  const int rc = dpa_qosea_bndl_mbrs_state_query(asked, &list);
  check(hostos_im_attr_values_held() == 0);
  if (failed != 0) {
    check(rc == failed && list == nullptr);
    return;
  }
  std::vector<uint8_t> value;
  if (answer != nullptr) {
    value = *answer;
  } else {
    value.resize(4 + 8 * kPorts);
    check(hostos_im_get_attr(kBundle, HOSTOS_IM_ATTR_BUNDLE_MEMBERS, value.data(), value.size()) > 0);
  }
  check(rc == 0 && list != nullptr);
  uint32_t count = 0;
  if (value.size() >= 4) memcpy(&count, value.data(), 4);
  const bool decodes = value.size() >= 4 && count <= 0xffff && count <= (value.size() - 4) / 8;
  check(list->count == (decodes ? count : 0));
  for (uint32_t i = 0; i < list->count; ++i) {
    uint32_t ifh = 0;
    memcpy(&ifh, &value[4 + 8 * i], 4);
    check(list->members[i].ifh == ifh && list->members[i].state == value[8 + 8 * i]);
  }
  imc_attr_vimi_decode_cleanup(list);
  check(hostos_im_vimi_lists_held() == 0);
}

// Members of an entry the manager's list calls active (a member it lists twice counts once).
uint32_t active_in(const std::vector<uint32_t> &members, const imc_vimi_list &list) {
  uint32_t n = 0;
  for (uint32_t m : members)
    for (uint32_t k = 0; k < list.count; ++k)
      if (list.members[k].ifh == m && list.members[k].state == IMC_VIMI_STATE_ACTIVE) {
        ++n;
        break;
      }
  return n;
}

// A capability add of a policy on the bundle with the first `n` ports as its members: answered, and the bundle's
// context (when the add made one) counts as active the members the manager's list calls active.
void caps_add(uint32_t n) {
  hostos_policy::ClassDef cd;
  cd.name = "class-default";
  cd.class_default = true;
  cd.actions = {hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 0, 0}})};
  check(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {cd}, {}}) == 0);
  std::vector<uint32_t> members;
  for (uint32_t i = 0; i < n; ++i) members.push_back(port(i));
  const hostos_im_ea_init init{kBundle, 0, 0, 0, 0, 0, 1, "pmap", ""};  // a main interface is its own parent
  hostos_im_ea_entry e{};
  e.ifh = kBundle;
  e.caps_id = 165;
  e.init = &init;
  e.replication_type = 1;
  e.members = members.data();
  e.member_count = static_cast<uint16_t>(n);
  e.init_data_cmd = 3;
  hostos_im_ea *m = hostos_im_ea_caps_add(&e, 1);
  check(m != nullptr);
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> msg(bytes, bytes + len);
  hostos_im_ea_replies_clear();
  // What the agent's own query answers now is what its member processing reads.
  imc_vimi_list *list = nullptr;
  const int qrc = dpa_qosea_bndl_mbrs_state_query(kBundle, &list);
  dpa_qosea_process_caps_add(msg.data(), static_cast<uint32_t>(msg.size()));
  hostos_im_ea_free(m);
  check(hostos_im_ea_replies() == 1);
  hostos_im_ea_reply rep{};
  check(hostos_im_ea_reply_get(0, &rep) == 0 && rep.count == 1);
  uint32_t ifh = 0;
  int32_t status = -1;
  uint32_t mcount = 0;
  check(hostos_im_ea_reply_entry(0, 0, &ifh, &status, nullptr, 0, &mcount) == 0 && ifh == kBundle);
  dpa_qosea_bndl_ctx *c = nullptr;
  if (status == 0 && qrc == 0 && dpa_qosea_bndl_ctx_find(kBundle, &c, nullptr) == 0 && c != nullptr) {
    uint32_t active = 0;
    for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx; ++npu) active += c->npu[npu].active_mbrs;
    check(active == active_in(members, *list));
  }
  if (list != nullptr) imc_attr_vimi_decode_cleanup(list);
  check(hostos_im_attr_values_held() == 0 && hostos_im_vimi_lists_held() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qosea_fuzz_private_run_dir("qosea_im_answers_fuzz");
  void *evm = nullptr;
  struct ResetAfterInput {
    void **evm;
    ~ResetAfterInput() {
      if (*evm != nullptr) event_manager_destroy(*evm);
      qosea_fuzz_reset_agent();
    }
  } reset_after_input{&evm};
  qosea_fuzz_reader in{data, size};
  const uint8_t states = in.u8(), mode = in.u8();
  uint8_t rows[4][2];
  for (auto &r : rows) r[0] = in.u8(), r[1] = in.u8();
  evm = hostos_evm_new("qosea_im_answers_fuzz");
  check(evm != nullptr);
  agent_up(states, rows, evm);

  // The member list: the table's, the input's for the bundle or for every handle, or the bundle's entry failed.
  std::vector<uint8_t> members(in.u8());
  for (uint8_t &b : members) b = in.u8();
  const std::vector<uint8_t> *member_answer = nullptr;
  int32_t failed = 0;
  switch (mode & 3) {
    case 1:
    case 2:
      check(hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, (mode & 3) == 1 ? kBundle : HOSTOS_CTL_ANY,
                                 HOSTOS_IM_ATTR_BUNDLE_MEMBERS, members.data(), members.size(),
                                 HOSTOS_CTL_UNTIL_CLEARED) == 0);
      member_answer = &members;
      break;
    case 3:
      failed = static_cast<int32_t>(0x409a0000u | in.u8());
      check(hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, kBundle, failed, 0, HOSTOS_CTL_UNTIL_CLEARED) == 0);
      break;
    default: break;
  }
  // The L2 flag of one handle.
  const uint32_t l2_of = kAsked[in.u8() % (sizeof kAsked / sizeof *kAsked)];
  std::vector<uint8_t> l2(in.u8() % 12);
  for (uint8_t &b : l2) b = in.u8();
  if ((mode & 4) != 0)
    check(hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, l2_of, 58, l2.data(), l2.size(), -1) == 0);

  check_main_queries();
  for (uint32_t ifh : kAsked) check_l2_flag(ifh, (mode & 4) != 0 && ifh == l2_of ? &l2 : nullptr);
  for (uint32_t asked : {kBundle, kSub}) check_member_states(asked, member_answer, failed);
  if ((mode & 8) != 0 && failed == 0) caps_add(1 + in.u8() % kPorts);
  return 0;
}
