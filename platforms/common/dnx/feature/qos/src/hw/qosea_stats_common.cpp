// The common statistics layer: counter reads through the NPU statistics services, the folds of raw readings into
// a class's since-clear and cumulative blocks, the sums of a hierarchical policy's children into their parent and
// the add of one interface instance into a gathered record. The callers hold the NPU locks.
#include "qosea_stats_common.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_rsrc.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kRouterTypeWred = 17;
constexpr uint32_t kAsicTypeWred = 256;

// Unknown until first use; then false or true. Both the statistics thread and the event thread ask.
std::atomic<int> g_wred_supported{0};
// Serialises the first detection in dpa_qosea_common_is_wred_supported, so that two threads
// arriving together run the platform queries once. Later calls read the atomic and never take it.
std::mutex g_wred_mu;

// Views a class block as a flat array of 64-bit counters. dpa_qosea_common_copy_add_stats walks
// the first QOSEA_STATS_COUNTERS words this way, so that many uint64_t counters must sit at the
// start of class_info_stats with nothing else between them; a field inserted among them would be
// summed as a counter.
uint64_t *counters(class_info_stats *s) { return reinterpret_cast<uint64_t *>(s); }

// Grows a cumulative counter by the change from the since-clear value to a new reading; a reading below it (the
// hardware counter was cleared) counts from zero instead of wrapping.
void grow_by_reading(uint64_t &cum, uint64_t reading, uint64_t since_clear) {
  // With a since-clear value of 100, a reading of 130 adds 30, while a reading of 20 is taken as a
  // restarted counter and adds 20. What was counted between the last reading and the restart is
  // not recovered.
  cum += reading >= since_clear ? reading - since_clear : reading;
}

// The WRED groups of one raw set: discard class 0 takes what drop precedences 1 and 2 leave.
struct wred_groups {
  uint64_t w[3][4];  // tx packets, tx bytes, drop packets, drop bytes
};

// What is left of a total after two parts, held at zero when the parts exceed it: 10 with parts 3
// and 4 gives 3, and 6 with the same parts gives 0 rather than a huge wrapped number.
uint64_t rest(uint64_t total, uint64_t a, uint64_t b) {
  const uint64_t ab = a + b;
  return total >= ab ? total - ab : 0;
}

// Splits one raw queue set into three rows by drop precedence. Rows 1 and 2 are copied as read and
// row 0 is derived with rest(), so the three rows add up to the queue's total unless the clamp
// applied. The column order is the one wred_words relies on when the rows are folded into a class
// block.
wred_groups groups_of(const dpa_qosea_voq_raw_stats &r) {
  wred_groups g{};
  g.w[0][0] = rest(r.tx_pkts, r.dp1_tx_pkts, r.dp2_tx_pkts);
  g.w[0][1] = rest(r.tx_bytes, r.dp1_tx_bytes, r.dp2_tx_bytes);
  g.w[0][2] = rest(r.drop_pkts, r.dp1_drop_pkts, r.dp2_drop_pkts);
  g.w[0][3] = rest(r.drop_bytes, r.dp1_drop_bytes, r.dp2_drop_bytes);
  const uint64_t dp1[4] = {r.dp1_tx_pkts, r.dp1_tx_bytes, r.dp1_drop_pkts, r.dp1_drop_bytes};
  const uint64_t dp2[4] = {r.dp2_tx_pkts, r.dp2_tx_bytes, r.dp2_drop_pkts, r.dp2_drop_bytes};
  for (int i = 0; i < 4; i++) {
    g.w[1][i] = dp1[i];
    g.w[2][i] = dp2[i];
  }
  return g;
}

// Gives indexed access to a WRED group from its tx_pkts field onward. The fields that follow must
// be contiguous uint64_t in the column order of wred_groups; the fold functions index four of them
// and dpa_qosea_common_copy_add_stats up to six.
uint64_t *wred_words(class_info_stats *s, int group) { return &s->wred[group].tx_pkts; }

