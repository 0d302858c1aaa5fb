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
#include "hostos/shm/shm_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_shm.h"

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

// Fresh contexts with the interface-manager connection in oper_ctx; false when the binding fails.
inline bool qosea_fuzz_bind_im() {
  qosea_ctx_reset_for_test();
  fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return false;
  oper_ctx.im_conn = conn;
  return true;
}

// Aborts (a finding) naming the target and the line of the invariant that failed.
inline void qosea_fuzz_check(bool ok, const char *target, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s: check at line %d failed\n", target, line);
  std::abort();
}

// Every stand-in as before any input, the agent's window included: its backing file outlives the stand-ins' reset,
// and the next input would find this one's records in it as after a restart.
inline void qosea_fuzz_reset_standins() {
  hostos_ctl_reset_all();
  shmwin_ctl_remove(QOSEA_SHMWIN_NAME);
}

// A run directory of this process alone (removed at exit): a window or store left in a shared one by another
// process would be attached as a restart.
inline void qosea_fuzz_private_run_dir(const char *target) {
  qosea_fuzz_check(fuzzsupport::use_private_root(target), target, __LINE__);
}
