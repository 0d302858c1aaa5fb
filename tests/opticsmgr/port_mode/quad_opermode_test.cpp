// Quad speed items and operating-mode items.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "hostos/cerr/cerr.h"
#include "optics_events.h"
#include "port_mode_fixture.h"

namespace pmtest {
namespace {

// Feeds quad speed items and operating-mode items to their verify and apply handlers and checks
// the verdicts, the return codes and the delete requests that result. A verify gives a return
// code, an accepted count and a message. An apply gives 0, or kSuspend when it has queued a delete
// that carries the item. The quad tests set port speeds and interfaces first, because those decide
// which ports an apply deletes. The card text numbers quads from 1 while the handlers' keys count
// from 0, so key 0 means ports 0-3 and key 1 means ports 4-7.
constexpr char kQuadLines[] = "port 0 0-3 quad=1\nport 0 4-7 quad=2\n";

class QuadTest : public PortModeTest {
 protected:
  // Builds item num of size in batch seq; the defaults make a batch of one. A delete carries its
  // value as the old value and a set carries it as the new one. A set with a null value still
  // passes a pointer, to an empty value, which is how the "no value" case reaches the mode check.
  static sysdb_vrfn_item_t *qitem(uint32_t event, const char *value, uint32_t seq = 1, uint32_t num = 1,
                                  uint32_t size = 1, uint8_t options = 0) {
    const hostos_sysdb_val v = value != nullptr ? text(value) : hostos_sysdb_val{};
    const bool del = event == SYSDB_EVENT_DELETE;
    return hostos_sysdb_ctl_item_build("/cfg/node/act/0_3_CPU0/quad_config/0/0/mode/speed", event,
                                       del ? &v : nullptr, del ? nullptr : &v, nullptr, options, seq, num, size);
  }
  static Verdict qverify(sysdb_vrfn_item_t *it, uint8_t ctrl, uint8_t quad) {
    // The handlers take their keys as an array of pointers, controller first and quad second. The
    // pointers refer to this call's own parameters, so they are good only until it returns.
    void *keys[2] = {&ctrl, &quad};
    return verdict(optics_cfg_quad_verify, it, keys);
  }
  static int qapply(sysdb_vrfn_item_t *it, uint8_t ctrl, uint8_t quad) {
    void *keys[2] = {&ctrl, &quad};
    return optics_cfg_quad_apply(it, nullptr, keys);
  }
};

// A refusal is return code 22 with nothing accepted, and a pass is 0 with one item accepted and an
// empty message. Key 2 is the first quad out of range here, because the two configured quads have
// keys 0 and 1. Mode names are case-sensitive: "10g" and "10gbase" pass, "10G" does not.
TEST_F(QuadTest, VerifyRefusals) {
  start_ports("", "", kQuadLines);
  struct Case {
    const char *what;
    uint8_t ctrl, quad;
    const char *value;
    Verdict want;
  } cases[] = {
      {"controller 16", 16, 0, "10g", {22, 0, "Invalid MPA slot"}},
      {"quad beyond the count", 0, 2, "10g", {22, 0, "Invalid Quad in Quad-config"}},
      {"capitals", 0, 0, "10G", {22, 0, "Invalid Mode in Quad-config"}},
      {"no value", 0, 0, nullptr, {22, 0, "Invalid Mode in Quad-config"}},
      {"10gbase", 0, 1, "10gbase", {0, 1, ""}},
      {"25g", 0, 0, "25g", {0, 1, ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = qverify(qitem(SYSDB_EVENT_SET, c.value), c.ctrl, c.quad);
    EXPECT_EQ(c.want.rc, v.rc);
    EXPECT_EQ(c.want.accepted, v.accepted);
    EXPECT_EQ(c.want.message, v.message);
  }
  // A port mode on one port is enough to refuse its whole quad: port 1 lies in quad key 0.
  p(1)->port_mode = 4;  // the default is 0
  EXPECT_EQ("portmode config already present", qverify(qitem(SYSDB_EVENT_SET, "10g"), 0, 0).message);
  // The operation table is indexed by operation number less one. The reference makes the next
  // assignment change the card's own table. Port 1 still has its port mode at that point, so the
  // message expected below also shows that platform support is checked first.
  optics_pd_fn &count = card()->card_ops[OPTICS_CARD_OP_QUAD_COUNT - 1];
  count = nullptr;
  EXPECT_EQ("Quad-config not supported on this platform", qverify(qitem(SYSDB_EVENT_SET, "10g"), 0, 0).message);
}

// Of the speeds 25, 50, 100 and 10, only ports 0 and 1 must go when the quad turns to 10G; the
// ports at 100 and 10 keep their interfaces.
TEST_F(QuadTest, TenGigDeletesOnlyTwentyFiveAndFiftyGigPortsAndNotifiesThem) {
  start_ports("", "", kQuadLines);
  const uint32_t speeds[] = {25, 50, 100, 10};
  for (uint32_t q = 0; q < 4; ++q) {
    p(q)->if_speed = speeds[q] * queuetest::G;
    give(q, {0x100 + q});
  }
  sysdb_vrfn_item_t *it = qitem(SYSDB_EVENT_SET, "10g");
  forget_heard();  // a registered client hears the speed changes
  EXPECT_EQ(static_cast<int>(kSuspend), qapply(it, 0, 0));
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(2, d->bulk_count);
  EXPECT_EQ(0x100u, d->ifhandle_array[0]);
  EXPECT_EQ(0x101u, d->ifhandle_array[1]);
  EXPECT_EQ(5u, d->op_type);
  EXPECT_EQ(1u, d->extra_arg1);
  // The delete holds the very item that was applied, which ties the suspended batch to this
  // request.
  EXPECT_EQ(static_cast<void *>(it), d->verify_info);
  // Quad key 0 is stored at index 1, following the numbering of the card text.
  EXPECT_EQ(OPTICS_QUAD_SPEED_10G, card()->controller[0].quad_speed[1]);
  EXPECT_EQ(2u, heard(OPTICS_CLIENT_EV_SPEED_CHANGE).size());
  EXPECT_EQ(2u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE));
  EXPECT_TRUE(has_trace_line("optics", "Delete triggered for controller 0 port 1 due to quad config change"));
}

TEST_F(QuadTest, TwentyFiveGigDeletesEveryPortNotAtTwentyFiveAndADefaultQuadDeleteDoesNothing) {
  start_ports("", "", kQuadLines);
  EXPECT_EQ(0, qapply(qitem(SYSDB_EVENT_DELETE, "25g"), 0, 1)) << "already 25G, empty batch";
  EXPECT_EQ(nullptr, head_delete(4));
  // Quad key 1 is stored at index 2. It is moved off 25G so that the set below is a real change;
  // at 25G the apply would return 0, as it did above.
  card()->controller[0].quad_speed[2] = OPTICS_QUAD_SPEED_10G;
  const uint32_t speeds[] = {25, 10, 10, 100};
  for (uint32_t q = 4; q < 8; ++q) {
    p(q)->if_speed = speeds[q - 4] * queuetest::G;
    give(q, {0x100 + q});
  }
  EXPECT_EQ(static_cast<int>(kSuspend), qapply(qitem(SYSDB_EVENT_SET, "25g"), 0, 1));
  // Port 4 already runs at 25G and stays, so the delete is looked up on port 5. It covers ports 5,
  // 6 and 7.
  ASSERT_NE(nullptr, head_delete(5));
  EXPECT_EQ(3, head_delete(5)->bulk_count);
}

TEST_F(QuadTest, ABatchOfManyItemsSendsOneDeleteAtItsLastItem) {
  start_ports("", "", kQuadLines);
  for (uint32_t q = 0; q < 4; ++q) {
    p(q)->if_speed = 25 * queuetest::G;
    give(q, {0x100 + q});
  }
  // 70 items of one batch: the first sets quad 0, the others change nothing; the count does not wrap.
  constexpr uint32_t kItems = 70;
  // Item 1 changes the quad and marks its ports, yet returns 0: the ports are collected across the
  // batch until item 70 arrives.
  EXPECT_EQ(0, qapply(qitem(SYSDB_EVENT_SET, "10g", 7, 1, kItems), 0, 0));
  EXPECT_EQ(nullptr, head_delete(0)) << "nothing sent before the last item";
  for (uint32_t i = 2; i < kItems; ++i) EXPECT_EQ(0, qapply(qitem(SYSDB_EVENT_SET, "10g", 7, i, kItems), 0, 0));
  EXPECT_EQ(nullptr, head_delete(0));
  sysdb_vrfn_item_t *last = qitem(SYSDB_EVENT_SET, "10g", 7, kItems, kItems);
  EXPECT_EQ(static_cast<int>(kSuspend), qapply(last, 0, 0));
  ASSERT_NE(nullptr, head_delete(0));
  EXPECT_EQ(4, head_delete(0)->bulk_count);
  // The delete is tied to the last item, not to item 1, which made the change.
  EXPECT_EQ(static_cast<void *>(last), head_delete(0)->verify_info);
}

// 70 items of one batch, each changing its own quad (14 quads on each of 5 controllers): 280 ports to delete, more
// than a count of 8 bits holds. One delete carries them all, each port once.
TEST_F(QuadTest, ABatchOfManyQuadsAcrossControllersCollectsEveryPort) {
  // Each controller has 4 * 14 = 56 ports, and five of them make 280. Cut to 8 bits, that count
  // would read 24.
  constexpr uint32_t kCtrls = 5, kQuads = 14, kPortsPer = 4 * kQuads;
  std::string text = "card slot=3 board_type=0x10 board_rev=1 nodeid=0x01000300\n";
  for (uint32_t c = 0; c < kCtrls; ++c) {
    const std::string n = std::to_string(c);
    text += "ctrl " + n + " start=0 ports=" + std::to_string(kPortsPer) + "\nport " + n + " 0-" +
            std::to_string(kPortsPer - 1) + " speed=100000000\nmodule " + n + " 0-" + std::to_string(kPortsPer - 1) +
            " speed=100000000\n";
    // Quad q takes ports 4q to 4q+3 and is written as q+1, so the last one, q = 13, is ports 52-55
    // with quad=14.
    for (uint32_t q = 0; q < kQuads; ++q)
      text += "port " + n + " " + std::to_string(4 * q) + "-" + std::to_string(4 * q + 3) + " quad=" +
              std::to_string(q + 1) + "\n";
  }
  start(text);
  ctx_->instance_valid = 0;
  for (uint32_t c = 0; c < kCtrls; ++c)
    for (uint32_t q = 0; q < kPortsPer; ++q) {
      optics_ctx *pp = port(c, q);
      pp->if_speed = 25 * queuetest::G;
      // Every handle is distinct, since 56 ports fit below the step of 0x100: controller 4, port
      // 55 gets 0x1437. The check on the delete can therefore work out each handle again from
      // controller and port.
      pp->ifhandles[0] = 0x1000 + 0x100 * c + q;
      pp->ifh_count = 1;
      known(pp->ifhandles[0]);
    }
  constexpr uint32_t kItems = kCtrls * kQuads;
  uint32_t item = 0;
  for (uint32_t c = 0; c < kCtrls; ++c)
    for (uint32_t q = 0; q < kQuads; ++q) {
      // Items count from 1, so the last one is number 70, equal to the batch size.
      ++item;
      const int rc = qapply(qitem(SYSDB_EVENT_SET, "10g", 7, item, kItems), (uint8_t)c, (uint8_t)q);
      EXPECT_EQ(item == kItems ? static_cast<int>(kSuspend) : 0, rc) << "controller " << c << " quad " << q;
    }
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(static_cast<int32_t>(kCtrls * kPortsPer), d->bulk_count);
  // A port listed twice would leave the count at 280 but make this set smaller.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (int32_t i = 0; i < d->bulk_count; ++i) {
    const uint32_t c = d->controller_num_optics_delete_type[i], q = d->optics_num_optics_delete_type[i];
    EXPECT_EQ(0x1000 + 0x100 * c + q, d->ifhandle_array[i]) << i;
    seen.insert({c, q});
  }
  EXPECT_EQ(kCtrls * kPortsPer, seen.size()) << "each port once";
}

TEST_F(QuadTest, OperatingModeThroughPortModeOrBreakout) {
  start_ports("", "", "port 0 0 config_mode=1 end_port=1\n");
  auto opitem = [](const char *v) {
    const hostos_sysdb_val n = text(v);
    return hostos_sysdb_ctl_item_build("/cfg/if/act/Optics0_3_0_0/Xponder/xponder", SYSDB_EVENT_SET, nullptr, &n,
                                       nullptr, 0, 1, 1, 1);
  };
  // The handler's single key is a record holding the interface name, and that name decides which
  // port the item is for.
  auto overify = [](sysdb_vrfn_item_t *it, const char *ifname) {
    sysdb_backend_ifname_t rec{};
    snprintf(rec.name, sizeof rec.name, "%s", ifname);
    void *keys[1] = {&rec};
    return verdict(optics_cfg_opermode_verify, it, keys);
  };
  auto oapply = [](sysdb_vrfn_item_t *it, const char *ifname) {
    sysdb_backend_ifname_t rec{};
    snprintf(rec.name, sizeof rec.name, "%s", ifname);
    void *keys[1] = {&rec};
    return optics_cfg_opermode_apply(it, nullptr, keys);
  };
  // Port 0 is configured by port mode.
  EXPECT_EQ("Invalid port mode selected", overify(opitem("4x25"), "Optics0_3_0_0").message);
  const Verdict ok = overify(opitem("2x100"), "Optics0_3_0_0");
  EXPECT_EQ(0, ok.rc);
  EXPECT_EQ(1u, ok.accepted);
  // Cleared after the verifies, so that the count below covers the apply alone.
  hostos_card_log_clear();
  give(0, {0x100});
  give(1, {0x110});
  EXPECT_EQ(0, oapply(opitem("1x100"), "Optics0_3_0_0")) << "from mode 0: no request";
  EXPECT_EQ(1u, card_calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_END_PORT)) << "the end port asked";
  // The mode is also set on port 1, which the card text names as the end port of port 0.
  EXPECT_EQ(8u, p(1)->port_mode);
  // Port 2 is not: "400" is accepted and applied with no action, the rest goes to the breakout handlers.
  const Verdict v400 = overify(opitem("400"), "Optics0_3_0_2");
  EXPECT_EQ(0, v400.rc);
  EXPECT_EQ(1u, v400.accepted);
  EXPECT_EQ(0, oapply(opitem("400"), "Optics0_3_0_2"));
  EXPECT_EQ(nullptr, p(2)->op_list);
  const Verdict none = overify(opitem("none"), "Optics0_3_0_2");
  EXPECT_EQ(22, none.rc);
  EXPECT_EQ(0u, none.accepted);
  // A fifth number in the name marks a subport, which is refused even for "400", a value its
  // parent port accepts.
  EXPECT_EQ("Opermode not supported on a subport\n", overify(opitem("400"), "Optics0_3_0_2_1").message);
  EXPECT_EQ("Invalid Interface\n", overify(opitem("400"), "Optics0_5_0_2").message);
}

}  // namespace
}  // namespace pmtest
