// Controller deletes and updates: envelopes, re-sends up to the limit, and the delete coalescing window on the
// virtual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "../iclient_support/iclient_fixture.h"

namespace iclient {
namespace {

// Registers eight interfaces before each test, handles 0x200 to 0x207 with ports 0 to 7, so a
// handle minus 0x200 is the port in its name. Deletes carry names in their envelopes, so the
// handles used must be known to the interface manager.
class DeleteUpdate : public LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    for (uint32_t i = 0; i < 8; i++) {
      const std::string name = "Optics0_1_0_" + std::to_string(i);
      im_add(0x200 + i, name.c_str());
    }
  }
  // Sends a delete of the given handles; the request is the test's and freed here.
  int del(const std::vector<uint32_t> &ifhs, uint32_t op = 1, uint32_t type = 122, void *verify = nullptr) {
    auto *r = make_delete(ifhs, op, type, verify);
    // The request is freed right after the call, even when the library holds the delete back for
    // the window. Tests of held deletes therefore also rely on the library keeping its own copy.
    const int rc = optics_driver_controller_delete(r);
    free_delete(r);
    return rc;
  }
  // Names of the interfaces of send i.
  static std::vector<std::string> names(size_t i) {
    std::vector<std::string> out;
    for (const auto &s : sent_intfs(i)) out.push_back(s.name);
    return out;
  }
  // Whole seconds since t0, rounded down by the integer division: a send at 15.9 s counts as 15.
  // t0 must come from the same nanosecond clock.
  static uint64_t sent_at_s(size_t i, uint64_t t0) { return (sent(i).at_ns - t0) / 1000000000u; }
};

TEST_F(DeleteUpdate, DeleteEnvelopeFollowsOpTypeAndRemovesTheInterfaces) {
  struct row {
    uint32_t op, rollback;
    int f1, f2;  // -1 absent
  };
  // Op types 1 and 4 give f1 = 1, op types 2, 5 and 7 an explicit 0, and 3 leaves it out. f2 needs
  // more than the rollback flag: {4, 1} and {3, 1} have it set and still carry no f2, while {5, 1}
  // and {7, 1} do.
  const row rows[] = {{1, 0, 1, -1}, {4, 1, 1, -1}, {2, 0, 0, -1}, {5, 1, 0, 1}, {7, 1, 0, 1}, {3, 1, -1, -1}};
  start();
  // Each row deletes for real, so it needs a handle of its own. The six rows use 0x200 to 0x205 of
  // the eight registered.
  uint32_t ifh = 0x200;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "op " << r.op);
    hostos_im_sends_clear();
    auto *req = make_delete({ifh}, r.op);
    req->rollback_flag = r.rollback;
    ASSERT_EQ(0, optics_driver_controller_delete(req));
    free_delete(req);
    run();
    const auto intfs = sent_intfs(0);
    ASSERT_EQ(1u, intfs.size());
    EXPECT_EQ("Optics0_1_0_" + std::to_string(ifh - 0x200), intfs[0].name);
    vexl_icpe_ext_intf_delete_data d{};
    ASSERT_EQ(0, vexl_icpe_ext_intf_delete_data_decode_ext(&d, intfs[0].data.data(), intfs[0].data.size(), nullptr, nullptr, 0));
    EXPECT_EQ(r.f1 >= 0, vexl_has(d.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f1));
    if (r.f1 >= 0) {
      EXPECT_EQ(r.f1, d.f1);
    }
    EXPECT_EQ(r.f2 >= 0, vexl_has(d.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f2));
    EXPECT_NE(0, hostos_im_get(ifh, nullptr)) << "the interface manager no longer holds it";
    ASSERT_FALSE(rec().deletes.empty());
    EXPECT_EQ(std::vector<uint32_t>{ifh}, rec().deletes.back().handles);
    ifh++;
  }
}

