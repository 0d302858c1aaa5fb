// The interface rules record: layout, defaults, setters, the 1.25 Gb/s check and the dump.
#include <string.h>

#include <string>

#include "core/fields.h"
#include "core/internal.h"
#include "vega_test.h"

namespace {

// Members as the bytes they hold, as a C caller may leave them (values beyond the enumerators).
using vega_cur::flag;
using vega_cur::raw;
using vega_cur::set_raw;

// Fixture for the tests of the plain rules record. Each test gets a record from fresh(), changes a
// few members, and then passes it to the setters, the check or the dump; poked registers and
// captured logs or text come from the base fixture.
class Rules : public vegatest::VegaTest {
 protected:
  // Builds a default record on top of a known byte pattern, so the result doesn't depend on what
  // the stack held before. The mode is a parameter because the first test compares two modes byte
  // for byte.
  vega_rules fresh(vega_operational_mode mode = VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER) {
    vega_rules r;
    memset(&r, 0x5a, sizeof r);  // the setter must clear every byte, padding included
    // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void, and this one
    // returns the record. A failure is recorded and the caller goes on with whatever was filled
    // in.
    EXPECT_EQ(vega_interface_rules_set_default(0, mode, &r), 0);
    return r;
  }
};

// Compares whole records with memcmp, so padding and members not listed below count as well. A
// default that varied between calls or with the mode would fail here even if no line samples it.
TEST_F(Rules, DefaultsAreByteForByteStableAndOnlyTheModeDiffers) {
  vega_rules a = fresh(), b = fresh();
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  vega_rules h = fresh(VEGA_OPERATIONAL_MODE_HOST_LOOPBACK);
  EXPECT_EQ(h.operational_mode, VEGA_OPERATIONAL_MODE_HOST_LOOPBACK);
  // Putting the mode back removes the one permitted difference; anything else that depended on the
  // mode makes the next comparison fail.
  h.operational_mode = VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER;
  EXPECT_EQ(memcmp(&a, &h, sizeof a), 0);

  // A sample of the defaults, each from a different sub-record.
  EXPECT_EQ(a.ref_clk, 156250u);
  // Rates in the record are in kHz, the unit the dump prints beside the same number, so this is
  // 26.5625 GHz.
  EXPECT_EQ(a.data_rate, 26562500u);
  EXPECT_EQ(a.fw_dwld_timeout, 5000u);
  EXPECT_TRUE(a.ieee_demap);
  EXPECT_TRUE(a.lrx_qc.dis);
  EXPECT_TRUE(a.hrx_qc.hist_data_mode_dis);
  EXPECT_EQ(a.lrx_qc.teardown_retry_fail_max, 5);
  EXPECT_EQ(a.hrx_qc.snr_threshold, 17000);
  // Array members are sampled at different indices here and below (7, 3, 5, 0, 2, 6), so a default
  // loop that filled only the first channel would be noticed.
  EXPECT_EQ(a.lrx.afe_trim_array[7], VEGA_AFE_TRIM_NEG_4dB);
  EXPECT_EQ(a.hrx.ctle[3], 2);
  EXPECT_EQ(a.ltx.main_tap[5], 1000);
  EXPECT_EQ(a.htx.inner_eye2[0], 2000);
  // Swing is stored as a code, not a percentage: the golden dump below shows this 4 as "100 %".
  EXPECT_EQ(a.htx.swing[2], 4);
  EXPECT_EQ(a.ltx.fec.type, VEGA_FEC_TYPE_RS544);
  // The default crossbar is the identity: entry 6 names source 6, which the golden dump prints as
  // 00 to 07 in order.
  EXPECT_EQ(a.xbar.ltx_lpbk[6], 6);
  EXPECT_EQ(a.channels.htx, 0xff);
  EXPECT_EQ(a.kran.line.training.clk_src, VEGA_KRAN_TRAIN_RECOVERED_CLOCK);
  EXPECT_EQ(a.kran.host.training.target_snr[7], 24700);
  EXPECT_EQ(a.kran.line.an.retry_threshold, 10);
  EXPECT_TRUE(a.kran.host.training.honor_ieee_link_time);

  EXPECT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, nullptr), -1);
  EXPECT_EQ(log_count("rules cannot be NULL!"), 1u);
}

