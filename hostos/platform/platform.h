/* Platform identity: node ids, roles, board and card, NPUs, fabric ids, addresses.
 *
 * The answers come from the card profile of the run directory (platform_ctl.h: file format, keys, named
 * profiles); without a profile file the card is the default line card.
 *
 * Node id layout (ours):  bits 31-24 kind (always 0x01, a card node), 23-16 rack, 15-8 slot, 7-4 zero,
 * 3-0 instance. So a node id is never 0, and NODEID_INVALID (all ones) is never a node id. Rack and slot run
 * 0-255, the instance 0-15 (the SPA/bay number; 0 is the card itself).
 *
 * Results: functions returning int give 0 or an errno value unless said otherwise (EINVAL: bad argument or an
 * unusable card profile; ENOENT: no such node or answer; ENOSPC: buffer too small). Yes/no queries give 1 or 0,
 * and 0 when the query fails. Outputs are written only on success; a NULL output is skipped. */
#ifndef HOSTOS_PLATFORM_H
#define HOSTOS_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define NODEID_INVALID 0xFFFFFFFFu
#define NODEID_KIND_CARD 0x01u
#define NODEID_MAX_RACK 255u
#define NODEID_MAX_SLOT 255u
#define NODEID_MAX_INST 15u

/* ---- Node ids ---- */

HOSTOS_API int platform_get_my_nodeid(uint32_t *nodeid);
/* This card's slot, read from its node id; 0xffffffff when the node id cannot be read or split. */
HOSTOS_API uint32_t platform_get_my_slot(void);
/* NODEID_INVALID when a field is out of range. */
HOSTOS_API uint32_t nodeid_create(uint32_t rack, uint32_t slot, uint32_t inst);
HOSTOS_API int nodeid_extract_fields(uint32_t nodeid, uint32_t *rack, uint32_t *slot, uint32_t *inst);
/* Outputs: kind (0x01), rack, cpu (always 0), slot, instance. */
HOSTOS_API int nodeid_extract_fields2(uint32_t nodeid, uint32_t *kind, uint32_t *rack, uint32_t *cpu, uint32_t *slot,
                                      uint32_t *inst);
/* The rack and slot fields of an interface name, checked and copied out. */
HOSTOS_API int nodeid_extract_slot_fields(uint32_t rack, uint32_t slot, uint32_t *rack_out, uint32_t *slot_out);
/* The instance field of an interface name, checked and copied out. */
HOSTOS_API int nodeid_extract_inst_fields(uint32_t inst, uint32_t *inst_out);
/* A rack field: kind (0x01) and rack number. */
HOSTOS_API int nodeid_extract_rack_fields(uint32_t rack, uint32_t *kind, uint32_t *rack_out);
/* SPA id of an instance (the bay number itself). */
HOSTOS_API int nodeid_inst_to_SPAid(uint32_t inst, uint32_t *spa_id);
/* Node id of controller ctrl (the instance) of the card card_nodeid. */
HOSTOS_API int nodeid_spa_nodeid_for_nodeid(uint32_t card_nodeid, uint32_t ctrl, uint32_t *spa_nodeid);
/* "R/S/CPU0" for instance 0, else "R/S/I". */
HOSTOS_API int nodeid_to_str_external(uint32_t nodeid, char *buf, size_t len);
/* "R_S_CPU0" for instance 0, else "R_S_I". */
HOSTOS_API int nodeid_to_str_internal(uint32_t nodeid, char *buf, size_t len);
/* "node" followed by the internal text ("node0_3_CPU0"). */
HOSTOS_API int platform_get_node_name_from_nodeid(uint32_t nodeid, char *buf, size_t len);
/* 127.rack.slot.(inst+1), host byte order (a loopback address: nothing leaves the machine). */
HOSTOS_API int nodeid_to_InternalEtherIPAddr(uint32_t nodeid, uint32_t *addr);
/* 6 bytes: the profile's internal_mac_prefix, then rack, slot, instance. */
HOSTOS_API int nodeid_to_InternalEtherMacAddr(uint32_t nodeid, uint8_t *mac);
/* ENOENT when the profile has no partner slot. */
HOSTOS_API int platform_get_my_partner_node(uint32_t *nodeid);

/* ---- Roles ---- */

HOSTOS_API int platform_am_i_lc(void);
HOSTOS_API int platform_am_i_rp(void);
HOSTOS_API int platform_am_i_primary_rp(void);
HOSTOS_API int platform_am_i_rp_plus_datapath(void);
/* The ISSU role itself (1 = primary, the answering node), or -1 on failure. */
HOSTOS_API int issul_get_issu_role(void);
HOSTOS_API int platform_get_issu_role(int *role);
HOSTOS_API int platform_get_issu_id(uint32_t *id);
/* Node ids of the active and standby route processors of a rack; NODEID_INVALID for one the profile lacks. */
HOSTOS_API int platform_get_active_standby_rps_in_rack(uint32_t rack, uint32_t *active, uint32_t *standby);
HOSTOS_API int platform_is_centralized(void);
/* unit: the NPU unit a caller asks about (0 when it has none); the answer is the card's. */
HOSTOS_API int platform_is_physical_interfaces_cfged_as_virtual(uint32_t unit);
HOSTOS_API int platform_is_sim_platform(void);

