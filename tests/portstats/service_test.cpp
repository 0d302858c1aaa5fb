// The collection service on a simulation platform (no thread: the test runs the manager): what reaches the
// collector and NetIO at start, their failures, the NetIO connection's life, and the collector's type answers.
#include <dirent.h>

#include <cstring>
#include <fstream>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "portstats_fixture.h"
#include "portstats_blocks.h"

namespace {

using pstest::PortstatsTest;

// Threads of this process with the statistics thread's name.
int stats_threads() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "eth stats thd") n++;
    }
    closedir(d);
  }
  return n;
}

class Service : public PortstatsTest {
 protected:
  void SetUp() override {
    PortstatsTest::SetUp();
    ASSERT_EQ(0, hostos_platform_use_profile("sim"));
  }
  void run() { hostos_evm_run_until_idle(velkor_eth_stat_ctx->evm); }
};

TEST_F(Service, StartOnASimulationPlatformBindsEverythingAndStartsNoThread) {
  ASSERT_EQ(0u, ethernet_statsd_init());
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(0, stats_threads());
  uint32_t flags = 0;
  ASSERT_EQ(0, hostos_evm_ctl_create_flags(ctx->evm, &flags));
  EXPECT_EQ(0x1008u, flags);
  EXPECT_STREQ("/dev/chan/ether_stat", hostos_evm_name(ctx->evm));
  EXPECT_EQ(ctx->evm, ctx->evm_dispatch.evm);
  EXPECT_EQ(65536u, ctx->evm_dispatch.size);
  EXPECT_EQ(ctx->evm_attr.buffer, ctx->evm_dispatch.buffer);
  EXPECT_EQ(65536u, ctx->evm_attr.size);

  // The callback record, its option and the stats-type record, byte for byte.
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(1u, hostos_scol_callbacks(&cbh, 1));
  EXPECT_EQ(ctx->scol_cb_hdl, cbh);
  scol_callback_info info{};
  uint32_t option = 0;
  ASSERT_EQ(0, hostos_scol_callback_info(cbh, &info, &option));
  const scol_callback_info want{eth_stats_bulk_handler, 0, nullptr, eth_stats_handler, 0, nullptr, 30, 0};
  EXPECT_EQ(0, memcmp(&want, &info, sizeof info));
  EXPECT_EQ(52u, option);
  scol_stats_type types[2]{};
  ASSERT_EQ(1u, hostos_scol_types(types, 2));
  scol_stats_type sent{};
  memcpy(sent.daemon, "Ether", 5);
  memcpy(sent.type, "Detailed", 8);
  EXPECT_EQ(0, memcmp(&sent, &types[0], offsetof(scol_stats_type, id)));

  // NetIO: the connection opens on the manager, binds as "vether_stats" and hands its descriptor.
  EXPECT_EQ(nullptr, ctx->netio_hdl);
  run();
  ASSERT_NE(nullptr, ctx->netio_hdl);
  EXPECT_EQ(1u, hostos_netio_bindings());
  int fd = -1;
  ASSERT_EQ(0, netio_get_conn_fd(ctx->netio_hdl, &fd));
  EXPECT_EQ(fd, eth_netio_conn_open_cb(nullptr)) << "a stale binding is dropped and made again";
  EXPECT_EQ(1u, hostos_netio_bindings());
  EXPECT_EQ(1u, hostos_stats_ctl_calls(HOSTOS_STATS_OP_NETIO_UNBIND));
  EXPECT_EQ(0u, eth_netio_init(ctx)) << "already set up";
  EXPECT_EQ(1u, hostos_msg_ctl_calls(HOSTOS_MSG_OP_CONN_CREATE));

  // The collector's answer came with the first run: no pending work, init done, the ids kept.
  EXPECT_EQ(1u, ctx->stats_init_done);
  EXPECT_EQ(1u, ctx->match_count);
  EXPECT_EQ(types[0].id, ctx->stats_type_id);
  EXPECT_EQ(types[0].id, ctx->detailed_type_id);
}

TEST_F(Service, TypeAnswersWithoutAMatchOrWithANewId) {
  hostos_scol_types_hold(1);
  ASSERT_EQ(0u, ethernet_statsd_init());
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  scol_stats_type other{};
  memcpy(other.daemon, "Ether", 5);
  memcpy(other.type, "Basic", 5);
  other.id = 9;
  ASSERT_EQ(0, hostos_scol_types_deliver(1, &other));
  run();
  EXPECT_EQ(0u, ctx->match_count);
  EXPECT_EQ(1u, ctx->stats_init_done);
  EXPECT_EQ(0u, ctx->stats_type_id);
  EXPECT_EQ(0u, ctx->detailed_type_id);
  EXPECT_EQ(0u, ctx->esb_rebuild);

  // A second answer: a new id for "Ether"/"Detailed" after a record that is not it.
  scol_stats_type second[2] = {other, {}};
  memcpy(second[1].daemon, "Ether", 5);
  memcpy(second[1].type, "Detailed", 8);
  second[1].id = 0x1234;
  ASSERT_EQ(0, scol_register_stats_type(ctx->scol_hdl, 1, &second[1], vether_stats_type_register_handler, nullptr, 0));
  ASSERT_EQ(0, hostos_scol_types_deliver(2, second));
  run();
  EXPECT_EQ(1u, ctx->match_count);
  EXPECT_EQ(0x1234u, ctx->stats_type_id);
  EXPECT_EQ(0x1234u, ctx->detailed_type_id);
  EXPECT_EQ(1u, ctx->esb_rebuild);
}

