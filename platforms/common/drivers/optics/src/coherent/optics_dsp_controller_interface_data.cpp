// Coherent configuration and hardware data of a port: the merge of partial updates into the restart record, the
// laser decision and its push, the PM/alarm admin states, the set-hw-info configuration updates, the traffic setup,
// the default hardware info and the TAS recovery.
#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_ha.h"
#include "xcvr/xcvr_module_types.h"

using namespace optics_coh;

namespace {

// Stands in the DAC rate field of a traffic setup while flag 0x80 is clear in the record. It lies
// just outside the indexes 0 to 4 that optics_coh_dac_rate_str can name, so it cannot be taken for
// a chosen rate.
constexpr uint32_t kDacRateUnset = 5;

// Modulation code of a configured modulation item: 5 minus the item for items 2 to 4, else 0.
uint32_t modulation_code(int32_t item) { return item >= 2 && item <= 4 ? (uint32_t)(5 - item) : 0; }

// The module type is tested first, so a KRV_ZRP module gets 0 whatever its breakout; for other
// types a 1X100 breakout gives -30 and the rest -100. Used only while no TX power has been
// configured.
int32_t default_tx_power(const optics_ctx *p) {
  if (p->optics_type == QSFP_TYPE_DD_400G_KRV_ZRP) return 0;
  return p->bo_type == OPTICS_BO_1X100 ? -30 : -100;
}

// Through the port's write-hardware-info operation; 0 when the port has none.
int send_hw_info(optics_ctx *p, const optics_coh_hwinfo_rec &rec) {
  // A port without the operation reports 0 like a successful write, so callers cannot tell the two
  // cases apart by the result.
  auto op = optics_pd_port_ext_op_write_hw_info(p->pd_port_ext_ops);
  return op != nullptr ? op(key_of(p), p->port, &rec) : 0;
}

// Copies the fields of `src` whose bit is set in `mask`, field by field; {bit, offset, width}.
struct Field {
  // The bit belongs to the flags word of the field's own group; the offset counts from the start
  // of optics_shmem_data even for members of the nested hw and traffic records.
  uint32_t bit;
  size_t off, width;
};
// Both pointers must address a whole optics_shmem_data. A field whose bit is clear keeps the
// destination's value, and a mask bit without a table entry copies nothing. With kHwFields, mask
// 0x18 copies tx_power (0x8) and frequency (0x10) and leaves the rest alone.
void copy_fields(void *dst, const void *src, uint32_t mask, const Field *f, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (mask & f[i].bit)
      memcpy(static_cast<uint8_t *>(dst) + f[i].off, static_cast<const uint8_t *>(src) + f[i].off, f[i].width);
}

#define F_(bit, member) Field{bit, offsetof(optics_shmem_data, member), sizeof(optics_shmem_data::member)}
// Nested members need two offsets added, that of the sub-record and that of the member in it,
// because copy_fields gets the outer record.
#define FH_(bit, member) \
  Field{bit, offsetof(optics_shmem_data, hw) + offsetof(optics_coh_hwinfo_rec, member), sizeof(optics_coh_hwinfo_rec::member)}
#define FT_(bit, member)                                                        \
  Field{bit, offsetof(optics_shmem_data, traffic) + offsetof(optics_coh_traffic_rec, member), \
        sizeof(optics_coh_traffic_rec::member)}
// The laser-enable bit 0x200 is only ever sent, never kept.
const Field kHwFields[] = {FH_(0x2, cd_min),           FH_(0x4, cd_max),          FH_(0x8, tx_power),
                           FH_(0x10, frequency),       FH_(0x20, lb_optics_internal), FH_(0x40, lb_optics_line),
                           FH_(0x80, lb_dsp_internal), FH_(0x100, lb_dsp_line),   FH_(0x400, item56)};
// The two PM enables have separate bits, so an update for one controller type leaves the other's
// setting as it was.
const Field kPmFields[] = {F_(0x2, pm_item104), F_(0x4, optics_pm_enable), F_(0x8, pm_item106),
                           F_(0x10, dsp_pm_enable)};
const Field kTrafficFields[] = {FT_(0x2, item0),       FT_(0x4, item4),      FT_(0x8, client_mode), FT_(0x10, fec),
                                FT_(0x20, item16),     FT_(0x40, modulation), FT_(0x80, dac_rate)};
// These bits number th_flags, not the changed_bits of a set-hw-info: the RX high power threshold
// arrives as changed bit 0x100 but is flagged 0x4 here. The table in build_optics_update holds the
// translation, and both tables have to agree on the flags.
const Field kThFields[] = {F_(0x2, rx_power_th),   F_(0x4, rx_max_power_th), F_(0x8, tx_power_th),
                           F_(0x10, tx_high_power_th), F_(0x20, lbc_th),      F_(0x40, cd_low_th),
                           F_(0x80, cd_high_th),   F_(0x100, osnr_low_th),   F_(0x200, dgd_high_th)};
#undef F_
#undef FH_
#undef FT_

// Only the low byte counts, and 2 is the one value kept; 0 and everything else become 1. The
// result is therefore never 0, which the merge would refuse to store.
uint8_t tas_of(int32_t item) { return (item & 0xff) == 2 ? 2 : 1; }

// Sends the hardware-info record an update built, with its two traces.
void push_hw_update(optics_ctx *p, const optics_coh_hwinfo_rec &rec) {
  // A failed push is traced and goes no further: both callers have merged the values into the
  // record beforehand, so they stay stored and the remaining steps of the update still run.
  const int rc = send_hw_info(p, rec);
  if (rc == 0)
    OPTICS_TRACE("Port %u hwinfo update sucessful\n", (unsigned)p->port);
  else
    OPTICS_TRACE_ERROR("hwinfo config update failed for port %d, err 0x%x\n", (int)p->port, (unsigned)rc);
}

// One layer's TAS recovery: false when it had to be left pending.
bool recover_layer(uint32_t inst, optics_ctx *p, uint8_t state, uint32_t type, bool ports_exist, const char *fail_fmt) {
  // Without a PM or alarm port there is nothing to set an admin state on, so the wish is marked in
  // the restart record and checkpointed, which lets it outlast a restart.
  if (!ports_exist) {
    OPTICS_TRACE("Inst %d, Port %d TAS recovery delayed until the pm/ptah ports exist\n", (int)inst, (int)p->port);
    OPTICS_COH_HW_GUARD(p);
    shmem(p)->tas_recovery_pending = 1;
    optics_chkpt_save_port_restart_data(p);
    return false;
  }
  // Layer 3 covers the PM port (bit 0) and the alarm port (bit 1) together.
  const int rc = optics_pm_ptah_admin_state_update(p, state, type, 3);
  if (rc == 0)
    OPTICS_TRACE("Inst %d, Port %d admin_st %d pm/ptah admin state(tas)  update success\n", (int)inst, (int)p->port,
                 (int)state);
  else
    optics_trace(OPTICS_TRACE_ERR, fail_fmt, (int)p->port, (int)inst, (int)state, rc);
  // True even when the admin update failed: only missing ports count as pending, so a failure in
  // the OTU layer does not keep the Optics layer from being handled.
  return true;
}

// The bitwise OR makes both saves run, where a logical one would skip the second after a failure.
// Zero means both succeeded; otherwise the value may be a mix of two codes, such as 12 | 22 = 30,
// and should only be tested against 0.
int save_cfgs(optics_ctx *p) { return optics_chkpt_save_coh_cfg(p) | optics_chkpt_save_dsp_cfg(p); }

// The Optics controller's items of a set-hw-info; fills `u` and tells whether the laser group was set.
bool build_optics_update(uint32_t inst, optics_ctx *p, const optics_coh_hwinfo_update *hw, uint64_t cb,
                         optics_shmem_data &u) {
  const unsigned port = p->port;
  if (p->coh_cfg != nullptr) p->coh_cfg->modulation = modulation_code(hw->modulation.value);
  // Each row maps a changed bit to a field of the partial update and to the flag the merge looks
  // for. The copy pointer is a second destination in the port's coherent configuration and is null
  // when the port has none.
  struct HwItem {
    uint64_t bit;
    const optics_coh_hw_item *item;
    int32_t *dst;
    uint32_t flag;
    int32_t *copy;
    const char *fmt;
  };
  optics_coh_cfg *cc = p->coh_cfg;
  const HwItem hw_items[] = {
      {0x4, &hw->tx_power, &u.hw.tx_power, 0x8, cc ? &cc->tx_power : nullptr, "Inst %d, Port %u updating TX power : %d \n"},
      {0x20, &hw->cd_max, &u.hw.cd_max, 0x4, cc ? &cc->cd_max : nullptr, "Inst %d, Port %u updating cd-max: %d \n"},
      {0x10, &hw->cd_min, &u.hw.cd_min, 0x2, cc ? &cc->cd_min : nullptr, "Inst %d, Port %u updating cd-min: %d \n"},
  };
  // Handled apart from the table because the value is stored unsigned and has no copy in the
  // coherent configuration. As in the table, it needs both the changed bit and the presence word.
  if ((cb & 0x1) && hw->frequency.present) {
    u.hw.frequency = (uint32_t)hw->frequency.value;
    u.hw.cfg_flags |= 0x10;
    OPTICS_TRACE("Inst %d, Port %u updating frequency : 0x%x \n", (int)inst, port, (unsigned)hw->frequency.value);
  }
  for (const HwItem &h : hw_items) {
    // An item that is unchanged or absent leaves its flag clear, and the merge then keeps the
    // value already stored.
    if (!(cb & h.bit) || !h.item->present) continue;
    *h.dst = h.item->value;
    u.hw.cfg_flags |= h.flag;
    if (h.copy != nullptr) *h.copy = h.item->value;
    optics_trace(OPTICS_TRACE_MAIN, h.fmt, (int)inst, port, (int)h.item->value);
    if (h.bit == 0x4) OPTICS_TRACE("Inst %d, Port %u tx_power:%d\n", (int)inst, port, (int)h.item->value);
  }
  if ((cb & 0x40) && hw->pm_enable.present) {
    u.optics_pm_enable = hw->pm_enable.value != 0;
    u.pm_flags |= 0x4;
    OPTICS_TRACE("Inst %d, Port %u updating perf-mon is_enable: %d \n", (int)inst, port, (int)u.optics_pm_enable);
  }
  bool laser = false;
  // No changed bit is consulted here: presence alone makes the laser state valid, and the returned
  // flag is what makes the caller push a new laser decision.
  if (hw->laser_oper_state.present) {
    u.is_valid_optics_laser_state = 1;
    u.optics_laser_state = (uint32_t)hw->laser_oper_state.value;
    laser = true;
    OPTICS_TRACE("Inst %d, Port %u updating laser oper state : 0x%x \n", (int)inst, port,
                 (unsigned)hw->laser_oper_state.value);
  }
  // The value 0x80000 is stored as 1 and any other as 2. The flag also makes the caller repeat the
  // traffic setup, since FEC travels in that record and not in the hardware-info one.
  if ((cb & 0x10000) && hw->fec.present) {
    u.traffic.fec = (uint32_t)hw->fec.value == 0x80000u ? 1 : 2;
    u.traffic.flags |= 0x10;
    OPTICS_TRACE("Inst %d, Port %u updating fec config : 0x%x \n", (int)inst, port, (unsigned)hw->fec.value);
  }
  if (cb & 0x400000) {
    // The code runs against the item's order: item 2 gives 3, item 3 gives 2, item 4 gives 1, and
    // values outside 2 to 4 give 0.
    u.traffic.modulation = modulation_code(hw->modulation.value);
    u.traffic.flags |= 0x40;
    OPTICS_TRACE("Inst %d, Port %u updating modulation config : 0x%x \n", (int)inst, port,
                 (unsigned)hw->modulation.value);
  }
  struct ThItem {
    uint64_t bit;
    const optics_coh_hw_item *item;
    void *dst;
    uint32_t flag;
    const char *fmt;
  };
  const ThItem th[] = {
      {0x2, &hw->rx_power_th, &u.rx_power_th, 0x2, "Inst %d, Port %u updating RX power threshold config : 0x%x \n"},
      {0x100, &hw->rx_high_power_th, &u.rx_max_power_th, 0x4,
       "Inst %d, Port %u updating RX high power threshold config : 0x%x \n"},
      {0x200, &hw->tx_power_th, &u.tx_power_th, 0x8, "Inst %d, Port %u updating TX power threshold config : 0x%x \n"},
      {0x800, &hw->tx_high_power_th, &u.tx_high_power_th, 0x10,
       "Inst %d, Port %u updating TX high power threshold config : 0x%x \n"},
      {0x400, &hw->lbc_th, &u.lbc_th, 0x20, "Inst %d, Port %u updating LBC threshold config : 0x%x \n"},
      {0x1000, &hw->cd_low_th, &u.cd_low_th, 0x40, "Inst %d, Port %u updating CD low threshold config : 0x%x \n"},
      {0x2000, &hw->cd_high_th, &u.cd_high_th, 0x80, "Inst %d, Port %u updating CD high threshold config : 0x%x \n"},
      {0x4000, &hw->osnr_low_th, &u.osnr_low_th, 0x100,
       "Inst %d, Port %u updating OSNR low threshold config : 0x%x \n"},
      {0x8000, &hw->dgd_high_th, &u.dgd_high_th, 0x200,
       "Inst %d, Port %u updating DGD high threshold config : 0x%x \n"},
  };
  for (const ThItem &t : th) {
    if (!(cb & t.bit) || !t.item->present) continue;
    // The four bytes are copied as they are, without conversion, so each destination in the table
    // must be four bytes wide.
    memcpy(t.dst, &t.item->value, sizeof(int32_t));
    u.th_flags |= t.flag;
    optics_trace(OPTICS_TRACE_MAIN, t.fmt, (int)inst, port, (unsigned)t.item->value);
  }
  if ((cb & 0x8) && hw->optics_tas.present)
    OPTICS_TRACE("Inst %d, Port %u updating OPT TAS config : 0x%x \n", (int)inst, port, (unsigned)hw->optics_tas.value);
  OPTICS_TRACE("admin_state %d admin_state_type %d\n", (int)hw->optics_tas.value, 0);
  u.optics_tas_state = tas_of(hw->optics_tas.value);
  u.tas_flags |= OPTICS_TAS_FLAG_OPTICS;
  return laser;
}

// The same changed bit means different things for the two controller types: 0x10 is the loopback
// here but the minimum CD in build_optics_update, and 0x4 is the OTU TAS here but the TX power
// there. The bits must therefore be read together with cntrl_type.
void build_dsp_update(uint32_t inst, optics_ctx *p, const optics_coh_hwinfo_update *hw, uint64_t cb,
                      optics_shmem_data &u) {
  const unsigned port = p->port;
  if (cb & 0x10) {
    const int32_t v = hw->loopback.value;
    // Value 2 sets the line loopback, 4 the internal one, 8 both, and anything else neither.
    u.hw.lb_dsp_line = (v == 2 || v == 8) ? 1 : 0;
    u.hw.lb_dsp_internal = (v == 4 || v == 8) ? 1 : 0;
    // Both loopback flags (0x80 and 0x100) are set whatever the value, so both fields get
    // overwritten. Going from 8 to 2 thus clears the internal loopback instead of leaving it on.
    u.hw.cfg_flags |= 0x180;
    OPTICS_TRACE("Inst %d, Port %u updating dsp loopback val: 0x%x, flags:0x%x \n", (int)inst, port, (unsigned)v,
                 0x180u);
  }
  if (cb & 0x800) {
    u.dsp_pm_enable = hw->dsp_pm_enable.value != 0;
    u.pm_flags |= 0x10;
    OPTICS_TRACE("Inst %d, Port %u updating dsp perf-mon is_enable: %d, flags 0x%x \n", (int)inst, port,
                 (int)u.dsp_pm_enable, (unsigned)u.pm_flags);
  }
  // A DSP FEC change is traced and has no other effect: nothing is put into the update.
  if (cb & 0x8) OPTICS_TRACE("update dsp hwinfo fec %dNO-OP\n", (int)hw->dsp_fec.value);
  if (cb & 0x4) {
    OPTICS_TRACE("Inst %d, Port %u updating OTU-TAS config : 0x%x \n", (int)inst, port, (unsigned)hw->otu_tas.value);
    OPTICS_TRACE("admin_state %d admin_state_type %d\n", (int)hw->otu_tas.value, 1);
    u.otu_tas_state = tas_of(hw->otu_tas.value);
    u.tas_flags |= OPTICS_TAS_FLAG_OTU;
  }
}

}  // namespace

