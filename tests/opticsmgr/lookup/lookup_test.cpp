// Port and interface lookups: card by slot, instance/port translation, interface handle to card/controller/port/
// lane, lanes per breakout, verification handles leaving queued requests, printable hardware-information text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "optics_core.h"
#include "optics_coh_records.h"
#include "optics_driver_lib.h"
#include "optics_lookup.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

class LookupTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    first_ctrl_init_pending = 0;
    replay_in_progress = 0;
  }

  optics_card_ctx &card(int k, uint32_t slot, uint32_t present = 1) {
    optics_card_ctx &c = ctx_->card[k];
    c.idx = (uint32_t)k;
    c.slot = slot;
    c.present = present;
    return c;
  }

  static std::string last_line(const char *buf) {
    auto l = optest::trace_lines(buf);
    return l.empty() ? std::string() : l.back();
  }

};

TEST_F(LookupTest, CardFromSlotTakesTheLowestPresentCard) {
  card(1, 7, /*present=*/0);
  card(2, 4, /*present=*/2);  // only present == 1 counts
  card(3, 7);
  card(5, 7);
  card(6, 0);
  struct Case {
    uint32_t slot;
    int want;
  } cases[] = {{7, 3}, {4, -1}, {0, 6}, {9, -1}, {0xffffffffu, -1}};
  for (const Case &c : cases) EXPECT_EQ(c.want, optics_get_card_idx_from_slot(c.slot)) << c.slot;
}

// The fake translate_slot_port answers a fixed controller and port and remembers what it was asked.
uint64_t g_translate_key;
uint32_t g_translate_port;
int fake_translate(optics_pd_ctrl_id key, uint32_t port, uint32_t *res) {
  g_translate_key = key;
  g_translate_port = port;
  res[0] = 0xdead;
  res[1] = 2;
  res[2] = port + 40;
  return 0;
}

TEST_F(LookupTest, TranslationUsesControllerZerosOperationOrIsTheIdentity) {
  card(0, 6);
  card(4, 9);
  ctx_->card[4].controller[0].pd_ctrl_ops[OPTICS_CTRL_OP_TRANSLATE_SLOT_PORT] =
      reinterpret_cast<optics_pd_fn>(fake_translate);
  struct Case {
    uint32_t card, instance, port, want_ctrl, want_port;
    const char *trace;
  } cases[] = {
      // Without the operation the instance is the controller, as the forward fill numbers the request.
      {0, 3, 7, 3, 7, "requested translation for for 3/7, converted to 3/7"},
      {4, 1, 5, 2, 45, "requested translation for for 1/5, converted to 2/45"},
      {8, 3, 7, 3, 7, "requested translation for for 3/7, converted to 3/7"},  // no such card
  };
  for (const Case &c : cases) {
    uint32_t ctrl = 99, port = 99;
    optics_translate_ctrl_port(ctx_, c.card, c.instance, c.port, &ctrl, &port);
    EXPECT_EQ(c.want_ctrl, ctrl) << c.card;
    EXPECT_EQ(c.want_port, port) << c.card;
    EXPECT_EQ(c.trace, last_line("optics"));
  }
  EXPECT_EQ(OPTICS_PD_KEY(1, 9), g_translate_key);  // the key carries the instance and the card's slot
  EXPECT_EQ(5u, g_translate_port);
}

TEST_F(LookupTest, VerificationHandleLeavesOnlyTheRequestsThatCarryIt) {
  int a = 0, b = 0;
  optics_driver_controller_create_type cr{};
  optics_driver_controller_delete_type dr{};
  optics_driver_controller_update_type ur{};
  cr.verify_info = &a;
  dr.verify_info = &b;
  ur.verify_info = &a;
  port_op_req e{};
  e.create_req = &cr;
  e.delete_req = &dr;
  e.update_req = &ur;
  optics_remove_verify_info_from_reqs(&e, &a);
  EXPECT_EQ(nullptr, cr.verify_info);
  EXPECT_EQ(&b, dr.verify_info);
  EXPECT_EQ(nullptr, ur.verify_info);
  EXPECT_EQ((std::vector<std::string>{"Removed verify_info from create_req", "Removed verify_info from update_req"}),
            optest::trace_lines("optics_err"));

  // Absent requests are skipped; a NULL entry does nothing.
  port_op_req only_delete{};
  only_delete.delete_req = &dr;
  optics_remove_verify_info_from_reqs(&only_delete, &b);
  EXPECT_EQ(nullptr, dr.verify_info);
  optics_remove_verify_info_from_reqs(nullptr, &b);
  EXPECT_EQ("Removed verify_info from delete_req", last_line("optics_err"));
  EXPECT_EQ(3u, optest::trace_lines("optics_err").size());
}

