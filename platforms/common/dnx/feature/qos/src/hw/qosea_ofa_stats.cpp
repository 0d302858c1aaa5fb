// NPU statistics objects: the policer statistics key of a class, and on platforms whose resource manager is in the
// SDK the match, policer and VOQ statistics objects. The object keeps the live counters and a baseline per counter;
// a clear stores the live values as the baseline and a read reports live minus baseline. Every call works on
// local client objects and releases them before it returns.
#include <string.h>

#include <algorithm>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_stats_common.h"
#include "qosea_tp.h"

namespace {

// Reads and clears match, policer and VOQ counters through client objects, and turns them into
// per-class statistics. Match and policer results go into two blocks owned by the class:
// since-clear values, measured against the stored baseline, and cumulative ones. A policer reading
// passes through three steps: six numbers by colour, then conform, exceed and violate by policer
// type, then transmitted or dropped by the configured actions. VOQ results are added to the
// caller's records instead, over one or all NPUs. The policer key functions only edit the class
// record and touch no statistics object.
constexpr uint8_t kEveryNpu = 9;
// Bit of a class's mqc_action that says it polices; classes without it get no colour counts.
constexpr uint32_t kActionPolice = 0x20;
constexpr uint32_t kVoqCounters = SRM_VOQ_COUNTERS;

// Owners of the client objects of one call.
using matchstats_ptr = ofa::object<dpa_qosmatchstats>;
using policerstats_ptr = ofa::object<dpa_policerstats>;
using tmportstats_ptr = ofa::object<dpa_tmportstats>;

// The ul_ifh handle wins when it is set. Create, clear and read must name the same interface, or
// they reach different objects.
uint32_t target_ifh(const if_qos *r) { return r->ul_ifh != 0 ? r->ul_ifh : r->ifh; }

// Only classes without a policer have a match counter: 8 classes with 3 policers give 5. More
// policers than classes gives 0 instead of an unsigned wrap.
uint32_t match_counters(const if_qos *r) { return r->num_classes > r->num_policer ? r->num_classes - r->num_policer : 0; }

// An all-policed policy has no match counter, but its object is still named and cleared.
matchstats_ptr match_object(uint32_t counters, uint8_t npu, uint32_t ifh, uint32_t direction) {
  matchstats_ptr o(std::max<uint32_t>(counters, 1));
  if (!o) return o;
  dpa_qosmatchstats_key k{};
  // The NPU sits in the upper 32 bits and the interface in the lower: NPU 2 with 0x1c0 gives
  // 0x2000001c0. The cast must come before the shift, which would otherwise exceed the width of an
  // int.
  k.npu_ifh = (static_cast<uint64_t>(npu) << 32) | ifh;
  k.direction = direction;
  dpa_qosmatchstats_set_key(o.get(), k);
  return o;
}

// A policed class has its policer statistics record in its own class record: the policer id its slot points at,
// then the key. Writes never go through the slot itself.
static_assert(offsetof(class_info, pol_stats_key) - offsetof(class_info, policer_id) ==
                  offsetof(dpa_qosea_policer_stats_rec, key),
              "policer statistics record inside the class record");
dpa_qosea_policer_stats_rec *policer_rec(class_info *c) {
  // A null slot means the class has no policer, and callers refuse or skip it. The cast holds only
  // while the assertion above does.
  return c->policer_id_slot == nullptr ? nullptr : reinterpret_cast<dpa_qosea_policer_stats_rec *>(&c->policer_id);
}

// Since-clear timestamp: a later or equal one replaces it. Cumulative: a later one replaces it, an earlier one
// zeroes it.
void ts_since_clear(uint64_t &kept, uint64_t ts) {
  if (ts >= kept) kept = ts;
}
void ts_cumulative(uint64_t &kept, uint64_t ts) { kept = ts > kept ? ts : 0; }

// Grows a cumulative counter by the change of its since-clear value; a since-clear value that went down (the
// hardware was cleared) counts from zero.
void grow_by_since_clear(uint64_t &cum, uint64_t old_since, uint64_t new_since) {
  // With cum 1000 and an old value of 300, a new value of 350 gives 1050, while a new value of 40
  // gives 1040.
  cum += new_since >= old_since ? new_since - old_since : new_since;
}

// A live value below the baseline reports 0 rather than wrapping to a huge number.
uint64_t live_minus_base(uint64_t live, uint64_t base) { return live >= base ? live - base : 0; }

}  // namespace

