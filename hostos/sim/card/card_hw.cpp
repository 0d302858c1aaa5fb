// The simulated card's hardware as the platform layer sees it (card_hw.h), over the card's private state record.
#include "hostos/sim/card/card_hw.h"

#include <cstring>

#include "hostos/sim/card/card_state.h"
#include "hostos/sim/retimer/retimer.h"

namespace hostos_card {

namespace {

PortRt &rt(Port *p) { return *static_cast<PortRt *>(p); }
const PortRt &rt(const Port *p) { return *static_cast<const PortRt *>(p); }
CtrlRt &rt(Ctrl *c) { return *static_cast<CtrlRt *>(c); }

constexpr uint32_t kRetimerEepromBytes = 4096;

void keep(std::vector<uint8_t> &dst, const uint8_t *rec, size_t size) { dst.assign(rec, rec + size); }

}  // namespace

// ---- a cage ------------------------------------------------------------------------------------------------

bool Port::present() const { return rt(this).present; }
void Port::set_present(bool on) { rt(this).present = on; }
bool Port::initialised() const { return rt(this).initialised; }
void Port::set_initialised(bool on) { rt(this).initialised = on; }
const ModuleDesc &Port::module() const { return rt(this).module; }
ModuleMemory *Port::memory() { return module_mem(rt(this)); }
std::shared_ptr<ModuleMemory> Port::hold() { return memory() != nullptr ? rt(this).mem : nullptr; }
const std::vector<uint8_t> &Port::test_status() const { return rt(this).hw_status; }
const std::vector<uint8_t> &Port::test_info_a() const { return rt(this).hw_a; }
const std::vector<uint8_t> &Port::test_info_b() const { return rt(this).hw_b; }
const std::vector<uint8_t> &Port::sim_alarms() const { return rt(this).sim_alarms; }
void Port::keep_sim_alarms(const uint8_t *rec) { keep(rt(this).sim_alarms, rec, OPTICS_PD_HW_STATUS_SIZE); }
void Port::keep_hw_info(const uint8_t *rec) { keep(rt(this).hw_info_rec, rec, kCohRecSize); }
void Port::keep_traffic(const uint8_t *rec) { keep(rt(this).traffic_rec, rec, kCohRecSize); }

uint16_t Port::copper_reg(uint32_t reg) const {
  const auto &regs = rt(this).copper_regs;
  auto it = regs.find(reg);
  return it == regs.end() ? 0 : it->second;
}

void Port::set_copper_reg(uint32_t reg, uint16_t value) { rt(this).copper_regs[reg] = value; }
Port::Decoded &Port::decoded() { return rt(this).id; }

// ---- a controller ------------------------------------------------------------------------------------------

Port &Ctrl::port(uint32_t p) { return rt(this).port[p]; }

void Ctrl::set_inited(bool on, uint32_t default_phy_mode) {
  rt(this).inited = on;
  if (on) rt(this).default_phy_mode = default_phy_mode;
}

// The card's PHYs are dies of the simulated retimer, one package each: instance ctrl * OPTICS_PD_MAX_PHYS + phy,
// die 0 of it. A die comes as from the factory (no firmware; a small EEPROM, as the host downloads the firmware)
// at its first use on a running card, so a card of many PHYs costs only the dies it touches.
uint32_t Ctrl::phy_die(uint32_t phy) {
  CtrlRt &c = rt(this);
  const uint32_t die = (c.index * OPTICS_PD_MAX_PHYS + phy) << 8;
  if (!c.retimer_added[phy]) {
    hostos_retimer_die_cfg cfg;
    hostos_retimer_die_cfg_default(&cfg);
    cfg.eeprom_bytes = kRetimerEepromBytes;
    c.retimer_added[phy] = hostos_retimer_add_die(die, &cfg) == 0;
  }
  return die;
}

int retimer_reg_read(uint32_t die, uint32_t addr, uint16_t *val) { return hostos_retimer_reg_read(die, addr, val); }
int retimer_reg_write(uint32_t die, uint32_t addr, uint16_t val) { return hostos_retimer_reg_write(die, addr, val); }

// ---- the card under its lock -------------------------------------------------------------------------------

Card::Card() : s_(st()), lk_(s_.mu) {}
Card::~Card() = default;

void Card::log(int kind, int op, int ctrl, int port, int rc, uint64_t arg, uint64_t out) {
  log_call(s_, kind, op, ctrl, port, rc, arg, out);
}

int Card::injected(int kind, int op, int ctrl, int port) { return hostos_card::injected(s_, kind, op, ctrl, port); }

bool Card::is_null(int kind, int op, int ctrl, int port) const {
  return hostos_card::is_null(s_, kind, op, ctrl, port);
}

Target Card::port_target(int kind, int op, optics_pd_ctrl_id key, uint32_t port) {
  Target t;
  uint32_t c = OPTICS_PD_KEY_CTRL(key);
  t.ctrl = c < OPTICS_PD_MAX_CTRLS ? static_cast<int>(c) : -1;
  t.port = port < 1000 ? static_cast<int>(port) : -1;
  if (!s_.running || !s_.rt || OPTICS_PD_KEY_SLOT(key) != s_.running->slot || c >= OPTICS_PD_MAX_CTRLS ||
      !s_.running->ctrl[c].used || port >= OPTICS_PD_MAX_PORTS) {
    t.rc = CERR_POSIX_EINVAL;
    return t;
  }
  const auto &cd = s_.running->ctrl[c];
  if (port < cd.start || port >= cd.start + cd.count) {
    t.rc = CERR_POSIX_EINVAL;
    return t;
  }
  t.rt = &s_.rt[c].port[port];
  t.desc = &cd.port[port];
  t.attrs = &s_.attrs;
  t.rc = injected(kind, op, t.ctrl, t.port);
  return t;
}

const CardDesc *Card::running() const { return s_.running.get(); }

Ctrl *Card::ctrl(uint32_t c) { return s_.rt && c < OPTICS_PD_MAX_CTRLS ? &s_.rt[c] : nullptr; }

Port *Card::cage(uint32_t ctrl, uint32_t port) { return hostos_card::cage(s_, ctrl, port); }

AttrStore &Card::attrs() { return s_.attrs; }

bool Card::resolve(CardDesc &out, std::string &err) { return hostos_card::resolve(s_, out, err); }

void Card::run(std::unique_ptr<CardDesc> d, bool fresh) {
  if (fresh || !s_.running || !s_.rt) reset_runtime(s_, *d);
  for (const auto &r : d->rules) s_.slot_inst_rules[r.speed] = {r.slot, r.instance};
  s_.running = std::move(d);
  s_.attrs.load(*s_.running);
}

bool Card::next_output(optics_pd_init_output *out, int *rc) const {
  if (!s_.next_output) return false;
  memcpy(out, s_.next_output.get(), sizeof *out);
  *rc = s_.next_rc;
  return true;
}

void Card::keep_input(const optics_pd_init_input &in, bool fresh) {
  s_.input = in;
  s_.have_input = true;
  // At start-up the board record is the 24-byte command-line record; at a board insertion it is three words
  // (slot, controller, board type). Read no more than the record holds.
  memset(s_.board, 0, sizeof s_.board);
  s_.have_board = in.board != nullptr;
  if (s_.have_board) memcpy(s_.board, in.board, fresh ? sizeof(optics_pd_board_rec) : 12);
}

void Card::keep_hal(const optics_controller_hal_rec &rec) { s_.hal = rec; }
void Card::keep_secy(const optics_secy_init_rec &rec) { s_.secy = rec; }
void Card::keep_tmg(const phy_tmg_lib_rec &rec) { s_.tmg = rec; }

void Card::fpd_output(const optics_pd_fpd_input &in, optics_pd_fpd_output *out) {
  s_.fpd = in;
  // Without devices a test gave, the card has no field-programmable devices: both op sets stay empty.
  if (s_.has_fpd_out)
    *out = s_.fpd_out;
  else if (!fpd_sim_output(out))
    memset(out, 0, sizeof *out);
}

void Card::dgasp_put(uint32_t index, uint32_t opcode, const uint8_t *frame, uint32_t length) {
  if (index >= kDgaspSlots) return;
  Dgasp &g = s_.dgasp[index];
  if (frame == nullptr || opcode == 3) {
    g = Dgasp{};
    return;
  }
  g.used = true;
  g.opcode = opcode;
  g.frame.assign(frame, frame + length);
}

bool Card::slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance) const {
  auto it = s_.slot_inst_rules.find(speed);
  if (it == s_.slot_inst_rules.end()) return false;
  if (slot) *slot = it->second.first;
  if (instance) *instance = it->second.second;
  return true;
}

std::optional<const hostos_card_module_reader *> Card::test_reader() const {
  if (!s_.reader_set) return std::nullopt;
  return s_.reader;
}

}  // namespace hostos_card
