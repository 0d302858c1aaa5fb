// CMIS (QSFP-DD) module driver: identification, inventory, thresholds, module bring-up, hardware status.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "qsfp/qsfpcmis_decode.h"
#include "qsfp_cmis_priv.h"
#include "xcvr/sff8636_map.h"
#include "xcvr_fields.h"

using namespace qsfp;
using namespace qsfp::cmis;

namespace qsfp::cmis {

namespace {


// Reported as the PID in two cases: fallback() sets it for a module that could not be identified,
// and qsfp_dd_port_identify_type() sets it when a type has no row in the type table.
const char kUnknownPid[] = "QDD-400G-UNKNOWN";
const char kLoopbackPid[] = "QDD-400G-LPBK";
// Indexed by cable length in metres minus one, so the entries must stay in the order 1, 2, 3;
// passive_copper() uses the generic PID below for every other length.
const char *const kCopperPid[] = {"QDD-400-CU1M", "QDD-400-CU2M", "QDD-400-CU3M"};
const char kCopperGenericPid[] = "QDD-400-CU";

using enum media_class;
// Passive copper is told apart by its media code (a cable or a loopback plug) whatever the host side says;
// an active cable's media code is only its error-rate class, and the media technology tells copper from optics.
const AppRow kAppTable[] = {
    {QSFP_TYPE_DD_400G_PASSIVE_CU, cm::kMediaPassiveCopper, 0, cm::kMediaCodeCopperCable, 0x88, any, kAnyHost},
    {QSFP_TYPE_DD_400G_PASSIVE_LB, cm::kMediaPassiveCopper, 0, cm::kMediaCodePassiveLoopback, 0x88, any, kAnyHost},
    {QSFP_TYPE_DD_400G_FR4, cm::kMediaSmf, 17, 29, 0x84, any, 0},
    {QSFP_TYPE_DD_400G_DR4, cm::kMediaSmf, 17, 28, 0x84, any, kSmfLengthPicks},
    {QSFP_TYPE_DD_400G_DR4, cm::kMediaSmf, 13, 20, 0x21, any, kSmfLengthPicks},
    {QSFP_TYPE_DD_400G_LR8, cm::kMediaSmf, 17, 27, 0x88, any, 0},
    {QSFP_TYPE_DD_2X100G_SR4, cm::kMediaMmf, 11, 9, 0x44, any, 0},
    {QSFP_TYPE_DD_2X100G_SR4, cm::kMediaMmf, 5, 3, 0x11, any, 0},
    {QSFP_TYPE_DD_2X100G_SR4, cm::kMediaMmf, 7, 4, 0x44, any, 0},
    {QSFP_TYPE_DD_2X100G_SR4, cm::kMediaMmf, 7, 2, 0x11, any, 0},
    {QSFP_TYPE_DD_2X100G_PSM4, cm::kMediaSmf, 11, 15, 0x44, any, 0},
    {QSFP_TYPE_DD_2X100G_PSM4, cm::kMediaSmf, 5, 0, 0x11, any, kAnyMedia},
    {QSFP_TYPE_DD_2X100G_CWDM4, cm::kMediaSmf, 11, 16, 0x44, any, 0},
    {QSFP_TYPE_DD_2X100G_LR4, cm::kMediaSmf, 11, 13, 0x44, any, 0},
    {QSFP_TYPE_DD_400G_AOC, cm::kMediaActiveCable, 17, 1, 0x88, optical, 0},
    {QSFP_TYPE_DD_400G_AOC, cm::kMediaActiveCable, 17, 2, 0x88, optical, 0},
    {QSFP_TYPE_DD_400G_AOC, cm::kMediaActiveCable, 17, 3, 0x88, optical, 0},
    {QSFP_TYPE_DD_400G_AEC, cm::kMediaActiveCable, 17, 1, 0x88, copper, 0},
    {QSFP_TYPE_DD_400G_AEC, cm::kMediaActiveCable, 17, 2, 0x88, copper, 0},
    {QSFP_TYPE_DD_400G_AEC, cm::kMediaActiveCable, 17, 3, 0x88, copper, 0},
    {QSFP_TYPE_DD_400G_AEC, cm::kMediaActiveCable, 11, 1, 0x88, copper, 0},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 17, 197, 0x81, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 17, 192, 0x81, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 13, 192, 0x21, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 13, 193, 0x21, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 13, 194, 0x21, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZRP, cm::kMediaSmf, 13, 196, 0x21, any, kZrPlus},
    {QSFP_TYPE_DD_400G_ZR_S, cm::kMediaSmf, 17, 62, 0x81, any, kCoherentZr},
    {QSFP_TYPE_DD_400G_ZR_S, cm::kMediaSmf, 17, 63, 0x81, any, kCoherentZr},
    {QSFP_TYPE_DD_400G_ZR_S, cm::kMediaSmf, 13, 62, 0x21, any, kCoherentZr},
    {QSFP_TYPE_DD_400G_LR4_S, cm::kMediaSmf, 17, 30, 0x84, any, 0},
};
// SMF lengths (page 01h) of the DR4 parts that are 4x100G FR and LR modules.
constexpr uint8_t kSmfFr = 0x42, kSmfLr = 0x4A;

// Pairs the custom byte of a qualified module with a port type. This lookup runs before kAppTable
// is tried, so a listed id wins over whatever applications the module advertises.
struct ExtId {
  uint8_t id;
  uint32_t type;
};
// The ids are distinct, so the order of the rows does not matter. An id that is not listed here
// leaves the type at 0, and identification goes on with the application descriptors.
const ExtId kExtIds[] = {
    {5, QSFP_TYPE_DD_400G_PASSIVE_CU},  {6, QSFP_TYPE_DD_400G_FR4},     {7, QSFP_TYPE_DD_400G_DR4},
    {8, QSFP_TYPE_DD_400G_PASSIVE_LB},  {9, QSFP_TYPE_DD_8X50G_CU},     {10, QSFP_TYPE_DD_400G_ACTIVE_LB},
    {11, QSFP_TYPE_DD_400G_LR8},        {12, QSFP_TYPE_DD_2X100G_SR4},  {13, QSFP_TYPE_DD_2X100G_PSM4},
    {14, QSFP_TYPE_DD_2X100G_CWDM4},    {15, QSFP_TYPE_DD_2X100G_LR4},  {24, QSFP_TYPE_DD_4X100G_LR},
    {25, QSFP_TYPE_DD_400G_LR4_S}};

// Indexed by the 4-bit duration code, 0 to 13: first wait in ms, poll interval in ms, number of
// polls. Code 7 waits 1000 ms and then polls up to 8 times 500 ms apart, about 5 s in all. The
// size and order must stay as they are, because duration() indexes by the raw code.
const Timing kTiming[14] = {{1, 1, 1},         {1, 1, 4},          {5, 1, 5},         {10, 1, 40},
                            {50, 1, 50},       {100, 10, 40},      {500, 50, 10},     {1000, 500, 8},
                            {5000, 500, 10},   {10000, 1000, 50},  {60000, 2000, 120}, {300000, 10000, 30},
                            {600000, 60000, 40}, {3000000, 60000, 10}};

}  // namespace

// A view of kAppTable with linkage outside the unnamed namespace. It copies nothing and keeps the
// table order, which matters because identification takes the first row that matches.
const std::span<const AppRow> kApps{kAppTable};

// Tests one 4-byte application descriptor against one row: app[0] is the host id, app[1] the media
// id and app[2] the lane counts. Media type and lane counts must always agree; kAnyHost and
// kAnyMedia each waive one id.
bool app_matches(const AppRow &row, uint8_t media_type, const uint8_t *app, uint8_t media_tech) {
  if (row.media_type != media_type || row.lanes != app[2]) return false;
  if (!(row.flags & kAnyHost) && row.host != app[0]) return false;
  if (!(row.flags & kAnyMedia) && row.media != app[1]) return false;
  const bool copper = cm::copper_media_tech(media_tech);
  // For a row with a definite technology, both sides must be copper or both not. An optical row
  // gives false, so it matches only when the module's technology is not copper either.
  return row.tech == media_class::any || (row.tech == media_class::copper) == copper;
}

// Linear search that returns nullptr for a type without a row, type 0 included if the catalogue
// has none, so callers have to test the result before they use it.
const TypeRow *type_row(uint32_t type) {
  for (const auto &r : xcvr::catalogue::kQsfpDdRows)
    if (r.type == type) return &r;
  return nullptr;
}

