// The world both resource-programming suites start from: contexts, window and TM state fresh for each case.
#pragma once

#include "qosea_fixture.h"
#include "qosea_tm.h"
#include "qosea_world.h"

extern "C" void *fwdlib_imc_attr_conn;

namespace rsrctest {

class RsrcWorld : public qoseatest::QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    ASSERT_EQ(qoseatest::world_up(), 0u);
  }
  void TearDown() override {
    qosea_tm_reset_for_test();
    qoseatest::world_down();
    QoseaTest::TearDown();
  }
};

}  // namespace rsrctest
