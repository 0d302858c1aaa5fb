// The checkpoint records of the optics manager, byte for byte: keys, sizes and payload offsets of every HA and
// Restart type, the PD-data chunks, and what the writers do on a standby or with bad arguments.
#include <numeric>

#include "hostos/cerr/cerr.h"
#include "optics_chkpt_fixture.h"
#include "optics_coh_records.h"

namespace chkpt_test {
namespace {

using RecordsTest = OpticsChkptTest;

// Works out the expected HA key by hand, so stored records are looked up without the function
// under test. Nothing is masked: callers pass values that fit. Type 7, card 1, controller 2, port
// 5, subport 7 gives 0x07000000 | 0x80000 | 0x10000 | 0x500 | 0x70 = 0x07090570.
uint32_t ha_key(uint32_t type, uint32_t card, uint32_t c, uint32_t p, uint32_t sub) {
  return type << 24 | card << 19 | c << 15 | p << 8 | sub << 4;
}

TEST(OpticsChkptKeys, KeysNamesAndSizes) {
  struct HaCase {
    uint32_t type, card, ctrl, port, sub, key;
  } ha[] = {
      {0, 0, 0, 0, 0, 0x00000000}, {1, 7, 15, 103, 0, 0x013fe700}, {7, 1, 2, 5, 7, 0x07090570},
      {2, 0x3f, 0x1f, 0xff, 0x1f, 0x02fffff0},  // every field masked to its width
  };
  // The last row shows the field widths: card 5 bits, controller 4, port 7, subport 4, filling
  // bits 4 to 23 with ones. Unmasked, card 0x3f would reach bit 24 and turn type 2 into type 3.
  for (const HaCase &c : ha) EXPECT_EQ(optics_chkpt_ha_key(c.type, c.card, c.ctrl, c.port, c.sub), c.key);
  EXPECT_EQ(optics_chkpt_pd_key(0), 0x08000000u);
  EXPECT_EQ(optics_chkpt_pd_key(255), 0x080000ffu);
  // Chunk index 256 wraps onto the key of chunk 0, which is why the PD writer has to refuse a
  // buffer that needs more than 256 chunks.
  EXPECT_EQ(optics_chkpt_pd_key(256), 0x08000000u) << "8 bits";
  struct RsCase {
    uint32_t type, card, ctrl, inst, alarm, key;
  } rs[] = {
      {0, 0, 0, 0, 0, 0}, {0, 7, 15, 103, 406, 0x007fcf96}, {1, 1, 2, 31, 3, 0x02123e03}, {3, 2, 0, 0, 0, 0x06200000},
  };
  // Restart keys pack differently: type from bit 25, card from 20, controller from 16, instance
  // from 9, alarm below. Row two is 0x700000 | 0xf0000 | 0xce00 | 0x196 = 0x7fcf96.
  for (const RsCase &c : rs) EXPECT_EQ(optics_chkpt_restart_key(c.type, c.card, c.ctrl, c.inst, c.alarm), c.key);

  struct Named {
    uint32_t type;
    const char *name;
    uint32_t size;
  } ha_names[] = {{0, "HA TYPE CTRLR", 18},          {1, "HA TYPE PORT", 746},
                  {2, "HA TYPE PORT HW STS", 2168},  {3, "HA TYPE SUBPORT", 16},
                  {4, "HA TYPE DSP CFG", 364},       {5, "HA TYPE COH CFG", 204},
                  {6, "HA TYPE PORT PRESENCE", 48},  {7, "HA TYPE FEC ENABLED", 41},
                  {8, "HA TYPE PD DATA", 4068},      {9, "INVALID HA TYPE", 0},
                  {0xffffffff, "INVALID HA TYPE", 0}};
  // Sizes include the 16-byte header: FEC is 16 + 1 flag + 24 bytes = 41, PD data 16 + 4052 =
  // 4068. An unknown type must still give a printable name, and size 0.
  for (const Named &n : ha_names) {
    EXPECT_STREQ(optics_chkpt_ha_type_str(n.type), n.name);
    EXPECT_EQ(optics_chkpt_ha_rec_size(n.type), n.size) << n.name;
  }
  Named rs_names[] = {{0, "RESTART TYPE PFM ALARM", 31},
                      {1, "RESTART TYPE PFM PHY ALARM", 31},
                      {2, "RESTART TYPE SHMEM DATA", 288},
                      {3, "RESTART TYPE CARD DATA", 27},
                      {4, "INVALID RESTART TYPE", 0}};
  for (const Named &n : rs_names) {
    EXPECT_STREQ(optics_chkpt_restart_type_str(n.type), n.name);
    EXPECT_EQ(optics_chkpt_restart_rec_size(n.type), n.size) << n.name;
  }
}

// Checks the 16 bytes that open an HA record: a little-endian type, four one-byte indexes, then
// the 64-bit object id. A failed ASSERT here leaves just this helper, not the calling test, so
// callers assert the exact size themselves.
void expect_ha_header(const std::vector<uint8_t> &b, uint32_t type, uint8_t card, uint8_t c, uint8_t p, uint8_t sub,
                      uint64_t objid) {
  ASSERT_GE(b.size(), 16u);
  EXPECT_EQ(le32(b, 0), type);
  EXPECT_EQ(b[4], card);
  EXPECT_EQ(b[5], c);
  EXPECT_EQ(b[6], p);
  EXPECT_EQ(b[7], sub);
  EXPECT_EQ(le64(b, 8), objid) << "the record carries its own object id";
}

// Builds its answer from both arguments, so the stored speed proves what the writer passed:
// controller 2 in the upper half of the key and port 5 give 2 * 1000 + 5 + 400000000 = 400002005.
int optics_speed_op(optics_pd_ctrl_id key, uint32_t p, uint32_t *out) {
  *out = (uint32_t)(key >> 32) * 1000 + p + 400000000u;
  return 0;
}
// Sets the output and still reports an error. The writer keeps the value, so 77 lands at offset
// 733, and the return code goes to the trace.
int failing_default_speed_op(optics_pd_ctrl_id, uint32_t, uint32_t *out) {
  *out = 77;
  return 0x99;
}

// Fills the port, saves it and reads the raw bytes back by offset. The layout is packed, with
// words at odd offsets such as 145, so adding or resizing a field in the record moves what follows
// and breaks these checks.
TEST_F(RecordsTest, PortRecord) {
  register_active();
  port->state = 3;
  port->speed = 100000000;
  port->bo_type = 9;
  port->breakout_in_progress = 1;
  port->optics_type = 207;
  port->optics_type_word = 0x11223344;
  // The record has 64 bytes for this string, offsets 36 to 99. Without a terminator in the source,
  // 63 characters are kept and the last byte must be zero.
  memset(port->optics_type_str, 'Q', sizeof port->optics_type_str);  // not terminated
  port->if_speed = 400000000;
  port->is_coherent_optics = 1;
  // Nine handles are set but the count is 3, so just 0x1000 to 0x1002 may reach the record. Unused
  // slots are expected as zero, checked at offsets 120 and 140.
  for (uint32_t i = 0; i < 9; i++) port->ifhandles[i] = 0x1000 + i;
  port->ifh_count = 3;
  port->inuse_speed = 25000000;
  port->optics_type_ext = 0x55;
  port->speed_override_valid = 1;
  port->speed_override = 10000000;
  port->port_mode = 4;
  port->media_type = 6;
  port->media_type_word = 0x77;
  port->fw_download_state = 2;
  // One array counts up and the other down, so swapping them or shifting either by a byte is
  // noticed. They sit back to back: 185 + 272 = 457, and 457 + 272 = 729, where the speeds start.
  for (int i = 0; i < 272; i++) {
    port->hw_info[i] = (uint8_t)i;
    port->hw_info2[i] = (uint8_t)(255 - i);
  }
  port->op_type = 8;
  port->unknown_type = 0x1ff;
  port->pd_port_ops[OPTICS_PORT_OP_GET_OPTICS_SPEED] = reinterpret_cast<optics_pd_fn>(&optics_speed_op);
  port->pd_port_ops[OPTICS_PORT_OP_GET_DEFAULT_SPEED] = reinterpret_cast<optics_pd_fn>(&failing_default_speed_op);
  uint8_t ea[OPTICS_EA_SHMEM_SIZE] = {};
  d->ea_shmem = ea;

  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  uint64_t objid = 0;
  std::vector<uint8_t> b = stored(2, ha_key(1, 0, kCtrl, kPort, 0), &objid);
  ASSERT_EQ(b.size(), 746u);
  EXPECT_EQ(port->chkpt_port_objid, objid);
  expect_ha_header(b, 1, 0, kCtrl, kPort, 0, objid);
  struct Word {
    size_t off;
    uint32_t v;
  } words[] = {{16, 3},          {20, 100000000}, {24, 9},          {28, 207},       {32, 0x11223344},
               {100, 400000000}, {104, 1},        {108, 0x1000},    {112, 0x1001},   {116, 0x1002},
               {120, 0},         {140, 0},        {145, 25000000},  {149, 0x55},     {153, 1},
               {157, 10000000},  {161, 4},        {165, 6},         {169, 0x77},     {181, 2},
               {729, 400002005}, {733, 77},       {737, 8},         {741, 1}};
  for (const Word &w : words) EXPECT_EQ(le32(b, w.off), w.v) << "offset " << w.off;
  EXPECT_EQ(b[144], 3) << "ifh_count";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[36])), std::string(63, 'Q'));
  EXPECT_EQ(b[99], 0);
  for (int i = 0; i < 272; i++) {
    ASSERT_EQ(b[185 + i], (uint8_t)i);
    ASSERT_EQ(b[457 + i], (uint8_t)(255 - i));
  }
  EXPECT_EQ(b[745], 0xff) << "low byte of unknown_type";
  EXPECT_EQ(ea[kPort], 1) << "breakout flag mirrored for the outside agents";
  EXPECT_TRUE(traced("optics", "Ctrl 2, Port 5: Saving. State 3, Speed 100000000, BO 9, type 207, if_speed 400000000, "
                               "ifh_count 3, inuse speed 25000000, port_mode 4, op_type 8"));
  EXPECT_TRUE(traced_any("0/3/2/5: Saved FVT optics_default_speed() return rc 0x99"));

  // Absent speed operations leave 0 and are traced; a second save updates the same object.
  port->pd_port_ops[OPTICS_PORT_OP_GET_OPTICS_SPEED] = nullptr;
  port->pd_port_ops[OPTICS_PORT_OP_GET_DEFAULT_SPEED] = nullptr;
  port->breakout_in_progress = 0;
  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  b = stored(2, ha_key(1, 0, kCtrl, kPort, 0));
  // The 400002005 and 77 of the first save must be overwritten with 0, not left behind in the
  // stored object.
  EXPECT_EQ(le32(b, 729), 0u);
  EXPECT_EQ(le32(b, 733), 0u);
  EXPECT_EQ(ea[kPort], 0);
  EXPECT_TRUE(traced_any("0/3/2/5: Saved FVT optics speed() is NULL"));
  EXPECT_TRUE(traced_any("0/3/2/5: Saved FVT optics_default_speed() is NULL"));
  EXPECT_EQ(chkpt_ctl_records(0, 2), 1u);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), 1u);
  d->ea_shmem = nullptr;
}

