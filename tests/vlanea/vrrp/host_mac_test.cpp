// Slot 17 of libvlanea.so loaded by the Ethernet EA host harness, called on the host's thread after a bind that
// set up the VRRP contexts: a VRRP MAC reaches the interface's VRID table, and the slot's own checks answer.
#include <cstring>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos_test.h"

namespace {

class HostMac : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // Loads, enters and binds the library; the connection handle it hands back.
  eth_ea_plat_conn_h_type bind() {
    EXPECT_EQ(0, hostos_syspro_set("config_get_max_num_npus", 2));
    EXPECT_EQ(0, hostos_ethea_load(VLANEA_PATH, 0)) << hostos_ethea_last_error();
    EXPECT_EQ(0u, hostos_ethea_init(0, 0));
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    eth_ea_plat_conn_h_type conn = nullptr;
    struct ctx {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type *conn;
      uint32_t rc;
    } c{ops, &conn, 1};
    EXPECT_EQ(0, hostos_ethea_on_host([](void *p) {
      auto *k = static_cast<ctx *>(p);
      k->rc = k->ops->bind(hostos_ethea_host_evm(), k->conn);
    }, &c));
    EXPECT_EQ(0u, c.rc);
    return conn;
  }
};

TEST_F(HostMac, AVrrpMacThroughTheSlotReachesTheVridTable) {
  const uint32_t ifh = 0x100;
  eth_ea_plat_conn_h_type conn = bind();
  hostos_im_intf r{};
  r.ifh = ifh;
  ASSERT_EQ(0, hostos_im_add(&r));
  ASSERT_EQ(0, hostos_pidb_seed(ifh));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
  e.info.npu_mask = 0x3;
  ASSERT_EQ(0, hostos_pidb_put(&e));
  eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, 1, nullptr);
  uint8_t plat_ctx[4] = {0, 0, 0, 0};  // an L3 interface
  ASSERT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, plat_ctx));

  const uint8_t mac[7] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x2A, 1};
  const uint8_t *new_lists[1] = {mac}, *old_lists[1] = {nullptr};
  uint32_t status[1] = {0}, ok = 0, new_counts[1] = {1}, old_counts[1] = {0};
  EXPECT_EQ(0u, hostos_ethea_mac_update(conn, 1, 1, status, &ok, &ifh, &idb, new_counts, new_lists, old_counts,
                                        old_lists, 0));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(1u, ok);
  dpa_fhrp *o = dpa_fhrp_ctor();
  dpa_fhrp_set_key(o, ifh);
  ASSERT_EQ(0, dpa_fhrp_get(o));
  uint8_t v4[288] = {};
  ASSERT_EQ(0, dpa_fhrp_get_current_v4_vrid_bmap(o, v4, sizeof v4));
  dpa_fhrp_dtor(o);
  EXPECT_EQ(1u << (42 % 8), v4[42 / 8]);

  // A connection that is not the library's: refused before anything is read.
  int foreign = 0;
  status[0] = 0;
  ok = 7;
  EXPECT_EQ(22u, hostos_ethea_mac_update(&foreign, 1, 1, status, &ok, &ifh, &idb, new_counts, new_lists, old_counts,
                                         old_lists, 0));
  EXPECT_EQ(7u, ok);
  eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
}

TEST_F(HostMac, WithoutALoadedSlotTheDriverSaysSo) {
  uint32_t status[1] = {0}, ok = 0, ifh = 1, n = 0;
  EXPECT_EQ(HOSTOS_ETHEA_NO_SLOT, hostos_ethea_mac_update(nullptr, 1, 1, status, &ok, &ifh, nullptr, &n, nullptr, &n,
                                                          nullptr, 0));
}

}  // namespace
