// The SPI master and its EEPROM, driven by the register sequences the PHY library's EEPROM operations use:
// reset pulse, read and write set-ups, write enable, page program framed by the data-phase and frame-end bits,
// chip erase, and the receive FIFO polled entry by entry.
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "hostos_test.h"

namespace {

// Drives the simulated SPI master through 16-bit register accesses and checks the EEPROM behind
// it. The helpers build on each other: rd and wr carry pair, control, push and pop, and these
// carry command, program and read. A transmit entry yields one receive entry, so pushes and pops
// have to be kept in step, or an old entry is taken for a later answer. Program and read begin
// with a reset that empties the FIFOs. Device time moves with the simulated clock, which the tests
// advance themselves.
constexpr uint32_t die = 0x200;

class Spi : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_retimer_ctl_reset();
    ASSERT_EQ(hostos_retimer_add_die(die, nullptr), 0);
  }
  void TearDown() override {
    hostos_retimer_ctl_reset();
    HostosTest::TearDown();
  }
  static uint16_t rd(uint32_t a) {
    uint16_t v = 0;
    EXPECT_EQ(hostos_retimer_reg_read(die, a, &v), 0);
    return v;
  }
  static void wr(uint32_t a, uint16_t v) { EXPECT_EQ(hostos_retimer_reg_write(die, a, v), 0); }
  // A 32-bit register is two 16-bit halves at consecutive addresses, written low half first.
  static void pair(uint32_t a, uint16_t lo, uint16_t hi) {
    wr(a, lo);
    wr(a + 1, hi);
  }
  // Keeps the low-half bits in and_mask, sets or_bits and writes the high half back unchanged.
  // With 0xC3FF and 0x0400, bits 10 to 13 are cleared and bit 10 is set again.
  static void control(uint16_t and_mask, uint16_t or_bits) {
    const uint16_t lo = rd(0x1ef800), hi = rd(0x1ef801);
    pair(0x1ef800, static_cast<uint16_t>((lo & and_mask) | or_bits), hi);
  }
  // The entry 0x02000100 goes out as 0x0100 and then 0x0200.
  static void push(uint32_t entry) { pair(0x1ef80e, static_cast<uint16_t>(entry), static_cast<uint16_t>(entry >> 16)); }
  // One receive entry, or false when none shows within the polls.
  static bool pop(uint32_t *w, int polls = 1001) {
    for (int i = 0; i < polls; ++i) {
      const uint16_t st = rd(0x1ef802);
      rd(0x1ef803);
      if (st & 0x10) {
        // The low half is read in a statement of its own, since a single expression would leave
        // the order of the two register reads open.
        uint32_t lo = rd(0x1ef810);
        *w = static_cast<uint32_t>(rd(0x1ef811)) << 16 | lo;
        return true;
      }
    }
    return false;
  }
  // Bit 2 is raised and then dropped; both steps read the register first so that its other bits
  // survive.
  static void reset() {
    wr(0x1ee000, static_cast<uint16_t>(rd(0x1ee000) | 4));
    wr(0x1ee000, static_cast<uint16_t>(rd(0x1ee000) & ~4));
  }
  static void write_init() {
    // The field works out to 0x29. The mask clears bits 0, 3 to 7 and 14 first, so nothing from an
    // earlier data phase or read set-up stays on.
    control(0xBF06, (5 & 7) << 3 | 1);
    pair(0x1ef80a, 1, 0);
    pair(0x1ef814, 4, 0);
    pair(0x1ef816, 1, 0);
    pair(0x1ef80c, 0, 0x8000);
  }
  static bool command(uint32_t entry) {
    push(entry);
    uint32_t w;
    return pop(&w, 10001);
  }
  // The page write of the library: write enable, data phase, command, words, frame end, data phase off.
  static void program(uint32_t addr, const std::vector<uint32_t> &words, bool enable = true) {
    reset();
    write_init();
    if (enable) {
      ASSERT_TRUE(command(0x06000000));
    }
    control(0xffff, 0x40C0);
    push(0x02000000 | addr);
    uint32_t w;
    for (uint32_t x : words) {
      push(x);
      ASSERT_TRUE(pop(&w, 10001));
    }
    // The command entry was pushed without a pop, so one receive entry is still due. With two
    // words there are three pushes, two pops in the loop and the third here.
    ASSERT_TRUE(pop(&w, 10001));
    control(0xC3FF, 0x0400);
    // Lets the page program finish; a sequence that follows too early would be ignored by the busy
    // device.
    hostos_clock_advance_ms(10);
    control(0xC3FF, 0);
  }
  // The read of the library: set-up, command, one scratch word, then a dummy per word.
  static std::vector<uint32_t> read(uint32_t addr, size_t n) {
    reset();
    control(0xBF06, (5 & 0x1f) << 3 | 0x40C1);
    pair(0x1ef80a, 1, 0);
    pair(0x1ef814, 4, 1);
    pair(0x1ef816, 1, 0);
    pair(0x1ef80c, 0, 0);
    push(0x03000000 | addr);
    std::vector<uint32_t> out;
    uint32_t w = 0;
    // This entry answers the command itself and holds no data. Each dummy pushed afterwards brings
    // in one word, and the last dummy's entry stays unread until the next reset.
    EXPECT_TRUE(pop(&w));
    push(0xffffffff);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(pop(&w));
      out.push_back(w);
      push(0xffffffff);
    }
    return out;
  }
  static std::vector<uint8_t> bytes(uint32_t addr, size_t n) {
    std::vector<uint8_t> b(n);
    // Looks at the memory directly, so these checks do not depend on the register read sequence.
    EXPECT_EQ(hostos_retimer_eeprom_peek(die, addr, b.data(), n), 0);
    return b;
  }
};

