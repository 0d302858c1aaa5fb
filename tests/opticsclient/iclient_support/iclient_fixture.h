// Shared fixture of the client-library suites: an event manager the test thread dispatches, the interface-manager
// stand-in answering with our own codec, and a callback table that records what the library hands back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/msgserver/msgserver_ctl.h"
#include "hostos_test.h"
#include "optics_driver_lib.h"
#include "optics_im.h"

namespace iclient {

// The manager's side of ownership: what a done callback must release.
inline void free_create(optics_driver_controller_create_type *r) {
  // Null is accepted, so a caller can release unconditionally. For a request that exists, the
  // order matters: the entries' own arrays go first, then the array that holds their pointers,
  // then the request itself.
  if (r == nullptr) return;
  // The array is tested along with the count because a request can carry a bulk_count above zero
  // and still have no entry array; the loop then does nothing and the remaining frees go on.
  for (int32_t i = 0; i < r->bulk_count && r->intf_attr_array != nullptr; i++) {
    optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    // An entry without lanes has null here, as make_create leaves it, and freeing null does
    // nothing.
    std::free(e.subport_array);
    std::free(e.subport_ifh_array);
    std::free(e.subport_ifspeed_array);
    std::free(e.subif_in_im_array);
  }
  std::free(r->intf_attr_array);
  std::free(r->contr_array);
  std::free(r->breakout_array);
  std::free(r);
}
// Releases what make_delete builds. verify_info is left alone: make_delete stores the caller's
// pointer as it is, so it stays with the caller.
inline void free_delete(optics_driver_controller_delete_type *r) {
  if (r == nullptr) return;
  std::free(r->ifhandle_array);
  std::free(r->slot_num_optics_delete_type);
  std::free(r->controller_num_optics_delete_type);
  std::free(r->optics_num_optics_delete_type);
  std::free(r->brkt_delete_type);
  std::free(r);
}
// Releases what make_update builds, and wrapper_bw as well, which make_update leaves null. A new
// array field in the request needs a line here, or the done callback leaks it.
inline void free_update(optics_driver_controller_update_type *r) {
  if (r == nullptr) return;
  std::free(r->ifhandle_array);
  std::free(r->controller_state_array);
  std::free(r->capabilities_array);
  std::free(r->slot_num_optics_update_type);
  std::free(r->controller_num_optics_update_type);
  std::free(r->optics_num_optics_update_type);
  std::free(r->wrapper_bw);
  std::free(r);
}

// What one create_done saw: per interface (entry order, lanes in lane order) the handle and second value.
struct create_result {
  std::vector<uint32_t> handles;
  std::vector<uint32_t> speeds;
};
struct delete_result {
  std::vector<uint32_t> handles;
};

// Everything the callbacks received (tests read it after dispatching).
struct recorder {
  // One element per create_done call, not per interface: the size tells how many requests were
  // answered, and the handles inside tell which interfaces they covered.
  std::vector<create_result> creates;
  std::vector<delete_result> deletes;
  std::vector<std::vector<uint32_t>> updates;
  std::vector<std::vector<uint32_t>> state_updates;
  int replays = 0;
  // What cb_replay gives back to the library; a test sets it to see that the value reaches the
  // caller.
  int replay_result = 0;
  // Called on each replay (the manager's creates), after counting.
  void (*on_replay)() = nullptr;
};
// The library's callbacks are plain function pointers without a context argument, so they reach
// their results through this one shared object. It outlives a test, which is why SetUp assigns a
// fresh recorder.
inline recorder &rec() {
  static recorder r;
  return r;
}

// Takes over the request: the handles are copied out first, then free_create releases it, so a
// test must read the recorder and not keep the request pointer.
inline void cb_create_done(optics_driver_controller_create_type *r) {
  create_result res;
  for (int32_t i = 0; i < r->bulk_count; i++) {
    const optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    // Lane handles are read only for flag 2 together with one of these speeds. Flag 2 at 50000000
    // with lanes {0, 1} records two handles; flag 1 at 100000000, or flag 2 at a speed outside the
    // list, records the entry's own handle once.
    const bool lanes = e.flag == 2 && (e.speed == 10000000 || e.speed == 25000000 || e.speed == 50000000 ||
                                       e.speed == 100000000 || e.speed == 200000000 || e.speed == 400000000);
    if (lanes) {
      for (int j = 0; j < e.subport_count; j++) {
        res.handles.push_back(e.subport_ifh_array[j]);
        res.speeds.push_back(e.subport_ifspeed_array[j]);
      }
    } else {
      res.handles.push_back(e.ifh);
      res.speeds.push_back(e.ifspeed);
    }
  }
  rec().creates.push_back(res);
  free_create(r);
}
inline void cb_delete_done(optics_driver_controller_delete_type *r) {
  // The pointer range copies bulk_count handles before the request is freed. A count of zero still
  // records an element, with an empty list.
  rec().deletes.push_back({std::vector<uint32_t>(r->ifhandle_array, r->ifhandle_array + r->bulk_count)});
  free_delete(r);
}
inline void cb_update_done(optics_driver_controller_update_type *r) {
  rec().updates.emplace_back(r->ifhandle_array, r->ifhandle_array + r->bulk_count);
  free_update(r);
}
// The count goes up before the hook runs, so a hook that throws still leaves its replay counted.
// The hook may also create interfaces, as a manager would during a replay.
inline int cb_replay() {
  rec().replays++;
  if (rec().on_replay != nullptr) rec().on_replay();
  return rec().replay_result;
}
// Copies the handles and, unlike the done callbacks, frees nothing: the array stays with whoever
// made the call.
inline void cb_state_update(uint32_t *h, uint32_t n) { rec().state_updates.emplace_back(h, h + n); }

// The interface manager's reply message, encoded by our codec.
inline uint64_t encode_reply(uint32_t handle, uint32_t second, uint8_t has_second, uint8_t *buf, uint64_t cap) {
  // The message starts zeroed and the speed is set only when has_second is nonzero, so a reply can
  // go out with a handle alone.
  vexl_icpe_ext_intf_create_reply_data r{};
  vexl_icpe_ext_intf_create_reply_data_set_ifh(&r, handle);
  if (has_second) vexl_icpe_ext_intf_create_reply_data_set_ifspeed(&r, second);
  return vexl_icpe_ext_intf_create_reply_data_encode_ext(&r, buf, cap, nullptr, nullptr, 0);
}

// One create entry; lanes given for a breakout.
struct entry_spec {
  // Tests pair flag 2 with a lane list. make_create copies both as given and does not check that
  // they agree.
  uint8_t flag = 1;
  uint8_t rack = 0, slot = 0, instance = 0, port = 0;
  int32_t speed = 100000000;
  std::vector<uint8_t> lanes = {};
  uint32_t parent_ifh = 0;
};

// A create request the test owns (freed with free_create).
inline optics_driver_controller_create_type *make_create(const std::vector<entry_spec> &specs, uint32_t intf_type = 122,
                                                         uint32_t op_type = 1) {
  // Allocated with calloc because the done callbacks release with free, and because result fields
  // such as handles and the in_im marks must start at zero.
  auto *r = static_cast<optics_driver_controller_create_type *>(std::calloc(1, sizeof(optics_driver_controller_create_type)));
  r->intf_type = intf_type;
  r->op_type = op_type;
  r->bulk_count = static_cast<int32_t>(specs.size());
  // For an empty list calloc may return null or a pointer to no storage; free_create copes with
  // both.
  r->intf_attr_array = static_cast<optics_driver_intf_attr_type *>(std::calloc(specs.size(), sizeof(optics_driver_intf_attr_type)));
  r->contr_array = static_cast<uint32_t *>(std::calloc(specs.size(), sizeof(uint32_t)));
  r->breakout_array = static_cast<uint32_t *>(std::calloc(specs.size(), sizeof(uint32_t)));
  for (size_t i = 0; i < specs.size(); i++) {
    optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    const entry_spec &s = specs[i];
    e.flag = s.flag;
    e.rack = s.rack;
    e.slot = s.slot;
    e.instance = s.instance;
    e.port = s.port;
    e.speed = s.speed;
    e.parent_ifh = s.parent_ifh;
    // The field is eight bits wide, so a spec must stay within 255 lanes for the count to match
    // the arrays below.
    e.subport_count = static_cast<uint8_t>(s.lanes.size());
    // Lane arrays exist only for a breakout. Lanes {0, 1} give n = 2: two lane numbers copied in,
    // then two handles, two speeds and two presence marks, zeroed for the library to fill.
    if (!s.lanes.empty()) {
      const size_t n = s.lanes.size();
      e.subport_array = static_cast<uint8_t *>(std::malloc(n));
      std::memcpy(e.subport_array, s.lanes.data(), n);
      e.subport_ifh_array = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
      e.subport_ifspeed_array = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
      e.subif_in_im_array = static_cast<uint8_t *>(std::calloc(n, 1));
    }
  }
  return r;
}

// Builds a delete request the test owns and releases with free_delete. The arrays run in parallel:
// index i describes the same interface in each of them.
inline optics_driver_controller_delete_type *make_delete(const std::vector<uint32_t> &ifhs, uint32_t op_type = 1,
                                                         uint32_t intf_type = 122, void *verify_info = nullptr) {
  auto *r = static_cast<optics_driver_controller_delete_type *>(std::calloc(1, sizeof(optics_driver_controller_delete_type)));
  const size_t n = ifhs.size();
  r->bulk_count = static_cast<int32_t>(n);
  r->op_type = op_type;
  r->intf_type = intf_type;
  r->verify_info = verify_info;
  // Allocates at least one element, so that an empty request has real arrays behind a bulk_count
  // of 0 instead of pointers that may be null.
  auto arr = [n] { return static_cast<uint32_t *>(std::calloc(n == 0 ? 1 : n, sizeof(uint32_t))); };
  r->ifhandle_array = arr();
  r->slot_num_optics_delete_type = arr();
  r->controller_num_optics_delete_type = arr();
  r->optics_num_optics_delete_type = arr();
  r->brkt_delete_type = arr();
  for (size_t i = 0; i < n; i++) {
    r->ifhandle_array[i] = ifhs[i];
    // Numbers the entries by position, so {0x40, 0x41} carry 0 and 1 and can be told apart in what
    // the library does with them.
    r->optics_num_optics_delete_type[i] = static_cast<uint32_t>(i);
  }
  return r;
}

// Builds an update request, released with free_update. Only the handles are filled in; states and
// capabilities stay zero until the test sets them.
inline optics_driver_controller_update_type *make_update(const std::vector<uint32_t> &ifhs) {
  auto *r = static_cast<optics_driver_controller_update_type *>(std::calloc(1, sizeof(optics_driver_controller_update_type)));
  const size_t n = ifhs.size();
  r->bulk_count = static_cast<int32_t>(n);
  r->intf_type = 122;
  auto arr = [n] { return static_cast<uint32_t *>(std::calloc(n == 0 ? 1 : n, sizeof(uint32_t))); };
  r->ifhandle_array = arr();
  r->controller_state_array = arr();
  r->slot_num_optics_update_type = arr();
  r->controller_num_optics_update_type = arr();
  r->optics_num_optics_update_type = arr();
  r->capabilities_array = static_cast<vexl_optics_icpe_intf_capabilities_data *>(
      std::calloc(n == 0 ? 1 : n, sizeof(vexl_optics_icpe_intf_capabilities_data)));
  for (size_t i = 0; i < n; i++) r->ifhandle_array[i] = ifhs[i];
  return r;
}

// An interface the interface manager already holds.
inline void im_add(uint32_t ifh, const char *name, uint16_t type = 122) {
  hostos_im_intf i{};
  i.ifh = ifh;
  // Copying one byte less than the field into a zeroed struct keeps the name terminated; a longer
  // name is cut.
  std::strncpy(i.name, name, sizeof i.name - 1);
  i.im_type = type;
  // A failure here leaves im_add only, since ASSERT returns from the enclosing function; the
  // calling test is marked failed but runs on.
  ASSERT_EQ(0, hostos_im_add(&i));
}

struct sent_intf {
  std::string name;
  uint16_t type;
  uint32_t ifh;
  std::vector<uint8_t> data;
};
// Reads one recorded send back as a list with an element per interface, in the order in which they
// were sent.
inline std::vector<sent_intf> sent_intfs(size_t index) {
  hostos_im_send s{};
  EXPECT_EQ(0, hostos_im_send_get(index, &s));
  std::vector<sent_intf> out;
  for (size_t i = 0; i < s.count; i++) {
    char name[IMC_IFNAME_SIZE] = {};
    sent_intf si{};
    EXPECT_EQ(0, hostos_im_send_intf(index, i, name, &si.type, &si.ifh));
    si.name = name;
    // Asked with no buffer, the call gives the length; the second call copies the bytes. Zero (no
    // data) and a negative result (no such entry) both end as an empty vector.
    const int64_t len = hostos_im_send_data(index, i, nullptr, 0);
    si.data.resize(static_cast<size_t>(len > 0 ? len : 0));
    if (len > 0) hostos_im_send_data(index, i, si.data.data(), si.data.size());
    out.push_back(std::move(si));
  }
  return out;
}
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A bad index
// therefore fails the test and yields a zeroed record.
inline hostos_im_send sent(size_t index) {
  hostos_im_send s{};
  EXPECT_EQ(0, hostos_im_send_get(index, &s));
  return s;
}
// Index of the first send of attribute attr at or after from (the send count when none).
inline size_t find_send(uint32_t attr, size_t from = 0) {
  // Sends without interfaces, such as the resync marks, are passed over whatever their attribute
  // says. To find the next match, pass the last result plus one as from.
  for (size_t i = from; i < hostos_im_sends(); i++)
    if (sent(i).attr == attr && sent(i).count > 0) return i;
  return hostos_im_sends();
}
// Sends as "C" create, "D" delete, "U" update, "S" resync start, "E" resync end.
inline std::string send_kinds(size_t from = 0) {
  std::string out;
  for (size_t i = from; i < hostos_im_sends(); i++) {
    const hostos_im_send s = sent(i);
    // Resync marks are recognised by carrying no interfaces and by their op, and this must come
    // before the attribute tests. A resync around one create reads "SCE".
    if (s.count == 0 && s.op == IMCA_OP_RESYNC_START) out += 'S';
    else if (s.count == 0 && s.op == IMCA_OP_RESYNC_END) out += 'E';
    else if (s.attr == IMCA_ATTR_CREATE) out += 'C';
    else if (s.attr == IMCA_ATTR_DELETE) out += 'D';
    else if (s.attr == IMCA_ATTR_UPDATE) out += 'U';
    else out += '?';
  }
  return out;
}

// Tests fill in cbs_, call start, make requests, and then dispatch with run or advance_s before
// they look at rec(), since replies arrive through the event manager on the test thread.
class LibTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    reset_all();
    rec() = recorder{};
    hostos_im_set_create_reply_encoder(encode_reply);
    evm_ = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
    // A failure here ends SetUp, but TearDown still runs; that is why it checks evm_ for null.
    ASSERT_NE(nullptr, evm_);
    // Callbacks not set below stay null, and the library's forwarders return 0 for those.
    std::memset(&cbs_, 0, sizeof cbs_);
    cbs_.create_done = cb_create_done;
    cbs_.delete_done = cb_delete_done;
    cbs_.update_done = cb_update_done;
    cbs_.replay_interfaces = cb_replay;
    cbs_.controller_state_update = cb_state_update;
  }
  void TearDown() override {
    optics_driver_lib_uninit();
    if (evm_ != nullptr) hostos_evm_run_until_idle(evm_);
    reset_all();
    if (evm_ != nullptr) event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  // Every stand-in, while the manager still exists (the message layer's channels are bound to it).
  static void reset_all() { hostos_ctl_reset_all(); }
  // Library up and the interface-manager connection open.
  void start(uint8_t coalescing = 0, uint8_t restart = 0) {
    // Tests that need further callbacks put them in cbs_ before calling start.
    ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, coalescing, restart));
    run();
    // The connection opens during dispatch and not inside init, so this holds only after the run
    // above.
    ASSERT_EQ(1u, is_im_active);
  }
  int run() { return hostos_evm_run_until_idle(evm_); }
  // Moves the virtual clock in steps of one second, dispatching after each.
  void advance_s(unsigned s) {
    // Single steps let a timer armed in one dispatch come due in a later one. After a failed
    // reconnect, for example, the next try is armed while dispatching; one big jump followed by
    // one dispatch could miss it.
    for (unsigned i = 0; i < s; i++) {
      hostos_clock_advance_ms(1000);
      run();
    }
  }

  void *evm_ = nullptr;
  optics_driver_lib_callbacks cbs_{};
};

}  // namespace iclient
