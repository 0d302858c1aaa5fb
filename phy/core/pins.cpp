// Chip-top pins: the clock outputs (configure, read back, squelch, print) and the GPIO pins (configure,
// defaults, levels, input events, print).
#include <string.h>

#include "core/fields.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// ---- Clock outputs ----
namespace creg {
inline constexpr uint32_t diffpn = reg::clk_diffpn;  // squelch request 11, conditions 8-10, div 4-6, bit 0
inline constexpr uint32_t gpio4 = reg::clk_gpio4;
inline constexpr uint32_t gpio5 = reg::clk_gpio5;
inline constexpr uint32_t gates = reg::gpio_direction;   // GPIO4 bits 4 and 12, GPIO5 bits 5 and 13
inline constexpr uint32_t monclk_div = reg::monclk_div;  // bits 0-9
inline constexpr uint32_t monclk = reg::monclk;          // bit 15 enable, bits 0-6 source
}  // namespace creg

constexpr uint32_t out_gpio4 = 0;
constexpr uint32_t out_diffpn = 2;
constexpr uint16_t bit_squelch = 0x800;
constexpr uint16_t bit_unsquelch = 0x80;

// One GPIO clock output: its register and its two gate bits (the upper one alone allows squelching).
struct GpioClock {
  uint32_t reg;
  uint16_t gates;
  uint16_t upper_gate;
};
// Any output other than 0 and 2 is GPIO5.
GpioClock gpio_clock(uint32_t output) {
  return output == out_gpio4 ? GpioClock{creg::gpio4, 0x1010, 0x1000} : GpioClock{creg::gpio5, 0x2020, 0x2000};
}

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }
uint32_t conditions(const vega_clkout_config_t &c) {
  return b(c.squelch_if_no_pll) << 10 | b(c.squelch_if_no_sdt) << 9 | b(c.squelch_if_no_dsp) << 8;
}
void read_conditions(uint16_t v, vega_clkout_config_t &c) {
  c.squelch_if_no_pll = (v >> 10) & 1u;
  c.squelch_if_no_sdt = (v >> 9) & 1u;
  c.squelch_if_no_dsp = (v >> 8) & 1u;
}

void configure_locked(uint32_t die, uint32_t output, const vega_clkout_config_t &c) {
  if (output == out_diffpn) {
    vega_reg_rmw(die, creg::monclk_div, c.monclk_div, 0x3ff);
    const uint16_t old = vega_reg_read(die, creg::monclk);
    vega_reg_write(die, creg::monclk, b(c.enable) << 15 | (old & 0x7f80u) | (c.monclk_src & 0x7fu));
    return;
  }
  const GpioClock g = gpio_clock(output);
  const uint16_t gates = vega_reg_read(die, creg::gates);
  const uint16_t old = vega_reg_read(die, g.reg);
  vega_reg_write(die, creg::gates, gates | g.gates);
  uint32_t v = b(c.enable) << 15 | (c.div & 7u) << 12 | conditions(c) | (c.gpio_src & 0x3fu) | (old & 0xc0u);
  // Without a squelch condition the output runs unsquelched: both requests set.
  if (!conditions(c)) v |= bit_squelch | bit_unsquelch;
  vega_reg_write(die, g.reg, v);
}

void query_locked(uint32_t die, uint32_t output, vega_clkout_config_t &c) {
  if (output == out_diffpn) {
    c.monclk_div = vega_reg_read(die, creg::monclk_div) & 0x3ffu;
    const uint16_t m = vega_reg_read(die, creg::monclk);
    c.enable = (m >> 15) & 1u;
    c.monclk_src = m & 0x7fu;
    const uint16_t v = vega_reg_read(die, creg::diffpn);
    c.div = (v >> 4) & 7u;
    read_conditions(v, c);
    return;
  }
  const GpioClock g = gpio_clock(output);
  const uint16_t gates = vega_reg_read(die, creg::gates);
  const uint16_t v = vega_reg_read(die, g.reg);
  c.enable = (gates & g.gates) == g.gates && ((v >> 15) & 1u);
  c.div = (v >> 12) & 7u;
  c.gpio_src = v & 0x3fu;
  read_conditions(v, c);
}

