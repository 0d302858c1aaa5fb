// The link status table as the lines of its layout give it, for the suites of both builds (they print the same
// text, whatever pieces each hands the print step).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "vega/vega.h"

namespace vegatest {

// Assembles the text of one die's link status table, piece by piece in printed order. link_cells
// turns eight lane flags into 24 characters, three per lane, and link_table sets them behind
// labels of 20 characters, so a half row is 44 characters wide and its flags stand under the lane
// numbers of link_channels. Two sides of the die share each row, and the side with fewer rows is
// padded with link_half. A changed label must keep its width, or the columns shift.
inline std::string link_cells(const uint8_t (&f)[8]) {
  std::string s;
  for (uint8_t v : f) s += v ? "Y  " : ".  ";
  return s;
}

inline const std::string link_rule = "+-------------------------------------------+-------------------------------------------+\n";
// One bar and 43 blanks, as wide as a label with its cells. It carries no closing bar, so each row
// that ends with it adds its own.
inline const std::string link_half = "|                                           ";
inline const std::string link_channels =
    "|  Channel          0  1  2  3  4  5  6  7  |  Channel          0  1  2  3  4  5  6  7  |\n"
    "|                   ----------------------  |                   ----------------------  |\n";

// The whole table of die for s, with the HTX and LTX FIFO rows when asked.
inline std::string link_table(uint32_t die, const vega_link_status_t &s, bool htx_fifo, bool ltx_fifo) {
  char head[64];
  // The heading needs 32 characters and a terminator, as %08x gives a 32-bit value exactly eight
  // digits, so 64 bytes hold it.
  snprintf(head, sizeof head, "\nLink Status for die 0x%08x\n", die);
  std::string t = head + link_rule;
  t += "|  HRX Link Status                          |  HTX Link Status                          |\n" + link_channels;
  t += "|  Signal Detect    " + link_cells(s.hrx_sig_det) + "|  FW Lock          " + link_cells(s.htx_fw_lock) + "|\n";
  t += "|  DSP Ready        " + link_cells(s.hrx_dsp_ready) + "|  PLL Lock         " + link_cells(s.htx_pll_lock) + "|\n";
  t += "|  FW Lock          " + link_cells(s.hrx_fw_lock) + link_half + "|\n";
  t += "|  PLL Lock         " + link_cells(s.hrx_pll_lock) + link_half + "|\n";
  t += link_half + link_half + "|\n";
  t += "|  HRX Interrupts                           |  HTX Interrupts                           |\n" + link_channels;
  t += "|  PLL Lock Det     " + link_cells(s.hrx_pll_lock_det) + "|  PLL Lock Det     " + link_cells(s.htx_pll_lock_det) + "|\n";
  // HTX is the right half, so each FIFO row starts with a blank left half. Without htx_fifo the
  // four rows are left out, not printed empty.
  if (htx_fifo) {
    t += link_half + "|  FIFOA Empty      " + link_cells(s.htx_fifoa_empty) + "|\n";
    t += link_half + "|  FIFOA Full       " + link_cells(s.htx_fifoa_full) + "|\n";
    t += link_half + "|  FIFOB Empty      " + link_cells(s.htx_fifob_empty) + "|\n";
    t += link_half + "|  FIFOB Full       " + link_cells(s.htx_fifob_full) + "|\n";
  }
  t += link_rule;
  t += "|  LTX Link Status                          |  LRX Link Status                          |\n" + link_channels;
  // The transmit side is now on the left, so the padding of the two extra receive rows changes
  // sides too.
  t += "|  FW Lock          " + link_cells(s.ltx_fw_lock) + "|  Signal Detect    " + link_cells(s.lrx_sig_det) + "|\n";
  t += "|  PLL Lock         " + link_cells(s.ltx_pll_lock) + "|  DSP Ready        " + link_cells(s.lrx_dsp_ready) + "|\n";
  t += link_half + "|  FW Lock          " + link_cells(s.lrx_fw_lock) + "|\n";
  t += link_half + "|  PLL Lock         " + link_cells(s.lrx_pll_lock) + "|\n";
  t += link_half + link_half + "|\n";
  t += "|  LTX Interrupts                           |  LRX Interrupts                           |\n" + link_channels;
  t += "|  PLL Lock Det     " + link_cells(s.ltx_pll_lock_det) + "|  PLL Lock Det     " + link_cells(s.lrx_pll_lock_det) + "|\n";
  if (ltx_fifo) {
    t += "|  FIFOA Empty      " + link_cells(s.ltx_fifoa_empty) + link_half + "|\n";
    t += "|  FIFOA Full       " + link_cells(s.ltx_fifoa_full) + link_half + "|\n";
    t += "|  FIFOB Empty      " + link_cells(s.ltx_fifob_empty) + link_half + "|\n";
    t += "|  FIFOB Full       " + link_cells(s.ltx_fifob_full) + link_half + "|\n";
  }
  return t + link_rule + "Legend: Y=yes, .=no\n";
}

}  // namespace vegatest
