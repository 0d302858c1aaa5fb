// The older build's GPIO pins: GPIO 8 the loss-of-lock pin and GPIO 9 the interrupt pin, refused numbers and
// codes, the defaults and the configuration dump.
#include <string>
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

class GpioV0 : public vegatest::VegaTest {
 protected:
  static uint16_t peek(uint32_t addr) { return hostos_retimer_peek(0, addr); }
  // The dump's row of a pin (from its label to its line feed).
  std::string row(const std::string &label) {
    capture_buffer(8192);
    vega_gpio_query_dump(0);
    const std::string t = buffer_text();
    const size_t at = t.find("\n" + label);
    if (at == std::string::npos) return "";
    return t.substr(at + 1, t.find('\n', at + 1) - at);
  }
};

const std::string pad20(20, ' ');
const std::string no_output = "|                     |";

TEST_F(GpioV0, OutputSourceOfAPlainPinChangesOnlyItsField) {
  hostos_retimer_poke(0, 0x1e0016, 0xabcd);
  hostos_retimer_poke(0, 0x1e0013, 0x0041);
  ASSERT_EQ(vega_gpio_configure(0, 2, 0x105), 0);
  EXPECT_EQ(peek(0x1e0016), 0xa5cd);
  EXPECT_EQ(peek(0x1e0013), 0x0045);
  EXPECT_EQ(row("     2 |"), "     2 |    no |" + pad20 + "|+mcu1" + std::string(15, ' ') + " | 0\n");
  // Pins 4-6 use 0x1e0017 the same way.
  hostos_retimer_poke(0, 0x1e0017, 0x1234);
  ASSERT_EQ(vega_gpio_configure(0, 6, 0x10f), 0);
  EXPECT_EQ(peek(0x1e0017), 0x1f34);
  // Back to an input: the enable bit only.
  ASSERT_EQ(vega_gpio_configure(0, 2, 4), 0);
  EXPECT_EQ(peek(0x1e0013), 0x0041);
  EXPECT_EQ(peek(0x1e001a) & 0xf0u, 0x40u);  // MCU input 1 := pin 2 + 2
}

TEST_F(GpioV0, StatusPins) {
  struct Case {
    const char *what;
    uint32_t pin, mode;
    uint16_t dir_before, dir_after;
    uint16_t ctrl_after;  // 0x1e0044 from 0xffff
  };
  const Case cases[] = {
      {"GPIO 8 in its own mode", 8, 0x101, 0x0000, 0x4200, 0xfffc},
      {"GPIO 8, another output mode", 8, 0x103, 0x4000, 0x0200, 0xfffc},
      {"GPIO 8 as an input", 8, 1, 0x4200, 0x0000, 0xfffc},
      {"GPIO 9 in its own mode", 9, 0x102, 0x8000, 0x0100, 0xfcff},
      {"GPIO 9, another output mode", 9, 0x100, 0x0000, 0x8100, 0xfcff},
      {"GPIO 9 as an input", 9, 2, 0x0100, 0x8000, 0xfcff},
  };
  for (const Case &c : cases) {
    hostos_retimer_poke(0, 0x1e0013, c.dir_before);
    hostos_retimer_poke(0, 0x1e0044, 0xffff);
    ASSERT_EQ(vega_gpio_configure(0, c.pin, c.mode), 0) << c.what;
    EXPECT_EQ(peek(0x1e0013), c.dir_after) << c.what;
    EXPECT_EQ(peek(0x1e0044), c.ctrl_after) << c.what;
  }
  // GPIO 8's source goes into bits 12-15 of 0x1e0017, where the dump's LOLN row reads it; GPIO 9's into bits
  // 0-3 of 0x1e0018, shown in the INTRN row.
  hostos_retimer_poke(0, 0x1e0017, 0x0321);
  hostos_retimer_poke(0, 0x1e0018, 0xfff0);
  ASSERT_EQ(vega_gpio_configure(0, 8, 0x101), 0);
  ASSERT_EQ(vega_gpio_configure(0, 9, 0x102), 0);
  EXPECT_EQ(peek(0x1e0017), 0x1321);
  EXPECT_EQ(peek(0x1e0018), 0xfff2);
  EXPECT_EQ(row("  LOLN |"), "  LOLN |    no |" + pad20 + "|+lol " + std::string(15, ' ') + " | 0\n");
  EXPECT_EQ(row(" INTRN |"), " INTRN |    no |" + pad20 + "|+int " + std::string(15, ' ') + " | 0\n");
  // The dump reads the rows' direction from bits 8 (LOLN) and 9 (INTRN), the enables configure gives GPIO 9 and
  // GPIO 8: GPIO 8 alone as an output shows as an input in the LOLN row.
  hostos_retimer_poke(0, 0x1e0013, 0);
  hostos_retimer_poke(0, 0x1e0019, 0);
  ASSERT_EQ(vega_gpio_configure(0, 8, 0x101), 0);
  EXPECT_EQ(row("  LOLN |"), "  LOLN |   yes |" + pad20 + no_output + " 0\n");
  EXPECT_EQ(row(" INTRN |"), " INTRN |    no |" + pad20 + "|+int " + std::string(15, ' ') + " | 0\n");
}

