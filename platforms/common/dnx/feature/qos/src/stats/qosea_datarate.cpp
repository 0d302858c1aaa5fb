// Data rates of one interface record, every 30 seconds on the statistics thread and once more when the policy
// leaves the hardware. Counters only ever grow by differences: a difference that would go backwards (a cleared or
// reset hardware counter, a residual below its parts, a timestamp from the past) counts from zero, never wraps.
#include "qosea_datarate.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_pfcwd.h"
#include "qosea_policy.h"
#include "qosea_scol.h"
#include "qosea_statsd_db.h"
#include "qosea_tp.h"

namespace {

// Bit of a class's mqc_action that policed() tests. Whether a class is policed decides both which
// counters are read for it and how a reading is split.
constexpr uint32_t kActionPolice = 0x20;
constexpr uint32_t kQueues = QOSEA_VOQ_SETS;  // queue ids 0..7 name a VOQ of the interface
constexpr uint32_t kRouterType17 = 17;
constexpr uint32_t kStatsTypeEcn = 56;
// BundleIf, BundleSubIf, BundleMemberIf, L2BundleSubIf and L2BundleIf take their port from the bundle's spa id.
constexpr uint32_t kSpaTypes = 0x31C;
// The low 12 bits of a policer's counter id hold the base id and the bits above them the class's
// policer index. Zero in the low bits means the base has not been looked up yet.
constexpr uint32_t kCounterBaseMask = 0xfff;
// A policer reading is credited to the leaf and at most its direct parent. Ancestors further up
// are not touched by the policer reader.
constexpr uint32_t kPolicerLevels = 2;
constexpr uint32_t kSharedRefers = 1;
constexpr uint32_t kSharedDefines = 2;
constexpr uint32_t kPushModel = 1;

bool is_leaf(const class_info *c) { return (c->class_flags & QOSEA_CF_LEAF) != 0; }
bool policed(const class_info *c) { return (c->mqc_action & kActionPolice) != 0; }

// The policer statistics record of a policed class lives in the class record (the policer-id slot points at it).
dpa_qosea_policer_stats_rec *policer_rec(class_info *c) {
  // The record is laid over the class record from policer_id onwards, so the class fields that
  // follow must keep that layout. A null slot means the class has no policer record, and callers
  // have to check for it.
  return c->policer_id_slot == nullptr ? nullptr : reinterpret_cast<dpa_qosea_policer_stats_rec *>(&c->policer_id);
}

// Subtraction that stops at zero: 8 less 5 gives 3, while 5 less 8 gives 0 instead of a huge
// unsigned number.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
// A counter that is now below its earlier value was reset: all of it is new.
uint64_t delta(uint64_t now, uint64_t before) { return now >= before ? now - before : now; }
// Cumulative totals take differences, not readings. With an earlier value of 100, a reading of 130
// adds 30; a reading of 20 means the counter restarted, so the whole 20 is added and the total
// does not fall.
void grow(uint64_t &cum, uint64_t now, uint64_t before) { cum += delta(now, before); }
// The limit is compared before adding, because the sum itself could wrap. A rate that would pass
// the 32-bit range stays at UINT32_MAX.
uint32_t add_sat(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// A pair of counters (packets, bytes) of a policer reading.
struct pair {
  uint64_t pkts;
  uint64_t bytes;
};
pair operator+(pair a, pair b) { return {a.pkts + b.pkts, a.bytes + b.bytes}; }
// Packets and bytes are clamped separately, so one of them can reach zero while the other keeps a
// remainder.
pair minus0(pair a, pair b) { return {sub0(a.pkts, b.pkts), sub0(a.bytes, b.bytes)}; }

// The four pairs of a policer reading, each stored bytes then packets.
struct policer_reading {
  pair green, non_green, green_dropped, non_green_dropped;
};
// The caller must supply eight words. Bytes come first in each stored pair, hence the swapped
// indexes: w[1] is the green packet count and w[0] the green byte count.
policer_reading reading_of(const uint64_t *w) {
  return {{w[1], w[0]}, {w[3], w[2]}, {w[5], w[4]}, {w[7], w[6]}};
}

void set(uint64_t &pkts, uint64_t &bytes, pair v) {
  pkts = v.pkts;
  bytes = v.bytes;
}
void add(uint64_t &pkts, uint64_t &bytes, pair v) {
  pkts += v.pkts;
  bytes += v.bytes;
}


// The platform cases of the policer-based reading.
enum class platform_kind { a_router17, a_other, centralized };
// A centralized platform with a TCAM-based NPU is classed with the non-centralized ones here. Code
// that tests the centralized setting directly can therefore see true while this kind is a_router17
// or a_other; the two tests are not interchangeable.
platform_kind platform_now() {
  const bool a = !syspro_config_get_is_platform_centralized() || dpa_qosea_is_tcam_based_npu() != 0;
  if (!a) return platform_kind::centralized;
  return platform_get_router_type() == kRouterType17 ? platform_kind::a_router17 : platform_kind::a_other;
}

// An interface's update asks the platform once for all its classes: the router type's look at its profile is a
// system call, and the platform does not change between the classes of one pass.
thread_local const platform_kind *t_pass_platform = nullptr;
// Publishes the platform kind to this thread for as long as the object lives. The member is
// initialised before the constructor body stores its address, and copying is barred because the
// pointer refers to this one object. Do not nest two of them: the inner destructor clears the
// pointer for the outer one as well.
struct pass_platform {
  const platform_kind kind = platform_now();
  pass_platform() { t_pass_platform = &kind; }
  ~pass_platform() { t_pass_platform = nullptr; }
  pass_platform(const pass_platform &) = delete;
  pass_platform &operator=(const pass_platform &) = delete;
};
// Outside an interface pass there is no stored answer, so the platform is asked again on each
// call.
platform_kind platform_of() { return t_pass_platform != nullptr ? *t_pass_platform : platform_now(); }

// Since-clear policer timestamp: a later or equal one replaces it; an earlier one zeroes it on a centralized
// platform and leaves it elsewhere.
void ts_since_clear(uint64_t &kept, uint64_t ts, bool centralized) {
  // With 500 kept, a timestamp of 700 replaces it. A timestamp of 300 sets it to 0 on a
  // centralized platform and leaves 500 elsewhere.
  if (ts >= kept)
    kept = ts;
  else if (centralized)
    kept = 0;
}

// The elapsed time of a timestamp against the kept one: none when the new one is 0 or not later.
uint64_t elapsed(uint64_t now, uint64_t kept) { return now == 0 || now < kept ? 0 : now - kept; }

void print_summary(const if_qos *rec, const char *what, const class_info *c, const class_info_stats *s) {
  QOSEA_DBG(STATS, __LINE__,
            "ifh 0x%x ul_ifh 0x%x class %s %s: tx %lu/%lu police_drop %lu/%lu conform %lu/%lu exceed %lu/%lu "
            "violate %lu/%lu ts %lu",
            rec->ifh, rec->ul_ifh, c->class_name, what, (unsigned long)s->tx_pkts, (unsigned long)s->tx_bytes,
            (unsigned long)s->police_drop_pkts, (unsigned long)s->police_drop_bytes, (unsigned long)s->conform_pkts,
            (unsigned long)s->conform_bytes, (unsigned long)s->exceed_pkts, (unsigned long)s->exceed_bytes,
            (unsigned long)s->violate_pkts, (unsigned long)s->violate_bytes, (unsigned long)s->policer_ts);
}

// The class's own since-clear counters from a policer reading (the class has been zeroed, transmitted = green).
void class_from_reading(class_info *c, class_info_stats *s, const policer_reading &r, platform_kind pk) {
  const pair nd = r.non_green_dropped, ng = r.non_green, gd = r.green_dropped;
  // An unpoliced class can still show policer counts. Its non-green drops become police drops, and
  // what got through beyond green is added to the transmitted count that the caller has already
  // set to green.
  if (!policed(c)) {
    set(s->police_drop_pkts, s->police_drop_bytes, nd);
    if (pk != platform_kind::a_other) {
      add(s->tx_pkts, s->tx_bytes, ng + gd);
    } else if (ng.pkts < nd.pkts) {
      const class_info *p = c->parent;
      // More drops than non-green packets means the subtraction below would be meaningless, so the
      // non-green count is added whole. It is left out when the parent is policed with type 0.
      if (p == nullptr || !policed(p) || p->rates.policer_type != 0) add(s->tx_pkts, s->tx_bytes, ng);
    } else {
      add(s->tx_pkts, s->tx_bytes, minus0(ng, nd));
    }
    return;
  }
  const uint32_t type = c->rates.policer_type;
  // Types 1 and 2 report exceed and violate apart. The non-green drops are entered twice on
  // purpose, as police drops and as violating traffic.
  if (type == 1 || type == 2) {
    set(s->conform_pkts, s->conform_bytes, r.green);
    set(s->police_drop_pkts, s->police_drop_bytes, nd);
    // What counts as exceeding depends on whether the platform's non-green counter includes the
    // drops. With non-green 30, non-green dropped 10 and green dropped 2, exceed is 30 on
    // a_router17, 20 on a_other and 32 on centralized.
    pair exceed{};
    switch (pk) {
      case platform_kind::a_router17: exceed = ng; break;
      case platform_kind::a_other: exceed = minus0(ng, nd); break;
      case platform_kind::centralized: exceed = gd + ng; break;
    }
    set(s->exceed_pkts, s->exceed_bytes, exceed);
    set(s->violate_pkts, s->violate_bytes, nd);
    // Transmitted traffic already holds green, so adding exceed makes it the sum of conforming and
    // exceeding traffic.
    add(s->tx_pkts, s->tx_bytes, exceed);
  } else if (type == 0) {
    // Type 0 has no middle colour: non-green traffic that was not dropped counts as conforming and
    // the drops count as exceeding. Green 100, non-green 30 and dropped 10 give conform 120 and
    // exceed 10. Transmitted is replaced here, not added to, since conform already includes green.
    const pair conform = r.green + minus0(ng, nd);
    set(s->conform_pkts, s->conform_bytes, conform);
    set(s->tx_pkts, s->tx_bytes, conform);
    set(s->exceed_pkts, s->exceed_bytes, nd);
  }
}

// A policed parent's share of its child's reading, into one accumulator.
void parent_from_reading(const class_info *p, class_info_stats *acc, const policer_reading &r, platform_kind pk) {
  const pair nd = r.non_green_dropped, ng = r.non_green, gd = r.green_dropped;
  // Sums are added rather than set, because several leaves under the same parent feed one
  // accumulator before the parent class is processed.
  add(acc->conform_pkts, acc->conform_bytes, r.green);
  add(acc->violate_pkts, acc->violate_bytes, nd);
  add(acc->police_drop_pkts, acc->police_drop_bytes, nd);
  // For type 0 off a centralized platform the drops belong to exceed. The violate counts added
  // just above are wiped again, so that the same drops do not show under both headings.
  if (p->rates.policer_type == 0 && pk != platform_kind::centralized) {
    add(acc->exceed_pkts, acc->exceed_bytes, nd);
    acc->violate_pkts = acc->violate_bytes = 0;
    return;
  }
  switch (pk) {
    case platform_kind::a_router17: add(acc->exceed_pkts, acc->exceed_bytes, ng); break;
    case platform_kind::a_other:
      // The packet counts decide for both halves. If fewer non-green packets than drops were read,
      // neither packets nor bytes are added for this child.
      if (ng.pkts >= nd.pkts) add(acc->exceed_pkts, acc->exceed_bytes, minus0(ng, nd));
      break;
    case platform_kind::centralized: add(acc->exceed_pkts, acc->exceed_bytes, ng + gd); break;
  }
}

// ---- rates ----

uint32_t rate(const if_qos *rec, uint64_t now, uint64_t before, uint32_t last_rate, uint64_t ns) {
  // A block whose counters went back (a clear) starts again from zero.
  return dpa_qosea_common_compute_rate(rec->ifh, rec->ul_ifh, QOSEA_RATE_KIND, now, now >= before ? before : 0,
                                       last_rate, QOSEA_RATE_PERIOD_S, ns);
}

uint64_t tail_bytes(const class_info_stats &s) {
  // Policer drops, the class's own and its parent's, are part of the total and must come out to
  // leave the queue's tail drops. A total of 1000 with 300 and 200 policed leaves 500; a total
  // below its parts gives 0.
  return sub0(s.total_drop_bytes, s.police_drop_bytes + s.parent_police_drop_bytes);
}

void block_rates(const if_qos *rec, const class_info *c, class_info_stats *s, const class_info_stats &last) {
  // Policer counters and queue counters carry their own timestamps, so each rate has to be
  // computed over the interval of its source. An interval of 0 means that the timestamp was 0 or
  // ran backwards, or did not move.
  const uint64_t pol_ns = elapsed(s->policer_ts, last.policer_ts);
  const uint64_t q_ns = elapsed(s->queue_ts, last.queue_ts);
  const bool by_policer = rec->direction == kIngress || policed(c);
  if (by_policer) {
    s->conform_rate = rate(rec, s->conform_bytes, last.conform_bytes, last.conform_rate, pol_ns);
    s->exceed_rate = rate(rec, s->exceed_bytes, last.exceed_bytes, last.exceed_rate, pol_ns);
    s->violate_rate = rate(rec, s->violate_bytes, last.violate_bytes, last.violate_rate, pol_ns);
  }
  // Parents stop here: their transmit and drop rates are summed from the leaves by roll_up, not
  // computed from the parent's own counters.
  if (!is_leaf(c)) return;
  s->tx_rate = rate(rec, s->tx_bytes, last.tx_bytes, last.tx_rate, q_ns);
  // A leaf gets either a police-drop rate or a tail-drop rate, never both from one call. The
  // police rate covers drops made by the parent's policer too, in the new and the earlier value
  // alike.
  if (by_policer)
    s->police_drop_rate = rate(rec, s->police_drop_bytes + s->parent_police_drop_bytes,
                               last.police_drop_bytes + last.parent_police_drop_bytes, last.police_drop_rate, pol_ns);
  else
    s->tail_drop_rate = rate(rec, tail_bytes(*s), tail_bytes(last), last.tail_drop_rate, q_ns);
}

// ---- leaf readings ----

// Without the resource manager in the SDK.
bool read_leaf_plain(if_qos *rec, class_info *c, class_info_stats *since, class_info_stats *cum,
                     const dpa_qosea_voq_raw_stats *voq, uint64_t voq_ts, class_info_stats *acc_since,
                     class_info_stats *acc_cum) {
  // On ingress the policer counters are the source for every leaf, policed or not, and this is the
  // one path here that feeds the accumulators. The egress branches below write just the class's
  // own blocks.
  if (rec->direction == kIngress) return dpa_qosea_class_policer_stats_read(rec, c, acc_since, acc_cum) == 0;
  if (voq == nullptr) return false;
  if (!policed(c)) {
    dpa_qosea_common_copy_voq_stats(since, cum, voq, voq_ts);
  } else {
    // The first four VOQ counters are laid out as a policer set (passed, dropped; bytes then packets).
    const dpa_qosea_policer_raw_stats raw{voq->tx_bytes, voq->tx_pkts, voq->drop_bytes, voq->drop_pkts};
    dpa_qosea_common_copy_egress_police_stats(since, cum, c->rates.policer_type, &raw, voq_ts);
  }
  return true;
}

// With the resource manager in the SDK.
bool read_leaf_sdk(if_qos *rec, class_info *c, class_info_stats *since, class_info_stats *cum,
                   const dpa_qosea_voq_raw_stats *voq, uint64_t voq_ts, class_info_stats *acc_since,
                   class_info_stats *acc_cum) {
  bool read = false;
  // Policer or match counters are read for ingress and for marking records; the queue counters
  // further down are read for egress queueing records. An egress record with both marking and
  // queueing goes through both steps, queue counters last.
  if (rec->direction == kIngress || rec->marking != 0) {
    if (!policed(c)) {
      const uint32_t rc = dpa_qosea_ofa_class_match_stats_read(rec, c, nullptr);
      if (rc != 0) {
        QOSEA_DBG(ERR, __LINE__, "Unable to read counters for stats err=%s", cerr_strerror(rc));
        QOSEA_STRC_ERR(qosea::tp::stats_err_policer_read, rec->ifh, rec->ul_ifh, c->class_name, 0, rc);
      } else {
        read = true;
      }
    } else {
      dpa_qosea_ofa_policer_stats_read(rec, c, acc_since, acc_cum);
      read = true;
    }
  }
  if (rec->direction == kEgress && rec->queueing != 0 && voq != nullptr) {
    dpa_qosea_common_copy_voq_stats(since, cum, voq, voq_ts);
    read = true;
  }
  return read;
}

// ---- the update's pieces ----

// Classes that refer to a shared bucket read it as the class that defines it.
void shared_policers_copy(if_qos *rec, class_info **arr) {
  // Class ids start at 1, so slot 0 of the array is skipped. Slots without a class are null and
  // are passed over in both loops.
  for (uint32_t i = 1; i <= rec->num_classes; i++) {
    class_info *u = arr[i];
    if (u == nullptr || u->shared_pol_role != kSharedRefers) continue;
    for (uint32_t j = 1; j <= rec->num_classes; j++) {
      class_info *d = arr[j];
      if (d == nullptr || d->shared_pol_role != kSharedDefines || strncmp(d->shared_pol_name, u->shared_pol_name, 64) != 0)
        continue;
      QOSEA_DBG(STATS, __LINE__,
                "Shared policer_params copy \nSHARED_BUCKET_DEFINED CLASS: %s\n,SHARED_BUCKET_REFERRED CLASS: %s\n",
                d->class_name, u->class_name);
      // The copy changes the class record itself and must come before the leaves are read: the
      // statistics index and policer id pick the counters, and the rates carry the policer type by
      // which the reading is split. The first defining class with a matching name wins.
      u->stats_index = d->stats_index;
      if (policer_rec(u) != nullptr && policer_rec(d) != nullptr) policer_rec(u)->policer_id = policer_rec(d)->policer_id;
      u->rates = d->rates;
      break;
    }
  }
}

// The PFC watchdog's drops of a PFC-enabled port: the class's tail drops at its queue's index. The table holds one
// entry per port, at most QOSEA_PFC_LOCAL_DROPS_MAX; a port that finds it full is traced once per update.
void pfc_drop_step(if_qos *rec, class_info *c, const class_info_stats *cum, bool &full_traced) {
  // This look at the table pointer without the lock merely spares the lock when there is no table.
  // The pointer is fetched again under the lock before it is used.
  if (c->queue_id >= kQueues || dpa_qosea_pfc_local_drop_st_get() == nullptr) return;
  // Entries are keyed by the underlying interface when there is one, so records that share it add
  // to the same entry.
  const uint32_t ifh = rec->ul_ifh != 0 ? rec->ul_ifh : rec->ifh;
  if (dpa_qosea_get_pfc_mode_for_ifh(ifh) == 0) return;
  dpa_qosea_pfc_local_lock();
  dpa_qosea_distrib_pfc_drop_st *table = dpa_qosea_pfc_local_drop_st_get();
  if (table != nullptr) {
    dpa_qosea_distrib_pfc_drop_st *e = nullptr;
    for (uint32_t i = 0; i < pfc_local_intf_count && e == nullptr; i++)
      if (table[i].ifh == ifh) e = &table[i];
    // The count is raised and the new entry cleared under the lock, so others that take the lock
    // do not meet a half-filled entry. At the maximum no entry is added and the existing ones stay
    // as they are.
    if (e == nullptr && pfc_local_intf_count < QOSEA_PFC_LOCAL_DROPS_MAX) {
      e = &table[pfc_local_intf_count++];
      memset(e, 0, sizeof *e);
      e->ifh = ifh;
    }
    if (e != nullptr) {
      e->taildrop[c->queue_id] += cum->tail_drop_pkts;
    } else if (!full_traced) {
      full_traced = true;
      QOSEA_DBG(ERR, __LINE__, "local PFC drop table full (%u interfaces), ifh 0x%x skipped", pfc_local_intf_count, ifh);
      QOSEA_TRC_ERR(qosea::tp::stats_err_pfc_local_full, pfc_local_intf_count, ifh);
    }
  }
  dpa_qosea_pfc_local_unlock();
}

// Adds a leaf's rates to the accumulators once per ancestor.
void roll_up(class_info *c, class_info_stats *acc_since, class_info_stats *acc_cum) {
  class_info_stats *since = nullptr, *cum = nullptr;
  if (dpa_qosea_class_stats_blocks(c, &since, &cum) != 0) return;
  QOSEA_DBG(STATS, __LINE__,
            "walking the hierarchy from LEAF (%s) backwards to propagage rates to its parents in the hierarchy",
            c->class_name);
  // The leaf's rate is added as many times as it has ancestors: a rate of 10 two levels below the
  // top adds 20, and a leaf without a parent adds nothing. The sums are capped instead of
  // wrapping.
  for (const class_info *p = c->parent; p != nullptr; p = p->parent) {
    acc_since->tx_rate = add_sat(acc_since->tx_rate, since->tx_rate);
    acc_since->tail_drop_rate = add_sat(acc_since->tail_drop_rate, since->tail_drop_rate);
    acc_since->police_drop_rate = add_sat(acc_since->police_drop_rate, since->police_drop_rate);
    acc_cum->tx_rate = add_sat(acc_cum->tx_rate, cum->tx_rate);
    acc_cum->tail_drop_rate = add_sat(acc_cum->tail_drop_rate, cum->tail_drop_rate);
    acc_cum->police_drop_rate = add_sat(acc_cum->police_drop_rate, cum->police_drop_rate);
  }
}

// Takes a queue's share out of queue 0's entry, which holds the whole port on a centralized platform.
void take_from_port_total(dpa_qosea_voq_raw_stats &port, const dpa_qosea_voq_raw_stats &q) {
  // With a port total of 1000 and queues of 300 and 200 taken out, 500 remains for queue 0.
  // Clamping keeps a total that is smaller than its queues at 0.
  port.tx_pkts = sub0(port.tx_pkts, q.tx_pkts);
  port.tx_bytes = sub0(port.tx_bytes, q.tx_bytes);
  port.drop_pkts = sub0(port.drop_pkts, q.drop_pkts);
  port.drop_bytes = sub0(port.drop_bytes, q.drop_bytes);
}

// Working state of one pass over one interface. The accumulators gather what the leaves report and
// are then used by the parents, so leaf() must have run for the leaves, and port_total_last()
// after it, before parents() is called. Nothing is carried into the next pass.
struct update_pass {
  if_qos *rec = nullptr;
  bool sdk = false;
  bool centralized = false;
  std::vector<class_info *> classes;        // index = class id
  std::vector<dpa_qosea_voq_raw_stats> voq;  // the interface's 8 queues, when it queues
  uint64_t voq_ts = 0;
  class_info_stats acc_since{};
  class_info_stats acc_cum{};
  uint8_t met = 0;                           // queues met (ETM de-duplication)
  uint8_t taken_from_total = 0;              // queues already taken out of queue 0's port total
  std::vector<class_info *> port_total_classes;  // queue-0 classes, read last from the residual
  bool pfc_full_traced = false;

  // Null tells the readers that the interface has no queue counters. The index must be below
  // kQueues, which leaf() checks first.
  const dpa_qosea_voq_raw_stats *entry(uint32_t q) const { return voq.empty() ? nullptr : &voq[q]; }

  void leaf(class_info *c, uint32_t index) {
    bool seen = false;
    // With ETM, several leaves can share a queue. Queue 3 sets bit 0x08 in met; the next leaf on
    // queue 3 finds it set, and its counts are kept out of the accumulators and the roll-up.
    if (rec->is_etm_enabled != 0 && c->queue_id < kQueues) {
      const uint8_t bit = static_cast<uint8_t>(1u << c->queue_id);
      seen = (met & bit) != 0;
      met |= bit;
    }
    if (rec->direction == kIngress) {
      dpa_qosea_calculate_datarates(rec, c, nullptr, 0, &acc_since, &acc_cum, seen);
    } else if (index == rec->num_classes && rec->is_tc_range != 0 && !sdk) {
      QOSEA_DBG(STATS, __LINE__,
                "tc range %u flag %u: skipping class index %u tc_range %u match %u class %s num_classes %u",
                rec->is_tc_range, rec->match_flags, index, c->is_tc_range, c->match_flags, c->class_name,
                rec->num_classes);
      // Leaving here also skips the roll-up, so the last class of a TC-range policy adds nothing
      // to its ancestors' rates.
      return;
    } else if (c->queue_id >= kQueues) {
      // A queue id outside the table has no VOQ entry to index. With the resource manager in the
      // SDK the class can still have match or policer counters, so it is read without one.
      if (sdk) dpa_qosea_calculate_datarates(rec, c, nullptr, 0, &acc_since, &acc_cum, 0);
    } else if (centralized) {
      // Queue 0's entry starts as the total of the port. Its classes wait until the other queues
      // have been taken out, otherwise their traffic would be counted in queue 0 too.
      if (c->queue_id == 0) {
        QOSEA_DBG(STATS, __LINE__, "Skipping rate calculation for class (%s) class_id %u queue_id %u", c->class_name,
                  c->class_id, c->queue_id);
        port_total_classes.push_back(c);
        return;
      }
      const uint8_t bit = static_cast<uint8_t>(1u << c->queue_id);
      // The bit stops a second class on the same queue from taking its share again. With a total
      // of 1000 and 300 on queue 3, two classes there must leave 700, not 400.
      if (!voq.empty() && (taken_from_total & bit) == 0) take_from_port_total(voq[0], voq[c->queue_id]);
      taken_from_total |= bit;
      dpa_qosea_calculate_datarates(rec, c, entry(c->queue_id), voq_ts, &acc_since, &acc_cum, 0);
    } else if (sdk) {
      dpa_qosea_calculate_datarates(rec, c, entry(c->queue_id), voq_ts, &acc_since, &acc_cum, 0);
    } else {
      // ECN counts are read before the rates are computed, and just on this branch: egress, not
      // centralized, resource manager outside the SDK. The PFC drop step after the rates is
      // confined to it in the same way.
      if (rec->policy_type != 0 && c->ecn != 0) dpa_qosea_ecn_stats_read(rec, c);
      dpa_qosea_calculate_datarates(rec, c, entry(c->queue_id), voq_ts, &acc_since, &acc_cum, seen);
      class_info_stats *cum = nullptr;
      if (dpa_qosea_class_stats_blocks(c, nullptr, &cum) == 0) pfc_drop_step(rec, c, cum, pfc_full_traced);
    }
    if (!seen) roll_up(c, &acc_since, &acc_cum);
  }

  void port_total_last() {
    // By now the entry of queue 0 holds the remainder after the other queues met in the leaf loop.
    // Calling this earlier would credit the whole port to these classes.
    for (class_info *c : port_total_classes) {
      dpa_qosea_calculate_datarates(rec, c, entry(0), voq_ts, &acc_since, &acc_cum, 0);
      roll_up(c, &acc_since, &acc_cum);
    }
  }

  uint64_t parents() {
    uint64_t top_drops = 0;
    // The loop ends when i reaches 0, so the unsigned index does not wrap, and a policy with no
    // classes runs it zero times.
    for (uint32_t i = rec->num_classes; i >= 1; i--) {
      class_info *c = classes[i];
      if (c == nullptr) continue;
      if (!is_leaf(c)) {
        QOSEA_DBG(STATS, __LINE__, "Processing PARENT class_map (%s)", c->class_name);
        dpa_qosea_calculate_datarates(rec, c, nullptr, 0, &acc_since, &acc_cum, 0);
      }
      class_info_stats *since = nullptr;
      // Level-0 classes alone enter the sum, whether they are leaves or parents; drops of classes
      // below them are not added separately.
      if (c->level == 0 && dpa_qosea_class_stats_blocks(c, &since, nullptr) == 0) top_drops += since->total_drop_pkts;
    }
    return top_drops;
  }
};

// The caller must hold the NPU lock. The order is fixed: extract classes, share policers, read
// queues, leaves, queue 0's remainder, parents, and then the reports, which need the finished
// figures.
void update_locked(if_qos *rec, uint32_t report) {
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  // Without the resource manager in the SDK, egress rates come from the VOQ counters. A record
  // without a VOQ base, or a marking one, has none to read and is left unchanged.
  if (!sdk && rec->direction == kEgress && (rec->voq_base == 0 || rec->marking != 0)) return;
  if ((rec->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) == 0) {
    QOSEA_DBG(STATS, __LINE__, "Yet to finish HW programming of policy (hw_status_flags 0x%x),  returning...",
              rec->hw_status_flag);
    QOSEA_TRC_EVT(qosea::tp::stats_err_hw_not_programmed, rec->ifh, rec->ul_ifh, rec->direction, rec->hw_status_flag);
    return;
  }
  // Must stay in scope until the function ends; the class readers below pick the platform kind up
  // through platform_of().
  const pass_platform platform;
  update_pass up;
  up.rec = rec;
  up.sdk = sdk;
  up.centralized = syspro_config_get_is_platform_centralized() != 0;
  // One slot more than there are classes, because the class id is the index and ids start at 1:
  // five classes need six slots.
  const size_t slots = static_cast<size_t>(rec->num_classes) + 1;
  try {
    up.classes.assign(slots, nullptr);
  } catch (...) {
    QOSEA_DBG(ERR, __LINE__, "Unable to alloc class_array of %zd bytes", (ssize_t)(slots * sizeof(class_info *)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_array_alloc, slots * sizeof(class_info *));
    return;
  }
  if (const uint32_t err = dpa_qosea_classes_extract(rec, up.classes.data(), static_cast<uint32_t>(slots)); err != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ul_ifh 0x%x: class extraction failed. err=%s", rec->ifh, rec->ul_ifh,
              cerr_strerror(err));
    return;
  }
  if (rec->has_shared_policer != 0) shared_policers_copy(rec, up.classes.data());
  if (rec->direction == kEgress && rec->queueing != 0) {
    try {
      up.voq.assign(kQueues, dpa_qosea_voq_raw_stats{});
    } catch (...) {
      QOSEA_DBG(ERR, __LINE__, "Unable to alloc memory for cntr_array");
      QOSEA_TRC_ERR(qosea::tp::stats_err_cntr_array_alloc, __LINE__, rec->ifh, rec->ul_ifh);
      return;
    }
    // A failed queue read ends the pass before any leaf is processed, so counters and rates keep
    // their last values instead of being computed from zeros.
    if (dpa_qosea_common_voq_stats_read(rec->ifh, rec->ul_ifh, rec->voq_base, up.voq.data(), kQueues, &up.voq_ts) != 0)
      return;
  }
  for (uint32_t i = rec->num_classes; i >= 1; i--) {
    class_info *c = up.classes[i];
    if (c != nullptr && is_leaf(c)) up.leaf(c, i);
  }
  if (up.centralized && rec->direction == kEgress) up.port_total_last();
  const uint64_t top_drops = up.parents();
  if (report != 0 && rec->direction == kIngress) {
    QOSEA_DBG(STATS, __LINE__, "Update mib_total_drop_pkts %lu to SCOL", (unsigned long)top_drops);
    dpa_qosea_scol_update_stats(rec, top_drops);
  }
  // In the push model the figures are handed on at the end of the pass, when leaves and parents
  // are both up to date.
  if (dpa_qosea_oper_context_get()->qos_stats_model == kPushModel) {
    QOSEA_DBG(STATS, __LINE__, "Datarate thread, start filling stats ");
    dpa_qosea_stats_fill_per_if_qos(rec, nullptr);
    QOSEA_DBG(STATS, __LINE__, "Datarate thread, finished ");
  }
}

}  // namespace

// Entry point for one interface record: checks its input, takes the NPU lock and runs the pass
// under it. It returns no status; a pass that cannot run leaves the counters as they were and logs
// most reasons. A non-zero report also sends the drop total to SCOL, for ingress records.
void dpa_qosea_update_data_rate(if_qos *rec, npu_ctx *ctx, uint32_t report) {
  if (rec == nullptr || ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : if_qos %p npu-ctx %p ", (void *)rec, (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::stats_err_update_data_rate_input, rec, ctx);
    return;
  }
  // The pass holds the mutex already; from elsewhere a wait is announced, so the pass lets go after its interface.
  qosea_npu_lock g(ctx);
  if (!g.held()) {
    QOSEA_DBG(ERR, __LINE__, "npu %u: Unable to lock npu mutex. Error: %s", ctx->npu_id,
              strerror(static_cast<int>(g.result())));
    return;
  }
  update_locked(rec, report);
}

void dpa_qosea_calculate_datarates(if_qos *rec, class_info *cls, const dpa_qosea_voq_raw_stats *voq_entry,
                                   uint64_t voq_ts, class_info_stats *acc_since, class_info_stats *acc_cum,
                                   uint32_t seen) {
  if (rec == nullptr || cls == nullptr || acc_since == nullptr || acc_cum == nullptr) return;
  class_info_stats *since = nullptr, *cum = nullptr;
  if (dpa_qosea_class_stats_blocks(cls, &since, &cum) != 0) return;
  // Both blocks are copied before anything is read, because the readers overwrite them in place
  // and the rates at the end need the old counts, timestamps and rates.
  const class_info_stats last_since = *since, last_cum = *cum;
  if (!is_leaf(cls)) {
    // A parent is not read from hardware here; its blocks are filled from what its leaves left in
    // the accumulators.
    dpa_qosea_common_aggregate_hier_class_stats(rec->ifh, rec->ul_ifh, cls->class_id, since, cum, acc_since, acc_cum);
  } else {
    // For a queue that was already met the accumulators are withheld. The class's own counters and
    // rates are still brought up to date, but its counts do not reach the parents a second time.
    class_info_stats *into_since = seen != 0 ? nullptr : acc_since, *into_cum = seen != 0 ? nullptr : acc_cum;
    const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
    if (sdk)
      read_leaf_sdk(rec, cls, since, cum, voq_entry, voq_ts, into_since, into_cum);
    else
      read_leaf_plain(rec, cls, since, cum, voq_entry, voq_ts, into_since, into_cum);
    // The since-clear total is rebuilt from this reading's parts: a reading that failed, or one that rebuilds only
    // the transmitted counts, must not add the same drops again.
    since->total_drop_pkts = since->total_drop_bytes = 0;
    dpa_qosea_common_aggregate_non_hier_class_stats(rec->ifh, rec->ul_ifh, cls->class_id, since, cum, into_since,
                                                    into_cum);
  }
  // Each block is compared with its own earlier copy, as a clear resets the since-clear counts
  // while the cumulative ones go on.
  block_rates(rec, cls, since, last_since);
  block_rates(rec, cls, cum, last_cum);
}

uint32_t dpa_qosea_class_policer_stats_read(if_qos *rec, class_info *leaf, class_info_stats *acc_since,
                                            class_info_stats *acc_cum) {
  // Refreshes both blocks of a leaf from one policer reading and credits a policed parent through
  // the accumulators, which may be null. On an error return the class counters are unchanged; the
  // looked-up counter id may already have been stored.
  if (rec == nullptr || leaf == nullptr) return QOSEA_NULL_POINTER;
  dpa_qosea_policer_stats_rec *p = policer_rec(leaf);
  if (p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policer_info is NULL.");
    QOSEA_STRC_ERR(qosea::tp::stats_err_policer_info_null, __LINE__, leaf->class_name);
    return QOSEA_NULL_POINTER;
  }
  uint64_t words[8] = {};
  // The base id is looked up at the first read and then kept in the key, so later passes skip the
  // lookup. TCAM-based NPUs use the key as it stands.
  if (dpa_qosea_is_tcam_based_npu() == 0 && (p->key.counter_id & kCounterBaseMask) == 0) {
    uint32_t base = 0;
    const int rc = dpa_qosea_lib_policer_get_base_rm_id(rec->ifh, rec->spi_id, rec->npu_id, &base);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "Failed get base_rm_id rc:0x%x", (unsigned)rc);
      return static_cast<uint32_t>(rc);
    }
    // Zero cannot serve as a base: it would leave the low 12 bits empty, the very mark of a key
    // that has not been resolved.
    if (base == 0) {
      QOSEA_DBG(ERR, __LINE__, "Invalid base_rm_id:0x%x", base);
      return QOSEA_INVALID_INPUT;
    }
    // Policer index 5 with base 0x123 gives 0x5123. The base has to fit in 12 bits, or it would
    // run into the index.
    p->key.counter_id = (leaf->policer_index << 12) | base;
  }
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  uint64_t ts = 0;
  const uint32_t rc = sdk ? dpa_qosea_ofa_class_policer_stats_read(rec, leaf, words, &ts, 0)
                          : dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, rec->npu_id, &p->key, words, &ts, 0);
  if (rc != 0) {
    if (sdk)
      QOSEA_DBG(ERR, __LINE__,
                "ifh: 0x%x ul_ifh 0x%x class %s Unable to read policer stats counters. offset %d err=%s", rec->ifh,
                rec->ul_ifh, leaf->class_name, leaf->meter_offset, cerr_strerror(rc));
    else
      QOSEA_DBG(ERR, __LINE__,
                "ifh: 0x%x ul_ifh 0x%x class %s Unable to read policer stats counters. stats_policer_id 0x%x err=%s",
                rec->ifh, rec->ul_ifh, leaf->class_name, p->policer_id, cerr_strerror(rc));
    QOSEA_STRC_ERR(qosea::tp::stats_err_policer_read, rec->ifh, rec->ul_ifh, leaf->class_name, p->policer_id, rc);
    return rc;
  }
  class_info_stats *since = nullptr, *cum = nullptr;
  if (const uint32_t err = dpa_qosea_class_stats_blocks(leaf, &since, &cum); err != 0) return err;
  // The class and its parent: both ids are checked before anything changes, so that a bad one loses no counts.
  const uint32_t max_depth = dpa_qosea_oper_context_get()->board.max_depth_supported;
  // A board depth of 1 limits the walk to the leaf, so walk[1] stays null and no parent is
  // credited. A depth of 0 is taken as unknown and the full two levels are used.
  const uint32_t levels = std::min<uint32_t>(kPolicerLevels, max_depth != 0 ? max_depth : kPolicerLevels);
  class_info *walk[kPolicerLevels] = {};
  class_info *c = leaf;
  for (uint32_t level = 0; level < levels && c != nullptr; level++, c = c->parent) {
    if (c->class_id > rec->num_classes) {
      QOSEA_DBG(ERR, __LINE__, "Invalid class_id %u class %s ", c->class_id, c->class_name);
      QOSEA_STRC_ERR(qosea::tp::stats_err_invalid_class_id, __LINE__, rec->ifh, rec->ul_ifh, c->class_id,
                     c->class_name);
      return QOSEA_INVALID_INPUT;
    }
    walk[level] = c;
  }
  const bool centralized = syspro_config_get_is_platform_centralized() != 0;
  // A timestamp that is not later than the kept one stores 0, which elapsed() turns into an
  // interval of zero for this update.
  cum->policer_ts = ts > cum->policer_ts ? ts : 0;
  ts_since_clear(since->policer_ts, ts, centralized);

  const platform_kind pk = platform_of();
  const policer_reading r = reading_of(words);
  // The since-clear block is rebuilt from the absolute hardware counts, so its old values are
  // saved first; they are the baseline from which the cumulative block grows at the end.
  const class_info_stats noted = *since;
  // Clearing must come before the split, because class_from_reading adds to some counters and
  // leaves others alone. Old values would otherwise be counted again or linger.
  zero_counters(since);
  set(since->tx_pkts, since->tx_bytes, r.green);
  class_from_reading(leaf, since, r, pk);

  class_info *parent = walk[1];
  if (parent != nullptr && policed(parent)) {
    if (acc_since != nullptr) {
      parent_from_reading(parent, acc_since, r, pk);
      ts_since_clear(acc_since->policer_ts, ts, centralized);
    }
    if (acc_cum != nullptr) {
      parent_from_reading(parent, acc_cum, r, pk);
      // The parent gets the latest timestamp among its leaves, whatever order they are read in.
      acc_cum->policer_ts = std::max(acc_cum->policer_ts, ts);
    }
  }

  // The transmit rate in block_rates runs on the queue timestamp. No queue is read on this path,
  // so the policer's time is copied to give that rate an interval that matches its counts.
  since->queue_ts = since->policer_ts;
  cum->queue_ts = cum->policer_ts;
  grow(cum->tx_pkts, since->tx_pkts, noted.tx_pkts);
  grow(cum->tx_bytes, since->tx_bytes, noted.tx_bytes);
  grow(cum->conform_pkts, since->conform_pkts, noted.conform_pkts);
  grow(cum->conform_bytes, since->conform_bytes, noted.conform_bytes);
  grow(cum->police_drop_pkts, since->police_drop_pkts, noted.police_drop_pkts);
  grow(cum->police_drop_bytes, since->police_drop_bytes, noted.police_drop_bytes);
  grow(cum->exceed_pkts, since->exceed_pkts, noted.exceed_pkts);
  grow(cum->exceed_bytes, since->exceed_bytes, noted.exceed_bytes);
  grow(cum->violate_pkts, since->violate_pkts, noted.violate_pkts);
  grow(cum->violate_bytes, since->violate_bytes, noted.violate_bytes);
  print_summary(rec, "MIB", leaf, cum);
  print_summary(rec, "since clear", leaf, since);
  return 0;
}

