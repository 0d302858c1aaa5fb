// Clock outputs and GPIO pins against the simulated chip-top registers.
#include <string.h>

#include <string>

#include "vega_test.h"
#include <vector>

namespace {

// Checks clock outputs and GPIO pins by poking simulated registers, calling the driver and then
// comparing register words or the printed dump exactly. Clock gates and pin output enables share
// one direction register, so many tests set it first and look at it afterwards. Refused calls are
// checked through the access log and the lock and read-modify-write counters. Pins and GpioV0 are
// the two fixtures; cases under VEGA_CURRENT_TEST_F and VEGA_OLDER_TEST_F expect pins 8 and 9 in
// swapped roles, so their expected bits must not be mixed.
constexpr uint32_t gates = vreg::gpio_direction;
// Output 0 of the clock calls is this register and output 2 is DIFFPN; output 1, and also 7 in the
// tests below, lands on GPIO5.
constexpr uint32_t gpio4 = vreg::clk_gpio4;
constexpr uint32_t gpio5 = vreg::clk_gpio5;
constexpr uint32_t diffpn = vreg::clk_diffpn;

// Adds a count of writes to the base fixture, for calls that may read a register before they
// refuse.
class Pins : public vegatest::VegaTest {
 protected:
  // Writes the access log saw since it was enabled.
  size_t writes_logged() {
    // The walk ends when the log has no entry at index i. Reads are skipped, so a refused call
    // that looked at a gate bit still counts as 0.
    size_t n = 0;
    hostos_retimer_access e;
    for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) n += e.write != 0;
    return n;
  }
};

TEST_F(Pins, ClockOutputConfigure) {
  vega_clkout_config_t c{};
  c.enable = true;
  // 0x45 is wider than the field: the low six bits give 0x05, and the dropped bit 6 must not be
  // mistaken for the register's own bit 6, which is poked below.
  c.gpio_src = 0x45;  // 6 bits kept
  c.div = 3;
  hostos_retimer_poke(0, gpio4, 0x0040);  // bit 6 survives
  ASSERT_EQ(vega_clkout_configure(0, 0, &c), 0);
  // Enabling GPIO4 sets two gates, bit 4 and bit 12; both are needed for a query to report the
  // output as enabled.
  EXPECT_EQ(hostos_retimer_peek(0, gates), 0x1010u);
  // Adds up to 0xb8c5: enable 0x8000, divider 3 in bits 12-14 as 0x3000, bits 11 and 7 because no
  // squelch condition is given, the surviving bit 6 and source 5.
  EXPECT_EQ(hostos_retimer_peek(0, gpio4), 0x8000u | 3u << 12 | 0x800u | 0x80u | 0x40u | 0x05u);
  // A squelch condition: bit 11 clear, bit 7 as it was.
  c.squelch_if_no_dsp = true;
  // Cleared so that bit 7 starts at 0; otherwise the value left by the first call would hide
  // whether this call sets it.
  hostos_retimer_poke(0, gpio4, 0);
  ASSERT_EQ(vega_clkout_configure(0, 0, &c), 0);
  // 0xb105: enable, divider 3, the DSP squelch condition in bit 8 and source 5.
  EXPECT_EQ(hostos_retimer_peek(0, gpio4), 0x8000u | 3u << 12 | 0x100u | 0x05u);
  // DIFFPN: divider and source only.
  vega_clkout_config_t d{};
  d.enable = true;
  // Both monitor values are too wide on purpose: 0x7ff is cut to ten bits, 0x3ff, and 0xff to
  // seven bits, 0x7f.
  d.monclk_div = 0x7ff;
  d.monclk_src = 0xff;
  // A divider is given here to show that configuring output 2 does not carry it into the DIFFPN
  // register, which is still 0 at the end.
  d.div = 7;
  // Bits 7-12 are set beforehand; they lie between the source field and the enable bit and have to
  // survive, giving 0x9fff.
  hostos_retimer_poke(0, vreg::monclk, 0x1f80);
  ASSERT_EQ(vega_clkout_configure(0, 2, &d), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::monclk_div), 0x3ffu);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::monclk), 0x8000u | 0x1f80u | 0x7fu);
  EXPECT_EQ(hostos_retimer_peek(0, diffpn), 0u);
  EXPECT_EQ(vega_clkout_configure(0, 0, nullptr), -1);
}