// Saves five record types first and reads them back afterwards, so a writer using another's key
// would overwrite a record and be caught. Each writer must also hand the object id to its owner:
// the controller for its own and the presence record, the port for the others.
TEST_F(RecordsTest, ControllerHwStatusCoherentPresenceAndFecRecords) {
  register_active();
  ctrl->init_done = 0x101;
  ctrl->present = 1;
  ASSERT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  std::vector<uint8_t> hw(2152);
  std::iota(hw.begin(), hw.end(), 0);
  port->state = 2;
  ASSERT_EQ(optics_chkpt_save_port_hw_sts(port, hw.data()), 0);
  optics_coh_cfg coh;
  memset(&coh, 0xc5, sizeof coh);
  port->coh_cfg = &coh;
  ASSERT_EQ(optics_chkpt_save_coh_cfg(port), 0);
  // Three words go in but the record has room for four: 16 + 3 * 8 = 40, and the word at 40 must
  // be zero.
  uint64_t presence[3] = {0x8000000000000001ull, 0x20, 0xff00};
  ASSERT_EQ(optics_chkpt_save_port_presence(ctrl, presence), 0);
  uint8_t fec[24];
  std::iota(fec, fec + 24, 100);
  // Subport 6 is part of the key and also picks the id slot in the port, so slot 0 must stay 0.
  // The flag lands at offset 16 and the 24 bytes at 17 to 40.
  ASSERT_EQ(optics_chkpt_save_fec_enabled(port, 6, 1, fec), 0);

  uint64_t id = 0;
  std::vector<uint8_t> b = stored(2, ha_key(0, 0, kCtrl, 0, 0), &id);
  ASSERT_EQ(b.size(), 18u);
  expect_ha_header(b, 0, 0, kCtrl, 0, 0, id);
  EXPECT_EQ(b[16], 0x01) << "low byte of init_done";
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(ctrl->chkpt_ctrl_objid, id);

  b = stored(2, ha_key(2, 0, kCtrl, kPort, 0), &id);
  ASSERT_EQ(b.size(), 2168u);
  expect_ha_header(b, 2, 0, kCtrl, kPort, 0, id);
  EXPECT_TRUE(std::equal(hw.begin(), hw.end(), b.begin() + 16));
  EXPECT_EQ(port->chkpt_hw_sts_objid, id);

  b = stored(2, ha_key(5, 0, kCtrl, kPort, 0), &id);
  ASSERT_EQ(b.size(), 204u);
  expect_ha_header(b, 5, 0, kCtrl, kPort, 0, id);
  for (size_t i = 16; i < 204; i++) ASSERT_EQ(b[i], 0xc5) << i;
  EXPECT_EQ(port->chkpt_coh_cfg_objid, id);

  b = stored(2, ha_key(6, 0, kCtrl, 0, 0), &id);
  ASSERT_EQ(b.size(), 48u);
  expect_ha_header(b, 6, 0, kCtrl, 0, 0, id);
  EXPECT_EQ(le64(b, 16), presence[0]);
  EXPECT_EQ(le64(b, 24), presence[1]);
  EXPECT_EQ(le64(b, 32), presence[2]);
  EXPECT_EQ(le64(b, 40), 0u);
  EXPECT_EQ(ctrl->chkpt_presence_objid, id);

  b = stored(2, ha_key(7, 0, kCtrl, kPort, 6), &id);
  ASSERT_EQ(b.size(), 41u);
  expect_ha_header(b, 7, 0, kCtrl, kPort, 6, id);
  EXPECT_EQ(b[16], 1);
  EXPECT_TRUE(std::equal(fec, fec + 24, b.begin() + 17));
  EXPECT_EQ(port->chkpt_fec_objid[6], id);
  EXPECT_EQ(port->chkpt_fec_objid[0], 0u);
  port->coh_cfg = nullptr;
}

