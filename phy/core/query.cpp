// Interface and rules queries: the rules an interface runs with (request 0x26 and the lane registers), the
// interface slots (request 0x28), link-ready checks and the waits for link ready.
#include <string.h>

#include "core/fields.h"
#include "core/intf_arg.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/query_variant.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// The highest channel number, not a count: loops over the channels run from 0 up to and including
// 7.
constexpr uint32_t max_channel = 7;
// Sleep between two rounds, and the step in which timeouts are counted. A timeout of 2500 us gives
// rounds at 0, 1000 and 2000 us, then gives up once the third sleep brings the count to 3000.
constexpr uint32_t wait_round_us = 1000;

// Bit 15 carries the ready state in the lane words of all four sides and in the two server words
// that the HRX check reads.
bool ready_bit(uint16_t v) { return (v >> 15) & 1u; }




// Sides of one wait round.
struct WaitPlan {
  // A side is true when the caller asked for it and its half of the interface, host or line, is
  // active.
  bool hrx, htx, lrx, ltx;
};

// The HRX checks of channel n. A bundle position that leaves the channel out skips it; the older build then
// checks none of its sides in that pass, the current one still checks the other sides.
enum class HrxCheck { fail, pass, skip };
// The channel's own ready bit comes first; if bit 0 of its word is set, the two channels named by
// its egress source word must be up too.
HrxCheck hrx_channel_ready(uint32_t die, uint32_t n, const vega_rules &r) {
  // In this mode the current build leaves HRX channels 0-3 out before reading any register.
  if (!older_build && n <= 3 && raw(r.hmux.mode) == VEGA_HMUX_RGB) return HrxCheck::skip;
  const uint16_t v = vega_reg_channel_read(die, n, reg::hrx_word);
  uint32_t offset = 0;
  // With bit 1 set, the position field decides which half of the channels counts: position 0 keeps
  // channels 0-3, position 1 keeps 4-7, and 2 or 3 keeps none.
  if ((v >> 1) & 1u) {
    const uint32_t position = (vega_reg_channel_read(die, n, reg::egress_status) >> 8) & 3u;
    if (position == 1) {
      if (n <= 3) return HrxCheck::skip;
      offset = 4;
    } else if (position == 0) {
      if (n >= 4) return HrxCheck::skip;
    } else {
      return HrxCheck::skip;
    }
  }
  // Tested after the position, so a channel left out of the bundle cannot fail the round through
  // its own ready bit.
  if (!ready_bit(v)) return HrxCheck::fail;
  if (!(v & 1u)) return HrxCheck::pass;
  const uint16_t w = vega_reg_channel_read(die, n, reg::egress_source);
  // Bits 3 and 7 are the top bits of the two channel nibbles. Past this test both nibbles are 0-7,
  // which makes them usable as channel numbers.
  if (w & 0x88u) return HrxCheck::fail;
  const bool slow = r.data_rate == rate_1g25;
  // For w = 0x21 at position 1, a is 2 and b is 1 + 4 = 5; the offset moves b alone.
  const uint32_t a = (w >> 4) & 0xfu, b = (w & 0xfu) + offset;
  // b may reach 8-11 with the offset: the rebase then addresses the other copy, as the firmware expects.
  const bool a_up = slow ? (vega_reg_channel_read(die, a, reg::fec_aligned_1g25) & 1u)
                         : ready_bit(vega_reg_channel_read(die, a, reg::fec_server0));
  if (!a_up) return HrxCheck::fail;
  const bool b_up = slow ? (vega_reg_channel_read(die, b, reg::host_fec_aligned_1g25) & 1u)
                         : ready_bit(vega_reg_channel_read(die, b, reg::host_fec_server0));
  return b_up ? HrxCheck::pass : HrxCheck::fail;
}

// Ends at the first side that is not ready, so later channels go unread in that round. A plan with
// no side set passes at once.
bool wait_round(uint32_t die, const vega_rules &r, const WaitPlan &p) {
  for (uint32_t n = 0; n <= max_channel; ++n) {
    if (p.hrx && ((r.channels.hrx >> n) & 1u)) {
      const HrxCheck h = hrx_channel_ready(die, n, r);
      if (h == HrxCheck::fail) return false;
      // Moves on to the next channel, so this channel's HTX, LRX and LTX go unchecked in the older
      // build.
      if (older_build && h == HrxCheck::skip) continue;
    }
    if (p.htx && ((r.channels.htx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, reg::htx_word)))
      return false;
    if (p.lrx && ((r.channels.lrx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, reg::lrx_word)))
      return false;
    if (p.ltx && ((r.channels.ltx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, reg::ltx_word)))
      return false;
  }
  return true;
}

