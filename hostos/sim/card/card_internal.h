// The simulated card's description model, shared by the parser and the card itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"

#pragma GCC visibility push(default)

namespace hostos_card {

struct ModuleDesc {
  bool present = false;
  uint32_t type = 0;
  uint32_t type_ext = 0;
  uint32_t speed = 0;  // kbit/s
  bool unsupported = false;  // port_init answers 95
  bool unknown = false;      // get_optics_type reports an unknown type
  std::string name, vendor, pn, sn, rev;
  std::vector<uint32_t> breakouts;  // breakouts the module accepts; empty = any
  // The module memory behind the cage: HOSTOS_CARD_KIND_*. With a kind other than plain and a module reader
  // registered, the type, its text and the identity are what the reader decodes from that memory.
  uint32_t kind = 0;
  std::vector<uint8_t> image;  // image= file contents; empty: built from the words above
  uint8_t app[4] = {};         // CMIS: the first application (host, media, lane counts, lane options)
  bool app_set = false;
  uint8_t compliance = 0;      // SFF-8636 extended compliance (byte 192), SFF-8472 10G code byte (3)
  bool compliance_set = false;
};

struct PortDesc {
  bool used = false;
  uint32_t nominal_speed = 0;
  uint32_t max_speed = 0;  // 0 = nominal
  std::vector<uint32_t> speeds;      // speed_supported; empty = the nominal speed only
  std::vector<uint32_t> alt_speeds;  // speed_supported2
  uint32_t port_mode = 0;
  uint32_t default_bo = 0;
  uint32_t pd_port_type = 0;
  uint32_t position = 0;
  bool position_set = false;
  uint32_t quad = 0;
  uint32_t quad_speed = 0;  // what the card's quad-speed operation answers for the port
  bool quad_speed_set = false;
  uint32_t run_speed = 0;  // card operation 26: the port's running speed
  bool run_speed_set = false;
  // Card operation 27: answer and speed per query kind 3, 5 and 9 (cap3=, cap5=, cap9=).
  uint32_t cap[3][2] = {};
  bool cap_set = false;
  uint32_t media_type_supported = 1;  // what card operation 6 answers for the port
  bool media_type_supported_set = false;
  uint8_t skip_mirror = 0;  // what card operation 5 (skip mirror port) answers for the port
  bool skip_mirror_set = false;
  uint32_t config_mode = 0;  // what card operation 7 (port configuration mode) answers for the port
  bool config_mode_set = false;
  uint32_t end_port = 0;  // card operation 9's answer for a group starting here; unset: the port + 1
  bool end_port_set = false;
  std::vector<uint32_t> mode_refuse;  // new modes card operation 11 refuses for a group starting here
  uint8_t skip_intf_create = 0, skip2 = 0, default_autoneg = 0, pd_skip_port = 0;
  uint32_t coherent_word = 0;
  uint8_t hw_info_path = 0;  // the laser state goes through write-hardware-info
  // Status display operations, each offered only on ports whose line gives its word: get_fec (fec_state=: the
  // enabled answer), fec_report_check (fec_report=), update_hw_info (hw_update=1) and the controller's LED state
  // (led_state=: the port's first LED state; the operation exists on a controller when one of its ports gives it).
  uint32_t fec_state = 0, fec_report = 0, led_state = 0;
  bool fec_state_set = false, fec_report_set = false, led_state_set = false;
  uint8_t hw_update = 0;
  std::vector<uint32_t> breakouts;      // breakouts the hardware accepts; empty = any
  std::vector<uint32_t> deleted_modes;  // port modes in which the port has no interface of its own
  std::vector<uint32_t> bo_modes;       // port modes in which a breakout may be created
  std::vector<uint32_t> serdes_share;   // ports that share the port's serdes
  uint32_t mode_count = 0;  // what the port-mode port count answers for the port
  bool mode_count_set = false;
  // Card operation 19: its answer without (twox=) and with (twox_mode=) the fourth argument 1.
  uint32_t twox = 0, twox_mode = 0;
  bool twox_set = false;
  // Port operation 53 (speed_hw_limited=): its answer, nonzero = the port takes no speed configuration.
  uint32_t hw_limited = 0;
  // Port operation "debug dump" (debug_dump_size=): its text is padded with '.' to this many bytes, so a debug
  // output can be made as large as its buffer.
  uint32_t debug_dump_size = 0;
  // Port operation 49 (pm_cfg_valid=): whether the port's port-mode configuration is valid.
  uint32_t pm_cfg_valid = 1;
  // Port operation 25 (eeprom_len=): bytes an EEPROM read answers when more than the module's 256.
  uint32_t eeprom_len = 0;
  // Port operation 28 (lane_attr=): the lane byte it gives; without the word it answers 95 (use the default).
  uint8_t lane_attr = 0;
  bool lane_attr_set = false;
  // Port operation 34 (reinit_speeds=): the speeds it answers 0 for (the module must be re-initialised); without
  // the word, every change of the configured speed.
  std::vector<uint32_t> reinit_speeds;
  bool reinit_speeds_set = false;
  ModuleDesc module;
};

struct CtrlDesc {
  bool used = false;
  uint32_t start = 0;
  uint32_t count = 0;  // kept as written (u8 range) so that bad ranges reach the manager
  uint32_t phys = 0;
  uint32_t threads = 0, early_cfg = 0, power_budget = 0, flex = 0;
  uint32_t board = 0;  // a pluggable board: described only at its insertion (controller_pd_init)
  uint8_t pol_factor = 0;
  uint8_t cages[5] = {0, 0, 0, 0, 0};  // sfp_plus, sfp_28, sfp_56, qsfp_28, qsfp_dd
  uint8_t an_info[16] = {};
  uint32_t fec_enable = 0;
  uint32_t pd_hw_type = 0, pi_hw_type = 0;  // the controller words at 4 and 56,040
  PortDesc port[OPTICS_PD_MAX_PORTS];
  std::vector<uint32_t> phy_ports[OPTICS_PD_MAX_PHYS];
};

struct SlotRule {
  uint32_t speed;
  uint8_t slot, instance;
};

// An L2 sub-interface of the NPU side (subif line); the VLAN ids stand as written, for the agent to judge.
struct SubifDesc {
  uint32_t ctrl = 0, port = 0, id = 0;
  uint16_t tpid = 0x8100, vlan = 0, inner = 0;
  uint8_t tags = 1;
  uint32_t line = 0;
  uint32_t bundle = 0;  // non-zero: a sub-interface of that bundle (port unused)
};

// A bundle of the NPU side (bundle line): its member ports of the controller, in the order written.
struct BundleDesc {
  uint32_t ctrl = 0, id = 0;
  std::vector<uint32_t> members;
  uint32_t line = 0;
};

// A QoS policy attached to a port (qos line): the egress one shapes, the ingress one polices its class-default.
struct QosDesc {
  uint32_t ctrl = 0, port = 0;
  bool egress = true;
  std::string name;
  uint32_t kbps = 0;
  uint32_t line = 0;
};

// A bridge domain of the NPU side (bridge line) and its ports: a sub-interface of a port (id), or the port itself,
// an L2 main port (id 0).
struct BridgePortDesc {
  uint32_t ctrl = 0, port = 0, id = 0;
};
struct BridgeDesc {
  std::string name;
  uint32_t bd_id = 0;
  std::vector<BridgePortDesc> ports;
  uint32_t line = 0;
};

struct CardDesc {
  uint32_t valid = 1;
  uint32_t slot = 0;
  uint32_t nodeid = 0;
  uint32_t board_type = 0;
  uint32_t board_rev = 0;
  int controllers = -1;  // -1: highest described controller + 1
  uint32_t coherent = 0;
  uint32_t pd_reload = 0;
  uint32_t defer_ctrl_init = 0;
  uint32_t no_default_2x100 = 0;
  uint32_t platform_fault = 0;
  uint32_t hw_type_gen = 0;
  uint32_t lc_eid_by_name = 0;
  uint32_t port_speed_cap = 0;
  // Platform words of the configuration flags.
  uint32_t bandwidth_check = 0, serdes_sharing = 0, non_strict_400g = 0, pending_breakout = 0;
  uint32_t port_mode_sync_wait = 0;
  uint32_t delete_coalescing = 0;
  uint32_t pd_shmem_size = 0;
  uint32_t admin_evm = 0;
  uint32_t lane_display = 0;
  uint32_t verify_v2 = 0;  // the card offers the second breakout check
  uint32_t fan_temp = 0;
  uint8_t fan_value = 0;
  uint32_t power_mw = 0;
  uint32_t port_offset = 0;  // interface names count ports from this offset (0: the identity)
  CtrlDesc ctrl[OPTICS_PD_MAX_CTRLS];
  std::vector<SlotRule> rules;
  std::vector<SubifDesc> subifs;
  std::vector<QosDesc> qos;
  std::vector<BundleDesc> bundles;
  std::vector<BridgeDesc> bridges;