const char *const div_texts[] = {"/1", "/2", "/4", "/8", "/16", "/32", "/64", "/128"};
const char *const gpio_src_texts[] = {
    "HRX0", "HRX1", "HRX2", "HRX3", "HRX4", "HRX5", "HRX6", "HRX7", "LRX6", "LRX7", "LRX4", "LRX5", "LRX2",
    "LRX3", "LRX0", "LRX1", "HTX6", "HTX7", "HTX4", "HTX5", "HTX2", "HTX3", "HTX0", "HTX1", "LTX0", "LTX1",
    "LTX2", "LTX3", "LTX4", "LTX5", "LTX6", "LTX7", "DCO1", "DCO2", "HBEAT", "ROSC", "DIGREF"};
const char *const clkmon_src_texts[] = {"ZERO", "HRBT", "???",  "RFCK", "GPIO", "???",  "???",  "???",
                                        "HRX0", "HRX1", "HRX2", "HRX3", "HRX4", "HRX5", "HRX6", "HRX7",
                                        "LRX6", "LRX7", "LRX4", "LRX5", "LRX2", "LRX3", "LRX0", "LRX1"};
static_assert(sizeof gpio_src_texts / sizeof gpio_src_texts[0] == 37, "37 GPIO clock sources");
static_assert(sizeof clkmon_src_texts / sizeof clkmon_src_texts[0] == 24, "24 monitor-clock sources");

template <size_t N>
const char *text_of(const char *const (&table)[N], uint32_t code) {
  return code < N ? table[code] : "???";
}

const char *yn(bool v) { return v ? "Y" : "N"; }

// ---- GPIO ----
namespace greg {
// Bits 0-6, 8-9: output; 14, 15: loss-of-lock, interrupt pin.
inline constexpr uint32_t direction = reg::gpio_direction;
inline constexpr uint32_t out_level = reg::gpio_out;
inline constexpr uint32_t sources_lo = reg::gpio_source_lo;       // pins 0-3
inline constexpr uint32_t sources_hi = reg::gpio_source_hi;       // pins 4-6; bits 12-15 the loss-of-lock pin
inline constexpr uint32_t source_intrn = reg::gpio_source_intrn;  // bits 0-3 the interrupt pin
inline constexpr uint32_t select = reg::gpio_select;          // bits 0-3 statistics snapshot, 4-7 hitless-mux select
inline constexpr uint32_t mcu_inputs = reg::gpio_mcu_inputs;  // MCU inputs 0-3, then 0x1e001b 4-7, 0x1e001c 8
inline constexpr uint32_t level = reg::gpio_level;
inline constexpr uint32_t trigger = reg::gpio_trigger;
inline constexpr uint32_t pin_ctrl = reg::gpio_pin_ctrl;  // bits 8-9 the interrupt pin, bits 0-1 the loss-of-lock pin
}  // namespace greg

// The older firmware numbers the two status pins the other way round.
constexpr uint32_t pin_intrn = per_build(8u, 9u);
constexpr uint32_t pin_loln = per_build(9u, 8u);
constexpr uint32_t last_pin = 9;
constexpr uint32_t mode_output = 256;
constexpr uint32_t mode_hmux_select = 1;
constexpr uint32_t mode_stat_snap = 2;
constexpr uint32_t mode_mcu_first = 3;
constexpr uint32_t mode_mcu_last = 6;
constexpr uint32_t code_lol = 1;
constexpr uint32_t code_int = 2;
constexpr uint32_t max_code = 15;
constexpr uint32_t mcu_input_count = 9;
// A select field holds the pin number plus this.
constexpr uint32_t select_offset = 2;

bool pin_known(uint32_t pin) { return pin <= 6 || pin == pin_intrn || pin == pin_loln; }

// Where a pin's output source code lives: register and bit position. The loss-of-lock pin keeps its code in
// 0x1e0017 bits 12-15, the field the dump shows, so the interrupt pin's code in 0x1e0018 stays its own.
struct CodeField {
  uint32_t reg;
  uint32_t shift;
};
CodeField code_field(uint32_t pin) {
  if (pin == pin_intrn) return {greg::source_intrn, 0};
  if (pin == pin_loln) return {greg::sources_hi, 12};
  if (pin <= 3) return {greg::sources_lo, 4 * pin};
  return {greg::sources_hi, 4 * (pin - 4)};
}

