// Alarm (PTAH) ports of coherent ports: the per-card library client and its poll thread, the poll of one Optics
// interface, port creation, deletion and admin state, the bitmaps sent and read back, TCA thresholds, and the
// transceiver-disable handling.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <climits>
#include <errno.h>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/ptah/ptah.h"
#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_port_caps.h"
#include "optics_req_rec.h"

using namespace optics_coh;

namespace {

// The environment's DOM poller, which every kEnvPollEvery-th poll runs; the environment code registers it.
std::atomic<optics_ptah_env_poller_fn> g_env_poller{nullptr};

// Milliseconds, handed to ptah_al_module_init; if the library keeps to it, a port whose reads
// succeed reaches its kEnvPollEvery-th poll after about 15 seconds.
constexpr uint32_t kPollPeriodMs = 1000;
constexpr uint32_t kPortCapacity = 36;
constexpr uint32_t kEnvPollEvery = 15;

const char *rc_text(int rc) { return cerr_strerror((uint32_t)rc); }

// The port whose Optics handle is polled: present cards, active controllers, every port record. A CoherentDSP
// handle is answered by its Optics port's poll, so it ends the search with no port.
optics_ctx *find_polled(uint32_t ifh, bool &is_dsp, uint32_t &card_idx) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  is_dsp = false;
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; k++) {
    optics_card_ctx &card = ctx->card[k];
    // Exactly 1 counts as present here, so any other nonzero value skips the card, whereas a
    // controller is skipped on zero alone.
    if (card.present != 1) continue;
    for (uint32_t c = 0; c < OPTICS_MAX_CTRL; c++) {
      Optics_Ctrl_ctx &ctrl = card.controller[c];
      if (ctrl.present == 0) continue;
      for (optics_ctx &p : ctrl.optics) {
        // Handle 0 must never match, since a port without an interface can hold 0 too. A port
        // without an alarm read operation, or in the middle of a firmware upgrade, is passed over,
        // so the caller reports its handle as not found and leaves the module alone.
        if (p.ifhandles[0] == ifh && ifh != 0 && optics_pd_port_op_get_alarms_pm(p.pd_port_ops) != nullptr &&
            p.fw_upgrade_in_progress == 0) {
          card_idx = k;
          return &p;
        }
        if (ifh != 0 && dsp_ifh(&p) == ifh) {
          is_dsp = true;
          return nullptr;
        }
      }
    }
  }
  return nullptr;
}

// The module's thresholds changed: every interface of the port gets a fresh capability block.
void send_threshold_update(optics_ctx *p) {
  const int inst = (int)inst_of(p), fp = p->port;
  // A port with no counted interfaces still sends one entry, built from ifhandles[0]. The loop is
  // bounded by OPTICS_MAX_IFH as well as by n.
  const uint32_t n = p->ifh_count != 0 ? p->ifh_count : 1;
  optics_driver_controller_update_type *u = optics_update_req_alloc(n);
  if (u == nullptr) return;  // the next poll sees the same difference and tries again
  for (uint32_t i = 0; i < n && i < OPTICS_MAX_IFH; i++) {
    u->ifhandle_array[i] = p->ifhandles[i];
    u->slot_num_optics_update_type[i] = slot_of(p);
    u->controller_state_array[i] = 1;
    // Only the first entry passes 1 as the last argument. A failed fill is logged and the update
    // still goes out with the remaining entries.
    if (optics_fill_port_hw_status(p, &u->capabilities_array[i], i == 0 ? 1 : 0) != 0)
      OPTICS_TRACE_ERROR("Inst %d, port %d Failed to populate run time capabilities array \n", inst, fp);
  }
  u->state_valid = 1;
  u->capabilities_valid = 1;
  const int rc = optics_driver_controller_update(u);
  optics_free_update_req(u);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Inst %d, port %d, hw thresholds update failed err %u\n", inst, fp, (unsigned)rc);
  else
    OPTICS_TRACE("Inst %d, port %d, hw thresholds update success \n", inst, fp);
}

