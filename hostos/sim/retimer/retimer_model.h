// Internal state of the simulated retimer, shared by its behaviour modules (one source file each).
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega_regmap.h"

namespace retimer {

// Registers with behaviour, by their names in the chip's one register catalogue.
namespace reg {
using namespace ::vega_regmap::reg;
}  // namespace reg

inline constexpr uint16_t mode_application = 0xACC0;
inline constexpr uint16_t mode_boot_upgrade = 0xBCDD;
inline constexpr uint16_t mode_boot_eeprom = 0xBCEE;
inline constexpr size_t fifo_depth = 31;  // the status register's 5-bit levels

struct Fault {
  uint32_t type;
  int kind;
  uint32_t arg;
  int count;
};

struct Script {
  uint32_t type;
  std::vector<uint32_t> words;
  int count;
};

struct PendingReply {
  uint64_t ready_ns;
  std::vector<uint32_t> words;
};

// Firmware state kept by its own modules (retimer_fwsettings.cpp, retimer_events.cpp).
struct FwSettings;
struct EventQueues;
struct FwInterfaces;
struct Lanes;
struct Signal;
struct FecModel;
struct PrbsModel;

struct Die {
  uint32_t id = 0;
  hostos_retimer_die_cfg cfg{};
  std::unordered_map<uint32_t, uint16_t> regs;
  std::map<uint32_t, uint16_t> sticks;
  std::unordered_map<uint64_t, uint64_t> addr_counts;  // addr << 1 | write
  uint64_t access[2] = {0, 0};
  uint64_t soft_resets = 0;

  // MCU memory (sparse, word-aligned byte addresses) and the window.
  std::unordered_map<uint32_t, uint32_t> mem;
  uint64_t mem_faults = 0;
  uint32_t pif_addr = 0;
  bool pif_half = false;  // low half of the current word done
  uint16_t pif_latch = 0;
  uint32_t pif_busy_reads = 0;

  // Loop counter: value at loop_t0_ns, then loop_per_ms steps per ms while the application runs unstalled.
  uint16_t loop_base = 0;
  uint64_t loop_t0_ns = 0;
  uint32_t loop_per_ms = 0;

  // MCU start: what runs once the boot time after the stall's release has passed.
  enum class Boot { none, application, upgrade, eeprom };
  Boot boot = Boot::none;
  uint64_t boot_at_ns = 0;
  uint32_t boot_ms = 5;
  std::map<uint32_t, bool> garble_writes;  // MCU addresses whose window write stores the complement
  std::vector<uint32_t> pc_samples;
  uint32_t temperature_raw = 47;
  size_t pc_next = 0;

  // Mailbox.
  std::deque<uint16_t> send_fifo;
  uint64_t drain_t0_ns = 0;
  std::vector<uint16_t> request;  // entries of the request being assembled
  std::deque<PendingReply> pending;
  std::deque<uint16_t> recv_fifo;
  int stick_send = -1;
  int stick_recv = -1;
  std::vector<Fault> faults;
  std::vector<Script> scripts;
  std::vector<std::vector<uint32_t>> requests;
  // The older firmware: its replies echo the request's identifier byte; histogram replies per channel (return
  // code, then bins); the two crossbar map words it last took.
  bool older = false;
  std::map<uint32_t, std::vector<uint32_t>> hist;
  uint32_t xbar[2] = {0, 0};

  // SPI master and the serial EEPROM behind it.
  std::vector<uint8_t> eeprom;
  uint32_t ee_page = 256;
  uint32_t ee_program_us = 5000;
  uint32_t ee_erase_ms = 8;
  bool ee_write_enabled = false;
  uint64_t ee_busy_until_ns = 0;
  std::deque<uint32_t> spi_rx;
  int spi_frame = 0;  // 0 none, else the command byte of the frame running
  uint32_t spi_addr = 0;
  uint32_t spi_frame_start = 0;
  std::vector<std::pair<uint32_t, uint8_t>> spi_program;  // bytes of a page program, committed at frame end
  uint32_t spi_rx_stall = 0;
  uint64_t ee_programs = 0;      // page programs the device has taken
  uint64_t ee_drop_program = 0;  // this one (counted from 1) is ignored; 0: none
  bool ee_boot_retry = false;    // the pending EEPROM boot is a retry of a failed attempt

