// A random 512-byte SFP image (A0h, A2h), random copper PHY register values and random bus failures through port
// creation and every per-port operation, status, inventory and dump.
// Input: 512 image bytes, 4 option bytes, 64 bytes of PHY registers (32 big-endian words), then fault entries of
// 4 bytes (direction, device, offset, code) until the input ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/module/module_sff8472.h"
#include "sfp/sfpdrv.h"

namespace {

hostos_sfp_module *g_mod;

void once() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/fuzz-sfp-XXXXXX";
  if (mkdtemp(tmpl)) setenv("HOSTOS_ROOT", tmpl, 1);
  hostos_root_reset();
  hostos_clock_set_virtual(1);
  g_mod = hostos_sfp_new();  // one module, so the port list keys on one opaque
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  once();
  if (size < 512 + 4 + 64) return 0;
  // Whichever way this input ends, the stand-ins' records of it (trace lines, syslog lines, logs) go, so memory
  // stays flat from one input to the next and libFuzzer keeps its leak check on.
  struct ResetAfterInput {
    ~ResetAfterInput() { hostos_ctl_reset_all(); }
  } reset_after_input;
  const uint8_t *img = data, *opt = data + 512, *phy = data + 516, *faults = data + 580;
  size_t nfaults = (size - 580) / 4;
  hostos_sfp_clear_faults(g_mod);
  hostos_sfp_log_clear(g_mod);
  hostos_sfp_load(g_mod, img, img + 256);
  // The PHY callback's byte/word shape is the caller's: the simulator serves the one the port is created with.
  uint32_t pairs = (opt[1] >> 2) & 1, word = (opt[1] >> 3) & 1;
  hostos_sfp_phy_mode(g_mod, word ? 1 : pairs ? 0 : 2);
  for (int r = 0; r < 32; ++r) {
    uint16_t v = static_cast<uint16_t>(phy[2 * r] << 8 | phy[2 * r + 1]);
    hostos_sfp_phy_set(g_mod, 0, static_cast<uint8_t>(r), v);
    hostos_sfp_phy_set(g_mod, 1, static_cast<uint8_t>(r), static_cast<uint16_t>(v ^ 0x0400));
  }
  for (size_t i = 0; i < nfaults && i < 16; ++i) {
    const uint8_t *f = faults + 4 * i;
    const int devs[] = {HOSTOS_SFP_DEV_A0, HOSTOS_SFP_DEV_A2, HOSTOS_SFP_DEV_PHY, -1};
    hostos_sfp_inject_fault(g_mod, (f[0] % 3) + 1, devs[f[1] % 4], f[2], (f[3] % 120) + 1, f[0] >> 4, 1);
  }
  hostos_sfp_set_direct(g_mod, opt[0] & 1, (opt[0] >> 1) & 1);

  sfp_port_create_args a{};
  a.opaque = g_mod;
  a.port = 1;
  a.read_fn = hostos_sfp_cb_read;
  a.write_fn = hostos_sfp_cb_write;
  a.bb_read_fn = (opt[0] & 4) ? hostos_sfp_cb_bb_read : nullptr;
  a.phy_read_fn = hostos_sfp_cb_phy_read;
  a.phy_write_fn = hostos_sfp_cb_phy_write;
  a.init_module = (opt[0] >> 3) & 1;
  a.is_direct_page_rd_support = opt[0] & 1;
  a.is_direct_page_wr_support = (opt[0] >> 1) & 1;
  a.eeprom_len = opt[2] * 4u;  // also lengths beyond 512
  a.oper_rate_sel = opt[3] & 3;
  memcpy(a.eeprom, img, 512);
  a.phy_reg_pairs = pairs;
  a.phy_word_access = word;
  a.skip_soft_tx = (opt[1] >> 4) & 1;
  a.oper_rate = (opt[3] >> 2) * 1000u;
  a.sonet_types = (opt[1] >> 5) & 1;
  sfp_port_create_result res{};
  sfp_port_create(&a, &res);
  void *h = res.hdl;
  if (!h) return 0;

  uint32_t u = 0, t = 0, q = 0, d = 0;
  char name[65];
  sfp_port_rate(h, &u);
  sfp_port_type(h, &t, name, sizeof name, &q, &d);
  sfp_port_hw_status_rec st;
  sfp_port_hw_status(h, &st);
  sfp_port_hw_info_rec info{};
  sfp_port_hw_info(h, &info);
  char dbg[4096];
  uint32_t len = 0;
  sfp_port_get_debug_info(h, dbg, sizeof dbg, &len);
  char *reg = nullptr;
  if (sfp_port_read_reg(h, &reg, &len) == 0 || reg) free(reg);
  sfp_port_admin_state(h, 0, 1);
  sfp_port_set_phy_speed(h, (opt[3] & 0x80) ? 100 : 1000, opt[3] & 3);
  sfp_port_admin_state(h, 1, 0);
  sfp_port_admin_state(h, 0, 1);
  sfp_port_tsfp_wavechannel_set(h, opt[2]);
  sfp_port_configure_peaking_ctle(h, opt[3], opt[2]);
  sfp_port_ctle_ena_dis(h, 1);
  sfp_port_high_power_class_ena_dis(h, 1);
  sfp_10G_copper_phy_configure(h);
  uint16_t w = 0;
  sfp_port_kestrum_access(h, opt[2] & 31, &w, 1);
  sfp_multi_rate_sel_oper_rate(static_cast<sfp_port_ctx *>(h));
  uint8_t buf[256];
  sfp_port_read(h, opt[2], opt[3], opt[1], buf);
  sfp_port_delete(h);
  return 0;
}
