// The card's FPD devices: the device map and its lookups, the device records built from the line-card
// description against the simulated card's flash maps, entity-id registration, versions and metadata, FPD
// driver registration (card init, module insertion and removal) and the driver's callbacks, checked against the
// simulated inventory service, FPD driver service and flash.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fpd_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/fpd/fpd.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "hostos/sim/fpd/fpd_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread.h"
#include "optics_coh_records.h"
#include "optics_inventory.h"

namespace {

using fpdtest::FpdDevTest;
using fpdtest::syslogs;
using invtest::traced;

// Ties port numbers, device type codes and map indexes together. A module on port p has type p + 4
// and index p + 2, so port 35 gives type 39 and index 37, the last entry. Other tests rely on this
// offset when they pair dev(4) with fpga_inst[2].
TEST(FpdMap, TheMapAndItsLookups) {
  const optics_fpd_map_entry *m = optics_fpd_map();
  EXPECT_STREQ("MIFPGA", m[0].name);
  EXPECT_STREQ("DC_MIFPGA", m[1].name);
  EXPECT_STREQ("QDD_FW_C0_P00", m[2].name);
  EXPECT_STREQ("QDD_FW_C0_P35", m[37].name);
  // The literal holds 13 characters and three explicit NULs, so comparing 16 bytes covers the
  // whole padded name, which a string comparison would not.
  EXPECT_EQ(0, memcmp(m[9].name, "QDD_FW_C0_P07\0\0\0", 16)) << "NUL-padded";
  struct Row {
    uint32_t ctrl, port, type;
    int index;
  };
  // Ports 38 and 39 stand for the two FPGA entries, with types 0 and 2. A port or controller
  // outside the map gives type 40, which the second lookup turns into -1, so callers can chain the
  // two calls without a check in between.
  const Row rows[] = {{0, 38, 0, 0}, {0, 39, 2, 1}, {0, 0, 4, 2}, {0, 35, 39, 37},
                      {1, 0, 40, -1}, {0, 36, 40, -1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.ctrl << "/" << r.port);
    EXPECT_EQ(r.type, optics_fpd_devtype_by_port(r.ctrl, r.port));
    EXPECT_EQ(r.index, optics_fpd_map_index_by_devtype(r.type));
  }
  // Types 1 and 3 lie between valid codes and have no entry, so a range check on the type alone
  // would accept codes the map does not hold.
  for (uint32_t t : {1u, 3u, 41u}) EXPECT_EQ(-1, optics_fpd_map_index_by_devtype(t)) << t;
  // Only the 36 module types, 4 to 39, use the flash callback set. The FPGA types 0 and 2 and the
  // out-of-range code 40 must give 0.
  for (uint32_t t = 0; t <= 40; ++t) EXPECT_EQ(t >= 4 && t <= 39 ? 1 : 0, optics_fpd_flash_cb_set(t)) << t;
}

// Checks the fields of freshly built records. UNREAD and UNKNOWN are different markers: after a
// build the FPGA's running version is already UNKNOWN, while its installed version is still
// UNREAD.
TEST_F(FpdDevTest, RecordsComeFromTheDescriptionMatchedAgainstBothFlashMaps) {
  usual_card();
  const optics_fpd_data *f = dev(0);
  const optics_fpd_data *q = dev(4);
  ASSERT_NE(nullptr, f);
  ASSERT_NE(nullptr, q);
  EXPECT_STREQ("MIFPGA", f->name);
  EXPECT_EQ(6u, f->name_len);
  EXPECT_EQ(1u, f->upgrade_seq);
  EXPECT_EQ(3u, f->hw_version[0]) << "card revision word, high half";
  EXPECT_EQ(4u, f->hw_version[1]);
  EXPECT_EQ(OPTICS_FPD_VERSION_UNREAD, q->hw_version[0]) << "modules have their own hardware version";
  EXPECT_EQ(OPTICS_FPD_VERSION_UNKNOWN, f->running_version[0]);
  EXPECT_EQ(OPTICS_FPD_VERSION_UNREAD, f->installed_version[1]);
  EXPECT_EQ(1u, f->reported_flag);
  EXPECT_EQ(2u, f->eid.rack);
  EXPECT_EQ(1u, f->eid.slot);
  // The lookup must return the record itself and not a copy, because callers change state through
  // the pointer.
  EXPECT_EQ(f, optics_get_fpd_data_by_inv_eid(&f->eid));
  EXPECT_EQ(nullptr, optics_get_fpd_data_by_inv_eid(nullptr));
  // A type with no record gives a null pointer and an error trace, so every caller has to check
  // the result.
  EXPECT_EQ(nullptr, dev(39));
  EXPECT_TRUE(traced("optics_err", "Cannot find FPD data from provided slot 1 and device_type 39"));
}

TEST_F(FpdDevTest, ADaughterCardBoardBuildsFromTheSecondPassOnly) {
  fpd_ids({"MIFPGA", "DC_MIFPGA"});
  // Both maps list MIFPGA but with different sequences, 0 here and 1 in the next. The sequence
  // that ends up in the record therefore shows which map it was built from.
  map(0, 0, {{0, "MIFPGA", 0}}, 1);
  map(0, 2, {{0, "MIFPGA", 1}, {2, "DC_MIFPGA", 0}}, 2);
  hostos_card_fpd_set_instances(2);
  ASSERT_EQ(0, build());
  ASSERT_EQ(2u, optics_fpd_devs()->fpd_count);
  EXPECT_EQ(1u, dev(0)->upgrade_seq) << "from the kind-2 map";
}

TEST_F(FpdDevTest, BadDescriptionsAndMapsLeaveNoRecords) {
  struct Row {
    const char *what;
    std::vector<std::string> ids;
    std::vector<hostos_card_fpd_entry> set0;
    uint32_t expected;
    const char *text;
  };
  // In the first row one id matches one entry while the map promises two. In the second the count
  // expected is 0 and so is the count found, yet a card without any device is still an error.
  const Row rows[] = {
      {"count mismatch", {"MIFPGA"}, {{0, "MIFPGA", 0}}, 2,
       "Mismatch FPD count of 1 parsed from XML for 0/1/CPU0 - expected count = 2"},
      {"no map", {"MIFPGA"}, {}, 0, "Failed adding FPD EID count 0 for 0/1/CPU0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    fpd_ids(r.ids);
    map(0, 0, r.set0, r.expected);
    // A stale count is planted so that the 0 checked below proves a failed build clears the count,
    // and does not merely leave it untouched.
    optics_fpd_devs()->fpd_count = 7;
    std::string text;
    EXPECT_EQ(CERR_POSIX_EINVAL, build(&text));
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(0u, optics_fpd_devs()->fpd_count);
    // Each build opens a parser, so this one is closed and its pointer cleared before the next row
    // builds again.
    inv_parser_hal_close_file(parser_);
    parser_ = nullptr;
  }
}

// Outside input from the platform: an id matching two entries fills one record; unnamed entries and device
// types beyond the codes are skipped; the 40th record is the last.
TEST_F(FpdDevTest, RepeatedIdsBadEntriesAndTheFortyLimit) {
  fpd_ids({"MIFPGA"});
  // The entries are tried in order: the first has no name, the second has type 99, the third is
  // taken with type 0. The fourth also matches the id but must not add a second record or replace
  // the first.
  map(0, 0, {{0, nullptr, 0}, {99, "MIFPGA", 0}, {0, "MIFPGA", 0}, {2, "MIFPGA", 1}}, 1);
  ASSERT_EQ(0, build());
  EXPECT_EQ(1u, optics_fpd_devs()->fpd_count) << "one record per entity id";
  EXPECT_EQ(0u, optics_fpd_devs()->fpd_data[0].dev_type) << "the first valid match";

  inv_parser_hal_close_file(parser_);
  parser_ = nullptr;
  std::vector<std::string> many;
  // 45 ids are offered against a single map entry whose name is only their common beginning. Each
  // id matches it, so the limit of 40 is reached with ids left over, and the build still succeeds
  // with a trace.
  for (int i = 0; i < 45; ++i) many.push_back("QDD_FW_C0_P" + std::to_string(i));
  fpd_ids(many);
  map(0, 0, {}, 0);
  map(1, 0, {{4, "QDD_FW_C0_P", 2}}, 40);
  ASSERT_EQ(0, build());
  EXPECT_EQ(40u, optics_fpd_devs()->fpd_count);
  EXPECT_TRUE(traced("optics_inv_err",
                     "Maximum number of 40 FPD image parsed from XML file, skipping rest of FPD entries"));
}

// Registration walks the sequence numbers from count - 1 down to 0. With two records it looks for
// 1, finds none and traces that, then registers 0. A gap does not stop the walk or make the call
// fail.
TEST_F(FpdDevTest, EntityIdsAreRegisteredFromTheHighestSequenceDown) {
  fpd_ids({"MIFPGA", "QDD_FW_C0_P00"});
  map(0, 0, {{0, "MIFPGA", 0}}, 1);
  map(1, 0, {{4, "QDD_FW_C0_P00", 3}}, 1);  // sequences 0 and 3 of two devices: 1 is a gap
  ASSERT_EQ(0, build());
  const uint64_t before = hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID);
  EXPECT_EQ(0, optics_fpd_register_eids(ctx_));
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID) - before) << "sequence 3 is beyond count - 1";
  EXPECT_TRUE(traced("optics_inv_err", "Could not find FPD image with upgrade sequence of 1"));
  EXPECT_EQ(invtest::morl_text(optics_fpd_devs()->fpd_data[0].eid), hostos_cpmi_last_eid_text(0));
  EXPECT_TRUE(traced("optics_inv", "Finished sending EID registration to inventory"));

  // One registration carries the card's rack and slot, whatever the record's id says; the record keeps its id.
  inv_eid &eid = optics_fpd_devs()->fpd_data[0].eid;
  // Keeps the true id so that it can be compared with what was sent and put back afterwards.
  const inv_eid own = eid;
  eid.rack = 9;
  eid.slot = 7;
  const std::string stranger = invtest::morl_text(eid);
  ASSERT_EQ(0, optics_inv_register_fpd_eid(&optics_fpd_devs()->fpd_data[0], "MIFPGA"));
  EXPECT_EQ(1u, hostos_cpmi_last_eid_count());
  EXPECT_EQ(invtest::morl_text(own), hostos_cpmi_last_eid_text(0)) << "not " << stranger;
  // The rack and slot are replaced only in what is sent; the record still holds the 9 written
  // above.
  EXPECT_EQ(9u, eid.rack);
  eid = own;

  // Without a connection the call must fail at once and name the device and the card in the trace,
  // so the caller can tell which registration is missing.
  ctx_->cpmi_connected = 0;
  EXPECT_EQ(-1, optics_inv_register_fpd_eid(&optics_fpd_devs()->fpd_data[0], "MIFPGA"));
  EXPECT_TRUE(traced("optics_inv_err", "Not connected to CPMI service to register MIFPGA FPD EID for 0/1/CPU0"));
}

