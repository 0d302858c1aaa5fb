// Link status of all sides and its table, the TX crossbar (query and register dump), the firmware's
// state-machine words, the forced DSP relock and the channel re-mapping table.
#include <string.h>

#include <string>

#include "core/intf_arg.h"
#include "core/mbox.h"
#include "hostos/common/c_entry.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// A set VEGA_INTF_* bit in this word makes vega_link_status_query skip that side, so its fields
// stay 0 and print as dots.
constexpr uint32_t side_disable = reg::side_disable;
// The older build accepts only a reply whose type is this value plus one, 0x2b.
constexpr uint8_t fsm_request = 0x2a;
// Counted in 32-bit words, so the dump's last offset is 4 * 63 = 0xfc.
constexpr uint16_t fsm_words = 64;
constexpr uint32_t relock_control = reg::lrx_relock;  // bit 4 forces the DSP out of lock
constexpr uint32_t relock_status = reg::lrx_signal;   // bit 3: DSP locked
// With relock_poll_us this bounds the wait for lock loss: 10 polls of 100 us, about 1 ms, all
// spent with the die locked.
constexpr int relock_polls = 10;
constexpr uint32_t relock_poll_us = 100;

// One flag: the register of channel i, its bit, and the gate register whose bit 3 must be set (0: none).
struct Flag {
  // A pointer to a whole eight-channel array, so one table entry serves every channel; read_flags
  // picks the element by channel number.
  uint8_t (vega_link_status_t::*field)[8];
  uint32_t addr;
  uint32_t bit;  // 0xff: bits 0-3 not all 0
  // While the gate's bit 3 is clear, read_flags neither reads addr nor writes the field, which
  // keeps the value the caller gave it.
  uint32_t gate;
};
// Cannot collide with a real bit number, since the registers are 16 bits wide and positions end at
// 15.
constexpr uint32_t any_of_low4 = 0xff;

constexpr Flag hrx_flags[] = {
    {&vega_link_status_t::hrx_sig_det, reg::hrx_signal, 3, 0},
    {&vega_link_status_t::hrx_dsp_ready, reg::hrx_dsp_status, 1, 0},
    {&vega_link_status_t::hrx_fw_lock, reg::hrx_word, 15, 0},
    {&vega_link_status_t::hrx_pll_lock, reg::hrx_pll_lock, 0, reg::hrx_pll_gate},
    {&vega_link_status_t::hrx_pll_lock_det, reg::hrx_pll_lock_detect, any_of_low4, 0},
};
constexpr Flag lrx_flags[] = {
    {&vega_link_status_t::lrx_sig_det, reg::lrx_signal, 3, 0},
    {&vega_link_status_t::lrx_dsp_ready, reg::lrx_dsp_status, 1, 0},
    {&vega_link_status_t::lrx_fw_lock, reg::lrx_word, 15, 0},
    {&vega_link_status_t::lrx_pll_lock, reg::lrx_pll_lock, 0, reg::lrx_pll_gate},
    {&vega_link_status_t::lrx_pll_lock_det, reg::lrx_pll_lock_detect, any_of_low4, 0},
};
constexpr Flag htx_flags[] = {
    {&vega_link_status_t::htx_fw_lock, reg::htx_word, 15, 0},
    {&vega_link_status_t::htx_pll_lock, reg::htx_pll_lock, 0, reg::htx_pll_gate},
    {&vega_link_status_t::htx_pll_lock_det, reg::htx_pll_lock_detect, any_of_low4, 0},
};
constexpr Flag ltx_flags[] = {
    {&vega_link_status_t::ltx_fw_lock, reg::ltx_word, 15, 0},
    {&vega_link_status_t::ltx_pll_lock, reg::ltx_pll_lock, 0, reg::ltx_pll_gate},
    {&vega_link_status_t::ltx_pll_lock_det, reg::ltx_pll_lock_detect, any_of_low4, 0},
};

// The FIFO flags of a TX side, from its interrupt word.
struct Fifo {
  uint32_t interrupt_word;
  uint8_t (vega_link_status_t::*a_empty)[8];
  uint8_t (vega_link_status_t::*a_full)[8];
  uint8_t (vega_link_status_t::*b_empty)[8];
  uint8_t (vega_link_status_t::*b_full)[8];
};
constexpr Fifo htx_fifo = {reg::htx_alarm, &vega_link_status_t::htx_fifoa_empty, &vega_link_status_t::htx_fifoa_full,
                           &vega_link_status_t::htx_fifob_empty, &vega_link_status_t::htx_fifob_full};
