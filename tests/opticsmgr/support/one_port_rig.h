// One port (card 0, slot 1, controller 0, port 0) with its fault flags, hardware status and coherent
// configuration, for the fuzz target and the benchmark of the alarm mapping. Built once per process.
#pragma once

#include <cstdlib>

#include "optics_core.h"
#include "optics_coh_records.h"
#include "optics_startup.h"

namespace optest {

struct OnePortRig {
  optics_ctx *port = nullptr;
  optics_pfm_alarm_flag *flags = nullptr;
  optics_hw_status *hw = nullptr;
  optics_coh_cfg coh{};
};

inline OnePortRig &one_port_rig() {
  static OnePortRig *r = [] {
    auto *g = new OnePortRig;
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    optics_card_ctx &card = optics_get_driver_ctx()->card[0];
    card.present = 1;
    card.slot = 1;
    card.num_controllers = 1;
    Optics_Ctrl_ctx &ctl = card.controller[0];
    ctl.card = &card;
    ctl.num_ports = 1;
    g->flags = static_cast<optics_pfm_alarm_flag *>(calloc(OPTICS_MAX_FAULTS, sizeof(optics_pfm_alarm_flag)));
    g->hw = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
    g->port = &ctl.optics[0];
    g->port->controller = &ctl;
    g->port->alarm_flags = g->flags;
    g->port->hw_status = g->hw;
    g->port->coh_cfg = &g->coh;
    return g;
  }();
  return *r;
}

}  // namespace optest
