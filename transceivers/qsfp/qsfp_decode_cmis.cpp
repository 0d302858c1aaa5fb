// QSFP-DD (CMIS) memory-map decoders and the module show texts.
#include <safe_str_lib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "qsfp/qsfpcmis_decode.h"
#include "xcvr/cmis_map.h"
#include "xcvr/sff8636_map.h"
#include "xcvr_fields.h"
#include "xcvr_internal.h"
#include "xcvr_show.h"
#include "qsfp_sff8636_tables.h"

namespace {

using Field = xcvr_decoded_field;
using Row = xcvr_decode_entry;
// This is the size of one record's value buffer. The helpers below pass it as their bound, so they
// work only on a value inside an xcvr_decoded_field and not on a shorter buffer.
constexpr uint32_t kValue = sizeof(Field::value);

// The row count is deduced from the array type, so a table can grow or shrink without a separate
// count to maintain. A plain pointer to rows does not compile here, which rules out a wrong
// length.
template <size_t N>
constexpr int32_t rows(const Row (&)[N]) {
  return int32_t(N);
}

// Monitor words are stored high byte first. Building the value from single bytes makes the result
// independent of host byte order and of the pointer's alignment: bytes 19h 80h give 1980h.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// Identity strings: space-padded ASCII, read as every entry point reads them.
void text(Field *r, const uint8_t *src, int n) { xcvr::field::ascii(src, size_t(n), r->value, kValue); }

void bits(Field *r, uint8_t field, const Row *table, int32_t n) {
  xcvr_decode_uint8_to_string(field, r->value, kValue, n, table);
}

using qsfp_tables::kDevTech;
using qsfp_tables::kEncoding;
using qsfp_tables::kExtId;

void temp_th(Field *r, const uint8_t *p) { qsfp8636_id_temp_threshold_to_string(be16(p), r->value, kValue); }
void voltage(Field *r, const uint8_t *p) { xcvr_voltage_to_string(be16(p), r->value, kValue); }
void power(Field *r, const uint8_t *p) { xcvr_pwr_uint16_to_dbm_string(be16(p), r->value, kValue); }
// A lane bias word scaled by page 01h byte 160 bits 4-3 (x1, x2, x4).
void scaled_bias(Field *r, const uint8_t *p, uint32_t mult) {
  // The raw word is widened before the multiplication because a scaled value can exceed 16 bits:
  // FFFFh times 4 is 262140.
  xcvr_curr_bias_uint16_to_string(uint32_t(be16(p)) * mult, r->value, kValue);
}
void connector(Field *r, uint8_t b) { std::snprintf(r->value, kValue, "%s", get_xcvr_connector_type_str(b)); }
void length(Field *r, uint8_t b, int32_t mult, const char *unit) {
  qsfp8636_id_length_to_string(b, mult, unit, r->value, kValue);
}

// Byte offsets of the fields the four identity layouts share; -1 where a layout has none.
struct IdLayout {
  // Offsets are module addresses (128 to 255 for an upper page), not indexes into the page buffer;
  // vendor_fields subtracts 128. Only clei is tested for -1 there, so the other six must be real
  // addresses in each layout.
  int vendor, oui, pn, rev, sn, date, clei;
};

namespace cm = xcvr::cmis;
constexpr IdLayout kCmisIdentity{cm::kVendorName, cm::kVendorOui, cm::kVendorPn, cm::kVendorRev,
                                 cm::kVendorSn,   cm::kDateCode,  cm::kClei};
// Where the draft revisions kept what later moved.
namespace draft03 {
using namespace cm::draft03;
// This draft has no CLEI field, hence the -1 that makes vendor_fields leave record 17 untouched.
constexpr IdLayout kIdentity{kVendorName, kVendorOui, kVendorPn, kVendorRev, kVendorSn, kDateCode, -1};
}  // namespace draft03
namespace draft04 = cm::draft04;
// The maker's layout of page 03h (user EEPROM) on qualified modules.
namespace maker {
// These are module addresses too, so the decoder subtracts 128 before indexing the page: the part
// number starts at index 10, the VID at 20 and the PID at 64.
constexpr int kPartNum = 138, kPartNumLen = 10;
constexpr int kVid = 148, kVidLen = 4;
constexpr int kPid = 192, kPidLen = 16;
}  // namespace maker

// Media interface technology (byte 212): an enumerated code, not SFF-8636's nibble and bit fields. Codes
// 00h-0Fh name the same transmitters as SFF-8636's byte 147 bits 7-4 did.
const char *const kMediaTech[] = {"850nm VCSEL",
                                  "1310nm VCSEL",
                                  "1550nm VCSEL",
                                  "1310nm FP",
                                  "1310nm DFB",
                                  "1550nm DFB",
                                  "1310nm EML",
                                  "1550nm EML",
                                  "Others",
                                  "1490nm DFB",
                                  "Copper cable unequalized",
                                  "Copper cable passive equalized",
                                  "Copper cable, near and far end limiting active equalizers",
                                  "Copper cable, far end limiting active equalizers",
                                  "Copper cable, near end limiting active equalizers",
                                  "Copper cable, linear active equalizers",
                                  "C-band tunable laser",
                                  "L-band tunable laser",
                                  "Copper cable, near and far end linear active equalizers",
                                  "Copper cable, far end linear active equalizers",
                                  "Copper cable, near end linear active equalizers"};
// The array index is the code itself, so entries must stay in code order with no gaps. The 15h
// (21) entries cover codes 00h to 14h; adding one means raising this number as well.
static_assert(sizeof kMediaTech / sizeof *kMediaTech == 0x15);

void media_tech(Field *r, uint8_t code) {
  // A code past the table, 15h or higher, adds no text and must not be used as an index. The
  // trailing comma and space match the list style of the bit-table texts, such as "Undefined, ".
  if (code < sizeof kMediaTech / sizeof *kMediaTech) xcvr::appendf(r->value, kValue, "%s, ", kMediaTech[code]);
}

// Cable assembly length (byte 202): bits 7-6 a multiplier of 0.1, 1, 10 or 100, bits 5-0 the base, in metres.
void cable_length(Field *r, uint8_t b) {
  static const unsigned kTenths[4] = {1, 10, 100, 1000};  // the multipliers in tenths of a metre
  // The length is computed in tenths of a metre so that the 0.1 multiplier needs no floating
  // point. Byte 05h is 5 x 1 = 5 tenths, shown as "0.5M"; byte 43h is 3 x 10 = 30 tenths, shown as
  // "3M" without a decimal.
  const unsigned dm = (b & cm::kCableLengthBaseMask) * kTenths[b >> cm::kCableLengthMultShift];
  if (dm % 10)
    xcvr::appendf(r->value, kValue, "%u.%uM", dm / 10, dm % 10);
  else
    xcvr::appendf(r->value, kValue, "%uM", dm / 10);
}

// Power class (byte 200 bits 7-5, class 1 to 8) and the maximum power (byte 201, 0.25 W units).
void power_class(Field *r, uint8_t cls, uint8_t max) {
  // The work is done in milliwatts to keep two decimals with integers. A maximum of 3 is 750 mW:
  // 750 / 1000 gives 0 and (750 % 1000) / 10 gives 75, so "0.75W". The class bits count from zero,
  // so C0h (6) is shown as class 7.
  const uint32_t mw = uint32_t(max) * cm::kMaxPowerUnitMw;
  xcvr::appendf(r->value, kValue, "Power Class %u, Max Power %u.%02uW", (cls >> cm::kPowerClassShift) + 1u,
                mw / 1000, (mw % 1000) / 10);
}

// A copper cable's attenuation (bytes 204-207), shown where an optical module's wavelength and tolerance go.
void attenuation(const uint8_t *up, Field *r) {
  // Takes the whole record array, not one record, because it fills both 18 and 19. The show text
  // prints these under its wavelength and tolerance labels, so a copper cable's figures appear
  // there.
  auto B = [up](int byte) { return unsigned(up[byte - 128]); };
  xcvr::appendf(r[18].value, kValue, "5.0GHz: %u dB, 7.0GHz: %u dB", B(cm::kAtten5g), B(cm::kAtten7g));
  xcvr::appendf(r[19].value, kValue, "12.9GHz: %u dB, 25.8GHz: %u dB", B(cm::kAtten12g9), B(cm::kAtten25g8));
}

// The single-mode reach (page 01h byte 132): bits 5-0 in units of 0.1 km or 1 km by bits 7-6; the reserved
// multipliers give no length.
void smf_length(Field *r, uint8_t b) {
  const uint32_t base = b & cm::kLengthSmfBaseMask;
  switch (b >> cm::kLengthSmfMultShift) {
    // In this range the base counts tenths of a kilometre: 5 becomes "0.5KM", while 20 divides
    // evenly and becomes "2KM". With multiplier 1 the same base is whole kilometres, so byte 4Ah
    // gives "10KM".
    case 0:
      if (base % 10)
        xcvr::appendf(r->value, kValue, "%u.%uKM", base / 10, base % 10);
      else
        xcvr::appendf(r->value, kValue, "%uKM", base / 10);
      break;
    case 1: xcvr::appendf(r->value, kValue, "%uKM", base); break;
    default: break;
  }
}

// The part shared by the revision decoders: only the offsets differ between layouts, while records
// 11 to 17 and the field lengths stay the same. The argument up points at byte 128 of the module,
// so U turns a module address into a pointer within that page.
void vendor_fields(const uint8_t *up, Field *r, const IdLayout &l) {
  auto U = [up](int byte) { return up + (byte - 128); };
  text(&r[11], U(l.vendor), 16);
  xcvr_oui_to_string(U(l.oui), r[12].value, kValue);
  text(&r[13], U(l.pn), 16);
  text(&r[14], U(l.rev), 2);
  text(&r[15], U(l.sn), 16);
  qsfp8636_date_code_to_string(U(l.date), r[16].value, kValue);
  if (l.clei >= 0) text(&r[17], U(l.clei), 10);
}

// Page 02h thresholds and page 11h lane monitors; bias_mult is the factor page 01h byte 160 advertises (the
// exported decoders see one page only and take x1).
int32_t decode_threshold(const uint8_t *p, uint32_t bias_mult, Field *r) {
  if (!p || !r) return CERR_POSIX_EINVAL;
  // Clears the full record count, names and raw text included, so the caller's array must hold
  // QSFPDD_THRESHOLD_RECORDS entries even though the loops write only the first 20.
  std::memset(r, 0, sizeof(Field) * QSFPDD_THRESHOLD_RECORDS);
  // The order here fixes the record numbers that print_op reads: temperature at 0, supply voltage
  // at 4, receive power at 8, bias at 12 and transmit power at 16. Moving an entry moves its texts
  // under another heading.
  static const int kGroup[5] = {cm::kThTemperature, cm::kThVcc, cm::kThRxPower, cm::kThTxBias, cm::kThTxPower};
  for (int g = 0; g < 5; ++g)
    for (int i = 0; i < 4; ++i) {
      // Each group is four consecutive 16-bit words. For g = 3 and i = 2 the text goes to record
      // 14 and the word is read 4 bytes after the start of the bias group.
      Field *f = &r[4 * g + i];
      const uint8_t *w = p + (kGroup[g] - 128) + 2 * i;
      switch (kGroup[g]) {
        case cm::kThTemperature: temp_th(f, w); break;
        case cm::kThVcc: voltage(f, w); break;
        case cm::kThTxBias: scaled_bias(f, w, bias_mult); break;
        // Both optical power groups land here, since receive and transmit limits use the same
        // conversion. A new group of another kind needs its own case or it would be formatted as
        // power.
        default: power(f, w); break;
      }
    }
  return 0;
}

// Turns the eight lanes' words into three runs of eight records: receive power at 0 to 7, transmit
// power at 8 to 15 and bias at 16 to 23. Lane 2, for example, uses records 2, 10 and 18, which is
// how print_op gathers one table row.
int32_t decode_lanes(const uint8_t *p, uint32_t bias_mult, Field *r) {
  if (!p || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFPDD_CHNL_RECORDS);
  for (int i = 0; i < 8; ++i) {
    power(&r[i], p + (cm::kLaneRxPower - 128) + 2 * i);
    power(&r[8 + i], p + (cm::kLaneTxPower - 128) + 2 * i);
    scaled_bias(&r[16 + i], p + (cm::kLaneTxBias - 128) + 2 * i, bias_mult);
  }
  return 0;
}

}  // namespace

