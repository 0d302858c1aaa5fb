// Record restores that copy data back: the port record with its state-change notice, the refused interface count,
// DSP and coherent blocks (allocated here, freed on delete, never taken from the record's pointer), PD data inside
// the platform buffer only, the Restart records, the deleted-record path of the new-data handler, and a process
// restart on the active that copies (restart) or only takes the ids (first start).
#include <algorithm>

#include "hostos/syslog/syslog_ctl.h"
#include "optics_chkpt_fixture.h"
#include "opticsmgr_test.h"
#include "optics_coh_records.h"

namespace chkpt_test {
namespace {

// Index and subport stay 0, so with kCtrl 2 and kPort 5 a port record's key is 1 << 24 | 2 << 15 |
// 5 << 8 = 0x1010500. The restore finds the owner from this key, which is why a delete can pass a
// record whose header is all zero.
uint32_t port_key(uint32_t type, uint32_t port = kPort) { return optics_chkpt_ha_key(type, 0, kCtrl, port, 0); }

// Insertion/removal walks over the local clients that ran to the end: each one is handed on to the standby's
// request server (none is connected here, which it traces as card/controller/port).
std::vector<std::string> notices() {
  // The trace is read from its start on each call and nothing here clears it. Counts therefore add
  // up over a test, and a caller proves silence by an unchanged count.
  std::vector<std::string> out;
  for (const std::string &l : optest::trace_lines("optics"))
    if (l.rfind("Optics srv : ", 0) == 0 && l.find("Rack Client list is empty") != std::string::npos) out.push_back(l);
  return out;
}

class RestoreTest : public OpticsChkptTest {
 protected:
  // Value-initialised first, so index and subport are 0 and the header names the same port as
  // port_key(). The fields get nonzero values because the tests compare against a port that starts
  // at zero, where a forgotten copy would otherwise go unnoticed.
  static optics_chkpt_ha_port_rec port_rec() {
    optics_chkpt_ha_port_rec r{};
    r.hdr.type = HA_TYPE_PORT;
    r.hdr.ctrl = kCtrl;
    r.hdr.port = kPort;
    r.state = 2;
    r.speed = 100000000;
    r.bo_type = 5;
    r.optics_type = 33;
    r.optics_type_word = 0x77;
    snprintf(r.optics_type_str, sizeof r.optics_type_str, "QSFP28-100G-SR4");
    r.if_speed = 25000000;
    r.is_coherent_optics = 1;
    r.ifh_count = 3;
    r.ifhandles[0] = 0x100;
    r.ifhandles[1] = 0x101;
    r.ifhandles[2] = 0x102;
    r.ifhandles[3] = 0x103;  // beyond the count: not copied
    r.inuse_speed = 25000000;
    r.optics_type_ext = 9;
    r.speed_override_valid = 1;
    r.speed_override = 10000000;
    r.port_mode = 4;
    r.media_type = 6;
    r.media_type_word = 7;
    // Nonzero on purpose: if the restore copied this handle, the port's null pointer would change
    // and the check in the first test would fail.
    r.media_type_sysdb_batch = 0xdeadbeef;
    r.fw_download_state = 2;
    memset(r.hw_info, 0x5a, sizeof r.hw_info);
    memset(r.hw_info2, 0xa5, sizeof r.hw_info2);
    r.pd_optics_speed = 111;
    r.pd_default_speed = 222;
    r.op_type = 2;
    r.breakout_in_progress = 1;
    r.unknown_type = 1;
    return r;
  }
  // copy is 1 for a full restore and 0 when just the object id is wanted. An objid of 0 with a
  // zero-filled record is the form a delete takes.
  int restore(uint32_t key, uint64_t objid, const void *rec, int copy = 1) {
    return optics_chkpt_ha_restore(key, objid, rec, copy);
  }
};

TEST_F(RestoreTest, PortRecordComesBackFieldByFieldAndAStateChangeIsAnnouncedOnce) {
  const optics_chkpt_ha_port_rec r = port_rec();
  // Set to null before the restore, so a later non-null value could come from the record alone.
  port->media_type_sysdb_batch = nullptr;
  d->instance = kSlot;  // the clients are told under the manager's instance, which names the card's slot
  ASSERT_EQ(restore(port_key(HA_TYPE_PORT), 41, &r), 0);
  EXPECT_EQ(port->chkpt_port_objid, 41u);
  EXPECT_EQ(port->state, 2u);
  EXPECT_EQ(port->speed, (uint32_t)r.speed);
  EXPECT_EQ(port->bo_type, (uint32_t)r.bo_type);
  EXPECT_EQ(port->optics_type, (uint32_t)r.optics_type);
  EXPECT_EQ(port->optics_type_word, (uint32_t)r.optics_type_word);
  EXPECT_STREQ(port->optics_type_str, "QSFP28-100G-SR4");
  EXPECT_EQ(port->if_speed, (uint32_t)r.if_speed);
  EXPECT_EQ(port->is_coherent_optics, 1u);
  EXPECT_EQ(port->ifh_count, 3u);
  EXPECT_EQ(port->ifhandles[2], 0x102u);
  // The count is 3, so indexes 0 to 2 are copied. Index 3 holds 0x103 in the record and must still
  // be 0 in the port.
  EXPECT_EQ(port->ifhandles[3], 0u) << "handles beyond the count stay";
  EXPECT_EQ(port->inuse_speed, (uint32_t)r.inuse_speed);
  EXPECT_EQ(port->optics_type_ext, 9u);
  EXPECT_EQ(port->speed_override_valid, 1u);
  EXPECT_EQ(port->speed_override, (uint32_t)r.speed_override);
  EXPECT_EQ(port->port_mode, 4u);
  EXPECT_EQ(port->media_type, 6u);
  EXPECT_EQ(port->media_type_word, 7u);
  EXPECT_EQ(port->media_type_sysdb_batch, nullptr) << "the writer's batch handle is never restored as a pointer";
  EXPECT_EQ(port->fw_download_state, 2u);
  EXPECT_EQ(0, memcmp(port->hw_info, r.hw_info, sizeof r.hw_info));
  EXPECT_EQ(0, memcmp(port->hw_info2, r.hw_info2, sizeof r.hw_info2));
  EXPECT_EQ(port->op_type, 2u);
  EXPECT_EQ(port->breakout_in_progress, 1u);
  EXPECT_EQ(port->unknown_type, 1u);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], "Optics srv : 0/2/5 speed_chg 0, Rack Client list is empty ") << "card 0, controller 2, port 5";
  EXPECT_TRUE(traced("optics", "Objid 41, Type 1, HA TYPE PORT, Idx 0, Ctrl 2, Port 5, Subport 0.  Notify clients of "
                               "optics insertion"));

