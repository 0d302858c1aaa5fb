// The SFF-8472 module simulator: spaces and tables, table select, status bits on the clock, faults, the copper
// PHY register modes, and the image builder against the published layout (check codes, zlib's CRC-32).
#include <zlib.h>

#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_sff8472.h"
#include "tests/support/hostos_test.h"

namespace {

class SimSff8472 : public lctest::HostosTest {
 protected:
  // Both images come from one descriptor and are loaded together; the arrays have no defined
  // content before the build call.
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_sff8472_desc_default(&d_);
    hostos_sff8472_build(&d_, a0_, a2_);
    m_ = hostos_sfp_new();
    hostos_sfp_load(m_, a0_, a2_);
  }
  void TearDown() override {
    hostos_sfp_free(m_);
    lctest::HostosTest::TearDown();
  }
  hostos_sff8472_desc d_;
  uint8_t a0_[256], a2_[256];
  hostos_sfp_module *m_;
};

TEST_F(SimSff8472, BuilderFollowsThePublishedLayout) {
  EXPECT_EQ(a0_[0], 0x03);
  EXPECT_EQ(a0_[1], 0x04);
  EXPECT_EQ(a0_[6], 0x01);
  EXPECT_EQ(memcmp(a0_ + 20, "OUTSIDE OPTICS  ", 16), 0);
  EXPECT_EQ(a0_[60] << 8 | a0_[61], 850);
  uint8_t s = 0;
  // The cast keeps the sum modulo 256 at each step. Bytes 0 to 62 are checked by byte 63 and bytes
  // 64 to 94 by byte 95.
  for (int i = 0; i < 63; ++i) s = static_cast<uint8_t>(s + a0_[i]);
  EXPECT_EQ(a0_[63], s);
  s = 0;
  for (int i = 64; i < 95; ++i) s = static_cast<uint8_t>(s + a0_[i]);
  EXPECT_EQ(a0_[95], s);
  // The CRC covers the 28 bytes 96 to 123 and is stored low byte first in 124 to 127. The top byte
  // is widened to uint32_t before the shift, because shifting an int by 24 could reach its sign
  // bit.
  uint32_t crc = static_cast<uint32_t>(crc32(0L, a0_ + 96, 28));
  EXPECT_EQ(a0_[124] | a0_[125] << 8 | a0_[126] << 16 | uint32_t{a0_[127]} << 24, crc);
  EXPECT_EQ(memcmp(a2_ + 192, "TV-SFP-GE-SX", 12), 0);
}

TEST_F(SimSff8472, TablesFollowTheSelectOrTheDirectPage) {
  uint8_t t3[128];
  memset(t3, 0x33, sizeof t3);
  ASSERT_EQ(hostos_sfp_set_table(m_, 3, t3), 0);
  EXPECT_EQ(hostos_sfp_set_table(m_, 4, t3), 22);
  uint8_t b = 0, sel = 3;
  ASSERT_EQ(hostos_sfp_cb_write(m_, 127, 1, 1, &sel), 0);
  ASSERT_EQ(hostos_sfp_cb_read(m_, 200, 1, 1, &b), 0);
  EXPECT_EQ(b, 0x33);
  sel = 9;  // no such table: upper half unreadable
  ASSERT_EQ(hostos_sfp_cb_write(m_, 127, 1, 1, &sel), 0);
  EXPECT_EQ(hostos_sfp_cb_read(m_, 200, 1, 1, &b), 5);
  EXPECT_EQ(hostos_sfp_cb_read(m_, 100, 1, 1, &b), 0);
  // The select byte still holds 9, which made offset 200 unreadable a moment ago. In direct mode
  // the third argument decides instead, and 5 reaches table 3.
  hostos_sfp_set_direct(m_, 1, 1);
  ASSERT_EQ(hostos_sfp_cb_read(m_, 200, 5, 1, &b), 0);
  EXPECT_EQ(b, 0x33);
  // A0h is read-only; accesses past 255 fail.
  EXPECT_EQ(hostos_sfp_cb_write(m_, 0, 0, 1, &b), 13);
  // 250 + 16 runs past offset 255, and the whole read is refused with 5.
  uint8_t buf[16];
  EXPECT_EQ(hostos_sfp_cb_read(m_, 250, 0, 16, buf), 5);
}