// Rack, slot and instance (the SPA id on controllers other than 0) of the port's interface names.
void name_fields(optics_ctx *p, uint32_t &rack, uint32_t &slot, uint32_t &inst) {
  uint32_t node = 0, kind = 0, cpu = 0;
  optics_ptah_get_nodeid(p, &node);
  // The caller zeroes rack, slot and inst beforehand, so the name is built from initialised values
  // even when the extraction fails.
  if (nodeid_extract_fields2(node, &kind, &rack, &cpu, &slot, &inst) != 0)
    OPTICS_TRACE_ERROR("PTAH Failed to extract feilds from nodeid %d\n", (int)node);
  if (inst_of(p) != 0) {
    uint32_t spa = 0;
    if (nodeid_inst_to_SPAid(inst, &spa) != 0)
      OPTICS_TRACE_ERROR("PTAH Failed to get SPAid from instance %d\n", (int)inst);
    else
      inst = spa;
  }
}

// Both configuration pointers are dereferenced unchecked, so callers must have tested them for
// null first.
bool any_pm_ptah(const optics_ctx *p) {
  const optics_coh_cfg *c = p->coh_cfg;
  const optics_dsp_cfg *d = p->dsp_cfg;
  return c->opt_pm_port_created || c->opt_ptah_port_created || d->dsp_pm_port_created || d->dsp_ptah_port_created;
}

}  // namespace

extern "C" {

// The release store pairs with the acquire loads, so a poll thread that sees the new pointer also
// sees whatever the registering thread wrote before it. Storing null switches the extra poll off.
void optics_ptah_set_env_poller(optics_ptah_env_poller_fn fn) { g_env_poller.store(fn, std::memory_order_release); }
optics_ptah_env_poller_fn optics_ptah_get_env_poller(void) { return g_env_poller.load(std::memory_order_acquire); }

int optics_ptah_init(uint32_t card_idx, const char *client_name, uint32_t instance) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr) return CERR_POSIX_EINVAL;
  uint32_t node = card->nodeid;
  // The SPA's own node ID is used only for a nonzero instance while instance_valid is 0. In the
  // other cases, and when the lookup fails, the card's node ID is registered.
  if (instance != 0 && ctx->instance_valid == 0) {
    uint32_t spa = 0;
    if (nodeid_spa_nodeid_for_nodeid(card->nodeid, instance, &spa) != 0)
      OPTICS_TRACE_ERROR("Failed to extract nodeid for controller %d\n", (int)instance);
    else
      node = spa;
  }
  OPTICS_TRACE("PTAH node ID, 0x%x, client-name %s \n", node, client_name != nullptr ? client_name : "");
  // Each card's manager goes to its own thread, so a later card never leaves an earlier one undispatched.
  void *evm = nullptr;
  // The manager has to exist before the module init, which takes it as its first argument. If it
  // can't be started, the function returns before ptah_evm is touched.
  int rc = start_card_manager(optics_ptah_thread, "ptah", "PTAH", &evm);
  if (rc != 0) return rc;
  card->ptah_evm = evm;
  const ptah_al_init_info info{client_name, ctx->instance_valid ? 1u : 0u, instance, 1};
  rc = ptah_al_module_init(evm, &node, kPollPeriodMs, kPortCapacity, ctx->restart_flag, ctx->instance_valid ? 1u : 0u,
                           ctx->ha_role == OPTICS_HA_ROLE_STANDBY ? 1u : 0u, optics_ptah_poll_cb, &info);
  if (rc != 0) OPTICS_TRACE_ERROR("ptah hw init failed, rc = %s\n", rc_text(rc));
  return rc;
}

void *optics_ptah_thread(void *evm) {
  OPTICS_TRACE("PTAH thread started \n");
  return dispatch_forever(evm, "Optics PTAH");
}

