// Start-up of the optics manager on simulated cards: options and instance, the records built from the platform
// layer's output, the refusals of counts beyond the records, the fatal and the traced-only failures, the main loop,
// and restart detection across real runs of the program.
//
// A start-up changes process-wide state (threads, event managers, the client library), so every full start-up
// runs in a fresh process: a child entry, a death test, or the real program.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "hostos/sim/pm/pm_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_board_oir.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_ctrl_replay.h"
#include "optics_events.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_port_caps.h"
#include "optics_queue.h"
#include "optics_role.h"
#include "optics_servers.h"
#include "optics_shmem_internal.h"
#include "optics_startup.h"
#include "opticsmgr_program.h"
#include "opticsmgr_test.h"
#include "tests/support/hostos_test.h"

namespace {

// Node-scope request servers activated so far.
size_t node_servers_activated() {
  // The loop stops at n or at the array size, whichever is smaller, so a returned count above 8
  // cannot lead to a read past the array. Activations after the eighth would not be counted.
  hostos_optics_srv_activation a[8];
  const size_t n = hostos_optics_srv_ctl_activations(a, 8);
  size_t count = 0;
  // The whole && expression is the condition of the ?:, so an entry adds 1 only when its scope is
  // 3 and its rc is 0. A refused activation therefore does not count as a running server.
  for (size_t i = 0; i < n && i < 8; ++i) count += a[i].endpoint.scope == 3 && a[i].rc == 0 ? 1 : 0;
  return count;
}

// Two controllers, coherent support, no admin thread (that thread is the admin-state suite's).
constexpr char kTwoCtrlCard[] =
    "card slot=5 board_type=0x3e9 board_rev=3 coherent=1 admin_evm=0 pd_shmem_size=8192\n"
    "ctrl 0 start=0 ports=16 phys=2 cages=qsfp_28\n"
    "ctrl 1 start=4 ports=8 phys=1 cages=qsfp_dd pd_hw_type=0x22 pi_hw_type=0x11\n"
    "port 0 0-15 speed=100000000 mode=1 bo=5\n"
    "port 1 4-11 speed=400000000 mode=2\n"
    "phy 0 0 ports=0,1\n"
    "phy 0 1 ports=2,3\n"
    "phy 1 0 ports=4,5\n";

// The controller line is well formed, so the card's absence in the no_card child comes from
// valid=0 alone and not from an empty description.
constexpr char kInvalidCard[] =
    "card slot=1 valid=0 admin_evm=0\n"
    "ctrl 0 start=0 ports=4 phys=1\n";

// Ports 100 to 104 are asked for, while 104 records end at index 103. Neither number is too large
// alone: only start plus count goes past the end, by one port.
constexpr char kPortOverflowCard[] =
    "card slot=1 admin_evm=0\n"
    "ctrl 0 start=100 ports=5 phys=1\n";

// 33 PHYs is one more than the 32 the refusal message allows. The port range is small and starts
// at 0, so the PHY count is the one thing wrong with this card.
constexpr char kPhyOverflowCard[] =
    "card slot=1 admin_evm=0\n"
    "ctrl 0 start=0 ports=4 phys=33\n";

// The plain card for the failure cases: one controller, no coherent records. It names its board
// type, so start-up has no need to ask the platform for one; the board_type case swaps in a text
// without it.
constexpr char kOneCtrlCard[] =
    "card slot=1 board_type=0x3e8 board_rev=1 admin_evm=0\n"
    "ctrl 0 start=0 ports=4 phys=1\n";

// ---- helpers ----

std::vector<std::string> trace_lines(const char *buf) {
  // Lines are copied out one at a time by index. A line that cannot be read is left out instead of
  // being added as empty text, so the result can be shorter than the buffer's own count.
  std::vector<std::string> out;
  const size_t n = ctrace_ctl_line_count(buf);
  for (size_t i = 0; i < n; ++i) {
    char line[512];
    if (ctrace_ctl_line(buf, i, line, sizeof line) >= 0) out.emplace_back(line);
  }
  return out;
}

// Whether the configuration database holds an active registration of a path that ends so.
bool sysdb_registered(const char *path) {
  // The first call passes no array and only learns how many entries there are; the second fills
  // the vector. The resize around the second call trims the vector to what that call reported.
  std::vector<hostos_sysdb_reg_info> regs(hostos_sysdb_ctl_registrations(nullptr, 0));
  regs.resize(hostos_sysdb_ctl_registrations(regs.data(), regs.size()));
  for (const hostos_sysdb_reg_info &r : regs)
    if (r.active && std::string(r.path).size() >= strlen(path) &&
        std::string(r.path).compare(strlen(r.path) - strlen(path), std::string::npos, path) == 0)
      return true;
  return false;
}

// The whole line must be equal, not just contain the text. The checks written as !has_line depend
// on this too: if the wording of a trace changes, they go on passing without testing anything, so
// both must be changed together.
bool has_line(const char *buf, const std::string &text) {
  for (const std::string &l : trace_lines(buf))
    if (l == text) return true;
  return false;
}

// Looks at no more than the first 64 entries of the process manager's log. The event would be
// missed behind a longer log, which matters where a test expects false.
bool proc_ready_logged() {
  hostos_procmgr_log_t log[64];
  const size_t n = hostos_procmgr_ctl_log(log, 64);
  for (size_t i = 0; i < n && i < 64; ++i)
    if (log[i].event == HOSTOS_PROCMGR_LOG_SYSMGR_PROC_READY) return true;
  return false;
}

using Checks = optest::ChildChecks;

// The parser's reason goes to standard error here because the children reduce a refusal to the
// exit status 100. That status keeps a broken set-up apart from failed checks. err starts as an
// empty string, so it can be printed even if nothing was written to it.
int select_card(const char *text) {
  char err[160] = "";
  const int rc = hostos_card_select_text(text, strlen(text), err, sizeof err);
  if (rc != 0) fprintf(stderr, "card description refused: %s\n", err);
  return rc;
}

// Gives the parser a writable argument vector like the one main receives. The pointers refer to
// the strings inside this object, so words must not change after construction, and a copy would
// still point into the object it was copied from.
struct Argv {
  std::vector<std::string> words;
  std::vector<char *> ptrs;
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string &s : words) ptrs.push_back(s.data());
    // argv[argc] has to be a null pointer by the C convention, and argc() counts the words without
    // it: three words give argc 3 and four pointers.
    ptrs.push_back(nullptr);
  }
  int argc() const { return (int)words.size(); }
  char **argv() { return ptrs.data(); }
};

// The argument strings are destroyed when this returns. What the children look at afterwards, such
// as the short program name, therefore must not point into argv.
int startup(std::vector<std::string> words) {
  Argv a(std::move(words));
  return optics_driver_startup(a.argc(), a.argv());
}

// The main loop must come back when asked to stop; a start-up that went on after a failure still reaches it.
void loop_and_stop(Checks &check) {
  // The request is made before the loop is entered, because this thread then sits inside the loop
  // and could not make it. The loop has to notice a stop that was asked for earlier, or the child
  // would hang.
  optics_driver_request_stop();
  check(optics_driver_main_loop() == 0, "main loop returns 0 after a stop request");
}

// ---- child entries ----

