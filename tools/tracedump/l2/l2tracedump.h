// l2tracedump: the L2 forwarding libraries' trace buffers as text. The options pick modules (digits) and kinds
// of buffer (letters); the trace-show library reads the buffers and hands each record to the decoder callback,
// which prints it from the rows generated from the L2 trace catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hostos/ltrace/ltrace.h"
#include "l2fib_decoder.h"
#include "tracedump_format.h"

// The L2 id: trace point in bits 0-31, argument-word count in bits 32-39, string mask from bit 40.
struct l2fib_trace_id {
  static constexpr uint32_t point(uint64_t id) { return static_cast<uint32_t>(id); }
  static constexpr uint32_t count(uint64_t id) { return static_cast<uint32_t>(id >> 32) & 0xffu; }
  static constexpr uint64_t string_mask(uint64_t id) { return id >> 40; }
  static constexpr uint64_t make(uint32_t point, uint32_t count, uint64_t mask) {
    return (mask << 40) | (uint64_t{count & 0xffu} << 32) | point;
  }
};

// One row per trace module: the module index (also the row whose prefix names its buffers), the prefix (null in
// rows that share another module's buffers) and the option letter that selects the row ('\0': none).
struct l2fib_trace_module {
  uint32_t module;
  uint32_t prefix_row;
  const char *prefix;
  char option;
};
inline constexpr size_t kL2fibTraceModules = 12;
extern const l2fib_trace_module l2fib_trace_module_table[kL2fibTraceModules];

// Own option letters, as given to the trace-show library.
inline constexpr char kL2fibTraceOwnOptions[] = "TCREUV0123456789";

// The name tables, as the catalogue declares them (one copy: the generated decoder's).
namespace l2fib_dec = l2fib::tp::decoder;
inline constexpr std::span<const char *const> l2fib_obj_type_names{l2fib_dec::key_objtype_names};
inline constexpr std::span<const char *const> l2fib_action_names{l2fib_dec::key_action_names};
inline constexpr std::span<const char *const> l2fib_service_names{l2fib_dec::key_service_names};
inline constexpr std::span<const char *const> l2fib_feature_db_errors{l2fib_dec::key_feature_db_names};
inline constexpr std::span<const char *const> l2fib_protection_names{l2fib_dec::key_protection_names};
inline constexpr std::span<const char *const> l2fib_bport_state_names{l2fib_dec::key_bport_state_names};
inline constexpr std::span<const char *const> l2fib_bind_bundle_msgs{l2fib_dec::key_bind_bundle_names};
inline constexpr std::span<const char *const> l2fib_walk_cb_names{l2fib_dec::key_walk_cb_names};

// The program: options, buffer names, the show. Exit status 0, 1 (the show failed; its code is said), 12 (no
// memory) or 22 (no line-card location).
int l2fib_trace_show_main(int argc, char **argv);

// The trace-show library's decoder callback: points 1-1000 and 1001-1138 to their decoders, anything else -1.
int l2fib_trace_decode_callback(const ltrace_show_record *rec, void *ctx, char *out, int size);
// Points 1-1000 / 1001-1138: 0 when a row accepts the whole id (the line written, cut to size), else -1 with out
// untouched.
int l2fib_trace_decode_tp(const ltrace_show_record *rec, char *out, int size);
int l2fib_trace_decode_snoop_tp(const ltrace_show_record *rec, char *out, int size);
// Prints one row with the record's words, with vsnprintf's contract and result.
int l2fib_trace_format(char *out, int size, const tracedump::row &row, const uint64_t words[LTRACE_MAX_WORDS]);

// Every allocation of the program goes through here; a white-box test fails the n-th (1-based; 0: none).
struct l2fib_trace_alloc_plan {
  unsigned fail_at = 0;
  unsigned calls = 0;
};
extern l2fib_trace_alloc_plan l2fib_trace_alloc_test;
void *l2fib_trace_alloc(size_t bytes);