void dpa_qosea_ecn_stats_read(if_qos *rec, class_info *cls) {
  // Failures on the way return without touching the ECN counts, and the caller gets no status.
  if (rec == nullptr || cls == nullptr) return;
  ofa::object<dpa_ecntxstats> obj;
  if (!obj) {
    QOSEA_DBG(ERR, __LINE__, "dpa_ecntxstats_ctor() failed");
    return;
  }
  uint32_t port = 0;
  // The range check comes first because shifting a 32-bit value by 32 or more is undefined. Type
  // 8, for example, gives 0x100, which is in the mask 0x31C, so its port comes from the spa id.
  if (rec->ea_intf_type < 32 && ((1u << rec->ea_intf_type) & kSpaTypes) != 0) {
    uint16_t spa = 0;
    const int rc = ifh_2_spa_id(rec->ifh, &spa, nullptr);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed for npu_id %u ifh 0x%x rc 0x%x (%s)", rec->npu_id, rec->ifh,
                (unsigned)rc, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_spa_id, rec->npu_id, rec->ifh, rc);
      return;
    }
    port = spa;
  } else {
    const int rc = ifh_2_port_id(rec->ifh, nullptr, &port);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_port_id failed for npu_id %u ifh 0x%x rc 0x%x (%s)", rec->npu_id, rec->ifh,
                (unsigned)rc, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_port_id, rec->npu_id, rec->ifh, rc);
      return;
    }
  }
  dpa_ecntxstats_key key{};
  // The port sits in the upper 32 bits and the NPU id in the lower: port 5 on NPU 1 gives
  // 0x500000001. The port is widened before the shift, which would be undefined on 32 bits.
  key.port_npu = (static_cast<uint64_t>(port) << 32) | rec->npu_id;
  key.queue = cls->queue_id;
  key.npu = rec->npu_id;
  dpa_ecntxstats_set_key(obj.get(), key);
  if (const int rc = dpa_ecntxstats_get(obj.get()); rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "%s: dpa_ecntxstats_get failed ifh 0x%x np %d rc: 0x%x (%s)", __func__, rec->ifh,
              rec->npu_id, (unsigned)rc, cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_get, rec->ifh, rec->npu_id, rc);
    return;
  }
  uint64_t hdl = 0;
  if (dpa_ecntxstats_get_hdl(obj.get(), &hdl) != 0 || hdl == 0) {
    // Read as zero, the counts would make the cumulative ECN totals run backwards: this pass leaves them.
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x npu_id %d queue %u: ECN object without handle, not read", rec->ifh,
              rec->npu_id, cls->queue_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_no_hdl, rec->npu_id, rec->ifh, cls->queue_id);
    return;
  }
  uint64_t pair_words[2] = {};  // bytes, then packets
  if (const int rc = srm_dpa_dpc_stats_read(kStatsTypeEcn, rec->npu_id, hdl, pair_words, 0, 1); rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "%s srm_dnx_dpc_stats_read failed for ECN ifh 0x%xnpu_id %d rc:%d (%s)", __func__,
              rec->ifh, rec->npu_id, rc, cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_read, rec->npu_id, rec->ifh, rc);
    return;
  }
  class_info_stats *since = nullptr, *cum = nullptr;
  if (dpa_qosea_class_stats_blocks(cls, &since, &cum) != 0) return;
  const uint64_t pkts = pair_words[1], bytes = pair_words[0];
  // There is one pair of counts for the queue, and the same pair goes into all three groups;
  // adding the groups together would count the traffic three times. The cumulative value must grow
  // before the since-clear one is overwritten, as that holds the previous reading.
  for (int g = 0; g < 3; g++) {
    grow(cum->wred[g].w4_pkts, pkts, since->wred[g].w4_pkts);
    grow(cum->wred[g].w5_bytes, bytes, since->wred[g].w5_bytes);
    since->wred[g].w4_pkts = pkts;
    since->wred[g].w5_bytes = bytes;
  }
}