extern "C" {

// Each group of the update has its own flags or validity words, and a group whose words are zero
// is left untouched. Flags are ORed into the record, so they accumulate: they tell what has been
// set so far, not what the last update brought. A NULL update or a port without a record is
// ignored silently.
void optics_coh_hw_data_merge(uint32_t inst, optics_ctx *port, const optics_shmem_data *u) {
  (void)inst;
  optics_shmem_data *sd = shmem(port);
  if (u == nullptr || sd == nullptr) return;
  // Held over the whole merge and the checkpoint, because the alarm poll thread reads the record
  // too and must not meet a half-merged state.
  OPTICS_COH_HW_GUARD(port);
  if (u->hw.cfg_flags != 0) {
    copy_fields(sd, u, u->hw.cfg_flags, kHwFields, sizeof kHwFields / sizeof kHwFields[0]);
    sd->hw.cfg_flags |= u->hw.cfg_flags;
  }
  if (u->pm_flags != 0) {
    copy_fields(sd, u, u->pm_flags, kPmFields, sizeof kPmFields / sizeof kPmFields[0]);
    sd->pm_flags |= u->pm_flags;
  }
  // A validity of 0 means "not part of this update", so a merge can change a stored laser state
  // but cannot withdraw it.
  if (u->is_valid_optics_laser_state != 0) {
    sd->is_valid_optics_laser_state = u->is_valid_optics_laser_state;
    sd->optics_laser_state = u->optics_laser_state;
  }
  // Each client is merged on its own, so an update for one client keeps the admin states of the
  // others.
  for (int c = 0; c < OPTICS_COH_CLIENTS; c++)
    if (u->is_valid_client_admin_state[c] != 0) {
      sd->is_valid_client_admin_state[c] = u->is_valid_client_admin_state[c];
      sd->client_admin_state[c] = u->client_admin_state[c];
    }
  if (u->tas_flags != 0) {
    // A TAS state of 0 never overwrites a known one.
    if ((u->tas_flags & OPTICS_TAS_FLAG_OTU) && u->otu_tas_state != 0) sd->otu_tas_state = u->otu_tas_state;
    if ((u->tas_flags & OPTICS_TAS_FLAG_OPTICS) && u->optics_tas_state != 0) sd->optics_tas_state = u->optics_tas_state;
    // The flag is kept even when a state of 0 was refused above, which is why optics_tas_recovery
    // tests both the flag and a non-zero state.
    sd->tas_flags |= u->tas_flags;
  }
  if (u->traffic.flags != 0) {
    copy_fields(sd, u, u->traffic.flags, kTrafficFields, sizeof kTrafficFields / sizeof kTrafficFields[0]);
    sd->traffic.flags |= u->traffic.flags;
  }
  if (u->th_flags != 0) {
    copy_fields(sd, u, u->th_flags, kThFields, sizeof kThFields / sizeof kThFields[0]);
    sd->th_flags |= u->th_flags;
  }
  optics_chkpt_save_port_restart_data(port);
}

// The result has three values and 22 is non-zero, so a plain truth test would read "no decision"
// as "on"; callers compare with 1 or with the error code, or rule out the failing cases first.
int optics_get_laser_state(uint32_t inst, optics_ctx *port) {
  const optics_shmem_data *sd = shmem(port);
  if (sd == nullptr || !is_coh(port)) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d fetch laser_st failed shmem_data %p is_coh_optics %d \n", (int)inst,
                       port != nullptr ? (int)port->port : -1, static_cast<const void *>(sd), is_coh(port) ? 1 : 0);
    return CERR_POSIX_EINVAL;
  }
  int enable = 0, cntrl_enable = 1;
  // A valid laser state of 0 overrides the clients and keeps the laser off. A valid non-zero state
  // does not turn it on by itself: the client admin states below still decide.
  if (sd->is_valid_optics_laser_state && sd->optics_laser_state == 0) {
    cntrl_enable = 0;
  } else if (port->bo_type == OPTICS_BO_NONE) {
    // Without breakout only client 0 counts.
    enable = sd->is_valid_client_admin_state[0] && sd->client_admin_state[0] ? 1 : 0;
  } else {
    // With a breakout client 0 is ignored and one enabled client from 1 upwards is enough. If
    // clients 0 and 3 are both valid and up, it is client 3 that turns the laser on; with client 0
    // alone the result is 0.
    for (int c = 1; c < OPTICS_COH_CLIENTS && !enable; c++)
      enable = sd->is_valid_client_admin_state[c] && sd->client_admin_state[c] ? 1 : 0;
  }
  const uint32_t *v = sd->is_valid_client_admin_state, *a = sd->client_admin_state;
  OPTICS_TRACE("Inst %d, Port %d, is_valid_optics_laser_state %d, optics_laser_state %d, breakout_type %d, "
               "is_valid_client_admin_state [%d,%d,%d,%d,%d], client_admin_state[%d,%d,%d,%d,%d], enable %d, "
               "optics_cntrl_enable %d \n",
               (int)inst, (int)port->port, (int)sd->is_valid_optics_laser_state, (int)sd->optics_laser_state,
               (int)port->bo_type, (int)v[0], (int)v[1], (int)v[2], (int)v[3], (int)v[4], (int)a[0], (int)a[1],
               (int)a[2], (int)a[3], (int)a[4], enable, cntrl_enable);
  return enable;
}