// Covers a good metadata read first, then one where the read keeps failing until the tries run
// out. The order matters, as the failure set up in the second part is not cleared again.
TEST_F(FpdDevTest, MetadataIsTriedSixTimesAndAFailedCheckMarksTheVersionUnknown) {
  usual_card();
  optics_fpd_data *f = dev(0);
  hostos_card_fpd_set_installed(0, 7, 3);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_COLD_RESET, 1);
  EXPECT_EQ(0, optics_fpd_version_get(f, ctx_));
  EXPECT_EQ(7u, f->installed_version[0]);
  EXPECT_EQ(3u, f->installed_version[1]);
  EXPECT_EQ(1u, f->cold_reset_needed);

  // Puts the installed version back to its state after a build, so the second call does not start
  // from the 7.3 just read.
  f->installed_version[0] = f->installed_version[1] = OPTICS_FPD_VERSION_UNREAD;
  ASSERT_EQ(0, hostos_card_fpd_ctl_fail(12, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  const uint64_t t0 = hostos_clock_mono_ms();
  const uint64_t reads = hostos_card_fpd_ctl_calls(12);
  EXPECT_EQ(5, optics_fpd_version_get(f, ctx_)) << "every read failed: the check fails";
  // The wait falls between tries only: six tries have five gaps, 5 x 100 ms = 500 ms, and no wait
  // follows the last try. The exact comparison works because the simulated clock moves only by the
  // waits.
  EXPECT_EQ(500u, hostos_clock_mono_ms() - t0) << "five waits of 100 ms between six tries";
  EXPECT_EQ(6u, hostos_card_fpd_ctl_calls(12) - reads);
  EXPECT_EQ(OPTICS_FPD_VERSION_UNKNOWN, f->installed_version[0]);
  EXPECT_EQ(1u, syslogs("BAD_FPGA_IMAGE"));
  EXPECT_TRUE(traced("optics_err", "Failed to get MIFPGA image mata data (retry left 0)"));

  // With no flash region behind the device the check returns 18, which is distinct from the 5 that
  // the failing reads gave.
  hostos_card_fpd_set_region(0, nullptr, 0, 0);
  char err[64];
  EXPECT_EQ(18, optics_fpd_metadata_crc_check(ctx_, f, err, sizeof err));
}

// Runs card init over three ready records, of which only MIFPGA qualifies: instance 1 is absent,
// and port 0 holds a module that is not coherent. The skipped records have to stay READY so that a
// later call can still register them.
TEST_F(FpdDevTest, CardInitRegistersReadyPresentDevicesAndSkipsOtherModules) {
  usual_card();
  for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count; ++i) optics_fpd_devs()->fpd_data[i].init_state = OPTICS_FPD_INIT_READY;
  // These instances are indexed by map index, not by device type: 0 is MIFPGA, 1 is DC_MIFPGA and
  // 2 is port 0's module, whose type is 4.
  optics_fpd_devs()->fpga_inst[0].present = 1;
  optics_fpd_devs()->fpga_inst[2].present = 1;  // port 0's module: present but not coherent
  optics_fpd_devs()->fpga_inst[0].backup = 1;
  snprintf(optics_fpd_devs()->fpga_inst[0].backup_text, sizeof optics_fpd_devs()->fpga_inst[0].backup_text, "golden");
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_OIR_UPGRADE, 1);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_LOCATION_ID, 0x10);
  // The operations are taken again after the location word is set, since the location-id operation
  // exists only from then on.
  take_ops();  // the platform now has a location-id operation
  ctx_->nodeid = 0x100;
  optics_fpd_card_init(ctx_);
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_DONE, dev(0)->init_state);
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_READY, dev(2)->init_state) << "instance 1 is not present";
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_READY, dev(4)->init_state);
  EXPECT_TRUE(traced("optics_inv", "Skip QDD FPD init for QDD_FW_C0_P00"));
  // Three enables against one registered device show that the enable follows a sequence number
  // even when its device was skipped.
  EXPECT_EQ(3u, hostos_fpd_oir_enables()) << "after each sequence number";
  ASSERT_EQ(1u, hostos_fpd_devices());
  fpd_drv_reg rec{};
  uint64_t handle = 0;
  ASSERT_EQ(0, hostos_fpd_device(0, &rec, &handle, nullptr, nullptr));
  // The handle given out by the service is kept in the record. Removal and reinsertion later
  // decide by it whether the device is registered.
  EXPECT_EQ(handle, dev(0)->drv_handle);
  EXPECT_STREQ("MIFPGA", rec.name);
  EXPECT_EQ(6u, rec.name_len);
  // The location joins the node id with the platform's value: 0x100 and 0x10 give 0x110.
  EXPECT_EQ(0x110u, rec.location_id);
  EXPECT_STREQ("SIM-LC", rec.card_name);
  EXPECT_EQ(0x3e8u, rec.card_type);
  EXPECT_EQ(3u, rec.hw_major);
  EXPECT_EQ(4u, rec.hw_minor);
  EXPECT_EQ(0, inv_eid_compare(&rec.eid, &dev(0)->eid));
  // The service calls these pointers straight from the record, so an empty one would only show up
  // when that operation is first used.
  for (const void *cb : {(const void *)rec.image_get_version, (const void *)rec.download_image,
                         (const void *)rec.image_set_attr, (const void *)rec.abort_cb, (const void *)rec.state_set,
                         (const void *)rec.state_get, (const void *)rec.stub})
    EXPECT_NE(nullptr, cb);
  EXPECT_EQ(1u, syslogs("BACKUP_FPGA_LOADED"));
  EXPECT_EQ(1u, dev(0)->backup_loaded);

  // Registering again while the backup stays loaded raises nothing; after a change back and forth it does.
  dev(0)->init_state = OPTICS_FPD_INIT_READY;
  // The record was set back to READY because the first call moved it to DONE. The message count
  // stays at 1, since backup_loaded already remembers that this backup was reported.
  optics_fpd_card_init(ctx_);
  EXPECT_EQ(1u, syslogs("BACKUP_FPGA_LOADED"));
  optics_fpd_devs()->fpga_inst[0].backup = 0;
  dev(0)->init_state = OPTICS_FPD_INIT_READY;
  // Running init once with the backup flag at 0 clears the remembered state. Without this pass the
  // next one would raise no message, and the count would stay at 1 instead of reaching 2.
  optics_fpd_card_init(ctx_);
  optics_fpd_devs()->fpga_inst[0].backup = 1;
  dev(0)->init_state = OPTICS_FPD_INIT_READY;
  optics_fpd_card_init(ctx_);
  EXPECT_EQ(2u, syslogs("BACKUP_FPGA_LOADED"));
}

