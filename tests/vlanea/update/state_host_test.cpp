// The state slot of libvlanea.so loaded by the host harness, called on the host's thread through the slot driver.
#include <cstdlib>

#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos_test.h"

namespace state_host_cases {

class StateHost : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    ASSERT_EQ(0, hostos_ethea_load(VLANEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0u, hostos_ethea_init(0, 0));
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    struct bind_call {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type conn;
      uint32_t rc;
    } b{ops, nullptr, 1};
    ASSERT_EQ(0, hostos_ethea_on_host(
                     [](void *p) {
                       auto *k = static_cast<bind_call *>(p);
                       k->rc = k->ops->bind(hostos_ethea_host_evm(), &k->conn);
                     },
                     &b));
    ASSERT_EQ(0u, b.rc);
    conn_ = b.conn;
  }
  void TearDown() override {
    for (auto idb : idbs_) {
      void *ctx = nullptr;
      if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0) free(ctx);
      eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
    }
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // A main interface created as L2 (ctx byte 0 bit 0) or L3, with its PIDB record and, for L2, its l2intf.
  eth_ea_idb_h_type main_intf(uint32_t ifh, bool l2) {
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, 1, nullptr);
    EXPECT_NE(nullptr, idb);
    idbs_.push_back(idb);
    auto *ctx = static_cast<uint8_t *>(calloc(1, 4));
    ctx[0] = l2 ? 1 : 0;
    EXPECT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, ctx));
    hostos_im_intf row{};
    row.ifh = ifh;
    EXPECT_EQ(0, hostos_im_add(&row));
    const int seeded = hostos_pidb_seed(ifh);
    EXPECT_TRUE(seeded == 0 || seeded == 17) << seeded;
    if (l2) {
      const uint8_t up = 1;
      EXPECT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2INTF, &ifh, 4, "admin_up", 0, &up, 1));
    }
    return idb;
  }
  static uint64_t admin_up(uint32_t ifh) {
    uint64_t v = ~0ull;
    hostos_npuobj_ctl_get(DPA_TABLE_ID_L2INTF, &ifh, 4, "admin_up", 0, 0, &v);
    return v;
  }

  eth_ea_plat_conn_h_type conn_ = nullptr;
  std::vector<eth_ea_idb_h_type> idbs_;
};

TEST_F(StateHost, AnL2PortGoesDownAndAnL3PortIsLeftAlone) {
  const uint32_t ifhs[] = {0x01000100, 0x01000200};
  eth_ea_idb_h_type idbs[] = {main_intf(ifhs[0], true), main_intf(ifhs[1], false)};
  uint32_t status[] = {0, 0}, ok = 0, result = 1;
  const uint32_t states[] = {0, 0};
  ASSERT_EQ(0, hostos_ethea_state(conn_, 1, 2, status, &ok, ifhs, idbs, states, &result));
  EXPECT_EQ(0u, result);
  EXPECT_EQ(0u, admin_up(ifhs[0]));
  EXPECT_EQ(~0ull, admin_up(ifhs[1]));
  EXPECT_EQ(2u, ok);
}

TEST_F(StateHost, AForeignConnectionOrAnInvalidTypeTouchesNothing) {
  const uint32_t ifh = 0x01000100;
  eth_ea_idb_h_type idb = main_intf(ifh, true);
  uint64_t foreign_conn[2] = {};
  struct row {
    eth_ea_plat_conn_h_type conn;
    uint32_t type, code;
  };
  for (const row r : {row{foreign_conn, 1, 22}, row{conn_, 16, 95}}) {
    SCOPED_TRACE(r.code);
    uint32_t status = 0x33, ok = 0x44, result = 0;
    const uint32_t state = 0;
    ASSERT_EQ(0, hostos_ethea_state(r.conn, r.type, 1, &status, &ok, &ifh, &idb, &state, &result));
    EXPECT_EQ(r.code, result);
    EXPECT_EQ(0x33u, status);
    EXPECT_EQ(0x44u, ok);
    EXPECT_EQ(1u, admin_up(ifh));
  }
}

}  // namespace state_host_cases
