// Registration with the simulated inventory service: all ids of a controller, containers and their answers, the
// re-registration of refused ids on the virtual clock, FRU registration and removal. Answers are dispatched on the
// test's thread from the handle's manager; the retry timer runs on the main manager the test drives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "inv_fixture.h"
#include "optics_inventory.h"

namespace {

using invtest::line;
using invtest::tagged;
using invtest::traced;

using invtest::g_card_speed;
using invtest::make_eid;
using invtest::morl_text;

// Adds nothing to CpmiTest. Requests are counted as they are sent, but an answer takes effect once
// pump() dispatches it, so a test can look at the state in between. Most tests lower num_ports
// first, to keep the expected counts small.
class RegTest : public invtest::CpmiTest {};

// ---- All ids of a controller ----

TEST_F(RegTest, EachPortRegistersItsSpeedsIdsInOrderInOneRequest) {
  // Numbers are slots of optics_port_eid, in sending order: 40G, the four 10G subports, 10G. The
  // larger lists build on this one: 100G puts seven ids before it, 200G one more, 400G seven more
  // and 800G one more, giving 13, 14, 21 and 22.
  const uint8_t k40[] = {4, 8, 9, 10, 11, 5};
  const uint8_t k100[] = {3, 16, 17, 12, 13, 14, 15, 4, 8, 9, 10, 11, 5};
  const uint8_t k200[] = {2, 3, 16, 17, 12, 13, 14, 15, 4, 8, 9, 10, 11, 5};
  const uint8_t k400[] = {0, 26, 27, 18, 19, 20, 21, 2, 3, 16, 17, 12, 13, 14, 15, 4, 8, 9, 10, 11, 5};
  const uint8_t k800[] = {1, 0, 26, 27, 18, 19, 20, 21, 2, 3, 16, 17, 12, 13, 14, 15, 4, 8, 9, 10, 11, 5};
  // From 50G down the lists hold single-speed slots and end with the 1G slot 30, which the lists
  // from 40G up leave out.
  const uint8_t k50[] = {7, 6, 5, 30};
  const uint8_t k25[] = {6, 5, 30};
  const uint8_t k10[] = {5, 30};
  const uint8_t k1[] = {30};
  struct Row {
    uint32_t speed;
    const uint8_t *ids;
    size_t n;
  };
  // The row index doubles as the port number, so the order here is also the order of the ports in
  // the request.
  const Row rows[] = {{40000000, k40, 6},   {100000000, k100, 13}, {200000000, k200, 14},
                      {400000000, k400, 21}, {800000000, k800, 22}, {50000000, k50, 4},
                      {25000000, k25, 3},    {10000000, k10, 2},    {1000000, k1, 1}};
  // One port more than the fixture's eight. The ids exist already, because CpmiTest fills all
  // OPTICS_MAX_PORTS ports.
  ctrl_->num_ports = 9;
  // The card's answer decides the list; if_speed stays at 100G on all nine ports.
  for (uint32_t j = 0; j < 9; ++j) g_card_speed[j] = rows[j].speed;
  optics_inv_register_all_eids(0, 0);
  std::vector<std::string> want;
  for (uint32_t j = 0; j < 9; ++j)
    for (size_t i = 0; i < rows[j].n; ++i) want.push_back(morl_text(*optics_port_eid(&ctrl_->optics[j], rows[j].ids[i])));
  ASSERT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID)) << "no LED ids: one request";
  // 86 ids in all: 6 + 13 + 14 + 21 + 22 + 4 + 3 + 2 + 1. Equal counts are required before the ids
  // are compared one by one.
  ASSERT_EQ(want.size(), hostos_cpmi_last_eid_count());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], hostos_cpmi_last_eid_text((uint32_t)i)) << i;
  // The controller number itself travels as the cookie, cast to a pointer, so controller 0 arrives
  // as null.
  EXPECT_EQ(nullptr, hostos_cpmi_last_eid_cookie()) << "controller 0 as cookie";
  pump();
  EXPECT_EQ(want.size(), hostos_cpmi_eids_accepted());
  EXPECT_EQ(0u, optics_inv_eid_retry_count());
}

