/* Enumerations of the chip layer and their texts. Every translate function compares its value unsigned (a
 * negative value is out of range), touches nothing, and returns a constant text, never NULL. */
#ifndef VEGA_ENUMS_H
#define VEGA_ENUMS_H

#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"

VEGA_BEGIN_DECLS

typedef enum {
  /* Values 0 to 2 run parallel to VEGA_GEARBOX: retimer with DISABLED, forward with FORWARD,
     reverse with REVERSE. Renumbering either enum ends that match. */
  VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER = 0,
  VEGA_OPERATIONAL_MODE_FORWARD_GEARBOX = 1,
  VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX = 2,
  VEGA_OPERATIONAL_MODE_LINE_PRBS = 3,
  VEGA_OPERATIONAL_MODE_HOST_PRBS = 4,
  VEGA_OPERATIONAL_MODE_DUAL_PRBS = 5,
  VEGA_OPERATIONAL_MODE_LINE_LOOPBACK = 6,
  VEGA_OPERATIONAL_MODE_HOST_LOOPBACK = 7,
  VEGA_OPERATIONAL_MODE_LINE_PRBS_EXT_HOST_LOOPBACK = 8,
  VEGA_OPERATIONAL_MODE_HOST_PRBS_EXT_LINE_LOOPBACK = 9,
  VEGA_OPERATIONAL_MODE_LINE_PCS = 10,
  VEGA_OPERATIONAL_MODE_HOST_PCS = 11,
  VEGA_OPERATIONAL_MODE_DUAL_PCS = 12,
  /* Stands apart from the run 0 to 12, so a table indexed by mode needs a separate case for it; 13
     to 254 have no name. */
  VEGA_OPERATIONAL_MODE_IDLE = 255,
} vega_operational_mode;

typedef enum {
  VEGA_DSP_MODE_SLC1 = 0,
  VEGA_DSP_MODE_SLC1_LDEQ = 1,
  VEGA_DSP_MODE_SLC1_RC_SLC2 = 2,
  VEGA_DSP_MODE_SLC1_RC_LDEQ = 3,
  VEGA_DSP_MODE_DFE1 = 4,
  /* Sits inside the range, not at its end: 7 is a named mode above it and 6 has no name. A test
     for values below UNKNOWN would therefore turn away DFE1_RC_DFE2. */
  VEGA_DSP_MODE_UNKNOWN = 5,
  VEGA_DSP_MODE_DFE1_RC_DFE2 = 7,
} VEGA_DSP_MODE;

typedef enum {
  VEGA_TX_LUT_3TAP = 0,
  VEGA_TX_LUT_BYPASS = 1,
  VEGA_TX_LUT_7TAP_LIN = 2,
  VEGA_TX_LUT_7TAP_LUT = 3,
  VEGA_TX_LUT_UNKNOWN = 4,
} VEGA_TX_LUT;

typedef enum {
  /* Zero is a real mode here, so a zero-filled record reads as BYPASS and not as UNKNOWN. */
  VEGA_FEC_MODE_BYPASS = 0,
  VEGA_FEC_MODE_PASSTHROUGH = 1,
  VEGA_FEC_MODE_ENCODE = 2,
  VEGA_FEC_MODE_DECODE = 3,
  VEGA_FEC_MODE_UNKNOWN = 4,
} VEGA_FEC_MODE;

typedef enum {
  VEGA_FEC_TYPE_FIRECODE = 0,
  VEGA_FEC_TYPE_RS528 = 1,
  VEGA_FEC_TYPE_RS544 = 2,
  /* The first value past the three texts of za115050_dbg_get_fec_type_str. A new type placed
     before it means extending that table and its bound of 3 as well. */
  VEGA_FEC_TYPE_UNKNOWN = 3,
} VEGA_FEC_TYPE;

typedef enum {
  /* A zero-filled record reads as PAM, so NRZ has to be set explicitly. */
  VEGA_SIGNAL_MODE_PAM = 0,
  VEGA_SIGNAL_MODE_NRZ = 1,
  VEGA_SIGNAL_MODE_UNKNOWN = 2,
} VEGA_SIGNAL_MODE;

