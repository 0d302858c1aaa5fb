// The platform contexts of bridges, bridge ports, ACs and PWs, and the bridging service's PI records. The
// hardware-abstraction layer reads and writes the contexts by layout: every given offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "hostos/l2fib/l2fib.h"
#include "hostos/queue/queue.h"

namespace l2fib {

// First 32 bytes of an L2 feature block (core field 140).
struct feature_head {
  // The two flag words decide this layout: flags_a lands at byte 16 and flags_b at 24. With the
  // block at 88 of a context, that gives 88 + 16 = 104 and 88 + 24 = 112, the offsets pinned for
  // both the bridge and the bridge port.
  uint32_t word[4];
  uint32_t flags_a;
  // Fills bytes 20-23, so the 64-bit flags_b starts on its 8-byte boundary with no hidden padding.
  uint32_t word5;
  uint64_t flags_b;
};
// The whole 56-byte block: the head, then the storm-control rates.
struct feature_block {
  // The head comes first so that a bridge port's context can keep these 32 bytes alone and still
  // have both flag words at the same offsets as a bridge context, which keeps the whole block.
  feature_head head;  // head.word[2]: MAC aging time in seconds
  // The rates are 64 bits wide here but 32 bits in sc_profile, so moving one into a profile
  // narrows it, and anything above 4294967295 loses its upper half.
  uint64_t uc_rate;
  uint64_t bc_rate;
  uint64_t mc_rate;
};
// Both sizes carry offsets in the contexts. A bridge's storm-control profile starts at 88 + 56 =
// 144, and a bridge port's, which has the head alone before it, at 88 + 32 = 120.
static_assert(sizeof(feature_head) == 32 && sizeof(feature_block) == 56);

// Storm-control profile of a port or bridge: rates and the mask of those set.
struct sc_profile {
  // The rates run unicast, broadcast, multicast, while the mask bits run the other way, with
  // multicast lowest. An index into one therefore can't be used as a shift into the other.
  uint32_t uc_rate, bc_rate, mc_rate, mask;
};
static_assert(sizeof(sc_profile) == 16);
enum sc_mask : uint32_t {
  // Each traffic class has a pair of bits, the KBPS bit just above its ON bit. SC_ENABLED (0x15)
  // gathers bits 0, 2 and 4, and SC_UNITS (0x2a) bits 1, 3 and 5. Unicast on with its KBPS bit is
  // 0x10 | 0x20 = 0x30; masked with SC_ENABLED it leaves 0x10, and with SC_UNITS 0x20.
  SC_MC_ON = 1u << 0, SC_MC_KBPS = 1u << 1, SC_BC_ON = 1u << 2, SC_BC_KBPS = 1u << 3, SC_UC_ON = 1u << 4,
  SC_UC_KBPS = 1u << 5, SC_ENABLED = 0x15u, SC_UNITS = 0x2au,
};

// Bridge ports per line card of a bridge: a total per (rack, slot) and a count per (rack, slot, split-horizon
// group), kept in step.
inline constexpr unsigned kRacks = 2, kSlotsPerRack = 32, kShgs = 3;
struct lc_member_counts {
  // Indexed by rack 0-1 and slot 0-31. Nothing in the type checks an index, so a larger rack or
  // slot would land on another counter. The counters are unsigned 16-bit, and one decrement too
  // many turns 0 into 65535.
  uint16_t total[kRacks][kSlotsPerRack];
  // The last index is the split-horizon group, 0-2. This array takes 2 * 32 * 3 * 2 = 384 bytes
  // and the totals 128, so the struct adds 512 bytes to the bridge context.
  uint16_t shg[kRacks][kSlotsPerRack][kShgs];
};

struct dnx_l2fib_brg_ctx_type {
  // The record opens with valid, then state at 4, as the bridge port's does. The AC and PW
  // contexts put a kind in between and have state at 8, so code handed an untyped context must
  // know which sort it holds before it reads the state.
  uint32_t valid;            // 0
  uint32_t state;            // 4
  uint32_t trans_id;         // 8
  uint8_t rsv12[8];
  uint32_t bridge_id;        // 20
  uint8_t rsv24[12];
  // One identifier for each rack, indexed by rack number, so the array length has to agree with
  // kRacks.
  uint32_t fg_id[2];         // 36, 40: racks 0 and 1
  uint8_t rsv44[12];
  uint32_t spare;            // 56
  uint32_t field96;          // 60
  uint8_t rsv64[4];
  uint16_t aging16;          // 68
  uint8_t rsv70[10];
  uint32_t field103;         // 80
  uint32_t mode;             // 84
  feature_block feature;     // 88
  // Takes 16 bytes, 144 to 159, right up to flags at 160. Widening a rate here would move every
  // later member and break the pins.
  sc_profile sc;             // 144
  uint32_t flags;            // 160
  uint8_t evpn_byte;         // 164
  uint8_t rsv165[3];
  uint16_t lc_bp_count[4];   // 168: never written (the counts are in lc_members)
  // The handle, LIF and word stand in the same order as in the core's BVI record, one 32-bit
  // member each.
  uint32_t bvi_ifh;          // 176
  uint32_t bvi_lif;          // 180
  uint32_t bvi_word;         // 184
  uint32_t bvi_glif;         // 188
  uint32_t bp5_xid;          // 192
  uint8_t rsv196[4];
  uint64_t stamp;            // 200
  uint8_t rsv208[4];
  uint32_t vsi;              // 212
  // The flood-group identifiers are neither in numeric order nor together: 1, 3 and 2 sit at 216,
  // 220 and 224, and 4 and 5 at 296 and 300. They have to be copied one by one from the core's
  // five-element array, where identifier 1 is element 0; a block copy would swap 2 and 3.
  uint32_t fg1;              // 216
  uint32_t fg3;              // 220
  uint32_t fg2;              // 224
  uint8_t rsv228[4];
  uint32_t sc_profile_word;  // 232
  uint8_t rsv236[12];
  uint32_t pool_index;       // 248
  uint8_t rsv252[4];
  void *ole_summary;         // 256
  // The queue head must stay 24 bytes with its count 16 bytes in: 264 + 16 = 280 for the count and
  // 264 + 24 = 288 for the next member. The limit of 100 entries isn't part of the type, so code
  // that adds entries has to check the count.
  queue_type flood;          // 264 (count at 280): flood entries, at most 100
  uint32_t pool_allocated;   // 288
  uint8_t rsv292[4];
  uint32_t fg4;              // 296
  uint32_t fg5;              // 300
  uint16_t flood_mode;       // 304
  // The engine library's members.
  uint8_t flush_counter;     // 306
  uint8_t rsv307;
  // The bytes named before this member end at 308. The pointer needs an 8-byte boundary, so the
  // compiler leaves four bytes of padding and places it at 312.
  void *npu_bridge;          // 312
  // The bridging service's members.
  lc_member_counts lc_members;  // 320
};

struct dnx_l2fib_bport_ctx_type {
  uint32_t valid;            // 0
  uint32_t state;            // 4
  uint32_t trans_id;         // 8
  uint8_t rsv12[8];
  uint32_t xid;              // 20
  uint32_t bridge_id;        // 24
  // One byte here, while the PI record and the AC and PW contexts hold the group in 32 bits. When
  // it indexes the per-line-card counts it has to be below kShgs, that is 0, 1 or 2.
  uint8_t shg;               // 28
  uint8_t rsv29[3];
  uint32_t pin_member;       // 32
  uint8_t byte_flags;        // 36
  uint8_t rsv37[3];
  uint32_t field235;         // 40
  uint32_t mac_limit_mode;   // 44
  uint32_t field115;         // 48
  uint8_t rsv52[4];
  // Needs 64-bit arithmetic throughout, because the bridge-port flags reach bit 38. A copy held in
  // 32 bits would silently drop bits 32 and up.
  uint64_t flags;            // 56
  uint32_t kind;             // 64
  uint32_t new_slots[2];     // 68, 72
  uint32_t old_slots[2];     // 76, 80
  uint8_t rsv84[4];
  // Only the head of the feature block is kept, without the 64-bit storm-control rates. The
  // profile that follows therefore sits at 120, where a bridge context has its unicast rate.
  feature_head feature;      // 88
  sc_profile sc;             // 120
  // This mask and old_npu_mask are 16 bits wide, while the AC context's npu_mask has 64. A value
  // moved from there to here keeps bits 0-15 only.
  uint16_t new_npu_mask;     // 136
  uint16_t old_npu_mask;     // 138
  uint16_t npus_allocated;   // 140
  uint8_t rsv142[2];
  uint16_t vsi_hold;         // 144
  uint8_t rsv146[2];
  uint32_t lb_option;        // 148
  uint8_t rsv152[8];
  uint64_t stamp;            // 160
  uint8_t rsv168[4];
  uint8_t mainport_mode;     // 172
  uint8_t rsv173[19];
  uint32_t parent_ifh;       // 192
  uint8_t mainport_group;    // 196
  uint8_t rsv197[3];
  uint32_t mainport_word;    // 200
  uint32_t ac_ifh;           // 204
  uint8_t rsv208[4];
  uint32_t v4_lif;           // 212
  uint32_t v6_lif;           // 216
  uint8_t fec_flags;         // 220
  uint8_t rsv221[11];
  uint32_t l2frr_label;      // 232
  uint8_t rsv236[12];
  uint32_t evi_label;        // 248
  uint32_t nh_local_label;   // 252
  // The engine library's members.
  uint32_t lif;              // 256: low 19 bits key the MAC-learn table
  // Writes out the tail padding: the 64-bit members give the struct 8-byte alignment, so its size
  // rounds up from 260 to 264.
  uint8_t rsv260[4];
};

inline constexpr unsigned kAcUnits = 2;

struct ac_unit_hw {
  // 32-bit members keep this struct at 4-byte alignment, which its place in the AC context depends
  // on: 172 is a multiple of 4 but not of 8. A 64-bit member would push the array to 176 and move
  // everything after it.
  uint32_t pp_port, lif, l2_encap_id, gport_id, sys_port_id;
  uint8_t rsv[12];
};
static_assert(sizeof(ac_unit_hw) == 32);

struct dnx_l2fib_ac_ctx_type {
  // The first 16 bytes (in_use, kind, state, trans_id) match the PW context's, so those four
  // offsets hold for both. From 24 on the two layouts differ.
  uint32_t in_use;           // 0
  uint32_t kind;             // 4
  uint32_t state;            // 8
  uint32_t trans_id;         // 12
  uint8_t rsv16[8];
  uint32_t ls_state;         // 24
  uint32_t hw_xc_state;      // 28
  uint16_t rack;             // 32
  uint16_t slot;             // 34
  uint32_t glif;             // 36
  uint32_t ac_ifh;           // 40
  uint32_t bridge_id;        // 44
  uint32_t shg;              // 48
  uint8_t rsv52[4];
  uint32_t field20;          // 56
  uint16_t outer_vlan;       // 60
  uint16_t inner_vlan;       // 62
  uint16_t tag_count;        // 64
  uint16_t if_type;          // 66
  uint32_t main_ifh;         // 68
  uint8_t lb_type;           // 72
  uint8_t lb_value;          // 73
  uint8_t rsv74[2];
  uint32_t ac_type;          // 76
  uint8_t fec_key[12];       // 80
  uint32_t flags;            // 92
  uint32_t pw_xid;           // 96
  uint32_t ls_xid;           // 100
  uint8_t rsv104[4];
  uint8_t iw_mac[6];         // 108
  uint8_t rsv114[6];
  uint32_t xid;              // 120
  uint8_t rsv124[4];
  dnx_l2fib_brg_ctx_type *bridge;  // 128
  // A one-byte counter goes from 255 back to 0, so two values can be compared for equality, but a
  // greater-than test gives the wrong answer across the wrap.
  uint8_t flush_counter;     // 136
  uint8_t rsv137[11];
  uint8_t unit;              // 148
  uint8_t rsv149[15];
  uint8_t hw_info;           // 164
  uint8_t rsv165[7];
  // The elements are 32 bytes apart: hw[0] at 172 and hw[1] at 204. The array ends at 236, where
  // the engine library's members begin.
  ac_unit_hw hw[kAcUnits];   // 172
  // The engine library's members.
  uint32_t xc_type;          // 236
  uint64_t npu_mask;         // 240
  uint8_t learn_flag;        // 248
  uint8_t cem_programmed;    // 249
  uint8_t rsv250[6];
};

struct dnx_l2fib_pw_ctx_type {
  uint32_t in_use;           // 0
  uint32_t kind;             // 4
  uint32_t state;            // 8
  uint32_t trans_id;         // 12
  uint8_t rsv16[8];
  uint32_t xid;              // 24
  uint32_t xid19;            // 28
  uint32_t bridge_id;        // 32
  uint32_t field115;         // 36
  uint32_t imp_label;        // 40
  uint32_t disp_label;       // 44
  uint32_t nh_label;         // 48: the nexthop's internal label
  uint32_t ple_label;        // 52
  uint32_t span_local_label;  // 56: a SPAN pseudowire's nexthop local label
  uint32_t push_label;       // 60: the nexthop's parent push label, else 0
  uint32_t shg;              // 64
  uint32_t pw_type;          // 68: the switching type
  uint16_t ac_count;         // 72: ACs bound, kept by the hardware layer
  uint8_t rsv74[2];
  uint32_t flags;            // 76
  uint8_t rsv80[2];
  // Key bytes without alignment: 82 isn't a multiple of 4, so the key should be copied or compared
  // as bytes, not read through a 32-bit pointer. Its 12 bytes end at 94, where the IPv6 key starts
  // directly.
  uint8_t igp_fec_key[12];   // 82: the nexthop's own FEC key
  uint8_t ipv6_fec_key[12];  // 94: an SRv6-core nexthop's IPv6 FEC key
  uint8_t rsv106[12];
  uint8_t nh_paths;          // 118: low byte of the nexthop's path count
  uint8_t rsv119;
  uint8_t is_flex_or_tp;     // 120
  uint8_t is_ldi_hfec;       // 121
  uint8_t srv6_core;         // 122
  uint8_t hfec_swapped;      // 123
  uint32_t nh_ipv4;          // 124
  uint32_t lb_type;          // 128
  uint8_t rsv132[4];
  dnx_l2fib_brg_ctx_type *bridge;  // 136
  void *nhop;                // 144
  uint8_t rsv152[16];
  uint8_t hal_status;        // 168: kept by the hardware layer (bit 2 read)
  uint8_t rsv169[72];
  uint8_t port_modify_failed;  // 241
  uint8_t ple_label_changed;   // 242
  uint8_t rsv243[5];
  // The engine library's members: the recursive FEC of a PW over a BGP-labelled nexthop.
  uint8_t fec_key_in_use[12];  // 248
  // This flag, the two beside it and rec_nhop lie outside rec_fec. Clearing that block when the
  // FEC is freed leaves them as they were, so they need their own reset.
  uint8_t has_rec_nhop;      // 260
  uint8_t rec_fec_allocated;  // 261
  uint8_t flush_counter;     // 262: MAC sequence of the PW's learns
  uint8_t rsv263;
  void *rec_nhop;            // 264: the nexthop record holding the recursive-nexthop block
  // The recursive FEC block, cleared whole when the FEC is freed.
  struct rec_fec_block {
    // The block is laid out as 12 bytes of key, two 16-bit counts, a flag byte and seven bytes of
    // filler, which puts encap_keys at 24 of the block, or 272 + 24 = 296 of the context.
    uint8_t key[12];
    uint16_t num_primary;
    uint16_t num_backup;
    // Mask with 0x3 for the nexthop flags and with 0x4 for the existing key. A value of 0x5 means
    // nexthop flags 1 and a key that was there already. The key bit is lost once the block is
    // cleared, so it has to be read before then.
    uint8_t flags;           // bits 0-1: the nexthop flags it was made with; bit 2: its key existed before
    uint8_t rsv[7];
    // There are eight slots, while the two counts are 16 bits wide. A loop driven by a count needs
    // its own limit of eight.
    uint64_t encap_keys[8];
  } rec_fec;                 // 272
};

// The spanning-tree main-port context (field 0 of an MSTI MAIN PORT object), kept by the hardware-abstraction
// layer; the bridging service reads the port's protection from it.
struct dnx_l2fib_mport_ctx_type {
  uint32_t word[2];    // 0, 4: copied into the bridge port
  uint32_t flags;      // 8: mport_flag
  uint8_t group;       // 12
  uint8_t mode;        // 13
  uint8_t rsv14[2];
  // Has this meaning only when mode is 2, so mode has to be tested first.
  uint32_t mode2_word;  // 16: with mode 2, 1 means the port forwards without a system port
  uint32_t backup;     // 20: non-zero while an L2FRR backup is set up
};
enum mport_flag : uint32_t { MP_F_BIT4 = 1u << 4, MP_F_PROTECTED = 1u << 5, MP_F_L2FRR_CAPABLE = 1u << 7 };

// Turns each pinned offset into a compile-time check, with a message made from the arguments, such
// as "dnx_l2fib_brg_ctx_type.state at 4". A member that moves stops the build instead of leaving
// the hardware-abstraction layer to read the wrong bytes. The macro is undefined after the last
// pin, so files including this header don't see it.
#define L2FIB_AT(type, member, off) static_assert(offsetof(type, member) == (off), #type "." #member " at " #off)
L2FIB_AT(dnx_l2fib_brg_ctx_type, valid, 0);
L2FIB_AT(dnx_l2fib_brg_ctx_type, state, 4);
L2FIB_AT(dnx_l2fib_brg_ctx_type, trans_id, 8);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bridge_id, 20);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg_id, 36);
L2FIB_AT(dnx_l2fib_brg_ctx_type, spare, 56);
L2FIB_AT(dnx_l2fib_brg_ctx_type, field96, 60);
L2FIB_AT(dnx_l2fib_brg_ctx_type, aging16, 68);
L2FIB_AT(dnx_l2fib_brg_ctx_type, field103, 80);
L2FIB_AT(dnx_l2fib_brg_ctx_type, mode, 84);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature, 88);
// Checks through the nested structs: the feature block at 88, its head at 0 and the third word at
// 8 give 96. It fails if the bridge context moves the block or if the head itself is reordered.
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.head.word[2], 96);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.head.flags_a, 104);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.head.flags_b, 112);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.uc_rate, 120);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.bc_rate, 128);
L2FIB_AT(dnx_l2fib_brg_ctx_type, feature.mc_rate, 136);
L2FIB_AT(dnx_l2fib_brg_ctx_type, sc, 144);
L2FIB_AT(dnx_l2fib_brg_ctx_type, flags, 160);
L2FIB_AT(dnx_l2fib_brg_ctx_type, evpn_byte, 164);
L2FIB_AT(dnx_l2fib_brg_ctx_type, lc_bp_count, 168);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bvi_ifh, 176);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bvi_lif, 180);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bvi_word, 184);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bvi_glif, 188);
L2FIB_AT(dnx_l2fib_brg_ctx_type, bp5_xid, 192);
L2FIB_AT(dnx_l2fib_brg_ctx_type, stamp, 200);
L2FIB_AT(dnx_l2fib_brg_ctx_type, vsi, 212);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg1, 216);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg3, 220);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg2, 224);
L2FIB_AT(dnx_l2fib_brg_ctx_type, sc_profile_word, 232);
L2FIB_AT(dnx_l2fib_brg_ctx_type, pool_index, 248);
L2FIB_AT(dnx_l2fib_brg_ctx_type, ole_summary, 256);
L2FIB_AT(dnx_l2fib_brg_ctx_type, flood, 264);
L2FIB_AT(dnx_l2fib_brg_ctx_type, flood.count, 280);
L2FIB_AT(dnx_l2fib_brg_ctx_type, pool_allocated, 288);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg4, 296);
L2FIB_AT(dnx_l2fib_brg_ctx_type, fg5, 300);
L2FIB_AT(dnx_l2fib_brg_ctx_type, flood_mode, 304);
// The last member, 512 bytes long, so the context ends at 320 + 512 = 832.
L2FIB_AT(dnx_l2fib_brg_ctx_type, lc_members, 320);
// With the context at 832 bytes, 192 are left for new members. They belong at the end, or in a
// reserved range of the same size and alignment, so that the pinned offsets stay put.
static_assert(sizeof(dnx_l2fib_brg_ctx_type) <= 1024, "the bridge context fits the PD block the core allocates");

