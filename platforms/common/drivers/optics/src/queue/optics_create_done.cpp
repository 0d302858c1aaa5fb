// Completion of a controller create: the library hands back its copy of the request with the handles the
// interface manager gave. The ports get their handles and breakout type, the interface manager one update with
// the new interfaces' capabilities, coherent ports their CoherentDSP creates, and ports whose interfaces already
// existed their operation completed.
//
// Main event thread only. The request copy is this handler's from the call on and is released on every path.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "optics_breakout.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_done_internal.h"
#include "optics_driver_lib.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_port_caps.h"
#include "optics_queue.h"
#include "optics_req_rec.h"

namespace {

using optics_done::G;

constexpr uint32_t kMaxLanes = OPTICS_MAX_IFH - 1;

// A breakout entry's lane speed gives the port's breakout type; 0 leaves it as it is.
uint32_t bo_from_lane_speed(uint32_t lane_speed, const optics_ctx &p) {
  switch (lane_speed) {
    case 10 * G: return OPTICS_BO_4X10;
    case 25 * G: return OPTICS_BO_4X25;
    case 50 * G: return p.speed == 400 * G ? OPTICS_BO_8X50 : OPTICS_BO_2X50;
    case 100 * G:
      switch (p.port_mode) {
        case 2: case 10: return OPTICS_BO_4X100;
        case 3: return OPTICS_BO_GAUI_2X100;
        case 4: return OPTICS_BO_2X100;
        case 8: return OPTICS_BO_1X100;
        case 9: return OPTICS_BO_3X100;
        default: return OPTICS_TYPE_DEFAULT_2X100(p.optics_type) && p.bo_type == 0 ? (uint32_t)OPTICS_BO_2X100 : p.bo_type;
      }
    case 200 * G: return OPTICS_TYPE_DEFAULT_2X200(p.optics_type) && p.bo_type == 0 ? (uint32_t)OPTICS_BO_2X200 : p.bo_type;
    default: return p.bo_type;
  }
}

bool known_lane_speed(int32_t s) {
  return s == 10 * (int32_t)G || s == 25 * (int32_t)G || s == 50 * (int32_t)G || s == 100 * (int32_t)G ||
         s == 200 * (int32_t)G || s == 400 * (int32_t)G;
}

// Where an entry of the request lands in the records.
struct Target {
  uint32_t ctrl = 0;
  uint32_t port = 0;
  optics_ctx *rec = nullptr;
};

class CreateDone {
 public:
  CreateDone(optics_driver_ctx *ctx, int card_idx, optics_driver_controller_create_type *r)
      : ctx_(ctx), k_(card_idx), card_(&ctx->card[card_idx]), r_(r) {}
  ~CreateDone() {
    optics_forget_port_readings();
    optics_free_update_req(u_);
    optics_free_create_req(dsp_);
    optics_free_create_req(r_);
  }
  CreateDone(const CreateDone &) = delete;
  CreateDone &operator=(const CreateDone &) = delete;

  void run();

 private:
  void read_ahead();
  bool entry(int32_t i);
  void lanes(const optics_driver_intf_attr_type &e, const Target &t);
  void single(const optics_driver_intf_attr_type &e, const Target &t);
  void append(uint32_t ifh, optics_ctx *p, uint32_t ctrl, uint32_t main_intf, uint32_t port_for_trace);
  bool in_update(uint32_t ifh) const;
  void complete_ports();
  void fail();
  void send_update();
  void send_dsp();
  void clear_overrides();
  Target target_of(const optics_driver_intf_attr_type &e) const;
  // Whether the port's queue head holds this request's create: a completion that the operation timer already
  // made must not retire whatever runs there now.
  bool head_holds_create(const Target &t) const;
  void add_to_lists(const optics_driver_intf_attr_type &e, int32_t i, bool dedup);
  void complete_lists();

