// Request server: the port and controller requests over the simulated card, their replies as clients decode
// them, and who may ask what.
#include <cstring>

#include <algorithm>
#include <functional>
#include <utility>

#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "srv_fixture.h"

namespace srvtest {
namespace {

using RequestTest = SrvTest;

// Insertions and removals as the insertion handling saw them, from its trace: the port, inserted or not, and the
// kind the handler ran (-1: a port with insertion events disabled only marked itself).
struct OirSeen {
  uint32_t port, inserted;
  int kind;
};
std::vector<OirSeen> oir_seen() {
  std::vector<OirSeen> out;
  for (const std::string &l : optest::trace_lines("optics")) {
    char what[16] = {}, loc[32] = {};
    int kind = 0;
    unsigned from_config = 0, ctrl = 0, port = 0;
    if (sscanf(l.c_str(), "Optics OIR %15[a-z], port %31[0-9/], SIM-OIR %d from ClI %u", what, loc, &kind,
               &from_config) == 4) {
      const char *last = strrchr(loc, '/');
      out.push_back({(uint32_t)strtoul(last != nullptr ? last + 1 : loc, nullptr, 10),
                     strcmp(what, "inserted") == 0 ? 1u : 0u, kind});
    } else if (sscanf(l.c_str(), "Ctrl %u Port %u :Spurious %15[A-Za-z] event during oir disable", &ctrl, &port,
                      what) == 3 ||
               sscanf(l.c_str(), "Ctrl %u Port %u :%15[A-Za-z] event during oir disable", &ctrl, &port, what) == 3) {
      out.push_back({port, strcmp(what, "Insert") == 0 ? 1u : 0u, -1});
    }
  }
  return out;
}

vexl_read_reg read_req(uint32_t port, uint32_t bytes, uint32_t offset = 0) {
  vexl_read_reg r{};
  vexl_read_reg_set_reg_addr1(&r, offset);
  vexl_read_reg_set_num_bytes(&r, bytes);
  vexl_read_reg_set_reg_addr2(&r, 0);
  vexl_read_reg_set_optics_num(&r, port);
  vexl_read_reg_set_controller_num(&r, 0);
  return r;
}

TEST_F(RequestTest, ARegisterReadAnswersTheModulesBytes) {
  start();
  const uint32_t c = connect();
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, read_req(1, 16, 128),
                    vexl_read_reg_encode_ext));
  auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, vexl_resp_read_reg_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.rec.rc);
  ASSERT_EQ(16u, r.rec.data_len);
  uint8_t direct[16] = {};
  auto read = optics_pd_port_op_module_reg_read(port(0, 1)->pd_port_ops);
  ASSERT_EQ(0, read(optics_pd_key(card(), 0), 1, 128, 0, 16, direct, 0));
  EXPECT_EQ(0, memcmp(direct, r.rec.data, 16));
  EXPECT_EQ(0xffu, r.rec.vexl_present[0]);  // all eight fields
  // The largest read a client may ask reaches the module and comes back whole.
  const size_t reads = calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_READ);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, read_req(1, 16384), vexl_read_reg_encode_ext));
  r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, vexl_resp_read_reg_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(16384u, r.rec.data_len);
  EXPECT_EQ(reads + 1, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_READ));
}

TEST_F(RequestTest, RegisterReadRefusals) {
  struct Case {
    const char *name;
    vexl_read_reg req;
    uint32_t rc;
    bool data;
    const char *trace;
  };
  vexl_read_reg card8 = read_req(1, 4);
  vexl_read_reg_set_card_num(&card8, 8);
  vexl_read_reg ctrl16 = read_req(1, 4);
  ctrl16.controller_num = 16;
  const Case cases[] = {
      {"no bytes", read_req(1, 0), 22, false, "Optics srv : Invalidbytes request. bytes = 0"},
      {"more than 16 KiB", read_req(1, 16385), 22, false, "Optics srv : Invalidbytes request. bytes = 16385"},
      {"4 GiB", read_req(1, 0xffffffffu), 22, false, "Optics srv : Invalidbytes request. bytes = -1"},
      {"card 8", card8, 14, false, "Optics srv : Invalid card/slot number 8"},
      {"controller 16", ctrl16, 22, false, "Optics srv : Invalid controller number 16 "},
      {"port outside", read_req(4, 4), 22, false, "Optics srv : Invalid optics number 4 "},
  };
  start();
  const uint32_t c = connect();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, k.req, vexl_read_reg_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, vexl_resp_read_reg_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rc, r.rec.rc);
    EXPECT_EQ(k.data, vexl_has(r.rec.vexl_present, vexl_resp_read_reg__bit_data) != 0);
    EXPECT_TRUE(optest::has_trace_line("optics_err", k.trace));
  }
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_READ));
}

