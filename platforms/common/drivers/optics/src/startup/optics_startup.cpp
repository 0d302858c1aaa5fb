// Start-up of the optics manager and its main loop.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>


#include <safe_str_lib.h>

#include "hostos/cerr/cerr.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "optics_admin.h"
#include "optics_board_oir.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_ctrl_init.h"
#include "optics_ctrl_replay.h"
#include "optics_driver_lib.h"
#include "optics_events.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lib_table.h"
#include "optics_port_caps.h"
#include "optics_queue.h"
#include "optics_role.h"
#include "optics_servers.h"
#include "optics_startup.h"

namespace {

constexpr size_t kShortNameMax = OPTICS_PROG_NAME_MAX;

// What the main loop blocks on and where a signal asks it to stop.
char g_main_msg_buf[OPTICS_MAIN_MSG_BUF_SIZE];
int g_stop_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop_requested = 0;
bool g_im_resync_ended = false;

optics_driver_lib_callbacks g_lib_callbacks;

// Why the last build left the card absent although the layer described one ("" when it did not).
char g_card_refusal[200];

// The build's trace-format identifier.
constexpr const char kTraceFormatId[] = "4f50544943534d475231303230313032";
static_assert(sizeof kTraceFormatId == CTRACE_FORMAT_ID_LEN + 1, "32 hexadecimal digits");

struct TraceBuf {
  const char *name;
  size_t size;
  const char *fail_line;
};
constexpr TraceBuf kTraceBufs[OPTICS_NUM_TRACE] = {
    {"optics", 524288, "OPTICS: failed to initialize 'wrapping' ctrace buffer\n"},
    {"optics_err", 65536, "OPTICS: failed to initialize 'error' ctrace buffer\n"},
    {"optics_inv", 524288, "OPTICS: failed to initialize 'inv' ctrace buffer\n"},
    {"optics_inv_err", 65536, "OPTICS: failed to initialize 'inv error' ctrace buffer\n"},
    {"optics_env", 65536, "OPTICS: failed to initialize 'env' ctrace buffer\n"},
    {"optics_env_err", 65536, "OPTICS: failed to initialize 'env error' ctrace buffer\n"},
    {"optics_periodic", 65536, "OPTICS: failed to initialize 'periodic' ctrace buffer\n"},
    {"optics_alarms_pm", 65536, "OPTICS: failed to initialize 'alarmspm' ctrace buffer\n"},
};

// Boot milestones: the platform's boot-time trace and the console of whoever started the program.
void milestone(const char *text) {
  epm_trace(1, text);
  epm_trace(4, text);
  printf("opticsmgr: %s\n", text);
  fflush(stdout);
}

uint32_t instance_or_zero(const optics_driver_ctx *ctx) { return ctx->instance_valid ? ctx->instance : 0; }

bool parse_number(const char *text, unsigned long long max, unsigned long long *out) {
  // A number starts with its first digit: strtoull would also skip blanks and take a sign (and wrap "-1").
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// ---- Command line ----

constexpr const char kUsage[] =
    "usage: optics_driver_<n> [-c number] [-M number] [-m number] [-p number]\n"
    "  -c number   board word for the platform layer (32 bits)\n"
    "  -M number   upper half of the board version word (16 bits)\n"
    "  -m number   lower half of the board version word (16 bits)\n"
    "  -p number   board parameter for the platform layer (64 bits)\n"
    "  -h, --help  print this text and exit\n"
    "A number is decimal, hexadecimal after 0x or octal after a leading 0. The instance (0-7) is the number at the\n"
    "end of the program name.\n";

int usage_error(const char *why, const char *what) {
  fprintf(stderr, "optics_driver: %s%s\n%s", why, what, kUsage);
  fflush(stderr);
  return OPTICS_CMDLINE_USAGE;
}

struct NumberOption {
  char letter;
  unsigned long long max;
  const char *width;
};
constexpr NumberOption kNumberOptions[] = {
    {'c', 0xffffffffull, "32-bit"}, {'M', 0xffffull, "16-bit"}, {'m', 0xffffull, "16-bit"}, {'p', ~0ull, "64-bit"}};

struct OptionValues {
  uint32_t c;
  uint16_t M, m;
  uint64_t p;
};

void store_option(OptionValues &o, char letter, unsigned long long v) {
  switch (letter) {
    case 'c': o.c = (uint32_t)v; break;
    case 'M': o.M = (uint16_t)v; break;
    case 'm': o.m = (uint16_t)v; break;
    default: o.p = (uint64_t)v; break;
  }
}

// Whoever starts the manager learns of a mistake in its command line at once, not from a card that comes up
// with a board word of 0. The values are taken only from a command line accepted whole.
int parse_options(optics_driver_ctx *ctx, int argc, char **argv) {
  if (argv == nullptr) return 0;
  OptionValues o{ctx->opt_c, ctx->opt_M, ctx->opt_m, ctx->opt_p};
  static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan every time (start-up may run more than once in one test process)
  opterr = 0;
  int c;
  int rc = 0;
  while (rc == 0 && (c = getopt_long(argc, argv, "+:c:M:m:p:h", kLong, nullptr)) != -1) {
    char opt[3] = {'-', (char)optopt, '\0'};
    if (c == 'h') {
      fputs(kUsage, stdout);
      fflush(stdout);
      rc = OPTICS_CMDLINE_HELP;
    } else if (c == ':') {
      rc = usage_error("missing argument of option ", opt);
    } else if (c == '?') {
      rc = optopt != 0 ? usage_error("unknown option ", opt)
                       : usage_error("unknown option ", argv[optind - 1] != nullptr ? argv[optind - 1] : "");
    } else {
      for (const NumberOption &n : kNumberOptions) {
        if (n.letter != c) continue;
        unsigned long long v = 0;
        if (parse_number(optarg, n.max, &v)) {
          store_option(o, n.letter, v);
          break;
        }
        fprintf(stderr, "optics_driver: -%c %s: not a %s number\n%s", c, optarg, n.width, kUsage);
        fflush(stderr);
        rc = OPTICS_CMDLINE_USAGE;
      }
    }
  }
  if (rc == 0 && optind < argc) rc = usage_error("unexpected argument ", argv[optind]);
  optind = 0;
  if (rc == 0) {
    ctx->opt_c = o.c;
    ctx->opt_M = o.M;
    ctx->opt_m = o.m;
    ctx->opt_p = o.p;
  }
  return rc;
}

// ---- Callbacks handed to the platform layer through an adapter ----

int pd_phy_timing_cb(optics_phy_timing_desc *desc, uint32_t value) { return optics_phy_timing_cb(desc, value); }

void pd_fpd_progress(void *flash_cb, uint32_t phase, uint32_t done, uint32_t total) {
  optics_fpd_flash_progress_cb(flash_cb, phase, done, total);
}

// ---- Main loop stop: a signal writes one byte, the loop sees it on the main event manager ----

void on_stop_signal(int) {
  g_stop_requested = 1;
  if (g_stop_pipe[1] >= 0) {
    const char b = 1;
    ssize_t n = write(g_stop_pipe[1], &b, 1);
    (void)n;
  }
}

void on_stop_readable(const event_file_event_t *ev) {
  char buf[16];
  while (read(ev->fd, buf, sizeof buf) > 0) {
  }
}

void catch_stop_signals(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// SIGINT and SIGTERM ask for a stop from the first instruction on: one that arrives during start-up ends it
// after the step in progress, cleanly. A closed console or peer is an error of the write, never the end of the
// process.
void arm_signals_early(void) {
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
  catch_stop_signals();
  signal(SIGPIPE, SIG_IGN);
  // Whoever started us may have blocked them; a stop request must get through all the same.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
}

void arm_stop_signals(void *evm) {
  if (evm == nullptr) return;
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  event_file_attach(evm, g_stop_pipe[0], EVENT_FILE_READ, on_stop_readable, nullptr);
  catch_stop_signals();
}

// The instance lock, held for the life of the process: a second copy of the instance refuses to start before it
// touches anything of the first (event-manager socket, restart memory, traces).
int g_instance_lock_fd = -1;
uint32_t g_instance_locked = 0;

int take_instance_lock(uint32_t instance) {
  if (g_instance_lock_fd >= 0 && g_instance_locked == instance) return 0;
  if (g_instance_lock_fd >= 0) close(g_instance_lock_fd);
  g_instance_lock_fd = -1;
  char path[64];
  snprintf(path, sizeof path, OPTICS_INSTANCE_LOCK_FMT, (int)instance);
  const int fd = hostos_open_file(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    fprintf(stderr, "optics_driver: cannot open the instance lock %s: %s, exiting\n", path, strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
      fprintf(stderr, "optics_driver: instance %u is already running (%s is held), exiting\n", (unsigned)instance,
              path);
    else
      fprintf(stderr, "optics_driver: cannot take the instance lock %s: %s, exiting\n", path, strerror(err));
    return -1;
  }
  g_instance_lock_fd = fd;
  g_instance_locked = instance;
  return 0;
}

// Each module the manager identified at start-up, as the transceiver drivers decoded it for the platform layer:
// the identity texts of the block in use and the module type with its text. Empty cages and modules without a
// type print nothing.
void print_modules(const optics_driver_ctx *ctx) {
  constexpr size_t kSerialText = 21;  // the serial's own bytes; the rest of its space holds other fields
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (card.present != 1) continue;
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      const Optics_Ctrl_ctx &ctrl = card.controller[c];
      for (uint32_t p = ctrl.start_port; p < ctrl.start_port + ctrl.num_ports && p < OPTICS_MAX_PORTS; ++p) {
        const optics_ctx *port = optics_port_by_idx(k, c, p);
        if (port == nullptr || !OPTICS_STATE_IS_PRESENT(port->state) || port->optics_type == 0) continue;
        hw_id_block b;
        memcpy(&b, port->hw_info2, sizeof b);
        if (b.kind != OPTICS_HW_ID_KIND_SECOND) memcpy(&b, port->hw_info, sizeof b);
        printf("opticsmgr: controller %u cage %u: %.*s %.*s rev %.*s sn %.*s, type %u \"%.*s\"\n", c, p,
               (int)strnlen(b.manufacturer, sizeof b.manufacturer), b.manufacturer,
               (int)strnlen(b.part_number, sizeof b.part_number), b.part_number,
               (int)strnlen(b.revision, sizeof b.revision), b.revision, (int)strnlen(b.serial, kSerialText), b.serial,
               port->optics_type, (int)strnlen(port->optics_type_str, sizeof port->optics_type_str),
               port->optics_type_str);
      }
    }
  }
  fflush(stdout);
}

void print_sized_records(const optics_driver_ctx *ctx) {
  printf("opticsmgr: records: driver context %zu bytes, card %zu, controller %zu, port %zu, PHY %zu; restart data "
         "block %zu bytes; platform data block %u bytes\n",
         sizeof(optics_driver_ctx), sizeof(optics_card_ctx), sizeof(Optics_Ctrl_ctx), sizeof(optics_ctx),
         sizeof(optics_phy_ctx), sizeof(optics_restart_data), ctx->pd_shmem_size);
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (card.present != 1) continue;
    printf("opticsmgr: card %d: slot %u rack %u board type 0x%x (%s) rev %u, %u controller(s)%s\n", k, card.slot,
           card.rack, card.board_type, card.card_name, card.board_rev, card.num_controllers,
           card.alarm_pm_ready ? ", coherent records" : "");
    // A card description without a controller (an empty file) leaves a manager that serves no port at all.
    if (card.num_controllers == 0)
      fprintf(stderr, "optics_driver: card %d (slot %u) has no controllers: no port is served\n", k, card.slot);
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      const Optics_Ctrl_ctx &ctrl = card.controller[c];
      printf("opticsmgr:   controller %u: ports %u-%u (%u), PHYs %u\n", c, ctrl.start_port,
             ctrl.num_ports ? ctrl.start_port + ctrl.num_ports - 1 : ctrl.start_port, ctrl.num_ports, ctrl.num_phys);
    }
  }
  fflush(stdout);
}


