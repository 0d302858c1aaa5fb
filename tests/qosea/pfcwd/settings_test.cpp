// Watchdog settings and operator actions checked at the door: a value the configuration does not name is refused
// with a trace and reaches no NPU object; every value it names goes through, with the delivery's other settings.
#include <algorithm>

#include "pfcwd_support.h"
#include "qosea_debug.h"
#include "qosea_tp.h"

namespace pfcwd_settings_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

class PfcwdSettings : public PfcwdTest {
 protected:
  void SetUp() override {
    PfcwdTest::SetUp();
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    start();
    port(kPortA, "A", 1);
    add(kPortA);
  }
  static pfcwd_global_cfg global() {
    pfcwd_global_cfg g{};
    dpa_pfc_watchdog *o = dpa_pfc_watchdog_ctor();
    dpa_pfc_watchdog_set_key(o, 0);
    EXPECT_EQ(dpa_pfc_watchdog_get(o), 0);
    dpa_pfc_watchdog_get_global_cfg(o, &g);
    dpa_pfc_watchdog_dtor(o);
    return g;
  }
  static size_t traced(uint64_t id) {
    const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }
  static uint64_t updates(uint32_t table) { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table, HOSTOS_NPUOBJ_UPDATE)); }
};

struct setting_row {
  const char *what;
  uint64_t mask;
  uint32_t ether_gl_pfc_cfg::*from;
  uint32_t pfcwd_global_cfg::*to;
  uint32_t flag;
  uint32_t value;
  bool accepted;
};

// State: 0 not configured (counts as on), 1 off, 2 on. Interval: at least 1 (the all-ones value is the setting left
// unset). Multipliers: anything but all ones (interval times multiplier is the watchdog's time).
const setting_row kSettings[] = {
    {"state not configured", ETHER_PFC_GL_CHG_STATE, &ether_gl_pfc_cfg::wd_state, &pfcwd_global_cfg::state,
     QOSEA_PFCWD_UPD_STATE, 0, true},
    {"state off", ETHER_PFC_GL_CHG_STATE, &ether_gl_pfc_cfg::wd_state, &pfcwd_global_cfg::state, QOSEA_PFCWD_UPD_STATE,
     1, true},
    {"state on", ETHER_PFC_GL_CHG_STATE, &ether_gl_pfc_cfg::wd_state, &pfcwd_global_cfg::state, QOSEA_PFCWD_UPD_STATE,
     2, true},
    {"state 3", ETHER_PFC_GL_CHG_STATE, &ether_gl_pfc_cfg::wd_state, &pfcwd_global_cfg::state, QOSEA_PFCWD_UPD_STATE,
     3, false},
    {"state all ones", ETHER_PFC_GL_CHG_STATE, &ether_gl_pfc_cfg::wd_state, &pfcwd_global_cfg::state,
     QOSEA_PFCWD_UPD_STATE, kAllOnes, false},
    {"interval 0", ETHER_PFC_GL_CHG_INTERVAL, &ether_gl_pfc_cfg::wd_interval, &pfcwd_global_cfg::interval,
     QOSEA_PFCWD_UPD_INTERVAL, 0, false},
    {"interval 1", ETHER_PFC_GL_CHG_INTERVAL, &ether_gl_pfc_cfg::wd_interval, &pfcwd_global_cfg::interval,
     QOSEA_PFCWD_UPD_INTERVAL, 1, true},
    {"interval unset", ETHER_PFC_GL_CHG_INTERVAL, &ether_gl_pfc_cfg::wd_interval, &pfcwd_global_cfg::interval,
     QOSEA_PFCWD_UPD_INTERVAL, kAllOnes, true},
    {"shut multiplier 0", ETHER_PFC_GL_CHG_SHUT_MULT, &ether_gl_pfc_cfg::wd_shut_mult, &pfcwd_global_cfg::shut_mult,
     QOSEA_PFCWD_UPD_SHUT_MULT, 0, true},
    {"shut multiplier below all ones", ETHER_PFC_GL_CHG_SHUT_MULT, &ether_gl_pfc_cfg::wd_shut_mult,
     &pfcwd_global_cfg::shut_mult, QOSEA_PFCWD_UPD_SHUT_MULT, kAllOnes - 1, true},
    {"shut multiplier all ones", ETHER_PFC_GL_CHG_SHUT_MULT, &ether_gl_pfc_cfg::wd_shut_mult,
     &pfcwd_global_cfg::shut_mult, QOSEA_PFCWD_UPD_SHUT_MULT, kAllOnes, false},
    {"auto multiplier 5", ETHER_PFC_GL_CHG_AUTO_MULT, &ether_gl_pfc_cfg::wd_auto_mult, &pfcwd_global_cfg::auto_mult,
     QOSEA_PFCWD_UPD_AUTO_MULT, 5, true},
    {"auto multiplier all ones", ETHER_PFC_GL_CHG_AUTO_MULT, &ether_gl_pfc_cfg::wd_auto_mult,
     &pfcwd_global_cfg::auto_mult, QOSEA_PFCWD_UPD_AUTO_MULT, kAllOnes, false},
    {"fixed multiplier 7", ETHER_PFC_GL_CHG_FIXED_MULT, &ether_gl_pfc_cfg::wd_fixed_mult,
     &pfcwd_global_cfg::fixed_mult, QOSEA_PFCWD_UPD_FIXED_MULT, 7, true},
    {"fixed multiplier all ones", ETHER_PFC_GL_CHG_FIXED_MULT, &ether_gl_pfc_cfg::wd_fixed_mult,
     &pfcwd_global_cfg::fixed_mult, QOSEA_PFCWD_UPD_FIXED_MULT, kAllOnes, false},
};