TEST_F(Spi, ProgramThenReadMostSignificantByteFirst) {
  program(0x100, {0x78563412, 0xa1b2c3d4});
  EXPECT_EQ(bytes(0x100, 8), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xa1, 0xb2, 0xc3, 0xd4}));
  EXPECT_EQ(read(0x100, 2), (std::vector<uint32_t>{0x78563412, 0xa1b2c3d4}));
  EXPECT_EQ(read(0x0, 1), (std::vector<uint32_t>{0xffffffff})) << "erased bytes read 0xFF";
  int wel = 1, busy = 1;
  hostos_retimer_eeprom_state(die, &wel, &busy);
  EXPECT_EQ(wel, 0) << "the latch clears after a program";
  EXPECT_EQ(busy, 0);
}

TEST_F(Spi, ProgramWithoutWriteEnableIsIgnored) {
  program(0x40, {0x11223344}, false);
  EXPECT_EQ(bytes(0x40, 4), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(Spi, PageProgramWrapsInsideThePage) {
  hostos_retimer_eeprom_config(die, 4096, 16, 5000, 8);
  // The page size is 16, so 0x1c lies in the page 0x10 to 0x1f. The first word fills it up to 0x1f
  // and the second continues at 0x10.
  program(0x1c, {0x01020304, 0x05060708});
  EXPECT_EQ(bytes(0x1c, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytes(0x10, 4), (std::vector<uint8_t>{5, 6, 7, 8})) << "back to the page start";
  EXPECT_EQ(bytes(0x20, 4), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff})) << "the next page untouched";
}

TEST_F(Spi, BusyDeviceIgnoresCommands) {
  hostos_retimer_eeprom_config(die, 4096, 256, 20000, 8);  // 20 ms per page program
  reset();
  write_init();
  ASSERT_TRUE(command(0x06000000));
  control(0xffff, 0x40C0);
  push(0x02000000);
  uint32_t w;
  push(0xabcdef01);
  ASSERT_TRUE(pop(&w));
  ASSERT_TRUE(pop(&w));
  // Ending the frame starts the program. The clock is not advanced here, unlike in program(), so
  // the device stays busy.
  control(0xC3FF, 0x0400);
  control(0xC3FF, 0);
  int wel = 0, busy = 0;
  hostos_retimer_eeprom_state(die, &wel, &busy);
  EXPECT_EQ(busy, 1);
  // Succeeds although the device ignores the command: the receive entry comes from the transfer,
  // not from acceptance.
  ASSERT_TRUE(command(0x06000000));
  hostos_retimer_eeprom_state(die, &wel, &busy);
  EXPECT_EQ(wel, 0) << "write enable ignored while busy";
  EXPECT_EQ(read(0, 1), (std::vector<uint32_t>{0xffffffff})) << "reads ignored too";
  hostos_clock_advance_ms(20);
  EXPECT_EQ(read(0, 1), (std::vector<uint32_t>{0xabcdef01}));
}

TEST_F(Spi, ChipEraseNeedsTheLatchAndFillsWithFF) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // Poke stores the bytes without write enable, which leaves the latch unset for the first erase
  // attempt.
  ASSERT_EQ(hostos_retimer_eeprom_poke(die, 0x800, data, 4), 0);
  reset();
  write_init();
  ASSERT_TRUE(command(0x60000000));
  EXPECT_EQ(bytes(0x800, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << "no latch: ignored";
  ASSERT_TRUE(command(0x06000000));
  ASSERT_TRUE(command(0x60000000));
  EXPECT_EQ(bytes(0x800, 4), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
  int wel = 1, busy = 0;
  hostos_retimer_eeprom_state(die, &wel, &busy);
  EXPECT_EQ(wel, 0);
  EXPECT_EQ(busy, 1);
  hostos_clock_advance_ms(8);
  hostos_retimer_eeprom_state(die, &wel, &busy);
  EXPECT_EQ(busy, 0) << "within the default erase time";
}

TEST_F(Spi, OneReceiveEntryPerTransmitEntryAndResetClearsThem) {
  reset();
  write_init();
  push(0x06000000);
  push(0x04000000);
  push(0x06000000);
  uint32_t w;
  // Three entries went in and two are taken, so the status bit must still show one.
  ASSERT_TRUE(pop(&w));
  ASSERT_TRUE(pop(&w));
  EXPECT_EQ(rd(0x1ef802) & 0x10, 0x10) << "the third is still there";
  reset();
  EXPECT_EQ(rd(0x1ef802) & 0x10, 0) << "the master reset empties the FIFOs";
  EXPECT_FALSE(pop(&w, 5));
  // The stall hides the next entry for three polls: the pop with 3 polls uses them up and the
  // following single poll succeeds.
  hostos_retimer_spi_rx_stall(die, 3);
  push(0x06000000);
  EXPECT_FALSE(pop(&w, 3));
  EXPECT_TRUE(pop(&w, 1));
}

TEST_F(Spi, ReadStreamsAcrossWords) {
  std::vector<uint8_t> image(64);
  // Each byte holds its own offset, so a read from 0x1004 must start with 04 05 06 07. One command
  // covers all three words.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(hostos_retimer_eeprom_poke(die, 0x1000, image.data(), image.size()), 0);
  const std::vector<uint32_t> words = read(0x1004, 3);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x04050607, 0x08090a0b, 0x0c0d0e0f}));
}

}  // namespace