/* ---- Card and board ---- */

/* Board types are the values of the forwarding identifier library's board enumeration (0 = unknown, then its
 * catalogue order); this service only carries the numbers.
 * Arguments 3 and 4 are reserved (callers pass 0). */
HOSTOS_API int platform_get_hw_board_type_revision(uint32_t *type, uint32_t *rev, void *reserved3, void *reserved4);
HOSTOS_API int platform_get_hw_board_type(uint32_t *type);
/* This card's or one listed in the profile (node_card_type.<slot>, node_board_type.<slot>); else ENOENT. */
HOSTOS_API int platform_node_get_card_and_board_type(uint32_t nodeid, int32_t *card_type, uint32_t *board_type);
/* -1 on failure. */
HOSTOS_API int32_t platform_get_my_card_type(void);
HOSTOS_API int32_t platform_get_my_card_family(void);
/* buf of *len bytes (37 by the callers); on success the PID text and *len = its length. ENOSPC when it does not
 * fit (*len = the size needed, NUL included). */
HOSTOS_API int platform_get_my_card_pid(char *buf, uint32_t *len);
/* At most 20 characters; "UNKNOWN" for a board type other than this card's; NULL on failure. */
HOSTOS_API const char *platform_get_card_name_from_type(uint32_t board_type);
/* The slot, or -1 on failure. */
HOSTOS_API int platform_get_pd_slot_num(void);
/* NPUs of this card's board type; 0 for another type or on failure. */
HOSTOS_API int platform_get_num_npus_bytype(uint32_t board_type);
/* 0 on failure. */
HOSTOS_API uint32_t platform_get_router_type(void);
HOSTOS_API int platform_is_high_scale_card(uint32_t board_type);
/* The capability word, little-endian, into the first min(len, 4) bytes of out (bit 5 = 1588 time of day). */
HOSTOS_API int platform_get_timing_capability(void *out, size_t len);

/* ---- ASIC, NPU, fabric ---- */

HOSTOS_API int platform_lib_is_asic_family_gen2(uint32_t unit);
/* 0 for a unit the card does not have, or on failure. */
HOSTOS_API uint32_t platform_lib_get_asic_type_from_npu_id(uint32_t npu);
HOSTOS_API int platform_is_npu_in_native_mode(void);
/* ((rack x fap_slots_per_rack) + slot) x faps_per_slot + unit; EINVAL outside those limits or max_fapid. */
HOSTOS_API int fia_hal_get_fapid(uint32_t rack, uint32_t slot, uint32_t unit, uint32_t *fapid);
/* Never 0 (callers divide by it). */
HOSTOS_API uint32_t fia_hal_get_max_fapid(void);

/* ---- Addresses and interfaces ---- */

/* 6 bytes: amba_mac_prefix, then the node's rack and slot, then the unit (0-255). flags: reserved, 0. */
HOSTOS_API int platform_get_amba_mac(uint32_t nodeid, uint32_t unit, uint8_t *mac, uint32_t flags);
/* 6 bytes, per kind (1, 3 and 9 by default; mcast_mac.<kind> in the profile); ENOENT for another kind. */
HOSTOS_API int platform_get_mcast_mac(uint32_t kind, uint8_t *mac);
/* Host byte order. */
HOSTOS_API int platform_get_guest_ip_addr(uint32_t *addr);
/* Network interface names (at most 15 characters); NULL on failure. */
HOSTOS_API const char *platform_get_pd_olp_intf(void);
HOSTOS_API const char *platform_get_kq_bfd_intf(void);
/* Handles marked by the interface-manager side through platform_ctl.h. */
HOSTOS_API int platform_ifhandle_is_bundle(uint32_t ifh);
HOSTOS_API int platform_ifhandle_is_local(uint32_t ifh);

/* ---- Optics platform helpers ---- */

/* The node scope of this card's inventory endpoint (profile inv_scope, 3 by default). */
HOSTOS_API int optics_platform_get_kq_inv_cpmi_scope(uint32_t board_type_rev, uint32_t *scope);
/* Inventory rack (pair[0]) and slot (pair[1]) of controller index (0 = the card itself, up to 15): the card's
 * rack and slot as given (NULL: this node's). */
HOSTOS_API int optics_platform_get_rack_slot(uint32_t board_type, uint16_t index, const uint32_t *slot,
                                             const uint32_t *rack, uint16_t pair[2]);

/* ---- Front-port board functions ----
 * What the platform's line-card library answers about a front port; stand-in answers set through
 * platform_ctl.h (defaults below). Board and card types are the forwarding library's numbers. */
/* Interface-name numbering to optics numbering, in place (each pointer may be NULL). Identity unless a mapping
 * of (bay, port) was set. */
HOSTOS_API int velkor_fwdlib_ifname_port_to_optics_port(uint32_t board_type, uint16_t *port, uint16_t *subport,
                                                        uint16_t *bay);