// Card init asks the platform to identify each module again: a present module that now reads coherent is
// registered (with the node id as its location when the platform has no location-id operation).
TEST_F(FpdDevTest, CardInitRegistersAModuleThatIdentifiesAsCoherent) {
  usual_card();
  optics_ctx &p = ctrl_->optics[0];
  p.state = OPTICS_STATE_PRESENT;
  p.optics_type = 0;
  // The variable is static because a lambda that converts to a plain function pointer cannot
  // capture a local.
  static uint32_t answer;
  optics_pd_type_fn identify = [](optics_pd_ctrl_id, uint32_t, uint32_t *type, char *name, uint32_t max, uint32_t *,
                                  uint32_t *) {
    *type = answer;
    snprintf(name, max, "SIM-COH");
    return 0;
  };
  // The operation table holds pointers of one generic type, so the function is cast on the way in
  // and must have exactly the signature its caller uses for this slot.
  p.pd_port_ops[OPTICS_PD_OP_TYPE] = reinterpret_cast<optics_pd_fn>(identify);
  dev(4)->init_state = OPTICS_FPD_INIT_READY;
  optics_fpd_devs()->fpga_inst[2].present = 1;
  ctx_->nodeid = 0x120;
  // The first pass identifies type 1 and must not register anything; the second identifies 208 and
  // registers. The single device counted after the loop covers both passes.
  for (uint32_t type : {1u, 208u}) {  // a client module, then the same cage holding a coherent one
    SCOPED_TRACE(type);
    answer = type;
    optics_fpd_card_init(ctx_);
    EXPECT_EQ(type, p.optics_type) << "identified again";
    EXPECT_STREQ("SIM-COH", p.optics_type_str);
  }
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_DONE, dev(4)->init_state);
  ASSERT_EQ(1u, hostos_fpd_devices());
  fpd_drv_reg rec{};
  ASSERT_EQ(0, hostos_fpd_device(0, &rec, nullptr, nullptr, nullptr));
  EXPECT_STREQ("QDD_FW_C0_P00", rec.name);
  EXPECT_EQ(0x120u, rec.location_id) << "no location-id operation: the node id";
  EXPECT_EQ(0xffffeeeeu, rec.hw_major) << "a module's hardware version is its own";
  p.pd_port_ops[OPTICS_PD_OP_TYPE] = nullptr;
}

