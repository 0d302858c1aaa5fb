// L2PT frames of a Jericho-mode card through the classify node: the adjacency of handle C gives the injection
// handle, the mapper's record of it (or of handle A) builds the inject header, and the frame leaves on "socket/tx";
// any failing step drops it.
#include "hostos/aib/aib.h"
#include "hostos/sim/aib/aib_ctl.h"
#include "l2pt_frames.h"
#include "sppplat_classify_world.h"

namespace sppplat_test {
namespace {

using punthdr_test::j1_frame;

constexpr uint32_t kSubIfh = 0x5000, kInjectIfh = 0x6000;
constexpr uint32_t kSourcePortIfh = 0x01020000;  // rack 1, slot 2, local port 0: the lookup's handle A
const std::vector<uint8_t> kInjectMac = {0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x06};
const std::vector<uint8_t> kPortMac = {0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x0A};

class JerichoL2pt : public Classify {
 protected:
  void SetUp() override {
    Classify::SetUp();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "0"));
    registered();
    ASSERT_EQ(0, hostos_aib_adj_add(kSubIfh, AIB_PROTO_L2, nullptr, 0, kInjectIfh));
  }
  // Per row: a fresh mapper with both interfaces and the punt entry (handle C the sub-interface), counters zero.
  static void fresh() {
    hostos_portmapper_ctl_reset();
    zero_counters();
    intf(kInjectIfh, kInjectMac);
    intf(kSourcePortIfh, kPortMac);
    seed(0x2000, 0, kSubIfh, 0, kLif, 0);  // PUNT_SPIO looks up without the RIF
  }
  static void intf(uint32_t ifh, const std::vector<uint8_t> &mac) {
    hostos_pm_intf d{};
    d.ifh = ifh;
    d.slot = 3, d.unit = 1, d.pp_port = 0x44;
    d.itmh_version = 2;
    d.voq = 0x1234;
    std::copy(mac.begin(), mac.end(), d.unit_mac);
    ASSERT_EQ(0, hostos_portmapper_seed_intf(&d));
  }
  // A Jericho punt of trap 4 (PUNT_SPIO) with L2PT qualifier q: the 6-byte OAM-TS trailer, then the inner frame.
  static std::vector<uint8_t> l2pt_punt(uint32_t q, const std::vector<uint8_t> &inner) {
    j1_frame f;
    f.carrier_type = 0x876E;
    f.trap_id = 4;
    f.qualifier = q;
    f.after = std::vector<uint8_t>(6, 0);
    f.after.insert(f.after.end(), inner.begin(), inner.end());
    return f.build();
  }
};

std::vector<uint8_t> bytes_of(const spp_ctx *c) { return std::vector<uint8_t>(c->data, c->data + c->data_len); }

