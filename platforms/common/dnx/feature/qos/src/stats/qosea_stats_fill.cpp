// The statistics of one interface for a request: every instance (local NPUs, remote nodes) added into one array
// of class records, then handed out raw or as the QoS client library's statistics bag built by its class walk;
// and the clear of one interface over the same instances.
#include "qosea_stats_fill.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"
#include "hostos/sysdb/sysdb.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_dpc.h"
#include "qosea_remote_stats.h"
#include "qosea_scol.h"
#include "qosea_tp.h"

namespace {

// Answers statistics and clear requests for one interface. A statistics request allocates a zeroed
// array of class records, lets per-instance callbacks add into it through gather_ctx, and then
// copies the array out or has the client library walk the policy's classes to build a bag. The
// walk shares one context whose class_id moves on after each finished class, so the walk has to
// visit classes in the order of the records. A clear request runs the same instance walks with
// clearing callbacks. The class bag's parts are allocated during the walk and stay attached to it,
// while the record array is freed before the request returns.
constexpr uint64_t kFlagsEgress = 0x580000, kFlagsIngress = 0x582000;
constexpr uint64_t kFlagsEcn = 0x706ull << 16, kFlagsWred = 0xc06ull << 16;
constexpr uint64_t kFlagNotPlain = 1ull << 22;
constexpr uint32_t kUnitBytes = 1, kUnitMs = 12;
constexpr size_t kWredNameLen = sizeof(cbag_wred_stats::name);

// Action types of the policy library that the bag walk tells apart.
constexpr uint32_t kActMarkAll = 2, kActWred = 4, kActPolice = 46, kActService = 48;
// These types lead to one queue record per class, however many of them the class carries.
bool queuing_action(uint32_t t) { return t == 6 || t == 8 || t == 9 || t == 23 || t == 47; }

// The command code's scope: 0 with *member for a bundle-member request, or the refusal.
uint32_t fill_scope(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t code, uint32_t *member) {
  *member = 0;
  // The SPI bundle-member code leaves *member at 0, so for it a nonzero ul_ifh alone decides
  // whether the request is aimed at the underlying interface.
  switch (code) {
    case QOSEA_STATS_CMD_RAW:
      return 0;
    case QOSEA_STATS_CMD_INTF:
    case QOSEA_STATS_CMD_VLAN:
      QOSEA_DBG(STATS, __LINE__, "Retrieving stats on physical/vlan: ifh 0x%x", ifh);
      return 0;
    case QOSEA_STATS_CMD_SPI_VLAN:
      QOSEA_DBG(STATS, __LINE__, "Retrieving stats on SPI vlan: ifh 0x%x ul_ifh 0x%x", ifh, ul_ifh);
      return 0;
    case QOSEA_STATS_CMD_SPI_BNDL_MBR:
      QOSEA_DBG(STATS, __LINE__, "Retrieving stats on SPI bundle-member: ifh 0x%x ul_ifh 0x%x", ifh, ul_ifh);
      return 0;
    case QOSEA_STATS_CMD_BNDL:
      QOSEA_DBG(STATS, __LINE__, "Retrieving stats on bundle/bundle-vlan: ifh 0x%x", ifh);
      return 0;
    default:
      break;
  }
  // Members are reported for egress alone; an ingress request is refused here, before the record
  // array is allocated.
  if (code == QOSEA_STATS_CMD_BNDL_MBR || code == QOSEA_STATS_CMD_BNDL_MBR2) {
    if (direction == kEgress) {
      QOSEA_DBG(STATS, __LINE__, "Retrieving stats on bundle member ifh 0x%x ul_ifh 0x%x", ifh, ul_ifh);
      *member = 1;
      return 0;
    }
    QOSEA_DBG(ERR, __LINE__, "Per-member stats supported only for an egress policy (ul_ifh 0x%x)", ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::stats_err_fill_member_ingress, ul_ifh);
    return QOSEA_UNSUPPORTED_REQ;
  }
  QOSEA_DBG(ERR, __LINE__, "Unknown command code %u", code);
  QOSEA_TRC_ERR(qosea::tp::stats_err_fill_unknown_cmd, code);
  return QOSEA_UNSUPPORTED_REQ;
}

// Encodes a zeroed bag, so that a request with nothing to report still gets a bag and a length
// instead of an error. The result is the encoder's own code.
uint32_t empty_bag(void **bag, uint32_t *bag_len) {
  qos_stats_bag zero;
  memset(&zero, 0, sizeof zero);
  const int rc = bag_encode(bag, bag_len, &zero, qos_client_stats_bag_desc());
  return static_cast<uint32_t>(rc);
}

// The gather over the instances the request names.
uint32_t gather(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_local, uint32_t bundle,
                const char *pname, gather_ctx *g) {
  uint32_t err = 0;
  // A request aimed at an underlying interface skips the bundle branch and reads one side, local
  // or remote. A bundle can have instances on both sides, so its local and remote passes add into
  // the same records.
  if (g->use_ul_ifh == 0) {
    if (bundle != 0) {
      g->is_bundle = 1;
      if (is_local != 0) {
        err = dpa_qosea_stats_intf_manage(ifh, ul_ifh, direction, dpa_qosea_copy_stats_from_interface, pname, g);
        if (err != 0) return err;
      }
      // Remote nodes are asked for egress only; an ingress bundle is complete after the local
      // pass.
      if (direction == kEgress) {
        err = dpa_qosea_remote_stats_intf_manage(ifh, ul_ifh, direction, dpa_qosea_copy_stats_from_remote_interface,
                                                 pname, g);
        if (err != 0) return err;
        // Still 0 after both passes means that no instance supplied any classes, which is answered
        // as a missing member rather than as zero counters.
        if (g->num_classes == 0) {
          QOSEA_DBG(ERR, __LINE__, "Remote Interface 0x%x not exist", ifh);
          return QOSEA_NO_MBR_IF_QOS;
        }
      }
      return 0;
    }
  }
  // Outside a bundle, is_local picks exactly one side. An ingress request that is not local reads
  // nothing and returns 0; policy_data then stays null and the caller answers QOSEA_STATS_NO_PMAP.
  if (is_local != 0) return dpa_qosea_stats_intf_manage(ifh, ul_ifh, direction, dpa_qosea_copy_stats_from_interface,
                                                        pname, g);
  if (direction == kEgress)
    return dpa_qosea_remote_stats_intf_manage(ifh, ul_ifh, direction, dpa_qosea_copy_stats_from_remote_interface,
                                              pname, g);
  return 0;
}

uint32_t build_bag(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, gather_ctx *g, void **bag, uint32_t *bag_len) {
  if (g->copy_enabled == 0) return empty_bag(bag, bag_len);
  // The key names the interface the policy is looked up by: the underlying one when use_ul_ifh is
  // set, otherwise ifh, with the direction reduced to 1 for egress and 0 for the rest.
  struct {
    uint32_t ifh;
    uint32_t egress;
  } key{g->use_ul_ifh != 0 ? ul_ifh : ifh, direction == kEgress ? 1u : 0u};
  dpa_qosea_stats_walk_ctx w{ifh, ul_ifh, g->platform_stats, 1, g->num_classes, g->use_ul_ifh, 0, 0, direction};
  const int rc = qos_client_stats_do_for_all_classes_2(g->policy_data, &key, dpa_qosea_common_fill_class_stats_sol,
                                                       dpa_qosea_common_fill_class_stats,
                                                       dpa_qosea_common_fill_class_stats_eol, bag, bag_len, &w);
  QOSEA_DBG(STATS, __LINE__, "Timestamp sent to PI is %lu", (unsigned long)w.reported_ts);
  return static_cast<uint32_t>(rc);
}

// Stops at 0 instead of wrapping: 5 less 7 gives 0, where plain unsigned subtraction would give a
// huge count.
uint64_t sat_sub(uint64_t a, uint64_t b) { return a >= b ? a - b : 0; }

}  // namespace

