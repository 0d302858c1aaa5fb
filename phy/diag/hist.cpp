// PAM4 histogram (through the firmware's info exchange or the DSP's histogram block), its plot, and the eye
// monitor with its file.
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/intf_arg.h"
#include "core/mbox.h"
#include "hostos/common/c_entry.h"
#include "core/internal.h"
#include "vega/vega_hist.h"
#include "vega/vega_interface.h"
#include "vega/vega_mcu.h"
#include "vega/vega_rx_dsp.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t bins = VEGA_HIST_BINS;
constexpr uint32_t info_type = 0x22;
constexpr uint32_t info_reply = 0x23;
constexpr uint32_t info_header_words = 3;
constexpr uint32_t max_info_words = VEGA_MCU_INFO_WORDS;
constexpr uint32_t firmware_hist_level = 14;  // the current firmware serves both sides from here
constexpr uint32_t poll_rounds = 30000;
constexpr uint32_t poll_us = 20;
constexpr uint32_t fail_odd = 0xFFFFA;
constexpr int max_offset = 63;
constexpr int centre_row = 64;

namespace hreg {
inline constexpr uint32_t host_block = reg::host_histogram;  // +0 select/control, +1 low bits, +2 high bits and done
inline constexpr uint32_t line_block = reg::line_histogram;
inline constexpr uint32_t dsp_state = reg::lrx_dsp_state;        // 1: DSP_STM not enabled
inline constexpr uint32_t capture_mode = reg::lrx_capture_mode;  // bit 6
inline constexpr uint32_t mode = reg::lrx_mode;                  // bit 3 RC
inline constexpr uint32_t strobe = reg::lrx_strobe;              // bit 4
inline constexpr uint32_t monitor = reg::lrx_monitor;            // bit 4
inline constexpr uint32_t position = reg::lrx_position;          // bits 0-6
inline constexpr uint32_t line_locked = reg::lrx_word;
inline constexpr uint32_t host_locked = reg::hrx_word;
}  // namespace hreg

constexpr uint32_t sel_lane = 0x700, sel_enable = 0x800, sel_start = 0x1000, sel_bin = 0xff, done_bit = 0x10;

void rmw(uint32_t die, uint32_t addr, uint32_t v, uint32_t mask) { vega_reg_rmw(die, addr, v, mask); }
void lane_rmw(uint32_t die, uint32_t c, uint32_t addr, uint32_t v, uint32_t mask) {
  vega_reg_channel_rmw(die, c, addr, v, mask);
}

void failure_pattern(uint32_t *hist) {
  for (uint32_t i = 0; i < bins; ++i) hist[i] = (i & 1u) ? fail_odd : 0;
}

// How a direct capture is run on one block.
struct Capture {
  bool bypass;  // names the reports
  uint32_t block;
  uint32_t lane_select;
  bool strobe_around_select;  // set before the lane select, cleared after it
  bool host_start;            // bit 12 cleared before its pulse
  bool full_high;             // bin = (high << 16 | low) & 0xfffff
};

// The common steps of a direct capture; the caller clears bit 11 where its path says so.
int direct_capture(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen, const Capture &cap,
                   uint32_t *hist) {
  const uint32_t c = vega_channel_rebase_to_ingress(channel, intf);
  const char *name = cap.bypass ? "vega_rx_dsp_get_histogram_bypass" : "vega_rx_dsp_get_histogram";
  if (vega_reg_channel_read(die, c, hreg::dsp_state) == 1) {
    ZERUD_LOG(name, "%s: [WARNING]RX ch%d DSP_STM not enabled\n", static_cast<int>(channel));
    return -1;
  }
  lane_rmw(die, c, hreg::capture_mode, ((error_gen - 1u) & 1u) << 6, 0x40u);
  if (error_gen == 2) lane_rmw(die, c, hreg::mode, 0x8u, 0x8u);
  lane_rmw(die, c, hreg::strobe, 0x10u, 0x10u);
  if (!cap.strobe_around_select) lane_rmw(die, c, hreg::strobe, 0, 0x10u);
  rmw(die, cap.block, (cap.lane_select & 7u) << 8, sel_lane);
  if (cap.strobe_around_select) lane_rmw(die, c, hreg::strobe, 0, 0x10u);
  rmw(die, cap.block, 0, sel_enable);
  rmw(die, cap.block, sel_enable, sel_enable);
  if (cap.host_start) rmw(die, cap.block, 0, sel_start);
  rmw(die, cap.block, sel_start, sel_start);
  rmw(die, cap.block, 0, sel_start);
  bool done = false;
  for (uint32_t i = 0; i < poll_rounds && !done; ++i) {
    done = vega_reg_read(die, cap.block + 2) & done_bit;
    if (!done) ZERUD_UDELAY(poll_us);
  }
  if (!done) {
    ZERUD_LOG(name, "%s: [WARNING]RX ch%d timed out waiting for hist\n", static_cast<int>(channel));
    return -1;
  }
  vega_reg_read(die, cap.block);
  for (uint32_t i = 0; i < bins; ++i) {
    rmw(die, cap.block, i, sel_bin);
    const uint32_t high = vega_reg_read(die, cap.block + 2);
    const uint32_t low = vega_reg_read(die, cap.block + 1);
    hist[i] = cap.full_high ? (high << 16 | low) & 0xfffffu : (high & 0xfu) << 16 | low;
  }
  return 0;
}