TEST_F(PfcwdSettings, AGlobalSettingOutsideItsValuesIsRefusedAndTheDeliverysOthersGoThrough) {
  for (const setting_row &r : kSettings) {
    SCOPED_TRACE(r.what);
    // The watchdog on, its port polled, and settings the row's value differs from.
    ether_gl_pfc_cfg on{};
    on.wd_state = ETHER_PFC_WD_ON;
    on.wd_interval = 100;
    on.wd_shut_mult = on.wd_auto_mult = on.wd_fixed_mult = 4;
    on.change_mask = ETHER_PFC_GL_CHG_STATE | ETHER_PFC_GL_CHG_INTERVAL | ETHER_PFC_GL_CHG_SHUT_MULT |
                     ETHER_PFC_GL_CHG_AUTO_MULT | ETHER_PFC_GL_CHG_FIXED_MULT;
    ASSERT_EQ(hostos_ethpfc_ctl_deliver_cfg(&on), 0);
    run();
    ASSERT_EQ(l1(kPortA, "wd_poll_enable"), 1u);
    const size_t refusals = traced(qosea::tp::pfcwd_err_gl_refused);
    // The row's setting beside a good one of another kind.
    const bool interval_row = r.mask == ETHER_PFC_GL_CHG_INTERVAL;
    ether_gl_pfc_cfg cfg{};
    cfg.*r.from = r.value;
    cfg.change_mask = r.mask | (interval_row ? ETHER_PFC_GL_CHG_AUTO_MULT : ETHER_PFC_GL_CHG_INTERVAL);
    if (interval_row)
      cfg.wd_auto_mult = 9;
    else
      cfg.wd_interval = 300;
    ASSERT_EQ(hostos_ethpfc_ctl_deliver_cfg(&cfg), 0);
    run();
    const pfcwd_global_cfg after = global();
    const uint32_t other_flag = interval_row ? QOSEA_PFCWD_UPD_AUTO_MULT : QOSEA_PFCWD_UPD_INTERVAL;
    // A setting the update does not flag is passed as 0 and left alone by the NPU.
    EXPECT_EQ(wd(0, "flags"), (r.accepted ? r.flag : 0u) | other_flag);
    EXPECT_EQ(after.*r.to, r.accepted ? r.value : 0u);
    if (interval_row)
      EXPECT_EQ(after.auto_mult, 9u);
    else
      EXPECT_EQ(after.interval, 300u);
    EXPECT_EQ(traced(qosea::tp::pfcwd_err_gl_refused) - refusals, r.accepted ? 0u : 1u);
    // Only the off state stops the port's polling; a refused state leaves it as it was.
    if (r.mask == ETHER_PFC_GL_CHG_STATE) {
      EXPECT_EQ(l1(kPortA, "wd_poll_enable"), r.accepted && r.value == ETHER_PFC_WD_OFF ? 0u : 1u);
    }
  }
}