L2FIB_AT(dnx_l2fib_bport_ctx_type, valid, 0);
L2FIB_AT(dnx_l2fib_bport_ctx_type, state, 4);
L2FIB_AT(dnx_l2fib_bport_ctx_type, trans_id, 8);
L2FIB_AT(dnx_l2fib_bport_ctx_type, xid, 20);
L2FIB_AT(dnx_l2fib_bport_ctx_type, bridge_id, 24);
L2FIB_AT(dnx_l2fib_bport_ctx_type, shg, 28);
L2FIB_AT(dnx_l2fib_bport_ctx_type, pin_member, 32);
L2FIB_AT(dnx_l2fib_bport_ctx_type, byte_flags, 36);
L2FIB_AT(dnx_l2fib_bport_ctx_type, field235, 40);
L2FIB_AT(dnx_l2fib_bport_ctx_type, mac_limit_mode, 44);
L2FIB_AT(dnx_l2fib_bport_ctx_type, field115, 48);
L2FIB_AT(dnx_l2fib_bport_ctx_type, flags, 56);
L2FIB_AT(dnx_l2fib_bport_ctx_type, kind, 64);
L2FIB_AT(dnx_l2fib_bport_ctx_type, new_slots, 68);
L2FIB_AT(dnx_l2fib_bport_ctx_type, old_slots, 76);
L2FIB_AT(dnx_l2fib_bport_ctx_type, feature, 88);
L2FIB_AT(dnx_l2fib_bport_ctx_type, feature.flags_a, 104);
L2FIB_AT(dnx_l2fib_bport_ctx_type, feature.flags_b, 112);
L2FIB_AT(dnx_l2fib_bport_ctx_type, sc, 120);
L2FIB_AT(dnx_l2fib_bport_ctx_type, new_npu_mask, 136);
L2FIB_AT(dnx_l2fib_bport_ctx_type, old_npu_mask, 138);
L2FIB_AT(dnx_l2fib_bport_ctx_type, npus_allocated, 140);
L2FIB_AT(dnx_l2fib_bport_ctx_type, vsi_hold, 144);
L2FIB_AT(dnx_l2fib_bport_ctx_type, lb_option, 148);
L2FIB_AT(dnx_l2fib_bport_ctx_type, stamp, 160);
L2FIB_AT(dnx_l2fib_bport_ctx_type, mainport_mode, 172);
L2FIB_AT(dnx_l2fib_bport_ctx_type, parent_ifh, 192);
L2FIB_AT(dnx_l2fib_bport_ctx_type, mainport_group, 196);
L2FIB_AT(dnx_l2fib_bport_ctx_type, mainport_word, 200);
L2FIB_AT(dnx_l2fib_bport_ctx_type, ac_ifh, 204);
L2FIB_AT(dnx_l2fib_bport_ctx_type, v4_lif, 212);
L2FIB_AT(dnx_l2fib_bport_ctx_type, v6_lif, 216);
L2FIB_AT(dnx_l2fib_bport_ctx_type, fec_flags, 220);
L2FIB_AT(dnx_l2fib_bport_ctx_type, l2frr_label, 232);
L2FIB_AT(dnx_l2fib_bport_ctx_type, evi_label, 248);
L2FIB_AT(dnx_l2fib_bport_ctx_type, nh_local_label, 252);

