// Coherent hardware status of a port: the stored status and its alarm bitmaps under the hardware-status mutex, the
// bitmap-change trace, the counters handed out, the PM/alarm port recovery and the statistics clear.
#include <cmath>
#include <limits>

#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_ha.h"

#include <stdio.h>

using namespace optics_coh;

namespace {

// One row of a bit translation: when the source word has the bit in when, the result gets the bit
// in set. Rows are independent, so several can fire for one word.
struct BitMap {
  uint32_t when;  // bit of the source word
  uint64_t set;   // bit of the bitmap
};
constexpr BitMap kOpticsFromM[] = {{0x20, 0x10},   {0x800, 0x100}, {0x80, 0x200},   {0x100, 0x400},
                                   {0x2, 0x800},   {0x4, 0x1000},  {0x8000, 0x8000}};

// Packs lanes first to end-1 into record entries counted from 0, so a range starting at lane 2
// fills lanes[0] with lane number 3. The caller must keep the range within the record's lane
// entries, since nothing is checked here. Entries past the range are not cleared and keep what the
// record held.
void fill_optics_layer(const optics_hw_status_alarms *s, optics_hw_info_rec *r, bool pm, uint32_t first,
                       uint32_t end) {
  uint32_t n = 0;
  optics_hw_info_coh &c = r->coh;
  for (uint32_t lane = first; lane < end; lane++, n++) {
    optics_hw_info_lane &l = r->lanes[n];
    l.lane = lane + 1;
    l.coh_laser_bias = s->laser_bias / 5;
    l.coh_power[0] = s->rx_power;
    l.coh_power[1] = s->tx_power;
    // The reading divided by 1000 is a power of ten, scaled by 10000: 0 gives 10000 and -1000
    // gives 1000. The cast to double comes before the division so that the fraction survives.
    l.coh_rx_sig_pow = pm ? saturate<uint32_t>(10000.0 * std::pow(10.0, (double)s->rx_sig_pow / 1000.0)) : 0;
    l.coh_low_sig_freq_off = pm ? s->low_sig_freq_off : 0;
    l.coh_value_x100 = saturate<int32_t>((double)s->coh_value1860 * 100.0);
    l.coh_laser_bias_pc = s->laser_bias_pc;
    snprintf(l.coh_dac_rate, sizeof l.coh_dac_rate, "%s", optics_coh_dac_rate_str(s->dac_rate));
    l.coh_value2052 = s->coh_value2052;
    c.lane_present[n][0] = c.lane_present[n][1] = c.lane_present[n][2] = 1;
    c.lane_value[n] = s->lane_value[lane];
  }
  r->lane_count = (uint8_t)n;
  c.marker = 1;
  c.code773 = 0x305;
  c.value1168 = s->coh_value1168;
  c.value136_x100 = saturate<int32_t>((double)s->coh_value136 * 100.0);
  c.value132_x100 = saturate<int32_t>((double)s->coh_value132 * 100.0);
  c.code83 = 83;
  // Values 2 and 3 change places, and any other mode word becomes 4.
  c.mode = s->mode_word == 2 ? 3 : s->mode_word == 3 ? 2 : 4;
  c.mode_marker = 1;
  c.value800 = s->coh_value800;
  c.value2052 = s->coh_value2052;
  c.value2056 = s->coh_value2056;
  c.value2060 = s->coh_value2060;
  // With PM off the measurements are written as zero explicitly, because the status may still hold
  // old values that would otherwise look current.
  if (!pm) {
    c.osnr_x10 = c.dgd = c.pdl_x10 = c.pcr_x100000 = c.snr_x10 = 0;
    c.cd = c.sopmd = 0;
    return;
  }
  // The record holds whole numbers, so fractions are kept by scaling: an osnr of 23.5 becomes 235,
  // and a pcr of 0.5 becomes 50000.
  c.osnr_x10 = saturate<uint32_t>((double)s->osnr * 10.0);
  c.dgd = s->dgd;
  c.cd = s->cd;
  c.pdl_x10 = saturate<uint32_t>((double)s->pdl * 10.0);
  c.pcr_x100000 = saturate<uint32_t>((double)s->pcr * 100000.0);
  c.sopmd = s->sopmd;
  c.snr_x10 = saturate<uint32_t>((double)s->snr * 10.0);
}

}  // namespace

