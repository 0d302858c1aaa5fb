// SFF-8636 memory-map decoders (records of each area of the map) and the whole-module show text.
#include <safe_str_lib.h>

#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "qsfp/qsfp8636_decode.h"
#include "xcvr/sff8636_map.h"
#include "xcvr_codes.h"
#include "xcvr_fields.h"
#include "xcvr_internal.h"
#include "xcvr_show.h"
#include "qsfp_sff8636_tables.h"

// The layouts are pinned because sizes and offsets are relied on as numbers. One byte, then three
// arrays of 8 lanes x 161 characters (1288 bytes each): transmit power starts at 1 + 1288 = 1289,
// bias at 1289 + 1288 = 2577, and the total is 2577 + 1288 = 3865.
static_assert(sizeof(qsfp8636_dom_lane_text) == 3865);
static_assert(offsetof(qsfp8636_dom_lane_text, tx_power) == 1289 && offsetof(qsfp8636_dom_lane_text, bias) == 2577);
static_assert(sizeof(xcvr_show_text) == 9008 && offsetof(xcvr_show_text, budget) == 9000);

namespace {

namespace m = xcvr::sff8636;
// The maker's own bytes of the lower page: the monitoring capability, and on a flat-memory module the identity
// fields that a paged module keeps in page 02h.
constexpr int kMakerDdmCap = 106;
// The fields lie back to back: CLEI at 34-43, part number at 44-53, VID at 54-57 and PID at 58-77.
// The lengths 10, 10, 4 and 20 are written out in qsfp28_xcvr_decode_qsfp28_status.
constexpr int kFlatClei = 34, kFlatPartNum = 44, kFlatVid = 54, kFlatPid = 58;
// The maker's layout of page 02h, counted from the page's first upper byte (128).
namespace maker {
// The offsets index the page buffer directly, with no 128 to subtract, unlike the module addresses
// that the rest of this file takes from the map.
constexpr int kClei = 0, kCleiLen = 10;
constexpr int kPartNum = 10, kPartNumLen = 10;
constexpr int kVid = 20, kVidLen = 4;
constexpr int kTempRange = 24;
// Six words of 2 bytes occupy 40 to 51, so the manufacturing temperature follows immediately at
// 52.
constexpr int kLbcScale = 40;  // six words: -40, -5, 20, 45, 70 and 85 degC
constexpr int kTempAtMfg = 52;
constexpr int kCh1Bias = 54, kCh1TxPower = 56;
constexpr int kPid = 64, kPidLen = 20;
constexpr int kSpecEdcs = 96, kSpecEdcsLen = 6;
constexpr int kSpecRev = 102, kSpecRevLen = 2;
// Lane 1 has its bias and transmit power earlier, at 54 and 56. The other three lanes have
// separate runs: bias at 106, 108 and 110, transmit power at 112, 114 and 116.
constexpr int kCh2Bias = 106;     // lanes 2-4
constexpr int kCh2TxPower = 112;  // lanes 2-4
// The four words start at an odd offset: 119, 121, 123 and 125. They can be read there because
// be16 fetches single bytes and needs no alignment.
constexpr int kCh1RxPower = 119;  // lanes 1-4
}  // namespace maker

using Field = xcvr_decoded_field;
using Row = xcvr_decode_entry;
constexpr uint32_t kValue = sizeof(Field::value);

// Takes the table by reference to array, so the count passed to the decoder always equals the
// number of rows written in the table.
template <size_t N>
constexpr int32_t rows(const Row (&)[N]) {
  return int32_t(N);
}

// Combines the two bytes high byte first, whatever the host's own order: 66h 58h gives 6658h,
// which is 26200.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// Name and the hex of the bytes covered.
void rec(Field *r, const char *name, const uint8_t *bytes, int n) {
  std::snprintf(r->name, sizeof r->name, "%s", name);
  // No size is passed for the hex text, so raw must have room for the longest field recorded, the
  // 20 bytes of the PID. A null pointer or zero length leaves raw as it was, empty after a
  // decoder's clearing.
  if (bytes && n > 0) xcvr_hex_bytes_to_string(bytes, n, r->raw);
}

// Identity strings: space-padded ASCII, read as every entry point reads them.
void text(Field *r, const uint8_t *src, int n) { xcvr::field::ascii(src, size_t(n), r->value, kValue); }

// Adds the texts of the matching rows to the record's value. The identity decoder relies on this
// by calling it twice on record 30, so a value must start out empty.
void bits(Field *r, uint8_t field, const Row *table, int32_t n) {
  xcvr_decode_uint8_to_string(field, r->value, kValue, n, table);
}

// ---- Tables ----
using qsfp_tables::kDevTech;
using qsfp_tables::kEncoding;
using qsfp_tables::kExtId;
// A row is value, mask and text, and names a field whose masked bits equal the value. WHOLE
// compares all eight bits, so at most one such code fits a byte.
#define WHOLE(v, t) {v, 0xFF, t}
// The bit serves as value and mask, so other bits do not matter: with BIT(0x04, ...) a field of
// 0Ch matches, and the row for 08h matches too.
#define BIT(b, t) {b, b, t}

// Byte 131 is a bit field: a module may declare several codes (a 40G SR4 that also runs 4x10G SR sets two).
// No bit set declares nothing.
const Row kEther[] = {BIT(0x40, "10G BASE-LRM"),     BIT(0x20, "10G BASE-LR"),  BIT(0x10, "10G BASE-SR"),
                      BIT(0x08, "40G BASE-CR4(Passive)"), BIT(0x04, "40G BASE-SR4"), BIT(0x02, "40G BASE-LR4"),
                      BIT(0x01, "40G Active Cable"), BIT(0x80, "ExtId Compliance")};
// Extended compliance codes (byte 192, the common code table of SFF-8024), one code a module; reserved codes
// name nothing. The maker's own ER4L module is told by byte 224 (see ext_trans_code), not by this table.
const Row kLink[] = {
    WHOLE(0x00, "Unspecified"),
    WHOLE(0x01, "100G AOC or 25GAUI C2M AOC, BER 5x10^-5"),
    WHOLE(0x02, "100GBASE-SR4 or 25GBASE-SR"),
    WHOLE(0x03, "100GBASE-LR4 or 25GBASE-LR"),
    WHOLE(0x04, "100GBASE-ER4 or 25GBASE-ER"),
    WHOLE(0x05, "100GBASE-SR10"),
    WHOLE(0x06, "100G CWDM4"),
    WHOLE(0x07, "100G PSM4 Parallel SMF"),
    WHOLE(0x08, "100G ACC or 25GAUI C2M ACC, BER 5x10^-5"),
    WHOLE(0x09, "Obsolete (100G CWDM4 before FEC was required)"),
    WHOLE(0x0B, "100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS FEC"),
    WHOLE(0x0C, "25GBASE-CR CA-25G-S or 50GBASE-CR2 with BASE-R FEC"),
    WHOLE(0x0D, "25GBASE-CR CA-25G-N or 50GBASE-CR2 with no FEC"),
    WHOLE(0x0E, "10 Mb/s Single Pair Ethernet (10BASE-T1L)"),
    WHOLE(0x10, "40GBASE-ER4"),
    WHOLE(0x11, "4 x 10GBASE-SR"),
    WHOLE(0x12, "40G PSM4 Parallel SMF"),
    WHOLE(0x13, "G.959.1 P1I1-2D1 (10709 MBd, 2 km, 1310 nm SM)"),
    WHOLE(0x14, "G.959.1 P1S1-2D2 (10709 MBd, 40 km, 1550 nm SM)"),
    WHOLE(0x15, "G.959.1 P1L1-2D2 (10709 MBd, 80 km, 1550 nm SM)"),
    WHOLE(0x16, "10GBASE-T with SFI electrical interface"),
    WHOLE(0x17, "100G CLR4"),
    WHOLE(0x18, "100G AOC or 25GAUI C2M AOC, BER 10^-12"),
    WHOLE(0x19, "100G ACC or 25GAUI C2M ACC, BER 10^-12"),
    WHOLE(0x1A, "100GE-DWDM2"),
    WHOLE(0x1B, "100G 1550 nm WDM (4 wavelengths)"),
    WHOLE(0x1C, "10GBASE-T Short Reach (30 m)"),
    WHOLE(0x1D, "5GBASE-T"),
    WHOLE(0x1E, "2.5GBASE-T"),
    WHOLE(0x1F, "40G SWDM4"),
    WHOLE(0x20, "100G SWDM4"),
    WHOLE(0x21, "100G PAM4 BiDi"),
    WHOLE(0x22, "4WDM-10 MSA (10 km, RS(528,514) FEC in host)"),
    WHOLE(0x23, "4WDM-20 MSA (20 km, RS(528,514) FEC in host)"),
    WHOLE(0x24, "4WDM-40 MSA (40 km, APD receiver, RS(528,514) FEC in host)"),
    WHOLE(0x25, "100GBASE-DR, CAUI-4 (no FEC)"),
    WHOLE(0x26, "100G-FR or 100GBASE-FR1, CAUI-4 (no FEC)"),
    WHOLE(0x27, "100G-LR or 100GBASE-LR1, CAUI-4 (no FEC)"),
    WHOLE(0x28, "100GBASE-SR1, CAUI-4 (no FEC)"),
    WHOLE(0x29, "100GBASE-SR1, 200GBASE-SR2 or 400GBASE-SR4"),
    WHOLE(0x2A, "100GBASE-FR1"),
    WHOLE(0x2B, "100GBASE-LR1"),
    WHOLE(0x2C, "100G-LR1-20 MSA, CAUI-4 (no FEC)"),
    WHOLE(0x2D, "100G-ER1-30 MSA, CAUI-4 (no FEC)"),
    WHOLE(0x2E, "100G-ER1-40 MSA, CAUI-4 (no FEC)"),
    WHOLE(0x2F, "100G-LR1-20 MSA"),
    WHOLE(0x30, "ACC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 10^-6"),
    WHOLE(0x31, "AOC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 10^-6"),
    WHOLE(0x32, "ACC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 2.6x10^-4"),
    WHOLE(0x33, "AOC with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M, BER 2.6x10^-4"),
    WHOLE(0x34, "100G-ER1-30 MSA"),
    WHOLE(0x35, "100G-ER1-40 MSA"),
    WHOLE(0x36, "100GBASE-VR1, 200GBASE-VR2 or 400GBASE-VR4"),
    WHOLE(0x37, "10GBASE-BR"),
    WHOLE(0x38, "25GBASE-BR"),
    WHOLE(0x39, "50GBASE-BR"),
    WHOLE(0x3A, "100GBASE-VR1, CAUI-4 (no FEC)"),
    WHOLE(0x3F, "100GBASE-CR1, 200GBASE-CR2 or 400GBASE-CR4"),
    WHOLE(0x40, "50GBASE-CR, 100GBASE-CR2 or 200GBASE-CR4"),
    WHOLE(0x41, "50GBASE-SR, 100GBASE-SR2 or 200GBASE-SR4"),
    WHOLE(0x42, "50GBASE-FR or 200GBASE-DR4"),
    WHOLE(0x43, "200GBASE-FR4"),
    WHOLE(0x44, "200G 1550 nm PSM4"),
    WHOLE(0x45, "50GBASE-LR"),
    WHOLE(0x46, "200GBASE-LR4"),
    WHOLE(0x47, "400GBASE-DR4"),
    WHOLE(0x48, "400GBASE-FR4"),
    WHOLE(0x49, "400GBASE-LR4-6"),
    WHOLE(0x4A, "50GBASE-ER"),
    WHOLE(0x4B, "400G-LR4-10"),
    WHOLE(0x4C, "400GBASE-ZR"),
    WHOLE(0x7F, "256GFC-SW4"),
    WHOLE(0x80, "64GFC"),
    WHOLE(0x81, "128GFC")};
// Bytes 132-138 and 164 are bit fields too: every declared bit shows.
const Row kSonet[] = {BIT(0x04, "OC48 Long"), BIT(0x02, "OC48 Intermedite"), BIT(0x01, "OC48 Short")};
const Row kSas[] = {BIT(0x80, "SAS 24.0G"), BIT(0x40, "SAS 12.0G"), BIT(0x20, "SAS 6.0G"), BIT(0x10, "SAS 3.0G")};
const Row kGbe[] = {BIT(0x08, "1000BASE-T"), BIT(0x04, "1000BASE-CX"), BIT(0x02, "1000BASE-LX"),
                    BIT(0x01, "1000BASE-SX")};
// The undefined row looks only at bits 7-3, the length bits. The two lowest bits describe the
// transmitter and can be set without a length; the value then holds more than the plain undefined
// text, so shown() lets the line through.
const Row kFcLen[] = {{0x00, 0xF8, "Undefined"}, BIT(0x80, "Very Long"), BIT(0x40, "Short"),
                      BIT(0x20, "Intermediate"), BIT(0x10, "Long"),      BIT(0x08, "Medium"),
                      BIT(0x02, "Longwave Laser"), BIT(0x01, "Electrical Inter-enclosure")};
// Only the high nibble belongs to this table, so a byte with just low bits set still reads as
// undefined.
const Row kFcTech[] = {{0x00, 0xF0, "Undefined"}, BIT(0x80, "Electrical Intra-enclosure"),
                       BIT(0x40, "Shortwave Laser w/o OFC"), BIT(0x20, "Shortwave Laser w OFC"),
                       BIT(0x10, "Longwave Laser")};
const Row kFcMedia[] = {WHOLE(0x00, "Undefined"), BIT(0x80, "Twin Axial Pair"), BIT(0x40, "Shielded Twisted Pair"),
                        BIT(0x20, "Miniature Coax"), BIT(0x10, "Video Coax"), BIT(0x08, "MM 62.5m"),
                        BIT(0x04, "MM 50m"),      BIT(0x02, "MM 50um"),      BIT(0x01, "SM")};
// The undefined row needs the whole byte to be zero. Bit 1 has no row, so a byte of 02h gives no
// text at all and its line is left out of the show text.
const Row kFcSpeed[] = {WHOLE(0x00, "Undefined"), BIT(0x80, "1200MB"), BIT(0x40, "800MB"), BIT(0x20, "1600MB"),
                        BIT(0x10, "400MB"),     BIT(0x08, "3200MB"), BIT(0x04, "200MB"), BIT(0x01, "100MB")};
const Row kExtModule[] = {BIT(0x20, "HDR"), BIT(0x10, "EDR"), BIT(0x08, "FDR"), BIT(0x04, "QDR"), BIT(0x02, "DDR"),
                          BIT(0x01, "SDR")};
// Byte 220 bit 3 says how the receiver reports its power: average when set, OMA when clear.
const Row kDiagMon[] = {BIT(0x20, "Temp"), BIT(0x10, "Volt"), BIT(m::kDiagRxPowerAverage, "RX Avg"),
                        {0x00, m::kDiagRxPowerAverage, "RX OMA"}, BIT(0x04, "TX")};
// Options (bytes 193-195), one name a declared bit: byte 193 (signal controls) in one record, bytes 194 and 195
// (CDR, squelch, pins and pages) in the other; the names are short so that every bit fits its record.
const Row kOptSignal[] = {BIT(m::kOptLpModeConfigurable, "LPMode/TxDis Configurable"),
                          BIT(m::kOptIntLConfigurable, "IntL/RxLOSL Configurable"),
                          BIT(m::kOptTxEqFreeze, "TX EQ Freeze"),
                          BIT(m::kOptTxEqAutoAdaptive, "TX EQ Auto-Adaptive"),
                          BIT(m::kOptTxEqFixed, "TX EQ Fixed"),
                          BIT(m::kOptRxEmphasisFixed, "RX Emphasis Fixed"),
                          BIT(m::kOptRxAmplitudeFixed, "RX Amplitude Fixed")};
const Row kOptCdrSquelch[] = {BIT(m::kOptTxCdrControl, "TX CDR Ctl"),   BIT(m::kOptRxCdrControl, "RX CDR Ctl"),
                              BIT(m::kOptTxCdrLolFlag, "TX LOL"),       BIT(m::kOptRxCdrLolFlag, "RX LOL"),
                              BIT(m::kOptRxSquelchDisable, "RX Sq Dis"), BIT(m::kOptRxOutputDisable, "RX Out Dis"),
                              BIT(m::kOptTxSquelchDisable, "TX Sq Dis"), BIT(m::kOptTxSquelch, "TX Sq")};
const Row kOptPagesPins[] = {BIT(m::kOptPage02, "Page 02h"),     BIT(m::kOptPage01, "Page 01h"),
                             BIT(m::kOptRateSelect, "Rate Sel"), BIT(m::kOptTxDisable, "TX Dis"),
                             BIT(m::kOptTxFault, "TX Fault"),    BIT(m::kOptTxSquelchPave, "Sq Pave"),
                             BIT(m::kOptTxLos, "TX LOS"),        BIT(m::kOptPages20h21h, "Pg 20h-21h")};
const Row kEnhanced[] = {BIT(0x10, "Init Complete Flag Impl"), BIT(0x08, "Extended Rate Selection"),
                         BIT(0x04, "Application Select Table")};
// Codes are compared as whole bytes, so 03h is its own revision and not a combination of 01h and
// 02h. A code above 08h has no row here.
const Row kRevision[] = {WHOLE(0x00, "Rev Not Specified"), WHOLE(0x01, "SFF8436 Pre 4.8"),
                         WHOLE(0x02, "SFF8436 Pre 4.8 with 186-189"), WHOLE(0x03, "SFF8636 Pre 1.3"),
                         WHOLE(0x04, "SFF8636 1.4"), WHOLE(0x05, "SFF8636 1.5"), WHOLE(0x06, "SFF8636 2.0"),
                         WHOLE(0x07, "SFF8636 2.5"), WHOLE(0x08, "SFF8636 2.10")};
// Each bit stands alone, so several texts can appear together: 05h gives both "Page 0 Only" and
// "Not Ready".
const Row kStatus[] = {BIT(0x04, "Page 0 Only"), BIT(0x02, "IntL"), BIT(0x01, "Not Ready")};
// Transmit lanes are in the high nibble and receive lanes in the low one. The status decoder uses
// this table for the loss-of-signal byte and also for the loss-of-lock byte, so its texts name
// only the lane and the record name tells which condition is meant.
const Row kLos[] = {BIT(0x10, "TX1"), BIT(0x20, "TX2"), BIT(0x40, "TX3"), BIT(0x80, "TX4"),
                    BIT(0x01, "RX1"), BIT(0x02, "RX2"), BIT(0x04, "RX3"), BIT(0x08, "RX4")};
// The high nibble reports equalizer faults and the low nibble transmitter faults, both by transmit
// lane, so 11h concerns lane 1 twice.
const Row kFault[] = {BIT(0x10, "TX1 EQ"), BIT(0x20, "TX2 EQ"), BIT(0x40, "TX3 EQ"), BIT(0x80, "TX4 EQ"),
                      BIT(0x01, "TX1"),    BIT(0x02, "TX2"),    BIT(0x04, "TX3"),    BIT(0x08, "TX4")};
const Row kCdr[] = {BIT(0x10, "TX1 CDR"), BIT(0x20, "TX2 CDR"), BIT(0x40, "TX3 CDR"), BIT(0x80, "TX4 CDR"),
                    BIT(0x01, "RX1 CDR"), BIT(0x02, "RX2 CDR"), BIT(0x04, "RX3 CDR"), BIT(0x08, "RX4 CDR")};
const Row kLosMask[] = {BIT(0x10, "TX1 LOS Mask"), BIT(0x20, "TX2 LOS Mask"), BIT(0x40, "TX3 LOS Mask"),
                        BIT(0x80, "TX4 LOS Mask"), BIT(0x01, "RX1 LOS Mask"), BIT(0x02, "RX2 LOS Mask"),
                        BIT(0x04, "RX3 LOS Mask"), BIT(0x08, "RX4 LOS Mask")};
const Row kFaultMask[] = {BIT(0x10, "TX1 EQ Fault Mask"), BIT(0x20, "TX2 EQ Fault Mask"),
                          BIT(0x40, "TX3 EQ Fault Mask"), BIT(0x80, "TX4 EQ Fault Mask"),
                          BIT(0x01, "TX1 Fault Mask"),    BIT(0x02, "TX2 Fault Mask"),
                          BIT(0x04, "TX3 Fault Mask"),    BIT(0x08, "TX4 Fault Mask")};
const Row kLolMask[] = {BIT(0x10, "TX1 LOL Mask"), BIT(0x20, "TX2 LOL Mask"), BIT(0x40, "TX3 LOL Mask"),
                        BIT(0x80, "TX4 LOL Mask"), BIT(0x01, "RX1 LOL Mask"), BIT(0x02, "RX2 LOL Mask"),
                        BIT(0x04, "RX3 LOL Mask"), BIT(0x08, "RX4 LOL Mask")};
const Row kTxDisable[] = {BIT(0x01, "TX1 Disable"), BIT(0x02, "TX2 Disable"), BIT(0x04, "TX3 Disable"),
                          BIT(0x08, "TX4 Disable")};
const Row kRxRate[] = {BIT(0x03, "rate select. Rx Channel 1"), BIT(0x0C, "rate select. Rx Channel 2"),
                       BIT(0x30, "rate select. Rx Channel 3"), BIT(0xC0, "rate select. Rx Channel 4")};
const Row kTxRate[] = {BIT(0x03, "rate select. TX1"), BIT(0x0C, "rate select. TX2"), BIT(0x30, "rate select. TX3"),
                       BIT(0xC0, "rate select. TX4")};
// Bit 0 is not a temperature flag but shares the byte, so a healthy module can still show "Init
// Done" in this record.
const Row kTempFlags[] = {BIT(0x80, "Temp HiAlarm"), BIT(0x40, "Temp LoAlarm"), BIT(0x20, "Temp HiWarn"),
                          BIT(0x10, "Temp LoWarn"), BIT(0x01, "Init Done")};
const Row kVccFlags[] = {BIT(0x80, "VCC HiAlarm"), BIT(0x40, "VCC LoAlarm"), BIT(0x20, "VCC HiWarn"),
                         BIT(0x10, "VCC LoWarn")};
const Row kTempMask[] = {BIT(0x80, "Temp HiAlarm Mask"), BIT(0x40, "Temp LoAlarm Mask"),
                         BIT(0x20, "Temp HiWarm Mask"), BIT(0x10, "Temp LoWarn Mask")};
const Row kVccMask[] = {BIT(0x80, "VCC HiAlarm Mask"), BIT(0x40, "VCC LoAlarm Mask"), BIT(0x20, "VCC HiWarn Mask"),
                        BIT(0x10, "VCC LoWarn Mask")};
// Byte 93: bit 2 enables power classes 5-7, bit 3 class 8.
const Row kPower[] = {BIT(m::kHighPowerClassEnable, "High Power Class"), BIT(m::kClass8Enable, "Power Class 8"),
                      BIT(m::kPowerSet, "Low Power Mode"), BIT(m::kPowerOverride, "Override LP mode")};
const Row kDdmCap[] = {BIT(0x10, "Volt"), BIT(0x08, "Temp"), BIT(0x04, "TX Power"), BIT(0x02, "TX Bias"),
                       BIT(0x01, "RX Power")};
// Free-side device properties (byte 110): low-power mode ceiling in bits 7-4, minimum operating voltage in
// bits 2-0 (000b 3.3 V, 001b 2.5 V, 010b 1.8 V).
const Row kOprMode[] = {{0x10, 0xF0, "<1.00W"}, {0x20, 0xF0, "<0.75W"}, {0x30, 0xF0, "<0.50W"},
                        BIT(0x08, "8636 Complied"),
                        {0x00, m::kMinVoltageMask, "3.3V"}, {0x01, m::kMinVoltageMask, "2.5V"},
                        {0x02, m::kMinVoltageMask, "1.8V"}};
#undef WHOLE
#undef BIT

// Lane monitor flags: two lanes a byte, the high nibble for the lower lane.
struct LaneFlagTables {
  // This is the storage for the generated names. The rows hold pointers into it, so it must live
  // as long as the rows do, and a copied object would still point at the original's names.
  char text[2][8][24];
  Row rows[2][8];
  // The prefix is a printf format with exactly one %d for the lane number. The constructor builds
  // all 16 rows so that the names need not be typed out for each of the three monitors.
  LaneFlagTables(const char *prefix, int first_lane) {
    static const char *const kind[4] = {"HiAlarm", "LoAlarm", "HiWarn", "LoWarn"};
    for (int byte = 0; byte < 2; ++byte)
      for (int i = 0; i < 8; ++i) {
        // The first four bits of a byte belong to one lane and the last four to the next. With
        // first_lane 1, byte 1 and i = 5 give 1 + 2 + 1 = lane 4, and kind[5 % 4] is "LoAlarm".
        int lane = first_lane + 2 * byte + i / 4;
        std::snprintf(text[byte][i], sizeof text[byte][i], prefix, lane);
        size_t n = std::strlen(text[byte][i]);
        // Appends the kind after the lane prefix within the space that is left. The longest name,
        // "TX4 Bias HiAlarm", is 16 characters plus the terminator and fits in 24.
        std::snprintf(text[byte][i] + n, sizeof text[byte][i] - n, " %s", kind[i % 4]);
        // Counts down from the top bit, so i = 0 is 80h and i = 5 is 04h. Rows are therefore in
        // order from bit 7 to bit 0.
        uint32_t b = 0x80u >> i;
        rows[byte][i] = {b, b, text[byte][i]};
      }
  }
};
// These objects are built during static initialization, once for the process, and are only read
// afterwards. Each covers lanes 1 to 4 through its two bytes.
const LaneFlagTables kRxPwrFlags("RX%d Pwr", 1);
const LaneFlagTables kBiasFlags("TX%d Bias", 1);
const LaneFlagTables kTxPwrFlags("TX%d PWR", 1);

// ---- Value texts of 16-bit monitor words ----
void temp_th(Field *r, const uint8_t *p) { qsfp8636_id_temp_threshold_to_string(be16(p), r->value, kValue); }
// These helpers share the signature (record, byte pointer) so that the threshold decoder can keep
// them in a table of function pointers; a helper with other parameters could not go there.
void voltage(Field *r, const uint8_t *p) { xcvr_voltage_to_string(be16(p), r->value, kValue); }
void power(Field *r, const uint8_t *p) { xcvr_pwr_uint16_to_dbm_string(be16(p), r->value, kValue); }
void bias(Field *r, const uint8_t *p) { xcvr_curr_bias_uint16_to_string(be16(p), r->value, kValue); }
// Unsigned and signed words have separate helpers because the same bits read differently: the
// laser bias scale factors use this one, the manufacturing temperature the signed one below.
void ufixed(Field *r, const uint8_t *p) { xcvr_id_unsigned_fixed_point16_to_string(be16(p), r->value, kValue); }
void sfixed(Field *r, const uint8_t *p) { xcvr_id_signed_fixed_point16_to_string(be16(p), r->value, kValue); }

void identifier(Field *r, uint8_t code) { std::snprintf(r->value, kValue, "%s", qsfp8636_identifier_str(code)); }

// Bytes 186-189 of a copper cable (byte 147 bits 7-4 from 1010b) hold its attenuation in dB at 2.5, 5.0, 7.0
// and 12.9 GHz instead of a wavelength and its tolerance.
bool copper_cable(uint8_t dev_tech) { return m::copper_cable_tech(dev_tech); }

// The link-code text that a maker's extended transceiver id (upper byte 224) stands for when the compliance
// bytes are blank.
const char *ext_trans_code(uint8_t b224) { return b224 == 5 ? "100G CWDM4-FEC" : b224 == 1 ? "100G ER4L-S" : nullptr; }

}  // namespace