TEST_F(RequestTest, AFailedReadStillReturnsTheZeroedBuffer) {
  start();
  const uint32_t c = connect();
  port(0, 2)->state = OPTICS_STATE_PRESENT_INIT;
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_READ), HOSTOS_CARD_KEY(0, 2), 5, 0,
                       1);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, read_req(2, 8), vexl_read_reg_encode_ext));
  auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, vexl_resp_read_reg_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(5u, r.rec.rc);
  ASSERT_EQ(8u, r.rec.data_len);
  for (uint64_t i = 0; i < r.rec.data_len; ++i) EXPECT_EQ(0u, r.rec.data[i]);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Optics Read register request failed. rc 0x5 "));
}

TEST_F(RequestTest, AnAbsentModuleIsNotReadOrWritten) {
  start();
  const uint32_t c = connect();
  port(0, 1)->state = OPTICS_STATE_NO_MODULE;
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, read_req(1, 4), vexl_read_reg_encode_ext));
  EXPECT_EQ(22u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_read_reg, vexl_resp_read_reg_decode_ext).rec.rc);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Requested optics is not available"));
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_READ));
}

vexl_write_reg write_req(uint32_t port, uint64_t bitmap, std::vector<uint8_t> &data, uint32_t bytes) {
  vexl_write_reg w{};
  vexl_write_reg_set_reg_addr1(&w, 100);
  vexl_write_reg_set_num_bytes(&w, bytes);
  vexl_write_reg_set_data(&w, data.data(), data.size());
  vexl_write_reg_set_reg_addr2(&w, 0);
  vexl_write_reg_set_optics_num(&w, port);
  vexl_write_reg_set_controller_num(&w, 0);
  vexl_write_reg_set_optics_bitmap(&w, bitmap);
  return w;
}

TEST_F(RequestTest, RegisterWritesToOnePortOrToTheSelectedPresentPorts) {
  struct Case {
    const char *name;
    uint32_t port;
    uint64_t bitmap;
    uint32_t bytes;
    std::vector<int> absent;                   // ports emptied first
    std::vector<std::pair<int, int>> failing;  // ports whose write fails, with the code
    uint32_t rc;
    uint32_t optics_num;
    std::vector<int> written;
  };
  const Case cases[] = {
      {"single port", 2, 0, 2, {}, {}, 0, 2, {2}},
      {"two of four", 0, 0x5, 2, {}, {}, 0, 4, {0, 2}},
      {"all ones, one empty", 0, ~0ull, 2, {1}, {}, 0, 4, {0, 2, 3}},
      {"only empty ports", 0, 0x6, 2, {1, 2}, {}, 0, 4, {}},
      {"one failing port", 0, 0xf, 2, {}, {{2, 5}}, 5, 4, {0, 1, 2, 3}},
      // Every worker runs; the reply takes the lowest failing port's code, whatever the order they end in.
      {"two failing ports", 0, 0xf, 2, {}, {{3, 5}, {1, 7}}, 7, 4, {0, 1, 2, 3}},
      {"bytes beyond the data", 2, 0, 3, {}, {}, 22, 2, {}},
      {"absent single port", 3, 0, 2, {3}, {}, 22, 3, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    start();
    const uint32_t c = connect();
    for (int q : k.absent) port(0, q)->state = OPTICS_STATE_NO_MODULE;
    for (const auto &[q, code] : k.failing)
      hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_WRITE), HOSTOS_CARD_KEY(0, q),
                           code, 0, 1);
    std::vector<uint8_t> data{0xa5, 0x5a};
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_write_reg, write_req(k.port, k.bitmap, data, k.bytes),
                      vexl_write_reg_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_write_reg, vexl_resp_write_reg_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rc, r.rec.rc);
    EXPECT_EQ(k.optics_num, r.rec.optics_num);
    EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_resp_write_reg__bit_controller_num));
    for (int q = 0; q < 4; ++q) {
      const bool w = std::find(k.written.begin(), k.written.end(), q) != k.written.end();
      EXPECT_EQ(w ? 1u : 0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_WRITE, 0, q)) << "port " << q;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(RequestTest, TheWrittenBytesReachTheModule) {
  start();
  const uint32_t c = connect();
  std::vector<uint8_t> data{0x12, 0x34};
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_write_reg, write_req(0, 0x3, data, 2), vexl_write_reg_encode_ext));
  for (uint32_t q : {0u, 1u}) {
    uint8_t back[2] = {};
    auto read = optics_pd_port_op_module_reg_read(port(0, q)->pd_port_ops);
    ASSERT_EQ(0, read(optics_pd_key(card(), 0), q, 100, 0, 2, back, 0));
    EXPECT_EQ(0x12, back[0]);
    EXPECT_EQ(0x34, back[1]);
  }
}

