// The firmware's interrupt and loss-of-lock event queues (one engine, two family rows) and the lane functions of
// the interrupt family.
#include "core/internal.h"
#include "diag/interrupts.h"

namespace VEGA_NS {
namespace {

// Bits of a family's control register. Pause is the host's request; the firmware's answer is a
// separate bit in fw_status.
constexpr uint32_t ctl_pause = 0x001;
constexpr uint32_t ctl_mode = 0x030;
constexpr uint32_t ctl_disable = 0x100;
// The pause handshake: at most 51 status reads 100 us apart, and only a match on one of the first 49 counts.
constexpr int pause_reads = 51;
constexpr int pause_reads_counted = 49;
constexpr uint32_t pause_poll_us = 100;

// Describes one queue, so that the same functions serve both. The armed, fired and trigger members
// are the first of a run of indirect registers, one per slot; the two bit members are positions in
// the shared fw_status register.
struct Family {
  const char *pause_name;
  const char *update_name;
  const char *trigger_name;
  uint32_t control;  // indirect register
  uint32_t slots;
  uint32_t armed;
  uint32_t fired;
  uint32_t trigger;
  uint32_t asserted_bit;
  uint32_t ack_bit;
};

// Eight slots: armed in registers 8 to 15, fired in 16 to 23 and triggers in 24 to 31, under
// control register 6.
constexpr Family interrupts = {
    "vega_interrupts_pause", "vega_interrupts_update", "vega_interrupts_trigger", 6, 8, 8, 16, 24, 2, 3};
// Sixteen slots: armed in registers 48 to 63, fired in 64 to 79 and triggers in 80 to 95, under
// control register 188.
constexpr Family lols = {"vega_lols_pause", "vega_lols_update", "vega_lols_trigger", 188, 16, 48, 64, 80, 4, 5};

bool asserted(uint32_t die, const Family &f) { return (vega_reg_read(die, reg::fw_status) >> f.asserted_bit) & 1u; }
// Reads back the pause request, not the firmware's acknowledgement, so true does not prove that
// the handshake has finished.
bool paused(uint32_t die, const Family &f) { return vega_ireg_read(die, f.control) & ctl_pause; }

// The hardware bit is a disable bit, so on clears it. The return is 0 in every case.
int enable(uint32_t die, const Family &f, bool on) {
  vega_ireg_rmw(die, f.control, on ? 0 : ctl_disable, ctl_disable);
  return 0;
}

uint32_t get_mode(uint32_t die, const Family &f) { return (vega_ireg_read(die, f.control) & ctl_mode) >> 4; }
// The mode field is bits 4 and 5, so mode 2 is written as 0x20. The return is whatever the
// register update yields, not a status defined here.
uint32_t set_mode(uint32_t die, const Family &f, uint32_t mode) {
  return vega_ireg_rmw(die, f.control, mode << 4, ctl_mode);
}

// Writes the request and waits for the firmware to mirror it in the ack bit, holding the die lock
// throughout. The same code resumes: want is then 0 and the wait is for the ack bit to fall. After
// a timeout the result is -1 and the request bit stays as written.
int pause(uint32_t die, const Family &f, bool on, bool lol) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t want = on ? 1u : 0u;
  int rc = 0;
  // When the request bit already has the wanted value, nothing is written and the acknowledgement
  // is not looked at.
  if ((vega_ireg_read(die, f.control) & ctl_pause) != want) {
    vega_ireg_rmw(die, f.control, want, ctl_pause);
    int matched_on = 0;
    for (int read = 1; read <= pause_reads; ++read) {
      if (((vega_reg_read(die, reg::fw_status) >> f.ack_bit) & 1u) == want) {
        matched_on = read;
        break;
      }
      ZERUD_UDELAY(pause_poll_us);
    }
    // A match on read 49 comes after 48 waits, about 4.8 ms, and succeeds; one on read 50 is
    // treated as a timeout although the bit did match.
    if (matched_on == 0 || matched_on > pause_reads_counted) {
      if (lol)
        ZERUD_LOG(f.pause_name, "%s: [CRITICAL]Timed out waiting for the f/w to pause lol queue\n");
      else
        ZERUD_LOG(f.pause_name, "%s: [CRITICAL]Timed out waiting for the f/w to pause interrupt queue\n");
      rc = -1;
    }
  }
  // A failed release turns even a good handshake into -1.
  if (lock.release()) rc = -1;
  return rc;
}

// A null array skips that half. An array that is given needs f.slots entries: 8 for interrupts, 16
// for lols. Both halves are read under one lock.
int query(uint32_t die, const Family &f, uint32_t *armed, uint32_t *fired) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  for (uint32_t s = 0; s < f.slots; ++s) {
    if (armed) armed[s] = vega_ireg_read(die, f.armed + s);
    if (fired) fired[s] = vega_ireg_read(die, f.fired + s);
  }
  return lock.release() ? -1 : 0;
}

