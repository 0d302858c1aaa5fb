// Alarm (PTAH) ports and their poll: the library's init per card, the poll cases, ports and admin states, TCA
// thresholds, the transceiver-disable handling, and two cards polled on their own threads.
#include <sched.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "coh_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_coh_records.h"
#include "optics_inventory.h"

namespace cohtest {
namespace {

class Ptah : public CohTest {
 protected:
  // The port's status at the card, with its alarm words.
  void set_status(uint32_t p, const optics_hw_status_alarms &st) {
    ASSERT_EQ(0, hostos_card_set_port_blocks(0, p, &st, nullptr, nullptr));
  }
  static uint32_t sends_of(uint32_t ifh) {
    hostos_ptah_port ap{};
    return hostos_ptah_port_get(ifh, &ap) == 0 ? ap.sends : 0;
  }
};

TEST_F(Ptah, InitRegistersTheCardWithTheLibrary) {
  build_coh("0");
  ctx_->restart_flag = 1;
  ctx_->instance_valid = 0;
  EXPECT_EQ(0, optics_ptah_init(0, "optics_driver", 0));
  ASSERT_EQ(1u, hostos_ptah_inits());
  hostos_ptah_init in{};
  ASSERT_EQ(0, hostos_ptah_init_get(0, &in));
  EXPECT_EQ(card()->ptah_evm, in.evm);
  EXPECT_EQ(card()->nodeid, in.nodeid);
  EXPECT_EQ(1000u, in.period_ms);
  EXPECT_EQ(36u, in.capacity);
  EXPECT_EQ(1u, in.restart);
  EXPECT_EQ(0u, in.numbered);
  EXPECT_EQ(0u, in.standby);
  EXPECT_STREQ("optics_driver", in.client_name);
  EXPECT_EQ(0u, in.info_instance);
  EXPECT_EQ(1u, in.info_one);
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_MODULE_INIT, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5, optics_ptah_init(0, "optics_driver", 0));
}

TEST_F(Ptah, PollCases) {
  build_coh("0-1");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  const uint32_t dsp = p->dsp_cfg->dsp_ifhandle;
  const uint32_t base = sends_of(kOptIfh);
  // A CoherentDSP handle is served by its Optics port's poll; an unknown handle is traced.
  optics_ptah_poll_cb(dsp);
  EXPECT_EQ(base, sends_of(kOptIfh));
  optics_ptah_poll_cb(0x4242);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "ifhandle 0x4242 not found"));
  // A firmware upgrade or a missing read operation: skipped like an unknown handle.
  p->fw_upgrade_in_progress = 1;
  optics_ptah_poll_cb(kOptIfh);
  EXPECT_EQ(base, sends_of(kOptIfh));
  p->fw_upgrade_in_progress = 0;
  // A good poll stores the status, its bitmaps and sends them; the library's kind-6 bitmap is merged in.
  optics_hw_status_alarms st{};
  st.opt_alarms = 0x20;
  memcpy(st.thresholds, p->hw_readings, sizeof st.thresholds);
  set_status(0, st);
  ptah_bmap lib{};
  lib.word[0] = 0x100000;
  hostos_ptah_set_lib_bmap(dsp, 6, &lib);
  optics_ptah_poll_cb(kOptIfh);
  hostos_ptah_port ap{};
  ASSERT_EQ(0, hostos_ptah_port_get(kOptIfh, &ap));
  EXPECT_EQ(0x10u, ap.sent.word[0]);
  ASSERT_EQ(0, hostos_ptah_port_get(dsp, &ap));
  EXPECT_EQ(0x100001u, ap.sent.word[0]);
  EXPECT_EQ(0x1u, sd(p).coh_dsp_alarm_bmp) << "the merged value stays the library's";
  // A failed read sends nothing.
  const uint32_t before = sends_of(kOptIfh);
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ALARMS_PM_GET),
                                    HOSTOS_CARD_KEY(0, 0), 5, 0, 1));
  optics_ptah_poll_cb(kOptIfh);
  EXPECT_EQ(before, sends_of(kOptIfh));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Inst 0, port 0, ifh 0x50000, alarms and pm counters get failed "));
  // Module gone: the DSP bitmap is cleared and both sent.
  p->state = OPTICS_STATE_NO_MODULE;
  optics_ptah_poll_cb(kOptIfh);
  EXPECT_EQ(0u, sd(p).coh_dsp_alarm_bmp);
  EXPECT_EQ(before + 1, sends_of(kOptIfh));
}

