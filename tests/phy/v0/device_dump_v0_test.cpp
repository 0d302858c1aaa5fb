// The older build's device rules dump: the whole text of the defaults on a reverse gearbox package and on a
// retimer package, and the texts of values outside the tables.
#include <string.h>

#include <functional>
#include <string>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks the text of the device rules dump by comparing it with strings put together here. The
// fixture pokes a package code into die 0, has the library fill a record with its defaults, and
// captures what the dump prints for it. The expected text is built from fixed headings, row
// formats expanded per channel and the firmware line the library itself returns. One test compares
// the whole dump, one changes single fields and looks for the resulting piece of text, and one
// makes the first lock fail. The package code has to be in the register before the defaults are
// taken, because they depend on it.
class DeviceDumpV0 : public vegatest::VegaTest {
 protected:
  // The record is left unset before the call, so the tests rely on the library to fill it. The
  // check is an EXPECT because a fatal gtest assertion cannot be used in a function that returns a
  // value.
  vega_device_rules_v0 defaults(uint16_t package_code) {
    hostos_retimer_poke(0, vreg::package, package_code);
    vega_device_rules_v0 d;
    EXPECT_EQ(vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &d), 0);
    return d;
  }
  // The capture starts anew for each dump, so the returned text can be compared from its first
  // character.
  std::string dump(uint32_t die, const vega_device_rules_v0 &d) {
    capture_stream();
    vega_dbg_dump_rules(die, &d);
    return stream_text();
  }
  // Asks the library for the text instead of fixing it here, so the expected dump follows whatever
  // firmware the die reports. The buffer starts zeroed: a query that writes nothing gives just the
  // line feed.
  static std::string firmware_line() {
    char text[80] = {};
    vega_version_firmware(0, text, sizeof text);
    return std::string(text) + "\n";
  }
};

const char *const device_rx_head =
    "  Ch#  | DSP Mode            | Signalling | Gray Map | DFE Precoder | CTLE Code | Invert | AFE Trim | VGA Track\n"
    "  -----+---------------------+------------+----------+--------------+-----------+--------+----------+----------\n";
// The "Inner Eye" heading spans two values, which is why the rows below have one bar more than
// this heading.
const char *const device_tx_head =
    "  Ch#  | Signalling | LUT Mode  | Gray Map | Precoder | Invert | Const VPK | Pre Tap | Main Tap | Post Tap | "
    "Inner Eye   | Tx Swing\n"
    "  -----+------------+-----------+----------+----------+--------+-----------+---------+----------+----------+"
    "-------------+---------\n";
// A printf format whose one argument is the channel number. The CTLE code is hexadecimal padded to
// nine digits, so 2 becomes 000000002.
const char *const rx_default =
    "  %4d |         SLC1 |        PAM |     True |        False | 000000002 |  False |     -4dB |      True\n";
// Also goes through snprintf, so the doubled percent sign comes out as one.
const char *const tx_default =
    "  %4d |        PAM | 7-Tap Lin |     True |   False |  False |     False |       0 |     1000 |        0 | 1000 | "
    "2000 |    100 %%\n";

// Expands a row format for channels first to 7: first = 4 gives four rows, first = 0 gives eight.
std::string rows(const char *row, int first) {
  std::string out;
  // Longer than either expanded row; snprintf would cut a longer one short and the comparison
  // would then fail.
  char line[200];
  for (int c = first; c < 8; ++c) {
    snprintf(line, sizeof line, row, c);
    out += line;
  }
  return out;
}

// Only the package name varies here; the other defaults in this block read the same on both
// packages tested.
std::string top(const char *package) {
  return std::string(
             "Device Initialization Rules\nTop Rules\n  Die:                      0x00000000\n"
             "  Package:                  ") +
         package +
         "\n  Operational mode:         Duplex Retimer\n  Ref clock mode:           Local\n"
         "  Ref clock:                156250 kHz\n  Data rate:                26562500 kBd/s\n"
         "  Show debug info:          True\n  FW download timeout:      5000 (units are 100us)\n"
         "  Tx VDDR supply:           1.125 V\n  IEEE demap:               True\n"
         "  LRX QC feature retry:      False\n  LRX QC feature pause:      False\n"
         "  LRX QC feature disable:    True\n  LRX QC data mode disable:  False\n"
         "  LRX QC slicer err limit:   80 pct\n  LRX QC BER threshold:      1e-2\n  LRX QC SNR threshold:      17000\n"
         "  FW warn if mismatched:    True\n  TIA opt dis(adv):         False\n  LRX timeout(adv):         1024\n"
         "  LRX threshold(adv):       12\n";
}