LC_CHILD(valid_card) {
  // Runs as instance 2 and not 0, so code that uses index 0 where the instance is meant shows up.
  // One start-up is checked from the context down to the ports, then the services around it, and
  // the loop and the stop come last because they take the restart marker away.
  Checks check;
  if (select_card(kTwoCtrlCard) != 0) return 100;
  startup({"/opt/bin/optics_driver_2", "-c", "7"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx &card = ctx->card[2];
  check(ctx->instance_valid == 1 && ctx->instance == 2, "instance 2 from the program name");
  check(std::string(optics_prog_short_name()) == "optics_driver_2", "short program name");
  check(std::string(ctrace_ctl_process_name()) == "optics_driver_2", "trace process name");
  check(hostos_evm_find("/dev/optics_driver_2") == ctx->evh && ctx->evh != nullptr, "main event manager name");
  check(card.present == 1 && ctx->num_cards == 1 && ctx->initialized == 1, "card 2 built");
  // Start-up must fill the one record picked by the program name. This loop would catch a card
  // built in a wrong slot in addition to the right one.
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k)
    if (k != 2) check(ctx->card[k].present == 0, "only card[instance] is built");
  check(card.idx == 2 && card.driver_ctx == ctx, "card idx and back pointer");
  check(optics_get_card_idx_by_slot(OPTICS_PD_KEY(1, card.slot)) == 2, "card found by its slot");
  check(card.board_type == 0x3e9 && card.board_rev == 3, "board type and revision from the output");
  check(card.num_controllers == 2 && card.ctrl_order[0] == 0 && card.ctrl_order[1] == 1, "controllers");
  // The addresses are compared, not the contents: the card has to work directly on its part of the
  // restart memory, since flags kept in a private copy would be lost with the process.
  check(card.restart_slice == &ctx->restart_data->card[2], "restart slice of card 2");

  const Optics_Ctrl_ctx &c0 = card.controller[0];
  const Optics_Ctrl_ctx &c1 = card.controller[1];
  check(c0.idx == 0 && c0.num_ports == 16 && c0.start_port == 0 && c0.num_phys == 2 && c0.card == &card, "ctrl 0");
  check(c1.idx == 1 && c1.num_ports == 8 && c1.start_port == 4 && c1.num_phys == 1, "ctrl 1");
  check(c0.has_qsfp_28 == 1 && c0.has_qsfp_dd == 0 && c1.has_qsfp_dd == 1, "cage kinds");
  check(c0.board_type == 0x3e9, "controller copy of the board type");
  // Only controller 1 names hardware types in the card text, so 0x22 and 0x11 must arrive in the
  // right fields of that controller while controller 0 keeps zeros. Different values show a swap
  // of the two words.
  check(c1.pd_hw_type == 0x22 && c1.pi_hw_type == 0x11 && c0.pd_hw_type == 0 && c0.pi_hw_type == 0,
        "hardware types from the two controller words");
  check(c0.pd_ctrl_ops[OPTICS_CTRL_OP_PRESENCE_GET] != nullptr, "controller operations copied");
  // The outer loop covers each record of the array, including those for which the card describes
  // no controller, so the start value must not depend on a controller being present.
  for (const Optics_Ctrl_ctx &c : card.controller)
    for (uint32_t q : c.quad_speed) check(q == OPTICS_QUAD_SPEED_25G, "quad speed code 1 at start");

  const optics_ctx &p3 = c0.optics[3];
  check(p3.port == 3 && p3.controller == &c0, "port 3 record");
  // The bo=5 of the card text lands in default_bo_type. bo_type is a separate field and still
  // holds 0 after start-up.
  check(p3.port_mode == 1 && p3.default_bo_type == 5 && p3.bo_type == 0, "port words copied, bo_type 0");
  check(p3.pd_port_ops[OPTICS_PORT_OP_PORT_INIT] != nullptr, "port operations copied");
  check(p3.alarm_flags == ctx->restart_data->card[2].port_alarm_flags[0][3], "port fault flags in the block");
  check(p3.restart_rec == &ctx->restart_data->card[2].port_restart[0][3], "port restart record in the block");
  // Port records are indexed by the port's own number, not by its offset from start_port. With
  // start 4 and 8 ports the range is 4 to 11, so these two checks test both ends and the next one
  // tests ports 3 and 12 just outside.
  check(c1.optics[4].controller == &c1 && c1.optics[11].controller == &c1, "ctrl 1 ports 4-11 built");
  check(c1.optics[3].controller == nullptr && c1.optics[12].controller == nullptr, "ports outside the range");
  check(c0.phy[1].idx == 1 && c0.phy[1].controller == &c0 &&
            c0.phy[1].alarm_flags == ctx->restart_data->card[2].phy_alarm_flags[0][1],
        "PHY records");

  check(card.alarm_pm_ready == 1, "coherent records given");
  // The loop runs over the full optics arrays and not over the 16 and 8 ports described, because
  // the coherent pointers are expected on unused port records as well.
  bool all = true;
  for (const Optics_Ctrl_ctx *c : {&c0, &c1})
    for (const optics_ctx &p : c->optics) all = all && p.coh_cfg && p.dsp_cfg && p.hw_status;
  check(all, "coh_cfg, dsp_cfg and hw_status for all 104 ports of both controllers");
  // Port 100 lies outside both port ranges, so this also shows that the locks of unused records
  // are set up. The const is cast away because locking changes the mutex.
  optics_ctx &lockp = const_cast<optics_ctx &>(c1.optics[100]);
  // The second lock by the same thread must return EDEADLK. With a default mutex it could block
  // for good, and with a recursive one it would succeed. Since it fails, a single unlock is enough
  // to release the mutex.
  check(pthread_mutex_lock(&lockp.hw_status_lock) == 0 && pthread_mutex_lock(&lockp.hw_status_lock) == EDEADLK &&
            pthread_mutex_unlock(&lockp.hw_status_lock) == 0,
        "hw_status_lock is error-checking");

  check(ctx->restart_flag == 0 && ctx->ha_role == OPTICS_HA_ROLE_ACTIVE, "first start, active");
  check(ctx->pd_shmem_size == 8192 && ctx->pd_shmem != nullptr, "platform data block");
  check(ctx->main_evblock.evm == ctx->evh && ctx->main_evblock.size == 4096 && ctx->main_evblock.buffer,
        "main event block");

  // Expected name and size of each trace buffer: "optics" and "optics_inv" have 512 KiB (524288
  // bytes) and the other six 64 KiB (65536 bytes). Flags and directory are the same for all eight,
  // so the loop below checks them against constants.
  struct Buf {
    const char *name;
    size_t size;
  } bufs[] = {{"optics", 524288},    {"optics_err", 65536},     {"optics_inv", 524288},
              {"optics_inv_err", 65536}, {"optics_env", 65536}, {"optics_env_err", 65536},
              {"optics_periodic", 65536}, {"optics_alarms_pm", 65536}};
  for (const Buf &b : bufs) {
    check(ctrace_ctl_is_open(b.name) && ctrace_ctl_size(b.name) == b.size, std::string("buffer ") + b.name);
    check(ctrace_ctl_flags(b.name) == 0xb02 && std::string(ctrace_ctl_dir(b.name)) == "optics_driver_ctrace_dir",
          std::string("buffer flags/dir ") + b.name);
  }
  // Each text must match a full line of the "optics" buffer. "Creating the shmem the first time"
  // also shows that this child found no earlier restart memory.
  for (const char *t : {"Tarvo Optics Driver Version", "Optics dispatch init success", "Phy Timing Init Success",
                        "Calling Optics Driver PD init", "Done Optics Driver PD init", "Creating the shmem the first time",
                        "Done", "Optics Ptah Init done", "Optics pmengine Init done", "Inventory CPMI initialized",
                        "Card 2: Controller 1: invoking invdb_dom_pd_init", "PD Shmem size: 8192"})
    check(has_line("optics", t), std::string("trace: ") + t);
  // A failed inventory connection is part of the expected picture here: it is traced and start-up
  // still completes. The error text is taken from cerr_strerror, so the check follows the
  // library's wording for code 22.
  check(has_line("optics_inv_err", "INV connect failed, error " + std::string(cerr_strerror(22))), "INV trace");

  check(hostos_ptah_inits() == 1 && hostos_pm_inits() == 1, "alarm and PM engines of the card");
  check(hostos_fm_registration_count() == 1, "fault manager of the card");
  // The card has two controllers, yet one open is expected. A second one would mean the
  // description is opened per controller.
  check(hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN) == 1, "line-card description of controller 0");
  const optics_env_ctx *env = optics_env_ctx_of(2);
  check(env != nullptr && env->tree != nullptr && env->ctrl[0].cursor == -1 && env->ctrl[1].cursor == -1 &&
            env->ctrl[1].port_count == optics_get_driver_ctx()->card[2].controller[1].num_ports &&
            env->ctrl[1].ports != nullptr,
        "environment context and timer tree of the card, sensor records per controller");
  check(sysdb_registered("_.*/Breakout/breakout") && sysdb_registered("_.*/Speed/speed") &&
            node_servers_activated() == 1,
        "configuration and request server");
  check(!has_line("optics", "Inst 0, Port 0, non-coherent optics, alarm bitmaps cleared"),
        "no coherent re-push on a first start");
  check(proc_ready_logged(), "ready notified");
  // The count is read before the callback and compared after it, so only sends made by the
  // callback matter. && evaluates its left side first, which ensures the callback has run when the
  // count is read again.
  const uint64_t sends = hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_HANDLE);
  check(optics_im_resync_end_cb() == 0 && hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_HANDLE) == sends,
        "no resync end from the controller layer on a first start");

  // The simulated card hands back the record it was last given, so these checks look at what
  // start-up passed to the controller layer and not at what the driver stored for itself.
  optics_controller_hal_rec hal{};
  hostos_card_last_hal_rec(&hal);
  check(hal.card_oir_handler == optics_card_oir_handler && hal.resync_end_cb == optics_im_resync_end_cb &&
            hal.evm == ctx->evh && hal.empty == nullptr,
        "controller layer record");
  phy_tmg_lib_rec tmg{};
  hostos_card_last_tmg_rec(&tmg);
  check(tmg.evm == ctx->evh && tmg.kind == 2 && tmg.timing_cb != nullptr, "timing library record");

  loop_and_stop(check);
  struct stat st;
  char name[PATH_MAX];
  // Turns the platform's path into the name under which the host keeps the segment; only that name
  // can be passed to open. This has to follow loop_and_stop, since the marker is still there until
  // the stop.
  hostos_shm_name("/dev/optics_2_shmem", name, sizeof name);
  // ENOENT is required in addition to the failed open, because a segment that exists but cannot be
  // opened would fail as well and would not prove its removal.
  check(open(name, O_RDONLY) < 0 && errno == ENOENT, "a requested stop removes the restart marker");
  (void)st;
  return check.result();
}