// Turns a byte limit into the time needed to drain it: 125000 bytes at a class_word of 1000 is
// 1000000 / 1000 = 1000 ms. The product is formed in 64 bits because 536870912 bytes times 8 no
// longer fits in 32. A class_word of 0 gives 0 instead of a division by zero, and larger results
// stop at UINT32_MAX.
uint32_t qosea_stats_qlimit_ms(uint32_t limit_bytes, uint32_t class_word) {
  if (class_word == 0) return 0;
  const uint64_t v = static_cast<uint64_t>(limit_bytes) * 8 / class_word;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The meaning of out depends on cmd_code. For the raw code it is a buffer that must hold
// qosea_stats_class_slots() records; for the other codes it is a void ** that receives the bag,
// with its length in *bag_len.
uint32_t dpa_qosea_common_fill_stats(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                     uint32_t cmd_code, uint32_t is_local, uint32_t *bag_len, void *out,
                                     uint32_t counter_set, const char *policy_name) {
  uint32_t member = 0;
  uint32_t err = fill_scope(ifh, ul_ifh, direction, cmd_code, &member);
  if (err != 0) return err;
  // bag_len may be null for the raw code, which has no length to report.
  if (out == nullptr || (cmd_code != QOSEA_STATS_CMD_RAW && bag_len == nullptr)) return QOSEA_INVALID_INPUT;
  const uint32_t slots = qosea_stats_class_slots();
  auto *stats = static_cast<platform_stats_entry *>(calloc(slots, sizeof(platform_stats_entry)));
  if (stats == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "platform stats is null. stats memory allocation failed for %u classes", slots - 1);
    QOSEA_TRC_ERR(qosea::tp::stats_err_fill_alloc, slots - 1);
    return QOSEA_NO_MEMORY;
  }
  // Either a nonzero ul_ifh or a bundle-member code aims the request at the underlying interface.
  gather_ctx g{stats, (ul_ifh != 0 || member != 0) ? 1u : 0u, 0, 0, nullptr, counter_set, 1, nullptr};
  void **bag = static_cast<void **>(out);
  uint32_t bundle = 0;
  // Skipped for an underlying interface, so bundle stays 0 there and gather takes its single-side
  // path.
  if (g.use_ul_ifh == 0) err = dpa_qosea_pm_is_bundle(ifh, &bundle);
  // With cem_ifh set and no bundle, the answer is an empty bag and no instance is read. The raw
  // code is excluded because its out is a record buffer, not a bag pointer.
  if (err == 0 && bundle == 0 && cem_ifh != 0 && cmd_code != QOSEA_STATS_CMD_RAW) {
    free(stats);
    return empty_bag(bag, bag_len);
  }
  if (err == 0) err = gather(ifh, ul_ifh, direction, is_local, bundle, policy_name, &g);
  // gather can succeed without reaching an instance, and a null policy handle shows it. The test
  // also covers the raw code, so the caller's buffer is left untouched in that case.
  if (err == 0 && g.policy_data == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ul_ifh 0x%x is_local %u cmd_code %u : the policy-map handle is NULL", ifh,
              ul_ifh, is_local, cmd_code);
    QOSEA_TRC_ERR(qosea::tp::stats_err_fill_no_pmap, ifh, ul_ifh, is_local, cmd_code);
    err = QOSEA_STATS_NO_PMAP;
  }
  // The whole array is copied, including the slots no instance added to, which are still zero from
  // calloc.
  if (err == 0 && cmd_code == QOSEA_STATS_CMD_RAW) {
    memcpy(out, stats, static_cast<size_t>(slots) * sizeof(platform_stats_entry));
  } else if (err == 0) {
    err = build_bag(ifh, ul_ifh, direction, &g, bag, bag_len);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ul_ifh 0x%x Unable to build bag from platform stats. Error: %s", ifh, ul_ifh,
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::stats_err_fill_bag, ifh, ul_ifh, err);
    }
  }
  free(stats);
  return err;
}