typedef enum {
  VEGA_AFE_TRIM_0dB = 2,
  VEGA_AFE_TRIM_NEG_4dB = 4,
  /* Zero means unknown here, below the named trims 2 and 4, so a trim left at zero is not 0 dB.
     The values 1 and 3 have no name. */
  VEGA_AFE_TRIM_UNKNOWN = 0,
} VEGA_AFE_TRIM;

typedef enum {
  VEGA_GEARBOX_DISABLED = 0,
  VEGA_GEARBOX_FORWARD = 1,
  VEGA_GEARBOX_REVERSE = 2,
  VEGA_GEARBOX_UNKNOWN = 3,
} VEGA_GEARBOX;

typedef enum {
  VEGA_HMUX_DISABLED = 0,
  VEGA_HMUX_MANUAL = 1,
  VEGA_HMUX_GPIO = 2,
  VEGA_HMUX_AUTO = 3,
  VEGA_HMUX_RGB = 4,
  VEGA_HMUX_UNKNOWN = 5,
} VEGA_HMUX;

typedef enum {
  VEGA_HMUX_SWITCH_TO_MASTER = 0,
  VEGA_HMUX_SWITCH_TO_SLAVE = 1,
  VEGA_HMUX_SWITCH_TO_PATTERN = 2,
  VEGA_HMUX_SWITCH_TO_SM = 3,
  /* A forced switch is the plain one plus 4: SLAVE 1 becomes SLAVE_FORCE 5. The rule stops at
     PATTERN, since SM 3 plus 4 is 7, which is UNKNOWN. */
  VEGA_HMUX_SWITCH_TO_MASTER_FORCE = 4,
  VEGA_HMUX_SWITCH_TO_SLAVE_FORCE = 5,
  VEGA_HMUX_SWITCH_TO_PATTERN_FORCE = 6,
  VEGA_HMUX_SWITCH_UNKNOWN = 7,
} VEGA_HMUX_SWITCH;

typedef enum {
  VEGA_HMUX_PATTERN_IDLES = 0,
  /* Lies between valid patterns, so validity cannot be tested with one upper bound: 0, 2 and 3 are
     patterns and 1 is not. */
  VEGA_HMUX_PATTERN_UNKNOWN = 1,
  VEGA_HMUX_PATTERN_LOCAL_FAULT = 2,
  VEGA_HMUX_PATTERN_REMOTE_FAULT = 3,
} VEGA_HMUX_PATTERN;

typedef enum {
  VEGA_AN_MODE_IEEE = 0,
  VEGA_AN_MODE_50G_CONSORTIUM_NP = 1,
  VEGA_AN_MODE_BROADCOM_NP = 2,
  /* Equals the bitwise OR of the two next-page modes it combines, 1 | 2 = 3. PAN, 4, is a mode of
     its own and not a further flag. */
  VEGA_AN_MODE_50G_CONSORTIUM_OR_BROADCOM_NP = 3,
  VEGA_AN_MODE_PAN = 4,
  VEGA_AN_MODE_UNKNOWN = 5,
} VEGA_AN_MODE;

typedef enum {
  VEGA_AN_SURROGATE_MASTER = 0,
  VEGA_AN_SURROGATE_SLAVE = 1,
  VEGA_AN_SURROGATE_UNKNOWN = 2,
} VEGA_AN_SURROGATE;

typedef enum {
  VEGA_KRAN_TRAIN_LOCAL_REFERENCE = 0,
  VEGA_KRAN_TRAIN_RECOVERED_CLOCK = 1,
  VEGA_KRAN_TRAIN_CLK_SRC_UNKNOWN = 2,
} VEGA_KRAN_TRAIN;

/* The values run from 0 to 20 without a gap and without an unknown entry, so a caller has to treat
   21 and above as unnamed. The enumerators lack the VEGA_ prefix and, being unscoped, share the
   including file's scope with its own names. */
