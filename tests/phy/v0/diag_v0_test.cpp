// The older build's crossbar dump, firmware state words, channel order table and progress switch, the link
// status table printed piece by piece, and the clock outputs.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "vega/vega_v0.h"
#include "link_table.h"
#include "vega_test.h"

namespace {

// A fresh process: the very first request of the library carries the number 0.
LC_CHILD(v0_first_fsm_request) {
  zerud_sdk_ctx ctx{};
  // Each step returns its own exit code (2 start, 3 query, 4 request word), so the parent's
  // failure message shows which one went wrong.
  if (vegatest::start_older_die_in_child(ctx)) return 2;
  uint32_t words[64] = {};
  if (vega_dbg_fsm_query(0, words, 64) != 0) return 3;
  const std::vector<uint32_t> req = vegatest::mbox_request(0, 0);
  // The whole word is compared, unlike in the tests that share a process: the top byte is the
  // request number and must be 0 here.
  if (req.size() != 1 || req[0] != 0x002a0001u) return 4;
  // Takes the callbacks out before ctx goes out of scope.
  zerud_sdk_register_cb(nullptr, nullptr, nullptr);
  return 0;
}

class DiagV0 : public vegatest::VegaTest {};

// The per-channel row of the crossbar table for upper and lower selector words.
std::string xbar_row(int k, int loop, int thru, const char *upper, const char *lower) {
  // Builds one row exactly as the dump prints it. The selector texts carry their own trailing
  // space, which keeps the columns in line.
  char b[160];
  snprintf(b, sizeof b, " %7d | %4d | %4d | %s | %s\n", k, loop, thru, upper, lower);
  return b;
}

TEST_F(DiagV0, XbarDefaultIsTheIdentity) {
  vega_xbar_rules_t x;
  // Filled with a non-zero pattern first, so an entry the call leaves unset cannot pass for a
  // written 0.
  memset(&x, 0xee, sizeof x);
  EXPECT_EQ(vega_xbar_default(&x), 0);
  vegatest::expect_identity_xbar(x);
}

TEST_F(DiagV0, XbarDumpSelectors) {
  struct Case {
    uint16_t word;
    const char *upper, *lower;
  };
  // Each selector is classified by its own whole byte.
  const Case cases[] = {
      {0x1103, "LOOP LN#0 upper ", "THRU LN#1 upper "},
      {0x0402, "THRU LN#2 lower ", "THRU LN#1 lower "},
      {0x4000, "???0 lower ", "THRU LN#0 lower "},
      {0x2141, "???0 upper ", "???0 upper "},
      {0x1f1e, "LOOP LN#7 upper ", "LOOP LN#7 lower "},
      {0xff20, "???0 upper ", "???0 lower "},
  };
  for (const Case &c : cases) {
    // Only channel 5's datapath word is set; its two clock selectors are expected to read 0, hence
    // the zeros passed to xbar_row.
    hostos_retimer_poke(0, vreg::ltx_datapath + 5, c.word);
    capture_buffer(16384);
    vega_dbg_xbar_dump(0, VEGA_INTF_LTX);
    EXPECT_NE(buffer_text().find(xbar_row(5, 0, 0, c.upper, c.lower)), std::string::npos)
        << std::hex << c.word << "\n" << buffer_text();
  }
}

TEST_F(DiagV0, XbarDumpGoldenHtx) {
  // HTX registers: clocks 0x1e009e, loop pair 0x1e0098/9, thru pair 0x1e009a/b, gating 0x1e280b.
  hostos_retimer_poke(0, vreg::htx_clock, 0xa55a);
  // The clock selectors take three bits per channel, five channels in the first word and three in
  // the second. 0x0053 is 001 010 011 in binary, which read from the low end gives 3, 2 and 1 for
  // channels 5 to 7.
  hostos_retimer_poke(0, vreg::xbar_loop_htx, 0x7fff);      // loop: channels 0-4 all 7
  hostos_retimer_poke(0, vreg::xbar_loop_htx + 1, 0x0053);  // loop: 5 -> 3, 6 -> 2, 7 -> 1
  hostos_retimer_poke(0, vreg::xbar_thru_htx, 0x0688);      // thru: 0 -> 0, 1 -> 1, 2 -> 2, 3 -> 3
  hostos_retimer_poke(0, vreg::xbar_thru_htx + 1, 0x01c0);  // thru: 7 -> 7
  hostos_retimer_poke(0, vreg::htx_gating, 0x12f0);
  // The upper byte is 2k+1 and the lower 2k, so each channel selects its own lane in both halves:
  // channel 3 gets 0x0706, printed as THRU LN#3 upper and THRU LN#3 lower.
  for (uint32_t k = 0; k < 8; ++k)
    hostos_retimer_poke(0, vreg::htx_datapath + k, static_cast<uint16_t>((2 * k + 1) << 8 | 2 * k));
  capture_buffer(16384);
  vega_dbg_xbar_dump(0x20, 8);  // bits 4-7 of the die word reach only the hooks
  std::string want =
      "HTX Crossbar (die=20)\n----------------------------------------------------------------\n"
      " Channel | GCK/Clocking|     Datapath\n         +-------------+------------------+---------------------\n"
      "         | LOOP | THRU |     Upper        | Lower\n --------+-------------+------------------+---------------------\n";
  // The selectors as decoded from the four words above. Channels 4 to 6 have no THRU bits set and
  // so show 0.
  const int loop[8] = {7, 7, 7, 7, 7, 3, 2, 1}, thru[8] = {0, 1, 2, 3, 0, 0, 0, 7};
  for (int k = 0; k < 8; ++k) {
    char up[32], lo[32];
    snprintf(up, sizeof up, "THRU LN#%d upper ", k);
    snprintf(lo, sizeof lo, "THRU LN#%d lower ", k);
    want += xbar_row(k, loop[k], thru[k], up, lo);
  }
  // THRU shows the low byte of the gating register and LOOP the high one, whatever their labels say.
  want +=
      "\nXBAR Clock Enables:\n   CLK.LPBK_EN   = 0xa5 (MMD30_GCK_HTX_CLK_CFG.LPBK_EN)\n   CLK.REFCLK_EN = 0x5a "
      "(MMD30_GCK_HTK_CLK_CFG.REFCLK_EN)\nXBAR Clock Gating:\n   THRU          = 0xf0 (HTX_TX_TOP_XBAR_CG_CFG[15:8])\n"
      "   LOOP          = 0x12 (HTX_TX_TOP_XBAR_CG_CFG[7:0])\n\nRegister References:\n"
      "   * GCK.LOOP    = MMD30_GCK_HTX_LB_XBAR_CFG/CFG1\n"
      "   * GCK.THRU    = MMD30_GCK_LTX_XBAR_CFG/CFG1 (due to naming error)\n"
      "   * DPATH       = HTX_TX_TOP_XBAR_TX[0-7]_CFG\n\n";
  EXPECT_EQ(buffer_text(), want);
  // Any side but 2 is HTX; the clock word is read twice.
  hostos_retimer_log_enable(1);
  // The registers stay as they are, so each of these side values must give the very same HTX text,
  // heading included.
  for (uint32_t side : {0u, 1u, 4u, 8u, 0xffffffffu}) {
    capture_buffer(16384);
    vega_dbg_xbar_dump(0x20, side);
    EXPECT_EQ(buffer_text(), want) << side;
  }
  // Six dumps ran, the one above and five in the loop, at two reads each: 12. The count therefore
  // includes the reads made before the log was switched on.
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::htx_clock, 0), 2u * 6u);
}

