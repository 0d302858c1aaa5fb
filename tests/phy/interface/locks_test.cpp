// Every locking operation of the rules, hitless-mux, quality-check, event, PRBS, FEC/PCS and health families,
// with its n-th lock call failing for each n: a failed lock is never followed by an unlock, so the host stub's
// depth never goes negative and no level is left held.
#include <functional>
#include <vector>

#include "vega_test.h"

namespace {

// Calls driver operations while the host stub makes their lock calls fail, and checks that no
// unlock follows a lock that was not obtained. Two tests build a table of named lambdas and hand
// it to vegatest::expect_no_unlock_after_failed_lock with a setup callable; the tables ignore
// return values, because lock balance is the subject. The lambdas share records that live in the
// test body, so the helper has to run before those locals go out of scope. The remaining test arms
// a lock failure itself and looks at return codes, chip accesses, mailbox requests and log
// messages.
class InterfaceLockFailure : public vegatest::VegaTest {};

using Op = vegatest::LockOp;

// Covers the operations that run without a brought-up interface: the setup callable at the end is
// empty, so each entry meets the die as the fixture left it.
TEST_F(InterfaceLockFailure, NeverFollowedByAnUnlock) {
  // Declared without an initializer, so the defaults must be written before the dump entry reads
  // the record.
  vega_rules rules;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules);
  // These records are zeroed because several serve as input as well as output. hmux, for example,
  // is given to the rules query and then to the rules update, and if the query gives up on a
  // failed lock the update still gets defined values.
  vega_hmux_rules_t hmux{};
  vega_lrx_qc_rule_t qc{};
  vega_rx_los_rule_t los{};
  vega_event_control_t ev{};
  vega_channel_interrupt_t irq{};
  vega_advanced_params_t adv{};
  vega_rx_qc_stats_t stats{};
  vega_interrupt_events_t ie{};
  vega_lol_events_t le{};
  uint8_t byte = 0;
  uint16_t word = 0;
  // Nine words, the length passed with the array to the quality-check statistics query; the two
  // numbers must stay in step.
  uint32_t words[9] = {};
  // Passed by address with a count of 1, so the send calls read exactly this one word. A second
  // command would need an array and a new count.
  const uint32_t command = 2;
  // The name beside each lambda identifies the operation. A new entry must stand on its own: it
  // cannot rely on an earlier entry having succeeded, because failing locks cut operations short.
  const std::vector<Op> ops = {
      {"vega_interface_rules_dump", [&] { vega_interface_rules_dump(0, &rules); }},
      {"vega_hmux_query_position", [] { vega_hmux_query_position(0, 1, VEGA_INTF_HRX); }},
      {"vega_hmux_query_pattern", [] { vega_hmux_query_pattern(0, 1, VEGA_INTF_LRX); }},
      {"vega_interface_hmux_rules_query", [&] { vega_interface_hmux_rules_query(0, 1, &hmux); }},
      {"vega_interface_hmux_rules_update", [&] { vega_interface_hmux_rules_update(0, 1, &hmux); }},
      {"vega_mcu_msg_send_hmux_commands", [&] { vega_mcu_msg_send_hmux_commands(0, 1, VEGA_INTF_HRX, &command, 1); }},
      {"vega_interface_hmux_switch", [] { vega_interface_hmux_switch(0, 1, VEGA_HMUX_SWITCH_TO_SLAVE); }},
      {"vega_interface_hmux_pattern_select", [] { vega_interface_hmux_pattern_select(0, 1, VEGA_HMUX_PATTERN_IDLES); }},
      {"vega_interface_hmux_status_query_dump", [] { vega_interface_hmux_status_query_dump(0, 1); }},
      {"vega_interface_hmux_rules_query_dump", [] { vega_interface_hmux_rules_query_dump(0, 1); }},
      {"vega_rx_qc_cfg", [&] { vega_rx_qc_cfg(0, 4, &qc); }},
      {"vega_rx_qc_query", [&] { vega_rx_qc_query(0, 1, &qc); }},
      {"vega_interface_rx_qc_update", [&] { vega_interface_rx_qc_update(0, 1, 1, &qc); }},
      {"vega_interface_rx_qc_query", [&] { vega_interface_rx_qc_query(0, 1, 4, &qc); }},
      {"vega_rx_los_cfg", [&] { vega_rx_los_cfg(0, &los); }},
      {"vega_rx_los_query", [&] { vega_rx_los_query(0, &los); }},
      {"vega_interface_rx_los_update", [&] { vega_interface_rx_los_update(0, 1, 1, &los); }},
      {"vega_interface_rx_los_query", [&] { vega_interface_rx_los_query(0, 1, 1, &los); }},
      {"vega_rx_qc_status_configure", [] { vega_rx_qc_status_configure(0, 1, 1, 1, 3); }},
      {"vega_rx_qc_status_query", [&] { vega_rx_qc_status_query(0, 1, 4, &byte, &word); }},
      {"vega_mcu_msg_send_rx_qc_commands", [&] { vega_mcu_msg_send_rx_qc_commands(0, 1, 1, &command, 1); }},
      {"vega_mcu_msg_vega_query_rx_qc_stats", [&] { vega_mcu_msg_vega_query_rx_qc_stats(0, 1, 1, words, 9); }},
      {"vega_rx_qc_stats_query", [&] { vega_rx_qc_stats_query(0, 1, 1, &stats); }},
      {"vega_event_control_cfg", [&] { vega_event_control_cfg(0, &ev); }},
      {"vega_event_control_query", [&] { vega_event_control_query(0, &ev); }},
      {"vega_event_status_query", [&] { vega_event_status_query(0, &byte); }},
      {"vega_interface_event_control_cfg", [&] { vega_interface_event_control_cfg(0, 1, 1, &ev); }},
      {"vega_interface_event_control_query", [&] { vega_interface_event_control_query(0, 1, 1, &ev); }},
      {"vega_channel_event_status_query", [&] { vega_channel_event_status_query(0, 1, 1, &byte); }},
      {"vega_channel_interrupt_query", [&] { vega_channel_interrupt_query(0, 1, 1, &irq); }},
      {"vega_interface_advanced_update", [&] { vega_interface_advanced_update(0, 1, 2, &adv); }},
      {"vega_channel_advanced_update", [&] { vega_channel_advanced_update(0, 1, 4, &adv); }},
      {"vega_channel_advanced_query", [&] { vega_channel_advanced_query(0, 1, 8, &adv); }},
      {"vega_interrupts_are_paused", [] { vega_interrupts_are_paused(0); }},
      {"vega_interrupts_enable", [] { vega_interrupts_enable(0, true); }},
      {"vega_interrupts_set_mode", [] { vega_interrupts_set_mode(0, 1); }},
      {"vega_interrupts_pause", [] { vega_interrupts_pause(0, true); }},
      {"vega_interrupts_query", [&] { vega_interrupts_query(0, &ie, &ie); }},
      {"vega_interrupts_update", [&] { vega_interrupts_update(0, &ie, &ie); }},
      {"vega_interrupts_trigger", [&] {
         // The pause comes first so that the trigger runs with interrupts paused. Its result is
         // dropped, so the trigger is called even when the pause's own lock was the one that
         // failed, and the lock calls of both belong to this entry.
         vega_interrupts_pause(0, true);
         vega_interrupts_trigger(0, &ie);
       }},
      {"vega_lols_get_mode", [] { vega_lols_get_mode(0); }},
      {"vega_lols_pause", [] { vega_lols_pause(0, true); }},
      {"vega_lols_query", [&] { vega_lols_query(0, &le, nullptr); }},
      {"vega_lols_clear", [&] { vega_lols_clear(0, &le); }},
      {"vega_lols_trigger", [&] { vega_lols_trigger(0, &le); }},
  };
  // Failing locks produce log messages, as the next test counts, so the callback is removed before
  // the many provoked failures. This test makes no check on the log.
  ctx_.log_cb = nullptr;
  // The table captures locals by reference, which is why it is run here, in the same scope.
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

// A failed first lock stops the locked operations before the chip is touched.
TEST_F(InterfaceLockFailure, RefusedBeforeTheChip) {
  // Zeroed records are enough, since the calls that take them are expected to give up before using
  // the chip.
  vega_lrx_qc_rule_t qc{};
  vega_hmux_rules_t hmux{};
  // The failure stays armed for the four driver calls that follow, until the same control is
  // called with zeros near the end of the test.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, -1);
  // Taken as a baseline before the refused calls, so accesses made earlier by the fixture do not
  // matter; equality afterwards shows that the three calls added nothing to this count.
  const uint64_t writes = hostos_retimer_access_count(0, 1);
  // Each of the three calls must pass the lock failure on as -1 instead of carrying on unlocked.
  EXPECT_EQ(vega_rx_qc_cfg(0, 1, &qc), -1);
  EXPECT_EQ(vega_interface_hmux_rules_update(0, 1, &hmux), -1);
  EXPECT_EQ(vega_interrupts_pause(0, true), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
  // Some operations reach the chip through the MCU mailbox, so its request count is checked beside
  // the access count. This one is compared with zero, so no mailbox request may be made earlier in
  // the test.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  // The position query reports and reads all the same.
  hostos_retimer_hmux_status(0, 1, 1, 0, 0);
  // The lock still fails here, so the 1 comes from the status staged in the stub just above and is
  // no error code. The call does reach the chip, which is why it stands after the comparison of
  // the counts.
  EXPECT_EQ(vega_hmux_query_position(0, 1, VEGA_INTF_HRX), 1u);
  // Zeros disarm the failure, so later lock calls succeed again.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  // Four is one message for each driver call above: three refused ones and the position query. The
  // bound is a minimum, so a call that logs more than once still passes.
  EXPECT_GE(log_count("Could not obtain lock on die"), 4u);
}

// The bring-up, query, link-ready, link status, crossbar, state-machine, chip-top pin and PRBS families, each run on a die with
// interface 0 freshly brought up.
TEST_F(InterfaceLockFailure, BringupAndQueriesNeverFollowedByAnUnlock) {
  // The histogram query gets no length argument, so this array's size has to cover what the call
  // fills. The same holds for bip and two.
  uint32_t bins[15] = {};
  uint16_t bip[5] = {};
  // Used in both directions: the capture cfg calls read the two bytes and the query calls write
  // them. They start as 1, so the first cfg call has both set.
  uint8_t two[2] = {1, 1};
  vega_fpcs_fec_stats_t fec{};
  vega_fpcs_fec_capture_stats_t cap{};
  vega_rules rules;
  // The defaults go in first because the record is uninitialized; the channel masks then replace
  // part of them. Mask 0x03 is bits 0 and 1, so interface 0 uses channels 0 and 1.
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules);
  vega_interface_rules_set_channels(&rules, 0x03, 0x03, 0x03, 0x03);
  vega_rules out;
  // No length is passed with this array either, so it must hold as many entries as an interfaces
  // query writes.
  vega_interface_status_t slots[8];
  // Zeroed because the print entry reads it even if the status query before it failed on its lock
  // and filled nothing.
  vega_link_status_t status{};
  vega_xbar_rules_t xbar{};
  uint32_t words[64] = {};
  // Receives the link-ready answer through a pointer, apart from the call's own return value;
  // neither is checked.
  int rc = 0;
  vega_clkout_config_t clk{};
  // gen and chk hold nothing defined until their set_default calls, which must come before the
  // table is run.
  vega_prbs_gen_rules_t gen;
  vega_tx_prbs_rules_set_default(&gen);
  vega_prbs_chk_rules_t chk;
  vega_rx_prbs_rules_set_default(&chk);
  vega_prbs_chk_status_t prbs{};
  // The entries that ask about interface 0 rely on the setup lambda at the end of the test, which
  // brings it up.
  const std::vector<Op> ops = {
      {"vega_interface_init", [&] { vega_interface_init(0, 0, &rules); }},
      {"vega_mcu_msg_vega_init", [] { vega_mcu_msg_vega_init(0, 1); }},
      {"vega_interface_enter_operational_state",
       [&] {
         // A copy is changed, so the shared rules keep mask 0x03 for the later entries and for the
         // setup.
         vega_rules r = rules;
         // Mask 0x30 is bits 4 and 5, so interface 4 gets channels 4 and 5 and does not collide
         // with channels 0 and 1, which interface 0 already holds.
         vega_interface_rules_set_channels(&r, 0x30, 0x30, 0x30, 0x30);
         vega_interface_enter_operational_state(0, 4, &r);
       }},
      {"vega_rules_send", [&] { vega_rules_send(0, &rules); }},
      {"vega_mcu_msg_vega_enter_operational_state", [&] { vega_mcu_msg_vega_enter_operational_state(0, 0, &rules); }},
      {"vega_interface_is_enter_operational_state_pending",
       [] { vega_interface_is_enter_operational_state_pending(0); }},
      {"vega_interface_rules_query", [&] { vega_interface_rules_query(0, 0, &out); }},
      {"vega_mcu_msg_vega_query_rules", [&] { vega_mcu_msg_vega_query_rules(0, 0, &out); }},
      {"vega_interface_rules_query_dump", [] { vega_interface_rules_query_dump(0, 0); }},
      {"vega_interfaces_query", [&] { vega_interfaces_query(0, slots); }},
      {"vega_mcu_msg_vega_query_interfaces", [&] { vega_mcu_msg_vega_query_interfaces(0, slots); }},
      {"vega_interfaces_query_dump", [] { vega_interfaces_query_dump(0); }},
      {"vega_channel_is_link_ready", [&] { vega_channel_is_link_ready(0, 0, VEGA_INTF_HRX, &rc); }},
      {"vega_channel_wait_for_link_ready", [] { vega_channel_wait_for_link_ready(0, 0, 0xffff, 3000); }},
      {"vega_interface_wait_for_link_ready_with_mask",
       [] { vega_interface_wait_for_link_ready_with_mask(0, 0, 3000, 0xf); }},
      {"vega_interface_wait_for_link_ready", [] { vega_interface_wait_for_link_ready(0, 0, 3000); }},
      {"vega_wait_for_link_ready", [] { vega_wait_for_link_ready(0, 0); }},
      {"vega_interface_is_link_ready", [&] { vega_interface_is_link_ready(0, 0, 0xf, &rc); }},
      {"vega_link_status_query", [&] { vega_link_status_query(0, &status); }},
      {"vega_link_status_print", [&] { vega_link_status_print(0, &status); }},
      {"vega_link_status_query_dump", [] { vega_link_status_query_dump(0); }},
      {"vega_xbar_query", [&] { vega_xbar_query(0, &xbar); }},
      {"vega_dbg_fsm_query", [&] { vega_dbg_fsm_query(0, words, 64); }},
      {"vega_mcu_msg_vega_query_fsm", [&] { vega_mcu_msg_vega_query_fsm(0, words, 64); }},
      {"vega_dbg_fsm_query_dump", [] { vega_dbg_fsm_query_dump(0); }},
      {"vega_dbg_force_dsp_relock", [] { vega_dbg_force_dsp_relock(0, 1, VEGA_INTF_LRX); }},
      {"vega_dbg_xbar_dump", [] { vega_dbg_xbar_dump(0, VEGA_INTF_LTX); }},
      {"vega_clkout_configure", [&] { vega_clkout_configure(0, 0, &clk); }},
      {"vega_clkout_configure (DIFFPN)", [&] { vega_clkout_configure(0, 2, &clk); }},
      {"vega_clkout_query", [&] { vega_clkout_query(0, 1, &clk); }},
      {"vega_clkout_squelch", [] { vega_clkout_squelch(0, 2, true); }},
      {"vega_clkout_query_dump", [] { vega_clkout_query_dump(0); }},
      {"vega_gpio_configure", [] { vega_gpio_configure(0, 8, 0x102); }},
      {"vega_gpio_set_defaults", [] { vega_gpio_set_defaults(0); }},
      {"vega_gpio_set", [] { vega_gpio_set(0, 3, 1); }},
      {"vega_gpio_trigger_input_event", [] { vega_gpio_trigger_input_event(0, 3); }},
      {"vega_tx_prbs_gen_config", [&] { vega_tx_prbs_gen_config(0, 1, VEGA_INTF_LTX, &gen); }},
      {"vega_tx_error_inject", [] { vega_tx_error_inject(0, 1, VEGA_INTF_HTX, 1, 3, 4, 5); }},
      {"vega_rx_prbs_chk_is_enabled", [] { vega_rx_prbs_chk_is_enabled(0, 0, VEGA_INTF_LRX); }},
      {"vega_rx_prbs_chk_config", [&] { vega_rx_prbs_chk_config(0, 0, VEGA_INTF_LRX, &chk); }},
      {"vega_rx_prbs_chk_status", [&] { vega_rx_prbs_chk_status(0, 0, VEGA_INTF_HRX, &prbs); }},
      {"vega_rx_prbs_chk_status_dump", [&] { vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &chk, 1, 2); }},
      {"vega_fpcs_idle_monitor_error_count", [] { vega_fpcs_idle_monitor_error_count(0, 1, VEGA_INTF_HRX); }},
      {"vega_fpcs_invalid_sh_count", [] { vega_fpcs_invalid_sh_count(0, 1, VEGA_INTF_LRX); }},
      {"vega_fpcs_invalid_bt_count", [] { vega_fpcs_invalid_bt_count(0, 1, VEGA_INTF_LRX); }},
      {"vega_fpcs_symbol_error_histogram_query", [&] { vega_fpcs_symbol_error_histogram_query(0, 1, 4, 1, bins); }},
      {"vega_fpcs_fec_stats_query", [&] { vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_LRX, &fec); }},
      {"vega_fpcs_bip_counters_query", [&] { vega_fpcs_bip_counters_query(0, 0, VEGA_INTF_LRX, bip); }},
      {"vega_fpcs_fec_capture_snapshot_cfg", [&] { vega_fpcs_fec_capture_snapshot_cfg(0, two); }},
      {"vega_fpcs_fec_capture_snapshot_query", [&] { vega_fpcs_fec_capture_snapshot_query(0, two); }},
      {"vega_fpcs_fec_capture_ctrl_cfg", [&] { vega_fpcs_fec_capture_ctrl_cfg(0, VEGA_INTF_LRX, two); }},
      {"vega_fpcs_fec_capture_ctrl_query", [&] { vega_fpcs_fec_capture_ctrl_query(0, VEGA_INTF_HRX, two); }},
      {"vega_fpcs_fec_capture_stats_query", [&] { vega_fpcs_fec_capture_stats_query(0, VEGA_INTF_HRX, &cap); }},
      {"vega_fpcs_fec_stats_query_dump", [] { vega_fpcs_fec_stats_query_dump(0); }},
      {"vega_fpcs_bip_counters_query_dump", [] { vega_fpcs_bip_counters_query_dump(0); }},
      {"vega_fpcs_idle_monitor_status_query_dump",
       [] {
         // Poked inside the entry, after the bring-up in the setup, so that bring-up cannot
         // overwrite it. Without it the dump would skip the count and the locks on that path would
         // go untested.
         hostos_retimer_poke(0, vega_reg_channel_addr(0, 0, vreg::fec_control),
                             0x1080);  // counts only an enabled monitor
         vega_fpcs_idle_monitor_status_query_dump(0);
       }},
      {"vega_interface_fpcs_clear_alignment_interrupts", [] { vega_interface_fpcs_clear_alignment_interrupts(0, 0); }},
      {"vega_interface_fpcs_check_for_loss_of_alignment",
       [] { vega_interface_fpcs_check_for_loss_of_alignment(0, 0); }},
      {"vega_interface_fpcs_status_query_dump",
       [] {
         // Also poked inside the entry, so it is in place after the bring-up and the dump takes
         // the branch that reads lane counts.
         hostos_retimer_poke(0, vreg::egress_source, 0x0440);  // RS544: the lanes' counts are read
         vega_interface_fpcs_status_query_dump(0, 0);
       }},
      {"vega_fpcs_status_query_dump", [] { vega_fpcs_status_query_dump(0); }},
      {"vega_diags_check_status", [] { vega_diags_check_status(0, 0, 7, 0xff, true); }},
  };
  // Removed for the same reason as in the first test; the log is not examined here.
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [&] {
    // Initialization has to come before entering the operational state below, so that an entry
    // does not inherit what the previous one left behind.
    vega_interface_init(0, 0xffffffff, nullptr);
    hostos_retimer_lane_timing(0, 0, 0, 0);
    // The call takes a writable pointer, so it works on a copy and the rules captured by the table
    // stay as they were built.
    vega_rules r = rules;
    vega_interface_enter_operational_state(0, 0, &r);
  });
}

}  // namespace
