// The optics syslog catalogue: every record byte for byte, the rate-limit records, and raising through the
// syslog recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostos/syslog/syslog_ctl.h"
#include "optics_syslog_catalogue.h"
#include "opticsmgr_test.h"

namespace {

// One row of the expected catalogue. The row's position in kExpected doubles as the record's
// number, so moving or dropping a row shifts the ids checked for those after it.
struct Expected {
  // Kept as a function pointer and not as its result, so the test can call the accessor twice and
  // compare the two pointers.
  const eqo_msg_rec_type *(*getfn)(void);
  const char *mnemonic;
  // Level and flag are held apart here and packed by the test: level 3 with flag 2 must appear in
  // the record as severity 0x30002.
  int level;
  int flag;
  // Compared as a whole string, so details such as the blank that ends the INIT_FAILED format are
  // part of what must match.
  const char *format;
};

// Written out from the catalogue's contract, in id order.
const Expected kExpected[] = {
    {eqo_msg_rec_optics_backup_fpga_loaded_getfn, "BACKUP_FPGA_LOADED", 3, 0,
     "Detected Backup FPGA image running on %s - %s"},
    {eqo_msg_rec_optics_bad_fpga_image_getfn, "BAD_FPGA_IMAGE", 3, 0,
     "Detected bad %s image programmed in MI FPGA SPI flash in %s location: %s"},
    {eqo_msg_rec_optics_breakout_not_supported_on_transceiver_getfn, "BREAKOUT_NOT_SUPPORTED_ON_TRANSCEIVER", 2, 0,
     "Incompatible Config!!!! Inserted Transceiver :%s does NOT support Breakout Config :%s"},
    {eqo_msg_rec_optics_breakout_unsupported_hw_getfn, "BREAKOUT_UNSUPPORTED_HW", 2, 0,
     "Breakout mode configured is not supported on the hardware being used"},
    {eqo_msg_rec_optics_breakout_unsupported_module_getfn, "BREAKOUT_UNSUPPORTED_MODULE", 2, 0,
     "Breakout mode configured is not supported on the module inserted in port %s"},
    {eqo_msg_rec_optics_flash_init_failure_getfn, "FLASH_INIT_FAILURE", 3, 0,
     "Optics Driver Flash Initialization Failure (%s)"},
    {eqo_msg_rec_optics_init_failed_getfn, "INIT_FAILED", 3, 0, "Optics Initialization failed Port %s "},
    {eqo_msg_rec_optics_macsec_fips_post_cfg_changed_getfn, "MACSEC_FIPS_POST_CFG_CHANGED", 3, 2,
     "Hw-module macsec-fips-post config mismatch, reload NODE to get the most recent config updated"},
    {eqo_msg_rec_optics_macsec_fips_post_cfg_not_supported_getfn, "MACSEC_FIPS_POST_CFG_NOT_SUPPORTED", 3, 2,
     "Hw-module macsec-fips-post config not supported on this LC"},
    {eqo_msg_rec_optics_macsec_mode_cfg_changed_getfn, "MACSEC_MODE_CFG_CHANGED", 3, 2,
     "Hw-module macsec-mode config mismatch, reload NODE to get the most recent config updated"},
    {eqo_msg_rec_optics_macsec_mode_cfg_not_supported_getfn, "MACSEC_MODE_CFG_NOT_SUPPORTED", 3, 2,
     "Hw-module macsec-mode config not supported on this LC"},
    {eqo_msg_rec_optics_macsec_power_allocation_failure_getfn, "MACSEC_POWER_ALLOCATION_FAILURE", 2, 0,
     "%s : Interfaces not created due to lack of enough power for MACsec mode, please ensure system has enough "
     "power and retry"},
    {eqo_msg_rec_optics_module_and_port_speed_mismatch_getfn, "MODULE_AND_PORT_SPEED_MISMATCH", 2, 0,
     "On port %s inserted module speed %dkbps mismatches with configured portmode speed %skbps"},
    {eqo_msg_rec_optics_module_not_supported_getfn, "MODULE_NOT_SUPPORTED", 3, 0,
     "Optics type %s not supported on port %d"},
    {eqo_msg_rec_optics_notification_event_getfn, "NOTIFICATION_EVENT", 6, 0, "Optics Info: %s"},
    {eqo_msg_rec_optics_optics_presence_failure_getfn, "OPTICS_PRESENCE_FAILURE", 2, 0,
     "%s. Unable to get optics presence from the hardware.  Affected port range: %d - %d. Reason: %s"},
    {eqo_msg_rec_optics_platform_error_getfn, "PLATFORM_ERROR", 3, 0, "%s"},
    {eqo_msg_rec_optics_port_speed_mismatch_getfn, "PORT_SPEED_MISMATCH", 2, 0,
     "Optics speed %dkbps not supported on port %s"},
    {eqo_msg_rec_optics_qdd_fpd_fw_upgrade_failed_getfn, "QDD_FPD_FW_UPGRADE_FAILED", 3, 0,
     "QDD ZR FPD Firmware upgrade failed on controller %d port %d (%s)"},
    {eqo_msg_rec_optics_qdd_fw_upgrade_done_getfn, "QDD_FW_UPGRADE_DONE", 2, 0,
     "QDD Firmware upgrade completed successfully on %s"},
    {eqo_msg_rec_optics_qdd_fw_upgrade_failed_getfn, "QDD_FW_UPGRADE_FAILED", 3, 0,
     "QDD Firmware upgrade failed on %s (download_progress[%d] commit_progress[%d] Reason [%s]"},
    {eqo_msg_rec_optics_qdd_fw_upgrade_started_getfn, "QDD_FW_UPGRADE_STARTED", 6, 0,
     "QDD Firmware upgrade started on %s "},
    {eqo_msg_rec_optics_qdd_powercycle_getfn, "QDD_POWERCYCLE", 6, 0,
     "Do Transceiver disable/enable(Module powercycle) on controller %d port %d for proper functioning of the module "
     "with new firmware"},
    {eqo_msg_rec_optics_qdd_trans_disb_failed_getfn, "QDD_TRANS_DISB_FAILED", 3, 0,
     "FW Upgrade is currently running for %s.Transceiver Disable config will be delayed until firmware upgrade "
     "completes"},
    {eqo_msg_rec_optics_qsfp_power_allocation_failure_getfn, "QSFP_POWER_ALLOCATION_FAILURE", 2, 0,
     "Not enough power available to enable Optics %s"},
    {eqo_msg_rec_optics_slice_not_ready_getfn, "SLICE_NOT_READY", 3, 0, "Slices of this card not initialized yet"},
    {eqo_msg_rec_optics_standby_data_sync_getfn, "STANDBY_DATA_SYNC", 3, 0,
     "Failed to synchronize data on the standby - restarting.  Error: %d - %s"},
    {eqo_msg_rec_optics_transceiver_disabled_getfn, "TRANSCEIVER_DISABLED", 6, 0,
     "Optics module %s type %s serial number %s disabled %s"},
    {eqo_msg_rec_optics_transceiver_enabled_getfn, "TRANSCEIVER_ENABLED", 6, 0,
     "Optics module %s type %s serial number %s enabled %s"},
    {eqo_msg_rec_optics_transceiver_inserted_getfn, "TRANSCEIVER_INSERTED", 6, 0,
     "Optics module %s type %s serial number %s inserted %s"},
    {eqo_msg_rec_optics_transceiver_removed_getfn, "TRANSCEIVER_REMOVED", 2, 0,
     "Optics module %s type %s serial number %s removed %s"},
};

TEST(SyslogCatalogue, EveryRecordByteForByte) {
  // Stops the test before the loop when the number of rows changes, since the loop runs to a
  // literal 31 and would read past a shorter table.
  ASSERT_EQ(31u, sizeof kExpected / sizeof kExpected[0]);
  for (size_t i = 0; i < 31; ++i) {
    const Expected &e = kExpected[i];
    const eqo_msg_rec_type *r = e.getfn();
    ASSERT_NE(nullptr, r) << e.mnemonic;
    EXPECT_EQ(r, e.getfn()) << "one record for the life of the process";
    // Lookup by position and the named accessor must lead to the same object, not to two equal
    // copies.
    EXPECT_EQ(r, optics_syslog_catalogue_at(i));
    EXPECT_EQ(0u, r->reserved0);
    EXPECT_STREQ(e.format, r->format) << e.mnemonic;
    EXPECT_STREQ("OPTICS", r->facility);
    EXPECT_STREQ("L2", r->category);
    EXPECT_STREQ(e.mnemonic, r->mnemonic);
    // The level sits from bit 16 up and the flag in the low bits: BACKUP_FPGA_LOADED gives
    // 0x30000, MACSEC_MODE_CFG_CHANGED 0x30002.
    EXPECT_EQ((uint64_t)e.level << 16 | (uint64_t)e.flag, r->severity) << e.mnemonic;
    EXPECT_EQ(0u, r->reserved1);
    // Ids run without gaps from the base: NOTIFICATION_EVENT at index 14 has 0x188a000e. A record
    // inserted in the middle would therefore renumber those behind it.
    EXPECT_EQ(0x188a0000u + i, r->id) << e.mnemonic;
    if (i > 0) {
      // Strictly less, so a duplicate mnemonic fails as well as one out of order. Row 0 has no
      // predecessor to compare with.
      EXPECT_LT(strcmp(kExpected[i - 1].mnemonic, e.mnemonic), 0) << "alphabetical";
    }
  }
  EXPECT_EQ(nullptr, optics_syslog_catalogue_at(31));
  EXPECT_EQ(0x188a001eu, eqo_msg_rec_optics_transceiver_removed_getfn()->id);
}

TEST(SyslogCatalogue, RateLimitRecords) {
  struct Case {
    const eqo_msg_rec_type *rec;
    eqo_msg_limit_type *limit;
    // Compared with interval_s of the limit: 1 for the standby data-sync message, 0 for the other
    // three.
    uint32_t first_word;
  } cases[] = {
      {eqo_msg_rec_optics_notification_event_getfn(), eqo_msg_limit_optics_notification_event_getfn(), 0},
      {eqo_msg_rec_optics_standby_data_sync_getfn(), eqo_msg_limit_optics_standby_data_sync_getfn(), 1},
      {eqo_msg_rec_optics_transceiver_enabled_getfn(), eqo_msg_limit_optics_transceiver_enabled_getfn(), 0},
      {eqo_msg_rec_optics_transceiver_inserted_getfn(), eqo_msg_limit_optics_transceiver_inserted_getfn(), 0},
  };
  size_t limited = 0;
  // Counts over the whole catalogue, so a record outside the four cases that gained a limit is
  // noticed too.
  for (size_t i = 0; i < 31; ++i) limited += optics_syslog_catalogue_at(i)->limit != nullptr ? 1 : 0;
  EXPECT_EQ(4u, limited);
  for (const Case &c : cases) {
    // Has to come first: if the accessor and the record's link were both null, the next comparison
    // would pass and the one after it would read through the null pointer.
    ASSERT_NE(nullptr, c.limit);
    EXPECT_EQ(c.limit, c.rec->limit) << c.rec->mnemonic;
    EXPECT_EQ(c.first_word, c.limit->interval_s) << c.rec->mnemonic;
  }
}

using SyslogRaiseTest = optest::OpticsMgrTest;

TEST_F(SyslogRaiseTest, InsertedTwiceWithinItsLimitSendsOneCopy) {
  // The second raise below is expected to be held back, which needs rate limiting switched on.
  syslog_ctl_set_rate_limit(1);
  const eqo_msg_rec_type *r = eqo_msg_rec_optics_transceiver_inserted_getfn();
  EXPECT_EQ(0, eqo_errmsg(r, OPTICS_SYSLOG_INFO, "Optics0/0/0/1", "QSFP28", "ABC123", ""));
  // Same record and same arguments again. The 1 marks the copy that was not sent, as the message
  // count of one confirms.
  EXPECT_EQ(1, eqo_errmsg(r, OPTICS_SYSLOG_INFO, "Optics0/0/0/1", "QSFP28", "ABC123", ""));
  ASSERT_EQ(1u, syslog_ctl_count());
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(0, &m));
  // 0x1d is 29, the position of TRANSCEIVER_INSERTED in the table above.
  EXPECT_EQ(0x188a001du, m.id);
  EXPECT_EQ(6, m.severity);
  EXPECT_STREQ("TRANSCEIVER_INSERTED", m.mnemonic);
  // The fourth argument is empty, so the text ends in the blank that the format has before its
  // last %s.
  EXPECT_STREQ("Optics module Optics0/0/0/1 type QSFP28 serial number ABC123 inserted ", m.text);
}

TEST_F(SyslogRaiseTest, PlatformTextIsAnArgumentNeverTheFormat) {
  // Limiting is off so that neither message can be held back; NOTIFICATION_EVENT is one of the
  // four records with a limit.
  syslog_ctl_set_rate_limit(0);
  // Taken as a format, %s would read an argument that was not passed and %n would write through
  // one. The record's own "%s" must print the text unchanged.
  eqo_errmsg(eqo_msg_rec_optics_platform_error_getfn(), OPTICS_SYSLOG_ERR, "bad %s%n text");
  // Read as a format, "% d" is a valid integer conversion with the space flag, so those characters
  // would be replaced by a number.
  eqo_errmsg(eqo_msg_rec_optics_notification_event_getfn(), OPTICS_SYSLOG_INFO, "100% done");
  ASSERT_EQ(2u, syslog_ctl_count());
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(0, &m));
  EXPECT_STREQ("bad %s%n text", m.text);
  ASSERT_EQ(0, syslog_ctl_get(1, &m));
  EXPECT_STREQ("Optics Info: 100% done", m.text);
}

}  // namespace
