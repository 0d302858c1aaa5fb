/* Test control of the simulated card.
 *
 * The card's hardware (description, cages, module memory, callbacks, call log, injection) is libhostos's; the
 * platform layer over it is simplatform_optics (simplatform/), which reads modules through the transceiver drivers.
 * The controls that tell what that layer decoded or built (module reader and identity, port information, output
 * builder, status-read rendezvous, firmware operations) are defined there: a test of them links it. The layer's
 * own test state is reset with hostos_ctl_reset_all, the card's with hostos_card_ctl_reset.
 *
 * The card the platform layer reports comes from a card description text (format below). Unless a test selects
 * one, `optics_driver_pd_init` loads the file named by the environment variable HOSTOS_CARD, else the built-in
 * default card (the same text as hostos/sim/card/cards/default.card).
 *
 * Card description: one directive per line followed by key=value words; '#' starts a comment; numbers are
 * decimal, 0x hex or 0-led octal; lists are comma-separated; a port argument is a number or "first-last".
 *   card   slot= nodeid= board_type= board_rev= valid= coherent= pd_reload= defer_ctrl_init= no_default_2x100=
 *          platform_fault= (the platform fault value, output word 897,240) hw_type_gen= (897,252)
 *          lc_eid_by_name= (output word 4) port_speed_cap= (output word 16)
 *          bandwidth_check= (897,144) serdes_sharing= (897,180) non_strict_400g= (897,196)
 *          pending_breakout= (897,228) port_mode_sync_wait= (897,236)
 *          port_offset= (0-103: port_location_get names port p as p + offset; translate_slot_port reads it back)
 *          delete_coalescing= pd_shmem_size= admin_evm= lane_display= verify_v2= fan_temp= fan_value= power_mw=
 *          controllers=
 *   ctrl   <0-15> start= ports= phys= threads= early_cfg= power_budget= flex= pol_factor= fec= an=<32 hex digits>
 *          cages=sfp_plus,sfp_28,sfp_56,qsfp_28,qsfp_dd pd_hw_type= pi_hw_type=
 *          (controller words at 4, 56,040)
 *          board= (1: the controller of a pluggable board, left out of
 *          start-up's output and its controller count, described by optics_driver_controller_pd_init)
 *   port   <ctrl> <ports> speed= max_speed= speeds= alt_speeds= mode= bo= type= position= quad= quad_speed= skip_intf=
 *          skip2= autoneg= skip_port= coherent_word= hwinfo_path= breakouts= deleted_modes= bo_modes= serdes=
 *          run_speed= (card operation 26's answer) cap3= cap5= cap9= (card operation 27: answer,speed per query
 *          kind; another kind answers 0,0). Each operation exists only when some port line gives its key.
 *          mode_count= (what card operation 15, the port-mode port count, answers; the operation exists only when
 *          some port line gives it)
 *          media_type_supported= (0/1: card operation 6's answer; the operation exists only when a port line
 *          gives it, and answers 1 for the other ports)
 *          twox= twox_mode= (card operation 19, 2x-handling-needed: its answer without / with the fourth argument
 *          1; the operation exists only when some port line gives one of them, and answers 0 elsewhere)
 *          Card operation 2 (retimer breakout config) keeps the breakout per port (retimer_bo of the port
 *          information).
 *          config_mode= (0/1: card operation 7, the port configuration mode; exists only when a port line gives
 *          it) end_port= (card operation 9's end port of a group starting at the port; default the port + 1)
 *          mode_refuse= (new modes card operation 11 refuses for a group starting at the port, with the reason
 *          "Port mode <new> not supported on ports <start>-<end>"). quad= is the port's quad number + 1 (card
 *          operation 4); card operations 13, 14 and 10 (quad count: highest quad number + 2; the quad's first and
 *          last port, 0 for a quad without ports) exist only when some port line gives a quad. Card operation 16
 *          keeps each port's mode (port_mode of the port information), 8 (EMP data update) answers 0; port operation 46 answers the
 *          port's description mode=, 47 counts its calls (phy_disables)
 *          speed_hw_limited= (0/1: port operation 53's answer, nonzero = the port takes no speed configuration)
 *          pm_cfg_valid= (0/1, default 1: port operation 49's answer, whether the port-mode configuration is valid)
 *          debug_dump_size= (bytes: the port's debug dump text is padded with '.' to this size, within the buffer)
 *          lane_attr= (the lane byte port operation 28 gives; without the word it answers 95: use the default)
 *          eeprom_len= (at most 65536: port operation 25, EEPROM read, answers this many bytes when more than the
 *          module's 256 identity bytes; byte i beyond them is i & 0xff)
 *          skip_mirror= (the byte card operation 5, skip mirror port, answers; the operation exists only when some
 *          port line gives the word, the other ports answer 0)
 *          reinit_speeds= (port operation 34, set speed, answers 0, "re-initialise the module", for these speeds
 *          and 1 for others; without the word it answers 0 whenever the configured speed changes)
 *   module <ctrl> <ports> type= type_ext= (first_party= is the same word) speed= name= vendor= pn= sn= rev= unsupported= unknown= breakouts=
 *          kind=plain|sff8636|sff8472|cmis|cmis_coherent image=<file> app=host,media,lanes,options compliance=
 *          (the module memory behind the cage and its image; see "Module memory and the module reader" below)
 *   phy    <ctrl> <0-31> ports=
 *   rule   speed= slot= instance=
 * `controllers`, `start` and `ports` are written into the output as they stand (bytes), so a description can
 * hand start-up a count it must refuse. A bad line refuses the whole description with "line N: reason".
 *
 * Events (insertion, removal, module events, link state, interrupts) are delivered by calling the manager's
 * callbacks from its input record on the event manager the input record names, never on the test's thread. */