// The collector failing at each of its three start calls: the service runs unbound and the init still succeeds.
TEST_F(Service, ACollectorThatCannotBeBoundLeavesTheServiceUnbound) {
  struct Row {
    int op;
    uint64_t unbinds;
  } rows[] = {{HOSTOS_STATS_OP_SCOL_BIND, 0}, {HOSTOS_STATS_OP_SCOL_SPECIFY, 1}, {HOSTOS_STATS_OP_SCOL_REGISTER_TYPE, 1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.op);
    portstats::reset_for_tests();
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_platform_use_profile("sim"));
    debug_ctl_output_clear();
    ASSERT_EQ(0, hostos_stats_ctl_fail(r.op, HOSTOS_CTL_ANY, 5, 0, 1));
    ASSERT_EQ(0u, ethernet_statsd_init());
    EXPECT_EQ(nullptr, velkor_eth_stat_ctx->scol_hdl);
    EXPECT_TRUE(printed("Error initializing stats connection, err: 0x5"));
    EXPECT_EQ(r.unbinds, hostos_stats_ctl_calls(HOSTOS_STATS_OP_SCOL_UNBIND));
    EXPECT_EQ(0u, hostos_scol_bindings());
  }
}

TEST_F(Service, NetIoAbsentAtStartAndDroppedLater) {
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, static_cast<int>(EVENT_CONN_OPEN_PENDING),
                                   0, 1));
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_NETIO_BIND, HOSTOS_CTL_ANY, 5, 0, 1));
  ASSERT_EQ(0u, ethernet_statsd_init());
  EXPECT_TRUE(printed("Couldn't connect immediately to NetIO, retrying"));
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  run();
  EXPECT_EQ(nullptr, ctx->netio_hdl);
  // The service appears but refuses the first bind; the next open binds and hands the descriptor.
  ASSERT_EQ(0, hostos_event_conn_ctl_up(ctx->netio_conn));
  run();
  EXPECT_EQ(nullptr, ctx->netio_hdl);
  EXPECT_TRUE(printed("Netio bind failed, ERR: 0x5"));
  ASSERT_EQ(0, hostos_event_conn_ctl_up(ctx->netio_conn));
  run();
  ASSERT_NE(nullptr, ctx->netio_hdl);
  hostos_event_conn_state_t state{};
  ASSERT_EQ(0, hostos_event_conn_ctl_state(ctx->netio_conn, &state));
  int fd = -1;
  ASSERT_EQ(0, netio_get_conn_fd(ctx->netio_hdl, &fd));
  EXPECT_EQ(fd, state.id) << "the descriptor the connection watches";

  // Dropped: the binding goes even when NetIO refuses the unbind.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_NETIO_UNBIND, HOSTOS_CTL_ANY, 7, 0, 1));
  ASSERT_EQ(0, hostos_event_conn_ctl_down(ctx->netio_conn));
  run();
  EXPECT_EQ(nullptr, ctx->netio_hdl);
  EXPECT_TRUE(printed("Netio unbind failed, ERR: 0x7"));
}

TEST_F(Service, NetIoCountersOfOneInterface) {
  ASSERT_EQ(0u, ethernet_statsd_init());
  run();
  for (uint32_t k = 0; k < 22; k++) ASSERT_EQ(0, hostos_stats_counter_set(HOSTOS_STATS_NETIO, 0, 0x5000, k, 100 + k));
  stats_ifstats_generic rec{};
  ASSERT_EQ(0u, ethernet_get_netio_stats(0x5000, &rec));
  uint64_t words[22];
  memcpy(words, &rec, sizeof words);
  for (uint32_t k = 0; k < 22; k++) EXPECT_EQ(100u + k, words[k]) << k;
  EXPECT_EQ(22u, ethernet_get_netio_stats(0x5000, nullptr));
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_NETIO_GENERIC, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5u, ethernet_get_netio_stats(0x5000, &rec));
  EXPECT_TRUE(printed("Failed to get Netio S/W stats for ifh: 0x5000, rc: 0x5"));
}

TEST_F(Service, StartFailures) {
  // The event manager refused without an error number: the init still ends with one.
  ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, HOSTOS_CTL_ANY, 0, 0, 1));
  EXPECT_EQ(12u, ethernet_statsd_init());
  EXPECT_TRUE(printed("failed to create evm"));
  EXPECT_TRUE(printed("eth_stats_ctx init failed rc: 0xc"));
  EXPECT_NE(nullptr, velkor_eth_stat_ctx) << "the context stays published";

  portstats::reset_for_tests();
  debug_ctl_output_clear();
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_CREATE, HOSTOS_CTL_ANY, 12, 0, 1));
  EXPECT_EQ(12u, ethernet_statsd_init());
  EXPECT_EQ(nullptr, velkor_eth_stat_ctx->netio_conn);
  EXPECT_TRUE(printed("netio bind failed: 0xc"));

  // Termination unbinds from the collector whatever the unbind answers.
  portstats::reset_for_tests();
  hostos_ctl_reset_all();
  ASSERT_EQ(0, hostos_platform_use_profile("sim"));
  ASSERT_EQ(0u, ethernet_statsd_init());
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_UNBIND, HOSTOS_CTL_ANY, 5, 0, 1));
  run();  // the collector's type answer, before the manager goes
  ethernet_statsd_term();
  EXPECT_EQ(nullptr, velkor_eth_stat_ctx->scol_hdl);
  EXPECT_TRUE(printed("Failed to unbind from statsd: 0x5"));
}

}  // namespace
