// Port entities against the simulated inventory service: the names of name mode and of the positional cascade,
// the port numbers names carry, naming once per connection, and the hide/show passes of both modes with the
// entity lookup by speed and breakout.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "inv_fixture.h"
#include "optics_inventory.h"
#include "tagged_eid.h"

namespace {

using invtest::traced;
using invtest::make_eid;
using invtest::morl_text;

// Speeds are in kilobits per second, so k1G = 1000000 is 1 Gbit/s. The 2500000 that some rows use
// is 2.5G, a speed with no entity of its own.
constexpr uint32_t k1G = 1000000, k10G = 10000000, k25G = 25000000, k40G = 40000000, k50G = 50000000,
                   kHundredG = 100000000, k200G = 200000000, k400G = 400000000, k800G = 800000000;
// The port index is also written out in N() ("2/1/0/7") and in the expected trace texts ("port
// 7"), so a new value here has to be carried into those strings too.
constexpr uint8_t kPort = 7;



// The card's answers: running speed per port and the capability answers per query kind.
uint32_t g_speed[OPTICS_MAX_PORTS];
// Indexed by query kind; the tests set kinds 3, 5 and 9. Being a global it outlives a test, so
// SetUp clears it.
uint32_t g_cap[16];
std::vector<uint32_t> g_cap_kinds;
// Reads this file's g_speed, not the fixture header's g_card_speed. It is installed through a cast
// to optics_pd_fn, so its signature must stay the one the caller casts back to; a mismatch would
// compile and be undefined behaviour at the call.
uint32_t card_speed(optics_pd_ctrl_id, uint8_t port) { return g_speed[port]; }
// The answer travels back inside the query struct, while the return value 0 says the query worked.
// A kind of 16 or more is answered 0, which keeps the read inside g_cap.
int card_cap(optics_pd_ctrl_id, uint8_t, optics_pd_port_cap *cap) {
  g_cap_kinds.push_back(cap->kind);
  cap->answer = cap->kind < 16 ? g_cap[cap->kind] : 0;
  return 0;
}
// Interface ids of the controller: controller 1, port 13 for every index.
int port_location(optics_pd_ctrl_id, uint32_t, uint32_t out[3]) {
  // out[0] is left as the caller had it. The controller number goes to out[1] and the port to
  // out[2], and the expected names show both: "HundredGigE0/5/1/13".
  out[1] = 1;
  out[2] = 13;
  return 0;
}
uint32_t g_optics_speed;
// Answers with one speed for whichever port asks. The operation is installed by the speed rule
// test alone, which sets g_optics_speed first.
int optics_speed_op(optics_pd_ctrl_id, uint32_t, uint32_t *out) {
  *out = g_optics_speed;
  return 0;
}

// The tests drive set_port_params on one port, p_, and then read what the simulated service
// recorded. Requests are recorded, and refusals returned, during the call itself, so no test
// dispatches the manager; it is drained at the end. No answer callbacks are set on this handle.
class PortNamesTest : public invtest::InvTest {
 protected:
  // The base SetUp has to come first, because card_ and ctrl_, used below, are set there.
  void SetUp() override {
    InvTest::SetUp();
    ASSERT_NE(nullptr, levm_ = levm_create("inv_names_test"));
    ASSERT_EQ(0, cpmi_handle_create(&h_, levm_, 0));
    ctx_->cpmi_handle = (uint64_t)(uintptr_t)h_;
    // Set by hand, since nothing here waits for a connect callback. The disconnect test later
    // calls the driver's own callback to see the port's naming mark cleared.
    ctx_->cpmi_connected = 1;
    card_->card_ops2[0] = reinterpret_cast<optics_pd_fn>(card_speed);
    card_->card_ops2[1] = reinterpret_cast<optics_pd_fn>(card_cap);
    // Without capabilities and with every port running at 100G, a test states just what differs.
    // The arrays are globals, so values left by an earlier test would leak in without these loops.
    for (uint32_t &s : g_speed) s = kHundredG;
    for (uint32_t &c : g_cap) c = 0;
    g_cap_kinds.clear();
    p_ = &ctrl_->optics[kPort];
    fill_all();
  }
  void TearDown() override {
    // Pending deliveries are run while the handle's manager, the context and the ports still
    // exist; the manager is destroyed next, and the base TearDown releases the port ids last.
    hostos_evm_run_until_idle(hostos_evm_of(levm_));
    levm_destroy(levm_);
    InvTest::TearDown();
  }
  // The tag holds the slot and n the port, so slot 3 of port 7 gets (0x303, 7). No two slots share
  // an id, which is what lets visibility() map an id's text back to its slot.
  void fill_all() {
    for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) *optics_port_eid(p_, k) = make_eid(0x300 + k, kPort);
  }
  // Clears all slots before filling the listed ones. A zeroed inv_eid counts as unpopulated, and
  // the driver is expected to send nothing for it.
  void only(std::initializer_list<uint32_t> slots) {
    for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) *optics_port_eid(p_, k) = inv_eid{};
    for (uint32_t k : slots) *optics_port_eid(p_, k) = make_eid(0x300 + k, kPort);
  }
  // The text form of an id is the key the simulator is asked with: for the name an id got, for its
  // hidden state and for the request to refuse.
  std::string text(uint32_t slot) { return morl_text(*optics_port_eid(p_, slot)); }
  // Names come in the order they were sent, and a refused one is not among them. They are copied
  // into strings, so the result does not depend on the simulator's storage after a reset.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (size_t i = 0; i < hostos_cpmi_names_sent(); ++i) out.push_back(hostos_cpmi_name_at(i, nullptr));
    return out;
  }
  // Base-data updates as (slot, hidden); slot -1 for an id that is not the port's.
  std::vector<std::pair<int, int>> visibility() {
    // Each recorded update is matched by text against the port's slots as they are now, so a test
    // must read this before it changes the ids. The order of the requests is kept, since the tests
    // check that hiding comes before showing.
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < hostos_cpmi_hidden_sent(); ++i) {
      const char *t = nullptr;
      const int h = hostos_cpmi_hidden_at(i, &t);
      int slot = -1;
      for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k)
        if (text(k) == t) slot = (int)k;
      out.emplace_back(slot, h);
    }
    return out;
  }
  // Arms a refusal for the name of one slot. It hits a single request: in the positional refusal
  // test the second call gets through without a reset in between.
  void fail_name(uint32_t slot, int err) {
    hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_UPDATE_EID_NAME, hostos_ctl_key_name(text(slot).c_str()), err, 0, 1);
  }

  void *levm_ = nullptr;
  void *h_ = nullptr;
  optics_ctx *p_ = nullptr;
};