TEST_F(DiagV0, XbarDumpGoesOnAfterAFailedLockWithoutUnlocking) {
  capture_buffer(16384);
  // Counted before the failing call, so the check below sees only what the dump adds.
  const uint64_t unlocks = hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  vega_dbg_xbar_dump(0, VEGA_INTF_LTX);
  // The heading and the closing reference lines both appear, so the dump ran to its end without
  // the lock.
  EXPECT_EQ(buffer_text().compare(0, 20, "LTX Crossbar (die=0)"), 0);
  EXPECT_NE(buffer_text().find("   * DPATH       = LTX_TX_TOP_XBAR_TX[0-7]_CFG\n\n"), std::string::npos);
  // The level was not obtained, so releasing it would give up a hold that belongs to someone else.
  EXPECT_EQ(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK), unlocks);
  EXPECT_EQ(log_count("[CRITICAL]Could not obtain lock on die 0"), 1u);
}

// The request number runs on across the whole process, and other tests here send requests too, so
// this can only be checked in a child.
TEST_F(DiagV0, FirstRequestOfAFreshProcessIsNumberZero) { EXPECT_EQ(lctest::run_child("v0_first_fsm_request"), 0); }

TEST_F(DiagV0, FsmQueryEchoesTheNumberAndFailsSilently) {
  uint32_t fsm[64];
  // Every word gets a different value, so a shifted or shortened reply shows in the first or last
  // word: word 63 must read 0x1000 + 63 = 0x103f.
  for (uint32_t i = 0; i < 64; ++i) fsm[i] = 0x1000u + i;
  hostos_retimer_fsm_words(0, fsm, 64);
  uint32_t words[64] = {};
  ASSERT_EQ(vega_dbg_fsm_query(0, words, 64), 0);
  EXPECT_EQ(words[0], 0x1000u);
  EXPECT_EQ(words[63], 0x103fu);
  const std::vector<uint32_t> req = vegatest::mbox_request(0, hostos_retimer_mbox_request_count(0) - 1);
  ASSERT_EQ(req.size(), 1u);
  // The top byte is masked off because the running number depends on how many requests this
  // process has sent before.
  EXPECT_EQ(req[0] & 0x00ffffffu, 0x2a0001u);

  struct Case {
    const char *what;
    int kind;
    uint32_t arg;
  };
  // Three ways for the reply to be unusable: it carries another request's number, another message
  // type, or a status that does not report success.
  const Case cases[] = {{"foreign id", HOSTOS_RETIMER_MBOX_WRONG_ID, 0xee},
                        {"wrong type", HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x2c},
                        {"status 0", HOSTOS_RETIMER_MBOX_STATUS, 0}};
  for (const Case &c : cases) {
    // Cleared for each case, so the count below covers this call alone. The caller learns of the
    // failure only through the -1.
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, 0x2a, c.kind, c.arg, 1);
    EXPECT_EQ(vega_mcu_msg_vega_query_fsm(0, words, 64), -1) << c.what;
    EXPECT_EQ(hostos_phyhost_log_count(), 0u) << c.what;
  }
}