TEST_F(LookupTest, LanesPerBreakoutSubInterface) {
  struct Case {
    uint32_t bo;
    int rc;
    uint8_t lanes;  // 77: unchanged
  } cases[] = {
      {0, 0, 1},    {3, 0, 1},    {5, 0, 1},     {6, 0, 1},          {7, 0, 1},   {8, 0, 4},
      {13, 0, 1},   {14, 0, 4},   {15, 0, 4},    {1, 22, 77},        {255, 22, 77}, {2, 0, 1},
      {4, 0, 1},    {254, 0, 1},  {256, 0, 1},   {0xffffffffu, 0, 1},
  };
  for (const Case &c : cases) {
    uint8_t lanes = 77;
    EXPECT_EQ(c.rc, optics_get_lanes_for_bo_type(c.bo, &lanes)) << c.bo;
    EXPECT_EQ(c.lanes, lanes) << c.bo;
  }
  EXPECT_EQ("Invalid breakout type", last_line("optics_err"));
  EXPECT_EQ(22, optics_get_lanes_for_bo_type(8, nullptr));
  EXPECT_EQ("Invalid i/p param", last_line("optics_err"));
}

// A card on slot 5 (index 2) whose controllers are walked in the order 1, 0.
class IfhLookupTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    optics_card_ctx &c = card(2, 5);
    c.num_controllers = 2;
    c.ctrl_order[0] = 1;
    c.ctrl_order[1] = 0;
    Optics_Ctrl_ctx &c1 = c.controller[1];
    c1.idx = 1;
    c1.start_port = 4;
    c1.num_ports = 8;  // ports 4..11
    set_port(c1, 6, OPTICS_BO_4X25, {0x100, 0x101, 0x102, 0x103, 0x104});
    set_port(c1, 7, OPTICS_BO_CFG_ONLY, {0x200, 0x201, 0x202});
    set_port(c1, 8, OPTICS_BO_NONE, {0x250, 0x251});
    set_port(c1, 9, OPTICS_BO_NONE, {0x301});
    c1.optics[9].dsp_cfg = &dsp9_;
    dsp9_.dsp_ifhandle = 0x300;
    set_port(c1, 10, OPTICS_BO_NONE, {});
    c1.optics[10].dsp_cfg = &dsp10_;
    dsp10_.dsp_ifhandle = 0x400;  // no interface handle on the port: never found
    set_port(c1, 11, 1, {0x500, 0x501});
    set_port(c1, 20, OPTICS_BO_NONE, {0x600});  // outside the controller's port range
    Optics_Ctrl_ctx &c0 = c.controller[0];
    c0.start_port = 0;
    c0.num_ports = 2;
    set_port(c0, 1, OPTICS_BO_2X100, {0x700, 0x701, 0x702});
    set_port(c0, 0, OPTICS_BO_NONE, {0x100});  // also on controller 1, which is walked first
    // The same handle on a later card is never reached; on an absent card never looked at.
    optics_card_ctx &c6 = card(6, 8);
    c6.num_controllers = 1;
    c6.controller[0].num_ports = 2;
    set_port(c6.controller[0], 0, OPTICS_BO_NONE, {0x100, 0x800});
    optics_card_ctx &c7 = card(7, 8, 0);
    c7.num_controllers = 1;
    c7.controller[0].num_ports = 2;
    set_port(c7.controller[0], 1, OPTICS_BO_NONE, {0x900});
  }
  static void set_port(Optics_Ctrl_ctx &ctl, uint32_t p, uint32_t bo, std::vector<uint32_t> ifh) {
    optics_ctx &o = ctl.optics[p];
    o.port = (uint8_t)p;
    o.bo_type = bo;
    o.ifh_count = (uint8_t)ifh.size();
    for (size_t i = 0; i < ifh.size(); ++i) o.ifhandles[i] = ifh[i];
  }
  optics_dsp_cfg dsp9_{};
  optics_dsp_cfg dsp10_{};
};

