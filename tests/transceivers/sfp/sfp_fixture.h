// Shared fixture of the SFP library tests: a simulated SFF-8472 module and a port created on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostos/sim/module/module_sff8472.h"
#include "sfp/sfpdrv.h"
#include "tests/support/hostos_test.h"

namespace sfptest {

class SfpTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the images from desc_ (after the test changed it) and loads them into a fresh module.
  void load();
  sfp_port_create_args args() const;
  // Creates the port on the module; returns the create code.
  int create(uint32_t init_module = 0);
  // Same, with arguments the test adjusted.
  int create_with(const sfp_port_create_args &a);
  std::vector<hostos_sfp_access> log() const;
  size_t count(uint8_t dir, uint8_t dev, uint32_t offset) const;
  // Trace lines of buffer "sfp_err"/"sfp_evt" written since the fixture started.
  std::vector<std::string> lines(const char *buf) const;
  bool traced(const char *buf, const std::string &needle) const;

  hostos_sff8472_desc desc_{};
  uint8_t a0_[256]{};
  uint8_t a2_[256]{};
  hostos_sfp_module *m_ = nullptr;
  sfp_port_ctx *port_ = nullptr;
  std::string marker_;
  // The library's buffers (same names), for port contexts a test builds itself.
  void *trc_[2] = {nullptr, nullptr};
};

}  // namespace sfptest
