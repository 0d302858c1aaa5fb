// A described card in slot 3 with the client library up against the interface-manager simulator and the
// operation timers on the rig's own main event manager, built once per process, for the queue's fuzz target and
// benchmark (the suites use their fixture). Traces stay closed; nothing is checkpointed.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_events.h"
#include "optics_lib_table.h"
#include "optics_queue.h"
#include "optics_startup.h"

namespace optest {

struct QueueRig {
  void *evm = nullptr;
  optics_pd_init_output *out = nullptr;  // the platform layer's output the records were built from
  uint32_t ctrls = 0;
  uint32_t ports = 0;
  optics_driver_lib_callbacks cbs{};
  bool lib_up = false;
  int run() const { return hostos_evm_run_until_idle(evm); }
  // The client library up on the rig's manager, or down again (requests whose replies were lost go with it).
  void lib_start() {
    if (lib_up) return;
    if (optics_driver_lib_init(evm, &cbs, 0, 0, 0) != 0) abort();
    lib_up = true;
    run();
  }
  void lib_stop() {
    if (!lib_up) return;
    optics_driver_lib_uninit();
    lib_up = false;
    run();
  }
  optics_ctx *port(uint32_t ctrl, uint32_t p) const {
    return &optics_get_driver_ctx()->card[0].controller[ctrl].optics[p];
  }
  // Whether any port of the rig's controllers has a queued entry.
  bool queued() const {
    for (uint32_t c = 0; c < ctrls; ++c)
      for (uint32_t p = 0; p < ports; ++p)
        if (port(c, p)->op_list != nullptr) return true;
    return false;
  }
  // The queues run out as the product runs them: the clock moves past each operation's time-out and the managers
  // run until idle, so every head completes, fails or starts the next. True when every queue emptied; a queue that
  // does not is wedged.
  bool settle(int rounds = 64) const {
    for (int i = 0; i < rounds && queued(); ++i) {
      hostos_clock_advance_ms(1000ull * (OPTICS_OP_TIMEOUT_SEC + 1));
      run();
    }
    return !queued();
  }
  // What the stand-ins keep a record of for tests (the card's call log, syslog lines, fault declarations, boot-time
  // traces, interface-manager sends, configuration items built), forgotten: the rig stays, and a fuzz target that
  // does this before and after each input leaves nothing of it behind (the queues drained first).
  static void forget_records() {
    hostos_card_log_clear();
    syslog_ctl_clear();
    hostos_fm_declared_clear();
    hostos_ctrace_ctl_reset();
    hostos_im_sends_clear();
    hostos_sysdb_ctl_reset();
  }
  // Every queued entry goes, timers with it.
  void drain() const {
    for (uint32_t c = 0; c < ctrls; ++c)
      for (uint32_t p = 0; p < ports; ++p)
        while (port(c, p)->op_list != nullptr) remove_req_from_op_list(0, p, c);
  }
};

// Heap in use, large (mapped) blocks included: what the benchmarks report as the memory a request holds.
inline size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// ctrls controllers of `ports` 100G ports each, a module in every cage.
inline QueueRig &queue_rig(uint32_t ctrls, uint32_t ports) {
  static QueueRig *r = [ctrls, ports] {
    auto *g = new QueueRig;
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    g->ctrls = ctrls;
    g->ports = ports;
    hostos_clock_set_virtual(1);
    const std::string last = std::to_string(ports - 1);
    std::string text = "card slot=3 board_type=0x10 board_rev=1\n";
    for (uint32_t c = 0; c < ctrls; ++c) {
      const std::string n = std::to_string(c);
      text += "ctrl " + n + " start=0 ports=" + std::to_string(ports) + "\nport " + n + " 0-" + last +
              " speed=100000000\nmodule " + n + " 0-" + last + " speed=100000000\n";
    }
    char err[160];
    if (hostos_card_select_text(text.data(), text.size(), err, sizeof err) != 0) abort();
    optics_driver_ctx *ctx = optics_get_driver_ctx();
    ctx->restart_data = static_cast<optics_restart_data *>(calloc(1, sizeof(optics_restart_data)));
    ctx->slot = 3;
    ctx->instance_valid = 1;
    g->out = static_cast<optics_pd_init_output *>(calloc(1, sizeof(optics_pd_init_output)));
    optics_pd_init_input in{};
    if (optics_driver_pd_init(&in, g->out) != 0 || optics_driver_ctx_build(g->out) != 0) abort();
    for (uint32_t c = 0; c < ctrls; ++c)
      for (uint32_t p = 0; p < ports; ++p) g->port(c, p)->state = OPTICS_STATE_PRESENT;
    g->evm = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
    ctx->evh = g->evm;
    optics_driver_lib_callbacks_init(&g->cbs);
    if (g->evm == nullptr) abort();
    g->lib_start();
    if (optics_op_complete_timer_init(g->evm) != 0) abort();
    return g;
  }();
  return *r;
}

// A create of `per_port` interfaces for each of ports 0..n-1 of a controller, named as the manager names them.
inline optics_driver_controller_create_type *rig_create(uint32_t ctrl, uint32_t n, uint32_t per_port = 1) {
  optics_driver_controller_create_type *req = optics_create_req_alloc(n * per_port, ctrl);
  for (uint32_t i = 0; i < n * per_port; ++i) {
    optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    e.slot = 3;
    e.instance = (uint8_t)ctrl;
    e.port = (uint8_t)(i / per_port);
    e.speed = 100000000;
  }
  req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  req->op_type = 1;
  return req;
}

}  // namespace optest