// The firmware's histogram of a channel: the info request with arg, the wait for its answer on answer_die (a
// failed wait is tried once more), then the answer read. 0, or the failed step's result after its report.
int ask_firmware(uint32_t die, uint32_t answer_die, uint32_t channel, uint32_t arg, uint32_t *hist) {
  int rc = vega_mcu_info_request(die, arg, 0);
  if (rc) {
    ZERUD_LOG("vega_rx_dsp_get_histogram",
              "%s: [CRITICAL]Failed sending the info request for the histogram data to the h/w\n");
    return rc;
  }
  if (vega_mcu_info_wait(answer_die) && (rc = vega_mcu_info_wait(answer_die)) != 0) {
    ZERUD_LOG("vega_rx_dsp_get_histogram", "%s: [CRITICAL]Failed waiting for the histogram data from the h/w\n");
    return rc;
  }
  rc = vega_dsp_info_hist_resp_query(die, channel, hist, bins);
  if (rc) ZERUD_LOG("vega_rx_dsp_get_histogram", "%s: [CRITICAL]Failed querying the histogram data from the h/w\n");
  return rc;
}

// The older firmware serves the line side only. Its answer comes from the package die the channel maps to: the
// wait and the read are made there, under that die's lock from the request on.
int firmware_histogram_older(uint32_t die, uint32_t channel, uint32_t error_gen, uint32_t *hist) {
  if (!((vega_reg_channel_read(die, channel, hreg::line_locked) >> 15) & 1u)) {
    hist[0] = 0;
    ZERUD_LOG("vega_rx_dsp_get_histogram", "%s: [CRITICAL]LRX not locked on channel %d, cannot fetch Histogram\n",
              static_cast<int>(channel));
    return -1;
  }
  uint32_t target = die, mapped = channel;
  package_channel(die, channel & 0xffffu, &target, &mapped);
  std::optional<DieLock> answer_lock;
  if (target != die) {
    answer_lock.emplace(target);
    if (!answer_lock->held()) return -1;
  }
  int rc = ask_firmware(die, target, channel, error_gen << 16 | (channel & 0xffffu), hist);
  if (answer_lock && answer_lock->release()) rc = -1;
  return rc;
}

int firmware_histogram(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen, uint32_t *hist) {
  const bool line = intf == VEGA_INTF_LRX;
  if (!((vega_reg_read(die, (line ? hreg::line_locked : hreg::host_locked) + channel) >> 15) & 1u)) {
    hist[0] = 0;
    if (line)
      ZERUD_LOG("vega_rx_dsp_get_histogram", "%s: [CRITICAL]LRX not locked on channel %d, cannot fetch Histogram\n",
                static_cast<int>(channel));
    else
      ZERUD_LOG("vega_rx_dsp_get_histogram", "%s: [CRITICAL]HRX not locked on channel %d, cannot fetch Histogram\n",
                static_cast<int>(channel));
    return -1;
  }
  return ask_firmware(die, die, channel, static_cast<uint32_t>(intf) << 24 | error_gen << 16 | channel, hist);
}

// Reads the info header; the info address through out.
int info_header(uint32_t die, uint32_t *addr, uint32_t header[3]) {
  uint32_t block[2];
  int rc = vega_mcu_fw_info_query(die, block);
  if (rc) return rc;
  *addr = block[1];
  return vega_mcu_pif_read(die, *addr, header, info_header_words);
}