L2FIB_AT(dnx_l2fib_ac_ctx_type, in_use, 0);
L2FIB_AT(dnx_l2fib_ac_ctx_type, kind, 4);
L2FIB_AT(dnx_l2fib_ac_ctx_type, state, 8);
L2FIB_AT(dnx_l2fib_ac_ctx_type, trans_id, 12);
L2FIB_AT(dnx_l2fib_ac_ctx_type, ls_state, 24);
L2FIB_AT(dnx_l2fib_ac_ctx_type, hw_xc_state, 28);
L2FIB_AT(dnx_l2fib_ac_ctx_type, rack, 32);
L2FIB_AT(dnx_l2fib_ac_ctx_type, slot, 34);
L2FIB_AT(dnx_l2fib_ac_ctx_type, glif, 36);
L2FIB_AT(dnx_l2fib_ac_ctx_type, ac_ifh, 40);
L2FIB_AT(dnx_l2fib_ac_ctx_type, bridge_id, 44);
L2FIB_AT(dnx_l2fib_ac_ctx_type, shg, 48);
L2FIB_AT(dnx_l2fib_ac_ctx_type, field20, 56);
L2FIB_AT(dnx_l2fib_ac_ctx_type, outer_vlan, 60);
L2FIB_AT(dnx_l2fib_ac_ctx_type, inner_vlan, 62);
L2FIB_AT(dnx_l2fib_ac_ctx_type, tag_count, 64);
L2FIB_AT(dnx_l2fib_ac_ctx_type, if_type, 66);
L2FIB_AT(dnx_l2fib_ac_ctx_type, main_ifh, 68);
L2FIB_AT(dnx_l2fib_ac_ctx_type, lb_type, 72);
L2FIB_AT(dnx_l2fib_ac_ctx_type, lb_value, 73);
L2FIB_AT(dnx_l2fib_ac_ctx_type, ac_type, 76);
L2FIB_AT(dnx_l2fib_ac_ctx_type, fec_key, 80);
L2FIB_AT(dnx_l2fib_ac_ctx_type, flags, 92);
L2FIB_AT(dnx_l2fib_ac_ctx_type, pw_xid, 96);
L2FIB_AT(dnx_l2fib_ac_ctx_type, ls_xid, 100);
L2FIB_AT(dnx_l2fib_ac_ctx_type, iw_mac, 108);
L2FIB_AT(dnx_l2fib_ac_ctx_type, xid, 120);
L2FIB_AT(dnx_l2fib_ac_ctx_type, bridge, 128);
L2FIB_AT(dnx_l2fib_ac_ctx_type, flush_counter, 136);
L2FIB_AT(dnx_l2fib_ac_ctx_type, unit, 148);
L2FIB_AT(dnx_l2fib_ac_ctx_type, hw_info, 164);
// Fixes the first element only; the second follows from the 32-byte size asserted for ac_unit_hw.
L2FIB_AT(dnx_l2fib_ac_ctx_type, hw, 172);

