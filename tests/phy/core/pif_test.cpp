// The MCU memory window, the indirect registers, the firmware info block and the firmware level, checked
// against the simulated MCU's memory and the register traffic the window sees.
#include <string>
#include <vector>

#include "core/internal.h"
#include "vega_test.h"

namespace {

// Drives the library's window, indirect-register and firmware-info calls and checks each from two
// sides: the simulated MCU memory, reached directly through the hostos_retimer_mcu calls, and the
// register accesses the simulator recorded. Tests that compare exact traffic prepare registers and
// memory first and enable the log last, so that the log starts at the library's first access.
// accesses() and count() read that ordered log, while hostos_retimer_addr_count gives totals in
// tests that never enable it. Fault tests arm a failing lock, a failing unlock or a busy window
// just before the call that must meet it.
class Window : public vegatest::VegaTest {
 protected:
  // Register accesses of die 0 in the log, as (address, write, value).
  struct Access {
    uint32_t addr;
    int write;
    uint16_t value;
    // Compares address, direction and value together, which lets EXPECT_EQ match a whole vector of
    // accesses, order included.
    bool operator==(const Access &) const = default;
  };
  // Copies the log in order and leaves out an entry the simulator declines to return, so a gap
  // shows up as a length mismatch.
  std::vector<Access> accesses() {
    std::vector<Access> out;
    hostos_retimer_access e{};
    for (size_t i = 0; i < hostos_retimer_log_size(); ++i)
      if (hostos_retimer_log_get(i, &e) == 0) out.push_back({e.addr, e.write, e.value});
    return out;
  }
  // Walks the log anew on each call, so after hostos_retimer_log_clear it counts later accesses
  // only. The write argument must be exactly 0 or 1, as it is compared for equality.
  size_t count(uint32_t addr, int write) {
    size_t n = 0;
    for (const Access &a : accesses()) n += a.addr == addr && a.write == write;
    return n;
  }
};

TEST_F(Window, ReadProgramsTheExactControlValues) {
  // All ones in both control registers make each bit the library clears visible, and each bit it
  // must preserve too.
  hostos_retimer_poke(0, vreg::pif_ctrl_a, 0xffff);
  hostos_retimer_poke(0, vreg::pif_ctrl_b, 0xffff);
  const uint32_t word = 0xcafef00d;
  ASSERT_EQ(hostos_retimer_mcu_write(0, 0x20000010, &word, 1), 0);
  hostos_retimer_log_enable(1);
  uint32_t got = 0;
  ASSERT_EQ(vega_mcu_pif_read(0, 0x20000010, &got, 1), 0);
  EXPECT_EQ(got, word);
  // ctrl_a goes from 0xffff to 0xff01, so its high byte survives; ctrl_b loses bits 8, 10 and 11
  // (0xf2ff), and bit 15 once the data is in (0x72ff). Status is polled before programming and
  // again before the data. The low half comes first: 0xf00d, then 0xcafe.
  const std::vector<Access> want = {
      {vreg::pif_status, 0, 0},       {vreg::pif_ctrl_a, 0, 0xffff}, {vreg::pif_ctrl_a, 1, 0xff01},
      {vreg::pif_ctrl_b, 0, 0xffff},  {vreg::pif_ctrl_b, 1, 0xf2ff}, {vreg::pif_addr_lo, 1, 0x0010},
      {vreg::pif_addr_hi, 1, 0x2000}, {vreg::pif_status, 0, 0},      {vreg::pif_rdata, 0, 0xf00d},
      {vreg::pif_rdata, 0, 0xcafe},   {vreg::pif_ctrl_b, 0, 0xf2ff}, {vreg::pif_ctrl_b, 1, 0x72ff},
  };
  EXPECT_EQ(accesses(), want);
}

TEST_F(Window, WriteProgramsTheExactControlValuesAndHoldsTheBurstBit) {
  hostos_retimer_poke(0, vreg::pif_ctrl_a, 0xffff);
  hostos_retimer_poke(0, vreg::pif_ctrl_b, 0xffff);
  hostos_retimer_log_enable(1);
  const uint32_t word = 0x12345678;
  ASSERT_EQ(vega_mcu_pif_write(0, 0x20000020, &word, 1), 0);
  // Unlike the read, ctrl_b drops bit 15 at once (0x74ff) and status is polled only at the start.
  // The burst bit must be 1 before the first data half and return to 0 after the last; each change
  // is a read followed by a write.
  const std::vector<Access> want = {
      {vreg::pif_status, 0, 0},       {vreg::pif_ctrl_a, 0, 0xffff}, {vreg::pif_ctrl_a, 1, 0xff81},
      {vreg::pif_ctrl_b, 0, 0xffff},  {vreg::pif_ctrl_b, 1, 0x74ff}, {vreg::pif_addr_lo, 1, 0x0020},
      {vreg::pif_addr_hi, 1, 0x2000}, {vreg::pif_burst, 0, 0},       {vreg::pif_burst, 1, 1},
      {vreg::pif_wdata, 1, 0x5678},   {vreg::pif_wdata, 1, 0x1234},  {vreg::pif_burst, 0, 1},
      {vreg::pif_burst, 1, 0},
  };
  EXPECT_EQ(accesses(), want);
  uint32_t back = 0;
  // Reads past the window, so a fault common to the library's read and write paths can't hide
  // itself.
  ASSERT_EQ(hostos_retimer_mcu_read(0, 0x20000020, &back, 1), 0);
  EXPECT_EQ(back, word);
}

TEST_F(Window, CountZero) {
  hostos_retimer_log_enable(1);
  // A null pointer is accepted here because no word is moved, yet the control and address
  // registers are still programmed once.
  EXPECT_EQ(vega_mcu_pif_read(0, 0x20000000, nullptr, 0), 0);
  EXPECT_EQ(count(vreg::pif_ctrl_a, 1), 1u);
  EXPECT_EQ(count(vreg::pif_addr_lo, 1), 1u);
  EXPECT_EQ(count(vreg::pif_addr_hi, 1), 1u);
  EXPECT_EQ(count(vreg::pif_rdata, 0), 0u);
  // Without this the counts below would include the accesses of the zero-length read.
  hostos_retimer_log_clear();
  EXPECT_EQ(vega_mcu_pif_write(0, 0x20000000, nullptr, 0), 0);
  EXPECT_EQ(count(vreg::pif_wdata, 1), 0u);
  const std::vector<Access> all = accesses();
  // Even with no data the burst bit is raised and dropped once, so the window is not left in burst
  // mode.
  std::vector<uint16_t> pulses;
  for (const Access &a : all)
    if (a.addr == vreg::pif_burst && a.write) pulses.push_back(a.value);
  EXPECT_EQ(pulses, (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(vega_mcu_pif_read(0, 0x20000000, nullptr, 1), -1) << "no destination";
}

TEST_F(Window, LongBurstsSplitIntoTransfersTheCounterCanHold) {
  std::vector<uint32_t> out(70000), back(70000, 0);
  // The odd multiplier gives each index a different 32-bit word, so a word that lands in the wrong
  // place is noticed.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(i * 2654435761u);
  ASSERT_EQ(vega_mcu_pif_write(0, 0, out.data(), 70000), 0);
  // Counted before the read-back, whose own address writes would add to the total.
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1), 2u) << "two transfers, each with its own address";
  ASSERT_EQ(vega_mcu_pif_read(0, 0, back.data(), 70000), 0);
  EXPECT_EQ(back, out);
  uint32_t raw = 0;
  // The last word sits at byte 4 * 69999 = 279996, in the second transfer, so this checks that
  // transfer's start address.
  ASSERT_EQ(hostos_retimer_mcu_read(0, 4 * 69999, &raw, 1), 0);
  EXPECT_EQ(raw, out[69999]);
  EXPECT_EQ(hostos_retimer_mcu_faults(0), 0u);
}

TEST_F(Window, BusyForEverGivesUpWithinTheBound) {
  hostos_retimer_pif_busy(0, UINT32_MAX);
  uint32_t w = 0;
  EXPECT_EQ(vega_mcu_pif_read(0, 0x20000000, &w, 1), -1);
  EXPECT_EQ(vega_mcu_pif_write(0, 0x20000000, &w, 1), -1);
  // The total covers the failed read and the failed write together.
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_status, 0), 2000u);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1), 0u) << "nothing programmed";
  EXPECT_EQ(log_count("[CRITICAL]MCU memory window stayed busy on die 0"), 2u);
  // A window busy for a while is waited for.
  hostos_retimer_pif_busy(0, 500);
  EXPECT_EQ(vega_mcu_pif_read(0, 0x20000000, &w, 1), 0);
}

