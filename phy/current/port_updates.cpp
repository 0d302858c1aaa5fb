// Signal-integrity defaults of the host's records, and the FEC and autonegotiation updates of a running
// interface (read back from the chip, changed, reactivated).
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "core/fields.h"
#include "glue/port.h"
#include "variant/port_kran.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings.h"

namespace VEGA_NS {
namespace {

// Sets signal defaults in the host's configuration and changes FEC or autonegotiation on a running
// interface. Both updates query the running rules into a stack record, compare them with the
// request, change the fields concerned and restart the interface with that record, so settings the
// request does not name carry over. The FEC and AN update chooses its branch by fec_update and
// then by the requested and running AN state, and restarts through zerud_phy_interface_reactivate.
// The plain autonegotiation update makes the three chip calls itself.
constexpr const char *si_name = "zerud_update_si_settings";
constexpr const char *fec_an_name = "zerud_phy_fec_autoneg_update";
constexpr const char *caps_name = "za115050_get_kran_capability";
constexpr const char *an_name = "zerud_phy_autoneg_update";
constexpr const char *qc_disable_key = "tarvo.eqo.kq.platform.zerud.qc_disable";
constexpr const char *qc_disable_marker = "/misc/scratch/zerud_qc_disable";
constexpr int max_channels = 8;
constexpr uint16_t line_qc_snr = 19000;
constexpr uint16_t host_qc_snr = 20000;
constexpr uint16_t an_target_snr = 18000;
constexpr uint16_t an_qc_snr = 17000;
constexpr uint32_t lut_7tap_lin = VEGA_TX_LUT_7TAP_LIN;
constexpr uint32_t afe_trim_default = 4;
constexpr uint16_t default_ctle = 2;
// Any other value of fec_update is handled as an autonegotiation request.
constexpr uint32_t fec_request = 1;

// The marker counts only as a regular file of root or of this user that neither group nor others may write:
// anyone else could otherwise switch the check off by planting a file or a link under that name.
bool qc_marker_present() {
  char path[4096];
  // A path that cannot be built counts as no marker, so the quality check stays on.
  if (hostos_path(qc_disable_marker, path, sizeof path)) return false;
  struct stat st;
  // A link is examined itself and not followed, so it fails the regular-file test even when it
  // points to a regular file.
  if (lstat(path, &st) || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What switches the RX quality check off, or NULL.
const char *qc_disabled_by() {
  // The setting is asked first, so when both switches are present the log names the setting. The
  // result points to a constant, and the caller has nothing to free.
  if (kq_sysctl_get_bool(qc_disable_key, false)) return qc_disable_key;
  if (qc_marker_present()) return qc_disable_marker;
  return nullptr;
}

// The first FEC whose capable or request flag is set in the entry, or -1.
int configured_fec(const vega_kran_an_capability_t &entry) {
  // The lowest index wins: with flags set in fec[1] and fec[2] the result is 1.
  for (int f = 0; f < 3; ++f)
    if (flag(entry.fec[f].capable) || flag(entry.fec[f].request)) return f;
  return -1;
}

// The capability step of an AN request while AN runs. Sets returned when its result ends the update at once
// (no cache refresh).
int capability_step(zerud_phy_port *port, uint32_t die, uint32_t intf, const zerud_phy_intf_cfg *cfg,
                    vega_rules &rules, bool &returned) {
  const zerud_phy_side_cfg &line = cfg->line;
  // One of the two flags is enough to count as a request; the entry then gets both.
  const bool requested = line.an_fec_request || line.an_fec_capable;
  const int type = static_cast<int>(line.an_type);
  PORT_MSG(port, caps_name, "Line side, get kran_capability, user set kran_capabilities %d \n", type);
  // an_entry does not check its index, so a type above 9 has to stop here. The caller then leaves
  // with the rules unchanged and the cache not refreshed.
  if (line.an_type > 9) {
    PORT_MSG(port, caps_name, "ERROR: get vega AN capabilities failed, is_line_side[%d], user set an_type %d \n", 1,
             type);
    PORT_MSG(port, fec_an_name, "ERROR: fec-an update request, unknown kran_caps \n");
    returned = true;
    return -1;
  }
  vega_kran_an_capability_t &entry = rules.kran.line.an.*an_entry(line.an_type);
  PORT_MSG(port, caps_name, "vega AN capabilities match, is_line_side[%d], user set an_type %d \n", 1, type);
  const int configured = configured_fec(entry);
  // Neither side has a FEC, so there is nothing to restart for. returned stays false, and the
  // caller goes on to refresh the cache.
  if (configured < 0 && !requested) {
    PORT_MSG(port, fec_an_name,
             "Warning: Ignore FEC update, capability match, requested FEC is disable and Configured is also disable \n");
    return 0;
  }
  // With FEC 1 configured, a request for 1 ends here. A request for 2 goes on, and so does one
  // with both flags clear, which removes the configured FEC.
  if (configured >= 0 && requested && line.an_fec == static_cast<uint32_t>(configured)) {
    PORT_MSG(port, fec_an_name,
             "Warning: Ignore FEC update, capability match, requested FEC-type,%d,configured,%d \n", configured,
             configured);
    return 0;
  }
  // Cleared before the new one is set: in a change from 1 to 2, a flag left in fec[1] would keep
  // both on offer, and configured_fec would go on reporting 1.
  for (vega_kran_an_fec_ability_t &f : entry.fec) f.capable = f.request = false;
  if (requested && line.an_fec < 3) entry.fec[line.an_fec].capable = entry.fec[line.an_fec].request = true;
  // The reactivation's result is the step's: a failed one must not pass for an applied update.
  return zerud_phy_interface_reactivate(die, port, intf, &rules);
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

void zerud_update_si_settings(zerud_si_settings_wrapper *wrapper, int count) {
  // The side blocks hold eight channel records: anything else would write past them (or never end).
  if (count < 0 || count > max_channels) {
    ZERUD_LOG(si_name, "%s: [CRITICAL]count %d out of range 0..8\n", count);
    return;
  }
  zerud_phy_intf_cfg &cfg = wrapper->cfg;
  // Relies on the numeric order of the port modes: a mode added or moved below 40G_NRZ would get
  // these values as well.
  if (cfg.port_mode <= ZERUD_PORT_MODE_40G_NRZ) {
    for (zerud_phy_side_cfg *side : {&cfg.line, &cfg.host}) {
      side->rx_afe_trim = afe_trim_default;
      side->rx_vga_tracking = 1;
    }
  }
  // Only the first count channel records are written; the rest keep what the caller had in them.
  for (int i = 0; i < count; ++i) {
    for (zerud_phy_side_cfg *side : {&cfg.line, &cfg.host}) {
      side->chan[i].swing = 4;
      side->chan[i].inner_eye1 = 1000;
      side->chan[i].inner_eye2 = 2000;
    }
  }
  if (cfg.line.an_enable) {
    cfg.line.tx_lut_mode = lut_7tap_lin;
    // Without the override, fill_rx_variant would ignore the CTLE values set in the loop below.
    cfg.line.rx_ctle_override = 1;
    // 420 for 40G_NRZ, 450 for 100G_NRZ and 0 for other modes; the kran fill copies the value into
    // an.link_time_budget.
    cfg.line.link_time_budget = cfg.port_mode == ZERUD_PORT_MODE_40G_NRZ   ? 420
                                : cfg.port_mode == ZERUD_PORT_MODE_100G_NRZ ? 450
                                                                            : 0;
    for (int i = 0; i < count; ++i) {
      cfg.line.rx_ctle[i] = default_ctle;
      cfg.line.chan[i].target_snr = an_target_snr;
    }
  }
  // Looked up on every call, so a changed switch takes effect with the next settings update. It
  // applies to both sides at once.
  if (const char *by = qc_disabled_by()) {
    ZERUD_LOG(si_name, "%s: [WARNING]RX quality check disabled by %s\n", by);
    // With enable 0, fill_qc leaves the chip's rule alone, and zerud_phy_snr_update pauses a check
    // that is running.
    cfg.line_qc = zerud_phy_qc_req{0, 0};
    cfg.host_qc = zerud_phy_qc_req{0, 0};
  } else {
    cfg.line_qc = zerud_phy_qc_req{1, line_qc_snr};
    cfg.host_qc = zerud_phy_qc_req{1, host_qc_snr};
  }
}

// Changes the record only; nothing reaches the chip until the caller reactivates the interface
// with it. It serves both directions, as the flags follow line.an_enable.
void zerud_phy_update_autoneg_si_settings(zerud_phy_port *port, zerud_phy_intf_cfg *cfg, vega_rules *rules) {
  const uint32_t package = vega_package_get_type(port_die(port));
  const zerud_phy_side_cfg &line = cfg->line;
  const uint32_t ltx_last = vega_package_channel_max(package, VEGA_INTF_LTX);
  for (uint32_t ch = vega_package_channel_min(package, VEGA_INTF_LTX); ch <= ltx_last && ch < 8; ++ch) {
    // The interface's own lanes are taken from the queried rules and not from the configuration;
    // the taps of other channels stay as queried.
    if (!((rules->channels.ltx >> ch) & 1u)) continue;
    rules->ltx.pre_tap[ch] = static_cast<int16_t>(line.chan[ch].pre_tap);
    rules->ltx.main_tap[ch] = static_cast<int16_t>(line.chan[ch].main_tap);
    rules->ltx.post_tap[ch] = static_cast<int16_t>(line.chan[ch].post_tap);
  }
  set_raw(rules->ltx.lut_mode, line.tx_lut_mode);
  const bool on = line.an_enable != 0;
  // Done only when AN is switched on; switching it off leaves the queried pass count and threshold
  // in place.
  if (on) {
    rules->lrx_qc.bringup_retry_pass_max = 1;
    rules->lrx_qc.snr_threshold = an_qc_snr;
  }
  vega_kran_side_rules_t &k = rules->kran.line;
  k.an.enable = on;
  k.training.ctle_tune = on;
  k.training.enable = on;
  rules->lrx_qc.dis = on;
  rules->lrx_qc.pause = false;
  rules->lrx_qc.data_mode_dis = on;
  // Has to follow the assignment of k.an.enable, which it overrides: port 1 of such a board trains
  // while its own AN flag stays false.
  if (port->board_variant == 1 && rules->data_rate == rate_26g) {
    k.an.split_die = true;
    if (port->port == 1) k.an.enable = false;
  }
  set_raw(rules->hrx.afe_trim, afe_trim_default);
  set_raw(rules->lrx.afe_trim, afe_trim_default);
  rules->lrx.ctle_code = line.rx_ctle_code;
  rules->hrx.ctle_code = cfg->host.rx_ctle_code;
  // Without an override the CTLE entries stay as the query returned them.
  if (!line.rx_ctle_override) return;
  const uint32_t lrx_last = vega_package_channel_max(package, VEGA_INTF_LRX);
  for (uint32_t ch = vega_package_channel_min(package, VEGA_INTF_LRX); ch <= lrx_last && ch < 8; ++ch)
    if ((rules->channels.lrx >> ch) & 1u) rules->lrx.ctle[ch] = default_ctle;
}

int zerud_phy_fec_autoneg_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  const uint32_t die = port_die(port);
  const uint32_t intf = port_interface(cfg);
  // Checked before the query, since an index out of range names no interface of this port.
  if (intf >= ZERUD_INTF_PER_PORT) {
    PORT_MSG(port, fec_an_name, "ERROR: unknown HRx channel, skip fec update, instane %d, port %d \n",
             static_cast<int>(port->instance), static_cast<int>(port->port));
    return -1;
  }
  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  if (int rc = vega_interface_rules_query(die, intf, &rules)) {
    PORT_MSG(port, fec_an_name, "ERROR: API vega_interface_rules_query, skip fec update\n");
    return rc;
  }
  const zerud_phy_side_cfg &line = cfg->line;
  if (cfg->fec_update == fec_request) {
    // All four values have to match for the request to be dropped. If only the RX type differs,
    // all four are still written and the interface restarts.
    const uint32_t tx_mode = raw(rules.ltx.fec.mode), tx_type = raw(rules.ltx.fec.type);
    const uint32_t rx_mode = raw(rules.lrx.fec.mode), rx_type = raw(rules.lrx.fec.type);
    if (line.tx_fec_mode == tx_mode && line.rx_fec_mode == rx_mode && line.tx_fec_type == tx_type &&
        line.rx_fec_type == rx_type) {
      PORT_MSG(port, fec_an_name,
               "Warning: ignore FEC update request,TX-req-FEC mode %d, TX-hw-FEC mode %d,TX-req-FEC Type %d, "
               "TX-hw-FEC Type %d,RX-req-FEC mode %d, RX-hw-FEC mode %d,RX-req-FEC Tyep %d, RX-hw-FEC Type %d \n",
               static_cast<int>(line.tx_fec_mode), static_cast<int>(tx_mode), static_cast<int>(line.tx_fec_type),
               static_cast<int>(tx_type), static_cast<int>(line.rx_fec_mode), static_cast<int>(rx_mode),
               static_cast<int>(line.rx_fec_type), static_cast<int>(rx_type));
      return 0;
    }
    set_raw(rules.ltx.fec.mode, line.tx_fec_mode);
    set_raw(rules.ltx.fec.type, line.tx_fec_type);
    set_raw(rules.lrx.fec.mode, line.rx_fec_mode);
    set_raw(rules.lrx.fec.type, line.rx_fec_type);
    return zerud_phy_interface_reactivate(die, port, intf, &rules);
  }

  // A reference into rules and not a copy, so its flags show the running state only until the
  // settings or fill call below changes the record.
  const vega_kran_side_rules_t &running = rules.kran.line;
  if (!flag(running.an.enable))
    PORT_MSG(port, fec_an_name, "Warning: fec-an update request, AN is disabled \n");
  int rc = 0;
  if (!line.an_enable) {
    // Training decides here and not an.enable, because port 1 of board_variant 1 at rate_26g runs
    // with an.enable false. Testing that flag would take its AN for already off.
    if (flag(running.training.enable)) {
      zerud_phy_update_autoneg_si_settings(port, cfg, &rules);
      rc = zerud_phy_interface_reactivate(die, port, intf, &rules);
    } else {
      PORT_MSG(port, fec_an_name, "Warning: skip fec-an update, AN is already disabled \n");
    }
  } else if (flag(running.an.enable) || flag(running.training.enable)) {
    // AN is running, judged by either flag, so only the FEC of the ability entry is up for change.
    // The step restarts the interface itself if needed.
    bool returned = false;
    rc = capability_step(port, die, intf, cfg, rules, returned);
    if (returned) return rc;
  } else {
    // Starting AN takes both calls: the fill picks the ability entry, mode and link time, and the
    // settings call then sets taps, LUT and the quality-check fields. A refused type returns
    // before the interface is touched.
    rc = za115050_interface_kran_rules_fill(port, die, 1, &cfg->line, &rules.kran.line, rules.data_rate);
    if (rc) {
      PORT_MSG(port, fec_an_name, "ERROR: fec-an update, kran_rules_fill error, status %d \n", rc);
      return rc;
    }
    zerud_phy_update_autoneg_si_settings(port, cfg, &rules);
    rc = zerud_phy_interface_reactivate(die, port, intf, &rules);
  }
  // Requests that were ignored pass here too, with the rules just as they were queried.
  cache_refresh(port, intf, rules);
  if (rc) {
    PORT_MSG(port, fec_an_name, "ERROR: FEC-AN update request failed \n");
    return rc;
  }
  return 0;
}

int zerud_phy_autoneg_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  const uint32_t die = port_die(port);
  const uint32_t intf = port_interface(cfg);
  if (intf >= ZERUD_INTF_PER_PORT) return -1;
  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  if (int rc = vega_interface_rules_query(die, intf, &rules)) {
    PORT_MSG(port, an_name, "ERROR: API vega_interface_rules_query, skip autoneg update \n");
    return rc;
  }
  uint8_t configured;
  // Copies the byte as the query left it, so the comparison below works on the stored number and
  // not on a value read through the field's own type.
  memcpy(&configured, &rules.kran.line.an.enable, 1);
  const int requested = cfg->line.an_enable;
  if (cfg->line.an_enable == configured) {
    PORT_MSG(port, an_name, "ERROR: Ignore autoneg update requested  %d configured %d\n", requested,
             static_cast<int>(configured));
    return 0;
  }
  const bool on = cfg->line.an_enable != 0;
  // Only these three flags change. Ability entry, taps and quality-check rule stay as queried,
  // unlike in zerud_phy_fec_autoneg_update, which also applies the signal settings.
  vega_kran_side_rules_t &k = rules.kran.line;
  k.an.enable = on;
  k.training.ctle_tune = on;
  k.training.enable = on;
  // All three run, in this order, whatever the earlier ones returned.
  int rc = vega_interface_init(die, intf, nullptr);
  // OR keeps an earlier failure visible when a later call succeeds. The merged value can mix
  // codes, so it is good for a test against zero and not for naming the call that failed.
  rc |= vega_interface_init(die, intf, &rules);
  rc |= vega_interface_enter_operational_state(die, intf, &rules);
  if (rc) {
    PORT_MSG(port, an_name, "ERROR: autoneg !updated, requested %d, configured %d\n", requested,
             static_cast<int>(configured));
    return rc;
  }
  PORT_MSG(port, an_name, "Success : autoneg updated, requested %d, configured %d\n", requested,
           static_cast<int>(configured));
  return 0;
}

}  // extern "C"
