// The request server's debug and firmware commands (PHY, optics, furia debug, FPGA flash) through the server
// stand-in: the replies clients decode, what the simulated card and the neighbour code were asked, and the
// refusals of client names, sizes and peers.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_inventory.h"
#include "optics_servers.h"
#include "srv_fixture.h"

namespace srvtest {
namespace {

// Card 0 of slot 3: one controller of four ports with modules, two retimers.
std::string phy_card() {
  // The bounds used by the tests come from this text: ports 0 to 3 exist, so port 4 is the first
  // bad one, and phys=2 makes retimer 2 the first bad one. The slot number 3 reappears in the text
  // of the busy flash answer.
  return "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4 phys=2\nport 0 0-3 speed=100000000\n"
         "module 0 0-3 speed=100000000\n";
}

// Each helper encodes a request, sends it and decodes the last reply of that kind for the same
// client. The card is started by begin() and not by SetUp, since some tests must remove card
// operations, change settings or extend the card text first.
class CmdTest : public SrvTest {
 protected:
  void SetUp() override {
    SrvTest::SetUp();
    hostos_root_reset();
  }
  // The assertion leaves only this function, not the calling test; a test goes on after a failed
  // connect, with the failure recorded.
  void begin(const std::string &card = phy_card()) {
    start(card);
    client_ = connect();
    ASSERT_NE(0u, client_);
  }

  // One request of a kind from the client (the fixture's when 0), its reply decoded.
  template <class Req, class Resp>
  Decoded<Resp> ask(int kind, const Req &req,
                    uint64_t (*enc)(const Req *, uint8_t *, uint64_t, vexl_gather_entry *, uint32_t *, uint32_t),
                    int (*dec)(Resp *, const uint8_t *, uint64_t, vexl_alloc_fn, void *, uint32_t),
                    uint32_t client) {
    // Sending and reading back use the same client number, so a test with two connections compares
    // the answer of the one that asked.
    const uint32_t c = client != 0 ? client : client_;
    EXPECT_EQ(0, send(c, kind, req, enc));
    return last(c, kind, dec);
  }
  Decoded<vexl_phy_resp> phy(vexl_phy req, uint32_t client = 0) {
    return ask(HOSTOS_OPTICS_SRV_REQ_phy, req, vexl_phy_encode_ext, vexl_phy_resp_decode_ext, client);
  }
  Decoded<vexl_optics_resp> optics(vexl_optics req, uint32_t client = 0) {
    return ask(HOSTOS_OPTICS_SRV_REQ_optics, req, vexl_optics_encode_ext, vexl_optics_resp_decode_ext, client);
  }
  // Has no client parameter and sends as the fixture's client; a test that needs another peer for
  // this request has to call send() and last() itself.
  Decoded<vexl_furia_debug_resp> furia(vexl_furia_debug req) {
    return ask(HOSTOS_OPTICS_SRV_REQ_furia_debug, req, vexl_furia_debug_encode_ext,
               vexl_furia_debug_resp_decode_ext, 0);
  }
  Decoded<vexl_upgrade_device_done> flash(vexl_upgrade_device req, uint32_t client = 0) {
    return ask(HOSTOS_OPTICS_SRV_REQ_upgrade_device, req, vexl_upgrade_device_encode_ext,
               vexl_upgrade_device_done_decode_ext, client);
  }