TEST_F(Rules, SettersWriteTheirMembersInArgumentOrder) {
  vega_rules r = fresh();
  vegatest::expect_side_setters(r);

  // The crossbar and its loopback are set apart.
  const uint8_t a[8] = {7, 6, 5, 4, 3, 2, 1, 0}, b[8] = {0xff, 1, 2, 3, 4, 5, 6, 7};
  // The two calls take the same arrays in swapped order, so all four destinations have a distinct
  // expectation for their pair. A setter that mixed up host and line, or wrote the loopback map
  // over the normal one, fails a memcmp. The 0xff entry must be stored unchanged.
  vega_interface_rules_set_xbar(&r, a, b);
  vega_interface_rules_set_loopback_xbar(&r, b, a);
  EXPECT_EQ(memcmp(r.xbar.htx, a, 8), 0);
  EXPECT_EQ(memcmp(r.xbar.ltx, b, 8), 0);
  EXPECT_EQ(memcmp(r.xbar.htx_lpbk, b, 8), 0);
  EXPECT_EQ(memcmp(r.xbar.ltx_lpbk, a, 8), 0);
}

// Runs the 1.25 Gb/s check over FEC modes on both chip revisions. The revision matters:
// PASSTHROUGH on every side is accepted on Rev B, while on Rev A PASSTHROUGH on three sides is
// refused with a different text.
TEST_F(Rules, OneGigabitCheckByRevision) {
  struct Case {
    bool rev_b;
    // The first mode is applied to HRX, HTX and LTX, the second to LRX alone, so a row can make a
    // single side differ.
    VEGA_FEC_MODE hrx, lrx;
    int want;
    // The exact log line expected, or nullptr when the check must stay silent.
    const char *report;
  };
  const Case cases[] = {
      {true, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_MODE_PASSTHROUGH, 0, nullptr},
      {true, VEGA_FEC_MODE_BYPASS, VEGA_FEC_MODE_ENCODE, -1,
       "vega_interface_check_rules: [CRITICAL]1G mode does not support FEC.\n"},
      {false, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_MODE_BYPASS, -1,
       "vega_interface_check_rules: [CRITICAL]1G mode does not support FEC/PCS on the Rev A hardware.\n"},
      {false, VEGA_FEC_MODE_BYPASS, VEGA_FEC_MODE_BYPASS, 0, nullptr},
  };
  for (const Case &c : cases) {
    // Cleared per case, because the size and the first entry of the log are compared below and
    // would otherwise include earlier rows.
    hostos_phyhost_log_clear();
    // The check learns the revision from the chip ID register, so it has to be poked before the
    // call.
    hostos_retimer_poke(0, vreg::chip_id_hi, c.rev_b ? 0x7650 : 0x7640);
    vega_rules r = fresh();
    // 1250000 kHz is the rate that turns the check on; with the default rate left in place the
    // refusals in the table would not occur.
    r.data_rate = 1250000;
    r.hrx.fec.mode = r.htx.fec.mode = r.ltx.fec.mode = c.hrx;
    r.lrx.fec.mode = c.lrx;
    EXPECT_EQ(vega_interface_check_rules(0, &r), c.want);
    EXPECT_EQ(logs().size(), c.report ? 1u : 0u);
    // The size check above is not fatal, so the emptiness test keeps a missing log from becoming
    // an out-of-range index.
    if (c.report && !logs().empty()) {
      EXPECT_EQ(logs()[0], c.report);
    }
  }
  // Any other rate passes without a chip read.
  vega_rules r = fresh();
  // ENCODE with the default rate of 26562500 kHz: the result must be 0, and the unchanged access
  // count shows that the rate is tested before the revision is read.
  r.hrx.fec.mode = VEGA_FEC_MODE_ENCODE;
  const uint64_t reads = hostos_retimer_access_count(0, 0);
  EXPECT_EQ(vega_interface_check_rules(0, &r), 0);
  EXPECT_EQ(hostos_retimer_access_count(0, 0), reads);
}