TEST_F(Ptah, EnvironmentPollerEveryFifteenthGoodPollAndThresholdChangeUpdatesCapabilities) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  // Each environment poll asks the port's DOM-poll gate first.
  static uint64_t gate_calls;
  gate_calls = 0;
  p->pd_port_ops[OPTICS_PORT_OP_DOM_POLL_GATE] =
      reinterpret_cast<optics_pd_fn>(+[](optics_pd_ctrl_id, uint32_t, uint32_t *poll) {
        gate_calls++;
        *poll = 0;
        return 0;
      });
  ASSERT_EQ(0, optics_env_lib_init(0, 0, p->controller->num_ports, p->controller->start_port, 30));
  optics_hw_status_alarms st{};
  memcpy(st.thresholds, p->hw_readings, sizeof st.thresholds);
  set_status(0, st);
  hostos_im_sends_clear();
  for (int i = 1; i <= 30; i++) {
    if (i == 20) {
      ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ALARMS_PM_GET),
                                        HOSTOS_CARD_KEY(0, 0), 5, 0, 1));
      optics_ptah_poll_cb(kOptIfh);  // a failed poll does not count
    }
    optics_ptah_poll_cb(kOptIfh);
    EXPECT_EQ(i < 15 ? 0u : i < 30 ? 1u : 2u, gate_calls) << i;
  }
  EXPECT_EQ(2u, gate_calls);
  run();
  EXPECT_EQ("", sends()) << "same thresholds: no update";
  st.thresholds[3] = 12.5f;
  set_status(0, st);
  optics_ptah_poll_cb(kOptIfh);
  run();
  // The capability update, then the wrapper bandwidth that the CoherentDSP part of the block sends.
  EXPECT_EQ("UU", sends());
  hostos_im_sends_clear();
  optics_ptah_poll_cb(kOptIfh);
  run();
  EXPECT_EQ("", sends()) << "the port took the new thresholds";
}

TEST_F(Ptah, PortsNamesAdminStatesAndDeleteClearsFlagsWhateverTheLibrarySays) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  ASSERT_EQ(0, optics_pm_ptah_port_create_delete(p, 0, 3));
  // Laser off: admin state 0 on both layers.
  EXPECT_EQ(0, optics_ptah_create_port(p));
  hostos_ptah_port ap{};
  ASSERT_EQ(0, hostos_ptah_port_get(kOptIfh, &ap));
  EXPECT_EQ(0u, ap.admin_state);
  ASSERT_EQ(0, optics_ptah_delete_port(p));
  // Laser on, Optics TAS maintenance: 2 on the Optics port; CoherentDSP follows its own TAS state.
  sd(p).is_valid_client_admin_state[0] = 1;
  sd(p).client_admin_state[0] = 1;
  sd(p).optics_pm_enable = 1;
  sd(p).dsp_pm_enable = 1;
  sd(p).optics_tas_state = 2;
  EXPECT_EQ(0, optics_ptah_create_port(p));
  ASSERT_EQ(0, hostos_ptah_port_get(kOptIfh, &ap));
  EXPECT_EQ(2u, ap.admin_state);
  EXPECT_EQ(2u, p->coh_cfg->optics_ptah_admin_state);
  ASSERT_EQ(0, hostos_ptah_port_get(p->dsp_cfg->dsp_ifhandle, &ap));
  EXPECT_EQ(1u, ap.admin_state);
  // One layer's failure leaves the other.
  ASSERT_EQ(0, optics_ptah_delete_port(p));
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_PORT_CREATE, kOptIfh, 5, 0, 1));
  EXPECT_EQ(0, optics_ptah_create_port(p));
  EXPECT_FALSE(p->coh_cfg->opt_ptah_port_created);
  EXPECT_TRUE(p->dsp_cfg->dsp_ptah_port_created);
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_PORT_DELETE, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  EXPECT_EQ(5, optics_ptah_delete_port(p));
  EXPECT_FALSE(p->dsp_cfg->dsp_ptah_port_created || p->coh_cfg->opt_ptah_port_created);
  EXPECT_EQ(0u, p->dsp_cfg->otu_ptah_admin_state);
  EXPECT_EQ(0u, p->coh_cfg->optics_ptah_admin_state);
}

TEST_F(Ptah, TcaThresholdWords) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  optics_shmem_data &s = sd(p);
  s.cd_high_th = 3000;
  s.dgd_high_th = -250;  // truncated toward zero
  s.lbc_th = 77;
  s.cd_low_th = -3000;
  s.osnr_low_th = 1999;
  ptah_tca_thresholds readback{};
  for (int i = 0; i < PTAH_TCA_WORDS; i++) readback.word[i] = -i;
  hostos_ptah_set_tca_readback(kOptIfh, &readback);
  for (uint32_t init : {1u, 0u}) {
    SCOPED_TRACE(init);
    EXPECT_EQ(0, optics_ptah_tca_thresholds_register(p, init));
    ptah_tca_thresholds t{};
    ASSERT_NE(0u, hostos_ptah_tca_last(kOptIfh, &t));
    EXPECT_EQ(INT_MAX, t.word[0]);
    EXPECT_EQ(INT_MAX, t.word[1]);
    EXPECT_EQ(3000, t.word[2]);
    EXPECT_EQ(-2, t.word[3]);
    EXPECT_EQ(77, t.word[4]);
    EXPECT_EQ(INT_MIN, t.word[9]);
    EXPECT_EQ(INT_MIN, t.word[10]);
    EXPECT_EQ(-3000, t.word[11]);
    EXPECT_EQ(19, t.word[12]);
    for (int w : {5, 6, 7, 8, 13, 14, 15}) EXPECT_EQ(init ? HOSTOS_PTAH_TCA_DEFAULT(w) : -w, t.word[w]) << w;
  }
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_GET_TCA, HOSTOS_CTL_ANY, 5, 0, 1));
  const uint32_t n = hostos_ptah_tca_last(kOptIfh, nullptr);
  EXPECT_EQ(5, optics_ptah_tca_thresholds_register(p, 0));
  EXPECT_EQ(n, hostos_ptah_tca_last(kOptIfh, nullptr)) << "nothing registered";
}

