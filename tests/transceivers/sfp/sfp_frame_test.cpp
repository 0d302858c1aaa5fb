// The frame: checked access, A2h table select, creation, caching, the init sequence.
#include "hostos/clock/clock.h"
#include "sfp_fixture.h"

namespace sfptest {
namespace {

class SfpFrame : public SfpTest {};

TEST_F(SfpFrame, AccessChecksRefuseBeforeAnyCallback) {
  load();
  ASSERT_EQ(create(), 0);
  ASSERT_NE(port_, nullptr);
  hostos_sfp_log_clear(m_);
  uint8_t buf[32];
  struct Case {
    uint32_t offset, len, page, rw;
  };
  const Case bad[] = {
      {250, 16, 1, 1},  // crosses 255
      {0, 0, 0, 1},     // zero length wraps
      {128, 1, 6, 1},   // upper half of a page beyond the tables
      {0, 300, 0, 1},   // longer than a space
      {200, 1, 256, 1}, // page does not fit the callback's byte
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(testing::Message() << c.offset << "/" << c.len << "/" << c.page);
    EXPECT_EQ(sfp_access(port_, c.offset, c.len, c.page, buf, c.rw), 22);
  }
  EXPECT_EQ(sfp_access(nullptr, 0, 1, 0, buf, 1), 22);
  EXPECT_EQ(sfp_access(port_, 0, 1, 0, nullptr, 1), 22);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);

  // A port without A2h refuses every page but 0.
  port_->a2 = 0;
  EXPECT_EQ(sfp_access(port_, 0, 1, 1, buf, 1), 22);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
  EXPECT_EQ(sfp_access(port_, 0, 1, 0, buf, 1), 0);
  EXPECT_EQ(buf[0], 0x03);
}

TEST_F(SfpFrame, TableSelectIsWrittenAndRestoredUnlessDirect) {
  load();
  ASSERT_EQ(create(), 0);
  uint8_t t1[128];
  for (int i = 0; i < 128; ++i) t1[i] = static_cast<uint8_t>(0x80 + i);
  hostos_sfp_set_table(m_, 1, t1);
  hostos_sfp_log_clear(m_);
  uint8_t b = 0;
  ASSERT_EQ(sfp_access(port_, 130, 1, 3, &b, 1), 0);
  EXPECT_EQ(b, t1[2]);
  auto l = log();
  // Select 1, read, put the previous table back.
  std::vector<uint8_t> sel;
  for (const auto &a : l)
    if (a.dir == HOSTOS_SFP_WRITE && a.dev == HOSTOS_SFP_DEV_A2 && a.offset == 127) sel.push_back(a.first);
  EXPECT_EQ(sel, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(hostos_sfp_table_select(m_), 0);

  // Direct table reads: only the read callback, with the page.
  sfp_get_ctx()->is_direct_page_rd_support = 1;
  hostos_sfp_set_direct(m_, 1, 0);
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(sfp_access(port_, 130, 1, 3, &b, 1), 0);
  EXPECT_EQ(b, t1[2]);
  l = log();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].dir, HOSTOS_SFP_READ);
  EXPECT_EQ(l[0].page, 3);
  sfp_get_ctx()->is_direct_page_rd_support = 0;

  // A write to table 0 from a module left on table 2 selects 0, writes, goes back to 2.
  uint8_t two = 2;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 127, 1, &two);
  hostos_sfp_set_direct(m_, 0, 0);
  uint8_t v = 0x5A;
  ASSERT_EQ(sfp_access(port_, 200, 1, 2, &v, 0), 0);
  uint8_t got = 0;
  hostos_sfp_peek(m_, HOSTOS_SFP_DEV_A2, 0, 200, 1, &got);
  EXPECT_EQ(got, 0x5A);
  EXPECT_EQ(hostos_sfp_table_select(m_), 2);
}

TEST_F(SfpFrame, FailedTableSelectReturnsTheCallbackCode) {
  load();
  ASSERT_EQ(create(), 0);
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_A2, 127, 6, 0, 1);
  uint8_t b = 0;
  EXPECT_EQ(sfp_access(port_, 130, 1, 3, &b, 1), 6);
  EXPECT_TRUE(traced("sfp_err", "cannot set page. rc: 0x6"));
}

TEST_F(SfpFrame, CreateCachesAndASecondCreateTouchesNothing) {
  load();
  ASSERT_EQ(create(), 0);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->xcvr_type, 529u);
  EXPECT_EQ(port_->a2, 1u);
  EXPECT_EQ(port_->dom, 1u);
  // A2h table 0 upper half read at its absolute offsets.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(port_->a2_upper + 64), 12), "TV-SFP-GE-SX");
  EXPECT_STREQ(sfp_get_pid(port_), "TV-SFP-GE-SX        ");
  bool read_upper = false;
  for (const auto &a : log())
    if (a.dir == HOSTOS_SFP_READ && a.page == 2 && a.offset == 128 && a.len == 128) read_upper = true;
  EXPECT_TRUE(read_upper);

  sfp_port_ctx *first = port_;
  hostos_sfp_log_clear(m_);
  ASSERT_EQ(create(1), 0);
  EXPECT_EQ(port_, first);
  EXPECT_EQ(hostos_sfp_log_size(m_), 0u);
}