// Both blocks come from one allocation made on first use and kept in the class, so later calls
// return the same pointers. After a failed allocation the pointer stays null and the next call
// tries again. Either output may be null.
uint32_t dpa_qosea_class_stats_blocks(class_info *cls, class_info_stats **since_clear, class_info_stats **cumulative) {
  if (cls == nullptr) return QOSEA_NULL_POINTER;
  if (cls->stats_blocks == nullptr) {
    void *p = nullptr;
    if (const int rc = dpa_qosea_shmwin_alloc(&p, 2 * sizeof(class_info_stats)); rc != 0)
      return static_cast<uint32_t>(rc);
    cls->stats_blocks = static_cast<class_info_stats *>(p);
  }
  if (since_clear != nullptr) *since_clear = &cls->stats_blocks[0];
  if (cumulative != nullptr) *cumulative = &cls->stats_blocks[1];
  return 0;
}

// Builds the key under which the class's policer counters are found. The policer id, and on NPUs
// that are not TCAM based the policer index and stats_base, must be set before this runs, since
// the counter id is derived from them.
uint32_t dpa_qosea_fill_policer_stats_key(if_qos *rec, class_info *cls) {
  dpa_qosea_policer_stats_rec *p = (rec != nullptr && cls != nullptr) ? policer_rec(cls) : nullptr;
  if (p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos %p class_info %p", (void *)rec, (void *)cls);
    QOSEA_TRC_ERR(qosea::tp::stats_err_queue_stats_alloc, __LINE__, rec, cls);
    return QOSEA_NULL_POINTER;
  }
  const uint32_t tgt = target_ifh(rec);
  QOSEA_DBG(ACTION, __LINE__, "tgt_ifh 0x%x, spi_id 0x%lx: Allocating policer stats for class %s policer ID %u", tgt,
            (unsigned long)rec->spi_id, cls->class_name, p->policer_id);
  // Clearing first matters because just one of spi_id and tgt_ifh is set below; the other must
  // read 0 and not keep an earlier value.
  memset(&p->key, 0, sizeof p->key);
  p->key.stats_type = SRM_TYPE_POLICER;
  if (rec->spi_id != 0)
    p->key.spi_id = rec->spi_id;
  else
    p->key.tgt_ifh = tgt;
  p->key.npu_id = rec->npu_id;
  if (dpa_qosea_is_tcam_based_npu()) {
    // A zero class-map maximum would divide by zero; the policer id then is the counter id.
    const uint32_t max = dpa_qosea_get_max_classmaps_per_policy(0);
    // The remainder brings the id into the range of one policy: id 70 with a maximum of 32 gives
    // counter 6.
    p->key.counter_id = max != 0 ? p->policer_id % max : p->policer_id;
  } else {
    // The index goes above the low 12 bits: index 3 with stats_base 0x45 gives 0x3045. A
    // stats_base of 0x1000 or more would run into the index bits.
    p->key.counter_id = (cls->policer_index << 12) | rec->stats_base;
  }
  return 0;
}

// Clears only the key; the policer id in front of it stays, so the key can be filled again.
extern "C" uint32_t dpa_qosea_unset_policer_stats_key(if_qos *rec, class_info *cls) {
  dpa_qosea_policer_stats_rec *p = (rec != nullptr && cls != nullptr) ? policer_rec(cls) : nullptr;
  if (p == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::stats_err_queue_stats_alloc, __LINE__, rec, cls);
    return QOSEA_NULL_POINTER;
  }
  memset(&p->key, 0, sizeof p->key);
  return 0;
}