// A timestamp older than the kept one zeroes it (and is reported); otherwise it is kept.
void ts_forward(uint64_t &kept, uint64_t ts, const char *what) {
  // An equal timestamp is accepted. After a step back the kept value is 0, so the next reading is
  // accepted whatever its timestamp and the sequence starts again from there.
  if (ts < kept) {
    QOSEA_DBG(ERR, __LINE__, "%s", what);
    kept = 0;
  } else {
    kept = ts;
  }
}

void print_block(uint32_t ifh, uint32_t ul_ifh, const char *name, const class_info_stats *s) {
  if (s == nullptr) return;
  QOSEA_DBG(STATS, __LINE__,
            "ifh 0x%x ul_ifh 0x%x: %s: tx %lu/%lu prepolicy %lu/%lu total_drop %lu/%lu tail_drop %lu/%lu "
            "police_drop %lu/%lu conform %lu/%lu exceed %lu/%lu violate %lu/%lu",
            ifh, ul_ifh, name, (unsigned long)s->tx_pkts, (unsigned long)s->tx_bytes, (unsigned long)s->match_pkts,
            (unsigned long)s->match_bytes, (unsigned long)s->total_drop_pkts, (unsigned long)s->total_drop_bytes,
            (unsigned long)s->tail_drop_pkts, (unsigned long)s->tail_drop_bytes, (unsigned long)s->police_drop_pkts,
            (unsigned long)s->police_drop_bytes, (unsigned long)s->conform_pkts, (unsigned long)s->conform_bytes,
            (unsigned long)s->exceed_pkts, (unsigned long)s->exceed_bytes, (unsigned long)s->violate_pkts,
            (unsigned long)s->violate_bytes);
}

// Adds only the transmitted, dropped and matched totals. The accumulator's tail and policer drops,
// colour counters, rates and timestamps are left as they are.
void add_summary(class_info_stats *acc, const class_info_stats *s) {
  acc->tx_pkts += s->tx_pkts;
  acc->tx_bytes += s->tx_bytes;
  acc->total_drop_pkts += s->total_drop_pkts;
  acc->total_drop_bytes += s->total_drop_bytes;
  acc->match_pkts += s->match_pkts;
  acc->match_bytes += s->match_bytes;
}

// The counters and rates a parent takes from its children's accumulator (never its tail drops, limits, queue
// timestamp or WRED groups, which are its own).
void take_from_children(class_info_stats *d, const class_info_stats *acc) {
  d->tx_pkts = acc->tx_pkts;
  d->tx_bytes = acc->tx_bytes;
  d->match_pkts = acc->match_pkts;
  d->match_bytes = acc->match_bytes;
  d->total_drop_pkts = acc->total_drop_pkts;
  d->total_drop_bytes = acc->total_drop_bytes;
  d->police_drop_pkts = acc->police_drop_pkts;
  d->police_drop_bytes = acc->police_drop_bytes;
  d->conform_pkts = acc->conform_pkts;
  d->conform_bytes = acc->conform_bytes;
  d->exceed_pkts = acc->exceed_pkts;
  d->exceed_bytes = acc->exceed_bytes;
  d->violate_pkts = acc->violate_pkts;
  d->violate_bytes = acc->violate_bytes;
  d->parent_police_drop_pkts = acc->parent_police_drop_pkts;
  d->parent_police_drop_bytes = acc->parent_police_drop_bytes;
  d->tx_rate = acc->tx_rate;
  d->tail_drop_rate = acc->tail_drop_rate;
  d->police_drop_rate = acc->police_drop_rate;
}

// Adds only the queue totals; the per-precedence counters of the target keep their own values.
void add_first4(dpa_qosea_voq_raw_stats &to, const dpa_qosea_voq_raw_stats &from) {
  to.tx_bytes += from.tx_bytes;
  to.tx_pkts += from.tx_pkts;
  to.drop_bytes += from.drop_bytes;
  to.drop_pkts += from.drop_pkts;
}

