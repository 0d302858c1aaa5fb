// The interface manager's capability batches on arbitrary bytes: add (26), remove (27) and init-data update (32)
// batches built by the EA builder, then edited by the input (entry lengths, counts, caps ids, replication types,
// commands, the init data's bytes with names that run to the end of their fields), with the policy client's bulk
// and per-entry results scripted from the input. Every batch is refused or answered with one status per entry;
// each input starts from reset stand-ins and a fresh window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_ctx.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_shm.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "caps_batch_fuzz", __LINE__)

constexpr uint32_t kIfhs[] = {0x3000, 0x3001, 0x3010, 0x6000};
constexpr const char *kPolicies[] = {"pq", "pm", "absent", ""};

void intf(uint32_t ifh, const char *name, uint16_t im_type, uint32_t parent) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "%s", name);
  row.im_type = im_type;
  row.parent = parent;
  row.has_cid = 1;
  row.cid = 0x205;
  check(hostos_im_add(&row) == 0);
  hostos_im_set_pic(ifh, 0x10);
  hostos_im_set_bandwidth(ifh, 100000000);
}

void define_policies() {
  using namespace hostos_policy;
  ClassDef cd;
  cd.name = "class-default";
  cd.class_default = true;
  check(define(PolicyMapDef{"pq", {cd}, {}}) == 0);
  ClassDef m = cd;
  m.actions = {action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 1, 0}})};
  check(define(PolicyMapDef{"pm", {m}, {}}) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_fuzz_reset_standins();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_caps_fuzz");
  qosea_fuzz_reader in{data, size};
  const uint8_t pick = in.u8();
  const uint32_t count = 1 + in.u8() % 4;
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  hostos_syspro_set("qosea_get_is_dual_policy_supported", (pick >> 2) & 1);
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);  // as start-up reads them
  oper_ctx.board.subif_unsupp = (pick >> 3) & 1;
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  check(qosea_fuzz_start_window((pick >> 2) & 3) == 0);
  intf(0x3000, "HundredGigE0/0/0/1", 1, 0);
  intf(0x3001, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0x3000);
  intf(0x3010, "HundredGigE0/0/0/2", 1, 0);
  intf(0x6000, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  define_policies();
  oper_ctx.resync_end_received = (pick >> 4) & 1;

  // The policy client's answers for this batch.
  if ((pick & 0x20) != 0)
    hostos_policy_ctl_fail(HOSTOS_POLICY_OP_PROCESS_INIT_DATA, HOSTOS_CTL_ANY, static_cast<int>(in.u32()), 0, 1);
  if ((pick & 0x40) != 0)
    hostos_policy_ctl_fail(HOSTOS_POLICY_OP_DOWNLOAD, HOSTOS_CTL_ANY, static_cast<int>(0xcfeaa400u), in.u8() % 4, 1);

  std::vector<hostos_im_ea_init> inits(count);
  std::vector<hostos_im_ea_entry> entries(count);
  static const uint32_t members[2] = {0x6100, 0x6200};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t sel = in.u8();
    inits[i] = hostos_im_ea_init{
        kIfhs[sel & 3], 0, 0, 0, in.u32(), 0, 1, kPolicies[(sel >> 2) & 3], (sel & 0x10) != 0 ? "spi1" : ""};
    hostos_im_ea_entry &e = entries[i];
    e.ifh = kIfhs[sel & 3];
    e.w24 = in.u16();
    e.caps_id = (sel & 0x20) != 0 ? in.u16() : static_cast<uint16_t>(165 + ((sel >> 6) & 1));
    e.init = (sel & 0x80) != 0 && (pick & 0x80) != 0 ? nullptr : &inits[i];
    e.replication_type = in.u8() & 1;
    e.members = members;
    e.member_count = 2;
    e.init_data_cmd = 3 + in.u8() % 2;
  }
  hostos_im_ea *m = nullptr;
  switch (pick & 3) {
    case 0:
      m = hostos_im_ea_caps_add(entries.data(), count);
      break;
    case 1:
      m = hostos_im_ea_caps_remove(entries.data(), count);
      break;
    default:
      m = hostos_im_ea_init_data_update(entries.data(), count);
      break;
  }
  check(m != nullptr);
  // The init data's own bytes first, while every entry is where the builder put it.
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  for (uint32_t i = 0; i < count && in.pos < in.n; ++i) {
    const int64_t off = hostos_im_ea_entry_at(m, i);
    if (off < 0 || static_cast<size_t>(off) + 120 > len) break;
    void *init = nullptr;
    memcpy(&init, bytes + off + QOSEA_CAPS_INIT_DATA_AT, sizeof init);
    if (init == nullptr || (in.u8() & 1) == 0) continue;
    auto *d = static_cast<uint8_t *>(init);
    for (size_t j = 0; j < QOSEA_INIT_DATA_SIZE; ++j) d[j] = in.u8();
  }
  // Then raw edits of the entries' words. The batch carries the manager's pointers (policy reference, init data,
  // member list and its count), which no edit touches; only the last entry's length changes, so every entry the
  // handler walks to still starts where the manager put one.
  std::vector<int64_t> offs(count);
  for (uint32_t i = 0; i < count; ++i) offs[i] = hostos_im_ea_entry_at(m, i);
  const uint32_t edits = in.u8() % 6;
  for (uint32_t k = 0; k < edits; ++k) {
    const uint32_t index = in.u8() % count;
    const uint32_t at = (in.u16() % 124) * 4;
    const uint32_t v = in.u32();
    if (offs[index] < 0) continue;
    if (at == 0 && index != count - 1) continue;
    if ((at >= 104 && at < 120) || (at >= 216 && at < 232)) continue;
    hostos_im_ea_put32(m, 0, static_cast<uint32_t>(offs[index]) + at, v);
  }
  bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> msg(bytes, bytes + len);
  hostos_im_ea_replies_clear();
  switch (pick & 3) {
    case 0:
      dpa_qosea_process_caps_add(msg.data(), static_cast<uint32_t>(msg.size()));
      break;
    case 1:
      dpa_qosea_process_caps_remove(msg.data(), static_cast<uint32_t>(msg.size()));
      break;
    default:
      dpa_qosea_process_init_data_update(msg.data(), static_cast<uint32_t>(msg.size()));
      break;
  }
  // A reply answers every entry of its batch (one per entry for the init-data update).
  for (size_t r = 0; r < hostos_im_ea_replies(); ++r) {
    hostos_im_ea_reply rep{};
    check(hostos_im_ea_reply_get(r, &rep) == 0);
    check(rep.count >= 1 && rep.count <= count);
  }
  hostos_im_ea_free(m);
  return 0;
}
