// Texts of the enumerations: one table per enumeration, one lookup for all of them.
#include "core/enum_text.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

using Text = EnumText;

constexpr Text intf[] = {{1, "LRX"}, {2, "LTX"}, {4, "HRX"}, {8, "HTX"}};

// Keys run from 0 to 12 and then jump to 255. Rows are found by key and not by position, so the
// gap needs no filler; 13 to 254 give "Invalid Op Mode".
constexpr Text operational_mode[] = {
    {0, "Duplex Retimer"}, {1, "Forward Gearbox"}, {2, "Reverse Gearbox"}, {3, "Line PRBS"},
    {4, "Host PRBS"},      {5, "Dual PRBS"},       {6, "Line Loopback"},   {7, "Host Loopback"},
    {8, "Line PRBS External Host LoopBack"},       {9, "Host PRBS External Line LoopBack"},
    {10, "Line PCS"},      {11, "Host PCS"},       {12, "Dual PCS"},       {255, "Idle"}};

constexpr Text operational_mode_compact[] = {
    {0, "Dplx Rtmr"}, {1, "Fwrd Grbx"}, {2, "Rvrs Grbx"}, {3, "Line PRBS"}, {4, "Host PRBS"}, {5, "Dual PRBS"},
    {6, "Line LPBK"}, {7, "Host LPBK"}, {8, "LPRBS+HLP"}, {9, "HPRBS+LLP"}, {10, "Line PCS"},  {11, "Host PCS"},
    {12, "Dual PCS"}, {13, ""},         {14, ""},          {15, "Idle"}};

// Texts are padded on the left to 12 characters so that they line up on the right in a column; a
// new row should keep that width. Keys 5 and 6 have no row and give "Invalid DSP Mode".
constexpr Text dsp_mode[] = {{0, "        SLC1"}, {1, "   SLC1_LDEQ"}, {2, "SLC1_RC_SLC2"},
                             {3, "SLC1_RC_LDEQ"}, {4, "        DFE1"}, {7, "DFE1_RC_DFE2"}};

// Texts are 9 characters wide, with "Bypass" padded on the left; the fallback text is longer and
// breaks the column.
constexpr Text lut_mode[] = {{0, "3-Tap LUT"}, {1, "   Bypass"}, {2, "7-Tap Lin"}, {3, "7-Tap LUT"}};

constexpr Text fec_mode[] = {{0, "BYPASS"}, {1, "PASSTHRU"}, {2, "ENCODE"}, {3, "DECODE"}};

constexpr Text fec_type[] = {{0, "FIRECODE"}, {1, "RS528"}, {2, "RS544"}};

constexpr Text signalling[] = {{0, "PAM"}, {1, "NRZ"}};

// Another set of single-bit keys: 3 matches nothing and gives "UNKWN". Every text, the fallback
// included, is 5 characters wide.
constexpr Text afe_trim[] = {{1, "short"}, {2, "  0dB"}, {4, " -4dB"}, {8, " -7dB"}, {16, "-10dB"}};

constexpr Text hmux_mode[] = {{0, "Disabled"}, {1, "Manual"}, {2, "GPIO"}, {3, "Auto"}, {4, "RGB"}};

// The older firmware knows no forced positions.
constexpr Text older_hmux_position[] = {{0, "Master"}, {1, "Slave"}, {2, "Pattern"}, {3, "State"}};
constexpr Text hmux_position[] = {{0, "Master"},
                                  {1, "Slave"},
                                  {2, "Pattern"},
                                  {3, "StateMachine. Deprecated in ZidoV"},
                                  {4, "Master Force"},
                                  {5, "Slave Force"},
                                  {6, "Pattern Force"}};

// Row 1 reads the same as the fallback. The status dump does not reach it, because
// vega_hmux_query_pattern turns 1 into 0 and so "IDLES" is printed.
constexpr Text hmux_pattern[] = {{0, "IDLES"}, {1, "???"}, {2, "LFAULT"}, {3, "RFAULT"}};

// Keys 0 to 3 are the two-bit state that vega_interface_hmux_query_fsm reads from the chip; 4 is
// the value it makes up for a disabled mux. Its other made-up value, 5, has no row and prints as
// "Unknown".
constexpr Text hmux_fsm[] = {
    {0, "Wait Master"}, {1, "Master Active"}, {2, "Wait Slave"}, {3, "Slave Active"}, {4, "Disabled"}};