  // Capture blocks: [0] LRX, [1] the other sides.
  struct Capture {
    std::vector<uint16_t> words;  // what the read port shows by address; past them the default pattern
    uint32_t complete_us = 100;   // from the start pulse; UINT32_MAX: never
    bool started = false;
    uint64_t started_ns = 0;
  };
  Capture capture[2];

  // Settings the firmware took (hitless mux, quality check and friends) and its event queues; made on first use.
  std::shared_ptr<FwSettings> fw_settings;
  std::shared_ptr<EventQueues> event_queues;
  // Interfaces the firmware runs (requests 0x1e-0x2a) and the lanes they brought into service.
  std::shared_ptr<FwInterfaces> fw_interfaces;
  std::shared_ptr<Lanes> lanes;
  // FEC/PCS blocks of both directions: sample windows, upper histogram bins, bursts, alignment seen last.
  std::shared_ptr<FecModel> fec;
  // PRBS streams the link partners send and the checkers' latched counts.
  std::shared_ptr<PrbsModel> prbs;

  // Chip-top pins: the level each input pin shows, and the input events the firmware counted per pin.
  uint16_t gpio_input_levels = 0;
  uint32_t gpio_events[10] = {};

  // Signal path of the lanes: TX FIR, AN-LT, DSP and histogram (retimer_signal.cpp, retimer_dsp.cpp).
  std::shared_ptr<Signal> signal;

