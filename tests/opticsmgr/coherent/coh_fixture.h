// Card 0 (slot 3) of a coherent card with coherent modules, its ports wired the way the core leaves them after
// the Optics controllers exist, the client library connected to the interface-manager stand-in, and the PTAH and
// PM simulators clean. CoherentDSP create and delete completions reach the coherent code as the core hands them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pm/pm_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_driver_lib.h"
#include "port_fixture.h"

namespace cohtest {

using porttest::G;
constexpr uint32_t kOptIfh = 0x50000;  // Optics handle of port p: kOptIfh + p (apart from the IM's own)

class CohTest : public porttest::PortTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the card: ports 0-3 at 400G, coherent modules (type `type`) in `modules` ports; extra lines appended.
  void build_coh(const std::string &modules = "0-3", uint32_t type = 208, const std::string &extra = "");
  // Wires a port as present and coherent with its Optics handle, the power granted and the controller active.
  void wire(uint32_t ctrl, uint32_t p, uint32_t type = 208);
  // A row the interface manager already holds (requests for unknown handles are retried by the library).
  static void im_row(uint32_t ifh, const std::string &name, uint16_t type);
  // Dispatches the manager's event manager until idle (the library's replies and completions).
  int run() { return hostos_evm_run_until_idle(evm_); }
  // Creates the CoherentDSP controller of the port through the interface manager, completion included.
  void create_dsp(optics_ctx *p);
  static optics_shmem_data &sd(optics_ctx *p) { return p->restart_rec->coh; }
  // Sends to the interface manager since the start, as 'C', 'D', 'U' (others '?'); resync markers left out.
  static std::string sends();

  void *evm_ = nullptr;
  optics_driver_lib_callbacks cbs_{};
};

}  // namespace cohtest