TEST_F(IfhLookupTest, HandleGivesCardControllerPortAndLane) {
  struct Case {
    uint32_t ifh;
    int rc;
    uint32_t card, ctrl, port;
    uint8_t lane, is_dsp;
  } cases[] = {
      {0x100, 0, 2, 1, 6, 255, 0},   // main handle of a 4x25G port
      {0x101, 0, 2, 1, 6, 0, 0},
      {0x103, 0, 2, 1, 6, 2, 0},     // third lane handle
      {0x104, 0, 2, 1, 6, 3, 0},
      {0x202, 0, 2, 1, 7, 4, 0},     // second lane of a 2x400G port spans 4 lanes
      {0x702, 0, 2, 0, 1, 4, 0},     // 2x100: 4 lanes each, on the controller walked second
      {0x251, 0, 2, 1, 8, 0, 0},     // no breakout: the index is the lane
      {0x300, 0, 2, 1, 9, 255, 1},   // CoherentDSP handle
      {0x301, 0, 2, 1, 9, 255, 0},
      {0x500, 0, 2, 1, 11, 255, 0},  // main handle needs no lane count
      {0x501, 22, 2, 1, 11, 0, 0},   // breakout 1 has none
      {0x800, 0, 6, 0, 0, 0, 0},
      {0x400, 14, 0, 0, 0, 0, 0},    // DSP handle of a port without interface handles
      {0x600, 14, 0, 0, 0, 0, 0},    // port outside the range
      {0x900, 14, 0, 0, 0, 0, 0},    // absent card
      {0x999, 14, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t k = 77, ctrl = 77, port = 77;
    uint8_t lane = 77, is_dsp = 77;
    ASSERT_EQ(c.rc, optics_get_ctrl_port_by_ifh(c.ifh, &k, &ctrl, &port, &lane, &is_dsp)) << std::hex << c.ifh;
    if (c.rc == 14) {
      EXPECT_EQ(255, lane) << std::hex << c.ifh;  // reset for every present card searched
      continue;
    }
    EXPECT_EQ(c.card, k) << std::hex << c.ifh;
    EXPECT_EQ(c.ctrl, ctrl) << std::hex << c.ifh;
    EXPECT_EQ(c.port, port) << std::hex << c.ifh;
    if (c.rc == 0) {
      EXPECT_EQ(c.lane, lane) << std::hex << c.ifh;
      EXPECT_EQ(c.is_dsp, is_dsp) << std::hex << c.ifh;
    }
  }
  uint32_t k, ctrl, port;
  uint8_t lane;
  EXPECT_EQ(14, optics_get_ctrl_port_by_ifh(0xabc, &k, &ctrl, &port, &lane, nullptr));
  EXPECT_EQ("Retrieve of controller and port failed for Ifh 0xabc", last_line("optics_err"));
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0x501, &k, &ctrl, &port, &lane, nullptr));
  const auto err = optest::trace_lines("optics_err");
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ("Invalid breakout type", err[err.size() - 2]);
  EXPECT_EQ("Failed to get number of lanes for port 11 ifh 0x501", err.back());
  EXPECT_EQ(0, optics_get_ctrl_port_by_ifh(0x300, &k, &ctrl, &port, &lane, nullptr));  // is_dsp may be NULL
}

TEST_F(IfhLookupTest, BadArgumentsAreRefused) {
  uint32_t k, ctrl, port;
  uint8_t lane;
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0, &k, &ctrl, &port, &lane, nullptr));
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0x100, nullptr, &ctrl, &port, &lane, nullptr));
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0x100, &k, nullptr, &port, &lane, nullptr));
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0x100, &k, &ctrl, nullptr, &lane, nullptr));
  EXPECT_EQ(22, optics_get_ctrl_port_by_ifh(0x100, &k, &ctrl, &port, nullptr, nullptr));
  EXPECT_EQ("Invalid i/p params in retrieve hw info cb fn", last_line("optics_err"));
}

TEST_F(IfhLookupTest, CorruptCountsAreBoundedWithoutWritingTheRecords) {
  optics_card_ctx &c = ctx_->card[2];
  c.num_controllers = 40;
  c.ctrl_order[0] = 200;  // no such controller: skipped
  c.controller[1].num_ports = 250;  // runs past the 104 records
  c.controller[1].optics[103].ifh_count = 200;
  c.controller[1].optics[103].ifhandles[8] = 0xa08;
  c.ctrl_order[5] = 1;
  uint32_t k, ctrl, port;
  uint8_t lane;
  EXPECT_EQ(0, optics_get_ctrl_port_by_ifh(0xa08, &k, &ctrl, &port, &lane, nullptr));
  EXPECT_EQ(1u, ctrl);
  EXPECT_EQ(103u, port);
  EXPECT_EQ(7u, lane);
  EXPECT_EQ(40, c.num_controllers);  // read, never written
  EXPECT_EQ(0, optics_get_ctrl_port_by_ifh(0x702, &k, &ctrl, &port, &lane, nullptr));
}

