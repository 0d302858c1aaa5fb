// The create and delete slots of libmainportea.so driven through the main-port host: what reaches the object store,
// the PIDB, the QoS client, the vether server and the MAC-port plug-in, interface by interface.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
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

namespace {

constexpr uint32_t kL1port = 443;
constexpr uint32_t kWatchdog = 460;

class MainPortCreate : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[0], 1);
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], 1);
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
    for (uint16_t p = 0; p < 8; p++) ASSERT_EQ(0, hostos_platform_set_nif(0, p, 4u * p));
    ASSERT_EQ(0, hostos_ethea_load(MAINPORTEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0, hostos_ethea_mp_init(nullptr, 0));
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
};

TEST_F(MainPortCreate, ABatchCreatesEachPortWithItsRecords) {
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1"), intf(0x2000, "TenGigE0_0_0_2")};
  std::vector<hostos_ethea_mp_result> out(batch.size());
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 2, 0, out.data()));
  for (size_t i = 0; i < out.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, out[i].status);
    EXPECT_NE(~uint64_t{0}, out[i].pic);
  }
  for (size_t i = 0; i < debug_ctl_output_count(); i++) {
    char t[512];
    debug_ctl_output(i, t, sizeof t);
    printf("DBG %s\n", t);
  }
  EXPECT_EQ(4u, l1(0x1000, "fec"));
  EXPECT_EQ(2u, l1(0x1000, "flowcontrol"));
  EXPECT_EQ(4u, l1(0x1000, "loopback"));
  EXPECT_EQ(1514u, l1(0x1000, "mtu"));
  EXPECT_EQ(2u, l1(0x1000, "num_priorities"));
  vether_intf_create_rec v{};
  ASSERT_EQ(0, hostos_vether_intf_get(0x1000, &v, nullptr, nullptr));
  EXPECT_STREQ("HundredGigE0_0_0_1", v.name);
  EXPECT_EQ(1, v.port);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(0x2000, &e));
  EXPECT_EQ(30u, e.info.intf_type);
}

}  // namespace
