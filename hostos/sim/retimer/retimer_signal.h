// State of the simulated signal path shared by retimer_signal.cpp (TX FIR, CTLE, AN-LT) and retimer_dsp.cpp (DSP
// readings, histogram blocks, the info request).
#pragma once

#include <array>
#include <map>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

struct Signal {
  // TX lanes: 0-7 HTX, 8-15 LTX (the library's channel + 8).
  std::array<std::array<uint16_t, 8>, 16> coeff{};
  std::array<uint8_t, 16> coeff_select{};
  std::array<std::array<uint8_t, 128>, 16> lut{};
  std::array<std::array<uint16_t, 8>, 16> fw_coeff{};  // request 0x2c
  uint8_t ctle_flag = 0;
  std::array<uint8_t, 8> ctle{};
  bool ctle_seen = false;

  // AN partners, [0] line, [1] host, by lane.
  struct AnPartner {
    bool present = false;
    hostos_retimer_an_abilities abilities{};
    bool raw = false;
    uint64_t page = 0;
    uint64_t since_ns = 0;
    bool lt_fail = false;
  };
  std::array<std::array<AnPartner, 8>, 2> an{};
  // Receive lanes (0-7 LRX, 8-15 HRX) whose partner loops back a TX lane (0-7 HTX, 8-15 LTX), or -1.
  std::array<int, 16> loopback{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t an_ms = HOSTOS_RETIMER_AN_MS;
  uint32_t lt_ms = HOSTOS_RETIMER_LT_MS;

  // DSP.
  bool fw_snr = true;
  std::map<uint32_t, std::array<int8_t, 10>> taps;  // side << 16 | channel << 8 | subch
  uint32_t hist_samples = HOSTOS_RETIMER_HIST_SAMPLES;
  uint32_t hist_done_us = HOSTOS_RETIMER_HIST_DONE_US;
  struct Hist {
    bool started = false;
    uint64_t started_ns = 0;
    std::array<uint32_t, 160> bins{};
  };
  Hist hist[2];  // line, host
  bool info_fault = false;
  uint32_t fault_len = 0, fault_id = 0, fault_arg = 0;
};

Signal &signal_of(Die &d);
// The older firmware's answer to request 0x22 (retimer_older_dsp.cpp).
void older_info_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload);

// The simulated firmware's level.
inline uint32_t level_of_die(const Die &d) {
  const uint16_t st = d.get(reg::fw_status);
  return ((st >> 12) & 0xfu) | ((st >> 7) & 0x10u);
}

// Registers one single-address module per entry of an address map.
template <typename Map>
void register_addresses(const Map &m, uint16_t (*rd)(Die &, uint32_t, uint64_t),
                        void (*wr)(Die &, uint32_t, uint16_t, uint64_t)) {
  for (const auto &e : m) modules().push_back(Module{e.first, e.first, rd, wr});
}

}  // namespace retimer
