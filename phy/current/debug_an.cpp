// Autonegotiation and link-training displays of the debug shell: the line side's AN and LT registers of all
// channels, the full decode of one channel, and one autonegotiation ability entry of the rules report. They only
// read; every decoded field is read afresh, so a display is not a snapshot.
#include <stdio.h>
#include <string.h>

#include <string>

#include "glue/debug.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Turns the line side's autonegotiation and link-training registers into text. One display walks a
// table of registers and prints eight channels per register; the other prints four state blocks
// and then the page words of a single channel. Constant tables hold labels, addresses and value
// names, and small helpers read a register and lay out the text. Name tables are indexed by the
// register value, so the order of their entries is part of the decoding. Boxes and rows are built
// from several prints, so the helpers must run in the order shown.
constexpr const char *an_state_names[] = {
    "0 : STATE_AN_RESET_PD",          "1 : STATE_AN_IDLE",
    "2 : STATE_AN_PMD_IDLE",          "3 : STATE_AN_PMD_10G_NRZ",
    "4 : STATE_AN_TX_DISABLE",        "5 : STATE_AN_ABILITY_DETECT",
    "6 : STATE_AN_ACK_DETECT",        "7 : STATE_AN_COMPLETE_ACK",
    "8 : STATE_AN_GOOD_CHECK",        "9 : STATE_AN_PMD_RECONFIG",
    "10 : STATE_AN_PMD_RECONFIG_LINK_BREAK", "11 : STATE_AN_PMD_DATA_MODE",
    "12 : STATE_AN_PMD_INTF_UP",      "13 : STATE_AN_NP_WAIT",
    "14 : STATE_AN_GOOD",             "15 : STATE_AN_TRAIN_INIT",
    "16 : STATE_AN_TRAIN_ACK_INIT",   "17 : STATE_AN_TRAIN",
    "18 : STATE_AN_RESTART",          "19 : STATE_AN_RESTART_LINK_BREAK",
    "20 : STATE_AN_DO_START",
};

// Indexed by the high byte of the LT state register: 0x0b00 gives 11, STATE_LT_COMPLETE. Values
// from 12 up print "Error".
constexpr const char *lt_state_names[] = {
    "STATE_LT_IDLE",        "STATE_LT_CMD_SEND",        "STATE_LT_CMD_DONE",      "STATE_LT_C0_DEC_SEND",
    "STATE_LT_C0_INC_SEND", "STATE_LT_C0_CMD_DONE",     "STATE_LT_BACKTRACK",     "STATE_LT_BACKTRACK_DONE",
    "STATE_LT_LOC_LP_RR_CHK", "STATE_LT_BUNDLE_STATUS", "STATE_LT_FAIL",          "STATE_LT_COMPLETE",
};

// Takes the length from the array type, so range checks follow a table when entries are added; a
// plain pointer does not compile.
template <typename T, size_t N>
constexpr size_t count(const T (&)[N]) {
  return N;
}

// Indexed by a two-bit field without a range check, so it must keep four entries.
constexpr const char *page_type_names[] = {"No Page", "Base Page", "Next Page", "Extended Next Page"};
// The field has three bits but only five names; 5 to 7 print "Unknown".
constexpr const char *an_status_names[] = {"Busy", "Resolved", "LT Complete", "Complete", "Fail"};
// Twelve names for a four-bit field; 12 to 15 print "Unknown".
constexpr const char *hcd_rate_names[] = {
    "NOT SUPPORTED", "10GBASE_KR/CR", "25GBASE_KR/CR", "25GBASE_KR_S/CR_S", "40GBASE_CR4",  "40GBASE_KR4",
    "50GBASE_KR/CR", "100GBASE_KR2/CR2", "100GBASE_KR4", "100GBASE_CR4", "200GBASE_KR4", "400GBASE_KR8",
};
// Covers all four values of its two-bit field; the lookup has no range check and relies on that.
constexpr const char *fec_names[] = {"FIRECODE", "RS528", "RS544", "NONE"};

// One match bit of the AN status register: its label and the rest of its text line for each value.
struct MatchBit {
  unsigned bit;
  const char *label;
  const char *set;
  const char *clear;
};
constexpr MatchBit match_bits[] = {
    {3, "AN_ACK_NONCE_MATCH", "Link partner echoed nonce equals local device transmitted nonce ",
     "Link partner echoed nonce does not equal local device transmitted nonce "},
    {2, "AN_ABILITY_MATCH", "Three matching consecutive link codewords have been received ",
     "Three matching consecutive link codewordshave not been received, ignoring the Acknowledge bit "},
    {1, "AN_CONSISTENCY_MATCH", "ability_match and acknowledge_match same", "ability_match and acknowledge_match not same"},
    {0, "AN_ACK_MATCH", "link codewords been received with the Acknowledge bit set",
     "link codewords not been received with the Acknowledge bit set"},
};