// Grouped hardware counters: one hardware set counts a group of queues; every queue of the group reports it.
void spread_sets(dpa_qosea_voq_raw_stats *sets, uint32_t queues, uint32_t g) {
  // A group size of 0 or 1 means that each queue has its own counters, and one above the array
  // size cannot be spread; both leave the sets as read.
  if (g <= 1 || g > QOSEA_VOQ_SETS) return;
  // With a queue count other than eight, only sets 5 to 7 are filled, from set 0 or 1. Neither
  // source is a target, so the order of the assignments does not matter.
  if (queues != QOSEA_VOQ_SETS) {
    if (g == 2) {
      sets[6] = sets[1];
      sets[7] = sets[1];
      sets[5] = sets[0];
    } else {
      sets[5] = sets[0];
      sets[6] = sets[0];
      sets[7] = sets[0];
    }
    return;
  }
  if (g == 2) {
    // Runs from the top down because the spread happens in place: set 3 goes to 6 and 7, set 2 to
    // 4 and 5, set 1 to 2 and 3, and set 0 to 0 and 1. Going upward, the first step would
    // overwrite set 1 before it had been read.
    for (int i = 3; i >= 0; i--) {
      const dpa_qosea_voq_raw_stats s = sets[i];
      sets[2 * i] = s;
      sets[2 * i + 1] = s;
    }
    return;
  }
  // For a group size of 4 there are two hardware sets: set 1 is copied to 4 to 7 first, then set 0
  // to 0 to 3. The downward order again keeps set 1 intact until it has been used.
  for (int i = static_cast<int>(QOSEA_VOQ_SETS / g) - 1; i >= 0; i--) {
    const dpa_qosea_voq_raw_stats s = sets[i];
    for (int j = 0; j < 4; j++) sets[4 * i + j] = s;
  }
}

}  // namespace

uint32_t dpa_qosea_common_compute_rate(uint32_t ifh, uint32_t ul_ifh, uint32_t kind, uint64_t cum_bytes_now,
                                       uint64_t cum_bytes_last, uint32_t last_rate, uint32_t interval,
                                       uint64_t elapsed_ns) {
  // The rate itself comes from the platform service; this wrapper adds the trace. The byte
  // difference in the trace is unsigned, so it prints as a very large number when the current
  // count is below the last one.
  const uint32_t rate = srm_dpa_compute_data_rate(kind, cum_bytes_now, cum_bytes_last, last_rate, interval, elapsed_ns);
  QOSEA_DBG(STATS, __LINE__,
            "ifh 0x%x ul_ifh 0x%x : cumbytes_cur:%lu, cumbytes_last:%lu, diff bytes:%lu, delta_ts:%lu, datarate_cur: "
            "%u, datarate_last: %u",
            ifh, ul_ifh, (unsigned long)cum_bytes_now, (unsigned long)cum_bytes_last,
            (unsigned long)(cum_bytes_now - cum_bytes_last), (unsigned long)elapsed_ns, rate, last_rate);
  return rate;
}

uint32_t dpa_qosea_common_stats_read_with_ts(uint32_t stats_type, uint8_t npu_id, const void *keys, uint64_t *values,
                                             uint64_t *ts_out, uint32_t clear_after_read) {
  if (keys == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u stats_type %u keys_p is NULL", npu_id, stats_type);
    QOSEA_TRC_ERR(qosea::tp::stats_err_common_stats_read_null, npu_id, stats_type);
    return QOSEA_INVALID_INPUT;
  }
  // The service's signed code is returned to the caller as an unsigned one, with 0 for success.
  // The clear flag is passed through, so a caller that sets it asks for the counters to be reset
  // by the same call that reads them.
  const int rc = srm_dpa_dpc_stats_read_by_keys_with_ts(stats_type, npu_id, keys, values, clear_after_read, 0, ts_out);
  if (rc != 0) {
    const uint32_t err = static_cast<uint32_t>(rc);
    QOSEA_DBG(ERR, __LINE__,
              "npu_id %u stats_type %u keys_p %p val_buff_p %p clear_after_read %u : srm_dpa_dpc_stats_read() failed. "
              "err=%s",
              npu_id, stats_type, keys, (void *)values, clear_after_read, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::stats_err_common_stats_read, npu_id, stats_type, keys, values, clear_after_read, err);
    return err;
  }
  return 0;
}

