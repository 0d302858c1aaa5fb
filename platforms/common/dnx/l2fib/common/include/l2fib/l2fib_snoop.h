// The snooping service's records: the pool entries, OLE summaries and blocks it keeps in the core's platform
// block and arena, the session descriptor, and the platform data of the three multicast object types. The pool,
// blocks and descriptor live in shared memory across restarts and are read by the core's IRB side by layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/l2fib/l2fib.h"

namespace l2fib::snoop {

inline constexpr uint32_t kPoolEntries = L2FIB_SHM_POOL_ENTRIES;  // entry 0 is never allocated
inline constexpr uint32_t kBlocks = 12;
inline constexpr uint32_t kSlots = 64;
inline constexpr uint32_t kMaxOles = kBlocks * kSlots;  // 768
inline constexpr uint32_t kNoLocation = 832;
inline constexpr uint32_t kXidLocations = 64;

// Entry states.
enum : uint32_t { ENTRY_FREE = 0, ENTRY_VALID = 1, ENTRY_REWRITE = 2 };
// IRB notification message types of an entry.
enum : uint32_t { MSG_FLOOD = 0, MSG_DEFAULT_ROUTE = 1, MSG_STAR_G = 2, MSG_S_G = 3 };

// Pool entry (32 bytes; the summary pointer sits unaligned at 4).
struct __attribute__((packed)) dnx_l2fib_shm_entry_type {
  uint32_t unused;              //  0
  void *ole_summary;            //  4
  uint32_t state;               // 12
  uint32_t msg_type;            // 16
  uint32_t notif_num;           // 20
  uint16_t own_index;           // 24
  uint16_t ole_count;           // 26
  uint16_t fwd_count;           // 28
  uint16_t evpn_fwd_count;      // 30
};
static_assert(sizeof(dnx_l2fib_shm_entry_type) == L2FIB_SHM_POOL_ENTRY_SIZE);
static_assert(offsetof(dnx_l2fib_shm_entry_type, ole_summary) == 4 && offsetof(dnx_l2fib_shm_entry_type, state) == 12 &&
              offsetof(dnx_l2fib_shm_entry_type, msg_type) == 16 &&
              offsetof(dnx_l2fib_shm_entry_type, notif_num) == 20 &&
              offsetof(dnx_l2fib_shm_entry_type, own_index) == 24 &&
              offsetof(dnx_l2fib_shm_entry_type, ole_count) == 26 &&
              offsetof(dnx_l2fib_shm_entry_type, fwd_count) == 28 &&
              offsetof(dnx_l2fib_shm_entry_type, evpn_fwd_count) == 30);

// OLE record (48 bytes).
struct dnx_l2fib_shm_ole_type {
  uint32_t out_intf;      //  0: XID handle, selected member, EVPN peer, or a flood-list entry's handle
  uint32_t bundle_parent; //  4
  uint32_t flags;         //  8: ole_flag bits
  uint32_t kind;          // 12: ole_kind
  uint32_t evpn_encap_id; // 16
  uint32_t l2intf_ref;    // 20
  uint32_t l2port_ref;    // 24
  uint32_t word7;         // 28
  uint32_t xid;           // 32
  uint32_t pw_encap_id;   // 36
  uint32_t bvi_fgid;      // 40
  uint32_t count;         // 44
};
static_assert(sizeof(dnx_l2fib_shm_ole_type) == 48 && offsetof(dnx_l2fib_shm_ole_type, xid) == 32 &&
              offsetof(dnx_l2fib_shm_ole_type, count) == 44);

enum ole_flag : uint32_t {
  OLE_NPU_MASK = 0xffffu,      // bits 0-15: NPU index
  OLE_BUNDLE = 1u << 16,
  OLE_EVPN = 1u << 17,
  OLE_FC_BPORT = 1u << 18,     // a bridge-port flag copied under EVPN fast convergence
  OLE_PW = 1u << 19,
  OLE_PW_TYPE_MASK = 7u << 20, // bits 20-22
  OLE_STATE_SHIFT = 23,
  OLE_STATE_MASK = 0xffu << 23,  // bits 23-30
};
enum : uint32_t { OLE_FREE = 0, OLE_PRESENT = 1, OLE_FORWARDING = 2 };
enum ole_kind : uint32_t { KIND_PORT = 1, KIND_PORT_SUBIF = 2, KIND_BUNDLE = 3, KIND_BUNDLE_SUBIF = 4 };

inline constexpr uint32_t ole_state(const dnx_l2fib_shm_ole_type &o) {
  return (o.flags & OLE_STATE_MASK) >> OLE_STATE_SHIFT;
}
inline constexpr void set_ole_state(dnx_l2fib_shm_ole_type &o, uint32_t s) {
  o.flags = (o.flags & ~OLE_STATE_MASK) | ((s << OLE_STATE_SHIFT) & OLE_STATE_MASK);
}

// The XID update record the bridging library hands the AC and PW slots (64 bytes): a bridge port's flood
// membership and the core's handles of the port and its bridge.
struct xid_update_record {
  uint32_t one[2];                     //  0: 1, 1
  uint32_t bport_xid;                  //  8
  uint32_t bridge_id;                  // 12
  uint32_t shg;                        // 16
  uint16_t new_npu_mask, old_npu_mask;  // 20, 22
  uint32_t slot_masks[4];              // 24: new R0, R1, old R0, R1
  uint32_t lb_option;                  // 40
  uint32_t pad44;
  void *bridge;                        // 48
  void *bridge_port;                   // 56
};
static_assert(sizeof(xid_update_record) == 64 && offsetof(xid_update_record, bridge_id) == 12 &&
              offsetof(xid_update_record, new_npu_mask) == 20 && offsetof(xid_update_record, old_npu_mask) == 22 &&
              offsetof(xid_update_record, slot_masks) == 24 && offsetof(xid_update_record, lb_option) == 40 &&
              offsetof(xid_update_record, bridge) == 48 && offsetof(xid_update_record, bridge_port) == 56);

// OLE block (3,076 bytes).
struct dnx_l2fib_shm_ole_block_type {
  dnx_l2fib_shm_ole_type ole[kSlots];  //    0
  uint8_t next_free;                   // 3072: 64 = full
  uint8_t used;                        // 3073
  uint8_t pad[2];
};
static_assert(sizeof(dnx_l2fib_shm_ole_block_type) == 3076 &&
              offsetof(dnx_l2fib_shm_ole_block_type, next_free) == 3072 &&
              offsetof(dnx_l2fib_shm_ole_block_type, used) == 3073);

// OLE summary (104 bytes).
struct dnx_l2fib_shm_ole_summary_type {
  dnx_l2fib_shm_ole_block_type *block[kBlocks];  //  0
  uint32_t current;                              // 96: 12 = every block full
  uint32_t num_blocks;                           // 100
};
static_assert(sizeof(dnx_l2fib_shm_ole_summary_type) == 104 &&
              offsetof(dnx_l2fib_shm_ole_summary_type, current) == 96 &&
              offsetof(dnx_l2fib_shm_ole_summary_type, num_blocks) == 100);

// The caller's copy of a summary for show commands (200 bytes).
struct dnx_l2fib_shm_ole_block_summary_type {
  uint32_t current;                              //   0
  uint32_t zero;                                 //   4
  dnx_l2fib_shm_ole_block_type *block[kBlocks];  //   8
  uint32_t used[kBlocks];                        // 104
  uint32_t next_free[kBlocks];                   // 152
};
static_assert(sizeof(dnx_l2fib_shm_ole_block_summary_type) == 200 &&
              offsetof(dnx_l2fib_shm_ole_block_summary_type, used) == 104 &&
              offsetof(dnx_l2fib_shm_ole_block_summary_type, next_free) == 152);

// Session descriptor (552 bytes in the core's arena; its address in the platform block's descriptor word).
struct dnx_l2fib_snoop_sess_desc_type {
  dnx_l2fib_common_ctx_type *cmn_ctx;  //   0: the context that last initialised the service
  void *compid_root;                   //   8
  uint8_t compid_bitmap[512];          //  16: bit n in byte n/8, bit n mod 8
  uint32_t compids_in_use;             // 528
  uint32_t slot_num;                   // 532
  uint32_t slot_mask;                  // 536
  uint32_t rsv540;
  uint32_t xid_flag_gate;              // 544
  uint32_t rsv548;
};
static_assert(sizeof(dnx_l2fib_snoop_sess_desc_type) == 552 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, compid_root) == 8 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, compid_bitmap) == 16 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, compids_in_use) == 528 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, slot_num) == 532 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, slot_mask) == 536 &&
              offsetof(dnx_l2fib_snoop_sess_desc_type, xid_flag_gate) == 544);

