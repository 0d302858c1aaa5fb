// One AC end to end: the VLAN agent (libvlanea.so in its host harness) creates an L2 sub-interface through slot 4,
// which writes its PIDB record and announces it to the port mapper; the engine library, loaded by the core driver,
// takes the AC's hardware identity from those records, so both sides' layouts are proved together.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "tests/support/hostos_test.h"
#include "l2fib_child.h"
#include "tests/vlanea/vlanea_world.h"

namespace engine_e2e {

namespace l2 = hostos::l2fib;

constexpr uint32_t kPort = 0x00010100u, kSub = 0x00010107u;

template <class F>
int on_host(F f) {
  return hostos_ethea_on_host([](void *c) { (*static_cast<F *>(c))(); }, &f);
}

uint64_t l2intf_field(const char *name) {
  uint64_t v = 0;
  const uint32_t key = kSub;
  hostos_npuobj_ctl_get(DPA_TABLE_ID_L2INTF, &key, sizeof key, name, 0, 0, &v);
  return v;
}

LC_CHILD(engine_ac_from_vlan_agent) {
  std::string why;
  l2::init_results inits;
  CHILD_CHECK(l2::driver_start(L2FIB_LIB_DIR, &inits, &why) == 0);
  CHILD_CHECK(hostos_ethea_load(VLANEA_PATH, 0) == 0 && hostos_ethea_init(0, 0) == 0);
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  eth_ea_plat_conn_h_type conn = nullptr;
  uint32_t rc = 1;
  CHILD_CHECK(on_host([&] { rc = ops->bind(hostos_ethea_host_evm(), &conn); }) == 0 && rc == 0);
  CHILD_CHECK(vlanea_world::connect_forwarder() == 0);

  // The port, and its L2 sub-interface as the interface manager knows it (a port of its control parent).
  CHILD_CHECK(vlanea_world::port(kPort, 0, 3, 0x1) == 0);
  hostos_im_intf sub{};
  sub.ifh = kSub;
  std::snprintf(sub.name, sizeof sub.name, "HundredGigE0_0_0_3.7");
  sub.parent = kPort;
  sub.im_type = 25;
  sub.flags = 0x1000000u;
  sub.created_as_l2 = 1;
  CHILD_CHECK(hostos_im_add(&sub) == 0);
  vlanea_world::host_batch b = vlanea_world::make_batch(2, {{kSub, vlanea_world::sub_record(2, kPort, 7)}});
  const hostos_ethea_batch a{conn,          b.type,         1, b.status.data(), &b.ok, b.ifhs.data(),
                             b.idbs.data(), b.plcys.data(), nullptr,          nullptr, 0};
  CHILD_CHECK(hostos_ethea_create(&a, 1, nullptr, nullptr) == 0 && b.status[0] == 0);
  const uint32_t encap = static_cast<uint32_t>(l2intf_field("encap_id"));
  const uint32_t gport_lif = static_cast<uint32_t>(l2intf_field("gport_lif"));
  const uint32_t phy_gport = static_cast<uint32_t>(l2intf_field("phy_gport_id"));
  CHILD_CHECK(encap != 0 && gport_lif != 0 && phy_gport != 0);

  // Local: the PIDB record the create wrote, the port's unit and PP port.
  auto update = reinterpret_cast<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t, uint32_t)>(
      l2::driver_symbol("dnx_l2fib_hw_update_ac_info"));
  hostos_pidb_entry pidb{};
  CHILD_CHECK(hostos_pidb_get(kSub, &pidb) == 0);
  l2fib::dnx_l2fib_ac_ctx_type ac{};
  ac.ac_ifh = kSub;
  CHILD_CHECK(update(&ac, 0, 1) == 0);
  CHILD_CHECK(ac.hw_info == 0x01 && ac.unit == 0 && ac.hw[0].pp_port == 3);
  CHILD_CHECK(ac.hw[0].l2_encap_id == encap && ac.npu_mask == pidb.info.npu_mask && ac.npu_mask == 0x1);
  CHILD_CHECK(ac.hw[0].lif == pidb.info.lif && ac.hw[0].gport_id == pidb.info.gport);

  // Remote (the PIDB no longer holds it): the port mapper's record the agent's producer sent.
  CHILD_CHECK(hostos_pidb_remove(kSub) == 0);
  l2fib::dnx_l2fib_ac_ctx_type remote{};
  remote.ac_ifh = kSub;
  CHILD_CHECK(update(&remote, 0, 1) == 0);
  CHILD_CHECK(remote.flags == l2fib::AC_F_NOT_IN_PIDB && remote.hw_info == 0x01 && remote.npu_mask == 0);
  CHILD_CHECK(remote.hw[0].lif == gport_lif && remote.hw[0].l2_encap_id == encap && remote.hw[0].gport_id == phy_gport);

  CHILD_CHECK(on_host([&] { ops->unbind(&conn); }) == 0);
  for (eth_ea_idb_h_type idb = eth_ea_db_get_next(nullptr); idb != nullptr; idb = eth_ea_db_get_next(idb)) {
    void *ctx = nullptr;
    if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
      free(ctx);
      eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
    }
  }
  hostos_ethea_unload(0);
  l2::driver_stop();
  return 0;
}

class L2EngineEndToEnd : public lctest::HostosTest {};

TEST_F(L2EngineEndToEnd, AcTakesTheVlanAgentsRecords) {
  EXPECT_EQ(0, lctest::run_child("engine_ac_from_vlan_agent"));
}

}  // namespace engine_e2e