  // Zero until begin() has connected, and zero is also the helpers' mark for "use the fixture's
  // client", so no request may be made before begin().
  uint32_t client_ = 0;
};

// Only command, controller and port are set. Value, size, page, offset and card number stay
// absent, and the server treats absence differently from zero: a write without a value is refused.
// The command text is not copied here, so callers pass literals.
vexl_phy phy_req(const char *cmd, uint32_t port = 0) {
  vexl_phy r{};
  vexl_phy_set_cmd(&r, const_cast<char *>(cmd));
  vexl_phy_set_controller_num(&r, 0);
  vexl_phy_set_port_num(&r, port);
  return r;
}

// The default port is 1, the one with_cdb() and the progress test prepare. The argument is sent
// with its strlen, hence without a terminator. The size field is set to 0 because CDB commands
// read it as the offset of their text in the reply.
vexl_optics optics_req(const char *cmd, uint32_t port = 1, const char *arg = nullptr) {
  vexl_optics r{};
  vexl_optics_set_cmd(&r, const_cast<char *>(cmd));
  vexl_optics_set_controller_num(&r, 0);
  vexl_optics_set_optics_num(&r, port);
  vexl_optics_set_size(&r, 0);
  if (arg != nullptr)
    vexl_optics_set_cmd_data(&r, reinterpret_cast<uint8_t *>(const_cast<char *>(arg)), strlen(arg));
  return r;
}

// Card number and file name are left absent; the tests that need them add them to the returned
// request.
vexl_upgrade_device flash_req(uint32_t device, uint32_t cmd) {
  vexl_upgrade_device u{};
  vexl_upgrade_device_set_device(&u, device);
  vexl_upgrade_device_set_cmd(&u, cmd);
  return u;
}

// Built from pointer and length, so the zero bytes that pad many replies are kept and can be
// compared, and data without a terminator is not overrun.
std::string text_of(const uint8_t *data, uint64_t len) {
  return std::string(reinterpret_cast<const char *>(data), len);
}

// A CDB engine standing for the module: the image names it was given, its answer and its message.
struct Engine {
  // One entry per engine call, in call order; the tests use its size to tell whether the engine
  // ran at all.
  std::vector<std::string> images;
  int rc = 0;
  std::string message;
};
// Global because the card takes a plain function pointer, which cannot carry a test's own state.
Engine g_engine;
int engine(uint32_t, uint32_t, void *record) {
  auto *cmd = static_cast<optics_fw_cdb_cmd *>(record);
  // A null name is recorded as "(none)", as a std::string must not be built from a null pointer.
  g_engine.images.push_back(cmd->image_name != nullptr ? cmd->image_name : "(none)");
  // With an empty message the caller's buffer and length stay untouched, which is how the tests
  // get the server's own success and failure texts.
  if (!g_engine.message.empty() && cmd->msg != nullptr && cmd->msg_len != nullptr) {
    snprintf(cmd->msg, cmd->msg_size, "%s", g_engine.message.c_str());
    *cmd->msg_len = (uint32_t)g_engine.message.size();
  }
  return g_engine.rc;
}

// Port 1 answers CDB commands through the test's engine.
void with_cdb(optics_ctx *p) {
  // Starts each use with no recorded images, result 0 and no message. The operation must also be
  // put into the port's table: without it the server answers "Feature not implemented", as
  // OpticsShortAnswers checks.
  g_engine = Engine{};
  hostos_card_set_cdb_engine(engine);
  p->pd_port_ops[OPTICS_PD_OP_CDB_CMD] = hostos_card_fw_op(OPTICS_PD_OP_CDB_CMD);
}

// ---- PHY command ----

TEST_F(CmdTest, PhyWriteThenReadAnswersTheRegisterWords) {
  begin();
  vexl_phy w = phy_req("write", 1);
  vexl_phy_set_offset(&w, 0x20);
  vexl_phy_set_page(&w, 3);
  vexl_phy_set_value(&w, 0xa5a5f00d);
  auto wr = phy(w);
  ASSERT_EQ(0, wr.rc);
  EXPECT_EQ(0u, wr.rec.rc);
  EXPECT_FALSE(vexl_has(wr.rec.vexl_present, vexl_phy_resp__bit_data)) << "a write carries no data";

  vexl_phy r = phy_req("read", 1);
  // The read starts one register before the written one: offsets 0x1f, 0x20 and 0x21 of page 3.
  // The value must therefore be the middle word, and the zeros around it show that the write
  // touched a single register.
  vexl_phy_set_offset(&r, 0x1f);
  vexl_phy_set_page(&r, 3);
  vexl_phy_set_size(&r, 3);
  // Card number 0 is sent with the read but not with the write. The two presence checks at the end
  // rely on this: the reply carries the field only when the request did, even though the value is
  // 0.
  vexl_phy_set_card_num(&r, 0);
  auto rd = phy(r);
  ASSERT_EQ(0, rd.rc);
  EXPECT_EQ(0u, rd.rec.rc);
  ASSERT_EQ(12u, rd.rec.data_len) << "size 3 is three 32-bit words";
  // Copied into an array because the reply data is a byte buffer with no promised alignment for
  // 32-bit access.
  uint32_t words[3];
  memcpy(words, rd.rec.data, sizeof words);
  EXPECT_EQ(0u, words[0]);
  EXPECT_EQ(0xa5a5f00du, words[1]);
  EXPECT_EQ(0u, words[2]);
  // The echoed fields: those the request carried.
  EXPECT_EQ(0x1fu, rd.rec.offset);
  EXPECT_EQ(3u, rd.rec.page);
  EXPECT_EQ(3u, rd.rec.size);
  EXPECT_EQ(1u, rd.rec.port_num);
  EXPECT_TRUE(vexl_has(rd.rec.vexl_present, vexl_phy_resp__bit_card_num));
  EXPECT_FALSE(vexl_has(wr.rec.vexl_present, vexl_phy_resp__bit_card_num));
}

TEST_F(CmdTest, PhyCommandAnswers) {
  // The data flag is checked through the presence bit, so an empty but present field would fail as
  // well.
  struct Case {
    const char *name;
    vexl_phy req;
    uint32_t rc;
    bool data;
  };
  vexl_phy no_value = phy_req("write");
  vexl_phy huge = phy_req("read");
  // 2^30 words of 4 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic; a bound check on such
  // a product would let the request through.
  vexl_phy_set_size(&huge, 1u << 30);
  vexl_phy too_big = phy_req("read");
  // One word more than fits: the 20 MiB buffer holds 5242880 words, and this asks for 5242881.
  vexl_phy_set_size(&too_big, OPTICS_SRV_DEBUG_BUF_SIZE / 4 + 1);
  vexl_phy ctrl16 = phy_req("init");
  // Assigned directly, since phy_req() has already marked the field as present.
  ctrl16.controller_num = 16;
  vexl_phy retimer2 = phy_req("init", 2);
  vexl_phy card8 = phy_req("init");
  vexl_phy_set_card_num(&card8, 8);
  // Built without phy_req() so that the command itself is absent; this gets 0, while an unknown
  // word gets 22.
  vexl_phy no_cmd{};
  vexl_phy_set_port_num(&no_cmd, 0);
  // Two refusal codes are kept apart: 22 for an unknown word, a missing value or a bad size, and
  // 14 for a controller, retimer or card number outside its range.
  const Case cases[] = {
      {"init", phy_req("init"), 0, false},
      {"delete", phy_req("delete", 1), 0, false},
      {"unknown word", phy_req("reboot"), 22, false},
      {"write without data", no_value, 22, false},
      {"read of 2^30 words", huge, 22, false},
      {"read beyond the debug buffer", too_big, 22, false},
      {"controller 16", ctrl16, 14, false},
      {"retimer 2 of 2", retimer2, 14, false},
      {"card 8", card8, 14, false},
      {"sensor update: the platform hook's answer", phy_req("sensor_update"), 0xffffffffu, false},
      {"no command: nothing done", no_cmd, 0, false},
  };
  begin();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = phy(c.req);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(c.rc, r.rec.rc);
    EXPECT_EQ(c.data, vexl_has(r.rec.vexl_present, vexl_phy_resp__bit_data));
  }
  EXPECT_TRUE(traced("optics_err", "Optics srv : Optics PHY debug handler not registered "));
  // The traces show index and limit being equal, 16 against 16 and 2 against 2, so these cases sit
  // exactly on the exclusive bound.
  EXPECT_TRUE(traced("optics_err", "Optics srv : slot 0 ctrl 16 >= # of ctrl(16)"));
  EXPECT_TRUE(traced("optics_err", "Optics srv : port 2 >= # of retimer(2)"));
}

TEST_F(CmdTest, PhyDebugAnswersThePlatformsOutputLength) {
  begin();
  vexl_phy d = phy_req("debug", 1);
  // The expected text is 12 bytes long, so a reply that merely echoed the requested 7 could not
  // pass.
  vexl_phy_set_size(&d, 7);
  auto r = phy(d);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.rec.rc);
  const std::string want = "PHY 1: down\n";
  EXPECT_EQ(want.size(), r.rec.size) << "field 2 is the output length, not the request's size";
  EXPECT_EQ(want, text_of(r.rec.data, r.rec.data_len));
}

