// The breakout batch: the deletions and creations of the ports of one configuration batch gathered into one bulk
// delete and one bulk create, sent at the batch's last item. Main event thread only: the batch state is static and
// not locked.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_events.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_syslog_catalogue.h"

namespace {

using optics::PortPlace;

constexpr uint32_t kLastCreate = 1, kLastDelete = 2;
constexpr uint32_t kDeleteEntriesPerItem = 9;  // an eight-way breakout and the port's own interface
constexpr uint32_t kHandleLessEntries = 8;
constexpr size_t kHwStatusClear = 192;
constexpr size_t kLocationSize = 30;

// One side of the batch: its pending request, the entries in use, the sequence number it belongs to, the batch's
// first item and the ports it names (their queued requests lose the first item when the create goes out).
template <typename Req>
struct Side {
  Req *req = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t seq = 0;
  sysdb_vrfn_item_t *first = nullptr;
  std::vector<optics_ctx *> ports;
};

Side<optics_driver_controller_delete_type> g_delete;
Side<optics_driver_controller_create_type> g_create;

void drop(Side<optics_driver_controller_delete_type> &s) {
  if (s.req != nullptr) optics_free_delete_req(s.req);
  s = {};
}
void drop(Side<optics_driver_controller_create_type> &s) {
  if (s.req != nullptr) optics_create_req_free(s.req);
  s = {};
}

// A new sequence number discards what an interrupted earlier batch left; the first item of a batch is kept.
template <typename Req>
void begin(Side<Req> &s, const sysdb_vrfn_item_t *item) {
  if (s.req != nullptr && s.seq != item->sequence_num) drop(s);
  if (s.req == nullptr) {
    s.seq = item->sequence_num;
    s.first = const_cast<sysdb_vrfn_item_t *>(item);
  }
}

bool last_of_batch(const sysdb_vrfn_item_t *item) { return item->item_num == item->batch_size; }

// At the batch's last item a side with entries takes the rollback flag (true), one without is dropped.
template <typename Req>
bool close_side(Side<Req> &s, const sysdb_vrfn_item_t *item) {
  if (!last_of_batch(item)) return false;
  if (s.count == 0) {
    drop(s);
    return false;
  }
  s.req->rollback_flag = (item->options & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1 : 0;
  return true;
}

// The coherent hardware record's one group of change flags is the client admin-state group: setting its nine
// flags with every value 0 takes the port's and its sub-ports' admin states back to 0 until the new interfaces
// are brought up.
void reset_coherent(const PortPlace &pp) {
  optics_shmem_data upd{};
  for (uint32_t &valid : upd.is_valid_client_admin_state) valid = 1;
  optics_coh_hw_data_merge(pp.ctrl->idx, pp.port, &upd);
}

void set_lane_bytes(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  uint8_t byte = p.lane_attr_default;
  auto lane_attr = optics_pd_port_op_lane_attr(p.pd_port_ops);
  if (lane_attr == nullptr || lane_attr(pp.key, p.port, &byte) != 0) byte = p.lane_attr_default;
  memset(p.lane_attr, byte, sizeof p.lane_attr);
}

// The status words a breakout leaves stale: the first 192 bytes of the record coherent-capable cards keep.
void clear_status(optics_ctx &p) {
  if (p.hw_status == nullptr) return;
  pthread_mutex_lock(&p.hw_status_lock);
  memset(p.hw_status, 0, kHwStatusClear);
  pthread_mutex_unlock(&p.hw_status_lock);
}

void emp_data_update(const PortPlace &pp) {
  auto update = optics_pd_card_op_emp_data_update(pp.card->card_ops);
  if (update == nullptr) return;
  if (const int rc = update(pp.key, pp.port->port, pp.port->an_info))
    OPTICS_TRACE_ERROR("Controller %d Port %d: emp data update failed 0x%x", (int)pp.ctrl->idx, (int)pp.port->port,
                       (unsigned)rc);
}

// A module that does not take the breakout (and whose own breakout is another) is reported to the operator.
void check_module_supports(const PortPlace &pp, uint32_t bo_type) {
  optics_ctx &p = *pp.port;
  if (!OPTICS_STATE_IS_PRESENT(p.state)) return;
  uint8_t supported = 1;
  if (auto ask = optics_pd_port_op_is_breakout_cfg_spprtd(p.pd_port_ops))
    if (const int rc = ask(pp.key, p.port, &supported))
      OPTICS_TRACE_ERROR("Controller %d Port %d: is_breakout_cfg_spprtd get failed 0x%x", (int)pp.ctrl->idx,
                         (int)p.port, (unsigned)rc);
  if (auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops))
    if (const int rc = get_type(pp.key, p.port, &p.optics_type, p.optics_type_str, OPTICS_TYPE_STR_SIZE - 1,
                                &p.optics_type_ext, &p.unknown_type))
      OPTICS_TRACE_ERROR("Controller %d Port %d: get optics type failed 0x%x", (int)pp.ctrl->idx, (int)p.port,
                         (unsigned)rc);
  p.optics_type_str[OPTICS_TYPE_STR_SIZE - 1] = '\0';
  if (supported == 0 && optics_bo_type_of_module(p.optics_type) == bo_type) supported = 1;
  if (supported == 0) {
    char location[kLocationSize];
    snprintf(location, sizeof location, "%d/%d/%d/%d", (int)pp.card->rack, (int)pp.card->slot, (int)pp.ctrl->idx,
             (int)p.port);
    const eqo_msg_rec_type *rec = eqo_msg_rec_optics_breakout_not_supported_on_transceiver_getfn();
    eqo_errmsg(rec, EQO_MSG_SEVERITY(rec), p.optics_type_str, location);
  }
  emp_data_update(pp);
}

// A left-out port of a batch still being gathered: traced, nothing else done for its item.
bool left_out_midway(const sysdb_vrfn_item_t *item) { return !last_of_batch(item) && item->batch_size > 1; }

// Mode 1: the port's creation. false when nothing more is to be done for the item.
bool add_create(const PortPlace &pp, uint32_t bo_type, const sysdb_vrfn_item_t *item, uint32_t last_op,
                uint32_t set_verify_info) {
  optics_ctx &p = *pp.port;
  begin(g_create, item);
  p.bo_type = bo_type;
  if (item->whichevent != SYSDB_EVENT_MODIFY) reset_coherent(pp);
  bool included = true;
  if (!set_verify_info && (p.breakout_in_progress != 0 || p.ifh_count != 1)) {
    included = last_op == kLastDelete;
    if (left_out_midway(item))
      OPTICS_TRACE("Breakout in progress - %d ifh_cnt %d. No action will be taken for Port %d in batch num %d "
                   "batch_size %d item_num %d\n",
                   (int)p.breakout_in_progress, (int)p.ifh_count, (int)p.port, (int)item->sequence_num,
                   (int)item->batch_size, (int)item->item_num);
    if (!included && !last_of_batch(item)) return false;
  }
  if (included) {
    if (g_create.req == nullptr) {
      g_create.req = optics_create_req_alloc(item->batch_size, pp.ctrl->idx);
      g_create.capacity = g_create.req != nullptr ? item->batch_size : 0;
    }
    if (g_create.req == nullptr || g_create.count >= g_create.capacity) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: no room in the breakout create of batch %d", (int)pp.ctrl->idx,
                         (int)p.port, (int)item->sequence_num);
    } else if (const int rc = optics_fill_port_capabilities(g_create.req, g_create.count, &p, bo_type,
                                                            OP_TYPE_BREAKOUT, pp.ctrl->idx)) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: create entry fill failed 0x%x", (int)pp.ctrl->idx, (int)p.port,
                         (unsigned)rc);
    } else {
      g_create.count++;
      g_create.ports.push_back(&p);
    }
  }
  if (close_side(g_create, item)) set_lane_bytes(pp);
  if (included) check_module_supports(pp, bo_type);
  clear_status(p);
  return true;
}

