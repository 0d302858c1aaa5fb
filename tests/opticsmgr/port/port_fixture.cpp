/*
 * Turns a short text description into a running card 0 and gives the tests ways to look at the
 * outcome. SetUp prepares the manager context, restart data and checkpoint tables; build then
 * selects the description and runs driver initialization and the context build on it, so it must
 * come after SetUp. The remaining helpers load simulated readings or collect alarms, syslog
 * messages, checkpoint records and boot lines. The restart block outlives the single test, so
 * TearDown has to clear what a case left in it.
 */
#include "port_fixture.h"

#include <cstdlib>
#include <cstring>

#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_startup.h"
#include "optics_coh_records.h"

namespace porttest {

// card_words and port_words need a leading space, as they are joined directly to the word before
// them. Each entry in lines ends with its own newline.
std::string small_card(const std::string &card_words, const std::string &port_words, const std::string &lines) {
  return "card slot=3 board_type=0x10 board_rev=1" + card_words +
         "\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000" + port_words + "\n" + lines;
}

namespace {

// One restart data block for the whole run (it is large); the cases use card 0, controller 0 only, whose slice
// is cleared after each.
optics_restart_data *restart_block() {
  static optics_restart_data *block = static_cast<optics_restart_data *>(calloc(1, sizeof(optics_restart_data)));
  return block;
}

}  // namespace

void PortTest::SetUp() {
  OpticsMgrTest::SetUp();
  // A card choice inherited from the shell must not reach the test.
  unsetenv("HOSTOS_CARD");
  syslog_ctl_set_rate_limit(0);
  restart_ = restart_block();
  ASSERT_NE(nullptr, restart_);
  ctx_->restart_data = restart_;
  ctx_->instance_valid = 1;
  ctx_->instance = 0;
  ctx_->rack = kRack;
  ctx_->slot = kSlot;
  ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
  ASSERT_EQ(0, optics_chkpt_init());
  ASSERT_NE(0u, chkpt_ha_tbl);
}

void PortTest::TearDown() {
  // The per-port blocks and pd_shmem are freed while ctx_ is still usable, before the base
  // TearDown. Ports without coherent records hold null pointers, which free accepts.
  for (Optics_Ctrl_ctx &ctrl : ctx_->card[0].controller)
    for (optics_ctx &p : ctrl.optics) {
      free(p.coh_cfg);
      free(p.dsp_cfg);
      free(p.hw_status);
    }
  free(ctx_->pd_shmem);
  OpticsMgrTest::TearDown();
  optics_restart_card_slice &slice = restart_->card[0];
  memset(static_cast<void *>(slice.port_alarm_flags[0]), 0, sizeof slice.port_alarm_flags[0]);
  memset(static_cast<void *>(slice.port_restart[0]), 0, sizeof slice.port_restart[0]);
}

void PortTest::build(const std::string &text) {
  char err[160];
  ASSERT_EQ(0, hostos_card_select_text(text.data(), text.size(), err, sizeof err)) << err;
  out_ = std::make_unique<optics_pd_init_output>();
  memset(static_cast<void *>(out_.get()), 0, sizeof *out_);
  optics_pd_init_input in{};
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  ASSERT_EQ(0, optics_driver_ctx_build(out_.get()));
  ASSERT_TRUE(card()->present);
  ASSERT_EQ(kSlot, card()->slot);
  for (uint32_t c = 0; c < card()->num_controllers; ++c)
    for (uint32_t p = 0; p < OPTICS_MAX_PORTS; ++p) {
      // Slots without a controller pointer were not built and are skipped.
      hostos_card_port_info info{};
      if (port(c, p)->controller != nullptr && hostos_card_port_info_get(c, p, &info) == 0 && info.present)
        port(c, p)->state = OPTICS_STATE_PRESENT;
    }
  // Drops the calls made during start-up, so calls() counts only what the test itself triggers.
  hostos_card_log_clear();
}

std::vector<uint32_t> PortTest::raised(const optics_ctx *p) {
  std::vector<uint32_t> out;
  for (uint32_t f = 0; f < OPTICS_MAX_FAULTS; ++f)
    if (p->alarm_flags[f].declared) out.push_back(f);
  return out;
}

std::vector<Syslog> PortTest::syslogs() {
  std::vector<Syslog> out;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0) out.push_back({m.mnemonic, m.text, m.severity, m.id});
  }
  return out;
}

bool PortTest::checkpointed(const optics_ctx *p, optics_chkpt_ha_port_rec *rec) {
  std::vector<uint8_t> buf(8192);
  // Passes the buffer size in and brings the record length back.
  size_t len = buf.size();
  const uint32_t key = optics_chkpt_ha_key(HA_TYPE_PORT, p->controller->card->idx, p->controller->idx, p->port, 0);
  if (chkpt_ctl_record_bykey(0, OPTICS_CHKPT_TBL_HA, key, nullptr, buf.data(), &len) != 0) return false;
  if (rec != nullptr) {
    EXPECT_EQ(sizeof *rec, len);
    memcpy(static_cast<void *>(rec), buf.data(), std::min(len, sizeof *rec));
  }
  return true;
}

void PortTest::set_readings(uint32_t ctrl, uint32_t p, const float (&r)[OPTICS_PD_HW_READINGS]) {
  std::vector<uint8_t> status(OPTICS_PD_HW_STATUS_SIZE, 0);
  // The twenty floats fill 80 bytes from offset 0x8c (140 to 219); the rest of the record stays
  // zero.
  memcpy(status.data() + 0x8c, r, sizeof r);
  ASSERT_EQ(0, hostos_card_set_port_blocks(ctrl, p, status.data(), nullptr, nullptr));
}

std::vector<std::string> PortTest::boot_lines() {
  std::vector<std::string> out;
  for (size_t i = 0; i < ctrace_ctl_epm_count(); ++i) {
    int kind = 0;
    char text[256];
    if (ctrace_ctl_epm(i, &kind, text, sizeof text) >= 0 && kind == 1) out.emplace_back(text);
  }
  return out;
}

}  // namespace porttest