TEST_F(Window, LockFailuresRefuseAndUnlockFailuresReport) {
  uint32_t w = 0x11111111;
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_mcu_pif_write(0, 0x20000000, &w, 1), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), 0u) << "no chip access";
  // The two unlocks of the burst-bit rmw come first; the window's own is the third.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 1, 2, 1);
  // The call reports -1 although the data has been written, so a caller can't take -1 to mean that
  // memory is unchanged.
  EXPECT_EQ(vega_mcu_pif_write(0, 0x20000000, &w, 1), -1);
  uint32_t raw = 0;
  hostos_retimer_mcu_read(0, 0x20000000, &raw, 1);
  EXPECT_EQ(raw, w) << "the words went through before the failed unlock";
  EXPECT_EQ(log_count("Could not release lock on die 0"), 1u);
  vega_unlock(0);  // the level the failed unlock kept
}

TEST_F(Window, WriteCostsTwoRegisterWritesPerWordAndNoBusyRead) {
  std::vector<uint32_t> words(11, 0x01020304);
  // Returns the difference between two traffic snapshots, so earlier accesses don't count. n must
  // not exceed the 11 words of the buffer.
  auto cost = [&](uint32_t n) {
    const vegatest::Traffic t0 = vegatest::traffic();
    EXPECT_EQ(vega_mcu_pif_write(0, 0x20000000, words.data(), n), 0);
    const vegatest::Traffic t1 = vegatest::traffic();
    return vegatest::Traffic{t1.reads - t0.reads, t1.writes - t0.writes};
  };
  const vegatest::Traffic one = cost(1), eleven = cost(11);
  // Subtracting the one-word cost removes the fixed set-up: ten further words at two 16-bit halves
  // each make 20 writes.
  EXPECT_EQ(eleven.writes - one.writes, 20u);
  EXPECT_EQ(eleven.reads, one.reads);
}