TEST_F(DeleteUpdate, UnknownHandleFailsTheDeleteBeforeAnythingIsSent) {
  start();
  // One unknown handle refuses the whole request: 0x200 is valid, but nothing is sent for it
  // either. The error comes back from the call, and no delete-done follows.
  EXPECT_EQ(IMC_ERR_ABSENT, del({0x200, 0x999}));
  EXPECT_EQ(0u, hostos_im_sends());
  EXPECT_EQ(22, optics_driver_controller_delete(nullptr));
  EXPECT_EQ(22, del({}));
  run();
  EXPECT_TRUE(rec().deletes.empty());
}

TEST_F(DeleteUpdate, DeleteAndUpdateAreRetriedTenTimesThenReported) {
  start();
  ASSERT_EQ(0, hostos_im_reply_error(IMC_ERR_NO_MEMORY, -1));
  // The delete and the update are pending together, each with its own count of re-sends. Their
  // sends can mix, so they are counted by attribute below and not by position.
  ASSERT_EQ(0, del({0x200, 0x201}, 2));
  auto *u = make_update({0x203});
  u->state_valid = 1;
  ASSERT_EQ(0, optics_driver_controller_update(u));
  free_update(u);
  run();
  size_t d = 0, up = 0;
  for (size_t i = 0; i < hostos_im_sends(); i++) {
    d += sent(i).attr == IMCA_ATTR_DELETE;
    up += sent(i).attr == IMCA_ATTR_UPDATE;
  }
  EXPECT_EQ(1u + OPTICS_DELETE_RETRY_MAX, d);
  EXPECT_EQ(1u + OPTICS_UPDATE_RETRY_MAX, up);
  ASSERT_EQ(1u, rec().deletes.size());
  // A delete that ran out of re-sends still reports the handles it was asked to remove, whereas a
  // failed create reports zeros.
  EXPECT_EQ((std::vector<uint32_t>{0x200, 0x201}), rec().deletes[0].handles);
  ASSERT_EQ(1u, rec().updates.size());
}

TEST_F(DeleteUpdate, PerInterfaceErrorIsRetriedUntilItClears) {
  start();
  hostos_im_answer bad{};
  bad.error = IMC_ERR_NO_MEMORY;
  // Three bad answers for the second handle only. The update is sent once and then three more
  // times, hence UUUU, and it is reported done a single time after the last send.
  ASSERT_EQ(0, hostos_im_script_ifh(0x204, &bad, 3));
  auto *u = make_update({0x203, 0x204});
  u->state_valid = 1;
  ASSERT_EQ(0, optics_driver_controller_update(u));
  free_update(u);
  run();
  EXPECT_EQ("UUUU", send_kinds());
  ASSERT_EQ(1u, rec().updates.size());
}