// The record is 16 header bytes, 152 of configuration, an 8-byte marker at 168 and the 188-byte
// coherent block at 176, 364 in all. The marker tells a reader whether the block holds data.
TEST_F(RecordsTest, DspRecordCarriesItsCoherentBlockOnlyWhenPresent) {
  register_active();
  // Without a DSP record nothing is written.
  EXPECT_EQ(optics_chkpt_save_dsp_cfg(port), 0);
  EXPECT_EQ(chkpt_ctl_records(0, 2), 0u);

  optics_dsp_cfg dsp;
  // The fill also covers the coh_block pointer, so the real address has to be set after it.
  memset(&dsp, 0x3c, sizeof dsp);
  uint8_t block[188];
  memset(block, 0xb1, sizeof block);
  dsp.coh_block = block;
  port->dsp_cfg = &dsp;
  ASSERT_EQ(optics_chkpt_save_dsp_cfg(port), 0);
  uint64_t id = 0;
  std::vector<uint8_t> b = stored(2, ha_key(4, 0, kCtrl, kPort, 0), &id);
  ASSERT_EQ(b.size(), 364u);
  expect_ha_header(b, 4, 0, kCtrl, kPort, 0, id);
  for (size_t i = 16; i < 168; i++) ASSERT_EQ(b[i], 0x3c) << i;
  EXPECT_NE(le64(b, 168), 0u) << "present marker";
  for (size_t i = 176; i < 364; i++) ASSERT_EQ(b[i], 0xb1) << i;

  dsp.coh_block = nullptr;
  // Saving under the same key without a block must zero the marker and all 188 bytes, so the 0xb1
  // data of the earlier save does not linger.
  ASSERT_EQ(optics_chkpt_save_dsp_cfg(port), 0);
  b = stored(2, ha_key(4, 0, kCtrl, kPort, 0));
  EXPECT_EQ(le64(b, 168), 0u);
  for (size_t i = 176; i < 364; i++) ASSERT_EQ(b[i], 0) << i;
  port->dsp_cfg = nullptr;
}

