// Coherent configuration and hardware data: the merge of partial updates, the laser decision and its push, the
// PM/alarm admin states, the set-hw-info updates of both controllers, the traffic setup, default hardware info,
// TAS recovery and the rates.
#include <cstring>

#include "coh_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_coh_records.h"

namespace cohtest {
namespace {

using Data = CohTest;

// Returns the last hardware record the simulated card was given for this port. Tests use it to
// check what was pushed, as opposed to what the manager stored.
optics_coh_hwinfo_rec hw_last(uint32_t p) {
  optics_coh_hwinfo_rec r{};
  hostos_card_hw_info_last(0, p, &r);
  return r;
}

TEST_F(Data, MergeCopiesMarkedFieldsOnlyAndNeverATasStateOfZero) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  optics_shmem_data &s = sd(p);
  // Both states start nonzero, so the update below can show the two outcomes: 2 is kept against an
  // incoming 0, and 1 is replaced by 2.
  s.optics_tas_state = 2;
  s.otu_tas_state = 1;
  optics_shmem_data u{};
  u.hw.tx_power = -50;
  u.hw.cd_max = 77;  // not marked
  u.hw.laser_enable = 1;
  // A set bit marks a field as carried by the update. 0x8 marks tx_power; cd_max has a value but
  // no bit, so it must stay 0.
  u.hw.cfg_flags = 0x8 | 0x200;
  u.pm_flags = 0x4;
  u.optics_pm_enable = 1;
  u.dsp_pm_enable = 1;  // not marked
  u.tas_flags = OPTICS_TAS_FLAG_OPTICS | OPTICS_TAS_FLAG_OTU;
  // The flag is set although the value is 0. The flag alone is therefore not enough for a TAS
  // state, and the stored 2 stays.
  u.optics_tas_state = 0;
  u.otu_tas_state = 2;
  u.is_valid_client_admin_state[3] = 1;
  u.client_admin_state[3] = 1;
  // Each group has its own mask: 0x80 marks the DAC rate in the traffic flags, and 0x20 marks
  // lbc_th in the threshold flags.
  u.traffic.dac_rate = 2;
  u.traffic.flags = 0x80;
  u.lbc_th = 9;
  u.th_flags = 0x20;
  optics_coh_hw_data_merge(0, p, &u);
  EXPECT_EQ(-50, s.hw.tx_power);
  EXPECT_EQ(0, s.hw.cd_max);
  EXPECT_EQ(0, s.hw.laser_enable) << "laser enable is only ever sent";
  EXPECT_EQ(0x208u, s.hw.cfg_flags) << "the mask is ORed whole";
  EXPECT_EQ(1u, s.optics_pm_enable);
  EXPECT_EQ(0u, s.dsp_pm_enable);
  EXPECT_EQ(2u, s.optics_tas_state) << "0 never overwrites";
  EXPECT_EQ(2u, s.otu_tas_state);
  // Both TAS flags are merged (2 | 4 = 6), also the one whose state of 0 was not taken.
  EXPECT_EQ(6u, s.tas_flags);
  EXPECT_EQ(1u, s.client_admin_state[3]);
  EXPECT_EQ(2u, s.traffic.dac_rate);
  EXPECT_EQ(9u, s.lbc_th);
  optics_coh_hw_data_merge(0, p, nullptr);  // nothing to merge
}

// A laser configured off wins over any client. Otherwise a valid client that is up turns it on:
// client 0 without breakout, and with breakout 9 a later one such as client 5. No valid client
// means off.
TEST_F(Data, LaserDecision) {
  build_coh("0");
  struct Case {
    const char *what;
    uint32_t bo, valid_laser, laser, valid0, admin0, valid5, admin5;
    int want;
  } cases[] = {
      {"laser configured off", 0, 1, 0, 1, 1, 0, 0, 0},
      {"no client state", 0, 1, 1, 0, 0, 0, 0, 0},
      {"client 0 up", 0, 0, 0, 1, 1, 0, 0, 1},
      {"client 0 down", 0, 0, 0, 1, 0, 0, 0, 0},
      {"breakout ignores client 0", 9, 0, 0, 1, 1, 0, 0, 0},
      {"breakout client 5 up", 9, 1, 1, 0, 0, 1, 1, 1},
      {"breakout client 5 not valid", 9, 0, 0, 0, 0, 0, 1, 0},
  };
  optics_ctx *p = port(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    optics_shmem_data &s = sd(p);
    // Valid flags left by one case would change the decision of the next, so the whole area is
    // cleared before each.
    memset(&s, 0, sizeof s);
    p->bo_type = c.bo;
    s.is_valid_optics_laser_state = c.valid_laser;
    s.optics_laser_state = c.laser;
    s.is_valid_client_admin_state[0] = c.valid0;
    s.client_admin_state[0] = c.admin0;
    s.is_valid_client_admin_state[5] = c.valid5;
    s.client_admin_state[5] = c.admin5;
    EXPECT_EQ(c.want, optics_get_laser_state(0, p));
  }
  // The result has three outcomes: 1 for on, 0 for off, and an error code when the optics are not
  // coherent. Callers can't treat every nonzero value as on.
  p->optics_type = 200;
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_get_laser_state(0, p)) << "not coherent";
}

