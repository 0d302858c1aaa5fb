/* Software packet path host: the packet context its nodes work on, and the context operations.
 *
 * The context record is the host's; the members below are the ones the slow-path libraries use, at the offsets
 * the host gives them. A packet's bytes run from `data` for `data_len` bytes (the carrier header of a punted
 * packet first); the host leaves room before `data` for headers to be prepended. Context operations run on the
 * packet thread that owns the context, take no lock and never allocate. */
#ifndef HOSTOS_SPP_H
#define HOSTOS_SPP_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#ifdef __cplusplus
#define SPP_ASSERT static_assert
#else
#define SPP_ASSERT _Static_assert
#endif

#define SPP_CTX_PUNT_INFO_SIZE 32u
#define SPP_CTX_OAM_TS_OFF 64u
#define SPP_CTX_OAM_TS_SIZE 6u
/* Flag bits of spp_ctx.flags. */
#define SPP_CTX_FLAG_OAM_LIF_VALID 0x1u
#define SPP_CTX_FLAG_SECOND 0x2u
/* The kind the context is marked with for a port-mapper result of kind 78. */
#define SPP_CTX_KIND_78 78u
/* Kinds the host gives the frames of the management port: 5 its own frames, 6 those of its PTP port. */
#define SPP_CTX_KIND_MGMT 5u
#define SPP_CTX_KIND_MGMT_PTP 6u

typedef struct spp_ctx {
  uint8_t *data;            /* 0: first byte of the packet */
  uint32_t data_len;        /* 8 */
  uint16_t l2_offset;       /* 12 */
  uint16_t fwd_hdr_offset;  /* 14 */
  uint16_t l3_offset;       /* 16: the third offset */
  uint8_t status;           /* 18 */
  uint8_t kind;             /* 19: SPP_CTX_KIND_MGMT* from the host; set by the classify node (SPP_CTX_KIND_78) */
  uint32_t flags;           /* 20: SPP_CTX_FLAG_* */
  uint8_t punt_info[SPP_CTX_PUNT_INFO_SIZE]; /* 24: the punt-info record, as the parser wrote it */
  uint64_t timestamp;       /* 56: item 16, seconds << 32 | nanoseconds */
  uint8_t oam_ts[SPP_CTX_OAM_TS_SIZE]; /* 64: an OAM-TS image */
  uint16_t strip;           /* 70: item 1, bytes to strip */
  uint32_t in_ifh;          /* 72: input interface handle */
  uint32_t out_ifh;         /* 76: output interface handle */
  uint32_t map_ifh;         /* 80: the port mapper's handle A as the context keeps it */
  uint32_t rx_ifh;          /* 84: the interface the packet arrived on */
  uint32_t vrf_handle;      /* 88: the chosen entry of the mapper's handle array */
  uint16_t vlan;            /* 92: the VLAN slot */
  uint16_t vlan_next;       /* 94: the slot after it */
  uint32_t fwd_domain;      /* 96 */
  uint16_t map_value;       /* 100: the mapper's 16-bit value (its VLAN field) */
  uint16_t map_kind;        /* 102: the mapper's kind when it is not 78 */
  uint8_t punt_reason;      /* 104 */
  uint8_t subtype;          /* 105 */
  uint8_t dest;             /* 106 */
  uint8_t proto;            /* 107 */
  uint8_t type;             /* 108 */
  uint8_t mode;             /* 109: item 23 */
  uint16_t cpu_value;       /* 110: item 6 */
  uint16_t ts_offset;       /* 112: item 15 */
  uint8_t ts_in_data;       /* 114: item 19 */
  uint8_t mark;             /* 115: set by the classify node */
  uint32_t punt_decode_key; /* 116 */
  uint32_t headroom;        /* 120: free bytes before data */
  uint32_t reserved;        /* 124 */
  /* What the classify node keeps for a re-punt toward the route processor. */
  uint32_t rp_values[2];    /* 128: two values a re-punt carries in its extension block */
  uint32_t rp_ifh;          /* 136: the handle of CPU-header bytes 28-31 */
  uint8_t pkt_kind;         /* 140: 20, 21, 22 PTP over Ethernet, IPv4, IPv6; 1 OAM */
  uint8_t oam_kind;         /* 141: the OAM kind (88 delay measurement) */
  uint8_t cpu_mark;         /* 142: bit 0, the CPU-header mark */
  uint8_t src_byte;         /* 143: the source the extension block names */
  /* What the host's nodes keep per context. */
  struct spp_buf *buf;      /* 144: the first buffer of the chain (NULL for none) */
  uint64_t main_values[2];  /* 152: the node-main values of the thread that sent it on */
  uint64_t frame_handle;    /* 168: the handle of the frame it was sent through */
  uint32_t trace_seq;       /* 176: the packet-trace sequence number, when traced */
  uint8_t traced;           /* 180 */
  uint8_t pad[3];
} spp_ctx;
SPP_ASSERT(sizeof(spp_ctx) == 184, "context record is 184 bytes");