// The order is decision, platform push, then PM and alarm admin states. The result covers the
// platform push only; a failure of the admin states is just traced. A port that is not coherent or
// has no record is skipped with 0, not an error.
int optics_laser_state_update(uint32_t inst, optics_ctx *port) {
  optics_shmem_data *sd = shmem(port);
  if (sd == nullptr || !is_coh(port)) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d skip laser update shmem_data %p is_coh_optics %d \n", (int)inst,
                       port != nullptr ? (int)port->port : -1, static_cast<void *>(sd), is_coh(port) ? 1 : 0);
    return 0;
  }
  const int on = optics_get_laser_state(inst, port);
  // The power budget matters only for switching on; a laser can be switched off without it. The
  // early return also leaves the PM and alarm admin states as they were.
  if (on == 1 && port->restart_rec->power_budget_granted == 0) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d skip laser update Power budget is not granted\n", (int)inst, (int)port->port);
    return CERR_POSIX_EINVAL;
  }
  int rc = 0;
  auto admin = optics_pd_port_op_admin_state(port->pd_port_ops);
  if (port->hw_info_path) {
    // Zeroed and flagged for the laser alone, so the stored configuration is not sent again with
    // it.
    optics_coh_hwinfo_rec rec{};
    rec.laser_enable = (uint8_t)on;
    rec.cfg_flags = OPTICS_HWINFO_LASER;
    rc = send_hw_info(port, rec);
  } else if (admin != nullptr) {
    // The third argument is the inverse of the fourth: 0 and 1 for a laser that is on, 1 and 0 for
    // one that is off.
    rc = admin(key_of(port), port->port, on ? 0 : 1, (uint32_t)on, 0, 0, port->bo_type, port->port_mode);
  } else {
    OPTICS_TRACE_ERROR("Inst %d, Port %d skip laser update unknown admin_state callback \n", (int)inst,
                       (int)port->port);
  }
  const optics_dsp_cfg *dc = port->dsp_cfg;
  const optics_coh_cfg *cc = port->coh_cfg;
  // Bit 0 stands for an existing PM port and bit 1 for an existing alarm port, in the numbering of
  // the layer argument. With mask 0 the update below provisions nothing and returns 0.
  const uint32_t dsp_mask = (dc && dc->dsp_pm_port_created ? 1u : 0u) | (dc && dc->dsp_ptah_port_created ? 2u : 0u);
  const uint32_t opt_mask =
      dsp_mask | (cc && cc->opt_ptah_port_created ? 2u : 0u) | (cc && cc->opt_pm_port_created ? 1u : 0u);
  const int r1 = optics_pm_ptah_admin_state_update(port, (uint32_t)on, 1, dsp_mask);
  const int r2 = optics_pm_ptah_admin_state_update(port, (uint32_t)on, 0, opt_mask);
  if (r1 == 0 && r2 == 0)
    OPTICS_TRACE("Inst %d, Port %d admin_st %d dsp_pm_enable %d optics_pm_enable %d pm/ptah admin state  update "
                 "success\n",
                 (int)inst, (int)port->port, on, (int)sd->dsp_pm_enable, (int)sd->optics_pm_enable);
  else
    OPTICS_TRACE_ERROR("PM PTAH Admin state update failed port %d inst %d admin_st %d dsp_pm_enable %d "
                       "optics_pm_enable %d rc %d\n",
                       (int)port->port, (int)inst, on, (int)sd->dsp_pm_enable, (int)sd->optics_pm_enable,
                       r1 != 0 ? r1 : r2);
  OPTICS_TRACE("Inst %d, Port %d, laser update success\n", (int)inst, (int)port->port);
  return rc;
}

