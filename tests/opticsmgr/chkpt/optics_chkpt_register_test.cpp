// Checkpoint registration of the optics manager: what it hands the service as active and as standby, its retries
// and failures, release at shutdown, and a restart that finds its records again.
#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "optics_chkpt_fixture.h"

namespace chkpt_test {
namespace {

using RegisterTest = OpticsChkptTest;

TEST_F(RegisterTest, ActiveNumberedInstanceRegistersBothTablesOnce) {
  // The instance number ends up in the application name the service sees, optics_driver_3.
  d->instance = 3;
  register_active();
  chkpt_appdesc_t app;
  ASSERT_EQ(chkpt_ctl_appdesc(0, &app), 0);
  EXPECT_EQ(app.replicated, 1u);
  EXPECT_EQ(app.mode, 3u);
  EXPECT_EQ(app.sync_mode, 2u);
  EXPECT_EQ(app.idt_cb, &optics_chkpt_idt_cb);
  EXPECT_EQ(app.ndt_cb, &optics_chkpt_ndt_cb);
  EXPECT_STREQ(app.translator, "no_translator");
  EXPECT_EQ(app.component, 0x188au);
  EXPECT_STREQ(app.app_name, "optics_driver_3");
  EXPECT_EQ(chkpt_ctl_role_of(0), CHKPT_CTL_ROLE_ACTIVE);

  struct Want {
    uint32_t table, size_value;
  } want[] = {{1, 6172}, {2, 417}};
  for (const Want &w : want) {
    chkpt_tbldesc_t t;
    uint32_t size_value = 0;
    ASSERT_EQ(chkpt_ctl_tbldesc(0, w.table, &t, &size_value), 0) << w.table;
    EXPECT_EQ(size_value, w.size_value);
    EXPECT_EQ(t.table, w.table);
    EXPECT_EQ(t.persistent, 1u);
    // 4068 is the size of a PD data record, the largest HA record. Both tables register the same
    // limit, although restart records reach 288 bytes at most.
    EXPECT_EQ(t.max_record_size, 4068u);
    EXPECT_EQ(t.by_key, 1u);
    EXPECT_EQ(t.multi_record, 1u);
    EXPECT_EQ(t.local_only, 0u);
  }
  EXPECT_EQ(chkpt_ctl_handle(0, 1), chkpt_restart_tbl);
  EXPECT_EQ(chkpt_ctl_handle(0, 2), chkpt_ha_tbl);
  EXPECT_EQ(chkpt_init_done, 1);
  EXPECT_TRUE(traced("optics", "chkpt_init() - Init as Active"));
  EXPECT_TRUE(traced("optics", "chkpt_init()  rc 0x0. Success") || traced_any("chkpt_init()  rc 0x0. " +
                                                                             std::string(cerr_strerror(0))));
  EXPECT_TRUE(traced("optics", "chkpt_init() - went active"));
  EXPECT_TRUE(traced("optics", "chkpt_init() - init DONE"));

  // A repeated call changes nothing: there is still one service init and two registrations, one
  // for each table.
  EXPECT_EQ(optics_chkpt_init(), 0);
  EXPECT_TRUE(traced("optics", "chkpt_init() - already init"));
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_INIT), 1u);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER), 2u);
}

TEST_F(RegisterTest, UnnumberedInstanceKeepsOnlyALocalRestartTable) {
  // Without a valid instance number the data is not replicated: no sync callbacks, no HA table,
  // and a restart table marked local. The zero HA handle is what turns the HA writers into calls
  // that do nothing and return 0.
  d->instance_valid = 0;
  ASSERT_EQ(optics_chkpt_init(), 0);
  EXPECT_NE(chkpt_restart_tbl, 0u);
  EXPECT_EQ(chkpt_ha_tbl, 0u);
  chkpt_appdesc_t app;
  ASSERT_EQ(chkpt_ctl_appdesc(0, &app), 0);
  EXPECT_EQ(app.replicated, 0u);
  EXPECT_EQ(app.mode, 1u);
  EXPECT_EQ(app.sync_mode, 0u);
  EXPECT_EQ(app.idt_cb, nullptr);
  EXPECT_EQ(app.ndt_cb, nullptr);
  chkpt_tbldesc_t t;
  ASSERT_EQ(chkpt_ctl_tbldesc(0, 1, &t, nullptr), 0);
  EXPECT_EQ(t.local_only, 1u);
  EXPECT_NE(chkpt_ctl_tbldesc(0, 2, &t, nullptr), 0);
  // HA writers do nothing without the HA table.
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), 0u);
}