TEST_F(DiagV0, FsmDumpPrintsSixtyFourLinesAfterAFailedSend) {
  hostos_retimer_poke(0, vreg::fw_mode, 0);  // no firmware to talk to: the send refuses
  capture_buffer(16384);
  EXPECT_EQ(vega_dbg_fsm_query_dump(0), -1);
  const std::string t = buffer_text();
  // The two heading lines are 19 characters each with their line feeds, so the first data line
  // starts at offset 38.
  ASSERT_EQ(t.compare(0, 38, "Firmware FSM State\n==================\n"), 0);
  size_t lines = 0;
  for (char ch : t) lines += ch == '\n';
  // Two heading lines and 64 words. The table is printed in full even though the call returns -1.
  EXPECT_EQ(lines, 66u);
  unsigned off = 0, head = 0;
  // Each line holds a byte offset and a word, both in hexadecimal. Word 1 is therefore at 00000004
  // and word 63 at 000000fc.
  ASSERT_EQ(sscanf(t.c_str() + 38, "%x: %x", &off, &head), 2);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(head & 0x00ffffffu, 0x2a0001u);  // word 0 keeps the request header
  EXPECT_NE(t.find("00000004: 00000000\n"), std::string::npos);
  EXPECT_NE(t.find("000000fc: 00000000\n"), std::string::npos);
  // A failed lock prints nothing.
  capture_buffer(16384);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  // The result is -1 as after a failed send; only the empty output tells the two failures apart.
  EXPECT_EQ(vega_dbg_fsm_query_dump(0), -1);
  EXPECT_EQ(buffer_text(), "");
}