L2FIB_AT(dnx_l2fib_pw_ctx_type, in_use, 0);
L2FIB_AT(dnx_l2fib_pw_ctx_type, kind, 4);
L2FIB_AT(dnx_l2fib_pw_ctx_type, state, 8);
L2FIB_AT(dnx_l2fib_pw_ctx_type, trans_id, 12);
L2FIB_AT(dnx_l2fib_pw_ctx_type, xid, 24);
L2FIB_AT(dnx_l2fib_pw_ctx_type, xid19, 28);
L2FIB_AT(dnx_l2fib_pw_ctx_type, bridge_id, 32);
L2FIB_AT(dnx_l2fib_pw_ctx_type, field115, 36);
L2FIB_AT(dnx_l2fib_pw_ctx_type, imp_label, 40);
L2FIB_AT(dnx_l2fib_pw_ctx_type, disp_label, 44);
L2FIB_AT(dnx_l2fib_pw_ctx_type, shg, 64);
L2FIB_AT(dnx_l2fib_pw_ctx_type, flags, 76);
L2FIB_AT(dnx_l2fib_pw_ctx_type, nh_label, 48);
L2FIB_AT(dnx_l2fib_pw_ctx_type, ple_label, 52);
L2FIB_AT(dnx_l2fib_pw_ctx_type, span_local_label, 56);
L2FIB_AT(dnx_l2fib_pw_ctx_type, push_label, 60);
L2FIB_AT(dnx_l2fib_pw_ctx_type, pw_type, 68);
L2FIB_AT(dnx_l2fib_pw_ctx_type, ac_count, 72);
L2FIB_AT(dnx_l2fib_pw_ctx_type, ipv6_fec_key, 94);
L2FIB_AT(dnx_l2fib_pw_ctx_type, nh_paths, 118);
L2FIB_AT(dnx_l2fib_pw_ctx_type, is_flex_or_tp, 120);
L2FIB_AT(dnx_l2fib_pw_ctx_type, is_ldi_hfec, 121);
L2FIB_AT(dnx_l2fib_pw_ctx_type, srv6_core, 122);
L2FIB_AT(dnx_l2fib_pw_ctx_type, hfec_swapped, 123);
L2FIB_AT(dnx_l2fib_pw_ctx_type, nh_ipv4, 124);
L2FIB_AT(dnx_l2fib_pw_ctx_type, lb_type, 128);
L2FIB_AT(dnx_l2fib_pw_ctx_type, hal_status, 168);
L2FIB_AT(dnx_l2fib_pw_ctx_type, port_modify_failed, 241);
L2FIB_AT(dnx_l2fib_pw_ctx_type, ple_label_changed, 242);
L2FIB_AT(dnx_l2fib_pw_ctx_type, bridge, 136);
L2FIB_AT(dnx_l2fib_pw_ctx_type, nhop, 144);
L2FIB_AT(dnx_l2fib_pw_ctx_type, igp_fec_key, 82);
L2FIB_AT(dnx_l2fib_pw_ctx_type, fec_key_in_use, 248);
L2FIB_AT(dnx_l2fib_pw_ctx_type, rec_fec, 272);
// Pins a member inside the nested block, so a change in the key, the counts or the filler before
// it is caught too.
L2FIB_AT(dnx_l2fib_pw_ctx_type, rec_fec.encap_keys, 296);
#undef L2FIB_AT