namespace {

// Common body of create and delete. Both build the object from the same counters, NPU, interface
// and direction; delete needs nothing beyond the key, while create also fills in the attributes.
uint32_t match_stats_write(const dpa_qosea_match_stats_req *req, bool create) {
  if (req == nullptr) return QOSEA_NULL_POINTER;
  using point5 = qosea::trace_point<5>;
  const point5 point = create ? point5(qosea::tp::int_matchstats_create) : point5(qosea::tp::int_matchstats_delete);
  QOSEA_DBG(INT, __LINE__, "ifh 0x%x npu %d num_counter = %d", req->ifh, req->npu_id, (int)req->counters);
  // The same row is written again on success, so a single row in the trace marks an operation that
  // failed.
  qosea::trace_rows::write(point, __LINE__, req->ifh, req->npu_id, req->counters, req->direction);
  matchstats_ptr o = match_object(req->counters, req->npu_id, req->ifh, req->direction);
  if (!o) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_ctor failed");
    QOSEA_TRC_ERR(qosea::tp::int_err_matchstats_ctor, __LINE__, req->ifh);
    return QOSEA_NO_MEMORY;
  }
  uint32_t rc;
  if (create) {
    // The mask has one bit per NPU: NPU 2 gives 0x4. The constant is 64 bits wide, so npu_id must
    // stay below 64.
    dpa_qosmatchstats_set_npu_mask(o.get(), 1ull << req->npu_id);
    dpa_qosmatchstats_set_direction(o.get(), req->direction);
    dpa_qosmatchstats_set_npu_id(o.get(), req->npu_id);
    dpa_qosmatchstats_set_ifh(o.get(), req->ifh);
    rc = static_cast<uint32_t>(dpa_qosmatchstats_create(o.get()));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_create failed ifh 0x%x rc=%d err=%s", req->ifh, (int)rc,
                cerr_strerror(rc));
      QOSEA_STRC_ERR(qosea::tp::int_err_matchstats_create, __LINE__, req->ifh, cerr_strerror(rc));
      return rc;
    }
  } else {
    rc = static_cast<uint32_t>(dpa_qosmatchstats_delete(o.get()));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_delete failed ifh 0x%x rc=%d err=%s", req->ifh, (int)rc,
                cerr_strerror(rc));
      QOSEA_STRC_ERR(qosea::tp::int_err_matchstats_delete, __LINE__, req->ifh, cerr_strerror(rc));
      return rc;
    }
  }
  qosea::trace_rows::write(point, __LINE__, req->ifh, req->npu_id, req->counters, req->direction);
  return 0;
}

}  // namespace

uint32_t dpa_qosea_match_stats_create(const dpa_qosea_match_stats_req *req) { return match_stats_write(req, true); }

uint32_t dpa_qosea_match_stats_delete(const dpa_qosea_match_stats_req *req) { return match_stats_write(req, false); }

// Moves the baseline up to the present counts, leaving the live counters alone. Three objects keep
// the steps apart: one triggers the refresh, one holds the values read, one carries the new
// baseline. An error before the last update leaves the old baseline in force.
uint32_t dpa_qosea_ofa_match_stats_clear(if_qos *rec) {
  if (rec == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t n = match_counters(rec), ifh = target_ifh(rec);
  matchstats_ptr refresh = match_object(n, rec->npu_id, ifh, rec->direction);
  matchstats_ptr live = match_object(n, rec->npu_id, ifh, rec->direction);
  matchstats_ptr base = match_object(n, rec->npu_id, ifh, rec->direction);
  if (!refresh || !live || !base) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_ctor failed");
    return QOSEA_NO_MEMORY;
  }
  // The hardware counters into the database, then the database copy read back becomes the baseline.
  dpa_qosmatchstats_set_hw_update(refresh.get(), 1);
  uint32_t rc = static_cast<uint32_t>(dpa_qosmatchstats_update(refresh.get()));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "clear failed to update qosmatchstats obj ifh 0x%x, rc %d err %s", ifh, (int)rc,
              cerr_strerror(rc));
    return rc;
  }
  // The refresh above has just brought the database up to date, so this read takes that copy and
  // asks for no further hardware reading.
  dpa_qosmatchstats_set_db_oper(live.get(), DPA_DB_OPER_DB);
  dpa_qosmatchstats_set_hw_update(live.get(), 0);
  if ((rc = static_cast<uint32_t>(dpa_qosmatchstats_get(live.get()))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_get failed ifh 0x%x, rc %d err %s", ifh, (int)rc, cerr_strerror(rc));
    return rc;
  }
  // With no match counters the loop copies nothing, though the object still exists with one slot
  // and is updated.
  for (uint32_t i = 0; i < n; i++) {
    matchstats_val v{};
    dpa_qosmatchstats_get_matchstats_val_sdk(live.get(), i, &v);
    dpa_qosmatchstats_set_matchstats_val_kq(base.get(), i, v);
  }
  dpa_qosmatchstats_set_hw_update(base.get(), 0);
  if ((rc = static_cast<uint32_t>(dpa_qosmatchstats_update(base.get()))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "failed to update qosmatchstats obj2 ifh 0x%x, rc %d err %s", ifh, (int)rc,
              cerr_strerror(rc));
    return rc;
  }
  return 0;
}