#ifndef HOSTOS_SIM_CARD_CTL_H
#define HOSTOS_SIM_CARD_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/card/card.h"

HOSTOS_BEGIN_DECLS

/* ---- Card selection ---- */

/* Selects the card described by the text for the next optics_driver_pd_init. 0, or 22 with "line N: reason" in
 * err (always terminated when errlen > 0); the selection is unchanged on error. */
HOSTOS_API int hostos_card_select_text(const char *text, size_t len, char *err, size_t errlen);
/* Same from a file (at most 1 MiB). 2 when it cannot be read. */
HOSTOS_API int hostos_card_select_file(const char *path, char *err, size_t errlen);
/* Only checks a description. */
HOSTOS_API int hostos_card_check_text(const char *text, size_t len, char *err, size_t errlen);
/* The built-in default description. */
HOSTOS_API const char *hostos_card_default_text(void);

/* ---- The NPU side's lines ----
 *   subif  <ctrl> <port>|be<bundle> <id 1-2147483647> vlan= inner= tpid=0x8100|0x88a8
 * A sub-interface <port>.<id> of a described port (or of a bundle described before): outer tag tpid/vlan, a second
 * tag 0x8100/inner when inner= is given; an L2 sub-interface. The VLAN ids are kept as written (0-65535): the agent
 * that programs them judges them. */
typedef struct hostos_card_subif {
  uint32_t slot;       /* the card's slot= */
  uint32_t ctrl, port, id;
  uint32_t port_speed; /* the port's speed= (kbit/s) */
  uint16_t tpid, vlan, inner;
  uint8_t tags;        /* 1, or 2 with inner */
  uint32_t line;       /* the description's line */
  uint32_t bundle;     /* non-zero: a sub-interface of bundle be<bundle>; port and port_speed are 0 */
} hostos_card_subif;
/* The sub-interfaces of the description start-up runs on (the selected one, else $HOSTOS_CARD, else the built-in
 * card), in the order of their lines: up to cap into out, how many there are into *count. 0, or 22 (2 for a file
 * that cannot be read) with the reason in err. */
HOSTOS_API int hostos_card_subifs(hostos_card_subif *out, size_t cap, size_t *count, char *err, size_t errlen);

/*   qos    <ctrl> <port> egress|ingress <policy name> shape=|police=<kbit/s>
 * A policy attached to a port: an egress one shapes the class-default to shape=, an ingress one polices it at
 * police=. The port need not be declared: the QoS agent judges it. */
typedef struct hostos_card_qos {
  uint32_t slot;       /* the card's slot= */
  uint32_t ctrl, port;
  uint32_t port_speed; /* the port's speed= (kbit/s), 0 for a port the description does not declare */
  uint8_t egress;      /* 1 egress (shape), 0 ingress (police) */
  char name[64];
  uint32_t kbps;
  uint32_t line;       /* the description's line */
} hostos_card_qos;
/* The policies of the running description, as hostos_card_subifs. */
HOSTOS_API int hostos_card_qos_policies(hostos_card_qos *out, size_t cap, size_t *count, char *err, size_t errlen);

/*   bundle <ctrl> <id 1-65535> members=<port>,<port>...
 * A bundle of declared ports of the controller (none a sub-interface's parent), in the order written. A port may
 * be written into two bundles: the agent that programs them judges that. */