// ---- Flag bits ----

// Bridge flags (at 160).
enum brg_flag : uint32_t {
  // These positions are the bridge's own and don't match the feature flags they may reflect. MAC
  // learning disabled is bit 10 in feature flags A but bit 21 here, where bit 10 is BRG_F_MODE_10.
  // Each flag has to be translated by name, not copied by mask.
  BRG_F_FIELD95 = 1u << 0, BRG_F_FEAT_A_2_3 = 1u << 1, BRG_F_FLOOD_DISABLED = 1u << 2, BRG_F_FIELD95_OR_A11 = 1u << 3,
  BRG_F_IRB_FLOOD_0 = 1u << 5, BRG_F_MAC_LIMIT_LEARN_DISABLE = 1u << 7, BRG_F_AC_PROPS_PENDING = 1u << 8,
  BRG_F_MODE_9 = 1u << 9, BRG_F_MODE_10 = 1u << 10, BRG_F_FIELD96_CHANGED = 1u << 11, BRG_F_IRB_FLOOD_1 = 1u << 12,
  BRG_F_P2MP_PTREE = 1u << 15, BRG_F_EVPN_UU_DISABLED = 1u << 20, BRG_F_MAC_LEARN_DISABLED = 1u << 21,
  BRG_F_FEAT_B_43 = 1u << 22, BRG_F_FLOOD_MODE_CHANGED = 1u << 23, BRG_F_FEAT_A_19 = 1u << 25,
  BRG_F_EVPN_FLOOD_DISABLED = 1u << 26, BRG_F_FEAT_B_48 = 1u << 27,
};

