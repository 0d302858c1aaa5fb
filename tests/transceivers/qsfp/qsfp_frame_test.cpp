// Library frame: creation and table choice, paging rules, handles, wrappers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>

#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

class Frame : public QsfpTest {};

TEST_F(Frame, IdentifierChoosesTableAndRate) {
  const struct {
    uint8_t id;
    uint32_t rate;
    const qsfp_fvt_table *table;
  } cases[] = {{0x0D, 40, &qsfp_fvt}, {0x11, 100, &qsfp_fvt}, {0x18, 400, &qsfp_dd_fvt}};
  for (const auto &c : cases) {
    desc.identifier = c.id;
    load();
    auto a = args();
    qsfp_port_create(&a, &result);
    port = static_cast<qsfp_port_ctx *>(result.handle);
    ASSERT_NE(port, nullptr) << int(c.id);
    EXPECT_EQ(port->rate, c.rate);
    EXPECT_EQ(std::memcmp(&port->fvt, c.table, sizeof port->fvt), 0) << int(c.id);
    EXPECT_EQ(port->initialised, 1);
    del();
  }
}

// The first creation opens the five trace buffers, makes them visible to the show commands of the caller's event
// manager and attaches the timer tree to it.
TEST_F(Frame, LibraryStartOpensTracesAndAttachesTimers) {
  load();
  create(0);
  for (const char *name : {"qsfp_err", "qsfp_evt", "qsfp_periodic", "qsfp_alpm", "qsfp_port_periodic"}) {
    EXPECT_TRUE(ctrace_ctl_is_open(name)) << name;
    EXPECT_EQ(ctrace_ctl_size(name), 0x20000u) << name;
    EXPECT_STREQ(ctrace_ctl_dir(name), "qsfp_ctrace_dir");
    EXPECT_EQ(ctrace_ctl_levm(name), event_manager_levm_get(evm()));
  }
  EXPECT_EQ(qsfp_get_ctx()->initialised, 1u);
  EXPECT_EQ(qsfp_get_ctx()->evm, evm());
  ASSERT_GT(ctrace_ctl_line_count("qsfp_evt"), 0u);
  char line[256];
  size_t last = ctrace_ctl_line_count("qsfp_evt") - 1;
  ASSERT_GT(ctrace_ctl_line("qsfp_evt", last, line, sizeof line), 0);
  EXPECT_STREQ(line, "Controller 1 Port 7: Init done");
}