#define HOSTOS_CARD_BUNDLE_MEMBERS 64
typedef struct hostos_card_bundle {
  uint32_t slot; /* the card's slot= */
  uint32_t ctrl, id;
  uint32_t member_count;
  uint32_t members[HOSTOS_CARD_BUNDLE_MEMBERS];
  uint32_t member_speeds[HOSTOS_CARD_BUNDLE_MEMBERS]; /* each member port's speed= (kbit/s) */
  uint32_t line;                                      /* the description's line */
} hostos_card_bundle;
/* The bundles of the running description, as hostos_card_subifs. */
HOSTOS_API int hostos_card_bundles(hostos_card_bundle *out, size_t cap, size_t *count, char *err, size_t errlen);
/*   bridge <name> <bd-id 1-16383> ports=<ctrl>/<port>[.<id>],...
 * A bridge domain and its attachment circuits: a sub-interface a subif line above declares, or a declared port as a
 * whole (an L2 main port, id 0). At most HOSTOS_CARD_BRIDGE_PORTS ports, each in one bridge. */
#define HOSTOS_CARD_BRIDGE_PORTS 64
typedef struct hostos_card_bridge_port {
  uint32_t ctrl, port, id; /* id 0: the port itself */
  uint32_t port_speed;     /* the port's speed= (kbit/s) */
} hostos_card_bridge_port;
typedef struct hostos_card_bridge {
  uint32_t slot; /* the card's slot= */
  char name[64];
  uint32_t bd_id;
  uint32_t nports;
  hostos_card_bridge_port ports[HOSTOS_CARD_BRIDGE_PORTS]; /* in the order of ports= */
  uint32_t line;                                           /* the description's line */
} hostos_card_bridge;
/* The bridges of the running description, as hostos_card_subifs. */
HOSTOS_API int hostos_card_bridges(hostos_card_bridge *out, size_t cap, size_t *count, char *err, size_t errlen);

/* The interfaces of this speed (kbit/s) are named on the given slot and instance from now on. */
HOSTOS_API void hostos_card_set_slot_inst_rule(uint32_t speed, uint8_t slot, uint8_t instance);

/* ---- Output builder ---- */

/* Fills a zeroed output from a description, with the simulated operations installed (as controller_pd_init does:
 * boards included; without changing the running card). 0 or 22 (err as above). */
HOSTOS_API int hostos_card_build_output(const char *text, size_t len, optics_pd_init_output *out, char *err,
                                        size_t errlen);
/* Typed edits of an output, any values allowed (bad counts included); indexes into the record are checked:
 * 22 for a controller >= 16, a port >= 104 or a PHY >= 32. */
HOSTOS_API void hostos_card_out_set_card(optics_pd_init_output *out, uint32_t valid, uint32_t nodeid,
                                         uint32_t board_type, uint32_t board_rev, uint8_t num_controllers);
HOSTOS_API int hostos_card_out_set_ctrl(optics_pd_init_output *out, uint32_t ctrl, uint8_t start_port,
                                        uint8_t num_ports, uint8_t num_phys);
HOSTOS_API int hostos_card_out_set_port(optics_pd_init_output *out, uint32_t ctrl, uint32_t port,
                                        uint32_t nominal_speed, uint32_t port_mode, uint32_t default_bo_type,
                                        uint32_t pd_port_type);
HOSTOS_API int hostos_card_out_set_port_op(optics_pd_init_output *out, uint32_t ctrl, uint32_t port,
                                           uint32_t pos, optics_pd_any_fn fn);
HOSTOS_API int hostos_card_out_set_ctrl_op(optics_pd_init_output *out, uint32_t ctrl, uint32_t pos,
                                           optics_pd_any_fn fn);
/* The next optics_driver_pd_init (and controller_pd_init) copies this output and returns rc instead of building
 * the selected card. NULL clears it. The simulated operations keep answering from the selected card. */
HOSTOS_API void hostos_card_set_next_output(const optics_pd_init_output *out, int rc);
/* optics_driver_pd_fpd_init hands out this output from now on (NULL: no devices, both operation sets empty). */
HOSTOS_API void hostos_card_set_fpd_output(const optics_pd_fpd_output *out);

/* ---- Module memory and the module reader ----
 *
 * Each present module has memory behind its cage, which the register operations and the EEPROM reads reach: an
 * SFF-8636 memory built from vendor=/pn=/sn=/rev= for a plain module, else the kind's simulator (module.h,
 * module_sff8472.h, module_cmis.h) loaded from image= or built from the words. The type, type text and identity
 * block of a plain module are the description's words. For the other kinds they are what the module reader
 * decodes from the module memory (the transceiver drivers, unless a test set another reader), and so is the
 * status; without a reader, the words stand. */
#define HOSTOS_CARD_KIND_PLAIN 0
#define HOSTOS_CARD_KIND_SFF8636 1
#define HOSTOS_CARD_KIND_SFF8472 2
#define HOSTOS_CARD_KIND_CMIS 3
#define HOSTOS_CARD_KIND_CMIS_COHERENT 4