void add_delete_entries(const PortPlace &pp, uint32_t bo_type, uint32_t last_op, const sysdb_vrfn_item_t *item) {
  optics_ctx &p = *pp.port;
  if (g_delete.req == nullptr) {
    const uint32_t n = kDeleteEntriesPerItem * item->batch_size;
    g_delete.req = optics_delete_req_alloc(n);
    g_delete.capacity = g_delete.req != nullptr ? n : 0;
  }
  auto add = [&](uint32_t ifh) {
    if (g_delete.req == nullptr || g_delete.count >= g_delete.capacity) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: no room in the breakout delete of batch %d", (int)pp.ctrl->idx,
                         (int)p.port, (int)item->sequence_num);
      return;
    }
    const uint32_t i = g_delete.count++;
    g_delete.req->ifhandle_array[i] = ifh;
    g_delete.req->brkt_delete_type[i] = ifh != 0 ? bo_type : 0;
    g_delete.req->slot_num_optics_delete_type[i] = pp.card->slot;
    g_delete.req->controller_num_optics_delete_type[i] = pp.ctrl->idx;
    g_delete.req->optics_num_optics_delete_type[i] = p.port;
  };
  if (last_op == kLastCreate) {
    for (uint32_t i = 0; i < kHandleLessEntries; ++i) add(0);
    return;
  }
  p.prev_bo_type = p.bo_type;
  p.bo_type = bo_type;
  const uint32_t handles = p.ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : p.ifh_count;
  for (uint32_t h = 1; h < handles; ++h) add(p.ifhandles[h]);
}

