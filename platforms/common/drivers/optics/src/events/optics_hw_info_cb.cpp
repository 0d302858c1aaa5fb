// The hardware-information callbacks of the client library: settings changes (coherent settings, channel and
// transmit power, transceiver disable and enable with the power budget), the hardware-information records the
// status display shows, and the statistics clear.
//
// The library calls them on its caller's thread. Each runs its work on the main event thread
// (optics_run_on_main_thread) and waits, so no driver record is written from two threads. The transceiver workers
// started from there run their port's insertion/removal handling directly: the main thread waits in their join.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "optics_admin.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_hooks.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_syslog_catalogue.h"
#include "xcvr/xcvr_module_types.h"

namespace {

constexpr uint64_t kXcvrDisableChanged = 0x40000000ull;
constexpr uint32_t kTunableType = SFP_TYPE_SFP10_10G_DWDM_TUNABLE;

// Where a handle lives.
struct Place {
  uint32_t card = 0, ctrl = 0, port = 0;
  uint8_t lane = 255, is_dsp = 0;
  optics_ctx *p = nullptr;
};

int locate(uint32_t ifh, Place *out) {
  int rc = optics_get_ctrl_port_by_ifh(ifh, &out->card, &out->ctrl, &out->port, &out->lane, &out->is_dsp);
  if (rc == 0) out->p = optics_port_by_idx(static_cast<int>(out->card), out->ctrl, out->port);
  if (rc == 0 && out->p == nullptr) rc = CERR_POSIX_EINVAL;
  return rc;
}

// The Optics settings record of entry i, and the record of either kind.
const optics_hw_settings_rec *optics_settings(const void *records, uint32_t i) {
  return reinterpret_cast<const optics_hw_settings_rec *>(static_cast<const uint8_t *>(records) +
                                                          uint64_t{i} * sizeof(optics_hw_settings_rec));
}
const void *entry_record(const void *records, uint32_t i, bool dsp) {
  const uint64_t size = dsp ? OPTICS_HW_SETTINGS_DSP_SIZE : sizeof(optics_hw_settings_rec);
  return static_cast<const uint8_t *>(records) + uint64_t{i} * size;
}

// ---- settings ----

struct SetArgs {
  uint32_t n;
  uint32_t *handles;
  void *records;
  uint64_t *masks;
};

// Lookup and the lane-handle skip of both passes: the port, or nullptr (traced).
optics_ctx *settings_port(uint32_t ifh, Place *pl) {
  const int rc = locate(ifh, pl);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Fetch port number failed err 0x%x\n", rc);
    return nullptr;
  }
  if (!pl->is_dsp && ifh != pl->p->ifhandles[0]) {
    OPTICS_TRACE_ERROR("ctrl %d port %d: skip hw update \n", (int)pl->ctrl, (int)pl->port);
    return nullptr;
  }
  return pl->p;
}