TEST_F(CmdTest, MissingRetimerOperations) {
  struct Case {
    int op;
    const char *cmd;
    uint32_t rc;
  } cases[] = {{2, "init", 95}, {0, "read", 95}, {1, "write", 95}, {3, "delete", 95}, {4, "debug", 22}};
  // Operations are removed before begin() starts the card. The op numbers index the card's own
  // table and do not follow the order in which the commands are tried here.
  for (const Case &c : cases) hostos_card_null_op(HOSTOS_CARD_PHY_OP, c.op, 0, 0);
  begin();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmd);
    vexl_phy req = phy_req(c.cmd);
    // Value and size are set for every command, though only some use them. Otherwise the write
    // would be refused with 22 for its missing value, and the 95 of the missing operation would
    // not be seen.
    vexl_phy_set_value(&req, 1);
    vexl_phy_set_size(&req, 1);
    auto r = phy(req);
    EXPECT_EQ(c.rc, r.rec.rc);
    EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_phy_resp__bit_data));
  }
  EXPECT_TRUE(traced("optics_err", "Optics srv : Optics PHY Debug CMD: ctrl 0 port 0.  API not implemented by PD"));
}

// ---- optics command ----

TEST_F(CmdTest, OpticsShortAnswers) {
  struct Case {
    const char *name;
    vexl_optics req;
    uint32_t rc;
    const char *text;  // NULL: no data
    size_t len;
  };
  // Most texts are followed by this many zero bytes: "Feature not implemented" has 23 characters
  // and is answered with 23 + 200 = 223 bytes. Progress texts differ, as text and padding together
  // make 200, and the CohDsp refusal has no padding.
  const size_t pad = OPTICS_SRV_TEXT_PAD;
  // Both ports are outside 0 to 3, yet the codes differ: a plain debug request gets 14, while one
  // whose argument contains "port all" gets 34. TheArgumentIsSearchedOnlyWithinItsBytes uses this
  // difference to see whether an argument was recognised.
  vexl_optics far = optics_req("debug", 4);
  vexl_optics far_all = optics_req("debug", 9, "debug port all");
  vexl_optics ctrl16 = optics_req("debug");
  ctrl16.controller_num = 16;
  // The word "cdb_cmd" takes precedence: a command that also contains "fpd_fw_dl_prog" gets the
  // CDB refusal and not a progress text.
  const Case cases[] = {
      {"CDB download without the port's CDB operation", optics_req("cdb_cmd_fw_dl"), 0, "Feature not implemented",
       23 + pad},
      {"unknown CDB command", optics_req("cdb_cmd_fw_flash"), 22, "unknow cdb command", 18 + pad},
      {"both words: a CDB command", optics_req("cdb_cmd_fpd_fw_dl_prog"), 22, "unknow cdb command", 18 + pad},
      {"port out of range", far, 14, nullptr, 0},
      {"port out of range with port all", far_all, 34, nullptr, 0},
      {"controller 16", ctrl16, 14, nullptr, 0},
      {"invalid CohDsp request", optics_req("coh_dsp_cntrl_restart"), 22, "Invalid CohDsp debug request.", 29},
      {"CohDsp delete: the DSP code's answer, no data", optics_req("coh_dsp_cntrl_delete"), 22, nullptr, 0},
      {"progress without an upgrade", optics_req("fpd_fw_dl_prog"), 22, "Firmware upgrade completed/not running\n\n",
       pad},
      {"invalid progress request", optics_req("fpd_fw_status"), 22, "Firmware upgrade completed/not running\n\n", pad},
      {"unknown command", optics_req("reset"), 22, nullptr, 0},
  };
  begin();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = optics(c.req);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(c.rc, r.rec.rc);
    // No text means that the data field must be absent altogether; the remaining checks would read
    // data that was not sent.
    if (c.text == nullptr) {
      EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_optics_resp__bit_data));
      continue;
    }
    ASSERT_EQ(c.len, r.rec.data_len);
    EXPECT_EQ(c.len, r.rec.size) << "field 2 is the data length";
    const std::string data = text_of(r.rec.data, r.rec.data_len);
    EXPECT_EQ(0u, data.find(c.text));
    // Covers every byte behind the text. For the CohDsp refusal, whose length equals its text,
    // both sides are empty strings.
    EXPECT_EQ(std::string(c.len - strlen(c.text), '\0'), data.substr(strlen(c.text))) << "zero bytes after the text";
  }
  EXPECT_TRUE(traced("optics", "Optics srv : is_all 1"));
  EXPECT_TRUE(traced("optics_err", "Coherent DSP debug invalid request, port 1, ifhandle 0x0, is_create 0"))
      << "the delete reached the DSP code for the requested port";
}