// Names for rack 2, slot 1, controller 0, port 7.
std::string N(const char *prefix, int sub = -1) {
  // Rack 2 and slot 1 come from the fixture's card, controller 0 and port 7 from p_. N("TenGigE",
  // 2) gives "TenGigE2/1/0/7/2"; the default of -1 leaves the subport off. Tests that change rack,
  // slot or interface ids spell their names out instead.
  std::string s = std::string(prefix) + "2/1/0/7";
  if (sub >= 0) s += "/" + std::to_string(sub);
  return s;
}
// Subports count from 0: subs("TenGigE", 4) ends in /0, /1, /2 and /3.
std::vector<std::string> subs(const char *prefix, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(N(prefix, i));
  return v;
}
// A part may be a vector from subs() or a braced list of names. Their order is kept, because
// names() is compared element by element.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// ---- Names ----

TEST_F(PortNamesTest, NameModeNamesEveryPopulatedSlotAndARefusalStopsNoOther) {
  // Selects name mode. Tests that leave this flag at 0 run the positional cascade.
  ctx_->lc_eid_by_name = 1;
  // Slots 12 to 15 are the four 25G subports, so five names are due, the 100G name first.
  only({OPTICS_EID_100G, 12, 13, 14, 15});
  p_->if_speed = kHundredG;
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ(cat({{N("HundredGigE")}, subs("TwentyFiveGigE", 4)}), names());
  EXPECT_EQ(1u, p_->eid_names_set);
  EXPECT_EQ(N("HundredGigE"), hostos_cpmi_name_of(text(OPTICS_EID_100G).c_str())) << "the name goes with its id";

  // Name request bytes: zero lead, converted id, the name pointer, flag 4.
  uint8_t raw[57];
  // The request is 8 lead bytes, 40 bytes of id, an 8 byte name pointer at offset 48 and the flag
  // at 56, which makes 57.
  ASSERT_EQ(57u, hostos_cpmi_last_raw(HOSTOS_CPMI_REQ_UPDATE_EID_NAME, raw, sizeof raw));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, raw[i]) << i;
  EXPECT_EQ(4, raw[56]);
  const char *name_ptr = nullptr;
  // Copied out bytewise, because a byte array gives no alignment for reading a pointer in place.
  memcpy(&name_ptr, raw + 48, sizeof name_ptr);
  EXPECT_NE(nullptr, name_ptr);

  // With the mark still set, the next call would send no names at all. The reset empties the
  // simulator's record, so names() below shows the second call alone.
  p_->eid_names_set = 0;
  hostos_cpmi_ctl_reset();
  fail_name(OPTICS_EID_100G, 5);
  // Name mode traces the refusal but still returns 0, names the remaining slots and sets the mark,
  // so the refused 100G name is not tried again on this connection. The positional cascade behaves
  // differently; see its refusal test.
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ(subs("TwentyFiveGigE", 4), names());
  EXPECT_EQ(1u, p_->eid_names_set);
  EXPECT_TRUE(traced("optics_inv_err", "Inv set eid name for port 7 subport -1 ifname " + N("HundredGigE") +
                                           " failed, err - 0x5"));
}

