// The main-port host with libmainportea.so loaded on a card of eight 100G ports: interfaces to create, readers of
// what reached the object store, the PIDB and the QoS client, and the MAC-port plug-in installed.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos_test.h"
#include "mainportea/mac_port.h"


#include <gtest/gtest.h>

namespace mainport_test {

inline constexpr uint32_t kL1port = 443;
inline constexpr uint32_t kWatchdog = 460;

class MainPortCreate : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    if (getenv("MP_ECHO")) {
      debug_ctl_set_echo(stderr);
      debug_ctl_set_entry(&dnx_vee_dbg_event_types[0], 1);
      debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], 1);
    }
    SetUp_world(false);
  }
  void TearDown() override {
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }

  static hostos_ethea_mp_intf intf(uint32_t ifh, const char *name) {
    hostos_ethea_mp_intf i{};
    i.ifh = ifh;
    std::snprintf(i.name, sizeof i.name, "%s", name);
    i.settings.admin_up = 1;
    i.settings.speed = 100000;
    i.settings.mtu = 1514;
    std::memcpy(i.settings.mac, "\x00\x11\x22\x33\x44\x55", 6);
    i.settings.fec = 3;
    i.settings.fc = 1;
    i.settings.lb = 2;
    i.settings.dplx = 2;
    hostos_im_intf im{};
    im.ifh = ifh;
    std::snprintf(im.name, sizeof im.name, "%s", name);
    hostos_im_add(&im);
    // The NPU's statistics object of the port, which the statistics library reads the handle of.
    const uint64_t stats_key = ifh | uint64_t{30} << 32;
    const uint8_t npu = 0;
    hostos_npuobj_ctl_put(444, &stats_key, 8, "npu_id", 0, &npu, 1);
    return i;
  }
  static uint64_t l1(uint32_t ifh, const char *field) {
    uint64_t v = UINT64_MAX;
    hostos_npuobj_ctl_get(kL1port, &ifh, 4, field, 0, 0, &v);
    return v;
  }

  // The port-properties record the port object holds (zeros when it cannot be read).
  static optics_port_prop l1_props(uint32_t ifh) {
    optics_port_prop out{};
    dpa_l1port *o = dpa_l1port_ctor();
    dpa_l1port_set_key(o, ifh);
    if (dpa_l1port_get(o) == 0) dpa_l1port_get_port_properties(o, reinterpret_cast<uint8_t *>(&out), sizeof out);
    dpa_l1port_dtor(o);
    return out;
  }

  static uint64_t l1_l2cp(uint32_t ifh) {
    uint64_t v = UINT64_MAX;
    hostos_npuobj_ctl_get(36, &ifh, 4, "l2cp_proto", 0, 0, &v);
    return v;
  }
  // The interface manager learns a port's connection id (its local port id) once the port is up.
  static void learn_cid(uint32_t ifh, uint32_t cid) {
    hostos_im_intf im{};
    ASSERT_EQ(0, hostos_im_get(ifh, &im));
    im.has_cid = 1;
    im.cid = cid;
    ASSERT_EQ(0, hostos_im_remove(ifh));
    ASSERT_EQ(0, hostos_im_add(&im));
  }
  static bool l1_present(uint32_t ifh) { return l1(ifh, "intf") == ifh; }
  static bool wd_present(uint32_t ifh) {
    uint64_t hdl = 0;
    uint32_t uses = 0;
    return hostos_npuobj_ctl_object(kWatchdog, &ifh, 4, &hdl, &uses) == 0;
  }
  static bool voq_present(uint32_t ifh) {
    uint32_t base = 0, conn = 0;
    return hostos_qosclient_ctl_default_voq(ifh, &base, &conn) == 1;
  }
  static bool pidb_present(uint32_t ifh) {
    hostos_pidb_entry e{};
    return hostos_pidb_get(ifh, &e) == 0;
  }
  // Five 100G ports, ports 1 to 5 of the card.
  static std::vector<hostos_ethea_mp_intf> five() {
    std::vector<hostos_ethea_mp_intf> b;
    for (uint32_t n = 1; n <= 5; n++) b.push_back(intf(0x1000 * n, ("HundredGigE0_0_0_" + std::to_string(n)).c_str()));
    return b;
  }
  // A plug-in copied into the agent's plug-in folder under the file name the agent opens.
  static std::string install_plugin(const char *lib, const char *file) {
    char dir[4096];
    EXPECT_EQ(0, hostos_path("/pkg/lib/vether/", dir, sizeof dir));
    std::filesystem::create_directories(dir);
    chmod(dir, 0755);
    const std::string to = std::string(dir) + "/" + file;
    std::filesystem::copy_file(lib, to, std::filesystem::copy_options::overwrite_existing);
    chmod(to.c_str(), 0755);
    return to;
  }
  static std::string install_mac_port(const char *lib = MP_PLUGIN_OK) {
    return install_plugin(lib, "libdnx_vether_mac_port.so");
  }
  // A fresh agent (stand-ins reset, the plug-in installed, 8-priority mode or not).
  void restart(bool eight) {
    hostos_ethea_unload(0);
    hostos_ctl_reset_all();
    SetUp_world(eight);
  }
  void SetUp_world(bool eight) {
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
    for (uint16_t p = 0; p < 8; p++) {
      ASSERT_EQ(0, hostos_platform_set_nif(0, p, p));
      uint8_t props[192] = {};
      props[0] = 0x11;  // a module type outside the L2 control-protocol ones
      props[8] = 1;     // present
      ASSERT_EQ(0, hostos_optics_dispatch_set_props(p, 0, props));
    }
    if (eight) {
      ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("8p"));
    }
    ASSERT_EQ(0, hostos_ethea_load(MAINPORTEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0, hostos_ethea_mp_init(nullptr, 0));
  }
};

}  // namespace mainport_test
