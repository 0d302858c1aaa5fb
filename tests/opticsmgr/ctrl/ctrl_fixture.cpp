/*
 * Shared steps for the controller tests: they turn queued create requests into comparable entries,
 * read the operation timers and undo the global state a test leaves. A test reaches a port's queue
 * through its head, and the request found there is flattened from its parallel arrays into Entry
 * values. Teardown empties the queues first and only then resets the process-wide flags, the
 * shared memory and the base fixture.
 */
#include "ctrl_fixture.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "hostos/clock/clock.h"
#include "hostos/sim/im/im_ctl.h"
#include "optics_ctrl_replay.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_shmem_internal.h"

namespace ctrltest {

std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "{ctrl " << e.ctrl << " port " << e.port << " bo " << e.bo_type << " lanes " << (int)e.lanes << "}";
}

void CtrlTest::drain() {
  for (Optics_Ctrl_ctx &ctrl : ctx_->card[0].controller)
    for (optics_ctx &port : ctrl.optics)
      while (port.op_list != nullptr) remove_req_from_op_list(0, port.port, ctrl.idx);
}

void CtrlTest::TearDown() {
  drain();
  // Without this reset the count would carry over to the next test in the process, whose first
  // shutdown would then be ignored as a duplicate.
  optics_driver_shutdown_count_reset();
  first_ctrl_init_pending = 0;  // process-wide flags of the short timer
  replay_in_progress = 0;
  ctx_->restart_data = nullptr;  // the fixture's block outlives the mappings a board insertion opened
  optics_shmem_release_local();
  // The restart slices of the other controllers go too (the port fixture clears controller 0's).
  for (uint32_t c = 1; c < OPTICS_MAX_CTRL; ++c) {
    optics_restart_card_slice &slice = restart_->card[0];
    memset(static_cast<void *>(slice.port_alarm_flags[c]), 0, sizeof slice.port_alarm_flags[c]);
    memset(static_cast<void *>(slice.port_restart[c]), 0, sizeof slice.port_restart[c]);
  }
  QueueTest::TearDown();
}

optics_driver_controller_create_type *CtrlTest::head_create(uint32_t ctrl, uint32_t port) {
  const port_op_req *h = ctx_->card[0].controller[ctrl].optics[port].op_list;
  return h != nullptr ? h->create_req : nullptr;
}

std::vector<Entry> CtrlTest::entries(const optics_driver_controller_create_type *req) {
  std::vector<Entry> out;
  // A port with nothing queued therefore gives an empty vector through queued(), not a null
  // dereference.
  if (req == nullptr) return out;
  for (int32_t i = 0; i < req->bulk_count; ++i) {
    const optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    out.push_back({req->contr_array[i], e.port, req->breakout_array[i], e.subport_count});
  }
  return out;
}

std::vector<Entry> CtrlTest::queued(uint32_t ctrl, uint32_t port) { return entries(head_create(ctrl, port)); }

uint64_t CtrlTest::timer_s() {
  const std::vector<hostos_evm_leaf_info_t> l = leaves();
  if (l.empty()) return 0;
  const uint64_t now = hostos_clock_mono_ns();
  // The comparison keeps the unsigned subtraction from wrapping on an overdue timer. Adding half a
  // second rounds to the nearest second: 39.6 s left gives 40, while less than 0.5 s left gives 0,
  // like no timer at all.
  return l.front().due_ns > now ? (l.front().due_ns - now + 500000000ull) / 1000000000ull : 0;
}

void CtrlTest::im_holds(const std::string &name, uint32_t ifh) {
  hostos_im_intf i{};
  i.ifh = ifh;
  snprintf(i.name, sizeof i.name, "%s", name.c_str());
  i.im_type = OPTICS_INTF_TYPE_OPTICS;
  ASSERT_EQ(0, hostos_im_add(&i));
}

size_t CtrlTest::lines_starting(const char *buf, const std::string &text) {
  size_t n = 0;
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test.
  for (const std::string &l : optest::trace_lines(buf)) n += l.rfind(text, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace ctrltest
