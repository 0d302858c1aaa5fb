// The vether recorder: calls before a bind are refused, each call's bytes are kept in order, failures are
// injectable, the bound client's callbacks run on its manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "hostos_test.h"

namespace {

// Counts how often the server asks its client for a replay or a delete-all. The callbacks are
// static so they fit plain function pointers, and they find their object through the context
// pointer given at bind time.
struct Asked {
  int replays = 0;
  int delete_alls = 0;
  static void replay(void *ctx) { static_cast<Asked *>(ctx)->replays++; }
  static void delete_all(void *ctx) { static_cast<Asked *>(ctx)->delete_alls++; }
};

// Owns one event manager per test. The member initialiser creates it after the base constructor
// has run but before SetUp.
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

// A null asked binds a client with no callbacks and no context, which later makes a replay request
// return ENOENT.
int bind_client(void *evm, Asked *asked) {
  return vether_server_bind(evm, 0, "dnx_vether_ea", 0, 0, 0, asked ? &Asked::replay : nullptr, 0,
                            asked ? &Asked::delete_all : nullptr, 0, asked);
}

// The fill byte sets the port, the settings and the name's last number, so records with different
// fills differ in many bytes and a mixed-up record shows in a memcmp.
vether_intf_create_rec create_rec(uint32_t ifh, uint8_t fill) {
  vether_intf_create_rec r{};
  r.ifh = ifh;
  r.port = fill;
  std::memset(r.settings, fill, sizeof r.settings);
  std::snprintf(r.name, sizeof r.name, "HundredGigE0/0/0/%u", fill);
  return r;
}

TEST_F(Vether, RecordsEachCallsBytesInOrderAfterBind) {
  const vether_intf_create_rec c = create_rec(0x100, 7);
  // None of the refused calls from here to the bad modify may enter the log: the expected rows
  // below begin with the successful bind.
  EXPECT_EQ(ENOTCONN, vether_interface_create(1, &c));
  EXPECT_EQ(EINVAL, bind_client(nullptr, &asked_));
  EXPECT_EQ(EINVAL, vether_server_bind(evm_, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr));
  ASSERT_EQ(0, bind_client(evm_, &asked_));
  EXPECT_STREQ("dnx_vether_ea", hostos_vether_bound_name());
  EXPECT_EQ(EINVAL, vether_interface_create(2, &c));
  EXPECT_EQ(EINVAL, vether_interface_modify(1, nullptr));

  uint8_t mod[VETHER_INTF_MODIFY_REC_SIZE];
  std::memset(mod, 0xab, sizeof mod);
  // The modify record is handled as raw bytes with the interface handle in its first four; without
  // this copy it would carry 0xabababab and not match the created interface.
  std::memcpy(mod, &c.ifh, 4);
  vether_intf_delete_rec d{};
  d.ifh = 0x100;
  d.parent_ifh = 0x80;
  d.ilkn_channel = 3;
  const vether_oir_rec oir{0x100, 1, {}};
  ASSERT_EQ(0, vether_interface_create(1, &c));
  ASSERT_EQ(0, vether_interface_modify(1, mod));
  ASSERT_EQ(0, vether_oir_notify(&oir));

  // Held per handle: the create record, each modify, the OIR state.
  vether_intf_create_rec held{};
  size_t modifies = 0;
  int present = -1;
  ASSERT_EQ(0, hostos_vether_intf_get(0x100, &held, &modifies, &present));
  EXPECT_EQ(0, std::memcmp(&c, &held, sizeof c));
  EXPECT_EQ(1u, modifies);
  EXPECT_EQ(1, present);
  uint8_t got_mod[VETHER_INTF_MODIFY_REC_SIZE] = {};
  ASSERT_EQ(0, hostos_vether_intf_modify_get(0x100, 0, got_mod));
  EXPECT_EQ(0, std::memcmp(mod, got_mod, sizeof mod));

  ASSERT_EQ(0, vether_interface_delete(1, &d));
  EXPECT_EQ(ENOENT, hostos_vether_intf_get(0x100, nullptr, nullptr, nullptr));
  // A handle the server does not hold.
  EXPECT_EQ(static_cast<int>(HOSTOS_VETHER_ERR_NOT_FOUND), vether_interface_delete(1, &d));
  ASSERT_EQ(0, vether_replay_end());

  struct Row {
    int op;
    size_t len;
    const void *bytes;
  };
  // The expected log in call order, with each record's exact byte length; bind and replay end
  // carry no bytes.
  const Row rows[] = {{HOSTOS_VETHER_OP_BIND, 0, nullptr},         {HOSTOS_VETHER_OP_CREATE, 224, &c},
                      {HOSTOS_VETHER_OP_MODIFY, 280, mod},         {HOSTOS_VETHER_OP_OIR, 8, &oir},
                      {HOSTOS_VETHER_OP_DELETE, 44, &d},           {HOSTOS_VETHER_OP_DELETE, 44, &d},
                      {HOSTOS_VETHER_OP_REPLAY_END, 0, nullptr}};
  ASSERT_EQ(std::size(rows), hostos_vether_recorded());
  for (size_t i = 0; i < std::size(rows); i++) {
    // Has room for the longest record, the 280-byte modify.
    uint8_t got[300] = {};
    int op = -1;
    ASSERT_EQ(static_cast<int64_t>(rows[i].len), hostos_vether_recorded_get(i, &op, got, sizeof got)) << i;
    EXPECT_EQ(rows[i].op, op) << i;
    if (rows[i].len != 0) {
      EXPECT_EQ(0, std::memcmp(rows[i].bytes, got, rows[i].len)) << i;
    }
  }
  EXPECT_EQ(-1, hostos_vether_recorded_get(std::size(rows), nullptr, nullptr, 0));
}

TEST_F(Vether, InjectedFailureRecordsNothingPerCallOrPerHandle) {
  ASSERT_EQ(0, bind_client(evm_, nullptr));
  // The last two arguments are how many calls to let through and how many to fail: a passes, b
  // fails once, and the retry of b passes. The next rule applies only to handle 0x300, and its -1
  // keeps it failing on each try.
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_CREATE, HOSTOS_CTL_ANY, 0x4c000033, 1, 1));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_CREATE, 0x300, 0x4c000044, 0, -1));
  const vether_intf_create_rec a = create_rec(0x100, 1), b = create_rec(0x200, 2), c = create_rec(0x300, 3);
  EXPECT_EQ(0, vether_interface_create(1, &a));
  EXPECT_EQ(0x4c000033, vether_interface_create(1, &b));
  EXPECT_EQ(0, vether_interface_create(1, &b));
  EXPECT_EQ(0x4c000044, vether_interface_create(1, &c));
  EXPECT_EQ(0x4c000044, vether_interface_create(1, &c));
  EXPECT_EQ(3u, hostos_vether_recorded());  // the bind, a and b
  // Failed attempts count as calls although they are not recorded: a, b twice and c twice.
  EXPECT_EQ(5u, hostos_vether_ctl_calls(HOSTOS_VETHER_OP_CREATE));
  EXPECT_EQ(ENOENT, hostos_vether_intf_get(0x300, nullptr, nullptr, nullptr));
  EXPECT_EQ(ENOENT, hostos_vether_request_replay());  // bound without callbacks
}