TEST_F(RequestTest, ADomReplyAlwaysCarries16384Bytes) {
  start();
  const uint32_t c = connect();
  for (uint32_t q : {1u, 3u}) {
    SCOPED_TRACE(q);
    if (q == 3) port(0, 3)->state = OPTICS_STATE_NO_MODULE;
    vexl_dom d{};
    vexl_dom_set_optics_num(&d, q);
    vexl_dom_set_controller_num(&d, 0);
    vexl_dom_set_dom_arg(&d, 0x1234);
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_dom, d, vexl_dom_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_dom, vexl_resp_dom_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(16384u, r.rec.dom_data_len);
    EXPECT_EQ(q == 1 ? 0u : 22u, r.rec.rc);
    EXPECT_EQ(0x1fu, r.rec.vexl_present[0] & 0x1fu);
  }
}

vexl_oir oir_req(uint32_t port, uint64_t action, uint32_t speed = 0) {
  vexl_oir o{};
  vexl_oir_set_optics_num(&o, port);
  vexl_oir_set_controller_num(&o, 0);
  vexl_oir_set_oir_action(&o, action);
  vexl_oir_set_speed_gbps(&o, speed);
  return o;
}

TEST_F(RequestTest, OirRequestsGoThroughTheGateWhenTheModuleStateAllowsThem) {
  struct Case {
    const char *name;
    vexl_oir req;
    uint32_t state;
    uint8_t oir_disabled;
    uint32_t rc;
    int gate_kind;  // -1: the gate is not called
  };
  vexl_oir card8 = oir_req(1, 1);
  vexl_oir_set_card_num(&card8, 8);
  const Case cases[] = {
      {"insert into occupied", oir_req(1, 1), OPTICS_STATE_PRESENT, 0, 22, -1},
      {"insert into occupied, OIR disabled", oir_req(1, 1), OPTICS_STATE_PRESENT, 1, 0, 1},
      {"insert into empty", oir_req(1, 1), OPTICS_STATE_NO_MODULE, 0, 0, 1},
      {"remove from empty", oir_req(1, 0), OPTICS_STATE_NO_MODULE, 0, 22, -1},
      {"remove present", oir_req(1, 0), OPTICS_STATE_PRESENT, 0, 0, 1},
      {"speed change", oir_req(1, 2, 25), OPTICS_STATE_PRESENT, 0, 0, 2},
      {"card 8", card8, OPTICS_STATE_NO_MODULE, 0, 22, -1},
      {"port outside", oir_req(9, 1), OPTICS_STATE_NO_MODULE, 0, 22, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    start();
    const uint32_t c = connect();
    port(0, 1)->state = k.state;
    port(0, 1)->oir_disabled = k.oir_disabled;
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_oir, k.req, vexl_oir_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_optics_oir, vexl_resp_oir_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rc, r.rec.rc);
    const auto g = oir_seen();
    if (k.gate_kind < 0) {
      EXPECT_TRUE(g.empty());
    } else {
      ASSERT_EQ(1u, g.size());
      EXPECT_EQ(1u, g[0].port);
      EXPECT_EQ(k.gate_kind == 2 ? 1u : (uint32_t)k.req.oir_action, g[0].inserted);
      EXPECT_EQ(k.oir_disabled != 0 ? -1 : k.gate_kind, g[0].kind);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(RequestTest, AFailingGateIsTheOirAnswer) {
  start();
  const uint32_t c = connect();
  port(0, 1)->state = OPTICS_STATE_NO_MODULE;
  // The module's type cannot be read: the insertion fails with the platform's code.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE), HOSTOS_CTL_ANY, 16, 0, 1);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_oir, oir_req(1, 1), vexl_oir_encode_ext));
  EXPECT_EQ(16u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_oir, vexl_resp_oir_decode_ext).rec.rc);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Optics OIR on port 1 insertion 1 failed. rc 0x10"));
}

vexl_optics_simulate_oir sim_req(uint32_t ctrl, uint32_t port, uint32_t insert, char *pid) {
  vexl_optics_simulate_oir s{};
  vexl_optics_simulate_oir_set_optics_num(&s, port);
  vexl_optics_simulate_oir_set_controller_num(&s, ctrl);
  vexl_optics_simulate_oir_set_card_num(&s, 0);
  vexl_optics_simulate_oir_set_insert(&s, insert);
  vexl_optics_simulate_oir_set_speed_chg(&s, 0);
  vexl_optics_simulate_oir_set_pid(&s, pid);
  return s;
}

TEST_F(RequestTest, SimulatedInsertionAndRemovalCallTheHandlerDirectly) {
  char pid[] = "QSFP-100G-SR4-SIMULATED-LONG";  // longer than the 20 bytes kept
  struct Case {
    const char *name;
    uint32_t ctrl, port, insert;
    bool null_sim_op;
    uint32_t rc;
    size_t handler_calls;
  };
  const Case cases[] = {
      {"insert", 0, 1, 1, false, 0, 1},
      {"remove", 0, 1, 0, false, 0, 1},
      {"insert without simulation", 0, 1, 1, true, 95, 0},
      {"remove without simulation", 0, 1, 0, true, 0, 1},
      {"controller 16", 16, 1, 1, false, 22, 0},
      {"port outside", 0, 7, 1, false, 22, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (k.null_sim_op) hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SIMULATE_PRESENCE_RSIP, -1, -1);
    start();
    const uint32_t c = connect();
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_simulate_optics_oir, sim_req(k.ctrl, k.port, k.insert, pid),
                      vexl_optics_simulate_oir_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_simulate_optics_oir, vexl_optics_simulate_resp_oir_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rc, r.rec.rc);
    const auto h = oir_seen();
    EXPECT_EQ(k.handler_calls, h.size());
    if (!h.empty()) {
      EXPECT_EQ(k.insert, h[0].inserted);
      EXPECT_EQ(1, h[0].kind) << "a simulated event, straight to the handler";
    }
    const size_t sims = calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SIMULATE_PRESENCE_RSIP, 0, 1);
    EXPECT_EQ(k.null_sim_op || k.rc == 22 ? 0u : 1u, sims);
    if (k.rc == 0 && !k.null_sim_op) {
      hostos_card_port_info info{};
      ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &info));
      EXPECT_EQ(k.insert, info.present);
    }
    if (k.insert == 1 && k.ctrl == 0 && k.port == 1) {  // the product id is cut to 20 bytes
      EXPECT_TRUE(optest::has_trace_line("optics", "R/S/I/P 0/0/0/1 insert 1 pid QSFP-100G-SR4-SIMUL"));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(RequestTest, ModuleActionsReachThePlatformOnlyForAPresentModule) {
  start();
  const uint32_t c = connect();
  vexl_qsfp_reset reset{};
  vexl_qsfp_reset_set_optics_num(&reset, 2);
  vexl_qsfp_reset_set_controller_num(&reset, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, reset, vexl_qsfp_reset_encode_ext));
  EXPECT_EQ(0u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, vexl_resp_qsfp_reset_decode_ext).rec.rc);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &info));
  EXPECT_EQ(1u, info.resets);

  vexl_qsfp_tx_disable tx{};
  vexl_qsfp_tx_disable_set_optics_num(&tx, 2);
  vexl_qsfp_tx_disable_set_controller_num(&tx, 0);
  vexl_qsfp_tx_disable_set_tx_disable(&tx, 1);
  vexl_qsfp_tx_disable_set_tx_param(&tx, 0xf);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_tx_disable, tx, vexl_qsfp_tx_disable_encode_ext));
  EXPECT_EQ(0u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_tx_disable, vexl_resp_qsfp_tx_disable_decode_ext).rec.rc);
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TX_DISABLE, 0, 2));

  vexl_upgrade_en up{};
  vexl_upgrade_en_set_optics_num(&up, 2);
  vexl_upgrade_en_set_controller_num(&up, 0);
  vexl_upgrade_en_set_enable(&up, 1ull << 40);  // any non-zero value sets the flag
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_upgrade_en, up, vexl_upgrade_en_encode_ext));
  EXPECT_EQ(1u, port(0, 2)->fw_upgrade_in_progress);
  vexl_upgrade_en_set_enable(&up, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_upgrade_en, up, vexl_upgrade_en_encode_ext));
  EXPECT_EQ(0u, port(0, 2)->fw_upgrade_in_progress);

  port(0, 2)->state = OPTICS_STATE_NO_MODULE;
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, reset, vexl_qsfp_reset_encode_ext));
  EXPECT_EQ(22u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, vexl_resp_qsfp_reset_decode_ext).rec.rc);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Requested action on optics is not possible"));
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &info));
  EXPECT_EQ(1u, info.resets);
}