TEST_F(SfpFrame, UnknownModuleFailsCreateAndARetryWithGoodDataSucceeds) {
  desc_.codes[3] = 0;  // no compliance code, no vendor code
  load();
  EXPECT_EQ(create(), 95);
  EXPECT_EQ(port_, nullptr);
  // The context stays in the list uninitialised; a create with good data finishes it.
  hostos_sff8472_desc_default(&desc_);
  load();
  EXPECT_EQ(create(), 0);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->initialised, 1);
}

TEST_F(SfpFrame, DataReadyTimeoutInitialisesWith14AndSkipsTxDisable) {
  load();
  hostos_sfp_schedule_bits(m_, 110, 0x01, 0x01, 0x00, UINT64_MAX);
  uint64_t t0 = hostos_clock_mono_ms();
  EXPECT_EQ(create(1), 14);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->initialised, 1);
  size_t polls = 0;
  for (const auto &a : log())
    if (a.dir == HOSTOS_SFP_READ && a.dev == HOSTOS_SFP_DEV_A2 && a.offset == 110 && a.len == 1) ++polls;
  EXPECT_EQ(polls, 20u);
  EXPECT_GE(hostos_clock_mono_ms() - t0, 1900u);
  EXPECT_EQ(count(HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_A2, 110), 0u);
  EXPECT_TRUE(traced("sfp_err", "SFP Tx is not data ready"));
}

TEST_F(SfpFrame, InitSequenceDisablesTxOnceReady) {
  load();
  hostos_sfp_schedule_bits(m_, 110, 0x01, 0x01, 0x00, 250);
  EXPECT_EQ(create(1), 0);
  uint8_t b = 0;
  hostos_sfp_peek(m_, HOSTOS_SFP_DEV_A2, 0, 110, 1, &b);
  EXPECT_EQ(b & 0x40, 0x40);  // soft Tx disable set
  EXPECT_EQ(count(HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 110) >= 4u, true);
}

TEST_F(SfpFrame, DataReadyReadErrorEndsInitWithItsCode) {
  load();
  // The first read covering byte 110 is the cache fill of creation; the poll fails after it.
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 110, 121, 1, -1);
  EXPECT_EQ(create(1), 121);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->initialised, 1);
}

TEST_F(SfpFrame, TunableChannelOffsetsComeFromTable2) {
  desc_.options[1] |= 0x40;
  load();
  uint8_t t2[128] = {};
  // First 191.35 THz, last 195.30 THz (0.1 GHz units below the THz).
  t2[4] = 0, t2[5] = 191, t2[6] = 0x0D, t2[7] = 0xAC;   // 3500
  t2[8] = 0, t2[9] = 195, t2[10] = 0x0B, t2[11] = 0xB8;  // 3000
  hostos_sfp_set_table(m_, 2, t2);
  uint8_t one = 1;
  hostos_sfp_poke(m_, HOSTOS_SFP_DEV_A2, 0, 127, 1, &one);
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(port_->xcvr_type, 765u);
  EXPECT_EQ(port_->tsfp_first_chan, 0);
  EXPECT_EQ(port_->tsfp_last_chan, 79);
  // The module is left on the table it was found on.
  EXPECT_EQ(hostos_sfp_table_select(m_), 1);
}

TEST_F(SfpFrame, BitBangCreateReadsThePiecesAndFailsWithTheirCode) {
  load();
  sfp_port_create_args a = args();
  a.bb_read_fn = hostos_sfp_cb_bb_read;
  hostos_sfp_inject_fault(m_, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_A2, 192, 7, 0, 1);
  EXPECT_EQ(create_with(a), 7);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(create_with(a), 0);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(port_->a2_upper + 64), 12), "TV-SFP-GE-SX");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(port_->a2_upper), 10), "CLEI000001");
}

TEST_F(SfpFrame, HandleChecksAndDelete) {
  EXPECT_EQ(sfp_check_hdl(nullptr, 1), 22);
  sfp_port_ctx raw{};
  EXPECT_EQ(sfp_check_hdl(&raw, 7), 22);
  EXPECT_EQ(sfp_port_delete(nullptr), 22);
  EXPECT_EQ(sfp_port_delete(&raw), 2);
  uint32_t rate = 1;
  EXPECT_EQ(sfp_port_rate(nullptr, &rate), 22);
  uint32_t t, q, d;
  char name[8];
  EXPECT_EQ(sfp_port_type(nullptr, &t, name, sizeof name, &q, &d), 22);
  EXPECT_EQ(sfp_port_get_type(nullptr, &t, name, sizeof name, &q, &d), 22);
  load();
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(sfp_port_type(port_, &t, name, 0, &q, &d), 22);
  EXPECT_EQ(sfp_port_type(port_, &t, name, sizeof name, &q, &d), 0);
  EXPECT_EQ(t, 529u);
  EXPECT_STREQ(name, "SFP 1G ");  // bounded by the caller's size
  EXPECT_EQ(sfp_port_rate(port_, &rate), 0);
  EXPECT_EQ(rate, 1000u);
  EXPECT_EQ(sfp_port_delete(port_), 0);
  port_ = nullptr;
}

}  // namespace
}  // namespace sfptest
