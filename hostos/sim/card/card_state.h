// The simulated card's state record: the running description, each cage and port (module memory, what was decoded
// from it, the words the attribute store keeps), the call log, the injected failures and the records the manager
// handed the platform. Private to hostos/sim/card: the platform layer above (simplatform/) reaches it only through
// card_hw.h, always under State::mu.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/card/card_attrs.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/card/card_hw.h"
#include "hostos/sim/card/card_internal.h"
#include "hostos/sim/card/card_module.h"

#pragma GCC visibility push(default)

namespace hostos_card {

inline constexpr size_t kLogCap = 8192;
inline constexpr size_t kMaxDescription = 1u << 20;

bool card_key_match(uint64_t armed, uint64_t call);

// What a port keeps beside its words in the attribute store: the cage (whether a module sits in it and has been
// initialised, the module itself, its memory and what was decoded from it, which insertion and removal change
// together), the byte blocks and records a test or the manager hands it, and the copper module's registers.
struct PortRt : Port {
  bool present = false;
  bool initialised = false;
  ModuleDesc module;
  // Test-set blocks; empty until set (reads answer zeros).
  std::vector<uint8_t> hw_status, hw_a, hw_b;
  std::vector<uint8_t> sim_alarms;  // the last simulated-alarm record; empty until one is set
  std::vector<uint8_t> hw_info_rec, traffic_rec;  // the last coherent records; empty until one is written
  // The module's memory, made on first access; shared with a CDB command running outside the card's lock, so a
  // removal during the command frees it only when the command is done.
  std::shared_ptr<hostos_card::CageModule> mem;
  // What the platform layer decoded from that memory (once per insertion).
  Decoded id;
  std::map<uint32_t, uint16_t> copper_regs;        // copper-module PHY registers (0 until written)
};

struct CtrlRt : Ctrl {
  PortRt port[OPTICS_PD_MAX_PORTS];
  bool inited = false;
  uint32_t default_phy_mode = 0;
  uint32_t index = 0;                          // the controller's number on the card
  bool retimer_added[OPTICS_PD_MAX_PHYS] = {};  // the PHY's die is in the simulated retimer
};

struct NullOp {
  int kind, op, ctrl, port;
};

struct Dgasp {
  bool used = false;
  uint32_t opcode = 0;
  std::vector<uint8_t> frame;
};

struct State {
  std::mutex mu;
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> slot_inst_rules;
  std::unique_ptr<CardDesc> selected;
  std::unique_ptr<CardDesc> running;  // what the operations answer from
  std::unique_ptr<CtrlRt[]> rt;
  optics_pd_init_input input{};
  bool have_input = false;
  hostos::ctl::fault_plan faults{HOSTOS_CARD_OP_COUNT, card_key_match};
  std::vector<NullOp> nulls;
  hostos::ctl::call_log<hostos_card_call> log{HOSTOS_CARD_OP_COUNT, kLogCap};
  std::unique_ptr<optics_pd_init_output> next_output;
  int next_rc = 0;
  Dgasp dgasp[kDgaspSlots];
  optics_controller_hal_rec hal{};
  phy_tmg_lib_rec tmg{};
  optics_secy_init_rec secy{};
  optics_pd_fpd_input fpd{};
  bool has_fpd_out = false;
  optics_pd_fpd_output fpd_out{};
  // The board record of the last start-up or board insertion, copied at the call (its owner frees it after).
  uint8_t board[sizeof(optics_pd_board_rec)] = {};
  bool have_board = false;
  // Every word of every port: what the answering operations answer, from the running description, and the port
  // state the manager's calls leave behind.
  hostos_card::AttrStore attrs;
  // The module reader a test put in place of the platform layer's own (reader_set; a null reader: none at all).
  const hostos_card_module_reader *reader = nullptr;
  bool reader_set = false;
};


// Never destroyed: the manager's threads (inventory, pollers) may still call the card while the process exits.
State &st();

void put_err(const std::string &e, char *err, size_t errlen);
void log_call(State &s, int kind, int op, int ctrl, int port, int rc, uint64_t arg = 0, uint64_t out = 0);
// An injected result for this call, or 0.
int injected(State &s, int kind, int op, int ctrl, int port);
// A test asked for this slot to stay empty.
bool is_null(const State &s, int kind, int op, int ctrl, int port);
// Fresh cages and port words for a newly running description.
void reset_runtime(State &s, const CardDesc &d);
// Loads the description start-up runs on: the selected one, else $HOSTOS_CARD, else the built-in card.
bool resolve(State &s, CardDesc &out, std::string &err);

// The cage's module memory, made on first access; null when out of memory.
CageModule *module_mem(PortRt &r);
// The present module of a cage of the running card, or null.
PortRt *cage(State &s, uint32_t ctrl, uint32_t port);
// A new module (or none) in the cage: its memory and what was decoded from it go.
void forget_module(PortRt &r);

inline void copy_block(void *dst, const std::vector<uint8_t> &src, size_t size) {
  if (src.size() == size)
    memcpy(dst, src.data(), size);
  else
    memset(dst, 0, size);
}

inline bool contains(const std::vector<uint32_t> &v, uint32_t x) {
  for (uint32_t e : v)
    if (e == x) return true;
  return false;
}

}  // namespace hostos_card

#pragma GCC visibility pop