uint32_t dpa_qosea_common_stats_clear(uint32_t stats_type, uint8_t npu_id, const void *stats_obj) {
  const int rc = srm_dpa_dpc_stats_clear_by_keys(stats_type, npu_id, stats_obj, 0);
  if (rc != 0) {
    const uint32_t err = static_cast<uint32_t>(rc);
    QOSEA_DBG(ERR, __LINE__, "stats_type %u stats_obj %p : unable to clear stats : err=%s", stats_type, stats_obj,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::stats_err_common_stats_clear, stats_type, stats_obj, err);
    return err;
  }
  return 0;
}

// Reads the eight queue sets that start at voq_base, spreads grouped counters over their queues
// and, on a centralized platform, totals them in set 0. The NPU and core are looked up through
// ul_ifh when there is one, else through ifh. On a failed read the timestamp output is not written
// and no spreading or summing takes place.
uint32_t dpa_qosea_common_voq_stats_read(uint32_t ifh, uint32_t ul_ifh, uint32_t voq_base,
                                         dpa_qosea_voq_raw_stats *sets, uint32_t count, uint64_t *ts_out) {
  const uint32_t queues = dpa_qosea_get_queues_per_intf();
  const uint32_t grp = dpa_qosea_get_counter_grp_size();
  const uint32_t last_rsvd = dpa_qosea_get_last_rsvd_voq();
  uint8_t npu = 0, core = 0;
  dpa_qosea_voq_to_npu_core(ul_ifh != 0 ? ul_ifh : ifh, voq_base, &npu, &core);
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x: Reading all 8 queue's stats from VOQ voq_base :%d", ifh, ul_ifh,
            (int)voq_base);
  // Queue base 0 means that no queues are recorded for the interface, so it is reported as a
  // database inconsistency before any hardware read.
  if (voq_base == 0) return QOSEA_INCONSISTENT_DB;
  // Both reads write eight sets: a shorter array is refused rather than overrun.
  if (sets == nullptr || count < QOSEA_VOQ_SETS) return QOSEA_INVALID_INPUT;
  uint64_t ts = 0;
  const bool rm_in_sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  // Both services fill the same array; the second sees it as plain 64-bit words, so
  // dpa_qosea_voq_raw_stats must keep the field order that service writes. The two zero flags are
  // the ones dpa_qosea_tm_stats_clear passes as 1 to clear.
  const uint32_t rc = rm_in_sdk ? dpa_qosea_ofa_voq_stats_read(voq_base, npu, core, sets, 0, 0, &ts)
                                : static_cast<uint32_t>(srm_dpa_dpc_voq_stats_read_with_ts(
                                      voq_base, npu, core, reinterpret_cast<uint64_t *>(sets), 0, 0, &ts));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: common_voq_stats_read failed.", ifh);
    return rc;
  }
  if (ts_out != nullptr) *ts_out = ts;
  // Only queues above the last reserved one use the group size. For a base at or below it, 1 is
  // passed and spread_sets returns without a change.
  if (rm_in_sdk) spread_sets(sets, queues, last_rsvd < voq_base ? grp : 1);
  // On a centralized platform set 0 becomes the sum of all eight queues, while sets 1 to 7 still
  // hold their own values. Adding up the whole array afterwards would count those queues twice.
  if (syspro_config_get_is_platform_centralized())
    for (uint32_t s = 1; s < QOSEA_VOQ_SETS; s++) add_first4(sets[0], sets[s]);
  for (uint32_t s = 0; s < QOSEA_VOQ_SETS; s++)
    QOSEA_DBG(STATS, __LINE__, "cntr_array[%u]: tx_pkts/bytes %lu/%lu tail_drop_pkts/bytes %lu/%lu ts %lu nano seconds \n",
              s, (unsigned long)sets[s].tx_pkts, (unsigned long)sets[s].tx_bytes, (unsigned long)sets[s].drop_pkts,
              (unsigned long)sets[s].drop_bytes, (unsigned long)ts);
  return 0;
}