// 104 ports with 22 ids each make 2288, and the request is not split. The last id, index 2287, is
// the 10G id of port 103, since the 800G list ends with slot 5.
TEST_F(RegTest, A104PortControllerAt800GRegistersAll2288IdsInOneRequest) {
  ctrl_->num_ports = 104;
  for (uint32_t &s : g_card_speed) s = 800000000;
  for (optics_ctx &p : ctrl_->optics) p.if_speed = 800000000;
  optics_inv_register_all_eids(0, 0);
  EXPECT_EQ(2288u, hostos_cpmi_last_eid_count());
  EXPECT_EQ(morl_text(ctrl_->optics[103].eid_10g), hostos_cpmi_last_eid_text(2287));
  EXPECT_EQ(104u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER));
}

TEST_F(RegTest, WhoTakesPartAndWhatControllerFourAndZeroDo) {
  ctrl_->num_ports = 3;
  ctrl_->optics[1].if_speed = 0;  // left out: its default speed is not 0
  ctrl_->optics[2].if_speed = 0;  // taken: no default speed
  // Port 1 reports a default speed and port 2 reports 0, so the two ports with if_speed 0 fall on
  // different sides of the rule.
  auto def = [](optics_pd_ctrl_id, uint32_t port, uint32_t *out) -> int {
    *out = port == 1 ? 40000000 : 0;
    return 0;
  };
  // The plus turns the captureless lambda into a plain function pointer; reinterpret_cast would
  // not accept the closure object.
  ctrl_->optics[1].pd_port_ops[OPTICS_PD_OP_GET_DEFAULT_SPEED] = reinterpret_cast<optics_pd_fn>(+def);
  ctrl_->optics[2].pd_port_ops[OPTICS_PD_OP_GET_DEFAULT_SPEED] = reinterpret_cast<optics_pd_fn>(+def);
  const std::string kFpdStep = "No FPDs to register. fpd->count = 0";
  optics_inv_register_all_eids(0, 0);
  // Two ports at 100G with 13 ids each.
  EXPECT_EQ(26u, hostos_cpmi_last_eid_count()) << "ports 0 and 2 at 100G";
  EXPECT_TRUE(traced("optics_inv_err", "Invalid optics port speed 0 for port 1 inst 0"));
  EXPECT_EQ(1u, invtest::traced_count("optics_inv", kFpdStep)) << "controller 0";
  // Port 1 is included: being left out of the id request does not exempt an empty cage from the
  // removal.
  EXPECT_EQ(3u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_FRU)) << "empty cages lose their FRU";
  EXPECT_TRUE(traced("optics_inv_err", "No led eids have been parsed for this card "));

  // Clears the trace as well as the counters, which the last check relies on: the FPD line counted
  // once above must now count 0. No new handle is taken, as controller 4 sends nothing.
  hostos_ctl_reset_all();
  // The fixture sets up controllers 0 and 1 alone, so this one needs its port count and card
  // pointer here.
  card_->controller[4].num_ports = 2;
  card_->controller[4].card = card_;
  optics_inv_register_all_eids(0, 4);
  EXPECT_TRUE(traced("optics_inv_err", "MPA Got MAX controller. cntrl 4"));
  // Looks at every request kind, so controller 4 must stop before ids, containers and FRU removals
  // alike.
  for (int k = 0; k < HOSTOS_CPMI_REQ_COUNT; ++k) EXPECT_EQ(0u, hostos_cpmi_requests(k)) << k;
  EXPECT_EQ(0u, invtest::traced_count("optics_inv", kFpdStep)) << "not for controller 4";
}