TEST_F(DiagV0, ChannelOrderTable) {
  capture_buffer(4096);
  vega_dbg_channel_order_dump();
  const std::string t = buffer_text();
  EXPECT_EQ(t.compare(0, 33, "Vega Internal Channel Re-mapping\n"), 0);
  // The first and last rows pin both ends of the table: channel 0 maps to 6, and channel 7 to 1
  // with a blank line after it.
  EXPECT_NE(t.find("------+------------+-----------\n    0 |          0 | 6\n"), std::string::npos);
  EXPECT_NE(t.find("    7 |          7 | 1\n\n"), std::string::npos);
}

TEST_F(DiagV0, ProgressSwitch) {
  // A boot from the EEPROM that never completes: the application-mode wait prints dots while the switch is on.
  hostos_retimer_poke(0, vreg::fw_mode, 0xBCEE);
  hostos_retimer_poke(0, vreg::boot_status, 0);
  // Runs one wait that has to fail and counts the dots in everything it printed. Full stops in
  // ordinary messages count as well, so the test compares two runs instead of expecting zero.
  auto dots = [this] {
    capture_buffer(65536);
    EXPECT_NE(vega_mcu_block_application_mode(0, 2000), 0);
    size_t n = 0;
    for (char ch : buffer_text()) n += ch == '.';
    return n;
  };
  EXPECT_TRUE(vega_show_progress());  // on at load
  const size_t with_dots = dots();
  vega_show_progress_enable(false);
  EXPECT_FALSE(vega_show_progress());
  // The exported variable and the accessor function must agree after each change.
  EXPECT_EQ(g_vega_show_progress, 0);
  const size_t without = dots();
  EXPECT_GT(with_dots, without);
  // The buffer still holds the second run. A single full stop may belong to a message, but two in
  // a row would be progress dots.
  EXPECT_EQ(buffer_text().find(".."), std::string::npos);
  // The switch belongs to the process and not to the fixture, so it is put back for the tests that
  // follow.
  vega_show_progress_enable(true);
  EXPECT_TRUE(vega_show_progress());
  EXPECT_EQ(g_vega_show_progress, 1);
}

// ---- Link status table ----

using vegatest::link_table;

// Firmware state s in bits 2-5 of the eight status words of one side.
void states(uint32_t base, const int (&s)[8]) {
  // Only the state field is set and the other bits are zero: state 6 is written as 0x18.
  for (uint32_t c = 0; c < 8; ++c)
    hostos_retimer_poke(0, base + c, static_cast<uint16_t>(s[c] << 2));
}

TEST_F(DiagV0, LinkTableRowsFollowTheFirmwareStates) {
  vega_link_status_t s{};
  // One flag in each of four different rows, two of them FIFO rows, so the cells are checked for
  // their place as well as their value.
  s.hrx_sig_det[1] = s.htx_fifoa_full[7] = s.ltx_fifob_empty[0] = s.lrx_pll_lock[4] = 1;
  struct Case {
    const char *what;
    int hrx[8], lrx[8];
    bool htx_rows, ltx_rows;
  };
  // The HTX FIFO rows follow the HRX states and the LTX FIFO rows the LRX states. In these cases a
  // side whose eight states lie within 3 to 5 hides its rows, and a single channel outside that
  // range (0 or 6) brings them back for all channels.
  const Case cases[] = {
      {"all state 4: no FIFO rows", {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 4, 4, 4, 4, 4}, false, false},
      {"one HRX state 0", {3, 3, 0, 3, 3, 3, 3, 3}, {5, 5, 5, 5, 5, 5, 5, 5}, true, false},
      {"one LRX state 6", {3, 4, 5, 3, 4, 5, 3, 4}, {3, 3, 3, 3, 3, 3, 3, 6}, false, true},
      {"zero words", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, true, true},
  };
  for (const Case &c : cases) {
    // The states come from the die's registers and not from the status block, so they must be in
    // place before the print.
    states(vreg::hrx_word, c.hrx);
    states(vreg::lrx_word, c.lrx);
    capture_buffer(65536);
    ASSERT_EQ(vega_link_status_print(0x10, &s), 0) << c.what;
    const std::string t = buffer_text();
    EXPECT_EQ(t, link_table(0x10, s, c.htx_rows, c.ltx_rows)) << c.what;
    // Every row is as wide as the border: 89 characters and the line feed.
    size_t from = t.find(vegatest::link_rule);
    // Walks the table line by line from its top border and stops at the legend, whose lines have
    // no fixed width.
    while (from < t.size()) {
      const size_t nl = t.find('\n', from);
      if (t.compare(from, 6, "Legend") == 0) break;
      EXPECT_EQ(nl - from + 1, 90u) << c.what << ": " << t.substr(from, nl - from);
      from = nl + 1;
    }
  }
  // A zero block: dots in every cell.
  const vega_link_status_t zero{};
  // The state words of the last case are still zero, so the FIFO rows are printed and covered too.
  capture_buffer(65536);
  ASSERT_EQ(vega_link_status_print(0, &zero), 0);
  EXPECT_EQ(buffer_text().find("Y  "), std::string::npos);
}