TEST_F(Pins, ClockOutputQuery) {
  vega_clkout_config_t c;
  // Cleared first, so members the query leaves alone have known values.
  memset(&c, 0, sizeof c);
  // Bit 13 alone is not enough. The output register below has its own enable bit 15 set, yet the
  // query must report disabled until bit 5 is set too.
  hostos_retimer_poke(0, gates, 0x2000);  // only the upper gate of GPIO5
  // 0xf723 splits into enable bit 15, divider 7 in bits 12-14, squelch bits 10, 9 and 8 for PLL,
  // SDT and DSP, and source 0x23 in the low six bits.
  hostos_retimer_poke(0, gpio5, 0xf723);
  // A marker value: a query of a GPIO output must leave the DIFFPN members untouched.
  c.monclk_div = 77;
  ASSERT_EQ(vega_clkout_query(0, 1, &c), 0);
  EXPECT_FALSE(c.enable);
  EXPECT_EQ(c.div, 7u);
  EXPECT_EQ(c.gpio_src, 0x23u);
  EXPECT_TRUE(c.squelch_if_no_pll && c.squelch_if_no_sdt && c.squelch_if_no_dsp);
  EXPECT_EQ(c.monclk_div, 77u) << "not a GPIO member";
  hostos_retimer_poke(0, gates, 0x2020);
  ASSERT_EQ(vega_clkout_query(0, 7, &c), 0);  // any other number is GPIO5
  EXPECT_TRUE(c.enable);
  EXPECT_EQ(vega_clkout_query(0, 1, nullptr), -1);
  // The two successful queries took one lock each, so a count of 2 means the NULL call took none.
  EXPECT_EQ(hostos_phyhost_lock_calls(0), 2u) << "a NULL record is refused before locking";
}

VEGA_CURRENT_TEST_F(Pins, ClockOutputSquelch) {
  // Starting from all ones shows which bits are cleared: squelching clears bit 0, and releasing
  // clears bit 11 without bringing bit 0 back.
  hostos_retimer_poke(0, diffpn, 0xffff);
  ASSERT_EQ(vega_clkout_squelch(0, 2, true), 0);
  EXPECT_EQ(hostos_retimer_peek(0, diffpn), 0xfffeu);
  ASSERT_EQ(vega_clkout_squelch(0, 2, false), 0);
  EXPECT_EQ(hostos_retimer_peek(0, diffpn), 0xf7feu);
  // GPIO squelch needs the upper gate bit; nothing written without it.
  hostos_retimer_poke(0, gates, 0x0010);
  // Switched on after the DIFFPN calls, whose writes would otherwise be counted.
  hostos_retimer_log_enable(1);
  EXPECT_EQ(vega_clkout_squelch(0, 0, true), -1);
  EXPECT_EQ(writes_logged(), 0u);
  hostos_retimer_poke(0, gates, 0x1000);
  // On a GPIO output, squelching swaps two bits: 0x0080 becomes 0x0800, and releasing turns it
  // back into 0x0080.
  hostos_retimer_poke(0, gpio4, 0x0080);
  ASSERT_EQ(vega_clkout_squelch(0, 0, true), 0);
  EXPECT_EQ(hostos_retimer_peek(0, gpio4), 0x0800u);
  ASSERT_EQ(vega_clkout_squelch(0, 0, false), 0);
  EXPECT_EQ(hostos_retimer_peek(0, gpio4), 0x0080u);
  // Output 7 acts on GPIO5.
  hostos_retimer_poke(0, gates, 0x2000);
  ASSERT_EQ(vega_clkout_squelch(0, 7, true), 0);
  EXPECT_EQ(hostos_retimer_peek(0, gpio5), 0x0800u);
}

TEST_F(Pins, ClockTexts) {
  // The divider code is a power of two: 0 gives 1 and 7 gives 128. Code 8 is the first one past
  // the table and must yield the placeholder text.
  EXPECT_STREQ(vega_dbg_translate_clkout_div(0), "/1");
  EXPECT_STREQ(vega_dbg_translate_clkout_div(7), "/128");
  EXPECT_STREQ(vega_dbg_translate_clkout_div(8), "???");
  EXPECT_STREQ(vega_dbg_translate_clkout_gpio_src(8), "LRX6");
  EXPECT_STREQ(vega_dbg_translate_clkout_gpio_src(23), "HTX1");
  EXPECT_STREQ(vega_dbg_translate_clkout_gpio_src(36), "DIGREF");
  // 36 is the last named source, so 37 tests the upper bound; the dump test below uses 37 for the
  // same placeholder.
  EXPECT_STREQ(vega_dbg_translate_clkout_gpio_src(37), "???");
  // 2 and 5 are gaps below the lane entries, which the text function must not fill with a
  // neighbour's name; 24 lies just past the end.
  EXPECT_STREQ(vega_dbg_translate_clkmon_src(2), "???");
  EXPECT_STREQ(vega_dbg_translate_clkmon_src(5), "???");
  EXPECT_STREQ(vega_dbg_translate_clkmon_src(16), "LRX6");
  EXPECT_STREQ(vega_dbg_translate_clkmon_src(23), "LRX1");
  EXPECT_STREQ(vega_dbg_translate_clkmon_src(24), "???");
}