// Address record (17 bytes): family, then the address.
enum addr_family : uint8_t { FAMILY_HALF_MAC = 0, FAMILY_IPV4 = 12, FAMILY_IPV6 = 19, FAMILY_MAC = 50 };
struct dnx_l2mc_addr_type {
  uint8_t family;
  uint8_t addr[16];
};
static_assert(sizeof(dnx_l2mc_addr_type) == 17);

// Platform data of an MCAST TABLE.
struct dnx_l2fib_tbl_ctx_type {
  uint32_t valid;
  uint32_t state;
  uint32_t pi157;
  uint32_t pi158;
  uint32_t bridge_flag;
  uint32_t bvi_flag;
};

// The leaf key: a copy of PI field 159.
struct leaf_key {
  uint32_t protocol;  // 1 IPv4, 2 IPv6, 3 L2
  uint64_t prefix_len;
  uint8_t *addr;      // re-pointed to bytes below
  uint8_t bytes[32];  // group, then source
};

// Platform data of an MCAST LEAF (one L2 multicast route).
struct dnx_l2fib_leaf_ctx_type {
  void *xid_ring;
  dnx_l2fib_shm_ole_summary_type *ole_summary;
  uint8_t l2_group[7];
  dnx_l2mc_addr_type source;
  dnx_l2mc_addr_type group;
  void *mgid_data;
  uint32_t created;
  uint32_t state;
  uint32_t bridge_id;
  leaf_key key;
  uint64_t prefix_len;
  uint32_t ingress_mcid;
  uint32_t egress_mcid;
  uint32_t compid;
  uint32_t pool_index;
  uint32_t vsi;
  uint16_t xid_count;
  uint8_t mgid_flags;
  uint8_t pi161;
  uint32_t bridge_flag49;
  uint32_t olist_programmed;
  uint32_t route_created;
  uint32_t bvi;
  uint32_t entry_allocated;
  // The outgoing list's password: drawn at each CREATE, never an address of this process.
  uint64_t olist_token;
};