// Writes one record of each restart type and compares stored bytes and ids. Port alarm 406, PHY
// instance 31 and PHY alarm 3 are the highest indexes the writer takes, so the top of those ranges
// is covered too.
TEST_F(RecordsTest, RestartRecords) {
  register_active();
  optics_pfm_alarm_flag &f = port->alarm_flags[406];
  f.declared = 1;
  f.timestamp = 0x0102030405060708ull;
  // The last argument selects the kind: 1 stores a port alarm as type 0, and 0 stores a PHY alarm
  // as type 1.
  ASSERT_EQ(optics_chkpt_save_pfm_alarm(0, kCtrl, kPort, 406, &f, 1), 0);
  optics_pfm_alarm_flag &phy = slice->phy_alarm_flags[kCtrl][31][3];
  phy.declared = 1;
  phy.timestamp = 42;
  ASSERT_EQ(optics_chkpt_save_pfm_alarm(0, kCtrl, 31, 3, &phy, 0), 0);
  optics_port_restart_rec *rr = port->restart_rec;
  for (int i = 0; i < 256; i++) rr->shmem_data[i] = (uint8_t)(i ^ 0x5a);
  rr->transceiver_disable = 1;
  rr->old_speed = 100000000;
  rr->new_speed = 400000000;
  rr->power_budget_granted = 1;
  ASSERT_EQ(optics_chkpt_save_port_restart_data(port), 0);
  slice->card_restart.fips_post_config_applied = 1;
  slice->card_restart.default_phy_mode = 0xabcdef01;
  ASSERT_EQ(optics_chkpt_save_card_data(card), 0);

  // The owner ids are copied into this table by value, so it has to be built after the saves that
  // fill them in.
  struct Case {
    uint32_t type, inst, alarm, size;
    uint64_t owner_id;
  } cases[] = {{0, kPort, 406, 31, f.chkpt_objid},
               {1, 31, 3, 31, phy.chkpt_objid},
               {2, kPort, 0, 288, rr->chkpt_objid},
               {3, 0, 0, 27, slice->card_restart.chkpt_objid}};
  for (const Case &c : cases) {
    uint32_t ctl = c.type == 3 ? 0 : kCtrl;
    uint64_t id = 0;
    // Card is 0 and left out of the key. For type 2, controller 2, port 5 this is 2 << 25 | 2 <<
    // 16 | 5 << 9 = 0x04020a00.
    std::vector<uint8_t> b = stored(1, c.type << 25 | ctl << 16 | c.inst << 9 | c.alarm, &id);
    ASSERT_EQ(b.size(), c.size) << c.type;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(c.owner_id, id) << c.type;
    EXPECT_EQ(le32(b, 0), c.type);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], ctl);
    // The restart header is packed: instance and alarm are 32-bit words at offsets 6 and 10 and
    // the object id follows at 14, so the payload starts at 22.
    EXPECT_EQ(le32(b, 6), c.inst);
    EXPECT_EQ(le32(b, 10), c.alarm);
    EXPECT_EQ(le64(b, 14), id);
    switch (c.type) {
      case 0:
        EXPECT_EQ(b[22], 1);
        EXPECT_EQ(le64(b, 23), 0x0102030405060708ull);
        break;
      case 1:
        EXPECT_EQ(le64(b, 23), 42u);
        break;
      case 2:
        for (int i = 0; i < 256; i++) ASSERT_EQ(b[22 + i], (uint8_t)(i ^ 0x5a));
        EXPECT_EQ(b[278], 1);
        EXPECT_EQ(le32(b, 279), 100000000u);
        EXPECT_EQ(le32(b, 283), 400000000u);
        EXPECT_EQ(b[287], 1);
        break;
      case 3:
        EXPECT_EQ(b[22], 1);
        EXPECT_EQ(le32(b, 23), 0xabcdef01u);
        break;
    }
  }
  // Delete of one record (board removal).
  EXPECT_EQ(optics_chkpt_restart_delete(rr->chkpt_objid), 0);
  EXPECT_EQ(chkpt_ctl_records(0, 1), 3u);
  EXPECT_EQ(optics_chkpt_restart_delete(rr->chkpt_objid), (int)CERR_CHKPT_NO_RECORD);
  EXPECT_TRUE(traced_any("CHKPT_DELETE() failed. rc 0xa0eb9a00"));
}

