// The statistics push model on a fresh agent inside a benchmark program: `n` plain main interfaces from handle
// `first` in the interface manager, the push model on with a limit of `n` interfaces, and each interface's egress
// policy record with `classes` classes (ids 1..classes), not yet registered. Header-only.
#pragma once

#include <stdio.h>

#include <vector>

#include "bench/support/qosea_bench_fresh.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_statsd_db.h"

inline bool qosea_bench_push_model(uint32_t first, uint32_t n, uint32_t classes, std::vector<if_qos *> &recs) {
  recs.clear();
  if (!qosea_bench_fresh_agent(first, 0)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    hostos_im_intf row{};
    row.ifh = first + i;
    snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u", i / 64, i % 64);
    row.im_type = 1;
    if (hostos_im_add(&row) != 0) return false;
  }
  if (hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1) != 0) return false;
  oper_ctx.max_intfs_with_policies = n;
  if (dpa_qosea_stats_init(&oper_ctx) != 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if_qos *rec = nullptr;
    if (dpa_qosea_if_qos_alloc(&rec) != 0) return false;
    rec->ifh = first + i;
    rec->direction = 1;
    rec->ea_intf_type = 1;
    queue_init(&rec->class_list, 0);
    for (uint32_t c = 1; c <= classes; ++c) {
      class_info *cls = nullptr;
      if (dpa_qosea_class_info_alloc(&cls, 0) != 0) return false;
      cls->class_id = c;
      queue_enqueue(&rec->class_list, cls);
    }
    rec->num_classes = classes;
    recs.push_back(rec);
  }
  return true;
}