TEST_F(GpioV0, RefusedCallsTouchNothing) {
  struct Case {
    uint32_t pin, mode;
  };
  // No pin, no input function, or an output code beyond the four-bit field.
  const Case cases[] = {{0, 0},     {3, 7},     {5, 0xff},  {1, 0x110}, {8, 0x1ff},      {7, 0x100},
                        {7, 1},     {10, 0x100}, {10, 1},   {0xffffffffu, 0x101}, {9, 0}, {6, 0x2ff}};
  hostos_retimer_log_enable(1);
  for (const Case &c : cases) {
    hostos_retimer_log_clear();
    const uint64_t rmw = hostos_phyhost_rmw_calls();
    EXPECT_EQ(vega_gpio_configure(0, c.pin, c.mode), -1) << c.pin << " " << std::hex << c.mode;
    EXPECT_EQ(hostos_retimer_log_size(), 0u) << c.pin << " " << std::hex << c.mode;
    EXPECT_EQ(hostos_phyhost_rmw_calls(), rmw);
  }
  // The low byte is the code: 0x205 is an output with code 5.
  EXPECT_EQ(vega_gpio_configure(0, 1, 0x205), 0);
  EXPECT_EQ(peek(0x1e0016) & 0xf0u, 0x50u);
}

TEST_F(GpioV0, DefaultsAndTheirDump) {
  hostos_retimer_poke(0, 0x1e0013, 0x007f);
  hostos_retimer_poke(0, 0x1e0017, 0x5555);
  hostos_retimer_poke(0, 0x1e0044, 0xffff);
  EXPECT_EQ(vega_gpio_set_defaults(0), 0);
  EXPECT_EQ(peek(0x1e0013), 0x4300);
  EXPECT_EQ(peek(0x1e0017), 0x0000);
  EXPECT_EQ(peek(0x1e0018) & 0xfu, 2u);
  EXPECT_EQ(peek(0x1e0019), 0x0080);
  EXPECT_EQ(peek(0x1e0044), 0xfcfc);
  capture_buffer(8192);
  vega_gpio_query_dump(0);
  std::string want =
      "GPIO Configuration\n\n  GPIO | Input | Input Mode         | Output Mode         | Current Value\n"
      "  -----+-------+--------------------+---------------------+--------------\n";
  const char *functions[7] = {"", "", "", "+Clk=RO", "", "", "+HmuxSel"};
  for (int pin = 0; pin <= 6; ++pin) {
    const std::string f = functions[pin];
    want += "     " + std::to_string(pin) + " |   yes |" + f + std::string(20 - f.size(), ' ') + no_output + " 0\n";
  }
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
  hostos_retimer_poke(0, 0x1e0013, 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 1), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 2), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 3), 0);
  ASSERT_EQ(vega_gpio_configure(0, 1, 6), 0);
  hostos_retimer_poke(0, 0x1e001b, 0x0300);  // MCU input 6 := pin 1
  hostos_retimer_poke(0, 0x1e001c, 0x0003);  // MCU input 8 := pin 1
  hostos_retimer_gpio_input(0, 3, 1);        // GPIO 3 high: the clock select inputs show
  EXPECT_EQ(row("     1 |"), "     1 |   yes |+HmuxSel+StatSnap+Mcu0+Mcu3+Mcu6+Mcu8+ClkSel" + no_output + " 0\n");
  EXPECT_EQ(row("     3 |"), "     3 |   yes |+Clk=ref" + std::string(12, ' ') + no_output + " 1\n");
  // Every function on one pin: the list is printed whole, past its column.
  for (uint32_t mode = 1; mode <= 6; ++mode) ASSERT_EQ(vega_gpio_configure(0, 3, mode), 0);
  hostos_retimer_poke(0, 0x1e001b, 0x5555);
  hostos_retimer_poke(0, 0x1e001c, 0x0005);
  EXPECT_EQ(row("     3 |"),
            "     3 |   yes |+HmuxSel+StatSnap+Mcu0+Mcu1+Mcu2+Mcu3+Mcu4+Mcu5+Mcu6+Mcu7+Mcu8+Clk=ref" + no_output +
                " 1\n");
}

TEST_F(GpioV0, ClockOutputPinShowsClkMonBeforeItsSource) {
  ASSERT_EQ(vega_gpio_configure(0, 4, 0x103), 0);
  hostos_retimer_poke(0, 0x1e0013, peek(0x1e0013) | 0x1000);
  EXPECT_EQ(row("     4 |"), "     4 |    no |" + pad20 + "|+ClkMon+clk " + std::string(8, ' ') + " | 0\n");
  // Bit 13 belongs to GPIO 5 only.
  ASSERT_EQ(vega_gpio_configure(0, 5, 0x10d), 0);
  EXPECT_EQ(row("     5 |"), "     5 |    no |" + pad20 + "|+tog0" + std::string(15, ' ') + " | 0\n");
}

}  // namespace
