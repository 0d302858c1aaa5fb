// Request copies as the client library hands them back, built from bytes, fed to the create, delete or update
// completion of a described card of four ports, optionally while a create runs on the ports, and followed by the
// media type requests of a client. The copies carry whatever counts, slots, instances, ports, lanes, operation
// types and flags the bytes say; nothing may crash, leak or leave a timer on an entry that is not a head, and every
// queue drains through the product's path (operation timers and completions, the clock run past each time-out).
//
// Input: a header byte (kind in bits 0-1, CoherentDSP bit 2, resync bit 3, a running create bit 4, media type
// requests bit 5), a port-mode byte (two bits per port), a flags byte, an operation type byte and an entry count;
// then five bytes per entry.
#include <cstdint>
#include <cstdlib>

#include "optics_config.h"
#include "optics_events.h"
#include "optics_queue.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kModes[4] = {0, 1, 2, 5};
constexpr int32_t kSpeeds[8] = {10000000, 25000000, 50000000, 100000000, 200000000, 400000000, 1000000, 0};
constexpr uint32_t kMaxEntries = 12;
optics_cfg_item g_item;
// No copy carries a proxied card command: in the product a copy's record belongs to the queued request it came
// from, which these copies have none of, and the queues' settlement answers and releases what it finds.

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  uint8_t next() { return pos < size ? data[pos++] : 0; }
};

template <class T>
T *zeroed(size_t n) {
  return static_cast<T *>(calloc(n == 0 ? 1 : n, sizeof(T)));
}

uint32_t slot_of(uint8_t b) { return (b & 7) == 7 ? b : 3; }

optics_driver_controller_create_type *create_copy(Reader &r, uint32_t n, uint8_t head, uint8_t flags, uint8_t op) {
  optics_driver_controller_create_type *c = optics_create_req_alloc(n == 0 ? 1 : n, 0);
  c->bulk_count = (int32_t)n;
  c->intf_type = (head & 4) != 0 ? OPTICS_INTF_TYPE_COH_DSP : OPTICS_INTF_TYPE_OPTICS;
  c->is_resync = (head >> 3) & 1;
  c->op_type = op % 10;
  c->verify_info = (flags & 1) != 0 ? &g_item : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    optics_driver_intf_attr_type &e = c->intf_attr_array[i];
    const uint8_t a = r.next(), b = r.next(), p = r.next(), l = r.next(), h = r.next();
    e.slot = (uint8_t)slot_of(a);
    e.instance = (a >> 3) % 20;
    e.port = p % 8 == 7 ? p : p % kPorts;
    e.flag = 1 + (b & 1);
    e.speed = kSpeeds[(b >> 1) & 7];
    e.in_im = (b >> 4) & 1;
    e.ifh = (b & 0x20) != 0 ? 0 : 0x100u + h;
    e.ifspeed = (b & 0x40) != 0 ? (uint32_t)kSpeeds[h & 7] : 0;
    const uint8_t lanes = l % 12;
    if (lanes == 0 || (l & 0x80) != 0) continue;
    e.subport_count = lanes;
    e.subport_array = zeroed<uint8_t>(lanes);
    e.subport_ifh_array = (l & 0x40) != 0 ? nullptr : zeroed<uint32_t>(lanes);
    e.subport_ifspeed_array = zeroed<uint32_t>(lanes);
    e.subif_in_im_array = (l & 0x20) != 0 ? nullptr : zeroed<uint8_t>(lanes);
    for (uint8_t k = 0; k < lanes; ++k) {
      e.subport_array[k] = k;
      if (e.subport_ifh_array != nullptr) e.subport_ifh_array[k] = 0x400u + 16u * h + k;
      if (e.subif_in_im_array != nullptr) e.subif_in_im_array[k] = (h >> (k % 8)) & 1;
    }
  }
  return c;
}