// A card marked as not valid is an ordinary outcome: nothing is built and initialized stays 0, but
// no error is traced, the restart memory is opened and readiness is reported. That sets it apart
// from pd_init in traced_failure, where readiness is withheld.
LC_CHILD(no_card) {
  Checks check;
  if (select_card(kInvalidCard) != 0) return 100;
  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  check(ctx->num_cards == 0 && ctx->card[0].present == 0 && ctx->initialized == 0, "no card built");
  check(has_line("optics", "Card Cfg is not valid"), "trace");
  check(!has_line("optics_err", "Optics Driver initialization failed, rc=0"), "not a failure");
  check(proc_ready_logged(), "the rest of start-up ran");
  check(ctx->restart_data != nullptr, "restart memory opened");
  loop_and_stop(check);
  return check.result();
}

// Counts beyond the records: the card stays absent and start-up goes on as if nothing failed.
// What a start that ends on a card beyond the records leaves behind, looked at as the process exits.
std::string g_refused_want;
// Registered with atexit because start-up ends the process itself here, so no statement after
// startup() could do the checking. A handler takes no arguments, which is why the expected trace
// line is passed through g_refused_want.
void refused_counts_at_exit() {
  Checks check;
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  check(has_line("optics_err", g_refused_want), "trace: " + g_refused_want);
  check(ctx->card[0].present == 0 && ctx->num_cards == 0 && ctx->initialized == 0, "card not built");
  check(optics_get_card_idx_by_slot(OPTICS_PD_KEY(0, ctx->card[0].slot)) == -1, "no lookup finds it");
  check(strstr(optics_card_refusal(), "the records hold") != nullptr, std::string("reason: ") + optics_card_refusal());
  check(!has_line("optics_err", "Optics Driver Ctx init failed"), "R unchanged");
  check(!proc_ready_logged(), "never reported ready");
  // _exit replaces the status start-up ended with, and calling exit again from an exit handler
  // would be undefined. 42 tells the parent that the handler ran and each check held; a plain 0
  // could not be told from an ordinary exit.
  _exit(check.result() == 0 ? 42 : check.result());
}

// The argument selects which limit is exceeded. Each branch prepares a card and the exact trace
// its refusal must leave; an unknown argument ends with 100.
LC_CHILD(refused_counts) {
  const std::string which = args.empty() ? "" : args[0];
  if (which == "controllers") {
    if (select_card(kOneCtrlCard) != 0) return 100;
    // The output is first built from the one-controller text and its card fields are then set
    // again with another controller count. Static storage keeps it valid until the process has
    // ended, through the exit handlers too.
    static optics_pd_init_output out;
    char err[128];
    if (hostos_card_build_output(kOneCtrlCard, strlen(kOneCtrlCard), &out, err, sizeof err) != 0) return 100;
    // The last argument makes it 17 controllers, one more than the 16 named in the expected
    // refusal. Only one controller is described, so the count must be refused before the entries
    // behind it are used.
    hostos_card_out_set_card(&out, 1, 0, 0x3e8, 1, 17);
    hostos_card_set_next_output(&out, 0);
    g_refused_want = "Optics PD has 17 controllers.  We only support a max of 16";
  } else if (which == "ports") {
    if (select_card(kPortOverflowCard) != 0) return 100;
    g_refused_want = "Ctrl 0: Optics PD has 5 optical ports, starting at 100, per controller. We only support a max "
                     "of 104, starting at 0";
  } else if (which == "phys") {
    if (select_card(kPhyOverflowCard) != 0) return 100;
    g_refused_want = "Ctrl 0: Optics PD has 33 retimers per controller. We only support a max of 32";
  } else {
    return 100;
  }
  // Registered only after the set-up has succeeded. A set-up failure above returns 100 without
  // this handler, which would otherwise put its own status in place of the 100.
  atexit(refused_counts_at_exit);
  startup({"optics_driver_0"});
  return 101;  // start-up must not go on
}