TEST_F(Pins, ClockDumpGolden) {
  // Both gates of GPIO4 are on and those of GPIO5 are off, so one GPIO row shows Y and the other
  // N.
  hostos_retimer_poke(0, gates, 0x1010);
  hostos_retimer_poke(0, gpio4, 0x8000 | 3 << 12 | 0x400 | 37);  // enabled, /8, !PLL, source 37
  // A nonzero monitor divider is printed doubled, so 3 appears as /6; zero, tested further down,
  // appears as /1.
  hostos_retimer_poke(0, vreg::monclk_div, 3);
  hostos_retimer_poke(0, vreg::monclk, 0x8005);  // enabled, monitor source 5
  // The divider code 2 sits in bits 4-5 and prints as /4, while bit 9 is the SDT squelch
  // condition.
  hostos_retimer_poke(0, diffpn, 2 << 4 | 0x200);
  capture_buffer(4096);
  ASSERT_EQ(vega_clkout_query_dump(0), 0);
  const std::string rule = "  --------+--------+--------+--------+--------+------+------+------+\n";
  std::string want = "Clock Monitor Output Configuration\n" + std::string(68, '=') +
                     "\n  Output  | Enable | Source | Div By          | Squelch If         |\n"
                     "          |        |        | clkout | monclk | !PLL | !SDT | !DSP |\n" +
                     rule;
  want += "    GPIO4 |      Y |    ??? |     /8 |        |    Y |    N |    N |\n";
  // The GPIO5 register was never poked, so source code 0 prints as HRX0 and divider code 0 as /1
  // even though the output is off.
  want += "    GPIO5 |      N |   HRX0 |     /1 |        |    N |    N |    N |\n";
  want += "   DIFFPN |      Y |    ??? |     /4 | /6     |    N |    Y |    N |\n";
  want += rule + "\n";
  EXPECT_EQ(buffer_text(), want);
  hostos_retimer_poke(0, vreg::monclk_div, 0);
  capture_buffer(4096);
  ASSERT_EQ(vega_clkout_query_dump(0), 0);
  // This row is padded differently from the /6 row, so the search text must keep its spaces
  // exactly.
  EXPECT_NE(buffer_text().find("   DIFFPN |      Y |    ??? |     /4 |    /1  |"), std::string::npos);
  // A failed query: its result, nothing printed.
  capture_buffer(4096);
  // The dump has to query before it prints its heading; otherwise the failed lock would leave part
  // of a table in the buffer.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 1, 1);
  EXPECT_EQ(vega_clkout_query_dump(0), -1);
  EXPECT_EQ(buffer_text(), "");
}

TEST_F(Pins, GpioLevelsAndEvents) {
  // Bits 0 and 9 belong to other pins and must survive both the set and the clear of bit 5, 0x20.
  hostos_retimer_poke(0, vreg::gpio_out, 0x0201);
  ASSERT_EQ(vega_gpio_set(0, 5, 1), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_out), 0x0221u);
  // A level of 2 drives the pin low, so the argument is not treated as a plain zero or nonzero
  // flag.
  ASSERT_EQ(vega_gpio_set(0, 5, 2), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_out), 0x0201u);
  EXPECT_EQ(vega_gpio_set(0, 40, 1), -1);
  // Levels: a driven output shows its level, an input the level it is given.
  ASSERT_EQ(vega_gpio_configure(0, 5, 0x100), 0);
  ASSERT_EQ(vega_gpio_set(0, 5, 1), 0);
  EXPECT_EQ(vega_gpio_get(0, 5), 1u);
  hostos_retimer_gpio_input(0, 2, 1);
  EXPECT_EQ(vega_gpio_get(0, 2), 1u);
  EXPECT_EQ(vega_gpio_get(0, 0), 0u);
  // The result has no room for an error: an unknown pin reads as 0, just like a low one.
  EXPECT_EQ(vega_gpio_get(0, 33), 0u);
  // Input events: one per trigger; pins above 9 touch nothing.
  hostos_retimer_log_enable(1);
  vega_gpio_trigger_input_event(0, 10);
  // The log size covers reads as well as writes, so pin 10 must be turned away before any access.
  EXPECT_EQ(hostos_retimer_log_size(), 0u);
  vega_gpio_trigger_input_event(0, 3);
  EXPECT_EQ(hostos_retimer_gpio_events(0, 3), 1u);
  vega_gpio_trigger_input_event(0, 3);
  // The second trigger adds another event, so the first one must leave the pin ready for a new
  // edge.
  EXPECT_EQ(hostos_retimer_gpio_events(0, 3), 2u);
  EXPECT_EQ(hostos_retimer_gpio_events(0, 4), 0u);
}

