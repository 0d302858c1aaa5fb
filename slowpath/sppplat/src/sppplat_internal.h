// The slow-path plug-in's records and what its files share: the host's entries as the lookup answered them, the
// general context, the trap table, the trace buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hostos/im/im.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/spp/spp.h"
#include "sppplat_tp.h"

extern "C" {

// The general context. Its counters are plain: the message thread and the packet threads update them without a
// lock, so the info command's figures may be momentarily inconsistent.
struct velkor_spp_gen_ctx {
  uint32_t disposed;         // "disposed ctxs"
  int32_t line_card;         // platform_am_i_lc()
  uint8_t flags;             // bit 0: the ISSU id's low bit
  imc_conn *im_conn;         // the interface manager's control-server connection, NULL until bound
  uint64_t mem_handle;       // malloc_aligned's handle of this record
  uint16_t inject_node;      // index of "client/inject"
  uint64_t total_injects;    // contexts the inject message handler received
  uint64_t non_bulk_injects; // messages of one context
  uint64_t bulk_injects;     // messages of more
  uint16_t burst[20];        // sizes of the latest inject messages, a ring
  uint8_t burst_index;       // next ring slot
  int32_t tod_usable;        // the 1588 time of day can be read
  struct velkor_spp_trap_entry *trap_table;
};
static_assert(sizeof(velkor_spp_gen_ctx) == 120, "general context is 120 bytes");
static_assert(offsetof(velkor_spp_gen_ctx, line_card) == 4 && offsetof(velkor_spp_gen_ctx, flags) == 8 &&
                  offsetof(velkor_spp_gen_ctx, im_conn) == 16 && offsetof(velkor_spp_gen_ctx, mem_handle) == 24 &&
                  offsetof(velkor_spp_gen_ctx, inject_node) == 32 && offsetof(velkor_spp_gen_ctx, total_injects) == 40 &&
                  offsetof(velkor_spp_gen_ctx, non_bulk_injects) == 48 &&
                  offsetof(velkor_spp_gen_ctx, bulk_injects) == 56 && offsetof(velkor_spp_gen_ctx, burst) == 64 &&
                  offsetof(velkor_spp_gen_ctx, burst_index) == 104 && offsetof(velkor_spp_gen_ctx, tod_usable) == 108 &&
                  offsetof(velkor_spp_gen_ctx, trap_table) == 112,
              "general context fields");

// One trap code's packets: the count and the two latest timestamps (seconds << 32 | nanoseconds).
struct velkor_spp_trap_entry {
  int32_t newest;  // index of the newest timestamp, -1 before the first packet
  uint64_t count;
  uint64_t ts[2];
};
static_assert(sizeof(velkor_spp_trap_entry) == 32 && offsetof(velkor_spp_trap_entry, count) == 8 &&
                  offsetof(velkor_spp_trap_entry, ts) == 16,
              "trap entry is 32 bytes");

extern velkor_spp_gen_ctx *p_gen_ctx;
extern velkor_spp_trap_entry *velkor_spp_trap_table;
extern ltrace_handle_t velkor_spp_ltrace_int;
extern ltrace_handle_t velkor_spp_ltrace_err;

int register_thyself(spp_lookup_fn lookup);
// Command handlers (the host reaches them through the command tree) and the inject node's entries.
void velkor_spp_show_gen_ctx(spp_parse_args *args);
void velkor_spp_show_all_trap_counters(spp_parse_args *args);
void velkor_spp_show_trap_counter_by_id(spp_parse_args *args);
void velkor_spp_show_trap_counters(uint64_t id);
void velkor_spp_clear_trap_counters(spp_parse_args *args);
int velkor_spp_inject_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt);
void velkor_spp_inject_msg_handler(spp_msg *msg);
void deregister_thyself(void);
int spp_im_register(void);

}  // extern "C"

namespace sppplat {

inline constexpr uint32_t kTrapCodes = 257;
inline constexpr size_t kTrapTableBytes = kTrapCodes * sizeof(velkor_spp_trap_entry);
static_assert(kTrapTableBytes == 8224, "trap table is 8,224 bytes");

inline constexpr hostos::trace_rows::buffer kBuffers[] = {
    {"spp/velkor/int", &velkor_spp_ltrace_int, 0, 0, 1024, 0xB000},
    {"spp/velkor/err", &velkor_spp_ltrace_err, 0, 0, 2048, 0x2C00},
};
using rows = hostos::trace_rows::writer<tp::trace_catalogue, kBuffers>;

// The host's table: one slot per name of SPP_HOST_API_NAMES, filled by register_thyself.
struct host_api_row {
  const char *name;
  void **slot;
};
extern const std::array<host_api_row, SPP_HOST_API_COUNT> velkor_spp_host_api_table;
void *host_slot(size_t index);

// The index of a name in the host's table, at compile time.
inline constexpr const char *kHostNames[] = {SPP_HOST_API_NAMES};
constexpr size_t host_index(const char *name) {
  for (size_t i = 0; i < SPP_HOST_API_COUNT; i++) {
    const char *a = kHostNames[i];
    const char *b = name;
    while (*a != '\0' && *a == *b) a++, b++;
    if (*a == *b) return i;
  }
  return SPP_HOST_API_COUNT;
}

// A host entry as its type.
template <class Fn>
Fn host(size_t index) {
  return reinterpret_cast<Fn>(host_slot(index));
}
#define SPPPLAT_HOST(name) ::sppplat::host<name##_fn>(::sppplat::host_index(#name))
#define SPPPLAT_HOST_AS(type, name) ::sppplat::host<type>(::sppplat::host_index(#name))

// Room in a node's next frames: a frame's worth less the fullest active frame of its first `nexts` next nodes.
inline uint32_t room_in(const spp_node *node, const spp_node_main *rt, uint32_t nexts) {
  uint32_t fullest = 0;
  for (uint32_t k = 0; k < nexts && k < node->n_next; k++) {
    const spp_frame &f = rt->frames[node->next[k]];
    if (f.active && f.count > fullest) fullest = f.count;
  }
  return fullest >= SPP_FRAME_MAX ? 0 : SPP_FRAME_MAX - fullest;
}

// Each next node that received contexts (sent[k] non-zero) and is not pending yet joins the runnable ring.
template <class Count>
void make_runnable(spp_node_main *rt, const spp_node *node, const Count *sent, uint32_t nexts) {
  for (uint32_t k = 0; k < nexts && k < node->n_next; k++) {
    const uint32_t target = node->next[k];
    spp_frame &f = rt->frames[target];
    if (sent[k] == 0 || f.pending) continue;
    f.pending = 1;
    rt->ring[rt->ring_tail] = target;
    rt->ring_tail = (rt->ring_tail + 1) % SPP_NODES_MAX;
    rt->runnable[target / 64] |= uint64_t{1} << (target % 64);
  }
}

// The light edition (the marker file exists), tested once for both nodes.
bool light_edition();

// The nodes' initialisations: 0 or an error code.
int classify_init();
int inject_init();

// The command tree added to the host's parser.
extern const spp_parse_node kCommandTree;

}  // namespace sppplat
