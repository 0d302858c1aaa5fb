// Hardware status and inventory of SFP ports, the SFF-8472 decoders they use, and the library's supported lists.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/clock/clock.h"
#include "sfp_priv.h"
#include "xcvr_codes.h"
#include "xcvr_fields.h"
#include "xcvr_internal.h"

using namespace sfp;

// Turns the A0h and A2h bytes of an SFP module into numeric status slots, named text records and
// inventory fields, and keeps three lists of supported modules. The two port entry points check
// the handle, write the text records to a per-port file, then fill the caller's record. Raw
// monitor readings pass through a calibration step chosen by the module's diagnostics byte before
// they become units. The lists are process-wide and filled by library start, so the support
// queries depend on that call having run.
sfp_supported_list sfp_pid_supported_list = {nullptr, nullptr, 0};
sfp_supported_list sfp_pn_supported_list = {nullptr, nullptr, 0};
sfp_supported_list sfp_vendor_pn_supported_list = {nullptr, nullptr, 0};

namespace {

constexpr uint8_t kIdTunableSfp = 0x8D;  // the maker's code for its tunable SFP, in the vendor-specific range

// ---- Decoder helpers ----
void set_text(char *dst, size_t size, const char *s) { snprintf(dst, size, "%s", s); }
// Fills the name and the hex text of at most the first 20 bytes, and leaves the value untouched.
// Callers write or append the value themselves, so it must already be empty where they append.
void rec(xcvr_decoded_field *r, const char *name, const uint8_t *bytes, int n) {
  set_text(r->name, sizeof r->name, name);
  if (bytes && n > 0) xcvr_hex_bytes_to_string(bytes, n < 20 ? n : 20, r->raw);
}
// Identity strings: space-padded ASCII, read as every entry point reads them.
void text_field(xcvr_decoded_field *r, const uint8_t *src, int n) {
  xcvr::field::ascii(src, size_t(n), r->value, sizeof r->value);
}
// The threshold temperature text the QSFP decoders use too: "+" for non-negative values, a blank then the
// signed magnitude for negative ones.
void temp_th_text(int16_t v, char *out, size_t size) {
  // Widening to 32 bits first lets -32768 be negated without overflow. Raw FF80h is -128, so the
  // magnitude is 128 and the text is " -0.500 C"; 1980h gives "+25.500 C".
  int32_t x = v;
  uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
  snprintf(out, size, x < 0 ? " -%u.%03u C" : "+%u.%03u C", m >> 8, ((m & 0xFF) * 1000) >> 8);
}

// One module's calibration constants, loaded once per decode. The receive-power entries point into
// the A2h buffer rather than copying it, so that buffer must outlive this object. Index 2 is the
// temperature pair, which needs signed arithmetic and goes through cal_temp; the other pairs go
// through cal_dom.
struct Cal {
  bool ext;
  uint16_t slope[4], off[4];  // bias, tx power, temp, vcc
  const uint8_t *rx[5];        // R4..R0
};

// Loads the constants even when ext is 0; the flag alone decides whether the cal_ functions apply
// them. A module without external calibration may hold anything in these bytes, so read them
// through those functions.
Cal cal_of(const uint8_t *a2, uint32_t ext) {
  Cal c{};
  c.ext = ext != 0;
  for (int i = 0; i < 4; ++i) {
    // Slopes and offsets alternate in memory, so both walks step by a whole pair rather than by
    // one word.
    c.slope[i] = be16(a2 + m8472::kCalTxBiasSlope + m8472::kCalPairLen * i);
    c.off[i] = be16(a2 + m8472::kCalTxBiasOffset + m8472::kCalPairLen * i);
  }
  for (int i = 0; i < 5; ++i) c.rx[i] = a2 + m8472::kCalRxPower4 + m8472::kCalRxPowerLen * i;
  return c;
}

// Returns the raw word unchanged for a module that is not externally calibrated. The result is
// still the signed 8.8 bit pattern, which temp_c and the text helpers interpret.
uint16_t cal_temp(const Cal &c, uint16_t raw) {
  if (!c.ext) return raw;
  uint16_t o = 0;
  sfp_get_ext_cal_temp(raw, &o, c.slope[2], c.off[2]);
  return o;
}
// k picks the pair: 0 bias, 1 transmit power, 3 supply voltage. Passing 2 would treat a
// temperature as unsigned and turn values below zero into large ones.
uint16_t cal_dom(const Cal &c, int k, uint16_t raw) {
  if (!c.ext) return raw;
  uint16_t o = 0;
  sfp_get_ext_cal_dom(raw, &o, c.slope[k], c.off[k]);
  return o;
}
// Receive power has a fourth-degree polynomial instead of a slope and offset, so it takes the five
// coefficients in the order R4 to R0.
uint16_t cal_rx(const Cal &c, uint16_t raw) {
  if (!c.ext) return raw;
  uint16_t o = 0;
  sfp_get_ext_cal_rx_power(raw, &o, c.rx[0], c.rx[1], c.rx[2], c.rx[3], c.rx[4]);
  return o;
}

// Temperatures are signed 8.8 fixed point in degC.
float temp_c(uint16_t raw) { return static_cast<float>(static_cast<int16_t>(raw)) / 256.0f; }


float pwr_dbm(uint16_t raw) {
  float f = 0;
  xcvr_pwr_uint16_to_dbm_value(raw, &f);
  return f;
}

// Copies the entry into a new zeroed node and links it at the tail, so list order is insertion
// order. The copy is shallow: the text pointer is stored as given, and the caller must keep the
// string alive as long as the list. Duplicates are accepted and counted.
int list_append(sfp_supported_list &l, const sfp_supported_entry *e) {
  if (!e) return CERR_POSIX_EINVAL;
  auto *n = static_cast<sfp_supported_list_node *>(calloc(1, sizeof(sfp_supported_list_node)));
  if (!n) return CERR_POSIX_ENOMEM;
  n->entry = *e;
  if (l.tail)
    l.tail->next = n;
  else
    l.head = n;
  l.tail = n;
  ++l.count;
  return 0;
}

// Walks from the head, so a full scan by index takes quadratic time. The copied bytes are a whole
// sfp_supported_entry, including its text pointer and not the characters; out must have room for
// that.
int list_get(const sfp_supported_list &l, uint16_t index, uint8_t *out) {
  if (!out || index >= l.count) return CERR_POSIX_EINVAL;
  const sfp_supported_list_node *n = l.head;
  for (uint16_t i = 0; i < index && n; ++i) n = n->next;
  // Reached when the chain is shorter than the count claims; a distinct code separates that from a
  // bad index.
  if (!n) return 6;
  memcpy(out, &n->entry, sizeof n->entry);
  return 0;
}

// Shared search behind the three support queries. Status 2 means the question could not be asked
// (no text or an empty list) and comes with EINVAL; 3 means the list was searched without a match;
// 0 means supported. The last two both return 0, so callers must read the status and not just the
// return code. The match callback runs only after the text is known to be non-null.
template <typename Match>
int list_check(sfp_port_ctx *p, const sfp_supported_list &l, uint32_t type, const char *text, uint32_t *status,
               const char *fmt, Match match) {
  uint32_t st = 2;
  int rc = 0;
  if (!text || !l.head) {
    rc = CERR_POSIX_EINVAL;
  } else {
    st = 3;
    for (const sfp_supported_list_node *n = l.head; n; n = n->next)
      if (n->entry.type == type && n->entry.text && match(n->entry.text)) {
        st = 0;
        break;
      }
  }
  if (status) *status = st;
  // Each caller's format must take these arguments in this order: port, type name, type number,
  // text, status text, return code. Null p and null text are replaced here because the trace is
  // written on the error path too.
  SFP_EVT(p, fmt, p ? int(p->port) : 0, sfp_xcvr_get_name_from_type(p, type), int(type), text ? text : "",
          sfp_xcvr_pid_supported_to_str(st), rc);
  return rc;
}

void fill_id_text(char *dst, size_t size, const uint8_t *src, uint16_t width) {
  xcvr::field::ascii(src, width, dst, size);
}

}  // namespace