/* The memory a reader is handed: module is a hostos_module (SFF-8636), hostos_sfp_module (SFF-8472) or
 * hostos_cmis_module (both CMIS kinds), valid during the call. */
typedef struct hostos_card_module_bus {
  uint32_t kind;
  void *module;
} hostos_card_module_bus;

/* What a reader decoded; texts are terminated. */
typedef struct hostos_card_module_id {
  uint32_t type;    /* the system's module type code */
  uint32_t unknown; /* 1: the reader did not recognise the module */
  uint32_t speed;   /* kbit/s, 0 when the reader cannot tell */
  char type_text[64];
  char vendor[17];
  char part[17];
  char serial[17];
  char rev[5];
  char pid[21];
  char media[24];
  char reader[16]; /* the library that decoded it */
} hostos_card_module_id;

/* The module's monitoring as the driver reads it (units of the driver: mW, mA, V, degrees C); the threshold
 * block is the driver's twenty thresholds in its order (alarms high/low of rx power, tx power, tx bias, vcc,
 * temperature, then the warnings likewise). */
typedef struct hostos_card_module_status {
  float rx_power[8], tx_power[8], tx_bias[8];
  float vcc, temperature;
  float thresholds[20];
  uint32_t rx_los[8], tx_los[8], tx_fault[8], rx_lol[8], tx_lol[8];
} hostos_card_module_status;

/* Each returns 0 with *out filled, or an error (the description's words, or the test-set status, then stand).
 * They must not call back into the card. identify runs under the card's lock; status runs outside it for port
 * operations 6 and 7 (a module's read may wait long, and other cages must not queue behind it), so a reader's
 * status must be safe to run for different cages at once. */
typedef struct hostos_card_module_reader {
  int (*identify)(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_id *out);
  int (*status)(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_status *out);
} hostos_card_module_reader;
/* Puts a test's reader in place of the drivers' (NULL: none, the description's words stand); the card keeps the
 * pointer until the card's reset, which puts the drivers' reader back (the platform layer reads modules through
 * libqsfpdrv and libsfpdrv, which its library links). Identification runs once per insertion; the status on every status read of a decoded
 * module whose status no test set: port operation 6 (and 16) answer the status record with these values at the
 * OPTICS_PD_HWS_* offsets, operation 7 the threshold block as its twenty readings. */
HOSTOS_API void hostos_card_set_module_reader(const hostos_card_module_reader *reader);
/* Status reads through a module's driver wait, outside the card's lock, until `reads` of them are under way at
 * once or a second went by (0 or 1: no wait; met once, later reads go through; the layer's reset clears it); the peak is the most reads seen under way at
 * once since the last rendezvous call. For tests that show reads of different cages overlap. */
HOSTOS_API void hostos_card_ctl_status_read_rendezvous(uint32_t reads);
HOSTOS_API uint32_t hostos_card_ctl_status_reads_peak(void);
/* What the reader decoded for a present module with a kind: 0; -1 no reader, plain module or the reader
 * failed; 19 empty cage; 22 bad index or out NULL. */
HOSTOS_API int hostos_card_module_id_get(uint32_t ctrl, uint32_t port, hostos_card_module_id *out);
/* The CMIS module simulator (module_cmis.h) behind a cage of the running card that holds a module of a CMIS
 * kind, for tests to script its CDB engine and read what it received; NULL otherwise. Valid until the module
 * is removed or replaced, or the card reset. */
typedef struct hostos_cmis_module hostos_cmis_module;
HOSTOS_API hostos_cmis_module *hostos_card_module_cmis(uint32_t ctrl, uint32_t port);

/* ---- Failure injection ---- */

#define HOSTOS_CARD_PORT_OP 1
#define HOSTOS_CARD_CTRL_OP 2
#define HOSTOS_CARD_PHY_OP 3
#define HOSTOS_CARD_CARD_OP 4  /* op = card operation number 1-27 */
#define HOSTOS_CARD_ENTRY 5    /* op = one of HOSTOS_CARD_E_* */
#define HOSTOS_CARD_CALLBACK 6 /* log only: op = input record slot 0-11, or HOSTOS_CARD_CB_* */
#define HOSTOS_CARD_PORT_EXT_OP 7 /* op = further port operation position (OPTICS_PD_EXT_OP_*) */

#define HOSTOS_CARD_E_PD_INIT 0
#define HOSTOS_CARD_E_FPD_INIT 1
#define HOSTOS_CARD_E_CHK_PRESENT 2
#define HOSTOS_CARD_E_HAL_INIT 3
#define HOSTOS_CARD_E_CTRL_PD_INIT 4
#define HOSTOS_CARD_E_SECY_INIT 5
#define HOSTOS_CARD_E_DGASP_WRITE 6
#define HOSTOS_CARD_E_TMG_INIT 7
#define HOSTOS_CARD_E_ADMIN_EVM 8