  optics_driver_ctx *ctx_;
  int k_;
  optics_card_ctx *card_;
  optics_driver_controller_create_type *r_;
  optics_driver_controller_update_type *u_ = nullptr;
  uint32_t cap_ = 0;  // entries of the update and of the CoherentDSP create
  uint32_t n_ = 0;
  optics_driver_controller_create_type *dsp_ = nullptr;
  uint32_t d_ = 0;
  std::vector<Target> handled_;
  std::vector<uint8_t> slots_, ports_, insts_;
};

Target CreateDone::target_of(const optics_driver_intf_attr_type &e) const {
  Target t;
  optics_translate_ctrl_port(ctx_, (uint32_t)k_, e.instance, e.port, &t.ctrl, &t.port);
  if (t.ctrl < OPTICS_MAX_CTRL && t.port < OPTICS_MAX_PORTS) t.rec = &card_->controller[t.ctrl].optics[t.port];
  return t;
}

bool CreateDone::head_holds_create(const Target &t) const {
  const port_op_req *h = t.rec != nullptr ? t.rec->op_list : nullptr;
  if (h == nullptr || h->create_req == nullptr || !(h->running || h->sent_ahead)) return false;
  const optics_driver_controller_create_type *q = h->create_req;
  return q->bulk_count == r_->bulk_count && q->op_type == r_->op_type && q->intf_type == r_->intf_type;
}

void CreateDone::add_to_lists(const optics_driver_intf_attr_type &e, int32_t i, bool dedup) {
  if (!head_holds_create(target_of(e))) {
    OPTICS_TRACE("%d/%d/%d/%d: ii,%d, no create of this request at the head, completion ignored for the port\n",
                 e.rack, e.slot, e.instance, e.port, (int)i);
    return;
  }
  if (dedup) {
    for (size_t j = 0; j < slots_.size(); ++j)
      if (slots_[j] == e.slot && ports_[j] == e.port && insts_[j] == e.instance) return;
    OPTICS_TRACE("%d/%d/%d/%d: ii,%d,cnt,%d, Intf set to processing_done\n", e.rack, e.slot, e.instance, e.port,
                 (int)i, (int)slots_.size());
  }
  slots_.push_back(e.slot);
  ports_.push_back(e.port);
  insts_.push_back(e.instance);
}

void CreateDone::complete_lists() {
  if (slots_.empty()) return;
  optics_op_processing_done(slots_.data(), ports_.data(), insts_.data(), (int32_t)slots_.size(), 1, 1);
}

void CreateDone::append(uint32_t ifh, optics_ctx *p, uint32_t ctrl, uint32_t main_intf, uint32_t port_for_trace) {
  if (n_ >= cap_) return;  // not reached: an entry adds at most its 8 lanes and one main interface
  u_->ifhandle_array[n_] = ifh;
  u_->slot_num_optics_update_type[n_] = card_->slot;
  u_->controller_num_optics_update_type[n_] = ctrl;
  u_->optics_num_optics_update_type[n_] = p->port;
  if (optics_fill_port_hw_status(p, &u_->capabilities_array[n_], main_intf) != 0)
    OPTICS_TRACE_ERROR("Failed to populate capabilities array for port %d\n", (int)port_for_trace);
  u_->controller_state_array[n_] = OPTICS_STATE_IS_PRESENT(p->state) ? 1 : 0;
  ++n_;
}

bool CreateDone::in_update(uint32_t ifh) const {
  for (uint32_t i = 0; i < n_; ++i)
    if (u_->ifhandle_array[i] == ifh) return true;
  return false;
}

void CreateDone::lanes(const optics_driver_intf_attr_type &e, const Target &t) {
  optics_ctx *p = t.rec;
  uint32_t stored = 0;
  if (e.subport_ifh_array != nullptr) {
    for (uint32_t k = 0; k < e.subport_count && k < kMaxLanes; ++k) {
      const uint32_t ifh = e.subport_ifh_array[k];
      p->ifhandles[1 + k] = ifh;
      OPTICS_TRACE("ifhandle 0x%x created for port %d/%d\n", ifh, (int)e.port, (int)e.subport_array[k]);
      append(ifh, p, t.ctrl, 0, e.port);
      ++stored;
    }
  }
  if (p->ifhandles[0] == 0) {
    OPTICS_TRACE("Update Main intf handle is NULL. ifhandle 0x%x for port %d\n", 0u, (int)e.port);
  } else if (!in_update(p->ifhandles[0])) {
    OPTICS_TRACE("Update Main intf. ifhandle 0x%x for port %d\n", p->ifhandles[0], (int)e.port);
    append(p->ifhandles[0], p, t.ctrl, 1, e.port);
  }
  if (!replay_in_progress) {
    if (auto apply = optics_pd_card_op_breakout_apply(card_->card_ops))
      (void)apply(optics_done::key_of(card_, t.ctrl), t.port, p->bo_type);
  }
  p->ifh_count = (uint8_t)(stored + 1);
}

void CreateDone::single(const optics_driver_intf_attr_type &e, const Target &t) {
  optics_ctx *p = t.rec;
  if (p->ifhandles[0] != 0 && p->ifhandles[0] != e.ifh)
    OPTICS_TRACE_ERROR("Inst %d, port %d, DB-Ifhandle 0x%x, IM-Ifhandle 0x%x \n", (int)t.ctrl, (int)t.port,
                       p->ifhandles[0], e.ifh);
  p->ifhandles[0] = e.ifh;
  p->ifh_count = 1;
  if (optics_coh_cfg *coh = p->coh_cfg) {
    coh->ctrl_info.intf_type = OPTICS_INTF_TYPE_OPTICS;
    coh->ctrl_info.ifhandle = e.ifh;
    snprintf(coh->ctrl_info.name, sizeof coh->ctrl_info.name, "%s%d_%d_%d_%d", "Optics", 0, 0, (int)t.ctrl,
             (int)t.port);
    if (OPTICS_TYPE_IS_COHERENT(p->optics_type)) {
      if (dsp_ == nullptr) dsp_ = optics_create_req_alloc(cap_, t.ctrl);
      if (dsp_ != nullptr && r_->intf_type == OPTICS_INTF_TYPE_OPTICS && d_ < cap_) {
        OPTICS_TRACE_ERROR("start DSP controller create\n");
        optics_coh_dsp_fill_create_req(t.ctrl, p, d_, dsp_);
        ++d_;
      }
    }
  }
  if (!OPTICS_STATE_IS_PRESENT(p->state) && e.ifspeed != 0 && e.ifspeed != p->if_speed) {
    OPTICS_TRACE("Speed currently in optics_driver %s and speed we got from optics_ma %s\n",
                 optics_speed_name(p->if_speed), optics_speed_name(e.ifspeed));
    p->if_speed = p->speed = e.ifspeed;
  }
  OPTICS_TRACE("ifhandle 0x%x created for port %d\n", e.ifh, (int)e.port);
  append(e.ifh, p, t.ctrl, 1, e.port);
}

// The module readings of every capability block the entries will fill, read side by side before the walk: a
// module's read may wait long, and a controller's ports would otherwise wait for them one after another.
void CreateDone::read_ahead() {
  // The reads started when the create was queued come first: only what they do not cover is read now.
  std::vector<const Optics_Ctrl_ctx *> claimed;
  for (int32_t i = 0; i < r_->bulk_count; ++i) {
    const optics_ctx *p = target_of(r_->intf_attr_array[i]).rec;
    if (p == nullptr) break;
    if (std::find(claimed.begin(), claimed.end(), p->controller) != claimed.end()) continue;
    claimed.push_back(p->controller);
    optics_read_ahead_claim_early(p->controller);
  }
  std::vector<optics_ctx *> ports;
  for (int32_t i = 0; i < r_->bulk_count; ++i) {
    const optics_driver_intf_attr_type &e = r_->intf_attr_array[i];
    optics_ctx *p = target_of(e).rec;
    if (p == nullptr) break;  // the walk stops there too
    uint32_t fills = 1;       // a single interface, or the main one after the lanes
    if (e.ifh == 0) {
      if (e.subport_array == nullptr) continue;
      if (e.subport_ifh_array != nullptr) fills += e.subport_count < kMaxLanes ? e.subport_count : kMaxLanes;
    }
    ports.insert(ports.end(), fills, p);
  }
  optics_prefetch_port_readings(ports.data(), static_cast<uint32_t>(ports.size()));
}

// One entry of the request; false when the completion cannot go on.
bool CreateDone::entry(int32_t i) {
  const optics_driver_intf_attr_type &e = r_->intf_attr_array[i];
  const Target t = target_of(e);
  if (t.rec == nullptr) {
    OPTICS_TRACE_ERROR("Invalid contrller_num/opticsi_num %d/%d in cntroller create cb fn\n", (int)t.ctrl,
                       (int)t.port);
    return false;
  }
  optics_ctx *p = t.rec;
  p->breakout_in_progress = 0;
  if (ctx_->ea_shmem != nullptr) ctx_->ea_shmem[t.port] = 0;
  if (ctx_->breakout_bulk_cfg_in_progress != 0) {
    --ctx_->breakout_bulk_cfg_in_progress;
    OPTICS_TRACE("Port %d breakout bulk config in progress count %d\n", (int)t.port,
                 (int)ctx_->breakout_bulk_cfg_in_progress);
  }
  p->if_speed = (uint32_t)e.speed;
  if (e.subport_array != nullptr) p->bo_type = bo_from_lane_speed((uint32_t)e.speed, *p);
  handled_.push_back(t);
  optics_inv_port_req *inv = optics_done::inv_req(t.ctrl, e.port, p);
  if (inv == nullptr) {
    OPTICS_TRACE_ERROR("No mem for inv thread data");
    return false;
  }
  if (e.ifh == 0) {
    if (e.subport_array == nullptr)
      OPTICS_TRACE_ERROR("ifhandle NULL for port %d\n", (int)e.port);
    else
      lanes(e, t);
  } else {
    single(e, t);
  }
  (void)optics_done::inv_hand_over(OPTICS_INV_CMD_PORT_CREATED, inv);
  optics_done::mismatch_check(card_, t.ctrl, p);
  optics_check_port_speed_supported((uint32_t)k_, t.ctrl, t.port);
  return true;
}

// The ports whose interfaces already existed in the interface manager are done now; the others wait for the
// dispatcher's completion or their timer. A resync completes every entry.
void CreateDone::complete_ports() {
  const int32_t count = r_->bulk_count;
  if (r_->is_resync != 0) {
    for (int32_t i = 0; i < count; ++i) add_to_lists(r_->intf_attr_array[i], i, false);
    complete_lists();
    replay_in_progress = 0;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const optics_driver_intf_attr_type &e = r_->intf_attr_array[i];
    if (e.flag == 2 && known_lane_speed(e.speed) && e.subif_in_im_array != nullptr) {
      bool missing = false;
      for (uint32_t k = 0; k < e.subport_count && !missing; ++k) {
        if (e.subif_in_im_array[k] != 0) continue;
        OPTICS_TRACE("%d/%d/%d/%d/%d: ii,%d,jj,%d, BO Intf wasn't in IM DB to begin with\n", e.rack, e.slot,
                     e.instance, e.port, 0, (int)i, (int)k);
        missing = true;
      }
      if (missing) continue;
    } else if (!(e.flag == 2 && known_lane_speed(e.speed)) && e.in_im == 0) {
      OPTICS_TRACE("%d/%d/%d/%d: ii,%d, Intf wasn't in IM DB to begin with\n", e.rack, e.slot, e.instance, e.port,
                   (int)i);
      continue;
    }
    add_to_lists(e, i, true);
  }
  complete_lists();
}

// No port is left busy when the completion cannot be carried out: every port whose head holds this create is
// completed, and everything allocated is released by the destructor.
void CreateDone::fail() {
  OPTICS_TRACE_ERROR("Controller create done for %d ports ended early, completing its ports\n", (int)r_->bulk_count);
  for (int32_t i = 0; i < r_->bulk_count; ++i) add_to_lists(r_->intf_attr_array[i], i, true);
  complete_lists();
  clear_overrides();
}

void CreateDone::send_update() {
  u_->state_valid = 1;
  u_->capabilities_valid = 1;
  u_->bulk_count = (int32_t)n_;
  for (uint32_t i = 0; i < cap_; ++i) u_->slot_num_optics_update_type[i] = card_->slot;
  if (n_ == 0) return;
  const int rc = optics_driver_controller_update(u_);
  if (rc != 0) OPTICS_TRACE_ERROR("Optics controller update failed, err 0x%x\n", (unsigned)rc);
}

void CreateDone::clear_overrides() {
  for (const Target &t : handled_) {
    if (t.rec->speed_override_valid == 0) continue;
    t.rec->speed_override_valid = 0;
    t.rec->speed_override = 0;
  }
}

void CreateDone::send_dsp() {
  if (dsp_ == nullptr || d_ == 0) return;
  dsp_->bulk_count = (int32_t)d_;
  dsp_->resync_end_send = 0;
  optics_coh_dsp_send_create_req(dsp_);
  optics_driver_mark_coh_dsp_sync(0);
}

void CreateDone::run() {
  const uint64_t want = (uint64_t)(uint32_t)r_->bulk_count * OPTICS_MAX_IFH;
  u_ = want <= UINT32_MAX ? optics_update_req_alloc((uint32_t)want) : nullptr;
  if (u_ == nullptr) {
    OPTICS_TRACE_ERROR("No mem for intf update resync data");
    fail();
    return;
  }
  cap_ = (uint32_t)want;
  read_ahead();
  for (int32_t i = 0; i < r_->bulk_count; ++i) {
    if (!entry(i)) {
      fail();
      return;
    }
  }
  complete_ports();
  send_update();
  const int32_t count = r_->bulk_count;
  optics_free_update_req(u_);
  u_ = nullptr;
  optics_free_create_req(r_);
  r_ = nullptr;
  clear_overrides();
  OPTICS_TRACE("Controller create done cb for %d ports, freed allocated memory\n", (int)count);
  send_dsp();
}

// What became of a create, on the console: the interfaces the interface manager created (with their handles),
// the ports that have all their interfaces and those left without. The library hands back a failed interface
// without a handle, so a port shows as failed exactly when one of its interfaces has none. One line per controller
// of the request.
void report_outcome(optics_driver_ctx *ctx, int k, const optics_driver_controller_create_type *r) {
  const optics_card_ctx &card = ctx->card[k];
  struct Tally {
    uint32_t made = 0, failed = 0, ports_up = 0, low = UINT32_MAX, high = 0;
    std::vector<uint32_t> failed_ports;
    int32_t last_port = -1;
    bool last_ok = true;
  };
  std::vector<Tally> per(OPTICS_MAX_CTRL);
  auto close_port = [](Tally &t) {
    if (t.last_port < 0) return;
    if (t.last_ok) ++t.ports_up;
    else t.failed_ports.push_back((uint32_t)t.last_port);
  };
  auto count = [](Tally &t, uint32_t ifh) {
    if (ifh == 0) {
      ++t.failed;
      t.last_ok = false;
      return;
    }
    ++t.made;
    t.low = ifh < t.low ? ifh : t.low;
    t.high = ifh > t.high ? ifh : t.high;
  };
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    const optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    uint32_t c = 0, q = 0;
    optics_translate_ctrl_port(ctx, (uint32_t)k, e.instance, e.port, &c, &q);
    if (c >= OPTICS_MAX_CTRL) continue;
    Tally &t = per[c];
    if ((int32_t)q != t.last_port) {
      close_port(t);
      t.last_port = (int32_t)q;
      t.last_ok = true;
    }
    const bool lanes = e.flag == 2 && e.subport_ifh_array != nullptr && e.subport_count > 0;
    if (!lanes) {
      count(t, e.ifh);
      continue;
    }
    for (uint32_t k = 0; k < e.subport_count && k < kMaxLanes; ++k) count(t, e.subport_ifh_array[k]);
  }
  for (uint32_t c = 0; c < OPTICS_MAX_CTRL; ++c) {
    Tally &t = per[c];
    close_port(t);
    if (t.made + t.failed == 0) continue;
    if (t.made != 0)
      printf("opticsmgr: slot %u controller %u: %u of %u interfaces created (handles 0x%x-0x%x), %u port(s) up",
             card.slot, c, t.made, t.made + t.failed, t.low, t.high, t.ports_up);
    else
      printf("opticsmgr: slot %u controller %u: none of %u interfaces created, no port up", card.slot, c, t.failed);
    if (!t.failed_ports.empty()) {
      printf("; %u failed on port(s)", t.failed);
      // Runs of consecutive ports as first-last.
      const std::vector<uint32_t> &f = t.failed_ports;
      for (size_t j = 0; j < f.size();) {
        size_t e = j;
        while (e + 1 < f.size() && f[e + 1] == f[e] + 1) ++e;
        printf(e == j ? "%s%u" : "%s%u-%u", j == 0 ? " " : ",", f[j], f[e]);
        j = e + 1;
      }
    }
    printf("\n");
  }
  fflush(stdout);
}

}  // namespace

