// The older build's MCU status record: its query and its dump.
#include "core/internal.h"
#include "core/mcu_status.h"
#include "vega/vega_mcu_status.h"

using namespace VEGA_NS;

extern "C" {

int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *st) {
  if (!st) return -1;
  *st = vega_mcu_status_t{};
  st->mode = vega_mcu_decode_bootver(vega_reg_read(die, reg::fw_mode));
  st->mode_str = vega_dbg_translate_fw_mode(static_cast<int32_t>(st->mode));
  st->mdio_addr_error = reg_pair(die, status_reg::mdio_error_hi, status_reg::mdio_error_lo);
  st->app_version = reg_pair(die, reg::fw_major_minor, reg::fw_build);
  st->app_major = static_cast<uint8_t>(st->app_version >> 24);
  st->app_minor = static_cast<uint8_t>(st->app_version >> 16);
  st->app_update = static_cast<uint16_t>(st->app_version);
  st->api_version = reg_pair(die, reg::api_major_minor, reg::api_build);
  st->api_major = static_cast<uint8_t>(st->api_version >> 24);
  st->api_minor = static_cast<uint8_t>(st->api_version >> 16);
  st->api_build = static_cast<uint16_t>(st->api_version);
  st->runstall = vega_reg_read(die, reg::mcu_control) & mcu_bit::stall;
  sample_loops(die, &st->loop_count_start, &st->loop_count_end, &st->num_loops, &st->loop_duration_us);
  return vega_mcu_pc_log_query(die, st->pc, status_pc_samples);
}

int vega_mcu_status_query_dump(uint32_t die) {
  static const char name[] = "vega_mcu_status_query_dump";
  vega_mcu_status_t st{};
  vega_mcu_status_query(die, &st);
  ZERUD_PRINTF(name,
               "MCU Status (die=0x%x)\n=========================\n  Mode:          %s\n  Runstall:      %s\n  "
               "Application Version:\n    %x = %d.%d.%d\n  API Version:\n    %x = %d.%d.%d\n  MDIO Address Error:\n  "
               "  %x\n  Loop count:\n",
               die, st.mode_str ? st.mode_str : "UNKNOWN", st.runstall ? "Yes" : "No", st.app_version, st.app_major,
               st.app_minor, st.app_update, st.api_version, st.api_major, st.api_minor, st.api_build,
               st.mdio_addr_error);
  ZERUD_PRINTF(name, "    %d\n", static_cast<int>(st.loop_count_start));
  ZERUD_PRINTF(name, "    %d\n", static_cast<int>(st.loop_count_end));
  ZERUD_PRINTF(name, "  Loop duration: %dus\n", static_cast<int>(st.loop_duration_us));
  ZERUD_PRINTF(name, "  Number loops:: %d\n", static_cast<int>(st.num_loops));
  ZERUD_PRINTF(name, "  Program Counter:\n");
  for (uint32_t pc : st.pc) ZERUD_PRINTF(name, "    0x%x\n", pc);
  ZERUD_PRINTF(name, "\n");
  return 0;
}

}  // extern "C"