  // The same record again changes no state and notifies nobody; a removal is announced as one.
  ASSERT_EQ(restore(port_key(HA_TYPE_PORT), 41, &r), 0);
  // Still the one line from the first restore: the port is already in state 2, so old and new
  // state are equal and no walk over the clients starts.
  EXPECT_EQ(notices().size(), 1u);
  optics_chkpt_ha_port_rec gone = r;
  // Just the state differs from the record before, going from 2 to 0. That alone must bring the
  // second notice, this time as a removal.
  gone.state = 0;
  ASSERT_EQ(restore(port_key(HA_TYPE_PORT), 41, &gone), 0);
  n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(traced("optics", "Objid 41, Type 1, HA TYPE PORT, Idx 0, Ctrl 2, Port 5, Subport 0.  Notify clients of "
                               "optics removal"));
}

// The handle array has room for 9. A count of 9 is the largest that restores, and 10 is the first
// that is refused. The count is a uint8_t, so 255 is its upper end.
TEST_F(RestoreTest, InterfaceCountBeyondTheHandleArrayRefusesTheWholeRecord) {
  struct Case {
    uint8_t ifh_count;
    int rc;
  } cases[] = {{9, 0}, {10, CERR_POSIX_EINVAL}, {12, CERR_POSIX_EINVAL}, {255, CERR_POSIX_EINVAL}};
  for (const Case &c : cases) {
    // Clears what the previous case restored but stops at the controller member, so the port keeps
    // that link and whatever follows it. The cast to void pointer keeps the compiler from warning
    // about a memset over a class type.
    memset(static_cast<void *>(port), 0, offsetof(optics_ctx, controller));
    // The port number lies in the range just cleared or may do so, and it has to name kPort again
    // before the next restore.
    port->port = kPort;
    port->chkpt_port_objid = 0;
    optics_chkpt_ha_port_rec r = port_rec();
    r.ifh_count = c.ifh_count;
    EXPECT_EQ(restore(port_key(HA_TYPE_PORT), 7, &r), c.rc) << (int)c.ifh_count;
    // A refused record must not leave even its object id behind. The count has to be checked
    // before the first field is stored, or the port would be half restored.
    EXPECT_EQ(port->chkpt_port_objid, c.rc == 0 ? 7u : 0u) << (int)c.ifh_count;
    EXPECT_EQ(port->speed, c.rc == 0 ? r.speed : 0u) << (int)c.ifh_count;
    EXPECT_EQ(port->ifh_count, c.rc == 0 ? c.ifh_count : 0) << (int)c.ifh_count;
  }
  EXPECT_TRUE(traced("optics_err", "Objid 7, Type 1, HA TYPE PORT, Idx 0, Ctrl 2, Port 5, Subport 0: ifh_count 12 > "
                                   "max(9). Skipped"));
}