TEST_F(DeleteUpdate, UpdateEnvelopeCarriesWhatIsMarkedValid) {
  struct row {
    uint32_t state_valid, caps_valid, bw_valid;
  };
  // Each flag is set alone and then all together, while the arrays are filled in every round. This
  // shows that the valid flags, not the contents, decide what travels.
  const row rows[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.state_valid << r.caps_valid << r.bw_valid);
    hostos_im_sends_clear();
    auto *u = make_update({0x201, 0x202});
    u->state_valid = r.state_valid;
    u->capabilities_valid = r.caps_valid;
    u->wrapper_bw_valid = r.bw_valid;
    // The values differ between the two interfaces, so an envelope built from the wrong index is
    // noticed: state is set only for the first, speed only for the second, and the bandwidths are
    // 1000 and 2000.
    u->controller_state_array[0] = 7;
    u->wrapper_bw = static_cast<uint32_t *>(std::calloc(2, sizeof(uint32_t)));
    u->wrapper_bw[0] = 1000;
    u->wrapper_bw[1] = 2000;
    u->capabilities_array[1].speed = 400000000;
    ASSERT_EQ(0, optics_driver_controller_update(u));
    free_update(u);
    run();
    const auto intfs = sent_intfs(0);
    ASSERT_EQ(2u, intfs.size());
    EXPECT_EQ(0x201u, intfs[0].ifh);
    for (size_t i = 0; i < 2; i++) {
      vexl_icpe_ext_intf_update_nfn_data d{};
      ASSERT_EQ(0, vexl_icpe_ext_intf_update_nfn_data_decode_ext(
                       &d, intfs[i].data.data(), intfs[i].data.size(),
                       [](uint64_t n, void *) { return std::malloc(n ? n : 1); }, nullptr, 0));
      EXPECT_EQ(r.state_valid != 0,
                vexl_has(d.shared.vexl_present, vexl_icpe_ext_shared_intf_update_nfn_data__bit_controller_state));
      if (r.state_valid) {
        // The state is reduced to zero or one on its way out: the 7 set for the first interface
        // arrives as 1, the untouched second one as 0.
        EXPECT_EQ(i == 0 ? 1 : 0, d.shared.controller_state);
      }
      EXPECT_EQ(r.bw_valid != 0, vexl_has(d.otu.vexl_present, vexl_otu_icpe_intf_update_nfn_data__bit_wrapper_bw));
      if (r.bw_valid) {
        EXPECT_EQ(i == 0 ? 1000u : 2000u, d.otu.wrapper_bw);
      }
      EXPECT_EQ(r.caps_valid != 0,
                vexl_has(d.optics.capabilities.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_speed));
      if (r.caps_valid) {
        EXPECT_EQ(i == 1 ? 400000000u : 0u, d.optics.capabilities.speed);
      }
      vexl_icpe_ext_intf_update_nfn_data_free_ext(&d, [](void *p, void *) { std::free(p); }, nullptr, 0);
    }
  }
}

// The capabilities that travel: seventy fields whole whatever the block marks, and the threshold member 3 only
// when it is zero or more.
TEST_F(DeleteUpdate, CapabilitiesCopyMarksTheFixedFieldsAndNonNegativeThresholds) {
  start();
  auto *u = make_update({0x201});
  u->capabilities_valid = 1;
  vexl_optics_icpe_intf_capabilities_data &c = u->capabilities_array[0];
  // Two negative and two non-negative thresholds. Zero is a real value and must be sent, so the
  // choice depends on the sign and not on being nonzero: f62 and f75 travel, f61 and f76 do not.
  c.f61.f3 = -1;
  c.f62.f3 = 0;
  c.f75.f3 = 17;
  c.f76.f3 = -5;
  c.f1 = 3;
  c.f50 = 9;   // not one of the copied fields
  ASSERT_EQ(0, optics_driver_controller_update(u));
  free_update(u);
  run();
  const auto intfs = sent_intfs(0);
  vexl_icpe_ext_intf_update_nfn_data d{};
  ASSERT_EQ(0, vexl_icpe_ext_intf_update_nfn_data_decode_ext(&d, intfs[0].data.data(), intfs[0].data.size(),
                                                              [](uint64_t n, void *) { return std::malloc(n ? n : 1); },
                                                              nullptr, 0));
  const auto &got = d.optics.capabilities;
  // Field numbers as in the member names: field f has presence bit f - 1, so f1 is bit 0 and f50
  // is bit 49.
  const std::vector<int> whole = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,  17,  18,
                                  19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  33,  34,  35,  36,
                                  37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 51,  52,  54,  57,  58,
                                  67, 68, 69, 70, 71, 72, 73, 74, 85, 86, 110, 111, 119, 120, 138, 139};
  ASSERT_EQ(70u, whole.size());
  int present = 0;
  // Counts all marked fields, listed or not, so that an extra one is caught as well. The expected
  // total is 70 less the empty field 31, plus f62 and f75, which is 71; f61 and f76 must therefore
  // be unmarked themselves.
  for (int f = 1; f <= 140; f++) present += vexl_has(got.vexl_present, static_cast<unsigned>(f - 1));
  // Field 31 is repeated: with no element nothing of it is on the wire, so the decoder cannot mark it.
  for (int f : whole) {
    if (f != 31) {
      EXPECT_TRUE(vexl_has(got.vexl_present, static_cast<unsigned>(f - 1))) << "field " << f;
    }
  }
  EXPECT_EQ(3, got.f1);
  EXPECT_FALSE(vexl_has(got.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f50));
  EXPECT_FALSE(vexl_has(got.f61.vexl_present, vexl_lbc_th_t__bit_f3));
  EXPECT_TRUE(vexl_has(got.f62.vexl_present, vexl_lbc_th_t__bit_f3));
  EXPECT_EQ(0, got.f62.f3);
  EXPECT_TRUE(vexl_has(got.f75.vexl_present, vexl_lbc_th_t__bit_f3));
  EXPECT_EQ(17, got.f75.f3);
  EXPECT_FALSE(vexl_has(got.f76.vexl_present, vexl_lbc_th_t__bit_f3));
  EXPECT_EQ(69 + 2, present) << "the whole fields (but the empty repeated one) and the two thresholds sent";
  vexl_icpe_ext_intf_update_nfn_data_free_ext(&d, [](void *p, void *) { std::free(p); }, nullptr, 0);
}

