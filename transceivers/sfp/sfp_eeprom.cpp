// The whole-module show text of an SFP (identity, maker areas, diagnostics and page dumps) and the register
// decode exports of SFP and QSA ports built on it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sfp/qsadrv.h"
#include "sfp_priv.h"
#include "xcvr_show.h"
#include "xcvr_fields.h"
#include "xcvr_internal.h"

using namespace sfp;

namespace {

// Size of the buffers allocated by both decode exports and the limit passed down to the printer.
// The QSA export also fits its own two page dumps into it, so growing the text means checking this
// value.
constexpr size_t kTextSize = 9000;

// Name and the hex of the bytes covered, replacing what the record held.
void rec(xcvr_decoded_field *r, const char *name, const uint8_t *b, int n) {
  snprintf(r->name, sizeof r->name, "%s", name);
  // Cleared first, so a null source or a zero length leaves an empty hex string and not the
  // previous one.
  r->raw[0] = '\0';
  // Only the first 20 bytes are turned into hex. Longer fields therefore show just their start in
  // raw, while value is filled separately.
  if (b && n > 0) xcvr_hex_bytes_to_string(b, n < 20 ? n : 20, r->raw);
}
// Identity strings: space-padded ASCII, read as every entry point reads them.
void text_field(xcvr_decoded_field *r, const uint8_t *src, int n) {
  xcvr::field::ascii(src, size_t(n), r->value, sizeof r->value);
}

// Temperature range, alarm and power flags of the maker areas.
void flags_text(uint8_t b, char *v, size_t size) {
  // Every later step appends, so the text has to start empty.
  v[0] = 0;
  // A non-zero top pair of bits selects the fuller layout. For 0x55, the pair 0x40 gives COM, 0x10
  // gives temp compensated, the clear 0x20 gives not RCLR, and the low nibble 5 gives 500 mW.
  if (b & 0xC0) {
    const char *range = (b & 0xC0) == 0x40 ? "COM, commercial -5C to 70C, "
                        : (b & 0xC0) == 0x80 ? "EXT, extended -5C to 85, " : "IND, industrial -40C to 85C, ";
    xcvr::append(v, size, range);
    xcvr::append(v, size, (b & 0x10) ? "temp compensated, " : "not temp compensated, ");
    xcvr::append(v, size, (b & 0x20) ? "latch & RCLR, " : "not RCLR, ");
    if (b & 0x0F)
      xcvr::appendf(v, size, "Max power: %d mW", (b & 0x0F) * 100);
    else
      xcvr::append(v, size, "Max power not specified");
    return;
  }
  // Layout for a zero top pair: just the low two bits count, so 0x02 gives the extended range. The
  // mask keeps the index within the four entries.
  static const char *const old[] = {"Unknown temp range, ", "COM, commercial 0C to 70C ", "EXT, extended -5C to 85 ",
                                    "IND, industrial -40C to 85C "};
  xcvr::append(v, size, old[b & 3]);
}

// Records 0-5 of both maker areas: CLEI, part number, version, the flags byte and the temperature range.
void maker_identity(const uint8_t *u, xcvr_decoded_field *r) {
  namespace k = maker;
  // u points to the upper 128 bytes of A0h or A2h, since both use the same maker offsets. Each
  // record takes two calls: rec sets the name and hex, the other fills the readable value.
  rec(&r[0], "clei", u + k::kUpperClei, k::kCleiLen), text_field(&r[0], u + k::kUpperClei, k::kCleiLen);
  rec(&r[1], "partNumber", u + k::kUpperPartNumber, k::kPartNumberLen);
  text_field(&r[1], u + k::kUpperPartNumber, k::kPartNumberLen);
  rec(&r[2], "versionId", u + k::kUpperVersion, k::kVersionLen), text_field(&r[2], u + k::kUpperVersion, k::kVersionLen);
  rec(&r[3], "tempAlarmPowerFlags", u + k::kUpperFlags, 1), flags_text(u[k::kUpperFlags], r[3].value, 160);
  rec(&r[4], "minTemp", u + k::kUpperMinTemp, 1);
  // The byte is signed: 0xFB prints as -5. Without the cast it would print as 251.
  snprintf(r[4].value, sizeof r[4].value, "%d", int8_t(u[k::kUpperMinTemp]));
  rec(&r[5], "maxTemp", u + k::kUpperMaxTemp, 1);
  snprintf(r[5].value, sizeof r[5].value, "%d", int8_t(u[k::kUpperMaxTemp]));
}

// For modules without monitoring, whose maker data sits in upper A0h. r must have room for 8
// records. Record 6 stays zeroed, and the product id is record 7 here but record 18 in
// decode_user_eeprom.
int decode_a0_no_ddm(const uint8_t *u, xcvr_decoded_field *r) {
  if (!u || !r) return CERR_POSIX_EINVAL;
  memset(r, 0, sizeof(xcvr_decoded_field) * 8);
  maker_identity(u, r);
  rec(&r[7], "pid", u + maker::kUpperPid, maker::kPidLen), text_field(&r[7], u + maker::kUpperPid, maker::kPidLen);
  return 0;
}

// The maker words are stored low byte first: 0x34 0x12 reads as 0x1234.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// For the maker data in upper A2h. r must have room for 26 records; all are zeroed first, so those
// that are not filled print as empty strings. Records 19 to 24 belong to tunable modules, and 23
// and 25 are never filled.
int decode_user_eeprom(const uint8_t *u, xcvr_decoded_field *r) {
  if (!u || !r) return CERR_POSIX_EINVAL;
  memset(r, 0, sizeof(xcvr_decoded_field) * 26);
  maker_identity(u, r);
  rec(&r[6], "transceiverCodes", u + 32, 8);
  static const char *const lbc[] = {"lbcScaleMinus40", "lbcScaleMinus5", "lbcScale20", "lbcScale45", "lbcScale70",
                                    "lbcScale85"};
  // Six consecutive words from byte 40 on go to records 7 to 12: i = 5 reads byte 50 into record
  // 12.
  for (int i = 0; i < 6; ++i) {
    rec(&r[7 + i], lbc[i], u + 40 + 2 * i, 2);
    xcvr_id_unsigned_fixed_point16_to_string(le16(u + 40 + 2 * i), r[7 + i].value, 160);
  }
  rec(&r[13], "tempAtMfg", u + 52, 2), xcvr_id_signed_fixed_point16_to_string(le16(u + 52), r[13].value, 160);
  rec(&r[14], "laserBiasCurrentAtMfg", u + 54, 2), xcvr_curr_bias_uint16_to_string(le16(u + 54), r[14].value, 160);
  rec(&r[15], "outputPowerAtMfg", u + 56, 2), xcvr_pwr_uint16_to_dbm_string(le16(u + 56), r[15].value, 160);
  rec(&r[16], "calibrationConstantsFlags", u + 58, 1);
  static const xcvr_decode_entry kCal[] = {{0x01, 0x01, "LBC Scale"}, {0x02, 0x02, "Temperature"},
                                           {0x04, 0x04, "Laser bias current"}, {0x08, 0x08, "Output power"}};
  // Each table row tests one bit of byte 58, and the 4 passed here must follow the number of rows.
  xcvr_decode_uint8_to_string(u[58], r[16].value, 160, 4, kCal);
  rec(&r[17], "measuredInputPower", u + 60, 2), xcvr_pwr_uint16_to_dbm_string(le16(u + 60), r[17].value, 160);
  rec(&r[18], "pid", u + maker::kUpperPid, maker::kPidLen), text_field(&r[18], u + maker::kUpperPid, maker::kPidLen);
  // A first frequency of 0 THz marks a module that is not tunable, and its records 19 to 24 stay
  // zeroed. sfp_xcvr_decode_a2_02_eeprom applies the same rule.
  if (u[maker::kTunableFirstThz] || u[maker::kTunableFirstThz + 1]) tunable_records(u, r);
  return 0;
}

void dump(xcvr::show_printer &s, const uint8_t *img, uint32_t start) { s.dump(__LINE__, img, start); }

}  // namespace