extern "C" {

// ---- Value helpers ----
const char *get_xcvr_connector_type_str(uint8_t code) { return xcvr::codes::connector(code); }

const char *qsfp8636_identifier_str(uint8_t code) {
  const char *t = xcvr::codes::identifier(code);
  // The lookup can return null for a code it does not know, and the result is printed with %s, so
  // a real string has to be put in its place.
  return t ? t : "Unknown";
}

void qsfp8636_id_bitRate_to_string(uint8_t rate, char *text, uint32_t size) {
  // Alone, FFh can only say that the rate is above what byte 140 holds; the id decoder reads byte 222 with it.
  xcvr::field::nominal_rate(rate, 0, text, size);
}

void qsfp8636_id_length_to_string(uint8_t length, int32_t multiplier, const char *unit, char *text, uint32_t size) {
  xcvr::field::length(length, uint32_t(multiplier), unit, text, size);
}

void qsfp8636_waveLength_to_string(int32_t value, int32_t divisor, char *text, uint32_t size) {
  // A zero divisor returns before anything is written, so the text keeps its former content.
  if (divisor == 0) return;  // no scale, no number
  // The divisor is the number of steps in one nanometre. A word of 26200 with divisor 20 gives
  // "1310.000 nm"; a tolerance word of 1300 with divisor 200 gives "6.500 nm".
  xcvr::appendf(text, size, "%.3f nm", double(float(value) / float(divisor)));
}

void qsfp8636_date_code_to_string(const uint8_t *d, char *text, uint32_t size) { xcvr::field::date_code(d, text, size); }

void qsfp8636_id_temp_threshold_to_string(uint16_t temp, char *text, uint32_t size) {
  // The word is a signed temperature in units of 1/256 degree. The cast to int16_t restores the
  // sign; without it a reading below zero would appear as a large positive one.
  int32_t v = int16_t(temp);
  if (v >= 0) {
    // The high byte is whole degrees and the low byte a fraction scaled to thousandths and
    // truncated. For 1980h that is 25 and (128 x 1000) >> 8 = 500, giving "+25.500 C".
    xcvr::appendf(text, size, "%c%d.%03u C", '+', v >> 8, ((uint32_t(v) & 0xFF) * 1000) >> 8);
    return;
  }
  // Negative values are negated first so that the shift and the mask act on the magnitude. FB80h
  // is -1152, whose magnitude 480h gives 4 and 500, so " -4.500 C". Working in 32 bits keeps 8000h
  // valid too: it becomes 128 degrees below zero.
  uint32_t m = uint32_t(-v);
  xcvr::appendf(text, size, "%c-%u.%03u C", ' ', m >> 8, ((m & 0xFF) * 1000) >> 8);
}

// ---- Decoders ----
int32_t qsfp8636_xcvr_decode_qsfp8636_status(const uint8_t *lo, Field *r) {
  if (!lo || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFP8636_STATUS_RECORDS);
  rec(&r[0], "xcvrType", lo, 1), identifier(&r[0], lo[m::kIdentifier]);
  rec(&r[1], "revision", lo + m::kRevisionCompliance, 1), bits(&r[1], lo[m::kRevisionCompliance], kRevision, rows(kRevision));
  rec(&r[2], "status", lo + m::kStatus, 1), bits(&r[2], lo[m::kStatus], kStatus, rows(kStatus));
  rec(&r[3], "tx_rx_los", lo + m::kLosFlags, 1), bits(&r[3], lo[m::kLosFlags], kLos, rows(kLos));
  rec(&r[4], "tx_fault", lo + m::kFaultFlags, 1), bits(&r[4], lo[m::kFaultFlags], kFault, rows(kFault));
  rec(&r[5], "tx_rx_lol", lo + m::kLolFlags, 1), bits(&r[5], lo[m::kLolFlags], kLos, rows(kLos));
  rec(&r[6], "tempAlarm_Warning", lo + m::kTempFlags, 1), bits(&r[6], lo[m::kTempFlags], kTempFlags, rows(kTempFlags));
  rec(&r[7], "vccAlarm_Warning", lo + m::kVccFlags, 1), bits(&r[7], lo[m::kVccFlags], kVccFlags, rows(kVccFlags));
  static const char *const kFlagNames[6] = {"rxPower1", "rxPower2", "txBias1", "txBias2", "txPower1", "txPower2"};
  // The order matches the flag bytes in the module: two bytes each for receive power, bias and
  // transmit power.
  const LaneFlagTables *flag_tables[3] = {&kRxPwrFlags, &kBiasFlags, &kTxPwrFlags};
  for (int i = 0; i < 6; ++i) {
    rec(&r[8 + i], kFlagNames[i], lo + m::kRxPowerFlags + i, 1);
    // i / 2 selects the monitor and i % 2 the byte within it. For i = 3 that is kBiasFlags with
    // rows[1], so the flags of transmit lanes 3 and 4 go to record 11.
    bits(&r[8 + i], lo[m::kRxPowerFlags + i], flag_tables[i / 2]->rows[i % 2], 8);
  }
  rec(&r[14], "temp", lo + m::kTemperature, 2), temp_th(&r[14], lo + m::kTemperature);
  rec(&r[15], "voltage", lo + m::kSupplyVoltage, 2), voltage(&r[15], lo + m::kSupplyVoltage);
  static const char *const kRx[4] = {"rx1Power", "rx2Power", "rx3Power", "rx4Power"};
  static const char *const kTx[4] = {"tx1Power", "tx2Power", "tx3Power", "tx4Power"};
  static const char *const kBias[4] = {"tx1Bias", "tx2Bias", "tx3Bias", "tx4Bias"};
  // Each lane has one 2-byte word per monitor. For i = 2, lane 3, the words lie 4 bytes into each
  // group and fill records 18, 22 and 26.
  for (int i = 0; i < 4; ++i) {
    rec(&r[16 + i], kRx[i], lo + m::kRxPower + 2 * i, 2), power(&r[16 + i], lo + m::kRxPower + 2 * i);
    rec(&r[20 + i], kTx[i], lo + m::kTxPower + 2 * i, 2), power(&r[20 + i], lo + m::kTxPower + 2 * i);
    rec(&r[24 + i], kBias[i], lo + m::kTxBias + 2 * i, 2), bias(&r[24 + i], lo + m::kTxBias + 2 * i);
  }
  rec(&r[28], "txDisable", lo + m::kTxDisable, 1), bits(&r[28], lo[m::kTxDisable], kTxDisable, rows(kTxDisable));
  rec(&r[29], "rxRateSelect", lo + m::kRxRateSelect, 1), bits(&r[29], lo[m::kRxRateSelect], kRxRate, rows(kRxRate));
  rec(&r[30], "txRateSelect", lo + m::kTxRateSelect, 1), bits(&r[30], lo[m::kTxRateSelect], kTxRate, rows(kTxRate));
  // Names run from lane 4 down to lane 1 because the byte at the lowest address is taken as lane
  // 4. Reordering them would attach the raw bytes to the wrong lane.
  static const char *const kRxApp[4] = {"rx4AppSelect", "rx3AppSelect", "rx2AppSelect", "rx1AppSelect"};
  static const char *const kTxApp[4] = {"tx4AppSelect", "tx3AppSelect", "tx2AppSelect", "tx1AppSelect"};
  // Records 31-34 and 36-39 are filled here; 35 between them is the power control record, written
  // after the loop. These eight get only a name and raw hex, no readable value.
  for (int i = 0; i < 4; ++i) {
    rec(&r[31 + i], kRxApp[i], lo + m::kRxAppSelect + i, 1);
    rec(&r[36 + i], kTxApp[i], lo + m::kTxAppSelect + i, 1);
  }
  rec(&r[35], "power", lo + m::kPowerControl, 1), bits(&r[35], lo[m::kPowerControl], kPower, rows(kPower));
  rec(&r[40], "tx_rx_cdrSelect", lo + m::kCdrControl, 1), bits(&r[40], lo[m::kCdrControl], kCdr, rows(kCdr));
  rec(&r[41], "tx_rx_los_mask", lo + m::kLosMask, 1), bits(&r[41], lo[m::kLosMask], kLosMask, rows(kLosMask));
  rec(&r[42], "tx_fault_mask", lo + m::kFaultMask, 1), bits(&r[42], lo[m::kFaultMask], kFaultMask, rows(kFaultMask));
  rec(&r[43], "tx_rx_cdr_lol_mask", lo + m::kLolMask, 1), bits(&r[43], lo[m::kLolMask], kLolMask, rows(kLolMask));
  rec(&r[44], "tempAlarm_Warning_mask", lo + m::kTempMask, 1), bits(&r[44], lo[m::kTempMask], kTempMask, rows(kTempMask));
  rec(&r[45], "vccAlarm_Warning_mask", lo + m::kVccMask, 1), bits(&r[45], lo[m::kVccMask], kVccMask, rows(kVccMask));
  rec(&r[46], "DDMCap", lo + kMakerDdmCap, 1), bits(&r[46], lo[kMakerDdmCap], kDdmCap, rows(kDdmCap));
  // Only the two raw bytes are recorded; the value text stays empty.
  rec(&r[47], "propdelay", lo + m::kPropDelay, 2);
  // A null pointer with length 0 sets the name but no raw hex. The flat-memory decoder records the
  // same byte with its hex.
  rec(&r[48], "oprmode", nullptr, 0), bits(&r[48], lo[m::kDeviceProperties], kOprMode, rows(kOprMode));
  return 0;
}

// Expects up to point at module byte 128, the start of upper page 00h. Null arguments return 0
// with nothing written, unlike the status decoder's error code, so callers have to check their
// pointers themselves. Used for both flat and paged modules.
int32_t qsfp8636_xcvr_decode_qsfp8636_id(const uint8_t *up, Field *r) {
  if (!up || !r) return 0;
  std::memset(r, 0, sizeof(Field) * QSFP8636_ID_RECORDS);
  // U and B take module addresses as the map defines them and subtract the page's first byte, U
  // giving a pointer and B the value. Mixing in plain buffer indexes would read 128 bytes too
  // early.
  auto U = [up](int byte) { return up + (byte - m::kUpperFirst); };
  auto B = [up](int byte) { return up[byte - m::kUpperFirst]; };
  rec(&r[0], "xcvrType", U(m::kUpperIdentifier), 1), identifier(&r[0], B(m::kUpperIdentifier));
  rec(&r[1], "extType", U(m::kExtIdentifier), 1), bits(&r[1], B(m::kExtIdentifier), kExtId, rows(kExtId));
  rec(&r[2], "connectorType", U(m::kConnector), 1);
  std::snprintf(r[2].value, kValue, "%s", get_xcvr_connector_type_str(B(m::kConnector)));
  rec(&r[3], "etherCompCode", U(m::kSpecCompliance), 1);
  const uint8_t eth = B(m::kSpecCompliance), link = B(m::kExtCompliance), ext = B(m::kVendorSpecific);
  // Bit 7 says that the real code is in the extended compliance byte, so record 3 shows that one
  // instead. With byte 131 at 80h and byte 192 at 06h it reads "100G CWDM4, ".
  if (eth & 0x80) {
    std::snprintf(r[29].name, sizeof r[29].name, "linkcodes");
    bits(&r[3], link, kLink, rows(kLink));
  } else if (eth || link) {
    // Also reached when byte 131 is zero but byte 192 is not. No bit matches then, so this record
    // stays empty and the extended code is seen only in record 29. The maker's code is consulted
    // only when both bytes are zero.
    bits(&r[3], eth, kEther, rows(kEther));
  } else if (const char *t = ext_trans_code(ext)) {
    xcvr::appendf(r[3].value, kValue, "%s, ", t);
  }
  static const struct {
    int rec, byte;
    const char *name;
    const Row *table;
    int32_t n;
  } kTabled[] = {{4, m::kSonetCompliance, "sonetCompCode", kSonet, rows(kSonet)},
                 {5, m::kSasCompliance, "sasCompCode", kSas, rows(kSas)},
                 {6, m::kGigEthCompliance, "gigEthCompCode", kGbe, rows(kGbe)},
                 {7, m::kFcLinkLength, "fibreChLinkLength", kFcLen, rows(kFcLen)},
                 {8, m::kFcTxTech, "fibreChTranTech", kFcTech, rows(kFcTech)},
                 {9, m::kFcMedia, "fibreChTranMedia", kFcMedia, rows(kFcMedia)},
                 {10, m::kFcSpeed, "fibreChSpeed", kFcSpeed, rows(kFcSpeed)},
                 {11, m::kEncoding, "encoding", kEncoding, rows(kEncoding)},
                 {19, m::kDeviceTech, "devTech", kDevTech, rows(kDevTech)},
                 {21, m::kExtModuleCodes, "extModule", kExtModule, rows(kExtModule)},
                 {33, m::kDiagMonitoring, "diagMonType", kDiagMon, rows(kDiagMon)},
                 {34, m::kEnhancedOptions, "enhancedOptions", kEnhanced, rows(kEnhanced)}};
  // Handles the fields that need nothing but a table lookup. The rec numbers are deliberately not
  // consecutive: the gaps are filled by the individual steps around this loop, so a new row must
  // use a record that no other step writes.
  for (const auto &t : kTabled) rec(&r[t.rec], t.name, U(t.byte), 1), bits(&r[t.rec], B(t.byte), t.table, t.n);
  rec(&r[12], "bitRate", U(m::kBrNominal), 1);
  xcvr::field::nominal_rate(B(m::kBrNominal), B(m::kBaudRateNominal), r[12].value, kValue);
  rec(&r[13], "rateSelect", U(m::kExtRateSelect), 1);
  static const struct {
    const char *name;
    int32_t mult;
    const char *unit;
  } kLen[5] = {{"length1", 1, "KM"}, {"length2", 2, "M"}, {"length3", 1, "M"}, {"length4", 1, "M"}, {"length5", 1, "M"}};
  // The five length bytes are adjacent, from single-mode fibre up to byte 146, and go to records
  // 14 to 18 in the same order.
  for (int i = 0; i < 5; ++i) {
    rec(&r[14 + i], kLen[i].name, U(m::kLengthSmf + i), 1);
    // Byte 146 is a cable's length in metres, or the OM4 reach of an optical module in 2 m units.
    const int32_t mult = m::kLengthSmf + i == m::kLengthOm4 && !copper_cable(B(m::kDeviceTech)) ? 2 : kLen[i].mult;
    qsfp8636_id_length_to_string(B(m::kLengthSmf + i), mult, kLen[i].unit, r[14 + i].value, kValue);
  }
  rec(&r[20], "vendor_name", U(m::kVendorName), 16), text(&r[20], U(m::kVendorName), 16);
  rec(&r[22], "vendorOUI", U(m::kVendorOui), 3), xcvr_oui_to_string(U(m::kVendorOui), r[22].value, kValue);
  rec(&r[23], "vendor_pn", U(m::kVendorPn), 16), text(&r[23], U(m::kVendorPn), 16);
  rec(&r[24], "vendor_rev", U(m::kVendorRev), 2), text(&r[24], U(m::kVendorRev), 2);
  rec(&r[25], "wavelength", U(m::kWavelength), 2);
  rec(&r[26], "wavelengthTol", U(m::kWavelengthTol), 2);
  // The same four bytes hold either two words or four single numbers, so the technology byte must
  // decide before they are read. Taken as a wavelength, a cable's attenuations would give a
  // meaningless figure.
  if (copper_cable(B(m::kDeviceTech))) {
    xcvr::appendf(r[25].value, kValue, "2.5GHz: %u dB, 5.0GHz: %u dB", unsigned(B(m::kAtten2g5)),
                  unsigned(B(m::kAtten5g)));
    xcvr::appendf(r[26].value, kValue, "7.0GHz: %u dB, 12.9GHz: %u dB", unsigned(B(m::kAtten7g)),
                  unsigned(B(m::kAtten12g9)));
  } else {
    qsfp8636_waveLength_to_string(be16(U(m::kWavelength)), 20, r[25].value, kValue);
    qsfp8636_waveLength_to_string(be16(U(m::kWavelengthTol)), 200, r[26].value, kValue);
  }
  rec(&r[27], "maxCaseTemp", U(m::kMaxCaseTemp), 1);
  // A byte of zero means that no temperature was given, and 70 is shown as the default. A byte of
  // 85 shows "85C".
  std::snprintf(r[27].value, kValue, "%dC", B(m::kMaxCaseTemp) ? int(B(m::kMaxCaseTemp)) : 70);
  rec(&r[28], "baseIdChecksum", U(m::kCcBase), 1);
  // Record 29 is assembled by hand instead of through rec, with its name here and its raw hex
  // after the value has been chosen.
  std::snprintf(r[29].name, sizeof r[29].name, "linkcodes");
  if (link || eth) {
    // Runs as soon as either compliance byte is set. When byte 131 has a code but byte 192 is
    // zero, the result is "Unspecified, ".
    bits(&r[29], link, kLink, rows(kLink));
  } else if (const char *t = ext_trans_code(ext)) {
    xcvr::appendf(r[29].value, kValue, "%s, ", t);
  }
  // The raw hex is that of byte 192 in each case, even when the value came from the maker's byte
  // 224. Raw 00 beside a link name therefore points to the maker's code.
  xcvr_hex_bytes_to_string(U(m::kExtCompliance), 1, r[29].raw);
  rec(&r[30], "options", U(m::kOptions), 3);
  // Two calls fill one value: the second byte's names are added after the first's. The raw hex of
  // this record covers all three option bytes, while the names of the first go to record 37.
  bits(&r[30], B(m::kOptions2), kOptCdrSquelch, rows(kOptCdrSquelch));
  bits(&r[30], B(m::kOptions3), kOptPagesPins, rows(kOptPagesPins));
  rec(&r[37], "signalOptions", U(m::kOptions), 1), bits(&r[37], B(m::kOptions), kOptSignal, rows(kOptSignal));
  rec(&r[31], "vendor_sn", U(m::kVendorSn), 16), text(&r[31], U(m::kVendorSn), 16);
  rec(&r[32], "dateCode", U(m::kDateCode), 8), qsfp8636_date_code_to_string(U(m::kDateCode), r[32].value, kValue);
  rec(&r[35], "nbitRate", U(m::kBaudRateNominal), 1), xcvr::field::baud_rate(B(m::kBaudRateNominal), r[35].value, kValue);
  rec(&r[36], "extIdChecksum", U(m::kCcExt), 1);
  return 0;
}

// Expects p at the first upper byte of page 02h. The page holds both identity texts and factory
// measurements; records 0 to 15 follow the page order, then lanes 2 to 4 and the receive powers
// are added from 16 on.
int32_t qsfp8636_xcvr_decode_qsfp8636_tarvo_info(const uint8_t *p, Field *r) {
  if (!p || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFP8636_TARVO_RECORDS);
  namespace k = maker;
  rec(&r[0], "clei", p + k::kClei, k::kCleiLen), text(&r[0], p + k::kClei, k::kCleiLen);
  rec(&r[1], "tarvo_partnum", p + k::kPartNum, k::kPartNumLen), text(&r[1], p + k::kPartNum, k::kPartNumLen);
  rec(&r[2], "vid", p + k::kVid, k::kVidLen), text(&r[2], p + k::kVid, k::kVidLen);
  rec(&r[3], "temp_range", p + k::kTempRange, 1);
  static const char *const kRange[4] = {"Unknown temp range, ", "COM, commercial -5C to 70C, ",
                                        "EXT, extended -5C to 85, ", "IND, industrial -40C to 70C, "};
  const uint8_t nib = p[k::kTempRange] & 0x0F;
  // Only the low nibble is the range code. Codes 0 to 3 have names, and anything higher falls back
  // to entry 0, the unknown text, which also keeps the index inside the table.
  std::snprintf(r[3].value, kValue, "%s", kRange[nib <= 3 ? nib : 0]);
  static const char *const kLbc[6] = {"lbcScaleMinus40", "lbcScaleMinus5", "lbcScale20",
                                      "lbcScale45",      "lbcScale70",     "lbcScale85"};
  for (int i = 0; i < 6; ++i) {
    // Words are 2 bytes apart, so i = 4, the 70 degree factor, is read at offset 48 and stored in
    // record 8.
    const uint8_t *w = p + k::kLbcScale + 2 * i;
    rec(&r[4 + i], kLbc[i], w, 2), ufixed(&r[4 + i], w);
  }
  rec(&r[10], "tempAtMfg", p + k::kTempAtMfg, 2), sfixed(&r[10], p + k::kTempAtMfg);
  rec(&r[11], "ch1_bias_current", p + k::kCh1Bias, 2), bias(&r[11], p + k::kCh1Bias);
  rec(&r[12], "ch1_tx_op", p + k::kCh1TxPower, 2), power(&r[12], p + k::kCh1TxPower);
  rec(&r[13], "pid", p + k::kPid, k::kPidLen), text(&r[13], p + k::kPid, k::kPidLen);
  rec(&r[14], "qsfp_spec_edcs", p + k::kSpecEdcs, k::kSpecEdcsLen), text(&r[14], p + k::kSpecEdcs, k::kSpecEdcsLen);
  rec(&r[15], "qsfp_spec_rev", p + k::kSpecRev, k::kSpecRevLen), text(&r[15], p + k::kSpecRev, k::kSpecRevLen);
  static const char *const kBiasN[3] = {"ch2_bias_current", "ch3_bias_current", "ch4_bias_current"};
  static const char *const kTxN[3] = {"ch2_tx_op", "ch3_tx_op", "ch4_tx_op"};
  // Lane 1 is already in records 11 and 12. This loop puts the bias of lanes 2 to 4 into records
  // 16 to 18 and their transmit power into 19 to 21.
  for (int i = 0; i < 3; ++i) {
    const uint8_t *b = p + k::kCh2Bias + 2 * i, *t = p + k::kCh2TxPower + 2 * i;
    rec(&r[16 + i], kBiasN[i], b, 2), bias(&r[16 + i], b);
    rec(&r[19 + i], kTxN[i], t, 2), power(&r[19 + i], t);
  }
  static const char *const kRxN[4] = {"ch1_rx_power", "ch2_rx_power", "ch3_rx_power", "ch4_rx_power"};
  // Receive power has all four lanes together, so this loop starts at lane 1 and fills records 22
  // to 25.
  for (int i = 0; i < 4; ++i) {
    const uint8_t *w = p + k::kCh1RxPower + 2 * i;
    rec(&r[22 + i], kRxN[i], w, 2), power(&r[22 + i], w);
  }
  return 0;
}

// Expects p at the first upper byte of page 03h and fills records 0 to 19, five monitors with four
// limits each. print_paged passes the first record of a group to threshold_row, so the order of
// kGroup and kNames has to stay in step with those numbers.
int32_t qsfp8636_xcvr_decode_qsfp8636_threshold(const uint8_t *p, Field *r) {
  if (!p || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFP8636_THRESHOLD_RECORDS);
  static const char *const kNames[20] = {
      "TempHighAlarm",   "TempLowAlarm",   "TempHighWarn",   "TempLowWarn",   "VCCHighAlarm",
      "VCCLowAlarm",     "VCCHighWarn",    "VCCLowWarn",     "RxPwrHighAlarm", "RxPwrLowAlarm",
      "RxPwrHighWarn",   "RxPwrLowWarn",   "TxBiasHighAlarm", "TxBiasLowAlarm", "TxBiasHighWarn",
      "TxBiasLowWarn",   "TxPwrHighAlarm", "TxPwrLowAlarm",  "TxPwrHighWarn",  "TxPwrLowWarn"};
  // Page 03h offsets of each group of four (high alarm, low alarm, high warning, low warning).
  static const struct {
    int byte;
    // Each group carries its own conversion, so the loop needs no switch. Receive and transmit
    // power share one.
    void (*text)(Field *, const uint8_t *);
  } kGroup[5] = {{m::kThTemperature, temp_th}, {m::kThVcc, voltage}, {m::kThRxPower, power}, {m::kThTxBias, bias},
                 {m::kThTxPower, power}};
  for (int g = 0; g < 5; ++g)
    for (int i = 0; i < 4; ++i) {
      // For g = 2 and i = 1, the low alarm of receive power, the word lies 2 bytes into its group
      // and the result goes to record 9, named "RxPwrLowAlarm".
      const uint8_t *b = p + (kGroup[g].byte - m::kUpperFirst) + 2 * i;
      rec(&r[4 * g + i], kNames[4 * g + i], b, 2);
      kGroup[g].text(&r[4 * g + i], b);
    }
  return 0;
}

// The counterpart of the status decoder for modules with flat memory. It reads the maker's
// identity texts from the lower page and fills no monitor records. Record 7 is cleared but never
// given a name or value here.
int32_t qsfp28_xcvr_decode_qsfp28_status(const uint8_t *lo, Field *r) {
  if (!lo || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFP28_STATUS_RECORDS);
  rec(&r[0], "xcvrType", lo, 1), identifier(&r[0], lo[0]);
  rec(&r[1], "revision", lo + m::kRevisionCompliance, 1), bits(&r[1], lo[m::kRevisionCompliance], kRevision, rows(kRevision));
  rec(&r[2], "status", lo + m::kStatus, 1), bits(&r[2], lo[m::kStatus], kStatus, rows(kStatus));
  rec(&r[3], "clei", lo + kFlatClei, 10), text(&r[3], lo + kFlatClei, 10);
  rec(&r[4], "vid", lo + kFlatVid, 4), text(&r[4], lo + kFlatVid, 4);
  rec(&r[5], "tarvo_pn", lo + kFlatPartNum, 10), text(&r[5], lo + kFlatPartNum, 10);
  rec(&r[6], "pid", lo + kFlatPid, 20), text(&r[6], lo + kFlatPid, 20);
  rec(&r[8], "oprmode", lo + m::kDeviceProperties, 1), bits(&r[8], lo[m::kDeviceProperties], kOprMode, rows(kOprMode));
  rec(&r[9], "pageSelect", lo + m::kPageSelect, 1);
  return 0;
}

int32_t qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(const qsfp_port_hw_status_rec *s, qsfp8636_dom_lane_text *t) {
  if (!s || !t) return 0;
  // module_kind is used as the lane count. It is stored and returned unchanged, while the loop is
  // capped at the 8 lanes the text arrays hold, so a reader of lanes must apply the same cap, as
  // print_paged does.
  t->lanes = s->module_kind;
  const int n = s->module_kind < 8 ? s->module_kind : 8;
  for (int i = 0; i < n; ++i) {
    auto lane_power = [](float dbm, char *out) {
      // Converts decibels relative to 1 mW back to milliwatts: 0 dBm is 1 mW, and -3 dBm is 10 to
      // the power -0.3, shown as " 0.50119 mW (-3.00000 dBm)".
      double mw = std::pow(10.0, double(dbm) / 10.0);
      // The bound 161 is the length of one lane's text. Inside the lambda the buffer is a bare
      // pointer, so sizeof cannot supply it; it has to match the array dimension that the asserts
      // at the top account for.
      std::snprintf(out, 161, " %0.5f mW (%2.5f dBm)", mw, double(dbm));
    };
    lane_power(s->rx_power[i], t->rx_power[i]);
    lane_power(s->tx_power[i], t->tx_power[i]);
    std::snprintf(t->bias[i], 161, "%3.3f mAmps", double(s->tx_bias[i]));
  }
  return s->module_kind;
}

}  // extern "C"