// ---- Driver records from the platform layer's output: named steps, in order ----

struct CtxBuild {
  optics_driver_ctx *ctx;
  const optics_pd_init_output *out;
  optics_card_ctx *card;  // the instance's card record, once the card is described
  int rc;                 // what building returns: 0, or the last code a step left
};

enum class Next { go_on, stop };

struct CtxBuildStep {
  const char *name;
  Next (*run)(CtxBuild &);
};

// Per controller i of the output, in order.
struct CtrlBuildStep {
  const char *name;
  Next (*run)(CtxBuild &, uint32_t i);
};

Next build_pd_data_block(CtxBuild &b) {
  optics_driver_ctx *ctx = b.ctx;
  ctx->pd_shmem_size = b.out->pd_shmem_size;
  if (ctx->pd_shmem_size != 0 && ctx->pd_shmem == nullptr) {
    OPTICS_TRACE("PD Shmem size: %d\n", (int)ctx->pd_shmem_size);
    ctx->pd_shmem = calloc(1, ctx->pd_shmem_size);
    if (ctx->pd_shmem == nullptr) {
      OPTICS_TRACE_ERROR("Failed to calloc PD shared memory. sz %d\n", (int)ctx->pd_shmem_size);
      ctx->pd_shmem_size = 0;
      b.rc = CERR_POSIX_ENOMEM;
    }
  }
  return Next::go_on;
}

Next build_platform_words(CtxBuild &b) {
  optics_driver_ctx *ctx = b.ctx;
  const optics_pd_init_output *out = b.out;
  ctx->bandwidth_check = out->bandwidth_check;
  ctx->pd_reload = out->pd_reload;
  ctx->dom_tick[0] = out->dom_tick[0];
  ctx->dom_tick[1] = out->dom_tick[1];
  ctx->coh_support[0] = out->coherent_support1;
  ctx->coh_support[1] = out->coherent_support2;
  ctx->serdes_sharing = out->serdes_sharing;
  ctx->xcvr_disable_supported = out->xcvr_disable_supported;
  ctx->no_default_2x100 = out->no_default_2x100;
  ctx->non_strict_400g = out->non_strict_400g;
  ctx->delete_coalescing = out->delete_coalescing;
  ctx->pending_breakout = out->pending_breakout;
  ctx->defer_ctrl_init = out->defer_ctrl_init;
  ctx->port_mode_sync_wait = out->port_mode_sync_wait;
  ctx->platform_fault = out->platform_fault;
  ctx->hw_type_gen = out->hw_type_gen;
  ctx->lc_eid_by_name = out->lc_eid_by_name;
  ctx->port_speed_cap = out->port_speed_cap;
  ctx->lane_mode_per_port = out->lane_mode_per_port;
  return Next::go_on;
}

// No card is built when the layer says its description is not valid.
Next build_card_described(CtxBuild &b) {
  if (b.out->card_cfg_valid != 0) return Next::go_on;
  OPTICS_TRACE("Card Cfg is not valid\n");
  return Next::stop;
}

// Node id, rack and slot (the process's own unless the layer names another node), board type and revision
// (asked from the platform where the layer leaves them 0), and the card's name.
Next build_card_identity(CtxBuild &b) {
  optics_driver_ctx *ctx = b.ctx;
  const optics_pd_init_output *out = b.out;
  const uint32_t k = instance_or_zero(ctx);
  optics_card_ctx &card = ctx->card[k];
  b.card = &card;
  card.idx = k;
  if (out->card_nodeid == 0) {
    card.nodeid = ctx->nodeid;
    card.rack = ctx->rack;
    card.slot = ctx->slot;
  } else {
    card.nodeid = out->card_nodeid;
    uint32_t rack = 0, slot = 0;
    if (nodeid_extract_fields2(card.nodeid, nullptr, &rack, nullptr, &slot, nullptr) != 0) {
      OPTICS_TRACE_ERROR("Failed to extract fields from nodeid\n");
      b.rc = CERR_POSIX_EFAULT;
      return Next::stop;
    }
    card.rack = rack;
    card.slot = slot;
    OPTICS_TRACE("Card Nodeid 0x%x. Rack %d Slot %d\n", card.nodeid, (int)rack, (int)slot);
  }

  card.board_type = out->board_type;
  card.board_rev = out->board_rev;
  if (card.board_type == 0 || card.board_rev == 0) {
    uint32_t type = 0, rev = 0;
    const int brc = platform_get_hw_board_type_revision(&type, &rev, nullptr, nullptr);
    if (brc != 0) {
      OPTICS_TRACE_ERROR("Failed get the board type revision\n");
      b.rc = brc;
    } else {
      if (card.board_type == 0) card.board_type = type;
      if (card.board_rev == 0) card.board_rev = rev;
    }
  }
  const char *name = platform_get_card_name_from_type(card.board_type);
  memset(card.card_name, 0, sizeof card.card_name);
  if (name != nullptr) strncpy_s(card.card_name, sizeof card.card_name, name, strnlen_s(name, 20));
  OPTICS_TRACE("card %d:%d board type (%s) 0x%x,revision = %d  nodeid 0x%x\n", (int)card.rack, (int)card.slot,
               card.card_name, card.board_type, (int)card.board_rev, card.nodeid);
  return Next::go_on;
}

