// The older build's rules dump: the whole text of a default record, and the texts a rich record brings in.
#include <string.h>

#include <functional>
#include <string>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Compares the printed form of an interface rules record with expected text. The fixture fills a
// default record and captures the stream, a test then alters the fields it cares about, and dump()
// prints the record and returns what was captured. One test pins the complete default text, while
// others search for fragments brought in by unusual values. The query-and-dump call is checked
// against the text of a zeroed record, which is what it must print when the read-back fails.
class RulesDumpV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
    capture_stream();
  }
  // The dump's own return value is not looked at; tests judge the text alone.
  std::string dump() {
    vega_interface_rules_dump(0, &rules_);
    return stream_text();
  }
  vega_rules rules_{};
};

// The column headings are kept apart from the rows so that a test can look for a heading directly
// followed by a certain row, or by no row at all.
const char *const rx_head =
    "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     | CTLE | AFE Trim | VGA Track\n"
    "  ---+---------+----------+--------+----------+--------------+------+----------+----------\n";
const char *const tx_head =
    "     |         |          |        |          |           | Taps              |             |         \n"
    "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre | Main | Post | Inner Eye   | Tx Swing\n"
    "  ---+---------+----------+--------+----------+-----------+-----+------+------+-------------+---------\n";

// Expands one row into eight, one per channel. The row is itself a printf format taking just the
// channel number, so a literal percent sign in it must be doubled, as in the TX rows' 100 %%.
std::string rows(const char *row) {
  std::string out;
  char line[200];
  for (int c = 0; c < 8; ++c) {
    snprintf(line, sizeof line, row, c);
    out += line;
  }
  return out;
}

TEST_F(RulesDumpV0, DefaultRecord) {
  // A bound channel prints as Y. The string ends in a space with no newline, so the expected text
  // adds the line breaks between sides itself.
  const std::string binding = "| Y | Y | Y | Y | Y | Y | Y | Y ";
  // Host and line share their defaults, so this one block serves for both HRX and LRX, and the TX
  // block for both HTX and LTX.
  const std::string rx = std::string(rx_head) +
                         rows("  %2d |     PAM |     True |  False |    False |         SLC1 |    2 |     -4dB |      True\n");
  const std::string tx = std::string(tx_head) +
                         rows("  %2d |     PAM |     True |  False |    False | 3-Tap LUT |   0 | 1000 |    0 | 1000 | 2000 |    100 %%\n");
  // With auto-negotiation off on both sides only its Enable row is printed, while training shows
  // its clock source and retry threshold even when disabled.
  const std::string want =
      "\nInterface Initialization Rules\n  Operational mode:         Duplex Retimer\n"
      "  Ref clock:                156250 kHz\n  Data rate:                26562500 kHz\n  IEEE Demap:               1\n"
      "\nChannel Binding\n  -----+---+---+---+---+---+---+---+---\n  Intf | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7\n"
      "  -----+---+---+---+---+---+---+---+---\n"
      "  HRX  " + binding + "\n  HTX  " + binding + "\n  LRX  " + binding + "\n  LTX  " + binding +
      "\n\nHitless Mux:\n  Mode:           Disabled\n  Default:        Master\n  Broadcast:      false\n"
      "  Pattern Select: IDLES\n  Timer\n    enable:               false\n    interrupt on timeout: false\n"
      "    timeout_to_lf:        0s\n"
      "\nFEC Configuration:\n"
      "  -----+---------------------+---------------------\n       | Ingress             | Egress\n"
      "  -----+----------+----------+----------+----------\n       | LRX      | HTX      | HRX      | LTX\n"
      "  -----+----------+----------+----------+----------\n"
      "  Mode |   BYPASS |   BYPASS |   BYPASS |   BYPASS\n"
      "  Type |    RS544 |    RS544 |    RS544 |    RS544\n"
      "  -----+----------+----------+----------+----------\n"
      "\nTX Crossbar Mapping\n     Ch # |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n"
      "  --------+----+----+----+----+----+----+----+----\n"
      "  Host TX |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7 \n  Line TX |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7 "
      "\n\nHRX Rules\n" + rx + "\nHTX Rules\n" + tx + "\n\nLRX Rules\n" + rx + "\nLTX Rules\n" + tx +
      "\nKR Rules\n  =========================================\n  Auto Negotiation\n"
      "  ----------------+------------+-----------\n                  |     Host   |     Line\n"
      "  ----------------+------------+-----------\n  Enable          |          . |          .\n"
      "  =========================================\n  Training\n  ----------------+------------+-----------\n"
      "                  |     Host   |     Line\n  ----------------+------------+-----------\n"
      "  Enable          |          . |          .\n  Clk Src         |          1 |          1\n"
      "  Retry Threshold |         10 |         10\n";
  // Full equality, so a change of one space in any table fails here; a deliberate change of layout
  // must be carried into the expected text.
  EXPECT_EQ(dump(), want);
}

