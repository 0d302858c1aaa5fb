// The text debug shell: one command line for one PHY port, everything it prints collected into the caller's
// buffer. Commands run one at a time under the context's mutex; the keywords, parameter names and texts are what
// operators and host scripts type and read, misspellings included. Each build's folder writes its own forms of
// the few commands its firmware and bring-up call for, and the commands only it has (glue/shell.h); the older
// build's shell has the first 20 commands and no header or footer.
#include <ctype.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include "core/mcu_status.h"
#include "glue/debug.h"
#include "glue/shell.h"
#include "hostos/common/c_entry.h"
#include "hostos/thread/thread.h"

namespace VEGA_NS {
namespace shell {

bool channel_refused(uint32_t channel) {
  if (channel < channels) return false;
  ZERUD_PRINTF(shell_name, "ERR: channel %d out of range 0..7\n", as_int(channel));
  return true;
}

void no_intf_cfg(const Shell &sh) {
  PORT_MSG(&sh.object(), shell_name, "No intf_cfg found\n");
  ZERUD_PRINTF(shell_name, "ERR: Port %d.  No intf_cfg found\n", as_int(sh.instance));
}

zerud_phy_intf_cfg *find_intf_cfg(const Shell &sh, uint32_t hrx, bool prbs) {
  zerud_phy_port &obj = sh.object();
  for (uint32_t k = 0; hrx < channels && k < ZERUD_INTF_PER_PORT; ++k) {
    zerud_phy_intf_cfg *cfg = obj.intf_cfg[k];
    if (!cfg || !((cfg->host.rx_lanes >> hrx) & 1u)) continue;
    if (prbs)
      PORT_MSG(&obj, shell_name, "%dth intf_cfg found\n", as_int(k));
    else
      PORT_MSG(&obj, shell_name, "intf_cfg %d found\n", as_int(k));
    return cfg;
  }
  no_intf_cfg(sh);
  return nullptr;
}

namespace {

constexpr const char *parser_name = "za115050_parse_number_after_flag";
constexpr const char *snr_name = "za115050_snr_get";
constexpr const char *prbs_init_name = "za115050_prbs_init";
constexpr const char *prbs_stats_name = "za115050_prbs_chkr_stats";
// The line the host's mutex monitor is told about for a wait on the context mutex (each build's own).
constexpr int monitor_line = per_build(2654, 420);

// A command's interface: one of the four codes, else (a missing, wider or combined value) the command stops with
// one line instead of a refusal from each call it would make.
bool intf_refused(uint32_t intf) {
  if (intf == VEGA_INTF_LRX || intf == VEGA_INTF_LTX || intf == VEGA_INTF_HRX || intf == VEGA_INTF_HTX) return false;
  ZERUD_PRINTF(shell_name, "ERR: intf %u is not LRX (1), LTX (2), HRX (4) or HTX (8)\n", intf);
  return true;
}

// ---- Commands ----

int link_status(Shell &sh) {
  sh.cmd_line();
  return vega_link_status_query_dump(sh.die);
}

int unsupported(Shell &) {
  ZERUD_PRINTF(shell_name, "Unsupported in the current SDK\n");
  return 0;
}

#define PC_LOG_HELP "mcu pc log [entries 0..1024]"
static_assert(pc_log_max_entries == 1024, "PC_LOG_HELP names the bound");

int mcu_pc_log(Shell &sh) {
  const uint32_t entries = sh.param("entries", 16);
  ZERUD_PRINTF(shell_name, "entries = %d\n", as_int(entries));
  if (entries > pc_log_max_entries) {
    ZERUD_PRINTF(shell_name, VEGA_PC_LOG_RANGE_ERR, entries, pc_log_max_entries);
    return -1;
  }
  return vega_mcu_pc_log_query_dump(sh.die, as_int(entries));
}

int mcu_debug_log(Shell &sh) { return vega_mcu_debug_log_query_dump(sh.die); }

int interface_rules(Shell &sh) {
  const uint32_t hrx = sh.param("hrx", 0);
  ZERUD_PRINTF(shell_name, "CMD %s %s %d found \n", sh.keyword, "hrx", as_int(hrx));
  return rules_report(sh, hrx);
}

int kran_status(Shell &sh) {
  sh.cmd_line();
  kran_details(sh);
  return vega_kran_status_summary_query_dump(sh.die);
}

int interface_link_status(Shell &sh) {
  sh.cmd_line();
  const uint32_t intf = sh.param("intf", all_intf);
  ZERUD_PRINTF(shell_name, "intf = %d\n", as_int(intf));
  int rc = 0;
  // The interface number is only echoed: the query takes the HRX interface alone.
  for (uint32_t n = 0; n < channels; ++n) rc = vega_interface_link_status_query_dump(sh.die, n);
  return rc;
}

int interfaces(Shell &sh) {
  sh.cmd_line();
  return vega_interfaces_query_dump(sh.die);
}

int channel_link_status(Shell &sh) {
  sh.cmd_line();
  int rc = 0;
  for (uint32_t n = 0; n < channels; ++n) rc = vega_channel_link_status_query_dump(sh.die, n);
  return rc;
}

int tx_fir(Shell &sh) {
  sh.cmd_line();
  const uint32_t intf = sh.param("intf", all_intf);
  ZERUD_PRINTF(shell_name, "intf = %d\n", as_int(intf));
  if (intf_refused(intf)) return 0;
  int rc = 0;
  for (uint32_t n = 0; n < channels; ++n) rc = vega_tx_fir_query_dump(sh.die, n, static_cast<vega_intf_t>(intf));
  return rc;
}

int rx_dsp_ffe_taps(Shell &sh) {
  sh.cmd_line();
  const uint32_t intf = sh.param("intf", all_intf);
  const uint32_t subch = sh.param("subch", 0);
  ZERUD_PRINTF(shell_name, "intf = %d    subch = %d\n", as_int(intf), as_int(subch));
  if (intf_refused(intf)) return 0;
  int rc = 0;
  for (uint32_t n = 0; n < channels; ++n)
    rc = vega_rx_dsp_ffe_taps_query_dump(sh.die, n, static_cast<vega_intf_t>(intf), subch & 0xffffu);
  return rc;
}

int dsp_hist(Shell &sh) {
  sh.cmd_line();
  const uint32_t intf = sh.param("intf", all_intf);
  const uint32_t error_gen = sh.param("error_gen", 3);
  const uint32_t channel = sh.param("channel", 0);
  ZERUD_PRINTF(shell_name, "intf = %d    error_gen = %d\n", as_int(intf), as_int(error_gen));
  if (channel_refused(channel) || intf_refused(intf)) return 0;
  vega_dsp_hist_query_dump(sh.die, channel, static_cast<vega_intf_t>(intf), error_gen);
  return 0;
}

int fsm(Shell &sh) {
  sh.cmd_line();
  return vega_dbg_fsm_query_dump(sh.die);
}

int clkout(Shell &sh) {
  sh.cmd_line();
  return vega_clkout_query_dump(sh.die);
}

int loopback(Shell &sh) {
  sh.cmd_line();
  zerud_phy_port &obj = sh.object();
  if (!obj.valid) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d is uninitialized:\n", as_int(sh.instance));
    return 0;
  }
  const uint32_t hrx = sh.param("hrx", 0);
  const uint32_t fwdl = sh.param("fwdl", 0);
  return loopback_set(sh, hrx, fwdl);
}

// The side of a PRBS or SNR command.
struct Side {
  const char *text;  // "Host", "Line"
  const char *name;  // "HRX", "LRX"
  uint32_t rx;
  uint32_t tx;
  uint32_t prbs_test_mode;
};
constexpr Side host_side = {"Host", "HRX", VEGA_INTF_HRX, VEGA_INTF_HTX, ZERUD_TEST_MODE_HOST_PRBS};
constexpr Side line_side = {"Line", "LRX", VEGA_INTF_LRX, VEGA_INTF_LTX, ZERUD_TEST_MODE_LINE_PRBS};

int prbs_stats(Shell &sh, const Side &side) {
  ZERUD_PRINTF(shell_name, "Port %d: %s Checker Stats\n", as_int(sh.instance), side.text);
  const uint32_t die = sh.object_die();
  ZERUD_PRINTF(prbs_stats_name, "\n");
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (!vega_rx_prbs_chk_is_enabled(die, ch, side.rx)) continue;
    ZERUD_PRINTF(prbs_stats_name, "Channel %d: Enabled %s PRBS Checker\n", as_int(ch), side.name);
    vega_rx_prbs_chk_status(die, ch, side.rx, &sh.status[ch]);
  }
  ZERUD_PRINTF(prbs_stats_name, "\n");
  // Channels without an enabled checker show their zeroed records.
  vega_rx_prbs_chk_summary_dump(die, side.rx, sh.status, 0, channels - 1);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (!vega_rx_prbs_chk_is_enabled(die, ch, side.rx)) continue;
    ZERUD_PRINTF(prbs_stats_name, "%s PRBS Status for Channel %d\n", side.name, as_int(ch));
    vega_rx_prbs_chk_status_print(die, ch, side.rx, &sh.status[ch]);
  }
  return 0;
}