// Reads the database copy only, so the numbers are as recent as its last refresh. With 500 live
// packets and a baseline of 200, the cumulative block gets 500 and the since-clear block 300.
uint32_t dpa_qosea_ofa_class_match_stats_read(if_qos *rec, class_info *cls, uint64_t *ts_out) {
  if (rec == nullptr || cls == nullptr) return QOSEA_NULL_POINTER;
  class_info_stats *since = nullptr, *cum = nullptr;
  uint32_t rc = dpa_qosea_class_stats_blocks(cls, &since, &cum);
  if (rc != 0) return rc;
  const uint32_t ifh = target_ifh(rec);
  matchstats_ptr o = match_object(match_counters(rec), rec->npu_id, ifh, rec->direction);
  if (!o) return QOSEA_NO_MEMORY;
  dpa_qosmatchstats_set_db_oper(o.get(), DPA_DB_OPER_DB);
  if ((rc = static_cast<uint32_t>(dpa_qosmatchstats_get(o.get()))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosmatchstats_get failed ifh 0x%x, rc %d err %s", ifh, (int)rc, cerr_strerror(rc));
    return rc;
  }
  matchstats_val live{}, base{};
  // For a class without a policer, meter_offset is its index among the match counters. Both values
  // are fetched before either block is written, so a failed read leaves the previous statistics in
  // place.
  if ((rc = static_cast<uint32_t>(dpa_qosmatchstats_get_matchstats_val_sdk(o.get(), cls->meter_offset, &live))) != 0 ||
      (rc = static_cast<uint32_t>(dpa_qosmatchstats_get_matchstats_val_kq(o.get(), cls->meter_offset, &base))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "class %s offset %d outside the match counters of ifh 0x%x", cls->class_name,
              cls->meter_offset, ifh);
    return rc;
  }
  QOSEA_DBG(STATS, __LINE__, "class %s offset %d, stats_val_sdk packets = %lu bytes = %lu stats_val_kq packets = %lu bytes = %lu",
            cls->class_name, cls->meter_offset, (unsigned long)live.packets, (unsigned long)live.bytes,
            (unsigned long)base.packets, (unsigned long)base.bytes);
  // The cumulative block takes the live counter itself, which a clear does not lower; only the
  // baseline moves.
  cum->tx_pkts = live.packets;
  cum->tx_bytes = live.bytes;
  since->tx_pkts = live_minus_base(live.packets, base.packets);
  since->tx_bytes = live_minus_base(live.bytes, base.bytes);
  uint64_t ts = 0;
  dpa_qosmatchstats_get_timestamp(o.get(), &ts);
  ts_cumulative(cum->queue_ts, ts);
  ts_since_clear(since->queue_ts, ts);
  if (ts_out != nullptr) *ts_out = ts;
  return 0;
}

// Gives the six counters since the last clear and, on request, moves the baseline. A non-null
// reading must have room for QOSEA_POLICER_READING_WORDS values; with a null one the call can
// serve just to clear.
uint32_t dpa_qosea_ofa_class_policer_stats_read(if_qos *rec, class_info *cls, uint64_t *reading, uint64_t *ts_out,
                                                uint32_t clear) {
  if (rec == nullptr || cls == nullptr) return QOSEA_NULL_POINTER;
  policerstats_ptr o;
  if (!o) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policerstats_ctor failed");
    return QOSEA_NO_MEMORY;
  }
  dpa_policerstats_key k{};
  // The SPI id names the policer when there is one, otherwise the interface handle does.
  k.id = rec->spi_id != 0 ? rec->spi_id : rec->ifh;
  k.npu = rec->npu_id;
  k.stats_type = SRM_TYPE_POLICER;
  k.offset = cls->meter_offset;
  dpa_policerstats_set_key(o.get(), k);
  uint32_t rc = static_cast<uint32_t>(dpa_policerstats_get(o.get()));
  if (rc != 0) {
    // The caller keeps what it had: nothing is written, and it learns why.
    QOSEA_DBG(ERR, __LINE__, "dpa_policerstats_get failed ifh 0x%x spi_id 0x%x class %s offset %d, rc %d err %s",
              rec->ifh, (unsigned)rec->spi_id, cls->class_name, cls->meter_offset, (int)rc, cerr_strerror(rc));
    QOSEA_DBG(STATS, __LINE__, "dpa_policerstats_get failed but ignored for class %s offset %d", cls->class_name,
              cls->meter_offset);
    return rc;
  }
  policerstats_val live{}, base{};
  dpa_policerstats_get_stats_val_sdk(o.get(), &live);
  dpa_policerstats_get_stats_val_kq(o.get(), &base);
  if (clear) {
    // The new baseline travels in an object of its own holding just the key and the live values.
    // The local base keeps the old baseline, so the reading below still reports the traffic up to
    // this clear.
    policerstats_ptr w;
    if (!w) return QOSEA_NO_MEMORY;
    dpa_policerstats_set_key(w.get(), k);
    // Without a hardware update the store changes the baseline alone.
    dpa_policerstats_set_hw_update(w.get(), 0);
    dpa_policerstats_set_stats_val_kq(w.get(), live);
    if ((rc = static_cast<uint32_t>(dpa_policerstats_update(w.get()))) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_policerstats_update failed ifh 0x%x spi_id 0x%lx class %s offset %d, rc %d err %s",
                rec->ifh, (unsigned long)rec->spi_id, cls->class_name, cls->meter_offset, (int)rc, cerr_strerror(rc));
      return rc;
    }
    QOSEA_DBG(STATS, __LINE__, "cleared policer stats fo class %s offset %d", cls->class_name, cls->meter_offset);
  }
  if (reading != nullptr) {
    // The order is green, yellow, red, with bytes before packets; colours_of picks the values by
    // these positions, so both must change together.
    const uint64_t l[QOSEA_POLICER_READING_WORDS] = {live.green_bytes,  live.green_packets, live.yellow_bytes,
                                                     live.yellow_packets, live.red_bytes,   live.red_packets};
    const uint64_t b[QOSEA_POLICER_READING_WORDS] = {base.green_bytes,  base.green_packets, base.yellow_bytes,
                                                     base.yellow_packets, base.red_bytes,   base.red_packets};
    for (uint32_t i = 0; i < QOSEA_POLICER_READING_WORDS; i++) reading[i] = live_minus_base(l[i], b[i]);
  }
  if (ts_out != nullptr) dpa_policerstats_get_timestamp(o.get(), ts_out);
  return 0;
}