// Bridge-port flags (64 bits at 56).
enum bport_flag : uint64_t {
  BP_F_LOCAL_PHY = 1ull << 0, BP_F_L2FRR_LIF = 1ull << 1, BP_F_BUNDLE = 1ull << 2, BP_F_PW = 1ull << 3,
  // The number in a FEAT name isn't the bit position: BP_F_FEAT_A_2 is bit 5 and BP_F_FEAT_A_0 is
  // bit 8. No single shift turns one set into the other.
  BP_F_L2FRR_CONFIGURED = 1ull << 4, BP_F_FEAT_A_2 = 1ull << 5, BP_F_FEAT_A_4 = 1ull << 6, BP_F_FEAT_A_11 = 1ull << 7,
  BP_F_FEAT_A_0 = 1ull << 8, BP_F_LEARN_DISABLE_ACTION = 1ull << 10, BP_F_FEAT_A_12 = 1ull << 11,
  BP_F_MAINPORT_4 = 1ull << 16, BP_F_SHG_CHANGED = 1ull << 17, BP_F_AC_FLAG_26 = 1ull << 18,
  BP_F_PW_REPROGRAM = 1ull << 19, BP_F_FEAT_B_30 = 1ull << 20, BP_F_PWHE = 1ull << 21, BP_F_BVI_LIFS = 1ull << 24,
  BP_F_VSI_PROGRAMMED = 1ull << 26, BP_F_AC_FLAG_27 = 1ull << 27, BP_F_L2FRR_PROTECTED = 1ull << 28,
  BP_F_L2FRR_ENCAP = 1ull << 29, BP_F_EVPN_BACKUP = 1ull << 30, BP_F_MAC_LIMIT_LEARN_DISABLED = 1ull << 31,
  // From BP_F_BRIDGE_LEARN, bit 32, upwards the flags don't fit a 32-bit variable; testing them on
  // a truncated copy always gives zero.
  BP_F_BRIDGE_LEARN = 1ull << 32, BP_F_FEAT_A_15 = 1ull << 33, BP_F_FEAT_A_16 = 1ull << 34,
  BP_F_FEAT_A_17 = 1ull << 35, BP_F_FEAT_B_47 = 1ull << 36, BP_F_BACKUP_CONFIGURED = 1ull << 37,
  BP_F_IN_FLOOD_BITMASK = 1ull << 38,
};