VEGA_CURRENT_TEST_F(Pins, GpioConfigure) {
  // A mode from 0x100 up makes the pin an output and carries a source code; modes 1 to 6 make it
  // an input and pick the function it serves.
  struct Case {
    uint32_t pin, mode;
    int rc;
    uint32_t reg;      // register of the field, 0: none
    uint32_t shift;    // field position
    uint32_t value;    // field value after
    // Bits listed in neither mask are not checked, so a case names just the direction bits it is
    // about.
    uint16_t dir_set;  // bits of 0x1e0013 set after
    uint16_t dir_clear;
  };
  // Output codes take four bits per pin: pin 2 is at shift 8 and pin 5, counted from pin 4, at
  // shift 4. Input functions store the pin number plus 2, so pin 6 gives 8; mode 6 selects MCU
  // input 3, at shift 12. For pin 8 bit 15 is clear with code 2 and set with code 1; for pin 9 bit
  // 14 is clear with code 1 and set with code 4.
  const Case cases[] = {
      {5, 0x103, 0, vreg::gpio_source_hi, 4, 3, 0x0020, 0},
      {2, 0x10f, 0, vreg::gpio_source_lo, 8, 15, 0x0004, 0},
      {8, 0x102, 0, vreg::gpio_source_intrn, 0, 2, 0x0100, 0x8000},
      {8, 0x101, 0, vreg::gpio_source_intrn, 0, 1, 0x8100, 0},
      {9, 0x101, 0, vreg::gpio_source_hi, 12, 1, 0x0200, 0x4000},
      {9, 0x104, 0, vreg::gpio_source_hi, 12, 4, 0x4200, 0},
      {6, 1, 0, vreg::gpio_select, 4, 8, 0, 0x0040},
      {1, 2, 0, vreg::gpio_select, 0, 3, 0, 0x0002},
      {9, 2, 0, vreg::gpio_select, 0, 11, 0x4000, 0x0200},
      {0, 3, 0, vreg::gpio_mcu_inputs, 0, 2, 0, 0x0001},
      {3, 6, 0, vreg::gpio_mcu_inputs, 12, 5, 0, 0x0008},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin << " mode 0x" << std::hex << c.mode);
    // Restored for each case: pins 0-6 start as outputs, so the input cases have an enable bit to
    // clear, while the bits of pins 8 and 9 start at 0.
    hostos_retimer_poke(0, gates, 0x007f);
    EXPECT_EQ(vega_gpio_configure(0, c.pin, c.mode), c.rc);
    EXPECT_EQ((hostos_retimer_peek(0, c.reg) >> c.shift) & 0xfu, c.value);
    EXPECT_EQ(hostos_retimer_peek(0, gates) & c.dir_set, c.dir_set);
    EXPECT_EQ(hostos_retimer_peek(0, gates) & c.dir_clear, 0u);
  }
  // Pin 9's code has a field of its own: pin 8's source stays.
  ASSERT_EQ(vega_gpio_configure(0, 8, 0x10d), 0);
  ASSERT_EQ(vega_gpio_configure(0, 9, 0x101), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_source_intrn) & 0xfu, 13u);
  // Refused before any write: input modes without a function, codes above 15, unknown pins.
  hostos_retimer_log_enable(1);
  // 0x110 means code 16, one past the field. 0x200 is refused too, although its low byte is 0:
  // here the code is not simply the low byte.
  for (uint32_t mode : {0u, 7u, 255u, 0x110u, 0x200u}) EXPECT_EQ(vega_gpio_configure(0, 4, mode), -1) << mode;
  for (uint32_t pin : {7u, 10u, 64u}) EXPECT_EQ(vega_gpio_configure(0, pin, 0x100), -1) << pin;
  EXPECT_EQ(writes_logged(), 0u);
}

