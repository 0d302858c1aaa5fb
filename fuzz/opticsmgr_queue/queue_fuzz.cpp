// Operation scripts over four ports of a described card: enqueues (single and bulk creates, deletes, updates,
// reference entries), completions of operations in flight, refused sends, lost replies and clock steps. After
// every step the pending bits must match the queues and every timer must belong to the head that holds it; at the
// end the queues are emptied, so nothing may leak.
//
// Input: one byte per step (low 3 bits the action), followed by that action's argument byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "optics_config.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 4;
// Only the addresses are used, as non-null verify_info values. Being static, the items outlive
// every request that points at them.
optics_cfg_item g_items[4];

// Past the end it yields 0 and leaves pos alone, so a script cut after an action byte runs that
// action with argument 0.
uint8_t next(const uint8_t *data, size_t size, size_t &pos) { return pos < size ? data[pos++] : 0; }

// Packs the chosen ports into consecutive entries: mask 0b1010 gives n = 2, with ports 1 and 3 and
// handles 0x101 and 0x103. An empty mask skips no port, so the bulk_count bound ends the loop and
// the request still names port 0.
optics_driver_controller_delete_type *make_delete(uint8_t mask, uint32_t op_type) {
  uint32_t n = 0;
  for (uint32_t q = 0; q < kPorts; ++q) n += (mask >> q) & 1u;
  optics_driver_controller_delete_type *d = optics_delete_req_alloc(n == 0 ? 1 : n);
  uint32_t i = 0;
  for (uint32_t q = 0; q < kPorts && i < (uint32_t)d->bulk_count; ++q) {
    if (n != 0 && ((mask >> q) & 1u) == 0) continue;
    d->slot_num_optics_delete_type[i] = 3;
    d->optics_num_optics_delete_type[i] = q;
    d->ifhandle_array[i++] = 0x100 + q;
  }
  d->intf_type = OPTICS_INTF_TYPE_OPTICS;
  d->op_type = op_type;
  return d;
}

// Chooses ports as make_delete does, so mask 0 again means port 0 and not an empty request.
optics_driver_controller_update_type *make_update(uint8_t mask, uint32_t op_type) {
  uint32_t n = 0;
  for (uint32_t q = 0; q < kPorts; ++q) n += (mask >> q) & 1u;
  optics_driver_controller_update_type *u = optics_update_req_alloc(n == 0 ? 1 : n);
  uint32_t i = 0;
  for (uint32_t q = 0; q < kPorts && i < (uint32_t)u->bulk_count; ++q) {
    if (n != 0 && ((mask >> q) & 1u) == 0) continue;
    u->slot_num_optics_update_type[i] = 3;
    u->optics_num_optics_update_type[i] = q;
    u->ifhandle_array[i++] = 0x100 + q;
  }
  u->intf_type = OPTICS_INTF_TYPE_OPTICS;
  u->op_type = op_type;
  return u;
}

// Here mask 0 means all four ports. The request is built for four and then cut down in place: mask
// 0b0101 leaves ports 0 and 2 and a bulk_count of 2.
optics_driver_controller_create_type *make_create(uint8_t mask) {
  optics_driver_controller_create_type *c = optest::rig_create(0, kPorts);
  uint32_t n = 0;
  for (uint32_t q = 0; q < kPorts; ++q)
    if (mask == 0 || ((mask >> q) & 1u) != 0) c->intf_attr_array[n++].port = (uint8_t)q;
  c->bulk_count = (int32_t)n;
  return c;
}

void check(const optest::QueueRig &g) {
  const Optics_Ctrl_ctx &ctrl = optics_get_driver_ctx()->card[0].controller[0];
  for (uint32_t q = 0; q < kPorts; ++q) {
    const optics_ctx *p = g.port(0, q);
    // A port's pending bit must be set exactly when its queue has an entry.
    if (((ctrl.op_pending[0] >> q & 1u) != 0) != (p->op_list != nullptr)) __builtin_trap();
    for (const port_op_req *e = p->op_list; e != nullptr; e = e->next) {
      if (e->op_timer == nullptr) continue;
      // Only the head may be in flight, and its timer's context must point back to it.
      if (e != p->op_list) __builtin_trap();
      const auto *c = static_cast<const port_op_ctx *>(mgd_timer_leaf_get_context(e->op_timer));
      if (c == nullptr || c->owner != e) __builtin_trap();
    }
  }
}