// The admin_state argument is a request, not the final state: a laser that is off forces 0 and a
// TAS state of 2 forces 2. For example, with the laser on, OTU TAS 2 and a request of 1 for type
// 1, the alarm port gets 2 and the PM port gets 2 if DSP PM is enabled, else 0.
int optics_pm_ptah_admin_state_update(optics_ctx *port, uint32_t admin_state, uint32_t cntrl_type, uint32_t layer) {
  const optics_shmem_data *sd = shmem(port);
  if (sd == nullptr || !is_coh(port)) {
    OPTICS_TRACE_ERROR("Optics context NULL\n");
    return CERR_POSIX_EINVAL;
  }
  const uint32_t inst = inst_of(port);
  const int laser = optics_get_laser_state(inst, port);
  if (laser == CERR_POSIX_EINVAL) {
    OPTICS_TRACE_ERROR("Laser get failed port %d inst %d\n", (int)port->port, (int)inst);
    return CERR_POSIX_EINVAL;
  }
  uint32_t eff = 0;
  if (laser != 0) {
    // The TAS state counts only once its flag says it was set, and each controller type looks at
    // its own one.
    const bool maint = cntrl_type == 1 ? (sd->tas_flags & OPTICS_TAS_FLAG_OTU) && sd->otu_tas_state == 2
                                       : (sd->tas_flags & OPTICS_TAS_FLAG_OPTICS) && sd->optics_tas_state == 2;
    eff = maint ? 2 : admin_state;
  }
  OPTICS_TRACE("Port %u intmt_admin_state %d cntrl_type %d layer %d dsp_pm_enable %d optics_pm_enable %d\n",
               (unsigned)port->port, (int)eff, (int)cntrl_type, (int)layer, (int)sd->dsp_pm_enable,
               (int)sd->optics_pm_enable);
  int rc = 0;
  if (layer & 1u) {
    uint32_t node = 0;
    optics_ptah_get_nodeid(port, &node);
    const uint8_t pm_on = cntrl_type == 0 ? sd->optics_pm_enable : sd->dsp_pm_enable;
    // Unlike the alarm port, the PM port also needs its PM enable. Any effective state other than
    // 0 and 2 becomes 1.
    const uint8_t state = eff == 0 || !pm_on ? 0 : eff == 2 ? 2 : 1;
    const int r = optics_pme_port_provision(port, cntrl_type, node, state);
    if (r != 0) {
      OPTICS_TRACE_ERROR("Port %d, Inst %d Optics pm_port_prov failed, err 0x%x\n", (int)port->port, (int)inst,
                         (unsigned)r);
      rc = r;
    } else if (port->hw_status != nullptr) {
      // One conversion at a time: the poll thread writes the same engine nodes.
      OPTICS_COH_HW_GUARD(port);
      optics_hw_status_alarms st;
      // The conversion works on a local copy of the stored status, taken and used under the same
      // lock, so new port counters start from one consistent status.
      memcpy(&st, port->hw_status->status, sizeof st);
      optics_pme_counters_update(port, &st);
    }
  }
  if (layer & 2u) {
    // Runs even after a failed PM provisioning. If both fail, the code of the alarm port replaces
    // that of the PM port.
    const int r = optics_ptah_port_admin_update(port, (uint8_t)eff, cntrl_type);
    if (r != 0) {
      OPTICS_TRACE_ERROR("Port %d, Optics ptah port update failed, err 0x%x\n", (int)port->port, (unsigned)r);
      rc = r;
    }
  }
  OPTICS_TRACE("Port %u admin state %d cntrl_type %d layer %d update success:\n", (unsigned)port->port, (int)eff,
               (int)cntrl_type, (int)layer);
  return rc;
}

