// A QSFP port on the module simulator: the fixture builds an SFF-8636 image, loads it into a simulated module
// and creates the port with the simulator's callbacks.
#pragma once

#include <pthread.h>

#include <array>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/module/module.h"
#include "hostos_test.h"
#include "qsfp/qsfpdrv.h"
#include "qsfp_os.h"

namespace qsfptest {

class QsfpTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the image from `desc` and loads it (256 bytes when flat).
  void load();
  qsfp_port_create_args args();
  // Creates the port; the result code must be `want`.
  qsfp_port_ctx *create(int want = 0, uint32_t hw_init = 1);
  qsfp_port_ctx *create_with(const qsfp_port_create_args &a, int want);
  void del();
  // Moves the clock and dispatches the library's event manager on this thread, which runs the due timers.
  void advance_and_fire(uint64_t ms);
  // The event manager every port of this test program is created with (the library keeps the first one).
  static void *evm();

  uint8_t peek(uint8_t page, uint32_t off);
  bool traced(const std::string &needle, qsfp::os::TraceBuf buf = qsfp::os::kEvt);
  // Successful writes to (page, off) since the last log clear.
  size_t writes(uint8_t page, uint32_t off) { return hostos_module_writes_to(mod, page, off); }
  std::vector<hostos_module_access> log();

  hostos_sff8636_desc desc{};
  std::array<uint8_t, HOSTOS_MODULE_IMAGE_SIZE> image{};
  hostos_module *mod = nullptr;
  pthread_mutex_t port_mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_ctx *port = nullptr;
  qsfp_port_create_result result{};

 public:
  // What the callbacks saw (the callbacks are plain functions).
  static int init_done_calls;
  static uint32_t admin_pending;
  static int admin_end_calls;
};

}  // namespace qsfptest