// Turns a duration code into a wait plan. Codes 14 and 15 have no entry in kTiming, so they get
// the unknown_duration wait of 1000 ms both as first wait and as interval. The optional known
// output lets a caller tell such a made-up plan from one the module really advertised.
Timing duration(uint8_t code, bool *known) {
  if (known) *known = code <= 13;
  const uint32_t wait = kInitTimings[kWaitUnknownDuration].ms;
  return code <= 13 ? kTiming[code] : Timing{wait, wait, kUnknownDurationPolls};
}

// The lane byte packs the host count in the high nibble and the media count in the low one: 0x84
// is 8 host lanes on 4 media lanes, 0x21 is 2 host lanes on 1.
uint8_t host_lanes(const uint8_t *app) { return uint8_t(app[2] >> 4); }
uint8_t media_lanes(const uint8_t *app) { return uint8_t(app[2] & 0x0F); }

}  // namespace qsfp::cmis

namespace {

namespace m8636 = xcvr::sff8636;

// The maker's bytes of a qualified module: its DOM support, VID and PID on page 03h (the user EEPROM no standard
// names), and on a flat-memory module VID and PID in the lower page.
namespace maker {
constexpr uint8_t kQualDom = 154;
constexpr uint8_t kVid = 148, kVidLen = 4;
constexpr uint8_t kPid = 192, kPidLen = 20;
constexpr uint8_t kFlatVid = 54, kFlatPid = 58;
}  // namespace maker
constexpr uint8_t kDraft03PassiveCopper = 11;  // draft 0.3 lower byte 34
// The loopback plug's module monitors: the 6 bytes from 12 (temperature at 12, Vcc at 16).
constexpr uint8_t kLoopbackMonitors = 12;
// Page 11h from the first lane flag to the end of the lane monitors.
constexpr uint8_t kLaneStatusLen = cm::kLaneMonitorsLast - cm::kLaneFlagsFirst + 1;
// qsfp_dd_port_get_hw_status() fetches flags and monitors with a single access of this length. The
// assertion stops the build if either end constant moves.
static_assert(kLaneStatusLen == 67);

// Prefix test: true when s begins with all of p. The vendor fields are padded with spaces, so a
// comparison of the whole strings would not match.
bool starts(const char *s, const char *p) { return std::strncmp(s, p, std::strlen(p)) == 0; }


// An identity field as every entry point reads it (space-padded ASCII).
void copy_field(char *dst, size_t dst_size, const uint8_t *src, size_t width) {
  xcvr::field::ascii(src, width, dst, dst_size);
}

// Truncates to size and always terminates. The text goes through "%s", so a percent sign in it is
// copied and not taken as a conversion.
void set_text(char *dst, size_t size, const char *s) { std::snprintf(dst, size, "%s", s); }

// Shows the revision byte as major.minor, one nibble each, for modules whose map gives no VID:
// 0x04 becomes "0.4". The shortest text is three characters plus the terminator, so the four bytes
// handed to copy_field() are always written ones.
void write_vid_revision(qsfp_port_ctx *c) {
  unsigned r = st(c).revision;
  char tmp[16];
  std::snprintf(tmp, sizeof tmp, "%u.%u", r >> 4, r & 0x0Fu);
  copy_field(c->hw_info.vid, sizeof c->hw_info.vid, reinterpret_cast<const uint8_t *>(tmp), 4);
}

// Cable length text from byte 202 (at most 6 characters).
void cable_length(qsfp_port_ctx *c, uint8_t b, char *out, size_t size) {
  // Above revision 0x27 the byte is a 6-bit base with a 2-bit multiplier on top; up to 0x27 it is
  // plain metres. For example 0x43 has base 3 and multiplier 1 and gives "3M", and 0x8C has base
  // 12 and multiplier 10 and gives "120M".
  if (st(c).revision > 0x27) {
    static const int kMult[4] = {0, 1, 10, 100};
    int base = b & 0x3F;
    int m = b >> 6;
    // Multiplier code 0 means tenths of a metre, so 0x05 gives "0.5M". It needs the floating-point
    // form, which is why entry 0 of kMult is not used.
    if (m == 0) std::snprintf(out, size, "%.1fM", base * 0.1);
    else std::snprintf(out, size, "%dM", base * kMult[m]);
  } else {
    std::snprintf(out, size, "%dM", b);
  }
}

// Fills in the complete copper identity for the early maps, whose modules never reach
// qsfp_dd_port_identify_type(). The vendor fields and the VID are left to the caller.
void passive_copper(qsfp_port_ctx *c, uint8_t length_m) {
  c->hw_info.qsfp_type = QSFP_TYPE_DD_400G_PASSIVE_CU;
  set_text(c->hw_info.qsfp_type_str, sizeof c->hw_info.qsfp_type_str, "QSFPDD 400G PASSIVE COPPER");
  // passive_lb is set for copper as well as for loopback plugs. flat_mem makes the status and dump
  // functions stop before they touch the upper pages.
  c->is_copper = c->passive_lb = c->flat_mem = 1;
  // Lengths 1 to 3 pick a specific PID, so 2 gives kCopperPid[1]. Zero and anything above 3 fall
  // to the generic PID, which also keeps the index inside the array.
  const char *pid = length_m >= 1 && length_m <= 3 ? kCopperPid[length_m - 1] : kCopperGenericPid;
  set_text(c->hw_info.pid, sizeof c->hw_info.pid, pid);
}

// Sets type, text and PID of a loopback plug but leaves flat_mem alone, because
// qsfp_dd_port_get_hw_status() reads the plug's temperature and Vcc only while flat_mem is clear.
void passive_loopback(qsfp_port_ctx *c) {
  c->hw_info.qsfp_type = QSFP_TYPE_DD_400G_PASSIVE_LB;
  set_text(c->hw_info.qsfp_type_str, sizeof c->hw_info.qsfp_type_str, "QSFPDD 400G PASSIVE LB");
  set_text(c->hw_info.pid, sizeof c->hw_info.pid, kLoopbackPid);
  c->passive_lb = 1;
}

// Returns 0 on purpose of the callers, which pass it to end_with(): an unidentified module ends
// the bring-up as done, with type 0 and the unknown PID, and not as a failure.
int fallback(qsfp_port_ctx *c) {
  QERR(c, "Controller %d Port %d: Unsupport MSA version.  Assume 400G Copper\n");
  set_text(c->hw_info.pid, sizeof c->hw_info.pid, kUnknownPid);
  set_text(c->hw_info.qsfp_type_str, sizeof c->hw_info.qsfp_type_str, "QSFPDD 400G UNKNOWN");
  c->hw_info.qsfp_type = 0;
  return 0;
}

// The scale of page 01h byte 160 applies to the lane bias monitors and to their thresholds alike.
float lane_bias_mult(qsfp_port_ctx *c) { return st(c).bias_mult ? float(st(c).bias_mult) : 1.0f; }

// Converts the raw threshold words into c->thresholds. dom_supported must already be set, because
// it selects the groups to convert, and with all set the bias multiplier must be stored too.
// Groups that the mask leaves out keep their former values.
void save_thresholds(qsfp_port_ctx *c, const uint8_t *p2, bool all) {
  // p2 holds page 02h bytes 128-199; a group's words are high alarm, low alarm, high warning, low warning.
  auto w = [p2](int group, int at) { return be16(p2 + (group + at - 128)); };
  qsfp_hw_thresholds_rec &t = c->thresholds;
  uint32_t dom = c->dom_supported;
  t.temp_high_alarm = temp_c(w(cm::kThTemperature, cm::kThHighAlarm));
  t.temp_low_alarm = temp_c(w(cm::kThTemperature, cm::kThLowAlarm));
  t.temp_high_warn = temp_c(w(cm::kThTemperature, cm::kThHighWarn));
  t.temp_low_warn = temp_c(w(cm::kThTemperature, cm::kThLowWarn));
  if (!all) {
    // The passive-loopback map keeps only the two voltage alarms.
    t.vcc_high_alarm = vcc_v(w(cm::draft04::kThVccAlarms, 0));
    t.vcc_low_alarm = vcc_v(w(cm::draft04::kThVccAlarms, 2));
    return;
  }
  // The bits of the DOM mask, here and in the status code: 0x01 RX power, 0x02 TX bias, 0x04 TX
  // power, 0x08 temperature, 0x10 Vcc.
  if (dom & 0x10) {
    t.vcc_high_alarm = vcc_v(w(cm::kThVcc, cm::kThHighAlarm));
    t.vcc_low_alarm = vcc_v(w(cm::kThVcc, cm::kThLowAlarm));
    t.vcc_high_warn = vcc_v(w(cm::kThVcc, cm::kThHighWarn));
    t.vcc_low_warn = vcc_v(w(cm::kThVcc, cm::kThLowWarn));
  }
  if (dom & 0x01) {
    t.rx_pwr_high_alarm = power_dbm(w(cm::kThRxPower, cm::kThHighAlarm));
    t.rx_pwr_low_alarm = power_dbm(w(cm::kThRxPower, cm::kThLowAlarm));
    t.rx_pwr_high_warn = power_dbm(w(cm::kThRxPower, cm::kThHighWarn));
    t.rx_pwr_low_warn = power_dbm(w(cm::kThRxPower, cm::kThLowWarn));
  }
  if (dom & 0x04) {
    t.tx_pwr_high_alarm = power_dbm(w(cm::kThTxPower, cm::kThHighAlarm));
    t.tx_pwr_low_alarm = power_dbm(w(cm::kThTxPower, cm::kThLowAlarm));
    t.tx_pwr_high_warn = power_dbm(w(cm::kThTxPower, cm::kThHighWarn));
    t.tx_pwr_low_warn = power_dbm(w(cm::kThTxPower, cm::kThLowWarn));
  }
  if (dom & 0x02) {
    const float k = lane_bias_mult(c);
    t.tx_bias_high_alarm = k * bias_ma(w(cm::kThTxBias, cm::kThHighAlarm));
    t.tx_bias_low_alarm = k * bias_ma(w(cm::kThTxBias, cm::kThLowAlarm));
    t.tx_bias_high_warn = k * bias_ma(w(cm::kThTxBias, cm::kThHighWarn));
    t.tx_bias_low_warn = k * bias_ma(w(cm::kThTxBias, cm::kThLowWarn));
  }
}

// Polls lower byte 3 for ModuleReady with the power-up code's timing. 0 or 14.
int wait_module_ready(qsfp_port_ctx *c) {
  // pwr_up_code has to be in place by now: durations() reads it, and the slow-power quirk may
  // raise it. The calling thread sleeps here for the first wait and between polls.
  Timing t = duration(st(c).pwr_up_code);
  sleep_ms(t.initial_ms);
  uint8_t v = 0;
  for (uint32_t i = 0; i < t.polls; ++i) {
    // The module state is in bits 3 to 1, and 3 is ModuleReady, so a byte of 0x06 or 0x07 ends the
    // wait. A failed read does not give up; it just uses one of the polls.
    if (qsfp_access(c, cm::kModuleState, 1, 0, &v, 1) == 0 && ((v >> 1) & 7) == 3) return 0;
    sleep_ms(t.interval_ms);
  }
  // A good read that showed state 3 has already returned from the loop, so this only counts when
  // an access filled v and still reported an error.
  if (((v >> 1) & 7) == 3) return 0;
  QERR(c, "Controller %d Port %d: Module is not in ready state. Reg 0x%x state 0x%x\n", v, (v >> 1) & 7);
  return CERR_POSIX_EFAULT;
}

}  // namespace