  uint16_t get(uint32_t addr) const {
    auto it = regs.find(addr);
    return it == regs.end() ? 0 : it->second;
  }
  void set(uint32_t addr, uint16_t v) { regs[addr] = v; }
};

// A behaviour module: the addresses it owns and what reads and writes do there. now_ns is the clock reading of
// the access.
struct Module {
  uint32_t first;
  uint32_t last;
  uint16_t (*read)(Die &, uint32_t addr, uint64_t now_ns);
  void (*write)(Die &, uint32_t addr, uint16_t v, uint64_t now_ns);
};
// Modules add themselves at load time.
std::vector<Module> &modules();
struct ModuleRegistrar {
  explicit ModuleRegistrar(const Module &m) { modules().push_back(m); }
};

// A mailbox request handler: the request's words (header first); fills the status and the payload of the
// reply. Reply types without a status word ignore the status.
using Handler = void (*)(Die &, const std::vector<uint32_t> &request, uint32_t &status,
                         std::vector<uint32_t> &payload);
std::map<uint8_t, Handler> &handlers();
struct HandlerRegistrar {
  HandlerRegistrar(uint8_t type, Handler h) { handlers()[type] = h; }
};

// The one lock of the model and its dies. Callers of the helpers below hold it.
std::mutex &model_lock();
Die *find_die(uint32_t die);

// Runs fn(die state, clock reading) under the model lock; nothing for an unknown die. For the controls.
template <typename Fn>
void with_die(uint32_t die, Fn fn) {
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(model_lock());
  if (Die *d = find_die(die)) fn(*d, now);
}

// MCU memory: mapped or not; reads outside give the fill pattern and count a fault.
bool mcu_mapped(uint32_t addr);
uint32_t mcu_load(Die &d, uint32_t addr);
void mcu_store(Die &d, uint32_t addr, uint32_t v);

// Firmware state.
bool app_running(const Die &d);
uint16_t loop_value(const Die &d, uint64_t now_ns);
void loop_rebase(Die &d, uint64_t now_ns);
void run_application(Die &d, uint32_t level, uint64_t now_ns);
void place_fw_info(Die &d, uint16_t offset, uint32_t size_bytes);
void set_level(Die &d, uint32_t level);
// The level the firmware reports in its status register.
inline uint32_t level_of(const Die &d) {
  const uint16_t st = d.get(reg::fw_status);
  return ((st >> 12) & 0xfu) | ((st >> 7) & 0x10u);
}

// MCU start: moves a pending boot forward to now; called before every register access.
void boot_advance(Die &d, uint64_t now_ns);
// One byte into a running CRC-32 (zlib's polynomial, register pre-inverted by the caller).
uint32_t crc32_byte(uint32_t c, uint8_t b);
// CRC-32 (zlib's polynomial) of MCU memory [first, first + bytes), bytes as the little-endian MCU sees them.
uint32_t mcu_crc32(Die &d, uint32_t first, uint32_t bytes);
// The IRAM range the erase strobe clears: the low IRAM and the code area the images load into.
bool in_iram(uint32_t addr);

// Mailbox: moves time-dependent state forward to now.
void mbox_advance(Die &d, uint64_t now_ns);

// The boot loader's attempt to boot from the EEPROM (mode 0xBCEE); a failed attempt schedules the next.
void eeprom_boot(Die &d, uint64_t now_ns);

// Sides by the interface codes the firmware and its commands name them by; channels 0-7.
inline constexpr uint32_t side_lrx = 1, side_ltx = 2, side_hrx = 4, side_htx = 8;
inline constexpr uint64_t ns_per_us = 1000, ns_per_ms = 1000000;

// Word n of the running firmware's info block (its address is the info block's fifth word).
inline uint32_t ireg_addr(Die &d, uint32_t n) {
  return mcu_load(d, HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + 16) + 4u * n;
}
inline uint32_t ireg_get(Die &d, uint32_t n) { return mcu_load(d, ireg_addr(d, n)); }
inline void ireg_put(Die &d, uint32_t n, uint32_t v) { mcu_store(d, ireg_addr(d, n), v); }

// Lanes (retimer_lanes.cpp).
struct LaneView {
  bool in_service = false;
  bool pll_locked = false;
  bool signal_detect = false;
  bool dsp_ready = false;
  bool ready = false;
  // What the lane receives: its signalling, the partner's SNR and since when the lane has been ready.
  bool nrz = false;
  uint32_t snr_mdb = 0;
  uint64_t ready_since_ns = 0;
};
void lane_start(Die &d, uint32_t side, uint32_t ch, uint64_t now_ns);
void lane_stop(Die &d, uint32_t side, uint32_t ch);
LaneView lane_view(Die &d, uint32_t side, uint32_t ch, uint64_t now_ns);

// Data rate (kHz) of the interface the firmware holds with this lane (side, channel 0-7); 0 when none.
uint32_t lane_data_rate(Die &d, uint32_t side, uint32_t ch);
// PRBS streams of a receive lane whose partner loops back a TX lane of the die.
int prbs_partner_loopback(uint32_t die, uint32_t side, uint32_t channel, uint32_t tx_side, uint32_t tx_channel);

// The hitless-mux mode the firmware holds for an HRX interface (0 when none).
uint32_t held_hmux_mode(Die &d, uint32_t hrx);
// The four quality-check words of a bring-up request (level 14 on) kept for interface hrx as a QC update would
// keep them, so the QC query answers them.
void hold_qc_words(Die &d, uint32_t hrx, const std::array<uint32_t, 4> &words);

// SPI master: sizes the EEPROM (all bytes 0xFF) and resets the master.
void eeprom_init(Die &d, uint32_t bytes, uint32_t page_bytes);
void spi_master_reset(Die &d);

// ---- Signal path (retimer_signal.cpp, retimer_dsp.cpp) ----
// MCU words the running firmware computes on every read instead of storing (the SNR words of the receive
// lanes): true and the word when addr is one of them. Views add themselves at load time.
using MemoryView = bool (*)(Die &, uint32_t addr, uint32_t &word);
std::vector<MemoryView> &memory_views();
// The link partner's SNR of a receive lane (side 1 or 4) in mdB; 0 without a present partner.
uint32_t partner_snr_mdb(Die &d, uint32_t side, uint32_t ch);
// The AN group the firmware holds for one side (line or host) of an interface whose AN master is lane.
struct HeldAn {
  bool enable = false;
  uint32_t mode = 0;
  uint32_t techs = 0;      // technologies sent at the rules' level
  uint32_t tech[11] = {};  // bit 24 advertised; FEC bits 1-2 RS544, 9-10 RS528, 17-18 Firecode
};
bool held_an(Die &d, bool line, uint32_t lane, HeldAn &out);
// A partner that loops back a squelched TX lane of the die sends nothing.
bool partner_silent(Die &d, uint32_t side, uint32_t ch);

}  // namespace retimer