void prbs_generator(Shell &sh, const Side &side, zerud_phy_intf_cfg *cfg, uint32_t channel, bool on) {
  const uint32_t die = sh.object_die();
  // Bring-up in the side's PRBS test mode, for "off" as well.
  if (cfg->test_mode != side.prbs_test_mode) {
    cfg->test_mode = side.prbs_test_mode;
    zerud_phy_interface_init(&sh.object(), 0, cfg);
  }
  vega_prbs_gen_rules_t rules;
  vega_tx_prbs_rules_set_default(&rules);
  rules.enable = on ? 1 : 0;
  rules.combined = 0;
  rules.pattern_hi = 7;  // PRBS31
  rules.pattern_lo = 7;
  vega_tx_prbs_gen_config(die, channel & 0xffu, side.tx, &rules);
}

void prbs_checker(Shell &sh, const Side &side, uint32_t channel, bool on) {
  const uint32_t die = sh.object_die();
  const uint32_t ch = channel & 0xffu;
  const bool enabled = vega_rx_prbs_chk_is_enabled(die, ch, side.rx);
  const zerud_phy_port &obj = sh.object();
  if (on && enabled) {
    ZERUD_PRINTF(prbs_init_name, "Inst %d: die_instance %d: Ch %d %s checker is already enabled\n", obj.instance,
                 obj.port, as_int(channel), side.text);
    return;
  }
  if (!on && !enabled) {
    ZERUD_PRINTF(prbs_init_name, "Inst %d: die_instance %d: Ch %d %s  checker is not enabled\n", obj.instance,
                 obj.port, as_int(channel), side.text);
    return;
  }
  vega_prbs_chk_rules_t rules;
  vega_rx_prbs_rules_set_default(&rules);
  rules.enable = on ? 1 : 0;
  rules.combined = 0;
  rules.pattern_aux = 7;  // PRBS31
  rules.pattern = 7;
  vega_rx_prbs_chk_config(die, ch, side.rx, &rules);
  if (on) vega_rx_prbs_chk_status(die, ch, side.rx, &sh.status[0]);
}