TEST_F(RulesDumpV0, RichRecordTexts) {
  // Enabling one side is enough to bring in the remaining auto-negotiation rows, and these then
  // show both columns, the host's with its defaults.
  rules_.kran.line.an.enable = true;
  // The master value prints in hex without a prefix, so 0x2a is expected as 2a.
  rules_.kran.line.an.master = 0x2a;
  rules_.kran.line.an.mode = VEGA_AN_MODE_50G_CONSORTIUM_NP;
  // The record groups these flags by FEC type while the table prints them by property, so a triple
  // reads down a column. The first, {false, true, false}, is the FC column: not capable,
  // requested, no passthrough.
  rules_.kran.line.an.an_100gbase_kr4 = {true, {{false, true, false}, {true, false, true}, {false, false, false}}};
  rules_.kran.line.an.an_pause_ability = 0x3;
  // Both swings lie outside the known codes, one below and one above, and must print as Unknown.
  rules_.htx.swing[0] = -1;
  rules_.htx.swing[1] = 7;
  // A crossbar source of 0xff prints as two dashes and others print in hex, so 0x1b shows as 1b.
  // These columns appear for all eight channels, even those the masks below leave unbound.
  rules_.xbar.ltx[7] = 0xff;
  rules_.xbar.htx[2] = 0x1b;
  rules_.hrx.afe_trim = VEGA_AFE_TRIM_0dB;
  rules_.hrx.ctle[3] = 0x3f;
  rules_.hmux.timer.timeout_to_lf = 255;
  // The masks decide which rows exist: 0x08 leaves HRX with channel 3 alone, the one given CTLE
  // 0x3f, and 0x03 keeps TX channels 0 and 1 with the odd swings.
  vega_interface_rules_set_channels(&rules_, 0x08, 0x03, 0x00, 0x03);
  const std::string text = dump();
  // Fragments spanning several lines also fix the order of those lines, which separate searches
  // would miss.
  for (const char *want : {
           "  Enable          |          . |          Y\n  Master (RX)     |          0 |         2a\n"
           "  Retry Threshold |         10 |         10\n  AN Mode         |       IEEE |        50G\n"
           "  Capabilities:   |            |\n    10gbase_kr\n",
           "    100gbase_kr4\n        advertize |          . |          Y\n"
           "        FEC       | FC 528 544 | FC 528 544\n          capable |  .   .   . |  .   Y   .\n"
           "          request |  .   .   . |  Y   .   .\n          passthru|  .   .   . |  .   Y   .\n",
           "    200gbase_kr4\n",
           "  Other:          |            |\n        pause     |          0 |          3\n"
           "        fault     |          0 |          0\n  =========================================\n  Training\n",
           "   0 |     PAM |     True |  False |    False | 3-Tap LUT |   0 | 1000 |    0 | 1000 | 2000 |  Unknown\n",
           "   1 |     PAM |     True |  False |    False | 3-Tap LUT |   0 | 1000 |    0 | 1000 | 2000 |  Unknown\n",
           "   3 |     PAM |     True |  False |    False |         SLC1 |   3f |      0dB |      True\n",
           "  Host TX |  0 |  1 | 1b |", "|  6 | -- \n", "    timeout_to_lf:        255s\n",
           "  HRX  | - | - | - | Y | - | - | - | - ",
       })
    EXPECT_NE(text.find(want), std::string::npos) << want;
  // Only the bound channels get a row: no LRX row at all.
  EXPECT_NE(text.find("\n\nLRX Rules\n" + std::string(rx_head) + "\nLTX Rules\n"), std::string::npos);

  struct Mode {
    uint32_t mode;
    const char *text;
  };
  // 12 and 255 have names of their own, while 13, just past 12, must fall to the invalid text.
  for (const Mode &m : {Mode{255, "Idle"}, Mode{13, "Invalid Op Mode"}, Mode{12, "Dual PCS"}}) {
    rules_.operational_mode = static_cast<vega_operational_mode>(m.mode);
    EXPECT_NE(dump().find(std::string("  Operational mode:         ") + m.text + "\n"), std::string::npos) << m.mode;
  }
}

}  // namespace