// A failed read therefore shows up as an ordinary value 0, such as STATE_AN_RESET_PD, "No Page" or
// "Busy", and cannot be told from a real 0.
uint16_t read(uint32_t die, int channel, uint32_t addr) {
  // The register layer gives 0 for a failed host read.
  return vega_reg_channel_read(die, static_cast<uint32_t>(channel), addr);
}

// The mask applies after the shift, so it is given right-aligned: bits 10-12 are shift 10 and mask
// 0x7.
unsigned field(uint32_t die, int channel, uint32_t addr, unsigned shift, unsigned mask) {
  return (read(die, channel, addr) >> shift) & mask;
}

// ---- The eight tables of za115050_internal_status ----

struct StatusTable {
  const char *title;  // after "LINE_"
  uint32_t addr;
};
// Tables print in this order. status_table goes by position: the first two entries get the "Line
// Status" box, so moving an entry changes its frame.
constexpr StatusTable status_tables[] = {
    {"LT_FSM_STATE", anreg::lt_fsm},          {"AN_FSM_STATE", anreg::an_fsm},
    {"LT_EQ_TAP_CM2", anreg::lt_tap_cm2},     {"LT_EQ_TAP_CM1(PRE TAP)", anreg::lt_tap_cm1},
    {"LT_EQ_TAP_CP0(MAIN TAP)", anreg::lt_tap_cp0}, {"LT_EQ_TAP_CP1(POST TAP)", anreg::lt_tap_cp1},
    {"AN_STATUS", anreg::an_status},          {"LT_STATUS", anreg::lt_status},
};
// The layout depends on this count: the 95 dashes of channel_rule are eight cells of 11 plus seven
// separators. The heading makes each channel number from a single character, which works up to
// channel 9.
constexpr int status_channels = 8;
constexpr const char *status_name = "za115050_internal_status";