TEST_F(DeleteUpdate, UpdateWithoutHandlesIsRefused) {
  start();
  auto *u = make_update({0x201});
  std::free(u->ifhandle_array);
  // The pointer is cleared after the free so that neither the library nor free_update() meets a
  // dangling array.
  u->ifhandle_array = nullptr;
  EXPECT_EQ(22, optics_driver_controller_update(u));
  free_update(u);
  EXPECT_EQ(22, optics_driver_controller_update(nullptr));
  EXPECT_EQ(0u, hostos_im_sends());
}

// Deletes at 0, 3 and 5 s: the first at once, the other two merged at 15 s, newest first; the window stays open
// through one quiet period and closes at 45 s.
TEST_F(DeleteUpdate, CoalescingWindowHoldsDeletesForFifteenSeconds) {
  // The argument 1 turns the window on. The first delete at 0 s opens it and is sent immediately;
  // the ones at 3 s and 5 s only wait, so the count is still one before the clock reaches 15 s.
  start(1);
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(0, del({0x200}));
  advance_s(3);
  ASSERT_EQ(0, del({0x201}));
  advance_s(2);
  ASSERT_EQ(0, del({0x202, 0x203}));
  EXPECT_EQ(1u, hostos_im_sends());
  advance_s(10);
  ASSERT_EQ(2u, hostos_im_sends());
  EXPECT_EQ(0u, sent_at_s(0, t0));
  EXPECT_EQ(15u, sent_at_s(1, t0));
  // Newest first applies to requests, not to handles: the request from 5 s comes before the one
  // from 3 s, but 0x202 and 0x203 keep their own order.
  EXPECT_EQ((std::vector<std::string>{"Optics0_1_0_2", "Optics0_1_0_3", "Optics0_1_0_1"}), names(1));
  // Three deletes were asked for but only two are reported done: the merged pair counts as a
  // single request with all three handles.
  ASSERT_EQ(2u, rec().deletes.size());
  EXPECT_EQ((std::vector<uint32_t>{0x202, 0x203, 0x201}), rec().deletes[1].handles);
  advance_s(31);  // t = 46: the window closed at 45
  ASSERT_EQ(0, del({0x204}));
  EXPECT_EQ(3u, hostos_im_sends()) << "sent at once";
  EXPECT_EQ(46u, sent_at_s(2, t0));
}