// Golden text of the default record (channels 0 and 1 only on each side), line by line from the formats.
std::string default_dump_text(const std::string &api, const std::string &fw) {
  // The caller passes the two version strings in, so the golden text doesn't have to change with
  // them. Everything else is literal, and the spacing is part of the expectation.
  std::string t;
  t += "\n\n\nDie ID# 0x0 : vega_interface_rules_dump \n\n";
  t += "Chip package type 1\n";
  t += "\n" + api;
  t += "\n" + fw + "\n";
  t += "\nInterface Initialization Rules\n";
  t += "  Operational mode:         Duplex Retimer\n";
  t += "  Ref clock:                156250 kHz\n";
  t += "  Data rate:                26562500 kHz\n";
  t += "  IEEE Demap:               1\n";
  t += "\nChannel Binding\n";
  t += "  -----+---+---+---+---+---+---+---+---\n";
  t += "  Intf | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7\n";
  t += "  -----+---+---+---+---+---+---+---+---\n";
  // Channel mask 0x03 gives Y for channels 0 and 1. Each row ends in a space and its line end is
  // written by whatever follows, which is why the next strings begin with a newline.
  t += "  HRX  | Y | Y | - | - | - | - | - | - ";
  t += "\n  HTX  | Y | Y | - | - | - | - | - | - ";
  t += "\n  LRX  | Y | Y | - | - | - | - | - | - ";
  t += "\n  LTX  | Y | Y | - | - | - | - | - | - ";
  t += "\n\nHitless Mux:\n";
  t += "  Mode:           Disabled\n";
  t += "  Default:        Master\n";
  t += "  Pattern Select: IDLES\n";
  t += "  Timer\n";
  t += "    enable:               false\n";
  t += "    interrupt on timeout: false\n";
  t += "    timeout_squelch_en:   false\n";
  t += "    timeout_to_lf:        0 sec\n";
  t += "    timeout_to_lf_in_ms:  0 msec\n";
  t += "\nFEC Configuration:\n";
  t += "  -----+---------------------+---------------------\n";
  // Columns follow the data path, LRX to HTX and HRX to LTX, unlike the binding table above; the
  // rich test relies on this order to place its bad values.
  t += "       | Ingress             | Egress\n";
  t += "  -----+----------+----------+----------+----------\n";
  t += "       | LRX      | HTX      | HRX      | LTX\n";
  t += "  -----+----------+----------+----------+----------\n";
  t += "  Mode |   BYPASS |   BYPASS |   BYPASS |   BYPASS\n";
  t += "  Type |    RS544 |    RS544 |    RS544 |    RS544\n";
  t += "  -----+----------+----------+----------+----------\n";
  t += "\n";
  t += "TX Crossbar Mapping\n";
  t += "     Ch #      |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n";
  t += "  -------------+----+----+----+----+----+----+----+----\n";
  t += "  Host TX      | 00 | 01 | 02 | 03 | 04 | 05 | 06 | 07 ";
  t += "\n  Host TX Lpbk | 00 | 01 | 02 | 03 | 04 | 05 | 06 | 07 ";
  t += "\n  Line TX      | 00 | 01 | 02 | 03 | 04 | 05 | 06 | 07 ";
  t += "\n  Line TX Lpbk | 00 | 01 | 02 | 03 | 04 | 05 | 06 | 07 ";
  t += "\n\n\nInvert Channel Configurations\n";
  t += "     LTX    |   LRX    |   HTX    |   HRX    |\n";
  t += "  ----------+----------+----------+----------+\n";
  t += "     0x00   |   0x00   |   0x00   |   0x00   |\n";
  t += "\n\n\nHRX and LRX QC Rules Configurations\n";
  t += "                      |     HRX    |     LRX \n";
  t += "  --------------------+------------+-----------\n";
  // The HRX column is the fixed text N.A.; only the LRX threshold is printed, as the rich test
  // confirms with 12.
  t += "  Retry Threshold     |       N.A. |          0\n";
  t += "  Pause               |      False |      False\n";
  t += "  Disable             |       True |       True\n";
  t += "  Data Md Disable     |      False |      False\n";
  t += "  Hist Disable        |       True |       True\n";
  t += "  Hist Data Md Disable|       True |       True\n";
  t += "  Full SNR Range      |      False |      False\n";
  t += "  BringUp Pass Max    |          1 |          1\n";
  t += "  TearDn Fail Max     |          5 |          5\n";
  t += "  SNR Threshold       |      17000 |      17000\n";
  t += "  SNR Threshld TearDn |          0 |          0\n";
  t += "  Interrupt No TearDn |      False |      False\n";
  t += "\n";
  const std::string rx_head =
      "     |         |          |        |          |              |      |          |           |         |"
      "         |           | Extended  |\n"
      "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     | CTLE | AFE Trim | VGA Track | PPM Trk |"
      " PGA ATT | CTLE tune | link time |\n"
      "  ---+---------+----------+--------+----------+--------------+------+----------+-----------+---------+"
      "---------+-----------+-----------|\n";
  // The row leaves out the channel number, so one string serves channels 0 and 1 of both receive
  // sides; the number is put in front when the tables are joined.
  const std::string rx_row =
      " |     PAM |     True |  False |    False |         SLC1 |    2 |     -4dB |      True |       0 |   False"
      " |     False |     False |\n";
  const std::string tx_head =
      "     |         |          |        |          |           | Taps               |             |         \n"
      "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre  | Main | Post | Inner Eye   | Tx Swing\n"
      "  ---+---------+----------+--------+----------+-----------+------+------+------+-------------+---------\n";
  // The two numbers before the swing, 1000 and 2000, are the inner eye pair under a single
  // heading.
  const std::string tx_row = " |     PAM |     True |  False |    False | 3-Tap LUT |   0 | 1000 |    0 | 1000 | 2000 |    100 %\n";
  // Receive titles have two leading newlines and transmit titles one; between() and its line count
  // in the rich test depend on that.
  t += "\n\nHRX Rules\n" + rx_head + "   0" + rx_row + "   1" + rx_row;
  t += "\nHTX Rules\n" + tx_head + "   0" + tx_row + "   1" + tx_row;
  t += "\n\nLRX Rules\n" + rx_head + "   0" + rx_row + "   1" + rx_row;
  t += "\nLTX Rules\n" + tx_head + "   0" + tx_row + "   1" + tx_row;
  t += "\nAN-LT Rules\n";
  t += "  =========================================\n";
  t += "  Auto Negotiation\n";
  t += "  ----------------+------------+-----------\n";
  t += "                  |     Host   |     Line\n";
  t += "  ----------------+------------+-----------\n";
  t += "  HMUX restart    |          . |          .\n";
  t += "  Enable          |          . |          .\n";
  t += "  Probe           |          . |          .\n";
  t += "  Link_time_budget|          0 |          0\n";
  // With auto negotiation off on both sides the training table follows at once; enabling one side
  // inserts the capability block here.
  t += "  ANLT Split Die  |          . |          .\n";
  t += "  ===========================================\n";
  t += "  Training\n";
  t += "  ----------------------+------------+-----------\n";
  t += "                        |     Host   |     Line\n";
  t += "  ----------------------+------------+-----------\n";
  t += "  Enable                |          . |          .\n";
  t += "  Train Terminate       |          . |          .\n";
  t += "  CTLE Tune             |          . |          .\n";
  t += "  CTLE Cache            |          Y |          Y\n";
  t += "  Extended link time    |          0 |          0\n";
  t += "  Honor ieee link time  |          Y |          Y\n";
  t += "  PAM4 FIR Scan         |          . |          .\n";
  t += "  Clk Src               |  RECOV_CLK |  RECOV_CLK\n";
  t += "  Algorithm             |\n";
  t += "     Init               |  IEEE_INIT |  IEEE_INIT\n";
  t += "     Tune Step          |    SM_STEP |    SM_STEP\n";
  t += "     Preset             |       SKIP |       SKIP\n";
  t += "     Fir Step           |    SM STEP |    SM STEP\n";
  t += "  Algorithm duty cycle  |          0 |          0\n";
  t += "  Retry Threshold       |         10 |         10\n";
  t += "\n\n  Target SNR \n";
  t += "   Ch #      |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7\n";
  t += "  -----------+-------+-------+-------+-------+-------+-------+-------+-------\n";
  // All eight channels are listed although only two are bound: an entry is hidden by a missing
  // crossbar source, not by the channel map.
  t += "   Host      | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 ";
  // The dump ends with this trailing space and no newline.
  t += "\n   Line      | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 | 24700 ";
  return t;
}