constexpr Fifo ltx_fifo = {reg::ltx_alarm, &vega_link_status_t::ltx_fifoa_empty, &vega_link_status_t::ltx_fifoa_full,
                           &vega_link_status_t::ltx_fifob_empty, &vega_link_status_t::ltx_fifob_full};

// N is deduced from the table, so a side's flag table can grow or shrink without a count to keep
// in step.
template <size_t N>
void read_flags(uint32_t die, uint32_t i, const Flag (&flags)[N], vega_link_status_t &st) {
  for (const Flag &f : flags) {
    // Skipping relies on the caller having zeroed st: a gated-off PLL then reports "not locked"
    // instead of a leftover value.
    if (f.gate && !((vega_reg_channel_read(die, i, f.gate) >> 3) & 1u)) continue;
    // For bit 15, v = 0x8000 gives 1 and v = 0x7fff gives 0; for any_of_low4, v = 0x0004 gives 1
    // and v = 0x0010 gives 0.
    const uint16_t v = vega_reg_channel_read(die, i, f.addr);
    (st.*f.field)[i] = static_cast<uint8_t>(f.bit == any_of_low4 ? (v & 0xfu) != 0 : (v >> f.bit) & 1u);
  }
}

// All four flags are cut from one read of the interrupt word, so they describe the same moment.
void read_fifo(uint32_t die, uint32_t i, const Fifo &f, vega_link_status_t &st) {
  const uint16_t v = vega_reg_channel_read(die, i, f.interrupt_word);
  // The chip revision moves the bits. On REV_B each FIFO has one bit for both its flags: v =
  // 0x0200 sets FIFOB empty and full. On other revisions bits 8 to 11 are A full, A empty, B full
  // and B empty, so the same word sets FIFOA empty alone.
  const bool rev_b = vega_hw_rev(die) == VEGA_CHIP_ID_REV_B;
  (st.*f.a_empty)[i] = static_cast<uint8_t>((v >> (rev_b ? 8 : 9)) & 1u);
  (st.*f.a_full)[i] = static_cast<uint8_t>((v >> 8) & 1u);
  (st.*f.b_empty)[i] = static_cast<uint8_t>((v >> (rev_b ? 9 : 11)) & 1u);
  (st.*f.b_full)[i] = static_cast<uint8_t>((v >> (rev_b ? 9 : 10)) & 1u);
}

// True when every channel's operational mode in the per-channel words at base is a PRBS mode.
bool all_prbs(uint32_t die, uint32_t base) {
  for (uint32_t i = 0; i < 8; ++i) {
    // The mode sits in bits 2-5 of the word: 0x0014 holds mode 5.
    const uint32_t mode = (vega_reg_channel_read(die, i, base) >> 2) & 0xfu;
    // The range test relies on the PRBS modes being numbered without a gap from LINE_PRBS to
    // DUAL_PRBS. One lane outside it settles the answer, and the remaining lanes are not read.
    if (mode < VEGA_OPERATIONAL_MODE_LINE_PRBS || mode > VEGA_OPERATIONAL_MODE_DUAL_PRBS) return false;
  }
  return true;
}

// The table is a run of pieces: fixed texts and rows of eight cells. The older build prints every piece and
// every cell by itself, so a log callback receives each as one call; the current build prints a line at a time.
class TablePrinter {
 public:
  explicit TablePrinter(const char *name) : name_(name) {}
  // A copy would hold the same pending text, and both destructors would print it.
  TablePrinter(const TablePrinter &) = delete;
  TablePrinter &operator=(const TablePrinter &) = delete;
  // Prints whatever is still waiting for its newline. In the older build line_ stays empty, so
  // this does nothing there.
  ~TablePrinter() { flush(); }
  void text(const char *t) {
    // Rows that form the left half of a line have an empty tail; without this test the older build
    // would make a log call for nothing.
    if (!*t) return;
    if constexpr (older_build) {
      ZERUD_PRINTF(name_, "%s", t);
    } else {
      line_ += t;
      // Only a newline at the very end of the collected text triggers the print. A piece with a
      // newline in its middle, such as the LRX PLL Lock label, stays collected, and the two lines
      // it joins go out in one call.
      if (!line_.empty() && line_.back() == '\n') flush();
    }
  }
  void cells(const uint8_t (&f)[8]) {
    // Both builds give a cell the same three characters, so the columns line up whichever way the
    // pieces are printed.
    for (uint8_t v : f) {
      if constexpr (older_build)
        ZERUD_PRINTF(name_, "%s  ", v ? "Y" : ".");
      else
        line_ += v ? "Y  " : ".  ";
    }
  }
  // label, cells, closing text.
  void row(const char *label, const uint8_t (&f)[8], const char *tail) {
    text(label);
    cells(f);
    text(tail);
  }

