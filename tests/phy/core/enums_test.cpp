// Every value of every enumeration against its text, plus the out-of-range values and -1.
#include <string>

#include "vega_test.h"

namespace {

// One call and its expected result. The first two members are filled together by the T macro, the
// other two are written out in the table.
struct Row {
  // The argument is a plain int32_t and not an enumeration type, so -1 and values without an
  // enumerator can be passed without a cast.
  const char *(*fn)(int32_t);
  const char *fn_name;
  int32_t value;
  const char *text;
};

// Expands to two initializers, so it fits only at the start of a Row: T(intf) becomes
// vega_dbg_translate_intf followed by the string "intf", which names the function in failure
// messages.
#define T(f) vega_dbg_translate_##f, #f

const Row rows[] = {
    {T(intf), 1, "LRX"}, {T(intf), 2, "LTX"}, {T(intf), 4, "HRX"}, {T(intf), 8, "HTX"}, {T(intf), 0, "???"},
    {T(intf), 3, "???"}, {T(intf), 5, "???"}, {T(intf), 6, "???"}, {T(intf), 7, "???"}, {T(intf), 12, "???"},
    {T(intf), 9, "???"}, {T(intf), -1, "???"},

    {T(operational_mode), 0, "Duplex Retimer"}, {T(operational_mode), 1, "Forward Gearbox"},
    {T(operational_mode), 2, "Reverse Gearbox"}, {T(operational_mode), 3, "Line PRBS"},
    {T(operational_mode), 4, "Host PRBS"}, {T(operational_mode), 5, "Dual PRBS"},
    {T(operational_mode), 6, "Line Loopback"}, {T(operational_mode), 7, "Host Loopback"},
    {T(operational_mode), 8, "Line PRBS External Host LoopBack"},
    {T(operational_mode), 9, "Host PRBS External Line LoopBack"}, {T(operational_mode), 10, "Line PCS"},
    {T(operational_mode), 11, "Host PCS"}, {T(operational_mode), 12, "Dual PCS"},
    {T(operational_mode), 13, "Invalid Op Mode"}, {T(operational_mode), 14, "Invalid Op Mode"},
    {T(operational_mode), 15, "Invalid Op Mode"}, {T(operational_mode), 255, "Idle"},
    {T(operational_mode), 16, "Invalid Op Mode"}, {T(operational_mode), -1, "Invalid Op Mode"},

    {T(operational_mode_compact), 0, "Dplx Rtmr"}, {T(operational_mode_compact), 1, "Fwrd Grbx"},
    {T(operational_mode_compact), 2, "Rvrs Grbx"}, {T(operational_mode_compact), 3, "Line PRBS"},
    {T(operational_mode_compact), 4, "Host PRBS"}, {T(operational_mode_compact), 5, "Dual PRBS"},
    {T(operational_mode_compact), 6, "Line LPBK"}, {T(operational_mode_compact), 7, "Host LPBK"},
    {T(operational_mode_compact), 8, "LPRBS+HLP"}, {T(operational_mode_compact), 9, "HPRBS+LLP"},
    {T(operational_mode_compact), 10, "Line PCS"}, {T(operational_mode_compact), 11, "Host PCS"},
    {T(operational_mode_compact), 12, "Dual PCS"}, {T(operational_mode_compact), 13, ""},
    {T(operational_mode_compact), 14, ""}, {T(operational_mode_compact), 15, "Idle"},
    {T(operational_mode_compact), 255, "????"}, {T(operational_mode_compact), 16, "????"},
    {T(operational_mode_compact), -1, "????"},

    {T(dsp_mode), 0, "        SLC1"}, {T(dsp_mode), 1, "   SLC1_LDEQ"}, {T(dsp_mode), 2, "SLC1_RC_SLC2"},
    {T(dsp_mode), 3, "SLC1_RC_LDEQ"}, {T(dsp_mode), 4, "        DFE1"}, {T(dsp_mode), 5, "Invalid DSP Mode"},
    {T(dsp_mode), 6, "Invalid DSP Mode"}, {T(dsp_mode), 7, "DFE1_RC_DFE2"}, {T(dsp_mode), 8, "Invalid DSP Mode"},
    {T(dsp_mode), -1, "Invalid DSP Mode"},

    {T(lut_mode), 0, "3-Tap LUT"}, {T(lut_mode), 1, "   Bypass"}, {T(lut_mode), 2, "7-Tap Lin"},
    {T(lut_mode), 3, "7-Tap LUT"}, {T(lut_mode), 4, "Invalid LUT Mode"}, {T(lut_mode), -1, "Invalid LUT Mode"},

    {T(fec_mode), 0, "BYPASS"}, {T(fec_mode), 1, "PASSTHRU"}, {T(fec_mode), 2, "ENCODE"},
    {T(fec_mode), 3, "DECODE"}, {T(fec_mode), 4, "???"}, {T(fec_mode), -1, "???"},

    {T(fec_type), 0, "FIRECODE"}, {T(fec_type), 1, "RS528"}, {T(fec_type), 2, "RS544"}, {T(fec_type), 3, "???"},
    {T(fec_type), -1, "???"},

    {T(signalling), 0, "PAM"}, {T(signalling), 1, "NRZ"}, {T(signalling), 2, "Invalid Signalling Mode"},
    {T(signalling), -1, "Invalid Signalling Mode"},

    {T(afe_trim), 1, "short"}, {T(afe_trim), 2, "  0dB"}, {T(afe_trim), 4, " -4dB"}, {T(afe_trim), 8, " -7dB"},
    {T(afe_trim), 16, "-10dB"}, {T(afe_trim), 0, "UNKWN"}, {T(afe_trim), 3, "UNKWN"}, {T(afe_trim), 32, "UNKWN"},
    {T(afe_trim), -1, "UNKWN"},

    {T(hmux_mode), 0, "Disabled"}, {T(hmux_mode), 1, "Manual"}, {T(hmux_mode), 2, "GPIO"},
    {T(hmux_mode), 3, "Auto"}, {T(hmux_mode), 4, "RGB"}, {T(hmux_mode), 5, "???"}, {T(hmux_mode), -1, "???"},

    {T(hmux_position), 0, "Master"}, {T(hmux_position), 1, "Slave"}, {T(hmux_position), 2, "Pattern"},
    {T(hmux_position), 3, "StateMachine. Deprecated in ZidoV"}, {T(hmux_position), 4, "Master Force"},
    {T(hmux_position), 5, "Slave Force"}, {T(hmux_position), 6, "Pattern Force"}, {T(hmux_position), 7, "???"},
    {T(hmux_position), -1, "???"},

    {T(hmux_pattern), 0, "IDLES"}, {T(hmux_pattern), 1, "???"}, {T(hmux_pattern), 2, "LFAULT"},
    {T(hmux_pattern), 3, "RFAULT"}, {T(hmux_pattern), 4, "???"}, {T(hmux_pattern), -1, "???"},

    {T(hmux_fsm), 0, "Wait Master"}, {T(hmux_fsm), 1, "Master Active"}, {T(hmux_fsm), 2, "Wait Slave"},
    {T(hmux_fsm), 3, "Slave Active"}, {T(hmux_fsm), 4, "Disabled"}, {T(hmux_fsm), 5, "Unknown"},
    {T(hmux_fsm), -1, "Unknown"},

    {T(an_mode), 0, "IEEE"}, {T(an_mode), 1, "50G"}, {T(an_mode), 2, "BRCM"}, {T(an_mode), 3, "???"},
    {T(an_mode), 4, "PAN"}, {T(an_mode), 5, "???"}, {T(an_mode), -1, "???"},

    {T(an_state), 0, "RESET  "}, {T(an_state), 1, "IDLE   "}, {T(an_state), 2, "IDLEPMD"},
    {T(an_state), 3, "10GPMD "}, {T(an_state), 4, "TXDIS  "}, {T(an_state), 5, "AB_DET "},
    {T(an_state), 6, "ACK_DET"}, {T(an_state), 7, "ACKCOMP"}, {T(an_state), 8, "GOODCHK"},
    {T(an_state), 9, "RECFG  "}, {T(an_state), 10, "RECFGLB"}, {T(an_state), 11, "PMDMODE"},
    {T(an_state), 12, "INTFUP "}, {T(an_state), 13, "NP_WAIT"}, {T(an_state), 14, "AN_GOOD"},
    {T(an_state), 15, "TRNINIT"}, {T(an_state), 16, "TRN_ACK"}, {T(an_state), 17, "TRAIN  "},
    {T(an_state), 18, "RESTART"}, {T(an_state), 19, "RSTRTLB"}, {T(an_state), 20, "DOSTART"},
    {T(an_state), 21, "????"}, {T(an_state), -1, "????"},

    {T(lt_state), 0, "IDLE   "}, {T(lt_state), 1, "CMDSEND"}, {T(lt_state), 2, "CMDDONE"},
    {T(lt_state), 3, "CO_DEC "}, {T(lt_state), 4, "CO_INC "}, {T(lt_state), 5, "CO_DONE"},
    {T(lt_state), 6, "BACKTRK"}, {T(lt_state), 7, "BT_DONE"}, {T(lt_state), 8, "RR_CHK "},
    {T(lt_state), 9, "BUNSTAT"}, {T(lt_state), 10, "FAIL   "}, {T(lt_state), 11, "LT_DONE"},
    {T(lt_state), 12, "????"}, {T(lt_state), -1, "????"},

    {T(tx_pmd_state), 0, "PWDN"}, {T(tx_pmd_state), 1, "IDLE"}, {T(tx_pmd_state), 2, "BSPU"},
    {T(tx_pmd_state), 3, "PLLS"}, {T(tx_pmd_state), 4, "FCAL"}, {T(tx_pmd_state), 5, "LNPU"},
    {T(tx_pmd_state), 6, "SRST"}, {T(tx_pmd_state), 7, "CONF"}, {T(tx_pmd_state), 8, "RDY"},
    {T(tx_pmd_state), 9, "RUN"}, {T(tx_pmd_state), 10, "DATA"}, {T(tx_pmd_state), 11, "DME"},
    {T(tx_pmd_state), 12, "TRAN"}, {T(tx_pmd_state), 13, "RDTR"}, {T(tx_pmd_state), 14, "HMUX"},
    {T(tx_pmd_state), 15, "ERR"}, {T(tx_pmd_state), 16, "????"}, {T(tx_pmd_state), -1, "????"},

    {T(rx_pmd_state), 0, "PWDN"}, {T(rx_pmd_state), 1, "IDLE"}, {T(rx_pmd_state), 2, "BSPU"},
    {T(rx_pmd_state), 3, "PLLS"}, {T(rx_pmd_state), 4, "FCAL"}, {T(rx_pmd_state), 5, "LNPU"},
    {T(rx_pmd_state), 6, "SRST"}, {T(rx_pmd_state), 7, "CONF"}, {T(rx_pmd_state), 8, "RUN"},
    {T(rx_pmd_state), 9, "DATA"}, {T(rx_pmd_state), 10, "DME"}, {T(rx_pmd_state), 11, "TRAN"},
    {T(rx_pmd_state), 12, ""}, {T(rx_pmd_state), 13, ""}, {T(rx_pmd_state), 14, ""},
    {T(rx_pmd_state), 15, "ERR"}, {T(rx_pmd_state), 16, "????"}, {T(rx_pmd_state), -1, "????"},

    {T(ref_clk_mode), 0, "Local"}, {T(ref_clk_mode), 1, "Invalid Ref Clock Mode"},
    {T(ref_clk_mode), -1, "Invalid Ref Clock Mode"},

    {T(tx_vddr), 0, "1.125 V"}, {T(tx_vddr), 1, "Invalid VDDR Tx Voltage"}, {T(tx_vddr), 2, "1.6 V"},
    {T(tx_vddr), 3, "1.95 V"}, {T(tx_vddr), 4, "Invalid VDDR Tx Voltage"}, {T(tx_vddr), -1, "Invalid VDDR Tx Voltage"},

    {T(los_ctrl), 0, "DFT"}, {T(los_ctrl), 1, "LOW"}, {T(los_ctrl), 2, "MED"}, {T(los_ctrl), 3, "HI "},
    {T(los_ctrl), 4, "Unk"}, {T(los_ctrl), -1, "Unk"},

    {T(tx_swing), 0, "60 %"}, {T(tx_swing), 1, "70 %"}, {T(tx_swing), 2, "80 %"}, {T(tx_swing), 3, "90 %"},
    {T(tx_swing), 4, "100 %"}, {T(tx_swing), 5, "110 %"}, {T(tx_swing), 6, "120 %"}, {T(tx_swing), 7, "Unknown"},
    {T(tx_swing), -1, "Unknown"},

    {T(package_type), 0, "Unmapped Package"}, {T(package_type), 1, "Retimer Package"},
    {T(package_type), 2, "Dual die reverse gearbox"}, {T(package_type), 3, "16 channel dual-die package"},
    {T(package_type), 4, "Invalid package type"}, {T(package_type), -1, "Invalid package type"},

    {T(fw_mode), 0, "UNKNOWN"}, {T(fw_mode), 1, "APPLICATION (ACC0)"}, {T(fw_mode), 2, "BOOT_UPGRADE (BCDD)"},
    {T(fw_mode), 3, "BOOT_FROM_EEPROM (BCEE)"}, {T(fw_mode), 4, "???"}, {T(fw_mode), -1, "???"},

    {T(bootloader_status), 0, "Unknown"}, {T(bootloader_status), 1, "Download Ok"},
    {T(bootloader_status), 2, "SPI image Size"}, {T(bootloader_status), 3, "SPI IRAM Size"},
    {T(bootloader_status), 4, "SPI DRAM Size"}, {T(bootloader_status), 5, "SPI Receive Timeout"},
    {T(bootloader_status), 6, "Boot CRC Fail"}, {T(bootloader_status), 7, "Boot in Progress"},
    {T(bootloader_status), 8, "SPI Reset Timeout"}, {T(bootloader_status), 9, "Memory Grant"},
    {T(bootloader_status), 10, "Message Unknown Parameter"}, {T(bootloader_status), 11, "Message Invalid Type"},
    {T(bootloader_status), 12, "Message Abort"}, {T(bootloader_status), 13, "Unknown"},
    {T(bootloader_status), -1, "Unknown"},
};

// Runs the whole table in one test. A wrong text does not stop the loop, so one run lists all the
// mismatches.
TEST(Translate, EveryValueAndTheOutOfRangeOnes) {
  for (const Row &r : rows) {
    const char *got = r.fn(r.value);
    // Has to stop the test on a null result, because building a std::string from a null pointer in
    // the next check is undefined.
    ASSERT_NE(got, nullptr) << r.fn_name << "(" << r.value << ")";
    // Wrapping the result in a std::string compares characters; two char pointers would be
    // compared by address. The message gives function and value, for example "an_mode(3)", since
    // the line number is the same for all rows.
    EXPECT_EQ(std::string(got), r.text) << r.fn_name << "(" << r.value << ")";
    // The lowest 32-bit value lies far outside each enumeration and must still give some text.
    // This also catches a translator that checks only the upper bound before it uses the value.
    // Empty texts belong to certain in-range values such as compact mode 13, so an empty answer
    // here is wrong.
    EXPECT_NE(std::string(r.fn(INT32_MIN)), "") << r.fn_name;
  }
}

// The table above works with bare numbers and would still pass if an enumerator were renumbered.
// This test ties a selection of names to the numbers used there, above all those next to gaps or
// at the end of a range.
TEST(Translate, EnumeratorValues) {
  // The trims are single bits, 1 for "short" up to 16 for "-10dB", so 0 dB is 2 and the next step
  // is 4, not 3.
  EXPECT_EQ(VEGA_AFE_TRIM_0dB, 2);
  EXPECT_EQ(VEGA_AFE_TRIM_NEG_4dB, 4);
  // Comes after the unused 5 and 6, so it would become 5 if its explicit value were lost.
  EXPECT_EQ(VEGA_DSP_MODE_DFE1_RC_DFE2, 7);
  // The pattern numbers leave out 1: idles are 0 and the local fault, shown as "LFAULT", is 2.
  EXPECT_EQ(VEGA_HMUX_PATTERN_LOCAL_FAULT, 2);
  // The last named switch position; 7 is already unknown to the translator.
  EXPECT_EQ(VEGA_HMUX_SWITCH_TO_PATTERN_FORCE, 6);
  EXPECT_EQ(VEGA_AN_MODE_PAN, 4);
  // The last of the 21 states from 0 to 20, so a state inserted or removed before it shifts this
  // number.
  EXPECT_EQ(STATE_AN_DO_START, 20);
  // Likewise the last of its range: 11 is "LT_DONE" and 12 is unknown.
  EXPECT_EQ(STATE_LT_COMPLETE, 11);
  EXPECT_EQ(VEGA_GEARBOX_REVERSE, 2);
  // No translator in the table covers this enumerator or the next one, so only these two checks
  // hold their numbers.
  EXPECT_EQ(VEGA_KRAN_TRAIN_RECOVERED_CLOCK, 1);
  EXPECT_EQ(VEGA_AN_SURROGATE_SLAVE, 1);
  // The highest FEC type, shown as "RS544"; 3 is out of range.
  EXPECT_EQ(VEGA_FEC_TYPE_RS544, 2);
  // PAM is 0 and NRZ is 1, so a zeroed signalling value reads as PAM.
  EXPECT_EQ(VEGA_SIGNAL_MODE_NRZ, 1);
  // Two modes have seven taps: 2 is the linear one and 3 the one with the lookup table, which
  // makes them easy to swap.
  EXPECT_EQ(VEGA_TX_LUT_7TAP_LUT, 3);
  EXPECT_EQ(VEGA_FEC_MODE_DECODE, 3);
  EXPECT_EQ(VEGA_INTF_HTX, 8);
}

}  // namespace