// Needs the queue paused beforehand and ends by resuming it, so a second update needs another
// pause first. New armed words go in before fired bits are cleared, and a null array leaves its
// half alone. When refused, nothing is written.
int update(uint32_t die, const Family &f, const uint32_t *armed, const uint32_t *clear, bool lol) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  if (!(vega_ireg_read(die, f.control) & ctl_pause)) {
    if (lol)
      ZERUD_LOG(f.update_name, "%s: [CRITICAL]LOL handling not paused, cannot clear lols\n");
    else
      ZERUD_LOG(f.update_name, "%s: [CRITICAL]Interrupt handling not paused, cannot clear interrupts\n");
    rc = -1;
  } else {
    if (armed)
      for (uint32_t s = 0; s < f.slots; ++s) vega_ireg_write(die, f.armed + s, armed[s]);
    // Read, mask, write back: fired 0x0b with clear 0x03 leaves 0x08, so events that were not
    // named survive.
    if (clear)
      for (uint32_t s = 0; s < f.slots; ++s)
        vega_ireg_write(die, f.fired + s, vega_ireg_read(die, f.fired + s) & ~clear[s]);
    vega_ireg_rmw(die, f.control, 0, ctl_pause);  // resumes the queue; no wait for the acknowledgement
  }
  if (lock.release()) rc = -1;
  return rc;
}

// The family's requests of every slot in order, from indirect register first_trigger on, up to the first one
// whose bits are not armed. 0, or -1 after its report.
int write_triggers(uint32_t die, const Family &f, const uint32_t *words, uint32_t first_trigger, bool lol) {
  // Stops at the first refused slot, but the slots before it have already been written and are not
  // taken back.
  for (uint32_t s = 0; s < f.slots; ++s) {
    const uint32_t armed = vega_ireg_read(die, f.armed + s);
    // One armed bit is enough for the whole word to pass: a request of 0x6 with 0x2 armed is
    // written as 0x6. A zero word always passes and is written too, overwriting what the slot's
    // trigger register held.
    if (words[s] != 0 && !(words[s] & armed)) {
      if (lol)
        ZERUD_LOG(f.trigger_name, "%s: [CRITICAL]Cannot trigger an lol on HRX %d as the lol is not enabled\n",
                  static_cast<int>(s));
      else
        ZERUD_LOG(f.trigger_name,
                  "%s: [CRITICAL]Cannot trigger an interrupt on HRX %d as the interrupt is not enabled\n",
                  static_cast<int>(s));
      return -1;
    }
    vega_ireg_write(die, first_trigger + s, words[s]);
  }
  return 0;
}

// The caller pauses first, as for update, but the queue is left paused here; the caller has to
// resume it. A null array fails before the lock is taken.
int trigger(uint32_t die, const Family &f, const uint32_t *words, bool lol) {
  if (!words) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  if (!(vega_ireg_read(die, f.control) & ctl_pause)) {
    if (lol)
      ZERUD_LOG(f.trigger_name, "%s: [CRITICAL]Can't trigger lols, lol acknowledgements not paused\n");
    else
      ZERUD_LOG(f.trigger_name, "%s: [CRITICAL]Can't trigger interrupts, interrupt acknowledgements not paused\n");
    rc = -1;
  } else {
    rc = write_triggers(die, f, words, f.trigger, lol);
  }
  if (lock.release()) rc = -1;
  return rc;
}

// The older firmware takes software triggers in indirect registers 26-33.
constexpr uint32_t older_trigger = 26;
// Must equal interrupts.slots, since read_words fills an events array from the same registers.
constexpr uint32_t irq_slots = 8;

