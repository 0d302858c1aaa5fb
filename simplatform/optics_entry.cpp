// The simulated platform layer's entry points: start-up and board insertion answer the card's operation sets from
// the running description; the rest keep what the manager hands the platform. With them, the test controls that
// tell what this layer decoded from a module, and this layer's own reset.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/card/card_state.h"
#include "simplatform_internal.h"

using namespace hostos_card;
using simplatform::decoded;
using simplatform::fill_output;
using simplatform::module_speed;

extern "C" {

// ---- entry points ------------------------------------------------------------------------------------------

int optics_driver_pd_get_admin_evm_thread(void) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  CardDesc d;
  std::string err;
  int flag = resolve(s, d, err) ? static_cast<int>(d.admin_evm) : 0;
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_ADMIN_EVM, -1, -1, flag);
  return flag;
}

static int pd_init_common(int entry, const optics_pd_init_input *input, optics_pd_init_output *output,
                          bool fresh) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (input == nullptr || output == nullptr) {
    log_call(s, HOSTOS_CARD_ENTRY, entry, -1, -1, CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  int rc = injected(s, HOSTOS_CARD_ENTRY, entry, -1, -1);
  if (rc != 0) {
    log_call(s, HOSTOS_CARD_ENTRY, entry, -1, -1, rc);
    return rc;
  }
  auto d = std::make_unique<CardDesc>();
  std::string err;
  if (!resolve(s, *d, err)) {
    fprintf(stderr, "simulated card: %s\n", err.c_str());
    log_call(s, HOSTOS_CARD_ENTRY, entry, -1, -1, CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  s.input = *input;
  s.have_input = true;
  // At start-up the board record is the 24-byte command-line record; at a board insertion it is three words
  // (slot, controller, board type). Read no more than the record holds.
  memset(s.board, 0, sizeof s.board);
  s.have_board = input->board != nullptr;
  if (s.have_board) memcpy(s.board, input->board, fresh ? sizeof(optics_pd_board_rec) : 12);
  if (fresh || !s.running || !s.rt) reset_runtime(s, *d);
  for (const auto &r : d->rules) s.slot_inst_rules[r.speed] = {r.slot, r.instance};
  if (s.next_output) {
    memcpy(output, s.next_output.get(), sizeof *output);
    rc = s.next_rc;
  } else {
    fill_output(s, *d, output, !fresh);
  }
  s.running = std::move(d);
  s.attrs.load(*s.running);
  uint64_t board = input->board ? (uint64_t{1} << 32 | input->board->instance) : 0;
  log_call(s, HOSTOS_CARD_ENTRY, entry, -1, -1, rc, board);
  return rc;
}

int optics_driver_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return pd_init_common(HOSTOS_CARD_E_PD_INIT, input, output, true);
}

int optics_driver_controller_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return pd_init_common(HOSTOS_CARD_E_CTRL_PD_INIT, input, output, false);
}

int optics_driver_pd_fpd_init(const optics_pd_fpd_input *input, optics_pd_fpd_output *output) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int rc = (input == nullptr || output == nullptr) ? CERR_POSIX_EINVAL
                                                   : injected(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_FPD_INIT, -1, -1);
  if (rc == 0) {
    s.fpd = *input;
    // Without devices a test gave, the card has no field-programmable devices: both op sets stay empty.
    if (s.has_fpd_out)
      *output = s.fpd_out;
    else if (!hostos_card::fpd_sim_output(output))
      memset(output, 0, sizeof *output);
  }
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_FPD_INIT, -1, -1, rc);
  return rc;
}

int optics_driver_pd_chk_optics_present(optics_pd_ctrl_id key, uint32_t port, uint32_t *present,
                                        const uint64_t words[3]) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int ctrl = static_cast<int>(OPTICS_PD_KEY_CTRL(key) & 0x7fffffff);
  int rc = (present == nullptr || words == nullptr || port >= 192) ? CERR_POSIX_EINVAL
                                                                    : injected(s, HOSTOS_CARD_ENTRY,
                                                                               HOSTOS_CARD_E_CHK_PRESENT, ctrl,
                                                                               static_cast<int>(port));
  if (rc == 0) *present = static_cast<uint32_t>((words[port / 64] >> (port % 64)) & 1u);
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CHK_PRESENT, ctrl, port < 1000 ? static_cast<int>(port) : -1, rc, 0,
           rc == 0 ? *present : 0);
  return rc;
}

void optics_driver_pd_overwrite_slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.slot_inst_rules.find(speed);
  if (it == s.slot_inst_rules.end()) return;
  if (slot) *slot = it->second.first;
  if (instance) *instance = it->second.second;
}

int optics_driver_lane_display_not_legacy(uint32_t *flag) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (flag == nullptr) return CERR_POSIX_EINVAL;
  // Asked for every create entry: a running card answers without building a description (a large record).
  if (s.running) {
    *flag = s.running->lane_display;
    return 0;
  }
  CardDesc d;
  std::string err;
  *flag = resolve(s, d, err) ? d.lane_display : 0;
  return 0;
}

int optics_driver_controller_hal_init(const optics_controller_hal_rec *rec) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int rc = rec == nullptr ? CERR_POSIX_EINVAL : injected(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_HAL_INIT, -1, -1);
  if (rec != nullptr) s.hal = *rec;
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_HAL_INIT, -1, -1, rc);
  return rc;
}