namespace {

// The colours of one reading as the class's policer type counts them (bytes, packets each).
struct colours {
  uint64_t conform[2];
  uint64_t exceed[2];
  uint64_t violate[2];
};

// Takes the reading {100, 1, 200, 2, 300, 3}: types 1 to 3 give exceed 200/2 and violate 300/3.
// Type 0 has no violate colour, so red becomes exceed, 300/3, and yellow is not counted. Other
// types keep conform alone.
colours colours_of(const uint64_t *r, uint32_t policer_type) {
  colours c{};
  c.conform[0] = r[0];
  c.conform[1] = r[1];
  if (policer_type >= 1 && policer_type <= 3) {
    c.exceed[0] = r[2];
    c.exceed[1] = r[3];
    c.violate[0] = r[4];
    c.violate[1] = r[5];
  } else if (policer_type == 0) {
    c.exceed[0] = r[4];
    c.exceed[1] = r[5];
  }
  return c;
}

// Action values 1 (transmit) and 3 (mark) let a colour through; anything else drops it.
bool transmits(const class_info *c, int category) {
  const dpa_qosea_police_cat &cat = c->police_blk[category];
  // The first action of the category decides. A category with no action yields 0 and so counts as
  // a drop.
  const uint32_t a = cat.count != 0 ? cat.act[0].type : 0;
  return a == 1 || a == 3;
}

// Adds the colours into a block's colour counters and, by the class's actions, its transmitted or police-drop ones.
void add_colours(class_info_stats *s, const colours &k, const class_info *actions) {
  // The order must match the categories of police_blk, because the same index selects the colour
  // here and its action in transmits.
  const uint64_t *col[3] = {k.conform, k.exceed, k.violate};
  s->conform_bytes += k.conform[0];
  s->conform_pkts += k.conform[1];
  s->exceed_bytes += k.exceed[0];
  s->exceed_pkts += k.exceed[1];
  s->violate_bytes += k.violate[0];
  s->violate_pkts += k.violate[1];
  for (int i = 0; i < 3; i++) {
    if (transmits(actions, i)) {
      s->tx_bytes += col[i][0];
      s->tx_pkts += col[i][1];
    } else {
      s->police_drop_bytes += col[i][0];
      s->police_drop_pkts += col[i][1];
    }
  }
}

// The cumulative block grows by the change of the since-clear counters the reading rebuilt.
void grow_block(class_info_stats *cum, const class_info_stats &old_since, const class_info_stats &new_since) {
  // The blocks are walked as plain 64-bit words, so the first QOSEA_STATS_COUNTERS words must all
  // be counters. A field of another kind placed among them would be summed as one.
  const auto *o = reinterpret_cast<const uint64_t *>(&old_since);
  const auto *n = reinterpret_cast<const uint64_t *>(&new_since);
  auto *c = reinterpret_cast<uint64_t *>(cum);
  for (size_t i = 0; i < QOSEA_STATS_COUNTERS; i++) grow_by_since_clear(c[i], o[i], n[i]);
}

}  // namespace