// Folds one queue reading into a class in two stages: the cumulative block grows by the difference
// from the old since-clear block, then the since-clear block is replaced by the reading. With
// since-clear 100 and cumulative 500, a reading of 130 leaves 130 and 530. Swapping the stages
// would make each difference zero.
void dpa_qosea_common_copy_voq_stats(class_info_stats *since_clear, class_info_stats *cumulative,
                                     const dpa_qosea_voq_raw_stats *raw, uint64_t ts) {
  if (since_clear == nullptr || cumulative == nullptr || raw == nullptr) return;
  grow_by_reading(cumulative->tx_pkts, raw->tx_pkts, since_clear->tx_pkts);
  grow_by_reading(cumulative->tx_bytes, raw->tx_bytes, since_clear->tx_bytes);
  grow_by_reading(cumulative->tail_drop_pkts, raw->drop_pkts, since_clear->tail_drop_pkts);
  grow_by_reading(cumulative->tail_drop_bytes, raw->drop_bytes, since_clear->tail_drop_bytes);
  const bool wred = dpa_qosea_common_is_wred_supported();
  const wred_groups g = groups_of(*raw);
  // Without WRED support the cumulative groups are left untouched, and the since-clear groups are
  // not refilled further down either.
  if (wred)
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 4; i++) grow_by_reading(wred_words(cumulative, k)[i], g.w[k][i], wred_words(since_clear, k)[i]);
  ts_forward(cumulative->queue_ts, ts, "timestamp error, resetting...");
  // Must stay below the cumulative updates, which still need the previous since-clear values.
  zero_counters(since_clear);
  since_clear->tx_pkts = raw->tx_pkts;
  since_clear->tx_bytes = raw->tx_bytes;
  since_clear->tail_drop_pkts = raw->drop_pkts;
  since_clear->tail_drop_bytes = raw->drop_bytes;
  if (wred)
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 4; i++) wred_words(since_clear, k)[i] = g.w[k][i];
  ts_forward(since_clear->queue_ts, ts, "timestamp error, resetting...");
}

// Folds an egress policer reading into a class, on centralized platforms only. Conforming traffic
// counts as both transmitted and conforming. Dropped traffic counts as policer drops and also
// under one colour: violate for colour modes 1 and 2, exceed for mode 0, neither for other modes.
// As in dpa_qosea_common_copy_voq_stats, the cumulative block is grown before the since-clear
// block is overwritten.
void dpa_qosea_common_copy_egress_police_stats(class_info_stats *since_clear, class_info_stats *cumulative,
                                               uint32_t color_mode, const dpa_qosea_policer_raw_stats *raw,
                                               uint64_t ts) {
  if (!syspro_config_get_is_platform_centralized()) return;
  if (since_clear == nullptr || cumulative == nullptr || raw == nullptr) return;
  class_info_stats *s = since_clear, *c = cumulative;
  grow_by_reading(c->tx_pkts, raw->conform_pkts, s->tx_pkts);
  grow_by_reading(c->conform_pkts, raw->conform_pkts, s->conform_pkts);
  grow_by_reading(c->tx_bytes, raw->conform_bytes, s->tx_bytes);
  grow_by_reading(c->conform_bytes, raw->conform_bytes, s->conform_bytes);
  grow_by_reading(c->police_drop_pkts, raw->drop_pkts, s->police_drop_pkts);
  grow_by_reading(c->police_drop_bytes, raw->drop_bytes, s->police_drop_bytes);
  if (color_mode == 1 || color_mode == 2) {
    // In these modes drops are booked as violating, so the exceed counters are forced to zero and
    // no count from an earlier mode 0 reading remains in them.
    c->exceed_pkts = 0;
    c->exceed_bytes = 0;
    grow_by_reading(c->violate_pkts, raw->drop_pkts, s->violate_pkts);
    grow_by_reading(c->violate_bytes, raw->drop_bytes, s->violate_bytes);
  } else if (color_mode == 0) {
    grow_by_reading(c->exceed_pkts, raw->drop_pkts, s->exceed_pkts);
    grow_by_reading(c->exceed_bytes, raw->drop_bytes, s->exceed_bytes);
  }
  // One policer reading stamps both timestamps. If it is older than the kept queue timestamp both
  // go to zero together; policer_ts is not compared on its own.
  if (ts < c->queue_ts) {
    QOSEA_DBG(ERR, __LINE__, "mib_stats timestamp error, resetting...");
    c->queue_ts = 0;
    c->policer_ts = 0;
  } else {
    c->queue_ts = ts;
    c->policer_ts = ts;
  }
  zero_counters(s);
  s->tx_pkts = s->conform_pkts = raw->conform_pkts;
  s->tx_bytes = s->conform_bytes = raw->conform_bytes;
  s->police_drop_pkts = raw->drop_pkts;
  s->police_drop_bytes = raw->drop_bytes;
  if (color_mode == 1 || color_mode == 2) {
    s->violate_pkts = raw->drop_pkts;
    s->violate_bytes = raw->drop_bytes;
  } else if (color_mode == 0) {
    s->exceed_pkts = raw->drop_pkts;
    s->exceed_bytes = raw->drop_bytes;
  }
  if (ts < s->queue_ts) {
    QOSEA_DBG(ERR, __LINE__, "stats timestamp error, resetting...");
    s->queue_ts = 0;
    s->policer_ts = 0;
  } else {
    s->queue_ts = ts;
    s->policer_ts = ts;
  }
}

