// Port and interface lookups over the driver records.
#include "optics_lookup.h"

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "optics_driver_lib.h"
#include "xcvr/xcvr_module_types.h"

namespace {

constexpr uint8_t kInvalidLanes = 0;

// Lanes one sub-interface of a breakout spans; 0 marks a breakout without a lane count.
struct BoLanes {
  uint32_t bo_type;
  uint8_t lanes;
};
constexpr BoLanes kBoLanes[] = {
    {OPTICS_BO_2X100, 4}, {OPTICS_BO_CFG_ONLY, 4}, {OPTICS_BO_2X200, 4}, {1, kInvalidLanes},
    {OPTICS_BO_INVALID, kInvalidLanes},
};

uint8_t bo_lanes(uint32_t bo_type) {
  for (const BoLanes &e : kBoLanes)
    if (e.bo_type == bo_type) return e.lanes;
  return 1;
}

bool is_posix_printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// The reader of a port's CoherentDSP handle; the coherent code, which owns that record, registers it.
std::atomic<optics_port_dsp_handle_fn> g_dsp_handle{nullptr};

// Where a handle sits: card, controller, port and its index in the port's handles.
struct Spot {
  uint32_t card, ctrl, port, x;
};

uint32_t handle_count(const optics_ctx &op) { return op.ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : op.ifh_count; }

// The card's controllers in lookup order; the count is clamped, not written back (any thread, no record writes).
uint32_t ctrl_count(const optics_card_ctx &card) {
  return card.num_controllers > OPTICS_MAX_CTRL ? OPTICS_MAX_CTRL : card.num_controllers;
}

// Whether index x of the port answers for the handle: its own handle there, or the CoherentDSP one, which the
// port answers for at its first index.
bool answers(const optics_ctx &op, uint32_t x, uint32_t ifh, bool *dsp_hit) {
  const optics_port_dsp_handle_fn dsp_handle = g_dsp_handle.load(std::memory_order_acquire);
  uint32_t dsp_ifh = 0;
  const bool dsp = dsp_handle != nullptr && dsp_handle(&op, &dsp_ifh) != 0 && dsp_ifh == ifh;
  if (dsp ? x != 0 : op.ifhandles[x] != ifh) return false;
  *dsp_hit = dsp;
  return true;
}

// Whether a remembered spot still answers for the handle: the card, controller, port and index are still the
// ones a scan walks, and the records there still hold it.
bool holds(const optics_driver_ctx &ctx, const Spot &s, uint32_t ifh, bool *dsp_hit) {
  if (s.card >= OPTICS_MAX_CARDS || s.ctrl >= OPTICS_MAX_CTRL || s.port >= OPTICS_MAX_PORTS) return false;
  const optics_card_ctx &card = ctx.card[s.card];
  if (card.present != 1) return false;
  bool ordered = false;
  for (uint32_t j = 0, n = ctrl_count(card); j < n && !ordered; ++j) ordered = card.ctrl_order[j] == s.ctrl;
  if (!ordered) return false;
  const Optics_Ctrl_ctx &ctl = card.controller[s.ctrl];
  if (s.port < ctl.start_port || s.port >= (uint32_t)ctl.start_port + ctl.num_ports) return false;
  const optics_ctx &op = ctl.optics[s.port];
  return s.x < handle_count(op) && answers(op, s.x, ifh, dsp_hit);
}

// The first spot of the handle in card, controller-order, port and index order.
bool scan(const optics_driver_ctx &ctx, uint32_t ifh, Spot *out, bool *dsp_hit) {
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx.card[k];
    if (card.present != 1) continue;
    for (uint32_t j = 0, n = ctrl_count(card); j < n; ++j) {
      const uint32_t c = card.ctrl_order[j];
      if (c >= OPTICS_MAX_CTRL) continue;
      const Optics_Ctrl_ctx &ctl = card.controller[c];
      const uint32_t end = (uint32_t)ctl.start_port + ctl.num_ports;
      for (uint32_t p = ctl.start_port; p < end && p < OPTICS_MAX_PORTS; ++p)
        for (uint32_t x = 0, count = handle_count(ctl.optics[p]); x < count; ++x)
          if (answers(ctl.optics[p], x, ifh, dsp_hit)) {
            *out = Spot{k, c, p, x};
            return true;
          }
    }
  }
  return false;
}