// The transceiver setting of one Optics entry: stored and checkpointed; the port's handling inline or as a job.
void xcvr_setting(const Place &pl, const optics_hw_settings_rec &rec, uint64_t mask,
                  std::vector<optics_port_thread_arg> &jobs) {
  optics_ctx &p = *pl.p;
  OPTICS_TRACE("ctrl %d port %d: changed 0x%lx is valid %d transceiver disable %d\n", (int)pl.ctrl, (int)pl.port,
               (unsigned long)mask, (int)rec.xcvr_disable_valid, (int)rec.xcvr_disable);
  // The firmware thread sets and clears the flag; it takes the pending disable here, on this thread.
  if (__atomic_load_n(&p.fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0) {
    const optics_driver_ctx *ctx = optics_get_driver_ctx();
    char name[64];
    snprintf(name, sizeof name, "Optics%d/%d/%d/%d", (int)ctx->rack, (int)ctx->slot, (int)pl.ctrl, (int)pl.port);
    eqo_errmsg(eqo_msg_rec_optics_qdd_trans_disb_failed_getfn(), OPTICS_SYSLOG_ERR, name);
    p.xcvr_disable_pending = 1;
    return;
  }
  OPTICS_TRACE("ctrl %d port %d: hw update \n", (int)pl.ctrl, (int)pl.port);
  if (p.restart_rec == nullptr) return;
  const uint8_t disable = rec.xcvr_disable != 0 ? 1 : 0;
  if (disable == p.restart_rec->transceiver_disable) return;
  p.restart_rec->transceiver_disable = disable;
  optics_chkpt_save_port_restart_data(&p);
  const bool threads = p.controller->use_port_threads != 0;
  if (disable) {
    if (!OPTICS_STATE_IS_PRESENT(p.state)) return;
    if (threads) {
      jobs.push_back({&p, 1});
      return;
    }
    optics_oir_disable_filter(pl.card, pl.ctrl, pl.port, 0, OPTICS_OIR_REGULAR, 0, 1);
    (void)port_event(&p, OPTICS_PORT_EV_DISABLE);
  } else {
    if (p.state == OPTICS_STATE_NO_MODULE) return;
    if (threads) {
      jobs.push_back({&p, 0});
      return;
    }
    optics_oir_disable_filter(pl.card, pl.ctrl, pl.port, 1, OPTICS_OIR_REGULAR, 0, 1);
  }
}

// One pool job per port, all waited for in order; a job that cannot get a worker runs its port's handling here.
void run_jobs(std::vector<optics_port_thread_arg> &jobs) {
  std::vector<optics_work_ticket> started(jobs.size());
  std::vector<bool> running(jobs.size(), false);
  for (size_t k = 0; k < jobs.size(); ++k) {
    const int rc = optics_work_start(&started[k], optics_xcvr_cfg_thread, &jobs[k]);
    if (rc == 0) {
      running[k] = true;
      continue;
    }
    OPTICS_TRACE_ERROR("Transceiver Cfg thread create failed for port %d, err %d; handled in place\n",
                       jobs[k].port->port, rc);
    optics_xcvr_cfg_thread(&jobs[k]);
  }
  for (size_t k = 0; k < jobs.size(); ++k)
    if (running[k]) optics_work_wait(&started[k]);
}

// Power units asked for a module drawing `max` watts where `draw` come free: ceil((max - draw) x 100 / factor).
uint32_t budget_units(const Optics_Ctrl_ctx &ctrl, float draw, int32_t max) {
  double units = (static_cast<double>(max) - static_cast<double>(draw)) * 100.0;
  if (ctrl.pol_factor == 0) {
    OPTICS_TRACE_ERROR("Controller %d: power unit factor 0, asking for %u unscaled units\n", (int)ctrl.idx,
                       (unsigned)ceil(units));
  } else {
    units /= ctrl.pol_factor;
  }
  return optics_coh::saturate<uint32_t>(ceil(units));
}

void power_budget(const std::vector<optics_port_thread_arg> &jobs) {
  const bool enable = jobs.front().disable == 0;
  std::vector<uint32_t> ctrls, ports, units;
  const optics_card_ctx *card = nullptr;
  for (const optics_port_thread_arg &j : jobs) {
    optics_ctx &p = *j.port;
    const Optics_Ctrl_ctx &ctrl = *p.controller;
    if (ctrl.power_budget_feature_enabled == 0) continue;
    card = ctrl.card;
    const float draw = optics_port_get_power_draw(&p);
    hw_id_block b;
    memcpy(&b, p.hw_info, sizeof b);
    const int32_t max = optics_coh::saturate<int32_t>(static_cast<double>(b.max_power));
    const bool below = draw < static_cast<float>(max);
    if (enable) {
      if (optics_power_budget_check(ctrl.card->idx, ctrl.idx, p.port) != 0) continue;
      if (!below) {
        (void)port_event(&p, OPTICS_PORT_EV_ENABLE);
        optics_set_port_power_granted(&p, 1);
        continue;
      }
    } else {
      if (p.restart_rec == nullptr || p.restart_rec->power_budget_granted == 0) continue;
      if (!below) {
        optics_set_port_power_granted(&p, 0);
        continue;
      }
    }
    ctrls.push_back(ctrl.idx);
    ports.push_back(p.port);
    units.push_back(budget_units(ctrl, draw, max));
    OPTICS_TRACE("ctrl %d port %d: power budget %s %u units\n", (int)ctrl.idx, (int)p.port,
                 enable ? "request" : "release", (unsigned)units.back());
  }
  if (ctrls.empty() || card == nullptr) return;
  const uint32_t n = static_cast<uint32_t>(ctrls.size());
  if (enable)
    optics_pwr_budget_request(card->slot, card->idx, ctrls.data(), ports.data(), units.data(), n);
  else
    optics_pwr_budget_release(card->slot, card->idx, ctrls.data(), ports.data(), units.data(), n);
}

// Channel and transmit power of a tunable module, once every other setting is in place.
void tunable_update(const SetArgs &a) {
  for (uint32_t i = 0; i < a.n; ++i) {
    Place pl;
    optics_ctx *p = settings_port(a.handles[i], &pl);
    if (p == nullptr || pl.is_dsp) continue;
    if (!OPTICS_STATE_IS_PRESENT(p->state) || p->optics_type != kTunableType) continue;
    const optics_hw_settings_rec &r = *optics_settings(a.records, i);
    OPTICS_TRACE("update hwinfo ctrl %d port %d: channel num %d(valid %d), tx_power %d(valid %d)\n", (int)pl.ctrl,
                 (int)pl.port, (int)r.channel, (int)r.channel_valid, (int)r.tx_power, (int)r.tx_power_valid);
    auto update = optics_pd_port_op_update_hw_info(p->pd_port_ops);
    if (update == nullptr) continue;
    const optics_pd_ctrl_id key = optics_pd_key(p->controller->card, pl.ctrl);
    const int rc = update(key, p->port, static_cast<uint16_t>(r.channel), r.channel_valid,
                          static_cast<uint32_t>(r.tx_power), r.tx_power_valid, 0);
    if (rc == 0) OPTICS_TRACE("Port %u hwinfo update sucessful\n", (unsigned)p->port);
    else OPTICS_TRACE_ERROR("hwinfo update failed for port %d, err 0x%x\n", (int)p->port, rc);
  }
}

int update_hw_info(void *arg) {
  const SetArgs &a = *static_cast<const SetArgs *>(arg);
  OPTICS_TRACE("num_count %d \n", (int)a.n);
  if (a.handles == nullptr || a.records == nullptr || a.masks == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p params in update hw info cb fn\n");
    return 0;
  }
  if (static_cast<int32_t>(a.n) < 1) {
    OPTICS_TRACE_ERROR("Invalid count %d in update hw cb\n", (int)a.n);
    return 0;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return 0;
  }
  std::vector<optics_port_thread_arg> jobs;
  for (uint32_t i = 0; i < a.n; ++i) {
    Place pl;
    optics_ctx *p = settings_port(a.handles[i], &pl);
    if (p == nullptr) continue;
    if (p->coh_cfg != nullptr && p->dsp_cfg != nullptr) {
      optics_coh_hw_config_update(pl.ctrl, p,
                                  static_cast<const optics_coh_hwinfo_update *>(entry_record(a.records, i, pl.is_dsp)),
                                  a.masks[i], pl.is_dsp);
      OPTICS_TRACE("ctrl %d port %d: hw update \n", (int)pl.ctrl, (int)pl.port);
    }
    OPTICS_TRACE("ctrl %d port %d cntrl_type %d speed %d: hw update \n", (int)pl.ctrl, (int)pl.port, (int)pl.is_dsp,
                 (int)p->speed);
    // The rest reads the Optics record's positions, which a CoherentDSP record does not have.
    if (pl.is_dsp) continue;
    if ((ctx->no_default_2x100 != 0 || p->skip_intf_create2 != 0) && ctx->restart_flag == 0 &&
        p->is_speed_changed == 0 && p->hw_info_applied == 0) {
      optics_port_reinit_update(pl.card, pl.ctrl, pl.port, p->speed == 0xFFFFFFFFu ? p->nominal_speed : p->speed);
      p->hw_info_applied = 1;
    }
    const optics_hw_settings_rec &rec = *optics_settings(a.records, i);
    if (ctx->ha_role == OPTICS_HA_ROLE_ACTIVE && ctx->xcvr_disable_supported != 0 &&
        (a.masks[i] & kXcvrDisableChanged) != 0 && rec.xcvr_disable_valid != 0)
      xcvr_setting(pl, rec, a.masks[i], jobs);
  }
  if (!jobs.empty()) {
    run_jobs(jobs);
    power_budget(jobs);
  }
  tunable_update(a);
  return 0;
}

// ---- records for the status display ----

struct GetArgs {
  uint32_t n;
  uint32_t *handles;
  optics_hw_info_rec *records;
};

int retrieve_hw_info(void *arg) {
  const GetArgs &a = *static_cast<const GetArgs *>(arg);
  if (a.handles == nullptr || a.records == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p params in retrieve hw info cb fn\n");
    return 0;
  }
  if (static_cast<int32_t>(a.n) < 1) {
    OPTICS_TRACE_ERROR("Invalid count %d in retrieve hw cb\n", (int)a.n);
    return 0;
  }
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return 0;
  }
  optics_hw_status_alarms status;
  memset(&status, 0, sizeof status);
  Place prev;
  bool have_prev = false;
  const optics_hw_info_rec *first = nullptr;
  uint32_t polls = 0;
  for (uint32_t i = 0; i < a.n; ++i) {
    Place pl;
    if (locate(a.handles[i], &pl) != 0) return 0;
    // Lanes of the port just read reuse its status and its first record; anything else reads the platform.
    if (have_prev && pl.card == prev.card && pl.ctrl == prev.ctrl && pl.port == prev.port && pl.lane != 255) {
      optics_retrieve_hw_status(a.handles[i], &a.records[i], first, &status, 0);
      continue;
    }
    prev = pl;
    have_prev = true;
    ++polls;
    optics_retrieve_hw_status(a.handles[i], &a.records[i], nullptr, &status, 1);
    first = &a.records[i];
  }
  OPTICS_TRACE("Retrieve hw info for %d ports, poll cnt %d \n", (int)a.n, (int)polls);
  return 0;
}