extern "C" void optics_driver_controller_create_done(optics_driver_controller_create_type *r) {
  if (r == nullptr || r->intf_attr_array == nullptr) {
    OPTICS_TRACE_ERROR("No cntrl create type or interface attr array in controller create cb fn\n");
    optics_free_create_req(r);
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    optics_free_create_req(r);
    return;
  }
  const int k = r->bulk_count > 0 ? optics_get_card_idx_from_slot(r->intf_attr_array[0].slot) : -1;
  if (r->bulk_count > 0 && k < 0) {
    OPTICS_TRACE_ERROR("Invalid card idx for Cntrl create done\n");
    optics_free_create_req(r);
    return;
  }
  if (r->intf_type == OPTICS_INTF_TYPE_COH_DSP)
    OPTICS_TRACE_ERROR("DSP Cntrl create done for bulk_cnt %d \n", (int)r->bulk_count);
  if (r->bulk_count < 1) {
    OPTICS_TRACE_ERROR("Invalid count %d in cntrl create cb\n", (int)r->bulk_count);
    optics_free_create_req(r);
    return;
  }
  if (r->intf_type == OPTICS_INTF_TYPE_COH_DSP) {
    OPTICS_TRACE("received DSP controller create done\n");
    optics_driver_coh_dsp_controller_create_done(r);
    return;
  }
  report_outcome(ctx, k, r);
  optics::ChkptPortBatch batch;
  CreateDone(ctx, k, r).run();
}
