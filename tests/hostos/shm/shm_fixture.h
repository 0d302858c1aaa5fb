// Fixture for the shared-memory suites: a fresh run directory, and nothing left behind in /dev/shm, in the
// fault table or mapped at a window address.
#pragma once

#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos_test.h"

class ShmFixture : public lctest::HostosTest {
 protected:
  void TearDown() override {
    shmwin_ctl_close_all();
    hostos_shm_inject_clear();
    hostos_shm_unlink_all();
    lctest::HostosTest::TearDown();
  }
};