TEST_F(DeviceDumpV0, DefaultsOnEachPackage) {
  // code is the raw package register value, package the name printed for it, and first_host the
  // first channel listed in the HRX and HTX tables.
  struct Case {
    uint16_t code;
    const char *package;
    int first_host;
  };
  // The reverse gearbox shows only host channels 4-7.
  for (const Case &c : {Case{1, "Dual die reverse gearbox", 4}, Case{0, "Retimer Package", 0}}) {
    SCOPED_TRACE(c.package);
    const vega_device_rules_v0 d = defaults(c.code);
    // The sections come in the order LRX, LTX, HRX, HTX. The line side always starts at channel 0,
    // and only the host tables start at first_host.
    const std::string want = "\nAPI Version 0.27.830\nAPI Built on Aug 27, 2018 at 14:10:39\n" + firmware_line() +
                             top(c.package) + "\nLRX Rules\n" + device_rx_head + rows(rx_default, 0) + "\nLTX Rules\n" +
                             device_tx_head + rows(tx_default, 0) + "\nHRX Rules\n" + device_rx_head + rows(rx_default, c.first_host) +
                             "\nHTX Rules\n" + device_tx_head + rows(tx_default, c.first_host);
    // Comparing for equality also catches an extra line, a lost blank line or a changed column
    // width, which a search for pieces would let through.
    EXPECT_EQ(dump(0, d), want);
  }
}

