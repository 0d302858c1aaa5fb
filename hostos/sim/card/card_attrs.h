// The simulated card's attribute store: the words a port operation only answers, keyed by controller, port and
// attribute, loaded from the running description. The operations that only answer an attribute are not written
// by hand: each is a row (slot position, attribute, answer kind) that one template per slot shape answers from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_internal.h"

namespace hostos_card {

enum class Attr : uint8_t {
  default_speed,      // the port's nominal speed, kbit/s
  max_allowed_speed,  // max_speed=, else the nominal speed
  default_port_mode,  // mode=
  port_mode_cfg_valid,  // pm_cfg_valid=
  speed_hw_limited,   // speed_hw_limited=: nonzero = no speed configuration
  fec_report,         // fec_report=
  lane_attr,          // lane_attr=; unset: "use the default lane byte"
  quad,               // quad= (card operation 4)
  media_type_supported,  // media_type_supported= (card operation 6)
  config_mode,        // config_mode= (card operation 7)
  mode_end_port,      // end_port=, else the next port (card operation 9)
  mode_port_count,    // mode_count= (card operation 15)
  count
};

class AttrStore {
 public:
  // Every attribute of every port of the description's controllers, the unset ones cleared.
  void load(const CardDesc &d) {
    words_.assign(kSlots, Word{});
    for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c) {
      if (!d.ctrl[c].used) continue;
      for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p) {
        const PortDesc &pd = d.ctrl[c].port[p];
        set(c, p, Attr::default_speed, pd.nominal_speed);
        set(c, p, Attr::max_allowed_speed, pd.max_speed != 0 ? pd.max_speed : pd.nominal_speed);
        set(c, p, Attr::default_port_mode, pd.port_mode);
        set(c, p, Attr::port_mode_cfg_valid, pd.pm_cfg_valid);
        set(c, p, Attr::speed_hw_limited, pd.hw_limited);
        set(c, p, Attr::fec_report, pd.fec_report);
        if (pd.lane_attr_set) set(c, p, Attr::lane_attr, pd.lane_attr);
        set(c, p, Attr::quad, pd.quad);
        set(c, p, Attr::media_type_supported, pd.media_type_supported);
        set(c, p, Attr::config_mode, pd.config_mode);
        set(c, p, Attr::mode_end_port, pd.end_port_set ? pd.end_port : p + 1);
        set(c, p, Attr::mode_port_count, pd.mode_count);
      }
    }
  }
  void clear() { words_.clear(); }
  void set(uint32_t ctrl, uint32_t port, Attr a, uint32_t value) {
    const size_t i = index(ctrl, port, a);
    if (i < words_.size()) words_[i] = Word{true, value};
  }
  // The attribute, or nothing when the description does not give it (or the port is not on the card).
  std::optional<uint32_t> get(uint32_t ctrl, uint32_t port, Attr a) const {
    const size_t i = index(ctrl, port, a);
    if (i >= words_.size() || !words_[i].set) return std::nullopt;
    return words_[i].value;
  }

 private:
  struct Word {
    bool set = false;
    uint32_t value = 0;
  };
  static constexpr size_t kAttrs = static_cast<size_t>(Attr::count);
  static constexpr size_t kSlots = size_t{OPTICS_PD_MAX_CTRLS} * OPTICS_PD_MAX_PORTS * kAttrs;
  // Past the end for a controller or port off the records (or an empty store).
  static size_t index(uint32_t ctrl, uint32_t port, Attr a) {
    if (ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return kSlots;
    return (size_t{ctrl} * OPTICS_PD_MAX_PORTS + port) * kAttrs + static_cast<size_t>(a);
  }
  std::vector<Word> words_;
};

}  // namespace hostos_card