// ---- The bag walk ----

int dpa_qosea_common_fill_class_stats_sol(plwkr_walk_stack_t *, uint32_t, void *) {
  QOSEA_DBG(STATS, __LINE__, "Entering dpa_qosea_common_fill_class_stats_sol \n");
  return 0;
}

int dpa_qosea_common_fill_class_stats_eol(plwkr_walk_stack_t *, uint32_t depth, void *arg) {
  auto *a = static_cast<qos_stats_walk_arg *>(arg);
  auto *w = a != nullptr ? static_cast<dpa_qosea_stats_walk_ctx *>(a->ctx) : nullptr;
  // The bag has one timestamp, written at the end of the outermost level. Without timestamp
  // support the field is left as it is.
  if (w == nullptr || depth != 0 || syspro_qosea_get_is_timestamp_supported() == 0) return 0;
  // When no class carried a timestamp, the wall clock stands in, divided down from nanoseconds to
  // microseconds: 5000000 ns becomes 5000.
  w->reported_ts = w->min_ts != 0 ? w->min_ts : hostos_clock_wall_ns() / 1000;
  if (a->bag != nullptr) a->bag->timestamp = w->reported_ts;
  QOSEA_DBG(RATE, __LINE__, "Stats EOL: Hardware Timestamp populated atdepth %lu is %lu", (unsigned long)depth,
            (unsigned long)w->reported_ts);
  return 0;
}