// XID context flag bits.
enum : uint8_t { XID_F_EVPN = 1u << 2, XID_F_CREATE_COMPLETE = 1u << 3, XID_F_PI207 = 1u << 5 };

// Platform data of an MCAST XID (one outgoing bridge port of a route).
struct dnx_l2fib_xid_ctx_type {
  uint32_t state;
  uint32_t xid;
  uint32_t ifh;
  uint32_t shg;
  uint8_t flags;
  uint32_t peer_ip;
  uint32_t iml;
  uint8_t npu;
  uint32_t is_bundle;
  uint32_t ole_loc[kXidLocations];  // 832 = none; only the first is used
  uint32_t parent_ifh;               // the bundle's handle, or a sub-interface's parent port
  void *ring_node;
  uint32_t ndf;
  void *bport_ctx;                   // dnx_l2fib_bport_ctx_type
  uint32_t selected_member;
  uint32_t installed;
};

// The leaf key's protocols.
enum leaf_protocol : uint32_t { PROTO_IPV4 = 1, PROTO_IPV6 = 2, PROTO_L2 = 3 };
// The leaf's mgid flags.
enum : uint8_t { MGID_WANTED = 1u << 0, MGID_ACTIVE = 1u << 1 };
// The multicast-group record a leaf's PI field 160 points at.
struct leaf_mgid_record {
  uint32_t egress_mcid;
  uint32_t flags;
};