// In a fresh process: a trace buffer that cannot be opened fails the creation with 14 and leaves the library
// unstarted, so the next creation tries again; a creation without an event manager cannot attach its timers.
LC_CHILD(qsfp_library_start) {
  hostos_clock_set_virtual(1);
  hostos_sff8636_desc d;
  hostos_sff8636_desc_default(&d);
  uint8_t img[HOSTOS_MODULE_IMAGE_SIZE];
  hostos_sff8636_build(&d, img);
  hostos_module *m = hostos_module_new();
  hostos_module_load(m, img, sizeof img);
  qsfp_port_create_args a{};
  a.opaque = m;
  a.read_fn = hostos_module_cb_read;
  a.write_fn = hostos_module_cb_write;
  a.evm = args.empty() ? event_manager_create(0, "qsfp_child", 0, nullptr) : nullptr;
  qsfp_port_create_result r{};
  hostos_ctrace_ctl_fail(HOSTOS_CTRACE_OP_OPEN, hostos_ctl_key_name("qsfp_alpm"), 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
  int rc = qsfp_port_create(&a, &r);
  if (rc != 14 || r.rc != 14 || r.handle || qsfp_get_ctx()->initialised) return 1;
  hostos_ctrace_ctl_fail(HOSTOS_CTRACE_OP_OPEN, HOSTOS_CTL_ANY, 0, 0, 0);
  rc = qsfp_port_create(&a, &r);
  if (!args.empty()) {
    // No event manager: the library starts, but this creation fails; the next one goes on.
    if (rc != 22 || !qsfp_get_ctx()->initialised) return 2;
    rc = qsfp_port_create(&a, &r);
  }
  if (rc != 0 || !r.handle) return 3;
  if (qsfp_port_delete(r.handle) != 0) return 4;
  hostos_module_free(m);
  return 0;
}

TEST_F(Frame, LibraryStartFailureIsRetried) {
  EXPECT_EQ(lctest::run_child("qsfp_library_start"), 0);
  EXPECT_EQ(lctest::run_child("qsfp_library_start", {"no-evm"}), 0);
}

// A busy port lock is announced to the mutex monitor before the wrapper blocks on it.
TEST_F(Frame, BlockingOnThePortLockIsAnnounced) {
  load();
  create(0, 0);
  hostos_ptd_log_clear();
  pthread_mutex_lock(&port_mu);
  std::atomic<int> rc{-100};
  std::thread reader([&] {
    uint8_t b;
    rc = qsfp_port_read(port, 0, 0, 1, &b);
  });
  bool seen = false;
  while (!seen) {
    hostos_ptd_record recs[16];
    size_t n = hostos_ptd_log(recs, 16);
    for (size_t i = 0; i < n && i < 16; ++i)
      if (recs[i].kind == HOSTOS_PTD_MUTEX_SET && recs[i].object == &port_mu) {
        EXPECT_STREQ(recs[i].fn, "qsfp_check_and_lock_hdl");
        EXPECT_EQ(recs[i].line, 186);
        seen = true;
      }
    if (!seen) std::this_thread::yield();
  }
  pthread_mutex_unlock(&port_mu);
  reader.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(hostos_ptd_open_blocks(), 0);
  EXPECT_EQ(hostos_ptd_unbalanced(), 0);
}

TEST_F(Frame, UnknownIdentifierGivesRetryWithAUsableHandle) {
  for (uint8_t id : {uint8_t(0x0C), uint8_t(0x00)}) {
    desc.identifier = id;
    load();
    create(11);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(result.retry, 0u);
    EXPECT_EQ(result.rc, 11u);
    uint32_t type = 0;
    int32_t q = 0, d = 0;
    EXPECT_EQ(qsfp_port_type(port, &type, nullptr, 0, &q, &d), -1);
    EXPECT_EQ(qsfp_port_lane_tx_enable(port, 1, 1), -1);
    EXPECT_EQ(qsfp_port_mode_config(port, 0), -1);
    uint8_t b = 0;
    EXPECT_EQ(qsfp_port_read(port, 0, 0, 1, &b), 0);  // raw access still works
    EXPECT_EQ(b, id);
    del();
  }
}

TEST_F(Frame, SecondCreateReturnsTheSameHandle) {
  load();
  create(0);
  qsfp_port_ctx *first = port;
  hostos_module_log_clear(mod);
  auto a = args();
  qsfp_port_create_result r2{};
  EXPECT_EQ(qsfp_port_create(&a, &r2), 0);
  EXPECT_EQ(r2.handle, first);
  EXPECT_EQ(hostos_module_log_size(mod), 0u);  // no second device init
  // Also after a first create that failed identification.
  del();
  desc.identifier = 0x0C;
  load();
  create(11);
  EXPECT_EQ(qsfp_port_create(&a, &r2), 0);
  EXPECT_EQ(r2.handle, port);
}

// A port's lines carry its controller and port, and go to the buffer of their kind.
TEST_F(Frame, PortLinesCarryControllerAndPort) {
  load();
  create(0);
  EXPECT_TRUE(traced("Controller 1 Port 7: Init done"));
  EXPECT_FALSE(traced("Controller 1 Port 7: Init done", qsfp::os::kErr));
}

TEST_F(Frame, BadCreateArgumentsAreRefused) {
  load();
  qsfp_port_create_result r{};
  EXPECT_EQ(qsfp_port_create(nullptr, &r), 22);
  auto a = args();
  EXPECT_EQ(qsfp_port_create(&a, nullptr), 22);
  a.read_fn = nullptr;
  EXPECT_EQ(qsfp_port_create(&a, &r), 22);
}

TEST_F(Frame, PageSelectReadFailureGivesRetry) {
  load();
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 127, 121, 0, 1);
  create(11);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(traced("Init: Can't read page select. rc 0x79", qsfp::os::kErr));
}