 private:
  void flush() {
    // After a finished line the buffer is empty, so the destructor adds no blank log call.
    if (line_.empty()) return;
    // The line is passed as an argument to "%s" and not as the format, so a percent sign in a
    // label would be printed as it is.
    ZERUD_PRINTF(name_, "%s", line_.c_str());
    line_.clear();
  }
  // Only the pointer is kept, so the name must outlive the printer; print_table passes a string
  // literal.
  const char *name_;
  std::string line_;
};

// One half of the table is 44 characters wide with its left border: a 20-character label and eight
// cells of three. A new label has to keep the 20 characters or the right-hand border shifts.
constexpr const char *rule_line = "+-------------------------------------------+-------------------------------------------+\n";
constexpr const char *channel_line =
    "|  Channel          0  1  2  3  4  5  6  7  |  Channel          0  1  2  3  4  5  6  7  |\n";
constexpr const char *underline =
    "|                   ----------------------  |                   ----------------------  |\n";
constexpr const char *empty_line =
    "|                                           |                                           |\n";
// Used as the tail of a row that has cells on the left only: it closes the left half, fills the
// right one with blanks and ends the line.
constexpr const char *empty_right = "|                                           |\n";
constexpr const char *close = "|\n";

// The title carries both halves of its line, and the channel numbers below it stand over the cells
// that rows print next.
void section_head(TablePrinter &t, const char *title) {
  t.text(title);
  t.text(channel_line);
  t.text(underline);
}

// One half of the link table: the status rows of a side pair, its interrupt rows, and the FIFO rows shown unless
// every lane of the side runs PRBS.
struct TableRow {
  const char *label;
  uint8_t (vega_link_status_t::*cells)[8];
  // An empty tail leaves the line open for the next row, which then supplies the right half.
  const char *tail;
};
struct TableHalf {
  const char *status_title;
  // Six pieces in print order, not six printed lines: a left piece and the right piece after it
  // share a line. The counts 6, 2 and 4 are repeated in print_table's calls to rows and must
  // change together with these arrays.
  TableRow status[6];
  const char *interrupts_title;
  TableRow interrupts[2];
  // The per-channel word whose mode field all_prbs tests. It belongs to the RX side of the half,
  // although the FIFO rows it controls show the TX side.
  uint32_t prbs_word;
  TableRow fifo[4];
};
// The order of entries is the layout. In the first half, HRX Signal Detect has an empty tail and
// HTX FW Lock closes the line; from HRX FW Lock on, the right half is blank. In the second half,
// LRX FW Lock leaves its line open, and the next label starts with the missing border and newline.
const TableHalf table_halves[] = {
    {"|  HRX Link Status                          |  HTX Link Status                          |\n",
     {{"|  Signal Detect    ", &vega_link_status_t::hrx_sig_det, ""},
      {"|  FW Lock          ", &vega_link_status_t::htx_fw_lock, close},
      {"|  DSP Ready        ", &vega_link_status_t::hrx_dsp_ready, ""},
      {"|  PLL Lock         ", &vega_link_status_t::htx_pll_lock, close},
      {"|  FW Lock          ", &vega_link_status_t::hrx_fw_lock, empty_right},
      {"|  PLL Lock         ", &vega_link_status_t::hrx_pll_lock, empty_right}},
     "|  HRX Interrupts                           |  HTX Interrupts                           |\n",
     {{"|  PLL Lock Det     ", &vega_link_status_t::hrx_pll_lock_det, ""},
      {"|  PLL Lock Det     ", &vega_link_status_t::htx_pll_lock_det, close}},
     reg::hrx_word,
     {{"|                                           |  FIFOA Empty      ", &vega_link_status_t::htx_fifoa_empty, close},
      {"|                                           |  FIFOA Full       ", &vega_link_status_t::htx_fifoa_full, close},
      {"|                                           |  FIFOB Empty      ", &vega_link_status_t::htx_fifob_empty, close},
      {"|                                           |  FIFOB Full       ", &vega_link_status_t::htx_fifob_full,
       close}}},
    {"|  LTX Link Status                          |  LRX Link Status                          |\n",
     {{"|  FW Lock          ", &vega_link_status_t::ltx_fw_lock, ""},
      {"|  Signal Detect    ", &vega_link_status_t::lrx_sig_det, close},
      {"|  PLL Lock         ", &vega_link_status_t::ltx_pll_lock, ""},
      {"|  DSP Ready        ", &vega_link_status_t::lrx_dsp_ready, close},
      {"|                                           |  FW Lock          ", &vega_link_status_t::lrx_fw_lock, ""},
      {"|\n|                                           |  PLL Lock         ", &vega_link_status_t::lrx_pll_lock,
       close}},
     "|  LTX Interrupts                           |  LRX Interrupts                           |\n",
     {{"|  PLL Lock Det     ", &vega_link_status_t::ltx_pll_lock_det, ""},
      {"|  PLL Lock Det     ", &vega_link_status_t::lrx_pll_lock_det, close}},
     reg::lrx_word,
     {{"|  FIFOA Empty      ", &vega_link_status_t::ltx_fifoa_empty, empty_right},
      {"|  FIFOA Full       ", &vega_link_status_t::ltx_fifoa_full, empty_right},
      {"|  FIFOB Empty      ", &vega_link_status_t::ltx_fifob_empty, empty_right},
      {"|  FIFOB Full       ", &vega_link_status_t::ltx_fifob_full, empty_right}}},
};

