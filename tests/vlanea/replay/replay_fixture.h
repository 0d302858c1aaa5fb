// Fixture of the replay tests: a card of interfaces as their creates left them on the stand-ins, the notification,
// and readers of the replay windows, the port-mapper records and the tree's marks.
#pragma once

#include <string>
#include <vector>

#include "../unit/builders_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "tests/vlanea/vlanea_world.h"

namespace replay_world {

using vlanea_test::BuildersTest;
namespace tp = vlanea::tp;

constexpr uint32_t kPort = 0x01000100;     // L3 physical port
constexpr uint32_t kL2Port = 0x01000200;   // physical port created as L2
constexpr uint32_t kSubL2 = 0x01000101;    // L2 sub-interface of kPort
constexpr uint32_t kSubL3 = 0x01000102;    // L3 sub-interface of kPort
constexpr uint32_t kBundle = 0x02000100;
constexpr uint32_t kSubL3Bdl = 0x02000101;  // L3 sub-interface of a bundle
constexpr uint32_t kBvi = 0x05000100;
constexpr uint32_t kNotFound = 0x4F9C1400;

class Replay : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    evm_ = hostos_evm_new("replay_test");
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, dnx_vlan_ea_pm_producer_cb, nullptr};
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  }
  void TearDown() override {
    dnx_eth_ea_plat_replay_notif(nullptr, VLANEA_REPLAY_END, nullptr, 0);  // no tree outlives a case
    BuildersTest::TearDown();
  }

  static uint32_t notif(uint32_t flags) { return dnx_eth_ea_plat_replay_notif(nullptr, flags, nullptr, 0); }

  // A PIDB record with these flags over the interface manager's row.
  static void pidb_rec(uint32_t ifh, uint32_t parent, uint32_t flags, uint32_t im_type = 0) {
    record(ifh, 0x1, 0, 0, parent);
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.flags = flags;
    if (im_type != 0) e.info.intf_type = im_type;
    e.l2_lif = 0x4000 + (ifh & 0xff);
    if ((flags & PIDB_IF_L2) == 0) e.info.rif = 0x100 + (ifh & 0xff);  // an L3 interface's create leaves its RIF
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  static void put(uint32_t table, uint32_t ifh, const char *f, uint32_t v) {
    ASSERT_EQ(0, hostos_npuobj_ctl_put(table, &ifh, 4, f, 0, &v, 4));
  }
  // The interfaces of the card before the restart: each with the objects its create made.
  static void world() {
    port(kPort, 0, 1, 0, 0x1);
    put(DPA_TABLE_ID_L3INTF, kPort, "core", 0);
    port(kL2Port, 0, 2, 0, 0x1);
    hostos_im_intf r{};
    ASSERT_EQ(0, hostos_im_get(kL2Port, &r));
    r.created_as_l2 = 1;
    ASSERT_EQ(0, hostos_im_add(&r));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(kL2Port, &e));
    e.info.flags |= PIDB_IF_L2;
    e.l2_lif = 0x4200;
    ASSERT_EQ(0, hostos_pidb_put(&e));
    put(DPA_TABLE_ID_L2INTF, kL2Port, "npu_id", 0);
    pidb_rec(kSubL2, kPort, PIDB_IF_SUB | PIDB_IF_L2 | PIDB_IF_UNTAGGED);
    put(DPA_TABLE_ID_L2INTF, kSubL2, "match_criteria", 2);
    pidb_rec(kSubL3, kPort, PIDB_IF_SUB);
    put(DPA_TABLE_ID_L3INTF, kSubL3, "core", 0);
    pidb_rec(kBundle, 0, PIDB_IF_BUNDLE);  // its L2 port is gone already: the sweep finds nothing to delete
    pidb_rec(kSubL3Bdl, kBundle, PIDB_IF_SUB | PIDB_IF_BUNDLE_SUB);
    put(DPA_TABLE_ID_L3INTF, kSubL3Bdl, "core", 0);
    pidb_rec(kBvi, 0, 0, PIDB_INTF_BVI);
    put(DPA_TABLE_ID_L3INTF, kBvi, "core", 0);
  }
  static bool has(uint32_t table, uint32_t ifh) { return vlanea_world::has_object(table, ifh); }
  // The replay windows in the order the store saw them since log entry `from`: "+table" opened, "-table" closed.
  static std::vector<std::string> windows(size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0) {
        ADD_FAILURE() << "log entry " << i;
        break;
      }
      if (c.oper != HOSTOS_NPUOBJ_REPLAY_START && c.oper != HOSTOS_NPUOBJ_REPLAY_END) continue;
      const char *name = c.table_id == DPA_TABLE_ID_EXTLIF   ? "extlif"
                         : c.table_id == DPA_TABLE_ID_L2PORT ? "l2port"
                         : c.table_id == DPA_TABLE_ID_L2INTF ? "l2intf"
                         : c.table_id == DPA_TABLE_ID_L3INTF ? "l3intf"
                         : c.table_id == DPA_TABLE_ID_FHRP   ? "fhrp"
                                                             : "?";
      out.push_back(std::string(c.oper == HOSTOS_NPUOBJ_REPLAY_START ? "+" : "-") + name);
    }
    return out;
  }
  static std::vector<std::string> opened_then_closed() {
    return {"+extlif", "+l2port", "+l2intf", "+l3intf", "+fhrp", "-extlif", "-l2port", "-l2intf", "-l3intf", "-fhrp"};
  }
  static std::vector<uint32_t> marked() {
    std::vector<uint32_t> out;
    avl_walk(
        dnx_ether_ea_replay_root,
        [](void *p, void *d) {
          const auto *rec = static_cast<const replay_rec *>(p);
          if (rec->mark) static_cast<std::vector<uint32_t> *>(d)->push_back(rec->ifh);
          return 0;
        },
        &out);
    return out;
  }

  void *evm_ = nullptr;
};

}  // namespace replay_world
