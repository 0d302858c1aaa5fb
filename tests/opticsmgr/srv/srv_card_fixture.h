// Card commands of a centralized instance (instance 0, the queue's card, active role) sent by the request
// server's client of the queue fixture through the server stand-in, with their answers decoded.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_ctrl_replay.h"
#include "optics_servers.h"
#include "tests/opticsmgr/port_mode/port_mode_fixture.h"

namespace cardcmd {

using optest::has_trace_line;

// A line of the trace buffer contains the text.
inline bool traced_part(const char *buf, const std::string &text) {
  for (const std::string &l : optest::trace_lines(buf))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// rc stays -1 until answers() has run the decoder; the variable-length parts of rec come from
// alloc_fn and have to go back through free_fn.
struct Reply {
  int rc = -1;
  vexl_card_cmd_msg_resp rec{};
  std::vector<uint8_t> bytes;
};

// Tests call begin() themselves and then send() with a message from msg() or mode_msg(); the
// returned request id is the key with which answers() finds the replies.
class CardCmdTest : public pmtest::PortModeTest {
 protected:
  void begin(const std::string &lines = "") {
    start_ports("", " phys=2", lines);
    ctx_->instance_valid = 1;
    ctx_->instance = 0;
    ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
    ASSERT_NE(nullptr, proxy_client());
  }
  // The allocated parts of each record are released while the Reply still exists, then the Reply
  // itself. Pointers returned by answers() are therefore valid up to this point and must not be
  // deleted by a test.
  void TearDown() override {
    clear_queues();
    optics_driver_shutdown_count_reset();
    ctx_->initialized = 1;
    for (Reply *r : replies_) vexl_card_cmd_msg_resp_free_ext(&r->rec, free_fn, nullptr, 0);
    for (Reply *r : replies_) delete r;
    PortModeTest::TearDown();
  }

  static vexl_card_cmd_msg msg(uint32_t cmd, uint32_t slot = 0) {
    vexl_card_cmd_msg m{};
    vexl_card_cmd_msg_set_cmd(&m, cmd);
    vexl_card_cmd_msg_set_slot(&m, slot);
    vexl_card_cmd_msg_set_node_id(&m, 0x300);
    return m;
  }
  // A null old or new value leaves its field unset instead of sending an empty one. The message is
  // given the caller's pointers, so the strings have to live until send() has encoded it.
  static vexl_card_cmd_msg mode_msg(uint32_t cmd, uint32_t event, const char *old_v, const char *new_v,
                                    uint32_t sp = 0, uint32_t ep = 1) {
    vexl_card_cmd_msg m = msg(cmd);
    vexl_card_cmd_msg_set_start_port(&m, sp);
    vexl_card_cmd_msg_set_end_port(&m, ep);
    vexl_card_cmd_msg_set_controller_num(&m, 0);
    vexl_card_cmd_msg_set_whichevent(&m, event);
    vexl_card_cmd_msg_set_options(&m, 0);
    // The values without their terminator, as a client may send them.
    if (old_v != nullptr)
      vexl_card_cmd_msg_set_oldvalue(&m, reinterpret_cast<uint8_t *>(const_cast<char *>(old_v)), strlen(old_v));
    if (new_v != nullptr)
      vexl_card_cmd_msg_set_newvalue(&m, reinterpret_cast<uint8_t *>(const_cast<char *>(new_v)), strlen(new_v));
    return m;
  }
  // Sends the command from the client (the fixture's when 0): its request id.
  uint32_t send(const vexl_card_cmd_msg &m, uint32_t client = 0) {
    // Encoding runs twice: without a buffer it yields the size, then it fills a vector of exactly
    // that size.
    std::vector<uint8_t> b(vexl_card_cmd_msg_encode_ext(&m, nullptr, 0, nullptr, nullptr, 0));
    vexl_card_cmd_msg_encode_ext(&m, b.data(), b.size(), nullptr, nullptr, 0);
    uint32_t id = 0;
    EXPECT_EQ(0, hostos_optics_srv_ctl_request(client != 0 ? client : proxy_conn(),
                                               HOSTOS_OPTICS_SRV_REQ_card_cmd_msg, b.data(), b.size(), &id));
    run();
    return id;
  }
  // The answers to a request id, decoded.
  std::vector<Reply *> answers(uint32_t req_id) {
    std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
    m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
    std::vector<Reply *> out;
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i].is_reply == 0 || m[i].kind != HOSTOS_OPTICS_SRV_REQ_card_cmd_msg || m[i].req_id != req_id) continue;
      auto *r = new Reply;
      // Registered before decoding, so TearDown frees the reply even when the decoder fails;
      // callers find that failure in rc.
      replies_.push_back(r);
      r->bytes.resize(hostos_optics_srv_ctl_msg_bytes(i, nullptr, 0));
      hostos_optics_srv_ctl_msg_bytes(i, r->bytes.data(), r->bytes.size());
      r->rc = vexl_card_cmd_msg_resp_decode_ext(&r->rec, r->bytes.data(), r->bytes.size(), alloc_fn, nullptr, 0);
      out.push_back(r);
    }
    return out;
  }
  uint32_t answer_rc(uint32_t req_id) {
    // Exactly one answer is expected. With none, the value 0xdead is returned instead of reading
    // an empty vector, so the caller's comparison fails too; with several, the last one counts.
    const auto a = answers(req_id);
    EXPECT_EQ(1u, a.size());
    return a.empty() ? 0xdeadu : a.back()->rec.rc;
  }

 private:
  // A request for zero bytes still allocates one, as calloc may return null for size 0, which
  // could be taken for a failed allocation.
  static void *alloc_fn(uint64_t size, void *) { return calloc(1, size == 0 ? 1 : size); }
  static void free_fn(void *p, void *) { free(p); }
  std::vector<Reply *> replies_;
};

}  // namespace cardcmd