// The paging rules of the access primitive, called as the slot functions call it.
TEST_F(Frame, AccessBoundaryAndPermissionRules) {
  load();
  create(0, 0);
  uint8_t buf[128] = {};
  hostos_module_log_clear(mod);
  EXPECT_EQ(qsfp_access(port, 124, 8, 0, buf, 1), 22);  // paged read across 127/128
  EXPECT_EQ(qsfp_access(port, 250, 8, 0, buf, 1), 22);  // past 255
  EXPECT_EQ(hostos_module_log_size(mod), 0u);
  // The same write goes to the callback (the module refuses its read-only bytes).
  EXPECT_EQ(qsfp_access(port, 124, 8, 0, buf, 0), EACCES);
  auto l = log();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].dir, HOSTOS_MODULE_WRITE);
  EXPECT_EQ(l[0].offset, 124u);
  EXPECT_EQ(l[0].len, 8u);
  // Upper pages 1 and 2 are never written; reading them is fine.
  EXPECT_EQ(qsfp_access(port, 200, 1, 2, buf, 0), 22);
  EXPECT_EQ(qsfp_access(port, 130, 1, 1, buf, 0), 22);
  EXPECT_EQ(qsfp_access(port, 200, 1, 2, buf, 1), 0);
  // Outside input that would wrap the 8-bit callback arguments.
  EXPECT_EQ(qsfp_access(port, 300, 1, 0, buf, 1), 22);
  EXPECT_EQ(qsfp_access(port, 128, 1, 0x103, buf, 1), 22);
  EXPECT_EQ(qsfp_access(port, 0, 1, 0, nullptr, 1), 22);
  EXPECT_EQ(qsfp_access(nullptr, 0, 1, 0, buf, 1), 22);
}

TEST_F(Frame, PageSelectIsWrittenOnlyWhenThePageChanges) {
  load();
  create(0, 0);
  uint8_t buf[4];
  ASSERT_EQ(port->cur_page, 0u);
  hostos_module_log_clear(mod);
  ASSERT_EQ(qsfp_access(port, 128, 1, 3, buf, 1), 0);
  EXPECT_EQ(writes(0, 127), 1u);
  EXPECT_EQ(hostos_module_page_select(mod), 3);
  EXPECT_EQ(buf[0], 75);  // page 3 byte 128: temperature high alarm
  ASSERT_EQ(qsfp_access(port, 130, 2, 3, buf, 1), 0);
  EXPECT_EQ(writes(0, 127), 1u);  // already on page 3
  ASSERT_EQ(qsfp_access(port, 128, 1, 0, buf, 1), 0);
  EXPECT_EQ(writes(0, 127), 2u);
  EXPECT_EQ(hostos_module_page_select(mod), 0);
  EXPECT_EQ(buf[0], 0x11);
}

TEST_F(Frame, PageSelectWriteFailureKeepsTheCachedPage) {
  load();
  create(0, 0);
  uint8_t buf[1];
  hostos_module_inject_fault(mod, HOSTOS_MODULE_WRITE, -1, 127, 6, 0, 1);
  EXPECT_EQ(qsfp_access(port, 128, 1, 3, buf, 1), 6);
  EXPECT_EQ(port->cur_page, 0u);
  EXPECT_TRUE(traced("Page update error. rc: 0x6", qsfp::os::kErr));
  EXPECT_EQ(qsfp_access(port, 128, 1, 3, buf, 1), 0);
  EXPECT_EQ(port->cur_page, 3u);
}

TEST_F(Frame, HigherPagesNeedExtendedPagesOrA400GModule) {
  load();
  create(0, 0);
  uint8_t p4[128] = {};
  p4[0] = 0x44;
  hostos_module_set_page(mod, 4, p4);
  uint8_t b = 0;
  EXPECT_EQ(qsfp_access(port, 128, 1, 4, &b, 1), 22);
  EXPECT_EQ(qsfp_access(port, 128, 1, 32, &b, 1), EIO);  // accepted; this module has no page 20h
  port->pages_20_21 = 1;
  EXPECT_EQ(qsfp_access(port, 128, 1, 4, &b, 1), 0);
  EXPECT_EQ(b, 0x44);
  port->pages_20_21 = 0;
  port->rate = 400;
  EXPECT_EQ(qsfp_access(port, 128, 1, 4, &b, 1), 0);
}