// A request only posts work to the bound manager. The callbacks run, one per request, when
// hostos_evm_run_until_idle dispatches it.
TEST_F(Vether, CallbacksRunOnTheBoundManagerOnlyWhenDispatched) {
  EXPECT_EQ(ENOENT, hostos_vether_request_replay());
  ASSERT_EQ(0, bind_client(evm_, &asked_));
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
  // Eight counters more than the 162 that the table maps, so raw 162 to 169 test the dropping.
  std::vector<uint64_t> raw(170);
  for (size_t n = 0; n < raw.size(); n++) raw[n] = 0x1000 + n;
  unsigned char rec[VETHER_KQ_RMON_SIZE];
  std::memset(rec, 0xcc, sizeof rec);
  const unsigned char defs[304] = {};
  ASSERT_EQ(0, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, static_cast<uint32_t>(raw.size())));
  struct Row {
    uint32_t raw;
    // Up to raw 17 the word equals the counter; from raw 18 the rows are one higher, because word
    // 18 is skipped (18 goes to 19, 161 to 162). A word of -1 means no place in the record.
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
  // Word 18 starts at byte 18 * 8 = 144 and so covers byte 148; the 0xcc fill must survive in all
  // eight bytes.
  std::memcpy(&carrier, rec + 144, 8);
  EXPECT_EQ(0xccccccccccccccccull, carrier) << "word 18 is the caller's";
  EXPECT_EQ(-1, hostos_vether_rmon_raw(18));
  // One past the last word of the record, so no raw counter belongs to it.
  EXPECT_EQ(-1, hostos_vether_rmon_raw(VETHER_KQ_RMON_SIZE / 8));

  EXPECT_EQ(EINVAL, vether_map_dnx_rmon_to_kq_rmon(nullptr, rec, defs, 1));
  EXPECT_EQ(EINVAL, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, 0));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_RMON_MAP, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, vether_map_dnx_rmon_to_kq_rmon(raw.data(), rec, defs, 1));
}

}  // namespace