// Handle to spot, filled by the scans. An entry is only a hint: every use checks it against the records first
// (handles move and records are reset without telling this index), so a stale entry costs a scan, never a wrong
// answer. Lookups come from any thread.
class HandleIndex {
 public:
  bool find(uint32_t ifh, Spot *out) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = map_.find(ifh);
    if (it == map_.end()) return false;
    *out = it->second;
    return true;
  }
  void put(uint32_t ifh, const Spot &s) {
    std::lock_guard<std::mutex> lk(mu_);
    // Handles of interfaces long gone would pile up: a full index starts again.
    if (map_.size() >= kMaxEntries) map_.clear();
    map_[ifh] = s;
  }

 private:
  static constexpr size_t kMaxEntries = size_t{OPTICS_MAX_CARDS} * OPTICS_MAX_CTRL * OPTICS_MAX_PORTS * OPTICS_MAX_IFH;
  std::mutex mu_;
  std::unordered_map<uint32_t, Spot> map_;
};

// Never destroyed: a lookup may come from a thread still running while the process exits.
HandleIndex &handle_index() {
  static HandleIndex *index = new HandleIndex;
  return *index;
}

}  // namespace

extern "C" {

void optics_lookup_set_dsp_handle_reader(optics_port_dsp_handle_fn fn) {
  g_dsp_handle.store(fn, std::memory_order_release);
}
optics_port_dsp_handle_fn optics_lookup_get_dsp_handle_reader(void) {
  return g_dsp_handle.load(std::memory_order_acquire);
}

uint8_t first_ctrl_init_pending = 0;
uint8_t replay_in_progress = 0;

void optics_set_first_ctrl_init_pending(void) { first_ctrl_init_pending = 1; }
void optics_set_replay_in_progress(void) { replay_in_progress = 1; }

int optics_is_coh_type_207(uint32_t type) { return type == QSFP_TYPE_DD_400G_ZR_S ? 1 : 0; }
int optics_is_coh_type_208(uint32_t type) { return type == QSFP_TYPE_DD_400G_ZRP ? 1 : 0; }
int optics_is_coh_type_220(uint32_t type) { return type == QSFP_TYPE_DD_400G_KRV_ZRP ? 1 : 0; }

int optics_get_card_idx_from_slot(uint32_t slot) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k)
    if (ctx->card[k].present == 1 && ctx->card[k].slot == slot) return k;
  return -1;
}

void optics_translate_ctrl_port(optics_driver_ctx *ctx, uint32_t card_idx, uint32_t instance, uint32_t port,
                                uint32_t *ctrl_out, uint32_t *port_out) {
  uint32_t c = instance;  // without a translation the request's numbering is the manager's own
  uint32_t q = port;
  if (ctx != nullptr && card_idx < OPTICS_MAX_CARDS) {
    const optics_card_ctx &card = ctx->card[card_idx];
    auto translate = optics_pd_ctrl_op_translate_slot_port(card.controller[0].pd_ctrl_ops);
    if (translate != nullptr) {
      uint32_t res[3] = {0, instance, port};  // a failed translation leaves the identity
      translate(OPTICS_PD_KEY(instance, card.slot), port, res);
      c = res[1];
      q = res[2];
    }
  }
  OPTICS_TRACE("requested translation for for %d/%d, converted to %d/%d\n", (int)instance, (int)port, (int)c,
               (int)q);
  if (ctrl_out != nullptr) *ctrl_out = c;
  if (port_out != nullptr) *port_out = q;
}

void optics_remove_verify_info_from_reqs(port_op_req *req, void *verify_info) {
  if (req == nullptr) return;
  if (req->create_req != nullptr && req->create_req->verify_info == verify_info) {
    req->create_req->verify_info = nullptr;
    OPTICS_TRACE_ERROR("Removed verify_info from create_req\n");
  }
  if (req->delete_req != nullptr && req->delete_req->verify_info == verify_info) {
    req->delete_req->verify_info = nullptr;
    OPTICS_TRACE_ERROR("Removed verify_info from delete_req\n");
  }
  if (req->update_req != nullptr && req->update_req->verify_info == verify_info) {
    req->update_req->verify_info = nullptr;
    OPTICS_TRACE_ERROR("Removed verify_info from update_req\n");
  }
}