extern "C" {

// Fills only records 0, 4 and 5 and clears the rest. A null context is accepted and treated like a
// module with monitors, so only a context with flat_mem set suppresses the temperature and
// voltage.
int32_t qsfpdd_xcvr_decode_status(const uint8_t *lo, Field *r, const qsfp_port_ctx *c) {
  if (!lo || !r) return CERR_POSIX_EINVAL;
  std::memset(r, 0, sizeof(Field) * QSFPDD_STATUS_RECORDS);
  std::snprintf(r[0].value, kValue, "QSFP-DD");
  // A flat-memory module has no monitors: those values stay empty.
  if (c && c->flat_mem) return 0;
  temp_th(&r[4], lo + cm::kTemperature);
  voltage(&r[5], lo + cm::kSupplyVoltage);
  return 0;
}

// Null input returns 0 and writes nothing, as in the other identity decoders here, so a zero
// return does not prove that the records were filled. The records are not cleared here either;
// qsfpdd_xcvr_decode_id does that before it dispatches.
int32_t qsfpdd_xcvr_v0_2_decode_id(const uint8_t *up, Field *r) {
  if (!up || !r) return 0;
  // Revision 0.2 modules carry the SFF-8636 upper page 00h.
  namespace m = xcvr::sff8636;
  auto B = [up](int byte) { return up[byte - m::kUpperFirst]; };
  bits(&r[1], B(m::kExtIdentifier), kExtId, rows(kExtId));
  connector(&r[2], B(m::kConnector));
  bits(&r[3], B(m::kEncoding), kEncoding, rows(kEncoding));
  xcvr::field::nominal_rate(B(m::kBrNominal), B(m::kBaudRateNominal), r[4].value, kValue);
  length(&r[5], B(m::kLengthSmf), 1, "KM");
  // The OM3 byte counts units of 2 m, so a value of 50 stands for 100 m, while OM2 and OM1 count
  // single metres.
  length(&r[6], B(m::kLengthOm3), 2, "M");
  length(&r[7], B(m::kLengthOm2), 1, "M");
  length(&r[8], B(m::kLengthOm1), 1, "M");
  // Byte 146: a cable's length in metres, or the OM4 reach of an optical module in 2 m units.
  length(&r[9], B(m::kLengthCopper), m::copper_cable_tech(B(m::kDeviceTech)) ? 1 : 2, "M");
  bits(&r[10], B(m::kDeviceTech), kDevTech, rows(kDevTech));
  vendor_fields(up, r, {m::kVendorName, m::kVendorOui, m::kVendorPn, m::kVendorRev, m::kVendorSn, m::kDateCode, -1});
  std::snprintf(r[19].name, sizeof r[19].name, "wavelengthTol");
  qsfp8636_waveLength_to_string(be16(up + (m::kWavelengthTol - m::kUpperFirst)), 200, r[19].value, kValue);
  return 0;
}

// Fills only the extended type, device technology and vendor records. The connector, bit rate and
// lengths keep what the caller left there, which is empty text when reached through
// qsfpdd_xcvr_decode_id.
int32_t qsfpdd_xcvr_v0_3_decode_id(const uint8_t *up, Field *r) {
  if (!up || !r) return 0;
  bits(&r[1], up[draft03::kExtIdentifier - 128], kExtId, rows(kExtId));
  bits(&r[10], up[draft03::kDeviceTech - 128], kDevTech, rows(kDevTech));
  vendor_fields(up, r, draft03::kIdentity);
  return 0;
}

int32_t qsfpdd_xcvr_v0_4_decode_id(const uint8_t *up, Field *r) {
  if (!up || !r) return 0;
  // Revision 0.4 has today's identity fields; its connector and bit rate sat elsewhere.
  connector(&r[2], up[draft04::kConnector - 128]);
  qsfp8636_id_bitRate_to_string(up[draft04::kBitRate - 128], r[4].value, kValue);
  vendor_fields(up, r, kCmisIdentity);
  return 0;
}

// Reads page 00h alone, so reach, wavelength and tolerance of an optical module are not set here.
// The records must be zeroed beforehand because several helpers add to the text already in a value
// instead of starting it afresh.
int32_t qsfpdd_xcvr_def_decode_id(const uint8_t *up, Field *r) {
  if (!up || !r) return 0;
  power_class(&r[1], up[cm::kPowerClass - 128], up[cm::kMaxPower - 128]);
  connector(&r[2], up[cm::kConnector - 128]);
  cable_length(&r[9], up[cm::kCableLength - 128]);
  media_tech(&r[10], up[cm::kMediaTech - 128]);
  vendor_fields(up, r, kCmisIdentity);
  if (cm::copper_media_tech(up[cm::kMediaTech - 128])) attenuation(up, r);
  return 0;
}

// Clears the records once for whichever decoder is chosen, then picks it by the revision byte in
// lower memory. Callers that go straight to one of the decoders must do the clearing themselves.
int32_t qsfpdd_xcvr_decode_id(const uint8_t *lo, const uint8_t *up, Field *r) {
  if (!lo || !up || !r) return 0;
  std::memset(r, 0, sizeof(Field) * QSFPDD_ID_RECORDS);
  // Values 3 and 4 match their draft numbers, but 7 selects the 0.2 decoder. Any other value, zero
  // included, is read with the current layout.
  switch (lo[cm::kRevision]) {
    case 7:
      return qsfpdd_xcvr_v0_2_decode_id(up, r);
    case 4:
      return qsfpdd_xcvr_v0_4_decode_id(up, r);
    case 3:
      return qsfpdd_xcvr_v0_3_decode_id(up, r);
    default:
      return qsfpdd_xcvr_def_decode_id(up, r);
  }
}

// Unlike the threshold and lane decoders, this one does not clear its records. The entry point
// below hands it zeroed ones from zalloc.
int32_t qsfpdd_xcvr_decode_tarvo_info(const uint8_t *p, Field *r) {
  if (!p || !r) return CERR_POSIX_EINVAL;
  text(&r[0], p + (maker::kPartNum - 128), maker::kPartNumLen);
  text(&r[1], p + (maker::kVid - 128), maker::kVidLen);
  text(&r[2], p + (maker::kPid - 128), maker::kPidLen);
  return 0;
}

int32_t qsfpdd_xcvr_decode_threshold(const uint8_t *p, Field *r) { return decode_threshold(p, 1, r); }

int32_t qsfpdd_xcvr_decode_chnl_interrupt(const uint8_t *p, Field *r) { return decode_lanes(p, 1, r); }

}  // extern "C"

