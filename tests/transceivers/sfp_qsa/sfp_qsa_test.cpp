// QSA adapter ports against the adapter simulator holding a simulated SFP.
#include <cstring>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_qsa.h"
#include "hostos/sim/module/module_sff8472.h"
#include "sfp/qsadrv.h"
#include "tests/support/hostos_test.h"

namespace {

std::vector<std::pair<void *, uint32_t>> g_reports;
void report(void *opaque, uint32_t v) { g_reports.emplace_back(opaque, v); }

class Qsa : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    sfp_xcvr_lib_init();
    g_reports.clear();
    qa_ = hostos_qsa_new(0);
  }
  void TearDown() override {
    if (q_) qsa_port_delete(q_);
    hostos_qsa_free(qa_);
    for (auto *m : sfps_) hostos_sfp_free(m);
    lctest::HostosTest::TearDown();
  }
  hostos_sfp_module *sfp(const char *serial = "SN00001") {
    hostos_sff8472_desc d;
    hostos_sff8472_desc_default(&d);
    d.serial = serial;
    uint8_t a0[256], a2[256];
    hostos_sff8472_build(&d, a0, a2);
    auto *m = hostos_sfp_new();
    hostos_sfp_load(m, a0, a2);
    sfps_.push_back(m);
    return m;
  }
  int create(uint32_t flag = 1, uint32_t direct = 0) {
    qsa_port_create_args a{};
    a.opaque = qa_;
    a.port = 3;
    a.read_fn = hostos_qsa_cb_read;
    a.write_fn = hostos_qsa_cb_write;
    a.oir_fn = report;
    a.create_flag = flag;
    a.is_direct_page_rd_support = direct;
    a.is_direct_page_wr_support = direct;
    hostos_qsa_image(qa_, a.image);
    qsa_port_create_result r{};
    int rc = qsa_port_create(&a, &r);
    if (r.hdl) q_ = static_cast<qsa_port_ctx *>(r.hdl);
    return rc;
  }
  hostos_qsa_adapter *qa_ = nullptr;
  qsa_port_ctx *q_ = nullptr;
  std::vector<hostos_sfp_module *> sfps_;
};

TEST_F(Qsa, InnerSfpSeesTheSameBytesAsADirectPort) {
  hostos_sfp_module *m = sfp();
  hostos_qsa_insert(qa_, m);
  ASSERT_EQ(create(), 0);
  ASSERT_NE(q_, nullptr);
  ASSERT_NE(q_->sfp, nullptr);
  auto *inner = static_cast<sfp_port_ctx *>(q_->sfp);
  EXPECT_EQ(q_->inner_type, 529u);
  EXPECT_EQ(inner->phy_reg_pairs, 1u);
  // The same module on a direct port caches the same A0h and the same A2h table-0 upper half.
  sfp_port_create_args a{};
  a.opaque = m;
  a.read_fn = hostos_sfp_cb_read;
  a.write_fn = hostos_sfp_cb_write;
  a.eeprom_len = 256;
  hostos_sfp_peek(m, HOSTOS_SFP_DEV_A0, 0, 0, 256, a.eeprom);
  sfp_port_create_result r{};
  ASSERT_EQ(sfp_port_create(&a, &r), 0);
  auto *direct = static_cast<sfp_port_ctx *>(r.hdl);
  EXPECT_EQ(memcmp(direct->a0, inner->a0, 256), 0);
  EXPECT_EQ(memcmp(direct->a2_lower, inner->a2_lower, 128), 0);
  EXPECT_EQ(memcmp(direct->a2_upper, inner->a2_upper, 128), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(inner->a2_upper + 64), 12), "TV-SFP-GE-SX");
  sfp_port_delete(direct);
  EXPECT_GT(hostos_qsa_refresh_count(qa_, 116), 0u);
  EXPECT_GT(hostos_qsa_refresh_count(qa_, 117), 0u);
  // The create flag disabled the SFP's transmitter in the adapter.
  EXPECT_EQ(hostos_qsa_peek(qa_, 0xFF, 86), 1);
}