namespace {

// The WRED entries of a random-detect action: one per profile with match values, and the default.
uint32_t wred_entries(qos_stats_bag_class *cbag, const class_info_stats *s, const plwkr_wred_data_t *wd) {
  // Starts at 1 for the default entry. Three curves, one of them without ranges, give 3: two
  // profiles and the default. dpa_qosea_common_copy_wred_stats must skip curves by the same
  // range_count test, or it would write past this array.
  uint32_t n = 1;
  for (uint32_t i = 0; wd != nullptr && wd->curves != nullptr && i < wd->count; i++)
    if (wd->curves[i].range_count != 0) n++;
  if (cbag->wred != nullptr) return 0;  // one WRED action per class is reported
  cbag->wred = static_cast<cbag_wred_stats *>(calloc(n, sizeof(cbag_wred_stats)));
  if (cbag->wred == nullptr) return QOSEA_NO_MEMORY;
  cbag->wred_count = n;
  dpa_qosea_common_copy_wred_stats(s, cbag->wred, wd);
  return 0;
}

uint32_t add_queue(qos_stats_bag_class *cbag, const platform_stats_entry *e) {
  // The first record stays: a second queuing action in the class neither replaces it nor leaks it.
  if (cbag->queue != nullptr) return 0;
  cbag->queue = static_cast<cbag_queue_stats *>(calloc(1, sizeof(cbag_queue_stats)));
  if (cbag->queue == nullptr) return QOSEA_NO_MEMORY;
  cbag->queue_count = 1;
  dpa_qosea_common_copy_queue_stats(e, cbag->queue);
  return 0;
}

uint32_t add_police(qos_stats_bag_class *cbag, const class_info_stats *s) {
  // As with the queue, further police actions in the class leave the first record in place.
  if (cbag->police != nullptr) return 0;
  cbag->police = static_cast<cbag_police_stats *>(calloc(1, sizeof(cbag_police_stats)));
  if (cbag->police == nullptr) return QOSEA_NO_MEMORY;
  cbag->police_count = 1;
  dpa_qosea_common_copy_police_stats(s, cbag->police);
  return 0;
}

bool wred_reported(uint16_t action_flags) {
  // An action flagged for ECN depends on the ECN marking switch alone; WRED support is not
  // consulted for it.
  if ((action_flags & PLWKR_ACTION_FLAG_ECN) != 0) return dpa_is_ecn_marking_stats_enabled() != 0;
  return dpa_qosea_common_is_wred_supported() || (platform_is_npu_in_native_mode() && dpa_is_wred_stats_enabled());
}

}  // namespace