// One poll finds the port, reads alarms and counters into a local record, maps and stores them,
// and finally sends the bitmaps from shared memory. CoherentDSP handles return at once because the
// Optics handle's poll sends both bitmaps.
void optics_ptah_poll_cb(uint32_t ifh) {
  bool is_dsp = false;
  uint32_t card_idx = 0;
  optics_ctx *p = find_polled(ifh, is_dsp, card_idx);
  if (is_dsp) return;
  if (p == nullptr) {
    OPTICS_TRACE_ERROR("ifhandle 0x%x not found\n", ifh);
    return;
  }
  optics_shmem_data *sd = shmem(p);
  // Without a module the CoherentDSP alarms are cleared, but the Optics word is left alone because
  // its bit 0 may hold the improper-removal alarm, which must still be reported while the module
  // is out. Both words are then sent without touching the hardware.
  if (!OPTICS_STATE_IS_PRESENT(__atomic_load_n(&p->state, __ATOMIC_RELAXED))) {
    if (sd != nullptr) bmp_store(&sd->coh_dsp_alarm_bmp, 0);
    optics_ptah_bmap_send(p);
    return;
  }
  const uint32_t inst = inst_of(p);
  optics_hw_status_alarms rec;
  memset(&rec, 0, sizeof rec);
  auto read = optics_pd_port_op_get_alarms_pm(p->pd_port_ops);
  // A failed read returns before anything is mapped, stored or sent, so the shared alarm words
  // keep their values from earlier and the poll count does not advance.
  if (read(key_of(p), p->port, &rec, 0) != 0) {
    OPTICS_TRACE_ERROR("Inst %d, port %d, ifh 0x%x, alarms and pm counters get failed \n", (int)inst, (int)p->port,
                       ifh);
    return;
  }
  if (p->hw_status != nullptr) {
    // This is a bytewise comparison of the whole threshold block, so a change in any single
    // threshold resends the capabilities of all the port's interfaces.
    if (memcmp(rec.thresholds, p->hw_readings, sizeof rec.thresholds) != 0) send_threshold_update(p);
    optics_coh_alarm_bmap_trace(p, &rec);
  }
  {
    OPTICS_COH_HW_GUARD(p);  // the mapping reads the Optics alarm port's admin state, which the main thread sets
    optics_pfm_alarm_update(card_idx, inst, p->port, &rec, p);
  }
  // The guard ended with the block above, so this call runs without it. Mapping and storing both
  // precede the send at the end, which loads the shared alarm words afresh, so alarms they put
  // there go out in this same poll.
  optics_set_coh_hw_status_alarms_pme_counters(p, &rec, OPTICS_COH_STORE_STATUS | OPTICS_COH_STORE_BITMAPS);
  if (p->hw_status != nullptr) {
    OPTICS_COH_HW_GUARD(p);  // the conversion reads the PM switches the main thread sets
    optics_pme_counters_update(p, &rec);
  }
  // The count is kept per port and raised before the test: polls 1 to 14 pass by, the 15th calls
  // the poller and resets the count to 0, even when none is registered. The pointer is loaded once
  // into a local, so it can't turn null between the test and the call.
  if (++p->ptah_poll_count >= kEnvPollEvery) {
    if (const optics_ptah_env_poller_fn poll = g_env_poller.load(std::memory_order_acquire)) poll(card_idx, inst, p->port);
    p->ptah_poll_count = 0;
  }
  optics_ptah_bmap_send(p);
}

