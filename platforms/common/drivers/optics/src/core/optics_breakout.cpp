// Breakout names of the breakout configuration, and the port-mode mismatch alarm.
#include "optics_breakout.h"

#include <string.h>

#include "hostos/syslog/syslog.h"
#include "optics_lookup.h"
#include "optics_faults.h"
#include "optics_syslog_catalogue.h"
#include "xcvr/xcvr_module_types.h"

namespace {

constexpr uint32_t kBo2x100Pending = 0xffffffffu;  // "2x100": the card decides between 7 and 8

struct BoName {
  const char *name;
  uint32_t bo_type;
};
// Searched in this order: the first entry the given name is a leading part of wins.
constexpr BoName kBoNames[] = {
    {"2x50", OPTICS_BO_2X50},   {"4x25", OPTICS_BO_4X25},   {"4x10", OPTICS_BO_4X10},
    {"4x100", OPTICS_BO_4X100}, {"3x100", OPTICS_BO_3X100}, {"2x100", kBo2x100Pending},
    {"1x100", OPTICS_BO_1X100}, {"8x50", OPTICS_BO_8X50},   {"2x400", OPTICS_BO_CFG_ONLY},
    {"8x100", OPTICS_BO_8X100},
};

// Speed (kbit/s) each port mode stands for, as the mismatch message prints it.
constexpr const char *kPortModeSpeed[] = {
    "0",         "40000000/100000000", "400000000", "200000000", "200000000", "40000000", "100000000",
    "-1",        "100000000",          "300000000", "400000000", "400000000", "50000000", "25000000",
};
constexpr uint32_t kNumPortModeSpeeds = sizeof kPortModeSpeed / sizeof kPortModeSpeed[0];

constexpr uint32_t k1G = 1000000, k10G = 10000000, k25G = 25000000, k40G = 40000000, k100G = 100000000,
                   k200G = 200000000, k300G = 300000000, k400G = 400000000;

// Module speeds that mismatch a port mode. Modes 1, 3, 8 and 9 carry further rules (mode_mismatch).
struct ModeRule {
  uint32_t mode;
  uint32_t speeds[3];
  bool coherent_only;  // any speed mismatches unless the module is of type 208 or 220
};
constexpr ModeRule kModeRules[] = {
    {2, {k40G, k100G, k200G}, false},  {10, {k40G, k100G, k200G}, false}, {4, {k40G, k100G, k400G}, false},
    {5, {k100G, k200G, k400G}, false}, {6, {k40G, k200G, k400G}, false},  {12, {k1G, k10G, k25G}, false},
    {3, {k40G, k100G, k200G}, true},   {8, {k40G, k100G, k200G}, true},   {9, {k40G, k100G, k200G}, true},
};

bool is_208_or_220(uint32_t type) { return type == QSFP_TYPE_DD_400G_ZRP || type == QSFP_TYPE_DD_400G_KRV_ZRP; }

// Mode 1 runs 40G/100G; 200G is fine where the card makes a breakout or runs no 2x100 mode, 400G only for a
// 400G coherent module in a 2x100 breakout.
bool mode1_mismatch(const optics_ctx &p, const Optics_Ctrl_ctx &ctl, const optics_card_ctx &card, uint32_t speed) {
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(ctl.idx, card.slot);
  if (speed == k200G) {
    auto bo_check = optics_pd_card_op_port_mode_bo_check(card.card_ops);
    if (bo_check != nullptr && bo_check(key, p.port, ctl.board_type, 1) != 0) return false;
    auto mode_2x100 = optics_pd_card_op_port_2x100_mode(card.card_ops);
    if (mode_2x100 != nullptr && mode_2x100(key, p.port) == 0) return false;
    return true;
  }
  if (speed == k400G)
    return !(is_208_or_220(p.optics_type) &&
             (p.bo_type == OPTICS_BO_GAUI_2X100 || p.bo_type == OPTICS_BO_1X100));
  return false;
}

bool mode_mismatch(const optics_ctx &p, const Optics_Ctrl_ctx &ctl, const optics_card_ctx &card, uint32_t speed) {
  if (p.port_mode == 1) return mode1_mismatch(p, ctl, card, speed);
  for (const ModeRule &r : kModeRules) {
    if (r.mode != p.port_mode) continue;
    if (r.coherent_only && !is_208_or_220(p.optics_type)) return true;
    for (uint32_t s : r.speeds)
      if (s == speed) return true;
    return false;
  }
  return false;  // 0, 7, 11 and modes above 12 never mismatch
}

}  // namespace

extern "C" {

uint32_t optics_bo_type_from_str(uint32_t card_idx, uint32_t instance, uint32_t port, const char *name) {
  if (name == nullptr) return OPTICS_BO_INVALID;
  const size_t len = strlen(name);
  for (const BoName &e : kBoNames) {
    if (strncmp(e.name, name, len) != 0) continue;
    if (e.bo_type != kBo2x100Pending) return e.bo_type;
    const optics_card_ctx *card = optics_card_by_idx((int)card_idx);
    auto mode_2x100 = card != nullptr ? optics_pd_card_op_port_2x100_mode(card->card_ops) : nullptr;
    if (mode_2x100 == nullptr) return OPTICS_BO_GAUI_2X100;
    return mode_2x100(OPTICS_PD_KEY(instance, card->slot), port) != 0 ? OPTICS_BO_GAUI_2X100 : OPTICS_BO_2X100;
  }
  return OPTICS_BO_INVALID;
}

const char *optics_port_mode_speed_str(uint32_t port_mode) {
  return port_mode < kNumPortModeSpeeds ? kPortModeSpeed[port_mode] : "-1";
}

void optics_port_mode_mismatch_alarm(optics_ctx *p, uint32_t speed_kbps) {
  if (p == nullptr || !OPTICS_STATE_IS_PRESENT(p->state)) return;
  const Optics_Ctrl_ctx *ctl = p->controller;
  const optics_card_ctx *card = ctl != nullptr ? ctl->card : nullptr;
  // The card must be one of the driver records: its index names it to the fault manager.
  if (card == nullptr || card != optics_card_by_idx((int)card->idx)) {
    OPTICS_TRACE_ERROR("Port %d has no controller or card for the port-mode check\n", (int)p->port);
    return;
  }
  const uint32_t k = card->idx;
  int rc = 0;
  const char *action = nullptr;
  if (mode_mismatch(*p, *ctl, *card, speed_kbps)) {
    if (optics_pd_port_deleted_in_mode(k, ctl->board_type, p->port_mode, ctl->idx, p->port)) return;
    char name[OPTICS_PORT_LOCATION_SIZE];
    optics_port_location(card, ctl, p->port, name, sizeof name);
    eqo_errmsg(eqo_msg_rec_optics_module_and_port_speed_mismatch_getfn(), OPTICS_SYSLOG_CRIT, name, (int)speed_kbps,
               optics_port_mode_speed_str(p->port_mode));
    action = "RAISE";
    rc = optics_pfm_declare_fault(k, ctl->idx, OPTICS_FM_FAULT_PORT_MODE_MISMATCH, action, 1, p->port);
  } else {
    if (p->alarm_flags == nullptr || !p->alarm_flags[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared) return;
    action = "CLEAR";
    rc = optics_pfm_declare_fault(k, ctl->idx, OPTICS_FM_FAULT_PORT_MODE_MISMATCH, action, 0, p->port);
  }
  if (rc != 0)
    OPTICS_TRACE_ERROR("Failed to raise fault for type OPTICS_FM_FAULT_PORT_MODE_MISMATCHfor port %d with rc %d\n",
                       (int)p->port, rc);
}

}  // extern "C"
