// Rate resolution of a policy built from the input with the policy model's builder: up to five levels, any
// classes, actions, parameters (every unit 0-255), mark, match and queue-limit values, on an interface of a chosen
// kind, direction and rate. Every outcome is a refusal code or success; nothing indexes out of range. Each input
// starts from reset stand-ins and fresh contexts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dnx_intf_types.h"
#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_resolve.h"

namespace {

using namespace hostos_policy;

// Bytes are drawn from one reader in a fixed sequence: first the interface and board settings,
// then the policy tree, then one byte for each resolve round. level_of and action_of call each
// other to build the tree, sharing that reader and a serial number that keeps generated names
// apart. The interface rows and contexts are set up before the policy is defined and resolved. A
// setup step that fails ends the input quietly, while a broken rule about the resolver's counts
// aborts.
constexpr uint32_t kIfh = 0x4000, kSubIfh = 0x4001, kBundleIfh = 0x4100;
constexpr uint32_t kMaxLevels = 5;

using Reader = qosea_fuzz_reader;

ActionDef action_of(Reader &in, uint32_t depth, int &serial);

// A traffic-class mark of one value, the most common mark of the tests' policies.
ActionDef mark_tc(uint8_t value) { return action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, value, 0}}); }

PolicyMapDef level_of(Reader &in, uint32_t depth, int &serial) {
  PolicyMapDef p;
  // The serial runs across all levels, so no two policies in a tree share a name; the handle is
  // later looked up by name.
  p.name = "fz" + std::to_string(serial++);
  const uint32_t classes = 1 + in.u8() % 4;
  for (uint32_t i = 0; i < classes; ++i) {
    ClassDef c;
    const uint8_t f = in.u8();
    // The last class is always class-default, but an earlier one with bit 0 set gets that name
    // too, so a level can hold duplicates.
    c.name = (f & 1) != 0 || i + 1 == classes ? "class-default" : "c" + std::to_string(serial++);
    c.class_default = c.name == "class-default";
    c.flags = (f >> 1) & 1;
    if ((f & 4) != 0) c.matches.push_back(match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 2}, {3, 4}}));
    const uint32_t actions = in.u8() % 6;
    for (uint32_t a = 0; a < actions; ++a) c.actions.push_back(action_of(in, depth, serial));
    p.classes.push_back(std::move(c));
  }
  return p;
}

std::vector<plwkr_police_action_t> police_list(Reader &in) {
  std::vector<plwkr_police_action_t> l(in.u8() % 3);
  for (auto &a : l) a = {in.u8() % 5u, in.u8(), 0, in.u16(), 0};
  return l;
}

