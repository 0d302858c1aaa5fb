// Create and delete of interfaces through slots 4 and 6 of the loaded libvlanea.so, driven by the host harness
// as the real host drives them: encoded policies, host records, member lists and PIC lists in, the object store,
// the PIDB, the port-mapper records, the records' contexts and the status arrays out.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "tests/vlanea/slots_fixture.h"

namespace {

using namespace vlanea_slots;
using vlanea_world::has_object;
using vlanea_world::pm_since;
using vlanea_world::store_diff;

// Every creatable type once, created and deleted again through the slots: the store back to its snapshot, the
// port mapper told at both ends, no context left and no PIC array kept by the host harness.
TEST_F(Slots, CreateThenDeleteOfEachTypeLeavesNothingBehind) {
  struct row {
    const char *what;
    uint32_t type;
    bool l2;
    std::vector<uint8_t> pm_create, pm_delete;
    uint8_t ctx;   // the context's first byte after the create
    bool pics;     // the host receives a PIC list
  };
  const row rows[] = {
      {"L2 port", 1, true, {1}, {12}, 1, false},
      {"L3 port", 1, false, {1}, {12}, 0, false},
      {"CPRIoE port", 25, false, {1}, {12}, 0, false},
      {"CemoHundredGigE port", 26, false, {1}, {12}, 0, false},
      {"bundle without members", 4, false, {2}, {}, 0, false},
      {"PWHE", 11, false, {22}, {}, 0, false},
      {"BVI", 10, false, {3}, {14}, 0, false},
      // Routed whatever their policies' L2 flag says: their l3intf goes with them all the same.
      {"PWHE flagged L2", 11, true, {22}, {}, 1, false},
      {"BVI flagged L2", 10, true, {3}, {14}, 1, false},
      {"L2 sub-interface of a port", 2, true, {4}, {15}, 1, false},
      {"L3 sub-interface of a port", 3, false, {4}, {15}, 0, true},
  };
  uint32_t k = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    k++;
    const uint32_t port_ifh = kBase + 0x100 * k;
    uint32_t ifh = port_ifh;
    switch (r.type) {
      case 4: ifh = kBundleBase + 0x100 * k; record(ifh, 0x3); break;
      case 10: ifh = kBviBase + 0x100 * k; bvi(ifh, static_cast<uint16_t>(0x40 + k), 0x100 + k, port_ifh); break;
      case 11:
        ifh = kPwheBase + 0x100 * k;
        record(ifh, 0x1);
        port(port_ifh, 0, static_cast<uint8_t>(k), 0x1);
        break;
      case 2:
      case 3:
        port(port_ifh, 1, static_cast<uint8_t>(k), 0x2, true);
        ifh = port_ifh + 1;
        child(ifh, port_ifh);
        break;
      default: port(ifh, 0, static_cast<uint8_t>(k), 0x1); break;
    }
    batch b = make(r.type, {{ifh, r.type == 2 || r.type == 3 ? sub_desc(r.type, port_ifh, static_cast<uint16_t>(10 + k))
                                                             : main_desc(r.type, r.l2)}});
    if (r.type == 4) b.mbrs = {{0, nullptr}};
    if (r.type == 11) {
      static uint32_t member;
      member = port_ifh;
      b.mbrs = {{1, &member}};
    }
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t pm0 = hostos_portmapper_sent();
    const size_t freed0 = hostos_ethea_pic_arrays_freed();
    ASSERT_EQ(0u, create(b));
    ASSERT_EQ(0u, b.status[0]);
    EXPECT_EQ(1u, b.ok);
    EXPECT_NE("", store_diff(snap));
    auto pm = pm_since(pm0);
    EXPECT_EQ(r.pm_create, opers(pm));
    if (!pm.empty()) {
      // A BVI is published under its bridge-domain port.
      EXPECT_EQ(std::vector<uint32_t>{r.type == 10 ? port_ifh : ifh}, pm[0].second);
    }
    uint8_t ctx[4] = {0xff, 0xff, 0xff, 0xff};
    ASSERT_NE(nullptr, hostos_ethea_db_ctx(b.idbs[0], ctx));
    EXPECT_EQ(r.ctx, ctx[0]);
    uint64_t pics[16] = {};
    const int64_t npics = hostos_ethea_pic_list(0, pics, 16);
    EXPECT_EQ(r.pics, npics > 0) << npics;
    EXPECT_EQ(freed0 + (r.pics ? 1 : 0), hostos_ethea_pic_arrays_freed());

    const size_t pm1 = hostos_portmapper_sent();
    ASSERT_EQ(0u, remove(b));
    EXPECT_EQ(0u, b.status[0]);
    EXPECT_EQ(1u, b.ok);
    EXPECT_EQ("", store_diff(snap));
    EXPECT_EQ(r.pm_delete, opers(pm_since(pm1)));
    EXPECT_EQ(nullptr, hostos_ethea_db_ctx(b.idbs[0], nullptr));
    EXPECT_EQ(0u, hostos_ethea_ctx_unfreed());
    EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
  }
}