// n must not be negative: the cast would turn it into a huge length and the string constructor
// would throw.
std::string run(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The text goes through %s, so a percent sign in it is printed as it stands.
void status_line(const std::string &line) { ZERUD_PRINTF(status_name, "%s\n", line.c_str()); }

// The line under the title and after the last table.
std::string channel_rule() { return "+----+" + run('-', 95); }

void status_table(uint32_t die, size_t t) {
  // Each table but the first begins with a line feed, because the row of values before it was left
  // open. Tables 0 and 1 get the full box, later ones just a double rule.
  if (t < 2) {
    if (t == 1) ZERUD_PRINTF(status_name, "\n");  // ends the row of the first table
    status_line("+" + run('-', 100));
    status_line("|" + run(' ', 46) + "Line Status");
    status_line("+" + run('=', 100));
  } else {
    ZERUD_PRINTF(status_name, "\n");
    status_line("+" + run('=', 100));
  }
  status_line("+" + run(' ', 44) + "LINE_" + status_tables[t].title);
  status_line(channel_rule());
  std::string heading = "|Ch# |";
  std::string cells = "+----+";
  for (int ch = 0; ch < status_channels; ++ch) {
    if (ch) {
      heading += "|";
      cells += "+";
    }
    // Five blanks, the digit and five blanks make 11 columns, matching the 11 dashes of the cell
    // rule below.
    heading += run(' ', 5) + static_cast<char>('0' + ch) + run(' ', 5);
    cells += run('-', 11);
  }
  status_line(heading);
  status_line(cells);
  // The row has no line feed of its own: the next table's opening ends it.
  ZERUD_PRINTF(status_name, "      ");
  // Each value takes 12 columns, a cell plus its separator, and the six blanks before the row
  // match the width of "|Ch# |", which keeps values under their channel. Registers are 16 bits
  // wide, so the upper four hex digits are always 0.
  for (int ch = 0; ch < status_channels; ++ch)
    ZERUD_PRINTF(status_name, "0x%08x  ", static_cast<unsigned>(read(die, ch, status_tables[t].addr)));
}

// ---- Blocks of zerud_display_autoneg_state ----

constexpr const char *state_name = "zerud_display_autoneg_state";

// The LT status bits: label, bit, and the text for set and clear.
struct LtBit {
  const char *label;
  unsigned bit;
  const char *set;
  const char *clear;
};
constexpr LtBit lt_bits[] = {
    {"LT_ENABLE", 15, "Enable", "Disable"},
    {"LT_FAIL", 14, "failed ", "No failure "},
    {"LT_COMPLETE", 13, "completed ", "Not completed "},
};

// Prints one line per table entry, from bit 15 down to bit 13. A register value of 0xa000 gives
// Enable, No failure and completed.
void lt_status_lines(uint32_t die, int channel) {
  constexpr const char *n = "zerud_dbg_display_lt_status";
  for (const LtBit &b : lt_bits) {
    const unsigned v = field(die, channel, anreg::lt_status, b.bit, 1);
    ZERUD_PRINTF(n, " %s : ", b.label);
    ZERUD_PRINTF(n, " <%d> - %s\n", v, v ? b.set : b.clear);
  }
}

// One of the four state and status blocks: the box, the decode text and one part.
struct StateBlock {
  const char *title;
  const char *section;
  uint32_t addr;
  // Used here to open the box; the caller must pass the same text again with box_close.
  const char *summary;
  const char *raw_label;  // the raw-data line is "\n <raw_label> : <0x%08X> \n"
};

// Prints the title, the section text and the raw value, then leaves the box open so that the
// caller can add decoded lines before closing it. The raw value is handed back through value,
// which must not be NULL.
void state_block(const StateBlock &b, uint32_t die, int channel, uint16_t *value) {
  zerud_dbg_display_format(b.title, box_full);
  zerud_parse_and_display_xml(b.section);
  *value = read(die, channel, b.addr);
  zerud_dbg_display_format(b.summary, box_open);
  ZERUD_PRINTF(state_name, "\n %s : <0x%08X> \n", b.raw_label, static_cast<unsigned>(*value));
}

// A page group: three blocks (LO, MID, HI), each with an LTX and an LRX part. Texts are put together from the
// pieces below and the word's name.
struct PageGroup {
  const char *title;    // + word + " DECODE"
  const char *section;  // + word
  const char *summary;  // "<---- " side " " summary word " Summary ---->"
  const char *raw_ltx;  // "\n " raw word raw_tail " : <0x%08X> \n"
  const char *raw_lrx;
  const char *raw_tail;
  uint32_t ltx_base;
  uint32_t lrx_base;
  // Called with die, channel, word and side, the same word and side that chose the register of the
  // raw line. It gets no value, so it has to obtain the register content itself.
  void (*decode)(uint32_t, int, int, int);
};

// Blocks print in this order. The message group has the same raw label for both sides, so there
// only the summary line tells LTX from LRX.
constexpr PageGroup page_groups[] = {
    {"LTX AN-LP-LINK-CW-", "AN-LP-LINK-CW-", "AN LP LINK CW ", "LTX AN-LP-LINK-CW-", "LRX AN-LP-LINK-CW-",
     " RAW-DATA", anreg::ltx_link_cw, anreg::lrx_link_cw, zerud_dbg_display_lp_link_cw},
    {"AN-LP-NP-MESSAGE-", "AN-LP-NP-MESSAGE-", "AN NP MESSAGE ", "AN-LP-NP-MESSAGE-", "AN-LP-NP-MESSAGE-",
     " RAW Data", anreg::ltx_np_message, anreg::lrx_np_message, zerud_dbg_display_lp_np_message},
    {"AN-LP-NP-EXT-", "AN-LP-NP-EXT-", "AN NP EXT ", "LTX AN-LP-NP-EXT-", "LRX AN-LP-NP-EXT-", " RAW-DATA",
     anreg::ltx_np_ext, anreg::lrx_np_ext, zerud_dbg_display_lp_np_ext},
};

struct PageWord {
  int word;
  const char *name;
};
constexpr PageWord page_words[] = {{page_word_lo, "LO"}, {page_word_mid, "MID"}, {page_word_hi, "HI"}};

// Any side other than page_side_ltx is labelled LRX. For the last group, word MID and side LRX,
// the summary reads "<---- LRX AN NP EXT MID Summary ---->" and the raw label is "LRX
// AN-LP-NP-EXT-MID RAW-DATA".
void page_part(const PageGroup &g, const PageWord &w, uint32_t die, int channel, int side) {
  const bool ltx = side == page_side_ltx;
  // Built once and used for both box_open and box_close, so the two lines cannot differ.
  const std::string summary =
      std::string("<---- ") + (ltx ? "LTX " : "LRX ") + g.summary + w.name + " Summary ---->";
  const uint16_t v = read(die, channel, page_addr(g.ltx_base, g.lrx_base, w.word, side));
  zerud_dbg_display_format(summary.c_str(), box_open);
  ZERUD_PRINTF(state_name, "\n %s%s%s : <0x%08X> \n", ltx ? g.raw_ltx : g.raw_lrx, w.name, g.raw_tail,
               static_cast<unsigned>(v));
  g.decode(die, channel, w.word, side);
  zerud_dbg_display_format(summary.c_str(), box_close);
}

// Title and section text appear once per word, followed by the LTX part and the LRX part. With the
// last group and word HI the title is "AN-LP-NP-EXT-HI DECODE".
void page_block(const PageGroup &g, const PageWord &w, uint32_t die, int channel) {
  const std::string title = std::string(g.title) + w.name + " DECODE";
  const std::string section = std::string(g.section) + w.name;
  zerud_dbg_display_format(title.c_str(), box_full);
  zerud_parse_and_display_xml(section.c_str());
  page_part(g, w, die, channel, page_side_ltx);
  page_part(g, w, die, channel, page_side_lrx);
}

}  // namespace

