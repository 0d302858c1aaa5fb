// The simulated card's hardware as the platform layer above it (simplatform/) may see it: the running
// description (read only), each controller and cage (presence, the module and its memory, the records and blocks
// a port keeps), the attribute store, the call log, injected failures and emptied slots, and the records the
// manager hands the platform at start-up. The card's state record stays private to hostos/sim/card; everything
// here runs under the card's lock, which a Card holds for as long as it lives, except the module memory a caller
// holds on to (hold_module, Port::hold), which lives on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_attrs.h"

#pragma GCC visibility push(default)

namespace hostos_card {

inline constexpr int kNoDevice = CERR_POSIX_ENODEV;  // an operation that needs a module, on an empty cage
inline constexpr uint32_t kDgaspSlots = 8;
inline constexpr uint32_t kDgaspMax = 2048;
inline constexpr size_t kCohRecSize = 32;  // the coherent records a port keeps: hardware info, traffic set-up

// What a CMIS module's CDB engine has taken of a firmware download so far.
struct CdbProgress {
  uint32_t image_size = 0, header_len = 0;  // from the start command
  uint32_t received = 0;                    // EPL bytes received
  uint32_t commits = 0;                     // commit commands accepted
};

// The memory behind a cage: one of the module simulators, chosen by the module's kind.
class ModuleMemory {
 public:
  virtual ~ModuleMemory() = default;
  // Direct-page access (SFF-8472: page 0 is A0h, any other A2h). 0 or the simulator's error code.
  virtual int read(uint32_t offset, uint32_t page, uint32_t count, uint8_t *buf) = 0;
  virtual int write(uint32_t offset, uint32_t page, uint32_t count, const uint8_t *buf) = 0;
  // The first n (<= 256) identity bytes without side effects: lower page and upper page 0, or A0h.
  virtual int peek_id(uint32_t n, uint8_t *out) = 0;
  // What a module reader is handed.
  virtual hostos_card_module_bus bus() const = 0;
  // The CDB engine's progress of a module of a CMIS kind; false for the other kinds.
  virtual bool cdb_progress(CdbProgress *out) const = 0;
};

// A reader's bus in the callback shapes the transceiver drivers take; opaque is the module simulator. The
// block read (bb_read) exists for SFF-8636 and CMIS memory, the PHY registers (phy_read, phy_write) for SFF-8472.
struct BusAccess {
  void *opaque = nullptr;
  int (*read)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) = nullptr;
  int (*write)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) = nullptr;
  int (*bb_read)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf, uint32_t flag) = nullptr;
  int (*phy_read)(void *opaque, uint8_t dev, uint8_t reg, uint8_t *value) = nullptr;
  int (*phy_write)(void *opaque, uint8_t dev, uint8_t reg, const uint8_t *value) = nullptr;
};
// false for a bus of no module or of an unknown kind.
bool bus_access(const hostos_card_module_bus &bus, BusAccess *out);
// Reads the bus's memory without side effects: page (SFF-8472: 0 is A0h, any other A2h) from offset. 0 or the
// simulator's error code.
int bus_peek(const hostos_card_module_bus &bus, uint32_t page, uint32_t offset, uint32_t len, uint8_t *out);

// The memory of the present module in a cage of the running card (built on first access), held by the caller
// beyond the card's lock; null for an empty cage, no running card or out of memory. Takes the card's lock.
std::shared_ptr<ModuleMemory> hold_module(uint32_t ctrl, uint32_t port);

// A cage and port of the running card.
class Port {
 public:
  bool present() const;
  void set_present(bool on);
  // port_init succeeded and no port_uninit since.
  bool initialised() const;
  void set_initialised(bool on);
  // The module the description puts in the cage, or a test inserted.
  const ModuleDesc &module() const;
  // The module's memory, made on first access; null when out of memory.
  ModuleMemory *memory();
  // The same, kept alive for a caller that lets the card's lock go.
  std::shared_ptr<ModuleMemory> hold();
  // Blocks a test set: the status and the two information blocks (empty until set; reads answer zeros).
  const std::vector<uint8_t> &test_status() const;
  const std::vector<uint8_t> &test_info_a() const;
  const std::vector<uint8_t> &test_info_b() const;
  // The last simulated-alarm record (OPTICS_PD_HW_STATUS_SIZE bytes), and the last coherent records
  // (kCohRecSize bytes each), which the test control reads back.
  const std::vector<uint8_t> &sim_alarms() const;
  void keep_sim_alarms(const uint8_t *rec);
  void keep_hw_info(const uint8_t *rec);
  void keep_traffic(const uint8_t *rec);
  // The copper module's PHY registers (0 until written).
  uint16_t copper_reg(uint32_t reg) const;
  void set_copper_reg(uint32_t reg, uint16_t value);
  // What the platform layer decoded from the module; a new module (or none) in the cage forgets it.
  struct Decoded {
    bool asked = false;
    int rc = -1;
    hostos_card_module_id id{};
  };
  Decoded &decoded();