// Credits one policer reading to the leaf and then to its parent. The leaf's since-clear block is
// rebuilt each time, whereas the parent blocks are only added to, so that several leaves can sum
// into them. The caller must therefore start them from zero for each round of leaves. Either
// parent block may be null.
void dpa_qosea_ofa_policer_stats_read(if_qos *rec, class_info *leaf, class_info_stats *parent_since_clear,
                                      class_info_stats *parent_cumulative) {
  if (rec == nullptr || leaf == nullptr) return;
  if (policer_rec(leaf) == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policer_info is NULL.");
    QOSEA_STRC_ERR(qosea::tp::stats_err_policer_info_null, __LINE__, leaf->class_name);
    return;
  }
  uint64_t reading[8] = {};
  uint64_t ts = 0;
  // This read never clears. On failure the function returns before touching any block, so the old
  // statistics remain.
  uint32_t rc = dpa_qosea_ofa_class_policer_stats_read(rec, leaf, reading, &ts, 0);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to read policer stats counters. offset %d err=%s", leaf->meter_offset,
              cerr_strerror(rc));
    QOSEA_STRC_ERR(qosea::tp::stats_err_policer_read, rec->ifh, rec->ul_ifh, leaf->class_name,
                   policer_rec(leaf)->policer_id, rc);
    return;
  }
  class_info_stats *since = nullptr, *cum = nullptr;
  if (dpa_qosea_class_stats_blocks(leaf, &since, &cum) != 0) return;
  ts_cumulative(cum->policer_ts, ts);
  ts_since_clear(since->policer_ts, ts);
  const uint32_t max_depth = dpa_qosea_oper_context_get()->board.max_depth_supported;
  // At most leaf and parent are visited. A board depth of 1 limits the walk to the leaf, and a
  // depth of 0 is taken as 2.
  const uint32_t levels = std::min<uint32_t>(2, max_depth != 0 ? max_depth : 2);
  class_info *c = leaf;
  for (uint32_t level = 0; level < levels && c != nullptr; level++, c = c->parent) {
    // A class id beyond the policy's class count ends the walk, so no higher level is credited
    // either.
    if (c->class_id > rec->num_classes) {
      QOSEA_DBG(ERR, __LINE__, "Invalid class_id %u class %s ", c->class_id, c->class_name);
      QOSEA_STRC_ERR(qosea::tp::stats_err_invalid_class_id, __LINE__, rec->ifh, rec->ul_ifh, c->class_id,
                     c->class_name);
      return;
    }
    const bool policed = (c->mqc_action & kActionPolice) != 0;
    // Each level reads the same six numbers by its own policer type, so a colour may be violate in
    // the leaf and exceed in the parent.
    const colours k = colours_of(reading, c->rates.policer_type);
    if (level == 0) {
      // The old values are saved before the zeroing because the cumulative block grows by the
      // difference between them and the rebuilt ones.
      const class_info_stats old = *since;
      zero_counters(since);
      // An unpoliced leaf ends with zero since-clear counters and an unchanged cumulative block,
      // and the walk still goes on to the parent.
      if (!policed) continue;
      add_colours(since, k, c);
      grow_block(cum, old, *since);
      continue;
    }
    if (!policed) continue;
    if (parent_since_clear != nullptr) {
      add_colours(parent_since_clear, k, c);
      ts_since_clear(parent_since_clear->policer_ts, ts);
    }
    if (parent_cumulative != nullptr) {
      add_colours(parent_cumulative, k, c);
      ts_since_clear(parent_cumulative->policer_ts, ts);
    }
  }
}

