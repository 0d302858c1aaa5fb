// Fixture of the message-layer suites: managers made here are reset and destroyed after each test.
#pragma once

#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos_test.h"

namespace lctest {

class MsgTest : public HostosTest {
 protected:
  void TearDown() override {
    hostos_msg_ctl_reset();
    for (void *e : evms_) event_manager_destroy(e);
    HostosTest::TearDown();
  }

  void *make_evm(const char *name) {
    void *e = event_manager_create(0, name, 22, nullptr);
    EXPECT_NE(e, nullptr) << name;
    evms_.push_back(e);
    return e;
  }

  // A named manager whose channel is bound.
  void *channel(const char *name) {
    void *e = make_evm(name);
    EXPECT_EQ(hostos_msg_channel_bind(e, name), 0) << name << ": " << errno;
    return e;
  }

 private:
  std::vector<void *> evms_;
};

}  // namespace lctest