// Failures that are traced while start-up goes on.
LC_CHILD(traced_failure) {
  // One case per process: find the expectations by name, arrange the matching failure, run
  // start-up, then compare traces, card and readiness. The failure has to be arranged before
  // startup(), because the step that is to fail runs inside it.
  Checks check;
  const std::string which = args.empty() ? "" : args[0];
  if (select_card(kOneCtrlCard) != 0) return 100;
  // card_built and ready are separate because failures strike at different points. With "pd_init"
  // neither holds, with "sysdb" the card exists but readiness is withheld, and with "timing" both
  // hold in spite of the traced error.
  struct Case {
    const char *name;
    const char *buf;
    std::vector<std::string> lines;
    bool card_built;
    bool ready;
  };
  // A new case needs three things: a row here, the injection further down under the same name, and
  // the name in the parent's list in OtherFailuresAreTracedAndStartUpGoesOn. Equal codes do not
  // mean equal outcomes: "pme" and "board_type" both end with rc=5, but only the first still
  // reports ready.
  const Case cases[] = {
      {"pd_init", "optics_err",
       {"Optics Driver PD init failed.  rc 0x5", "Optics Driver Ctx init failed",
        "Optics Driver initialization failed, rc=5"},
       false, false},
      {"timing", "optics_err", {"Timing lib init failed: rc:5"}, true, true},
      {"fpd", "optics_err", {"Optics Driver PD FPD init failed.rc 0x5"}, true, true},
      {"hal", "optics_err", {"Optics hal init failed rc 5"}, true, true},
      {"sysdb", "optics_err", {"Optics SysDB init failed", "Optics Driver initialization failed, rc=22"}, true, false},
      {"sysdb_lib", "optics_err", {"Optics SysDB init failed"}, true, false},
      {"srv", "optics_err", {"Optics srv : Unable to activate service optics_srv "}, true, true},
      {"pme", "optics_err", {"Optics pmengine init failed: rc5", "Optics Driver initialization failed, rc=5"}, true,
       true},
      {"board_type", "optics_err", {"Failed get the board type revision", "Optics Driver initialization failed, rc=5"},
       true, false},
      {"forged_marker", "optics_err",
       {"shared mem open failed", "Failed to initialize shared memory", "Optics Driver Ctx init failed",
        "Optics Driver initialization failed, rc=12"},
       true, false},
  };
  const Case *c = nullptr;
  for (const Case &k : cases)
    if (which == k.name) c = &k;
  // An unknown name, for example a typing error in the parent's list, ends as a set-up failure
  // instead of running a start-up with nothing injected.
  if (c == nullptr) return 100;

  // The injected 5 must reappear in the traces: as "rc 0x5" from the step itself and as "rc=5" in
  // the final result. The last argument 1 limits the failure to one call, whereas
  // HOSTOS_CTL_UNTIL_CLEARED keeps it in place.
  if (which == "pd_init")
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_PD_INIT), HOSTOS_CTL_ANY, 5, 0, 1);
  if (which == "timing")
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_TMG_INIT), HOSTOS_CTL_ANY, 5, 0, 1);
  if (which == "fpd")
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_FPD_INIT), HOSTOS_CTL_ANY, 5, 0, 1);
  if (which == "hal")
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_HAL_INIT), HOSTOS_CTL_ANY, 5, 0, 1);
  if (which == "sysdb")  // the interface binding, the first step of the configuration registrations
    hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BIND, hostos_ctl_key_name("/cfg/if/act/"), 22, 0, HOSTOS_CTL_UNTIL_CLEARED);
  // Here the library is missing altogether rather than one call failing, so the table asks only
  // for the general SysDB trace and names no result code.
  if (which == "sysdb_lib" && hostos_sysdb_ctl_set_lib_present(0) != 0) return 100;
  if (which == "srv")
    hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_ACTIVATE, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
  if (which == "forged_marker") {
    // A marker segment anyone could have written: refused, so start-up does not trust a restart it cannot prove.
    const int fd = hostos_shm_open("/dev/optics_0_shmem", O_RDWR | O_CREAT, 0600);
    // The marker value itself is the right one, so the refusal must come from something else about
    // the segment, which is only 8 bytes long and has mode 0666. The restart_paths child writes
    // the same marker in a full segment with mode 0600 and is accepted.
    const uint64_t marker = OPTICS_RESTART_MAGIC;
    // The mode is set with fchmod because the mode given at creation is reduced by the umask: with
    // a common umask of 022, asking open for 0666 would leave 0644. The || chain stops at the
    // first step that fails.
    if (fd < 0 || ftruncate(fd, 8) != 0 || pwrite(fd, &marker, 8, 0) != 8 || fchmod(fd, 0666) != 0) return 100;
    close(fd);
  }
  if (which == "board_type") {
    // No board type in the output: the platform is asked, and its failure becomes the result.
    static const char nobt[] = "card slot=1 admin_evm=0\nctrl 0 start=0 ports=4 phys=1\n";
    // Replaces the card chosen at the top of the child. The difference from kOneCtrlCard that
    // matters is the absent board_type.
    if (select_card(nobt) != 0) return 100;
    hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY, 5, 0, 1);
  }
  if (which == "pme") {
    // The PM engine runs only for cards with coherent records.
    static const char coh[] = "card slot=1 coherent=1 admin_evm=0\nctrl 0 start=0 ports=4 phys=1\n";
    // Also replaces the first card: coherent=1 gives it the records without which the PM engine
    // would not be started, and the injected failure would then never be met.
    if (select_card(coh) != 0) return 100;
    hostos_pm_ctl_fail(HOSTOS_PM_OP_INIT, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
  }

  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (const std::string &l : c->lines) check(has_line(c->buf, l), "trace: " + l);
  if (which == "forged_marker") check(ctx->restart_flag == 0, "a refused marker never makes a restart");
  check((ctx->card[0].present == 1) == c->card_built, "card built or not");
  // Compared for equality, so a readiness report that should have been withheld fails the check
  // just as a missing one does.
  check(proc_ready_logged() == c->ready, "ready notified or not");
  loop_and_stop(check);  // start-up always reaches the main loop
  if (which == "sysdb_lib") hostos_sysdb_ctl_set_lib_present(1);  // the run directory is the next case's too
  return check.result();
}

// The platform's FPD operation sets: both are kept, and the FPD code starts when either set can program a flash;
// with neither, start-up says so and starts nothing.
void fake_fpd_op(void) {}
// Reporting zero instances makes the FPD code skip the FPGA, which leaves the "Skip inst" trace
// checked below. The function is passed on through a cast to the general function type and has to
// be called with its real signature.
int no_fpga_instances(uint32_t) { return 0; }

LC_CHILD(fpd) {
  // The argument decides which of the two sets gets a programming operation: "none", "fpga" or
  // "module". Start-up itself must succeed and report ready in each case.
  Checks check;
  const std::string which = args.empty() ? "" : args[0];
  if (select_card(kOneCtrlCard) != 0) return 100;
  optics_pd_fpd_output out{};
  out.fpga.get_flash_id = fake_fpd_op;  // present in every case: only the programming slot decides
  out.fpga.get_instance_count = reinterpret_cast<optics_pd_any_fn>(no_fpga_instances);
  if (which == "fpga") out.fpga.flash_program = fake_fpd_op;
  if (which == "module") out.module.flash_program = fake_fpd_op;
  hostos_card_set_fpd_output(&out);
  const bool devices = which != "none";
  startup({"optics_driver_0"});
  // Entry 0 is the FPGA set and entry 1 the module set. memcmp compares whole sets, including the
  // slots left null by out{}, so a set that arrives only in part is noticed.
  check(memcmp(&optics_fpd_devs()->fpd_info[0], &out.fpga, sizeof out.fpga) == 0, "FPGA operation set kept");
  check(memcmp(&optics_fpd_devs()->fpd_info[1], &out.module, sizeof out.module) == 0, "module operation set kept");
  // Comparing with !devices tests both directions: for "none" the trace must be present, and for
  // the other two it must be absent.
  check(has_line("optics", "Optics Driver No PD FPD init") == !devices, "no-FPD trace");
  // Also expected for "module", where the FPGA set has no programming operation: once the FPD code
  // runs at all it visits the FPGA entry, fpd_type 0, and finds no instance.
  check(has_line("optics", "Skip inst = 0, fpd_type = 0,FPGA inst not valid") == devices, "FPGA instances");
  check((hostos_evm_find("optics-fpd-levm") != nullptr) == devices, "FPD threads and their event manager");
  check(proc_ready_logged(), "ready notified");
  loop_and_stop(check);
  return check.result();
}

