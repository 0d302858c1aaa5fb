// Shared pieces of the completions and their follow-ups.
#include <stdlib.h>

#include "optics_breakout.h"
#include "optics_cfg_item.h"
#include "optics_done_internal.h"
#include "optics_inventory.h"
#include "optics_queue.h"
#include "xcvr/xcvr_module_types.h"

namespace optics_done {

// q is signed and 64 bits wide so that a caller's subtraction can go below zero and still be
// refused, and the sum is widened so that it cannot wrap. With start_port 4 and num_ports 4, q 3
// and q 8 fail while 4 to 7 pass, as long as OPTICS_MAX_PORTS, the bound for indexing optics[], is
// above them.
bool port_in_ctrl(const Optics_Ctrl_ctx *ctrl, int64_t q) {
  return ctrl != nullptr && q >= ctrl->start_port && q < (int64_t)ctrl->start_port + ctrl->num_ports &&
         q < OPTICS_MAX_PORTS;
}

optics_ctx *neighbour(Optics_Ctrl_ctx *ctrl, int64_t q, const char *who) {
  if (port_in_ctrl(ctrl, q)) return &ctrl->optics[q];
  OPTICS_TRACE_ERROR("%s: port %ld outside controller %d's ports, follow-up refused\n", who, (long)q,
                     ctrl != nullptr ? (int)ctrl->idx : -1);
  return nullptr;
}

bool is_2x_family(uint32_t t) {
  switch (t) {
    case QSFP_TYPE_DD_2X100G_SR4: case QSFP_TYPE_DD_2X100G_PSM4: case QSFP_TYPE_DD_2X100G_CWDM4:
    case QSFP_TYPE_DD_2X100G_LR4: case QSFP_TYPE_DD_PLATFORM_212: case QSFP_TYPE_DD_PLATFORM_213:
    case QSFP_TYPE_DD_PLATFORM_214: case QSFP_TYPE_DD_2X400_215: case QSFP_TYPE_DD_2X400_216:
    case QSFP_TYPE_DD_2X400_218: case QSFP_TYPE_DD_2X400_219:
      return true;
    default:
      return false;
  }
}

uint32_t ifh_used(const optics_ctx *p) { return p->ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : p->ifh_count; }

optics_inv_port_req *inv_req(uint32_t ctrl, uint32_t port, optics_ctx *p) {
  // Zeroed memory, so fields not set below reach the inventory thread as 0.
  auto *r = static_cast<optics_inv_port_req *>(calloc(1, sizeof(optics_inv_port_req)));
  if (r == nullptr) return nullptr;
  r->ctrl = ctrl;
  r->port = port;
  r->optics = p;
  return r;
}

int inv_hand_over(uint32_t command, optics_inv_port_req *r) {
  const int rc = optics_inv_send_cmd(command, (uint64_t)(uintptr_t)r);
  if (rc != 0) free(r);
  return rc;
}

int inv_send(uint32_t command, uint32_t ctrl, uint32_t port, optics_ctx *p) {
  optics_inv_port_req *r = inv_req(ctrl, port, p);
  return r != nullptr ? inv_hand_over(command, r) : CERR_POSIX_ENOMEM;
}

// Either handle is enough, and a null one counts as no delete. Both are untyped, so swapped
// arguments would compile and read the wrong structure.
bool delete_option(const void *verify_info, const void *sysdb_info) {
  const auto *item = static_cast<const optics_cfg_item *>(verify_info);
  const auto *rec = static_cast<const optics_sysdb_info *>(sysdb_info);
  return (item != nullptr && (item->whichevent & OPTICS_CFG_EVENT_DELETE) != 0) ||
         (rec != nullptr && (rec->event & OPTICS_CFG_EVENT_DELETE) != 0);
}

optics_pd_ctrl_id key_of(const optics_card_ctx *card, uint32_t ctrl) { return OPTICS_PD_KEY(ctrl, card->slot); }

void mismatch_check(const optics_card_ctx *card, uint32_t ctrl, optics_ctx *p) {
  // Stays 0 when the platform has no speed operation; the mismatch check below then still runs,
  // with speed 0.
  uint32_t speed = 0;
  if (auto get_speed = optics_pd_port_op_get_optics_speed(p->pd_port_ops)) get_speed(key_of(card, ctrl), p->port, &speed);
  optics_port_mode_mismatch_alarm(p, speed);
}

}  // namespace optics_done
