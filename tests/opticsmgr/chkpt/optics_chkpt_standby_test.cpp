// The manager as standby: the service's instance 0 plays the active, the manager runs on instance 1. The initial
// and new data give the standby the active's object ids, its readers read the active's records, and bad
// notifications are refused.
#include "hostos/cerr/cerr.h"
#include "optics_chkpt_fixture.h"

namespace chkpt_test {
namespace {

// The controller number sits above bit 31: with kCtrl 2 the address is 0x200000000.
uint64_t standby_addr() { return (uint64_t)kCtrl << 32; }  // card index 0

class StandbyTest : public OpticsChkptTest {
 protected:
  // The peer active: tables 1 and 2 registered on instance 0.
  void peer_active() {
    // The service calls act on the selected instance, so each helper selects its own side first.
    // Without this, registrations or saves could land on the other side.
    ASSERT_EQ(chkpt_ctl_select(0), 0);
    chkpt_appdesc_t app;
    chkpt_appdesc_init(&app);
    snprintf(app.app_name, sizeof app.app_name, "optics_driver_0");
    ASSERT_EQ(chkpt_init(0, &app), 0u);
    ASSERT_EQ(chkpt_go_primary_active(), 0u);
    // Table 1 holds the Restart records and table 2 the HA records. The handles are stored under
    // the table number, so peer[0] stays unused.
    for (uint32_t t : {1u, 2u}) {
      chkpt_tbldesc_t desc;
      chkpt_tbldesc_init(&desc);
      desc.table = t;
      int existing = 0;
      ASSERT_EQ(chkpt_register(&desc, 0, &existing, &peer[t]), 0u);
    }
  }
  // A record of the peer, created and saved under key.
  uint64_t peer_save(uint32_t table, uint32_t key, std::vector<uint8_t> rec) {
    // EXPECT is used because ASSERT returns without a value, which a function returning the id
    // cannot do.
    EXPECT_EQ(chkpt_ctl_select(0), 0);
    uint64_t id = 0;
    EXPECT_EQ(chkpt_create(peer[table], key, &id), 0u);
    // A record carries its own object id, at byte 8 in table 2 and byte 14 in table 1. Hence the
    // order: create to get the id, write it into the bytes, then save.
    memcpy(&rec[table == 2 ? 8 : 14], &id, 8);
    EXPECT_EQ(chkpt_save(peer[table], id, rec.data(), (uint32_t)rec.size()), 0u);
    return id;
  }
  // The manager on instance 1 as standby.
  void manager_standby() {
    // Instance 1 stays selected after this helper, so a test that wants the peer again must select
    // 0. The role is set before the init call, which reads it to choose the standby path.
    ASSERT_EQ(chkpt_ctl_select(1), 0);
    d->ha_role = OPTICS_HA_ROLE_STANDBY;
    ASSERT_EQ(optics_chkpt_init(), 0);
  }
  // The first 16 bytes are the header: type at 0, controller at 5, port at 6, subport at 7, and
  // room for the object id from 8. The fill covers just what follows, so it cannot disturb the
  // addressing.
  static std::vector<uint8_t> ha_rec(uint32_t type, uint8_t c, uint8_t p, uint8_t sub, uint8_t fill) {
    std::vector<uint8_t> r(optics_chkpt_ha_rec_size(type), fill);
    memset(r.data(), 0, 16);
    r[0] = (uint8_t)type;
    r[5] = c;
    r[6] = p;
    r[7] = sub;
    return r;
  }
  chkpt_handle_t peer[3] = {};
};

TEST_F(StandbyTest, InitialAndNewDataGiveTheStandbyTheActivesRecords) {
  peer_active();
  // Filled with 9s: the interface count byte must fit the handle array (a larger count is refused whole).
  uint64_t port_id = peer_save(2, 1u << 24 | kCtrl << 15 | kPort << 8, ha_rec(1, kCtrl, kPort, 0, 0x09));
  // A Restart key with type 0 in its top bits: 2 << 16 | 5 << 9 | 12 = 0x20a0c, meaning controller
  // 2, port 5, alarm 12.
  uint64_t alarm_id = peer_save(1, kCtrl << 16 | kPort << 9 | 12, std::vector<uint8_t>(31, 0));
  manager_standby();
  EXPECT_EQ(chkpt_ctl_deliver(-1), 3);
  // The standby registers no tables itself. It takes both handles from the initial data, and later
  // notifications depend on them.
  EXPECT_EQ(chkpt_restart_tbl, chkpt_ctl_handle(1, 1));
  EXPECT_EQ(chkpt_ha_tbl, chkpt_ctl_handle(1, 2));
  EXPECT_EQ(port->chkpt_port_objid, port_id);
  EXPECT_EQ(slice->port_alarm_flags[kCtrl][kPort][12].chkpt_objid, alarm_id);
  EXPECT_TRUE(traced("optics", "IDT for Restart Table"));
  EXPECT_TRUE(traced("optics", "IDT for HA Table"));
  EXPECT_TRUE(traced("optics", "IDT complete. rc 0x0"));
  EXPECT_EQ(chkpt_init_done, 0);

  // The standby's reader serves the active's record.
  std::vector<uint8_t> got(746);
  ASSERT_EQ(optics_chkpt_get_port(standby_addr(), kPort, got.data()), 0);
  // Byte 20 is the lowest byte of the speed, so it shows the fill and not a header value.
  EXPECT_EQ(got[20], 0x09);

  // New data: a save sets the owner's id, a delete clears it.
  uint64_t hw_id = peer_save(2, 2u << 24 | kCtrl << 15 | kPort << 8, ha_rec(2, kCtrl, kPort, 0, 0x44));
  chkpt_ctl_deliver(-1);
  EXPECT_EQ(port->chkpt_hw_sts_objid, hw_id);
  EXPECT_TRUE(traced("optics", "NDT. tblname 2. op 5. DONE with rc 0x0"));
  // The delete has to be made by the active's instance, as the manager's own side is the receiver
  // here.
  ASSERT_EQ(chkpt_ctl_select(0), 0);
  ASSERT_EQ(chkpt_delete(peer[2], hw_id), 0u);
  chkpt_ctl_deliver(-1);
  EXPECT_EQ(port->chkpt_hw_sts_objid, 0u);
  EXPECT_TRUE(traced("optics", "NDT. tblname 2. op 6. DONE with rc 0x0"));
  EXPECT_TRUE(chkpt_ctl_tables_equal(2));
}

TEST_F(StandbyTest, NewDataBeforeTheInitialDataIsTakenAsTheInitialData) {
  peer_active();
  uint32_t key = 6u << 24 | kCtrl << 15;
  uint64_t id = peer_save(2, key, ha_rec(6, kCtrl, 0, 0, 0));
  // Makes the service hand over one notification ahead of the initial data, while the manager has
  // no table handles yet.
  chkpt_ctl_ndt_before_idt(1);
  manager_standby();
  ASSERT_EQ(chkpt_ctl_select(0), 0);
  std::vector<uint8_t> rec = ha_rec(6, kCtrl, 0, 0, 0x0f);
  // ha_rec() leaves the id bytes zero, so this second record needs the id put back before it is
  // saved by key.
  memcpy(&rec[8], &id, 8);
  ASSERT_EQ(chkpt_save_bykey(peer[2], key, rec.data(), (uint32_t)rec.size()), 0u);
  chkpt_ctl_deliver(-1);
  EXPECT_TRUE(traced("optics", "NDT before IDT. tblname 2. op 5.  Treat as IDT"));
  EXPECT_EQ(chkpt_ha_tbl, chkpt_ctl_handle(1, 2));
  EXPECT_EQ(chkpt_restart_tbl, chkpt_ctl_handle(1, 1));
  EXPECT_EQ(ctrl->chkpt_presence_objid, id);
}

// Each entry has one thing wrong: the length, the type, or an index at or beyond its bound. Those
// return 22, the value of EINVAL. An operation the handler doesn't know is passed over with 0.
TEST_F(StandbyTest, BadNotificationsAreRefused) {
  peer_active();
  manager_standby();
  chkpt_ctl_deliver(-1);
  // Larger than the longest length claimed below (746), so a handler reading up to len stays
  // inside the buffer.
  std::vector<uint8_t> data(5000);
  struct Case {
    const char *what;
    uint32_t op, table, key;
    uint16_t len;
    int want;
    const char *text;
  } cases[] = {
      {"745-byte port", 5, 2, 1u << 24 | kCtrl << 15 | kPort << 8, 745, 22,
       "Type 1, HA TYPE PORT, Subport 0, port 5. Expects data sz 746, actual sz 745. ERR"},
      {"HA type 9", 5, 2, 9u << 24, 10, 22, "Type 9, key 0x9000000, len 10"},
      {"Restart type 4", 5, 1, 4u << 25, 31, 22, nullptr},
      {"31-byte shmem data", 6, 1, 2u << 25, 31, 22,
       "Type 2, RESTART TYPE SHMEM DATA, Idx 0, Ctrl 0, inst 0, alarm 0: Expects data sz 288, actual sz 31. ERR"},
      {"port alarm 407 (bound)", 5, 1, kCtrl << 16 | kPort << 9 | 407, 31, 22, nullptr},
      {"PHY 40", 5, 1, 1u << 25 | 40 << 9, 31, 22, nullptr},
      {"card 8", 5, 2, 1u << 24 | 8 << 19, 746, 22, nullptr},
      {"FEC subport 9", 5, 2, 7u << 24 | kPort << 8 | 9 << 4, 41, 22, nullptr},
      {"other op", 3, 2, 1u << 24, 746, 0, nullptr},
  };
  for (const Case &c : cases) {
    chkpt_ndt_info_t info{};
    info.op = c.op;
    info.table = c.table;
    // The handle fits the table of the case, so a refusal is due to the defect named in the entry
    // and not to a mismatched table.
    info.handle = c.table == 2 ? chkpt_ha_tbl : chkpt_restart_tbl;
    info.objid = 99;
    info.key = c.key;
    info.data = data.data();
    info.len = c.len;
    EXPECT_EQ(optics_chkpt_ndt_cb(&info), c.want) << c.what;
    if (c.text) {
      EXPECT_TRUE(traced_any(c.text)) << c.what;
    }
  }
  // Every case offered id 99. A zero here shows that nothing was stored before the checks were
  // done.
  EXPECT_EQ(port->chkpt_port_objid, 0u);
  EXPECT_EQ(port->chkpt_fec_objid[0], 0u);
  EXPECT_EQ(slice->port_alarm_flags[kCtrl][kPort][0].chkpt_objid, 0u);
}

TEST_F(StandbyTest, AFailedInitialTransferEndsTheProcess) {
  peer_active();
  peer_save(2, 1u << 24, ha_rec(1, 0, 0, 0, 1));
  // The block runs in a child process, so the exit and the injected failure don't reach the other
  // tests. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        manager_standby();
        hostos_chkpt_ctl_fail(CHKPT_CTL_OP_ITERATE_START, HOSTOS_CTL_ANY, 0x2468, 0, 1);
        chkpt_ctl_deliver(-1);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(StandbyTest, SwitchToActiveKeepsTheHandlesAndWritesOnTheReceivedRecords) {
  peer_active();
  uint64_t port_id = peer_save(2, 1u << 24 | kCtrl << 15 | kPort << 8, ha_rec(1, kCtrl, kPort, 0, 0));
  manager_standby();
  chkpt_ctl_deliver(-1);
  // Kept for comparison: new handles after the switch would mean that the tables had been
  // registered again.
  chkpt_handle_t ha = chkpt_ha_tbl, rs = chkpt_restart_tbl;
  d->ha_role = OPTICS_HA_ROLE_ACTIVE;
  ASSERT_EQ(optics_chkpt_init(), 0);
  EXPECT_EQ(chkpt_ha_tbl, ha);
  EXPECT_EQ(chkpt_restart_tbl, rs);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER), 2u) << "only the peer's two registrations";
  EXPECT_EQ(chkpt_ctl_role_of(1), CHKPT_CTL_ROLE_ACTIVE);
  port->state = 2;
  port->speed = 1234;
  // Counted after the switch and just before the save, so an unchanged count proves that the save
  // wrote on the received id. A second create would leave two records for one port.
  size_t creates = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE);
  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), creates);
  std::vector<uint8_t> buf(746);
  size_t len = buf.size();
  // Read from instance 1 by key. Byte 20 must hold the new speed 1234 and byte 8 still the id that
  // the former active created.
  ASSERT_EQ(chkpt_ctl_record_bykey(1, 2, 1u << 24 | kCtrl << 15 | kPort << 8, nullptr, buf.data(), &len), 0);
  EXPECT_EQ(le32(buf, 20), 1234u);
  EXPECT_EQ(le64(buf, 8), port_id);
}

}  // namespace
}  // namespace chkpt_test