// The card's links to the driver and its restart slice; a card with more controllers than the records hold
// stays absent.
Next build_card_links(CtxBuild &b) {
  optics_card_ctx &card = *b.card;
  const uint32_t k = card.idx;
  card.driver_ctx = b.ctx;
  card.num_controllers = b.out->num_controllers;
  card.restart_slice = b.ctx->restart_data != nullptr ? &b.ctx->restart_data->card[k] : nullptr;
  if (b.out->num_controllers > OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Optics PD has %d controllers.  We only support a max of %d\n", (int)b.out->num_controllers,
                       OPTICS_MAX_CTRL);
    snprintf(g_card_refusal, sizeof g_card_refusal, "%u controllers, the records hold %d",
             (unsigned)b.out->num_controllers, OPTICS_MAX_CTRL);
    card.num_controllers = 0;
    return Next::stop;
  }
  return Next::go_on;
}

bool coherent_card(const optics_pd_init_output *out) {
  return out->coherent_support1 != 0 && out->coherent_support2 != 0;
}

Next build_ctrl_record(CtxBuild &b, uint32_t i) {
  optics_card_ctx &card = *b.card;
  const optics_pd_ctrl_block &cb = b.out->ctrl[i];
  Optics_Ctrl_ctx &ctrl = card.controller[i];
  card.ctrl_order[i] = (uint8_t)i;
  ctrl.board_type = card.board_type;
  optics::copy_ctrl_block(card, ctrl, i, cb);
  ctrl.early_port_cfg = cb.early_port_cfg;
  ctrl.has_sfp_56 = cb.has_sfp_56;
  ctrl.qdd_fw_upgrade_support = b.out->qdd_fw_upgrade_support;
  ctrl.pol_factor = cb.pol_factor;
  ctrl.flex_config_supported = cb.flex_config_supported;
  OPTICS_TRACE("Ctrl %d: has_sfp_plus %d has_sfp_28 %d has_qsfp_28 %d has_sfp_56 %d has_qsfp_dd %d PHYs %d, "
               "qdd_fw_upgrade_support %d, power_budget_feature_enabled %d pol_factor %dflex_config_supported %d\n",
               (int)i, ctrl.has_sfp_plus, ctrl.has_sfp_28, ctrl.has_qsfp_28, ctrl.has_sfp_56, ctrl.has_qsfp_dd,
               ctrl.num_phys, (int)ctrl.qdd_fw_upgrade_support, (int)ctrl.power_budget_feature_enabled,
               ctrl.pol_factor, (int)ctrl.flex_config_supported);
  return Next::go_on;
}

// Ports and PHYs must fit the records; building stops at the first controller that does not.
Next build_ctrl_limits(CtxBuild &b, uint32_t i) {
  const optics_pd_ctrl_block &cb = b.out->ctrl[i];
  if (optics::ctrl_block_fits(cb, i)) return Next::go_on;
  snprintf(g_card_refusal, sizeof g_card_refusal,
           "controller %u has %u ports from port %u and %u PHYs, the records hold ports 0-%d and %d PHYs", (unsigned)i,
           (unsigned)cb.num_ports, (unsigned)cb.start_port, (unsigned)cb.num_phys, OPTICS_MAX_PORTS - 1,
           OPTICS_MAX_PHYS);
  return Next::stop;
}

// The card-wide fan and power words, copied to every port record of the controller.
Next build_ctrl_port_defaults(CtxBuild &b, uint32_t i) {
  const optics_pd_init_output *out = b.out;
  for (optics_ctx &p : b.card->controller[i].optics) {
    p.fan_ctrl_temp = out->fan_ctrl_temp;
    p.fan_ctrl_value = out->fan_ctrl_value;
    p.display_power_mw = out->display_power_mw;
  }
  OPTICS_TRACE("optics is report fan control temp %d, control value %d \n", (int)out->fan_ctrl_temp,
               out->fan_ctrl_value);
  OPTICS_TRACE("optics is display power in milliwatt %d \n", (int)out->display_power_mw);
  return Next::go_on;
}

// A coherent card's per-port configuration and hardware-status blocks, kept across a second build.
Next build_ctrl_coherent_blocks(CtxBuild &b, uint32_t i) {
  if (!coherent_card(b.out)) return Next::go_on;
  if (!optics::coherent_port_records(b.card->controller[i])) {
    b.rc = CERR_POSIX_ENOMEM;
    return Next::stop;
  }
  b.card->alarm_pm_ready = 1;
  return Next::go_on;
}

// Each port of the controller: its operation slots, the layer's port block words, the controller's lane and
// autonegotiation words, and its alarm flags and restart record in the restart data block.
Next build_ctrl_ports(CtxBuild &b, uint32_t i) {
  optics_card_ctx &card = *b.card;
  const optics_pd_ctrl_block &cb = b.out->ctrl[i];
  Optics_Ctrl_ctx &ctrl = card.controller[i];
  const bool coherent = coherent_card(b.out);
  for (uint32_t j = cb.start_port; j < (uint32_t)cb.start_port + cb.num_ports; ++j) {
    const optics_pd_port_block &pb = cb.port[j];
    optics_ctx &p = ctrl.optics[j];
    optics::copy_port_block(ctrl, p, j, cb, coherent);
    p.pd_port_word = pb.pd_port_word;
    p.port_mode = pb.port_mode;
    p.default_autoneg = pb.default_autoneg;
    p.default_bo_type = pb.default_bo_type;
    p.pd_skip_port = pb.pd_skip_port;
    p.pd_global_word = b.out->pd_global_word;
    p.bo_type = OPTICS_BO_NONE;
    p.media_type = 0;
    p.hw_info_flag = 1;
    p.hw_info_applied = 1;
    optics::link_port_restart(card, ctrl, p);
  }
  return Next::go_on;
}

Next build_ctrl_phys(CtxBuild &b, uint32_t i) {
  optics::build_phy_records(*b.card, b.card->controller[i], b.out->ctrl[i]);
  return Next::go_on;
}

constexpr CtrlBuildStep kCtrlBuildSteps[] = {
    {"controller record", build_ctrl_record},
    {"controller fits the records", build_ctrl_limits},
    {"card-wide port words", build_ctrl_port_defaults},
    {"coherent port blocks", build_ctrl_coherent_blocks},
    {"ports", build_ctrl_ports},
    {"PHYs", build_ctrl_phys},
};

Next build_controllers(CtxBuild &b) {
  for (uint32_t i = 0; i < b.out->num_controllers; ++i)
    for (const CtrlBuildStep &s : kCtrlBuildSteps)
      if (s.run(b, i) == Next::stop) return Next::stop;
  return Next::go_on;
}

