// The interface manager's control-server side as the stand-in gives it: binds and registrations, owner-channel
// sends that change the interface table, replies and notifications delivered later on the owner's manager,
// reply loss, delay and holding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos_test.h"

namespace {

// A copy of one reply that outlives the callback. errors and data have one element per interface,
// in the order of the send, and thread shows where the handler ran.
struct got_reply {
  uint32_t kind;
  int32_t error;
  std::vector<int32_t> errors;
  std::vector<std::vector<uint8_t>> data;
  std::thread::id thread;
};
// The handlers append to these globals, which live as long as the process; SetUp empties them so
// that a test counts only its own replies.
std::vector<got_reply> g_replies;
std::vector<std::vector<uint8_t>> g_notifs;

void on_reply(imca_reply_info_type *r, void *) {
  got_reply g{r->kind, r->error, {}, {}, std::this_thread::get_id()};
  for (uint64_t i = 0; i < r->count; i++) {
    g.errors.push_back(r->errors[i]);
    // A missing payload is stored as an empty vector instead of being skipped, so data[i] and
    // errors[i] keep speaking of the same interface.
    g.data.emplace_back(r->data[i] ? std::vector<uint8_t>(r->data[i], r->data[i] + r->lengths[i]) : std::vector<uint8_t>{});
  }
  g_replies.push_back(std::move(g));
}

int on_notif(void *, const uint8_t *n, uint32_t len) {
  // The bytes are copied, so the test can compare them after the handler has returned.
  g_notifs.emplace_back(n, n + len);
  return 0;
}

// Stands in for the tests' codec: the handle as one byte after a marker.
uint64_t tiny_encoder(uint32_t handle, uint32_t, uint8_t, uint8_t *buf, uint64_t cap) {
  // Writes only when both bytes fit, yet returns 2 in either case, so a caller can ask for the
  // size with no buffer. Just the low byte of the handle is kept: 0x1000 becomes aa 00, and
  // handles that differ only above that byte look alike.
  if (buf != nullptr && cap >= 2) {
    buf[0] = 0xaa;
    buf[1] = static_cast<uint8_t>(handle);
  }
  return 2;
}

// Each test starts with a bound owner connection and one registered callback, sends through them,
// and dispatches evm_ to have on_reply and on_notif called.
class ImServer : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_im_ctl_reset();
    g_replies.clear();
    g_notifs.clear();
    evm_ = event_manager_create(0, "im_server_test", 0, nullptr);
    ASSERT_NE(nullptr, evm_);
    // The steps build on each other: the bind yields conn_, the registration needs it and yields
    // cb_, and the sends need both.
    const imc_server_bind_info b{IMC_SERVER_SELECTOR_OWNER, 0};
    ASSERT_EQ(0, imc_control_server_bind(&b, IMC_BIND_TYPE_OWNER, &conn_));
    // The manager given here is the one on which this callback's replies and notifications are
    // delivered.
    const imc_callback_reg reg{evm_, "OPTICS_DRIVER_3", on_notif, nullptr, {}};
    ASSERT_EQ(0, imc_register_callback(conn_, &reg, 0x2040, &cb_));
    hostos_im_set_create_reply_encoder(tiny_encoder);
  }
  void TearDown() override {
    // The reset drops waiting replies while the manager they are bound for still exists.
    hostos_im_ctl_reset();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  // Sends one attribute for a list of names, giving them all type 122. The name and type arrays
  // are locals, so the pointers in info are good only until this function returns; the reply,
  // which comes later, cannot rely on them.
  int send_names(uint32_t attr, std::vector<const char *> names) {
    imca_send_info info{};
    info.cb_handle = cb_;
    info.attr = attr;
    info.reply_handler = on_reply;
    info.names = names.data();
    std::vector<uint16_t> types(names.size(), 122);
    info.intf_types = types.data();
    return imca_owner_chan_send_by_name_nb(conn_, names.size(), &info);
  }
  int run() { return hostos_evm_run_until_idle(evm_); }

  void *evm_ = nullptr;
  imc_conn *conn_ = nullptr;
  uint32_t cb_ = 0;
};

