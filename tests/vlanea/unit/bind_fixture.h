// Fixture of the bind tests: a host event manager, a profile with three NPUs on rack 2, the agent's prints on.
#pragma once

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "vlanea_fixture.h"

namespace vlanea_test {

class Bind : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    evm_ = event_manager_create(0, "/dev/vlanea_host", 0, nullptr);
    ASSERT_NE(nullptr, evm_);
    ASSERT_EQ(0, hostos_platform_set("npus", "3"));
    ASSERT_EQ(0, hostos_syspro_set("config_get_max_num_npus", 3));
    ASSERT_EQ(0, hostos_platform_set("rack", "2"));
    enable_debug({4, 5});
  }
  void TearDown() override {
    if (g_imc_conn_ctx != nullptr) imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
    VlaneaTest::TearDown();  // stops the forwarder thread first
    event_manager_destroy(evm_);
  }
  uint32_t bind() { return dnx_eth_ea_plat_bind(evm_, &conn_); }

  // Waits (in real time) until cond holds, at most two seconds.
  template <class C>
  static bool eventually(C cond) {
    for (int i = 0; i < 2000; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }
  // The blocked-signal mask of the thread named "DNX VLAN EA PLAT THD" (its first 15 bytes), from /proc.
  static uint64_t forwarder_blocked() {
    DIR *d = opendir("/proc/self/task");
    uint64_t mask = 0;
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "DNX VLAN EA PLA") continue;
      std::ifstream status(task + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) mask = std::stoull(line.substr(7), nullptr, 16);
    }
    if (d != nullptr) closedir(d);
    return mask;
  }
  static bool fwd_registered() { return hostos_fwd_registered("DNX VLAN EA", nullptr) == 1; }

  void *evm_ = nullptr;
  eth_ea_plat_conn_h_type conn_ = nullptr;
};

}  // namespace vlanea_test
