// The autonegotiation displays and their building blocks: boxes, decode texts, the link partner's page decoders
// (against IEEE 802.3 Clause 73's base page layout), the AN/LT state and status decodes, the eight-table status
// report and the ability entries of the rules report. Registers are set on the simulated retimer at each
// channel's final address.
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "debug_test.h"
#include "glue/debug.h"

namespace {

using debugtest::count;
using namespace VEGA_NS;

// Prints of the code under test land in a 1 MiB capture buffer. A test pokes a channel's
// registers, calls one display function and collects its text with take(), which also empties the
// buffer, so each comparison sees the output since the last take() and nothing older.
class Display : public debugtest::DebugTest {
 protected:
  void SetUp() override {
    DebugTest::SetUp();
    capture_buffer(1 << 20);
  }
  std::string take() {
    std::string t = buffer_text();
    // Setting the used count back to 0 makes the next print start at the front of the buffer. The
    // text has to be copied out before this.
    ctx_.print_buf_used = 0;
    return t;
  }
  // addr is the register's per-channel base address. chan_addr turns it into the address of this
  // channel's own copy on die 0, so a display that reads the wrong channel misses the value.
  void poke(uint32_t channel, uint32_t addr, uint16_t v) { hostos_retimer_poke(0, chan_addr(channel, addr), v); }
};

// 110 characters in all: two brackets, 107 fill characters and the line end. The log test below
// counts on that number.
std::string box_line(char fill) { return "[" + std::string(107, fill) + "]\n"; }

// ---- Boxes ----

TEST_F(Display, BoxModes) {
  // A text is padded to 106 characters and followed by one space, so "title" gets 101 spaces of
  // padding. At 106 characters no padding is left, and a longer text is printed whole and pushes
  // the closing bracket out. Closing a box drops the text it is given, and mode 0 prints nothing
  // at all.
  const std::string border = box_line('-'), blank = box_line(' ');
  const std::string t106(106, 'a'), t120(120, 'b');
  struct Case {
    const char *text;
    int mode;
    std::string want;
  } cases[] = {
      {nullptr, box_open, "\n" + border + blank + blank},
      {"title", box_open, "\n" + border + blank + blank + "[title" + std::string(101, ' ') + " ]\n"},
      {t106.c_str(), box_open, "\n" + border + blank + blank + "[" + t106 + " ]\n"},
      {t120.c_str(), box_open, "\n" + border + blank + blank + "[" + t120 + " ]\n"},
      {"ignored", box_close, blank + border + "\n"},
      {nullptr, box_close, blank + border + "\n"},
      {"title", box_full, "\n" + border + blank + blank + "[title" + std::string(101, ' ') + " ]\n" + blank + border + "\n"},
      {"title", 0, ""},
  };
  for (const Case &c : cases) {
    zerud_dbg_display_format(c.text, c.mode);
    EXPECT_EQ(take(), c.want) << (c.text ? c.text : "NULL") << " mode " << c.mode;
  }
  // The text line is 109 characters up to 106 of text, longer with more.
  EXPECT_EQ(border.size(), 110u);
  zerud_dbg_display_format(t120.c_str(), box_open);
  const std::string t = take();
  // Searching back from size - 2 steps over the final line end and finds the one before it, which
  // leaves the last line alone: 1 bracket + 120 characters + 2 for the space and bracket + 1 line
  // end = 124.
  EXPECT_EQ(t.substr(t.rfind('\n', t.size() - 2) + 1).size(), 124u);
}

TEST_F(Display, BoxBordersReachTheLogCallbackOneCharacterAtATime) {
  // With no print buffer attached the prints go to the log callback instead, where each print is
  // an entry of its own with the function's name in front.
  ctx_.print_buf = nullptr;
  zerud_dbg_display_format(nullptr, box_open);
  const std::vector<std::string> l = logs();
  // One entry for the leading line end, then a border and two blank lines of 110 entries each, 331
  // in all. Entry 1 is the opening bracket, 2 to 108 are the dashes, 109 is the closing bracket
  // and 110 the line end.
  ASSERT_EQ(l.size(), 1u + 3 * 110u);
  EXPECT_EQ(l[0], "zerud_dbg_display_format: \n");
  EXPECT_EQ(l[1], "zerud_dbg_display_format: [");
  EXPECT_EQ(l[2], "zerud_dbg_display_format: -");
  EXPECT_EQ(l[109], "zerud_dbg_display_format: ]");
  EXPECT_EQ(l[110], "zerud_dbg_display_format: \n");
  hostos_phyhost_log_clear();
  zerud_dbg_display_format("title", box_full);
  EXPECT_EQ(log_count("[title"), 1u);
  // The text line is a single entry, unlike the borders and blanks: 1 + 330 for the opening, 1 for
  // the title, 220 for the closing blank and border, and 1 for the last line end, 553 together.
  EXPECT_EQ(logs().size(), 1u + 3 * 110u + 1u + 2 * 110u + 1u);
}

// ---- Decode texts ----

TEST_F(Display, DecodeTextSections) {
  // Each piece read from the stream is printed with a space before it and a space and line end
  // after it. A piece keeps its own line end, hence the extra " \n" after whole lines. The 300
  // characters are longer than one piece and come out as 127 + 127 + 46, and only the last piece
  // carries the line end.
  const std::string a300(300, 'a');
  struct Case {
    const char *what;
    std::string stream;
    const char *keyword;
    std::string want;
  } cases[] = {
      {"three lines", "x\n<K>\nhello\n</K>\ny\n", "K", " hello\n \n Parser End \n </K>\n \n"},
      {"first section only", "<K>\none\n</K>\n<K>\ntwo\n</K>\n", "K", " one\n \n Parser End \n </K>\n \n"},
      {"keyword inside a line", "aKb\nz\nK\n", "K", " z\n \n Parser End \n K\n \n"},
      {"missing keyword", "a\nb\n", "K", "XML parser error \n"},
      {"keyword on the last line", "a\n<K>\n", "K", ""},
      {"keyword on the last line, no line end", "a\n<K>", "K", ""},
      {"no closing line", "<K>\none\ntwo", "K", " one\n \n two \n"},
      {"long line in pieces of 127", "<K>\n" + a300 + "\n</K>\n", "K",
       " " + std::string(127, 'a') + " \n " + std::string(127, 'a') + " \n " + std::string(46, 'a') + "\n \n" +
           " Parser End \n </K>\n \n"},
  };
  // The keyword matches anywhere in a line. The first match opens the section and the next line
  // that holds it closes it, after "Parser End". A section that runs into the end of the stream
  // just stops, without that line, and a keyword on the last line gives no output, not the error
  // text.
  for (const Case &c : cases) {
    decode_text(c.stream);
    zerud_parse_and_display_xml(c.keyword);
    EXPECT_EQ(take(), c.want) << c.what;
    // Every call starts from the top of the stream.
    zerud_parse_and_display_xml(c.keyword);
    // The second call would find the keyword already passed, or start in the middle of the text,
    // if the stream were not rewound.
    EXPECT_EQ(take(), c.want) << c.what << ", again";
  }
}

// A missing stream prints nothing, not even the error text. A read error counts as the end of the
// stream: lines already shown stay, without "Parser End", and an error before the keyword was
// found gives the same message as a missing keyword.
TEST_F(Display, DecodeTextWithoutAStreamOrWithAReadErrorEndsQuietly) {
  zerud_parse_and_display_xml("K");
  EXPECT_EQ(take(), "");
  decode_text_failing("<K>\nline\n");
  zerud_parse_and_display_xml("K");
  EXPECT_EQ(take(), " line\n \n");
  decode_text_failing("a\n");
  zerud_parse_and_display_xml("K");
  EXPECT_EQ(take(), "XML parser error \n");
}

// ---- Page decoders ----

using Decoder = void (*)(uint32_t, int, int, int);

// Word 1 selects LO, 2 selects MID, and the other values tried (0, 3 and 4) select HI. Side 2
// selects the LTX copy, while 0 and 1 select LRX. The values put ones next to the fields to catch
// a wrong mask or shift: 0x0fff in HI must show 0 because the field is the top four bits, and
// 0x1000 in LO sets bit 12, which belongs to no line.
TEST_F(Display, PageDecodersPickTheirWordAndCopy) {
  struct Case {
    const char *what;
    Decoder decode;
    int word, side;
    uint32_t addr;  // the register that must feed the lines
    uint16_t value;
    std::string want;
  } cases[] = {
      {"base LO", zerud_dbg_display_lp_link_cw, 1, 2, vreg::line_tx_page, 0xffff,
       " NEXT_PAGE : <1> \n ACK : <1> \n REMOTE_FAULT : <1> \n PAUSE_CAPABILITY : <3> \n ECHOED_NONCE : <31> \n"
       " SELECTOR : <31> \n"},
      {"base MID", zerud_dbg_display_lp_link_cw, 2, 2, 0x1e220b, 0xffe1,
       " TECH_ABILITY_LO : <2047> \n TX_NONCE : <1> \n"},
      {"base HI", zerud_dbg_display_lp_link_cw, 3, 2, 0x1e220c, 0x0fff, " TECH_ABILITY_HI : <0> \n"},
      {"base HI by word 0", zerud_dbg_display_lp_link_cw, 0, 2, 0x1e220c, 0x5000, " TECH_ABILITY_HI : <5> \n"},
      {"base HI by word 4, LRX by side 0", zerud_dbg_display_lp_link_cw, 4, 0, vreg::line_rx_page + 2, 0xa000,
       " TECH_ABILITY_HI : <10> \n"},
      {"base LO, LRX by side 1", zerud_dbg_display_lp_link_cw, 1, 1, vreg::line_rx_page, 0x1000,
       " NEXT_PAGE : <0> \n ACK : <0> \n REMOTE_FAULT : <0> \n PAUSE_CAPABILITY : <0> \n ECHOED_NONCE : <0> \n"
       " SELECTOR : <0> \n"},
      {"message LO", zerud_dbg_display_lp_np_message, 1, 2, vreg::line_tx_np_message, 0xa805,
       " NEXT_PAGE : <1> \n ACK : <0> \n MESSAGE_PAGE : <1> \n ACK2 : <0> \n TOGGLE : <1> \n MESSAGE_CODE : <5> \n"},
      {"message MID", zerud_dbg_display_lp_np_message, 2, 1, 0x1e4a11, 0xffff, " OUI_HI : <2047> \n"},
      {"message HI", zerud_dbg_display_lp_np_message, 3, 2, 0x1e220f, 0xf800, " OUI_HI : <0> \n"},
      {"extended LO", zerud_dbg_display_lp_np_ext, 1, 2, vreg::line_tx_np_ext, 0x0603,
       " NEXT_PAGE : <0> \n ACK : <0> \n MESSAGE_PAGE : <0> \n ACK2 : <0> \n TOGGLE : <0> \n OUI_LO : <3> \n"
       " EXT_TECH_ABILITY : <3> \n"},
      {"extended MID", zerud_dbg_display_lp_np_ext, 2, 1, vreg::line_rx_np_ext + 1, 0x0320,
       " 50GBASE_CR2 : <1> \n 50GBASE_KR2 : <1> \n 25GBASE_CR1 : <1> \n 25GBASE_KR1 : <0> \n"},
      {"extended HI", zerud_dbg_display_lp_np_ext, 3, 1, 0x1e4a15, 0xfaff, " FEC_CONTROL : <10> \n"},
  };
  hostos_retimer_log_enable(1);
  for (const Case &c : cases) {
    poke(6, c.addr, c.value);
    // Clearing after the poke and just before the decode leaves only this decoder's accesses in
    // the log.
    hostos_retimer_log_clear();
    c.decode(0, 6, c.word, c.side);
    EXPECT_EQ(take(), c.want) << c.what;
    // Each line reads afresh, and only the selected register of channel 6.
    hostos_retimer_access e;
    size_t reads = 0;
    // The log is walked until an index past the last entry is refused. A write, or an access to
    // another word, side or channel, fails here even when the printed text happens to be right.
    for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) {
      EXPECT_EQ(e.addr, chan_addr(6, c.addr)) << c.what;
      EXPECT_FALSE(e.write) << c.what;
      ++reads;
    }
    // One read for each printed line: base LO prints six lines and must read its register six
    // times, while base HI prints one and reads once.
    EXPECT_EQ(reads, static_cast<size_t>(count(c.want, "\n"))) << c.what;
  }
}