int optics_get_lanes_for_bo_type(uint32_t bo_type, uint8_t *lanes) {
  if (lanes == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p param\n");
    return CERR_POSIX_EINVAL;
  }
  const uint8_t n = bo_lanes(bo_type);
  if (n == kInvalidLanes) {
    OPTICS_TRACE_ERROR("Invalid breakout type\n");
    return CERR_POSIX_EINVAL;
  }
  *lanes = n;
  return 0;
}

int optics_get_ctrl_port_by_ifh(uint32_t ifh, uint32_t *card_idx, uint32_t *ctrl, uint32_t *port, uint8_t *lane,
                                uint8_t *is_dsp) {
  if (ifh == 0 || card_idx == nullptr || ctrl == nullptr || port == nullptr || lane == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p params in retrieve hw info cb fn\n");
    return CERR_POSIX_EINVAL;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return CERR_POSIX_EINVAL;
  }
  Spot s{};
  bool dsp_hit = false;
  const bool known = handle_index().find(ifh, &s) && holds(*ctx, s, ifh, &dsp_hit);
  if (!known) {
    if (!scan(*ctx, ifh, &s, &dsp_hit)) {
      for (const optics_card_ctx &card : ctx->card)
        if (card.present == 1) *lane = 255;
      OPTICS_TRACE_ERROR("Retrieve of controller and port failed for Ifh 0x%x\n", ifh);
      return CERR_POSIX_EFAULT;
    }
    handle_index().put(ifh, s);
  }
  const optics_ctx &op = ctx->card[s.card].controller[s.ctrl].optics[s.port];
  if (is_dsp != nullptr) *is_dsp = dsp_hit ? 1 : 0;
  *port = s.port;
  *ctrl = s.ctrl;
  *card_idx = s.card;
  *lane = (uint8_t)(s.x - 1);
  if (s.x == 0 || op.bo_type == OPTICS_BO_NONE) return 0;
  uint8_t lanes = 0;
  if (optics_get_lanes_for_bo_type(op.bo_type, &lanes) != 0) {
    OPTICS_TRACE_ERROR("Failed to get number of lanes for port %d ifh 0x%x\n", (int)s.port, ifh);
    return CERR_POSIX_EINVAL;
  }
  *lane = (uint8_t)((s.x - 1) * lanes);
  return 0;
}

int optics_hw_info_str_is_printable(const char *s) {
  if (s == nullptr || s[0] == '\0') return 0;
  for (int i = 0; s[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!is_posix_printable(c)) {
      OPTICS_TRACE_ERROR("Optics hw info field is not printable pos = %d, val = %c\n", i, s[i]);
      return 0;
    }
  }
  return 1;
}

void optics_port_location(const optics_card_ctx *card, const Optics_Ctrl_ctx *ctrl, uint32_t port, char *out,
                          size_t size) {
  if (out == nullptr || size == 0) return;
  if (card == nullptr || ctrl == nullptr) {
    out[0] = '\0';
    return;
  }
  uint32_t loc[3] = {0, ctrl->idx, port};
  if (auto location = optics_pd_ctrl_op_port_location_get(ctrl->pd_ctrl_ops)) {
    if (location(OPTICS_PD_KEY(ctrl->idx, card->slot), port, loc) != 0) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: location read failed\n", (int)ctrl->idx, (int)port);
      loc[1] = ctrl->idx;
      loc[2] = port;
    }
  }
  snprintf(out, size, "%d/%d/%d/%d", (int)card->rack, (int)card->slot, (int)loc[1], (int)loc[2]);
}

int optics_pd_port_deleted_in_mode(uint32_t card_idx, uint32_t board_type, uint32_t port_mode, uint32_t ctrl_idx,
                                   uint32_t port) {
  const optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr) return 0;
  auto deleted = optics_pd_card_op_port_deleted_in_mode(card->card_ops);
  if (deleted == nullptr) return 0;
  if (deleted(OPTICS_PD_KEY(ctrl_idx, card->slot), port, board_type, port_mode) != 0) {
    OPTICS_TRACE_ERROR("PD CALL RETRUN TRUE for board 0x%x port %d, port_mode %d\n", board_type, (int)port,
                       (int)port_mode);
    return 1;
  }
  OPTICS_TRACE_ERROR("PD CALL RETURN FALSE for board 0x%x port %d, port_mode %d\n", board_type, (int)port,
                     (int)port_mode);
  return 0;
}

}  // extern "C"
