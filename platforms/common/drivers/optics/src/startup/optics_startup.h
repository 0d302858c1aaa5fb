/* Start-up of the optics manager in pieces, for main.cpp, tests and the fuzz target. */
#ifndef OPTICS_STARTUP_H
#define OPTICS_STARTUP_H

#include <stdint.h>

#include "hostos/optics_pd/optics_pd.h"
#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_PROG_PREFIX "optics_driver_"
#define OPTICS_MAIN_EVM_NAME_FMT "/dev/optics_driver_%d"
#define OPTICS_CTRACE_DIR "optics_driver_ctrace_dir"
#define OPTICS_CTRACE_FLAGS 0xb02u
#define OPTICS_MAIN_MSG_BUF_SIZE 4096
#define OPTICS_NO_INSTANCE_EXIT 1
#define OPTICS_USAGE_EXIT 2
#define OPTICS_CMDLINE_HELP 1
#define OPTICS_CMDLINE_USAGE (-2)
/* The instance lock under the run directory, held (flock, exclusive) for the life of the process. */
#define OPTICS_INSTANCE_LOCK_FMT "/var/run/optics_driver_%d.lock"

/* The first start-up step: options "c:M:m:p:" and -h/--help into the driver context, and the instance from a
 * program name beginning "optics_driver_" followed by decimal digits only. A number starts with a digit and is
 * read base 0 within the option's width. Returns 0; OPTICS_CMDLINE_HELP after printing the usage on standard
 * output; OPTICS_CMDLINE_USAGE (its reason and the usage on standard error) for an unknown option, a missing
 * option argument, a bad number or a word that is no option; -1 (a line on standard error) for a short name of 64
 * characters or more, one with a blank or control character, an instance that is not plain decimal digits or is
 * 8 or more. Start-up exits 0, OPTICS_USAGE_EXIT and OPTICS_NO_INSTANCE_EXIT for these. */
int optics_parse_cmdline(int argc, char **argv);
/* Why the last optics_driver_ctx_build left a described card absent (too many controllers, ports beyond the
 * records or too many PHYs), "" otherwise; start-up ends with exit status 1 and this reason. */
const char *optics_card_refusal(void);

/* Fills the platform layer's init input from the driver context; board is filled (zeroed first) and linked in
 * only when the program name gave an instance. */
void optics_fill_pd_input(optics_pd_init_input *in, optics_pd_board_rec *board);

/* Builds card[k] from a filled output record (restart data block already made), in named steps (platform data
 * block, platform words, card identity, controllers, card operations, ...). Returns R: 0, or 12/14/the
 * board-type lookup's code; a card with too many controllers, ports or PHYs is left absent, R unchanged, and
 * the reason kept for optics_card_refusal. */
int optics_driver_ctx_build(const optics_pd_init_output *out);
/* Context initialisation: platform layer init, restart memory, building. Returns R. */
int optics_driver_ctx_init(void);

/* Hands every hook a lower part calls into a higher one to its caller (the step "part hooks", right after the
 * trace buffers open): the parts from the ground up, one trace line "Wired the <part> hooks" each, in this order:
 * checkpoint (the fault flags' checkpoint writer), coherent (the CoherentDSP handle reader and the capability
 * fill), environment (the alarm poll's DOM poller), insertion (a firmware reset's module events), request server
 * (the notifications' sends), request server commands (a port-mode record's proxied answer), dispatcher (the
 * client-event walks), start-up (the queue's drained check, the card-down shutdown, the port-mode sync's
 * configuration registrations). Setting a hook again is harmless, so tests that start no manager call it too. */
void optics_wire_parts(void);

/* Walks the start-up steps in order (one table in optics_startup.cpp: each step's name, function and what its
 * failure does: end the process, be traced, or mark start-up failed so that the steps needing a working context
 * are skipped). Returns 0; a fatal step ends the process: exit status 0 after --help, 2 for a command-line
 * mistake, 1 otherwise (a refused program name or run directory, a damaged settings file, a card that does not
 * fit the records, an infrastructure failure). */
int optics_driver_startup(int argc, char **argv);
/* The main loop. Ends the process with exit status 1 when blocking fails; returns 0 once SIGINT or SIGTERM
 * (or optics_driver_request_stop) asked it to stop, after removing the restart marker and the EA segment. A stop
 * asked during start-up ends start-up after the step in progress. */
int optics_driver_main_loop(void);
/* Async-signal-safe: asks the main loop to return. */
void optics_driver_request_stop(void);

/* Controller layer's resync-end callback: ends the interface manager's resync once after a restart. */
int optics_im_resync_end_cb(void);
/* Starts the inventory thread and the environment polling of every present card: 0 or the failing code. */
int optics_inv_servicers_start(void);

/* The program: reads the command line, starts everything and runs the main loop. Returns only through exit. */
int optics_driver_main(int argc, char **argv);

/* Drops the process-local state that start-up and the restart memory keep (mappings, descriptors, the records),
 * so that a test can start again in the same process. */
void optics_driver_ctx_reset(void);

#ifdef __cplusplus
}

namespace optics {
/* Pieces of a controller's records that start-up and a board insertion build alike from the platform layer's
 * controller block (controller i of the output). */
/* The controller's identity (card, index), counts, words, operations, port threads, cage kinds (SFP56 apart) and
 * power budget from the block. */
void copy_ctrl_block(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t i, const optics_pd_ctrl_block &cb);
/* Port j's back pointer and number, operations (the further ones, the coherent word and the hardware-info path
 * only when coherent), position, nominal speed, port type, skip bytes and the controller-wide autonegotiation, FEC
 * and lane words from the block. */
void copy_port_block(Optics_Ctrl_ctx &ctrl, optics_ctx &p, uint32_t j, const optics_pd_ctrl_block &cb, bool coherent);
/* The block's ports and PHYs fit the records; false, traced, otherwise. */
bool ctrl_block_fits(const optics_pd_ctrl_block &cb, uint32_t i);
/* Every port's coherent configuration, DSP configuration and hardware-status records (kept when they exist) and
 * its error-checking hardware-status lock; false, traced, when memory ran short. */
bool coherent_port_records(Optics_Ctrl_ctx &ctrl);
/* The port's fault flags and restart record in the card's restart data (when there is one), set flags traced. */
void link_port_restart(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, optics_ctx &p);
/* The controller's PHY records from the block, with their fault flags. */
void build_phy_records(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, const optics_pd_ctrl_block &cb);
}  // namespace optics
#endif

#endif