// Card operations: the output holds 20, 21, 1, 2, 3, 22, 4-9, 23, 10-19; the record keeps them by number.
Next build_card_ops(CtxBuild &b) {
  optics_card_ctx &card = *b.card;
  const optics_pd_init_output *out = b.out;
  static constexpr uint8_t kCardOpOrder[23] = {20, 21, 1,  2,  3,  22, 4,  5,  6,  7,  8, 9,
                                               23, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  optics_pd_fn ops_a[23];
  static_assert(sizeof out->card_ops == sizeof ops_a, "card operations");
  memcpy(ops_a, &out->card_ops, sizeof ops_a);
  for (size_t n = 0; n < 23; ++n) card.card_ops[kCardOpOrder[n] - 1] = ops_a[n];
  card.card_ops[OPTICS_CARD_OP_QUAD_SPEED - 1] = out->card_op24;
  card.card_ops[OPTICS_CARD_OP_SWITCHOVER - 1] = reinterpret_cast<optics_pd_fn>(out->switchover);
  card.card_ops2[0] = out->card_op26;
  card.card_ops2[1] = out->card_op27;
  memcpy(card.card_words, out->card_words, sizeof card.card_words);
  return Next::go_on;
}

// Quads start at 25G; the card counts as present from here on.
Next build_card_present(CtxBuild &b) {
  optics_card_ctx &card = *b.card;
  for (Optics_Ctrl_ctx &ctrl : card.controller)
    for (uint32_t &q : ctrl.quad_speed) q = OPTICS_QUAD_SPEED_25G;
  card.present = 1;
  b.ctx->num_cards++;
  b.ctx->initialized = 1;
  OPTICS_TRACE("Done\n");
  return Next::go_on;
}

constexpr CtxBuildStep kCtxBuildSteps[] = {
    {"platform data block", build_pd_data_block},
    {"platform words", build_platform_words},
    {"card described", build_card_described},
    {"card identity", build_card_identity},
    {"card links", build_card_links},
    {"controllers", build_controllers},
    {"card operations", build_card_ops},
    {"card present", build_card_present},
};

}  // namespace

namespace optics {

void copy_ctrl_block(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t i, const optics_pd_ctrl_block &cb) {
  ctrl.card = &card;
  ctrl.idx = (uint8_t)i;
  ctrl.num_ports = cb.num_ports;
  ctrl.num_phys = cb.num_phys;
  ctrl.start_port = cb.start_port;
  ctrl.ctrl_word = cb.ctrl_word;
  static_assert(sizeof cb.ops == sizeof ctrl.pd_ctrl_ops, "controller operations");
  memcpy(ctrl.pd_ctrl_ops, &cb.ops, sizeof ctrl.pd_ctrl_ops);
  ctrl.use_port_threads = cb.use_port_threads;
  ctrl.has_sfp_plus = cb.has_sfp_plus;
  ctrl.has_sfp_28 = cb.has_sfp_28;
  ctrl.has_qsfp_28 = cb.has_qsfp_28;
  ctrl.has_qsfp_dd = cb.has_qsfp_dd;
  ctrl.ctrl_word2 = cb.ctrl_word2;
  // the two controller words are the controller's hardware types
  ctrl.pd_hw_type = cb.ctrl_word;
  ctrl.pi_hw_type = cb.ctrl_word2;
  ctrl.power_budget_feature_enabled = cb.power_budget_feature_enabled;
}

void copy_port_block(Optics_Ctrl_ctx &ctrl, optics_ctx &p, uint32_t j, const optics_pd_ctrl_block &cb, bool coherent) {
  const optics_pd_port_block &pb = cb.port[j];
  p.controller = &ctrl;
  p.port = (uint8_t)j;
  static_assert(sizeof pb.ops == sizeof p.pd_port_ops, "port operations");
  memcpy(p.pd_port_ops, &pb.ops, sizeof p.pd_port_ops);
  if (coherent) {
    static_assert(sizeof pb.ext_ops == sizeof p.pd_port_ext_ops, "further port operations");
    memcpy(p.pd_port_ext_ops, &pb.ext_ops, sizeof p.pd_port_ext_ops);
    p.coherent_word = pb.coherent_word;
    p.hw_info_path = pb.hw_info_path;
  }
  p.position = pb.position;
  p.nominal_speed = pb.nominal_speed;
  p.pd_port_type = pb.pd_port_type;
  p.skip_intf_create = pb.skip_intf_create;
  p.skip_intf_create2 = pb.skip_intf_create2;
  p.periodic_enable = pb.periodic_enable;
  memcpy(p.an_info, cb.an_info, sizeof p.an_info);
  p.fec_enable = cb.fec_enable;
  memcpy(p.lane_words, cb.lane_words, sizeof p.lane_words);
  memcpy(p.more_lane_words, cb.more_lane_words, sizeof p.more_lane_words);
}

bool ctrl_block_fits(const optics_pd_ctrl_block &cb, uint32_t i) {
  if ((uint32_t)cb.start_port + cb.num_ports > OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Ctrl %d: Optics PD has %d optical ports, starting at %d, per controller. We only support "
                       "a max of %d, starting at 0\n",
                       (int)i, cb.num_ports, cb.start_port, OPTICS_MAX_PORTS);
    return false;
  }
  if (cb.num_phys > OPTICS_MAX_PHYS) {
    OPTICS_TRACE_ERROR("Ctrl %d: Optics PD has %d retimers per controller. We only support a max of %d\n", (int)i,
                       cb.num_phys, OPTICS_MAX_PHYS);
    return false;
  }
  return true;
}

bool coherent_port_records(Optics_Ctrl_ctx &ctrl) {
  for (optics_ctx &p : ctrl.optics) {
    const bool fresh = p.coh_cfg == nullptr;
    if (p.coh_cfg == nullptr) p.coh_cfg = static_cast<optics_coh_cfg *>(calloc(1, sizeof(optics_coh_cfg)));
    if (p.dsp_cfg == nullptr) p.dsp_cfg = static_cast<optics_dsp_cfg *>(calloc(1, sizeof(optics_dsp_cfg)));
    if (p.hw_status == nullptr) p.hw_status = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
    if (p.coh_cfg == nullptr || p.dsp_cfg == nullptr || p.hw_status == nullptr) {
      OPTICS_TRACE_ERROR("malloc failed \n");
      return false;
    }
    if (!fresh) continue;  // a lock already in use by the poll thread stays as it is
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&p.hw_status_lock, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  return true;
}

void link_port_restart(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, optics_ctx &p) {
  if (card.restart_slice == nullptr) return;
  p.alarm_flags = card.restart_slice->port_alarm_flags[ctrl.idx][p.port];
  p.restart_rec = &card.restart_slice->port_restart[ctrl.idx][p.port];
  for (uint32_t f = 0; f < OPTICS_MAX_FAULTS; ++f)
    if (p.alarm_flags[f].declared)
      OPTICS_TRACE("Ctrl %d Port %d Alarm %d is set %d\n", (int)ctrl.idx, (int)p.port, (int)f,
                   p.alarm_flags[f].declared);
}

void build_phy_records(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, const optics_pd_ctrl_block &cb) {
  for (uint32_t ph = 0; ph < cb.num_phys && ph < OPTICS_MAX_PHYS; ++ph) {
    optics_phy_ctx &phy = ctrl.phy[ph];
    phy.idx = (uint8_t)ph;
    static_assert(sizeof cb.phy[0] == sizeof phy.pd_phy_ops, "PHY operations");
    memcpy(phy.pd_phy_ops, &cb.phy[ph], sizeof phy.pd_phy_ops);
    phy.controller = &ctrl;
    if (card.restart_slice == nullptr) continue;
    phy.alarm_flags = card.restart_slice->phy_alarm_flags[ctrl.idx][ph];
    for (uint32_t f = 0; f < OPTICS_MAX_PHY_FAULTS; ++f)
      if (phy.alarm_flags[f].declared)
        OPTICS_TRACE("Ctrl %d PHY %d Alarm %d is set %d\n", (int)ctrl.idx, (int)ph, (int)f, phy.alarm_flags[f].declared);
  }
}

}  // namespace optics