bool dpa_qosea_common_is_wred_supported(void) {
  // The cached value is 0 for unknown, 1 for unsupported and 2 for supported. The acquire load
  // pairs with the release store below, so the usual path needs no lock.
  int v = g_wred_supported.load(std::memory_order_acquire);
  if (v != 0) return v == 2;
  std::lock_guard lock(g_wred_mu);
  // Looked up again under the mutex, because another thread may have stored the answer while this
  // one waited.
  if ((v = g_wred_supported.load(std::memory_order_relaxed)) != 0) return v == 2;
  // The router type alone is enough. Otherwise three conditions must hold together: the ASIC type
  // of NPU 0, native mode and WRED statistics being enabled. The answer is cached, so a later
  // change in any of them is not seen until qosea_stats_wred_supported_forget is called.
  const bool yes = platform_get_router_type() == kRouterTypeWred ||
                   (platform_lib_get_asic_type_from_npu_id(0) == kAsicTypeWred && platform_is_npu_in_native_mode() &&
                    dpa_is_wred_stats_enabled());
  g_wred_supported.store(yes ? 2 : 1, std::memory_order_release);
  return yes;
}

// Returns the cache to unknown, so the next query asks the platform again.
void qosea_stats_wred_supported_forget(void) { g_wred_supported.store(0, std::memory_order_release); }

// Derives the drop and match totals of a class without children and adds them to the optional
// accumulators. Totals come first because match is built on them: tail drops 3, policer drops 2
// and 10 transmitted give 5 dropped and 15 matched. A null accumulator is skipped, but both class
// blocks are required.
void dpa_qosea_common_aggregate_non_hier_class_stats(uint32_t ifh, uint32_t ul_ifh, uint32_t class_id,
                                                     class_info_stats *since_clear, class_info_stats *cumulative,
                                                     class_info_stats *since_clear_acc,
                                                     class_info_stats *cumulative_acc) {
  if (since_clear == nullptr || cumulative == nullptr) return;
  class_info_stats *c = cumulative, *s = since_clear;
  c->total_drop_pkts = c->tail_drop_pkts + c->police_drop_pkts;
  c->total_drop_bytes = c->tail_drop_bytes + c->police_drop_bytes;
  c->match_pkts = c->total_drop_pkts + c->tx_pkts;
  c->match_bytes = c->total_drop_bytes + c->tx_bytes;
  if (cumulative_acc != nullptr) add_summary(cumulative_acc, c);
  // Unlike the cumulative side, the block's present total is one of the addends. Starting from
  // total 0, tail drops 3 and policer drops 2 give 5; running it again on the same block without a
  // reset would give 10.
  s->total_drop_pkts = s->tail_drop_pkts + s->police_drop_pkts + s->total_drop_pkts;
  s->total_drop_bytes = s->tail_drop_bytes + s->police_drop_bytes + s->total_drop_bytes;
  s->match_pkts = s->total_drop_pkts + s->tx_pkts;
  s->match_bytes = s->total_drop_bytes + s->tx_bytes;
  if (since_clear_acc != nullptr) add_summary(since_clear_acc, s);
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x: Stats for class_id %u: ", ifh, ul_ifh, class_id);
  print_block(ifh, ul_ifh, "since clear", s);
  print_block(ifh, ul_ifh, "cumulative", c);
  print_block(ifh, ul_ifh, "since clear accumulator", since_clear_acc);
  print_block(ifh, ul_ifh, "cumulative accumulator", cumulative_acc);
}