// Follows one module through insertion, removal, a removal whose unregistration fails, and
// removals without a handle or a present instance. Each stage starts from the state the one before
// it left, so the order of the steps matters.
TEST_F(FpdDevTest, AModuleIsRegisteredOnInsertionAndHiddenAndUnregisteredOnRemoval) {
  usual_card();
  optics_ctx &p = ctrl_->optics[0];
  optics_fpd_data *q = dev(4);
  q->attr_flags = OPTICS_FPD_ATTR_HIDDEN;
  // Instance 2 belongs to port 0. The running version is set before insertion because enabling the
  // port is what reads it into the record.
  hostos_card_fpd_set_running(2, 9, 1);
  EXPECT_EQ(0, optics_fpd_port_enable(0, &p));
  EXPECT_NE(0u, q->drv_handle);
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_DONE, q->init_state);
  EXPECT_EQ(1u, optics_fpd_devs()->fpga_inst[2].present);
  EXPECT_EQ(9u, q->running_version[0]);
  EXPECT_EQ(0, q->attr_flags & OPTICS_FPD_ATTR_HIDDEN);
  const uint64_t h = q->drv_handle;

  // Removal: hidden, disabled, unregistered.
  EXPECT_EQ(0, optics_fpd_port_disable(0, &p));
  EXPECT_EQ(0u, q->drv_handle);
  EXPECT_EQ(0u, optics_fpd_devs()->fpga_inst[2].present);
  EXPECT_NE(0, q->attr_flags & OPTICS_FPD_ATTR_HIDDEN);
  uint32_t enabled = 9, registered = 9;
  // The service still lists the device after removal, so the flag has to be checked and not the
  // number of devices. Starting from 9 shows that the 0 was really written.
  ASSERT_EQ(0, hostos_fpd_device(0, nullptr, nullptr, &enabled, &registered));
  EXPECT_EQ(0u, registered);

  // A failed unregistration keeps the handle; the next insertion only enables it again.
  EXPECT_EQ(0, optics_fpd_port_enable(0, &p));
  // The failure applies to one call only. Removal still returns 0, so the kept handle and the
  // trace are the only signs that the service did not let the device go.
  ASSERT_EQ(0, hostos_fpd_ctl_fail(HOSTOS_FPD_OP_UNREGISTER, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(0, optics_fpd_port_disable(0, &p));
  EXPECT_NE(0u, q->drv_handle);
  EXPECT_TRUE(traced("optics_err", "FPD Driver unregister fail, device 4, rc 5"));
  // Counted after the failed removal, so an unchanged number proves that the insertion reused the
  // handle.
  const size_t devices = hostos_fpd_devices();
  EXPECT_EQ(0, optics_fpd_port_enable(0, &p));
  EXPECT_EQ(devices, hostos_fpd_devices()) << "enabled, not registered again";
  EXPECT_TRUE(traced("optics", "FPD handle present, device 4"));
  (void)h;

  // Never registered: removal hides and says so; without a present instance nothing changes.
  q->drv_handle = 0;
  q->attr_flags = 0;
  EXPECT_EQ(0, optics_fpd_port_disable(0, &p));
  EXPECT_TRUE(traced("optics", "FPD handle null, device 4"));
  EXPECT_NE(0, q->attr_flags & OPTICS_FPD_ATTR_HIDDEN);
  // With the instance absent, removal returns before it touches the attributes, and the hidden bit
  // must stay clear.
  optics_fpd_devs()->fpga_inst[2].present = 0;
  q->attr_flags = 0;
  EXPECT_EQ(0, optics_fpd_port_disable(0, &p));
  EXPECT_EQ(0, q->attr_flags);
}

// The callbacks the service calls, reached through the registered record.
TEST_F(FpdDevTest, VersionAttributeAndStateCallbacks) {
  const fpd_drv_reg rec = registered_fpga();
  optics_fpd_data *f = dev(0);

  struct Row {
    const char *what;
    uint32_t running, installed_md_status, signature, pending;
    uint32_t running_flag, download_flag;
  };
  // An unknown running version marks only the running flag. An unknown installed version or a
  // failed signature marks both flags, unless a cold reset is pending, in which case the download
  // flag stays 0.
  const Row rows[] = {
      {"all known", 1, 0, 0, 0, 0, 0},
      {"running unknown", 0xffffffffu, 0, 0, 0, 0xffff0001u, 0},
      {"installed unknown", 1, 5, 0, 0, 0x40, 0x40},
      {"signature failed", 1, 0, 1, 0, 0x40, 0x40},
      {"signature failed, cold reset pending", 1, 0, 1, 1, 0x40, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    optics_fpd_devs()->fpga_inst[0].running_major = optics_fpd_devs()->fpga_inst[0].running_minor = r.running;
    hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_STATUS, r.installed_md_status);
    // The installed version goes back to UNREAD in every row, so that no row works with what the
    // previous one left behind.
    f->installed_version[0] = f->installed_version[1] = OPTICS_FPD_VERSION_UNREAD;
    f->signature_failed = r.signature;
    f->pending_cold_reset = r.pending;
    uint32_t v[FPD_DRV_VERSION_WORDS] = {};
    rec.image_get_version(&rec.eid, v);
    EXPECT_EQ(r.running_flag, v[2]);
    EXPECT_EQ(r.download_flag, v[5]);
  }
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.image_get_version(nullptr, nullptr));

  // The callback ORs bits into the attributes, so SECURE survives when GOLDEN is set, and a value
  // of 0 clears nothing.
  f->attr_flags = OPTICS_FPD_ATTR_SECURE;
  const uint64_t reports = hostos_cpmi_requests(HOSTOS_CPMI_REQ_REPORT_FPGA);
  rec.image_set_attr(&rec.eid, OPTICS_FPD_ATTR_GOLDEN);
  EXPECT_EQ(OPTICS_FPD_ATTR_SECURE | OPTICS_FPD_ATTR_GOLDEN, f->attr_flags) << "bits are only added";
  EXPECT_EQ(reports + 1, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REPORT_FPGA)) << "the device's data is reported";
  rec.image_set_attr(&rec.eid, 0);
  EXPECT_EQ(OPTICS_FPD_ATTR_SECURE | OPTICS_FPD_ATTR_GOLDEN, f->attr_flags);

  EXPECT_EQ(0, rec.state_set(&rec.eid, FPD_STATE_UPGRADING));
  EXPECT_TRUE(traced("optics", "Setting FPD state for MIFPGA on 0/1/CPU0: state = UPGRADING"));
  // Progress is written straight into the record, which is where state_get is expected to take it
  // from.
  f->progress = 42;
  uint32_t state = 0, progress = 0;
  EXPECT_EQ(0, rec.state_get(&rec.eid, &state, &progress));
  EXPECT_EQ((uint32_t)FPD_STATE_UPGRADING, state);
  EXPECT_EQ(42u, progress);
  // A record whose device type the map does not know has no progress.
  f->dev_type = 3;
  progress = 9;
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.state_get(&rec.eid, &state, &progress));
  EXPECT_EQ(0u, progress);
  f->dev_type = 0;
  inv_eid stranger = invtest::make_eid(0x99, 9);
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.state_set(&stranger, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.state_get(&stranger, &state, &progress));
  // 0x7000d keeps 0xd, that is 13, once the upper half is dropped. 16 has no name and must give a
  // text instead of reading past the names.
  EXPECT_STREQ("UPGD SKIP", optics_fpd_state_name(0x7000d)) << "low 16 bits";
  EXPECT_STREQ("UNKNOWN", optics_fpd_state_name(16));
  EXPECT_EQ(0, rec.stub());
}