optics_driver_controller_delete_type *delete_copy(Reader &r, uint32_t n, uint8_t head, uint8_t flags, uint8_t op) {
  optics_driver_controller_delete_type *d = optics_delete_req_alloc(n == 0 ? 1 : n);
  d->bulk_count = (int32_t)n;
  d->intf_type = (head & 4) != 0 ? OPTICS_INTF_TYPE_COH_DSP : OPTICS_INTF_TYPE_OPTICS;
  d->op_type = op % 10;
  d->extra_arg1 = flags & 2;
  d->is_port_mode_chg = flags & 4;
  d->verify_info = (flags & 1) != 0 ? &g_item : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t a = r.next(), c = r.next(), p = r.next(), h = r.next();
    (void)r.next();
    d->slot_num_optics_delete_type[i] = slot_of(a);
    d->controller_num_optics_delete_type[i] = c % 20;
    d->optics_num_optics_delete_type[i] = p % 8 == 7 ? p : p % kPorts;
    d->ifhandle_array[i] = 0x100u + h;
  }
  return d;
}

optics_driver_controller_update_type *update_copy(Reader &r, uint32_t n, uint8_t flags, uint8_t op) {
  optics_driver_controller_update_type *u = optics_update_req_alloc(n == 0 ? 1 : n);
  u->bulk_count = (int32_t)n;
  u->op_type = op % 10;
  u->speed_chg = flags & 2;
  u->media_type_chg = flags & 4;
  u->is_port_mode_chg = flags & 8;
  u->verify_info = (flags & 1) != 0 ? &g_item : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t a = r.next(), c = r.next(), p = r.next();
    (void)r.next();
    (void)r.next();
    u->slot_num_optics_update_type[i] = slot_of(a);
    u->controller_num_optics_update_type[i] = c % 20;
    u->optics_num_optics_update_type[i] = p % 8 == 7 ? p : p % kPorts;
  }
  return u;
}

void check(const optest::QueueRig &g) {
  const Optics_Ctrl_ctx &ctrl = optics_get_driver_ctx()->card[0].controller[0];
  for (uint32_t q = 0; q < kPorts; ++q) {
    const optics_ctx *p = g.port(0, q);
    if (((ctrl.op_pending[0] >> q & 1u) != 0) != (p->op_list != nullptr)) __builtin_trap();
    for (const port_op_req *e = p->op_list; e != nullptr; e = e->next)
      if (e->op_timer != nullptr && e != p->op_list) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optest::QueueRig::forget_records();
  g.lib_start();
  Reader r{data, size};
  const uint8_t head = r.next(), modes = r.next(), flags = r.next(), op = r.next();
  const uint32_t n = r.next() % (kMaxEntries + 1);
  g_item.whichevent = flags >> 5;
  for (uint32_t q = 0; q < kPorts; ++q) {
    optics_ctx *p = g.port(0, q);
    p->port_mode = kModes[(modes >> (2 * q)) & 3];
    p->bo_type = (flags & 0x80) != 0 ? OPTICS_BO_4X25 : 0;
    p->ifhandles[0] = 0x100 + q;
    p->ifh_count = (uint8_t)(1 + (modes >> q & 1) * 12);  // beyond the handles a port holds, at times
    p->media_type_sysdb_batch = nullptr;
  }
  if ((head & 0x10) != 0) add_create_req_to_list(optest::rig_create(0, kPorts), 0);
  switch (head & 3) {
    case 0: optics_driver_controller_create_done(create_copy(r, n, head, flags, op)); break;
    case 1: optics_controller_delete_done_cb(delete_copy(r, n, head, flags, op)); break;
    default: optics_controller_update_done_cb(update_copy(r, n, flags, op)); break;
  }
  check(g);
  if ((head & 0x20) != 0) {
    optics_media_type_change_handler(3, r.next() % kPorts, 0, 0);
    optics_media_type_change_handler(3, r.next() % kPorts, 0, 1);
    check(g);
  }
  g.run();
  check(g);
  // Through the product's own path: timers, replies and completions until every queue is empty.
  if (!g.settle()) __builtin_trap();
  check(g);
  g.lib_stop();
  optics_workers_stop();  // no worker of this input runs on into the next
  optest::QueueRig::forget_records();  // the stand-ins' records of this input go with it
  return 0;
}
