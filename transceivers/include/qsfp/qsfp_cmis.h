/* libqsfpdrv: the QSFP-DD (CMIS) driver, its data-path and operating-mode control, the CDB command engine and
 * the coherent-module driver. The slot functions take the port context and run under the port lock of the
 * dispatch wrappers (qsfpdrv.h); the exported helpers below are what the platform layer and tests call. */
#ifndef QSFP_CMIS_H
#define QSFP_CMIS_H

#include <stdint.h>

#include "qsfp/qsfpdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- QSFP-DD operating modes ---- */
#define QSFP_DD_OPER_MODE_DEFAULT 0u
#define QSFP_DD_OPER_MODE_1X400 7u
#define QSFP_DD_OPER_MODE_8X50 13u
#define QSFP_DD_OPER_MODE_4X100 14u
#define QSFP_DD_OPER_MODE_2X100 15u

/* CMIS configuration timed out. */
#define QSFP_DD_ECONFIG_TIMEOUT 62

/* ---- CDB ---- */

/* The caller's command record. command: 0 query; 400/401 download; 402 run; 403 commit; 404/405 download and
 * run; 406/407 download, run and commit. file_name: a bare file name in QSFP_DD_CDB_IMAGE_DIR. */
typedef struct cdb_cmd_info {
  uint32_t command;
  uint8_t reserved[12];
  const char *file_name;
  char *result;
  uint32_t result_size;
  uint32_t *result_len;
} cdb_cmd_info;

/* One CDB command as sent to page 9Fh. */
typedef struct cdb_cmd_block {
  uint16_t cmd_id;
  uint16_t epl_len;
  uint8_t lpl_len;
  uint8_t lpl[120];
} cdb_cmd_block;

/* Firmware images are read only from this directory of the run directory, by bare file name. */
#define QSFP_DD_CDB_IMAGE_DIR "/misc/disk1/optics_fw"
/* The largest module firmware image downloaded (read whole into memory first): far above any module's. */
#define QSFP_DD_CDB_IMAGE_MAX (64u * 1024u * 1024u)
/* The CDB step log. */
#define QSFP_DD_CDB_LOG_FILE "/tmp/cdb_cmd.debug"