void za115050_internal_status(uint32_t die) {
  for (size_t t = 0; t < count(status_tables); ++t) status_table(die, t);
  // Ends the last table's row; without it the closing rule would continue on the line of values.
  ZERUD_PRINTF(status_name, "\n");
  status_line(channel_rule());
}

// Decodes the status register from the top bits down. If it holds 0x8540 throughout, the page type
// is 2 (Next Page), autoneg able is 0, the status is 1 (Resolved), the rate is 5 (40GBASE_KR4),
// FEC is 0 (FIRECODE) and the four match bits are clear.
void zerud_dbg_display_an_status(uint32_t die, int channel) {
  constexpr const char *n = "zerud_dbg_display_an_status";
  unsigned v = field(die, channel, anreg::an_status, 14, 0x3);
  ZERUD_PRINTF(n, "\n AN_PAGE_TYPE : ");
  ZERUD_PRINTF(n, "<%d> %s\n", v, page_type_names[v]);

  v = field(die, channel, anreg::an_status, 13, 0x1);
  ZERUD_PRINTF(n, "\n AN_LP_AUTONEG_ABLE : ");
  ZERUD_PRINTF(n, "<%d> %s \n", v, v ? "Enable" : "Disable");

  v = field(die, channel, anreg::an_status, 10, 0x7);
  ZERUD_PRINTF(n, "\n AN_STATUS : ");
  // The layout depends on the value: 3 prints as "<3> Complete" but 4 as "4 - Fail". A program
  // that parses this text has to accept both forms.
  if (v < 4)
    ZERUD_PRINTF(n, " <%d> %s \n", v, an_status_names[v]);
  else
    ZERUD_PRINTF(n, " %d - %s \n", v, v < count(an_status_names) ? an_status_names[v] : "Unknown");

  v = field(die, channel, anreg::an_status, 6, 0xf);
  ZERUD_PRINTF(n, "\n AN_HCD_RATE : ");
  // Here the bracketed form covers only 0 and 1; 2 to 11 use the dash, and higher values have
  // neither brackets nor dash.
  if (v < 2)
    ZERUD_PRINTF(n, " <%d> %s\n", v, hcd_rate_names[v]);
  else if (v < count(hcd_rate_names))
    ZERUD_PRINTF(n, " %d - %s\n", v, hcd_rate_names[v]);
  else
    ZERUD_PRINTF(n, " %d Unknown \n", v);

  v = field(die, channel, anreg::an_status, 4, 0x3);
  ZERUD_PRINTF(n, "\n AN_FEC Negotiated - ");
  ZERUD_PRINTF(n, " %d - %s\n", v, fec_names[v]);

  for (const MatchBit &m : match_bits) {
    v = field(die, channel, anreg::an_status, m.bit, 0x1);
    ZERUD_PRINTF(n, "\n %s - ", m.label);
    ZERUD_PRINTF(n, " %d - ", v);
    ZERUD_PRINTF(n, "%s\n", v ? m.set : m.clear);
  }
}

