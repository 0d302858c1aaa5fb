// Records the engine library shares with the cross-connect service and the L2 core by layout: the nexthop record
// with its recursive-nexthop block, the AC and PW show records, and the CEM programming request.
#pragma once

#include <cstddef>
#include <cstdint>

namespace l2fib {

// A FEC key record: an 8-byte key and 4 more bytes, unaligned inside the records that hold it.
struct fec_key_rec {
  uint8_t bytes[12];
};
static_assert(sizeof(fec_key_rec) == 12);

// One resolved path of a recursive nexthop.
struct rec_path {
  uint32_t bgp_label;        // 0
  uint32_t label_word2;      // 4: second word of the label entry when it comes from an encapsulation object
  fec_key_rec nhg_key;       // 8: the path's nexthop-group key
  uint32_t port;             // 20
  uint8_t rsv24[16];
  uint64_t protect_hdl;      // 40
};
static_assert(sizeof(rec_path) == 48);

inline constexpr unsigned kRecMaxPaths = 8;

// The recursive-nexthop block: bytes 192-671 of the nexthop record.
struct rec_nhop_block {
  uint8_t rsv0[12];
  fec_key_rec ldi_hfec_key;  // 204
  uint64_t encap_keys[kRecMaxPaths];  // 216
  uint16_t num_primary;      // 280
  uint16_t num_backup;       // 282
  uint8_t flags;             // 284: rec_nhop_flag
  uint8_t rsv285[3];
  rec_path paths[kRecMaxPaths];  // 288
};
static_assert(sizeof(rec_nhop_block) == 480);

enum rec_nhop_flag : uint8_t { REC_F_PROTECTED = 1u << 0, REC_F_MULTI_PRIMARY = 1u << 1 };

// The nexthop record the core allocates and the cross-connect service fills (680 bytes).
struct dnx_l2fib_nhop_ctx_type {
  uint32_t in_use;           // 0
  uint32_t state;            // 4
  uint32_t trans_id;         // 8
  uint8_t rsv12[10];
  uint16_t flags;            // 22: nhop_flag
  uint64_t stamp;            // 24
  uint32_t internal_label;   // 32
  uint32_t field59;          // 36
  uint32_t iid;              // 40
  uint32_t first_sw_type;    // 44
  // The ECD block as the FIB hands it (48-183).
  uint32_t te_ifh;           // 48
  uint32_t ecd_flags;        // 52
  uint16_t num_paths;        // 56
  uint8_t rsv58[2];
  uint32_t local_label;      // 60
  uint32_t fib_trans_id;     // 64
  uint8_t is_flex_or_tp;     // 68
  uint8_t is_ldi_hfec;       // 69
  uint8_t is_ecd_hfec;       // 70
  uint8_t rsv71;
  uint8_t parent_push_label_valid;  // 72
  fec_key_rec fec_key;       // 73
  fec_key_rec ecd_hfec_key;  // 85
  fec_key_rec ldi_hfec_key;  // 97
  fec_key_rec ipv6_fec_key;  // 109
  uint8_t rsv121[55];
  uint32_t parent_push_label;  // 176
  uint8_t rsv180[4];
  uint32_t ipv4_addr;        // 184
  uint32_t field58;          // 188
  rec_nhop_block rec;        // 192
  uint64_t local_label_encap_key;  // 672
};
static_assert(sizeof(dnx_l2fib_nhop_ctx_type) == 680);

enum nhop_flag : uint16_t {
  NH_F_FEC_CHANGED = 1u << 0, NH_F_LDI_HFEC_CHANGED = 1u << 1, NH_F_MULTI_HOMED = 1u << 3,
  NH_F_LABEL_KEYED = 1u << 4, NH_F_ECD_VALID = 1u << 5, NH_F_PATHS_CHANGED = 1u << 6,
  NH_F_ECD_FLAGS_CHANGED = 1u << 7, NH_F_HW_UPDATE_PENDING = 1u << 8, NH_F_KEY_TYPE_5 = 1u << 9,
  NH_F_SRV6_CORE = 1u << 10, NH_F_HFEC_SWAPPED = 1u << 11, NH_F_LOCAL_LABEL_CHANGED = 1u << 12,
  NH_F_FIELD229 = 1u << 13,
};

// What dnx_l2fib_get_ac_hw_info answers.
struct ac_hw_query {
  uint64_t npu_mask;
  uint8_t flags;  // ac_hw_query_flag
};
enum ac_hw_query_flag : uint8_t { AC_HWQ_NOT_LOCAL = 1u << 0, AC_HWQ_BUNDLE_NO_LOCAL = 1u << 1 };

// ---- Show records ----

struct ac_show_member {
  uint32_t pp_port;          // 0
  uint8_t valid;             // 4
  uint8_t bm_state;          // 5
  uint8_t rsv6[2];
  uint32_t l1_intf;          // 8
  char intf_name[65];        // 12
  uint8_t rsv77[3];
};
static_assert(sizeof(ac_show_member) == 80);

inline constexpr unsigned kAcShowMembers = 64;

struct ac_show_rec {
  uint32_t l2intf_create_trans_id;  // 0
  uint32_t phy_gport_id;     // 4
  uint32_t lagport_gport;    // 8
  uint32_t msti_id;          // 12
  uint32_t fec_v4uc;         // 16
  uint32_t fec_v6uc;         // 20
  uint16_t sys_port_id;      // 24
  uint8_t rsv26[2];
  uint32_t xc_trans_id;      // 28
  uint32_t mh_vlan_aware_fec_id;  // 32
  uint8_t flags;             // 36: bit 0 LAG, bit 1 the bridge port's L2 interface is valid
  uint8_t rsv37;
  uint16_t l2_fwd_proto;     // 38
  uint8_t member_capacity;   // 40
  uint8_t protection_mode;   // 41
  uint8_t fec_protect_mode;  // 42
  uint8_t rsv43[5];
  uint64_t l2intf_npu_mask;  // 48
  uint64_t bport_npu_mask;   // 56
  uint32_t l2intf_trans_id;  // 64
  uint32_t msti_main_port_id;  // 68
  uint32_t learn_fec_failover_id;  // 72
  uint32_t learn_fec_id;     // 76
  uint32_t gport_id_lif;     // 80
  uint32_t gport_id_lif_v4uc;  // 84
  uint32_t gport_id_lif_v6uc;  // 88
  uint32_t mpls_encap_id;    // 92
  uint16_t vsi;              // 96
  uint8_t rsv98[2];
  uint32_t flood_mode;       // 100
  uint8_t efp_present;       // 104
  uint8_t rsv105[3];
  uint8_t fgid_data[8];      // 108 (unaligned)
  ac_show_member members[kAcShowMembers];  // 116
};
static_assert(sizeof(ac_show_rec) == 5240);

enum ac_show_flag : uint8_t { AC_SHOW_LAG = 1u << 0, AC_SHOW_L2INTF_VALID = 1u << 1 };

// A path entry's used bytes; entries are 64 bytes apart from byte 36, so the eighth ends 4 bytes short of the
// record's end and is written by its used bytes only.
struct pw_show_path {
  uint32_t ldi_fec_id;       // 0
  uint32_t dest_fec_id;      // 4
  uint8_t rsv8[4];
  uint8_t protect_hdl[8];    // 12 (unaligned)
  uint32_t failover_id;      // 20
  uint8_t rsv24[4];
  uint32_t mplsnh_trans_id;  // 28
  uint8_t rsv32[4];
  uint8_t mplsnh_key[8];     // 36 (unaligned)
  uint32_t mpls_encap_id;    // 44
  uint32_t label1;           // 48
  uint32_t label2;           // 52
};
static_assert(sizeof(pw_show_path) == 56);

inline constexpr unsigned kPwShowPaths = 8;
inline constexpr unsigned kPwShowPathStride = 64;

struct pw_show_rec {
  uint8_t rsv0[4];
  uint32_t fec_trans_id;     // 4
  fec_key_rec fec_key;       // 8
  uint32_t fec_id;           // 20
  uint16_t num_paths;        // 24
  uint8_t rsv26[10];
  uint8_t paths[508];        // 36: kPwShowPaths entries, kPwShowPathStride apart
};
static_assert(sizeof(pw_show_rec) == 544);
static_assert(36 + (kPwShowPaths - 1) * kPwShowPathStride + sizeof(pw_show_path) <= sizeof(pw_show_rec));

// ---- CEM programming ----

// What the platform's CEM callback is handed with its user data.
struct dnx_l2fib_cem_prog_req {
  uint32_t rack, slot, instance, port;  // from the AC's interface name
  uint32_t ac_ifh;
  uint32_t peer_ifh;         // 0 when unprogramming
  const char *ifname;
};
static_assert(sizeof(dnx_l2fib_cem_prog_req) == 32);

// The platform block's flag bit that enables CEM programming.
inline constexpr uint8_t kPlatfCemEnabled = 1u << 3;

}  // namespace l2fib

