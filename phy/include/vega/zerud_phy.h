/* The host's port operations: the configuration record a host fills for one interface of a PHY port, bring-up
 * and tear-down, signal-integrity defaults, FEC and autonegotiation updates, and the port queries.
 *
 * Every port operation takes the port object the host embedded in its context (instance, port, log callback,
 * board variant) and reports through the port's own log callback with texts that begin
 * "<operation>: EVT Inst <n>, Port <n>:"; nothing is printed when that callback is NULL. An interface is named by
 * the lowest set bit of host.rx_lanes. Calls for one port object must not overlap; calls for different port
 * objects may run on different threads (the die lock hooks serialise the chip). */
#ifndef VEGA_ZERUD_PHY_H
#define VEGA_ZERUD_PHY_H

#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_rules.h"
#include "vega/zerud_host.h"

VEGA_BEGIN_DECLS

/* Signal-integrity settings of one channel; the bring-up uses the low 16 bits of the first six. */
typedef struct zerud_phy_chan_cfg {
  uint32_t pre_tap;
  uint32_t main_tap;
  uint32_t post_tap;
  uint32_t swing;
  uint32_t inner_eye1;
  uint32_t inner_eye2;
  uint16_t target_snr; /* link-training target SNR */
} zerud_phy_chan_cfg;

/* One side of an interface (line: LRX and LTX; host: HRX and HTX). Bitmaps: bit n = channel n. */
typedef struct zerud_phy_side_cfg {
  uint8_t rx_lanes; /* host side: also the interface selector (lowest set bit); 255 in disable = all */
  uint8_t tx_lanes;
  uint8_t rx_invert; /* XOR-ed with the board's polarity table */
  uint8_t tx_invert;
  uint8_t an_enable;
  uint32_t an_mode; /* VEGA_AN_MODE */
  uint16_t an_retry_threshold; /* 0 keeps the defaults */
  uint32_t an_master;
  uint8_t an_advertise;
  uint32_t an_type; /* ability 0..9 */
  uint32_t an_fec;  /* 0 FIRECODE, 1 RS528, 2 RS544 */
  uint8_t an_fec_capable;
  uint8_t an_fec_request;
  uint16_t link_time_budget;
  zerud_phy_chan_cfg chan[8];
  uint32_t tx_lut_mode; /* VEGA_TX_LUT */
  uint32_t rx_dsp_mode; /* VEGA_DSP_MODE */
  uint16_t rx_ctle_code;
  uint32_t rx_afe_trim;    /* set by the defaults; not read by the library */
  uint8_t rx_vga_tracking; /* set by the defaults; not read by the library */
  uint8_t rx_ctle_override;
  uint16_t rx_ctle[8]; /* low byte used */
  uint32_t rx_fec_mode; /* VEGA_FEC_MODE */
  uint32_t rx_fec_type; /* VEGA_FEC_TYPE */
  uint32_t tx_fec_mode;
  uint32_t tx_fec_type;
  uint8_t xbar_override;
  uint8_t xbar_src[8];
  uint8_t lpbk_override;
  uint8_t lpbk_src[8];
  uint32_t tx_squelch; /* line side: written by zerud_phy_get_tx_rx_squelch */
} zerud_phy_side_cfg;

/* RX quality-check request of one side. */
typedef struct zerud_phy_qc_req {
  uint8_t enable;
  uint16_t snr_threshold;
} zerud_phy_qc_req;

/* Port modes and test modes of zerud_phy_intf_cfg. */
enum {
  ZERUD_PORT_MODE_100G_PAM4 = 0,  /* 26562500 kHz, duplex retimer, PAM4 both sides */
  ZERUD_PORT_MODE_100G_NRZ = 1,   /* 25781250, duplex retimer, NRZ */
  ZERUD_PORT_MODE_40G_NRZ = 2,    /* 10312500, duplex retimer, NRZ */
  ZERUD_PORT_MODE_4X25_GB = 3,    /* 25781250, reverse gearbox, line NRZ, host PAM4 */
  ZERUD_PORT_MODE_4X10_GB = 4,    /* 10312500, reverse gearbox, NRZ */
  ZERUD_PORT_MODE_UNKNOWN = 5,    /* written by zerud_phy_get_hw_config only */
};
enum {
  ZERUD_TEST_MODE_NONE = 0,
  ZERUD_TEST_MODE_LINE_LOOPBACK = 1,
  ZERUD_TEST_MODE_HOST_LOOPBACK = 2,
  ZERUD_TEST_MODE_LINE_PRBS = 3,
  ZERUD_TEST_MODE_HOST_PRBS = 4,
};