/* Failure injection and call counts with the meaning of ctl.h. The op is HOSTOS_CARD_OP(kind, op); the key is
 * HOSTOS_CARD_KEY(ctrl, port) (port: the PHY for PHY operations, the slot index for dying-gasp writes), -1 in
 * either half matching any controller or port (HOSTOS_CARD_KEY(-1, -1) is HOSTOS_CTL_ANY). A failing operation
 * returns err. Callbacks are only counted: EINVAL for an injection of kind HOSTOS_CARD_CALLBACK. */
#define HOSTOS_CARD_OP(kind, op) ((int)(kind) << 8 | ((int)(op) & 0xff))
#define HOSTOS_CARD_KEY(ctrl, port) ((uint64_t)(uint32_t)(int32_t)(ctrl) << 32 | (uint32_t)(int32_t)(port))
#define HOSTOS_CARD_OP_COUNT (8 << 8)
HOSTOS_API int hostos_card_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_card_ctl_calls(int op);
/* Outputs built from now on leave this operation slot NULL (ctrl/port -1 = every one); kind PORT, CTRL, PHY, CARD
 * or PORT_EXT. */
HOSTOS_API int hostos_card_null_op(int kind, int op, int ctrl, int port);

/* ---- Events (delivered on the input record's event manager) ---- */

/* The module appears in the cage (NULL: the one the description gives the port, else a plain module) and the
 * insertion callback is posted. 0 posted; 22 bad index; -1 no event manager or callback. */
typedef struct hostos_card_module {
  uint32_t type;
  uint32_t speed;
  const char *name;
} hostos_card_module;
HOSTOS_API int hostos_card_insert_module(uint32_t ctrl, uint32_t port, const hostos_card_module *m);
HOSTOS_API int hostos_card_remove_module(uint32_t ctrl, uint32_t port);
/* Only the presence bit, without a callback. */
HOSTOS_API int hostos_card_set_present(uint32_t ctrl, uint32_t port, int present);
HOSTOS_API int hostos_card_module_event(uint32_t ctrl, uint32_t port, int event, uint8_t raised);
HOSTOS_API int hostos_card_retimer_isr(uint32_t ctrl, uint32_t phy, int event, uint8_t raised);
HOSTOS_API int hostos_card_link_state(uint32_t ctrl, uint32_t port, uint8_t state, uint32_t reason);
HOSTOS_API int hostos_card_hi_ber(uint32_t ctrl, uint32_t port);
HOSTOS_API int hostos_card_npu_notify(uint32_t ctrl, uint32_t port, uint32_t code);
HOSTOS_API int hostos_card_syslog(int is_error, const char *text);
/* The simulated retimer's die word of a PHY of the running card, for the retimer's own test control (the die is
 * added, as from the factory, on its first use). 0, or 22 for a PHY off the card or a NULL die. */
HOSTOS_API int hostos_card_retimer_die(uint32_t ctrl, uint32_t phy, uint32_t *die);
/* Board insertion (event 0) or removal (1) of controller ctrl, through the controller layer record's handler, on
 * that record's event manager; the resync-end callback likewise; the timing callback of the timing library's
 * record (descriptor {0, port, 0, state}, value) on its event manager. 0 posted; -1 nothing to call. */
#define HOSTOS_CARD_CB_BOARD 12
#define HOSTOS_CARD_CB_RESYNC_END 13
#define HOSTOS_CARD_CB_TIMING 14
HOSTOS_API int hostos_card_board_event(uint32_t ctrl, uint32_t event, uint32_t board_type);
HOSTOS_API int hostos_card_resync_end(void);
HOSTOS_API int hostos_card_timing_event(uint32_t port, uint32_t state, uint32_t value);
/* Calls the input record's `optics_get_port_bo_and_mode` / `optics_get_quad_port_speed` on the event manager. */
HOSTOS_API int hostos_card_ask_bo_and_mode(uint32_t ctrl, uint32_t port);
HOSTOS_API int hostos_card_ask_quad_speed(uint32_t ctrl, uint32_t port, uint32_t quad);

/* ---- Inspection ---- */

typedef struct hostos_card_call {
  uint8_t kind; /* HOSTOS_CARD_* */
  uint8_t op;
  uint16_t reserved;
  int32_t ctrl; /* -1 when the call names none */
  int32_t port; /* port or PHY; -1 when none */
  int32_t rc;
  uint64_t arg; /* the call's main value (speed, breakout, state, ...) */
  uint64_t out; /* what it answered through its output (e.g. the callback's bo and mode as bo << 32 | mode) */
} hostos_card_call;