VEGA_CURRENT_TEST_F(Pins, GpioDefaultsAndDump) {
  // Starts with pins 0-6 as outputs and bits 14 and 15 set, so the expected 0x0300 shows these
  // cleared and pins 8 and 9 turned into outputs.
  hostos_retimer_poke(0, gates, 0xc07f);
  hostos_retimer_poke(0, vreg::gpio_pin_ctrl, 0x0303);
  ASSERT_EQ(vega_gpio_set_defaults(0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, gates), 0x0300u);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_source_intrn), 2u);
  // The top digit is pin 9's source code 1; the codes of pins 4-6 are 0.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_source_hi), 0x1000u);
  // Bits 4-7 hold 8, which is pin 6 plus 2, and that is why the dump lists HmuxSel in row 6.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_select), 0x0080u);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::gpio_pin_ctrl), 0u);
  // With GPIO3 high the dump shows Clk=ref, and pins 1 and 2 appear as ClkSel.
  hostos_retimer_gpio_input(0, 3, 1);
  ASSERT_EQ(vega_gpio_configure(0, 5, 0x103), 0);
  ASSERT_EQ(vega_gpio_configure(0, 0, 4), 0);  // MCU input 1
  capture_buffer(8192);
  vega_gpio_query_dump(0);
  const std::string rule = "  -----+-------+--------------------+---------------------+--------------\n";
  // Pads the function list to 20 characters and leaves the output column blank; output_row does
  // the opposite, so a row can be filled on one side only.
  auto input_row = [](const char *pin, const char *functions, int level) {
    char line[128];
    snprintf(line, sizeof line, "%s |   yes |%-20s|                     | %d\n", pin, functions, level);
    return std::string(line);
  };
  auto output_row = [](const char *pin, const char *source, int level) {
    char line[128];
    snprintf(line, sizeof line, "%s |    no |%20s|%-20s | %d\n", pin, "", source, level);
    return std::string(line);
  };
  std::string want = "GPIO Configuration\n\n  GPIO | Input | Input Mode         | Output Mode         | Current Value\n" + rule;
  want += input_row("     0", "+Mcu1", 0);
  want += input_row("     1", "+ClkSel", 0);
  want += input_row("     2", "+ClkSel", 0);
  want += input_row("     3", "+Clk=ref", 1);
  want += input_row("     4", "", 0);
  want += output_row("     5", "+clk ", 0);
  want += input_row("     6", "+HmuxSel", 0);
  want += output_row(" INTRN", "+int ", 0);
  want += output_row("  LOLN", "+lol ", 0);
  want += rule +
          "\n  Reference:\n      ClkSel   = GPIO input serving as a Clock Select pin\n      Clk=ref  = GPIO3 setup to "
          "run chip off external reference\n      Clk=RO   = GPIO3 setup to run chip off internal Relaxation "
          "Oscillator\n      McuX     = Input driven to GPIO[X] of internal MCU\n      HmuxSel  = GPIO input to "
          "drive the HMUX\n      StatSnap = GPIO input used to snapshot stats\n";
  EXPECT_EQ(buffer_text(), want);
  // The clock monitor takes over pin 5's output column.
  hostos_retimer_poke(0, gates, static_cast<uint16_t>(hostos_retimer_peek(0, gates) | 0x2000));
  capture_buffer(8192);
  vega_gpio_query_dump(0);
  EXPECT_NE(buffer_text().find(output_row("     5", "+ClkMon", 0)), std::string::npos);
}

// ---- The older build's cases ----
// The older build's GPIO pins: GPIO 8 the loss-of-lock pin and GPIO 9 the interrupt pin, refused numbers and
// codes, the defaults and the configuration dump.

class GpioV0 : public vegatest::VegaTest {
 protected:
  static uint16_t peek(uint32_t addr) { return hostos_retimer_peek(0, addr); }
  // The dump's row of a pin (from its label to its line feed).
  std::string row(const std::string &label) {
    // The dump is printed anew on each call, so a row reflects the registers at that moment.
    capture_buffer(8192);
    vega_gpio_query_dump(0);
    const std::string t = buffer_text();
    // The line feed in front ties the label to the start of a line; without it a label could match
    // text inside another row.
    const size_t at = t.find("\n" + label);
    if (at == std::string::npos) return "";
    // Starts one past the leading line feed and ends with the row's own, so expected rows need a
    // trailing line feed. A label that is not found gives an empty string, which fails the
    // comparison.
    return t.substr(at + 1, t.find('\n', at + 1) - at);
  }
};