/* The host's description of one interface. The library writes only port_mode (hardware query), the lane
 * bitmaps (hardware query) and line.tx_squelch (squelch query). */
typedef struct zerud_phy_intf_cfg {
  zerud_phy_side_cfg line;
  zerud_phy_side_cfg host;
  uint32_t hmux_mode;             /* VEGA_HMUX, reverse gearbox only */
  uint32_t hmux_default_position; /* VEGA_HMUX_SWITCH, reverse gearbox only */
  uint32_t host_words[2];         /* the host's own; never read */
  uint32_t port_mode;             /* ZERUD_PORT_MODE_* */
  uint32_t test_mode;             /* ZERUD_TEST_MODE_*; other values count as none */
  zerud_phy_qc_req host_qc;
  zerud_phy_qc_req line_qc;
  uint32_t fec_update; /* 1: zerud_phy_fec_autoneg_update applies the FEC request, else the AN request */
} zerud_phy_intf_cfg;

/* What zerud_update_si_settings fills: nine header words of the host, untouched, then the record. */
typedef struct zerud_si_settings_wrapper {
  uint32_t header[9];
  zerud_phy_intf_cfg cfg;
} zerud_si_settings_wrapper;

VEGA_STATIC_ASSERT(sizeof(zerud_phy_chan_cfg) == 28, "chan cfg size");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, main_tap) == 4, "chan cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, post_tap) == 8, "chan cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, swing) == 12, "chan cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, inner_eye1) == 16, "chan cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, inner_eye2) == 20, "chan cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_chan_cfg, target_snr) == 24, "chan cfg layout");

VEGA_STATIC_ASSERT(sizeof(zerud_phy_side_cfg) == 336, "side cfg size");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_lanes) == 1, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_invert) == 2, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_invert) == 3, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_enable) == 4, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_mode) == 8, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_retry_threshold) == 12, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_master) == 16, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_advertise) == 20, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_type) == 24, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_fec) == 28, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_fec_capable) == 32, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, an_fec_request) == 33, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, link_time_budget) == 34, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, chan) == 36, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_lut_mode) == 260, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_dsp_mode) == 264, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_ctle_code) == 268, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_afe_trim) == 272, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_vga_tracking) == 276, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_ctle_override) == 277, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_ctle) == 278, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_fec_mode) == 296, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, rx_fec_type) == 300, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_fec_mode) == 304, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_fec_type) == 308, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, xbar_override) == 312, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, xbar_src) == 313, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, lpbk_override) == 321, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, lpbk_src) == 322, "side cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_side_cfg, tx_squelch) == 332, "side cfg layout");

VEGA_STATIC_ASSERT(sizeof(zerud_phy_qc_req) == 4, "qc request size");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_qc_req, snr_threshold) == 2, "qc request layout");

VEGA_STATIC_ASSERT(sizeof(zerud_phy_intf_cfg) == 708, "intf cfg size");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, host) == 336, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, hmux_mode) == 672, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, hmux_default_position) == 676, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, host_words) == 680, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, port_mode) == 688, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, test_mode) == 692, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, host_qc) == 696, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, line_qc) == 700, "intf cfg layout");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_intf_cfg, fec_update) == 704, "intf cfg layout");

VEGA_STATIC_ASSERT(sizeof(zerud_si_settings_wrapper) == 744, "si wrapper size");
VEGA_STATIC_ASSERT(offsetof(zerud_si_settings_wrapper, cfg) == 36, "si wrapper layout");

/* ---- Bring-up and tear-down ---- */

/* Brings the interface of cfg into service. action 0 configures only; any other value first downloads and
 * verifies the built-in firmware unless this port object already did; 2 downloads only. Checks the device id,
 * logs the versions (device log), builds the rules from cfg, initialises the interface, enters operational state,
 * caches the rules in the port object and compares them with what the chip reports. 0; -1; or the failing
 * step's result (download, versions, the OR of init and enter). */