// Fills one class bag from the record at class_id. A nonzero return is a failure: class_id then
// stays where it was, and the parts allocated so far remain attached to the bag.
int dpa_qosea_common_fill_class_stats(plwkr_walk_stack_t *stack, uint32_t depth, void *arg) {
  auto *a = static_cast<qos_stats_walk_arg *>(arg);
  qos_stats_bag_class *cbag = a != nullptr ? a->cbag : nullptr;
  auto *w = a != nullptr ? static_cast<dpa_qosea_stats_walk_ctx *>(a->ctx) : nullptr;
  if (cbag == nullptr || w == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) {
    QOSEA_DBG(ERR, __LINE__, "class bag is NULL");
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_bag_null);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  // The class count bounds the records; a policy with more classes than it had when gathered ends here.
  if (w->class_id >= w->num_classes || w->class_id >= qosea_stats_class_slots()) {
    QOSEA_DBG(ERR, __LINE__, "invalid class stats cid (%u)", w->class_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_bad_cid, w->class_id);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  const platform_stats_entry &e = w->platform_stats[w->class_id];
  const class_info_stats &s = e.stats;
  const bool egress = w->direction == kEgress;
  if (syspro_qosea_get_is_timestamp_supported() != 0) {
    const uint64_t ts = egress ? s.queue_ts : s.policer_ts;
    // Keeps the oldest timestamp and treats 0 as none. Classes reporting 0, 700, 500 and 0 in turn
    // leave min_ts at 0, 700, 500 and 500.
    if (w->min_ts == 0 || (ts != 0 && ts < w->min_ts)) w->min_ts = ts;
    QOSEA_DBG(RATE, __LINE__, "Hardware Timestamp for class-id %d at depth %dis %lu", (int)w->class_id, (int)depth,
              (unsigned long)ts);
  }
  void *cmap = stack->level[depth].cmap_hd;
  const char *name = cmap != nullptr ? plwkr_cmap_get_name(cmap, 0) : nullptr;
  if (name == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to get class name from policymgrwalk_stack[depth].chd %p", cmap);
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_no_name, cmap);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  // The bag gets its own heap copy, so the name does not depend on the class map staying around.
  cbag->class_name = strdup(name);
  if (cbag->class_name == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "cbag->class_name is NULL");
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_name_alloc);
    return static_cast<int>(QOSEA_NO_MEMORY);
  }
  cbag->class_default = plwkr_cmap_is_class_default(cmap, 0) != 0 ? 1 : 0;
  dpa_qosea_common_copy_gen_stats(&s, &cbag->gen);
  cbag->flags |= egress ? kFlagsEgress : kFlagsIngress;

  bool queued = false, service = false;
  uint32_t err = 0;
  void *act = nullptr;
  uint32_t type = 0, extra = 0;
  void *data = nullptr;
  // The action just returned is passed back as the cursor, with null to begin, and the loop ends
  // at the last action or at the first failed allocation.
  while (err == 0 &&
         (act = plwkr_pclass_get_next_paction_data(stack->level[depth].pclass_hd, act, 0, &type, &data, &extra)) !=
             nullptr) {
    if (type == kActMarkAll) {
      // An assignment, not an OR: it sets every bit except the lowest three. That covers all the
      // flag groups defined at the top, so flags added by later actions change nothing.
      if (egress && syspro_qosea_get_is_rm_in_sdk() != 0) cbag->flags = static_cast<uint64_t>(-8);
    } else if (type == kActWred) {
      const uint16_t aflags = static_cast<const plwkr_paction_t *>(act)->flags;
      // When reporting is off for this kind of action, the class gets neither the flag bits nor
      // the WRED entries, so the two stay consistent.
      if (wred_reported(aflags)) {
        cbag->flags |= (aflags & PLWKR_ACTION_FLAG_ECN) != 0 ? kFlagsEcn : kFlagsWred;
        err = wred_entries(cbag, &s, static_cast<const plwkr_wred_data_t *>(data));
      }
    } else if (queuing_action(type)) {
      queued = true;
      err = add_queue(cbag, &e);
    } else if (type == kActPolice) {
      err = add_police(cbag, &s);
    } else if (type == kActService) {
      service = true;
    }
  }
  // A class without a queuing action gets its queue record here. The writes to cbag->queue further
  // down rely on this: past the error check, the pointer is set in both cases.
  if (err == 0 && !queued) {
    err = add_queue(cbag, &e);
    if (service || cbag->class_default == 0) cbag->flags |= kFlagNotPlain;
  }
  if (err != 0) return static_cast<int>(err);
  uint32_t bundle = 0;
  // A failed lookup is logged and the class is still reported, with the queue id taken from its
  // record.
  if (dpa_qosea_ifh_is_bundle(w->ifh, &bundle) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_ifh_is_bundle failed ifh 0x%x", w->ifh);
  } else if (bundle != 0) {
    cbag->queue->queue_id = 0;
  }
  // At the top level, a class with a service action reports neither a queue id nor a hardware
  // limit of its own. Nested classes keep theirs.
  if (service && depth == 0) {
    cbag->queue->queue_id = 0;
    cbag->queue->hw_qlimit = 0;
  }
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x Class: %s", w->ifh, w->ul_ifh, name);
  QOSEA_DBG(STATS, __LINE__,
            "Match: %lu pkts (bag: %lu pkts), Match rate: %u (bag: %u), Drop: %lu pkts (bag: %lu pkts), Drop rate: "
            "%u (bag: %u), Tx: %lu pkts (bag: %lu pkts)",
            (unsigned long)s.match_pkts, (unsigned long)cbag->gen.match_pkts, s.tx_rate, cbag->gen.match_rate,
            (unsigned long)s.total_drop_pkts, (unsigned long)cbag->gen.total_drop_pkts,
            s.tail_drop_rate + s.police_drop_rate, cbag->gen.drop_rate, (unsigned long)s.tx_pkts,
            (unsigned long)cbag->gen.tx_pkts);
  // Moved on as the last step, so the next class visited, nested or not, reads the next record.
  w->class_id++;
  return 0;
}

// ---- Bag parts ----

void dpa_qosea_common_copy_gen_stats(const class_info_stats *s, cbag_gen_stats *g) {
  if (s == nullptr || g == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "invalid null arguments while copying queue stats: class_info_stats %p cbag_gen_stats %p",
              (const void *)s, (void *)g);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_gen_null, s, g);
    return;
  }
  g->tx_pkts = s->tx_pkts;
  g->tx_bytes = s->tx_bytes;
  g->total_drop_pkts = s->total_drop_pkts;
  g->total_drop_bytes = s->total_drop_bytes;
  // Both drop kinds count as drops, and the match rate is what was sent plus what was dropped: a
  // tx rate of 90 with tail drops at 7 and police drops at 3 gives a drop rate of 10 and a match
  // rate of 100.
  g->drop_rate = s->police_drop_rate + s->tail_drop_rate;
  g->match_rate = s->tx_rate + s->tail_drop_rate + s->police_drop_rate;
  g->tx_rate = s->tx_rate;
  g->match_pkts = s->match_pkts;
  g->match_bytes = s->match_bytes;
}