// After held deletes went out at 15 s the window stays open: one at 40 s waits for 45 s. Without anything held,
// a window opened at 0 s closes at 30 s.
TEST_F(DeleteUpdate, WindowStaysOpenForOneQuietPeriod) {
  start(1);
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(0, del({0x200}));
  advance_s(3);
  ASSERT_EQ(0, del({0x201}));
  // From 3 s to 40 s. On the way the held delete goes out at 15 s, and the period ending at 30 s
  // passes with nothing held without closing the window.
  advance_s(37);
  ASSERT_EQ(2u, hostos_im_sends());
  ASSERT_EQ(0, del({0x202}));
  EXPECT_EQ(2u, hostos_im_sends());
  advance_s(5);
  ASSERT_EQ(3u, hostos_im_sends());
  EXPECT_EQ(45u, sent_at_s(2, t0));
  // Then two quiet periods: closed at 75 s.
  advance_s(30);
  // The clock stands at 75 s. Nothing was held at 60 s or at 75 s, so the window has just closed
  // and this delete leaves at once.
  ASSERT_EQ(0, del({0x203}));
  ASSERT_EQ(4u, hostos_im_sends());
  EXPECT_EQ(75u, sent_at_s(3, t0));
}

TEST_F(DeleteUpdate, LoneDeleteClosesTheWindowAfterTwoPeriods) {
  start(1);
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(0, del({0x200}));
  advance_s(31);
  // If the window were still open, this delete would be held and the count would stay at one.
  // Periods ended at 15 s and 30 s with nothing held, which closed it.
  ASSERT_EQ(0, del({0x201}));
  ASSERT_EQ(2u, hostos_im_sends()) << "closed at 30 s: sent at once";
  EXPECT_EQ(31u, sent_at_s(1, t0));
}

TEST_F(DeleteUpdate, DifferentVerificationHandleFlushesTheWindow) {
  start(1);
  // Only the addresses serve, as two distinct verification handles; the values are not used.
  int x = 0, y = 0;
  const uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(0, del({0x200}));
  advance_s(3);
  // The first delete had no verification handle, but it has already gone out, so the change to x
  // flushes nothing. The second delete with the same x joins it in the window.
  ASSERT_EQ(0, del({0x201}, 1, 122, &x));
  ASSERT_EQ(0, del({0x202}, 1, 122, &x));
  EXPECT_EQ(1u, hostos_im_sends());
  advance_s(1);
  // At 4 s the handle changes while two deletes wait. Those two are sent together, and the new one
  // is not added to them but held in a window counted from now.
  ASSERT_EQ(0, del({0x203}, 1, 122, &y));
  ASSERT_EQ(2u, hostos_im_sends()) << "the pending deletes went out at once";
  EXPECT_EQ((std::vector<std::string>{"Optics0_1_0_2", "Optics0_1_0_1"}), names(1));
  // This reaches 18 s, past the 15 s at which the first window would have sent. The held delete
  // goes out at 4 + 15 = 19 s.
  advance_s(14);
  EXPECT_EQ(2u, hostos_im_sends()) << "the flush restarted the window";
  advance_s(1);
  ASSERT_EQ(3u, hostos_im_sends());
  EXPECT_EQ(19u, sent_at_s(2, t0));
  EXPECT_EQ(std::vector<std::string>{"Optics0_1_0_3"}, names(2));
}

TEST_F(DeleteUpdate, OnlyOpticsInsertionDeletesAreHeld) {
  struct row {
    uint32_t op, type;
  };
  // Each row differs from op type 1 with type 122 in one value, which is enough to bypass the
  // window opened by the delete above.
  const row rows[] = {{4, 122}, {1, 186}, {2, 122}};
  start(1);
  ASSERT_EQ(0, del({0x200}));
  size_t expect = 1;
  uint32_t ifh = 0x201;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.op << "/" << r.type);
    // The handle is printed in decimal: for 0x202 the name becomes CoherentDSP0_1_0_514.
    if (r.type == 186) im_add(ifh, ("CoherentDSP0_1_0_" + std::to_string(ifh)).c_str(), 186);
    ASSERT_EQ(0, del({ifh++}, r.op, r.type));
    // The clock does not move inside the loop, so each added send must have come from the call
    // itself.
    EXPECT_EQ(++expect, hostos_im_sends());
  }
}