TEST_F(RecordsTest, IndexesOutsideTheKeysAreRefusedNotAliased) {
  register_active();
  optics_pfm_alarm_flag f{};
  struct Case {
    uint8_t card, c;
    uint32_t inst, alarm;
    int port_alarm;
  } cases[] = {{8, 0, 0, 0, 1}, {0, 16, 0, 0, 1}, {0, 0, 104, 0, 1}, {0, 0, 0, 407, 1}, {0, 0, 32, 0, 0},
               {0, 0, 0, 4, 0}};
  // Each row puts one index one past its limit: card 8, controller 16, port 104, port alarm 407,
  // PHY instance 32, PHY alarm 4. Controller 16 shows the danger: 16 << 16 is the bit of card 1,
  // and masked to four bits it would read as controller 0. The result 22 is EINVAL.
  for (const Case &c : cases)
    EXPECT_EQ(optics_chkpt_save_pfm_alarm(c.card, c.c, c.inst, c.alarm, &f, c.port_alarm), 22)
        << (int)c.card << "/" << (int)c.c << "/" << c.inst << "/" << c.alarm;
  uint8_t fec[24] = {};
  // Subports run from 0 to 7. Subport 8 would still fit the 4-bit key field, so the writer needs
  // its own bound.
  EXPECT_EQ(optics_chkpt_save_fec_enabled(port, 8, 1, fec), 22);
  EXPECT_TRUE(traced_any("Port 5. Subport 8 Invalid. Max subport 8. fec_enabled 1"));
  EXPECT_EQ(chkpt_ctl_records(0, 1) + chkpt_ctl_records(0, 2), 0u);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), 0u);
  // An unknown type given to the common writers.
  optics_chkpt_ha_pd_data_rec ha{};
  ha.hdr.type = 9;
  EXPECT_EQ(optics_chkpt_ha_save(&ha, 0), 22);
  optics_chkpt_restart_shmem_rec rs{};
  rs.hdr.type = 4;
  EXPECT_EQ(optics_chkpt_restart_save(&rs), 22);
  EXPECT_TRUE(traced_any("Unknown record type: 9"));
  EXPECT_TRUE(traced_any("Unknown record type: 4"));
}

