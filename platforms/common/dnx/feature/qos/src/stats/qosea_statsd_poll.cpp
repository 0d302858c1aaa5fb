// The collector's polls of the push model and the fill behind them: each periodic poll answers with a copy of the
// descriptor of every record it reports, whose counter entries carry the change since the record's last report.
// The poll keeps every NPU lock until the collector releases the answer, so the entries stay as they were read.
#include <stdlib.h>
#include <string.h>

#include <vector>
#include <mutex>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_stats_fill.h"
#include "qosea_statsd_db.h"
#include "qosea_tp.h"
#include "qosea_policy.h"

namespace {

constexpr uint32_t kFillCode = 15;
// This is both the age at which an unreleased answer is first traced and the shortest gap between
// two traces of it. The ull suffixes keep the product, 30000000000, in 64 bits.
constexpr uint64_t kPeriodNs = 30ull * 1000000000ull;  // the collector's poll period

// One poll shares this between all its table walks: count keeps growing from one NPU's table to
// the next, and capacity is the sum of the entries of all tables, counted under their locks.
struct stats_cb_ctx {
  uint32_t direction;
  uint32_t is_local;  // printed only
  uint32_t count;
  uint32_t capacity;
  stats_type_td *out;
};

// A periodic answer not yet released: the NPU locks it holds (NPUs 0..locked-1) and when it was handed out.
struct held_answer {
  // A prefix length and not a single NPU: 3 means NPUs 0, 1 and 2 are locked, 0 means there is
  // nothing to unlock.
  uint32_t locked;
  uint64_t since_ns;
  // 0 until the first overdue trace of this answer.
  uint64_t traced_ns;
};
// Guards g_held alone. The release path drops it before it unlocks the NPUs.
std::mutex g_held_mu;
std::vector<held_answer> g_held;  // oldest first; a few at most, so a poll does not allocate for it

// An answer without data or locks is pushed as well, because each release takes exactly one entry
// from the front; leaving one out would make a later release unlock for the wrong answer.
void hold(const held_answer &h) {
  std::lock_guard lock(g_held_mu);
  if (g_held.capacity() == 0) g_held.reserve(16);
  g_held.push_back(h);
}

// Without a window the count is 0, so a poll takes no lock and answers with no data.
uint32_t window_npus() {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  return h != nullptr ? h->npu_count : 0;
}

void unlock_npus(uint32_t locked) {
  for (uint32_t n = 0; n < locked; ++n) {
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx) == 0 && ctx != nullptr)
      dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
  }
}

// Takes the next free entry, or returns null and leaves *n alone when the array is full. The word
// holds the id in bits 0-7 and in bits 8-11 one bit per value that counts, bit 0 for the first: id
// 51 with mask 0xf gives 0xf33, id 10 with mask 0x7 gives 0x70a.
stats_counter_entry *append(stats_counter_entry *arr, uint32_t cap, uint32_t *n, uint32_t id, uint32_t mask) {
  if (*n >= cap) return nullptr;
  stats_counter_entry *e = &arr[(*n)++];
  // The array belongs to the record and is written again by each fill, so an entry still holds
  // what an earlier report left there.
  memset(e, 0, sizeof *e);
  e->word = (id & 0xff) | ((mask & 0xf) << 8);
  return e;
}

// Reads the group as an array of 64-bit words from tx_pkts on. The caller indexes words 0 to 5, so
// the first six members must stay adjacent 64-bit counters in their present order.
const uint64_t *wred_words(const dpa_qosea_wred_dc_stats &g) { return &g.tx_pkts; }

// The group a profile takes: both flag bits and a kind of 1, 2 or 4; else none.
int wred_group(const dpa_qosea_wred_profile &p) {
  if ((p.type & 0x3) != 0x3) return -1;
  return p.values == 1 ? 0 : p.values == 2 ? 1 : p.values == 4 ? 2 : -1;
}

// Brings local and remote classes to one form for class_entries. For a remote class, name points
// at the label buffer of the current loop pass, so it must not be kept beyond that pass.
struct class_src {
  uint32_t mask;
  const cfg_wred *wred;
  const char *name;
};

}  // namespace