// The running speed picks where the cascade starts, and capability answers add subport blocks.
// Kind 9 adds 100G subports, four at 100G but two at 200G; at 400G all four come without it. Kind
// 5 adds the 25G subports from 100G up, kind 3 the 10G subports from 40G up. At 50G and below the
// answers change nothing.
TEST_F(PortNamesTest, PositionalCascadeNamesTheBlocksOfTheCurrentSpeed) {
  const auto b100 = subs("HundredGigE", 4);
  struct Row {
    uint32_t speed, cap9, cap5, cap3;
    std::vector<std::string> want;
  };
  // The part the 100G, 200G and 400G cascades share: both 50G subports, then the 25G name.
  const std::vector<std::string> tail100 = {N("FiftyGigE", 0), N("FiftyGigE", 1), N("TwentyFiveGigE")};
  const std::vector<Row> rows = {
      {k400G, 1, 1, 1,
       cat({{N("FourHundredGigE"), N("TwoHundredGigE", 0), N("TwoHundredGigE", 1)}, b100,
            {N("OpticalChannel"), N("TwoHundredGigE"), N("HundredGigE")}, tail100, subs("TwentyFiveGigE", 4),
            {N("FortyGigE"), N("TenGigE")}, subs("TenGigE", 4)})},
      {k400G, 0, 0, 0,
       cat({{N("FourHundredGigE"), N("TwoHundredGigE", 0), N("TwoHundredGigE", 1)}, b100,
            {N("OpticalChannel"), N("TwoHundredGigE"), N("HundredGigE")}, tail100, {N("FortyGigE"), N("TenGigE")}})},
      {k200G, 1, 0, 0,
       cat({{N("OpticalChannel"), N("TwoHundredGigE"), N("HundredGigE", 0), N("HundredGigE", 1), N("HundredGigE")},
            tail100, {N("FortyGigE"), N("TenGigE")}})},
      {kHundredG, 1, 0, 0, cat({{N("HundredGigE")}, b100, tail100, {N("FortyGigE"), N("TenGigE")}})},
      {kHundredG, 0, 1, 0, cat({{N("HundredGigE")}, tail100, subs("TwentyFiveGigE", 4), {N("FortyGigE"), N("TenGigE")}})},
      {k50G, 1, 1, 1, {N("FiftyGigE"), N("TwentyFiveGigE"), N("TenGigE"), N("GigabitEthernet")}},
      {k40G, 0, 0, 1, cat({{N("FortyGigE"), N("TenGigE")}, subs("TenGigE", 4)})},
      {k40G, 0, 0, 0, {N("FortyGigE"), N("TenGigE")}},
      {k25G, 0, 0, 0, {N("TwentyFiveGigE"), N("TenGigE"), N("GigabitEthernet")}},
      {k10G, 0, 0, 0, {N("TenGigE"), N("GigabitEthernet")}},
      {k1G, 0, 0, 0, {N("GigabitEthernet")}},
      {k800G, 1, 1, 1, {}},
      {0, 1, 1, 1, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.speed) + " caps " + std::to_string(r.cap9) + std::to_string(r.cap5) +
                 std::to_string(r.cap3));
    hostos_cpmi_ctl_reset();
    // The trace buffer keeps its lines across rows, so the row is judged by how far the count
    // grows, not by whether the text is present.
    const size_t unknown = invtest::traced_count("optics_inv_err", "Speed unknown in set_port_params for port 7");
    p_->eid_names_set = 0;
    // A zero in-use speed makes each row a first pass, with no old entity left over from the row
    // before.
    p_->inuse_speed = 0;
    g_speed[kPort] = r.speed;
    g_cap[9] = r.cap9;
    g_cap[5] = r.cap5;
    g_cap[3] = r.cap3;
    set_port_params(0, kPort, p_);
    EXPECT_EQ(r.want, names());
    // The mark is set even for 800G and 0, where no name was sent, so an unknown speed is also
    // handled once per connection.
    EXPECT_EQ(1u, p_->eid_names_set);
    // Rows without names expect exactly one new "Speed unknown" line, all others none.
    EXPECT_EQ(unknown + (r.want.empty() ? 1 : 0),
              invtest::traced_count("optics_inv_err", "Speed unknown in set_port_params for port 7"));
  }
}

