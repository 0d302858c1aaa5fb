// Driver-record lookups that the platform layer's callbacks use: card by slot, breakout and port mode of a port,
// quad speed, driver-state changes, and the record layouts that cross into other code.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_core.h"
#include "optics_faults.h"
#include "optics_servers.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

class CtxTest : public optest::OpticsMgrTest {
 protected:

  optics_card_ctx &card(int k, uint32_t slot, bool present = true) {
    optics_card_ctx &c = ctx_->card[k];
    c.idx = (uint32_t)k;
    c.slot = slot;
    c.present = present ? 1 : 0;
    c.num_controllers = 2;
    return c;
  }

  static std::string last_line(const char *buf) {
    const size_t n = ctrace_ctl_line_count(buf);
    if (n == 0) return {};
    char line[512];
    ctrace_ctl_line(buf, n - 1, line, sizeof line);
    return line;
  }

};

TEST_F(CtxTest, CardBySlotTakesTheFirstPresentCardInIndexOrder) {
  card(1, 7, /*present=*/false);
  card(3, 7);
  card(5, 7);  // same slot again: the lower index wins
  card(6, 2);
  struct Case {
    uint64_t key;
    int want;
  } cases[] = {
      {OPTICS_PD_KEY(0, 7), 3},
      {OPTICS_PD_KEY(15, 7), 3},           // the controller half plays no part
      {OPTICS_PD_KEY(0, 2), 6},
      {OPTICS_PD_KEY(0, 9), -1},           // no card on that slot
      {OPTICS_PD_KEY(7, 0), -1},           // slot 0 only matches a present card with slot 0
      {0xffffffff00000002ull, 6},          // the upper half never leaks into the slot
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, optics_get_card_idx_by_slot(c.key)) << std::hex << c.key;
}

TEST_F(CtxTest, PortBreakoutAndModeAreWrittenOnlyForAKnownPort) {
  optics_card_ctx &c = card(2, 4);
  c.controller[1].optics[17].bo_type = OPTICS_BO_4X25;
  c.controller[1].optics[17].port_mode = 6;

  uint32_t bo = 111, mode = 222;
  optics_get_port_bo_and_mode(OPTICS_PD_KEY(1, 4), 17, &bo, &mode);
  EXPECT_EQ((uint32_t)OPTICS_BO_4X25, bo);
  EXPECT_EQ(6u, mode);

  struct Bad {
    uint64_t key;
    uint32_t port;
  } bad[] = {
      {OPTICS_PD_KEY(1, 5), 17},   // unknown slot
      {OPTICS_PD_KEY(16, 4), 17},  // controller outside the records
      {OPTICS_PD_KEY(1, 4), 104},  // port outside the records
      {OPTICS_PD_KEY(0xffffffffu, 4), 0xffffffffu},
  };
  for (const Bad &b : bad) {
    bo = 111;
    mode = 222;
    optics_get_port_bo_and_mode(b.key, b.port, &bo, &mode);
    EXPECT_EQ(111u, bo);
    EXPECT_EQ(222u, mode);
  }
  optics_get_port_bo_and_mode(OPTICS_PD_KEY(1, 5), 3, &bo, &mode);
  EXPECT_EQ("Slot 5 Inst 1 Port 3 found invalid card idx", last_line("optics_err"));
}

TEST_F(CtxTest, QuadSpeedIsTenGigOnlyForCodeTwo) {
  optics_card_ctx &c = card(0, 3);
  uint32_t *q = c.controller[1].quad_speed;
  q[0] = OPTICS_QUAD_SPEED_25G;
  q[1] = OPTICS_QUAD_SPEED_10G;
  q[2] = 0;
  q[3] = 7;
  q[14] = OPTICS_QUAD_SPEED_10G;
  struct Case {
    uint32_t quad;
    uint32_t want;
  } cases[] = {{0, 25000000u}, {1, 10000000u}, {2, 25000000u}, {3, 25000000u}, {14, 10000000u}};
  for (const Case &k : cases) EXPECT_EQ(k.want, optics_get_quad_port_speed(OPTICS_PD_KEY(1, 3), 9, k.quad));
  EXPECT_EQ("speed for quad(14)/port(9) is (10000000)", last_line("optics"));

  EXPECT_EQ(22u, optics_get_quad_port_speed(OPTICS_PD_KEY(1, 8), 9, 0));
  EXPECT_EQ("Slot 8 Inst 1 Port 9 found invalid card idx", last_line("optics_err"));
  EXPECT_EQ(22u, optics_get_quad_port_speed(OPTICS_PD_KEY(1, 3), 9, 15));   // quad outside the 15 codes
  EXPECT_EQ(22u, optics_get_quad_port_speed(OPTICS_PD_KEY(16, 3), 9, 0));   // controller outside the records
}

