/* PAM4 histogram and eye monitor of a receiver lane, and the firmware's info exchange that fetches it.
 *
 * A histogram is 160 bins of 20-bit counts, amplitude -5 to 5 in steps of 1/16. A failed histogram holds the
 * failure pattern: 0 in every even bin, 0xFFFFA in every odd one. The eye map is 128 rows of 160 bins, row 64 the
 * lane's own position, rows 64 - m and 64 + m the position m steps below and above. */
#ifndef VEGA_HIST_H
#define VEGA_HIST_H

#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"

VEGA_BEGIN_DECLS

#define VEGA_HIST_BINS 160
#define VEGA_EYE_ROWS 128
#define VEGA_MCU_INFO_WORDS 256

/* The firmware's info response record at the info address (word 2 of the info block). */
typedef struct {
  uint32_t len; /* data words, at most 256 */
  uint32_t id;
  uint32_t arg;
  uint32_t data[VEGA_MCU_INFO_WORDS];
} vega_mcu_info_t;
VEGA_STATIC_ASSERT(sizeof(vega_mcu_info_t) == 1036, "info record size");

/* Request 0x22 (head 0xDA220003, payload id, arg). 0 or the send's failure.
 * Older build: the third argument selects the interface and only 0 is served (else reported, nothing sent, -1);
 * the header carries the request number, the payload is 0 and arg, and arg's channel (bits 0-15) is mapped to
 * the package die: channels 0-8 go to die & ~3, 9 and up eight per following die from channel 1. */
VEGA_API int vega_mcu_info_request(uint32_t die, uint32_t arg, uint32_t id);
/* Its reply (type 0x23, status 1). 0, the receive's failure, or -1. The older build prints a wrong type and never
 * compares the reply's number. */
VEGA_API int vega_mcu_info_wait(uint32_t die);
/* The response record; len above 256 gives -1 with the header stored. The older build needs a firmware info
 * table of 12 to 16 bytes (its third word names the record). */
VEGA_API int vega_mcu_info_query(uint32_t die, vega_mcu_info_t *info);
/* The response as histogram bins of channel: id 0 and arg's low 16 bits the channel; len above capacity is
 * reported and refused (-1, nothing copied). The older build reads it on the package die of channel. */
VEGA_API int vega_dsp_info_hist_resp_query(uint32_t die, uint32_t channel, uint32_t *hist_data, uint32_t capacity);
/* Through the firmware for VEGA_INTF_LRX and, from firmware level 14, for the other codes; else on the host
 * histogram block directly. 0, or a failure with the failure pattern in the bins.
 * Older build: the firmware for VEGA_INTF_LRX only (request, wait and read on the package die of channel, under
 * that die's lock when it is not die), the host block for every other code. */
VEGA_API int vega_rx_dsp_get_histogram(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                                       uint32_t hist_data[VEGA_HIST_BINS]);
/* The direct capture the eye scan uses (line block for VEGA_INTF_LRX); bins untouched on failure. 0 or -1. */
VEGA_API int vega_rx_dsp_get_histogram_bypass(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                                              uint32_t hist_data[VEGA_HIST_BINS]);
/* The histogram on a log2 scale, 40 rows. 0. */
VEGA_API int vega_dsp_hist_ascii_plot(uint32_t die, uint32_t channel, vega_intf_t intf,
                                      const uint32_t hist_data[VEGA_HIST_BINS]);
VEGA_API int vega_dsp_hist_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen);
/* Eye map over the offsets start, start + step, ... below end, with adaptation frozen and the MCU stalled; ends
 * with a forced DSP relock. Offsets outside -63..63, or a step of 0 or less when start is below end, are
 * refused with -1 before anything is touched. 0 or the first failing capture's result.
 * Older build: rows taken with vega_rx_dsp_get_histogram, no relock (adaptation stays frozen); start below -63,
 * end above 64 or step below 1 refused with -1 before anything is touched; the last capture's result. */
VEGA_API int vega_rx_dsp_eyemon_query(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                                      uint32_t eye_map[VEGA_EYE_ROWS][VEGA_HIST_BINS], int start, int end, int step);
/* The eye map written to path: 128 lines of 160 "%08d " fields ("%d " in the older build). -1 when the file
 * cannot be opened. */
VEGA_API int vega_rx_dsp_eyemon_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                                           int start, int end, int step, const char *path);

VEGA_END_DECLS

#endif