// The zeroed buffer makes the result an empty string if the call writes nothing.
std::string api_text() {
  char b[80] = {};
  vega_version(b, sizeof b);
  return b;
}
std::string fw_text() {
  char b[80] = {};
  vega_version_firmware(0, b, sizeof b);
  return b;
}

TEST_F(Rules, DumpOfTheDefaultRecord) {
  vega_rules r = fresh();
  vega_interface_rules_set_channels(&r, 0x03, 0x03, 0x03, 0x03);
  capture_stream();
  vega_interface_rules_dump(0, &r);
  EXPECT_EQ(stream_text(), default_dump_text(api_text(), fw_text()));
}

// Counts matches by restarting one character after each hit, so overlapping ones count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Returns the text from the start of the first marker up to, but not including, the second. For
// "xAyBz" with "A" and "B" that is "Ay". A missing first marker gives an empty string, a missing
// second one the rest of the text.
std::string between(const std::string &s, const std::string &from, const std::string &to) {
  const size_t a = s.find(from);
  if (a == std::string::npos) return {};
  const size_t b = s.find(to, a + from.size());
  return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Fills the record with out-of-range values, one-sided settings and missing crossbar sources, then
// looks for the affected pieces of the dump rather than comparing it whole.
TEST_F(Rules, DumpOfARichRecord) {
  vega_rules r = fresh();
  // No HRX channel, LRX channel 7 and channel 0 on both transmit sides. The bad per-channel values
  // below sit at those indices, since other rows are not printed.
  vega_interface_rules_set_channels(&r, 0x00, 0x01, 0x80, 0x01);
  // 0xff means no source. It prints as "--" and also hides the host target SNR of the same
  // channel, so the 111 stored for channel 2 must not appear.
  r.xbar.htx[2] = 0xff;
  r.xbar.ltx[7] = 0xff;
  r.kran.host.training.target_snr[2] = 111;
  r.kran.line.training.target_snr[3] = 23456;
  r.operational_mode = static_cast<vega_operational_mode>(42);
  set_raw(r.hmux.mode, 9);
  set_raw(r.hmux.default_position, 7);
  set_raw(r.hmux.pattern_sel, 4);
  set_raw(r.lrx.fec.mode, 4);
  // All bits set is -1 when read as signed, so a name lookup that tested only the upper bound
  // would fail on it.
  set_raw(r.htx.fec.type, 0xffffffffu);
  set_raw(r.lrx.signalling, 2);
  set_raw(r.lrx.dsp_mode, 5);
  set_raw(r.lrx.afe_trim_array[7], 3);
  set_raw(r.ltx.lut_mode, 4);
  r.ltx.swing[0] = 7;
  // Different values for the two sides, 3 and 9, so a swapped or duplicated column shows up.
  r.hrx_qc.teardown_retry_fail_max = 3;
  r.lrx_qc.teardown_retry_fail_max = 9;
  r.lrx_qc.retry_threshold = 12;
  r.kran.line.an.enable = true;
  // Also selects the channel whose training status is read, hence the poke on line channel 2
  // further down.
  r.kran.line.an.master = 2;
  set_raw(r.kran.line.an.mode, 6);
  const uint8_t two = 2;  // any non-zero byte is true
  // Copied as a byte because assigning 2 to a bool would store 1.
  memcpy(&r.kran.host.an.probe, &two, 1);
  r.kran.host.an.an_100gbase_kr4.advertize = true;
  r.kran.host.an.an_100gbase_kr4.fec[VEGA_FEC_TYPE_RS528].capable = true;
  r.kran.line.an.an_400gbase_kr8.fec[VEGA_FEC_TYPE_RS544].request = true;
  // Clock sources and the line AN master's algorithm bits come from the chip.
  hostos_retimer_poke(0, vreg::htx_clock, 0x0100);
  hostos_retimer_poke(0, vreg::ltx_clock, 0x0001);
  // Bits 2 and 4 change the line column to USER_INIT and SEND, while its tune step stays at
  // SM_STEP.
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 2, vreg::line_lt_status), 0x0014);
  capture_stream();
  vega_interface_rules_dump(0, &r);
  const std::string t = stream_text();

  EXPECT_NE(t.find("  Operational mode:         Invalid Op Mode\n"), std::string::npos);
  EXPECT_NE(t.find("  Mode:           ???\n  Default:        ???\n  Pattern Select: ???\n"), std::string::npos);
  EXPECT_NE(t.find("  Mode |      ??? |   BYPASS |   BYPASS |   BYPASS\n  Type |    RS544 |      ??? |    RS544 |    RS544\n"),
            std::string::npos);
  EXPECT_NE(t.find("  Host TX      | 00 | 01 | -- | 03 | 04 | 05 | 06 | 07 "), std::string::npos);
  EXPECT_NE(t.find("\n  Line TX      | 00 | 01 | 02 | 03 | 04 | 05 | 06 | -- "), std::string::npos);
  // Each side's own tear-down maximum; the line retry threshold.
  EXPECT_NE(t.find("  TearDn Fail Max     |          3 |          9\n"), std::string::npos);
  EXPECT_NE(t.find("  Retry Threshold     |       N.A. |         12\n"), std::string::npos);
  // Empty HRX bitmap: the header and no rows.
  const std::string hrx = between(t, "\n\nHRX Rules\n", "\nHTX Rules\n");
  EXPECT_EQ(count_of(hrx, "\n"), 6u);  // the title's three line ends and the header's three
  EXPECT_NE(t.find("   7 | Invalid Signalling Mode |     True |  False |    False | Invalid DSP Mode |    2 |    UNKWN |"),
            std::string::npos);
  EXPECT_NE(t.find("   0 |     PAM |     True |  False |    False | Invalid LUT Mode |   0 | 1000 |    0 | 1000 | 2000 |  Unknown\n"),
            std::string::npos);
  // AN on one side: the capability block follows.
  EXPECT_NE(t.find("  Probe           |          Y |          .\n"), std::string::npos);
  EXPECT_NE(t.find("  Master (RX)     |          0 |          2\n"), std::string::npos);
  EXPECT_NE(t.find("  AN Mode         |       IEEE |        ???\n"), std::string::npos);
  EXPECT_NE(t.find("    100gbase_kr4\n        advertize |          Y |          .\n        FEC       | FC 528 544 | FC 528 544\n"
                   "          capable |  .   Y   . |  .   .   .\n"),
            std::string::npos);
  EXPECT_NE(t.find("    400gbase_kr8\n        advertize |          . |          .\n        FEC       | FC 528 544 | FC 528 544\n"
                   "          capable |  .   .   . |  .   .   .\n          request |  .   .   . |  .   .   Y\n"
                   "  Other:          |            |\n"),
            std::string::npos);
  // One advertize row per link mode, so adding a mode to the dump changes this count.
  EXPECT_EQ(count_of(t, "        advertize |"), 11u);
  EXPECT_NE(t.find("  Clk Src               |   LPBK_CLK |    REF_CLK\n"), std::string::npos);
  EXPECT_NE(t.find("     Init               |  IEEE_INIT |  USER_INIT\n     Tune Step          |    SM_STEP |    SM_STEP\n"
                   "     Preset             |       SKIP |       SEND\n"),
            std::string::npos);
  // Hidden target SNR where the crossbar has no source.
  EXPECT_NE(t.find("   Host      | 24700 | 24700 | -- | 24700 "), std::string::npos);
  EXPECT_NE(t.find("\n   Line      | 24700 | 24700 | 24700 | 23456 | 24700 | 24700 | 24700 | -- "), std::string::npos);
  // Line channel 7 has no source, so the last entry of the whole dump is the hidden one.
  EXPECT_EQ(t.substr(t.size() - 5), "| -- ");
}

}  // namespace