TEST_F(ImServer, CreateAndDeleteByNameChangeTheTableAndReplyLater) {
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_1", "Optics0_0_0_2"}));
  EXPECT_TRUE(g_replies.empty()) << "never inside the call";
  EXPECT_EQ(1u, hostos_im_replies_pending());
  run();
  ASSERT_EQ(1u, g_replies.size());
  EXPECT_EQ(IMCA_REPLY_KIND_SEND, g_replies[0].kind);
  EXPECT_EQ(std::thread::id(std::this_thread::get_id()), g_replies[0].thread);
  ASSERT_EQ(2u, g_replies[0].data.size());
  // Byte 1 is the handle's low byte after tiny_encoder's marker. Using at() makes an empty payload
  // throw instead of being read out of bounds.
  const uint32_t h1 = g_replies[0].data[0].at(1), h2 = g_replies[0].data[1].at(1);
  EXPECT_NE(h1, h2);
  hostos_im_intf row{};
  // A freshly reset table hands out 0x1000 first, so the first name of the send owns it.
  ASSERT_EQ(0, hostos_im_get(0x1000, &row));
  EXPECT_STREQ("Optics0_0_0_1", row.name);
  EXPECT_EQ(122, row.im_type);
  const char *names[] = {"Optics0_0_0_1", "Optics0_0_0_9"};
  int32_t errs[2];
  uint32_t handles[2];
  // The call as a whole succeeds although one name is unknown; the verdict for each name is in
  // errs, and a handle counts only where its error is 0.
  ASSERT_EQ(0, imc_interface_find(conn_, 2, names, errs, handles));
  EXPECT_EQ(0, errs[0]);
  EXPECT_EQ(0x1000u, handles[0]);
  EXPECT_EQ(IMC_ERR_ABSENT, errs[1]);
  // One of the two names exists. The send is accepted, the reply carries an error for the other
  // one, and the table goes from two rows to one.
  ASSERT_EQ(0, send_names(IMCA_ATTR_DELETE, {"Optics0_0_0_1", "Optics0_0_0_9"}));
  run();
  ASSERT_EQ(2u, g_replies.size());
  EXPECT_EQ((std::vector<int32_t>{0, static_cast<int32_t>(IMC_ERR_ABSENT)}), g_replies[1].errors);
  EXPECT_EQ(1u, hostos_im_count());
}

TEST_F(ImServer, RepliesRunOnTheOwnersThreadOnly) {
  std::thread::id worker;
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_1"}));
  // The test thread sends and the worker alone dispatches, so the handler must run on the worker.
  // The join comes before g_replies is read, which keeps the two threads from touching it at once.
  std::thread t([&] {
    worker = std::this_thread::get_id();
    hostos_evm_run_until_idle(evm_);
  });
  t.join();
  ASSERT_EQ(1u, g_replies.size());
  EXPECT_EQ(worker, g_replies[0].thread);
}

TEST_F(ImServer, ScriptedAnswersAndOverallErrors) {
  hostos_im_answer a{};
  a.error = IMC_ERR_NO_MEMORY;
  // The answer is good for one use: the first send that names this interface gets the error, the
  // second one creates it.
  ASSERT_EQ(0, hostos_im_script_name("Optics0_0_0_2", &a, 1));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_1", "Optics0_0_0_2"}));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_2"}));
  // Set after two sends that are still undelivered, yet it hits the third: an overall error is
  // taken when a send is made, not when its reply is dispatched.
  ASSERT_EQ(0, hostos_im_reply_error(IMC_ERR_NOT_BOUND, 1));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_3"}));
  run();
  ASSERT_EQ(3u, g_replies.size());
  EXPECT_EQ((std::vector<int32_t>{0, static_cast<int32_t>(IMC_ERR_NO_MEMORY)}), g_replies[0].errors);
  EXPECT_EQ(std::vector<int32_t>{0}, g_replies[1].errors) << "used up after one send";
  EXPECT_EQ(static_cast<int32_t>(IMC_ERR_NOT_BOUND), g_replies[2].error);
  // The two are Optics0_0_0_1 from the first send and Optics0_0_0_2 from the second.
  EXPECT_EQ(2u, hostos_im_count()) << "an overall error changes nothing";
}