// Replaces a parent class's traffic counters and rates with the sums gathered from its children,
// so it must run after the last child has been added to the accumulators. All four blocks are
// required; if one is null, nothing is changed.
void dpa_qosea_common_aggregate_hier_class_stats(uint32_t ifh, uint32_t ul_ifh, uint32_t class_id,
                                                 class_info_stats *since_clear, class_info_stats *cumulative,
                                                 const class_info_stats *since_clear_acc,
                                                 const class_info_stats *cumulative_acc) {
  if (since_clear == nullptr || cumulative == nullptr || since_clear_acc == nullptr || cumulative_acc == nullptr)
    return;
  take_from_children(cumulative, cumulative_acc);
  // The cumulative policer timestamp only moves forward: an older one from the children is
  // ignored. The since-clear one below is set to zero in that case.
  if (cumulative_acc->policer_ts > cumulative->policer_ts) cumulative->policer_ts = cumulative_acc->policer_ts;
  // Every counter the children give is replaced; the parent's own tail drops stay.
  take_from_children(since_clear, since_clear_acc);
  if (since_clear_acc->policer_ts < since_clear->policer_ts) {
    QOSEA_DBG(ERR, __LINE__, "timestamp error, resetting parent ts...");
    since_clear->policer_ts = 0;
  } else {
    since_clear->policer_ts = since_clear_acc->policer_ts;
  }
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x: Stats for class_id %u: ", ifh, ul_ifh, class_id);
  print_block(ifh, ul_ifh, "since clear", since_clear);
  print_block(ifh, ul_ifh, "cumulative", cumulative);
}

// Adds one interface instance's class block into a gathered record, which must be cleared before
// the first instance because the counters and rates accumulate. For egress queues it also supplies
// the hardware queue limit, reading it from the rate profile when the source has none yet.
void dpa_qosea_common_copy_add_stats(uint32_t ifh, uint32_t ul_ifh, uint64_t spi_id, uint32_t spi_ifh,
                                     uint32_t direction, uint32_t ea_intf_type, uint32_t class_id, int32_t queue_id,
                                     class_info_stats *src, class_info_stats *dst, uint32_t first_member) {
  if (src == nullptr || dst == nullptr) return;
  // Timestamps are overwritten, not merged, so the record carries those of the instance added
  // last.
  dst->policer_ts = src->policer_ts;
  dst->queue_ts = src->queue_ts;
  uint64_t *d = counters(dst);
  const uint64_t *s = counters(src);
  for (size_t i = 0; i < QOSEA_STATS_COUNTERS; i++) d[i] += s[i];
  // Walks six consecutive 32-bit rates beginning at tx_rate. Their number and adjacency in
  // class_info_stats are part of this loop's contract, so a field moved in between would be added
  // as a rate.
  uint32_t *drate = &dst->tx_rate;
  const uint32_t *srate = &src->tx_rate;
  for (int i = 0; i < 6; i++) drate[i] += srate[i];
  // A bundle's members share the fifth and sixth WRED counters: only the first member adds them.
  const bool whole = ul_ifh == 0 || first_member != 0;
  for (int k = 0; k < 3; k++) {
    uint64_t *dw = wred_words(dst, k);
    const uint64_t *sw = &src->wred[k].tx_pkts;
    for (int i = 0; i < (whole ? 6 : 4); i++) dw[i] += sw[i];
  }
  // The counters above have already been added; this only ends the queue limit part, for
  // directions other than egress, interface types 2 and 3, and classes without a queue (-1).
  if (direction != kEgress || ea_intf_type == 2 || ea_intf_type == 3 || queue_id == -1) return;
  // Zero means that the limit has not been read yet.
  if (src->qlimit_hw == 0) {
    const uint32_t target = ul_ifh != 0 ? ul_ifh : ifh;
    intf_rate_profile prof{};
    const uint32_t rc = dpa_qosea_rate_profile_get(target, dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh), spi_id, spi_ifh,
                                                   static_cast<uint32_t>(queue_id), &prof);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "Couldn't read voq rate profile.: class_id:%u, voq:%u, dir:%s Err=%s", class_id,
                (unsigned)queue_id, "egress", cerr_strerror(rc));
      // The record keeps its previous queue limit, while the counters added above stay. The
      // failure is only logged, as the function returns nothing.
      return;
    }
    QOSEA_DBG(STATS, __LINE__,
              "ifh 0x%x ul_ifh 0x%x spi_id 0x%lx class_id %u: voq (%u) info from HW rate_profile : qlimit %u bytes", ifh,
              ul_ifh, (unsigned long)spi_id, class_id, (unsigned)queue_id, prof.max_byte);
    // Stored in the source block too, so later calls with the same block skip the profile lookup.
    // This is why src is not const.
    src->qlimit_hw = prof.max_byte;
  }
  // The limit is assigned, not summed: the record shows that of the instance added last.
  dst->qlimit_hw = src->qlimit_hw;
}