// Words of one kind (armed or fired) of every slot, in slot order.
void read_words(uint32_t die, uint32_t first, uint32_t *words) {
  for (uint32_t s = 0; s < irq_slots; ++s) words[s] = vega_ireg_read(die, first + s);
}

const char *const irq_name = "vega_interrupts_dump";
const char *const irq_rule = "---------------+-------+-------+-------+-------+-------+-------+-------+------\n";

void irq_terminology(const char *name) {
  ZERUD_PRINTF(name, "%s", irq_rule);
  ZERUD_PRINTF(name, "Terminology:\n  Arm  = Interrupt is Armed/Enabled\n  Fire = Interrupt is asserted/fired\n\n");
}

const char *const lol_rule = "  ------+---+---+---+---+---+---+---+---+---\n";
const char *const lol_head = " |chan  |  dsp_fail | rx_qc snr | rx_qc hist\n";

// Shows the low three bits of a slot. An event that is not armed prints as an underscore even if
// its fired bit is set: armed 0b101 with fired 0b001 prints Y, _, N.
void lol_row(const char *name, uint32_t shown, uint32_t armed, uint32_t fired) {
  ZERUD_PRINTF(name, " | %2d  ", static_cast<int>(shown));
  for (int bit = 0; bit < 3; ++bit) {
    const bool a = (armed >> bit) & 1u, f = (fired >> bit) & 1u;
    ZERUD_PRINTF(name, " |  %4s    ", !a ? "_" : f ? "Y" : "N");
  }
  ZERUD_PRINTF(name, "\n");
}

void lol_terminology(const char *name) {
  ZERUD_PRINTF(name,
               "Terminology:\n  Y  = LOL event Enabled & fired \n  N  = LOL event Enabled & not fired\n"
               "  _  = LOL event not enabled \n");
}

// Picks the register by side, then turns the channel into its lane through the order table. LRX
// and HTX use the ingress order, the others the egress order. With shift 8 and mapped lane 3 the
// answer is bit 11.
bool lane_bit(uint32_t die, uint32_t channel, uint32_t side, uint32_t side4_reg, uint32_t other_reg, int shift) {
  const uint16_t v = vega_reg_read(die, side == VEGA_INTF_HRX ? side4_reg : other_reg);
  const bool ingress = side == VEGA_INTF_LRX || side == VEGA_INTF_HTX;
  const uint32_t mapped = ingress ? g_vega_ingress_order[channel & 7u] : g_vega_egress_order[channel & 7u];
  return (v >> (shift + mapped)) & 1u;
}


// The older build's trigger pauses the handler itself and gives it back the paused state it found.
int trigger_older(uint32_t die, const vega_interrupt_events_t *trig) {
  if (!trig) return -1;
  // vega_interrupts_pause takes the die lock again while it is held here, so this relies on the
  // lock allowing nested use.
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Has to be read before the pause below, which would hide the state to go back to.
  const bool was_paused = vega_ireg_read(die, interrupts.control) & ctl_pause;
  int rc = vega_interrupts_pause(die, true);
  if (rc)
    ZERUD_LOG(interrupts.trigger_name,
              "%s: [CRITICAL]Can't trigger interrupts, failed pausing the interrupt manager\n");
  else
    rc = write_triggers(die, interrupts, trig->events, older_trigger, false);
  // Runs even if pausing or triggering failed. If the handler was paused at the start this writes
  // nothing; otherwise it resumes the handler and waits for the acknowledgement, and a timeout
  // there makes the result nonzero.
  rc |= vega_interrupts_pause(die, was_paused);
  if (lock.release()) rc = -1;
  return rc;
}

}  // namespace

// Each build's query (its own folder exports it under the one name with its own arguments).
// The older build's query pauses the handler itself unless the caller says it is paused, and leaves it paused.
int interrupts_query_older(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired,
                           uint8_t paused) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The caller's word is taken for paused; the control register is not checked. Pausing happens
  // under the lock already held, as in trigger_older, and the caller has to resume the handler
  // afterwards.
  if (!paused) {
    const int rc = vega_interrupts_pause(die, true);
    if (rc) {
      ZERUD_LOG("vega_interrupts_query", "%s: [CRITICAL]Cannot query interrupts, f/w interrupt handler not paused\n");
      return lock.release() ? -1 : rc;
    }
  }
  if (armed) read_words(die, interrupts.armed, armed->events);
  if (fired) read_words(die, interrupts.fired, fired->events);
  return lock.release() ? -1 : 0;
}