/* A shared resource a buffer holds a reference on, and one buffer of a context's chain. */
typedef struct spp_resource {
  uint32_t use_count;
} spp_resource;
typedef struct spp_buf {
  struct spp_buf *next;     /* NULL on the last buffer */
  spp_resource *ref;        /* the reference held, or NULL */
  uint8_t pending;          /* the buffer waits for a transmit completion */
} spp_buf;
SPP_ASSERT(offsetof(spp_ctx, punt_info) == 24 && offsetof(spp_ctx, timestamp) == 56, "punt-info area at 24");
SPP_ASSERT(offsetof(spp_ctx, oam_ts) == SPP_CTX_OAM_TS_OFF, "OAM-TS image at context bytes 64-69");
SPP_ASSERT(offsetof(spp_ctx, rp_values) == 128 && offsetof(spp_ctx, src_byte) == 143, "re-punt slots");
SPP_ASSERT(offsetof(spp_ctx, in_ifh) == 72 && offsetof(spp_ctx, vlan) == 92 && offsetof(spp_ctx, punt_reason) == 104 &&
               offsetof(spp_ctx, punt_decode_key) == 116,
           "context slots");

/* Context items. */
#define SPP_ITEM_STRIP 1u      /* 16 bits */
#define SPP_ITEM_CPU_VALUE 6u  /* 16 bits */
#define SPP_ITEM_TS_OFFSET 15u /* 16 bits */
#define SPP_ITEM_TIMESTAMP 16u /* 64 bits */
#define SPP_ITEM_TS_IN_DATA 19u /* 8 bits */
#define SPP_ITEM_MODE 23u      /* 8 bits */

/* An item's value (cut to 32 bits); 0 for an item the context does not have. */
HOSTOS_API uint32_t ctx_get_u32(const spp_ctx *ctx, uint32_t item);
/* Set an item (the value cut to its width): 0, or 22 for an unknown item or a NULL context. */
HOSTOS_API int ctx_set_u8(spp_ctx *ctx, uint32_t item, uint8_t value);
HOSTOS_API int ctx_set_u32(spp_ctx *ctx, uint32_t item, uint32_t value);
HOSTOS_API int ctx_set_u64(spp_ctx *ctx, uint32_t item, uint64_t value);
/* Prepends len bytes before data (data moves back, data_len grows): 0, 28 (ENOSPC) when the headroom is short,
 * 22 for a NULL argument. */
HOSTOS_API int ctx_insert_head(spp_ctx *ctx, const void *bytes, uint32_t len);
/* Copies len bytes at offset of the data into buf: 0, or 22 when they do not lie inside the packet. */
HOSTOS_API int ctx_read(const spp_ctx *ctx, uint32_t offset, void *buf, uint32_t len);
/* Writes len bytes at offset of the data: 0, or 22 when they do not lie inside the packet. */
HOSTOS_API int ctx_write(spp_ctx *ctx, uint32_t offset, const void *bytes, uint32_t len);

/* ---- The host's side of a plug-in ----
 *
 * The host loads a plug-in, calls its `register_thyself` with a lookup function and the plug-in asks the host's
 * entries by name. Node functions and message handlers run on the host's threads: messages on the message thread,
 * nodes on a packet thread. */

