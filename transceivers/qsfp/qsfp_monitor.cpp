// SFF-8636 monitoring: the six diagnostics reports, the hardware-status record and the cached thresholds.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qsfp_priv.h"
#include "xcvr/sff8636_map.h"

using namespace qsfp;

namespace qsfp {

// Appends formatted text at the end of the string already in buf and returns the new length.
// Reports are built by calling it line after line, so the caller keeps no write position, but buf
// must hold a terminated string before the first append; frame() sees to that. Once the buffer is
// full, further calls change nothing visible and keep returning size - 1. A null buffer or zero
// size gives 0.
uint32_t report_add(char *buf, uint32_t size, const char *fmt, ...) {
  if (!buf || size == 0) return 0;
  uint32_t len = uint32_t(strnlen(buf, size));
  // No terminator was found within size, so the last byte is given up to end the string before
  // anything reads it as text.
  if (len >= size) {
    buf[size - 1] = '\0';
    return size - 1;
  }
  // The room left is clamped at nothing: a full text stays terminated and is never written past.
  uint32_t room = size - len;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf + len, room, fmt, ap);
  va_end(ap);
  // On a formatting error the contents after len are unspecified, so the text is cut back to where
  // it ended before this call.
  if (n < 0) {
    buf[len] = '\0';
    return len;
  }
  // vsnprintf returns the length the full text would have had, not what fitted. With size 100 and
  // len 90 the room is 10: a 9-character text gives 99, while 10 or more are cut to 9 plus the
  // terminator and also give 99.
  return uint32_t(n) >= room ? size - 1 : len + uint32_t(n);
}

// Signed two's complement in 1/256 degree steps: 0x1980 gives 25.5 and 0xFF80 gives -0.5. Without
// the int16_t cast, readings below zero would come out as large positive ones.
float temp_c(uint16_t raw) { return float(int16_t(raw)) / 256.0f; }
// Unsigned, 100 uV per count: 33000 gives 3.3 V.
float vcc_v(uint16_t raw) { return float(raw * 0.0001); }
// Unsigned, 2 uA per count: 3500 gives 7 mA.
float bias_ma(uint16_t raw) { return float(raw * 0.002); }
// Counts are 0.1 uW, so 10000 is 1 mW or 0 dBm. A raw 0 is taken as 1, which puts a finite floor
// of -40 dBm under the result; the hardware-status record uses this form for its measured powers.
float power_dbm(uint16_t raw) { return float(10.0 * std::log10((raw ? raw : 1) * 0.0001)); }
// Same scale as power_dbm, but zero power becomes minus infinity, which the reports print as
// "-inf". The cached power thresholds are converted with this form too, so they can hold an
// infinity.
float power_dbm_inf(uint16_t raw) { return raw ? float(10.0 * std::log10(raw * 0.0001)) : -INFINITY; }
// Decimal floating point: the top 5 bits are the exponent, offset by 24, and the low 11 bits are
// an unsigned mantissa. 0xC064 has exponent 24 and mantissa 100, giving 100.0; with exponent 21
// the same mantissa gives 0.1.
float f16(uint16_t raw) {
  int e = raw >> 11;
  int m = raw & 0x7FF;
  return float(m * std::pow(10.0, e - 24));
}

}  // namespace qsfp

