// The firmware's interrupt and loss-of-lock event queues: the pause handshake in 0x1ee068, injected events,
// triggers moved on resume and the asserted bits. The firmware looks at its queues on every read of the status
// word and every control call.
#include <array>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

struct EventQueue {
  bool seen_pause = false;  // the pause bit as the firmware last saw it
  bool ack = false;
  uint64_t change_ns = 0;
  uint32_t ack_delay_us = 0;
  std::vector<uint32_t> waiting;  // raised while paused, per slot
};

struct EventQueues {
  std::array<EventQueue, 2> q;
};

namespace {

struct FamilyWords {
  uint32_t control;
  uint32_t slots;
  uint32_t armed;
  uint32_t fired;
  uint32_t trigger;
  uint16_t asserted_bit;
  uint16_t ack_bit;
};
constexpr FamilyWords families[2] = {{6, 8, 8, 16, 24, 0x0004, 0x0008}, {188, 16, 48, 64, 80, 0x0010, 0x0020}};

// The older firmware takes the interrupt family's software triggers in indirect registers 26-33.
constexpr uint32_t older_interrupt_trigger = 26;

constexpr uint32_t ctl_pause = 0x001;
constexpr uint32_t ctl_disable = 0x100;
constexpr uint32_t never = UINT32_MAX;
constexpr uint16_t event_bits = 0x003c;

EventQueues &queues(Die &d) {
  if (!d.event_queues) d.event_queues = std::make_shared<EventQueues>();
  return *d.event_queues;
}

void raise_now(Die &d, const FamilyWords &f, uint32_t slot, uint32_t bits) {
  const uint32_t fired = ireg_get(d, f.fired + slot);
  const uint32_t add = bits & ireg_get(d, f.armed + slot);
  if (add & ~fired) ireg_put(d, f.fired + slot, fired | add);
}

uint32_t trigger_word(const Die &d, const FamilyWords &f) {
  return d.older && &f == &families[0] ? older_interrupt_trigger : f.trigger;
}

void on_resume(Die &d, const FamilyWords &f, EventQueue &q) {
  const uint32_t trigger = trigger_word(d, f);
  for (uint32_t s = 0; s < f.slots; ++s) {
    const uint32_t trig = ireg_get(d, trigger + s);
    if (trig) {
      raise_now(d, f, s, trig);
      ireg_put(d, trigger + s, 0);
    }
    if (s < q.waiting.size() && q.waiting[s]) raise_now(d, f, s, q.waiting[s]);
  }
  q.waiting.clear();
}

void events_advance(Die &d, uint64_t now) {
  if (!app_running(d)) return;
  EventQueues &all = queues(d);
  for (int i = 0; i < 2; ++i) {
    const FamilyWords &f = families[i];
    EventQueue &q = all.q[i];
    const bool paused = ireg_get(d, f.control) & ctl_pause;
    if (paused != q.seen_pause) {
      q.seen_pause = paused;
      q.change_ns = now;
      if (!paused) on_resume(d, f, q);
    }
    if (q.ack != q.seen_pause && q.ack_delay_us != never &&
        now >= q.change_ns + static_cast<uint64_t>(q.ack_delay_us) * 1000u)
      q.ack = q.seen_pause;
  }
}

uint16_t event_status_bits(Die &d) {
  uint16_t bits = 0;
  EventQueues &all = queues(d);
  for (int i = 0; i < 2; ++i) {
    const FamilyWords &f = families[i];
    if (all.q[i].ack) bits |= f.ack_bit;
    if (ireg_get(d, f.control) & ctl_disable) continue;
    for (uint32_t s = 0; s < f.slots; ++s)
      if (ireg_get(d, f.armed + s) & ireg_get(d, f.fired + s)) {
        bits |= f.asserted_bit;
        break;
      }
  }
  return bits;
}

// Status word: level, lock and exception bits as stored; the event bits from the queues.
uint16_t status_read(Die &d, uint32_t addr, uint64_t now) {
  const uint16_t stored = d.get(addr);
  if (!app_running(d)) return stored;
  events_advance(d, now);
  return static_cast<uint16_t>((stored & ~event_bits) | event_status_bits(d));
}
void status_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }
ModuleRegistrar status_module({reg::fw_status, reg::fw_status, status_read, status_write});

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_event_raise(uint32_t die, int family, uint32_t slot, uint32_t bits) {
  if (family < 0 || family > 1 || slot >= families[family].slots) return;
  with_die(die, [&](Die &d, uint64_t now) {
    events_advance(d, now);
    EventQueue &q = queues(d).q[family];
    if (!q.seen_pause) {
      raise_now(d, families[family], slot, bits);
      return;
    }
    if (q.waiting.size() < families[family].slots) q.waiting.resize(families[family].slots, 0);
    q.waiting[slot] |= bits;
  });
}

void hostos_retimer_pause_ack_delay(uint32_t die, int family, uint32_t us) {
  if (family < 0 || family > 1) return;
  with_die(die, [&](Die &d, uint64_t now) {
    events_advance(d, now);
    queues(d).q[family].ack_delay_us = us;
  });
}

}  // extern "C"