TEST_F(Frame, FlatMemoryNeverSelectsPages) {
  desc.flat = 1;
  load();
  create(0, 0);
  EXPECT_EQ(port->flat_mem, 1u);
  hostos_module_log_clear(mod);
  uint8_t b = 0;
  EXPECT_EQ(qsfp_access(port, 128, 1, 3, &b, 1), 22);
  EXPECT_EQ(qsfp_access(port, 128, 1, 0, &b, 1), 0);
  EXPECT_EQ(qsfp_set_page(0, port), 22);
  EXPECT_EQ(writes(0, 127), 0u);
}

TEST_F(Frame, DirectReadersSelectTheirOwnPages) {
  load();
  hostos_module_set_direct(mod, 1, 1);
  auto a = args();
  a.is_direct_page_rd_support = 1;
  a.is_direct_page_wr_support = 1;
  hostos_module_log_clear(mod);
  create_with(a, 0);
  EXPECT_EQ(writes(0, 127), 0u);
  // The device init took the whole image in one read.
  bool long_read = false;
  for (const auto &e : log()) long_read = long_read || (e.dir == HOSTOS_MODULE_READ && e.offset == 0 && e.len == 640);
  EXPECT_TRUE(long_read);
  EXPECT_EQ(std::string(port->hw_info.vendor_name), "ACME OPTICS");
  uint8_t buf[8];
  EXPECT_EQ(qsfp_access(port, 124, 8, 0, buf, 1), 0);  // direct reads are not boundary checked
}

TEST_F(Frame, WrappersCheckTheHandle) {
  load();
  create(0, 0);
  int stale_storage = 0;
  void *stale = &stale_storage;
  uint8_t b;
  EXPECT_EQ(qsfp_port_read(stale, 0, 0, 1, &b), 22);
  EXPECT_EQ(qsfp_port_read(nullptr, 0, 0, 1, &b), 22);
  EXPECT_EQ(qsfp_get_module_type(stale), 0);
  EXPECT_EQ(qsfp_get_module_type(port), 2);
  EXPECT_EQ(qsfp_port_handle_event_irq(stale), 22);
  EXPECT_EQ(qsfp_port_handle_event_irq(port), 0);
  EXPECT_EQ(qsfp_port_delete(stale), 22);
  EXPECT_EQ(qsfp_port_delete(nullptr), 22);
  // A port whose creation has not finished answers 11.
  port->initialised = 0;
  EXPECT_EQ(qsfp_port_read(port, 0, 0, 1, &b), 11);
  port->initialised = 1;
}

TEST_F(Frame, ReadAndWriteWrappersPassPageBeforeLength) {
  load();
  create(0, 0);
  uint8_t v[2] = {0x5A, 0x5B};
  ASSERT_EQ(qsfp_port_write(port, 234, 3, 2, v), 0);
  EXPECT_EQ(peek(3, 234), 0x5A);
  EXPECT_EQ(peek(3, 235), 0x5B);
  uint8_t r[2] = {};
  ASSERT_EQ(qsfp_port_read(port, 234, 3, 2, r), 0);
  EXPECT_EQ(r[1], 0x5B);
  // Every wrapper leaves the page select where it found it.
  EXPECT_EQ(hostos_module_page_select(mod), 0);
  EXPECT_EQ(port->cur_page, 0u);
  int32_t rate = 0;
  EXPECT_EQ(qsfp_port_rate(port, &rate), 0);
  EXPECT_EQ(rate, 100);
}