// One round of the channel wait: the sides of side (0xffff: all four).
bool channel_round(uint32_t die, uint32_t channel, uint32_t side) {
  // Here side is compared as a whole value, not tested as a bit mask; a combination of sides has
  // to be the all value.
  const bool all = side == 0xffff;
  bool ready = true;
  if (side == VEGA_INTF_HRX || all) ready = ready_bit(vega_reg_channel_read(die, channel, reg::hrx_word));
  if ((side == VEGA_INTF_HTX || all) && !ready_bit(vega_reg_channel_read(die, channel, reg::htx_word))) ready = false;
  if ((side == VEGA_INTF_LRX || all) && !ready_bit(vega_reg_channel_read(die, channel, reg::lrx_word))) ready = false;
  if ((side == VEGA_INTF_LTX || all) && !ready_bit(vega_reg_channel_read(die, channel, reg::ltx_word))) ready = false;
  return ready;
}

}  // namespace

// The five tap registers of one transmit channel.
void read_taps(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  // The taps are signed, so the raw 16-bit word is reinterpreted first: 0xffff becomes -1. The two
  // inner eye values stay unsigned.
  tx.pre_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps));
  tx.main_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps + 1));
  tx.post_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps + 2));
  tx.inner_eye1[n] = vega_reg_channel_read(die, n, r.taps + 3);
  tx.inner_eye2[n] = vega_reg_channel_read(die, n, r.taps + 4);
}

static const char *true_false(bool v) { return v ? "True" : "False"; }

// The interface table of both builds: its head, then one row per interface.
static constexpr const char *interfaces_dump_name = "vega_interfaces_dump";

void print_interfaces_head() {
  ZERUD_PRINTF(interfaces_dump_name,
               "Interfaces\n====================\n  Number | HRX Channel | Active | Operational Mode | Is Ready | Has "
               "Exc | Channels\n         |             |        |                  |          |         | HRX | LTX "
               "| LRX | HTX\n  -------+-------------+--------+------------------+----------+---------+-----+-----+----"
               "-+----\n");
}