// The changed items are first gathered in a partial update, then merged, and only then acted on,
// because the later steps read the merged record. Their failures are traced at most; the result
// speaks for the two configuration checkpoints alone.
int optics_coh_hw_config_update(uint32_t inst, optics_ctx *port, const optics_coh_hwinfo_update *hw,
                                uint64_t changed_bits, uint32_t cntrl_type) {
  if (hw == nullptr || port == nullptr) {
    OPTICS_TRACE_ERROR("invalid hwupdate null\n");
    return CERR_POSIX_EINVAL;
  }
  const bool coh = is_coh(port);
  OPTICS_TRACE("Inst %d, Port %u hw config update, changed_bits 0x%lx is_coh_optics %d, cntrl_type %d \n", (int)inst,
               (unsigned)port->port, (unsigned long)changed_bits, coh ? 1 : 0, (int)cntrl_type);
  // Must start zeroed: the merge takes a zero flags word as "nothing to change".
  optics_shmem_data u{};
  const optics_coh_cfg *cc = port->coh_cfg;
  const optics_dsp_cfg *dc = port->dsp_cfg;
  if (cntrl_type == 0) {
    const bool laser = build_optics_update(inst, port, hw, changed_bits, u);
    optics_coh_hw_data_merge(inst, port, &u);
    // FEC and modulation are the traffic items an Optics update can set; the setup is repeated
    // only when one of them did.
    if (u.traffic.flags != 0) optics_coh_traffic_setup(port);
    const optics_shmem_data *sd = shmem(port);
    // Layer 1 restricts this to the PM port, and only an existing one; the alarm port does not
    // depend on the PM enable.
    if ((u.pm_flags & 0x4) && cc != nullptr && cc->opt_pm_port_created && sd != nullptr)
      optics_pm_ptah_admin_state_update(port, sd->optics_pm_enable, 0, 1);
    // Sends the partial update, not the merged record, so the hardware gets just the items set by
    // this call.
    if (coh && u.hw.cfg_flags != 0) push_hw_update(port, u.hw);
    if (laser) optics_laser_state_update(inst, port);
    // Comes after the laser push, and only with the laser on, since a laser that is off forces the
    // admin states to 0 whatever the TAS state is.
    if (cc != nullptr && (cc->opt_pm_port_created || cc->opt_ptah_port_created) &&
        optics_get_laser_state(inst, port) == 1)
      optics_tas_recovery(inst, port);
    // Thresholds are not part of the hardware-info record pushed above, so they are registered
    // separately, after the merge has stored them.
    if (coh && u.th_flags != 0) optics_ptah_tca_thresholds_register(port, 0);
    return save_cfgs(port);
  }
  build_dsp_update(inst, port, hw, changed_bits, u);
  optics_coh_hw_data_merge(inst, port, &u);
  if (coh && u.hw.cfg_flags != 0) push_hw_update(port, u.hw);
  const optics_shmem_data *sd = shmem(port);
  if (u.pm_flags != 0 && dc != nullptr && dc->dsp_pm_port_created && sd != nullptr)
    optics_pm_ptah_admin_state_update(port, sd->dsp_pm_enable, 1, 1);
  if ((u.tas_flags & OPTICS_TAS_FLAG_OTU) && dc != nullptr) {
    // An update that turns DSP PM off has just set the PM port's state above, so recovery is
    // skipped for it. A port that has only an alarm port is still recovered, and with neither port
    // no recovery is started here.
    const bool pm_turned_off = (u.pm_flags & 0x10) && u.dsp_pm_enable == 0;
    if ((dc->dsp_pm_port_created && !pm_turned_off) || (!dc->dsp_pm_port_created && dc->dsp_ptah_port_created))
      optics_tas_recovery(inst, port);
  }
  return save_cfgs(port);
}