QSFP_API int qsfp_dd_cdb_cmd_execute(qsfp_port_ctx *ctx, cdb_cmd_info *info);
QSFP_API int qsfp_dd_cdb_cmd_send(qsfp_port_ctx *ctx, cdb_cmd_block *blk, cdb_cmd_info *info);
QSFP_API void qsfp_dd_cdb_cmd_report(qsfp_port_ctx *ctx, const char *text, cdb_cmd_info *info);
QSFP_API void qsfp_dd_cdb_cmd_debug_log_file(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The check code of a command: ones' complement of the 8-bit sum of the header and LPL, code byte as 0. */
QSFP_API uint8_t qsfp_dd_cdb_check_code(const cdb_cmd_block *blk);

/* ---- CMIS module driver (table qsfp_dd_fvt) ---- */
QSFP_API int qsfp_dd_port_device_init(qsfp_port_ctx *ctx, uint32_t hw_init);
QSFP_API int qsfp_dd_port_get_type(qsfp_port_ctx *ctx, uint32_t *type, char *text, uint32_t size,
                                   int32_t *qualified, int32_t *defaulted);
QSFP_API int qsfp_dd_port_get_hw_status(qsfp_port_ctx *ctx, qsfp_port_hw_status_rec *rec);
QSFP_API int qsfp_dd_port_get_hw_info(qsfp_port_ctx *ctx, qsfp_port_hw_info_rec *out);
QSFP_API int qsfp_dd_port_reg_decode(qsfp_port_ctx *ctx, char **text, int32_t *len, char *buffer);
QSFP_API int qsfp_dd_port_cdb_execute(qsfp_port_ctx *ctx, void *cmd);
QSFP_API void qsfp_dd_port_identify_type(qsfp_port_ctx *ctx, const uint8_t *image);
QSFP_API uint32_t qsfp_dd_port_update_coherent_moudle_type(qsfp_port_ctx *ctx);
QSFP_API void qsfp_dd_port_save_vendor_info(qsfp_port_ctx *ctx, const uint8_t *name, const uint8_t *serial,
                                            const uint8_t *part_number, const uint8_t *revision,
                                            const uint8_t *oui, const uint8_t *date);

/* ---- Data paths and operating modes ---- */
QSFP_API int qsfp_dd_port_get_default_oper_mode(qsfp_port_ctx *ctx, uint32_t *mode);
QSFP_API int qsfp_dd_port_oper_mode_2_app_sel_code(qsfp_port_ctx *ctx, uint32_t mode, uint8_t *code);
QSFP_API int qsfp_dd_port_find_app_sel_code(qsfp_port_ctx *ctx, uint32_t speed, uint32_t media_lanes,
                                            uint8_t *code);
QSFP_API int qsfp_dd_port_mode_config(qsfp_port_ctx *ctx, uint32_t mode);
QSFP_API int qsfp_dd_port_modify_si_values(qsfp_port_ctx *ctx, uint8_t tx_eq_map, const uint8_t *tx_eq,
                                           uint8_t pre_map, const uint8_t *pre, uint8_t post_map,
                                           const uint8_t *post, uint8_t amp_map, const uint8_t *amp);
QSFP_API int qsfp_dd_port_disable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_port_enable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_port_deinit_disable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_port_deinit_enable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_port_datapath_ctrl(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_dd_port_datapath_deinit_ctrl(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_dd_port_deactivate(qsfp_port_ctx *ctx, uint32_t mode);
QSFP_API int qsfp_dd_port_datapath_init(qsfp_port_ctx *ctx, uint8_t app_code, uint32_t explicit_ctl);
QSFP_API int qsfp_dd_port_apply_si(qsfp_port_ctx *ctx, uint8_t app_code);
QSFP_API int qsfp_dd_port_set_low_power(qsfp_port_ctx *ctx, uint32_t set);
/* Configuration-status text of a CMIS status nibble. */
QSFP_API const char *qsfp_dd_config_status_str(uint8_t status);

/* ---- Coherent modules (table qsfp_dd_coh_dsp_fvt) ---- */

/* The caller's records of slots 22-24. */
typedef struct qsfp_coh_traffic_cfg {
  uint32_t words[7];
  uint32_t flags; /* bits 1-7 */
} qsfp_coh_traffic_cfg;

typedef struct qsfp_coh_perf_mon_cfg {
  uint8_t cfg[4]; /* cfg[1]: performance monitoring enabled */
  uint32_t flags; /* bits 1-4 */
} qsfp_coh_perf_mon_cfg;

#define QSFP_COH_CFG_LASER_CHANGE 0x200u
typedef struct qsfp_coh_module_cfg {
  int32_t tx_power, cd_min, cd_max;
  uint32_t frequency;
  uint8_t opt_lb_internal, opt_lb_line, dsp_lb_internal, dsp_lb_line;
  uint8_t laser_state;
  uint8_t pad[3];
  uint32_t flags; /* bits 1-8 passed on; QSFP_COH_CFG_LASER_CHANGE asks for a laser change */
} qsfp_coh_module_cfg;

typedef struct qsfp_coh_thresholds_cfg {
  int32_t rx_power_th, rx_max_power_th, tx_power_th, tx_high_power_th, lbc_th, cd_low_th, cd_high_th;
  int32_t osnr_low_th, dgd_high_th;
  uint32_t flags; /* bits 1-9 */
} qsfp_coh_thresholds_cfg;

QSFP_API uint32_t coherent_calculate_RSIP_slot(qsfp_port_ctx *ctx);
QSFP_API int coherent_module_init(qsfp_port_ctx *ctx);
QSFP_API int coherent_module_i2c_read(void *port, uint32_t offset, uint32_t len, uint8_t *buf);
QSFP_API int coherent_module_i2c_write(void *port, uint32_t offset, uint32_t len, uint8_t *buf);
QSFP_API int coherent_module_read_status_pin(void *port, uint32_t *value);
QSFP_API int coherent_module_read_ctrl_pin(void *port, uint32_t *value);
QSFP_API int coherent_module_write_ctrl_pin(void *port, uint32_t value);
QSFP_API void coherent_module_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
QSFP_API void coherent_port_set_laser_state(qsfp_port_ctx *ctx, uint32_t on);

QSFP_API int qsfp_dd_coh_port_device_init(qsfp_port_ctx *ctx, uint32_t hw_init);
QSFP_API int qsfp_dd_coh_port_get_type(qsfp_port_ctx *ctx, uint32_t *type, char *text, uint32_t size,
                                       int32_t *qualified, int32_t *defaulted);
QSFP_API int qsfp_dd_coh_port_get_hw_status(qsfp_port_ctx *ctx, qsfp_port_hw_status_rec *rec);
QSFP_API int qsfp_dd_coh_port_get_hw_info(qsfp_port_ctx *ctx, qsfp_port_hw_info_rec *out);
QSFP_API int qsfp_dd_coh_port_disable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_coh_port_enable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t unused);
QSFP_API int qsfp_dd_coh_port_mode_config(qsfp_port_ctx *ctx, uint32_t mode);
QSFP_API int coherent_module_config_traffic(qsfp_port_ctx *ctx, void *rec);
QSFP_API int coherent_module_config_perf_mon(qsfp_port_ctx *ctx, void *rec);
QSFP_API int coherent_module_config_update(qsfp_port_ctx *ctx, void *cfg, void *thresholds);
QSFP_API int coherent_module_cdb_cmd_execute(qsfp_port_ctx *ctx, void *cmd);
QSFP_API int coherent_module_get_debug_info(qsfp_port_ctx *ctx, char *buf, uint32_t size, int32_t *len);
QSFP_API int coherent_module_reg_read_write(qsfp_port_ctx *ctx, uint32_t offset, uint32_t len, uint32_t page,
                                            uint8_t *buf, uint32_t is_read);
QSFP_API int coherent_module_delete_device(qsfp_port_ctx *ctx);
QSFP_API int qsfp_dd_coh_port_set_sim_alarms(qsfp_port_ctx *ctx, void *rec);
QSFP_API int qsfp_dd_coh_port_get_fw_update_progress(qsfp_port_ctx *ctx, void *a, void *b, void *c);
/* Fills the coherent block of a hardware-status record from the SDK's outputs (cfg, thr, extra unused, pm,
 * alarms, flags). */
QSFP_API void coherent_module_copy_hw_config_alarms_pm_data(qsfp_port_hw_status_rec *rec, const void *cfg,
                                                            const void *thr, const void *extra, const void *pm,
                                                            const uint32_t *alarms, const uint32_t *flags);

#ifdef __cplusplus
}
#endif

#endif