int optics_driver_secy_init(optics_secy_init_rec rec) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int rc = injected(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT, -1, -1);
  s.secy = rec;
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT, -1, -1, rc, rec.num_controllers);
  return rc;
}

int optics_driver_dgasp_write(const uint8_t *frame, uint32_t index, uint32_t opcode, uint32_t length) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int rc = 0;
  if (index >= kDgaspSlots || (opcode != 1 && opcode != 3) || (frame != nullptr && length > kDgaspMax) ||
      (frame == nullptr && length != 0 && opcode == 1))
    rc = CERR_POSIX_EINVAL;
  if (rc == 0) rc = injected(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_DGASP_WRITE, -1, static_cast<int>(index));
  if (rc == 0) {
    Dgasp &g = s.dgasp[index];
    if (frame == nullptr || opcode == 3) {
      g = Dgasp{};
    } else {
      g.used = true;
      g.opcode = opcode;
      g.frame.assign(frame, frame + length);
    }
  }
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_DGASP_WRITE, -1, index < 1000 ? static_cast<int>(index) : -1, rc,
           opcode, length);
  return rc;
}

int phy_tmg_lib_init(const phy_tmg_lib_rec *rec, uint32_t *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  int rc = (rec == nullptr || out == nullptr) ? CERR_POSIX_EINVAL : injected(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_TMG_INIT, -1, -1);
  if (rc == 0) {
    s.tmg = *rec;
    *out = 0;
  }
  log_call(s, HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_TMG_INIT, -1, -1, rc, rec ? rec->kind : 0);
  return rc;
}

// ---- test control of what this layer decoded -------------------------------------------------------------------

int hostos_card_build_output(const char *text, size_t len, optics_pd_init_output *out, char *err, size_t errlen) {
  if (out == nullptr) {
    put_err("no output record", err, errlen);
    return CERR_POSIX_EINVAL;
  }
  auto d = std::make_unique<CardDesc>();
  std::string e;
  put_err("", err, errlen);
  if (!hostos_card::parse(text, len, *d, e)) {
    put_err(e, err, errlen);
    return CERR_POSIX_EINVAL;
  }
  auto &s = st();
  std::lock_guard lk(s.mu);
  fill_output(s, *d, out, true);
  return 0;
}

int hostos_card_port_info_get(uint32_t ctrl, uint32_t port, hostos_card_port_info *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (out == nullptr || !s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  PortRt &r = s.rt[ctrl].port[port];
  *out = hostos_card_port_info{};
  out->present = r.present;
  out->initialised = r.initialised;
  const hostos_card::AttrStore &a = s.attrs;
  out->init_count = a.word(ctrl, port, Attr::init_count);
  const hostos_card_module_id *id = decoded(r, ctrl, port);
  out->module_type = !r.present ? 0 : id != nullptr ? id->type : r.module.type;
  out->module_speed = r.present ? module_speed(r, ctrl, port) : 0;
  out->bo_type = a.word(ctrl, port, Attr::breakout);
  out->port_mode = a.word(ctrl, port, Attr::port_mode);
  out->admin_state = a.word(ctrl, port, Attr::admin_state);
  out->tx_disabled = a.word(ctrl, port, Attr::tx_disabled);
  out->resets = a.word(ctrl, port, Attr::resets);
  out->config_speed = a.word(ctrl, port, Attr::config_speed);
  out->media_type = a.word(ctrl, port, Attr::media_type);
  out->power_mode = a.word(ctrl, port, Attr::power_mode);
  out->led = a.word(ctrl, port, Attr::led);
  out->retimer_bo = a.word(ctrl, port, Attr::retimer_breakout);
  out->synce[0] = static_cast<uint8_t>(a.word(ctrl, port, Attr::synce_a));
  out->synce[1] = static_cast<uint8_t>(a.word(ctrl, port, Attr::synce_b));
  for (uint32_t i = 0; i < HOSTOS_CARD_SUBPORTS; ++i) out->phy_mode[i] = a.word(ctrl, port, Attr::phy_mode, i);
  for (uint32_t i = 0; i < HOSTOS_CARD_LANES; ++i)
    out->lane_fec[i] = static_cast<uint8_t>(a.word(ctrl, port, Attr::lane_fec, i));
  out->lineside_an = a.word(ctrl, port, Attr::lineside_an);
  out->phy_disables = a.word(ctrl, port, Attr::phy_disables);
  out->rmon_clears = a.word(ctrl, port, Attr::rmon_clears);
  return 0;
}

int hostos_card_module_id_get(uint32_t ctrl, uint32_t port, hostos_card_module_id *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (out == nullptr || !s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  PortRt &r = s.rt[ctrl].port[port];
  if (!r.present) return kNoDevice;
  const hostos_card_module_id *id = decoded(r, ctrl, port);
  if (id == nullptr) return -1;
  *out = *id;
  return 0;
}

}  // extern "C"

namespace {

void optics_platform_ctl_reset() {
  simplatform::rendezvous_reset();
  simplatform::fw_reset();
}

}  // namespace

HOSTOS_CTL_REGISTER(optics_platform, optics_platform_ctl_reset)