extern "C" {

// Derives both bitmaps from the status alone, without touching stored state or taking a lock. For
// opt_alarms 0x22 and ntwk_alarms 0x2 with no uncorrected words, the DSP bitmap is 0x1 | 0x2000 =
// 0x2001 and the optics bitmap is 0x10 | 0x800 = 0x810.
void optics_coh_alarm_bmaps(const optics_hw_status_alarms *s, uint64_t *coh_dsp, uint64_t *optics) {
  const uint32_t m = s->opt_alarms, n = s->ntwk_alarms;
  uint64_t c = 0, o = 0;
  if (m & 0x20u) c |= 0x1;
  if (s->fec_uncorrected_words != 0) c |= 0x1000;
  // Four network bits share one alarm. Two of them, 0x6, may already have been removed by
  // optics_coh_alarm_bmap_trace: ntwk_alarms 0x802 gives 0x6000 unfiltered, but 0x4000 once it has
  // been reduced to 0x800.
  if (n & 0x1406u) c |= 0x2000;
  if (n & 0x800u) c |= 0x4000;
  for (const BitMap &b : kOpticsFromM)
    if (m & b.when) o |= b.set;
  *coh_dsp = c;
  *optics = o;
}

// The two flags work independently: one stores the status, the other publishes the bitmaps derived
// from the status passed in, not from the stored copy. Both happen under one hold of the mutex.
void optics_set_coh_hw_status_alarms_pme_counters(optics_ctx *port, const optics_hw_status_alarms *status,
                                                  uint32_t flags) {
  if (port == nullptr || status == nullptr || port->hw_status == nullptr) return;
  optics_hw_status *hw = port->hw_status;
  hw_lock(port, __func__, __LINE__);
  if (flags & OPTICS_COH_STORE_STATUS) {
    memcpy(hw->status, status, sizeof hw->status);
    // The core's dump and the bitmap trace read these two copies.
    memcpy(hw->pcs_alarm_bmap, status->pcs_alarm_bmap, sizeof hw->pcs_alarm_bmap);
    memcpy(hw->host_alarm_bmap, status->host_alarm_bmap, sizeof hw->host_alarm_bmap);
    // Set after the copies and before the unlock, so a reader that takes the mutex cannot see the
    // flag ahead of the data it vouches for.
    hw->coh_data_valid = 1;
  }
  optics_shmem_data *sd = shmem(port);
  if ((flags & OPTICS_COH_STORE_BITMAPS) && sd != nullptr) {
    uint64_t c = 0, o = 0;
    optics_coh_alarm_bmaps(status, &c, &o);
    bmp_store(&sd->coh_dsp_alarm_bmp, c);
    bmp_store(&sd->optics_alarm_bmp, o);
    // The save follows the two bitmap stores and runs with the mutex still held, as does the
    // bitmap fetch below. Moving it up would save before the new bitmaps are in place.
    optics_chkpt_save_port_restart_data(port);
    OPTICS_TRACE_PM("Inst %d Port %d coh_alarm_bmap [0x%lx] optics_alarm_bmap[0x%lx]\n", (int)inst_of(port),
                    (int)port->port, (unsigned long)c, (unsigned long)o);
    optics_ptah_bmap_get_all(port);
  }
  hw_unlock(port);
}

// Either output may be null and is then skipped. When both are given they come from one hold of
// the mutex, so the status and the counters belong to the same moment. Without a port or stored
// status the outputs stay untouched.
void optics_get_coh_hw_status_alarms(optics_hw_status_alarms *status, optics_hw_info_rec *rec, optics_ctx *port) {
  if (port == nullptr || port->hw_status == nullptr) return;
  const optics_hw_status *hw = port->hw_status;
  static_assert(sizeof hw->lane_counters <= sizeof rec->coh_counters, "the counters fit their groups");
  hw_lock(port, __func__, __LINE__);
  if (status != nullptr) memcpy(status, hw->status, sizeof hw->status);
  if (rec != nullptr) {
    rec->alarm_bmap = hw->optics_bmap;
    memcpy(rec->coh_counters, hw->lane_counters, sizeof hw->lane_counters);
  }
  hw_unlock(port);
}

// Compares the new status with the stored one, so it has to run before the new status is stored;
// afterwards old and new would match and no change would be traced. It also edits the caller's
// status at the end, which affects bitmaps built from it later.
void optics_coh_alarm_bmap_trace(optics_ctx *port, optics_hw_status_alarms *s) {
  if (port == nullptr || s == nullptr) return;
  const int inst = (int)inst_of(port), fp = port->port;
  if (port->hw_status != nullptr) {
    // Local copies let the comparison and the tracing run after the mutex is released.
    uint32_t pcs[OPTICS_PCS_CLIENTS], host[OPTICS_HW_LANES];
    hw_lock(port, __func__, __LINE__);
    memcpy(pcs, port->hw_status->pcs_alarm_bmap, sizeof pcs);
    memcpy(host, port->hw_status->host_alarm_bmap, sizeof host);
    hw_unlock(port);
    for (int k = 0; k < OPTICS_PCS_CLIENTS; k++)
      if (pcs[k] != s->pcs_alarm_bmap[k])
        OPTICS_TRACE_PM("Inst %d Port %d pcs client %d, old pcs_alarm_bmap [0x%x], new [0x%x] \n", inst, fp, k, pcs[k],
                        s->pcs_alarm_bmap[k]);
    for (int k = 0; k < OPTICS_HW_LANES; k++)
      if (host[k] != s->host_alarm_bmap[k])
        OPTICS_TRACE_PM("Inst %d Port %d host lane %d, old host_alarm_bmap [0x%x], new [0x%x] \n", inst, fp, k,
                        host[k], s->host_alarm_bmap[k]);
  }
  // A loss of the line or of the optics hides the network's lesser alarms.
  if ((s->ntwk_alarms & 0xc00u) || (s->opt_alarms & 0x20u)) s->ntwk_alarms &= ~0x6u;
}

void optics_coh_fill_hw_status(const optics_hw_status_alarms *s, optics_hw_info_rec *r, optics_ctx *port,
                               uint32_t first_lane, uint32_t end_lane, uint32_t layer) {
  if (s == nullptr || r == nullptr || port == nullptr) return;
  const optics_shmem_data *sd = shmem(port);
  // Missing shared memory counts as PM disabled, so the measurements are reported as zero.
  const bool pm = sd != nullptr && sd->optics_pm_enable != 0;
  OPTICS_TRACE("opt-alarms-bmp[0x%x] mod-alarms-bmp[0x%x] ntwk-alarms-bmp[0x%x] optics_pm_enable %d\n", s->opt_alarms,
               s->module_alarms, s->ntwk_alarms, pm ? 1 : 0);
  OPTICS_TRACE("show controller\n");
  if (layer != 1) {
    // The record has eight lane entries whatever the status's lane count says.
    const uint32_t end = end_lane < OPTICS_HW_LANES ? end_lane : OPTICS_HW_LANES;
    // A start beyond the end is pulled back to it, giving an empty range and a lane count of 0.
    // Lanes 6 to 12 become 6 to 8, which fills two entries numbered 7 and 8.
    fill_optics_layer(s, r, pm, first_lane < end ? first_lane : end, end);
    return;
  }
  optics_hw_info_dsp &d = r->dsp;
  // Clearing first means that a port without stored status reports zero alarm flags and counters.
  memset(&d, 0, sizeof d);
  const uint32_t optics_fec = s->fec_mode == 2 ? 0x40000u : 0x80000u;
  d.dsp_fec = opt_convert_optics_fec_to_coh_dsp_fec(optics_fec);
  OPTICS_TRACE("%s optics_fec %d dsp_fec %d\n", "opt_convert_optics_fec_to_coh_dsp_fec", (int)optics_fec,
               (int)d.dsp_fec);
  if (port->hw_status != nullptr) {
    // The stored counters plus one 32-bit word must fill the record's array exactly, since the
    // word is placed at index 18 behind the copied block.
    static_assert(sizeof port->hw_status->fec_counters + sizeof(uint32_t) == sizeof d.fec_counters,
                  "the FEC counter area and its word");
    hw_lock(port, __func__, __LINE__);
    d.alarm_flags = port->hw_status->alarm_flags;
    memcpy(d.fec_counters, port->hw_status->fec_counters, sizeof port->hw_status->fec_counters);
    d.fec_counters[18] = port->hw_status->fec_counter_word;
    hw_unlock(port);
  }
  OPTICS_TRACE("port %d inst %d pre_fec_ber 0x%lx post_fec_ber 0x%lx \n", (int)port->port, (int)inst_of(port),
               (unsigned long)optics_pm_ber_u64(s->pre_fec_ber), (unsigned long)optics_pm_ber_u64(s->post_fec_ber));
  d.post_fec_ber = optics_pm_ber_u64(s->post_fec_ber);
  d.pre_fec_ber = optics_pm_ber_u64(s->pre_fec_ber);
  d.q_factor_x10 = saturate<uint32_t>((double)s->q_factor * 10.0);
  d.q_margin_x10 = saturate<uint32_t>((double)s->q_margin * 10.0);
  // Slot k pairs this bit with fec_counters[k], so the order of the bits must follow the order of
  // the counters.
  static const uint64_t kAlarmBits[4] = {0x2000, 0x4000, 0x1, 0x1000};
  for (int k = 0; k < 4; k++) {
    d.alarms[k].raised = (d.alarm_flags & kAlarmBits[k]) ? 1 : 0;
    d.alarms[k].counter = d.fec_counters[k];
  }
}

// Retries port creation when at least one of the four created flags is missing. Failure is only
// traced, so a later call tries again for as long as a flag stays unset.
void optics_pm_ptah_port_recover(optics_ctx *port) {
  if (port == nullptr || port->coh_cfg == nullptr || port->dsp_cfg == nullptr || !OPTICS_STATE_IS_PRESENT(port->state))
    return;
  const optics_coh_cfg *cc = port->coh_cfg;
  const optics_dsp_cfg *dc = port->dsp_cfg;
  if (dc->dsp_ptah_port_created && cc->opt_ptah_port_created && dc->dsp_pm_port_created && cc->opt_pm_port_created)
    return;
  const int inst = (int)inst_of(port), fp = port->port;
  // Creation needs an idle port, a DSP interface handle and a DSP that has finished being created;
  // otherwise the attempt is skipped and the reasons are traced.
  if (cc->port_oper_inprogress == 0 && dc->dsp_ifhandle != 0 && dc->create_del_state == OPTICS_DSP_CREATED) {
    OPTICS_TRACE("Inst %d, port %d, counters before recovery, optics_present %d dsp_ptah_port_created %d, "
                 "opt_ptah_port_created %d dsp_pm_port_created %d, opt_pm_port_created %d",
                 inst, fp, 1, (int)dc->dsp_ptah_port_created, (int)cc->opt_ptah_port_created,
                 (int)dc->dsp_pm_port_created, (int)cc->opt_pm_port_created);
    if (optics_pm_ptah_port_create_delete(port, 1, 3) == 0)
      OPTICS_TRACE("Inst %d, port %d, recreate pm/ptah port done \n", inst, fp);
    else
      OPTICS_TRACE_ERROR("Inst %d, port %d, recreate pm/ptah port failed \n", inst, fp);
    return;
  }
  OPTICS_TRACE("Inst %d, port %d, skip pme and ptah port create req,port_oper_inprogress %d, DSP Ifhandle 0x%x,"
               "create_del_state %d\n",
               inst, fp, (int)cc->port_oper_inprogress, dc->dsp_ifhandle, (int)dc->create_del_state);
}

// The statistics behind ifh are cleared for any layer, even without stored status. The driver's
// own counters follow under the mutex: layer 1 clears the FEC set, layer 0 the lane set, and
// higher layers neither.
void optics_coh_stats_clear(optics_ctx *port, uint32_t ifh, uint32_t layer) {
  if (port == nullptr) return;
  optics_ptah_port_stats_clear(ifh, 0, 0);
  optics_hw_status *hw = port->hw_status;
  if (hw == nullptr || layer > 1) return;
  hw_lock(port, __func__, __LINE__);
  if (layer == 1) {
    memset(hw->fec_counters, 0, sizeof hw->fec_counters);
    hw->fec_counter_word = 0;
  } else {
    memset(hw->lane_counters, 0, sizeof hw->lane_counters);
  }
  hw_unlock(port);
}

// Looks up an exact single value and returns 0 when there is no row for it, so a combination of
// bits also gives 0. Most rows equal a right shift by five, such as 0x40000 to 0x2000, but
// 0x100000 and 0x800000 break that pattern, hence the table.
uint32_t opt_convert_optics_fec_to_coh_dsp_fec(uint32_t optics_fec) {
  static const uint32_t kFec[16][2] = {
      {0x20, 0x1},      {0x100000, 0x2}, {0x80, 0x4},      {0x100, 0x8},     {0x200, 0x10},    {0x400, 0x20},
      {0x800, 0x40},    {0x1000, 0x80},  {0x2000, 0x100},  {0x4000, 0x200},  {0x8000, 0x400},  {0x10000, 0x800},
      {0x20000, 0x1000}, {0x40000, 0x2000}, {0x80000, 0x4000}, {0x800000, 0x8000}};
  for (const auto &row : kFec)
    if (row[0] == optics_fec) return row[1];
  return 0;
}

// Index 3 and any index outside 0 to 4 read as "unknown". The text is static, so the caller must
// not free it.
const char *optics_coh_dac_rate_str(int32_t idx) {
  static const char *const kText[] = {"1x1", "1x1.25", "1x1.50", "unknown", "1x2"};
  return idx >= 0 && idx < 5 ? kText[idx] : "unknown";
}

}  // extern "C"
