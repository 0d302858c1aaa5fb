/* The optics syslog message catalogue: 31 records (facility "OPTICS", category "L2", ids 0x188a0000 to
 * 0x188a001e in the alphabetical order of their mnemonics), one accessor each, and the four rate-limit records.
 *
 * Raise a message with eqo_errmsg(<accessor>(), <the record's level>, args...). Text from the platform layer is
 * always an argument ("%s"), never the format. */
#ifndef OPTICS_SYSLOG_CATALOGUE_H
#define OPTICS_SYSLOG_CATALOGUE_H

#include <stddef.h>

#include "hostos/syslog/syslog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Severity levels of the catalogue's records. */
#define OPTICS_SYSLOG_CRIT 2
#define OPTICS_SYSLOG_ERR 3
#define OPTICS_SYSLOG_INFO 6

/* The message ids: 0x188a0000 + position. */
#define OPTICS_SYSLOG_ID_BASE 0x188a0000u
#define OPTICS_SYSLOG_COUNT 31

/* X-list of the catalogue in id order: (mnemonic in lower case, level, flag, format). */
#define OPTICS_SYSLOG_CATALOGUE(X)                                                                                  \
  X(backup_fpga_loaded, 3, 0, "Detected Backup FPGA image running on %s - %s")                                      \
  X(bad_fpga_image, 3, 0, "Detected bad %s image programmed in MI FPGA SPI flash in %s location: %s")               \
  X(breakout_not_supported_on_transceiver, 2, 0,                                                                    \
    "Incompatible Config!!!! Inserted Transceiver :%s does NOT support Breakout Config :%s")                        \
  X(breakout_unsupported_hw, 2, 0, "Breakout mode configured is not supported on the hardware being used")          \
  X(breakout_unsupported_module, 2, 0, "Breakout mode configured is not supported on the module inserted in port %s") \
  X(flash_init_failure, 3, 0, "Optics Driver Flash Initialization Failure (%s)")                                    \
  X(init_failed, 3, 0, "Optics Initialization failed Port %s ")                                                     \
  X(macsec_fips_post_cfg_changed, 3, 2,                                                                             \
    "Hw-module macsec-fips-post config mismatch, reload NODE to get the most recent config updated")                \
  X(macsec_fips_post_cfg_not_supported, 3, 2, "Hw-module macsec-fips-post config not supported on this LC")         \
  X(macsec_mode_cfg_changed, 3, 2,                                                                                  \
    "Hw-module macsec-mode config mismatch, reload NODE to get the most recent config updated")                     \
  X(macsec_mode_cfg_not_supported, 3, 2, "Hw-module macsec-mode config not supported on this LC")                   \
  X(macsec_power_allocation_failure, 2, 0,                                                                          \
    "%s : Interfaces not created due to lack of enough power for MACsec mode, please ensure system has enough "     \
    "power and retry")                                                                                              \
  X(module_and_port_speed_mismatch, 2, 0,                                                                           \
    "On port %s inserted module speed %dkbps mismatches with configured portmode speed %skbps")                     \
  X(module_not_supported, 3, 0, "Optics type %s not supported on port %d")                                          \
  X(notification_event, 6, 0, "Optics Info: %s")                                                                    \
  X(optics_presence_failure, 2, 0,                                                                                  \
    "%s. Unable to get optics presence from the hardware.  Affected port range: %d - %d. Reason: %s")               \
  X(platform_error, 3, 0, "%s")                                                                                     \
  X(port_speed_mismatch, 2, 0, "Optics speed %dkbps not supported on port %s")                                      \
  X(qdd_fpd_fw_upgrade_failed, 3, 0, "QDD ZR FPD Firmware upgrade failed on controller %d port %d (%s)")            \
  X(qdd_fw_upgrade_done, 2, 0, "QDD Firmware upgrade completed successfully on %s")                                 \
  X(qdd_fw_upgrade_failed, 3, 0,                                                                                    \
    "QDD Firmware upgrade failed on %s (download_progress[%d] commit_progress[%d] Reason [%s]")                     \
  X(qdd_fw_upgrade_started, 6, 0, "QDD Firmware upgrade started on %s ")                                            \
  X(qdd_powercycle, 6, 0,                                                                                           \
    "Do Transceiver disable/enable(Module powercycle) on controller %d port %d for proper functioning of the "      \
    "module with new firmware")                                                                                     \
  X(qdd_trans_disb_failed, 3, 0,                                                                                    \
    "FW Upgrade is currently running for %s.Transceiver Disable config will be delayed until firmware upgrade "     \
    "completes")                                                                                                    \
  X(qsfp_power_allocation_failure, 2, 0, "Not enough power available to enable Optics %s")                          \
  X(slice_not_ready, 3, 0, "Slices of this card not initialized yet")                                               \
  X(standby_data_sync, 3, 0, "Failed to synchronize data on the standby - restarting.  Error: %d - %s")             \
  X(transceiver_disabled, 6, 0, "Optics module %s type %s serial number %s disabled %s")                            \
  X(transceiver_enabled, 6, 0, "Optics module %s type %s serial number %s enabled %s")                              \
  X(transceiver_inserted, 6, 0, "Optics module %s type %s serial number %s inserted %s")                            \
  X(transceiver_removed, 2, 0, "Optics module %s type %s serial number %s removed %s")

/* One accessor per record: the record's address, constant for the life of the process. */
#define OPTICS_SYSLOG_DECLARE_GETFN(name, level, flag, format) \
  const eqo_msg_rec_type *eqo_msg_rec_optics_##name##_getfn(void);
OPTICS_SYSLOG_CATALOGUE(OPTICS_SYSLOG_DECLARE_GETFN)
#undef OPTICS_SYSLOG_DECLARE_GETFN

/* The four rate-limit records (written by the syslog service). */
eqo_msg_limit_type *eqo_msg_limit_optics_notification_event_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_optics_standby_data_sync_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_optics_transceiver_enabled_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_optics_transceiver_inserted_getfn(void);

/* Record at a position 0..30 (id order), or NULL. */
const eqo_msg_rec_type *optics_syslog_catalogue_at(size_t pos);

#ifdef __cplusplus
}
#endif

#endif
