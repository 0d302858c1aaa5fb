/*
 * Keeps one simulated module and at most one current port per test, and hides the steps that join
 * them. SetUp makes a default descriptor and an empty module, a test may then edit the descriptor,
 * load() turns it into the module's memory, and the create calls open a port whose callbacks read
 * and write that module. The callbacks report back through static counters, which SetUp clears so
 * that no test sees the counts of an earlier one.
 */
#include "qsfp_fixture.h"

namespace qsfptest {

int QsfpTest::init_done_calls = 0;
uint32_t QsfpTest::admin_pending = 0;
int QsfpTest::admin_end_calls = 0;

namespace {
void on_init_done(void *, uint32_t) { ++QsfpTest::init_done_calls; }
// Op 0 is a question, answered with whatever the test put in admin_pending; op 1 only raises the
// end counter. Both return 0.
int on_admin(uint32_t, uint32_t, uint32_t op, uint32_t *pending) {
  if (op == 0 && pending) *pending = QsfpTest::admin_pending;
  if (op == 1) ++QsfpTest::admin_end_calls;
  return 0;
}
}  // namespace

void QsfpTest::SetUp() {
  HostosTest::SetUp();
  hostos_sff8636_desc_default(&desc);
  mod = hostos_module_new();
  ASSERT_NE(mod, nullptr);
  qsfp::os::trace_mirror(true);
  qsfp::os::trace_clear();
  init_done_calls = 0;
  admin_pending = 0;
  admin_end_calls = 0;
  qsfp_get_ctx()->default_unknown = 0;
}

void QsfpTest::TearDown() {
  // The port goes first because its opaque pointer is the module freed on the next line.
  if (port) del();
  hostos_module_free(mod);
  HostosTest::TearDown();
}

void QsfpTest::load() {
  hostos_sff8636_build(&desc, image.data());
  ASSERT_EQ(hostos_module_load(mod, image.data(), desc.flat ? 256 : image.size()), 0);
}

qsfp_port_create_args QsfpTest::args() {
  qsfp_port_create_args a{};
  a.opaque = mod;
  a.evm = evm();
  a.controller = 1;
  a.port = 7;
  a.read_fn = hostos_module_cb_read;
  a.bb_read_fn = hostos_module_cb_bb_read;
  a.write_fn = hostos_module_cb_write;
  a.init_done_fn = on_init_done;
  a.admin_notify_fn = on_admin;
  a.hw_init = 1;
  a.tx_eq = 0x33;
  a.rx_emph = 0x22;
  a.rx_amp = 0x11;
  a.lock = &port_mu;
  a.multirate_port_speed = 100000000;
  return a;
}

qsfp_port_ctx *QsfpTest::create(int want, uint32_t hw_init) {
  auto a = args();
  a.hw_init = hw_init;
  return create_with(a, want);
}

qsfp_port_ctx *QsfpTest::create_with(const qsfp_port_create_args &a, int want) {
  int rc = qsfp_port_create(&a, &result);
  EXPECT_EQ(rc, want);
  // The handle is taken whatever the return code, since a creation that answers 11 still hands
  // over a port that must be deleted.
  port = static_cast<qsfp_port_ctx *>(result.handle);
  return port;
}

void QsfpTest::del() {
  EXPECT_EQ(qsfp_port_delete(port), 0);
  port = nullptr;
}

void QsfpTest::advance_and_fire(uint64_t ms) {
  hostos_clock_advance_ms(ms);
  hostos_evm_run_until_idle(evm());
}

void *QsfpTest::evm() {
  // Made on the first call and then shared by the tests that follow; it is not destroyed in
  // TearDown.
  static void *e = event_manager_create(0, "qsfp_test", 0, nullptr);
  return e;
}

uint8_t QsfpTest::peek(uint8_t page, uint32_t off) {
  uint8_t v = 0;
  EXPECT_EQ(hostos_module_peek(mod, page, off, 1, &v), 0);
  return v;
}

bool QsfpTest::traced(const std::string &needle, qsfp::os::TraceBuf buf) {
  for (const auto &l : qsfp::os::trace_lines(buf))
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<hostos_module_access> QsfpTest::log() {
  std::vector<hostos_module_access> out(hostos_module_log_size(mod));
  for (size_t i = 0; i < out.size(); ++i) hostos_module_log_get(mod, i, &out[i]);
  return out;
}

}  // namespace qsfptest