// The flags come from the snapshot in s, but the choice to show FIFO rows reads the die, so the
// caller must hold the die lock.
void print_table(uint32_t die, const vega_link_status_t &s) {
  static const char *const name = "vega_link_status_print";
  // Printed directly and before the TablePrinter has collected anything, so it cannot overtake
  // buffered text.
  ZERUD_PRINTF(name, "\nLink Status for die 0x%08x\n", die);
  TablePrinter t(name);
  const auto rows = [&](const TableRow *first, size_t n) {
    // r->cells is a member pointer; applied to s it yields that row's eight flags.
    for (const TableRow *r = first; r < first + n; ++r) t.row(r->label, s.*(r->cells), r->tail);
  };
  for (const TableHalf &h : table_halves) {
    t.text(rule_line);
    section_head(t, h.status_title);
    rows(h.status, 6);
    t.text(empty_line);
    section_head(t, h.interrupts_title);
    rows(h.interrupts, 2);
    // A single lane in a mode other than PRBS is enough to show the four FIFO rows for all eight
    // lanes.
    if (!all_prbs(die, h.prbs_word)) rows(h.fifo, 4);
  }
  t.text(rule_line);
  t.text("Legend: Y=yes, .=no\n");
}

// Crossbar registers of one TX side.
struct XbarSide {
  const char *name;
  char letter;
  // Needed for the THRU register reference alone, whose printed name carries the opposite side's
  // letter.
  char other;
  // One word with two sets of enables: loop-back in the high byte, reference clock in the low
  // byte.
  uint32_t clock_enable;
  // Three bits per channel, five channels in the first word and three in the second, so no field
  // crosses a word. Channel 4 is bits 12-14 of the first word, channel 6 bits 3-5 of the second.
  uint32_t loop_cfg;  // two words
  uint32_t thru_cfg;  // two words
  uint32_t gating;
  // One register per lane at consecutive addresses. Its high byte selects the upper source and its
  // low byte the lower one.
  uint32_t datapath;  // + lane
};
constexpr XbarSide ltx_xbar = {
    "LTX", 'L', 'H', reg::ltx_clock, reg::xbar_loop_ltx, reg::xbar_thru_ltx, reg::ltx_gating, reg::ltx_datapath};
constexpr XbarSide htx_xbar = {
    "HTX", 'H', 'L', reg::htx_clock, reg::xbar_loop_htx, reg::xbar_thru_htx, reg::htx_gating, reg::htx_datapath};