// The offsets of a scan stay within -63..63 and advance. The older build asks that rows 64 - k and 64 + k lie in
// the map and the offsets advance, whatever the range holds.
bool scan_valid(int start, int end, int step) {
  if constexpr (older_build) return start >= -max_offset && end <= max_offset + 1 && step >= 1;
  if (start >= end) return true;
  if (step <= 0) return false;
  const int64_t last = start + static_cast<int64_t>(step) * ((static_cast<int64_t>(end) - 1 - start) / step);
  return start >= -max_offset && last <= max_offset;
}

// One row of the eye: the older build takes it as any histogram, the current one from the block directly.
int eye_row(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen, uint32_t *row) {
  if constexpr (older_build)
    return vega_rx_dsp_get_histogram(die, channel, intf, error_gen, row);
  else
    return vega_rx_dsp_get_histogram_bypass(die, channel, intf, error_gen, row);
}

void set_position(uint32_t die, uint32_t c, int64_t p) {
  vega_reg_channel_rmw(die, c, hreg::position, static_cast<uint32_t>(((p % 128) + 128) % 128), 0x7fu);
}

int eye_scan(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen, uint32_t (*eye)[bins], int start,
             int end, int step) {
  const uint32_t c = vega_channel_rebase_to_ingress(channel, intf);
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t stalled = vega_reg_read(die, reg::mcu_control) & 1u;
  rmw(die, reg::mcu_control, 1u, 1u);
  const uint32_t monitor = vega_reg_channel_read(die, c, hreg::monitor) & 0x10u;
  lane_rmw(die, c, hreg::monitor, 0, 0x10u);
  vega_rx_dsp_freeze(die, channel, intf);
  const int64_t p0 = vega_reg_channel_read(die, c, hreg::position) & 0x7fu;
  memset(eye, 0, sizeof(uint32_t) * bins * VEGA_EYE_ROWS);
  int result = eye_row(die, channel, intf, error_gen, eye[centre_row]);
  for (int64_t m = start; m < end; m += step) {
    for (int sign : {-1, 1}) {
      const int64_t row = centre_row + sign * m;
      set_position(die, c, p0 + sign * m);
      if (result == 0)
        result = eye_row(die, channel, intf, error_gen, eye[row]);
      else
        memcpy(eye[row], eye[centre_row], sizeof(uint32_t) * bins);
    }
  }
  if constexpr (older_build) {
    // The older sweep releases the MCU first and leaves the DSP to its frozen adaptation.
    rmw(die, reg::mcu_control, stalled, 1u);
    set_position(die, c, p0);
    lane_rmw(die, c, hreg::monitor, monitor, 0x10u);
  } else {
    set_position(die, c, p0);
    lane_rmw(die, c, hreg::monitor, monitor, 0x10u);
    rmw(die, reg::mcu_control, stalled, 1u);
    vega_dbg_force_dsp_relock(die, channel, intf);
  }
  if (lock.release()) return -1;
  return result;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// word: the older firmware's interface selector (only 0, the RX interfaces, is served), the current one's request id.
int vega_mcu_info_request(uint32_t die, uint32_t arg, uint32_t word) {
  if constexpr (older_build) {
    if (word != 0) {
      ZERUD_LOG("vega_mcu_info_request", "%s: [CRITICAL]Info request only available from the HRX/LRX interfaces\n");
      return -1;
    }
    uint32_t target = die, channel = arg & 0xffffu;
    package_channel(die, arg & 0xffffu, &target, &channel);
    const uint32_t head = msg_header(info_type, info_header_words);
    const uint32_t payload[2] = {0, (arg & 0xffff0000u) | (channel & 0xffffu)};
    const int rc = vega_msg_send(target, &head, 1, payload, 2);
    if (rc) ZERUD_PRINTF("vega_mcu_info_request", "Failed calling vega_msg_send\n");
    return rc;
  } else {
    const uint32_t head = msg_header(info_type, info_header_words);
    const uint32_t payload[2] = {word, arg};
    const int rc = vega_msg_send(die, &head, 1, payload, 2);
    if (rc) ZERUD_PRINTF("vega_mcu_info_request", "Failed calling vega_msg_send\n");
    return rc;
  }
}

int vega_mcu_info_wait(uint32_t die) {
  uint32_t words[2] = {};
  Reply r;
  const int rc = vega_msg_recv(die, words, 2, &r.id, &r.type, &r.length, &r.status);
  if (rc) return rc;
  if (r.status != 1) {
    ZERUD_PRINTF("vega_mcu_info_wait", "ERROR: The ID field in the response does not match the request\n");
    return -1;
  }
  if (r.type != info_reply) {
    if constexpr (older_build)
      // The older firmware's reply id is not compared: a foreign number with the right type passes.
      ZERUD_PRINTF("vega_mcu_info_wait", "ERROR: Did not get the correct response back from the MCU\n");
    else
      ZERUD_LOG("vega_mcu_info_wait",
                "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n",
                static_cast<int>(info_reply), r.type);
    return -1;
  }
  return 0;
}

int vega_mcu_info_query(uint32_t die, vega_mcu_info_t *info) {
  uint32_t addr = 0, header[3] = {};
  const int rc = info_header(die, &addr, header);
  if (rc) return rc;
  info->len = header[0];
  info->id = header[1];
  info->arg = header[2];
  if (info->len > max_info_words) return -1;
  return vega_mcu_pif_read(die, addr + 4 * info_header_words, info->data, info->len);
}

int vega_dsp_info_hist_resp_query(uint32_t die, uint32_t channel, uint32_t *hist_data, uint32_t capacity) {
  if constexpr (older_build) {
    if (!hist_data) return -1;
    uint32_t target = die, mapped = channel;
    package_channel(die, channel, &target, &mapped);
    vega_mcu_info_t info;
    memset(&info, 0, sizeof info);  // a failed read shows zeros in the report, never stack contents
    const int rc = vega_mcu_info_query(target, &info);
    if (rc || info.id != 0 || (info.arg & 0xffffu) != mapped) {
      ZERUD_LOG("vega_dsp_info_hist_resp_query",
                "%s: [CRITICAL]Failed MCU query, info.id=%d, info.arg=0x%08x, channel=0x%08x\n", info.id, info.arg,
                mapped);
      return -1;
    }
    if (info.len > capacity) {
      // Nothing of an answer that does not fit is taken.
      ZERUD_LOG("vega_dsp_info_hist_resp_query",
                "%s: [CRITICAL]hist_data len %d is too small for the received data of len %d\n", capacity, info.len);
      return -1;
    }
    if (info.len) memcpy(hist_data, info.data, sizeof(uint32_t) * info.len);
    return 0;
  } else {
    uint32_t addr = 0, header[3] = {};
    int rc = info_header(die, &addr, header);
    if (rc) return rc;
    const uint32_t len = header[0], id = header[1], arg = header[2];
    if (len > max_info_words) return -1;
    uint32_t data[max_info_words];
    rc = vega_mcu_pif_read(die, addr + 4 * info_header_words, data, len);
    if (id != 0 || (arg & 0xffffu) != channel) {
      ZERUD_LOG("vega_dsp_info_hist_resp_query",
                "%s: [CRITICAL]Failed MCU query, info.id=%d, info.arg=0x%08x, channel=0x%08x\n", id, arg, channel);
      return -1;
    }
    if (len > capacity) {
      // Nothing of a record that does not fit is taken.
      ZERUD_LOG("vega_dsp_info_hist_resp_query",
                "%s: [CRITICAL]hist_data len %d is too small for the received data of len %d\n", capacity, len);
      return -1;
    }
    if (len) memcpy(hist_data, data, sizeof(uint32_t) * len);
    return rc;
  }
}

int vega_rx_dsp_get_histogram(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                              uint32_t hist_data[VEGA_HIST_BINS]) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc;
  // The older firmware serves the line side only, at any level.
  const bool from_firmware =
      older_build ? intf == VEGA_INTF_LRX : intf == VEGA_INTF_LRX || fw_level(die) >= firmware_hist_level;
  if (from_firmware) {
    if constexpr (older_build)
      rc = firmware_histogram_older(die, channel, error_gen, hist_data);
    else
      rc = firmware_histogram(die, channel, intf, error_gen, hist_data);
  } else {
    const Capture cap{false, hreg::host_block, channel, false, false, false};
    rc = direct_capture(die, channel, intf, error_gen, cap, hist_data);
    rmw(die, hreg::host_block, 0, sel_enable);
  }
  if (lock.release()) return -1;
  if (rc) failure_pattern(hist_data);
  return rc;
}

