// The state slot of libvlanea.so loaded by the host harness, called on the host's thread through the slot driver.
#include "host_fixture.h"

namespace state_host_cases {

class StateHost : public vlanea_host_test::HostSlots {
 protected:
  // A main interface created as L2 (ctx byte 0 bit 0) or L3, with its PIDB record and, for L2, its l2intf.
  eth_ea_idb_h_type main_intf(uint32_t ifh, bool l2) {
    eth_ea_idb_h_type idb = intf(ifh, 1, l2);
    if (l2) {
      const uint8_t up = 1;
      EXPECT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2INTF, &ifh, 4, "admin_up", 0, &up, 1));
    }
    return idb;
  }
  static uint64_t admin_up(uint32_t ifh) { return get(DPA_TABLE_ID_L2INTF, ifh, "admin_up"); }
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