TEST_F(DeleteUpdate, CoalescingOffSendsEveryDeleteAtOnce) {
  start(0);
  for (uint32_t i = 0; i < 3; i++) ASSERT_EQ(0, del({0x200 + i}));
  EXPECT_EQ("DDD", send_kinds());
}

// The entry points run on their caller's thread while replies are handled on the event thread, so a reply can
// finish a request (done callback, copy and context freed) before the call that sent it has returned. The hook
// holds the caller right after the send until the event thread has handled the reply.
struct held_caller {
  std::mutex mu;
  std::condition_variable cv;
  // Set before the hook is installed; sends with another key are not held.
  uint32_t attr = 0;
  // Set by the hook once the watched send is out, or by the caller's thread when its call has
  // returned. Read and written under mu.
  bool sent = false;
  bool handled = false;
};
// Runs on the thread that sends. A create also sends its resync start and end, so other keys
// return immediately and only the watched message blocks.
void hold_caller_until_handled(uint32_t key, void *ctx) {
  auto &h = *static_cast<held_caller *>(ctx);
  if (key != h.attr) return;
  std::unique_lock l(h.mu);
  h.sent = true;
  h.cv.notify_all();
  // Waiting releases mu, so the test can set handled. The condition is checked again on each
  // wakeup, which covers stray wakeups and a flag set earlier.
  h.cv.wait(l, [&] { return h.handled; });
}

TEST_F(DeleteUpdate, ReplyHandledOnTheEventThreadBeforeTheCallerReturns) {
  struct row {
    const char *what;
    uint32_t attr;
    std::function<int()> call;
    std::function<size_t()> dones;
    const char *kinds;
  };
  const row rows[] = {
      {"create", IMCA_ATTR_CREATE,
       [] {
         auto *r = make_create({{.slot = 1, .port = 9}});
         const int rc = optics_driver_controller_create(r);
         free_create(r);
         return rc;
       },
       [] { return rec().creates.size(); }, "SCE"},
      {"delete", IMCA_ATTR_DELETE, [this] { return del({0x201}, 4); }, [] { return rec().deletes.size(); }, "D"},
      {"update", IMCA_ATTR_UPDATE,
       [] {
         auto *r = make_update({0x202});
         r->state_valid = 1;
         const int rc = optics_driver_controller_update(r);
         free_update(r);
         return rc;
       },
       [] { return rec().updates.size(); }, "U"},
  };
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_im_sends_clear();
    const size_t before = r.dones();
    held_caller h;
    h.attr = r.attr;
    hostos_im_set_send_hook(hold_caller_until_handled, &h);
    int rc = -1;
    // The library call runs on its own thread, while this one plays the event thread through
    // run(). rc is read only after the join, so it needs no lock.
    std::thread caller([&] {
      rc = r.call();
      std::lock_guard l(h.mu);  // a call that never sent must not leave the event thread waiting
      h.sent = true;
      h.cv.notify_all();
    });
    {
      // run() must not start before the request has been sent, or it could find no reply and the
      // count taken afterwards would prove nothing.
      std::unique_lock l(h.mu);
      h.cv.wait(l, [&] { return h.sent; });
    }
    run();
    // Taken while the caller is still blocked in the hook; this is the number that shows the
    // request finished before its call returned.
    const size_t while_held = r.dones();
    {
      std::lock_guard l(h.mu);
      h.handled = true;
      h.cv.notify_all();
    }
    // The join comes before the hook is removed and before h goes out of scope, because the hook
    // uses a pointer to h.
    caller.join();
    hostos_im_set_send_hook(nullptr, nullptr);
    // A second pass handles whatever is left, so the last count also shows that the request is not
    // reported done twice.
    run();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(before + 1, while_held) << "the reply was handled while the call was still inside the library";
    EXPECT_EQ(before + 1, r.dones());
    EXPECT_EQ(r.kinds, send_kinds());
  }
}

}  // namespace
}  // namespace iclient