extern "C" {

// Clears a queue's counters on each NPU that serves the interface, or the parent interface when
// one is given. It takes each NPU's lock itself. The core number comes from the single lookup on
// ifh and is used for every NPU in the mask. The return value is the first error met, or 0, which
// also covers an empty mask.
int dpa_qosea_tm_stats_clear(uint32_t voq, uint32_t ifh, uint32_t parent_ifh) {
  QOSEA_DBG(ERR, 4283, "dpa_qosea_tm_stats_clear starting");
  uint8_t unit = 0, core = 0;
  dpa_qosea_voq_to_npu_core(ifh, voq, &unit, &core);
  uint64_t mask = 0;
  if (uint32_t rc = dpa_qosea_ifh_2_npu_mask(parent_ifh ? parent_ifh : ifh, &mask)) return static_cast<int>(rc);
  int first = 0;
  for (uint8_t npu = 0; npu < 64; npu++) {
    // Bit n of the mask stands for NPU n: a mask of 0x5 selects NPUs 0 and 2.
    if (!(mask >> npu & 1u)) continue;
    npu_ctx *ctx = nullptr;
    if (uint32_t rc = dpa_qosea_npu_context_get(npu, &ctx)) {
      QOSEA_DBG(ERR, 4303, "dpa_qosea_tm_stats_clear failed to get npu_ctx %d", npu);
      // A missing context ends the walk, so higher-numbered NPUs are not cleared. An error from an
      // earlier NPU takes precedence over this one.
      return first ? first : static_cast<int>(rc);
    }
    // Scoped to one pass of the loop, so it is released before the next NPU is locked and two NPU
    // locks are never held together here.
    qosea_npu_lock lock(ctx);
    if (!lock.held()) {
      QOSEA_DBG(ERR, __LINE__, "npu %d mutex lock failed: %s", npu, strerror(static_cast<int>(lock.result())));
      if (!first) first = static_cast<int>(lock.result());
      // A failed lock skips only this NPU; the error is remembered and the remaining ones are
      // still cleared.
      continue;
    }
    // Called for its clearing effect: both flags are 1, and no buffer or timestamp is supplied
    // because the values are not wanted.
    const uint32_t rc = dpa_qosea_ofa_voq_stats_read(voq, npu, core, nullptr, 1, 1, nullptr);
    if (rc && !first) first = static_cast<int>(rc);
  }
  return first;
}

}  // extern "C"