// Expects at least the timestamp and counter blocks behind the descriptor. A block whose data is
// null prints as timestamp 0 or as no entries.
void dump_stats_type_td_ptr(const stats_type_td *td) {
  if (!qosea_debug_on(QOSEA_CAT_STATS) || td == nullptr || td->blocks == nullptr) return;
  const stats_block_td &ts = td->blocks[0], &ctr = td->blocks[1];
  QOSEA_DBG(STATS, __LINE__, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>");
  QOSEA_DBG(STATS, __LINE__, "ifh:0x%x stats_type:%d", td->id, td->stats_type);
  QOSEA_DBG(STATS, __LINE__, "PACKED Timestamp Block ");
  QOSEA_DBG(STATS, __LINE__, "type:%d,count:%d,ts:%lu|", ts.block_type, ts.count,
            ts.data != nullptr ? (unsigned long)*static_cast<const uint64_t *>(ts.data) : 0ul);
  QOSEA_DBG(STATS, __LINE__, "PACKED QOS Block");
  const auto *e = static_cast<const stats_counter_entry *>(ctr.data);
  for (uint32_t i = 0; e != nullptr && i < ctr.count; ++i) {
    QOSEA_DBG(STATS, __LINE__, "Block_id %d flags 0x%lx ", e[i].word & 0xff, (unsigned long)((e[i].word >> 8) & 0xf));
    QOSEA_DBG(STATS, __LINE__, "C1 %lu C2 %lu C3 %lu C4 %lu ", (unsigned long)e[i].c[0], (unsigned long)e[i].c[1],
              (unsigned long)e[i].c[2], (unsigned long)e[i].c[3]);
  }
  QOSEA_DBG(STATS, __LINE__, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
}

// Prints the totals as they were read, not the change that goes to the collector. The action mask
// decides whether the policer lines and the queue timestamp are printed.
void dump_stats(uint32_t mask, const char *label, const class_info_stats *s) {
  if (!qosea_debug_on(QOSEA_CAT_STATS) || s == nullptr) return;
  auto u = [](uint64_t v) { return (unsigned long)v; };
  QOSEA_DBG(STATS, __LINE__, "stats read %s prepolicy (%lu/%lu)", label, u(s->match_pkts), u(s->match_bytes));
  QOSEA_DBG(STATS, __LINE__, "stats read %s tx (%lu/%lu)", label, u(s->tx_pkts), u(s->tx_bytes));
  if (mask & 0x20) {
    QOSEA_DBG(STATS, __LINE__, "stats read %s policer timestamp (%lu)", label, u(s->policer_ts));
    QOSEA_DBG(STATS, __LINE__, "stats read %s parent pol drop (%lu/%lu)", label, u(s->parent_police_drop_pkts),
              u(s->parent_police_drop_bytes));
    QOSEA_DBG(STATS, __LINE__, "stats read %s pol conform (%lu/%lu)", label, u(s->conform_pkts), u(s->conform_bytes));
    QOSEA_DBG(STATS, __LINE__, "stats read %s pol exceed (%lu/%lu)", label, u(s->exceed_pkts), u(s->exceed_bytes));
    QOSEA_DBG(STATS, __LINE__, "stats read %s pol violate (%lu/%lu)", label, u(s->violate_pkts), u(s->violate_bytes));
    QOSEA_DBG(STATS, __LINE__, "stats read %s pol drop (%lu/%lu)", label, u(s->police_drop_pkts),
              u(s->police_drop_bytes));
  }
  if (mask & 0xdc) QOSEA_DBG(STATS, __LINE__, "stats read %s queue timestamp (%lu)", label, u(s->queue_ts));
  QOSEA_DBG(STATS, __LINE__, "stats read %s total drop (%lu/%lu)", label, u(s->total_drop_pkts),
            u(s->total_drop_bytes));
  QOSEA_DBG(STATS, __LINE__, "stats read %s tail drop (%lu/%lu)", label, u(s->tail_drop_pkts), u(s->tail_drop_bytes));
}

namespace {

// The counter entries of one fill, at most cap of them; full once one did not fit.
struct entry_writer {
  stats_counter_entry *out;
  uint32_t cap;
  // The index of the next entry while the fill runs and the count given to the collector at its
  // end.
  uint32_t written = 0;
  bool full = false;
  // Once the array is full, further calls write nothing and leave written at cap, so class_entries
  // need not check after each call; its caller looks at full once per class.
  void put(uint32_t id, uint32_t m, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4) {
    stats_counter_entry *e = append(out, cap, &written, id, m);
    if (e == nullptr) {
      full = true;
      return;
    }
    e->c[0] = c1;
    e->c[1] = c2;
    e->c[2] = c3;
    e->c[3] = c4;
  }
};

// What decides a fill's entries besides the class: where the record lives and what the platform counts.
struct fill_kind {
  bool local;
  uint32_t direction;
  uint32_t levels;
  uint32_t ea_intf_type;  // of a local record
  // Read once per fill, so that all classes of one report are built under the same platform
  // settings.
  bool ecn, r17;
};

// The entries of class slot c from its counters since the baseline.
void class_entries(entry_writer &w, const fill_kind &k, const class_src &cs, uint32_t c,
                   const platform_stats_entry &cur, const platform_stats_entry &base) {
  // Each put below has to be covered by dpa_qosea_stats_capacity, which sizes the array. A class
  // with a policer, a queue and three WRED profiles with r17 set takes 2 + 3 + 1 + 6 + 2 = 14
  // entries.
  const uint32_t mask = cs.mask;
  const class_info_stats &a = cur.stats, &b = base.stats;
  uint64_t class_word = 0;
  // The word goes out only while the baseline has none; the copy into the baseline after each
  // class ends this as soon as the current entry holds a nonzero one. Examples: ingress with mask
  // bit 0x1000 and ecn gives 0x075ea000, egress without that bit and with r17 gives 0x0c5e8000.
  if (k.local && base.class_word == 0) {
    uint32_t wd = 0x588000 + (k.direction == kIngress ? 0x2000 : 0);
    if ((mask & 0x1000) && k.ecn)
      wd |= 0x706u << 16;
    else if (!(mask & 0x1000) && k.r17)
      wd |= 0xc06u << 16;
    class_word = wd;
  }
  // Each value is the change since the last report: 1500 packets now against a baseline of 1200
  // sends 300. The subtraction is unsigned, so it also holds across a wrap of the 64-bit counter.
  w.put(1, 0xf, a.tx_pkts - b.tx_pkts, a.tx_bytes - b.tx_bytes, a.total_drop_pkts - b.total_drop_pkts,
        a.total_drop_bytes - b.total_drop_bytes);
  w.put(2, 0x7, a.match_pkts - b.match_pkts, a.match_bytes - b.match_bytes, class_word, 0);
  // A policer takes three entries because its counters come to ten values and an entry holds four.
  if (mask & 0x20) {
    w.put(40, 0xf, a.police_drop_pkts - b.police_drop_pkts, a.police_drop_bytes - b.police_drop_bytes,
          a.conform_pkts - b.conform_pkts, a.conform_bytes - b.conform_bytes);
    w.put(41, 0xf, a.exceed_pkts - b.exceed_pkts, a.exceed_bytes - b.exceed_bytes, a.violate_pkts - b.violate_pkts,
          a.violate_bytes - b.violate_bytes);
    w.put(42, 0x3, a.parent_police_drop_pkts - b.parent_police_drop_pkts,
          a.parent_police_drop_bytes - b.parent_police_drop_bytes, 0, 0);
  }
  // Besides classes with a queueing action, two others get this entry: class 1 of a remote policy
  // of two or more levels, whatever its mask, and an egress class with no action at all. A remote
  // class 1 with mask 0x20 gets none at one level and one at two.
  if ((mask & 0xdc) || (mask & 0x02) || (!k.local && k.levels >= 2 && c == 1) ||
      (mask == 0 && k.direction == kEgress)) {
    uint64_t voq = 0;
    const uint32_t t = k.local ? k.ea_intf_type : 0;
    // Like the class word, the voq is sent only until the baseline holds a nonzero one. Remote
    // records and the listed interface types send 0.
    if (k.local && t != 2 && t != 3 && t != 4 && t != 8 && t != 9 && base.voq == 0)
      voq = static_cast<uint64_t>(static_cast<int64_t>(cur.voq));
    w.put(10, 0x7, voq, a.tail_drop_pkts - b.tail_drop_pkts, a.tail_drop_bytes - b.tail_drop_bytes, 0);
  }
  // Bit 0x1000 selects which platform setting counts: mask 0x1002 needs ecn, mask 0x2 needs r17.
  // Otherwise the class ends with the entries above.
  const bool wred = (mask & 0x02) && (((mask & 0x1000) && k.ecn) || (!(mask & 0x1000) && k.r17));
  if (!wred) return;
  // Starts at zero so that, with no profile, the r17 entry after the loop carries the whole change
  // of the class.
  uint64_t last[6] = {};
  // Bounds the count by the size of the profiles array before it is used as an index.
  const uint32_t p =
      cs.wred->num_profiles < QOSEA_WRED_MAX_PROFILES ? cs.wred->num_profiles : QOSEA_WRED_MAX_PROFILES;
  for (uint32_t i = 0; i < p; ++i) {
    // A profile without a group still writes its two entries, filled with zeros, so the n-th pair
    // of entries belongs to the n-th profile.
    const int g = wred_group(cs.wred->profiles[i]);
    for (int x = 0; x < 6; ++x) last[x] = g < 0 ? 0 : wred_words(a.wred[g])[x] - wred_words(b.wred[g])[x];
    // The six words of a group are split over two entries: words 0 to 3 here, words 4 and 5 as the
    // third and fourth value of the next, hence its mask 0xc.
    w.put(51, 0xf, last[0], last[1], last[2], last[3]);
    w.put(52, 0xc, 0, 0, last[4], last[5]);
  }
  if (k.r17)
    w.put(51, 0xf, (a.tx_pkts - b.tx_pkts) - last[0], (a.tx_bytes - b.tx_bytes) - last[1],
          (a.tail_drop_pkts - b.tail_drop_pkts) - last[2], (a.tail_drop_bytes - b.tail_drop_bytes) - last[3]);
  w.put(52, 0xc, 0, 0, a.wred[0].w4_pkts - b.wred[0].w4_pkts, a.wred[0].w5_bytes - b.wred[0].w5_bytes);
}

// The timestamp block (the policer's of an ingress record, else the queue's, of the top class) and the record's
// words.
void fill_head(stats_type_td *td, dpa_qosea_stats_block_set *blocks, const stats_data *sd, const fill_kind &k,
               uint32_t n, uint32_t id) {
  // The timestamp comes from class slot 1 for a policy of one level and from slot 2 for a deeper
  // one.
  const uint32_t tsc = k.levels < 2 ? 1 : 2;
  const class_info_stats &tss = sd->current[tsc].stats;
  *static_cast<uint64_t *>(blocks->ts.data) = k.local && k.direction == kIngress ? tss.policer_ts : tss.queue_ts;
  blocks->ts.block_type = STATS_BLOCK_TIMESTAMP;
  blocks->ts.count = 1;
  QOSEA_DBG(STATS, __LINE__, "num_classes %d depth %d cid %d timestamp %lu", n, k.levels, tsc,
            (unsigned long)*static_cast<uint64_t *>(blocks->ts.data));
  // Slot 0 holds the type id of ingress and slot 1 that of egress.
  td->stats_type = dpa_qosea_oper_context_get()->qos_stats_type_id[k.direction == kIngress ? 0 : 1];
  td->id_type = 1;
  td->id = id;
  // Also marks the descriptor as filled: append_descriptor leaves out a record whose nblocks is
  // still 0. The capacity header behind the two blocks is not counted, so the collector does not
  // see it.
  td->nblocks = QOSEA_STATSD_BLOCKS;
  td->word16 = 100;
  blocks->counters.block_type = STATS_BLOCK_COUNTERS;
}

}  // namespace

// Turns the counters already in sd->current into entries holding the change since sd->baseline,
// then moves the baseline on. The callers fill current first and pass either rec for a local
// record or info for a remote one. Running it twice on the same counters would report a change of
// zero the second time.
void dpa_qosea_stats_fill_per_ifqos_or_ifinfo(if_qos *rec, if_info *info, stats_data *sd) {
  if (sd == nullptr || (rec == nullptr && info == nullptr)) return;
  stats_type_td *td = sd->stats_type_td_ptr;
  if (td == nullptr || td->blocks == nullptr) {
    QOSEA_DBG(STATS, __LINE__, "stats_data->stats_type_td_ptr is NULL");
    return;
  }
  auto *blocks = reinterpret_cast<dpa_qosea_stats_block_set *>(td->blocks);
  const bool local = rec != nullptr;
  uint32_t n = 0, levels = 0;
  class_info **arr = nullptr;
  const dpa_qosea_rclass *rclasses = nullptr;
  if (local) {
    n = rec->num_classes;
    levels = rec->max_hierarchy;
    // Classes are numbered from 1, so n classes need n + 1 pointers; the extra one also keeps the
    // size above zero for a policy without classes.
    arr = static_cast<class_info **>(calloc(static_cast<size_t>(n) + 1, sizeof(class_info *)));
    if (arr == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "calloc failed for size %d", static_cast<int>((n + 1) * sizeof(class_info *)));
      return;
    }
    // Runs with the full class count, before the limit below is applied, so the array must be
    // sized from the unlimited n.
    if (dpa_qosea_classes_extract(rec, arr, n + 1) != 0) {
      free(arr);
      return;
    }
  } else {
    n = info->u.remote_info.num_classes;
    levels = info->u.remote_info.max_levels;
    rclasses = info->u.remote_info.rclass_array;
    // Without a class array the record still gets its header and timestamp, with a counter block
    // of 0 entries.
    if (rclasses == nullptr) n = 0;
  }
  // Keeps c inside current and baseline, which have 34 slots: a policy of 40 classes is reported
  // for classes 1 to 33.
  if (n > QOSEA_STATSD_MAX_CLASS) {
    QOSEA_TRC_ERR(qosea::tp::stats_v2_err_class_limit, sd->ifh, sd->ul_ifh, n, QOSEA_STATSD_MAX_CLASS);
    n = QOSEA_STATSD_MAX_CLASS;
  }
  // Remote records are egress by definition here, and their interface type is 0.
  const fill_kind k{local,  local ? rec->direction : kEgress, levels, local ? rec->ea_intf_type : 0,
                    dpa_is_ecn_marking_stats_enabled() != 0, platform_get_router_type() == 17};
  fill_head(td, blocks, sd, k, n, local ? rec->ifh : (info->bndl_ifh != 0 ? info->bndl_ifh : info->ifh));

  // The limit comes from the header stored beside the array, not from the class count, so a policy
  // that has grown since the allocation cannot write past its end.
  entry_writer w{static_cast<stats_counter_entry *>(blocks->counters.data), blocks->capacity.count};
  for (uint32_t c = 1; c <= n && !w.full; ++c) {
    class_src cs{};
    char label[32];
    if (local) {
      // A gap in the class numbers writes no entry and leaves that slot's baseline alone.
      if (arr[c] == nullptr) continue;
      cs = {arr[c]->mqc_action, dpa_qosea_class_cfg_wred(arr[c]), arr[c]->class_name};
    } else {
      // Remote classes have no name of their own here; the label counts from 0, so class 1 prints
      // as traffic_class_0.
      snprintf(label, sizeof label, "traffic_class_%d", static_cast<int>(c - 1));
      cs = {rclasses[c].mqc_action, reinterpret_cast<const cfg_wred *>(rclasses[c].cfg_wred), label};
    }
    QOSEA_DBG(STATS, __LINE__, "mqc_action %x", cs.mask);
    dump_stats(cs.mask, cs.name, &sd->current[c].stats);
    class_entries(w, k, cs, c, sd->current[c], sd->baseline[c]);
    if (w.full) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: counter entries past the capacity %u not written", sd->ifh, w.cap);
      break;
    }
    // Comes after the entries are written, since they are computed against the old baseline. It
    // copies the whole slot, including the class word and voq, which stops those being sent again.
    memcpy(&sd->baseline[c], &sd->current[c], sizeof(platform_stats_entry));
  }
  blocks->counters.count = w.written;
  // Null for a remote record, which free accepts.
  free(arr);
  dump_stats_type_td_ptr(td);
}