TEST_F(ImServer, LostDelayedAndHeldReplies) {
  ASSERT_EQ(0, hostos_im_drop_replies(1));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_1"}));
  run();
  EXPECT_TRUE(g_replies.empty());
  EXPECT_EQ(1u, hostos_im_count()) << "the interface manager did the work; only the reply was lost";

  ASSERT_EQ(0, hostos_im_delay_replies(1500, 1));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_2"}));
  run();
  // The boundary is checked from both sides: nothing at 1499 ms, the reply at 1500 ms.
  hostos_clock_advance_ms(1499);
  run();
  EXPECT_TRUE(g_replies.empty());
  hostos_clock_advance_ms(1);
  run();
  EXPECT_EQ(1u, g_replies.size());

  hostos_im_hold_replies(1);
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_3"}));
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_4"}));
  run();
  EXPECT_EQ(1u, g_replies.size());
  // Releasing returns how many replies were held and only lets them go; they still need a
  // dispatch. One earlier reply plus these two makes three.
  EXPECT_EQ(2u, hostos_im_release_replies());
  run();
  EXPECT_EQ(3u, g_replies.size());
  // A reset drops what waits; nothing runs afterwards.
  ASSERT_EQ(0, send_names(IMCA_ATTR_CREATE, {"Optics0_0_0_5"}));
  hostos_im_ctl_reset();
  run();
  EXPECT_EQ(3u, g_replies.size());
}

TEST_F(ImServer, SendsAreRecordedWithTheirData) {
  const uint8_t env0[] = {1, 2, 3};
  // Lengths and pointers are parallel arrays, and the second interface sends nothing: length 0
  // with a null pointer.
  uint8_t *ptrs[] = {const_cast<uint8_t *>(env0), nullptr};
  uint32_t lens[] = {3, 0};
  const uint32_t ifhs[] = {0x40, 0x41};
  imca_send_info info{};
  info.cb_handle = cb_;
  info.attr = IMCA_ATTR_UPDATE;
  info.reply_handler = on_reply;
  info.ifhandles = ifhs;
  info.per_intf_data = imca_per_intf_data{lens, ptrs};
  ASSERT_EQ(0, imca_owner_chan_send_nb(conn_, 2, &info));
  ASSERT_EQ(1u, hostos_im_sends());
  hostos_im_send s{};
  ASSERT_EQ(0, hostos_im_send_get(0, &s));
  EXPECT_EQ(HOSTOS_IM_SEND_BY_HANDLE, s.how);
  EXPECT_EQ(IMCA_ATTR_UPDATE, s.attr);
  EXPECT_EQ(2u, s.count);
  uint32_t ifh = 0;
  ASSERT_EQ(0, hostos_im_send_intf(0, 1, nullptr, nullptr, &ifh));
  EXPECT_EQ(0x41u, ifh);
  uint8_t buf[8] = {};
  EXPECT_EQ(3, hostos_im_send_data(0, 0, buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, env0, 3));
  // Three results to tell apart: the length when there is data, 0 for an interface sent without
  // any, and -1 for an index past the two that were sent.
  EXPECT_EQ(0, hostos_im_send_data(0, 1, buf, sizeof buf));
  EXPECT_EQ(-1, hostos_im_send_data(0, 2, buf, sizeof buf));
  run();
  ASSERT_EQ(1u, g_replies.size());
  // Neither handle is in the table, but the send itself was accepted; the errors come one per
  // interface in the reply.
  EXPECT_EQ((std::vector<int32_t>{IMC_ERR_ABSENT, IMC_ERR_ABSENT}), g_replies[0].errors) << "no such interfaces";
}