// The call succeeds and stores the id, but state stays 0. Since no state change is seen, the
// clients hear nothing, although the record itself says state 2.
TEST_F(RestoreTest, WithoutTheCopyFlagOnlyTheObjectIdComesBack) {
  const optics_chkpt_ha_port_rec r = port_rec();
  ASSERT_EQ(restore(port_key(HA_TYPE_PORT), 5, &r, 0), 0);
  EXPECT_EQ(port->chkpt_port_objid, 5u);
  EXPECT_EQ(port->state, 0u);
  EXPECT_EQ(port->speed, 0u);
  EXPECT_TRUE(notices().empty());
}

TEST_F(RestoreTest, DspBlocksAreOursAndFollowTheRecordsMarker) {
  optics_chkpt_ha_dsp_cfg_rec r{};
  r.hdr.type = HA_TYPE_DSP_CFG;
  memset(r.dsp_cfg, 0x11, sizeof r.dsp_cfg);
  const uint64_t writer_ptr = 0x4141414141414141ull;  // the writer's address: a marker only
  // Written over the 0x11 fill at the place where the raw bytes hold the writer's coh_block
  // pointer. Nonzero there means the record carries a block; the address belongs to another
  // process and must not be followed.
  memcpy(r.dsp_cfg + offsetof(optics_dsp_cfg, coh_block), &writer_ptr, 8);
  memset(r.coh_block, 0x22, sizeof r.coh_block);
  ASSERT_EQ(port->dsp_cfg, nullptr);
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 9, &r), 0);
  ASSERT_NE(port->dsp_cfg, nullptr);
  EXPECT_EQ(port->chkpt_dsp_cfg_objid, 9u);
  // Four bytes of the 0x11 fill read as one 32-bit value, which shows that the raw bytes were
  // copied into the structure.
  EXPECT_EQ(port->dsp_cfg->dsp_ifhandle, 0x11111111u);
  ASSERT_NE(port->dsp_cfg->coh_block, nullptr);
  EXPECT_NE(reinterpret_cast<uint64_t>(port->dsp_cfg->coh_block), writer_ptr);
  // An index far into the block rather than 0, so a copy that stops after the first bytes is
  // caught.
  EXPECT_EQ(static_cast<uint8_t *>(port->dsp_cfg->coh_block)[187], 0x22);

  // A second record reuses our block; a record without the marker frees it.
  void *blk = port->dsp_cfg->coh_block;
  memset(r.coh_block, 0x33, sizeof r.coh_block);
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 9, &r), 0);
  // The pointer must be the same one as before. A fresh allocation on each update would either
  // leak the old block or leave holders of the old address with freed memory.
  EXPECT_EQ(port->dsp_cfg->coh_block, blk);
  EXPECT_EQ(static_cast<uint8_t *>(blk)[0], 0x33);
  // With the eight pointer bytes zero the marker is gone, although r.coh_block still holds 0x33.
  // The marker decides, not the block's content.
  memset(r.dsp_cfg + offsetof(optics_dsp_cfg, coh_block), 0, 8);
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 9, &r), 0);
  EXPECT_EQ(port->dsp_cfg->coh_block, nullptr);

  // A delete frees the record and its block (LSan sees any leak).
  memcpy(r.dsp_cfg + offsetof(optics_dsp_cfg, coh_block), &writer_ptr, 8);
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 9, &r), 0);
  ASSERT_NE(port->dsp_cfg->coh_block, nullptr);
  // The header is zero too, so type and port come from the key alone. Object id 0 together with
  // this record is what clears the owner.
  const std::vector<uint8_t> zero(OPTICS_CHKPT_HA_DSP_CFG_SZ, 0);
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 0, zero.data()), 0);
  EXPECT_EQ(port->dsp_cfg, nullptr);
  EXPECT_EQ(port->chkpt_dsp_cfg_objid, 0u);
}