void optics_coh_traffic_setup(optics_ctx *port) {
  if (port == nullptr || port->controller == nullptr) {
    OPTICS_TRACE_ERROR("update coherent cfg failed, null param");
    return;
  }
  optics_shmem_data *sd = shmem(port);
  const uint32_t inst = inst_of(port);
  const bool present = OPTICS_STATE_IS_PRESENT(port->state);
  // Needs a present coherent module with a configuration and a record. Otherwise the setup is
  // skipped and the stored client mode stays unchanged.
  if (port->coh_cfg == nullptr || !is_coh(port) || sd == nullptr || !present) {
    OPTICS_TRACE_ERROR("skip coherent cfg update inst: %d, port %d, optics type 0x%x, present %d, transceiver disable "
                       "%d, shmem_p %p \n",
                       (int)inst, (int)port->port, port->optics_type, present ? 1 : 0,
                       port->restart_rec != nullptr ? (int)port->restart_rec->transceiver_disable : 0,
                       static_cast<void *>(sd));
    return;
  }
  OPTICS_TRACE("update coherent cfg inst: %d, port %d \n", (int)inst, (int)port->port);
  // Breakouts not listed below use mode 3. The mode also fixes the rates in the two functions
  // further down: GAUI_2X100 gives mode 5, a 200 Gbit/s trunk with 100 Gbit/s clients, while no
  // breakout gives mode 1 with 400 for both.
  uint32_t mode = 3;
  switch (port->bo_type) {
    case OPTICS_BO_NONE: mode = 1; break;
    case OPTICS_BO_GAUI_2X100: mode = 5; break;
    case OPTICS_BO_1X100: mode = 6; break;
    case OPTICS_BO_3X100: mode = 4; break;
    default: break;
  }
  {
    OPTICS_COH_HW_GUARD(port);  // the PM conversion on the poll thread reads it
    sd->traffic.client_mode = mode;
  }
  optics_coh_traffic_rec rec{};
  rec.client_mode = mode;
  rec.fec = sd->traffic.fec;
  rec.modulation = sd->traffic.modulation;
  rec.item16 = 0;
  rec.dac_rate = (sd->traffic.flags & 0x80u) ? sd->traffic.dac_rate : kDacRateUnset;
  // 0xd8 is 0x80 + 0x40 + 0x10 + 0x8: DAC rate, modulation, FEC and client mode by the bits of
  // kTrafficFields. The DAC rate is flagged even if never configured, which is why it needs the
  // unset value above.
  rec.flags = 0xd8;
  // A port without this operation returns quietly, with the client mode already stored.
  auto op = optics_pd_port_ext_op_traffic_setup(port->pd_port_ext_ops);
  if (op == nullptr) return;
  const int rc = op(key_of(port), port->port, &rec, port->controller);
  if (rc == 0)
    OPTICS_TRACE("traffic setup config success,inst: %d, port %d client_mode: %d\n", (int)inst, (int)port->port,
                 (int)mode);
  else
    OPTICS_TRACE_ERROR("traffic setup config failed,inst: %d, port %d, rc %d \n", (int)inst, (int)port->port, rc);
}