TEST_F(Data, LaserPushThroughHardwareInfoAdminStateOrNeither) {
  // Just port 0 has the hardware-info path. Port 1 uses the admin-state operation, and port 2
  // loses that operation further down, so the three ports cover the three ways.
  build_coh("0-2", 208, "port 0 0 hwinfo_path=1\n");
  for (uint32_t i = 0; i < 3; i++) {
    sd(port(0, i)).is_valid_client_admin_state[0] = 1;
    sd(port(0, i)).client_admin_state[0] = 1;
  }
  ASSERT_EQ(1u, port(0, 0)->hw_info_path);
  EXPECT_EQ(0, optics_laser_state_update(0, port(0, 0)));
  EXPECT_EQ(1, hostos_card_laser_state(0, 0));
  const optics_coh_hwinfo_rec r = hw_last(0);
  EXPECT_EQ(OPTICS_HWINFO_LASER, r.cfg_flags);
  EXPECT_EQ(1, r.laser_enable);
  // -1 means the card has seen no laser state for the port; pushing port 0 must not touch its
  // neighbour.
  EXPECT_EQ(-1, hostos_card_laser_state(0, 1));
  hostos_card_port_info info{};
  EXPECT_EQ(0, optics_laser_state_update(0, port(0, 1)));
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &info));
  EXPECT_EQ(1u, info.admin_state) << "through the admin-state operation";
  EXPECT_EQ(-1, hostos_card_laser_state(0, 1));
  // With neither path left the update is skipped: it returns 0 and leaves an error line, so
  // callers don't see a failure.
  port(0, 2)->pd_port_ops[OPTICS_PORT_OP_ADMIN_STATE] = nullptr;
  EXPECT_EQ(0, optics_laser_state_update(0, port(0, 2)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Inst 0, Port 2 skip laser update unknown admin_state callback "));
  // Laser on without the power granted: refused, nothing sent.
  port(0, 0)->restart_rec->power_budget_granted = 0;
  // Emptied first, so a size of 0 afterwards proves that the refused call sent nothing at all.
  hostos_card_log_clear();
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_laser_state_update(0, port(0, 0)));
  EXPECT_EQ(0u, hostos_card_log_size());
}