TEST_F(DiagV0, LinkTableLockFailures) {
  const vega_link_status_t s{};
  capture_buffer(65536);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  EXPECT_EQ(vega_link_status_print(0, &s), -1);
  // Without the lock not even the heading is printed.
  EXPECT_EQ(buffer_text(), "");
  EXPECT_EQ(log_count("[CRITICAL]Could not obtain lock on die 0"), 1u);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 3, 0, 1);
  EXPECT_EQ(vega_link_status_print(0, &s), -1);
  // When only the release fails, the table is already complete and the result alone reports it.
  // The state words read zero here, which brings in both sets of FIFO rows.
  EXPECT_EQ(buffer_text(), link_table(0, s, true, true));
  EXPECT_EQ(log_count("[CRITICAL]Could not release lock on die 0"), 1u);
  hostos_phyhost_unlock(0);  // the refused release left the level held
}

TEST_F(DiagV0, LinkTableEveryPieceAndCellIsOneCallbackCall) {
  // No print sink: each print reaches the log callback as one call.
  vega_link_status_t s{};
  s.hrx_fw_lock[3] = 1;
  // State 4 on every channel hides the FIFO rows, which fixes the number of rows counted below.
  int all4[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  states(vreg::hrx_word, all4);
  states(vreg::lrx_word, all4);
  // Drops earlier messages, so index 0 is the first piece of the table.
  hostos_phyhost_log_clear();
  ASSERT_EQ(vega_link_status_print(0, &s), 0);
  std::vector<std::string> texts;
  char name[64], text[256];
  for (size_t i = 0; i < hostos_phyhost_log_count(); ++i) {
    ASSERT_EQ(hostos_phyhost_log_get(i, name, sizeof name, text, sizeof text), 0);
    // The log puts the function's name in front of every message. The assertion makes sure that it
    // is there before the next line skips it by length.
    const std::string prefix = "vega_link_status_print: ";
    ASSERT_EQ(std::string(text).compare(0, prefix.size(), prefix), 0) << text;
    texts.push_back(text + prefix.size());
  }
  // Heading, border, title, channel line, rule line, then a label and eight single cells.
  ASSERT_GE(texts.size(), 14u);
  // Pieces 0 to 4 are the heading, border, title, channel line and rule. Piece 5 is the first
  // row's label and 6 to 13 are its eight cells, hence the minimum of 14.
  EXPECT_EQ(texts[0], "\nLink Status for die 0x00000000\n");
  EXPECT_EQ(texts[1], vegatest::link_rule);
  EXPECT_EQ(texts[5], "|  Signal Detect    ");
  for (int k = 6; k < 14; ++k) EXPECT_EQ(texts[static_cast<size_t>(k)], ".  ") << k;
  size_t ys = 0, cells_seen = 0;
  std::string joined;
  for (const std::string &t : texts) {
    joined += t;
    // Compared as whole pieces, so a letter Y or a full stop inside a label or the legend is not
    // counted as a cell.
    ys += t == "Y  ";
    cells_seen += t == "Y  " || t == ".  ";
  }
  EXPECT_EQ(ys, 1u);
  EXPECT_EQ(cells_seen, 8u * 16u);  // sixteen rows of eight without the FIFO rows
  // Joined together, the pieces must give the complete table, so none is lost, repeated or out of
  // order.
  EXPECT_EQ(joined, link_table(0, s, false, false));
}

// ---- Lock failures ----

TEST_F(DiagV0, LockFailuresAreNeverFollowedByAnUnlock) {
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  vega_prbs_chk_status_t st;
  vega_link_status_t block{};
  vega_interrupt_events_t a{}, f{}, t{};
  uint32_t words[64] = {};
  // Each entry pairs a name with a call that takes a lock. Most lambdas hold the locals above by
  // reference, so those must live until the helper has returned. A new function that takes the
  // lock belongs in this list.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_tx_prbs_gen_config", [&] { vega_tx_prbs_gen_config(0, 1, VEGA_INTF_HTX, &g); }},
      {"vega_rx_prbs_chk_config", [&] { vega_rx_prbs_chk_config(0, 1, VEGA_INTF_LRX, &c); }},
      {"vega_rx_prbs_chk_status", [&] { vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &st); }},
      {"vega_rx_prbs_chk_status_dump", [&] { vega_rx_prbs_chk_status_dump(0, 1, VEGA_INTF_HRX, &c, 1, 2); }},
      {"vega_diags_register_dump", [] { vega_diags_register_dump(0); }},
      {"vega_dbg_xbar_dump", [] { vega_dbg_xbar_dump(0, VEGA_INTF_LTX); }},
      {"vega_dbg_fsm_query_dump", [] { vega_dbg_fsm_query_dump(0); }},
      {"vega_dbg_fsm_query", [&] { vega_dbg_fsm_query(0, words, 64); }},
      {"vega_link_status_print", [&] { vega_link_status_print(0, &block); }},
      {"vega_link_status_query_dump", [] { vega_link_status_query_dump(0); }},
      {"vega_clkout_squelch", [] { vega_clkout_squelch(0, 2, true); }},
      {"vega_clkout_query_dump", [] { vega_clkout_query_dump(0); }},
      {"vega_gpio_configure", [] { vega_gpio_configure(0, 8, 0x101); }},
      {"vega_gpio_set_defaults", [] { vega_gpio_set_defaults(0); }},
      {"vega_interrupts_query", [&] { vega_interrupts_query(0, &a, &f, 0); }},
      {"vega_interrupts_trigger", [&] { vega_interrupts_trigger(0, &t); }},
  };
  ctx_.log_cb = nullptr;
  capture_buffer(1u << 20);
  // The lambda starts a new capture buffer. At 1 MiB it leaves ample room for the long register
  // dump.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] {
    capture_buffer(1u << 20);
    hostos_retimer_ireg_poke(0, 6, 0);
  });
}