// A restart marker left by an earlier run: the coherent defaults are pushed again, unless the platform reports a
// reload, which also skips the inventory servicers.
LC_CHILD(restart_paths) {
  // Both variants start from the same kind of valid marker, and restart_flag must be 1 in both.
  // Only the platform's reload report tells them apart, so differences in the traces can be put
  // down to it.
  Checks check;
  const std::string which = args.empty() ? "" : args[0];
  if (which != "restart" && which != "reload") return 100;
  const bool reload = which == "reload";
  // coherent=1 is needed in both variants because the re-push belongs to cards with coherent
  // records. The text must stay on one line up to the "\n", so pd_reload=1 is inserted before it.
  const std::string card = std::string("card slot=1 coherent=1 admin_evm=0") + (reload ? " pd_reload=1" : "") +
                           "\nctrl 0 start=0 ports=4 phys=1\n";
  if (select_card(card.c_str()) != 0) return 100;
  // The marker segment an earlier run left: the marker at offset 0, the layout's header behind it.
  const int fd = hostos_shm_open("/dev/optics_0_shmem", O_RDWR | O_CREAT, 0600);
  // The segment starts out as zeros, as a run that recorded no faults would leave it. The 8 that
  // sets the size must be the same 8 given to optics_shmem_hdr_fill, or header and length would
  // disagree.
  std::vector<uint8_t> seg(OPTICS_SHMEM_SEG_SIZE(8), 0);
  const uint64_t marker = OPTICS_RESTART_MAGIC;
  memcpy(seg.data(), &marker, 8);
  optics_shmem_hdr_fill(seg.data(), 8);
  // Everything is written in one call, and a short write counts as a failed set-up: a truncated
  // segment might be refused, and the child would then test the wrong path.
  if (fd < 0 || pwrite(fd, seg.data(), seg.size(), 0) != (ssize_t)seg.size()) return 100;
  close(fd);

  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  check(ctx->restart_flag == 1 && has_line("optics", "restart_flag=true"), "the marker makes a restart");
  check(ctx->card[0].present == 1 && ctx->card[0].alarm_pm_ready == 1, "coherent card built");
  // has_line adds 0 or 1 for each of ports 0 to 3, so the sum is at most 4. The later test for
  // pushes >= 4 therefore needs the trace of every port, and a reload needs none.
  uint64_t pushes = 0;  // ports whose (non-coherent) defaults were pushed again
  for (int port = 0; port < 4; port++)
    pushes += has_line("optics", "Inst 0, Port " + std::to_string(port) + ", non-coherent optics, alarm bitmaps cleared");
  if (reload) {
    check(has_line("optics", "Need to handle gracefully reload"), "reload path");
    check(pushes == 0, "no coherent re-push on a reload");
    check(!has_line("optics", "Start initializing inventory servicers"), "no inventory servicers on a reload");
    check(ctx->ha_role == 0, "a numbered instance leaves the role to the process manager on a reload");
    check(proc_ready_logged(), "ready notified");
  } else {
    check(pushes >= 4, "coherent defaults pushed again for the ports in use");
    check(has_line("optics", "Inventory CPMI initialized"), "inventory servicers");
    check(ctx->ha_role == OPTICS_HA_ROLE_ACTIVE, "active");
    // The controller layer's resync-end callback asks the library to end the interface manager's resync; a
    // failure is traced with the library's code.
    const uint64_t sends = hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_HANDLE);
    // Either result is accepted, since the simulated library decides it. What must hold in both
    // cases is the one send; after that a failure has to be traced with its code, and a success
    // has to be remembered.
    const int rc = optics_im_resync_end_cb();
    check(hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_HANDLE) == sends + 1, "one resync end asked of the library");
    if (rc != 0) {
      check(has_line("optics_err", "optics_driver_trigger_im_resync_end() failed, rc=" + std::to_string(rc)),
            "trace: optics_driver_trigger_im_resync_end() failed, rc=" + std::to_string(rc));
    } else {
      // The count is still compared with sends + 1, the value after the first call, so a second
      // send would be noticed even though the callback returns 0.
      check(optics_im_resync_end_cb() == 0 && hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_HANDLE) == sends + 1,
            "once ended, a second call does nothing");
    }
  }
  loop_and_stop(check);
  return check.result();
}

// The main loop blocks again after EINTR.
LC_CHILD(loop_eintr) {
  // The three failures are set for the main event manager, whose handle exists only after
  // start-up, so the injection comes after startup() and cannot disturb it. A loop that took EINTR
  // for an error would not return 0.
  Checks check;
  if (select_card(kOneCtrlCard) != 0) return 100;
  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(ctx->evh), EINTR, 0, 3);
  loop_and_stop(check);
  return check.result();
}

// The default simulated card as `make run` starts it: its controller initialised, the bulk create of its
// interfaces sent to the interface manager, and the SecY driver told.
LC_CHILD(default_card_bring_up) {
  // Follows one bring-up through its partners: the controller operation on the card, the create
  // request to the interface manager, the module states, the SecY record, and last the boot-time
  // traces.
  Checks check;
  if (select_card(hostos_card_default_text()) != 0) return 100;
  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx &card = ctx->card[0];
  const Optics_Ctrl_ctx &c0 = card.controller[0];
  check(card.present == 1 && c0.present == 1 && c0.init_done == 1, "controller 0 initialised");
  check(hostos_card_log_count(HOSTOS_CARD_CTRL_OP, 5, 0, -1) == 1, "ctrl_init called once");
  check(hostos_im_ctl_calls(HOSTOS_IM_CALL_SEND_BY_NAME) >= 1, "the bulk create went to the interface manager");
  // op_list and create_req are tested before they are followed, so a create that was never started
  // gives a failed check and not a crash. A bulk_count of at least 36 shows that the ports travel
  // in one request.
  check(c0.optics[0].op_list != nullptr && c0.optics[0].op_list->create_req != nullptr &&
            c0.optics[0].op_list->create_req->bulk_count >= 36,
        "one create for the 36 ports, started");
  // Port 0 and port 4 are chosen because the default card differs there, with a module in one and
  // none in the other. Both outcomes of the presence read are thus seen.
  check(OPTICS_STATE_IS_PRESENT(c0.optics[0].state) && c0.optics[4].state == OPTICS_STATE_NO_MODULE,
        "module presence read");
  optics_secy_init_rec secy{};
  hostos_card_last_secy_rec(&secy);
  check(secy.num_controllers == 1 && secy.num_ports[0] == 36, "SecY record");
  bool initialised = false, created = false;
  // The two flags collect matches over the whole list, so other boot-time traces may stand before,
  // between or behind the two that are wanted, in any order.
  for (size_t i = 0; i < ctrace_ctl_epm_count(); ++i) {
    int kind = 0;
    char text[128];
    // The call on the left of || fills kind and text before kind is tested on the right. Entries
    // that cannot be read and entries of another kind are skipped.
    if (ctrace_ctl_epm(i, &kind, text, sizeof text) < 0 || kind != 1) continue;
    initialised = initialised || std::string(text) == "Slot 0 Ctrl 0 Initialized";
    created = created || std::string(text) == "Slot 0 Optics controller create success";
  }
  check(initialised && created, "boot-time traces of the controller");
  loop_and_stop(check);
  return check.result();
}

// The hooks a lower part calls into a higher one are handed down by start-up's wiring alone: a fresh process has
// none of them (nothing registers itself as the program loads), and after start-up each holds its owner's
// function, wired part by part from the ground up, one trace line each.
LC_CHILD(part_hooks) {
  Checks check;
  // Has to be the first step of the child: once startup() has run, a hook that was set by a static
  // initialiser could no longer be told from one set by the wiring.
  check(optics_faults_get_chkpt_writer() == nullptr && optics_lookup_get_dsp_handle_reader() == nullptr &&
            optics_caps_get_coherent_fill() == nullptr && optics_ptah_get_env_poller() == nullptr &&
            optics_fw_get_module_event() == nullptr && optics_op_queue_get_proxy_resume() == nullptr &&
            optics_notify_get_server_senders() == nullptr && optics_notify_get_client_senders() == nullptr &&
            optics_op_queue_get_drained_cb() == nullptr && optics_srv_get_uninit() == nullptr &&
            optics_srv_get_cfg_init() == nullptr,
        "no hook before start-up");
  if (select_card(hostos_card_default_text()) != 0) return 100;
  startup({"optics_driver_0"});
  check(optics_faults_get_chkpt_writer() == optics_chkpt_save_pfm_alarm, "fault flags' checkpoint writer");
  check(optics_lookup_get_dsp_handle_reader() != nullptr, "CoherentDSP handle reader");
  check(optics_caps_get_coherent_fill() == optics_coh_dsp_fill_capabilities, "coherent capability fill");
  check(optics_ptah_get_env_poller() == optics_lib_env_inv_poller, "alarm poll's DOM poller");
  check(optics_fw_get_module_event() != nullptr, "firmware reset's module events");
  const optics_server_senders *srv = optics_notify_get_server_senders();
  // The table pointer is tested before its members are read, so an unwired hook shows up as a
  // failed check.
  check(srv != nullptr && srv->driver_state == optics_srv_send_driver_state &&
            srv->card_down_done == optics_srv_card_down_reply,
        "request server's sends");
  check(optics_op_queue_get_proxy_resume() != nullptr, "proxied port-mode answer");
  check(optics_notify_get_client_senders() == optics_dispatch_client_senders(), "dispatcher's client walks");
  check(optics_op_queue_get_drained_cb() == optics_driver_shutdown_check, "queue's drained check");
  check(optics_srv_get_uninit() == optics_driver_uninit, "card-down shutdown");
  check(optics_srv_get_cfg_init() == optics_sysdb_and_edm_init, "port-mode sync's configuration registrations");

  // The order is part of the expectation. A part added to the wiring needs its line here, at the
  // place where it is wired.
  const std::vector<std::string> documented = {
      "Wired the checkpoint hooks",   "Wired the coherent hooks",       "Wired the environment hooks",
      "Wired the insertion hooks",    "Wired the request server hooks", "Wired the request server commands hooks",
      "Wired the dispatcher hooks",   "Wired the start-up hooks"};
  std::vector<std::string> wired;
  // rfind with position 0 can match only at the start of the line, so this is a test for the
  // prefix. Other traces between the wiring lines do not disturb the order collected.
  for (const std::string &l : trace_lines("optics"))
    if (l.rfind("Wired the ", 0) == 0) wired.push_back(l);
  // Comparing the vectors checks three things at once: a missing line, a line that appears twice
  // and a changed order each make them differ.
  check(wired == documented, "the parts wired once each, from the ground up");
  loop_and_stop(check);
  return check.result();
}