TEST_F(RequestTest, AResetWithoutThePlatformOperationAnswers95) {
  hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_RESET, -1, -1);
  start();
  const uint32_t c = connect();
  vexl_qsfp_reset reset{};
  vexl_qsfp_reset_set_optics_num(&reset, 0);
  vexl_qsfp_reset_set_controller_num(&reset, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, reset, vexl_qsfp_reset_encode_ext));
  EXPECT_EQ(95u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, vexl_resp_qsfp_reset_decode_ext).rec.rc);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : OpticsQSFP reset on port 0 failed. rc 0x5f "));
}

TEST_F(RequestTest, CopperRegistersAreWrittenAndReadBack) {
  start();
  const uint32_t c = connect();
  vexl_kestrum_write_reg w{};
  vexl_kestrum_write_reg_set_reg(&w, 9);
  vexl_kestrum_write_reg_set_value(&w, 0x1beef);  // 16 bits used
  vexl_kestrum_write_reg_set_optics_num(&w, 3);
  vexl_kestrum_write_reg_set_controller_num(&w, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_write_reg, w, vexl_kestrum_write_reg_encode_ext));
  auto wr = last(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_write_reg, vexl_resp_kestrum_write_reg_decode_ext);
  ASSERT_EQ(0, wr.rc);
  EXPECT_EQ(0u, wr.rec.rc);
  EXPECT_FALSE(vexl_has(wr.rec.vexl_present, vexl_resp_kestrum_write_reg__bit_controller_num));
  vexl_kestrum_read_reg r{};
  vexl_kestrum_read_reg_set_reg(&r, 9);
  vexl_kestrum_read_reg_set_optics_num(&r, 3);
  vexl_kestrum_read_reg_set_controller_num(&r, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_read_reg, r, vexl_kestrum_read_reg_encode_ext));
  auto rd = last(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_read_reg, vexl_resp_kestrum_read_reg_decode_ext);
  ASSERT_EQ(0, rd.rc);
  EXPECT_EQ(0xbeefu, rd.rec.value);
  EXPECT_EQ(0x3fu, rd.rec.vexl_present[0] & 0x3fu);
  vexl_kestrum_read_reg_set_controller_num(&r, 16);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_read_reg, r, vexl_kestrum_read_reg_encode_ext));
  EXPECT_EQ(22u, last(c, HOSTOS_OPTICS_SRV_REQ_optics_kestrum_read_reg, vexl_resp_kestrum_read_reg_decode_ext).rec.rc);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv Kestrum: Invalid controller number 16 "));
}