namespace {

// The statistics fill writes one record per class slot of the board's class limit: when that is more than the
// record's slots, it fills a scratch area and the record keeps the first slots.
uint32_t fill_current(stats_data *sd, uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_local) {
  const uint32_t slots = qosea_stats_class_slots();
  // With at most 34 slots the fill can write straight into the record.
  if (slots <= QOSEA_STATSD_SLOTS)
    return dpa_qosea_common_fill_stats(ifh, 0, ul_ifh, direction, kFillCode, is_local, nullptr, sd->current, 0,
                                       nullptr);
  // For a board limit of 64, say, a direct fill would run past current into baseline. The scratch
  // takes all 64 slots and the first 34 are copied.
  auto *scratch = static_cast<platform_stats_entry *>(calloc(slots, sizeof(platform_stats_entry)));
  if (scratch == nullptr) return QOSEA_NO_MEMORY;
  const uint32_t err =
      dpa_qosea_common_fill_stats(ifh, 0, ul_ifh, direction, kFillCode, is_local, nullptr, scratch, 0, nullptr);
  // Copied only on success, so a failed scratch fill leaves the record's counters as they were.
  if (err == 0) memcpy(sd->current, scratch, sizeof sd->current);
  free(scratch);
  return err;
}

}  // namespace

// Reads the counters of a local record and builds its entries. With a null stats_rec it finds the
// record itself and leaves virtual and aggregate ones alone; the bundle walk passes its record and
// so gets past that filter.
uint32_t dpa_qosea_stats_fill_per_if_qos(if_qos *rec, void *stats_rec) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  auto *sd = static_cast<stats_data *>(stats_rec);
  if (sd == nullptr) {
    uint32_t err = dpa_qosea_stats_search_in_db(rec->ifh, rec->ul_ifh, rec->direction, rec->npu_id, 1, &sd);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "didn't find stats_data ifh 0x%x ul_ifh 0x%x ", rec->ifh, rec->ul_ifh);
      return err;
    }
    // Virtual and aggregate records are filled by the bundle poll.
    if (sd == nullptr || sd->is_bundle != 0 || sd->is_virtual != 0) return 0;
  }
  // Returns before the counters are read, so no baseline moves while nothing can be reported and
  // the first real report carries the whole change.
  if (!dpa_qosea_stats_types_known()) return 0;
  uint32_t err = fill_current(sd, rec->ifh, rec->ul_ifh, rec->direction, 1);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "common fill stats failed ifh 0x%x ul_ifh 0x%x ", rec->ifh, rec->ul_ifh);
    return err;
  }
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(rec, nullptr, sd);
  return 0;
}