// A driver-state record holds no allocated field.
void *no_alloc(uint64_t, void *) { return nullptr; }

TEST_F(CtxTest, DriverStateIsSentOnlyWhenItChanges) {
  optics_card_ctx &c = card(0, 1);
  optest::SrvClient client(OPTICS_SRV_SCOPE_NODE, 1);
  const size_t at_registration = client.notes(HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE).size();  // the current state
  ASSERT_EQ(1u, at_registration);
  const uint32_t seq[] = {1, 1, 7, 7, 2, 2, 2, 4};
  const uint64_t sends_after[] = {1, 1, 2, 2, 3, 3, 3, 4};
  for (size_t i = 0; i < sizeof seq / sizeof seq[0]; ++i) {
    optics_set_driver_state(&c, seq[i]);
    EXPECT_EQ(seq[i], c.driver_state);
    const auto notes = client.notes(HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE);
    ASSERT_EQ(sends_after[i], notes.size() - at_registration) << i;
    vexl_driver_state d{};
    ASSERT_EQ(0, vexl_driver_state_decode_ext(&d, notes.back().data(), notes.back().size(), no_alloc, nullptr, 0));
    EXPECT_EQ(seq[i], d.state) << i;
  }
  optics_set_driver_state(nullptr, 3);  // no card: nothing happens
  EXPECT_EQ(4u, client.notes(HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE).size() - at_registration);
}

TEST_F(CtxTest, VocabularyTexts) {
  const char *states[] = {"UNKNOWN",        "INIT IN PROG",   "INIT SUCCESS",   "INIT FAILURE",
                          "UNINIT IN PROG", "UNINIT SUCCESS", "UNINIT FAILURE", "INTF OPER IN PROG"};
  for (uint32_t s = 0; s < 8; ++s) EXPECT_STREQ(states[s], optics_driver_state_str(s));
  EXPECT_STREQ("UNKNOWN", optics_driver_state_str(8));
  EXPECT_STREQ("UNKNOWN", optics_driver_state_str(0xffffffffu));

  struct Bo {
    uint32_t bo;
    const char *name;
  } bos[] = {{0, nullptr},       {1, nullptr},    {3, "4x10"},   {5, "4x25"},   {6, "2x50"},
             {7, "GAUI_2x100"},  {8, "2x100"},    {9, "4x100"},  {10, "8x50"},  {11, "1x100"},
             {12, "3x100"},      {13, "8x100"},   {14, nullptr}, {15, "2x200"}, {255, nullptr}};
  for (const Bo &b : bos) {
    if (b.name == nullptr) EXPECT_EQ(nullptr, optics_bo_type_verify_name(b.bo)) << b.bo;
    else EXPECT_STREQ(b.name, optics_bo_type_verify_name(b.bo)) << b.bo;
  }
  EXPECT_STREQ("IN_SERVICE", optics_tas_state_str(1));
  EXPECT_STREQ("MAINT", optics_tas_state_str(2));
  EXPECT_STREQ("OOS", optics_tas_state_str(0));
  EXPECT_STREQ("OOS", optics_tas_state_str(3));
}

TEST_F(CtxTest, RecordLookupsRefuseIndexesOutsideTheRecords) {
  EXPECT_EQ(&ctx_->card[7], optics_card_by_idx(7));
  EXPECT_EQ(nullptr, optics_card_by_idx(8));
  EXPECT_EQ(nullptr, optics_card_by_idx(-1));
  EXPECT_EQ(&ctx_->card[7].controller[15], optics_ctrl_by_idx(7, 15));
  EXPECT_EQ(nullptr, optics_ctrl_by_idx(7, 16));
  EXPECT_EQ(&ctx_->card[0].controller[3].optics[103], optics_port_by_idx(0, 3, 103));
  EXPECT_EQ(nullptr, optics_port_by_idx(0, 3, 104));
  EXPECT_EQ(nullptr, optics_port_by_idx(-1, 0, 0));
  EXPECT_EQ(ctx_, optics_get_driver_ctx_arg(12345));

  optics_card_ctx &c = card(4, 9);
  EXPECT_EQ(0x0000000300000009ull, optics_pd_key(&c, 3));
  optics_ctx p{};
  p.pd_port_type = 11;
  EXPECT_TRUE(optics_port_skip_inv_registration(&p));
  p.pd_port_type = 10;
  EXPECT_FALSE(optics_port_skip_inv_registration(&p));
  EXPECT_FALSE(optics_port_skip_inv_registration(nullptr));
}