TEST_F(RequestTest, PortEnableEchoesOnlyTheFieldsItCarried) {
  start();
  const uint32_t c = connect();
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_port_enable, vexl_port_enable{}, vexl_port_enable_encode_ext));
  auto r = last(c, HOSTOS_OPTICS_SRV_REQ_port_enable, vexl_port_enable_resp_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(1u << vexl_port_enable_resp__bit_rc, r.rec.vexl_present[0]);
  EXPECT_EQ(0u, r.rec.rc);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ(0u, info.admin_state);
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics srv : Optics port enable ctrl 0 port 0 disable lane bitmap 0x0"));

  struct Case {
    const char *name;
    uint32_t ctrl, port;
    uint32_t rc;
  };
  const Case cases[] = {{"enable port 2", 0, 2, 0}, {"controller 16", 16, 0, 14}, {"port 4 of 4", 0, 4, 14}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    vexl_port_enable e{};
    vexl_port_enable_set_controller_num(&e, k.ctrl);
    vexl_port_enable_set_optics_num(&e, k.port);
    vexl_port_enable_set_enable(&e, 1);
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_port_enable, e, vexl_port_enable_encode_ext));
    r = last(c, HOSTOS_OPTICS_SRV_REQ_port_enable, vexl_port_enable_resp_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rc, r.rec.rc);
    EXPECT_TRUE(vexl_has(r.rec.vexl_present, vexl_port_enable_resp__bit_enable));
    EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_port_enable_resp__bit_lane_bitmap));
    EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_port_enable_resp__bit_card_num));
  }
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &info));
  EXPECT_EQ(1u, info.admin_state);
}