#define L2FIB_ENGINE_AT(type, member, off) \
  static_assert(offsetof(l2fib::type, member) == (off), #type "." #member " at " #off)
L2FIB_ENGINE_AT(rec_nhop_block, ldi_hfec_key, 204 - 192);
L2FIB_ENGINE_AT(rec_nhop_block, encap_keys, 216 - 192);
L2FIB_ENGINE_AT(rec_nhop_block, num_primary, 280 - 192);
L2FIB_ENGINE_AT(rec_nhop_block, num_backup, 282 - 192);
L2FIB_ENGINE_AT(rec_nhop_block, flags, 284 - 192);
L2FIB_ENGINE_AT(rec_nhop_block, paths, 288 - 192);
L2FIB_ENGINE_AT(rec_path, nhg_key, 8);
L2FIB_ENGINE_AT(rec_path, port, 20);
L2FIB_ENGINE_AT(rec_path, protect_hdl, 40);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, state, 4);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, trans_id, 8);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, flags, 22);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, stamp, 24);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, internal_label, 32);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, field59, 36);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, iid, 40);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, first_sw_type, 44);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, te_ifh, 48);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, ecd_flags, 52);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, num_paths, 56);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, local_label, 60);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, fib_trans_id, 64);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, is_flex_or_tp, 68);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, is_ldi_hfec, 69);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, is_ecd_hfec, 70);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, parent_push_label_valid, 72);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, fec_key, 73);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, ecd_hfec_key, 85);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, ldi_hfec_key, 97);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, ipv6_fec_key, 109);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, parent_push_label, 176);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, ipv4_addr, 184);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, field58, 188);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, rec, 192);
L2FIB_ENGINE_AT(dnx_l2fib_nhop_ctx_type, local_label_encap_key, 672);
L2FIB_ENGINE_AT(ac_show_rec, sys_port_id, 24);
L2FIB_ENGINE_AT(ac_show_rec, xc_trans_id, 28);
L2FIB_ENGINE_AT(ac_show_rec, flags, 36);
L2FIB_ENGINE_AT(ac_show_rec, l2_fwd_proto, 38);
L2FIB_ENGINE_AT(ac_show_rec, member_capacity, 40);
L2FIB_ENGINE_AT(ac_show_rec, fec_protect_mode, 42);
L2FIB_ENGINE_AT(ac_show_rec, l2intf_npu_mask, 48);
L2FIB_ENGINE_AT(ac_show_rec, bport_npu_mask, 56);
L2FIB_ENGINE_AT(ac_show_rec, l2intf_trans_id, 64);
L2FIB_ENGINE_AT(ac_show_rec, gport_id_lif, 80);
L2FIB_ENGINE_AT(ac_show_rec, mpls_encap_id, 92);
L2FIB_ENGINE_AT(ac_show_rec, vsi, 96);
L2FIB_ENGINE_AT(ac_show_rec, flood_mode, 100);
L2FIB_ENGINE_AT(ac_show_rec, efp_present, 104);
L2FIB_ENGINE_AT(ac_show_rec, fgid_data, 108);
L2FIB_ENGINE_AT(ac_show_rec, members, 116);
L2FIB_ENGINE_AT(ac_show_member, l1_intf, 8);
L2FIB_ENGINE_AT(ac_show_member, intf_name, 12);
L2FIB_ENGINE_AT(pw_show_rec, fec_trans_id, 4);
L2FIB_ENGINE_AT(pw_show_rec, fec_key, 8);
L2FIB_ENGINE_AT(pw_show_rec, fec_id, 20);
L2FIB_ENGINE_AT(pw_show_rec, num_paths, 24);
L2FIB_ENGINE_AT(pw_show_rec, paths, 36);
L2FIB_ENGINE_AT(pw_show_path, protect_hdl, 12);
L2FIB_ENGINE_AT(pw_show_path, failover_id, 20);
L2FIB_ENGINE_AT(pw_show_path, mplsnh_trans_id, 28);
L2FIB_ENGINE_AT(pw_show_path, mplsnh_key, 36);
L2FIB_ENGINE_AT(pw_show_path, mpls_encap_id, 44);
L2FIB_ENGINE_AT(pw_show_path, label1, 48);
L2FIB_ENGINE_AT(pw_show_path, label2, 52);
#undef L2FIB_ENGINE_AT

