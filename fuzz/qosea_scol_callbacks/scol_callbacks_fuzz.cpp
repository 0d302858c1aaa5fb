// The statistics collector's callbacks on arbitrary bytes; the first byte picks one.
//
// 0, on-demand requests: a count (0 to 1000) and entries whose id type,
// statistics type and interface (local L3 and L2, sub-interface, bundle, remote, bundle member, unknown, without a
// node) the input picks, run through the agent's on-demand handler over trees holding nodes with counts, some of
// them pending removal. A refused call writes nothing; an answered one fills only valid entries, each pointing into
// the arrays it handed out, leaves the others as given, and its free function releases the arrays.
//
// 1, the answer with the statistics types: a count (0 to 4) and that many 72-byte entries (names, ids) handed to
// the push model's type callback in an array of exactly that size, over a table holding a registered record. The
// types become known exactly when the first entry names the ingress type or the second the egress type, both
// within their 32 bytes, and both entries exist.
//
// Each input starts from reset stand-ins and a fresh window.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "dnx_intf_types.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_scol.h"
#include "qosea_shm.h"
#include "qosea_statsd_db.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "scol_callbacks_fuzz", __LINE__)

constexpr uint32_t kMain = 0x3000, kSub = 0x3001, kL2 = 0x3020, kRemote = 0x3040, kMember = 0x3050,
                   kBundle = 0x6000, kNoNode = 0x3010;
constexpr uint32_t kIfhs[8] = {kMain, kSub, kL2, kBundle, kRemote, kMember, 0x3999, kNoNode};

void intf(uint32_t ifh, const char *name, uint16_t im_type, uint32_t parent, uint8_t as_l2 = 0, uint8_t remote = 0) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "%s", name);
  row.im_type = im_type;
  row.parent = parent;
  row.has_cid = 1;
  row.cid = 0x205;
  row.created_as_l2 = as_l2;
  row.remote = remote;
  check(hostos_im_add(&row) == 0);
}

// A node with a pass's counts; pending ones have lost their last policy.
void node(uint32_t ifh, uint32_t ea_type, uint64_t drops, bool pending) {
  check(dpa_qosea_scol_interface_add_npu(ifh, 0, 0, ea_type) == 0);
  if_qos rec;
  memset(&rec, 0, sizeof rec);
  rec.ifh = ifh;
  rec.ea_intf_type = ea_type;
  check(dpa_qosea_scol_update_stats(&rec, drops) == 0);
  if (pending) check(dpa_qosea_scol_interface_remove_npu(ifh, 0, 0, ea_type) == 0);
}

template <class T>
bool within(const void *p, const T *arr, uint32_t n) {
  const auto *b = reinterpret_cast<const uint8_t *>(arr);
  const auto *q = static_cast<const uint8_t *>(p);
  return arr != nullptr && q >= b && q < b + static_cast<size_t>(n) * sizeof(T) && (q - b) % sizeof(T) == 0;
}

}  // namespace