// The interface manager answers the bulk create with the handles it gave; once its reply is handled, every port
// of the default card holds the handle the manager's table has under the port's interface.
LC_CHILD(default_card_handles) {
  Checks check;
  if (select_card(hostos_card_default_text()) != 0) return 100;
  startup({"optics_driver_0"});
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Lets the waiting events, the manager's reply among them, be handled here without entering the
  // blocking main loop. The handles below may be read only after this.
  hostos_evm_run_until_idle(ctx->evh);
  const Optics_Ctrl_ctx &c0 = ctx->card[0].controller[0];
  check(c0.present == 1 && c0.num_ports == 36, "the default card's 36 ports");
  std::vector<uint32_t> seen;
  // p is the port's own number, as in the record array, so it starts at start_port. The second
  // bound keeps the index inside the array even if a wrong port count got this far.
  for (uint32_t p = c0.start_port; p < (uint32_t)c0.start_port + c0.num_ports && p < OPTICS_MAX_PORTS; ++p) {
    const uint32_t ifh = c0.optics[p].ifhandles[0];
    hostos_im_intf row{};
    // A handle of 0 means none was stored, so it is not looked up. row is filled by hostos_im_get,
    // and its name is looked at only when that succeeded.
    const bool known = ifh != 0 && hostos_im_get(ifh, &row) == 0;
    check(known, ("port " + std::to_string(p) + " has the manager's handle").c_str());
    if (known) check(row.name[0] != '\0', "the handle names an interface");
    // Unknown handles are stored too, so two ports left at 0 also fail the uniqueness check that
    // follows.
    seen.push_back(ifh);
  }
  // Sorting brings equal handles next to each other, which is the only place adjacent_find looks.
  std::sort(seen.begin(), seen.end());
  check(std::adjacent_find(seen.begin(), seen.end()) == seen.end(), "one handle per port");
  // Together with the unique handles this rules out surplus rows: 36 ports must have led to
  // exactly 36 interfaces, not to 36 and some leftovers.
  check(hostos_im_count() == c0.num_ports, "one interface per port in the manager's table");
  check(hostos_im_replies_pending() == 0, "every reply handled");
  loop_and_stop(check);
  return check.result();
}

// ---- parent-side tests ----

class StartupTest : public lctest::HostosTest {
 protected:
  // Prepares the parent process, in which the tests of the command line and the input record run
  // directly. The driver context is shared by the whole process, so it has to be cleared for each
  // test.
  void SetUp() override {
    HostosTest::SetUp();
    // With this style a death test runs the program anew for its child instead of continuing from
    // a fork. The tests that set "fast" override it in their own body, after this has run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A card named in the environment of whoever runs the tests could otherwise take the place of
    // the cards described here, in children as well, since they inherit the environment.
    unsetenv("HOSTOS_CARD");
    optics_driver_ctx_reset_records();
  }
  // The reverse order of SetUp: the driver's records are cleared while the base fixture is still
  // in place.
  void TearDown() override {
    optics_driver_ctx_reset_records();
    HostosTest::TearDown();
  }
};

// run_child runs the LC_CHILD entry of that name in a process of its own and gives back its exit
// status: 0 when its checks held, 100 when its set-up failed.
TEST_F(StartupTest, ValidCardIsBuiltFromThePlatformOutput) { EXPECT_EQ(0, lctest::run_child("valid_card")); }

TEST_F(StartupTest, InvalidCardBuildsNoCardAndStartUpGoesOn) { EXPECT_EQ(0, lctest::run_child("no_card")); }

// The exit hook answers 42 when every check held.
TEST_F(StartupTest, CountsBeyondTheRecordsLeaveTheCardAbsentAndEndTheStart) {
  for (const char *which : {"controllers", "ports", "phys"})
    EXPECT_EQ(42, lctest::run_child("refused_counts", {which})) << which;
}

TEST_F(StartupTest, PlatformFpdOperationsStartTheFpdCodeOnlyWhenAFlashCanBeProgrammed) {
  for (const char *which : {"none", "fpga", "module"}) EXPECT_EQ(0, lctest::run_child("fpd", {which})) << which;
}

TEST_F(StartupTest, OtherFailuresAreTracedAndStartUpGoesOn) {
  // The names must match the rows of the table in the traced_failure child. Each one gets a fresh
  // process, so an injected failure cannot reach the next case, and the name is printed when one
  // fails.
  for (const char *which :
       {"pd_init", "timing", "fpd", "hal", "sysdb", "sysdb_lib", "srv", "pme", "board_type", "forged_marker"})
    EXPECT_EQ(0, lctest::run_child("traced_failure", {which})) << which;
}

TEST_F(StartupTest, RestartPushesCoherentDefaultsAgainUnlessThePlatformReportsAReload) {
  for (const char *which : {"restart", "reload"}) EXPECT_EQ(0, lctest::run_child("restart_paths", {which})) << which;
}

TEST_F(StartupTest, MainLoopBlocksAgainAfterEintr) { EXPECT_EQ(0, lctest::run_child("loop_eintr")); }

TEST_F(StartupTest, TheDefaultCardCreatesItsInterfaces) { EXPECT_EQ(0, lctest::run_child("default_card_bring_up")); }

TEST_F(StartupTest, StartUpWiresEveryPartHookInOrder) { EXPECT_EQ(0, lctest::run_child("part_hooks")); }

TEST_F(StartupTest, EveryInterfaceOfTheDefaultCardGetsItsHandle) {
  EXPECT_EQ(0, lctest::run_child("default_card_handles"));
}

// Option values follow the C prefixes: "010" is octal and gives 8, "0177777" gives 65535, and
// "0x12" gives 18. The instance in the program name is read differently, as decimal, so "05" gives
// 5. "-c12" shows a value joined to its option.
TEST_F(StartupTest, OptionsAreBaseZeroNumbersAndReachOnlyTheBoardRecord) {
  struct Case {
    std::vector<std::string> argv;
    uint32_t c;
    uint16_t M, m;
    uint64_t p;
    bool instance_valid;
    uint32_t instance;
  } cases[] = {
      {{"optics_driver_3", "-M", "0x12", "-m", "0x34"}, 0, 0x12, 0x34, 0, true, 3},
      {{"/usr/sbin/optics_driver_0", "-c", "010", "-p", "0x123456789abcdef0"}, 8, 0, 0, 0x123456789abcdef0ull, true,
       0},
      {{"optics_driver_7", "-c", "4294967295", "-M", "65535", "-m", "0177777"}, 0xffffffffu, 0xffff, 0xffff, 0, true,
       7},
      {{"optics_driver_1", "-c12", "-p0"}, 12, 0, 0, 0, true, 1},
      {{"opticsmgr", "-c", "3"}, 3, 0, 0, 0, false, 0},
      {{"optics_driver_"}, 0, 0, 0, 0, false, 0},
      {{"optics_drive_4"}, 0, 0, 0, 0, false, 0},
      {{"optics_driver_05"}, 0, 0, 0, 0, true, 5},  // decimal, leading zeros allowed
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : std::string()));
    // The parsed options stay in the shared context, so without this a case that omits an option
    // would see the value of the case before it.
    optics_driver_ctx_reset_records();
    Argv a(c.argv);
    ASSERT_EQ(0, optics_parse_cmdline(a.argc(), a.argv()));
    const optics_driver_ctx *ctx = optics_get_driver_ctx();
    EXPECT_EQ(c.c, ctx->opt_c);
    EXPECT_EQ(c.M, ctx->opt_M);
    EXPECT_EQ(c.m, ctx->opt_m);
    EXPECT_EQ(c.p, ctx->opt_p);
    EXPECT_EQ(c.instance_valid ? 1u : 0u, ctx->instance_valid);
    EXPECT_EQ(c.instance, ctx->instance);

    optics_pd_init_input in;
    optics_pd_board_rec board;
    // The record is filled with a non-zero pattern first. Bytes that optics_fill_pd_input does not
    // write would still read 0xa5, which is what makes the later test for zeros meaningful.
    memset(&board, 0xa5, sizeof board);
    optics_fill_pd_input(&in, &board);
    // Without a valid instance the input must carry no board record, even though one was offered.
    // The fields are then not looked at.
    if (!c.instance_valid) {
      EXPECT_EQ(nullptr, in.board);
      continue;
    }
    ASSERT_EQ(&board, in.board);
    // The record is read by byte offset and not by member, so the test also fixes its layout:
    // instance at 0, zeros at 4 to 7, -c at 8, the -M and -m pair at 12 and -p at 16. memcpy
    // avoids any question of alignment.
    uint8_t bytes[24];
    memcpy(bytes, &board, sizeof bytes);
    uint32_t w0, w8, w12;
    uint64_t w16;
    memcpy(&w0, bytes + 0, 4);
    memcpy(&w8, bytes + 8, 4);
    memcpy(&w12, bytes + 12, 4);
    memcpy(&w16, bytes + 16, 8);
    EXPECT_EQ(c.instance, w0);
    EXPECT_EQ(0u, bytes[4] | bytes[5] | bytes[6] | bytes[7]);  // zeroed before it is filled
    EXPECT_EQ(c.c, w8);
    // -M takes the upper half of the word and -m the lower: 0x12 and 0x34 give 0x00120034. The
    // cast comes before the shift because a uint16_t is promoted to int, and 0xffff shifted by 16
    // would not fit in it.
    EXPECT_EQ(((uint32_t)c.M << 16) | c.m, w12);
    EXPECT_EQ(c.p, w16);
  }
}