typedef enum {
  STATE_AN_RESET_PD = 0,
  STATE_AN_IDLE = 1,
  STATE_AN_PMD_IDLE = 2,
  STATE_AN_PMD_10G_NRZ = 3,
  STATE_AN_TX_DISABLE = 4,
  STATE_AN_ABILITY_DETECT = 5,
  STATE_AN_ACK_DETECT = 6,
  STATE_AN_COMPLETE_ACK = 7,
  STATE_AN_GOOD_CHECK = 8,
  STATE_AN_PMD_RECONFIG = 9,
  STATE_AN_PMD_RECONFIG_LINK_BREAK = 10,
  STATE_AN_PMD_DATA_MODE = 11,
  STATE_AN_PMD_INTF_UP = 12,
  STATE_AN_NP_WAIT = 13,
  STATE_AN_GOOD = 14,
  STATE_AN_TRAIN_INIT = 15,
  STATE_AN_TRAIN_ACK_INIT = 16,
  STATE_AN_TRAIN = 17,
  STATE_AN_RESTART = 18,
  STATE_AN_RESTART_LINK_BREAK = 19,
  STATE_AN_DO_START = 20,
} vega_an_state;

/* Runs from 0 to 11 without a gap. FAIL and COMPLETE are neighbours at the top, so a test for 10
   and above matches both outcomes and has to be split to tell them apart. */
typedef enum {
  STATE_LT_IDLE = 0,
  STATE_LT_CMD_SEND = 1,
  STATE_LT_CMD_DONE = 2,
  STATE_LT_C0_DEC_SEND = 3,
  STATE_LT_C0_INC_SEND = 4,
  STATE_LT_C0_CMD_DONE = 5,
  STATE_LT_BACKTRACK = 6,
  STATE_LT_BACKTRACK_DONE = 7,
  STATE_LT_LOC_LP_RR_CHK = 8,
  STATE_LT_BUNDLE_STATUS = 9,
  STATE_LT_FAIL = 10,
  STATE_LT_COMPLETE = 11,
} vega_lt_state;

/* Package codes (vega_package_get_type). */
typedef enum {
  VEGA_PACKAGE_TYPE_UNMAPPED = 0,
  VEGA_PACKAGE_TYPE_RETIMER = 1,
  VEGA_PACKAGE_TYPE_DUAL_DIE_REVERSE_GEARBOX = 2,
  VEGA_PACKAGE_TYPE_16CH_DUAL_DIE = 3,
} vega_package_type_t;

/* Codes of the MCU mode word (vega_mcu_fw_mode_query). */
typedef enum {
  /* Zero is the unknown code, so a zero-initialised mode claims no firmware state, unlike
     VEGA_FEC_MODE, where zero is BYPASS. */
  VEGA_FW_MODE_UNKNOWN = 0,
  VEGA_FW_MODE_APPLICATION = 1,
  VEGA_FW_MODE_BOOT_UPGRADE = 2,
  VEGA_FW_MODE_BOOT_FROM_EEPROM = 3,
} vega_fw_mode;

/* The parameter is a plain int32_t, so a raw number can be passed without first being cast to an
   enum. */
VEGA_API const char *vega_dbg_translate_intf(int32_t v);
VEGA_API const char *vega_dbg_translate_operational_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_operational_mode_compact(int32_t v);
VEGA_API const char *vega_dbg_translate_dsp_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_lut_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_fec_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_fec_type(int32_t v);
VEGA_API const char *vega_dbg_translate_signalling(int32_t v);
VEGA_API const char *vega_dbg_translate_afe_trim(int32_t v);
VEGA_API const char *vega_dbg_translate_hmux_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_hmux_position(int32_t v);
VEGA_API const char *vega_dbg_translate_hmux_pattern(int32_t v);
VEGA_API const char *vega_dbg_translate_hmux_fsm(int32_t v);
VEGA_API const char *vega_dbg_translate_an_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_an_state(int32_t v);
VEGA_API const char *vega_dbg_translate_lt_state(int32_t v);
/* This header has no enum for the PMD state numbers; the STATE_AN_PMD_ names belong to
   vega_an_state. */
VEGA_API const char *vega_dbg_translate_tx_pmd_state(int32_t v);
VEGA_API const char *vega_dbg_translate_rx_pmd_state(int32_t v);
VEGA_API const char *vega_dbg_translate_ref_clk_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_tx_vddr(int32_t v);
VEGA_API const char *vega_dbg_translate_los_ctrl(int32_t v);
VEGA_API const char *vega_dbg_translate_tx_swing(int32_t v);
VEGA_API const char *vega_dbg_translate_package_type(int32_t v);
VEGA_API const char *vega_dbg_translate_fw_mode(int32_t v);
VEGA_API const char *vega_dbg_translate_bootloader_status(int32_t v);

VEGA_END_DECLS

#endif