// The remote counterpart, always egress. A bundle member is stored under the bundle: bndl_ifh
// 0x100 with ifh 0x20 gives the key pair 0x100 and 0x20, a plain interface 0x20 gives 0x20 and 0.
uint32_t dpa_qosea_stats_fill_per_if_info(if_info *info, stats_data *sd) {
  if (info == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t ifh = info->bndl_ifh != 0 ? info->bndl_ifh : info->ifh;
  const uint32_t ul_ifh = info->bndl_ifh != 0 ? info->ifh : 0;
  if (sd == nullptr) {
    uint32_t err = dpa_qosea_stats_search_in_db(ifh, ul_ifh, kEgress, 0, 0, &sd);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "didn't find stats_data ifh 0x%x ul_ifh 0x%x ", ifh, ul_ifh);
      return err;
    }
    if (sd == nullptr) return 0;
  }
  uint32_t err = fill_current(sd, ifh, ul_ifh, kEgress, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "common fill stats failed ifh 0x%x, dir %d", ifh, kEgress);
    return err;
  }
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(nullptr, info, sd);
  return 0;
}

// ---- walks ----

namespace {

// Copies the descriptor by value, but its blocks pointer still leads into the record's own
// timestamp and entries. This is why the NPU locks have to outlast the poll.
int append_descriptor(stats_data *sd, stats_cb_ctx *w) {
  if ((sd->flags & QOSEA_STATSD_TD_PRESENT) == 0 || sd->stats_type_td_ptr == nullptr) return 0;
  // Never filled yet: nothing the collector could read.
  if (sd->stats_type_td_ptr->nblocks == 0) return 0;
  // Keeps the copy inside the array, which the poll sized from the entry counts of the tables.
  if (w->count >= w->capacity) {
    QOSEA_DBG(ERR, __LINE__, "memcpy_s failed Err:%d", 34);
    return static_cast<int>(QOSEA_INDEX_RANGE);
  }
  w->out[w->count++] = *sd->stats_type_td_ptr;
  return 0;
}

}  // namespace

