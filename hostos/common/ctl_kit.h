// The stand-ins' side of the control kit (ctl.h): one fault plan and one call log per stand-in, and the static
// registration of its reset. For stand-ins (libhostos, the marked neighbour stand-ins of a deliverable) and their
// tests; product code never includes it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "hostos/common/ctl.h"

namespace hostos::ctl {

inline constexpr uint64_t any = HOSTOS_CTL_ANY;

// Whether an injection armed for `armed` applies to a call made with `call`.
using key_match = bool (*)(uint64_t armed, uint64_t call);
inline bool exact_or_any(uint64_t armed, uint64_t call) { return armed == any || armed == call; }

// Injected failures of one stand-in, per op and key, with the skip/count meaning of ctl.h. Safe to use from
// several threads; its lock is taken last, so a stand-in may hold its own while calling it.
class fault_plan {
 public:
  explicit fault_plan(int ops, key_match match = exact_or_any) : ops_(ops), match_(match) {}

  // 0, or EINVAL (op out of range, skip < 0, count < -1).
  int arm(int op, uint64_t key, int err, int skip, int count) {
    if (op < 0 || op >= ops_ || skip < 0 || count < HOSTOS_CTL_UNTIL_CLEARED) return EINVAL;
    std::lock_guard lock(mu_);
    if (count == 0 && key == any) {
      std::erase_if(list_, [&](const entry &e) { return e.op == op; });
      return 0;
    }
    std::erase_if(list_, [&](const entry &e) { return e.op == op && e.key == key; });
    if (count != 0) list_.push_back(entry{op, key, err, skip, count, next_id_++});
    return 0;
  }

  // Adds an injection beside any others for the same op and key (a stand-in whose injections overlap, such as
  // byte ranges of a module's memory). Returns its id (> 0) for remove(), or -EINVAL.
  int add(int op, uint64_t key, int err, int skip, int count) {
    if (op < 0 || op >= ops_ || skip < 0 || count < HOSTOS_CTL_UNTIL_CLEARED) return -EINVAL;
    std::lock_guard lock(mu_);
    const int id = next_id_++;
    if (count != 0) list_.push_back(entry{op, key, err, skip, count, id});
    return id;
  }
  void remove(int id) {
    std::lock_guard lock(mu_);
    std::erase_if(list_, [&](const entry &e) { return e.id == id; });
  }

  // One call of op with key: the error to fail it with, or nothing when it goes through.
  std::optional<int> take(int op, uint64_t key = any) { return take_where(op, key, match_); }
  // As take, consulting only injections armed for exactly this key (a per-item check inside a call whose
  // wildcard injections were already consulted).
  std::optional<int> take_exact(int op, uint64_t key) {
    return take_where(op, key, [](uint64_t armed, uint64_t call) { return armed == call; });
  }
  // One call that several injections may hit at once (an access over a range of bytes): the injections for which
  // hits(op, key) holds are consulted in the order they were made, with the same skip and count.
  template <class Hits>
  std::optional<int> take_if(Hits hits) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < list_.size(); i++)
      if (hits(list_[i].op, list_[i].key)) {
        if (auto err = consult(i)) return err;
      }
    return std::nullopt;
  }

  // Whether any injection of op is armed (counts left).
  bool armed(int op) const {
    std::lock_guard lock(mu_);
    for (const entry &e : list_)
      if (e.op == op) return true;
    return false;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return list_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    list_.clear();
  }

 private:
  struct entry {
    int op;
    uint64_t key;
    int err;
    int skip;
    int count;  // > 0 left, -1 until cleared
    int id;
  };

  // Allocates nothing, so that asking the plan never throws inside a stand-in's entry point.
  std::optional<int> take_where(int op, uint64_t key, key_match match) {
    std::lock_guard lock(mu_);
    // The injection for exactly this key first, then the others in the order they were made. An entry is erased
    // only by the consult that answers, so the indices hold while the loops go on.
    for (size_t i = 0; i < list_.size(); i++)
      if (list_[i].op == op && list_[i].key == key) {
        if (auto err = consult(i)) return err;
      }
    for (size_t i = 0; i < list_.size(); i++)
      if (list_[i].op == op && list_[i].key != key && match(list_[i].key, key)) {
        if (auto err = consult(i)) return err;
      }
    return std::nullopt;
  }

  // Entry i sees one matching call: it lets it through while skipping, else fails it (and is used up after its
  // count). Caller holds mu_; an entry is erased only when it answers, so the caller stops there.
  std::optional<int> consult(size_t i) {
    entry &e = list_[i];
    if (e.skip > 0) {
      e.skip--;
      return std::nullopt;
    }
    const int err = e.err;
    if (e.count > 0 && --e.count == 0) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
    return err;
  }

  mutable std::mutex mu_;
  const int ops_;
  const key_match match_;
  std::vector<entry> list_;
  int next_id_ = 1;
};

// Calls of one stand-in: a count per op since the reset and, when `keep` > 0, the last `keep` entries in order
// (Entry: whatever the stand-in records of a call; the op alone by default).
struct op_only {
  int op = 0;
};

