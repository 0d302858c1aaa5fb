/* The platform layer's 2,152-byte alarm and status record of one port, filled on every poll.
 *
 * This is not libqsfpdrv's 1,624-byte qsfp_port_hw_status_rec: the two are never aliased. Fields not named here
 * belong to the coherent, PM and sensor code, which name them in this same struct. */
#ifndef OPTICS_HW_STATUS_ALARMS_H
#define OPTICS_HW_STATUS_ALARMS_H

#include <stddef.h>
#include <stdint.h>

/* Dimension of every per-lane array below. Changing it moves all later offsets and fails the
   asserts. */
#define OPTICS_HW_LANES 8
#define OPTICS_PCS_CLIENTS 4

/* The layout is fixed by byte offsets, given in the comments. To name a field inside a reserved
   block, split the block so that everything after it stays in place. */
typedef struct optics_hw_status_alarms {
  uint8_t reserved0[96];
  uint32_t lane_mask[OPTICS_HW_LANES]; /* 96: non-zero masks lane k's alarm rows */
  /* lane_mask ends at 96 + 8 * 4 = 128, so this block is 92 bytes long and brings the next field
     to 220. */
  uint8_t reserved128[220 - 128];
  /* From here to tx_bias_low_warn the arrays follow each other without gaps, 32 bytes apart: 220,
     252, 284 and so on up to 732, ending at 764. */
  uint32_t rx_los[OPTICS_HW_LANES];   /* 220 */
  uint32_t tx_los[OPTICS_HW_LANES];   /* 252 */
  uint32_t tx_fault[OPTICS_HW_LANES]; /* 284 */
  uint32_t rx_lol[OPTICS_HW_LANES];   /* 316 */
  uint32_t tx_lol[OPTICS_HW_LANES];   /* 348 */
  /* Power and bias groups share one order: high alarm, low alarm, high warning, low warning. */
  uint32_t tx_power_high_alarm[OPTICS_HW_LANES]; /* 380 */
  uint32_t tx_power_low_alarm[OPTICS_HW_LANES];  /* 412 */
  uint32_t tx_power_high_warn[OPTICS_HW_LANES];  /* 444 */
  uint32_t tx_power_low_warn[OPTICS_HW_LANES];   /* 476 */
  uint32_t rx_power_high_alarm[OPTICS_HW_LANES]; /* 508 */
  uint32_t rx_power_low_alarm[OPTICS_HW_LANES];  /* 540 */
  uint32_t rx_power_high_warn[OPTICS_HW_LANES];  /* 572 */
  uint32_t rx_power_low_warn[OPTICS_HW_LANES];   /* 604 */
  uint32_t tx_bias_high_alarm[OPTICS_HW_LANES];  /* 636 */
  uint32_t tx_bias_low_alarm[OPTICS_HW_LANES];   /* 668 */
  uint32_t tx_bias_high_warn[OPTICS_HW_LANES];   /* 700 */
  uint32_t tx_bias_low_warn[OPTICS_HW_LANES];    /* 732 */
  /* Temperature and voltage have one word per threshold for the whole port, not one per lane. */
  uint32_t temp_high_alarm; /* 764 */
  uint32_t temp_low_alarm;  /* 768 */
  uint32_t temp_high_warn;  /* 772 */
  uint32_t temp_low_warn;   /* 776 */
  uint32_t vcc_high_alarm;  /* 780 */
  uint32_t vcc_low_alarm;   /* 784 */
  uint32_t vcc_high_warn;   /* 788 */
  uint32_t vcc_low_warn;    /* 792 */
  uint8_t lane_count;       /* 796: lanes in use; more than 8 is read as 8 */
  uint8_t reserved797[804 - 797];
  uint32_t vdm_valid;       /* 804: the monitor flag words are valid */
  uint8_t reserved808[896 - 808];
  /* 896 is a multiple of 8, so these 64-bit words need no hidden padding in front of them. */
  uint64_t vdm_flags[2];    /* 896 */
  uint8_t reserved912[2064 - 912];
  uint8_t aux_alarm_bits;   /* 2064 */
  uint8_t reserved2065[2072 - 2065];
  uint32_t ntwk_alarms;                         /* 2072 */
  /* Four words from 2076 end at 2092, where the eight host words begin; those end at 2124. */
  uint32_t pcs_alarm_bmap[OPTICS_PCS_CLIENTS];  /* 2076 */
  uint32_t host_alarm_bmap[OPTICS_HW_LANES];    /* 2092 */
  uint32_t opt_alarms;      /* 2124 */
  uint32_t module_alarms;   /* 2128 */
  uint8_t aux_alarm_flag;   /* 2132 */
  /* Fills up to 2152, a multiple of 8 as the 64-bit members require, so no padding is added at the
     end. */
  uint8_t reserved2133[2152 - 2133];
} optics_hw_status_alarms;