TEST_F(Data, OpticsConfigUpdateBuildsTheRecordsAndMasks) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  // Each field is a pair of value and present flag, while the bit mask passed to the call tells
  // which fields changed.
  optics_coh_hwinfo_update hw{};
  hw.frequency = {0x1234, 1};
  hw.tx_power = {-25, 1};
  hw.cd_min = {-100, 1};
  hw.cd_max = {0, 0};  // changed but not present: not taken
  hw.fec = {0x80000, 1};
  // The present flag is 0 here, yet the modulation is taken: 2 is stored as 3 in both the
  // configuration and the traffic data.
  hw.modulation = {2, 0};
  hw.cd_high_th = {3000, 1};
  hw.optics_tas = {2, 1};
  const uint64_t bits = 0x1 | 0x4 | 0x10 | 0x20 | 0x10000 | 0x400000 | 0x2000 | 0x8;
  // The last argument picks the controller: 0 for optics, 1 for the DSP. The same changed bit can
  // mean another field there: 0x10 goes with the loopback in the DSP test.
  EXPECT_EQ(0, optics_coh_hw_config_update(0, p, &hw, bits, 0));
  const optics_coh_hwinfo_rec r = hw_last(0);
  EXPECT_EQ(0x1234u, r.frequency);
  EXPECT_EQ(-25, r.tx_power);
  EXPECT_EQ(-100, r.cd_min);
  // 0x1a in all: frequency, transmit power and cd_min. The bit for cd_max is left out although it
  // was marked as changed, as its present flag is 0.
  EXPECT_EQ(0x10u | 0x8u | 0x2u, r.cfg_flags);
  EXPECT_EQ(-25, p->coh_cfg->tx_power);
  EXPECT_EQ(-100, p->coh_cfg->cd_min);
  EXPECT_EQ(3u, p->coh_cfg->modulation);
  const optics_shmem_data &s = sd(p);
  EXPECT_EQ(1u, s.traffic.fec);
  EXPECT_EQ(3u, s.traffic.modulation);
  // 0x10 and 0x40 together, for the FEC and the modulation that changed.
  EXPECT_EQ(0x50u, s.traffic.flags);
  EXPECT_EQ(3000, s.cd_high_th);
  EXPECT_EQ(0x80u, s.th_flags);
  EXPECT_EQ(2u, s.optics_tas_state);
  EXPECT_EQ(OPTICS_TAS_FLAG_OPTICS, s.tas_flags);
  // The traffic setup followed the traffic change.
  optics_coh_traffic_rec t{};
  ASSERT_EQ(0, hostos_card_traffic_last(0, 0, &t));
  EXPECT_EQ(1u, t.fec);

  // FEC other than 0x80000 is 2; modulation 5 is 0, 4 is 1; changed_bits 0 still sets the TAS state.
  struct Case {
    int32_t fec, modulation;
    uint32_t want_fec, want_mod;
  } cases[] = {{0x40000, 5, 2, 0}, {0x80000, 4, 1, 1}};
  for (const Case &c : cases) {
    hw.fec = {c.fec, 1};
    hw.modulation = {c.modulation, 1};
    EXPECT_EQ(0, optics_coh_hw_config_update(0, p, &hw, 0x10000 | 0x400000, 0));
    EXPECT_EQ(c.want_fec, sd(p).traffic.fec);
    EXPECT_EQ(c.want_mod, sd(p).traffic.modulation);
  }
  // Cleared so that the state and flag checked next must come from the call with no changed bits.
  sd(p).optics_tas_state = 0;
  sd(p).tas_flags = 0;
  hw.optics_tas = {1, 0};
  EXPECT_EQ(0, optics_coh_hw_config_update(0, p, &hw, 0, 0));
  EXPECT_EQ(1u, sd(p).optics_tas_state);
  EXPECT_EQ(OPTICS_TAS_FLAG_OPTICS, sd(p).tas_flags);
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_hw_config_update(0, p, nullptr, 1, 0));
}

// Loopback 2 sets the line side, 4 the internal side, and 8 both. 1 and 3 set neither.
TEST_F(Data, DspConfigUpdateLoopbacksPmAndOtuTas) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  struct Case {
    int32_t loopback;
    uint8_t line, internal;
  } cases[] = {{1, 0, 0}, {2, 1, 0}, {4, 0, 1}, {8, 1, 1}, {3, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.loopback);
    optics_coh_hwinfo_update hw{};
    hw.loopback = {c.loopback, 1};
    EXPECT_EQ(0, optics_coh_hw_config_update(0, p, &hw, 0x10, 1));
    const optics_coh_hwinfo_rec r = hw_last(0);
    EXPECT_EQ(c.line, r.lb_dsp_line);
    EXPECT_EQ(c.internal, r.lb_dsp_internal);
    // Both loopback bits go out even when both values are 0. Otherwise going from 8 back to 1
    // would leave the old loopbacks running in the hardware.
    EXPECT_EQ(0x180u, r.cfg_flags);
  }
  optics_coh_hwinfo_update hw{};
  hw.dsp_pm_enable = {1, 1};
  hw.otu_tas = {0x102, 1};
  EXPECT_EQ(0, optics_coh_hw_config_update(0, p, &hw, 0x800 | 0x4, 1));
  EXPECT_EQ(1u, sd(p).dsp_pm_enable);
  EXPECT_EQ(2u, sd(p).otu_tas_state) << "the low byte is 2";
  // Masked because just the OTU flag matters here, whatever other TAS flags are set.
  EXPECT_EQ(OPTICS_TAS_FLAG_OTU, sd(p).tas_flags & OPTICS_TAS_FLAG_OTU);
}