// ---- Show text ----
namespace {

using Printer = xcvr::show_printer;
using xcvr::kThresholdHead;

// The compliance lines are shown when the decoder gave the field a meaning: not empty and not the text of the
// table's undefined row.
bool shown(const Field &f) { return f.value[0] && std::strcmp(f.value, "Undefined, ") != 0; }

// The printers below address records by the numbers the decoders assign, so a renumbering there
// has to be repeated in each V call.
const char *V(const Field *r, int i) { return r[i].value; }

// Prints the identity lines that flat and paged modules have in common. Serial number and date are
// left to the callers, because a flat module takes them from the decoded records and a paged one
// from the inventory.
void identity_head(Printer &p, const Field *id, bool paged) {
  p.line(__LINE__, "\n\tExt Type: %s", V(id, 1));
  p.line(__LINE__, "\n\tConnector Type: %s", V(id, 2));
  p.line(__LINE__, "\n\tEthernet Compliance Codes: %s", V(id, 3));
  if (shown(id[4])) p.line(__LINE__, "\n\tSONET Compliance codes: %s", V(id, 4));
  if (shown(id[5])) p.line(__LINE__, "\n\tSAS/SATA compliance codes: %s", V(id, 5));
  if (shown(id[6])) p.line(__LINE__, "\n\tGigabit Ethernet Compliant codes: %s", V(id, 6));
  if (shown(id[11])) p.line(__LINE__, "\n\tEncoding: %s", V(id, 11));
  p.line(__LINE__, "\n\tBR, nominal: %s", V(id, 12));
  p.line(__LINE__, "\n\tLength SMF: %s, OM3: %s, OM2: %s, OM1: %s, Cable: %s", V(id, 14), V(id, 15), V(id, 16),
         V(id, 17), V(id, 18));
  p.line(__LINE__, paged ? "\n\tDeice Tech: %s" : "\n\tDevice Tech: %s", V(id, 19));
  p.line(__LINE__, "\n\tVendor Name: %s", V(id, 20));
  p.line(__LINE__, "\n\tVendor OUI: %s", V(id, 22));
  p.line(__LINE__, "\n\tVendor Part Number: %s  (rev.: %s)", V(id, 23), V(id, 24));
  p.line(__LINE__, "\n\tWavelength: %s", V(id, 25));
  p.line(__LINE__, "\n\tWavelength Tolerance: %s", V(id, 26));
}

// Called separately from identity_head since these lines come after the options in both show
// texts. Each line disappears when its byte was undefined, so a module without Fibre Channel
// support may print none of them.
void fibre_channel(Printer &p, const Field *id) {
  if (shown(id[7])) p.line(__LINE__, "\n\tFibre Channel link length: %s", V(id, 7));
  if (shown(id[8])) p.line(__LINE__, "\n\tTransmitter Technology: %s", V(id, 8));
  if (shown(id[9])) p.line(__LINE__, "\n\tFibre Channel transmission media: %s", V(id, 9));
  if (shown(id[10])) p.line(__LINE__, "\n\tFibre Channel Speed: %s", V(id, 10));
}

// Combines two record sets: id from upper page 00h and flat from the lower page, the latter giving
// the module type, CLEI, part number, VID and PID. Everything here must be decoded before the
// call; img is read only for the dumps.
int32_t print_flat(xcvr_show_text *acc, const qsfp_port_ctx *c, const uint8_t *img, const Field *id,
                   const Field *flat) {
  Printer p{acc, "qsfp_drv_qsfp28_print_eeprom_str"};
  int32_t rc = 0;
  p.line(__LINE__, "\nQSFP8636 EEPROM port: %d", int(c->port));
  p.line(__LINE__, "\n\tXcvr Type: %s", V(flat, 0));
  identity_head(p, id, false);
  p.line(__LINE__, "\n\tVendor Serial Number: %s", V(id, 31));
  p.line(__LINE__, "\n\tDate Code (yy/mm/dd): %s", V(id, 32));
  p.line(__LINE__, "\n\tDiagnostic Monitoring Type: %s", V(id, 33));
  p.line(__LINE__, "\n\tEnhanced Options: %s", V(id, 34));
  p.line(__LINE__, "\n\tExtended Module Codes: %s", V(id, 21));
  p.line(__LINE__, "\n\tOptions: %s%s", V(id, 37), V(id, 30));
  fibre_channel(p, id);
  p.line(__LINE__, "\nMSA Data (Lower Memory)\n");
  // The dump is attempted only while no earlier line has failed. If it fails with a code in rc,
  // that code is returned at once; a failure without one is left to the final check, which returns
  // -1.
  if (!p.failed() && !p.dump(__LINE__, img, 0, &rc) && rc) return rc;
  p.line(__LINE__, "\n\nMSA Data (Upper Memory Page 00)\n");
  if (!p.failed() && !p.dump(__LINE__, img, 128, &rc) && rc) return rc;
  p.line(__LINE__, "\n\tCLEI Code: %s", V(flat, 3));
  p.line(__LINE__, "\n\tPart Number: %s (ver.: %s)", V(flat, 5), V(flat, 4));
  p.line(__LINE__, "\n\tProduct Id: %s", V(flat, 6));
  return p.failed() ? -1 : 0;
}

struct Paged {
  // Bundles the decoded inputs of print_paged. It holds only borrowed pointers, so the buffers
  // owned by the entry point must outlive the call.
  const Field *status, *id, *vi, *th;
  const qsfp8636_dom_lane_text *lanes;
  const qsfp_port_hw_info_rec *info;
};

// Draws on three sources: decoded records for identity, status and limits, the inventory record
// for serial number, date, CLEI, part number and PID, and the lane texts for live values.
int32_t print_paged(xcvr_show_text *acc, const qsfp_port_ctx *c, const uint8_t *img, const Paged &d) {
  Printer p{acc, "qsfp_drv_qsfp8636_print_eeprom_str"};
  int32_t rc = 0;
  const Field *st = d.status, *id = d.id, *th = d.th;
  p.line(__LINE__, "\nQSFP8636 EEPROM port: %d", int(c->port));
  p.line(__LINE__, "\n\tXcvr Type: %s", V(st, 0));
  identity_head(p, id, true);
  p.line(__LINE__, "\n\tVendor Serial Number: %s", d.info->serial_no);
  // The inventory keeps the date as the identity decoder reads it; shown through the same reading.
  char date[sizeof Field::value] = "";
  xcvr::field::date_code(reinterpret_cast<const uint8_t *>(d.info->date_code), date, sizeof date);
  p.line(__LINE__, "\n\tDate Code (yy/mm/dd): %s", date);
  p.line(__LINE__, "\n\tDiagnostic Monitoring Type: %s", V(id, 33));
  p.line(__LINE__, "\n\tEnhanced Options: %s", V(id, 34));
  p.line(__LINE__, "\n\tExtended Module Codes: %s", V(id, 21));
  p.line(__LINE__, "\n\tOptions: %s%s", V(id, 37), V(id, 30));
  fibre_channel(p, id);
  p.line(__LINE__, "\n\tL-Tx/Rx LOS: %s", V(st, 3));
  p.line(__LINE__, "\n\tL-Tx Fault: %s", V(st, 4));
  p.line(__LINE__, "\n\tL-Tx/Rx LOL: %s", V(st, 5));
  p.line(__LINE__, "\n\tModule DDM: %s", V(st, 46));
  p.line(__LINE__, "\nMSA Data (Lower Memory)\n");
  if (!p.failed() && !p.dump(__LINE__, img, 0, &rc) && rc) return rc;
  p.line(__LINE__, "\n\nMSA Data (Upper Memory Page 00)\n");
  if (!p.failed() && !p.dump(__LINE__, img, 128, &rc) && rc) return rc;
  p.line(__LINE__, "\n\tCLEI Code: %s", d.info->clei);
  p.line(__LINE__, "\n\tPart Number: %s (ver.: %s)", d.info->vendor_pn, d.info->vid);
  p.line(__LINE__, "\n\tProduct Id: %s", d.info->pid);
  p.line(__LINE__, "\nMSA Data (Upper Memory Page 02)\n");
  // The dump offsets are literals, 0, 128, 384 and 512, while the entry point decodes through the
  // QSFP8636_IMG constants. Both have to describe the same image layout, so a change to one needs
  // the other.
  if (!p.failed() && !p.dump(__LINE__, img, 384, &rc) && rc) return rc;
  // Compares at most 16 characters of the PID read from page 02h. For the module with that PID the
  // limits, monitors and lane table are all left out, but the page 03h dump after the block is
  // still printed.
  if (std::strncmp(V(d.vi, 13), QSFP8636_NO_LANE_SECTION_PID, 16) != 0) {
    p.line(__LINE__, "\n\tModule");
    p.line(__LINE__, "%s", kThresholdHead);
    p.threshold_row(__LINE__, "Temperature", th, 0);
    p.threshold_row(__LINE__, "Voltage", th, 4);
    p.line(__LINE__, "\n\n\tTemperature: %s", V(st, 14));
    p.line(__LINE__, "\n\tVoltage: %s", V(st, 15));
    p.line(__LINE__, "\n\n\tLanes");
    p.line(__LINE__, "%s", kThresholdHead);
    p.threshold_row(__LINE__, "Bias", th, 12);
    p.threshold_row(__LINE__, "Transmit Power", th, 16);
    p.threshold_row(__LINE__, "Receive Power", th, 8);
    p.line(__LINE__, "\n\n\tTxRxIOMagId: %s", V(th, 20));
    p.line(__LINE__, "\n\n\tRxOpAmpSupprt: %s", V(th, 21));
    p.line(__LINE__, "\n\n\t\t%5s %15s %15s  %25s  %25s", "Lane", "Temp", "Bias", "Tx Power", "Rx Power");
    // The stored count can exceed 8, the number of lane texts, so it is capped before it is used
    // as a loop limit. A count of zero prints the heading with no rows.
    const int n = d.lanes->lanes < 8 ? d.lanes->lanes : 8;
    for (int i = 0; i < n; ++i)
      p.line(__LINE__, "\n\t\t%5d %15s %15s  %25s  %25s", i, "N/A", d.lanes->bias[i], d.lanes->tx_power[i],
             d.lanes->rx_power[i]);
  }
  p.line(__LINE__, "\nMSA Data (Upper Memory Page 03)\n");
  if (!p.failed() && !p.dump(__LINE__, img, 512, &rc) && rc) return rc;
  return p.failed() ? -1 : 0;
}

template <typename T>
std::unique_ptr<T[], void (*)(void *)> zalloc(size_t n) {
  // The decoders and printers count on zeroed buffers, since a value never written must print as
  // empty text. The memory is released by free when the pointer goes out of scope, on the early
  // returns too.
  return {static_cast<T *>(std::calloc(n, sizeof(T))), std::free};
}

}  // namespace