namespace {

// ---- Start-up: named steps, walked in order by optics_driver_startup ----

struct StartupStep;

// What the steps share.
struct StartupRun {
  int argc;
  char **argv;
  optics_driver_ctx *ctx;
  void *levm;                      // the main manager's lightweight face, once the trace buffers are open
  int result;                      // R: 0, or the code of the failure start-up reports
  bool failed;                     // a mark-failed step failed: the context-dependent steps are skipped
  const StartupStep *failed_step;  // the step that marked start-up failed
};

enum class OnFailure {
  fatal,        // the process cannot serve: the step has said why on standard error; exit status 1
  trace,        // the step has traced its failure; start-up goes on
  mark_failed,  // as trace, and its code becomes R: the steps that need a working context are skipped
};

enum class RunsWhen {
  always,
  context_ok,  // only while no mark-failed step has failed
};

struct StartupStep {
  const char *name;
  int (*run)(StartupRun &);
  OnFailure on_failure;
  RunsWhen when;
};

// A fatal step ends the process with this status (the refused instance included).
constexpr int kFatalExitStatus = 1;
static_assert(kFatalExitStatus == OPTICS_NO_INSTANCE_EXIT, "one exit status for a start-up that cannot serve");

// Asked for the usage: done. A command-line mistake: 2, as for any command. Anything else: the process cannot serve.
int fatal_exit_status(int rc) {
  if (rc == OPTICS_CMDLINE_HELP) return 0;
  if (rc == OPTICS_CMDLINE_USAGE) return OPTICS_USAGE_EXIT;
  return kFatalExitStatus;
}

// The infrastructure failure line of a fatal step; returns the code.
int infra_failed(uint32_t code) {
  fprintf(stderr, "optics_infra_init failed, err 0x%x, exiting\n", code);
  fflush(stderr);
  return (int)code;
}

// Options "c:M:m:p:" (and the usage) and the instance from the program name; an instance of 8 or more is refused.
int step_options(StartupRun &run) { return optics_parse_cmdline(run.argc, run.argv); }

// Start-up's own hooks: the shutdown's check when the queue has drained, the card's shutdown at a card-down
// command and the configuration registrations at the end of a port-mode sync.
void startup_wire_hooks(void) {
  optics_op_queue_set_drained_cb(optics_driver_shutdown_check);
  optics_srv_set_uninit(optics_driver_uninit);
  optics_srv_set_cfg_init(optics_sysdb_and_edm_init);
}

// Where a lower part calls a higher one, the higher part hands it the hook here, part by part from the ground up.
// A file-level registration in the owner's source would go missing with any object a program's link leaves out;
// a row here is a reference the link cannot drop.
struct PartWiring {
  const char *part;
  void (*wire)(void);
};
constexpr PartWiring kPartWiring[] = {
    {"checkpoint", optics_chkpt_wire_hooks},
    {"coherent", optics_coh_wire_hooks},
    {"environment", optics_env_wire_hooks},
    {"insertion", optics_oir_wire_hooks},
    {"request server", optics_srv_wire_hooks},
    {"request server commands", optics_srv_cmd_wire_hooks},
    {"dispatcher", optics_dispatch_wire_hooks},
    {"start-up", startup_wire_hooks},
};

int step_wire_parts(StartupRun &) {
  optics_wire_parts();
  return 0;
}

// Every file of the manager lives under the run directory: one another user made or can write is refused here,
// with what is wrong with it, before anything is opened in it.
int step_instance_lock(StartupRun &run) {
  if (hostos_root() == nullptr) {
    char why[512];
    hostos_root_problem(why, sizeof why);
    fprintf(stderr, "optics_driver: run directory %s, exiting\n", why[0] != '\0' ? why : strerror(errno));
    fflush(stderr);
    return -1;
  }
  return take_instance_lock(instance_or_zero(run.ctx));
}

// A settings file that cannot be read whole holds no keys: the port-control allow-list and the platform user it
// names would fall back to their defaults. The manager refuses to start on it, naming the file, line and reason.
int step_settings(StartupRun &) {
  char why[256];
  const int rc = hostos_settings_status(why, sizeof why);
  if (rc == 0) return 0;
  if (rc == ENOMEM) snprintf(why, sizeof why, "%s", strerror(rc));
  fprintf(stderr, "optics_driver: settings %s, exiting\n", why);
  fflush(stderr);
  kq_syslog(3, "optics_driver: settings %s, exiting", why);
  return rc;
}

// Whether the admin-state handler gets its own event manager (step "admin-state thread").
int step_admin_evm_choice(StartupRun &run) {
  run.ctx->use_admin_evm = (uint32_t)optics_driver_pd_get_admin_evm_thread();
  return 0;
}

// The main event manager, named after the instance; from here SIGINT and SIGTERM ask the main loop to stop.
int step_main_evm(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  char evm_name[64];
  snprintf(evm_name, sizeof evm_name, OPTICS_MAIN_EVM_NAME_FMT, (int)instance_or_zero(ctx));
  uint32_t evm_word = 0;
  ctx->evh = event_manager_create(0, evm_name, 22, &evm_word);
  if (ctx->evh == nullptr) {
    fprintf(stderr, "%s: ctx->evh is NULL\n", "optics_infra_init");
    return infra_failed(CERR_POSIX_EFAULT);
  }
  arm_stop_signals(ctx->evh);
  return 0;
}

// The eight trace buffers, configurable from the main manager.
int step_trace_buffers(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  ctrace_set_process_name(optics_prog_short_name());
  for (size_t i = 0; i < OPTICS_NUM_TRACE; ++i) {
    const int rc = ctrace_open_internal(&ctx->trace[i], kTraceBufs[i].name, kTraceBufs[i].size, OPTICS_CTRACE_FLAGS,
                                        OPTICS_CTRACE_DIR, kTraceFormatId, 0);
    if (rc != 0) {
      fputs(kTraceBufs[i].fail_line, stderr);
      return infra_failed((uint32_t)rc);
    }
  }
  run.levm = event_manager_levm_get(ctx->evh);
  for (ctrace_handle_t h : ctx->trace) ctrace_enable_configuration(h, run.levm);
  OPTICS_TRACE("Tarvo Optics Driver Version\n");
  milestone("event manager and trace buffers ready");
  return 0;
}

// The local request dispatcher on the main (and, if chosen, the admin) event manager.
int step_local_dispatcher(StartupRun &run) {
  const int rc = optics_dispatch_init(run.ctx->evh, run.ctx->use_admin_evm);
  if (rc == 0) return 0;
  OPTICS_TRACE_ERROR("Optics dispatch init failed, rc = %d (%s)\n", rc, cerr_strerror((uint32_t)rc));
  return infra_failed((uint32_t)rc);
}

// The node id, its text and its rack and slot.
int step_node_identity(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  if (platform_get_my_nodeid(&ctx->nodeid) != 0) OPTICS_TRACE_ERROR("Failed to get nodeid\n");
  nodeid_to_str_external(ctx->nodeid, ctx->node_name, sizeof ctx->node_name);
  if (nodeid_extract_fields2(ctx->nodeid, nullptr, &ctx->rack, nullptr, &ctx->slot, nullptr) != 0) {
    OPTICS_TRACE_ERROR("Failed to extract fields from nodeid 0x%x\n", ctx->nodeid);
    return infra_failed(CERR_POSIX_EFAULT);
  }
  return 0;
}

// The timing library, calling back on the main event manager.
int step_timing_library(StartupRun &run) {
  phy_tmg_lib_rec tmg;
  memset(&tmg, 0, sizeof tmg);
  tmg.evm = run.ctx->evh;
  tmg.kind = 2;
  tmg.timing_cb = pd_phy_timing_cb;
  uint32_t tmg_out = 0;
  const int rc = phy_tmg_lib_init(&tmg, &tmg_out);
  if (rc == 0) OPTICS_TRACE("Phy Timing Init Success\n");
  else OPTICS_TRACE_ERROR("Timing lib init failed: rc:%d\n", rc);
  return rc;
}

// The platform layer, the restart memory and the driver records built from the layer's output.
int step_driver_context(StartupRun &run) {
  const int rc = optics_driver_ctx_init();
  print_sized_records(run.ctx);
  return rc;
}

// A card the layer described but the records cannot hold would leave a manager that answers every request with
// 22 while it looks healthy: it ends the start with the reason, and the process manager decides about a restart.
int step_card_fits(StartupRun &) {
  const char *why = optics_card_refusal();
  if (why[0] == '\0') return 0;
  fprintf(stderr, "optics_driver: card description does not fit the records: %s, exiting\n", why);
  fflush(stderr);
  kq_syslog(3, "optics_driver: card description does not fit the records: %s, exiting", why);
  return CERR_POSIX_EINVAL;
}

// The optics client library with the manager's callbacks.
int step_client_library(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  optics_driver_lib_callbacks_init(&g_lib_callbacks);
  const int rc = optics_driver_lib_init(ctx->evh, &g_lib_callbacks, (uint8_t)instance_or_zero(ctx),
                                        ctx->delete_coalescing, ctx->restart_flag ? 1 : 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("optics driver lib init failed, rc 0x%u\n", (unsigned)rc);
    return rc;
  }
  // The library's connection to the interface manager opens on the main event manager, which runs only from the
  // main loop on: let it open now, or the controllers' creates of this start-up would find it closed.
  hostos_evm_run_until_idle(ctx->evh);
  return 0;
}

// The operation-complete timer tree on the main event manager.
int step_op_complete_timers(StartupRun &run) {
  if (optics_op_complete_timer_init(run.ctx->evh) == 0) return 0;
  OPTICS_TRACE_ERROR("Optics op complete timer failed\n");
  return CERR_POSIX_ENOMEM;
}

// First start (the layer asks for no reload): active role, checkpoint tables, configuration, ready to the
// process manager, alarm and performance engines of coherent cards, and each card's controllers now or deferred.
// A performance-engine failure becomes R without stopping the steps that follow.
int step_first_start(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  if (ctx->pd_reload != 0) return 0;
  ctx->ha_role = OPTICS_HA_ROLE_ACTIVE;
  optics_chkpt_init();
  if (optics_sysdb_cfg_init(ctx->evh) != 0) {
    OPTICS_TRACE_ERROR("Optics SysDB init failed\n");
    return CERR_POSIX_EINVAL;
  }
  sysmgr_proc_ready();
  milestone("ready notified to the process manager");
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    optics_card_ctx &card = ctx->card[k];
    if (!card.present) continue;
    if (card.alarm_pm_ready) {
      int rc = optics_ptah_init(k, optics_prog_short_name(), instance_or_zero(ctx));
      if (rc == 0) OPTICS_TRACE("Optics Ptah Init done\n");
      else OPTICS_TRACE_ERROR("Optics Ptah Alarm HW Init failed: rc%x\n", (unsigned)rc);
      rc = optics_pme_init(card.nodeid, optics_prog_short_name(), 0);
      if (rc == 0) OPTICS_TRACE("Optics pmengine Init done\n");
      else {
        OPTICS_TRACE_ERROR("Optics pmengine init failed: rc%x\n", (unsigned)rc);
        run.result = rc;
      }
    }
    if (ctx->defer_ctrl_init == 0 && card.pending_cfg_count == 0) {
      optics_card_controllers_init(k);
    } else {
      card.deferred_init = optics_card_controllers_init;
    }
  }
  return 0;
}