TEST_F(RegTest, LedIdsAreRegisteredAndHandedToTheEnvironmentPoller) {
  ctrl_->num_ports = 4;
  ctrl_->num_led_eids = 4;
  for (uint32_t j = 0; j < 4; ++j) {
    const inv_eid e = make_eid(0x13, j);
    // The converted ids belong to the controller record, and the fixture's TearDown releases them.
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&e, &ctrl_->led_eid[j]));
  }
  for (optics_ctx &p : ctrl_->optics) p.state = OPTICS_STATE_PRESENT;  // no FRU removals
  // The poller's context has to exist before the registration, which hands the LED ids over to it.
  ASSERT_EQ(0, optics_env_lib_init(0, 0, 4, 0, 30));
  optics_inv_register_all_eids(0, 0);
  // Port ids and LED ids go in separate requests. The LED request is the later one, so the "last"
  // queries below see its four ids.
  ASSERT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));
  EXPECT_EQ(4u, hostos_cpmi_last_eid_count());
  EXPECT_EQ(morl_text(make_eid(0x13, 3)), hostos_cpmi_last_eid_text(3));
  // The environment poller holds each port's LED id for its reports.
  const optics_env_ctx *env = optics_env_ctx_of(0);
  ASSERT_NE(nullptr, env);
  for (uint32_t j = 0; j < 4; ++j)
    EXPECT_EQ(morl_text(make_eid(0x13, j)), inv_util_dump_morl_eid_to_string(&env->ctrl[0].led_eid[j])) << j;
}

// ---- Containers ----

TEST_F(RegTest, AnAcceptedContainerRegistersTheModuleAndSetsTheNames) {
  ctrl_->num_ports = 2;
  card_->board_type = 0x3e8;
  // Port 1 alone gets a module, so both ports are named but a FRU is attempted for one.
  insert_module(ctrl_->optics[1], "SIM-100G", "SN1");
  // 0xff stands for all ports of the controller: two ports, two requests.
  optics_inv_register_container_eid(0, 0, 0xff);
  EXPECT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER));
  pump();
  EXPECT_EQ(2u, hostos_cpmi_containers());
  EXPECT_EQ(1u, ctrl_->optics[0].container_registered);
  EXPECT_EQ(1u, ctrl_->optics[1].container_registered);
  // Both ports named at 100G: the 100G, two 50G subport, 25G, 40G and 10G names.
  EXPECT_EQ(12u, hostos_cpmi_names_sent());
  EXPECT_STREQ("HundredGigE2/1/0/1",
               hostos_cpmi_name_of(morl_text(*optics_port_eid(&ctrl_->optics[1], OPTICS_EID_100G)).c_str()));
  // The accepted container leads on to the FRU registration of the present module. That needs a
  // description, and none was loaded, so it ends with this trace and no request.
  EXPECT_TRUE(traced("optics_inv_err", "Failed to parse optics xml for port 1")) << "no module description";
  EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_FRU));
}

TEST_F(RegTest, ARefusedContainerIsSentAgainOncePerRefusal) {
  ctrl_->num_ports = 1;
  // The null key applies the acknowledgement to all containers. 2 is a refusal that makes the
  // callback send the container again.
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_CONTAINER, nullptr, 2);
  optics_inv_register_container_eid(0, 0, 0);
  // Each dispatched answer causes one new request at once, without a timer: one request before
  // round 1, four after round 3.
  for (uint64_t round = 1; round <= 3; ++round) {
    EXPECT_EQ(round, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER));
    ASSERT_EQ(1, hostos_evm_run_one(hostos_evm_of(levm_), 0));
  }
  // The fourth request was already acknowledged with 2 when it was sent. Its answer causes a
  // fifth, which gets 4 and is accepted; hence five requests, not four.
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_CONTAINER, nullptr, 4);
  pump();
  EXPECT_EQ(1u, ctrl_->optics[0].container_registered);
  EXPECT_EQ(5u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_CONTAINER));
}

TEST_F(RegTest, AnswersWithForeignKeysAreRefusedAndTheirKeysReleased) {
  cpmi_answer ok{1, 0, nullptr, 0, nullptr, nullptr};
  // On the heap because the callback takes the key over and releases it; a key on the stack could
  // not be freed.
  auto *bad = static_cast<optics_inv_key *>(malloc(sizeof(optics_inv_key)));
  *bad = optics_inv_key{0, 0, 200};
  // Port 200 lies beyond the controller's eight ports, so the key must be rejected before it is
  // used as an index. The next delivery has no key at all.
  ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_CONTAINER, &ok, 0, bad, 1));
  ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_CONTAINER, &ok, 0, nullptr, 1));
  pump();
  EXPECT_TRUE(traced("optics_inv_err", "Inv cpmi resp register contained eid cb, invalid port 200 inst 0 card_idx 0"));
  EXPECT_TRUE(traced("optics_inv_err", "port_ctx NULL in cpmi resp register contained eid cb"));
}