constexpr Text older_an_mode[] = {{0, "IEEE"}, {1, "50G"}, {2, "BRCM"}};
constexpr Text an_mode[] = {{0, "IEEE"}, {1, "50G"}, {2, "BRCM"}, {3, "???"}, {4, "PAN"}};

constexpr Text an_state[] = {
    {0, "RESET  "},  {1, "IDLE   "},  {2, "IDLEPMD"},  {3, "10GPMD "},  {4, "TXDIS  "},  {5, "AB_DET "},
    {6, "ACK_DET"},  {7, "ACKCOMP"},  {8, "GOODCHK"},  {9, "RECFG  "},  {10, "RECFGLB"}, {11, "PMDMODE"},
    {12, "INTFUP "}, {13, "NP_WAIT"}, {14, "AN_GOOD"}, {15, "TRNINIT"}, {16, "TRN_ACK"}, {17, "TRAIN  "},
    {18, "RESTART"}, {19, "RSTRTLB"}, {20, "DOSTART"}};

// Same 7-character padding as the an_state texts.
constexpr Text lt_state[] = {{0, "IDLE   "}, {1, "CMDSEND"}, {2, "CMDDONE"}, {3, "CO_DEC "},
                             {4, "CO_INC "}, {5, "CO_DONE"}, {6, "BACKTRK"}, {7, "BT_DONE"},
                             {8, "RR_CHK "}, {9, "BUNSTAT"}, {10, "FAIL   "}, {11, "LT_DONE"}};

constexpr Text tx_pmd_state[] = {{0, "PWDN"}, {1, "IDLE"}, {2, "BSPU"},  {3, "PLLS"},  {4, "FCAL"},  {5, "LNPU"},
                                 {6, "SRST"}, {7, "CONF"}, {8, "RDY"},   {9, "RUN"},   {10, "DATA"}, {11, "DME"},
                                 {12, "TRAN"}, {13, "RDTR"}, {14, "HMUX"}, {15, "ERR"}};

// From 8 on the receive codes part from the transmit ones: RUN, DATA, DME and TRAN each sit one
// lower than in tx_pmd_state. The same number 10 is "DATA" for transmit and "DME" for receive, so
// the two tables cannot be merged.
constexpr Text rx_pmd_state[] = {{0, "PWDN"}, {1, "IDLE"}, {2, "BSPU"}, {3, "PLLS"},  {4, "FCAL"}, {5, "LNPU"},
                                 {6, "SRST"}, {7, "CONF"}, {8, "RUN"},  {9, "DATA"},  {10, "DME"}, {11, "TRAN"},
                                 {12, ""},    {13, ""},    {14, ""},    {15, "ERR"}};

constexpr Text ref_clk_mode[] = {{0, "Local"}};

// Row 1 has the fallback's own words, so the text does not tell a 1 from a value outside the
// table.
constexpr Text tx_vddr[] = {{0, "1.125 V"}, {1, "Invalid VDDR Tx Voltage"}, {2, "1.6 V"}, {3, "1.95 V"}};

constexpr Text los_ctrl[] = {{0, "DFT"}, {1, "LOW"}, {2, "MED"}, {3, "HI "}};

// The text follows 60 + 10 * key percent: key 4 is "100 %".
constexpr Text tx_swing[] = {{0, "60 %"},  {1, "70 %"},  {2, "80 %"}, {3, "90 %"},
                             {4, "100 %"}, {5, "110 %"}, {6, "120 %"}};

// Keys 1 to 3 are the register's package code plus one, as vega_package_get_type returns it.
constexpr Text package_type[] = {{0, "Unmapped Package"},
                                 {1, "Retimer Package"},
                                 {2, "Dual die reverse gearbox"},
                                 {3, "16 channel dual-die package"}};

constexpr Text fw_mode[] = {
    {0, "UNKNOWN"}, {1, "APPLICATION (ACC0)"}, {2, "BOOT_UPGRADE (BCDD)"}, {3, "BOOT_FROM_EEPROM (BCEE)"}};