int prbs(Shell &sh) {
  sh.cmd_line();
  if (!sh.object().valid) return 0;
  const uint32_t hrx = sh.param("hrx", 0);
  zerud_phy_intf_cfg *cfg = find_intf_cfg(sh, hrx, true);
  if (!cfg) return 0;
  const int inst = as_int(sh.instance);
  const Side *side = sh.has("host") ? &host_side : sh.has("line") ? &line_side : nullptr;
  if (!side) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d: Did not specify host or line PRBS\n", inst);
    return 0;
  }
  const bool gen = sh.has("gen");
  if (!gen && !sh.has("check")) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d: Did not specify PRBS generator or checker\n", inst);
    return 0;
  }
  // "on" is looked for after "off" and matches inside any word.
  const char *action = sh.has("off") ? "OFF" : sh.has("on") ? "ON" : sh.has("stats") ? "stats" : nullptr;
  if (!action) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d: Did not specify PRBS on, off, or stats\n", inst);
    return 0;
  }
  const bool stats = strcmp(action, "stats") == 0;
  if (gen && stats) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d: There is no stats of PRBS generator\n", inst);
    return 0;
  }
  const uint32_t channel = sh.param("channel", 0);
  if (stats) return prbs_stats(sh, *side);
  const bool on = strcmp(action, "ON") == 0;
  ZERUD_PRINTF(shell_name, "Port %d: Channel %d %s %s %s hrx %d\n", inst, as_int(channel), side->text,
               gen ? "Generator" : "Checker", action, as_int(hrx));
  if (gen)
    prbs_generator(sh, *side, cfg, channel, on);
  else
    prbs_checker(sh, *side, channel, on);
  return 0;
}