// The three operator actions share one rule for the traffic class: 0-7, or 255 for all eight.
TEST_F(PfcwdSettings, AnActionsTrafficClassIsOneToSevenOrAllAndNothingElseReachesTheNpu) {
  struct tc_row {
    uint32_t tc;
    bool accepted;
  };
  const tc_row tcs[] = {{0, true},    {3, true},     {7, true},          {255, true},        {8, false},
                        {254, false}, {256, false},  {0x1FF, false},     {0x10003, false},   {kAllOnes, false}};
  struct action_row {
    const char *what;
    int action;
    uint32_t table;
    uint64_t key;
    uint32_t flag;
  };
  const action_row actions[] = {
      {"queue reset", HOSTOS_ETHPFC_RESET_QUEUE, DPA_TABLE_ID_PFC_WATCHDOG, kPortA, QOSEA_PFCWD_UPD_RESET_QUEUE},
      {"watchdog statistics clear", HOSTOS_ETHPFC_CLEAR_WD_STATS, DPA_TABLE_ID_PFC_WATCHDOG, kPortA,
       QOSEA_PFCWD_UPD_CLEAR_STATS},
      {"interface statistics clear", HOSTOS_ETHPFC_CLEAR_IF_STATS, DPA_TABLE_ID_L1PORT, kPortA,
       QOSEA_PFCWD_UPD_CLEAR_STATS},
  };
  pfc_intf_entry *a = entry(kPortA);
  ASSERT_NE(a, nullptr);
  a->node_drop_count = 1;
  a->node_drops[0].node = 1;
  for (const action_row &act : actions) {
    for (const tc_row &t : tcs) {
      SCOPED_TRACE(std::string(act.what) + " tc " + std::to_string(t.tc));
      for (uint32_t c = 0; c < 8; ++c) {
        a->node_drops[0].drops[c] = 100 + c;
        a->node_drops[0].last_cleared[c] = 0;
      }
      const uint64_t before = updates(act.table);
      const size_t refusals = traced(qosea::tp::pfcwd_err_action_tc);
      ASSERT_EQ(hostos_ethpfc_ctl_action(act.action, nullptr, kPortA, t.tc), 0);
      run();
      EXPECT_EQ(traced(qosea::tp::pfcwd_err_action_tc) - refusals, t.accepted ? 0u : 1u);
      ASSERT_EQ(updates(act.table) - before, t.accepted ? 1u : 0u);
      if (t.accepted) {
        EXPECT_EQ(field(act.table, act.key, 4, "flags"), act.flag);
        EXPECT_EQ(field(act.table, act.key, 4, "traffic_class"), t.tc);
      }
      if (act.action != HOSTOS_ETHPFC_CLEAR_IF_STATS) continue;
      // The interface clear restarts the drop count of the classes it names, and of no other.
      for (uint32_t c = 0; c < 8; ++c) {
        const bool cleared = t.accepted && (t.tc == 255 || t.tc == c);
        EXPECT_EQ(a->node_drops[0].last_cleared[c], cleared ? 100 + c : 0u) << "class " << c;
      }
    }
  }
}

}  // namespace

}  // namespace pfcwd_settings_test
