#include "srv_fixture.h"

#include "hostos/evm/evm.h"

namespace srvtest {

void SrvTest::SetUp() {
  PortTest::SetUp();
  optics_srv_reset();
  evm_ = hostos_evm_new("srv-test-main");
  ASSERT_NE(nullptr, evm_);
}

void SrvTest::TearDown() {
  run();
  // Every request delivered was answered exactly once.
  EXPECT_EQ(0u, hostos_optics_srv_ctl_unanswered());
  EXPECT_EQ(0u, hostos_optics_srv_ctl_answered_twice());
  optics_srv_reset();
  for (void *p : arena_) free(p);
  arena_.clear();
  event_manager_destroy(evm_);
  PortTest::TearDown();
}

std::string with_modules() { return porttest::small_card("", "", "module 0 0-3 speed=100000000\n"); }

void SrvTest::start(const std::string &card_text) {
  build(card_text.empty() ? with_modules() : card_text);
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(1u, hostos_optics_srv_ctl_servers());
}

bool traced(const char *buf, const std::string &text) {
  for (const std::string &l : optest::trace_lines(buf))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void SrvTest::run() { hostos_evm_run_until_idle(evm_); }

uint32_t SrvTest::connect(uint32_t scope, peer_identity_t peer) {
  const uint32_t id = hostos_optics_srv_ctl_client_connect(scope, &peer, 0);
  run();
  return id;
}

size_t SrvTest::count(uint32_t client, int kind) {
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  size_t n = 0;
  for (const auto &x : m) n += x.client == client && x.kind == kind ? 1 : 0;
  return n;
}

void *SrvTest::arena_alloc(uint64_t size, void *self) {
  void *p = calloc(1, size == 0 ? 1 : size);
  static_cast<SrvTest *>(self)->arena_.push_back(p);
  return p;
}

}  // namespace srvtest