int vega_rx_dsp_get_histogram_bypass(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                                     uint32_t hist_data[VEGA_HIST_BINS]) {
  VEGA_INTF_GUARD(intf, -1);
  const bool line = intf == VEGA_INTF_LRX;
  // The line block numbers its lanes in the pair order of the ingress side.
  const uint32_t select = line && channel < 8 ? order[channel] : channel;
  const Capture cap{true, line ? hreg::line_block : hreg::host_block, select, true, !line, true};
  return with_die_lock(die, [&] { return direct_capture(die, channel, intf, error_gen, cap, hist_data); });
}

int vega_dsp_hist_ascii_plot(uint32_t die, uint32_t channel, vega_intf_t intf, const uint32_t hist_data[VEGA_HIST_BINS]) {
  VEGA_INTF_GUARD(intf, -1);
  // Allocates: nothing it throws may reach a C caller.
  return hostos::c_entry_or(-1, -1, [&]() -> int {
    static const char border[] =
        "|+---------------+---------------+---------------+---------------+---------------+---------------+-------"
        "--------+---------------+---------------+---------------+\n";
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "\n");
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "PAM Histogram\n");
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "Die: 0x%x  channel: %d\n", die, static_cast<int>(channel));
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "      %s", border);
    for (int j = 40; j >= 1; --j) {
      char label[16];
      if (j % 4 == 0) {
        char power[8];
        snprintf(power, sizeof power, "2^%d", j / 2);
        snprintf(label, sizeof label, "%5s |", power);
      } else {
        snprintf(label, sizeof label, "      |");
      }
      std::string row(label);
      // 2 log2(bin) >= j, in integers: bin^2 >= 2^j.
      for (uint32_t i = 0; i < bins; ++i)
        row += static_cast<uint64_t>(hist_data[i]) * hist_data[i] >= (uint64_t{1} << j) ? '#' : ' ';
      if constexpr (older_build) {
        // A log callback gets the label and the line end of a row, never its 160 bin characters.
        if (!print_to_sink("vega_dsp_hist_ascii_plot", "%s\n", row.c_str())) {
          ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "%s", label);
          ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "\n");
        }
      } else {
        ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "%s\n", row.c_str());
      }
    }
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot", "    0 %s", border);
    ZERUD_PRINTF("vega_dsp_hist_ascii_plot",
                 "      |-5              -4              -3              -2              -1              0               "
                 "1               2               3               4               5\n");
    return 0;
  });
}

