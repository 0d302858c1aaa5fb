// Settings the firmware takes through indirect registers and a command request: the hitless-mux rules (0x2e)
// with the status, source and state-machine words that follow them; the quality-check, LOS, event, interrupt
// and advanced settings (0x36); the quality-check statistics (0x38).
#include <array>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

// One record of this kind hangs off each die and is created by settings() on first use. A key
// missing from a map is answered as zero words by the requests, so "never set" and "set to zero"
// look alike to the host; only the return codes of the test entry points below tell them apart.
struct FwSettings {
  // Keys run from 0 to 7, since both writers refuse a larger interface number.
  std::map<uint32_t, std::array<uint32_t, 2>> hmux;      // HRX interface -> registers 2 and 3
  std::map<uint64_t, std::array<uint32_t, 2>> held;      // family, target, side -> registers 3 and 7
  std::map<uint32_t, std::array<uint32_t, 6>> stats;     // side << 8 | channel -> w0-w5
};

namespace {

constexpr uint32_t ireg_hmux_a = 2;
constexpr uint32_t ireg_hmux_b = 3;
// The same indirect register number as ireg_hmux_b, so requests 0x2e and 0x36 share register 3. A
// host has to load it just before the request that takes it, because the other request may have
// left its own word there.
constexpr uint32_t ireg_param_a = 3;
constexpr uint32_t ireg_param_b = 7;
constexpr uint32_t level_hmux_split = 10;
constexpr uint32_t intf_hrx = 4;
constexpr uint32_t ingress_status = reg::ingress_status;
constexpr uint32_t ingress_source = reg::ingress_source;
constexpr uint32_t egress_status = reg::egress_status;
constexpr uint32_t egress_source = reg::egress_source;
constexpr uint32_t fsm_register = reg::host_hmux_fsm;
constexpr uint32_t fsm_stride = 0x40;
constexpr uint32_t mux_type_disabled = 3;

FwSettings &settings(Die &d) {
  if (!d.fw_settings) d.fw_settings = std::make_shared<FwSettings>();
  return *d.fw_settings;
}

// The family fills the upper 32 bits, side bits 8-15 and target bits 0-7: side 4 with target 5
// gives 0x405 in the low half. Side and target are cut to a byte, so 0x101 and 1 name the same
// entry.
uint64_t setting_key(uint32_t family, uint32_t target, uint32_t side) {
  return static_cast<uint64_t>(family) << 32 | (side & 0xffu) << 8 | (target & 0xffu);
}

// Replaces bits 8-13 only and keeps the rest of the word: position goes to bits 8-9, pattern to
// 10-11, type to 12-13. Position 1, pattern 2, type 3 over a zero word gives 0x3900.
void set_status(Die &d, uint32_t addr, uint32_t position, uint32_t pattern, uint32_t type) {
  const uint32_t old = d.get(addr);
  d.set(addr, static_cast<uint16_t>((old & ~0x3f00u) | (position & 3u) << 8 | (pattern & 3u) << 10 | (type & 3u) << 12));
}

// What the firmware does with the rules it now holds for interface c.
void apply_hmux(Die &d, uint32_t c, const std::array<uint32_t, 2> &w) {
  const bool split = !d.older && level_of(d) >= level_hmux_split;  // the older firmware uses register 2 alone
  // Register 2 gives the low nibble and register 3 the high one, both from bits 28-31. With 1 in
  // the first and 2 in the second the mode is 0x21 when split, and 1 otherwise. held_hmux_mode
  // decodes the same way and must change along with this.
  const uint32_t mode = (w[0] >> 28 & 0xfu) | (split ? (w[1] >> 28 & 0xfu) << 4 : 0u);
  const uint32_t pos = (w[0] >> 24 & 0xfu) | (split ? (w[1] >> 24 & 0xfu) << 4 : 0u);
  const uint32_t pattern = (w[0] >> 20) & 3u;
  uint32_t position = 0;
  // The whole split value is compared, so a non-zero high nibble falls to the default: 0x11 gives
  // position 0, not 1.
  switch (pos) {
    case 1: case 5: position = 1; break;
    case 2: case 6: position = 2; break;
    default: position = 0; break;
  }
  // Mode 0 means no mux. It marks both status words disabled and, below, puts the state machine in
  // state 0 whatever the position says.
  const uint32_t type = mode == 0 ? mux_type_disabled : 0;
  set_status(d, egress_status + c, position, pattern, type);
  set_status(d, ingress_status + c, position, pattern, type);
  // Position 1 gives state 3; positions 0 and 2 both give state 1. The state sits in bits 2-3 of
  // the interface's register, so state 3 is stored as 0xc and the other bits are kept.
  const uint32_t state = mode == 0 ? 0 : position == 1 ? 3 : 1;
  const uint32_t fsm = fsm_register + fsm_stride * c;
  d.set(fsm, static_cast<uint16_t>((d.get(fsm) & ~0xcu) | state << 2));
}

// 0x2e: [header, intf << 24 | channel << 16 | count, commands...].
void hmux_commands(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  // A refused request returns before status is set to 1; that assignment at the end is the only
  // sign of success.
  if (req.size() < 2) return;
  const uint32_t intf = req[1] >> 24, c = (req[1] >> 16) & 0xffu, count = req[1] & 0xffffu;
  // The count must match the words that really follow, which keeps the req[2 + i] reads in the
  // loop within the vector.
  if (intf != intf_hrx || c > 7 || count != req.size() - 2) return;
  const bool split = !d.older && level_of(d) >= level_hmux_split;  // the older firmware uses register 2 alone
  FwSettings &s = settings(d);
  // Commands take effect one by one and are not undone. For {3, 9} the rules are stored and
  // applied before the 9 is refused, so a failed request can still have changed state.
  for (uint32_t i = 0; i < count; ++i) {
    switch (req[2 + i]) {
      // Takes the rules from the indirect registers, so the host must have written them before the
      // request.
      case 3: {
        std::array<uint32_t, 2> w{ireg_get(d, ireg_hmux_a), split ? ireg_get(d, ireg_hmux_b) : 0u};
        s.hmux[c] = w;
        apply_hmux(d, c, w);
        break;
      }
      // The way back: loads the held rules into the indirect registers for the host to read, zeros
      // if none are held. Without the split, register 3 keeps whatever it had.
      case 4: {
        const auto it = s.hmux.find(c);
        const std::array<uint32_t, 2> w = it == s.hmux.end() ? std::array<uint32_t, 2>{} : it->second;
        ireg_put(d, ireg_hmux_a, w[0]);
        if (split) ireg_put(d, ireg_hmux_b, w[1]);
        break;
      }
      default: return;  // unknown command: refused
    }
  }
  status = 1;
}
HandlerRegistrar hmux_handler(0x2e, hmux_commands);

// With update set, the command copies the two parameter registers into the held entry of its
// family; otherwise it copies the held entry, or zeros, into the registers.
struct QcCommand {
  uint32_t command;
  int family;
  bool update;
};
// Several commands share one entry: 32 to 35 all overwrite the same advanced pair, and 36 and 37
// both read it back. Event status and channel interrupt have queries only, so their words come
// from hostos_retimer_fw_setting_set.
constexpr QcCommand qc_commands[] = {
    {1, HOSTOS_RETIMER_FW_QC, true},
    {2, HOSTOS_RETIMER_FW_QC, false},
    {5, HOSTOS_RETIMER_FW_LOS, true},
    {6, HOSTOS_RETIMER_FW_LOS, false},
    {9, HOSTOS_RETIMER_FW_EVENT_CONTROL, true},
    {10, HOSTOS_RETIMER_FW_EVENT_CONTROL, false},
    {15, HOSTOS_RETIMER_FW_EVENT_STATUS, false},
    {16, HOSTOS_RETIMER_FW_CHANNEL_INTERRUPT, false},
    {32, HOSTOS_RETIMER_FW_ADVANCED, true},
    {33, HOSTOS_RETIMER_FW_ADVANCED, true},
    {34, HOSTOS_RETIMER_FW_ADVANCED, true},
    {35, HOSTOS_RETIMER_FW_ADVANCED, true},
    {36, HOSTOS_RETIMER_FW_ADVANCED, false},
    {37, HOSTOS_RETIMER_FW_ADVANCED, false},
};

// 0x36: [header, side << 24 | target << 16 | count, commands...].
void qc_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() < 2) return;
  const uint32_t side = req[1] >> 24, target = (req[1] >> 16) & 0xffu, count = req[1] & 0xffffu;
  if (count != req.size() - 2) return;
  FwSettings &s = settings(d);
  for (uint32_t i = 0; i < count; ++i) {
    const QcCommand *cmd = nullptr;
    for (const QcCommand &c : qc_commands)
      if (c.command == req[2 + i]) cmd = &c;
    // As with 0x2e, commands ahead of an unknown one have already taken effect.
    if (!cmd) return;
    // Updates and queries for one family, target and side meet at this key.
    const uint64_t key = setting_key(static_cast<uint32_t>(cmd->family), target, side);
    if (cmd->update) {
      s.held[key] = {ireg_get(d, ireg_param_a), ireg_get(d, ireg_param_b)};
    } else {
      const auto it = s.held.find(key);
      const std::array<uint32_t, 2> w = it == s.held.end() ? std::array<uint32_t, 2>{} : it->second;
      ireg_put(d, ireg_param_a, w[0]);
      ireg_put(d, ireg_param_b, w[1]);
    }
  }
  status = 1;
}
HandlerRegistrar qc_handler(0x36, qc_request);