// ---- Refused ids ----

TEST_F(RegTest, RefusedIdsAreRegisteredAgainOneByOneAfterFiveSeconds) {
  ctrl_->num_ports = 14;  // 14 ports at 800G: 308 ids
  for (uint32_t &s : g_card_speed) s = 800000000;
  for (optics_ctx &p : ctrl_->optics) p.state = OPTICS_STATE_PRESENT;
  // 7 refuses every id of the request until another acknowledgement is set.
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_EID, nullptr, 7);
  optics_inv_register_all_eids(0, 0);
  ASSERT_EQ(308u, hostos_cpmi_last_eid_count());
  pump();
  // The count goes up per refused answer, not per id: 308 refusals arrive together and make one
  // retry.
  EXPECT_EQ(1u, optics_inv_eid_retry_count());
  // Set before the clock moves, so that the requests sent by the timer are accepted.
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_EID, nullptr, 1);
  // 4999 ms and then 1 ms more pin the delay to exactly 5000 ms. Moving the clock fires nothing by
  // itself; the main manager has to be run for the timer callback.
  hostos_clock_advance_ms(4999);
  hostos_evm_run_until_idle(ctx_->evh);
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID)) << "not before 5 s";
  hostos_clock_advance_ms(1);
  hostos_evm_run_until_idle(ctx_->evh);
  // The first joint request plus 14 × 22 = 308 single ones.
  EXPECT_EQ(1u + 308u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID)) << "each id alone";
  EXPECT_EQ(1u, hostos_cpmi_last_eid_count());
  // The timer ran on the main manager, but the answers to its requests wait on the handle's
  // manager and need this second dispatch.
  pump();
  EXPECT_EQ(0u, optics_inv_eid_retry_count()) << "an all-accepted answer resets the count";
  EXPECT_EQ(308u, hostos_cpmi_eids_accepted());
}

TEST_F(RegTest, TheRetryCountStopsAt100) {
  morl_eid id{};
  const inv_eid e = make_eid(0x44, 1);
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&e, &id));
  const uint32_t ack7 = 7;
  const cpmi_answer refused{0, 1, &id, 1, &ack7, nullptr};
  // One answer more than the limit. The cookie 0x103 is traced as controller 3. The same id serves
  // all 101 deliveries, so it is released once, at the end of the test.
  for (int i = 0; i < 101; ++i)
    ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_EID, &refused, 0, (void *)0x103, 1));
  pump();
  EXPECT_EQ(100u, optics_inv_eid_retry_count());
  EXPECT_TRUE(traced("optics_inv_err", "optics_inv_cpmi_resp_register_eid_cb: Max registration retry reached for cntrl:3"));
  // Answers whose counts disagree are judged over the ids that have an acknowledgement.
  const uint32_t acks[3] = {1, 1, 1};
  // One id but three acknowledgements: only the part both arrays cover may be read. That one is
  // accepted, so the answer resets the count.
  const cpmi_answer odd{0, 1, &id, 3, acks, nullptr};
  ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_EID, &odd, 0, nullptr, 1));
  pump();
  EXPECT_EQ(0u, optics_inv_eid_retry_count());
  // Resetting the count does not cancel retries already started, so all 100 still fire here. The
  // 101st answer started none.
  hostos_clock_advance_ms(5000);
  hostos_evm_run_until_idle(ctx_->evh);
  EXPECT_EQ(100u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID)) << "100 retries, none for the 101st";
  inv_util_free_morl_tsi(&id);
}

