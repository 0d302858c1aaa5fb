// What the QoS agent's fuzz targets share: a reader of the input that gives zeros past its end, the agent's
// interface-manager connection bound as start-up binds it, an invariant check that aborts with the target's name,
// and a run directory of the process's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/private_root.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

struct qosea_fuzz_reader {
  const uint8_t *p;
  size_t n, pos = 0;
  uint8_t u8() { return pos < n ? p[pos++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  plwkr_param_t param() {
    const uint32_t v = u32();
    return {v, u8()};
  }
};

// Aborts (a finding) naming the target and the line of the invariant that failed.
inline void qosea_fuzz_check(bool ok, const char *target, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s: check at line %d failed\n", target, line);
  std::abort();
}

// The card sized for the rig, so that building a fresh window for each input costs a small part of the input: the
// policer and statistics bank holds 512-1,024 entries a pool in place of 8,192-32,768, the interface tables and
// lists 256 interfaces a kind in place of 2,048-4,096, and the bundle tables (a record and a member array per NPU
// for each possible bundle, twice) as many bundles as the agent's least.
constexpr uint32_t kQoseaFuzzMaxTrunks = 64;

// The platform's sizes, set after the stand-ins' reset and before the board is read and the window built.
inline void qosea_fuzz_size_card() {
  static const struct {
    const char *name;
    uint32_t value;
  } kSizes[] = {
      {"qosea_get_num_policer_stat_resources_default_qos_mode", 1024},
      {"qosea_get_num_policer_stat_resources_default_qos_mode_48k", 1024},
      {"qosea_get_num_policer_stat_resources_default_qos_mode_64k", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode_48k", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode_64k", 1024},
      {"qosea_get_max_intfs_per_lc_with_ing_policies", 256},
      {"qosea_get_max_intfs_per_lc_with_eg_policies", 256},
      {"qosea_get_max_layer3_intfs_per_npu", 256},
  };
  for (const auto &s : kSizes) qosea_fuzz_check(hostos_syspro_set(s.name, s.value) == 0, s.name, __LINE__);
}

// Fresh contexts with the interface-manager connection in oper_ctx, on the card sized for the rig; false when the
// binding fails.
inline bool qosea_fuzz_bind_im() {
  qosea_fuzz_size_card();
  qosea_ctx_reset_for_test();
  fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return false;
  oper_ctx.im_conn = conn;
  return true;
}

// The agent's window made fresh and unbuilt in place, as a new window is: its backing file outlives the stand-ins'
// reset, and the next input would otherwise find this one's records in it as after a restart. Resetting keeps the
// file and its pages, where removing it and making a new one costs more than most inputs; the window's own heap
// check then proves that every block went back and the user header was cleared. A window whose heap an input
// damaged is a finding.
inline void qosea_fuzz_reset_window() {
  constexpr const char *kTarget = "qosea_fuzz_reset_window";
  void *base = nullptr;
  qosea_fuzz_check(shmwin_platform_info(QOSEA_SHMWIN_NAME, &base, nullptr) == 0, kTarget, __LINE__);
  void *hdr = nullptr;
  uint32_t id = 0;
  const int rc = shmwin_open_win(QOSEA_SHMWIN_NAME, SHMWIN_OPT_SHARED, base, 0, sizeof(dpa_qosea_shmwin_hdr), &hdr, &id);
  if (rc != 0) std::fprintf(stderr, "%s: the agent's window cannot be opened: %s\n", kTarget, shmwin_last_refusal());
  qosea_fuzz_check(rc == 0 && hdr != nullptr, kTarget, __LINE__);
  qosea_fuzz_check(shmwin_lock(id) == 0 && shmwin_reset(id) == 0, kTarget, __LINE__);
  shmwin_heap_info heap{};
  qosea_fuzz_check(shmwin_ctl_heap_check(id, &heap) == 0, kTarget, __LINE__);
  qosea_fuzz_check(heap.used_blocks == 0 && heap.free_blocks == 1 && heap.free_bytes == heap.heap_bytes, kTarget,
                   __LINE__);
  const auto *user = static_cast<const unsigned char *>(hdr);
  for (size_t i = 0; i < sizeof(dpa_qosea_shmwin_hdr); ++i) qosea_fuzz_check(user[i] == 0, kTarget, __LINE__);
  qosea_fuzz_check(shmwin_unlock(id) == 0 && shmwin_close(id, 0) == 0, kTarget, __LINE__);
}

// Every stand-in as before any input, the agent's window included (made fresh and unbuilt in place).
inline void qosea_fuzz_reset_standins() {
  hostos_ctl_reset_all();
  qosea_fuzz_reset_window();
}

// The agent's TM caches, window and contexts forgotten and every stand-in reset: what an interface target leaves
// after its input.
inline void qosea_fuzz_reset_agent() {
  qosea_tm_reset_for_test();
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();
  qosea_fuzz_reset_standins();
}

// A run directory of this process alone (removed at exit): a window or store left in a shared one by another
// process would be attached as a restart.
inline void qosea_fuzz_private_run_dir(const char *target) {
  qosea_fuzz_check(fuzzsupport::use_private_root(target), target, __LINE__);
}
