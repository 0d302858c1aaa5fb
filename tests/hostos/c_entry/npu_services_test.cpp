// The NPU-side stand-ins out of memory: a bulk add, a producer message, a group send and a stats-type
// registration answer ENOMEM and change nothing; the next call works.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "all_or_nothing.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos_test.h"

namespace {

// Runs four simulated NPU services through expect_all_or_nothing, which gets the call, a snapshot
// of the state it may change, the answer for failed memory and the answer for success. The exact
// counts checked afterwards show that the call that worked took effect once and that nothing was
// left over from the failed ones. Three of the services deliver through the fixture's event
// manager. Teardown therefore resets the services first and destroys the manager afterwards,
// before the base class cleans up.
class NpuServicesOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = event_manager_create(0, "/dev/npu_oom", 0, nullptr);
};

TEST_F(NpuServicesOutOfMemory, PidbBulkAddAddsEveryRecordOrNone) {
  const uint32_t ifhs[3] = {0x11, 0x12, 0x13}, parents[3] = {0x10, 0x10, 0x10};
  dpa_pidb_subif_entry entries[3]{};
  for (auto &e : entries) e.kind = 25;
  uint64_t words[3]{};
  uint32_t results[3]{};
  // The record carries pointers to the arrays above, so they must stay in scope while the lambda
  // below is called repeatedly.
  dpa_pidb_if_entry_bulk_rec rec{};
  rec.version = 2;
  rec.ifhs = ifhs;
  rec.words = words;
  rec.results = results;
  rec.count = 3;
  rec.kind = 25;
  rec.word68 = 1;
  rec.arr72 = parents;
  rec.entries88 = entries;
  lctest::expect_all_or_nothing([&] { return dpa_pidb_if_entry_bulk_add(&rec); },
                                [] { return hostos_pidb_count(); }, ENOMEM, 0);
  EXPECT_EQ(3u, hostos_pidb_count());
}

TEST_F(NpuServicesOutOfMemory, ProducerMessageIsAppliedWholeOrNotAtAll) {
  const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, [](uint16_t, uint64_t, void *) {}, nullptr};
  ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  std::vector<uint8_t> msg(3 * PM_PRODUCER_REC_SIZE);
  for (uint32_t i = 0; i < 3; i++) {
    const uint32_t port = 0x100 + i;
    // Records lie back to back in a byte buffer, so the port is copied in with memcpy rather than
    // written through a pointer that may be misaligned. The three records name ports 0x100, 0x101
    // and 0x102.
    std::memcpy(msg.data() + i * PM_PRODUCER_REC_SIZE + PM_PRODUCER_OFF_PORT_IFH, &port, 4);
    msg[i * PM_PRODUCER_REC_SIZE + PM_PRODUCER_OFF_OPER] = 1;   // create
    msg[i * PM_PRODUCER_REC_SIZE + PM_PRODUCER_OFF_FLAGS] = 1;  // valid
  }
  // Both counts belong to the snapshot: a message counted as sent but not applied, or the reverse,
  // would change the string.
  const auto state = [] { return std::to_string(hostos_portmapper_count()) + " " +
                                 std::to_string(hostos_portmapper_sent()); };
  lctest::expect_all_or_nothing(
      [&] { return dpa_port_mapper_producer_send(0xffff, static_cast<uint32_t>(msg.size()), msg.data()); }, state,
      ENOMEM, 0);
  EXPECT_EQ(3u, hostos_portmapper_count());
}

TEST_F(NpuServicesOutOfMemory, GroupSendReachesEveryMemberOrNone) {
  uint32_t gid = 0;
  ASSERT_EQ(0, group_create("OOM_GROUP", 0, nullptr,
                            [](void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}, evm_, &gid, 0));
  // Two members are needed here: with one, a send that stopped halfway through its members could
  // not be told from a complete one.
  ASSERT_GT(hostos_group_join("OOM_GROUP", 0x0102), 0);
  ASSERT_GT(hostos_group_join("OOM_GROUP", 0x0103), 0);
  // Clears what was captured so far, so the 2 expected at the end is one copy per member from a
  // single send.
  hostos_group_captured_clear();
  const char data[64] = "payload";
  lctest::expect_all_or_nothing([&] { return group_send(gid, 0, 0, data, sizeof data, 3); },
                                [] { return hostos_group_captured(); }, ENOMEM, 0);
  EXPECT_EQ(2u, hostos_group_captured());
}

TEST_F(NpuServicesOutOfMemory, StatsTypeRegistrationIsWholeOrNotAtAll) {
  const scol_bind_info bind{2, 0, evm_};
  scol_handle *h = nullptr;
  ASSERT_EQ(0, scol_bind(&bind, 0, &h));
  scol_stats_type types[2]{};
  int answers = 0;
  const auto state = [] { return hostos_scol_types(nullptr, 0); };
  lctest::expect_all_or_nothing(
      [&] {
        return scol_register_stats_type(
            h, 2, types, [](void *ctx, uint32_t, scol_stats_type *) { ++*static_cast<int *>(ctx); }, &answers, 0);
      },
      state, ENOMEM, 0);
  // The answer comes through the event manager, so the callback has not counted until the queue is
  // drained. One answer shows that the failed attempts queued none.
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, answers);
  scol_stats_type got[2];
  ASSERT_EQ(2u, hostos_scol_types(got, 2));
  EXPECT_EQ(1001u, got[0].id);  // no id was used up by the failed calls
}

}  // namespace
