/* Test control of the packet-path host stand-in: contexts built as the host builds them for a punted packet, and
 * failures of the context operations.
 *
 * Ops (key: the item for the set operations, none for the others): a failing set or write answers err and changes
 * nothing; a failing insert or read likewise. The item operations are counted without a lock (they run per packet). */
#ifndef HOSTOS_SIM_SPP_CTL_H
#define HOSTOS_SIM_SPP_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/spp/spp.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_spp_op {
  HOSTOS_SPP_OP_GET = 0,
  HOSTOS_SPP_OP_SET,
  HOSTOS_SPP_OP_INSERT_HEAD,
  HOSTOS_SPP_OP_WRITE,
  HOSTOS_SPP_OP_READ,
  HOSTOS_SPP_OP_MALLOC_ALIGNED, /* malloc_aligned answers NULL */
  HOSTOS_SPP_OP_ALIGNED_HANDLE, /* malloc_aligned answers a block with a zero handle (the stand-in frees it) */
  HOSTOS_SPP_OP_CREATE_NODE,    /* spp_create_node answers SPP_NODE_INVALID; key: hostos_ctl_key_name(name) */
  HOSTOS_SPP_OP_COUNT
} hostos_spp_op;
/* The get and set operations cannot be made to fail (EINVAL); a failing read copies nothing. */
HOSTOS_API int hostos_spp_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_spp_ctl_calls(int op);
HOSTOS_API void hostos_spp_ctl_reset(void);

/* A zeroed context over a copy of len bytes, with headroom free bytes before them; the packet's buffer ends
 * exactly where the bytes end. NULL on allocation failure. Freed with hostos_spp_ctx_free. */
HOSTOS_API spp_ctx *hostos_spp_ctx_new(const void *bytes, uint32_t len, uint32_t headroom);
HOSTOS_API void hostos_spp_ctx_free(spp_ctx *ctx);

/* ---- The host: plug-in harness, lookup, nodes, messages, commands ----
 *
 * The host's lookup answers the 155 names of its interface table (hostos_spp_host_name): fifteen resolve to the
 * host's real entries, the others to stubs that count their calls and answer -ENOSYS. Messages and dispatch
 * rounds run on the calling thread (hostos_spp_deliver, hostos_spp_dispatch_round), or on the host's own message
 * and packet threads once hostos_spp_threads_start ran. The reset stops and joins the threads, then frees every
 * node, vector, context, parser tree and block the host still holds. */

/* Names in the host's table, in its order, and one by index (NULL past the end). */
HOSTOS_API size_t hostos_spp_host_names(void);
HOSTOS_API const char *hostos_spp_host_name(size_t i);
/* The lookup the host hands register_thyself. */
HOSTOS_API void *hostos_spp_lookup(const char *name);
/* The lookup answers NULL for name until the reset. */
HOSTOS_API void hostos_spp_set_missing(const char *name);
/* Names asked since the reset, in order (NULL past the end). */
HOSTOS_API size_t hostos_spp_lookups(void);
HOSTOS_API const char *hostos_spp_lookup_at(size_t i);
/* Calls of a stubbed name since the reset. */
HOSTOS_API uint64_t hostos_spp_stub_calls(const char *name);

/* Loads the plug-in at path through the stand-ins' plug-in loader and finds register_thyself and
 * deregister_thyself: 0, EBUSY (one is loaded), ENOENT (no library or no entry; the text through
 * hostos_spp_last_error). */
HOSTOS_API int hostos_spp_load(const char *path);
/* Unloads it: 0, ENOENT (none), EIO. */
HOSTOS_API int hostos_spp_unload(void);
HOSTOS_API const char *hostos_spp_last_error(void);
HOSTOS_API void *hostos_spp_sym(const char *name);
/* register_thyself(hostos_spp_lookup) and deregister_thyself() on the calling thread; ENOENT when none is loaded. */
HOSTOS_API int hostos_spp_register(void);
HOSTOS_API int hostos_spp_deregister(void);

/* A vector from the host's allocator (room for SPP_FRAME_MAX contexts), as a node's pending vector; NULL when
 * memory runs out. */
