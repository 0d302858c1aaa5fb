// One coherent port (card 1, slot 2, controller 0, port 0) with its records, its PM and alarm ports at the
// simulators and a read operation that answers `status`, for the coherent fuzz target and the poll benchmark.
// Built once per process.
#pragma once

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "hostos/pm/pm.h"
#include "hostos/ptah/ptah.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_startup.h"

namespace optest {

constexpr uint32_t kRigOptIfh = 0x9000, kRigDspIfh = 0x9001;

struct CohRig {
  optics_ctx *port = nullptr;
  optics_port_restart_rec rr{};
  optics_coh_cfg coh{};
  optics_dsp_cfg dsp{};
  optics_hw_status_alarms status{};  // what the port's read operation answers
  int read_rc = 0;

  // The simulators' ports (again after a reset of the stand-ins).
  void ports() {
    optics_ctrl_info info{};
    info.ifhandle = kRigOptIfh;
    info.intf_type = 122;
    pm_ui_port_create(122, kRigOptIfh, &info);
    info.ifhandle = kRigDspIfh;
    info.intf_type = 186;
    pm_ui_port_create(186, kRigDspIfh, &info);
    ptah_al_port_create(122, kRigOptIfh, "Optics0_2_0_0", 0, 1, nullptr);
    ptah_al_port_create(186, kRigDspIfh, "CoherentDSP0_2_0_0", 0, 1, nullptr);
  }
};

inline CohRig &coh_rig();

inline int coh_rig_read(optics_pd_ctrl_id, uint32_t, void *out, uint32_t) {
  const CohRig &g = coh_rig();
  memcpy(out, &g.status, sizeof g.status);
  return g.read_rc;
}

inline CohRig &coh_rig() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static CohRig *r = [] {
    auto *g = new CohRig;
    optics_card_ctx &card = optics_get_driver_ctx()->card[1];
    card.idx = 1;
    card.present = 1;
    card.slot = 2;
    card.num_controllers = 1;
    Optics_Ctrl_ctx &ctl = card.controller[0];
    ctl.card = &card;
    ctl.num_ports = 1;
    ctl.present = 1;
    optics_ctx &p = ctl.optics[0];
    p.controller = &ctl;
    p.state = OPTICS_STATE_PRESENT;
    p.optics_type = 208;
    p.ifhandles[0] = kRigOptIfh;
    p.ifh_count = 1;
    p.restart_rec = &g->rr;
    p.coh_cfg = &g->coh;
    p.dsp_cfg = &g->dsp;
    p.hw_status = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
    p.alarm_flags = static_cast<optics_pfm_alarm_flag *>(calloc(OPTICS_MAX_FAULTS, sizeof(optics_pfm_alarm_flag)));
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&p.hw_status_lock, &a);
    pthread_mutexattr_destroy(&a);
    p.pd_port_ops[OPTICS_PORT_OP_GET_ALARMS_PM] = reinterpret_cast<optics_pd_fn>(coh_rig_read);
    g->coh.ctrl_info.ifhandle = kRigOptIfh;
    g->coh.ctrl_info.intf_type = 122;
    g->coh.opt_pm_port_created = g->coh.opt_ptah_port_created = 1;
    g->dsp.dsp_ifhandle = kRigDspIfh;
    g->dsp.intf_type = 186;
    g->dsp.dsp_pm_port_created = g->dsp.dsp_ptah_port_created = 1;
    g->port = &p;
    return g;
  }();
  return *r;
}

}  // namespace optest