/* NIF of a front port (default: the port number). */
HOSTOS_API uint32_t velkor_get_nif_from_ifname(uint32_t bay, uint32_t port, uint32_t subport, uint32_t card_type,
                                               uint32_t board_revision, uint32_t port_mode);
/* PP-port adjust of a NIF (default 0). */
HOSTOS_API uint32_t get_physical_nif_pp_port_adjust(uint32_t board_type, uint32_t nif);
/* 1 for board types whose bays carry port adapters (none by default). */
HOSTOS_API int is_card_type_fetch_required(uint32_t board_type);
/* Records the card type of a bay; 0, EINVAL for a bay above 15, or ENOMEM (out of memory: nothing recorded). */
HOSTOS_API int velkor_update_card_type_in_slot(uint32_t bay, uint32_t card_type, uint32_t board_type);
/* The platform's PP-port lookups of the boards whose lanes it describes itself: outputs written only for a
 * (board, port, sub-port, speed) it knows; 0, or ENOENT with nothing written. */
HOSTOS_API int platform_pp_port_lookup_a(uint32_t board_type, uint16_t port, uint32_t subport, uint8_t speed,
                                         uint16_t *pp_port, uint16_t *channel, uint8_t *nif, uint8_t *lanes,
                                         uint8_t *nif_type, uint32_t *lane_bitmap);
HOSTOS_API int platform_pp_port_lookup_b(uint32_t board_type, uint16_t port, uint32_t subport, uint16_t *pp_port,
                                         uint8_t *nif, uint8_t *lanes, uint8_t *nif_type, uint32_t *lane_bitmap,
                                         uint16_t *channel, uint8_t speed);
/* ---- Line-card system definitions of data-driven boards ----
 * A card whose profile sets `sysdef = 1` is described by the sysdef_* keys of its profile (platform_ctl.h).
 * On any other card, or when a query fails, each value getter gives its fallback (0, -1 for the port count,
 * all ones for the sub-port) and each status getter ENOENT. */

/* 1 when board_type is this card's board type and the card is data-driven. */
HOSTOS_API int is_automated_platform(uint32_t board_type);
/* Outputs 3 to 6: slices_valid, npus_per_slot, num_slices, num_npus; outputs 1, 2, 7 and 8 are written 0. */
HOSTOS_API int fwdlib_sysdef_get_init_data(uint32_t *o1, uint32_t *o2, uint32_t *slices_valid, uint32_t *npus_per_slot,
                                           uint8_t *num_slices, uint8_t *num_npus, uint32_t *o7, uint32_t *o8);
/* Ports of an NPU unit, -1 for a unit the board does not have. */
HOSTOS_API int fwdlib_sysdef_get_num_ports(uint32_t unit);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_ports_per_npu(void);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_ports_per_unit(void);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_units_per_slot(void);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_npu(void);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_sysports_per_npu(void);
HOSTOS_API uint32_t fwdlib_sysdef_get_max_sysport(void);
HOSTOS_API int fwdlib_sysdef_is_boardtype_J2(void);
/* SFP ports are the ports below sysdef_sfp_ports; their sub-port is port & 3 (else all ones). */
HOSTOS_API int fwdlib_sysdef_is_sfp_port(uint32_t bay, uint32_t port, uint32_t speed);
HOSTOS_API uint32_t fwdlib_sysdef_get_sfp_subport(uint32_t bay, uint32_t port, uint32_t speed);
HOSTOS_API int fwdlib_sysdef_is_channelized_port(uint32_t bay, uint32_t port);
HOSTOS_API int32_t fwdlib_sysdef_get_bcm_ingressp2p_delay(uint32_t bay, uint32_t port, uint32_t speed);
/* sysdef_ts_adjust at speed codes 1 and 2, else 0. */
HOSTOS_API int fwdlib_sysdef_get_bcm_timestamp_adjust(uint32_t bay, uint32_t port, uint32_t speed);
/* The dying-gasp port and the second board value. */
HOSTOS_API int fwdlib_sysdef_dying_gasp_port_get_asic_info(uint8_t *port, uint8_t *o4);

/* Port details of a data-driven board for (bay, port, speed, sub-port index); group is the front-port group
 * id. 0, or ENOENT with nothing written. The breakout type is not used by the stand-in. */
HOSTOS_API int fwdlib_sysdef_get_port_details(uint32_t bay, uint32_t port, uint32_t speed, uint32_t breakout_type,
                                              uint32_t subport_index, uint16_t *pp_port, uint8_t *nif,
                                              uint32_t *group, uint8_t *nif_type, uint8_t *lanes,
                                              uint32_t *lane_bitmap);
/* First and last sub-port index of a data-driven board's port at a speed code. 0, or ENOENT with nothing
 * written. */
HOSTOS_API int fwdlib_sysdef_get_max_min_subports(uint32_t bay, uint32_t port, uint32_t speed, uint32_t *first,
                                                  uint32_t *last);
HOSTOS_END_DECLS

#endif