TEST_F(Window, IndirectRegistersGoThroughTheInfoBlock) {
  hostos_retimer_ireg_poke(0, 5, 0xa5a50000);
  EXPECT_EQ(vega_ireg_read(0, 5), 0xa5a50000u);
  vega_ireg_write(0, 6, 0x12345678);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 6), 0x12345678u);
  // Only bits in the mask come from the new value: 0x12345678 keeps 0x12005678 and gains
  // 0x00ff0000, giving 0x12ff5678, which is also returned.
  EXPECT_EQ(vega_ireg_rmw(0, 6, 0xffff0000, 0x00ff0000), 0x12ff5678u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 6), 0x12ff5678u);
  // Mask 0 writes the old value back.
  hostos_retimer_log_enable(1);
  EXPECT_EQ(vega_ireg_rmw(0, 6, 0xffffffff, 0), 0x12ff5678u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 6), 0x12ff5678u);
  EXPECT_EQ(count(vreg::pif_wdata, 1), 2u) << "one word written";
  EXPECT_EQ(hostos_retimer_mcu_faults(0), 0u);
  EXPECT_EQ(hostos_phyhost_max_depth(0), 4) << "rmw -> write -> window -> burst-bit rmw";
}

TEST_F(Window, IndirectRegistersCarryOnAfterAFailedLock) {
  hostos_retimer_ireg_poke(0, 2, 77);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_ireg_read(0, 2), 77u);
  EXPECT_EQ(log_count("Could not obtain lock"), 1u);
  EXPECT_EQ(log_count("Could not release lock"), 0u);
}

TEST_F(Window, FirmwareInfoBlock) {
  // Only size 16 succeeds. Smaller sizes fail with a report, while size 20 and an absent block
  // fail silently.
  struct Case {
    bool present;
    uint32_t size;
    int rc;
    bool reported;
  } cases[] = {{false, 16, -1, false}, {true, 20, -1, false}, {true, 12, -1, true}, {true, 4, -1, true},
               {true, 3, -1, true},    {true, 0, -1, true},   {true, 16, 0, false}};
  for (const Case &c : cases) {
    hostos_phyhost_log_clear();
    hostos_retimer_fw_info_set(0, 0x200, c.size);
    // Must follow hostos_retimer_fw_info_set, so that the zero offset is what the query finds.
    if (!c.present) hostos_retimer_poke(0, vreg::fw_info_offset, 0);
    const uint64_t window_before = hostos_retimer_addr_count(0, vreg::pif_ctrl_a, 1);
    // The sevens prove that a failing query clears both words instead of leaving them as they
    // were.
    uint32_t out[2] = {7, 7};
    EXPECT_EQ(vega_mcu_fw_info_query(0, out), c.rc) << c.size;
    EXPECT_EQ(log_count("[CRITICAL]fw_info struct in FW doesn't match the API"), c.reported ? 1u : 0u) << c.size;
    if (!c.present) {
      EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_ctrl_a, 1), window_before) << "no window access";
    }
    if (c.rc == 0) {
      EXPECT_EQ(out[0], HOSTOS_RETIMER_LOG_AREA);
      EXPECT_EQ(out[1], HOSTOS_RETIMER_INFO_AREA);
    } else {
      EXPECT_EQ(out[0], 0u);
      EXPECT_EQ(out[1], 0u);
    }
  }
  EXPECT_EQ(vega_mcu_fw_info_query(0, nullptr), -1);
}

TEST_F(Window, FirmwareLevelAndLockStatusAreReadAfresh) {
  // 0xa800 holds 10 in bits 12-15 and has bit 11 set, which adds 16: level 26. Bit 0 is clear, so
  // the lock status is 0.
  hostos_retimer_poke(0, vreg::fw_status, 0xa800);
  EXPECT_EQ(vega_cur::fw_level(0), 26u);
  EXPECT_EQ(vega_mcu_get_fw_lock_status(0), 0u);
  hostos_retimer_poke(0, vreg::fw_status, 0x0801);
  EXPECT_EQ(vega_cur::fw_level(0), 16u);
  EXPECT_EQ(vega_mcu_get_fw_lock_status(0), 1u);
  // The register changes between calls with no reset, so a cached level would still read 16 here.
  hostos_retimer_set_level(0, 9);
  EXPECT_EQ(vega_cur::fw_level(0), 9u);
}

}  // namespace