TEST_F(ImServer, BadSendsAreRefused) {
  imca_send_info info{};
  info.cb_handle = cb_ + 100;
  info.reply_handler = on_reply;
  EXPECT_EQ(IMC_ERR_BAD_ARG, imca_owner_chan_send_nb(conn_, 0, &info)) << "unknown callback";
  info.cb_handle = cb_;
  EXPECT_EQ(IMC_ERR_BAD_ARG, imca_owner_chan_send_by_name_nb(conn_, 1, &info)) << "no names";
  EXPECT_EQ(IMC_ERR_BAD_ARG, imca_owner_chan_send_nb(conn_, 0, nullptr));
  // Unbinding sets conn_ to null, so the old value is kept to show that a send on an ended
  // connection gets its own error and not a bad-argument one.
  imc_conn *gone = conn_;
  ASSERT_EQ(0, imc_control_server_unbind(&conn_, 0));
  EXPECT_EQ(nullptr, conn_);
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imca_owner_chan_send_nb(gone, 0, &info));
  EXPECT_EQ(0u, hostos_im_registrations(nullptr, 0)) << "registrations end with their connection";
  // Refused sends leave no record, so tests that count sends see only accepted ones.
  EXPECT_EQ(0u, hostos_im_sends());
}

// The hook after a send: once per successful send, after its reply was posted, keyed like the failure injection.
TEST_F(ImServer, SendHookRunsAfterEachSuccessfulSend) {
  struct seen_t {
    std::vector<uint32_t> keys;
    std::vector<size_t> replies_pending;
  } seen;
  // The hook is a plain function with a context pointer, so the lambda captures nothing and finds
  // its state through ctx.
  hostos_im_set_send_hook(
      [](uint32_t key, void *ctx) {
        auto &s = *static_cast<seen_t *>(ctx);
        s.keys.push_back(key);
        s.replies_pending.push_back(hostos_im_replies_pending());
      },
      &seen);
  const uint32_t ifh = 0x60;
  imca_send_info by_handle{};
  by_handle.cb_handle = cb_;
  by_handle.attr = IMCA_ATTR_UPDATE;
  by_handle.reply_handler = on_reply;
  by_handle.ifhandles = &ifh;
  imca_send_info resync{};
  resync.cb_handle = cb_;
  resync.op = IMCA_OP_RESYNC_END;
  resync.reply_handler = on_reply;
  // Copied from the valid resync and changed in the handle alone, so nothing else can explain the
  // refusal.
  imca_send_info unknown_cb = resync;
  unknown_cb.cb_handle = cb_ + 100;
  struct row {
    const char *what;
    std::function<int()> send;
    int rc;
    std::vector<uint32_t> keys;
  };
  // A send with interfaces is keyed by its attribute, a resync mark by 0x100 plus its op. The
  // refused row expects no key, since the hook must not run for it.
  const row rows[] = {
      {"create by name", [&] { return send_names(IMCA_ATTR_CREATE, {"Optics0_1_0_7"}); }, 0, {IMCA_ATTR_CREATE}},
      {"update by handle", [&] { return imca_owner_chan_send_nb(conn_, 1, &by_handle); }, 0, {IMCA_ATTR_UPDATE}},
      {"resync end", [&] { return imca_owner_chan_send_nb(conn_, 0, &resync); }, 0, {0x100 + IMCA_OP_RESYNC_END}},
      {"refused send", [&] { return imca_owner_chan_send_nb(conn_, 0, &unknown_cb); }, IMC_ERR_BAD_ARG, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    seen = {};
    EXPECT_EQ(r.rc, r.send());
    EXPECT_EQ(r.keys, seen.keys);
    for (size_t p : seen.replies_pending) EXPECT_EQ(1u, p) << "the reply is on its way when the hook runs";
    // Delivers the reply before the next row; otherwise it would still be waiting and the next
    // hook would see two pending.
    hostos_evm_run_until_idle(evm_);
  }
  // The reset ends the binding and the registration too, so both are made again below and resync
  // gets the new callback handle.
  hostos_im_ctl_reset();
  seen = {};
  const imc_server_bind_info b{IMC_SERVER_SELECTOR_OWNER, 0};
  ASSERT_EQ(0, imc_control_server_bind(&b, IMC_BIND_TYPE_OWNER, &conn_));
  const imc_callback_reg reg{evm_, "OPTICS_DRIVER_3", on_notif, nullptr, {}};
  ASSERT_EQ(0, imc_register_callback(conn_, &reg, 0x2040, &cb_));
  resync.cb_handle = cb_;
  EXPECT_EQ(0, imca_owner_chan_send_nb(conn_, 0, &resync));
  EXPECT_TRUE(seen.keys.empty()) << "the reset removes the hook";
  hostos_evm_run_until_idle(evm_);
}

TEST_F(ImServer, NotificationsAreLaidOutEndToEndAndDeliveredOnTheManager) {
  const hostos_im_state_rec recs[] = {{0x51, 2, 0}, {0x52, 0, 9}};
  uint8_t buf[256];
  // Two records of 56 bytes give 112. Within a record the length is at 0, the handle at 20, the
  // state at 28 and the error at 48; the type at 4 and the count at 12 are read from the first.
  const size_t len = hostos_im_format_notification(HOSTOS_IM_NOTIF_STATE, recs, 2, 56, buf, sizeof buf);
  ASSERT_EQ(112u, len);
  // Copies the four bytes because buf is a byte array and need not be aligned for a 32-bit read.
  auto rd32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, buf + at, 4);
    return v;
  };
  uint16_t type;
  std::memcpy(&type, buf + 4, 2);
  EXPECT_EQ(20, type);
  EXPECT_EQ(2u, rd32(12));
  EXPECT_EQ(56u, rd32(0));
  EXPECT_EQ(0x51u, rd32(20));
  EXPECT_EQ(2u, rd32(28));
  EXPECT_EQ(56u, rd32(56));
  // The second record begins where the first one's length ends, at 56, so its handle is at 76 and
  // its error at 104.
  EXPECT_EQ(0x52u, rd32(56 + 20));
  EXPECT_EQ(9u, rd32(56 + 48));
  EXPECT_EQ(112u, hostos_im_format_notification(HOSTOS_IM_NOTIF_STATE, recs, 2, 56, nullptr, 0));
  // The error field takes bytes 48 to 51, so a record of 40 bytes cannot hold it and the formatter
  // returns 0.
  EXPECT_EQ(0u, hostos_im_format_notification(HOSTOS_IM_NOTIF_STATE, recs, 2, 40, buf, sizeof buf));
  EXPECT_EQ(1u, hostos_im_notify(buf, len));
  EXPECT_TRUE(g_notifs.empty());
  run();
  ASSERT_EQ(1u, g_notifs.size());
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), g_notifs[0]);
}

TEST_F(ImServer, AttributeRegistrationNeedsALiveCallback) {
  const imc_attr_reg regs[] = {{cb_, {122, 0xff}, 33, 0}, {cb_ + 7, {122, 0xff}, 33, 0}};
  // Starts at -1 so that a status of 0 shows the call wrote it.
  int32_t st[2] = {-1, -1};
  ASSERT_EQ(0, imc_attr_register(conn_, 2, regs, 0, st));
  EXPECT_EQ(0, st[0]);
  EXPECT_EQ(static_cast<int32_t>(IMC_ERR_BAD_ARG), st[1]);
  EXPECT_EQ(1u, hostos_im_attr_registrations(nullptr, 0));
  // Attribute registrations hang on their callback: removing the callback takes the accepted one
  // with it, while the connection itself stays usable, as the id lookup below shows.
  ASSERT_EQ(0, imc_unregister_callback(conn_, cb_, 0));
  EXPECT_EQ(0u, hostos_im_attr_registrations(nullptr, 0));
  int id = -1;
  ASSERT_EQ(0, imc_conn_ctx_to_connid(conn_, &id));
  EXPECT_GE(id, 0);
}

}  // namespace