TEST_F(PortNamesTest, PositionalRefusalStopsTheCascadeAndTheNextCallStartsOver) {
  // At 50G the cascade is 50G, 25G, 10G, 1G, so refusing the 25G slot stops it after one accepted
  // name.
  g_speed[kPort] = k50G;
  fail_name(OPTICS_EID_25G, 0x10);
  // The service's code comes back unchanged, and the mark stays 0, so the next call cannot mistake
  // the port for named.
  EXPECT_EQ(0x10u, set_port_params(0, kPort, p_));
  EXPECT_EQ(std::vector<std::string>{N("FiftyGigE")}, names());
  EXPECT_EQ(0u, p_->eid_names_set);
  EXPECT_EQ(0u, hostos_cpmi_hidden_sent()) << "no visibility pass after a refused name";
  EXPECT_TRUE(traced("optics_inv_err", "Inv set eid name for port 7 ifname " + N("TwentyFiveGigE") +
                                           " failed, err - 0x10"));

  // The second call does not resume at the refused name: it sends all four again. With the one
  // accepted earlier the record holds five, FiftyGigE twice.
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ((std::vector<std::string>{N("FiftyGigE"), N("FiftyGigE"), N("TwentyFiveGigE"), N("TenGigE"),
                                      N("GigabitEthernet")}),
            names());
  EXPECT_EQ(1u, p_->eid_names_set);

  // Named once per connection: a later call only arranges visibility; a disconnect names again.
  const size_t sent = hostos_cpmi_names_sent();
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ(sent, hostos_cpmi_names_sent());
  // The callback clears the port's mark, since a new connection has to be told the names again.
  optics_inv_cpmi_disconnect_cb(h_, 0);
  EXPECT_EQ(0u, p_->eid_names_set);
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  // Four more than before: the whole 50G cascade once more.
  EXPECT_EQ(sent + 4, hostos_cpmi_names_sent());
}

TEST_F(PortNamesTest, UnpopulatedSlotsOfTheFourHundredBlockAreSkipped) {
  // The full 400G list has the 100G name at index 9. Without the plain 200G id and the second 200G
  // subport, two entries drop out and it moves to index 7, as checked below.
  g_speed[kPort] = k400G;
  *optics_port_eid(p_, OPTICS_EID_200G) = inv_eid{};
  *optics_port_eid(p_, OPTICS_EID_BO_200G + 1) = inv_eid{};
  // An empty slot is traced and passed over; unlike a refusal it does not end the cascade or
  // change the result.
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_TRUE(traced("optics_inv_err", "Skipping 200G EID population for port 7 controller 0 due to eid sanity"));
  EXPECT_TRUE(traced("optics_inv_err", "Skipping 200G BO EID population for port 7 controller 0"));
  const auto n = names();
  EXPECT_EQ(N("FourHundredGigE"), n.at(0));
  EXPECT_EQ(N("TwoHundredGigE", 0), n.at(1));
  EXPECT_EQ(N("HundredGigE", 0), n.at(2));
  EXPECT_EQ(N("OpticalChannel"), n.at(6));
  EXPECT_EQ(N("HundredGigE"), n.at(7)) << "the 100G block still runs";
}

