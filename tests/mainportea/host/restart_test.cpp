// libmainportea.so in a second process after the first was killed: the object store and the PIDB keep what the
// first one made, the host keeps its configuration, and the agent's first replay takes over what the host still
// holds and sweeps the rest.
#include <signal.h>

#include "mainport_fixture.h"

namespace {

constexpr uint32_t kRa = 0x1000, kRb = 0x2000, kRc = 0x3000;

// The fixture's helpers, for the lives run outside a test case.
struct life : mainport_test::MainPortCreate {
  using MainPortCreate::intf;
  using MainPortCreate::l1;
  using MainPortCreate::learn_cid;
};

// The card every life sees (eight 100G ports, 8-priority mode) and the agent started on it; 0 or a step's code.
int start_agent() {
  if (hostos_optics_dispatch_set_instance(0, 1) != 0) return 20;
  for (uint16_t p = 0; p < 8; p++) {
    uint8_t props[192] = {};
    props[0] = 0x11;
    props[8] = 1;
    if (hostos_platform_set_nif(0, p, p) != 0 || hostos_optics_dispatch_set_props(p, 0, props) != 0) return 21;
  }
  if (hostos_qosclient_ctl_use_profile("8p") != 0) return 22;
  if (hostos_ethea_load(MAINPORTEA_PATH, 0) != 0) return 23;
  return hostos_ethea_mp_init(nullptr, 0) != 0 ? 24 : 0;
}

void settle() {
  for (int i = 0; i < 4; i++) hostos_ethea_on_host([](void *) {}, nullptr);
}

std::vector<hostos_ethea_mp_intf> three() {
  return {life::intf(kRa, "HundredGigE0_0_0_1"), life::intf(kRb, "HundredGigE0_0_0_2"),
          life::intf(kRc, "HundredGigE0_0_0_3")};
}

LC_CHILD(mainport_first_life) {
  if (const int rc = start_agent()) return rc;
  std::vector<hostos_ethea_mp_intf> b = three();
  std::vector<hostos_ethea_mp_result> out(3);
  if (hostos_ethea_mp_create(b.data(), 3, 0, out.data()) != 0) return 2;
  for (const hostos_ethea_mp_result &r : out)
    if (r.status != 0) return 3;
  settle();
  raise(SIGKILL);  // no unload, no clean-up of any kind
  return 1;
}

// The host still holds A and B; the interface manager still knows all three by their connection ids.
LC_CHILD(mainport_second_life) {
  const std::vector<hostos_ethea_mp_intf> b = three();
  for (const hostos_ethea_mp_intf &i : b) {
    life::learn_cid(i.ifh, static_cast<uint32_t>(life::l1(i.ifh, "pp_port_id") | life::l1(i.ifh, "device") << 8));
    if (i.ifh != kRc && hostos_ethea_mp_hold(&i) != 0) return 2;
  }
  if (hostos_npuobj_ctl_count(mainport_test::kL1port) != 3 || hostos_pidb_count() != 3) return 3;
  const size_t log_from = hostos_npuobj_ctl_log_size();
  if (const int rc = start_agent()) return rc;
  settle();
  std::vector<hostos_ethea_mp_result> results(4);
  if (hostos_ethea_mp_replays() != 1 || hostos_ethea_mp_replay_results(results.data(), results.size()) != 2) return 4;
  if (results[0].status != 0 || results[1].status != 0) return 5;
  // Both creates took over the first life's objects.
  size_t creates = 0, tolerant = 0;
  for (size_t i = log_from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != mainport_test::kL1port ||
        c.oper != HOSTOS_NPUOBJ_CREATE)
      continue;
    creates++;
    if (std::string(c.fields).find("create_opt") != std::string::npos) tolerant++;
  }
  if (creates != 2 || tolerant != 2) return 6;
  hostos_ethea_unload(0);
  return 0;
}

class MainPortRestart : public mainport_test::MainPortCreate {};

TEST_F(MainPortRestart, ASecondLifeKeepsWhatTheHostHoldsAndSweepsTheRest) {
  hostos_ethea_unload(0);
  hostos_ctl_reset_all();  // the lives start from an empty store and PIDB
  ASSERT_EQ(-1, lctest::run_child("mainport_first_life")) << "killed";
  ASSERT_EQ(0, lctest::run_child("mainport_second_life"));
  // What the next process finds: A and B once each, C gone from the store and the PIDB.
  hostos_npuobj_ctl_restart();
  hostos_pidb_ctl_restart();
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(mainport_test::kL1port));
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(mainport_test::kWatchdog));
  EXPECT_EQ(2u, hostos_pidb_count());
  for (uint32_t ifh : {kRa, kRb}) {
    SCOPED_TRACE(ifh);
    EXPECT_TRUE(l1_present(ifh));
    EXPECT_TRUE(wd_present(ifh));
    EXPECT_TRUE(pidb_present(ifh));
  }
  EXPECT_FALSE(l1_present(kRc));
  EXPECT_FALSE(wd_present(kRc));
  EXPECT_FALSE(pidb_present(kRc));
}

}  // namespace