 protected:
  Port() = default;
  ~Port() = default;
};

// A controller of the running card: its ports and PHYs.
class Ctrl {
 public:
  Port &port(uint32_t p);  // p < OPTICS_PD_MAX_PORTS
  void set_inited(bool on, uint32_t default_phy_mode);
  // PHY phy (< OPTICS_PD_MAX_PHYS) is a die of the simulated retimer, which the PHY library reaches through
  // retimer_reg_read and retimer_reg_write: its die word. The die is as from the factory (no firmware running)
  // from its first use on the running card.
  uint32_t phy_die(uint32_t phy);

 protected:
  Ctrl() = default;
  ~Ctrl() = default;
};

// The registers of the card's retimer dies, in the PHY library's register callback shapes: 0, or the retimer's
// error (5 for a die no running card has used).
int retimer_reg_read(uint32_t die, uint32_t addr, uint16_t *val);
int retimer_reg_write(uint32_t die, uint32_t addr, uint16_t val);

// The call context of a port operation: the port when it is on the running card (rt, desc set), and the
// result injected for the call or the refusal of a port off the card (rc).
struct Target {
  int ctrl = -1, port = -1;
  int rc = 0;
  Port *rt = nullptr;
  const PortDesc *desc = nullptr;
  AttrStore *attrs = nullptr;
  // The port's words in the attribute store (only on a port of the card: rt set).
  uint32_t get(Attr a, uint32_t i = 0) const { return attrs->word(uint32_t(ctrl), uint32_t(port), a, i); }
  void put(Attr a, uint32_t v, uint32_t i = 0) const { attrs->set(uint32_t(ctrl), uint32_t(port), a, v, i); }
  void count(Attr a) const { attrs->count(uint32_t(ctrl), uint32_t(port), a); }
};

struct State;

// The card under its lock, held from construction to destruction.
class Card {
 public:
  Card();
  ~Card();
  Card(const Card &) = delete;
  Card &operator=(const Card &) = delete;
  // The held lock, for a caller that lets it go around a long module read and takes it back.
  std::unique_lock<std::mutex> &lock() { return lk_; }

  // ---- calls: the log, injected results, slots a test emptied ----
  void log(int kind, int op, int ctrl, int port, int rc, uint64_t arg = 0, uint64_t out = 0);
  // An injected result for this call, or 0.
  int injected(int kind, int op, int ctrl, int port);
  bool is_null(int kind, int op, int ctrl, int port) const;
  // Checks a port operation's key and port against the running card, then takes an injected result.
  Target port_target(int kind, int op, optics_pd_ctrl_id key, uint32_t port);

  // ---- the running card ----
  const CardDesc *running() const;  // null before start-up
  // A controller's runtime, null before start-up or off the records.
  Ctrl *ctrl(uint32_t c);
  // The present module of a cage of the running card, or null.
  Port *cage(uint32_t ctrl, uint32_t port);
  AttrStore &attrs();
  // The description start-up runs on: the selected one, else $HOSTOS_CARD, else the built-in card.
  bool resolve(CardDesc &out, std::string &err);
  // Start-up (fresh) or a board insertion runs on d: fresh cages and port words when fresh or nothing runs yet,
  // the slot rules taken in, the attribute store loaded from d.
  void run(std::unique_ptr<CardDesc> d, bool fresh);
  // The output a test put in place of the built one, with its result: false when none.
  bool next_output(optics_pd_init_output *out, int *rc) const;

  // ---- the records the manager hands the platform, which the test control reads back ----
  // The input record and a copy of its board record (at start-up 24 bytes, at a board insertion 12).
  void keep_input(const optics_pd_init_input &in, bool fresh);
  void keep_hal(const optics_controller_hal_rec &rec);
  void keep_secy(const optics_secy_init_rec &rec);
  void keep_tmg(const phy_tmg_lib_rec &rec);
  // Keeps the FPD input; the output is a test's, else the simulated flash's when switched on, else empty.
  void fpd_output(const optics_pd_fpd_input &in, optics_pd_fpd_output *out);
  // A dying-gasp frame at index (< kDgaspSlots); a null frame or opcode 3 empties the slot.
  void dgasp_put(uint32_t index, uint32_t opcode, const uint8_t *frame, uint32_t length);
  // The slot and instance the interfaces of a speed are named on: false when no rule names the speed.
  bool slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance) const;
  // The module reader a test put in place of the platform layer's own: nothing when none was set; a null
  // reader when the test wants none at all.
  std::optional<const hostos_card_module_reader *> test_reader() const;

 private:
  State &s_;
  std::unique_lock<std::mutex> lk_;
};

}  // namespace hostos_card

#pragma GCC visibility pop