// Walk callback of the input and output polls. Returning 0 without appending leaves just this
// record out of the answer.
int dpa_qosea_stats_cb_func(void *data, void *walk_ctx) {
  auto *sd = static_cast<stats_data *>(data);
  auto *w = static_cast<stats_cb_ctx *>(walk_ctx);
  if (sd == nullptr) {
    QOSEA_DBG(SCOL, __LINE__, "stats_data is NULL ");
    return 0;
  }
  QOSEA_DBG(SCOL, __LINE__, "stats_data 0x%lx ifh 0x%x ul_ifh 0x%x dir %d is_local %d", (unsigned long)(uintptr_t)sd,
            sd->ifh, sd->ul_ifh, sd->direction, sd->is_local);
  QOSEA_DBG(SCOL, __LINE__, "stats_cb_ctx dir %d is_local %d", w->direction, w->is_local);
  // The bundle walk takes exactly the virtual and aggregate records refused here. Keeping the two
  // filters disjoint matters because a fill moves the baseline, so a change can be reported only
  // once.
  if ((sd->flags & QOSEA_STATSD_RESTART_PENDING) || sd->is_bundle != 0 || sd->ul_ifh != 0 ||
      sd->is_virtual != 0 || sd->direction != w->direction)
    return 0;
  // Only remote records are filled during this walk. A local one is handed out with the entries
  // its last fill left.
  if (sd->is_local == 0) {
    if_info *info = nullptr;
    uint32_t err = dpa_qosea_if_tree_interface_lookup_internal_by_ifh(
        sd->ifh, 0, &dpa_qosea_shmwin_context_get()->if_tree, &info);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "if_tree interface lookup by ifh failed. Err=%s", cerr_strerror(err));
      return 0;
    }
    if (info == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "if_info is NULL");
      return 0;
    }
    err = dpa_qosea_stats_fill_per_if_info(info, sd);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_fill_per_if_info failed. Err=%s", cerr_strerror(err));
      return 0;
    }
  }
  return append_descriptor(sd, w);
}

