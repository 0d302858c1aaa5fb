// Test events: the gated once-only registration, the input parser, the simulation table, and simulated alarms
// pushed to the simulated card's set-simulated-alarms operation of the port and mapped back to faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "faults_fixture.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/testevent/testevent_ctl.h"
#include "optics_coherent.h"
#include "optics_hw_status_alarms.h"

namespace faults_test {
namespace {

// A coherent card in the fixture's slot: controller 1 port 5 holds a module and offers the further operations.
const char kCard[] =
    "card slot=3 coherent=1\n"
    "ctrl 0 start=0 ports=8\n"
    "ctrl 1 start=0 ports=8\n"
    "module 1 5 type=220 speed=400000000 name=ZR\n";
// Kind and operation packed into one number, the form in which the call counter, the failure
// injection and the log comparison below take it.
const int kSetSimAlarms = HOSTOS_CARD_OP(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_SET_SIM_ALARMS);

// Ids and types travel in hexadecimal.
std::string hex(uint32_t v) {
  // A 32-bit value needs at most eight hexadecimal digits and the terminator, so 16 bytes cannot
  // be cut short.
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

// Puts a simulated card under the base fixture and wires its set-simulated-alarms operation into
// the manager's port record by hand, so that a fired test event travels from the parser through
// the simulation table to the card.
class TestEventsTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    // Registration happens once and the table outlives a test, so both are put back here and again
    // in TearDown; otherwise a test would start with its predecessor's bits.
    optics_test_events_reset();
    char err[128];
    ASSERT_EQ(0, hostos_card_select_text(kCard, sizeof kCard - 1, err, sizeof err)) << err;
    out_ = std::make_unique<optics_pd_init_output>();
    // Cleared first, so an operation the platform init leaves unset reads as null and the check
    // below catches it.
    memset(static_cast<void *>(out_.get()), 0, sizeof *out_);
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
    const optics_pd_set_sim_alarms_fn op = optics_pd_port_ext_op_set_sim_alarms(out_->ctrl[1].port[5].ext_ops.op);
    ASSERT_NE(nullptr, op);
    // Installed for controller 1 port 5 alone. Tests that look at pushed alarms therefore name the
    // interface 0_0_1_5.
    ctx_->card[0].controller[1].optics[5].pd_port_ext_ops[OPTICS_PORT_EXT_OP_SET_SIM_ALARMS] =
        reinterpret_cast<optics_pd_fn>(op);
  }
  void TearDown() override {
    optics_test_events_reset();
    FaultsTest::TearDown();
  }

  // The setting has to be in place before the init call: without it, init still returns 0 but
  // registers no suite.
  void enable() {
    ASSERT_EQ(0, hostos_settings_set(OPTICS_TEST_EVENTS_SETTING, "true"));
    ASSERT_EQ(0, optics_test_events_init(evm_, 0));
    ASSERT_EQ(1u, hostos_testevent_suite_count());
  }

  // Fires a test as the platform user and runs the handler on the PM engine's manager.
  int fire(uint64_t test_id, const std::string &input) {
    peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), getpid(), 0};
    const int rc = hostos_testevent_fire("test_suite_0", test_id, input.c_str(), &peer);
    // The result was taken before the handler ran, so what the handler makes of the input shows in
    // the table, the pushes and the traces, not in the returned code.
    hostos_evm_run_until_idle(evm_);
    return rc;
  }

  // The record the simulated card keeps for controller 1 port 5 (zeros before any push).
  static optics_hw_status_alarms pushed() {
    optics_hw_status_alarms rec{};
    // A result of -1 is accepted as well, since a test may ask before anything was pushed.
    EXPECT_GE(hostos_card_sim_alarms_get(1, 5, &rec), -1);
    return rec;
  }
  static uint64_t pushes() { return hostos_card_ctl_calls(kSetSimAlarms); }

  // Returns a reference into the live table, so later events change what it shows. The looked-up
  // pointer is dereferenced unchecked, so pass an instance and port that the table holds.
  static const optics_test_sim_rec &sim(uint32_t inst = 1, uint32_t port = 5) {
    return *optics_test_sim_rec_get(0, 0, inst, port);
  }

  std::unique_ptr<optics_pd_init_output> out_;
};

