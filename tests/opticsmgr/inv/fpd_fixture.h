// Fixture of the FPD suites: the inventory fixture with the simulated card's FPD operation sets taken as
// start-up takes them, and helpers for the description's FPD entity ids and the flash maps.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "hostos/sim/fpd/fpd_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "inv_fixture.h"
#include "optics_inventory.h"

namespace fpdtest {


inline std::string fpd_line(const std::string &name, uint32_t n) { return invtest::line(6, 9, 0x23, name, 0, 0, invtest::tagged(0x77, n)); }

inline size_t syslogs(const char *mnemonic) {
  size_t k = 0;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    syslog_ctl_get(i, &m);
    if (strcmp(m.mnemonic, mnemonic) == 0) k++;
  }
  return k;
}

class FpdDevTest : public invtest::CpmiTest {
 protected:
  void SetUp() override {
    CpmiTest::SetUp();
    hostos_card_fpd_sim(1);
    take_ops();
    snprintf(card_->card_name, sizeof card_->card_name, "SIM-LC");
    snprintf(ctx_->node_name, sizeof ctx_->node_name, "0/1/CPU0");
    optics_fpd_devs()->fpd_count = 0;
    syslog_ctl_clear();
  }
  void TearDown() override {
    if (parser_ != nullptr) inv_parser_hal_close_file(parser_);
    ctrl_->inv_parser_handle = nullptr;
    CpmiTest::TearDown();
  }
  // The simulated card's operation sets, as start-up takes them.
  void take_ops() {
    optics_pd_fpd_input in{};
    in.progress_cb = optics_fpd_flash_progress_cb;
    optics_pd_fpd_output out{};
    ASSERT_EQ(0, optics_driver_pd_fpd_init(&in, &out));
    static_assert(sizeof out.fpga == sizeof optics_fpd_devs()->fpd_info[0], "set size");
    memcpy(&optics_fpd_devs()->fpd_info[0], &out.fpga, sizeof out.fpga);
    memcpy(&optics_fpd_devs()->fpd_info[1], &out.module, sizeof out.module);
  }
  // The description's FPD entity ids, opened as controller 0's description.
  void fpd_ids(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += fpd_line(names[i], (uint32_t)i + 1);
    // A description of its own per call: the parser selects the first registered one that matches.
    const std::string pid = "FPD-" + std::to_string(++descriptions_);
    describe(text, invtest::kPi, invtest::kPd, pid.c_str());
    inv_parser_open_req req{};
    req.pi_hw_type = invtest::kPi;
    req.pd_hw_type = invtest::kPd;
    snprintf(req.pid, sizeof req.pid, "%s", pid.c_str());
    ASSERT_NE(nullptr, parser_ = inv_parser_hal_open_file(&req));
    ctrl_->inv_parser_handle = parser_;
  }
  static void map(uint32_t set, uint32_t kind, std::vector<hostos_card_fpd_entry> e, uint32_t expected) {
    ASSERT_EQ(0, hostos_card_fpd_set_map(set, kind, e.data(), (uint32_t)e.size(), expected));
  }
  int build(std::string *text = nullptr) {
    char err[256] = "x";
    const int rc = optics_fpd_eids_from_xml(ctx_, err, sizeof err);
    if (text != nullptr) *text = err;
    return rc;
  }
  // The usual card: main FPGA (sequence 1), daughter-card FPGA (0) and the module of port 0 (2).
  void usual_card() {
    fpd_ids({"MIFPGA", "DC_MIFPGA", "QDD_FW_C0_P00"});
    map(0, 0, {{0, "MIFPGA", 1}, {2, "DC_MIFPGA", 0}}, 2);
    map(1, 0, {{4, "QDD_FW_C0_P00", 2}}, 1);
    ASSERT_EQ(0, build());
    ASSERT_EQ(3u, optics_fpd_devs()->fpd_count);
  }
  // The usual card with its main FPGA registered with the FPD driver service: that registration's record.
  fpd_drv_reg registered_fpga() {
    usual_card();
    dev(0)->init_state = OPTICS_FPD_INIT_READY;
    optics_fpd_devs()->fpga_inst[0].present = 1;
    optics_fpd_card_init(ctx_);
    fpd_drv_reg rec{};
    EXPECT_EQ(0, hostos_fpd_device(0, &rec, nullptr, nullptr, nullptr));
    return rec;
  }
  optics_fpd_data *dev(uint32_t type) { return optics_get_fpd_data_by_slot_devtype(card_->slot, type); }

  void *parser_ = nullptr;
  int descriptions_ = 0;
};

}  // namespace fpdtest