// Stands for the empty 20-character input column of an output row; no_output is its counterpart
// for an input row, with both separators.
const std::string pad20(20, ' ');
const std::string no_output = "|                     |";

TEST_F(GpioV0, OutputSourceOfAPlainPinChangesOnlyItsField) {
  // Four different digits make a stray write visible: pin 2 owns bits 8-11, so 0xabcd becomes
  // 0xa5cd. The direction goes from 0x0041 to 0x0045 by bit 2 alone.
  hostos_retimer_poke(0, vreg::gpio_source_lo, 0xabcd);
  hostos_retimer_poke(0, vreg::gpio_direction, 0x0041);
  ASSERT_EQ(vega_gpio_configure(0, 2, 0x105), 0);
  EXPECT_EQ(peek(vreg::gpio_source_lo), 0xa5cd);
  EXPECT_EQ(peek(vreg::gpio_direction), 0x0045);
  EXPECT_EQ(row("     2 |"), "     2 |    no |" + pad20 + "|+mcu1" + std::string(15, ' ') + " | 0\n");
  // Pins 4-6 use 0x1e0017 the same way.
  hostos_retimer_poke(0, vreg::gpio_source_hi, 0x1234);
  // Pin 6 is the third field counted from pin 4, so bits 8-11 change from 2 to 15.
  ASSERT_EQ(vega_gpio_configure(0, 6, 0x10f), 0);
  EXPECT_EQ(peek(vreg::gpio_source_hi), 0x1f34);
  // Back to an input: the enable bit only.
  ASSERT_EQ(vega_gpio_configure(0, 2, 4), 0);
  EXPECT_EQ(peek(vreg::gpio_direction), 0x0041);
  EXPECT_EQ(peek(vreg::gpio_mcu_inputs) & 0xf0u, 0x40u);  // MCU input 1 := pin 2 + 2
}

VEGA_OLDER_TEST_F(GpioV0, StatusPins) {
  struct Case {
    const char *what;
    uint32_t pin, mode;
    uint16_t dir_before, dir_after;
    uint16_t ctrl_after;  // 0x1e0044 from 0xffff
  };
  // Starting words are chosen so that bits really change. GPIO 8 is enabled by bit 9 and has bit
  // 14 set just for code 1; GPIO 9 is enabled by bit 8 and has bit 15 clear just for code 2. As an
  // input, GPIO 8 ends with bit 14 clear and GPIO 9 with bit 15 set.
  const Case cases[] = {
      {"GPIO 8 in its own mode", 8, 0x101, 0x0000, 0x4200, 0xfffc},
      {"GPIO 8, another output mode", 8, 0x103, 0x4000, 0x0200, 0xfffc},
      {"GPIO 8 as an input", 8, 1, 0x4200, 0x0000, 0xfffc},
      {"GPIO 9 in its own mode", 9, 0x102, 0x8000, 0x0100, 0xfcff},
      {"GPIO 9, another output mode", 9, 0x100, 0x0000, 0x8100, 0xfcff},
      {"GPIO 9 as an input", 9, 2, 0x0100, 0x8000, 0xfcff},
  };
  for (const Case &c : cases) {
    hostos_retimer_poke(0, vreg::gpio_direction, c.dir_before);
    // All ones before each case shows the two control bits that are cleared: bits 0-1 for GPIO 8
    // and bits 8-9 for GPIO 9, for output and input modes alike.
    hostos_retimer_poke(0, vreg::gpio_pin_ctrl, 0xffff);
    ASSERT_EQ(vega_gpio_configure(0, c.pin, c.mode), 0) << c.what;
    EXPECT_EQ(peek(vreg::gpio_direction), c.dir_after) << c.what;
    EXPECT_EQ(peek(vreg::gpio_pin_ctrl), c.ctrl_after) << c.what;
  }
  // GPIO 8's source goes into bits 12-15 of 0x1e0017, where the dump's LOLN row reads it; GPIO 9's into bits
  // 0-3 of 0x1e0018, shown in the INTRN row.
  hostos_retimer_poke(0, vreg::gpio_source_hi, 0x0321);
  hostos_retimer_poke(0, vreg::gpio_source_intrn, 0xfff0);
  ASSERT_EQ(vega_gpio_configure(0, 8, 0x101), 0);
  ASSERT_EQ(vega_gpio_configure(0, 9, 0x102), 0);
  EXPECT_EQ(peek(vreg::gpio_source_hi), 0x1321);
  EXPECT_EQ(peek(vreg::gpio_source_intrn), 0xfff2);
  EXPECT_EQ(row("  LOLN |"), "  LOLN |    no |" + pad20 + "|+lol " + std::string(15, ' ') + " | 0\n");
  EXPECT_EQ(row(" INTRN |"), " INTRN |    no |" + pad20 + "|+int " + std::string(15, ' ') + " | 0\n");
  // The dump reads the rows' direction from bits 8 (LOLN) and 9 (INTRN), the enables configure gives GPIO 9 and
  // GPIO 8: GPIO 8 alone as an output shows as an input in the LOLN row.
  hostos_retimer_poke(0, vreg::gpio_direction, 0);
  // The input cases above left GPIO 8 and GPIO 9 selected as function inputs; without this reset
  // the LOLN row, now shown as an input, could list a function.
  hostos_retimer_poke(0, vreg::gpio_select, 0);
  ASSERT_EQ(vega_gpio_configure(0, 8, 0x101), 0);
  EXPECT_EQ(row("  LOLN |"), "  LOLN |   yes |" + pad20 + no_output + " 0\n");
  EXPECT_EQ(row(" INTRN |"), " INTRN |    no |" + pad20 + "|+int " + std::string(15, ' ') + " | 0\n");
}

