// Private to libqsfpdrv.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/clock/clock.h"
#include "qsfp/qsfpdrv.h"
#include "qsfp_os.h"
#include "xcvr/xcvr_module_types.h"
#include "xcvr_frame.h"

// A trace line on a buffer; the texts carry their own "Controller %d Port %d: " prefix.
void qsfp_trace(void *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#define QERR(c, fmt, ...) qsfp_trace((c)->trc_err, fmt, XCVR_CP(c), ##__VA_ARGS__)
#define QEVT(c, fmt, ...) qsfp_trace((c)->trc_evt, fmt, XCVR_CP(c), ##__VA_ARGS__)
#define QLIBERR(fmt, ...) qsfp_trace(qsfp_get_ctx()->trc_err, fmt, ##__VA_ARGS__)
#define QLIBEVT(fmt, ...) qsfp_trace(qsfp_get_ctx()->trc_evt, fmt, ##__VA_ARGS__)

namespace qsfp {

constexpr uint32_t kImageSize = 640;
constexpr uint32_t kHalf = 128;

// Byte b of a 640-byte image: lower page 0 (0-127), upper page 0 (128-255), upper pages 1-3 after it.
inline uint32_t up(int page, int byte) { return kHalf * (uint32_t(page) + 1) + uint32_t(byte - 128); }

// Reads one half page (lower page 0 or upper page `page`) into buf.
int read_half(qsfp_port_ctx *c, bool upper, uint32_t page, uint8_t *buf);
// Reads the module image (lower 0, upper 0, and 1-3 unless flat), honouring direct-page reads; messages as the
// device init gives them. 0 or the failed read's code.
int read_image(qsfp_port_ctx *c, uint8_t *image);
int read_byte(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint8_t *v);
int write_byte(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint8_t v);
int reg_bits_set_clear(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint32_t clear, uint8_t mask);
int check_multirate(qsfp_port_ctx *c, uint8_t *multirate);
int type_description(qsfp_port_ctx *c, const uint8_t *upper0);
int ctle_ena_dis(qsfp_port_ctx *c, uint32_t enable);
void sleep_ms(uint64_t ms);

// Appends to a report text with the room left, never past `size`; returns the new length.
uint32_t report_add(char *buf, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Big-endian 16-bit word.
inline uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
float power_dbm(uint16_t raw);  // 0 reads as -40 dBm
float power_dbm_inf(uint16_t raw);  // 0 reads as minus infinity
float temp_c(uint16_t raw);
float vcc_v(uint16_t raw);
float bias_ma(uint16_t raw);
float f16(uint16_t raw);

// Timer handler guard: the delete path waits for a running expiry of its port.
void handler_enter(qsfp_port_ctx *c);
void handler_leave(qsfp_port_ctx *c);

bool port_in_list(qsfp_port_ctx *c);

// Bring-up of an SFF-8636 module (slot 0): one state after the other, each doing its register work and naming
// the next; `done` and `failed` end it.
enum class bringup_state : uint8_t {
  read_status,  // byte 2: flat memory; a failed read ends the bring-up
  read_image,   // lower page, upper pages 0-3; a failed read ends the bring-up
  classify,     // type, inventory, thresholds, quirks; ends here without hardware init
  squelch,      // PSM4 squelch controls
  tx_disable,   // lasers off while the module is set up
  rx_output,    // Rx outputs off
  tec_mask,     // mask the TEC-ready interrupt of a module with a TEC
  power_class,  // high power classes, leave low-power mode
  cool_time,    // TEC-ready poll or the transmitter's cool time
  equalisers,   // Tx equalisers / CTLE
  rx_si,        // Rx emphasis and amplitude
  timers,       // cool-time and extended-monitoring timers
  rate_select,  // rate selection version 2
  multirate,    // the port's speed into a multirate module; a failed write ends the bring-up
  done,
  failed,
};
const char *bringup_state_name(bringup_state s);

// The bring-up's waits, each with its reason.
enum bringup_wait { kWaitPsm4Squelch, kWaitTxDisable, kWaitPowerMode, kWaitTecPoll, kWaitCoolDefault, kWaitCtle,
                    kWaitSiPair, kWaitCount };
struct bringup_timing {
  const char *name;
  uint32_t ms;
  const char *why;
};
extern const bringup_timing kBringupTimings[kWaitCount];
constexpr int kTecPolls = 5;

struct bringup {
  qsfp_port_ctx *c;
  uint32_t hw_init;
  int rc;               // the code that ended a failed bring-up
  unsigned quirks;      // the module's rows of the quirk table
  uint64_t cool_ms, eq_ms;
  uint8_t img[kImageSize];
};
// Runs state s and returns the next one.
bringup_state bringup_step(bringup &b, bringup_state s);

}  // namespace qsfp