int vega_dsp_hist_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t hist[bins] = {};
  int rc = vega_rx_dsp_get_histogram(die, channel, intf, error_gen, hist);
  vega_dsp_hist_ascii_plot(die, channel, intf, hist);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rx_dsp_eyemon_query(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen,
                             uint32_t eye_map[VEGA_EYE_ROWS][VEGA_HIST_BINS], int start, int end, int step) {
  VEGA_INTF_GUARD(intf, -1);
  if (!scan_valid(start, end, step)) return -1;
  if (older_build && !eye_map) return -1;
  return eye_scan(die, channel, intf, error_gen, eye_map, start, end, step);
}

int vega_rx_dsp_eyemon_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t error_gen, int start,
                                  int end, int step, const char *path) {
  VEGA_INTF_GUARD(intf, -1);
  // Allocates: nothing it throws may reach a C caller.
  return hostos::c_entry_or(-1, -1, [&]() -> int {
    if (!scan_valid(start, end, step)) return -1;
    DieLock lock(die);
    if (!lock.held()) return -1;
    std::vector<uint32_t> map(static_cast<size_t>(VEGA_EYE_ROWS) * bins);
    auto *eye = reinterpret_cast<uint32_t(*)[bins]>(map.data());
    int rc = eye_scan(die, channel, intf, error_gen, eye, start, end, step);
    FILE *f = path ? fopen(path, "wte") : nullptr;
    if (f) {
      for (uint32_t r = 0; r < VEGA_EYE_ROWS; ++r) {
        if constexpr (older_build)
          for (uint32_t i = 0; i < bins; ++i) fprintf(f, "%d ", static_cast<int>(eye[r][i]));
        else
          for (uint32_t i = 0; i < bins; ++i) fprintf(f, "%08d ", static_cast<int>(eye[r][i]));
        fputc('\n', f);
      }
      fclose(f);
    } else {
      rc = -1;
    }
    if (lock.release()) rc = -1;
    return rc;
  });
}

}  // extern "C"
