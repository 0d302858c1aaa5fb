// The port-mapper producer: records per kind as the port mapper captures and applies them, member bookkeeping,
// bundle collection, out-LIF bounds, and the resend a consumer asks for.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_fixture.h"

// The QoS agent's reader of mapper records (its header's other declarations clash with this agent's own).
uint32_t dpa_qosea_pm_is_bundle(uint32_t ifh, uint32_t *flag);

namespace pm_test {

namespace {

using vlanea_test::records_of;
using vlanea_test::VlaneaTest;

// Handles: rack 1, slot 2 in the default handle format.
constexpr uint32_t kPort = 0x01020100, kPort2 = 0x01020200, kLonePort = 0x01020300;
constexpr uint32_t kBundle = 0x01020800;
constexpr uint32_t kPortSub = 0x01020101, kPortL3Sub = 0x01020102, kPortBareSub = 0x01020103;
constexpr uint32_t kBundleSub = 0x01020801, kBundleL3Sub = 0x01020802;
constexpr uint32_t kBvi = 0x01020900, kBareBvi = 0x01020901, kBdPort = 0x01020a00;
constexpr uint32_t kNodeId = 0x01010200;  // a card: rack 1, slot 2
constexpr uint16_t kSpa = 7;

struct bvi_attr {
  uint32_t port_ifh, ing_mc_id, recycle_lif;
  uint8_t rest[20];
};

class Producer : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    ASSERT_EQ(0, imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx));
    evm_ = hostos_evm_new("pm_producer_test");
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, dnx_vlan_ea_pm_producer_cb, nullptr};
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
    dnx_vlan_ea_plat_conn.nodeid = kNodeId;
    dnx_vlan_ea_pm_forget();
    pon_done_npu_mask = 0;
    card();
  }
  void TearDown() override {
    imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
    dnx_vlan_ea_plat_conn.nodeid = 0;
    pon_done_npu_mask = 0;
    VlaneaTest::TearDown();
  }

  // An interface in the interface manager and the PIDB, with what the create roads would have recorded.
  static void intf(uint32_t ifh, uint16_t im_type, uint32_t parent, uint8_t npu, uint32_t flags, uint32_t sysport) {
    hostos_im_intf r{};
    r.ifh = ifh;
    r.im_type = im_type;
    r.parent = parent;
    r.npu = npu;
    r.local_port_id = (static_cast<uint32_t>(npu) << 8) | (ifh & 0xffu) | 0x10u;
    r.spa_id = im_type == HOSTOS_IM_TYPE_BUNDLE ? kSpa : 0;
    r.has_cid = 1;  // the local port id as the forwarding identifier library reads it
    r.cid = r.local_port_id;
    ASSERT_EQ(0, hostos_im_add(&r));
    ASSERT_EQ(0, hostos_im_set_pic(ifh, 1ull << 59));  // core 1
    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(ifh >> 8), static_cast<uint8_t>(ifh)};
    ASSERT_EQ(0, hostos_im_set_attr(ifh, 10, mac, sizeof mac));
    ASSERT_EQ(0, hostos_pidb_seed(ifh));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.flags |= flags;
    dpa_ifinfo_set_sys_port_id(&e.info, sysport);
    dpa_ifinfo_set_voq(&e.info, 0x400 + sysport);
    dpa_ifinfo_set_spa_id(&e.info, r.spa_id);
    dpa_ifinfo_set_spa_member_id(&e.info, 0);
    e.info.lif = 0x77;
    e.info.local_outlif = 0x10000 + sysport;
    e.info.l2_encap = 0x20000 + sysport;
    e.info.phy_gport_id = 0x30000 + sysport;
    e.info.l2_xconnect_id = 0x40000 + sysport;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  static void l2intf(uint32_t ifh, uint64_t mask) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    dpa_l2intf_set_npu_mask(o, mask);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
  }
  static void l2port(uint32_t ifh) {
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, ifh);
    ASSERT_EQ(0, dpa_l2port_create(o));
    dpa_l2port_dtor(o);
  }
  static uint32_t out_lif(uint32_t ifh, uint32_t npu) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    EXPECT_EQ(0, dpa_l2intf_get(o));
    uint32_t v[64] = {};
    dpa_l2intf_get_local_out_lif(o, reinterpret_cast<uint8_t *>(v), sizeof v);
    dpa_l2intf_dtor(o);
    return v[npu];
  }
  static uint32_t gport_lif(uint32_t ifh) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    EXPECT_EQ(0, dpa_l2intf_get(o));
    uint32_t v = 0;
    dpa_l2intf_get_gport_lif(o, &v);
    dpa_l2intf_dtor(o);
    return v;
  }
  static uint32_t port_lif(uint32_t ifh) {
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, ifh);
    EXPECT_EQ(0, dpa_l2port_get(o));
    uint32_t v = 0;
    dpa_l2port_get_lif(o, &v);
    dpa_l2port_dtor(o);
    return v;
  }
  // Two member ports of a bundle, a lone port, sub-interfaces of a port and of the bundle, two BVIs.
  void card() {
    intf(kBundle, HOSTOS_IM_TYPE_BUNDLE, 0, 0, PIDB_IF_L2, 0x50);
    intf(kPort, 1, 0, 1, PIDB_IF_PHYSICAL, 0x31);
    intf(kPort2, 1, 0, 2, PIDB_IF_PHYSICAL, 0x32);
    intf(kLonePort, 1, 0, 3, PIDB_IF_PHYSICAL, 0x33);
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle, kPort, 3));
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle, kPort2, 3));
    for (uint32_t p : {kPort, kPort2}) {  // the seed read the membership before it was there
      hostos_pidb_entry e{};
      ASSERT_EQ(0, hostos_pidb_get(p, &e));
      e.info.bundle_ifh = kBundle;
      dpa_ifinfo_set_spa_id(&e.info, kSpa);
      dpa_ifinfo_set_spa_member_id(&e.info, p == kPort ? 3 : 4);
      e.info.etype = 0x9100;
      ASSERT_EQ(0, hostos_pidb_put(&e));
    }
    intf(kPortSub, HOSTOS_IM_TYPE_SUBINTF, kPort, 1, PIDB_IF_L2, 0x41);
    intf(kPortL3Sub, HOSTOS_IM_TYPE_SUBINTF, kPort, 1, 0, 0x42);
    ASSERT_EQ(0, dpa_pidb_set_rif(kPortL3Sub, 0x99));
    intf(kPortBareSub, HOSTOS_IM_TYPE_SUBINTF, kPort, 1, 0, 0x43);
    intf(kBundleSub, HOSTOS_IM_TYPE_SUBINTF, kBundle, 0, PIDB_IF_L2, 0x51);
    intf(kBundleL3Sub, HOSTOS_IM_TYPE_SUBINTF, kBundle, 0, 0, 0x52);
    ASSERT_EQ(0, dpa_pidb_set_rif(kBundleL3Sub, 0x9a));
    ASSERT_EQ(0, dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(kPortSub, 100, 200, 0x88a8, nullptr));
    const pidb_subif_flags f{1, 0, 0};
    ASSERT_EQ(0, dpa_pidb_set_subif_flags(kPortSub, &f));
    const pidb_vlan_rewrite rw{1, 2, 3, 300, 400};
    ASSERT_EQ(0, dpa_pidb_set_vlan_rewrite(kPortSub, &rw));
    intf(kBdPort, 1, 0, 0, 0, 0x60);
    intf(kBvi, HOSTOS_IM_TYPE_VIRTUAL, 0, 0, 0, 0x61);
    intf(kBareBvi, HOSTOS_IM_TYPE_VIRTUAL, 0, 0, 0, 0x62);
    ASSERT_EQ(0, dpa_pidb_set_vpls_fgid(kBvi, 0x1234));
    const bvi_attr a{kBdPort, 0x55, 0x66, {}};
    ASSERT_EQ(0, hostos_im_set_attr(kBvi, 4133, &a, sizeof a));
    l2intf(kPort, 0x6);            // lowest NPU 1
    l2intf(kBundle, 0x5);          // NPUs 0 and 2
    l2intf(kPortSub, 0x2);
    l2intf(kBundleSub, 0x3);
    for (uint32_t p : {kPort, kPort2, kLonePort, kBundle}) l2port(p);
  }
  // The records of captured message i.
  static std::vector<dpa_pm_producer_rec> sent(size_t i, uint16_t *dest = nullptr) {
    std::vector<uint8_t> buf(64 * PM_PRODUCER_REC_SIZE);
    uint16_t d = 0;
    const int64_t n = hostos_portmapper_sent_get(i, &d, buf.data(), buf.size());
    EXPECT_GT(n, 0);
    if (dest) *dest = d;
    std::vector<dpa_pm_producer_rec> out(static_cast<size_t>(n > 0 ? n : 0) / PM_PRODUCER_REC_SIZE);
    if (!out.empty()) memcpy(out.data(), buf.data(), out.size() * PM_PRODUCER_REC_SIZE);
    return out;
  }
  static dpa_pm_producer_rec one(uint8_t oper, uint32_t ifh) {
    const size_t before = hostos_portmapper_sent();
    dnx_vlan_ea_pm_producer_send(0xffff, oper, &ifh, 1, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(before + 1, hostos_portmapper_sent());
    auto r = sent(before);
    EXPECT_EQ(1u, r.size());
    return r.empty() ? dpa_pm_producer_rec{} : r[0];
  }

  void *evm_ = nullptr;
};