TEST_F(RecordsTest, StandbyWritesNothing) {
  register_active();
  // The tables are registered while active and the role is flipped afterwards, so the role alone
  // is what stops the writes. Being on a standby is not an error: the writers listed below return
  // 0.
  d->ha_role = OPTICS_HA_ROLE_STANDBY;
  port->state = 2;
  uint8_t hw[2152] = {}, fec[24] = {};
  uint64_t presence[3] = {};
  optics_coh_cfg coh{};
  port->coh_cfg = &coh;
  int results[] = {optics_chkpt_save_ctrl(ctrl),
                   optics_chkpt_save_port(port),
                   optics_chkpt_save_port_hw_sts(port, hw),
                   optics_chkpt_save_coh_cfg(port),
                   optics_chkpt_save_port_presence(ctrl, presence),
                   optics_chkpt_save_fec_enabled(port, 0, 1, fec),
                   optics_chkpt_save_pd_data(),
                   optics_chkpt_save_pfm_alarm(0, kCtrl, kPort, 1, &port->alarm_flags[1], 1),
                   optics_chkpt_save_port_restart_data(port),
                   optics_chkpt_save_card_data(card)};
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(chkpt_ctl_records(0, 1) + chkpt_ctl_records(0, 2), 0u);
  EXPECT_TRUE(traced("optics", "Cannot checkpoint on standby. Type 0: RESTART TYPE PFM ALARM"));
  EXPECT_TRUE(traced("optics", "Cannot checkpoint on standby. Type 3: RESTART TYPE CARD DATA"));
  port->coh_cfg = nullptr;
}

