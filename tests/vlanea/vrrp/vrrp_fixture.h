// Fixture of the virtual-MAC database and MAC update tests: a card of four NPUs whose VRRP contexts are set up as
// the bind leaves them, the VRRP scale setting and ASIC generation per test, virtual MACs by protocol, and one
// interface's working copies of its VRID table.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "../unit/vlanea_fixture.h"

namespace vrrp_test {

constexpr uint32_t kNpus = 4;

inline fhrp_mac_entry vrrp4(uint32_t vrid, uint8_t permit = 1) {
  return {{0x00, 0x00, 0x5E, 0x00, 0x01, static_cast<uint8_t>(vrid)}, permit};
}
inline fhrp_mac_entry vrrp6(uint32_t vrid, uint8_t permit = 1) {
  return {{0x00, 0x00, 0x5E, 0x00, 0x02, static_cast<uint8_t>(vrid)}, permit};
}
inline fhrp_mac_entry hsrp1(uint32_t group, uint8_t permit = 1) {
  return {{0x00, 0x00, 0x0C, 0x07, 0xAC, static_cast<uint8_t>(group)}, permit};
}
inline fhrp_mac_entry hsrp2(uint32_t group, uint8_t permit = 1) {
  return {{0x00, 0x00, 0x0C, 0x9F, static_cast<uint8_t>(0xF0 | (group >> 8)), static_cast<uint8_t>(group)}, permit};
}
inline fhrp_mac_entry plain_mac(uint8_t last, uint8_t permit = 1) {
  return {{0x00, 0x1B, 0x21, 0x3C, 0x4D, last}, permit};
}

inline bool rec_bit(const uint8_t *b, uint32_t i) { return (b[i >> 3] >> (i & 7)) & 1; }

// One interface's working copies of its VRID table, as the MAC update holds them.
struct intf {
  uint32_t ifh;
  uint64_t mask;
  fhrp_vrid_rec v4{}, v6{}, rsvd{};
  fhrp_vrid_array array{};
  uint16_t ref_cnt = 0;
  uint8_t is_v4 = 0, is_v6 = 0, is_prgm_hw = 0, rsvd_changed = 0, array_changed = 0;

  intf(uint32_t h, uint64_t m) : ifh(h), mask(m) {
    for (uint16_t &v : array.cfg_vrid) v = FHRP_VRID_FREE;
  }
  // One change of one virtual MAC (changes 1 and 4 see the MAC in both lists, with the other flag in the old one).
  uint32_t apply(uint32_t change, fhrp_mac_entry e) {
    fhrp_mac_entry other = e;
    other.permit = e.permit ? 0 : 1;
    const fhrp_mac_entry *ne = change <= FHRP_OFF_TO_PERMIT ? &e : nullptr;
    const fhrp_mac_entry *oe = change >= FHRP_PERMIT_TO_OFF ? &e : nullptr;
    if (change == FHRP_RSVD_TO_PERMIT) oe = &other;
    if (change == FHRP_PERMIT_TO_RSVD) ne = &other;
    return dnx_eth_ea_fhrp_wrapper(change, ne, oe, ifh, mask, &is_v4, &v4, &is_v6, &v6, &is_prgm_hw, &rsvd,
                                   &rsvd_changed, &array_changed, &array, &ref_cnt);
  }
  // The internal VRID holding a configured VRID (-1: none).
  int slot_of(uint32_t cfg) const {
    for (int k = 0; k < 256; k++)
      if (array.cfg_vrid[k] == cfg) return k;
    return -1;
  }
  bool family(int k, bool v6) const { return rec_bit(array.family, 2 * static_cast<uint32_t>(k) + (v6 ? 1 : 0)); }
};

class VrrpTest : public vlanea_test::VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    syslog_ctl_set_rate_limit(0);
    syslog_ctl_clear();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    ASSERT_EQ(0, hostos_syspro_set("config_get_max_num_npus", kNpus));
    ASSERT_EQ(0, hostos_platform_set("npus", "4"));
    // The contexts as the bind leaves them: zeroed, one per NPU, flagged ready.
    dnx_vrrp_ctx.npu_ctx = static_cast<uint8_t *>(std::calloc(kNpus, VLANEA_VRRP_CTX_SIZE));
    ASSERT_NE(nullptr, dnx_vrrp_ctx.npu_ctx);
    dnx_vrrp_ctx.initialised = 1;
    dnx_vrrp_forget();
  }
  void TearDown() override {
    VlaneaTest::TearDown();  // frees the contexts with the library's state
    EXPECT_EQ(nullptr, dnx_vrrp_ctx.npu_ctx);
  }

  // The NPU's global object with the VRRP scale setting (read once by the agent).
  static void set_scale(bool on) {
    const uint32_t key = 0, value = on ? 1 : 0;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "vrrp_scale_enable", 0, &value, 4));
    dnx_vrrp_forget();  // the agent keeps what it read; a test starts from an empty card
  }
  static void set_gen2(bool on) { ASSERT_EQ(0, hostos_platform_set("gen2", on ? "1" : "0")); }
  static void name(uint32_t ifh, const char *n) {
    hostos_im_intf r{};
    if (hostos_im_get(ifh, &r) == 0) return;
    r.ifh = ifh;
    std::snprintf(r.name, sizeof r.name, "%s", n);
    ASSERT_EQ(0, hostos_im_add(&r));
  }

  static const vrrp_vrid_entry &entry(uint32_t npu, uint32_t cfg) { return dnx_vrrp_npu(npu)->entry[cfg]; }
  static bool npu_holds(uint32_t npu, uint32_t cfg) {
    return (dnx_vrrp_npu(npu)->rsvd_permit_bmap[cfg >> 5] >> (cfg & 31)) & 1;
  }
  static bool card_holds(uint32_t cfg) { return rec_bit(dnx_vrrp_global.bmap, cfg); }

  // Every count and bit of the database (an entry's mode aside: with both counts 0 it may read Rsvd or Off), to
  // compare before and after.
  static std::vector<uint32_t> db_image() {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; n < kNpus; n++) {
      const vrrp_npu_ctx *c = dnx_vrrp_npu(n);
      out.push_back(c->rsvd_permit_cnt);
      out.insert(out.end(), std::begin(c->rsvd_permit_bmap), std::end(c->rsvd_permit_bmap));
      for (const vrrp_vrid_entry &e : c->entry) {
        out.push_back(e.permit_cnt);
        out.push_back(e.rsvd_cnt);
        if (e.permit_cnt != 0 || e.rsvd_cnt != 0) out.push_back(e.mode);
      }
    }
    out.insert(out.end(), std::begin(dnx_vrrp_global.bmap), std::end(dnx_vrrp_global.bmap));
    out.insert(out.end(), std::begin(dnx_vrrp_global.ref), std::end(dnx_vrrp_global.ref));
    out.push_back(dnx_vrrp_global.global_cnt);
    return out;
  }

  static std::vector<syslog_ctl_msg> syslogs() {
    std::vector<syslog_ctl_msg> out(syslog_ctl_count());
    for (size_t i = 0; i < out.size(); i++) syslog_ctl_get(i, &out[i]);
    return out;
  }
};

}  // namespace vrrp_test