// Reload (the layer keeps the hardware as it is): the process manager connection, then ready.
int step_reload(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  if (ctx->pd_reload == 0) return 0;
  OPTICS_TRACE("Need to handle gracefully reload\n");
  if (!ctx->instance_valid) {
    ctx->ha_role = OPTICS_HA_ROLE_ACTIVE;
    optics_chkpt_init();
  }
  if (optics_pm_connect(ctx) != 0) {
    OPTICS_TRACE_ERROR("optics_driver_pm_init failed\n");
    return CERR_POSIX_EINVAL;
  }
  sysmgr_proc_ready();
  return 0;
}

// The layer's FPD operation sets; FPGA instances and flash threads only where the layer programs flash.
int step_fpd(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  optics_pd_fpd_input fin;
  memset(&fin, 0, sizeof fin);
  fin.progress_cb = pd_fpd_progress;
  fin.port_info_cb = reinterpret_cast<optics_pd_any_fn>(optics_fpd_port_info_cb);
  fin.evm = ctx->evh;
  optics_pd_fpd_output fout;
  memset(&fout, 0, sizeof fout);
  const int rc = optics_driver_pd_fpd_init(&fin, &fout);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics Driver PD FPD init failed.rc 0x%x\n", (unsigned)rc);
    return rc;
  }
  static_assert(sizeof fout.fpga == sizeof optics_fpd_devs()->fpd_info[0], "FPD operation set");
  memcpy(&optics_fpd_devs()->fpd_info[0], &fout.fpga, sizeof optics_fpd_devs()->fpd_info[0]);
  memcpy(&optics_fpd_devs()->fpd_info[1], &fout.module, sizeof optics_fpd_devs()->fpd_info[1]);
  if (fout.fpga.flash_program == nullptr && fout.module.flash_program == nullptr) {
    OPTICS_TRACE("Optics Driver No PD FPD init\n");
  } else {
    optics_fpga_instances_init(ctx);
    optics_fpd_threads_start();
  }
  return 0;
}

// A failed start-up is traced once; the manager goes on serving without cards.
int step_report_result(StartupRun &run) {
  if (run.result == 0) {
    print_modules(run.ctx);
    return 0;
  }
  if (run.failed_step != nullptr && run.failed_step->run == step_driver_context)
    OPTICS_TRACE_ERROR("Optics Driver Ctx init failed\n");
  OPTICS_TRACE_ERROR("Optics Driver initialization failed, rc=%d\n", run.result);
  // Serving on is what start-up does here; whoever watches the process learns why it serves no card, and the
  // process manager is never told the manager is ready.
  const char *step = run.failed_step != nullptr ? run.failed_step->name : "start-up";
  fprintf(stderr, "optics_driver: %s failed (rc %d: %s); serving without cards\n", step, run.result,
          cerr_strerror((uint32_t)run.result));
  fflush(stderr);
  kq_syslog(3, "optics_driver: %s failed (rc %d: %s); serving without cards", step, run.result,
            cerr_strerror((uint32_t)run.result));
  milestone("context initialisation failed; serving without cards");
  return 0;
}

// The controller layer: card insertion and removal, and the interface manager's resync end (ended at once when
// the layer cannot start).
int step_controller_layer(StartupRun &run) {
  optics_controller_hal_rec hal;
  memset(&hal, 0, sizeof hal);
  hal.card_oir_handler = optics_card_oir_handler;
  hal.resync_end_cb = optics_im_resync_end_cb;
  hal.evm = run.ctx->evh;
  const int rc = optics_driver_controller_hal_init(&hal);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics hal init failed rc %d\n", rc);
    optics_im_resync_end_cb();
  }
  return rc;
}

// PHY operational data, served by the active manager only.
int step_phy_edm(StartupRun &run) {
  if (run.ctx->ha_role != OPTICS_HA_ROLE_ACTIVE) return 0;
  const int rc = optics_phy_edm_init(run.ctx->evh);
  if (rc != 0) OPTICS_TRACE_ERROR("PHY EDM initialization failed, rc=%d\n", rc);
  return rc;
}

int step_internal_show_edm(StartupRun &run) {
  const int rc = optics_internal_show_edm_init(run.ctx->evh);
  if (rc != 0) OPTICS_TRACE_ERROR("Internal_show EDM initialization failed, rc=%d\n", rc);
  return rc;
}

// The request server of the optics clients.
int step_request_server(StartupRun &run) {
  const int rc = optics_srv_init(run.ctx->evh, 3);
  if (rc != 0) OPTICS_TRACE_ERROR("Optics srv : Capi server initialization failed, rc=%d\n", rc);
  return rc;
}

// Each present card's line-card description file.
int step_card_descriptions(StartupRun &run) {
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k)
    if (run.ctx->card[k].present == 1) optics_driver_parse_lc_xml_file(k, 0);
  return 0;
}

int step_fpd_backup_check(StartupRun &run) {
  optics_fpd_backup_image_check(run.ctx);
  return 0;
}

// The inventory thread and environment polling, on a first start only (they trace their own failures).
int step_inventory_servicers(StartupRun &run) { return run.ctx->pd_reload == 0 ? optics_inv_servicers_start() : 0; }