// IEEE 802.3 Clause 73 base page: D0-D4 selector (1 = IEEE 802.3), D5-D9 echoed nonce, D10-D11 pause C0-C1, D13
// remote fault, D14 acknowledge, D15 next page, D16-D20 transmitted nonce, D21-D31 technology ability A0-A10;
// the chip keeps D0-D15 in LO, D16-D31 in MID and D32-D47 in HI.
struct BasePage {
  uint64_t selector, echoed_nonce, pause, remote_fault, ack, next_page, tx_nonce, abilities;
  // The fields are joined without masks, so each value must fit its width, such as 5 bits for a
  // nonce and 11 for the abilities. A larger one would spill into the next field and spoil the
  // expected text.
  uint64_t bits() const {
    return selector | echoed_nonce << 5 | pause << 10 | remote_fault << 13 | ack << 14 | next_page << 15 |
           tx_nonce << 16 | abilities << 21;
  }
};

TEST_F(Display, BasePagesDecodeToTheirClause73Fields) {
  const BasePage pages[] = {
      // 10GBASE-KR (A2) and 100GBASE-CR4 (A8), symmetric pause, acknowledged.
      {1, 0x15, 1, 0, 1, 0, 0x0a, 1u << 2 | 1u << 8},
      // 25GBASE-KR/CR (A10) with a next page and remote fault, both pause bits.
      {1, 0x1f, 3, 1, 0, 1, 0x1f, 1u << 10},
      // 1000BASE-KX (A0) only, nothing else set.
      {1, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const BasePage &p : pages) {
    const uint64_t d = p.bits();
    // The first page gives LO = 1 + 0x15 << 5 + 1 << 10 + 1 << 14 = 0x46a1 and MID = 0x0a + 0x104
    // << 5 = 0x208a. The display must turn them back into echoed nonce 21, abilities 260 and
    // transmitted nonce 10. HI is 0 for these pages, as no field reaches bit 32.
    for (int w = 0; w < 3; ++w) poke(2, vreg::line_rx_page + w, static_cast<uint16_t>(d >> (16 * w)));
    zerud_dbg_display_lp_link_cw(0, 2, 1, 1);
    zerud_dbg_display_lp_link_cw(0, 2, 2, 1);
    const std::string want = " NEXT_PAGE : <" + std::to_string(p.next_page) + "> \n ACK : <" + std::to_string(p.ack) +
                             "> \n REMOTE_FAULT : <" + std::to_string(p.remote_fault) + "> \n PAUSE_CAPABILITY : <" +
                             std::to_string(p.pause) + "> \n ECHOED_NONCE : <" + std::to_string(p.echoed_nonce) +
                             "> \n SELECTOR : <" + std::to_string(p.selector) + "> \n TECH_ABILITY_LO : <" +
                             std::to_string(p.abilities) + "> \n TX_NONCE : <" + std::to_string(p.tx_nonce) + "> \n";
    EXPECT_EQ(take(), want) << std::hex << d;
  }
}

// ---- AN status and state decodes ----

TEST_F(Display, AnStatusFieldByField) {
  // All ones and all zeros show both ends of every field: the page type in bits 14-15, the autoneg
  // flag in 13, the status in 10-12, the rate in 6-9, the FEC in 4-5 and the four match flags in
  // 0-3. All ones also drives the status and the rate into their unknown texts.
  struct Case {
    uint16_t value;
    std::string want;
  } cases[] = {
      {0xffff,
       "\n AN_PAGE_TYPE : <3> Extended Next Page\n\n AN_LP_AUTONEG_ABLE : <1> Enable \n\n AN_STATUS :  7 - Unknown \n"
       "\n AN_HCD_RATE :  15 Unknown \n\n AN_FEC Negotiated -  3 - NONE\n"
       "\n AN_ACK_NONCE_MATCH -  1 - Link partner echoed nonce equals local device transmitted nonce \n"
       "\n AN_ABILITY_MATCH -  1 - Three matching consecutive link codewords have been received \n"
       "\n AN_CONSISTENCY_MATCH -  1 - ability_match and acknowledge_match same\n"
       "\n AN_ACK_MATCH -  1 - link codewords been received with the Acknowledge bit set\n"},
      {0x0000,
       "\n AN_PAGE_TYPE : <0> No Page\n\n AN_LP_AUTONEG_ABLE : <0> Disable \n\n AN_STATUS :  <0> Busy \n"
       "\n AN_HCD_RATE :  <0> NOT SUPPORTED\n\n AN_FEC Negotiated -  0 - FIRECODE\n"
       "\n AN_ACK_NONCE_MATCH -  0 - Link partner echoed nonce does not equal local device transmitted nonce \n"
       "\n AN_ABILITY_MATCH -  0 - Three matching consecutive link codewordshave not been received, ignoring the "
       "Acknowledge bit \n"
       "\n AN_CONSISTENCY_MATCH -  0 - ability_match and acknowledge_match not same\n"
       "\n AN_ACK_MATCH -  0 - link codewords not been received with the Acknowledge bit set\n"},
  };
  for (const Case &c : cases) {
    poke(1, anreg::an_status, c.value);
    zerud_dbg_display_an_status(0, 1);
    EXPECT_EQ(take(), c.want) << std::hex << c.value;
  }
  // The named values in between.
  struct Field {
    uint16_t value;
    const char *line;
  } fields[] = {
      {1 << 14, "<1> Base Page\n"},        {2 << 14, "<2> Next Page\n"},       {1 << 10, " <1> Resolved \n"},
      {2 << 10, " <2> LT Complete \n"},    {3 << 10, " <3> Complete \n"},      {4 << 10, " 4 - Fail \n"},
      {5 << 10, " 5 - Unknown \n"},        {1 << 6, " <1> 10GBASE_KR/CR\n"},   {2 << 6, " 2 - 25GBASE_KR/CR\n"},
      {3 << 6, " 3 - 25GBASE_KR_S/CR_S\n"}, {4 << 6, " 4 - 40GBASE_CR4\n"},   {5 << 6, " 5 - 40GBASE_KR4\n"},
      {6 << 6, " 6 - 50GBASE_KR/CR\n"},    {7 << 6, " 7 - 100GBASE_KR2/CR2\n"}, {8 << 6, " 8 - 100GBASE_KR4\n"},
      {9 << 6, " 9 - 100GBASE_CR4\n"},     {10 << 6, " 10 - 200GBASE_KR4\n"}, {11 << 6, " 11 - 400GBASE_KR8\n"},
      {12 << 6, " 12 Unknown \n"},         {1 << 4, " 1 - RS528\n"},           {2 << 4, " 2 - RS544\n"},
  };
  // Each value sets one field and leaves the rest 0, so the text sought can come from that field
  // alone. 5 is the first status and 12 the first rate without a name.
  for (const Field &f : fields) {
    poke(1, anreg::an_status, f.value);
    zerud_dbg_display_an_status(0, 1);
    EXPECT_NE(take().find(f.line), std::string::npos) << std::hex << f.value;
  }
}

// The cases sit on both sides of each limit. For the AN state 20 is the last name and 21 an error,
// and 0x0114 is an error although its low byte is 20, so the compare must not stop at the low
// byte. The LT state is the high byte: 0x0b00 and 0x0bff are both state 11, and 0x0c00 is the
// first error. The LT status flags are the top three bits, which 0x1fff leaves clear.
TEST_F(Display, StateNamesAndTheirLimits) {
  struct Case {
    uint32_t addr;
    uint16_t value;
    const char *line;
  } cases[] = {
      {anreg::an_fsm, 0, "\n AN_FSM_STATE : <0 : STATE_AN_RESET_PD> \n"},
      {anreg::an_fsm, 20, "\n AN_FSM_STATE : <20 : STATE_AN_DO_START> \n"},
      {anreg::an_fsm, 21, "\n AN_FSM_STATE : <ERROR - STATE_AN_ERROR> \n"},
      {anreg::an_fsm, 0x0114, "\n AN_FSM_STATE : <ERROR - STATE_AN_ERROR> \n"},
      {anreg::lt_fsm, 0x0000, "\n LT_FSM_STATE : STATE_LT_IDLE \n"},
      {anreg::lt_fsm, 0x0b00, "\n LT_FSM_STATE : STATE_LT_COMPLETE \n"},
      {anreg::lt_fsm, 0x0bff, "\n LT_FSM_STATE : STATE_LT_COMPLETE \n"},
      {anreg::lt_fsm, 0x0c00, "\n LT_FSM_STATE : Error \n"},
      {anreg::lt_status, 0xe000, " LT_ENABLE :  <1> - Enable\n LT_FAIL :  <1> - failed \n LT_COMPLETE :  <1> - completed \n"},
      {anreg::lt_status, 0x1fff,
       " LT_ENABLE :  <0> - Disable\n LT_FAIL :  <0> - No failure \n LT_COMPLETE :  <0> - Not completed \n"},
  };
  // The registers of channel 3 keep the values of earlier cases, and the call prints the whole
  // report, so each case looks only for the line of the register it has just set.
  for (const Case &c : cases) {
    poke(3, c.addr, c.value);
    zerud_display_autoneg_state(0, 3);
    EXPECT_NE(take().find(c.line), std::string::npos) << std::hex << c.addr << " " << c.value;
  }
}

TEST_F(Display, AutonegStateBlocksInOrderWithTheirTexts) {
  // Every section of the decode text says which block it belongs to.
  const char *const sections[] = {
      "AN-FSM-STATE",         "AN-STATUS",            "LT-STATUS",          "LT-FSM-STATE",
      "AN-LP-LINK-CW-LO",     "AN-LP-LINK-CW-MID",    "AN-LP-LINK-CW-HI",   "AN-LP-NP-MESSAGE-LO",
      "AN-LP-NP-MESSAGE-MID", "AN-LP-NP-MESSAGE-HI",  "AN-LP-NP-EXT-LO",    "AN-LP-NP-EXT-MID",
      "AN-LP-NP-EXT-HI",
  };
  // Each section holds its own number, so the text under a title proves which keyword was looked
  // up.
  std::string stream;
  for (size_t i = 0; i < 13; ++i)
    stream += std::string("<") + sections[i] + ">\nblock " + std::to_string(i) + "\n</" + sections[i] + ">\n";
  decode_text(stream);
  // Different values in the two copies of the extended page's HI word let the raw lines below show
  // that LTX and LRX are not swapped.
  poke(4, vreg::line_tx_np_ext + 2, 0x1234);
  poke(4, vreg::line_rx_np_ext + 2, 0x4321);
  zerud_display_autoneg_state(0, 4);
  const std::string t = take();
  size_t at = 0;
  const char *const titles[] = {
      "AN-FSM-STATE DECODE",        "AN-STATUS DECODE",           "LT-STATUS DECODE",
      "LT-FSM-STATE DECODE",        "LTX AN-LP-LINK-CW-LO DECODE", "LTX AN-LP-LINK-CW-MID DECODE",
      "LTX AN-LP-LINK-CW-HI DECODE", "AN-LP-NP-MESSAGE-LO DECODE", "AN-LP-NP-MESSAGE-MID DECODE",
      "AN-LP-NP-MESSAGE-HI DECODE", "AN-LP-NP-EXT-LO DECODE",     "AN-LP-NP-EXT-MID DECODE",
      "AN-LP-NP-EXT-HI DECODE",
  };
  // Each search starts where the last one ended, so the blocks must come in this order with their
  // text after their title. The line end after the number keeps "block 1" from matching "block
  // 10".
  for (size_t i = 0; i < 13; ++i) {
    const size_t title = t.find(std::string("[") + titles[i] + " ", at);
    ASSERT_NE(title, std::string::npos) << titles[i];
    const size_t text =
        t.find(" block " + std::to_string(i) + "\n \n Parser End \n </" + sections[i] + ">\n \n", title);
    ASSERT_NE(text, std::string::npos) << sections[i];
    at = text;
  }
  EXPECT_EQ(count(t, "XML parser error"), 0u);
  // The first four blocks have one summary heading each. The nine page blocks have two, one for
  // LTX and one for LRX, which makes 22.
  EXPECT_EQ(count(t, "[<---- "), 4u + 9u * 2u);
  for (const char *piece : {
           "[<---- AN FSM State Summary ---->", "\n AN_FSM_STATE RAW Data : <0x00000000> \n",
           "\n AN-STATUS RAW DATA : <0x00000000> \n", "\n LT-STATUS RAW DATA : <0x00000000> \n",
           "\n LT-FSM-STATE RAW-DATA : <0x00000000> \n", "[<---- LTX AN LP LINK CW MID Summary ---->",
           "\n LRX AN-LP-LINK-CW-HI RAW-DATA : <0x00000000> \n", "[<---- LRX AN NP MESSAGE HI Summary ---->",
           "[<---- LTX AN NP EXT LO Summary ---->",
           "[<---- LRX AN NP EXT MID Summary ---->", "\n LTX AN-LP-NP-EXT-LO RAW-DATA : <0x00000000> \n",
           "\n LRX AN-LP-NP-EXT-MID RAW-DATA : <0x00000000> \n", "\n LTX AN-LP-NP-EXT-HI RAW-DATA : <0x00001234> \n",
           "\n LRX AN-LP-NP-EXT-HI RAW-DATA : <0x00004321> \n"})
    EXPECT_EQ(count(t, piece), 1u) << piece;
  // Each message raw line is printed for both copies.
  EXPECT_EQ(count(t, "\n AN-LP-NP-MESSAGE-MID RAW Data : <0x"), 2u);
}

TEST_F(Display, AutonegStateReadsOnlyItsChannelAndShowsZeroForAFailedRead) {
  // Four state and status registers plus three words of six pages make 22. The size check makes
  // sure that no two of them share an address, since a set would hide it.
  std::set<uint32_t> mine;
  for (uint32_t a : {anreg::an_fsm, anreg::an_status, anreg::lt_status, anreg::lt_fsm}) mine.insert(chan_addr(5, a));
  for (uint32_t w = 0; w < 3; ++w)
    for (uint32_t base : {anreg::ltx_link_cw, anreg::lrx_link_cw, anreg::ltx_np_message, anreg::lrx_np_message,
                          anreg::ltx_np_ext, anreg::lrx_np_ext})
      mine.insert(chan_addr(5, base + w));
  ASSERT_EQ(mine.size(), 22u);
  hostos_retimer_log_enable(1);
  hostos_retimer_log_clear();
  zerud_display_autoneg_state(0, 5);
  std::set<uint32_t> read;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) {
    EXPECT_FALSE(e.write);
    read.insert(e.addr);
  }
  // Compared as sets, because a register is read several times when it feeds several lines. Both a
  // register left out and one outside the channel's list fail.
  EXPECT_EQ(read, mine);
  take();

  // Every register holds a nonzero value, so zeros in the next report can only come from the
  // failed reads.
  for (uint32_t a : mine) hostos_retimer_poke(0, a, 0xbeef);
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, HOSTOS_CTL_ANY, 5, 0, -1);
  zerud_display_autoneg_state(0, 5);
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, HOSTOS_CTL_ANY, 0, 0, 0);
  const std::string t = take();
  EXPECT_EQ(t.find("BEEF"), std::string::npos);
  // All 22 raw lines, 4 for states and statuses and 18 for page words, show zero. That zero is
  // decoded like a real one, so the AN state below reads as state 0 and not as an error.
  EXPECT_EQ(count(t, "<0x00000000>"), 4u + 18u);
  EXPECT_NE(t.find("\n AN_FSM_STATE : <0 : STATE_AN_RESET_PD> \n"), std::string::npos);
}