/* The host's lookup: the address of the entry or data named, NULL for a name it does not have. */
typedef void *(*spp_lookup_fn)(const char *name);
/* The plug-in's entry `register_thyself` (0 or an error code) and exit `deregister_thyself`. */
typedef int (*spp_register_fn)(spp_lookup_fn lookup);
typedef void (*spp_deregister_fn)(void);

/* A node's pending vector slot when it holds no vector. */
#define SPP_VECTOR_EMPTY ((void *)(uintptr_t)0xDEADBEEFu)
/* Contexts one frame holds. */
#define SPP_FRAME_MAX 256u
/* Nodes the host holds, and next nodes one node names. */
#define SPP_NODES_MAX 64u
#define SPP_NEXT_MAX 16u
/* What spp_create_node answers when it cannot register the node. */
#define SPP_NODE_INVALID 0xFFFFFFFFu
/* Packet threads (per-thread main records). */
#define SPP_THREADS_MAX 4u

struct spp_node;
struct spp_node_main;
/* A node function: the frame's contexts and their count. Returns 0 when every context was handled, 1 when some
 * remain (moved to the front of the frame), -1 when nothing could be handled. */
typedef int (*spp_node_fn)(struct spp_node *node, spp_ctx **frame, uint32_t count, struct spp_node_main *runtime);

/* A node record, from spp_get_nodes(). */
typedef struct spp_node {
  void *pending;           /* the vector handed to the node (spp_ctx **), or SPP_VECTOR_EMPTY */
  uint16_t pending_count;  /* contexts in it */
  uint16_t n_next;
  uint32_t index;
  const char *name;
  spp_node_fn fn;          /* NULL for a node the host made for an unknown next-node name */
  uint64_t *counters;      /* one per registered counter name */
  uint32_t n_counters;
  uint32_t next[SPP_NEXT_MAX]; /* node index of each next node */
} spp_node;

/* One frame toward a next node: up to SPP_FRAME_MAX contexts. */
typedef struct spp_frame {
  spp_ctx *ctx[SPP_FRAME_MAX];
  uint16_t count;   /* contexts waiting in it */
  uint8_t active;   /* the frame is in use by this thread */
  uint8_t pending;  /* the target node is already in the runnable ring */
  uint32_t node;    /* the target node's index */
  uint64_t handle;  /* what a context sent through the frame carries (spp_ctx.frame_handle) */
} spp_frame;

/* A packet thread's node runtime, from spp_get_node_main_vectorized(): one frame per target node index, the
 * runnable ring of node indexes (head and tail wrap at SPP_NODES_MAX) and the runnable bitmap. */
typedef struct spp_node_main {
  spp_frame frames[SPP_NODES_MAX];
  uint32_t ring[SPP_NODES_MAX];
  uint32_t ring_head;
  uint32_t ring_tail;
  uint64_t runnable[SPP_NODES_MAX / 64];
  uint64_t main_values[2]; /* the thread's node-main values a context takes along */
  uint64_t deferred;       /* contexts left for a later round */
  uint64_t stamp;          /* the round's time stamp (nanoseconds) */
} spp_node_main;

/* A per-thread main record (spp_mains[i]); the thread-specific key spp_main_thread_id_key holds i + 1 (as a
 * uintptr_t) on packet thread i, and 0 elsewhere. */
typedef struct spp_main {
  uint32_t thread_index;
  uint32_t reserved;
  void *mapper;  /* the port-mapper handle of the thread */
} spp_main;

/* A host message: a context count and a vector of context pointers (spp_sf_alloc'ed; the handler owns both). */
typedef struct spp_msg {
  uint32_t count;
  uint32_t reserved;
  spp_ctx **vector;
} spp_msg;
typedef void (*spp_msg_handler_fn)(spp_msg *msg);

/* The host's packet-trace control (data `spp_trace_data`): a positive count and a non-zero target turn tracing
 * on; each traced context takes the next sequence number. */
typedef struct spp_trace_ctl {
  int32_t count;
  uint32_t target;
  uint32_t seq;
  uint32_t reserved;
} spp_trace_ctl;

/* Command-parser nodes. A keyword node matches its word, a number node one number (0 to 2^32-1, decimal or 0x
 * hex) that it adds to the arguments, an action node the end of the words; on a match the walk goes on at
 * `next`, otherwise at `alt`. */