TEST_F(CmdTest, DebugAllAppendsEveryPortsDump) {
  begin();
  // The port number and the argument act separately: the platform's output is for port 1, while
  // "debug all" adds the dumps of all four ports behind it.
  auto r = optics(optics_req("debug", 1, "debug all"));
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.rec.rc);
  const std::string data = text_of(r.rec.data, r.rec.data_len);
  EXPECT_EQ(data.size(), r.rec.size);
  EXPECT_EQ(0u, data.find("port 1 present 1")) << "the platform's output comes first";
  for (int p = 0; p < 4; ++p)
    EXPECT_NE(std::string::npos, data.find(" *** [Instance 0, port " + std::to_string(p) + "] data base dump *** "))
        << p;
  // Any dump at all depends on the argument: "datapath" adds the dump of the requested port, and a
  // debug request without an argument adds none.
  auto one = optics(optics_req("debug", 2, "datapath"));
  const std::string only = text_of(one.rec.data, one.rec.data_len);
  EXPECT_NE(std::string::npos, only.find("[Instance 0, port 2] data base dump"));
  EXPECT_EQ(std::string::npos, only.find("[Instance 0, port 1] data base dump")) << "the requested port alone";
  auto plain = optics(optics_req("debug", 2));
  EXPECT_EQ(std::string::npos, text_of(plain.rec.data, plain.rec.data_len).find("data base dump"));
}

// A platform output that leaves 100 bytes of the 20 MiB reply: the ports' dumps are appended only within the
// buffer, and the walk stops once it is full.
TEST_F(CmdTest, DebugAllStopsAtTheReplyBuffersBound) {
  // The heading of one port's dump alone takes 45 bytes, so 100 bytes hold two headings at most.
  // The heading of port 3, the fourth, cannot appear in full however short the dumps are.
  constexpr uint32_t kLeft = 100;
  // The enlarged output belongs to controller 0, port 1, which has to be the port asked for below;
  // otherwise the buffer would not be nearly full when the dumps are added.
  begin(phy_card() + "port 0 1 debug_dump_size=" + std::to_string(OPTICS_SRV_DEBUG_BUF_SIZE - kLeft) + "\n");
  auto r = optics(optics_req("debug", 1, "debug all"));
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.rec.rc);
  // Must be an assertion that stops the test: the tail below starts at this offset, and with a
  // shorter reply its unsigned length would wrap to a huge value.
  ASSERT_GE(r.rec.data_len, OPTICS_SRV_DEBUG_BUF_SIZE - kLeft);
  EXPECT_LE(r.rec.data_len, OPTICS_SRV_DEBUG_BUF_SIZE);
  EXPECT_EQ(r.rec.data_len, r.rec.size);
  const std::string tail = text_of(r.rec.data + (OPTICS_SRV_DEBUG_BUF_SIZE - kLeft),
                                   r.rec.data_len - (OPTICS_SRV_DEBUG_BUF_SIZE - kLeft));
  EXPECT_EQ(std::string::npos, tail.find("[Instance 0, port 3] data base dump")) << "no room left for the last port";
}

TEST_F(CmdTest, TheArgumentIsSearchedOnlyWithinItsBytes) {
  begin();
  // "port all" split by a NUL inside the received bytes: the search stops at the NUL.
  static const char arg[] = {'p', 'o', 'r', 't', '\0', ' ', 'a', 'l', 'l'};
  // Port 9 tells the outcomes apart: a recognised "port all" would give 34, and the expected 14
  // shows that the text behind the NUL was not joined to the text before it.
  vexl_optics req = optics_req("debug", 9);
  // Set here with sizeof, as optics_req() would measure the argument with strlen and send only the
  // 4 bytes before the NUL.
  vexl_optics_set_cmd_data(&req, reinterpret_cast<uint8_t *>(const_cast<char *>(arg)), sizeof arg);
  EXPECT_EQ(14u, optics(req).rec.rc);
  // Exactly the received bytes, without a terminator: no read beyond them (ASan).
  static const char tail[] = {'d', 'e', 'b', 'u', 'g', ' ', 'a', 'l', 'l'};
  // The last letter of "all" is the last byte sent, so finding the dump of port 3 proves that the
  // search covers the argument to its very end.
  vexl_optics all = optics_req("debug", 1);
  vexl_optics_set_cmd_data(&all, reinterpret_cast<uint8_t *>(const_cast<char *>(tail)), sizeof tail);
  auto r = optics(all);
  EXPECT_NE(std::string::npos, text_of(r.rec.data, r.rec.data_len).find("[Instance 0, port 3] data base dump"));
}

TEST_F(CmdTest, FanOffsetIsStoredByTheEnvironmentCode) {
  begin();
  // The environment code needs its per-slot state before it can store an offset, so the test
  // creates it and frees it again at the end.
  ASSERT_EQ(0, optics_env_lib_init(0, 0, 4, 0, 30));
  vexl_optics req = optics_req("fan_ctrl_temp_offset", 2);
  vexl_optics_set_offset(&req, 7);
  auto r = optics(req);
  EXPECT_EQ(0u, r.rec.rc);
  // "Fan temp offset set" has 19 characters, followed by the usual zero padding.
  EXPECT_EQ(19u + OPTICS_SRV_TEXT_PAD, r.rec.data_len);
  EXPECT_EQ(0u, text_of(r.rec.data, r.rec.data_len).find("Fan temp offset set"));
  const optics_env_ctx *env = optics_env_ctx_of(0);
  ASSERT_NE(nullptr, env);
  // The integer 7 of the request arrives as a float in the entry of port 2, the port that was
  // asked for; the reply text alone would not show where it went.
  EXPECT_EQ(7.0f, env->ctrl[0].ports[2].test_val);
  optics_env_port_buf_free(0, 0);
}

