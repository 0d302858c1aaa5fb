// The simulated card's attribute store: every word a port keeps, keyed by controller, port and attribute. Two
// sources fill it: the running description (the words a port operation only answers, loaded at every start-up and
// board insertion) and the port state the manager's calls leave behind (breakout, mode, LED, SyncE and the rest,
// set from the description when the card's port state is reset and from then on by the operations). The
// operations that only answer an attribute are not written by hand: each is a row (slot position, attribute,
// answer kind) that one template per slot shape answers from.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/card/card_internal.h"

namespace hostos_card {

enum class Attr : uint8_t {
  // From the description.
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
  skip_mirror,        // skip_mirror= (card operation 5)
  twox,               // twox= (card operation 19 without the mode)
  twox_mode,          // twox_mode= (card operation 19 with the mode)
  quad_speed,         // quad_speed= (card operation 24); unset: "not supported"
  run_speed,          // run_speed= (card operation 26)
  cap_answer,         // cap3=, cap5=, cap9=: the answer per query kind (card operation 27), in kCapKinds order
  cap_speed,          // the same lines' speed per query kind
  // Port state.
  breakout,           // last breakout applied; the port's default breakout at first
  retimer_breakout,   // last breakout applied to the retimer
  port_mode,          // the port's mode; mode= at first
  admin_state,
  tx_disabled,
  resets,             // resets that succeeded
  init_count,         // port inits that succeeded
  config_speed,
  media_type,
  power_mode,
  led,                // the port's LED state; led_state= at first
  synce_a,            // SyncE pair
  synce_b,
  lineside_an,        // line-side autonegotiation
  phy_disables,       // PHY disables that succeeded
  rmon_clears,        // statistics clears that succeeded
  laser,              // laser state of the last hardware-info record that carried one; unset: none did
  phy_mode,           // per sub-port
  lane_fec,           // per lane
  count
};

enum class AttrSource : uint8_t { description, state };

// The query kinds card operation 27 answers, in the order of their words per port (cap3=, cap5=, cap9=).
inline constexpr uint32_t kCapKinds[] = {OPTICS_PD_CAP_KIND_3, OPTICS_PD_CAP_KIND_5, OPTICS_PD_CAP_KIND_4X100};
inline constexpr uint8_t kCapKindCount = sizeof kCapKinds / sizeof kCapKinds[0];
static_assert(sizeof PortDesc::cap / sizeof PortDesc::cap[0] == kCapKindCount, "a description word per query kind");

// Each attribute's name (what the test control calls it), its words per port and its source; in Attr order.
struct AttrInfo {
  Attr attr;
  const char *name;
  uint8_t width;
  AttrSource source;
};
inline constexpr AttrInfo kAttrInfo[] = {
    {Attr::default_speed, "default_speed", 1, AttrSource::description},
    {Attr::max_allowed_speed, "max_allowed_speed", 1, AttrSource::description},
    {Attr::default_port_mode, "default_port_mode", 1, AttrSource::description},
    {Attr::port_mode_cfg_valid, "port_mode_cfg_valid", 1, AttrSource::description},
    {Attr::speed_hw_limited, "speed_hw_limited", 1, AttrSource::description},
    {Attr::fec_report, "fec_report", 1, AttrSource::description},
    {Attr::lane_attr, "lane_attr", 1, AttrSource::description},
    {Attr::quad, "quad", 1, AttrSource::description},
    {Attr::media_type_supported, "media_type_supported", 1, AttrSource::description},
    {Attr::config_mode, "config_mode", 1, AttrSource::description},
    {Attr::mode_end_port, "mode_end_port", 1, AttrSource::description},
    {Attr::mode_port_count, "mode_port_count", 1, AttrSource::description},
    {Attr::skip_mirror, "skip_mirror", 1, AttrSource::description},
    {Attr::twox, "twox", 1, AttrSource::description},
    {Attr::twox_mode, "twox_mode", 1, AttrSource::description},
    {Attr::quad_speed, "quad_speed", 1, AttrSource::description},
    {Attr::run_speed, "run_speed", 1, AttrSource::description},
    {Attr::cap_answer, "cap_answer", kCapKindCount, AttrSource::description},
    {Attr::cap_speed, "cap_speed", kCapKindCount, AttrSource::description},
    {Attr::breakout, "breakout", 1, AttrSource::state},
    {Attr::retimer_breakout, "retimer_breakout", 1, AttrSource::state},
    {Attr::port_mode, "port_mode", 1, AttrSource::state},
    {Attr::admin_state, "admin_state", 1, AttrSource::state},
    {Attr::tx_disabled, "tx_disabled", 1, AttrSource::state},
    {Attr::resets, "resets", 1, AttrSource::state},
    {Attr::init_count, "init_count", 1, AttrSource::state},
    {Attr::config_speed, "config_speed", 1, AttrSource::state},
    {Attr::media_type, "media_type", 1, AttrSource::state},
    {Attr::power_mode, "power_mode", 1, AttrSource::state},
    {Attr::led, "led", 1, AttrSource::state},
    {Attr::synce_a, "synce_a", 1, AttrSource::state},
    {Attr::synce_b, "synce_b", 1, AttrSource::state},
    {Attr::lineside_an, "lineside_an", 1, AttrSource::state},
    {Attr::phy_disables, "phy_disables", 1, AttrSource::state},
    {Attr::rmon_clears, "rmon_clears", 1, AttrSource::state},
    {Attr::laser, "laser", 1, AttrSource::state},
    {Attr::phy_mode, "phy_mode", HOSTOS_CARD_SUBPORTS, AttrSource::state},
    {Attr::lane_fec, "lane_fec", HOSTOS_CARD_LANES, AttrSource::state},
};
static_assert(sizeof kAttrInfo / sizeof kAttrInfo[0] == static_cast<size_t>(Attr::count), "a row per attribute");

constexpr bool attr_rows_in_order() {
  for (size_t i = 0; i < static_cast<size_t>(Attr::count); ++i)
    if (static_cast<size_t>(kAttrInfo[i].attr) != i) return false;
  return true;
}
static_assert(attr_rows_in_order(), "the rows follow the attributes");

// The attribute of that name, or nothing.
inline std::optional<Attr> attr_by_name(const char *name) {
  if (name == nullptr) return std::nullopt;
  for (const AttrInfo &r : kAttrInfo)
    if (strcmp(r.name, name) == 0) return r.attr;
  return std::nullopt;
}

class AttrStore {
 public:
  // Every description attribute of every port of the description's controllers, the unset ones cleared; the
  // port state stays as it is.
  void load(const CardDesc &d) {
    clear_source(AttrSource::description);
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
        set(c, p, Attr::skip_mirror, pd.skip_mirror);
        set(c, p, Attr::twox, pd.twox);
        set(c, p, Attr::twox_mode, pd.twox_mode);
        if (pd.quad_speed_set) set(c, p, Attr::quad_speed, pd.quad_speed);
        set(c, p, Attr::run_speed, pd.run_speed);
        for (uint32_t k = 0; k < kCapKindCount; ++k) {
          set(c, p, Attr::cap_answer, pd.cap[k][0], k);
          set(c, p, Attr::cap_speed, pd.cap[k][1], k);
        }
      }
    }
  }
  // The port state of every port as a fresh start-up leaves it: the description's breakout, mode and LED state,
  // the rest cleared; the description attributes stay as they are.
  void reset_state(const CardDesc &d) {
    clear_source(AttrSource::state);
    for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c)
      for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p) {
        const PortDesc &pd = d.ctrl[c].port[p];
        set(c, p, Attr::breakout, pd.default_bo);
        set(c, p, Attr::port_mode, pd.port_mode);
        set(c, p, Attr::led, pd.led_state);
      }
  }
  void clear() { words_.clear(); }
  // false for an attribute, index, controller or port off the records.
  bool set(uint32_t ctrl, uint32_t port, Attr a, uint32_t value, uint32_t i = 0) {
    const size_t at = index(ctrl, port, a, i);
    if (at >= kSlots) return false;
    if (words_.empty()) words_.assign(kSlots, Word{});
    words_[at] = Word{true, value};
    return true;
  }
  // The attribute, or nothing when it is unset (or off the records).
  std::optional<uint32_t> get(uint32_t ctrl, uint32_t port, Attr a, uint32_t i = 0) const {
    const size_t at = index(ctrl, port, a, i);
    if (at >= words_.size() || !words_[at].set) return std::nullopt;
    return words_[at].value;
  }
  static bool in_range(uint32_t ctrl, uint32_t port, Attr a, uint32_t i = 0) { return index(ctrl, port, a, i) < kSlots; }
  // An unset word reads 0.
  uint32_t word(uint32_t ctrl, uint32_t port, Attr a, uint32_t i = 0) const { return get(ctrl, port, a, i).value_or(0); }
  // Adds one to a counter.
  void count(uint32_t ctrl, uint32_t port, Attr a) { set(ctrl, port, a, word(ctrl, port, a) + 1); }

 private:
  struct Word {
    bool set = false;
    uint32_t value = 0;
  };
  static constexpr size_t kAttrs = static_cast<size_t>(Attr::count);
  // Where each attribute's words start in a port's run of words; the last entry is the run's length.
  static constexpr std::array<size_t, kAttrs + 1> kOffset = [] {
    std::array<size_t, kAttrs + 1> o{};
    for (size_t i = 0; i < kAttrs; ++i) o[i + 1] = o[i] + kAttrInfo[i].width;
    return o;
  }();
  static constexpr size_t offset(Attr a) { return kOffset[static_cast<size_t>(a)]; }
  static constexpr size_t kWords = kOffset[kAttrs];
  static constexpr size_t kSlots = size_t{OPTICS_PD_MAX_CTRLS} * OPTICS_PD_MAX_PORTS * kWords;
  // Past the end for an attribute, index, controller or port off the records.
  static size_t index(uint32_t ctrl, uint32_t port, Attr a, uint32_t i) {
    if (ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS || a >= Attr::count ||
        i >= kAttrInfo[static_cast<size_t>(a)].width)
      return kSlots;
    return (size_t{ctrl} * OPTICS_PD_MAX_PORTS + port) * kWords + offset(a) + i;
  }
  void clear_source(AttrSource src) {
    if (words_.empty()) return;
    for (size_t s = 0; s < kSlots; s += kWords)
      for (const AttrInfo &r : kAttrInfo)
        if (r.source == src)
          for (size_t i = 0; i < r.width; ++i) words_[s + offset(r.attr) + i] = Word{};
  }
  std::vector<Word> words_;
};

}  // namespace hostos_card