TEST_F(RegTest, TheRetrySkipsMalformedIds) {
  // The list is handed to the retry, which runs after the call has returned. It must therefore
  // live on the heap, and the test does not free it.
  auto *list = static_cast<inv_eid *>(calloc(3, sizeof(inv_eid)));
  list[0] = make_eid(0x50, 1);
  list[1].level_count = 17;  // malformed
  // A bad entry in the middle shows that the loop goes on behind it: two requests for three
  // entries.
  list[2] = make_eid(0x50, 2);
  ASSERT_EQ(0, optics_inv_register_eid_retry_start(list, h_, 3));
  hostos_clock_advance_ms(5000);
  hostos_evm_run_until_idle(ctx_->evh);
  EXPECT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));
  EXPECT_TRUE(traced("optics_inv_err", "count 3. idx 1. Invalid inv_eid"));
}

// ---- FRUs ----

TEST_F(RegTest, FruRegistrationPreconditions) {
  struct Row {
    const char *what;
    // A plain function pointer, so the lambdas in the rows cannot capture and get the context and
    // port passed in.
    void (*arrange)(optics_driver_ctx *, optics_ctx &);
    const char *trace;
  };
  // Each row breaks one condition and leaves the others met, so the trace shows which check
  // stopped the call.
  const Row rows[] = {
      {"not connected", [](optics_driver_ctx *c, optics_ctx &) { c->cpmi_connected = 0; }, "Not connected to inv cpmi"},
      {"port type 11", [](optics_driver_ctx *, optics_ctx &p) { p.pd_port_type = 11; },
       "skip registration of port 2 with inventory"},
      {"container not registered", [](optics_driver_ctx *, optics_ctx &p) { p.container_registered = 0; },
       "optics port 2 present:Yes, container registered:No"},
      {"no module", [](optics_driver_ctx *, optics_ctx &p) { p.state = 0; },
       "optics port 2 present:No, container registered:Yes"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Counters and traces start empty for each row; the zero checks below would otherwise see an
    // earlier row's work.
    hostos_ctl_reset_all();
    optics_ctx &p = ctrl_->optics[2];
    insert_module(p, "SIM-100G", "SN2");
    // These three lines and the module insertion restore what the previous row may have broken,
    // before the row makes its own change.
    p.container_registered = 1;
    p.pd_port_type = 0;
    ctx_->cpmi_connected = 1;
    r.arrange(ctx_, p);
    optics_inv_register_fru(0, &p);
    // The first letter selects the buffer: the text starting with N goes to the error trace, the
    // rest to the normal one. A new row has to fit that rule.
    EXPECT_TRUE(traced(r.trace[0] == 'N' ? "optics_inv_err" : "optics_inv", r.trace));
    // The conditions are checked before the module description is opened, so a skipped port costs
    // no parse.
    EXPECT_EQ(0u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN)) << "no description read";
    EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_FRU));
  }
  optics_inv_register_fru(0, nullptr);
  EXPECT_TRUE(traced("optics_inv_err", "Null optics ptr in register fru optics"));
}

using invtest::g_speed_answer;
using invtest::speed_op;