namespace {

namespace m8636 = xcvr::sff8636;
// The spans the monitoring reads cover: the channel flags (3-14), the module monitors (22-33), the channel
// monitors with the reserved bytes after them (34-81), the page 03h thresholds (128-223) and channel masks.
constexpr uint32_t kChannelFlagsLen = 12, kModuleMonitorsLen = 12, kChannelMonitorsLen = 48, kThresholdsLen = 96,
                   kChannelMasksLen = 6;

// Takes an int so that a masked flag can be passed as it is: 0x40 counts as set just as 1 does.
const char *yn(int v) { return v ? "YES" : "NO"; }

// Starts a report: discards the old contents of buf, then writes the port header and the first
// section heading. buf must be non-null with size of at least 1, since the first byte is written
// unchecked; the report functions test both beforehand. section must end with its own newline,
// because the closing rule follows it directly.
uint32_t frame(qsfp_port_ctx *c, char *buf, uint32_t size, const char *section, bool with_type) {
  buf[0] = '\0';
  report_add(buf, size, "\n");
  report_add(buf, size, "\tQSFP Port = %d & Controller = %d \n", c->port, c->controller);
  if (with_type) report_add(buf, size, "\tQSFP Type = %s \n", c->hw_info.qsfp_type_str);
  report_add(buf, size, "        ________________________________\n");
  report_add(buf, size, "\n");
  return report_add(buf, size, "---------------------------------------\n%s---------------------------------------\n",
                    section);
}

// Heading for a further section inside a report already started by frame(); unlike frame() it
// keeps the existing text. The title needs its own trailing newline here too.
uint32_t section(char *buf, uint32_t size, const char *title) {
  return report_add(buf, size, "\n---------------------------------------\n%s---------------------------------------\n",
                    title);
}

// Asks the caller whether an admin-state change is being handled; the polls give way to it.
bool admin_busy(qsfp_port_ctx *c) {
  // Without a registered callback nothing can interrupt the polls, and they run their full length.
  if (!c->admin_notify_fn) return false;
  // Starts at zero so that a callback which leaves it untouched counts as not busy.
  uint32_t pending = 0;
  c->admin_notify_fn(c->controller, c->port, 0, &pending);
  if (pending) {
    QEVT(c, "Controller %d Port %d: Admin State Notfn ProcessingReceived for port %d ctrl %d", c->port,
         c->controller);
    return true;
  }
  return false;
}

// 20 pauses of 10 ms; 1 when the admin-state handling asks the poll to stop.
int pause_for_flags(qsfp_port_ctx *c) {
  for (int i = 0; i < 20; ++i) {
    // Asked before each 10 ms pause, so a request made during the 200 ms is noticed at the next
    // step. Callers return this 1 unchanged, which their own callers must tell apart from a read
    // error.
    if (admin_busy(c)) return 1;
    sleep_ms(10);
  }
  return 0;
}

// The length pointer is optional. The report functions call this just before returning 0, so after
// a failure *len still holds whatever the caller put there.
void set_len(int32_t *len, uint32_t n) {
  if (len) *len = int32_t(n);
}

// The sign is printed as a separate character in front of the absolute value, so positive readings
// show a plus: -0.5 appears as "-0.50" and 25.5 as "+25.50".
char sign(float v) { return v < 0 ? '-' : '+'; }

// Flag nibble of lane (1-4) in a lane-pair byte: bits 7-4 for odd lanes, 3-0 for even ones.
uint8_t lane_nibble(const uint8_t *flags, int first_byte, int lane) {
  // Lanes 1 and 2 share the first byte, 3 and 4 the next. With first_byte 9, lane 3 is the high
  // nibble of byte 10 and lane 4 its low nibble.
  uint8_t b = flags[first_byte + (lane - 1) / 2];
  return (lane % 2) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

}  // namespace

extern "C" {

// Converts the page 03h thresholds into the port's cached record, which qsfp_port_get_hw_status
// later copies out without reading the module. page3 must point at byte 128 of the page, not byte
// 0, and at least 72 bytes must be readable, since the last word used is at 198.
int qsfp_port_save_threshold_data(qsfp_port_ctx *c, const uint8_t *page3) {
  if (!c || !page3) return CERR_POSIX_EINVAL;
  auto W = [page3](int byte) { return be16(page3 + (byte - 128)); };
  qsfp_hw_thresholds_rec &t = c->thresholds;
  // Alarms then warnings: high/low at +0/+2 (alarms) and +4/+6 (warnings) of each block.
  for (int w = 0; w < 2; ++w) {
    // Warnings sit 4 bytes after the alarms in each block: the RX power high alarm is at 176 and
    // the high warning at 180.
    int o = 4 * w;
    // Ten floats are written by index from this member on, so the record must keep them adjacent
    // and in this order: RX power, TX power, bias, voltage, temperature, high before low in each
    // pair. Reordering those fields would put values under the wrong names without a compile
    // error.
    float *dst = w ? &t.rx_pwr_high_warn : &t.rx_pwr_high_alarm;
    dst[0] = power_dbm_inf(W(176 + o));
    dst[1] = power_dbm_inf(W(178 + o));
    dst[2] = power_dbm_inf(W(192 + o));
    dst[3] = power_dbm_inf(W(194 + o));
    dst[4] = bias_ma(W(184 + o));
    dst[5] = bias_ma(W(186 + o));
    dst[6] = vcc_v(W(144 + o));
    dst[7] = vcc_v(W(146 + o));
    dst[8] = temp_c(W(128 + o));
    dst[9] = temp_c(W(130 + o));
  }
  return 0;
}

// Reports the latched channel and module flags from two reads 200 ms apart; the values shown come
// from the second. Nothing is written to buf until both reads have succeeded, so an error or a
// return of 1 leaves the previous text in place.
int qsfp_dom_chan_intr_flags(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get channel intr dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  // Indexed by register address: reads land at f + kLosFlags, so f[3] is module byte 3 and the
  // last one used is f[14]. The first three bytes stay zero.
  uint8_t f[15] = {};
  // SFF-8636 flags are latched and clear when read. This read drops what had accumulated earlier,
  // so the second one shows conditions that still hold or arose during the pause. Its values are
  // overwritten.
  int rc = qsfp_access(c, m8636::kLosFlags, kChannelFlagsLen, 0, f + m8636::kLosFlags, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Channel Status Interrupt flag reg first read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  if (pause_for_flags(c)) return 1;
  // The bit-bang path needs both the delay setting and a callback; with either missing the second
  // read goes through the normal access, as the first did.
  if (c->byte_read_delay && c->bb_read_fn) {
    rc = qsfp_special_bit_bang_read(c, m8636::kLosFlags, kChannelFlagsLen, 0, f + m8636::kLosFlags, 200000);
    if (rc) QERR(c, "Controller %d Port %d: errno: Channel Status INTR flag reg second bitbang read failed rc: 0x%x\n",
                 unsigned(rc));
  } else {
    rc = qsfp_access(c, m8636::kLosFlags, kChannelFlagsLen, 0, f + m8636::kLosFlags, 1);
    if (rc) QERR(c, "Controller %d Port %d: errno: Channel Status Interrupt flag reg second read failed. rc: 0x%x\n",
                 unsigned(rc));
  }
  if (rc) return rc;
  uint32_t n = frame(c, buf, size, "CHANNEL STATUS INTERRUPT FLAGS \t STATUS\n", true);
  for (int l = 1; l <= 4; ++l) {
    // RX flags use the low nibble of bytes 3 and 5, TX flags the high nibble, hence the shift by 4
    // below. For lane 3 the bit is 0x04 for RX LOS and 0x40 for TX LOS. TX fault in byte 4 is in
    // the low nibble, so it is not shifted.
    uint8_t bit = uint8_t(1u << (l - 1));
    n = report_add(buf, size, "L-RX%d LOS     \t\t\t   %s\n", l, yn(f[3] & bit));
    n = report_add(buf, size, "L-RX%d CDR LOL \t\t\t   %s\n", l, yn(f[5] & bit));
    n = report_add(buf, size, "\n");
  }
  for (int l = 1; l <= 4; ++l) {
    uint8_t bit = uint8_t(1u << (l - 1));
    const char *pad = l == 1 ? "" : " ";
    n = report_add(buf, size, "L-TX%d LOS     %s\t\t\t   %s\n", l, pad, yn(f[3] & (bit << 4)));
    n = report_add(buf, size, "L-TX%d FAULT   %s\t\t\t   %s\n", l, pad, yn(f[4] & bit));
    n = report_add(buf, size, "L-TX%d CDR LOL %s\t\t\t   %s\n", l, pad, yn(f[5] & (bit << 4)));
    n = report_add(buf, size, "\n");
  }
  n = section(buf, size, "MODULE MONITOR INTERRUPT FLAGS \t STATUS\n");
  // In bytes 6 and 7 the four flags run from bit 7 down: high alarm, low alarm, high warning, low
  // warning.
  n = report_add(buf, size, "L-temperature high alarm    \t   %s\n", yn(f[6] & 0x80));
  n = report_add(buf, size, "L-temperature low alarm     \t   %s\n", yn(f[6] & 0x40));
  n = report_add(buf, size, "L-temperature high warning  \t   %s\n", yn(f[6] & 0x20));
  n = report_add(buf, size, "L-temperature low warning   \t   %s\n", yn(f[6] & 0x10));
  n = report_add(buf, size, "L-Vcc high alarm    \t\t   %s\n", yn(f[7] & 0x80));
  n = report_add(buf, size, "L-Vcc low alarm     \t\t   %s\n", yn(f[7] & 0x40));
  n = report_add(buf, size, "L-Vcc high warning  \t\t   %s\n", yn(f[7] & 0x20));
  n = report_add(buf, size, "L-Vcc low warning   \t\t   %s\n", yn(f[7] & 0x10));
  // One flag family: byte is the address of the byte for lanes 1 and 2, and the formats follow the
  // nibble from bit 3 down to bit 0. Changing the order of the formats would attach the states to
  // the wrong labels.
  struct Group {
    int byte;
    const char *fmt[4];
  };
  static const Group groups[] = {
      {9, {"L-RX%d power high alarm   \t   %s\n", "L-RX%d power low alarm    \t   %s\n",
           "L-RX%d power high warning \t   %s\n", "L-RX%d power low warning  \t   %s\n"}},
      {11, {"L-TX%d bias high alarm    \t   %s\n", "L-TX%d bias low alarm     \t   %s\n",
            "L-TX%d bias high warning  \t   %s\n", "L-TX%d bias low warning   \t   %s\n"}},
      {13, {"L-TX%d power high alarm   \t   %s\n", "L-TX%d power low alarm    \t   %s\n",
            "L-TX%d power high warning \t   %s\n", "L-TX%d power low warning  \t   %s\n"}},
  };
  for (const auto &g : groups)
    for (int l = 1; l <= 4; ++l) {
      // If byte 10 is 0x40 in the first group, lane 3 gets nibble 0x4; that matches 0x8 >> 1, so
      // the RX3 low alarm line says YES.
      uint8_t nib = lane_nibble(f, g.byte, l);
      for (int k = 0; k < 4; ++k) n = report_add(buf, size, g.fmt[k], l, yn(nib & (0x8 >> k)));
    }
  set_len(len, n);
  return 0;
}

// Reports the live temperature and supply voltage from one read of bytes 22-33. The buffer is
// filled after the read succeeds, so a failure leaves it as it was.
int qsfp_dom_module_monitor(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get module monitor dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  // The nothrow form turns a failed allocation into an error code, where plain new would throw out
  // of a function with C linkage. unique_ptr releases the block on the early returns as well. The
  // size must match the length constant passed to the read.
  std::unique_ptr<uint8_t[]> m(new (std::nothrow) uint8_t[12]);
  if (!m) {
    QERR(c, "Controller %d Port %d: errno: module monitor memory allocation failed\n");
    return CERR_POSIX_ENOMEM;
  }
  int rc = qsfp_access(c, m8636::kTemperature, kModuleMonitorsLen, 0, m.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Module monitor reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  float t = temp_c(be16(m.get()));
  uint32_t n = frame(c, buf, size, "MODULE MONITOR   \t\t VALUE \n", false);
  n = report_add(buf, size, "Temperature       \t\t %c%4.2f C  \n", sign(t), double(std::fabs(t)));
  // Offset 4 in this span is module byte 26, the supply voltage; the temperature is at offset 0,
  // byte 22.
  n = report_add(buf, size, "Supply voltage     \t\t %2.4f V  \n", double(vcc_v(be16(m.get() + 4))));
  set_len(len, n);
  return 0;
}

// Reports RX power, TX bias and TX power for the four lanes from a single read starting at byte
// 34. The groups lie at offsets 0, 8 and 16, one big-endian word per lane; the 24 bytes after them
// are read but not printed.
int qsfp_dom_channel_monitor(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get channel intr dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  std::unique_ptr<uint8_t[]> m(new (std::nothrow) uint8_t[48]);
  if (!m) {
    QERR(c, "Controller %d Port %d: errno: channel monitor memory allocation failed \n");
    return CERR_POSIX_ENOMEM;
  }
  int rc = qsfp_access(c, m8636::kRxPower, kChannelMonitorsLen, 0, m.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Channel monitor reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  uint32_t n = frame(c, buf, size, "CHANNEL MONITOR    \t\t VALUE \n", false);
  for (int l = 0; l < 4; ++l) {
    // A raw 5000 prints as 0.5000 mW and -3.0103 dBm; a raw 0 prints as 0.0000 mW and -inf dBm.
    uint16_t raw = be16(m.get() + 2 * l);
    const char *end = l == 1 ? " ] \n" : " ]\n";
    n = report_add(buf, size, "RX%d power          \t\t %2.4f mW \t [ %2.4f dBm%s", l + 1, raw * 0.0001,
                   double(power_dbm_inf(raw)), end);
  }
  for (int l = 0; l < 4; ++l)
    n = report_add(buf, size, "TX%d bias current   \t\t %2.4f mA \n", l + 1, double(bias_ma(be16(m.get() + 8 + 2 * l))));
  for (int l = 0; l < 4; ++l) {
    uint16_t raw = be16(m.get() + 16 + 2 * l);
    const char *end = l == 0 ? " ] \n" : " ]\n";
    n = report_add(buf, size, "TX%d power          \t\t %2.4f mW \t [ %2.4f dBm%s", l + 1, raw * 0.0001,
                   double(power_dbm_inf(raw)), end);
  }
  set_len(len, n);
  return 0;
}

// Prints the alarm and warning limits as read from page 03h at the time of the call. It neither
// uses nor refreshes the thresholds cached in the port.
int qsfp_dom_alarm_warn_monitor(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get alarm and warn dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  std::unique_ptr<uint8_t[]> m(new (std::nothrow) uint8_t[96]);
  if (!m) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn memory allocation failed\n");
    return CERR_POSIX_ENOMEM;
  }
  int rc = qsfp_access(c, m8636::kThTemperature, kThresholdsLen, m8636::kPage03, m.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn threshold reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  // Takes the byte address within the page, 128-223, and maps it to the buffer, which starts at
  // byte 128. Smaller addresses would index before the buffer.
  auto W = [&m](int byte) { return be16(m.get() + (byte - 128)); };
  uint32_t n = frame(c, buf, size, "ALARM AND WARNING THRESHOLDS \t VALUE \n", false);
  // The format tables below are indexed by k, with the register at base + 2 * k, so their order
  // must stay high alarm, low alarm, high warning, low warning. For k = 2 the temperature word
  // comes from 132, the high warning.
  static const char *const tf[] = {"Temperature high alarm  \t %c%4.2f C\n", "Temperature low alarm   \t %c%4.2f C\n",
                                   "Temperature high warning\t %c%4.2f C\n", "Temperature low warning \t %c%4.2f C\n"};
  static const char *const vf[] = {"Voltage high alarm    \t\t %2.4f V  \n", "Voltage low alarm     \t\t %2.4f V  \n",
                                   "Voltage high warning  \t\t %2.4f V  \n", "Voltage low warning   \t\t %2.4f V  \n"};
  static const char *const rf[] = {"RX power high alarm    \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "RX power low alarm     \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "RX power high warning  \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "RX power low warning   \t\t %2.4f mW \t [ %2.4f dBm ]\n"};
  static const char *const bf[] = {"TX bias current high alarm   \t %2.4f mA \n", "TX bias current low alarm    \t %2.4f mA \n",
                                   "TX bias current high warning \t %2.4f mA \n", "TX bias current low warning  \t %2.4f mA \n"};
  static const char *const pf[] = {"TX power high alarm    \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "TX power low alarm     \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "TX power high warning  \t\t %2.4f mW \t [ %2.4f dBm ]\n",
                                   "TX power low warning   \t\t %2.4f mW \t [ %2.4f dBm ]\n"};
  for (int k = 0; k < 4; ++k) {
    float t = temp_c(W(128 + 2 * k));
    n = report_add(buf, size, tf[k], sign(t), double(std::fabs(t)));
  }
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, vf[k], double(vcc_v(W(144 + 2 * k))));
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, rf[k], W(176 + 2 * k) * 0.0001, double(power_dbm_inf(W(176 + 2 * k))));
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, bf[k], double(bias_ma(W(184 + 2 * k))));
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, pf[k], W(192 + 2 * k) * 0.0001, double(power_dbm_inf(W(192 + 2 * k))));
  set_len(len, n);
  return 0;
}

// Reports squelch and output disables together with the channel interrupt masks, from three
// separate page 03h reads. Text is produced after the last read, so a failure in any of them
// leaves buf untouched.
int qsfp_dom_channel_ctrl_monitor_mask(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get controlmask dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  uint8_t sq = 0, od = 0;
  int rc = qsfp_access(c, m8636::kSquelchDisable, 1, m8636::kPage03, &sq, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Tx & Rx SQ disable reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  rc = qsfp_access(c, m8636::kRxOutputDisable, 1, m8636::kPage03, &od, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Rx Output disable reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  std::unique_ptr<uint8_t[]> mk(new (std::nothrow) uint8_t[6]);
  if (!mk) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn mask memory allocation failed\n");
    return CERR_POSIX_ENOMEM;
  }
  rc = qsfp_access(c, m8636::kChannelMasks, kChannelMasksLen, m8636::kPage03, mk.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn mask reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  uint32_t n = frame(c, buf, size, "Channel Ctrl & Monitor Masks \t STATUS \n", false);
  // The squelch byte holds TX lanes in bits 0-3 and RX lanes in bits 4-7: 0x21 means TX1 and RX2
  // are disabled. RX output disable is likewise taken from the high nibble of its own byte.
  for (int l = 1; l <= 4; ++l) n = report_add(buf, size, "TX%d    SQ disable  \t\t   %s\n", l, yn(sq & (1 << (l - 1))));
  for (int l = 1; l <= 4; ++l) n = report_add(buf, size, "RX%d    SQ disable  \t\t   %s\n", l, yn(sq & (0x10 << (l - 1))));
  for (int l = 1; l <= 4; ++l)
    n = report_add(buf, size, "RX%d    output disable\t\t   %s\n", l, yn(od & (0x10 << (l - 1))));
  // Placing the six mask bytes at 9-14 lets the group table and lane_nibble() work with the same
  // base addresses as the interrupt flag report; the first nine bytes are unused filler.
  uint8_t masks[15] = {};
  std::memcpy(masks + 9, mk.get(), 6);  // laid out like the flag bytes 9-14
  struct Group {
    int byte;
    const char *fmt[4];
  };
  static const Group groups[] = {
      {9, {"M-RX%d power high alarm    \t   %s\n", "M-RX%d power low alarm     \t   %s\n",
           "M-RX%d power high warning  \t   %s\n", "M-RX%d power low warning   \t   %s\n"}},
      {11, {"M-TX%d bias high alarm     \t   %s\n", "M-TX%d bias low alarm      \t   %s\n",
            "M-TX%d bias high warning   \t   %s\n", "M-TX%d bias low warning    \t   %s\n"}},
      {13, {"M-TX%d power high alarm    \t   %s\n", "M-TX%d power low alarm     \t   %s\n",
            "M-TX%d power high warning  \t   %s\n", "M-TX%d power low warning   \t   %s\n"}},
  };
  for (const auto &g : groups)
    for (int l = 1; l <= 4; ++l) {
      uint8_t nib = lane_nibble(masks, g.byte, l);
      for (int k = 0; k < 4; ++k) n = report_add(buf, size, g.fmt[k], l, yn(nib & (0x8 >> k)));
    }
  set_len(len, n);
  return 0;
}

// Prints a table with the present readings next to their limits. The module monitors, channel
// monitors and thresholds are read one after another, so the columns are not one simultaneous
// snapshot. All three reads must succeed before the table is started.
int qsfp_dom_channel_alarm_warn(qsfp_port_ctx *c, char *buf, int32_t *len, uint32_t size) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!buf || !size) {
    QERR(c, "Controller %d Port %d: QSFP Get alram/warn threshold dom : Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  uint8_t mod[12];
  int rc = qsfp_access(c, m8636::kTemperature, kModuleMonitorsLen, 0, mod, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Module Monitor reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  std::unique_ptr<uint8_t[]> ch(new (std::nothrow) uint8_t[48]);
  if (!ch) {
    QERR(c, "Controller %d Port %d: errno: Channel monitor memory allocation failed \n");
    return CERR_POSIX_ENOMEM;
  }
  rc = qsfp_access(c, m8636::kRxPower, kChannelMonitorsLen, 0, ch.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Channel monitor reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  std::unique_ptr<uint8_t[]> th(new (std::nothrow) uint8_t[96]);
  if (!th) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn memory allocation failed\n");
    return CERR_POSIX_ENOMEM;
  }
  rc = qsfp_access(c, m8636::kThTemperature, kThresholdsLen, m8636::kPage03, th.get(), 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: errno: Alarm & Warn reg read failed. rc: 0x%x\n", unsigned(rc));
    return rc;
  }
  // Page address to threshold word, with byte 128 at the start of the buffer.
  auto T = [&th](int byte) { return be16(th.get() + (byte - 128)); };
  const char *sep = "\n=============================================================================================\n";
  uint32_t n = frame(c, buf, size, "CURRENT VALUES AND THRESHOLDS \t VALUE \n", false);
  n = report_add(buf, size, "Type \t\t| Current \t| High Alarm \t| Low Alarm \t| High Warning \t| Low Warning ");
  n = report_add(buf, size, "%s", sep);
  float t = temp_c(be16(mod));
  n = report_add(buf, size, "Temperature (C)\t| ");
  n = report_add(buf, size, " %c%4.2f \t| ", sign(t), double(std::fabs(t)));
  // k steps through the columns in heading order: high alarm, low alarm, high warning, low
  // warning.
  for (int k = 0; k < 4; ++k) {
    float v = temp_c(T(128 + 2 * k));
    n = report_add(buf, size, " %c%4.2f \t| ", sign(v), double(std::fabs(v)));
  }
  n = report_add(buf, size, "%s", sep);
  n = report_add(buf, size, "Voltage (V) \t| ");
  n = report_add(buf, size, " %2.4f \t| ", double(vcc_v(be16(mod + 4))));
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, " %2.4f \t| ", double(vcc_v(T(144 + 2 * k))));
  // The two offsets have different origins: th_base is an address in page 03h and goes through T,
  // while ch_off counts from the start of the channel monitor buffer.
  struct PowerRow {
    const char *label;
    int th_base;
    int ch_off;
    const char *lane;
  };
  static const PowerRow prow[] = {{"Rx power  \t|", 176, 0, "Rx"}, {"Tx power  \t|", 192, 16, "Tx"}};
  for (const auto &r : prow) {
    n = report_add(buf, size, "%s", sep);
    n = report_add(buf, size, "%s", r.label);
    n = report_add(buf, size, "   ----  \t|");
    // The limits apply to all four lanes, so they are printed once, in mW and then in dBm. The
    // lane rows that follow put dashes in those columns.
    for (int k = 0; k < 4; ++k) n = report_add(buf, size, " %2.4f mW\t|", T(r.th_base + 2 * k) * 0.0001);
    n = report_add(buf, size, "\n\t\t|   ----  \t|");
    for (int k = 0; k < 4; ++k) n = report_add(buf, size, "(%2.4f dBm)\t|", double(power_dbm_inf(T(r.th_base + 2 * k))));
    n = report_add(buf, size, "\n");
    for (int l = 0; l < 4; ++l) {
      // For TX lane 3 the offset is 16 + 4 = 20, which is module byte 54.
      uint16_t raw = be16(ch.get() + r.ch_off + 2 * l);
      n = report_add(buf, size, "\t\t|%s%d=%2.4f mW\t|    ---- \t|    ---- \t|    ---- \t|    ---- \t\n", r.lane, l + 1,
                     raw * 0.0001);
      n = report_add(buf, size, "\t\t|(%2.4f dBm)\t|    ---- \t|    ---- \t|    ---- \t|    ---- \t\n",
                     double(power_dbm_inf(raw)));
    }
  }
  n = report_add(buf, size, "%s", sep);
  n = report_add(buf, size, "Tx Current (mA)\t|");
  n = report_add(buf, size, "   ----  \t|");
  for (int k = 0; k < 4; ++k) n = report_add(buf, size, " %2.4f \t|", double(bias_ma(T(184 + 2 * k))));
  n = report_add(buf, size, "\n");
  for (int l = 0; l < 4; ++l)
    n = report_add(buf, size, "\t\t|Tx%d=%2.4f \t|    ---- \t|    ---- \t|    ---- \t|    ---- \t\n", l + 1,
                   double(bias_ma(be16(ch.get() + 8 + 2 * l))));
  n = report_add(buf, size, "%s", sep);
  set_len(len, n);
  return 0;
}

}  // extern "C"

namespace {

// Extended monitoring: one parameter of pages 20h/21h into the record. 0, 95 (unknown type) or 22 (bad lane).
int ext_param(qsfp_port_hw_status_rec *r, const uint8_t *p20, const uint8_t *p21, int u) {
  // Accepts the page address 128-255, as the buffer holds the upper half of the page.
  auto P20 = [p20](int byte) { return p20[byte - 128]; };
  // Parameter u, 0-23, is spread over several areas of page 20h. For u = 5 the descriptor and type
  // are at 210 and 211, the value at 162, the flags in the low nibble of byte 130 and the masks in
  // the low nibble of byte 142.
  uint8_t desc = P20(200 + 2 * u);
  uint8_t type = P20(201 + 2 * u);
  // Type 0 marks an unused position, which is not an error.
  if (type == 0) return 0;
  // This bound also keeps the threshold pointer inside page 21h: type 16 uses its last 8 bytes,
  // and the tables for types 9-16 have no entry beyond it.
  if (type > 16) return CERR_POSIX_EOPNOTSUPP;
  int lane = (desc & 0x03) + 1;
  // For these types the record keeps a value per lane, with room here for lanes 1 and 2; other
  // lanes are refused before anything is stored. For the remaining types the lane bits are
  // ignored.
  const bool lane_specific = type == 1 || type == 2 || type == 3 || type == 6 || type == 7 || type == 8;
  if (lane_specific && lane != 1 && lane != 2) return CERR_POSIX_EINVAL;
  int li = lane - 1;
  uint16_t raw = be16(p20 + (152 + 2 * u - 128));
  const uint8_t *thr = p21 + 8 * (type - 1);  // page 21h bytes 128 + 8 (type - 1)
  uint16_t th[4];
  for (int k = 0; k < 4; ++k) th[k] = be16(thr + 2 * k);
  uint8_t flag_byte = P20(128 + u / 2), mask_byte = P20(140 + u / 2);
  uint8_t nib = (u % 2 == 0) ? uint8_t(flag_byte >> 4) : uint8_t(flag_byte & 0x0F);
  uint8_t mnib = (u % 2 == 0) ? uint8_t(mask_byte >> 4) : uint8_t(mask_byte & 0x0F);
  // A set mask bit hides its flag. Flags 0xA with mask 0x8 leave 0x2, the high warning, which the
  // reversal below turns into 0x4.
  nib = uint8_t(nib & ~mnib);
  // The record's nibble runs the other way round: bit 0 alarm high ... bit 3 warning low.
  uint8_t rec_nib = uint8_t(((nib >> 3) & 1) | (((nib >> 2) & 1) << 1) | (((nib >> 1) & 1) << 2) | ((nib & 1) << 3));

  // For types whose values and thresholds are signed; the others use the raw word unsigned.
  auto sgn = [](uint16_t v) { return int16_t(v); };
  qsfp_ext_values &v = r->ext;
  qsfp_ext_thresholds &t = r->ext_thresholds;
  // word picks ext_flags_a (0) or ext_flags_b (1), and slot counts nibbles from the low end. A
  // slot left at -1 stores no flags.
  int word = 0, slot = -1;  // flag nibble position
  switch (type) {
    case 1:
      v.t1[li] = raw / 256.0f;
      for (int k = 0; k < 4; ++k) t.t1[k] = th[k] / 256.0f;
      slot = li;
      break;
    case 2:
      v.t2[li] = sgn(raw);
      for (int k = 0; k < 4; ++k) t.t2[k] = sgn(th[k]);
      slot = 2 + li;
      break;
    case 3:
      v.t3[li] = raw;
      for (int k = 0; k < 4; ++k) t.t3[k] = th[k];
      slot = 4 + li;
      break;
    case 4:
      v.t4 = f16(raw);
      for (int k = 0; k < 4; ++k) t.t4[k] = f16(th[k]);
      slot = 6;
      break;
    case 5:
      v.t5 = f16(raw);
      for (int k = 0; k < 4; ++k) t.t5[k] = f16(th[k]);
      slot = 7;
      break;
    case 6:
      // Signed tenths: a raw 0xFFF6 is -10 and becomes -1.0. Types 7 and 8 use hundredths instead.
      v.t6[li] = float(sgn(raw) * 0.1);
      for (int k = 0; k < 4; ++k) t.t6[k] = float(sgn(th[k]) * 0.1);
      slot = 8 + li;
      break;
    case 7:
      v.t7[li] = float(sgn(raw) * 0.01);
      for (int k = 0; k < 4; ++k) t.t7[k] = float(sgn(th[k]) * 0.01);
      slot = 10 + li;
      break;
    case 8:
      v.t8[li] = float(sgn(raw) * 0.01);
      for (int k = 0; k < 4; ++k) t.t8[k] = float(sgn(th[k]) * 0.01);
      break;
    default: {
      // Types 9-16: one F16 value each, flags A14, A15, then B0-B5.
      float *vals[] = {&v.t9, &v.t10, &v.t11, &v.t12, &v.t13, &v.t14, &v.t15, &v.t16};
      // Both tables are indexed by type - 9, so their entries must stay in type order and in step
      // with each other.
      float *ths[] = {t.t9, t.t10, t.t11, t.t12, t.t13, t.t14, t.t15, t.t16};
      int i = type - 9;
      *vals[i] = f16(raw);
      for (int k = 0; k < 4; ++k) ths[i][k] = f16(th[k]);
      // Type 10 gets slot 15, the top nibble of the first word; type 11 starts again at slot 0 of
      // the second.
      if (type <= 10) slot = 14 + i;
      else {
        word = 1;
        slot = type - 11;
      }
    }
  }
  if (slot >= 0) {
    uint64_t &w = word ? r->ext_flags_b : r->ext_flags_a;
    // The old nibble is cleared before the new one is put in, so the neighbouring parameters keep
    // their flags. Slot 3 covers bits 12-15. The 64-bit casts matter because slots from 8 up need
    // shifts of 32 or more.
    w = (w & ~(uint64_t(0xF) << (4 * slot))) | (uint64_t(rec_nib) << (4 * slot));
  }
  return 0;
}

uint8_t module_kind(uint32_t type) {
  // A range test on the type constants: it depends on their numeric order, and a type numbered
  // between these two ends is given kind 1 as well.
  if (type >= QSFP_TYPE_100G_DR_S && type <= QSFP_TYPE_100G_ERL_S) return 1;
  if (type == QSFP_TYPE_100G_DWDM2) return 2;
  return 4;
}

}  // namespace

extern "C" {

// Fills the status record in stages: TX disable, monitors, cached thresholds, interrupt flags,
// then the extended parameters if offered. It returns early for modules without monitoring. An
// error, or 1 for pending admin-state work, can leave the record partly filled, so its contents
// count as complete only after a return of 0.
int qsfp_port_get_hw_status(qsfp_port_ctx *c, qsfp_port_hw_status_rec *r) {
  return hostos::c_entry([&]() -> int {
    if (!c) {
      QLIBERR("QSFP get hw status : NULL Qsfp Port\n");
      return CERR_POSIX_EINVAL;
    }
    if (!r) {
      QERR(c, "Controller %d Port %d: QSFP get hw status Null parameters\n");
      return CERR_POSIX_EINVAL;
    }
    // Stages that are skipped leave their fields at zero, so a zero power or temperature from a
    // module without monitoring is not a reading.
    std::memset(r, 0, sizeof *r);
    const uint32_t type = c->hw_info.qsfp_type;
    // A copper cable's bytes 186-187 hold its attenuation, not a wavelength.
    // 0.05 nm units: 0x6659 is 1310.05 nm, and the fraction stays.
    const float wavelength = m8636::copper_cable_tech(c->dev_tech)
                                 ? 0.0f
                                 : float((c->wavelength_bytes[0] << 8) | c->wavelength_bytes[1]) / 20.0f;
    // Holds the whole memory image when direct page reads are supported, so that the TX disable
    // byte and the monitors can share one read.
    std::unique_ptr<uint8_t[]> img;
    auto read_all = [&]() -> int {
      img.reset(new (std::nothrow) uint8_t[kImageSize]());
      if (!img) return CERR_POSIX_ENOMEM;
      // A flat-memory module is read for its 256 bytes alone; the allocation is zeroed, so the
      // rest of the image stays 0.
      int rc = qsfp_access(c, 0, c->flat_mem ? 256 : kImageSize, 0, img.get(), 1);
      if (rc) QERR(c, "Controller %d Port %d: errno: qsfp paged mem all page read failed. rc: 0x%x\n", unsigned(rc));
      return rc;
    };
    // Copper modules skip the TX disable read, and their tx_disable entries stay 0 from the
    // memset.
    if (c->is_copper) {
      r->copper = 1;
    } else {
      uint8_t b86 = 0;
      if (c->is_direct_page_rd_support) {
        if (int rc = read_all()) return rc;
        b86 = img[m8636::kTxDisable];
      } else if (int rc = read_byte(c, m8636::kTxDisable, 0, &b86)) {
        QERR(c, "Controller %d Port %d: Tx Disable Read error\n");
        // Types 1 and 25 carry on after a failed read, with all lanes shown as not disabled; for
        // other types the error ends the call.
        if (type != 1 && type != 25) return rc;
        b86 = 0;
      }
      for (int l = 0; l < 4; ++l) r->tx_disable[l] = (b86 >> l) & 1;
    }
    // These modules are finished here: kind and wavelength are filled in, while monitors,
    // thresholds and flags stay zero and the module is not polled.
    if (c->flat_mem || !c->dom_supported) {
      r->module_kind = module_kind(type);
      r->wavelength = wavelength;
      return 0;
    }
    bool ready = false;
    // Waits for bit 0 of byte 2, Data_Not_Ready, to clear. Each failed pass pauses 10 times 10 ms,
    // so 20 passes take about 2 seconds before CERR_POSIX_EAGAIN. The admin-state check runs at
    // each 10 ms step.
    for (int pass = 0; pass < 20 && !ready; ++pass) {
      uint8_t b2 = 0;
      // A failed status read ends the wait just as a cleared bit does; it is logged but not
      // returned.
      if (read_byte(c, m8636::kStatus, 0, &b2)) {
        QLIBERR("QSFP dom data ready : Read error\n");
        ready = true;
        break;
      }
      if (!(b2 & 0x01)) {
        ready = true;
        break;
      }
      for (int i = 0; i < 10; ++i) {
        if (admin_busy(c)) return 1;
        sleep_ms(10);
      }
    }
    if (!ready) {
      qsfp_trace(c->trc_err, "QSFP Tx is not data ready \n");
      return CERR_POSIX_EAGAIN;
    }
    // ch takes the RX power, TX bias and TX power words, 8 bytes per group for four lanes.
    uint8_t ch[24], tmp[2], vcc[2];
    if (c->is_direct_page_rd_support) {
      // An optical module already has its image from the TX disable step; a copper one that
      // supports monitoring gets it here.
      if (!img)
        if (int rc = read_all()) return rc;
      std::memcpy(ch, img.get() + m8636::kRxPower, 24);
      std::memcpy(tmp, img.get() + m8636::kTemperature, 2);
      std::memcpy(vcc, img.get() + m8636::kSupplyVoltage, 2);
    } else {
      if (int rc = qsfp_access(c, m8636::kRxPower, 24, 0, ch, 1)) {
        QERR(c, "Controller %d Port %d: Channel Monitor info read error\n");
        return rc;
      }
      if (int rc = qsfp_access(c, m8636::kTemperature, 2, 0, tmp, 1)) {
        QERR(c, "Controller %d Port %d: Temperature Read error\n");
        return rc;
      }
      if (int rc = qsfp_access(c, m8636::kSupplyVoltage, 2, 0, vcc, 1)) {
        QERR(c, "Controller %d Port %d: Voltage Read error\n");
        return rc;
      }
    }
    for (int l = 0; l < 4; ++l) {
      // Unlike the text reports, the record uses the conversion with a floor, so a dark lane reads
      // -40 dBm, not minus infinity.
      r->rx_power[l] = power_dbm(be16(ch + 2 * l));  // ch holds the monitors from kRxPower on
      r->tx_bias[l] = bias_ma(be16(ch + (m8636::kTxBias - m8636::kRxPower) + 2 * l));
      r->tx_power[l] = power_dbm(be16(ch + (m8636::kTxPower - m8636::kRxPower) + 2 * l));
    }
    r->temperature = temp_c(be16(tmp));
    r->vcc = vcc_v(be16(vcc));
    r->wavelength = wavelength;
    // Copied from the port's cache, without a module read; the values are those last stored by
    // qsfp_port_save_threshold_data.
    r->thresholds = c->thresholds;

    // A stop here returns 1 with the monitors already in the record and the flags still zero.
    if (pause_for_flags(c)) return 1;
    uint8_t f[15] = {};
    int rc;
    if (c->byte_read_delay && c->bb_read_fn) {
      rc = qsfp_special_bit_bang_read(c, m8636::kLosFlags, kChannelFlagsLen, 0, f + m8636::kLosFlags, 200000);
      if (rc) QERR(c, "Controller %d Port %d: errno: Channel interrupt flag reg second bitbang read failed rc: 0x%x\n",
                   unsigned(rc));
    } else {
      rc = qsfp_access(c, m8636::kLosFlags, kChannelFlagsLen, 0, f + m8636::kLosFlags, 1);
      if (rc) QERR(c, "Controller %d Port %d: errno: Channel Interrupt flag reg read failed. rc: 0x%x\n", unsigned(rc));
    }
    if (rc) return rc;
    for (int l = 0; l < 4; ++l) {
      r->rx_los[l] = (f[3] >> l) & 1;
      r->tx_los[l] = (f[3] >> (4 + l)) & 1;
      r->tx_fault[l] = (f[4] >> l) & 1;
      r->rx_cdr_lol[l] = (f[5] >> l) & 1;
      r->tx_cdr_lol[l] = (f[5] >> (4 + l)) & 1;
      // Stored as the flag's bit value in its byte.
      int shift = (l % 2 == 0) ? 4 : 0;
      auto bitv = [&](int byte, int k) { return int32_t(f[byte + l / 2] & ((0x8 >> k) << shift)); };
      // These fields hold 0 or the bit's weight, not 0 or 1. For l = 2 a low alarm is bit 0x40 of
      // byte 10 and is stored as 64, so readers should test for nonzero.
      r->rx_pwr_high_alarm[l] = bitv(9, 0);
      r->rx_pwr_low_alarm[l] = bitv(9, 1);
      r->rx_pwr_high_warn[l] = bitv(9, 2);
      r->rx_pwr_low_warn[l] = bitv(9, 3);
      r->tx_bias_high_alarm[l] = bitv(11, 0);
      r->tx_bias_low_alarm[l] = bitv(11, 1);
      r->tx_bias_high_warn[l] = bitv(11, 2);
      r->tx_bias_low_warn[l] = bitv(11, 3);
      r->tx_pwr_high_alarm[l] = bitv(13, 0);
      r->tx_pwr_low_alarm[l] = bitv(13, 1);
      r->tx_pwr_high_warn[l] = bitv(13, 2);
      r->tx_pwr_low_warn[l] = bitv(13, 3);
    }
    for (int k = 0; k < 4; ++k) {
      // Stored by weight as well: entries 0-3 hold 0x80, 0x40, 0x20 and 0x10 when set, for high
      // alarm, low alarm, high warning and low warning.
      r->temp_flags[k] = f[m8636::kTempFlags] & (0x80 >> k);
      r->vcc_flags[k] = f[m8636::kVccFlags] & (0x80 >> k);
    }
    r->module_kind = module_kind(type);
    // Without this option bit the record is already complete, and pages 20h and 21h are not read.
    if (!(c->enh_options & 0x20)) {
      r->ext_monitoring = 0;
      return 0;
    }
    r->ext_monitoring = 1;
    // Each holds the upper half of a page, so page byte 128 is at index 0.
    uint8_t p20[128] = {}, p21[128] = {};
    (void)qsfp_access(c, m8636::kUpperFirst, m8636::kPageSize, m8636::kPage20, p20, 1);
    r->ext_flags_a = r->ext_flags_b = 0;
    rc = qsfp_access(c, m8636::kUpperFirst, m8636::kPageSize, m8636::kPage21, p21, 1);
    if (rc) {
      QERR(c, "Controller %d Port %d: errno: qsfp paged mem all page read failed. rc: 0x%x\n", unsigned(rc));
      QERR(c, "Controller %d Port %d: qsfp_port_get_ext_hw_status failed with  rc: %d \n", rc);
      return rc;
    }
    int last = 0;
    for (int u = 0; u < 24; ++u) {
      uint8_t type_u = p20[201 + 2 * u - 128];
      if (type_u == 0) continue;
      last = ext_param(r, p20, p21, u);
      if (last) {
        // Types above 16 have no threshold block. The log then shows the first block, which keeps
        // the pointer inside p21; type 200 would otherwise point 1592 bytes into a 128-byte
        // buffer.
        const uint8_t *thr = type_u <= 16 ? p21 + 8 * (type_u - 1) : p21;
        QEVT(c,
             "Controller %d Port %d: Param type %u Channel %u Value=0x%x alarm high threshold=0x%x alarm low "
             "threshold=0x%x warn high threshold=0x%x warn low threshold=0x%x alarm high status=%x alarm low "
             "status=%xwarn high status=%x warn low status=%xrc=%d\n",
             type_u, unsigned((p20[200 + 2 * u - 128] & 3) + 1), unsigned(be16(p20 + (152 + 2 * u - 128))),
             unsigned(be16(thr)), unsigned(be16(thr + 2)), unsigned(be16(thr + 4)), unsigned(be16(thr + 6)), 0u, 0u, 0u,
             0u, last);
      }
    }
    if (last) {
      QERR(c, "Controller %d Port %d: qsfp_port_get_ext_hw_status failed with  rc: %d \n", last);
      return last;
    }
    r->coh_marker = 0;
    return 0;
  });
}

}  // extern "C"
