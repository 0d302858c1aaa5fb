// A manager dispatched by a thread of its own, for tests that check which thread runs the callbacks.
#pragma once

#include <future>
#include <thread>

#include "hostos/evm/evm.h"

namespace lctest {

class EvmThread {
 public:
  explicit EvmThread(void *evm) : evm_(evm) {
    th_ = std::thread([this] {
      while (!stop_ && hostos_evm_run_one(evm_, -1) >= 0) {
      }
    });
    id_ = th_.get_id();
  }
  ~EvmThread() { stop(); }
  EvmThread(const EvmThread &) = delete;
  EvmThread &operator=(const EvmThread &) = delete;

  std::thread::id id() const { return id_; }

  // Returns once everything posted to the manager before this call has run.
  void sync() {
    std::promise<void> done;
    auto f = done.get_future();
    hostos_evm_post(evm_, [](void *p) { static_cast<std::promise<void> *>(p)->set_value(); }, &done);
    f.wait();
  }

  void stop() {
    if (!th_.joinable()) return;
    hostos_evm_post(evm_, [](void *p) { static_cast<EvmThread *>(p)->stop_ = true; }, this);
    th_.join();
  }

 private:
  void *evm_;
  bool stop_ = false;  // written and read on the manager's thread only
  std::thread th_;
  std::thread::id id_;
};

}  // namespace lctest
