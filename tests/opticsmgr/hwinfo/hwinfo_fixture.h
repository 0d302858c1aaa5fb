// Card 0 (slot 3) with controller 0 of four 100G ports holding modules, built the way start-up builds it; each
// port has its main interface handle. Helpers write the port's status and identity block as the platform
// would report them and call the hardware-information callbacks as the client library does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "optics_coh_records.h"
#include "optics_driver_lib.h"
#include "optics_events.h"
#include "optics_queue.h"
#include "port_fixture.h"

namespace hwinfotest {

constexpr uint32_t kIfh = 0x3000;  // main handle of port p: kIfh + 0x10 p; lane k: + 1 + k

inline uint32_t ifh(uint32_t p, int lane = -1) { return kIfh + 0x10 * p + static_cast<uint32_t>(lane + 1); }

class HwInfoTest : public porttest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // The busy skips trace into the periodic buffer.
    ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_PERIODIC], "optics_periodic", 65536, 0xb02,
                                      "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
  }
  void TearDown() override {
    drain();
    PortTest::TearDown();
  }
  // What the insertion handling an enable runs left queued goes, timers with it.
  void drain() {
    for (Optics_Ctrl_ctx &ctrl : ctx_->card[0].controller)
      for (optics_ctx &port : ctrl.optics)
        while (port.op_list != nullptr) remove_req_from_op_list(0, port.port, ctrl.idx);
  }
  // The card with controller words and port words for all four ports, then further lines.
  void make(const std::string &ctrl_words = "", const std::string &port_words = "", const std::string &lines = "") {
    drain();
    build("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4 " + ctrl_words +
          "\nport 0 0-3 speed=100000000 " + port_words + "\nmodule 0 0-3 type=10 speed=100000000\n" + lines);
    for (uint32_t p = 0; p < 4; ++p) {
      optics_ctx *o = port(0, p);
      o->ifhandles[0] = ifh(p);
      o->ifh_count = 1;
      o->optics_type = 10;
      snprintf(o->optics_type_str, sizeof o->optics_type_str, "QSFP28 100G TYPE%u", p);
    }
    ctx_->xcvr_disable_supported = 1;  // the platform's word; start-up's copy of it is 0 here
  }
  // Breakout lanes 0..n-1 of the port with their handles.
  void lanes(uint32_t p, uint32_t bo, uint32_t n) {
    optics_ctx *o = port(0, p);
    o->bo_type = bo;
    for (uint32_t k = 0; k < n; ++k) o->ifhandles[1 + k] = ifh(p, static_cast<int>(k));
    o->ifh_count = static_cast<uint8_t>(1 + n);
  }
  // The status the platform answers for the port.
  static void set_status(uint32_t p, const optics_hw_status_alarms &s) {
    ASSERT_EQ(0, hostos_card_set_port_blocks(0, p, &s, nullptr, nullptr));
  }
  // One record per handle, through the get-hardware-information callback.
  static std::vector<optics_hw_info_rec> get(const std::vector<uint32_t> &handles) {
    std::vector<optics_hw_info_rec> recs(handles.size());
    memset(static_cast<void *>(recs.data()), 0, recs.size() * sizeof recs[0]);
    std::vector<uint32_t> h = handles;
    optics_retrieve_hw_info_cb(static_cast<uint32_t>(h.size()), h.data(), recs.data());
    return recs;
  }
  static bool all_zero(const optics_hw_info_rec &r) {
    static const optics_hw_info_rec zero{};
    return memcmp(&r, &zero, sizeof r) == 0;
  }
};

// A plain module's identity block.
inline hw_id_block identity(const char *vendor = "ACME OPTICS", const char *pid = "QSFP-100G-SR4") {
  hw_id_block b;
  memset(&b, 0, sizeof b);
  snprintf(b.manufacturer, sizeof b.manufacturer, "%s", vendor);
  snprintf(b.revision, sizeof b.revision, "%s", "A1");
  snprintf(b.vid, sizeof b.vid, "%s", "V02");
  snprintf(b.pid, sizeof b.pid, "%s", pid);
  b.type_valid = 1;
  snprintf(b.adapter_type, sizeof b.adapter_type, "%s", "QSFP28");
  snprintf(b.part_number, sizeof b.part_number, "%s", "PN-4711");
  snprintf(b.serial, sizeof b.serial, "%s", "SN0042");
  b.oui[0] = 0x00;
  b.oui[1] = 0x1b;
  b.oui[2] = 0xc5;
  b.vendor_data_present = 1;
  memcpy(b.date_code, "20260214", 8);  // eight characters: only seven are shown
  b.version = 0x0203;
  return b;
}

inline void set_identity(optics_ctx *p, const hw_id_block &b) { memcpy(p->hw_info, &b, sizeof b); }

}  // namespace hwinfotest
