/*
 * Puts a simulated CMIS module under a driver port and gives tests ways to change and watch it. A
 * test edits desc, build() makes the module from it, and create() attaches a port whose read and
 * write callbacks get that module as opaque. peek() and poke() go straight to the module's memory,
 * while write_count() and reads_of() go through its access log. TearDown() takes port and module
 * down in the reverse order.
 */
#include "cmis_fixture.h"

namespace cmistest {

void CmisTest::SetUp() {
  HostosTest::SetUp();
  hostos_cmis_desc_default(&desc);
  qsfp::os::trace_mirror(true);
  qsfp::os::trace_clear();
}

void CmisTest::TearDown() {
  // The port goes first, since its callbacks are handed mod.
  if (port) del();
  hostos_cmis_free(mod);
  mod = nullptr;
  HostosTest::TearDown();
}

void CmisTest::build() {
  // Delete a port made on the old module before rebuilding: its opaque still points there.
  hostos_cmis_free(mod);
  mod = hostos_cmis_new(&desc);
  ASSERT_NE(mod, nullptr);
}

qsfp_port_create_args CmisTest::args(uint32_t hw_init) {
  qsfp_port_create_args a{};
  a.opaque = mod;
  a.evm = evm();
  a.controller = 1;
  a.port = 3;
  a.read_fn = hostos_cmis_cb_read;
  a.bb_read_fn = hostos_cmis_cb_bb_read;
  a.write_fn = hostos_cmis_cb_write;
  a.hw_init = hw_init;
  a.lock = &port_mu;
  return a;
}

qsfp_port_ctx *CmisTest::create(int want, uint32_t hw_init, uint32_t oper_mode) {
  if (!mod) build();
  auto a = args(hw_init);
  a.oper_mode = oper_mode;
  int rc = qsfp_port_create(&a, &result);
  EXPECT_EQ(rc, want);
  port = static_cast<qsfp_port_ctx *>(result.handle);
  return port;
}

void CmisTest::del() {
  EXPECT_EQ(qsfp_port_delete(port), 0);
  port = nullptr;
}

uint8_t CmisTest::peek(uint8_t page, uint32_t off) {
  hostos_cmis_settle(mod);
  uint8_t v = 0;
  EXPECT_EQ(hostos_module_peek(mem(), page, off, 1, &v), 0);
  return v;
}

void CmisTest::poke(uint8_t page, uint32_t off, uint8_t v) { EXPECT_EQ(hostos_module_poke(mem(), page, off, 1, &v), 0); }

size_t CmisTest::write_count() {
  size_t n = 0;
  for (size_t i = 0; i < hostos_module_log_size(mem()); ++i) {
    hostos_module_access a{};
    hostos_module_log_get(mem(), i, &a);
    // Writes to byte 127 only select a page, so they don't count.
    if (a.dir == HOSTOS_MODULE_WRITE && a.offset != 127) ++n;
  }
  return n;
}

size_t CmisTest::reads_of(uint8_t page, uint32_t off) {
  size_t n = 0;
  for (size_t i = 0; i < hostos_module_log_size(mem()); ++i) {
    hostos_module_access a{};
    hostos_module_log_get(mem(), i, &a);
    // A read of 8 bytes at 128 counts for 135 but not for 136.
    if (a.dir != HOSTOS_MODULE_READ || off < a.offset || off >= a.offset + a.len) continue;
    // Bytes below 128 are the same on every page, so the page is not compared there.
    if (off < 128 || a.page == page) ++n;
  }
  return n;
}

bool CmisTest::traced(const std::string &needle, qsfp::os::TraceBuf buf) {
  for (const auto &l : qsfp::os::trace_lines(buf))
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

void *CmisTest::evm() {
  // Created on the first call and shared by every later test in the process.
  static void *e = event_manager_create(0, "cmis_test", 0, nullptr);
  return e;
}

}  // namespace cmistest
