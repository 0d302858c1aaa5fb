/* What only the older build (libvegaphy_v0, API 0.27.830) offers beside the shared interface of vega.h. A program
 * links one build only; whether a host may ever load both builds into one process is open (see docs/phy.md). */
#ifndef VEGA_V0_H
#define VEGA_V0_H

#include <stdint.h>

#ifndef VEGA_BUILD_V0
#error "vega_v0.h is the older build's header: its users define VEGA_BUILD_V0 (linking libvegaphy_v0 does)"
#endif

#include "vega/vega.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress dots of the application-mode wait while non-zero; 1 when the library is loaded. */
extern VEGA_API uint8_t g_vega_show_progress;

/* Text of an LRX quality-check BER threshold code: 6 "1e-2", 10 "1e-3", 13 "1e-4", 16 "1e-5", else "Unknown". */
VEGA_API const char *vega_dbg_translate_lrx_qc_ber_threshold(int32_t code);

/* DSP histogram of one channel: channels 1-8 on die & ~3, 9 and up eight per following die. Fills entries
 * [0, reply word count) of the 160 bins (16 x each bin the firmware sent, 0 past them); the rest stay. Needs the
 * application firmware. 0, -1 or the send step's result. */
VEGA_API int vega_mcu_dsp_get_histogram(uint32_t die, uint32_t channel, uint32_t unused, uint32_t selector,
                                        uint32_t bins[160]);

/* Crossbar set: byte i of each map is lane i's channel number (9-16 the second die's 1-8). With the package code
 * 1 only lanes 4-7 are set. Sent to the die lane 7 of map_b names; the firmware's reply is read and dropped.
 * 0 or the send step's result. */
VEGA_API int vega_mcu_msg_xbar_set(uint32_t die, const uint8_t map_a[8], const uint8_t map_b[8]);

#ifdef __cplusplus
}
#endif

#endif