// 0x38: [header, side << 24 | channel << 16] -> w0-w5.
void qc_stats(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() != 2) return;
  // Must match the key built in hostos_retimer_qc_stats: side 4, channel 2 gives 0x402. The low
  // half of the request word is ignored.
  const uint32_t key = (req[1] >> 24) << 8 | ((req[1] >> 16) & 0xffu);
  const auto &stats = settings(d).stats;
  const auto it = stats.find(key);
  // A channel without statistics still succeeds, with six zero words.
  const std::array<uint32_t, 6> w = it == stats.end() ? std::array<uint32_t, 6>{} : it->second;
  payload.assign(w.begin(), w.end());
  status = 1;
}
HandlerRegistrar qc_stats_handler(0x38, qc_stats);

// Source words: the firmware's defaults until someone writes them (the bring-up replaces them).
// The egress word of an HRX lane in service marks both lane nibbles not ready (bit 3) until the lane is up.
uint16_t source_read(Die &d, uint32_t addr, uint64_t now) {
  // Works only while the egress bank lies above the ingress bank.
  const uint32_t c = addr - (addr >= egress_source ? egress_source : ingress_source);
  // The default puts c mod 4 in the low nibble and that plus 4 in the high one: c = 5 reads 0x51.
  uint16_t v = d.regs.count(addr) ? d.get(addr) : static_cast<uint16_t>((c & 3u) | ((c & 3u) + 4u) << 4);
  if (addr >= egress_source) {
    const LaneView lane = lane_view(d, intf_hrx, c, now);
    // The bits are added to the value returned, not to the stored word, so they vanish by
    // themselves once the lane is ready.
    if (lane.in_service && !lane.ready) v |= 0x88u;
  }
  return v;
}
void source_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }
ModuleRegistrar ingress_source_module({ingress_source, ingress_source + 7, source_read, source_write});
ModuleRegistrar egress_source_module({egress_source, egress_source + 7, source_read, source_write});

}  // namespace