ActionDef action_of(Reader &in, uint32_t depth, int &serial) {
  const uint8_t kind = in.u8();
  // The remainder picks the action and the high bit stays usable as a flag: 3 and 129 both give
  // case 3, but only 129 has 0x80 set for action_wred.
  switch (kind % 14) {
    case 0:
      return action_priority(in.u8() % 10);
    case 1:
      return action_bw_remaining(in.param());
    case 2:
      return action_min_bw(in.param());
    case 3: {
      std::vector<WredCurveDef> curves(in.u8() % 6);
      // A braced list is evaluated left to right, so the bytes are consumed in the order written.
      for (auto &c : curves) c = {in.u8() % 8u, {}, in.param(), in.param(), {in.u8(), static_cast<uint32_t>(in.u8() & 1)}};
      return action_wred(curves, (kind & 0x80) != 0);
    }
    case 4: {
      std::vector<plwkr_mark_entry_t> marks(in.u8() % 4);
      for (auto &m : marks) m = {in.u8(), 0, in.u16(), 0};
      return action_mark(marks);
    }
    case 5: {
      std::vector<QueueLimitDef> q(in.u8() % 4);
      for (auto &e : q) {
        e.type = in.u8() % 3;
        e.limit = in.param();
        e.has_discard_class = (in.u8() & 1) != 0;
        // Read even when has_discard_class is false, so the flag doesn't shift the bytes that
        // follow.
        e.discard_class = in.u8() & 1;
      }
      return action_queue_limit(q);
    }
    case 6: {
      PoliceDef p;
      p.conform_rate = in.param();
      p.conform_burst = in.param();
      p.peak_rate = in.param();
      p.peak_burst = in.param();
      p.conform = police_list(in);
      p.exceed = police_list(in);
      p.violate = police_list(in);
      // One byte feeds three settings with overlapping bits. For 0x13 the name is "bucket-a", the
      // type is (19 >> 2) % 3 = 1 and child_conform_aware is 1.
      const uint8_t b = in.u8();
      if ((b & 1) != 0) p.shared_bucket = (b & 2) != 0 ? "bucket-a" : "bkt";
      p.shared_bucket_type = (b >> 2) % 3;
      p.child_conform_aware = (b >> 4) & 1;
      return action_police(p);
    }
    case 7: {
      // Read into a local first, because C++ leaves the evaluation order of function arguments
      // open and the same input could otherwise swap rate and second parameter.
      const plwkr_param_t rate = in.param();
      return action_shape(rate, in.param());
    }
    case 8:
      // Depth runs from 0 to 4; at depth 4 a plain drop takes the child's place, which ends the
      // recursion.
      if (depth + 1 < kMaxLevels) return action_service_policy(level_of(in, depth + 1, serial));
      return action_plain(PLWKR_ACTION_DROP);
    case 9:
      return action_plain(PLWKR_ACTION_DROP);
    case 10:
      return action_plain(PLWKR_ACTION_LLP);
    case 11:
      return action_plain(PLWKR_ACTION_PFC);
    case 12:
      return mark_tc(in.u8());
    default:
      return action_plain(in.u8());
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The destructor runs on every return below, the early ones included, so nothing carries over to
  // the next input.
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_ctx_reset_for_test();
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  Reader in{data, size};
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return 0;
  const uint8_t kind = in.u8();
  const uint32_t dir = kind & 1;
  // Shares bits with the flags taken from kind further down: 0x63 gives direction 1, type 49 % 10
  // = 9, marking 1 and an ifh_core_npu.ifh of 0.
  const uint32_t ea_type = (kind >> 1) % 10;
  // A 34-bit rate, up to 17179869183; the cast comes before the shift because the two top bits
  // would not fit in 32.
  const uint64_t rate = in.u32() | (static_cast<uint64_t>(in.u8() & 3) << 32);

  hostos_im_intf main_row{};
  main_row.ifh = kIfh;
  strcpy(main_row.name, "HundredGigE0/0/0/9");
  main_row.im_type = 1;
  hostos_im_intf sub_row = main_row;
  sub_row.ifh = kSubIfh;
  strcpy(sub_row.name, "HundredGigE0/0/0/9.1");
  sub_row.im_type = HOSTOS_IM_TYPE_SUBINTF;
  sub_row.parent = kIfh;
  hostos_im_intf bundle_row = main_row;
  bundle_row.ifh = kBundleIfh;
  strcpy(bundle_row.name, "Bundle-Ether9");
  bundle_row.im_type = HOSTOS_IM_TYPE_BUNDLE;
  if (hostos_im_add(&main_row) != 0 || hostos_im_add(&sub_row) != 0 || hostos_im_add(&bundle_row) != 0) return 0;
  if (hostos_im_set_pic(kIfh, in.u8() & 1 ? (1ull << 59) | 0x10 : 0x10) != 0) return 0;

  if (!qosea_fuzz_bind_im()) return 0;
  board_based_info &b = oper_ctx.board;
  b.max_depth_supported = syspro_qosea_get_max_depth_supported();
  b.max_queues_per_policy = syspro_qosea_get_max_queues_per_policy();
  b.max_classes_per_policy = 8;  // a small usage array: large mark values must be refused, not indexed
  b.max_burst = syspro_qosea_get_max_burst();
  b.min_burst = syspro_qosea_get_min_burst();
  b.min_cir = in.u8() % 32;
  if (dpa_qosea_oper_context_init() != 0) return 0;

  int serial = 0;
  const PolicyMapDef def = level_of(in, 0, serial);
  if (define(def) != 0) return 0;
  if_qos rec{};
  rec.direction = dir;
  rec.ea_intf_type = ea_type;
  // Sub-interface types are tested first, then the bundle mask; ea_type is below 10, so the shift
  // stays in range.
  rec.ifh = ea_type == DNX_QOSEA_L3_SUB_IF || ea_type == DNX_QOSEA_L2_SUB_IF ? kSubIfh
            : (DNX_QOSEA_BUNDLE_TYPES >> ea_type) & 1                      ? kBundleIfh
                                                                           : kIfh;
  rec.parent_ifh = kIfh;
  rec.marking = (kind >> 5) & 1;
  rec.ifh_core_npu.ifh = (kind & 0x40) != 0 ? 0 : QOSEA_IFH_CORE_NONE;
  rec.ifh_core_npu.ifh_core[0].ifh_kbps = in.u32();
  rec.ifh_core_npu.ifh_core[1].ifh_kbps = in.u32();
  // The record was zeroed and the copy stops one byte short, so the name stays terminated even
  // when cut.
  strncpy(rec.policy_name, def.name.c_str(), sizeof(rec.policy_name) - 1);
  const uint64_t hd = reinterpret_cast<uint64_t>(policy_handle(def.name));
  for (int round = 0; round < 2; ++round) {  // the second round may be served from the cache
    const uint32_t rc = dpa_qosea_policy_resolve(&rec, rate, hd, 1, 0, 0, in.u8(), 0);
    resolver_ctx *r = nullptr;
    // These two checks hold after a refusal as well; the class count is compared only on success.
    check(dpa_qosea_resolver_context_get(0, &r) == 0);
    check(r->num_queues <= r->num_class_slots);
    if (rc == 0) check(rec.num_classes == r->num_classes);
  }
  return 0;
}