TEST_F(RegTest, AFruCarriesTheHardwareTypeOfItsSpeedAndTheIdsOfTheBlockInUse) {
  struct Row {
    uint32_t speed, gen, format;
    uint8_t code;
    uint32_t type_code;
    // hw is the expected hardware type, under which the description is filed; sub goes into its
    // module line as the third number.
    uint32_t hw, sub;
  };
  // Speed and gen choose the type, and at 100G format and code refine it: with gen 1, format 1 and
  // code 1 give 18, format 0 and code 1 give 16, code 4 gives 17. Type code 855 overrides the
  // speed, giving 5 at 100G and at 1G.
  const Row rows[] = {
      {1000000, 1, 0, 0, 0, 4, 19},     {10000000, 1, 0, 0, 0, 3, 20},    {25000000, 1, 0, 0, 0, 9, 67},
      {40000000, 0, 0, 0, 0, 5, 18},    {40000000, 1, 0, 0, 0, 19, 18},   {50000000, 1, 0, 0, 0, 20, 74},
      {100000000, 0, 1, 1, 0, 7, 61},   {100000000, 1, 1, 1, 0, 18, 61},  {100000000, 1, 0, 1, 0, 16, 61},
      {100000000, 1, 0, 4, 0, 17, 61},  {400000000, 0, 0, 1, 0, 12, 72},  {400000000, 1, 0, 1, 0, 21, 72},
      {800000000, 1, 0, 4, 0, 14, 72},  {200000000, 1, 0, 0, 0, 15, 72},  {100000000, 1, 0, 0, 855, 5, 18},
      {1000000, 1, 0, 0, 855, 5, 18},
  };
  optics_ctx &p = ctrl_->optics[2];
  p.pd_port_ops[OPTICS_PD_OP_SPEED] = reinterpret_cast<optics_pd_fn>(speed_op);
  p.pd_port_ops[OPTICS_PD_OP_GET_DEFAULT_SPEED] = nullptr;  // no default speed: the module's speed is asked
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.speed) + " gen " + std::to_string(r.gen) + " code " + std::to_string(r.code) +
                 " type " + std::to_string(r.type_code));
    hostos_ctl_reset_all();
    ctx_->hw_type_gen = r.gen;
    g_speed_answer = r.speed;
    insert_module(p, "SIM-PID  \t ", "SN-FIRST");
    uint32_t format = r.format;
    memcpy(p.hw_info + offsetof(hw_id_block, format), &format, 4);
    p.hw_info[offsetof(hw_id_block, code)] = r.code;
    p.optics_type = r.type_code;
    p.container_registered = 1;
    // The description is filed under hardware type r.hw and the trimmed id. Had the driver worked
    // out another type, it would find no description and send no FRU.
    describe(line(6, 9, r.sub, "module", 0, 0, tagged(1, 1)) + line(6, 9, 0x26, "idprom", 0, 0, tagged(2, 1)), 12,
             r.hw, "SIM-PID");
    optics_inv_register_fru(0, &p);
    ASSERT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_FRU));
    pump();
    hostos_cpmi_fru f;
    // The FRU is looked up by logical slot: 100 + port 2.
    ASSERT_EQ(0, hostos_cpmi_fru_get(102, &f));
    EXPECT_EQ(r.hw, f.hw_type);
    EXPECT_EQ(12u, f.fru_type);
    EXPECT_EQ(1u, f.flag);
    EXPECT_STREQ("SIM-PID", f.pid) << "trailing blanks cut";
    EXPECT_STREQ("SN-FIRST", f.serial);
    EXPECT_STREQ("SIM-PID", reinterpret_cast<const char *>(p.hw_info) + offsetof(hw_id_block, pid))
        << "cut in the block itself";
    // Releases the ids this row parsed, so the next row's parse starts with an empty record.
    optics_inv_release_module_eids(&p);
  }
  // The second block is in use when its kind word is 3.
  hostos_ctl_reset_all();
  g_speed_answer = 100000000;
  insert_module(p, "SIM-PID", "SN-FIRST");
  memset(p.hw_info2, 0, sizeof p.hw_info2);
  // Nine characters without a terminator; the memset before supplies the zero that ends the
  // string. The same holds for the serial.
  memcpy(p.hw_info2 + offsetof(hw_id_block, pid), "SIM-PID-B", 9);
  memcpy(p.hw_info2 + offsetof(hw_id_block, serial), "SN-SECOND", 9);
  const uint32_t kind = 3;
  memcpy(p.hw_info2 + offsetof(hw_id_block, kind), &kind, 4);
  // The last row left 855 here, which would force hardware type 5 and miss the description filed
  // under 17.
  p.optics_type = 0;
  describe(line(6, 9, 61, "module", 0, 0, tagged(1, 1)) + line(6, 9, 0x26, "idprom", 0, 0, tagged(2, 1)), 12, 17,
           "SIM-PID");
  ctx_->hw_type_gen = 1;
  optics_inv_register_fru(0, &p);
  pump();
  hostos_cpmi_fru f;
  ASSERT_EQ(0, hostos_cpmi_fru_get(102, &f));
  EXPECT_STREQ("SIM-PID-B", f.pid);
  EXPECT_STREQ("SN-SECOND", f.serial);
  optics_inv_release_module_eids(&p);
}