// Controller 0 uses the card's node ID directly; other controllers have theirs derived from it by
// the library.
int optics_ptah_get_nodeid(optics_ctx *port, uint32_t *nodeid) {
  const optics_card_ctx *card = card_of(port);
  if (card == nullptr || nodeid == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t inst = inst_of(port);
  if (inst == 0) {
    *nodeid = card->nodeid;
    return 0;
  }
  const int rc = nodeid_spa_nodeid_for_nodeid(card->nodeid, inst, nodeid);
  if (rc != 0) OPTICS_TRACE_ERROR("Failed to extract nodeid for controller %d\n", (int)inst);
  return rc;
}

// Creates the Optics port, then the CoherentDSP port, each with its own admin state, and sends the
// current bitmaps. The second creation is attempted even if the first fails. The return value is
// the CoherentDSP result; the Optics result shows in opt_ptah_port_created and the trace.
int optics_ptah_create_port(optics_ctx *p) {
  if (p == nullptr) {
    OPTICS_TRACE_ERROR("port create: optics = NULL  || driver_ctx = NULL\n ");
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("port create: entry port %d\n ", (int)p->port);
  optics_shmem_data *sd = shmem(p);
  if (p->dsp_cfg == nullptr || p->coh_cfg == nullptr || sd == nullptr) return CERR_POSIX_EINVAL;
  const int inst = (int)inst_of(p), fp = p->port;
  // Both handles are needed up front because the two ports are created as a pair, and 0 stands for
  // no interface.
  if (dsp_ifh(p) == 0 || p->coh_cfg->ctrl_info.ifhandle == 0) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics ifhandle 0x%x dsp ifh : 0x%x\n", inst, fp,
                       p->coh_cfg->ctrl_info.ifhandle, dsp_ifh(p));
    return CERR_POSIX_EINVAL;
  }
  uint32_t rack = 0, slot = 0, id = 0;
  name_fields(p, rack, slot, id);
  char name[80];
  // Rack 0, slot 2, id 0 and port 5 give Optics0_2_0_5. Even with four 11-character integers the
  // longer CoherentDSP form takes 59 bytes with its terminator, so 80 is enough.
  snprintf(name, sizeof name, "Optics%d_%d_%d_%d", (int)rack, (int)slot, (int)id, fp);
  const int laser = optics_get_laser_state((uint32_t)inst, p);
  if (laser == CERR_POSIX_EINVAL) return CERR_POSIX_EINVAL;
  // A laser state of 0 or disabled PM wins and gives 0, then a TAS state of 2 gives 2, and
  // otherwise the laser state itself is used. With PM enabled, laser 1 and TAS 2 give 2, laser 1
  // and TAS 0 give 1, and laser 0 gives 0 whatever the TAS state.
  uint8_t admin = laser == 0 || sd->optics_pm_enable == 0 ? 0 : sd->optics_tas_state == 2 ? 2 : (uint8_t)laser;
  uint64_t out = 0;
  int rc = ptah_al_port_create(PTAH_INTF_OPTICS, main_ifh(p), name, 0, admin, &out);
  if (rc == 0) {
    // The created flag and the admin state change together under the guard, because the poll
    // thread's alarm mapping reads this admin state under the same guard.
    OPTICS_COH_HW_GUARD(p);
    p->coh_cfg->opt_ptah_port_created = 1;
    p->coh_cfg->optics_ptah_admin_state = admin;
    OPTICS_TRACE("ptah add success. Inst %d port %d admin_state %d\n", inst, fp, (int)admin);
  } else {
    OPTICS_TRACE_ERROR("ptah add failed.Inst %d  port %d str_rc %s\n", inst, fp, rc_text(rc));
  }
  snprintf(name, sizeof name, "CoherentDSP%d_%d_%d_%d", (int)rack, (int)slot, (int)id, fp);
  // The same rule as for the Optics port, but with the DSP's own PM switch and the OTU TAS state,
  // so the two ports of one module can start in different admin states.
  admin = laser == 0 || sd->dsp_pm_enable == 0 ? 0 : sd->otu_tas_state == 2 ? 2 : (uint8_t)laser;
  rc = ptah_al_port_create(PTAH_INTF_COH_DSP, dsp_ifh(p), name, p->dsp_cfg->ptah_value, admin, &out);
  if (rc == 0) {
    p->dsp_cfg->dsp_ptah_port_created = 1;
    p->dsp_cfg->otu_ptah_admin_state = admin;
    OPTICS_TRACE("ptah add success. Inst %d port %d admin_state %d\n", inst, fp, (int)admin);
  } else {
    OPTICS_TRACE_ERROR("ptah add failed. port %d str_rc %s\n", fp, rc_text(rc));
  }
  optics_ptah_bmap_send(p);
  return rc;
}

int optics_ptah_delete_port(optics_ctx *p) {
  if (p == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr) return CERR_POSIX_EINVAL;
  // Both words are zeroed before the restart data is saved, all under one guard, so the saved data
  // can't pick up alarms of a port that is going away.
  if (optics_shmem_data *sd = shmem(p)) {
    OPTICS_COH_HW_GUARD(p);
    bmp_store(&sd->coh_dsp_alarm_bmp, 0);
    bmp_store(&sd->optics_alarm_bmp, 0);
    optics_chkpt_save_port_restart_data(p);
  }
  const int fp = p->port;
  int rc = ptah_al_port_delete(main_ifh(p));
  if (rc == 0)
    OPTICS_TRACE("Ptah port delete success port %d\n", fp);
  else
    OPTICS_TRACE_ERROR("Ptah port delete failed port%d rc %s\n", fp, rc_text(rc));
  rc = ptah_al_port_delete(dsp_ifh(p));
  if (rc == 0)
    OPTICS_TRACE("Ptah coherent port deletesuccess port %d\n", fp);
  else
    OPTICS_TRACE_ERROR("Ptah optics port delete failed port %d rc %s\n", fp, rc_text(rc));
  // The flags and admin states are reset whatever the two deletions returned. The caller gets the
  // result of the CoherentDSP deletion.
  OPTICS_COH_HW_GUARD(p);
  p->dsp_cfg->dsp_ptah_port_created = 0;
  p->coh_cfg->opt_ptah_port_created = 0;
  p->dsp_cfg->otu_ptah_admin_state = 0;
  p->coh_cfg->optics_ptah_admin_state = 0;
  return rc;
}