// AC flags (at 92).
enum ac_flag : uint32_t {
  AC_F_REMOTE = 1u << 0, AC_F_NOT_IN_PIDB = 1u << 1, AC_F_XCON_CREATED = 1u << 3, AC_F_BP_5 = 1u << 5,
  AC_F_BP_6 = 1u << 6, AC_F_BP_7 = 1u << 7, AC_F_BP_8 = 1u << 8, AC_F_PARENT_BUNDLE = 1u << 9,
  // AC_F_BP_COPIED is a range of eleven bits, 0x7ff << 11, not one flag. A non-zero result of
  // masking with it says that at least one is set. To replace the range, clear it first, since OR
  // alone would leave stale bits.
  AC_F_BUNDLE_NO_LOCAL = 1u << 10, AC_F_BP_COPIED = 0x3ff800u /* 11-21 */, AC_F_UNBOUND_DROP = 1u << 22,
  AC_F_SPAN = 1u << 23, AC_F_IP_IW = 1u << 24, AC_F_IW_MAC_NEW = 1u << 25, AC_F_FIELD15 = 1u << 26,
  AC_F_FIELD14 = 1u << 27, AC_F_PWHE_MAIN = 1u << 28, AC_F_LOCAL_INTF = 1u << 29, AC_F_REMOTE_CHANGED = 1u << 30,
  AC_F_PLE = 1u << 31,
};

// PW flags (at 76). A point-to-point pseudowire's bit 20 marks a multi-homed nexthop, which the engine reads as
// "no recursive resolution"; bit 4 is the layer's (the engine's recursive FEC).
enum pw_flag : uint32_t {
  PW_F_CONTROL_WORD = 1u << 0, PW_F_CTX_2 = 1u << 2, PW_F_CTX_3 = 1u << 3, PW_F_REC_FEC = 1u << 4,
  // PW_F_BP_COPIED is also eleven bits wide but starts at bit 8, three places below the AC's
  // range. PW_F_SPAN, bit 16, lies inside it, so clearing or overwriting the range changes the
  // SPAN bit as well. In the AC flags, SPAN is bit 23, outside the range.
  PW_F_FLOW_LABEL = 1u << 5, PW_F_BP_COPIED = 0x7ff00u /* 8-18 */, PW_F_SPAN = 1u << 16,
  // Two names for bit 20: setting or clearing one does the same to the other.
  PW_F_LB_OPTION_3 = 1u << 19, PW_F_NO_REC_RESOLUTION = 1u << 20, PW_F_MULTI_HOMED = PW_F_NO_REC_RESOLUTION,
  PW_F_VLAN_AWARE_FXS = 1u << 21,
};

// ---- PI records of the bridging service ----

struct l2fib_bport_lif_rec {
  uint32_t v4_lif, v6_lif, l2frr_lif;
};

// Change flags of a bridge-port PI record (16 bits).
enum bport_change : uint16_t {
  // Several changes can be reported at once by OR: BP_CH_EVI_LABEL with BP_CH_SHG is 0x1 | 0x80 =
  // 0x81. Any new flag has to stay below bit 16 to fit the record's changes member.
  BP_CH_EVI_LABEL = 1u << 0, BP_CH_NH_LABEL = 1u << 1, BP_CH_EVPN_BACKUP = 1u << 2, BP_CH_FLAG6 = 1u << 3,
  BP_CH_MAINPORT_BIT = 1u << 5, BP_CH_MAINPORT_GROUP = 1u << 6, BP_CH_SHG = 1u << 7, BP_CH_FIELD118 = 1u << 8,
  BP_CH_LEARN_DISABLE = 1u << 9, BP_CH_FLAG31 = 1u << 10, BP_CH_FLAG32 = 1u << 11, BP_CH_BACKUP_CONFIGURED = 1u << 12,
};