void optics_tas_recovery(uint32_t inst, optics_ctx *port) {
  optics_shmem_data *sd = shmem(port);
  optics_coh_cfg *cc = port != nullptr ? port->coh_cfg : nullptr;
  optics_dsp_cfg *dc = port != nullptr ? port->dsp_cfg : nullptr;
  if (sd == nullptr || cc == nullptr || dc == nullptr) return;
  OPTICS_TRACE("Controller_num %d Port %d: otu_tas_flag %d ,otu_tas_state %s ,otu_pm_port_created %d. optics_tas_flag "
               "%d, optics_tas_state %s ,optics_pm_port_created %d\n",
               (int)inst, (int)port->port, (sd->tas_flags & OPTICS_TAS_FLAG_OTU) ? 1 : 0,
               optics_tas_state_str(sd->otu_tas_state), (int)dc->dsp_pm_port_created,
               (sd->tas_flags & OPTICS_TAS_FLAG_OPTICS) ? 1 : 0, optics_tas_state_str(sd->optics_tas_state),
               (int)cc->opt_pm_port_created);
  // The OTU layer first; a layer without a PM or alarm port yet leaves the recovery pending.
  if ((sd->tas_flags & OPTICS_TAS_FLAG_OTU) && sd->otu_tas_state != 0 &&
      !recover_layer(inst, port, sd->otu_tas_state, 1, dc->dsp_pm_port_created || dc->dsp_ptah_port_created,
                     "PM PTAH Admin state(OTU-TAS) update failed port %d inst %d admin_st %d rc %d\n"))
    return;
  // Not reached when the OTU layer was left pending: the pending mark is one per port, so it
  // stands for both layers.
  if ((sd->tas_flags & OPTICS_TAS_FLAG_OPTICS) && sd->optics_tas_state != 0)
    recover_layer(inst, port, sd->optics_tas_state, 0, cc->opt_pm_port_created || cc->opt_ptah_port_created,
                  "PM PTAH Admin state(TAS) update failed port %d inst %d admin_st %d rc %d\n");
}