void print_interface_row(int i, bool active, uint32_t hrx_channel, uint32_t mode, bool ready, bool exception,
                         const vega_channels_t &ch) {
  const char *name = interfaces_dump_name;
  ZERUD_PRINTF(name, "  %6d |", i);
  // 255 stands for no HRX channel; the dashes fill the same width as the hexadecimal number.
  if (hrx_channel == 255) ZERUD_PRINTF(name, "  ---------- |");
  else ZERUD_PRINTF(name, "  %10x |", hrx_channel);
  ZERUD_PRINTF(name, " %6s | %-16s | %-8s | %-7s | %3x | %3x | %3x | %3x\n", true_false(active),
               vega_dbg_translate_operational_mode(static_cast<int32_t>(mode)), true_false(ready),
               true_false(exception), ch.hrx, ch.ltx, ch.lrx, ch.htx);
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {


int vega_interface_rules_query_dump(uint32_t die, uint32_t hrx_channel) {
  vega_rules rules;
  // The rules are printed even when the query fails, so they start zeroed; the return value still
  // reports the query's result.
  memset(&rules, 0, sizeof rules);
  const int rc = vega_interface_rules_query(die, hrx_channel, &rules);
  vega_interface_rules_dump(die, &rules);
  return rc;
}

// Both ends are included: first 2 and last 5 give 0x3c. A first above last, or above 7, gives an
// empty map.
uint8_t vega_interface_channel_map(uint8_t first, uint8_t last) {
  uint8_t map = 0;
  // Stops after channel 7: an 8-bit loop up to 255 would never end.
  for (uint32_t c = first; c <= last && c <= max_channel; ++c) map |= static_cast<uint8_t>(1u << c);
  return map;
}


bool vega_channel_is_link_ready(uint32_t die, uint32_t channel, vega_intf_t side, int *out) {
  int ignored = 0;
  // Lets the code below store its result without testing out for null each time.
  int &result = out ? *out : ignored;
  result = 0;
  if (!::VEGA_NS::intf_ok(side, __func__)) {
    result = -1;
    return false;
  }
  DieLock lock(die);
  if (!lock.held()) return true;
  uint32_t addr;
  switch (side) {
    case VEGA_INTF_LRX: addr = reg::lrx_word; break;
    case VEGA_INTF_LTX: addr = reg::ltx_word; break;
    case VEGA_INTF_HRX: addr = reg::hrx_word; break;
    case VEGA_INTF_HTX: addr = reg::htx_word; break;
    // Reached by a side value that passed the check above but is not exactly one of the four
    // sides.
    default:
      result = -1;
      lock.release();
      return false;
  }
  const uint16_t v = vega_reg_channel_read(die, channel, addr);
  if (lock.release()) return true;
  return ready_bit(v);
}

int vega_channel_wait_for_link_ready(uint32_t die, uint32_t channel, uint32_t side, int32_t timeout_us) {
  // The lock stays held through the sleeps: nothing else runs on the die while one channel is awaited.
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Zero is refused here, whereas the interface wait takes it as a single check.
  if (timeout_us <= 0) {
    lock.release();
    return -1;
  }
  // 64 bits wide because the count can pass the largest timeout: 2147483647 us is first reached at
  // 2147484000, which a 32-bit signed integer cannot hold.
  for (int64_t elapsed = 0;;) {
    // Success also needs the lock to be released without error.
    if (channel_round(die, channel, side)) return lock.release() ? -1 : 0;
    ZERUD_UDELAY(wait_round_us);
    elapsed += wait_round_us;
    if (elapsed >= timeout_us) {
      lock.release();
      return -1;
    }
  }
}

int vega_interface_link_status_query_dump(uint32_t, uint32_t) { return -1; }
int vega_interface_loopback_set(uint32_t, uint32_t, uint32_t, bool) { return -1; }
int vega_channel_link_status_query_dump(uint32_t, uint32_t) { return -1; }

// Reads the rules once, derives from them which sides to watch, then repeats the round until it
// passes or the timeout runs out.
int vega_interface_wait_for_link_ready_with_mask(uint32_t die, uint32_t hrx_channel, int32_t timeout_us,
                                                 uint32_t mask) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_rules rules;
  const int rc = vega_interface_rules_query(die, hrx_channel, &rules);
  const vega_channels_t &ch = rules.channels;
  // An idle interface or one without channels has nothing to wait for; without this test an empty
  // channel set would pass the first round as ready.
  if (raw(rules.operational_mode) == VEGA_OPERATIONAL_MODE_IDLE || (!ch.hrx && !ch.htx && !ch.lrx && !ch.ltx)) {
    ZERUD_LOG("vega_interface_wait_for_link_ready_with_mask",
              "%s: [WARNING]Interface is not active, can't wait for link ready\n");
    lock.release();
    return -1;
  }
  if (timeout_us < 0) {
    lock.release();
    return -1;
  }
  bool host = false, line = false;
  vega_interface_is_side_active(&rules.operational_mode, &host, &line);
  // Sides in the mask whose half is inactive are dropped, so they cannot hold up the wait.
  const WaitPlan plan = {host && (mask & VEGA_INTF_HRX), host && (mask & VEGA_INTF_HTX),
                         line && (mask & VEGA_INTF_LRX), line && (mask & VEGA_INTF_LTX)};
  for (int64_t elapsed = 0;;) {
    // Returns the rules query's own result, so an error from it still reaches the caller after the
    // link is ready.
    if (wait_round(die, rules, plan)) return lock.release() ? -1 : rc;
    // A zero timeout means one round and no sleep, which the is-ready query below relies on.
    if (timeout_us == 0) {
      lock.release();
      return -1;
    }
    if constexpr (older_build) {
      // The older build keeps the die through its sleeps.
      ZERUD_UDELAY(wait_round_us);
    } else {
      // Other work on the die runs between rounds.
      if (lock.release()) return -1;
      // The die is unlocked here, so its setup may change; the rules and the plan are not read
      // again afterwards.
      ZERUD_UDELAY(wait_round_us);
      // On failure the lock is not held, so this path returns without a release.
      if (!lock.retake()) return -1;
    }
    // Counts sleeps alone: time spent on register reads or on getting the lock back comes on top
    // of the timeout.
    elapsed += wait_round_us;
    if (elapsed >= timeout_us) {
      lock.release();
      return -1;
    }
  }
}

int vega_interface_wait_for_link_ready(uint32_t die, uint32_t hrx_channel, int32_t timeout_us) {
  return vega_interface_wait_for_link_ready_with_mask(die, hrx_channel, timeout_us, 0xf);
}

// Waits on the interface of HRX channel 0 with all four mask bits set.
int vega_wait_for_link_ready(uint32_t die, int32_t timeout_us) {
  return vega_interface_wait_for_link_ready_with_mask(die, 0, timeout_us, 0xf);
}

// A single round through the wait with timeout 0. The value in out is -1 both for a link that is
// not ready and for a refused or failed call, so it does not tell them apart.
bool vega_interface_is_link_ready(uint32_t die, uint32_t hrx_channel, uint32_t mask, int *out) {
  const int rc = vega_interface_wait_for_link_ready_with_mask(die, hrx_channel, 0, mask);
  if (out) *out = rc;
  return rc == 0;
}

}  // extern "C"