TEST_F(RequestTest, RepeaterInitChecksItsPortAndAnswersWithoutAFieldWhenTheControllerHasNone) {
  struct Case {
    const char *name;
    uint32_t ctrl, port, direction;
    bool null_op;
    bool has_rc;
    uint32_t rc;
    uint64_t txrx;
  };
  const Case cases[] = {
      {"side 0", 0, 1, 0, false, true, 0, 1},
      {"side 1", 0, 1, 1, false, true, 0, 0},
      {"controller 16", 16, 1, 0, false, true, 22, 0},
      {"port outside", 0, 8, 0, false, true, 22, 0},
      {"no operation", 0, 1, 0, true, false, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (k.null_op) hostos_card_null_op(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_REPEATER_INIT, -1, -1);
    start();
    const uint32_t c = connect();
    vexl_repeater_init req{};
    vexl_repeater_init_set_controller_num(&req, k.ctrl);
    vexl_repeater_init_set_direction(&req, k.direction);
    vexl_repeater_init_set_port_num(&req, k.port);
    ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_repeater_init, req, vexl_repeater_init_encode_ext));
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_repeater_init, vexl_repeater_init_resp_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.has_rc, vexl_has(r.rec.vexl_present, vexl_repeater_init_resp__bit_rc) != 0);
    if (k.has_rc) {
      EXPECT_EQ(k.rc, r.rec.rc);
    }
    const size_t n = calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_REPEATER_INIT);
    EXPECT_EQ(k.rc == 0 && !k.null_op ? 1u : 0u, n);
    TearDown();
    SetUp();
  }
}

// A request of each kind for port 1 of controller 0, for the tables over every handler.
struct AnyRequest {
  const char *name;
  int kind;
  bool port_control;
  std::function<std::vector<uint8_t>(uint32_t card)> bytes;  // card 0xffffffff: no card field
  std::function<uint32_t(const std::vector<uint8_t> &)> rc;  // the reply's result
};

constexpr uint32_t kNoCard = 0xffffffffu;

// Allocations of one decode, freed together.
std::vector<void *> g_decoded;
void *decode_alloc(uint64_t size, void *) {
  g_decoded.push_back(calloc(1, size == 0 ? 1 : size));
  return g_decoded.back();
}

template <class Resp>
uint32_t rc_of(const std::vector<uint8_t> &b, int (*dec)(Resp *, const uint8_t *, uint64_t, vexl_alloc_fn, void *,
                                                            uint32_t),
               uint32_t Resp::*rc) {
  Resp r{};
  const uint32_t v = dec(&r, b.data(), b.size(), decode_alloc, nullptr, 0) == 0 ? r.*rc : ~0u;
  for (void *p : g_decoded) free(p);
  g_decoded.clear();
  return v;
}