TEST_F(Ptah, TransceiverDisableTable) {
  struct Case {
    const char *what;
    uint8_t removed;
    bool laser;
    uint32_t client_disable;
    uint64_t bit0_before, bit0_after;
    size_t ptah_after, pm_after;
    int rc;
  } cases[] = {
      {"present: ports kept, alarm cleared", 0, true, 0, 1, 0, 2, 2, 0},
      // The alarm ports' deletion clears both bitmaps itself.
      {"removed, laser off: ports deleted, no change", 1, false, 0, 1, 0, 0, 0, 0},
      {"removed, laser on: PM deleted, raised", 1, true, 0, 0, 1, 2, 0, 0},
      // The second delete finds the PM ports gone: the engine's answer is the result.
      {"removed by the client: all deleted, no alarm", 1, true, 1, 0, 0, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build_coh("0");
    optics_ctx *p = port(0, 0);
    create_dsp(p);
    sd(p).is_valid_client_admin_state[0] = c.laser;
    sd(p).client_admin_state[0] = c.laser;
    sd(p).optics_alarm_bmp = c.bit0_before;
    EXPECT_EQ(c.rc, optics_pm_ptah_transceiver_disable(p, c.removed, c.client_disable));
    EXPECT_EQ(c.bit0_after, sd(p).optics_alarm_bmp & 1);
    EXPECT_EQ(c.ptah_after, hostos_ptah_ports());
    EXPECT_EQ(c.pm_after, hostos_pm_ports());
  }
}

// Each card's manager runs on its own thread: polls posted to both cards' managers are both served.
TEST_F(Ptah, TwoCardsBothManagersDispatched) {
  build_coh("0");
  create_dsp(port(0, 0));
  optics_card_ctx &second = ctx_->card[1];
  second.present = 1;
  second.slot = 4;
  second.idx = 1;
  second.nodeid = card()->nodeid + 1;
  ASSERT_EQ(0, optics_ptah_init(0, "optics_driver", 0));
  ASSERT_EQ(0, optics_ptah_init(1, "optics_driver", 0));
  ASSERT_NE(card()->ptah_evm, second.ptah_evm);
  const uint32_t base = sends_of(kOptIfh);
  // One port answers both cards here, so the second poll waits for the first: two threads never poll one port.
  ASSERT_EQ(0, hostos_ptah_poll(card()->ptah_evm, kOptIfh));
  while (sends_of(kOptIfh) < base + 1) sched_yield();
  ASSERT_EQ(0, hostos_ptah_poll(second.ptah_evm, kOptIfh));
  while (sends_of(kOptIfh) < base + 2) sched_yield();  // the second card's thread ran its poll too
  second.present = 0;
}

// The poll thread beside the main thread's insertion, removal and configuration of the same port (the thread
// sanitizer's suite runs this).
TEST_F(Ptah, PollRunsBesideInsertionRemovalAndConfiguration) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  optics_hw_status_alarms st{};
  st.opt_alarms = 0x20;
  memcpy(st.thresholds, p->hw_readings, sizeof st.thresholds);
  set_status(0, st);
  sd(p).is_valid_client_admin_state[0] = 1;
  sd(p).client_admin_state[0] = 1;
  ASSERT_EQ(0, optics_ptah_init(0, "optics_driver", 0));
  void *evm = card()->ptah_evm;
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    for (int n = 0; n < 300 && !stop; n++) {  // a bounded backlog: each poll checkpoints
      hostos_ptah_poll(evm, kOptIfh);
      sched_yield();
    }
  });
  for (int i = 0; i < 100; i++) {
    optics_coh_hwinfo_update hw{};
    hw.pm_enable = {i & 1, 1};
    hw.cd_low_th = {-i, 1};
    optics_coh_hw_config_update(0, p, &hw, 0x40 | 0x1000, 0);
    optics_pm_ptah_transceiver_disable(p, (uint8_t)(i % 3 == 1), 0);
    optics_pm_ptah_port_recover(p);
  }
  stop = true;
  poster.join();
  // The poster may have finished before the last removal cleared the bitmap: one poll after the main thread's
  // last change, then a marker; every poll posted before the marker has run once it runs.
  ASSERT_EQ(0, hostos_ptah_poll(evm, kOptIfh));
  std::atomic<bool> drained{false};
  ASSERT_EQ(0, hostos_evm_post(evm, [](void *f) { static_cast<std::atomic<bool> *>(f)->store(true); }, &drained));
  while (!drained) sched_yield();
  EXPECT_EQ(0x1u, sd(p).coh_dsp_alarm_bmp);
}

}  // namespace
}  // namespace cohtest
