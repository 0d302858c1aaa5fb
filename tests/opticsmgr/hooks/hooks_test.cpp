// Constant platform hooks: the results their callers rely on, and that they leave the records, traces and syslog
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_core.h"
#include "optics_hooks.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

class HooksTest : public optest::OpticsMgrTest {};

TEST_F(HooksTest, EachHookAnswersItsConstantAndTouchesNothing) {
  ctx_->num_cards = 1;
  ctx_->ha_role = OPTICS_HA_ROLE_STANDBY;
  optics_card_ctx &card = ctx_->card[0];
  card.present = 1;
  card.slot = 4;
  card.driver_state = OPTICS_DRIVER_STATE_INIT_SUCCESS;
  optics_ctx &port = card.controller[0].optics[3];
  // The fill makes every byte of the port non-zero, so a power draw read from the record would not
  // come out as 0.0f.
  memset(&port, 0x5a, sizeof port);
  // Taken after the last set-up write. The port lies inside the card, so its bytes are compared
  // too.
  std::vector<unsigned char> card_before(sizeof card);
  memcpy(card_before.data(), &card, sizeof card);

  // Two elements each, matching the count of 2 passed below. The calls with null arrays and a
  // count of ~0u would crash a hook that walked them.
  const uint32_t ctrls[] = {0, 1};
  const uint32_t ports[] = {3, 9};
  const uint32_t units[] = {25, 300};
  const char data[] = "sensor_update";
  // The hooks run while this table is initialised, so all have returned before the loop compares
  // any result.
  struct IntHook {
    const char *name;
    int got;
    int want;
  } results[] = {
      {"optics_npu_cfg_client_init", optics_npu_cfg_client_init(ctx_), 0},
      {"optics_npu_cfg_client_init(NULL)", optics_npu_cfg_client_init(nullptr), 0},
      {"optics_standby_prepare", optics_standby_prepare(ctx_), 0},
      {"optics_phy_cmd_hook", optics_phy_cmd_hook(0, 1, 3, data), -1},
      {"optics_phy_cmd_hook(no data)", optics_phy_cmd_hook(7, 15, 103, nullptr), -1},
      {"optics_pwr_budget_request", optics_pwr_budget_request(4, 0, ctrls, ports, units, 2), 0},
      {"optics_pwr_budget_release", optics_pwr_budget_release(4, 0, ctrls, ports, units, 2), 0},
      {"optics_pwr_budget_request(empty)", optics_pwr_budget_request(4, 0, nullptr, nullptr, nullptr, 0), 0},
      {"optics_pwr_budget_release(huge count)", optics_pwr_budget_release(4, 0, nullptr, nullptr, nullptr, ~0u), 0},
  };
  for (const IntHook &r : results) EXPECT_EQ(r.want, r.got) << r.name;
  EXPECT_EQ(0.0f, optics_port_get_power_draw(&port));
  EXPECT_EQ(0.0f, optics_port_get_power_draw(nullptr));
  // Nothing is returned here, so only the checks below can show an effect.
  optics_env_poll_hook(0, 12345);
  optics_env_poll_hook(99, 0);

  EXPECT_EQ(0, memcmp(card_before.data(), &card, sizeof card));
  // These two fields lie outside the card, where the memcmp does not reach.
  EXPECT_EQ(1, ctx_->num_cards);
  EXPECT_EQ((uint32_t)OPTICS_HA_ROLE_STANDBY, ctx_->ha_role);
  // Compared with zero, not an earlier reading, so the set-up must leave no lines either.
  EXPECT_EQ(0u, ctrace_ctl_line_count("optics"));
  EXPECT_EQ(0u, ctrace_ctl_line_count("optics_err"));
  EXPECT_EQ(0u, syslog_ctl_count());
}

}  // namespace