std::vector<AnyRequest> every_request() {
  static std::vector<uint8_t> data{1, 2};
  static char pid[] = "PID";
  return {
      {"register read", HOSTOS_OPTICS_SRV_REQ_optics_read_reg, false,
       [](uint32_t card) {
         vexl_read_reg r = read_req(1, 2);
         if (card != kNoCard) vexl_read_reg_set_card_num(&r, card);
         return encode(r, vexl_read_reg_encode_ext);
       },
       [](const std::vector<uint8_t> &b) { return rc_of(b, vexl_resp_read_reg_decode_ext, &vexl_resp_read_reg::rc); }},
      {"register write", HOSTOS_OPTICS_SRV_REQ_optics_write_reg, true,
       [](uint32_t card) {
         vexl_write_reg w = write_req(1, 0, data, 2);
         if (card != kNoCard) vexl_write_reg_set_card_num(&w, card);
         return encode(w, vexl_write_reg_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_write_reg_decode_ext, &vexl_resp_write_reg::rc);
       }},
      {"DOM read", HOSTOS_OPTICS_SRV_REQ_optics_dom, false,
       [](uint32_t card) {
         vexl_dom d{};
         vexl_dom_set_optics_num(&d, 1);
         vexl_dom_set_controller_num(&d, 0);
         if (card != kNoCard) vexl_dom_set_card_num(&d, card);
         return encode(d, vexl_dom_encode_ext);
       },
       [](const std::vector<uint8_t> &b) { return rc_of(b, vexl_resp_dom_decode_ext, &vexl_resp_dom::rc); }},
      {"OIR", HOSTOS_OPTICS_SRV_REQ_optics_oir, true,
       [](uint32_t card) {
         vexl_oir o = oir_req(1, 0);
         if (card != kNoCard) vexl_oir_set_card_num(&o, card);
         return encode(o, vexl_oir_encode_ext);
       },
       [](const std::vector<uint8_t> &b) { return rc_of(b, vexl_resp_oir_decode_ext, &vexl_resp_oir::rc); }},
      {"simulated OIR", HOSTOS_OPTICS_SRV_REQ_simulate_optics_oir, true,
       [](uint32_t card) {
         vexl_optics_simulate_oir o = sim_req(0, 1, 0, pid);
         o.card_num = card == kNoCard ? 0 : card;
         return encode(o, vexl_optics_simulate_oir_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_optics_simulate_resp_oir_decode_ext, &vexl_optics_simulate_resp_oir::rc);
       }},
      {"upgrade enable", HOSTOS_OPTICS_SRV_REQ_optics_upgrade_en, true,
       [](uint32_t card) {
         vexl_upgrade_en u{};
         vexl_upgrade_en_set_optics_num(&u, 1);
         vexl_upgrade_en_set_controller_num(&u, 0);
         vexl_upgrade_en_set_enable(&u, 1);
         if (card != kNoCard) vexl_upgrade_en_set_card_num(&u, card);
         return encode(u, vexl_upgrade_en_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_upgrade_en_decode_ext, &vexl_resp_upgrade_en::rc);
       }},
      {"QSFP reset", HOSTOS_OPTICS_SRV_REQ_optics_qsfp_reset, true,
       [](uint32_t card) {
         vexl_qsfp_reset r{};
         vexl_qsfp_reset_set_optics_num(&r, 1);
         vexl_qsfp_reset_set_controller_num(&r, 0);
         if (card != kNoCard) vexl_qsfp_reset_set_card_num(&r, card);
         return encode(r, vexl_qsfp_reset_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_qsfp_reset_decode_ext, &vexl_resp_qsfp_reset::rc);
       }},
      {"transmitter disable", HOSTOS_OPTICS_SRV_REQ_optics_qsfp_tx_disable, true,
       [](uint32_t card) {
         vexl_qsfp_tx_disable t{};
         vexl_qsfp_tx_disable_set_optics_num(&t, 1);
         vexl_qsfp_tx_disable_set_controller_num(&t, 0);
         vexl_qsfp_tx_disable_set_tx_disable(&t, 1);
         if (card != kNoCard) vexl_qsfp_tx_disable_set_card_num(&t, card);
         return encode(t, vexl_qsfp_tx_disable_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_qsfp_tx_disable_decode_ext, &vexl_resp_qsfp_tx_disable::rc);
       }},
      {"copper register read", HOSTOS_OPTICS_SRV_REQ_optics_kestrum_read_reg, false,
       [](uint32_t card) {
         vexl_kestrum_read_reg r{};
         vexl_kestrum_read_reg_set_optics_num(&r, 1);
         vexl_kestrum_read_reg_set_controller_num(&r, 0);
         if (card != kNoCard) vexl_kestrum_read_reg_set_card_num(&r, card);
         return encode(r, vexl_kestrum_read_reg_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_kestrum_read_reg_decode_ext, &vexl_resp_kestrum_read_reg::rc);
       }},
      {"copper register write", HOSTOS_OPTICS_SRV_REQ_optics_kestrum_write_reg, true,
       [](uint32_t card) {
         vexl_kestrum_write_reg w{};
         vexl_kestrum_write_reg_set_optics_num(&w, 1);
         vexl_kestrum_write_reg_set_controller_num(&w, 0);
         vexl_kestrum_write_reg_set_value(&w, 7);
         if (card != kNoCard) vexl_kestrum_write_reg_set_card_num(&w, card);
         return encode(w, vexl_kestrum_write_reg_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_resp_kestrum_write_reg_decode_ext, &vexl_resp_kestrum_write_reg::rc);
       }},
      {"port enable", HOSTOS_OPTICS_SRV_REQ_port_enable, true,
       [](uint32_t card) {
         vexl_port_enable e{};
         vexl_port_enable_set_optics_num(&e, 1);
         vexl_port_enable_set_enable(&e, 1);
         if (card != kNoCard) vexl_port_enable_set_card_num(&e, card);
         return encode(e, vexl_port_enable_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_port_enable_resp_decode_ext, &vexl_port_enable_resp::rc);
       }},
      {"repeater init", HOSTOS_OPTICS_SRV_REQ_repeater_init, true,
       [](uint32_t card) {
         vexl_repeater_init r{};
         vexl_repeater_init_set_controller_num(&r, 0);
         vexl_repeater_init_set_port_num(&r, 1);
         if (card != kNoCard) vexl_repeater_init_set_card_num(&r, card);
         return encode(r, vexl_repeater_init_encode_ext);
       },
       [](const std::vector<uint8_t> &b) {
         return rc_of(b, vexl_repeater_init_resp_decode_ext, &vexl_repeater_init_resp::rc);
       }},
  };
}