  // Highest described controller + 1; boards count only when `boards`.
  uint32_t num_controllers(bool boards = true) const;
  // The quad-speed operation exists only when some port line gives a quad_speed; card operations 26 and 27 only
  // when some port line gives a run_speed or a capability answer.
  bool has_quad_speed() const;
  bool has_run_speed() const;
  bool has_caps() const;
  bool any_port(bool PortDesc::*flag) const;
  // The port-mode port count exists only when some port line gives a mode_count.
  bool has_mode_count() const;
  // The media-type operation exists only when some port line gives media_type_supported.
  bool has_media_type_supported() const;
  // The skip-mirror operation exists only when some port line gives skip_mirror.
  bool has_skip_mirror() const;
  bool has_twox() const;
  // The port-configuration-mode operation exists only when some port line gives config_mode; the quad count and
  // the quads' first and last port only when some port line gives a quad.
  bool has_config_mode() const;
  bool has_quads() const;
};

// Parses a description; on failure returns false and writes "line N: reason".
bool parse(const char *text, size_t len, CardDesc &out, std::string &err);

// The built-in default card (the same text as cards/default.card).
extern const char kDefaultCard[];

// Simulated FPD flash (card_fpd.cpp): the operation sets when switched on, its reset, and the manager's progress
// callback that start-up handed optics_driver_pd_fpd_init (NULL before).
bool fpd_sim_output(optics_pd_fpd_output *out);
void fpd_sim_reset();
optics_pd_fpd_progress_fn fpd_progress();

}  // namespace hostos_card

#pragma GCC visibility pop
