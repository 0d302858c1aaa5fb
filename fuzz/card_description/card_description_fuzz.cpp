// A card description comes from a file anyone can point HOSTOS_CARD at: whatever it holds, the parser answers
// with a verdict and a terminated reason, and the output built from an accepted text stays inside its record and
// carries its counts as written.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  if (text == nullptr) text = "";
  char err[96];
  memset(err, 'x', sizeof err);
  int rc = hostos_card_check_text(text, size, err, sizeof err);
  if (strnlen(err, sizeof err) == sizeof err) __builtin_trap();
  if (rc != 0 && (rc != 22 || err[0] == '\0')) __builtin_trap();  // a refusal always says why

  // The record with a guard word on each side.
  struct Guarded {
    uint64_t before;
    optics_pd_init_output out;
    uint64_t after;
  };
  static auto *g = new Guarded;
  memset(g, 0, sizeof *g);
  g->before = g->after = 0x5AFE5AFE5AFE5AFEull;
  int brc = hostos_card_build_output(text, size, &g->out, err, sizeof err);
  if (brc != rc) __builtin_trap();
  if (g->before != 0x5AFE5AFE5AFE5AFEull || g->after != 0x5AFE5AFE5AFE5AFEull) __builtin_trap();
  if (brc != 0) {
    // Refused: nothing written.
    if (g->out.card_cfg_valid != 0 || g->out.num_controllers != 0) __builtin_trap();
    return 0;
  }
  // Accepted: start-up on it, then walk every operation the output offers for a port in range.
  hostos_card_ctl_reset();
  if (hostos_card_select_text(text, size, err, sizeof err) != 0) __builtin_trap();
  optics_pd_init_input in{};
  if (optics_driver_pd_init(&in, &g->out) != 0) __builtin_trap();
  for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c) {
    const auto &cb = g->out.ctrl[c];
    uint64_t key = OPTICS_PD_KEY(c, 0);
    uint64_t bm[3];
    if (cb.ops.presence_get != nullptr) cb.ops.presence_get(key, 0, bm);
    for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p) {
      const auto &o = cb.port[p].ops;
      if (o.optics_oir_init == nullptr) continue;
      uint32_t v = 0, t = 0;
      char name[64];
      o.optics_oir_init(key, p, nullptr);
      o.optics_type(key, p, &t, name, 63, &v, &v);
      o.optics_speed(key, p, &v);
      uint32_t *list = nullptr, n = 0;
      if (o.optics_serdes_sharing_ports(key, p, &list, &n) == 0) free(list);
      uint8_t reg[16];
      o.optics_module_reg_read(key, p, 128, 0, sizeof reg, reg, 0);
    }
    for (uint32_t ph = 0; ph < OPTICS_PD_MAX_PHYS; ++ph) {
      if (cb.phy[ph].phy_affected_ports == nullptr) continue;
      uint32_t ports[80], n = 0;
      cb.phy[ph].phy_affected_ports(0, ph, 80, ports, &n);
      if (n > 80) __builtin_trap();
    }
  }
  char dump[256];
  hostos_card_dump(dump, sizeof dump);
  hostos_card_ctl_reset();
  return 0;
}