TEST_F(Qsa, SecondCreateTouchesNoRegister) {
  hostos_qsa_insert(qa_, sfp());
  ASSERT_EQ(create(), 0);
  qsa_port_ctx *first = q_;
  size_t sel = hostos_qsa_select_writes(qa_), r116 = hostos_qsa_refresh_count(qa_, 116);
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(q_, first);
  EXPECT_EQ(hostos_qsa_select_writes(qa_), sel);
  EXPECT_EQ(hostos_qsa_refresh_count(qa_, 116), r116);
}

TEST_F(Qsa, PagesRateAndType) {
  ASSERT_EQ(create(), 0);
  uint8_t b = 0;
  EXPECT_EQ(qsa_port_read(q_, 130, 0xA03, 1, &b), 22);
  EXPECT_EQ(qsa_port_read(q_, 130, 0xA00, 1, &b), 0);
  EXPECT_EQ(hostos_qsa_page_select(qa_), 0);
  EXPECT_EQ(qsa_port_read(q_, 250, 0xA00, 16, &b), 22);
  struct R {
    uint8_t code;
    uint32_t rate;
  };
  for (R c : {R{33, 25}, R{2, 10}, R{7, 1}, R{6, 26}}) {
    hostos_qsa_poke(qa_, 0xFF, 21, c.code);
    uint32_t rate = 0;
    ASSERT_EQ(qsa_port_rate(q_, &rate), 0);
    EXPECT_EQ(rate, c.rate) << int(c.code);
  }
  uint32_t type = 0, ql = 9, td = 9;
  char name[41];
  ASSERT_EQ(qsa_port_type(q_, &type, name, sizeof name, &ql, &td), 0);
  EXPECT_EQ(type, 855u);
  EXPECT_STREQ(name, "TV-QSA-10G");
  EXPECT_EQ(ql, 1u);
  EXPECT_EQ(td, 0u);
  hostos_qsa_poke(qa_, 0, 222, 0x00);
  EXPECT_EQ(qsa_port_type(q_, &type, name, sizeof name, &ql, &td), 19);
  EXPECT_EQ(qsa_port_type(q_, &type, name, 0, &ql, &td), 22);
  EXPECT_EQ(qsa_port_set_sfp_phy_speed(q_, 1000, 1), 14);
  EXPECT_EQ(qsa_port_type(nullptr, &type, name, sizeof name, &ql, &td), 22);
}

TEST_F(Qsa, DirectPagesGoStraightToTheCallback) {
  ASSERT_EQ(create(1, 1), 0);
  hostos_qsa_set_direct(qa_, 1, 1);
  uint8_t b = 0;
  EXPECT_EQ(qsa_port_read(q_, 130, 0xA03, 1, &b), 0);
  EXPECT_EQ(hostos_qsa_select_writes(qa_), 0u);
}

TEST_F(Qsa, DetectInsertSwapRemove) {
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(qsa_is_sfp_instantiated(q_), 0);
  ASSERT_EQ(qsa_port_detect_sfp_oir(q_), 0);
  EXPECT_TRUE(g_reports.empty());

  // Inserted but not instantiated: reported (the caller re-creates).
  hostos_qsa_insert(qa_, sfp("SN-A"));
  ASSERT_EQ(qsa_port_detect_sfp_oir(q_), 0);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0], std::make_pair(static_cast<void *>(qa_), 0u));
  EXPECT_EQ(g_reports[1], std::make_pair(static_cast<void *>(qa_), 1u));
  qsa_port_delete(q_);
  q_ = nullptr;
  ASSERT_EQ(create(), 0);
  ASSERT_NE(q_->sfp, nullptr);
  g_reports.clear();
  ASSERT_EQ(qsa_port_detect_sfp_oir(q_), 0);
  EXPECT_TRUE(g_reports.empty());

  // Swapped: reported twice, the inner port is kept.
  hostos_qsa_insert(qa_, sfp("SN-B"));
  void *inner = q_->sfp;
  ASSERT_EQ(qsa_port_detect_sfp_oir(q_), 0);
  EXPECT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(q_->sfp, inner);

  // Removed: inner port deleted, transmitter disabled, reported.
  g_reports.clear();
  hostos_qsa_poke(qa_, 0xFF, 86, 0);
  hostos_qsa_insert(qa_, nullptr);
  ASSERT_EQ(qsa_port_detect_sfp_oir(q_), 0);
  EXPECT_EQ(q_->sfp, nullptr);
  EXPECT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(hostos_qsa_peek(qa_, 0xFF, 86), 1);
}