void dpa_qosea_common_copy_queue_stats(const platform_stats_entry *e, cbag_queue_stats *q) {
  if (e == nullptr || q == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "invalid null arguments while copying queue stats: stats %p cbag_queue_stats %p",
              (const void *)e, (void *)q);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_queue_null, e, q);
    return;
  }
  const class_info_stats &s = e->stats;
  q->queue_id = static_cast<uint32_t>(e->voq);
  q->tail_drop_pkts = s.tail_drop_pkts;
  q->tail_drop_bytes = s.tail_drop_bytes;
  // The second limit never shows above the first.
  const uint32_t limits[3] = {s.qlimit_first, s.qlimit_second > s.qlimit_first ? s.qlimit_first : s.qlimit_second,
                              s.qlimit_third};
  for (int i = 0; i < 3; i++) {
    // Each limit goes out twice, in bytes and as milliseconds at the class's class_word; the time
    // is 0 when class_word is 0.
    q->qlimit[i].count = 2;
    q->qlimit[i].limit[0] = {limits[i], kUnitBytes};
    q->qlimit[i].limit[1] = {qosea_stats_qlimit_ms(limits[i], e->class_word), kUnitMs};
  }
  q->hw_qlimit = s.qlimit_hw;
}

void dpa_qosea_common_copy_police_stats(const class_info_stats *s, cbag_police_stats *p) {
  if (s == nullptr || p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Null arguments passed while copying police stats stats %p, cbag_plc_stats_ptr %p",
              (const void *)s, (void *)p);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_police_null, s, p);
    return;
  }
  // The position in this list is the meaning of each entry in p->counters, since the copy is by
  // bytes. Reordering it would mislabel counters without any compile error, and counters must have
  // room for ten 64-bit values.
  const uint64_t src[10] = {s->police_drop_pkts,       s->police_drop_bytes, s->conform_pkts, s->conform_bytes,
                            s->exceed_pkts,            s->exceed_bytes,      s->violate_pkts, s->violate_bytes,
                            s->parent_police_drop_pkts, s->parent_police_drop_bytes};
  memcpy(p->counters, src, sizeof src);
  p->conform_rate = s->conform_rate;
  p->exceed_rate = s->exceed_rate;
  p->violate_rate = s->violate_rate;
}

namespace {

// "Discard Class 1, 2" within the entry's name buffer.
void wred_name(char *name, const cbag_wred_match *m, uint32_t n) {
  // snprintf returns the length it wanted to write, so at can pass the end of the buffer. The loop
  // tests it before computing the space left, which would otherwise wrap to a huge size. With no
  // matches the name is just the prefix.
  int at = snprintf(name, kWredNameLen, "Discard Class ");
  for (uint32_t i = 0; i < n && at >= 0 && static_cast<size_t>(at) < kWredNameLen; i++)
    at += snprintf(name + at, kWredNameLen - static_cast<size_t>(at), i + 1 < n ? "%d, " : "%d", m[i].value);
}

// Counts the values in all ranges, ends included: 1 to 3 is three values. A reversed range counts
// as none, just as the loop that stores the values skips it, so the list allocated from this count
// is exactly filled.
uint32_t range_values(const plwkr_wred_curve_t &c) {
  uint32_t n = 0;
  for (uint32_t r = 0; c.ranges != nullptr && r < c.range_count; r++)
    if (c.ranges[r].high >= c.ranges[r].low) n += static_cast<uint32_t>(c.ranges[r].high - c.ranges[r].low) + 1;
  return n;
}

}  // namespace

