// Prints what the library reads of the simulated RS-FEC traffic, for the independent check in traffic_check.py:
// for each code, one interface on channel 0 with the line partner at the SNR given (mdB), the counters of a
// one-second sample window of virtual time. One line per code: "<code> <codewords> <corrected> <uncorrected>
// <bin 1> ... <bin 15>".
#include <stdio.h>
#include <stdlib.h>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace {

int window(const char *name, VEGA_FEC_TYPE type, uint32_t snr_mdb) {
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  cfg.fw_level = 20;
  if (hostos_retimer_add_die(0, &cfg)) return -1;
  hostos_retimer_lane_timing(0, 0, 0, 0);
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 1, 1, 1, 1);
  r.lrx.fec.mode = r.hrx.fec.mode = VEGA_FEC_MODE_DECODE;
  r.lrx.fec.type = r.hrx.fec.type = type;
  if (vega_interface_enter_operational_state(0, 0, &r)) return -1;
  const hostos_retimer_partner_cfg partner = {1, 0, snr_mdb, 0};
  if (hostos_retimer_partner(0, VEGA_INTF_LRX, 0, &partner)) return -1;
  if (hostos_retimer_fec_lane_cfg(0, HOSTOS_RETIMER_FEC_INGRESS, 0, 0, 1, 0)) return -1;
  vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX);
  hostos_clock_advance_ms(1000);
  vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX);
  vega_fpcs_fec_stats_t s;
  vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_LRX, &s);
  printf("%s %u %u %u", name, s.codewords, s.corrected, s.uncorrected);
  for (uint32_t b : s.symbol_err) printf(" %u", b);
  printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const uint32_t snr_mdb = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 0)) : 18000;
  hostos_clock_set_virtual(1);
  static zerud_sdk_ctx ctx{};
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  if (window("RS544", VEGA_FEC_TYPE_RS544, snr_mdb) || window("RS528", VEGA_FEC_TYPE_RS528, snr_mdb)) {
    fprintf(stderr, "fec_probe: bring-up failed\n");
    return 1;
  }
  return 0;
}
