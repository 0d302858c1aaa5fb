// Create sequence of L2 sub-interfaces: each step runs over the whole batch (PIDB entries, extended LIFs, QoS
// destinations, PICs, the l2intf objects), then the follow-ups of the sub-interfaces that are still good.
#include <new>
#include <vector>

#include "hostos/qosclient/qosclient.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

constexpr uint32_t kFlagL2 = 0x2, kFlagXconnect = 0x4;
constexpr uint32_t kTableSlotExtlif = 0, kTableSlotDest = 1, kTableSlotL2intf = 2;

template <class F>
uint32_t timed(uint32_t slot, F &&step) {
  const struct timeval start = vlanea_now();
  const uint32_t rc = step();
  const struct timeval end = vlanea_now();
  dnx_ether_ea_update_table_stats(0, slot, &start, &end, 0);
  return rc;
}

}  // namespace

uint32_t l2_sub_intf_create(const vlanea_create_ctx &c) {
  std::vector<uint64_t> pics;
  std::vector<uint32_t> pic_counts;
  try {
    pics.assign(static_cast<size_t>(c.count) * VLANEA_MAX_PICS, 0);
    pic_counts.assign(c.count, 0);
  } catch (const std::bad_alloc &) {
    trace<tp::l2sub_create_failed>(12);
    return 12;
  }
  auto whole = [&](uint32_t rc) {
    trace<tp::l2sub_whole_rollback>(rc);
    vlanea_create_rollback(c, true, rc);
    trace<tp::l2sub_create_failed>(rc);
    return rc;
  };
  if (const uint32_t rc = sub_intf_pidb_bulk_add(c.intf_type, c.count, c.ifhs, c.ext, c.status); rc != 0) {
    trace<tp::l2sub_pidb_failed>(rc);
    return whole(rc);
  }
  if (const uint32_t rc = timed(kTableSlotExtlif,
                                [&] { return dnx_ether_ea_extlif_create(c.intf_type, c.count, c.ifhs, c.ext, c.status); });
      rc != 0) {
    trace<tp::l2sub_extlif_failed>(rc);
    return whole(rc);
  }
  if (const uint32_t rc = timed(kTableSlotDest,
                                [&] {
                                  return c.intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL
                                             ? sub_intf_destmap_create(c.count, c.ifhs, c.ext, c.status)
                                             : sub_intf_destination_create(c.count, c.ifhs, c.ext, c.status);
                                });
      rc != 0) {
    trace<tp::l2sub_destination_failed>(rc);
    return whole(rc);
  }
  sub_intf_populate_pic(c.count, c.ifhs, c.ext, pics.data(), pic_counts.data(), c.status);
  if (const uint32_t rc = timed(kTableSlotL2intf,
                                [&] {
                                  return l2intf_create(c.intf_type, c.count, c.ifhs, c.ext, c.base_mbrs, c.etm,
                                                       c.status);
                                });
      rc != 0) {
    trace<tp::l2sub_l2intf_failed>(rc);
    return whole(rc);
  }
  // The host's PIC lists: only with hierarchical QoS, and only where the host gave us its array.
  if (dpa_is_hqos_enabled() && c.pics != nullptr) {
    for (uint32_t i = 0; i < c.count; i++) {
      if (c.status[i] != 0) continue;
      const uint32_t rc =
          dnx_ether_ea_update_pic_array(&c.pics[i], &pics[static_cast<size_t>(i) * VLANEA_MAX_PICS], pic_counts[i]);
      if (rc != 0) {
        trace<tp::l2sub_pic_list_failed>(c.ifhs[i], rc);
        c.status[i] = rc;
      }
    }
  }
  for (uint32_t i = 0; i < c.count; i++)
    if (c.status[i] == 0 && c.cfm != nullptr && c.cfm[i] != 0) dnx_cfmnonoff_update_mp_entries(c.ifhs[i], 0);
  for (uint32_t i = 0; i < c.count; i++) {
    if (c.status[i] != 0 || (c.ext[i].flags & (kFlagL2 | kFlagXconnect)) != (kFlagL2 | kFlagXconnect)) continue;
    if (const int rc = dpa_pidb_set_l2_xconnect_id(c.ifhs[i], c.ext[i].xconnect_id); rc != 0) {
      trace<tp::l2sub_xconnect_failed>(c.ifhs[i], rc);
      c.status[i] = static_cast<uint32_t>(rc);
    }
  }
  if (const uint32_t failed = vlanea_create_failed(c); failed != 0) {
    trace<tp::l2sub_failed_count>(failed);
    vlanea_create_rollback(c, false, 0);
  }
  return 0;
}