// The progress texts of the module's firmware upgrade, each in exactly 200 bytes.
TEST_F(CmdTest, FirmwareProgressTexts) {
  begin();
  optics_ctx *p = port(0, 1);
  // The operation is installed by hand, then fixed to report 40 for the download and 70 for the
  // commit. The download command shows 40 and 0, the commit command 0 and 70. The combined command
  // shows 100 and 70 during the commit, because the download must be over by then.
  p->pd_port_ops[OPTICS_PD_OP_FW_PROGRESS] = hostos_card_fw_op(OPTICS_PD_OP_FW_PROGRESS);
  hostos_card_fw_set_progress(0, 1, 40, 70);
  struct Case {
    const char *name;
    const char *cmd;
    uint32_t running, state;
    const char *err;  // the port's firmware status text
    uint32_t rc;
    const char *text;
  } cases[] = {
      {"download", "fpd_fw_dl_prog", 1, OPTICS_FW_DL_RUNNING, "", 0, "download::[40], commit::[0]\n"},
      {"commit", "fpd_fw_cmt_prog", 1, OPTICS_FW_CMT_RUNNING, "", 0, "download::[0], commit::[70]\n"},
      {"both, download done", "fpd_fw_dl_run_cmt_prog", 1, OPTICS_FW_CMT_RUNNING, "", 0,
       "download::[100], commit::[70]\n"},
      {"both, nothing running", "fpd_fw_dl_run_cmt_prog", 0, OPTICS_FW_IDLE, "", 22,
       "Firmware upgrade completed/not running\n\n"},
      {"a failed upgrade's text", "fpd_fw_dl_prog", 0, OPTICS_FW_IDLE, "Download failed: image CRC\n", 14,
       "Download failed: image CRC\n"},
      {"neither word", "fpd_fw_status", 1, OPTICS_FW_DL_RUNNING, "", 22, "Firmware upgrade completed/not running\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The state is written straight into the port, with no upgrade thread behind it. When nothing
    // runs, the stored error text decides the answer: a non-empty one is returned with 14, an
    // empty one gives the "completed/not running" text with 22.
    p->fw_upgrade_in_progress = c.running;
    p->fw_thread_id = c.running;
    p->fw_download_state = c.state;
    snprintf(p->fw_err_str, sizeof p->fw_err_str, "%s", c.err);
    auto r = optics(optics_req(c.cmd));
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(c.rc, r.rec.rc);
    ASSERT_EQ(OPTICS_SRV_TEXT_PAD, r.rec.data_len) << "exactly 200 bytes";
    EXPECT_EQ(OPTICS_SRV_TEXT_PAD, r.rec.size);
    const std::string data = text_of(r.rec.data, r.rec.data_len);
    // Compares the full 200 bytes: "download::[40], commit::[0]\n" has 28 characters, so 172 zero
    // bytes must follow.
    EXPECT_EQ(std::string(c.text) + std::string(OPTICS_SRV_TEXT_PAD - strlen(c.text), '\0'), data);
  }
  // Puts the port back to idle, so that the fixture's teardown does not meet an upgrade for which
  // no thread exists.
  p->fw_upgrade_in_progress = 0;
  p->fw_thread_id = 0;
  p->fw_download_state = OPTICS_FW_IDLE;
  p->fw_err_str[0] = '\0';
}

TEST_F(CmdTest, CdbCommandTextsAndTheClientsOffset) {
  begin();
  // Comes after begin(), because the port whose table it changes exists only once the card is
  // started.
  with_cdb(port(0, 1));
  struct Case {
    const char *name;
    int rc;
    const char *message;
    uint32_t offset;
    uint32_t want_rc;
    const char *text;
  } cases[] = {
      {"success without a message", 0, "", 0, 0, "FW Upgrade Trigger Success\n"},
      {"failure without a message", 5, "", 0, 5, "FW Upgrade Trigger Failed\n"},
      {"the platform's message", 0, "query: image A running\n", 0, 0, "query: image A running\n"},
      {"at an offset", 0, "", 100, 0, "FW Upgrade Trigger Success\n"},
      {"offset at the buffer's end", 0, "", OPTICS_SRV_FW_BUF_SIZE, 22, nullptr},
      {"offset 2^31", 0, "", 0x80000000u, 22, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_engine.rc = c.rc;
    g_engine.message = c.message;
    vexl_optics q = optics_req("cdb_cmd_query");
    // For CDB commands the request's size field is the position at which the answer is written. An
    // offset equal to the buffer size leaves no room and is refused with 22, as is 2^31, which
    // would be negative as a signed 32-bit number.
    vexl_optics_set_size(&q, c.offset);
    auto r = optics(q);
    EXPECT_EQ(c.want_rc, r.rec.rc);
    if (c.text == nullptr) {
      EXPECT_FALSE(vexl_has(r.rec.vexl_present, vexl_optics_resp__bit_data));
      continue;
    }
    const std::string data = text_of(r.rec.data, r.rec.data_len);
    // The reply covers the bytes before the offset too: for offset 100 it is 100 + 27 characters
    // of text + 200 of padding = 327 bytes.
    ASSERT_EQ(c.offset + strlen(c.text) + OPTICS_SRV_TEXT_PAD, data.size());
    EXPECT_EQ(c.offset, data.find(c.text)) << "the text sits at the client's offset";
  }
  // Near the end of the buffer the answer stops at the buffer.
  g_engine.rc = 0;
  g_engine.message.clear();
  vexl_optics q = optics_req("cdb_cmd_query");
  // Leaves room for 10 bytes. Nine characters of the text are compared and the last byte is not;
  // the padding is dropped, so the reply ends exactly with the buffer.
  vexl_optics_set_size(&q, OPTICS_SRV_FW_BUF_SIZE - 10);
  auto r = optics(q);
  EXPECT_EQ(0u, r.rec.rc);
  EXPECT_EQ(OPTICS_SRV_FW_BUF_SIZE, r.rec.data_len);
  EXPECT_EQ("FW Upgrad", text_of(r.rec.data + r.rec.data_len - 10, 9)) << "cut to the room left";
  hostos_card_set_cdb_engine(nullptr);
}

// ---- peers ----

TEST_F(CmdTest, ARefusedPeerGetsOneAndNothingIsDone) {
  begin();
  // Connected next to the fixture's client, so the same server run holds an accepted and a refused
  // peer, and only the peer's identity can explain the different answers.
  const uint32_t stranger = connect(OPTICS_SRV_SCOPE_NODE, refused_peer());
  vexl_phy w = phy_req("write");
  vexl_phy_set_value(&w, 5);
  EXPECT_EQ(1u, phy(w, stranger).rec.rc);
  EXPECT_EQ(1u, phy(phy_req("read"), stranger).rec.rc);
  // The fixture's kind of client gets 0 for this command even without a CDB operation, so the 1
  // shows that the refusal comes before the command is looked at.
  EXPECT_EQ(1u, optics(optics_req("cdb_cmd_fw_dl"), stranger).rec.rc);
  EXPECT_EQ(1u, optics(optics_req("debug"), stranger).rec.rc);
  vexl_upgrade_device u{};
  vexl_upgrade_device_set_device(&u, 0);
  vexl_upgrade_device_set_cmd(&u, OPTICS_FLASH_OP_SHOW_INFO);
  // Flash replies carry their result in status, where the PHY and optics replies use rc.
  EXPECT_EQ(1u, flash(u, stranger).rec.status);
  EXPECT_TRUE(traced("optics_err", "PHY command refused for client"));
  EXPECT_TRUE(traced("optics_err", "FPGA flash request refused for client"));
}

// Each command asks the peer policy for its own class: a root client off every allow-list may read only; with
// one class's list naming it, the commands of that class are let through as well, and no others.
TEST_F(CmdTest, EachCommandAsksForItsClass) {
  // Set before the server starts. With 777 as the platform's uid, the client with uid 0 below gets
  // no rights from that setting and depends on the allow-lists.
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.platform_uid", "777"));
  begin();
  // The four values are kind, uid, pid and node, as the last trace check of this test shows; pid
  // 55 makes the requester recognisable there.
  const uint32_t root = connect(OPTICS_SRV_SCOPE_NODE, peer_identity_t{PEER_LOCAL, 0, 55, 0});
  vexl_phy write = phy_req("write");
  vexl_phy_set_value(&write, 5);
  vexl_furia_debug fur{};
  vexl_furia_debug_set_optics_num(&fur, 0);
  struct Cmd {
    const char *name;
    uint32_t cls;
    std::function<uint32_t()> rc;
  };
  // Each entry pairs a command with the class it is expected to need. The lambdas capture the
  // requests and the client by reference, so they may only run inside this test.
  const std::vector<Cmd> cmds = {
      {"PHY read", PEER_CLASS_READ, [&] { return phy(phy_req("read"), root).rec.rc; }},
      {"PHY debug", PEER_CLASS_READ, [&] { return phy(phy_req("debug"), root).rec.rc; }},
      {"PHY init", PEER_CLASS_PORT_CONTROL, [&] { return phy(phy_req("init"), root).rec.rc; }},
      {"PHY write", PEER_CLASS_PORT_CONTROL, [&] { return phy(write, root).rec.rc; }},
      {"PHY delete", PEER_CLASS_PORT_CONTROL, [&] { return phy(phy_req("delete"), root).rec.rc; }},
      {"PHY sensor update", PEER_CLASS_PORT_CONTROL, [&] { return phy(phy_req("sensor_update"), root).rec.rc; }},
      {"optics debug", PEER_CLASS_READ, [&] { return optics(optics_req("debug"), root).rec.rc; }},
      {"firmware progress", PEER_CLASS_READ, [&] { return optics(optics_req("fpd_fw_dl_prog"), root).rec.rc; }},
      {"CDB command", PEER_CLASS_FIRMWARE, [&] { return optics(optics_req("cdb_cmd_query"), root).rec.rc; }},
      {"fan offset", PEER_CLASS_PORT_CONTROL,
       [&] { return optics(optics_req("fan_ctrl_temp_offset"), root).rec.rc; }},
      {"CohDsp", PEER_CLASS_PORT_CONTROL, [&] { return optics(optics_req("coh_dsp_cntrl_delete"), root).rec.rc; }},
      {"furia debug", PEER_CLASS_PORT_CONTROL,
       [&] {
         // Sent by hand because furia() cannot send as the root client.
         EXPECT_EQ(0, send(root, HOSTOS_OPTICS_SRV_REQ_furia_debug, fur, vexl_furia_debug_encode_ext));
         return last(root, HOSTOS_OPTICS_SRV_REQ_furia_debug, vexl_furia_debug_resp_decode_ext).rec.status;
       }},
      // Device 40 is refused with 22 once the class has let the request through.
      {"FPGA flash", PEER_CLASS_FIRMWARE, [&] { return flash(flash_req(40, OPTICS_FLASH_OP_SHOW_INFO), root).rec.status; }},
  };
  struct List {
    const char *key;  // the allow-list naming root, or NULL for none
    uint32_t cls;
  } lists[] = {{nullptr, PEER_CLASS_READ},
               {"tarvo.eqo.kq.platform.peer_policy.optics_srv.port_control", PEER_CLASS_PORT_CONTROL},
               {"tarvo.eqo.kq.platform.peer_policy.optics_srv.firmware", PEER_CLASS_FIRMWARE}};
  // Three rounds: no list, the port control list, the firmware list. In the firmware round, for
  // example, the CDB command and the FPGA flash must get through while PHY init is refused, and
  // the reads pass in every round.
  for (const List &l : lists) {
    if (l.key != nullptr) {
      // The value is a uid: "0" names the root client of this test.
      ASSERT_EQ(0, hostos_settings_set(l.key, "0"));
    }
    for (const Cmd &c : cmds) {
      SCOPED_TRACE(std::string(c.name) + " with the list " + (l.key != nullptr ? l.key : "(none)"));
      const bool allowed = c.cls == PEER_CLASS_READ || c.cls == l.cls;
      // Only refusal or no refusal is compared. An allowed command may still fail for its own
      // reasons, such as 22 for the unknown flash device.
      EXPECT_EQ(allowed, c.rc() != PEER_POLICY_REFUSED);
    }
    if (l.key != nullptr) {
      // Takes root off this list again before the next round, which must see the effect of its own
      // list alone.
      ASSERT_EQ(0, hostos_settings_set(l.key, "777"));
    }
  }
  // Refusals and accepted destructive commands name the requester; reads are not traced.
  EXPECT_TRUE(traced("optics_err", "Optics srv : optics command refused for client"));
  EXPECT_TRUE(traced("optics_err", "Optics srv : furia debug refused for client"));
  EXPECT_TRUE(traced("optics", "Optics srv : FPGA flash request by client"));
  EXPECT_TRUE(traced("optics", "Optics srv : PHY command by client"));
  // Written from the peer identity given at connect, so it proves that the trace names this client
  // and not the fixture's.
  EXPECT_TRUE(traced("optics", "(kind 1 uid 0 pid 55 node 0x0)"));
}

// ---- furia debug ----

TEST_F(CmdTest, FuriaDebugAnswersTheWholeBuffer) {
  begin();
  vexl_furia_debug req{};
  // All four numbers return in the first output line (port 2, side 1, command 5, lanes 0x3), which
  // shows that each field reached its own parameter.
  vexl_furia_debug_set_optics_num(&req, 2);
  vexl_furia_debug_set_side(&req, 1);
  vexl_furia_debug_set_cmd(&req, 5);
  vexl_furia_debug_set_cmd_arg2(&req, 0x3);
  auto r = furia(req);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.rec.status);
  ASSERT_EQ(OPTICS_SRV_FURIA_BUF_SIZE, r.rec.output_len) << "the whole buffer";
  EXPECT_EQ(0u, text_of(r.rec.output, r.rec.output_len).find("phy dump port 2 side 1 command 5 lanes 0x3\n"));
}

TEST_F(CmdTest, FuriaDebugWithoutAHandlerOrWithABadPort) {
  // Removes the handler for port 1 of controller 0 only, and before the card starts.
  hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PHYDEBUG, 0, 1);
  begin();
  vexl_furia_debug req{};
  vexl_furia_debug_set_optics_num(&req, 1);
  EXPECT_EQ(1u, furia(req).rec.status);
  EXPECT_TRUE(traced("optics_err", "Optics srv : Optics furia debug handler not registered "));
  // The port check gives 22 and the missing handler 1, so the two failures remain distinguishable
  // to a client.
  vexl_furia_debug_set_optics_num(&req, 4);
  EXPECT_EQ(22u, furia(req).rec.status) << "port 4 is not on controller 0";
}