// Unlike the DSP record this one is checked as a single flat copy, with no inner pointer to
// replace. The first restore allocates it, and the zero record with id 0 frees it and leaves the
// port's pointer null.
TEST_F(RestoreTest, CoherentConfigurationIsAllocatedCopiedAndFreed) {
  optics_chkpt_ha_coh_cfg_rec r{};
  r.hdr.type = HA_TYPE_COH_CFG;
  memset(r.coh_cfg, 0x3c, sizeof r.coh_cfg);
  ASSERT_EQ(restore(port_key(HA_TYPE_COH_CFG), 12, &r), 0);
  ASSERT_NE(port->coh_cfg, nullptr);
  EXPECT_EQ(0, memcmp(port->coh_cfg, r.coh_cfg, sizeof r.coh_cfg));
  const std::vector<uint8_t> zero(OPTICS_CHKPT_HA_COH_CFG_SZ, 0);
  ASSERT_EQ(restore(port_key(HA_TYPE_COH_CFG), 0, zero.data()), 0);
  EXPECT_EQ(port->coh_cfg, nullptr);
}

// Chunk n starts at n * PD_DATA_SZ. The expected trace puts chunk 2 at 8104, so a chunk is 4052
// bytes: chunk 0 fills 0 to 4051, chunk 1 is cut to the remaining 948 bytes, and chunks 2 and 255
// start past the end and write nothing.
TEST_F(RestoreTest, PdDataLandsOnlyInsideThePlatformBuffer) {
  // Exactly 5,000 bytes: ASan sees any write past them.
  std::vector<uint8_t> shm(5000, 0);
  d->pd_shmem = shm.data();
  d->pd_shmem_size = (uint32_t)shm.size();
  optics_chkpt_ha_pd_data_rec r{};
  r.hdr.type = HA_TYPE_PD_DATA;
  struct Case {
    uint32_t chunk;
    size_t first, last;  // bytes of the buffer written, [first, last)
  } cases[] = {{0, 0, PD_DATA_SZ}, {1, PD_DATA_SZ, 5000}, {2, 0, 0}, {255, 0, 0}};
  for (const Case &c : cases) {
    std::fill(shm.begin(), shm.end(), 0);
    // A different nonzero byte per chunk (0x60, 0x61, 0x62 and 0x6f), so bytes written now can be
    // told from the cleared buffer.
    memset(r.data, 0x60 + c.chunk % 16, sizeof r.data);
    // An out-of-range chunk also returns 0: it is traced and skipped, not reported as a failed
    // restore.
    ASSERT_EQ(restore(optics_chkpt_pd_key(c.chunk), 3, &r), 0) << c.chunk;
    // Counting over the whole buffer gives the length written. Together with the first byte's
    // check below it catches a chunk copied to the wrong offset or cut at the wrong length.
    const size_t written = (size_t)std::count(shm.begin(), shm.end(), (uint8_t)(0x60 + c.chunk % 16));
    EXPECT_EQ(written, c.last - c.first) << c.chunk;
    if (c.last > c.first) {
      EXPECT_EQ(shm[c.first], 0x60 + c.chunk % 16) << c.chunk;
    }
  }
  EXPECT_TRUE(traced("optics_err", "Objid 3, HA PA DATA Idx 2, copy_start 8104, pd_shmem_size 5000. replicated data "
                                   "is out of bound"));
  EXPECT_TRUE(traced("optics", "Idx 0: 0x60 0x60 0x60 0x60. key 0x8000000"));
  // The vector is destroyed when the test returns, so the manager must not keep its address and
  // size.
  d->pd_shmem = nullptr;
  d->pd_shmem_size = 0;
}