// Unlike the older query this does not pause, so the firmware may change the words between two
// reads.
int interrupts_query_current(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired) {
  return query(die, interrupts, armed ? armed->events : nullptr, fired ? fired->events : nullptr);
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

bool vega_interrupts_are_asserted(uint32_t die) { return asserted(die, interrupts); }
bool vega_interrupts_are_paused(uint32_t die) { return paused(die, interrupts); }
int vega_interrupts_enable(uint32_t die, bool on) { return enable(die, interrupts, on); }
// Zeroes the record, so that nothing is armed, or nothing selected when it is used as a clear or
// trigger list.
void vega_interrupts_default(vega_interrupt_events_t *events) {
  if (events) *events = vega_interrupt_events_t{};
}
uint32_t vega_interrupts_get_mode(uint32_t die) { return get_mode(die, interrupts); }
uint32_t vega_interrupts_set_mode(uint32_t die, uint32_t mode) { return set_mode(die, interrupts, mode); }
int vega_interrupts_pause(uint32_t die, bool on) { return pause(die, interrupts, on, false); }
int vega_interrupts_query_armed_events(uint32_t die, vega_interrupt_events_t *armed) {
  return query(die, interrupts, armed ? armed->events : nullptr, nullptr);
}
int vega_interrupts_query_fired_events(uint32_t die, vega_interrupt_events_t *fired) {
  return query(die, interrupts, nullptr, fired ? fired->events : nullptr);
}
// The null tests come before the member access, so either record may be left out.
int vega_interrupts_update(uint32_t die, const vega_interrupt_events_t *armed, const vega_interrupt_events_t *clear) {
  return update(die, interrupts, armed ? armed->events : nullptr, clear ? clear->events : nullptr, false);
}
// Replaces the armed words of all eight slots rather than adding to them; a caller that wants to
// add events queries the armed words first. The queue must be paused, and it is running again on
// success.
int vega_interrupts_arm_events(uint32_t die, const vega_interrupt_events_t *armed) {
  return vega_interrupts_update(die, armed, nullptr);
}
int vega_interrupts_arm(uint32_t die, const vega_interrupt_events_t *armed) {
  return vega_interrupts_update(die, armed, nullptr);
}
// Passes no armed words, so the arming stays as it is while the named fired bits are dropped.
int vega_interrupts_clear_fired_events(uint32_t die, const vega_interrupt_events_t *clear) {
  return vega_interrupts_update(die, nullptr, clear);
}
int vega_interrupts_clear(uint32_t die, const vega_interrupt_events_t *clear) {
  return vega_interrupts_update(die, nullptr, clear);
}
// The builds differ in contract: the older one pauses and restores by itself, the current one
// fails unless the caller has paused. As this is not a template, both branches have to compile in
// either build.
int vega_interrupts_trigger(uint32_t die, const vega_interrupt_events_t *trig) {
  if constexpr (older_build)
    return trigger_older(die, trig);
  else
    return trigger(die, interrupts, trig ? trig->events : nullptr, false);
}

// Prints from the two records alone and does not touch the die, whose number is just for the
// heading. The rows are the 32 bits and the columns the 8 slots, so bit 5 of slot 2 is in row 5,
// third column pair.
int vega_interrupts_dump(uint32_t die, const vega_interrupt_events_t *armed, const vega_interrupt_events_t *fired) {
  if (!armed || !fired) return -1;
  const char *name = irq_name;
  ZERUD_PRINTF(name, "\nInterrupts (die=0x%x)\n", die);
  ZERUD_PRINTF(name, "%s", irq_rule);
  if constexpr (older_build)
    ZERUD_PRINTF(name, " HRX Channel   |  0    |  1    |     2 |     3 |     4 |     5 |     6 |     7\n");
  else
    ZERUD_PRINTF(name, " HRX Channel   |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7\n");
  ZERUD_PRINTF(name, "%s", irq_rule);
  ZERUD_PRINTF(name, "               | A | F | A | F | A | F | A | F | A | F | A | F | A | F | A | F\n");
  ZERUD_PRINTF(name, "               | r | i | r | i | r | i | r | i | r | i | r | i | r | i | r | i\n");
  ZERUD_PRINTF(name, "               | m | r | m | r | m | r | m | r | m | r | m | r | m | r | m | r\n");
  ZERUD_PRINTF(name, " Interrupt     |   | e |   | e |   | e |   | e |   | e |   | e |   | e |   | e\n");
  ZERUD_PRINTF(name, "%s", irq_rule);
  for (int bit = 0; bit < 32; ++bit) {
    ZERUD_PRINTF(name, " bitmap[%2d]    ", bit);
    for (int s = 0; s < 8; ++s)
      ZERUD_PRINTF(name, "| %c   %c ", (armed->events[s] >> bit) & 1u ? 'Y' : '.',
                   (fired->events[s] >> bit) & 1u ? 'Y' : '.');
    ZERUD_PRINTF(name, "\n");
  }
  irq_terminology(name);
  return 0;
}

// The same data for one slot; a slot of 8 or more is refused before the arrays are indexed.
int vega_interrupts_dump_interface(uint32_t die, uint32_t slot, const vega_interrupt_events_t *armed,
                                   const vega_interrupt_events_t *fired) {
  static const char *const name = "vega_interrupts_dump_interface";
  if (slot >= 8 || !armed || !fired) return -1;
  ZERUD_PRINTF(name, "Interface Interrupts (die=0x%x, HRX channel = 0x%x)\n", die, slot);
  ZERUD_PRINTF(name, "----------------------------------------------\n");
  ZERUD_PRINTF(name, "| Interrupt           | Armed | Fired/Asserted\n");
  ZERUD_PRINTF(name, "+---------------------+-------+---------------\n");
  for (int bit = 0; bit < 32; ++bit)
    ZERUD_PRINTF(name, "| bitmap[%2d]          |   %3s |   %3s\n", bit, (armed->events[slot] >> bit) & 1u ? "yes" : ".",
                 (fired->events[slot] >> bit) & 1u ? "yes" : ".");
  ZERUD_PRINTF(name, "+---------------------+-------+---------------\n");
  return 0;
}

// Writes ones to the whole status register of the channel rather than to selected bits.
int vega_interrupts_fp_clear(uint32_t die, uint32_t channel) {
  vega_reg_channel_write(die, channel, reg::fec_status, 0xffff);
  return 0;
}

bool vega_interrupts_check_alignment(uint32_t die, uint32_t channel, uint32_t side) {
  return vega_reg_channel_read(die, channel, side == VEGA_INTF_HRX ? reg::host_fec_status : reg::fec_status) & 1u;
}

// The down bits are in the upper byte of the latched register, hence the shift of 8.
bool vega_interrupts_check_lane_down(uint32_t die, uint32_t channel, uint32_t side) {
  const bool down = lane_bit(die, channel, side, reg::host_fec_align_latched, reg::fec_align_latched, 8);
  ZERUD_PRINTF("vega_interrupts_check_lane_down", "ch#%d Lane down %s", static_cast<int>(channel), down ? "Yes" : "No");
  return down;
}

bool vega_interrupts_check_lane_up(uint32_t die, uint32_t channel, uint32_t side) {
  static const char *const name = "vega_interrupts_check_lane_up";
  const uint16_t fec =
      vega_reg_channel_read(die, channel, side == VEGA_INTF_HRX ? reg::egress_source : reg::ingress_source);
  // A zero in bits 8 to 11 of the source register means the FEC is bypassed. The lane then counts
  // as up without its lane bit being read, so true does not prove a locked lane.
  if (((fec >> 8) & 0xfu) == 0) {
    ZERUD_PRINTF(name, "\nFEC is bypassed...Don't care about FP interrupt!!!");
    return true;
  }
  const bool up = lane_bit(die, channel, side, reg::host_fec_lane_up, reg::fec_lane_up, 0);
  ZERUD_PRINTF(name, "ch#%d Lane up %s", static_cast<int>(channel), up ? "Yes" : "No");
  return up;
}

// From here on the lol family runs through the same engine with its own row and its own messages.
bool vega_lols_are_asserted(uint32_t die) { return asserted(die, lols); }
bool vega_lols_are_paused(uint32_t die) { return paused(die, lols); }
int vega_lols_enable(uint32_t die, bool on) { return enable(die, lols, on); }
void vega_lols_default(vega_lol_events_t *events) {
  if (events) *events = vega_lol_events_t{};
}
uint32_t vega_lols_get_mode(uint32_t die) { return get_mode(die, lols); }
uint32_t vega_lols_set_mode(uint32_t die, uint32_t mode) { return set_mode(die, lols, mode); }
int vega_lols_pause(uint32_t die, bool on) { return pause(die, lols, on, true); }
int vega_lols_query(uint32_t die, vega_lol_events_t *armed, vega_lol_events_t *fired) {
  return query(die, lols, armed ? armed->events : nullptr, fired ? fired->events : nullptr);
}
int vega_lols_query_armed_events(uint32_t die, vega_lol_events_t *armed) {
  return vega_lols_query(die, armed, nullptr);
}
int vega_lols_query_fired_events(uint32_t die, vega_lol_events_t *fired) {
  return vega_lols_query(die, nullptr, fired);
}
// The interrupt rules hold here too: pause first, and a successful update resumes the queue. The
// final true only selects the lol wording of the report.
int vega_lols_update(uint32_t die, const vega_lol_events_t *armed, const vega_lol_events_t *clear) {
  return update(die, lols, armed ? armed->events : nullptr, clear ? clear->events : nullptr, true);
}
int vega_lols_arm_events(uint32_t die, const vega_lol_events_t *armed) { return vega_lols_update(die, armed, nullptr); }
int vega_lols_arm(uint32_t die, const vega_lol_events_t *armed) { return vega_lols_update(die, armed, nullptr); }
int vega_lols_clear_fired_events(uint32_t die, const vega_lol_events_t *clear) {
  return vega_lols_update(die, nullptr, clear);
}
int vega_lols_clear(uint32_t die, const vega_lol_events_t *clear) { return vega_lols_update(die, nullptr, clear); }
// Needs the lol queue paused and leaves it paused.
int vega_lols_trigger(uint32_t die, const vega_lol_events_t *trig) {
  return trigger(die, lols, trig ? trig->events : nullptr, true);
}

int vega_lols_dump(uint32_t die, const vega_lol_events_t *armed, const vega_lol_events_t *fired) {
  static const char *const name = "vega_lols_dump";
  if (!armed || !fired) return -1;
  ZERUD_PRINTF(name, "\n LOL Event Enable/Status, die = 0x%x\n", die);
  for (uint32_t half = 0; half < 2; ++half) {
    if (half) ZERUD_PRINTF(name, "%s", lol_rule);
    ZERUD_PRINTF(name, "%s", half ? " HRX \n" : " LRX \n");
    ZERUD_PRINTF(name, "%s", lol_rule);
    ZERUD_PRINTF(name, "%s", lol_head);
    ZERUD_PRINTF(name, "%s", lol_rule);
    // Slots 0 to 7 are the LRX channels and slots 8 to 15 the HRX channels: HRX channel 3 is slot
    // 11.
    for (uint32_t c = 0; c < 8; ++c) lol_row(name, c, armed->events[half * 8 + c], fired->events[half * 8 + c]);
  }
  ZERUD_PRINTF(name, "%s", lol_rule);
  lol_terminology(name);
  return 0;
}

int vega_lols_dump_interface(uint32_t die, uint32_t slot, const vega_lol_events_t *armed,
                             const vega_lol_events_t *fired) {
  static const char *const name = "vega_lols_dump_interface";
  if (slot >= 16 || !armed || !fired) return -1;
  ZERUD_PRINTF(name, "\n LOL Event Enable/Status, die = 0x%x\n", die);
  ZERUD_PRINTF(name, " Intf %s \n", slot < 8 ? "LRX" : "HRX");
  ZERUD_PRINTF(name, "%s", lol_rule);
  ZERUD_PRINTF(name, "%s", lol_head);
  ZERUD_PRINTF(name, "%s", lol_rule);
  // Turns the slot back into a channel of its side, so slot 11 is shown as channel 3 under HRX.
  lol_row(name, slot < 8 ? slot : slot - 8, armed->events[slot], fired->events[slot]);
  ZERUD_PRINTF(name, "\n");
  ZERUD_PRINTF(name, "  ---------------+-------+-------+-------+---\n");
  lol_terminology(name);
  return 0;
}

}  // extern "C"