// There is no row for 0, so a status code of 0 reads "Unknown", as do 13 to 15, the rest of what
// the four-bit status field can hold.
constexpr Text bootloader_status[] = {{1, "Download Ok"},
                                      {2, "SPI image Size"},
                                      {3, "SPI IRAM Size"},
                                      {4, "SPI DRAM Size"},
                                      {5, "SPI Receive Timeout"},
                                      {6, "Boot CRC Fail"},
                                      {7, "Boot in Progress"},
                                      {8, "SPI Reset Timeout"},
                                      {9, "Memory Grant"},
                                      {10, "Message Unknown Parameter"},
                                      {11, "Message Invalid Type"},
                                      {12, "Message Abort"}};

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// This and the functions below return pointers to constant strings: the result is not null for any
// input, can go straight to a %s, and must not be freed or written to.
const char *vega_dbg_translate_intf(int32_t v) { return lookup(intf, v, "???"); }
const char *vega_dbg_translate_operational_mode(int32_t v) {
  return lookup(operational_mode, v, "Invalid Op Mode");
}
const char *vega_dbg_translate_operational_mode_compact(int32_t v) {
  return lookup(operational_mode_compact, v, "????");
}
const char *vega_dbg_translate_dsp_mode(int32_t v) { return lookup(dsp_mode, v, "Invalid DSP Mode"); }
const char *vega_dbg_translate_lut_mode(int32_t v) { return lookup(lut_mode, v, "Invalid LUT Mode"); }
const char *vega_dbg_translate_fec_mode(int32_t v) { return lookup(fec_mode, v, "???"); }
const char *vega_dbg_translate_fec_type(int32_t v) { return lookup(fec_type, v, "???"); }
const char *vega_dbg_translate_signalling(int32_t v) { return lookup(signalling, v, "Invalid Signalling Mode"); }
const char *vega_dbg_translate_afe_trim(int32_t v) { return lookup(afe_trim, v, "UNKWN"); }
const char *vega_dbg_translate_hmux_mode(int32_t v) { return lookup(hmux_mode, v, "???"); }
// The choice is made between two lookup calls and not between two tables, because the arrays
// differ in length and lookup takes the length from the array type.
const char *vega_dbg_translate_hmux_position(int32_t v) {
  return older_build ? lookup(older_hmux_position, v, "???") : lookup(hmux_position, v, "???");
}
const char *vega_dbg_translate_hmux_pattern(int32_t v) { return lookup(hmux_pattern, v, "???"); }
const char *vega_dbg_translate_hmux_fsm(int32_t v) { return lookup(hmux_fsm, v, "Unknown"); }
const char *vega_dbg_translate_an_mode(int32_t v) {
  return older_build ? lookup(older_an_mode, v, "???") : lookup(an_mode, v, "???");
}
const char *vega_dbg_translate_an_state(int32_t v) { return lookup(an_state, v, "????"); }
const char *vega_dbg_translate_lt_state(int32_t v) { return lookup(lt_state, v, "????"); }
const char *vega_dbg_translate_tx_pmd_state(int32_t v) { return lookup(tx_pmd_state, v, "????"); }
const char *vega_dbg_translate_rx_pmd_state(int32_t v) { return lookup(rx_pmd_state, v, "????"); }
const char *vega_dbg_translate_ref_clk_mode(int32_t v) { return lookup(ref_clk_mode, v, "Invalid Ref Clock Mode"); }
const char *vega_dbg_translate_tx_vddr(int32_t v) { return lookup(tx_vddr, v, "Invalid VDDR Tx Voltage"); }
const char *vega_dbg_translate_los_ctrl(int32_t v) { return lookup(los_ctrl, v, "Unk"); }
const char *vega_dbg_translate_tx_swing(int32_t v) { return lookup(tx_swing, v, "Unknown"); }
const char *vega_dbg_translate_package_type(int32_t v) { return lookup(package_type, v, "Invalid package type"); }
const char *vega_dbg_translate_fw_mode(int32_t v) { return lookup(fw_mode, v, "???"); }
const char *vega_dbg_translate_bootloader_status(int32_t v) { return lookup(bootloader_status, v, "Unknown"); }

}  // extern "C"