// Walk callback of the bundle poll. It does not test the direction, since one poll reports both.
int dpa_qosea_stats_be_cb_func(void *data, void *walk_ctx) {
  auto *sd = static_cast<stats_data *>(data);
  auto *w = static_cast<stats_cb_ctx *>(walk_ctx);
  if (sd == nullptr) {
    QOSEA_DBG(SCOL, __LINE__, "stats_data is NULL");
    return 0;
  }
  if (sd->flags & QOSEA_STATSD_RESTART_PENDING) return 0;
  if (sd->is_virtual == 0 && sd->is_bundle == 0) return 0;
  QOSEA_DBG(SCOL, __LINE__, "stats_data 0x%lx ifh 0x%x ul_ifh 0x%x dir %d is_local %d", (unsigned long)(uintptr_t)sd,
            sd->ifh, sd->ul_ifh, sd->direction, sd->is_local);
  if (sd->is_local == 0) {
    // A remote record with an ul_ifh is a single member; its bundle is reported through the record
    // with ul_ifh 0.
    if (sd->ul_ifh != 0) return 0;
    // The local record reports the bundle while it exists.
    if (dpa_qosea_statsd_ifh_refcount(sd->ifh, 0, sd->direction, 0, 1, QOSEA_STATSD_GET, nullptr) > 0) return 0;
    // The fill works from the copy kept in the record, so no interface lookup is needed here,
    // unlike in the plain walk.
    if (sd->if_info_copy == nullptr) return 0;
    uint32_t err = dpa_qosea_stats_fill_per_if_info(sd->if_info_copy, sd);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_fill_per_if_info failed. Err=%s", cerr_strerror(err));
      return 0;
    }
  } else {
    if (sd->if_qos_copy == nullptr) return 0;
    uint32_t err = dpa_qosea_stats_fill_per_if_qos(sd->if_qos_copy, sd);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_fill_per_if_qos failed. Err=%s", cerr_strerror(err));
      return 0;
    }
  }
  return append_descriptor(sd, w);
}