// Sends requests through the registered callback to a real message queue and reads them back. The
// bad ones come first, so that the request numbers seen later also show which refusals used one
// up.
TEST_F(FpdDevTest, DownloadRequestsAreCheckedAndQueued) {
  const fpd_drv_reg rec = registered_fpga();
  optics_fpd_data *f = dev(0);
  mq_attr attr{};
  attr.mq_maxmsg = 38;
  attr.mq_msgsize = OPTICS_FLASH_CB_SIZE;
  // Removes a queue left by an earlier run, whose old messages or sizes would otherwise be picked
  // up by the open.
  osag_mq_unlink("/optics_fpd_upg_t");
  const mqd_t q = osag_mq_open("/optics_fpd_upg_t", O_RDWR | O_CREAT, 0770, &attr);
  ASSERT_NE((mqd_t)-1, q);
  optics_fpd_set_queue((int)q);

  auto status = [](uint64_t, void *, uint32_t, const char *) { return 0; };
  fpd_drv_download_req req{};
  req.eid = &rec.eid;
  req.timeout_s = 600;
  req.major = 2;
  req.minor = 5;
  req.value = 77;
  req.status_cb = status;
  // A link planted in the image directory is refused like a name that leaves it.
  char link[1024];
  // Creates the image directory and writes the full path into the buffer, which the next line
  // needs in order to place the link there.
  ASSERT_EQ(0, hostos_path_mkparents(OPTICS_FW_IMAGE_DIR "/link.bin", link, sizeof link));
  ASSERT_EQ(0, symlink("/etc/passwd", link));
  // Covers an empty name, the parent directory, a separator, an absolute path, shell characters
  // and a link. The link's name is well formed, so it can be refused only by looking at the file
  // itself.
  for (const char *bad : {"", "..", "a/b", "/abs.bin", "a.gz; touch X/..", "link.bin"}) {
    req.image_name = bad;
    EXPECT_EQ(CERR_POSIX_EINVAL, rec.download_image(&req)) << bad;
  }
  // From here the name is acceptable, so each refusal that follows comes from the one field
  // changed before it.
  req.image_name = "mifpga.bin";
  req.status_cb = nullptr;
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.download_image(&req)) << "no status callback";
  req.status_cb = status;
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.download_image(nullptr));
  const inv_eid stranger = invtest::make_eid(0x99, 9);
  req.eid = &stranger;
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.download_image(&req)) << "a device this card does not have";
  req.eid = &rec.eid;

  // The first accepted request gets number 1, so none of the refusals above used one up.
  for (uint32_t want = 1; want <= 2; ++want) {
    EXPECT_EQ(0, rec.download_image(&req));
    flash_cb m{};
    // The length passed must be at least the queue's message size, or the receive fails. The
    // result is compared with the full structure because a short message would leave fields unset.
    ASSERT_EQ((ssize_t)sizeof m, osag_mq_receive(q, reinterpret_cast<char *>(&m), 364, nullptr));
    EXPECT_EQ(1u, m.fpd_request);
    EXPECT_EQ(2u, m.op);
    EXPECT_EQ(12u, m.flags) << "verify and bit 3, not forced";
    EXPECT_EQ(0u, m.dev);
    EXPECT_EQ(1u, m.slot);
    // The message carries a pointer to the record and not a copy, so the record has to stay in
    // place until the message has been handled.
    EXPECT_EQ(f, m.fpd);
    EXPECT_STREQ("mifpga.bin", m.image_path);
    EXPECT_EQ(want, m.req_num);
  }
  EXPECT_EQ(600u, f->upgrade_timeout);
  EXPECT_EQ(77u, f->download_value);
  EXPECT_EQ(2u, f->req_version[0]);

  // A busy block refuses; a failed send still uses up a request number.
  optics_fpga_inst_get(0, 0)->op = 4;
  EXPECT_EQ(CERR_POSIX_EBUSY, rec.download_image(&req));
  optics_fpga_inst_get(0, 0)->op = 0;
  optics_fpd_set_queue(-1);
  EXPECT_EQ(CERR_POSIX_EINVAL, rec.download_image(&req));
  optics_fpd_set_queue((int)q);
  EXPECT_EQ(0, rec.download_image(&req));
  flash_cb m{};
  ASSERT_EQ((ssize_t)sizeof m, osag_mq_receive(q, reinterpret_cast<char *>(&m), 364, nullptr));
  // Numbers 1 and 2 went to the loop, the busy refusal took none and the failed send took 3, which
  // leaves 4 for this request.
  EXPECT_EQ(4u, m.req_num);
  // The driver lets go of the descriptor before it is closed, so it cannot send on a closed queue.
  optics_fpd_set_queue(-1);
  osag_mq_close(q);
  osag_mq_unlink("/optics_fpd_upg_t");
}

