// A port's speed from its records and the platform: the quad rule, a configured change, the port-mode rule, the
// module rule, in that order.
#include "optics_speed.h"

#include <algorithm>
#include <iterator>

#include "optics_lookup.h"
#include "optics_port_place.h"

namespace {

using optics::PortPlace;

constexpr uint32_t k1G = 1000000, k10G = 10000000, k25G = 25000000, k40G = 40000000, k50G = 50000000,
                   k100G = 100000000, k200G = 200000000, k400G = 400000000, k800G = 800000000;

struct SpeedName {
  uint32_t kbps;
  const char *name;
};
constexpr SpeedName kSpeedNames[] = {{k1G, "1G"},     {k10G, "10G"},   {k25G, "25G"},   {k40G, "40G"},  {k50G, "50G"},
                                     {k100G, "100G"}, {k200G, "200G"}, {k400G, "400G"}, {k800G, "800G"}};

// Default speeds a port without a module reports as they stand.
constexpr uint32_t kKnownDefaultSpeeds[] = {k1G, k10G, k25G, k40G, k50G, k100G, k400G, k800G};

// Quad speeds of a 10G quad's module that the quad runs at 10G.
constexpr uint32_t k10GQuadModuleSpeeds[] = {k10G, k25G, k50G};

template <size_t N>
bool one_of(uint32_t v, const uint32_t (&set)[N]) {
  return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

bool present(const optics_ctx &p) { return OPTICS_STATE_IS_PRESENT(p.state); }

enum class SpeedRead { quad, module };

// The module's speed; false (and 0) when the operation is missing or fails (traced as the quad or module rule's).
bool read_module_speed(const PortPlace &pp, uint32_t &speed, SpeedRead which) {
  speed = 0;
  auto get_speed = optics_pd_port_op_get_optics_speed(pp.port->pd_port_ops);
  if (get_speed == nullptr) return false;
  if (get_speed(pp.key, pp.port->port, &speed) == 0) return true;
  speed = 0;
  if (which == SpeedRead::quad)
    OPTICS_TRACE_ERROR("Failed to read qsfp speed for port %d\n", (int)pp.port->port);
  else
    OPTICS_TRACE_ERROR("Failed to read optics speed for port %d\n", (int)pp.port->port);
  return false;
}

bool deleted_in_mode(const PortPlace &pp, uint32_t mode) {
  return optics_pd_port_deleted_in_mode(pp.card->idx, pp.ctrl->board_type, mode, pp.ctrl->idx, pp.port->port) != 0;
}

constexpr uint32_t kNoSpeed = 0xffffffffu;  // the rule gave nothing: go on with the next

// The quad rule: the port's quad (from the platform, checked) and the controller's setting for it.
uint32_t quad_rule(const PortPlace &pp) {
  const optics_ctx &p = *pp.port;
  auto port_quad = optics_pd_card_op_port_quad(pp.card->card_ops);
  if (port_quad == nullptr) return kNoSpeed;
  const int q = port_quad(pp.key, p.port);
  if (q == 0) return kNoSpeed;
  if (q < 0 || q >= OPTICS_MAX_QUADS) {
    OPTICS_TRACE_ERROR("Port %d: quad %d from the platform is outside the controller's quads\n", (int)p.port, q);
    return kNoSpeed;
  }
  const uint32_t setting = pp.ctrl->quad_speed[q];
  if (setting == OPTICS_QUAD_SPEED_25G && present(p)) {
    if (auto quad_speed = optics_pd_card_op_quad_speed(pp.card->card_ops)) {
      uint32_t speed = 0;
      const int rc = quad_speed(pp.key, p.port, &speed);
      if (rc == 0 && speed != 0) return speed;
      if (rc != 0) OPTICS_TRACE_ERROR("Port %d: quad speed read failed, rc %d\n", (int)p.port, rc);
    }
  }
  if (setting == OPTICS_QUAD_SPEED_10G) {
    if (!present(p)) {
      OPTICS_TRACE("quad=%d  port=%d\n", q, (int)p.port);
      return k10G;
    }
    uint32_t speed = 0;
    if (read_module_speed(pp, speed, SpeedRead::quad))
      OPTICS_TRACE("Read qsfp speed for port %d\n", (int)p.port);
    return one_of(speed, k10GQuadModuleSpeeds) ? k10G : kNoSpeed;
  }
  if (setting != OPTICS_QUAD_SPEED_25G) return kNoSpeed;
  if (p.port_mode != 12) {
    OPTICS_TRACE("quad=%d  port=%d\n", q, (int)p.port);
    return k25G;
  }
  if (deleted_in_mode(pp, p.port_mode)) {
    OPTICS_TRACE("ctrl = %d, port = %d is deleted port, so speed is 0\n", (int)pp.ctrl->idx, (int)p.port);
    return 0;
  }
  OPTICS_TRACE("quad=%d  port=%d port_mode = %d\n", q, (int)p.port, (int)p.port_mode);
  return k50G;
}

// The port-mode rule: what a port mode fixes (capped by the module's speed where the mode allows less).
struct ModeSpeed {
  uint32_t mode;
  uint32_t speed;
  bool deletable;   // 0 for a port deleted in the mode
  bool module_cap;  // a module's own lower speed wins
};
constexpr ModeSpeed kModeSpeeds[] = {
    {1, k100G, true, true}, {3, k100G, true, true},  {8, k100G, true, true},   {9, k100G, true, true},
    {10, k100G, true, true}, {2, k400G, true, false}, {4, k200G, false, false}, {12, k50G, true, false},
    {13, k25G, true, true},
};

uint32_t mode_rule(const PortPlace &pp) {
  const optics_ctx &p = *pp.port;
  for (const ModeSpeed &m : kModeSpeeds) {
    if (m.mode != p.port_mode) continue;
    if (m.deletable && deleted_in_mode(pp, m.mode)) return 0;
    if (!m.module_cap || !present(p)) return m.speed;
    uint32_t speed = 0;
    read_module_speed(pp, speed, SpeedRead::module);
    return std::min(speed, m.speed);
  }
  return kNoSpeed;
}

uint32_t module_rule(const PortPlace &pp) {
  const optics_ctx &p = *pp.port;
  uint32_t dflt = k100G;
  bool dflt_read = false;
  if (auto get_default = optics_pd_port_op_get_default_speed(p.pd_port_ops)) {
    uint32_t v = 0;
    const int rc = get_default(pp.key, p.port, &v);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Failed to read optics default speed for port %d rc %d\n", (int)p.port, rc);
    else
      dflt = v, dflt_read = true;
  }
  if (p.speed_override_valid) return p.speed_override;
  if (!present(p)) {
    if (dflt == 0 || one_of(dflt, kKnownDefaultSpeeds)) return dflt;
    OPTICS_TRACE_ERROR("Unknown qsfp speed 0x%x for port %d\n", dflt, (int)p.port);
    return 0;
  }
  uint32_t speed = 0;
  read_module_speed(pp, speed, SpeedRead::module);
  if (optics_get_driver_ctx()->no_default_2x100 || p.skip_intf_create2) speed = std::min(speed, dflt);
  return dflt != 0 || !dflt_read ? speed : 0;
}

}  // namespace

extern "C" {

const char *optics_speed_name(uint32_t kbps) {
  for (const SpeedName &s : kSpeedNames)
    if (s.kbps == kbps) return s.name;
  return "None";
}

uint32_t optics_get_port_speed(uint32_t board_type, optics_ctx *port) {
  (void)board_type;
  PortPlace pp;
  if (!optics::port_place(port, "optics_get_port_speed", pp)) return 0;
  uint32_t speed = quad_rule(pp);
  if (speed != kNoSpeed) return speed;
  if (port->is_speed_changed) return port->config_speed;
  speed = mode_rule(pp);
  if (speed != kNoSpeed) return speed;
  return module_rule(pp);
}

}  // extern "C"