TEST_F(PortNamesTest, NamesCarryTheInterfaceIdsOfTheController) {
  // Without the controller's interface ids: controller 0 and the port index.
  card_->rack = 0;
  // Rack and slot are read from the card when the name is built, giving "0/5" here in place of the
  // fixture's "2/1".
  card_->slot = 5;
  g_speed[kPort] = k10G;
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ("TenGigE0/5/0/7", names().at(0));

  // With them: controller 1 and port 13, except the slots that carry the port index.
  hostos_cpmi_ctl_reset();
  // From here the driver can ask for interface ids, and the answer is 1 and 13 whatever the index.
  ctrl_->pd_ctrl_ops[OPTICS_CTRL_OP_PORT_LOCATION_GET] = reinterpret_cast<optics_pd_fn>(port_location);
  // Port 7 is already named, so a fresh port is used. Its index 5 differs from the answered 13,
  // and a name therefore shows which of the two numbers it was built from.
  optics_ctx *p5 = &ctrl_->optics[5];
  for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) *optics_port_eid(p5, k) = make_eid(0x300 + k, 5);
  g_speed[5] = kHundredG;
  EXPECT_EQ(0u, set_port_params(0, 5, p5));
  const auto n = names();
  // Guards the plain indexing below; a shorter list would otherwise be read past its end.
  ASSERT_GE(n.size(), 3u);
  EXPECT_EQ("HundredGigE0/5/1/13", n[0]);
  EXPECT_EQ("FiftyGigE0/5/1/5/0", n[1]);
  EXPECT_EQ("FiftyGigE0/5/1/5/1", n[2]);
  EXPECT_EQ("TwentyFiveGigE0/5/1/13", n.at(3));

  // Name mode takes the interface ids for every name.
  hostos_cpmi_ctl_reset();
  ctx_->lc_eid_by_name = 1;
  // Port 5 was named by the positional call above, so the mark has to be cleared before name mode
  // sends anything.
  p5->eid_names_set = 0;
  EXPECT_EQ(0u, set_port_params(0, 5, p5));
  // Name mode goes through the populated slots whatever the port's speed, so a port running at
  // 100G gets its 800G name too, and first.
  EXPECT_EQ("EightHundredGigE0/5/1/13", names().at(0));
  // The same slot got "1/5/1" in positional mode; here it carries port 13 like the others.
  EXPECT_STREQ("FiftyGigE0/5/1/13/1", hostos_cpmi_name_of(morl_text(*optics_port_eid(p5, OPTICS_EID_BO_50G + 1)).c_str()));
}

TEST_F(PortNamesTest, MissingPortRecordIsRefused) {
  // 22 is EINVAL. The trace can still name port 3, because the index is passed apart from the
  // record.
  EXPECT_EQ(22u, set_port_params(0, 3, nullptr));
  EXPECT_TRUE(traced("optics_inv_err", "Null optics sent to function for port 3"));
  EXPECT_EQ(0u, hostos_cpmi_names_sent());
}

// ---- Visibility, name mode ----