TEST_F(TestEventsTest, RegisteredOnlyWithTheSettingAndOnlyOnce) {
  EXPECT_EQ(0, optics_test_events_init(evm_, 0));
  EXPECT_EQ(0u, hostos_testevent_suite_count()) << "off by default";
  enable();
  char name[40] = {};
  void *evm = nullptr;
  uint32_t tests = 0;
  ASSERT_EQ(0, hostos_testevent_suite_get(0, name, sizeof name, &evm, &tests));
  EXPECT_STREQ("test_suite_0", name);
  EXPECT_EQ(evm_, evm);
  EXPECT_EQ(4u, tests);
  // Leaves bit 3 in the table before the second init; without a set bit, a repeated zeroing could
  // not be seen.
  ASSERT_EQ(0, fire(1, "x#Optics0_0_1_5#3#1"));
  EXPECT_EQ(0, optics_test_events_init(evm_, 0)) << "a later card";
  EXPECT_EQ(1u, hostos_testevent_ctl_calls(HOSTOS_TESTEVENT_OP_INIT)) << "no second registration";
  EXPECT_EQ(1u << 3, sim().optics_test_alarms) << "the table is not zeroed again";
  // Card index 4 is refused with 22 by init and close alike, and the refused close leaves the
  // suite for the valid one to remove.
  EXPECT_EQ(22, optics_test_events_init(evm_, 4));
  EXPECT_EQ(22, optics_test_events_close(4));
  EXPECT_EQ(0, optics_test_events_close(0));
  EXPECT_EQ(0u, hostos_testevent_suite_count());
}

TEST_F(TestEventsTest, SimulatedAlarmsComeBackAsFaults) {
  enable();
  struct Case {
    uint64_t test_id;
    const char *input;
    uint32_t index;
  } cases[] = {{1, "x#Optics0_0_1_5#16#1", 246}, {2, "x#Optics0_0_1_5#1#1", 267}};
  // The full round: the event sets a table bit, the push hands the card a record, and that record
  // goes through the alarm update to a fault. Id 16 is hexadecimal for 22, which becomes module
  // bit 15 and fault 246.
  for (const Case &c : cases) {
    ASSERT_EQ(0, fire(c.test_id, c.input)) << c.input;
    hostos_card_call last{};
    ASSERT_EQ(0, hostos_card_log_get(hostos_card_log_size() - 1, &last));
    EXPECT_EQ(kSetSimAlarms, HOSTOS_CARD_OP(last.kind, last.op));
    EXPECT_EQ(1, last.ctrl) << "the key names the port's controller on the card's slot";
    EXPECT_EQ(5, last.port);
    EXPECT_EQ(0, last.rc);
    optics_hw_status_alarms rec = pushed();
    EXPECT_EQ(0, optics_pfm_alarm_update(0, 1, 5, &rec, &ctx_->card[0].controller[1].optics[5]));
    EXPECT_EQ(1, fm_port_state(c.index, 5)) << c.input;
  }
  // The second event was an OTU one, yet the module bit of the first is still in the record,
  // because the push is built from both words.
  EXPECT_EQ(1u << 15, pushed().module_alarms) << "both test words are pushed every time";
  EXPECT_EQ(1u << 3, pushed().ntwk_alarms);
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] test-id 2, sim alarms set success \n"));
  // Makes the push for this port fail, to reach the failure trace. The event asks to clear the
  // alarm, so a clear pushes too.
  ASSERT_EQ(0, hostos_card_ctl_fail(kSetSimAlarms, HOSTOS_CARD_KEY(1, 5), 5, 0, 1));
  fire(1, "x#Optics0_0_1_5#16#0");
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] test-id 1, sim alarms set failed \n"));
}