int snr(Shell &sh) {
  sh.cmd_line();
  // The older shell leaves the monitors of a port object that is not set up alone.
  if (older_build && !sh.object().valid) return 0;
  const bool host = sh.has("host");
  if (!host && !sh.has("line")) {
    ZERUD_PRINTF(shell_name, "ERR: Port %d: Did not specify host, or line SNR\n", as_int(sh.instance));
    return 0;
  }
  const vega_intf_t intf = host ? VEGA_INTF_HRX : VEGA_INTF_LRX;
  const uint32_t rc_mode = sh.has("no rc") ? 1 : sh.has("post rc") ? 2 : 3;
  const char *rc_text = rc_mode == 1 ? "None" : rc_mode == 2 ? "Post" : "default";
  const uint32_t die = sh.object_die();
  ZERUD_PRINTF(snr_name, "\n");
  constexpr uint32_t keep_setting = 4;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    vega_rx_dsp_snr_mon_cfg(die, ch, intf, rc_mode, keep_setting);
    vega_rx_dsp_snr_mon_en(die, ch, intf, 1);
  }
  ZERUD_PRINTF(snr_name,
               "+------------------------------------------------------------\n| %cRX Receive Status\n"
               "+----+-------------------------------------------------------\n|Ch# | SNR   | RC %d/%s\n"
               "+----+-------+-----------------------------------------------\n",
               host ? 'H' : 'L', as_int(rc_mode), rc_text);
  bool marked = false;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const double db = vega_rx_dsp_snr_read_db(die, ch, intf);
    ZERUD_PRINTF(snr_name, "|%4d| %2.2f |", as_int(ch), db);
    if (db <= 20.0) {  // false for a NaN
      ZERUD_PRINTF(snr_name, "     ***\n");
      marked = true;
    } else {
      ZERUD_PRINTF(snr_name, "\n");
    }
  }
  if (marked) ZERUD_PRINTF(snr_name, "*** means SNR is below 20dB, which is not good\n");
  return 0;
}

int pcs(Shell &sh) {
  sh.cmd_line();
  pcs_report(sh);
  return 0;
}

int diag_dump(Shell &sh) {
  sh.cmd_line();
  vega_diags_register_dump(sh.die);
  return 0;
}


// Matching order: the first keyword the line begins with runs.
constexpr Command commands[] = {
    {"link status", link_status},
    {"bootloader status", unsupported},
    {"mcu pc log", mcu_pc_log},
    {"mcu debug log", mcu_debug_log},
    {"interface rules", interface_rules},
    {"hmux status", unsupported},
    {"kran status", kran_status},
    {"interface link status", interface_link_status},
    {"interfaces", interfaces},
    {"channel link status", channel_link_status},
    {"tx fir", tx_fir},
    {"rx dsp ffe taps", rx_dsp_ffe_taps},
    {"dsp hist", dsp_hist},
    {"fsm", fsm},
    {"clkout", clkout},
    {"loopback", loopback},
    {"prbs", prbs},
    {"snr", snr},
    {"pcs", pcs},
    {"diag dump", diag_dump},
};

// The help leaves out "autoneg status", "set mcu log", "set mcu channel" and "histogram", which work all the same.
void help() {
  ZERUD_PRINTF(shell_name,
               "List of debug options:\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s %s\n%s %s\n%s "
               "%s\n%s\n%s\n%s\n%s\n",
               "link status", "bootloader status", PC_LOG_HELP, "mcu debug log", "interface rules", "interfaces",
               "hmux status", "kran status", "interface link status", "channel link status", "tx fir",
               "rx dsp ffe taps", "dsp hist", "fsm", "clkout", "loopback", "host", "loopback", "line", "loopback",
               "none", "prbs", "snr", "pcs", "diag dump");
}