TEST_F(Frame, DomInfoKindsAndConcatenation) {
  load();
  create(0, 0);
  char buf[8192];
  EXPECT_EQ(qsfp_port_dom_info(port, nullptr, 0, 100), 22);
  EXPECT_EQ(qsfp_port_dom_info(port, buf, 0, 0), 22);
  EXPECT_EQ(qsfp_port_dom_info(port, buf, 7, sizeof buf), 0);
  ASSERT_EQ(qsfp_port_dom_info(port, buf, 6, sizeof buf), 0);
  std::string all(buf);
  EXPECT_NE(all.find("CHANNEL STATUS INTERRUPT FLAGS"), std::string::npos);
  EXPECT_NE(all.find("MODULE MONITOR   \t\t VALUE"), std::string::npos);
  EXPECT_NE(all.find("CHANNEL MONITOR    \t\t VALUE"), std::string::npos);
  EXPECT_NE(all.find("ALARM AND WARNING THRESHOLDS"), std::string::npos);
  EXPECT_NE(all.find("Channel Ctrl & Monitor Masks"), std::string::npos);
  EXPECT_EQ(all.find("High Alarm \t|"), std::string::npos);  // slot 14 is not part of kind 6
  ASSERT_EQ(qsfp_port_dom_info(port, buf, 5, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("High Alarm \t|"), std::string::npos);
  // An empty slot answers 95.
  port->fvt.dom_text[1] = nullptr;
  EXPECT_EQ(qsfp_port_dom_info(port, buf, 1, sizeof buf), 95);
  port->fvt = qsfp_fvt;
}

TEST_F(Frame, AdminStateDispatchAndEndSignal) {
  load();
  create(0, 0);
  const struct {
    uint32_t pre, state;
    uint8_t tx86;  // byte 86 afterwards (starts at 0)
  } cases[] = {{1, 0, 0x0F}, {0, 1, 0x00}, {1, 1, 0x00}, {0, 0, 0x00}};
  for (const auto &c : cases) {
    EXPECT_EQ(qsfp_port_admin_state(port, c.pre, c.state, 0x0F), 0);
    EXPECT_EQ(peek(0, 86), c.tx86) << c.pre << c.state;
  }
  EXPECT_EQ(admin_end_calls, 4);
  EXPECT_EQ(qsfp_port_tx_disable(port, 1, 0, 0x01), 0);
  EXPECT_EQ(peek(0, 86), 0x01);
  EXPECT_EQ(admin_end_calls, 4);  // the Tx-only form does not signal
  // A passive loopback plug is left alone, and the end is still signalled.
  port->hw_info.qsfp_type = 127;
  EXPECT_EQ(qsfp_port_admin_state(port, 1, 1, 0x0F), 0);
  EXPECT_EQ(admin_end_calls, 5);
}

TEST_F(Frame, DefaultFecAndAutonegByRateAndType) {
  load();
  create(0, 0);
  const struct {
    uint32_t rate, type;
    int fec, an;
  } cases[] = {{100, 2, 1, 0},  {100, 3, 0, 0},   {100, 11, 1, 1}, {100, 13, 0, 1}, {100, 132, 1, 1},
               {40, 67, 0, 1},  {40, 363, 0, 1},  {40, 66, 0, 0},  {200, 203, 0, 0}, {200, 200, 1, 0},
               {400, 193, 1, 1}, {400, 194, 1, 0}, {0, 2, 0, 0}};
  for (const auto &c : cases) {
    port->rate = c.rate;
    port->hw_info.qsfp_type = c.type;
    int32_t fec = -1, an = -1;
    EXPECT_EQ(qsfp_port_get_default_fec(port, &fec), 0);
    EXPECT_EQ(qsfp_port_get_default_autoneg(port, &an), 0);
    EXPECT_EQ(fec, c.fec) << c.rate << "/" << c.type;
    EXPECT_EQ(an, c.an) << c.rate << "/" << c.type;
  }
  const struct {
    uint32_t type;
    int active;
  } ac[] = {{8, 1}, {355, 1}, {360, 0}, {365, 1}, {366, 0}, {11, 0}};
  for (const auto &c : ac) {
    port->hw_info.qsfp_type = c.type;
    EXPECT_EQ(qsfp_is_active_copper_type(port), c.active) << c.type;
  }
}

TEST_F(Frame, PhyRegDecodeHandsOverTheBuffer) {
  load();
  create(0, 0);
  char *text = nullptr;
  int32_t len = 0;
  ASSERT_EQ(qsfp_port_phy_reg_decode(port, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(len, int32_t(std::strlen(text) + 1));
  EXPECT_NE(std::string(text).find("0x0080: 11 "), std::string::npos);
  std::free(text);
}

}  // namespace
}  // namespace qsfptest