// The words carry each side's SNR threshold (low half of words 0 and 2) and teardown threshold (low half of
// words 1 and 3); the QC query of either side reloads both parameter registers from what is held.
void hold_qc_words(Die &d, uint32_t hrx, const std::array<uint32_t, 4> &w) {
  // Packs the SNR threshold low and the teardown threshold high: words 0x1234 and 0x5678 give
  // 0x56781234.
  const uint32_t line = (w[1] & 0xffffu) << 16 | (w[0] & 0xffffu);
  const uint32_t host = (w[3] & 0xffffu) << 16 | (w[2] & 0xffffu);
  for (uint32_t side : {side_lrx, side_hrx})
    settings(d).held[setting_key(HOSTOS_RETIMER_FW_QC, hrx, side)] = {line, host};
}

// Returns 0 both when no rules are held and when the held mode is 0. Interfaces use it above level
// 9, where request 0x20 no longer carries a mux word.
uint32_t held_hmux_mode(Die &d, uint32_t hrx) {
  const auto &h = settings(d).hmux;
  const auto it = h.find(hrx);
  if (it == h.end()) return 0;
  const bool split = !d.older && level_of(d) >= level_hmux_split;  // the older firmware uses register 2 alone
  return (it->second[0] >> 28 & 0xfu) | (split ? (it->second[1] >> 28 & 0xfu) << 4 : 0u);
}

}  // namespace retimer