namespace sfp {

// Fills records 19 to 22 and 24 and leaves the others alone, so r needs at least 25 entries and
// clearing them is up to the caller. The words must already be low byte first in u;
// sfp_xcvr_decode_a2_02_eeprom stores them that way before it calls.
void tunable_records(const uint8_t *u, xcvr_decoded_field *r) {
  static const struct {
    int rec;
    uint8_t off;
    const char *name;
    bool thz;
  } kFreq[4] = {{19, maker::kTunableFirstThz, "laserFirstFrequencyTHz", true},
                {20, maker::kTunableFirstGhz, "laserFirstFrequencyGHz", false},
                {21, maker::kTunableLastThz, "laserLastFrequencyTHz", true},
                {22, maker::kTunableLastGhz, "laserLastFrequencyGHz", false}};
  for (const auto &f : kFreq) {
    xcvr_decoded_field *x = &r[f.rec];
    rec(x, f.name, u + f.off, 2);
    // The GHz words count tenths: 3505 gives 350 before the point and 5 * 100 after it, printed as
    // 350.500 GHz.
    const uint16_t v = le16(u + f.off);
    if (f.thz)
      snprintf(x->value, sizeof x->value, "%u THz", unsigned(v));
    else
      snprintf(x->value, sizeof x->value, "%u.%03u GHz", v / 10u, (v % 10u) * 100u);  // 0.1 GHz units
  }
  const uint8_t *ch = u + maker::kTunableChannel;
  rec(&r[24], "wavelengthChannel", ch, 2);
  // Shows the channel as a number and then as its two bytes in stored order: 0x2A 0x00 prints as
  // "42 2a 00".
  snprintf(r[24].value, sizeof r[24].value, "%u %02x %02x", unsigned(le16(ch)), ch[0], ch[1]);
}

}  // namespace sfp