// A leaf's ring node (24 bytes): hostos/queue's dlqueue_node, data = the XID context.

// Leaf show record: 680 bytes, then 44 bytes per XID.
struct __attribute__((packed)) xid_show_record {
  uint32_t state;          //  0
  uint32_t ifh;            //  4
  uint32_t xid;            //  8
  uint32_t zero[2];        // 12
  uint32_t shg;            // 20
  uint8_t npu;             // 24
  uint8_t pad25[3];
  uint32_t is_bundle;      // 28
  uint32_t parent_ifh;     // 32
  uint32_t member;         // 36
  uint8_t flag5;           // 40: bit 0 = the XID's flag bit 5
  uint8_t pad41[3];
};
static_assert(sizeof(xid_show_record) == 44 && offsetof(xid_show_record, shg) == 20 &&
              offsetof(xid_show_record, npu) == 24 && offsetof(xid_show_record, is_bundle) == 28 &&
              offsetof(xid_show_record, parent_ifh) == 32 && offsetof(xid_show_record, member) == 36 &&
              offsetof(xid_show_record, flag5) == 40);

struct __attribute__((packed)) leaf_show_record {
  uint8_t leaf[344];                                //   0: the leaf context
  uint32_t state;                                   // 344
  uint32_t pad348;
  uint32_t bridge_id;                               // 352
  uint32_t pad356;
  uint64_t prefix_len;                              // 360
  uint8_t is_v4;                                    // 368
  dnx_l2mc_addr_type source;                        // 369
  dnx_l2mc_addr_type group;                         // 386
  uint8_t pad403;
  uint16_t xid_count16;                             // 404
  uint8_t flag49;                                   // 406
  uint8_t pad407;
  uint32_t ingress_mcid;                            // 408
  uint32_t egress_mcid;                             // 412
  uint32_t vsi;                                     // 416
  uint32_t pad420;
  uint64_t xids_addr;                               // 424: this record + 680
  uint32_t xid_count;                               // 432
  uint32_t pad436;
  uint32_t olist_programmed;                        // 440
  uint32_t route_created;                           // 444
  uint32_t bvi;                                     // 448
  uint32_t entry_allocated;                         // 452
  uint32_t pool_index;                              // 456
  uint32_t entry_second;                            // 460
  uint32_t entry_first;                             // 464
  uint32_t entry_third;                             // 468
  uint64_t entry_summary;                           // 472
  dnx_l2fib_shm_ole_block_summary_type summary;     // 480
};
static_assert(sizeof(leaf_show_record) == 680);
static_assert(offsetof(leaf_show_record, state) == 344 && offsetof(leaf_show_record, bridge_id) == 352 &&
              offsetof(leaf_show_record, prefix_len) == 360 && offsetof(leaf_show_record, is_v4) == 368 &&
              offsetof(leaf_show_record, source) == 369 && offsetof(leaf_show_record, group) == 386 &&
              offsetof(leaf_show_record, xid_count16) == 404 && offsetof(leaf_show_record, flag49) == 406 &&
              offsetof(leaf_show_record, ingress_mcid) == 408 && offsetof(leaf_show_record, egress_mcid) == 412 &&
              offsetof(leaf_show_record, vsi) == 416 && offsetof(leaf_show_record, xids_addr) == 424 &&
              offsetof(leaf_show_record, xid_count) == 432 && offsetof(leaf_show_record, olist_programmed) == 440 &&
              offsetof(leaf_show_record, route_created) == 444 && offsetof(leaf_show_record, bvi) == 448 &&
              offsetof(leaf_show_record, entry_allocated) == 452 && offsetof(leaf_show_record, pool_index) == 456 &&
              offsetof(leaf_show_record, entry_second) == 460 && offsetof(leaf_show_record, entry_first) == 464 &&
              offsetof(leaf_show_record, entry_third) == 468 && offsetof(leaf_show_record, entry_summary) == 472 &&
              offsetof(leaf_show_record, summary) == 480);