extern "C" {

// Copies the identity fields from wherever the caller's register map keeps them, which lets the
// early and the current maps share it. A null pointer skips its field and leaves the old text in
// place.
void qsfp_dd_port_save_vendor_info(qsfp_port_ctx *c, const uint8_t *name, const uint8_t *serial,
                                   const uint8_t *pn, const uint8_t *rev, const uint8_t *oui, const uint8_t *date) {
  if (!c) return;
  qsfp_port_hw_info_rec &h = c->hw_info;
  if (name) copy_field(h.vendor_name, sizeof h.vendor_name, name, 16);
  if (serial) copy_field(h.serial_no, sizeof h.serial_no, serial, 16);
  if (pn) copy_field(h.vendor_pn, sizeof h.vendor_pn, pn, 16);
  if (rev) copy_field(h.vendor_rev, sizeof h.vendor_rev, rev, 2);
  // The OUI is three binary bytes, not text, so it is copied as it is and gets no terminator.
  if (oui) std::memcpy(h.vendor_oui, oui, 3);
  if (date) copy_field(h.date_code, sizeof h.date_code, date, 8);
  c->hw_info_valid = 1;
}

// Looks through all eight stored descriptors for a ZR+ application and switches the port type to
// it; without one the type stays as it was. It works on the media type, technology and descriptors
// in State, so qsfp_dd_port_identify_type() must have stored those first.
uint32_t qsfp_dd_port_update_coherent_moudle_type(qsfp_port_ctx *c) {
  if (!c) return 0;
  State &s = st(c);
  for (int a = 0; a < 8; ++a)
    for (const AppRow &row : kApps) {
      if (!(row.flags & kZrPlus) || !app_matches(row, s.media_type, s.apps[a], s.media_tech)) continue;
      QEVT(c, "Controller %d Port %d: Coherent module type 0x%x changed to 0x%x (ZR+ application %d)\n",
           c->hw_info.qsfp_type, row.type, a + 1);
      c->hw_info.qsfp_type = row.type;
      return row.type;
    }
  return c->hw_info.qsfp_type;
}

// Works out type, type text, VID and PID from the 256-byte image of the lower page and upper page
// 00h. The revision and is_tarvo_qualified_qsfp must be set beforehand, because both steer the
// lookup. Type 0 on return means nothing matched, and identify() then calls fallback().
void qsfp_dd_port_identify_type(qsfp_port_ctx *c, const uint8_t *img) {
  if (!c || !img) return;
  State &s = st(c);
  qsfp_port_hw_info_rec &h = c->hw_info;
  h.qsfp_type = 0;
  h.qsfp_type_str[0] = '\0';
  if (c->is_tarvo_qualified_qsfp) {
    uint8_t id = img[cm::kCustom];
    for (const auto &e : kExtIds)
      if (e.id == id) h.qsfp_type = e.type;
    if (!h.qsfp_type) QERR(c, "Controller %d Port %d: Unknown extended id 0x%x, identifying by applications\n", id);
  }
  s.media_type = img[cm::kMediaType];
  s.media_tech = img[cm::kMediaTech];
  std::memcpy(s.apps, img + cm::kAppAdvert, sizeof s.apps);
  if (!h.qsfp_type) {
    bool found = false;
    for (int a = 0; a < 8 && !found; ++a) {
      const uint8_t *d = s.apps[a];
      // A lane byte of zero ends the advertised list, except on revision 0x20, where the later
      // slots are still tried. An empty slot cannot match there, since every row has a nonzero
      // lane byte.
      if (d[2] == 0 && s.revision != 0x20) break;
      for (const AppRow &row : kApps) {
        if (!app_matches(row, s.media_type, d, s.media_tech)) continue;
        h.qsfp_type = row.type;
        // A plain ZR application only settles the type for now: a module may list ZR first and ZR+
        // in a later slot, so the whole list is scanned again for ZR+ rows.
        if (row.flags & kCoherentZr) {
          qsfp_dd_port_update_coherent_moudle_type(c);
        } else if (row.flags & kSmfLengthPicks) {
          uint8_t smf = 0;
          // DR4, 4x100G FR and 4x100G LR modules can advertise the same application, and only the
          // fibre length tells them apart. Any other length, or a failed read, keeps the DR4 type
          // from the row.
          if (qsfp_access(c, cm::kLengthSmf, 1, cm::kPage01, &smf, 1) == 0) {
            if (smf == kSmfFr) h.qsfp_type = QSFP_TYPE_DD_4X100G_FR_S;
            else if (smf == kSmfLr) h.qsfp_type = QSFP_TYPE_DD_4X100G_LR;
          } else {
            QERR(c, "Controller %d Port %d: QSFP Upper Page 1 Read error for SMF length\n");
          }
        }
        found = true;
        break;
      }
    }
  }
  if (h.qsfp_type) {
    if (const TypeRow *row = type_row(h.qsfp_type)) {
      c->is_copper = row->copper;
      // Replaces the flat_mem value that identify() took from the module's own flag. From here on
      // the type's row decides whether the upper pages are read.
      c->flat_mem = row->copper;
      c->passive_lb = row->passive;
      set_text(h.qsfp_type_str, sizeof h.qsfp_type_str, row->text);
    } else {
      // The type is kept, but is_copper, flat_mem and passive_lb stay as they were, because there
      // is no row to take them from.
      QERR(c, "Controller %d Port %d: Found our type (0x%x), but can't find our entry in type table\n", h.qsfp_type);
      set_text(h.qsfp_type_str, sizeof h.qsfp_type_str, "QSFPDD UNKNOWN");
    }
  } else {
    set_text(h.qsfp_type_str, sizeof h.qsfp_type_str, "QSFPDD UNKNOWN");
  }
  // VID and product id.
  h.vid[0] = h.pid[0] = '\0';
  bool cable = h.qsfp_type == QSFP_TYPE_DD_400G_PASSIVE_CU || h.qsfp_type == QSFP_TYPE_DD_8X50G_CU ||
               h.qsfp_type == QSFP_TYPE_DD_400G_AOC;
  char len_text[8] = "";
  // Size 7 leaves room for six characters and the terminator. For types that are not cables
  // len_text stays empty.
  if (cable) cable_length(c, img[cm::kCableLength], len_text, 7);
  // This test relies on the flat_mem value just taken from the type row. A flat module has no page
  // 03h, so its VID and PID come from the lower page already in img.
  if (c->is_tarvo_qualified_qsfp && c->flat_mem) {
    copy_field(h.vid, sizeof h.vid, img + maker::kFlatVid, maker::kVidLen);
    copy_field(h.pid, sizeof h.pid, img + maker::kFlatPid, maker::kPidLen);
  } else if (c->is_tarvo_qualified_qsfp) {
    uint8_t v[maker::kVidLen], p[maker::kPidLen];
    // Both reads must succeed before either field is written, so a failure leaves VID and PID
    // empty together and never a mix of the two.
    if (qsfp_access(c, maker::kVid, sizeof v, cm::kPage03, v, 1) == 0 &&
        qsfp_access(c, maker::kPid, sizeof p, cm::kPage03, p, 1) == 0) {
      copy_field(h.vid, sizeof h.vid, v, sizeof v);
      copy_field(h.pid, sizeof h.pid, p, sizeof p);
    } else {
      QERR(c, "Controller %d Port %d: QSFP Upper Page 3 Read error for VID/PID\n");
    }
  } else if (const TypeRow *row = type_row(h.qsfp_type)) {
    // row->pid is a printf format. A cable's entry can take the length text through one %s; where
    // the entry has no conversion, the extra argument is ignored. No entry may ask for more than
    // that one string.
    std::snprintf(h.pid, sizeof h.pid, row->pid, len_text);
  } else {
    set_text(h.pid, sizeof h.pid, kUnknownPid);
  }
  // This is a numeric range test, so the 2x100G type constants from SR4 to LR4 must stay
  // contiguous with no other speed between them. Other types leave rate unchanged.
  if (h.qsfp_type >= QSFP_TYPE_DD_2X100G_SR4 && h.qsfp_type <= QSFP_TYPE_DD_2X100G_LR4) c->rate = 200;
}

}  // extern "C"