void dpa_qosea_common_copy_wred_stats(const class_info_stats *s, cbag_wred_stats *entries,
                                      const plwkr_wred_data_t *wd) {
  if (s == nullptr || entries == nullptr) {
    QOSEA_DBG(ERR, __LINE__,
              "invalid null arguments while copying wred stats: stats %p cbag_wred_stats %p", (const void *)s,
              (void *)entries);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_wred_null, s, entries);
    return;
  }
  // Begins as the class totals. What the profiles account for is taken away below, and the
  // remainder can go to the default entry.
  uint64_t rest[4] = {s->tx_pkts, s->tx_bytes, s->tail_drop_pkts, s->tail_drop_bytes};
  bool marked = false;
  uint32_t k = 0;
  const uint32_t curves = wd != nullptr && wd->curves != nullptr ? wd->count : 0;
  for (uint32_t i = 0; i < curves; i++) {
    const plwkr_wred_curve_t &c = wd->curves[i];
    // Tested before curves without ranges are skipped, so such a curve can set marked too.
    if (c.type == 5 || c.type == 6) marked = true;
    const uint32_t nv = range_values(c);
    // Skipping without advancing k keeps the entries dense and in step with the count made by
    // wred_entries.
    if (c.range_count == 0) continue;
    cbag_wred_stats &out = entries[k++];
    out.matches = nv != 0 ? static_cast<cbag_wred_match *>(calloc(nv, sizeof(cbag_wred_match))) : nullptr;
    uint32_t m = 0;
    // A null list skips the loop; the entry then keeps its slot with match_count 0 and zero
    // counters. v is wider than the stored 8-bit value, so a range ending at 255 finishes instead
    // of wrapping to 0.
    for (uint32_t r = 0; out.matches != nullptr && r < c.range_count; r++)
      for (uint32_t v = c.ranges[r].low; v <= c.ranges[r].high; v++) out.matches[m++] = {c.type, static_cast<uint8_t>(v), {}};
    out.match_count = m;
    wred_name(out.name, out.matches, m);
    for (uint32_t j = 0; j < m; j++) {
      const uint8_t dc = out.matches[j].value;
      // Counters are read for values 0 to 2. Higher values stay in the match list and the name but
      // add nothing.
      if (dc >= 3) continue;
      const dpa_qosea_wred_dc_stats &g = s->wred[dc];
      const uint64_t four[4] = {g.tx_pkts, g.tx_bytes, g.drop_pkts, g.drop_bytes};
      out.tx_pkts += four[0];
      out.tx_bytes += four[1];
      out.drop_pkts += four[2];
      out.drop_bytes += four[3];
      out.w4_pkts += g.w4_pkts;
      out.w5_bytes += g.w5_bytes;
      // From 100 packets sent, profiles for values 1 and 2 with 30 and 20 leave 50. Clamping
      // matters when a value appears in more than one curve and is taken away twice.
      for (int x = 0; x < 4; x++) rest[x] = sat_sub(rest[x], four[x]);
    }
  }
  // k now equals the number of profiles written, which makes this the extra slot wred_entries
  // allowed for.
  cbag_wred_stats &def = entries[k];
  snprintf(def.name, kWredNameLen, "RED profile (default)");
  // A first curve without ranges describes the default profile: its type is reported with value 0,
  // and the w4 and w5 counters come from the record's slot 0.
  if (curves != 0 && wd->curves[0].range_count == 0) {
    def.matches = static_cast<cbag_wred_match *>(calloc(1, sizeof(cbag_wred_match)));
    if (def.matches != nullptr) {
      def.matches[0] = {wd->curves[0].type, 0, {}};
      def.match_count = 1;
    }
    def.w4_pkts = s->wred[0].w4_pkts;
    def.w5_bytes = s->wred[0].w5_bytes;
  }
  // Without WRED support or a curve of type 5 or 6, the remainder is dropped and these four
  // counters keep the zeros of the allocation.
  if (dpa_qosea_common_is_wred_supported() && marked) {
    def.tx_pkts = rest[0];
    def.tx_bytes = rest[1];
    def.drop_pkts = rest[2];
    def.drop_bytes = rest[3];
  }
}

// ---- Clear ----

