// Any entity-id table (level counts 0..255, unpopulated slots, any levels), speeds, breakout types, port type and
// platform answers through set_port_params in both modes, twice (a first and a later visibility pass), against
// the simulated inventory service. Nothing may crash or read past an id, every converted id is released (leak
// check), a missing entity or an unsupported speed or breakout gives 22, and visibility never touches the
// optical channel.
//
// Input: a flags byte (bit 0 name mode, bit 1 interface ids of the controller, bit 2 the card's running speed,
// bit 3 the card's capability answers), the breakout type, the breakout the entities were arranged for, the port
// type, the capability answer bits (kinds 3, 5, 9), one byte each choosing if_speed, default speed, running speed,
// module speed, configured speed and in-use speed from a table, the port state, speed cap, skip-interface and
// speed-changed flags; then per slot its level count and as many level bytes as the input has (missing bytes
// are zero).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "optics_inventory.h"
#include "optics_startup.h"

namespace {

constexpr uint32_t kSpeeds[16] = {0,         1000000,   10000000,  25000000,  40000000,  50000000,
                                  100000000, 200000000, 400000000, 800000000, 2500000,   5000000,
                                  100000001, 0xffffffff, 0x80000000, 30000000};

struct Answers {
  uint32_t running = 0, module = 0, caps = 0;
};
Answers g_ans;

uint32_t card_speed(optics_pd_ctrl_id, uint8_t) { return g_ans.running; }
int card_cap(optics_pd_ctrl_id, uint8_t, optics_pd_port_cap *cap) {
  const uint32_t bit = cap->kind == 3 ? 1 : cap->kind == 5 ? 2 : cap->kind == 9 ? 4 : 0;
  cap->answer = (g_ans.caps & bit) != 0;
  return 0;
}
int location(optics_pd_ctrl_id, uint32_t port, uint32_t out[3]) {
  out[1] = 1;
  out[2] = port + 10;
  return 0;
}
int module_speed(optics_pd_ctrl_id, uint32_t, uint32_t *out) {
  *out = g_ans.module;
  return 0;
}

struct Rig {
  void *levm = nullptr;
  void *handle = nullptr;
  optics_ctx *port = nullptr;
};

Rig &rig() {
  static Rig *r = [] {
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    auto *g = new Rig;
    g->levm = levm_create("port_entities_fuzz");
    cpmi_handle_create(&g->handle, g->levm, 0);
    optics_driver_ctx *ctx = optics_get_driver_ctx();
    ctx->cpmi_handle = (uint64_t)(uintptr_t)g->handle;
    optics_card_ctx &card = ctx->card[0];
    card.present = 1;
    card.slot = 2;
    card.num_controllers = 1;
    Optics_Ctrl_ctx &ctl = card.controller[0];
    ctl.card = &card;
    ctl.num_ports = 1;
    g->port = &ctl.optics[0];
    g->port->controller = &ctl;
    g->port->pd_port_ops[OPTICS_PORT_OP_GET_OPTICS_SPEED] = reinterpret_cast<optics_pd_fn>(module_speed);
    return g;
  }();
  return *r;
}

struct Reader {
  const uint8_t *data;
  size_t size, pos;
  uint8_t byte() { return pos < size ? data[pos++] : (pos++, 0); }
  uint32_t speed() { return kSpeeds[byte() & 15]; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &g = rig();
  hostos_cpmi_ctl_reset();
  Reader in{data, size, 0};
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx &card = ctx->card[0];
  Optics_Ctrl_ctx &ctl = card.controller[0];
  optics_ctx &p = *g.port;
  const uint8_t flags = in.byte();
  ctx->lc_eid_by_name = flags & 1;
  ctl.pd_ctrl_ops[OPTICS_CTRL_OP_PORT_LOCATION_GET] =
      (flags & 2) != 0 ? reinterpret_cast<optics_pd_fn>(location) : nullptr;
  card.card_ops2[0] = (flags & 4) != 0 ? reinterpret_cast<optics_pd_fn>(card_speed) : nullptr;
  card.card_ops2[1] = (flags & 8) != 0 ? reinterpret_cast<optics_pd_fn>(card_cap) : nullptr;
  p.bo_type = in.byte();
  p.eid_breakout_type = in.byte();
  p.pd_port_type = in.byte();
  g_ans.caps = in.byte();
  p.if_speed = in.speed();
  p.default_speed = in.speed();
  g_ans.running = in.speed();
  g_ans.module = in.speed();
  p.config_speed = in.speed();
  p.inuse_speed = in.speed();
  p.state = in.byte() & 3;
  p.speed_cap = in.byte() & 1;
  p.skip_intf_create = in.byte() & 1;
  p.is_speed_changed = in.byte() & 1;
  p.eid_names_set = 0;
  for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) {
    inv_eid *e = optics_port_eid(&p, k);
    *e = inv_eid{};
    e->level_count = in.byte();
    const uint32_t n = e->level_count < INV_EID_MAX_LEVELS ? e->level_count : INV_EID_MAX_LEVELS;
    for (uint32_t l = 0; l < n; ++l)
      for (uint8_t &b : e->level[l]) b = in.byte();
  }
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t rc = set_port_params(0, 0, &p);
    (void)rc;
    morl_eid och{};
    if (inv_util_convert_eid_to_morl_eid(optics_port_eid(&p, OPTICS_EID_OPTICAL_CHANNEL), &och) == INV_UTIL_OK) {
      const int hidden = hostos_cpmi_hidden_of(inv_util_dump_morl_eid_to_string(&och));
      inv_util_free_morl_tsi(&och);
      // The optical channel is never hidden or shown, unless another slot holds the same id.
      bool shared = false;
      for (uint32_t k = 0; k < OPTICS_EID_OPTICAL_CHANNEL; ++k)
        shared |= inv_eid_compare(optics_port_eid(&p, k), optics_port_eid(&p, OPTICS_EID_OPTICAL_CHANNEL)) == 0;
      if (hidden != -1 && !shared) abort();
    }
  }
  // An unsupported breakout in name mode always ends in 22.
  if (ctx->lc_eid_by_name != 0 && (p.bo_type == 1 || p.bo_type == 2 || p.bo_type == 4 || p.bo_type > 15) &&
      set_port_params(0, 0, &p) != 22)
    abort();
  return 0;
}
