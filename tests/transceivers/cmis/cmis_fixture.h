// A QSFP-DD port on the CMIS module simulator.
#pragma once

#include <pthread.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/module/module_cmis.h"
#include "hostos_test.h"
#include "qsfp/qsfp_cmis.h"
#include "qsfp/qsfpdrv.h"
#include "qsfp_os.h"

namespace cmistest {

// Holds one module and one port at a time. SetUp() only fills desc with defaults; mod stays null
// until build() or create(), and the helpers that use mem() work on that module.
class CmisTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the module from `desc` (replacing an earlier one).
  void build();
  qsfp_port_create_args args(uint32_t hw_init = 1);
  // Checks the driver's return code against want and builds the module if there is none yet, so
  // poke() before create() needs an explicit build().
  qsfp_port_ctx *create(int want = 0, uint32_t hw_init = 1, uint32_t oper_mode = 0);
  void del();

  hostos_module *mem() { return hostos_cmis_memory(mod); }
  uint8_t peek(uint8_t page, uint32_t off);
  void poke(uint8_t page, uint32_t off, uint8_t v);
  size_t writes(uint8_t page, uint32_t off) { return hostos_module_writes_to(mem(), page, off); }
  size_t write_count();
  size_t reads_of(uint8_t page, uint32_t off);
  void clear_log() { hostos_module_log_clear(mem()); }
  bool traced(const std::string &needle, qsfp::os::TraceBuf buf = qsfp::os::kEvt);
  static void *evm();

  hostos_cmis_desc desc{};
  hostos_cmis_module *mod = nullptr;
  // Handed to the port as its lock by address, so it must outlive the port.
  pthread_mutex_t port_mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_ctx *port = nullptr;
  qsfp_port_create_result result{};
};

}  // namespace cmistest