/* Call log, bounded to the last 8192 calls. */
HOSTOS_API size_t hostos_card_log_size(void);
HOSTOS_API int hostos_card_log_get(size_t i, hostos_card_call *out);
HOSTOS_API void hostos_card_log_clear(void);
/* Calls of (kind, op) on ctrl/port (-1 = any) in the log. */
HOSTOS_API size_t hostos_card_log_count(int kind, int op, int ctrl, int port);

#define HOSTOS_CARD_SUBPORTS 10
#define HOSTOS_CARD_LANES 8
typedef struct hostos_card_port_info {
  uint32_t present;     /* presence bit */
  uint32_t initialised; /* port_init succeeded and no port_uninit since */
  uint32_t init_count;  /* port_init calls that succeeded */
  uint32_t module_type;
  uint32_t module_speed;
  uint32_t bo_type;     /* last breakout applied (port_mode_config / breakout_apply) */
  uint32_t port_mode;
  uint32_t admin_state;
  uint32_t tx_disabled;
  uint32_t resets;
  uint32_t config_speed;
  uint32_t media_type;
  uint32_t power_mode;
  uint32_t led;
  uint32_t retimer_bo;  /* last breakout applied to the retimer (card operation 2) */
  /* Port controls of local clients: SyncE values (set_synce), PHY mode per sub-port (_set_phy_mode), FEC per lane
   * (_op_update_fec; read back by optics_lane_fec), line-side autonegotiation (optics_lineside_autoneg). */
  uint8_t synce[2];
  uint32_t phy_mode[HOSTOS_CARD_SUBPORTS];
  uint8_t lane_fec[HOSTOS_CARD_LANES];
  uint32_t lineside_an;
  uint32_t phy_disables; /* _port_phy_disable calls that succeeded */
  uint32_t rmon_clears;  /* _clear_phy_rmon_stats calls that succeeded */
} hostos_card_port_info;
/* What port operation 31 (_get_phy_rmon_stats) puts in the database reply it is given (value kind 7): the call's
 * port, sub-port and breakout type, and the port's clears so far. */
typedef struct hostos_card_rmon_record {
  uint32_t port;
  uint32_t sub_port;
  uint32_t bo_type;
  uint32_t clears;
} hostos_card_rmon_record;
HOSTOS_API int hostos_card_port_info_get(uint32_t ctrl, uint32_t port, hostos_card_port_info *out);
/* The last 2,152-byte status and the two 272-byte information blocks a port answers (test-set). */
HOSTOS_API int hostos_card_set_port_blocks(uint32_t ctrl, uint32_t port, const void *hw_status, const void *hw_info_a,
                                           const void *hw_info_b);
/* Simulated alarms: a coherent card (card coherent=1) offers further port operation 2 on every port; it keeps the
 * last 2,152-byte record per port, and port operation 16 answers the port's status with that record's
 * module, optics, network and first PCS alarm words ORed in. Copies the port's last record into out: 0; -1 none
 * since start-up (out zeroed); 22 bad index or out NULL. */
HOSTOS_API int hostos_card_sim_alarms_get(uint32_t ctrl, uint32_t port, void *out /* 2,152 B */);
/* Coherent set-up: a coherent card also offers further port operations 0 (write hardware info: the port keeps the
 * last 32-byte record and, when its mask 0x3c-word has 0x200, the laser state of byte 20 of the record) and 1
 * (traffic setup: the last 32-byte record). `hwinfo_path=1` on a port line makes start-up send the laser state
 * through write hardware info. Copies the last record: 0; -1 none since start-up (out zeroed); 22 bad index. */
HOSTOS_API int hostos_card_hw_info_last(uint32_t ctrl, uint32_t port, void *out /* 32 B */);
HOSTOS_API int hostos_card_traffic_last(uint32_t ctrl, uint32_t port, void *out /* 32 B */);
/* The laser state a write-hardware-info carried (1 on, 0 off), or -1 when none did. */
HOSTOS_API int hostos_card_laser_state(uint32_t ctrl, uint32_t port);
/* The card's attribute store: every word a port keeps, from the running description (default_speed, quad, ...)
 * or left by the manager's calls (breakout, port_mode, led, synce_a, synce_b, ...; phy_mode per sub-port and
 * lane_fec per lane by index, the others at index 0), by the names of hostos/sim/card/card_attrs.h. The operations
 * read and write the port's words there and nowhere else, so a word set here is what they answer from then on
 * (until the next start-up reloads it). 0; CERR_POSIX_EINVAL an unknown name, an index, controller or port off
 * the records, out NULL or no start-up yet; get: -1 when the word is unset (out 0). */