VEGA_OLDER_TEST_F(GpioV0, RefusedCallsTouchNothing) {
  struct Case {
    uint32_t pin, mode;
  };
  // No pin, no input function, or an output code beyond the four-bit field.
  const Case cases[] = {{0, 0},     {3, 7},     {5, 0xff},  {1, 0x110}, {8, 0x1ff},      {7, 0x100},
                        {7, 1},     {10, 0x100}, {10, 1},   {0xffffffffu, 0x101}, {9, 0}, {6, 0x2ff}};
  hostos_retimer_log_enable(1);
  for (const Case &c : cases) {
    // Cleared for each case, so the size is this call's alone. It has to be 0 including reads, a
    // stricter demand than counting writes.
    hostos_retimer_log_clear();
    // Read-modify-write calls have a counter of their own, which is not reset here and so is
    // compared with its value before the call.
    const uint64_t rmw = hostos_phyhost_rmw_calls();
    EXPECT_EQ(vega_gpio_configure(0, c.pin, c.mode), -1) << c.pin << " " << std::hex << c.mode;
    EXPECT_EQ(hostos_retimer_log_size(), 0u) << c.pin << " " << std::hex << c.mode;
    EXPECT_EQ(hostos_phyhost_rmw_calls(), rmw);
  }
  // The low byte is the code: 0x205 is an output with code 5.
  EXPECT_EQ(vega_gpio_configure(0, 1, 0x205), 0);
  EXPECT_EQ(peek(vreg::gpio_source_lo) & 0xf0u, 0x50u);
}

VEGA_OLDER_TEST_F(GpioV0, DefaultsAndTheirDump) {
  // The registers start filled, so that the fields the defaults clear can be told from fields that
  // were already 0.
  hostos_retimer_poke(0, vreg::gpio_direction, 0x007f);
  hostos_retimer_poke(0, vreg::gpio_source_hi, 0x5555);
  hostos_retimer_poke(0, vreg::gpio_pin_ctrl, 0xffff);
  EXPECT_EQ(vega_gpio_set_defaults(0), 0);
  EXPECT_EQ(peek(vreg::gpio_direction), 0x4300);
  // GPIO 8's code in the top digit is cleared with the rest, so the LOLN row prints +drv; GPIO 9
  // gets code 2 and prints +int.
  EXPECT_EQ(peek(vreg::gpio_source_hi), 0x0000);
  EXPECT_EQ(peek(vreg::gpio_source_intrn) & 0xfu, 2u);
  EXPECT_EQ(peek(vreg::gpio_select), 0x0080);
  // Bits 0-1 and 8-9 are cleared and the others kept, so the register is modified and not simply
  // overwritten.
  EXPECT_EQ(peek(vreg::gpio_pin_ctrl), 0xfcfc);
  capture_buffer(8192);
  vega_gpio_query_dump(0);
  std::string want =
      "GPIO Configuration\n\n  GPIO | Input | Input Mode         | Output Mode         | Current Value\n"
      "  -----+-------+--------------------+---------------------+--------------\n";
  // GPIO 3 is low here, so its row says Clk=RO and no pin is listed as ClkSel.
  const char *functions[7] = {"", "", "", "+Clk=RO", "", "", "+HmuxSel"};
  for (int pin = 0; pin <= 6; ++pin) {
    const std::string f = functions[pin];
    // The padding assumes a name of at most 20 characters; a longer one would make the unsigned
    // subtraction wrap.
    want += "     " + std::to_string(pin) + " |   yes |" + f + std::string(20 - f.size(), ' ') + no_output + " 0\n";
  }
  // LOLN comes before INTRN in this dump, so the order of these two lines matters.
  want += "  LOLN |    no |" + pad20 + "|+drv " + std::string(15, ' ') + " | 0\n";
  want += " INTRN |    no |" + pad20 + "|+int " + std::string(15, ' ') + " | 0\n";
  want +=
      "  -----+-------+--------------------+---------------------+--------------\n\n  Reference:\n"
      "      ClkSel   = GPIO input serving as a Clock Select pin\n"
      "      Clk=ref  = GPIO3 setup to run chip off external reference\n"
      "      Clk=RO   = GPIO3 setup to run chip off internal Relaxation Oscillator\n"
      "      McuX     = Input driven to GPIO[X] of internal MCU\n"
      "      HmuxSel  = GPIO input to drive the HMUX\n"
      "      StatSnap = GPIO input used to snapshot stats\n";
  EXPECT_EQ(buffer_text(), want);
}