// Builds the whole show text for one port: allocate, decode, print, copy out. The flat_mem flag
// picks the path, because a flat module has no pages 02h and 03h to decode. A decoding or
// allocation error returns before out is touched.
extern "C" int32_t qsfp_drv_qsfp8636_get_eeprom_str(qsfp_port_ctx *c, char *out, int32_t size, const uint8_t *img) {
  if (!c || !out || !img || size < 1) return CERR_POSIX_EINVAL;
  auto acc = zalloc<xcvr_show_text>(1);
  auto id = zalloc<Field>(QSFP8636_ID_RECORDS);
  auto st = zalloc<Field>(QSFP8636_STATUS_RECORDS);
  auto vi = zalloc<Field>(QSFP8636_TARVO_RECORDS);
  auto th = zalloc<Field>(QSFP8636_THRESHOLD_RECORDS);
  auto flat = zalloc<Field>(QSFP28_STATUS_RECORDS);
  auto hws = zalloc<qsfp_port_hw_status_rec>(1);
  auto info = zalloc<qsfp_port_hw_info_rec>(1);
  auto lanes = zalloc<qsfp8636_dom_lane_text>(1);
  if (!acc || !id || !st || !vi || !th || !flat || !hws || !info || !lanes) return CERR_POSIX_ENOMEM;
  // Has to be set before printing: the accumulator comes zeroed, and a budget of zero would leave
  // no room for any line.
  acc[0].budget = uint32_t(size);
  int32_t rc;
  if (c->flat_mem) {
    rc = qsfp28_xcvr_decode_qsfp28_status(img, flat.get());
    if (rc) return rc;
    qsfp8636_xcvr_decode_qsfp8636_id(img + QSFP8636_IMG_UPPER0, id.get());
    rc = print_flat(acc.get(), c, img, id.get(), flat.get());
  } else {
    // Each decoder runs only if the ones before it succeeded, so rc keeps the first error and
    // nothing is printed from a partly decoded set.
    rc = qsfp8636_xcvr_decode_qsfp8636_status(img, st.get());
    if (!rc) rc = qsfp8636_xcvr_decode_qsfp8636_id(img + QSFP8636_IMG_UPPER0, id.get());
    if (!rc) rc = qsfp8636_xcvr_decode_qsfp8636_tarvo_info(img + QSFP8636_IMG_PAGE2, vi.get());
    if (!rc) rc = qsfp8636_xcvr_decode_qsfp8636_threshold(img + QSFP8636_IMG_PAGE3, th.get());
    if (rc) return rc;
    // The caller holds the port lock: the slots are called directly.
    if (c->fvt.get_hw_status) c->fvt.get_hw_status(c, hws.get());
    if (c->fvt.get_hw_info) c->fvt.get_hw_info(c, info.get());
    // The inventory's texts are shown with %s: keep them terminated whatever the slot left there.
    info[0].serial_no[sizeof info[0].serial_no - 1] = '\0';
    info[0].clei[sizeof info[0].clei - 1] = '\0';
    info[0].pid[sizeof info[0].pid - 1] = '\0';
    info[0].vid[sizeof info[0].vid - 1] = '\0';
    info[0].vendor_pn[sizeof info[0].vendor_pn - 1] = '\0';
    // Must follow the status slot, which supplies the lane count and the readings that are turned
    // into text here.
    qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(hws.get(), lanes.get());
    rc = print_paged(acc.get(), c, img, Paged{st.get(), id.get(), vi.get(), th.get(), lanes.get(), info.get()});
  }
  // Forces a terminator at the end of the accumulator so that the text length stays within it
  // whatever the printer left there.
  acc[0].text[XCVR_SHOW_TEXT_SIZE - 1] = '\0';
  // Every line kept was shorter than the budget left, so the text and its NUL fit the caller's size.
  size_t len = strnlen(acc[0].text, XCVR_SHOW_TEXT_SIZE);
  // The cut still protects the caller's buffer independently of the budget. With size 1 the length
  // becomes 0 and only the terminator is written; the check for size < 1 at the top keeps the
  // subtraction from wrapping.
  if (len >= size_t(size)) len = size_t(size) - 1;
  std::memcpy(out, acc[0].text, len);
  out[len] = '\0';
  // The text has already been copied at this point, so after a printing failure the caller gets
  // the error code together with the part that was gathered.
  return rc;
}