extern "C" {

int sfp_xcvr_decode_a0_no_ddm(const uint8_t *u, xcvr_decoded_field *r) { return decode_a0_no_ddm(u, r); }
int sfp_xcvr_decode_user_eeprom(const uint8_t *u, xcvr_decoded_field *r) { return decode_user_eeprom(u, r); }

}  // extern "C"

namespace {

// Builds the show text in a string of its own and copies it to out only at the very end, so every
// failing path leaves out as it was. It works from the pages cached in the port and calls none of
// the module access functions.
int32_t eeprom_str(sfp_port_ctx *p, char *out, uint32_t size) {
  // Image layout used by all the offsets below: A0h at 0 to 255, lower A2h at 256 to 383, upper
  // A2h at 384 to 511.
  uint8_t img[512];
  memcpy(img, p->a0, 256);
  memcpy(img + 256, p->a2_lower, 128);
  memcpy(img + 384, p->a2_upper, 128);
  std::string pid = choose_pid(p);
  uint32_t st = 2, ty = kUnknown;
  // Order matters: this call fills st and ty, which the next two need, and the image has to be
  // adjusted before it is decoded. The adjustment changes this local copy, not the pages cached in
  // the port.
  sfp_xcvr_check_supported(p, img, &st, &ty, pid.c_str());
  sfp_spaces_supported sp{};
  sfp_xcvr_which_space_supported(p, img, st, ty, &sp);
  sfp_xcvr_adjust_eeprom(p, img, st, ty);
  // The record arrays start zeroed, so a field that no decoder fills prints as an empty string.
  std::vector<xcvr_decoded_field> id(SFP_ID_RECORDS), ue(26), stt(SFP_STATUS_RECORDS), nd(8);
  int rc = sfp_xcvr_decode_sfp_id(p, img, id.data(), pid.c_str());
  // The maker records and the status records are decoded only when A2h is usable. The last
  // argument tells the status decoder whether the module is externally calibrated.
  if (sp.a2) {
    rc = decode_user_eeprom(img + 384, ue.data());
    rc = sfp_xcvr_decode_sfp_status_str(img + 256, stt.data(), sfp_id_diagMonType_ext_cal(img[m8472::kDiagMonitoring]));
  }
  if (!sp.dom) rc = decode_a0_no_ddm(img + 128, nd.data());
  std::string text;
  xcvr::show_printer s(&text, size, "sfp_drv_sfp_get_eeprom_str");
  s.line(__LINE__, "\nSFP EEPROM  port: %d", int(p->port));
  if (rc) return rc;
  s.line(__LINE__, "\n\tXcvr Type: %s", id[0].value);
  s.line(__LINE__, "\n\tXcvr Code: %s", id[3].value);
  s.line(__LINE__, "\n\tEncoding: %s", id[4].value);
  s.line(__LINE__, "\n\tBit Rate: %s", id[5].value);
  // A length byte of 0 means that the medium is not supported or not specified, so its line is
  // left out.
  if (img[m8472::kLengthSmfKm]) s.line(__LINE__, "\n\tLink Reach 9u fiber (Km): %s", id[6].value);
  if (img[m8472::kLengthSmf]) s.line(__LINE__, "\n\tLink Reach 9u fiber (100m): %s", id[7].value);
  if (img[m8472::kLengthOm2]) s.line(__LINE__, "\n\tLink Reach 50u fiber: %s", id[8].value);
  if (img[m8472::kLengthOm1]) s.line(__LINE__, "\n\tLink Reach 62.5u fiber: %s", id[9].value);
  // One byte serves two media: copper_length decides whether it is labelled as copper or as OM4
  // fiber.
  if (img[m8472::kLengthOm4])
    s.line(__LINE__, copper_length(img) ? "\n\tLink Reach copper: %s" : "\n\tLink Reach 50u OM4 fiber: %s",
           id[10].value);
  if (img[m8472::kLengthOm3]) s.line(__LINE__, "\n\tLink Reach 50u OM3 fiber: %s", id[33].value);
  s.line(__LINE__, "\n\tVendor Name: %s", id[11].value);
  s.line(__LINE__, "\n\tVendor OUI: %s", id[12].value);
  s.line(__LINE__, "\n\tVendor Part Number: %s (rev.: %s)", id[13].value, id[14].value);
  s.line(__LINE__, "\n\tLaser wavelength: %s (fraction: %s)", id[15].value, id[16].value);
  s.line(__LINE__, "\n\tOptional SFP Signal: %s", id[19].value);
  s.line(__LINE__, "\n\tVendor Serial Number: %s", id[22].value);
  s.line(__LINE__, "\n\tDate Code (yy/mm/dd): %s", id[23].value);
  s.line(__LINE__, "\n\tDiagnostic Monitoring: %s", id[24].value);
  s.line(__LINE__, "\n\tEnhanced Options: %s", id[25].value);
  s.line(__LINE__, "\n\nMSA Data\n");
  dump(s, img, 0);
  if (!sp.dom) {
    s.line(__LINE__, "\n\nDigital Monitoring not supported");
    s.line(__LINE__, "\n\tCLEI Code: %s", nd[0].value);
    s.line(__LINE__, "\n\tPart Number: %s (ver.: %s)", nd[1].value, nd[2].value);
    s.line(__LINE__, "\n\tTemp/Alarm/Power Flags: %s", nd[3].value);
    s.line(__LINE__, "\n\tMinimum Temp.: %s", nd[4].value);
    s.line(__LINE__, "\n\tMaximum Temp.: %s", nd[5].value);
    s.line(__LINE__, "\n\tProduct Id: %s", nd[7].value);
    s.line(__LINE__, "\nEEPROM Memory (A0)\n");
    dump(s, img, 128);
  } else {
    // The calibration constants are printed only for externally calibrated modules, which this bit
    // marks.
    if (img[m8472::kDiagMonitoring] & 0x10) {
      s.line(__LINE__, "\n\tCalibration Parameters");
      s.line(__LINE__, "\n\t  R4: %10s  R3: %10s R2: %10s  R1: %10s  R0: %10s", stt[20].value, stt[21].value, stt[22].value,
             stt[23].value, stt[24].value);
      s.line(__LINE__, "\n\t  B1: %10s  B0: %10s", stt[25].value, stt[26].value);
      s.line(__LINE__, "\n\t  P1: %10s  P0: %10s", stt[27].value, stt[28].value);
      s.line(__LINE__, "\n\t  T1: %10s  T0: %10s", stt[29].value, stt[30].value);
      s.line(__LINE__, "\n\t  V1: %10s  V0: %10s", stt[31].value, stt[32].value);
    }
    s.line(__LINE__, "\n\tThresholds:                    Alarm High         Warning High          Warning Low            "
           "Alarm Low");
    const char *q[5] = {"Temperature", "Voltage", "Bias", "Transmit Power", "Receive Power"};
    // Each quantity has four records in the order high alarm, low alarm, high warning, low
    // warning. The columns run from highest to lowest, hence the steps 0, 2, 3, 1: voltage (i = 1)
    // prints records 4, 6, 7 and 5.
    for (int i = 0; i < 5; ++i)
      s.line(__LINE__, "\n\t  %15s: %20s  %20s  %20s  %20s", q[i], stt[4 * i].value, stt[4 * i + 2].value,
             stt[4 * i + 3].value, stt[4 * i + 1].value);
    s.line(__LINE__, "\n\tTemperature: %s", stt[33].value);
    s.line(__LINE__, "\n\tVoltage: %s", stt[34].value);
    s.line(__LINE__, "\n\tTx Bias: %s", stt[35].value);
    s.line(__LINE__, "\n\tTx Power: %s", stt[36].value);
    s.line(__LINE__, "\n\tRx Power: %s", stt[37].value);
    s.line(__LINE__, "\n\tOper. Status/Control: %s", stt[38].value);
    s.line(__LINE__, "\nEEPROM Memory (A2 lower)\n");
    // The password entry (A2h 123-126) is never shown.
    uint8_t masked[512];
    // Masking is done on a copy, so img keeps its bytes. Positions 379 to 382 become asterisks
    // (0x2A); another dump of lower A2h would have to use the masked copy too.
    memcpy(masked, img, 512);
    memset(masked + 256 + 123, 0x2A, 4);
    dump(s, masked, 256);
  }
  // Depends on sp.a2 and not on sp.dom, because ue was filled under that same condition.
  if (sp.a2) {
    s.line(__LINE__, "\n\tCLEI Code: %s", ue[0].value);
    s.line(__LINE__, "\n\tPart Number: %s (ver.: %s)", ue[1].value, ue[2].value);
    s.line(__LINE__, "\n\tTemp/Alarm/Power Flags: %s", ue[3].value);
    s.line(__LINE__, "\n\tMinimum Temperature: %s", ue[4].value);
    s.line(__LINE__, "\n\tMaximum Temperature: %s", ue[5].value);
    s.line(__LINE__, "\n\tCalibration Constants: %s", ue[16].value);
    s.line(__LINE__, "\n\tProduct Id: %s", ue[18].value);
    s.line(__LINE__, "\nEEPROM Memory (A2 upper)\n");
    dump(s, img, 384);
  }
  s.line(__LINE__, "\n");
  if (s.failed()) return -1;
  // The extra byte is the terminator, so out needs room for the text and one more.
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

extern "C" {

int32_t sfp_drv_sfp_get_eeprom_str(sfp_port_ctx *p, char *out, uint32_t size) {
  return hostos::c_entry([&]() -> int32_t {
    if (!p || !out) return CERR_POSIX_EINVAL;
    // The record arrays and the text are allocated here: running out of memory ends the call with ENOMEM.
    return eeprom_str(p, out, size);
  });
}

// On success the caller owns the buffer and must release it with free(). length counts the
// terminator, unlike in sfp_port_get_debug_info. The buffer starts zeroed, so when no text could
// be built the caller gets an empty string and length 1.
int sfp_port_phy_reg_decode(void *hdl, void **text, uint32_t *length) {
  return hostos::c_entry([&]() -> int {
    int rc = sfp_check_hdl(hdl, __LINE__);
    if (rc) {
      fprintf(stderr, "sfp port sfp hw status check hdl failed \n");
      return rc;
    }
    if (!text || !length) return CERR_POSIX_EINVAL;
    char *t = static_cast<char *>(calloc(1, kTextSize));
    if (!t) return CERR_POSIX_ENOMEM;
    sfp_drv_sfp_get_eeprom_str(static_cast<sfp_port_ctx *>(hdl), t, kTextSize);
    *text = t;
    *length = static_cast<uint32_t>(strnlen(t, kTextSize) + 1);
    return 0;
  });
}

// Shows the text of the plugged SFP, if there is one, followed by the two 128-byte pages of the
// adapter itself. The lock is held from the handle check to the return, so the image and the
// inserted state belong together.
int qsa_port_phy_reg_decode(void *hdl, void **text, uint32_t *length) {
  return hostos::c_entry([&]() -> int {
    int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
    if (rc) {
      fprintf(stderr, "qsa port qsa type check hdl failed ");
      return rc;
    }
    auto *q = static_cast<qsa_port_ctx *>(hdl);
    // Unlocks on every way out, including an exception from the code below. It is created only
    // after the check succeeded, because a failed check must not lead to an unlock here.
    struct Unlock {
      qsa_port_ctx *q;
      ~Unlock() { pthread_mutex_unlock(&q->mutex); }
    } unlock{q};
    if (!text || !length) return CERR_POSIX_EINVAL;
    char *t = static_cast<char *>(calloc(1, kTextSize));
    if (!t) return CERR_POSIX_ENOMEM;
    // A missing SFP is not an error: a notice takes its place and the adapter pages still follow.
    if (q->sfp && qsa_is_sfp_inserted(q))
      sfp_drv_sfp_get_eeprom_str(static_cast<sfp_port_ctx *>(q->sfp), t, kTextSize);
    else
      xcvr::append(t, kTextSize, "\n SFP NOT INSERTED \n");
    char scratch[1936];
    xcvr::append(t, kTextSize, "\nMSA Data LOWER PAGE (QSA)\n");
    // Emptied before each conversion, so a page that yields nothing adds nothing instead of
    // repeating the earlier page or reading an uninitialized array.
    scratch[0] = 0;
    plug_eeprom_page_to_ascii(q->image, 0, scratch, sizeof scratch, 128);
    xcvr::append(t, kTextSize, scratch);
    xcvr::append(t, kTextSize, "\nMSA Data UPPER PAGE (QSA)\n");
    scratch[0] = 0;
    // The result of this upper page becomes the return value. The text is handed over in either
    // case, so the caller has to free it even when the code is non-zero.
    rc = plug_eeprom_page_to_ascii(q->image, 128, scratch, sizeof scratch, 128);
    xcvr::append(t, kTextSize, scratch);
    *text = t;
    *length = static_cast<uint32_t>(strnlen(t, kTextSize) + 1);
    return rc;
  });
}

}  // extern "C"