// ---- Bring-up of a CMIS module ----
//
// Slot 0 runs these states in order; each state does its register work and names the next. A failed read of
// the identity, the monitors or the durations ends the bring-up with that read's code; early maps, unknown
// types, loopback plugs, coherent modules and alpha samples end it where they are recognised.

namespace qsfp::cmis {

// Rows are picked by the kWait indices, so their order has to follow that enumeration. duration()
// uses the second row and fix_alpha_sample() the first.
const bringup_timing kInitTimings[kInitWaitCount] = {
    {"alpha_sample", 5000, "an alpha sample needs five seconds before its data paths are deinitialised"},
    {"unknown_duration", 1000, "a duration code the module leaves undefined is polled every second for a minute"},
};

// The names are indexed by the numeric value of the state, so a state added to the enumeration
// needs its name at the same position here. Values past the end give "?".
const char *init_state_name(init_state s) {
  static const char *const kNames[] = {"read_image",  "early_map",    "identify",  "dom_support", "thresholds",
                                       "coherent",    "alpha_sample", "durations", "warm_start",  "power_up",
                                       "deactivate",  "done",         "failed"};
  const auto i = size_t(s);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

namespace {

// Ends the bring-up with rc: done on 0, failed otherwise.
init_state end_with(init_run &r, int rc) {
  // The code is kept in the run because the state only says done or failed;
  // qsfp_dd_port_device_init() returns r.rc to its caller.
  r.rc = rc;
  return rc ? init_state::failed : init_state::done;
}

// ---- Module quirks ----
// Each row names the modules it is for (vendor name as a prefix or anywhere in the name, optionally the vendor
// revision, optionally the early map whose identity fields it reads) and carries its own fix, run at one point of
// the bring-up. A fix that ends the bring-up returns the state to go to; one that only adjusts returns nothing.

enum class quirk_at { early_map, identify, copper_dom, alpha_sample, durations, power_up };
using quirk_fix = std::optional<init_state> (*)(init_run &r);

// An empty result tells quirks_at() to carry on with the next matching row and, after the last,
// with the normal work of the state.
std::optional<init_state> go_on() { return std::nullopt; }

// The platform's own module: page 03h carries its DOM support byte.
std::optional<init_state> fix_qualified(init_run &r) {
  // Must happen before qsfp_dd_port_identify_type(), which reads this flag to decide on the
  // extended id and on where VID and PID are. Running at the identify point ensures that.
  r.c->is_tarvo_qualified_qsfp = 1;
  return go_on();
}
// CMIS 3/4 loopback plugs: no type, no data paths.
std::optional<init_state> fix_passive_loopback(init_run &r) {
  const uint8_t rev = st(r.c).revision;
  // The vendor name alone is not enough: on any other revision the module goes through the
  // ordinary identification.
  if (rev != 0x40 && rev != 0x30) return go_on();
  passive_loopback(r.c);
  return end_with(r, 0);
}
// Copper: the module's lane monitor advertising says which monitors it has beyond temperature and Vcc.
std::optional<init_state> fix_monitor_advert(init_run &r) {
  qsfp_port_ctx *c = r.c;
  uint8_t v = 0;
  // Adds to the temperature and Vcc bits that dom_support() has just set. A module advertising TX
  // bias and RX power ends up with 0x18 | 0x02 | 0x01 = 0x1B. If the advertising cannot be read,
  // the bring-up ends with that error.
  if (int rc = qsfp_access(c, cm::kMonitorsAdvert, 1, cm::kPage01, &v, 1)) {
    QERR(c, "Controller %d Port %d: QSFP Upper Page 1 Read error for module monitor\n");
    return end_with(r, rc);
  }
  if (v & cm::kMonTxBiasSupported) c->dom_supported |= 0x02;
  if (v & cm::kMonTxPowerSupported) c->dom_supported |= 0x04;
  if (v & cm::kMonRxPowerSupported) c->dom_supported |= 0x01;
  return go_on();
}
// An alpha sample: five seconds, all data paths deinitialised, nothing else.
std::optional<init_state> fix_alpha_sample(init_run &r) {
  sleep_ms(kInitTimings[kWaitAlphaSample].ms);
  // One bit a lane, so 0xFF deinitialises the data paths of all eight lanes. The final 0 argument
  // makes this access a write; reads pass 1.
  uint8_t v = 0xFF;
  const int rc = qsfp_access(r.c, cm::kDataPathDeinit, 1, kCtlPage, &v, 0);
  QEVT(r.c, "Controller %d Port %d: TARVO-AVAGO Alpha Module init done\n");
  return end_with(r, rc);
}
// 2x100G CWDM4: the advertised power-up and power-down durations are too short; the codes are raised to these
// (the power-down code below 6 becomes 5, as the maker's tools set it).
constexpr uint8_t kSlowPowerUpMin = 5, kSlowPowerDownBelow = 6, kSlowPowerDownSet = 5;
std::optional<init_state> fix_slow_power_codes(init_run &r) {
  // Works on the codes that durations() has just stored, before power_up() waits by them. A
  // power-up code of 3 becomes 5 and one of 7 stays; a power-down code of 2 becomes 5 and one of 8
  // stays.
  if (r.c->hw_info.qsfp_type != QSFP_TYPE_DD_2X100G_CWDM4) return go_on();
  State &s = st(r.c);
  if (s.pwr_up_code < kSlowPowerUpMin) s.pwr_up_code = kSlowPowerUpMin;
  if (s.pwr_down_code < kSlowPowerDownBelow) s.pwr_down_code = kSlowPowerDownSet;
  return go_on();
}
// CMIS 3: low power is set before the data paths are configured.
std::optional<init_state> fix_low_power_first(init_run &r) {
  // power_up() asks for this fix only on its path for revisions other than 0x40, so it never
  // interferes with the step there that takes the module out of low power.
  if (st(r.c).revision != 0x30) return go_on();
  if (int rc = qsfp_dd_port_set_low_power(r.c, 1)) return end_with(r, rc);
  return go_on();
}
// Revision 0.2 passive copper cables of this maker: the SFF-8636 identity, nothing else to bring up.
std::optional<init_state> fix_draft02_copper(init_run &r) {
  const uint8_t *img = r.img;
  // Any other device technology declines the fix, and early_map() then treats the module as
  // unknown.
  if (img[m8636::kDeviceTech] != m8636::kDevTechCopperFirst) return go_on();
  passive_copper(r.c, img[m8636::kLengthCopper]);
  qsfp_dd_port_save_vendor_info(r.c, img + m8636::kVendorName, img + m8636::kVendorSn, img + m8636::kVendorPn,
                                img + m8636::kVendorRev, img + m8636::kVendorOui, img + m8636::kDateCode);
  write_vid_revision(r.c);
  return end_with(r, 0);
}

// One row ties a way to recognise modules to a fix and the point where it runs. match_quirks()
// evaluates the recognition once per bring-up; the fix itself may still look at type or revision
// and decline.
struct cmis_quirk_row {
  const char *vendor;
  bool anywhere;    // the vendor text may stand anywhere in the name (else a prefix)
  const char *rev;  // vendor revision; nullptr for any
  uint8_t map;      // the early map (lower byte 1) the row is for, 0 for the current map
  quirk_at at;
  quirk_fix fix;
};
// A row's index is its bit in init_run::quirks. Several rows can apply to one module: a name
// starting with "TARVO-AVAGO" also starts with "TARVO", so an A0 sample gets both the qualified
// mark and the alpha-sample handling. Rows for the same point run in table order.
constexpr cmis_quirk_row kCmisQuirks[] = {
    {"TARVO", false, nullptr, 0, quirk_at::identify, fix_qualified},
    {"MULTILANE", false, nullptr, 0, quirk_at::identify, fix_passive_loopback},
    {"INNOLIGHT", true, nullptr, 0, quirk_at::copper_dom, fix_monitor_advert},
    {"TARVO-AVAGO", false, "A0", 0, quirk_at::alpha_sample, fix_alpha_sample},
    {"AOI", true, nullptr, 0, quirk_at::durations, fix_slow_power_codes},
    {"FINISAR", true, nullptr, 0, quirk_at::power_up, fix_low_power_first},
    {"Molex", false, nullptr, 0x07, quirk_at::early_map, fix_draft02_copper},
};
static_assert(sizeof kCmisQuirks / sizeof *kCmisQuirks <= 32, "one bit a row in init_run::quirks");

// The rows whose module this is, one bit a row; the name and revision fields are the row's map's.
unsigned match_quirks(const uint8_t *img) {
  unsigned q = 0;
  for (size_t i = 0; i < sizeof kCmisQuirks / sizeof *kCmisQuirks; ++i) {
    const cmis_quirk_row &row = kCmisQuirks[i];
    // A row with a map applies only to that exact revision byte. Rows with map 0 are tested on
    // every image at the current offsets; for revisions 0x07 and 0x04 such bits have no effect,
    // since early_map() ends those bring-ups before the later points.
    if (row.map && row.map != img[cm::kRevision]) continue;
    const bool early = row.map == 0x07;
    // The field in the module has no terminator, so it is copied to a buffer one byte longer
    // before the string functions search it.
    char name[cm::kVendorNameLen + 1];
    std::memcpy(name, img + (early ? m8636::kVendorName : cm::kVendorName), cm::kVendorNameLen);
    name[cm::kVendorNameLen] = '\0';
    const bool named = row.anywhere ? std::strstr(name, row.vendor) != nullptr : starts(name, row.vendor);
    if (!named) continue;
    // Both characters of the revision field must match, so "A0" does not accept "A1" or a padded
    // "A ".
    if (row.rev && std::memcmp(img + (early ? m8636::kVendorRev : cm::kVendorRev), row.rev, 2) != 0) continue;
    q |= 1u << i;
  }
  return q;
}

// The one hook of a bring-up point: the module's fixes for it in table order, up to the first that ends it.
std::optional<init_state> quirks_at(init_run &r, quirk_at at) {
  // Only rows that match the module and belong to this point are run. The first fix that returns a
  // state stops the search, and the calling state must return it at once, because r.rc may already
  // be set.
  for (size_t i = 0; i < sizeof kCmisQuirks / sizeof *kCmisQuirks; ++i)
    if ((r.quirks >> i & 1u) && kCmisQuirks[i].at == at)
      if (auto next = kCmisQuirks[i].fix(r)) return next;
  return go_on();
}

// Reads the lower page to r.img[0] and upper page 00h to r.img[128], so a byte's register number
// is also its index in the image. The later states depend on this when they use the cm:: offsets
// directly.
init_state read_module_image(init_run &r) {
  qsfp_port_ctx *c = r.c;
  int rc = qsfp_access(c, 0, 128, 0, r.img, 1);
  if (!rc) rc = qsfp_access(c, cm::kUpperIdentifier, 128, 0, r.img + 128, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP Lower Page 0 Read error\n");
    return end_with(r, rc);
  }
  st(c).revision = r.img[cm::kRevision];
  // Matching needs the full image, since the names are in its upper half, and must come before
  // early_map(), the first state that asks for quirks.
  r.quirks = match_quirks(r.img);
  QEVT(c, "Controller %d Port %d: CMIS revision 0x%x\n", st(c).revision);
  return init_state::early_map;
}

// Revisions before the current map keep their identity at other offsets (the byte numbers below are theirs).
init_state early_map(init_run &r) {
  qsfp_port_ctx *c = r.c;
  const uint8_t *img = r.img;
  // Maps 0x07 and 0x04 always end the bring-up here. Map 0x03 ends here only for passive copper;
  // its other modules go on with the current offsets.
  switch (st(c).revision) {
    case 0x07:
      if (auto next = quirks_at(r, quirk_at::early_map)) return *next;
      return end_with(r, fallback(c));
    case 0x04: {
      qsfp_dd_port_save_vendor_info(c, img + cm::kVendorName, img + cm::kVendorSn, img + cm::kVendorPn,
                                    img + cm::kVendorRev, img + cm::kVendorOui, img + cm::kDateCode);
      write_vid_revision(c);
      // Indexed by register number minus 128, as save_thresholds() expects. Only the 8 temperature
      // bytes and the 4 Vcc alarm bytes are read; with all set to false no other part of the array
      // is used.
      uint8_t p2[72] = {};
      int rc = qsfp_access(c, cm::kThTemperature, 8, cm::kPage02, p2, 1);
      if (!rc) rc = qsfp_access(c, cm::draft04::kThVccAlarms, 4, cm::kPage02, p2 + (cm::draft04::kThVccAlarms - 128), 1);
      if (rc) {
        QERR(c, "Controller %d Port %d: QSFP Upper Page 2 Read error for module monitor\n");
        return end_with(r, rc);
      }
      // 0x18 stands for temperature and Vcc, the two monitors that the status code reads for this
      // map.
      c->dom_supported = 0x18;
      save_thresholds(c, p2, false);
      passive_loopback(c);
      return end_with(r, 0);
    }
    case 0x03:
      if (img[cm::draft03::kMediaKind] == kDraft03PassiveCopper) {
        passive_copper(c, img[cm::draft03::kCableLength]);
        namespace d3 = cm::draft03;
        qsfp_dd_port_save_vendor_info(c, img + d3::kVendorName, img + d3::kVendorSn, img + d3::kVendorPn,
                                      img + d3::kVendorRev, img + d3::kVendorOui, img + d3::kDateCode);
        write_vid_revision(c);
        return end_with(r, 0);
      }
      return init_state::identify;
    default: return init_state::identify;
  }
}

init_state identify(init_run &r) {
  qsfp_port_ctx *c = r.c;
  const uint8_t *img = r.img;
  const uint8_t rev = st(c).revision;
  qsfp_port_hw_info_rec &h = c->hw_info;
  // A first value from the module itself. It holds when a quirk ends the state or the type has no
  // row; otherwise the type row replaces it.
  c->flat_mem = (img[cm::kCharacteristics] & cm::kFlatMem) ? 1 : 0;
  h.clei[0] = '\0';
  const uint8_t *clei = img + cm::kClei;
  // From revision 4.0 on the CLEI field is always there (blank when unused); revision 3 says whether it is.
  if (rev >= 0x40) {
    copy_field(h.clei, sizeof h.clei, clei, cm::kCleiLen);
  } else if (rev == 0x30 && (img[cm::kCharacteristics] & cm::kCleiPresent)) {
    copy_field(h.clei, sizeof h.clei, clei, cm::kCleiLen);
  }
  qsfp_dd_port_save_vendor_info(c, img + cm::kVendorName, img + cm::kVendorSn, img + cm::kVendorPn,
                                img + cm::kVendorRev, img + cm::kVendorOui, img + cm::kDateCode);
  // Cleared before the quirks run, so a context brought up again with another module does not keep
  // the old mark. fix_qualified() sets it again where it applies.
  c->is_tarvo_qualified_qsfp = 0;
  // The quirks come first because one of them sets the flag that identification reads, and another
  // may finish a loopback plug without any type lookup.
  if (auto next = quirks_at(r, quirk_at::identify)) return *next;
  qsfp_dd_port_identify_type(c, img);
  if (h.qsfp_type == 0) return end_with(r, fallback(c));
  // Passive types have no data path to start, so they finish here. Only the loopback type is given
  // monitors, namely temperature and Vcc.
  if (c->passive_lb) {
    if (h.qsfp_type == QSFP_TYPE_DD_400G_PASSIVE_LB) c->dom_supported = 0x18;
    return end_with(r, 0);
  }
  return init_state::dom_support;
}

// Decides which monitors count as present. It has to run before thresholds(), because
// save_thresholds() converts only the groups this mask enables.
init_state dom_support(init_run &r) {
  qsfp_port_ctx *c = r.c;
  int rc;
  if (c->is_tarvo_qualified_qsfp) {
    uint8_t v = 0;
    if ((rc = qsfp_access(c, maker::kQualDom, 1, cm::kPage03, &v, 1)) != 0) {
      QERR(c, "Controller %d Port %d: QSFP Upper Page 3 Read error for DOM support\n");
      return end_with(r, rc);
    }
    c->dom_supported = v;
  } else if (st(c).media_type == 4) {
    // Starts with temperature and Vcc alone; a matching quirk may add lane monitors. Modules of
    // the remaining media types are taken to have all five, 0x1F.
    c->dom_supported = 0x18;
    if (auto next = quirks_at(r, quirk_at::copper_dom)) return *next;
  } else {
    c->dom_supported = 0x1F;
  }
  QEVT(c, "Controller %d Port %d: Tarvo Qualified(%s) DOM Supported(0x%x)\n",
       c->is_tarvo_qualified_qsfp ? "YES" : "NO", c->dom_supported);
  return init_state::thresholds;
}

init_state thresholds(init_run &r) {
  qsfp_port_ctx *c = r.c;
  // Flat memory has no pages 01h and 02h, so the thresholds, the wavelength and the bias scale are
  // all left unread.
  if (c->flat_mem) return init_state::coherent;
  uint8_t p2[72];
  // The two reads must join up as bytes 128 to 199, because save_thresholds() indexes by register
  // number minus 128. The second part, 24 bytes, therefore lands at offset 48.
  int rc = qsfp_access(c, cm::kThTemperature, 48, cm::kPage02, p2, 1);
  if (!rc) rc = qsfp_access(c, cm::kThTxPower, 24, cm::kPage02, p2 + 48, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP Upper Page 2 Read error for module monitor\n");
    return end_with(r, rc);
  }
  // The wavelength and the lane monitor advertising (its bias scale) in one read of page 01h.
  uint8_t p1[cm::kMonitorsAdvert - cm::kWavelength + 1];
  if ((rc = qsfp_access(c, cm::kWavelength, sizeof p1, cm::kPage01, p1, 1)) != 0) {
    QERR(c, "Controller %d Port %d: QSFP Upper Page 1 Read error for wavelength\n");
    return end_with(r, rc);
  }
  std::memcpy(c->wavelength_bytes, p1, sizeof c->wavelength_bytes);
  // Has to be stored before save_thresholds() runs, which multiplies the bias limits by it. The
  // same value later scales the live bias readings, so limits and readings stay comparable.
  st(c).bias_mult = uint8_t(cm::tx_bias_multiplier(p1[cm::kMonitorsAdvert - cm::kWavelength]));
  save_thresholds(c, p2, true);
  return init_state::coherent;
}

init_state coherent(init_run &r) {
  qsfp_port_ctx *c = r.c;
  const uint32_t t = c->hw_info.qsfp_type;
  if (t != QSFP_TYPE_DD_400G_ZR_S && t != QSFP_TYPE_DD_400G_ZRP && t != QSFP_TYPE_DD_400G_KRV_ZRP)
    return init_state::alpha_sample;
  // The function table is replaced before device_init is looked up, so the call goes to the
  // coherent driver. Coherent modules end here and skip the duration, warm-start and power-up
  // states; without a device_init hook the result is 0.
  c->fvt = qsfp_dd_coh_dsp_fvt;
  c->hw_info.cmis_byte = 1;
  return end_with(r, c->fvt.device_init ? c->fvt.device_init(c, r.hw_init) : 0);
}

init_state alpha_sample(init_run &r) {
  if (auto next = quirks_at(r, quirk_at::alpha_sample)) return *next;
  return init_state::durations;
}

init_state durations(init_run &r) {
  qsfp_port_ctx *c = r.c;
  // The duration codes are on page 01h, which a flat module does not have.
  if (c->flat_mem) return init_state::warm_start;
  State &s = st(c);
  uint8_t v = 0;
  int rc;
  if ((rc = qsfp_access(c, cm::kDpDurations, 1, cm::kPage01, &v, 1)) != 0) {
    QERR(c, "Controller %d Port %d: Datapath Max Duration Read error. rc 0x%x\n", unsigned(rc));
    return end_with(r, rc);
  }
  // One byte carries both data path codes, deinitialisation in the high nibble and initialisation
  // in the low one: 0x53 gives 5 and 3.
  s.dp_deinit_code = uint8_t(v >> 4);
  s.dp_init_code = uint8_t(v & 0x0F);
  // Only revision 0x40 reads module power codes and gets the disable and enable hooks; the wait
  // for ModuleReady in power_up() is for that revision too.
  if (s.revision == 0x40) {
    if ((rc = qsfp_access(c, cm::kModDurations, 1, cm::kPage01, &v, 1)) != 0) {
      QERR(c, "Controller %d Port %d: Module Max Duration Read error. rc 0x%x\n", unsigned(rc));
      return end_with(r, rc);
    }
    s.pwr_up_code = uint8_t(v & 0x0F);
    s.pwr_down_code = uint8_t(v >> 4);
    // Runs after both codes are stored, so that a quirk can correct what the module advertised.
    if (auto next = quirks_at(r, quirk_at::durations)) return *next;
    c->fvt.disable = qsfp_dd_port_deinit_disable;
    c->fvt.enable = qsfp_dd_port_deinit_enable;
  }
  if ((rc = qsfp_access(c, cm::kSiControlsAdvert, 2, cm::kPage01, s.si_impl, 1)) != 0) {
    QERR(c, "Controller %d Port %d: SI Controls Implemented Read error. rc 0x%x\n", unsigned(rc));
    return end_with(r, rc);
  }
  return init_state::warm_start;
}

// A port created without hardware init leaves a module alone that already runs one valid application on every
// lane; a failed read or a mixed set goes on to the full bring-up.
init_state warm_start(init_run &r) {
  qsfp_port_ctx *c = r.c;
  // Only a request without hardware init may keep a running module. A nonzero hw_init always goes
  // through power-up and deactivation, which interrupts traffic.
  if (r.hw_init || c->flat_mem) return init_state::power_up;
  uint8_t act[8];
  int rc = qsfp_access(c, cm::kActiveSet, 8, kStsPage, act, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: Active control set read error. rc 0x%x\n", unsigned(rc));
    return init_state::power_up;
  }
  // The high nibble of each lane's byte is its application code and the low nibble is ignored
  // here: 0x21 and 0x25 both mean application 2. Lane 1 sets the code that the other seven must
  // share.
  const uint8_t code = uint8_t(act[0] >> 4);
  for (int l = 1; l < 8; ++l)
    if (act[l] >> 4 != code) {
      QEVT(c, "Controller %d Port %d: Active Set Ln%d app code %d differs from Ln%d app code %d\n", l + 1,
           act[l] >> 4, l, act[l - 1] >> 4);
      if (code >= 9) QEVT(c, "Controller %d Port %d: Active Set Ln1 has a wrong app code (%d)\n", code);
      return init_state::power_up;
    }
  // A module advertises at most eight applications, so a code of 9 or more cannot be a real
  // selection and leads to the full bring-up.
  if (code >= 9) {
    QEVT(c, "Controller %d Port %d: Active Set Ln1 has a wrong app code (%d)\n", code);
    return init_state::power_up;
  }
  st(c).active_app = code;
  // With code 0 (nothing selected) or 1 (the first application) oper_mode is left as it is. Either
  // way the module is not touched.
  if (code == 0 || code == 1) return end_with(r, 0);
  const uint32_t t = c->hw_info.qsfp_type;
  if (code == 2 && t == QSFP_TYPE_DD_8X50G_CU) c->oper_mode = QSFP_DD_OPER_MODE_8X50;
  // For these types a running second application means four separate 100G ports, so oper_mode is
  // made to agree with it. Any other pair of code and type leaves the mode unchanged.
  if (code == 2 && (t == QSFP_TYPE_DD_400G_DR4 || t == QSFP_TYPE_DD_4X100G_FR_S || t == QSFP_TYPE_DD_4X100G_LR))
    c->oper_mode = QSFP_DD_OPER_MODE_4X100;
  QEVT(c, "Controller %d Port %d: App Code %d %s Oper Mode %d\n", code, c->hw_info.qsfp_type_str, c->oper_mode);
  return end_with(r, 0);
}

init_state power_up(init_run &r) {
  qsfp_port_ctx *c = r.c;
  int rc = 0;
  // The order matters: all eight data paths are held deinitialised before low power is released,
  // so none starts by itself while the module powers up. The state goes on only once the module
  // reports ready, since deactivate() configures it next.
  if (st(c).revision == 0x40) {
    uint8_t v = 0xFF;
    if ((rc = qsfp_access(c, cm::kDataPathDeinit, 1, kCtlPage, &v, 0)) != 0) return end_with(r, rc);
    if ((rc = qsfp_dd_port_set_low_power(c, 0)) != 0) return end_with(r, rc);
    if ((rc = wait_module_ready(c)) != 0) return end_with(r, rc);
  } else if (auto next = quirks_at(r, quirk_at::power_up)) {
    return *next;
  }
  return init_state::deactivate;
}

// The last working state: it sets up the port for the current oper_mode without enabling the data
// paths, so the port ends up configured but inactive.
init_state deactivate(init_run &r) {
  qsfp_port_ctx *c = r.c;
  int rc = qsfp_dd_port_deactivate(c, c->oper_mode);
  if (rc) QERR(c, "Controller %d Port %d: Port Mode Config without datapath enable failed. rc 0x%x\n", unsigned(rc));
  return end_with(r, rc);
}

}  // namespace

// Performs one transition and returns the next state. The two final states return themselves, so a
// further step does nothing, and a value outside the enumeration counts as failed.
init_state init_step(init_run &r, init_state s) {
  switch (s) {
    case init_state::read_image: return read_module_image(r);
    case init_state::early_map: return early_map(r);
    case init_state::identify: return identify(r);
    case init_state::dom_support: return dom_support(r);
    case init_state::thresholds: return thresholds(r);
    case init_state::coherent: return coherent(r);
    case init_state::alpha_sample: return alpha_sample(r);
    case init_state::durations: return durations(r);
    case init_state::warm_start: return warm_start(r);
    case init_state::power_up: return power_up(r);
    case init_state::deactivate: return deactivate(r);
    case init_state::done:
    case init_state::failed: return s;
  }
  return init_state::failed;
}

}  // namespace qsfp::cmis

extern "C" {

// Runs the states one after another until done or failed. The run starts zeroed, so rc is 0 unless
// a state reports an error. The call blocks through every sleep on the way; a module with long
// duration codes can hold it for minutes.
int qsfp_dd_port_device_init(qsfp_port_ctx *c, uint32_t hw_init) {
  if (!c) return CERR_POSIX_EINVAL;
  QEVT(c, "Controller %d Port %d: Init:\n");
  init_run r{};
  r.c = c;
  r.hw_init = hw_init;
  init_state s = init_state::read_image;
  while (s != init_state::done && s != init_state::failed) s = init_step(r, s);
  return r.rc;
}

int qsfp_dd_port_get_type(qsfp_port_ctx *c, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                          int32_t *defaulted) {
  if (!c) return CERR_POSIX_EINVAL;
  // Only type is required. The text and the two flags are optional outputs, and the text is cut to
  // size.
  if (!type) {
    QERR(c, "Controller %d Port %d: QSFP Get type Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  *type = c->hw_info.qsfp_type;
  if (text && size) std::snprintf(text, size, "%s", c->hw_info.qsfp_type_str);
  if (qualified) *qualified = int32_t(c->is_tarvo_qualified_qsfp);
  if (defaulted) *defaulted = int32_t(c->type_defaulted);
  return 0;
}

int qsfp_dd_port_get_hw_info(qsfp_port_ctx *c, qsfp_port_hw_info_rec *out) {
  if (!c || !out) return CERR_POSIX_EINVAL;
  *out = c->hw_info;
  return 0;
}

// Takes a snapshot of the monitors and flags. It returns 0 on success, the access code on a failed
// read, and 1 when an administrative request interrupted it. After a nonzero return the record is
// only partly filled.
int qsfp_dd_port_get_hw_status(qsfp_port_ctx *c, qsfp_port_hw_status_rec *r) {
  if (!c || !r) return CERR_POSIX_EINVAL;
  // Monitors that the module lacks or that are skipped below therefore read as zero.
  std::memset(r, 0, sizeof *r);
  const uint32_t t = c->hw_info.qsfp_type;
  // The number of media lanes, not host lanes; a 400G DR4 has 4 and a coherent module 1. All
  // per-lane loops below stop at it.
  uint32_t lanes = 8;
  if (t == QSFP_TYPE_DD_400G_FR4 || t == QSFP_TYPE_DD_400G_DR4 || t == QSFP_TYPE_DD_4X100G_FR_S ||
      t == QSFP_TYPE_DD_400G_LR4_S || t == QSFP_TYPE_DD_4X100G_LR)
    lanes = 4;
  else if (t == QSFP_TYPE_DD_400G_ZR_S || t == QSFP_TYPE_DD_400G_ZRP || t == QSFP_TYPE_DD_400G_KRV_ZRP)
    lanes = 1;
  r->module_kind = uint8_t(lanes);
  r->copper = (c->is_copper || c->passive_lb) ? 1 : 0;
  const uint32_t dom = c->dom_supported;
  auto finish = [&]() {
    r->ext_monitoring = 0;
    r->coh_marker = 0;
    const qsfp_port_hw_info_rec &h = c->hw_info;
    if (h.ext_value || h.cmis_val1) {
      r->inv_present = 1;
      r->inv_val1 = h.ext_value;
      r->inv_val2 = h.cmis_val1;
      r->inv_val3 = h.cmis_val2;
      r->inv_val4 = h.cmis_val3;
    }
    return 0;
  };
  // Without monitors the call still succeeds, but only module_kind and copper are filled; the
  // inventory fields set by finish() stay zero too.
  if (c->flat_mem || (dom & 0x1F) == 0) {
    QEVT(c, "Controller %d Port %d: Flat Memory: no DOM\n");
    return 0;
  }
  int rc;
  // On this map the status is limited to temperature and Vcc, and the stored thresholds are added
  // without another access.
  if (st(c).revision == 0x04) {
    uint8_t b[6];
    if ((rc = qsfp_access(c, kLoopbackMonitors, 6, 0, b, 1)) != 0) return rc;
    r->temperature = temp_c(be16(b));
    r->vcc = vcc_v(be16(b + 4));
    r->thresholds = c->thresholds;
    return finish();
  }
  uint8_t blk[256] = {};  // page 11h, indexed by byte number
  if (t != QSFP_TYPE_DD_400G_PASSIVE_LB) {
    // CMIS lane flags are latched and clear when read. This first read discards old events; the
    // second one, about half a second later, returns what was raised since, together with fresh
    // monitor values.
    if ((rc = qsfp_access(c, cm::kLaneFlagsFirst, kLaneStatusLen, kStsPage, blk + cm::kLaneFlagsFirst, 1)) != 0) {
      QERR(c, "Controller %d Port %d: QSFP Upper Page 11 Read error\n");
      return rc;
    }
    // 50 rounds of 10 ms make up the 500 ms between the two reads. The callback is asked before
    // each sleep, so a pending administrative change waits about 10 ms and not the whole interval.
    for (int i = 0; i < 50; ++i) {
      if (c->admin_notify_fn) {
        uint32_t pending = 0;
        c->admin_notify_fn(c->controller, c->port, 0, &pending);
        if (pending == 1) {
          QEVT(c, "Controller %d Port %d: Admin State Notfn ProcessingReceived for port %d ctrl %d\n", c->port,
               c->controller);
          return 1;
        }
      }
      sleep_ms(10);
    }
    if ((rc = qsfp_access(c, cm::kLaneFlagsFirst, kLaneStatusLen, kStsPage, blk + cm::kLaneFlagsFirst, 1)) != 0) {
      QERR(c, "Controller %d Port %d: QSFP Upper Page 11 Read error\n");
      return rc;
    }
    for (uint32_t l = 0; l < lanes; ++l) {
      // Each lane value is a 16-bit big-endian word, so lane 2 of a group starts 4 bytes after the
      // first. blk is indexed by register number, which is why the constants serve as they are.
      if (dom & 0x01) r->rx_power[l] = power_dbm(be16(blk + cm::kLaneRxPower + 2 * l));
      if (dom & 0x04) r->tx_power[l] = power_dbm(be16(blk + cm::kLaneTxPower + 2 * l));
      if (dom & 0x02) r->tx_bias[l] = lane_bias_mult(c) * bias_ma(be16(blk + cm::kLaneTxBias + 2 * l));
    }
  }
  // One 4-byte read covers both values, temperature in the first word and Vcc in the second, and
  // each is stored only if its mask bit is set.
  if (dom & 0x18) {
    uint8_t b[4];
    if ((rc = qsfp_access(c, cm::kTemperature, 4, 0, b, 1)) != 0) return rc;
    if (dom & 0x08) r->temperature = temp_c(be16(b));
    if (dom & 0x10) r->vcc = vcc_v(be16(b + 2));
  }
  if (!c->is_copper) {
    uint8_t txd = 0;
    if ((rc = qsfp_access(c, cm::kTxDisable, 1, kCtlPage, &txd, 1)) != 0) return rc;
    for (uint32_t l = 0; l < lanes; ++l) r->tx_disable[l] = (txd >> l) & 1;
  }
  r->wavelength = float(be16(c->wavelength_bytes)) / 20.0f;  // 0.05 nm units: the fraction stays
  // These are the limits stored at bring-up; the module is not asked for them again.
  r->thresholds = c->thresholds;
  if (t != QSFP_TYPE_DD_400G_PASSIVE_LB) {
    for (uint32_t l = 0; l < lanes; ++l) {
      // Picks this lane's bit from a flag byte: 0x05 marks lanes 0 and 2. Each power or bias group
      // is four consecutive bytes in the order high alarm, low alarm, high warning, low warning.
      auto bit = [&](int byte) { return int32_t((blk[byte] >> l) & 1); };
      r->rx_los[l] = bit(cm::kRxLosFlag);
      r->tx_los[l] = bit(cm::kTxLosFlag);
      r->tx_fault[l] = bit(cm::kTxFaultFlag);
      r->rx_cdr_lol[l] = bit(cm::kRxCdrLolFlag);
      r->tx_cdr_lol[l] = bit(cm::kTxCdrLolFlag);
      if (dom & 0x04) {
        r->tx_pwr_high_alarm[l] = bit(cm::kTxPowerFlags);
        r->tx_pwr_low_alarm[l] = bit(cm::kTxPowerFlags + 1);
        r->tx_pwr_high_warn[l] = bit(cm::kTxPowerFlags + 2);
        r->tx_pwr_low_warn[l] = bit(cm::kTxPowerFlags + 3);
      }
      if (dom & 0x01) {
        r->rx_pwr_high_alarm[l] = bit(cm::kRxPowerFlags);
        r->rx_pwr_low_alarm[l] = bit(cm::kRxPowerFlags + 1);
        r->rx_pwr_high_warn[l] = bit(cm::kRxPowerFlags + 2);
        r->rx_pwr_low_warn[l] = bit(cm::kRxPowerFlags + 3);
      }
      if (dom & 0x02) {
        r->tx_bias_high_alarm[l] = bit(cm::kTxBiasFlags);
        r->tx_bias_low_alarm[l] = bit(cm::kTxBiasFlags + 1);
        r->tx_bias_high_warn[l] = bit(cm::kTxBiasFlags + 2);
        r->tx_bias_low_warn[l] = bit(cm::kTxBiasFlags + 3);
      }
    }
  }
  if (dom & 0x18) {
    uint8_t f = 0;
    if ((rc = qsfp_access(c, cm::kTempVccFlags, 1, 0, &f, 1)) != 0) return rc;
    // The low nibble holds the temperature flags and the high nibble those of Vcc. The masked bit
    // is stored unshifted, so a set flag can be 0x02 or 0x40 and callers should test for nonzero.
    for (int k = 0; k < 4; ++k) {
      if (dom & 0x08) r->temp_flags[k] = f & (1 << k);
      if (dom & 0x10) r->vcc_flags[k] = f & (0x10 << k);
    }
  }
  return finish();
}

int qsfp_dd_port_reg_decode(qsfp_port_ctx *c, char **, int32_t *, char *buffer) {
  if (!c || !buffer) return CERR_POSIX_EINVAL;
  // The size is fixed and not passed in, so the caller's buffer must hold at least 9000 bytes.
  constexpr int32_t kSize = 9000;
  buffer[0] = '\0';
  // Zeroed, so if page 11h cannot be read the second decoder sees zeros there and not stray stack
  // contents.
  uint8_t img[QSFPDD_IMG_SIZE] = {};
  auto read = [&](bool upper, uint32_t page, uint32_t at, const char *what) -> int {
    int rc = qsfp_access(c, upper ? 128 : 0, 128, page, img + at, 1);
    if (rc) QERR(c, "Controller %d Port %d: QSFP %s Read error\n", what);
    return rc;
  };
  if (int rc = read(false, 0, QSFPDD_IMG_LOWER, "Lower Page 0")) return rc;
  if (int rc = read(true, 0, QSFPDD_IMG_UPPER0, "Upper Page 0")) return rc;
  auto decoded = [&](int32_t rc) {
    if (rc) QERR(c, "Controller %d Port %d: QSFP EEPROM Read Data failed \n");
    return rc;
  };
  if (int rc = decoded(qsfp_drv_qsfpdd_get_eeprom_str(c, buffer, kSize, img, img + QSFPDD_IMG_UPPER0))) return rc;
  // A flat module has only the two halves already decoded, so the dump is complete.
  if (c->flat_mem) return 0;
  static const struct {
    uint32_t page, at;
    const char *what;
  } kPages[] = {{1, QSFPDD_IMG_PAGE1, "Upper Page 1"},
                {2, QSFPDD_IMG_PAGE2, "Upper Page 2"},
                {3, QSFPDD_IMG_PAGE3, "Upper Page 3"},
                {0x10, QSFPDD_IMG_PAGE10, "Upper Page 10"},
                {0x11, QSFPDD_IMG_PAGE11, "Upper Page 11"}};
  for (const auto &p : kPages) {
    // Page 11h holds only live monitors: without it the rest of the dump still helps.
    if (int rc = read(true, p.page, p.at, p.what); rc && p.page != 0x11) return rc;
  }
  // The second decoder appends where the first stopped. With 6000 characters used it gets the
  // remaining 3000, counting the terminator; if the buffer is already full, the text so far is
  // returned as a success.
  const int32_t used = int32_t(strnlen(buffer, size_t(kSize)));
  if (used >= kSize - 1) return 0;
  return decoded(qsfp_drv_op_qsfpdd_get_eeprom_str(c, buffer + used, kSize - used, img));
}

// A plain pass-through. cmd must point to a cdb_cmd_info, because the cast cannot check it.
int qsfp_dd_port_cdb_execute(qsfp_port_ctx *c, void *cmd) {
  return qsfp_dd_cdb_cmd_execute(c, static_cast<cdb_cmd_info *>(cmd));
}

}  // extern "C"