int step_dying_gasp(StartupRun &run) {
  const int rc = osag_pthread_create(nullptr, optics_dying_gasp_thread, run.ctx);
  if (rc == 0) OPTICS_TRACE("Optics dying gasp init success, err 0x%x\n", (unsigned)rc);
  else OPTICS_TRACE_ERROR("Optics dying gasp init error, err 0x%x\n", (unsigned)rc);
  return rc;
}

// The inventory connection; the alarm replay of every present card follows its (always) failing answer.
int step_inventory_connection(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  const int rc = optics_inv_connect(run.levm);
  if (rc == 0) return 0;
  optics_trace(OPTICS_TRACE_INV_ERR, "INV connect failed, error %s\n", cerr_strerror((uint32_t)rc));
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    if (ctx->card[k].present != 1) continue;
    const int arc = optics_pfm_alarm_init(k, ctx->evh);
    if (arc != 0) OPTICS_TRACE_ERROR("Optics Driver PFM Alarm init failed with rc = 0x%x", (unsigned)arc);
  }
  return rc;
}

// The receive block the main loop waits on.
int step_main_loop_block(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  memset(&ctx->main_evblock, 0, sizeof ctx->main_evblock);
  ctx->main_evblock.evm = ctx->evh;
  ctx->main_evblock.buffer = g_main_msg_buf;
  ctx->main_evblock.size = sizeof g_main_msg_buf;
  return 0;
}

int step_admin_state_thread(StartupRun &run) {
  if (!run.ctx->use_admin_evm) return 0;
  const int rc = optics_admin_state_thread_start(nullptr);
  if (rc != 0) OPTICS_TRACE_ERROR("Unable to init the admin state thread, rc=%d\n", rc);
  return rc;
}

// After a process restart (not a reload) the coherent ports take their hardware-information defaults again.
int step_coherent_defaults(StartupRun &run) {
  optics_driver_ctx *ctx = run.ctx;
  if (!ctx->restart_flag || ctx->pd_reload != 0) return 0;
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    optics_card_ctx &card = ctx->card[k];
    if (!card.present) continue;
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      Optics_Ctrl_ctx &ctrl = card.controller[c];
      if (ctrl.num_ports == 0) continue;
      for (uint32_t j = ctrl.start_port; j < OPTICS_MAX_PORTS; ++j) {
        optics_ctx &p = ctrl.optics[j];
        if (p.coh_cfg != nullptr && p.dsp_cfg != nullptr) optics_coh_hwinfo_default_update(c, &p);
      }
    }
  }
  return 0;
}

constexpr StartupStep kStartupSteps[] = {
    {"options and instance", step_options, OnFailure::fatal, RunsWhen::always},
    {"instance lock", step_instance_lock, OnFailure::fatal, RunsWhen::always},
    {"settings", step_settings, OnFailure::fatal, RunsWhen::always},
    {"admin event-manager choice", step_admin_evm_choice, OnFailure::trace, RunsWhen::always},
    {"main event manager", step_main_evm, OnFailure::fatal, RunsWhen::always},
    {"trace buffers", step_trace_buffers, OnFailure::fatal, RunsWhen::always},
    {"part hooks", step_wire_parts, OnFailure::trace, RunsWhen::always},
    {"local request dispatcher", step_local_dispatcher, OnFailure::fatal, RunsWhen::always},
    {"node identity", step_node_identity, OnFailure::fatal, RunsWhen::always},
    {"timing library", step_timing_library, OnFailure::trace, RunsWhen::always},
    {"driver context", step_driver_context, OnFailure::mark_failed, RunsWhen::always},
    {"card fits the records", step_card_fits, OnFailure::fatal, RunsWhen::always},
    {"client library", step_client_library, OnFailure::mark_failed, RunsWhen::context_ok},
    {"operation-complete timers", step_op_complete_timers, OnFailure::mark_failed, RunsWhen::context_ok},
    {"first start", step_first_start, OnFailure::mark_failed, RunsWhen::context_ok},
    {"reload", step_reload, OnFailure::mark_failed, RunsWhen::context_ok},
    {"FPD", step_fpd, OnFailure::trace, RunsWhen::context_ok},
    {"start-up result", step_report_result, OnFailure::trace, RunsWhen::always},
    {"controller layer", step_controller_layer, OnFailure::trace, RunsWhen::always},
    {"PHY operational data", step_phy_edm, OnFailure::trace, RunsWhen::always},
    {"internal show data", step_internal_show_edm, OnFailure::trace, RunsWhen::always},
    {"request server", step_request_server, OnFailure::trace, RunsWhen::always},
    {"card descriptions", step_card_descriptions, OnFailure::trace, RunsWhen::always},
    {"FPD backup image check", step_fpd_backup_check, OnFailure::trace, RunsWhen::always},
    {"inventory servicers", step_inventory_servicers, OnFailure::trace, RunsWhen::always},
    {"dying-gasp thread", step_dying_gasp, OnFailure::trace, RunsWhen::always},
    {"inventory connection", step_inventory_connection, OnFailure::trace, RunsWhen::always},
    {"main-loop receive block", step_main_loop_block, OnFailure::trace, RunsWhen::always},
    {"admin-state thread", step_admin_state_thread, OnFailure::trace, RunsWhen::always},
    {"coherent defaults after a restart", step_coherent_defaults, OnFailure::trace, RunsWhen::always},
};

}  // namespace

extern "C" {

const char *optics_card_refusal(void) { return g_card_refusal; }

void optics_wire_parts(void) {
  for (const PartWiring &row : kPartWiring) {
    row.wire();
    OPTICS_TRACE("Wired the %s hooks\n", row.part);
  }
}

int optics_parse_cmdline(int argc, char **argv) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const int orc = parse_options(ctx, argc, argv);
  if (orc != 0) return orc;

  const char *prog = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "opticsmgr";
  const char *slash = strrchr(prog, '/');
  const char *shortname = slash != nullptr ? slash + 1 : prog;
  ctx->instance_valid = 0;
  ctx->instance = 0;
  // The short name names the event manager, the traces and the segments: it is taken whole or not at all.
  if (strnlen(shortname, kShortNameMax) >= kShortNameMax) {
    fprintf(stderr, "optics_driver: program name %.40s... is longer than %zu characters, exiting\n", shortname,
            kShortNameMax - 1);
    return -1;
  }
  for (const char *p = shortname; *p != '\0'; ++p) {
    const unsigned char ch = (unsigned char)*p;
    if (ch <= ' ' || ch == 0x7f) {
      fprintf(stderr, "optics_driver: program name contains a blank or control character (0x%02x), exiting\n", ch);
      return -1;
    }
  }
  optics_prog_short_name_set(shortname);
  const char *name = optics_prog_short_name();

  const size_t plen = strlen(OPTICS_PROG_PREFIX);
  if (strncmp(name, OPTICS_PROG_PREFIX, plen) != 0 || name[plen] == '\0') return 0;
  // The instance is decimal digits up to the end of the name, read in full width: a number too long for an int
  // must not wrap into 0..7, and neither a sign nor anything after the digits is part of it.
  const char *digits = name + plen;
  const bool negative = digits[0] == '-';
  const char *first = negative ? digits + 1 : digits;
  const bool all_digits = *first != '\0' && strspn(first, "0123456789") == strlen(first);
  if (!all_digits) {
    fprintf(stderr, "optics_driver: instance %s from program name %s is not a decimal number, exiting\n", digits,
            name);
    return -1;
  }
  errno = 0;
  const unsigned long long inst = negative ? 0 : strtoull(digits, nullptr, 10);
  // The instance picks one of the eight card records and names the event manager and the segments: one outside
  // 0..7 would address memory beyond the records.
  if (negative || errno == ERANGE || inst >= OPTICS_MAX_CARDS) {
    fprintf(stderr, "optics_driver: instance %s from program name %s is out of range (0-%d), exiting\n", digits,
            name, OPTICS_MAX_CARDS - 1);
    return -1;
  }
  ctx->instance = (uint32_t)inst;
  ctx->instance_valid = 1;
  return 0;
}