TEST_F(PortNamesTest, NameModeHidesEverythingThenShowsWhatTheBreakoutRuns) {
  ctx_->lc_eid_by_name = 1;
  // Single-speed slots 0 to 7 and the 1G slot 30 are hidden first, then the subport slots 8 to 29:
  // 31 updates in total.
  std::vector<int> hide_order = {0, 1, 2, 3, 4, 5, 6, 7, 30};
  for (int k = 8; k < 30; ++k) hide_order.push_back(k);
  // run(18, 4) is 18, 19, 20, 21: consecutive slots starting at first.
  auto run = [](int first, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i);
    return v;
  };
  struct Row {
    uint32_t bo, if_speed, rc;
    std::vector<int> shown;
  };
  // Without a breakout the interface speed picks one slot; speed 0 shows nothing and is no error,
  // 2.5G is refused with 22. With a breakout the type alone picks the range: type 10 shows slots
  // 16 to 23, the two 50G subports and six of the 100G ones. Types 1, 4, 16 and 255 are refused.
  const Row rows[] = {
      {0, kHundredG, 0, {OPTICS_EID_100G}}, {0, k1G, 0, {OPTICS_EID_1G}},   {0, k800G, 0, {OPTICS_EID_800G}},
      {0, 0, 0, {}},                     {0, 2500000, 22, {}},          {3, kHundredG, 0, run(8, 4)},
      {5, kHundredG, 0, run(12, 4)},         {6, kHundredG, 0, run(16, 2)},     {7, kHundredG, 0, run(18, 2)},
      {8, kHundredG, 0, run(18, 2)},         {9, kHundredG, 0, run(18, 4)},     {10, kHundredG, 0, run(16, 8)},
      {11, kHundredG, 0, run(18, 1)},        {12, kHundredG, 0, run(18, 3)},    {13, kHundredG, 0, run(18, 8)},
      {14, k400G, 0, run(28, 2)},        {15, k400G, 0, run(26, 2)},    {4, kHundredG, 22, {}},
      {1, kHundredG, 22, {}},                {16, kHundredG, 22, {}},           {255, kHundredG, 22, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("bo " + std::to_string(r.bo) + " speed " + std::to_string(r.if_speed));
    hostos_cpmi_ctl_reset();
    // Names count as sent, so the call is left with visibility alone.
    p_->eid_names_set = 1;
    p_->bo_type = r.bo;
    p_->if_speed = r.if_speed;
    EXPECT_EQ(r.rc, set_port_params(0, kPort, p_));
    // The new speed is recorded even where the call returns 22.
    EXPECT_EQ(r.if_speed, p_->inuse_speed);
    // All hides precede the first show. A refused speed or breakout is found after the hides, so
    // such a port ends with all of these slots hidden.
    std::vector<std::pair<int, int>> want;
    for (int k : hide_order) want.emplace_back(k, 1);
    for (int k : r.shown) want.emplace_back(k, 0);
    EXPECT_EQ(want, visibility());
    // -1 means no update was sent for this id: the optical channel takes no part in hiding or
    // showing.
    EXPECT_EQ(-1, hostos_cpmi_hidden_of(text(OPTICS_EID_OPTICAL_CHANNEL).c_str()));
    if (r.rc == 22 && r.bo != 0) {
      EXPECT_TRUE(traced("optics_inv_err", "Port 7, unsupported breakout " + std::to_string(r.bo)));
    }
    if (r.rc == 22 && r.bo == 0) {
      EXPECT_TRUE(traced("optics_inv_err", "Port 7, unsupported inuse speed 2500000"));
    }
  }
  // Base-data bytes: zeros after the id, hidden at 64, flag 16 at 65.
  uint8_t raw[66];
  // The last row, breakout 255, shows nothing, so the last request is a hide and byte 64 is 1. The
  // id fills bytes 0 to 39.
  ASSERT_EQ(66u, hostos_cpmi_last_raw(HOSTOS_CPMI_REQ_UPDATE_BASE_DATA, raw, sizeof raw));
  for (int i = 40; i < 64; ++i) EXPECT_EQ(0, raw[i]) << i;
  EXPECT_EQ(1, raw[64]);
  EXPECT_EQ(16, raw[65]);
}

TEST_F(PortNamesTest, NameModeSkipsUnpopulatedSlotsAndStopsAtARefusal) {
  ctx_->lc_eid_by_name = 1;
  p_->eid_names_set = 1;
  // Slots 3, 18 and 20 are populated. The gap at 19 shows that an empty subport is passed over
  // without ending the walk.
  only({OPTICS_EID_100G, OPTICS_EID_BO_100G, OPTICS_EID_BO_100G + 2});
  p_->bo_type = OPTICS_BO_4X100;
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}, {18, 1}, {20, 1}, {18, 0}, {20, 0}}), visibility());
  EXPECT_TRUE(traced("optics_inv", "Port 7, Unhide breakout interface. BO type 9 Subport 1 EID: "));

  hostos_cpmi_ctl_reset();
  // Refuses the hide of slot 18, the second update. Slot 20 is then not hidden and nothing is
  // shown, so the pass ends half done with the service's code 7 as its result.
  hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_UPDATE_BASE_DATA, hostos_ctl_key_name(text(18).c_str()), 7, 0, 1);
  EXPECT_EQ(7u, set_port_params(0, kPort, p_));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}}), visibility());
  EXPECT_TRUE(traced("optics_inv_err", "Inv set hide for port 7 failed, rc 0x7"));
}

// ---- Visibility, positional mode ----

