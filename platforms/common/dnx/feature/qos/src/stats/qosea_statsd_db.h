// The statistics push model: one statistics record per registered interface direction and origin, in a table per
// NPU inside the window (so records, counts and baselines outlive the process), the registrations with the
// statistics collector, and the collector's polls that hand it counter entries carrying the change since the last
// report. Stored formats: every size and offset is asserted; never move one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/stats/stats.h"
#include "qosea_core.h"
#include "qosea_hw.h"

struct if_qos;
struct if_info;
struct npu_ctx;
struct dpa_qosea_oper_ctx;

// Class slots of each statistics area: slot i holds class i, slot 0 stays empty. A policy of more classes is
// reported for its first QOSEA_STATSD_MAX_CLASS classes only.
constexpr uint32_t QOSEA_STATSD_SLOTS = 34;
constexpr uint32_t QOSEA_STATSD_MAX_CLASS = QOSEA_STATSD_SLOTS - 1;

// State flags of a record.
enum : uint32_t {
  QOSEA_STATSD_TD_PRESENT = 0x1,
  QOSEA_STATSD_IN_TABLE = 0x2,
  QOSEA_STATSD_REGISTERED = 0x4,
  QOSEA_STATSD_REG_DONE = 0x8,
  QOSEA_STATSD_RESTART_PENDING = 0x10,
};

// Reference-count operations.
enum : uint32_t { QOSEA_STATSD_INC = 1, QOSEA_STATSD_DEC = 2, QOSEA_STATSD_GET = 3 };

// The record (one window allocation, zeroed).
struct stats_data {
  uint32_t ifh;                                        // 0: the bundle for member and aggregate records
  uint32_t ul_ifh;                                     // 4
  uint32_t direction;                                  // 8
  uint32_t is_local;                                   // 12
  uint32_t is_bundle;                                  // 16: the aggregate flag
  uint32_t flags;                                      // 20: QOSEA_STATSD_*
  stats_type_td *stats_type_td_ptr;                    // 24: process heap, rebuilt after a restart
  platform_stats_entry current[QOSEA_STATSD_SLOTS];    // 32
  platform_stats_entry baseline[QOSEA_STATSD_SLOTS];   // 12000
  int32_t refcount;                                    // 23968
  uint32_t is_virtual;                                 // 23972: kept at insertion and restart, read by every poll
  if_qos *if_qos_copy;                                 // 23976: aggregate and virtual local records
  if_info *if_info_copy;                               // 23984: aggregate and virtual remote records
};
static_assert(sizeof(stats_data) == 23992, "stats_data size");
static_assert(offsetof(stats_data, ul_ifh) == 4 && offsetof(stats_data, direction) == 8 &&
                  offsetof(stats_data, is_local) == 12 && offsetof(stats_data, is_bundle) == 16 &&
                  offsetof(stats_data, flags) == 20 && offsetof(stats_data, stats_type_td_ptr) == 24 &&
                  offsetof(stats_data, current) == 32 && offsetof(stats_data, baseline) == 12000 &&
                  offsetof(stats_data, refcount) == 23968 && offsetof(stats_data, is_virtual) == 23972 &&
                  offsetof(stats_data, if_qos_copy) == 23976 &&
                  offsetof(stats_data, if_info_copy) == 23984,
              "stats_data layout");

// The table key, compared bytewise.
struct dpa_qosea_stats_key {
  uint32_t ifh;
  uint32_t ul_ifh;
  uint32_t direction;
  uint32_t dir_code;  // 0 for egress, else 2
  uint32_t npu;       // 0 in every stored key
  uint32_t is_local;
};
static_assert(sizeof(dpa_qosea_stats_key) == 24 && offsetof(dpa_qosea_stats_key, dir_code) == 12 &&
                  offsetof(dpa_qosea_stats_key, npu) == 16 && offsetof(dpa_qosea_stats_key, is_local) == 20,
              "stats key layout");

// What a record's descriptor points at: the timestamp and counter blocks, then a header of our own that keeps the
// counter array's capacity (the collector reads two blocks only).
constexpr uint32_t QOSEA_STATSD_BLOCKS = 2;
struct dpa_qosea_stats_block_set {
  stats_block_td ts;        // 0: type 19
  stats_block_td counters;  // 16: type 20
  stats_block_td capacity;  // 32: count = entries the counter array holds
};
static_assert(sizeof(dpa_qosea_stats_block_set) == 48 && offsetof(dpa_qosea_stats_block_set, counters) == 16,
              "block headers");

// ---- Start-up, registration and the record table ----

uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_statsd_register_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
// if_info is not read: a null rec means a remote interface.
uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
// 16 when a record exists (whether or not it re-registered), 0 when none, else a code (a collector's refusal with
// EBUSY, whose number is 16, comes back as EAGAIN).
uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
// An attach's one registration of its record with the push model (nothing while the model is off): a record kept
// across a restart registers again, answering its failure (16, an entry that exists, is success); a fresh record
// registers, and its attach goes on whatever that answers.
uint32_t dpa_qosea_stats_attach_register(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, bool restored);
// The registrations over the interface's view (view.ifh is the interface): a bundle or virtual flag the view holds
// is not asked again.
uint32_t dpa_qosea_stats_attach_register_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, if_qos *rec,
                                              bool restored);
uint32_t dpa_qosea_statsd_register_ifh_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, if_qos *rec,
                                            void *if_info);
uint32_t dpa_qosea_ifh_register_after_process_restart_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh,
                                                           if_qos *rec);
// The resulting count (-1 when absent) and the record.
int32_t dpa_qosea_statsd_ifh_refcount(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint8_t npu_id,
                                      uint32_t is_local, uint32_t op, stats_data **out);
uint32_t dpa_qosea_stats_search_in_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint8_t npu_id,
                                      uint32_t is_local, stats_data **out);
uint32_t dpa_qosea_stats_insert_to_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                                      if_qos *rec, if_info *info);
uint32_t dpa_qosea_stats_insert_to_db_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, uint32_t direction,
                                           uint32_t is_bundle, if_qos *rec, if_info *info);
uint32_t dpa_qosea_stats_remove_from_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                                        if_qos *rec);
uint32_t dpa_qosea_stats_alloc(stats_data **out);
uint32_t dpa_qosea_allocate_stats_mem(if_qos *rec, if_info *info, stats_type_td **out);
void dpa_qosea_free_stats_mem(stats_type_td *td);
// Counter entries a record of this origin can need: the largest number the entry build writes.
uint32_t dpa_qosea_stats_capacity(if_qos *rec, if_info *info);
void dpa_qosea_scol_stats_type_reg_cb_func(void *ctx, uint32_t count, scol_stats_type *types);
int dpa_qosea_stats_hash_data_reinit_cb_func(void *data, void *npu);
int dpa_qosea_stats_type_cb_reg_ifh_func(void *data, void *octx);
uint32_t dpa_qosea_stats_hash_cb(const void *key, uint32_t length, uint32_t mask);
int dpa_qosea_stats_compare_cb(const void *a, const void *b, uint32_t length);
void dpa_qosea_stats_copy_cb(void *dst, const void *src, uint32_t length);
// The table rule of qosea_hash.h for two records per interface: (2 * max_intfs * k + 3) / 4 with k = 3 on
// dual-policy platforms, else 2; 0 above dpa_qosea_stats_max_intfs.
uint32_t dpa_qosea_stats_hash_table_buckets(uint32_t max_intfs, int dual_policy);
// The largest interface limit the rule sizes a table for (every 32-bit limit without dual policies).
uint32_t dpa_qosea_stats_max_intfs(int dual_policy);
uint32_t dpa_qosea_stats_hash_table_create(uint32_t max_intfs, dpa_qosea_htable **table);
// Set once, by the collector's answer with the statistics types.
bool dpa_qosea_stats_types_known(void);

// ---- Collector polls and the fill ----

int dpa_qosea_scol_periodic_hdlr_in(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
int dpa_qosea_scol_ondemand_hdlr_in(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
int dpa_qosea_scol_periodic_hdlr_out(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
int dpa_qosea_scol_ondemand_hdlr_out(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
int dpa_qosea_scol_periodic_hdlr_be_in_out(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
int dpa_qosea_scol_ondemand_hdlr_be_in_out(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **);
void dpa_qosea_stats_free_fn(void *free_ctx, uint32_t count, void *entries);
int dpa_qosea_stats_cb_func(void *data, void *walk_ctx);
int dpa_qosea_stats_be_cb_func(void *data, void *walk_ctx);
uint32_t dpa_qosea_stats_fill_per_if_qos(if_qos *rec, void *stats_rec);
uint32_t dpa_qosea_stats_fill_per_if_info(if_info *info, stats_data *sd);
void dpa_qosea_stats_fill_per_ifqos_or_ifinfo(if_qos *rec, if_info *info, stats_data *sd);
void dump_stats_type_td_ptr(const stats_type_td *td);
void dump_stats(uint32_t mqc_action, const char *label, const class_info_stats *s);
// From the statistics tick and each poll: traces once per collector period while a poll's answer (and the NPU
// locks it holds) stays unreleased longer than a period. Answers polls not yet released.
uint32_t dpa_qosea_stats_release_overdue_check(void);
// Whether a poll's answer still holds the NPU locks (the statistics thread then holds them whatever it unlocks).
bool dpa_qosea_stats_answer_held(void);

// Test hook: the types unknown again and no poll outstanding (locks a dropped poll took are not released).
void qosea_statsd_reset_for_test(void);
void qosea_statsd_held_forget(void);
// The records' half of the reset: the types unknown again and the descriptors gone.
void qosea_statsd_db_reset_for_test(void);
