/* Test control of the platform identity: the card profile, failure injection per getter, interface handles.
 *
 * Card profile file: HOSTOS_PLATFORM_PROFILE_FILE in the run directory, in the `key = value` format of
 * settings_ctl.h. An optional first entry `profile = <name>` starts from a named profile (else "default_lc");
 * every other entry overrides one field. Unknown keys, bad values, or `profile` anywhere but first refuse the
 * whole file: every getter then fails (EINVAL) and hostos_platform_profile_error() says why. No file = the named
 * profile "default_lc". The file is re-read when it changes: a change made through the controls below is seen by
 * the next call of this process; any other (another process's, or the file written in place) by every call that
 * starts HOSTOS_PLATFORM_PROFILE_NOTICE_MS or more after it, as a platform service learns of changes by
 * notification and answers from memory in between.
 *
 * Keys (type, default of "default_lc"):
 *   rack, slot (0-255; 0, 0)            instance (0-15; 0)             partner_slot (-1 or 0-255; -1 = none)
 *   active_rp_slot, standby_rp_slot (-1 or 0-255; 16, 17)
 *   lc, rp, primary_rp, rp_dp, centralized, phys_as_virtual, sim, gen2, native_mode, high_scale (bool; lc = 1,
 *   the others 0)                       issu_role (int; 1)             issu_id (uint32; 0)
 *   board_type (uint32; 0)              board_revision (uint32; 1)     card_type, card_family (int32; 1, 1)
 *   card_pid (text <= 36; "LC-SIM-1")   card_name (text <= 20; "LC-SIM")
 *   pd_slot (-1 or 0-255; -1 = the slot)  npus (0-16; 1)                router_type (uint32; 0)
 *   asic_type (uint32, every unit; 0x2001)  asic_type.<unit> (unit 0-15; one unit)
 *   timing_capability (uint32; 0x20)    inv_scope (uint32; 3)
 *   internal_mac_prefix, amba_mac_prefix (3 bytes "xx:xx:xx"; 02:4e:50, 02:41:4d)
 *   mcast_mac.<kind> (6 bytes; kinds 1, 3, 9 = 01:00:5e:00:00:01, 01:00:5e:00:00:03, 01:00:5e:00:00:09)
 *   guest_ip (dotted IPv4; 127.0.0.1)   olp_intf, bfd_intf (text <= 15; "olp0", "bfd0")
 *   fap_slots_per_rack (1-256; 32)      faps_per_slot (1-16; 4)        max_fapid (1-65535; 2048)
 *   node_card_type.<slot> (int32), node_board_type.<slot> (uint32): other cards of this rack
 *   Line-card system definitions (platform.h), read only when `sysdef` is 1:
 *   sysdef, sysdef_j2, sysdef_ts_adjust (bool; 0)   sysdef_slices_valid, sysdef_npus_per_slot (uint32; 1, 1)
 *   sysdef_num_slices, sysdef_num_npus (0-255; 1, 1)  sysdef_num_ports.<unit> (unit 0-15, 0-65535; none)
 *   sysdef_max_ports_per_npu, sysdef_max_ports_per_unit (0-65535; 0)  sysdef_max_units_per_slot (0-255; 1)
 *   sysdef_max_npu, sysdef_max_sysports_per_npu, sysdef_max_sysport (uint32; 0)
 *   sysdef_sfp_ports, sysdef_channelized_ports (0-65535; 0)  sysdef_p2p_delay (int32; 0)
 *   sysdef_dying_gasp_port (0-255; 0), sysdef_dying_gasp_o4 (0-255; 8)
 *
 * Named profiles: default_lc; rp (route processor without data path, slot 16); rp_standby (slot 17, not
 * primary, ISSU role 2); rp_dp (route processor with data path); centralized (rp_dp, centralized, physical
 * interfaces as virtual); sim (default_lc on a simulation platform); router17 (router type 17); j2_gen2
 * (second-generation ASIC type 256 in native mode).
 *
 * State set here (failures, handles) lasts until the run directory changes or hostos_platform_ctl_reset(). */