#ifdef __cplusplus
/* Compares a field's real offset with the expected one at compile time and uses the field name as
   the message. C sources that include this header do not get the check. */
#define OPTICS_HWSA_ASSERT(field, off) static_assert(offsetof(optics_hw_status_alarms, field) == (off), #field)
OPTICS_HWSA_ASSERT(lane_mask, 96);
OPTICS_HWSA_ASSERT(rx_los, 220);
OPTICS_HWSA_ASSERT(tx_los, 252);
OPTICS_HWSA_ASSERT(tx_fault, 284);
OPTICS_HWSA_ASSERT(rx_lol, 316);
OPTICS_HWSA_ASSERT(tx_lol, 348);
OPTICS_HWSA_ASSERT(tx_power_high_alarm, 380);
OPTICS_HWSA_ASSERT(tx_power_low_alarm, 412);
OPTICS_HWSA_ASSERT(tx_power_high_warn, 444);
OPTICS_HWSA_ASSERT(tx_power_low_warn, 476);
OPTICS_HWSA_ASSERT(rx_power_high_alarm, 508);
OPTICS_HWSA_ASSERT(rx_power_low_alarm, 540);
OPTICS_HWSA_ASSERT(rx_power_high_warn, 572);
OPTICS_HWSA_ASSERT(rx_power_low_warn, 604);
OPTICS_HWSA_ASSERT(tx_bias_high_alarm, 636);
OPTICS_HWSA_ASSERT(tx_bias_low_alarm, 668);
OPTICS_HWSA_ASSERT(tx_bias_high_warn, 700);
OPTICS_HWSA_ASSERT(tx_bias_low_warn, 732);
OPTICS_HWSA_ASSERT(temp_high_alarm, 764);
/* temp_low_alarm and temp_high_warn have no assert of their own: the 12 bytes between 764 and 776
   leave room for exactly these words. */
OPTICS_HWSA_ASSERT(temp_low_warn, 776);
OPTICS_HWSA_ASSERT(vcc_high_alarm, 780);
OPTICS_HWSA_ASSERT(vcc_low_warn, 792);
OPTICS_HWSA_ASSERT(lane_count, 796);
OPTICS_HWSA_ASSERT(vdm_valid, 804);
OPTICS_HWSA_ASSERT(vdm_flags, 896);
OPTICS_HWSA_ASSERT(aux_alarm_bits, 2064);
OPTICS_HWSA_ASSERT(ntwk_alarms, 2072);
OPTICS_HWSA_ASSERT(pcs_alarm_bmap, 2076);
OPTICS_HWSA_ASSERT(host_alarm_bmap, 2092);
OPTICS_HWSA_ASSERT(opt_alarms, 2124);
OPTICS_HWSA_ASSERT(module_alarms, 2128);
OPTICS_HWSA_ASSERT(aux_alarm_flag, 2132);
#undef OPTICS_HWSA_ASSERT
/* Catches a change in the tail after aux_alarm_flag, which the offset checks would not notice. */
static_assert(sizeof(optics_hw_status_alarms) == 2152, "the platform's 2,152-byte status record");
#endif

#endif
