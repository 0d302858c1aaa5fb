// Small helpers of the coherent, alarm-library and PM code, private to this folder; what the parts above share
// of them is in optics_coherent.h.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <cstring>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/thread/thread.h"
#include "optics_coherent.h"

namespace optics_coh {

inline optics_card_ctx *card_of(const optics_ctx *p) {
  return p != nullptr && p->controller != nullptr ? p->controller->card : nullptr;
}
inline uint32_t inst_of(const optics_ctx *p) { return p != nullptr && p->controller ? p->controller->idx : 0; }
inline optics_shmem_data *shmem(optics_ctx *p) {
  return p != nullptr && p->restart_rec != nullptr ? &p->restart_rec->coh : nullptr;
}
inline bool is_coh(const optics_ctx *p) { return p != nullptr && OPTICS_TYPE_IS_COHERENT(p->optics_type); }
// The location word of the port's platform operations.
inline optics_pd_ctrl_id key_of(const optics_ctx *p) {
  const optics_card_ctx *c = card_of(p);
  return OPTICS_PD_KEY(inst_of(p), c != nullptr ? c->slot : 0);
}
inline uint32_t slot_of(const optics_ctx *p) {
  const optics_card_ctx *c = card_of(p);
  return c != nullptr ? c->slot : 0;
}
inline uint32_t main_ifh(const optics_ctx *p) { return p->ifhandles[0]; }
inline uint32_t dsp_ifh(const optics_ctx *p) { return p->dsp_cfg != nullptr ? p->dsp_cfg->dsp_ifhandle : 0; }

// A card's manager and the thread that dispatches it. On failure nothing is left behind: a manager nobody
// dispatches would swallow every callback. The names go into the failure traces.
inline int start_card_manager(void *(*body)(void *), const char *evm_name, const char *thread_name, void **out) {
  *out = nullptr;
  void *evm = event_create_manager(0, nullptr, 0);
  if (evm == nullptr) {
    OPTICS_TRACE_ERROR("Failed to create optics driver %s evm, errno=%d \n", evm_name, errno);
    return CERR_POSIX_EINVAL;
  }
  pthread_t tid;
  const int rc = osag_pthread_create(&tid, body, evm);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics %s thread create failed, err %d\n", thread_name, rc);
    event_manager_destroy(evm);
    return rc;
  }
  pthread_detach(tid);
  *out = evm;
  return 0;
}

// Body of the alarm-library and PM-engine threads: names the thread, then dispatches its card's manager until the
// manager is stopped or destroyed, or a block fails for good (an interrupted one is retried; any other would fail
// again at once).
inline void *dispatch_forever(void *evm, const char *name) {
  set_thread_name(pthread_self(), name);
  event_context_t ec{};
  ec.evm = evm;
  (void)hostos::evm_dispatch(ec);
  return nullptr;
}

}  // namespace optics_coh

#define OPTICS_TRACE_PM(...) optics_trace(OPTICS_TRACE_ALARMS_PM, __VA_ARGS__)