// Adds the counts since the last clear to records, which the caller must zero beforehand unless it
// wants a running sum. An NPU whose refresh or read fails is skipped without an error, so a return
// of 0 does not prove that each NPU contributed.
uint32_t dpa_qosea_ofa_voq_stats_read(uint32_t voq_id, uint8_t npu, uint8_t core, dpa_qosea_voq_raw_stats *records,
                                      uint32_t clear, uint32_t refresh, uint64_t *ts_out) {
  // A group size of 0 would divide by zero: it counts as 1.
  uint32_t grp = std::max<uint32_t>(dpa_qosea_get_counter_grp_size(), 1);
  const uint32_t last_rsvd = dpa_qosea_get_last_rsvd_voq();
  uint32_t queues = dpa_qosea_get_queues_per_intf();
  // Reserved VOQs are read ungrouped: one queue per set and all sets of the object.
  if (voq_id <= last_rsvd) {
    queues = QOSEA_VOQ_SETS;
    grp = 1;
  }
  uint32_t first = npu, last = npu;
  // NPU value 9 stands for all of them: a maximum of 4 visits NPUs 0 to 3, with core forced to 0.
  // An unknown maximum of 0 leaves just NPU 0.
  if (npu == kEveryNpu) {
    first = 0;
    const uint32_t max = syspro_config_get_max_num_npus();
    last = max != 0 ? max - 1 : 0;
    core = 0;
  }
  uint32_t result = 0;
  for (uint32_t n = first; n <= last; n++) {
    tmportstats_ptr o;
    if (!o) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmportstats_ctor() failed");
      return QOSEA_NO_MEMORY;
    }
    dpa_tmportstats_init(o.get());
    const dpa_tmportstats_key k{voq_id, SRM_TYPE_VOQ, n, core};
    dpa_tmportstats_set_key(o.get(), k);
    // With refresh the hardware counters are pulled in before the read; without it the database
    // copy is read as it is.
    if (refresh) {
      dpa_tmportstats_set_hw_update(o.get(), 1);
      if (dpa_tmportstats_update(o.get()) != 0) continue;
    } else {
      dpa_tmportstats_set_db_oper(o.get(), DPA_DB_OPER_DB);
    }
    if (dpa_tmportstats_get(o.get()) != 0) continue;
    // Over several NPUs the caller ends up with the timestamp of the last one read.
    if (ts_out != nullptr) dpa_tmportstats_get_timestamp(o.get(), ts_out);
    uint64_t live[QOSEA_VOQ_SETS * kVoqCounters], base[QOSEA_VOQ_SETS * kVoqCounters];
    for (uint32_t i = 0; i < QOSEA_VOQ_SETS * kVoqCounters; i++) {
      // The getters' return codes are ignored, so the zeros make an unread counter count as 0 and
      // not as stack content.
      live[i] = base[i] = 0;
      dpa_tmportstats_get_stats_val_sdk(o.get(), i, &live[i]);
      dpa_tmportstats_get_stats_val_kq_ea(o.get(), i, &base[i]);
    }
    // A group larger than the queue count leaves no whole set, so this NPU adds nothing.
    if (grp > queues) continue;
    // Queues of one group share a set: 8 queues in groups of 2 use 4 sets.
    const uint32_t sets = std::max<uint32_t>(1, queues / grp);
    bool credited[QOSEA_VOQ_SETS] = {};
    for (uint32_t s = 0; s < sets; s++) {
      // Live values come from set s, while baseline and record use set e. With 4 queues in groups
      // of 1, sets 0 to 3 map to 0, 5, 6 and 7. With 6 queues, set 2 would map to 8 and is passed
      // over below.
      const uint32_t e = (s > 0 && queues != QOSEA_VOQ_SETS && grp != 2) ? s + queues : s;
      if (s >= QOSEA_VOQ_SETS || e >= QOSEA_VOQ_SETS) {
        // A platform value that names a set past the eight the object holds: nothing is written there.
        QOSEA_TRC_ERR(qosea::tp::stats_err_ofa_voq_stats_read, __LINE__, n, voq_id);
        continue;
      }
      credited[e] = true;
      uint64_t delta[4];
      for (uint32_t c = 0; c < 4; c++) {
        const uint64_t l = live[s * kVoqCounters + c];
        uint64_t &b = base[e * kVoqCounters + c];
        // A live value below its baseline is taken as a restarted counter, and all of it counts:
        // live 40 with baseline 900 gives 40, where live_minus_base would give 0.
        if (l < b) {
          b = l;
          delta[c] = l;
        } else {
          delta[c] = l - b;
        }
      }
      if (records != nullptr) {
        // The four counters of a set are transmitted bytes and packets, then dropped bytes and
        // packets. Adding rather than assigning sums the NPUs.
        records[e].tx_bytes += delta[0];
        records[e].tx_pkts += delta[1];
        records[e].drop_bytes += delta[2];
        records[e].drop_pkts += delta[3];
      }
      // The baseline is first changed in the local array, after the deltas are taken, so the
      // records still include the traffic up to this clear.
      if (clear)
        for (uint32_t c = 0; c < 4; c++) base[e * kVoqCounters + c] = live[s * kVoqCounters + c];
    }
    if (!clear) continue;
    bool any = false;
    for (bool c : credited) any = any || c;
    // If no set was counted there is no new baseline, and the stored one is not rewritten.
    if (!any) continue;
    tmportstats_ptr w;
    if (!w) return QOSEA_NO_MEMORY;
    dpa_tmportstats_set_key(w.get(), k);
    dpa_tmportstats_set_hw_update(w.get(), 0);
    // All slots are written, not just the cleared ones. The others carry the baseline read
    // earlier, which keeps their values from being lost in this fresh object.
    for (uint32_t i = 0; i < QOSEA_VOQ_SETS * kVoqCounters; i++) dpa_tmportstats_set_stats_val_kq_ea(w.get(), i, base[i]);
    if (const int rc = dpa_tmportstats_update(w.get()); rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmportstats_update failed npu %u voq %u rc %s", n, voq_id,
                cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ofa_voq_stats_read, __LINE__, n, voq_id);
      // The loop goes on to the remaining NPUs; if several stores fail, the code of the last one
      // is returned.
      result = static_cast<uint32_t>(rc);
    }
  }
  return result;
}