TEST_F(CtxTest, FaultDeclaredFlagsLiveInTheRestartBlock) {
  optics_card_ctx &c = card(1, 6);
  static optics_pfm_alarm_flag flags[OPTICS_MAX_FAULTS];
  memset(flags, 0, sizeof flags);
  c.controller[0].optics[5].alarm_flags = flags;

  EXPECT_EQ(0, optics_pfm_declare_fault(1, 0, OPTICS_FM_FAULT_PORT_MODE_MISMATCH, "RAISE", 1, 5));
  EXPECT_EQ(1, flags[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared);
  EXPECT_EQ(0, optics_pfm_declare_fault(1, 0, OPTICS_FM_FAULT_PORT_MODE_MISMATCH, "CLEAR", 0, 5));
  EXPECT_EQ(0, flags[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared);
  // Only the presence of the action text matters; the raise argument decides.
  EXPECT_EQ(0, optics_pfm_declare_fault(1, 0, 4, "TOGGLE", 1, 5));
  EXPECT_EQ(1, flags[4].declared);

  EXPECT_EQ(22, optics_pfm_declare_fault(1, 0, 4, nullptr, 0, 5));
  EXPECT_EQ(14, optics_pfm_declare_fault(1, 0, OPTICS_MAX_FAULTS, "RAISE", 1, 5));  // no such fault
  EXPECT_EQ(22, optics_pfm_declare_fault(1, 0, 4, "RAISE", 1, 6));   // port without flags
  EXPECT_EQ(22, optics_pfm_declare_fault(8, 0, 4, "RAISE", 1, 5));   // card outside the records
}

// A reset zeroes the records without writing them: afterwards what was written anywhere (the first byte, the last
// member, the far end of the last card) reads as zero, and none of the record's whole pages is resident any more,
// so that no later reader of the whole record faults in 100 MB of zeros.
TEST_F(CtxTest, AResetZeroesTheRecordsByHandingBackTheirPages) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  Optics_Ctrl_ctx &far = ctx->card[OPTICS_MAX_CARDS - 1].controller[OPTICS_MAX_CTRL - 1];
  for (int round = 0; round < 2; ++round) {  // the second round resets pages the first one handed back
    SCOPED_TRACE(round);
    ctx->num_cards = 3;
    ctx->card[2].slot = 9;
    far.optics[OPTICS_MAX_PORTS - 1].port = 77;
    ctx->fan_ctrl_offset = 5;
    optics_driver_ctx_reset_records();

    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t lo = ((uintptr_t)ctx + page - 1) & ~(page - 1);
    const uintptr_t hi = ((uintptr_t)ctx + sizeof *ctx) & ~(page - 1);
    std::vector<unsigned char> resident((hi - lo) / page);
    ASSERT_EQ(0, mincore(reinterpret_cast<void *>(lo), hi - lo, resident.data()));
    EXPECT_EQ(0, std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));

    EXPECT_EQ(0u, ctx->num_cards);
    EXPECT_EQ(0u, ctx->card[2].slot);
    EXPECT_EQ(0u, far.optics[OPTICS_MAX_PORTS - 1].port);
    EXPECT_EQ(0u, ctx->fan_ctrl_offset);
  }
}

// The restart data block's pieces are checkpointed byte for byte: their layout is fixed.
TEST(CtxLayout, RestartRecordsAndHeapRecords) {
  EXPECT_EQ(24u, sizeof(optics_pfm_alarm_flag));
  EXPECT_EQ(8u, offsetof(optics_pfm_alarm_flag, timestamp));
  EXPECT_EQ(16u, offsetof(optics_pfm_alarm_flag, chkpt_objid));
  EXPECT_EQ(280u, sizeof(optics_port_restart_rec));
  EXPECT_EQ(264u, offsetof(optics_port_restart_rec, new_speed));
  EXPECT_EQ(16u, sizeof(optics_card_restart_rec));
  EXPECT_EQ(4u, offsetof(optics_card_restart_rec, default_phy_mode));
  EXPECT_EQ(8u, offsetof(optics_card_restart_rec, chkpt_objid));
  const size_t slice = 16u * 104 * 407 * 24 + 16u * 32 * 4 * 24 + 16u * 104 * 280 + 16;
  EXPECT_EQ(slice, sizeof(optics_restart_card_slice));
  EXPECT_EQ(8u, offsetof(optics_restart_data, card));
  EXPECT_EQ(8u + 8 * slice, sizeof(optics_restart_data));
  EXPECT_EQ(188u, sizeof(optics_coh_cfg));
  EXPECT_EQ(160u, sizeof(optics_dsp_cfg));
  EXPECT_EQ(152u, offsetof(optics_dsp_cfg, coh_block));
}

}  // namespace