// The select field of an input function (modes 1-6).
CodeField select_field(uint32_t mode) {
  if (mode == mode_hmux_select) return {greg::select, 4};
  if (mode == mode_stat_snap) return {greg::select, 0};
  return {greg::mcu_inputs, 4 * (mode - mode_mcu_first)};
}

// The MCU input select field i (0-8).
uint32_t mcu_select(const uint16_t regs[3], uint32_t i) { return (regs[i / 4] >> (4 * (i % 4))) & 0xfu; }

bool mode_valid(uint32_t mode) {
  if (mode >= mode_output) return mode - mode_output <= max_code;
  return mode >= mode_hmux_select && mode <= mode_mcu_last;
}

// The current build: the direction register with the pin turned to an output (true) or an input; pins 8 and 9
// also set their function bit (clear only for their own default source).
uint16_t direction_for(uint16_t dir, uint32_t pin, bool output, uint32_t code) {
  const uint16_t pin_bit = static_cast<uint16_t>(1u << pin);
  if (pin == pin_intrn || pin == pin_loln) {
    const uint16_t function = pin == pin_intrn ? 0x8000 : 0x4000;
    const uint32_t own_code = pin == pin_intrn ? code_int : code_lol;
    dir = output ? (dir | pin_bit) : (dir & ~pin_bit);
    return (output && code == own_code) ? (dir & ~function) : (dir | function);
  }
  return output ? (dir | pin_bit) : (dir & ~pin_bit);
}

const char *const code_texts[16] = {"+drv ", "+lol ", "+int ", "+clk ", "+mcu0", "+mcu1", "+mcu2", "+mcu3",
                                    "+mcu4", "+mcu5", "+mcu6", "+mcu7", "+mcu8", "+tog0", "+tog1", "+tog2"};

struct GpioRegs {
  uint16_t dir, level, src_lo, src_hi, src_intrn, select;
  uint16_t mcu[3];
};

// Prints the input functions the pin serves, one piece each, as the dump lists them; returns their length. A
// list longer than its column is printed whole.
size_t print_input_functions(const char *name, const GpioRegs &g, uint32_t pin) {
  size_t n = 0;
  auto add = [&](const char *t) {
    ZERUD_PRINTF(name, "%s", t);
    n += strlen(t);
  };
  const uint32_t code = pin + select_offset;
  if (((g.select >> 4) & 0xfu) == code) add("+HmuxSel");
  if ((g.select & 0xfu) == code) add("+StatSnap");
  for (uint32_t i = 0; i < mcu_input_count; ++i) {
    if (mcu_select(g.mcu, i) != code) continue;
    ZERUD_PRINTF(name, "+Mcu%d", static_cast<int>(i));
    n += 5;
  }
  const bool pin3_high = (g.level >> 3) & 1u;
  if ((pin == 1 || pin == 2) && pin3_high) add("+ClkSel");
  if (pin == 3) add(pin3_high ? "+Clk=ref" : "+Clk=RO");
  return n;
}

bool clock_output(const GpioRegs &g, uint32_t pin) {
  return (pin == 4 && (g.dir & 0x1000)) || (pin == 5 && (g.dir & 0x2000));
}

const char *source_text(const GpioRegs &g, uint32_t pin) {
  if (pin == pin_intrn) return code_texts[g.src_intrn & 0xfu];
  const CodeField f = code_field(pin);
  return code_texts[((f.reg == greg::sources_lo ? g.src_lo : g.src_hi) >> f.shift) & 0xfu];
}

// The older build: its status pins and sources.
constexpr uint32_t mode_loln = mode_output + code_lol;
constexpr uint32_t mode_intrn = mode_output + code_int;
constexpr uint32_t output_code_mask = 0xff;

