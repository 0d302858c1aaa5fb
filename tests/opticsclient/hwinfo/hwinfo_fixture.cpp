/*
 * Runs the hardware-information tests against a message server on an event manager of their own,
 * with handlers that store their arguments in g_rec. Setup creates the manager, starts the server
 * on it and then points the library's global callback pointer at the fixture's table. A test
 * connects, builds a request and sends it; sending injects the request, runs the manager until it
 * is idle and fetches the status. The test then checks that status, g_rec and the recorded
 * replies.
 */
#include "hwinfo_fixture.h"

#include <unistd.h>

#include "hostos/evm/evm.h"
#include "hostos/ltrace/optics_ltrace.h"
#include "hostos/platform/platform_ctl.h"

namespace hwtest {

Recorder g_rec;

namespace {

// The manager's handler writes a pattern into every byte of record i and the handle at its start, so that the
// reply shows exactly which bytes came from the manager.
void rec_get_hw_info(uint32_t count, uint32_t *ifhandles, void *records) {
  ++g_rec.get_calls;
  g_rec.get_count = count;
  g_rec.get_handles.assign(ifhandles, ifhandles + count);
  auto *r = static_cast<uint8_t *>(records);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(r + size_t{i} * kRec, 0xA0 + static_cast<int>(i), kRec);
    std::memcpy(r + size_t{i} * kRec, &ifhandles[i], 4);
  }
}

void rec_trig_hw_action(uint32_t count, uint32_t *ifhandles, uint32_t count2) {
  ++g_rec.action_calls;
  g_rec.action_count = count;
  g_rec.action_count2 = count2;
  g_rec.action_handles.assign(ifhandles, ifhandles + count);
}

void rec_skip(uint32_t a, uint32_t b, uint32_t c) {
  ++g_rec.skip_calls;
  g_rec.skip_args[0] = a;
  g_rec.skip_args[1] = b;
  g_rec.skip_args[2] = c;
}

}  // namespace

std::vector<uint8_t> make_request(int32_t count, size_t records, uint32_t requester, size_t extra) {
  std::vector<uint8_t> b(kHdr + records * kRec + extra, 0);
  if (b.size() >= 16) {
    put32(b, 0, 0x51525354);
    put32(b, 8, requester);
    // The count is stored as given and need not match the records present; -1 becomes 0xffffffff.
    put32(b, 12, static_cast<uint32_t>(count));
  }
  return b;
}

void MsgServerTest::SetUp() {
  HostosTest::SetUp();
  // The recorder is global and would otherwise carry calls over from the previous test.
  g_rec = Recorder{};
  evm_ = hostos_evm_new(nullptr);
  ASSERT_NE(evm_, nullptr);
  ASSERT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 0), 0);
  ASSERT_EQ(optics_ltrace_init(0), 0);  // the library's buffers, where refusals are traced
  table_.get_hw_info = rec_get_hw_info;
  table_.trig_hw_action = rec_trig_hw_action;
  table_.skip_intf_creation_done = rec_skip;
  // Only the address is stored, so a test can still change a handler in table_ after setup.
  g_callbacks = &table_;
}

void MsgServerTest::TearDown() {
  // The table is a member of the fixture, so the global pointer must not outlive it.
  g_callbacks = nullptr;
  hostos_msgserver_ctl_reset();
  // The server is reset before its manager goes away. The pointer is null if setup stopped early.
  if (evm_) event_manager_destroy(evm_);
  HostosTest::TearDown();
}

uint32_t MsgServerTest::connect(int client_index, int64_t uid) {
  uint32_t conn = 0;
  if (uid < 0) {
    EXPECT_EQ(hostos_msgserver_connect(client_index, nullptr, &conn), 0);
  } else {
    const peer_identity_t peer{PEER_LOCAL, static_cast<uint32_t>(uid), 4242, 0};
    EXPECT_EQ(hostos_msgserver_connect(client_index, &peer, &conn), 0);
  }
  return conn;
}

int MsgServerTest::send(uint32_t conn, uint32_t kind, const std::vector<uint32_t> &handles,
                        const std::vector<uint8_t> &req) {
  uint64_t id = 0;
  const int rc = hostos_msgserver_inject(conn, kind, handles.data(), handles.size(), req.data(), req.size(), &id);
  // Keeps a failed injection apart from an entry point's status: an error of 107 returns -1107.
  if (rc != 0) return -1000 - rc;
  hostos_evm_run_until_idle(evm_);
  int status = -1;
  if (hostos_msgserver_result(id, &status) != 0) return -2000;
  return status;
}

std::vector<std::vector<uint8_t>> MsgServerTest::replies(uint32_t conn) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < hostos_msgserver_sent_count(conn); ++i) {
    size_t len = 0;
    // The first call only learns the length; the second fills a buffer of that size.
    hostos_msgserver_sent(conn, i, nullptr, 0, &len);
    std::vector<uint8_t> b(len);
    hostos_msgserver_sent(conn, i, b.data(), b.size(), &len);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace hwtest