TEST_F(TestEventsTest, TestBitsMapToTheRecordWords) {
  enable();
  struct Case {
    uint64_t test_id;
    // Written in decimal here and sent through hex(): 22 travels as "16".
    uint32_t id;
    // Expected words of the pushed record, compared exactly, so a stray bit fails too. In the row
    // for test 1 id 1, a valid id sets none of them.
    uint32_t module, opt, ntwk, pcs;
  } cases[] = {
      {1, 1, 0, 0, 0, 0},          {1, 2, 1u << 6, 0, 0, 0},    {1, 5, 1u << 9, 0, 0, 0},
      {1, 6, 1u << 2, 0, 0, 0},    {1, 9, 1u << 5, 0, 0, 0},    {1, 10, 0, 1u << 7, 0, 0},
      {1, 12, 0, 1u << 1, 0, 0},   {1, 14, 0, 1u << 9, 0, 0},   {1, 18, 0, 1u << 6, 0, 0},
      {1, 19, 0, 1u << 5, 0, 0},   {1, 20, 0, 1u << 11, 0, 0},  {1, 21, 0, 0, 1u << 1, 0},
      {1, 22, 1u << 15, 0, 0, 0},  {2, 2, 0, 0, 1u << 4, 0},    {2, 3, 0, 0, 1u << 10, 0},
      {2, 5, 0, 0, 1u << 12, 0},   {2, 6, 0, 0, 1u << 2, 0},    {2, 7, 0, 0, 0, 1u << 0},
      {2, 8, 0, 0, 0, 1u << 1},
  };
  for (const Case &c : cases) {
    const std::string set = "x#Optics0_0_1_5#" + hex(c.id) + "#1";
    ASSERT_EQ(0, fire(c.test_id, set));
    const optics_hw_status_alarms rec = pushed();
    EXPECT_EQ(c.module, rec.module_alarms) << c.test_id << "/" << c.id;
    EXPECT_EQ(c.opt, rec.opt_alarms) << c.test_id << "/" << c.id;
    EXPECT_EQ(c.ntwk, rec.ntwk_alarms) << c.test_id << "/" << c.id;
    EXPECT_EQ(c.pcs, rec.pcs_alarm_bmap[0]) << c.test_id << "/" << c.id;
    // Clears the bit again; left set, it would appear in the next row's record and break the exact
    // comparison.
    fire(c.test_id, "x#Optics0_0_1_5#" + hex(c.id) + "#0");
  }
  // Hexadecimal ids; 23 sets every optics bit with status 1 and clears them with any other status.
  fire(1, "x#Optics0_0_1_5#17#1");
  EXPECT_EQ(1u << 23, sim().optics_test_alarms & (1u << 23)) << "0x17 is 23: all bits";
  EXPECT_EQ(0xffffffffu, sim().optics_test_alarms);
  fire(1, "x#Optics0_0_1_5#17#2");
  EXPECT_EQ(0u, sim().optics_test_alarms);
  // For a single id, status 2 sets the bit just as 1 does, unlike id 23 above, where 2 clears.
  fire(1, "x#Optics0_0_1_5#5#2");
  EXPECT_EQ(1u << 5, sim().optics_test_alarms);
  // Taken after the valid events, which push, so that the comparison below covers the two invalid
  // ids alone.
  const uint64_t before = pushes();
  fire(1, "x#Optics0_0_1_5#18#1");  // 24: no such optics alarm
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] optics alarm id[24] invalid \n"));
  fire(2, "x#Optics0_0_1_5#a#1");  // 10: no such OTU alarm
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] OTU alarm id[10] invalid \n"));
  EXPECT_EQ(before, pushes()) << "an invalid id pushes nothing";
}

TEST_F(TestEventsTest, PmValues) {
  enable();
  struct Case {
    uint32_t type;
    uint32_t value;
  } cases[] = {{1, 45},  {2, 774},  {3, 599},  {4, 3},   {5, 222},  {6, 1110},
               {7, 1880}, {8, 88},  {9, 55},   {10, (uint32_t)-22}, {11, 464}, {12, 3300}};
  for (const Case &c : cases) fire(4, "x#Optics0_0_1_5#" + hex(c.type) + "#1");
  const optics_pm_sim_image &img = sim().optics_pm;
  // Listed in type order, so entry i belongs to type i + 1. The two signed fields are cast to
  // match the table, where -22 is held as unsigned.
  const uint32_t got[] = {img.laser_bias_pc, img.tx_power, img.rx_power, (uint32_t)img.cd, img.dgd, img.osnr,
                          img.snr, img.pdl, img.pcr, (uint32_t)img.low_sig_freq_off, img.rx_sig_pow, img.sopmd};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(cases[i].value, got[i]) << "PM type " << cases[i].type;
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] pm sim counters field_sim_val 3300\n"));
  fire(4, "x#Optics0_0_1_5#2#0");
  EXPECT_EQ(0u, sim().optics_pm.tx_power);
  EXPECT_EQ(45u, sim().optics_pm.laser_bias_pc) << "type 2 changes only tx_power";
  // "d" is 13, the type that acts on the whole image: status 0 clears it and status 1 below brings
  // the values back.
  fire(4, "x#Optics0_0_1_5#d#0");
  const optics_pm_sim_image zero{};
  EXPECT_EQ(0, memcmp(&zero, &sim().optics_pm, sizeof zero)) << "type 13, status 0: the whole image";
  fire(4, "x#Optics0_0_1_5#d#1");
  EXPECT_EQ(3300u, sim().optics_pm.sopmd);
  EXPECT_EQ(1880u, sim().optics_pm.snr);
  fire(4, "x#Optics0_0_1_5#e#1");
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:1:5] invalid pm type 14\n"));
  // Called directly, because test 3 fired through the suite reaches the FEC handler and could not
  // show this callback's own id check.
  optics_test_pm_sim_cb(3, const_cast<char *>("x#Optics0_0_1_5#1#1"));
  EXPECT_TRUE(traced("optics_alarms_pm", "test_id 3 is not OPTICS_PM\n"));

  // Decimal text is enough here: types 1 to 6 read the same in hexadecimal. The values are
  // 0x15000, which the trace prints as 86016.
  for (uint32_t type = 1; type <= 6; ++type) fire(3, "x#Optics0_0_2_6#" + std::to_string(type) + "#1");
  const optics_test_sim_rec &r = sim(2, 6);
  EXPECT_EQ(0x15000u, r.fec_cor_bits);
  EXPECT_EQ(0x15000u, r.fec_uncor_words);
  EXPECT_EQ(0x15000u, r.q_factor);
  EXPECT_EQ(0x15000u, r.q_margin);
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP[0:0:2:6] pm sim counters fec_uncor_words 86016, fec_cor_bits 86016 "
                                         "q_factor 86016 q_margin 86016\n"))
      << "type 6 sets nothing and still traces";
  fire(3, "x#Optics0_0_2_6#5#2");
  EXPECT_EQ(0u, sim(2, 6).fec_cor_bits) << "status other than 1: 0";
}

