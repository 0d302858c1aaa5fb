// Port controls: admin state, copper PHY speed, power class, CDR/CTLE, tunable channels, dumps.
#include <cstring>
#include <string>

#include "hostos/clock/clock.h"
#include "sfp_fixture.h"

namespace sfptest {
namespace {

class SfpControls : public SfpTest {
 protected:
  // Reads one A2h byte straight from the simulated module, so a check sees what the library really
  // wrote and not what the port context has cached.
  uint8_t a2b(uint32_t off, uint8_t table = 0) {
    uint8_t b = 0;
    hostos_sfp_peek(m_, HOSTOS_SFP_DEV_A2, table, off, 1, &b);
    return b;
  }
  // Turns the default module into a 25G one. Clearing codes[3] drops the default compliance code;
  // a nominal rate of 0xFF sends the reader to br_max, which counts 250 MBd: 0x67 is 103, or 25.75
  // GBd. The changes must precede load(), which builds the images from desc_.
  void make_25g() {
    desc_.codes[3] = 0;
    desc_.br_nominal = 0xFF;
    desc_.br_max = 0x67;
    desc_.ext_compliance = 0x02;
    load();
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(port_->xcvr_type, 784u);
  }
  // Counts the PHY register writes since the log was last cleared, leaving out register 22, the
  // page select. The second bound keeps the loop inside regs when more than 64 writes are
  // reported.
  size_t script_writes() {
    uint8_t regs[64];
    size_t n = hostos_sfp_phy_writes(m_, regs, nullptr, 64), k = 0;
    for (size_t i = 0; i < n && i < 64; ++i)
      if (regs[i] != 22) ++k;
    return k;
  }
};

TEST_F(SfpControls, PhySpeedIsStoredWhileDownAndAppliedOnAdminUp) {
  desc_.codes[3] = 0x08;
  load();
  sfp_port_create_args a = args();
  a.phy_reg_pairs = 1;
  ASSERT_EQ(create_with(a), 0);
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(sfp_port_set_phy_speed(port_, 100, 0), 0);
  EXPECT_EQ(port_->phy_speed, 100u);
  // The port is still down, so the request may only be stored: not one bus access is allowed until
  // admin up.
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
  ASSERT_EQ(sfp_port_admin_state(port_, 0, 1), 0);
  EXPECT_EQ(port_->admin_state, 1u);
  EXPECT_EQ(script_writes(), 7u);  // the 100 Mb/s script without its page writes
  EXPECT_EQ(hostos_sfp_phy_get(m_, 0, 0), 0xB100);

  // Already in force: link up on both sides at the requested speed, forced mode.
  hostos_sfp_phy_set(m_, 0, 17, 0x4400);
  hostos_sfp_phy_set(m_, 1, 17, 0x0400);
  hostos_sfp_phy_set(m_, 0, 4, 0x0D81);
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(sfp_port_set_phy_speed(port_, 100, 0), 0);
  EXPECT_EQ(script_writes(), 0u);
  // A change of speed is written.
  ASSERT_EQ(sfp_port_set_phy_speed(port_, 1000, 0), 0);
  // The log was not cleared since the check above, but that one counted zero, so these six all
  // belong to the change to 1000.
  EXPECT_EQ(script_writes(), 6u);
  // Going down and up again re-applies the stored values.
  ASSERT_EQ(sfp_port_admin_state(port_, 1, 0), 0);
  EXPECT_EQ(port_->admin_state, 0u);
  hostos_sfp_log_clear(m_);
  // The fault is keyed by byte offset, two bytes to a register, so 2 * 4 hits register 4. It
  // strikes once, on the first match, and its code 31 must come back unchanged from the admin
  // call.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_PHY, 2 * 4, 31, 0, 1);
  EXPECT_EQ(sfp_port_admin_state(port_, 0, 1), 31);
  EXPECT_TRUE(traced("sfp_err", "Failed sfp_admin_state"));
  EXPECT_EQ(sfp_port_admin_state(nullptr, 0, 1), 22);
}

TEST_F(SfpControls, AdminDownAndUpOnSfp28) {
  make_25g();
  // Both the CDR bits and the CTLE bit start out set, so that admin down has something to clear.
  uint8_t b120 = 0x07;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 120, 1, &b120);
  ASSERT_EQ(sfp_port_admin_state(port_, 1, 0), 0);
  EXPECT_EQ(a2b(110) & 0x40, 0x40);  // soft Tx disable
  EXPECT_EQ(a2b(120), 0x00);         // CDR off (0x06) and adaptive CTLE off (0x01)
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(sfp_port_admin_state(port_, 0, 1), 0);
  EXPECT_EQ(a2b(110) & 0x40, 0);
  EXPECT_EQ(a2b(120) & 0x06, 0x06);
  // count() also matches longer reads that cover the offset, so it does not matter how the library
  // splits the range 112 to 117.
  for (uint32_t off = 112; off <= 117; ++off) EXPECT_GE(count(HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, off), 1u) << off;
  // With a Tx fault the latched flags are left alone.
  uint8_t fault = 0x04;
  // The poke replaces the whole status byte, leaving only the fault bit. Admin up still returns 0
  // in this state; the fault shows in the trace and in the flag reads that are left out.
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 110, 1, &fault);
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(sfp_port_admin_state(port_, 0, 1), 0);
  EXPECT_EQ(count(HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 113), 0u);
  EXPECT_TRUE(traced("sfp_err", "has a optical TX fault"));
}