HOSTOS_API int hostos_card_attr_set(uint32_t ctrl, uint32_t port, const char *name, uint32_t index, uint32_t value);
HOSTOS_API int hostos_card_attr_get(uint32_t ctrl, uint32_t port, const char *name, uint32_t index, uint32_t *out);
/* Last dying-gasp frame stored at index (0-7): its length, or -1 when empty; copies up to cap bytes. */
HOSTOS_API int hostos_card_dgasp_get(uint32_t index, uint8_t *buf, size_t cap, uint32_t *opcode);
/* The input record of the last optics_driver_pd_init / controller_pd_init and a copy of its board record taken
 * at the call (24 bytes at start-up; at a board insertion the first 12: slot, controller, board type). 1 with a
 * board record, 0 without, -1 before any call. */
HOSTOS_API int hostos_card_last_input(optics_pd_init_input *input, uint8_t board[24]);
/* The records the manager handed the controller layer, timing library and SecY driver (zeroed until then). */
HOSTOS_API int hostos_card_last_hal_rec(optics_controller_hal_rec *out);
HOSTOS_API int hostos_card_last_tmg_rec(phy_tmg_lib_rec *out);
HOSTOS_API int hostos_card_last_secy_rec(optics_secy_init_rec *out);

/* A readable dump of the card's state into buf (always terminated when size > 0); returns the full length. */
HOSTOS_API size_t hostos_card_dump(char *buf, size_t size);

/* ---- Simulated FPD flash ----
 * hostos_card_fpd_sim(1) makes optics_driver_pd_fpd_init hand out both FPD operation sets over simulated SPI
 * flash (unless hostos_card_set_fpd_output gave sets of its own). Device codes 0 and 1 live in chip 0, 2 and 3 in
 * chip 1; the module set (codes 4..39) has no flash of its own. FPGA instance of a code: 0 for 0/1, 1 for 2/3,
 * code - 2 for modules. Default: both chips 0x20/0xba, capacity exponent 20 (1 MiB), CFD length 0, status
 * register 0x1c, protection mask 0x1c; regions "MIFPGA" @0 and "MIFPGA_GOLDEN" @0x80000, "DC_MIFPGA" and
 * "DC_MIFPGA_GOLDEN" likewise in chip 1, each 0x40000 bytes; one FPGA instance; flash maps of set 0 kind 0 and 2
 * and of set 1 kind 0 empty (no map); flash bytes 0xff; versions 1.0 running and installed; everything else 0.
 * Program, erase and read act on the chip's bytes and call the manager's progress callback on the calling thread
 * with phase 0, 1 or 2 after every chunk (4096 bytes by default). check_image_crc checks the image's last four
 * bytes: a CRC-32 (little-endian) of the bytes before them. check_image answers the status set for the device,
 * else 21 when the image's region equals the flash, else 0; the result is 8 for status 8, else 0.
 * Failure injection: hostos_card_fpd_ctl_fail(slot 1..23, device code or instance (HOSTOS_CTL_ANY), err, skip,
 * count): the operation returns err (status err where it has one) and changes nothing. */
typedef struct hostos_card_fpd_entry {
  uint32_t dev_type;
  const char *name; /* copied; NULL stays NULL */
  uint32_t seq;
} hostos_card_fpd_entry;
enum hostos_card_fpd_word {
  HOSTOS_CARD_FPD_W_CHECK_IMAGE,  /* per device: status check_image answers (4, 8, 9, 21) */
  HOSTOS_CARD_FPD_W_COLD_RESET,   /* per device */
  HOSTOS_CARD_FPD_W_DIP_POS,      /* per device: non-zero open */
  HOSTOS_CARD_FPD_W_DIP_ERR,      /* per device: non-zero: the position is not valid */
  HOSTOS_CARD_FPD_W_MD_V1,        /* per device: the three metadata values and the flag */
  HOSTOS_CARD_FPD_W_MD_V2,
  HOSTOS_CARD_FPD_W_MD_V3,
  HOSTOS_CARD_FPD_W_MD_FLAG,
  HOSTOS_CARD_FPD_W_MD_STATUS,    /* per device: the metadata status get_metadata and get_image_version give */
  HOSTOS_CARD_FPD_W_ACTION_RC,    /* per device: device_action's answer */
  HOSTOS_CARD_FPD_W_WRITE_PROTECT, /* per device: program and erase fail with 1 */
  HOSTOS_CARD_FPD_W_LOCATION_ID,  /* card (dev ignored): get_location_id gives nodeid + this, when non-zero */
  HOSTOS_CARD_FPD_W_OIR_UPGRADE,  /* card: oir_upgrade_supported's answer */
  HOSTOS_CARD_FPD_W_CHUNK,        /* card: bytes per progress callback */
  HOSTOS_CARD_FPD_W_COUNT
};
HOSTOS_API void hostos_card_fpd_sim(int on);
/* The flash map get_flash_map(kind) of set (0, 1) answers: n entries (n 0: no map) and the expected count. */
HOSTOS_API int hostos_card_fpd_set_map(uint32_t set, uint32_t kind, const hostos_card_fpd_entry *entries, uint32_t n,
                                       uint32_t expected);