TEST_F(GpioV0, InputServingSeveralFunctionsListsThemAll) {
  hostos_retimer_poke(0, vreg::gpio_direction, 0);
  // The four modes write separate fields, each storing 3 for pin 1, so a later call does not undo
  // an earlier one. The dump lists functions in a fixed order of its own.
  ASSERT_EQ(vega_gpio_configure(0, 1, 1), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 2), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 3), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 6), 0);
  hostos_retimer_poke(0, vreg::gpio_mcu_inputs + 1, 0x0300);  // MCU input 6 := pin 1
  hostos_retimer_poke(0, vreg::gpio_mcu_inputs + 2, 0x0003);  // MCU input 8 := pin 1
  hostos_retimer_gpio_input(0, 3, 1);        // GPIO 3 high: the clock select inputs show
  // The list is longer than 20 characters, so it gets no padding and pushes the output column to
  // the right.
  EXPECT_EQ(row("     1 |"), "     1 |   yes |+HmuxSel+StatSnap+Mcu0+Mcu3+Mcu6+Mcu8+ClkSel" + no_output + " 0\n");
  EXPECT_EQ(row("     3 |"), "     3 |   yes |+Clk=ref" + std::string(12, ' ') + no_output + " 1\n");
  // Every function on one pin: the list is printed whole, past its column.
  for (uint32_t mode = 1; mode <= 6; ++mode) ASSERT_EQ(vega_gpio_configure(0, 3, mode), 0);
  // Four digits of 5, pin 3 plus 2, assign MCU inputs 4 to 7 at once; the next poke does the same
  // for input 8.
  hostos_retimer_poke(0, vreg::gpio_mcu_inputs + 1, 0x5555);
  hostos_retimer_poke(0, vreg::gpio_mcu_inputs + 2, 0x0005);
  EXPECT_EQ(row("     3 |"),
            "     3 |   yes |+HmuxSel+StatSnap+Mcu0+Mcu1+Mcu2+Mcu3+Mcu4+Mcu5+Mcu6+Mcu7+Mcu8+Clk=ref" + no_output +
                " 1\n");
}

VEGA_OLDER_TEST_F(GpioV0, ClockOutputPinShowsClkMonBeforeItsSource) {
  ASSERT_EQ(vega_gpio_configure(0, 4, 0x103), 0);
  // Bit 12 is added to the word just read, so the enable bit set by the configure call stays and
  // the row is still an output.
  hostos_retimer_poke(0, vreg::gpio_direction, peek(vreg::gpio_direction) | 0x1000);
  // The two names take 12 characters, which leaves 8 to fill the 20 before the closing space.
  EXPECT_EQ(row("     4 |"), "     4 |    no |" + pad20 + "|+ClkMon+clk " + std::string(8, ' ') + " | 0\n");
  // Bit 13 belongs to GPIO 5 only.
  ASSERT_EQ(vega_gpio_configure(0, 5, 0x10d), 0);
  // Bit 12 is still set from the step above and must not put ClkMon into pin 5's row; code 13
  // prints alone as +tog0.
  EXPECT_EQ(row("     5 |"), "     5 |    no |" + pad20 + "|+tog0" + std::string(15, ' ') + " | 0\n");
}

}  // namespace