// Finishes the first operation in flight, searching from port pick % 4 and wrapping: pick 6 tries
// 2, 3, 0, 1. With no timed head the step does nothing.
void complete_one(const optest::QueueRig &g, uint8_t pick) {
  for (uint32_t k = 0; k < kPorts; ++k) {
    const port_op_req *h = g.port(0, (pick + k) % kPorts)->op_list;
    if (h == nullptr || h->op_timer == nullptr) continue;
    const auto *c = static_cast<const port_op_ctx *>(mgd_timer_leaf_get_context(h->op_timer));
    // Copies keep the lists valid during the call, whatever it does to the operation's context.
    std::vector<uint8_t> s(c->slot, c->slot + c->count), p(c->port, c->port + c->count),
        i(c->ctrl, c->ctrl + c->count);
    optics_op_processing_done(s.data(), p.data(), i.data(), (int32_t)c->count, 1, h->create);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  g.lib_start();
  for (uint32_t q = 0; q < kPorts; ++q) {
    optics_ctx *p = g.port(0, q);
    // The first handle must match the one make_delete and make_update put in their requests.
    p->ifhandles[0] = 0x100 + q;
    p->ifhandles[1] = 0x200 + q;
    p->ifh_count = 2;
  }
  size_t pos = 0;
  // A step takes two bytes; the cap bounds the run time of long inputs.
  for (int steps = 0; pos < size && steps < 256; ++steps) {
    const uint8_t op = next(data, size, pos);
    const uint8_t arg = next(data, size, pos);
    void *vi = (op & 0x80) != 0 ? &g_items[arg & 3] : nullptr;
    switch (op & 7) {
      case 0: {
        optics_driver_controller_create_type *c = make_create((uint8_t)(arg & 0xf));
        c->verify_info = vi;
        c->op_type = 1 + ((op >> 3) & 1);
        add_create_req_to_list(c, (op >> 4) & 1);
        break;
      }
      case 1: {
        // With argument 0x53 the ports are 0 and 1, the operation type is 6 and b below is 1,
        // since bit 6 serves both fields.
        optics_driver_controller_delete_type *d = make_delete(arg & 0xf, 1 + ((arg >> 4) & 7));
        d->verify_info = vi;
        port_op_req *last = nullptr;
        add_delete_req_to_list(d, &last, (op >> 4) & 1);
        const uint32_t b = (arg >> 6) & 3;
        // A reference is queued on port b only if the new delete is not already that port's head.
        // The port's bit goes into the bitmap before the reference is created from it.
        if (last != nullptr && (op & 0x40) != 0 && g.port(0, b)->op_list != last) {
          last->asso_port_bm[0] |= uint64_t{1} << b;
          port_op_req *ref = nullptr;
          if (optics_ref_op_create(last, &ref) == 0) add_pending_op_req_to_per_port_list(0, b, 0, ref);
        }
        break;
      }
      case 2: {
        optics_driver_controller_update_type *u = make_update(arg & 0xf, (arg & 0x10) != 0 ? 8 : 1);
        u->verify_info = vi;
        add_update_req_to_list(u);
        break;
      }
      case 3:
        complete_one(g, arg);
        break;
      case 4:
        // Both ways of sending are armed, as the script cannot know which one comes next.
        hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 1);
        hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 1);
        break;
      case 5:
        hostos_im_drop_replies(1);
        break;
      default:
        // Argument 255 moves the clock 2,550,000 ms, while 0 only runs what is already due.
        hostos_clock_advance_ms(10000ull * arg);
        g.run();
        break;
    }
    check(g);
  }
  // The queues are emptied and the resulting events run before the library stops.
  g.drain();
  g.run();
  g.lib_stop();
  // An unused refusal from action 4 must not reach the next input.
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 0);
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 0);
  hostos_im_sends_clear();
  return 0;
}