// Sends what shared memory holds at the moment of the call and reads no hardware, which is why
// both the poll and port creation can use it. Only word 0 of each bitmap is filled from shared
// memory.
void optics_ptah_bmap_send(optics_ctx *p) {
  if (p == nullptr) {
    OPTICS_TRACE_ERROR("optics struct NULL\n");
    return;
  }
  optics_shmem_data *sd = shmem(p);
  if (sd == nullptr) return;
  const int inst = (int)inst_of(p), fp = p->port;
  ptah_bmap b{};
  b.word[0] = bmp_load(&sd->optics_alarm_bmp);
  ptah_al_store_bmap(main_ifh(p), &b, 1);
  ptah_al_send_bmap_counter(main_ifh(p));
  OPTICS_TRACE_PM("Inst %d Port %d optics_alarm_bmap[0x%lx]\n", inst, fp, (unsigned long)b.word[0]);
  const uint32_t dsp = dsp_ifh(p);
  // A port without a CoherentDSP handle is finished once its Optics bitmap has gone out.
  if (dsp == 0) return;
  const uint64_t own = bmp_load(&sd->coh_dsp_alarm_bmp);
  ptah_bmap send{}, lib{};
  send.word[0] = own;
  // Unlike the Optics bitmap, this one is not stored straight from shared memory: the library's
  // current bitmap is fetched and merged with it first. The fetch must precede the store, which
  // would otherwise replace what is to be merged.
  ptah_al_get_bmap(dsp, &lib, 6);
  ptah_al_merge_bmap(&send, &lib);
  ptah_al_store_bmap(dsp, &send, 1);
  ptah_al_send_bmap_counter(dsp);
  OPTICS_TRACE_PM("Inst %d Port %d sent_coh_alarm_bmap[0x%lx] rcvd_coh_alarm_bmap[0x%lx]\n", inst, fp,
                  (unsigned long)send.word[0], (unsigned long)own);
}

// Copies the library's counters and alarm words into hw_status, the Optics handle first and then
// the CoherentDSP handle. It returns 0 in every case, including a null port or one without
// hw_status, where nothing is read.
int optics_ptah_bmap_get_all(optics_ctx *p) {
  if (p == nullptr || p->hw_status == nullptr) return 0;
  optics_hw_status *hw = p->hw_status;
  ptah_bmap b{};
  ptah_al_get_all_from_ptah(main_ifh(p), &b, hw->lane_counters, 0, 0, 0, 0);
  hw->optics_bmap = b.word[0];
  OPTICS_TRACE_PM(" port %d optics_alarm_bmap 0x%016lx\n", (int)p->port, (unsigned long)b.word[0]);
  // Resetting the bitmap keeps Optics alarms from ending up in alarm_flags should the second call
  // leave it unwritten.
  b = ptah_bmap{};
  // The FEC counters and the word after them are the library's one area of the CoherentDSP handle.
  static_assert(offsetof(optics_hw_status, fec_counter_word) ==
                    offsetof(optics_hw_status, fec_counters) + sizeof hw->fec_counters &&
                    sizeof hw->fec_counters + sizeof hw->fec_counter_word == PTAH_DSP_AREA_SIZE,
                "CoherentDSP counter area");
  // The library is given only a pointer to each area, not its length, so changing these arrays
  // without the matching library size must stop the build.
  static_assert(sizeof hw->lane_counters == PTAH_OPTICS_AREA_SIZE, "Optics counter area");
  // The address is formed from the start of the structure because the area runs past fec_counters
  // into fec_counter_word.
  ptah_al_get_all_from_ptah(dsp_ifh(p), &b, reinterpret_cast<uint8_t *>(hw) + offsetof(optics_hw_status, fec_counters),
                            0, 0, 0, 0);
  hw->alarm_flags = b.word[0];
  OPTICS_TRACE_PM(" port %d coh_alarm_bmap 0x%016lx\n", (int)p->port, (unsigned long)b.word[0]);
  return 0;
}