TEST_F(Data, TrafficSetupClientModeByBreakout) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  struct Case {
    // Trunk rate over client rate gives the number of clients: breakout 7 is mode 5 with 200 / 100
    // = 2, breakout 12 is 300 / 100 = 3, and breakout 9 is 400 / 100 = 4. Without breakout one
    // client takes the full 400.
    uint32_t bo, mode, trunk, client;
  } cases[] = {{0, 1, 400, 400}, {7, 5, 200, 100}, {11, 6, 100, 100}, {12, 4, 300, 100}, {9, 3, 400, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bo);
    p->bo_type = c.bo;
    optics_coh_traffic_setup(p);
    optics_coh_traffic_rec t{};
    ASSERT_EQ(0, hostos_card_traffic_last(0, 0, &t));
    EXPECT_EQ(c.mode, t.client_mode);
    // 0x80 + 0x40 + 0x10 + 0x08. The DAC rate bit 0x80 is included even when the default of 5 is
    // sent.
    EXPECT_EQ(0xd8u, t.flags);
    EXPECT_EQ(5u, t.dac_rate) << "a dac-rate never configured";
    EXPECT_EQ(c.mode, sd(p).traffic.client_mode);
    EXPECT_EQ(c.trunk, optics_coh_trunk_rate_get(c.mode));
    EXPECT_EQ(c.client, optics_coh_client_rate_get(c.mode));
  }
  sd(p).traffic.dac_rate = 3;
  // The stored rate counts once its own bit is set; then 3 goes out in place of the default 5.
  sd(p).traffic.flags |= 0x80;
  optics_coh_traffic_setup(p);
  optics_coh_traffic_rec t{};
  hostos_card_traffic_last(0, 0, &t);
  EXPECT_EQ(3u, t.dac_rate);
}

TEST_F(Data, DefaultHardwareInfoGivesTheDefaultTxPower) {
  struct Case {
    uint32_t type, bo;
    int32_t tx;
  } cases[] = {{220, 0, 0}, {208, 11, -30}, {208, 9, -100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tx);
    // Each case needs a new setup, since the optics type is fixed when it is built. Calling the
    // pair by hand keeps setups and teardowns balanced with the framework's own calls.
    TearDown();
    SetUp();
    build_coh("0", c.type);
    optics_ctx *p = port(0, 0);
    p->bo_type = c.bo;
    EXPECT_EQ(0, optics_coh_hwinfo_default_update(0, p));
    const optics_coh_hwinfo_rec r = hw_last(0);
    EXPECT_EQ(c.tx, r.tx_power);
    // Just the transmit power is marked, so the default push leaves the card's other settings
    // alone.
    EXPECT_EQ(0x8u, r.cfg_flags);
    EXPECT_EQ(0u, sd(p).hw.cfg_flags) << "the stored record keeps no default";
  }
}

// A TAS state that arrives before the PM and alarm ports exist waits; their creation resumes it.
TEST_F(Data, TasRecoveryPendingUntilThePortsExist) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  sd(p).is_valid_client_admin_state[0] = 1;
  sd(p).client_admin_state[0] = 1;
  sd(p).otu_tas_state = 2;
  sd(p).tas_flags = OPTICS_TAS_FLAG_OTU;
  // No DSP controller exists yet, so the state can't be applied; the pending flag records that the
  // work is still owed.
  optics_tas_recovery(0, p);
  EXPECT_EQ(1u, sd(p).tas_recovery_pending);
  // Creating the controller makes the ports, finds the pending flag, applies the state and clears
  // the flag. No second recovery call is needed.
  create_dsp(p);
  EXPECT_EQ(0u, sd(p).tas_recovery_pending);
  hostos_ptah_port ap{};
  ASSERT_EQ(0, hostos_ptah_port_get(p->dsp_cfg->dsp_ifhandle, &ap));
  EXPECT_EQ(2u, ap.admin_state) << "maintenance";
  EXPECT_EQ(2u, p->dsp_cfg->otu_ptah_admin_state);
  EXPECT_EQ(std::string("MAINT"), optics_tas_state_str(2));
  EXPECT_EQ(std::string("IN_SERVICE"), optics_tas_state_str(1));
  // 7 stands for a value that is neither 1 nor 2; such a value still gives a name rather than
  // null.
  EXPECT_EQ(std::string("OOS"), optics_tas_state_str(7));
}

}  // namespace
}  // namespace cohtest
