// Card 0 (slot 1) with one controller of `ports` ports holding modules: each port has its main handle and four
// lane handles, a status read answering the rig's status and an LED read, for the hardware-information fuzz
// targets and benchmark. Built once per process (no simulated card: the reads answer from the rig).
#pragma once

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "optics_core.h"
#include "optics_coh_records.h"
#include "optics_startup.h"

namespace optest {

constexpr uint32_t kRigHwIfh = 0x40000;  // port p: kRigHwIfh + 8 p (main), + 1 .. 4 (lanes)

struct HwInfoRig {
  optics_hw_status_alarms status{};  // what every port's status read answers
  uint32_t fec_enabled = 0;
  int read_rc = 0;
  uint32_t ports = 0;
  optics_ctx *port(uint32_t p) { return &optics_get_driver_ctx()->card[0].controller[0].optics[p]; }
};

inline HwInfoRig &hwinfo_rig_state() {
  static HwInfoRig *g = new HwInfoRig;
  return *g;
}

inline int hwinfo_rig_read(optics_pd_ctrl_id, uint32_t, void *out, uint32_t) {
  memcpy(out, &hwinfo_rig_state().status, sizeof(optics_hw_status_alarms));
  return hwinfo_rig_state().read_rc;
}
inline int hwinfo_rig_fec(optics_pd_ctrl_id, uint32_t, uint32_t, uint32_t *fec, uint8_t scratch[24]) {
  *fec = hwinfo_rig_state().fec_enabled;
  memset(scratch, 0, 24);
  return 0;
}
inline int hwinfo_rig_led(optics_pd_ctrl_id, uint32_t port, uint32_t *state) {
  *state = port & 3;
  return 0;
}

inline HwInfoRig &hwinfo_rig(uint32_t ports) {
  static HwInfoRig *r = [ports] {
    HwInfoRig *g = &hwinfo_rig_state();
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    g->ports = ports;
    optics_card_ctx &card = optics_get_driver_ctx()->card[0];
    card.idx = 0;
    card.present = 1;
    card.slot = 1;
    card.num_controllers = 1;
    card.ctrl_order[0] = 0;
    Optics_Ctrl_ctx &ctl = card.controller[0];
    ctl.card = &card;
    ctl.idx = 0;
    ctl.num_ports = static_cast<uint8_t>(ports);
    ctl.present = 1;
    ctl.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET] = reinterpret_cast<optics_pd_fn>(hwinfo_rig_led);
    for (uint32_t q = 0; q < ports; ++q) {
      optics_ctx &p = ctl.optics[q];
      p.port = static_cast<uint8_t>(q);
      p.controller = &ctl;
      p.state = OPTICS_STATE_PRESENT;
      p.optics_type = 10;
      p.bo_type = OPTICS_BO_4X25;
      for (uint32_t k = 0; k < 5; ++k) p.ifhandles[k] = kRigHwIfh + 8 * q + k;
      p.ifh_count = 5;
      p.restart_rec = static_cast<optics_port_restart_rec *>(calloc(1, sizeof(optics_port_restart_rec)));
      p.hw_status = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
      p.coh_cfg = static_cast<optics_coh_cfg *>(calloc(1, sizeof(optics_coh_cfg)));
      p.dsp_cfg = static_cast<optics_dsp_cfg *>(calloc(1, sizeof(optics_dsp_cfg)));
      pthread_mutexattr_t a;
      pthread_mutexattr_init(&a);
      pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
      pthread_mutex_init(&p.hw_status_lock, &a);
      pthread_mutexattr_destroy(&a);
      p.pd_port_ops[OPTICS_PORT_OP_GET_HW_STATUS] = reinterpret_cast<optics_pd_fn>(hwinfo_rig_read);
      p.pd_port_ops[OPTICS_PORT_OP_GET_FEC] = reinterpret_cast<optics_pd_fn>(hwinfo_rig_fec);
    }
    return g;
  }();
  return *r;
}

}  // namespace optest
