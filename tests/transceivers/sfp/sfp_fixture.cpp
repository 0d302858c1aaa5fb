/*
 * Puts a simulated SFF-8472 module behind the SFP library and records what the library does to it.
 * The path runs from desc_ through load(), which builds the A0h and A2h images, to create(), which
 * hands those images and the simulator's callbacks to the library. Checks then read the module's
 * access log or the trace lines written since SetUp().
 */
#include "sfp_fixture.h"

#include "hostos/ctrace/ctrace_ctl.h"

namespace sfptest {

void SfpTest::SetUp() {
  lctest::HostosTest::SetUp();
  hostos_sff8472_desc_default(&desc_);
  // Classification needs the supported flags, which the first library start sets.
  sfp_xcvr_lib_init();
  // The buffers drop old lines when full: mark where this test starts with a line of its own.
  static int serial = 0;
  marker_ = "--- sfp test " + std::to_string(++serial) + " ---";
  const char *names[2] = {"sfp_err", "sfp_evt"};
  for (int i = 0; i < 2; ++i) {
    ctrace_handle_t h = nullptr;
    if (ctrace_open_internal(&h, names[i], 0x10000, 0x10e, "sfp_ctrace_dir", "53465044525601000000000000000001", 0) ==
        0)
      ctrace_internal(h, 0, "%s", marker_.c_str());
    // Stays null when the open failed; the buffer then has no marker from this test.
    trc_[i] = h;
  }
}

void SfpTest::TearDown() {
  // The port goes first: its callbacks work on the module, which it holds as its opaque pointer.
  if (port_) sfp_port_delete(port_);
  port_ = nullptr;
  if (m_) hostos_sfp_free(m_);
  m_ = nullptr;
  lctest::HostosTest::TearDown();
}

void SfpTest::load() {
  hostos_sff8472_build(&desc_, a0_, a2_);
  // A later load() reuses the module, so a port already created on it keeps a valid pointer.
  if (!m_) m_ = hostos_sfp_new();
  hostos_sfp_load(m_, a0_, a2_);
}

// Call load() first: the images are copied as they are now.
sfp_port_create_args SfpTest::args() const {
  sfp_port_create_args a{};
  a.opaque = m_;
  a.controller = 0;
  a.port = 1;
  a.read_fn = hostos_sfp_cb_read;
  a.write_fn = hostos_sfp_cb_write;
  a.phy_read_fn = hostos_sfp_cb_phy_read;
  a.phy_write_fn = hostos_sfp_cb_phy_write;
  a.eeprom_len = 512;
  memcpy(a.eeprom, a0_, 256);
  memcpy(a.eeprom + 256, a2_, 256);
  return a;
}

int SfpTest::create(uint32_t init_module) {
  sfp_port_create_args a = args();
  a.init_module = init_module;
  return create_with(a);
}

int SfpTest::create_with(const sfp_port_create_args &a) {
  sfp_port_create_result r{};
  int rc = sfp_port_create(&a, &r);
  // Create can fail and still return a handle, as on a data-ready timeout; it is kept so that
  // TearDown() deletes it.
  if (r.hdl) port_ = static_cast<sfp_port_ctx *>(r.hdl);
  EXPECT_EQ(r.rc, rc);
  return rc;
}

std::vector<hostos_sfp_access> SfpTest::log() const {
  std::vector<hostos_sfp_access> v;
  for (size_t i = 0; i < hostos_sfp_log_size(m_); ++i) {
    hostos_sfp_access a{};
    hostos_sfp_log_get(m_, i, &a);
    v.push_back(a);
  }
  return v;
}

// Counts accesses whose range covers the offset: 16 bytes from 96 cover 110, since 110 < 112. The
// page is not compared.
size_t SfpTest::count(uint8_t dir, uint8_t dev, uint32_t offset) const {
  size_t n = 0;
  for (const auto &a : log())
    if (a.dir == dir && a.dev == dev && a.offset <= offset && offset < a.offset + a.len) ++n;
  return n;
}

std::vector<std::string> SfpTest::lines(const char *buf) const {
  std::vector<std::string> v;
  size_t n = ctrace_ctl_line_count(buf);
  for (size_t i = 0; i < n; ++i) {
    char line[1024];
    if (ctrace_ctl_line(buf, i, line, sizeof line) < 0) continue;
    if (marker_ == line)
      v.clear();
    else
      v.emplace_back(line);
  }
  return v;
}

bool SfpTest::traced(const char *buf, const std::string &needle) const {
  for (const auto &l : lines(buf))
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace sfptest