// ---- FEC/PCS snapshot lanes ----

TEST_F(DiagV0, SnapshotGivesLanesPastTheOrderTableNoBit) {
  struct Case {
    const char *what;
    uint16_t source;  // ingress source word of channel 2: the lane in bits 0-3
    uint16_t state;   // state word of that lane: bits 12-13 muxed, bits 8-9 position (1 slave)
    uint16_t bits;    // what the snapshot register gets set
  };
  // A lane's bit comes from the channel order table: lane 2 gives bit 4 (0x0010), lane 7 gives bit
  // 1 (0x0002). State 0x1100 means muxed and in the slave position, which adds 4 to the lane: 3
  // becomes 7 and has a bit, 4 becomes 8, past the eight entries, and has none.
  const Case cases[] = {
      {"lane 2: its ingress bit", 0x0002, 0x0000, 0x0010},
      {"lane 11 from the source word", 0x000b, 0x0000, 0x0000},
      {"lane 15 from the source word", 0x000f, 0x0000, 0x0000},
      {"lane 4 behind a slave mux moves to 8", 0x0004, 0x1100, 0x0000},
      {"lane 3 behind a slave mux moves to 7", 0x0003, 0x1100, 0x0002},
  };
  hostos_retimer_log_enable(1);
  for (const Case &c : cases) {
    hostos_retimer_stick(0, vreg::ingress_source + 2, c.source);
    // The state word is indexed by the lane from the source word, not by channel 2, so it moves
    // with each case.
    hostos_retimer_stick(0, vreg::ingress_status + (c.source & 0xfu), c.state);
    // Bit 15 is set beforehand and must survive both writes.
    hostos_retimer_poke(0, vreg::fec_snapshot, 0x8000);
    // Cleared just before the call, so the writes collected below come from the snapshot alone.
    hostos_retimer_log_clear();
    EXPECT_EQ(vega_fpcs_stats_snapshot(0, 2, VEGA_INTF_LRX), 0) << c.what;
    std::vector<uint16_t> writes;
    hostos_retimer_access e;
    for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
      if (e.addr == vreg::fec_snapshot && e.write) writes.push_back(e.value);
    // Exactly two writes are expected, one that sets the bit and one that clears it: 0x8010 then
    // 0x8000 for lane 2. A lane without a bit still gives two writes, both 0x8000, and the call
    // still returns 0.
    EXPECT_EQ(writes, (std::vector<uint16_t>{static_cast<uint16_t>(0x8000 | c.bits), 0x8000})) << c.what;
    // Released in every round, since the next case uses other values and mostly another lane's
    // state word.
    hostos_retimer_unstick(0, vreg::ingress_source + 2);
    hostos_retimer_unstick(0, vreg::ingress_status + (c.source & 0xfu));
  }
}

