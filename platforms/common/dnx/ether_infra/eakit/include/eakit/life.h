// Steps that run once per library life. A later run (a second bind, or one after an unbind) skips the steps done
// already and takes up the rest in order: nothing is started twice, and no state the roads keep is wiped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace eakit {

struct life_step {
  uint32_t (*run)(void *ctx);  // 0, or the code that stops the run
};

template <size_t N>
class once_per_life {
 public:
  // Runs the steps not done yet, in order; the first that fails ends the run with its code (and is tried again by
  // the next run).
  uint32_t run(const life_step (&steps)[N], void *ctx = nullptr) {
    for (size_t i = 0; i < N; i++) {
      if (done_[i]) continue;
      if (const uint32_t rc = steps[i].run(ctx); rc != 0) return rc;
      done_[i] = true;
    }
    return 0;
  }
  bool done(size_t i) const { return i < N && done_[i]; }
  // A new library life: every step runs again.
  void forget() { done_ = {}; }

 private:
  std::array<bool, N> done_{};
};

}  // namespace eakit