TEST_F(JerichoL2pt, ProtocolsLeaveOnSocketTxWithTheMappedHandlesHeader) {
  const std::vector<uint8_t> kTunnel = {0x01, 0x00, 0x0C, 0xCD, 0xCD, 0xD0},
                             kStp = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
  struct row {
    uint32_t q;
    std::vector<uint8_t> mac;  // unit MAC of the interface whose record built the header
    size_t header;             // receive header 28 bytes (PTCH, ITMH, PTCH, 6 more), transmit header 20
    std::vector<uint8_t> dst;
    uint64_t encap, decap;
  };
  const row rows[] = {
      {23, kPortMac, 28, kTunnel, 1, 0},  // handle A, although the adjacency of C is still resolved
      {24, kPortMac, 28, kStp, 0, 1},
      {25, kInjectMac, 20, kStp, 0, 1},  // the adjacency's injection handle
  };
  const auto inner = l2pt::stp_bpdu(true);
  for (const row &r : rows) {
    SCOPED_TRACE(r.q);
    fresh();
    const outcome o = one(l2pt_punt(r.q, inner));
    ASSERT_EQ("socket/tx", o.next);
    // Inject header, the destination the processing chose, the inner frame past its own destination.
    const auto out = bytes_of(o.ctx);
    ASSERT_EQ(r.header + inner.size(), out.size());
    EXPECT_EQ(r.mac, std::vector<uint8_t>(out.begin(), out.begin() + 6));
    EXPECT_EQ(0x87, out[12]);
    EXPECT_EQ(0x6F, out[13]);
    if (r.q == 25) {
      // ITMH of the injection handle's record: VOQ 0x1234 at bits 7-23, class 7 at bits 28-30.
      EXPECT_EQ((std::vector<uint8_t>{0x06, 0x12, 0x34, 0x0E}),
                std::vector<uint8_t>(out.begin() + 16, out.begin() + 20));
    }
    EXPECT_EQ(r.dst, std::vector<uint8_t>(out.begin() + long(r.header), out.begin() + long(r.header) + 6));
    EXPECT_EQ(std::vector<uint8_t>(inner.begin() + 6, inner.end()),
              std::vector<uint8_t>(out.begin() + long(r.header) + 6, out.end()));
    EXPECT_EQ(1u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_IFH_MAPPER));
    uint32_t ifh = 0, proto = 0, flags = 0;
    uint8_t key[AIB_KEY_LEN];
    ASSERT_EQ(0, hostos_aib_last_lookup(&ifh, key, &proto, &flags));
    EXPECT_EQ(kSubIfh, ifh);
    only({{31, r.encap}, {32, r.decap}, {34 + 92, 1}});
  }
}

TEST_F(JerichoL2pt, AdjacencyOrMapperFailureDrops) {
  struct row {
    const char *what;
    uint32_t q;
    int aib_op;       // the adjacency-base call that fails, or -1
    uint32_t mapped;  // the handle the mapper fails for, or 0
    bool removed;     // the adjacency of C is removed
  };
  // The bundle library is initialised once per process: its failures come first, while nothing succeeded.
  const row rows[] = {
      {"bundle init fails, protocol 25", 25, HOSTOS_AIB_OP_BUNDLE_INIT, 0, false},
      {"bundle init fails, protocol 23", 23, HOSTOS_AIB_OP_BUNDLE_INIT, 0, false},
      {"no injection info", 25, HOSTOS_AIB_OP_GET_INJ_INFO, 0, false},
      {"adjacency table missing", 25, HOSTOS_AIB_OP_GET_SHM_TABLE, 0, false},
      {"mapper fails for handle A, protocol 23", 23, -1, kSourcePortIfh, false},
      {"mapper fails for handle A, protocol 24", 24, -1, kSourcePortIfh, false},
      {"mapper fails for the injection handle", 25, -1, kInjectIfh, false},
      {"adjacency removed", 25, -1, 0, true},
  };
  const auto inner = l2pt::stp_bpdu(true);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    if (r.aib_op >= 0) {
      ASSERT_EQ(0, hostos_aib_ctl_fail(r.aib_op, HOSTOS_CTL_ANY, EIO, 0, 1));
    }
    if (r.mapped != 0) {
      ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_IFH_MAPPER, r.mapped, EIO, 0, 1));
    }
    if (r.removed) {
      ASSERT_EQ(0, hostos_aib_adj_remove(kSubIfh, AIB_PROTO_L2, nullptr, 0));
    }
    const std::vector<uint8_t> frame = l2pt_punt(r.q, inner);
    const outcome o = one(frame);
    ASSERT_EQ("drop", o.next);
    EXPECT_EQ(r.mapped != 0 ? 1u : 0u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_IFH_MAPPER));
    EXPECT_EQ(1u, counter(12)) << "resolve failure";
    EXPECT_EQ(0u, hostos_spp_sink_count("socket/tx"));
    if (r.removed) {
      ASSERT_EQ(0, hostos_aib_adj_add(kSubIfh, AIB_PROTO_L2, nullptr, 0, kInjectIfh));
    }
  }
}

}  // namespace
}  // namespace sppplat_test