namespace {

bool names(const char (&field)[32], const char *want) {
  const size_t n = strlen(want);
  return memchr(field, 0, sizeof field) != nullptr && strlen(field) == n && memcmp(field, want, n) == 0;
}

void ondemand(qosea_fuzz_reader &in) {
  const uint8_t pending = in.u8();
  node(kMain, DNX_QOSEA_L3_MAIN_IF, 10, pending & 1);
  node(kSub, DNX_QOSEA_L3_SUB_IF, 20, pending & 2);
  node(kL2, DNX_QOSEA_L2_MAIN_IF, 30, pending & 4);
  node(kBundle, DNX_QOSEA_BUNDLE_IF, 40, pending & 8);

  const uint32_t count = in.u16() % 1001;
  std::vector<stats_type_td> req(count);
  for (stats_type_td &e : req) {
    const uint8_t sel = in.u8();
    e.id_type = (sel & 0x80) != 0 ? in.u8() : 1;
    e.stats_type = (sel & 0x40) != 0 ? in.u8() : (sel & 0x20) != 0 ? 6 : 2;
    e.id = kIfhs[sel & 7];
  }
  const std::vector<stats_type_td> given = req;
  uint32_t n = count, options = 7;
  void *arr = req.empty() ? nullptr : req.data();
  scol_free_fn fn = nullptr;
  void *fctx = nullptr;
  const int rc = dpa_qosea_scol_ondemand_hdlr(&oper_ctx, nullptr, &options, &n, &arr, &fn, &fctx);
  if (rc != 0) {
    check(fn == nullptr && fctx == nullptr && options == 7);
    check(count == 0 || memcmp(req.data(), given.data(), count * sizeof(stats_type_td)) == 0);
    return;
  }
  check(count != 0 && fn != nullptr && fctx != nullptr && options == 0 && n == count);
  const auto *f = static_cast<const dpa_qosea_scol_free_ctx *>(fctx);
  for (uint32_t i = 0; i < count; ++i) {
    const stats_type_td &e = req[i];
    if (memcmp(&e, &given[i], sizeof e) == 0) continue;  // skipped
    check(given[i].id_type == 1 && (given[i].stats_type == 2 || given[i].stats_type == 6));
    check(e.id == given[i].id && e.nblocks == 1 && within(e.blocks, f->stats_block_td_arr, count));
    const stats_block_td &b = *e.blocks;
    check(b.count == 1);
    check(b.block_type == STATS_BLOCK_GENERIC ? within(b.data, f->ifstats_generic_ptr, count)
                                              : within(b.data, f->ifstats_basic_ptr, count));
  }
  fn(fctx, n, arr);
}

void types(qosea_fuzz_reader &in) {
  check(hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1) == 0);
  check(dpa_qosea_stats_init(&oper_ctx) == 0);
  if_qos *rec = nullptr;
  check(dpa_qosea_if_qos_alloc(&rec) == 0);
  rec->ifh = kMain;
  rec->direction = 1;
  queue_init(&rec->class_list, 0);
  check(dpa_qosea_statsd_register_ifh(kMain, 0, rec, nullptr) == 0);
  const uint32_t count = in.u8() % 5;
  std::vector<scol_stats_type> arr(count);
  for (scol_stats_type &t : arr) {
    auto *b = reinterpret_cast<uint8_t *>(&t);
    for (size_t i = 0; i < sizeof t; ++i) b[i] = in.u8();
  }
  oper_ctx.qos_stats_type_id[0] = oper_ctx.qos_stats_type_id[1] = 0;
  dpa_qosea_scol_stats_type_reg_cb_func(&oper_ctx, count, arr.empty() ? nullptr : arr.data());
  const bool valid = count >= 2 && ((names(arr[0].daemon, "qos_statsd") && names(arr[0].type, "qos_stats_ingress")) ||
                                    (names(arr[1].daemon, "qos_statsd") && names(arr[1].type, "qos_stats_egr_voq")));
  check(dpa_qosea_stats_types_known() == valid);
  check(!valid || (oper_ctx.qos_stats_type_id[0] == arr[0].id && oper_ctx.qos_stats_type_id[1] == arr[1].id));
  check(valid || (oper_ctx.qos_stats_type_id[0] == 0 && oper_ctx.qos_stats_type_id[1] == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_statsd_reset_for_test();
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_fuzz_reset_standins();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_scol_fuzz");
  qosea_fuzz_reader in{data, size};
  const uint8_t selector = in.u8();
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  check(qosea_fuzz_start_window(0) == 0);
  intf(kMain, "HundredGigE0/0/0/1", 1, 0);
  intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, kMain);
  intf(kL2, "HundredGigE0/0/0/3", 1, 0, 1);
  intf(kNoNode, "HundredGigE0/0/0/2", 1, 0);
  intf(kRemote, "HundredGigE0/1/0/0", 1, 0, 0, 1);
  intf(kMember, "HundredGigE0/0/0/5", 30, 0);
  intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  if (selector & 1)
    types(in);
  else
    ondemand(in);
  return 0;
}