TEST_F(RegisterTest, StandbyRegistersHandlersRetryingWhileTheServiceIsNotReady) {
  d->ha_role = OPTICS_HA_ROLE_STANDBY;
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_REGISTER_HANDLERS, HOSTOS_CTL_ANY, CERR_CHKPT_NOT_READY, 0, 3);
  uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(optics_chkpt_init(), 0);
  // The exact time is compared, 3 * 500 ms = 1.5 s in nanoseconds, so each refusal has to cost one
  // wait and a success none.
  EXPECT_EQ(hostos_clock_mono_ns() - t0, 3 * 500 * 1000000ull) << "one 500 ms wait per refusal";
  // Three refused calls and one accepted for the restart table, then one for the HA table, make 5.
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER_HANDLERS), 5u);
  EXPECT_EQ(chkpt_ctl_role_of(0), CHKPT_CTL_ROLE_STANDBY);
  EXPECT_EQ(chkpt_init_done, 0) << "the switch to active registers in full";
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_GO_ACTIVE), 0u);
  EXPECT_TRUE(traced("optics", "chkpt_init() - Init as Standby"));
  std::string refused = std::string("Restart Table: role_standby=Standby chkpt_register_tbl_handlers Returned ") +
                        std::to_string((int)CERR_CHKPT_NOT_READY) + ":" + cerr_strerror(CERR_CHKPT_NOT_READY);
  EXPECT_TRUE(traced_any(refused)) << refused;
  EXPECT_TRUE(traced("optics", "Restart Table: role_standby=Standby chkpt_register_tbl_handlers Success"));
  EXPECT_TRUE(traced("optics", "HA Table: role_standby=Standby chkpt_register_tbl_handlers Success"));
}

TEST_F(RegisterTest, StandbyHandlerFailuresOtherThanNotReadyAreFatalForTheCall) {
  // The skip count picks the table that fails: 0 hits the restart table, 1 lets it through and
  // hits the HA table.
  struct Case {
    int skip;  // registrations that go through first
    const char *text;
  } cases[] = {{0, "Restart Table: chkpt_register_tbl_handlers. Fatal"},
               {1, "HA TAble: chkpt_register_tbl_handlers. Fatal"}};
  for (const Case &c : cases) {
    hostos_chkpt_ctl_reset();
    // Call counts and trace lines would carry over from the previous row, so both are cleared.
    // After the trace reset both traces must be opened again before init writes to them.
    hostos_ctrace_ctl_reset();
    ASSERT_EQ(ctrace_open_internal(&d->trace[OPTICS_TRACE_MAIN], "optics", 1 << 20, 0, "d",
                                   "0123456789abcdef0123456789abcdef", 0),
              0);
    ASSERT_EQ(ctrace_open_internal(&d->trace[OPTICS_TRACE_ERR], "optics_err", 1 << 20, 0, "d",
                                   "0123456789abcdef0123456789abcdef", 0),
              0);
    d->ha_role = OPTICS_HA_ROLE_STANDBY;
    hostos_chkpt_ctl_fail(CHKPT_CTL_OP_REGISTER_HANDLERS, HOSTOS_CTL_ANY, 0x1010, c.skip, 1);
    EXPECT_EQ(optics_chkpt_init(), 0x1010) << c.text;
    EXPECT_TRUE(traced_any(c.text)) << c.text;
    // Skip + 1 calls show that the failing call is not retried and that nothing is registered
    // after it.
    EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER_HANDLERS), (size_t)c.skip + 1);
  }
}