// ---- Show text ----
namespace {

using Printer = xcvr::show_printer;
using xcvr::kThresholdHead;

// The encoding line is shown when the decoder gave the field a meaning: not empty and not the text the bit
// table gives an undefined code.
bool shown(const Field &f) { return f.value[0] && std::strcmp(f.value, "Undefined, ") != 0; }

const char *V(const Field *r, int i) { return r[i].value; }

// Spells out what each identity record means: 1 extended type, 2 connector, 3 encoding, 4 bit
// rate, 5 to 9 lengths, 10 technology, 11 to 17 vendor data, 18 wavelength and 19 tolerance. The
// decoders above address records by the same bare numbers, so both sides must change together.
void identity_lines(Printer &p, const qsfp_port_ctx *c, const Field *st, const Field *id) {
  p.line(__LINE__, "\nQSFP EEPROM port: %d", int(c->port));
  p.line(__LINE__, "\n\tXcvr Type: %s", V(st, 0));
  p.line(__LINE__, "\n\tExt Type: %s", V(id, 1));
  p.line(__LINE__, "\n\tConnector Type: %s", V(id, 2));
  if (shown(id[3])) p.line(__LINE__, "\n\tEncoding: %s", V(id, 3));
  p.line(__LINE__, "\n\tBR, nominal: %s", V(id, 4));
  p.line(__LINE__, "\n\tLength SMF: %s, OM3: %s, OM2: %s, OM1: %s, Cable: %s", V(id, 5), V(id, 6), V(id, 7),
         V(id, 8), V(id, 9));
  p.line(__LINE__, "\n\tDevice Tech: %s", V(id, 10));
  p.line(__LINE__, "\n\tVendor Name: %s", V(id, 11));
  p.line(__LINE__, "\n\tVendor OUI: %s", V(id, 12));
  p.line(__LINE__, "\n\tVendor Part Number: %s  (rev.: %s)", V(id, 13), V(id, 14));
  p.line(__LINE__, "\n\tVendor Serial Number: %s", V(id, 15));
  p.line(__LINE__, "\n\tWavelength: %s", V(id, 18));
  p.line(__LINE__, "\n\tWavelength Tolerance: %s", V(id, 19));
  p.line(__LINE__, "\n\tDate Code (yy/mm/dd): %s", V(id, 16));
  p.line(__LINE__, "\n\tCLEI Code: %s", V(id, 17));
}

struct OpRecords {
  const Field *st, *id, *vi, *th, *ch;
};

// Expects records decoded beforehand and reads img only for the raw dumps. The threshold rows are
// called with the first record of each group of four, in display order and not in record order:
// bias 12, transmit power 16, receive power 8.
int32_t print_op(const qsfp_port_ctx *c, xcvr_show_text *acc, const uint8_t *img, const OpRecords &d) {
  Printer p{acc, "qsfpdd_op_drv_print_eeprom_str"};
  const Field *th = d.th;
  identity_lines(p, c, d.st, d.id);
  p.line(__LINE__, "\n\tPart Number: %s (ver.: %s)", V(d.vi, 0), V(d.vi, 1));
  p.line(__LINE__, "\n\tProduct Id: %s", V(d.vi, 2));
  p.line(__LINE__, "\n\tModule");
  p.line(__LINE__, "%s", kThresholdHead);
  p.threshold_row(__LINE__, "Temperature", th, 0);
  p.threshold_row(__LINE__, "Voltage", th, 4);
  p.line(__LINE__, "\n\n\tTemperature: %s", V(d.st, 4));
  p.line(__LINE__, "\n\tVoltage: %s", V(d.st, 5));
  p.line(__LINE__, "\n\n\tLanes");
  p.line(__LINE__, "%s", kThresholdHead);
  p.threshold_row(__LINE__, "Bias", th, 12);
  p.threshold_row(__LINE__, "Transmit Power", th, 16);
  p.threshold_row(__LINE__, "Receive Power", th, 8);
  p.line(__LINE__, "\n\n\t\t%5s %15s %15s  %25s  %30s", "Lane", "Temp", "Bias", "Tx Power", "Rx Power");
  static const char *const kLane[8] = {"0", "1", "2", "3", "4", "5", "6", "7"};
  for (int i = 0; i < 8; ++i)
    p.line(__LINE__, "\n\t\t%5s %15s %23s  %33s  %25s", kLane[i], "N/A", V(d.ch, 16 + i), V(d.ch, 8 + i),
           V(d.ch, i));
  p.line(__LINE__, "\nMSA Data (Lower Memory)\n");
  p.dump(__LINE__, img, QSFPDD_IMG_LOWER);
  p.line(__LINE__, "\nMSA Data (Lower Memory)\n");
  p.dump(__LINE__, img, QSFPDD_IMG_LOWER, "/");
  static const struct {
    const char *head;
    uint32_t offset;
  } kPages[] = {{"\n\nMSA Data (Upper Memory Page 00)\n", QSFPDD_IMG_UPPER0},
                {"\n\nMSA Data (Upper Memory Page 01)\n", QSFPDD_IMG_PAGE1},
                {"\n\nMSA Data (Upper Memory Page 02)\n", QSFPDD_IMG_PAGE2},
                {"\n\nMSA Data (Upper Memory Page 03)\n", QSFPDD_IMG_PAGE3},
                {"\n\nMSA Data (Upper Memory Page 10h)\n", QSFPDD_IMG_PAGE10},
                {"\n\nMSA Data (Upper Memory Page 11h)\n", QSFPDD_IMG_PAGE11}};
  // Each page's heading and image offset sit in one table row, so adding a page to the dump takes
  // one entry.
  for (const auto &pg : kPages) {
    p.line(__LINE__, "%s", pg.head);
    p.dump(__LINE__, img, pg.offset);
  }
  // Individual line results are not checked; the printer's failed state is asked once at the end.
  return p.failed() ? -1 : 0;
}

template <typename T>
std::unique_ptr<T[], void (*)(void *)> zalloc(size_t n) {
  // Zeroed memory matters here: a record that no decoder fills must read as an empty string. The
  // deleter is free, so no destructors run and T has to be plain data. A failed allocation gives a
  // null pointer, which the callers test before use.
  return {static_cast<T *>(std::calloc(n, sizeof(T))), std::free};
}

// Copies the accumulated text, cut at the accumulator's and the caller's sizes, terminated.
void hand_over(xcvr_show_text *acc, char *out, int32_t size) {
  acc->text[XCVR_SHOW_TEXT_SIZE - 1] = '\0';
  size_t len = strnlen(acc->text, XCVR_SHOW_TEXT_SIZE);
  // The size must be at least 1, which both entry points check, since size - 1 would wrap for 0. A
  // size of 1 yields just the terminator.
  if (len >= size_t(size)) len = size_t(size) - 1;
  std::memcpy(out, acc->text, len);
  out[len] = '\0';
}

}  // namespace

