// Copper PHY access in byte pairs and words, the speed scripts, vendor checks and the identification checks.
#include <zlib.h>

#include <cstring>

#include "sfp_fixture.h"

namespace sfptest {
namespace {

// Checks register access to a copper module's PHY, the vendor and checksum tests on its identity
// bytes, and the rate select write. The PHY tests go through make_copper, which readies module and
// port and empties the access log, so what a test then finds in the log comes from its own calls.
// The vendor and checksum tests need no port: they edit a context or a copied A0h image and call
// the library directly. The rate test creates a multi-rate port and changes its type and rate in
// place.
class SfpPhy : public SfpTest {
 protected:
  // The simulator's mode has to agree with the two port flags: the tests pair mode 0 with pairs,
  // mode 1 with word, and mode 2 with neither. A failed ASSERT in here returns from this helper
  // alone, not from the calling test.
  void make_copper(int mode, uint32_t pairs, uint32_t word) {
    desc_.codes[3] = 0x08;  // 1000BASE-T
    desc_.connector = 0x22;
    load();
    hostos_sfp_phy_mode(m_, mode);
    sfp_port_create_args a = args();
    a.phy_reg_pairs = pairs;
    a.phy_word_access = word;
    ASSERT_EQ(create_with(a), 0);
    ASSERT_NE(port_, nullptr);
    ASSERT_EQ(port_->phy_ops, &kestrum_phy_access);
    hostos_sfp_log_clear(m_);
  }
  // Keeps the PHY's write (0xAC) and read (0xAD) addresses in log order and drops accesses to the
  // module's EEPROM.
  std::vector<hostos_sfp_access> phy_log() {
    std::vector<hostos_sfp_access> v;
    for (const auto &a : log())
      if (a.dev == 0xAC || a.dev == 0xAD) v.push_back(a);
    return v;
  }
};

TEST_F(SfpPhy, PairsReadTwoByteRegistersAndWordAccessOne) {
  make_copper(0, 1, 0);
  hostos_sfp_phy_set(m_, 0, 17, 0x8400);
  uint16_t v = 0;
  ASSERT_EQ(sfp_port_kestrum_access(port_, 17, &v, 1), 0);
  EXPECT_EQ(v, 0x8400);
  auto l = phy_log();
  ASSERT_EQ(l.size(), 2u);
  // In pair mode register n sits at byte offsets 2n and 2n + 1, so register 17 is read at 34 and
  // 35.
  EXPECT_EQ(l[0].offset, 34u);
  EXPECT_EQ(l[1].offset, 35u);
  EXPECT_EQ(l[0].dev, 0xAD);
  uint16_t w = 0x1234;
  // The last argument gives the direction: 1 reads into the variable, 0 writes from it.
  ASSERT_EQ(sfp_port_kestrum_access(port_, 9, &w, 0), 0);
  EXPECT_EQ(hostos_sfp_phy_get(m_, 0, 9), 0x1234);
  EXPECT_EQ(phy_log().back().dev, 0xAC);

  // The port goes before the module it was created on. Nulling both pointers keeps the deleted
  // objects from being used again when make_copper sets up the second arrangement.
  sfp_port_delete(port_);
  port_ = nullptr;
  hostos_sfp_free(m_);
  m_ = nullptr;
  make_copper(1, 0, 1);
  hostos_sfp_phy_set(m_, 0, 17, 0x8400);
  ASSERT_EQ(sfp_port_kestrum_access(port_, 17, &v, 1), 0);
  EXPECT_EQ(v, 0x8400);
  l = phy_log();
  ASSERT_EQ(l.size(), 1u);
  // With word access the offset is the register number itself, and one transfer carries both
  // bytes.
  EXPECT_EQ(l[0].offset, 17u);
  EXPECT_EQ(l[0].len, 2u);
}

TEST_F(SfpPhy, SameRegisterByteModeAndFailures) {
  make_copper(2, 0, 0);
  hostos_sfp_phy_set(m_, 0, 4, 0x0DE1);
  uint32_t cap = 0;
  ASSERT_EQ(kestrum_get_an_capability(port_, &cap), 0);
  EXPECT_EQ(cap, 1u);
  // The fault sits at offset 4, not 8, because this mode does not double the register number. The
  // injected 9 comes back unchanged.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_PHY, 4, 9, 0, 1);
  EXPECT_EQ(kestrum_get_an_capability(port_, &cap), 9);
  uint16_t v;
  EXPECT_EQ(kestrum_phy_rd(nullptr, 0xAD, 1, &v), 22);
  port_->phy_ops = nullptr;
  EXPECT_EQ(sfp_port_kestrum_access(port_, 1, &v, 1), 22);
}

TEST_F(SfpPhy, LinkStateSpeedTable) {
  make_copper(0, 1, 0);
  struct Case {
    uint16_t copper, host;
    uint32_t up, speed, host_up;
  };
  // Bits 15-14 of the copper value give the speed and bit 10 the link: 0x8400 is 10b with link, so
  // 1000 and up; 0x4000 is 01b without link, so 100 and down. 0xC400 holds 11b, which yields speed
  // 0 and a trace while the call still returns 0. The host link is bit 10 of the same register on
  // page 1.
  const Case cases[] = {{0x8400, 0x0400, 1, 1000, 1}, {0x4000, 0x0000, 0, 100, 0}, {0x0400, 0x0400, 1, 10, 1},
                        {0xC400, 0x0000, 1, 0, 0}};
  for (const Case &c : cases) {
    hostos_sfp_phy_set(m_, 0, 17, c.copper);
    hostos_sfp_phy_set(m_, 1, 17, c.host);
    // No case expects 9, so an output that is never written shows up.
    uint32_t up = 9, sp = 9, hu = 9;
    EXPECT_EQ(kestrum_get_link_state_speed(port_, &up, &sp, &hu), 0);
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(sp, c.speed);
    EXPECT_EQ(hu, c.host_up);
  }
  EXPECT_TRUE(traced("sfp_err", "Bad KESTRUM-T link status"));
  // A later access to a page 0 register has to select its page first.
  EXPECT_EQ(hostos_sfp_phy_get(m_, 0, 22), 1);  // page 1 left selected
}

TEST_F(SfpPhy, SpeedScripts) {
  make_copper(0, 1, 0);
  struct Case {
    uint32_t speed, an;
    size_t writes;
    uint8_t last_reg;
    uint16_t last_val;
  };
  // The write counts include the page selection. Speed 12345 is accepted and ends with the same
  // value as 1000, whereas 40 is refused below.
  const Case cases[] = {{1000, 0, 8, 0, 0x9140}, {100, 2, 9, 0, 0xB100}, {10, 0, 9, 16, 0x0370},
                        {12345, 1, 9, 0, 0x9140}};
  for (const Case &c : cases) {
    hostos_sfp_log_clear(m_);
    ASSERT_EQ(kestrum_set_link_speed(port_, c.speed, c.an), 0);
    uint8_t regs[32];
    uint16_t vals[32];
    size_t n = hostos_sfp_phy_writes(m_, regs, vals, 32);
    // This must stop the test before regs[n - 1] is read, as n = 0 would index in front of the
    // array.
    ASSERT_EQ(n, c.writes) << c.speed;
    EXPECT_EQ(regs[0], 22);
    EXPECT_EQ(vals[0], 1);
    EXPECT_EQ(regs[n - 1], c.last_reg);
    EXPECT_EQ(vals[n - 1], c.last_val);
  }
  EXPECT_EQ(kestrum_set_link_speed(port_, 40, 0), 22);
  EXPECT_EQ(kestrum_set_link_speed(port_, 1000, 7), 22);
  // Pair access puts register 27 at byte offset 54, hence the doubling.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_PHY, 2 * 27, 5, 0, 1);
  hostos_sfp_log_clear(m_);
  EXPECT_EQ(kestrum_set_link_speed(port_, 1000, 0), 5);
  EXPECT_EQ(hostos_sfp_phy_writes(m_, nullptr, nullptr, 0), 3u);  // ended at the failing write
}

TEST_F(SfpPhy, VendorChecks) {
  load();
  sfp_port_ctx p{};
  // The context gets A0h bytes but no read or write callbacks, so these checks must answer from
  // the image.
  memcpy(p.a0, a0_, 256);
  struct Case {
    const char *vendor;
    uint8_t connector, b8;
    uint32_t qualified, copper, cable;
  };
  // The name match is case sensitive. RJ45 (0x22) counts as copper but not as a cable; byte 8 =
  // 0x04 makes it both, while 0x0C, with the active bit set too, makes it neither.
  const Case cases[] = {{"TARVO SYSTEMS", 0x07, 0, 1, 0, 0},
                        {"tarvo", 0x07, 0, 0, 0, 0},
                        {"OTHER", 0x22, 0, 0, 1, 0},
                        {"OTHER", 0x07, 0x04, 0, 1, 1},
                        {"OTHER", 0x07, 0x0C, 0, 0, 0}};
  for (const Case &c : cases) {
    // Without the blanks the tail of a longer name would survive: "tarvo" written over "TARVO
    // SYSTEMS" would read "tarvo SYSTEMS".
    memset(p.a0 + 20, ' ', 16);
    memcpy(p.a0 + 20, c.vendor, strlen(c.vendor));
    p.a0[2] = c.connector;
    p.a0[8] = c.b8;
    uint32_t copper = 9, cable = 9;
    ASSERT_EQ(sfp_is_tarvo_copper_optics(&p, p.a0, &copper), 0);
    // The copper check also sets this flag in the context, so it is compared after that call.
    EXPECT_EQ(p.tarvo_qualified, c.qualified) << c.vendor;
    EXPECT_EQ(copper, c.copper);
    ASSERT_EQ(sfp_is_cable(&p, &cable), 0);
    EXPECT_EQ(cable, c.cable);
  }
  EXPECT_EQ(sfp_port_is_tarvo_qualified(&p, nullptr), 22);
  EXPECT_EQ(sfp_vendor_sn_match(&p, "SN00001", 7), 1);
  EXPECT_EQ(sfp_vendor_sn_match(&p, "SN00002", 7), 0);
  // A null context means no match here, not error 22.
  EXPECT_EQ(sfp_vendor_sn_match(nullptr, "SN", 2), 0);
  p.xcvr_type = 710;
  p.a0[64] = 0;
  EXPECT_EQ(is_sfp_10g_dwdm_limiting_module(&p), 1);
  p.a0[64] = 1;
  EXPECT_EQ(is_sfp_10g_dwdm_limiting_module(&p), 0);
  // Byte 64 returns to its accepting value so that type 750 alone causes the refusal.
  p.a0[64] = 0;
  p.xcvr_type = 750;
  EXPECT_EQ(is_sfp_10g_dwdm_limiting_module(&p), 0);
}

TEST_F(SfpPhy, ChecksumsAndVendorCrcAgainstZlib) {
  load();
  uint8_t a0[256];
  memcpy(a0, a0_, 256);
  // Bytes 96-123 lie outside both one-byte checksums, so changing them affects the CRC alone. The
  // CRC is stored low byte first in 124-127.
  for (int i = 96; i < 124; ++i) a0[i] = static_cast<uint8_t>(i * 7 + 3);
  uint32_t want = static_cast<uint32_t>(crc32(0L, a0 + 96, 28));
  for (int i = 0; i < 4; ++i) a0[124 + i] = static_cast<uint8_t>(want >> (8 * i));
  uint32_t stored = 0, computed = 0, result = 9;
  EXPECT_EQ(sfp_xcvr_check_compliance_vendor_chksum(a0, &stored, &computed), 0);
  EXPECT_EQ(computed, want);
  EXPECT_EQ(sfp_xcvr_check_compliance(a0, &result), 0);
  EXPECT_EQ(result, 0u);
  // The same CRC stored big-endian fails.
  for (int i = 0; i < 4; ++i) a0[124 + i] = static_cast<uint8_t>(want >> (24 - 8 * i));
  sfp_xcvr_check_compliance(a0, &result);
  EXPECT_EQ(result, 5u);
  // Extended checksum wrong: 4; base wrong: 3 before anything else.
  a0[95] ^= 1;
  sfp_xcvr_check_compliance(a0, &result);
  // The CRC is still wrong at this point, so 4 shows that the extended checksum is tested before
  // it.
  EXPECT_EQ(result, 4u);
  a0[63] ^= 1;
  sfp_xcvr_check_compliance(a0, &result);
  EXPECT_EQ(result, 3u);
  uint8_t s = 0, c = 0;
  EXPECT_EQ(sfp_xcvr_check_compliance_base_chksum(a0, &s, &c), 3);
  // The stored sum had bit 0 flipped, so flipping it back gives the computed one; byte 63 is not
  // part of its own sum.
  EXPECT_EQ(static_cast<uint8_t>(s ^ 1), c);
  sfp_xcvr_check_compliance(nullptr, &result);
  EXPECT_EQ(result, 1u);
  // The simulator's builder agrees with zlib too.
  EXPECT_EQ(sfp_xcvr_check_compliance(a0_, &result), 0);
  EXPECT_EQ(result, 0u);
}

TEST_F(SfpPhy, MultiRateRateSelection) {
  desc_.codes[3] = 0;
  desc_.br_nominal = 0xFF;
  desc_.br_max = 0x67;
  desc_.ext_compliance = 0x02;
  desc_.multi_rate = 3;
  load();
  sfp_port_create_args a = args();
  // Selector 1 keeps the 25G type 784; selector 2 would turn a multi-rate SR module into a 10G
  // type.
  a.oper_rate_sel = 1;
  ASSERT_EQ(create_with(a), 0);
  ASSERT_EQ(port_->xcvr_type, 784u);
  struct Case {
    uint32_t type, rate;
    uint8_t reg, val;
  };
  const Case cases[] = {{784, 25000, 120, 0x08}, {784, 10000, 120, 0x00}, {811, 50000, 110, 0x08},
                        {785, 25000, 110, 0x00}, {811, 10000, 120, 0x00}, {784, 50000, 120, 0x00}};
  for (const Case &c : cases) {
    port_->xcvr_type = c.type;
    port_->oper_rate = c.rate;
    // 0x77 has bit 3 clear and other bits set, so reading exactly 0x08 or 0x00 proves that the
    // whole byte was replaced, not just bit 3.
    uint8_t pre = 0x77;
    hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, c.reg, 1, &pre);
    ASSERT_EQ(sfp_multi_rate_sel_oper_rate(port_), 0);
    uint8_t got = 0;
    hostos_sfp_peek(m_, HOSTOS_SFP_DEV_A2, 0, c.reg, 1, &got);
    EXPECT_EQ(got, c.val) << c.type << "/" << c.rate;
  }
}

}  // namespace
}  // namespace sfptest