TEST_F(SfpControls, PowerClass) {
  make_25g();
  uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(sfp_port_high_power_class_ena_dis(port_, 1), 0);
  EXPECT_EQ(a2b(118) & 1, 1);
  // Enabling has to wait at least 300 ms on the simulated host's clock before it returns.
  EXPECT_GE(hostos_clock_mono_ms() - t0, 300u);
  ASSERT_EQ(sfp_port_high_power_class_ena_dis(port_, 0), 0);
  EXPECT_EQ(a2b(118) & 1, 0);
  uint8_t opt = 0x20;  // power level 2 needed: read live from the module
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A0, 0, 64, 1, &opt);
  // The disable just above left the bit at 0, so the next check proves that the refused enable
  // wrote nothing.
  EXPECT_EQ(sfp_port_high_power_class_ena_dis(port_, 1), -1);
  EXPECT_EQ(a2b(118) & 1, 0);
  // Not an SFP28, not multi-rate: nothing at all.
  port_->xcvr_type = 594;
  hostos_sfp_log_clear(m_);
  EXPECT_EQ(sfp_port_high_power_class_ena_dis(port_, 1), 0);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
  port_->multi_rate = 1;
  port_->oper_rate_sel = 2;
  // The module still holds the option bit that caused the refusal above. It must be cleared, or
  // the multi-rate case would be refused for the wrong reason.
  opt = 0;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A0, 0, 64, 1, &opt);
  EXPECT_EQ(sfp_port_high_power_class_ena_dis(port_, 1), 0);
  EXPECT_EQ(a2b(118) & 1, 1);
}

TEST_F(SfpControls, CtleCdrAndPeaking) {
  make_25g();
  uint8_t b = 0x01;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 120, 1, &b);
  EXPECT_EQ(sfp_port_ctle_ena_dis(port_, 0), 0);
  EXPECT_EQ(a2b(120) & 1, 0);
  port_->a0[64] = 0x08;
  // The CDR reports through the simulator's A0h, not the cache.
  uint8_t a0_64 = 0x08;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A0, 0, 64, 1, &a0_64);
  // With the CDR present, a loss-of-lock bit in byte 119 makes the enable fail with -1. Clearing
  // just that byte lets the same call succeed.
  uint8_t lol = 0x02;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 119, 1, &lol);
  EXPECT_EQ(sfp_port_ctle_ena_dis(port_, 1), -1);
  lol = 0;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 119, 1, &lol);
  EXPECT_EQ(sfp_port_ctle_ena_dis(port_, 1), 0);
  // The callback's code 5 is not passed on here: the caller gets 22, unlike admin state and the
  // 10G PHY setup, which return the injected code.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 122, 5, 0, 1);
  EXPECT_EQ(sfp_port_ctle_ena_dis(port_, 1), 22);

  b = 0xF0;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 114, 1, &b);
  // Value and mask: only the bits in the mask change, so 0xF0 keeps its upper half and becomes
  // 0xF5.
  EXPECT_EQ(sfp_port_configure_peaking_ctle(port_, 0x05, 0x0F), 0);
  EXPECT_EQ(a2b(114), 0xF5);
  // A null port is accepted with 0 here, where most calls answer 22.
  EXPECT_EQ(sfp_port_configure_peaking_ctle(nullptr, 1, 1), 0);

  // Changes the port's type from 784 to 786, so it comes after the checks that need the type set
  // by make_25g().
  EXPECT_EQ(sfp_port_set_sfp_type(port_), 0);
  EXPECT_EQ(port_->xcvr_type, 786u);
  EXPECT_EQ(sfp_port_rx_cdr_enable(port_, 1), 95);
  EXPECT_EQ(sfp_port_rx_output_ena_dis(port_, 1), 95);
  EXPECT_EQ(sfp_modify_eq(port_), 95);
  EXPECT_EQ(sfp_modify_deemphasis(port_), 95);
  EXPECT_EQ(sfp_modify_amp(port_), 95);
}