// Each mistake is refused whole, with its reason and the usage, before any value is taken.
TEST_F(StartupTest, CommandLineMistakesAreRefusedWithTheUsage) {
  // The numeric cases sit just past each range: 0x10000 is 65536 for 16 bits, 4294967296 is 2^32,
  // and 18446744073709551616 is 2^64. says is null for the help cases, which have no reason to
  // report.
  struct Case {
    std::vector<std::string> argv;
    int rc;
    const char *says;
  } cases[] = {
      {{"optics_driver_1", "-x"}, OPTICS_CMDLINE_USAGE, "optics_driver: unknown option -x\n"},
      {{"optics_driver_1", "--bogus"}, OPTICS_CMDLINE_USAGE, "optics_driver: unknown option --bogus\n"},
      {{"optics_driver_1", "-c"}, OPTICS_CMDLINE_USAGE, "optics_driver: missing argument of option -c\n"},
      {{"optics_driver_1", "-c", "1", "stray"}, OPTICS_CMDLINE_USAGE, "optics_driver: unexpected argument stray\n"},
      {{"optics_driver_1", "-M", "0x10000"}, OPTICS_CMDLINE_USAGE, "optics_driver: -M 0x10000: not a 16-bit number\n"},
      {{"optics_driver_1", "-c", "4294967296"}, OPTICS_CMDLINE_USAGE, "-c 4294967296: not a 32-bit number"},
      {{"optics_driver_1", "-c", "junk"}, OPTICS_CMDLINE_USAGE, "-c junk: not a 32-bit number"},
      {{"optics_driver_1", "-p", "18446744073709551616"}, OPTICS_CMDLINE_USAGE, "not a 64-bit number"},
      // A number starts with a digit: blanks and signs before it (which strtoull would skip or wrap) are refused.
      {{"optics_driver_1", "-p", " -1"}, OPTICS_CMDLINE_USAGE, "-p  -1: not a 64-bit number"},
      {{"optics_driver_1", "-c", "+5"}, OPTICS_CMDLINE_USAGE, "-c +5: not a 32-bit number"},
      {{"optics_driver_1", "-m", "-1"}, OPTICS_CMDLINE_USAGE, "-m -1: not a 16-bit number"},
      {{"optics_driver_1", "-m", "\n3"}, OPTICS_CMDLINE_USAGE, "not a 16-bit number"},
      {{"optics_driver_1", "-c", "12", "--help"}, OPTICS_CMDLINE_HELP, nullptr},
      {{"optics_driver_1", "-h"}, OPTICS_CMDLINE_HELP, nullptr},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.argv[1]);
    optics_driver_ctx_reset_records();
    Argv a(c.argv);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Both output streams are captured around this one call, so the checks see just what the
    // parser printed.
    EXPECT_EQ(c.rc, optics_parse_cmdline(a.argc(), a.argv()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Usage that was asked for belongs on standard output and usage after a mistake on standard
    // error. For a mistake, standard output must also stay empty, so a caller reading it gets
    // nothing unexpected.
    const std::string &usage_stream = c.rc == OPTICS_CMDLINE_HELP ? out : err;
    EXPECT_NE(std::string::npos, usage_stream.find("usage: optics_driver_<n> [-c number]")) << usage_stream;
    if (c.says != nullptr) {
      EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    }
    if (c.rc == OPTICS_CMDLINE_USAGE) {
      EXPECT_EQ("", out);
    }
    const optics_driver_ctx *ctx = optics_get_driver_ctx();
    // Some lines hold a good value before the point where they end, such as "-c 1 stray" and "-c
    // 12 --help". Zero here shows that the 1 and the 12 were not stored on the way. opt_p is
    // tested separately.
    EXPECT_EQ(0u, ctx->opt_c | ctx->opt_M | ctx->opt_m);
    EXPECT_EQ(0u, ctx->opt_p);
  }
}

TEST_F(StartupTest, InputRecordCarriesTheCallbacksAndTheEventManager) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // A made-up address is enough because it is only passed on and compared. It must not be used as
  // an event manager, which is why evh is set back to null at the end of the test.
  ctx->evh = reinterpret_cast<void *>(0x1234);
  optics_pd_init_input in;
  // Starting from 0xff bytes makes a callback that was left out differ from the expected function,
  // and makes the null board pointer something the call really had to write.
  memset(&in, 0xff, sizeof in);
  optics_fill_pd_input(&in, nullptr);
  EXPECT_EQ(optics_pd_oir_cb, in.oir_cb);
  EXPECT_EQ(optics_pd_module_event_cb, in.module_event_cb);
  EXPECT_EQ(optics_pd_retimer_isr_cb, in.retimer_isr_cb);
  EXPECT_EQ(optics_inv_unregister_fru_all, in.fru_unregister_all);
  EXPECT_EQ(optics_get_port_bo_and_mode, in.get_port_bo_and_mode);
  EXPECT_EQ(optics_pd_npu_port_notify_cb, in.npu_port_notify_cb);
  EXPECT_EQ(optics_pd_hi_ber_isr_cb, in.hi_ber_cb);
  EXPECT_EQ(optics_pd_syslog_notify_cb, in.syslog_notify_cb);
  EXPECT_EQ(optics_pd_link_state_cb, in.link_state_cb);
  EXPECT_EQ(optics_get_quad_port_speed, in.get_quad_port_speed);
  EXPECT_EQ(optics_chkpt_save_pd_data, in.chkpt_save_pd_data);
  EXPECT_EQ(optics_pd_syslog_error_cb, in.syslog_error_cb);
  EXPECT_EQ(reinterpret_cast<void *>(0x1234), in.evm);
  EXPECT_EQ(nullptr, in.board);
  ctx->evh = nullptr;
}

// Fatal steps: a line on standard error and exit status 1.
// Every later open of the named trace buffer fails with err.
void fail_trace_open(const char *name, int err) {
  // The key limits the failure to the buffer of this name, so the other trace buffers open as
  // usual and the message must name the right one.
  hostos_ctrace_ctl_fail(HOSTOS_CTRACE_OP_OPEN, hostos_ctl_key_name(name), err, 0, HOSTOS_CTL_UNTIL_CLEARED);
}