TEST_F(RestoreTest, RestartRecordsCopyFlagsRestartDataAndCardData) {
  optics_chkpt_restart_alarm_rec a{};
  a.declared = 1;
  a.timestamp = 0x1122334455667788ull;
  // The key's first argument picks the destination: 0 for port alarms, 1 for PHY alarms, 2 for a
  // port's restart data, 3 for card data. The last argument is the alarm index, here 17.
  ASSERT_EQ(optics_chkpt_restart_restore(optics_chkpt_restart_key(0, 0, kCtrl, kPort, 17), 21, &a, 1), 0);
  EXPECT_EQ(slice->port_alarm_flags[kCtrl][kPort][17].declared, 1);
  EXPECT_EQ(slice->port_alarm_flags[kCtrl][kPort][17].timestamp, (uint64_t)a.timestamp);
  EXPECT_EQ(slice->port_alarm_flags[kCtrl][kPort][17].chkpt_objid, 21u);
  // The same record is used again, and just the key differs. It must land in the PHY table at port
  // 4, alarm 3, which shows that the address comes from the key.
  ASSERT_EQ(optics_chkpt_restart_restore(optics_chkpt_restart_key(1, 0, kCtrl, 4, 3), 22, &a, 1), 0);
  EXPECT_EQ(slice->phy_alarm_flags[kCtrl][4][3].declared, 1);
  EXPECT_EQ(slice->phy_alarm_flags[kCtrl][4][3].timestamp, (uint64_t)a.timestamp);

  optics_chkpt_restart_shmem_rec s{};
  memset(s.shmem_data, 0x7e, sizeof s.shmem_data);
  s.transceiver_disable = 1;
  s.old_speed = 10;
  s.new_speed = 20;
  s.power_budget_granted = 1;
  ASSERT_EQ(optics_chkpt_restart_restore(optics_chkpt_restart_key(2, 0, kCtrl, kPort, 0), 23, &s, 1), 0);
  const optics_port_restart_rec &pr = slice->port_restart[kCtrl][kPort];
  EXPECT_EQ(0, memcmp(pr.shmem_data, s.shmem_data, sizeof s.shmem_data));
  EXPECT_EQ(pr.transceiver_disable, 1);
  EXPECT_EQ(pr.old_speed, 10u);
  EXPECT_EQ(pr.new_speed, 20u);
  EXPECT_EQ(pr.power_budget_granted, 1);
  EXPECT_EQ(pr.chkpt_objid, 23u);

  optics_chkpt_restart_card_rec c{};
  c.fips_post_config_applied = 1;
  c.default_phy_mode = 3;
  // Card data exists once per card, so controller, port and alarm are 0 in its key.
  ASSERT_EQ(optics_chkpt_restart_restore(optics_chkpt_restart_key(3, 0, 0, 0, 0), 24, &c, 1), 0);
  EXPECT_EQ(slice->card_restart.fips_post_config_applied, 1);
  EXPECT_EQ(slice->card_restart.default_phy_mode, 3u);
  EXPECT_TRUE(traced("optics", "Card 0 fips_post_config_applied 1 default_phy_mode 3, copy data 1"));
}