#define SPP_PARSE_KEYWORD 1u
#define SPP_PARSE_NUMBER 2u
#define SPP_PARSE_ACTION 3u
#define SPP_PARSE_ARGS_MAX 4u
typedef struct spp_parse_args {
  uint32_t n_args;
  uint32_t reserved;
  uint64_t args[SPP_PARSE_ARGS_MAX];
} spp_parse_args;
typedef void (*spp_cmd_fn)(spp_parse_args *args);
typedef struct spp_parse_node {
  uint32_t kind;
  uint32_t reserved;
  const char *text;                  /* the keyword, or the argument's help ("trap_id(id)") */
  spp_cmd_fn action;                 /* action nodes */
  const struct spp_parse_node *next;
  const struct spp_parse_node *alt;
} spp_parse_node;

/* The host's show-output formatter: appends to the growable text s (NULL starts one) and returns it, perhaps
 * moved. The text stays NUL-terminated. A command handler takes the text from plugin_get_spp_ui_retval(), appends,
 * and hands it back with plugin_set_spp_ui_retval(). NULL when memory runs out (s is then freed). */
HOSTOS_API char *format(char *s, const char *fmt, ...) __attribute__((__format__(__printf__, 2, 3)));

/* The names of the host's interface table, in table order (155): a plug-in asks each of them of the lookup. */
#define SPP_HOST_API_NAMES \
    "spp_lookup_symbol", "spp_malloc", "spp_free", "mphys32", "mphys64", "spp_malloc_aligned", "malloc_aligned", \
    "spp_get_shmem", "spp_sf_alloc", "spp_sf_free", "spp_sf_ctx_count", "spp_ctx_stack_move_ctxs", "spp_ctx_alloc", \
    "spp_ctx_free", "spp_ctx_free_chain", "spp_ctx_verify", "spp_ctx_verify_chain", "spp_ctxs_verify", \
    "spp_ctxs_verify_chain", "spp_ctx_describe", "spp_ctx_describe_chain", "spp_ctxs_describe", \
    "spp_ctxs_describe_chain", "spp_ctx_free_chain_stack", "spp_ctx_free_quota", "spp_ctx_free_chain_sf_quota", \
    "spp_ctx_free_chain_quota", "spp_ctx_quota_add", "spp_ddi_ring_add", "spp_ddi_ring_add_take_ownership", \
    "spp_ctx_nfree", "spp_ddi_ring_init", "spp_ddi_ring_destroy", "spp_ctx_dump", "spp_ctx_dump_chain", \
    "spp_ctx_stack_local_size", "spp_set_ctx_ownership", "spp_set_ctx_entity_id", "spp_debug_get_debug_event", \
    "spp_debug_get_debug_detail", "spp_get_nodes", "spp_get_node_main", "spp_get_node_main_vectorized", \
    "spp_lookup_node_index", "spp_create_node", "spp_create_isr_node", "spp_dispatch_make_runnable", \
    "spp_dispatch_make_node_runnable", "spp_dispatch", "spp_register_disposition_node", "spp_88_mtrie_alloc", \
    "spp_88_mtrie_register", "spp_bind_node_to_thread", "spp_handover_node_aware", "spp_create_interface_class", \
    "spp_create_phys_int", "spp_bind_phys_int_to_thread", "spp_intfc_rx_int", "spp_get_phys_ints", \
    "spp_get_int_cfgs", "spp_lookup_phys_int", "spp_msg_api_handler", "spp_msg_api_trace_only", \
    "spp_msg_api_set_handler", "spp_msg_api_get_handler", "spp_msg_api_cleanup_handler", \
    "spp_msg_api_set_cleanup_handler", "spp_msg_api_get_cleanup_handler", "spp_msg_api_queue_handler", \
    "spp_msg_api_alloc", "spp_msg_api_free", "spp_msg_api_rx_trace_enabled", "spp_msg_api_tx_trace_enabled", \
    "spp_msg_api_send", "spp_msg_api_spp_send", "spp_msg_api_client_send", "spp_get_client_queue", \
    "spp_free_client_queue", "spp_send_client_msg", "spp_register_device_init", "spp_register_device_configure", \
    "spp_register_kq_probe", "spp_register_final_init", "spp_register_interrupt_callback", \
    "spp_register_pd_main_callback", "spp_start_kernel_timer", "spp_stop_kernel_timer", "spp_mains", \
    "spp_main_thread_id_key", "spp_span_write_buffer", "spp_span_mutex_lock", "spp_span_mutex_unlock", \
    "spp_citizenship_hostname_lookup_register", "spp_register_dev_ioctl_handler", "spp_queue_init", \
    "spp_queue_reinit", "spp_queue_free", "spp_queue_add", "spp_queue_server_add", "spp_queue_server_add2", \
    "spp_queue_client_add", "spp_queue_sub", "spp_queue_peek", "spp_queue_space_check", "spp_queue_cursize", \
    "spp_handover_queue_init", "spp_handover_queue_free", "spp_handover_queue_init_pulse", \
    "spp_handover_queue_force_notify", "spp_handover_queue_add", "spp_handover_queue_sub", \
    "spp_handover_queue_get_stats", "spp_handover_queue_clear_stats", "spp_handover_ctrl_send", \
    "spp_handover_ctrl_receive", "_eqo_msg_spp_emerg", "_eqo_msg_spp_alert", "_eqo_msg_spp_crit", \
    "_eqo_msg_spp_err", "_eqo_msg_spp_warning", "_eqo_msg_spp_notice", "_eqo_msg_spp_info", "_eqo_msg_spp_debug", \
    "parser_add_top_level_cmd", "parser_remove_top_level_cmds", "parser_set_markvalue", \
    "plugin_get_punt_decode_hash", "spp_trace_data", "spp_trace_start_internal", \
    "register_spp_trace_decode_capability", "spp_prop_read", "spp_get_prop", "spp_parse_props", \
    "spp_get_prop_default", "spp_get_client_registration", "spp_get_client_registration_from_punt_decode_key", \
    "plugin_get_spp_ui_retval", "plugin_set_spp_ui_retval", "plugin_get_spp_ui_context", \
    "plugin_set_spp_ui_context", "spp_register_client_msg_callback", "spp_client_msg_send_reply", \
    "spp_register_attach_single", "spp_register_attach_all", "spp_attach_send_response", "spp_vlstrace", \
    "spp_pfi_protect_init_svr", "spp_pfi_protect_msg_new", "spp_pfi_protect_msg_new_bulk", \
    "spp_pfi_protect_msg_send", "spp_timer_register_callback", "spp_timer_start", "spp_timer_stop", \
    "spp_sysdb_register_oper_cmd", "spp_sysdb_register_action_cmd"