// ---- polls ----

namespace {

struct poll_kind {
  const char *tag;
  uint32_t direction;
  // Ends up in stats_cb_ctx.is_local and selects nothing.
  uint32_t marker;
  dpa_qosea_hash_walk_fn walk;
};

// Locks all NPUs, sizes the answer from their tables, walks them to fill it and returns with the
// locks still held. Each call that passes the input check leaves one entry in g_held, which
// dpa_qosea_stats_free_fn takes off again.
int periodic_poll(const poll_kind &k, void *ctx, uint32_t *out_options, uint32_t *count, void **data,
                  scol_free_fn *free_fn, void **free_fn_ctx) {
  // A refused call takes no lock, adds no held entry and sets no free function, so there is
  // nothing to release after it.
  if (ctx == nullptr || out_options == nullptr || count == nullptr || data == nullptr || free_fn == nullptr ||
      free_fn_ctx == nullptr) {
    QOSEA_DBG(SCOL, __LINE__,
              "Invalid input: ctx 0x%lx out_options 0x%lx count %p data_array 0x%lx free_fn 0x%lx free_fn_ctx 0x%lx ",
              (unsigned long)(uintptr_t)ctx, (unsigned long)(uintptr_t)out_options, (void *)count,
              (unsigned long)(uintptr_t)data, (unsigned long)(uintptr_t)free_fn, (unsigned long)(uintptr_t)free_fn_ctx);
    QOSEA_TRC_ERR(qosea::tp::scol_err_periodic_input, ctx, out_options, count, data, free_fn, free_fn_ctx);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  dpa_qosea_stats_release_overdue_check();
  *out_options = 0;
  *count = 0;
  *data = nullptr;
  *free_fn = dpa_qosea_stats_free_fn;
  *free_fn_ctx = nullptr;
  // The time is taken before the locks, so waiting for them counts towards the age of the answer.
  held_answer held{0, hostos_clock_mono_ns(), 0};
  if (!dpa_qosea_stats_types_known()) {
    hold(held);
    return 0;
  }
  QOSEA_DBG(SCOL, __LINE__, "%s Received scol periodic poll", k.tag);
  const uint32_t npus = window_npus();
  uint32_t total = 0;
  bool ok = true;
  for (uint32_t n = 0; n < npus; ++n) {
    npu_ctx *nc = nullptr;
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &nc) != 0 || nc == nullptr) {
      ok = false;
      break;
    }
    // Every NPU is locked, in ascending order, before any table is walked. The total would
    // otherwise not bound the entries that the walk meets.
    dpa_qosea_pthread_mutex_lock(&nc->mutex.m);
    // Updated after each lock, so leaving the loop early records just the NPUs that are locked. A
    // failure at NPU 2 leaves 2, meaning NPUs 0 and 1.
    held.locked = n + 1;
    total += dpa_qosea_hash_num_entries_get(nc->stats_hash_table);
  }
  stats_type_td *arr = nullptr;
  stats_cb_ctx w{k.direction, k.marker, 0, total, nullptr};
  // With no entries, a missing NPU context or a failed allocation the answer has no data, yet it
  // still holds its locks until it is released.
  if (ok && total != 0) {
    arr = static_cast<stats_type_td *>(calloc(total, sizeof(stats_type_td)));
    w.out = arr;
    for (uint32_t n = 0; arr != nullptr && n < npus; ++n) {
      npu_ctx *nc = nullptr;
      if (dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &nc) != 0 || nc == nullptr) break;
      if (nc->stats_hash_table != nullptr) dpa_qosea_hash_walk(nc->stats_hash_table, k.walk, &w);
    }
  }
  // Must come before the return, so that the release finds the entry with the locks to give back.
  hold(held);
  *count = arr != nullptr ? w.count : 0;
  *data = arr;
  *free_fn_ctx = arr;
  QOSEA_DBG(SCOL, __LINE__, "%s *count %d, *data_array 0x%lx ", k.tag, *count, (unsigned long)(uintptr_t)arr);
  return 0;
}