template <class Entry = op_only>
class call_log {
 public:
  // The list of counted ops is reserved whole: a call allocates nothing (the out-of-memory suites count on it).
  explicit call_log(int ops, size_t keep = 0) : counts_(static_cast<size_t>(ops > 0 ? ops : 0)), keep_(keep) {
    counted_.reserve(counts_.size());
  }

  // The kept entries are a ring: once full, a call overwrites the oldest in place and allocates nothing.
  void note(int op, const Entry &e = Entry{}) {
    std::lock_guard lock(mu_);
    if (op >= 0 && static_cast<size_t>(op) < counts_.size() && counts_[static_cast<size_t>(op)]++ == 0)
      counted_.push_back(static_cast<size_t>(op));
    if (keep_ == 0) return;
    if (ring_.size() < keep_) {
      ring_.push_back(e);
      return;
    }
    ring_[oldest_] = e;
    oldest_ = (oldest_ + 1) % keep_;
  }
  uint64_t calls(int op) const {
    std::lock_guard lock(mu_);
    return op >= 0 && static_cast<size_t>(op) < counts_.size() ? counts_[static_cast<size_t>(op)] : 0;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return ring_.size();
  }
  // Entry i (0 = oldest kept).
  std::optional<Entry> at(size_t i) const {
    std::lock_guard lock(mu_);
    if (i >= ring_.size()) return std::nullopt;
    return ring_[(oldest_ + i) % ring_.size()];
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    std::vector<Entry> out;
    out.reserve(ring_.size());
    for (size_t i = 0; i < ring_.size(); i++) out.push_back(ring_[(oldest_ + i) % ring_.size()]);
    return out;
  }
  // Kept entries for which pred holds.
  template <class Pred>
  size_t count_if(Pred pred) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Entry &e : ring_)
      if (pred(e)) n++;
    return n;
  }
  // Forgets the kept entries only (counts stay until the reset).
  void clear_entries() {
    std::lock_guard lock(mu_);
    ring_.clear();
    oldest_ = 0;
  }
  void clear() {
    std::lock_guard lock(mu_);
    ring_.clear();
    oldest_ = 0;
    // Only the ops called since the last reset: a stand-in keyed by table has ten thousands of counts.
    for (size_t op : counted_) counts_[op] = 0;
    counted_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;
  std::vector<size_t> counted_;  // the ops whose count is not 0
  const size_t keep_;
  std::vector<Entry> ring_;
  size_t oldest_ = 0;  // where the oldest entry is once the ring is full
};

// The usual pair: every call is counted, then the plan decides whether it fails.
struct control {
  explicit control(int ops, key_match match = exact_or_any) : faults(ops, match), calls(ops) {}

  // One call of op with key: counted; the error to fail it with, or nothing.
  std::optional<int> enter(int op, uint64_t key = any) {
    calls.note(op);
    return faults.take(op, key);
  }
  void reset() {
    faults.clear();
    calls.clear();
  }

  fault_plan faults;
  call_log<> calls;
};

// The pair for calls made per packet: counted without a lock, and the plan (with its lock) consulted only while
// something is armed. The same fail/skip/count meaning as control.
class packet_control {
 public:
  explicit packet_control(int ops, key_match match = exact_or_any)
      : faults_(ops, match), counts_(static_cast<size_t>(ops > 0 ? ops : 0)) {}

  std::optional<int> enter(int op, uint64_t key = any) {
    count(op);
    if (!armed_.load(std::memory_order_acquire)) return std::nullopt;
    return faults_.take(op, key);
  }
  void count(int op) {
    if (op >= 0 && static_cast<size_t>(op) < counts_.size())
      counts_[static_cast<size_t>(op)].fetch_add(1, std::memory_order_relaxed);
  }
  int arm(int op, uint64_t key, int err, int skip, int count) {
    const int rc = faults_.arm(op, key, err, skip, count);
    armed_.store(faults_.size() != 0, std::memory_order_release);
    return rc;
  }
  uint64_t calls(int op) const {
    return op >= 0 && static_cast<size_t>(op) < counts_.size()
               ? counts_[static_cast<size_t>(op)].load(std::memory_order_relaxed)
               : 0;
  }
  void reset() {
    faults_.clear();
    armed_.store(false, std::memory_order_release);
    for (auto &c : counts_) c.store(0, std::memory_order_relaxed);
  }

 private:
  fault_plan faults_;
  std::vector<std::atomic<uint64_t>> counts_;
  std::atomic<bool> armed_{false};
};

}  // namespace hostos::ctl

// Registers a stand-in's reset with the kit when libhostos loads: HOSTOS_CTL_REGISTER(im, hostos_im_ctl_reset);
#define HOSTOS_CTL_REGISTER(service, reset)                                                          \
  namespace {                                                                                        \
  [[maybe_unused]] const int hostos_ctl_registered_##service = hostos_ctl_register(#service, reset); \
  }