TEST_F(DeviceDumpV0, ValueTexts) {
  struct Case {
    const char *what;
    std::function<void(vega_device_rules_v0 &)> set;
    const char *text;
  };
  // Copies four raw bytes into the field, so a number such as 0xffffffff needs no conversion to
  // the enumeration type. The inner lambda holds v by value because it outlives this call.
  const auto dsp = [](uint32_t v) { return [v](vega_device_rules_v0 &d) { memcpy(&d.lrx[0].dsp_mode, &v, 4); }; };
  // Texts that end in a line feed pin the rest of the line too. The DSP cases stop after the
  // mode's cell, since the remaining columns do not matter to them.
  const Case cases[] = {
      {"BER 7", [](vega_device_rules_v0 &d) { d.lrx_qc.ber_threshold = 7; }, "  LRX QC BER threshold:      Unknown\n"},
      {"BER 16", [](vega_device_rules_v0 &d) { d.lrx_qc.ber_threshold = 16; }, "  LRX QC BER threshold:      1e-5\n"},
      {"mode 13", [](vega_device_rules_v0 &d) { d.operational_mode = static_cast<vega_operational_mode>(13); },
       "  Operational mode:         Invalid Op Mode\n"},
      {"mode 255", [](vega_device_rules_v0 &d) { d.operational_mode = VEGA_OPERATIONAL_MODE_IDLE; },
       "  Operational mode:         Idle\n"},
      {"VDDR 1", [](vega_device_rules_v0 &d) { d.vddr_tx = 1; }, "  Tx VDDR supply:           Invalid VDDR Tx Voltage\n"},
      {"VDDR 4", [](vega_device_rules_v0 &d) { d.vddr_tx = 4; }, "  Tx VDDR supply:           Invalid VDDR Tx Voltage\n"},
      {"VDDR 3", [](vega_device_rules_v0 &d) { d.vddr_tx = 3; }, "  Tx VDDR supply:           1.95 V\n"},
      {"package 9", [](vega_device_rules_v0 &d) { d.package = 9; }, "  Package:                  Invalid package type\n"},
      {"ref clock mode 1", [](vega_device_rules_v0 &d) { d.ref_clk_mode = 1; },
       "  Ref clock mode:           Invalid Ref Clock Mode\n"},
      {"negative timeout", [](vega_device_rules_v0 &d) { d.fw_dwld_timeout = 0xffffffffu; },
       "  FW download timeout:      -1 (units are 100us)\n"},
      {"SNR 65535", [](vega_device_rules_v0 &d) { d.lrx_qc.snr_threshold = 65535; },
       "  LRX QC SNR threshold:      65535\n"},
      {"pre tap -5, swing 7",
       [](vega_device_rules_v0 &d) {
         // The tap is printed as a signed number, and a swing without a text replaces the whole
         // percentage with "Unknown".
         d.ltx[2].pre_tap = -5;
         d.ltx[2].swing = 7;
       },
       "     2 |        PAM | 7-Tap Lin |     True |   False |  False |     False |      -5 |     1000 |        0 | "
       "1000 | 2000 |  Unknown\n"},
      {"negative swing, inner eye 65535",
       [](vega_device_rules_v0 &d) {
         // The swing is out of range here as well, while inner_eye2 is printed unsigned: 65535
         // must not show as -1.
         d.ltx[3].swing = 0xffffffffu;
         d.ltx[3].inner_eye2 = 65535;
         d.ltx[3].invert = true;
       },
       "     3 |        PAM | 7-Tap Lin |     True |   False |   True |     False |       0 |     1000 |        0 | "
       "1000 | 65535 |  Unknown\n"},
      {"DSP 5", dsp(5), "     0 | Invalid DSP Mode |"},
      {"DSP 7", dsp(7), "     0 | DFE1_RC_DFE2 |"},
      {"DSP -1", dsp(0xffffffffu), "     0 | Invalid DSP Mode |"},
      {"RX row extremes",
       [](vega_device_rules_v0 &d) {
         // The largest 16-bit code shows as 00000ffff, still nine digits.
         d.lrx[1].ctle_code = 0xffff;
         d.lrx[1].afe_trim = VEGA_AFE_TRIM_0dB;
         const uint32_t nrz = 1;
         memcpy(&d.lrx[1].signalling, &nrz, 4);
         d.lrx[1].dfe_precoder_en = true;
       },
       "     1 |         SLC1 |        NRZ |     True |         True | 00000ffff |  False |      0dB |      True\n"},
      {"signalling 2, LUT 4",
       [](vega_device_rules_v0 &d) {
         // Both values lie outside the named modes. Their texts are wider than the columns, so the
         // row loses its alignment but keeps its bars.
         const uint32_t two = 2, four = 4;
         memcpy(&d.ltx[4].signalling, &two, 4);
         memcpy(&d.ltx[4].lut_mode, &four, 4);
       },
       "     4 | Invalid Signalling Mode | Invalid LUT Mode |"},
  };
  const vega_device_rules_v0 base = defaults(0);
  for (const Case &c : cases) {
    // Each case starts from a fresh copy of the defaults, so a change made by one cannot show up
    // in the next.
    vega_device_rules_v0 d = base;
    c.set(d);
    const std::string text = dump(0, d);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.what << "\n" << text;
  }
  // The die word as the caller passed it.
  EXPECT_NE(dump(0x35, base).find("  Die:                      0x00000035\n"), std::string::npos);
}

TEST_F(DeviceDumpV0, FailedFirmwareLineKeepsTheBuffer) {
  // Without the lock the firmware query writes nothing: its line repeats the API version text.
  const vega_device_rules_v0 d = defaults(0);
  // Fails just the first lock, the one the firmware query takes. The all-zero call after the dump
  // ends the injected failure, so later calls lock normally.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  const std::string text = dump(0, d);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  const std::string api = "API Version 0.27.830\nAPI Built on Aug 27, 2018 at 14:10:39\n";
  // rfind with position 0 tests for a prefix. The repeated text already ends in a line feed and
  // the firmware line adds its own, hence the blank line before the rules heading.
  EXPECT_EQ(text.rfind("\n" + api + api + "\nDevice Initialization Rules\n", 0), 0u) << text;
}

}  // namespace