// Direction and function bits of a status pin, one read-modify-write each: the loss-of-lock pin's function bit
// 14 is set only in its own mode, the interrupt pin's bit 15 cleared only in its own mode.
void status_pin_direction(uint32_t die, uint32_t pin, bool output, uint32_t mode) {
  if (pin == pin_loln) {
    vega_reg_rmw(die, greg::direction, output ? 0x0200 : 0, 0x0200);
    vega_reg_rmw(die, greg::direction, output && mode == mode_loln ? 0x4000 : 0, 0x4000);
    vega_reg_rmw(die, greg::pin_ctrl, 0, 0x0003);
  } else {
    vega_reg_rmw(die, greg::direction, output ? 0x0100 : 0, 0x0100);
    vega_reg_rmw(die, greg::direction, output && mode == mode_intrn ? 0 : 0x8000, 0x8000);
    vega_reg_rmw(die, greg::pin_ctrl, 0, 0x0300);
  }
}

// A source field by plain read and write, as the older library did; the interrupt pin's by read-modify-write.
void write_source(uint32_t die, uint32_t pin, uint32_t code) {
  const CodeField f = code_field(pin);
  if (pin == pin_intrn) {
    vega_reg_rmw(die, f.reg, code << f.shift, 0xfu << f.shift);
    return;
  }
  const uint16_t old = vega_reg_read(die, f.reg);
  vega_reg_write(die, f.reg, (old & ~(0xfu << f.shift)) | code << f.shift);
}

// Each build's configuration and defaults of a pin.
int configure_older(uint32_t die, uint32_t pin, uint32_t mode) {
  // Checked before any access: a refused call leaves the pin as it was.
  const bool output = mode >= mode_output;
  const uint32_t code = mode & output_code_mask;
  if (!pin_known(pin) || (output ? code > max_code : !mode_valid(mode))) return -1;
  const uint16_t dir = vega_reg_read(die, greg::direction);
  if (pin == pin_intrn || pin == pin_loln) {
    status_pin_direction(die, pin, output, mode);
  } else {
    const uint16_t pin_bit = static_cast<uint16_t>(1u << pin);
    vega_reg_rmw(die, greg::direction, output ? (dir | pin_bit) : (dir & ~pin_bit), 0x7f);
  }
  if (output) {
    write_source(die, pin, code);
  } else {
    const CodeField f = select_field(mode);
    vega_reg_rmw(die, f.reg, (pin + select_offset) << f.shift, 0xfu << f.shift);
  }
  return 0;
}

int set_defaults_older(uint32_t die) {
  vega_reg_read(die, greg::direction);
  status_pin_direction(die, pin_intrn, true, mode_intrn);
  vega_reg_rmw(die, greg::source_intrn, code_int, 0xf);
  vega_reg_read(die, greg::direction);
  status_pin_direction(die, pin_loln, true, mode_loln);
  // The whole source register is cleared: the loss-of-lock pin then drives its plain level.
  vega_reg_read(die, greg::sources_hi);
  vega_reg_write(die, greg::sources_hi, 0);
  for (uint32_t pin = 0; pin <= 6; ++pin)
    vega_reg_rmw(die, greg::direction, vega_reg_read(die, greg::direction) & ~(1u << pin), 0x7f);
  const CodeField hmux = select_field(mode_hmux_select);
  vega_reg_rmw(die, hmux.reg, (6 + select_offset) << hmux.shift, 0xfu << hmux.shift);
  return 0;
}

int configure_current(uint32_t die, uint32_t pin, uint32_t mode) {
  // Checked before anything is written: a refused call leaves the pin as it was.
  if (!pin_known(pin) || !mode_valid(mode)) return -1;
  const uint16_t dir = vega_reg_read(die, greg::direction);
  const bool output = mode >= mode_output;
  const uint32_t code = output ? mode - mode_output : 0;
  vega_reg_write(die, greg::direction, direction_for(dir, pin, output, code));
  if (pin == pin_intrn) vega_reg_rmw(die, greg::pin_ctrl, 0, 0x0300);
  if (pin == pin_loln) vega_reg_rmw(die, greg::pin_ctrl, 0, 0x0003);
  const CodeField f = output ? code_field(pin) : select_field(mode);
  const uint32_t value = output ? code : pin + select_offset;
  vega_reg_rmw(die, f.reg, value << f.shift, 0xfu << f.shift);
  return 0;
}