// ---- FPGA flash request ----

TEST_F(CmdTest, FlashRequestRefusals) {
  begin();
  vexl_upgrade_device card8 = flash_req(0, OPTICS_FLASH_OP_SHOW_INFO);
  vexl_upgrade_device_set_card_num(&card8, 8);
  vexl_upgrade_device long_name = flash_req(0, OPTICS_FLASH_OP_PROGRAM);
  // One character over the limit. The request is given a pointer to this string, which therefore
  // has to outlive the loop.
  const std::string name(OPTICS_SRV_FLASH_NAME_MAX + 1, 'a');
  vexl_upgrade_device_set_file_name(&long_name, const_cast<char *>(name.c_str()));
  struct Case {
    const char *name;
    vexl_upgrade_device req;
    uint32_t status;
  } cases[] = {{"device code 40", flash_req(40, OPTICS_FLASH_OP_SHOW_INFO), 22},
               {"device code 2^31", flash_req(0x80000000u, OPTICS_FLASH_OP_SHOW_INFO), 22},
               {"card 8", card8, 14},
               {"operation 0, the idle block's code", flash_req(0, 0), 22},
               {"a name longer than the block keeps", long_name, 22}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = flash(c.req);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(c.status, r.rec.status);
    // Even a refused request gets its device code back unchanged, including 2^31, so a client can
    // match the answer to what it asked.
    EXPECT_EQ(c.req.device, r.rec.device);
  }
  // An op of 0 marks a block as idle. That is also why operation 0 is refused as a request: a
  // block taken for it would still look free.
  for (uint32_t dev = 0; dev < OPTICS_FPD_MAX_DEVICES; ++dev)
    EXPECT_EQ(0u, optics_fpga_inst_get(0, dev)->op) << "no block was taken";
}

