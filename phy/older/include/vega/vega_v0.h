/* What only the older build (libvegaphy_v0, API 0.27.830) offers beside the shared interface of vega.h. A program
 * links one build only; whether a host may ever load both builds into one process is open (see docs/phy.md). */
#ifndef VEGA_V0_H
#define VEGA_V0_H

#include <stdint.h>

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

/* AN and LT rules of a caller's record; they touch no register. side 1 selects kran.line, any other value
 * kran.host. */
/* an.enable = enable, an.master = master. 0. */
VEGA_API int vega_kran_set_an_enable(uint32_t die, uint32_t master, uint32_t side, vega_rules *rules, bool enable);
/* an.mode = mode. 0. */
VEGA_API int vega_kran_set_an_mode(uint32_t die, uint32_t side, vega_rules *rules, VEGA_AN_MODE mode);
/* Technology codes 1 10GBASE-KR, 2 25GBASE-KR, 4 40GBASE-CR4, 5 40GBASE-KR4, 6 50GBASE-KR, 7 100GBASE-KR2,
 * 8 100GBASE-KR4, 9 200GBASE-KR4: the ability is advertised and its fec[fec_index] (0 Firecode, 1 RS528,
 * 2 RS544) takes the three flags; other codes change nothing. 0; -1 for a FEC index above 2 (nothing written). */
VEGA_API int vega_kran_set_an_params(uint32_t die, uint32_t side, vega_rules *rules, uint32_t technology,
                                     uint32_t fec_index, bool capable, bool request, bool passthroughs);
/* training.enable of kran.line, whatever the second argument. 0. */
VEGA_API int vega_kran_set_lt_enable(uint32_t die, uint32_t unused, vega_rules *rules, bool enable);
/* AN status bit 15 of the channel (see vega_kran_get_an_status for the register). */
VEGA_API uint32_t vega_kran_get_an_enable_status(uint32_t die, uint32_t channel, vega_intf_t intf);
/* KR entry points the older firmware does not offer: fixed results, nothing touched. */
VEGA_API int vega_kran_wait_for_an_with_timeout(uint32_t die, uint32_t channel, vega_intf_t intf, int32_t timeout);
VEGA_API int vega_kran_is_an_done(uint32_t die, uint32_t channel, vega_intf_t intf);     /* 2 */
VEGA_API int vega_kran_get_an_results(uint32_t die, uint32_t channel, vega_intf_t intf); /* -1 */
VEGA_API int vega_kran_an_probe(uint32_t die, uint32_t channel, vega_intf_t intf);       /* 0 */
VEGA_API int vega_kran_an_restart(uint32_t die, uint32_t channel, vega_intf_t intf);     /* 0 */
VEGA_API int vega_kran_lt_tune_term(uint32_t die, uint32_t channel, vega_intf_t intf);   /* 0 */

#ifdef __cplusplus
}
#endif

#endif
