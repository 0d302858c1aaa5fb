// Port and interface lookups over the driver records.
#include "optics_lookup.h"

#include <stdio.h>

#include "optics_driver_lib.h"

namespace {

// Resolves slots, port numbers and interface handles against the card, controller and port records
// of the driver context. The handle lookup walks cards, then controllers, then ports, and turns
// the position of the matching handle into a lane through the breakout table. Port translation
// instead goes through the card's platform operations. The two start-up flags, the request
// clean-up and the string check stand apart from these records.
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

// A type missing from the table counts as one lane per sub-interface, so only types listed with
// kInvalidLanes are reported as invalid.
uint8_t bo_lanes(uint32_t bo_type) {
  for (const BoLanes &e : kBoLanes)
    if (e.bo_type == bo_type) return e.lanes;
  return 1;
}

// Fixed ASCII bounds keep the result independent of the locale: space (0x20) and '~' (0x7e) pass,
// while tab, DEL and bytes from 0x80 up do not.
bool is_posix_printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

extern "C" {

uint8_t first_ctrl_init_pending = 0;
uint8_t replay_in_progress = 0;

void optics_set_first_ctrl_init_pending(void) { first_ctrl_init_pending = 1; }
void optics_set_replay_in_progress(void) { replay_in_progress = 1; }

int optics_is_coh_type_207(uint32_t type) { return type == 207 ? 1 : 0; }
int optics_is_coh_type_208(uint32_t type) { return type == 208 ? 1 : 0; }
int optics_is_coh_type_220(uint32_t type) { return type == 220 ? 1 : 0; }

// Returns the index of the first present card with this slot, or -1. A slot number left in the
// record of an absent card does not match.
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
    // The operations of controller 0 serve the whole card, whichever instance is asked for.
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

// Compares by address and only clears the pointers; the item itself is neither read nor released.
// The three requests are checked independently because more than one may hold the same item.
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

// On failure *lanes keeps its old value.
int optics_get_lanes_for_bo_type(uint32_t bo_type, uint8_t *lanes) {
  if (lanes == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p param\n");
    return OPTICS_EINVAL;
  }
  const uint8_t n = bo_lanes(bo_type);
  if (n == kInvalidLanes) {
    OPTICS_TRACE_ERROR("Invalid breakout type\n");
    return OPTICS_EINVAL;
  }
  *lanes = n;
  return 0;
}

// The first match in walk order wins. When nothing matches, *lane may already be 255, while the
// other outputs are untouched.
int optics_get_ctrl_port_by_ifh(uint32_t ifh, uint32_t *card_idx, uint32_t *ctrl, uint32_t *port, uint8_t *lane,
                                uint8_t *is_dsp) {
  if (ifh == 0 || card_idx == nullptr || ctrl == nullptr || port == nullptr || lane == nullptr) {
    OPTICS_TRACE_ERROR("Invalid i/p params in retrieve hw info cb fn\n");
    return OPTICS_EINVAL;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return OPTICS_EINVAL;
  }
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (card.present != 1) continue;
    *lane = 255;
    // The count is clamped here, not written back: this lookup runs on any thread and must not write records.
    const uint32_t nctrl = card.num_controllers > OPTICS_MAX_CTRL ? OPTICS_MAX_CTRL : card.num_controllers;
    for (uint32_t j = 0; j < nctrl; ++j) {
      // Controllers are visited in the order the card lists them, and *ctrl receives this
      // controller index, not the position j in the list.
      const uint32_t c = card.ctrl_order[j];
      if (c >= OPTICS_MAX_CTRL) continue;
      const Optics_Ctrl_ctx &ctl = card.controller[c];
      // Exclusive bound: start_port 4 with num_ports 3 covers ports 4 to 6.
      const uint32_t end = (uint32_t)ctl.start_port + ctl.num_ports;
      for (uint32_t p = ctl.start_port; p < end && p < OPTICS_MAX_PORTS; ++p) {
        const optics_ctx &op = ctl.optics[p];
        const bool has_dsp = op.dsp_cfg != nullptr;
        const uint32_t dsp_ifh = has_dsp ? op.dsp_cfg->dsp_ifhandle : 0;
        const uint32_t count = op.ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : op.ifh_count;
        for (uint32_t x = 0; x < count; ++x) {
          // The DSP handle belongs to the port as a whole, so it matches at x = 0 and yields lane
          // 255. It is tested inside this loop, so a port with an ifh_count of 0 is not found by
          // its DSP handle.
          const bool dsp_hit = has_dsp && dsp_ifh == ifh;
          if (!dsp_hit && op.ifhandles[x] != ifh) continue;
          if (is_dsp != nullptr) *is_dsp = dsp_hit ? 1 : 0;
          *port = p;
          *ctrl = c;
          *card_idx = k;
          *lane = (uint8_t)(x - 1);
          // Entry 0 has no lane of its own: x - 1 wraps to 255 and stays so. Without a breakout, a
          // later entry keeps x - 1 as its lane.
          if (x == 0 || op.bo_type == OPTICS_BO_NONE) return 0;
          uint8_t lanes = 0;
          // A breakout type without a lane count ends the search with an error, although port,
          // controller and card have already been written; callers must go by the return code.
          if (optics_get_lanes_for_bo_type(op.bo_type, &lanes) != 0) {
            OPTICS_TRACE_ERROR("Failed to get number of lanes for port %d ifh 0x%x\n", (int)p, ifh);
            return OPTICS_EINVAL;
          }
          *lane = (uint8_t)((x - 1) * lanes);
          return 0;
        }
      }
    }
  }
  OPTICS_TRACE_ERROR("Retrieve of controller and port failed for Ifh 0x%x\n", ifh);
  return OPTICS_EFAULT;
}

// A null or empty string counts as not printable. The scan stops at the first bad character, so at
// most one error is logged per call.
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

}  // extern "C"