// Type 0 selects the Optics port and type 1 the CoherentDSP port. Larger types return 0 with
// nothing done.
int optics_ptah_port_admin_update(optics_ctx *p, uint8_t admin, uint32_t type) {
  if (p == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr) return CERR_POSIX_EINVAL;
  if (type > 1) return 0;
  const int fp = p->port;
  const bool dsp = type == 1;
  const int rc = ptah_al_port_update(dsp ? dsp_ifh(p) : main_ifh(p), admin);
  if (rc == 0) {
    // The recorded admin state changes only after the library has accepted the update, so after a
    // failure it still shows the last accepted value.
    OPTICS_COH_HW_GUARD(p);
    (dsp ? p->dsp_cfg->otu_ptah_admin_state : p->coh_cfg->optics_ptah_admin_state) = admin;
    OPTICS_TRACE("Optics ptah port %d update success admin state %d\n", fp, (int)admin);
  } else if (dsp) {
    OPTICS_TRACE_ERROR("Optics coh ptah port %d update failed admin_state %d rc %s\n", fp, (int)admin, rc_text(rc));
  } else {
    OPTICS_TRACE_ERROR("Optics ptah port %d update admin_state %d failed rc %s\n", fp, (int)admin, rc_text(rc));
  }
  return rc;
}

int optics_ptah_port_stats_clear(uint32_t ifh, uint32_t arg1, uint32_t arg2) {
  const int rc = ptah_al_port_clear_stats(ifh, arg1, arg2);
  if (rc != 0) OPTICS_TRACE_ERROR("Optics coh ptah port stats clear ifhandle failed %x rc %s", ifh, rc_text(rc));
  return rc;
}

void optics_ptah_resync_end(void) {
  ptah_al_declare_resync_complete();
  OPTICS_TRACE("resync end send \n");
}

