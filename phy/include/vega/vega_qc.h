/* RX quality check, RX LOS, event control, channel interrupt and advanced settings: chip registers, MCU indirect
 * registers 3 and 7, the command request 0x36 and the statistics request 0x38.
 *
 * side is a vega_intf_t: 1 (LRX) is the line side, every other value the host side. Results: 0, -1, or a
 * non-zero mailbox result where said; several steps are OR-ed. Settings are written whatever the firmware level;
 * their commands go out only from the level each names. */
#ifndef VEGA_QC_H
#define VEGA_QC_H

#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_rules.h"

VEGA_BEGIN_DECLS

typedef struct {
  uint16_t word0;
  uint16_t word1;
  uint16_t word2;
} vega_event_control_t;

typedef struct {
  uint16_t word0;
  uint16_t word1;
  uint16_t word2;
  uint16_t word3;
} vega_channel_interrupt_t;

typedef struct {
  uint16_t param0;
  uint16_t param1;
  uint16_t param2;
  uint16_t param3;
} vega_advanced_params_t;

typedef struct {
  uint16_t rx_qc_status;
  uint8_t build_up_retry_fail_count;
  uint8_t build_up_retry_pass_count;
  uint8_t tear_down_retry_fail_count;
  uint16_t build_up_snr_pass_last;
  uint16_t build_up_snr_fail_last;
  uint16_t tear_down_snr_pass_last;
  uint16_t tear_down_snr_fail_last;
  uint8_t build_up_retry_pass_accum;
  uint8_t tear_down_retry_fail_accum;
  uint16_t build_up_snr_fail_min;
  uint16_t tear_down_snr_fail_min;
} vega_rx_qc_stats_t;

VEGA_STATIC_ASSERT(sizeof(vega_event_control_t) == 6, "event control size");
VEGA_STATIC_ASSERT(sizeof(vega_channel_interrupt_t) == 8, "channel interrupt size");
VEGA_STATIC_ASSERT(sizeof(vega_advanced_params_t) == 8, "advanced params size");
VEGA_STATIC_ASSERT(sizeof(vega_rx_qc_stats_t) == 20, "qc stats size");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, build_up_retry_fail_count) == 2, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, tear_down_retry_fail_count) == 4, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, build_up_snr_pass_last) == 6, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, tear_down_snr_fail_last) == 12, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, build_up_retry_pass_accum) == 14, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, tear_down_retry_fail_accum) == 15, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, build_up_snr_fail_min) == 16, "qc stats layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_qc_stats_t, tear_down_snr_fail_min) == 18, "qc stats layout");

/* Command words of request 0x36. */
enum {
  VEGA_QC_CMD_QC_UPDATE = 1,
  VEGA_QC_CMD_QC_QUERY = 2,
  VEGA_QC_CMD_LOS_UPDATE = 5,
  VEGA_QC_CMD_LOS_QUERY = 6,
  VEGA_QC_CMD_EVENT_CONTROL_UPDATE = 9,
  VEGA_QC_CMD_EVENT_CONTROL_QUERY = 10,
  VEGA_QC_CMD_EVENT_STATUS_QUERY = 15,
  VEGA_QC_CMD_CHANNEL_INTERRUPT_QUERY = 16,
  VEGA_QC_CMD_INTERFACE_ADVANCED_UPDATE = 32, /* 34 for sides other than 1 and 4 */
  VEGA_QC_CMD_CHANNEL_ADVANCED_UPDATE = 33,   /* 35 */
  VEGA_QC_CMD_INTERFACE_ADVANCED_UPDATE_OTHER = 34,
  VEGA_QC_CMD_CHANNEL_ADVANCED_UPDATE_OTHER = 35,
  VEGA_QC_CMD_CHANNEL_ADVANCED_QUERY = 36,    /* 37 */
  VEGA_QC_CMD_CHANNEL_ADVANCED_QUERY_OTHER = 37,
};

#include "vega/variant/vega_qc.h"
/* QC status register of the channel (0x1e870e for side 1, else 0x1ed70e): configure writes flag into bit 15,
 * keeps bits 9-14 and sets value bits 0-8; the query reports bit 14 and bits 0-8 (after a good unlock). */
VEGA_API int vega_rx_qc_status_configure(uint32_t die, uint32_t channel, uint32_t side, uint8_t flag,
                                         uint16_t value);
VEGA_API int vega_rx_qc_status_query(uint32_t die, uint32_t channel, uint32_t side, uint8_t *flag, uint16_t *value);
VEGA_API int vega_lrx_qc_status_configure(uint32_t die, uint32_t channel, uint8_t flag, uint16_t value);
VEGA_API int vega_lrx_qc_status_query(uint32_t die, uint32_t channel, uint8_t *flag, uint16_t *value);
/* One 0x36 exchange of count command words (at most 7: the request is 9 words; more is -1, nothing sent). The
 * caller holds the lock; the exchange takes it again. 0; the send result; -1 on a bad reply. */
VEGA_API int vega_mcu_msg_send_rx_qc_commands(uint32_t die, uint32_t target, uint32_t side, const uint32_t *commands,
                                              uint32_t count);
/* One 0x38 exchange under the die lock: up to max payload words after the status land in words. 0 or -1. */
VEGA_API int vega_mcu_msg_vega_query_rx_qc_stats(uint32_t die, uint32_t channel, uint32_t side, uint32_t *words,
                                                 uint16_t max);
/* The exchange and the unpacking by level (below 11 the accumulated and minimum fields stay as they were). */
VEGA_API int vega_rx_qc_stats_query(uint32_t die, uint32_t channel, uint32_t side, vega_rx_qc_stats_t *stats);
VEGA_API int vega_rx_qc_stats_print(uint32_t die, uint32_t channel, uint32_t side, const vega_rx_qc_stats_t *stats);
VEGA_API int vega_event_control_cfg(uint32_t die, const vega_event_control_t *ctl);
VEGA_API int vega_event_control_query(uint32_t die, vega_event_control_t *ctl);
/* Low byte of indirect register 3. */
VEGA_API int vega_event_status_query(uint32_t die, uint8_t *status);
VEGA_API int vega_interface_event_control_cfg(uint32_t die, uint32_t intf, uint32_t side,
                                              const vega_event_control_t *ctl);
VEGA_API int vega_interface_event_control_query(uint32_t die, uint32_t intf, uint32_t side,
                                                vega_event_control_t *ctl);
VEGA_API int vega_channel_event_status_query(uint32_t die, uint32_t channel, uint32_t side, uint8_t *status);
/* Record cleared first; from level 19 command 16 and the read-back (words 2-3 only for sides 1 and 4). */
VEGA_API int vega_channel_interrupt_query(uint32_t die, uint32_t channel, uint32_t side,
                                          vega_channel_interrupt_t *out);
/* From level 19: registers 3 and 7, then command 32/33 (sides 1 and 4) or 34/35; nothing below. */
VEGA_API int vega_interface_advanced_update(uint32_t die, uint32_t intf, uint32_t side,
                                            const vega_advanced_params_t *params);
VEGA_API int vega_channel_advanced_update(uint32_t die, uint32_t channel, uint32_t side,
                                          const vega_advanced_params_t *params);
VEGA_API int vega_channel_advanced_query(uint32_t die, uint32_t channel, uint32_t side, vega_advanced_params_t *out);

VEGA_END_DECLS

#endif