namespace l2fib {

// The hardware MAC event handed to the core (l2fib_hw_event_update_send); bytes not named are 0.
struct hw_mac_event {
  uint8_t rsv0[4];
  uint32_t local_op;         // 4: 18 learn (hardware MAC update), 19 age (hardware MAC delete)
  uint8_t mac[6];            // 8
  uint8_t mac_seq;           // 14: learn only
  uint8_t rsv15[9];
  uint32_t xcid;             // 24
  uint32_t one;              // 28: always 1
  uint8_t rsv32[16];
};
static_assert(sizeof(hw_mac_event) == 48 && offsetof(hw_mac_event, local_op) == 4 && offsetof(hw_mac_event, mac) == 8 &&
              offsetof(hw_mac_event, mac_seq) == 14 && offsetof(hw_mac_event, xcid) == 24 &&
              offsetof(hw_mac_event, one) == 28);

// The part of a MAC event log record the log keeps per event (the record's bytes 16 to 63).
struct mac_log_entry {
  int64_t time;              // record 16
  uint32_t lif_or_label;     // 24: out-LIF (AC) or VC label (PW)
  uint32_t port_or_fec;      // 28: DSP, FEC or the Jericho2 destination
  uint32_t xcid;             // 32
  uint32_t flags;            // 36
  uint16_t vsi;              // 40
  uint8_t mac_seq;           // 42
  uint8_t rsv43;
  uint32_t is_pw;            // 44
  uint8_t rsv48[4];
  uint32_t event;            // 52
  uint32_t result;           // 56
  uint8_t rsv60[4];
};
static_assert(sizeof(mac_log_entry) == 48);

// A MAC event log record as producers queue it on the core's logger queue (72 bytes, zero-filled).
struct mac_log_rec {
  uint8_t rsv0[8];
  uint8_t mac[6];            // 8: all zero for events without a MAC
  uint8_t rsv14[2];
  mac_log_entry entry;       // 16
  uint32_t zero;             // 64
  uint8_t rsv68[4];
};
static_assert(sizeof(mac_log_rec) == 72 && offsetof(mac_log_rec, mac) == 8 && offsetof(mac_log_rec, zero) == 64);
#define L2FIB_LOG_AT(member, off) static_assert(offsetof(mac_log_rec, member) == (off), "log record " #member)
L2FIB_LOG_AT(entry.time, 16);
L2FIB_LOG_AT(entry.lif_or_label, 24);
L2FIB_LOG_AT(entry.port_or_fec, 28);
L2FIB_LOG_AT(entry.xcid, 32);
L2FIB_LOG_AT(entry.flags, 36);
L2FIB_LOG_AT(entry.vsi, 40);
L2FIB_LOG_AT(entry.mac_seq, 42);
L2FIB_LOG_AT(entry.is_pw, 44);
L2FIB_LOG_AT(entry.event, 52);
L2FIB_LOG_AT(entry.result, 56);
#undef L2FIB_LOG_AT

// MAC event codes of the log.
enum mac_event_code : uint32_t {
  MAC_EV_PI_DELETE = 10,
  MAC_EV_HW_UPDATE = 17,
  MAC_EV_HW_DELETE = 18,
  MAC_EV_INVALID = 23,
};

}  // namespace l2fib