HOSTOS_API int hostos_card_fpd_set_chip(uint32_t chip, uint8_t mfg, uint8_t type, uint8_t capacity_exp,
                                        uint8_t status_reg, uint8_t bp_mask);
/* name NULL: get_region gives NULL for the code. A region must lie inside its chip (22 otherwise). */
HOSTOS_API int hostos_card_fpd_set_region(uint32_t dev, const char *name, uint32_t start, uint32_t size);
HOSTOS_API void hostos_card_fpd_set_instances(uint32_t count);
HOSTOS_API int hostos_card_fpd_set_running(uint32_t inst, uint32_t major, uint32_t minor);
HOSTOS_API int hostos_card_fpd_set_installed(uint32_t dev, uint32_t major, uint32_t minor);
HOSTOS_API int hostos_card_fpd_set_backup(uint32_t inst, uint32_t flag, const char *text);
HOSTOS_API int hostos_card_fpd_set_word(uint32_t dev, int word, uint32_t value);
/* Texts: protected region (kind 0) and metadata text (kind 1) of a device. */
HOSTOS_API int hostos_card_fpd_set_text(uint32_t dev, int kind, const char *text);
/* Removes operation slot (1..23) from set (0, 1). */
HOSTOS_API int hostos_card_fpd_drop(uint32_t set, uint32_t slot);
/* The chip's bytes (valid until the next reset or hostos_card_fpd_set_chip). */
HOSTOS_API uint8_t *hostos_card_fpd_flash(uint32_t chip, size_t *size);
HOSTOS_API int hostos_card_fpd_ctl_fail(int slot, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_card_fpd_ctl_calls(int slot);

/* ---- Module firmware operations of a port ----
 * Positions 33 (firmware progress: the download and commit percent set below, else the module's), 37 (CDB
 * command: handed to a test's engine set with hostos_card_set_cdb_engine as (controller, port, record), else to
 * the module drivers' engine over the cage's CMIS module, 95 without either) and 43 (management
 * bus: take answers 16 while busy was scripted, then grants; release frees). hostos_card_fw_op gives the
 * operation of a position for a port record's vector. Failure injection: hostos_card_fw_ctl_fail(position, key
 * ctrl << 8 | port or HOSTOS_CTL_ANY, err, skip, count). */
typedef int (*hostos_card_cdb_engine_fn)(uint32_t ctrl, uint32_t port, void *cdb_record);
HOSTOS_API void hostos_card_set_cdb_engine(hostos_card_cdb_engine_fn fn);
/* The module drivers' CDB engine over a cage's module memory (the drivers' by default; a test may put another,
 * or NULL for none, in place until the platform layer's reset). Without a test engine, a CDB command on a port whose
 * cage holds a module of a CMIS kind runs through it, outside the card's lock and with the module memory held
 * until it returns; elsewhere the command answers 95. The firmware progress of such a port, unless a test set
 * it, is the module's: download = EPL bytes received over the image's data size in percent (0 before a start),
 * commit = 100 once the module accepted a commit. */
typedef int (*hostos_card_module_cdb_fn)(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus,
                                         void *cdb_record);
HOSTOS_API void hostos_card_set_module_cdb(hostos_card_module_cdb_fn fn);
HOSTOS_API optics_pd_any_fn hostos_card_fw_op(uint32_t pos);
HOSTOS_API void hostos_card_fw_set_progress(uint32_t ctrl, uint32_t port, uint32_t download, uint32_t commit);
/* The next n bus takes of the port answer 16 (busy). */
HOSTOS_API void hostos_card_fw_bus_busy(uint32_t ctrl, uint32_t port, uint32_t n);
/* 1 while the port's bus is taken. */
HOSTOS_API int hostos_card_fw_bus_held(uint32_t ctrl, uint32_t port);
HOSTOS_API int hostos_card_fw_ctl_fail(int pos, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_card_fw_ctl_calls(int pos);

/* Forget every rule, selection, injection, log and port state. */
HOSTOS_API void hostos_card_ctl_reset(void);

HOSTOS_END_DECLS

#endif