#ifndef HOSTOS_PLATFORM_CTL_H
#define HOSTOS_PLATFORM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define HOSTOS_PLATFORM_PROFILE_FILE "/etc/hostos/card_profile"
/* The longest a change of the profile made behind the controls stays unseen (real time, in ms). */
#define HOSTOS_PLATFORM_PROFILE_NOTICE_MS 2

/* Writes a profile file holding only `profile = name`. EINVAL for an unknown name. */
HOSTOS_API int hostos_platform_use_profile(const char *name);
/* Sets (value non-NULL) or removes one key of the profile file; the result must still be a valid profile
 * (else EINVAL and the file is unchanged). */
HOSTOS_API int hostos_platform_set(const char *key, const char *value);
/* Named profiles: count, and the name at an index (NULL past the end). */
HOSTOS_API int hostos_platform_profile_count(void);
HOSTOS_API const char *hostos_platform_profile_name(int index);
/* Why the profile file was refused ("" when it is usable). */
HOSTOS_API void hostos_platform_profile_error(char *buf, size_t len);
/* Checks a profile text. 0 when usable, else EINVAL with the reason in err (when given). */
HOSTOS_API int hostos_platform_check_profile_text(const char *text, size_t len, char *err, size_t errlen);

/* Failure injection and call counts per getter with the meaning of ctl.h (key: HOSTOS_CTL_ANY). The op of a
 * getter is hostos_platform_ctl_op of its exact function name (-1 for a name that is not a getter, which
 * ctl_fail refuses with EINVAL; fia_hal_get_max_fapid cannot fail). err is an errno value, never 0 (EINVAL);
 * yes/no and value getters give their failure answer. */
HOSTOS_API int hostos_platform_ctl_op(const char *getter);
HOSTOS_API int hostos_platform_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_platform_ctl_calls(int op);

/* Marks an interface handle as a bundle / as local to this card (on != 0) or clears the mark. */
HOSTOS_API void hostos_platform_set_ifh_bundle(uint32_t ifh, int on);
HOSTOS_API void hostos_platform_set_ifh_local(uint32_t ifh, int on);

/* Front-port board functions (platform.h): the answers of the stand-in. */
HOSTOS_API int hostos_platform_map_optics_port(uint16_t bay, uint16_t port, uint16_t optics_bay,
                                               uint16_t optics_port);
HOSTOS_API int hostos_platform_set_nif(uint16_t bay, uint16_t port, uint32_t nif);
HOSTOS_API int hostos_platform_set_nif_adjust(uint32_t nif, uint32_t adjust);
HOSTOS_API int hostos_platform_set_card_type_fetch(uint32_t board_type, int required);
/* The card type last recorded for a bay by velkor_update_card_type_in_slot, and how many times it was called;
 * -1 when never. */
HOSTOS_API int64_t hostos_platform_bay_card_type(uint32_t bay);
HOSTOS_API uint64_t hostos_platform_card_type_updates(void);

/* Answers of the PP-port lookups and of fwdlib_sysdef_get_port_details. */
typedef struct hostos_platform_port_details {
  uint16_t pp_port;
  uint16_t channel;
  uint8_t nif;
  uint8_t lanes;
  uint8_t nif_type;
  uint32_t lane_bitmap;
  uint32_t group; /* port details only */
} hostos_platform_port_details;
/* which: 'A' or 'B'. */
HOSTOS_API int hostos_platform_set_pp_lookup(char which, uint32_t board_type, uint16_t port, uint32_t subport,
                                             uint8_t speed, const hostos_platform_port_details *d);
HOSTOS_API int hostos_platform_set_port_details(uint32_t bay, uint32_t port, uint32_t speed, uint32_t subport_index,
                                                const hostos_platform_port_details *d);
HOSTOS_API int hostos_platform_set_subport_range(uint32_t bay, uint32_t port, uint32_t speed, uint32_t first,
                                                uint32_t last);

/* Clears failures, counts and handle marks. */
HOSTOS_API void hostos_platform_ctl_reset(void);

HOSTOS_END_DECLS

#endif