// The encoded reply of the last message of the kind to the client.
std::vector<uint8_t> last_bytes(uint32_t client, int kind) {
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  for (size_t i = m.size(); i-- > 0;)
    if (m[i].client == client && m[i].kind == kind && m[i].is_reply) {
      std::vector<uint8_t> b(m[i].len);
      hostos_optics_srv_ctl_msg_bytes(i, b.data(), b.size());
      return b;
    }
  return {};
}

TEST_F(RequestTest, ARequesterThePolicyRefusesChangesNothingAndGetsResult1) {
  for (const AnyRequest &r : every_request()) {
    SCOPED_TRACE(r.name);
    start();
    port(0, 1)->state = OPTICS_STATE_PRESENT;
    const uint32_t refused = connect(OPTICS_SRV_SCOPE_NODE, refused_peer());
    const uint32_t ok = connect();
    const std::vector<uint8_t> b = r.bytes(kNoCard);
    ASSERT_EQ(0, hostos_optics_srv_ctl_request(refused, r.kind, b.data(), b.size(), nullptr));
    run();
    EXPECT_EQ(1u, r.rc(last_bytes(refused, r.kind)));
    EXPECT_EQ(0u, hostos_card_log_size());
    EXPECT_TRUE(oir_seen().empty());
    EXPECT_EQ(0u, port(0, 1)->fw_upgrade_in_progress);
    EXPECT_TRUE(traced("optics_err", std::string("Optics srv : ") + r.name + " refused for client"));
    ASSERT_EQ(0, hostos_optics_srv_ctl_request(ok, r.kind, b.data(), b.size(), nullptr));
    run();
    EXPECT_NE(1u, r.rc(last_bytes(ok, r.kind)));
    // An accepted port-control request names its requester; a read does not.
    EXPECT_EQ(r.port_control, traced("optics", std::string("Optics srv : ") + r.name + " by client"));
    TearDown();
    SetUp();
  }
}

TEST_F(RequestTest, ARootClientOffThePortControlListMayReadButNotControl) {
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.platform_uid", "777"));
  start();
  const uint32_t root = connect(OPTICS_SRV_SCOPE_NODE, peer_identity_t{PEER_LOCAL, 0, 55, 0});
  const uint32_t platform = connect(OPTICS_SRV_SCOPE_NODE, peer_identity_t{PEER_LOCAL, 777, 56, 0});
  for (const AnyRequest &r : every_request()) {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> b = r.bytes(kNoCard);
    for (uint32_t c : {root, platform}) {
      ASSERT_EQ(0, hostos_optics_srv_ctl_request(c, r.kind, b.data(), b.size(), nullptr));
      run();
    }
    EXPECT_EQ(r.port_control, r.rc(last_bytes(root, r.kind)) == 1u);
    EXPECT_NE(1u, r.rc(last_bytes(platform, r.kind)));
  }
}

TEST_F(RequestTest, ACardIndexOf8OrMoreIsRefusedByEveryHandler) {
  start();
  const uint32_t c = connect();
  for (uint32_t card : {8u, 255u}) {
    for (const AnyRequest &r : every_request()) {
      SCOPED_TRACE(std::string(r.name) + " card " + std::to_string(card));
      hostos_card_log_clear();
      const std::vector<uint8_t> b = r.bytes(card);
      ASSERT_EQ(0, hostos_optics_srv_ctl_request(c, r.kind, b.data(), b.size(), nullptr));
      run();
      EXPECT_EQ(r.kind == HOSTOS_OPTICS_SRV_REQ_optics_oir ? 22u : 14u, r.rc(last_bytes(c, r.kind)));
      EXPECT_EQ(0u, hostos_card_log_size());
    }
  }
}

}  // namespace
}  // namespace srvtest