// ---- Clock outputs ----

TEST_F(DiagV0, SquelchWritesAsTheOutputAllows) {
  // gates is the GPIO direction word that decides whether a GPIO output may be touched; before and
  // after are the output's own register around the call.
  struct Case {
    const char *what;
    uint32_t output;
    bool squelch;
    uint16_t gates;
    uint32_t reg;
    uint16_t before, after;
  };
  // Squelching sets bit 11 and releasing clears it. On GPIO4 squelching also clears bit 7, so
  // 0x00ff becomes 0x087f, while releasing leaves bit 7 alone. DIFFPN needs no gate bit and loses
  // bit 0 either way: 0x0fff becomes 0x07fe.
  const Case cases[] = {
      {"GPIO4 without its set-up bit: nothing", 0, true, 0x2000, vreg::clk_gpio4, 0x0080, 0x0080},
      {"GPIO4 squelched", 0, true, 0x1000, vreg::clk_gpio4, 0x00ff, 0x087f},
      {"GPIO4 released", 0, false, 0x1000, vreg::clk_gpio4, 0x0fff, 0x07ff},
      {"output 7 is GPIO5 (bit 13)", 7, true, 0x2000, vreg::clk_gpio5, 0x0000, 0x0800},
      {"output 1 without bit 13: nothing", 1, true, 0x1000, vreg::clk_gpio5, 0x0000, 0x0000},
      {"DIFFPN squelched clears bit 0", 2, true, 0x0000, vreg::clk_diffpn, 0x0001, 0x0800},
      {"DIFFPN released clears bit 0", 2, false, 0x0000, vreg::clk_diffpn, 0x0fff, 0x07fe},
  };
  for (const Case &c : cases) {
    hostos_retimer_poke(0, vreg::gpio_direction, c.gates);
    hostos_retimer_poke(0, c.reg, c.before);
    // The result is 0 even where the gate bit is clear and nothing changes, so callers cannot tell
    // a skipped output by it.
    EXPECT_EQ(vega_clkout_squelch(0, c.output, c.squelch), 0) << c.what;
    EXPECT_EQ(hostos_retimer_peek(0, c.reg), c.after) << c.what;
  }
  hostos_retimer_log_enable(1);
  hostos_retimer_poke(0, vreg::gpio_direction, 0);
  // Counting writes shows that the gated output is left alone; comparing register values would not
  // notice the same value being written back.
  const uint64_t writes = hostos_retimer_access_count(0, 1);
  EXPECT_EQ(vega_clkout_squelch(0, 0, true), 0);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  EXPECT_EQ(vega_clkout_squelch(0, 2, true), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
}

TEST_F(DiagV0, ClockOutputDump) {
  // GPIO4: enabled (bits 12 and 4 set up), source 37 (beyond the table), /4; GPIO5 off; DIFFPN monitor source 6.
  hostos_retimer_poke(0, vreg::gpio_direction, 0x1010);
  // Bit 15 enables the output, bits 12 and up hold the divider as a power of two (2 gives /4), bit
  // 10 is the !PLL column and the low bits name the source.
  hostos_retimer_poke(0, vreg::clk_gpio4, 0x8000 | 2 << 12 | 0x0400 | 37);
  // Bit 9 is the !SDT column. Source 7 is HRX7 here, whereas the monitor clock's own table below
  // has no name for 7.
  hostos_retimer_poke(0, vreg::clk_gpio5, 0x0200 | 7);
  hostos_retimer_poke(0, vreg::monclk, 0x8000 | 6);
  // Code 3 shows as /6 in the monclk column, and code 0 further down as /1.
  hostos_retimer_poke(0, vreg::monclk_div, 3);
  // The DIFFPN divider sits in bits 4 and up, where 3 gives /8, and bit 8 is the !DSP column. Its
  // enable and source come from the monitor clock register instead.
  hostos_retimer_poke(0, vreg::clk_diffpn, 3 << 4 | 0x0100);
  capture_buffer(8192);
  ASSERT_EQ(vega_clkout_query_dump(0), 0);
  const std::string head =
      "Clock Monitor Output Configuration\n====================================================================\n"
      "  Output  | Enable | Source | Div By          | Squelch If         |\n"
      "          |        |        | clkout | monclk | !PLL | !SDT | !DSP |\n"
      "  --------+--------+--------+--------+--------+------+------+------+\n";
  EXPECT_EQ(buffer_text(), head +
                               "    GPIO4 |      Y |    ??? |     /4 |        |    Y |    N |    N |\n"
                               "    GPIO5 |      N |   HRX7 |     /1 |        |    N |    Y |    N |\n"
                               "   DIFFPN |      Y |    ??? |     /8 | /6     |    N |    N |    Y |\n"
                               "  --------+--------+--------+--------+--------+------+------+------+\n\n");
  struct Src {
    uint16_t code;
    const char *text;
  };
  // Picks codes at the edges of the named ranges: 0 is ZERO, 8 the first HRX entry, 23 the last
  // with a name, and 24 and 0x7f lie past the table.
  const Src sources[] = {{0, "ZERO"}, {2, "???"}, {5, "???"}, {6, "???"}, {7, "???"},
                          {8, "HRX0"}, {23, "LRX1"}, {24, "???"}, {0x7f, "???"}};
  hostos_retimer_poke(0, vreg::monclk_div, 0);
  for (const Src &s : sources) {
    hostos_retimer_poke(0, vreg::monclk, s.code);
    capture_buffer(8192);
    ASSERT_EQ(vega_clkout_query_dump(0), 0);
    char row[96];
    // The codes leave bit 15 clear, so Enable reads N. The /8 remains from the DIFFPN register set
    // above, and the row stops before the squelch columns, which do not vary here.
    snprintf(row, sizeof row, "   DIFFPN |      N | %6s |     /8 |    /1  |", s.text);
    EXPECT_NE(buffer_text().find(row), std::string::npos) << s.code << "\n" << buffer_text();
  }
  // One failing query: nothing at all.
  capture_buffer(8192);
  // Lets the first lock through and fails the second. The output must still be empty, so the dump
  // has to gather its queries before it prints anything.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 1, 1);
  EXPECT_EQ(vega_clkout_query_dump(0), -1);
  EXPECT_EQ(buffer_text(), "");
}

}  // namespace
