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
#include "hostos/sim/card/card_hw.h"
#include "simplatform_internal.h"

using namespace hostos_card;
using simplatform::decoded;
using simplatform::fill_output;
using simplatform::module_speed;

extern "C" {

// ---- entry points ------------------------------------------------------------------------------------------

int optics_driver_pd_get_admin_evm_thread(void) {
  Card s;
  CardDesc d;
  std::string err;
  // A description that cannot be resolved answers 0. The log's result field carries the flag
  // itself here, not an error code.
  int flag = s.resolve(d, err) ? static_cast<int>(d.admin_evm) : 0;
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_ADMIN_EVM, -1, -1, flag);
  return flag;
}

// Common body of start-up (fresh) and board insertion (not fresh). Refusals, injected failures and
// an unresolvable description return before the input is kept or the running description replaced,
// so a failed call leaves the card as it was. Each path logs exactly once.
static int pd_init_common(int entry, const optics_pd_init_input *input, optics_pd_init_output *output,
                          bool fresh) {
  Card s;
  if (input == nullptr || output == nullptr) {
    s.log(HOSTOS_CARD_ENTRY, entry, -1, -1, CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  int rc = s.injected(HOSTOS_CARD_ENTRY, entry, -1, -1);
  if (rc != 0) {
    s.log(HOSTOS_CARD_ENTRY, entry, -1, -1, rc);
    return rc;
  }
  auto d = std::make_unique<CardDesc>();
  std::string err;
  if (!s.resolve(*d, err)) {
    fprintf(stderr, "simulated card: %s\n", err.c_str());
    s.log(HOSTOS_CARD_ENTRY, entry, -1, -1, CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  s.keep_input(*input, fresh);
  // A result queued by a test replaces the built output and may set rc; the description is still
  // run below, even with a nonzero rc. The last argument lets pluggable boards' controllers in at
  // insertion only. This has to come before the move, which empties d.
  if (!s.next_output(output, &rc)) fill_output(s, *d, output, !fresh);
  s.run(std::move(d), fresh);
  // Bit 32 marks that a board record was given, so instance 0 (logged as 0x100000000) differs from
  // no board (logged as 0).
  uint64_t board = input->board ? (uint64_t{1} << 32 | input->board->instance) : 0;
  s.log(HOSTOS_CARD_ENTRY, entry, -1, -1, rc, board);
  return rc;
}

int optics_driver_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return pd_init_common(HOSTOS_CARD_E_PD_INIT, input, output, true);
}

int optics_driver_controller_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return pd_init_common(HOSTOS_CARD_E_CTRL_PD_INIT, input, output, false);
}

int optics_driver_pd_fpd_init(const optics_pd_fpd_input *input, optics_pd_fpd_output *output) {
  Card s;
  // Injection is consulted only once both pointers are valid, so a null argument gives EINVAL
  // whatever failure a test armed.
  int rc = (input == nullptr || output == nullptr) ? CERR_POSIX_EINVAL
                                                   : s.injected(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_FPD_INIT, -1, -1);
  if (rc == 0) s.fpd_output(*input, output);
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_FPD_INIT, -1, -1, rc);
  return rc;
}

int optics_driver_pd_chk_optics_present(optics_pd_ctrl_id key, uint32_t port, uint32_t *present,
                                        const uint64_t words[3]) {
  Card s;
  // Clearing the top bit keeps the logged controller from turning negative, as -1 is what these
  // logs carry where no controller applies.
  int ctrl = static_cast<int>(OPTICS_PD_KEY_CTRL(key) & 0x7fffffff);
  // The three presence words hold 3 x 64 = 192 bits, so port 191 is the last one that can be
  // looked up.
  int rc = (present == nullptr || words == nullptr || port >= 192) ? CERR_POSIX_EINVAL
                                                                    : s.injected(HOSTOS_CARD_ENTRY,
                                                                               HOSTOS_CARD_E_CHK_PRESENT, ctrl,
                                                                               static_cast<int>(port));
  // Port 70, for example, is bit 6 of words[1].
  if (rc == 0) *present = static_cast<uint32_t>((words[port / 64] >> (port % 64)) & 1u);
  // A refused port is logged as given below 1000 and as -1 from there on, so a huge value cannot
  // wrap in the cast. The output is read only on success, since present may be null otherwise.
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CHK_PRESENT, ctrl, port < 1000 ? static_cast<int>(port) : -1, rc, 0,
           rc == 0 ? *present : 0);
  return rc;
}

void optics_driver_pd_overwrite_slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance) {
  Card s;
  s.slot_inst(speed, slot, instance);
}

int optics_driver_lane_display_not_legacy(uint32_t *flag) {
  Card s;
  if (flag == nullptr) return CERR_POSIX_EINVAL;
  // Asked for every create entry: a running card answers without building a description (a large record).
  if (const CardDesc *running = s.running()) {
    *flag = running->lane_display;
    return 0;
  }
  // Reached only with no card running. A description that cannot be resolved gives flag 0, and the
  // call still succeeds.
  CardDesc d;
  std::string err;
  *flag = s.resolve(d, err) ? d.lane_display : 0;
  return 0;
}