TEST_F(Producer, RecordsPerKind) {
  uint8_t unit_mac[6];
  ASSERT_EQ(0, platform_get_amba_mac(kNodeId, 1, unit_mac, 0));
  const uint32_t lb = syspro_config_get_lb_capability(1, 1);
  const uint8_t itmh2 = syspro_config_get_itmh2_hdr_support(1, 1) ? 2 : 1;

  // A physical port in a bundle: its own location, the bundle's L2 flag, its out-LIF on NPU 1.
  dpa_pm_producer_rec r = one(1, kPort);
  EXPECT_EQ(1, r.oper);
  EXPECT_EQ(1, r.flags);
  EXPECT_EQ(kPort, r.port_ifh);
  EXPECT_EQ(0u, r.sub_ifh);
  EXPECT_EQ(kBundle, r.bundle_ifh);
  EXPECT_EQ(1, r.encap & 1) << "is_l2 of the bundle";
  EXPECT_EQ(port_lif(kPort), r.lif);
  EXPECT_EQ(out_lif(kPort, 1), r.out_lifs[1]);
  EXPECT_EQ(0u, r.out_lifs[2]);
  EXPECT_EQ(1, r.rack);
  EXPECT_EQ(2, r.slot);
  EXPECT_EQ(1, r.unit);
  EXPECT_EQ(0x10, r.pp_port_id);
  EXPECT_EQ(1, r.core);
  EXPECT_EQ(0x31, r.src_sys_port);
  EXPECT_EQ(0x31, r.dst_sys_port);
  EXPECT_EQ(kSpa, r.spa & 0x3ff);
  EXPECT_EQ(2, r.spa_mode) << "1024 trunks";
  EXPECT_EQ(itmh2, r.itmh2);
  EXPECT_EQ(lb, r.lb_capability);
  EXPECT_EQ(kNodeId, r.nodeid);
  EXPECT_EQ(0x431u, r.voq);
  EXPECT_EQ(0, memcmp(unit_mac, r.unit_mac, 6));
  EXPECT_EQ(0x01, r.src_mac[4]);
  EXPECT_EQ(0, r.sub_word);

  // A bundle: out-LIFs of every NPU of its mask, default location.
  r = one(2, kBundle);
  EXPECT_EQ(0u, r.port_ifh);
  EXPECT_EQ(kBundle, r.bundle_ifh);
  EXPECT_EQ(1, r.encap);
  EXPECT_EQ(out_lif(kBundle, 0), r.out_lifs[0]);
  EXPECT_EQ(out_lif(kBundle, 2), r.out_lifs[2]);
  EXPECT_EQ(0u, r.out_lifs[1]);
  EXPECT_EQ(255, r.rack);
  EXPECT_EQ(31, r.slot);

  // An L2 sub-interface of a port: the parent's location and source system port, its VLAN data, no unit MAC.
  r = one(4, kPortSub);
  EXPECT_EQ(kPort, r.port_ifh);
  EXPECT_EQ(kPortSub, r.sub_ifh);
  EXPECT_EQ(0u, r.bundle_ifh);
  EXPECT_EQ(1, r.unit);
  EXPECT_EQ(0x10, r.pp_port_id);
  EXPECT_EQ(1, r.rack);
  EXPECT_EQ(1, r.core);
  EXPECT_EQ(0x31, r.src_sys_port);
  EXPECT_EQ(0x41, r.dst_sys_port);
  EXPECT_EQ(1 | (2 << 1) | (100 << 4), r.encap);
  EXPECT_EQ(1 | 0x4 | (200 << 4), r.sub_word);
  EXPECT_EQ(1u | (2u << 2) | (3u << 4) | (300u << 8) | (400u << 20), r.rewrite);
  EXPECT_EQ(out_lif(kPortSub, 1), r.out_lifs[1]);
  EXPECT_EQ(gport_lif(kPortSub), r.lif);
  EXPECT_EQ(0u, r.voq);
  EXPECT_EQ(0x01, r.src_mac[4]) << "the parent's MAC";

  // An L3 sub-interface of a port: VOQ and unit MAC; its L2 interface object is missing (no out-LIF, PIDB LIF).
  r = one(4, kPortL3Sub);
  EXPECT_EQ(kPortL3Sub, r.sub_ifh);
  EXPECT_EQ(0x99, r.rif);
  EXPECT_EQ(0x442u, r.voq);
  EXPECT_EQ(0, memcmp(unit_mac, r.unit_mac, 6));
  EXPECT_EQ(0x77u, r.lif);
  EXPECT_FALSE(records_of("ether_ea/warn", vlanea::tp::pm_lif_object_failed).empty());

  // An L2 sub-interface of a bundle: the bundle, the bundle's SPA id, out-LIFs of its mask.
  r = one(4, kBundleSub);
  EXPECT_EQ(0u, r.port_ifh);
  EXPECT_EQ(kBundle, r.bundle_ifh);
  EXPECT_EQ(kSpa, r.spa & 0x3ff);
  EXPECT_EQ(out_lif(kBundleSub, 0), r.out_lifs[0]);
  EXPECT_EQ(out_lif(kBundleSub, 1), r.out_lifs[1]);
  EXPECT_EQ(0x51, r.src_sys_port);
  EXPECT_EQ(255, r.rack);

  // BVIs: with the bridge-domain attribute, and without it (the BVI itself, trace point 44).
  r = one(3, kBvi);
  EXPECT_EQ(kBdPort, r.port_ifh);
  EXPECT_EQ(0x55u, r.ing_mc_id);
  EXPECT_EQ(0x66u, r.recycle_lif);
  EXPECT_EQ(0x1234u, r.voq);
  EXPECT_EQ(HOSTOS_IM_TYPE_VIRTUAL, r.pidb_intf_type);
  r = one(3, kBareBvi);
  EXPECT_EQ(kBareBvi, r.port_ifh);
  EXPECT_EQ(0u, r.ing_mc_id);
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::pm_bvi_attr_failed).size());
}