TEST_F(RegisterTest, ActiveRegistrationFailures) {
  // The rows differ in what a failure costs. With the HA table in place, failing to register the
  // restart table or to go active is traced, yet init returns 0 and is marked done. In the other
  // rows the error is returned and the done flag stays 0, so a later call can try again. The HA
  // row must stay last, since the checks after the loop go on from its state.
  struct Case {
    const char *what;
    int numbered;
    chkpt_ctl_op op;
    int skip;
    int want_rc;  // result of optics_chkpt_init
    int done;     // chkpt_init_done after it
    const char *text;
  } cases[] = {
      {"service init", 1, CHKPT_CTL_OP_INIT, 0, 0x4321, 0, "chkpt_init() failed. rc 0x4321. "},
      {"go active: tables still registered", 1, CHKPT_CTL_OP_GO_ACTIVE, 0, 0, 1,
       "chkpt_init() - go active failed. rx 0x4321"},
      {"restart table, HA registered", 1, CHKPT_CTL_OP_REGISTER, 0, 0, 1,
       "Failed to register restart table. rc 0x4321"},
      {"restart table, nothing else", 0, CHKPT_CTL_OP_REGISTER, 0, 0x4321, 0,
       "Failed to register restart table. rc 0x4321"},
      {"HA table", 1, CHKPT_CTL_OP_REGISTER, 1, 0x4321, 0, "Failed to register HA table. rc 0x4321"},
  };
  for (const Case &c : cases) {
    // Clears both the manager's own state and the service's, so that each row starts with nothing
    // registered.
    optics_chkpt_reset();
    hostos_chkpt_ctl_reset();
    d->instance_valid = (uint32_t)c.numbered;
    hostos_chkpt_ctl_fail(c.op, HOSTOS_CTL_ANY, 0x4321, c.skip, 1);
    EXPECT_EQ(optics_chkpt_init(), c.want_rc) << c.what;
    EXPECT_EQ(chkpt_init_done, c.done) << c.what;
    bool found = false;
    for (size_t i = 0; i < ctrace_ctl_line_count("optics_err"); i++) {
      char line[512];
      ctrace_ctl_line("optics_err", i, line, sizeof line);
      // Matches at the start of a line, since the text after the return code may vary.
      if (std::string(line).rfind(c.text, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << c.what;
    if (c.op == CHKPT_CTL_OP_REGISTER) {
      EXPECT_TRUE(traced_any("chkpt_register() failed. rc 0x4321")) << c.what;
    }
  }
  // After a failed HA registration the next call registers only what is missing.
  chkpt_handle_t restart = chkpt_restart_tbl;
  // The restart table survived the failed HA registration. Its unchanged handle shows that the
  // retry did not register it again; the injected failure was good for one call, so the HA table
  // now succeeds.
  ASSERT_NE(restart, 0u);
  EXPECT_EQ(optics_chkpt_init(), 0);
  EXPECT_EQ(chkpt_restart_tbl, restart);
  EXPECT_NE(chkpt_ha_tbl, 0u);
}

TEST_F(RegisterTest, UnregisterReleasesBothTables) {
  register_active();
  // Kept because unregistering zeroes the global, and the old value is needed to show that the
  // service no longer knows it.
  chkpt_handle_t ha = chkpt_ha_tbl;
  EXPECT_EQ(optics_chkpt_unregister(), 0);
  EXPECT_EQ(chkpt_ha_tbl, 0u);
  EXPECT_EQ(chkpt_restart_tbl, 0u);
  EXPECT_EQ(chkpt_ctl_handle(0, 1), 0u);
  EXPECT_EQ(chkpt_ctl_handle(0, 2), 0u);
  EXPECT_TRUE(traced("optics", "Unreg HA table. rc 0x0"));
  EXPECT_TRUE(traced("optics", "Unreg Restart table. rc 0x0"));
  EXPECT_EQ(chkpt_unregister(ha), 22u) << "the old handle is gone";
  // Writers after release write nothing.
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  EXPECT_EQ(optics_chkpt_save_card_data(card), 0);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), 0u);
}

TEST_F(RegisterTest, ARestartTakesTheObjectIdsBackSoWritesUpdateTheSameRecords) {
  register_active();
  ctrl->init_done = 1;
  ASSERT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  port->state = 2;
  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  port->alarm_flags[17].declared = 1;
  ASSERT_EQ(optics_chkpt_save_pfm_alarm(0, kCtrl, kPort, 17, &port->alarm_flags[17], 1), 0);
  ASSERT_EQ(optics_chkpt_save_card_data(card), 0);
  // The saves have filled in these ids, which are the reference for what the restart must recover.
  uint64_t ids[] = {ctrl->chkpt_ctrl_objid, port->chkpt_port_objid, port->alarm_flags[17].chkpt_objid,
                    slice->card_restart.chkpt_objid};

  // The process ends: the service forgets its memory, the records lose their ids.
  hostos_chkpt_ctl_reset();
  optics_chkpt_reset();
  ctrl->chkpt_ctrl_objid = port->chkpt_port_objid = 0;
  // Zeroing the slice drops the ids kept in it, such as that of the card record, so equal ids
  // later on must come from the stored tables.
  memset(static_cast<void *>(slice.get()), 0, sizeof *slice);

  register_active();
  // Registering as active reads both tables and puts the stored object ids back into their owners.
  EXPECT_TRUE(traced("optics", "Reading from Restart table"));
  EXPECT_TRUE(traced("optics", "Reading from HA table"));
  uint64_t back[] = {ctrl->chkpt_ctrl_objid, port->chkpt_port_objid, port->alarm_flags[17].chkpt_objid,
                     slice->card_restart.chkpt_objid};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(back[i], ids[i]) << i;
  // Counted after the second registration, so a create made by the three saves below would show.
  // One would mean that an id was not recovered.
  size_t creates = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE);
  EXPECT_EQ(optics_chkpt_save_port(port), 0);
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  EXPECT_EQ(optics_chkpt_save_card_data(card), 0);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), creates) << "no second object for a key";
}

}  // namespace
}  // namespace chkpt_test