// ---- The eight-table status report ----

TEST_F(Display, InternalStatusShowsEightTablesOfTheLineSide) {
  // The order here is the order of the tables in the report, and it must match names below. Each
  // cell gets a value of its own: table 3, channel 5 holds 0xa305, so a swapped table or channel
  // shows.
  const uint32_t regs[] = {anreg::lt_fsm,     anreg::an_fsm,     anreg::lt_tap_cm2, anreg::lt_tap_cm1,
                           anreg::lt_tap_cp0, anreg::lt_tap_cp1, anreg::an_status,  anreg::lt_status};
  for (uint32_t t = 0; t < 8; ++t)
    for (uint32_t ch = 0; ch < 8; ++ch) poke(ch, regs[t], static_cast<uint16_t>(0xa000 | t << 8 | ch));
  za115050_internal_status(0);
  const std::string got = take();

  const std::string dashes = "+----+" + std::string(95, '-') + "\n";
  std::string heading = "|Ch# |", cells = "+----+";
  for (int ch = 0; ch < 8; ++ch) {
    // Each column is 11 wide: 5 spaces, the digit and 5 spaces. Eight columns and 7 separators
    // make the 95 dashes of the rule.
    heading += std::string(ch ? "|" : "") + "     " + std::to_string(ch) + "     ";
    cells += std::string(ch ? "+" : "") + std::string(11, '-');
  }
  const char *const names[] = {"LT_FSM_STATE",  "AN_FSM_STATE", "LT_EQ_TAP_CM2",
                               "LT_EQ_TAP_CM1(PRE TAP)", "LT_EQ_TAP_CP0(MAIN TAP)", "LT_EQ_TAP_CP1(POST TAP)",
                               "AN_STATUS",     "LT_STATUS"};
  const std::string banner = "+" + std::string(100, '-') + "\n|" + std::string(46, ' ') + "Line Status\n+" +
                             std::string(100, '=') + "\n";
  std::string want;
  for (uint32_t t = 0; t < 8; ++t) {
    // A row of values ends without a line end. The later tables open with one of their own, but
    // the banner does not, so the second table needs it added here.
    if (t == 1) want += "\n";
    want += t < 2 ? banner : "\n+" + std::string(100, '=') + "\n";
    want += "+" + std::string(44, ' ') + "LINE_" + names[t] + "\n" + dashes + heading + "\n" + cells + "\n      ";
    for (uint32_t ch = 0; ch < 8; ++ch) {
      char v[16];
      // 12 characters for each channel, the width of a column and its separator, after 6 spaces
      // that stand in for the "|Ch# |" cell.
      snprintf(v, sizeof v, "0x%08x  ", 0xa000 | t << 8 | ch);
      want += v;
    }
  }
  want += "\n" + dashes;
  EXPECT_EQ(got, want);
}