void optics_fill_pd_input(optics_pd_init_input *in, optics_pd_board_rec *board) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  memset(in, 0, sizeof *in);
  in->oir_cb = optics_pd_oir_cb;
  in->module_event_cb = optics_pd_module_event_cb;
  in->retimer_isr_cb = optics_pd_retimer_isr_cb;
  in->fru_unregister_all = optics_inv_unregister_fru_all;
  in->get_port_bo_and_mode = optics_get_port_bo_and_mode;
  in->npu_port_notify_cb = optics_pd_npu_port_notify_cb;
  in->hi_ber_cb = optics_pd_hi_ber_isr_cb;
  in->syslog_notify_cb = optics_pd_syslog_notify_cb;
  in->link_state_cb = optics_pd_link_state_cb;
  in->get_quad_port_speed = optics_get_quad_port_speed;
  in->chkpt_save_pd_data = optics_chkpt_save_pd_data;
  in->syslog_error_cb = optics_pd_syslog_error_cb;
  in->evm = ctx->evh;
  in->board = nullptr;
  if (ctx->instance_valid && board != nullptr) {
    memset(board, 0, sizeof *board);
    board->instance = ctx->instance;
    board->opt_c = ctx->opt_c;
    board->opt_Mm = ((uint32_t)ctx->opt_M << 16) | ctx->opt_m;
    board->opt_p = ctx->opt_p;
    in->board = board;
  }
}

int optics_driver_ctx_build(const optics_pd_init_output *out) {
  g_card_refusal[0] = '\0';
  CtxBuild b{optics_get_driver_ctx(), out, nullptr, 0};
  for (const CtxBuildStep &step : kCtxBuildSteps)
    if (step.run(b) == Next::stop) break;
  return b.rc;
}

int optics_driver_ctx_init(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  auto *out = static_cast<optics_pd_init_output *>(calloc(1, sizeof(optics_pd_init_output)));
  if (out == nullptr) {
    OPTICS_TRACE_ERROR("No mem for pd output\n");
    return CERR_POSIX_ENOMEM;
  }
  ctx->breakout_bulk_cfg_in_progress = 0;

  optics_pd_init_input in;
  optics_pd_board_rec *board = nullptr;
  if (ctx->instance_valid) {
    board = static_cast<optics_pd_board_rec *>(calloc(1, sizeof(optics_pd_board_rec)));
    if (board == nullptr) {
      OPTICS_TRACE_ERROR("No mem for board ctx\n");
      free(out);
      return CERR_POSIX_ENOMEM;
    }
  }
  optics_fill_pd_input(&in, board);

  OPTICS_TRACE("Calling Optics Driver PD init\n");
  int rc = optics_driver_pd_init(&in, out);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics Driver PD init failed.  rc 0x%x\n", (unsigned)rc);
    free(board);
    free(out);
    return rc;
  }
  OPTICS_TRACE("Done Optics Driver PD init\n");
  milestone("platform layer initialised");

  if (optics_shmem_init() != 0) {
    OPTICS_TRACE_ERROR("Failed to initialize shared memory\n");
    rc = CERR_POSIX_ENOMEM;
    // The refused segment was named on standard error; neither a restart nor a first start can be claimed.
    milestone("restart memory: unusable; cannot tell a restart from a first start");
  } else {
    milestone(ctx->restart_flag        ? "restart memory: restart marker found (process restart)"
              : optics_shmem_damaged() ? "restart memory damaged: starting fresh"
                                       : "restart memory: first start");
  }
  const int brc = optics_driver_ctx_build(out);
  if (brc != 0) rc = brc;
  free(board);
  free(out);
  return rc;
}

int optics_im_resync_end_cb(void) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (!ctx->restart_flag || g_im_resync_ended) return 0;
  const int rc = optics_driver_trigger_im_resync_end();
  if (rc == 0) g_im_resync_ended = true;
  else OPTICS_TRACE_ERROR("optics_driver_trigger_im_resync_end() failed, rc=%d\n", rc);
  return rc;
}

int optics_inv_servicers_start(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  OPTICS_TRACE("Start initializing inventory servicers\n");
  void *citc = nullptr;
  int rc = citc_handle_create(640, 0, 640, 1, &citc);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics inv cpmi citc create failed, err 0x%x\n", (unsigned)rc);
    return rc;
  }
  rc = osag_pthread_create(nullptr, optics_inv_cpmi_init, citc);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics inv cpmi thread create failed, err 0x%x\n", (unsigned)rc);
    return rc;
  }
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (card.present != 1) continue;
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      OPTICS_TRACE("Card %d: Controller %d: invoking invdb_dom_pd_init\n", (int)k, (int)c);
      optics_env_init(k, c);
    }
  }
  OPTICS_TRACE("Inventory CPMI initialized\n");
  return 0;
}

int optics_driver_startup(int argc, char **argv) {
  StartupRun run{argc, argv, optics_get_driver_ctx(), nullptr, 0, false, nullptr};
  for (const StartupStep &step : kStartupSteps) {
    if (g_stop_requested) break;  // the main loop ends the process cleanly at once
    if (step.when == RunsWhen::context_ok && run.failed) continue;
    const int rc = step.run(run);
    if (rc == 0) continue;
    switch (step.on_failure) {
      case OnFailure::fatal:
        exit(fatal_exit_status(rc));
      case OnFailure::trace:
        break;
      case OnFailure::mark_failed:
        run.result = rc;
        run.failed = true;
        run.failed_step = &step;
        break;
    }
  }
  return 0;
}

int optics_driver_main_loop(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  arm_stop_signals(ctx->evh);
  if (!g_stop_requested) milestone("start-up done; serving");
  const int err = hostos::evm_dispatch(ctx->main_evblock, [] { return g_stop_requested != 0; });
  if (err != 0 && !g_stop_requested) {
    OPTICS_TRACE_ERROR("event_block failed, errno %d (%s), exiting\n", err, strerror(err));
    fprintf(stderr, "optics_driver: event_block failed: %s\n", strerror(err));
    exit(1);
  }
  g_stop_requested = 0;
  // Threads waiting for work of the main thread are let go: nothing would run it now.
  optics_main_thread_stop();
  optics_workers_stop();
  optics_drop_early_readings();
  // A requested stop is a clean end: the next start is a first start again.
  OPTICS_TRACE("Optics driver stopping on request\n");
  optics_shmem_delete();
  optics_shmem_remove_ea();
  // Requests still waiting for the interface manager's answer go with the library.
  optics_driver_lib_uninit();
  milestone("stopped");
  return 0;
}

void optics_driver_request_stop(void) { on_stop_signal(0); }

int optics_driver_main(int argc, char **argv) {
  arm_signals_early();
  optics_driver_startup(argc, argv);
  return optics_driver_main_loop();
}

void optics_driver_ctx_reset(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_main_thread_stop();  // no waiter outlives the records its work would touch
  optics_workers_stop();      // nor a job
  optics_drop_early_readings();
  optics_env_reset();
  for (optics_card_ctx &card : ctx->card)
    for (Optics_Ctrl_ctx &ctrl : card.controller)
      for (optics_ctx &p : ctrl.optics) {
        if (p.coh_cfg != nullptr) pthread_mutex_destroy(&p.hw_status_lock);
        free(p.coh_cfg);
        if (p.dsp_cfg != nullptr) free(p.dsp_cfg->coh_block);
        free(p.dsp_cfg);
        free(p.hw_status);
      }
  free(ctx->pd_shmem);
  optics_ha_reset();
  optics_rack_client_reset();
  optics_standby_fvt_reset();
  optics_shmem_release_local();
  optics_driver_shutdown_count_reset();  // a shutdown's time-out lives on the main event manager
  if (ctx->evh != nullptr) {
    if (g_stop_pipe[0] >= 0) event_file_detach(ctx->evh, g_stop_pipe[0]);
    event_manager_destroy(ctx->evh);
  }
  optics_cfg_batches_reset();
  optics_fpd_devs_reset();
  optics_driver_ctx_reset_records();
  g_im_resync_ended = false;
  g_stop_requested = 0;
  memset(&g_lib_callbacks, 0, sizeof g_lib_callbacks);
  optics_main_thread_restart();
}

}  // extern "C"