TEST_F(CmdTest, ASecondClientIsRefusedWhileAFlashRuns) {
  begin();
  // Connected before the block is taken, because the list lookup below counts on two clients with
  // the newer one at the head.
  const uint32_t other = connect();
  // The first client's operation holds device 2's block (as a running flash thread does).
  optics_srv_client *first = optics_srv_node_clients()->next;  // newest first: the second is at the head
  ASSERT_NE(nullptr, first);
  // The block of device 2 is held while the second client asks about device 0: one running
  // operation keeps other clients off the other devices as well.
  flash_cb *cb = optics_fpga_inst_get(0, 2);
  cb->client = first->client;
  cb->op = OPTICS_FLASH_OP_PROGRAM;
  auto r = flash(flash_req(0, OPTICS_FLASH_OP_SHOW_INFO), other);
  // Released before the assertions, so that a failing one cannot leave the block bound to a client
  // with no thread to free it.
  cb->client = nullptr;
  cb->op = 0;
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(4u, r.rec.status);
  EXPECT_EQ(OPTICS_FLASH_OP_SHOW_INFO, r.rec.cmd);
  ASSERT_NE(nullptr, r.rec.errmsg);
  const std::string text = r.rec.errmsg;
  // The holder is named by its sequence number, and slot 3 comes from the card text of phy_card().
  EXPECT_EQ("optics_srv_upgrade_device_cb, FPGA flash operation already in progress in slot 3, cannot start another "
            "one client-" + std::to_string(first->seq) + ",",
            text);
  EXPECT_EQ(std::string::npos, text.find("0x")) << "no process address goes to a client";
  EXPECT_EQ(0u, optics_fpga_inst_get(0, 0)->op) << "nothing started";
}

