// The current build's part of the port bring-up: its port modes, the host's DSP mode, CTLE, swing, eyes, LUT,
// autonegotiation, hitless mux, loopback crossbar and QC rules, and the rules cache with the read-back comparison.
// The port tear-down and reactivation, which only this build has.
#include <string.h>

#include <initializer_list>

#include "core/fields.h"
#include "glue/port_variant.h"
#include "variant/port_kran.h"

namespace VEGA_NS {
namespace {

// Turns the host's port configuration into chip rules for this build, and closes the bring-up by
// caching the rules sent and comparing them with what the chip reports. The fill functions write
// into a record the caller owns and leave fields alone where the request has no override, so that
// record must hold its defaults beforehand. The comparison runs over tables of member offsets,
// each with the firmware level from which it applies, so a member that an older firmware does not
// return causes no mismatch. Tear-down and reactivation drive the chip directly through
// vega_interface_init, where null rules take an interface down.
constexpr const char *fill_name = "za115050_interface_kran_rules_fill";
// Given as the interface number, this value makes one vega_interface_init call cover the whole
// die.
constexpr uint32_t all_interfaces = 0xffffffff;

// Both entries have the same operational mode, so the data rate tells them apart: rate_25g pairs
// NRZ with PAM, rate_10g has NRZ twice. The initialisers are positional and must follow the member
// order of PortMode.
constexpr PortMode gearbox_modes[] = {
    {rate_25g, VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX, VEGA_SIGNAL_MODE_NRZ, false, VEGA_SIGNAL_MODE_PAM, true,
     gearbox_no_lanes},
    {rate_10g, VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX, VEGA_SIGNAL_MODE_NRZ, false, VEGA_SIGNAL_MODE_NRZ, false,
     gearbox_no_lanes},
};

// Ability entry of an_type 0..9 (an_50gbase_kr2 has no number).
constexpr vega_kran_an_capability_t vega_kran_an_rules_t::*an_types[] = {
    &vega_kran_an_rules_t::an_10gbase_kr,   &vega_kran_an_rules_t::an_25gbase_kr,
    &vega_kran_an_rules_t::an_40gbase_kr4,  &vega_kran_an_rules_t::an_40gbase_cr4,
    &vega_kran_an_rules_t::an_50gbase_kr,   &vega_kran_an_rules_t::an_100gbase_kr2,
    &vega_kran_an_rules_t::an_100gbase_kr4, &vega_kran_an_rules_t::an_100gbase_cr4,
    &vega_kran_an_rules_t::an_200gbase_kr4, &vega_kran_an_rules_t::an_400gbase_kr8};
// Follows the table's length: ten entries give 10, so an_type 10 is the first one refused. The
// capability step of the FEC update compares with a literal 9, so a change of length has to be
// made there too.
constexpr uint32_t an_type_count = sizeof an_types / sizeof an_types[0];

// ---- Read-back comparison ----
// Members the rules query returns as they were programmed, from the firmware level given on; everything else
// (fixed defaults of the query, members bring-up rewrites such as the CTLE entries and the AFE trims, the QC
// rules, which come back through their own path, and padding) is left out. The chip keeps transmit lane
// settings only for the lanes of the interface: those members are compared for the side's lanes only.
enum class Lanes : uint8_t { all, htx, ltx };
// How a member is compared: bytes as one block, per_lane16 as 16-bit values indexed by channel,
// lane_bits as one byte with a bit per channel.
enum class Shape : uint8_t { bytes, per_lane16, lane_bits };
// One row of a comparison table. The offset counts from the start of the record type the table was
// written for, so a row is meaningful only with pointers to that type.
struct Member {
  uint16_t offset;
  // Used by the bytes shape alone; the two lane shapes read a fixed width.
  uint16_t size;
  // Lowest firmware level at which the member is compared; 0 means at every level.
  uint8_t from_level;
  Shape shape;
  Lanes lanes;
};
// The null pointer is never followed: sizeof does not evaluate its operand and takes only the
// member's type from it.
#define RULES_MEMBER(m, level) \
  {offsetof(vega_rules, m), sizeof(static_cast<vega_rules *>(nullptr)->m), level, Shape::bytes, Lanes::all}
// Lane rows have level 0, so they are compared on every firmware, but only for the lanes of the
// named mask.
#define LANE_MEMBER(m, shape, lanes) \
  {offsetof(vega_rules, m), sizeof(static_cast<vega_rules *>(nullptr)->m), 0, shape, lanes}
// Offsets count from the side's record and not from vega_rules, which lets one table serve both
// host and line.
#define KRAN_MEMBER(m, level)                                                                                \
  {offsetof(vega_kran_side_rules_t, m), sizeof(static_cast<vega_kran_side_rules_t *>(nullptr)->m), level,    \
   Shape::bytes, Lanes::all}
#define ABILITY_MEMBER(m)                                                                                     \
  {offsetof(vega_kran_an_capability_t, m), sizeof(static_cast<vega_kran_an_capability_t *>(nullptr)->m), 0, \
   Shape::bytes, Lanes::all}
// Expanded once for hrx and once for lrx, so a member added here is compared on both sides.
#define RX_MEMBERS(side)                                                                                       \
  RULES_MEMBER(side.signalling, 0), RULES_MEMBER(side.dsp_mode, 0), RULES_MEMBER(side.gray_mapping, 0),         \
      RULES_MEMBER(side.dfe_precoder_en, 0), RULES_MEMBER(side.ffe_1g_en, 7), RULES_MEMBER(side.vga_tracking_en, 0), \
      RULES_MEMBER(side.invert_chan, 0), RULES_MEMBER(side.ac_coupling_bypass, 0), RULES_MEMBER(side.rx_aux, 0),  \
      RULES_MEMBER(side.fec, 0), RULES_MEMBER(side.ppm_tracking, 0), RULES_MEMBER(side.ext_param, 20)
// The lanes argument has to name the mask of the same side: htx rows with the ltx mask would
// compare the wrong channels as soon as the two masks differ.
#define TX_MEMBERS(side, lanes)                                                                                 \
  RULES_MEMBER(side.squelch_lock, 0), RULES_MEMBER(side.signalling, 0), RULES_MEMBER(side.lut_mode, 0),           \
      RULES_MEMBER(side.gray_mapping, 0), RULES_MEMBER(side.precoder_en, 0),                                       \
      LANE_MEMBER(side.invert_chan, Shape::lane_bits, lanes), RULES_MEMBER(side.const_vpk, 0),                    \
      LANE_MEMBER(side.swing, Shape::per_lane16, lanes), LANE_MEMBER(side.pre_tap, Shape::per_lane16, lanes),     \
      LANE_MEMBER(side.main_tap, Shape::per_lane16, lanes), LANE_MEMBER(side.post_tap, Shape::per_lane16, lanes), \
      LANE_MEMBER(side.inner_eye1, Shape::per_lane16, lanes),                                                     \
      LANE_MEMBER(side.inner_eye2, Shape::per_lane16, lanes), RULES_MEMBER(side.fec, 0),                          \
      RULES_MEMBER(side.tx_aux, 0), RULES_MEMBER(side.ext_param, 20)
// The mux is listed member by member because its members start at different levels: hmux.mode is
// compared from level 0, the timer's from level 3. One block compare could not tell them apart.
constexpr Member compared_members[] = {
    RULES_MEMBER(operational_mode, 0), RULES_MEMBER(ref_clk, 0), RULES_MEMBER(data_rate, 0),
    RULES_MEMBER(lrx_los, 11), RULES_MEMBER(vddr_tx, 0), RULES_MEMBER(ieee_demap, 0),
    RX_MEMBERS(hrx), RX_MEMBERS(lrx), TX_MEMBERS(htx, Lanes::htx), TX_MEMBERS(ltx, Lanes::ltx),
    RULES_MEMBER(xbar, 0), RULES_MEMBER(channels, 0),
    RULES_MEMBER(hmux.mode, 0), RULES_MEMBER(hmux.default_position, 0), RULES_MEMBER(hmux.broadcast_enable, 0),
    RULES_MEMBER(hmux.pattern_sel, 0), RULES_MEMBER(hmux.timer.enable, 3), RULES_MEMBER(hmux.timer.interrupt_on_timeout, 3),
    RULES_MEMBER(hmux.timer.timeout_squelch_en, 3),
    RULES_MEMBER(advanced.reserved1, 5), RULES_MEMBER(advanced.reserved2, 5),
};
// Of each side's kran record.
constexpr Member compared_kran_members[] = {
    KRAN_MEMBER(an.split_die, 13), KRAN_MEMBER(an.enable, 0), KRAN_MEMBER(an.probe, 4),
    KRAN_MEMBER(an.hmux_rstrt_linkdn, 4), KRAN_MEMBER(an.mode, 0), KRAN_MEMBER(an.retry_threshold, 0),
    KRAN_MEMBER(an.master, 0), KRAN_MEMBER(an.link_time_budget, 0), KRAN_MEMBER(an.ext_word, 21),
    KRAN_MEMBER(an.ext_value, 21), KRAN_MEMBER(an.ext_flag0, 21), KRAN_MEMBER(an.ext_flag1, 21),
    KRAN_MEMBER(training.enable, 0), KRAN_MEMBER(training.tune_term, 0), KRAN_MEMBER(training.clk_src, 0),
    KRAN_MEMBER(training.retry_threshold, 0), KRAN_MEMBER(training.target_snr, 0), KRAN_MEMBER(training.ctle_tune, 0),
    KRAN_MEMBER(training.extended_link_time_en, 0), KRAN_MEMBER(training.extended_link_time, 9),
    KRAN_MEMBER(training.algorithm, 8), KRAN_MEMBER(training.algorithm_duty_cycle, 15),
    KRAN_MEMBER(training.ctle_cache, 8), KRAN_MEMBER(training.honor_ieee_link_time, 8),
    KRAN_MEMBER(training.pam4_fir_scan, 23),
};
// Of each ability entry (the passthrough flags are not returned).
constexpr Member compared_ability_members[] = {
    ABILITY_MEMBER(advertize),      ABILITY_MEMBER(fec[0].capable), ABILITY_MEMBER(fec[0].request),
    ABILITY_MEMBER(fec[1].capable), ABILITY_MEMBER(fec[1].request), ABILITY_MEMBER(fec[2].capable),
    ABILITY_MEMBER(fec[2].request),
};
// Ability entries and the level from which the reply carries each.
struct Ability {
  // A pointer to member, so rules_match can apply the same choice to the sent and the read-back
  // record.
  vega_kran_an_capability_t vega_kran_an_rules_t::*entry;
  uint8_t from_level;
};
// Sorted by level and not by an_type, so it must not be indexed with an an_type; it also holds
// an_50gbase_kr2, which no an_type selects.
constexpr Ability compared_abilities[] = {
    {&vega_kran_an_rules_t::an_10gbase_kr, 0},   {&vega_kran_an_rules_t::an_25gbase_kr, 0},
    {&vega_kran_an_rules_t::an_40gbase_kr4, 0},  {&vega_kran_an_rules_t::an_40gbase_cr4, 0},
    {&vega_kran_an_rules_t::an_50gbase_kr, 0},   {&vega_kran_an_rules_t::an_100gbase_kr2, 0},
    {&vega_kran_an_rules_t::an_100gbase_kr4, 0}, {&vega_kran_an_rules_t::an_200gbase_kr4, 0},
    {&vega_kran_an_rules_t::an_400gbase_kr8, 4}, {&vega_kran_an_rules_t::an_100gbase_cr4, 6},
    {&vega_kran_an_rules_t::an_50gbase_kr2, 9},
};
#undef RX_MEMBERS
#undef TX_MEMBERS
#undef ABILITY_MEMBER
#undef LANE_MEMBER
#undef KRAN_MEMBER
#undef RULES_MEMBER

// The lanes a member is compared for.
uint8_t lanes_of(const vega_rules &sent, Lanes lanes) {
  // The mask comes from the rules sent, so a chip that reports fewer lanes cannot narrow the
  // comparison. Members not tied to lanes get 0xff.
  return lanes == Lanes::htx ? sent.channels.htx : lanes == Lanes::ltx ? sent.channels.ltx : 0xff;
}

bool member_equal(const unsigned char *a, const unsigned char *b, const Member &m, uint8_t lanes) {
  switch (m.shape) {
    case Shape::lane_bits:
      // XOR leaves the bits that differ and the mask drops foreign lanes: 0x0f against 0x3f with
      // lanes 0x0f gives 0x30 & 0x0f = 0, which counts as equal.
      return ((a[m.offset] ^ b[m.offset]) & lanes) == 0;
    case Shape::per_lane16:
      // Each channel takes two bytes, so channel 3 sits 6 bytes past the member's offset. With an
      // empty mask nothing is compared and the member counts as equal.
      for (uint32_t ch = 0; ch < 8; ++ch)
        if (((lanes >> ch) & 1u) && memcmp(a + m.offset + 2 * ch, b + m.offset + 2 * ch, 2)) return false;
      return true;
    case Shape::bytes:
      break;
  }
  return memcmp(a + m.offset, b + m.offset, m.size) == 0;
}

bool members_equal(const void *a, const void *b, const Member *members, size_t n, uint32_t level,
                   const vega_rules &sent) {
  const auto *pa = static_cast<const unsigned char *>(a);
  const auto *pb = static_cast<const unsigned char *>(b);
  // Rows above the firmware's level are passed over as if equal: at level 8, ffe_1g_en (from 7) is
  // compared and ext_param (from 20) is not.
  for (size_t i = 0; i < n; ++i)
    if (level >= members[i].from_level && !member_equal(pa, pb, members[i], lanes_of(sent, members[i].lanes)))
      return false;
  return true;
}

// Takes the row count from the array's type, so table and count cannot drift apart. The record
// type is not checked against the table, so the caller has to pair them correctly.
template <typename T, size_t N>
bool members_equal(const T &a, const T &b, const Member (&members)[N], uint32_t level, const vega_rules &sent) {
  return members_equal(&a, &b, members, N, level, sent);
}

// Stops at the first difference and reports only that there is one, not which member it was.
bool rules_match(const vega_rules &sent, const vega_rules &back, uint32_t level) {
  if (!members_equal(sent, back, compared_members, level, sent)) return false;
  for (const vega_kran_side_rules_t vega_kran_rules_t::*side : {&vega_kran_rules_t::host, &vega_kran_rules_t::line}) {
    const vega_kran_side_rules_t &s = sent.kran.*side, &b = back.kran.*side;
    if (!members_equal(s, b, compared_kran_members, level, sent)) return false;
    // Two levels apply here: the entry's own, tested in this loop, and that of each row, tested in
    // members_equal.
    for (const Ability &a : compared_abilities)
      if (level >= a.from_level && !members_equal(s.an.*a.entry, b.an.*a.entry, compared_ability_members, level, sent))
        return false;
  }
  return true;
}

void fill_qc(vega_lrx_qc_rule_t &qc, const zerud_phy_qc_req &req) {
  // A request that is not enabled writes nothing: the rule keeps what the record already held and
  // is not switched off here.
  if (!req.enable) return;
  // Of the values below only snr_threshold comes from the request; the others are fixed and the
  // same for both sides.
  qc.retry_threshold = 0;
  qc.pause = false;
  qc.dis = false;
  qc.data_mode_dis = false;
  qc.full_snr_range = true;
  qc.bringup_retry_pass_max = 2;
  qc.teardown_retry_fail_max = 5;
  qc.snr_threshold = req.snr_threshold;
  qc.teardown_snr_threshold = 0;
  qc.interrupt_no_teardown = false;
}

// The loopback crossbar sources of the TX lanes in the package's range.
void fill_lpbk(uint8_t *lpbk, const zerud_phy_side_cfg &side, uint32_t package, vega_intf_t intf) {
  if (!side.lpbk_override) return;
  // The package's maximum is itself a valid channel, hence the <= below; the extra ch < 8 bounds
  // the index whatever range the package reports.
  const uint32_t last = vega_package_channel_max(package, intf);
  for (uint32_t ch = vega_package_channel_min(package, intf); ch <= last && ch < 8; ++ch) lpbk[ch] = side.lpbk_src[ch];
}

}  // namespace

// The span points at a table with static storage, so it stays valid for as long as the program
// runs.
std::span<const PortMode> gearbox_port_modes() { return gearbox_modes; }

void fill_rx_variant(vega_interface_rx_rules_t &rx, const zerud_phy_side_cfg &side, uint32_t package,
                     vega_intf_t intf) {
  // Set with or without a CTLE override; the return below skips only the CTLE entries.
  set_raw(rx.dsp_mode, side.rx_dsp_mode);
  if (!side.rx_ctle_override) return;
  const uint32_t last = vega_package_channel_max(package, intf);
  // A channel must be in the package's range and in rx_lanes to be written; the entries of other
  // lanes keep their value.
  for (uint32_t ch = vega_package_channel_min(package, intf); ch <= last && ch < 8; ++ch)
    if ((side.rx_lanes >> ch) & 1u) rx.ctle[ch] = static_cast<uint8_t>(side.rx_ctle[ch]);
}

// The casts cut the host's values to 16 bits, signed for the swing and unsigned for the eyes. The
// channel is not checked here, so the caller must keep it within the arrays.
void fill_tx_lane_variant(vega_interface_tx_rules_t &tx, uint32_t ch, const zerud_phy_chan_cfg &c) {
  tx.swing[ch] = static_cast<int16_t>(c.swing);
  tx.inner_eye1[ch] = static_cast<uint16_t>(c.inner_eye1);
  tx.inner_eye2[ch] = static_cast<uint16_t>(c.inner_eye2);
}

int fill_rules_variant(zerud_phy_port *port, uint32_t die, const zerud_phy_intf_cfg *cfg,
                       vega_operational_mode oper, vega_rules &r) {
  // The caller must have set r.data_rate before this point, as the kran fill of both sides decides
  // by it.
  const uint32_t rate = r.data_rate;
  r.ieee_demap = oper != VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX;
  r.show_debug_info = false;
  set_raw(r.ltx.lut_mode, cfg->line.tx_lut_mode);
  // The line side goes first. If either side is refused, r is left partly filled and must not be
  // programmed.
  if (za115050_interface_kran_rules_fill(port, die, 1, &cfg->line, &r.kran.line, rate) ||
      za115050_interface_kran_rules_fill(port, die, 0, &cfg->host, &r.kran.host, rate))
    return -1;
  // In other modes the mux settings of the configuration are ignored and r keeps the ones it held.
  if (oper == VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX) {
    set_raw(r.hmux.mode, cfg->hmux_mode);
    set_raw(r.hmux.default_position, cfg->hmux_default_position);
  }
  const uint32_t package = vega_package_get_type(die);
  fill_lpbk(r.xbar.htx_lpbk, cfg->host, package, VEGA_INTF_HTX);
  fill_lpbk(r.xbar.ltx_lpbk, cfg->line, package, VEGA_INTF_LTX);
  fill_qc(r.lrx_qc, cfg->line_qc);
  fill_qc(r.hrx_qc, cfg->host_qc);
  return 0;
}

// A failed step zeroes the cached rules; a good one caches them and compares them with what the chip reports.
int bringup_finish(zerud_phy_port *port, uint32_t die, uint32_t intf, const vega_rules &rules,
                   const BringupSteps &steps) {
  // The two codes are merged with OR: 1 and 4 would come back as 5. A caller can test the result
  // for zero but cannot always read it as the code of one call.
  if (steps.init_rc || steps.enter_rc) {
    cache_zero(port, intf);
    PORT_MSG(port, init_name, "ERROR: interface_init failed oper_mode %d data_rate %d\n", steps.oper, steps.rate);
    return steps.init_rc | steps.enter_rc;
  }
  // Stored ahead of the read-back, so the cache holds the rules as sent even when the comparison
  // below fails.
  if (!cache_store(port, intf, rules)) {
    PORT_MSG(port, init_name, "ERROR: rules cache allocation failed\n");
    return -1;
  }
  vega_rules back;
  memset(&back, 0, sizeof back);
  // From here on nothing changes the result: a failed query or a mismatch is logged, and the
  // bring-up still counts as good.
  if (vega_interface_rules_query(die, intf, &back)) {
    PORT_MSG(port, init_name, "ERROR: API error vega_interface_rules_query after interface enable \n");
  } else if (rules_match(rules, back, fw_level(die))) {
    PORT_MSG(port, step_name, "rules read and comapre SUCCESS \n");
  } else {
    PORT_MSG(port, step_name, "Warning: rules read and comapre failed \n");
  }
  return 0;
}

// Has no range check of its own: an_type must be below an_type_count, which
// za115050_interface_kran_rules_fill and capability_step make sure of before they call.
AnEntry an_entry(uint32_t an_type) { return an_types[an_type]; }

int za115050_interface_kran_rules_fill(zerud_phy_port *port, uint32_t die, uint8_t is_line,
                                       const zerud_phy_side_cfg *side, vega_kran_side_rules_t *kran,
                                       uint32_t data_rate) {
  // With AN off this block is skipped and the record keeps its AN and training values; only the
  // board adjustment at the end can still change it. An unknown type is refused before the first
  // write.
  if (side->an_enable) {
    if (side->an_type >= an_type_count) {
      ZERUD_LOG(fill_name, "%s: Die 0x%x: %s side Unsupported KR AN type %d\n", die, is_line ? "Line" : "host",
                static_cast<int>(side->an_type));
      return -1;
    }
    vega_kran_an_rules_t &an = kran->an;
    vega_kran_training_rules_t &lt = kran->training;
    an.enable = true;
    an.master = side->an_master;
    set_raw(an.mode, side->an_mode);
    // Zero means no wish: the threshold already in the record stays. The training threshold
    // further down follows the same rule.
    if (side->an_retry_threshold) an.retry_threshold = side->an_retry_threshold;
    vega_kran_an_capability_t &entry = an.*an_entry(side->an_type);
    // Only the entry of the requested type is changed; what the record holds for other types stays
    // as it was.
    entry.advertize = side->an_advertise != 0;
    // Cleared first so that at most the FEC named by an_fec is offered. With an_fec 1 only fec[1]
    // can be set again; with 3 or more, none is.
    for (vega_kran_an_fec_ability_t &f : entry.fec) f.capable = f.request = false;
    if (side->an_fec < 3) {
      entry.fec[side->an_fec].capable = side->an_fec_capable != 0;
      entry.fec[side->an_fec].request = side->an_fec_request != 0;
    }
    if (side->an_retry_threshold) lt.retry_threshold = side->an_retry_threshold;
    lt.ctle_tune = true;
    lt.enable = true;
    lt.algorithm = 0;
    an.link_time_budget = side->link_time_budget;
    an.hmux_rstrt_linkdn = false;
    const uint32_t package = vega_package_get_type(die);
    const uint32_t last = vega_package_channel_max(package, VEGA_INTF_LTX);
    for (uint32_t ch = vega_package_channel_min(package, VEGA_INTF_LTX); ch <= last && ch < 8; ++ch)
      lt.target_snr[ch] = side->chan[ch].target_snr;
  }
  // Has to come after the AN block, since it overrides an.enable set there. On board_variant 1 at
  // rate_26g both ports get split_die, but port 1 ends with AN off while its training flag stays
  // as set above.
  if (data_rate == rate_26g && port->board_variant == 1) {
    kran->an.split_die = true;
    if (port->port == 1) kran->an.enable = false;
  }
  return 0;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int zerud_phy_interface_disable(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  static const char *const name = "zerud_phy_interface_disable";
  const uint32_t die = port_die(port);
  int rc = 0;
  // The full mask takes one call for the whole die. Otherwise each set bit is an interface number:
  // 0x05 takes down interfaces 0 and 2.
  if (cfg->host.rx_lanes == 0xff) {
    PORT_MSG(port, name, "disable all intrefaces for die 0x%x\n", die);
    rc = vega_interface_init(die, all_interfaces, nullptr);
  } else {
    for (uint32_t i = 0; i < ZERUD_INTF_PER_PORT; ++i) {
      if (!((cfg->host.rx_lanes >> i) & 1u)) continue;
      PORT_MSG(port, name, "disable HRx intreface %d for die 0x%x\n", static_cast<int>(i), die);
      rc = vega_interface_init(die, i, nullptr);
    }
  }
  cache_free_all(port);
  return rc;
}

// Takes the interface down, programs it again and brings it into operation, each step only if the
// one before succeeded. Nothing is rolled back, so a failure after the first step leaves the
// interface out of operation. The rules must not be null: the second call would then be another
// tear-down.
int zerud_phy_interface_reactivate(uint32_t die, zerud_phy_port *port, uint32_t hrx_channel, vega_rules *rules) {
  static const char *const name = "zerud_phy_interface_reactivate";
  const int d = static_cast<int>(die), ch = static_cast<int>(hrx_channel);
  int rc = vega_interface_init(die, hrx_channel, nullptr);
  if (rc) {
    PORT_MSG(port, name, "ERROR:  interface deinit failed,DIE %d, hrx_channel %d, status %d \n", d, ch, rc);
    return rc;
  }
  rc = vega_interface_init(die, hrx_channel, rules);
  if (rc) {
    PORT_MSG(port, name, "ERROR:  interface reinit failed,DIE %d, hrx_channel %d, status %d \n", d, ch, rc);
    return rc;
  }
  rc = vega_interface_enter_operational_state(die, hrx_channel, rules);
  if (rc) {
    PORT_MSG(port, name, "ERROR: interface not in operational state,DIE %d, hrx_channel %d, status %d \n", d, ch,
             rc);
    return rc;
  }
  PORT_MSG(port, name, "SUCCESS: interface reint,DIE %d, hrx_channel %d \n", d, ch);
  return 0;
}

}  // extern "C"