// A bundle with members: the members join after the bundle's objects and are published with it; the delete
// tells the mapper that they leave and releases them on the NPU.
TEST_F(Slots, BundleMembersArePublishedAndReleased) {
  const uint32_t m1 = kBase + 0x100, m2 = kBase + 0x200, bundle = kBundleBase;
  port(m1, 0, 1, 0x1);
  port(m2, 1, 2, 0x2);
  record(bundle, 0x3);
  // The members are L3 ports first.
  batch ports = make(1, {{m1, main_desc(1, false)}, {m2, main_desc(1, false)}});
  ASSERT_EQ(0u, create(ports));
  ASSERT_EQ(2u, ports.ok);
  static const uint32_t members[] = {m1, m2};
  batch b = make(4, {{bundle, main_desc(4, false)}});
  b.mbrs = {{2, members}};
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0u, create(b));
  ASSERT_EQ(0u, b.status[0]);
  auto pm = pm_since(pm0);
  ASSERT_EQ(2u, pm.size());
  EXPECT_EQ(2u, pm[0].first);
  EXPECT_EQ(5u, pm[1].first);
  EXPECT_EQ((std::vector<uint32_t>{m1, m2}), pm[1].second);
  const size_t pm1 = hostos_portmapper_sent();
  ASSERT_EQ(0u, remove(b));
  EXPECT_EQ(0u, b.status[0]);
  pm = pm_since(pm1);
  ASSERT_EQ(1u, pm.size());
  EXPECT_EQ(7u, pm[0].first);
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2PORT, bundle));
  for (uint32_t m : members) {
    uint64_t op = 0;
    ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2PORT, &m, 4, "l2_port_update_op", 0, 0, &op));
    EXPECT_EQ(13u, op) << m;
  }
  EXPECT_EQ(0u, hostos_ethea_ctx_unfreed());
}

// The host's PIC lists: L2 sub-interfaces get theirs only with hierarchical QoS, L3 sub-interfaces of ports
// always; every array the plug-in hands over is the host's to free.
TEST_F(Slots, PicListsFollowHierarchicalQos) {
  struct row {
    bool hqos;
    uint32_t type;
    bool filled;
  };
  const row rows[] = {{false, 2, false}, {false, 3, true}, {true, 2, true}, {true, 3, true}};
  uint32_t k = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << (r.hqos ? "hqos " : "flat ") << r.type);
    k++;
    if (r.hqos) {
      ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("hqos"));
    }
    const uint32_t parent = kBase + 0x100 * k, sub_a = parent + 1, sub_b = parent + 2;
    port(parent, 1, static_cast<uint8_t>(k), 0x2, true);
    child(sub_a, parent);
    child(sub_b, parent);
    batch b = make(r.type, {{sub_a, sub_desc(r.type, parent, 10)}, {sub_b, sub_desc(r.type, parent, 11)}});
    const size_t freed0 = hostos_ethea_pic_arrays_freed();
    ASSERT_EQ(0u, create(b));
    ASSERT_EQ((std::vector<uint32_t>{0, 0}), b.status);
    for (size_t i = 0; i < 2; i++) {
      uint64_t pics[16] = {};
      const int64_t n = hostos_ethea_pic_list(i, pics, 16);
      EXPECT_EQ(r.filled, n > 0) << i;
      EXPECT_LE(n, 16) << i;
      if (n > 0) {
        EXPECT_NE(0u, pics[0]) << i;
      }
    }
    EXPECT_EQ(freed0 + (r.filled ? 2 : 0), hostos_ethea_pic_arrays_freed());
    ASSERT_EQ(0u, remove(b));
    EXPECT_EQ(2u, b.ok);
  }
  // Without the host's array the plug-in hands over nothing and still creates.
  const uint32_t parent = kBase + 0x800, sub = parent + 1;
  port(parent, 1, 8, 0x2, true);
  child(sub, parent);
  batch b = make(3, {{sub, sub_desc(3, parent, 12)}});
  ASSERT_EQ(0u, create(b, false));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ(-1, hostos_ethea_pic_list(0, nullptr, 0));
  ASSERT_EQ(0u, remove(b));
}

// A whole-batch step that fails: every interface gets its code, nothing is published and nothing is left, and
// the operation itself answers 0 (the host reads the statuses).
TEST_F(Slots, AWholeBatchFailureFailsEveryInterface) {
  bvi(kBviBase, 0x45, 0x101);
  bvi(kBviBase + 0x100, 0x46, 0x102);
  batch b = make(10, {{kBviBase, main_desc(10, false)}, {kBviBase + 0x100, main_desc(10, false)}});
  const int snap = hostos_npuobj_ctl_snapshot();
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD, HOSTOS_CTL_ANY, 0x26f61099, 0, 1));
  EXPECT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0x26f61099, 0x26f61099}), b.status);
  EXPECT_EQ(0u, b.ok);
  EXPECT_EQ(pm0, hostos_portmapper_sent());
  EXPECT_EQ("", store_diff(snap));
}

// What the host hands over is read only as far as it goes: a member count without handles is no member, an
// attribute list that is not there is not read, and every status is set.
TEST_F(Slots, HostArraysAreReadOnlyAsFarAsTheyGo) {
  const uint32_t bundle = kBundleBase, p = kBase + 0x100;
  record(bundle, 0x3);
  port(p, 0, 1, 0x1);
  batch b = make(4, {{bundle, main_desc(4, false)}});
  b.mbrs = {{3, nullptr}};
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0u, create(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ((std::vector<uint8_t>{2}), opers(pm_since(pm0)));
  ASSERT_EQ(0u, remove(b));
  EXPECT_EQ(0u, b.status[0]);

  batch ports = make(1, {{p, main_desc(1, false)}});
  const uint32_t counts[] = {4};
  const hostos_ethea_batch a = args(ports);
  ASSERT_EQ(0u, hostos_ethea_create(&a, 1, counts, nullptr));
  EXPECT_EQ(0u, ports.status[0]);
  EXPECT_EQ(1u, ports.ok);
  ASSERT_EQ(0u, remove(ports));
}

}  // namespace