// The notification still carries the old record, as a delete may. If the handler restored those
// bytes, the port would keep its DSP configuration and take id 9 again instead of losing both.
TEST_F(RestoreTest, ADeleteNotificationRestoresAZeroRecordNotTheNotificationsBytes) {
  register_active();
  d->ha_role = OPTICS_HA_ROLE_STANDBY;
  optics_chkpt_ha_dsp_cfg_rec r{};
  memset(r.dsp_cfg, 0x11, sizeof r.dsp_cfg);  // marker set: taken as it came, it would keep a block
  ASSERT_EQ(restore(port_key(HA_TYPE_DSP_CFG), 9, &r), 0);
  ASSERT_NE(port->dsp_cfg, nullptr);
  chkpt_ndt_info_t info{};
  info.op = CHKPT_NDT_OP_DELETE;
  info.table = OPTICS_CHKPT_TBL_HA;
  info.handle = chkpt_ha_tbl;
  info.objid = 9;
  info.key = port_key(HA_TYPE_DSP_CFG);
  info.data = &r;
  info.len = sizeof r;
  EXPECT_EQ(optics_chkpt_ndt_cb(&info), 0);
  EXPECT_EQ(port->dsp_cfg, nullptr);
  EXPECT_EQ(port->chkpt_dsp_cfg_objid, 0u);
}

TEST_F(RestoreTest, SyncFailureRaisesTheStandbyDataSyncMessage) {
  // Messages of earlier tests are dropped, so the count of one below belongs to this call.
  syslog_ctl_clear();
  optics_chkpt_sync_failed(12, "out of memory");
  ASSERT_EQ(syslog_ctl_count(), 1u);
  syslog_ctl_msg m{};
  ASSERT_EQ(syslog_ctl_get(0, &m), 0);
  EXPECT_STREQ(m.mnemonic, "STANDBY_DATA_SYNC");
  EXPECT_STREQ(m.text, "Failed to synchronize data on the standby - restarting.  Error: 12 - out of memory");
}

TEST_F(RestoreTest, AProcessRestartOnTheActiveCopiesTheRecordsBackAFirstStartOnlyTheIds) {
  // Restart is tried first, then first start. The resets at the top of the loop keep the second
  // pass from seeing the first one's tables and ids.
  for (int restarting : {1, 0}) {
    SCOPED_TRACE(restarting);
    hostos_chkpt_ctl_reset();
    optics_chkpt_reset();
    d->restart_flag = 0;
    register_active();
    port->state = 2;
    port->speed = 4242;
    ASSERT_EQ(optics_chkpt_save_port(port), 0);
    slice->card_restart.default_phy_mode = 6;
    ASSERT_EQ(optics_chkpt_save_card_data(card), 0);
    // Remembered before the port is cleared, since it is the one value that must come back in both
    // passes.
    const uint64_t id = port->chkpt_port_objid;

    // The process ends and starts again on the active: the service forgets its memory, the tables stay.
    hostos_chkpt_ctl_reset();
    optics_chkpt_reset();
    port->state = 0;
    port->speed = 0;
    // With id, state and speed all zero, whatever the checks find afterwards must have come from
    // the saved records.
    port->chkpt_port_objid = 0;
    slice->card_restart.default_phy_mode = 0;
    // The flag has to be set before registering, because the records are read back during
    // registration and the flag decides whether their contents are copied.
    d->restart_flag = (uint32_t)restarting;
    register_active();
    EXPECT_EQ(port->chkpt_port_objid, id);
    EXPECT_EQ(port->speed, restarting ? 4242u : 0u);
    EXPECT_EQ(port->state, restarting ? 2u : 0u);
    EXPECT_EQ(slice->card_restart.default_phy_mode, restarting ? 6u : 0u);
  }
}

}  // namespace
}  // namespace chkpt_test
