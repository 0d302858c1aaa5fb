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
#include "tests/vlanea/vlanea_world.h"

namespace {

class HostMac : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // An L3 interface on NPUs 0 and 1 as the create left it: its PIDB record and its host record with an L3 context.
  static eth_ea_idb_h_type l3_intf(uint32_t ifh, uint8_t *plat_ctx) {
    hostos_im_intf r{};
    r.ifh = ifh;
    EXPECT_EQ(0, hostos_im_add(&r));
    EXPECT_EQ(0, hostos_pidb_seed(ifh));
    hostos_pidb_entry e{};
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.npu_mask = 0x3;
    EXPECT_EQ(0, hostos_pidb_put(&e));
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, 1, nullptr);
    EXPECT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, plat_ctx));
    return idb;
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
  uint8_t plat_ctx[4] = {};
  eth_ea_idb_h_type idb = l3_intf(ifh, plat_ctx);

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

// A refused MAC update leaves nothing: the VRID table it made for the interface goes again, and a table that was
// there before stays as it was. The host's next good update makes it anew.
TEST_F(HostMac, ARefusedUpdateLeavesNoVridTableItMade) {
  eth_ea_plat_conn_h_type conn = bind();
  const uint8_t vrrp[7] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x2A, 1};
  // An HSRP IPv6 MAC is refused without VRRP scale (after the VRRP one sorted before it went in).
  const uint8_t vrrp_and_hsrp6[14] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x2B, 1, 0x00, 0x05, 0x73, 0xA0, 0x01, 0x02, 1};
  struct row {
    const char *what;
    bool table_before;
    const uint8_t *list;
    uint32_t count;
    bool npu_refuses;
    uint32_t code;
  };
  const row rows[] = {
      {"HSRP IPv6 refused", false, vrrp_and_hsrp6, 2, false, 95},
      {"the NPU refuses", false, vrrp, 1, true, 5},
      {"a list missing for its count", false, nullptr, 1, false, 22},
      {"HSRP IPv6 refused, table there before", true, vrrp_and_hsrp6, 2, false, 95},
      {"the NPU refuses, table there before", true, vrrp, 1, true, 5},
  };
  uint32_t ifh = 0x100;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ifh += 0x100;
    uint8_t plat_ctx[4] = {};
    eth_ea_idb_h_type idb = l3_intf(ifh, plat_ctx);
    uint32_t status[1] = {0}, ok = 0, none = 0, one = 1;
    const uint8_t *no_list[1] = {nullptr};
    if (r.table_before) {
      // An ordinary MAC gets the interface its (empty) table.
      const uint8_t plain[7] = {0x02, 0, 0, 0, 0, 1, 1};
      const uint8_t *lists[1] = {plain};
      ASSERT_EQ(0u, hostos_ethea_mac_update(conn, 1, 1, status, &ok, &ifh, &idb, &one, lists, &none, no_list, 0));
      ASSERT_TRUE(vlanea_world::has_object(DPA_TABLE_ID_FHRP, ifh));
    }
    const int snap = hostos_npuobj_ctl_snapshot();
    if (r.npu_refuses) {
      ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE),
                                          hostos_npuobj_ctl_key(DPA_TABLE_ID_FHRP, &ifh, 4), 5, 0, 1));
    }
    const uint8_t *lists[1] = {r.list};
    const uint32_t counts[1] = {r.count};
    status[0] = 0;
    EXPECT_EQ(r.code, hostos_ethea_mac_update(conn, 1, 1, status, &ok, &ifh, &idb, counts, lists, &none, no_list, 0));
    EXPECT_EQ(r.code, status[0]);
    EXPECT_EQ(0u, ok);
    EXPECT_EQ(r.table_before, vlanea_world::has_object(DPA_TABLE_ID_FHRP, ifh));
    EXPECT_EQ("", vlanea_world::store_diff(snap));
    // The same MAC alone goes through as if nothing had been tried.
    const uint8_t *good[1] = {vrrp};
    status[0] = 0;
    EXPECT_EQ(0u, hostos_ethea_mac_update(conn, 1, 1, status, &ok, &ifh, &idb, &one, good, &none, no_list, 0));
    EXPECT_TRUE(vlanea_world::has_object(DPA_TABLE_ID_FHRP, ifh));
    // And leaves again: the last VRID takes the table away.
    status[0] = 0;
    EXPECT_EQ(0u, hostos_ethea_mac_update(conn, 1, 1, status, &ok, &ifh, &idb, &none, no_list, &one, good, 0));
    EXPECT_FALSE(vlanea_world::has_object(DPA_TABLE_ID_FHRP, ifh));
    eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
  }
}

TEST_F(HostMac, WithoutALoadedSlotTheDriverSaysSo) {
  uint32_t status[1] = {0}, ok = 0, ifh = 1, n = 0;
  EXPECT_EQ(HOSTOS_ETHEA_NO_SLOT, hostos_ethea_mac_update(nullptr, 1, 1, status, &ok, &ifh, nullptr, &n, nullptr, &n,
                                                          nullptr, 0));
}

}  // namespace