TEST_F(PortNamesTest, PositionalPassesHideTheOldEntitiesAndShowTheNew) {
  p_->eid_names_set = 1;
  p_->default_speed = kHundredG;
  // First pass at 25G on a port whose 25G never breaks out.
  p_->pd_port_type = 13;
  // Breakout 5 would normally mean the four 25G subports, but port type 13 keeps 25G on its single
  // slot.
  p_->eid_breakout_type = 5;
  p_->bo_type = 5;
  p_->if_speed = k25G;
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  // The in-use speed was still 0, so there is no old entity and the pass has no hide.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{OPTICS_EID_25G, 0}}), visibility());
  EXPECT_EQ(k25G, p_->inuse_speed);

  // Later pass from 100G in 4x100 (running speed not 100G) to 25G without breakout.
  hostos_cpmi_ctl_reset();
  p_->pd_port_type = 0;
  p_->inuse_speed = kHundredG;
  p_->eid_breakout_type = 9;
  p_->bo_type = 0;
  // The running speed matters for the old entity: at 100G without capability 9 the lookup would
  // give the single 100G slot, and subports 18 to 21 would not be hidden.
  g_speed[kPort] = k25G;
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{18, 1}, {19, 1}, {20, 1}, {21, 1}, {OPTICS_EID_25G, 0}}),
            visibility());
  // After the pass the port's new breakout becomes the recorded one, from which the next pass
  // works out what to hide.
  EXPECT_EQ(0u, p_->eid_breakout_type);
  EXPECT_TRUE(traced("optics_inv", "Port 7 optics->ifspeed 25000000 ifspeed 25000000 is_speed change 0"));

  // The same speed again: hidden and shown again.
  hostos_cpmi_ctl_reset();
  EXPECT_EQ(0u, set_port_params(0, kPort, p_));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{OPTICS_EID_25G, 1}, {OPTICS_EID_25G, 0}}), visibility());

  // A speed without an entity.
  hostos_cpmi_ctl_reset();
  // No old speed means no hide, and 2.5G has no slot to show, so the refusal leaves without
  // sending anything.
  p_->inuse_speed = 0;
  p_->if_speed = 2500000;
  EXPECT_EQ(22u, set_port_params(0, kPort, p_));
  EXPECT_TRUE(traced("optics_inv_err", "Unable to get the EID to unhide for port 7 speed 2500000"));
  EXPECT_EQ(0u, hostos_cpmi_hidden_sent());
}

// Every source of a speed is given its own value: interface 25G, configured 50G, module 40G,
// default 100G, running 10G. The recorded in-use speed therefore tells which rule won.
TEST_F(PortNamesTest, PositionalNewSpeedComesFromTheFirstRuleThatApplies) {
  p_->pd_port_ops[OPTICS_PORT_OP_GET_OPTICS_SPEED] = reinterpret_cast<optics_pd_fn>(optics_speed_op);
  g_optics_speed = k40G;
  g_speed[kPort] = k10G;
  struct Row {
    const char *what;
    uint32_t default_speed;
    uint8_t speed_cap, skip;
    uint32_t changed, state, want;
  };
  // A changed speed takes the interface speed, or the configured one with a speed cap or a skipped
  // interface. Unchanged, state 3 asks the module, otherwise the default speed counts, and a
  // default of 0 falls back to the running speed.
  const Row rows[] = {
      {"interface speed", kHundredG, 0, 0, 1, 2, k25G},
      {"configured speed (speed cap)", kHundredG, 1, 0, 1, 2, k50G},
      {"configured speed (no interface)", kHundredG, 0, 1, 1, 0, k50G},
      {"module speed", kHundredG, 1, 0, 0, 3, k40G},
      {"default speed", kHundredG, 1, 0, 0, 0, kHundredG},
      {"running speed", 0, 0, 0, 0, 0, k10G},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    p_->eid_names_set = 1;
    // Cleared for each row, so the value checked below was written by this call.
    p_->inuse_speed = 0;
    p_->if_speed = k25G;
    p_->config_speed = k50G;
    p_->default_speed = r.default_speed;
    p_->speed_cap = r.speed_cap;
    p_->skip_intf_create = r.skip;
    p_->is_speed_changed = r.changed;
    p_->state = r.state;
    EXPECT_EQ(0u, set_port_params(0, kPort, p_));
    EXPECT_EQ(r.want, p_->inuse_speed);
  }
}