extern "C" {

// ---- Calibration ----
int sfp_get_ext_cal_temp(uint16_t raw, uint16_t *out, uint16_t slope, uint16_t offset) {
  if (!out) return CERR_POSIX_EINVAL;
  // 0100h is 1.0 in 8.8 fixed point, so with a zero offset the reading passes through as it is.
  // Otherwise, slope 0180h (1.5) turns FF00h (-1 degC) into -384, which is FE80h or -1.5 degC.
  if (slope == 0x0100 && offset == 0) {
    *out = raw;
    return 0;
  }
  // The reading and the offset are signed: a negative temperature scaled by a slope with a fraction stays
  // negative. The product is floored like the unsigned readings.
  const int64_t scaled = (int64_t{static_cast<int16_t>(raw)} * slope) >> 8;
  *out = static_cast<uint16_t>(scaled + static_cast<int16_t>(offset));
  return 0;
}

// Applies slope and offset to an unsigned reading and clamps the result to 0..65535. With slope
// 0180h, raw 1000 and offset FFF6h (-10), the fraction gives 500, the whole part 1000, and the
// result is 1490.
int sfp_get_ext_cal_dom(uint16_t raw, uint16_t *out, uint16_t slope, uint16_t offset) {
  if (!out) return CERR_POSIX_EINVAL;
  if (slope == 0x0100 && offset == 0) {
    *out = raw;
    return 0;
  }
  // The fraction and whole bytes of the slope are multiplied separately; the sum equals the full
  // product divided by 256 and rounded down.
  int64_t x = (((slope & 0xFFu) * uint32_t{raw}) >> 8) + (uint32_t{slope} >> 8) * uint32_t{raw};
  // The offset is two's complement although it arrives as an unsigned word. Where it would take
  // the result below zero, the result is 0: a scaled reading of 5 with offset -10 gives 0, not
  // 65531.
  int16_t o = static_cast<int16_t>(offset);
  if (o < 0 && -int64_t{o} > x)
    x = 0;
  else
    x += o;
  // A slope that scales a reading past the 16-bit scale gives its top, not a wrapped small value.
  *out = static_cast<uint16_t>(x > 0xFFFF ? 0xFFFF : x);
  return 0;
}

// Evaluates R4*x^4 + R3*x^3 + R2*x^2 + R1*x + R0 on the raw reading x. R4 and R0 must be given; a
// null R3, R2 or R1 counts as a zero coefficient. With R1 = 1.0 and the others zero the reading
// comes back unchanged.
int sfp_get_ext_cal_rx_power(uint16_t raw, uint16_t *out, const uint8_t *r4, const uint8_t *r3, const uint8_t *r2,
                             const uint8_t *r1, const uint8_t *r0) {
  if (!out || !r4 || !r0) return CERR_POSIX_EINVAL;
  // Assembles the coefficient from its bytes as an integer, then copies the bits into a float;
  // casting the byte pointer instead would risk misaligned access and the wrong byte order.
  auto f = [](const uint8_t *p) {
    if (!p) return 0.0f;
    uint32_t w = be32(p);
    float v;
    memcpy(&v, &w, 4);
    return w == 0 ? 0.0f : v;
  };
  // Each power term starts with a double coefficient, so the products are computed in double
  // although x is held as a float.
  float ad = raw;
  double pw = double(f(r4)) * ad * ad * ad * ad + double(f(r3)) * ad * ad * ad + double(f(r2)) * ad * ad +
              double(f(r1)) * ad + double(f(r0));
  // Out-of-range or non-numeric coefficients give no meaningful power: clamp to the 16-bit scale.
  if (!(pw > 0)) pw = 0;
  // The upper bound also catches infinity. Both clamps must come before the conversion, because
  // converting an out-of-range double to an integer is undefined.
  if (pw > 65535) pw = 65535;
  *out = static_cast<uint16_t>(pw);
  return 0;
}

// These four take the diagnostics type byte of A0h and return 0 or 1. For 68h the external
// calibration bit is 0, internal calibration 1, digital monitoring 1 and analog 0.
uint32_t sfp_id_diagMonType_ext_cal(uint8_t b) { return (b >> 4) & 1; }
uint32_t sfp_id_diagMonType_int_cal(uint8_t b) { return (b >> 5) & 1; }
uint32_t sfp_id_diagMonType_digital_mon(uint8_t b) { return (b >> 6) & 1; }
uint32_t sfp_id_diagMonType_analog_mon(uint8_t b) { return (b >> 7) & 1; }

// ---- Numeric status ----
int sfp_xcvr_decode_sfp_status(sfp_port_ctx *p, const uint8_t *a2, sfp_port_hw_status_rec *r, uint32_t ext) {
  // p may be null here; it serves only to look up the type for the receive-power adjustment below.
  if (!a2 || !r) return CERR_POSIX_EINVAL;
  // Clears the whole record, so a caller that adds slots of its own, such as the valid mark,
  // wavelength or channel, must do so after this call.
  memset(r, 0, sizeof *r);
  Cal c = cal_of(a2, ext);
  // Thresholds: slots 8-17 alarms, 18-27 warnings; (rx, tx, bias, vcc, temp) x (high, low).
  for (int w = 0; w < 2; ++w) {
    // The slot is base + 2 * quantity + k, where k is 0 for high and 1 for low. The low bias
    // warning, for example, lands at SFP_HWS_TH_WARN + 4 + 1.
    int base = w ? SFP_HWS_TH_WARN : SFP_HWS_TH_ALARM;
    int hi = w ? m8472::kThHighWarning : m8472::kThHighAlarm, lo = w ? m8472::kThLowWarning : m8472::kThLowAlarm;
    for (int k = 0; k < 2; ++k) {
      int o = k ? lo : hi;
      // Thresholds go through the same calibration as the live readings, so the two can be
      // compared in the same units.
      r->slot[base + 0 + k].f = pwr_dbm(cal_rx(c, be16(a2 + m8472::kThRxPower + o)));
      r->slot[base + 2 + k].f = pwr_dbm(cal_dom(c, 1, be16(a2 + m8472::kThTxPower + o)));
      float bias = 0, v = 0;
      xcvr_curr_bias_uint16_to_value(cal_dom(c, 0, be16(a2 + m8472::kThTxBias + o)), &bias);
      r->slot[base + 4 + k].f = bias;
      xcvr_voltage_to_value(cal_dom(c, 3, be16(a2 + m8472::kThVcc + o)), &v);
      r->slot[base + 6 + k].f = v;
      r->slot[base + 8 + k].f = temp_c(cal_temp(c, be16(a2 + m8472::kThTemperature + o)));
    }
  }
  float rx = pwr_dbm(cal_rx(c, be16(a2 + m8472::kRxPower)));
  // For these two types the reported receive power is 10 dB below the decoded reading. The
  // adjustment is made on the dBm value, where subtracting 10 means a tenth of the power, and does
  // not touch the threshold slots.
  if (p && (p->xcvr_type == SFP_TYPE_1G_OSC_1510NM_FE_GE_160KM || p->xcvr_type == SFP_TYPE_1G_OSC_1514NM_FE_GE_160KM))
    rx -= 10;
  r->slot[SFP_HWS_RX_POWER].f = rx;
  r->slot[SFP_HWS_TX_POWER].f = pwr_dbm(cal_dom(c, 1, be16(a2 + m8472::kTxPower)));
  r->slot[SFP_HWS_RX_LOS].u = state_set(kStateRxLos, a2[m8472::kStatusControl]);
  r->slot[SFP_HWS_TX_FAULT].u = state_set(kStateTxFault, a2[m8472::kStatusControl]);
  uint16_t al = be16(a2 + m8472::kAlarmFlags), wa = be16(a2 + m8472::kWarningFlags);
  struct G {
    int slot;
    uint16_t hi, lo;
  };
  // Flag bits per quantity (high, low) in the alarm and warning words.
  const G g[] = {{SFP_HWS_FLAGS_TX_POWER, m8472::kFlagTxPowerHigh, m8472::kFlagTxPowerLow},
                 {SFP_HWS_FLAGS_RX_POWER, m8472::kFlagRxPowerHigh, m8472::kFlagRxPowerLow},
                 {SFP_HWS_FLAGS_BIAS, m8472::kFlagTxBiasHigh, m8472::kFlagTxBiasLow},
                 {SFP_HWS_FLAGS_TEMP, m8472::kFlagTempHigh, m8472::kFlagTempLow},
                 {SFP_HWS_FLAGS_VCC, m8472::kFlagVccHigh, m8472::kFlagVccLow}};
  // Each quantity fills four consecutive slots: high alarm, low alarm, high warning, low warning.
  for (const G &x : g) {
    uint32_t ha = (al & x.hi) != 0, la = (al & x.lo) != 0, hw = (wa & x.hi) != 0, lw = (wa & x.lo) != 0;
    r->slot[x.slot + 0].u = ha;
    r->slot[x.slot + 1].u = la;
    r->slot[x.slot + 2].u = hw;
    r->slot[x.slot + 3].u = lw;
    // One quantity cannot be too high and too low at once, so such a pair, even one alarm and one
    // warning, marks the data as invalid. The return leaves the record partly filled: the voltage,
    // temperature and bias readings below stay zero.
    if ((ha || hw) && (la || lw)) return CERR_POSIX_EINVAL;
  }
  float v = 0, bias = 0;
  xcvr_voltage_to_value(cal_dom(c, 3, be16(a2 + m8472::kSupplyVoltage)), &v);
  r->slot[SFP_HWS_VCC].f = v;
  r->slot[SFP_HWS_TEMP].f = temp_c(cal_temp(c, be16(a2 + m8472::kTemperature)));
  xcvr_curr_bias_uint16_to_value(cal_dom(c, 0, be16(a2 + m8472::kTxBias)), &bias);
  r->slot[SFP_HWS_BIAS].f = bias;
  return 0;
}

// ---- Diagnostics text records ----
int sfp_xcvr_decode_sfp_status_str(const uint8_t *a2, xcvr_decoded_field *r, uint32_t ext) {
  // Fills records 0 to 42 by fixed index and does not clear them first. The status and flag
  // records are built by appending, so the caller must pass zeroed records, as sfp_port_hw_status
  // does with calloc.
  if (!a2 || !r) return CERR_POSIX_EINVAL;
  Cal c = cal_of(a2, ext);
  static const char *const kTh[20] = {
      "tempHighAlarmThresh",  "tempLowAlarmThresh",  "tempHighWarnThresh",  "tempLowWarnThresh",
      "voltageHighAlarmThresh", "voltageLowAlarmThresh", "voltageHighWarnThresh", "voltageLowWarnThresh",
      "biasHighAlarmThresh",  "biasLowAlarmThresh",  "biasHighWarnThresh",  "biasLowWarnThresh",
      "txPwrHighAlarmThresh", "txPwrLowAlarmThresh", "txPwrHighWarnThresh", "txPwrLowWarnThresh",
      "rxPwrHighAlarmThresh", "rxPwrLowAlarmThresh", "rxPwrHighWarnThresh", "rxPwrLowWarnThresh"};
  // The thresholds occupy the first 40 bytes of A2h, four words per quantity, in the order of kTh.
  // Index 9 reads bytes 18-19, and 9 / 4 = 2 selects the bias conversion. The raw text keeps the
  // module's own bytes, while the value shows them after calibration.
  for (int i = 0; i < 20; ++i) {
    const uint8_t *b = a2 + 2 * i;
    rec(&r[i], kTh[i], b, 2);
    uint16_t raw = be16(b);
    switch (i / 4) {
      case 0: temp_th_text(static_cast<int16_t>(cal_temp(c, raw)), r[i].value, sizeof r[i].value); break;
      case 1: xcvr_voltage_to_string(cal_dom(c, 3, raw), r[i].value, sizeof r[i].value); break;
      case 2: xcvr_curr_bias_uint16_to_string(cal_dom(c, 0, raw), r[i].value, sizeof r[i].value); break;
      case 3: xcvr_pwr_uint16_to_dbm_string(cal_dom(c, 1, raw), r[i].value, sizeof r[i].value); break;
      default: xcvr_pwr_uint16_to_dbm_string(cal_rx(c, raw), r[i].value, sizeof r[i].value); break;
    }
  }
  static const char *const kR[5] = {"R4", "R3", "R2", "R1", "R0"};
  // The coefficients are shown as stored, whether or not the module uses external calibration.
  for (int i = 0; i < 5; ++i) {
    const uint8_t *b = a2 + m8472::kCalRxPower4 + m8472::kCalRxPowerLen * i;
    rec(&r[20 + i], kR[i], b, 4);
    uint32_t w = be32(b);
    float f;
    memcpy(&f, &w, 4);
    snprintf(r[20 + i].value, sizeof r[20 + i].value, "%f", static_cast<double>(f));
  }
  static const char *const kSO[8] = {"B1", "B0", "P1", "P0", "T1", "T0", "V1", "V0"};
  for (int i = 0; i < 8; ++i) {
    const uint8_t *b = a2 + m8472::kCalTxBiasSlope + 2 * i;
    rec(&r[25 + i], kSO[i], b, 2);
    // Even entries are slopes, shown as unsigned fixed point; odd entries are offsets, shown as
    // signed integers.
    if (i % 2 == 0)
      xcvr_id_unsigned_fixed_point16_to_string(be16(b), r[25 + i].value, sizeof r[25 + i].value);
    else
      snprintf(r[25 + i].value, sizeof r[25 + i].value, "%d", static_cast<int16_t>(be16(b)));
  }
  rec(&r[33], "temp", a2 + m8472::kTemperature, 2);
  {
    float t = 0;
    xcvr_id_signed_fixed_point16_to_float(cal_temp(c, be16(a2 + m8472::kTemperature)), &t);
    snprintf(r[33].value, sizeof r[33].value, "%0.3f", static_cast<double>(t));
  }
  rec(&r[34], "voltage", a2 + m8472::kSupplyVoltage, 2);
  xcvr_voltage_to_string(cal_dom(c, 3, be16(a2 + m8472::kSupplyVoltage)), r[34].value, sizeof r[34].value);
  rec(&r[35], "txBias", a2 + m8472::kTxBias, 2);
  xcvr_curr_bias_uint16_to_string(cal_dom(c, 0, be16(a2 + m8472::kTxBias)), r[35].value, sizeof r[35].value);
  rec(&r[36], "txPower", a2 + m8472::kTxPower, 2);
  xcvr_pwr_uint16_to_dbm_string(cal_dom(c, 1, be16(a2 + m8472::kTxPower)), r[36].value, sizeof r[36].value);
  rec(&r[37], "rxPower", a2 + m8472::kRxPower, 2);
  xcvr_pwr_uint16_to_dbm_string(cal_rx(c, be16(a2 + m8472::kRxPower)), r[37].value, sizeof r[37].value);
  // The status/control byte's eight state bits, each named when it is in its active state.
  rec(&r[38], "optionalStatusControl", a2 + m8472::kStatusControl, 2);
  for (const StateBit &b : kStateBits)
    if (state_set(b, a2[m8472::kStatusControl])) xcvr::appendf(r[38].value, sizeof r[38].value, "%s, ", b.record);
  static const char *const kFl[10] = {"High Temp, ",    "Low Temp, ",    "High Volt, ",  "Low Volt, ",
                                      "High Tx Bias, ", "Low Tx Bias, ", "High Tx Pwr, ", "Low Tx Pwr, ",
                                      "High Rx Pwr ",   "Low Rx Pwr "};
  // The ten flags in word order (high first), as kFl names them.
  constexpr uint16_t kMonitorFlags = m8472::kFlagTempHigh | m8472::kFlagTempLow | m8472::kFlagVccHigh |
                                     m8472::kFlagVccLow | m8472::kFlagTxBiasHigh | m8472::kFlagTxBiasLow |
                                     m8472::kFlagTxPowerHigh | m8472::kFlagTxPowerLow | m8472::kFlagRxPowerHigh |
                                     m8472::kFlagRxPowerLow;
  // Record 39 holds the alarms and record 40 the warnings; both words use the same bit layout.
  for (int k = 0; k < 2; ++k) {
    xcvr_decoded_field *f = &r[39 + k];
    const uint8_t *b = a2 + (k ? m8472::kWarningFlags : m8472::kAlarmFlags);
    rec(f, k ? "warningStatus" : "alarmStatus", b, 2);
    uint16_t w = be16(b);
    // Shifting the top flag right by i works because the ten flags are adjacent bits in the order
    // of kFl. Reordering the texts would attach the wrong name to a bit.
    for (int i = 0; i < 10; ++i)
      if (w & (m8472::kFlagTempHigh >> i)) xcvr::append(f->value, sizeof f->value, kFl[i]);
    // The mask leaves out the unnamed low bits of the word, so a module that sets one of them
    // still shows "None" when no monitor flag is up.
    if (!(w & kMonitorFlags)) set_text(f->value, sizeof f->value, "None");
  }
  // The password entry is a secret of the module's owner: never shown.
  set_text(r[41].name, sizeof r[41].name, "password");
  set_text(r[41].raw, sizeof r[41].raw, "****");
  rec(&r[42], "tableSelect", a2 + m8472::kTableSelect, 1);
  return 0;
}

// ---- Identity records ----
int sfp_xcvr_decode_sfp_id(sfp_port_ctx *p, const uint8_t *a0, xcvr_decoded_field *r, const char *pid) {
  if (!a0 || !r) return CERR_POSIX_EINVAL;
  // r must have room for SFP_ID_RECORDS entries. Clearing them gives the options records below an
  // empty text to append to.
  memset(r, 0, sizeof(xcvr_decoded_field) * SFP_ID_RECORDS);
  rec(&r[0], "xcvrType", a0, 1);
  // The common identifier names, with this library's texts for DWDM-SFP and the maker's tunable SFP (8Dh).
  const uint8_t id = a0[m8472::kIdentifier];
  // The two local texts are tested first so that they take precedence over whatever the common
  // table says for those codes.
  const char *t = id == 0x0B ? "DWDM" : id == kIdTunableSfp ? "T-SFP" : xcvr::codes::identifier(id);
  set_text(r[0].value, sizeof r[0].value, t ? t : "Unknown");
  rec(&r[1], "extType", a0 + m8472::kExtIdentifier, 1);
  rec(&r[2], "connectorType", a0 + m8472::kConnector, 1);
  set_text(r[2].value, sizeof r[2].value, xcvr::codes::connector(a0[m8472::kConnector]));
  rec(&r[3], "xcvrCode", a0 + m8472::kCompliance, 8);
  // Decides which bytes feed the name lookup: when true, the extended compliance code and the
  // OM4/copper length; when false, a zero code and the single-mode length in km.
  bool ext_ok = a0[m8472::kExtCompliance] != 0 || a0[m8472::kConnector] == 0x21;
  // Byte 66 counts 250 MBd steps when byte 12 is FFh, so 103 and 104 mean 25750 and 26000 MBd.
  // Both are passed on as speed 25000; any other rate is passed as 0.
  uint32_t speed = a0[m8472::kBrNominal] == 0xFF && (a0[m8472::kBrMax] == 103 || a0[m8472::kBrMax] == 104) ? 25000 : 0;
  sfp_xcvr_get_name_from_xcvrCode(p, a0[m8472::kIdentifier], be32(a0 + m8472::kCompliance), be32(a0 + m8472::kCompliance + 4), vendor_code_of(a0), ext_ok ? a0[m8472::kLengthOm4] : a0[m8472::kLengthSmfKm],
                                  a0[m8472::kOptions2], r[3].value, 160, pid, ext_ok ? a0[m8472::kExtCompliance] : 0, speed);
  // The SFF-8472 column of the encoding codes (04h Manchester, 05h SONET, 06h 64B/66B).
  static const char *const kEnc[] = {"not specified", "8B10B",  "4B5B",     "NRZ", "Manchester",
                                     "Sonet Scrambled", "64B66B", "256B257B", "PAM4"};
  constexpr uint8_t kEncCount = sizeof kEnc / sizeof *kEnc;
  rec(&r[4], "encoding", a0 + m8472::kEncoding, 1);
  // The code comes from the module, so it is checked against the table size before indexing: 8
  // gives "PAM4" and 9 gives "Unknown".
  set_text(r[4].value, sizeof r[4].value, a0[m8472::kEncoding] < kEncCount ? kEnc[a0[m8472::kEncoding]] : "Unknown");
  rec(&r[5], "bitRate", a0 + m8472::kBrNominal, 1);
  // FFh says the rate is above 25.4 Gb/s and byte 66 carries it in units of 250 MBd.
  xcvr::field::nominal_rate(a0[m8472::kBrNominal], a0[m8472::kBrMax], r[5].value, sizeof r[5].value);
  // Bytes 14-18 (SMF km, SMF 100 m, OM2, OM1, OM4 or copper) and 19 (OM3) in metres; 255 is more than 254 units.
  static const struct {
    // rec is the index of the output record. OM3 goes to record 33, after the vendor-specific
    // ones, and so is out of line with the other lengths.
    int rec;
    uint8_t byte;
    const char *name;
    uint32_t metres;
  } kDist[] = {{6, m8472::kLengthSmfKm, "distance9uKM", 1000},   {7, m8472::kLengthSmf, "distance9u100M", 100},
               {8, m8472::kLengthOm2, "distance50u10M", 10},     {9, m8472::kLengthOm1, "distance60u10M", 10},
               {10, m8472::kLengthOm4, "distanceCU", 10},        {33, m8472::kLengthOm3, "distanceOM3", 10}};
  for (const auto &d : kDist) {
    // The unit of byte 18 depends on the module: a 3 there is 3 metres on a cable or copper port
    // but 30 metres of OM4 reach on an optic.
    const uint32_t metres = d.byte == m8472::kLengthOm4 && copper_length(a0) ? 1 : d.metres;
    rec(&r[d.rec], d.name, a0 + d.byte, 1);
    xcvr::field::length(a0[d.byte], metres, " meter", r[d.rec].value, sizeof r[d.rec].value);
  }
  rec(&r[11], "vendorName", a0 + m8472::kVendorName, 16);
  text_field(&r[11], a0 + m8472::kVendorName, 16);
  rec(&r[12], "vendorOUI", a0 + m8472::kVendorOui, 3);
  xcvr_oui_to_string(a0 + m8472::kVendorOui, r[12].value, sizeof r[12].value);
  rec(&r[13], "vendorPN", a0 + m8472::kVendorPn, 16);
  text_field(&r[13], a0 + m8472::kVendorPn, 16);
  rec(&r[14], "vendorRev", a0 + m8472::kVendorRev, 4);
  text_field(&r[14], a0 + m8472::kVendorRev, 4);
  rec(&r[15], "laserWavelength", a0 + m8472::kWavelength, 2);
  // Bytes 60-61 share two meanings, so a cable's compliance bits would read as a nonsense
  // wavelength without this test.
  if (sfp_cable(a0)) {
    static const xcvr_decode_entry kCableCompliance[] = {{0x01, 0x01, "SFF-8431 Appendix E"},
                                                         {0x02, 0x02, "FC-PI-4 Appendix H"},
                                                         {0x04, 0x04, "SFF-8431 Limiting"},
                                                         {0x08, 0x08, "FC-PI-4 Limiting"}};
    xcvr_decode_uint8_to_string(a0[m8472::kCableCompliance], r[15].value, sizeof r[15].value, 4, kCableCompliance);
  } else {
    snprintf(r[15].value, sizeof r[15].value, "%u nm", be16(a0 + m8472::kWavelength));
  }
  // Byte 62 is Fibre Channel Speed 2 in the published map; the maker's DWDM modules keep a wavelength fraction
  // (0.01 nm) there, which this record and the hardware status read.
  rec(&r[16], "laserWavelengthFraction", a0 + m8472::kFcSpeed2, 1);
  snprintf(r[16].value, sizeof r[16].value, "0.0%d nm", a0[m8472::kFcSpeed2]);
  rec(&r[17], "baseIdChecksum", a0 + m8472::kCcBase, 1);
  uint8_t cs = 0;
  // Sums bytes 0-62 modulo 256, leaving out the stored checksum itself. The result is only shown
  // beside the stored one; a mismatch does not fail the decode.
  for (int i = 0; i < 63; ++i) cs = static_cast<uint8_t>(cs + a0[i]);
  set_text(r[18].name, sizeof r[18].name, "calBaseIdChecksum");
  snprintf(r[18].value, sizeof r[18].value, "%02x", cs);
  rec(&r[19], "options", a0 + m8472::kOptions, 2);
  static const struct {
    uint8_t mask;
    const char *text;
  } kOpt[] = {{m8472::kOptTunable, "Tx_Tunable, "}, {m8472::kOptRateSelect, "Rate Sel, "},
              {m8472::kOptTxDisable, "Tx_Disable, "}, {m8472::kOptTxFault, "Tx_Fault, "},
              {m8472::kOptRxLosInverted, "LOS Inv, "}, {m8472::kOptRxLos, "LOS "}};
  // The texts come from the second options byte, while the raw column shows both bytes.
  for (const auto &o : kOpt)
    if (a0[m8472::kOptions2] & o.mask) xcvr::append(r[19].value, sizeof r[19].value, o.text);
  // Bytes 66-67 are the margins around the nominal rate in %; with byte 12 at FFh, byte 66 is the nominal rate
  // itself (250 MBd units) and byte 67 the range around it in +/- %.
  rec(&r[20], "maxBitRate", a0 + m8472::kBrMax, 1);
  rec(&r[21], "minBitRate", a0 + m8472::kBrMin, 1);
  if (a0[m8472::kBrNominal] == xcvr::field::kRateSeeBaud) {
    xcvr::field::baud_rate(a0[m8472::kBrMax], r[20].value, sizeof r[20].value);
    snprintf(r[21].value, sizeof r[21].value, "+/-%u%%", a0[m8472::kBrMin]);
  } else {
    snprintf(r[20].value, sizeof r[20].value, "%u%%", a0[m8472::kBrMax]);
    snprintf(r[21].value, sizeof r[21].value, "%u%%", a0[m8472::kBrMin]);
  }
  rec(&r[22], "vendorSN", a0 + m8472::kVendorSn, 16);
  text_field(&r[22], a0 + m8472::kVendorSn, 16);
  rec(&r[23], "dateCode", a0 + m8472::kDateCode, 8);
  xcvr::field::date_code(a0 + m8472::kDateCode, r[23].value, sizeof r[23].value);
  rec(&r[24], "diagMonType", a0 + m8472::kDiagMonitoring, 1);
  // Bit 3 says how the receiver reports its power (average when set, OMA when clear) on a module with monitoring.
  constexpr uint8_t kDomRx = m8472::kDiagImplemented | m8472::kDiagRxPowerAverage;
  // Each row is value, mask, text, and a row applies when the masked byte equals the value. The
  // two receiver rows include the monitoring bit in their mask, so neither applies to a module
  // without monitoring. 68h matches "DOM", "Int. Cal." and "Rx Avg".
  static const xcvr_decode_entry kDm[] = {{m8472::kDiagImplemented, m8472::kDiagImplemented, "DOM"},
                                          {0x00, m8472::kDiagImplemented, "no DOM"},
                                          {m8472::kDiagExternalCal, m8472::kDiagExternalCal, "Ext. Cal."},
                                          {m8472::kDiagInternalCal, m8472::kDiagInternalCal, "Int. Cal."},
                                          {kDomRx, kDomRx, "Rx Avg"},
                                          {m8472::kDiagImplemented, kDomRx, "Rx OMA"},
                                          {m8472::kDiagLegacy, m8472::kDiagLegacy, "Analog"}};
  xcvr_decode_uint8_to_string(a0[m8472::kDiagMonitoring], r[24].value, sizeof r[24].value,
                              int32_t(sizeof kDm / sizeof *kDm), kDm);
  rec(&r[25], "enhancedOptions", a0 + m8472::kEnhancedOptions, 1);
  if (!a0[m8472::kEnhancedOptions]) {
    set_text(r[25].value, sizeof r[25].value, "None");
  } else {
    static const struct {
      uint8_t mask;
      const char *text;
    } kEo[] = {{m8472::kEnhSoftRateSelect, "SW rate select, "},
               {m8472::kEnhSoftRxLos, "SW RX LOS Mon., "},
               {m8472::kEnhSoftTxFault, "SW TX Fault Mon, "},
               {m8472::kEnhSoftTxDisable, "SW TX Disable, "},
               {m8472::kEnhAlarmWarningFlags, "Alarm/Warning Flags"}};
    for (const auto &e : kEo)
      if (a0[m8472::kEnhancedOptions] & e.mask) xcvr::append(r[25].value, sizeof r[25].value, e.text);
  }
  rec(&r[26], "extIdChecksum", a0 + m8472::kCcExt, 1);
  cs = 0;
  // The extended checksum covers bytes 64-94, and the sum must restart from zero after the base
  // one.
  for (int i = 64; i < 95; ++i) cs = static_cast<uint8_t>(cs + a0[i]);
  set_text(r[27].name, sizeof r[27].name, "calExtIdChecksum");
  snprintf(r[27].value, sizeof r[27].value, "%02x", cs);
  set_text(r[28].name, sizeof r[28].name, "vendorSpecific_extId");
  uint32_t vc = vendor_code_of(a0);
  // A code with no product id in the type table is printed as a decimal number, so the record
  // still identifies the module.
  if (const char *vp = vendor_code_pid(vc))
    snprintf(r[28].value, sizeof r[28].value, "%s %02x", vp, a0[m8472::kVendorSpecific]);
  else
    snprintf(r[28].value, sizeof r[28].value, "Unknown Value (%d) %02x", int(vc), a0[m8472::kVendorSpecific]);
  set_text(r[29].name, sizeof r[29].name, "vendorSpecific_rsvd1");
  snprintf(r[29].value, sizeof r[29].value, "%02x", a0[maker::kVendorCodeHigh]);
  set_text(r[30].name, sizeof r[30].name, "vendorSpecific_id");
  snprintf(r[30].value, sizeof r[30].value, "%d %02x", a0[maker::kVendorId], a0[maker::kVendorId]);
  set_text(r[31].name, sizeof r[31].name, "vendorSpecific_crc");
  const uint8_t *stored = a0 + maker::kCrc;
  snprintf(r[31].value, sizeof r[31].value, "%02x %02x %02x %02x", stored[0], stored[1], stored[2], stored[3]);
  set_text(r[32].name, sizeof r[32].name, "vendorSpecific_calCrc");
  uint32_t crc = crc32_ieee(a0 + maker::kCrcFirst, maker::kCrcSpan);
  // Printed least significant byte first to match the stored order, so the two records read the
  // same when the CRC is right. A CRC of 12345678h shows as "78 56 34 12".
  snprintf(r[32].value, sizeof r[32].value, "%02x %02x %02x %02x", crc & 0xFF, (crc >> 8) & 0xFF, (crc >> 16) & 0xFF,
           crc >> 24);
  return 0;
}

// ---- Lists ----
int sfp_xcvr_set_pid_supported(const sfp_supported_entry *e) { return list_append(sfp_pid_supported_list, e); }
int sfp_xcvr_set_pn_supported(const sfp_supported_entry *e) { return list_append(sfp_pn_supported_list, e); }
int sfp_xcvr_set_vendor_pn_supported(const sfp_supported_entry *e) {
  return hostos::c_entry([&]() -> int {
    return list_append(sfp_vendor_pn_supported_list, e);
  });
}
int sfp_xcvr_get_pid_supported_data(uint16_t i, uint8_t *out) { return list_get(sfp_pid_supported_list, i, out); }
int sfp_xcvr_get_pn_supported_data(uint16_t i, uint8_t *out) { return list_get(sfp_pn_supported_list, i, out); }
int sfp_xcvr_get_vendor_pn_supported_data(uint16_t i, uint8_t *out) {
  return hostos::c_entry([&]() -> int {
    return list_get(sfp_vendor_pn_supported_list, i, out);
  });
}
uint16_t sfp_xcvr_get_pid_supported_count(void) { return sfp_pid_supported_list.count; }
uint16_t sfp_xcvr_get_pn_supported_count(void) { return sfp_pn_supported_list.count; }
uint16_t sfp_xcvr_get_vendor_pn_supported_count(void) { return sfp_vendor_pn_supported_list.count; }

int sfp_xcvr_get_pid_supported(sfp_port_ctx *p, uint32_t type, const char *text, uint32_t *status) {
  return list_check(p, sfp_pid_supported_list, type, text, status,
                    "Get SFP PID supported, port:%d type:%s(%02d)  pid:%s status:%s  rc:0x%08x\n",
                    [text](const char *e) { return strcmp(e, text) == 0; });
}

// Matches the first eight characters of the part number and accepts the listed revision or a later
// one. With "10-2626-03" in the list, "10-2626-05" is supported and "10-2626-02" is not.
int sfp_xcvr_get_pn_supported(sfp_port_ctx *p, uint32_t type, const char *text, uint32_t *status) {
  auto rev = [](const char *s) -> int {
    // The revision is two digits at positions 8 and 9, as in NN-NNNN-RR. Text that is too short or
    // has no digits there gives -1, and since a listed revision must be at least 0, such text
    // cannot match. The length test comes first so the digits are not read past the end.
    if (strnlen(s, 11) < 10 || s[8] < '0' || s[8] > '9' || s[9] < '0' || s[9] > '9') return -1;
    return (s[8] - '0') * 10 + (s[9] - '0');
  };
  return list_check(p, sfp_pn_supported_list, type, text, status,
                    "Get SFP PN supported, port:%d type:%s(%02d)  pn:%s status:%s  rc:0x%08x\n",
                    [text, rev](const char *e) { return strncmp(e, text, 8) == 0 && rev(text) >= rev(e) && rev(e) >= 0; });
}

int sfp_xcvr_get_vendor_pn_supported(sfp_port_ctx *p, uint32_t type, const char *text, uint32_t *status) {
  return hostos::c_entry([&]() -> int {
    return list_check(p, sfp_vendor_pn_supported_list, type, text, status,
                      "Get SFP Vendor PN supported, port:%d type:%s(%02d)  pn:%s status:%s  rc:0x%08x\n",
                      [text](const char *e) { return strcmp(e, text) == 0; });
  });
}

// Tries the product id, then the part number, then the vendor part number, stopping at the first
// match. The next list is consulted only after a completed search without a match (status 3); a
// null text or an empty list ends the chain with EINVAL and status 2.
int sfp_xcvr_get_pid_ext_supported(sfp_port_ctx *p, uint32_t type, const char *pid, const char *pn,
                                   const char *vpn, uint32_t *status) {
  return hostos::c_entry([&]() -> int {
    uint32_t st = 2;
    int rc = sfp_xcvr_get_pid_supported(p, type, pid, &st);
    if (rc == 0 && st == 3) rc = sfp_xcvr_get_pn_supported(p, type, pn, &st);
    if (rc == 0 && st == 3) rc = sfp_xcvr_get_vendor_pn_supported(p, type, vpn, &st);
    // These two types count as supported even when no list names them. Status 2 is left alone, so
    // a query that could not be completed still shows as such.
    if ((type == SFP_TYPE_100M_100BASE_EX || type == SFP_TYPE_100M_100BASE_ZX) && st == 3) st = 0;
    if (status) *status = st;
    return rc;
  });
}

int sfp_xcvr_lib_init(void) {
  return hostos::c_entry([&]() -> int {
    // Resets the support attribute for each type code up to kMaxType; the loop below then sets the
    // table rows from the catalogue. Both must run before the list is built, because it skips
    // unsupported rows.
    for (uint32_t t = 0; t <= kMaxType; ++t) sfp_xcvr_set_attribute_supported(t, 0);
    for (TypeRow &r : type_table()) r.supported = has_flag(r.type, xcvr::catalogue::kSupported) ? 1 : 0;
    int rc = 0;
    // SYNTHETIC list entries: the table's made-up product ids, part numbers NN-NNNN-RR, copper vendor PNs.
    if (sfp_pid_supported_list.count == 0) {
      for (const TypeRow &r : type_table()) {
        if (!r.supported || r.pid.empty()) continue;
        // The entry itself is temporary, but its text points into the table row's string. Once the
        // list is built, changing a row's pid or resizing the table would leave the list with
        // dangling pointers.
        sfp_supported_entry e{r.type, r.pid.c_str()};
        rc = sfp_xcvr_set_pid_supported(&e);
      }
      // These lists are filled only while the product id list is still empty, so a second start
      // does not append the same entries again.
      static const sfp_supported_entry kPn[] = {
          {SFP_TYPE_1G_1000BASE_SX, "10-2626-03"}, {SFP_TYPE_1G_1000BASE_LX, "10-2625-02"},
          {SFP_TYPE_1G_1000BASE_ZX, "10-2627-01"}, {SFP_TYPE_SFP10_10G_SR, "10-2415-03"},
          {SFP_TYPE_SFP10_10G_LR, "10-2457-02"},   {SFP_TYPE_1G_1000BASE_T, "30-1410-03"}};
      for (const auto &e : kPn) rc = sfp_xcvr_set_pn_supported(&e);
      static const sfp_supported_entry kVpn[] = {{SFP_TYPE_1G_1000BASE_T, "TVCU-1000T-A"},
                                                 {SFP_TYPE_1G_1000BASE_T, "TVCU-1000T-B"},
                                                 {SFP_TYPE_1G_1000BASE_T, "TVCU-1000T-C"}};
      for (const auto &e : kVpn) rc = sfp_xcvr_set_vendor_pn_supported(&e);
    }
    return rc;
  });
}

// The sign test comes first because a negative code would become a huge unsigned one in the cast.
int sfp_xcvr_is_one_ge_sfp(int32_t t) { return t >= 0 && has_flag(uint32_t(t), xcvr::catalogue::kOneGe); }
int sfp_port_dom_info(void *) { return 0; }

// ---- Status ----
int sfp_port_hw_status(void *hdl, sfp_port_hw_status_rec *r) {
  return hostos::c_entry([&]() -> int {
    auto *p = static_cast<sfp_port_ctx *>(hdl);
    // The handle is checked before any field of it is used; until then the port's trace buffer
    // cannot be relied on, hence stderr.
    int rc = sfp_check_hdl(p, __LINE__);
    if (rc) {
      fprintf(stderr, "sfp port sfp hw status check hdl failed \n");
      return rc;
    }
    if (!r) return CERR_POSIX_EINVAL;
    // Without a monitoring page this still succeeds: the record is marked valid and, for types
    // with the matching catalogue flag, the no-DOM copper slot is set. The other slots keep what
    // the caller passed in. A failed type read is traced but does not change the return code.
    if (!p->a2 || !p->dom) {
      SFP_EVT(p, "Controller %d Port %d: Status space not supported\n", SFP_CP(p));
      r->slot[SFP_HWS_VALID].b[0] = 1;
      uint32_t t = 0, tq = 0, td = 0;
      if ((rc = sfp_port_get_type(p, &t, nullptr, 0, &tq, &td)) != 0)
        SFP_ERR(p, "Controller %d Port %d: errno: sfp HW status sfp type read failed. rc: 0x%x\n", SFP_CP(p), rc);
      if (has_flag(t, xcvr::catalogue::kNoDomCopper)) r->slot[SFP_HWS_NO_DOM_COPPER].u = 1;
      return 0;
    }
    // Refreshes the port's cached copy of the lower A2h page in one read; the text records and the
    // numeric decode both work from this buffer.
    if ((rc = sfp_access(p, 0, 128, 1, p->a2_lower, 1)) != 0) return rc;
    uint32_t ext = sfp_id_diagMonType_ext_cal(p->a0[m8472::kDiagMonitoring]);
    auto *recs = static_cast<xcvr_decoded_field *>(calloc(SFP_STATUS_RECORDS, sizeof(xcvr_decoded_field)));
    if (!recs) {
      SFP_ERR(p, "Controller %d Port %d: calloc failed \n ", SFP_CP(p));
      return CERR_POSIX_ENOMEM;
    }
    sfp_xcvr_decode_sfp_status_str(p->a2_lower, recs, ext);
    char path[64];
    // One file per controller and port, so polls of different ports do not overwrite each other.
    // The 64 bytes suffice for the longest two integers.
    snprintf(path, sizeof path, "/tmp/hw_status_file_%d_%d", SFP_CP(p));
    // The file is for field diagnosis only: failing to write it never fails the poll.
    if (write_records_file(path, recs, SFP_STATUS_RECORDS) != 0)
      SFP_ERR(p, "Controller %d Port %d: File open failed \n ", SFP_CP(p));
    free(recs);
    uint8_t *c = p->a2_lower;
    constexpr uint8_t kAl = m8472::kAlarmFlags, kWa = m8472::kWarningFlags;
    // When any flag is up, the flag bytes are read again after a pause, and the numeric status
    // uses the second reading. The diagnostic file was written from the first one, so the two can
    // differ for a brief event.
    if (c[kAl] || c[kAl + 1] || c[kWa] || c[kWa + 1]) {
      hostos_sleep_ms(100);
      // The ordinary access path waits 200 ms in total and the bit-bang path 100 ms. On the
      // bit-bang path the warning bytes are read only if the alarm read succeeded; a failure is
      // traced and decoding goes on with the buffer as it stands.
      if (p->phy_reg_pairs || !p->bb_read_fn) {
        hostos_sleep_ms(100);
        sfp_access(p, kAl, 2, 1, c + kAl, 1);
        sfp_access(p, kWa, 2, 1, c + kWa, 1);
      } else if (sfp_special_bitbang_access(p, kAl, 2, 1, c + kAl, 1) != 0 ||
                 sfp_special_bitbang_access(p, kWa, 2, 1, c + kWa, 1) != 0) {
        SFP_ERR(p, "Controller %d Port %d: BITBANG read fail for Alarm flags\n", SFP_CP(p));
      }
    }
    rc = sfp_xcvr_decode_sfp_status(p, c, r, ext);
    // Both pointers are valid by now, so EINVAL here means a quantity with high and low flags
    // together.
    if (rc == CERR_POSIX_EINVAL) {
      SFP_ERR(p, "Controller %d Port %d: HW status Read alarm status %x and warning status %x. But high and low alarms "
                 "can't occur together, hence invalid status \n",
              SFP_CP(p), be16(c + kAl), be16(c + kWa));
      return CERR_POSIX_EINVAL;
    }
    // Adds the fraction byte in hundredths of a nanometre: 1550 with 12 gives 1550.12. A cable
    // keeps the zero from the decode, since its bytes are not a wavelength.
    if (!sfp_cable(p->a0))
      r->slot[SFP_HWS_WAVELENGTH].f = static_cast<float>(be16(p->a0 + m8472::kWavelength) + 0.01 * p->a0[m8472::kFcSpeed2]);
    // Set only after a successful decode, which cleared the record; setting it earlier would lose
    // it.
    r->slot[SFP_HWS_VALID].b[0] = 1;
    if (is_tunable(p)) {
      uint8_t b = 0;
      rc = p->bb_read_fn ? sfp_special_bitbang_access(p, 145, 1, 4, &b, 1) : sfp_access(p, 145, 1, 4, &b, 1);
      if (rc) {
        SFP_ERR(p, "Controller %d Port %d: HW Info tsfp channel number reg read failed. rc: 0x%x\n", SFP_CP(p), rc);
        return rc;
      }
      // The module reports its channel relative to the port's first channel; the sum is kept to
      // one byte.
      uint8_t ch = static_cast<uint8_t>((b + p->tsfp_first_chan) % 256);
      r->slot[SFP_HWS_CHANNEL].b[0] = ch;
      // Wavelength is the speed of light over frequency, with channels 0.05 THz apart and channel
      // 1 at 191.35 THz. Channel 1 gives 1566.723 nm and channel 36 (193.10 THz) gives 1552.524
      // nm. This replaces the wavelength taken from A0h above.
      double nm = 299792.458 / ((int(ch) - 1) * 0.05 + 191.35);
      r->slot[SFP_HWS_WAVELENGTH].f = static_cast<float>(std::round(nm * 1000.0) / 1000.0);
    }
    // The soft disable bit has meaning only on modules that declare the feature; others report 0.
    // The byte is read afresh instead of taken from the cached page, which may be a few hundred
    // milliseconds old.
    if (p->a0[m8472::kEnhancedOptions] & m8472::kEnhSoftTxDisable) {
      uint8_t b = 0;
      rc = sfp_access(p, m8472::kStatusControl, 1, 1, &b, 1);
      if (rc) {
        SFP_ERR(p, "Controller %d Port %d: HW Info sfp enable/disable reg read failed. rc: 0x%x\n", SFP_CP(p), rc);
        // After a failed read the slot reports "not disabled", and the error code is still
        // returned with the rest of the record filled.
        b = 0;
      }
      r->slot[SFP_HWS_TX_DISABLED].u = state_set(kStateSoftTxDisable, b);
      return rc;
    }
    r->slot[SFP_HWS_TX_DISABLED].u = 0;
    return 0;
  });
}

// ---- Inventory ----
int sfp_port_hw_info(void *hdl, sfp_port_hw_info_rec *r) {
  return hostos::c_entry([&]() -> int {
    auto *p = static_cast<sfp_port_ctx *>(hdl);
    int rc = sfp_check_hdl(p, __LINE__);
    if (rc) {
      fprintf(stderr, "sfp port hw info check hdl failed \n");
      return rc;
    }
    // Tested after the handle so that the error can go to the port's own trace buffer.
    if (!r) {
      SFP_ERR(p, "Controller %d Port %d: sfp get hw info Null parameters\n", SFP_CP(p));
      return CERR_POSIX_EINVAL;
    }
    SFP_EVT(p, "Controller %d Port %d: sfp_xcvr_which_space_supported2 - TP4\n", SFP_CP(p));
    auto *recs = static_cast<xcvr_decoded_field *>(calloc(SFP_ID_RECORDS, sizeof(xcvr_decoded_field)));
    if (!recs) {
      SFP_ERR(p, "Controller %d Port %d: calloc failed \n ", SFP_CP(p));
      return CERR_POSIX_ENOMEM;
    }
    // The string must stay in scope for the decode call, which receives a pointer into it.
    std::string pid = choose_pid(p);
    sfp_xcvr_decode_sfp_id(p, p->a0, recs, pid.c_str());
    char path[64];
    snprintf(path, sizeof path, "/tmp/hw_id_file_%d_%d", SFP_CP(p));
    if (write_records_file(path, recs, SFP_ID_RECORDS) != 0)
      SFP_ERR(p, "Controller %d Port %d: File open failed \n ", SFP_CP(p));
    free(recs);
    uint32_t t = 0, tq = 0, td = 0;
    char name[41] = {0};
    sfp_port_get_type(p, &t, name, sizeof name, &tq, &td);
    sfp_xcvr_check_compliance(p->a0, &r->compliance);
    r->xcvr_type = t;
    snprintf(r->xcvr_name, sizeof r->xcvr_name, "%s", name);
    fill_id_text(r->vendor_name, sizeof r->vendor_name, p->a0 + m8472::kVendorName, m8472::kVendorNameLen);
    fill_id_text(r->vendor_rev, sizeof r->vendor_rev, p->a0 + m8472::kVendorRev, m8472::kVendorRevLen);
    memcpy(r->oui, p->a0 + m8472::kVendorOui, 3);
    // Keeps the revision bytes in module order without conversion, beside the readable text in
    // vendor_rev.
    memcpy(&r->rev_raw, p->a0 + m8472::kVendorRev, m8472::kVendorRevLen);
    uint32_t cable = 0;
    if ((rc = sfp_is_cable(p, &cable)) != 0)
      SFP_ERR(p, "Controller %d Port %d: Failed to identify the sfp is cable. rc: 0x%x\n", SFP_CP(p), rc);
    // The maker's identity block sits in the upper half of A2h on a module with monitoring, and in
    // the upper half of A0h on a cable or a module without it. Both pointers start at byte 128, so
    // the same offsets serve either source.
    const uint8_t *src = (p->a2 && !cable) ? p->a2_upper : p->a0 + m8472::kA0Upper;
    // The width here follows the output buffer, less one for the terminator, while the fields
    // below use fixed field lengths.
    fill_id_text(r->pid, sizeof r->pid, src + maker::kUpperPid, sizeof r->pid - 1);
    fill_id_text(r->clei, sizeof r->clei, src + maker::kUpperClei, maker::kCleiLen);
    fill_id_text(r->vid, sizeof r->vid, src + maker::kUpperVersion, maker::kVersionLen);
    fill_id_text(r->vendor_pn, sizeof r->vendor_pn, p->a0 + m8472::kVendorPn, m8472::kVendorPnLen);
    fill_id_text(r->vendor_sn, sizeof r->vendor_sn, p->a0 + m8472::kVendorSn, m8472::kVendorSnLen);
    fill_id_text(r->date_code, sizeof r->date_code, p->a0 + m8472::kDateCode, m8472::kDateCodeLen);
    return 0;
  });
}

}  // extern "C"

namespace sfp {
// SYNTHETIC vendor-specific code table: the type table's own rows give the product id of each code.
const char *vendor_code_pid(uint32_t code) {
  // Zero means no code; without this test it would match the first row that has a product id but
  // no vendor code.
  if (!code) return nullptr;
  // The first row with the code and a non-empty product id wins. The returned pointer belongs to
  // that row, so callers must not free it or keep it across a change to the table.
  for (const TypeRow &r : type_table())
    if (r.vendor == code && !r.pid.empty()) return r.pid.c_str();
  return nullptr;
}
}  // namespace sfp
