// Bundle member messages (types 28 and 29) built from the input by the interface manager's own message builder,
// so their member arrays are real: entries naming a bundle with policies, its sub-interface, a bundle without
// context or an unknown handle, member lists drawn from ports whose member ids run past the database's slots and
// whose NPUs run past the card's, and raw edits of entry lengths and the batch count (never laying an entry over
// another's bytes: member arrays are addresses, which input bytes cannot name). Each batch is answered once
// with one result per entry when its entries chain inside the message, and refused without an answer otherwise;
// afterwards every bundle context's counts match its member slots. Each input starts from reset stand-ins and a
// fresh agent (contexts, window, TM caches).
//
// Input: byte 0 the platform and policies (bit 0 dual policies, bit 1 remove message, bit 2 ingress policy on the
// bundle, bit 3 egress policy on the bundle, bit 4 egress policy on the sub-interface), byte 1 the edit (bits 0-1:
// none, an entry length, the batch count; bits 2-3 the entry), bytes 2-5 the edit's value, byte 6 the entry count;
// then per entry a byte choosing the interface and a member count, and one byte per member choosing the port.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_ctx.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_types.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

namespace {

constexpr uint32_t kBundle = 0x6000, kSub = 0x6001, kOther = 0x6800, kUnknown = 0x7777;
constexpr uint32_t kPorts = 20;  // more than the 16 member slots of the profile below
constexpr uint32_t kInterfaces[] = {kBundle, kSub, kOther, kUnknown};

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t port(uint32_t i) { return 0x6100 + i; }

bool add_row(uint32_t ifh, const std::string &name, uint16_t type, uint32_t parent, uint8_t npu) {
  hostos_im_intf r{};
  r.ifh = ifh;
  strncpy(r.name, name.c_str(), sizeof r.name - 1);
  r.im_type = type;
  r.parent = parent;
  r.npu = npu;
  return hostos_im_add(&r) == 0;
}

// The card as start-up leaves it, with the bundle's ports spread over every NPU and one NPU past them.
bool agent_up(uint64_t variant) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return false;
  if (!qosea_fuzz_bind_im()) return false;
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile = {kQoseaLagProfileMarker, kQoseaFuzzMaxTrunks, 16, 2};
  if (dpa_qosea_oper_context_init() != 0 || qosea_fuzz_start_window(variant) != 0) return false;
  const uint32_t npus = oper_ctx.num_oper_npu_ctx;
  bool ok = add_row(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0, 0) &&
            add_row(kSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, kBundle, 0) &&
            add_row(kOther, "Bundle-Ether2", HOSTOS_IM_TYPE_BUNDLE, 0, 0);
  for (uint32_t i = 0; ok && i < kPorts; ++i) {
    const uint8_t npu = static_cast<uint8_t>(i % (npus + 1));
    ok = add_row(port(i), "HundredGigE0/0/" + std::to_string(npu) + "/" + std::to_string(i), 30, 0, npu) &&
         hostos_im_set_pic(port(i), 0x10 | ((i & 2) != 0 ? 1ull << 59 : 0)) == 0 &&
         hostos_im_set_bandwidth(port(i), 10000 * (i + 1)) == 0 &&
         hostos_im_bundle_add_member(i < kPorts - 2 ? kBundle : kOther, port(i), (i & 1) != 0 ? 1 : 3) == 0;
  }
  return ok;
}

// A policy on a bundle interface with the bundle's first ports, as the capability add attaches it.
void attach(uint32_t ifh, uint32_t type, uint32_t dir, uint64_t pdata, dpa_qosea_pol_type_info *pti) {
  uint32_t mbrs[] = {port(0), port(1), port(2)};
  uint8_t entry[QOSEA_UL_ENTRY_MIN] = {};
  const uint16_t n = 3;
  memcpy(entry + QOSEA_UL_ENTRY_MBR_COUNT, &n, sizeof n);
  const uint32_t *p = mbrs;
  memcpy(entry + QOSEA_UL_ENTRY_MBR_ARRAY, &p, sizeof p);
  mbr_info info{};
  if (dpa_qosea_mbr_info_process(ifh, entry, 0, nullptr, &info, pti) == 0) {
    std::vector<uint8_t> init(QOSEA_INIT_DATA_SIZE, 0);
    strcpy(reinterpret_cast<char *>(&init[QOSEA_INIT_DATA_POLICY_NAME]), "pmap");
    const uint32_t parent = ifh == kSub ? kBundle : 0;
    memcpy(&init[4], &parent, 4);
    const uint8_t sum[16] = {1};
    dpa_qosea_caps_add_bndl(ifh, &info, init.data(), nullptr, 0x11, pdata, sum, type, dir, 0, pti);
  }
  dpa_qosea_mbr_info_free(&info);
}

void attach_policies(uint8_t mode) {
  hostos_policy::ClassDef c1, c2;
  c1.name = "c1";
  c1.actions = {hostos_policy::action_bw_remaining({40, PLWKR_UNIT_PERCENT})};
  c2.name = "class-default";
  c2.class_default = true;
  check(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c1, c2}, {}}) == 0);
  const uint64_t pdata = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap"));
  const bool dual = (mode & 1) != 0;
  dpa_qosea_pol_type_info marking{}, queueing{};
  marking.marking = marking.dual_policy = 1;
  queueing.queueing = queueing.dual_policy = 1;
  if ((mode & 4) != 0) attach(kBundle, DNX_QOSEA_BUNDLE_IF, 0, pdata, nullptr);
  if ((mode & 8) != 0) {
    if (dual) attach(kBundle, DNX_QOSEA_BUNDLE_IF, 1, pdata, &marking);
    attach(kBundle, DNX_QOSEA_BUNDLE_IF, 1, pdata, dual ? &queueing : nullptr);
  }
  if ((mode & 16) != 0) attach(kSub, DNX_QOSEA_BUNDLE_SUB_IF, 1, pdata, dual ? &queueing : nullptr);
}