// The fixture's process has no thread of its own, so a death test's child is a fork of it, in the state the fixture
// just set up: re-executing the whole program per case, as the fixture's default does, cost a sanitizer build
// about 1.5 s of process start-up per case.
TEST_F(StartupTest, FatalStepsEndTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // inject is a plain function pointer, so its lambdas must not capture anything. stderr_re is a
  // regular expression: a literal plus sign or parenthesis in a message has to be escaped, as in
  // "\\+1" and "\\(0x20\\)".
  struct Case {
    const char *name;
    void (*inject)();
    const char *prog;
    const char *stderr_re;
  } cases[] = {
      {"instance 9", [] {}, "optics_driver_9", "instance 9 from program name optics_driver_9 is out of range"},
      {"instance 8", [] {}, "/bin/optics_driver_8", "out of range"},
      // Numbers that an int would wrap into 0..7 (2^32 + 2) or that no integer holds; a negative one.
      {"instance 2^32 + 2", [] {}, "optics_driver_4294967298",
       "instance 4294967298 from program name optics_driver_4294967298 is out of range"},
      {"instance past 64 bits", [] {}, "optics_driver_99999999999999999999", "out of range"},
      {"instance -1", [] {}, "optics_driver_-1", "instance -1 from program name optics_driver_-1 is out of range"},
      // The instance is decimal digits to the end of the name; the name has no blank or control character and is
      // never cut.
      {"trailing characters", [] {}, "optics_driver_05x",
       "instance 05x from program name optics_driver_05x is not a decimal number"},
      {"a sign", [] {}, "optics_driver_+1", "instance \\+1 from program name optics_driver_\\+1 is not a decimal"},
      {"a blank", [] {}, "optics_driver_1 2", "program name contains a blank or control character \\(0x20\\)"},
      {"a leading blank", [] {}, "optics_driver_ 1", "blank or control character"},
      {"a newline", [] {}, "optics_driver_1\n", "blank or control character \\(0x0a\\)"},
      {"a long name", [] {}, "/sbin/optics_driver_1_with_a_name_far_longer_than_any_record_of_it_keeps_0",
       "program name optics_driver_1_with_a_name_far_lon.*is longer than 63 characters"},
      {"event manager",
       [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/dev/optics_driver_0"), ENOMEM, 0, 1); },
       "optics_driver_0", "optics_infra_init: ctx->evh is NULL\noptics_infra_init failed, err 0xe, exiting"},
      {"main buffer", [] { fail_trace_open("optics", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'wrapping' ctrace buffer\noptics_infra_init failed, err 0x5, exiting"},
      {"error buffer", [] { fail_trace_open("optics_err", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'error' ctrace buffer\n"},
      {"inv buffer", [] { fail_trace_open("optics_inv", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'inv' ctrace buffer\n"},
      {"inv error buffer", [] { fail_trace_open("optics_inv_err", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'inv error' ctrace buffer\n"},
      {"env buffer", [] { fail_trace_open("optics_env", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'env' ctrace buffer\n"},
      {"env error buffer", [] { fail_trace_open("optics_env_err", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'env error' ctrace buffer\n"},
      {"periodic buffer", [] { fail_trace_open("optics_periodic", 5); }, "optics_driver_0",
       "OPTICS: failed to initialize 'periodic' ctrace buffer\n"},
      {"alarms buffer", [] { fail_trace_open("optics_alarms_pm", 12); }, "optics_driver_0",
       "OPTICS: failed to initialize 'alarmspm' ctrace buffer\noptics_infra_init failed, err 0xc, exiting"},
      {"dispatcher",
       [] {
         // Attaching fails with EADDRINUSE, yet the expected exit line shows 0x16, which is 22.
         // The dispatcher step thus reports a code of its own and does not pass the injected one
         // on.
         hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EADDRINUSE, 0, HOSTOS_CTL_UNTIL_CLEARED);
       },
       "optics_driver_0",
       "optics_infra_init failed, err 0x16, exiting"},
      {"node identity",
       [] { hostos_platform_ctl_fail(hostos_platform_ctl_op("nodeid_extract_fields2"), HOSTOS_CTL_ANY, EINVAL, 0, 1); },
       "optics_driver_0", "optics_infra_init failed, err 0xe, exiting"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The card choice and the injection run inside the statement, in the forked child, so neither
    // touches the parent or the next case. exit(99) is reached only if start-up returned, and that
    // status then fails the test against the expected 1.
    EXPECT_EXIT(
        {
          select_card(kOneCtrlCard);
          c.inject();
          startup({c.prog});
          exit(99);
        },
        ::testing::ExitedWithCode(1), c.stderr_re);
  }
}

TEST_F(StartupTest, MainLoopEndsTheProcessWhenBlockingFails) {
  GTEST_FLAG_SET(death_test_style, "fast");  // as above
  // The injection needs the event manager's handle and therefore follows start-up. EIO stands for
  // a lasting error, in contrast to the EINTR of loop_eintr: here the loop must end the process
  // itself, so getting to exit(99) is a failure.
  EXPECT_EXIT(
      {
        select_card(kOneCtrlCard);
        startup({"optics_driver_0"});
        hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(optics_get_driver_ctx()->evh), EIO, 0, 1);
        optics_driver_main_loop();
        exit(99);
      },
      ::testing::ExitedWithCode(1), "event_block failed");
}

// ---- the real program ----

using optest::Program;

// Gives the permission bits of a segment under its host name. A segment that cannot be opened
// gives 0, which differs from the expected 0600, so a missing segment fails the check too. The
// mask removes the file type bits.
mode_t segment_mode(const char *platform) {
  char name[PATH_MAX];
  hostos_shm_name(platform, name, sizeof name);
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  close(fd);
  return st.st_mode & 0777;
}

// Four runs in a fixed order, each in its own block so that one Program object is gone before the
// next starts. The first three share instance 0 and so the same segments: what one run leaves
// behind decides what the next one reports.
TEST_F(StartupTest, RealRunsTellARestartFromAFirstStartAndStopCleanlyOnSignals) {
  {
    Program first("optics_driver_0");
    // The signal may be sent only after this line has appeared. Killed earlier, the process might
    // not have written its marker yet, and the second run would see a first start.
    ASSERT_TRUE(first.read_until("start-up done; serving")) << first.text;
    EXPECT_NE(std::string::npos, first.text.find("opticsmgr: restart memory: first start")) << first.text;
    EXPECT_NE(std::string::npos, first.text.find("opticsmgr:   controller 0: ports 0-35 (36), PHYs 2")) << first.text;
    EXPECT_NE(std::string::npos, first.text.find("opticsmgr: records: driver context ")) << first.text;
    // Read while the process is still serving, so both segments are in place. Both must be open to
    // their owner alone.
    EXPECT_EQ(0600u, segment_mode("/dev/optics_0_shmem"));
    EXPECT_EQ(0600u, segment_mode("/dev/optics_0_ea_shmem"));
    const int status = first.stop(SIGKILL);  // an abnormal end leaves the marker
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  {
    Program second("optics_driver_0");
    ASSERT_TRUE(second.read_until("start-up done; serving")) << second.text;
    EXPECT_NE(std::string::npos, second.text.find("restart marker found (process restart)")) << second.text;
    // SIGTERM has to lead to an orderly stop: the process exits with 0 instead of being ended by
    // the signal, and takes its marker away, which the third run then relies on.
    const int status = second.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second.text;
    EXPECT_NE(std::string::npos, second.text.find("opticsmgr: stopped")) << second.text;
  }
  {
    Program third("optics_driver_0");  // after a clean stop the next start is a first start
    ASSERT_TRUE(third.read_until("start-up done; serving")) << third.text;
    EXPECT_NE(std::string::npos, third.text.find("restart memory: first start")) << third.text;
    // SIGINT must be handled like SIGTERM, again with a normal exit of status 0.
    const int status = third.stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << third.text;
  }
  {
    Program bad("optics_driver_9");
    // The process ends without ever printing the text, so read_until is expected to report false.
    // Only then is the status collected and the reason looked up in the output.
    EXPECT_FALSE(bad.read_until("serving"));
    const int status = bad.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(std::string::npos, bad.text.find("out of range")) << bad.text;
  }
}

}  // namespace