// The 3-bit field of channel c in a two-word configuration.
uint32_t cfg_field(const uint16_t w[2], uint32_t c) { return c < 5 ? (w[0] >> (3 * c)) & 7u : (w[1] >> (3 * (c - 5))) & 7u; }

// The older dump takes each selector's whole byte; one beyond the 32 entries names no lane.
constexpr uint32_t selector_mask = per_build(0x1fu, 0xffu);
constexpr uint32_t selector_entries = 32;
// Entries 0-15 are THRU sources and 16-31 loop-back sources, two entries (lower, then upper) for
// each of eight lanes.
constexpr uint32_t loop_entries_first = 16;

void print_entry(uint32_t e) {
  const char *kind = e >= selector_entries ? "???" : e < loop_entries_first ? "THRU LN#" : "LOOP LN#";
  const uint32_t lane = e >= selector_entries ? 0 : e < loop_entries_first ? e / 2 : (e - loop_entries_first) / 2;
  ZERUD_PRINTF("vega_dbg_xbar_dump", " | %s%d %s ", kind, static_cast<int>(lane), (e & 1u) ? "upper" : "lower");
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_link_status_query(uint32_t die, vega_link_status_t *status) {
  if (!status) return -1;
  // Cleared before the lock is tried, so that a failed lock, a disabled side and a gated-off PLL
  // all leave zeros and not old data.
  memset(status, 0, sizeof *status);
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Read once, so the four side tests below agree with each other.
  const uint16_t disabled = vega_reg_read(die, side_disable);
  if (!(disabled & VEGA_INTF_HRX))
    for (uint32_t i = 0; i < 8; ++i) read_flags(die, i, hrx_flags, *status);
  if (!(disabled & VEGA_INTF_HTX))
    for (uint32_t i = 0; i < 8; ++i) {
      read_flags(die, i, htx_flags, *status);
      read_fifo(die, i, htx_fifo, *status);
    }
  if (!(disabled & VEGA_INTF_LTX))
    for (uint32_t i = 0; i < 8; ++i) {
      read_flags(die, i, ltx_flags, *status);
      read_fifo(die, i, ltx_fifo, *status);
    }
  if (!(disabled & VEGA_INTF_LRX))
    for (uint32_t i = 0; i < 8; ++i) read_flags(die, i, lrx_flags, *status);
  // A failed release returns -1 although the status has been filled in.
  return lock.release() ? -1 : 0;
}

int vega_link_status_print(uint32_t die, const vega_link_status_t *status) {
  // Allocates: nothing it throws may reach a C caller.
  return hostos::c_entry_or(-1, -1, [&]() -> int {
    if (!status) return -1;
    // Needed although the status is already in memory: the table reads the lanes' mode words from
    // the die.
    DieLock lock(die);
    if (!lock.held()) return -1;
    print_table(die, *status);
    return lock.release() ? -1 : 0;
  });
}

int vega_link_status_query_dump(uint32_t die) {
  // Held over both calls, so that the mode words read while printing belong to the same state as
  // the flags. Both calls take the lock again, so DieLock has to nest.
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_link_status_t st;
  // Even when this fails, st has been cleared, so the print below works on defined values.
  int rc = vega_link_status_query(die, &st);
  rc |= vega_link_status_print(die, &st);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_xbar_default(vega_xbar_rules_t *xbar) {
  if (!xbar) return -1;
  // The identity mapping: lane k takes source k, for the normal and the loop-back tables of both
  // sides.
  for (uint8_t k = 0; k < 8; ++k) xbar->htx[k] = xbar->ltx[k] = xbar->htx_lpbk[k] = xbar->ltx_lpbk[k] = k;
  return 0;
}

int vega_xbar_query(uint32_t die, vega_xbar_rules_t *xbar) {
  if (!xbar) return -1;
  DieLock lock(die);  // a failed lock is reported and the query goes on
  // Bits 1-4 of the low selector are kept, dropping the upper/lower bit: 0x0b gives source 5. A
  // loop-back entry comes out as 8 or more, for example 0x13 as 9. The loop-back arrays of xbar
  // are not written.
  for (uint32_t k = 0; k < 8; ++k)
    xbar->ltx[k] = static_cast<uint8_t>((vega_reg_read(die, ltx_xbar.datapath + k) >> 1) & 0xfu);
  // HTX registers are numbered in another lane order, so both the index and the source go through
  // g_vega_ingress_order; the LTX loop above needs neither.
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t src = (vega_reg_read(die, htx_xbar.datapath + k) >> 1) & 0xfu;
    // The lane order covers lanes 0-7 only: a source beyond it is kept as read.
    xbar->htx[g_vega_ingress_order[k]] = static_cast<uint8_t>(src < 8 ? g_vega_ingress_order[src] : src);
  }
  return lock.release() ? -1 : 0;
}

// Takes no die lock itself; vega_dbg_fsm_query is the variant that does.
int vega_mcu_msg_vega_query_fsm(uint32_t die, uint32_t *words, uint16_t max_words) {
  if (!words || max_words == 0) return -1;  // no room even for the request header it leaves in words[0]
  const uint32_t head = msg_header(fsm_request, 1);
  // The caller's buffer starts out with the request header, and the reply is received into the
  // same buffer.
  words[0] = head;
  Reply r;
  if constexpr (older_build) {
    // The older exchange fails silently: the send's own result, else -1 for any reply but the one asked for.
    const int rc = exchange(die, nullptr, &head, 1, nullptr, 0, words, max_words, &r);
    // With nothing sent, r holds no reply to judge, so the send's result is returned as it is.
    if (!r.sent) return rc;
    // Matching the id against sent_id keeps an answer to another request from being taken for this
    // one.
    return rc == 0 && r.status == 1 && r.id == r.sent_id && r.type == fsm_request + 1 ? 0 : -1;
  }
  return exchange(die, "vega_mcu_msg_vega_query_fsm", &head, 1, nullptr, 0, words, max_words, &r);
}

int vega_dbg_fsm_query(uint32_t die, uint32_t *words, uint16_t max_words) {
  return with_die_lock(die, [&] { return vega_mcu_msg_vega_query_fsm(die, words, max_words); });
}

int vega_dbg_fsm_query_dump(uint32_t die) {
  static const char *const name = "vega_dbg_fsm_query_dump";
  // Zeroed because all 64 words are printed below, whether or not the query succeeded or filled
  // them.
  uint32_t words[fsm_words] = {};
  DieLock lock(die);
  if (!lock.held()) return -1;
  // A failure is only remembered: the dump is still printed, and its first word may then be just
  // the request header.
  int rc = vega_dbg_fsm_query(die, words, fsm_words);
  ZERUD_PRINTF(name, "Firmware FSM State\n");
  ZERUD_PRINTF(name, "==================\n");
  // The left column is a byte offset: word 5 is labelled 00000014.
  for (uint32_t i = 0; i < fsm_words; ++i) ZERUD_PRINTF(name, "%08x: %08x\n", 4 * i, words[i]);
  if (lock.release()) rc = -1;
  return rc;
}

// Success means that the DSP was seen out of lock, not that it has locked again; the function
// returns right after releasing the force bit.
int vega_dbg_force_dsp_relock(uint32_t die, uint32_t channel, vega_intf_t side) {
  VEGA_INTF_GUARD(side, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t c = vega_channel_rebase_to_ingress(channel, side);
  vega_reg_channel_rmw(die, c, relock_control, 0x10, 0x10);
  // Stays -1 unless a poll sees the lock bit clear.
  int rc = -1;
  for (int poll = 0; poll < relock_polls; ++poll) {
    // Tested before the delay, so a DSP that drops out at once costs no waiting.
    if (!((vega_reg_channel_read(die, c, relock_status) >> 3) & 1u)) {
      rc = 0;
      break;
    }
    ZERUD_UDELAY(relock_poll_us);
  }
  if (rc)
    ZERUD_LOG("vega_dbg_force_dsp_relock", "%s: [WARNING]Forced DSP relock did not un-lock within timeout period\n");
  // Released in every outcome, so the DSP locks again.
  vega_reg_channel_rmw(die, c, relock_control, 0, 0x10);
  if (lock.release()) rc = -1;
  return rc;
}

void vega_dbg_channel_order_dump(void) {
  static const char *const name = "vega_dbg_channel_order_dump";
  ZERUD_PRINTF(name,
               "Vega Internal Channel Re-mapping\n================================\n  Ch# | Egress     | Ingress\n     "
               " | HRX to LTX | LRX to HTX\n------+------------+-----------\n");
  // Prints the two software mapping tables alone; no register is read, so no lock is taken.
  for (int i = 0; i < 8; ++i) ZERUD_PRINTF(name, "  %3d | %10d | %d\n", i, g_vega_egress_order[i], g_vega_ingress_order[i]);
  ZERUD_PRINTF(name, "\n");
}

void vega_dbg_xbar_dump(uint32_t die, uint32_t side) {
  static const char *const name = "vega_dbg_xbar_dump";
  // Any value other than VEGA_INTF_LTX selects the HTX registers.
  const XbarSide &x = side == VEGA_INTF_LTX ? ltx_xbar : htx_xbar;
  DieLock lock(die);  // a failed lock is reported and the dump goes on
  const uint16_t clocks = vega_reg_read(die, x.clock_enable);
  // The older dump takes the loop-back enables from the first read, reference enables from a second one.
  const uint16_t ref_clocks = older_build ? vega_reg_read(die, x.clock_enable) : clocks;
  const uint16_t loop[2] = {vega_reg_read(die, x.loop_cfg), vega_reg_read(die, x.loop_cfg + 1)};
  const uint16_t thru[2] = {vega_reg_read(die, x.thru_cfg), vega_reg_read(die, x.thru_cfg + 1)};
  const uint16_t gating = vega_reg_read(die, x.gating);
  ZERUD_PRINTF(name, "%s Crossbar (die=%x)\n", x.name, die);
  ZERUD_PRINTF(name, "----------------------------------------------------------------\n");
  ZERUD_PRINTF(name,
               " Channel | GCK/Clocking|     Datapath\n         +-------------+------------------+--------------------"
               "-\n         | LOOP | THRU |     Upper        | Lower\n --------+-------------+------------------+---"
               "------------------\n");
  for (uint32_t k = 0; k < 8; ++k) {
    // One read supplies both selectors of the lane: 0x0503 prints "THRU LN#2 upper" in the Upper
    // column and "THRU LN#1 upper" in the Lower one.
    const uint16_t dp = vega_reg_read(die, x.datapath + k);
    ZERUD_PRINTF(name, " %7d | %4d | %4d", static_cast<int>(k), static_cast<int>(cfg_field(loop, k)),
                 static_cast<int>(cfg_field(thru, k)));
    print_entry((dp >> 8) & selector_mask);
    print_entry(dp & selector_mask);
    ZERUD_PRINTF(name, "\n");
  }
  ZERUD_PRINTF(name,
               "\nXBAR Clock Enables:\n   CLK.LPBK_EN   = 0x%02x (MMD30_GCK_%cTX_CLK_CFG.LPBK_EN)\n   CLK.REFCLK_EN = "
               "0x%02x (MMD30_GCK_%cTK_CLK_CFG.REFCLK_EN)\n",
               clocks >> 8, x.letter, ref_clocks & 0xffu, x.letter);
  ZERUD_PRINTF(name, "XBAR Clock Gating:\n");
  // The older dump shows the low byte on the THRU line and the high byte on the LOOP line, whatever the
  // labels say.
  const uint32_t thru_byte = older_build ? gating & 0xffu : gating >> 8;
  const uint32_t loop_byte = older_build ? gating >> 8 : gating & 0xffu;
  ZERUD_PRINTF(name, "   THRU          = 0x%02x (%cTX_TX_TOP_XBAR_CG_CFG[15:8])\n", thru_byte, x.letter);
  ZERUD_PRINTF(name, "   LOOP          = 0x%02x (%cTX_TX_TOP_XBAR_CG_CFG[7:0])\n", loop_byte, x.letter);
  ZERUD_PRINTF(name, "\n");
  ZERUD_PRINTF(name, "Register References:\n");
  ZERUD_PRINTF(name, "   * GCK.LOOP    = MMD30_GCK_%cTX_LB_XBAR_CFG/CFG1\n", x.letter);
  // Uses the other side's letter on purpose: the LTX dump names the HTX register here, as the
  // printed remark explains.
  ZERUD_PRINTF(name, "   * GCK.THRU    = MMD30_GCK_%cTX_XBAR_CFG/CFG1 (due to naming error)\n", x.other);
  ZERUD_PRINTF(name, "   * DPATH       = %cTX_TX_TOP_XBAR_TX[0-7]_CFG\n\n", x.letter);
  // The function returns nothing, so a failed release cannot be passed on to the caller.
  lock.release();
}

}  // extern "C"