TEST_F(RecordsTest, CommonWritersWriteNothingWithoutTheirTableOrOffTheActive) {
  optics_chkpt_ha_ctrl_rec ha{};
  ha.hdr.type = HA_TYPE_CTRLR;
  ha.hdr.ctrl = kCtrl;
  ha.present = 1;
  optics_chkpt_restart_card_rec rs{};
  rs.hdr.type = RESTART_TYPE_CARD_DATA;
  rs.default_phy_mode = 7;
  const chkpt_ctl_op service_writes[] = {CHKPT_CTL_OP_CREATE, CHKPT_CTL_OP_SAVE, CHKPT_CTL_OP_SAVE_BYKEY};
  // Captures by reference, so each call sees the current ids. The call counts run from the start
  // of the test, so this has to be used before the first successful write.
  auto untouched = [&](const char *what) {
    for (chkpt_ctl_op op : service_writes) EXPECT_EQ(hostos_chkpt_ctl_calls(op), 0u) << what << ", op " << (int)op;
    // Packed records: their ids are copied out before they are compared.
    const uint64_t ha_id = ha.hdr.objid, rs_id = rs.hdr.objid;
    EXPECT_EQ(ha_id, 0u) << what;
    EXPECT_EQ(rs_id, 0u) << what;
  };

  // No table registered: nothing reaches the service and nothing fails.
  EXPECT_EQ(optics_chkpt_ha_save(&ha, 0), 0);
  EXPECT_EQ(optics_chkpt_ha_save(&ha, 1), 0);
  EXPECT_EQ(optics_chkpt_restart_save(&rs), 0);
  untouched("no tables");
  EXPECT_FALSE(traced_any("chkpt_create() failed. rc 0x16"));

  // Both tables registered: the HA writer still writes only on the active.
  register_active();
  // Role 0 matters as much as standby: the guard has to ask for the active role, because testing
  // for standby alone would let writes through before a role is assigned.
  struct Role {
    uint32_t role;
    const char *what;
  } roles[] = {{0, "no role yet"}, {OPTICS_HA_ROLE_STANDBY, "standby"}};
  for (const Role &r : roles) {
    d->ha_role = r.role;
    EXPECT_EQ(optics_chkpt_ha_save(&ha, 0), 0) << r.what;
    EXPECT_EQ(optics_chkpt_ha_save(&ha, 1), 0) << r.what;
    untouched(r.what);
  }
  EXPECT_EQ(chkpt_ctl_records(0, 2), 0u);

  // Back on the active the same records are written.
  d->ha_role = OPTICS_HA_ROLE_ACTIVE;
  EXPECT_EQ(optics_chkpt_ha_save(&ha, 0), 0);
  const uint64_t ha_id = ha.hdr.objid;
  EXPECT_NE(ha_id, 0u);
  EXPECT_EQ(optics_chkpt_restart_save(&rs), 0);
  const uint64_t rs_id = rs.hdr.objid;
  EXPECT_NE(rs_id, 0u);
  std::vector<uint8_t> b = stored(2, ha_key(0, 0, kCtrl, 0, 0));
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(stored(1, optics_chkpt_restart_key(3, 0, 0, 0, 0)).size(), 27u);
}

TEST_F(RecordsTest, AFailedCreateIsRetriedAndAFailedSaveKeepsTheNewObject) {
  register_active();
  // The last two arguments say how many calls go through first and how many then fail: here the
  // first create fails and the next one works. The id stays 0, which makes the following save try
  // to create again.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_CREATE, HOSTOS_CTL_ANY, 0x2222, 0, 1);
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0x2222);
  EXPECT_EQ(ctrl->chkpt_ctrl_objid, 0u);
  EXPECT_TRUE(traced_any("chkpt_create() failed. rc 0x2222"));
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_SAVE, HOSTOS_CTL_ANY, 0x3333, 0, 1);
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0x3333);
  // The id is kept once create succeeds, even though the save after it failed. Dropping it would
  // lead the next write to create a second object for the same key.
  uint64_t id = ctrl->chkpt_ctrl_objid;
  EXPECT_NE(id, 0u) << "created; the next write updates it";
  ctrl->present = 1;
  EXPECT_EQ(optics_chkpt_save_ctrl(ctrl), 0);
  EXPECT_EQ(ctrl->chkpt_ctrl_objid, id);
  std::vector<uint8_t> b = stored(2, ha_key(0, 0, kCtrl, 0, 0));
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), 2u);
}

// ---- PD data ----

class PdDataTest : public OpticsChkptTest {
 protected:
  // Fills the buffer with a pattern and hands it to the driver data. Assigning a new size may move
  // the vector's storage, so the pointer is set again each time. The pattern starts 0x01, 0x08,
  // 0x0f, 0x16, and byte 4052 is 0xcd, which cannot be mistaken for zero padding.
  void set_buffer(size_t n) {
    buf.assign(n, 0);
    for (size_t i = 0; i < n; i++) buf[i] = (uint8_t)(i * 7 + 1);
    d->pd_shmem = buf.data();
    d->pd_shmem_size = (uint32_t)n;
  }
  void TearDown() override {
    d->pd_shmem = nullptr;
    OpticsChkptTest::TearDown();
  }
  std::vector<uint8_t> buf;
};