int run_command(Shell &sh) {
  for (std::span<const Command> table : {std::span<const Command>(commands), build_commands()}) {
    for (const Command &c : table) {
      if (strncmp(sh.line, c.keyword, strlen(c.keyword)) != 0) continue;
      sh.keyword = c.keyword;
      return c.run(sh);
    }
  }
  help();
  return 0;
}

// 0, or the lock's error. A busy mutex is announced to the host's monitor around the blocking wait.
int lock_context(pthread_mutex_t *m) {
  int rc = pthread_mutex_trylock(m);
  if (rc != EBUSY) return rc;
  ptd_set_mutex_block(m, shell_name, monitor_line);
  rc = pthread_mutex_lock(m);
  ptd_unset_mutex_block();
  return rc;
}

}  // namespace
}  // namespace shell

uint32_t za115050_parse_number_after_flag(const char *text, const char *name, uint32_t default_value) {
  if (!text || !name) {
    ZERUD_PRINTF(shell::parser_name, "NULL inputs.  Return %d\n", shell::as_int(default_value));
    return default_value;
  }
  const char *at = strstr(text, name);
  if (!at) {
    ZERUD_PRINTF(shell::parser_name, "Did not find \"%s\"\n", name);
    return default_value;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(at + strlen(name));
  if (!isspace(*p) && !isdigit(*p)) {
    ZERUD_PRINTF(shell::parser_name, "Expected space or digit\n");
    return default_value;
  }
  while (isspace(*p)) ++p;
  if (!isdigit(*p)) return default_value;
  uint32_t value = 0;  // wraps modulo 2^32, as operators' long numbers always did
  for (; isdigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return value;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;
using namespace VEGA_NS::shell;

extern "C" int32_t zerud_phy_debug(uint32_t instance, uint8_t port, const char *command, char *out, int32_t *size) {
  Shell sh{};
  // Both builds refuse these: the commands pick ports[instance][port] of the host's 32 by 2 port objects.
  if (instance >= ZERUD_MAX_INSTANCES || port >= ZERUD_PORTS_PER_INSTANCE) {
    ZERUD_PRINTF(shell_name, "Invalid inputs PHY Inst %d port %d\n", as_int(instance), port);
    return 0;
  }
  // The capacity is the caller's int: a negative one must not turn into a huge unsigned size.
  if (!out || !size || *size <= 0 || !command) {
    ZERUD_LOG(shell_name, "%s: [CRITICAL]Invalid output buffer or command\n");
    return -1;
  }
  sh.ctx = zerud_device_ctx();
  // Before the host registers there is no mutex to take and no sink to print into.
  if (!sh.ctx) return -1;
  sh.instance = instance;
  sh.port = port;
  sh.line = command;
  if (!older_build)
    ZERUD_PRINTF(shell_name, "\n[[[------------ PHY_INST:[%d] PHY_PORT:[%d] -----------\n", as_int(instance), port);
  sh.die = za115050_generate_die(instance, port);
  int rc = lock_context(&sh.ctx->mutex);
  if (rc) return rc;
  const uint32_t capacity = static_cast<uint32_t>(*size);
  print_attach(sh.ctx, out, capacity);
  // The commands build texts on the heap: what they throw ends the command, never the C caller.
  const int result = hostos::c_entry_or(-1, -1, [&] { return run_command(sh); });
  uint64_t needed = 0;
  const uint32_t used = print_detach(sh.ctx, &needed);
  if (needed)
    ZERUD_LOG(shell_name, "%s: ERR: output buffer of %u bytes too small for \"%.64s\", %llu bytes needed\n",
              capacity, sh.keyword ? sh.keyword : command, static_cast<unsigned long long>(needed));
  // The print step leaves a cut text after the last whole one, and nothing at all when nothing was printed.
  if (used < capacity) out[used] = '\0';
  *size = static_cast<int32_t>(used);
  rc = pthread_mutex_unlock(&sh.ctx->mutex);
  if (rc) return rc;
  if (!older_build)
    ZERUD_PRINTF(shell_name, "\n============ PHY_INST:[%d] PHY_PORT:[%d] ===========]]]\n", as_int(instance), port);
  return result;
}