TEST_F(SimSff8472, StatusBitsMoveWithTheClockAndFaultsCount) {
  hostos_sfp_schedule_bits(m_, 110, 0x01, 0x01, 0x00, 300);
  uint8_t b = 0;
  hostos_sfp_cb_read(m_, 110, 1, 1, &b);
  EXPECT_EQ(b & 1, 1);
  hostos_clock_advance_ms(300);
  hostos_sfp_cb_read(m_, 110, 1, 1, &b);
  EXPECT_EQ(b & 1, 0);
  // Let one matching read through, then fail two with code 7.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 110, 7, 1, 2);
  // The range 100 to 115 includes byte 110, but a call without a buffer is refused before the
  // fault is counted: the next read is still the one that is skipped.
  EXPECT_EQ(hostos_sfp_cb_read(m_, 100, 1, 16, nullptr), 5);
  uint8_t buf[16];
  EXPECT_EQ(hostos_sfp_cb_read(m_, 100, 1, 16, buf), 0);  // skipped
  EXPECT_EQ(hostos_sfp_cb_read(m_, 110, 1, 1, buf), 7);
  // The plain and the bb read draw on the same fault count, so together they use up both failures.
  EXPECT_EQ(hostos_sfp_cb_bb_read(m_, 110, 1, 1, buf), 7);
  EXPECT_EQ(hostos_sfp_cb_read(m_, 110, 1, 1, buf), 0);
  hostos_sfp_access a{};
  // The last log entry is the successful read, so the failed bb read is the one before it.
  ASSERT_EQ(hostos_sfp_log_get(m_, hostos_sfp_log_size(m_) - 2, &a), 0);
  EXPECT_EQ(a.bb, 1);
  EXPECT_EQ(a.rc, 7);
}

TEST_F(SimSff8472, PhyRegisterModes) {
  hostos_sfp_phy_set(m_, 0, 17, 0xAB12);
  hostos_sfp_phy_set(m_, 1, 17, 0x0400);
  uint8_t hi = 0, lo = 0, w[2];
  // Byte pairs.
  hostos_sfp_cb_phy_read(m_, 0xAD, 34, &hi);
  // In this mode register n is read at addresses 2n and 2n + 1, high byte first. Register 17 is
  // therefore at 34 and 35.
  hostos_sfp_cb_phy_read(m_, 0xAD, 35, &lo);
  EXPECT_EQ(hi << 8 | lo, 0xAB12);
  // Writing 0x0001 to register 22 switches register 17 to its page 1 value 0x0400, whose high byte
  // is 0x04.
  uint8_t one_hi = 0, one_lo = 1;
  hostos_sfp_cb_phy_write(m_, 0xAC, 44, &one_hi);
  hostos_sfp_cb_phy_write(m_, 0xAC, 45, &one_lo);  // register 22 = 1: host side
  hostos_sfp_cb_phy_read(m_, 0xAD, 34, &hi);
  EXPECT_EQ(hi, 0x04);
  // Words.
  hostos_sfp_phy_mode(m_, 1);
  // Register 22 still holds 1 from the byte mode. It has to be set back to 0 before register 17
  // shows 0xAB12 again.
  w[0] = 0, w[1] = 0;
  hostos_sfp_cb_phy_write(m_, 0xAC, 22, w);
  hostos_sfp_cb_phy_read(m_, 0xAD, 17, w);
  EXPECT_EQ(w[0] << 8 | w[1], 0xAB12);
  // Same register, MSB then LSB.
  hostos_sfp_phy_mode(m_, 2);
  // Both reads use address 17. The first returns the high byte and the second the low byte, so an
  // extra read in between would shift the pair.
  hostos_sfp_cb_phy_read(m_, 0xAD, 17, &hi);
  hostos_sfp_cb_phy_read(m_, 0xAD, 17, &lo);
  EXPECT_EQ(hi << 8 | lo, 0xAB12);
  uint8_t regs[8];
  uint16_t vals[8];
  // The two byte writes at 44 and 45 count as one write of register 22 with value 1; the word
  // write of 0 is the second entry.
  ASSERT_EQ(hostos_sfp_phy_writes(m_, regs, vals, 8), 2u);
  EXPECT_EQ(regs[0], 22);
  EXPECT_EQ(vals[0], 1);
  // The 10G copper PHY's byte registers.
  uint8_t v = 3;
  hostos_sfp_cb_phy_write(m_, 0xAC, 0x81, &v);
  EXPECT_EQ(hostos_sfp_phy_byte(m_, 0x81), 3);
}

}  // namespace