TEST_F(CmdTest, AFlashThreadThatCannotStartAnswers17AndKeepsTheClient) {
  begin();
  optics_workers_stop();  // no worker is left idle: the flash job needs a thread start
  // Armed after the workers are stopped and before the request, so that the thread start this
  // request needs is the one that fails.
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1);
  vexl_upgrade_device u = flash_req(0, OPTICS_FLASH_OP_PROGRAM);
  vexl_upgrade_device_set_file_name(&u, const_cast<char *>("img.bin"));
  auto r = flash(u);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(17u, r.rec.status);
  ASSERT_NE(nullptr, r.rec.errmsg);
  EXPECT_STREQ(" Failed to start FPGA flash Handler thread", r.rec.errmsg);
  const flash_cb *cb = optics_fpga_inst_get(0, 0);
  // Operation, image path and request id are all cleared after the failure, so the block is idle;
  // only the client stays, and the next check depends on that.
  EXPECT_EQ(0u, cb->op);
  EXPECT_EQ(nullptr, cb->image_path);
  EXPECT_EQ(0u, cb->request_id);
  EXPECT_NE(nullptr, cb->client) << "the block keeps its client";
  // So another client is refused as busy until this one asks again.
  const uint32_t other = connect();
  // Even a request that just shows information gets the busy answer, although op is 0: the
  // remaining client pointer is enough.
  EXPECT_EQ(4u, flash(flash_req(0, OPTICS_FLASH_OP_SHOW_INFO), other).rec.status);
  // No thread ever ran to give the block back, so the test drops the client itself.
  optics_fpga_inst_get(0, 0)->client = nullptr;
}

TEST_F(CmdTest, AStartedFlashIsAnsweredByItsThread) {
  begin();
  // Taken before sending, so the later count shows that the request handler and the thread did not
  // both answer.
  const size_t before = count(client_, HOSTOS_OPTICS_SRV_REQ_upgrade_device);
  // The card offers no flash of its own here: the thread answers a failure and ends.
  vexl_upgrade_device u = flash_req(0, 6);
  // Uses send() instead of flash(), which would decode the last reply at once, while this answer
  // comes later from another thread.
  ASSERT_EQ(0, send(client_, HOSTOS_OPTICS_SRV_REQ_upgrade_device, u, vexl_upgrade_device_encode_ext));
  // The thread owns the block until it has answered: its release of the block comes after its answer.
  const flash_cb *cb = optics_fpga_inst_get(0, 0);
  while (__atomic_load_n(&cb->op, __ATOMIC_ACQUIRE) != 0) sched_yield();
  // Once op reads 0 the answer has already been sent, so counting and decoding need no further
  // wait.
  ASSERT_EQ(before + 1, count(client_, HOSTOS_OPTICS_SRV_REQ_upgrade_device)) << "one answer, from the thread";
  auto r = last(client_, HOSTOS_OPTICS_SRV_REQ_upgrade_device, vexl_upgrade_device_done_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_NE(0u, r.rec.status);
  EXPECT_EQ(nullptr, optics_fpga_inst_get(0, 0)->client) << "the thread gave the block back";
  EXPECT_TRUE(traced("optics", "[CSERV] Optics_driver Flash Upgrade thread started"));
}

// ---- client file names ----

// The names a client may give, through each of the three messages that take one.
TEST_F(CmdTest, ClientFileNamesAreBareNamesOfTheirDirectory) {
  // "linked.bin" is spelled as plainly as "img.bin"; only the symlink planted below makes the
  // difference, so its refusal shows that the file itself is examined and not just its name.
  struct Case {
    const char *name;
    bool accepted;
  } cases[] = {{"img.bin", true}, {"../x", false},      {"/etc/x", false}, {"a/../../b", false},
               {"", false},       {"linked.bin", false}, {"..", false}};
  begin();
  // A symlink planted in each directory.
  for (const char *dir : {OPTICS_FW_IMAGE_DIR, OPTICS_FW_DUMP_DIR}) {
    char real[4096];
    // Creates the missing parent directories and yields the real path, which symlink() needs
    // because it bypasses the path mapping of the host layer.
    ASSERT_EQ(0, hostos_path_mkparents((std::string(dir) + "/linked.bin").c_str(), real, sizeof real));
    ASSERT_EQ(0, symlink("/etc/passwd", real));
  }
  char dump_dir[4096];
  // The mapped directory is fetched once, as lstat() below also works on real paths.
  ASSERT_EQ(0, hostos_path(OPTICS_FW_DUMP_DIR, dump_dir, sizeof dump_dir));
  with_cdb(port(0, 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    // Furia debug command 1 writes its dump into the dump directory.
    vexl_furia_debug f{};
    vexl_furia_debug_set_optics_num(&f, 0);
    vexl_furia_debug_set_cmd(&f, 1);
    vexl_furia_debug_set_file_name(&f, const_cast<char *>(c.name));
    EXPECT_EQ(c.accepted ? 0u : 22u, furia(f).rec.status);
    if (c.accepted) {
      struct stat st {};
      // lstat does not follow links, so the entry itself is what must exist in the dump directory.
      EXPECT_EQ(0, lstat((std::string(dump_dir) + "/" + c.name).c_str(), &st)) << "the dump went to its directory";
    }
    // The CDB command's image, a name of the image directory.
    const size_t before = g_engine.images.size();
    vexl_optics q = optics_req("cdb_cmd_query");
    vexl_optics_set_file_name(&q, const_cast<char *>(c.name));
    EXPECT_EQ(c.accepted ? 0u : 22u, optics(q).rec.rc);
    ASSERT_EQ(c.accepted ? before + 1 : before, g_engine.images.size()) << "the engine ran only for a bare name";
    if (c.accepted) {
      EXPECT_EQ(c.name, g_engine.images.back());
    }
    // The FPGA flash request's image (an operation that names no image of its own is refused at once).
    vexl_upgrade_device u{};
    vexl_upgrade_device_set_device(&u, 0);
    vexl_upgrade_device_set_cmd(&u, 6);
    vexl_upgrade_device_set_file_name(&u, const_cast<char *>(c.name));
    // Accepted names are not sent here: operation 6 starts a flash thread in
    // AStartedFlashIsAnsweredByItsThread, and this loop does not wait for one.
    if (!c.accepted) {
      EXPECT_EQ(22u, flash(u).rec.status);
    }
  }
}

}  // namespace
}  // namespace srvtest