// Each state block follows the same order: state_block opens the box, decoded lines follow, and
// box_close repeats the summary text. Only the AN state is decoded from v; the other three blocks
// refill v for the raw line but decode from further reads, so under a changing link the decoded
// text may disagree with the raw value above it.
void zerud_display_autoneg_state(uint32_t die, int channel) {
  uint16_t v = 0;
  state_block({"AN-FSM-STATE DECODE", "AN-FSM-STATE", anreg::an_fsm, "<---- AN FSM State Summary ---->",
               "AN_FSM_STATE RAW Data"},
              die, channel, &v);
  // The whole 16-bit value is the state number.
  ZERUD_PRINTF(state_name, "\n AN_FSM_STATE : <%s> \n",
               v < count(an_state_names) ? an_state_names[v] : "ERROR - STATE_AN_ERROR");
  zerud_dbg_display_format("<---- AN FSM State Summary ---->", box_close);

  state_block({"AN-STATUS DECODE", "AN-STATUS", anreg::an_status, "<---- AN Status Summary ---->",
               "AN-STATUS RAW DATA"},
              die, channel, &v);
  zerud_dbg_display_an_status(die, channel);
  zerud_dbg_display_format("<---- AN Status Summary ---->", box_close);

  state_block({"LT-STATUS DECODE", "LT-STATUS", anreg::lt_status, "<---- LT Status Summary ---->",
               "LT-STATUS RAW DATA"},
              die, channel, &v);
  lt_status_lines(die, channel);
  zerud_dbg_display_format("<---- LT Status Summary ---->", box_close);

  state_block({"LT-FSM-STATE DECODE", "LT-FSM-STATE", anreg::lt_fsm, "<---- LT FSM State Summary ---->",
               "LT-FSM-STATE RAW-DATA"},
              die, channel, &v);
  // The LT state sits in bits 8-15, unlike the AN state, which takes the whole register; the low
  // byte is visible only in the raw line.
  const unsigned lt = field(die, channel, anreg::lt_fsm, 8, 0xff);
  ZERUD_PRINTF(state_name, "\n LT_FSM_STATE : %s \n", lt < count(lt_state_names) ? lt_state_names[lt] : "Error");
  zerud_dbg_display_format("<---- LT FSM State Summary ---->", box_close);

  // Three groups of three words make nine blocks, each with an LTX and an LRX part: all words of
  // one group print before the next group starts.
  for (const PageGroup &g : page_groups)
    for (const PageWord &w : page_words) page_block(g, w, die, channel);
}

// Prints each flag as programmed::readback, so a mismatch shows within one line. Both arrays are
// read without a check and must hold at least 10 bytes: the advertize flag and three flags for
// each of three FEC types.
void za115050_dbg_dump_kran_capabilities(int side, const char *name, const uint8_t *programmed,
                                         const uint8_t *readback) {
  constexpr const char *n = "za115050_dbg_dump_kran_capabilities";
  static constexpr const char *fec_types[] = {"VEGA_FEC_TYPE_FIRECODE", "VEGA_FEC_TYPE_RS528", "VEGA_FEC_TYPE_RS544"};
  // Only the low 8 bits of side count, so 256 would print as "host"; values other than 0 and 1
  // print as "unknown".
  const uint8_t s = static_cast<uint8_t>(side);
  const char *side_name = s == 0 ? "host" : s == 1 ? "line" : "unknown";
  // Any nonzero byte prints as true, so two different nonzero bytes look equal in the output.
  auto tf = [](uint8_t b) { return b ? "true" : "false"; };
  ZERUD_PRINTF(n, "kran.%s.an.%s.advertize = %s::%s \n", side_name, name, tf(programmed[0]), tf(readback[0]));
  // After the advertize flag: capable, request and passthrough per FEC type.
  for (size_t f = 0; f < count(fec_types); ++f) {
    // The groups start at 1, 4 and 7, and the last byte read is 7 + 2 = 9. The order of fec_types
    // must match the order of these groups in the arrays.
    const size_t at = 1 + 3 * f;
    ZERUD_PRINTF(n, "kran.%s.an.%s.fec[%s].capable = %s::%s \n", side_name, name, fec_types[f], tf(programmed[at]),
                 tf(readback[at]));
    ZERUD_PRINTF(n, "kran.%s.an.%s.fec[%s].request = %s::%s \n", side_name, name, fec_types[f],
                 tf(programmed[at + 1]), tf(readback[at + 1]));
    ZERUD_PRINTF(n, "kran.%s.an.%s.fec[%s].passthroughs= %s::%s \n", side_name, name, fec_types[f],
                 tf(programmed[at + 2]), tf(readback[at + 2]));
  }
}

}  // namespace VEGA_NS