// Whether the entries chain inside the message for the count its first entry gives.
bool chains(const std::vector<uint8_t> &m) {
  if (m.size() < QOSEA_UL_ENTRY_MIN) return false;
  uint32_t count = 0;
  memcpy(&count, m.data() + 12, 4);
  if (count == 0) return false;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (m.size() - at < QOSEA_UL_ENTRY_MIN) return false;
    uint32_t len = 0;
    memcpy(&len, m.data() + at, 4);
    if (len < QOSEA_UL_ENTRY_MIN || len > m.size() - at) return false;
    at += len;
  }
  return true;
}

// Every context's counts agree with its member slots, in both arrays.
void check_database() {
  const uint32_t npus = oper_ctx.num_oper_npu_ctx, max = dnx_qosea_lag_profile.max_members;
  dpa_qosea_pol_type_info marking{};
  marking.marking = marking.dual_policy = 1;
  for (const dpa_qosea_pol_type_info *pti : {static_cast<const dpa_qosea_pol_type_info *>(nullptr),
                                             static_cast<const dpa_qosea_pol_type_info *>(&marking)}) {
    dpa_qosea_bndl_ctx *c = nullptr;
    if (dpa_qosea_bndl_ctx_find(kBundle, &c, pti) != 0 || c == nullptr) continue;
    for (uint32_t n = 0; n < npus; ++n) {
      const bundle_npu_ctx &p = c->npu[n];
      uint32_t used = 0, active = 0;
      for (uint32_t s = 0; s < max; ++s) {
        used += p.member_array[s].mbr_ifh != 0;
        active += p.member_array[s].mbr_ifh != 0 && p.member_array[s].mbr_active != 0;
      }
      check(p.num_mbrs == used && p.active_mbrs == active);
      check(((c->npu_mask >> n) & 1) == (used != 0 ? 1u : 0u));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The agent's window lives in the run directory: fuzz targets running side by side each keep their own.
  qosea_fuzz_private_run_dir("qosea_ul_notify_fuzz");
  void *evm = nullptr;
  struct ResetAfterInput {
    void **evm;
    ~ResetAfterInput() {
      if (*evm != nullptr) event_manager_destroy(*evm);
      qosea_fuzz_reset_agent();
    }
  } reset_after_input{&evm};
  if (size < 7) return 0;
  qosea_fuzz_reader in{data, size};
  const uint8_t mode = in.u8(), edit = in.u8();
  const uint32_t value = in.u32();
  const uint32_t entries = 1 + in.u8() % 4;
  hostos_syspro_set("qosea_get_is_dual_policy_supported", mode & 1);
  check(agent_up(mode & 1));
  evm = hostos_evm_new("qosea_ul_notify_fuzz");
  check(evm != nullptr);
  oper_ctx.evm = evm;
  check(dpa_qosea_im_connect(&oper_ctx) >= 0);
  check(dpa_qosea_distrib_init() == 0);
  attach_policies(mode);

  std::vector<std::vector<uint32_t>> members(entries);
  std::vector<hostos_im_ea_entry> e(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t pick = in.u8();
    e[i].ifh = kInterfaces[pick & 3];
    e[i].w24 = static_cast<uint16_t>(i);
    e[i].caps_id = 165;
    const uint32_t n = (pick >> 2) % 24;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t m = in.u8();
      members[i].push_back(m < 250 ? port(m % kPorts) : kUnknown);
    }
    e[i].members = members[i].data();
    e[i].member_count = static_cast<uint16_t>(members[i].size());
  }
  const bool remove = (mode & 2) != 0;
  hostos_im_ea *m = remove ? hostos_im_ea_ul_remove(e.data(), entries) : hostos_im_ea_ul_add(e.data(), entries);
  check(m != nullptr);
  const uint32_t which = (edit >> 2) & 3;
  if ((edit & 3) == 1) {
    // The member arrays are addresses the input cannot name, so an edit never lays an entry over another one's
    // bytes: only the last entry may take any length, the others only lengths the chain refuses.
    const uint32_t at = which < entries ? which : entries - 1;
    hostos_im_ea_put32(m, at, 0, at + 1 == entries ? value : (value & 1) != 0 ? value % QOSEA_UL_ENTRY_MIN : value | 0x80000000u);
  }
  if ((edit & 3) == 2) hostos_im_ea_put32(m, 0, 12, value);
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> msg(bytes, bytes + len);  // exactly its size, so a read past it is caught
  const size_t before = hostos_im_ea_replies();
  dpa_qosea_process_ul_intf_notif(msg.data(), static_cast<uint32_t>(msg.size()));
  hostos_im_ea_free(m);

  if (chains(msg)) {
    check(hostos_im_ea_replies() == before + 1);
    hostos_im_ea_reply r{};
    check(hostos_im_ea_reply_get(before, &r) == 0);
    uint32_t count = 0;
    memcpy(&count, msg.data() + 12, 4);
    check(r.count == count && r.type == (remove ? 29 : 28));
  } else {
    check(hostos_im_ea_replies() == before);
  }
  check_database();
  return 0;
}