// Lookups remember where a handle was found; the records stay the truth when handles move, ports leave the
// controller's range, the walk order changes or the records are reset.
TEST_F(IfhLookupTest, RememberedHandlesFollowTheRecords) {
  uint32_t k = 0, ctrl = 0, port = 0;
  uint8_t lane = 0, is_dsp = 0;
  auto where = [&](uint32_t ifh) {
    const int rc = optics_get_ctrl_port_by_ifh(ifh, &k, &ctrl, &port, &lane, &is_dsp);
    return rc != 0 ? std::to_string(rc) : std::to_string(k) + "/" + std::to_string(ctrl) + "/" +
                                               std::to_string(port) + "/" + std::to_string(lane);
  };
  ASSERT_EQ("2/1/6/2", where(0x103));
  ASSERT_EQ("2/1/9/255", where(0x301));
  Optics_Ctrl_ctx &c1 = ctx_->card[2].controller[1];
  // The lane handle moves to another port and another index.
  c1.optics[6].ifhandles[3] = 0;
  c1.optics[8].ifh_count = 3;
  c1.optics[8].ifhandles[2] = 0x103;
  EXPECT_EQ("2/1/8/1", where(0x103));
  // The handle's port falls out of the controller's range.
  c1.num_ports = 5;  // ports 4..8
  EXPECT_EQ("14", where(0x301));
  c1.num_ports = 8;
  EXPECT_EQ("2/1/9/255", where(0x301));
  // A handle count shrinks below the remembered index.
  c1.optics[8].ifh_count = 2;
  EXPECT_EQ("14", where(0x103));
  // The controller leaves the walk.
  ctx_->card[2].num_controllers = 1;
  ctx_->card[2].ctrl_order[0] = 0;
  EXPECT_EQ("14", where(0x301));
  EXPECT_EQ("2/0/1/4", where(0x702));
  // The handle's port now holds a CoherentDSP handle of that value.
  ctx_->card[2].controller[0].optics[1].dsp_cfg = &dsp9_;
  dsp9_.dsp_ifhandle = 0x702;
  EXPECT_EQ("2/0/1/255", where(0x702));
  EXPECT_EQ(1, is_dsp);
  // Every record reset: nothing is found any more.
  optics_driver_ctx_reset_records();
  EXPECT_EQ("14", where(0x702));
  EXPECT_EQ("14", where(0x100));
}

TEST_F(LookupTest, HardwareInfoTextIsPrintableInThePosixLocale) {
  struct Case {
    const char *s;
    int want;
    const char *trace;  // nullptr: none
  } cases[] = {
      {"ABC 1", 1, nullptr},
      {" ~!Zz09", 1, nullptr},
      {"AB\tC", 0, "Optics hw info field is not printable pos = 2, val = \t"},
      {"\x7f", 0, "Optics hw info field is not printable pos = 0, val = \x7f"},
      {"ok\x80", 0, "Optics hw info field is not printable pos = 2, val = \x80"},
      {"A\rB", 0, "Optics hw info field is not printable pos = 1, val = \r"},
      {"", 0, nullptr},
      {nullptr, 0, nullptr},
  };
  for (const Case &c : cases) {
    const size_t before = ctrace_ctl_line_count("optics_err");
    EXPECT_EQ(c.want, optics_hw_info_str_is_printable(c.s)) << (c.s ? c.s : "(null)");
    if (c.trace == nullptr) {
      EXPECT_EQ(before, ctrace_ctl_line_count("optics_err"));
    } else {
      EXPECT_EQ(c.trace, last_line("optics_err"));
    }
  }
}

TEST_F(LookupTest, CoherentTypesAndStartUpFlags) {
  for (uint32_t t : {0u, 206u, 207u, 208u, 209u, 219u, 220u, 221u, 207u + 256u}) {
    EXPECT_EQ(t == 207 ? 1 : 0, optics_is_coh_type_207(t)) << t;
    EXPECT_EQ(t == 208 ? 1 : 0, optics_is_coh_type_208(t)) << t;
    EXPECT_EQ(t == 220 ? 1 : 0, optics_is_coh_type_220(t)) << t;
  }
  optics_set_first_ctrl_init_pending();
  EXPECT_EQ(1, first_ctrl_init_pending);
  EXPECT_EQ(0, replay_in_progress);
  optics_set_replay_in_progress();
  EXPECT_EQ(1, replay_in_progress);
}

}  // namespace
