// The slow-path plug-in's test world: fresh stand-ins, the plug-in loaded by the packet-path host as the platform
// loads it, its records read where the library keeps them, and contexts built as clients send them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hostos/rundir/rundir.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos_test.h"
#include "sppplat_internal.h"

namespace sppplat_test {

class World : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(0, hostos_spp_load(SPPPLAT_PATH)) << hostos_spp_last_error();
  }
  void TearDown() override {
    if (gen() != nullptr) hostos_spp_deregister();
    EXPECT_EQ(0, hostos_spp_unload()) << hostos_spp_last_error();
    lctest::HostosTest::TearDown();
  }

  // The plug-in's general context (NULL when it has none).
  static velkor_spp_gen_ctx *gen() {
    auto **p = static_cast<velkor_spp_gen_ctx **>(hostos_spp_sym("p_gen_ctx"));
    return p != nullptr ? *p : nullptr;
  }
  static void registered() { ASSERT_EQ(0, hostos_spp_register()); }
  // The light edition's marker file, under the run directory.
  static void plant_light_marker() {
    char path[512];
    ASSERT_EQ(0, hostos_path_mkparents("/opt/tarvo/sliqor/am_i_sliqor", path, sizeof path));
    FILE *f = fopen(path, "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
  }

  // The text a command leaves; "<no command>" when none matches.
  static std::string run(const char *line) {
    char *out = hostos_spp_command(line);
    if (out == nullptr) return "<no command>";
    std::string s = out;
    free(out);
    return s;
  }
};

}  // namespace sppplat_test
