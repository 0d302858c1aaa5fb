// The vether recorder: calls before a bind are refused, each call's bytes are kept in order, failures are
// injectable, the bound client's callbacks run on its manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "hostos_test.h"

namespace {

struct Asked {
  int replays = 0;
  int delete_alls = 0;
  static void replay(void *ctx) { static_cast<Asked *>(ctx)->replays++; }
  static void delete_all(void *ctx) { static_cast<Asked *>(ctx)->delete_alls++; }
};

class Vether : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_ctl_reset_all();
    if (evm_ != nullptr) event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = hostos_evm_new("vether_test");
  Asked asked_;
};

TEST_F(Vether, RecordsEachCallsBytesInOrderAfterBind) {
  const uint8_t rec[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ENOTCONN, vether_interface_create(rec, sizeof rec));
  EXPECT_EQ(EINVAL, vether_server_bind(nullptr, &Asked::replay, &Asked::delete_all, &asked_));
  ASSERT_EQ(0, vether_server_bind(evm_, &Asked::replay, &Asked::delete_all, &asked_));
  EXPECT_EQ(EINVAL, vether_interface_modify(nullptr, 4));

  struct Row {
    int (*call)(const void *, uint32_t);
    int op;
  };
  const Row rows[] = {{vether_interface_create, HOSTOS_VETHER_OP_CREATE},
                      {vether_interface_modify, HOSTOS_VETHER_OP_MODIFY},
                      {vether_interface_delete, HOSTOS_VETHER_OP_DELETE},
                      {vether_oir_notify, HOSTOS_VETHER_OP_OIR}};
  for (const Row &r : rows) ASSERT_EQ(0, r.call(rec, static_cast<uint32_t>(r.op)));
  ASSERT_EQ(0, vether_replay_end());

  ASSERT_EQ(6u, hostos_vether_recorded());  // the bind, four records, the replay end
  int op = -1;
  EXPECT_EQ(0, hostos_vether_recorded_get(0, &op, nullptr, 0));
  EXPECT_EQ(HOSTOS_VETHER_OP_BIND, op);
  for (size_t i = 0; i < 4; i++) {
    uint8_t got[8] = {};
    ASSERT_EQ(rows[i].op, hostos_vether_recorded_get(i + 1, &op, got, sizeof got));
    EXPECT_EQ(rows[i].op, op);
    EXPECT_EQ(0, std::memcmp(rec, got, static_cast<size_t>(rows[i].op)));
    EXPECT_EQ(0, got[rows[i].op]);  // nothing past the record's length
  }
  EXPECT_EQ(0, hostos_vether_recorded_get(5, &op, nullptr, 0));
  EXPECT_EQ(HOSTOS_VETHER_OP_REPLAY_END, op);
  EXPECT_EQ(-1, hostos_vether_recorded_get(6, &op, nullptr, 0));
}

TEST_F(Vether, InjectedFailureRecordsNothing) {
  ASSERT_EQ(0, vether_server_bind(evm_, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_DELETE, HOSTOS_CTL_ANY, 0x4c000033, 1, 1));
  const uint32_t rec = 0x1234;
  EXPECT_EQ(0, vether_interface_delete(&rec, 4));
  EXPECT_EQ(0x4c000033, vether_interface_delete(&rec, 4));
  EXPECT_EQ(0, vether_interface_delete(&rec, 4));
  EXPECT_EQ(3u, hostos_vether_recorded());
  EXPECT_EQ(3u, hostos_vether_ctl_calls(HOSTOS_VETHER_OP_DELETE));
  EXPECT_EQ(ENOENT, hostos_vether_request_replay());  // bound without callbacks
}

TEST_F(Vether, CallbacksRunOnTheBoundManagerOnlyWhenDispatched) {
  EXPECT_EQ(ENOENT, hostos_vether_request_replay());
  ASSERT_EQ(0, vether_server_bind(evm_, &Asked::replay, &Asked::delete_all, &asked_));
  ASSERT_EQ(0, hostos_vether_request_replay());
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  EXPECT_EQ(0, asked_.replays);  // not on the caller's stack
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, asked_.replays);
  EXPECT_EQ(2, asked_.delete_alls);

  // Posted before a reset: dropped, the client is gone.
  ASSERT_EQ(0, hostos_vether_request_replay());
  hostos_vether_ctl_reset();
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, asked_.replays);
}

}  // namespace

namespace {

// The counter mapping: every raw counter lands in the word the table names, the carrier word at byte 148 is never
// written, counters past the table are dropped, and the table read backwards gives each raw counter again.
TEST_F(Vether, RmonMappingFollowsItsTableBothWays) {
  std::vector<uint64_t> raw(170);
  for (size_t n = 0; n < raw.size(); n++) raw[n] = 0x1000 + n;
  unsigned char rec[VETHER_KQ_RMON_SIZE];
  std::memset(rec, 0xcc, sizeof rec);
  const unsigned char defs[304] = {};
  ASSERT_EQ(0, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, static_cast<uint32_t>(raw.size())));
  struct Row {
    uint32_t raw;
    int word;
  } rows[] = {{0, 0}, {17, 17}, {18, 19}, {113, 114}, {161, 162}, {162, -1}, {169, -1}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.word, hostos_vether_rmon_word(r.raw)) << r.raw;
    if (r.word < 0) continue;
    uint64_t got = 0;
    std::memcpy(&got, rec + r.word * 8, 8);
    EXPECT_EQ(0x1000u + r.raw, got) << r.raw;
    EXPECT_EQ(static_cast<int>(r.raw), hostos_vether_rmon_raw(static_cast<uint32_t>(r.word)));
  }
  uint64_t carrier = 0;
  std::memcpy(&carrier, rec + 144, 8);
  EXPECT_EQ(0xccccccccccccccccull, carrier) << "word 18 is the caller's";
  EXPECT_EQ(-1, hostos_vether_rmon_raw(18));
  EXPECT_EQ(-1, hostos_vether_rmon_raw(VETHER_KQ_RMON_SIZE / 8));

  EXPECT_EQ(EINVAL, vether_map_dnx_rmon_to_kq_rmon(nullptr, rec, defs, 1));
  EXPECT_EQ(EINVAL, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, 0));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_RMON_MAP, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, 1));
}

}  // namespace
