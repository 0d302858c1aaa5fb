// Fixture for the event-manager tests: managers made through it are destroyed after the test.
#pragma once

#include <chrono>
#include <future>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos_test.h"

namespace evmtest {

class EvmTest : public lctest::HostosTest {
 protected:
  void TearDown() override {
    for (void *m : made_) event_manager_destroy(m);
    lctest::HostosTest::TearDown();
  }
  void *make(const char *name = nullptr) {
    void *m = event_manager_create(0, name, 0, nullptr);
    EXPECT_NE(m, nullptr);
    made_.push_back(m);
    return m;
  }
  void forget(void *m) { std::erase(made_, m); }

 private:
  std::vector<void *> made_;
};

// Waits for another thread's result; the bound only keeps a broken build from hanging the suite.
template <class T>
bool arrives(std::future<T> &f) {
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

constexpr uint64_t kSec = 1000000000ull;

}  // namespace evmtest