int optics_driver_controller_hal_init(const optics_controller_hal_rec *rec) {
  Card s;
  int rc = rec == nullptr ? CERR_POSIX_EINVAL : s.injected(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_HAL_INIT, -1, -1);
  // Kept even when a failure is injected; only a null record is skipped.
  if (rec != nullptr) s.keep_hal(*rec);
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_HAL_INIT, -1, -1, rc);
  return rc;
}

int optics_driver_secy_init(optics_secy_init_rec rec) {
  Card s;
  int rc = s.injected(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT, -1, -1);
  // Kept before the result is returned, so an injected failure does not lose the record.
  s.keep_secy(rec);
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT, -1, -1, rc, rec.num_controllers);
  return rc;
}

int optics_driver_dgasp_write(const uint8_t *frame, uint32_t index, uint32_t opcode, uint32_t length) {
  Card s;
  int rc = 0;
  // Only opcodes 1 and 3 are taken. The size limit applies when a frame is given; without one,
  // opcode 1 needs length 0 while opcode 3 accepts any length.
  if (index >= kDgaspSlots || (opcode != 1 && opcode != 3) || (frame != nullptr && length > kDgaspMax) ||
      (frame == nullptr && length != 0 && opcode == 1))
    rc = CERR_POSIX_EINVAL;
  if (rc == 0) rc = s.injected(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_DGASP_WRITE, -1, static_cast<int>(index));
  if (rc == 0) s.dgasp_put(index, opcode, frame, length);
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_DGASP_WRITE, -1, index < 1000 ? static_cast<int>(index) : -1, rc,
           opcode, length);
  return rc;
}

int phy_tmg_lib_init(const phy_tmg_lib_rec *rec, uint32_t *out) {
  Card s;
  int rc = (rec == nullptr || out == nullptr) ? CERR_POSIX_EINVAL : s.injected(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_TMG_INIT, -1, -1);
  if (rc == 0) {
    // Unlike the HAL and SecY entries above, this one keeps its record only on success.
    s.keep_tmg(*rec);
    *out = 0;
  }
  // Refused calls are logged too, so rec can still be null here.
  s.log(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_TMG_INIT, -1, -1, rc, rec ? rec->kind : 0);
  return rc;
}

// ---- test control of what this layer decoded -------------------------------------------------------------------

int hostos_card_build_output(const char *text, size_t len, optics_pd_init_output *out, char *err, size_t errlen) {
  if (out == nullptr) {
    simplatform::put_err("no output record", err, errlen);
    return CERR_POSIX_EINVAL;
  }
  auto d = std::make_unique<CardDesc>();
  std::string e;
  simplatform::put_err("", err, errlen);
  if (!hostos_card::parse(text, len, *d, e)) {
    simplatform::put_err(e.c_str(), err, errlen);
    return CERR_POSIX_EINVAL;
  }
  Card s;
  // Builds from the parsed text alone, boards included, and never runs it, so the running card
  // keeps its description. The card is still consulted for slots a test made null.
  fill_output(s, *d, out, true);
  return 0;
}

int hostos_card_port_info_get(uint32_t ctrl, uint32_t port, hostos_card_port_info *out) {
  Card s;
  Ctrl *c = s.ctrl(ctrl);
  // The controller and port must be checked before the port is looked up on the next line.
  if (out == nullptr || c == nullptr || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  Port &r = c->port(port);
  *out = hostos_card_port_info{};
  out->present = r.present();
  out->initialised = r.initialised();
  const hostos_card::AttrStore &a = s.attrs();
  out->init_count = a.word(ctrl, port, Attr::init_count);
  // May itself trigger the driver's read of the module: it is asked once per insertion and the
  // answer, even a failure, is reused.
  const hostos_card_module_id *id = decoded(s, r, ctrl, port);
  // An empty cage reports 0, a decoded module the driver's type, any other module the
  // description's. The speed below falls back separately: a decoded module whose rate is 0 still
  // reports the description's speed.
  out->module_type = !r.present() ? 0 : id != nullptr ? id->type : r.module().type;
  out->module_speed = r.present() ? module_speed(s, r, ctrl, port) : 0;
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
  Card s;
  Ctrl *c = s.ctrl(ctrl);
  if (out == nullptr || c == nullptr || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  Port &r = c->port(port);
  // An empty cage and a module without a decoded identity (plain, no reader, or a failed read) get
  // different codes; in both cases out is left untouched.
  if (!r.present()) return kNoDevice;
  const hostos_card_module_id *id = decoded(s, r, ctrl, port);
  if (id == nullptr) return -1;
  *out = *id;
  return 0;
}

}  // extern "C"

namespace {

// Returns this layer's own state to its defaults: status reads no longer wait for each other, and
// the firmware side drops its faults, call counts, port states and any engine a test set, taking
// the drivers' CDB function back.
void optics_platform_ctl_reset() {
  simplatform::rendezvous_reset();
  simplatform::fw_reset();
}

}  // namespace

HOSTOS_CTL_REGISTER(optics_platform, optics_platform_ctl_reset)