struct l2fib_bridge_port {
  // The record is gathered from several objects. kBridgePortFields covers the members that belong
  // to the port itself; the contexts of the segment, the bridge and the main port, the bridge's
  // feature block and its BVI information come from the neighbours and need reads of their own.
  dnx_l2fib_bport_ctx_type *ctx;   // field 0
  void *seg_ctx;                   // field 0 of the attachment object
  uint32_t field1;                 // 1
  uint32_t xid;                    // 111
  uint32_t field123;               // 123
  uint32_t ifh;                    // 124
  uint32_t field144;               // 144
  uint32_t bridge_id;              // 112
  uint32_t shg;                    // 113
  uint32_t kind;                   // 121
  uint32_t field127;               // 127
  uint32_t field115;               // 115
  // Left out of kBridgePortFields because its read is conditional. The test needs the feature
  // block, so field 140 has to be read before this one.
  uint32_t field235;               // 235, read only when feature flags B bit 47 is set
  uint32_t field173;               // 173
  uint32_t mac_limit_mode;         // 116
  // The whole 56-byte block, storm-control rates included, whereas the port's context keeps only
  // its head.
  feature_block feature;           // 140
  uint32_t l2frr_configured;       // 114
  uint32_t field117, field118, field119;
  const l2fib_bport_lif_rec *lifs;  // 221
  feature_block bridge_feature;    // the bridge's 140
  // Read as plain words: 0 is the handle, 1 the LIF and 2 the remaining word. The struct
  // describing them is declared in the bridge header, which itself includes this one.
  const uint32_t *bvi_info;        // the bridge's 174 (BVI interface handle first)
  dnx_l2fib_brg_ctx_type *bridge_ctx;  // the bridge's 0
  void *mainport_ctx;              // field 0 of the parent of type 15
  uint16_t changes;                // bport_change
  uint8_t backup_valid;
  uint32_t backup_local_label, backup_frr_label;
  uint64_t backup_nh_encap;
};

// The bridge port's own fields, read in one call (the others come from its neighbours).
inline constexpr l2fib_field_place kBridgePortFields[] = {
    {0, offsetof(l2fib_bridge_port, ctx)},
    {1, offsetof(l2fib_bridge_port, field1)},
    {111, offsetof(l2fib_bridge_port, xid)},
    {123, offsetof(l2fib_bridge_port, field123)},
    {124, offsetof(l2fib_bridge_port, ifh)},
    {144, offsetof(l2fib_bridge_port, field144)},
    {112, offsetof(l2fib_bridge_port, bridge_id)},
    {113, offsetof(l2fib_bridge_port, shg)},
    {121, offsetof(l2fib_bridge_port, kind)},
    {127, offsetof(l2fib_bridge_port, field127)},
    {115, offsetof(l2fib_bridge_port, field115)},
    {173, offsetof(l2fib_bridge_port, field173)},
    {116, offsetof(l2fib_bridge_port, mac_limit_mode)},
    {140, offsetof(l2fib_bridge_port, feature)},
    {114, offsetof(l2fib_bridge_port, l2frr_configured)},
    {117, offsetof(l2fib_bridge_port, field117)},
    {118, offsetof(l2fib_bridge_port, field118)},
    {119, offsetof(l2fib_bridge_port, field119)},
    {221, offsetof(l2fib_bridge_port, lifs)},
};

// The AC's PI record: 14 fields.
struct l2fib_ac_pi {
  dnx_l2fib_ac_ctx_type *ctx;   // 0
  uint32_t field1;              // 1
  uint32_t main_ifh;            // 2
  uint32_t sub_ifh;             // 3
  uint32_t xid;                 // 4
  uint32_t seg_type;            // 5
  uint32_t field8, field9;      // 8, 9
  // A pointer to the information, not a copy. The remote bit is found by masking word 0 with 1,
  // and the word's other bits aren't part of that answer.
  const uint32_t *intf_info;    // 170: word 0 bit 0 is the remote bit
  uint32_t field171;            // 171
  // Full words of which only the lowest bit counts, so the test is a mask with 1 rather than
  // non-zero: a value of 2 reads as clear.
  uint32_t field14, field15, field17;  // bit 0 of each
  uint32_t field18;             // 18
};

// Each entry pairs a core field number with the place in the record where its value goes. The
// order is free, since the offset decides the destination, but the entry gives no width, so a
// member's type has to suit the field.
inline constexpr l2fib_field_place kAcFields[] = {
    {0, offsetof(l2fib_ac_pi, ctx)},          {1, offsetof(l2fib_ac_pi, field1)},
    {2, offsetof(l2fib_ac_pi, main_ifh)},     {3, offsetof(l2fib_ac_pi, sub_ifh)},
    {4, offsetof(l2fib_ac_pi, xid)},          {5, offsetof(l2fib_ac_pi, seg_type)},
    {8, offsetof(l2fib_ac_pi, field8)},       {9, offsetof(l2fib_ac_pi, field9)},
    {170, offsetof(l2fib_ac_pi, intf_info)},  {171, offsetof(l2fib_ac_pi, field171)},
    {14, offsetof(l2fib_ac_pi, field14)},     {15, offsetof(l2fib_ac_pi, field15)},
    {17, offsetof(l2fib_ac_pi, field17)},     {18, offsetof(l2fib_ac_pi, field18)},
};
// Catches an entry added or dropped, but not a field number paired with the wrong member.
static_assert(std::size(kAcFields) == 14);

}  // namespace l2fib

namespace l2fib {

// An AC's EVPN backup information (core field 223 of the AC points at it).
struct l2fib_ac_bkup_info {
  // The core's pointer is read through this struct directly, so the two words and the pointer
  // after them must keep their order and widths.
  uint32_t valid;
  uint32_t frr_label;
  void *nhop;  // the backup nexthop object (type 6)
};

// Selection flags of a bridge port's PI read.
enum bport_pi_select : uint32_t {
  // The bits choose which neighbours are read and can be combined: the port and its bridge are 0x1
  // | 0x2 = 0x3. BP_SEL_ALL also covers bits 4-7, which have no name here, so it isn't equal to
  // the four named flags together (0x0f). Test single bits rather than comparing whole values.
  BP_SEL_OWN = 1u << 0, BP_SEL_BRIDGE = 1u << 1, BP_SEL_SEGMENT = 1u << 2, BP_SEL_MAINPORT = 1u << 3,
  BP_SEL_ALL = 0xffu,
};

}  // namespace l2fib