using namespace retimer;

extern "C" {

// Returns 1 with the held rules, 0 with two zero words when none are held, and -1 when an argument
// is refused or the die callback does not run.
int hostos_retimer_hmux_held(uint32_t die, uint32_t hrx, uint32_t rules_words_out[2]) {
  int rc = -1;
  if (hrx > 7 || !rules_words_out) return rc;
  with_die(die, [&](Die &d, uint64_t) {
    const auto &h = settings(d).hmux;
    const auto it = h.find(hrx);
    rules_words_out[0] = it == h.end() ? 0 : it->second[0];
    rules_words_out[1] = it == h.end() ? 0 : it->second[1];
    rc = it == h.end() ? 0 : 1;
  });
  return rc;
}

// Has the effect of command 3 of request 0x2e without touching the indirect registers. The second
// word is kept even when the firmware does not split; the decoders then ignore it.
int hostos_retimer_hmux_hold(uint32_t die, uint32_t hrx, const uint32_t rules_words[2]) {
  int rc = -1;
  if (hrx > 7 || !rules_words) return rc;
  with_die(die, [&](Die &d, uint64_t) {
    const std::array<uint32_t, 2> w{rules_words[0], rules_words[1]};
    settings(d).hmux[hrx] = w;
    apply_hmux(d, hrx, w);
    rc = 0;
  });
  return rc;
}

// Channels 0-7 are egress and 8-15 ingress, so 10 is ingress channel 2. Only the status word
// changes; the next application of rules to that channel overwrites it.
int hostos_retimer_hmux_status(uint32_t die, uint32_t c, uint32_t position, uint32_t pattern, uint32_t type) {
  int rc = -1;
  if (c > 15) return rc;
  with_die(die, [&](Die &d, uint64_t) {
    set_status(d, c < 8 ? egress_status + c : ingress_status + (c - 8), position, pattern, type);
    rc = 0;
  });
  return rc;
}

// Replaces the whole record: words beyond n, or all six for a null pointer, become zero.
void hostos_retimer_qc_stats(uint32_t die, uint32_t side, uint32_t channel, const uint32_t *w, size_t n) {
  with_die(die, [&](Die &d, uint64_t) {
    std::array<uint32_t, 6> words{};
    for (size_t i = 0; i < n && i < words.size() && w; ++i) words[i] = w[i];
    settings(d).stats[(side & 0xffu) << 8 | (channel & 0xffu)] = words;
  });
}

// Returns 1 if the entry is held, 0 if not and -1 if the callback does not run. At most two words
// are written, and a null words_out just asks whether the entry exists.
int hostos_retimer_fw_setting(uint32_t die, int family, uint32_t target, uint32_t side, uint32_t *words_out,
                              size_t n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    const auto &held = settings(d).held;
    const auto it = held.find(setting_key(static_cast<uint32_t>(family), target, side));
    for (size_t i = 0; i < n && i < 2 && words_out; ++i) words_out[i] = it == held.end() ? 0 : it->second[i];
    rc = it == held.end() ? 0 : 1;
  });
  return rc;
}

// Writes the entry as a pair, so passing one word sets the second to zero instead of keeping it.
void hostos_retimer_fw_setting_set(uint32_t die, int family, uint32_t target, uint32_t side, const uint32_t *words,
                                   size_t n) {
  with_die(die, [&](Die &d, uint64_t) {
    std::array<uint32_t, 2> w{};
    for (size_t i = 0; i < n && i < 2 && words; ++i) w[i] = words[i];
    settings(d).held[setting_key(static_cast<uint32_t>(family), target, side)] = w;
  });
}

}  // extern "C"