namespace {

// A read-back that fails still prints: the record it prints is the zeroed one, never stack contents.
TEST_F(RulesDumpV0, QueryAndDumpPrintsAfterAFailedReadBack) {
  memset(&rules_, 0, sizeof rules_);
  // The reference text comes from printing a zeroed record directly, so later changes of layout do
  // not disturb the comparison below.
  const std::string zeros = dump();
  // These two checks make sure the reference really shows zeros and unbound channels before
  // anything is compared with it.
  ASSERT_NE(zeros.find("  Ref clock:                0 kHz\n"), std::string::npos);
  ASSERT_NE(zeros.find("  HRX  | - | - | - | - | - | - | - | - "), std::string::npos);
  struct Case {
    const char *what;
    std::function<void()> fault;
  };
  // The first case injects nothing: asking for interface 6 must fail by itself. The others break
  // the lock and the mailbox reply.
  const Case cases[] = {
      {"no such interface", [] {}},
      {"refused lock", [] { hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1); }},
      {"no reply", [] { hostos_retimer_mbox_fault(0, 0x26, HOSTOS_RETIMER_MBOX_SHORT, 0, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps the previous case's print out of the exact comparison.
    capture_stream();
    c.fault();
    EXPECT_EQ(vega_interface_rules_query_dump(0, 6), -1);
    // Both faults are cleared after the call, so that one the query did not reach cannot spill
    // into the next case.
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
    hostos_retimer_mbox_fault(0, 0x26, 0, 0, 0);
    EXPECT_EQ(stream_text(), zeros);
  }
}

}  // namespace

namespace {

// AFE trim codes the read-back may bring (5 bits of a register) print as the -4 dB default, 2 as 0 dB.
TEST_F(RulesDumpV0, AfeTrimOutsideTheEnumeration) {
  // Channel 0 alone is bound on the two receive sides, which puts its row right after the heading
  // searched for.
  vega_interface_rules_set_channels(&rules_, 0x01, 0, 0x01, 0);
  const uint32_t trims[2] = {31, 2};
  // The raw value is copied in because 31 is no enumerator and converting such a number to the
  // enumeration may be undefined. The copy of four bytes relies on the field being that wide.
  memcpy(&rules_.hrx.afe_trim, &trims[0], 4);
  memcpy(&rules_.lrx.afe_trim, &trims[1], 4);
  const std::string text = dump();
  EXPECT_NE(text.find("\nHRX Rules\n" + std::string(rx_head) +
                      "   0 |     PAM |     True |  False |    False |         SLC1 |    2 |     -4dB |      True\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nLRX Rules\n" + std::string(rx_head) +
                      "   0 |     PAM |     True |  False |    False |         SLC1 |    2 |      0dB |      True\n"),
            std::string::npos)
      << text;
}

}  // namespace
