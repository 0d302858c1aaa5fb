// The three exported function-vector tables and the stubs of the families whose drivers are not here.
#include "qsfp/qsfp_cmis.h"
#include "qsfp_priv.h"

namespace {

// QSFP-DD (CMIS) slots that do not apply to the family.
int dd_unsupported(qsfp_port_ctx *c) {
  QEVT(c, "Controller %d Port %d: Unsupported\n");
  // A caller that checks the result sees a failure here, whereas the coherent stubs below report 0
  // for the same situation.
  return -1;
}
// The wrappers exist because the slots differ in signature; their unused parameters stay unnamed
// and the answer comes from one place.
int dd_lane(qsfp_port_ctx *c, uint8_t, uint32_t) { return dd_unsupported(c); }
int dd_si(qsfp_port_ctx *c, uint8_t, const uint8_t *) { return dd_unsupported(c); }
int dd_dom(qsfp_port_ctx *c, char *, int32_t *, uint32_t) { return dd_unsupported(c); }

int coh_unsupported(qsfp_port_ctx *c) {
  QEVT(c, "Controller %d Port %d: Unsupported\n");
  // Zero lets a caller carry on as if the request had succeeded although nothing was done, so
  // these stubs can't be merged with the dd_ ones without changing results.
  return 0;
}
int coh_lane(qsfp_port_ctx *c, uint8_t, uint32_t) { return coh_unsupported(c); }
int coh_si(qsfp_port_ctx *c, uint8_t, const uint8_t *) { return coh_unsupported(c); }
int coh_dom(qsfp_port_ctx *c, char *, int32_t *, uint32_t) { return coh_unsupported(c); }
// Needed as a separate stub because this slot takes four count and pointer pairs; qsfp_dd_fvt
// fills the same slot with a working function.
int coh_modify_si(qsfp_port_ctx *c, uint8_t, const uint8_t *, uint8_t, const uint8_t *, uint8_t, const uint8_t *,
                  uint8_t, const uint8_t *) {
  return coh_unsupported(c);
}

}  // namespace

extern "C" {

// Entries are matched to slots by position. The four lane slots accept the same function type, as
// the single dd_lane in all four below shows, so swapping two of them compiles without complaint.
// A null slot has no stub behind it and must be tested before it is called.
const qsfp_fvt_table qsfp_fvt = {
    qsfp_port_device_init,
    qsfp_port_lane_tx_ena_dis,
    qsfp_port_lane_rx_ena_dis,
    qsfp_port_tx_cdr_ena_dis,
    qsfp_port_rx_cdr_ena_dis,
    qsfp_port_get_type,
    qsfp_port_set_tx_eq,
    qsfp_port_set_rx_emphasis,
    qsfp_port_set_rx_amplitude,
    {qsfp_dom_chan_intr_flags, qsfp_dom_module_monitor, qsfp_dom_channel_monitor, qsfp_dom_alarm_warn_monitor,
     qsfp_dom_channel_ctrl_monitor_mask, qsfp_dom_channel_alarm_warn},
    qsfp_port_get_hw_status,
    qsfp_port_get_hw_info,
    qsfp_port_disable,
    qsfp_port_enable,
    qsfp_port_speed_mode_config,
    qsfp_port_fvt_unsupported,
    qsfp_phy_reg_decode,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    qsfp_port_get_debug_info,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The lane, signal-integrity and monitor slots answer -1 through the stubs. Debug info reuses the
// function of qsfp_fvt, and the CDB slot, null there, is filled here.
const qsfp_fvt_table qsfp_dd_fvt = {
    qsfp_dd_port_device_init,
    dd_lane,
    dd_lane,
    dd_lane,
    dd_lane,
    qsfp_dd_port_get_type,
    dd_si,
    dd_si,
    dd_si,
    {dd_dom, dd_dom, dd_dom, dd_dom, dd_dom, dd_dom},
    qsfp_dd_port_get_hw_status,
    qsfp_dd_port_get_hw_info,
    qsfp_dd_port_disable,
    qsfp_dd_port_enable,
    qsfp_dd_port_mode_config,
    qsfp_dd_port_modify_si_values,
    qsfp_dd_port_reg_decode,
    nullptr,
    nullptr,
    nullptr,
    qsfp_dd_port_cdb_execute,
    qsfp_port_get_debug_info,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The register-decode slot is null here though both other tables fill it, while the traffic,
// performance, update and last four slots are filled in this table alone.
const qsfp_fvt_table qsfp_dd_coh_dsp_fvt = {
    qsfp_dd_coh_port_device_init,
    coh_lane,
    coh_lane,
    coh_lane,
    coh_lane,
    qsfp_dd_coh_port_get_type,
    coh_si,
    coh_si,
    coh_si,
    {coh_dom, coh_dom, coh_dom, coh_dom, coh_dom, coh_dom},
    qsfp_dd_coh_port_get_hw_status,
    qsfp_dd_coh_port_get_hw_info,
    qsfp_dd_coh_port_disable,
    qsfp_dd_coh_port_enable,
    qsfp_dd_coh_port_mode_config,
    coh_modify_si,
    nullptr,
    coherent_module_config_traffic,
    coherent_module_config_perf_mon,
    coherent_module_config_update,
    coherent_module_cdb_cmd_execute,
    coherent_module_get_debug_info,
    coherent_module_reg_read_write,
    coherent_module_delete_device,
    qsfp_dd_coh_port_set_sim_alarms,
    qsfp_dd_coh_port_get_fw_update_progress,
};

}  // extern "C"