#define SPP_HOST_API_COUNT 155u

/* The host entries a plug-in asks by these names (the lookup answers their addresses). Vectors are arrays of
 * context pointers with room for at least SPP_FRAME_MAX (a message's vector holds all its contexts); name lists
 * end with NULL. */
typedef void *(*spp_malloc_aligned_fn)(size_t size, size_t align, uint64_t *handle); /* the handle: free() it */
typedef uint32_t (*spp_create_node_fn)(const char *name, spp_node_fn fn, uint32_t flags,
                                       const char *const *next_names, const char *const *counter_names);
typedef spp_node **(*spp_get_nodes_fn)(void);                /* indexed by node index */
typedef spp_node_main *(*spp_get_node_main_vectorized_fn)(void);
typedef void (*spp_sf_free_fn)(void *vector);
typedef void (*spp_ctx_free_chain_fn)(spp_ctx **vector, uint32_t count);
typedef int (*spp_msg_api_set_handler_fn)(uint32_t id, spp_msg_handler_fn handler);
typedef void (*spp_dispatch_make_node_runnable_fn)(spp_node *node);
typedef void (*spp_dispatch_fn)(void);
typedef int (*parser_add_top_level_cmd_fn)(const spp_parse_node *tree);
typedef char *(*plugin_get_spp_ui_retval_fn)(void);
typedef void (*plugin_set_spp_ui_retval_fn)(char *s);
/* Data: "spp_mains" is a spp_main[SPP_THREADS_MAX], "spp_main_thread_id_key" a pthread_key_t, "spp_trace_data" a
 * spp_trace_ctl. */

HOSTOS_END_DECLS

#endif