int optics_ptah_tca_thresholds_register(optics_ctx *p, uint32_t init) {
  const optics_shmem_data *sd = shmem(p);
  if (sd == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t ifh = main_ifh(p);
  ptah_tca_thresholds t{};
  // With init 0 the update starts from the thresholds already registered, so words not assigned
  // below keep their values. Otherwise it starts from the library's initial structure.
  if (init == 0) {
    const int rc = ptah_al_get_tca_thresholds(ifh, &t);
    if (rc != 0) return rc;
  } else {
    ptah_al_init_tca_threshold_struct(&t);
  }
  // No 32-bit reading can lie above INT_MAX or below INT_MIN, so these extremes leave words 0, 1,
  // 9 and 10 without a reachable threshold.
  t.word[0] = t.word[1] = INT_MAX;
  t.word[2] = sd->cd_high_th;
  // Integer division drops the remainder, here and for OSNR below: 250 registers as 2, and
  // anything from 0 to 99 registers as 0.
  t.word[3] = sd->dgd_high_th / 100;
  t.word[4] = (int32_t)sd->lbc_th;
  t.word[9] = t.word[10] = INT_MIN;
  t.word[11] = sd->cd_low_th;
  t.word[12] = sd->osnr_low_th / 100;
  const int rc = ptah_al_register_tca_thresholds(ifh, &t);
  const int inst = (int)inst_of(p), fp = p->port;
  if (rc == 0)
    OPTICS_TRACE("Optics driver register tca thresh vals init %d port %d inst %d lbc_th 0x%x hi_dgd_th 0x%x "
                 "lo_osnr_th 0x%x  low_cd_th 0x%x hi_cd_th 0x%x \n",
                 (int)init, fp, inst, sd->lbc_th, (unsigned)t.word[3], (unsigned)t.word[12], (unsigned)sd->cd_low_th,
                 (unsigned)sd->cd_high_th);
  else
    OPTICS_TRACE_ERROR("Optics driver register tca failed ,init %d port %d inst %d str(rc) %s\n", (int)init, fp, inst,
                       rc_text(rc));
  return rc;
}

// Works in two steps: it creates or deletes the PM and alarm ports to suit the removal and laser
// state, then raises, clears or leaves the improper-removal alarm. The result is that of the last
// create or delete call made, or 0 if none was needed.
int optics_pm_ptah_transceiver_disable(optics_ctx *p, uint8_t removed, uint32_t client_disable) {
  optics_shmem_data *sd = shmem(p);
  if (sd == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t inst = inst_of(p);
  const int fp = p->port;
  const int laser = optics_get_laser_state(inst, p);
  // The laser state and the error code share one return value, so the error must be ruled out
  // before laser is compared with 0.
  if (laser == CERR_POSIX_EINVAL) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d get laser_st failed ", (int)inst, fp);
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("Improper Removal port %d inst %d optics_removed %d laser_st %d\n", fp, (int)inst, (int)removed, laser);
  enum { kClear = 0, kRaise = 1, kNoChange = 255 };
  int outcome = kClear;
  int rc = 0;
  const optics_coh_cfg *cc = p->coh_cfg;
  const optics_dsp_cfg *dc = p->dsp_cfg;
  if (removed == 0) {
    // With the module back, the ports are created again only at this speed, with a CoherentDSP
    // handle, and when at least one of the two DSP ports is missing. The alarm is cleared in any
    // case unless client_disable is set.
    if (p->speed == 400000000 && dsp_ifh(p) != 0 && !(dc->dsp_pm_port_created && dc->dsp_ptah_port_created)) {
      OPTICS_TRACE("Inst %d, Port %d opt_ptah_exist %d dsp_ptah_exist %d add pm ptah port \n", (int)inst, fp,
                   (int)cc->opt_ptah_port_created, (int)dc->dsp_ptah_port_created);
      rc = (int)optics_pm_ptah_port_create_delete(p, 1, 3);
    }
  } else if (laser == 0) {
    // Removal with the laser off deletes both kinds of port and leaves the alarm bit as it was.
    outcome = kNoChange;
    if (any_pm_ptah(p)) {
      rc = (int)optics_pm_ptah_port_create_delete(p, 0, 3);
      OPTICS_TRACE("Inst %d, Port %d pm ptah port del done\n", (int)inst, fp);
    }
  } else {
    outcome = kRaise;
    // Removal with the laser on deletes only the PM ports; the alarm ports have to stay, as the
    // alarm raised below is reported through them.
    if (cc->opt_pm_port_created || dc->dsp_pm_port_created) {
      rc = (int)optics_pm_ptah_port_create_delete(p, 0, 1);
      OPTICS_TRACE("Inst %d, Port %d pm delete done\n", (int)inst, fp);
    }
  }
  // A client disable on a removed module takes away whatever ports are left. The flags are read
  // again here, so nothing is deleted twice if the laser-off branch has already cleared them.
  if (removed != 0 && client_disable != 0 && any_pm_ptah(p)) {
    rc = (int)optics_pm_ptah_port_create_delete(p, 0, 3);
    OPTICS_TRACE("Inst %d, Port %d transc disabled pm ptah port del done\n", (int)inst, fp);
  }
  if (client_disable == 0 && outcome != kNoChange) {
    // Bit 0 is the improper-removal alarm; the poll thread rewrites the other bits of the same word.
    OPTICS_COH_HW_GUARD(p);
    // Atomic read-modify-write keeps bits set by the poll thread in the meantime: 0x6 becomes 0x7
    // on a raise and returns to 0x6 on a clear. A plain load and store could lose such a change.
    if (outcome == kRaise)
      __atomic_fetch_or(&sd->optics_alarm_bmp, uint64_t{1}, __ATOMIC_RELAXED);
    else
      __atomic_fetch_and(&sd->optics_alarm_bmp, ~uint64_t{1}, __ATOMIC_RELAXED);
    // Saved after the bit has changed and still under the guard, so the restart data is taken with
    // the new alarm state in place.
    optics_chkpt_save_port_restart_data(p);
  }
  OPTICS_TRACE("Improper Removal port %d optics_removed %d dsp_present %d  prev_optics_type %d raise %d "
               "optics_alarm_bmap [0x%lx] trans_dis_cli %d\n",
               fp, (int)removed, (int)p->dsp_present, (int)p->optics_type, outcome,
               (unsigned long)bmp_load(&sd->optics_alarm_bmp), (int)client_disable);
  return rc;
}

}  // extern "C"