VEGA_API int zerud_phy_interface_init(zerud_phy_port *port, uint8_t action, zerud_phy_intf_cfg *cfg);
/* De-initialises the interfaces of host.rx_lanes (255: all at once) and frees every cached rules record of the
 * port. The last de-initialisation's result, 0 when none ran. */
VEGA_API int zerud_phy_interface_disable(zerud_phy_port *port, zerud_phy_intf_cfg *cfg);
/* De-initialises interface hrx_channel, initialises it with rules and enters operational state; stops at the
 * first failure and returns its status. Never touches the rules cache. */
VEGA_API int zerud_phy_interface_reactivate(uint32_t die, zerud_phy_port *port, uint32_t hrx_channel,
                                            vega_rules *rules);

/* ---- Signal-integrity defaults and updates ---- */

/* Fills the record inside the wrapper with the library's signal-integrity defaults for channels 0..count-1 and
 * the RX quality-check request (off while the platform setting or a safe marker file disables it, with a
 * [WARNING] in the device log). A count outside 0..8 changes nothing and is reported as [CRITICAL]. */
VEGA_API void zerud_update_si_settings(zerud_si_settings_wrapper *wrapper, int count);
/* Copies the line side's AN-related signal-integrity settings of cfg into rules before an update. */
VEGA_API void zerud_phy_update_autoneg_si_settings(zerud_phy_port *port, zerud_phy_intf_cfg *cfg, vega_rules *rules);
/* Applies the FEC request (fec_update 1) or the AN request of cfg to the running interface and reactivates it
 * when something changes. 0 when nothing needed changing; -1; the query's or the reactivation's status. */
VEGA_API int zerud_phy_fec_autoneg_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg);
/* Switches line AN and link training of the running interface to line.an_enable. 0, -1 (no interface), the
 * query's status or the OR of the three SDK calls. Never touches the rules cache. */
VEGA_API int zerud_phy_autoneg_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg);

/* ---- Port queries and the RX quality check ---- */

/* line.tx_squelch = the LTX channels of line.tx_lanes whose TX squelch is enabled (untouched for no lanes). 0. */
VEGA_API int zerud_phy_get_tx_rx_squelch(zerud_phy_port *port, zerud_phy_intf_cfg *cfg);
/* port_mode and the HTX, LRX and LTX bitmaps from the running rules (host.rx_lanes kept; port_mode 5 when it
 * cannot be named). 0; -1 without an interface; the query's status. */
VEGA_API int zerud_phy_get_hw_config(zerud_phy_port *port, zerud_phy_intf_cfg *cfg);
/* update 0 prints the QC configuration of the die; else switches the QC of one side (line when is_line_side)
 * on or off or changes its threshold from line_qc / host_qc. 0; the QC query's or write's status. */
VEGA_API int zerud_phy_snr_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg, uint8_t is_line_side,
                                  uint8_t update);
/* Prints the QC rule and the per-channel QC statistics of the host side, then of the line side. */
VEGA_API void za115050_display_snr_config(uint32_t die);
/* "VEGA_FEC_TYPE_FIRECODE", "VEGA_FEC_TYPE_RS528", "VEGA_FEC_TYPE_RS544", else "VEGA_FEC_TYPE_UNKNOWN". */
VEGA_API const char *za115050_dbg_get_fec_type_str(int type);

/* The debug shell: runs the first command whose keyword begins command on port of instance and collects what it
 * prints into out. On entry *size is out's capacity, on return the number of text bytes written (the NUL not
 * counted; out is always terminated). The header and footer lines go outside out. Commands run one at a time
 * under the context's mutex. Returns the command's result; 0 for help and for an instance above 31 or a port
 * above 1 (*size untouched); -1 for a NULL out, size or command or a *size of 0 or less (reported, *size
 * untouched); the mutex call's error when taking or releasing it failed. Some commands change the port
 * (loopback, PRBS, SNR monitors, MCU log settings) and can download firmware: the host decides who may call it. */
VEGA_API int32_t zerud_phy_debug(uint32_t instance, uint8_t port, const char *command, char *out, int32_t *size);

VEGA_END_DECLS

#endif