// A compid node (48 bytes in the core's arena), one per distinct IPv6 source, in the descriptor's tree.
struct compid_node {
  uint8_t zero[24];
  uint32_t compid;       // 24
  uint32_t route_count;  // 28
  uint8_t source[16];    // 32
};
static_assert(sizeof(compid_node) == 48 && offsetof(compid_node, compid) == 24 &&
              offsetof(compid_node, route_count) == 28 && offsetof(compid_node, source) == 32);
inline constexpr uint32_t kCompids = 4096;

// IRB notification (32 bytes) of a route or of a bridge's flood list.
struct irb_message {
  uint32_t bridge_id;   //  0
  uint32_t bridge_752;  //  4: bridge id + 752
  uint32_t word8;       //  8: 0 for a route; bridge id + the RIF pool's bank-3 minimum for a flood list
  uint32_t pool_index;  // 12
  uint32_t notif_num;   // 16
  uint16_t ole_count;   // 20
  uint16_t zero22;
  uint32_t msg_type;    // 24
  uint16_t flags;       // 28
  uint16_t zero30;
};
static_assert(sizeof(irb_message) == 32 && offsetof(irb_message, notif_num) == 16 &&
              offsetof(irb_message, ole_count) == 20 && offsetof(irb_message, msg_type) == 24 &&
              offsetof(irb_message, flags) == 28);
enum : uint16_t { IRB_F_IPV4 = 1u << 0, IRB_F_IPV6 = 1u << 1, IRB_F_BIT49 = 1u << 2 };
inline constexpr uint32_t kIrbBridgeOffset = 752;

// PD sizes the snooping service reports for its three types; each context must fit its size.
inline constexpr uint32_t kTableCtxSize = 44;
inline constexpr uint32_t kLeafCtxSize = 344;
inline constexpr uint32_t kXidCtxSize = 368;
static_assert(sizeof(dnx_l2fib_tbl_ctx_type) <= kTableCtxSize);
static_assert(sizeof(dnx_l2fib_leaf_ctx_type) <= kLeafCtxSize);
static_assert(sizeof(dnx_l2fib_xid_ctx_type) <= kXidCtxSize);

// The platform block's members the snooping service touches.
inline constexpr uint8_t PLATF_F_EVPN_FC = 1u << 2;  // flag byte bit 2
inline dnx_l2fib_shm_entry_type *pool_of(dnx_l2fib_shm_platf_ctx_type *b) {
  return reinterpret_cast<dnx_l2fib_shm_entry_type *>(b->pool);
}

}  // namespace l2fib::snoop

// The snooping library's entry pool, which the bridging library fills for its bridges too; exported by the
// snooping library (built with hidden visibility).
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_l2fib_allocate_shm_entry_index(uint32_t type, void *ctx, uint32_t trans_id);
void dnx_l2fib_free_shm_entry_index(uint32_t index);
void dnx_l2fib_update_shm_entry_info(uint32_t type, void *ctx, uint32_t count);
void dnx_l2fib_update_shm_ole_block(uint32_t type, void *ctx, uint32_t count,
                                    const l2fib::snoop::dnx_l2fib_shm_ole_type *oles);
void dnx_l2fib_snoop_shm_get_ole_block_summary(const l2fib::snoop::dnx_l2fib_shm_ole_summary_type *summary,
                                               l2fib::snoop::dnx_l2fib_shm_ole_block_summary_type *copy);
}
#pragma GCC visibility pop
