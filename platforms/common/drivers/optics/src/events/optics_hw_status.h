/* The status display of the optics manager: the 8,064-byte hardware-information record of an interface, the
 * coherent configuration dump and the module's vendor text, and the transceiver configuration worker.
 *
 * Threads: the record fill and the dump run on the manager's main event thread (the message server dispatches
 * there); the worker runs on a thread of its own and touches only its port. Results are 0 or a cerr code. */
#ifndef OPTICS_HW_STATUS_H
#define OPTICS_HW_STATUS_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_coh_records.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hardware-settings record of one Optics interface (984 bytes) as a settings change hands it in; a CoherentDSP
 * interface's record is 504 bytes. The coherent settings code reads the rest of both. */
#define OPTICS_HW_SETTINGS_DSP_SIZE 504
typedef struct optics_hw_settings_rec {
  uint32_t channel;            /*   0: its low 16 bits are the channel number */
  uint32_t channel_valid;      /*   4 */
  uint8_t reserved8[164 - 8];
  int32_t tx_power;            /* 164 */
  uint32_t tx_power_valid;     /* 168 */
  uint8_t reserved172[240 - 172];
  uint32_t xcvr_disable_valid; /* 240 */
  uint8_t reserved244[748 - 244];
  uint32_t xcvr_disable;       /* 748: non-zero disables the transceiver */
  uint8_t reserved752[984 - 752];
} optics_hw_settings_rec;
#ifdef __cplusplus
static_assert(sizeof(optics_hw_settings_rec) == 984 && offsetof(optics_hw_settings_rec, tx_power) == 164 &&
                  offsetof(optics_hw_settings_rec, tx_power_valid) == 168 &&
                  offsetof(optics_hw_settings_rec, xcvr_disable_valid) == 240 &&
                  offsetof(optics_hw_settings_rec, xcvr_disable) == 748,
              "Optics settings record");
#endif

/* Fills `rec` for the interface. With read 1 the port's status is read from the platform (or the coherent
 * status) into `status`; with read 0 `status` holds what an earlier call for the same port read, and the LED state
 * is copied from `first`, that call's record. Every failure is traced and leaves the record as filled so far. */
void optics_retrieve_hw_status(uint32_t ifh, optics_hw_info_rec *rec, const optics_hw_info_rec *first,
                               optics_hw_status_alarms *status, uint32_t read);

/* The module's vendor text (or, without vendor data, its firmware text) into `out` (512 bytes, always
 * terminated): 0, or 22 for a NULL block or buffer. Reads `hw_info` within its 272 bytes. */
int optics_fill_vendor_info(const hw_id_block *hw_info, char *out, const optics_hw_status_alarms *status);

/* Appends `text` at *pos when it fits below `size` (the text's terminating zero included), else changes nothing. */
void optics_buf_append(char *buf, uint32_t size, uint32_t *pos, const char *text);

/* The port's stored coherent configuration, states and alarm words as text lines into `buf`; *pos ends as the
 * number of bytes written (not terminated). A line that does not fit is dropped; the later ones are still tried.
 * Nothing is written for a port outside the records. */
void optics_coh_cfg_dump(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, char *buf, uint32_t size,
                         uint32_t *pos);

#ifdef __cplusplus
}

#include <string>

namespace optics_hwinfo {
// The identity block's text at `from`, ending at a NUL or at `to` (the next field).
std::string field(const hw_id_block &b, size_t from, size_t to);
// The text, or "N/A" when it is empty or holds a character that is not printable (traced).
std::string shown(const std::string &t);
// The product id begins with "BASIC": the module's own product id is basic_pid.
bool is_basic(const hw_id_block &b);
}  // namespace optics_hwinfo
#endif

#endif