// Codes run from 0 to 39. For 40 the block lookup gives null and the busy check answers 1, so a
// caller that asks only whether the flash is busy still stays away from it.
TEST_F(FpdDevTest, FlashBlocksAreRefusedForCodesBeyondTheTable) {
  EXPECT_EQ(nullptr, optics_fpga_inst_get(0, 40));
  EXPECT_EQ(nullptr, optics_fpga_inst_get(0, 255));
  EXPECT_EQ(1, optics_fpga_flash_busy(0, 40, nullptr));
  EXPECT_EQ(0, optics_fpga_flash_busy(0, 0, nullptr));
}

TEST_F(FpdDevTest, InstancesAreIdentifiedAndCoherentModulesMarkedPresent) {
  optics_ctx &p = ctrl_->optics[3];
  p.state = OPTICS_STATE_PRESENT;
  p.optics_type = 208;
  optics_coh_cfg coh{};
  // The module on port 3 is given a coherent configuration that lives on this test's stack, which
  // is why the pointer is cleared again further down.
  p.coh_cfg = &coh;
  hostos_card_fpd_set_running(0, 4, 2);
  optics_fpga_instances_init(ctx_);
  EXPECT_EQ(1u, optics_fpd_devs()->fpga_inst[0].present);
  EXPECT_EQ(1u << 20, optics_fpd_devs()->fpga_inst[0].flash_size);
  EXPECT_EQ(0x20u, optics_fpd_devs()->fpga_inst[0].flash_mfg_id);
  EXPECT_EQ(4u, optics_fpd_devs()->fpga_inst[0].running_major);
  EXPECT_EQ(0u, optics_fpd_devs()->fpga_inst[1].present) << "one instance on this board";
  // Port 3 maps to instance 5, two further on, and instance 4 belongs to the empty port 2.
  EXPECT_EQ(1u, optics_fpd_devs()->fpga_inst[5].present) << "port 3's coherent module";
  EXPECT_EQ(0u, optics_fpd_devs()->fpga_inst[4].present);
  p.coh_cfg = nullptr;

  // Identification failure: FLASH_INIT_FAILURE and the initialisation stops; an exponent the record cannot hold
  // is refused.
  memset(optics_fpd_devs()->fpga_inst, 0, sizeof optics_fpd_devs()->fpga_inst);
  ASSERT_EQ(0, hostos_card_fpd_ctl_fail(1, HOSTOS_CTL_ANY, 5, 0, 1));
  optics_fpga_instances_init(ctx_);
  EXPECT_EQ(1u, syslogs("FLASH_INIT_FAILURE"));
  EXPECT_EQ(0u, optics_fpd_devs()->fpga_inst[0].present);
  // The size is two to the power of this exponent in a 32-bit field. The 20 behind the first
  // result gives 1 MiB, while 32 would need a 33rd bit.
  hostos_card_fpd_set_chip(0, 0x20, 0xba, 32, 0, 0);
  char err[128];
  uint32_t size = 0;
  EXPECT_EQ(16, optics_spi_flash_id_get(1, 0, nullptr, nullptr, &size, nullptr, nullptr, nullptr, err, sizeof err));
  EXPECT_STREQ("Failed to get SPI flash identification info", err);
}

TEST_F(FpdDevTest, ThePortInfoCallbackGivesThePortsTypeWordsAndLeavesOutputsAloneOnARefusal) {
  ctrl_->optics[5].optics_type = 207;
  ctrl_->optics[5].optics_type_word = 3;
  uint32_t a = 0, b = 0;
  // The callback takes a map index, so 7 means port 5, the port set up above.
  EXPECT_EQ(3, optics_fpd_port_info_cb(7, &a, &b));
  EXPECT_EQ(207u, a);
  EXPECT_EQ(3u, b);
  a = b = 9;
  // 38 is one past the last map index, 37. The outputs are preset to 9 so that any write during
  // the refusal would show.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fpd_port_info_cb(38, &a, &b));
  EXPECT_EQ(9u, a);
  EXPECT_EQ(9u, b);
}

}  // namespace