int optics_coh_hwinfo_default_update(uint32_t inst, optics_ctx *port) {
  optics_shmem_data *sd = shmem(port);
  // A record can still hold alarms of an earlier coherent module, so both bitmaps are cleared and
  // checkpointed for a module that is not coherent, and nothing is pushed.
  if (sd != nullptr && !is_coh(port)) {
    OPTICS_COH_HW_GUARD(port);
    bmp_store(&sd->coh_dsp_alarm_bmp, 0);
    bmp_store(&sd->optics_alarm_bmp, 0);
    optics_chkpt_save_port_restart_data(port);
    OPTICS_TRACE("Inst %d, Port %d, non-coherent optics, alarm bitmaps cleared\n", (int)inst, (int)port->port);
    return 0;
  }
  if (sd == nullptr) {
    OPTICS_TRACE("Inst %d, port %d, is_coh_optics %d, shmem_data %p skip hw update \n", (int)inst,
                 port != nullptr ? (int)port->port : -1, is_coh(port) ? 1 : 0, static_cast<void *>(sd));
    return 0;
  }
  optics_coh_traffic_setup(port);
  int rc = 0;
  // The default goes out on a copy and is never stored, so the record keeps saying that no TX
  // power was configured and a later call picks the default anew for the module and breakout of
  // that time.
  if (!(sd->hw.cfg_flags & 0x8u)) {
    optics_coh_hwinfo_rec copy = sd->hw;
    copy.tx_power = default_tx_power(port);
    copy.cfg_flags |= 0x8u;
    OPTICS_TRACE("Setting def tx-power Inst %d, Port %d flags %d val %d\n", (int)inst, (int)port->port,
                 (int)copy.cfg_flags, (int)copy.tx_power);
    // The result of this push is dropped; the function returns that of the stored record's push
    // below.
    send_hw_info(port, copy);
  }
  // With nothing configured, the default TX power is the only hardware-info push before the laser:
  // the copy carries flag 0x8 alone and this step is skipped.
  if (sd->hw.cfg_flags != 0) {
    rc = send_hw_info(port, sd->hw);
    if (rc != 0)
      OPTICS_TRACE_ERROR("hwinfo config update failed for inst %d, port %d, err 0x%x\n", (int)inst, (int)port->port,
                         (unsigned)rc);
    else
      OPTICS_TRACE("Inst %d, Port %d hwinfo update sucessful\n", (int)inst, (int)port->port);
  }
  // The laser follows the hardware info, so frequency and power are sent before it may go on. The
  // TAS states come last because they take effect only with the laser on.
  optics_laser_state_update(inst, port);
  if (optics_get_laser_state(inst, port) == 1 && sd->tas_flags != 0) optics_tas_recovery(inst, port);
  return rc;
}

// Modes other than 4, 5 and 6 give 400, including values that optics_coh_traffic_setup never
// chooses.
uint32_t optics_coh_trunk_rate_get(uint32_t client_mode) {
  switch (client_mode) {
    case 4: return 300;
    case 5: return 200;
    case 6: return 100;
    default: return 400;
  }
}

// Modes 3 to 6 have 100 Gbit/s clients. Mode 3 therefore pairs a 400 trunk with clients of 100,
// unlike mode 1, where both are 400.
uint32_t optics_coh_client_rate_get(uint32_t client_mode) { return client_mode >= 3 && client_mode <= 6 ? 100 : 400; }

// Returns string literals, so the caller must neither change nor free them.
const char *optics_tas_state_str(uint32_t state) {
  switch (state) {
    case 1: return "IN_SERVICE";
    case 2: return "MAINT";
    default: return "OOS";
  }
}

}  // extern "C"