TEST_F(PortNamesTest, InuseEntityBySpeedBreakoutPortTypeAndRunningSpeed) {
  struct Row {
    // b is the recorded breakout type, t the port type, r the running speed and cap9 the answer to
    // capability kind 9.
    uint32_t speed, b, t, r, cap9, default_speed;
    int slot;
    // 0 stands for a single entity; otherwise the number of consecutive subport slots starting at
    // slot.
    uint8_t count;
  };
  // Breakout at 10G and 25G needs a running speed above 25G in these rows. 50G gives its two
  // subports at a 100G running speed unless the breakout is 6 on port type 8. 100G subports need a
  // breakout and, when running at 100G, both capability 9 and a default speed of 100G. Type 13
  // counts 4 here, although name mode shows 8.
  const Row rows[] = {
      {k1G, 0, 0, kHundredG, 0, kHundredG, OPTICS_EID_1G, 0},
      {k10G, 3, 0, kHundredG, 0, kHundredG, OPTICS_EID_BO_10G, 4},
      {k10G, 3, 0, k10G, 0, kHundredG, OPTICS_EID_10G, 0},
      {k10G, 3, 0, k25G, 0, kHundredG, OPTICS_EID_10G, 0},
      {k10G, 0, 0, kHundredG, 0, kHundredG, OPTICS_EID_10G, 0},
      {k25G, 5, 13, kHundredG, 0, kHundredG, OPTICS_EID_25G, 0},
      {k25G, 5, 0, kHundredG, 0, kHundredG, OPTICS_EID_BO_25G, 4},
      {k25G, 5, 0, k25G, 0, kHundredG, OPTICS_EID_25G, 0},
      {k25G, 0, 0, kHundredG, 0, kHundredG, OPTICS_EID_25G, 0},
      {k40G, 3, 0, kHundredG, 0, kHundredG, OPTICS_EID_40G, 0},
      {k50G, 6, 8, kHundredG, 0, kHundredG, OPTICS_EID_50G, 0},
      {k50G, 0, 0, k50G, 0, kHundredG, OPTICS_EID_50G, 0},
      {k50G, 0, 0, kHundredG, 0, kHundredG, OPTICS_EID_BO_50G, 2},
      {kHundredG, 7, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 2},
      {kHundredG, 8, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 2},
      {kHundredG, 11, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 1},
      {kHundredG, 12, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 3},
      {kHundredG, 9, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 4},
      {kHundredG, 13, 0, k400G, 0, kHundredG, OPTICS_EID_BO_100G, 4},
      {kHundredG, 9, 0, kHundredG, 1, kHundredG, OPTICS_EID_BO_100G, 4},
      {kHundredG, 9, 0, kHundredG, 0, kHundredG, OPTICS_EID_100G, 0},
      {kHundredG, 9, 0, kHundredG, 1, k400G, OPTICS_EID_100G, 0},
      {kHundredG, 0, 0, k400G, 1, kHundredG, OPTICS_EID_100G, 0},
      {k200G, 15, 0, k400G, 0, kHundredG, OPTICS_EID_BO_200G, 2},
      {k200G, 9, 0, k400G, 0, kHundredG, OPTICS_EID_200G, 0},
      {k400G, 14, 0, k400G, 0, kHundredG, OPTICS_EID_400G, 0},
      {k800G, 0, 0, k800G, 0, kHundredG, OPTICS_EID_800G, 0},
      {2500000, 0, 0, kHundredG, 0, kHundredG, -1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.speed) + " B " + std::to_string(r.b) + " T " + std::to_string(r.t) + " R " +
                 std::to_string(r.r) + " kind 9 " + std::to_string(r.cap9));
    // The lookup works on the recorded in-use speed and breakout, not on if_speed and bo_type, so
    // it describes the entities shown now rather than those requested.
    p_->inuse_speed = r.speed;
    p_->eid_breakout_type = r.b;
    p_->pd_port_type = r.t;
    p_->default_speed = r.default_speed;
    g_speed[kPort] = r.r;
    g_cap[9] = r.cap9;
    // 99 is no valid result, so a count of 0 must have been written by the call.
    uint8_t count = 99;
    const inv_eid *e = optics_inv_get_inuse_eid(p_, &count);
    // Pointers are compared, not contents: the result points into the port's own record and lives
    // as long as it does. An unknown speed gives null with the count set to 0.
    EXPECT_EQ(r.slot < 0 ? nullptr : optics_port_eid(p_, (uint32_t)r.slot), e);
    EXPECT_EQ(r.count, count);
  }
  uint8_t count = 7;
  EXPECT_EQ(nullptr, optics_inv_get_inuse_eid(nullptr, &count));
  EXPECT_EQ(7, count) << "no port: the count is left alone";
}

}  // namespace