HOSTOS_API spp_ctx **hostos_spp_vector_new(void);
/* Vectors from the host's allocator not yet freed with spp_sf_free. */
HOSTOS_API size_t hostos_spp_vectors_live(void);
/* Contexts freed through spp_ctx_free_chain since the reset. */
HOSTOS_API uint64_t hostos_spp_ctxs_freed(void);

/* A node by name (NULL when none); its counter by name (UINT64_MAX when none); the counter names. */
HOSTOS_API spp_node *hostos_spp_node(const char *name);
HOSTOS_API uint64_t hostos_spp_counter(const char *node, const char *counter);
HOSTOS_API const char *hostos_spp_counter_name(const char *node, uint32_t i);
/* Contexts a node without a function (a sink) received, in order; the host keeps and frees them. */
HOSTOS_API size_t hostos_spp_sink_count(const char *node);
HOSTOS_API spp_ctx *hostos_spp_sink_ctx(const char *node, size_t i);
/* The handler set for a message id (NULL when none). */
HOSTOS_API spp_msg_handler_fn hostos_spp_msg_handler(uint32_t id);
/* The host's packet-trace control (spp_trace_data). */
HOSTOS_API spp_trace_ctl *hostos_spp_trace(void);
/* The runtime of packet thread i (i < SPP_THREADS_MAX). */
HOSTOS_API spp_node_main *hostos_spp_runtime(uint32_t i);

/* Gives the context a chain of n buffers, each holding a reference on res (its use count grows by n) and
 * pending. The chain is freed with the context. 0, ENOMEM, EINVAL. */
HOSTOS_API int hostos_spp_ctx_chain(spp_ctx *ctx, uint32_t n, spp_resource *res);
/* A message of id with the count contexts (0 to 65535; the host takes them; count 0 sends an empty vector), in a
 * vector of room for max(count, SPP_FRAME_MAX): queued for the message thread. 0, ENOMEM, EINVAL. */
HOSTOS_API int hostos_spp_post(uint32_t id, spp_ctx *const *ctxs, uint32_t count);
/* Delivers the queued messages to their handlers on the calling thread (a message for an id without a handler is
 * freed): how many were delivered. */
HOSTOS_API size_t hostos_spp_deliver(void);
/* One dispatch round of packet thread 0 on the calling thread: every node runnable then runs once, in ring order.
 * How many node calls it made. */
HOSTOS_API size_t hostos_spp_dispatch_round(void);
/* The same round for packet thread t (t < SPP_THREADS_MAX; 0 for another t or while the threads run). */
HOSTOS_API size_t hostos_spp_dispatch_round_on(uint32_t t);
/* Hands count contexts to the node (not a sink) as packets received on packet thread t (t < SPP_THREADS_MAX): the
 * thread's next round runs the node over them, at most SPP_FRAME_MAX at a time, after those it holds already;
 * what the node leaves (its runtime's deferred count grows by as many) waits for a later round. The host takes
 * the contexts. 0 or EINVAL. Management-port frames are contexts of kind 5 or 6 (spp_ctx.kind). */
HOSTOS_API int hostos_spp_frame_in(uint32_t t, const char *node, spp_ctx *const *ctxs, uint32_t count);
/* The host's message thread and n packet threads (1 to SPP_THREADS_MAX) run freely from now on (a node made
 * runnable from outside a packet thread runs on the first, so no node runs on two threads at once): 0, EBUSY,
 * EINVAL, or the thread service's error. hostos_spp_threads_stop waits until the queue is empty and every packet
 * thread found nothing runnable, then joins them. */
HOSTOS_API int hostos_spp_threads_start(uint32_t n);
HOSTOS_API void hostos_spp_threads_stop(void);

/* Runs the command whose keywords and numbers are in line (words apart by spaces) through the parser trees the
 * plug-in added: the text the handler left in the show buffer (malloc'ed, "" when it wrote none; free() it), or
 * NULL when no command matches. */
HOSTOS_API char *hostos_spp_command(const char *line);

HOSTOS_END_DECLS

#endif