struct ActionArgs {
  uint32_t n;
  uint32_t *handles;
};

int stats_clear(void *arg) {
  const ActionArgs &a = *static_cast<const ActionArgs *>(arg);
  OPTICS_TRACE("Perform stats clear for %d ports", (int)a.n);
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return 0;
  }
  if (a.handles == nullptr) return 0;
  for (uint32_t i = 0; i < a.n; ++i) {
    Place pl;
    const int rc = locate(a.handles[i], &pl);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Fetch port number failed. ifhandle 0x%x, index %d, err 0x%x\n", a.handles[i], (int)i, rc);
      return 0;
    }
    if (OPTICS_TYPE_IS_COHERENT(pl.p->optics_type)) optics_coh_stats_clear(pl.p, a.handles[i], pl.is_dsp);
  }
  return 0;
}

}  // namespace

extern "C" {

int optics_update_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks) {
  SetArgs a{count, ifhandles, settings, masks};
  return optics_run_on_main_thread(update_hw_info, &a);
}

void optics_retrieve_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *records) {
  GetArgs a{count, ifhandles, static_cast<optics_hw_info_rec *>(records)};
  optics_run_on_main_thread(retrieve_hw_info, &a);
}

void optics_trig_hw_action_cb(uint32_t count, uint32_t *ifhandles, uint32_t) {
  ActionArgs a{count, ifhandles};
  optics_run_on_main_thread(stats_clear, &a);
}

void *optics_xcvr_cfg_thread(void *arg) {
  const auto *job = static_cast<const optics_port_thread_arg *>(arg);
  optics_ctx *p = job->port;
  const uint32_t card = p->controller->card->idx, ctrl = p->controller->idx;
  OPTICS_TRACE("Transceiver Cfg thread start for card %d controller %d port %d disable %d\n", (int)card, (int)ctrl,
               (int)p->port, (int)job->disable);
  // The main thread waits in this worker's join: the insertion/removal handling runs here. Jobs of other ports run
  // beside it and queue their follow-up requests on the controller's shared queue, so one handling runs at a time.
  static std::mutex handling;
  std::lock_guard<std::mutex> one_at_a_time(handling);
  optics_oir_mark_direct(1);
  optics_oir_disable_filter(card, ctrl, p->port, job->disable == 0 ? 1 : 0, OPTICS_OIR_REGULAR, 0, 1);
  if (job->disable != 0) (void)port_event(p, OPTICS_PORT_EV_DISABLE);
  OPTICS_TRACE("Transceiver Cfg thread end for card %d controller %d port %d disable %d\n", (int)card, (int)ctrl,
               (int)p->port, (int)job->disable);
  return nullptr;
}

}  // extern "C"