extern "C" {

// Prints records the caller has already decoded, and returns -1 for null arguments as well as for
// a printer failure. The two page pointers need not be adjacent in memory.
int32_t qsfpdd_drv_print_eeprom_str(const qsfp_port_ctx *c, xcvr_show_text *acc, const uint8_t *lo,
                                    const uint8_t *up, const Field *st, const Field *id) {
  if (!c || !acc || !lo || !up || !st || !id) return -1;
  Printer p{acc, "qsfpdd_drv_print_eeprom_str"};
  identity_lines(p, c, st, id);
  // Both pages side by side so the upper page's dump carries its own addresses (0x0080 on).
  uint8_t both[256];
  std::memcpy(both, lo, 128);
  std::memcpy(both + 128, up, 128);
  p.line(__LINE__, "\nMSA Data (Lower Memory)\n");
  p.dump(__LINE__, both, 0);
  p.line(__LINE__, "\nMSA Data (Upper Page0 Memory)\n");
  p.dump(__LINE__, both, 128);
  return p.failed() ? -1 : 0;
}

int32_t qsfp_drv_qsfpdd_get_eeprom_str(qsfp_port_ctx *c, char *out, int32_t size, const uint8_t *lo,
                                       const uint8_t *up) {
  if (!c || !out || !lo || !up || size < 1) return CERR_POSIX_EINVAL;
  auto acc = zalloc<xcvr_show_text>(1);
  auto st = zalloc<Field>(QSFPDD_STATUS_RECORDS);
  auto id = zalloc<Field>(QSFPDD_ID_RECORDS);
  if (!acc || !st || !id) return CERR_POSIX_ENOMEM;
  // The budget is the caller's buffer size, set before the first line is printed so that the
  // accumulated text is limited by what the caller can take.
  acc[0].budget = uint32_t(size);
  if (int32_t rc = qsfpdd_xcvr_decode_status(lo, st.get(), c)) return rc;
  qsfpdd_xcvr_decode_id(lo, up, id.get());
  int32_t rc = qsfpdd_drv_print_eeprom_str(c, acc.get(), lo, up, st.get(), id.get());
  // The text is copied before rc is returned, so a printing failure still leaves whatever was
  // gathered, terminated, in the caller's buffer.
  hand_over(acc.get(), out, size);
  return rc;
}

// Works on a full image of all pages. It calls the current identity decoder directly, without the
// revision switch, then completes records 5, 18 and 19 from page 01h. On any error it returns
// before hand_over, so out is not written.
int32_t qsfp_drv_op_qsfpdd_get_eeprom_str(qsfp_port_ctx *c, char *out, int32_t size, const uint8_t *img) {
  if (!c || !out || !img || size < 1) return CERR_POSIX_EINVAL;
  auto acc = zalloc<xcvr_show_text>(1);
  auto st = zalloc<Field>(QSFPDD_STATUS_RECORDS);
  auto id = zalloc<Field>(QSFPDD_ID_RECORDS);
  auto vi = zalloc<Field>(QSFPDD_TARVO_RECORDS);
  auto th = zalloc<Field>(QSFPDD_THRESHOLD_RECORDS);
  auto ch = zalloc<Field>(QSFPDD_CHNL_RECORDS);
  if (!acc || !st || !id || !vi || !th || !ch) return CERR_POSIX_ENOMEM;
  acc[0].budget = uint32_t(size);
  int32_t rc = qsfpdd_xcvr_decode_status(img, st.get(), c);
  if (!rc) {
    std::memset(id.get(), 0, sizeof(Field) * QSFPDD_ID_RECORDS);
    rc = qsfpdd_xcvr_def_decode_id(img + QSFPDD_IMG_UPPER0, id.get());
  }
  // The identity decoder sees page 00h only; the single-mode reach, the wavelength and its tolerance are on
  // page 01h, which a flat-memory module does not have. A copper cable keeps its attenuation in their place.
  const uint8_t *p1 = img + QSFPDD_IMG_PAGE1 - 128;
  const bool paged = !(img[cm::kCharacteristics] & cm::kFlatMem);
  if (!rc && paged) smf_length(&id[5], p1[cm::kLengthSmf]);
  // The media code is read from img by its module address, which relies on upper page 00h directly
  // following the 128 bytes of lower memory. A wavelength word of zero leaves both records empty
  // instead of showing "0.000 nm".
  if (!rc && paged && !cm::copper_media_tech(img[cm::kMediaTech]) && be16(p1 + cm::kWavelength)) {
    qsfp8636_waveLength_to_string(be16(p1 + cm::kWavelength), 20, id[18].value, kValue);
    qsfp8636_waveLength_to_string(be16(p1 + cm::kWavelengthTol), 200, id[19].value, kValue);
  }
  if (!rc) rc = qsfpdd_xcvr_decode_tarvo_info(img + QSFPDD_IMG_PAGE3, vi.get());
  // The same factor goes to the thresholds and the lane monitors; scaling only one would make the
  // lane currents incomparable with their limits.
  const uint32_t bias_mult = cm::tx_bias_multiplier(p1[cm::kMonitorsAdvert]);
  if (!rc) rc = decode_threshold(img + QSFPDD_IMG_PAGE2, bias_mult, th.get());
  if (!rc) rc = decode_lanes(img + QSFPDD_IMG_PAGE11, bias_mult, ch.get());
  if (rc) return rc;
  rc = print_op(c, acc.get(), img, OpRecords{st.get(), id.get(), vi.get(), th.get(), ch.get()});
  if (rc) return rc;
  hand_over(acc.get(), out, size);
  return 0;
}

}  // extern "C"