// Mode 0: the deletion of the port's breakout interfaces. false when nothing more is to be done for the item.
bool add_delete(const PortPlace &pp, uint32_t bo_type, const sysdb_vrfn_item_t *item, uint32_t last_op) {
  optics_ctx &p = *pp.port;
  begin(g_delete, item);
  // The adapter's removal deletes its interfaces in bulk.
  if (pp.ctrl->idx != 0 && pp.ctrl->present == 0) {
    p.bo_type = bo_type;
    return true;
  }
  reset_coherent(pp);
  set_lane_bytes(pp);
  bool included = true;
  if ((item->whichevent & SYSDB_EVENT_DELETE) == 0 && p.bo_type == bo_type) {
    included = last_op == kLastDelete;
    if (!included && left_out_midway(item)) {
      OPTICS_TRACE("Breakout already configured: ifh_cnt %d. No action will be taken for Port %d in batch num %d "
                   "batch_size %d item_num %d\n",
                   (int)p.ifh_count, (int)p.port, (int)item->sequence_num, (int)item->batch_size,
                   (int)item->item_num);
      return false;
    }
  }
  if (included) add_delete_entries(pp, bo_type, last_op, item);
  if (close_side(g_delete, item)) emp_data_update(pp);
  p.bo_type = bo_type;
  clear_status(p);
  return true;
}

// The requests of this batch resume it; what is already queued on their ports no longer does.
void strip_batch_items(const std::vector<optics_ctx *> &ports, const void *first, const void *item) {
  for (optics_ctx *p : ports)
    for (port_op_req *q = p->op_list; q != nullptr; q = q->next) {
      optics_remove_verify_info_from_reqs(q, const_cast<void *>(first));
      if (item != first) optics_remove_verify_info_from_reqs(q, const_cast<void *>(item));
    }
}

int flush(sysdb_vrfn_item_t *item, uint32_t set_verify_info) {
  const bool as_oir = (item->options & SYSDB_ITEM_OPT_INSERTION) != 0;
  const bool create_follows = g_create.req != nullptr && g_create.count != 0;
  int rc = 0;
  bool deleted = false;
  if (g_delete.req != nullptr && g_delete.count != 0) {
    optics_driver_controller_delete_type *d = g_delete.req;
    d->bulk_count = (int32_t)g_delete.count;
    d->op_type = OP_TYPE_BREAKOUT;
    d->verify_info = set_verify_info ? item : nullptr;
    d->rollback_flag = (item->options & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1 : 0;
    if (as_oir) {
      d->op_type = OP_TYPE_OIR;
      d->verify_info = nullptr;
      d->sysdb_info = nullptr;
    }
    g_delete.req = nullptr;
    drop(g_delete);
    rc = (int)add_delete_req_to_list(d, nullptr, 0);
    deleted = true;
    if (create_follows && !as_oir) set_verify_info = 1;
  }
  if (create_follows) {
    optics_driver_controller_create_type *c = g_create.req;
    c->bulk_count = (int32_t)g_create.count;
    c->verify_info = item;
    c->rollback_flag = g_create.first != nullptr && (g_create.first->options & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1 : 0;
    if (as_oir) {
      c->op_type = OP_TYPE_OIR;
      c->verify_info = nullptr;
    }
    strip_batch_items(g_create.ports, g_create.first, c->verify_info);
    g_create.req = nullptr;
    drop(g_create);
    rc = (int)add_create_req_to_list(c, set_verify_info);
    if (rc == 0 && deleted && !as_oir) rc = OPTICS_BATCH_SUSPENDED;
  }
  return rc;
}

}  // namespace

extern "C" {

int optics_breakout_batch_add(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t bo_type,
                              sysdb_vrfn_item_t *item, uint32_t mode, uint32_t set_verify_info, uint32_t flush_flag) {
  PortPlace pp;
  if (item == nullptr || !optics::port_place(card_idx, ctrl_idx, port, "optics_breakout_batch_add", pp))
    return CERR_POSIX_EINVAL;
  const uint32_t last_op = optics_get_last_breakout_op(card_idx, ctrl_idx, port);
  bool go_on = true;
  if (mode == OPTICS_BO_BATCH_CREATE)
    go_on = add_create(pp, bo_type, item, last_op, set_verify_info);
  else if (mode == OPTICS_BO_BATCH_DELETE)
    go_on = add_delete(pp, bo_type, item, last_op);
  if (!go_on || flush_flag == 0 || !last_of_batch(item)) return 0;
  return flush(item, set_verify_info);
}

void optics_cfg_batches_reset(void) {
  drop(g_delete);
  drop(g_create);
  optics::speed_batch_reset();
}

}  // extern "C"
