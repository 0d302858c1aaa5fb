// The policy walk of a policy built from the input with the policy model's builder: up to five levels, class
// names of any length, traffic-class matches, marks of any type and value, police action lists, WRED curves with
// any ranges, priorities; verified, resolved, then walked to build, check and free (and, when the resolution
// accepts it, to build the tree of an attach, which is then removed). Every outcome is a refusal or success, a
// failed walk leaves no class record, and each input starts from reset stand-ins, a fresh window and fresh
// contexts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"
#include "qosea_verify.h"
#include "qosea_walk.h"

namespace {

using namespace hostos_policy;

constexpr uint32_t kIfh = 0x4000;
constexpr uint32_t kMaxLevels = 5;

using Reader = qosea_fuzz_reader;

PolicyMapDef level_of(Reader &in, uint32_t depth, int &serial);

std::vector<plwkr_police_action_t> police_list(Reader &in) {
  std::vector<plwkr_police_action_t> l(in.u8() % 6);  // longer than a category holds, too
  for (auto &a : l) a = {in.u8() % 5u, in.u8(), 0, in.u16(), 0};
  return l;
}

ActionDef action_of(Reader &in, uint32_t depth, int &serial) {
  const uint8_t kind = in.u8();
  switch (kind % 9) {
    case 0:
      return action_priority(in.u8() % 10);
    case 1: {
      std::vector<WredCurveDef> curves(in.u8() % 6);
      for (auto &c : curves) {
        c.type = in.u8() % 8;
        c.ranges.resize(in.u8() % 4);
        for (auto &r : c.ranges) r = {in.u8(), in.u8()};
        c.min = in.param();
        c.max = in.param();
        c.mark_prob = {in.u8(), static_cast<uint32_t>(in.u8() % 3 == 0 ? PLWKR_UNIT_PERCENT : 0)};
      }
      return action_wred(curves, (kind & 0x80) != 0);
    }
    case 2: {
      std::vector<plwkr_mark_entry_t> marks(in.u8() % 4);
      for (auto &m : marks) m = {in.u8(), 0, in.u16(), 0};
      return action_mark(marks);
    }
    case 3: {
      PoliceDef p;
      p.conform_rate = {in.u32() % 10000000, PLWKR_UNIT_KBPS};
      p.conform_burst = in.param();
      p.peak_rate = in.param();
      p.conform = police_list(in);
      p.exceed = police_list(in);
      p.violate = police_list(in);
      return action_police(p);
    }
    case 4: {
      const plwkr_param_t rate = in.param();
      return action_shape(rate, in.param());
    }
    case 5:
      if (depth + 1 < kMaxLevels) return action_service_policy(level_of(in, depth + 1, serial));
      return action_plain(PLWKR_ACTION_DROP);
    case 6:
      return action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, static_cast<uint16_t>(in.u8() % 10), 0}});
    case 7:
      return action_bw_remaining(in.param());
    default:
      return action_plain(in.u8());
  }
}

PolicyMapDef level_of(Reader &in, uint32_t depth, int &serial) {
  PolicyMapDef p;
  p.name = "wz" + std::to_string(serial++);
  const uint32_t classes = 1 + in.u8() % 4;
  for (uint32_t i = 0; i < classes; ++i) {
    ClassDef c;
    const uint8_t f = in.u8();
    if ((f & 1) != 0 || i + 1 == classes) {
      c.name = "class-default";
    } else {
      // Names up to 80 characters: the class record keeps 64.
      c.name = "c" + std::to_string(serial++) + std::string(in.u8() % 80, 'n');
    }
    c.class_default = c.name == "class-default";
    if ((f & 2) != 0) {
      const uint8_t lo = in.u8() % 12, hi = in.u8() % 12;
      c.matches.push_back(match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{lo, (f & 4) != 0 ? hi : lo}}));
    }
    if ((f & 8) != 0) c.matches.push_back(match_bytes(41, {static_cast<uint8_t>(in.u8() & 1)}));
    const uint32_t actions = in.u8() % 5;
    for (uint32_t a = 0; a < actions; ++a) c.actions.push_back(action_of(in, depth, serial));
    p.classes.push_back(std::move(c));
  }
  return p;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The agent's window lives in the run directory: fuzz targets running side by side each keep their own.
  qosea_fuzz_private_run_dir("qosea_policy_walk_fuzz");
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_fuzz_reset_standins();
    }
  } reset_after_input;
  Reader in{data, size};
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  const uint8_t kind = in.u8();
  const uint8_t platform = in.u8();
  hostos_syspro_set("qosea_get_only_monotonic_priority_supported", platform & 1);
  hostos_syspro_set("qosea_get_is_rm_in_sdk", (platform >> 1) & 1);
  hostos_platform_set("native_mode", (platform & 4) != 0 ? "1" : "0");

  hostos_im_intf row{};
  row.ifh = kIfh;
  strcpy(row.name, "HundredGigE0/0/0/9");
  row.im_type = 1;
  // The harness itself must come up: a silent early return would fuzz nothing.
  check(hostos_im_add(&row) == 0 && hostos_im_set_pic(kIfh, 0x10) == 0);

  check(qosea_fuzz_bind_im());
  // Board limits through start-up's own copy, and the LAG profile.
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  check(qosea_fuzz_start_window(platform & 7) == 0);

  int serial = 0;
  const PolicyMapDef def = level_of(in, 0, serial);
  if (define(def) != 0) return 0;
  if_qos rec{};
  rec.direction = kind & 1;
  rec.ea_intf_type = 0;
  rec.ifh = kIfh;
  rec.queueing = (kind >> 1) & 1;
  rec.marking = (kind >> 2) & 1;
  rec.is_etm_enabled = (kind >> 3) & 1;
  rec.egress_classification = (kind >> 4) & 1;
  rec.qos_group_set = (kind >> 5) & 1;
  rec.ifh_core_npu.ifh = QOSEA_IFH_CORE_NONE;
  strncpy(rec.policy_name, def.name.c_str(), sizeof(rec.policy_name) - 1);
  const uint64_t hd = reinterpret_cast<uint64_t>(policy_handle(def.name));
  rec.pdatahd = hd;

  verify_ctx vc{};
  vc.pmaphd = reinterpret_cast<void *>(hd);
  vc.policy_name = rec.policy_name;
  vc.intf_type = 15;
  vc.ea_intf_type = rec.ea_intf_type;
  vc.bw = 100000000;
  vc.queuing = rec.queueing;
  qos_client_target tgt{};
  tgt.ifh = kIfh;
  tgt.ma_caps = rec.direction;
  const uint32_t verified = dpa_qosea_policy_verify(&vc, &tgt);
  // Bit 6 walks a refused policy anyway: the walk must hold up even behind a verifier that let something through.
  if (verified != 0 && (kind & 0x40) == 0) return 0;
  const uint32_t resolved = dpa_qosea_policy_resolve(&rec, 100000000, hd, 1, 0, 0, 0, 0);
  const uint32_t counted = rec.num_classes;
  const uint32_t rc = dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, &rec, 0);
  (void)rc;
  check(rec.class_list.count == 0 && rec.num_classes == 0 && rec.dirty == 0);
  if (resolved == 0) {
    rec.num_classes = counted;
    const uint32_t add = dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, &rec, 0);
    check(rec.dirty == 0);
    if (add != 0) {
      check(rec.class_list.count == 0 && rec.num_classes == 0 && rec.direct_class_default == nullptr);
    } else {
      check(rec.num_classes == counted);
      dpa_qosea_tmp_free(&rec);
      dpa_qosea_policy_mem_free(&rec, &rec.class_list);
    }
  }
  return 0;
}
