// Operation statistics of an Ethernet agent: per batch operation, a ring of the last batches with the time of each
// of their table phases, and the step timer that charges a phase. Written on the host thread, copied by the debug
// thread: ring entries are written and read under one lock.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace eakit {

// The wall-clock time of the platform's one clock.
struct timeval now();
// Milliseconds from start to end (each rounded down to its millisecond first).
uint32_t time_diff_ms(const struct timeval *start, const struct timeval *end);
// "Mon dd hh:mm:ss.mmm" of a time, local time, into a 32-byte stamp.
void time_stamp(const struct timeval *at, char (&out)[32]);

// One table phase of a batch.
struct op_phase {
  uint8_t table_type;
  uint32_t processing_time;
  bool valid;
};
template <unsigned Phases>
struct op_entry_of {
  char time_stamp[32];
  uint8_t op_type;
  uint8_t intf_type;
  uint32_t batch_size;
  uint32_t processing_time;
  bool valid;
  op_phase table[Phases];
};
// One operation's ring: iter is the entry the next batch takes (its phases are written while it runs).
template <unsigned Ring, unsigned Phases>
struct op_ring_of {
  op_entry_of<Phases> op[Ring];
  uint8_t iter;
};

template <unsigned Ops, unsigned Ring, unsigned Phases>
class op_stats {
  static_assert(Ring <= 256, "the ring's position is one byte");

 public:
  using ring = op_ring_of<Ring, Phases>;
  explicit constexpr op_stats(ring (&rings)[Ops]) : rings_(rings) {}

  // The batch that just ended takes its ring's current entry; the ring moves on.
  void record_op(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                 const struct timeval *end) {
    if (op >= Ops || start == nullptr || end == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    ring &r = rings_[op];
    auto &e = r.op[r.iter % Ring];
    time_stamp(start, e.time_stamp);
    e.op_type = static_cast<uint8_t>(op);
    e.intf_type = static_cast<uint8_t>(intf_type);
    e.batch_size = batch_size;
    e.processing_time = time_diff_ms(start, end);
    e.valid = true;
    r.iter = static_cast<uint8_t>((r.iter + 1) % Ring);
  }
  // A phase of the running batch: its time replaces the phase's, or is added to it (accumulate).
  void record_phase(uint32_t op, uint32_t phase, const struct timeval *start, const struct timeval *end,
                    bool accumulate) {
    if (op >= Ops || phase >= Phases || start == nullptr || end == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    ring &r = rings_[op];
    op_phase &t = r.op[r.iter % Ring].table[phase];
    const uint32_t ms = time_diff_ms(start, end);
    t.table_type = static_cast<uint8_t>(phase);
    t.processing_time = accumulate ? t.processing_time + ms : ms;
    t.valid = true;
  }
  // A new batch of op starts with no phase timed.
  void clear_phases(uint32_t op) {
    if (op >= Ops) return;
    std::lock_guard<std::mutex> lock(mu_);
    ring &r = rings_[op];
    std::memset(r.op[r.iter % Ring].table, 0, sizeof r.op[0].table);
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    std::memset(rings_, 0, sizeof(ring) * Ops);
  }
  // The lock of the rings, for a reader's copy (and for writes of the agent's own beside them).
  std::mutex &mutex() { return mu_; }
  const ring &at(uint32_t op) const { return rings_[op]; }

 private:
  ring (&rings_)[Ops];
  std::mutex mu_;
};

// The time of one table step, charged when the step is done: to phase `phase` of operation `op`, replacing the
// phase's time or (accumulate: an undo's steps inside the create that runs them) added to it.
class step_timer {
 public:
  using charge_fn = void (*)(uint32_t op, uint32_t phase, const struct timeval *start, const struct timeval *end,
                             int accumulate);
  step_timer(charge_fn charge, uint32_t op, bool accumulate)
      : charge_(charge), op_(op), accumulate_(accumulate), start_(now()) {}
  void done(uint32_t phase) const {
    const struct timeval end = now();
    charge_(op_, phase, &start_, &end, accumulate_ ? 1 : 0);
  }

 private:
  charge_fn charge_;
  uint32_t op_;
  bool accumulate_;
  struct timeval start_;
};

}  // namespace eakit