namespace {

// The command code's clear scope, printed; false for a code the clear does not handle.
bool clear_scope(uint32_t ifh, uint32_t code) {
  // The raw and the plain bundle-member codes end in the default branch, so they can be used to
  // read statistics but not to clear them.
  switch (code) {
    case QOSEA_STATS_CMD_INTF:
    case QOSEA_STATS_CMD_VLAN:
      QOSEA_DBG(STATS, __LINE__, "Clearing stats on physical/vlan: ifh 0x%x", ifh);
      return true;
    case QOSEA_STATS_CMD_BNDL:
      QOSEA_DBG(STATS, __LINE__, "Clearing stats on bundle/bundle-vlan: ifh 0x%x", ifh);
      return true;
    case QOSEA_STATS_CMD_SPI_VLAN:
      QOSEA_DBG(STATS, __LINE__, "Clearing stats on SPI vlan: ifh 0x%x", ifh);
      return true;
    case QOSEA_STATS_CMD_SPI_BNDL_MBR:
      QOSEA_DBG(STATS, __LINE__, "Clearing stats on SPI bundle-member: ifh 0x%x", ifh);
      return true;
    default:
      return false;
  }
}

// Decides whether the search for a shared instance is narrowed to the record's NPU.
bool bundle_or_member_type(uint32_t t) {
  return t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_BUNDLE_MEMBER_IF ||
         t == DNX_QOSEA_L2_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_IF;
}

// The shared policy instance behind an interface's record in NPU 0, cleared first.
uint32_t clear_spi_instance(uint32_t ifh, uint32_t direction) {
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(0, &ctx);
  if (err != 0) return err;
  if_qos *rec = nullptr;
  err = dpa_qosea_if_qos_search(ctx, ifh, 0, 0, direction, &rec, nullptr);
  if (err != 0) return err;
  // No record, or one without a shared policy, leaves nothing to clear here and counts as success.
  if (rec == nullptr || rec->spi_id == 0) return 0;
  // UINT32_MAX goes in wherever a value does not apply: the NPU is given for bundle and member
  // types, the underlying interface for bundle members alone.
  const uint32_t npu = bundle_or_member_type(rec->ea_intf_type) ? rec->npu_id : UINT32_MAX;
  const uint32_t ul = rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF ? rec->ul_ifh : UINT32_MAX;
  if_qos *inst = nullptr;
  err = instance_manager_get_instance_if_qos(rec->spi_id, npu, ul, direction, &inst);
  // From here on failures are logged and answered with 0, so that the interface's own clear still
  // runs. Failures of the context or record lookup above do stop the request.
  if (err != 0 || inst == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos failed: spi_id: 0x%lx, rc: %s (%d)",
              (unsigned long)rec->spi_id, cerr_strerror(err), (int)err);
    return 0;
  }
  QOSEA_DBG(STATS, __LINE__, "spi_id: 0x%lx, policer_base: 0x%x, stats_base: 0x%x", (unsigned long)rec->spi_id,
            inst->policer_base, inst->stats_base);
  // The walk runs on the instance's interface, but with the underlying interface of the record
  // that led to it.
  err = dpa_qosea_stats_intf_manage(inst->ifh, rec->ul_ifh, direction, dpa_qosea_clear_stats_interface, nullptr,
                                    nullptr);
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_intf_manage  failed: spi_id: 0x%lx, rc: %s (%d)",
              (unsigned long)rec->spi_id, cerr_strerror(err), (int)err);
  return 0;
}

}  // namespace

uint32_t dpa_qosea_common_process_clear_stats_req(uint32_t ifh, uint32_t direction, uint32_t cmd_code,
                                                  uint32_t is_local) {
  if (!clear_scope(ifh, cmd_code)) {
    QOSEA_DBG(ERR, __LINE__, "Unknown command code %u", cmd_code);
    QOSEA_TRC_ERR(qosea::tp::stats_err_clear_unknown_cmd, cmd_code);
    return QOSEA_UNSUPPORTED_REQ;
  }
  uint32_t err = 0;
  if (cmd_code == QOSEA_STATS_CMD_SPI_VLAN || cmd_code == QOSEA_STATS_CMD_SPI_BNDL_MBR) {
    err = clear_spi_instance(ifh, direction);
    if (err != 0) return err;
  }
  uint32_t bundle = 0;
  // A failure here ends the request before the interface's own counters are touched, though a
  // shared instance may already have been cleared.
  err = dpa_qosea_pm_is_bundle(ifh, &bundle);
  if (err != 0) return err;
  // The first failure is the answer: a later part that succeeds does not hide it.
  uint32_t rc = 0;
  if (is_local != 0) rc = dpa_qosea_stats_intf_manage(ifh, 0, direction, dpa_qosea_clear_stats_interface, nullptr,
                                                      nullptr);
  // A local egress interface outside a bundle is finished after the local pass. A bundle also
  // needs the remote pass, and a request that is not local has just that one.
  if (direction == kEgress && (bundle != 0 || is_local == 0)) {
    // Nothing is gathered in a clear, so the record array is null and the bundle flag is the one
    // request value passed along.
    gather_ctx g{nullptr, 0, bundle, 0, nullptr, 0, 1, nullptr};
    err = dpa_qosea_remote_stats_intf_manage(ifh, 0, direction, dpa_qosea_remote_clear_stats_interface, nullptr, &g);
    if (rc == 0) rc = err;
  }
  // A local ingress clear also covers the interface's node in the collection tree. It is found by
  // interface type, so a failed type lookup skips this step and becomes the answer if nothing
  // failed earlier.
  if (direction != kEgress && is_local != 0) {
    uint32_t type = 0;
    err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
    if (err == 0) err = dpa_qosea_scol_clear_stats(ifh, direction, type);
    if (rc == 0) rc = err;
  }
  return rc;
}