// A record image laid out from the record's byte table alone (little-endian), so a field the producer puts at the
// wrong place or leaves out shows as the bytes that differ.
struct image {
  uint8_t b[PM_PRODUCER_REC_SIZE] = {};
  image &u8(size_t at, uint8_t v) {
    b[at] = v;
    return *this;
  }
  image &u16(size_t at, uint16_t v) {
    for (size_t i = 0; i < 2; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  image &u32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  image &mac(size_t at, const uint8_t *m) {
    memcpy(b + at, m, 6);
    return *this;
  }
  image &out_lif(uint32_t npu, uint32_t v) { return u32(144 + 4 * npu, v); }
};

std::string differing(const uint8_t *want, const uint8_t *got) {
  std::string s;
  char one[40];
  for (size_t i = 0; i < PM_PRODUCER_REC_SIZE; i++)
    if (want[i] != got[i]) {
      snprintf(one, sizeof one, " @%zu want %02x got %02x", i, want[i], got[i]);
      s += one;
    }
  return s;
}

TEST_F(Producer, GoldenRecordsPerKind) {
  uint8_t unit1_mac[6], unit0_mac[6];
  ASSERT_EQ(0, platform_get_amba_mac(kNodeId, 1, unit1_mac, 0));
  ASSERT_EQ(0, platform_get_amba_mac(kNodeId, 0, unit0_mac, 0));
  const auto mac_of = [](uint32_t ifh) {
    return std::array<uint8_t, 6>{0x02, 0, 0, 0, static_cast<uint8_t>(ifh >> 8), static_cast<uint8_t>(ifh)};
  };
  const auto port_mac = mac_of(kPort), bundle_mac = mac_of(kBundle);
  // Fields every record carries: operation, flag, SPA mode (1024 trunks), node id; then the PIDB's LIF block,
  // system ports and local port id of the interface; then the location and what the card answers for it.
  const auto base = [&](uint8_t oper, uint32_t sysport, uint16_t local_port) {
    image im;
    im.u8(0, oper).u8(1, 1).u16(60, 2).u32(68, kNodeId);
    im.u32(20, 0x77).u32(24, 0x10000 + sysport).u32(28, 0x20000 + sysport).u32(32, 0x30000 + sysport);
    im.u32(36, 0x40000 + sysport).u16(48, static_cast<uint16_t>(sysport)).u16(50, static_cast<uint16_t>(sysport));
    im.u16(52, local_port);
    return im;
  };
  const auto at_port = [](image &im) {  // rack 1, slot 2, unit 1, core 1, PP port 0x10
    im.u8(88, 1).u8(89, 1).u8(90, 2).u8(63, 1).u16(54, 0x10);
    im.u8(62, syspro_config_get_itmh2_hdr_support(1, 1) ? 2 : 1).u32(64, syspro_config_get_lb_capability(1, 1));
  };
  const auto nowhere = [](image &im) {  // rack 255, slot 31, unit 0
    im.u8(89, 255).u8(90, 31);
    im.u8(62, syspro_config_get_itmh2_hdr_support(255, 0) ? 2 : 1).u32(64, syspro_config_get_lb_capability(255, 0));
  };
  const uint32_t sub_rewrite = 1u | (2u << 2) | (3u << 4) | (300u << 8) | (400u << 20);

  struct row {
    const char *kind;
    uint8_t oper;
    uint32_t ifh;
    image want;
  };
  std::vector<row> rows;
  {  // a physical port in a bundle: the bundle's L2 flag, its own TPID code, its out-LIF on NPU 1, VOQ, unit MAC
    image im = base(1, 0x31, 0x110);
    at_port(im);
    im.u32(8, kPort).u32(16, kBundle).u32(20, port_lif(kPort));
    im.u16(58, static_cast<uint16_t>(kSpa | (3 << 10))).u32(72, 0x431).mac(76, port_mac.data()).mac(82, unit1_mac);
    im.u16(98, 1 | (3 << 1)).out_lif(1, out_lif(kPort, 1));
    rows.push_back({"port in a bundle", 1, kPort, im});
  }
  {  // a bundle: out-LIFs of NPUs 0 and 2, default location, no VOQ or unit MAC
    image im = base(2, 0x50, 0x10);
    nowhere(im);
    im.u32(16, kBundle).u32(20, port_lif(kBundle)).u16(58, kSpa).mac(76, bundle_mac.data()).u16(98, 1);
    im.out_lif(0, out_lif(kBundle, 0)).out_lif(2, out_lif(kBundle, 2));
    rows.push_back({"bundle", 2, kBundle, im});
  }
  {  // a BVI with its bridge-domain attribute: the bridge-domain port, multicast id, recycle LIF, fgid, PIDB type
    image im = base(3, 0x61, 0x10);
    nowhere(im);
    const auto m = mac_of(kBvi);
    im.u32(8, kBdPort).u32(40, 0x55).u32(44, 0x66).u32(72, 0x1234).mac(76, m.data());
    im.u16(96, HOSTOS_IM_TYPE_VIRTUAL);
    rows.push_back({"BVI", 3, kBvi, im});
  }
  {  // a BVI without it: itself as the port
    image im = base(3, 0x62, 0x11);
    nowhere(im);
    const auto m = mac_of(kBareBvi);
    im.u32(8, kBareBvi).mac(76, m.data()).u16(96, HOSTOS_IM_TYPE_VIRTUAL);
    rows.push_back({"BVI without attribute", 3, kBareBvi, im});
  }
  {  // an L2 sub-interface of a port: the parent's location, source port and MAC; VLAN words; its gport LIF
    image im = base(4, 0x41, 0x111);
    at_port(im);
    im.u32(8, kPort).u32(12, kPortSub).u32(20, gport_lif(kPortSub)).u16(48, 0x31).mac(76, port_mac.data());
    im.u16(98, 1 | (2 << 1) | (100 << 4)).u16(100, 1 | 0x4 | (200 << 4)).u32(104, sub_rewrite);
    im.out_lif(1, out_lif(kPortSub, 1));
    rows.push_back({"L2 sub-interface of a port", 4, kPortSub, im});
  }
  {  // an L3 sub-interface of a port: RIF, VOQ and unit MAC; no L2 interface object, so the PIDB LIF
    image im = base(4, 0x42, 0x112);
    at_port(im);
    im.u32(8, kPort).u32(12, kPortL3Sub).u16(48, 0x31).u16(56, 0x99).u32(72, 0x442).mac(76, port_mac.data());
    im.mac(82, unit1_mac).u16(100, 1);
    rows.push_back({"L3 sub-interface of a port", 4, kPortL3Sub, im});
  }
  {  // an L2 sub-interface of a bundle: the bundle and its SPA id, out-LIFs of NPUs 0 and 1, default location
    image im = base(4, 0x51, 0x11);
    nowhere(im);
    im.u32(12, kBundleSub).u32(16, kBundle).u32(20, gport_lif(kBundleSub)).u16(58, kSpa);
    im.mac(76, bundle_mac.data()).u16(98, 1).u16(100, 1);
    im.out_lif(0, out_lif(kBundleSub, 0)).out_lif(1, out_lif(kBundleSub, 1));
    rows.push_back({"L2 sub-interface of a bundle", 4, kBundleSub, im});
  }
  {  // an L3 sub-interface of a bundle: RIF, VOQ and the unit MAC of unit 0
    image im = base(4, 0x52, 0x12);
    nowhere(im);
    im.u32(12, kBundleL3Sub).u32(16, kBundle).u16(56, 0x9a).u16(58, kSpa).u32(72, 0x452);
    im.mac(76, bundle_mac.data()).mac(82, unit0_mac).u16(100, 1);
    rows.push_back({"L3 sub-interface of a bundle", 4, kBundleL3Sub, im});
  }

  for (const auto &w : rows) {
    SCOPED_TRACE(w.kind);
    const size_t before = hostos_portmapper_sent();
    dnx_vlan_ea_pm_producer_send(0xffff, w.oper, &w.ifh, 1, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(before + 1, hostos_portmapper_sent());
    uint8_t got[2 * PM_PRODUCER_REC_SIZE] = {};
    uint16_t dest = 0;
    ASSERT_EQ(static_cast<int64_t>(PM_PRODUCER_REC_SIZE), hostos_portmapper_sent_get(before, &dest, got, sizeof got));
    EXPECT_EQ(0xffff, dest);
    EXPECT_EQ(0, memcmp(w.want.b, got, PM_PRODUCER_REC_SIZE)) << differing(w.want.b, got);
  }
}

TEST_F(Producer, TheMapperAnswersEachKindAndTheQosReadersRulesHold) {
  const uint32_t ports[] = {kPort, kLonePort};
  dnx_vlan_ea_pm_producer_send(0xffff, 1, ports, 2, nullptr, nullptr, nullptr, 0);
  const uint32_t rest[] = {kBundle, kPortSub, kBundleSub, kBvi};
  for (uint32_t ifh : rest) dnx_vlan_ea_pm_producer_send(0xffff, 4, &ifh, 1, nullptr, nullptr, nullptr, 0);
  // A mapper field of its own survives a republish.
  dpa_pm_ifh_rec seeded{};
  ASSERT_EQ(0, hostos_portmapper_get(kPort, &seeded));
  seeded.oor_state = 3;
  seeded.ital_table_ids[1][0] = 9;
  ASSERT_EQ(0, hostos_portmapper_set(kPort, &seeded));
  dnx_vlan_ea_pm_producer_send(0xffff, 1, ports, 1, nullptr, nullptr, nullptr, 0);

  const struct {
    uint32_t ifh;
    uint32_t port_key, word1, bundle;
    uint8_t member;
    bool bundle_for_qos;
  } rows[] = {
      {kPort, kPort, PM_REC_MAPPED, kBundle, 1, true},
      {kLonePort, kLonePort, PM_REC_MAPPED, 0, 0, false},
      {kBundle, kBundle, PM_REC_MAPPED, kBundle, 0, true},
      {kPortSub, kPort, kPortSub, 0, 0, false},
      {kBundleSub, kBundle, kBundleSub, kBundle, 0, false},
      {kBdPort, kBdPort, PM_REC_MAPPED, 0, 0, false},  // the BVI, named by its bridge-domain port
  };
  for (const auto &w : rows) {
    SCOPED_TRACE(w.ifh);
    dpa_pm_ifh_rec rec{};
    ASSERT_EQ(0, dpa_ifh_mapper(w.ifh, &rec));
    EXPECT_EQ(w.port_key, rec.port_key);
    EXPECT_EQ(w.word1, rec.sub_ifh);
    EXPECT_EQ(w.bundle, rec.bundle_ifh);
    EXPECT_EQ(w.member, rec.is_member);
    EXPECT_EQ(kNodeId, rec.node_id);
    // The QoS agent's own reader of these records.
    uint32_t qos_bundle = 7;
    ASSERT_EQ(0u, dpa_qosea_pm_is_bundle(w.ifh, &qos_bundle));
    EXPECT_EQ(w.bundle_for_qos ? 1u : 0u, qos_bundle);
  }
  dpa_pm_ifh_rec sub{};
  ASSERT_EQ(0, dpa_ifh_mapper(kPortSub, &sub));
  EXPECT_EQ(1 | 0x4 | (200 << 4), sub.sub_word);
  uint32_t rewrite = 0;
  memcpy(&rewrite, reinterpret_cast<const uint8_t *>(&sub) + PM_REC_FROM_PRODUCER(104), 4);
  EXPECT_EQ(1u | (2u << 2) | (3u << 4) | (300u << 8) | (400u << 20), rewrite);
  dpa_pm_ifh_rec port{};
  ASSERT_EQ(0, dpa_ifh_mapper(kPort, &port));
  EXPECT_EQ(3u, port.oor_state);
  EXPECT_EQ(9u, port.ital_table_ids[1][0]);
}

TEST_F(Producer, ASubInterfaceNeitherL2NorRoutedGivesNoRecord) {
  const size_t before = hostos_portmapper_sent();
  const uint32_t bare[] = {kPortBareSub, kPortBareSub};
  dnx_vlan_ea_pm_producer_send(0xffff, 4, bare, 2, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(before, hostos_portmapper_sent());
  EXPECT_EQ(2u, records_of("ether_ea/info", vlanea::tp::pm_sub_not_l2_no_rif).size());
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::pm_nothing_sent).size());

  const uint32_t mixed[] = {kPortBareSub, 0, kPortSub};
  dnx_vlan_ea_pm_producer_send(0xffff, 4, mixed, 3, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(before + 1, hostos_portmapper_sent());
  auto r = sent(before);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(kPortSub, r[0].sub_ifh);

  dnx_vlan_ea_pm_producer_send(0xffff, 0, mixed, 3, nullptr, nullptr, nullptr, 0);
  dnx_vlan_ea_pm_producer_send(0xffff, 4, nullptr, 3, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(2u, records_of("ether_ea/warn", vlanea::tp::pm_nothing_asked).size());
  EXPECT_EQ(before + 1, hostos_portmapper_sent());
}

TEST_F(Producer, OutLifsStayInsideTheirSlots) {
  // A port whose lowest NPU is 31 gets none; a sub-interface of a port on NPU 31 traces it.
  l2intf(kLonePort, 1ull << 31);
  dpa_pm_producer_rec r = one(1, kLonePort);
  for (uint32_t v : r.out_lifs) EXPECT_EQ(0u, v);
  // A bundle whose mask has bit 40: NPUs 0 and 2 written, nothing past slot 31, the bit traced.
  hostos_npuobj_ctl_reset();
  l2intf(kBundle, (1ull << 40) | 0x5);
  r = one(2, kBundle);
  EXPECT_EQ(out_lif(kBundle, 0), r.out_lifs[0]);
  EXPECT_EQ(out_lif(kBundle, 2), r.out_lifs[2]);
  auto t = records_of("ether_ea/error", vlanea::tp::pm_npu_beyond_outlifs);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(40u, t[0].words[1]);
}

TEST_F(Producer, TwoPortsOfOneBundleAddItOnceAndMembersSetTheLocalMember) {
  const uint32_t ports[] = {kPort, kPort2, kLonePort};
  uint32_t bundles[3] = {};
  uint32_t n = 9;
  dnx_vlan_ea_pm_producer_send(0xffff, 1, ports, 3, bundles, &n, nullptr, 0);
  ASSERT_EQ(1u, n);
  EXPECT_EQ(kBundle, bundles[0]);

  // Members: the bundle's local member becomes the first member in the list unless it is one of the later ones.
  const uint32_t members[] = {kLonePort, kPort2, kPort};
  dnx_vlan_ea_pm_producer_send(0xffff, 5, members, 3, nullptr, nullptr, members, 3);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kBundle, &e));
  EXPECT_EQ(kPort2, e.local_member);
  auto t = records_of("ether_ea/info", vlanea::tp::pm_local_member_set);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ((std::vector<uint64_t>{3, kPort2, kBundle}), t[0].words);
  const uint32_t later[] = {kPort, kPort2};
  dnx_vlan_ea_pm_producer_send(0xffff, 5, later, 2, nullptr, nullptr, later, 2);
  ASSERT_EQ(0, hostos_pidb_get(kBundle, &e));
  EXPECT_EQ(kPort2, e.local_member) << "a later member in the list keeps its place";
  uint32_t listed[4] = {};
  EXPECT_EQ(2u, hostos_portmapper_members(kBundle, listed, 4));

  // None of them in a bundle: trace point 33 with code 2.
  dnx_vlan_ea_pm_producer_send(0xffff, 5, &kLonePort, 1, nullptr, nullptr, &kLonePort, 1);
  auto none = records_of("ether_ea/warn", vlanea::tp::pm_member_not_set);
  ASSERT_EQ(1u, none.size());
  EXPECT_EQ(2u, none[0].words[3]);
}

TEST_F(Producer, AResendCoversAllNpusWhenNoneIsDoneAndFollowsTheOrder) {
  ASSERT_EQ(0, hostos_portmapper_request_resend(0x0007, 0));
  ASSERT_GE(hostos_evm_run_until_idle(evm_), 0);
  // ports (1), their bundle (2), the ports as members (5), the ports' sub-interfaces, the bundle's, the BVIs (3).
  std::vector<uint8_t> opers;
  for (size_t i = 0; i < hostos_portmapper_sent(); i++) {
    uint16_t dest = 0;
    auto r = sent(i, &dest);
    EXPECT_EQ(0x0007, dest);
    ASSERT_FALSE(r.empty());
    opers.push_back(r[0].oper);
    if (r[0].oper == 1) {
      std::vector<uint32_t> got;
      for (const auto &x : r) got.push_back(x.port_ifh);
      EXPECT_EQ((std::vector<uint32_t>{kPort, kPort2, kLonePort}), got) << "every NPU";
    }
  }
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 5, 4, 4, 3}), opers);
  EXPECT_EQ(1u, records_of("ether_ea/event", vlanea::tp::pm_resend_ports).size());

  // Done NPUs only: NPU 2.
  const size_t before = hostos_portmapper_sent();
  pon_done_npu_mask = 1ull << 2;
  dnx_vlan_ea_pm_producer_send_specific_npus(0xffff);
  auto r = sent(before);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(kPort2, r[0].port_ifh);
}

TEST_F(Producer, AFailedSendIsOnlyPrinted) {
  enable_debug({4});
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND, HOSTOS_CTL_ANY, 0xa6f01605, 0, 1));
  EXPECT_EQ(0u, dnx_vlan_ea_pm_producer_send(0xffff, 1, &kPort, 1, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(0u, hostos_portmapper_sent());
  bool found = false;
  {
    std::lock_guard l(vlanea_test::prints_mu());
    for (const auto &p : vlanea_test::prints())
      found |= p.text.rfind("dnx_vlan_ea_pm_producer_send: PM producer send failed: ", 0) == 0;
  }
  EXPECT_TRUE(found);
}

}  // namespace

}  // namespace pm_test