TEST_F(SfpControls, SoftTxNeedsTheOptionAndCanBeSkipped) {
  desc_.enh_options = 0x00;
  load();
  ASSERT_EQ(create(), 0);
  hostos_sfp_log_clear(m_);
  EXPECT_EQ(sfp_port_tx_disable(port_), 0);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
  // Set in the port's cached A0h only, the module is not touched: this option is taken from the
  // cache, while the power class reads its option live.
  port_->a0[93] = 0x40;
  EXPECT_EQ(sfp_port_tx_disable(port_), 0);
  EXPECT_EQ(a2b(110) & 0x40, 0x40);
  port_->skip_soft_tx = 1;
  hostos_sfp_log_clear(m_);
  EXPECT_EQ(sfp_port_tx_enable(port_), 0);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
}

TEST_F(SfpControls, TunableChannelRange) {
  load();
  ASSERT_EQ(create(), 0);
  port_->tsfp_first_chan = 10;
  port_->tsfp_last_chan = 89;
  struct Case {
    uint32_t ch;
    int rc;
    uint8_t written;
  };
  // The byte written is the channel minus tsfp_first_chan: 11 - 10 = 1 and 90 - 10 = 80. Channel
  // 10 would give 0 and 91 lies past last + 1, so both are refused.
  const Case cases[] = {{11, 0, 1}, {90, 0, 80}, {10, 22, 0}, {91, 22, 0}, {0xFFFFFFFFu, 22, 0}};
  for (const Case &c : cases) {
    // Reset for each case, so a refused channel must leave 0 and cannot show the value of the case
    // before.
    uint8_t zero = 0;
    hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 2, 145, 1, &zero);
    EXPECT_EQ(sfp_port_tsfp_wavechannel_set(port_, c.ch), c.rc) << c.ch;
    EXPECT_EQ(a2b(145, 2), c.written) << c.ch;
    EXPECT_EQ(hostos_sfp_table_select(m_), 0);
  }
}

TEST_F(SfpControls, DebugAndRegisterDumps) {
  desc_.options[1] |= 0x40;
  load();
  ASSERT_EQ(create(), 0);
  char text[8192];
  uint32_t len = 0;
  ASSERT_EQ(sfp_port_get_debug_info(port_, text, sizeof text, &len), 0);
  std::string s(text, len);
  EXPECT_EQ(s.rfind("\nRead Data :\n\n    Page = 1, Offset = 0x00000000 :  ", 0), 0u);
  EXPECT_NE(s.find("Page = 2, Offset = 0x00000080"), std::string::npos);
  EXPECT_NE(s.find("Page = 4, Offset = 0x000000f0"), std::string::npos);
  EXPECT_NE(s.find("Tunable SFP specific data"), std::string::npos);
  EXPECT_EQ(hostos_sfp_table_select(m_), 0);
  // A small text stays terminated and within its size.
  char small[40];
  // With no zero byte in the buffer beforehand, the terminator found at small[len] must come from
  // the call. Truncation is no error: the code is still 0.
  memset(small, 'x', sizeof small);
  ASSERT_EQ(sfp_port_get_debug_info(port_, small, sizeof small, &len), 0);
  EXPECT_LT(len, sizeof small);
  EXPECT_EQ(small[len], 0);
  EXPECT_EQ(sfp_port_get_debug_info(nullptr, text, sizeof text, &len), 22);

  char *reg = nullptr;
  ASSERT_EQ(sfp_port_read_reg(port_, &reg, &len), 0);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(len, 1500u);
  std::string r(reg);
  // The call allocates the text and the caller frees it; the string above has taken its copy by
  // now.
  free(reg);
  EXPECT_EQ(r.rfind("\nOPTICS registers:\n0x0000 \t  SFP_Ident", 0), 0u);
  EXPECT_NE(r.find(": 0x00000003\n"), std::string::npos);
  EXPECT_NE(r.find("ADP_CTLE_REG"), std::string::npos);
  EXPECT_EQ(sfp_reg_access(port_, nullptr, &len, 1), 22);
}

TEST_F(SfpControls, TenGigCopperPhySetup) {
  desc_.codes[3] = 0;
  // With codes[3] cleared, the extended compliance code alone decides the type.
  desc_.ext_compliance = 0x1C;
  load();
  ASSERT_EQ(create(), 0);
  uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(sfp_10G_copper_phy_configure(port_), 0);
  // The start time is taken after create(), so the 900 ms are those of the PHY setup alone.
  EXPECT_GE(hostos_clock_mono_ms() - t0, 900u);
  EXPECT_EQ(hostos_sfp_phy_byte(m_, 0x80), 0);
  EXPECT_EQ(hostos_sfp_phy_byte(m_, 0x81), 3);
  EXPECT_EQ(hostos_sfp_phy_byte(m_, 0x84), 0x19);
  EXPECT_EQ(hostos_sfp_phy_byte(m_, 0x83), 1);
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_PHY, 0x82, 44, 0, 1);
  EXPECT_EQ(sfp_10G_copper_phy_configure(port_), 44);
}

}  // namespace
}  // namespace sfptest