// No data: the counters go out through the periodic polls only.
int ondemand_poll(uint32_t *out_options, uint32_t *count) {
  // Adds no held entry and sets neither data nor a free function, so an on-demand answer needs no
  // release.
  if (out_options != nullptr) *out_options = 0;
  if (count != nullptr) *count = 0;
  return 0;
}

const poll_kind kIn{"[INPUT]", kIngress, 1, dpa_qosea_stats_cb_func};
const poll_kind kOut{"[OUTPUT]", kEgress, 0, dpa_qosea_stats_cb_func};
// The direction 0 is a filler, as the bundle walk does not read it.
const poll_kind kBe{"[BUN-IN-OUT]", 0, 0, dpa_qosea_stats_be_cb_func};

}  // namespace

int dpa_qosea_scol_periodic_hdlr_in(void *ctx, void *, uint32_t *o, uint32_t *c, void **d, scol_free_fn *f,
                                    void **fc) {
  return periodic_poll(kIn, ctx, o, c, d, f, fc);
}
int dpa_qosea_scol_periodic_hdlr_out(void *ctx, void *, uint32_t *o, uint32_t *c, void **d, scol_free_fn *f,
                                     void **fc) {
  return periodic_poll(kOut, ctx, o, c, d, f, fc);
}
int dpa_qosea_scol_periodic_hdlr_be_in_out(void *ctx, void *, uint32_t *o, uint32_t *c, void **d, scol_free_fn *f,
                                           void **fc) {
  return periodic_poll(kBe, ctx, o, c, d, f, fc);
}
int dpa_qosea_scol_ondemand_hdlr_in(void *, void *, uint32_t *o, uint32_t *c, void **, scol_free_fn *, void **) {
  return ondemand_poll(o, c);
}
int dpa_qosea_scol_ondemand_hdlr_out(void *, void *, uint32_t *o, uint32_t *c, void **, scol_free_fn *, void **) {
  return ondemand_poll(o, c);
}
int dpa_qosea_scol_ondemand_hdlr_be_in_out(void *, void *, uint32_t *o, uint32_t *c, void **, scol_free_fn *,
                                           void **) {
  return ondemand_poll(o, c);
}

// Frees the descriptor array through free_ctx, which the poll set to that array; the records keep
// their blocks. The held entry is matched by order, not by pointer: the oldest one is released, so
// answers have to come back in the order they were given.
void dpa_qosea_stats_free_fn(void *free_ctx, uint32_t count, void *) {
  QOSEA_DBG(SCOL, __LINE__, "[FREE_CB] count %d", count);
  free(free_ctx);
  uint32_t locked = 0;
  {
    std::lock_guard lock(g_held_mu);
    // Happens after qosea_statsd_held_forget; with no entry there is no count of locks to undo.
    if (g_held.empty()) return;
    locked = g_held.front().locked;
    g_held.erase(g_held.begin());
  }
  // Done outside the block so that g_held_mu is not held while the NPU contexts are looked up and
  // unlocked.
  unlock_npus(locked);
}

uint32_t dpa_qosea_stats_release_overdue_check(void) {
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard lock(g_held_mu);
  if (g_held.empty()) return 0;
  // Only the oldest answer is examined. The next one gets its turn, with its own traced_ns, once
  // this one is released.
  held_answer &h = g_held.front();
  // For an answer given at 100 s, a check at 131 s traces an age of 31 s, one at 140 s stays
  // silent and one at 161 s traces again.
  if (now - h.since_ns >= kPeriodNs && (h.traced_ns == 0 || now - h.traced_ns >= kPeriodNs)) {
    h.traced_ns = now;
    QOSEA_DBG(ERR, __LINE__, "release overdue: answer unreleased for %lu s, %u NPU locks held",
              (unsigned long)((now - h.since_ns) / 1000000000ull), h.locked);
    QOSEA_TRC_ERR(qosea::tp::stats_v2_err_release_overdue, (now - h.since_ns) / 1000000000ull, h.locked);
  }
  return static_cast<uint32_t>(g_held.size());
}

bool dpa_qosea_stats_answer_held(void) {
  std::lock_guard lock(g_held_mu);
  return !g_held.empty();
}

// Drops the entries without unlocking; a release that arrives later finds the list empty and
// returns.
void qosea_statsd_held_forget(void) {
  std::lock_guard lock(g_held_mu);
  g_held.clear();
}

void qosea_statsd_reset_for_test(void) {
  qosea_statsd_held_forget();
  qosea_statsd_db_reset_for_test();
}
