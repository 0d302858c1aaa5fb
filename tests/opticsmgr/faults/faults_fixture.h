// Card 0 (rack 0, slot 3) with controllers 0 and 1, eight ports and two PHYs each, their fault flags in a restart
// data block, checkpointing as the active manager, the alarms trace open and an event manager to register on.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/common/ctl.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "opticsmgr_test.h"

namespace faults_test {

// Prepares one present card with zeroed fault flags and gives the fault tests short ways to read
// results. SetUp links the context, card, controllers, ports and PHYs to one restart slice, so the
// code under test and the tests look at the same flags. It also starts checkpointing and creates
// the event manager, but leaves registration with the fault manager to the tests. The helpers then
// let a test compare the flag, the fault manager's state and the trace buffers.
constexpr uint32_t kSlot = 3;
constexpr uint32_t kNodeId = 0x01000300;  // rack 0, slot 3, instance 0
constexpr uint32_t kPlatformFault = 0x5a5a0001;

class FaultsTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_ALARMS_PM], "optics_alarms_pm", 65536, 0xb02,
                                      "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
    // The handle is global and registration sets it, so it is cleared here to start unregistered.
    optics_pfm_fm_handle = nullptr;
    ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
    ctx_->nodeid = kNodeId;
    ctx_->platform_fault = kPlatformFault;
    slice_ = std::make_unique<optics_restart_card_slice>();
    memset(static_cast<void *>(slice_.get()), 0, sizeof *slice_);
    add_card(0, kSlot, slice_.get());
    ASSERT_EQ(0, optics_chkpt_init());
    evm_ = hostos_evm_new("faults_test");
    ASSERT_NE(nullptr, evm_);
  }

  void TearDown() override {
    // A registration held by the simulator points at this event manager, so the simulators are
    // reset before it is destroyed.
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    optics_pfm_fm_handle = nullptr;
    OpticsMgrTest::TearDown();
  }

  // The slice is borrowed: the context keeps pointers into it, so the caller must keep it alive
  // while the card is in use.
  void add_card(uint32_t c, uint32_t slot, optics_restart_card_slice *slice) {
    optics_card_ctx &card = ctx_->card[c];
    card.idx = c;
    card.present = 1;
    card.rack = 0;
    card.slot = slot;
    // Slot 3 gives 0x01000300, equal to kNodeId, and slot 6 gives 0x01000600.
    card.nodeid = 0x01000000u | slot << 8;
    card.num_controllers = 2;
    card.driver_ctx = ctx_;
    card.restart_slice = slice;
    for (uint32_t k = 0; k < 2; ++k) {
      Optics_Ctrl_ctx &ctl = card.controller[k];
      ctl.idx = (uint8_t)k;
      ctl.card = &card;
      ctl.start_port = 0;
      ctl.num_ports = 8;
      ctl.num_phys = 2;
      // The wiring covers the array's full size rather than num_ports, so a port beyond the
      // configured count still has flags behind it.
      for (uint32_t p = 0; p < OPTICS_MAX_PORTS; ++p) {
        optics_ctx &port = ctl.optics[p];
        port.port = (uint8_t)p;
        port.controller = &ctl;
        port.state = OPTICS_STATE_PRESENT;
        port.alarm_flags = slice->port_alarm_flags[k][p];
        port.restart_rec = &slice->port_restart[k][p];
      }
      for (uint32_t h = 0; h < OPTICS_MAX_PHYS; ++h) {
        ctl.phy[h].idx = (uint8_t)h;
        ctl.phy[h].controller = &ctl;
        ctl.phy[h].alarm_flags = slice->phy_alarm_flags[k][h];
      }
    }
  }

  optics_pfm_alarm_flag &flag(uint32_t ctrl, uint32_t port, uint32_t index) {
    return slice_->port_alarm_flags[ctrl][port][index];
  }
  optics_pfm_alarm_flag &phy_flag(uint32_t ctrl, uint32_t phy, uint32_t index) {
    return slice_->phy_alarm_flags[ctrl][phy][index];
  }

  // State of a port fault at the fault manager: 1 raised, 0 cleared, -1 never declared.
  static int fm_port_state(uint32_t index, uint32_t port, uint32_t slot = kSlot, hostos_fm_fault *out = nullptr) {
    uint32_t type = 0;
    uint64_t tag = 0;
    uint16_t level = 0;
    // -2 marks an index the fault table refuses, apart from the three states of the fault manager.
    if (optics_pfm_fault_info_get(index, &type, &tag, &level) != 0) return -2;
    // 10 is the element type of a port in the owner id. The controller is not part of the lookup,
    // so port 5 of controllers 0 and 1 cannot be told apart here.
    return hostos_fm_fault_state(type, tag, 0, slot, 10, port, out);
  }

  // Whether buffer `buf` holds the line `text` (a trailing newline of the trace format is not kept).
  static bool traced(const char *buf, std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return optest::has_trace_line(buf, text);
  }

  static hostos_fm_fault declared(size_t i) {
    hostos_fm_fault f{};
    // A missing entry is reported without ending the test, and the caller then compares against a
    // zeroed fault.
    EXPECT_EQ(0, hostos_fm_declared_get(i, &f)) << i;
    return f;
  }

  static size_t count_lines(const char *buf, const std::string &text) {
    size_t n = 0;
    for (const std::string &l : optest::trace_lines(buf)) n += l == text ? 1 : 0;
    return n;
  }

  std::unique_ptr<optics_restart_card_slice> slice_;
  void *evm_ = nullptr;
};

}  // namespace faults_test