TEST_F(TestEventsTest, InputsAndRanges) {
  struct Case {
    const char *input;
    int rc;
    // Expected values for accepted input. A missing or unreadable alarm field gives 0 for both
    // alarm and status, even where the text has a status of 1, as in "#zz#1".
    uint32_t alarm, status, inst, port;
  } cases[] = {
      {"x#Optics0_0_1_5#3#1", 0, 3, 1, 1, 5},
      {"x#CoherentDSP0_0_1_5#3#1", 0, 3, 1, 1, 5},
      {"x#Optics2_3_1_5#ff#2", 0, 255, 2, 1, 5},
      {"x#Optics0_0_1_5", 0, 0, 0, 1, 5},
      {"x#Optics0_0_1_5#zz#1", 0, 0, 0, 1, 5},
      {"Optics0_0_1_5", 22, 0, 0, 0, 0},
      {"x#Ethernet0_0_1_5#3#1", 22, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Starting at 9, a value none of the accepted rows expects, shows an output the parser failed
    // to write.
    uint32_t a = 9, s = 9, rack = 9, slot = 9, inst = 9, port = 9;
    EXPECT_EQ(c.rc, optics_test_parse_intf(c.input, &a, &s, &rack, &slot, &inst, &port)) << c.input;
    if (c.rc != 0) continue;
    EXPECT_EQ(c.alarm, a) << c.input;
    EXPECT_EQ(c.status, s) << c.input;
    // Rack and slot come out as 0 whatever the name says: "Optics2_3_1_5" is among the accepted
    // inputs.
    EXPECT_EQ(0u, rack);
    EXPECT_EQ(0u, slot);
    EXPECT_EQ(c.inst, inst) << c.input;
    EXPECT_EQ(c.port, port) << c.input;
  }
  uint32_t v[6];
  // "Optics0_0_1_5" has 13 characters, so the padding brings the name between the marks to exactly
  // 95. One more, below, is refused with 22.
  const std::string n95 = "x#Optics0_0_1_5" + std::string(95 - 13, '_') + "#1#1";
  EXPECT_EQ(0, optics_test_parse_intf(n95.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5])) << "95 bytes fit";
  const std::string n96 = "x#Optics0_0_1_5" + std::string(96 - 13, '_') + "#1#1";
  EXPECT_EQ(22, optics_test_parse_intf(n96.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));

  enable();
  const uint64_t before = pushes();
  // The limits in the trace are exclusive: instance 9 fails against 9, and port 104 against 104.
  fire(1, "x#Optics0_0_9_5#3#1");
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP out of range, given [0:0:9:5], supported [1:5:9:104] \n"));
  fire(1, "x#Optics0_0_1_104#3#1");
  EXPECT_TRUE(traced("optics_alarms_pm", "RSIP out of range, given [0:0:1:104], supported [1:5:9:104] \n"));
  fire(1, "x#Optics0_0_-1_5#3#1");
  fire(1, "x#Optics0_0_1_5" + std::string(200, 'a') + "#3#1");
  const auto lines = optest::trace_lines("optics_alarms_pm");
  // Guards the index below, which would wrap round with fewer than two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("Interface name invalid ", lines[lines.size() - 2]);
  EXPECT_EQ("Invalid inputs ", lines.back());
  EXPECT_EQ(before, pushes()) << "refused inputs change nothing";
  EXPECT_EQ(0u, sim().optics_test_alarms);
}

TEST_F(TestEventsTest, RefusedPeerRunsNothing) {
  enable();
  peer_identity_t stranger{PEER_LOCAL, (uint32_t)getuid() + 4242, 1, 0};
  EXPECT_EQ(PEER_POLICY_REFUSED,
            hostos_testevent_fire("test_suite_0", 1, "x#Optics0_0_1_5#3#1", &stranger));
  // The manager is run even though the event was refused, so a handler queued by mistake would
  // show in the table or the push count.
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(0u, sim().optics_test_alarms);
  EXPECT_EQ(0u, pushes());
}

}  // namespace
}  // namespace faults_test