int set_defaults_current(uint32_t die) {
  int rc = configure_current(die, pin_intrn, mode_output + code_int);
  rc |= configure_current(die, pin_loln, mode_output + code_lol);
  for (uint32_t pin = 0; pin <= 6; ++pin) vega_reg_rmw(die, greg::direction, 0, 1u << pin);
  const CodeField hmux = select_field(mode_hmux_select);
  vega_reg_rmw(die, hmux.reg, (6 + select_offset) << hmux.shift, 0xfu << hmux.shift);
  return rc;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_clkout_configure(uint32_t die, uint32_t output, const vega_clkout_config_t *cfg) {
  if (!cfg) return -1;
  return with_die_lock(die, [&] {
    configure_locked(die, output, *cfg);
    return 0;
  });
}

int vega_clkout_query(uint32_t die, uint32_t output, vega_clkout_config_t *cfg) {
  if (!cfg) return -1;
  return with_die_lock(die, [&] {
    query_locked(die, output, *cfg);
    return 0;
  });
}

int vega_clkout_squelch(uint32_t die, uint32_t output, bool squelch) {
  return with_die_lock(die, [&] {
    if (output == out_diffpn) {
      const uint16_t old = vega_reg_read(die, creg::diffpn);
      vega_reg_write(die, creg::diffpn, (old & 0xf7feu) | (squelch ? bit_squelch : 0u));
      return 0;
    }
    const GpioClock g = gpio_clock(output);
    // The older build: nothing to do is no failure.
    if (!(vega_reg_read(die, creg::gates) & g.upper_gate)) return per_build(-1, 0);
    const uint16_t old = vega_reg_read(die, g.reg);
    vega_reg_write(die, g.reg, (old & 0xf77fu) | (squelch ? bit_squelch : bit_unsquelch));
    return 0;
  });
}

const char *vega_dbg_translate_clkout_div(uint32_t code) { return text_of(div_texts, code); }
const char *vega_dbg_translate_clkout_gpio_src(uint32_t code) { return text_of(gpio_src_texts, code); }
const char *vega_dbg_translate_clkmon_src(uint32_t code) { return text_of(clkmon_src_texts, code); }

int vega_clkout_query_dump(uint32_t die) {
  static const char *const name = "vega_clkout_query_dump";
  vega_clkout_config_t c[3];
  memset(c, 0, sizeof c);
  int rc = 0;
  for (uint32_t o = 0; o < 3; ++o) rc |= vega_clkout_query(die, o, &c[o]);
  if (rc) return rc;
  ZERUD_PRINTF(name,
               "Clock Monitor Output Configuration\n"
               "====================================================================\n"
               "  Output  | Enable | Source | Div By          | Squelch If         |\n"
               "          |        |        | clkout | monclk | !PLL | !SDT | !DSP |\n"
               "  --------+--------+--------+--------+--------+------+------+------+\n");
  for (uint32_t o = 0; o < 3; ++o) {
    const vega_clkout_config_t &x = c[o];
    if (o == out_diffpn) {
      ZERUD_PRINTF(name, "   DIFFPN ");
      ZERUD_PRINTF(name, "| %6s | %6s | %6s |", yn(x.enable), vega_dbg_translate_clkmon_src(x.monclk_src),
                   vega_dbg_translate_clkout_div(x.div));
      if (x.monclk_div == 0) ZERUD_PRINTF(name, "    /1  |");
      else ZERUD_PRINTF(name, " /%-5d |", static_cast<int>(2 * x.monclk_div));
    } else {
      ZERUD_PRINTF(name, "    GPIO%d ", o == out_gpio4 ? 4 : 5);
      ZERUD_PRINTF(name, "| %6s | %6s | %6s |", yn(x.enable), vega_dbg_translate_clkout_gpio_src(x.gpio_src),
                   vega_dbg_translate_clkout_div(x.div));
      ZERUD_PRINTF(name, "        |");
    }
    ZERUD_PRINTF(name, " %4s | %4s | %4s |\n", yn(x.squelch_if_no_pll), yn(x.squelch_if_no_sdt),
                 yn(x.squelch_if_no_dsp));
  }
  ZERUD_PRINTF(name, "  --------+--------+--------+--------+--------+------+------+------+\n\n");
  return 0;
}

int vega_gpio_configure(uint32_t die, uint32_t pin, uint32_t mode) {
  if constexpr (older_build)
    return configure_older(die, pin, mode);
  else
    return configure_current(die, pin, mode);
}

int vega_gpio_set_defaults(uint32_t die) {
  if constexpr (older_build)
    return set_defaults_older(die);
  else
    return set_defaults_current(die);
}

int vega_gpio_set(uint32_t die, uint32_t pin, uint32_t value) {
  if (pin > last_pin) return -1;
  vega_reg_rmw(die, greg::out_level, (value & 1u) << pin, 1u << pin);
  return 0;
}

uint32_t vega_gpio_get(uint32_t die, uint32_t pin) {
  if (pin > last_pin) return 0;
  return (vega_reg_read(die, greg::level) >> pin) & 1u;
}

void vega_gpio_trigger_input_event(uint32_t die, uint32_t pin) {
  if (pin > last_pin) return;
  vega_reg_rmw(die, greg::trigger, 1u << pin, 1u << pin);
}

void vega_gpio_query_dump(uint32_t die) {
  static const char *const name = "vega_gpio_query_dump";
  static const char *const rule = "  -----+-------+--------------------+---------------------+--------------\n";
  GpioRegs g;
  g.dir = vega_reg_read(die, greg::direction);
  g.level = vega_reg_read(die, greg::level);
  g.src_lo = vega_reg_read(die, greg::sources_lo);
  g.src_hi = vega_reg_read(die, greg::sources_hi);
  g.src_intrn = vega_reg_read(die, greg::source_intrn);
  g.select = vega_reg_read(die, greg::select);
  for (uint32_t i = 0; i < 3; ++i) g.mcu[i] = vega_reg_read(die, greg::mcu_inputs + i);
  ZERUD_PRINTF(name, "GPIO Configuration\n\n  GPIO | Input | Input Mode         | Output Mode         | Current Value\n%s",
               rule);
  for (uint32_t pin = 0; pin <= last_pin; ++pin) {
    if (!pin_known(pin)) continue;
    if (pin == pin_intrn) ZERUD_PRINTF(name, " INTRN |");
    else if (pin == pin_loln) ZERUD_PRINTF(name, "  LOLN |");
    else ZERUD_PRINTF(name, "  %4d |", static_cast<int>(pin));
    const bool input = !((g.dir >> pin) & 1u);
    ZERUD_PRINTF(name, " %5s |", input ? "yes" : "no");
    if (input) {
      const size_t n = print_input_functions(name, g, pin);
      if (n < 20) ZERUD_PRINTF(name, "%*s", static_cast<int>(20 - n), "");
      ZERUD_PRINTF(name, "|                     |");
    } else {
      ZERUD_PRINTF(name, "%20s|", "");
      if constexpr (older_build) {
        // The older dump names the source also behind "+ClkMon".
        const bool clk = clock_output(g, pin);
        if (clk) ZERUD_PRINTF(name, "+ClkMon");
        ZERUD_PRINTF(name, "%s", source_text(g, pin));
        ZERUD_PRINTF(name, "%*s", clk ? 8 : 15, "");
        ZERUD_PRINTF(name, " |");
      } else {
        ZERUD_PRINTF(name, "%-20s |", clock_output(g, pin) ? "+ClkMon" : source_text(g, pin));
      }
    }
    ZERUD_PRINTF(name, " %d\n", static_cast<int>((g.level >> pin) & 1u));
  }
  ZERUD_PRINTF(name,
               "%s\n  Reference:\n      ClkSel   = GPIO input serving as a Clock Select pin\n      Clk=ref  = GPIO3 "
               "setup to run chip off external reference\n      Clk=RO   = GPIO3 setup to run chip off internal "
               "Relaxation Oscillator\n      McuX     = Input driven to GPIO[X] of internal MCU\n      HmuxSel  = "
               "GPIO input to drive the HMUX\n      StatSnap = GPIO input used to snapshot stats\n",
               rule);
}

}  // extern "C"