TEST_F(PdDataTest, A4053ByteBufferIsTwoChunks) {
  register_active();
  set_buffer(4053);
  ASSERT_EQ(optics_chkpt_save_pd_data(), 0);
  ASSERT_EQ(chkpt_ctl_records(0, 2), 2u);
  uint64_t id0 = 0, id1 = 0;
  std::vector<uint8_t> c0 = stored(2, 0x08000000, &id0);
  std::vector<uint8_t> c1 = stored(2, 0x08000001, &id1);
  ASSERT_EQ(c0.size(), 4068u);
  ASSERT_EQ(c1.size(), 4068u);
  expect_ha_header(c0, 8, 0, 0, 0, 0, id0);
  // A chunk belongs to no card; its index travels in the card byte of the header, here 1.
  expect_ha_header(c1, 8, 1, 0, 0, 0, id1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4052, c0.begin() + 16));
  EXPECT_EQ(c1[16], buf[4052]);
  // The last chunk holds one byte of data and is padded with 4051 zeros to the full record size.
  EXPECT_TRUE(std::all_of(c1.begin() + 17, c1.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(traced("optics", "shm_magic: 0x01 0x08 0x0f 0x16. idx 0 KEY 0x8000000"));
  EXPECT_TRUE(traced("optics", "Saved 2 records, PD_DATA_SZ 4052, pd_mem_sz 4053, last memcpy_bytes 1, KEY 0x8000001"));

  // Again: each chunk is found by key and saved by key, nothing created.
  buf[0] = 0xee;
  size_t creates = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE);
  ASSERT_EQ(optics_chkpt_save_pd_data(), 0);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE), creates);
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_SAVE_BYKEY), 2u);
  EXPECT_EQ(stored(2, 0x08000000)[16], 0xee);
  EXPECT_EQ(buf[1], 0x08) << "the platform's buffer is never written";
}

TEST_F(PdDataTest, ABufferOfMoreThan256ChunksIsRefusedAndEarlierChunksStay) {
  register_active();
  set_buffer(4053);
  ASSERT_EQ(optics_chkpt_save_pd_data(), 0);
  char before[2][16384];
  chkpt_ctl_dump(0, 2, before[0], sizeof before[0]);

  // 256 chunks hold 256 * 4052 = 1037312 bytes, so this is one byte too many. The chunk count has
  // to be checked before the first write, or the earlier chunks would already be overwritten when
  // the limit is hit.
  set_buffer(1037313);
  for (auto &b : buf) b = 0xaa;
  EXPECT_EQ(optics_chkpt_save_pd_data(), 22);
  EXPECT_TRUE(traced("optics_err", "chkpt PD data refused. pd_mem_sz 1037313 needs 257 chunks, max 256"));
  chkpt_ctl_dump(0, 2, before[1], sizeof before[1]);
  EXPECT_STREQ(before[0], before[1]) << "chunk 0 not overwritten by a wrapped index";
  EXPECT_EQ(chkpt_ctl_records(0, 2), 2u);
}

TEST_F(PdDataTest, Exactly256ChunksFit) {
  register_active();
  set_buffer(OPTICS_CHKPT_PD_MAX_BYTES);
  ASSERT_EQ(optics_chkpt_save_pd_data(), 0);
  EXPECT_EQ(chkpt_ctl_records(0, 2), 256u);
  std::vector<uint8_t> last = stored(2, 0x080000ff);
  ASSERT_EQ(last.size(), 4068u);
  EXPECT_EQ(last[4], 255);
  EXPECT_TRUE(std::equal(buf.end() - 4052, buf.end(), last.begin() + 16));
}

TEST_F(PdDataTest, NoBufferNoTableOrAFailingServiceLookup) {
  register_active();
  // No buffer is attached yet. That is traced but counts as nothing to do, so the result is 0.
  EXPECT_EQ(optics_chkpt_save_pd_data(), 0);
  EXPECT_TRUE(traced_any("Bad Parameter. PD shmem NULL, pd shmem sz 0"));
  set_buffer(10);
  // The lookup by key decides between creating a chunk and updating it, so an unexpected error
  // from it must end the save and reach the caller.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_GETSIZE_BYKEY, HOSTOS_CTL_ANY, 0x5555, 0, 1);
  EXPECT_EQ(optics_chkpt_save_pd_data(), 0x5555);
  EXPECT_TRUE(traced_any("chkpt PD data failed. rc 0x5555. idx 0, bytes left 10, memcpy_bytes 10.  "
                         "chkpt_getsize_bykey()"));
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_SAVE, HOSTOS_CTL_ANY, 0x6666, 0, 1);
  EXPECT_EQ(optics_chkpt_save_pd_data(), 0x6666);
  EXPECT_TRUE(traced_any("chkpt PD data failed. rc 0x6666. idx 0, bytes left 10, memcpy_bytes 10"));
  EXPECT_EQ(optics_chkpt_save_pd_data(), 0) << "the chunk created before the failed save is reused";
  EXPECT_EQ(chkpt_ctl_records(0, 2), 1u);
  // Without the HA table (unnumbered instance) nothing is done.
  optics_chkpt_unregister();
  // The buffer is still attached, so the missing table is what stops the write.
  EXPECT_EQ(optics_chkpt_save_pd_data(), 0);
}

}  // namespace
}  // namespace chkpt_test
