// The PFC watchdog on arbitrary sequences of what reaches it from outside: interface add and delete messages
// (names read from the input), drop messages of any length and node, node-down notices, global configuration
// records with any mask and values, operator actions on any interface and traffic class, configuration changes and
// removals, and poll ticks. Each operation runs through the real handlers on an agent in 8-priority mode with the
// object store; afterwards the table must be dense, within its bounds and free of duplicates. Each input starts
// from reset stand-ins and a fresh table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/ethpfc/ethpfc_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "qosea_ctx.h"
#include "qosea_pfcwd.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "pfcwd_msgs_fuzz", __LINE__)

constexpr uint32_t kPorts[] = {0x01000010, 0x01000020, 0x01000030, 0x01000011};
const char *const kNames[] = {"P0", "P1", "P2", "P0.1"};

void seed_ports() {
  for (int i = 0; i < 4; ++i) {
    hostos_im_intf row{};
    row.ifh = kPorts[i];
    snprintf(row.name, sizeof row.name, "%s", kNames[i]);
    row.im_type = i == 3 ? HOSTOS_IM_TYPE_SUBINTF : 1;
    row.parent = i == 3 ? kPorts[0] : 0;
    row.npu = 1;
    row.has_cid = i != 3;
    row.cid = (1u << 8) | (kPorts[i] & 0xFFu);
    check(hostos_im_add(&row) == 0);
    if (i != 3) check(hostos_im_set_pic(kPorts[i], (1ull << 59) | 0x10) == 0);
    const pfc_watchdog_intf_cfg cfg{2, 0, 0, 0, 0};  // the watchdog on; the timers as the main-port agent left them
    check(hostos_npuobj_ctl_put(DPA_TABLE_ID_PFC_WATCHDOG, &kPorts[i], 4, "intf_cfg", 0, &cfg, sizeof cfg) == 0);
  }
}

uint32_t pick_ifh(qosea_fuzz_reader &r) {
  const uint8_t b = r.u8();
  return b < 0xF0 ? kPorts[b % 4] : r.u32();
}

void table_is_sound() {
  pthread_mutex_lock(qosea_pfcwd_table_lock());
  const uint32_t n = oper_ctx.pfcwd_info->count;
  check(n <= QOSEA_PFCWD_MAX_INTFS);
  for (uint32_t i = 0; i < n; ++i) {
    const pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
    check(e.node_drop_count <= QOSEA_PFCWD_MAX_NODES);
    check(memchr(e.name, 0, sizeof e.name) != nullptr);
    for (uint32_t j = i + 1; j < n; ++j) check(oper_ctx.pfc_intf_arr[j].ifh != e.ifh);
  }
  pthread_mutex_unlock(qosea_pfcwd_table_lock());
}

void one_op(qosea_fuzz_reader &r, void *evm) {
  switch (r.u8() % 8) {
    case 0: {  // add, with the port's name and PFC mode as the main-port agent left them
      const uint32_t ifh = pick_ifh(r);
      char name[65] = {};
      const uint8_t len = r.u8() % 70;
      for (uint8_t k = 0; k < len && k < 64; ++k) name[k] = static_cast<char>(r.u8());
      hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "intf_name", 0, name, sizeof name);
      const uint8_t pfc = r.u8() & 1;
      hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "pfc", 0, &pfc, 1);
      dpa_qosea_pfcwd_send_msg(ifh, r.u32(), 1, r.u8() & 1);
      break;
    }
    case 1:
      dpa_qosea_pfcwd_send_msg(pick_ifh(r), 0, 0, 0);
      break;
    case 2: {  // drops: any length, records naming any interface, any node; or a long run of records
      const uint8_t mode = r.u8();
      std::vector<uint8_t> bytes;
      if (mode & 0x80) {
        const uint32_t n = r.u16() % (QOSEA_PFC_REMOTE_DROPS_MAX + 2);
        bytes.assign(static_cast<size_t>(n) * 72 + (mode & 1), 0);
        for (uint32_t k = 0; k < n; ++k) {
          memcpy(&bytes[static_cast<size_t>(k) * 72], &kPorts[k % 4], 4);
          bytes[static_cast<size_t>(k) * 72 + 8 + (k % 64)] = static_cast<uint8_t>(k);
        }
      } else {
        bytes.resize(r.u16() % 1200);
        for (uint8_t &b : bytes) b = r.u8();
        for (size_t k = 0; k + 4 <= bytes.size(); k += 72) {
          const uint32_t ifh = pick_ifh(r);
          memcpy(&bytes[k], &ifh, 4);
        }
      }
      dnx_qosea_pfcwd_send_stats_msg(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                                     r.u32() % 0x10010, 2);
      break;
    }
    case 3:
      dnx_qosea_pfcwd_send_stats_msg(nullptr, 0, r.u16(), 3);
      break;
    case 4: {
      ether_gl_pfc_cfg cfg{};
      cfg.wd_state = r.u32() % 4;
      cfg.wd_interval = r.u32();
      cfg.wd_shut_mult = r.u32();
      cfg.wd_auto_mult = r.u32();
      cfg.wd_fixed_mult = r.u32();
      cfg.change_mask = static_cast<uint64_t>(r.u32()) << 8;
      hostos_ethpfc_ctl_deliver_cfg(&cfg);
      break;
    }
    case 5: {
      const int action = r.u8() % 3;
      const uint32_t ifh = pick_ifh(r);
      hostos_ethpfc_ctl_action(action, nullptr, ifh, r.u8());
      break;
    }
    case 6: {  // a configuration item of a port changes or goes away
      const uint8_t b = r.u8();
      const std::string path = std::string("/cfg/if/act/") + kNames[b % 4] + "/ether/pfc/" + ((b & 4) ? "pfc" : "pfc-wd");
      const uint32_t v = r.u32();
      if (b & 8)
        hostos_sysdb_ctl_item_remove(path.c_str());
      else
        hostos_sysdb_ctl_item_change(path.c_str(), SYSDB_DATATYPE_UINT32, &v, (b >> 4) % 5);
      break;
    }
    default:
      hostos_clock_advance_ms(r.u8() & 1 ? 100 : 30000);
      break;
  }
  hostos_evm_run_until_idle(evm);
  table_is_sound();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What the input made goes with it: the agent's table with the timer and queue its attach made (the stop gives
  // them back, so a plain destroy of the manager leaves nothing behind), the manager, the stand-ins' records.
  struct ResetAfterInput {
    void *evm = nullptr;
    ~ResetAfterInput() {
      qosea_pfcwd_stop();
      qosea_pfcwd_forget_global_resync();
      qosea_ctx_reset_for_test();
      if (evm != nullptr) event_manager_destroy(evm);
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_pfcwd_fuzz");
  hostos_ctl_reset_all();
  hostos_clock_set_virtual(1);
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  check(hostos_qosclient_ctl_use_profile("8p") == 0);
  check(qosea_fuzz_bind_im());
  void *evm = hostos_evm_new("pfcwd_fuzz");
  check(evm != nullptr);
  reset_after_input.evm = evm;
  bool table = false;
  check(qosea_pfcwd_setup(&oper_ctx, evm, &table) == 0 && table);
  check(qosea_pfcwd_attach(evm, &oper_ctx) == 0);
  seed_ports();
  qosea_fuzz_reader r{data, size};
  for (int ops = 0; r.pos < size && ops < 64; ++ops) one_op(r, evm);
  return 0;
}