TEST_F(Qsa, RefreshThatNeverCompletesStillReads) {
  hostos_qsa_insert(qa_, sfp());
  ASSERT_EQ(create(), 0);
  hostos_qsa_set_refresh_ms(qa_, UINT64_MAX);
  uint64_t t0 = hostos_clock_mono_ms();
  sfp_port_hw_status_rec r;
  ASSERT_EQ(qsa_port_hw_status(q_, &r), 0);
  EXPECT_GE(hostos_clock_mono_ms() - t0, 150u);
  EXPECT_FLOAT_EQ(r.slot[SFP_HWS_TEMP].f, 25.5f);  // the held SFP reads 25.5 degC
  EXPECT_EQ(r.slot[SFP_HWS_TX_DISABLED].u, 1u);  // from the adapter's byte 86
}

TEST_F(Qsa, InventoryAndCompliance) {
  hostos_qsa_insert(qa_, sfp());
  ASSERT_EQ(create(), 0);
  sfp_port_hw_info_rec s{};
  qsa_hw_info_rec h{};
  ASSERT_EQ(qsa_port_hw_info(q_, &s, &h), 0);
  EXPECT_STREQ(s.pid, "TV-SFP-GE-SX");
  EXPECT_STREQ(h.vendor_name, "TARVO");
  EXPECT_STREQ(h.vendor_pn, "TV-QSA-ADPT");
  EXPECT_STREQ(h.pid, "TV-QSA-10G-A");
  EXPECT_EQ(h.type, 855u);
  EXPECT_EQ(h.compliance, 0u);
  EXPECT_EQ(qsa_port_copy_hw_info(q_, nullptr), 22);
  q_->image[130] ^= 1;
  ASSERT_EQ(qsa_port_copy_hw_info(q_, &h), 0);
  EXPECT_EQ(h.compliance, 3u);
  EXPECT_EQ(offsetof(qsa_port_create_args, image), 64u);
  EXPECT_EQ(offsetof(qsa_hw_info_rec, compliance), 160u);
}

TEST_F(Qsa, CopperStateAndPhySpeedThroughTheAdapter) {
  hostos_sff8472_desc d;
  hostos_sff8472_desc_default(&d);
  d.codes[3] = 0x08;
  uint8_t a0[256], a2[256];
  hostos_sff8472_build(&d, a0, a2);
  auto *m = hostos_sfp_new();
  sfps_.push_back(m);
  hostos_sfp_load(m, a0, a2);
  hostos_sfp_phy_set(m, 0, 17, 0x8400);
  hostos_qsa_insert(qa_, m);
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(q_->inner_type, 533u);
  uint8_t state = 9;
  ASSERT_EQ(qsa_port_get_state(q_, &state), 0);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(qsa_port_admin_state(q_, 0, 1), 0);
  ASSERT_EQ(qsa_port_set_sfp_phy_speed(q_, 1000, 1), 0);
  EXPECT_EQ(hostos_sfp_phy_get(m, 0, 4), 0x0DE1);
  char *text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(qsa_port_read_reg(q_, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  free(text);
}

}  // namespace

namespace {

TEST_F(Qsa, RegisterDecodeWithAndWithoutAnSfp) {
  ASSERT_EQ(create(), 0);
  void *text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(qsa_port_phy_reg_decode(q_, &text, &len), 0);
  std::string s(static_cast<char *>(text));
  free(text);
  EXPECT_EQ(s.rfind("\n SFP NOT INSERTED \n\nMSA Data LOWER PAGE (QSA)\n0x0000: 0d ", 0), 0u) << s;
  EXPECT_NE(s.find("\nMSA Data UPPER PAGE (QSA)\n0x0080: 0d "), std::string::npos);
  qsa_port_delete(q_);
  q_ = nullptr;
  hostos_qsa_insert(qa_, sfp());
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(qsa_port_phy_reg_decode(q_, &text, &len), 0);
  s = static_cast<char *>(text);
  free(text);
  EXPECT_EQ(s.rfind("\nSFP EEPROM  port: 3", 0), 0u);
  EXPECT_EQ(len, s.size() + 1);
}

}  // namespace