// ---- Ability entries ----

TEST_F(Display, AbilityEntryLinesAndSideNames) {
  const uint8_t all[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Byte 0 is advertize, then come capable, request and passthroughs for each FEC type in turn, at
  // 1 + 3 * type. Byte 5 is therefore the RS528 request and byte 9 the RS544 passthroughs. The 2
  // and the 255 show that any nonzero byte prints as true.
  const uint8_t some[10] = {0, 2, 0, 0, 0, 1, 0, 0, 0, 255};
  za115050_dbg_dump_kran_capabilities(7, "an_25gbase_kr", all, some);
  EXPECT_EQ(take(),
            "kran.unknown.an.an_25gbase_kr.advertize = true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_FIRECODE].capable = true::true \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_FIRECODE].request = true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_FIRECODE].passthroughs= true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS528].capable = true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS528].request = true::true \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS528].passthroughs= true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS544].capable = true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS544].request = true::false \n"
            "kran.unknown.an.an_25gbase_kr.fec[VEGA_FEC_TYPE_RS544].passthroughs= true::true \n");
  // Only the low byte names the side.
  struct Case {
    int side;
    const char *name;
  } cases[] = {{0, "kran.host."}, {1, "kran.line."}, {0x100, "kran.host."}, {0x101, "kran.line."}, {2, "kran.unknown."},
               {-1, "kran.unknown."}};
  // 0x101 is cut to 1 and names the line side, and -1 is cut to 0xff, which has no name. All ten
  // lines of an entry carry the side, hence the count.
  for (const Case &c : cases) {
    za115050_dbg_dump_kran_capabilities(c.side, "x", all, all);
    EXPECT_EQ(count(take(), c.name), 10u) << c.side;
  }
}

}  // namespace
