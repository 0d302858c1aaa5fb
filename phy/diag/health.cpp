// Health check of a die: the check table, the walk that prints it section by section, and the checks.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/internal.h"
#include "vega/vega_diag_check.h"
#include "vega/vega_enums.h"
#include "vega/vega_fpcs.h"
#include "vega/vega_hmux.h"
#include "vega/vega_identity.h"

namespace VEGA_NS {
namespace {

// Marks a section that belongs to no single interface. row_mask then allows channels 0-7
// regardless of what is in service.
constexpr uint32_t all_sides = 0xFFFF;
constexpr int cell_capacity = 31;  // the walk's cell buffer holds 32 characters with the terminator
// One pass writes and reads back 32 patterns, so a good die sees 1600 write and read pairs.
constexpr int access_passes = 50;
constexpr int txd_reads = 100;
constexpr int tail_reads = 10;
// The older firmware's main loop turns more slowly: give it half a second to move.
constexpr uint32_t loop_wait_ms = per_build(100u, 500u);
constexpr uint32_t fw_min_rev_b = per_build(0x013f0826u, 0x001b036eu);  // 1.63.2086, 0.27.878
// Applied to every revision that is not B. The layout is major, minor and build, so this is
// 0.19.713.
constexpr uint32_t fw_min_rev_a = 0x001302c9;
// An operational mode of 15 makes the mode check fail.
constexpr uint32_t op_mode_idle = 15;
constexpr uint32_t rx_fsm_ok = 0xA;
constexpr uint32_t tx_fsm_ok = 7;

// Anything that is not a receive side is handled as a transmit side by the PMD checks.
bool rx_side(uint32_t intf) { return intf == VEGA_INTF_HRX || intf == VEGA_INTF_LRX; }
// The PMD checks use one set of lrx_ and htx_ addresses for the host and the line side. The
// rebased channel number selects the side, so these registers must not be read with the plain
// channel.
uint32_t ingress_number(uint32_t c, uint32_t intf) {
  return vega_channel_rebase_to_ingress(c, static_cast<vega_intf_t>(intf));
}

// The cell text, cut to size characters.
void cell_text(char *cell, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// size does not count the terminator, so the buffer needs size + 1 characters. A negative size is
// raised to 0 and leaves an empty string. Longer text is cut without an error.
void cell_text(char *cell, int size, const char *fmt, ...) {
  if (size < 0) size = 0;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(cell, static_cast<size_t>(size) + 1, fmt, ap);
  va_end(ap);
}

// Hands ok back so that a check can write its cell and return its verdict in one statement.
bool flag_text(char *cell, int size, bool ok, const char *good, const char *bad) {
  cell_text(cell, size, "%s", ok ? good : bad);
  return ok;
}

// Major and minor share one word. 0x013f with build 0x0826 prints 1.63.2086, and a version that
// fails gets a "!" at the end.
bool version_text(char *cell, int size, uint16_t major_minor, uint16_t build, bool ok) {
  cell_text(cell, size, "%d.%d.%d%s", major_minor >> 8, major_minor & 0xff, build, ok ? "" : "!");
  return ok;
}

// Informational: it returns true either way, so a channel out of service does not flag the
// section. The test c < 16 keeps the bit number inside the 16-bit register.
bool in_service(uint32_t die, uint32_t reg, uint32_t c, char *cell, int size) {
  cell_text(cell, size, "%s", c < 16 && bit(vega_reg_read(die, reg), c) ? "Y" : ".");
  return true;
}

// The FEC control (source) word of the side's direction for channel c.
uint16_t fec_control(uint32_t die, uint32_t c, uint32_t intf) {
  // HRX selects the egress word; any other interface falls to the ingress word.
  return vega_reg_channel_read(die, c, intf == VEGA_INTF_HRX ? reg::egress_source : reg::ingress_source);
}
// The low nibble is the transmit state machine and the next one the receive state machine; the two
// FSM checks pick them apart.
uint16_t fec_state_word(uint32_t die, uint32_t c, uint32_t intf) {
  return vega_reg_channel_read(die, c, intf == VEGA_INTF_HRX ? reg::egress_status : reg::ingress_status);
}

// The FEC type text of a 4-bit code.
const char *fec_type_text(uint32_t code) { return vega_dbg_translate_fec_state(code); }

// Lane-interrupt bit of channel c: the ingress order for LRX and HTX, the egress order otherwise.
bool lane_irq_bit(uint32_t v, uint32_t c, uint32_t intf) { return c < 8 && bit(v, vega_channel_order(c, intf)); }

// ---- The walk ----

void print_rule(const char *name, const vega_diag_section_t &s, const char *end) {
  // Four characters that line up with the "Ch#|" of the heading and the "%3d|" of the rows.
  ZERUD_PRINTF(name, "---+");
  for (uint32_t i = 0; i < s.field_count && i < VEGA_DIAG_FIELDS_MAX; ++i) {
    const int w = static_cast<int>(s.fields[i].width & 0xffffu);
    // A width of 0 hides a field. The heading and the rows skip it in the same way, or the columns
    // would shift. The upper 16 bits of the width are not part of it.
    if (!w) continue;
    for (int k = 0; k < w; ++k) ZERUD_PRINTF(name, "-");
    ZERUD_PRINTF(name, "+");
  }
  ZERUD_PRINTF(name, "%s", end);
}

// Bit c set means that channel c gets a row. The maps come in the order LTX, LRX, HTX, HRX, as
// vega_diags_check_status fills them, so the indexes here must follow that order.
uint32_t row_mask(uint32_t intf, const uint16_t maps[4]) {
  switch (intf) {
    case VEGA_INTF_LRX: return maps[1];
    case VEGA_INTF_LTX: return maps[0];
    case VEGA_INTF_HRX: return maps[3];
    case VEGA_INTF_HTX: return maps[2];
    case all_sides: return 0xff;
    // An interface value that is not known gets a row for channel 0 alone.
    default: return 1;
  }
}

// One section; -1 when a cell was flagged.
int walk_section(const char *name, uint32_t die, const vega_diag_section_t &s, uint32_t first, uint32_t last,
                 const uint16_t maps[4], bool print) {
  // The count is limited to the size of the field array, so a wrong entry in the table cannot lead
  // past its end.
  const uint32_t fields = s.field_count < VEGA_DIAG_FIELDS_MAX ? s.field_count : VEGA_DIAG_FIELDS_MAX;
  if (print) {
    ZERUD_PRINTF(name, "%s\n", s.title ? s.title : "");
    print_rule(name, s, "\n");
    ZERUD_PRINTF(name, "Ch#|");
    for (uint32_t i = 0; i < fields; ++i) {
      const int w = static_cast<int>(s.fields[i].width & 0xffffu);
      if (w) ZERUD_PRINTF(name, "%*s|", w, s.fields[i].name ? s.fields[i].name : "");
    }
    ZERUD_PRINTF(name, "\n");
    print_rule(name, s, "\n");
  }
  // Set by a failing check or register and not cleared again. The walk goes on after a failure so
  // that the whole section is shown.
  bool flagged = false;
  const uint32_t mask = row_mask(s.intf, maps);
  // A single-row section shows the first channel, and nothing when the range is empty.
  const uint64_t end = s.channel_count == 1 && first <= last ? first : last;
  // 64-bit: a last channel of 0xFFFFFFFF still ends; channels of 32 and more have no bit in any mask, so the
  // rows end there.
  for (uint64_t c64 = first; c64 <= end && c64 < 32; ++c64) {
    const uint32_t c = static_cast<uint32_t>(c64);
    // Channels out of service are passed over without running their checks, so they cannot flag
    // the section.
    if (!bit(mask, c)) continue;
    if (print) ZERUD_PRINTF(name, "%3d|", c & 0xff);
    for (uint32_t i = 0; i < fields; ++i) {
      const vega_diag_field_t &f = s.fields[i];
      const int w = static_cast<int>(f.width & 0xffffu);
      if (!w) continue;
      // A field is one of three kinds. A check function takes precedence; without one a register
      // address is read and compared; with neither the cell shows "--".
      if (f.check) {
        char cell[cell_capacity + 1] = {};
        // The check runs even when print is false, because its verdict decides the result. It gets
        // at most 31 characters, and wider columns are padded by the print below.
        if (!f.check(die, c, s.intf, cell, w < cell_capacity ? w : cell_capacity)) flagged = true;
        if (print) ZERUD_PRINTF(name, "%*s|", w, cell);
      } else if (f.reg_addr) {
        const uint16_t v = vega_reg_channel_read(die, c, f.reg_addr);
        // A mask of 0 means show without judging. For mask 0x8F00 and expected 0x8900, a value of
        // 0x8934 passes because the low byte is ignored, while 0x0934 fails for want of bit 15.
        if (f.reg_mask && (v & f.reg_mask) != f.reg_expect) {
          flagged = true;
          // One column less for the number leaves room for the "!" and keeps the cell at its full
          // width.
          if (print) ZERUD_PRINTF(name, "%*x!|", w - 1, v);
        } else if (print) {
          ZERUD_PRINTF(name, "%*x|", w, v);
        }
      } else if (print) {
        ZERUD_PRINTF(name, "%*s|", w, "--");
      }
    }
    if (print) ZERUD_PRINTF(name, "\n");
  }
  if (print) {
    if (flagged) print_rule(name, s, "\n  -- Possible Errors Detected in this Section! --\n");
    print_rule(name, s, "\n\n");
  }
  return flagged ? -1 : 0;
}

// Builds a field judged by a function. The register address stays 0, as the walk does not look at
// it when a function is set.
constexpr vega_diag_field_t chk(const char *name, uint32_t width, const char *hint, vega_diag_check_fn fn) {
  return vega_diag_field_t{0, 0, 0, name, hint, width, fn};
}
// Builds a field judged by register, mask and expected value. The null function is what sends the
// walk to the register branch.
constexpr vega_diag_field_t show(const char *name, uint32_t width, const char *hint, uint32_t reg, uint16_t mask,
                                 uint16_t expect) {
  return vega_diag_field_t{reg, mask, expect, name, hint, width, nullptr};
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// The entries of a section are title, channel count, field count, interface, section bit and
// fields. The field count is kept by hand: too low a number hides the last fields, and unused
// entries have width 0 and are skipped. A channel count of 1 limits the section to one row; other
// counts do not limit the walk. Sections print in table order, which differs from the order of
// their bits: 0x40 comes before 0x08.
vega_diag_section_t g_vega_diag_fields[VEGA_DIAG_SECTIONS] = {
    {"Global Status",
     1,
     9,
     all_sides,
     0x01,
     {chk("Reg Acc", 7, "s", vega_diag_chk_reg_access), chk("FW Mode", 7, "s", vega_diag_chk_fw_mode),
      chk("FW Ver", 10, "s", vega_diag_chk_fw_ver), chk("FW Excp", 7, "s", vega_diag_chk_fw_exception),
      chk("API Ver", 10, "s", vega_diag_chk_api_ver), chk("Loop Cnt", 8, "s", vega_diag_chk_fw_loop),
      chk("Stall", 5, "d", vega_diag_chk_fw_runstall), chk("MBOX", 5, "x", vega_diag_chk_mbox),
      show("SELF", 4, "s", reg::health_self, 0, 0)}},
    {"Channels in Service",
     8,
     4,
     all_sides,
     0x02,
     {chk("HRX", 3, "s", vega_diag_chk_hrx_ch_in_service), chk("LTX", 3, "s", vega_diag_chk_ltx_ch_in_service),
      chk("LRX", 3, "s", vega_diag_chk_lrx_ch_in_service), chk("HTX", 3, "s", vega_diag_chk_htx_ch_in_service)}},
    {"HRX PMD Receive Status",
     8,
     6,
     VEGA_INTF_HRX,
     0x04,
     {chk("OP.MODE", 10, "s", vega_diag_chk_op_mode), chk("ENC", 3, "s", vega_diag_chk_encoding),
      chk("PLL Lock", 8, "s", vega_diag_chk_pll_lock), chk("Sig Det", 7, "s", vega_diag_chk_signal_detect),
      chk("DSP Rdy", 7, "x", vega_diag_chk_dsp_ready), show("FW Lock", 7, "x", reg::hrx_word, 0x8F00, 0x8900)}},
    {"Egress FEC/PCS Status (Host RX to Line TX)",
     8,
     10,
     VEGA_INTF_HRX,
     0x40,
     {chk("FSM.RX", 6, "s", vega_diag_chk_fec_rx_fsm), chk("FSM.TX", 6, "s", vega_diag_chk_fec_tx_fsm),
      chk("FEC.RX", 6, "x", vega_diag_chk_fec_rx), chk("FEC.TX", 6, "x", vega_diag_chk_fec_tx),
      chk("Aligned", 7, "s", vega_diag_chk_fec_align), chk("Ln Dn Int", 9, "s", vega_diag_chk_fec_lane_dn_int),
      chk("Ln Up Ints", 10, "s", vega_diag_chk_fec_lane_up_ints),
      chk("HMUX Pos", 8, "s", vega_diag_chk_fec_hmux_status), chk("Tail Errs", 9, "s", vega_diag_chk_fec_tail_int),
      chk("Stats Errs", 10, "s", vega_diag_chk_fec_stat_err)}},
    {"LTX PMD Transmit Status",
     8,
     5,
     VEGA_INTF_LTX,
     0x08,
     {chk("ENC", 3, "s", vega_diag_chk_encoding), chk("PLL Lock", 8, "s", vega_diag_chk_pll_lock),
      show("FW Lock", 7, "x", reg::ltx_word, 0x8F00, 0x8A00), chk("TXD.Alrm", 8, "s", vega_diag_chk_txd_int),
      show("Squelch", 7, "x", reg::ltx_squelch, 0x0001, 0)}},
    {"LRX PMD Receive Status",
     8,
     6,
     VEGA_INTF_LRX,
     0x10,
     {chk("OP.MODE", 10, "s", vega_diag_chk_op_mode), chk("ENC", 3, "s", vega_diag_chk_encoding),
      chk("PLL Lock", 8, "s", vega_diag_chk_pll_lock), chk("Sig Det", 7, "s", vega_diag_chk_signal_detect),
      chk("DSP Rdy", 7, "s", vega_diag_chk_dsp_ready), show("FW Lock", 7, "x", reg::lrx_word, 0x8F00, 0x8900)}},
    {"Ingress FEC/PCS Status (Line RX to Host TX)",
     8,
     9,
     VEGA_INTF_LRX,
     0x80,
     {chk("FSM.RX", 6, "s", vega_diag_chk_fec_rx_fsm), chk("FSM.TX", 6, "s", vega_diag_chk_fec_tx_fsm),
      chk("FEC.RX", 6, "x", vega_diag_chk_fec_rx), chk("FEC.TX", 6, "x", vega_diag_chk_fec_tx),
      chk("Aligned", 7, "s", vega_diag_chk_fec_align), chk("Ln Dn Int", 9, "s", vega_diag_chk_fec_lane_dn_int),
      chk("Ln Up Ints", 10, "s", vega_diag_chk_fec_lane_up_ints), chk("Tail Errs", 9, "s", vega_diag_chk_fec_tail_int),
      chk("Stats Errs", 10, "s", vega_diag_chk_fec_stat_err)}},
    {"HTX PMD Transmit Status",
     8,
     5,
     VEGA_INTF_HTX,
     0x20,
     {chk("ENC", 3, "s", vega_diag_chk_encoding), chk("PLL Lock", 8, "s", vega_diag_chk_pll_lock),
      show("FW Lock", 7, "x", reg::htx_word, 0x8F00, 0x8A00), chk("TXD.Alrm", 8, "s", vega_diag_chk_txd_int),
      show("Squelch", 7, "x", reg::htx_squelch, 0x0001, 0)}},
};

// A channel past 7 gives 0, which can also be a real position, so callers have to check the range
// themselves, as lane_irq_bit does.
uint8_t vega_channel_order(uint32_t channel, uint32_t intf) {
  if (channel >= 8) return 0;
  return intf == VEGA_INTF_LRX || intf == VEGA_INTF_HTX ? g_vega_ingress_order[channel] : g_vega_egress_order[channel];
}

// Runs the selected sections for channels first to last, both included. The die lock is held
// throughout, including the wait in the loop counter check. The result is -1 if the lock cannot be
// taken or released or if a cell was flagged, and the return value does not tell these apart. With
// print false the checks still run.
int vega_diags_check_status(uint32_t die, uint32_t first, uint32_t last, uint16_t sections, bool print) {
  static const char name[] = "vega_diags_check_status";
  DieLock lock(die);
  if (!lock.held()) return -1;
  // LTX, LRX, HTX, HRX.
  const uint16_t maps[4] = {vega_reg_read(die, reg::in_service_ltx), vega_reg_read(die, reg::in_service_lrx),
                            vega_reg_read(die, reg::in_service_htx), vega_reg_read(die, reg::in_service_hrx)};
  static const char eq[] = "================================================================================\n";
  static const char dash[] = "--------------------------------------------------------------------------------\n";
  if (print) {
    ZERUD_PRINTF(name, "%s", eq);
    ZERUD_PRINTF(name, "Vega Diagnostic Check (die=%x)\n", die);
    ZERUD_PRINTF(name, "%s", dash);
    ZERUD_PRINTF(name, "  channel.start = %d\n  channel.end   = %d\n  sections      = %x\n", first, last, sections);
    ZERUD_PRINTF(name, "%s\n", eq);
  }
  int rc = 0;
  for (const vega_diag_section_t &s : g_vega_diag_fields) {
    // A section runs when its whole bit pattern is in sections. 0x44 selects the HRX receive and
    // the egress FEC sections, and 0xFF selects all eight.
    if ((s.section_bit & sections) != s.section_bit) continue;
    // One section returning -1 sets every bit of rc, so later zeros cannot undo it.
    rc |= walk_section(name, die, s, first, last, maps, print);
  }
  if (lock.release()) return -1;
  return rc;
}

// Proves register access by writing patterns to a register and reading them back. The register is
// not restored: after a full good run it holds 0x7fff, the last pattern.
bool vega_diag_chk_reg_access(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  bool ok = true;
  for (int pass = 0; pass < access_passes; ++pass) {
    for (const bool zero : {false, true}) {
      for (uint32_t b = 0; b < 16; ++b) {
        // First a single one walks through a field of zeros, then a single zero through ones. For
        // b = 3 the patterns are 0x0008 and 0xfff7. Together they show bits stuck at either level.
        const uint16_t pattern = static_cast<uint16_t>(zero ? 0xffffu & ~(1u << b) : 1u << b);
        vega_reg_write(die, reg::iram_crc_lo, pattern);
        if (vega_reg_read(die, reg::iram_crc_lo) != pattern) {
          ok = false;
          // Leaves the innermost loop alone. The other patterns and passes still run, but ok stays
          // false.
          break;
        }
      }
    }
  }
  return flag_text(cell, size, ok, "good", "failed!");
}

// Anything but application mode fails and is shown as the raw value with a "!".
bool vega_diag_chk_fw_mode(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  const uint16_t v = vega_reg_read(die, reg::fw_mode);
  const bool ok = v == mode_application;
  cell_text(cell, size, "%x%s", v, ok ? "" : "!");
  return ok;
}

bool vega_diag_chk_fw_ver(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  const uint16_t build = vega_reg_read(die, reg::fw_build);
  const uint16_t mm = vega_reg_read(die, reg::fw_major_minor);
  // Two zero words mean that no version is present; the cell reads "0.0.0!" and fails whatever the
  // revision.
  if (!build && !mm) return version_text(cell, size, 0, 0, false);
  // With major and minor on top, one integer comparison ranks by major, then minor, then build.
  // Version 1.63.2086 becomes 0x013f0826, which equals the current minimum for revision B and
  // passes.
  const uint32_t v = static_cast<uint32_t>(mm) << 16 | build;
  const uint32_t min = vega_hw_rev(die) == VEGA_CHIP_ID_REV_B ? fw_min_rev_b : fw_min_rev_a;
  return version_text(cell, size, mm, build, v >= min);
}

bool vega_diag_chk_fw_exception(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  return flag_text(cell, size, !bit(vega_reg_read(die, reg::fw_status), 1), "No", "Yes!");
}

bool vega_diag_chk_api_ver(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  const uint16_t build = vega_reg_read(die, reg::api_build);
  const uint16_t mm = vega_reg_read(die, reg::api_major_minor);
  // No minimum applies here: the check fails when both words are zero.
  return version_text(cell, size, mm, build, build || mm);
}

// Samples the counter twice with a pause between. Any difference counts as running, so a wrap past
// 0xffff does no harm. The call blocks for the whole wait.
bool vega_diag_chk_fw_loop(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  const uint16_t a = vega_reg_read(die, reg::loop_counter);
  ZERUD_MDELAY(loop_wait_ms);
  const uint16_t b = vega_reg_read(die, reg::loop_counter);
  return flag_text(cell, size, a != b, "Good", "Stuck!");
}

bool vega_diag_chk_fw_runstall(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  return flag_text(cell, size, !bit(vega_reg_read(die, reg::mcu_control), 0), "No", "Yes!");
}

// Zero is the one good value; other values are shown in hex with a "!".
bool vega_diag_chk_mbox(uint32_t die, uint32_t, uint32_t, char *cell, int size) {
  const uint16_t v = vega_reg_read(die, reg::mbox_status);
  cell_text(cell, size, "%x%s", v, v ? "!" : "");
  return v == 0;
}

// The section has no interface of its own, so each of these four checks names its register itself
// instead of deriving it from the interface argument.
bool vega_diag_chk_hrx_ch_in_service(uint32_t die, uint32_t c, uint32_t, char *cell, int size) {
  return in_service(die, reg::in_service_hrx, c, cell, size);
}
bool vega_diag_chk_ltx_ch_in_service(uint32_t die, uint32_t c, uint32_t, char *cell, int size) {
  return in_service(die, reg::in_service_ltx, c, cell, size);
}
bool vega_diag_chk_lrx_ch_in_service(uint32_t die, uint32_t c, uint32_t, char *cell, int size) {
  return in_service(die, reg::in_service_lrx, c, cell, size);
}
bool vega_diag_chk_htx_ch_in_service(uint32_t die, uint32_t c, uint32_t, char *cell, int size) {
  return in_service(die, reg::in_service_htx, c, cell, size);
}

bool vega_diag_chk_op_mode(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  // The mode is in bits 2-5 of the receive word: 0x003C gives 15, the idle mode that fails. The
  // cell then carries no "!", but the section is flagged.
  const uint32_t mode = (vega_reg_channel_read(die, ingress_number(c, intf), reg::lrx_word) >> 2) & 0xfu;
  cell_text(cell, size, "%s", vega_dbg_translate_operational_mode_compact(static_cast<int32_t>(mode)));
  return mode != op_mode_idle;
}

bool vega_diag_chk_encoding(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t ci = ingress_number(c, intf);
  bool nrz;
  // Receive sides have a mode bit for the encoding, while transmit sides show it in the high byte
  // of their encoding word. Neither result is an error, so the check returns true.
  if (rx_side(intf)) {
    nrz = bit(vega_reg_channel_read(die, ci, reg::lrx_mode), 10);
  } else {
    const uint32_t hi = vega_reg_channel_read(die, ci, reg::htx_encoding) >> 8;
    nrz = hi == 0xf0 || hi == 0x0f;
  }
  cell_text(cell, size, "%s", nrz ? "NRZ" : "PAM");
  return true;
}

bool vega_diag_chk_pll_lock(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t pll = rx_side(intf) ? reg::lrx_pll_lock : reg::htx_pll_lock;
  const uint16_t v = vega_reg_channel_read(die, ingress_number(c, intf), pll);
  return flag_text(cell, size, v == 7, "Yes", "No!");
}

bool vega_diag_chk_signal_detect(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  // The whole word has to equal 8. A value such as 0x0009, with another bit set beside bit 3,
  // counts as no signal.
  return flag_text(cell, size, vega_reg_channel_read(die, ingress_number(c, intf), reg::lrx_signal) == 8, "Yes", "No!");
}

bool vega_diag_chk_dsp_ready(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint16_t v = vega_reg_channel_read(die, ingress_number(c, intf), reg::lrx_dsp_status);
  return flag_text(cell, size, bit(v, 1), "Yes", "No!");
}

// Polls because an alarm may show up in some reads and not in others. The first read with a bit in
// the upper byte ends the loop and fails: 0x0100 prints "100!". Bits in the lower byte are shown
// but do not fail.
bool vega_diag_chk_txd_int(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t ci = ingress_number(c, intf);
  uint16_t v = 0;
  for (int i = 0; i < txd_reads; ++i) {
    v = vega_reg_channel_read(die, ci, reg::htx_alarm);
    if (v & 0xff00u) {
      cell_text(cell, size, "%x%s", v, "!");
      return false;
    }
  }
  cell_text(cell, size, "%x%s", v, "");
  return true;
}

// The control word holds the receive type in bits 8-11 and the transmit type in bits 12-15. 0x4300
// prints "RS528" here and "RS544" in the transmit check below.
bool vega_diag_chk_fec_rx(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  cell_text(cell, size, "%s", fec_type_text((fec_control(die, c, intf) >> 8) & 0xfu));
  return true;
}

bool vega_diag_chk_fec_tx(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  cell_text(cell, size, "%s", fec_type_text((fec_control(die, c, intf) >> 12) & 0xfu));
  return true;
}

// A state word of 0x00A7 has receive state 0xA and transmit state 7, the values that both FSM
// checks accept.
bool vega_diag_chk_fec_rx_fsm(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t st = (fec_state_word(die, c, intf) >> 4) & 0xfu;
  cell_text(cell, size, "%x%s", st, st == rx_fsm_ok ? "" : "!");
  return st == rx_fsm_ok;
}

bool vega_diag_chk_fec_tx_fsm(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t st = fec_state_word(die, c, intf) & 0xfu;
  // Another state marks the cell with "!" but does not flag the section, as the check returns
  // true.
  cell_text(cell, size, "%x%s", st, st == tx_fsm_ok ? "" : "!");
  return true;
}

bool vega_diag_chk_fec_align(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const bool aligned =
      bit(vega_reg_channel_read(die, c, intf == VEGA_INTF_HRX ? reg::host_fec_server0 : reg::fec_server0), 15);
  // Type 0 is bypass, where no alignment is expected. Such a channel prints "No" without the mark
  // and passes.
  const bool fec_on = (fec_control(die, c, intf) >> 8) & 0xfu;
  const bool ok = aligned || !fec_on;
  cell_text(cell, size, "%s%s", aligned ? "Yes" : "No", ok ? "" : "!");
  return ok;
}

// Looks at the upper half of the latched register, so it reports a past lane down even if the lane
// is up again by now.
bool vega_diag_chk_fec_lane_dn_int(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t v =
      vega_reg_read(die, intf == VEGA_INTF_HRX ? reg::host_fec_align_latched : reg::fec_align_latched) >> 8;
  return flag_text(cell, size, !lane_irq_bit(v, c, intf), "No", "Yes!");
}

bool vega_diag_chk_fec_lane_up_ints(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint16_t up = vega_reg_read(die, intf == VEGA_INTF_HRX ? reg::host_fec_lane_up : reg::fec_lane_up);
  // In bypass there is no lane-up interrupt to wait for, so the cell is a dot and passes.
  if (!((fec_control(die, c, intf) >> 8) & 0xfu)) return flag_text(cell, size, true, ".", ".");
  return flag_text(cell, size, lane_irq_bit(up, c, intf), "Yes", "No!");
}

bool vega_diag_chk_fec_hmux_status(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint16_t v = vega_reg_channel_read(die, c, intf == VEGA_INTF_LRX ? reg::ingress_source : reg::egress_source);
  // The position is shown on the row of the master channel. Channel 5 with a word whose low nibble
  // is 1 belongs to master 1 and prints "--".
  if ((v & 0xfu) != c) return flag_text(cell, size, true, "--", "--");
  const uint32_t pos = vega_hmux_query_position(die, c, static_cast<vega_intf_t>(intf));
  cell_text(cell, size, "%s", vega_dbg_translate_hmux_position(static_cast<int32_t>(pos)));
  return true;
}

// Reads up to ten times and stops at the first value with bit 4 or 5 set. A hit prints "Yes!" but
// returns true, so it does not flag the section.
bool vega_diag_chk_fec_tail_int(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  const uint32_t ci = ingress_number(c, intf);
  bool tail = false;
  for (int i = 0; i < tail_reads && !tail; ++i) tail = vega_reg_channel_read(die, ci, reg::fec_status) & 0x30u;
  cell_text(cell, size, "%s", tail ? "Yes!" : "No");
  return true;
}

bool vega_diag_chk_fec_stat_err(uint32_t die, uint32_t c, uint32_t intf, char *cell, int size) {
  vega_fpcs_fec_stats_t s;
  // Zeroed so that a query that fills nothing leaves aligned false and the cell shows a fault, not
  // stray data.
  memset(&s, 0, sizeof s);
  vega_fpcs_stats_snapshot(die, c, intf);
  vega_fpcs_fec_stats_query(die, c, intf, &s);
  // The first fault found names the cell, and alignment comes first. Corrected codewords are not a
  // fault here, and idle errors count when the idle monitor is on.
  if (!s.aligned) return flag_text(cell, size, false, "", "+NotAlign!");
  if (s.uncorrected) return flag_text(cell, size, false, "", "+UncorErr!");
  if (s.idle_on && s.idle_err) return flag_text(cell, size, false, "", "+IdleErr!");
  return flag_text(cell, size, true, "None", "");
}

}  // extern "C"