TEST_F(RegTest, AFailingModuleDescriptionSendsNoFru) {
  optics_ctx &p = ctrl_->optics[2];
  // The module is present and its container registered, so the call passes the preconditions and
  // fails at the description lookup.
  insert_module(p, "NO-SUCH", "SN");
  p.container_registered = 1;
  optics_inv_register_fru(0, &p);
  EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_FRU));
  EXPECT_TRUE(traced("optics_inv_err", "Failed to parse optics xml for port 2"));
}

TEST_F(RegTest, RemovalOfOnePortAndOfAController) {
  ctrl_->num_ports = 3;
  optics_inv_unregister_fru(0, &ctrl_->optics[1]);
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_FRU));
  EXPECT_TRUE(traced("optics_inv", "unregister FRU done for port 1, logical slot 101"));
  // Three more requests, one for each port. Port 1 is asked for again although it was removed
  // above: earlier removals are not remembered here.
  EXPECT_EQ(0, optics_inv_unregister_fru_all(OPTICS_PD_KEY(0, 1), 7));
  EXPECT_EQ(4u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_FRU));
  // The fixture's card sits in slot 1, so slot 9 matches no card and the call returns before
  // sending anything.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_inv_unregister_fru_all(OPTICS_PD_KEY(0, 9), 7));
  EXPECT_TRUE(traced("optics_err", "Slot 9 Inst 0 Port 7 found invalid card idx"));
  ctx_->cpmi_connected = 0;
  optics_inv_unregister_fru(0, &ctrl_->optics[1]);
  EXPECT_TRUE(traced("optics_inv_err", "CPMI not connected in unregister fru for port 1"));
  EXPECT_EQ(4u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_FRU));
}

TEST_F(RegTest, AnAcceptedRemovalReleasesTheModuleIdsAndTheSensors) {
  optics_ctx &p = ctrl_->optics[1];
  const inv_eid e = make_eid(0x60, 1);
  // Single ids and high array indexes are filled, so the release is seen to reach into the arrays
  // too.
  for (morl_eid *m : {&p.module_eid, &p.idprom_eid, &p.bias_eid[15], &p.ext_param_eid[21]})
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&e, m));
  // The port's sensors are known to the environment poller.
  ASSERT_EQ(0, optics_env_lib_init(0, 0, 8, 0, 30));
  // The poller must know the sensors beforehand; otherwise the removal would have no ids to
  // unregister.
  ASSERT_EQ(0, optics_env_set_voltage_eid(&p.module_eid, 0, 0, 1));
  ASSERT_EQ(0, optics_env_set_temp_eid(&p.idprom_eid, 0, 0, 1));
  optics_inv_unregister_fru(0, &p);
  // The ids are released by the answer, not by the request, so the checks need this dispatch.
  pump();
  EXPECT_EQ(0u, p.module_eid.elem_count);
  EXPECT_EQ(0u, p.ext_param_eid[21].elem_count);
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_EID)) << "the sensors leave with the module";
  EXPECT_EQ(2u, hostos_cpmi_last_unregister_count()) << "temperature and voltage; no lanes read yet";
  const optics_env_port_ctx &rec = optics_env_ctx_of(0)->ctrl[0].ports[1];
  EXPECT_EQ(0u, rec.ids_known);
  EXPECT_EQ(1u, rec.port);
  EXPECT_TRUE(traced("optics_inv", "Unregister resp callback for port: 1"));

  // Another acknowledgement keeps the ids.
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&e, &p.module_eid));
  // The ids survive an answer of 2. elem_count stays 2, the two levels that make_eid gives an id,
  // and no second sensor removal is sent.
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_UNREGISTER_FRU, nullptr, 2);
  optics_inv_unregister_fru(0, &p);
  pump();
  EXPECT_EQ(2u, p.module_eid.elem_count);
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_EID));
}

}  // namespace
